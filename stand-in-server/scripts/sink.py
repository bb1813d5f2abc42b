#!/usr/bin/env python3
"""The Sink: a folder where the user drops files, and the queue that moves them into the archive.

    sink.py ensure  --json   create the Sink folder and print {"sink_path": ...}
    sink.py status  --json   print the queue snapshot
    sink.py process --json   import everything waiting in the Sink (the worker)

Files in the Sink are taken in batches: every loose file waiting in the Sink joins one batch
of kind "photos"; every folder directly inside the Sink is one batch of kind "export". A batch
goes received -> copying -> indexing -> complete. Copying hashes each file (sha256) and copies
it into the archive unless the archive already holds the same content; either way the file
leaves the Sink once it is safely in the archive. Indexing writes the batch's manifest.

Locations come from config/site.env (SINK_ROOT, ARCHIVE_ROOT); without them the Sink is
local/sink and the archive local/archive. The queue state is local/state/sink-state.json,
replaced whole on every change, so a reader never sees half of it. A worker holds an
exclusive lock on local/state/sink-worker.lock while it runs; `status` probes that lock,
which stays right even when a worker is killed. Only the standard library is used.
"""

import errno
import fcntl
import json
import os
import sys
import time

from installation import SITE_ENV, configured_folder, read_env

# hashlib, shutil, tempfile and traceback are imported where they are used: "status" runs
# every second while the import monitor is open, and starting fast matters more there.

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STATE_DIR = os.path.join(ROOT, "local", "state")
STATE_FILE = os.path.join(STATE_DIR, "sink-state.json")
LOCK_FILE = os.path.join(STATE_DIR, "sink-worker.lock")
PID_FILE = os.path.join(STATE_DIR, "sink-worker.pid")

# The desktop application writes a staged copy under this prefix when the Sink's file system
# cannot hold an unnamed temporary file, and renames it once complete: never take it early.
INCOMING_PREFIX = ".veskari-incoming-"
# Batches older than this many are dropped from the state; the archive keeps their files.
KEPT_BATCHES = 50
CHUNK = 1 << 20


class SinkError(Exception):
    """A failure with a sentence for the user."""


def display(text):
    """Text safe for JSON: file names that are not UTF-8 get U+FFFD."""
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def os_message(lead, err):
    return "%s: %s (os error %d)" % (lead, err.strerror or str(err), err.errno or 0)


def locations():
    values = read_env(SITE_ENV)
    return (configured_folder(values, "SINK_ROOT", os.path.join("local", "sink")),
            configured_folder(values, "ARCHIVE_ROOT", os.path.join("local", "archive")))


def print_json(value):
    sys.stdout.write(json.dumps(value, sort_keys=True) + "\n")
    sys.stdout.flush()


# ---------------------------------------------------------------------------------------------
# State


def empty_state():
    return {"version": 1, "next_batch": 1, "batches": [], "index": {}, "active": False, "worker_error": ""}


def load_state():
    try:
        with open(STATE_FILE, "r", encoding="utf-8") as handle:
            state = json.load(handle)
    except FileNotFoundError:
        return empty_state()
    except OSError as err:
        raise SinkError(os_message("Could not read the import queue", err))
    except ValueError:
        raise SinkError("The import queue file is damaged. Move local/state/sink-state.json aside and try again.")
    base = empty_state()
    base.update(state if isinstance(state, dict) else {})
    return base


def save_state(state):
    import tempfile

    try:
        os.makedirs(STATE_DIR, exist_ok=True)
        fd, temporary = tempfile.mkstemp(prefix=".sink-state.", dir=STATE_DIR)
        try:
            with os.fdopen(fd, "w", encoding="utf-8") as handle:
                json.dump(state, handle, sort_keys=True)
            os.replace(temporary, STATE_FILE)
        except BaseException:
            try:
                os.unlink(temporary)
            except OSError:
                pass
            raise
    except OSError as err:
        raise SinkError(os_message("Could not save the import queue", err))


