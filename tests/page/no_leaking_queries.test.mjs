// No module of the page calls querySelectorAll. In the WebKitGTK the program runs on (2.50),
// a document on which querySelectorAll ran with a lone class or tag selector is never freed,
// so the web process keeps every page it ever showed; getElementsByClassName,
// getElementsByTagName and references the modules keep do the same work without it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { pageRoot, readModules } from "./page_modules.mjs";

test("no module under ui/js calls querySelectorAll", () => {
  const found = readModules(pageRoot, [".js", ".mjs"]);
  assert.ok(found.size > 5, `only ${found.size} modules found under ${pageRoot}`);
  const uses = [...found].flatMap(([path, source]) =>
    source
      .split("\n")
      .flatMap((line, i) => (/querySelectorAll/.test(line) ? [`${path}:${i + 1}: ${line.trim()}`] : [])));
  assert.deepEqual(uses, []);
});
