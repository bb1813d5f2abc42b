"""End-to-end harness for Veskari Desktop: the real program on a real X server.

Every piece is real: an Xvfb display of its own, a private D-Bus session bus (the
single-instance guard lives there), a temporary HOME and XDG_CONFIG_HOME, WebKit's own
WebDriver (WebKitWebDriver) on a free port, and the veskari-desktop binary, which WebDriver
starts with ``VESKARI_DESKTOP_AUTOMATION=1`` so that its main web view can be driven.

The binary is taken from the environment variable ``VESKARI_DESKTOP_BINARY`` (ctest sets
it). Run with Debian's Python, which has Selenium: ``/usr/bin/python3``.

How a test file is run and what it imports
------------------------------------------

This folder is a Python package, ``tests.e2e``, and every test file is run as one of its
modules from the top of the source tree, exactly as ctest runs it::

    cd SOURCE && VESKARI_DESKTOP_BINARY=build/bin/veskari-desktop \\
        /usr/bin/python3 -m tests.e2e.test_bridge -v

A new ``tests/e2e/test_*.py`` becomes a ctest entry by itself (tests/e2e/CMakeLists.txt globs
them). It imports what it needs by its full name, one line per module of the package, and
never touches ``sys.path``::

    from tests.e2e.common import skip_file, wait_until
    from tests.e2e.display import Desktop, desktop_with_app
    from tests.e2e.program import BridgeError

The modules, one job each:

- ``common``: ``APP_ID``, ``APP_NAME``, ``wait_until``, ``free_port``, ``artifacts_dir``,
  ``skip_file`` and ``require_tools``.
- ``display``: the desktop (``Desktop``, ``WaylandDesktop``, ``DisplayUnavailable``), its
  windows (``XWindow``), ``desktop_with_app``, real drags (``drag_files``,
  ``DRAG_SOURCE_AT``), and the program's widgets reached from outside with xdotool and xprop
  (``xdotool``, ``dialog_windows``, ``window_name``, ``json_property``, ``xprop_value``,
  ``click_widget``).
- ``program``: the program and how it ended (``AppSession``, ``BridgeError``,
  ``ProgramCrashed``, ``app_binary``), and its processes (``process_ended``,
  ``web_processes``, ``listening_ports``, ``sanitizer_report``).
- ``pixels``: window dumps decoded (``xwd_rows``), PNG files (``write_png``), one window's
  picture (``WindowPicture``) and ``luminance``.
- ``servers``: HTTP(S) servers on loopback (``LoopbackServer``, ``LoopbackSite``,
  ``ProbeSite``, ``Site`` and its routes ``send_page``, ``attachment``,
  ``stalled_attachment``, ``redirect``), ``Certificate`` and ``refused_port``.
- ``bus_stand_ins``: desktop services on the private bus (``BusStandIn``,
  ``NotificationServer``); ``appearance_portal``: the settings portal (``AppearancePortal``).
- ``installations``: installation folders on disk (``bare_installation``,
  ``server_installation``, ``local_installation``, ``archived``), the Sink script's stand-in
  (``ReplaySink``), file helpers (``write``, ``read``, ``replace_json``) and the folders
  ``SOURCE_DIR`` and ``FIXTURES`` (page_fixtures/: small programs that stand in for others).
- ``home_ssh_server``: a real OpenSSH server on loopback as the home server (needs root).
- ``page``: the main page as the user sees it (``Page``, ``desktop_with_page``): texts,
  fields and focus by element id (``text``, ``wait_text``, ``value``, ``focused``,
  ``wait_not_hidden``), the start-up settled (``wait_started``), and one
  small object for each screen whose state tests read often, ``page.monitor`` (the import
  monitor: its lines, queue, drop zone) and ``page.manual`` (the address form). A test reads
  the page through these rather than through DOM queries of its own where they say the same.
- ``portal``: the portal window (``PortalDriver``, ``header_state``, ``bar_state``,
  ``stand_in_browser``).
- ``choosers``: the real file chooser answered from the keyboard (``FileChooser`` and helpers).

Typical use in a test file (see test_bridge.py)::

    import unittest

    from tests.e2e.display import Desktop
    from tests.e2e.program import BridgeError

    class MyTests(unittest.TestCase):
        @classmethod
        def setUpClass(cls):
            cls.desktop = Desktop()              # Xvfb + bus + temp home, started now
            cls.addClassCleanup(cls.desktop.close)
            cls.app = cls.desktop.start_app()    # WebDriver session with the app's page
            cls.addClassCleanup(cls.app.close)

        def test_host(self):
            self.assertEqual(self.app.call("host_os"), "linux")

        def test_error(self):
            with self.assertRaises(BridgeError) as caught:
                self.app.call("nope")
            self.assertEqual(caught.exception.text, "Command nope not found")

    if __name__ == "__main__":
        unittest.main()

What the pieces offer:

- ``Desktop(env=None)``: starts Xvfb (``-displayfd``, so no display number is guessed), a
  ``dbus-daemon --session`` and a temporary home. ``desktop.env`` is the environment for
  anything started on that desktop; ``desktop.home`` and ``desktop.config_home`` are the
  folders. ``desktop.close()`` stops everything it started and removes the folders.
- ``desktop.start_app(env=None, files=None)``: an ``AppSession``, the program started with
  ``files`` (bytes, passed byte for byte) as its arguments; ``app.driver`` is the Selenium driver
  (the main window's page is the current window), ``app.call(command, args)`` runs
  ``desktopBridge.call`` in the page and answers the value or raises ``BridgeError`` with the
  rejection text, ``app.outcome(...)`` answers ``("ok", value)`` or ``("error", text)`` and
  ``app.run_js(body, *args)`` runs an async script body that calls ``done(value)``.
  ``app.pid`` is the program's process id.
- ``desktop.launch(*args, env=None)``: starts the binary directly (no WebDriver), for
  start-up and single-instance checks; answers a ``subprocess.Popen``.
- ``desktop.windows()``: the program's top-level X windows as ``XWindow`` records (role
  ``main`` or ``portal``, title, size, mapped state, minimum size from WM_NORMAL_HINTS);
  ``desktop.wait_for_windows(predicate)`` waits until the list satisfies ``predicate``.
- ``desktop.close_window(xid)``: asks a window to close the way a window manager's close
  button does (WM_DELETE_WINDOW).
- ``desktop.screenshot(path)``: the whole screen as a PNG file (``artifacts_dir()`` is a good
  place); ``desktop.grab()`` answers the pixels themselves.
- ``WaylandDesktop(env=None)``: the same desktop on a headless weston instead of Xvfb
  (``WAYLAND_DISPLAY`` and ``GDK_BACKEND=wayland``, no ``DISPLAY``); raises
  ``DisplayUnavailable`` where weston cannot run. ``start_app`` and ``launch`` work as above;
  the X-only helpers do not (use the WebDriver session). ``desktop.client_pids()`` answers
  the processes connected to the compositor.
- ``skip_file(reason)``: from ``setUpModule``, skips the whole file and prints the
  ``VESKARI-TEST-SKIPPED`` line that makes ctest report it as skipped.
- ``desktop_with_app(cleanup, **start)``: a ``Desktop`` and ``start_app(**start)`` on it in one
  go, the desktop closed through ``cleanup`` (``cls.addClassCleanup`` or ``self.addCleanup``).
- ``drag_files(test, desktop, files, path, release_at)``: a real drag of ``files`` from another
  X client onto the screen, along ``path``, dropped at ``release_at``.
- ``LoopbackSite()``: a small HTTP server on 127.0.0.1 that records request paths, for pages
  the portal window or a probe should load. ``LoopbackServer`` is what it shares with the other
  test servers (``ProbeSite``, ``Site``): serving a handler class on loopback from a thread,
  ``port``, ``url``, ``requests`` and ``close()``.
- ``wait_until(predicate, timeout, what)``: polls a condition where no event can be waited for
  (X window state lives in another process).

How the program ended is part of every test. WebDriver starts the program through a small
launcher that stays its parent, enables core dumps for it and writes down its exit status or
the signal that ended it; this process adopts the program if the launcher is killed first
(a child subreaper), so the status is never lost. ``app.close()`` and ``desktop.close()`` raise
``ProgramCrashed`` when the program ended by a signal the harness did not send (a core file is
moved to ``artifacts_dir()``), and ``desktop.close()`` raises it too when the program logged a
GLib warning or critical (``VESKARI_DESKTOP_LOG_RECORD``). A class cleanup that raises fails
the test file, so a crash at quit fails the run like any other failure. A class that shares
one program between its cases calls ``desktop.fail_case_on_warnings(self)`` in ``setUp``, so a
GTK critical also fails the case that caused it (``desktop.logged_warnings(since=mark)`` reads
those logged after a ``desktop.warnings_logged()`` mark).
"""
