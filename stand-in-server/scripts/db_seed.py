#!/usr/bin/env python3
"""Creates the installation's database, or brings an existing one up to date.

    db_seed.py --init

Safe to run again: tables are created only when missing and the first journey entry is
written once, so a setup that is repeated leaves the data as it was.
"""

import os
import sqlite3
import sys

import installation
from installation import ToolError

USAGE = "usage: db_seed.py --init"


def init():
    connection = installation.open_database(create=True)
    try:
        with connection:
            connection.executescript(installation.SCHEMA)
            connection.execute("PRAGMA user_version = %d" % installation.SCHEMA_VERSION)
            created = connection.execute(
                "INSERT OR IGNORE INTO meta (key, value) VALUES ('created_at', ?)", (installation.now(),)
            ).rowcount
            if created:
                connection.execute(
                    "INSERT INTO journey (happened_at, kind, title, detail) VALUES (?, 'milestone', ?, ?)",
                    (installation.now(), "Veskari was installed",
                     "Your archive has a home. Drop files into the Sink to start filling it."),
                )
    except sqlite3.Error as err:
        raise ToolError("Could not prepare the database %s: %s" % (installation.DATABASE, err))
    finally:
        connection.close()
    print("Database ready: %s" % os.path.relpath(installation.DATABASE, installation.ROOT))


def main(argv):
    if argv != ["--init"]:
        print(USAGE, file=sys.stderr)
        return 2
    try:
        init()
    except ToolError as err:
        print(err, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
