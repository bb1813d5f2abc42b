// A running setup on the wizard screen: the native side narrates complete_setup as "setup"
// events (a plan, each step's start and end, the latest output line, the field a refusal is
// about); the command's answer alone decides the outcome.

import { call } from "../../bridge.js";
import { $ } from "../../dom.js";
import { t } from "../../i18n.js";
import { state } from "../../state.js";
import { elapsedText, nextSetupSteps } from "../../text/setup.js";
import { asObject, asText } from "../../text/values.js";

function renderSetupProgress() {
  const now = Date.now();
  const items = state.setupSteps.map((step) => {
    const item = document.createElement("li");
    item.className = step.state;
    item.dataset.stepId = step.id;
    if (step.state === "running") item.setAttribute("aria-current", "step");
    const label = document.createElement("span");
    label.textContent = step.label;
    item.append(label);
    if (step.started) {
      const elapsed = document.createElement("span");
      elapsed.className = "step-elapsed";
      elapsed.textContent = elapsedText((step.ended || now) - step.started);
      item.append(elapsed);
    }
    return item;
  });
  $("setup-steps").replaceChildren(...items);
}

export function onSetupEvent(event) {
  if (!state.setupBusy) return;
  const payload = asObject(asObject(event).payload);
  if (payload.type === "line") {
    $("setup-line").textContent = asText(payload.text);
    return;
  }
  if (payload.type === "problem") {
    state.setupProblemField = asText(payload.field);
    return;
  }
  if (payload.type === "start") $("setup-line").textContent = "";
  state.setupSteps = nextSetupSteps(state.setupSteps, payload, Date.now());
  renderSetupProgress();
}

// While a setup runs the form is locked: what it holds is what was sent.
function lockSetupForm(busy) {
  const form = $("setup-form");
  form.setAttribute("aria-busy", busy ? "true" : "false");
  for (const field of Array.from(form.getElementsByClassName("step")).flatMap((step) => Array.from(step.getElementsByTagName("*")).filter((el) => /^(INPUT|SELECT|TEXTAREA|BUTTON)$/.test(el.tagName)))) {
    field.disabled = busy;
  }
}

export function startSetupProgress() {
  state.setupBusy = true;
  state.setupCancelAsked = false;
  state.setupSteps = [];
  state.setupProblemField = "";
  $("setup-line").textContent = "";
  renderSetupProgress();
  const cancel = $("setup-cancel");
  cancel.disabled = false;
  cancel.textContent = t("Cancel");
  cancel.hidden = false;
  $("setup-progress").hidden = false;
  lockSetupForm(true);
  clearInterval(state.setupTimer);
  state.setupTimer = setInterval(renderSetupProgress, 1000);
}

export function stopSetupProgress() {
  state.setupBusy = false;
  clearInterval(state.setupTimer);
  state.setupTimer = 0;
  renderSetupProgress();
  $("setup-cancel").hidden = true;
  lockSetupForm(false);
}

// Whether the run that just rejected ended because it was asked to stop: a step ended as
// cancelled, or the user asked and no step failed first. Its answer is then news the user
// expected, not a failure.
export function setupWasCancelled() {
  const outcomes = state.setupSteps.map((step) => step.state);
  if (outcomes.includes("cancelled")) return true;
  return state.setupCancelAsked && !outcomes.includes("failed");
}

export async function cancelSetup() {
  state.setupCancelAsked = true;
  const cancel = $("setup-cancel");
  cancel.disabled = true;
  cancel.textContent = t("Cancelling…");
  try {
    await call("cancel_setup");
  } catch {
    // The setup's own answer still comes and settles the page.
  }
}
