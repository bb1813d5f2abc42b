"""Pieces the portal window's tests share: the portal's page through WebDriver, the window's
own buttons through the keyboard, loopback servers that misbehave on purpose, certificates
made with Debian's openssl, and a stand-in notification server on the test's session bus.

The portal window's bar and download rows are GTK widgets, out of reach of WebDriver (and of
any page, which is the point). The tests press their mnemonics (Alt and the underlined
letter) with xdotool, the way a user at the keyboard does; the save dialog is driven the
same way (its name field has the focus; Enter saves, Escape cancels).
"""

from __future__ import annotations

import http.server
import os
import shutil
import socket
import ssl
import subprocess
import threading
from typing import Callable, Optional

from selenium.common.exceptions import WebDriverException

from bus_stand_in import BusStandIn
from harness import LoopbackServer, skip_file, wait_until


def require_tools(*tools: str, gi: bool = False) -> None:
    """From setUpModule: skips the file where a tool it drives the program with is missing."""
    missing = [tool for tool in tools if not shutil.which(tool)]
    if gi:
        try:
            import gi as _gi  # noqa: F401

            _gi.require_version("Gio", "2.0")
        except (ImportError, ValueError):
            missing.append("python3-gi")
    if missing:
        skip_file("not installed: " + ", ".join(missing))


class PortalDriver:
    """The portal window of one AppSession, seen through WebDriver and the keyboard."""

    def __init__(self, desktop, app):
        self.desktop = desktop
        self.app = app

    def open(self, url: str) -> None:
        self.assertion(self.app.call("open_portal", {"url": url}) is None, "open_portal answered null")

    @staticmethod
    def assertion(ok: bool, what: str) -> None:
        if not ok:
            raise AssertionError(what)

    def handle(self) -> str:
        driver = self.app.driver
        return wait_until(
            lambda: next((h for h in driver.window_handles if h != self.app.main_handle), None),
            30,
            "the portal's web view",
        )

    def js(self, script: str, *args):
        driver = self.app.driver
        driver.switch_to.window(self.handle())
        try:
            return driver.execute_script(script, *args)
        finally:
            driver.switch_to.window(self.app.main_handle)

    def poll(self, script: str, *args):
        """Like js, for polling: a page that is being replaced meanwhile answers None."""
        try:
            return self.js(script, *args)
        except WebDriverException:
            return None

    def problem(self) -> Optional[dict]:
        """Our explanation page as it reads; for any other page its address and title (title None),
        and None while the view is being replaced."""
        return self.poll(
            """
            const title = document.getElementById('problem-title');
            if (!title) return { shown: location.href, title: null, page: document.title };
            const details = {};
            for (const row of document.querySelectorAll('#problem-details > div'))
              details[row.dataset.key] = row.querySelector('dd').textContent;
            return { title: title.textContent, cause: document.getElementById('problem-cause').textContent,
                     next: (document.getElementById('problem-next') || {}).textContent || '',
                     details, elements: document.body.querySelectorAll('*').length,
                     scripts: document.scripts.length };
            """
        )

    def wait_problem(self, title: str, timeout: float = 30) -> dict:
        last = {}

        def shown():
            nonlocal last
            last = self.problem() or {}
            return last if last.get("title") == title else None

        try:
            return wait_until(shown, timeout, f"the page “{title}”", interval=0.1)
        except TimeoutError as error:
            raise TimeoutError(f"{error}; the view shows {last}") from None

    def wait_text(self, element_id: str, text: str, timeout: float = 30) -> None:
        wait_until(
            lambda: self.poll(f"const e = document.getElementById({element_id!r}); return e && e.textContent") == text,
            timeout,
            f"#{element_id} to read {text!r}",
            interval=0.1,
        )

    def window(self):
        windows = self.desktop.wait_for_windows(
            lambda ws: [w for w in ws if w.role == "portal"], what="the portal window"
        )
        return next(w for w in windows if w.role == "portal")

    def press(self, keys: str, window_id: Optional[str] = None) -> None:
        """Keys to a window of the program (the portal window unless told), focused first."""
        target = window_id or self.window().xid
        xdotool(self.desktop, "windowfocus", "--sync", str(int(target, 16)))
        xdotool(self.desktop, "key", "--clearmodifiers", keys)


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


# -- certificates ---------------------------------------------------------------------------


