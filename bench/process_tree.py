"""A program and every process below it, sampled from /proc for the benchmarks.

The tree is the program and its descendants now (the web and network processes inside their
sandbox, the Sink script's runs, whatever else it started), found through each process's
parent in /proc/<pid>/stat. CPU time is utime + stime, plus cutime + cstime for the children a
process has already waited for, so a child that starts and ends between two samples is counted
too; memory is read from /proc/<pid>/status and /proc/<pid>/smaps_rollup, in KiB.

  from bench.process_tree import cpu_used, cpu_lines, process_table, tree_pids
"""

import os
import time

TICKS = os.sysconf("SC_CLK_TCK")


def process_table():
    """{pid: (parent, name, own ticks, reaped children's ticks)} for every process now."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        # Fields from the state on: parent is 2nd, utime 12th, stime 13th, cutime 14th, cstime 15th.
        table[int(entry)] = (int(fields[1]), name, int(fields[11]) + int(fields[12]), int(fields[13]) + int(fields[14]))
    return table


def tree_pids(root, table=None):
    """``root`` and every process below it in ``table`` (the process table now, unless given)."""
    table = process_table() if table is None else table
    below = {root}
    grew = True
    while grew:
        grew = False
        for pid, (parent, *_rest) in table.items():
            if parent in below and pid not in below:
                below.add(pid)
                grew = True
    return below


def tree_ticks(root):
    """Ticks of `root` and everything below it, by kind: the program itself, the children it
    has reaped (the Sink script's runs), the web engine's processes, and the rest."""
    table = process_table()
    kinds = {"program": 0, "reaped children": 0, "web engine": 0, "other": 0}
    for pid in tree_pids(root, table):
        if pid not in table:
            continue
        _parent, name, own, reaped = table[pid]
        if pid == root:
            kinds["program"] += own
            kinds["reaped children"] += reaped
        elif name.startswith("WebKit"):
            kinds["web engine"] += own + reaped
        else:
            kinds["other"] += own + reaped
    return kinds


def cpu_used(root, seconds):
    """Waits ``seconds``; answers the CPU seconds `root`'s tree spent meanwhile, by kind as
    ``tree_ticks`` has them, and the seconds that really went by."""
    before = tree_ticks(root)
    start = time.monotonic()
    time.sleep(seconds)
    after = tree_ticks(root)
    elapsed = time.monotonic() - start
    return {kind: (after[kind] - before[kind]) / TICKS for kind in before}, elapsed


def cpu_lines(used, elapsed):
    """``cpu_used``'s answer as lines to print: each kind and the total, in seconds and in
    percent of one core, with the resolution the clock ticks allow."""
    total = sum(used.values())
    lines = [f"  {kind:16} {spent:6.2f} s CPU  {100 * spent / elapsed:5.2f} % of a core" for kind, spent in used.items()]
    lines.append(f"  {'total':16} {total:6.2f} s CPU  {100 * total / elapsed:5.2f} % of a core "
                 f"(resolution {100 / TICKS / elapsed:.3f} %)")
    return lines


def resident_kib(pid):
    """The resident set of ``pid`` (VmRSS); OSError once the process has gone."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def rollup_kib(pid, field):
    """One line of /proc/<pid>/smaps_rollup (``"Pss"``, ``"Anonymous"``), or None where it
    cannot be read (the process gone, or not ours to read)."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None
