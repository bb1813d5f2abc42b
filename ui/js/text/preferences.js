// The Preferences screen's texts: what each watched folder is doing, the offer of the files a
// new folder already held, and the trusted certificates. Nothing here touches the document.

import { nt, t } from "../i18n.js";
import { asObject, asText, wholeCount } from "./values.js";


// The line under a watched folder, from its state as watched_folders lists it, and the
// locale's way of writing a time.
export function watchedStateText(folder, formatTime = (date) => date.toLocaleString()) {
  const f = asObject(folder);
  let line;
  switch (f.state) {
    case "counting":
      line = t("Counting the files already in it…");
      break;
    case "importing":
      line = nt("Importing {done} of {n} file…", "Importing {done} of {n} files…", wholeCount(f.total), { done: wholeCount(f.done) });
      break;
    case "paused":
      if (f.pausedBy === "all") line = asText(f.pauseReason) || t("Paused for now.");
      else line = t("Paused.");
      break;
    case "missing":
      line = t("Not there (disconnected, renamed or removed); watching resumes when it is back.");
      break;
    default: {
      line = t("Watching for new files.");
      const last = asObject(f.lastImport);
      if (typeof last.at === "number") {
        const when = formatTime(new Date(last.at));
        const added = nt("{n} new file", "{n} new files", wholeCount(last.added));
        // TRANSLATORS: {when} is a date and time; {added} is "3 new files", {already} "2 already in the archive".
        const said = last.already
          ? t("Last import {when}: {added}, {already}.",
              { when, added, already: nt("{n} already in the archive", "{n} already in the archive", wholeCount(last.already)) })
          : t("Last import {when}: {added}.", { when, added });
        line += ` ${said}`;
      }
    }
  }
  if (f.limited) {
    line += ` ${t("The system's limit of watched folders is reached, so some of its folders are looked through once a minute.")}`;
  }
  // TRANSLATORS: {error} is what went wrong, a sentence of its own.
  if (f.error) line += ` ${t("The last import failed: {error} It is tried again in a minute.", { error: asText(f.error) })}`;
  return line;
}

// The offer for the files a folder held when it was added, or "" when there is none.
export function offerText(folder) {
  const offer = asObject(folder).offer;
  if (typeof offer !== "number" || offer < 1) return "";
  return nt("Also import the {n} file already in it", "Also import the {n} files already in it", wholeCount(offer));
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
