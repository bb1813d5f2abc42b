"""A real OpenSSH server on loopback standing in for the home server (as tests/setup/ssh_server.hpp).

The setup's ssh command lines have no port option, so a folder of wrappers goes first on the
program's PATH: `ssh` adds a client configuration (this server's port, the user key, the
given known-hosts file, the server known by the name "homeserver.lan"), and `ssh-keyscan`
scans this server when asked for that name. Host keys are checked exactly as a user's ssh
checks them. Needs root (sshd switches to the session user).
"""

from __future__ import annotations

import os
import socket
import subprocess
import threading

from tests.e2e.installations import write

HOST = "homeserver.lan"


class HomeSshServer:
    def __init__(self, root: str):
        self.root = root
        self.remote_home = os.path.join(root, "remote-home")
        os.makedirs(self.remote_home, exist_ok=True)
        os.makedirs("/run/sshd", exist_ok=True)
        for key in ("host_key", "user_key", "other_key"):
            subprocess.run(["/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(root, key)],
                           check=True, capture_output=True)
        with open(os.path.join(root, "user_key.pub")) as f:
            write(os.path.join(root, "authorized_keys"), f.read())
        self.process = None
        for _ in range(5):
            if self._start(self._free_port()):
                break
        if self.process is None:
            raise RuntimeError("sshd did not start")

    @staticmethod
    def _free_port() -> int:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            return s.getsockname()[1]

    def _start(self, port: int) -> bool:
        config = write(os.path.join(self.root, "sshd_config"), "\n".join([
            f"Port {port}", "ListenAddress 127.0.0.1", f"HostKey {self.root}/host_key",
            f"AuthorizedKeysFile {self.root}/authorized_keys", "StrictModes no", "PermitRootLogin prohibit-password",
            "PasswordAuthentication no", "KbdInteractiveAuthentication no", "UsePAM no", "UseDNS no", "PidFile none",
            "PrintMotd no", "PrintLastLog no", f"SetEnv HOME={self.remote_home}", ""]))
        process = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", config], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        # sshd says when it listens; its log is the event to wait for.
        for line in process.stderr:
            if "Server listening on" in line:
                self.port = port
                self.process = process
                threading.Thread(target=lambda: [None for _ in process.stderr], daemon=True).start()
                return True
        process.wait()
        return False

    def key_line(self, name: str = "host_key") -> str:
        """"ssh-ed25519 AAAA…" of one of the keys, without its comment."""
        with open(os.path.join(self.root, name + ".pub")) as f:
            return " ".join(f.read().split()[:2])

    def fingerprint(self, name: str = "host_key") -> str:
        listed = subprocess.run(["/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", os.path.join(self.root, name + ".pub")],
                                check=True, capture_output=True, text=True).stdout
        return listed.split()[1]

    def client_bin(self, known_hosts: str) -> str:
        """The wrappers' folder, checking host keys against ``known_hosts``."""
        bin_dir = os.path.join(self.root, "bin")
        config = write(os.path.join(bin_dir, "ssh_config"), "\n".join([
            "Host *", f"  HostKeyAlias {HOST}", "  HostName 127.0.0.1", f"  Port {self.port}",
            f"  IdentityFile {self.root}/user_key", "  IdentitiesOnly yes", "  IdentityAgent none", "  CheckHostIP no",
            f"  UserKnownHostsFile {known_hosts}", "  GlobalKnownHostsFile /dev/null", "  LogLevel ERROR", ""]))
        write(os.path.join(bin_dir, "ssh"), f'#!/bin/sh\nexec /usr/bin/ssh -F {config} "$@"\n', 0o755)
        write(os.path.join(bin_dir, "ssh-keyscan"),
              "#!/bin/bash\nargs=()\n"
              f'for a in "$@"; do [ "$a" = {HOST} ] && a=127.0.0.1; args+=("$a"); done\n'
              f'exec /usr/bin/ssh-keyscan -p {self.port} "${{args[@]}}"\n', 0o755)
        return bin_dir

    def close(self) -> None:
        if self.process:
            self.process.terminate()
            self.process.wait(10)
