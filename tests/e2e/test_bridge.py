"""The command bridge as the page uses it: the real page, the real program, WebKit's WebDriver."""

import os
import unittest

from tests.e2e.display import desktop_with_app
from tests.e2e.program import BridgeError
from tests.e2e.servers import LoopbackSite

ADDRESS_ERROR = "Enter a complete http:// or https:// address."


class BridgeCalls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop, cls.app = desktop_with_app(cls.addClassCleanup)
        cls.settings = os.path.join(cls.desktop.config_home, "veskari", "desktop.env")

    def setUp(self):
        if os.path.exists(self.settings):
            os.remove(self.settings)

    def test_answers_and_rejections_are_exact(self):
        missing_url = (
            "invalid args `url` for command `save_target_url`: command save_target_url missing required key url"
        )
        cases = [
            # (command, args or None for "no argument object", expected outcome)
            ("host_os", None, ("ok", "linux")),
            ("host_os", {"unused": [1, 2]}, ("ok", "linux")),
            ("target_url", {"extra": True}, ("ok", None)),
            ("nope", {}, ("error", "Command nope not found")),
            ("Host_OS", None, ("error", "Command Host_OS not found")),
            ("save_target_url", {}, ("error", missing_url)),
            ("save_target_url", None, ("error", missing_url)),
            ("save_target_url", {"url": "127.0.0.1:8080"}, ("error", ADDRESS_ERROR)),
            ("save_target_url", {"url": "ftp://example.com"}, ("error", ADDRESS_ERROR)),
            ("open_portal", {"url": ""}, ("error", ADDRESS_ERROR)),
            (
                "stage_sink_files",
                {},
                (
                    "error",
                    "invalid args `instancePath` for command `stage_sink_files`: "
                    "command stage_sink_files missing required key instancePath",
                ),
            ),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command, args=args):
                outcome = self.app.outcome(command) if args is None else self.app.outcome(command, args)
                self.assertEqual(outcome[:2], expected)
                if expected[0] == "error":
                    self.assertEqual(outcome[2], "string", "rejections are plain strings")
        self.assertFalse(os.path.exists(self.settings), "a rejected call wrote the settings file")

    def test_wrong_argument_type_names_the_key(self):
        for value in (5, None, ["http://x"], {"url": "http://x"}, True):
            with self.subTest(value=value):
                with self.assertRaises(BridgeError) as caught:
                    self.app.call("save_target_url", {"url": value})
                self.assertTrue(
                    caught.exception.text.startswith("invalid args `url` for command `save_target_url`: "),
                    caught.exception.text,
                )
        self.assertFalse(os.path.exists(self.settings))

    def test_results_reach_the_page_as_values(self):
        saved = self.app.call("save_target_url", {"url": "  HTTP://127.0.0.1:8080  "})
        self.assertEqual(saved, "http://127.0.0.1:8080/")
        with open(self.settings) as f:
            self.assertEqual(f.read(), "SITE_URL=http://127.0.0.1:8080/\n")
        self.assertEqual(self.app.call("target_url"), "http://127.0.0.1:8080/")
        self.assertIsNone(self.app.call("forget_instance"))
        self.assertFalse(os.path.exists(self.settings))
        self.assertEqual(self.app.call("discover_local_instances"), [])

    def test_calls_overlap_without_mixing_answers(self):
        # Sent together from the page; each promise gets its own answer.
        answers = self.app.run_js(
            """
            const calls = [];
            for (let i = 0; i < 40; ++i) {
              calls.push(i % 3 === 0 ? desktopBridge.call("host_os")
                       : i % 3 === 1 ? desktopBridge.call("nope" + i).catch((e) => e)
                       : desktopBridge.call("target_url"));
            }
            Promise.all(calls).then(done);
            """
        )
        for i, answer in enumerate(answers):
            expected = ["linux", f"Command nope{i} not found", None][i % 3]
            self.assertEqual(answer, expected, i)

    def test_bridge_object(self):
        shape = self.app.run_js(
            """
            const b = window.desktopBridge;
            b.onFileDrag(() => {}).then((off) => done({
              frozen: Object.isFrozen(b),
              call: typeof b.call,
              onFileDrag: typeof b.onFileDrag,
              unsubscribe: typeof off,
              unsubscribed: off() === undefined,
              // The page's own script saw the bridge: it left the loading screen.
              screen: document.querySelector(".screen.active") && document.querySelector(".screen.active").id,
            }));
            """
        )
        self.assertEqual(shape["call"], "function")
        self.assertEqual(shape["onFileDrag"], "function")
        self.assertEqual(shape["unsubscribe"], "function")
        self.assertTrue(shape["frozen"])
        self.assertTrue(shape["unsubscribed"])
        self.assertNotIn(shape["screen"], (None, "loading"))

    def test_page_and_icon_come_from_the_embedded_assets(self):
        page = self.app.run_js(
            """
            const image = new Image();
            image.onload = () => done({ address: location.href, type: document.contentType,
                                        icon: [image.naturalWidth, image.naturalHeight],
                                        secure: window.isSecureContext });
            image.onerror = () => done({ icon: "failed" });
            image.src = "icon.png";
            """
        )
        self.assertEqual(page["address"], "veskari://app/index.html")
        self.assertEqual(page["type"], "text/html")
        self.assertEqual(page["icon"], [512, 512])
        self.assertTrue(page["secure"])
        missing = self.app.run_js(
            """
            const image = new Image();
            image.onload = () => done("loaded");
            image.onerror = () => done("missing");
            image.src = "icon-32.png";
            """
        )
        self.assertEqual(missing, "missing", "only index.html and icon.png are served")


