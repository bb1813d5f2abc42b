// The import monitor: the Sink's queue polled each second while the screen is shown, files
// dropped on the window or picked in the desktop's chooser staged into the Sink, folders
// imported on request, and the import worker started for them.

import { call, onEvent } from "../../bridge.js";
import { $, element, on, setText } from "../../dom.js";
import { nt, t } from "../../i18n.js";
import { registerScreen, show, visibleErrorLine, visibleScreen } from "../../navigation.js";
import { ensurePortalUrl, openPortal } from "../../portal.js";
import { state } from "../../state.js";
import { portalAppUrl } from "../../text/portal.js";
import { importNotification, sinkPollOutcome } from "../../text/sink.js";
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
} from "../../text/staging.js";
import { asList, asObject, asText, errorText } from "../../text/values.js";
import { refreshHistory } from "./history.js";
import { refreshDevices, wireDevices } from "./devices.js";
import { clearNotices, renderSink, setInfoNotice, setKnownNotice, setNoteNotice, setProblemNotice } from "./view.js";

const DROP_TITLE = t("Drop files into your local pipeline");
const DROP_DETAIL = t("Photos, documents, messages and supported exports stay on this computer.");

// The refusals and the items left out by rule that the notice lists (all of them, for "and N
// more"), the files left out as already in the archive (their names, and the paths and tokens
// that hand exactly those over again), and the folder import that runs: { name } while it
// runs, null otherwise.
const monitor = { refusals: [], notes: [], known: { names: [], paths: [], tokens: [] }, folderImport: null };

// Opened with { instancePath, url }: the monitor of that installation, whose "Back" returns to
// the screen it was opened from. Entered either way, it polls: one poll at once, then one a
// second while the screen is shown.
async function enterMonitor(params, from) {
  if (params !== undefined) {
    state.activeInstancePath = asText(params.instancePath);
    state.activePortalUrl = asText(params.url);
    state.sinkStartRequested = false;
    state.sinkWatch = null;
    $("sink-error").textContent = "";
    if (from && from !== "first-import") state.monitorOpenedFrom = from;
  }
  refreshDevices();
  await startPolling();
  await refreshHistory();
}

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
  // A folder import holds the command worker: polls would only queue up behind it, and its
  // answer brings the snapshot anyway.
  if (monitor.folderImport) return;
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
    setText(error, errorText(reason, t("Could not read the import queue.")));
  }
}

// Starts that overlap (a drop during "Process now") keep the button disabled until the last settles.
async function startSinkProcessing() {
  if (state.sinkStartRequested) return;
  state.sinkStartRequested = true;
  const button = $("process-sink");
  state.sinkStartsInFlight += 1;
  button.disabled = true;
  button.textContent = t("Processing…");
  try {
    await call("process_sink", { instancePath: state.activeInstancePath });
    setInfoNotice(t("Import worker started. Watching progress…"));
  } catch (reason) {
    state.sinkStartRequested = false;
    // Refusals of the drop that led here stay in view; the failed start is added below them.
    const message = errorText(reason, t("Could not start the import."));
    showRefusals($("sink-notice-problem").hidden ? [message] : [...monitor.refusals, message]);
  } finally {
    state.sinkStartsInFlight -= 1;
    if (state.sinkStartsInFlight === 0) {
      button.disabled = false;
      button.textContent = t("Process now");
    }
  }
}

async function processNow() {
  state.sinkStartRequested = false;
  await startSinkProcessing();
  await refreshSink();
}

// The installation handed-over files go to: the one the page shows, or else the only
// configured one on this computer ({ path, instance }). Empty `path` when there is none
// (`reason` "none") or several and none chosen ("several").
export async function installationForImport() {
  if (state.activeInstancePath) return { path: state.activeInstancePath };
  let instances;
  try {
    instances = asList(await call("discover_local_instances")).map(asObject);
  } catch {
    return { path: "", reason: "none" };
  }
  const configured = instances.filter((instance) => instance.configured === true);
  if (configured.length === 1) return { path: asText(configured[0].path), instance: configured[0] };
  return { path: "", reason: configured.length > 1 ? "several" : "none" };
}

