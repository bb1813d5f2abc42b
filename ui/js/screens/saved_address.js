// The saved portal address: what the start-up check found at it (untrusted certificate, not a
// portal, no answer), and changing or forgetting it from the ready screen.
//
// Opened by name, each with the { address } the check was about: "untrusted", "not-portal" (also
// with probe_portal's `answer`) and "unreachable".

import { call } from "../bridge.js";
import { $, on } from "../dom.js";
import { t } from "../i18n.js";
import { registerScreen, show } from "../navigation.js";
import { openPortal } from "../portal.js";
import { state } from "../state.js";
import { forgetText, notPortalText, untrustedText } from "../text/address.js";
import { asText, errorText } from "../text/values.js";

function enterUntrusted(params) {
  if (params === undefined) return;
  $("untrusted-detail").textContent = untrustedText(asText(params.address));
  $("untrusted-error").textContent = "";
}

function enterNotPortal(params) {
  if (params === undefined) return;
  $("not-portal-detail").textContent = notPortalText(params.answer);
  $("not-portal-address").textContent = asText(params.address);
  $("not-portal-error").textContent = "";
}

function enterUnreachable(params) {
  if (params === undefined) return;
  $("unreachable-detail").textContent = t("Couldn't reach {address}. The server may be off, or its address may have changed.",
                                           { address: asText(params.address) });
}

// The manual address form, filled in with `url`; "Back" returns to the screen in view.
function changeAddress(url) {
  show("manual", { address: url });
}

// The start-up check of the same address again.
function recheck() {
  show("loading", { address: state.checkedUrl });
}

async function forget(button) {
  const error = $("forget-error");
  error.textContent = "";
  button.disabled = true;
  try {
    await call("forget_instance");
    state.activePortalUrl = "";
    await show("instances", { openRemembered: false });
  } catch (reason) {
    error.textContent = errorText(reason, t("Could not forget this address."));
  } finally {
    button.disabled = false;
  }
}

export function wireSavedAddress() {
  registerScreen("untrusted", { enter: enterUntrusted });
  registerScreen("not-portal", { enter: enterNotPortal });
  registerScreen("unreachable", { enter: enterUnreachable });
  on("unreachable-change", "click", () => changeAddress(state.checkedUrl));
  on("untrusted-review", "click", () => openPortal(state.checkedUrl));
  on("untrusted-retry", "click", recheck);
  on("untrusted-change", "click", () => changeAddress(state.checkedUrl));
  on("not-portal-change", "click", () => changeAddress(state.checkedUrl));
  on("not-portal-keep", "click", () => show("connected", { instancePath: "", url: state.checkedUrl }));
  on("not-portal-retry", "click", recheck);
  on("connected-change", "click", () => changeAddress(state.activePortalUrl));
  on("connected-forget", "click", () => {
    $("forget-detail").textContent = forgetText(state.activePortalUrl);
    $("forget-error").textContent = "";
    show("forget");
  });
  on("connected-other", "click", () => show("instances", { openRemembered: false }));
  on("forget-cancel", "click", () => show("connected"));
  on("forget-confirm", "click", () => forget($("forget-confirm")));
}
