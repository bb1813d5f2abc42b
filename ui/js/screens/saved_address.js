// The saved portal address: what the start-up check found at it (untrusted certificate, not a
// portal, no answer), and changing or forgetting it from the ready screen.

import { call } from "../bridge.js";
import { $, on } from "../dom.js";
import { show, visibleScreen } from "../navigation.js";
import { openPortal } from "../portal.js";
import { state } from "../state.js";
import { forgetText, notPortalText, probeVerdict, untrustedText } from "../text/address.js";
import { asObject, errorText } from "../text/values.js";
import { goToDiscovery } from "./start.js";

// Asks the native probe about `saved` and shows what it found. A probe that fails outright (an
// address that is no longer a portal address, a bridge that cannot answer) counts as no answer.
export async function showProbedAddress(saved) {
  let answer = null;
  try {
    answer = await call("probe_portal", { url: saved });
  } catch {
    answer = null;
  }
  state.checkedUrl = saved;
  switch (probeVerdict(answer)) {
    case "portal":
      show("connected", { instancePath: "", url: saved, localOnly: false, certificate: asObject(answer).certificate });
      return;
    case "untrusted":
      $("untrusted-detail").textContent = untrustedText(saved);
      $("untrusted-error").textContent = "";
      show("untrusted");
      return;
    case "not-portal":
      $("not-portal-detail").textContent = notPortalText(answer);
      $("not-portal-address").textContent = saved;
      $("not-portal-error").textContent = "";
      show("not-portal");
      return;
    default:
      $("unreachable-detail").textContent =
        "Couldn't reach " + saved + ". The server may be off, or its address may have changed.";
      show("unreachable");
  }
}

// The manual address form, filled in with `url`; "Back" returns to the screen in view.
export function changeAddress(url) {
  state.previousScreen = visibleScreen()?.id ?? "welcome";
  $("manual-url").value = url;
  $("manual-url").removeAttribute("aria-invalid");
  $("manual-error").textContent = "";
  $("manual-unanswered").hidden = true;
  state.unansweredUrl = "";
  show("manual");
  $("manual-url").focus({ preventScroll: true });
}

function recheck() {
  show("loading");
  showProbedAddress(state.checkedUrl);
}

async function forget(button) {
  const error = $("forget-error");
  error.textContent = "";
  button.disabled = true;
  try {
    await call("forget_instance");
    state.activePortalUrl = "";
    await goToDiscovery();
  } catch (reason) {
    error.textContent = errorText(reason, "Could not forget this address.");
  } finally {
    button.disabled = false;
  }
}

export function wireSavedAddress() {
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
  on("connected-other", "click", () => goToDiscovery());
  on("forget-cancel", "click", () => show("connected"));
  on("forget-confirm", "click", () => forget($("forget-confirm")));
}
