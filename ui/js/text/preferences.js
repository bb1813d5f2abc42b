// The Preferences screen's texts: what each watched folder is doing, the offer of the files a
// new folder already held, and the trusted certificates. Nothing here touches the document.

import { asObject, asText, counted, countText } from "./values.js";

// The line under a watched folder, from its state as watched_folders lists it, and the
// locale's way of writing a time.
export function watchedStateText(folder, formatTime = (date) => date.toLocaleString()) {
  const f = asObject(folder);
  let line;
  switch (f.state) {
    case "counting":
      line = "Counting the files already in it…";
      break;
    case "importing":
      line = `Importing ${countText(f.done)} of ${counted(f.total, "file", "files")}…`;
      break;
    case "paused":
      if (f.pausedBy === "all") line = asText(f.pauseReason) || "Paused for now.";
      else line = "Paused.";
      break;
    case "missing":
      line = "Not there (disconnected, renamed or removed); watching resumes when it is back.";
      break;
    default: {
      line = "Watching for new files.";
      const last = asObject(f.lastImport);
      if (typeof last.at === "number") {
        line += ` Last import ${formatTime(new Date(last.at))}: ${counted(last.added, "new file", "new files")}`;
        line += last.already ? `, ${counted(last.already, "already in the archive", "already in the archive")}.` : ".";
      }
    }
  }
  if (f.limited)
    line += " The system's limit of watched folders is reached, so some of its folders are looked through once a minute.";
  if (f.error) line += ` The last import failed: ${asText(f.error)} It is tried again in a minute.`;
  return line;
}

// The offer for the files a folder held when it was added, or "" when there is none.
export function offerText(folder) {
  const offer = asObject(folder).offer;
  if (typeof offer !== "number" || offer < 1) return "";
  return `Also import the ${counted(offer, "file", "files")} already in it`;
}

// Whether the folder can be paused now (else it can be resumed).
export function pausable(folder) {
  return asObject(folder).pausedBy !== "user";
}

// One trusted certificate as a line: "home.example: SHA-256 AB:CD:…".
export function certificateText(pin) {
  const p = asObject(pin);
  return `${asText(p.host)}: SHA-256 ${asText(p.sha256)}`;
}