// Opens what installationForImport found, when the page did not show it yet, and the monitor.
export async function openMonitorFor(chosen) {
  if (chosen.instance) {
    const localOnly = chosen.instance.localOnly === true;
    show("connected", { instancePath: chosen.path, url: localOnly ? "" : asText(chosen.instance.siteUrl), localOnly });
  }
  if (visibleScreen()?.id !== "first-import") {
    await show("first-import", { instancePath: state.activeInstancePath, url: state.activePortalUrl });
  }
}

// Nothing is staged out of sight: a drop on any screen opens the monitor first. Without an
// installation shown, a drop on the installation list goes to the only configured one, as
// opened files do; elsewhere the page says where one is set up.
export async function dropAnywhere(paths, tokens = []) {
  if (paths.length === 0) return;
  if (!state.activeInstancePath) {
    const errorLine = visibleErrorLine();
    const chosen = visibleScreen()?.id === "instances" ? await installationForImport() : { path: "" };
    if (!chosen.path) {
      errorLine.textContent = t(
        "To import files, set up Veskari on this computer or open one of its installations here, then drop them again.");
      return;
    }
    errorLine.textContent = "";
    await openMonitorFor(chosen);
  } else if (visibleScreen()?.id !== "first-import") {
    await show("first-import", { instancePath: state.activeInstancePath, url: state.activePortalUrl });
  }
  await stageDroppedFiles(paths, tokens);
}

// A list of sentences in a notice: the first few, then "and N more" (button `moreId`) that
// shows the rest.
function showList(lines, expanded, setNotice, moreId) {
  const list = refusalList(lines, expanded);
  setNotice(list.lines.join("\n"));
  const more = $(moreId);
  more.hidden = list.more === 0;
  more.textContent = list.moreLabel;
  more.setAttribute("aria-expanded", String(expanded));
}

// Lists every refusal.
function showRefusals(refusals, expanded = false) {
  monitor.refusals = refusals;
  showList(refusals, expanded, setProblemNotice, "sink-notice-more");
}

// Items left out by rule, listed as refusals are, in the text colour and as a status.
function showNotes(notes, expanded = false) {
  monitor.notes = notes;
  showList(notes, expanded, setNoteNotice, "sink-notice-note-more");
}

// The files a hand-over left out because the archive or the queue already holds them: how many,
// their names as a list, and "Import them anyway" when the tokens to hand them over again are
// known.
function showKnown(known, expanded = false) {
  monitor.known = known;
  const { names, tokens } = known;
  const list = refusalList(names, expanded);
  setKnownNotice(names.length === 0 ? "" : [alreadyInArchiveText(names.length), ...list.lines].join("\n"));
  const more = $("sink-notice-known-more");
  more.hidden = list.more === 0;
  more.textContent = list.moreLabel;
  more.setAttribute("aria-expanded", String(expanded));
  const anyway = $("sink-notice-known-anyway");
  anyway.hidden = tokens.length === 0;
  anyway.disabled = false;
}

const NOTHING_KNOWN = { names: [], paths: [], tokens: [] };

// What staging answered about known files, with what hands each over again: the positions it
// gives are those of `sent`.
function knownFrom(snap, paths, sent, handedOver) {
  const names = asList(snap.already_in_archive).map(asText);
  const positions = asList(snap.already_in_archive_indexes).filter(
    (i) => Number.isInteger(i) && i >= 0 && i < sent.length,
  );
  if (!handedOver || positions.length !== names.length) return { names, paths: [], tokens: [] };
  return { names, paths: positions.map((i) => paths[i]), tokens: positions.map((i) => sent[i]) };
}

// "Import them anyway": exactly the files the notice lists, through the override.
async function importKnownAnyway() {
  const { paths, tokens } = monitor.known;
  if (tokens.length === 0) return;
  $("sink-notice-known-anyway").disabled = true;
  await stageDroppedFiles(paths, tokens, { anyway: true });
}

function clearMonitorNotices() {
  clearNotices();
  showRefusals([]);
  showNotes([]);
  showKnown(NOTHING_KNOWN);
  showFolderOffers([]);
  if (!monitor.folderImport) $("sink-folder-import").hidden = true;
}

