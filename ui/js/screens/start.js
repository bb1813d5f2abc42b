// The start-up decision, whole: what the page shows first, from the saved portal address (and
// what probing it found) or the installations on this computer; and the screens before a portal
// is chosen: loading, the installation list, welcome, the manual address, and the note for
// systems the setup cannot run on.
//
// Opened by name from elsewhere: "loading" with { address } checks that saved address again, and
// with no address runs the whole start-up check again; "instances" with { openRemembered } looks
// for the installations again, "Back" (and Escape) returning to the screen it was opened from
// when that screen still stands; "manual" with { address } is the form filled in with it,
// "Back" (and Escape) returning to the screen it was opened from.

import { call } from "../bridge.js";
import { $, element, flagInvalid, on } from "../dom.js";
import { t } from "../i18n.js";
import { registerScreen, show } from "../navigation.js";
import { state } from "../state.js";
import { addressProblem, notPortalText, probeVerdict } from "../text/address.js";
import { instanceActionText, rememberedInstance } from "../text/installations.js";
import { asList, asObject, asText, errorText } from "../text/values.js";

// The loading screen's words when the page cannot go on by itself; the spinner stops.
export function setLoading(heading, text) {
  $("loading-title").textContent = heading;
  $("loading-text").textContent = text;
  $("loading").classList.add("halted");
}

export async function checkSavedInstance() {
  $("loading").classList.remove("halted");
  let saved;
  let instances;
  try {
    saved = await call("target_url");
    if (typeof saved !== "string" || saved === "") {
      await goToDiscovery({ openRemembered: true });
      return;
    }
    instances = await call("discover_local_instances");
  } catch (reason) {
    setLoading(t("Veskari needs a little help"), errorText(reason, t("Choose how you want to connect.")));
    setTimeout(() => show("welcome"), 900);
    return;
  }
  // A configured local installation wins without a probe: the installation decides
  // which local controls are offered, while the saved address may have moved.
  const configured = asList(instances).map(asObject).find((instance) => instance.configured === true);
  if (configured) {
    show("connected", { instancePath: asText(configured.path), url: saved, localOnly: configured.localOnly === true });
    return;
  }
  await probeSavedAddress(saved);
}

// Asks the native probe about `saved` and shows what it found. A probe that fails outright (an
// address that is no longer a portal address, a bridge that cannot answer) counts as no answer.
async function probeSavedAddress(saved) {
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
      show("untrusted", { address: saved });
      return;
    case "not-portal":
      show("not-portal", { address: saved, answer });
      return;
    default:
      show("unreachable", { address: saved });
  }
}

// The installation list, or welcome when there is none. `openRemembered` (at start-up only:
// after "Reconfigure" or "Forget…" the user chooses) opens the remembered installation instead.
export function goToDiscovery({ openRemembered = false } = {}) {
  return show("instances", { openRemembered });
}

// Where the installation list's "Back" goes: the ready screen it was opened from, which still
// shows what it did. Opened at start-up, or after the address or installation was forgotten,
// there is nothing to go back to, and the button stays away.
const BACK_FROM_INSTANCES = new Set(["connected"]);
const listBack = { screen: "" };

function enterInstances(params, from) {
  if (params !== undefined) listBack.screen = BACK_FROM_INSTANCES.has(from) ? from : "";
  $("instances-back").hidden = !listBack.screen;
}

// False when the list has nowhere to go back to.
function leaveInstances() {
  if (!listBack.screen) return false;
  show(listBack.screen);
  return true;
}

// The list comes into view only when there is one to show; otherwise another screen does.
async function beforeInstances({ openRemembered = false }) {
  let instances;
  try {
    instances = await call("discover_local_instances");
  } catch {
    show("welcome");
    return false;
  }
  const remembered = openRemembered ? rememberedInstance(instances) : null;
  if (remembered && (await openInstance(remembered))) return false;
  if (Array.isArray(instances) && instances.length > 0) {
    renderInstances(instances);
    return true;
  }
  show("welcome");
  return false;
}

// The start-up check again, from the loading screen: of the saved `address` when one is given.
function enterLoading(params) {
  if (params === undefined) return undefined;
  return "address" in params ? probeSavedAddress(asText(params.address)) : checkSavedInstance();
}

// The manual address form, filled in with `address`; "Back" returns to the screen it was
// opened from. However it is reached, typing goes to the address field.
function enterManual(params, from) {
  if (params === undefined) {
    $("manual-url").focus({ preventScroll: true });
    return;
  }
  state.previousScreen = from ?? "welcome";
  $("manual-url").value = asText(params.address);
  $("manual-url").removeAttribute("aria-invalid");
  $("manual-error").textContent = "";
  offerSaveAnyway("");
  $("manual-url").focus({ preventScroll: true });
}

