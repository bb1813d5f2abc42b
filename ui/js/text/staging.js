// What handing files to the Sink answered: the refusals a notice lists, the offers for refused
// folders, and a folder import's progress and outcome. Nothing here touches the document.

import { asList, asObject, asText, byteSize, countText, counted, isSet } from "./values.js";

// How many refusals a notice shows before "and N more".
export const REFUSALS_SHOWN = 3;

// The refusals a notice shows: the first three and how many more wait behind "and N more",
// or all of them once expanded.
export function refusalList(refusals, expanded = false) {
  const all = asList(refusals).map(asText);
  if (expanded || all.length <= REFUSALS_SHOWN) return { lines: all, more: 0, moreLabel: "" };
  const more = all.length - REFUSALS_SHOWN;
  return { lines: all.slice(0, REFUSALS_SHOWN), more, moreLabel: `and ${more} more` };
}

export function folderOfferLabel(files) {
  return `Import the ${counted(files, "file", "files")} in this folder`;
}

// What an import of the folder leaves out, as counted beforehand; "" when nothing.
export function folderSkipNote(folder) {
  const f = asObject(folder);
  const parts = [];
  if (isSet(f.hidden)) parts.push(counted(f.hidden, "hidden item", "hidden items"));
  if (isSet(f.links)) parts.push(counted(f.links, "link", "links"));
  if (isSet(f.other)) parts.push(counted(f.other, "item that is not a file", "items that are not files"));
  if (isSet(f.unreadable)) parts.push(counted(f.unreadable, "folder that cannot be read", "folders that cannot be read"));
  if (!isSet(f.files) && parts.length === 0) return "There are no files in this folder.";
  if (parts.length === 0) return "";
  return `Left out, and listed after the import: ${parts.join(", ")}.`;
}

export function timeLeftText(seconds) {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return "estimating time left";
  if (seconds < 60) return "less than a minute left";
  return `about ${Math.ceil(seconds / 60)} min left`;
}

// The progress line of a running folder import, from a "folder-import" event's payload.
export function folderProgressText(progress) {
  const p = asObject(progress);
  return [
    `${countText(p.files)} of ${counted(p.filesTotal, "file", "files")}`,
    `${byteSize(p.bytes)} of ${byteSize(p.bytesTotal)}`,
    timeLeftText(p.secondsLeft),
  ].join(" · ");
}

// The line that stays once a folder import has answered: what went into the Sink, or, for a
// folder without a file to import, just that.
export function folderImportSummary(answer, folderName) {
  const a = asObject(answer);
  const files = counted(a.imported_files, "file", "files");
  if (a.cancelled !== true && !isSet(a.files_total) && !isSet(a.imported_files)) {
    return "This folder has no files to import.";
  }
  if (a.cancelled === true) {
    return `Cancelled. ${files} of ${countText(a.files_total)} from ${folderName} went into the Sink.`;
  }
  return `${files} (${byteSize(a.imported_bytes)}) from ${folderName} went into the Sink.`;
}

// Splits what staging or a folder import said into the sentences about `items` (which `of`
// answers: the folders of a drop, as the native side itself described them) and the rest, each
// in the order said; a sentence counts once for each time `of` holds it.
export function sentencesAbout(said, of) {
  const left = new Map();
  for (const sentence of asList(of).map(asText)) left.set(sentence, (left.get(sentence) ?? 0) + 1);
  const about = [];
  const rest = [];
  for (const sentence of asList(said).map(asText)) {
    const count = left.get(sentence) ?? 0;
    if (count > 0) {
      left.set(sentence, count - 1);
      about.push(sentence);
    } else {
      rest.push(sentence);
    }
  }
  return { about, rest };
}

// What a folder import left out, split into the items it skipped by rule (`notes`: hidden
// ones, as the offer to import the folder says beforehand; news, not a failure) and those it
// could not import (`problems`), each in the order met. `byRule` holds the indexes into
// `skipped` the answer marks as left out by rule (its `skipped_by_rule`); the sentences
// themselves are never read, since they are in the user's language.
export function leftOutItems(skipped, byRule) {
  const notes = [];
  const problems = [];
  const ruled = new Set(asList(byRule).map(Number));
  asList(skipped).map(asText).forEach((sentence, at) => (ruled.has(at) ? notes : problems).push(sentence));
  return { notes, problems };
}

// The line above the names of the files a hand-over left out because the archive or the queue
// already holds their content: a deliberate skip, told as news.
export function alreadyInArchiveText(count) {
  return Number(count) === 1
    ? "1 file is already in your archive and was not copied again:"
    : `${counted(count, "file", "files")} are already in your archive and were not copied again:`;
}

// What the count before a folder import offers: the new files, and how many it leaves out.
export function newFilesOfferLabel(fresh) {
  return `Import the ${counted(fresh, "new file", "new files")} in this folder`;
}

export function alreadyInFolderNote(already) {
  return Number(already) === 1 ? "1 is already in your archive" : `${countText(already)} are already in your archive`;
}

// A folder whose every file the archive already holds: said, with only the override offered.
export function nothingNewText(already) {
  return Number(already) === 1
    ? "Nothing new in this folder: its 1 file is already in your archive."
    : `Nothing new in this folder: all ${countText(already)} files are already in your archive.`;
}
