// The page's ways out of itself: the commands and events of `desktopBridge`, which the native
// side installs before any script of the page runs, and the probe that asks whether a portal
// address answers. No other module reads `window.desktopBridge`.
//
// `substitute` lets automation answer in their place (automation.js): the page's commands and
// probes then go to the given functions, and the real bridge is left alone.

// Read once: the bridge is installed before this module runs and cannot be replaced later.
const bridge = globalThis.desktopBridge ?? null;
const nativeCall = bridge && typeof bridge.call === "function" ? bridge.call.bind(bridge) : null;

// The answer is opaque in no-cors mode; any answer at all means the server is up. This is the
// page's only fetch, and the reason its content policy allows connect-src http: and https:
// (src/shell/page_policy.hpp).
async function probe(url, timeoutMs = 4000) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    await fetch(url, { method: "HEAD", mode: "no-cors", cache: "no-store", signal: controller.signal });
    return true;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

const outside = { call: nativeCall, isReachable: probe };

// Whether the native side installed the bridge at all.
export function hasBridge() {
  return nativeCall !== null;
}

// An async wrapper, so that even a bridge that throws synchronously answers with a rejection.
export async function call(command, args = {}) {
  return outside.call(command, args);
}

// Whether anything answers at `url` within a few seconds.
export async function isReachable(url) {
  return outside.isReachable(url);
}

// Subscribes `handler` to the native side's events of one kind; does nothing without a bridge.
export async function onEvent(kind, handler) {
  if (!bridge || typeof bridge.onEvent !== "function") return;
  await bridge.onEvent(kind, handler);
}

// Subscribes `handler` to drags over the window; does nothing without a bridge.
export async function onFileDrag(handler) {
  if (!bridge || typeof bridge.onFileDrag !== "function") return;
  await bridge.onFileDrag(handler);
}

// Replaces the functions named in `parts` (`call(command, args)`, `isReachable(url)`) and
// answers the pair in use before, so that a substitute can hand on what it does not answer.
export function substitute(parts) {
  const before = { ...outside };
  for (const name of Object.keys(outside)) {
    if (typeof parts?.[name] === "function") outside[name] = parts[name];
  }
  return before;
}
