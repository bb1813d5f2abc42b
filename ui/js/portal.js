// Opening the portal and the demo, from any screen that offers them: the portal window shows
// the address given, or else the portal of the installation the page works with (a local-only
// one started on first use). A failure is said on the error line of the screen in view.

import { call } from "./bridge.js";
import { t } from "./i18n.js";
import { visibleErrorLine } from "./navigation.js";
import { state } from "./state.js";
import { asText, errorText } from "./text/values.js";

// A local-only portal is served on a loopback port chosen when it starts, so it is
// started on first use; clicks that arrive while it starts share the same start.
export async function ensurePortalUrl() {
  if (!state.activePortalUrl && state.activeLocalOnly && state.activeInstancePath) {
    const path = state.activeInstancePath;
    if (!state.localPortalStart || state.localPortalStart.path !== path) {
      const promise = call("start_local_portal", { instancePath: path });
      state.localPortalStart = { path, promise };
      promise.catch(() => {}).finally(() => {
        if (state.localPortalStart && state.localPortalStart.promise === promise) state.localPortalStart = null;
      });
    }
    const url = asText(await state.localPortalStart.promise);
    if (state.activeInstancePath === path && !state.activePortalUrl) state.activePortalUrl = url;
  }
  return state.activePortalUrl;
}

export async function openPortal(url = "") {
  try {
    if (!url) url = await ensurePortalUrl();
    if (!url) return;
    await call("open_portal", { url });
  } catch (reason) {
    visibleErrorLine().textContent = errorText(reason, t("Could not open the portal."));
  }
}

// The demo archive, started by the native side, in the portal window; `button` says it is
// being prepared meanwhile.
export async function openDemo(button) {
  const label = button.textContent;
  button.disabled = true;
  button.textContent = t("Preparing demo…");
  try {
    let url;
    try {
      url = await call("start_demo");
    } catch (reason) {
      visibleErrorLine().textContent = errorText(reason, t("Could not open the demo."));
      return;
    }
    // An empty address would make openPortal fall back to the user's own portal.
    if (url) await openPortal(asText(url));
  } finally {
    button.disabled = false;
    button.textContent = label;
  }
}

// Every "Explore the demo" button of the page, on whichever screen it is.
export function wireDemoButtons() {
  for (const button of Array.from(document.getElementsByTagName("*")).filter((el) => el.hasAttribute("data-open-demo"))) {
    button.addEventListener("click", () => openDemo(button));
  }
}
