// Texts and rules that depend on data only: what the page shows and sends, computed from what
// the native side answered. Nothing here touches the document, so these functions run in Node
// as they are (tests/page).

// Maps, not object literals: a phase such as "constructor" must not pick up
// something from Object.prototype.
const PHASE_LABELS = new Map([
  ["received", "Waiting in Sink"],
  ["copying", "Copying to archive"],
  ["indexing", "Indexing"],
  ["ingesting", "Ingesting export"],
  ["complete", "Ready in archive"],
  ["failed", "Needs attention"],
]);
const PHASE_RANKS = new Map([
  ["received", 0],
  ["copying", 1],
  ["indexing", 2],
  ["ingesting", 2],
  ["complete", 3],
]);
export const LOCAL_FLOW = [0, 1, 2, 3];
const DEFAULT_WG_PORT = "51820";
const PASSWORD_CHARACTERS = /^[A-Za-z0-9.\/:@%+=,~-]*$/;

export function asObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? value : {};
}

export function asList(value) {
  return Array.isArray(value) ? value : [];
}

export function asText(value) {
  return value === undefined || value === null ? "" : String(value);
}

// The Sink script reports counts or flags; 0, false and absence all mean "none".
export function isSet(value) {
  return value !== undefined && value !== null && value !== 0 && value !== false;
}

export function errorText(reason, fallback) {
  return typeof reason === "string" ? reason : fallback;
}

export function plural(count, word, ending = "s") {
  return `${count} ${word}${count === 1 ? "" : ending}`;
}

export function formatEta(seconds) {
  // Anything that is not a number has no estimate yet; "About NaN min" helps nobody.
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return "Estimating time remaining";
  return `About ${Math.max(1, Math.ceil(seconds / 60))} min remaining`;
}

export function jobLabel(job) {
  const phase = asObject(job).phase;
  return PHASE_LABELS.get(phase) ?? asText(phase);
}

// Whether the queue has work in it: a batch queued or running.
export function workInQueue(summary) {
  const s = asObject(summary);
  return isSet(s.queued) || isSet(s.running);
}

export function sinkSummaryText(summary) {
  const s = asObject(summary);
  if (!isSet(s.batches)) return "Your Sink is ready for its first import.";
  const parts = [
    plural(s.batches, "batch", "es"),
    `${asText(s.ingested_files ?? 0)} ingested`,
    `${asText(s.remaining_files ?? 0)} remaining`,
  ];
  // An estimate with nothing queued or running would promise work that is not there; one for
  // a batch that has done its last file would read "About 1 min remaining" for a moment's work.
  if (!workInQueue(s)) parts.push("Nothing queued or running");
  else if (isSet(s.queued) || Number(s.remaining_files) > 0) parts.push(formatEta(s.eta_seconds));
  let text = parts.join(" · ");
  if (isSet(s.ingested_files)) {
    text += ". Your archive can now connect these files with dates, people and documents from the next source you add.";
  }
  return text;
}

export function jobMetaText(job) {
  const j = asObject(job);
  if (j.status === "failed") return asText(j.error);
  const totalKnown = isSet(j.total_files);
  const unit = j.kind === "photos" ? "file" : "source";
  const parts = [
    `${asText(j.processed_files ?? 0)} of ${totalKnown ? asText(j.total_files) : "?"} ${j.total_files === 1 ? unit : unit + "s"}`,
    `${asText(j.copied_files ?? 0)} ingested`,
    `${asText(j.skipped_files ?? 0)} already indexed`,
  ];
  // Only while files are left (or their number is not known yet), as in the summary.
  const filesLeft = !totalKnown || (Number(j.processed_files) || 0) < Number(j.total_files);
  if (j.status === "running" && filesLeft) parts.push(formatEta(j.eta_seconds));
  return parts.join(" · ");
}

