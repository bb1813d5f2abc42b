"""The portal window's own texts in the desktop's language: on a Spanish desktop (a real
installed es_ES.UTF-8 locale) the security indicator of the demo portal and the page and bar
of a refused connection (a closed port on loopback) speak Spanish. The real program under Xvfb;
the header's and the bar's state are read from the properties the window writes."""

import subprocess
import unittest

from tests.e2e.common import require_tools, wait_until
from tests.e2e.display import Desktop
from tests.e2e.portal import PortalDriver, bar_state, header_state
from tests.e2e.servers import refused_port


def setUpModule():
    require_tools("xdotool", "xprop")


def have_locale(name):
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    return name in listed


@unittest.skipUnless(have_locale("es_ES.utf8"), "es_ES.UTF-8 is not installed (scripts/install-deps.sh test)")
class SpanishPortal(unittest.TestCase):
    def test_the_indicator_and_a_problem_page_speak_spanish(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        app = desktop.start_app(env={"LC_ALL": "es_ES.UTF-8", "LANGUAGE": ""})
        portal = PortalDriver(desktop, app)

        portal.open(app.call("start_demo"))
        xid = portal.window().xid
        security = wait_until(
            lambda: (lambda s: s and s["security"]["protection"] == "this-computer" and s["security"])(
                header_state(desktop, xid)),
            30, "the demo's protection")
        self.assertEqual(security["name"], "En este ordenador")
        self.assertEqual(security["sentence"], "Esta página viene de Veskari en este ordenador, y lo que ves y haces "
                                               "aquí no sale de este ordenador.")

        holder, port = refused_port()
        self.addCleanup(holder.close)
        address = f"http://127.0.0.1:{port}/portal"
        portal.open(address)
        shown = portal.wait_problem("No se ha podido abrir esta página")
        self.assertEqual(shown["details"]["address"], address)
        bar = wait_until(lambda: (lambda b: b and b.get("shown") and b)(bar_state(desktop, xid)), 30, "the bar")
        self.assertEqual(bar["message"], "No se ha podido abrir la página.")


if __name__ == "__main__":
    unittest.main()
