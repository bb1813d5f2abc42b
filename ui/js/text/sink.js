// The import monitor's texts: the Sink's queue and pipeline as a snapshot has them, what the
// desktop is told between two polls, and what one poll decides. Nothing here touches the document.

import { nt, t } from "../i18n.js";
import { asList, asObject, asText, isSet, wholeCount } from "./values.js";


// Maps, not object literals: a phase such as "constructor" must not pick up
// something from Object.prototype.
const PHASE_LABELS = new Map([
  // TRANSLATORS: the state of one import job in the import queue (the Sink).
  ["received", t("Waiting in Sink")],
  ["copying", t("Copying to archive")],
  ["indexing", t("Indexing")],
  ["ingesting", t("Ingesting export")],
  ["complete", t("Ready in archive")],
  ["failed", t("Needs attention")],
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
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return t("Estimating time remaining");
  const minutes = Math.max(1, Math.ceil(seconds / 60));
  return nt("About {n} min remaining", "About {n} min remaining", minutes);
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
  if (!isSet(s.batches)) return t("Your Sink is ready for its first import.");
  const batches = wholeCount(s.batches);
  const ingested = wholeCount(s.ingested_files);
  const remaining = wholeCount(s.remaining_files);
  const parts = [
    nt("{n} batch", "{n} batches", batches),
    // TRANSLATORS: files of the import queue that reached the archive.
    nt("{n} ingested", "{n} ingested", ingested),
    // TRANSLATORS: files of the import queue still to import.
    nt("{n} remaining", "{n} remaining", remaining),
  ];
  // An estimate with nothing queued or running would promise work that is not there; one for
  // a batch that has done its last file would read "About 1 min remaining" for a moment's work.
  if (!workInQueue(s)) parts.push(t("Nothing queued or running"));
  else if (isSet(s.queued) || Number(s.remaining_files) > 0) parts.push(formatEta(s.eta_seconds));
  const line = parts.join(" · ");
  if (!isSet(s.ingested_files)) return line;
  // TRANSLATORS: {counts} is the queue's line of counts ("3 batches · 120 ingested · 40 remaining").
  return t("{counts}. Your archive can now connect these files with dates, people and documents from the next source you add.", { counts: line });
}

export function jobMetaText(job) {
  const j = asObject(job);
  if (j.status === "failed") return asText(j.error);
  const totalKnown = isSet(j.total_files);
  const photos = j.kind === "photos";
  const done = wholeCount(j.processed_files);
  const total = wholeCount(j.total_files);
  let progress;
  // TRANSLATORS: a job's progress; {done} files of {n}. A source is an export (a chat, a takeout).
  if (!totalKnown) progress = photos ? t("{done} of ? files", { done }) : t("{done} of ? sources", { done });
  else if (photos) progress = nt("{done} of {n} file", "{done} of {n} files", total, { done });
  else progress = nt("{done} of {n} source", "{done} of {n} sources", total, { done });
  const parts = [
    progress,
    nt("{n} ingested", "{n} ingested", wholeCount(j.copied_files)),
    nt("{n} already indexed", "{n} already indexed", wholeCount(j.skipped_files)),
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
    notice = { title: t("The import stopped"), body: workerError };
  } else if (watch.busy && !busy && !workerError) {
    const reached = Math.max(0, ingested - startIngested);
    notice = { title: t("Import finished"), body: nt("{n} file reached your archive.", "{n} files reached your archive.", reached) };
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
    // TRANSLATORS: {error} is the worker's own message; "Process now" is the monitor's button.
    message: workerError ? t("The import worker stopped: {error} Try Process now.", { error: workerError }) : "",
    requested,
    start: isSet(summary.queued) && !snap.worker_running && !requested,
  };
}
