// Files the program was opened with before any setup: the names the notice lists and what the
// done screen says became of them. Nothing here touches the document.

import { asList, asText, countText, counted } from "./values.js";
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
