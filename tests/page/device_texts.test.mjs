// The texts of cameras, phones and cards on the import monitor, from the "devices" state as
// device_state answers it.

import { test } from "node:test";
import assert from "node:assert/strict";
import { deviceImportLine, deviceOffers, deviceOfferText, powerSaverLine } from "../../ui/js/text/devices.js";

test("an offer says how many new photos and videos come from which device", () => {
  const cases = [
    [12, "EOS_DIGITAL", "Import 12 new photos and videos from EOS_DIGITAL"],
    [1, "Pixel 7", "Import 1 new photo or video from Pixel 7"],
    [20000, "CARD", "Import 20,000 new photos and videos from CARD"],
  ];
  for (const [count, name, text] of cases) assert.equal(deviceOfferText(count, name), text);
  assert.deepEqual(
    deviceOffers({ offers: [{ device: "uuid:1", name: "CARD", newFiles: 3 }, "junk"] }),
    [
      { device: "uuid:1", name: "CARD", text: "Import 3 new photos and videos from CARD" },
      { device: "", name: "", text: "Import 0 new photos and videos from " },
    ],
  );
  assert.deepEqual(deviceOffers(null), []);
});

test("the power saver's line shows only while automatic imports are held", () => {
  const cases = [
    [{ holding: false, powerSaver: true }, ""],
    [{ holding: true, waiting: [] }, "The power saver is on: automatic imports wait until it is off."],
    [
      { holding: true, waiting: ["CARD", "Pixel 7"] },
      "The power saver is on: automatic imports wait until it is off. Waiting: CARD, Pixel 7.",
    ],
    [undefined, ""],
  ];
  for (const [state, line] of cases) assert.equal(powerSaverLine(state), line);
});

test("a device's import line tells the progress, then what came in", () => {
  const cases = [
    [{ importing: { name: "CARD", files: 3, filesTotal: 40 } }, "Importing from CARD: 3 of 40 files…"],
    [{ importing: { name: "CARD", files: 0, filesTotal: 0 } }, "Importing from CARD…"],
    [{ finished: { name: "CARD", imported: 2, already: 1, cutShort: false, error: null, ejected: true } },
     "CARD: 2 files imported, 1 already in the archive. CARD can be unplugged now."],
    [{ finished: { name: "CARD", imported: 1, already: 0, cutShort: false, error: null, ejected: false } },
     "CARD: 1 file imported."],
    [{ finished: { name: "CARD", imported: 2, already: 0, cutShort: true, error: null, ejected: false } },
     "CARD was removed before its import was done: 2 files imported. The rest is offered again next time."],
    [{ finished: { name: "CARD", imported: 2, already: 0, cutShort: false, error: "Could not eject CARD: busy.", ejected: false } },
     "CARD: 2 files imported. Could not eject CARD: busy."],
    [{ finished: { name: "CARD", imported: 0, already: 0, cutShort: false, error: "The Sink could not start.", ejected: false } },
     "The Sink could not start."],
    [{ importing: null, finished: null }, ""],
  ];
  for (const [state, line] of cases) assert.equal(deviceImportLine(state), line);
});
