"""Light or dark as the desktop prefers, and the application's own keys.

The desktop's preference reaches the program through the settings portal, here a stand-in
on the test's private session bus (appearance_portal.py), or, with no portal, through
GNOME's settings (the keyfile backend, which the test writes). Both windows' pages are read
through WebDriver: the main page, and our explanation page in the portal window (a refused
port on loopback). The keys are pressed with xdotool into the real windows, and the windows
they open are found on the display by their role.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from tests.e2e import test_page_setup_progress as setup_progress
from tests.e2e.appearance_portal import AppearancePortal
from tests.e2e.common import APP_ID, require_tools, wait_until
from tests.e2e.display import Desktop
from tests.e2e.page import Page, desktop_with_page
from tests.e2e.portal import PortalDriver
from tests.e2e.program import process_ended
from tests.e2e.servers import refused_port

DARK_QUERY = "return matchMedia('(prefers-color-scheme: dark)').matches"
# The main page's palette (ui/style.css): its background colour in each scheme.
MAIN_BACKGROUND = "return getComputedStyle(document.documentElement).getPropertyValue('--bg').trim()"
MAIN_LIGHT, MAIN_DARK = "#f5f7fb", "#0c1020"
# Our explanation pages' background (problem_pages.cpp), with the same palette.
PROBLEM_BACKGROUND = "return getComputedStyle(document.body).backgroundColor"
PROBLEM_LIGHT, PROBLEM_DARK = "rgb(245, 247, 251)", "rgb(12, 16, 32)"


def setUpModule():
    require_tools("xdotool", gi=True)


def gnome_schema_installed() -> bool:
    import gi

    gi.require_version("Gio", "2.0")
    from gi.repository import Gio

    source = Gio.SettingsSchemaSource.get_default()
    schema = source.lookup("org.gnome.desktop.interface", True) if source else None
    return bool(schema and schema.has_key("color-scheme"))


def data_dirs_without_schemas(root: str) -> str:
    """A data folder with everything /usr/share has, and every GSettings schema of this system
    but GNOME's desktop interface settings (where color-scheme lives): a desktop where those
    are not installed. The other schemas stay, as a real system has them (GLib's own helpers,
    the proxy settings, refuse to start without theirs)."""
    farm = tempfile.mkdtemp(prefix="no-schemas-", dir=root)
    for name in os.listdir("/usr/share"):
        if name != "glib-2.0":
            os.symlink(os.path.join("/usr/share", name), os.path.join(farm, name))
    schemas = os.path.join(farm, "glib-2.0", "schemas")
    os.makedirs(schemas)
    system = "/usr/share/glib-2.0/schemas"
    for name in os.listdir(system):
        if name.endswith((".xml", ".override")) and name != "org.gnome.desktop.interface.gschema.xml":
            shutil.copy(os.path.join(system, name), schemas)
    subprocess.run(["glib-compile-schemas", schemas], check=True, capture_output=True, timeout=60)
    return farm


class Look:
    """Both windows' pages of one program, read as the user sees them."""

    def __init__(self, test, desktop, app):
        self.test = test
        self.page = Page(app)
        self.portal = PortalDriver(desktop, app)
        holder, port = refused_port()
        test.addCleanup(holder.close)
        self.portal.open(f"http://127.0.0.1:{port}/")
        wait_until(lambda: (self.portal.problem() or {}).get("title"), 60, "our explanation page in the portal window")

    def expect(self, dark: bool) -> None:
        self.page.wait_equal(dark, DARK_QUERY, what="the main page's color scheme")
        self.test.assertEqual(self.page.js(MAIN_BACKGROUND), MAIN_DARK if dark else MAIN_LIGHT)
        wait_until(lambda: self.portal.poll(DARK_QUERY) is dark, 20, f"the portal window's page to be {'dark' if dark else 'light'}")
        self.test.assertEqual(self.portal.js(PROBLEM_BACKGROUND), PROBLEM_DARK if dark else PROBLEM_LIGHT)


