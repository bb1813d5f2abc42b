// The page's only way out of itself: the commands and events of `desktopBridge`, which the
// native side installs before any script of the page runs. No other module reads
// `window.desktopBridge`, and the page fetches nothing (its content policy has connect-src
// 'none'): even whether a portal address answers is asked through the bridge (probe_portal).
//
// `substitute` lets automation answer in its place (automation.js): the page's commands then go
// to the given function, and the real bridge is left alone.

// Read once: the bridge is installed before this module runs and cannot be replaced later.
const bridge = globalThis.desktopBridge ?? null;
const nativeCall = bridge && typeof bridge.call === "function" ? bridge.call.bind(bridge) : null;

const outside = { call: nativeCall };

// Whether the native side installed the bridge at all.
export function hasBridge() {
  return nativeCall !== null;
}

// An async wrapper, so that even a bridge that throws synchronously answers with a rejection.
export async function call(command, args = {}) {
  return outside.call(command, args);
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

// Replaces the functions named in `parts` (`call(command, args)`) and answers those in use
// before, so that a substitute can hand on what it does not answer.
export function substitute(parts) {
  const before = { ...outside };
  for (const name of Object.keys(outside)) {
    if (typeof parts?.[name] === "function") outside[name] = parts[name];
  }
  return before;
}