function renderInstances(instances) {
  const list = $("instance-list");
  list.replaceChildren();
  for (const entry of asList(instances)) {
    const instance = asObject(entry);
    const card = element("button", "instance-card");
    card.type = "button";
    const path = element("span", "instance-path", asText(instance.path));
    path.title = asText(instance.path);
    card.append(element("span", "instance-name", asText(instance.name)), path,
                element("span", "instance-action", instanceActionText(instance)));
    card.addEventListener("click", () => openInstance(instance, card));
    list.append(card);
  }
}

// Opens an installation as its card does: a local-only one on this computer, a configured one
// at its portal address (saved), an unfinished one in the setup. False when the address could
// not be saved (said on the installation list's error line).
async function openInstance(instance, button = null) {
  const path = asText(instance.path);
  if (instance.localOnly === true) {
    show("connected", { instancePath: path, url: "", localOnly: true });
    return true;
  }
  if (instance.configured !== true) {
    show("wizard", { path });
    return true;
  }
  const error = $("instances-error");
  error.textContent = "";
  if (button) button.disabled = true;
  try {
    const saved = await call("save_target_url", { url: instance.siteUrl });
    show("connected", { instancePath: path, url: asText(saved) });
    return true;
  } catch (reason) {
    error.textContent = errorText(reason, t("Could not open this installation."));
    return false;
  } finally {
    if (button) button.disabled = false;
  }
}

// The address is called ready only once it has answered as a portal; when it does not answer,
// or answers as some other web server (404, 5xx), that is shown and the user may still save it
// (a server that is off for now, a name only another network knows, a portal being repaired).
// A certificate nobody trusts yet does not stop it: the portal window asks about it.
export async function connect(url, button, error) {
  error.textContent = "";
  offerSaveAnyway("");
  // A blank field is answered here, in the words the native check uses for any address it
  // refuses; everything else is that check's to judge.
  const problem = addressProblem(url);
  if (problem) {
    flagInvalid($("manual-url"), error, problem);
    return;
  }
  button.disabled = true;
  try {
    const answer = await call("probe_portal", { url });
    const verdict = probeVerdict(answer);
    if (verdict === "unanswered" || verdict === "not-portal") {
      error.textContent = verdict === "unanswered" ? asText(answer) : notPortalText(answer);
      offerSaveAnyway(url);
      return;
    }
    await saveManualAddress(url, asObject(answer).certificate);
  } catch (reason) {
    flagInvalid($("manual-url"), error, errorText(reason, t("Could not save this address.")));
  } finally {
    button.disabled = false;
  }
}

function offerSaveAnyway(url) {
  state.unansweredUrl = url;
  $("manual-unanswered").hidden = !url;
}

async function saveManualAddress(url, certificate = "") {
  const saved = await call("save_target_url", { url });
  offerSaveAnyway("");
  show("connected", { instancePath: "", url: asText(saved), localOnly: false, certificate });
}

async function saveAnyway(button, error) {
  if (!state.unansweredUrl) return;
  error.textContent = "";
  button.disabled = true;
  try {
    await saveManualAddress(state.unansweredUrl);
  } catch (reason) {
    error.textContent = errorText(reason, t("Could not save this address."));
  } finally {
    button.disabled = false;
  }
}

export function wireStart() {
  registerScreen("loading", { enter: enterLoading });
  registerScreen("instances", { beforeEnter: beforeInstances, enter: enterInstances, back: leaveInstances });
  registerScreen("manual", { enter: enterManual, back: () => show(state.previousScreen) });
  registerScreen("platform-note", { back: () => show(state.previousScreen) });
  on("unreachable-retry", "click", () => show("loading", {}));
  on("unreachable-reconfigure", "click", async () => {
    try {
      await call("forget_instance");
    } catch {
      // There may be nothing to forget; discovery decides what comes next either way.
    }
    await goToDiscovery();
  });
  on("manual-choice", "click", () => {
    state.previousScreen = "instances";
    show("manual");
  });
  on("new-choice", "click", () => show("wizard", { path: "" }));
  on("welcome-manual", "click", () => {
    state.previousScreen = "welcome";
    show("manual");
  });
  on("welcome-setup", "click", () => show("wizard", { path: "" }));
  on("manual-back", "click", () => show(state.previousScreen));
  on("instances-back", "click", leaveInstances);
  on("manual-form", "submit", (event) => {
    event.preventDefault();
    const button = event.submitter ?? $("manual-connect");
    connect($("manual-url").value, button, $("manual-error"));
  });
  on("manual-save-anyway", "click", () => saveAnyway($("manual-save-anyway"), $("manual-error")));
  // The offer is for the address that was tried, not for whatever the field holds now.
  on("manual-url", "input", () => {
    if (state.unansweredUrl) {
      offerSaveAnyway("");
      $("manual-error").textContent = "";
    }
  });
  on("manual-url", "input", () => $("manual-url").removeAttribute("aria-invalid"));
  on("platform-back", "click", () => show(state.previousScreen));
  on("platform-manual", "click", () => show("manual"));
}
