"""Files given on the command line, as a file manager's "Open With" passes them: the real
program under Xvfb, a copy of the stand-in server application as the installation (its Sink
script and worker are the real ones), the program's arguments given as bytes.

What is checked: a first launch stages its files once the page has decided what to show,
names that are not UTF-8 and relative ones included; a second launch raises the window and
hands its files over; folders, missing files and stray options get the Sink's messages or are
ignored; thousands of files are staged in order; without an installation nothing is staged and
the page offers the setup.
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "page_fixtures"))

from harness import Desktop, wait_until  # noqa: E402
from page_support import Page, archived, local_installation  # noqa: E402

LATIN1_NAME = b"latin1-\xe9t\xe9.jpg"  # "latin1-été.jpg" written in Latin-1
NEEDS_INSTALLATION = (
    "Veskari needs an installation on this computer before it can import files. "
    "Set it up here, then open the files with Veskari Desktop again."
)
PROBLEM_NOTICE = (
    "const $ = (id) => document.getElementById(id);"
    "return $('sink-notice-problem').hidden ? '' : $('sink-notice-problem-text').textContent;"
)


def write(path: bytes, content: bytes) -> bytes:
    with open(path, "wb") as f:
        f.write(content)
    return path


class OpenWithAnInstallation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        cls.folder, cls.sink_dir, cls.photos = local_installation(cls.desktop)
        latin1 = write(os.path.join(cls.photos, LATIN1_NAME), b"jpeg from 2003")
        write(os.path.join(cls.photos, b"beach.jpg"), b"jpeg of a beach")
        # The program starts in the home folder: the second file is named relative to it.
        cls.app = cls.desktop.start_app(files=[latin1, b"old photos/beach.jpg"])
        cls.page = Page(cls.app)
        cls.page.watch_calls()

    def staged_calls(self) -> list:
        return [dict(call)["paths"] for call in self.page.sent("stage_sink_files")]

    def archived(self, name: bytes) -> list:
        return archived(self.folder, name)

    def test_1_first_launch_stages_its_files_once_the_page_has_decided(self):
        # One configured installation and no saved address: the page would list it; the
        # files take it there and stage into it.
        self.page.wait_screen("first-import", timeout=30)
        for name, content in [(LATIN1_NAME, b"jpeg from 2003"), (b"beach.jpg", b"jpeg of a beach")]:
            wait_until(lambda: self.archived(name), 60, f"{name!r} in the archive")
            with open(self.archived(name)[0], "rb") as f:
                self.assertEqual(f.read(), content)
        self.assertTrue(self.page.js("return document.getElementById('open-files-notice').hidden"))

    def test_2_second_launch_raises_the_window_and_hands_its_files_over(self):
        page = self.page
        page.wait_screen("first-import", timeout=30)
        page.click("sink-back")
        page.wait_screen("connected")
        before = len(self.staged_calls())
        (main,) = [w for w in self.desktop.mapped_windows("main") if w.pid == self.app.pid]
        # Another window has the focus, as the file manager would.
        other = subprocess.Popen(
            [os.environ["VESKARI_E2E_DRAG_SOURCE"], "1300", "600", "/dev/null"], env=self.desktop.env,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
        )
        self.addCleanup(lambda: (other.stdin.close(), other.wait(30), other.stdout.close()))
        self.assertEqual(other.stdout.readline().strip(), "ready")
        xdotool = lambda *args: self.desktop.x("xdotool", *map(str, args)).strip()  # noqa: E731
        xdotool("windowfocus", "--sync", xdotool("search", "--name", "^veskari drag source$").split()[0])

        scan = write(os.path.join(self.photos, b"scan-\xfc.png"), b"png of a letter")
        second = self.desktop.launch(scan)
        self.assertEqual(second.wait(60), 0)
        self.assertEqual((second.stdout.read(), second.stderr.read()), ("", ""))
        wait_until(lambda: int(xdotool("getwindowfocus"), 0) == int(main.xid, 16), 30, "the main window to take the focus")
        page.wait_screen("first-import")
        wait_until(lambda: self.archived(b"scan-\xfc.png"), 60, "the scan in the archive")
        (staged,) = self.staged_calls()[before:]
        self.assertEqual(len(staged), 1)
        self.assertTrue(staged[0].startswith("veskari-drop:"), staged)

    def test_3_folders_missing_files_and_stray_options(self):
        page = self.page
        page.wait_screen("first-import", timeout=30)
        empty = write(os.path.join(self.photos, b"empty.jpg"), b"")
        link = os.path.join(self.photos, b"link.jpg")
        os.symlink(os.path.join(self.photos, b"beach.jpg"), link)
        missing = os.path.join(self.photos, b"gone.jpg")
        # One good file among them: with nothing staged, only the first refusal would be told.
        note = write(os.path.join(self.photos, b"note.txt"), b"a note")
        launch = self.desktop.launch(self.photos, missing, b"--help", empty, note, link, b"/dev/null")
        self.assertEqual(launch.wait(60), 0)
        shown = self.photos.decode()
        refused = [
            f"{shown} is not a file.",
            f"Could not read {shown}/gone.jpg: No such file or directory (os error 2)",
            f"{shown}/empty.jpg is empty.",
            f"{shown}/link.jpg is a symbolic link and was skipped.",
            "/dev/null is not a file.",
        ]
        # The first three, then "and 2 more", which shows the rest.
        page.wait_equal("\n".join(refused[:3]), PROBLEM_NOTICE, timeout=30)
        self.assertEqual(page.text("sink-notice-more"), "and 2 more")
        page.click("sink-notice-more")
        page.wait_equal("\n".join(refused), PROBLEM_NOTICE, timeout=30)
        self.assertEqual(page.text("sink-error"), "")

    def test_4_thousands_of_files_are_staged_in_order(self):
        page = self.page
        page.wait_screen("first-import", timeout=30)
        before = len(self.staged_calls())
        # The names each staging answer lists, in the order they were copied.
        page.js(
            """
            window.stagedNames = [];
            const decode = JSON.parse;
            JSON.parse = function (text, ...rest) {
              const value = decode.call(this, text, ...rest);
              const staged = value && value.ok && value.ok.staged_files;
              if (Array.isArray(staged)) window.stagedNames.push(...staged);
              return value;
            };
            """
        )
        many = os.path.join(self.photos, b"many")
        os.makedirs(many)
        names = [f"n{i:04}.txt".encode() for i in range(1800)]
        for name in names:
            write(os.path.join(many, name), name)  # contents of their own: none is a copy
        # Relative names keep the command line short; the launch's own folder goes along.
        launch = subprocess.Popen([self.desktop.binary, *names], cwd=many, env=self.desktop.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(launch.wait(60), 0)
        wait_until(lambda: page.js("return window.stagedNames.length") >= len(names), 300, "every file to be staged")
        slices = self.staged_calls()[before:]
        self.assertEqual([len(s) for s in slices], [500, 500, 500, 300])
        self.assertEqual(page.js("return window.stagedNames"), [name.decode() for name in names])


class OpenWithoutAnInstallation(unittest.TestCase):
    def test_nothing_is_staged_and_the_setup_is_offered(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        photo = write(os.path.join(desktop.home.encode(), b"photo.jpg"), b"jpeg")
        app = desktop.start_app(files=[photo])
        page = Page(app)
        page.wait_screen("welcome", timeout=30)
        page.wait_equal(NEEDS_INSTALLATION, "return document.getElementById('open-files-notice-text').textContent")
        self.assertTrue(page.visible("open-files-notice"))
        self.assertTrue(page.visible("open-files-setup"))
        self.assertEqual(page.screen(), "welcome")
        page.click("open-files-setup")
        page.wait_screen("wizard")
        self.assertFalse(page.visible("open-files-notice"))


if __name__ == "__main__":
    unittest.main()