class Isolation(unittest.TestCase):
    """Only the application's own page in the main window reaches the commands."""

    @classmethod
    def setUpClass(cls):
        cls.desktop, cls.app = desktop_with_app(cls.addClassCleanup)
        cls.site = LoopbackSite()
        cls.addClassCleanup(cls.site.close)
        cls.settings = os.path.join(cls.desktop.config_home, "veskari", "desktop.env")

    def test_main_window_never_leaves_the_page(self):
        driver = self.app.driver
        before = len(driver.window_handles)
        result = self.app.run_js(
            """
            const [site] = args;
            location.href = site + "navigated";
            const frame = document.createElement("iframe");
            frame.src = site + "framed";
            document.body.appendChild(frame);
            window.open(site + "popup");
            // A round trip through the bridge after the attempts: the page is still ours.
            desktopBridge.call("host_os").then((os) => done([os, location.href]));
            """,
            self.site.url,
        )
        self.assertEqual(result, ["linux", "veskari://app/index.html"])
        self.assertEqual(driver.current_url, "veskari://app/index.html")
        self.assertEqual(len(driver.window_handles), before)
        self.assertEqual(self.site.requests, [], "an outside page was requested by the main window")

    def test_calls_from_another_document_are_refused_and_run_nothing(self):
        driver = self.app.driver
        try:
            driver.get("about:blank")
            self.assertEqual(driver.current_url, "about:blank")
            answer = driver.execute_async_script(
                """
                const done = arguments[arguments.length - 1];
                done({
                  bridge: typeof window.desktopBridge,
                  channel: !!(window.webkit && window.webkit.messageHandlers.veskariBridge),
                });
                """
            )
            self.assertEqual(answer["bridge"], "undefined", "the bridge object was injected outside the page")
            # The message channel belongs to the view, so it is still there; the host refuses.
            self.assertTrue(answer["channel"])
            reply = driver.execute_async_script(
                """
                const done = arguments[arguments.length - 1];
                window.webkit.messageHandlers.veskariBridge
                  .postMessage(JSON.stringify({ command: "save_target_url", args: { url: "http://evil.test" } }))
                  .then((r) => done(JSON.parse(r)), (e) => done({ rejected: String(e) }));
                """
            )
            self.assertEqual(reply, {"error": "Only the Veskari page in the main window can run commands."})
            self.assertFalse(os.path.exists(self.settings))
        finally:
            driver.get("veskari://app/index.html")
            self.app.wait_for_page()
        self.assertEqual(self.app.call("host_os"), "linux")


if __name__ == "__main__":
    unittest.main()
