// The page's functions, run in Node.
//
// The pure text and data functions (ui/js/text/*.js) are imported as they are: they never touch
// the document. The few DOM functions checked here run against a small stand-in document
// (elements that only record text, classes and attributes), installed before the page's
// modules are loaded; they compute texts and marks from data and never need a real layout.
// Behaviour that needs the real web view (screens, focus, drops, timers, the content policy)
// is covered by the end-to-end tests under tests/e2e.

import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import {
  addressProblem,
  forgetText,
  INCOMPLETE_ADDRESS,
  notPortalText,
  probeVerdict,
  protectionText,
} from "../../ui/js/text/address.js";
import { instanceActionText, rememberedInstance } from "../../ui/js/text/installations.js";
import {
  fileName,
  openedFilesOutcome,
  waitingFilesLine,
  waitingFilesList,
} from "../../ui/js/text/opened_files.js";
import { connectedText, portalAppUrl } from "../../ui/js/text/portal.js";
import {
  elapsedText,
  nextSetupSteps,
  passwordProblem,
  retryOffered,
  setupRequest,
} from "../../ui/js/text/setup.js";
import {
  formatEta,
  importNotification,
  jobLabel,
  jobMetaText,
  jobProgressPercent,
  pipelineMarks,
  sinkPollOutcome,
  sinkSummaryText,
  workInQueue,
} from "../../ui/js/text/sink.js";
import {
  alreadyInArchiveText,
  alreadyInFolderNote,
  folderImportSummary,
  folderOfferLabel,
  folderProgressText,
  folderSkipNote,
  leftOutItems,
  newFilesOfferLabel,
  nothingNewText,
  refusalList,
  sentencesAbout,
} from "../../ui/js/text/staging.js";
import { byteSize, errorText } from "../../ui/js/text/values.js";

const uiDir = fileURLToPath(new URL("../../ui/", import.meta.url));
const html = readFileSync(join(uiDir, "index.html"), "utf8");
// Every module of the page, by its path under ui/.
const modules = new Map(
  readdirSync(join(uiDir, "js"), { recursive: true })
    .filter((name) => name.endsWith(".js"))
    .map((name) => [relative(uiDir, join(uiDir, "js", name)), readFileSync(join(uiDir, "js", name), "utf8")]),
);
const script = [...modules.values()].join("\n");

class StandInElement {
  constructor(id = "") {
    this.id = id;
    this.textContent = "";
    this.hidden = false;
    this.disabled = false;
    this.value = "";
    this.checked = false;
    this.dataset = {};
    this.style = {};
    this.children = [];
    this.listeners = {};
    this.attributes = new Map();
    const classes = new Set();
    this.classList = {
      add: (...names) => names.forEach((n) => classes.add(n)),
      remove: (...names) => names.forEach((n) => classes.delete(n)),
      contains: (n) => classes.has(n),
      toggle: (n, force = !classes.has(n)) => (force ? classes.add(n) : classes.delete(n), force),
      values: () => [...classes].sort(),
    };
  }
  addEventListener(type, handler) { (this.listeners[type] ??= []).push(handler); }
  setAttribute(name, value) { this.attributes.set(name, String(value)); }
  getAttribute(name) { return this.attributes.has(name) ? this.attributes.get(name) : null; }
  removeAttribute(name) { this.attributes.delete(name); }
  append(...nodes) { this.children.push(...nodes); }
  replaceChildren(...nodes) { this.children = nodes; }
  getElementsByClassName() { return []; }
  getElementsByTagName() { return []; }
  querySelector() { return null; }
  focus() {}
}

// The stand-in document, then the page itself as the web view loads it (main.js), without the
// bridge: Node has no desktopBridge.
const elements = new Map();
const document = {
  body: new StandInElement("body"),
  documentElement: new StandInElement("html"),
  activeElement: null,
  getElementById(id) {
    if (!elements.has(id)) elements.set(id, new StandInElement(id));
    return elements.get(id);
  },
  getElementsByClassName: () => [],
  getElementsByTagName: () => [],
  querySelector: () => null,
  createElement: () => new StandInElement(),
  createTextNode: (text) => ({ textContent: text }),
  addEventListener() {},
};
globalThis.document = document;
await import("../../ui/js/main.js");
const { updatePipeline } = await import("../../ui/js/screens/monitor/view.js");
const plain = (value) => JSON.parse(JSON.stringify(value));

test("without the bridge the page says it could not start and stops there", () => {
  assert.equal(document.getElementById("loading-title").textContent, "Veskari Desktop could not start");
  assert.equal(document.getElementById("loading-text").textContent, "Restart the app and try again.");
});

test("the automation object is made only for a view under automation", () => {
  // Node's global object has no navigator.webdriver, like an ordinary start of the program.
  assert.equal(globalThis.navigator?.webdriver, undefined);
  assert.equal(globalThis.veskariPageTest, undefined);
});

test("formatEta", () => {
  const cases = [
    [undefined, "Estimating time remaining"],
    [null, "Estimating time remaining"],
    [Number.NaN, "Estimating time remaining"],
    ["soon", "Estimating time remaining"],
    [0, "About 1 min remaining"],
    [-30, "About 1 min remaining"],
    [45, "About 1 min remaining"],
    [60, "About 1 min remaining"],
    [61, "About 2 min remaining"],
    [119.5, "About 2 min remaining"],
    [3601, "About 61 min remaining"],
  ];
  for (const [seconds, expected] of cases) {
    assert.equal(formatEta(seconds), expected, `formatEta(${String(seconds)})`);
  }
});

test("jobLabel", () => {
  const cases = [
    ["received", "Waiting in Sink"],
    ["copying", "Copying to archive"],
    ["indexing", "Indexing"],
    ["ingesting", "Ingesting export"],
    ["complete", "Ready in archive"],
    ["failed", "Needs attention"],
    ["deduplicating", "deduplicating"],
    ["constructor", "constructor"],
    ["toString", "toString"],
    [undefined, ""],
  ];
  for (const [phase, expected] of cases) {
    assert.equal(jobLabel({ phase, status: "running" }), expected, `phase ${String(phase)}`);
  }
});

const NEXT_SOURCE = ". Your archive can now connect these files with dates, people and documents from the next source you add.";

