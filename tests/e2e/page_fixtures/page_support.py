"""What the page tests share: installation folders made on disk, and a driver for the page.

Installation folders are real: either the few entries that make a folder count as one, or a
copy of the stand-in server application (tests/../stand-in-server) with a virtual
environment that is a link to /usr/bin/python3 and a database made by its own db_seed.py.
"""

from __future__ import annotations

import http.server
import json
import os
import shutil
import subprocess
import struct
import zlib
from typing import Any, Optional

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.wait import WebDriverWait

from harness import LoopbackServer, desktop_with_app

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
STAND_IN_SERVER = os.path.join(SOURCE_DIR, "stand-in-server")
PYTHON = "/usr/bin/python3"


def write(path: str, text: str, mode: Optional[int] = None) -> str:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    if mode is not None:
        os.chmod(path, mode)
    return path


def read(path: str) -> str:
    with open(path) as f:
        return f.read()


def replace_json(path: str, value: Any) -> None:
    """Writes beside the file and renames, so a reader sees the old or the new whole."""
    write(path + ".part", json.dumps(value))
    os.replace(path + ".part", path)


def bare_installation(folder: str, site_env: Optional[str] = None) -> str:
    """A folder that discovery lists: bin/veskari and scripts/, and config/site.env if given."""
    write(os.path.join(folder, "bin", "veskari"), "#!/bin/sh\n", 0o755)
    os.makedirs(os.path.join(folder, "scripts"), exist_ok=True)
    if site_env is not None:
        write(os.path.join(folder, "config", "site.env"), site_env)
    return folder


def server_installation(folder: str, site_env: Optional[str] = None) -> str:
    """A fully installed copy of the stand-in server application, made without git or pip."""
    shutil.copytree(STAND_IN_SERVER, folder, ignore=shutil.ignore_patterns(".git", "__pycache__", "*.pyc", "CMakeLists.txt", "cmake"))
    os.makedirs(os.path.join(folder, ".venv", "bin"))
    os.symlink(PYTHON, os.path.join(folder, ".venv", "bin", "python3"))
    subprocess.run([PYTHON, os.path.join(folder, "scripts", "db_seed.py"), "--init"], cwd=folder, check=True,
                   capture_output=True, timeout=60)
    if site_env is not None:
        write(os.path.join(folder, "config", "site.env"), site_env)
    return folder


def local_installation(desktop) -> tuple[str, bytes, bytes]:
    """In the desktop's home, by its real path: a local-only copy of the stand-in server
    application in "veskari", and an empty folder "old photos" for the files to import.
    Answers the installation's folder, its Sink folder and the photo folder (the last two as
    bytes, for names that are not UTF-8)."""
    home = os.path.realpath(desktop.home)
    folder = server_installation(os.path.join(home, "veskari"), "LOCAL_MODE=1\n")
    photos = os.path.join(home, "old photos").encode()
    os.makedirs(photos)
    return folder, os.path.join(folder, "local", "sink").encode(), photos


def archived(installation: str, name: bytes) -> list:
    """The copies named `name` that the Sink script's worker filed in an installation's archive."""
    archive = os.path.join(installation.encode(), b"local", b"archive")
    return [os.path.join(top, name) for top, _, names in os.walk(archive) if name in names]


class ReplaySink:
    """The replaying Sink script (replay_sink.py) in place of an installation's own."""

    def __init__(self, folder: str, sink_path: str):
        self.folder = folder
        self.sink_path = sink_path
        scripts = os.path.join(folder, "scripts")
        shutil.copy(os.path.join(HERE, "replay_sink.py"), os.path.join(scripts, "sink.py"))
        self.plan_file = os.path.join(scripts, "replay_sink.json")
        self.log_file = os.path.join(scripts, "replay_sink.log")
        self.plan: dict = {}
        self.set(status={})

    def set(self, status: Optional[dict] = None, **extra: Any) -> None:
        """Replaces what the script answers from its next run on."""
        plan = {"sink_path": self.sink_path, "status": status if status is not None else self.plan["status"]}
        plan.update(extra)
        self.plan = plan
        replace_json(self.plan_file, plan)

    def runs(self, subcommand: Optional[str] = None) -> list[str]:
        try:
            lines = read(self.log_file).splitlines()
        except FileNotFoundError:
            lines = []
        return [line for line in lines if subcommand is None or line == subcommand]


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


def desktop_with_page(cleanup, **start: Any) -> tuple:
    """``harness.desktop_with_app`` and a ``Page`` for the program's page: answers the desktop,
    the program's session and the page."""
    desktop, app = desktop_with_app(cleanup, **start)
    return desktop, app, Page(app)


