"""Installation folders made on disk for the tests, and the stand-in for an installation's
Sink script.

Installation folders are real: either the few entries that make a folder count as one, or a
copy of the stand-in server application (tests/../stand-in-server) with a virtual
environment that is a link to /usr/bin/python3 and a database made by its own db_seed.py.
``FIXTURES`` is the folder of the small programs that stand in for others (page_fixtures/).
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
from typing import Any, Optional

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "page_fixtures")
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
STAND_IN_SERVER = os.path.join(SOURCE_DIR, "stand-in-server")
PYTHON = "/usr/bin/python3"


def write(path: str, text: str, mode: Optional[int] = None) -> str:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    if mode is not None:
        os.chmod(path, mode)
    return path


def read(path: str) -> str:
    with open(path) as f:
        return f.read()


def replace_json(path: str, value: Any) -> None:
    """Writes beside the file and renames, so a reader sees the old or the new whole."""
    write(path + ".part", json.dumps(value))
    os.replace(path + ".part", path)


def bare_installation(folder: str, site_env: Optional[str] = None) -> str:
    """A folder that discovery lists: bin/veskari and scripts/, and config/site.env if given."""
    write(os.path.join(folder, "bin", "veskari"), "#!/bin/sh\n", 0o755)
    os.makedirs(os.path.join(folder, "scripts"), exist_ok=True)
    if site_env is not None:
        write(os.path.join(folder, "config", "site.env"), site_env)
    return folder


def server_installation(folder: str, site_env: Optional[str] = None) -> str:
    """A fully installed copy of the stand-in server application, made without git or pip."""
    shutil.copytree(STAND_IN_SERVER, folder, ignore=shutil.ignore_patterns(".git", "__pycache__", "*.pyc", "CMakeLists.txt", "cmake"))
    os.makedirs(os.path.join(folder, ".venv", "bin"))
    os.symlink(PYTHON, os.path.join(folder, ".venv", "bin", "python3"))
    subprocess.run([PYTHON, os.path.join(folder, "scripts", "db_seed.py"), "--init"], cwd=folder, check=True,
                   capture_output=True, timeout=60)
    if site_env is not None:
        write(os.path.join(folder, "config", "site.env"), site_env)
    return folder


def local_installation(desktop) -> tuple[str, bytes, bytes]:
    """In the desktop's home, by its real path: a local-only copy of the stand-in server
    application in "veskari", and an empty folder "old photos" for the files to import.
    Answers the installation's folder, its Sink folder and the photo folder (the last two as
    bytes, for names that are not UTF-8)."""
    home = os.path.realpath(desktop.home)
    folder = server_installation(os.path.join(home, "veskari"), "LOCAL_MODE=1\n")
    photos = os.path.join(home, "old photos").encode()
    os.makedirs(photos)
    return folder, os.path.join(folder, "local", "sink").encode(), photos


def archived(installation: str, name: bytes) -> list:
    """The copies named `name` that the Sink script's worker filed in an installation's archive."""
    archive = os.path.join(installation.encode(), b"local", b"archive")
    return [os.path.join(top, name) for top, _, names in os.walk(archive) if name in names]


class ReplaySink:
    """The replaying Sink script (replay_sink.py) in place of an installation's own."""

    def __init__(self, folder: str, sink_path: str):
        self.folder = folder
        self.sink_path = sink_path
        scripts = os.path.join(folder, "scripts")
        shutil.copy(os.path.join(FIXTURES, "replay_sink.py"), os.path.join(scripts, "sink.py"))
        self.plan_file = os.path.join(scripts, "replay_sink.json")
        self.log_file = os.path.join(scripts, "replay_sink.log")
        self.plan: dict = {}
        self.set(status={})

    def set(self, status: Optional[dict] = None, **extra: Any) -> None:
        """Replaces what the script answers from its next run on."""
        plan = {"sink_path": self.sink_path, "status": status if status is not None else self.plan["status"]}
        plan.update(extra)
        self.plan = plan
        replace_json(self.plan_file, plan)

    def runs(self, subcommand: Optional[str] = None) -> list[str]:
        try:
            lines = read(self.log_file).splitlines()
        except FileNotFoundError:
            lines = []
        return [line for line in lines if subcommand is None or line == subcommand]
