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

// The line that stays once a folder import has answered.
export function folderImportSummary(answer, folderName) {
  const a = asObject(answer);
  const files = counted(a.imported_files, "file", "files");
  if (a.cancelled === true) {
    return `Cancelled. ${files} of ${countText(a.files_total)} from ${folderName} went into the Sink.`;
  }
  return `${files} (${byteSize(a.imported_bytes)}) from ${folderName} went into the Sink.`;
}
