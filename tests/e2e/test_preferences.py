"""The Preferences screen in the real program: Ctrl+, opens it (a real key press through GTK's
accelerators, the native "app" event and the page's router), a folder added through the real
folder chooser (answered from the keyboard as a user would: tests/e2e/choosers.py) is watched, a photo written
there afterwards reaches the installation by itself, and the files it held before are only
offered. The installation is a local-only copy of the stand-in server application, whose worker
files what reaches the Sink into its archive.
"""

import json
import os
import unittest

from tests.e2e.choosers import FileChooser, pictures_folder
from tests.e2e.common import require_tools, wait_until
from tests.e2e.display import Desktop
from tests.e2e.installations import archived, local_installation
from tests.e2e.page import Page


def setUpModule():
    require_tools("xdotool")


class Preferences(FileChooser, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        cls.folder, cls.sink_dir, _ = local_installation(cls.desktop)
        # The choosers open in the pictures folder the desktop's user folders name; its only
        # folder is the one to watch, which holds one photo already.
        cls.pictures = pictures_folder(cls.desktop)
        cls.camera = os.path.join(cls.pictures, "Camera")
        os.makedirs(cls.camera)
        with open(os.path.join(cls.camera, "before.jpg"), "wb") as f:
            f.write(b"a photo taken before the folder was watched")
        cls.app = cls.desktop.start_app(env={"GSETTINGS_BACKEND": "memory"})
        cls.page = Page(cls.app)
        # The only installation opens by itself.
        cls.page.wait_screen("connected")

    def main_window(self):
        (main,) = [w for w in self.desktop.mapped_windows("main") if w.pid == self.app.pid]
        return main

    def arrived(self, name):
        """Whether `name` reached the installation: still in its Sink, or filed by its worker."""
        return os.path.exists(os.path.join(os.fsdecode(self.sink_dir), name)) or archived(self.folder, name.encode())

    def test_ctrl_comma_opens_preferences_and_a_watched_folder_fills_the_archive(self):
        page = self.page
        self.press(self.main_window().xid, "ctrl+comma")
        page.wait_screen("preferences")
        self.assertTrue(page.visible("preferences-no-folders"))
        self.assertIn("Importing is a copy, never a sync", page.text("preferences-copy-note"))
        page.wait_text("preferences-address", "No address saved.")
        self.assertEqual(page.text("preferences-no-certificates"), "None.")

        page.click("preferences-add-folder")
        self.press(self.chooser("Add a folder"), "Down", "alt+s")
        self.wait_closed()
        offer = page.wait(
            "const b = document.querySelector('.watched-folder button[id$=\"-offer\"]'); return b && b.textContent",
            what="the offer of the photo already there", timeout=60,
        )
        self.assertEqual(offer, "Also import the 1 file already in it")
        page.wait("const l = document.querySelector('.watched-state'); return l && l.textContent.startsWith('Watching')",
                  what="the folder watched")
        with open(os.path.join(self.desktop.config_home, "veskari", "watched-folders.json")) as f:
            listed = json.load(f)["folders"]
        self.assertEqual([(f["path"], f["paused"]) for f in listed], [(self.camera, False)])

        # A photo written there now reaches the installation by itself.
        with open(os.path.join(self.camera, "new.jpg"), "wb") as f:
            f.write(b"a photo taken after")
        wait_until(lambda: self.arrived("new.jpg"), 90, "the new photo in the installation")
        self.assertFalse(self.arrived("before.jpg"), "the photo there before is only offered")
        page.js("document.querySelector('.watched-folder button[id$=\"-offer\"]').click()")
        wait_until(lambda: self.arrived("before.jpg"), 90, "the photo there before, once asked for")

        # Paused from its row, the folder takes nothing; resumed, what came meanwhile goes in.
        page.js("document.querySelector('.watched-folder button[id$=\"-pause\"]').click()")
        page.wait("const l = document.querySelector('.watched-state'); return l && l.textContent === 'Paused.'",
                  what="the folder paused")
        self.assertEqual(page.js("return document.querySelector('.watched-folder button[id$=\"-pause\"]').textContent"),
                         "Resume")
        with open(os.path.join(self.camera, "while-paused.jpg"), "wb") as f:
            f.write(b"a photo taken while paused")
        page.js("document.querySelector('.watched-folder button[id$=\"-pause\"]').click()")
        wait_until(lambda: self.arrived("while-paused.jpg"), 90, "the photo taken while paused, once resumed")

        # Stopped watching: the row goes, the list is empty, and the archive keeps its copies.
        page.js("document.querySelector('.watched-folder button[id$=\"-remove\"]').click()")
        page.wait("return document.querySelector('.watched-folder') === null", what="the row gone")
        self.assertTrue(page.visible("preferences-no-folders"))
        with open(os.path.join(self.desktop.config_home, "veskari", "watched-folders.json")) as f:
            self.assertEqual(json.load(f)["folders"], [])
        self.assertTrue(self.arrived("new.jpg"))

        # Escape goes back where Ctrl+, came from.
        self.press(self.main_window().xid, "Escape")
        page.wait_screen("connected")


if __name__ == "__main__":
    unittest.main()
