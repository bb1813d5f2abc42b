// Files the program was opened with ("Open With" in the file manager, files dropped on its
// launcher, a second launch) wait on the native side until the page has decided what to
// show. Then they are taken slice by slice and staged like a drop, each slice after the one
// before, so a later launch's files follow an earlier one's. When there is no installation to
// take them, they wait in the page, listed in a notice above every screen, until a setup makes
// one (they are staged then, on the done screen) or the user dismisses them.
//
// This is no screen: the notice stands above them all. It uses two screens' modules, the
// monitor's staging and the done screen's line about these files, so no screen may import it.

import { call, hasBridge } from "./bridge.js";
import { $, element, on, setText } from "./dom.js";
import { t } from "./i18n.js";
import { hear, show, visibleScreen, watchScreens } from "./navigation.js";
import { state } from "./state.js";
import { addingFilesLine, openedFilesOutcome, waitingFilesLine, waitingFilesList } from "./text/opened_files.js";
import { asList, asObject, asText } from "./text/values.js";
import { showOpenedFilesOutcome } from "./screens/done.js";
import { installationForImport, openMonitorFor, stageDroppedFiles } from "./screens/monitor/monitor.js";

// Whether the notice's list shows every waiting file ("and N more" was clicked).
const notice = { expanded: false };

export function takeOpenedFiles() {
  if (!state.startupDecided || !hasBridge()) return;
  if (state.openedFilesTaking) {
    state.openedFilesAgain = true;
    return;
  }
  state.openedFilesTaking = (async () => {
    do {
      state.openedFilesAgain = false;
      for (;;) {
        let slice;
        try {
          slice = asObject(await call("take_opened_files"));
        } catch {
          break;
        }
        const paths = asList(slice.paths).map(asText);
        if (paths.length === 0) break;
        await importOpenedFiles(paths, asList(slice.tokens));
      }
    } while (state.openedFilesAgain);
  })().finally(() => {
    state.openedFilesTaking = null;
  });
}

// A setup being made is where files wait: an installation it half made must not take them,
// nor pull the page away from the wizard.
function settingUp() {
  return !state.activeInstancePath && (state.setupBusy || visibleScreen()?.id === "wizard");
}

async function importOpenedFiles(paths, tokens) {
  const chosen = settingUp() ? { path: "", reason: "none" } : await installationForImport();
  if (chosen.reason === "none") {
    // The history of the import that takes them later says they waited.
    call("note_waiting_files", { paths: tokens.filter((token) => typeof token === "string") }).catch(() => {});
    const waiting = state.openedFilesWaiting;
    state.openedFilesWaiting = { paths: [...waiting.paths, ...paths], tokens: [...waiting.tokens, ...tokens] };
    showOpenFilesNotice("none");
    return;
  }
  if (!chosen.path) {
    showOpenFilesNotice(chosen.reason);
    return;
  }
  // Files that waited for an installation go first, in the order they came.
  const waiting = state.openedFilesWaiting;
  showOpenFilesNotice("");
  await openMonitorFor(chosen);
  await stageDroppedFiles([...waiting.paths, ...paths], [...waiting.tokens, ...tokens]);
}

// Once a setup has made an installation, the waiting files go into it as a drop would, while
// the done screen (perhaps with a login shown only once) stays.
async function stageWaitingFiles(instancePath) {
  const { paths, tokens } = state.openedFilesWaiting;
  if (paths.length === 0 || instancePath !== state.activeInstancePath) return;
  showOpenFilesNotice("");
  showOpenedFilesOutcome(addingFilesLine(paths.length));
  const { staged } = await stageDroppedFiles(paths, tokens);
  showOpenedFilesOutcome(openedFilesOutcome(paths.length, staged));
}

// "none" keeps the waiting files and lists them; any other reason forgets them ("" hides the
// notice).
export function showOpenFilesNotice(reason) {
  state.openFilesReason = reason;
  if (reason !== "none") {
    state.openedFilesWaiting = { paths: [], tokens: [] };
    notice.expanded = false;
  }
  renderNotice(visibleScreen()?.id);
}

// In the wizard and on the done screen the notice is one line and the setup is not offered:
// it is what runs there.
function renderNotice(screen) {
  const reason = state.openFilesReason;
  const inSetup = screen === "wizard" || screen === "done";
  const waiting = state.openedFilesWaiting.paths;
  let text = "";
  if (reason === "several") {
    text = t("Veskari found several installations on this computer. Choose the one to import into, then open the " +
             "files with Veskari Desktop again.");
  } else if (reason === "none") {
    text = inSetup && waiting.length > 0
      ? waitingFilesLine(waiting.length)
      : t("Veskari needs an installation on this computer before it can import files. Set it up here, and the " +
          "files below will be imported once the setup ends.");
  }
  // Only real changes are written: the notice is an alert, read out again when it changes.
  setText($("open-files-notice-text"), text);
  $("open-files-notice").hidden = text === "";

  const listed = reason === "none" && !inSetup ? waitingFilesList(waiting, notice.expanded) : { lines: [], more: 0 };
  const list = $("open-files-list");
  const shown = Array.from(list.children, (item) => item.textContent);
  if (shown.length !== listed.lines.length || shown.some((name, i) => name !== listed.lines[i])) {
    list.replaceChildren(...listed.lines.map((name) => element("li", "", name)));
  }
  list.hidden = listed.lines.length === 0;
  const more = $("open-files-more");
  more.hidden = listed.more === 0;
  setText(more, listed.more === 0 ? "" : listed.moreLabel);
  more.setAttribute("aria-expanded", String(notice.expanded));

  $("open-files-setup").hidden = reason !== "none" || inSetup;
}

function showEveryWaitingFile() {
  notice.expanded = true;
  renderNotice(visibleScreen()?.id);
  // The button is gone: the keyboard goes on from the list it opened.
  $("open-files-list").focus();
}

export function wireOpenedFiles() {
  // The first screen after "loading" is the start-up's decision: the files may come now.
  watchScreens((name) => {
    if (name !== "loading" && !state.startupDecided) {
      state.startupDecided = true;
      queueMicrotask(takeOpenedFiles);
    }
    renderNotice(name);
  });
  hear("setup-finished", stageWaitingFiles);
  // The files keep waiting while the setup runs, and the notice says so.
  on("open-files-setup", "click", () => show("wizard", { path: "" }));
  on("open-files-more", "click", showEveryWaitingFile);
  on("open-files-dismiss", "click", () => showOpenFilesNotice(""));
}
