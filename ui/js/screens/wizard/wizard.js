// The setup wizard: its steps, moving between them, the folder choosers, and sending the
// setup; a finished setup goes on to the done screen, and is announced ("setup-finished", with
// the installation's path) to whatever waited for one.

import { call } from "../../bridge.js";
import { $, clearInvalid, flagInvalid, on, setTextKeepingDashes } from "../../dom.js";
import { t } from "../../i18n.js";
import { announce, registerScreen, show } from "../../navigation.js";
import { state } from "../../state.js";
import { LOCAL_FLOW, passwordProblem, setupRequest } from "../../text/setup.js";
import { asObject, asText, errorText } from "../../text/values.js";
import { cancelSetup, setupWasCancelled, startSetupProgress, stopSetupProgress } from "./setup_progress.js";

// The steps of the full flow, as the form numbers them.
function fullFlow() {
  return Array.from($("setup-form").getElementsByClassName("step"), (step) => Number(step.dataset.step));
}

export function wizardFlow() {
  return state.localOnly ? LOCAL_FLOW : fullFlow();
}

// Opened with { path } (the installation folder to suggest, or empty): "Cancel" on the first
// step returns to the screen it was opened from. Local setup runs POSIX tools, so on a system
// they do not run on the platform note is shown instead, before anything starts.
async function beforeWizard(params, from) {
  state.previousScreen = from ?? "welcome";
  if (!state.hostOs) {
    try {
      state.hostOs = asText(await call("host_os")) || "unknown";
    } catch {
      state.hostOs = "unknown";
    }
  }
  if (state.hostOs !== "windows") return true;
  show("platform-note");
  return false;
}

// A fresh start of the wizard at its first step.
function enterWizard(params) {
  if (params === undefined) return;
  const path = asText(params.path);
  const folder = $("instance-path");
  if (path) folder.value = path;
  else if (!folder.value) folder.value = "~/Veskari";
  const archive = $("archive-root");
  if (!archive.value) archive.value = "~/Archivo_Ordenado";
  clearSetupLines();
  $("instance-path-error").textContent = "";
  $("setup-progress").hidden = true;
  state.wizardStep = 0;
  state.localOnly = false;
  $("wizard-back").disabled = false;
  $("wizard-next").disabled = false;
  updateWizard();
  folder.focus();
}

export function updateWizard() {
  const flow = wizardFlow();
  const step = state.wizardStep;
  const current = flow[step];
  for (const panel of Array.from($("setup-form").getElementsByClassName("step"))) {
    panel.classList.toggle("active", Number(panel.dataset.step) === current);
  }
  Array.from($("wizard-progress").getElementsByTagName("span")).forEach((segment, i) => {
    segment.hidden = i >= flow.length;
    segment.classList.toggle("active", i <= step);
  });
  $("step-count").textContent = t("Step {step} of {count}", { step: step + 1, count: flow.length });
  $("wizard-back").textContent = step === 0 ? t("Cancel") : t("Back");
  $("wizard-next").textContent = step === flow.length - 1 ? t("Finish setup") : t("Continue");
  for (const id of ["server-host", "server-user"]) {
    $(id).required = !state.localOnly;
    const label = $(`${id}-label`);
    label.classList.toggle("is-required", !state.localOnly);
    // TRANSLATORS: a small badge beside a field's label that must be filled in.
    label.dataset.required = t("Required");
  }
  // TRANSLATORS: stands for the home server's name in a web address: letters, digits and "-" only.
  $("suggested-url").textContent = "http://" + ($("server-host").value.trim() || t("your-home-server"));
}

function required(field) {
  return field.value.trim() !== "";
}

function readWizardValues() {
  return {
    instancePath: $("instance-path").value,
    serverHost: $("server-host").value,
    serverUser: $("server-user").value,
    siteUrl: $("site-url").value,
    archiveRoot: $("archive-root").value,
    appWhatsapp: $("app-whatsapp").checked,
    appTakeout: $("app-takeout").checked,
    adminLogin: $("admin-login-enable").checked,
    adminUser: $("admin-user").value,
    adminEmail: $("admin-email").value,
    adminPassword: $("admin-password").value,
    domain: $("net-domain").value,
    acmeMode: $("net-acme-mode").value,
    dnsProvider: $("net-dns-provider").value,
    dnsEnv: $("net-dns-env").value,
    wgEnabled: $("net-wg-enable").checked,
    wgPort: $("net-wg-port").value,
    wgEndpoint: $("net-wg-endpoint").value,
  };
}

// The error line and the line of news under the form.
function clearSetupLines() {
  $("setup-error").textContent = "";
  $("setup-note").textContent = "";
}

function wizardBack() {
  clearSetupLines();
  $("setup-progress").hidden = true;
  if (state.wizardStep === 0) {
    show(state.previousScreen);
    return;
  }
  state.wizardStep -= 1;
  updateWizard();
}

export function chooseLocalOnly() {
  clearSetupLines();
  state.localOnly = true;
  state.wizardStep += 1;
  updateWizard();
  document.querySelector("#setup-form .step.active input")?.focus();
}

