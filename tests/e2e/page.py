"""The program's main page as the user sees it: screens, texts, clicks (``Page``), waiting
on the DOM itself; and one small object per screen whose state a test reads often
(``page.monitor``, the import monitor; ``page.manual``, the address form), so a test reads
"the monitor's problem line" rather than the element ids behind it."""

from __future__ import annotations

import json
from typing import Any, Optional

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.wait import WebDriverWait

from tests.e2e.display import desktop_with_app


def desktop_with_page(cleanup, **start: Any) -> tuple:
    """``display.desktop_with_app`` and a ``Page`` for the program's page: answers the desktop,
    the program's session and the page."""
    desktop, app = desktop_with_app(cleanup, **start)
    return desktop, app, Page(app)


class Page:
    """The app's page as the user sees it: screens, texts, clicks; waits on the DOM itself."""

    def __init__(self, app):
        self.app = app
        self.driver = app.driver
        self.monitor = ImportMonitor(self)
        self.manual = ManualAddress(self)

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

    def wait_started(self, timeout: float = 30) -> None:
        """Waits until the page's start-up has left the loading screen for another."""
        self.wait("return !!document.querySelector('.screen.active:not(#loading)')", timeout=timeout,
                  what="the start-up to leave the loading screen")

    def wait_not_hidden(self, element_id: str, timeout: float = 20, what: str = "") -> None:
        """Waits until the element no longer has the hidden attribute."""
        self.wait("return !document.getElementById(arguments[0]).hidden", element_id, timeout=timeout,
                  what=what or f"#{element_id} to be shown")

    def text(self, element_id: str) -> str:
        return self.js("return document.getElementById(arguments[0]).textContent;", element_id)

    def wait_text(self, element_id: str, expected: str, timeout: float = 20) -> str:
        """Waits until the element's text is ``expected``; on time-out shows what it read last."""
        return self.wait_equal(expected, "return document.getElementById(arguments[0]).textContent;", element_id,
                               timeout=timeout, what=f"#{element_id} to read {expected!r}")

    def value(self, element_id: str) -> str:
        """What a field holds."""
        return self.js("return document.getElementById(arguments[0]).value;", element_id)

    def focused(self) -> str:
        """The id of the element that has the keyboard focus ("" for one without an id)."""
        return self.js("return document.activeElement.id;")

    def wait_focused(self, element_id: str, timeout: float = 20) -> None:
        self.wait_equal(element_id, "return document.activeElement.id;", timeout=timeout,
                        what=f"the focus on #{element_id}")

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


# What the import monitor shows, read in one go: the Sink's folder, the summary line, the
# queue's rows and the pipeline's marks.
_MONITOR_STATE = """
const $ = (id) => document.getElementById(id);
return {
  path: $('sink-path').textContent,
  summary: $('sink-summary').textContent,
  rows: Array.from(document.querySelectorAll('#sink-queue .job'), (row) => ({
    name: row.querySelector('.job-name').textContent,
    label: row.querySelector('.job-state').textContent,
    meta: row.querySelector('.job-meta').textContent,
    bar: row.querySelector('.job-bar span') ? row.querySelector('.job-bar span').style.width : null,
  })),
  marks: Array.from(document.querySelectorAll('#sink-pipeline li'), (step) => step.className),
};
"""

# A line of the monitor that is hidden while it has nothing to say: its text, "" while hidden.
_SHOWN_LINE = """
const line = document.getElementById(arguments[0]);
return line.hidden ? '' : document.getElementById(arguments[0] + '-text').textContent;
"""


class ImportMonitor:
    """The import monitor (the screen "first-import") as the user reads it."""

    # The lines under the drop zone, by what they tell.
    LINES = {"note": "sink-notice-note", "problem": "sink-notice-problem", "known": "sink-notice-known",
             "folder": "sink-folder-import"}

    def __init__(self, page: Page):
        self.page = page

    def state(self) -> dict:
        """The Sink's folder (``path``), the summary line, the queue's ``rows`` (name, label,
        meta, bar) and the pipeline's ``marks`` (each step's class)."""
        return self.page.js(_MONITOR_STATE)

    def wait_state(self, expected: dict, timeout: float = 20, what: str = "") -> dict:
        return self.page.wait_equal(expected, _MONITOR_STATE, timeout=timeout, what=what or "the monitor's state")

    def line(self, name: str) -> str:
        """What the line ``name`` (note, problem, known, folder) says; "" while it is hidden."""
        return self.page.js(_SHOWN_LINE, self.LINES[name])

    def wait_line(self, name: str, expected: str, timeout: float = 20) -> str:
        return self.page.wait_equal(expected, _SHOWN_LINE, self.LINES[name], timeout=timeout,
                                    what=f"the monitor's {name} line to read {expected!r}")

    def error(self) -> str:
        return self.page.text("sink-error")

    def wait_error(self, expected: str, timeout: float = 20) -> str:
        return self.page.wait_text("sink-error", expected, timeout)

    def wait_summary(self, expected: str, timeout: float = 20) -> str:
        return self.page.wait_text("sink-summary", expected, timeout)

    def dragging(self) -> bool:
        """Whether the drop zone shows a drag over it."""
        return self.page.js("return document.getElementById('sink-drop').classList.contains('dragging')")

    def wait_drop_zone(self, expected: list, timeout: float = 20) -> list:
        """Waits until the drop zone's title, its detail and its class names are ``expected``."""
        return self.page.wait_equal(
            expected,
            "return ['sink-drop-title', 'sink-drop-detail'].map((id) => document.getElementById(id).textContent)"
            ".concat(document.getElementById('sink-drop').className)",
            timeout=timeout, what="the drop zone",
        )

    def wait_drop_title(self, expected: str, timeout: float = 20) -> str:
        return self.page.wait_text("sink-drop-title", expected, timeout)


class ManualAddress:
    """The form for a portal's address (the screen "manual")."""

    def __init__(self, page: Page):
        self.page = page

    def address(self) -> str:
        return self.page.value("manual-url")

    def error(self) -> str:
        return self.page.text("manual-error")

    def wait_error(self, expected: str, timeout: float = 20) -> str:
        return self.page.wait_text("manual-error", expected, timeout)

    def marked_invalid(self) -> Optional[str]:
        """The address field's aria-invalid attribute."""
        return self.page.js("return document.getElementById('manual-url').getAttribute('aria-invalid')")
