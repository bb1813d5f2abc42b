// How the page's parts reach each other without importing each other: a screen registers its
// hooks under its id and is shown by that id, with parameters when it is opened afresh; what
// one part has to tell the others (a setup finished) is announced by kind to whoever listens.
//
// A screen's hooks, all optional:
//   beforeEnter(params, from)  runs first when the screen is opened with parameters, before
//                              anything changes; it may wait (for an answer of the native side)
//                              and answers false when the screen is not to come into view after
//                              all (it showed another one instead)
//   enter(params, from)        runs each time the screen is shown, once it is in view; `params`
//                              are those it was opened with, or undefined when it was shown as
//                              it stands (Back, Cancel); `from` is the id of the screen it replaced
//   leave()                    runs when another screen replaces it
//   back()                     what Escape does on the screen (its "Back" or "Cancel"); answers
//                              false when there is nowhere to go back to just now. A screen
//                              without one leaves Escape alone
// A screen that polls starts its poll on enter and stops it on leave. Watchers hear every switch
// before it happens.

import { $ } from "./dom.js";

const screens = new Map();
const watchers = [];
const listeners = new Map();

export function registerScreen(name, { beforeEnter, enter, leave, back } = {}) {
  screens.set(name, { beforeEnter, enter, leave, back });
}

// Escape goes back, as a dialog's does, on whichever screen has a way back; a key some other
// handler took (a field's own use of it) is left alone.
export function wireNavigation() {
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
    if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
    const back = screens.get(visibleScreen()?.id)?.back;
    if (back && back() !== false) event.preventDefault();
  });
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

// Shows the screen with this id; answers what its enter hook answers. Without `params` the
// screen comes into view at once, as it stands; with them it is opened afresh, and when it has
// a beforeEnter hook the answer is a promise that settles once that hook has decided.
export function show(name, params = undefined) {
  const beforeEnter = params === undefined ? undefined : screens.get(name)?.beforeEnter;
  if (!beforeEnter) return reveal(name, params);
  const from = visibleScreen()?.id;
  return (async () => {
    if ((await beforeEnter(params, from)) === false) return undefined;
    return reveal(name, params);
  })();
}

function reveal(name, params) {
  const leaving = visibleScreen();
  for (const watcher of watchers) watcher(name);
  for (const screen of Array.from(document.getElementsByClassName("screen"))) {
    screen.classList.toggle("active", screen.id === name);
  }
  $("app").dataset.screen = name;
  if (leaving && leaving.id !== name) screens.get(leaving.id)?.leave?.();
  // Keep keyboard and screen-reader users in place: when the focus was on the
  // screen that just disappeared (or nowhere), start them at the new heading.
  const focused = document.activeElement;
  const lost = !focused || focused === document.body || (leaving && leaving.id !== name && leaving.contains(focused));
  if (lost) visibleScreen()?.querySelector("h1")?.focus({ preventScroll: true });
  if (leaving && leaving.id !== name) window.scrollTo(0, 0);
  return screens.get(name)?.enter?.(params, leaving?.id);
}

// Subscribes `handler` to what is announced under `kind`.
export function hear(kind, handler) {
  if (!listeners.has(kind)) listeners.set(kind, []);
  listeners.get(kind).push(handler);
}

// Runs every handler of `kind` with `details`, one after the other, in the order they came;
// settles when the last one has.
export async function announce(kind, ...details) {
  for (const handler of listeners.get(kind) ?? []) await handler(...details);
}
