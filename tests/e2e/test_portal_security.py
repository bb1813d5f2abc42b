"""What the portal window tells of a page's protection, and its browser basics: the security
indicator in the header bar (this computer's own portal, a certificate the user chose to trust,
with its details and "Forget this certificate…"), the whole address on Ctrl+L or a click on the
title, the window menu's "Copy Link" and "Open in Browser", and Ctrl+P's print dialog.

The real program under Xvfb with a real HTTPS server on loopback (Python's ssl, a self-signed
certificate made by Debian's openssl). The header bar and its popovers are GTK's, out of reach
of WebDriver: they are clicked with real pointer events and keys are pressed with xdotool, and
what they show is read from the window's _VESKARI_PORTAL_HEADER property, which the program
writes from the widgets under automation (tests/e2e/portal.py, header_state). The web browser is a
stand-in chosen through XDG's default-application files (tests/e2e/portal.py, stand_in_browser).
"""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from tests.e2e.common import artifacts_dir, require_tools, wait_until
from tests.e2e.display import Desktop, click_widget, dialog_windows, window_name
from tests.e2e.portal import PortalDriver, header_state, stand_in_browser
from tests.e2e.pixels import WindowPicture
from tests.e2e.servers import Certificate, Site, send_page

UNTRUSTED = "This server's certificate is not trusted"
# A home server's page, for the picture of the popover (packaging/screenshots/portal-certificate.png).
PHOTOS = """<!doctype html><title>Photos</title>
<style>body { font: 15px sans-serif; margin: 0; color: #222 } header { background: #35556f; color: white;
padding: 14px 24px; font-size: 20px } main { padding: 18px 24px; display: grid; gap: 14px;
grid-template-columns: repeat(4, 1fr) } figure { margin: 0 } figure div { height: 120px; border-radius: 6px }
figcaption { margin-top: 6px; color: #555 }</style>
<header>The Marlow family archive</header><p id=where hidden>/photos</p><main>
<figure><div style="background:#c9a66b"></div><figcaption>Summer at the lake, 1998</figcaption></figure>
<figure><div style="background:#7c9a7e"></div><figcaption>Grandma's garden</figcaption></figure>
<figure><div style="background:#8fa9c7"></div><figcaption>First day of school</figcaption></figure>
<figure><div style="background:#b98b8b"></div><figcaption>Wedding, 2004</figcaption></figure>
</main>"""
THIS_COMPUTER = (
    "This page comes from Veskari on this computer, and what you see and do here stays on this computer."
)


class PrintingDesktop(Desktop):
    """The test's desktop has no system bus, which every real one has: GTK's CUPS backend of the
    print dialog says so when it looks for printers there."""

    tolerated_warnings = (r"WARNING \(no domain\): Couldn't connect to D-Bus system bus",)


def clipboard_text(desktop) -> str:
    """The clipboard's text as another X client of the display gets it (GTK through PyGObject)."""
    reader = (
        "import gi\ngi.require_version('Gtk', '3.0')\ngi.require_version('Gdk', '3.0')\nfrom gi.repository import Gdk, Gtk\n"
        "print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '', end='')\n"
    )
    return subprocess.run(["/usr/bin/python3", "-c", reader], env=desktop.env, check=True, capture_output=True,
                          text=True, timeout=30).stdout


def setUpModule():
    require_tools("xdotool", "xprop", "openssl", gi=True)


