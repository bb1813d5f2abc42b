"""The web processes run sandboxed: they cannot see the user's files, the user's cache folder
included (wherever XDG_CACHE_HOME puts it), while the engine keeps its data in folders of the
program's own. Where no sandbox can start, the program refuses with one sentence; the engine's
own switch runs without one and says so."""

import os
import subprocess
import unittest

from tests.e2e.common import APP_ID, wait_until
from tests.e2e.display import Desktop, desktop_with_app
from tests.e2e.program import web_processes
from tests.e2e.servers import LoopbackSite

def sees(process: int, path: str) -> bool:
    """Whether ``path`` exists in the file system as ``process`` sees it."""
    return os.path.exists(f"/proc/{process}/root{path}")


def environment_of(pid: int) -> dict:
    with open(f"/proc/{pid}/environ", "rb") as f:
        pairs = [item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item]
    return {key.decode(errors="replace"): value.decode(errors="replace") for key, value in pairs}


def write(path: str, text: str = "not for pages\n") -> str:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    return path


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


class NoCacheFolderOfTheUser(unittest.TestCase):
    """The engine shows a web process the folder GLib names as the user's cache folder (for the
    GStreamer registry and the font cache), read-write, and keeps its HTTP cache inside it
    unless told otherwise. Neither web process may see it, where the variable puts it or not."""

    CASES = (
        # (what, cache folder below the desktop's root or None for ~/.cache)
        ("the default ~/.cache", None),
        ("XDG_CACHE_HOME set elsewhere", "elsewhere-cache"),
    )

    def test_neither_web_process_sees_the_users_cache_folder(self):
        for what, elsewhere in self.CASES:
            with self.subTest(what):
                desktop = Desktop()
                self.addCleanup(desktop.close)
                cache = os.path.join(desktop.root, elsewhere) if elsewhere else os.path.join(desktop.home, ".cache")
                env = {"XDG_CACHE_HOME": cache} if elsewhere else {}
                # There before the program starts, as on any used desktop: the engine binds
                # only folders that exist.
                cached = write(os.path.join(cache, "fontconfig", "user-fonts.cache"))
                write(os.path.join(cache, "gstreamer-1.0", "registry.x86_64.bin"))
                marker = write(os.path.join(desktop.home, "marker.txt"))
                app = desktop.start_app(env=env)
                self.addCleanup(app.close)
                site = LoopbackSite("Sandboxed portal")
                self.addCleanup(site.close)
                app.wait_for_page()
                self.assertIsNone(app.call("open_portal", {"url": site.url}))
                wait_until(lambda: "/" in site.requests, 60, "the portal page to be asked for")
                # The main page's process and the portal's.
                processes = wait_until(lambda: len(web_processes(app.pid)) >= 2 and web_processes(app.pid), 60,
                                       "both web processes")
                self.assertTrue(sees(os.getpid(), cached))
                for process in processes:
                    with self.subTest(what, process=process):
                        for path in (cache, cached, marker):
                            self.assertFalse(sees(process, path), f"a web process sees {path}")
                        # The programs it starts get the user's own cache folder.
                        self.assertEqual(environment_of(process).get("XDG_CACHE_HOME"), env.get("XDG_CACHE_HOME"))
                # The engine's data stay in the program's own folders; only the media keys'
                # folder, of the program's own, is shown to a page.
                data = os.path.join(desktop.home, ".local", "share", APP_ID)
                self.assertTrue(os.path.isdir(data), "the engine keeps no data in the program's folder")
                wait_until(lambda: os.path.isdir(os.path.join(cache, APP_ID, "WebKitCache")), 30,
                           "the HTTP cache in the program's own cache folder")
                app.close()
                desktop.close()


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
