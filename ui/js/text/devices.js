// The texts of cameras, phones and cards offered on the import monitor, and of the power
// saver's line: pure functions of the "devices" state (device_state, "devices" events).

import { asList, asObject, asText, countText } from "./values.js";

// "Import 12 new photos and videos from NAME"; one is "a new photo or video".
export function deviceOfferText(count, name) {
  const n = Number(count) || 0;
  if (n === 1) return `Import 1 new photo or video from ${name}`;
  return `Import ${countText(n)} new photos and videos from ${name}`;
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
  const line = "The power saver is on: automatic imports wait until it is off.";
  if (waiting.length === 0) return line;
  return `${line} Waiting: ${waiting.join(", ")}.`;
}

// What a device's import is doing or did, for the line under the offers; "" for nothing.
export function deviceImportLine(state) {
  const now = asObject(state);
  const running = asObject(now.importing);
  if (now.importing) {
    const total = Number(running.filesTotal) || 0;
    const done = Number(running.files) || 0;
    return total > 0
      ? `Importing from ${asText(running.name)}: ${countText(done)} of ${countText(total)} files…`
      : `Importing from ${asText(running.name)}…`;
  }
  if (!now.finished) return "";
  const last = asObject(now.finished);
  const name = asText(last.name);
  if (last.error && !last.cutShort && Number(last.imported) === 0 && !last.ejected) return asText(last.error);
  const imported = `${countText(last.imported)} ${Number(last.imported) === 1 ? "file" : "files"} imported`;
  const already = Number(last.already) > 0 ? `, ${countText(last.already)} already in the archive` : "";
  if (last.cutShort)
    return `${name} was removed before its import was done: ${imported}${already}. The rest is offered again next time.`;
  const ejected = last.ejected ? ` ${name} can be unplugged now.` : last.error ? ` ${asText(last.error)}` : "";
  return `${name}: ${imported}${already}.${ejected}`;
}
