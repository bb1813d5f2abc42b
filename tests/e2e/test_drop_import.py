"""Real drops into a real installation: a file manager's drag (tests/e2e/drag_source.cpp,
driven by XTest pointer events) onto the real program, staged by stage_sink_files into a copy
of the stand-in server application whose Sink script (scripts/sink.py) is the real one.

What is checked: names that are not UTF-8 arrive in the Sink byte for byte, the notice line
keeps staging messages while the poll runs, drops on other screens open the monitor, "Back"
and Escape leave it (stopping the poll), without an installation a drop says where to set
one up (on the installation list with one configured installation among others, the drop goes
to that one), and a finished import is told by a desktop notification while the window is not
focused (a stand-in notification server on the private session bus,
tests/e2e/notification_server.cpp, takes the place of the desktop's), and a path the program
did not hand over (a key under ~/.ssh) cannot be staged through the bridge.
"""

import json
import os
import queue
import subprocess
import threading
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from tests.e2e.common import wait_until
from tests.e2e.display import Desktop, drag_files
from tests.e2e.installations import archived, bare_installation, local_installation
from tests.e2e.page import Page

STARTED = "Import worker started. Watching progress…"
NO_INSTALLATION = (
    "To import files, set up Veskari on this computer or open one of its installations here, "
    "then drop them again."
)
LATIN1_NAME = b"latin1-\xe9t\xe9.jpg"  # "latin1-été.jpg" written in Latin-1
NOTICES = """
const $ = (id) => document.getElementById(id);
return [$('sink-notice-note').hidden ? '' : $('sink-notice-note-text').textContent,
        $('sink-notice-info').hidden ? '' : $('sink-notice-info').textContent];
"""


def shown(path: bytes) -> str:
    """The readable form of a path, as the page gets it: each bad byte is U+FFFD."""
    return path.decode("utf-8", errors="replace")


