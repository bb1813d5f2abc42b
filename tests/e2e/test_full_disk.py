"""A full disk, for real: small tmpfs file systems mounted by the test and filled to the last
byte. Where the engine could not start its web pages' sandbox (no room for its files), the
start ends with a sentence and the start-up failure status, never by a signal; with the
settings, data and cache folders and an installation's Sink full, every operation answers with
its message, nothing half-written is left, and the program keeps running until it is closed.

Mounting needs root; the file is skipped otherwise."""

import os
import subprocess
import tempfile
import unittest

from tests.e2e.common import skip_file, wait_until
from tests.e2e.display import Desktop
from tests.e2e.installations import server_installation
from tests.e2e.page import Page
from tests.e2e.program import BridgeError, process_ended

NO_SPACE = "No space left on device (os error 28)"


def setUpModule():
    if os.geteuid() != 0:
        skip_file("mounting a small file system to fill needs root")


class FullFileSystem:
    """A tmpfs of `size` at a new folder, with `prepare(folder)` run on it before it is filled."""

    def __init__(self, size: str, prepare=None, fill=True):
        self.folder = tempfile.mkdtemp(prefix="veskari-full-")
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", self.folder], check=True)
        if prepare:
            prepare(self.folder)
        if fill:
            self.fill()

    def fill(self):
        with open(os.path.join(self.folder, "filler"), "wb") as filler:
            block = b"\0" * 65536
            try:
                while True:
                    filler.write(block)
                    filler.flush()
            except OSError:
                pass
        # The last partial block, a byte at a time, so not even a small file fits.
        with open(os.path.join(self.folder, "filler-tail"), "wb", buffering=0) as tail:
            try:
                while True:
                    tail.write(b"\0")
            except OSError:
                pass

    def close(self):
        subprocess.run(["umount", "-l", self.folder], check=False)
        os.rmdir(self.folder)


