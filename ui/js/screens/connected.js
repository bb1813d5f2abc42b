// The connected screen: the installation and portal the page works with, its address card and,
// for a local-only installation, the line about its portal pages.

import { call } from "../bridge.js";
import { $, on, setText, setTextKeepingDashes } from "../dom.js";
import { t } from "../i18n.js";
import { registerScreen, show, visibleScreen } from "../navigation.js";
import { openPortal } from "../portal.js";
import { state } from "../state.js";
import { protectionText } from "../text/address.js";
import { connectedText, portalPagesText, portalPagesWarning } from "../text/portal.js";
import { asObject, asText, errorText } from "../text/values.js";

// Opened with { instancePath, url, localOnly, certificate }: the installation and portal the
// page works with from now on. `certificate` is the start-up check's word for how the address
// is protected ("trusted", "pinned", "untrusted"), or empty when it was not checked. Shown
// without parameters (back from another screen), the screen stays as it was.
function enterConnected(params) {
  if (params === undefined) return;
  const { instancePath = "", url = "", localOnly = false, certificate = "" } = params;
  state.activeInstancePath = instancePath;
  state.activePortalUrl = url;
  state.activeLocalOnly = localOnly;
  setTextKeepingDashes($("connected-detail"), connectedText(instancePath, url, localOnly));
  // The saved address, which "Change address…" and "Forget…" act on. A local-only portal's
  // address is chosen each time it starts, so there is none to show.
  $("connected-address").hidden = !url;
  $("connected-url").textContent = url;
  $("connected-protection").textContent = protectionText(url, asText(certificate));
  $("connected-imports").hidden = !instancePath;
  // An installation opened by itself at start: the list (and a new setup) stays one click away.
  $("connected-other").hidden = !instancePath;
  $("portal-error").textContent = "";
  $("connected-pages").hidden = true;
  refreshPortalPages();
}

// A local-only installation's pages: when they were last built, a build running, why the
// last one failed, and the button to build them again. A home server publishes its own.
async function refreshPortalPages() {
  const path = state.activeInstancePath;
  if (!state.activeLocalOnly || !path) return;
  let pages;
  try {
    pages = asObject(await call("portal_pages", { instancePath: path }));
  } catch {
    return;  // an installation that cannot say: the line stays away
  }
  if (state.activeInstancePath !== path) return;
  setText($("connected-pages-built"), portalPagesText(pages));
  const warning = portalPagesWarning(pages);
  setText($("connected-pages-warning"), warning);
  $("connected-pages-warning").hidden = !warning;
  $("connected-rebuild").disabled = pages.building === true;
  $("connected-pages").hidden = false;
}

const visibleScreenIs = (id) => visibleScreen()?.id === id;

// A "portal-pages" event: a build started or ended somewhere; the line reads its state again.
export function onPortalPagesEvent() {
  if (visibleScreenIs("connected")) refreshPortalPages();
}

async function rebuildPortalPages() {
  const path = state.activeInstancePath;
  if (!path) return;
  $("connected-rebuild").disabled = true;
  try {
    await call("rebuild_portal_pages", { instancePath: path });
  } catch (reason) {
    $("portal-error").textContent = errorText(reason, t("Could not rebuild the portal pages."));
  }
  refreshPortalPages();
}

export function wireConnected() {
  registerScreen("connected", { enter: enterConnected });
  on("connected-portal", "click", () => openPortal());
  on("connected-rebuild", "click", rebuildPortalPages);
  on("connected-imports", "click", () =>
    show("first-import", { instancePath: state.activeInstancePath, url: state.activePortalUrl }));
}
