#!/usr/bin/env python3
"""The nets for a test that hangs or leaves something behind, planted.

Runs planted tests through scripts/testrun.sh (argv[1] is the scripts
directory) in a stage of their own, as scripts/test.sh runs its tests,
and checks that each fault fails its test or the stage, naming the test,
and that the plants are gone after:
  - a double-forked child (its parent init), a child that also drops its
    environment and its session (env -i, setsid), and a child holding
    the test's output, which must not hold the launcher either;
  - a file left in the test's TMPDIR, a hidden one too;
  - a test past its bound: ended in seconds, named; one that ignores
    SIGTERM as well;
  - the launcher sent SIGINT (as a terminal's ^C) or SIGTERM while its
    test, deaf to both, and a detached child run: all ended in seconds,
    no TMPDIR left;
  - past the launcher: files the stage left in its temporary directory,
    hidden or dated in the past (cp -p, touch -d); a process the stage
    started that dropped its environment and session; a process that
    outlives the launcher with the test's marks; a file written into a
    test's TMPDIR after it ended;
that a test started with no standard input has it, from /dev/null;
that a clean test and a clean stage pass, reporting nothing, while
another process (none of the stage's) writes files beside the stage the
whole time; that no test names a path below /tmp, where what it left
would be out of the stage's sight; and, given ctest and a build directory
(argv[2], argv[3]), that every test's bound is within CI's: no ctest
TIMEOUT past an hour, and each past its launcher's largest bound (at the
highest load, then the SIGKILL 10 s on and the launcher's checks), so
that the launcher, not ctest, ends and names a test that hangs.
"""
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

S = sys.argv[1]
RUN = os.path.join(S, "testrun.sh")
LINGER = [sys.executable, os.path.join(S, "linger.py")]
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
            if tag.encode() in c.replace(b"\0", b" ") and st[st.rindex(")") + 2] != "Z":
                r.append(int(d))
    return r


# what tests name below /tmp but leave nothing in: the benchmarks' data
# set, which they only read, and the scratch files of the engine's CSV
# self-test, whose names it fixes and whose removal its test checks
READ = ("/tmp/peers-data", "/tmp/.zelko_csv_selftest")


def hardcoded():
    """Test sources that name a path below /tmp (TMPDIR is the test's)."""
    top = os.path.join(S, "..", "tests")
    pat = re.compile(r"(^|[\s\"'=(:])/tmp/(?!%s)" % "|".join(re.escape(r[5:]) for r in READ))
    r = []
    for a, ds, fs in os.walk(top):
        ds[:] = [d for d in ds if d != "data"]
        for f in fs:
            if f.endswith((".c", ".cpp", ".h", ".py", ".sh", ".cases")):
                p = os.path.join(a, f)
                with open(p, errors="replace") as g:
                    for i, line in enumerate(g, 1):
                        if pat.search(line) and not line.lstrip().startswith(("//", "#", "/*", "*")):
                            r.append("%s:%d" % (os.path.relpath(p, top), i))
    return r


def bounds(ctest, build):
    """Tests whose ctest TIMEOUT is past an hour, or not past the largest
    bound testrun.sh gives them."""
    with open(RUN) as f:
        m = re.search(r"^BOUND_MAX=(\d+)$", f.read(), re.M)
    cap = int(m.group(1)) if m else math.inf
    p = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], stdout=subprocess.PIPE, timeout=120)
    r = []
    for t in json.loads(p.stdout)["tests"]:
        if t["name"].endswith("_NOT_BUILT"):
            continue
        to = next((q["value"] for q in t.get("properties", ()) if q["name"] == "TIMEOUT"), None)
        c = t.get("command") or []
        secs = 300
        if c and c[0] == RUN:
            for i in range(1, len(c) - 1):
                if c[i] == "-t":
                    secs = float(c[i + 1])
        largest = min(math.ceil(secs * 4), cap) + 10 + 5 if c and c[0] == RUN else 0
        if to is None or to > 3600 or to <= largest:
            r.append("%s: TIMEOUT %s, launcher up to %s s" % (t["name"], to, largest))
    return r


