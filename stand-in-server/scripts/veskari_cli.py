#!/usr/bin/env python3
"""Veskari's command-line tool (run as bin/veskari).

    veskari build    generate the portal pages into build/site and the catalog into catalog/api
    veskari status   print what this installation holds, as JSON
"""

import sys

import installation
import portal_build
from installation import ToolError

USAGE = """usage: veskari <command>

commands:
  build    generate the portal pages (build/site) and the catalog (catalog/api)
  status   print what this installation holds, as JSON"""


def main(argv):
    if argv in (["-h"], ["--help"], ["help"]):
        print(USAGE)
        return 0
    try:
        if argv == ["build"]:
            summary = portal_build.build()
            print("Built %d pages in %s" % (summary["pages"], portal_build.relative(installation.SITE)))
        elif argv == ["status"]:
            portal_build.print_status()
        else:
            print(USAGE, file=sys.stderr)
            return 2
    except ToolError as err:
        print(err, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
