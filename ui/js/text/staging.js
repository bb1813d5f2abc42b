// What handing files to the Sink answered: the refusals a notice lists, the offers for refused
// folders, and a folder import's progress and outcome. Nothing here touches the document.

import { nt, t } from "../i18n.js";
import { asList, asObject, asText, byteSize, isSet, wholeCount } from "./values.js";


// How many refusals a notice shows before "and N more".
export const REFUSALS_SHOWN = 3;

// The refusals a notice shows: the first three and how many more wait behind "and N more",
// or all of them once expanded.
export function refusalList(refusals, expanded = false) {
  const all = asList(refusals).map(asText);
  if (expanded || all.length <= REFUSALS_SHOWN) return { lines: all, more: 0, moreLabel: "" };
  const more = all.length - REFUSALS_SHOWN;
  // TRANSLATORS: a button after the first lines of a list, which shows the {n} others.
  return { lines: all.slice(0, REFUSALS_SHOWN), more, moreLabel: nt("and {n} more", "and {n} more", more) };
}

export function folderOfferLabel(files) {
  return nt("Import the {n} file in this folder", "Import the {n} files in this folder", wholeCount(files));
}

// What an import of the folder leaves out, as counted beforehand; "" when nothing.
export function folderSkipNote(folder) {
  const f = asObject(folder);
  const parts = [];
  // TRANSLATORS: what an import of a folder leaves out, listed in "Left out, and listed after the import: {items}."
  if (isSet(f.hidden)) parts.push(nt("{n} hidden item", "{n} hidden items", wholeCount(f.hidden)));
  if (isSet(f.links)) parts.push(nt("{n} link", "{n} links", wholeCount(f.links)));
  if (isSet(f.other)) parts.push(nt("{n} item that is not a file", "{n} items that are not files", wholeCount(f.other)));
  if (isSet(f.unreadable)) {
    parts.push(nt("{n} folder that cannot be read", "{n} folders that cannot be read", wholeCount(f.unreadable)));
  }
  if (!isSet(f.files) && parts.length === 0) return t("There are no files in this folder.");
  if (parts.length === 0) return "";
  // TRANSLATORS: {items} lists what is left out, separated by commas ("2 hidden items, 1 link").
  return t("Left out, and listed after the import: {items}.", { items: parts.join(", ") });
}

export function timeLeftText(seconds) {
  // TRANSLATORS: the end of a folder import's progress line ("… · estimating time left").
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return t("estimating time left");
  if (seconds < 60) return t("less than a minute left");
  return nt("about {n} min left", "about {n} min left", Math.ceil(seconds / 60));
}

// The progress line of a running folder import, from a "folder-import" event's payload.
export function folderProgressText(progress) {
  const p = asObject(progress);
  return [
    nt("{done} of {n} file", "{done} of {n} files", wholeCount(p.filesTotal), { done: wholeCount(p.files) }),
    // TRANSLATORS: sizes copied so far and in all ("61 MB of 1.1 GB").
    t("{done} of {total}", { done: byteSize(p.bytes), total: byteSize(p.bytesTotal) }),
    timeLeftText(p.secondsLeft),
  ].join(" · ");
}

// The line that stays once a folder import has answered: what went into the Sink, or, for a
// folder without a file to import, just that.
export function folderImportSummary(answer, folderName) {
  const a = asObject(answer);
  const imported = wholeCount(a.imported_files);
  const folder = folderName;
  if (a.cancelled !== true && !isSet(a.files_total) && !isSet(a.imported_files)) {
    return t("This folder has no files to import.");
  }
  if (a.cancelled === true) {
    // TRANSLATORS: {n} files of {total} went in before the folder import was cancelled.
    return nt("Cancelled. {n} file of {total} from {folder} went into the Sink.",
              "Cancelled. {n} files of {total} from {folder} went into the Sink.",
              imported, { total: wholeCount(a.files_total), folder });
  }
  // TRANSLATORS: {size} is how much the files take ("1.0 GB"); {folder} is the folder's name.
  return nt("{n} file ({size}) from {folder} went into the Sink.", "{n} files ({size}) from {folder} went into the Sink.",
            imported, { size: byteSize(a.imported_bytes), folder });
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
  // TRANSLATORS: followed by the files' names, one a line.
  return nt("{n} file is already in your archive and was not copied again:",
            "{n} files are already in your archive and were not copied again:", wholeCount(count));
}

// What the count before a folder import offers: the new files, and how many it leaves out.
export function newFilesOfferLabel(fresh) {
  return nt("Import the {n} new file in this folder", "Import the {n} new files in this folder", wholeCount(fresh));
}

export function alreadyInFolderNote(already) {
  // TRANSLATORS: said beside "Import the 120 new files in this folder": {n} of the folder's files.
  return nt("{n} is already in your archive", "{n} are already in your archive", wholeCount(already));
}

// A folder whose every file the archive already holds: said, with only the override offered.
export function nothingNewText(already) {
  return nt("Nothing new in this folder: its {n} file is already in your archive.",
            "Nothing new in this folder: all {n} files are already in your archive.", wholeCount(already));
}
