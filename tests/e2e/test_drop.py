"""File drops on the main window: a real XDND drag from another X client (a small GTK drag
source, tests/e2e/drag_source.cpp) driven by XTest pointer events (xdotool)."""

import os
import re
import unittest

from tests.e2e.common import wait_until
from tests.e2e.display import DRAG_SOURCE_AT, desktop_with_app, drag_files


class FileDrops(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop, cls.app = desktop_with_app(cls.addClassCleanup)
        cls.files = []
        for name in ("photo.jpg", "clip with spaces.mp4", "été.txt"):
            path = os.path.join(cls.desktop.home, name)
            with open(path, "w") as f:
                f.write(name)
            cls.files.append(path)

    def setUp(self):
        # The page's handler and, to prove nothing slips through, the browser's own drop events.
        self.app.run_js(
            """
            window.dragEvents = [];
            window.browserDrops = 0;
            if (!window.listening) {
              window.listening = true;
              for (const kind of ["dragenter", "dragover", "drop"])
                document.addEventListener(kind, () => { window.browserDrops += 1; }, true);
            }
            desktopBridge.onFileDrag((event) => window.dragEvents.push(event)).then((off) => {
              window.stopListening = off;
              done(null);
            });
            """
        )
        self.addCleanup(lambda: self.app.driver.execute_script("window.stopListening()"))

    def drag(self, path_points, release_at, files=None):
        drag_files(self, self.desktop, files or self.files, path_points, release_at)

    def page_origin(self):
        """Where the page's top left corner is on the screen: below the window's header bar,
        inside its edges. Drop positions are the page's own."""
        (main,) = self.desktop.mapped_windows("main")
        info = self.desktop.x("xwininfo", "-id", main.xid)
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
        inner_width, inner_height = self.app.driver.execute_script("return [innerWidth, innerHeight]")
        side = (main.width - inner_width) // 2
        return x + side, y + main.height - inner_height - side

    def events(self):
        return self.app.driver.execute_script("return window.dragEvents")

    def test_drop_of_three_files(self):
        inward = [(x, 300) for x in range(1380, 480, -60)]
        self.drag(inward, release_at=(520, 410))
        events = wait_until(
            lambda: (e := self.events()) and e[-1]["payload"]["type"] == "drop" and e, 30, "the drop event"
        )
        kinds = [e["payload"]["type"] for e in events]
        self.assertEqual(kinds[0], "enter")
        self.assertEqual(set(kinds[1:-1]), {"over"})
        enter, drop = events[0]["payload"], events[-1]["payload"]
        self.assertEqual(enter["paths"], self.files)
        self.assertNotIn("tokens", enter)
        tokens = drop.pop("tokens")
        left, top = self.page_origin()
        self.assertEqual(drop, {"type": "drop", "paths": self.files, "position": {"x": 520 - left, "y": 410 - top}})
        self.assertEqual(len(set(tokens)), len(self.files), "one token per dropped path")
        for event in events[1:-1]:
            self.assertEqual(sorted(event["payload"]), ["position", "type"])
        self.assertEqual(self.app.driver.execute_script("return window.browserDrops"), 0)
        self.assertEqual(self.app.driver.current_url, "veskari://app/index.html")

    def test_drop_of_a_name_that_is_not_utf8(self):
        # The page reads U+FFFD for the bad bytes; the token is what leads back to them.
        latin1 = os.path.join(os.fsencode(self.desktop.home), b"latin1-\xe9t\xe9.jpg")
        with open(latin1, "wb") as f:
            f.write(b"jpeg")
        self.drag([(x, 300) for x in range(1380, 480, -60)], release_at=(520, 410), files=[latin1])
        events = wait_until(
            lambda: (e := self.events()) and e[-1]["payload"]["type"] == "drop" and e, 30, "the drop event"
        )
        drop = events[-1]["payload"]
        self.assertEqual(drop["paths"], [os.path.join(self.desktop.home, "latin1-\ufffdt\ufffd.jpg")])
        self.assertEqual(len(drop["tokens"]), 1)
        self.assertRegex(drop["tokens"][0], r"^veskari-drop:[0-9a-f]{32}$")

    def test_drag_that_leaves_again(self):
        in_and_out = [(x, 300) for x in range(1380, 900, -60)] + [(x, 300) for x in range(900, 1380, 60)]
        self.drag(in_and_out, release_at=(DRAG_SOURCE_AT[0] + 100, DRAG_SOURCE_AT[1] + 100))
        events = wait_until(
            lambda: (e := self.events()) and e[-1]["payload"]["type"] == "leave" and e, 30, "the leave event"
        )
        kinds = [e["payload"]["type"] for e in events]
        self.assertEqual(kinds[0], "enter")
        self.assertNotIn("drop", kinds)
        self.assertEqual(events[-1], {"payload": {"type": "leave"}})
        self.assertEqual(self.app.driver.execute_script("return window.browserDrops"), 0)


if __name__ == "__main__":
    unittest.main()
