// The import history's words: when each batch ran, where its files came from, what became of
// them, and how a batch that did not finish ended. Nothing here touches the document.

import { asList, asObject, asText, countText, counted } from "./values.js";

// How the files of a batch reached the program, by the record's source kind.
const SOURCE_KINDS = {
  drop: "Dropped files",
  chooser: "Added files",
  "open-with": "Opened with Veskari",
  waiting: "Files waiting for a setup",
};

// When the batch began, as the user's locale writes a date and a time ("3 Jan 2027, 08:31").
// `locale` and `timeZone` are for tests; the page uses the user's own.
export function historyTimeText(started, locale = undefined, timeZone = undefined) {
  const when = Number(started);
  if (!Number.isFinite(when) || when <= 0) return "";
  return new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short", timeZone }).format(new Date(when));
}

// Where the batch's files came from: the folder by its name, else the way they came and what
// they were (one file's name, or "N files").
export function historySourceText(batch) {
  const b = asObject(batch);
  const label = asText(b.label);
  if (b.source === "folder") return label ? `Folder “${label}”` : "A folder";
  const kind = SOURCE_KINDS[asText(b.source)] ?? "Files";
  return label ? `${kind} (${label})` : kind;
}

// "2 new · 180 already in the archive · 1 skipped"; the counts that are 0 beyond "new" are
// left out.
export function historyCountsText(batch) {
  const b = asObject(batch);
  const parts = [`${countText(b.added)} new`];
  if (Number(b.already) > 0) parts.push(`${countText(b.already)} already in the archive`);
  if (Number(b.skipped) > 0) parts.push(`${countText(b.skipped)} skipped`);
  return parts.join(" · ");
}

// How a batch that did not simply finish ended, and what went in; "" for a finished one.
export function historyStateText(batch) {
  const b = asObject(batch);
  const went = counted(b.added, "file", "files");
  switch (b.state) {
    case "running":
      return "Still importing…";
    case "cancelled":
      return `Cancelled: ${went} went in before it stopped.`;
    case "cut-short":
      return `Cut short when Veskari Desktop stopped: ${went} went in.`;
    default:
      return "";
  }
}

// The batch's files in groups, each with its heading and lines, and how many the record did not
// name (it names at most 500 of each): [{ title, lines, unnamed }], the empty groups left out.
export function historyFileGroups(batch) {
  const b = asObject(batch);
  const groups = [
    { title: "New", lines: asList(b.addedFiles).map(asText), count: Number(b.added) || 0 },
    { title: "Already in the archive", lines: asList(b.alreadyFiles).map(asText), count: Number(b.already) || 0 },
    {
      title: "Skipped",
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
  return Number(count) === 1 ? "and 1 more, not listed" : `and ${countText(count)} more, not listed`;
}
