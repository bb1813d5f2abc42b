// How the page's modules import each other, read from their import statements: no module reaches
// itself again through its imports, and no screen imports another screen. A screen is a module
// directly under ui/js/screens/, or a folder there whose modules are that one screen's parts;
// screens reach each other by name through navigation.js and import only the page's shared
// modules, the ones outside screens/ that import no screen themselves (bridge, dom, state, the
// text modules, navigation, portal).

import { test } from "node:test";
import assert from "node:assert/strict";
import { posix } from "node:path";
import { pageRoot as root, readModules, withoutComments } from "./page_modules.mjs";

// What a module's import statements name: `import … from "x"`, `import "x"`, `export … from "x"`
// and `import("x")`, as written.
export function importedNames(source) {
  const code = withoutComments(source);
  const names = [];
  for (const m of code.matchAll(/(?:^|[;\n])\s*(?:import|export)\b[^;"'`]*?\bfrom\s*(["'])([^"']+)\1/g)) names.push(m[2]);
  for (const m of code.matchAll(/(?:^|[;\n])\s*import\s*(["'])([^"']+)\1/g)) names.push(m[2]);
  for (const m of code.matchAll(/\bimport\s*\(\s*(["'])([^"']+)\1\s*\)/g)) names.push(m[2]);
  return names;
}

// module → the modules it imports, each by its path relative to the root; `problems` lists the
// imports that name no module under the root.
export function importGraph(modules) {
  const graph = new Map();
  const problems = [];
  for (const [path, source] of modules) {
    const targets = [];
    for (const name of importedNames(source)) {
      const target = posix.normalize(posix.join(posix.dirname(path), name));
      if (!name.startsWith(".") || !modules.has(target)) problems.push(`${path} imports ${name}, which is no module of the page`);
      else targets.push(target);
    }
    graph.set(path, targets);
  }
  return { graph, problems };
}

// One import circle as the list of modules around it (the first again at the end), or null.
export function importCircle(graph) {
  const done = new Set();
  const path = [];
  const onPath = new Set();
  const visit = (module) => {
    if (onPath.has(module)) return [...path.slice(path.indexOf(module)), module];
    if (done.has(module)) return null;
    path.push(module);
    onPath.add(module);
    for (const next of graph.get(module) ?? []) {
      const circle = visit(next);
      if (circle) return circle;
    }
    path.pop();
    onPath.delete(module);
    done.add(module);
    return null;
  };
  for (const module of [...graph.keys()].sort()) {
    const circle = visit(module);
    if (circle) return circle;
  }
  return null;
}

// The screen a module belongs to ("screens/start.js", "screens/monitor/"), or null for a module
// outside screens/.
export function screenOf(path) {
  const parts = path.split("/");
  if (parts[0] !== "screens" || parts.length < 2) return null;
  return parts.length === 2 ? path : `screens/${parts[1]}/`;
}

// Every import of a screen that is not one of the page's shared modules nor a part of the same
// screen, as sentences.
export function screenImportProblems(graph) {
  const reachesScreen = new Map();
  const importsScreen = (module, seen = new Set()) => {
    if (reachesScreen.has(module)) return reachesScreen.get(module);
    if (seen.has(module)) return false;
    seen.add(module);
    const answer = (graph.get(module) ?? []).some((next) => screenOf(next) !== null || importsScreen(next, seen));
    reachesScreen.set(module, answer);
    return answer;
  };
  const problems = [];
  for (const [module, targets] of graph) {
    const screen = screenOf(module);
    if (screen === null) continue;
    for (const target of targets) {
      const other = screenOf(target);
      if (other === screen) continue;
      if (other !== null) problems.push(`${module} imports ${target}, a module of another screen`);
      else if (importsScreen(target)) problems.push(`${module} imports ${target}, which is no shared module: it imports screens`);
    }
  }
  return problems;
}

const page = readModules(root);
const { graph, problems } = importGraph(page);

test("the page's modules are found and every import names one of them", () => {
  assert.ok(page.has("main.js") && page.has("navigation.js"), `no page under ${root}`);
  assert.ok([...page.keys()].filter((path) => screenOf(path) !== null).length >= 6, "too few screen modules");
  assert.deepEqual(problems, []);
});

test("no module of the page reaches itself again through its imports", () => {
  const circle = importCircle(graph);
  assert.equal(circle, null, circle ? `import circle: ${circle.join(" → ")}` : "");
});

test("screens import only the page's shared modules and their own parts", () => {
  assert.deepEqual(screenImportProblems(graph), []);
});

test("every module the page loads is reached from main.js", () => {
  const reached = new Set();
  const walk = (module) => {
    if (reached.has(module)) return;
    reached.add(module);
    for (const next of graph.get(module) ?? []) walk(next);
  };
  walk("main.js");
  assert.deepEqual([...graph.keys()].filter((module) => !reached.has(module)).sort(), []);
});

// The checks themselves, on made-up pages: each finds what it is there to find.
const made = (entries) => importGraph(new Map(Object.entries(entries))).graph;

test("the import statements of every form are read, and those in comments are not", () => {
  const source = [
    'import { a } from "./a.js";',
    "import {",
    "  b,",
    "  c,",
    '} from "../b.js";',
    'import "./side.js";',
    'export { d } from "./d.js";',
    'const later = import("./later.js");',
    '// import { e } from "./commented.js";',
    '/* import { f } from "./blocked.js"; */',
    'const text = "import nothing from here";',
  ].join("\n");
  assert.deepEqual(importedNames(source).sort(), ["../b.js", "./a.js", "./d.js", "./later.js", "./side.js"]);
});

test("a circle of imports is found and named", () => {
  const circular = made({
    "main.js": 'import "./navigation.js";',
    "navigation.js": 'import "./portal.js";',
    "portal.js": 'import "./navigation.js";',
  });
  assert.deepEqual(importCircle(circular), ["navigation.js", "portal.js", "navigation.js"]);
  assert.equal(importCircle(made({ "main.js": 'import "./a.js"; import "./b.js";', "a.js": 'import "./b.js";', "b.js": "" })), null);
});

test("a screen importing another screen, or a module that does, is found", () => {
  const crossing = made({
    "navigation.js": "",
    "opened.js": 'import "./screens/monitor/monitor.js";',
    "screens/start.js": 'import "../navigation.js"; import "./wizard/wizard.js";',
    "screens/done.js": 'import "../opened.js";',
    "screens/wizard/wizard.js": 'import "./progress.js"; import "../../navigation.js";',
    "screens/wizard/progress.js": "",
    "screens/monitor/monitor.js": 'import "./view.js";',
    "screens/monitor/view.js": "",
  });
  assert.deepEqual(screenImportProblems(crossing), [
    "screens/start.js imports screens/wizard/wizard.js, a module of another screen",
    "screens/done.js imports opened.js, which is no shared module: it imports screens",
  ]);
});