// One offer per refused folder: its path, a button that imports what lies below it, and what
// that import leaves out.
function showFolderOffers(folders) {
  const box = $("sink-folder-offers");
  const offers = folders.map((entry) => {
    const folder = asObject(entry);
    const row = element("div", "folder-offer");
    row.append(element("span", "folder-offer-path", asText(folder.path)));
    if (Number(folder.files) > 0) {
      const button = element("button", "secondary", folderOfferLabel(folder.files));
      button.type = "button";
      button.addEventListener("click", () => countFolder(asText(folder.token), asText(folder.path), { offered: true }));
      row.append(button);
    }
    row.append(element("span", "folder-offer-note", folderSkipNote(folder)));
    return row;
  });
  box.replaceChildren(...offers);
  box.hidden = offers.length === 0;
}

// The sentences among `refusals` (inspect_handed_over's for `tokens`) that are about the
// folders among the items: a folder is refused as no file, and offered instead. Known by
// asking again about the other items alone (files, so nothing is counted twice): what they
// are refused with is theirs, the rest the folders'.
async function folderRefusals(tokens, refusals, folders) {
  if (folders.length === 0) return [];
  const folderTokens = new Set(folders.map((folder) => asText(asObject(folder).token)));
  const others = tokens.filter((token) => !folderTokens.has(token));
  if (others.length === 0) return refusals;
  try {
    const theirs = asList(asObject(await call("inspect_handed_over", { paths: others })).refusals);
    return sentencesAbout(refusals, theirs).rest;
  } catch {
    return [];
  }
}

// After a drop with refusals (`said`: what staging answered): every refusal when the command
// could only name the first (nothing was staged), a dropped folder's as news above the offer
// to import its files, and the offers for the folders among the items. Shown once all is
// known, so that a folder's line never flashes up as a failure first.
async function explainRefusals(tokens, said, rejected) {
  let found;
  try {
    found = asObject(await call("inspect_handed_over", { paths: tokens }));
  } catch {
    showRefusals(said);
    return;
  }
  const refusals = asList(found.refusals).map(asText);
  const folders = asList(found.folders);
  const listed = rejected && refusals.length > 1 ? refusals : said;
  const { about, rest } = sentencesAbout(listed, await folderRefusals(tokens, refusals, folders));
  showRefusals(rest);
  showNotes(about);
  showFolderOffers(folders);
}

// `paths` are what the user reads; `tokens`, when the drop came with one per path, are what
// the native side takes back for the exact file names (some are not valid text). With
// `anyway`, files the archive already holds are copied too. Answers how many files went into
// the Sink.
export async function stageDroppedFiles(paths, tokens = [], { anyway = false } = {}) {
  if (!state.activeInstancePath || paths.length === 0) return { staged: 0 };
  const zone = $("sink-drop");
  const title = $("sink-drop-title");
  const detail = $("sink-drop-detail");
  zone.classList.add("busy");
  title.textContent = nt("{n} file entering the pipeline…", "{n} files entering the pipeline…", paths.length);
  detail.textContent = t("Copying locally. Nothing is being uploaded.");
  clearMonitorNotices();
  const handedOver = tokens.length === paths.length && tokens.every((t) => typeof t === "string");
  const sent = handedOver ? tokens : paths;
  try {
    const instancePath = state.activeInstancePath;
    const snapshot = anyway
      ? await call("stage_sink_files_anyway", { instancePath, paths: sent })
      : await call("stage_sink_files", { instancePath, paths: sent });
    renderSink(snapshot);
    watchImport(snapshot);
    const snap = asObject(snapshot);
    const staged = asList(snap.staged_files);
    const errors = asList(snap.stage_errors).map(asText);
    title.textContent = nt("{n} file received", "{n} files received", staged.length);
    detail.textContent = t("Watching them move through classification and indexing…");
    showKnown(knownFrom(snap, paths, sent, handedOver));
    if (errors.length > 0) {
      if (handedOver) await explainRefusals(tokens, errors, false);
      else showRefusals(errors);
    }
    state.sinkStartRequested = false;
    await startSinkProcessing();
    return { staged: staged.length };
  } catch (reason) {
    const said = [errorText(reason, t("Could not add these files."))];
    if (handedOver && typeof reason === "string") await explainRefusals(tokens, said, true);
    else showRefusals(said);
    return { staged: 0 };
  } finally {
    // Each hand-over is a batch of the history, whatever became of its files.
    refreshHistory();
    zone.classList.remove("busy", "dragging");
    setTimeout(() => {
      title.textContent = DROP_TITLE;
      detail.textContent = DROP_DETAIL;
    }, 2600);
  }
}

