"""The done screen after a first connection to a new home server, in the real program: the
server's key shown with "Trust this server", and "Try again" for the login.

A real OpenSSH server on loopback is the home server (home_ssh_server.py); the
program's ssh checks its host key against the test home's ~/.ssh/known_hosts, which starts
empty (the key is unknown) or holds another key for the server (the key changed).
"""

import os
import select
import shutil
import signal
import tempfile
import unittest

from tests.e2e.common import skip_file, wait_until
from tests.e2e.display import Desktop, desktop_with_app
from tests.e2e.installations import read, server_installation, write
from tests.e2e.page import Page
from tests.e2e.program import process_ended

if os.geteuid() != 0 or not os.path.exists("/usr/sbin/sshd"):
    skip_file("a real sshd on loopback needs root and openssh-server")

from tests.e2e.home_ssh_server import HOST, HomeSshServer  # noqa: E402 (after the skip)

UNREACHABLE = (
    f"Could not reach root@{HOST} over SSH. Make sure the server is on, {HOST} is still its real address, and your "
    f"key is authorized (from a terminal: ssh-copy-id root@{HOST}). You can finish setup anyway and fix this later "
    "-- it won't stop the install, but the portal won't be reachable until it's resolved. "
)
CHANGED = (
    "The server's host key has changed since this computer last connected. Someone may be intercepting the "
    f"connection: don't connect until you know why. If you reinstalled the server, remove its old key with: "
    f"ssh-keygen -R {HOST}"
)


