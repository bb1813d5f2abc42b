"""Files the archive or the queue already holds, in the real program: a drop of them is told in
a notice that lists them, and "Import them anyway" hands exactly those over again.

Drops are real drags (tests/e2e/drag_source.cpp) onto the main window of a real installation,
a copy of the stand-in server application, with the real import record in the test's data
folder. Its Sink script is the replaying stand-in (page_fixtures/replay_sink.py), whose worker
moves nothing, so what a drop copied stays in the Sink, where the record finds it again.
"""

import os
import unittest

from tests.e2e.common import require_tools, wait_until
from tests.e2e.display import Desktop, drag_files
from tests.e2e.installations import ReplaySink, server_installation
from tests.e2e.page import Page

KNOWN = (
    "return document.getElementById('sink-notice-known').hidden ? '' "
    ": document.getElementById('sink-notice-known-text').textContent"
)
PROBLEM = (
    "return document.getElementById('sink-notice-problem').hidden ? '' "
    ": document.getElementById('sink-notice-problem-text').textContent"
)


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
        self.assertEqual(page.js(KNOWN), "")

        # The same contents under other names, beside one new file.
        copies = [self.photo(f"copy of {name}", f"photo number {n}".encode()) for n, name in enumerate(names)]
        fresh = self.photo("fresh.jpg", b"a new photo")
        self.drag(copies[0], fresh, *copies[1:])
        listed = [f"copy of {name}" for name in names]
        page.wait_equal("\n".join(["5 files are already in your archive and were not copied again:", *listed[:3]]),
                        KNOWN, timeout=30)
        self.assertEqual(self.sink_names(), sorted(names + ["fresh.jpg"]))
        self.assertEqual(page.js(PROBLEM), "", "a deliberate skip is no failure")
        self.assertTrue(page.visible("sink-notice-known-anyway"))
        self.assertEqual(page.text("sink-notice-known-more"), "and 2 more")
        page.click("sink-notice-known-more")
        page.wait_equal("\n".join(["5 files are already in your archive and were not copied again:", *listed]), KNOWN)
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
        page.wait_equal("", KNOWN)
        self.assertEqual(page.js(PROBLEM), "")

    def test_one_known_file_is_told_in_the_singular(self):
        page = self.page
        self.drag(self.photo("once.jpg", b"one of a kind"))
        wait_until(lambda: "once.jpg" in self.sink_names(), 30, "the first drop in the Sink")
        self.drag(self.photo("once again.jpg", b"one of a kind"))
        page.wait_equal("1 file is already in your archive and was not copied again:\nonce again.jpg", KNOWN, timeout=30)
        self.assertFalse(page.visible("sink-notice-known-more"))
        self.assertNotIn("once again.jpg", self.sink_names())


if __name__ == "__main__":
    unittest.main()
