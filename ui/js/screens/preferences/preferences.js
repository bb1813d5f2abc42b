// The Preferences screen, opened with {} from anywhere (Ctrl+, and the app menu's entry come as
// the native "app" event): the watched folders with what each is doing, adding one through the
// folder chooser "Add a folder…" uses, pausing, resuming and removing; the saved address and
// the trusted certificates, for reference. "Back" (and Escape) returns to the screen it was
// opened from. Every other setting lives on the page, so this does too.

import { call, onEvent } from "../../bridge.js";
import { $, element, on, setText } from "../../dom.js";
import { formatDateTime, t } from "../../i18n.js";
import { registerScreen, show, visibleScreen } from "../../navigation.js";
import { state } from "../../state.js";
import { loadBackgroundMode, wireBackgroundMode } from "./background.js";
import { certificateText, offerText, pausable, watchedStateText } from "../../text/preferences.js";
import { asList, asObject, asText, errorText } from "../../text/values.js";

// The folders as last heard, by id, in the order they were added.
const folders = new Map();
let returnTo = "";

function errorLine(text) {
  setText($("preferences-error"), text);
}

function folderRow(folder) {
  const id = asText(folder.id);
  const row = element("li", "watched-folder");
  row.id = `watched-${id}`;
  const name = element("strong", "watched-name", asText(folder.name));
  const path = element("code", "watched-path", asText(folder.path));
  const line = element("p", "watched-state", watchedStateText(folder, formatDateTime));
  line.id = `watched-${id}-state`;
  line.setAttribute("role", "status");
  const actions = element("div", "actions");
  const pause = element("button", "secondary", pausable(folder) ? t("Pause") : t("Resume"));
  pause.type = "button";
  pause.id = `watched-${id}-pause`;
  pause.addEventListener("click", () =>
    act(
      () => (pausable(folder) ? call("pause_watched_folder", { folderId: id }) : call("resume_watched_folder", { folderId: id })),
      t("Could not change this folder."),
      remember,
    ));
  const remove = element("button", "secondary", t("Stop watching"));
  remove.type = "button";
  remove.id = `watched-${id}-remove`;
  remove.addEventListener("click", () =>
    act(() => call("remove_watched_folder", { folderId: id }), t("Could not stop watching this folder."), () => folders.delete(id)));
  actions.append(pause, remove);
  const offer = offerText(folder);
  if (offer) {
    const take = element("button", "secondary", offer);
    take.type = "button";
    take.id = `watched-${id}-offer`;
    take.addEventListener("click", () =>
      act(() => call("import_watched_existing", { folderId: id }), t("Could not import these files."), () => {
        folders.set(id, { ...folder, offer: null });
      }));
    actions.append(take);
  }
  row.append(name, path, line, actions);
  return row;
}

function render() {
  const list = $("preferences-folders");
  list.replaceChildren(...Array.from(folders.values(), folderRow));
  $("preferences-no-folders").hidden = folders.size > 0;
  const canAdd = Boolean(state.activeInstancePath);
  $("preferences-add-folder").disabled = !canAdd;
  $("preferences-add-hint").hidden = canAdd;
}

// Runs one of a folder's commands; `done` takes its answer in.
async function act(command, fallback, done) {
  errorLine("");
  try {
    done(await command());
    render();
  } catch (reason) {
    errorLine(errorText(reason, fallback));
  }
}

function remember(folder) {
  const f = asObject(folder);
  if (f.id) folders.set(asText(f.id), f);
}

// The list again from the native side; the first call of the page starts the watching.
export async function loadWatchedFolders() {
  try {
    const answer = asObject(await call("watched_folders"));
    folders.clear();
    for (const folder of asList(answer.folders)) remember(folder);
    const notice = asText(answer.notice);
    $("preferences-watch-notice").hidden = !notice;
    setText($("preferences-watch-notice"), notice);
    render();
  } catch (reason) {
    errorLine(errorText(reason, t("Could not read the watched folders.")));
  }
}

async function addFolder() {
  errorLine("");
  const button = $("preferences-add-folder");
  button.disabled = true;
  try {
    const chosen = await call("choose_import_folder");
    if (!chosen) return;
    const added = await call("add_watched_folder", { instancePath: state.activeInstancePath, folder: asText(chosen.token) });
    remember(added);
  } catch (reason) {
    errorLine(errorText(reason, t("Could not watch this folder.")));
  } finally {
    button.disabled = false;
    render();
  }
}

async function loadConnection() {
  try {
    setText($("preferences-address"), asText(await call("target_url")) || t("No address saved."));
  } catch (reason) {
    setText($("preferences-address"), errorText(reason, t("Could not read the saved address.")));
  }
  try {
    const pins = asList(await call("trusted_certificates"));
    const list = $("preferences-certificates");
    list.replaceChildren(...pins.map((pin) => element("li", "", certificateText(pin))));
    $("preferences-no-certificates").hidden = pins.length > 0;
  } catch (reason) {
    errorLine(errorText(reason, t("Could not read the trusted certificates.")));
  }
}

// The watcher's news: a folder's state, a folder gone, a notice.
function onWatchEvent(event) {
  const payload = asObject(asObject(event).payload);
  if (payload.type === "folder") remember(payload.folder);
  else if (payload.type === "removed") folders.delete(asText(payload.id));
  else if (payload.type === "notice") {
    $("preferences-watch-notice").hidden = false;
    setText($("preferences-watch-notice"), asText(payload.message));
  } else return;
  if (visibleScreen()?.id === "preferences") render();
}

function enterPreferences(params, from) {
  if (params !== undefined && from && from !== "preferences") returnTo = from;
  errorLine("");
  render();
  loadWatchedFolders();
  loadConnection();
  loadBackgroundMode();
}

function back() {
  // Opened during the start-up check: that check runs again rather than showing a screen
  // that waits for nothing.
  if (!returnTo || returnTo === "loading") return show("loading", {});
  return show(returnTo);
}

export function wirePreferences() {
  registerScreen("preferences", { enter: enterPreferences, back });
  on("preferences-back", "click", back);
  on("preferences-add-folder", "click", addFolder);
  // The background switch (background.js).
  wireBackgroundMode();
}

// Once the bridge is there: the watcher's events, Ctrl+, and the first look at the folders.
export async function listenForPreferences() {
  try {
    await onEvent("watch", onWatchEvent);
  } catch {
    // Without the events the list is read again each time the screen shows.
  }
  try {
    await onEvent("app", (event) => {
      if (asObject(asObject(event).payload).type === "preferences") show("preferences", {});
    });
  } catch {
    // Without the event Ctrl+, does nothing.
  }
  // Watching starts with the page, not with the first visit here.
  loadWatchedFolders();
}
