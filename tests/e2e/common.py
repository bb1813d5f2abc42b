"""What every part of the window tests uses: the program's names, waiting for a condition, a
free port, the artifacts folder, and skipping a file that cannot run here."""

from __future__ import annotations

import os
import shutil
import socket
import tempfile
import time
import unittest
from typing import Any, Callable, NoReturn

# The application identifier the program was built with (also its window class).
APP_ID = os.environ.get("VESKARI_APP_ID", "org.veskari.Desktop")

APP_NAME = "Veskari"


def wait_until(predicate: Callable[[], Any], timeout: float = 20.0, what: str = "condition", interval: float = 0.05):
    """Polls ``predicate`` until it answers something true; answers that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def artifacts_dir() -> str:
    """Where tests leave screenshots: $VESKARI_E2E_ARTIFACTS, else a temporary folder."""
    path = os.environ.get("VESKARI_E2E_ARTIFACTS") or os.path.join(tempfile.gettempdir(), "veskari-e2e-artifacts")
    os.makedirs(path, exist_ok=True)
    return path


# The line ctest looks for (SKIP_REGULAR_EXPRESSION) to report a test file as skipped.
SKIPPED_MARKER = "VESKARI-TEST-SKIPPED"


def skip_file(reason: str) -> NoReturn:
    """Skips every test of the file: prints the marker line, then raises unittest.SkipTest.

    Call it from ``setUpModule`` only; the line tells ctest that nothing in the file ran.
    """
    print(f"{SKIPPED_MARKER}: {reason}", flush=True)
    raise unittest.SkipTest(reason)


def require_tools(*tools: str, gi: bool = False) -> None:
    """From setUpModule: skips the file where a tool it drives the program with is missing."""
    missing = [tool for tool in tools if not shutil.which(tool)]
    if gi:
        try:
            import gi as _gi  # noqa: F401

            _gi.require_version("Gio", "2.0")
        except (ImportError, ValueError):
            missing.append("python3-gi")
    if missing:
        skip_file("not installed: " + ", ".join(missing))
