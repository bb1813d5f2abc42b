"""The import monitor in the real program: snapshots, job rows, the pipeline, the worker start,
drops and the Sink and portal buttons.

The installation is a real copy of the stand-in server application, set up local-only, but
its Sink script is replaced by a stand-in (page_fixtures/replay_sink.py): the page's view of
the queue is what is tested here, so the script replays snapshots from a file that the test
rewrites, and records every run, "process" (the worker) included. Copying dropped files into
the Sink is the real stage_sink_files, with tokens the program itself handed out for the files
(Page.hand_over: a second launch with them, as "Open With" makes). `xdg-open` is a recording stand-in on PATH
(tests/sink/fixtures/recording_xdg_open.py), so no file manager opens.
"""

import json
import os
import shutil
import tempfile
import unittest

from selenium.webdriver.common.keys import Keys

from tests.e2e.common import wait_until
from tests.e2e.display import Desktop, drag_files
from tests.e2e.installations import (ReplaySink, SOURCE_DIR, local_installation, read, server_installation,
                                     write)
from tests.e2e.page import Page

READY = "Your Sink is ready for its first import."
CONTEXT_SENTENCE = (
    ". Your archive can now connect these files with dates, people and documents from the next source you add."
)
DROP_TITLE = "Drop files into your local pipeline"
DROP_DETAIL = "Photos, documents, messages and supported exports stay on this computer."
STARTED = "Import worker started. Watching progress…"
IDLE = "Nothing queued or running"

def job(name, phase, status, kind="photos", **counts):
    return dict(name=name, phase=phase, status=status, kind=kind, **counts)


