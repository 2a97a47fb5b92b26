#!/usr/bin/env python3
"""Names every process a test run left behind, ends it by pid, and fails.

A survivor is a living process, other than this one and its ancestors, that
either carries this run's mark in its environment (TARV_TEST_RUN, exported by
scripts/test.sh and inherited by all the suites start) or runs a program from
the tree or has the tree in its command line.

Usage: survivors.py TREE [MARK [GRACE]]: GRACE seconds (default 5) for a
process that is ending right now to go."""
import os
import signal
import sys
import time


def ancestors():
    pids, pid = set(), os.getpid()
    while pid > 1:
        pids.add(pid)
        try:
            with open("/proc/%d/stat" % pid) as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            break
    return pids


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def survivors(tree, mark):
    own = ancestors()
    tree_bytes = os.fsencode(tree.rstrip("/") + "/")
    mark_bytes = os.fsencode("TARV_TEST_RUN=%s" % mark) if mark else None
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in own:
            continue
        pid = int(name)
        stat = read("/proc/%d/stat" % pid)
        if not stat or stat.rsplit(b")", 1)[1].split()[0] == b"Z":
            continue
        try:
            exe = os.fsencode(os.readlink("/proc/%d/exe" % pid))
        except OSError:
            exe = b""
        cmdline = read("/proc/%d/cmdline" % pid)
        marked = mark_bytes is not None and mark_bytes in read("/proc/%d/environ" % pid).split(b"\0")
        if marked or exe.startswith(tree_bytes) or tree_bytes in cmdline:
            found.append((pid, cmdline.replace(b"\0", b" ").decode(errors="replace").strip()))
    return found


def main():
    tree = os.path.realpath(sys.argv[1])
    mark = sys.argv[2] if len(sys.argv) > 2 else ""
    deadline = time.monotonic() + (float(sys.argv[3]) if len(sys.argv) > 3 else 5.0)
    left = survivors(tree, mark)
    while left and time.monotonic() < deadline:
        time.sleep(0.2)
        left = survivors(tree, mark)
    if not left:
        print("survivors: none")
        return 0
    print("survivors: the test run left %d process(es) behind:" % len(left))
    for pid, command in left:
        print("  %d %s" % (pid, command))
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return 1


if __name__ == "__main__":
    sys.exit(main())
