// The texts of cameras, phones and cards offered on the import monitor, and of the power
// saver's line: pure functions of the "devices" state (device_state, "devices" events).

import { nt, t } from "../i18n.js";
import { asList, asObject, asText, wholeCount } from "./values.js";


// "Import 12 new photos and videos from NAME"; one is "a new photo or video".
export function deviceOfferText(count, name) {
  // TRANSLATORS: {name} is a camera's, phone's or memory card's name.
  return nt("Import {n} new photo or video from {name}", "Import {n} new photos and videos from {name}", wholeCount(count),
            { name });
}

// The offers, each { device, name, text }, in the service's order.
export function deviceOffers(state) {
  return asList(asObject(state).offers).map((entry) => {
    const offer = asObject(entry);
    return { device: asText(offer.device), name: asText(offer.name), text: deviceOfferText(offer.newFiles, asText(offer.name)) };
  });
}

// The power saver's line, or "" when automatic imports are not held.
export function powerSaverLine(state) {
  const now = asObject(state);
  if (!now.holding) return "";
  const waiting = asList(now.waiting).map(asText).filter(Boolean);
  if (waiting.length === 0) return t("The power saver is on: automatic imports wait until it is off.");
  // TRANSLATORS: {devices} are the names of the cameras and cards that wait, separated by commas.
  return t("The power saver is on: automatic imports wait until it is off. Waiting: {devices}.",
           { devices: waiting.join(", ") });
}

// What a device's import is doing or did, for the line under the offers; "" for nothing.
export function deviceImportLine(state) {
  const now = asObject(state);
  const running = asObject(now.importing);
  if (now.importing) {
    const total = wholeCount(running.filesTotal);
    const name = asText(running.name);
    return total > 0
      ? nt("Importing from {name}: {done} of {n} files…", "Importing from {name}: {done} of {n} files…", total,
           { name, done: wholeCount(running.files) })
      : t("Importing from {name}…", { name });
  }
  if (!now.finished) return "";
  const last = asObject(now.finished);
  const name = asText(last.name);
  if (last.error && !last.cutShort && Number(last.imported) === 0 && !last.ejected) return asText(last.error);
  // TRANSLATORS: what a device's import brought: "{imported}" is "2 files imported", "{already}"
  // is "1 already in the archive".
  const imported = nt("{n} file imported", "{n} files imported", wholeCount(last.imported));
  const known = wholeCount(last.already);
  const already = known > 0 ? nt("{n} already in the archive", "{n} already in the archive", known) : "";
  if (last.cutShort) {
    return already
      ? t("{name} was removed before its import was done: {imported}, {already}. The rest is offered again next time.",
          { name, imported, already })
      : t("{name} was removed before its import was done: {imported}. The rest is offered again next time.",
          { name, imported });
  }
  // TRANSLATORS: a device's name, then what its import brought.
  const said = already
    ? t("{name}: {imported}, {already}.", { name, imported, already })
    : t("{name}: {imported}.", { name, imported });
  if (last.ejected) return `${said} ${t("{name} can be unplugged now.", { name })}`;
  return last.error ? `${said} ${asText(last.error)}` : said;
}