class Page:
    """The app's page as the user sees it: screens, texts, clicks; waits on the DOM itself."""

    def __init__(self, app):
        self.app = app
        self.driver = app.driver

    def js(self, script: str, *args: Any) -> Any:
        return self.driver.execute_script(script, *args)

    def wait(self, script: str, *args: Any, timeout: float = 20, what: str = "") -> Any:
        """Waits until ``script`` (a function body answering a value) answers something true."""
        last = [None]

        def check(_driver):
            last[0] = self.js(script, *args)
            return last[0]

        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(check)
        except TimeoutException:
            raise AssertionError(f"timed out after {timeout} s waiting for {what or script}") from None

    def wait_equal(self, expected: Any, script: str, *args: Any, timeout: float = 20, what: str = "") -> Any:
        """Waits until ``script`` answers ``expected``; on time-out shows what it answered last."""
        last = [None]

        def check(_driver):
            last[0] = self.js(script, *args)
            return last[0] == expected

        try:
            WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(check)
        except TimeoutException:
            raise AssertionError(
                f"timed out after {timeout} s waiting for {what or script}:\n  expected {expected!r}\n  last was {last[0]!r}"
            ) from None
        return last[0]

    def screen(self) -> Optional[str]:
        return self.js("const s = document.querySelector('.screen.active'); return s ? s.id : null;")

    def wait_screen(self, name: str, timeout: float = 20) -> None:
        self.wait_equal(name, "const s = document.querySelector('.screen.active'); return s ? s.id : null;",
                        timeout=timeout, what=f"the screen {name}")

    def text(self, element_id: str) -> str:
        return self.js("return document.getElementById(arguments[0]).textContent;", element_id)

    def visible(self, element_id: str) -> bool:
        """Whether the user sees the element. A screen that has just been shown fades in from
        opacity 0, which WebDriver counts as not displayed, so the entrance animations (those
        that end; a spinner's never does) are waited out first."""
        self.wait(
            "return document.getAnimations().every((a) => a.playState !== 'running'"
            " || a.effect.getComputedTiming().iterations === Infinity)",
            what="the page's entrance animations to end",
        )
        return self.driver.find_element(By.ID, element_id).is_displayed()

    def element(self, element_id: str):
        return self.driver.find_element(By.ID, element_id)

    def click(self, element_id: str) -> None:
        self.element(element_id).click()

    def click_button(self, label: str) -> None:
        """Clicks the visible button with this label (demo and context buttons have no id)."""
        for button in self.driver.find_elements(By.TAG_NAME, "button"):
            if button.is_displayed() and button.text == label:
                button.click()
                return
        raise AssertionError(f"no visible button labelled {label!r}")

    def type(self, element_id: str, text: str) -> None:
        field = self.element(element_id)
        field.clear()
        if text:
            # WebKit's driver types "\n" as nothing; a line break is the Enter key.
            field.send_keys(text.replace("\n", Keys.ENTER))

    def to_start_choices(self) -> str:
        """Waits for the start-up to settle and answers "welcome" or "instances": when an
        installation opened by itself, "Choose another installation…" leads to the list."""
        self.wait(
            "const s = document.querySelector('.screen.active');"
            " return s && ['welcome', 'instances', 'connected'].includes(s.id);"
        )
        if self.screen() == "connected":
            self.click("connected-other")
            self.wait(
                "const s = document.querySelector('.screen.active'); return s && ['welcome', 'instances'].includes(s.id);"
            )
        return self.screen()

    def begin_setup(self, folder: str) -> None:
        """From the welcome screen or the installation list, whichever the page settles on:
        opens the setup wizard, enters ``folder`` as the installation's folder and goes on."""
        self.click("welcome-setup" if self.to_start_choices() == "welcome" else "new-choice")
        self.wait_screen("wizard")
        self.type("instance-path", folder)
        self.click("wizard-next")

    def walk_local_flow(self, archive: str) -> None:
        """From the wizard's archive step: enters ``archive``, chooses "Just this computer for
        now" and leaves the takeout app unticked, so the next click on "wizard-next" finishes."""
        self.type("archive-root", archive)
        self.click("wizard-next")
        self.click("local-only-choice")
        if self.element("app-takeout").is_selected():
            self.click("app-takeout")

    def reload(self) -> None:
        """Loads the page again, which runs its start-up decision again with the real commands."""
        self.driver.refresh()
        self.app.wait_for_page()

    def deliver_drag(self, payload: dict) -> None:
        """Hands a drag-and-drop event to the page exactly as the native side does. A drop given
        without tokens gets real ones first (``hand_over``): staging takes nothing else."""
        if payload.get("type") == "drop" and payload.get("paths") and "tokens" not in payload:
            payload = dict(payload, tokens=self.hand_over(payload["paths"]))
        self.js("window.__veskariDeliverFileDrag({ payload: arguments[0] });", payload)

    def hand_over(self, paths: list) -> list:
        """Tokens for ``paths`` (str or bytes) that the program itself handed out: a second
        launch with them, as "Open With" in a file manager makes, has the running program bind
        each to its file; the page's take of them (take_opened_files) is answered to the page
        as empty, so it stages nothing, and its tokens are answered here instead."""
        self.js(
            """
            window.handedOver = null;
            const test = veskariPageTest;
            const before = test.substitute({
              call: async (command, args) => {
                if (command !== 'take_opened_files') return before.call(command, args);
                const slice = await before.call(command, args);
                if (window.handedOver !== null || slice.paths.length === 0) return slice;
                window.handedOver = slice;
                test.substitute(before);
                return { paths: [], tokens: [] };
              },
            });
            """
        )
        launch = self.app.desktop.launch(*paths)
        output = launch.communicate(timeout=60)
        if launch.returncode != 0:
            raise AssertionError(f"the launch that hands the files over ended with {launch.returncode}: {output}")
        taken = self.wait("return window.handedOver", timeout=30, what="the page to take the handed-over files")
        if len(taken["tokens"]) != len(paths):
            raise AssertionError(f"handed over {paths!r}, the page took {taken['paths']!r}")
        return taken["tokens"]

    def watch_calls(self) -> None:
        """Starts keeping every command the page sends, as the bridge encodes it for the native
        side: the bridge turns each call into JSON text with JSON.stringify, which is watched."""
        self.js(
            """
            window.sentCalls = [];
            const encode = JSON.stringify;
            JSON.stringify = function (value, ...rest) {
              const text = encode.call(this, value, ...rest);
              if (value && typeof value.command === 'string') window.sentCalls.push(text);
              return text;
            };
            """
        )

    def sent(self, command: str) -> list:
        """The argument objects of the watched calls of ``command``, in order, keys in order."""
        texts = self.js("return window.sentCalls")
        calls = [json.loads(text, object_pairs_hook=lambda pairs: pairs) for text in texts]
        return [dict(call)["args"] for call in calls if dict(call)["command"] == command]

    def record_texts(self, name: str, element_id: str) -> None:
        """Starts keeping every text the element (an id, or a selector) shows, with the time, in window[name]."""
        self.js(
            """
            const [name, id] = arguments;
            const element = document.getElementById(id) ?? document.querySelector(id);
            const log = window[name] = [[performance.now(), element.textContent]];
            new MutationObserver(() => {
              const text = element.textContent;
              if (log[log.length - 1][1] !== text) log.push([performance.now(), text]);
            }).observe(element, { childList: true, characterData: true, subtree: true });
            """,
            name,
            element_id,
        )

    def record_screens(self, name: str) -> None:
        """Starts keeping every change of the visible screen, with the time, in window[name]."""
        self.js(
            """
            const name = arguments[0];
            const active = () => document.querySelector('.screen.active')?.id ?? null;
            const log = window[name] = [[performance.now(), active()]];
            new MutationObserver(() => {
              const id = active();
              if (log[log.length - 1][1] !== id) log.push([performance.now(), id]);
            }).observe(document.getElementById('app'), { attributes: true, attributeFilter: ['class'], subtree: true });
            """,
            name,
        )

    def recorded(self, name: str) -> list:
        return self.js("return window[arguments[0]];", name)



