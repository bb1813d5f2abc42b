"""The program and how it ended: WebKitWebDriver starts it through a small launcher, a
Selenium session drives its main page (``AppSession``), and its ending is captured (exit
status or signal, a core file, a sanitizer report), so a crash fails the test. Also the
process-table helpers the tests use to watch the program and its web processes."""

from __future__ import annotations

import ctypes
import json
import os
import re
import signal
import subprocess
from typing import TYPE_CHECKING, Any, Optional

from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options as WebKitGTKOptions

from tests.e2e.common import APP_NAME, free_port, wait_until

if TYPE_CHECKING:
    from tests.e2e.display import Desktop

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


def stop_process(process: Optional[subprocess.Popen], timeout: float = 10.0) -> None:
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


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
            # A port free when picked may be taken by another program before WebDriver listens
            # on it: then it is picked again.
            for attempt in range(3):
                self.webdriver_process = subprocess.Popen(
                    ["WebKitWebDriver", f"--port={self.port}"],
                    env=driver_env,
                    cwd=desktop.home,
                    stdin=subprocess.DEVNULL,
                    stdout=self._log,
                    stderr=subprocess.STDOUT,
                    start_new_session=True,
                    preexec_fn=end_with_parent,
                )
                try:
                    wait_until(self._listening, 30, "WebKitWebDriver to listen")
                    break
                except RuntimeError as failure:
                    if attempt == 2 or "Unable to listen" not in str(failure):
                        raise
                    self._log.close()
                    self.port = free_port()
                    self.log_path = os.path.join(desktop.root, f"webdriver-{self.port}.log")
                    self._log = open(self.log_path, "w")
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
        # WebKitWebDriver's own socket, not merely one that answers on the port: a program that
        # took the port first would answer a connection too, while WebDriver gives up on it.
        if self.webdriver_process.poll() is not None:
            with open(self.log_path) as log:
                raise RuntimeError(f"WebKitWebDriver exited: {log.read()}")
        return self.port in listening_ports(self.webdriver_process.pid)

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
        stop_process(self.webdriver_process)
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


def listening_ports(pid: int) -> set[int]:
    """The TCP ports on which process ``pid`` holds a listening socket of its own."""
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue  # closed meanwhile
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    except (FileNotFoundError, ProcessLookupError):
        return set()
    ports = set()
    for table in ("tcp", "tcp6"):
        try:
            with open(f"/proc/{pid}/net/{table}") as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            # local address "ADDRESS:PORT" in hex, the state (0A: listening), the inode
            if len(fields) > 9 and fields[3] == "0A" and fields[9] in inodes:
                ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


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


def live_pids() -> list[int]:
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


def process_group(pid: int) -> Optional[int]:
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


def end_with_parent() -> None:
    """In a child before exec: the kernel sends it SIGTERM when the test process dies, so a
    runner killed outright (a ctest time-out) leaves no display, bus or WebDriver behind."""
    _LIBC.prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG
