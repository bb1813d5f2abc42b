"""A setup that shows its work, in the real program: the step list with the current step
marked and timed, the child's last line, the locked form, and Cancel.

The local-only setup runs for real (git, venv, pip, the site build of the stand-in server
application). For Cancel the run has to be caught mid-step: the installation's requirements
name a package on a loopback package index that accepts pip's connection and never answers,
so pip is known to be running when the test presses Cancel.
"""

import os
import socket
import threading
import unittest

from tests.e2e.common import wait_until
from tests.e2e.installations import server_installation, write
from tests.e2e.page import desktop_with_page
from tests.e2e.program import process_ended

INSTALL_LABELS = [
    "Downloading Veskari",
    "Creating the Python environment",
    "Installing Python packages",
    "Creating the private folders",
    "Creating the database",
    "Writing the configuration",
    "Generating the portal pages",
]

STEP_LIST = """
return Array.from(document.querySelectorAll('#setup-steps li'), (li) => ({
  label: li.querySelector('span').textContent,
  state: li.className,
  current: li.getAttribute('aria-current'),
  elapsed: li.querySelector('.step-elapsed')?.textContent ?? null,
}));
"""

FORM_STATE = """
const $ = (id) => document.getElementById(id);
const fields = Array.from(document.querySelectorAll('#setup-form .step input, #setup-form .step select,'
                                                   + ' #setup-form .step textarea, #setup-form .step button'));
return {
  busy: $('setup-form').getAttribute('aria-busy'),
  fields_disabled: fields.filter((f) => f.disabled).length,
  fields: fields.length,
  next: $('wizard-next').textContent,
  next_enabled: !$('wizard-next').disabled,
  back_enabled: !$('wizard-back').disabled,
  cancel_shown: !$('setup-cancel').hidden && $('setup-progress').hidden === false,
};
"""


