// No module of the page calls querySelectorAll. In the WebKitGTK the program runs on (2.50),
// a document on which querySelectorAll ran with a lone class or tag selector is never freed,
// so the web process keeps every page it ever showed; getElementsByClassName,
// getElementsByTagName and references the modules keep do the same work without it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../../ui/js", import.meta.url));

function modules(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return modules(path);
    return entry.name.endsWith(".js") || entry.name.endsWith(".mjs") ? [path] : [];
  });
}

test("no module under ui/js calls querySelectorAll", () => {
  const found = modules(root);
  assert.ok(found.length > 5, `only ${found.length} modules found under ${root}`);
  const uses = found.flatMap((path) =>
    readFileSync(path, "utf8")
      .split("\n")
      .flatMap((line, i) => (/querySelectorAll/.test(line) ? [`${relative(root, path)}:${i + 1}: ${line.trim()}`] : [])));
  assert.deepEqual(uses, []);
});