test("import summary line", () => {
  const cases = [
    ["no summary", undefined, "Your Sink is ready for its first import."],
    ["empty summary", {}, "Your Sink is ready for its first import."],
    ["no batches yet", { batches: 0, ingested_files: 0 }, "Your Sink is ready for its first import."],
    ["one batch queued, no estimate yet", { batches: 1, queued: 1, eta_seconds: null },
      "1 batch · 0 ingested · 0 remaining · Estimating time remaining"],
    ["three batches with an estimate", { batches: 3, ingested_files: 120, remaining_files: 40, eta_seconds: 61, running: 1 },
      "3 batches · 120 ingested · 40 remaining · About 2 min remaining" + NEXT_SOURCE],
    ["nothing ingested yet: no closing sentence", { batches: 2, ingested_files: 0, remaining_files: 5, eta_seconds: 30, queued: true },
      "2 batches · 0 ingested · 5 remaining · About 1 min remaining"],
    // Idle: no estimate of work that is not there, and the closing sentence stands apart.
    ["all done, nothing queued or running", { batches: 1, ingested_files: 12, remaining_files: 0, eta_seconds: null, queued: 0, running: false },
      "1 batch · 12 ingested · 0 remaining · Nothing queued or running" + NEXT_SOURCE],
    ["idle with no counts at all", { batches: 1 }, "1 batch · 0 ingested · 0 remaining · Nothing queued or running"],
  ];
  for (const [label, summary, expected] of cases) {
    assert.equal(sinkSummaryText(summary), expected, label);
  }
});

test("job rows: meta line, state label and progress bar", () => {
  const cases = [
    ["running photos",
      { kind: "photos", phase: "indexing", status: "running", processed_files: 12, total_files: 40, copied_files: 10, skipped_files: 2, eta_seconds: 30 },
      "12 of 40 files · 10 ingested · 2 already indexed · About 1 min remaining", "Indexing", 30],
    ["one file",
      { kind: "photos", phase: "complete", status: "complete", processed_files: 1, total_files: 1, copied_files: 1, skipped_files: 0 },
      "1 of 1 file · 1 ingested · 0 already indexed", "Ready in archive", null],
    ["open total on a source",
      { kind: "whatsapp", phase: "ingesting", status: "running", processed_files: 0, total_files: 0, copied_files: 0, skipped_files: 0, eta_seconds: null },
      "0 of ? sources · 0 ingested · 0 already indexed · Estimating time remaining", "Ingesting export", 8],
    ["absent total and counts",
      { kind: "takeout", phase: "received", status: "running" },
      "0 of ? sources · 0 ingested · 0 already indexed · Estimating time remaining", "Waiting in Sink", 8],
    ["more processed than the total",
      { kind: "photos", phase: "copying", status: "running", processed_files: 50, total_files: 40, copied_files: 50, skipped_files: 0, eta_seconds: 0 },
      "50 of 40 files · 50 ingested · 0 already indexed", "Copying to archive", 100],
    ["queued: no estimate, no bar",
      { kind: "photos", phase: "received", status: "queued", processed_files: 0, total_files: 3, copied_files: 0, skipped_files: 0, eta_seconds: 90 },
      "0 of 3 files · 0 ingested · 0 already indexed", "Waiting in Sink", null],
    ["failed job shows its error",
      { kind: "photos", phase: "failed", status: "failed", processed_files: 3, total_files: 9, error: "Disk full while copying IMG_0001.jpg" },
      "Disk full while copying IMG_0001.jpg", "Needs attention", null],
  ];
  for (const [label, job, meta, state, percent] of cases) {
    assert.equal(jobMetaText(job), meta, `${label}: meta`);
    assert.equal(jobLabel(job), state, `${label}: label`);
    assert.equal(jobProgressPercent(job), percent, `${label}: bar`);
  }
});

const job = (status, phase) => ({ status, phase });

test("pipeline marks", () => {
  const cases = [
    ["no jobs", [], ["", "", "", ""]],
    ["running job while indexing", [job("running", "indexing")], ["done", "done", "active", ""]],
    ["running job outranks an earlier queued one", [job("queued", "received"), job("running", "copying")], ["done", "active", "", ""]],
    ["queued job ingesting", [job("queued", "ingesting")], ["done", "done", "active", ""]],
    ["running job in its last phase", [job("complete", "complete"), job("running", "complete")], ["done", "done", "done", "active"]],
    ["unknown phase marks Received", [job("running", "deduplicating")], ["active", "", "", ""]],
    ["all complete", [job("complete", "complete"), job("complete", "complete")], ["done", "done", "done", "done"]],
    ["a failed job among complete ones", [job("complete", "complete"), job("failed", "failed")], ["", "", "", ""]],
    ["new work after finished work", [job("complete", "complete"), job("queued", "received")], ["active", "", "", ""]],
  ];
  for (const [label, jobs, marks] of cases) {
    assert.deepEqual(plain(pipelineMarks(jobs)), marks, label);
  }
});

test("updatePipeline moves the classes and the current-step mark", () => {
  const steps = ["received", "copying", "indexing", "complete"].map((phase) => {
    const step = new StandInElement();
    step.dataset.phase = phase;
    return step;
  });
  document.getElementById("sink-pipeline").replaceChildren(...steps);
  const seen = () => steps.map((s) => [s.classList.values().join(" "), s.getAttribute("aria-current")]);

  updatePipeline([job("running", "indexing")]);
  assert.deepEqual(seen(), [["done", null], ["done", null], ["active", "step"], ["", null]]);

  updatePipeline([job("complete", "complete")]);
  assert.deepEqual(seen(), [["done", null], ["done", null], ["done", null], ["done", null]]);

  updatePipeline([job("failed", "failed")]);
  assert.deepEqual(seen(), [["", null], ["", null], ["", null], ["", null]]);
});

