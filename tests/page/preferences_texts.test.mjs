// The Preferences screen's texts: what a watched folder's line says in each of its states, and
// the offer of the files a new folder already held.

import { test } from "node:test";
import assert from "node:assert/strict";

import { offerText, pausable, watchedStateText } from "../../ui/js/text/preferences.js";

const at = Date.UTC(2027, 0, 3, 9, 30);
const time = () => "3 Jan, 09:30";

test("a watched folder's line says what it is doing", () => {
  const cases = [
    [{ state: "counting" }, "Counting the files already in it…"],
    [{ state: "watching", lastImport: null }, "Watching for new files."],
    [
      { state: "watching", lastImport: { at, added: 1, already: 0 } },
      "Watching for new files. Last import 3 Jan, 09:30: 1 new file.",
    ],
    [
      { state: "watching", lastImport: { at, added: 1204, already: 2 } },
      "Watching for new files. Last import 3 Jan, 09:30: 1,204 new files, 2 already in the archive.",
    ],
    [{ state: "importing", done: 100, total: 1204 }, "Importing 100 of 1,204 files…"],
    [{ state: "importing", done: 0, total: 1 }, "Importing 0 of 1 file…"],
    [{ state: "paused", pausedBy: "user" }, "Paused."],
    [{ state: "paused", pausedBy: "all", pauseReason: "Paused while on battery." }, "Paused while on battery."],
    [{ state: "paused", pausedBy: "all", pauseReason: null }, "Paused for now."],
    [
      { state: "missing", pausedBy: "missing" },
      "Not there (disconnected, renamed or removed); watching resumes when it is back.",
    ],
    [
      { state: "watching", limited: true },
      "Watching for new files. The system's limit of watched folders is reached, so some of its folders are looked through once a minute.",
    ],
    [
      { state: "watching", error: "The Sink could not start." },
      "Watching for new files. The last import failed: The Sink could not start. It is tried again in a minute.",
    ],
    [null, "Watching for new files."],
  ];
  for (const [folder, line] of cases) assert.equal(watchedStateText(folder, time), line, JSON.stringify(folder));
});

test("the files a folder held when added are offered by their count", () => {
  assert.equal(offerText({ offer: 1204 }), "Also import the 1,204 files already in it");
  assert.equal(offerText({ offer: 1 }), "Also import the 1 file already in it");
  for (const none of [{ offer: 0 }, { offer: null }, {}, null]) assert.equal(offerText(none), "");
});

test("only a folder the user paused offers Resume", () => {
  assert.equal(pausable({ pausedBy: "user" }), false);
  for (const other of [{ pausedBy: null }, { pausedBy: "all" }, { pausedBy: "missing" }]) assert.equal(pausable(other), true);
});