// Width of a running job's bar in percent, or null when the job shows no bar.
export function jobProgressPercent(job) {
  const j = asObject(job);
  if (j.status !== "running") return null;
  if (!isSet(j.total_files)) return 8;
  const percent = (Number(j.processed_files) || 0) * 100 / Number(j.total_files);
  return Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 8;
}

// The four pipeline steps as "done", "active" or "" (unmarked).
export function pipelineMarks(jobs) {
  const list = asList(jobs).map(asObject);
  const active = list.find((job) => job.status === "running") ?? list.find((job) => job.status === "queued");
  const allComplete = list.length > 0 && list.every((job) => job.status === "complete");
  let rank = -1;
  if (allComplete) rank = 3;
  else if (active) rank = PHASE_RANKS.get(active.phase) ?? 0;
  return [0, 1, 2, 3].map((i) => {
    if (allComplete || i < rank) return "done";
    return i === rank ? "active" : "";
  });
}

// What the desktop is told between two polls: a stretch of work that ended (how many files
// reached the archive since it began) or a worker error that is new. `watch` is what the
// previous poll left (null before the first, which only takes its bearings); the answer is
// the new watch and the notice, or null when there is nothing to tell.
export function importNotification(watch, snapshot) {
  const snap = asObject(snapshot);
  const summary = asObject(snap.summary);
  const ingested = Number(summary.ingested_files) || 0;
  const workerError = asText(snap.worker_error);
  const busy = isSet(summary.queued) || isSet(summary.running) || snap.worker_running === true;
  if (!watch) return { watch: { busy, ingested, startIngested: ingested, workerError }, notice: null };
  const startIngested = !watch.busy && busy ? watch.ingested : watch.startIngested;
  let notice = null;
  if (workerError && workerError !== watch.workerError) {
    notice = { title: "The import stopped", body: workerError };
  } else if (watch.busy && !busy && !workerError) {
    notice = { title: "Import finished", body: plural(Math.max(0, ingested - startIngested), "file") + " reached your archive." };
  }
  return { watch: { busy, ingested, startIngested, workerError }, notice };
}

// What one successful poll decides: the text of the error line, the new value of
// the start guard, and whether the worker should be started now.
export function sinkPollOutcome(snapshot, startRequested) {
  const snap = asObject(snapshot);
  const summary = asObject(snap.summary);
  const workerError = asText(snap.worker_error);
  let requested = startRequested;
  if (!isSet(summary.queued) && !isSet(summary.running)) requested = false;
  return {
    message: workerError ? `The import worker stopped: ${workerError} Try Process now.` : "",
    requested,
    start: isSet(summary.queued) && !snap.worker_running && !requested,
  };
}

// The warnings that "Try again" on the done screen can clear: the connection check and the
// login on the home server.
// Whether a retry of the login settles any of a finished setup's warnings, by what each is
// about (the setup's `warningCauses`): the connection check's and the login's.
export function retryOffered(causes) {
  return asList(causes).some((cause) => cause === "server" || cause === "login");
}

export function passwordProblem(password, repeat) {
  if (password !== repeat) return "The two passwords don't match.";
  if ([...password].length < 10) return "The admin password must be at least 10 characters.";
  if (!PASSWORD_CHARACTERS.test(password)) return "The password can only use letters, numbers and ./:@%+=,~- here.";
  return "";
}

