#!/usr/bin/python3
# Stands in for an installation's scripts/sink.py in the page tests: the queue a real worker
# would move is not what these tests look at, the page is. Every run appends its subcommand
# to replay_sink.log beside this file; what it answers comes from replay_sink.json there,
# which the test replaces whole while the page polls:
#   {"sink_path": "...",                 printed by "ensure" (the folder is created)
#    "status": {...},                    printed by "status" as it is
#    "fail": {"status": "text"},         that subcommand exits 1 with the text on stderr
#    "hold": {"ensure": "<file>"}}       that subcommand waits until the file exists
# "process" (the worker) prints nothing and exits at once.
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
subcommand = sys.argv[1]

# One short write in append mode: runs that overlap never tear each other's lines.
with open(os.path.join(HERE, "replay_sink.log"), "a") as log:
    log.write(subcommand + "\n")

with open(os.path.join(HERE, "replay_sink.json"), "rb") as handle:
    plan = json.load(handle)

hold = plan.get("hold", {}).get(subcommand)
if hold:
    # Bounded, so a test that fails half-way never leaves this behind for long.
    deadline = time.monotonic() + 60
    while not os.path.exists(hold) and time.monotonic() < deadline:
        time.sleep(0.02)

failure = plan.get("fail", {}).get(subcommand)
if failure:
    sys.stderr.write(failure + "\n")
    sys.exit(1)

if subcommand == "ensure":
    os.makedirs(plan["sink_path"], exist_ok=True)
    print(json.dumps({"sink_path": plan["sink_path"]}))
elif subcommand == "status":
    print(json.dumps(plan.get("status", {}), sort_keys=True))
