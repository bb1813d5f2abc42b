"""Files the archive or the queue already holds, in the real program: a drop of them is told in
a notice that lists them, and "Import them anyway" hands exactly those over again; a folder
chosen with "Add a folder…" is counted first, and only its new files are offered.

Installations are real copies of the stand-in server application, with the real import
record in the test's data folder. Drops are real drags (tests/e2e/drag_source.cpp); for them
the Sink script is the replaying stand-in (page_fixtures/replay_sink.py), whose worker moves
nothing, so what a drop copied stays in the Sink, where the record finds it again. Folders are
chosen in the real chooser, answered from the keyboard (tests/e2e/choosers.py), and imported
by the stand-in's own Sink script and worker into an archive folder named by ARCHIVE_ROOT.
"""

import os
import unittest

from tests.e2e.choosers import FileChooser, notifications_while_choosing, pictures_folder
from tests.e2e.common import require_tools, wait_until
from tests.e2e.display import Desktop, drag_files
from tests.e2e.installations import ReplaySink, archived, server_installation
from tests.e2e.page import Page

# The history's batches as the list shows them, newest first.
HISTORY = """
return Array.from(document.getElementById('sink-history-list').children, (item) => ({
  when: item.querySelector('.history-when').textContent,
  source: item.querySelector('.history-source').textContent,
  counts: item.querySelector('.history-counts').textContent,
  state: item.querySelector('.history-state') ? item.querySelector('.history-state').textContent : '',
}));
"""


def history_lines(page):
    """The history as (source, counts, state) lines, each batch also showing a date and time."""
    batches = page.js(HISTORY)
    for batch in batches:
        if not batch["when"]:
            raise AssertionError(f"a batch without its date and time: {batch!r}")
    return [(b["source"], b["counts"], b["state"]) for b in batches]


def setUpModule():
    require_tools("xdotool")