// "Add files…": the desktop's file chooser; what is chosen is staged like a drop.
async function addFiles() {
  try {
    const chosen = await call("choose_import_files");
    if (chosen === null || chosen === undefined) return;
    const picked = asObject(chosen);
    await dropAnywhere(asList(picked.paths).map(asText), asList(picked.tokens));
  } catch (reason) {
    showRefusals([errorText(reason, t("Could not open the file chooser."))]);
  }
}

// "Add a folder…": the desktop's folder chooser; the folder's files are counted, and its new
// ones offered for import.
async function addFolder() {
  let picked;
  try {
    const chosen = await call("choose_import_folder");
    if (chosen === null || chosen === undefined) return;
    picked = asObject(chosen);
  } catch (reason) {
    showRefusals([errorText(reason, t("Could not open the folder chooser."))]);
    return;
  }
  await countFolder(asText(picked.token), asText(picked.path));
}

// Counts what an import of the folder would copy and what the archive already holds, then
// offers the new files. When nothing is new the import runs at once, copying nothing, so that
// the history keeps the attempt; then the page says so and offers only the override. A folder
// without a file to count is imported at once too, so that what it left out is listed. A
// dropped folder was `offered` already: when the archive holds none of its files, the click
// on that offer was the user's word, and the import runs without a second question.
async function countFolder(token, name, { offered = false } = {}) {
  if (!state.activeInstancePath || monitor.folderImport) return;
  clearMonitorNotices();
  monitor.folderImport = { name };
  $("sink-folder-import-bar").value = 0;
  $("sink-folder-import-cancel").disabled = false;
  showFolderImport(name, t("Counting the files…"), true);
  let count;
  try {
    count = asObject(await call("count_folder_import", { instancePath: state.activeInstancePath, folder: token }));
  } catch (reason) {
    monitor.folderImport = null;
    $("sink-folder-import").hidden = true;
    showRefusals([errorText(reason, t("Could not import this folder."))]);
    return;
  }
  monitor.folderImport = null;
  $("sink-folder-import").hidden = true;
  if (count.cancelled === true) return;
  const fresh = Number(count.newFiles) || 0;
  const already = Number(count.alreadyInArchive) || 0;
  const asked = offered && already === 0;
  if (fresh === 0 || asked) await importFolder(token, name);
  if (!asked && (fresh > 0 || already > 0)) showCountedOffer(token, name, fresh, already);
}

function showCountedOffer(token, name, fresh, already) {
  const row = element("div", "folder-offer");
  row.append(element("span", "folder-offer-path", name));
  const button = element("button", "secondary", fresh > 0 ? newFilesOfferLabel(fresh) : t("Import them anyway"));
  button.type = "button";
  button.addEventListener("click", () => importFolder(token, name, { anyway: fresh === 0 }));
  row.append(button);
  const note = fresh > 0 ? (already > 0 ? alreadyInFolderNote(already) : "") : nothingNewText(already);
  row.append(element("span", "folder-offer-note", note));
  const box = $("sink-folder-offers");
  box.replaceChildren(row);
  box.hidden = false;
  button.focus();
}

function showFolderImport(name, text, running) {
  $("sink-folder-import").hidden = false;
  setText($("sink-folder-import-name"), name);
  setText($("sink-folder-import-text"), text);
  $("sink-folder-import-bar").hidden = !running;
  $("sink-folder-import-cancel").hidden = !running;
}

