"""The program on Wayland: the real binary on a headless weston, with no X server to fall back to.

Windows are looked at through WebKit's WebDriver (there is no xwininfo here). Where weston is
not installed or does not come up, the whole file is skipped and says so to ctest.
"""

import unittest

import os

from tests.e2e.common import skip_file, wait_until
from tests.e2e.display import DisplayUnavailable, WaylandDesktop
from tests.e2e.program import web_processes

desktop = None


def setUpModule():
    global desktop
    try:
        desktop = WaylandDesktop()
    except DisplayUnavailable as error:
        skip_file(f"no headless Wayland compositor here: {error}")
    unittest.addModuleCleanup(desktop.close)


def environment_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        pairs = [item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item]
    return {key.decode(errors="replace"): value.decode(errors="replace") for key, value in pairs}


class OnWayland(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = desktop.start_app()
        cls.addClassCleanup(cls.app.close)

    def test_program_is_a_client_of_the_compositor(self):
        app = self.app
        self.assertIsNotNone(app.pid, "the program's process was not found")
        env = environment_of(app.pid)
        self.assertNotIn("DISPLAY", env)
        self.assertEqual((env.get("WAYLAND_DISPLAY"), env.get("GDK_BACKEND")), (desktop.socket_name, "wayland"))
        # The kernel's socket table: the program holds a connection to weston's socket.
        self.assertIn(app.pid, desktop.client_pids(), "the program has no connection to the compositor")
        # Its own output (WebDriver's log holds it) shows no attempt at an X display.
        with open(app.log_path, errors="replace") as f:
            output = f.read()
        self.assertNotRegex(output, r"(?i)\bx11\b|xlib|cannot open display|no window system")

    def test_main_window_and_bridge(self):
        driver = self.app.driver
        rect = driver.get_window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1180, 820))
        # Shown, and the page fills the window.
        shown = driver.execute_script("return [document.visibilityState, innerWidth, innerHeight, document.title]")
        self.assertEqual(shown, ["visible", 1180, 820, "Veskari Desktop"])

        self.assertEqual(self.app.call("host_os"), "linux")
        self.assertEqual(self.app.outcome("nope"), ("error", "Command nope not found", "string"))

    def test_portal_window_shows_the_demo(self):
        app, driver = self.app, self.app.driver
        address = app.call("start_demo")
        self.assertRegex(address, r"^http://127\.0\.0\.1:\d+/$")
        self.assertIsNone(app.call("open_portal", {"url": address}))

        (portal,) = wait_until(
            lambda: [h for h in driver.window_handles if h != app.main_handle], 30, "the portal's web view"
        )
        driver.switch_to.window(portal)
        try:
            shown = wait_until(
                lambda: driver.execute_script(
                    "return document.readyState === 'complete' && location.href === arguments[0]"
                    " && [document.title, typeof window.desktopBridge, document.visibilityState]",
                    address,
                ),
                60,
                f"the portal to show {address}",
            )
            rect = driver.get_window_rect()
        finally:
            driver.switch_to.window(app.main_handle)
        self.assertEqual(shown, ["The Marlow family archive", "undefined", "visible"])
        self.assertEqual((rect["width"], rect["height"]), (1280, 860))
        self.assertEqual(len(driver.window_handles), 2)

        # The program still answers with both windows open.
        self.assertEqual(app.call("host_os"), "linux")

    def test_web_processes_get_no_x_socket(self):
        # On X11 any client may read and fake any other window's input: a page's process that
        # reached the X server could type into the terminal next to it. On Wayland it gets the
        # compositor's socket only.
        processes = wait_until(lambda: web_processes(self.app.pid) or None, 30, "a web process")
        for process in processes:
            with self.subTest(process=process):
                self.assertFalse(os.path.exists(f"/proc/{process}/root/tmp/.X11-unix"),
                                 "a web process sees the X servers' sockets")
                env = environment_of(process)
                self.assertNotIn("DISPLAY", env)
                self.assertNotIn("XAUTHORITY", env)
                # It does reach the compositor, so the emptiness above is not that of a
                # process that sees nothing at all.
                socket = os.path.join(env["XDG_RUNTIME_DIR"], desktop.socket_name)
                self.assertTrue(os.path.exists(f"/proc/{process}/root{socket}"), "a web process has no Wayland socket")


if __name__ == "__main__":
    unittest.main()
