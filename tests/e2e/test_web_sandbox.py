"""The web processes run sandboxed: they cannot see the user's files. Where no sandbox can
start, the program refuses with one sentence; the engine's own switch runs without one and says so."""

import os
import subprocess
import unittest

from harness import Desktop, LoopbackSite, desktop_with_app, wait_until, web_processes

def sees(process: int, path: str) -> bool:
    """Whether ``path`` exists in the file system as ``process`` sees it."""
    return os.path.exists(f"/proc/{process}/root{path}")


class SandboxedPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop, cls.app = desktop_with_app(cls.addClassCleanup)
        cls.site = LoopbackSite("Sandboxed portal")
        cls.addClassCleanup(cls.site.close)
        cls.secret = os.path.join(cls.desktop.home, ".ssh", "id_rsa")
        cls.settings = os.path.join(cls.desktop.config_home, "veskari", "trusted-certificates.json")
        for path in (cls.secret, cls.settings):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("not for pages\n")

    def test_neither_page_sees_the_home_folder(self):
        self.app.wait_for_page()
        self.assertIsNone(self.app.call("open_portal", {"url": self.site.url}))
        self.desktop.wait_for_windows(lambda ws: {w.role for w in ws} == {"main", "portal"})
        wait_until(lambda: "/" in self.site.requests, 60, "the portal page to be asked for")
        # The bridge still answers from the sandboxed main page.
        self.assertEqual(self.app.call("host_os"), "linux")

        processes = wait_until(lambda: web_processes(self.app.pid) or None, 30, "a web process")
        self.assertTrue(sees(os.getpid(), self.secret))
        for process in processes:
            with self.subTest(process=process):
                self.assertFalse(sees(process, self.secret), "a web process can read the user's SSH key")
                self.assertFalse(sees(process, self.settings), "a web process can read the program's settings")


class NoSandboxPossible(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)

    def test_refused_with_one_sentence(self):
        # Root without any capability: bubblewrap cannot make the namespaces, as on a computer
        # that does not allow unprivileged user namespaces.
        process = subprocess.Popen(
            ["setpriv", "--bounding-set=-all", "--inh-caps=-all", self.desktop.binary],
            env=self.desktop.env,
            cwd=self.desktop.home,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        self.addCleanup(lambda: process.poll() is None and process.kill())
        # Started from a menu, nobody reads standard error: the sentence comes in a window too.
        (dialog,) = self.desktop.wait_for_windows(
            lambda ws: [w for w in ws if w.pid == process.pid], what="the dialog that says why"
        )
        self.assertEqual(dialog.title, "Veskari")
        self.assertEqual(web_processes(process.pid), set())
        self.desktop.close_window(dialog.xid)
        self.assertEqual(process.wait(60), 101)
        self.assertEqual(
            process.stderr.read(),
            "Veskari could not start: web pages must run in a sandbox, and this computer does not allow one "
            "(bubblewrap: Creating new namespace failed: Operation not permitted).\n",
        )

    def test_the_engines_switch_runs_without_and_says_so(self):
        process = self.desktop.launch(env={"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"})
        (main,) = self.desktop.wait_for_windows(
            lambda ws: [w for w in ws if w.pid == process.pid and w.role == "main"], what="the main window"
        )
        processes = wait_until(lambda: web_processes(process.pid) or None, 30, "a web process")
        self.assertTrue(all(sees(p, self.desktop.home) for p in processes))
        self.desktop.close_window(main.xid)
        self.assertEqual(process.wait(60), 0)
        self.assertEqual(
            process.stderr.read(),
            "Veskari: web pages run without a sandbox, because WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set.\n",
        )


if __name__ == "__main__":
    unittest.main()