class Certificate:
    """A self-signed certificate and key made by Debian's openssl for 127.0.0.1."""

    def __init__(self, folder: str, name: str, common_name: str):
        self.cert = os.path.join(folder, f"{name}.pem")
        self.key = os.path.join(folder, f"{name}.key")
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", self.cert,
             "-days", "3", "-subj", f"/CN={common_name}", "-addext", "subjectAltName=IP:127.0.0.1"],
            check=True, capture_output=True, timeout=60,
        )
        out = subprocess.run(
            ["openssl", "x509", "-in", self.cert, "-noout", "-fingerprint", "-sha256"],
            check=True, capture_output=True, text=True, timeout=30,
        ).stdout
        # "sha256 Fingerprint=AB:CD:…"
        self.fingerprint = out.strip().split("=", 1)[1].upper()


# -- servers --------------------------------------------------------------------------------


class Site(LoopbackServer):
    """A loopback HTTP(S) server whose answers the test chooses per path.

    ``routes`` maps a path to a function that gets the request handler and answers it; any
    other path gets a small page titled with the path. ``certificate`` makes it HTTPS.
    ``port`` reuses a port (a restarted server, a second certificate on the same host).
    """

    def __init__(self, routes: Optional[dict] = None, certificate: Optional[Certificate] = None, port: int = 0):
        site = self
        site_routes = routes or {}

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):  # noqa: N802 (http.server's naming)
                site.requests.append(self.path)
                route = site_routes.get(self.path.split("?")[0])
                if route:
                    route(self)
                    return
                send_page(self, 200, f"<!doctype html><title>Portal {self.path}</title><p id=where>{self.path}</p>")

            def do_HEAD(self):  # noqa: N802
                site.requests.append("HEAD " + self.path)
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def setup(self):
                # The TLS handshake runs in this connection's own thread: done in accept(), one
                # client that connects and says nothing (a browser's spare connection) would
                # hold up every other.
                if isinstance(self.request, ssl.SSLSocket):
                    self.request.settimeout(10)
                    self.request.do_handshake()
                super().setup()

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            allow_reuse_address = True
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a client that refused our certificate hangs up mid-handshake, as it should

        context = None
        if certificate:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(certificate.cert, certificate.key)
        super().__init__(Handler, port, Server, context)


def send_page(handler, status: int, html: str) -> None:
    body = html.encode()
    handler.send_response(status)
    handler.send_header("Content-Type", "text/html; charset=utf-8")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


