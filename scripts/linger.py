#!/usr/bin/env python3
"""What a test or a test stage left behind: a process or a file, named by
its test.  What is left is judged by what the stage's own processes did,
never by what else happened on the machine, which may be running other
builds and tests as the same user.

  linger.py begin ROOT   before the stage: makes ROOT and ROOT/tmp, the
                         stage's temporary directory (the stage runs
                         with TMPDIR there), and notes the time
  linger.py reap [-n NAME] COMMAND [ARG...]
                         runs COMMAND as a child subreaper: a descendant
                         orphaned on its way (a double fork, setsid, an
                         empty environment: however it was started) is
                         reparented here, not to init.  When COMMAND has
                         ended, every descendant still alive a few
                         seconds later is named, killed and fails the
                         run (exit 1 when COMMAND itself passed).  With
                         NAME (scripts/testrun.sh, for one test) each is
                         the test NAME's; without (the stage) it is named
                         by the ZK_TEST of its environment, else by the
                         tests that ran when it started (ROOT/.log, ROOT
                         being ZK_TEST_ROOT).
  linger.py check ROOT   after it: fails (exit 1) on
    - a process still alive whose environment holds ZK_TEST_STAGE=ROOT
      (the stage exports it; scripts/testrun.sh adds ZK_TEST, the test's
      name): one past the stage's own tree, named by its test, killed;
    - a test's TMPDIR still below ROOT (testrun.sh removes it as the test
      ends: one still there was written after, or its launcher was
      killed), named by its test, removed;
    - any entry of ROOT/tmp, hidden or not, whatever its dates: it was
      empty as the stage began and only the stage's processes were told
      of it.  Named by the tests that ran when its status last changed
      (the ctime, which no cp -p, tar x or touch -d sets back; testrun.sh
      logs each test's start and end in ROOT/.log).
/tmp itself is not read: other work's files there are not the stage's.
The tests make their files below TMPDIR, so theirs are in ROOT; and where
scripts/test.sh can (as root, a mount namespace) the stage's /tmp is
ROOT/tmp too.
"""
import os
import signal
import sys
import time

MARK = "ZK_TEST_STAGE="
GRACE = 3.0  # a child the kernel kills as its parent ends goes a moment later on a busy machine


def environ(pid):
    try:
        with open("/proc/%s/environ" % pid, "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def cmdline(pid):
    try:
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()[:200]
    except OSError:
        return "?"


def stat(pid):
    """(state, ppid, start in seconds since the epoch) of a process, or None."""
    try:
        with open("/proc/%s/stat" % pid) as f:
            s = f.read()
        a = s[s.rindex(")") + 2:].split()
        return a[0], int(a[1]), BOOT + int(a[19]) / TICK
    except (OSError, ValueError, IndexError):
        return None


def boot():
    try:
        with open("/proc/stat") as f:
            for line in f:
                if line.startswith("btime "):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


BOOT, TICK = boot(), os.sysconf("SC_CLK_TCK")


def testof(pid):
    env = environ(pid)
    return next((e[8:].decode(errors="replace") for e in env if e.startswith(b"ZK_TEST=")), None)


def windows(root):
    """(start, end, test) of each test the stage ran, from ROOT/.log."""
    r = []
    try:
        with open(os.path.join(root, ".log")) as f:
            for line in f:
                a = line.rstrip("\n").split("\t")
                if len(a) == 3:
                    r.append((float(a[1]), float(a[2]), a[0]))
    except (OSError, ValueError):
        pass
    return r


def who(runs, t):
    """The tests that ran at t: within a tenth of a second (the kernel's
    coarse clock stamps a file), else within a second (a file system that
    keeps whole seconds)."""
    for e in (0.1, 1):
        w = sorted({n for a, b, n in runs if a - e <= t <= b + e})
        if w:
            return " or ".join(w)
    return "(no test running then)"


# ---- reap: the process tree under a child subreaper

def subreaper():
    """Makes this process its descendants' reaper; False where the kernel
    cannot (the environment marks are then the only means)."""
    try:
        import ctypes
        return ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0) == 0  # PR_SET_CHILD_SUBREAPER
    except (OSError, AttributeError):
        return False


