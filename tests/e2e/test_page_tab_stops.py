"""The Tab key in the main window, pressed as a user does (XTest keys through xdotool, not
WebDriver's): every stop is a control of the screen in view that the user can see, with its
focus ring, each control is one stop, and the way round wraps from the last control to the
first (Shift+Tab goes the other way). No stop is invisible: not the page itself, not a control
of a screen out of view, not an element without size.

The welcome screen, the address form it opens, and the welcome screen again after Back, where
the focus comes from a screen that has just been hidden.
"""

import unittest

from tests.e2e.common import require_tools
from tests.e2e.display import desktop_with_app, xdotool
from tests.e2e.page import Page

# Where the focus is, as the user would see it: None when the page does not have the keyboard.
STOP = """
if (!document.hasFocus()) return null;
const e = document.activeElement, r = e.getBoundingClientRect(), s = getComputedStyle(e);
const name = e === document.body ? 'the page itself' : (e.id || e.textContent.trim() || e.tagName);
return { name, screen: (e.closest('.screen') || {}).id || null, width: r.width, height: r.height,
         inView: r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth,
         seen: e.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }),
         ring: e.matches(':focus-visible') && s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2,
         moves: window.focusMoves };
"""

# The controls of the screen in view that Tab should reach, in the page's order.
CONTROLS = """
const focusable = 'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])';
return Array.from(document.querySelectorAll('.screen.active :is(' + focusable + ')'))
  .filter((e) => !e.disabled && e.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }))
  .map((e) => e.id || e.textContent.trim() || e.tagName);
"""


def setUpModule():
    require_tools("xdotool")


class TabStops(unittest.TestCase):
    def setUp(self):
        self.desktop, self.app = desktop_with_app(self.addCleanup)
        self.desktop.fail_case_on_warnings(self)
        self.page = Page(self.app)
        self.page.wait_screen("welcome")
        # Counted, so each key's move is waited for rather than slept on.
        self.page.js("window.focusMoves = 0; document.addEventListener('focusin', () => { window.focusMoves += 1; });")
        (self.window,) = [w for w in self.desktop.mapped_windows() if w.role == "main"]
        xdotool(self.desktop, "windowfocus", "--sync", str(int(self.window.xid, 16)))
        self.page.wait("return document.hasFocus()", what="the page to have the keyboard")

    def press(self, key: str) -> dict:
        """Presses `key` and answers the stop it moved the focus to."""
        moves = self.page.js("return window.focusMoves")
        xdotool(self.desktop, "key", "--clearmodifiers", key)
        self.page.wait("return window.focusMoves > arguments[0] || !document.hasFocus()", moves,
                       what=f"{key} to move the focus")
        return self.page.js(STOP)

    def go_round(self, screen: str) -> list:
        """Twice round the screen with Tab, and once back with Shift+Tab; answers the controls
        in the order Tab reached them."""
        # A screen just shown fades in from transparent: seen once its entrance has ended.
        self.page.wait(
            "return document.getAnimations().every((a) => a.playState !== 'running'"
            " || a.effect.getComputedTiming().iterations === Infinity)",
            what="the screen's entrance to end",
        )
        controls = self.page.js(CONTROLS)
        self.assertGreater(len(controls), 1, controls)
        stops = [self.press("Tab") for _ in range(2 * len(controls))]
        for stop in stops:
            self.assertIsNotNone(stop, "a Tab stop outside the page, in no control the test can see")
            self.assertEqual(stop["screen"], screen, f"a Tab stop on no control of the screen in view: {stop}")
            self.assertTrue(stop["width"] > 0 and stop["height"] > 0 and stop["inView"] and stop["seen"],
                            f"an invisible Tab stop: {stop}")
            self.assertTrue(stop["ring"], f"a Tab stop without its focus ring: {stop}")
        names = [stop["name"] for stop in stops]
        first = names[: len(controls)]
        self.assertEqual(sorted(first), sorted(controls), "each control once in one way round")
        self.assertEqual(names[len(controls):], first, "the way round wraps to the first control")
        back = [self.press("shift+Tab")["name"] for _ in range(len(controls))]
        self.assertEqual(back, (first[::-1] * 2)[1 : len(controls) + 1], "Shift+Tab goes the other way")
        return first

    def test_every_tab_stop_is_a_control_in_view_and_the_way_round_wraps(self):
        self.assertEqual(self.go_round("welcome"), ["Explore the demo", "welcome-manual", "welcome-setup"])
        # Enter on "Connect to my portal" opens the address form, its field focused.
        while self.page.js(STOP)["name"] != "welcome-manual":
            self.press("Tab")
        xdotool(self.desktop, "key", "Return")
        self.page.wait_screen("manual")
        self.assertEqual(self.page.js(STOP)["name"], "manual-url")
        self.assertEqual(sorted(self.go_round("manual")), ["manual-back", "manual-connect", "manual-url"])
        # Back: the form goes out of view with the focus on its button.
        while self.page.js(STOP)["name"] != "manual-back":
            self.press("Tab")
        xdotool(self.desktop, "key", "Return")
        self.page.wait_screen("welcome")
        self.assertEqual(self.go_round("welcome"), ["Explore the demo", "welcome-manual", "welcome-setup"])


if __name__ == "__main__":
    unittest.main()