class DesktopPreference(unittest.TestCase):
    def desktop(self) -> Desktop:
        desktop = Desktop()
        self.addCleanup(desktop.close)
        return desktop

    def portal(self, desktop, color_scheme, **kwargs) -> AppearancePortal:
        portal = AppearancePortal(desktop.bus_address, color_scheme, **kwargs)
        self.addCleanup(portal.close)
        return portal

    def start(self, desktop, **env):
        app = desktop.start_app(env=env)
        self.addCleanup(app.close)
        return app

    def test_dark_from_the_portal_at_start_and_light_when_it_changes(self):
        desktop = self.desktop()
        portal = self.portal(desktop, 1)
        look = Look(self, desktop, self.start(desktop))
        look.expect(dark=True)
        self.assertEqual(portal.methods_called()[:1], ["ReadOne"])
        # The desktop switches to light while the program runs: both windows follow.
        portal.set(2)
        look.expect(dark=False)
        portal.set(1)
        look.expect(dark=True)

    def test_an_older_portal_answers_through_read(self):
        desktop = self.desktop()
        portal = self.portal(desktop, 1, read_one=False)
        page = Page(self.start(desktop))
        page.wait_equal(True, DARK_QUERY, what="the main page's color scheme")
        # ReadOne is refused by the bus library (the interface does not have it); Read answers.
        self.assertEqual(portal.methods_called()[:1], ["Read"])

    def test_no_preference_stays_light(self):
        desktop = self.desktop()
        self.portal(desktop, 0)
        page = Page(self.start(desktop))
        self.assertIs(page.js(DARK_QUERY), False)
        self.assertEqual(page.js(MAIN_BACKGROUND), MAIN_LIGHT)

    def test_no_portal_and_no_gnome_schema_stays_light(self):
        desktop = self.desktop()
        # The made-up data folder lives under the test's own folder, which the web pages'
        # sandbox rightly does not show them, and a web process without settings schemas
        # stops: this one case runs its pages unsandboxed (test_web_sandbox.py covers that).
        page = Page(self.start(desktop, XDG_DATA_DIRS=data_dirs_without_schemas(desktop.root),
                               WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1"))
        self.assertIs(page.js(DARK_QUERY), False)
        self.assertEqual(page.js(MAIN_BACKGROUND), MAIN_LIGHT)

    def test_gnome_settings_when_there_is_no_portal(self):
        if not gnome_schema_installed():
            self.skipTest("GNOME's org.gnome.desktop.interface schema with color-scheme is not installed")
        desktop = self.desktop()
        keyfile = os.path.join(desktop.config_home, "glib-2.0", "settings", "keyfile")
        os.makedirs(os.path.dirname(keyfile))

        def choose(value):
            with open(keyfile, "w") as f:
                f.write(f"[org/gnome/desktop/interface]\ncolor-scheme='{value}'\n")

        choose("prefer-dark")
        page = Page(self.start(desktop, GSETTINGS_BACKEND="keyfile"))
        page.wait_equal(True, DARK_QUERY, what="the main page's color scheme")
        choose("prefer-light")
        page.wait_equal(False, DARK_QUERY, what="the main page to turn light")

    def test_a_theme_the_user_named_wins(self):
        desktop = self.desktop()
        # The desktop prefers light, the user asked GTK for Adwaita's dark variant.
        portal = self.portal(desktop, 2)
        look = Look(self, desktop, self.start(desktop, GTK_THEME="Adwaita:dark"))
        look.expect(dark=True)
        self.assertEqual(portal.methods_called(), [], "the portal is not asked when GTK_THEME is set")


class ApplicationKeys(unittest.TestCase):
    def windows(self, desktop, app, role):
        return [w for w in desktop.mapped_windows(role) if w.pid == app.pid]

    def press(self, desktop, window, keys):
        """Types ``keys`` into ``window`` as the keyboard would (GTK ignores sent key events)."""
        desktop.x("xdotool", "windowfocus", "--sync", window.xid)
        desktop.x("xdotool", "key", "--clearmodifiers", keys)

    def wait_window(self, desktop, app, role, title):
        desktop.wait_for_windows(lambda ws: self.windows(desktop, app, role), what=f"the {role} window")
        (window,) = self.windows(desktop, app, role)
        self.assertEqual(window.title, title)
        return window

    def test_shortcuts_about_and_ctrl_q(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        app = desktop.start_app()
        self.addCleanup(app.close)
        (main,) = desktop.wait_for_windows(lambda ws: self.windows(desktop, app, "main"), what="the main window")

        for keys in ("ctrl+question", "ctrl+slash"):
            with self.subTest(keys=keys):
                self.press(desktop, main, keys)
                shortcuts = self.wait_window(desktop, app, "shortcuts", "Keyboard Shortcuts")
                self.press(desktop, shortcuts, "Escape")
                desktop.wait_for_windows(lambda ws: not self.windows(desktop, app, "shortcuts"),
                                         what="the shortcuts window to close")

        self.press(desktop, main, "shift+F1")
        about = self.wait_window(desktop, app, "about", "About Veskari")
        self.press(desktop, about, "Escape")
        desktop.wait_for_windows(lambda ws: not self.windows(desktop, app, "about"), what="the About window to close")

        # Ctrl+Q in the main window ends the program, the portal window with it.
        portal = PortalDriver(desktop, app)
        holder, port = refused_port()
        self.addCleanup(holder.close)
        portal.open(f"http://127.0.0.1:{port}/")
        portal.window()
        self.press(desktop, main, "ctrl+q")
        wait_until(lambda: process_ended(app.pid), 60, "the program to end")
        self.assertEqual(app.ending(), {"exit": 0})

    def open_menu(self, desktop, main):
        """F10 in the main window, then waits for its menu: a mapped pop-up menu window of the program."""
        self.press(desktop, main, "F10")

        def menu_shown():
            for xid in desktop.x("xdotool", "search", "--onlyvisible", "--class", APP_ID).split():
                kind = desktop.x("xprop", "-id", xid, "_NET_WM_WINDOW_TYPE")
                if "MENU" in kind:
                    return True
            return False

        wait_until(menu_shown, 20, "the main window's menu")

    def test_the_main_window_menu(self):
        """The header bar's menu, opened with F10, holds the shortcuts, About and Quit, each
        chosen here by its underlined letter."""
        desktop = Desktop()
        self.addCleanup(desktop.close)
        app = desktop.start_app()
        self.addCleanup(app.close)
        (main,) = desktop.wait_for_windows(lambda ws: self.windows(desktop, app, "main"), what="the main window")

        for letter, role, title in (("k", "shortcuts", "Keyboard Shortcuts"), ("a", "about", "About Veskari")):
            with self.subTest(role=role):
                self.open_menu(desktop, main)
                desktop.x("xdotool", "key", letter)
                window = self.wait_window(desktop, app, role, title)
                self.press(desktop, window, "Escape")
                desktop.wait_for_windows(lambda ws: not self.windows(desktop, app, role), what=f"the {role} window to close")

        # Preferences is a screen of the page, not a window of its own.
        self.open_menu(desktop, main)
        desktop.x("xdotool", "key", "p")
        Page(app).wait_screen("preferences")

        self.open_menu(desktop, main)
        desktop.x("xdotool", "key", "q")
        wait_until(lambda: process_ended(app.pid), 60, "the program to end")
        self.assertEqual(app.ending(), {"exit": 0})

    def test_ctrl_q_in_the_portal_window_quits_too(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        app = desktop.start_app()
        self.addCleanup(app.close)
        portal = PortalDriver(desktop, app)
        holder, port = refused_port()
        self.addCleanup(holder.close)
        portal.open(f"http://127.0.0.1:{port}/")
        portal.press("ctrl+q")
        wait_until(lambda: process_ended(app.pid), 60, "the program to end")
        self.assertEqual(app.ending(), {"exit": 0})

    def test_ctrl_q_during_a_setup_asks_first(self):
        """The question closing asks during a setup comes for Ctrl+Q too: "Keep working" keeps
        both windows, "Stop and quit" cancels the setup and then ends the program."""
        desktop, app, page = desktop_with_page(self.addCleanup)
        index = setup_progress.SilentIndex()
        self.addCleanup(index.close)
        folder = setup_progress.partial_installation(desktop.home, index)
        portal = PortalDriver(desktop, app)
        holder, port = refused_port()
        self.addCleanup(holder.close)
        portal.open(f"http://127.0.0.1:{port}/")
        portal.window()
        page.begin_setup(folder)
        page.click("wizard-next")
        page.click("local-only-choice")
        page.click("wizard-next")
        self.assertTrue(index.contacted.wait(120), "pip never asked the package index")
        (main,) = self.windows(desktop, app, "main")

        self.press(desktop, main, "ctrl+q")
        dialog = self.wait_window(desktop, app, "close-confirmation", "Quit Veskari?")
        self.press(desktop, dialog, "Escape")
        desktop.wait_for_windows(lambda ws: not self.windows(desktop, app, "close-confirmation"),
                                 what="the question to go")
        self.assertEqual(len(self.windows(desktop, app, "main")), 1)
        self.assertEqual(len(self.windows(desktop, app, "portal")), 1)
        self.assertEqual(page.js("return document.getElementById('setup-form').getAttribute('aria-busy')"), "true")

        self.press(desktop, main, "ctrl+q")
        dialog = self.wait_window(desktop, app, "close-confirmation", "Quit Veskari?")
        self.press(desktop, dialog, "alt+s")
        wait_until(lambda: process_ended(app.pid), 60, "the program to end after stopping the setup")
        self.assertEqual(app.ending(), {"exit": 0})
        self.assertFalse(os.path.exists(os.path.join(folder, "local", "db", "veskari.sqlite")))


if __name__ == "__main__":
    unittest.main()
