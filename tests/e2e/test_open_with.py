"""Files given on the command line, as a file manager's "Open With" passes them: the real
program under Xvfb, a copy of the stand-in server application as the installation (its Sink
script and worker are the real ones), the program's arguments given as bytes.

What is checked: a first launch stages its files once the page has decided what to show,
names that are not UTF-8 and relative ones included; a second launch raises the window and
hands its files over; folders, missing files and stray options get the Sink's messages or are
ignored; thousands of files are staged in order; without an installation they wait, listed,
through a real setup, which stages them into the installation it made.
"""

import os
import subprocess
import unittest

from tests.e2e.common import wait_until
from tests.e2e.display import Desktop
from tests.e2e.installations import archived, local_installation
from tests.e2e.page import Page

LATIN1_NAME = b"latin1-\xe9t\xe9.jpg"  # "latin1-été.jpg" written in Latin-1
WAITS_FOR_SETUP = (
    "Veskari needs an installation on this computer before it can import files. "
    "Set it up here, and the files below will be imported once the setup ends."
)
WAITING_NAMES = "return Array.from(document.querySelectorAll('#open-files-list li'), (li) => li.textContent)"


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
        # The folder's refusal is news above its offer; of the rest, the first three, then
        # "and 1 more", which shows the last.
        page.wait_text("sink-notice-note-text", refused[0], timeout=30)
        page.monitor.wait_line("problem", "\n".join(refused[1:4]), timeout=30)
        self.assertEqual(page.text("sink-notice-more"), "and 1 more")
        page.click("sink-notice-more")
        page.monitor.wait_line("problem", "\n".join(refused[1:]), timeout=30)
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
    """Files opened before there is any installation wait in the page, listed, until a setup
    makes one. The setup is the real local-only one of the wizard (git, venv, pip offline and
    the site build of the stand-in server application, as in test_page_wizard.py): only its end
    stages the files, so nothing cheaper would show them arriving."""

    def test_files_wait_listed_through_the_setup_and_arrive_when_it_ends(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        home = os.path.realpath(desktop.home).encode()
        forgotten = write(os.path.join(home, b"forgotten.jpg"), b"jpeg dismissed")
        app = desktop.start_app(files=[forgotten])
        page = Page(app)
        page.wait_screen("welcome", timeout=30)
        page.wait_equal(["forgotten.jpg"], WAITING_NAMES)
        self.assertEqual(page.text("open-files-notice-text"), WAITS_FOR_SETUP)
        self.assertTrue(page.visible("open-files-setup"))
        # Dismiss forgets them: no later setup stages them.
        page.click("open-files-dismiss")
        self.assertFalse(page.visible("open-files-notice"))

        # Two launches, their files kept in order; a folder among them is refused at staging.
        photos = os.path.join(home, b"photos")
        os.makedirs(os.path.join(photos, b"album"))
        names = [b"a.jpg", b"b.jpg", LATIN1_NAME, b"d.png"]
        for name in names:
            write(os.path.join(photos, name), b"content of " + name)
        first = desktop.launch(*(os.path.join(photos, name) for name in names[:3]))
        self.assertEqual(first.wait(60), 0)
        page.wait_equal(["a.jpg", "b.jpg", "latin1-\ufffdt\ufffd.jpg"], WAITING_NAMES)
        self.assertFalse(page.visible("open-files-more"))
        second = desktop.launch(os.path.join(photos, b"d.png"), os.path.join(photos, b"album"))
        self.assertEqual(second.wait(60), 0)
        page.wait_text("open-files-more", "and 2 more")
        self.assertEqual(page.js(WAITING_NAMES), ["a.jpg", "b.jpg", "latin1-\ufffdt\ufffd.jpg"])
        page.click("open-files-more")
        every = ["a.jpg", "b.jpg", "latin1-\ufffdt\ufffd.jpg", "d.png", "album"]
        self.assertEqual(page.js(WAITING_NAMES), every)
        self.assertFalse(page.visible("open-files-more"))
        self.assertEqual(page.screen(), "welcome")

        # In the wizard they keep waiting, in one line, without the offer to set up.
        page.watch_calls()
        page.click("open-files-setup")
        page.wait_screen("wizard")
        self.assertTrue(page.visible("open-files-notice"))
        self.assertEqual(page.text("open-files-notice-text"), "5 opened files will be imported once the setup ends.")
        self.assertFalse(page.visible("open-files-setup"))
        self.assertFalse(page.visible("open-files-list"))

        # A setup that fails keeps them waiting: the folder exists and is no installation.
        os.makedirs(os.path.join(home, b"Taken"))
        page.type("instance-path", "~/Taken")
        page.click("wizard-next")
        page.walk_local_flow("~/Archive")
        page.click("wizard-next")
        page.wait("return document.getElementById('instance-path-error').textContent !== ''",
                  what="the refusal of the folder")
        self.assertEqual(page.text("open-files-notice-text"), "5 opened files will be imported once the setup ends.")

        # The setup that succeeds stages them into its installation, on the done screen.
        page.record_screens("screens")
        page.type("instance-path", "~/Veskari")
        page.click("wizard-next")
        page.click("wizard-next")
        page.click("local-only-choice")
        page.click("wizard-next")
        page.wait_screen("done", timeout=300)
        page.wait_text(
            "done-opened-files",
            "4 of the 5 opened files went into the import queue. The import monitor lists why the others did not.",
            timeout=60)
        self.assertTrue(page.visible("done-opened-files"))
        # The wizard's archive folder, ~/Archive, is where the worker files them.
        archive = os.path.join(home, b"Archive")
        filed = lambda name: [os.path.join(top, name) for top, _, found in os.walk(archive) if name in found]  # noqa: E731
        for name in names:
            wait_until(lambda: filed(name), 60, f"{name!r} in the new installation's archive")
            with open(filed(name)[0], "rb") as f:
                self.assertEqual(f.read(), b"content of " + name)
        self.assertEqual(filed(b"forgotten.jpg"), [])
        self.assertEqual([screen for _, screen in page.recorded("screens")][-1:], ["done"])
        self.assertNotIn("first-import", [screen for _, screen in page.recorded("screens")])
        self.assertFalse(page.visible("open-files-notice"))
        (staged,) = page.sent("stage_sink_files")
        self.assertEqual(len(dict(staged)["paths"]), 5)
        self.assertTrue(all(p.startswith("veskari-drop:") for p in dict(staged)["paths"]), staged)

        # The monitor keeps the refusal as a drop leaves it.
        page.click("done-imports")
        page.wait_screen("first-import")
        self.assertEqual(page.text("sink-notice-note-text"), os.path.join(photos, b"album").decode() + " is not a file.")
        # The history tells the batch apart as the files that waited for the setup.
        page.wait_equal(
            ["Files waiting for a setup (5 files)", "4 new · 1 skipped"],
            "const item = document.getElementById('sink-history-list').firstElementChild;"
            "return item && [item.querySelector('.history-source').textContent,"
            " item.querySelector('.history-counts').textContent]",
            what="the waiting files' batch in the history",
        )


if __name__ == "__main__":
    unittest.main()
