#!/usr/bin/python3
# Stands in for the ssh client, first on PATH as "ssh": these tests have no home server.
# Each run appends one JSON line to $VESKARI_E2E_SSH_LOG with its arguments, the standard
# input it was given and what it answered. What it answers comes from $VESKARI_E2E_SSH_PLAN,
# per kind of run ("check": the remote command is `true`; "login": anything else):
#   {"exit": 255, "stdout": "...", "stderr": "..."}   answered as given, or
#   {"run": true, "home": "<folder>"}                  the remote command line is run here by
#                                                      sh -c, as sshd hands it to the user's
#                                                      shell, with HOME set to <folder>
import json
import os
import subprocess
import sys

args = sys.argv[1:]
i = 0
while i < len(args) and args[i].startswith("-"):
    i += 2 if args[i] == "-o" else 1
target, remote = args[i], args[i + 1 :]
given = sys.stdin.buffer.read()
kind = "check" if remote == ["true"] else "login"

with open(os.environ["VESKARI_E2E_SSH_PLAN"]) as handle:
    step = json.load(handle).get(kind, {})

if step.get("run"):
    env = dict(os.environ, HOME=step["home"])
    ran = subprocess.run(["sh", "-c", " ".join(remote)], input=given, capture_output=True, env=env)
    out, err, status = ran.stdout, ran.stderr, ran.returncode
else:
    out, err, status = step.get("stdout", "").encode(), step.get("stderr", "").encode(), step.get("exit", 0)

record = {
    "kind": kind,
    "argv": args,
    "stdin": given.decode("utf-8", "replace"),
    "stdout": out.decode("utf-8", "replace"),
    "exit": status,
}
with open(os.environ["VESKARI_E2E_SSH_LOG"], "a") as log:
    log.write(json.dumps(record) + "\n")
sys.stdout.buffer.write(out)
sys.stderr.buffer.write(err)
sys.exit(status)
