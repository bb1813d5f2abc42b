// The import monitor's texts: the Sink's queue and pipeline as a snapshot has them, what the
// desktop is told between two polls, and what one poll decides. Nothing here touches the document.

import { asList, asObject, asText, isSet, plural } from "./values.js";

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
