// The screens before a portal is chosen: finding the saved portal or the local installations
// (loading, unreachable, instances, welcome), the manual address, and the note for systems
// the setup cannot run on.

import { call } from "../bridge.js";
import { $, element, flagInvalid, on } from "../dom.js";
import { show } from "../navigation.js";
import { state } from "../state.js";
import { notPortalText, probeVerdict } from "../text/address.js";
import { instanceActionText, rememberedInstance } from "../text/installations.js";
import { asList, asObject, asText, errorText } from "../text/values.js";
import { showProbedAddress } from "./saved_address.js";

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
    setLoading("Veskari needs a little help", errorText(reason, "Choose how you want to connect."));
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
  await showProbedAddress(saved);
}

// The installation list, or welcome when there is none. `openRemembered` (at start-up only:
// after "Reconfigure" or "Forget…" the user chooses) opens the remembered installation instead.
export async function goToDiscovery({ openRemembered = false } = {}) {
  let instances;
  try {
    instances = await call("discover_local_instances");
  } catch {
    show("welcome");
    return;
  }
  const remembered = openRemembered ? rememberedInstance(instances) : null;
  if (remembered && (await openInstance(remembered))) return;
  if (Array.isArray(instances) && instances.length > 0) {
    renderInstances(instances);
    show("instances");
  } else {
    show("welcome");
  }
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
    error.textContent = errorText(reason, "Could not open this installation.");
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
    flagInvalid($("manual-url"), error, errorText(reason, "Could not save this address."));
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
    error.textContent = errorText(reason, "Could not save this address.");
  } finally {
    button.disabled = false;
  }
}

export function wireStart() {
  on("unreachable-retry", "click", () => {
    show("loading");
    checkSavedInstance();
  });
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
