"""The harness itself: WebKitWebDriver is started on a port picked as free, which another
program may take before WebDriver listens on it. WebDriver then says "Unable to listen" and
ends, and the harness starts it again on another port.

The other program is this test, which holds the port the harness picks first with a
listening socket of its own: one that answers a connection as WebDriver's would. The pick
itself is the only thing steered (the harness's free_port answers the held port once).
"""

import socket
import unittest
from unittest import mock

from tests.e2e import common, program
from tests.e2e.display import Desktop


class WebDriverPort(unittest.TestCase):
    def test_a_port_taken_before_webdriver_listens_is_picked_again(self):
        held = socket.socket()
        self.addCleanup(held.close)
        held.bind(("127.0.0.1", 0))
        held.listen()
        taken = held.getsockname()[1]
        picks = iter([taken])
        desktop = Desktop()
        self.addCleanup(desktop.close)
        with mock.patch.object(program, "free_port", lambda: next(picks, None) or common.free_port()):
            app = desktop.start_app()
        self.assertNotEqual(app.port, taken)
        self.assertIn(app.port, program.listening_ports(app.webdriver_process.pid))
        # The program came up through the second WebDriver: its page answers.
        self.assertEqual(app.call("host_os"), "linux")
        with open(f"{desktop.root}/webdriver-{taken}.log") as f:
            self.assertIn("Unable to listen", f.read())


if __name__ == "__main__":
    unittest.main()
