// The setup's rules and texts: the wizard's flows, the password, the request sent, the step list
// a running setup narrates, and what a retry on the done screen settles. Nothing here touches
// the document.

import { t } from "../i18n.js";
import { asList, asObject, asText } from "./values.js";

export const LOCAL_FLOW = [0, 1, 2, 3];
const DEFAULT_WG_PORT = "51820";
const PASSWORD_CHARACTERS = /^[A-Za-z0-9.\/:@%+=,~-]*$/;

// Whether a retry of the login settles any of a finished setup's warnings, by what each is
// about (the setup's `warningCauses`): the connection check's and the login's.
export function retryOffered(causes) {
  return asList(causes).some((cause) => cause === "server" || cause === "login");
}

export function passwordProblem(password, repeat) {
  if (password !== repeat) return t("The two passwords don't match.");
  if ([...password].length < 10) return t("The admin password must be at least 10 characters.");
  if (!PASSWORD_CHARACTERS.test(password)) return t("The password can only use letters, numbers and ./:@%+=,~- here.");
  return "";
}

// Elapsed time of a setup step: "4 s", "1 min 05 s".
export function elapsedText(ms) {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  // TRANSLATORS: the time a setup step has taken so far, in seconds ("4 s").
  if (seconds < 60) return t("{seconds} s", { seconds });
  // TRANSLATORS: the time a setup step has taken so far ("1 min 05 s").
  return t("{minutes} min {seconds} s", { minutes: Math.floor(seconds / 60), seconds: String(seconds % 60).padStart(2, "0") });
}

const STEP_OUTCOMES = ["done", "failed", "skipped", "cancelled"];

// The setup's step list after one "setup" event (plan, start, end; other types change
// nothing). Entries are {id, label, state, started, ended} with times in ms; `now` is the
// time the event arrived. A new plan keeps what is known of the steps it lists again.
export function nextSetupSteps(steps, payload, now) {
  const p = asObject(payload);
  const id = asText(p.step);
  if (p.type === "plan") {
    const known = new Map(steps.map((step) => [step.id, step]));
    return asList(p.steps).map((entry) => {
      const e = asObject(entry);
      const old = known.get(asText(e.id));
      return old
        ? { ...old, label: asText(e.label) }
        : { id: asText(e.id), label: asText(e.label), state: "pending", started: 0, ended: 0 };
    });
  }
  if (p.type === "start") {
    return steps.map((step) => (step.id === id ? { ...step, state: "running", started: now, ended: 0 } : step));
  }
  if (p.type === "end") {
    const state = STEP_OUTCOMES.includes(p.outcome) ? p.outcome : "failed";
    return steps.map((step) =>
      step.id === id ? { ...step, state, started: step.started || now, ended: now } : step);
  }
  return steps;
}

// `values` holds the wizard's fields as read from the form. In the local-only flow
// the server-bound fields were never shown, so whatever they hold is stale and not sent.
export function setupRequest(values, isLocalOnly) {
  const v = values;
  const apps = [];
  if (v.appWhatsapp) apps.push("whatsapp");
  if (v.appTakeout) apps.push("takeout");
  if (isLocalOnly) {
    return {
      instancePath: v.instancePath,
      serverHost: "",
      serverUser: "",
      siteUrl: "",
      archiveRoot: v.archiveRoot,
      recommendedApps: apps,
      localOnly: true,
      adminUser: "",
      adminEmail: "",
      adminPassword: "",
      domain: "",
      acmeMode: "dns",
      dnsProvider: "",
      dnsEnv: "",
      wgEnabled: false,
      wgPort: DEFAULT_WG_PORT,
      wgEndpoint: "",
    };
  }
  const login = v.adminLogin;
  const dns = v.acmeMode === "dns";
  return {
    instancePath: v.instancePath,
    serverHost: v.serverHost,
    serverUser: v.serverUser,
    siteUrl: v.siteUrl,
    archiveRoot: v.archiveRoot,
    recommendedApps: apps,
    localOnly: false,
    adminUser: login ? v.adminUser : "",
    adminEmail: login ? v.adminEmail : "",
    adminPassword: login ? v.adminPassword : "",
    domain: v.domain.trim(),
    acmeMode: v.acmeMode,
    dnsProvider: dns ? v.dnsProvider.trim() : "",
    dnsEnv: dns ? v.dnsEnv : "",
    wgEnabled: v.wgEnabled,
    wgPort: v.wgPort.trim() || DEFAULT_WG_PORT,
    wgEndpoint: v.wgEnabled ? v.wgEndpoint.trim() : "",
  };
}
