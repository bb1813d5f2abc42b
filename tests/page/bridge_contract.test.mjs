// The page's calls against the command table: every `call("name", {…})` in ui/js names a
// command that exists and passes exactly the keys of its row. The rows are read from the
// Commands table of docs/architecture.md, which tests/commands checks against the program's
// own table, so a call here is checked against the program.

import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { readModules, withoutComments } from "./page_modules.mjs";

const root = fileURLToPath(new URL("../../", import.meta.url));

// name → sorted keys, from the rows "| `name` | `key`: type, … | thread | answer |".
function documentedCommands() {
  const text = readFileSync(join(root, "docs/architecture.md"), "utf8");
  const section = text.split(/^## Commands$/m)[1].split(/^## /m)[0];
  const rows = new Map();
  for (const line of section.split("\n")) {
    const cells = line.split("|").map((cell) => cell.trim());
    const name = /^`([a-z_]+)`$/.exec(cells[1] ?? "");
    if (!name) continue;
    const keys = [...(cells[2] ?? "").matchAll(/`([A-Za-z]+)`:/g)].map((m) => m[1]).sort();
    rows.set(name[1], keys);
  }
  return rows;
}

// Each call of the bridge in `source`: {command, keys (sorted), line} or {problem, line}.
export function bridgeCalls(text) {
  const source = withoutComments(text);
  const calls = [];
  const lineOf = (at) => source.slice(0, at).split("\n").length;
  for (const match of source.matchAll(/(?<![\w.$])call\(/g)) {
    if (/function\s+$/.test(source.slice(Math.max(0, match.index - 20), match.index))) continue;  // its definition
    let at = match.index + match[0].length;
    const skip = () => { while (/\s/.test(source[at])) at++; };
    skip();
    const name = /^(["'])([^"']*)\1/.exec(source.slice(at));
    if (!name) {
      calls.push({ problem: "the command is not named by a string literal", line: lineOf(match.index) });
      continue;
    }
    at += name[0].length;
    skip();
    if (source[at] === ")") {
      calls.push({ command: name[2], keys: [], line: lineOf(match.index) });
      continue;
    }
    at++;  // the comma
    skip();
    if (source[at] !== "{") {
      calls.push({ command: name[2], problem: "the arguments are not an object literal", line: lineOf(match.index) });
      continue;
    }
    // The keys at the top level of the object literal: `key: value` or a shorthand `key`.
    const keys = [];
    let depth = 0;
    let expectKey = true;
    for (; at < source.length; at++) {
      const c = source[at];
      if (c === '"' || c === "'" || c === "`") {
        const end = source.indexOf(c, at + 1);
        at = end;
        continue;
      }
      if ("{[(".includes(c)) {
        depth++;
        if (depth === 1) expectKey = true;
        continue;
      }
      if ("}])".includes(c)) {
        depth--;
        if (depth === 0) break;
        continue;
      }
      if (depth !== 1) continue;
      if (c === ",") { expectKey = true; continue; }
      if (expectKey && /[A-Za-z_$]/.test(c)) {
        const word = /^[A-Za-z_$][\w$]*/.exec(source.slice(at))[0];
        keys.push(word);
        at += word.length - 1;
        expectKey = false;
      }
    }
    calls.push({ command: name[2], keys: keys.sort(), line: lineOf(match.index) });
  }
  return calls;
}

// What is wrong with `calls` against `commands`, one line each.
function contractProblems(calls, commands, file) {
  const problems = [];
  for (const call of calls) {
    const where = `${file}:${call.line}`;
    if (call.problem) problems.push(`${where}: ${call.command ?? "a call"}: ${call.problem}`);
    else if (!commands.has(call.command)) problems.push(`${where}: there is no command ${call.command}`);
    else if (call.keys.join(",") !== commands.get(call.command).join(","))
      problems.push(`${where}: ${call.command} takes ${commands.get(call.command).join(", ") || "no keys"}, ` +
                    `not ${call.keys.join(", ") || "none"}`);
  }
  return problems;
}

test("every call of the page names a command of the table with exactly its keys", () => {
  const commands = documentedCommands();
  assert.ok(commands.size >= 20, "the Commands table was read");
  const problems = [];
  let seen = 0;
  for (const [path, source] of readModules()) {
    const calls = bridgeCalls(source);
    seen += calls.length;
    problems.push(...contractProblems(calls, commands, `ui/js/${path}`));
  }
  assert.ok(seen >= 20, `the page's calls were found (${seen})`);
  assert.deepEqual(problems, []);
});

test("a wrong command, a wrong or missing key and an unreadable call are each caught", () => {
  const commands = new Map([["sink_status", ["instancePath"]], ["host_os", []]]);
  const cases = [
    ['call("sink_status", { instancePath: state.path })', []],
    ['await call("host_os")', []],
    ['call("sink_stats", { instancePath })', ["x.js:1: there is no command sink_stats"]],
    ['call("sink_status", { instancePth: p })', ["x.js:1: sink_status takes instancePath, not instancePth"]],
    ['call("sink_status", { instancePath: f({ a: 1 }), extra: [1, 2] })',
     ["x.js:1: sink_status takes instancePath, not extra, instancePath"]],
    ['call("sink_status")', ["x.js:1: sink_status takes instancePath, not none"]],
    ['call(name, args)', ["x.js:1: a call: the command is not named by a string literal"]],
    ['call("sink_status", args)', ["x.js:1: sink_status: the arguments are not an object literal"]],
    ['outside.call(command, args); export async function call(command, args = {}) {}', []],
    ['// call(command, args) in a comment\n/* call(x) */ call("host_os")', []],
    ['const u = "http://x"; call("sink_status", { instancePath: u })', []],
  ];
  for (const [source, expected] of cases)
    assert.deepEqual(contractProblems(bridgeCalls(source), commands, "x.js"), expected, source);
});
