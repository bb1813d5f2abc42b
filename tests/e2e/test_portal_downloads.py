"""Downloads in the portal window: nothing is written without the save dialog, an existing
file is replaced only after the dialog's own question, a download that fails leaves no file,
and each end is announced with a desktop notification. The main window downloads nothing.

Real loopback servers answer with Content-Disposition: attachment; the dialog is GTK's own
(GtkFileChooserNative falls back to it where no desktop portal runs, as here) and is driven
with the keyboard through xdotool: its name field has the focus, Enter saves, Escape
cancels, Alt+R answers "Replace" in its question. Notifications go to a stand-in server on
the test's private session bus (see bus_stand_ins.NotificationServer).
"""

import os
import threading
import unittest

from tests.e2e.bus_stand_ins import NotificationServer
from tests.e2e.common import require_tools, wait_until
from tests.e2e.display import Desktop, dialog_windows, window_name, xdotool
from tests.e2e.portal import PortalDriver
from tests.e2e.servers import Site, attachment, redirect, stalled_attachment

THESIS = b"my own thesis, chapter one to seven\n" * 100



def setUpModule():
    require_tools("xdotool", gi=True)

class PortalDownloads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        home = cls.desktop.home
        cls.downloads = os.path.join(home, "Downloads")
        os.makedirs(cls.downloads)
        with open(os.path.join(cls.desktop.config_home, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        cls.notifications = NotificationServer(cls.desktop.bus_address)
        cls.addClassCleanup(cls.notifications.close)
        cls.report = os.urandom(300_000)
        cls.release = threading.Event()
        cls.addClassCleanup(cls.release.set)
        cls.site = Site(
            {
                "/go": redirect("/thesis"),
                "/thesis": attachment("thesis.odt", b"planted by the page\n"),
                "/report": attachment("report.pdf", cls.report),
                "/broken": attachment("broken.bin", os.urandom(200_000), cut_after=1000),
                "/slow": stalled_attachment("slow.iso", 1_000_000, cls.release),
            }
        )
        cls.addClassCleanup(cls.site.close)
        # The file chooser keeps its settings in memory: the test's bus has no settings service.
        cls.app = cls.desktop.start_app(env={"GSETTINGS_BACKEND": "memory"})
        cls.portal = PortalDriver(cls.desktop, cls.app)
        cls.portal.open(cls.site.url)
        cls.portal.wait_text("where", "/")
        # The user is elsewhere when a download ends: the pointer rests off the program's
        # windows, where the focus goes when the save dialog closes (no window manager here),
        # so each end is told by a notification (test_portal_download_notice.py has the note
        # a focused window shows instead).
        xdotool(cls.desktop, "mousemove", "--sync", "1599", "999")

    def setUp(self):
        self.thesis = os.path.join(self.downloads, "thesis.odt")
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))
        with open(self.thesis, "wb") as f:
            f.write(THESIS)

    def folder(self):
        return sorted(os.listdir(self.downloads))

    def dialogs(self):
        return dialog_windows(self.desktop, self.app.pid)

    def wait_dialogs(self, count, what):
        found = []

        def counted():
            found[:] = self.dialogs()
            return len(found) == count

        # The save dialog and its questions are GTK's file chooser, slow to come up in the
        # sanitizer build on a busy machine (it once took over 30 s there).
        wait_until(counted, 90, what)
        return found

    def save_dialog(self):
        (dialog,) = self.wait_dialogs(1, "the save dialog")
        self.assertEqual(window_name(self.desktop, dialog), "Save Download")
        return dialog

    def start_download(self, path):
        # A link the page follows, as a user's click would.
        self.portal.js(f"location.href = {path!r}")

    def test_existing_file_is_untouched_when_the_dialog_is_cancelled(self):
        before = len(self.notifications.seen())
        self.start_download("/go")
        dialog = self.save_dialog()
        # Nothing is written while the dialog asks.
        self.assertEqual(self.folder(), ["thesis.odt"])
        # The suggested name in the download folder is the existing file: Enter brings the
        # dialog's question; Escape answers "no", and Escape again cancels the download.
        self.portal.press("Return", dialog)
        question = next(w for w in self.wait_dialogs(2, "the dialog's question") if w != dialog)
        self.portal.press("Escape", question)
        self.wait_dialogs(1, "the question to close")
        self.portal.press("Escape", dialog)
        self.wait_dialogs(0, "the dialog to close")
        with open(self.thesis, "rb") as f:
            self.assertEqual(f.read(), THESIS)
        self.assertEqual(self.folder(), ["thesis.odt"])
        self.assertFalse(os.path.exists(os.path.join(self.desktop.home, "thesis.odt")))
        # The next download's notification is the first one since: the cancel sent none.
        self.start_download("/report")
        self.portal.press("Return", self.save_dialog())
        notes = self.notifications.wait_for(before + 1)
        self.assertEqual(notes[before][0], "Download complete")

    def test_complete_download_takes_its_name_only_when_complete(self):
        before = len(self.notifications.seen())
        self.start_download("/report")
        self.portal.press("Return", self.save_dialog())
        notes = self.notifications.wait_for(before + 1)
        self.assertEqual(notes[before], ("Download complete", f"report.pdf is saved in {self.downloads}."))
        with open(os.path.join(self.downloads, "report.pdf"), "rb") as f:
            self.assertEqual(f.read(), self.report)
        self.assertEqual(self.folder(), ["report.pdf", "thesis.odt"])

    def test_replacing_needs_the_dialogs_answer(self):
        before = len(self.notifications.seen())
        self.start_download("/thesis")
        dialog = self.save_dialog()
        self.portal.press("Return", dialog)
        question = next(w for w in self.wait_dialogs(2, "the dialog's question") if w != dialog)
        self.portal.press("alt+r", question)
        notes = self.notifications.wait_for(before + 1)
        self.assertEqual(notes[before], ("Download complete", f"thesis.odt is saved in {self.downloads}."))
        with open(self.thesis, "rb") as f:
            self.assertEqual(f.read(), b"planted by the page\n")
        self.assertEqual(self.folder(), ["thesis.odt"])

    def test_failed_download_leaves_nothing(self):
        before = len(self.notifications.seen())
        self.start_download("/broken")
        self.portal.press("Return", self.save_dialog())
        notes = self.notifications.wait_for(before + 1)
        title, body = notes[before]
        self.assertEqual(title, "Download failed")
        # Sizes as GLib writes them, with a no-break space before the unit.
        self.assertEqual(body, "broken.bin was not saved: the server sent only 1.0\u00a0kB of 200.0\u00a0kB.")
        self.assertEqual(self.folder(), ["thesis.odt"])
        with open(self.thesis, "rb") as f:
            self.assertEqual(f.read(), THESIS)

    def test_running_download_writes_only_a_hidden_file_and_can_be_cancelled(self):
        self.start_download("/slow")
        self.portal.press("Return", self.save_dialog())
        # While it runs, the data goes to hidden files beside the chosen name: ours, and the
        # temporary one GIO writes through when WebKit replaces ours (".goutputstream-…",
        # there or not depending on how far the writing has got).
        wait_until(
            lambda: any(n.startswith(".veskari-download-") for n in self.folder()), 30, "the hidden partial file"
        )
        self.assertEqual([n for n in self.folder() if n != "thesis.odt" and not n.startswith(".")], [])
        # The row's "Cancel download" (Alt+C) ends it, and nothing of it stays. The user is
        # back at the window for it: the pointer over the window, as it is for a user who
        # types there (with it elsewhere the key went unheard now and then).
        window = str(int(self.portal.window().xid, 16))
        xdotool(self.desktop, "mousemove", "--sync", "--window", window, "600", "400")
        self.addCleanup(xdotool, self.desktop, "mousemove", "--sync", "1599", "999")
        self.portal.press("alt+c")
        wait_until(lambda: self.folder() == ["thesis.odt"], 30, "the partial files to go")
        self.release.set()

    def test_main_window_downloads_nothing(self):
        # The page itself tries a download (a link with `download`); the main window refuses it.
        self.app.run_js(
            """
            const link = document.createElement('a');
            link.href = URL.createObjectURL(new Blob(['planted'], { type: 'application/octet-stream' }));
            link.download = 'planted.txt';
            document.body.append(link);
            link.click();
            link.remove();
            done(null);
            """
        )
        # Then a download in the portal: its dialog is the only one that ever opens, and the
        # folder holds only what the portal's download saved.
        before = len(self.notifications.seen())
        self.start_download("/report")
        self.portal.press("Return", self.save_dialog())
        self.notifications.wait_for(before + 1)
        self.assertEqual(self.folder(), ["report.pdf", "thesis.odt"])
        for folder in (self.desktop.home, self.downloads):
            self.assertNotIn("planted.txt", os.listdir(folder))


if __name__ == "__main__":
    unittest.main()