class ImportMonitor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="veskari-monitor-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch, True)
        bin_dir = os.path.join(cls.scratch, "bin")
        os.makedirs(bin_dir)
        recorder = os.path.join(SOURCE_DIR, "tests", "sink", "fixtures", "recording_xdg_open.py")
        write(os.path.join(bin_dir, "xdg-open"), f'#!/bin/sh\nexec /usr/bin/python3 "{recorder}" "$@"\n', 0o755)
        cls.xdg_record = os.path.join(cls.scratch, "xdg-open.json")

        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        cls.folder = server_installation(os.path.join(os.path.realpath(cls.desktop.home), "veskari"), "LOCAL_MODE=1\n")
        cls.sink_dir = os.path.join(cls.folder, "local", "sink")
        cls.sink = ReplaySink(cls.folder, cls.sink_dir)
        cls.app = cls.desktop.start_app(
            env={
                "PATH": bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
                "VESKARI_XDG_OPEN_RECORD": cls.xdg_record,
            }
        )
        cls.page = Page(cls.app)

        # The way in: the only installation opens by itself, then "View import monitor".
        page = cls.page
        page.wait_screen("connected")
        page.click("connected-imports")
        page.wait_screen("first-import")

    def setUp(self):
        # Every case starts from an idle queue that the page has seen, which also clears the
        # page's memory of a worker start.
        self.sink.set(status={"sink_path": self.sink_dir})
        self.page.wait_equal(
            [self.sink_dir, READY, ""],
            "return ['sink-path', 'sink-summary', 'sink-error'].map((id) => document.getElementById(id).textContent)",
        )
        self.page.js("return document.activeElement && document.activeElement.blur()")

    def polls_after(self, count, more=2, subcommand="status"):
        """Waits until the Sink script has run `more` times since it had run `count` times."""
        wait_until(lambda: len(self.sink.runs(subcommand)) >= count + more, 30, f"{more} more {subcommand} runs")

    # -- what a snapshot shows ----------------------------------------------------------

    def test_snapshots_render_summary_rows_and_pipeline(self):
        cases = [
            (
                "nothing known yet",
                {},
                {"path": "", "summary": READY, "rows": [], "marks": ["", "", "", ""]},
            ),
            (
                "one batch, failed",
                {"sink_path": "/data/sink", "summary": {"batches": 1, "eta_seconds": None},
                 "jobs": [job("Holiday.zip", "failed", "failed", kind="export",
                              error="The export is damaged.\nExport it again.")]},
                {"path": "/data/sink", "summary": "1 batch · 0 ingested · 0 remaining · " + IDLE,
                 "rows": [{"name": "Holiday.zip", "label": "Needs attention",
                           "meta": "The export is damaged.\nExport it again.", "bar": None}],
                 "marks": ["", "", "", ""]},
            ),
            (
                "running and queued",
                {"sink_path": "/data/sink", "worker_running": True,
                 "summary": {"batches": 3, "ingested_files": 120, "remaining_files": 40, "eta_seconds": 61,
                             "running": 1},
                 "jobs": [job("Camera roll", "indexing", "running", processed_files=12, total_files=40,
                              copied_files=10, skipped_files=2, eta_seconds=30),
                          job("Family chat", "received", "queued", kind="whatsapp", processed_files=0)]},
                {"path": "/data/sink",
                 "summary": "3 batches · 120 ingested · 40 remaining · About 2 min remaining" + CONTEXT_SENTENCE,
                 "rows": [{"name": "Camera roll", "label": "Indexing",
                           "meta": "12 of 40 files · 10 ingested · 2 already indexed · About 1 min remaining",
                           "bar": "30%"},
                          {"name": "Family chat", "label": "Waiting in Sink",
                           "meta": "0 of ? sources · 0 ingested · 0 already indexed", "bar": None}],
                 "marks": ["done", "done", "active", ""]},
            ),
            (
                "totals unknown or overrun, a phase without a label",
                {"worker_running": True, "summary": {"batches": 2, "remaining_files": 5, "eta_seconds": 0, "running": 2},
                 "jobs": [job("Scans", "verifying", "running", kind="scanner", processed_files=3, total_files=0),
                          job("Phone", "copying", "running", processed_files=9, total_files=4, copied_files=9)]},
                {"path": "", "summary": "2 batches · 0 ingested · 5 remaining · About 1 min remaining",
                 "rows": [{"name": "Scans", "label": "verifying",
                           "meta": "3 of ? sources · 0 ingested · 0 already indexed · Estimating time remaining",
                           "bar": "8%"},
                          {"name": "Phone", "label": "Copying to archive",
                           "meta": "9 of 4 files · 9 ingested · 0 already indexed",
                           "bar": "100%"}],
                 "marks": ["active", "", "", ""]},
            ),
            (
                "all complete",
                {"summary": {"batches": 2, "ingested_files": 1, "remaining_files": 0, "eta_seconds": None},
                 "jobs": [job("<b>one</b>.jpg", "complete", "complete", processed_files=1, total_files=1,
                              copied_files=1),
                          job("Mail", "complete", "complete", kind="mbox", processed_files=2, total_files=2,
                              copied_files=1, skipped_files=1)]},
                {"path": "", "summary": "2 batches · 1 ingested · 0 remaining · " + IDLE + CONTEXT_SENTENCE,
                 "rows": [{"name": "<b>one</b>.jpg", "label": "Ready in archive",
                           "meta": "1 of 1 file · 1 ingested · 0 already indexed", "bar": None},
                          {"name": "Mail", "label": "Ready in archive",
                           "meta": "2 of 2 sources · 1 ingested · 1 already indexed", "bar": None}],
                 "marks": ["done", "done", "done", "done"]},
            ),
        ]
        processes = len(self.sink.runs("process"))
        for name, snapshot, expected in cases:
            with self.subTest(name):
                self.sink.set(status=snapshot)
                self.page.monitor.wait_state(expected, what=name)
                self.assertEqual(self.page.text("sink-error"), "")
        self.assertEqual(self.page.js("return document.querySelectorAll('#sink-queue b').length"), 0)
        self.assertEqual(len(self.sink.runs("process")), processes, "no queued work, no worker")

    def test_a_failing_poll_keeps_the_last_picture(self):
        shown = {"summary": {"batches": 1, "ingested_files": 3}, "worker_running": True,
                 "jobs": [job("Kept", "complete", "complete", total_files=3, processed_files=3, copied_files=3)]}
        self.sink.set(status=shown)
        page = self.page
        page.wait("return document.querySelectorAll('#sink-queue .job').length === 1")
        before = page.monitor.state()
        self.sink.set(fail={"status": "The import queue file is damaged."})
        page.monitor.wait_error("The import queue file is damaged.")
        self.assertEqual(page.monitor.state(), before)

    # -- starting the worker --------------------------------------------------------------

    def test_worker_starts_once_per_stretch_of_queued_work(self):
        page = self.page
        started = len(self.sink.runs("process"))
        queued = {"summary": {"batches": 1, "queued": 2, "remaining_files": 2}, "worker_running": False}
        self.sink.set(status=queued)
        wait_until(lambda: len(self.sink.runs("process")) == started + 1, 30, "the page to start the worker")
        # Later polls that still see queued work and no worker start nothing more.
        self.polls_after(len(self.sink.runs("status")), 3)
        self.assertEqual(len(self.sink.runs("process")), started + 1)

        # The worker stopped with an error: said so, and no automatic restart.
        self.sink.set(status=dict(queued, worker_error="The archive disk is full."))
        stopped = "The import worker stopped: The archive disk is full. Try Process now."
        page.monitor.wait_error(stopped)
        self.polls_after(len(self.sink.runs("status")), 2)
        self.assertEqual(len(self.sink.runs("process")), started + 1)

        # "Process now" does start it, and the next poll shows the state again.
        page.record_texts("processLabels", "process-sink")
        page.click("process-sink")
        wait_until(lambda: len(self.sink.runs("process")) == started + 2, 30, "Process now to start the worker")
        page.monitor.wait_error(stopped)
        page.wait("return !document.getElementById('process-sink').disabled")
        self.assertEqual([text for _, text in page.recorded("processLabels")], ["Process now", "Processing…", "Process now"])

        # Idle once: the next stretch of queued work gets its own start.
        self.sink.set(status={"summary": {"batches": 1}})
        page.monitor.wait_error("")
        self.sink.set(status=queued)
        wait_until(lambda: len(self.sink.runs("process")) == started + 3, 30, "a start for the new queue")

    def test_worker_that_cannot_start(self):
        page = self.page
        processes = len(self.sink.runs("process"))
        page.record_texts("problems", "sink-notice-problem-text")
        self.sink.set(status={"summary": {"queued": 1}}, fail={"ensure": "The Sink folder is on a disk that is not mounted."})
        page.wait(
            "return window.problems.some(([, text]) => text.endsWith('The Sink folder is on a disk that is not mounted.'))"
        )
        self.sink.set(status={})
        page.wait("return !document.getElementById('process-sink').disabled"
                  " && document.getElementById('process-sink').textContent === 'Process now'")
        self.assertEqual(len(self.sink.runs("process")), processes)

    # -- drops -------------------------------------------------------------------------

    def test_drops_are_staged_and_the_worker_started(self):
        page = self.page
        drops = os.path.join(self.scratch, "drops")
        os.makedirs(os.path.join(drops, "album"), exist_ok=True)
        files = [write(os.path.join(drops, "a.jpg"), "jpeg"), os.path.join(drops, "album"),
                 write(os.path.join(drops, "b c.txt"), "text")]
        write(os.path.join(self.sink_dir, "a.jpg"), "already here")
        hold = os.path.join(self.scratch, "release-staging")
        # worker_running, so that only the drop's own start runs the worker.
        after = {"sink_path": self.sink_dir, "worker_running": True,
                 "summary": {"batches": 1, "remaining_files": 2, "running": 1},
                 "jobs": [job("Dropped files", "received", "running", total_files=2)]}
        self.sink.set(status=after, hold={"ensure": hold})
        processes = len(self.sink.runs("process"))

        page.deliver_drag({"type": "enter", "paths": files})
        page.deliver_drag({"type": "over"})
        self.assertTrue(page.monitor.dragging())
        page.deliver_drag({"type": "leave"})
        self.assertFalse(page.monitor.dragging())

        page.record_texts("titles", "sink-drop-title")
        page.record_texts("problems", "sink-notice-problem-text")
        page.record_texts("info", "sink-notice-info")
        # Staging takes only files the program handed over: the drop carries real tokens.
        tokens = page.hand_over(files)
        page.deliver_drag({"type": "enter", "paths": files})
        page.deliver_drag({"type": "drop", "paths": files, "tokens": tokens})
        page.monitor.wait_drop_zone(
            ["3 files entering the pipeline…", "Copying locally. Nothing is being uploaded.", "drop-zone busy"])
        write(hold, "")
        page.monitor.wait_drop_zone(
            ["2 files received", "Watching them move through classification and indexing…", "drop-zone"])
        page.monitor.wait_drop_title(DROP_TITLE, timeout=10)
        self.assertEqual(page.text("sink-drop-detail"), DROP_DETAIL)

        titles = page.recorded("titles")
        self.assertEqual([text for _, text in titles],
                         [DROP_TITLE, "3 files entering the pipeline…", "2 files received", DROP_TITLE])
        self.assertGreaterEqual(titles[3][0] - titles[2][0], 2550, "the texts return 2600 ms after the drop settled")
        # The folder's refusal (news above the offer to import its files, not a failure) and the
        # start each have their own place in the notice line, which the poll does not rewrite.
        folder_message = files[1] + " is not a file."
        self.assertEqual(page.text("sink-notice-note-text"), folder_message)
        self.assertNotIn(folder_message, [text for _, text in page.recorded("problems")], "not said as a problem")
        self.assertIn(STARTED, [text for _, text in page.recorded("info")])
        self.assertEqual(page.text("sink-error"), "")
        self.assertEqual(sorted(os.listdir(self.sink_dir)), ["a-2.jpg", "a.jpg", "b c.txt"])
        self.assertEqual(read(os.path.join(self.sink_dir, "a-2.jpg")), "jpeg")
        self.assertTrue(all(os.path.exists(path) for path in files), "dropped items stay where they were")
        self.assertEqual(len(self.sink.runs("process")), processes + 1)
        self.assertEqual(page.monitor.state()["rows"][0]["name"], "Dropped files")

        # Only a folder: its message, and the title keeps the count until the reset.
        page.record_texts("titles", "sink-drop-title")
        page.record_texts("notes", "sink-notice-note-text")
        page.deliver_drag({"type": "drop", "paths": [files[1]], "tokens": page.hand_over([files[1]])})
        page.wait("return window.notes.some(([, text]) => text === '') && window.notes.at(-1)[1] === arguments[0]",
                  folder_message)
        self.assertNotIn(folder_message, [text for _, text in page.recorded("problems")], "not said as a problem")
        page.monitor.wait_drop_title(DROP_TITLE, timeout=10)
        self.assertEqual([text for _, text in page.recorded("titles")],
                         [DROP_TITLE, "1 file entering the pipeline…", DROP_TITLE])
        self.assertEqual(len(self.sink.runs("process")), processes + 1)
        for name in ("a-2.jpg", "b c.txt"):
            os.remove(os.path.join(self.sink_dir, name))

    def test_real_drop_from_another_window(self):
        # A real XDND drag from another X client (tests/e2e/drag_source.cpp) onto the window.
        photo = write(os.path.join(self.scratch, "real-drop", "sunset.png"), "png")
        # Let go where the last step of the way in lands (600, 300).
        drag_files(self, self.desktop, [photo], [(x, 300) for x in range(1380, 600, -60)], release_at=(600, 300), accepted=True)
        wait_until(lambda: os.path.exists(os.path.join(self.sink_dir, "sunset.png")), 30, "the photo in the Sink")
        self.page.monitor.wait_drop_title(DROP_TITLE, timeout=10)
        os.remove(os.path.join(self.sink_dir, "sunset.png"))

    # -- the Sink folder and the portal ----------------------------------------------------

    def test_open_sink_from_the_button_and_the_drop_zone(self):
        page = self.page
        actions = [
            ("Open Sink button", lambda: page.click("open-sink")),
            ("click on the drop zone", lambda: page.click("sink-drop")),
            ("Enter on the drop zone", lambda: page.element("sink-drop").send_keys(Keys.ENTER)),
            ("Space on the drop zone", lambda: page.element("sink-drop").send_keys(Keys.SPACE)),
        ]
        for name, action in actions:
            with self.subTest(name):
                if os.path.exists(self.xdg_record):
                    os.remove(self.xdg_record)
                action()
                wait_until(lambda: os.path.exists(self.xdg_record), 30, "xdg-open to run")
                self.assertEqual(json.loads(read(self.xdg_record))["args"], [self.sink_dir])

        self.sink.set(fail={"ensure": "The Sink could not be prepared."})
        page.click("open-sink")
        page.monitor.wait_error("The Sink could not be prepared.")

    def test_portal_and_context_buttons_start_the_local_portal_once(self):
        page = self.page
        driver = self.app.driver
        self.assertEqual(page.js("return veskariPageTest.state.activePortalUrl"), "")
        page.click_button("Explore WhatsApp")
        base = page.wait("return veskariPageTest.state.activePortalUrl", timeout=60)
        self.assertRegex(base, r"^http://127\.0\.0\.1:\d+/$")

        def portal_address():
            handles = [h for h in driver.window_handles if h != self.app.main_handle]
            if not handles:
                return None
            driver.switch_to.window(handles[0])
            try:
                return driver.execute_script("return location.href")
            finally:
                driver.switch_to.window(self.app.main_handle)

        wait_until(lambda: portal_address() == base + "store/?app=whatsapp", 30, "the app store page")
        page.click_button("Explore Inbox")
        wait_until(lambda: portal_address() == base + "store/?app=webmail", 30, "the Inbox page")
        page.click("open-portal")
        wait_until(lambda: portal_address() == base, 30, "the portal's start page")
        self.assertEqual(page.js("return veskariPageTest.state.activePortalUrl"), base)
        self.assertEqual(page.text("sink-error"), "")
        # The portal window would cover the main window for a later drop.
        (portal,) = self.desktop.mapped_windows("portal")
        self.desktop.close_window(portal.xid)
        self.desktop.wait_for_windows(lambda ws: not [w for w in ws if w.role == "portal"], what="the portal to close")

    # -- notices that agree with the snapshot ----------------------------------------------

    def test_the_start_notice_goes_once_nothing_is_queued_or_running(self):
        page = self.page
        busy = {"sink_path": self.sink_dir, "worker_running": True,
                "summary": {"batches": 1, "remaining_files": 1, "running": 1},
                "jobs": [job("photo.jpg", "copying", "running", total_files=1)]}
        self.sink.set(status=busy)
        page.monitor.wait_summary("1 batch · 0 ingested · 1 remaining · Estimating time remaining")
        page.click("process-sink")
        page.wait_text("sink-notice-info", STARTED)
        # The notice would fade by itself after a few seconds; here only a snapshot may end it.
        page.js("for (const timer of veskariPageTest.state.noticeTimers) clearTimeout(timer)")
        self.polls_after(len(self.sink.runs("status")), 2)
        self.assertEqual(page.text("sink-notice-info"), STARTED, "kept while the worker works")

        self.sink.set(status={"sink_path": self.sink_dir,
                              "summary": {"batches": 1, "ingested_files": 1, "remaining_files": 0, "queued": 0,
                                          "running": 0},
                              "jobs": [job("photo.jpg", "complete", "complete", total_files=1, processed_files=1,
                                           copied_files=1)]})
        page.wait_equal(
            ["1 batch · 1 ingested · 0 remaining · " + IDLE + CONTEXT_SENTENCE, True, ""],
            "const info = document.getElementById('sink-notice-info');"
            "return [document.getElementById('sink-summary').textContent, info.hidden, info.textContent]",
        )