def attachment(name: str, body: bytes, cut_after: Optional[int] = None) -> Callable:
    """A route answering `body` as a download named `name`; with `cut_after`, the server
    announces the whole length but hangs up after that many bytes."""

    def route(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", f'attachment; filename="{name}"')
        handler.send_header("Content-Length", str(len(body)))
        handler.send_header("Connection", "close")
        handler.end_headers()
        if cut_after is None:
            handler.wfile.write(body)
        else:
            handler.wfile.write(body[:cut_after])
            handler.wfile.flush()
            handler.connection.shutdown(socket.SHUT_RDWR)
        handler.close_connection = True

    return route


def stalled_attachment(name: str, size: int, release: threading.Event) -> Callable:
    """A route announcing `size` bytes as a download named `name`, sending a tenth of them,
    then holding the connection until `release` is set."""

    def route(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", f'attachment; filename="{name}"')
        handler.send_header("Content-Length", str(size))
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.wfile.write(b"x" * (size // 10))
        handler.wfile.flush()
        release.wait(60)
        handler.close_connection = True

    return route


def redirect(to: str) -> Callable:
    def route(handler):
        handler.send_response(302)
        handler.send_header("Location", to)
        handler.send_header("Content-Length", "0")
        handler.end_headers()

    return route


def refused_port() -> tuple[socket.socket, int]:
    """A loopback port that refuses connections while the returned socket stays open."""
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    return holder, holder.getsockname()[1]


# -- notifications --------------------------------------------------------------------------


class NotificationServer:
    """A stand-in for the desktop's notification server on the test's private session bus.

    The desktop's own server (a real session's shell) is not part of these tests; this one
    owns org.freedesktop.Notifications, which GLib uses for a program outside a sandbox when
    nothing owns org.gtk.Notifications, answers every call as that interface defines it,
    and records (summary, body) of each notification. ``capabilities`` is what
    GetCapabilities answers ("body-markup" for a server that renders markup in bodies).
    """

    INTERFACE = """
    <node><interface name="org.freedesktop.Notifications">
      <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
        <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
        <arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
        <arg type="u" direction="out"/></method>
      <method name="CloseNotification"><arg type="u" direction="in"/></method>
      <method name="GetCapabilities"><arg type="as" direction="out"/></method>
      <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
        <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
      <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
      <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    </interface></node>
    """

    def __init__(self, bus_address: str, capabilities: tuple = ("body",)):
        import gi

        gi.require_version("Gio", "2.0")
        from gi.repository import GLib

        self.notes: list[tuple[str, str]] = []
        self._lock = threading.Lock()
        counter = [0]

        def on_call(conn, sender, path, interface, method, params, invocation):
            if method == "Notify":
                values = params.unpack()
                with self._lock:
                    self.notes.append((values[3], values[4]))
                counter[0] += 1
                invocation.return_value(GLib.Variant("(u)", (counter[0],)))
            elif method == "GetCapabilities":
                invocation.return_value(GLib.Variant("(as)", (list(capabilities),)))
            elif method == "GetServerInformation":
                invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "veskari-tests", "1", "1.2")))
            else:
                invocation.return_value(None)

        self._service = BusStandIn(bus_address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                   self.INTERFACE, on_call, None, "notification stand-in")

    def seen(self) -> list[tuple[str, str]]:
        with self._lock:
            return list(self.notes)

    def wait_for(self, count: int, timeout: float = 30) -> list[tuple[str, str]]:
        return wait_until(lambda: len(self.seen()) >= count and self.seen(), timeout, f"{count} notification(s)")

    def close(self) -> None:
        self._service.close()


# -- the header bar -------------------------------------------------------------------------


def header_state(desktop, xid: str) -> Optional[dict]:
    """What the portal window's header bar shows, as the program writes it under automation to
    the window's _VESKARI_PORTAL_HEADER property (see src/shell/portal_header.hpp): title,
    subtitle, loading, zoom, the back/forward/reload buttons (name, tooltip, sensitive, place)
    and the find bar. None until the window has written it."""
    return json_property(desktop, xid, "_VESKARI_PORTAL_HEADER")


def bar_state(desktop, xid: str) -> Optional[dict]:
    """The portal window's bar as the program writes it under automation to the window's
    _VESKARI_PORTAL_BAR property: shown, message and the buttons' labels. None until written."""
    return json_property(desktop, xid, "_VESKARI_PORTAL_BAR")


def json_property(desktop, xid: str, name: str) -> Optional[dict]:
    import json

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


def stand_in_browser(root: str, config_home: str) -> tuple[dict, str]:
    """The user's default web browser, stood in for: an XDG desktop entry in a data folder of
    the test's own, named in $XDG_CONFIG_HOME/mimeapps.list as the handler of http and https
    addresses, whose program only appends each address it gets to a file. GIO's choice of the
    default application is the boundary the program hands addresses over; what a real browser
    does with them is not part of these tests. Answers the environment to start the program
    with (XDG_DATA_HOME) and the file the addresses land in."""
    data_home = os.path.join(root, "browser-data")
    applications = os.path.join(data_home, "applications")
    os.makedirs(applications, exist_ok=True)
    received = os.path.join(root, "browser-received.txt")
    program = os.path.join(root, "stand-in-browser")
    with open(program, "w") as f:
        f.write(
            "#!/usr/bin/python3\nimport sys\n"
            f"with open({received!r}, 'a') as f:\n"
            "    for address in sys.argv[1:]:\n"
            "        f.write(address + '\\n')\n"
        )
    os.chmod(program, 0o755)
    with open(os.path.join(applications, "veskari-stand-in-browser.desktop"), "w") as f:
        f.write(
            "[Desktop Entry]\nType=Application\nName=Stand-in browser\n"
            f"Exec={program} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
        )
    os.makedirs(config_home, exist_ok=True)
    with open(os.path.join(config_home, "mimeapps.list"), "w") as f:
        f.write(
            "[Default Applications]\n"
            "x-scheme-handler/http=veskari-stand-in-browser.desktop\n"
            "x-scheme-handler/https=veskari-stand-in-browser.desktop\n"
        )
    return {"XDG_DATA_HOME": data_home}, received