def sandbox_helpers(marker: str) -> list:
    """The bubblewrap and bus-filter processes whose command line names `marker`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                line = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if ("xdg-dbus-proxy" in line or "bwrap" in line) and marker in line:
            found.append((pid, line))
    return found


class RuntimeFullDesktop(Desktop):
    # The settings backend keeps its file in the runtime folder too, and says so (a library's
    # message about the full disk, not a fault of the program).
    tolerated_warnings = (r"CRITICAL dconf: failed to allocate file .*No space left on device",)


class NoRoomForTheSandbox(unittest.TestCase):
    def test_the_start_ends_with_a_sentence(self):
        cases = [
            # (what, environment given to the program, the folder the sentence names)
            ("a full runtime folder", lambda full: {"XDG_RUNTIME_DIR": os.path.join(full, "run")}, "run"),
            # Without XDG_RUNTIME_DIR, GLib takes the cache folder for it.
            ("no runtime folder and a full cache", lambda full: {"XDG_CACHE_HOME": os.path.join(full, "cache")},
             "cache"),
        ]
        for what, environment, named in cases:
            with self.subTest(what):
                full = FullFileSystem("1m", lambda folder: [os.makedirs(os.path.join(folder, name), mode=0o700)
                                                            for name in ("run", "cache")])
                self.addCleanup(full.close)
                desktop = RuntimeFullDesktop()
                self.addCleanup(desktop.close)
                unset = () if "XDG_RUNTIME_DIR" in environment(full.folder) else ("XDG_RUNTIME_DIR",)
                program = desktop.launch(env=environment(full.folder), unset=unset)
                # Started from a menu the user sees no standard error: the sentence comes in a window.
                windows = desktop.wait_for_windows(lambda ws: any(w.role == "start-failure" for w in ws), 60,
                                                   "the start-up failure's window")
                desktop.close_window(next(w for w in windows if w.role == "start-failure").xid)
                out, err = program.communicate(timeout=60)
                self.assertEqual(program.returncode, 101, err)
                self.assertIn("Veskari could not start: the sandbox of web pages cannot start, because its folder ",
                              err)
                self.assertIn(os.path.join(full.folder, named) + " cannot be written: " + NO_SPACE, err)
                self.assertEqual(sandbox_helpers(full.folder), [])


    def test_a_disk_that_fills_later_refuses_the_portal_with_a_sentence(self):
        room = FullFileSystem("4m", lambda folder: os.makedirs(os.path.join(folder, "run"), mode=0o700), fill=False)
        self.addCleanup(room.close)
        desktop = RuntimeFullDesktop()
        self.addCleanup(desktop.close)
        app = desktop.start_app(env={"XDG_RUNTIME_DIR": os.path.join(room.folder, "run")})
        url = app.call("start_demo")
        room.fill()
        with self.assertRaises(BridgeError) as refused:
            app.call("open_portal", {"url": url})
        self.assertEqual(str(refused.exception.text),
                         "Could not open the portal. The sandbox of web pages cannot start, because its folder "
                         + os.path.join(room.folder, "run") + " cannot be written: " + NO_SPACE
                         + ". Free some space and try again.")
        self.assertFalse(process_ended(app.pid), "the program is still running")
        self.assertEqual([w.role for w in desktop.mapped_windows()], ["main"])


class FullFolders(unittest.TestCase):
    """Settings, data, cache and an installation on one full file system; the runtime folder
    has room, so the windows open."""

    @classmethod
    def setUpClass(cls):
        def prepare(folder):
            for name in ("config", "data", "cache"):
                os.makedirs(os.path.join(folder, name))
            server_installation(os.path.join(folder, "veskari"), "LOCAL_MODE=1\n")
            os.makedirs(os.path.join(folder, "veskari", "local", "sink"))

        cls.full = FullFileSystem("8m", prepare)
        cls.addClassCleanup(cls.full.close)
        cls.installation = os.path.join(cls.full.folder, "veskari")
        cls.sink = os.path.join(cls.installation, "local", "sink")
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        cls.app = cls.desktop.start_app(env={
            "XDG_CONFIG_HOME": os.path.join(cls.full.folder, "config"),
            "XDG_DATA_HOME": os.path.join(cls.full.folder, "data"),
            "XDG_CACHE_HOME": os.path.join(cls.full.folder, "cache"),
            "VESKARI_HOME": cls.installation,
        })
        cls.page = Page(cls.app)

    def alive(self):
        self.assertFalse(process_ended(self.app.pid), "the program is still running")

    def answer(self, command, args=None):
        """The command's answer, or its message as a BridgeError's text."""
        try:
            return ("ok", self.app.call(command, args) if args is not None else self.app.call(command))
        except BridgeError as error:
            return ("error", str(error.text))

    def test_1_saving_an_address_says_the_disk_is_full(self):
        outcome = self.answer("save_target_url", {"url": "https://archive.example/"})
        self.assertEqual(outcome[0], "error")
        self.assertIn(NO_SPACE, outcome[1])
        self.assertFalse(os.path.exists(os.path.join(self.full.folder, "config", "veskari", "desktop.env")))
        self.alive()

    def test_2_the_demo_opens_in_the_portal_window(self):
        url = self.app.call("start_demo")
        self.assertIsNone(self.app.call("open_portal", {"url": url}))
        self.desktop.wait_for_windows(lambda ws: any(w.role == "portal" for w in ws), 60, "the portal window")
        self.alive()

    def test_3_an_import_into_a_full_sink_leaves_nothing_behind(self):
        photo = os.path.join(self.desktop.home, "photo.jpg")
        with open(photo, "wb") as f:
            f.write(os.urandom(256 * 1024))
        before = sorted(os.listdir(self.sink))
        tokens = self.page.hand_over([photo])
        outcome = self.answer("stage_sink_files", {"instancePath": self.installation, "paths": tokens})
        self.assertEqual(outcome[0], "error", outcome)
        self.assertIn(NO_SPACE, outcome[1])
        self.assertEqual(sorted(os.listdir(self.sink)), before, "no copy, whole or partial, is left in the Sink")
        self.alive()

    def test_4_the_local_portal_says_its_pages_cannot_be_built(self):
        outcome = self.answer("start_local_portal", {"instancePath": self.installation})
        self.assertEqual(outcome[0], "error", outcome)
        self.assertFalse(os.path.exists(os.path.join(self.installation, "build", "site", "index.html")))
        self.alive()

    def test_5_a_setup_into_the_full_disk_fails_and_leaves_no_folder(self):
        folder = os.path.join(self.full.folder, "another")
        outcome = self.answer("complete_setup", {"request": {
            "instancePath": folder, "serverHost": "", "serverUser": "", "siteUrl": "",
            "archiveRoot": "~/Archive", "recommendedApps": [], "adminUser": "", "adminEmail": "",
            "localOnly": True}})
        self.assertEqual(outcome[0], "error", outcome)
        self.assertFalse(os.path.exists(folder), "what the setup made is removed")
        self.alive()

    def test_6_quitting_ends_the_program_and_its_sandbox(self):
        main = next(w for w in self.desktop.mapped_windows() if w.role == "main")
        for window in self.desktop.mapped_windows():
            self.desktop.close_window(window.xid)
        wait_until(lambda: process_ended(self.app.pid), 60, "the program to end")
        self.assertEqual(self.app.ending(), {"exit": 0})
        self.assertIsNotNone(main)
        wait_until(lambda: sandbox_helpers(self.desktop.root) == [], 30, "the sandbox's helpers to end")


if __name__ == "__main__":
    unittest.main()