class SilentIndex:
    """A package index on loopback that takes connections and never answers them."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.contacted = threading.Event()
        self.clients = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            self.clients.append(client)
            self.contacted.set()

    def close(self):
        self.server.close()
        for client in self.clients:
            client.close()


class SetupProgress(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.desktop, cls.app, cls.page = desktop_with_page(cls.addClassCleanup)
        cls.home = cls.desktop.home

    def open_local_wizard(self, folder):
        """Opens the wizard and walks the local-only flow to its last step with ``folder``."""
        page = self.page
        page.reload()
        page.begin_setup(folder)
        page.walk_local_flow("~/Archive")
        # Every event the page hears, kept for the checks after the answer.
        page.js("window.seenSetup = []; desktopBridge.onEvent('setup', (e) => window.seenSetup.push(e.payload));")

    def test_steps_shown_as_they_happen_with_the_form_locked(self):
        page = self.page
        self.open_local_wizard("~/Shown")
        page.click("wizard-next")

        # While it runs: the plan in order, one step marked and timed, the form locked.
        page.wait("return document.querySelector('#setup-steps li.running .step-elapsed') !== null",
                  what="a running step with its time")
        steps = page.js(STEP_LIST)
        self.assertEqual([s["label"] for s in steps][: len(INSTALL_LABELS)], INSTALL_LABELS)
        running = [s for s in steps if s["state"] == "running"]
        self.assertEqual(len(running), 1)
        self.assertEqual(running[0]["current"], "step")
        self.assertRegex(running[0]["elapsed"], r"^\d+ s$")
        state = page.js(FORM_STATE)
        self.assertEqual(
            {k: state[k] for k in ("busy", "next", "next_enabled", "back_enabled", "cancel_shown")},
            {"busy": "true", "next": "Preparing Veskari...", "next_enabled": False, "back_enabled": False,
             "cancel_shown": True},
        )
        self.assertEqual(state["fields_disabled"], state["fields"])

        page.wait_screen("done", timeout=240)
        seen = page.js("return window.seenSetup")
        ended = [(e["step"], e["outcome"]) for e in seen if e["type"] == "end"]
        self.assertEqual(
            ended,
            [("clone", "done"), ("python", "done"), ("packages", "done"), ("folders", "done"), ("database", "done"),
             ("configuration", "done"), ("pages", "done"), ("app:whatsapp", "done")],
        )
        # Each step starts before it ends, and the list knew the app by its name once cloned.
        starts = [e["step"] for e in seen if e["type"] == "start"]
        self.assertEqual(starts, [step for step, _ in ended])
        last_plan = [e for e in seen if e["type"] == "plan"][-1]
        self.assertEqual(last_plan["steps"][-1], {"id": "app:whatsapp", "label": "Installing WhatsApp chats"})
        self.assertEqual(page.js(FORM_STATE)["busy"], "false")

    def test_cancel_during_pip_returns_to_the_wizard_and_keeps_the_installation(self):
        page = self.page
        index = SilentIndex()
        self.addCleanup(index.close)
        # An installation without its database resumes at pip. Its environment sees the
        # system's pip, as one made with --system-site-packages would.
        folder = partial_installation(self.home, index)

        self.open_local_wizard(folder)
        page.click("wizard-next")
        self.assertTrue(index.contacted.wait(120), "pip never asked the package index")
        page.wait_equal("running", "return document.querySelector('#setup-steps li[data-step-id=packages]').className")
        page.click("setup-cancel")
        self.assertEqual(page.text("setup-cancel"), "Cancelling…")
        # The user's own choice, said as news rather than as a failure.
        page.wait_text("setup-note", "Setup was cancelled.", timeout=30)
        self.assertEqual(page.text("setup-error"), "")

        # Back in the wizard with its values, the form usable again; the step says why it stopped.
        state = page.js(FORM_STATE)
        self.assertEqual(
            {k: state[k] for k in ("busy", "fields_disabled", "next", "next_enabled", "back_enabled", "cancel_shown")},
            {"busy": "false", "fields_disabled": 0, "next": "Finish setup", "next_enabled": True,
             "back_enabled": True, "cancel_shown": False},
        )
        self.assertEqual(page.element("instance-path").get_attribute("value"), folder)
        states = {s["label"]: s["state"] for s in page.js(STEP_LIST)}
        self.assertEqual(states["Installing Python packages"], "cancelled")
        self.assertEqual(states["Creating the database"], "pending")
        # The installation was there before: it stays, and nothing after pip ran.
        self.assertTrue(os.path.isfile(os.path.join(folder, "bin", "veskari")))
        self.assertFalse(os.path.exists(os.path.join(folder, "local", "db", "veskari.sqlite")))


def partial_installation(home, index):
    """An installation without its database, whose pip waits on ``index`` for ever."""
    folder = server_installation(os.path.join(home, "Partial"))
    os.remove(os.path.join(folder, "local", "db", "veskari.sqlite"))
    write(os.path.join(folder, ".venv", "pyvenv.cfg"), "home = /usr/bin\ninclude-system-site-packages = true\n")
    write(os.path.join(folder, "requirements.txt"),
          f"--index-url http://127.0.0.1:{index.port}/simple\nveskari-needs-this\n")
    return folder


def press(desktop, window, keys):
    """Types ``keys`` into ``window`` as the keyboard would (GTK ignores sent key events)."""
    desktop.x("xdotool", "windowfocus", "--sync", window.xid)
    desktop.x("xdotool", "key", keys)


class CloseDuringSetup(unittest.TestCase):
    """Closing the main window while a setup runs: a native question, and the program that
    is still working answers a second launch. Ends the program, so it has its own desktop."""

    def test_closing_asks_and_stop_and_quit_cancels_the_setup(self):
        desktop, app, page = desktop_with_page(self.addCleanup)
        index = SilentIndex()
        self.addCleanup(index.close)
        folder = partial_installation(desktop.home, index)
        page.begin_setup(folder)
        page.click("wizard-next")
        page.click("local-only-choice")
        page.click("wizard-next")
        self.assertTrue(index.contacted.wait(120), "pip never asked the package index")

        def windows(role):
            return [w for w in desktop.mapped_windows(role) if w.pid == app.pid]

        desktop.wait_for_windows(lambda ws: windows("main"), what="the main window")
        (main,) = windows("main")

        def dialog_shown(_windows):
            return windows("close-confirmation")

        # Asked, and "Keep working" (Escape) keeps everything as it was.
        desktop.close_window(main.xid)
        desktop.wait_for_windows(dialog_shown, what="the close confirmation")
        (dialog,) = windows("close-confirmation")
        press(desktop, dialog, "Escape")
        desktop.wait_for_windows(lambda ws: not windows("close-confirmation"), what="the confirmation to go")
        self.assertEqual(len(windows("main")), 1)
        self.assertEqual(page.js("return document.getElementById('setup-form').getAttribute('aria-busy')"), "true")

        # Asked again; a second launch meanwhile raises this program's window and leaves.
        desktop.close_window(main.xid)
        desktop.wait_for_windows(dialog_shown, what="the close confirmation again")
        self.assertEqual(desktop.launch().wait(60), 0)
        self.assertEqual([w.pid for w in desktop.mapped_windows("main")], [app.pid])

        # "Stop and quit": the setup is cancelled, then the program ends by itself.
        (dialog,) = windows("close-confirmation")
        press(desktop, dialog, "alt+s")
        wait_until(lambda: process_ended(app.pid), 30, "the program to end after stopping the setup")
        self.assertTrue(os.path.isfile(os.path.join(folder, "bin", "veskari")), "the installation was there before")
        self.assertFalse(os.path.exists(os.path.join(folder, "local", "db", "veskari.sqlite")))


if __name__ == "__main__":
    unittest.main()