function onFolderImportEvent(event) {
  const payload = asObject(asObject(event).payload);
  if (payload.type !== "progress" || !monitor.folderImport) return;
  const bar = $("sink-folder-import-bar");
  const total = Number(payload.filesTotal) || 0;
  bar.value = total > 0 ? Math.min(1, (Number(payload.files) || 0) / total) : 0;
  showFolderImport(monitor.folderImport.name, folderProgressText(payload), true);
}

// Every file below a handed-over folder into the Sink, with a progress line and Cancel; the
// answer lists what was left out, and the worker starts for what went in. With `anyway`,
// files the archive already holds are copied too.
export async function importFolder(token, name, { anyway = false } = {}) {
  if (!state.activeInstancePath || monitor.folderImport) return;
  if (visibleScreen()?.id !== "first-import") {
    await show("first-import", { instancePath: state.activeInstancePath, url: state.activePortalUrl });
  }
  clearMonitorNotices();
  monitor.folderImport = { name };
  $("sink-folder-import-bar").value = 0;
  $("sink-folder-import-cancel").disabled = false;
  showFolderImport(name, t("Counting the files…"), true);
  try {
    const instancePath = state.activeInstancePath;
    const snapshot = anyway
      ? await call("import_folder_anyway", { instancePath, folder: token })
      : await call("import_folder", { instancePath, folder: token });
    monitor.folderImport = null;
    renderSink(snapshot);
    watchImport(snapshot);
    const snap = asObject(snapshot);
    showFolderImport(name, folderImportSummary(snap, name), false);
    const { notes, problems } = leftOutItems(snap.stage_errors, snap.skipped_by_rule);
    showRefusals(problems);
    showNotes(notes);
    if (Number(snap.imported_files) > 0) {
      state.sinkStartRequested = false;
      await startSinkProcessing();
    }
  } catch (reason) {
    monitor.folderImport = null;
    $("sink-folder-import").hidden = true;
    showRefusals([errorText(reason, t("Could not import this folder."))]);
  }
  refreshHistory();
}

async function cancelFolderImport() {
  $("sink-folder-import-cancel").disabled = true;
  try {
    await call("cancel_folder_import");
  } catch {
    // The import answers either way; its summary says how far it got.
  }
}

async function openSinkFolder() {
  try {
    await call("open_sink", { instancePath: state.activeInstancePath });
  } catch (reason) {
    $("sink-error").textContent = errorText(reason, t("Could not open the Sink."));
  }
}

async function openContextApp(button) {
  try {
    const base = await ensurePortalUrl();
    if (!base) return;
    await openPortal(portalAppUrl(button.dataset.portalPath, base));
  } catch (reason) {
    visibleErrorLine().textContent = errorText(reason, t("Could not open the portal."));
  }
}

export function wireMonitor() {
  registerScreen("first-import", { enter: enterMonitor, leave: stopPolling, back: leaveMonitor });
  // Cameras and cards offered on the monitor (devices.js).
  wireDevices();
  on("open-sink", "click", openSinkFolder);
  on("sink-drop", "click", openSinkFolder);
  on("sink-drop", "keydown", (event) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    if (!event.repeat) openSinkFolder();
  });
  on("process-sink", "click", processNow);
  on("sink-back", "click", leaveMonitor);
  on("sink-notice-dismiss", "click", () => showRefusals([]));
  on("sink-notice-more", "click", () => showRefusals(monitor.refusals, true));
  on("sink-notice-note-more", "click", () => showNotes(monitor.notes, true));
  on("sink-notice-known-more", "click", () => showKnown(monitor.known, true));
  on("sink-notice-known-anyway", "click", importKnownAnyway);
  on("add-files", "click", addFiles);
  on("add-folder", "click", addFolder);
  on("sink-folder-import-cancel", "click", cancelFolderImport);
  onEvent("folder-import", onFolderImportEvent).catch(() => {
    // Without progress events the import still runs and answers; the line then waits.
  });
  on("open-portal", "click", () => openPortal());
  for (const button of Array.from(document.getElementsByTagName("*")).filter((el) => el.hasAttribute("data-portal-path"))) {
    button.addEventListener("click", () => openContextApp(button));
  }
}