test("polls start the worker once per stretch of queued work", () => {
  // Each row is one poll's snapshot; `start` says whether that poll starts the worker.
  // A start sets the guard, as startSinkProcessing does before it calls process_sink.
  const polls = [
    [{ summary: { queued: 2 }, worker_running: false }, true],
    [{ summary: { queued: 2 }, worker_running: false }, false],
    [{ summary: { queued: 1, running: 1 }, worker_running: true }, false],
    [{ summary: { queued: 0, running: false } }, false],
    [{ summary: { queued: 3 } }, true],
    [{ summary: { queued: true }, worker_running: false }, false],
  ];
  let requested = false;
  polls.forEach(([snapshot, start], i) => {
    const outcome = sinkPollOutcome(snapshot, requested);
    assert.equal(outcome.start, start, `poll ${i + 1}`);
    requested = outcome.start ? true : outcome.requested;
  });
});

test("a stopped worker is reported and not restarted by itself", () => {
  const snapshot = { summary: { queued: 4 }, worker_running: false, worker_error: "Traceback: out of memory." };
  const afterStart = sinkPollOutcome(snapshot, true);
  assert.equal(afterStart.message, "The import worker stopped: Traceback: out of memory. Try Process now.");
  assert.equal(afterStart.start, false);
  assert.equal(afterStart.requested, true);

  const quiet = sinkPollOutcome({ summary: {}, worker_error: "" }, true);
  assert.equal(quiet.message, "");
  assert.equal(quiet.requested, false);
});

test("admin password checks", () => {
  const cases = [
    ["abc", "abd", "The two passwords don't match."],
    ["abc", "abc", "The admin password must be at least 10 characters."],
    ["correct horse", "correct horse", "The password can only use letters, numbers and ./:@%+=,~- here."],
    ["pässwörd123", "pässwörd123", "The password can only use letters, numbers and ./:@%+=,~- here."],
    ["héllo", "héllo", "The admin password must be at least 10 characters."],
    ["Abcdefgh1.", "Abcdefgh1.", ""],
    ["a./:@%+=,~-b", "a./:@%+=,~-b", ""],
  ];
  for (const [password, repeat, expected] of cases) {
    assert.equal(passwordProblem(password, repeat), expected, `${password} / ${repeat}`);
  }
});

const wizardValues = {
  instancePath: "~/Veskari",
  serverHost: " 192.168.1.10 ",
  serverUser: "ana",
  siteUrl: "",
  archiveRoot: "~/Archivo_Ordenado",
  appWhatsapp: true,
  appTakeout: false,
  adminLogin: true,
  adminUser: "admin",
  adminEmail: "ana@example.com",
  adminPassword: "",
  domain: " archive.example.com ",
  acmeMode: "dns",
  dnsProvider: " hcloud ",
  dnsEnv: "HCLOUD_TOKEN=x\nOTHER=y",
  wgEnabled: true,
  wgPort: " ",
  wgEndpoint: " home.example.com:51820 ",
};

test("setup request", () => {
  const full = {
    instancePath: "~/Veskari", serverHost: " 192.168.1.10 ", serverUser: "ana", siteUrl: "",
    archiveRoot: "~/Archivo_Ordenado", recommendedApps: ["whatsapp"], localOnly: false,
    adminUser: "admin", adminEmail: "ana@example.com", adminPassword: "",
    domain: "archive.example.com", acmeMode: "dns", dnsProvider: "hcloud", dnsEnv: "HCLOUD_TOKEN=x\nOTHER=y",
    wgEnabled: true, wgPort: "51820", wgEndpoint: "home.example.com:51820",
  };
  const cases = [
    ["full flow, fields as typed or trimmed", {}, false, full],
    ["manual certificates drop the provider", { acmeMode: "manual" }, false,
      { ...full, acmeMode: "manual", dnsProvider: "", dnsEnv: "" }],
    ["WireGuard off keeps the port, drops the endpoint", { wgEnabled: false, wgPort: " 4000 " }, false,
      { ...full, wgEnabled: false, wgPort: "4000", wgEndpoint: "" }],
    ["login card off sends no admin", { adminLogin: false, adminPassword: "Abcdefgh1." }, false,
      { ...full, adminUser: "", adminEmail: "", adminPassword: "" }],
    ["local-only ignores every stale server field", { appTakeout: true }, true, {
      instancePath: "~/Veskari", serverHost: "", serverUser: "", siteUrl: "",
      archiveRoot: "~/Archivo_Ordenado", recommendedApps: ["whatsapp", "takeout"], localOnly: true,
      adminUser: "", adminEmail: "", adminPassword: "",
      domain: "", acmeMode: "dns", dnsProvider: "", dnsEnv: "",
      wgEnabled: false, wgPort: "51820", wgEndpoint: "",
    }],
  ];
  for (const [label, changes, isLocal, expected] of cases) {
    const request = plain(setupRequest({ ...wizardValues, ...changes }, isLocal));
    assert.deepEqual(request, expected, label);
    assert.deepEqual(Object.keys(request), Object.keys(expected), `${label}: key order`);
  }
});

test("connected paragraph and installation card action", () => {
  const paragraphs = [
    ["/home/ana/veskari", "", true, "Your archive lives on this computer. The portal opens privately here -- no home server involved."],
    ["/home/ana/veskari", "http://127.0.0.1:8080/", true, "Open your private portal or check the import queue."],
    ["/home/ana/veskari", "http://127.0.0.1:8080/", false, "Open your private portal or check the import queue."],
    ["", "https://veskari.example.com/", false, "Open your private portal. Import monitoring is available when this computer has a local Veskari installation."],
  ];
  for (const [path, url, isLocalOnly, expected] of paragraphs) {
    assert.equal(connectedText(path, url, isLocalOnly), expected, `${path} ${url} ${isLocalOnly}`);
  }
  const actions = [
    [{ localOnly: true, configured: true, siteUrl: null }, "Open on this computer"],
    [{ localOnly: false, configured: true, siteUrl: "http://127.0.0.1:8080/" }, "Open http://127.0.0.1:8080/"],
    [{ localOnly: false, configured: false, siteUrl: null }, "Finish setup for this installation"],
  ];
  for (const [instance, expected] of actions) {
    assert.equal(instanceActionText(instance), expected);
  }
});

