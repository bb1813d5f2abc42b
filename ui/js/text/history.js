// The import history's words: when each batch ran, where its files came from, what became of
// them, and how a batch that did not finish ended. Nothing here touches the document.

import { ct, formatDateTime, nt, t } from "../i18n.js";
import { asList, asObject, asText, wholeCount } from "./values.js";


// How the files of a batch reached the program, by the record's source kind: alone, with
// what they were (one file's name), and with how many there were. A Map, so that no kind picks
// up something from Object.prototype.
const SOURCE_KINDS = new Map([
  // TRANSLATORS: how a batch of the import history came; {label} is one file's name.
  ["drop", [t("Dropped files"), (label) => t("Dropped files ({label})", { label }),
    (n) => nt("Dropped files ({n} file)", "Dropped files ({n} files)", n)]],
  ["chooser", [t("Added files"), (label) => t("Added files ({label})", { label }),
    (n) => nt("Added files ({n} file)", "Added files ({n} files)", n)]],
  ["open-with", [t("Opened with Veskari"), (label) => t("Opened with Veskari ({label})", { label }),
    (n) => nt("Opened with Veskari ({n} file)", "Opened with Veskari ({n} files)", n)]],
  ["waiting", [t("Files waiting for a setup"), (label) => t("Files waiting for a setup ({label})", { label }),
    (n) => nt("Files waiting for a setup ({n} file)", "Files waiting for a setup ({n} files)", n)]],
]);
const ANY_FILES = [t("Files"), (label) => t("Files ({label})", { label }), (n) => nt("{n} file", "{n} files", n)];

// The kinds named after a folder or a device: alone, and with its name.
const NAMED_KINDS = new Map([
  // TRANSLATORS: a batch of the import history; {name} is the folder's name.
  ["folder", [t("A folder"), (name) => t("Folder “{name}”", { name })]],
  // TRANSLATORS: a batch of the import history that came by itself from a folder the user
  // asked Veskari to watch; {name} is the folder's name.
  ["watched", [t("A watched folder"), (name) => t("Watched folder “{name}”", { name })]],
  // TRANSLATORS: a batch of the import history from a plugged-in camera, card or phone;
  // {name} is the device's name.
  ["device", [t("A device"), (name) => t("Device “{name}”", { name })]],
]);

// When the batch began, as the user's locale writes a date and a time ("3 Jan 2027, 08:31");
// `format` is for tests, the page writes it in the user's own.
export function historyTimeText(started, format = formatDateTime) {
  const when = Number(started);
  if (!Number.isFinite(when) || when <= 0) return "";
  return format(new Date(when));
}

// Where the batch's files came from: the folder or the device by its name, else the way they
// came and what they were (one file's name), or how many for a finished batch of several.
export function historySourceText(batch) {
  const b = asObject(batch);
  const label = asText(b.label);
  const named = NAMED_KINDS.get(asText(b.source));
  if (named) return label ? named[1](label) : named[0];
  const [bare, labelled, counted] = SOURCE_KINDS.get(asText(b.source)) ?? ANY_FILES;
  if (label) return labelled(label);
  const files = wholeCount(b.added) + wholeCount(b.already) + wholeCount(b.skipped);
  return b.state === "finished" && files > 1 ? counted(files) : bare;
}

// "2 new · 180 already in the archive · 1 skipped"; the counts that are 0 beyond "new" are
// left out.
export function historyCountsText(batch) {
  const b = asObject(batch);
  // TRANSLATORS: files of an import: new to the archive, already in it, or left out.
  const [added, already, skipped] = [b.added, b.already, b.skipped].map(wholeCount);
  const parts = [nt("{n} new", "{n} new", added)];
  if (already > 0) parts.push(nt("{n} already in the archive", "{n} already in the archive", already));
  if (skipped > 0) parts.push(nt("{n} skipped", "{n} skipped", skipped));
  return parts.join(" · ");
}

// How a batch that did not simply finish ended, and what went in; "" for a finished one.
export function historyStateText(batch) {
  const b = asObject(batch);
  const went = wholeCount(b.added);
  switch (b.state) {
    case "running":
      return t("Still importing…");
    case "cancelled":
      return nt("Cancelled: {n} file went in before it stopped.", "Cancelled: {n} files went in before it stopped.", went);
    case "cut-short":
      return nt("Cut short when Veskari Desktop stopped: {n} file went in.",
                "Cut short when Veskari Desktop stopped: {n} files went in.", went);
    default:
      return "";
  }
}

// The batch's files in groups, each with its heading and lines, and how many the record did not
// name (it names at most 500 of each): [{ title, lines, unnamed }], the empty groups left out.
export function historyFileGroups(batch) {
  const b = asObject(batch);
  const groups = [
    // TRANSLATORS: headings over the files of one import: new ones, known ones, left out ones.
    { title: ct("import history", "New"), lines: asList(b.addedFiles).map(asText), count: Number(b.added) || 0 },
    { title: t("Already in the archive"), lines: asList(b.alreadyFiles).map(asText), count: Number(b.already) || 0 },
    {
      title: ct("import history", "Skipped"),
      lines: asList(b.skippedFiles).map((skip) => asText(asObject(skip).reason) || asText(asObject(skip).item)),
      count: Number(b.skipped) || 0,
    },
  ];
  return groups
    .filter((group) => group.count > 0 || group.lines.length > 0)
    .map(({ title, lines, count }) => ({ title, lines, unnamed: Math.max(0, count - lines.length) }));
}

// The line under a group whose files were not all named.
export function unnamedFilesText(count) {
  return nt("and {n} more, not listed", "and {n} more, not listed", wholeCount(count));
}