export async function wizardNext() {
  const error = $("setup-error");
  clearSetupLines();
  $("instance-path-error").textContent = "";
  clearInvalid($("setup-form"));
  const current = wizardFlow()[state.wizardStep];
  if (current === 0 && !required($("instance-path"))) {
    flagInvalid($("instance-path"), error, t("Complete this field to continue."));
    return;
  }
  if (current === 1 && !required($("archive-root"))) {
    flagInvalid($("archive-root"), error, t("Complete this field to continue."));
    return;
  }
  if (current === 2) {
    const empty = ["server-host", "server-user"].map($).find((field) => !required(field));
    if (empty) {
      flagInvalid(empty, error, t("Complete these fields to continue -- or choose “Just this computer for now” below."));
      return;
    }
    // "Continue" here is the explicit choice of a home server, even after the local path.
    state.localOnly = false;
  }
  if (state.wizardStep < wizardFlow().length - 1) {
    state.wizardStep += 1;
    updateWizard();
    document.querySelector("#setup-form .step.active input")?.focus();
    return;
  }
  await finishSetup();
}

export async function finishSetup() {
  const back = $("wizard-back");
  const next = $("wizard-next");
  const error = $("setup-error");
  const fail = (message, field = null) => {
    back.disabled = false;
    next.disabled = false;
    next.textContent = t("Finish setup");
    if (state.setupProblemField === "instancePath") {
      // The folder is the problem: back to its step, the message under the field.
      $("setup-progress").hidden = true;
      state.wizardStep = 0;
      updateWizard();
      flagInvalid($("instance-path"), $("instance-path-error"), message);
      return;
    }
    if (field) flagInvalid(field, error, message);
    else {
      setTextKeepingDashes(error, message);
      error.scrollIntoView({ block: "nearest" });
    }
  };
  $("instance-path-error").textContent = "";
  back.disabled = true;
  next.disabled = true;
  next.textContent = t("Preparing Veskari...");

  const values = readWizardValues();
  const flowIsLocal = state.localOnly;
  if (!flowIsLocal && values.adminLogin && values.adminPassword !== "") {
    const problem = passwordProblem(values.adminPassword, $("admin-password2").value);
    if (problem) {
      // A repeat that differs is the repeat's field to fix; anything else the password's own.
      const repeatDiffers = values.adminPassword !== $("admin-password2").value;
      fail(problem, $(repeatDiffers ? "admin-password2" : "admin-password"));
      return;
    }
  }

  let result;
  const request = setupRequest(values, flowIsLocal);
  startSetupProgress();
  try {
    result = asObject(await call("complete_setup", { request }));
  } catch (reason) {
    const cancelled = setupWasCancelled();
    stopSetupProgress();
    if (cancelled) {
      // The user's own choice: said as news, the form ready to go on from where it was.
      back.disabled = false;
      next.disabled = false;
      next.textContent = t("Finish setup");
      setTextKeepingDashes($("setup-note"), errorText(reason, t("Could not finish setup.")));
      $("setup-note").scrollIntoView({ block: "nearest" });
      return;
    }
    fail(errorText(reason, t("Could not finish setup.")));
    return;
  }
  stopSetupProgress();
  $("setup-progress").hidden = true;

  await show("done", { setup: result, localOnly: flowIsLocal, request });
  if (!state.activeInstancePath) return;
  await announce("setup-finished", state.activeInstancePath);
}

// The desktop's folder chooser for a wizard field, starting at what the field holds.
async function chooseFolder(button) {
  const field = $(button.dataset.chooseFor);
  button.disabled = true;
  try {
    const chosen = await call("choose_folder", { title: button.dataset.chooseTitle, start: field.value });
    if (typeof chosen === "string" && chosen) {
      field.value = chosen;
      field.removeAttribute("aria-invalid");
      $("setup-error").textContent = "";
    }
  } catch (reason) {
    setTextKeepingDashes($("setup-error"), errorText(reason, t("Could not open the folder chooser.")));
  } finally {
    button.disabled = false;
    field.focus();
  }
}

export function wireWizard() {
  registerScreen("wizard", { beforeEnter: beforeWizard, enter: enterWizard });
  // "Continue" is the form's submit button, so Enter in a field advances the step too (and
  // does nothing while the button is disabled).
  on("setup-form", "submit", (event) => {
    event.preventDefault();
    if (!$("wizard-next").disabled) wizardNext();
  });
  on("setup-form", "input", (event) => event.target.removeAttribute?.("aria-invalid"));
  on("wizard-back", "click", wizardBack);
  for (const button of Array.from(document.getElementsByTagName("*")).filter((el) => el.hasAttribute("data-choose-for"))) {
    button.addEventListener("click", () => chooseFolder(button));
  }
  on("setup-cancel", "click", cancelSetup);
  on("local-only-choice", "click", chooseLocalOnly);
  on("server-host", "input", updateWizard);
  on("net-acme-mode", "change", () => {
    $("net-dns-fields").hidden = $("net-acme-mode").value !== "dns";
  });
  on("net-wg-enable", "change", () => {
    $("net-wg-fields").hidden = !$("net-wg-enable").checked;
  });
  on("admin-login-enable", "change", () => {
    $("admin-login-fields").hidden = !$("admin-login-enable").checked;
  });
}
