"""`choose_folder` with the real folder chooser: the page starts the call and does not wait for
it, the dialog opens on the program's own display, and a user at the keyboard answers it.

The dialog is GTK's own, answered from the keyboard the way a user would
(tests/e2e/choosers.py): a typed location, its "Select" button, Escape. Folders are real ones
in the test's temporary home.
"""

import os
import re
import subprocess
import unittest

from tests.e2e.choosers import FileChooser
from tests.e2e.common import require_tools
from tests.e2e.display import Desktop, window_name
from tests.e2e.page import Page

NOT_TEXT = "This folder's name cannot be used here; choose another folder."


def setUpModule():
    require_tools("xdotool", "xprop")


class FolderChooser(FileChooser, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        cls.home = os.path.realpath(cls.desktop.home)
        cls.archive = os.path.join(cls.home, "Archive")
        for year in ("2019", "2020"):
            os.makedirs(os.path.join(cls.archive, year))
        cls.elsewhere = os.path.join(os.path.realpath(cls.desktop.root), "disk", "photos from 2003")
        os.makedirs(cls.elsewhere)
        # A folder whose name is Latin-1 bytes, not UTF-8 ("café"), alone in its parent.
        cls.odd_parent = os.path.join(cls.home, "Odd")
        os.makedirs(os.path.join(os.fsencode(cls.odd_parent), b"caf\xe9"))
        # The file chooser keeps its settings in memory: the test's bus has no settings service.
        cls.app = cls.desktop.start_app(env={"GSETTINGS_BACKEND": "memory"})

    # -- the call, started and answered separately --------------------------------------------

    def start_choosing(self, start, title="Choose the archive folder"):
        """Calls choose_folder without waiting; `answer` waits for the outcome."""
        self.app.driver.execute_script(
            "window.chosenFolder = desktopBridge.call('choose_folder', arguments[0])"
            ".then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));",
            {"title": title, "start": start},
        )

    def answer(self):
        result = self.app.run_js("window.chosenFolder.then(done);")
        return ("ok", result.get("value")) if result["ok"] else ("error", result.get("error"))

    # -- the dialog (the rest is choosers.FileChooser's) ---------------------------------------

    def window_property(self, xid, name):
        return subprocess.run(
            ["xprop", "-id", xid, name], env=self.desktop.env, capture_output=True, text=True, timeout=30
        ).stdout

    # -- the tests ----------------------------------------------------------------------------

    def test_typed_folder_is_the_answer(self):
        (main,) = self.desktop.mapped_windows("main")
        for typed, expected in (
            (os.path.join(self.archive, "2019"), os.path.join(self.archive, "2019")),
            ("~/Archive/2020", os.path.join(self.archive, "2020")),
            (self.elsewhere, self.elsewhere),
        ):
            with self.subTest(typed=typed):
                self.start_choosing("~", title="Where is your archive?")
                dialog = self.chooser()
                self.assertEqual(window_name(self.desktop, dialog), "Where is your archive?")
                # It belongs to the main window and blocks it while it asks.
                transient = re.search(r"window id # (0x[0-9a-f]+)", self.window_property(dialog, "WM_TRANSIENT_FOR"))
                self.assertIsNotNone(transient)
                self.assertEqual(int(transient.group(1), 16), int(main.xid, 16))
                self.assertIn("_NET_WM_STATE_MODAL", self.window_property(dialog, "_NET_WM_STATE"))
                self.type_location(dialog, typed)
                self.assertEqual(self.answer(), ("ok", expected))
                self.wait_closed()

    def test_the_wizards_choose_buttons_fill_their_fields(self):
        page = Page(self.app)
        page.js("veskariPageTest.beginWizard()")
        page.wait_screen("wizard")
        for step, field, button, typed, expected in [
            (0, "instance-path", "instance-path-choose", self.elsewhere, self.elsewhere),
            (1, "archive-root", "archive-root-choose", "~/Archive/2019", os.path.join(self.archive, "2019")),
        ]:
            with self.subTest(field=field):
                page.js(f"veskariPageTest.state.wizardStep = {step}; veskariPageTest.updateWizard();")
                page.click(button)
                dialog = self.chooser()
                self.assertEqual(window_name(self.desktop, dialog),
                                 {"instance-path": "Choose the Veskari folder", "archive-root": "Choose the archive folder"}[field])
                self.type_location(dialog, typed)
                page.wait_equal(expected, f"return document.getElementById('{field}').value")
                self.assertEqual(page.focused(), field)
                self.wait_closed()
        # Cancelled, the field keeps what it had.
        page.click("archive-root-choose")
        self.press(self.chooser(), "Escape")
        self.wait_closed()
        page.wait_focused("archive-root")
        self.assertEqual(page.value("archive-root"), os.path.join(self.archive, "2019"))

    def test_closing_without_choosing_answers_null(self):
        for how in ("Escape", "the window manager's close button"):
            with self.subTest(how=how):
                self.start_choosing(self.archive)
                dialog = self.chooser()
                if how == "Escape":
                    self.press(dialog, "Escape")
                else:
                    self.desktop.close_window(dialog)
                self.assertEqual(self.answer(), ("ok", None))
                self.wait_closed()

    def test_where_the_chooser_opens(self):
        # Selecting right away answers the folder the chooser shows, with nothing selected in it.
        for start, expected in (
            (os.path.join(self.archive, "2019"), os.path.join(self.archive, "2019")),
            (self.elsewhere, self.elsewhere),
            (os.path.join(self.archive, "2021", "March"), self.archive),
            (os.path.join(self.elsewhere, "missing") + "/", self.elsewhere),
            ("~/Archive/2020", os.path.join(self.archive, "2020")),
            ("~/Archive/typo", self.archive),
            ("~", self.home),
            ("", self.home),
            ("Archive", self.home),
        ):
            with self.subTest(start=start):
                self.start_choosing(start)
                self.press(self.chooser(), "alt+s")
                self.assertEqual(self.answer(), ("ok", expected))
                self.wait_closed()

    def test_second_call_answers_null_while_the_first_stays_open(self):
        self.start_choosing(self.archive)
        dialog = self.chooser()
        # The serial commands are not held up by the open chooser either.
        self.assertEqual(self.app.call("host_os"), "linux")
        self.assertIsNone(self.app.call("choose_folder", {"title": "Another", "start": "~"}))
        self.assertEqual(self.dialogs(), [dialog])
        self.type_location(dialog, os.path.join(self.archive, "2020"))
        self.assertEqual(self.answer(), ("ok", os.path.join(self.archive, "2020")))

    def test_folder_name_that_is_not_text_is_refused(self):
        self.start_choosing(self.odd_parent)
        # The only entry of the list, selected with the keyboard, then "Select".
        self.press(self.chooser(), "Down", "alt+s")
        self.assertEqual(self.answer(), ("error", NOT_TEXT))


if __name__ == "__main__":
    unittest.main()
