// Files the program was opened with ("Open With" in the file manager, files dropped on its
// launcher, a second launch) wait on the native side until the page has decided what to
// show. Then they are taken slice by slice and staged like a drop, each slice after the one
// before, so a later launch's files follow an earlier one's. When there is no installation to
// take them, a notice above every screen says what is missing.

import { call, hasBridge } from "../bridge.js";
import { $, on } from "../dom.js";
import { visibleScreen, watchScreens } from "../screens.js";
import { state } from "../state.js";
import { asList, asObject, asText } from "../text.js";
import { showConnected } from "./connected.js";
import { beginFirstImport, stageDroppedFiles } from "./monitor.js";
import { beginWizard } from "./wizard.js";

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

// The installation opened files go to: the one the page shows, or else the only configured
// one on this computer. Empty when there is none (or several and none chosen).
async function installationForOpenedFiles() {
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

async function importOpenedFiles(paths, tokens) {
  const chosen = await installationForOpenedFiles();
  if (!chosen.path) {
    showOpenFilesNotice(chosen.reason);
    return;
  }
  showOpenFilesNotice("");
  if (chosen.instance) {
    const localOnly = chosen.instance.localOnly === true;
    showConnected(chosen.path, localOnly ? "" : asText(chosen.instance.siteUrl), localOnly);
  }
  if (visibleScreen()?.id !== "first-import") {
    await beginFirstImport({ instancePath: state.activeInstancePath, url: state.activePortalUrl });
  }
  await stageDroppedFiles(paths, tokens);
}

export function showOpenFilesNotice(reason) {
  state.openFilesReason = reason;
  const text =
    reason === "several"
      ? "Veskari found several installations on this computer. Choose the one to import into, then open the files with Veskari Desktop again."
      : reason
        ? "Veskari needs an installation on this computer before it can import files. Set it up here, then open the files with Veskari Desktop again."
        : "";
  $("open-files-notice-text").textContent = text;
  $("open-files-notice").hidden = text === "";
  offerSetupForOpenedFiles(visibleScreen()?.id);
}

// The setup is offered only where it is what's missing, and not from inside it.
function offerSetupForOpenedFiles(screen) {
  $("open-files-setup").hidden = state.openFilesReason !== "none" || screen === "wizard" || screen === "done";
}

export function wireOpenedFiles() {
  // The first screen after "loading" is the start-up's decision: the files may come now.
  watchScreens((name) => {
    if (name !== "loading" && !state.startupDecided) {
      state.startupDecided = true;
      queueMicrotask(takeOpenedFiles);
    }
    offerSetupForOpenedFiles(name);
  });
  on("open-files-setup", "click", () => {
    showOpenFilesNotice("");
    beginWizard();
  });
  on("open-files-dismiss", "click", () => showOpenFilesNotice(""));
}
