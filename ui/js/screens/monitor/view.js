// What the import monitor shows: the Sink's queue as the last snapshot has it, the pipeline's
// steps, and the notice line of staging results, refusals, items left out by rule and the
// worker start, apart from the error line that every poll rewrites.

import { $, element, setText } from "../../dom.js";
import { state } from "../../state.js";
import { jobLabel, jobMetaText, jobProgressPercent, pipelineMarks, sinkSummaryText, workInQueue } from "../../text/sink.js";
import { asList, asObject, asText } from "../../text/values.js";

// The jobs the rows show, as JSON text: a poll that brings the same queue draws nothing, so an
// idle monitor leaves the web view idle too.
let drawnJobs = "";

export function renderSink(snapshot) {
  const snap = asObject(snapshot);
  setText($("sink-path"), asText(snap.sink_path));
  setText($("sink-summary"), sinkSummaryText(snap.summary));
  // The worker-start notice watches work: under a summary that shows none, it goes.
  if (!workInQueue(snap.summary) && !$("sink-notice-info").hidden) setInfoNotice("");
  const jobs = asList(snap.jobs);
  updatePipeline(jobs);
  const jobsText = JSON.stringify(jobs);
  if (jobsText === drawnJobs) return;
  drawnJobs = jobsText;

  // Rows are rebuilt whenever the queue changed; each new bar starts at the width its
  // predecessor had, so progress still glides instead of jumping.
  const queue = $("sink-queue");
  const previousWidths = new Map();
  Array.from(queue.getElementsByClassName("job")).forEach((row, i) => {
    const fill = row.querySelector(".job-bar span");
    if (fill) previousWidths.set(`${i}\n${row.dataset.name}`, fill.style.width);
  });
  const targets = [];
  const rows = jobs.map((entry, i) => {
    const job = asObject(entry);
    const row = element("div", "job");
    row.dataset.status = asText(job.status);
    row.dataset.name = asText(job.name);
    const head = element("div", "job-head");
    head.append(element("span", "job-name", asText(job.name)), element("span", "job-state", jobLabel(job)));
    row.append(head, element("div", "job-meta", jobMetaText(job)));
    const percent = jobProgressPercent(job);
    if (percent !== null) {
      const bar = element("div", "job-bar");
      bar.setAttribute("role", "progressbar");
      bar.setAttribute("aria-label", asText(job.name));
      bar.setAttribute("aria-valuemin", "0");
      bar.setAttribute("aria-valuemax", "100");
      bar.setAttribute("aria-valuenow", String(Math.round(percent)));
      const fill = element("span");
      const before = previousWidths.get(`${i}\n${row.dataset.name}`);
      fill.style.width = before || `${percent}%`;
      bar.append(fill);
      row.append(bar);
      targets.push([fill, `${percent}%`]);
    }
    return row;
  });
  queue.replaceChildren(...rows);
  if (targets.length > 0) {
    void queue.offsetWidth; // commit the starting widths so the change below animates
    for (const [fill, width] of targets) fill.style.width = width;
  }
}

export function updatePipeline(jobs) {
  const marks = pipelineMarks(jobs);
  Array.from($("sink-pipeline").children).forEach((step, i) => {
    step.classList.toggle("done", marks[i] === "done");
    step.classList.toggle("active", marks[i] === "active");
    if (marks[i] === "active") step.setAttribute("aria-current", "step");
    else step.removeAttribute("aria-current");
  });
}

// Problems stay until the next drop or until dismissed; progress fades after a few seconds.
const NOTICE_FADE_MS = 5000;

export function setProblemNotice(text) {
  $("sink-notice-problem-text").textContent = text;
  $("sink-notice-problem").hidden = text === "";
}

// What was left out by rule (a dropped folder, a hidden item): said in the text colour, and
// kept, as problems are, until the next drop.
export function setNoteNotice(text) {
  $("sink-notice-note-text").textContent = text;
  $("sink-notice-note").hidden = text === "";
}

// Files left out because the archive already holds them: news, kept until the next drop.
export function setKnownNotice(text) {
  $("sink-notice-known-text").textContent = text;
  $("sink-notice-known").hidden = text === "";
}

export function setInfoNotice(text) {
  const info = $("sink-notice-info");
  for (const timer of state.noticeTimers) clearTimeout(timer);
  state.noticeTimers = [];
  info.textContent = text;
  info.hidden = text === "";
  info.classList.remove("fading");
  if (!text) return;
  state.noticeTimers.push(setTimeout(() => info.classList.add("fading"), NOTICE_FADE_MS));
  state.noticeTimers.push(setTimeout(() => setInfoNotice(""), NOTICE_FADE_MS + 400));
}

export function clearNotices() {
  setProblemNotice("");
  setNoteNotice("");
  setKnownNotice("");
  setInfoNotice("");
}
