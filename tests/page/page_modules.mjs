// The page's modules as the tests that read their sources see them: every module under ui/js
// by its path, and a module's code with its comments blanked out. No test of its own; the
// *.test.mjs files import it.

import { readdirSync, readFileSync } from "node:fs";
import { join, sep } from "node:path";
import { fileURLToPath } from "node:url";

// The folder of the page's modules (ui/js).
export const pageRoot = fileURLToPath(new URL("../../ui/js", import.meta.url));

// The sources of the files under `folder` whose names end in one of `endings`, by their path
// relative to `folder` with "/" between folders ("screens/start.js"), in the order of their paths.
export function readModules(folder = pageRoot, endings = [".js"]) {
  const found = new Map();
  for (const name of readdirSync(folder, { recursive: true }).sort()) {
    if (!endings.some((ending) => name.endsWith(ending))) continue;
    found.set(name.split(sep).join("/"), readFileSync(join(folder, name), "utf8"));
  }
  return found;
}

// `source` with its comments blanked out, strings kept as they are: a line comment goes, a
// block comment turns into spaces with its line breaks kept, so every line keeps its number.
export function withoutComments(source) {
  let out = "";
  for (let at = 0; at < source.length; at++) {
    const c = source[at];
    if (c === '"' || c === "'" || c === "`") {
      let end = at + 1;
      while (end < source.length && source[end] !== c) end += source[end] === "\\" ? 2 : 1;
      out += source.slice(at, end + 1);
      at = end;
    } else if (c === "/" && source[at + 1] === "/") {
      const end = source.indexOf("\n", at);
      at = (end < 0 ? source.length : end) - 1;
    } else if (c === "/" && source[at + 1] === "*") {
      const close = source.indexOf("*/", at + 2);
      const end = close < 0 ? source.length : close + 2;
      out += source.slice(at, end).replace(/[^\n]/g, " ");
      at = end - 1;
    } else {
      out += c;
    }
  }
  return out;
}