class KnownDrops(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        home = os.path.realpath(cls.desktop.home)
        cls.folder = server_installation(os.path.join(home, "veskari"), "LOCAL_MODE=1\n")
        cls.sink_dir = os.path.join(cls.folder, "local", "sink")
        cls.sink = ReplaySink(cls.folder, cls.sink_dir)
        cls.sink.set(status={"sink_path": cls.sink_dir})
        cls.photos = os.path.join(home, "Pictures")
        os.makedirs(cls.photos)
        cls.app = cls.desktop.start_app()
        cls.page = Page(cls.app)
        cls.page.wait_screen("connected")
        cls.page.click("connected-imports")
        cls.page.wait_screen("first-import")
        cls.page.watch_calls()

    def photo(self, name, content):
        path = os.path.join(self.photos, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def drag(self, *paths):
        inward = [(x, 300) for x in range(1380, 560, -60)]
        drag_files(self, self.desktop, [os.fsencode(p) for p in paths], inward, (560, 300), accepted=True)

    def sink_names(self):
        return sorted(os.listdir(self.sink_dir)) if os.path.isdir(self.sink_dir) else []

    def test_a_drop_of_known_files_says_so_and_imports_them_anyway_on_request(self):
        page = self.page
        names = [f"IMG_{n}.jpg" for n in range(1, 6)]
        first = [self.photo(name, f"photo number {n}".encode()) for n, name in enumerate(names)]
        self.drag(*first)
        wait_until(lambda: self.sink_names() == names, 30, "the first drop in the Sink")
        self.assertEqual(page.monitor.line("known"), "")

        # The same contents under other names, beside one new file.
        copies = [self.photo(f"copy of {name}", f"photo number {n}".encode()) for n, name in enumerate(names)]
        fresh = self.photo("fresh.jpg", b"a new photo")
        self.drag(copies[0], fresh, *copies[1:])
        listed = [f"copy of {name}" for name in names]
        already = "5 files are already in your archive and were not copied again:"
        page.monitor.wait_line("known", "\n".join([already, *listed[:3]]), timeout=30)
        self.assertEqual(self.sink_names(), sorted(names + ["fresh.jpg"]))
        self.assertEqual(page.monitor.line("problem"), "", "a deliberate skip is no failure")
        self.assertTrue(page.visible("sink-notice-known-anyway"))
        self.assertEqual(page.text("sink-notice-known-more"), "and 2 more")
        page.click("sink-notice-known-more")
        page.monitor.wait_line("known", "\n".join([already, *listed]))
        self.assertFalse(page.visible("sink-notice-known-more"))

        # The override hands over exactly the five known files again, by the tokens of the drop.
        (_, dropped) = page.sent("stage_sink_files")
        tokens = dict(dropped)["paths"]
        page.click("sink-notice-known-anyway")
        page.wait("return window.sentCalls.some((t) => t.includes('stage_sink_files_anyway'))", what="the override")
        (anyway,) = page.sent("stage_sink_files_anyway")
        self.assertEqual(dict(anyway)["paths"], [tokens[0], *tokens[2:]])
        wait_until(lambda: len(self.sink_names()) == 11, 30, "the copies made anyway")
        self.assertEqual(self.sink_names(), sorted(names + listed + ["fresh.jpg"]))
        with open(os.path.join(self.sink_dir, "copy of IMG_3.jpg"), "rb") as f:
            self.assertEqual(f.read(), b"photo number 2")
        page.monitor.wait_line("known", "")
        self.assertEqual(page.monitor.line("problem"), "")

        # Each hand-over is a batch of the history, the one that left files out too.
        wait_until(lambda: len(history_lines(page)) == 3, 30, "three batches in the history")
        self.assertEqual(history_lines(page), [
            ("Dropped files (5 files)", "5 new", ""),
            ("Dropped files (6 files)", "1 new · 5 already in the archive", ""),
            ("Dropped files (5 files)", "5 new", ""),
        ])

    def test_one_known_file_is_told_in_the_singular(self):
        page = self.page
        self.drag(self.photo("once.jpg", b"one of a kind"))
        wait_until(lambda: "once.jpg" in self.sink_names(), 30, "the first drop in the Sink")
        self.drag(self.photo("once again.jpg", b"one of a kind"))
        page.monitor.wait_line("known", "1 file is already in your archive and was not copied again:\nonce again.jpg",
                               timeout=30)
        self.assertFalse(page.visible("sink-notice-known-more"))
        self.assertNotIn("once again.jpg", self.sink_names())


OFFER = "const b = document.querySelector('#sink-folder-offers button'); return b ? b.textContent : ''"
OFFER_NOTE = "const n = document.querySelector('#sink-folder-offers .folder-offer-note'); return n ? n.textContent : ''"


class KnownFolders(FileChooser, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        home = os.path.realpath(cls.desktop.home)
        cls.folder = os.path.join(home, "veskari")
        cls.archive = os.path.join(cls.folder, "local", "archive")
        server_installation(cls.folder, f"LOCAL_MODE=1\nARCHIVE_ROOT={cls.archive}\n")
        cls.sink_dir = os.path.join(cls.folder, "local", "sink")
        # The desktop's user folders name the pictures folder; the choosers open there.
        cls.pictures = pictures_folder(cls.desktop)
        # A finished import is told by a notification while a chooser has the focus.
        notifications_while_choosing(cls)
        cls.app = cls.desktop.start_app(env={"GSETTINGS_BACKEND": "memory"})
        cls.page = Page(cls.app)
        cls.page.wait_screen("connected")
        cls.page.click("connected-imports")
        cls.page.wait_screen("first-import")
        cls.page.watch_calls()

    def choose_only_folder(self):
        """"Add a folder…", and in the chooser (which shows the pictures folder) its only folder."""
        self.page.click("add-folder")
        self.press(self.chooser("Add a folder"), "Down", "alt+s")
        self.wait_closed()

    def archived_photos(self):
        """The photos in the archive, by name (the worker's manifests left out: it writes them in
        its own time)."""
        return sorted(name for _, _, names in os.walk(self.archive) for name in names if name.endswith(".jpg"))

    def test_the_same_folder_twice_copies_nothing_the_second_time(self):
        page = self.page
        trip = os.path.join(self.pictures, "Trip 2021")
        photos = {"harbour.jpg": b"the harbour at dawn", "market.jpg": b"the fish market", "ferry.jpg": b"on the ferry"}
        os.makedirs(trip)
        for name, content in photos.items():
            with open(os.path.join(trip, name), "wb") as f:
                f.write(content)

        self.choose_only_folder()
        page.wait_equal("Import the 3 new files in this folder", OFFER, timeout=60, what="the offer")
        self.assertEqual(page.js(OFFER_NOTE), "")
        self.assertEqual(page.sent("import_folder"), [], "nothing is imported before the user asks")
        page.js("document.querySelector('#sink-folder-offers button').click()")
        page.monitor.wait_line("folder", f"3 files (46 bytes) from {trip} went into the Sink.", timeout=60)
        for name in photos:
            wait_until(lambda: archived(self.folder, name.encode()), 60, f"{name} in the archive")
        self.assertEqual(self.archived_photos(), sorted(photos))
        sink_files = lambda: [n for n in os.listdir(self.sink_dir) if not n.startswith(".")]  # noqa: E731
        wait_until(lambda: sink_files() == [], 60, "the worker to have emptied the Sink")

        # The second time, the count finds every file in the archive: the import copies nothing
        # and says so, and only the override is offered.
        self.choose_only_folder()
        page.wait_equal("Import them anyway", OFFER, timeout=60, what="the override")
        self.assertEqual(page.js(OFFER_NOTE), "Nothing new in this folder: all 3 files are already in your archive.")
        self.assertEqual(page.monitor.line("folder"), f"0 files (0 bytes) from {trip} went into the Sink.")
        self.assertEqual(len(page.sent("count_folder_import")), 2)
        self.assertEqual(len(page.sent("import_folder")), 2)
        self.assertEqual(page.sent("import_folder_anyway"), [])
        self.assertEqual(sink_files(), [])
        self.assertEqual(self.archived_photos(), sorted(photos))

        # The history has both imports of the folder, the second with the files it left out.
        expected = [
            ("Folder “Trip 2021”", "0 new · 3 already in the archive", ""),
            ("Folder “Trip 2021”", "3 new", ""),
        ]
        wait_until(lambda: history_lines(page) == expected, 30, "both imports in the history")
        page.js("document.querySelector('#sink-history-list summary').click()")
        known = page.wait(
            "const d = document.querySelector('#sink-history-list details');"
            "return d.open && Array.from(d.getElementsByTagName('li'), (li) => li.textContent)",
            what="the batch's files",
        )
        self.assertEqual(sorted(known), sorted(os.path.join(trip, name) for name in photos))

        # Kept across runs: the record's file holds the history for the next start.
        self.app.close()
        type(self).app = self.desktop.start_app(env={"GSETTINGS_BACKEND": "memory"})
        type(self).page = page = Page(self.app)
        page.wait_screen("connected")
        page.click("connected-imports")
        page.wait_screen("first-import")
        wait_until(lambda: history_lines(page) == expected, 30, "the history after a restart")

    def test_then_a_dropped_folder_offers_only_its_new_files(self):
        page = self.page
        drops = os.path.join(os.path.realpath(self.desktop.home), "drops")
        album = os.path.join(drops, "Album")
        os.makedirs(album)
        single = os.path.join(drops, "lighthouse.jpg")
        for path, content in ((single, b"the lighthouse at noon"), (os.path.join(album, "lighthouse copy.jpg"),
                              b"the lighthouse at noon"), (os.path.join(album, "dunes.jpg"), b"the dunes")):
            with open(path, "wb") as f:
                f.write(content)
        page.deliver_drag({"type": "drop", "paths": [single]})
        wait_until(lambda: "lighthouse.jpg" in os.listdir(self.sink_dir) or archived(self.folder, b"the lighthouse at noon"),
                   60, "the single photo in the Sink or the archive")

        # The drop's offer counts the folder's files; its click counts them against the archive
        # and offers only the new one.
        page.deliver_drag({"type": "drop", "paths": [album]})
        page.wait_equal("Import the 2 files in this folder", OFFER, timeout=60, what="the drop's offer")
        page.js("document.querySelector('#sink-folder-offers button').click()")
        page.wait_equal("Import the 1 new file in this folder", OFFER, timeout=60, what="the counted offer")
        self.assertEqual(page.js(OFFER_NOTE), "1 is already in your archive")
        page.js("document.querySelector('#sink-folder-offers button').click()")
        page.monitor.wait_line("folder", f"1 file (9 bytes) from {album} went into the Sink.", timeout=60)


if __name__ == "__main__":
    unittest.main()