class DropImport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        cls.folder, cls.sink_dir, cls.drops = local_installation(cls.desktop)
        # A second configured installation: a start then asks which one, and a drop on that
        # list has nowhere to go yet.
        bare_installation(os.path.join(os.path.realpath(cls.desktop.home), "Documents", "Veskari"), "LOCAL_MODE=1\n")
        cls.photo = os.path.join(cls.drops, LATIN1_NAME)
        with open(cls.photo, "wb") as f:
            f.write(b"jpeg from 2003")
        cls.album = os.path.join(cls.drops, b"alb\xfcm")
        os.makedirs(cls.album)
        cls.app = cls.desktop.start_app()
        cls.page = Page(cls.app)
        cls.page.wait_screen("instances")
        cls.page.watch_calls()

    def drag(self, *paths: bytes, release_at=(560, 300)):
        inward = [(x, release_at[1]) for x in range(1380, release_at[0], -60)]
        drag_files(self, self.desktop, paths, inward, release_at, accepted=True)

    def status_polls(self) -> int:
        return len(self.page.sent("sink_status"))

    def open_installation(self):
        page = self.page
        if page.screen() == "instances":
            page.driver.find_element("css selector", "#instance-list > button").click()
        page.wait_screen("connected")

    def test_1_drop_without_an_installation_says_where_to_set_one_up(self):
        page = self.page
        self.assertEqual(page.screen(), "instances")
        self.drag(self.photo)
        page.wait_text("instances-error", NO_INSTALLATION)
        self.assertEqual(page.screen(), "instances")
        self.assertEqual(page.sent("stage_sink_files"), [])
        self.assertFalse(os.path.exists(self.sink_dir) and os.listdir(self.sink_dir))

    def archived(self, name: bytes) -> list:
        return archived(self.folder, name)

    def worker_log(self) -> str:
        log = os.path.join(self.folder, "local", "state", "sink-worker.log")
        if not os.path.exists(log):
            return ""
        with open(log, encoding="utf-8") as f:
            return f.read()

    def test_2_latin1_names_arrive_byte_for_byte_and_the_notices_stay(self):
        page = self.page
        self.open_installation()
        # A drop on the connected screen opens the monitor and stages there; the worker
        # files the copy, under the exact bytes of its name, in the archive.
        self.drag(self.photo)
        page.wait_screen("first-import")
        wait_until(lambda: self.archived(LATIN1_NAME), 60, "the photo in the archive")
        with open(self.archived(LATIN1_NAME)[0], "rb") as f:
            self.assertEqual(f.read(), b"jpeg from 2003")
        wait_until(lambda: not os.listdir(self.sink_dir), 60, "the Sink to be emptied by the worker")

        # The same file twice in one drop, with a folder: it goes in once, under its own name,
        # and the folder's refusal, in its readable form, stays while the poll goes on.
        page.record_texts("info", "sink-notice-info")
        self.drag(self.photo, self.photo, self.album)
        sink = shown(self.sink_dir)
        name = shown(LATIN1_NAME)
        wait_until(lambda: f"already in the archive: {sink}/{name}" in self.worker_log(), 60,
                   f"the worker to meet {name}")
        self.assertNotIn("import-2.jpg", self.worker_log(), "a file dropped twice at once is copied once")
        refusal = shown(self.album) + " is not a file."
        # The start is told, and goes again as soon as a poll shows the quick worker done.
        page.wait("return window.info.some(([, text]) => text === arguments[0])", STARTED)
        page.monitor.wait_line("note", refusal)
        polls = self.status_polls()
        wait_until(lambda: self.status_polls() >= polls + 3, 30, "three more polls")
        self.assertEqual(page.js(NOTICES)[0], refusal, "the poll leaves the notice alone")
        self.assertEqual(page.text("sink-error"), "")
        colours = page.js(
            "return ['sink-notice-note', 'sink-notice-info', 'sink-error']"
            ".map((id) => getComputedStyle(document.getElementById(id)).color)"
        )
        self.assertNotEqual(colours[0], colours[2], "a folder's refusal is news, not in the error colour")
        self.assertNotEqual(colours[1], colours[2], "progress not in the error colour")
        # Progress fades by itself; the folder's line stays until the next drop.
        page.wait_equal([refusal, ""], NOTICES, timeout=15)

        staged = page.sent("stage_sink_files")
        self.assertEqual([len(dict(call)["paths"]) for call in staged], [1, 3])
        for call in staged:
            self.assertTrue(all(p.startswith("veskari-drop:") for p in dict(call)["paths"]), call)

    def test_3_back_and_escape_leave_the_monitor_and_stop_the_poll(self):
        page = self.page
        if page.screen() != "first-import":
            self.open_installation()
        escape = lambda: ActionChains(page.driver).send_keys(Keys.ESCAPE).perform()  # noqa: E731
        for label, leave in [("Back", lambda: page.click("sink-back")), ("Escape", escape)]:
            with self.subTest(label):
                if page.screen() != "first-import":
                    page.click("connected-imports")
                    page.wait_screen("first-import")
                page.wait("return veskariPageTest.state.sinkTimer !== 0", what="the poll to run on the monitor")
                leave()
                page.wait_screen("connected")
                self.assertEqual(page.js("return veskariPageTest.state.sinkTimer"), 0, "leaving stops the poll")
                page.click("connected-imports")
                page.wait_screen("first-import")
                polls = self.status_polls()
                wait_until(lambda: self.status_polls() >= polls + 2, 30, "the poll to resume")

    def test_4_notifications_only_while_unfocused_and_their_click_opens_the_monitor(self):
        page = self.page
        server = subprocess.Popen([os.environ["VESKARI_E2E_NOTIFICATION_SERVER"]], env=self.desktop.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        lines: "queue.Queue[str]" = queue.Queue()
        self.addCleanup(lambda: (server.stdin.close(), server.wait(30), server.stdout.close()))
        threading.Thread(target=lambda: [lines.put(line.strip()) for line in server.stdout], daemon=True).start()
        self.assertEqual(lines.get(timeout=30), "ready")

        if page.screen() != "first-import":
            self.open_installation()
            page.click("connected-imports")
            page.wait_screen("first-import")
        (main,) = self.desktop.mapped_windows("main")
        xdotool = lambda *args: self.desktop.x("xdotool", *map(str, args))  # noqa: E731

        def finish_an_import(name: bytes):
            told = len(page.sent("notify_import"))
            with open(os.path.join(self.sink_dir, name), "wb") as f:
                f.write(b"scan of " + name)  # content of its own: the archive skips copies it has
            wait_until(lambda: len(page.sent("notify_import")) > told, 60, "the page to tell of the finished import")
            return dict(page.sent("notify_import")[-1])

        # Focused: the monitor says it all, and the desktop is not bothered.
        xdotool("windowfocus", "--sync", int(main.xid, 16))
        told = finish_an_import(b"focused.png")
        self.assertEqual(told, {"title": "Import finished", "body": "1 file reached your archive."})

        # Another window has the focus: the notification comes, with a click that brings the
        # window back on the monitor even after the user left it.
        other = subprocess.Popen(
            [os.environ["VESKARI_E2E_DRAG_SOURCE"], "1300", "600", "/dev/null"], env=self.desktop.env,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
        )
        self.addCleanup(lambda: (other.stdin.close(), other.wait(30), other.stdout.close()))
        self.assertEqual(other.stdout.readline().strip(), "ready")
        xdotool("windowfocus", "--sync", xdotool("search", "--name", "^veskari drag source$").split()[0])
        finish_an_import(b"unfocused.png")
        shown = json.loads(lines.get(timeout=30))
        self.assertEqual((shown["summary"], shown["body"]), ("Import finished", "1 file reached your archive."))
        self.assertIn("default", shown["actions"])
        self.assertTrue(lines.empty(), "one notification, for the unfocused window only")

        page.click("sink-back")
        page.wait_screen("connected")
        server.stdin.write(f"invoke {shown['id']} default\n")
        server.stdin.flush()
        page.wait_screen("first-import")
        page.wait("return veskariPageTest.state.sinkTimer !== 0", what="the poll to run again")

    def test_5_a_path_the_program_did_not_hand_over_is_not_staged(self):
        key = os.path.join(os.path.realpath(self.desktop.home), ".ssh", "id_rsa")
        os.makedirs(os.path.dirname(key), exist_ok=True)
        with open(key, "w") as f:
            f.write("PRIVATE KEY")
        outcome = self.app.outcome("stage_sink_files", {"instancePath": self.folder, "paths": [key, "~/.ssh/id_rsa"]})
        self.assertEqual(
            outcome,
            ("error", key + " was not handed over by the desktop; drop it or open it with Veskari.", "string"),
        )
        self.assertNotIn(b"id_rsa", os.listdir(self.sink_dir) if os.path.exists(self.sink_dir) else [])


class DropOnTheListWithOneConfiguredInstallation(unittest.TestCase):
    def test_the_drop_goes_to_the_only_configured_installation(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        folder, _, drops = local_installation(desktop)
        # An unfinished installation beside it: the start lists both and opens neither.
        bare_installation(os.path.join(os.path.realpath(desktop.home), "Documents", "Veskari"))
        photo = os.path.join(drops, b"scan.png")
        with open(photo, "wb") as f:
            f.write(b"png of a postcard")
        page = Page(desktop.start_app())
        page.wait_screen("instances")
        self.assertEqual(page.js("return veskariPageTest.state.activeInstancePath"), "")
        page.watch_calls()
        drag_files(self, desktop, [photo], [(x, 300) for x in range(1380, 560, -60)], (560, 300), accepted=True)
        page.wait_screen("first-import")
        self.assertEqual(page.js("return veskariPageTest.state.activeInstancePath"), folder)
        wait_until(lambda: archived(folder, b"scan.png"), 60, "the scan in the archive")
        with open(archived(folder, b"scan.png")[0], "rb") as f:
            self.assertEqual(f.read(), b"png of a postcard")
        (staged,) = page.sent("stage_sink_files")
        self.assertEqual(dict(staged)["instancePath"], folder)
        self.assertEqual(page.text("instances-error"), "")


if __name__ == "__main__":
    unittest.main()
