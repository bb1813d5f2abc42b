"""Every file under src/ is named in the file map of docs/architecture.md.

The file map is the table whose rows start with a folder in backticks (`src/http`,
`src/shell/portal`). A file belongs to the row of the longest folder that holds it and is
named there by its path below that folder, in backticks (`peer_owner.cpp`); a header and its
source are one module, so naming either names both. Build files (CMakeLists.txt, *.cmake)
are not listed.

Run: python3 tests/shell/file_map_test.py SOURCE_DIR; prints each file missing and exits 1.
"""

import os
import re
import sys

ROW = re.compile(r"^\|\s*`(src(?:/[^`]+)?)`\s*\|(.*)\|\s*$")
NAMED = re.compile(r"`([^`]+)`")
PAIRS = (".cpp", ".hpp", ".h")


def file_map(document):
    rows = {}
    with open(document, encoding="utf-8") as f:
        for line in f:
            match = ROW.match(line)
            if match:
                rows[match.group(1)] = set(NAMED.findall(match.group(2)))
    return rows


def module_names(name):
    """The names that name `name`'s module: itself, and the other half of a header/source pair."""
    for extension in PAIRS:
        if name.endswith(extension):
            stem = name[: -len(extension)]
            return {stem + other for other in PAIRS}
    return {name}


def missing(root, rows):
    found = []
    src = os.path.join(root, "src")
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                continue
            path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
            owners = [row for row in rows if path.startswith(row + "/")]
            if not owners:
                found.append(f"{path}: no row of the file map holds its folder")
                continue
            row = max(owners, key=len)
            below = path[len(row) + 1:]
            if not module_names(below) & rows[row]:
                found.append(f"{path}: not named in the row of `{row}`")
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.getcwd()
    rows = file_map(os.path.join(root, "docs", "architecture.md"))
    if not rows:
        print("docs/architecture.md has no file map")
        return 1
    found = missing(root, rows)
    for line in found:
        print(line)
    print(f"{len(found)} file(s) missing from the file map" if found else "every file under src/ is in the file map")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