test("what a probe's answer means, and the texts for it", () => {
  const verdicts = [
    ["The name nas.example was not found.", "unanswered"],
    [null, "unanswered"],
    [[], "unanswered"],
    [{ status: 200, reason: "OK", portal: true, certificate: "none" }, "portal"],
    [{ status: 401, reason: "Unauthorized", portal: true, certificate: "pinned" }, "portal"],
    [{ status: 404, reason: "Not Found", portal: false, certificate: "trusted" }, "not-portal"],
    // The certificate is the first question: a server nobody trusts yet is not judged by its status.
    [{ status: 503, reason: "Service Unavailable", portal: false, certificate: "untrusted" }, "untrusted"],
  ];
  for (const [answer, expected] of verdicts) assert.equal(probeVerdict(answer), expected, JSON.stringify(answer));

  assert.equal(notPortalText({ status: 404, reason: "Not Found" }),
               "This server answered, but not as a Veskari portal (404 Not Found).");
  assert.equal(notPortalText({ status: 502, reason: "" }),
               "This server answered, but not as a Veskari portal (502).");

  const protections = [
    ["http://nas.lan/", "", "Not encrypted (plain http)"],
    ["HTTP://nas.lan/", "none", "Not encrypted (plain http)"],
    ["https://nas.lan/", "trusted", "Encrypted (https), certificate trusted by this computer"],
    ["https://nas.lan/", "pinned", "Encrypted (https), with a certificate you chose to trust"],
    ["https://nas.lan/", "untrusted", "Encrypted (https), certificate not trusted yet"],
    ["https://nas.lan/", "", "Encrypted (https)"],
  ];
  for (const [url, certificate, expected] of protections) {
    assert.equal(protectionText(url, certificate), expected, `${url} ${certificate}`);
  }
  assert.match(forgetText("https://nas.lan/"), /forget the saved address https:\/\/nas\.lan\/\. .* are kept\.$/);
});

test("the installation a start opens by itself", () => {
  const configured = { path: "/a", configured: true, current: false };
  const current = { path: "/b", configured: true, current: true };
  const unfinishedCurrent = { path: "/c", configured: false, current: true };
  const unfinished = { path: "/d", configured: false, current: false };
  const cases = [
    [[], null],
    [[configured], configured],
    [[unfinished], null],
    [[configured, current], current],
    [[unfinishedCurrent, configured], null],
    [[unfinishedCurrent], null],
    [[configured, { ...configured, path: "/e" }], null],
    ["not a list", null],
  ];
  for (const [instances, expected] of cases) {
    assert.deepEqual(rememberedInstance(instances), expected, JSON.stringify(instances));
  }
});

test("context apps resolve against the portal address", () => {
  const cases = [
    ["http://127.0.0.1:41234/", "http://127.0.0.1:41234/store/?app=webmail"],
    ["https://veskari.example.com/portal/", "https://veskari.example.com/portal/store/?app=webmail"],
    ["https://veskari.example.com/portal", "https://veskari.example.com/store/?app=webmail"],
  ];
  for (const [base, expected] of cases) {
    assert.equal(portalAppUrl("store/?app=webmail", base), expected, base);
  }
});

test("errorText passes strings through and replaces anything else", () => {
  assert.equal(errorText("Command nope not found", "fallback"), "Command nope not found");
  assert.equal(errorText(new Error("boom"), "Could not open the demo."), "Could not open the demo.");
  assert.equal(errorText(undefined, "Could not open the demo."), "Could not open the demo.");
});

