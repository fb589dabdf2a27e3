#!/usr/bin/env python3
"""The nets for a test that hangs or leaves something behind, planted.

Runs planted tests through scripts/testrun.sh (argv[1] is the scripts
directory) in a stage of their own, as CI runs its tests, and checks that
each fault fails its test or the stage's check (scripts/linger.py),
naming the test, and that the plants are gone after:
  - a double-forked child (its parent init), and a child holding the
    test's output, which must not hold the launcher either;
  - files left in the test's TMPDIR, and in the temporary directory;
  - a process that outlives the launcher itself (started past it, as a
    daemon would be): the stage's check names it by its test;
  - a test past its bound: ended in seconds, named;
and that a clean test and a clean stage pass, reporting nothing.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

S = sys.argv[1]
RUN = os.path.join(S, "testrun.sh")
CHECK = [sys.executable, os.path.join(S, "linger.py")]
fails = []


def expect(what, ok, log=""):
    if not ok:
        fails.append(what + ("\n" + log if log else ""))


def alive(tag):
    """Processes whose command line holds tag."""
    r = []
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open("/proc/%s/cmdline" % d, "rb") as f:
                    c = f.read()
                with open("/proc/%s/stat" % d) as f:
                    st = f.read()
            except OSError:
                continue
            if tag.encode() in c and st[st.rindex(")") + 2] != "Z":
                r.append(int(d))
    return r


def main():
    top = tempfile.mkdtemp(prefix="zklinger")
    root, tmp = os.path.join(top, "stage"), os.path.join(top, "tmp")
    os.mkdir(tmp)
    # a sleep no other process runs: its length marks it
    tag = "%d" % (86400 + os.getpid() % 1000)
    env = dict(os.environ, ZK_TEST_ROOT=root, ZK_TEST_STAGE=root, ZK_LINGER_TMP=tmp)
    for k in ("ZK_TEST", "ZK_TEST_ID"):
        env.pop(k, None)

    def run(name, sh, secs=60):
        t = time.monotonic()
        p = subprocess.run([RUN, "-n", name, "-t", str(secs), "sh", "-c", sh], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        return p.returncode, p.stdout.decode(errors="replace"), time.monotonic() - t

    def check():
        p = subprocess.run(CHECK + ["check", root], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=120)
        return p.returncode, p.stdout.decode(errors="replace")

    try:
        subprocess.run(CHECK + ["begin", root], env=env, check=True, timeout=60)
        rc, out, _ = run("plant_clean", 'echo "$ZK_TEST in $TMPDIR"; touch "$TMPDIR/f"; rm "$TMPDIR/f"')
        expect("a clean test passes", rc == 0 and "plant_clean in %s/zkt.plant_clean." % root in out, out)
        rc, out, _ = run("plant_daemon", "(setsid sleep %s >/dev/null 2>&1 &); echo started" % tag)
        expect("a double-forked child fails its test, named",
               rc != 0 and "plant_daemon: left process" in out and "sleep " + tag in out, out)
        rc, out, t = run("plant_holder", "sleep %s & echo started" % tag)
        expect("a child holding the output fails its test, named, and holds nothing",
               rc != 0 and "plant_holder: left process" in out and "started" in out and t < 60, out)
        rc, out, _ = run("plant_file", 'echo x >"$TMPDIR/kept"')
        expect("a file left in TMPDIR fails its test, named", rc != 0 and "plant_file: left in its TMPDIR: kept" in out,
               out)
        rc, out, t = run("plant_hang", "sleep %s" % tag, secs=2)
        expect("a test past its bound is ended in seconds, named",
               rc != 0 and "plant_hang: did not end in" in out and t < 60, out)
        expect("every planted process is gone", not alive("sleep " + tag), str(alive("sleep " + tag)))
        rc, out = check()
        expect("the check passes a stage whose tests left nothing", rc == 0 and not out.strip(), out)

        # past the launcher: a file in the temporary directory, a process
        # started as the launcher ends, and a file written into the test's
        # TMPDIR after (kept out of sight of the launcher by a delay)
        subprocess.run(CHECK + ["begin", root], env=env, check=True, timeout=60)
        rc, out, _ = run("plant_tmp", 'echo x >"%s/plant_tmp_file"' % tmp)
        expect("a file in the temporary directory passes its test", rc == 0, out)
        e = dict(env, ZK_TEST="plant_late")
        late = subprocess.Popen(["sh", "-c", "exec sleep " + tag], env=e, start_new_session=True)
        d = os.path.join(root, "zkt.plant_after.XXXX")
        os.mkdir(d)
        open(os.path.join(d, "late"), "w").close()
        rc, out = check()
        expect("the check fails, naming the test of a file in the temporary directory",
               rc != 0 and "plant_tmp: left %s/plant_tmp_file" % tmp in out, out)
        expect("the check fails, naming the test of a process alive after the stage",
               "plant_late: left process %d" % late.pid in out, out)
        expect("the check fails, naming the test whose TMPDIR held a file written later",
               "plant_after: left its TMPDIR" in out and "late" in out, out)
        expect("the check kills what it found", late.wait(timeout=30) == -signal.SIGKILL)
        expect("the check removes the TMPDIR it found", not os.path.exists(d))
    finally:
        for p in alive("sleep " + tag):
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(top, ignore_errors=True)
    print("\n".join("FAIL: " + f for f in fails) or "every planted hang, process and file was caught and named")
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
