"""A loopback address is the program's only while its server holds it. Once a local portal has
stopped (another installation's portal took its place), another account may bind the freed
port; going Back to the old address is refused with a sentence in the window's bar, the window
stays on the running portal, and the other account's server is never asked.

The other account is uid 65534 (nobody), a real process of its own; the test needs root to
start it and is skipped otherwise."""

import os
import subprocess
import sys
import unittest

from tests.e2e.common import require_tools, skip_file, wait_until
from tests.e2e.display import desktop_with_app
from tests.e2e.installations import server_installation
from tests.e2e.portal import PortalDriver, bar_state

FOREIGN = r"""
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print("asked", self.path, flush=True)
        body = b"<!doctype html><title>Foreign page</title><p id=where>foreign</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
import errno, time
# The closed connections of our server hold the port for up to a minute (TIME_WAIT): the
# kernel says nothing when that ends, so the bind is tried again until then.
deadline = time.monotonic() + 120
while True:
    try:
        server = http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
        break
    except OSError as error:
        if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
            raise
        time.sleep(0.5)
print("ready", flush=True)
server.serve_forever()
"""


def setUpModule():
    if os.geteuid() != 0:
        skip_file("starting a server as another account (uid 65534) needs root")
    require_tools("xdotool", "setpriv")


class StoppedLocalPortal(unittest.TestCase):
    def test_the_old_address_is_not_shown_from_another_account(self):
        desktop, app = desktop_with_app(self.addCleanup)
        home = os.path.realpath(desktop.home)
        first = server_installation(os.path.join(home, "veskari-one"), "LOCAL_MODE=1\n")
        second = server_installation(os.path.join(home, "veskari-two"), "LOCAL_MODE=1\n")
        portal = PortalDriver(desktop, app)

        def shows(url):
            wait_until(lambda: portal.poll("return document.readyState === 'complete' && location.href") == url, 60,
                       f"the portal window to show {url}")

        old = app.call("start_local_portal", {"instancePath": first})
        portal.open(old)
        shows(old)
        # The second installation's portal takes the first one's place: the first one stops.
        new = app.call("start_local_portal", {"instancePath": second})
        self.assertNotEqual(new, old)
        portal.open(new)
        shows(new)

        port = old.rstrip("/").rsplit(":", 1)[1]
        foreign = subprocess.Popen(
            ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, "-c", FOREIGN, port],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True,
        )
        self.addCleanup(lambda: (foreign.kill(), foreign.wait(30), foreign.stdout.close()))
        self.assertEqual(foreign.stdout.readline().strip(), "ready", "the other account could not bind the freed port")

        # Back to the stopped portal, twice: each time refused, the bar says why, and the running
        # portal stays in view.
        window = portal.window()
        for attempt in range(2):
            with self.subTest(attempt=attempt):
                portal.press("alt+Left")
                bar = wait_until(lambda: (lambda b: b if b and b["shown"] else None)(bar_state(desktop, window.xid)),
                                 30, "the bar to say the portal has stopped")
                self.assertTrue(bar["message"].startswith("This local portal has stopped"), bar)
                self.assertEqual(portal.poll("return location.href"), new)
                portal.press("alt+c")  # "Close" in the bar
                wait_until(lambda: not bar_state(desktop, window.xid)["shown"], 30, "the bar to close")
        # Asked nothing: a reply of the other account's server would print a line.
        foreign.kill()
        self.assertEqual(foreign.stdout.read(), "")


if __name__ == "__main__":
    unittest.main()