test("markup: ids are unique and every id the script names exists", () => {
  const ids = [...html.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]);
  const duplicates = ids.filter((id, i) => ids.indexOf(id) !== i);
  assert.deepEqual(duplicates, []);
  const named = new Set([...script.matchAll(/(?:\$|\bon)\("([^"]+)"/g)].map((m) => m[1]));
  for (const id of ["server-host", "server-user"]) named.add(`${id}-label`);
  const missing = [...named].filter((id) => !ids.includes(id));
  assert.deepEqual(missing, []);
});

test("markup: native values are never parsed as markup", () => {
  assert.doesNotMatch(script, /innerHTML|outerHTML|insertAdjacentHTML|document\.write|createContextualFragment/);
});

test("markup: nothing inline that the content policy would refuse", () => {
  const cases = [
    ["an inline script", /<script(?![^>]*\ssrc=)[^>]*>/i],
    ["a style element", /<style[\s>]/i],
    ["a style attribute", /<[^>]+\sstyle\s*=/i],
    ["an event-handler attribute", /<[^>]+\son[a-z]+\s*=/i],
    ["a javascript: address", /javascript:/i],
  ];
  for (const [what, pattern] of cases) assert.doesNotMatch(html, pattern, what);
  const head = html.slice(html.indexOf("<head>"), html.indexOf("</head>"));
  assert.match(head, /<link rel="stylesheet" href="style\.css">/);
  assert.match(head, /<script type="module" src="js\/main\.js"><\/script>/);
});

// A module's code without its line comments.
const code = (source) => source.replace(/^\s*\/\/.*$/gm, "");

test("modules: only the bridge module reads desktopBridge", () => {
  const readers = [...modules].filter(([, source]) => /desktopBridge/.test(code(source)));
  assert.deepEqual(readers.map(([path]) => path), ["js/bridge.js"]);
});

test("modules: the text functions and the state touch no document", () => {
  const texts = [...modules.keys()].filter((path) => path.startsWith("js/text/"));
  assert.ok(texts.length > 5, `only ${texts.length} text modules`);
  for (const path of [...texts, "js/state.js"]) {
    assert.doesNotMatch(code(modules.get(path)), /\bdocument\b|\bwindow\b/, path);
  }
  // The state imports nothing; a text module only the other text modules and the translation
  // helpers (i18n.js).
  assert.doesNotMatch(code(modules.get("js/state.js")), /^import /m);
  for (const path of texts) {
    const sources = [...code(modules.get(path)).matchAll(/^import\b[^;]*?from\s+"([^"]+)"/gms)].map((m) => m[1]);
    assert.deepEqual(sources.filter((source) => !/^\.\/[a-z_]+\.js$/.test(source) && source !== "../i18n.js"), [], path);
  }
});

test("elapsedText counts whole seconds, then minutes and two-digit seconds", () => {
  const cases = [[0, "0 s"], [999, "0 s"], [59_999, "59 s"], [60_000, "1 min 00 s"], [605_000, "10 min 05 s"], [-5, "0 s"]];
  for (const [ms, text] of cases) assert.equal(elapsedText(ms), text, String(ms));
});

test("nextSetupSteps follows the plan, starts and ends of a setup", () => {
  const plan = (...ids) => ({ type: "plan", steps: ids.map((id) => ({ id, label: `L ${id}` })) });
  let steps = nextSetupSteps([], plan("clone", "app:w"), 0);
  steps = nextSetupSteps(steps, { type: "start", step: "clone" }, 1000);
  steps = nextSetupSteps(steps, { type: "line", step: "clone", text: "x" }, 1500);
  steps = nextSetupSteps(steps, { type: "end", step: "clone", outcome: "done" }, 4000);
  // A second plan relabels what it lists again and keeps what is known of it.
  steps = nextSetupSteps(steps, { type: "plan", steps: [{ id: "clone", label: "Clone" }, { id: "app:w", label: "WhatsApp" }] }, 4100);
  steps = nextSetupSteps(steps, { type: "end", step: "app:w", outcome: "something else" }, 5000);
  assert.equal(JSON.stringify(steps), JSON.stringify([
    { id: "clone", label: "Clone", state: "done", started: 1000, ended: 4000 },
    { id: "app:w", label: "WhatsApp", state: "failed", started: 5000, ended: 5000 },
  ]));
});

test("retryOffered: the connection and login warnings only, by their cause", () => {
  const cases = [
    [["server"], true],
    [["login"], true],
    [["apps", "login"], true],
    [["apps"], false],
    [["pages"], false],
    [[], false],
    [undefined, false],
    // The sentence is not read: only the cause counts.
    [["Could not reach a@b over SSH. …"], false],
  ];
  for (const [causes, offered] of cases) assert.equal(retryOffered(causes), offered, String(causes));
});

test("import notifications: a finished stretch of work and new worker errors", () => {
  const idle = (ingested, extra = {}) => ({ summary: { batches: 1, ingested_files: ingested }, ...extra });
  const busy = (ingested, extra = {}) => ({ summary: { batches: 1, ingested_files: ingested, running: 1 }, worker_running: true, ...extra });
  const steps = [
    ["first poll only takes its bearings, even mid-run", busy(3), null],
    ["still running", busy(5), null],
    ["finished: files since the stretch began", idle(9), { title: "Import finished", body: "6 files reached your archive." }],
    ["idle stays quiet", idle(9), null],
    ["a new stretch", busy(9), null],
    ["one more file", idle(10), { title: "Import finished", body: "1 file reached your archive." }],
    ["a worker error", idle(10, { worker_error: "The archive disk is full." }),
      { title: "The import stopped", body: "The archive disk is full." }],
    ["the same error is told once", idle(10, { worker_error: "The archive disk is full." }), null],
    ["busy again after the error", busy(10, { summary: { batches: 1, ingested_files: 10, queued: 2 } }), null],
    ["ends in an error: the error, not a count", idle(10, { worker_error: "Bad export." }),
      { title: "The import stopped", body: "Bad export." }],
  ];
  let watch = null;
  for (const [label, snapshot, expected] of steps) {
    const told = importNotification(watch, snapshot);
    assert.deepEqual(plain(told.notice), expected, label);
    watch = told.watch;
  }
});

test("import notifications count every file of a stretch, from the poll before it began", () => {
  const idle = (ingested) => ({ summary: { batches: 1, ingested_files: ingested }, worker_running: false });
  const busy = (ingested) => ({ summary: { batches: 1, ingested_files: ingested, running: 1 }, worker_running: true });
  const queued = (ingested) => ({ summary: { batches: 2, ingested_files: ingested, queued: 1 }, worker_running: false });
  const steps = [
    ["bearings while idle", idle(4), null],
    // Files already went in by the first poll that sees the work: they count too.
    ["the first busy poll, two files in already", busy(6), null],
    ["three more", busy(9), null],
    ["two more", busy(11), null],
    ["finished: every file since the idle poll", idle(14), { title: "Import finished", body: "10 files reached your archive." }],
    ["idle, nothing new", idle(14), null],
    ["queued before the worker starts", queued(14), null],
    ["running", busy(15), null],
    ["finished", idle(17), { title: "Import finished", body: "3 files reached your archive." }],
  ];
  let watch = null;
  for (const [label, snapshot, expected] of steps) {
    const told = importNotification(watch, snapshot);
    assert.deepEqual(plain(told.notice), expected, label);
    watch = told.watch;
  }
});

test("setTextKeepingDashes keeps each -- in an unbreakable span of its own", async () => {
  const { setTextKeepingDashes } = await import("../../ui/js/dom.js");
  const line = new StandInElement("line");
  setTextKeepingDashes(line, "Run veskari --help or --version.");
  assert.deepEqual(
    line.children.map((node) => [node.className ?? "", node.textContent]),
    [["", "Run veskari "], ["nobreak", "--"], ["", "help or "], ["nobreak", "--"], ["", "version."]],
  );
});

test("time estimates only while files are left to do", () => {
  // A batch that has done its last file is still "running" while it writes its manifest; the
  // script's estimate is then 0 s, which would read as "About 1 min remaining".
  const summaries = [
    ["running, nothing left", { batches: 1, ingested_files: 1, remaining_files: 0, eta_seconds: 0, running: 1, queued: 0 },
      "1 batch · 1 ingested · 0 remaining" + NEXT_SOURCE],
    ["running, no counts, no estimate", { batches: 1, running: 1 }, "1 batch · 0 ingested · 0 remaining"],
    ["running with files left", { batches: 1, remaining_files: 3, eta_seconds: 0, running: 1 },
      "1 batch · 0 ingested · 3 remaining · About 1 min remaining"],
    ["queued before its files are counted", { batches: 1, queued: 1, remaining_files: 0, eta_seconds: null },
      "1 batch · 0 ingested · 0 remaining · Estimating time remaining"],
    ["running, and another batch queued", { batches: 2, remaining_files: 0, running: 1, queued: 1, eta_seconds: 95 },
      "2 batches · 0 ingested · 0 remaining · About 2 min remaining"],
  ];
  for (const [label, summary, expected] of summaries) assert.equal(sinkSummaryText(summary), expected, label);

  const running = (processed, total, eta) =>
    ({ kind: "photos", phase: "indexing", status: "running", processed_files: processed, total_files: total,
      copied_files: processed, skipped_files: 0, eta_seconds: eta });
  const jobs = [
    ["its last file done", running(1, 1, 0), "1 of 1 file · 1 ingested · 0 already indexed"],
    ["more done than counted", running(5, 4, 0), "5 of 4 files · 5 ingested · 0 already indexed"],
    ["files left", running(1, 3, 130), "1 of 3 files · 1 ingested · 0 already indexed · About 3 min remaining"],
    ["total not known yet", running(2, 0, null), "2 of ? files · 2 ingested · 0 already indexed · Estimating time remaining"],
  ];
  for (const [label, job, expected] of jobs) assert.equal(jobMetaText(job), expected, label);
});

test("the worker-start notice goes once nothing is queued or running", async () => {
  const cases = [
    ["nothing at all", undefined, false],
    ["no summary", {}, false],
    ["idle counts", { queued: 0, running: 0 }, false],
    ["flags off", { queued: false, running: false }, false],
    ["queued", { queued: 2 }, true],
    ["running", { running: 1 }, true],
    ["running as a flag", { running: true }, true],
  ];
  for (const [label, summary, busy] of cases) assert.equal(workInQueue(summary), busy, label);

  // The monitor itself: each snapshot it draws decides whether the notice stays.
  const { renderSink, setInfoNotice, setProblemNotice } = await import("../../ui/js/screens/monitor/view.js");
  const { state } = await import("../../ui/js/state.js");
  const info = document.getElementById("sink-notice-info");
  const problem = document.getElementById("sink-notice-problem");
  const STARTED = "Import worker started. Watching progress…";
  const snapshot = (summary) => ({ sink_path: "/home/ada/Veskari/local/sink", summary, jobs: [] });
  const steps = [
    ["queued work is being watched", snapshot({ batches: 1, queued: 1 }), STARTED],
    ["still running", snapshot({ batches: 1, running: 1 }), STARTED],
    ["done: nothing is left to watch", snapshot({ batches: 1, ingested_files: 1 }), ""],
  ];
  setProblemNotice("holiday.mov is not a file.");
  setInfoNotice(STARTED);
  for (const [label, shown, expected] of steps) {
    renderSink(shown);
    assert.equal(info.hidden ? "" : info.textContent, expected, label);
  }
  assert.equal(problem.hidden, false, "refusals stay until dismissed");
  // A start told after an idle snapshot stays until the next one says otherwise.
  setInfoNotice(STARTED);
  assert.equal(info.textContent, STARTED);
  renderSink(snapshot({ batches: 1, ingested_files: 1 }));
  assert.equal(info.hidden, true);
  for (const timer of state.noticeTimers) clearTimeout(timer);
});

test("a poll that brings the same queue draws no new rows", async () => {
  const { renderSink } = await import("../../ui/js/screens/monitor/view.js");
  const queue = document.getElementById("sink-queue");
  const done = { name: "holiday.jpg", kind: "photos", phase: "complete", status: "complete", processed_files: 1, total_files: 1 };
  const snapshot = (jobs, ingested) => ({ summary: { batches: jobs.length, ingested_files: ingested }, jobs });
  renderSink(snapshot([done], 1));
  const [row] = queue.children;
  assert.equal(row.children[0].children[0].textContent, "holiday.jpg");
  renderSink(snapshot([done], 1));
  assert.equal(queue.children[0], row, "the same row stays");
  // Another summary with the same jobs still shows.
  renderSink(snapshot([done], 2));
  assert.equal(queue.children[0], row);
  assert.match(document.getElementById("sink-summary").textContent, /^1 batch · 2 ingested/);
  renderSink(snapshot([done, { ...done, name: "more.jpg" }], 2));
  assert.deepEqual(queue.children.map((r) => r.children[0].children[0].textContent), ["holiday.jpg", "more.jpg"]);
  assert.notEqual(queue.children[0], row, "a changed queue is drawn afresh");
});

test("refusalList shows three refusals, then 'and N more' that opens onto the rest", () => {
  const said = (n) => Array.from({ length: n }, (_, i) => `/home/ana/Holiday ${2010 + i} is not a file.`);
  const cases = [
    [0, false, 0, 0, ""],
    [1, false, 1, 0, ""],
    [3, false, 3, 0, ""],
    [4, false, 3, 1, "and 1 more"],
    [12, false, 3, 9, "and 9 more"],
    [12, true, 12, 0, ""],
  ];
  for (const [count, expanded, lines, more, label] of cases) {
    const list = refusalList(said(count), expanded);
    assert.deepEqual(list.lines, said(count).slice(0, lines), `${count} refusals, expanded ${expanded}`);
    assert.equal(list.more, more);
    assert.equal(list.moreLabel, label);
  }
  // What is not a list shows nothing; entries that are not text are shown as text.
  assert.deepEqual(refusalList(undefined).lines, []);
  assert.deepEqual(refusalList([7]).lines, ["7"]);
});

test("files opened before any setup: listed by name, then what became of them", () => {
  const opened = (n) => Array.from({ length: n }, (_, i) => `/home/ana/Pictures/Holiday ${2010 + i}.jpg`);
  const lists = [
    [0, false, [], ""],
    [3, false, ["Holiday 2010.jpg", "Holiday 2011.jpg", "Holiday 2012.jpg"], ""],
    [5, false, ["Holiday 2010.jpg", "Holiday 2011.jpg", "Holiday 2012.jpg"], "and 2 more"],
    [5, true, opened(5).map((path) => path.slice("/home/ana/Pictures/".length)), ""],
  ];
  for (const [count, expanded, lines, label] of lists) {
    const list = waitingFilesList(opened(count), expanded);
    assert.deepEqual(list.lines, lines, `${count} files, expanded ${expanded}`);
    assert.equal(list.moreLabel, label);
  }
  const names = [
    ["/home/ana/beach.jpg", "beach.jpg"],
    ["beach.jpg", "beach.jpg"],
    ["/home/ana/odd\ufffdname.png", "odd\ufffdname.png"],
    ["/home/ana/folder/", "folder"],
    ["/", "/"],
  ];
  for (const [path, name] of names) assert.equal(fileName(path), name, path);

  const lines = [
    [waitingFilesLine(1), "1 opened file will be imported once the setup ends."],
    [waitingFilesLine(1200), "1,200 opened files will be imported once the setup ends."],
    [openedFilesOutcome(1, 1), "The opened file went into the import queue."],
    [openedFilesOutcome(1, 0), "The opened file did not go into the import queue. The import monitor lists why."],
    [openedFilesOutcome(3, 3), "All 3 opened files went into the import queue."],
    [openedFilesOutcome(3, 0), "None of the 3 opened files went into the import queue. The import monitor lists why."],
    [openedFilesOutcome(1200, 1199),
      "1,199 of the 1,200 opened files went into the import queue. The import monitor lists why the others did not."],
    [openedFilesOutcome(0, 0), ""],
  ];
  for (const [said, expected] of lines) assert.equal(said, expected);
});

test("folder offers, progress and summaries in words", () => {
  const cases = [
    [folderOfferLabel(12), "Import the 12 files in this folder"],
    [folderOfferLabel(1), "Import the 1 file in this folder"],
    [folderOfferLabel(20000), "Import the 20,000 files in this folder"],
    [folderSkipNote({ files: 3 }), ""],
    [folderSkipNote({ files: 0 }), "There are no files in this folder."],
    [folderSkipNote({ files: 3, hidden: 2, links: 1 }), "Left out, and listed after the import: 2 hidden items, 1 link."],
    [folderSkipNote({ files: 0, other: 1, unreadable: 2 }),
      "Left out, and listed after the import: 1 item that is not a file, 2 folders that cannot be read."],
    [byteSize(0), "0 bytes"],
    [byteSize(1), "1 byte"],
    [byteSize(999), "999 bytes"],
    [byteSize(1000), "1.0 kB"],
    [byteSize(1500), "1.5 kB"],
    [byteSize(61_234_567), "61 MB"],
    [byteSize(1_073_741_824), "1.1 GB"],
    [byteSize("nonsense"), "0 bytes"],
    [folderProgressText({ files: 1234, filesTotal: 20000, bytes: 61_000_000, bytesTotal: 1_073_741_824, secondsLeft: 95 }),
      "1,234 of 20,000 files · 61 MB of 1.1 GB · about 2 min left"],
    [folderProgressText({ files: 0, filesTotal: 1, bytes: 0, bytesTotal: 5, secondsLeft: null }),
      "0 of 1 file · 0 bytes of 5 bytes · estimating time left"],
    [folderProgressText({ files: 9, filesTotal: 10, bytes: 9000, bytesTotal: 10000, secondsLeft: 12 }),
      "9 of 10 files · 9.0 kB of 10 kB · less than a minute left"],
    [folderImportSummary({ imported_files: 19990, imported_bytes: 1_000_000_000, cancelled: false }, "Holiday 2019"),
      "19,990 files (1.0 GB) from Holiday 2019 went into the Sink."],
    [folderImportSummary({ imported_files: 1, imported_bytes: 4, cancelled: false }, "Scans"),
      "1 file (4 bytes) from Scans went into the Sink."],
    [folderImportSummary({ imported_files: 3, files_total: 20, cancelled: true }, "Scans"),
      "Cancelled. 3 files of 20 from Scans went into the Sink."],
    [folderImportSummary({ imported_files: 0, imported_bytes: 0, files_total: 0, cancelled: false }, "Empty"),
      "This folder has no files to import."],
    [folderImportSummary({ imported_files: 0, imported_bytes: 0, files_total: 2, cancelled: false }, "Blanks"),
      "0 files (0 bytes) from Blanks went into the Sink."],
    [folderImportSummary({ imported_files: 0, files_total: 0, cancelled: true }, "Empty"),
      "Cancelled. 0 files of 0 from Empty went into the Sink."],
  ];
  for (const [got, expected] of cases) assert.equal(got, expected);
});

test("a blank address is refused in the native check's words; the rest is that check's", () => {
  assert.equal(INCOMPLETE_ADDRESS, "Enter a complete http:// or https:// address.");
  for (const blank of ["", "   ", "\u00a0\t", undefined]) assert.equal(addressProblem(blank), INCOMPLETE_ADDRESS);
  for (const typed of ["homeserver", "ftp://example.org", "https://veskari.example.com"]) {
    assert.equal(addressProblem(typed), "");
  }
});

test("sentencesAbout takes each of the given sentences once, in the order said", () => {
  const said = ["/a is not a file.", "/b.jpg is empty.", "/a is not a file.", "/c is not a file."];
  assert.deepEqual(sentencesAbout(said, ["/a is not a file.", "/c is not a file."]), {
    about: ["/a is not a file.", "/c is not a file."],
    rest: ["/b.jpg is empty.", "/a is not a file."],
  });
  assert.deepEqual(sentencesAbout(said, []), { about: [], rest: said });
  assert.deepEqual(sentencesAbout(["/x is not a file."], ["/x is not a file.", "/y is not a file."]),
                   { about: ["/x is not a file."], rest: [] });
});

test("a folder import's hidden items are news, the rest of what it left out problems", () => {
  assert.deepEqual(
    leftOutItems([
      "/p/Trip/.DS_Store is hidden and was skipped.",
      "/p/Trip/link.jpg is a symbolic link and was skipped.",
      "/p/Trip/.thumbnails is hidden and was skipped.",
      "Could not read /p/Trip/locked: Permission denied (os error 13)",
    ], [0, 2]),
    {
      notes: ["/p/Trip/.DS_Store is hidden and was skipped.", "/p/Trip/.thumbnails is hidden and was skipped."],
      problems: ["/p/Trip/link.jpg is a symbolic link and was skipped.",
                 "Could not read /p/Trip/locked: Permission denied (os error 13)"],
    },
  );
  assert.deepEqual(leftOutItems(undefined), { notes: [], problems: [] });
});

test("what a folder import left out by rule is told by the answer's indexes, never by the sentence", () => {
  const cases = [
    { label: "in another language",
      skipped: ["/p/Trip/.DS_Store on piilotettu ja ohitettiin.", "/p/Trip/link.jpg on symbolinen linkki."],
      byRule: [0],
      notes: ["/p/Trip/.DS_Store on piilotettu ja ohitettiin."], problems: ["/p/Trip/link.jpg on symbolinen linkki."] },
    { label: "worded as a hidden item but not marked",
      skipped: ["/p/Trip/.DS_Store is hidden and was skipped."], byRule: [],
      notes: [], problems: ["/p/Trip/.DS_Store is hidden and was skipped."] },
    { label: "no indexes at all (an older answer)",
      skipped: ["/p/Trip/.DS_Store is hidden and was skipped."], byRule: undefined,
      notes: [], problems: ["/p/Trip/.DS_Store is hidden and was skipped."] },
    { label: "an index past the end, or not a number",
      skipped: ["/p/a is not a file.", "/p/.b is hidden and was skipped."], byRule: [1, 5, "x"],
      notes: ["/p/.b is hidden and was skipped."], problems: ["/p/a is not a file."] },
  ];
  for (const c of cases)
    assert.deepEqual(leftOutItems(c.skipped, c.byRule), { notes: c.notes, problems: c.problems }, c.label);
});

test("files already in the archive are counted in words, one and many", () => {
  const cases = [
    [1, "1 file is already in your archive and was not copied again:"],
    [2, "2 files are already in your archive and were not copied again:"],
    [1800, "1,800 files are already in your archive and were not copied again:"],
  ];
  for (const [count, expected] of cases) assert.equal(alreadyInArchiveText(count), expected);
});

test("the count before a folder import offers the new files and says how many are known", () => {
  const cases = [
    [newFilesOfferLabel(120), "Import the 120 new files in this folder"],
    [newFilesOfferLabel(1), "Import the 1 new file in this folder"],
    [newFilesOfferLabel(20000), "Import the 20,000 new files in this folder"],
    [alreadyInFolderNote(180), "180 are already in your archive"],
    [alreadyInFolderNote(1), "1 is already in your archive"],
    [alreadyInFolderNote(1800), "1,800 are already in your archive"],
    [nothingNewText(1), "Nothing new in this folder: its 1 file is already in your archive."],
    [nothingNewText(180), "Nothing new in this folder: all 180 files are already in your archive."],
  ];
  for (const [got, expected] of cases) assert.equal(got, expected);
});

test("the import history in words: when, from where, what became of the files", async () => {
  const history = await import("../../ui/js/text/history.js");
  const batch = (fields) => ({ id: 1, started: Date.UTC(2027, 0, 3, 8, 31), ended: null, label: "", added: 0,
    already: 0, skipped: 0, addedFiles: [], alreadyFiles: [], skippedFiles: [], state: "finished", ...fields });
  const british = (date) =>
    new Intl.DateTimeFormat("en-GB", { dateStyle: "medium", timeStyle: "short", timeZone: "UTC" }).format(date);
  assert.equal(history.historyTimeText(Date.UTC(2027, 0, 3, 8, 31), british), "3 Jan 2027, 08:31");
  assert.equal(history.historyTimeText(undefined), "");
  const sources = [
    [{ source: "folder", label: "Holiday 2019" }, "Folder “Holiday 2019”"],
    [{ source: "watched", label: "Camera" }, "Watched folder “Camera”"],
    [{ source: "watched", label: "" }, "A watched folder"],
    [{ source: "device", label: "EOS_DIGITAL" }, "Device “EOS_DIGITAL”"],
    [{ source: "drop", label: "beach.jpg" }, "Dropped files (beach.jpg)"],
    [{ source: "open-with", label: "scan.pdf" }, "Opened with Veskari (scan.pdf)"],
    // Several files: counted here, in the user's language, from what became of them.
    [{ source: "drop", added: 1, already: 2 }, "Dropped files (3 files)"],
    [{ source: "chooser", added: 1, skipped: 1 }, "Added files (2 files)"],
    [{ source: "waiting", added: 4 }, "Files waiting for a setup (4 files)"],
    [{ source: "drop", added: 1, state: "cancelled" }, "Dropped files"],
    [{ source: "something new", label: "" }, "Files"],
    // Earlier versions stored the count of several files as the label.
    [{ source: "drop", label: "3 files" }, "Dropped files (3 files)"],
  ];
  for (const [fields, expected] of sources) assert.equal(history.historySourceText(batch(fields)), expected);
  const counts = [
    [{ added: 120, already: 180, skipped: 1 }, "120 new · 180 already in the archive · 1 skipped"],
    [{ added: 0, already: 3 }, "0 new · 3 already in the archive"],
    [{ added: 20000 }, "20,000 new"],
  ];
  for (const [fields, expected] of counts) assert.equal(history.historyCountsText(batch(fields)), expected);
  const states = [
    [{ state: "finished", added: 3 }, ""],
    [{ state: "running", added: 3 }, "Still importing…"],
    [{ state: "cancelled", added: 1 }, "Cancelled: 1 file went in before it stopped."],
    [{ state: "cut-short", added: 40 }, "Cut short when Veskari Desktop stopped: 40 files went in."],
  ];
  for (const [fields, expected] of states) assert.equal(history.historyStateText(batch(fields)), expected);
  assert.deepEqual(
    history.historyFileGroups(batch({
      added: 502, addedFiles: ["a.jpg", "b.jpg"], already: 1, alreadyFiles: ["/home/ana/c.jpg"],
      skipped: 1, skippedFiles: [{ item: "/home/ana/e.jpg", reason: "/home/ana/e.jpg is empty." }],
    })),
    [
      { title: "New", lines: ["a.jpg", "b.jpg"], unnamed: 500 },
      { title: "Already in the archive", lines: ["/home/ana/c.jpg"], unnamed: 0 },
      { title: "Skipped", lines: ["/home/ana/e.jpg is empty."], unnamed: 0 },
    ],
  );
  // A batch of the first record, which kept no names of what it left out: the count alone.
  assert.deepEqual(history.historyFileGroups(batch({ already: 2 })),
                   [{ title: "Already in the archive", lines: [], unnamed: 2 }]);
  assert.deepEqual(history.historyFileGroups(batch({})), []);
  assert.equal(history.unnamedFilesText(1), "and 1 more, not listed");
  assert.equal(history.unnamedFilesText(1500), "and 1,500 more, not listed");
});
