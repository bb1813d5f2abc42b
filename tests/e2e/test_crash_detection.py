"""The harness itself: a program that dies by a signal, or logs a GLib warning, fails the test
that ran it, whether WebDriver started it or the test did.

The crash is a real segmentation fault of the real program: gdb sends its main thread to
address 0. (A SIGSEGV sent with kill() would not do: the JavaScript engine handles SIGSEGV for
its own purposes and ignores one that no fault caused.) The warning is GTK's own, caused by a
locale the C library does not have.
"""

import os
import shutil
import subprocess
import unittest

from tests.e2e.common import wait_until
from tests.e2e.display import Desktop
from tests.e2e.program import ProgramCrashed, process_ended


def segfault(pid: int) -> None:
    """Makes process ``pid`` fault: its main thread jumps to address 0."""
    subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "set $pc = 0", "-ex", "detach"],
                   check=True, capture_output=True, timeout=120)


def setUpModule():
    if not shutil.which("gdb"):
        from tests.e2e.common import skip_file

        skip_file("gdb is not installed")


class CrashDetection(unittest.TestCase):
    def test_a_program_started_by_webdriver_that_crashes_is_reported(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        app = desktop.start_app()
        segfault(app.pid)
        wait_until(lambda: process_ended(app.pid), 30, "the program to die")
        with self.assertRaises(ProgramCrashed) as caught:
            app.close()
        self.assertCrashed(app.pid, str(caught.exception))
        self.forget_core(str(caught.exception))
        # Reported once: the desktop's own close has nothing more to say.
        desktop.close()

    def test_a_program_that_ends_normally_is_not_reported(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        app = desktop.start_app()
        (main,) = desktop.wait_for_windows(lambda ws: [w for w in ws if w.role == "main"], what="the main window")
        desktop.close_window(main.xid)
        wait_until(lambda: process_ended(app.pid), 30, "the program to end after its last window")
        self.assertEqual(app.ending(), {"exit": 0})
        app.close()

    def test_a_program_ended_by_webdriver_and_the_harness_is_not_reported(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        app = desktop.start_app()
        app.close()  # WebDriver's session end, then SIGTERM: the program quits cleanly
        self.assertEqual(app.ending(), {"exit": 0})

    def test_a_launched_program_that_crashes_is_reported(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        process = desktop.launch()
        desktop.wait_for_windows(lambda ws: [w for w in ws if w.pid == process.pid], what="the main window")
        segfault(process.pid)
        process.wait(60)
        with self.assertRaises(ProgramCrashed) as caught:
            desktop.close()
        self.assertCrashed(process.pid, str(caught.exception))
        self.forget_core(str(caught.exception))

    def test_a_warning_the_program_logs_is_reported(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        process = desktop.launch(env={"LC_ALL": "xx_XX.UTF-8"})
        desktop.wait_for_windows(lambda ws: [w for w in ws if w.pid == process.pid], what="the main window")
        with self.assertRaises(ProgramCrashed) as caught:
            desktop.close()
        self.assertRegex(str(caught.exception), r"the program logged: \d+ WARNING Gtk: Locale not supported")

    def assertCrashed(self, pid: int, text: str) -> None:  # noqa: N802 (unittest's naming)
        # Under AddressSanitizer the fault is reported, then the program aborts or exits.
        self.assertRegex(text, rf"the program \(process {pid}\) ended (by signal SIGSEGV|by signal SIGABRT|with a "
                               r"sanitizer report)")
        if "SIGSEGV" not in text:
            self.assertIn("AddressSanitizer: SEGV", text)

    def forget_core(self, text: str) -> None:
        """Removes the core file a deliberate crash left among the artifacts."""
        if "; core file: " in text:
            os.remove(text.split("; core file: ", 1)[1].splitlines()[0])


if __name__ == "__main__":
    unittest.main()
