#!/usr/bin/env python3
"""A test stopped by its watchdog leaves no process and no file behind.

Runs WatchdogNet.AbortLeavesNothing (unit_tests, argv[1]) in a session of
its own with TMPDIR a fresh directory, waits for it to abort, then looks
for any process of that session still alive and any file left in the
directory.  Whatever happens, the session is killed and the directory
removed at the end.
"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def alive(sid):
    """Processes of session sid that still run (zombies hold nothing)."""
    r = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                s = f.read()
        except OSError:
            continue
        f = s[s.rindex(")") + 2:].split()
        if int(f[3]) == sid and f[0] != "Z":
            r.append("%s %s" % (d, s[s.index("(") + 1:s.rindex(")")]))
    return r


def main():
    top = tempfile.mkdtemp(prefix="zk_abortnet")
    tmp = os.path.join(top, "tmp")
    os.mkdir(tmp)
    out = os.path.join(top, "out")
    env = dict(os.environ, TMPDIR=tmp, ZK_ABORT_NET="1")
    fails = []
    p = None
    try:
        with open(out, "w") as o:
            # the output goes to a file: a pipe a child kept open would
            # hold this script as it held ctest
            p = subprocess.Popen(
                [sys.argv[1], "--gtest_filter=WatchdogNet.AbortLeavesNothing"],
                stdout=o, stderr=subprocess.STDOUT, env=env, cwd=top, start_new_session=True,
                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        try:
            rc = p.wait(timeout=240)
        except subprocess.TimeoutExpired:
            rc = None
            fails.append("the test did not end in 240 s")
        if rc is not None and rc != -signal.SIGABRT:
            fails.append("the test ended with %s, not SIGABRT" % rc)
        # SIGKILLs the kernel sends at the parent's death land at once, but
        # are taken a moment later on a busy machine
        left = alive(p.pid)
        for _ in range(100):
            if not left:
                break
            time.sleep(0.1)
            left = alive(p.pid)
        with open(out) as f:
            log = f.read()
        if "scratch " not in log or "watchdog: abort net" not in log:
            fails.append("the test did not reach its watchdog")
        if left:
            fails.append("processes left: " + ", ".join(left))
        files = [os.path.join(r, n) for r, ds, fs in os.walk(tmp) for n in ds + fs]
        if files:
            fails.append("files left: " + ", ".join(files))
        if fails:
            sys.stdout.write(log)
    finally:
        if p is not None:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(top, ignore_errors=True)
    for f in fails:
        print("FAIL:", f)
    if not fails:
        print("a test stopped by its watchdog left no process and no file")
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