class HandCopiedFiles(unittest.TestCase):
    """The monitor on a real copy of the stand-in server application with its own Sink script:
    a file copied into the Sink folder by hand, with no command of the program involved, shows
    at the next polls, while an idle monitor leaves the script alone. The installation's
    interpreter (.venv/bin/python3) is a shell script that logs each run's subcommand and then
    runs the real python3, so the script's runs can be counted."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        cls.folder, sink, _photos = local_installation(cls.desktop)
        cls.sink_dir = os.fsdecode(sink)
        cls.runs_log = os.path.join(cls.desktop.root, "sink-runs.log")
        python = os.path.join(cls.folder, ".venv", "bin", "python3")
        os.remove(python)
        write(python, f"#!/bin/sh\nprintf '%s\\n' \"$2\" >> '{cls.runs_log}'\nexec /usr/bin/python3 \"$@\"\n", 0o755)
        cls.app = cls.desktop.start_app()
        cls.page = Page(cls.app)
        page = cls.page
        # The only installation opens by itself.
        page.wait_screen("connected")
        page.watch_calls()
        page.click("connected-imports")
        page.wait_screen("first-import")

    def status_runs(self) -> int:
        try:
            return read(self.runs_log).splitlines().count("status")
        except FileNotFoundError:
            return 0

    def polls(self) -> int:
        return len(self.page.sent("sink_status"))

    def test_a_file_copied_in_by_hand_shows_and_idle_polls_run_no_script(self):
        page = self.page
        page.monitor.wait_summary(READY)
        # Opening the monitor reads the Sink twice (the first run says where it is); then the
        # polls go on and the script does not run again.
        polls = self.polls()
        wait_until(lambda: self.polls() >= polls + 2, 30, "two polls")
        runs, polls = self.status_runs(), self.polls()
        wait_until(lambda: self.polls() >= polls + 4, 30, "four more polls")
        self.assertEqual(self.status_runs(), runs, "idle polls answered from the last snapshot")

        # By hand: the Sink folder made (nothing has opened it yet) and a copy written in
        # place, as a file manager makes it. The script last ran a few seconds ago, so well
        # within its 30 s refresh only the watches can show it.
        os.makedirs(self.sink_dir)
        with open(os.path.join(self.sink_dir, "holiday.jpg"), "wb") as f:
            f.write(b"jpeg from the camera")
        page.wait("return [...document.querySelectorAll('#sink-queue .job-name')]"
                  ".some((name) => name.textContent === 'holiday.jpg')", timeout=10, what="the hand-copied file")
        # The page starts the worker for it; its progress shows without any further command.
        page.wait_equal(
            ["1 batch · 1 ingested · 0 remaining · " + IDLE + CONTEXT_SENTENCE, ["Ready in archive"], ""],
            "return [document.getElementById('sink-summary').textContent,"
            " [...document.querySelectorAll('#sink-queue .job-state')].map((label) => label.textContent),"
            " document.getElementById('sink-notice-info').hidden ? '' : document.getElementById('sink-notice-info').textContent]",
            timeout=60,
        )
        self.assertEqual(os.listdir(self.sink_dir), [])
        self.assertEqual(page.text("sink-error"), "")


if __name__ == "__main__":
    unittest.main()