// Elapsed time of a setup step: "4 s", "1 min 05 s".
export function elapsedText(ms) {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  if (seconds < 60) return `${seconds} s`;
  return `${Math.floor(seconds / 60)} min ${String(seconds % 60).padStart(2, "0")} s`;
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

export function connectedText(instancePath, url, isLocalOnly) {
  if (isLocalOnly && !url) return "Your archive lives on this computer. The portal opens privately here -- no home server involved.";
  if (instancePath) return "Open your private portal or check the import queue.";
  return "Open your private portal. Import monitoring is available when this computer has a local Veskari installation.";
}

// The line about a local-only portal's pages: {builtAt (seconds since the epoch, or null),
// building, error} as portal_pages answers it, and the locale's way of writing a time.
export function portalPagesText(pages, formatTime = (date) => date.toLocaleString()) {
  const p = asObject(pages);
  if (p.building) return "Building your portal pages…";
  if (typeof p.builtAt !== "number") return "Your portal pages haven't been built yet.";
  return `Portal pages last built ${formatTime(new Date(p.builtAt * 1000))}.`;
}

// Why the last build of the pages failed, as the warning under that line; empty after a good one.
export function portalPagesWarning(pages) {
  const error = asText(asObject(pages).error);
  return error ? `Your portal pages could not be updated: ${error}` : "";
}

export function instanceActionText(instance) {
  const i = asObject(instance);
  if (i.localOnly === true) return "Open on this computer";
  if (i.configured === true) return "Open " + asText(i.siteUrl);
  return "Finish setup for this installation";
}

// Context apps live under the portal: RFC 3986 resolution, so a base ending in "/"
// keeps its whole path and any other base loses its last segment.
export function portalAppUrl(relative, base) {
  return new URL(relative, base).href;
}

// What probe_portal's answer means for the page: "unanswered" (the answer is the cause, a
// sentence), "untrusted" (a certificate nobody trusts yet: the portal window lets the user
// review it), "not-portal" (404 or 5xx: some other web server) or "portal".
export function probeVerdict(answer) {
  if (answer === null || typeof answer !== "object" || Array.isArray(answer)) return "unanswered";
  if (answer.certificate === "untrusted") return "untrusted";
  if (answer.portal === false) return "not-portal";
  return "portal";
}

// The sentence for a server that answered, but not as a portal: its status as answered.
export function notPortalText(answer) {
  const a = asObject(answer);
  const status = [asText(a.status), asText(a.reason).trim()].filter(Boolean).join(" ");
  return `This server answered, but not as a Veskari portal (${status}).`;
}

export function untrustedText(url) {
  return `${url} answered, but this computer doesn't trust its certificate yet. Open the portal to review the ` +
    "certificate, and trust it if it is your server's.";
}

// How the connection to a saved address is protected; `certificate` is probe_portal's word
// for it, or empty when the address was not probed.
export function protectionText(url, certificate = "") {
  const scheme = asText(url).slice(0, 8).toLowerCase();
  if (scheme.startsWith("http:")) return "Not encrypted (plain http)";
  if (!scheme.startsWith("https:")) return "";
  if (certificate === "trusted") return "Encrypted (https), certificate trusted by this computer";
  if (certificate === "pinned") return "Encrypted (https), with a certificate you chose to trust";
  if (certificate === "untrusted") return "Encrypted (https), certificate not trusted yet";
  return "Encrypted (https)";
}

export function forgetText(url) {
  return `Veskari Desktop will forget the saved address ${url}. Your archive on the server, the certificates ` +
    "you chose to trust and the installations on this computer are kept.";
}

// The installation a start opens without asking: the one last set up here (named by the
// instance pointer) while it is still configured, or the only one there is, when configured.
// Null when the user has to choose.
export function rememberedInstance(instances) {
  const list = asList(instances).map(asObject);
  const current = list.find((instance) => instance.current === true && instance.configured === true);
  if (current) return current;
  return list.length === 1 && list[0].configured === true ? list[0] : null;
}

// -- refusals, folder imports ----------------------------------------------------------------

// How many refusals a notice shows before "and N more".
export const REFUSALS_SHOWN = 3;

// The refusals a notice shows: the first three and how many more wait behind "and N more",
// or all of them once expanded.
export function refusalList(refusals, expanded = false) {
  const all = asList(refusals).map(asText);
  if (expanded || all.length <= REFUSALS_SHOWN) return { lines: all, more: 0, moreLabel: "" };
  const more = all.length - REFUSALS_SHOWN;
  return { lines: all.slice(0, REFUSALS_SHOWN), more, moreLabel: `and ${more} more` };
}

// 20000 → "20,000": counts in progress lines are read at a glance.
export function countText(count) {
  return String(Math.max(0, Math.floor(Number(count) || 0))).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

// Sizes in decimal units, as the desktop's file manager shows them: "512 bytes", "61 kB",
// "1.1 GB" (one decimal below ten).
export function byteSize(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  if (n < 1000) return plural(n, "byte");
  const units = ["kB", "MB", "GB", "TB"];
  let value = n;
  let unit = "";
  for (const next of units) {
    value /= 1000;
    unit = next;
    if (value < 1000) break;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${unit}`;
}

export function folderOfferLabel(files) {
  return `Import the ${counted(files, "file", "files")} in this folder`;
}

function counted(count, one, many) {
  return `${countText(count)} ${Number(count) === 1 ? one : many}`;
}

// What an import of the folder leaves out, as counted beforehand; "" when nothing.
export function folderSkipNote(folder) {
  const f = asObject(folder);
  const parts = [];
  if (isSet(f.hidden)) parts.push(counted(f.hidden, "hidden item", "hidden items"));
  if (isSet(f.links)) parts.push(counted(f.links, "link", "links"));
  if (isSet(f.other)) parts.push(counted(f.other, "item that is not a file", "items that are not files"));
  if (isSet(f.unreadable)) parts.push(counted(f.unreadable, "folder that cannot be read", "folders that cannot be read"));
  if (!isSet(f.files) && parts.length === 0) return "There are no files in this folder.";
  if (parts.length === 0) return "";
  return `Left out, and listed after the import: ${parts.join(", ")}.`;
}

export function timeLeftText(seconds) {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return "estimating time left";
  if (seconds < 60) return "less than a minute left";
  return `about ${Math.ceil(seconds / 60)} min left`;
}

// The progress line of a running folder import, from a "folder-import" event's payload.
export function folderProgressText(progress) {
  const p = asObject(progress);
  return [
    `${countText(p.files)} of ${counted(p.filesTotal, "file", "files")}`,
    `${byteSize(p.bytes)} of ${byteSize(p.bytesTotal)}`,
    timeLeftText(p.secondsLeft),
  ].join(" · ");
}

// The line that stays once a folder import has answered.
export function folderImportSummary(answer, folderName) {
  const a = asObject(answer);
  const files = counted(a.imported_files, "file", "files");
  if (a.cancelled === true) {
    return `Cancelled. ${files} of ${countText(a.files_total)} from ${folderName} went into the Sink.`;
  }
  return `${files} (${byteSize(a.imported_bytes)}) from ${folderName} went into the Sink.`;
}

// -- files opened before any setup -----------------------------------------------------------

// "/home/ana/Pictures/beach.jpg" → "beach.jpg": the notice lists opened files by name.
export function fileName(path) {
  const text = asText(path).replace(/\/+$/, "");
  return text.slice(text.lastIndexOf("/") + 1) || asText(path);
}

// The opened files waiting for a setup, as the notice lists them: their names, the first
// three and then "and N more", as the monitor lists refusals.
export function waitingFilesList(paths, expanded = false) {
  return refusalList(asList(paths).map(fileName), expanded);
}

// The notice's short form while the setup runs.
export function waitingFilesLine(count) {
  return `${counted(count, "opened file", "opened files")} will be imported once the setup ends.`;
}

// The done screen's line once the opened files have been staged: how many went in, and where
// to read why the others did not.
export function openedFilesOutcome(total, staged) {
  const all = Math.max(0, Number(total) || 0);
  const into = Math.min(all, Math.max(0, Number(staged) || 0));
  if (all === 0) return "";
  if (all === 1) {
    return into === 1
      ? "The opened file went into the import queue."
      : "The opened file did not go into the import queue. The import monitor lists why.";
  }
  if (into === all) return `All ${countText(all)} opened files went into the import queue.`;
  if (into === 0) {
    return `None of the ${countText(all)} opened files went into the import queue. The import monitor lists why.`;
  }
  return `${countText(into)} of the ${countText(all)} opened files went into the import queue. The import monitor lists why the others did not.`;
}
