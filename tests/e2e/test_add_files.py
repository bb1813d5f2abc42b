"""Files and folders brought in without dragging, and folders brought in by a drag, into a real
installation whose Sink script is the stand-in server application's real one.

"Add files…" and "Add a folder…" open the real chooser, answered from the keyboard the way a
user would (tests/e2e/choosers.py); it opens in the pictures folder that the test's
user-dirs.dirs names. A folder dropped by a real drag (tests/e2e/drag_source.cpp) is
refused and offered for import; a drop whose every item is refused lists them all.
"""

import os
import shutil
import unittest

from tests.e2e.choosers import FileChooser, notifications_while_choosing, pictures_folder
from tests.e2e.common import require_tools, wait_until
from tests.e2e.display import Desktop, drag_files
from tests.e2e.installations import archived, local_installation
from tests.e2e.page import Page


def setUpModule():
    require_tools("xdotool")


class AddFiles(FileChooser, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        cls.folder, cls.sink_dir, cls.drops = local_installation(cls.desktop)
        cls.drops = os.fsdecode(cls.drops)
        # The desktop's user folders name the pictures folder; the choosers open there.
        cls.pictures = pictures_folder(cls.desktop)
        for name in ("beach.jpg", "dunes.jpg"):
            with open(os.path.join(cls.pictures, name), "wb") as f:
                f.write(b"picture of " + name.encode())
        # A folder with subfolders, a name that clashes across them, a hidden file and a link;
        # it joins the pictures folder once the files there have been added.
        cls.album = os.path.join(cls.drops, "Holiday 2019")
        for relative, content in (
            ("day1/IMG_0001.jpg", b"first day"),
            ("day2/IMG_0001.jpg", b"second day"),
            ("day2/notes/menu.png", b"menu"),
            (".DS_Store", b"hidden"),
        ):
            os.makedirs(os.path.dirname(os.path.join(cls.album, relative)), exist_ok=True)
            with open(os.path.join(cls.album, relative), "wb") as f:
                f.write(content)
        os.symlink(os.path.join(cls.pictures, "beach.jpg"), os.path.join(cls.album, "beach-link.jpg"))
        # A finished import is told by a notification when the window is not focused (a chooser
        # may have the focus then): a stand-in notification server takes the desktop's place.
        notifications_while_choosing(cls)
        cls.app = cls.desktop.start_app(env={"GSETTINGS_BACKEND": "memory"})
        cls.page = Page(cls.app)
        # The only installation opens by itself.
        cls.page.wait_screen("connected")
        cls.page.click("connected-imports")
        cls.page.wait_screen("first-import")
        cls.page.watch_calls()

    def archived(self, name: str) -> list:
        return archived(self.folder, name.encode())

    def test_1_cancel_in_the_chooser_does_nothing(self):
        page = self.page
        for button, title, command in (("add-files", "Add files", "choose_import_files"),
                                       ("add-folder", "Add a folder", "choose_import_folder")):
            with self.subTest(button=button):
                page.click(button)
                self.press(self.chooser(title), "Escape")
                self.wait_closed()
                page.wait(f"return window.sentCalls.some((t) => t.includes('{command}'))")
        # Give the answers time to arrive by making one more call that must come after them.
        self.assertEqual(self.app.call("host_os"), "linux")
        self.assertEqual(page.sent("stage_sink_files"), [])
        self.assertEqual(page.sent("import_folder"), [])
        self.assertEqual(page.monitor.line("problem"), "")

    def test_2_add_files_stages_both_chosen_files(self):
        page = self.page
        page.click("add-files")
        dialog = self.chooser("Add files")
        # The chooser shows the pictures folder: every file in it, selected, then Open.
        self.press(dialog, "ctrl+a", "Return")
        self.wait_closed()
        page.wait("return window.sentCalls.some((t) => t.includes('stage_sink_files'))", what="the staging")
        (staged,) = page.sent("stage_sink_files")
        tokens = dict(staged)["paths"]
        self.assertEqual(len(tokens), 2)
        self.assertTrue(all(t.startswith("veskari-drop:") for t in tokens), tokens)
        for name in ("beach.jpg", "dunes.jpg"):
            wait_until(lambda: self.archived(name), 60, f"{name} in the archive")
            with open(self.archived(name)[0], "rb") as f:
                self.assertEqual(f.read(), b"picture of " + name.encode())
        self.assertEqual(page.monitor.line("problem"), "")

    def test_3_add_a_folder_imports_every_file_below_it(self):
        page = self.page
        album = os.path.join(self.pictures, "Holiday 2019")
        shutil.move(self.album, album)
        page.click("add-folder")
        dialog = self.chooser("Add a folder")
        # The chooser shows the pictures folder, whose only folder comes first: select it.
        self.press(dialog, "Down", "alt+s")
        # Counted first: all three files are new, and offered.
        offer = page.wait(
            "const b = document.querySelector('#sink-folder-offers button'); return b && b.textContent",
            what="the offer", timeout=60,
        )
        self.assertEqual(offer, "Import the 3 new files in this folder")
        self.assertEqual(page.sent("import_folder"), [])
        page.js("document.querySelector('#sink-folder-offers button').click()")
        done = f"3 files (23 bytes) from {album} went into the Sink."
        page.monitor.wait_line("folder", done, timeout=60)
        self.assertFalse(page.visible("sink-folder-import-cancel"), "nothing left to cancel")
        # What was left out is listed, in the order met: hidden items as news, the rest as problems.
        page.monitor.wait_line("note", f"{album}/.DS_Store is hidden and was skipped.")
        page.monitor.wait_line("problem", f"{album}/beach-link.jpg is a symbolic link and was skipped.")
        # Flattened into the Sink: the second IMG_0001.jpg is numbered.
        wait_until(lambda: self.archived("IMG_0001-2.jpg") and self.archived("menu.png"), 60, "the files in the archive")
        with open(self.archived("IMG_0001-2.jpg")[0], "rb") as f:
            self.assertEqual(f.read(), b"second day")
        (sent,) = page.sent("import_folder")
        self.assertTrue(dict(sent)["folder"].startswith("veskari-drop:"))

    def drag(self, *paths):
        inward = [(x, 300) for x in range(1380, 560, -60)]
        drag_files(self, self.desktop, [os.fsencode(p) for p in paths], inward, (560, 300), accepted=True)

    def test_4_a_dropped_folder_is_offered_and_imported(self):
        page = self.page
        album = os.path.join(self.drops, "Scans")
        os.makedirs(os.path.join(album, "1998"))
        for relative in ("1998/letter.png", "1998/card.png", "passport.png"):
            with open(os.path.join(album, relative), "wb") as f:
                f.write(b"scan of " + relative.encode())
        os.symlink("/etc", os.path.join(album, "system"))
        self.drag(album)
        page.monitor.wait_line("note", f"{album} is not a file.")
        offer = page.wait(
            "const b = document.querySelector('#sink-folder-offers button'); return b && b.textContent",
            what="the offer",
        )
        self.assertEqual(offer, "Import the 3 files in this folder")
        self.assertEqual(
            page.js("return document.querySelector('#sink-folder-offers .folder-offer-note').textContent"),
            "Left out, and listed after the import: 1 link.",
        )
        page.js("document.querySelector('#sink-folder-offers button').click()")
        page.monitor.wait_line("folder", f"3 files (64 bytes) from {album} went into the Sink.", timeout=60)
        page.monitor.wait_line("problem", f"{album}/system is a symbolic link and was skipped.")
        wait_until(lambda: self.archived("passport.png"), 60, "the scans in the archive")

    def test_5_every_refusal_is_listed(self):
        page = self.page
        empties = []
        for i in range(5):
            path = os.path.join(self.drops, f"empty-{i}.jpg")
            open(path, "wb").close()
            empties.append(path)
        self.drag(*empties)
        refusals = [f"{p} is empty." for p in empties]
        # Nothing could be staged: the command names the first, the page asks for the rest.
        page.monitor.wait_line("problem", "\n".join(refusals[:3]))
        self.assertTrue(page.visible("sink-notice-more"))
        self.assertEqual(page.text("sink-notice-more"), "and 2 more")
        page.click("sink-notice-more")
        page.monitor.wait_line("problem", "\n".join(refusals))
        self.assertFalse(page.visible("sink-notice-more"))
        page.click("sink-notice-dismiss")
        self.assertEqual(page.monitor.line("problem"), "")


if __name__ == "__main__":
    unittest.main()
