// Files the program was opened with before any setup: the names the notice lists and what the
// done screen says became of them. Nothing here touches the document.

import { nt, t } from "../i18n.js";
import { asList, asText, wholeCount } from "./values.js";
import { refusalList } from "./staging.js";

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
  return nt("{n} opened file will be imported once the setup ends.",
            "{n} opened files will be imported once the setup ends.", wholeCount(count));
}

// The done screen's line while the opened files go into the import queue.
export function addingFilesLine(count) {
  return nt("Adding {n} opened file to the import queue…", "Adding {n} opened files to the import queue…",
            wholeCount(count));
}

// The done screen's line once the opened files have been staged: how many went in, and where
// to read why the others did not.
export function openedFilesOutcome(total, staged) {
  const all = wholeCount(total);
  const into = Math.min(all, wholeCount(staged));
  if (all === 0) return "";
  if (all === 1) {
    return into === 1
      ? t("The opened file went into the import queue.")
      : t("The opened file did not go into the import queue. The import monitor lists why.");
  }
  // The sentences below are for two files or more, so English says them the same way in both
  // of its forms; a language with more forms has its own.
  if (into === all) {
    // TRANSLATORS: {n} is at least 2.
    return nt("All {n} opened files went into the import queue.", "All {n} opened files went into the import queue.", all);
  }
  if (into === 0) {
    // TRANSLATORS: {n} is at least 2.
    return nt("None of the {n} opened files went into the import queue. The import monitor lists why.",
              "None of the {n} opened files went into the import queue. The import monitor lists why.", all);
  }
  // TRANSLATORS: {n} (at least 2) files were opened, {staged} of them went in.
  return nt("{staged} of the {n} opened files went into the import queue. The import monitor lists why the others did not.",
            "{staged} of the {n} opened files went into the import queue. The import monitor lists why the others did not.",
            all, { staged: into });
}
