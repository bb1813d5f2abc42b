#!/usr/bin/env python3
"""Installs apps from the app store (apps/store/<app>/manifest.json) into this installation.

    modules.py install <slug>   copy the app to local/apps/<slug> and record it
    modules.py list             print the installed apps as JSON

Installing an app that is already installed replaces its files and keeps one record.
"""

import json
import os
import shutil
import sqlite3
import sys
import tempfile

import installation
from installation import ToolError

USAGE = "usage: modules.py install <slug> | modules.py list"


def find_app(slug):
    for folder, manifest in installation.store_manifests():
        if manifest.get("slug") == slug:
            return folder, manifest
    raise ToolError("There is no app called %r in the app store." % slug)


def install(slug):
    folder, manifest = find_app(slug)
    name = manifest.get("name") if isinstance(manifest.get("name"), str) else slug
    version = manifest.get("version") if isinstance(manifest.get("version"), str) else "0"
    connection = installation.open_database()
    target = os.path.join(installation.INSTALLED_APPS, slug)
    try:
        # Copied next to its final place and swapped in, so a failed copy never leaves half
        # an app behind.
        os.makedirs(installation.INSTALLED_APPS, exist_ok=True)
        staging = tempfile.mkdtemp(prefix=".installing-", dir=installation.INSTALLED_APPS)
        try:
            shutil.copytree(folder, os.path.join(staging, "app"))
            if os.path.isdir(target):
                shutil.rmtree(target)
            os.rename(os.path.join(staging, "app"), target)
        finally:
            shutil.rmtree(staging, ignore_errors=True)
    except OSError as err:
        connection.close()
        raise ToolError("Could not install %s: %s" % (name, err.strerror or err))
    try:
        with connection:
            connection.execute(
                "INSERT OR REPLACE INTO modules (slug, name, version, installed_at) VALUES (?, ?, ?, ?)",
                (slug, name, version, installation.now()),
            )
            connection.execute(
                "INSERT INTO journey (happened_at, kind, title, detail) VALUES (?, 'app', ?, ?)",
                (installation.now(), "Installed %s" % name, manifest.get("description") or ""),
            )
    except sqlite3.Error as err:
        raise ToolError("Could not record %s in the database: %s" % (name, err))
    finally:
        connection.close()
    print("Installed %s" % name)


def list_installed():
    connection = installation.open_database()
    try:
        rows = connection.execute("SELECT slug, name, version, installed_at FROM modules ORDER BY slug").fetchall()
    finally:
        connection.close()
    keys = ("slug", "name", "version", "installed_at")
    print(json.dumps([dict(zip(keys, row)) for row in rows], sort_keys=True))


def main(argv):
    # Read by position, not by an option parser: a slug is never taken for an option.
    try:
        if len(argv) == 2 and argv[0] == "install":
            install(argv[1])
        elif argv == ["list"]:
            list_installed()
        else:
            print(USAGE, file=sys.stderr)
            return 2
    except ToolError as err:
        print(err, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
