"""Where things live in an installation, shared by the command-line tools.

The installation folder is the parent of this scripts folder. Settings come from
config/site.env (KEY=value lines, written by the desktop application or by hand).
"""

import datetime
import os
import sqlite3

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SITE_ENV = os.path.join(ROOT, "config", "site.env")
DATABASE = os.path.join(ROOT, "local", "db", "veskari.sqlite")
STORE = os.path.join(ROOT, "apps", "store")
INSTALLED_APPS = os.path.join(ROOT, "local", "apps")
SITE = os.path.join(ROOT, "build", "site")
CATALOG = os.path.join(ROOT, "catalog", "api")
SINK_STATE = os.path.join(ROOT, "local", "state", "sink-state.json")

SCHEMA_VERSION = 1
SCHEMA = """
CREATE TABLE IF NOT EXISTS meta (
    key   TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS journey (
    id          INTEGER PRIMARY KEY,
    happened_at TEXT NOT NULL,
    kind        TEXT NOT NULL,
    title       TEXT NOT NULL,
    detail      TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS modules (
    slug         TEXT PRIMARY KEY,
    name         TEXT NOT NULL,
    version      TEXT NOT NULL,
    installed_at TEXT NOT NULL
);
"""


class ToolError(Exception):
    """A failure with a sentence for the user; the tools print it on stderr and exit 1."""


def now():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat()


def read_env(path=SITE_ENV):
    """KEY=value lines; comments, blank lines and lines without "=" are skipped."""
    values = {}
    try:
        with open(path, "r", encoding="utf-8") as handle:
            for line in handle:
                line = line.strip()
                if not line or line.startswith("#") or "=" not in line:
                    continue
                key, value = line.split("=", 1)
                values[key.strip()] = value.strip().strip('"').strip("'")
    except (OSError, UnicodeDecodeError):
        pass
    return values


def configured_folder(values, key, default):
    """A folder setting: "~" expanded, relative values taken inside the installation."""
    value = values.get(key, "")
    if not value:
        return os.path.join(ROOT, default)
    value = os.path.expanduser(value)
    return value if os.path.isabs(value) else os.path.join(ROOT, value)


def open_database(create=False):
    if not create and not os.path.isfile(DATABASE):
        raise ToolError("The database is missing (%s). Run scripts/db_seed.py --init first." % DATABASE)
    if create:
        os.makedirs(os.path.dirname(DATABASE), exist_ok=True)
    try:
        connection = sqlite3.connect(DATABASE)
        connection.execute("PRAGMA foreign_keys = ON")
        return connection
    except sqlite3.Error as err:
        raise ToolError("Could not open the database %s: %s" % (DATABASE, err))


def store_manifests():
    """(folder, manifest) for every readable manifest in the app store, sorted by folder name."""
    import json

    found = []
    try:
        names = sorted(os.listdir(STORE))
    except OSError:
        return found
    for name in names:
        path = os.path.join(STORE, name, "manifest.json")
        try:
            with open(path, "r", encoding="utf-8") as handle:
                manifest = json.load(handle)
        except (OSError, ValueError):
            continue
        if isinstance(manifest, dict):
            found.append((os.path.join(STORE, name), manifest))
    return found
