"""The portal window browses like a small browser: back, forward and reload from its header
bar and the keyboard, the page's title and host under the window's title, Ctrl+W, zoom kept
per site, find in page, and new-window requests kept on the portal's own site or
handed to the user's web browser.

Real loopback sites, the real program under Xvfb. The header bar is GTK's, out of reach of
WebDriver: its buttons are clicked with real pointer events and keys are pressed with xdotool,
and what the bar shows is read from the window's _VESKARI_PORTAL_HEADER property, which the
program writes from the widgets themselves under automation (portal.header_state).
The user's web browser is a stand-in chosen through XDG's default-application files
(portal.stand_in_browser): that hand-over is the boundary of these tests.
"""

import os
import threading
import unittest
import urllib.parse

from tests.e2e.common import require_tools, wait_until
from tests.e2e.display import Desktop, click_widget, xdotool
from tests.e2e.portal import PortalDriver, header_state, stand_in_browser
from tests.e2e.servers import Site, send_page


def setUpModule():
    require_tools("xdotool", "xprop")


def page(title: str, body: str = "") -> callable:
    return lambda handler: send_page(
        handler, 200, f"<!doctype html><title>{title}</title><p id=where>{handler.path}</p>{body}"
    )


class PortalBrowsing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        env, cls.browser_file = stand_in_browser(cls.desktop.root, cls.desktop.config_home)
        cls.other = Site({"/elsewhere": page("Elsewhere")})
        cls.addClassCleanup(cls.other.close)
        cls.release = threading.Event()
        cls.addClassCleanup(cls.release.set)
        other = cls.other.url
        cls.site = Site(
            {
                "/one": page("Page one", "<a id=next href=/two>on</a>"),
                "/two": page("Page two"),
                "/slow": lambda handler: (cls.release.wait(60), page("Slow")(handler)),
                "/words": page("Words", "<p>apple banana Apple cherry apple</p>"),
                "/links": page(
                    "Links",
                    "<a id=same target=_blank href=/three>same</a>"
                    f"<a id=other target=_blank href={other}elsewhere>other</a>"
                    "<button id=popup onclick=\"window.open('/four')\">popup</button>"
                    f"<button id=popup-other onclick=\"window.open('{other}popup')\">popup other</button>"
                    "<a id=mail target=_blank href='mailto:someone@home.example'>mail</a>",
                ),
            }
        )
        cls.addClassCleanup(cls.site.close)
        cls.app = cls.desktop.start_app(env=env)
        cls.portal = PortalDriver(cls.desktop, cls.app)
        cls.host = f"127.0.0.1:{cls.site.port}"

    def setUp(self):
        # A GTK critical fails the case that caused it, not only the file at its end.
        self.desktop.fail_case_on_warnings(self)

    # -- reading the window --------------------------------------------------------------

    def header(self) -> dict:
        xid = self.portal.window().xid
        return wait_until(lambda: header_state(self.desktop, xid), 30, "the header bar's state")

    def wait_header(self, what: str, **expected) -> dict:
        """Waits until each key of the header state (buttons as "back_sensitive" etc.) reads as expected."""
        last = {}

        def matches():
            nonlocal last
            last = header_state(self.desktop, self.portal.window().xid) or {}
            for key, value in expected.items():
                if "_" in key:
                    part, field = key.split("_", 1)
                    if last.get(part, {}).get(field) != value:
                        return None
                elif last.get(key) != value:
                    return None
            return last

        try:
            return wait_until(matches, 30, what, interval=0.1)
        except TimeoutError as error:
            raise TimeoutError(f"{error}; the header reads {last}") from None

    def shows(self, path: str, title: str) -> None:
        """The view shows `path` (the page's own text) and the header its title and host."""
        self.portal.wait_text("where", path)
        self.wait_header(f"the subtitle of {path}", subtitle=f"{title} — {self.host}")

    def open(self, path: str, title: str) -> None:
        self.portal.open(f"{self.site.url}{path.lstrip('/')}")
        self.shows(path, title)

    # -- the tests -----------------------------------------------------------------------

    def test_history_and_reload_from_the_buttons_and_the_keys(self):
        # Ctrl+W closes the portal window (and whatever history it had); the next one starts afresh.
        self.open("/one", "Page one")
        self.portal.press("ctrl+w")
        self.desktop.wait_for_windows(lambda ws: not [w for w in ws if w.role == "portal"], what="no portal window")
        self.assertEqual([w.role for w in self.desktop.mapped_windows()], ["main"])
        self.open("/one", "Page one")
        state = self.wait_header("a fresh history", back_sensitive=False, forward_sensitive=False)
        # The window keeps its name; the page's title and host are the header's subtitle.
        self.assertEqual(state["title"], "Veskari")
        self.assertEqual(self.portal.window().title, "Veskari")
        self.assertEqual(
            [(state[b]["name"], state[b]["tooltip"]) for b in ("back", "forward", "reload")],
            [("Back", "Back (Alt+Left)"), ("Forward", "Forward (Alt+Right)"), ("Reload", "Reload (Ctrl+R)")],
        )
        self.app.driver.switch_to.window(self.portal.handle())
        try:
            self.app.driver.find_element("id", "next").click()
        finally:
            self.app.driver.switch_to.window(self.app.main_handle)
        self.shows("/two", "Page two")
        self.wait_header("back allowed", back_sensitive=True, forward_sensitive=False)

        xid = self.portal.window().xid
        # (how, what is done, page shown, back sensitive, forward sensitive)
        steps = [
            ("back button", lambda: click_widget(self.desktop, xid, self.header()["back"]), "/one", False, True),
            ("forward button", lambda: click_widget(self.desktop, xid, self.header()["forward"]), "/two", True, False),
            ("Alt+Left", lambda: self.portal.press("alt+Left"), "/one", False, True),
            ("Alt+Right", lambda: self.portal.press("alt+Right"), "/two", True, False),
        ]
        for how, act, path, back, forward in steps:
            with self.subTest(how=how):
                act()
                self.shows(path, "Page one" if path == "/one" else "Page two")
                self.wait_header(how, back_sensitive=back, forward_sensitive=forward)

        # Each way of reloading asks the server again for the page shown.
        for how, act in [
            ("Ctrl+R", lambda: self.portal.press("ctrl+r")),
            ("F5", lambda: self.portal.press("F5")),
            ("reload button", lambda: click_widget(self.desktop, xid, self.header()["reload"])),
        ]:
            with self.subTest(how=how):
                count = self.site.requests.count("/two")
                act()
                wait_until(lambda: self.site.requests.count("/two") == count + 1, 30, f"{how} to load /two again")
                self.shows("/two", "Page two")

        # While a page loads, reload is stop; Escape or the button stops it.
        for how, act in [
            ("Escape", lambda: self.portal.press("Escape")),
            ("stop button", lambda: click_widget(self.desktop, xid, self.header()["reload"])),
        ]:
            with self.subTest(how=how):
                count = self.site.requests.count("/slow")
                self.portal.open(f"{self.site.url}slow")
                wait_until(lambda: self.site.requests.count("/slow") == count + 1, 30, "the slow page's request")
                self.wait_header("the stop button", loading=True, reload_name="Stop",
                                 reload_tooltip="Stop loading (Escape)")
                act()
                self.wait_header(f"{how} to stop the load", loading=False, reload_name="Reload")
                self.portal.wait_text("where", "/two")
        self.release.set()

    def test_the_host_stays_in_view_whatever_the_title(self):
        # Titles a page chooses to pass for another site, and what the header shows of them.
        em = "\u2003"
        cases = [
            # (what, title as the page sets it, shown)
            ("a look-alike host pushed off by em spaces", "Your bank — accounts.bank.invalid" + em * 400,
             "Your bank — accounts.bank.invalid"),
            ("em spaces in the middle", "Your bank" + em * 400 + "accounts.bank.invalid", "Your bank accounts.bank.invalid"),
            ("a right-to-left override and isolates", "Safe \u202etxt.exe\u202c \u2067x\u2069\u200f", "Safe txt.exe x"),
            ("5,000 characters", "A" * 5000, "A" * 79 + "…"),
            ("new lines and tabs", "Line one\n\nLine two\r\n\tLine three", "Line one Line two Line three"),
            ("zero-width and control characters", "Z\u200bero\u0007 \u2028width\ufeff", "Zero width"),
        ]
        site = Site({f"/t{n}": page("", "<script>document.title = decodeURIComponent(location.hash.slice(1))</script>")
                     for n in range(len(cases))})
        self.addCleanup(site.close)
        host = f"127.0.0.1:{site.port}"
        for n, (what, title, shown) in enumerate(cases):
            with self.subTest(what):
                self.portal.open(f"{site.url}t{n}#{urllib.parse.quote(title)}")
                state = self.wait_header(what, subtitle=f"{shown} — {host}", host_text=host)
                self.host_in_view(state)
        # A window at its narrowest shortens the title, never the host.
        self.portal.open(f"{site.url}t3#{'A' * 5000}")
        self.wait_header("the long title", subtitle=f"{'A' * 79}… — {host}")
        xid = self.portal.window().xid
        xdotool(self.desktop, "windowsize", "--sync", str(int(xid, 16)), "640", "480")
        self.addCleanup(xdotool, self.desktop, "windowsize", "--sync", str(int(xid, 16)), "1280", "860")
        state = self.wait_header("the narrow window's header", page_ellipsized=True)
        self.assertLess(state["width"], 700)
        self.host_in_view(state)

    def host_in_view(self, state: dict) -> None:
        label = state["host"]
        self.assertTrue(label["visible"], state)
        self.assertFalse(label["ellipsized"], state)
        self.assertGreaterEqual(label["x"], 0, state)
        self.assertLessEqual(label["x"] + label["width"], state["width"], state)

    def test_zoom_is_kept_per_host_for_the_run(self):
        self.open("/one", "Page one")
        self.portal.press("ctrl+0")
        self.wait_header("no zoom", zoom=1.0)
        width = self.portal.js("return window.innerWidth")
        # (keys, zoom level after them)
        for keys, level in [("ctrl+plus", 1.1), ("ctrl+equal", 1.25), ("ctrl+minus", 1.1)]:
            with self.subTest(keys=keys):
                self.portal.press(keys)
                self.wait_header(keys, zoom=level)
        # The page itself is larger: fewer CSS pixels fit in the same view.
        self.assertLess(self.portal.js("return window.innerWidth"), width)

        # Another host has its own level; coming back finds this one's.
        self.portal.open(f"{self.other.url}elsewhere")
        self.portal.wait_text("where", "/elsewhere")
        self.wait_header("the other host's zoom", zoom=1.0)
        self.open("/two", "Page two")
        self.wait_header("the zoom kept for the host", zoom=1.1)

        # Ctrl+0 resets it, and the reset is what is remembered.
        self.portal.press("ctrl+0")
        self.wait_header("the zoom reset", zoom=1.0)
        self.portal.open(f"{self.other.url}elsewhere")
        self.portal.wait_text("where", "/elsewhere")
        self.open("/one", "Page one")
        self.wait_header("no zoom kept", zoom=1.0)

    def test_find_in_page(self):
        self.open("/words", "Words")
        self.portal.press("ctrl+f")
        self.wait_header("the find bar", find_open=True)
        # The find bar's entry has the keyboard now.
        xdotool(self.desktop, "type", "--delay", "30", "apple")
        self.wait_header("three matches", find_matches=3, find_count="3 matches", find_text="apple")
        # Enter and Shift+Enter step through them; the bar stays.
        for keys in ("Return", "shift+Return"):
            with self.subTest(keys=keys):
                self.portal.press(keys)
                self.wait_header(keys, find_open=True, find_matches=3)
        xdotool(self.desktop, "type", "--delay", "30", "x")
        self.wait_header("no match", find_matches=0, find_count="No matches")
        self.portal.press("Escape")
        self.wait_header("the find bar closed", find_open=False)

    def test_keys_typed_right_after_ctrl_f_land_in_the_find_bar(self):
        # A window of its own, whose find bar has never been shown: the bar slides in over the
        # next frames, and keys typed at once, in one burst with Ctrl+F as a fast typist's
        # are, come before its first frame.
        if self.desktop.mapped_windows("portal"):
            self.portal.press("ctrl+w")
            self.desktop.wait_for_windows(lambda ws: not [w for w in ws if w.role == "portal"], what="no portal window")
        self.open("/words", "Words")
        xid = self.portal.window().xid
        xdotool(self.desktop, "windowfocus", "--sync", str(int(xid, 16)))
        xdotool(self.desktop, "key", "--clearmodifiers", "--delay", "0", "ctrl+f", "a", "p", "p", "l", "e")
        self.wait_header("every key in the find bar", find_open=True, find_text="apple", find_matches=3)
        self.portal.press("Escape")
        self.wait_header("the find bar closed", find_open=False)

    def test_new_window_requests(self):
        # (element clicked, where the address goes: the portal's own view or the browser)
        cases = [
            ("same", "portal", "/three"),
            ("popup", "portal", "/four"),
            ("other", "browser", f"{self.other.url}elsewhere"),
            ("popup-other", "browser", f"{self.other.url}popup"),
        ]
        for element, where, address in cases:
            with self.subTest(element=element):
                self.open("/links", "Links")
                handles = len(self.app.driver.window_handles)
                self.app.driver.switch_to.window(self.portal.handle())
                try:
                    self.app.driver.find_element("id", element).click()
                finally:
                    self.app.driver.switch_to.window(self.app.main_handle)
                if where == "portal":
                    self.shows(address, f"Portal {address}")
                else:
                    wait_until(
                        lambda: os.path.exists(self.browser_file) and address in open(self.browser_file).read().split(),
                        30, f"the browser to get {address}",
                    )
                    self.portal.wait_text("where", "/links")
                # Never a second portal window or view.
                self.assertEqual(len(self.desktop.mapped_windows("portal")), 1)
                self.assertEqual(len(self.app.driver.window_handles), handles)
        # The other site was never loaded by the portal window itself.
        self.assertEqual(self.other.requests.count("/popup"), 0)

        # An address that is not a web address goes nowhere.
        before = open(self.browser_file).read()
        self.open("/links", "Links")
        self.app.driver.switch_to.window(self.portal.handle())
        try:
            self.app.driver.find_element("id", "mail").click()
        finally:
            self.app.driver.switch_to.window(self.app.main_handle)
        self.open("/two", "Page two")
        self.assertEqual(open(self.browser_file).read(), before)


if __name__ == "__main__":
    unittest.main()
