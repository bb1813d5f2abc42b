"""Small HTTP(S) servers on 127.0.0.1 for the tests: ``LoopbackServer`` (what they share: a
handler class served from a thread of its own), ``LoopbackSite`` (a page for every path),
``ProbeSite`` (the start-up probe's answers), ``Site`` (answers chosen per path, HTTPS with a
``Certificate`` made by Debian's openssl) with routes that misbehave on purpose, and a port
that refuses connections."""

from __future__ import annotations

import http.server
import os
import socket
import ssl
import subprocess
import threading
from typing import Any, Callable, Optional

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


class ProbeSite(LoopbackServer):
    """A loopback HTTP server for the start-up probe: answers HEAD with ``status``, records it."""

    def __init__(self, status: int = 200, port: int = 0):
        self.status = status
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_HEAD(self):  # noqa: N802 (http.server's naming)
                site.requests.append(f"HEAD {self.path}")
                self.send_response(site.status)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_GET(self):  # noqa: N802
                site.requests.append(f"GET {self.path}")
                self.send_response(site.status)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        super().__init__(Handler, port)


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
