"""The include rule of docs/architecture.md, read from every file's #include lines under src/.

A folder includes only from the folders below it:

    shell -> commands -> watch, devices -> installations, setup, http, sink -> record, server_app, url -> core

"Below" is transitive. Of the middle folders only setup includes another of them
(installations) and only sink includes record; watch (the watched folders) and devices (the
cameras and cards offered when plugged in) sit above them, side by side, and use
installations, sink and record; record and url include nothing but core; nothing outside src/shell includes
a GTK, GDK, WebKit or JavaScriptCore header. Inside src/shell every file lives in a room and
names what it includes by room or folder ("portal/portal_window.hpp", "core/json.hpp"), and
the rooms keep their own order: the portal window knows nothing of the bridge or the main
window, the bridge nothing of the windows or the application, the threads no other room.

Run: python3 tests/shell/include_rule_test.py SOURCE_DIR; prints each breach and exits 1.
"""

import os
import re
import sys

BELOW = {
    "core": set(),
    "url": {"core"},
    "server_app": {"core"},
    "record": {"core"},
    "installations": {"server_app", "url", "core"},
    "setup": {"installations", "server_app", "url", "core"},
    "http": {"server_app", "url", "core"},
    "sink": {"record", "server_app", "url", "core"},
    "watch": {"installations", "sink", "record", "server_app", "url", "core"},
    "commands": {"watch", "devices", "installations", "setup", "http", "sink", "record", "server_app", "url", "core"},
    "devices": {"installations", "sink", "record", "server_app", "url", "core"},
}
BELOW["shell"] = set(BELOW) - {"shell"}

# The rooms of src/shell and the rooms each may not include.
ROOMS = {"app", "threads", "bridge", "main_window", "portal"}
ROOM_MAY_NOT = {
    "threads": ROOMS - {"threads"},
    "bridge": {"main_window", "portal", "app"},
    "portal": {"bridge", "main_window"},
}

# Breaches in the code today, by file and included header, each waiting to be mended. A breach
# not listed fails; so does a listed one that has gone, until it is struck off here, so the list
# only shrinks.
KNOWN = set()

WINDOW_HEADERS = ("gtk/", "gdk/", "webkit2/", "jsc/", "JavaScriptCore/")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCES = (".cpp", ".hpp", ".h", ".hpp.in")


def breaches(src):
    found = []
    known_seen = set()
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            path = os.path.join(root, name)
            parts = os.path.relpath(path, src).split(os.sep)
            folder = parts[0]
            room = parts[1] if folder == "shell" and len(parts) > 2 else None
            shown = "src/" + "/".join(parts)
            if folder == "shell" and room not in ROOMS:
                found.append(f"{shown}: lives in no room of src/shell ({', '.join(sorted(ROOMS))})")
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    kind, target = match.groups()
                    where = f"{shown}:{number}: #include {kind}{target}{'>' if kind == '<' else kind}"
                    if kind == "<":
                        if folder != "shell" and target.startswith(WINDOW_HEADERS):
                            found.append(f"{where}: only src/shell includes window-system headers")
                        continue
                    first = target.split("/", 1)[0] if "/" in target else None
                    if folder == "shell" and first in ROOMS:
                        if first in ROOM_MAY_NOT.get(room, set()):
                            found.append(f"{where}: the {room} room must not include the {first} room")
                    elif first in BELOW:
                        if first != folder and first not in BELOW[folder]:
                            if (shown, target) in KNOWN:
                                known_seen.add((shown, target))
                            else:
                                found.append(f"{where}: src/{folder} must not include src/{first}")
                    else:
                        found.append(f"{where}: names no folder{' or room' if folder == 'shell' else ''}")
    for file, target in sorted(KNOWN - known_seen):
        found.append(f"{file}: no longer includes {target}; strike it off the known breaches")
    return found


def main():
    src = os.path.join(sys.argv[1] if len(sys.argv) > 1 else os.getcwd(), "src")
    if not os.path.isdir(os.path.join(src, "shell")):
        print(f"no src/shell under {src}")
        return 1
    found = breaches(src)
    for line in found:
        print(line)
    print(f"{len(found)} breach(es) of the include rule" if found else "the include rule holds")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
