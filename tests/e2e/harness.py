"""End-to-end harness for Veskari Desktop: the real program on a real X server.

Every piece is real: an Xvfb display of its own, a private D-Bus session bus (the
single-instance guard lives there), a temporary HOME and XDG_CONFIG_HOME, WebKit's own
WebDriver (WebKitWebDriver) on a free port, and the veskari-desktop binary, which WebDriver
starts with ``VESKARI_DESKTOP_AUTOMATION=1`` so that its main web view can be driven.

The binary is taken from the environment variable ``VESKARI_DESKTOP_BINARY`` (ctest sets
it). Run with Debian's Python, which has Selenium: ``/usr/bin/python3``.

Typical use in a test file (see test_bridge.py)::

    import unittest
    from harness import Desktop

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
  test servers (page_support.ProbeSite, portal_support.Site): serving a handler class on
  loopback from a thread, ``port``, ``url``, ``requests`` and ``close()``.
- ``wait_until(predicate, timeout, what)``: polls a condition where no event can be waited for
  (X window state lives in another process).

How the program ended is part of every test. WebDriver starts the program through a small
launcher that stays its parent, enables core dumps for it and writes down its exit status or
the signal that ended it; this process adopts the program if the launcher is killed first
(a child subreaper), so the status is never lost. ``app.close()`` and ``desktop.close()`` raise
``ProgramCrashed`` when the program ended by a signal the harness did not send (a core file is
moved to ``artifacts_dir()``), and ``desktop.close()`` raises it too when the program logged a
GLib warning or critical (``VESKARI_DESKTOP_LOG_RECORD``). A class cleanup that raises fails
the test file, so a crash at quit fails the run like any other failure.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import http.server
import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import zlib
from dataclasses import dataclass
from typing import Any, Callable, NoReturn, Optional

from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options as WebKitGTKOptions

# The application identifier the program was built with (also its window class).
APP_ID = os.environ.get("VESKARI_APP_ID", "org.veskari.Desktop")

APP_NAME = "Veskari"
_MISSING = object()


def app_binary() -> str:
    path = os.environ.get("VESKARI_DESKTOP_BINARY")
    if not path:
        here = os.path.dirname(os.path.abspath(__file__))
        path = os.path.join(here, "..", "..", "build", "bin", "veskari-desktop")
    path = os.path.abspath(path)
    if not os.access(path, os.X_OK):
        raise RuntimeError(f"veskari-desktop not found at {path}; set VESKARI_DESKTOP_BINARY")
    return path


class ProgramCrashed(AssertionError):
    """The program ended by a signal nobody sent it, or logged warnings; the text says what."""


class BridgeError(Exception):
    """A rejected ``desktopBridge.call``; ``text`` is the rejection value, ``js_type`` its typeof."""

    def __init__(self, text: Any, js_type: str):
        super().__init__(text)
        self.text = text
        self.js_type = js_type


def wait_until(predicate: Callable[[], Any], timeout: float = 20.0, what: str = "condition", interval: float = 0.05):
    """Polls ``predicate`` until it answers something true; answers that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _read_line_from_fd(fd: int, timeout: float, what: str) -> str:
    """Reads one line that a child writes to the pipe ``fd`` once it is ready."""
    deadline = time.monotonic() + timeout
    data = b""
    os.set_blocking(fd, False)
    while b"\n" not in data:
        if time.monotonic() > deadline:
            raise TimeoutError(f"{what} did not report ready")
        try:
            chunk = os.read(fd, 256)
        except BlockingIOError:
            time.sleep(0.02)
            continue
        if not chunk:
            raise RuntimeError(f"{what} exited before it was ready")
        data += chunk
    return data.split(b"\n", 1)[0].decode()


def _stop(process: Optional[subprocess.Popen], timeout: float = 10.0) -> None:
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


@dataclass
class XWindow:
    xid: str
    title: str
    role: str
    width: int
    height: int
    mapped: bool
    min_width: Optional[int]
    min_height: Optional[int]
    pid: Optional[int]