class ServerTrust(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="veskari-trust-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch, True)
        cls.server = HomeSshServer(cls.scratch)
        cls.addClassCleanup(cls.server.close)
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        cls.known_hosts = os.path.join(cls.desktop.home, ".ssh", "known_hosts")
        bin_dir = cls.server.client_bin(cls.known_hosts)
        cls.app = cls.desktop.start_app(env={"PATH": bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")})
        cls.page = Page(cls.app)

    def setUp(self):
        # No saved address or pointer from an earlier test: the page starts on welcome or the list.
        for path in (os.path.join(self.desktop.config_home, "veskari", "desktop.env"),
                     os.path.join(self.desktop.home, ".config", "veskari", "home")):
            if os.path.exists(path):
                os.remove(path)
        shutil.rmtree(os.path.join(self.desktop.home, ".ssh"), True)
        shutil.rmtree(self.server.remote_home, True)
        os.makedirs(self.server.remote_home)

    def finish_home_server_setup(self, name):
        """The full flow for a fresh installation, with a login; answers on the done screen."""
        page = self.page
        folder = server_installation(os.path.join(self.desktop.home, "servers", name))
        page.reload()
        page.begin_setup(folder)
        page.click("wizard-next")
        page.type("server-host", HOST)
        page.type("server-user", "root")
        page.click("wizard-next")
        for app in ("app-whatsapp", "app-takeout"):
            if page.element(app).is_selected():
                page.click(app)
        for _ in range(3):
            page.click("wizard-next")
        if not page.element("admin-login-enable").is_selected():
            page.click("admin-login-enable")
        page.type("admin-user", "admin")
        page.type("admin-email", "admin@example.org")
        page.type("admin-password", "")
        page.type("admin-password2", "")
        page.click("wizard-next")
        page.wait_screen("done", timeout=120)
        # The screen fades in from transparent, and WebDriver counts a transparent element as
        # hidden: what the tests look at and click is there once the fade has ended.
        page.wait("const screen = document.getElementById('done');"
                  " return screen.getAnimations().every((a) => a.playState === 'finished');",
                  what="the done screen to finish appearing")

    def test_an_unknown_server_is_trusted_then_the_login_is_set_up(self):
        page = self.page
        self.finish_home_server_setup("first")
        self.assertEqual(
            page.text("done-warnings"),
            UNREACHABLE + "This computer doesn't know the server's host key yet, so ssh won't connect without asking: "
            "check the key's fingerprint and trust this server.\n"
            "Could not set up the login for admin: the server wasn't reachable. Run this again from Settings once it is.",
        )
        page.wait_not_hidden("done-host-key", what="the server's key")
        self.assertEqual(page.text("done-host-key-type"), "ssh-ed25519")
        self.assertEqual(page.text("done-host-key-fingerprint"), self.server.fingerprint())
        self.assertTrue(page.visible("done-trust"))
        self.assertFalse(page.visible("done-credentials"))

        page.click("done-trust")
        page.wait_not_hidden("done-credentials", timeout=60, what="the new login")
        self.assertTrue(page.text("done-credentials").startswith("Save this login now -- it's shown only once:\n"
                                                                 "Username: admin\nPassword: "))
        self.assertFalse(page.visible("done-warnings"))
        self.assertFalse(page.visible("done-retry"))
        self.assertEqual(page.text("done-detail"), "Everything is installed and configured.")
        self.assertEqual(read(self.known_hosts), f"{HOST} {self.server.key_line()}\n")
        self.assertEqual(os.stat(self.known_hosts).st_mode & 0o777, 0o600)

    def test_a_changed_key_is_never_offered_and_try_again_says_why(self):
        page = self.page
        write(self.known_hosts, f"{HOST} {self.server.key_line('other_key')}\n", 0o644)
        self.finish_home_server_setup("second")
        self.assertTrue(page.visible("done-retry"))
        page.click("done-retry-login")
        page.wait_text("done-retry-error", UNREACHABLE + CHANGED, timeout=60)
        self.assertFalse(page.visible("done-trust"))
        self.assertFalse(page.visible("done-host-key"))
        self.assertEqual(read(self.known_hosts), f"{HOST} {self.server.key_line('other_key')}\n")
        self.assertTrue(page.element("done-retry-login").is_enabled())


def read_fifo(reader: int, timeout: float = 30) -> bytes:
    """What the FIFO's writers wrote until they all ended; raises when they are still there
    after ``timeout`` (only a fault makes that happen)."""
    got = b""
    while True:
        ready, _, _ = select.select([reader], [], [], timeout)
        if not ready:
            raise AssertionError(f"the FIFO's writers were still there after {timeout} s, having written {got!r}")
        chunk = os.read(reader, 256)
        if not chunk:
            return got
        got += chunk


class QuitWhileAKeyCheckHangs(unittest.TestCase):
    """Quitting while "Trust this server" waits for an ssh-keyscan that hangs and ignores
    SIGTERM: the program ends that child, then itself, instead of waiting for it for good."""

    def test_the_program_ends_the_hanging_child_and_exits(self):
        scratch = tempfile.mkdtemp(prefix="veskari-quit-")
        self.addCleanup(shutil.rmtree, scratch, True)
        fifo = os.path.join(scratch, "keyscan")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        bin_dir = os.path.join(scratch, "bin")
        write(os.path.join(bin_dir, "ssh-keyscan"),
              f"#!/bin/bash\ntrap '' TERM\nexec 3>'{fifo}'\necho started >&3\nexec sleep 1000\n", 0o755)
        _, app = desktop_with_app(
            self.addCleanup, env={"PATH": bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")})
        app.run_js("desktopBridge.call('server_host_key', { serverHost: args[0] }).catch(() => {}); done(null);", HOST)
        self.assertEqual(read_fifo_line(reader), b"started\n")

        app.signal(signal.SIGTERM)
        wait_until(lambda: process_ended(app.pid), 30, "the program to end")
        self.assertEqual(app.ending(), {"exit": 0})
        self.assertEqual(read_fifo(reader), b"", "the hanging ssh-keyscan outlived the program")


def read_fifo_line(reader: int, timeout: float = 30) -> bytes:
    """The first line a writer put in the FIFO; raises when none came within ``timeout``."""
    got = b""
    while not got.endswith(b"\n"):
        ready, _, _ = select.select([reader], [], [], timeout)
        if not ready:
            raise AssertionError(f"no line came within {timeout} s, only {got!r}")
        chunk = os.read(reader, 1)
        if not chunk:
            break
        got += chunk
    return got


if __name__ == "__main__":
    unittest.main()