def main():
    if len(sys.argv) > 3:
        bad = bounds(sys.argv[2], sys.argv[3])
        expect("every test's bound is within the hour and past its launcher's", not bad, "\n".join(bad[:20]))
    top = tempfile.mkdtemp(prefix="zklinger")
    root = os.path.join(top, "stage")
    stmp = os.path.join(root, "tmp")
    # a sleep no other process runs: its length marks it
    tag = "%d" % (86400 + os.getpid() % 1000)
    # the stage as scripts/test.sh makes it; ZK_LINGER_TMP is where a
    # check that reads a shared temporary directory would look
    env = dict(os.environ, ZK_TEST_ROOT=root, ZK_TEST_STAGE=root, TMPDIR=stmp, ZK_LINGER_TMP=top)
    for k in ("ZK_TEST", "ZK_TEST_ID"):
        env.pop(k, None)

    def run(name, sh, secs=60):
        t = time.monotonic()
        try:
            p = subprocess.run([RUN, "-n", name, "-t", str(secs), "sh", "-c", sh], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=90)
            out = p.stdout.decode(errors="replace")
        except subprocess.TimeoutExpired as e:
            return 124, (e.output or b"").decode(errors="replace") + "\n(not ended in 90 s)", 90.0
        return p.returncode, out, time.monotonic() - t

    def linger(*a, timeout=120):
        try:
            p = subprocess.run(LINGER + list(a), env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=timeout)
        except subprocess.TimeoutExpired:
            return 124, "(not ended in %d s)" % timeout
        return p.returncode, p.stdout.decode(errors="replace")

    # another user of the machine, the same user as the stage, writing
    # beside it all along: new, hidden and back-dated files
    other = subprocess.Popen(
        ["sh", "-c", 'i=0; while :; do i=$((i + 1)); echo $i >"$1/other.$i"; echo $i >"$1/.other";'
         ' touch -d 2001-01-01 "$1/other.$i"; rm -f "$1/other.$((i - 3))"; sleep 0.05; done', "_", top],
        start_new_session=True)
    try:
        bad = hardcoded()
        expect("no test names a path below /tmp", not bad, " ".join(bad[:20]))

        rc, out = linger("begin", root)
        expect("the stage begins", rc == 0, out)
        ign = "grep SigIgn /proc/self/status"
        rc, out, _ = run("plant_clean", 'echo "$ZK_TEST in $TMPDIR"; touch "$TMPDIR/f" "$TMPDIR/.g"; rm "$TMPDIR/f" "$TMPDIR/.g"; '
                         + ign)
        expect("a clean test passes", rc == 0 and "plant_clean in %s/zkt.plant_clean." % root in out, out)
        # what the launcher's own interpreters ignore, its test does not
        sh = subprocess.run(["sh", "-c", ign], stdout=subprocess.PIPE, timeout=60).stdout.decode()
        expect("a test ignores the signals its caller's shell would, no more", sh.strip() in out, sh + out)
        # started with no standard input (as CI may start it): the test's
        # fd 0 is still open, not its first file
        p = subprocess.run([RUN, "-n", "plant_nostdin", "sh", "-c", 'ls -l /proc/$$/fd/0 && exec 3</dev/null && ls -l /proc/$$/fd/3'],
                           env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=90, preexec_fn=lambda: os.close(0))
        out = p.stdout.decode(errors="replace")
        expect("a test started with no standard input has it open, and its first file is not fd 0",
               p.returncode == 0 and "/fd/0 -> /dev/null" in out, out)
        rc, out, _ = run("plant_daemon", "(setsid sleep %s >/dev/null 2>&1 &); echo started" % tag)
        expect("a double-forked child fails its test, named",
               rc != 0 and "plant_daemon: left process" in out and "sleep " + tag in out, out)
        rc, out, _ = run("plant_bare", "(setsid env -i sleep %s >/dev/null 2>&1 </dev/null &); echo started" % tag)
        expect("a double-forked child without the test's environment or session fails its test, named",
               rc != 0 and "plant_bare: left process" in out and "sleep " + tag in out, out)
        rc, out, t = run("plant_holder", "sleep %s & echo started" % tag)
        expect("a child holding the output fails its test, named, and holds nothing",
               rc != 0 and "plant_holder: left process" in out and "started" in out and t < 60, out)
        rc, out, _ = run("plant_file", 'echo x >"$TMPDIR/kept"')
        expect("a file left in TMPDIR fails its test, named", rc != 0 and "plant_file: left in its TMPDIR: kept" in out,
               out)
        rc, out, _ = run("plant_hidden", 'echo x >"$TMPDIR/.kept"')
        expect("a hidden file left in TMPDIR fails its test, named",
               rc != 0 and "plant_hidden: left in its TMPDIR: .kept" in out, out)
        rc, out, t = run("plant_hang", "sleep %s" % tag, secs=2)
        expect("a test past its bound is ended in seconds, named",
               rc != 0 and "plant_hang: did not end in" in out and t < 60, out)
        rc, out, t = run("plant_deaf", "trap '' TERM; sleep %s; sleep %s" % (tag, tag), secs=2)
        expect("a test past its bound that ignores SIGTERM is ended in seconds, named",
               rc != 0 and "plant_deaf: did not end in" in out and t < 60, out)
        # the launcher interrupted (a terminal's ^C to its process group,
        # which the test's own group does not get; a SIGTERM to it alone):
        # it ends in seconds all it started, however deaf or detached,
        # and leaves no TMPDIR
        for how in ("INT", "TERM"):
            t = time.monotonic()
            p = subprocess.Popen([RUN, "-n", "plant_" + how.lower(), "-t", "600", "sh", "-c",
                                  "trap '' INT TERM; (setsid sleep %s >/dev/null 2>&1 &); sleep %s" % (tag, tag)],
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
            time.sleep(1.5)
            if how == "INT":
                os.killpg(p.pid, signal.SIGINT)
            else:
                p.send_signal(signal.SIGTERM)
            try:
                out = p.communicate(timeout=60)[0].decode(errors="replace")
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                out = p.communicate()[0].decode(errors="replace") + "\n(not ended in 60 s)"
            time.sleep(0.5)
            expect("a launcher sent SIG%s ends in seconds, failing, all its test started" % how,
                   p.returncode != 0 and time.monotonic() - t < 40 and not alive("sleep " + tag), out)
            kept = [n for n in os.listdir(root) if n.startswith("zkt.plant_" + how.lower())]
            expect("a launcher sent SIG%s leaves no TMPDIR" % how, not kept, str(kept))
            for n in kept:
                shutil.rmtree(os.path.join(root, n), ignore_errors=True)
                try:
                    os.unlink(os.path.join(root, n))
                except OSError:
                    pass
        expect("every planted process is gone", not alive("sleep " + tag), str(alive("sleep " + tag)))
        rc, out = linger("check", root)
        expect("the check passes a stage whose tests left nothing while other work writes beside it",
               rc == 0 and not out.strip(), out)

        # past the launcher, in a stage of its own run as scripts/test.sh
        # runs one: what the stage's tools leave in its temporary
        # directory, a test that writes there, and a process of the stage
        # that dropped its environment and session
        shutil.rmtree(root, ignore_errors=True)
        linger("begin", root)
        stage = ('echo x >"$TMPDIR/.hidden"; touch -d 2001-01-01 "$TMPDIR/.hidden"; cp -p "$0" "$TMPDIR/copied"; '
                 '"$1" -n plant_old sh -c \'echo x >"$1/old"; touch -d 2001-01-01 "$1/old"\' _ "$TMPDIR"; '
                 '(setsid env -i sleep %s >/dev/null 2>&1 </dev/null &); echo staged' % tag)
        rc, out = linger("reap", "sh", "-c", stage, os.path.abspath(__file__), RUN)
        expect("a stage that leaves a process without its environment or session fails, naming it",
               rc != 0 and "left process" in out and "sleep " + tag in out and "staged" in out, out)
        expect("the stage's process is ended with the stage", not alive("sleep " + tag), str(alive("sleep " + tag)))
        e = dict(env, ZK_TEST="plant_late")
        late = subprocess.Popen(["sh", "-c", "exec sleep " + tag], env=e, start_new_session=True)
        d = os.path.join(root, "zkt.plant_after.XXXX")
        os.mkdir(d)
        open(os.path.join(d, "late"), "w").close()
        rc, out = linger("check", root)
        expect("the check fails on a hidden, back-dated file the stage left in its temporary directory",
               rc != 0 and "left %s/.hidden" % stmp in out, out)
        expect("the check fails on a file copied with its old dates into the stage's temporary directory",
               "left %s/copied" % stmp in out, out)
        expect("the check fails, naming the test of a back-dated file in the stage's temporary directory",
               "plant_old: left %s/old" % stmp in out, out)
        expect("the check fails, naming the test of a process alive after the stage",
               "plant_late: left process %d" % late.pid in out, out)
        expect("the check fails, naming the test whose TMPDIR held a file written later",
               "plant_after: left its TMPDIR" in out and "late" in out, out)
        expect("the check names nothing of the other work beside the stage", "other" not in out, out)
        expect("the check kills what it found", late.wait(timeout=30) == -signal.SIGKILL)
        kept = os.listdir(stmp) if os.path.isdir(stmp) else []
        expect("the check removes what it found", not os.path.exists(d) and not kept, str(kept))
    finally:
        os.killpg(other.pid, signal.SIGKILL)
        other.wait()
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