class _X11:
    """The few Xlib calls that no packaged command makes: a WM_DELETE_WINDOW message."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [
            ("type", ctypes.c_int),
            ("serial", ctypes.c_ulong),
            ("send_event", ctypes.c_int),
            ("display", ctypes.c_void_p),
            ("window", ctypes.c_ulong),
            ("message_type", ctypes.c_ulong),
            ("format", ctypes.c_int),
            ("data", ctypes.c_long * 5),
        ]

    def __init__(self) -> None:
        self.lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    def send_delete(self, display_name: str, xid: int) -> None:
        display = self.lib.XOpenDisplay(display_name.encode())
        if not display:
            raise RuntimeError(f"cannot open display {display_name}")
        try:
            protocols = self.lib.XInternAtom(display, b"WM_PROTOCOLS", 0)
            delete = self.lib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            message = self.ClientMessage()
            message.type = 33  # ClientMessage
            message.send_event = 1
            message.display = display
            message.window = xid
            message.message_type = protocols
            message.format = 32
            message.data[0] = delete
            message.data[1] = 0  # CurrentTime
            buffer = (ctypes.c_long * 24)()
            ctypes.memmove(buffer, ctypes.byref(message), ctypes.sizeof(message))
            self.lib.XSendEvent(display, xid, 0, 0, buffer)
            self.lib.XFlush(display)
        finally:
            self.lib.XCloseDisplay(display)


class Desktop:
    """A private desktop: an X display, a session bus and a temporary home."""

    # Warnings that the display itself causes, not the program (patterns of logged lines).
    tolerated_warnings: tuple[str, ...] = ()

    def __init__(self, env: Optional[dict] = None, screen: str = "1600x1000x24"):
        self.binary = app_binary()
        self.root = tempfile.mkdtemp(prefix="veskari-e2e-")
        self.home = os.path.join(self.root, "home")
        self.config_home = os.path.join(self.root, "config")
        os.makedirs(self.home)
        os.makedirs(self.config_home)
        self._processes: list[subprocess.Popen] = []
        self._sessions: list[AppSession] = []
        self.log_record = os.path.join(self.root, "program-warnings.log")
        self._closed = False
        self.xvfb = None
        self.bus = None
        try:
            display_env = self._start_display(screen)
            self.bus_address = self._start_bus()
        except BaseException:
            self.close()
            raise
        base = {k: v for k, v in os.environ.items() if not k.startswith(("DISPLAY", "WAYLAND_", "DBUS_", "XDG_", "VESKARI_"))}
        base.update(
            {
                "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
                "HOME": self.home,
                "XDG_CONFIG_HOME": self.config_home,
                "XDG_RUNTIME_DIR": self._runtime_dir(),
                "NO_AT_BRIDGE": "1",
                # Every GLib warning or critical the program logs lands here too (close() checks).
                "VESKARI_DESKTOP_LOG_RECORD": self.log_record,
                # Neither display has a GPU: keep WebKit on its software path.
                "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
                "LIBGL_ALWAYS_SOFTWARE": "1",
            }
        )
        base.update(display_env)
        base.update(env or {})
        self.env = base

    # -- the pieces --------------------------------------------------------------------

    def _runtime_dir(self) -> str:
        path = os.path.join(self.root, "runtime")
        os.makedirs(path, mode=0o700, exist_ok=True)
        return path

    def _start_display(self, screen: str) -> dict:
        """Starts the display server; answers the variables that lead programs to it."""
        self.display = self._start_xvfb(screen)
        return {"DISPLAY": self.display, "GDK_BACKEND": "x11"}

    def _stop_display(self) -> None:
        _stop(self.xvfb)

    def _start_xvfb(self, screen: str) -> str:
        read_fd, write_fd = os.pipe()
        try:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
                pass_fds=[write_fd],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                start_new_session=True,
                preexec_fn=_end_with_parent,
            )
            os.close(write_fd)
            write_fd = -1
            number = _read_line_from_fd(read_fd, 30, "Xvfb")
        finally:
            if write_fd >= 0:
                os.close(write_fd)
            os.close(read_fd)
        return f":{number.strip()}"

    def _start_bus(self) -> str:
        # A session bus without service activation: nothing (the accessibility bus, for one)
        # is started behind our back and left running after the test.
        config = os.path.join(self.root, "session-bus.conf")
        with open(config, "w") as f:
            f.write(
                '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                "<busconfig><type>session</type>"
                f"<listen>unix:dir={self.root}</listen><auth>EXTERNAL</auth>"
                '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n'
            )
        self.bus = subprocess.Popen(
            ["dbus-daemon", f"--config-file={config}", "--nofork", "--nosyslog", "--print-address=1"],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
            preexec_fn=_end_with_parent,
        )
        return _read_line_from_fd(self.bus.stdout.fileno(), 30, "dbus-daemon")

    # -- programs on this desktop ----------------------------------------------------

    def start_app(self, env: Optional[dict] = None, args: Optional[list] = None,
                  files: Optional[list] = None) -> "AppSession":
        session = AppSession(self, env or {}, args or [], files or [])
        self._sessions.append(session)
        return session

    def launch(self, *args: str, env: Optional[dict] = None, unset: tuple = ()) -> subprocess.Popen:
        """Starts veskari-desktop directly; standard output and error are captured."""
        child_env = dict(self.env)
        child_env.update(env or {})
        for key in unset:
            child_env.pop(key, None)
        process = subprocess.Popen(
            [self.binary, *args],
            env=child_env,
            cwd=self.home,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        self._processes.append(process)
        return process

    def x(self, *command: str) -> str:
        return subprocess.run(
            list(command), env=self.env, check=True, capture_output=True, text=True, timeout=30
        ).stdout

    def windows(self) -> list[XWindow]:
        """The top-level windows of Veskari Desktop (by window class) that carry a window role."""
        tree = self.x("xwininfo", "-root", "-children")
        found = []
        for xid in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
            props = subprocess.run(
                ["xprop", "-id", xid, "WM_WINDOW_ROLE", "WM_CLASS", "_NET_WM_PID", "WM_NAME", "WM_NORMAL_HINTS"],
                env=self.env,
                capture_output=True,
                text=True,
                timeout=30,
            ).stdout
            # The window class is the application identifier, as the desktop entry expects.
            if f'WM_CLASS(STRING) = "{APP_ID}", "{APP_ID}"' not in props:
                continue
            role = re.search(r'WM_WINDOW_ROLE\(STRING\) = "([^"]*)"', props)
            if not role:
                continue
            info = subprocess.run(["xwininfo", "-id", xid], env=self.env, capture_output=True, text=True).stdout
            if not info:
                continue  # gone meanwhile
            title = re.search(r'WM_NAME\([^)]*\) = "([^"]*)"', props)
            minimum = re.search(r"program specified minimum size: (\d+) by (\d+)", props)
            pid = re.search(r"_NET_WM_PID\(CARDINAL\) = (\d+)", props)
            found.append(
                XWindow(
                    xid=xid,
                    title=title.group(1) if title else "",
                    role=role.group(1),
                    width=int(re.search(r"Width: (\d+)", info).group(1)),
                    height=int(re.search(r"Height: (\d+)", info).group(1)),
                    mapped="IsViewable" in info,
                    min_width=int(minimum.group(1)) if minimum else None,
                    min_height=int(minimum.group(2)) if minimum else None,
                    pid=int(pid.group(1)) if pid else None,
                )
            )
        return found

    def mapped_windows(self, role: Optional[str] = None) -> list[XWindow]:
        return [w for w in self.windows() if w.mapped and (role is None or w.role == role)]

    def wait_for_windows(self, predicate: Callable[[list[XWindow]], bool], timeout: float = 30, what: str = "windows"):
        """Waits until ``predicate(mapped windows)`` holds; answers that list."""
        last: list[XWindow] = []

        def check():
            nonlocal last
            last = self.mapped_windows()
            return predicate(last)

        try:
            wait_until(check, timeout, what, interval=0.1)
        except TimeoutError as error:
            raise TimeoutError(f"{error}; windows now: {last}") from None
        return last

    def close_window(self, xid: str) -> None:
        _X11().send_delete(self.display, int(xid, 16))

    def grab(self) -> tuple[int, int, list[bytes]]:
        """The screen as (width, height, rows of RGB bytes)."""
        dump = subprocess.run(["xwd", "-root", "-silent"], env=self.env, check=True, capture_output=True).stdout
        return _xwd_rows(dump)

    def screenshot(self, path: str) -> str:
        """Writes the whole screen as a PNG (from xwd's dump; no image tool needed)."""
        _write_png(*self.grab(), path)
        return path

    def close(self) -> None:
        """Stops everything; then raises ProgramCrashed if a program of this desktop crashed
        or logged a warning (everything is stopped and removed either way)."""
        if self._closed:
            return
        self._closed = True
        problems: list[str] = []
        for session in reversed(self._sessions):
            try:
                session.close()
            except ProgramCrashed as crash:
                problems.append(str(crash))
        for process in self._processes:
            signalled = process.poll() is None
            _stop(process)
            if process.returncode is not None and process.returncode < 0 and not signalled:
                problems.append(self.crash_text(process.pid, -process.returncode))
            elif report := sanitizer_report(process.pid):
                problems.append(f"the program (process {process.pid}) ended with a sanitizer report{report}")
            for stream in (process.stdout, process.stderr):
                if stream:
                    stream.close()
        problems.extend(self.logged_warnings())
        _stop(self.bus)
        if self.bus is not None and self.bus.stdout:
            self.bus.stdout.close()
        self._stop_display()
        shutil.rmtree(self.root, ignore_errors=True)
        if problems:
            raise ProgramCrashed("\n".join(problems))

    def logged_warnings(self) -> list[str]:
        """The GLib warnings and criticals the programs of this desktop logged so far."""
        try:
            with open(self.log_record, errors="replace") as f:
                lines = [line.rstrip("\n") for line in f if line.strip()]
        except FileNotFoundError:
            return []
        counted: dict[str, int] = {}
        for line in lines:
            if not any(re.search(pattern, line) for pattern in self.tolerated_warnings):
                counted[line] = counted.get(line, 0) + 1
        return [f"the program logged: {line}" + (f" ({count} times)" if count > 1 else "")
                for line, count in counted.items()]

    def crash_text(self, pid: int, number: int) -> str:
        """Says that process ``pid`` ended by signal ``number``, and where its core file went."""
        text = f"the program (process {pid}) ended by signal {signal.Signals(number).name}"
        core = self._take_core(pid)
        if core:
            text += f"; core file: {core}"
        return text + sanitizer_report(pid)

    def _take_core(self, pid: int) -> Optional[str]:
        for name in (f"core.{pid}", "core"):
            path = os.path.join(self.home, name)
            if os.path.isfile(path):
                kept = os.path.join(artifacts_dir(), f"core-{pid}")
                shutil.move(path, kept)
                return kept
        return None

    def __enter__(self) -> "Desktop":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


class DisplayUnavailable(RuntimeError):
    """The display server cannot run on this machine; the text says why."""


class WaylandDesktop(Desktop):
    """The same private desktop on a Wayland compositor: Debian's weston, headless.

    weston runs with ``XDG_RUNTIME_DIR`` set to the desktop's own 0700 folder, where it makes
    its socket; programs get ``WAYLAND_DISPLAY`` and ``GDK_BACKEND=wayland`` and no
    ``DISPLAY``, so GTK has no X server to fall back to. Raises ``DisplayUnavailable`` when
    weston is not installed or does not come up. The X-only helpers (``windows()``,
    ``close_window()``, ``grab()``) do not work here: look at windows through the WebDriver
    session instead. ``client_pids()`` answers which processes are connected to the compositor.
    """

    socket_name = "veskari-wayland"
    weston: Optional[subprocess.Popen] = None
    # Headless weston has no seat (no input devices), which no real Wayland desktop lacks;
    # GTK then asks a missing seat for its keyboard, and for its pointer where a window has a
    # header bar of its own (where the pointer is, for its buttons).
    tolerated_warnings = (
        r"CRITICAL Gdk: gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT \(seat\)' failed",
        r"CRITICAL Gdk: gdk_seat_get_pointer: assertion 'GDK_IS_SEAT \(seat\)' failed",
        r"CRITICAL Gdk: gdk_device_get_window_at_position_double: assertion 'GDK_IS_DEVICE \(device\)' failed",
    )

    def _start_display(self, screen: str) -> dict:
        self.display = None
        weston = shutil.which("weston")
        if not weston:
            raise DisplayUnavailable("weston is not installed")
        width, height = screen.split("x")[:2]
        runtime = self._runtime_dir()
        self.socket_path = os.path.join(runtime, self.socket_name)
        self.weston_log = os.path.join(self.root, "weston.log")
        # What it says before its log is open (a bad option, a missing module) goes here.
        self.weston_output = os.path.join(self.root, "weston-output.log")
        # weston says it is ready, its socket made, through the service manager's notify
        # protocol; a datagram socket of our own plays the service manager.
        notify_path = os.path.join(self.root, "weston-notify")
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        output = open(self.weston_output, "w")
        try:
            notify.bind(notify_path)
            inherited = ("DISPLAY", "WAYLAND_", "DBUS_", "XDG_", "NOTIFY_", "LISTEN_", "WATCHDOG_")
            env = {k: v for k, v in os.environ.items() if not k.startswith(inherited)}
            env.update({"XDG_RUNTIME_DIR": runtime, "NOTIFY_SOCKET": notify_path})
            self.weston = subprocess.Popen(
                [
                    weston,
                    "--backend=headless-backend.so",
                    f"--socket={self.socket_name}",
                    f"--width={width}",
                    f"--height={height}",
                    "--use-pixman",
                    "--no-config",
                    "--idle-time=0",
                    "--modules=systemd-notify.so",
                    f"--log={self.weston_log}",
                ],
                env=env,
                stdin=subprocess.DEVNULL,
                stdout=output,
                stderr=subprocess.STDOUT,
                # A group of its own, so its helper clients can be ended with it; and it ends
                # with this process even if the test runner is killed.
                start_new_session=True,
                preexec_fn=_end_with_parent,
            )
            self._wait_for_weston(notify, 30)
        finally:
            notify.close()
            output.close()
        if not os.path.exists(self.socket_path):
            raise DisplayUnavailable(f"weston reported ready but made no socket at {self.socket_path}")
        return {"WAYLAND_DISPLAY": self.socket_name, "GDK_BACKEND": "wayland"}

    def _wait_for_weston(self, notify: socket.socket, timeout: float) -> None:
        deadline = time.monotonic() + timeout
        while True:
            # Waits for the message; wakes up now and then only to see whether weston died.
            ready, _, _ = select.select([notify], [], [], 0.25)
            if ready and b"READY=1" in notify.recv(4096).split(b"\n"):
                return
            status = self.weston.poll()
            if status is not None:
                raise DisplayUnavailable(f"weston exited with status {status}: {self.weston_log_tail()}")
            if time.monotonic() > deadline:
                raise DisplayUnavailable(f"weston did not come up in {timeout} s: {self.weston_log_tail()}")

    def weston_log_tail(self, lines: int = 8) -> str:
        """The last lines weston wrote, on one line (its output, then its log)."""
        said = []
        for path in (self.weston_output, self.weston_log):
            try:
                with open(path, errors="replace") as f:
                    said += [line.strip() for line in f if line.strip()]
            except OSError:
                continue
        return " | ".join(said[-lines:]) or "(it wrote nothing)"

    def _stop_display(self) -> None:
        if self.weston is None:
            return
        # Whatever still uses the display (a web process the program left behind, say) loses
        # it with the compositor and ends; so do weston's own helper clients (the shell's
        # panel, the on-screen keyboard), which are in its process group.
        try:
            clients = self.client_pids()
        except (OSError, subprocess.SubprocessError):
            clients = set()
        _stop(self.weston)
        group = self.weston.pid

        def leftovers() -> list[int]:
            return [pid for pid in _live_pids() if pid in clients or _process_group(pid) == group]

        try:
            wait_until(lambda: not leftovers(), 10, "the compositor's clients to end", interval=0.05)
        except TimeoutError:
            for pid in leftovers():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            try:
                wait_until(lambda: not leftovers(), 10, "the compositor's clients to be killed", interval=0.05)
            except TimeoutError:
                pass  # stuck in the kernel; nothing more can be done from here

    def client_pids(self) -> set[int]:
        """The processes with a connection to the compositor's socket (the kernel's socket
        table through ``ss``: the compositor's end is named by the socket path, the client's
        end is its peer)."""
        table = subprocess.run(["ss", "-x", "-p", "-H"], check=True, capture_output=True, text=True, timeout=30).stdout
        rows = [line.split(None, 8) for line in table.splitlines()]
        # Netid State Recv-Q Send-Q Local-address Local-inode Peer-address Peer-inode Process
        server_peers = {row[7] for row in rows if len(row) >= 8 and row[4] == self.socket_path}
        pids: set[int] = set()
        for row in rows:
            if len(row) == 9 and row[5] in server_peers:
                pids.update(int(pid) for pid in re.findall(r"pid=(\d+)", row[8]))
        return pids

    def _x_only(self, *args, **kwargs):
        raise RuntimeError("an X-only helper on a Wayland desktop: use the WebDriver session")

    x = windows = close_window = grab = _x_only


class AppSession:
    """veskari-desktop started by WebKitWebDriver, with a Selenium session on its main page."""

    def __init__(self, desktop: Desktop, env: dict, args: list, files: Optional[list] = None):
        self.desktop = desktop
        self.driver = None
        self.webdriver_process = None
        self.pid = None
        self._closed = False
        self._sent_signals: set[int] = set()
        self._ending: Optional[dict] = None
        self.port = free_port()
        self.ending_record = os.path.join(desktop.root, f"program-{self.port}.ending")
        driver_env = dict(desktop.env)
        driver_env.update(env)
        driver_env["VESKARI_DESKTOP_AUTOMATION"] = "1"
        self.log_path = os.path.join(desktop.root, f"webdriver-{self.port}.log")
        self._log = open(self.log_path, "w")
        try:
            self.webdriver_process = subprocess.Popen(
                ["WebKitWebDriver", f"--port={self.port}"],
                env=driver_env,
                cwd=desktop.home,
                stdin=subprocess.DEVNULL,
                stdout=self._log,
                stderr=subprocess.STDOUT,
                start_new_session=True,
                preexec_fn=_end_with_parent,
            )
            wait_until(self._listening, 30, "WebKitWebDriver to listen")
            options = _AppOptions()
            options.binary_location = self._launcher(files or [])
            for arg in args:
                options.add_argument(arg)
            options.set_capability("browserName", APP_NAME)
            self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{self.port}", options=options)
            self.driver.set_script_timeout(60)
            self.main_handle = self.driver.current_window_handle
            self.wait_for_page()
            self.pid = self._find_app_pid()
        except BaseException:
            self.close()
            raise

    def _launcher(self, files: list) -> str:
        """A script that WebDriver starts in place of the program. It starts the program with
        WebDriver's arguments and then ``files`` (bytes, which WebDriver's JSON cannot carry),
        with core dumps enabled, stays its parent, and writes the program's process id and then
        how it ended to ``ending_record``, one JSON object per line. Should the launcher be
        killed (WebDriver ends a session by killing what it started), the program gets SIGTERM
        from the kernel and this test process, a child subreaper, becomes its parent."""
        path = os.path.join(self.desktop.root, f"launch-{self.port}")
        with open(path, "w") as f:
            f.write(
                "#!/usr/bin/python3\nimport ctypes, json, os, resource, signal, sys\n"
                f"binary = {os.fsencode(self.desktop.binary)!r}\n"
                f"files = {[os.fsencode(name) for name in files]!r}\n"
                f"record = {self.ending_record!r}\n"
                "def note(**fields):\n"
                "    with open(record, 'a') as out:\n"
                "        out.write(json.dumps(fields) + '\\n')\n"
                "hard = resource.getrlimit(resource.RLIMIT_CORE)[1]\n"
                "resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))\n"
                "parent = os.getpid()\n"
                "pid = os.fork()\n"
                "if pid == 0:\n"
                "    ctypes.CDLL(None).prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG\n"
                "    if os.getppid() != parent:\n"
                "        os._exit(1)\n"
                "    os.execv(binary, [binary, *map(os.fsencode, sys.argv[1:]), *files])\n"
                "for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):\n"
                "    signal.signal(number, lambda n, frame: os.kill(pid, n))\n"
                "note(pid=pid)\n"
                "_, status = os.waitpid(pid, 0)\n"
                "if os.WIFSIGNALED(status):\n"
                "    note(signal=os.WTERMSIG(status), core=os.WCOREDUMP(status))\n"
                "    sys.exit(128 + os.WTERMSIG(status))\n"
                "note(exit=os.waitstatus_to_exitcode(status))\n"
                "sys.exit(os.waitstatus_to_exitcode(status))\n"
            )
        os.chmod(path, 0o755)
        return path

    def _records(self) -> list[dict]:
        try:
            with open(self.ending_record) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def ending(self, timeout: float = 10) -> Optional[dict]:
        """How the program ended once it has: ``{"exit": status}`` or ``{"signal": number}``;
        None while it runs, or when the ending could not be learnt within ``timeout``."""
        if self._ending is not None:
            return self._ending
        if not self.pid or not process_ended(self.pid):
            return None

        def learnt():
            for record in self._records():
                if "exit" in record or "signal" in record:
                    return record
            # The launcher is gone and the program is ours now.
            try:
                pid, status = os.waitpid(self.pid, os.WNOHANG)
            except ChildProcessError:
                return None
            if pid == 0:
                return None
            if os.WIFSIGNALED(status):
                return {"signal": os.WTERMSIG(status)}
            return {"exit": os.waitstatus_to_exitcode(status)}

        try:
            self._ending = wait_until(learnt, timeout, "the program's ending to be recorded")
        except TimeoutError:
            return None
        return self._ending

    def signal(self, number: int) -> None:
        """Sends the program a signal on purpose: ending by it is then no crash."""
        self._sent_signals.add(number)
        os.kill(self.pid, number)

    def _listening(self) -> bool:
        if self.webdriver_process.poll() is not None:
            raise RuntimeError(f"WebKitWebDriver exited: {open(self.log_path).read()}")
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
            return True
        except OSError:
            return False

    def _find_app_pid(self) -> Optional[int]:
        try:
            return wait_until(lambda: next((r["pid"] for r in self._records() if "pid" in r), None), 30,
                              "the launcher to start the program")
        except TimeoutError:
            return None

    def wait_for_page(self, timeout: float = 60) -> None:
        """Waits until the main page has loaded (document complete, bridge present)."""
        wait_until(
            lambda: self.driver.execute_script(
                "return document.readyState === 'complete' && typeof window.desktopBridge === 'object'"
            ),
            timeout,
            "the main page to load",
            interval=0.1,
        )

    def run_js(self, body: str, *args: Any) -> Any:
        """Runs ``body`` as an async script; it gets ``args`` and must call ``done(value)``."""
        script = "const done = arguments[arguments.length - 1]; const args = Array.from(arguments).slice(0, -1);\n" + body
        return self.driver.execute_async_script(script, *args)

    def outcome(self, command: Any, args: Any = _MISSING) -> tuple:
        """``("ok", value)`` or ``("error", text, typeof text)`` of one ``desktopBridge.call``."""
        result = self.run_js(
            """
            const [command, hasArgs, callArgs] = args;
            const call = hasArgs ? desktopBridge.call(command, callArgs) : desktopBridge.call(command);
            call.then((value) => done({ ok: true, value }),
                      (error) => done({ ok: false, error, type: typeof error }));
            """,
            command,
            args is not _MISSING,
            None if args is _MISSING else args,
        )
        if result["ok"]:
            return ("ok", result.get("value"))
        return ("error", result.get("error"), result.get("type"))

    def call(self, command: Any, args: Any = _MISSING) -> Any:
        """The value of ``desktopBridge.call(command, args)``; raises BridgeError on rejection."""
        result = self.outcome(command, args)
        if result[0] == "ok":
            return result[1]
        raise BridgeError(result[1], result[2])

    def close(self) -> None:
        """Ends the WebDriver session and the program; raises ProgramCrashed (once) when the
        program ended by a signal that was not sent on purpose."""
        if self._closed:
            return
        self._closed = True
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = None
        # WebDriver's session end does not always end the program; a program left running
        # would take the next launch on this bus as a second instance.
        pid = self.pid
        if pid and not process_ended(pid):
            for number, patience in ((signal.SIGTERM, 20), (signal.SIGKILL, 10)):
                try:
                    self.signal(number)
                    wait_until(lambda: process_ended(pid), patience, "the program to end")
                    break
                except ProcessLookupError:
                    break
                except TimeoutError:
                    continue
        ending = self.ending()
        _stop(self.webdriver_process)
        self.webdriver_process = None
        if not self._log.closed:
            self._log.close()
        if ending and "signal" in ending and ending["signal"] not in self._sent_signals:
            raise ProgramCrashed(self.desktop.crash_text(pid, ending["signal"]))
        # A sanitizer that found a fault may end the program with a status of its own.
        if pid and (report := sanitizer_report(pid)):
            raise ProgramCrashed(f"the program (process {pid}) ended with a sanitizer report{report}")


class _AppOptions(WebKitGTKOptions):
    # Selenium's defaults name MiniBrowser and add capabilities that are not W3C ones.
    @property
    def default_capabilities(self):
        return {"browserName": APP_NAME}


def desktop_with_app(cleanup: Callable[[Callable], Any], **start: Any) -> tuple[Desktop, AppSession]:
    """A new Desktop with the program started on it (``start`` as for ``start_app``). The
    desktop, and the program with it, is closed through ``cleanup``: a test class's
    ``addClassCleanup`` in setUpClass, or a test's ``addCleanup``."""
    desktop = Desktop()
    cleanup(desktop.close)
    return desktop, desktop.start_app(**start)


# Where drag_files puts the window it drags from: right of the 1180-pixel-wide main window,
# which sits at 0,0.
DRAG_SOURCE_AT = (1300, 100)


def drag_files(test: unittest.TestCase, desktop: Desktop, files: list, path: list, release_at: tuple,
               accepted: bool = False) -> None:
    """A real XDND drag from another X client: the small GTK drag source
    (tests/e2e/drag_source.cpp, named by $VESKARI_E2E_DRAG_SOURCE) offers ``files`` (str or
    bytes) from a window at DRAG_SOURCE_AT; XTest pointer events (xdotool) press on it, move
    through the (x, y) points of ``path`` and let go at ``release_at``. ``test`` checks that the
    source came up and that it saw its drag finish. With ``accepted``, the button is let go only
    once the window under the pointer has told the source it takes the drop (XDND's status
    reply comes after the pointer's move, later on a loaded machine; a release before it is a
    drop nobody takes)."""
    source = subprocess.Popen(
        [os.environ["VESKARI_E2E_DRAG_SOURCE"], str(DRAG_SOURCE_AT[0]), str(DRAG_SOURCE_AT[1]), *files],
        env=desktop.env,
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
    )
    try:
        test.assertEqual(source.stdout.readline().strip(), "ready")
        xdotool = lambda *args: desktop.x("xdotool", *map(str, args))  # noqa: E731
        xdotool("mousemove", DRAG_SOURCE_AT[0] + 100, DRAG_SOURCE_AT[1] + 100)
        xdotool("mousedown", 1)
        for x, y in path:
            xdotool("mousemove", x, y)
        xdotool("mousemove", *release_at)
        if accepted:
            source.stdin.write("await-accepted\n")
            source.stdin.flush()
            ready, _, _ = select.select([source.stdout], [], [], 30)
            test.assertTrue(ready, "the drop target did not take the drag within 30 s")
            test.assertEqual(source.stdout.readline().strip(), "accepted")
        xdotool("mouseup", 1)
        test.assertEqual(source.stdout.readline().strip(), "finished")
    finally:
        source.stdin.close()
        source.wait(30)
        source.stdout.close()


class LoopbackServer:
    """What the tests' small HTTP servers share: ``handler`` (a request handler class) served
    on 127.0.0.1, on ``port`` or a free one, from a thread of its own. ``requests`` is where
    the handler keeps what it was asked; ``close()`` stops the server and its thread.

    ``server_class`` replaces ThreadingHTTPServer; ``tls`` (a server ``ssl.SSLContext``) makes
    it HTTPS, with the handshake left to the handler (in the connection's own thread).
    """

    def __init__(self, handler: type, port: int = 0, server_class: type = http.server.ThreadingHTTPServer,
                 tls: Any = None):
        self.requests: list[str] = []
        self.server = server_class(("127.0.0.1", port), handler)
        if tls is not None:
            self.server.socket = tls.wrap_socket(self.server.socket, server_side=True, do_handshake_on_connect=False)
        self.port = self.server.server_address[1]
        scheme = "https" if tls is not None else "http"
        self.url = f"{scheme}://127.0.0.1:{self.port}/"
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()

    def close(self) -> None:
        self.server.shutdown()
        self.server.server_close()
        self._thread.join()


class LoopbackSite(LoopbackServer):
    """An HTTP server on 127.0.0.1 answering every GET with a small page; records paths."""

    def __init__(self, title: str = "Loopback portal"):
        self.title = title
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (http.server's naming)
                site.requests.append(self.path)
                body = f"<!doctype html><title>{site.title}</title><p id=where>{self.path}</p>".encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_HEAD(self):  # noqa: N802
                site.requests.append("HEAD " + self.path)
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        super().__init__(Handler)


def _xwd_rows(dump: bytes) -> tuple[int, int, list[bytes]]:
    """Decodes a 24/32-bit TrueColor XWD dump into rows of RGB bytes."""
    header = struct.unpack(">25I", dump[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    red_mask, green_mask, blue_mask = header[14], header[15], header[16]
    ncolors = header[19]
    if bits_per_pixel not in (24, 32):
        raise RuntimeError(f"screenshot: {bits_per_pixel} bits per pixel is not handled")
    step = bits_per_pixel // 8
    pixels = dump[header_size + ncolors * 12 :]

    def shift(mask: int) -> int:
        return (mask & -mask).bit_length() - 1

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    endian = "little" if byte_order == 0 else "big"
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line : y * bytes_per_line + width * step]
        row = bytearray()
        for x in range(0, width * step, step):
            v = int.from_bytes(line[x : x + step], endian)
            row += bytes(((v & red_mask) >> rs, (v & green_mask) >> gs, (v & blue_mask) >> bs))
        rows.append(bytes(row))
    return width, height, rows


def _write_png(width: int, height: int, rows: list[bytes], path: str) -> None:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def artifacts_dir() -> str:
    """Where tests leave screenshots: $VESKARI_E2E_ARTIFACTS, else a temporary folder."""
    path = os.environ.get("VESKARI_E2E_ARTIFACTS") or os.path.join(tempfile.gettempdir(), "veskari-e2e-artifacts")
    os.makedirs(path, exist_ok=True)
    return path


def process_ended(pid: int) -> bool:
    """True once ``pid`` has exited (gone, or a zombie its parent has not reaped yet)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        # Gone, or reaped between opening its folder and reading it (ESRCH).
        return True


def web_processes(app_pid: int) -> set[int]:
    """The WebKit web processes the program started and that still run: below it, each inside
    its sandbox's bubblewrap processes."""
    children: dict[int, list[int]] = {}
    names: dict[int, str] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                name, rest = f.read().rsplit(") ", 1)
            fields = rest.split()
            if fields[0] == "Z":
                continue
            children.setdefault(int(fields[1]), []).append(int(entry))
            names[int(entry)] = name
        except (OSError, ValueError, IndexError):
            continue
    found, todo = set(), [app_pid]
    while todo:
        for child in children.get(todo.pop(), []):
            todo.append(child)
            if names[child].endswith("(WebKitWebProces"):
                found.add(child)
    return found


def sanitizer_report(pid: int) -> str:
    """What AddressSanitizer or UndefinedBehaviorSanitizer reported for process ``pid``, when
    their options name a log_path (as scripts/test.sh sets them), else nothing."""
    found = []
    for variable in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        match = re.search(r"(?:^|:)log_path=([^:]+)", os.environ.get(variable, ""))
        path = f"{match.group(1)}.{pid}" if match else None
        if path and os.path.isfile(path) and path not in found:
            found.append(path)
    text = ""
    for path in found:
        with open(path, errors="replace") as f:
            text += f"\n--- {path} ---\n" + f.read()[-20000:]
    return text


def _live_pids() -> list[int]:
    """Every process that has not ended (zombies count as ended)."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                        pids.append(int(entry))
            except OSError:
                continue  # gone meanwhile
    return pids


def _process_group(pid: int) -> Optional[int]:
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[2])
    except (OSError, IndexError, ValueError):
        return None


# Loaded here, not in the child: between fork and exec the child should do as little as it can.
_LIBC = ctypes.CDLL(None, use_errno=True)

# Orphans below this process come to it rather than to init: a program whose launcher was
# killed is still ours to wait for, so how it ended is never lost.
_LIBC.prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER


def _end_with_parent() -> None:
    """In a child before exec: the kernel sends it SIGTERM when the test process dies, so a
    runner killed outright (a ctest time-out) leaves no display, bus or WebDriver behind."""
    _LIBC.prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG


# The line ctest looks for (SKIP_REGULAR_EXPRESSION) to report a test file as skipped.
SKIPPED_MARKER = "VESKARI-TEST-SKIPPED"


def skip_file(reason: str) -> NoReturn:
    """Skips every test of the file: prints the marker line, then raises unittest.SkipTest.

    Call it from ``setUpModule`` only; the line tells ctest that nothing in the file ran.
    """
    print(f"{SKIPPED_MARKER}: {reason}", flush=True)
    raise unittest.SkipTest(reason)
