"""Processes of an end-to-end run: its own X server, its own session bus, and
an end by pid for everything the run started.

The test process becomes a child subreaper, so a client's web processes (or
a fake whose parent died) come back to it as orphans instead of to init, and
`end_descendants` can still end them by pid."""
import ctypes
import os
import select
import signal
import subprocess
import time

_PR_SET_CHILD_SUBREAPER = 36


def wait_for(predicate, timeout=15.0, pause=0.1):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(pause)
    return predicate()


def become_subreaper():
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def _read_line(fd, timeout):
    """One line the child writes to fd, or "" when none comes in time."""
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        chunk = os.read(fd, 64)
        if not chunk:
            break
        data += chunk
    return data.decode().strip()


def start_xvfb():
    """Starts Xvfb on a display it picks itself (-displayfd) and returns it
    with its name; -noreset keeps it up when its last client goes."""
    read_end, write_end = os.pipe()
    try:
        proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp",
                                 "-screen", "0", "1280x1024x24"], pass_fds=(write_end,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        write_end = -1
        number = _read_line(read_end, 20)
    finally:
        if write_end >= 0:
            os.close(write_end)
        os.close(read_end)
    if not number.isdigit():
        end_process(proc)
        raise RuntimeError("Xvfb did not report its display")
    return proc, ":" + number


class SessionBus:
    """A dbus-daemon of this test class alone; `address` is its bus."""

    def __init__(self):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.address = _read_line(self.proc.stdout.fileno(), 20)
        if not self.address:
            end_process(self.proc)
            raise RuntimeError("dbus-daemon did not report its address")

    def close(self):
        end_process(self.proc)
        self.proc.stdout.close()


def end_process(proc, timeout=10):
    """SIGTERM, then SIGKILL after `timeout`, for one Popen; always reaped."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def _parent(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            # The command name may hold blanks and parentheses; the fields after it do not.
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def descendants(root=None):
    """Pids of every living process below `root` (default: this process)."""
    root = os.getpid() if root is None else root
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            parent = _parent(int(name))
            if parent is not None:
                parents[int(name)] = parent
    found = []
    for pid in parents:
        p = parents.get(pid)
        while p is not None and p != root and p > 1:
            p = parents.get(p)
        if p == root and not _is_zombie(pid):
            found.append(pid)
    return found


def _is_zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return True


def reap():
    """Collects every ended child, ours or adopted."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_descendants(root=None, keep=(), grace=10, timeout=10):
    """Waits up to `grace` for every process below `root` except the pids in
    `keep` to end by itself, then ends the rest by pid: SIGTERM, and SIGKILL
    for what is still there after `timeout`. Returns the command lines of
    those that had to be ended."""
    def left():
        reap()
        return [p for p in descendants(root) if p not in keep]
    if wait_for(lambda: not left(), timeout=grace):
        return []
    ended = [command_line(p) for p in left()]
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in left():
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        if wait_for(lambda: not left(), timeout=timeout):
            break
    reap()
    return ended


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return "%d: %s" % (pid, f.read().replace(b"\0", b" ").decode(errors="replace").strip())
    except OSError:
        return "%d: (gone)" % pid


def listening_port(pid):
    """The loopback TCP port the process `pid` listens on, or None."""
    inodes = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    except OSError:
        return None
    for table in ("tcp", "tcp6"):
        try:
            with open("/proc/%d/net/%s" % (pid, table)) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if fields[3] == "0A" and fields[9] in inodes:  # 0A: LISTEN
                return int(fields[1].rsplit(":", 1)[1], 16)
    return None
