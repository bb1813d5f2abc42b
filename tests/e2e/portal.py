"""The portal window as its tests see it: its page through WebDriver (``PortalDriver``), its
own buttons through the keyboard, what its header bar and its bar show (written by the
program to X properties under automation), and a stand-in for the user's web browser.

The portal window's bar and download rows are GTK widgets, out of reach of WebDriver (and of
any page, which is the point). The tests press their mnemonics (Alt and the underlined
letter) with xdotool, the way a user at the keyboard does; the save dialog is driven the
same way (its name field has the focus; Enter saves, Escape cancels).
"""

from __future__ import annotations

import os
from typing import Optional

from selenium.common.exceptions import WebDriverException

from tests.e2e.common import wait_until
from tests.e2e.display import json_property, xdotool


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


# -- the header bar -------------------------------------------------------------------------


def header_state(desktop, xid: str) -> Optional[dict]:
    """What the portal window's header bar shows, as the program writes it under automation to
    the window's _VESKARI_PORTAL_HEADER property (see src/shell/portal_header.hpp): title,
    subtitle, loading, zoom and its button ("percent": text, visible, place), the
    back/forward/reload buttons (name, tooltip, sensitive, place)
    and the find bar. None until the window has written it."""
    return json_property(desktop, xid, "_VESKARI_PORTAL_HEADER")


def bar_state(desktop, xid: str) -> Optional[dict]:
    """The portal window's bar as the program writes it under automation to the window's
    _VESKARI_PORTAL_BAR property: shown, message and the buttons' labels, and under "note" the
    same of a finished download's note. None until written."""
    return json_property(desktop, xid, "_VESKARI_PORTAL_BAR")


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
