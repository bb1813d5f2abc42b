// The import monitor: the Sink's queue polled each second while the screen is shown, files
// dropped on the window staged into the Sink, and the import worker started for them.

import { call } from "../bridge.js";
import { $, on, setText } from "../dom.js";
import { screenHooks, show, visibleErrorLine, visibleScreen } from "../screens.js";
import { state } from "../state.js";
import { asList, asObject, asText, errorText, importNotification, plural, portalAppUrl, sinkPollOutcome } from "../text.js";
import { ensurePortalUrl, openPortal } from "./connected.js";
import { clearNotices, renderSink, setInfoNotice, setProblemNotice } from "./monitor_view.js";

const DROP_TITLE = "Drop files into your local pipeline";
const DROP_DETAIL = "Photos, documents, messages and supported exports stay on this computer.";

export async function beginFirstImport(result) {
  state.activeInstancePath = asText(result.instancePath);
  state.activePortalUrl = asText(result.url);
  state.sinkStartRequested = false;
  state.sinkWatch = null;
  $("sink-error").textContent = "";
  const from = visibleScreen()?.id;
  if (from && from !== "first-import") state.monitorOpenedFrom = from;
  await show("first-import");
}

// On entering the screen: one poll at once, then one a second while the screen is shown.
async function startPolling() {
  await refreshSink();
  // One poll only, even if the screen was entered twice in quick succession.
  stopPolling();
  if (visibleScreen()?.id === "first-import") state.sinkTimer = setInterval(refreshSink, 1000);
}

function stopPolling() {
  if (state.sinkTimer) clearInterval(state.sinkTimer);
  state.sinkTimer = 0;
}

// Staging answers count too: a worker quicker than the poll still shows its work as begun.
function watchImport(snapshot) {
  const told = importNotification(state.sinkWatch, snapshot);
  state.sinkWatch = told.watch;
  // The desktop shows it only while the window is not focused.
  if (told.notice) call("notify_import", { title: told.notice.title, body: told.notice.body }).catch(() => {});
}

function leaveMonitor() {
  if (visibleScreen()?.id !== "first-import") return;
  // Leaving stops the poll; opening the monitor again starts it afresh.
  show(state.monitorOpenedFrom || (state.activeInstancePath ? "connected" : "welcome"));
}

async function refreshSink() {
  if (!state.activeInstancePath) return;
  const error = $("sink-error");
  try {
    const snapshot = await call("sink_status", { instancePath: state.activeInstancePath });
    renderSink(snapshot);
    watchImport(snapshot);
    const outcome = sinkPollOutcome(snapshot, state.sinkStartRequested);
    setText(error, outcome.message);
    state.sinkStartRequested = outcome.requested;
    if (outcome.start) startSinkProcessing();
  } catch (reason) {
    setText(error, errorText(reason, "Could not read the import queue."));
  }
}

// Starts that overlap (a drop during "Process now") keep the button disabled until the last settles.
async function startSinkProcessing() {
  if (state.sinkStartRequested) return;
  state.sinkStartRequested = true;
  const button = $("process-sink");
  state.sinkStartsInFlight += 1;
  button.disabled = true;
  button.textContent = "Processing…";
  try {
    await call("process_sink", { instancePath: state.activeInstancePath });
    setInfoNotice("Import worker started. Watching progress…");
  } catch (reason) {
    state.sinkStartRequested = false;
    // Refusals of the drop that led here stay in view; the failed start is added below them.
    const shown = $("sink-notice-problem").hidden ? "" : $("sink-notice-problem-text").textContent;
    const message = errorText(reason, "Could not start the import.");
    setProblemNotice(shown ? shown + "\n" + message : message);
  } finally {
    state.sinkStartsInFlight -= 1;
    if (state.sinkStartsInFlight === 0) {
      button.disabled = false;
      button.textContent = "Process now";
    }
  }
}

async function processNow() {
  state.sinkStartRequested = false;
  await startSinkProcessing();
  await refreshSink();
}

// Nothing is staged out of sight: a drop on any screen opens the monitor first, and without an
// installation the page says where one is set up.
export async function dropAnywhere(paths, tokens = []) {
  if (paths.length === 0) return;
  if (!state.activeInstancePath) {
    visibleErrorLine().textContent =
      "To import files, set up Veskari on this computer or open one of its installations here, then drop them again.";
    return;
  }
  if (visibleScreen()?.id !== "first-import") {
    await beginFirstImport({ instancePath: state.activeInstancePath, url: state.activePortalUrl });
  }
  await stageDroppedFiles(paths, tokens);
}

// `paths` are what the user reads; `tokens`, when the drop came with one per path, are what
// the native side takes back for the exact file names (some are not valid text).
export async function stageDroppedFiles(paths, tokens = []) {
  if (!state.activeInstancePath || paths.length === 0) return;
  const zone = $("sink-drop");
  const title = $("sink-drop-title");
  const detail = $("sink-drop-detail");
  zone.classList.add("busy");
  title.textContent = plural(paths.length, "file") + " entering the pipeline…";
  detail.textContent = "Copying locally. Nothing is being uploaded.";
  clearNotices();
  const sent = tokens.length === paths.length && tokens.every((t) => typeof t === "string") ? tokens : paths;
  try {
    const snapshot = await call("stage_sink_files", { instancePath: state.activeInstancePath, paths: sent });
    renderSink(snapshot);
    watchImport(snapshot);
    const snap = asObject(snapshot);
    const staged = asList(snap.staged_files);
    const errors = asList(snap.stage_errors).map(asText);
    title.textContent = plural(staged.length, "file") + " received";
    detail.textContent = "Watching them move through classification and indexing…";
    if (errors.length > 0) setProblemNotice(errors.join("\n"));
    state.sinkStartRequested = false;
    await startSinkProcessing();
  } catch (reason) {
    setProblemNotice(errorText(reason, "Could not add these files."));
  } finally {
    zone.classList.remove("busy", "dragging");
    setTimeout(() => {
      title.textContent = DROP_TITLE;
      detail.textContent = DROP_DETAIL;
    }, 2600);
  }
}

async function openSinkFolder() {
  try {
    await call("open_sink", { instancePath: state.activeInstancePath });
  } catch (reason) {
    $("sink-error").textContent = errorText(reason, "Could not open the Sink.");
  }
}

async function openContextApp(button) {
  try {
    const base = await ensurePortalUrl();
    if (!base) return;
    await openPortal(portalAppUrl(button.dataset.portalPath, base));
  } catch (reason) {
    visibleErrorLine().textContent = errorText(reason, "Could not open the portal.");
  }
}

export function wireMonitor() {
  screenHooks("first-import", { enter: startPolling, leave: stopPolling });
  on("open-sink", "click", openSinkFolder);
  on("sink-drop", "click", openSinkFolder);
  on("sink-drop", "keydown", (event) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    if (!event.repeat) openSinkFolder();
  });
  on("process-sink", "click", processNow);
  on("sink-back", "click", leaveMonitor);
  on("sink-notice-dismiss", "click", () => setProblemNotice(""));
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || event.defaultPrevented || visibleScreen()?.id !== "first-import") return;
    event.preventDefault();
    leaveMonitor();
  });
  on("open-portal", "click", () => openPortal());
  for (const button of document.querySelectorAll("[data-portal-path]")) {
    button.addEventListener("click", () => openContextApp(button));
  }
}