def callerign():
    """The signals the caller ignores (the parent's SigIgn mask)."""
    try:
        with open("/proc/%d/status" % os.getppid()) as f:
            for line in f:
                if line.startswith("SigIgn:"):
                    return int(line.split()[1], 16)
    except (OSError, ValueError, IndexError):
        pass
    return 0


def deathsig(sig):
    """Sends sig here when the parent ends (what the parent was to end it
    can no longer)."""
    try:
        import ctypes
        ppid = os.getppid()
        ctypes.CDLL(None).prctl(1, int(sig), 0, 0, 0)  # PR_SET_PDEATHSIG
        if os.getppid() != ppid:  # ended before it was set
            os.kill(os.getpid(), sig)
    except (OSError, AttributeError):
        pass


def descendants():
    """{pid: (state, start)} of every process below this one."""
    kids, info = {}, {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            s = stat(d)
            if s:
                kids.setdefault(s[1], []).append(int(d))
                info[int(d)] = (s[0], s[2])
    r, todo = {}, [os.getpid()]
    while todo:
        for c in kids.get(todo.pop(), ()):
            if c not in r:
                r[c] = info[c]
                todo.append(c)
    return r


def collect():
    """Reaps the children that have ended (the orphans reparented here too);
    whether any is left."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return False
        if pid == 0:
            return True


def alive():
    """{pid: start} of the descendants still running.  Below a subreaper
    the top of every line of them still alive is its child: with no child
    left there is none, and /proc need not be read."""
    if not collect():
        return {}
    return {p: s for p, (z, s) in descendants().items() if z not in "ZX"}


def reap(name, cmd):
    sub = subreaper()
    ign = callerign()
    try:
        pid = os.fork()
    except OSError as e:
        print("linger: cannot start %s: %s" % (cmd[0], e), file=sys.stderr)
        return 2
    if pid == 0:
        # as the shell would start it: Python ignores these two, and an
        # ignored signal stays ignored through exec; an interrupt as the
        # caller takes it (a shell ignores it for what it runs in the
        # background, as testrun.sh runs this)
        for s in (signal.SIGPIPE, signal.SIGXFSZ):
            signal.signal(s, signal.SIG_DFL)
        for s in (signal.SIGINT, signal.SIGQUIT):
            signal.signal(s, signal.SIG_IGN if ign >> (s - 1) & 1 else signal.SIG_DFL)
        try:
            os.execvp(cmd[0], cmd)
        except OSError as e:
            print("linger: cannot run %s: %s" % (cmd[0], e), file=sys.stderr)
        os._exit(127)
    # an interrupt, or the end of the launcher above (which cannot then
    # end what this started), ends the command and all below it: SIGTERM,
    # then SIGKILL a few seconds on for what ignores it; the command may
    # be in a process group of its own (timeout's), out of the interrupt's
    # reach
    def stop(sig, _):
        if stopping:
            return
        stopping.append(sig)
        for p in [pid] + list(descendants()):
            try:
                os.kill(p, signal.SIGTERM)
            except OSError:
                pass
        signal.signal(signal.SIGALRM, lambda *_: [kill(p) for p in descendants()])
        signal.alarm(esc)

    def kill(p):
        try:
            os.kill(p, signal.SIGKILL)
        except OSError:
            pass
    # (a stage's waits longer than its tests' launchers, which then clear
    # what their tests left)
    stopping, esc = [], 5 if name else 20
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, stop)
    deathsig(signal.SIGTERM)
    # waiting for any child reaps the orphans as they end, so none stays a zombie
    while True:
        try:
            p, st = os.waitpid(-1, 0)
        except ChildProcessError:
            st = 0
            break
        if p == pid:
            break
    rc = os.waitstatus_to_exitcode(st)
    rc = 128 - rc if rc < 0 else rc
    if stopping:
        rc = rc or 128 + stopping[0]
    if not sub:
        return rc
    left, end = alive(), time.monotonic() + (esc + 1 if stopping else GRACE)
    while left and time.monotonic() < end:
        time.sleep(0.1)
        collect()
        left = alive()
    if stopping:  # ended by the interrupt, not left by a test
        for _ in range(50):
            if not left:
                break
            [kill(p) for p in left]
            time.sleep(0.05)
            collect()
            left = alive()
        return rc
    runs = None if name else windows(os.environ.get("ZK_TEST_ROOT", ""))
    seen = set()
    # stopped first, so that none forks past the scan; then killed, until
    # nothing is left below
    for _ in range(50):
        if not left:
            break
        for p in left:
            if p not in seen:
                seen.add(p)
                if name:
                    print("testrun: %s: left process %d: %s" % (name, p, cmdline(p)))
                else:
                    print("linger: FAIL %s: left process %d: %s" % (testof(p) or who(runs, left[p]), p, cmdline(p)))
            try:
                os.kill(p, signal.SIGSTOP)
            except OSError:
                pass
        for p in left:
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.05)
        collect()
        left = alive()
    sys.stdout.flush()
    return rc if rc or not seen else 1


# ---- begin and check: the stage's files

def begin(root):
    os.makedirs(root, exist_ok=True)
    t = os.path.join(root, "tmp")
    os.makedirs(t, exist_ok=True)
    os.chmod(t, 0o1777)  # as /tmp is: a test's child may take another user's identity
    with open(os.path.join(root, ".before"), "w") as f:
        f.write("%f\n" % time.time())
    return 0


def changed(p):
    """The latest status change of p or of anything below it."""
    t = os.lstat(p).st_ctime
    if os.path.isdir(p) and not os.path.islink(p):
        for a, ds, fs in os.walk(p):
            for b in ds + fs:
                try:
                    t = max(t, os.lstat(os.path.join(a, b)).st_ctime)
                except OSError:
                    pass
    return t


def remove(p):
    import shutil
    if os.path.isdir(p) and not os.path.islink(p):
        shutil.rmtree(p, ignore_errors=True)
    else:
        try:
            os.unlink(p)
        except OSError:
            pass


def survivors(root):
    """Processes marked as the stage's (pid, test name, command line), this
    one and its ancestors aside."""
    mark = (MARK + root).encode()
    skip = set()
    p = os.getpid()
    while p > 1:
        skip.add(p)
        s = stat(p)
        if not s:
            break
        p = s[1]
    r = []
    for d in os.listdir("/proc"):
        if d.isdigit() and int(d) not in skip and mark in environ(d):
            r.append((int(d), testof(d) or "(no test)", cmdline(d)))
    return r


def check(root):
    fails = []
    left = survivors(root)
    end = time.monotonic() + GRACE
    while left and time.monotonic() < end:
        time.sleep(0.1)
        left = survivors(root)
    for pid, name, cmd in left:
        fails.append("%s: left process %d: %s" % (name, pid, cmd))
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    for n in sorted(os.listdir(root)):
        if n not in (".before", ".log", "tmp"):
            p = os.path.join(root, n)
            name = n[4:].rsplit(".", 1)[0] if n[:4] in ("zkt.", "zko.") else n
            what = [os.path.relpath(os.path.join(a, b), p) for a, ds, fs in os.walk(p) for b in ds + fs]
            fails.append("%s: left its TMPDIR %s%s" % (name, p, (": " + " ".join(what[:10])) if what else ""))
            remove(p)
    t = os.path.join(root, "tmp")
    runs = windows(root)
    for n in sorted(os.listdir(t)) if os.path.isdir(t) else ():
        p = os.path.join(t, n)
        try:
            c = changed(p)
        except OSError:
            continue
        fails.append("%s: left %s" % (who(runs, c), p))
        remove(p)
    for f in fails:
        print("linger: FAIL", f)
    return 1 if fails else 0


def main():
    a = sys.argv[1:]
    if a[:1] == ["reap"] and len(a) > 1:
        name = None
        if a[1] == "-n" and len(a) > 3:
            name, a = a[2], a[2:]
        return reap(name, a[1:])
    if len(a) != 2 or a[0] not in ("begin", "check"):
        print(__doc__)
        return 2
    root = os.path.abspath(a[1])
    return begin(root) if a[0] == "begin" else check(root)


if __name__ == "__main__":
    sys.exit(main())
