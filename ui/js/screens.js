// Which screen is shown. A screen may have hooks: `enter` runs each time it is shown (after it
// is in view), `leave` when another screen replaces it; a screen that polls starts its poll on
// enter and stops it on leave. Watchers hear every switch before it happens.

import { $ } from "./dom.js";

const hooks = new Map();
const watchers = [];

export function screenHooks(name, { enter, leave } = {}) {
  hooks.set(name, { enter, leave });
}

export function watchScreens(watcher) {
  watchers.push(watcher);
}

export function visibleScreen() {
  return document.querySelector(".screen.active");
}

// The error line of the screen in view, for failures of actions offered on several screens.
export function visibleErrorLine() {
  return visibleScreen()?.querySelector(".error") ?? $("portal-error");
}

// Shows the screen with this id; answers what its enter hook answers.
export function show(name) {
  const leaving = visibleScreen();
  for (const watcher of watchers) watcher(name);
  for (const screen of Array.from(document.getElementsByClassName("screen"))) {
    screen.classList.toggle("active", screen.id === name);
  }
  $("app").dataset.screen = name;
  if (leaving && leaving.id !== name) hooks.get(leaving.id)?.leave?.();
  // Keep keyboard and screen-reader users in place: when the focus was on the
  // screen that just disappeared (or nowhere), start them at the new heading.
  const focused = document.activeElement;
  const lost = !focused || focused === document.body || (leaving && leaving.id !== name && leaving.contains(focused));
  if (lost) visibleScreen()?.querySelector("h1")?.focus({ preventScroll: true });
  if (leaving && leaving.id !== name) window.scrollTo(0, 0);
  return hooks.get(name)?.enter?.();
}
