#!/usr/bin/env python3
"""What a test stage left behind: a process or a file, named by its test.

  linger.py begin ROOT   before the stage: records the temporary
                         directory's entries (ROOT/.before)
  linger.py check ROOT   after it: fails (exit 1) on
    - any process still alive whose environment holds ZK_TEST_STAGE=ROOT
      (the stage exports it; scripts/testrun.sh adds ZK_TEST, the test's
      name): named by its test, then killed;
    - any file below ROOT, where each test's own TMPDIR was made
      (testrun.sh removes its directory as the test ends: one still
      there was written after, or its launcher was killed), named by the
      test the directory was made for, then removed;
    - any entry of /tmp (ZK_LINGER_TMP when set) that was not there
      before the stage, is the user's, and changed while the stage ran:
      named by the tests that ran when it last changed (testrun.sh logs
      each test's start and end in ROOT/.log).  It is left where it is:
      on a machine shared with other work it may not be the stage's.
"""
import os
import shutil
import signal
import sys
import time

MARK = "ZK_TEST_STAGE="


def tmpdir():
    return os.environ.get("ZK_LINGER_TMP") or "/tmp"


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


def survivors(root):
    """Processes of the stage (pid, test name, command line), this one and
    its ancestors aside."""
    mark = (MARK + root).encode()
    skip = set()
    p = os.getpid()
    while p > 1:
        skip.add(p)
        try:
            with open("/proc/%d/stat" % p) as f:
                s = f.read()
            p = int(s[s.rindex(")") + 2:].split()[1])
        except (OSError, ValueError):
            break
    r = []
    for d in os.listdir("/proc"):
        if not d.isdigit() or int(d) in skip:
            continue
        env = environ(d)
        if mark not in env:
            continue
        name = next((e[8:].decode(errors="replace") for e in env if e.startswith(b"ZK_TEST=")), "(no test)")
        r.append((int(d), name, cmdline(d)))
    return r


def begin(root):
    os.makedirs(root, exist_ok=True)
    t = tmpdir()
    with open(os.path.join(root, ".before"), "w") as f:
        f.write("%f\n" % time.time())
        for n in sorted(os.listdir(t)):
            f.write(n + "\n")
    return 0


def windows(root):
    r = []
    try:
        with open(os.path.join(root, ".log")) as f:
            for line in f:
                a = line.rstrip("\n").split("\t")
                if len(a) == 3:
                    r.append((float(a[1]), float(a[2]), a[0]))
    except OSError:
        pass
    return r


def check(root):
    fails = []
    # a child the kernel kills as its test ends is taken a moment later on
    # a busy machine: a few seconds' grace
    left = survivors(root)
    for _ in range(50):
        if not left:
            break
        time.sleep(0.1)
        left = survivors(root)
    for pid, name, cmd in left:
        fails.append("%s: left process %d: %s" % (name, pid, cmd))
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    for n in sorted(os.listdir(root)):
        if n not in (".before", ".log"):
            p = os.path.join(root, n)
            name = n[4:].rsplit(".", 1)[0] if n[:4] in ("zkt.", "zko.") else n
            what = [os.path.relpath(os.path.join(a, b), p) for a, ds, fs in os.walk(p) for b in ds + fs]
            fails.append("%s: left its TMPDIR %s%s" % (name, p, (": " + " ".join(what[:10])) if what else ""))
            shutil.rmtree(p, ignore_errors=True) if os.path.isdir(p) else os.unlink(p)
    t = tmpdir()
    with open(os.path.join(root, ".before")) as f:
        t0 = float(f.readline())
        before = set(f.read().split("\n"))
    runs = windows(root)
    uid = os.getuid()
    for n in sorted(os.listdir(t)):
        p = os.path.join(t, n)
        if n in before or p == os.path.abspath(root):
            continue
        try:
            st = os.lstat(p)
        except OSError:
            continue
        if st.st_uid != uid or max(st.st_mtime, st.st_ctime) < t0:
            continue
        m = st.st_mtime
        who = sorted({w for a, b, w in runs if a - 1 <= m <= b + 1})
        fails.append("%s: left %s" % (" or ".join(who) if who else "(no test running then)", p))
    for f in fails:
        print("linger: FAIL", f)
    return 1 if fails else 0


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("begin", "check"):
        print(__doc__)
        return 2
    root = os.path.abspath(sys.argv[2])
    return begin(root) if sys.argv[1] == "begin" else check(root)


if __name__ == "__main__":
    sys.exit(main())