class PortalSecurity(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="veskari-security-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, ignore_errors=True)
        cls.certificate = Certificate(cls.folder, "home", "Home server")
        cls.desktop = PrintingDesktop()
        cls.addClassCleanup(cls.desktop.close)
        cls.pins = os.path.join(cls.desktop.config_home, "veskari", "trusted-certificates.json")
        env, cls.browser_file = stand_in_browser(cls.desktop.root, cls.desktop.config_home)
        cls.app = cls.desktop.start_app(env=env)
        cls.portal = PortalDriver(cls.desktop, cls.app)

    # -- reading the window --------------------------------------------------------------

    def xid(self) -> str:
        return self.portal.window().xid

    def header(self) -> dict:
        return wait_until(lambda: header_state(self.desktop, self.xid()), 30, "the header bar's state")

    def wait_header(self, what: str, check) -> dict:
        last = {}

        def matched():
            nonlocal last
            last = header_state(self.desktop, self.xid()) or {}
            try:
                return last if check(last) else None
            except (KeyError, TypeError):
                return None

        try:
            return wait_until(matched, 30, what, interval=0.05)
        except TimeoutError as error:
            raise TimeoutError(f"{error}; the header shows {json.dumps(last)[:2000]}") from None

    def click(self, widget: dict) -> None:
        click_widget(self.desktop, self.xid(), widget)

    def placed(self, *path: str) -> dict:
        """The state once the widget at `path` (say "security", "button") is shown and laid out."""

        def find(state):
            for key in path:
                state = state[key]
            return state

        state = self.wait_header(f"{'/'.join(path)} to be laid out",
                                 lambda s: find(s)["visible"] and find(s)["width"] > 1)
        return find(state)

    def pinned(self) -> dict:
        with open(self.pins) as f:
            return {host: entry["sha256"] for host, entry in json.load(f)["hosts"].items()}

    def dialogs(self) -> list:
        return dialog_windows(self.desktop, self.app.pid)

    def close_popovers(self) -> None:
        self.portal.press("Escape")
        self.wait_header("no popover", lambda s: not s["security"]["open"] and not s["address"]["open"]
                         and not s["menu"]["open"])

    # -- the cases -----------------------------------------------------------------------

    def test_1_this_computers_portal_stays_on_this_computer(self):
        url = self.app.call("start_demo")
        self.portal.open(url)
        state = self.wait_header("the demo's protection", lambda s: s["security"]["protection"] == "this-computer")
        security = state["security"]
        self.assertEqual((security["name"], security["sentence"]), ("On this computer", THIS_COMPUTER))
        self.assertEqual(security["tooltip"], "On this computer")
        self.assertIsNone(security["certificate"])
        # Its popover says the same, with nothing to forget.
        self.click(self.placed("security", "button"))
        state = self.wait_header("the indicator's popover", lambda s: s["security"]["settled"])
        self.assertFalse(state["security"]["forget"]["visible"])
        self.close_popovers()

    def test_2_a_trusted_certificate_is_shown_and_can_be_forgotten(self):
        server = Site({"/photos": lambda handler: send_page(handler, 200, PHOTOS)}, certificate=self.certificate)
        self.addCleanup(server.close)
        self.portal.open(f"{server.url}photos")
        self.portal.wait_problem(UNTRUSTED)
        # Our explanation page is no page of the server's: the indicator has nothing to say.
        self.wait_header("no protection on our page", lambda s: s["security"]["protection"] == "none")
        self.portal.press("alt+t")
        self.portal.wait_text("where", "/photos")
        state = self.wait_header("the trusted certificate", lambda s: s["security"]["protection"] == "user-trusted")
        security = state["security"]
        self.assertEqual(security["name"], "Trusted by you")
        self.assertEqual(
            security["sentence"],
            f"The connection to 127.0.0.1:{server.port} is encrypted with a certificate you chose to trust in "
            "Veskari. This computer does not know that certificate by itself.",
        )
        certificate = security["certificate"]
        self.assertEqual(certificate["sha256"], self.certificate.fingerprint)
        self.assertEqual((certificate["subject"], certificate["issuer"]), ("CN=Home server", "CN=Home server"))
        self.assertRegex(certificate["valid_from"], r"^\d{4}-\d\d-\d\d \d\d:\d\d UTC$")
        self.assertRegex(certificate["valid_until"], r"^\d{4}-\d\d-\d\d \d\d:\d\d UTC$")

        self.click(self.placed("security", "button"))
        state = self.wait_header(
            "the popover with its button",
            lambda s: s["security"]["settled"] and s["security"]["forget"]["visible"],
        )
        WindowPicture(self.desktop, self.xid()).save(os.path.join(artifacts_dir(), "portal-certificate.png"))

        # "Forget this certificate…" asks first; Cancel (Escape) keeps the pin.
        self.click(state["security"]["forget"])
        (dialog,) = wait_until(lambda: self.dialogs() or None, 30, "the question before forgetting")
        self.assertEqual(window_name(self.desktop, dialog), "Forget Certificate")
        self.portal.press("Escape", dialog)
        wait_until(lambda: not self.dialogs(), 30, "the question to close")
        self.assertEqual(self.pinned(), {"127.0.0.1": self.certificate.fingerprint})
        self.assertEqual(self.header()["security"]["protection"], "user-trusted")

        # Asked again and answered "Forget": the pin goes and the page asks again.
        self.click(self.placed("security", "button"))
        state = self.wait_header("the popover again", lambda s: s["security"]["settled"])
        self.click(state["security"]["forget"])
        (dialog,) = wait_until(lambda: self.dialogs() or None, 30, "the question before forgetting")
        self.portal.press("alt+f", dialog)
        wait_until(lambda: not self.dialogs(), 30, "the question to close")
        self.assertEqual(self.pinned(), {})
        shown = self.portal.wait_problem(UNTRUSTED)
        self.assertEqual(shown["details"]["fingerprint"], self.certificate.fingerprint)
        self.assertEqual(shown["details"]["address"], f"{server.url}photos")
        self.wait_header("no protection on our page", lambda s: s["security"]["protection"] == "none")

    def test_3_the_whole_address_on_ctrl_l_or_a_click_on_the_title(self):
        url = self.app.call("start_demo")
        address = f"{url}?q=" + "long" * 40
        self.portal.open(address)
        self.wait_header("the page", lambda s: s["security"]["protection"] == "this-computer" and not s["loading"])
        self.portal.press("ctrl+l")
        state = self.wait_header("the address popover", lambda s: s["address"]["open"])
        self.assertEqual(state["address"]["text"], address)
        self.assertTrue(state["address"]["all_selected"])
        self.assertFalse(state["address"]["editable"])
        # Typing changes nothing; Escape closes it.
        self.portal.press("x")
        self.assertEqual(self.header()["address"]["text"], address)
        self.portal.press("Escape")
        self.wait_header("the popover to close", lambda s: not s["address"]["open"])
        self.click(self.placed("address", "title"))
        state = self.wait_header("the popover from the title", lambda s: s["address"]["open"])
        self.assertEqual(state["address"]["text"], address)
        self.close_popovers()

    def test_4_the_menu_copies_the_link_and_opens_it_in_the_browser(self):
        url = self.app.call("start_demo")
        address = f"{url}?copy=1"
        self.portal.open(address)
        self.wait_header("the page", lambda s: s["security"]["protection"] == "this-computer" and not s["loading"])
        labels = [item["label"] for item in self.header()["menu"]["items"]]
        self.assertEqual(labels, ["Copy Link", "Open in Browser", "Print…", "Full Screen"])

        def choose(label):
            self.click(self.placed("menu", "button"))
            state = self.wait_header("the menu", lambda s: s["menu"]["settled"])
            item = next(i for i in state["menu"]["items"] if i["label"] == label)
            self.assertTrue(item["enabled"], label)
            self.click(item)
            self.wait_header("the menu to close", lambda s: not s["menu"]["open"])

        # Copied: another program on the display reads the address from the clipboard.
        choose("Copy Link")
        self.assertEqual(clipboard_text(self.desktop), address)

        choose("Open in Browser")

        def received():
            try:
                with open(self.browser_file) as f:
                    return f.read().split()
            except FileNotFoundError:
                return None

        self.assertEqual(wait_until(received, 30, "the browser to get the address"), [address])

    def test_5_ctrl_p_opens_the_print_dialog(self):
        url = self.app.call("start_demo")
        self.portal.open(url)
        self.wait_header("the page", lambda s: s["security"]["protection"] == "this-computer" and not s["loading"])
        self.assertEqual(self.dialogs(), [])
        self.portal.press("ctrl+p")
        (dialog,) = wait_until(lambda: self.dialogs() or None, 60, "the print dialog")
        self.assertEqual(window_name(self.desktop, dialog), "Print")
        self.assertTrue(self.header()["menu"]["printing"])
        self.portal.press("Escape", dialog)
        wait_until(lambda: not self.dialogs(), 30, "the print dialog to close")
        self.wait_header("printing to end", lambda s: not s["menu"]["printing"])


if __name__ == "__main__":
    unittest.main()
