"""News that is no problem reads as information in the main window: a drop of photos the
archive already holds is told in the monitor's information style (the brand's bar beside it on
a soft ground, in the text colour, with "Import them anyway"), never in the problem style
(the danger colour, an alert). Its picture is the README's (packaging/screenshots/
import-monitor-known.png, copied from the artifacts folder).

The real program under Xvfb, a copy of the stand-in server application as the installation with
the replaying Sink script (page_fixtures/replay_sink.py), and real drags from another X client
(tests/e2e/drag_source.cpp), as in test_known_files.py, which tests what the notice says and does.
"""

import os
import unittest

from tests.e2e.common import artifacts_dir, require_tools, wait_until
from tests.e2e.display import Desktop, drag_files
from tests.e2e.installations import ReplaySink, server_installation
from tests.e2e.page import Page
from tests.e2e.pixels import WindowPicture

# The colours of the page's light style (ui/style.css): --brand, --soft, --ink and --danger.
STYLE = """
const root = getComputedStyle(document.documentElement);
const colour = (name) => { const probe = document.createElement('i'); probe.style.color = root.getPropertyValue(name);
  document.body.append(probe); const value = getComputedStyle(probe).color; probe.remove(); return value; };
const notice = document.getElementById('sink-notice-known'), style = getComputedStyle(notice);
const box = notice.getBoundingClientRect();
return { role: notice.getAttribute('role'), colour: style.color, bar: style.borderLeftColor,
         barWidth: style.borderLeftWidth, ground: style.backgroundColor,
         brand: colour('--brand'), soft: colour('--soft'), ink: colour('--ink'), danger: colour('--danger'),
         box: [box.left, box.top, box.width, box.height] };
"""


def rgb(css: str) -> tuple:
    return tuple(int(part) for part in css[css.index("(") + 1 : css.index(")")].split(",")[:3])


def setUpModule():
    require_tools("xdotool", "xwd")


class InformationNotice(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        home = os.path.realpath(self.desktop.home)
        folder = server_installation(os.path.join(home, "veskari"), "LOCAL_MODE=1\n")
        self.sink_dir = os.path.join(folder, "local", "sink")
        self.sink = ReplaySink(folder, self.sink_dir)
        self.sink.set(status={"sink_path": self.sink_dir})
        self.photos = os.path.join(home, "Pictures")
        os.makedirs(self.photos)
        self.app = self.desktop.start_app()
        self.page = Page(self.app)
        self.page.wait_screen("connected")
        self.page.click("connected-imports")
        self.page.wait_screen("first-import")
        (self.window,) = [w for w in self.desktop.mapped_windows() if w.role == "main"]

    def drop(self, names: list, contents: list) -> None:
        paths = []
        for name, content in zip(names, contents):
            paths.append(os.path.join(self.photos, name))
            with open(paths[-1], "wb") as f:
                f.write(content)
        inward = [(x, 300) for x in range(1380, 560, -60)]
        drag_files(self, self.desktop, [os.fsencode(p) for p in paths], inward, (560, 300), accepted=True)

    def test_photos_already_in_the_archive_are_told_as_information(self):
        contents = [f"summer photo {n}".encode() for n in range(4)]
        self.drop([f"IMG_{2041 + n}.jpg" for n in range(4)], contents)
        wait_until(lambda: len(os.listdir(self.sink_dir)) == 4 if os.path.isdir(self.sink_dir) else False, 30,
                   "the first drop in the Sink")
        # Filed, as the stand-in's worker, which moves nothing, would not say by itself. The
        # folder shown is a user's, for the picture; the drops go to the installation's own.
        filed = {"total_files": 4, "processed_files": 4, "copied_files": 4, "ingested_files": 4}
        self.sink.set(status={"sink_path": "/home/ada/Veskari/local/sink", "worker_running": False,
                              "summary": {"batches": 1, "ingested_files": 4},
                              "jobs": [{"name": "Dropped files", "phase": "complete", "status": "complete",
                                        "kind": "photos", **filed}]})
        self.page.wait_text("sink-path", "/home/ada/Veskari/local/sink", timeout=30)
        # The same photos again, copied off the camera a second time under new names, and one new.
        again = [f"IMG_2041 ({n + 1}).jpg" for n in range(3)]
        self.drop([*again, "IMG_2045.jpg"], [*contents[:3], b"a new photo"])
        wait_until(lambda: "IMG_2045.jpg" in os.listdir(self.sink_dir), 30, "the new photo in the Sink")
        self.page.monitor.wait_line(
            "known", "\n".join(["3 files are already in your archive and were not copied again:", *again]), timeout=30)
        self.assertEqual(self.page.monitor.line("problem"), "")
        self.assertTrue(self.page.visible("sink-notice-known-anyway"))

        style = self.page.js(STYLE)
        self.assertEqual(style["role"], "status", "news, not an alert")
        self.assertEqual((style["colour"], style["bar"], style["ground"]), (style["ink"], style["brand"], style["soft"]))
        self.assertNotIn(style["danger"], (style["colour"], style["bar"]))
        # As drawn: the bar and the ground in the window's own pixels.
        self.page.js("document.getElementById('sink-notice-known').scrollIntoView({ block: 'center' })")
        left, top, width, height = self.page.js(STYLE)["box"]
        self.app.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "requestAnimationFrame(() => requestAnimationFrame(() => done()));")
        picture = WindowPicture(self.desktop, self.window.xid, self.page)
        self.assertEqual(picture.pixel(left + 1, top + height / 2), rgb(style["brand"]))
        self.assertEqual(picture.pixel(left + width - 4, top + 3), rgb(style["soft"]))
        self.page.js("window.scrollTo(0, 0)")
        WindowPicture(self.desktop, self.window.xid).save(os.path.join(artifacts_dir(), "import-monitor-known.png"))


if __name__ == "__main__":
    unittest.main()
