"""The private desktop a test runs on: an X display (Xvfb) or a Wayland compositor (headless
weston), a session bus of its own and a temporary home; the program's X windows as records;
closing a window as a window manager does; real drags from another X client; and the few
xdotool and xprop helpers that reach the program's own widgets from outside."""

from __future__ import annotations

import ctypes
import ctypes.util
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
from dataclasses import dataclass
from typing import Any, Callable, Optional

from tests.e2e.common import APP_ID, artifacts_dir, wait_until
from tests.e2e.pixels import write_png, xwd_rows
from tests.e2e.program import (AppSession, ProgramCrashed, app_binary, end_with_parent, live_pids, process_group,
                               sanitizer_report, stop_process)


def read_line_from_fd(fd: int, timeout: float, what: str) -> str:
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
        stop_process(self.xvfb)

    def _start_xvfb(self, screen: str) -> str:
        read_fd, write_fd = os.pipe()
        try:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
                pass_fds=[write_fd],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                start_new_session=True,
                preexec_fn=end_with_parent,
            )
            os.close(write_fd)
            write_fd = -1
            number = read_line_from_fd(read_fd, 30, "Xvfb")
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
            preexec_fn=end_with_parent,
        )
        return read_line_from_fd(self.bus.stdout.fileno(), 30, "dbus-daemon")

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
        return xwd_rows(dump)

    def screenshot(self, path: str) -> str:
        """Writes the whole screen as a PNG (from xwd's dump; no image tool needed)."""
        write_png(*self.grab(), path)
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
            stop_process(process)
            if process.returncode is not None and process.returncode < 0 and not signalled:
                problems.append(self.crash_text(process.pid, -process.returncode))
            elif report := sanitizer_report(process.pid):
                problems.append(f"the program (process {process.pid}) ended with a sanitizer report{report}")
            for stream in (process.stdout, process.stderr):
                if stream:
                    stream.close()
        problems.extend(self.logged_warnings())
        stop_process(self.bus)
        if self.bus is not None and self.bus.stdout:
            self.bus.stdout.close()
        self._stop_display()
        shutil.rmtree(self.root, ignore_errors=True)
        if problems:
            raise ProgramCrashed("\n".join(problems))

    def _warning_lines(self) -> list[str]:
        try:
            with open(self.log_record, errors="replace") as f:
                return [line.rstrip("\n") for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def logged_warnings(self, since: int = 0) -> list[str]:
        """The GLib warnings and criticals the programs of this desktop logged so far, or since
        ``since`` lines had been logged (a ``warnings_logged()`` taken earlier)."""
        counted: dict[str, int] = {}
        for line in self._warning_lines()[since:]:
            if not any(re.search(pattern, line) for pattern in self.tolerated_warnings):
                counted[line] = counted.get(line, 0) + 1
        return [f"the program logged: {line}" + (f" ({count} times)" if count > 1 else "")
                for line, count in counted.items()]

    def warnings_logged(self) -> int:
        """How many warning lines the programs of this desktop logged so far: a mark for
        ``logged_warnings(since=...)``."""
        return len(self._warning_lines())

    def fail_case_on_warnings(self, test) -> None:
        """Fails ``test`` (a unittest case, from its setUp) when a program of this desktop logs
        a GLib warning or a GTK critical during it, so the failure names the case that caused
        it; ``close()`` reports it again for the whole file."""
        mark = self.warnings_logged()
        test.addCleanup(lambda: test.assertEqual(self.logged_warnings(since=mark), [], "warnings logged in this case"))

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
                preexec_fn=end_with_parent,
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
        stop_process(self.weston)
        group = self.weston.pid

        def leftovers() -> list[int]:
            return [pid for pid in live_pids() if pid in clients or process_group(pid) == group]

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


# -- the program's widgets from outside: xdotool and xprop ------------------------------


def xdotool(desktop, *args: str) -> str:
    return subprocess.run(
        ["xdotool", *args], env=desktop.env, check=True, capture_output=True, text=True, timeout=30
    ).stdout


def dialog_windows(desktop, pid: int) -> list[str]:
    """The program's visible windows other than the main and the portal window: the save
    dialog and its questions (hex ids, as the harness writes them). Popups that no window
    manager manages (a tooltip, a menu: override-redirect windows) are not dialogs and are
    left out; closing one as if it were a window destroys it behind GTK's back."""
    try:
        out = xdotool(desktop, "search", "--onlyvisible", "--pid", str(pid))
    except subprocess.CalledProcessError:
        return []  # no window matched
    ours = {int(w.xid, 16) for w in desktop.mapped_windows() if w.role in ("main", "portal")}
    found = []
    for line in out.split():
        if int(line) in ours:
            continue
        info = subprocess.run(["xwininfo", "-id", line], env=desktop.env, capture_output=True, text=True).stdout
        if info and "Override Redirect State: yes" not in info:
            found.append(hex(int(line)))
    return found


def window_name(desktop, xid: str) -> str:
    try:
        return xdotool(desktop, "getwindowname", str(int(xid, 16))).strip()
    except subprocess.CalledProcessError:
        return ""


def json_property(desktop, xid: str, name: str) -> Optional[dict]:
    try:
        out = xprop_value(desktop, xid, name)
    except subprocess.CalledProcessError:
        return None
    if "=" not in out:
        return None
    quoted = out.split("=", 1)[1].strip()
    if not (quoted.startswith('"') and quoted.endswith('"')):
        return None
    # xprop writes " and \ escaped and, outside a UTF-8 locale, other bytes as \ooo.
    raw = quoted[1:-1].encode("utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")
    return json.loads(raw)


def xprop_value(desktop, xid: str, name: str) -> str:
    return subprocess.run(
        ["xprop", "-id", xid, name], env=desktop.env, check=True, capture_output=True, text=True, timeout=30
    ).stdout


def click_widget(desktop, xid: str, widget: dict) -> None:
    """A real pointer click (XTest, through xdotool) in the middle of a widget whose place
    header_state reported, with the window raised above the main window first."""
    window = str(int(xid, 16))
    xdotool(desktop, "windowraise", window)
    x = widget["x"] + widget["width"] // 2
    y = widget["y"] + widget["height"] // 2
    xdotool(desktop, "mousemove", "--sync", "--window", window, str(x), str(y), "click", "1")