class WindowPicture:
    """One window's pixels, taken with xwd: rows of RGB bytes, to sample and to save as PNG.

    With ``page`` (the window's Page), ``pixel`` takes the page's own coordinates (what
    getBoundingClientRect answers): the page starts below the window's header bar, inside any
    border the window draws around it."""

    def __init__(self, desktop, xid: str, page: Optional["Page"] = None):
        dump = subprocess.run(["xwd", "-id", xid, "-silent"], env=desktop.env, check=True, capture_output=True,
                              timeout=30).stdout
        header = struct.unpack(">25I", dump[:100])
        header_size, self.width, self.height = header[0], header[4], header[5]
        byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
        masks = header[14:17]
        pixels = dump[header_size + header[19] * 12:]
        if bits_per_pixel != 32 or byte_order != 0 or masks != (0xFF0000, 0xFF00, 0xFF):
            raise RuntimeError(f"xwd layout not handled: {bits_per_pixel} bpp, order {byte_order}, masks {masks}")
        self.rows = []
        for y in range(self.height):
            line = pixels[y * bytes_per_line : y * bytes_per_line + self.width * 4]
            row = bytearray(self.width * 3)
            # Little-endian 0x00RRGGBB: bytes B, G, R, X per pixel.
            row[0::3], row[1::3], row[2::3] = line[2::4], line[1::4], line[0::4]
            self.rows.append(bytes(row))
        self.origin = (0, 0)
        if page is not None:
            inner_width, inner_height = page.js("return [innerWidth, innerHeight]")
            side = max(0, (self.width - inner_width) // 2)
            self.origin = (side, max(0, self.height - inner_height - side))

    def pixel(self, x: int, y: int) -> tuple:
        x, y = x + self.origin[0], y + self.origin[1]
        x = min(max(int(x), 0), self.width - 1)
        y = min(max(int(y), 0), self.height - 1)
        return tuple(self.rows[y][x * 3 : x * 3 + 3])

    def save(self, path: str) -> str:
        def chunk(kind: bytes, data: bytes) -> bytes:
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        raw = b"".join(b"\x00" + row for row in self.rows)
        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(png)
        return path


def luminance(rgb: tuple) -> float:
    """Relative luminance (WCAG) of an sRGB colour, 0 for black to 1 for white."""

    def channel(value: int) -> float:
        c = value / 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4

    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b