def worker_lock_held():
    """True while some worker holds the lock. Probing with a shared lock never blocks a worker
    for longer than the probe itself."""
    try:
        fd = os.open(LOCK_FILE, os.O_RDONLY | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
    except OSError as err:
        return err.errno in (errno.EWOULDBLOCK, errno.EAGAIN)
    finally:
        os.close(fd)
    return False


# ---------------------------------------------------------------------------------------------
# What waits in the Sink


def waiting_files(folder):
    """Regular files below `folder`, sorted, without the desktop's half-written copies."""
    found = []
    for current, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if name.startswith(INCOMING_PREFIX):
                continue
            path = os.path.join(current, name)
            if os.path.isfile(path) and not os.path.islink(path):
                found.append(path)
    return found


def waiting_groups(sink):
    """(name, kind, files) for what waits in the Sink: loose files together, each folder alone."""
    try:
        entries = sorted(os.listdir(sink))
    except FileNotFoundError:
        return []
    except OSError as err:
        raise SinkError(os_message("Could not read the Sink", err))
    loose, groups = [], []
    for name in entries:
        if name.startswith(INCOMING_PREFIX):
            continue
        path = os.path.join(sink, name)
        if os.path.islink(path):
            continue
        if os.path.isdir(path):
            files = waiting_files(path)
            if files:
                groups.append((name, "export", files))
        elif os.path.isfile(path):
            loose.append(path)
    if loose:
        groups.insert(0, (batch_name(loose), "photos", loose))
    return groups


def batch_name(files):
    first = display(os.path.basename(files[0]))
    if len(files) == 1:
        return first
    return "%s and %d more" % (first, len(files) - 1)


def file_size(path):
    try:
        return os.stat(path).st_size
    except OSError:
        return 0


# ---------------------------------------------------------------------------------------------
# Snapshot


def eta(bytes_left, bytes_done, seconds):
    if bytes_done <= 0 or seconds <= 0:
        return None
    return int(round(bytes_left / (bytes_done / seconds)))


def snapshot():
    sink, _archive = locations()
    running_probe = worker_lock_held()
    state = load_state()
    worker_running = running_probe or worker_lock_held()
    worker_error = state.get("worker_error") or ""
    interrupted = bool(state.get("active")) and not worker_running
    if interrupted and not worker_error:
        worker_error = "The import worker stopped before it finished."

    jobs = []
    now = time.time()
    rate_done, rate_seconds = 0, 0.0
    for batch in state["batches"]:
        status = batch["status"]
        if status == "running" and not worker_running:
            status = "queued"
        elapsed = max(0.0, (batch.get("finished_at") or now) - (batch.get("started_at") or now))
        if batch.get("started_at"):
            rate_done += batch.get("bytes_done", 0)
            rate_seconds += elapsed
        jobs.append({
            "name": batch["name"],
            "kind": batch["kind"],
            "phase": batch["phase"],
            "status": status,
            "processed_files": batch["processed_files"],
            "total_files": batch["total_files"],
            "copied_files": batch["copied_files"],
            "skipped_files": batch["skipped_files"],
            "eta_seconds": eta(batch["bytes_total"] - batch.get("bytes_done", 0), batch.get("bytes_done", 0), elapsed)
            if status == "running" else None,
            "error": batch.get("error", ""),
        })

    # What is in the Sink but not yet in a batch waits as "received".
    claimed = set()
    for batch in state["batches"]:
        if batch["status"] in ("queued", "running"):
            claimed.update(batch["files"])
    waiting_bytes = 0
    for name, kind, files in waiting_groups(sink):
        files = [path for path in files if path not in claimed]
        if not files:
            continue
        size = sum(file_size(path) for path in files)
        waiting_bytes += size
        jobs.append({
            "name": name if kind == "export" else batch_name(files),
            "kind": kind,
            "phase": "received",
            "status": "queued",
            "processed_files": 0,
            "total_files": len(files),
            "copied_files": 0,
            "skipped_files": 0,
            "eta_seconds": None,
            "error": "",
        })

    open_jobs = [job for job in jobs if job["status"] in ("queued", "running")]
    remaining = sum(job["total_files"] - job["processed_files"] for job in open_jobs)
    left_bytes = waiting_bytes + sum(
        batch["bytes_total"] - batch.get("bytes_done", 0)
        for batch in state["batches"] if batch["status"] in ("queued", "running"))
    summary = {
        "batches": len(jobs),
        "ingested_files": sum(batch["copied_files"] for batch in state["batches"]),
        "remaining_files": remaining,
        "eta_seconds": eta(left_bytes, rate_done, rate_seconds) if open_jobs else None,
        "queued": sum(1 for job in jobs if job["status"] == "queued"),
        "running": sum(1 for job in jobs if job["status"] == "running"),
    }
    return {
        "sink_path": display(sink),
        "summary": summary,
        "jobs": jobs,
        "worker_running": worker_running,
        "worker_error": worker_error,
    }


# ---------------------------------------------------------------------------------------------
# The worker


def sha256_of(path):
    import hashlib

    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        while True:
            block = handle.read(CHUNK)
            if not block:
                break
            digest.update(block)
    return digest.hexdigest()


def refresh_index(state, archive):
    """The archive's content hashes, by relative path; files whose size and time are unchanged
    keep their hash, so a run hashes only what is new or changed."""
    old = state.get("index", {})
    index = {}
    for path in waiting_files(archive):
        rel = os.path.relpath(path, archive)
        if rel.startswith(".manifests" + os.sep) or os.path.basename(rel).startswith(".sink-copy."):
            continue
        try:
            info = os.stat(path)
        except OSError:
            continue
        entry = old.get(rel)
        if entry and entry["size"] == info.st_size and entry["mtime_ns"] == info.st_mtime_ns:
            index[rel] = entry
            continue
        try:
            index[rel] = {"size": info.st_size, "mtime_ns": info.st_mtime_ns, "sha256": sha256_of(path)}
        except OSError:
            continue
    state["index"] = index
    return {entry["sha256"] for entry in index.values()}


def free_archive_name(folder, name):
    stem, dot, ext = name.rpartition(".")
    if not stem:
        stem, dot, ext = name, "", ""
    number = 1
    while True:
        candidate = name if number == 1 else "%s-%d%s%s" % (stem, number, dot, ext)
        yield candidate
        number += 1


def copy_into_archive(source, folder):
    """Copies `source` into `folder` under a free name, never replacing anything; returns the
    new path."""
    import shutil
    import tempfile

    os.makedirs(folder, exist_ok=True)
    fd, temporary = tempfile.mkstemp(prefix=".sink-copy.", dir=folder)
    os.close(fd)
    try:
        shutil.copyfile(source, temporary)
        shutil.copymode(source, temporary)
        for candidate in free_archive_name(folder, os.path.basename(source)):
            target = os.path.join(folder, candidate)
            try:
                os.link(temporary, target)
            except FileExistsError:
                continue
            return target
    finally:
        os.unlink(temporary)


def remove_from_sink(path, sink):
    os.unlink(path)
    parent = os.path.dirname(path)
    while os.path.abspath(parent) != os.path.abspath(sink):
        try:
            os.rmdir(parent)
        except OSError:
            break
        parent = os.path.dirname(parent)


def log(message):
    sys.stderr.write("%s sink worker %d: %s\n" % (time.strftime("%Y-%m-%d %H:%M:%S"), os.getpid(), message))
    sys.stderr.flush()


def run_batch(state, batch, sink, archive, hashes):
    batch["status"] = "running"
    batch["phase"] = "copying"
    batch["started_at"] = batch.get("started_at") or time.time()
    save_state(state)
    failures = []
    for path in batch["files"]:
        if path in batch["done"]:
            continue
        # An export keeps its inner folders; loose files land side by side.
        folder = os.path.join(archive, "sink", batch["id"], os.path.dirname(os.path.relpath(path, sink)))
        size = file_size(path)
        try:
            digest = sha256_of(path)
            if digest in hashes:
                batch["skipped_files"] += 1
                log("already in the archive: %s" % display(path))
            else:
                target = copy_into_archive(path, folder)
                hashes.add(digest)
                batch["copied"].append([os.path.relpath(target, archive), digest])
                batch["copied_files"] += 1
                log("copied %s" % display(path))
            remove_from_sink(path, sink)
        except OSError as err:
            failures.append(os_message("Could not import " + display(path), err))
            log(failures[-1])
        batch["done"].append(path)
        batch["processed_files"] += 1
        batch["bytes_done"] = batch.get("bytes_done", 0) + size
        save_state(state)

    batch["phase"] = "indexing"
    save_state(state)
    manifest_dir = os.path.join(archive, ".manifests")
    os.makedirs(manifest_dir, exist_ok=True)
    with open(os.path.join(manifest_dir, batch["id"] + ".json"), "w", encoding="utf-8") as handle:
        json.dump({"name": batch["name"], "kind": batch["kind"], "files": batch["copied"]}, handle, sort_keys=True)
    batch["finished_at"] = time.time()
    if failures:
        batch["status"] = "failed"
        batch["phase"] = "failed"
        batch["error"] = failures[0] if len(failures) == 1 else "%s (and %d more)" % (failures[0], len(failures) - 1)
    else:
        batch["status"] = "complete"
        batch["phase"] = "complete"
    save_state(state)
    return batch["error"] if failures else ""


def take_batches(state, sink):
    claimed = {path for batch in state["batches"] if batch["status"] in ("queued", "running") for path in batch["files"]}
    for name, kind, files in waiting_groups(sink):
        files = [path for path in files if path not in claimed]
        if not files:
            continue
        number = state["next_batch"]
        state["next_batch"] = number + 1
        state["batches"].append({
            "id": "batch-%04d" % number,
            "name": name if kind == "export" else batch_name(files),
            "kind": kind,
            "phase": "received",
            "status": "queued",
            "files": files,
            "done": [],
            "copied": [],
            "processed_files": 0,
            "total_files": len(files),
            "copied_files": 0,
            "skipped_files": 0,
            "bytes_total": sum(file_size(path) for path in files),
            "bytes_done": 0,
            "error": "",
        })
    state["batches"] = state["batches"][-KEPT_BATCHES:]


def process():
    sink, archive = locations()
    try:
        os.makedirs(STATE_DIR, exist_ok=True)
        lock = os.open(LOCK_FILE, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
    except OSError as err:
        raise SinkError(os_message("Could not prepare the import worker", err))
    # A second worker waits for the first and then finds little or nothing left to do.
    fcntl.flock(lock, fcntl.LOCK_EX)
    try:
        with open(PID_FILE, "w", encoding="utf-8") as handle:
            handle.write("%d\n" % os.getpid())
        state = load_state()
        state["active"] = True
        state["worker_error"] = ""
        save_state(state)
        log("started")
        totals = {"batches": 0, "copied_files": 0, "skipped_files": 0, "failed_files": 0}
        first_error = ""
        try:
            os.makedirs(archive, exist_ok=True)
            hashes = refresh_index(state, archive)
            # Files dropped while a batch runs form the next batch of the same run.
            while True:
                take_batches(state, sink)
                pending = [batch for batch in state["batches"] if batch["status"] in ("queued", "running")]
                if not pending:
                    break
                for batch in pending:
                    error = run_batch(state, batch, sink, archive, hashes)
                    totals["batches"] += 1
                    totals["copied_files"] += batch["copied_files"]
                    totals["skipped_files"] += batch["skipped_files"]
                    if error:
                        totals["failed_files"] += batch["processed_files"] - batch["copied_files"] - batch["skipped_files"]
                        first_error = first_error or error
                if first_error:
                    break
        except SinkError as err:
            first_error = str(err)
        except OSError as err:
            first_error = os_message("The import stopped", err)
        except Exception as err:  # the log keeps the details; the page gets one sentence
            import traceback

            traceback.print_exc()
            first_error = "The import stopped unexpectedly: %s" % err
        for batch in state["batches"]:
            if batch["status"] == "running":
                batch["status"] = "failed"
                batch["phase"] = "failed"
                batch["error"] = batch.get("error") or first_error
        state["active"] = False
        state["worker_error"] = first_error
        save_state(state)
        log("finished" if not first_error else "stopped: " + first_error)
        print_json(totals)
        return 0
    finally:
        try:
            os.unlink(PID_FILE)
        except OSError:
            pass
        os.close(lock)


def ensure():
    sink, _archive = locations()
    try:
        os.makedirs(sink, exist_ok=True)
    except OSError as err:
        raise SinkError(os_message("Could not create the Sink", err))
    print_json({"sink_path": display(sink)})
    return 0


def main(argv):
    commands = {"ensure": ensure, "status": lambda: print_json(snapshot()) or 0, "process": process}
    if len(argv) < 2 or argv[1] not in commands:
        sys.stderr.write("Usage: sink.py ensure|status|process --json\n")
        return 2
    try:
        return commands[argv[1]]()
    except SinkError as err:
        sys.stderr.write(str(err) + "\n")
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
