#!/usr/bin/env python3
"""The example host's interactive mode in real terminals.

Exact bytes come from a pseudo-terminal driven here (the host is the
session leader of its own pty, so resizes signal it); what a person sees
comes from tmux (one server per test, a terminal of a set size), read with
capture-pane and the cursor position.  Every wait has a deadline and the
whole run an alarm, both scaled by the machine's load, so a hang fails
instead of stalling CI; at the alarm, or any end, every host and tmux
server the run started is killed and its files removed.

usage: term_test.py HOST
"""
import fcntl
import os
import pty
import re
import resource
import select
import shlex
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import traceback
import unicodedata


def jobshell(argv):
    """A job-control shell of one job, run as the pty's session leader: the
    program in a process group of its own in the foreground, so that the
    stop signals stop it (the session leader's own group is an orphan,
    which they never stop).  It writes "[pid N]" when it starts the job,
    "[stopped S]" when the job stops, then waits for a line holding "fg"
    and continues it, and "[ended C]" when the job ends (C as
    os.waitstatus_to_exitcode: minus the signal that ended it)."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT leaves no core file
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # so this background group may take the terminal
    pid = os.fork()
    if pid == 0:
        os.setpgid(0, 0)
        os.tcsetpgrp(0, os.getpid())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        os.execv(argv[0], argv)
    try:
        os.setpgid(pid, pid)
    except OSError:
        pass  # the job has done it (and may have run exec)
    os.write(1, b"[pid %d]\r\n" % pid)
    while True:
        _, st = os.waitpid(pid, os.WUNTRACED)
        if os.WIFSTOPPED(st):
            os.tcsetpgrp(0, os.getpgrp())
            os.write(1, b"\r\n[stopped %d]\r\n" % os.WSTOPSIG(st))
            line = b""
            while b"fg" not in line:
                line += os.read(0, 100)
            os.tcsetpgrp(0, pid)
            os.killpg(pid, signal.SIGCONT)
        else:
            os.write(1, b"\r\n[ended %d]\r\n" % os.waitstatus_to_exitcode(st))
            os._exit(0)


if __name__ == "__main__" and sys.argv[1:2] == ["--job"]:
    jobshell(sys.argv[2:])

HOST = os.path.abspath(sys.argv[1])
TMP = tempfile.mkdtemp(prefix="zkterm")
# tmux's socket directory with the rest, not /tmp/tmux-UID left behind
os.environ["TMUX_TMPDIR"] = TMP
PROMPT = b"\x1b[?2004h\rz) \x1b[0K"  # a fresh line at the host's prompt
TEARDOWN = b"\x1b[r\x1b[?7h\x1b[?1006l\x1b[?1000l\x1b[?1007h\x1b[?1049l\x1b[?25h"
SETUP = b"\x1b[?1049h\x1b[?1007l\x1b[?1000h\x1b[?1006h\x1b[?7l"
LIVE = {"pids": set(), "tmux": set()}  # what the run has started and not yet ended


def busy():
    """How many times over the machine's cores are asked for (the 1-minute
    load or the threads runnable now, per core), at least 1: a wait that
    other processes stretch is multiplied by it."""
    try:
        with open("/proc/loadavg") as f:
            l1, _, _, run = f.read().split()[:4]
        return max(1.0, max(float(l1), float(run.split("/")[0])) / (os.cpu_count() or 1))
    except (OSError, ValueError):
        return 1.0


def within(t):
    """The deadline of a wait of t seconds on this machine now."""
    return time.time() + t * busy()


def cleanup():
    for p in list(LIVE["pids"]):
        try:
            os.kill(p, signal.SIGKILL)
            os.waitpid(p, 0)
        except OSError:
            pass
    for sock in list(LIVE["tmux"]):
        subprocess.run(["tmux", "-L", sock, "-f", "/dev/null", "kill-server"], capture_output=True, timeout=10)
    shutil.rmtree(TMP, ignore_errors=True)


START, LIMIT = time.time(), 400


def alarmed(*_):
    """The whole run's bound, LIMIT s times the load when it would fire."""
    left = START + LIMIT * busy() - time.time()
    if left > 1:
        signal.alarm(int(left))
        return
    sys.stderr.write("term_test: the run did not end in %.0f s\n" % (time.time() - START))
    cleanup()
    os._exit(1)


signal.signal(signal.SIGALRM, alarmed)
signal.alarm(LIMIT)


def env(**kw):
    e = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO")}
    e.update(TERM="xterm", ZELKO_DIAG="0", ZELKO_RLWRAP="0", HOME=kw.pop("home", TMP))
    for k, v in kw.items():
        if v is None:
            e.pop(k, None)
        else:
            e[k] = v
    return e


class Term:
    """The host on a pty of rows x cols; out collects everything it wrote.
    prompt is what the host writes when it waits for a line: the editor's
    switch to raw mode, or the plain reader's prompt."""

    def __init__(self, argv=None, rows=30, cols=80, prompt=b"\x1b[?2004h", fsize=None, **kw):
        argv = argv or [HOST]
        e = env(**kw)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
            if fsize is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
            os.execve(argv[0], argv, e)
        LIVE["pids"].add(self.pid)
        self.out = b""
        self.mark = 0
        self.prompt = prompt
        self.typed_at = 0  # where out ended when typed() last typed a line

    def ready(self, t=20.0):
        """Waits for the prompt written since the last line typed."""
        end = within(t)
        while self.out.find(self.prompt, self.typed_at) < 0:
            left = end - time.time()
            if left <= 0 or self.pump(left) is None:
                raise AssertionError("no prompt; got %r" % self.out[self.typed_at:][-600:])

    def type(self, line):
        self.send(line + "\r")
        self.typed_at = len(self.out)

    def send(self, b):
        os.write(self.fd, b if isinstance(b, bytes) else b.encode())

    def pump(self, t):
        r, _, _ = select.select([self.fd], [], [], t)
        if not r:
            return False
        try:
            d = os.read(self.fd, 65536)
        except OSError:
            d = b""
        if not d:
            return None
        self.out += d
        return True

    def expect(self, want, t=10.0):
        """Waits for want (bytes) after the mark; moves the mark past it and
        returns what came before it."""
        end = within(t)
        while True:
            i = self.out.find(want, self.mark)
            if i >= 0:
                got = self.out[self.mark:i]
                self.mark = i + len(want)
                return got
            left = end - time.time()
            if left <= 0 or self.pump(left) is None:
                raise AssertionError("waited for %r; got %r" % (want, self.out[self.mark:][-600:]))

    def quiet(self, t):
        end = time.time() + t
        while time.time() < end:
            if self.pump(end - time.time()) is None:
                break

    def ev(self, line):
        """Types a line at the host's prompt: what the evaluation printed."""
        typed(self, line)
        self.expect(b"\x1b[?2004l\r\r\n")
        got = self.expect(PROMPT)
        return got[:-2] if got.endswith(b"\r\n") else got

    def wait(self, t=5.0):
        end = within(t)
        while time.time() < end:
            p, st = os.waitpid(self.pid, os.WNOHANG)
            if p:
                LIVE["pids"].discard(self.pid)
                self.pid = 0
                self.quiet(0.05)
                return os.waitstatus_to_exitcode(st)
            self.pump(0.02)
        raise AssertionError("host did not end")

    def close(self):
        if self.pid:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            LIVE["pids"].discard(self.pid)
            self.pid = 0
        os.close(self.fd)


def typed(t, line):
    """Types a line once the host waits for it, in a pty (Term) or in tmux.
    Keys that come while the line before still runs reach a terminal not
    yet in raw mode, which echoes them into that line's output: on a loaded
    machine they land in the middle of what the test reads."""
    t.ready()
    t.type(line)


def started(**kw):
    t = Term(**kw)
    t.expect(PROMPT)
    return t


def rdl(t, prompt, lines):
    """x:`rdl prompt, then each line typed once the editor has its line in
    raw mode: the host's display of x."""
    typed(t, 'x:`rdl ("%s","")' % prompt)
    for ln in lines:
        t.expect(b"\x1b[?2004h")  # the editor reads this physical line
        t.send(ln)
    t.expect(PROMPT)
    return val(t.ev("x"))


def eq(a, b):
    if a != b:
        raise AssertionError("%r != %r" % (a, b))


def val(s):
    return s.decode().strip()


# ---- the editor, exact bytes ----

def t_continuation():
    t = started()
    try:
        eq(rdl(t, "ab", ["{x+\r", "y}\r"]), r'"{x+ y}\n"')
        for p, c in [("a", " "), ("ab", "  "), ("abc", "   "), ("abcd", "    "),
                     ("a" * 10, " " * 5 + "...> "), ("a" * 70, " " * 58 + "...> ")]:
            typed(t, 'x:`rdl ("%s","")' % p)
            t.expect(b"\r" + p.encode() + b"\x1b[0K")
            t.send("{\r")
            t.expect(b"\r" + c.encode() + b"\x1b[0K")
            t.send("}\r")
            t.expect(PROMPT)
            eq(val(t.ev("x")), r'"{ }\n"')
        eq(rdl(t, "p", ["f[1; / c\r", "2]\r"]), r'"f[1;  2]\n"')
        eq(rdl(t, "p", ["a/b\r"]), r'"a/b\n"')
        eq(rdl(t, "p", ['"[" \r']), r'"\"[\" \n"')
        eq(rdl(t, "p", ["a / c\r"]), r'"a / c\n"')
    finally:
        t.close()


def t_characters():
    t = started()
    try:
        eq(rdl(t, "p> ", ["a\u00e9\x7f\r"]), r'"a\n"')
        eq(rdl(t, "p> ", ["a\U0001F600\x7f\r"]), r'"a\n"')
        typed(t, 'x:`rdl "p> "')
        t.expect(b"\rp> \x1b[0K")
        t.send("\u4e2d")
        t.expect("\u4e2d\x1b[0K\r\x1b[5C".encode())  # two columns
        t.send("\x15e")
        t.expect(b"e\x1b[0K\r\x1b[4C")
        t.send("\u0301")
        t.expect("e\u0301\x1b[0K\r\x1b[4C".encode())  # none for the accent
        t.send("\x01\x04\r")  # ^D mid-line deletes under the cursor
        t.expect(PROMPT)
        eq(val(t.ev("x")), "0xcc810a")
        t.send("\x0c")
        t.expect(b"\x1b[H\x1b[2J\x1b[3J")
        t.send("\r")
        t.expect(PROMPT)
    finally:
        t.close()


def t_keys_end():
    # ^C: "^C" and a lone "\n", dropping the continuation
    t = started()
    try:
        typed(t, 'x:`rdl "ab"')
        t.expect(b"\rab\x1b[0K")
        t.send("{x+\r")
        t.expect(b"\r  \x1b[0K")
        t.send("\x03")
        t.expect(b"^C\r\n")
        t.expect(PROMPT)
        eq(val(t.ev("x")), r',"\n"')
        # ^D on an empty line, mid-continuation: status 0
        t.send("{x+\r")
        t.expect(b"\r   \x1b[0K")
        t.send("\x04")
        t.expect(b"\r\n")
        assert t.wait() == 0
    finally:
        t.close()


def t_history():
    home = tempfile.mkdtemp(dir=TMP)
    hf = os.path.join(home, ".zelko_history")
    with open(hf, "w") as f:
        f.write("".join("h%d\n" % i for i in range(500)))
    t = started(home=home)
    try:
        t.ev("1+1")
        h = open(hf).read().splitlines()
        assert len(h) == 500 and h[0] == "h1" and h[-1] == "1+1", h[:2] + h[-2:]
        t.ev("1+1")
        assert open(hf).read().splitlines() == h  # a repeat is kept once
        t.send("abc\x03")
        t.expect(b"^C\r\n")
        t.expect(PROMPT)
        t.ev("2+2")
        h = open(hf).read().splitlines()
        assert h[-2:] == ["1+1", "2+2"] and "abc" not in h
        t.send("\x04")
        assert t.wait() == 0
    finally:
        t.close()
    t = started(home=home)
    try:
        t.send("\x1b[A")
        t.expect(b"\rz) 2+2\x1b[0K")
        t.send("\x1b[A\x1b[B\x1b[B")
        t.expect(b"\rz) \x1b[0K")  # down past the newest: the live line
    finally:
        t.close()


def hist_lines(hf):
    with open(hf, "rb") as f:
        return f.read().split(b"\n")[:-1]


def t_history_file():
    """The history file is replaced whole or left as it was: under a file
    size limit it keeps its old lines; two hosts typing at once on one HOME
    leave only whole lines one of them typed (or the file held), and in the
    end every line both typed.  A FIFO
    in its place is left alone and the host starts; a line holding a NUL is
    dropped alone, the lines around it kept."""
    home = tempfile.mkdtemp(dir=TMP)
    hf = os.path.join(home, ".zelko_history")
    old = [b"old%03d%s" % (i, b"x" * 200) for i in range(400)]  # about 80 KB
    with open(hf, "wb") as f:
        f.write(b"".join(x + b"\n" for x in old))
    t = started(home=home, fsize=4096)
    try:
        t.ev("1+1")
        got = hist_lines(hf)
        assert got == old, (len(got), got[-1:])
    finally:
        t.close()
    # two hosts, each typing 100 lines ahead of its prompt
    a, b = started(home=home), started(home=home)
    try:
        typed_ = set(old) | {b"%s%d:%d" % (c, i, i) for c in (b"A", b"B") for i in range(100)} | \
            {b"1+1", b"7000+1", b"7000+2"}

        def whole():
            """The file as any reader finds it: every line one typed, 400
            lines or more."""
            with open(hf, "rb") as f:
                got = f.read()
            lines = got.split(b"\n")
            bad = [x for x in lines[:-1] if x not in typed_]
            assert not bad and lines[-1] == b"" and len(lines) > 400, (len(lines), bad[:2], lines[-1][:40])
        for h, k in ((a, 1), (b, 2)):
            h.send("".join("%s%d:%d\r" % ("AB"[k - 1], i, i) for i in range(100)) + "7000+%d\r" % k)
        end = time.time() + 60
        while not all(b"\n700%d\r\n" % k in h.out for h, k in ((a, 1), (b, 2))):  # the last lines ran
            assert time.time() < end, "the hosts did not finish"
            whole()
            a.pump(0.001)
            b.pump(0.001)
        whole()
        got = hist_lines(hf)
        eq(len(got), 500)
        # each host's lines kept, in its order, whatever the other wrote
        for k in (b"A", b"B"):
            eq([x for x in got if x.startswith(k)], [b"%s%d:%d" % (k, i, i) for i in range(100)])
    finally:
        a.close()
        b.close()
    # a FIFO: the host starts and evaluates, the FIFO stays one
    home2 = tempfile.mkdtemp(dir=TMP)
    ff = os.path.join(home2, ".zelko_history")
    os.mkfifo(ff)
    t = started(home=home2)
    try:
        eq(val(t.ev("1+1")), "2")
        eq(val(t.ev("2+2")), "4")
        assert stat.S_ISFIFO(os.lstat(ff).st_mode)
    finally:
        t.close()
    # a NUL inside a line
    with open(hf, "wb") as f:
        f.write(b"n1\nbad\x00line\nintact\nn2\n")
    t = started(home=home)
    try:
        t.ev("1+1")
        eq(hist_lines(hf), [b"n1", b"intact", b"n2", b"1+1"])
    finally:
        t.close()



def t_history_shared():
    """Hosts of one HOME add their lines to the history file as it stands:
    a host started before the file existed writes nothing on an empty line
    (the lines another saved meanwhile stay), and three hosts typing and
    quitting in turn leave every line, in the order typed."""
    home = tempfile.mkdtemp(dir=TMP)
    hf = os.path.join(home, ".zelko_history")
    a, b, c = started(home=home), started(home=home), started(home=home)
    try:
        eq(val(b.ev("10+1")), "11")
        a.ev("")
        eq(hist_lines(hf), [b"10+1"])
        for h, line in ((a, "20+1"), (c, "30+1"), (b, "10+2"), (a, "20+2")):
            h.ev(line)
        a.send("\x04")
        eq(a.wait(), 0)
        c.ev("30+2")
        c.send("\x04")
        eq(c.wait(), 0)
        b.ev("10+3")
        b.send("\x04")
        eq(b.wait(), 0)
        eq(hist_lines(hf), [b"10+1", b"20+1", b"30+1", b"10+2", b"20+2", b"30+2", b"10+3"])
    finally:
        a.close()
        b.close()
        c.close()


def t_editing_keys():
    t = started()
    try:
        for keys, want in [
            ("abc\x01X\x05Y\x02\x02\x06Z", '"XabcZY\\n"'),
            ("abcdef\x02\x02\x0b", '"abcd\\n"'),
            ("abcdef\x02\x02\x15", '"ef\\n"'),
            ("ab cd  \x17", '"ab \\n"'),
            ("ab\x1b[D\x1b[DX\x1b[C\x1b[CY", '"XabY\\n"'),
            ("ab\x1b[HX\x1b[FY\x1bOHZ\x1bOFW", '"ZXabYW\\n"'),
            ("ab\x1b[1~X\x1b[4~Y\x1b[7~Z\x1b[8~W", '"ZXabYW\\n"'),
            ("abc\x1b[D\x1b[D\x1b[3~", '"ac\\n"'),
            ("a\tb\x07c\x1b[Zd", '"abcd\\n"'),
            ("abc\x1b[1;5C\x1b[<64;1;1M\x1b[M`!!d", '"abcd\\n"'),  # panel keys, panel off
        ]:
            eq(rdl(t, "p> ", [keys + "\r"]), want)
    finally:
        t.close()
    t = started()
    try:
        typed(t, 'x:`rdl ("p> ","")')
        t.expect(b"\rp> \x1b[0K")
        t.send("a" * 4100)
        t.quiet(0.3)
        t.send("\r")
        t.expect(PROMPT)
        eq(val(t.ev("#x")), "4096")
        # a long line scrolls: 75 columns after a 3-byte prompt on 80
        typed(t, 'x:`rdl ("p> ","")')
        t.expect(b"\rp> \x1b[0K")
        t.send("b" * 100)
        t.expect(b"\rp> " + b"b" * 75 + b"\x1b[0K\r\x1b[78C")
        t.send("\x01")
        t.expect(b"\rp> " + b"b" * 75 + b"\x1b[0K\r\x1b[3C")
        t.send("\x15\r")
        t.expect(PROMPT)
        # leaving the live line and coming back keeps it
        typed(t, "2+2")
        t.expect(PROMPT)
        t.send("abc\x1b[A")
        t.expect(b"\rz) 2+2\x1b[0K")
        t.send("\x0e")
        t.expect(b"\rz) abc\x1b[0K")
        t.send("\x15\r")
        t.expect(PROMPT)
        # sbt: small right after a line is accepted, then it grows.  Small
        # against the line before, w ms long, not against a fixed bound a busy
        # machine passes: a clock not set at acceptance would count all of it,
        # on every try.  A busy machine may stall the host between acceptance
        # and the read for longer than w, so the best of a few tries counts.
        tries = []
        for _ in range(3):
            w = float(val(t.ev("r:{x+y}/!10000000;`sbt 0")))
            got = val(t.ev("a:`sbt 0;r:{x+y}/!3000000;(a;`sbt 0)"))
            assert got, t.out[-300:]
            a, b = [float(v) for v in got.split()]
            assert 0 <= a and b > a, (w, a, b)
            tries.append((w, a))
            if a < w:
                break
        assert any(a < w for w, a in tries), tries
    finally:
        t.close()


PASTE = b"\x1b[200~a:1\n\nb:{x+\n  y}\n\x1b[201~"


def t_paste():
    t = started()
    try:
        typed(t, 'x:`rdl "p> "')
        t.expect(b"\rp> \x1b[0K")
        t.send(PASTE)
        t.expect(b"\rp> [Pasted text #1 +4 lines]\x1b[0K")
        t.send(PASTE)  # the same paste again: the preview
        t.expect("── Pasted text #1  (4 lines) ".encode())
        t.expect(b"   1 \x1b[0ma:1\r\n")
        t.expect(b"   4 \x1b[0m  y}\r\n")
        t.send("\r")
        t.expect(PROMPT)
        eq(val(t.ev("x")), "0x" + b"a:1\x1e\x1eb:{x+ y}\n".hex())
        # an edited placeholder comes back as edited
        typed(t, 'x:`rdl "p> "')
        t.expect(b"\rp> \x1b[0K")
        t.send(PASTE)
        t.expect(b"[Pasted text #2 +4 lines]\x1b[0K")
        t.send("\x7f\r")
        t.expect(PROMPT)
        eq(val(t.ev("x")), r'"[Pasted text #2 +4 lines\n"')
        # at the host's prompt the statements are evaluated one by one
        t.send(PASTE)
        t.expect(b"[Pasted text #3 +4 lines]")
        t.ev("")
        eq(val(t.ev("b[a;2]")), "3")
        # a one-line paste goes to the end of the line
        t.send("ab\x01")
        t.send(b"\x1b[200~cd\x1b[201~")
        t.expect(b"\rz) abcd\x1b[0K")
        t.send("\x15\r")
        t.expect(PROMPT)
    finally:
        t.close()


def answer(t):
    """What the host printed after the editor left the line."""
    t.expect(b"\x1b[?2004l")
    t.typed_at = t.mark
    return val(t.expect(PROMPT))


def t_paste_limit():
    """A pasted line longer than the editor holds (4,095 bytes, with what
    was typed before it) is refused whole with 'limit, as the plain reader
    refuses one: nothing of it runs, and a statement it was to continue is
    dropped with it.  One that fits comes back whole."""
    t = started()
    try:
        t.ev("x:0")
        for typed_, n, ok in [("", 4095, True), ("", 4096, False), ("x:", 4095, True),
                              ("x:", 4096, False)]:
            body = b'"' + b"a" * (n - 4) + b'"'
            line = b"x:" + body if not typed_ else body
            t.ready()
            if typed_:
                t.send(typed_)
                t.expect(b"\rz) " + typed_.encode() + b"\x1b[0K")
            t.send(b"\x1b[200~" + line + b"\x1b[201~")
            if ok:
                t.expect(b"\x1b[0K\r\x1b[")  # the line redrawn
                t.send("\r")
                t.typed_at = len(t.out)
                t.expect(PROMPT)
                eq(val(t.ev("#x")), str(n - 4))
                t.ev("x:0")
            else:
                eq(answer(t), "'limit")
                eq(val(t.ev("x")), "0")
        # a line of 100,000 items, then Enter: refused, and the Enter is an empty line
        t.ev("y:0")
        t.send(b"\x1b[200~y:" + b"1 " * 100000 + b"\x1b[201~")
        eq(answer(t), "'limit")
        t.send("\r")
        t.expect(PROMPT)
        eq(val(t.ev("y")), "0")
        # at a continuation prompt the pending statement goes with it
        t.send("pend:{x+\r")
        t.expect(b"\r   \x1b[0K")
        t.send(b"\x1b[200~" + b"y" * 5000 + b"\x1b[201~")
        eq(answer(t), "'limit")
        eq(val(t.ev("1+1")), "2")
        eq(val(t.ev("pend")), "'pend\r\n pend\r\n ^")
        # a folded paste on the refused line goes with it: the next typed
        # line may continue as any other
        t.send(PASTE)
        t.expect(b"[Pasted text #1 +4 lines]")
        t.send(b"\x1b[200~" + b"y" * 5000 + b"\x1b[201~")
        eq(answer(t), "'limit")
        t.send("g:{x+\r")
        t.expect(b"\r   \x1b[0K")
        t.send("1}\r")
        t.expect(PROMPT)
        eq(val(t.ev("g 2")), "3")
    finally:
        t.close()


def t_paste_unended():
    """A bracketed paste whose end never comes is dropped after a pause, or
    at once by ^C: the keys after it are keys again, and nothing of the
    paste reaches a statement.  A paste dropped so part way whose end does
    come (a ^C among its lines, or a pause, then the rest) is dropped whole:
    its rest is read and discarded through the end marker, so none of its
    lines runs as typed, a \\ command among them.  The drop rings the bell;
    the line is redrawn once the paste is over."""
    t = started()
    f = os.path.join(TMP, "dropped.zk")
    with open(f, "w") as o:
        o.write("e:1\n")
    rest = b"x:2\r\\l " + f.encode() + b"\r\x1b[201~"
    try:
        t.ev("x:0; e:0")
        # the paste's first bytes, whether the test waits for the host to
        # drop it (a pause), and the rest sent after (None: it never ends)
        for first, pause, more in [(b"x:99\x04", True, None), (b"x:99\x04\x03", False, None),
                                   (b"x:1\r\x03\r", False, rest), (b"x:1\r", True, rest)]:
            t.ready()
            t.mark = len(t.out)
            t.send(b"\x1b[200~" + first)
            if pause:  # the bell (a host that does not drain redraws the line)
                end = time.time() + 10
                while t.out.find(b"\a", t.mark) < 0 and t.out.find(b"\rz) \x1b[0K", t.mark) < 0:
                    if time.time() > end or t.pump(end - time.time()) is None:
                        raise AssertionError("paste not dropped; got %r" % t.out[t.mark:][-600:])
            if more:
                t.send(more)
            t.expect(b"\rz) \x1b[0K")  # the paste dropped, the line redrawn
            t.send("1+1\r")
            t.typed_at = len(t.out)
            eq(answer(t), "2")
            eq(val(t.ev("x,e")), "0 0")
    finally:
        t.close()


def t_paste_stray_escape():
    """A stray escape in a paste (a lone ESC, or a sequence cut short) just
    before its end marker does not hide the marker: the paste ends there,
    no bell, and the line typed right after it runs as typed.  The ESC was
    taken as the start of a sequence that swallowed the marker's ESC, so
    the paste ran on into the typed keys and was dropped after a pause."""
    t = started()
    try:
        for body in [b"\x1b", b"\x1b\x1b", b"\x1b[2", b"\x1b[20", b"\x1bx\x1b"]:
            t.ev("x:0")
            t.ready()
            t.mark = m0 = len(t.out)
            t.send(b"\x1b[200~x:5" + body + b"\x1b[201~\rx+1\r")
            eq(answer(t), "")
            eq(answer(t), "6")
            if b"\a" in t.out[m0:]:
                raise AssertionError("paste with %r dropped" % body)
    finally:
        t.close()


def t_char_at_limit():
    """A character of several bytes that would pass the line's 4,095 bytes
    is ignored whole, not stored in part."""
    t = started()
    try:
        for lead, ch, n in [(4094, "\u00e9", 4094), (4093, "\u00e9", 4095), (4093, "\u4e2d", 4093),
                            (4092, "\U0001F600", 4092)]:
            typed(t, 'x:`rdl ("p> ","")')
            t.expect(b"\rp> \x1b[0K")
            t.send(b"\x1b[200~" + b"a" * lead + b"\x1b[201~")  # one-line paste: the line's first bytes
            t.expect(b"a\x1b[0K\r\x1b[")
            t.send(ch + "\r")
            t.expect(PROMPT)
            eq(val(t.ev("#x")), str(n + 1))
            want = ch.encode() if n > lead else b"a"
            eq(val(t.ev("-%d#x" % (len(want) + 1))), "0x" + (want + b"\n").hex()
               if len(want) > 1 else '"a\\n"')
    finally:
        t.close()



def t_paste_continues():
    """A paste at a continuation prompt continues the pending statement, as
    the same lines typed would; the next typed line stands alone."""
    t = started()
    try:
        typed(t, "f:{x+")
        t.expect(b"\r   \x1b[0K")
        t.send(b"\x1b[200~y}\n7*6\n\x1b[201~")
        t.expect(b"\r   [Pasted text #1 +2 lines]\x1b[0K")
        t.send("\r")
        eq(answer(t), "42")
        eq(val(t.ev("f[1;2]")), "3")
        eq(val(t.ev("1+1")), "2")
        # the same lines typed
        typed(t, "g:{x+")
        t.expect(b"\r   \x1b[0K")
        t.send("y}\r")
        t.expect(PROMPT)
        eq(val(t.ev("g[1;2]")), "3")
    finally:
        t.close()


def t_esc_keys():
    """Esc and Alt keys are dropped alone: the key after them arrives.  A
    sequence cut short by a control byte hands it on; key numbers past an
    int are no key."""
    t = started()
    try:
        for keys, want in [
            ("1+2\x1bf0\r", '"1+20\\n"'),  # Alt-f, then 0
            ("1+2\x1bf\r", '"1+2\\n"'),  # Alt-f, then Enter
            ("ab\x1b\x1b[DX\r", '"aXb\\n"'),  # Esc Esc, left
            ("a\x1b[9999999999~b\x1b[<99999999999;1;1Mc\x1b[99999999999;5Cd\r", '"abcd\\n"'),
            ("abc\x1b[1\r", '"abc\\n"'),  # cut short by the Enter
            ("a\x1b\u00e9b\r", '"ab\\n"'),  # Alt-é, two bytes, dropped whole
        ]:
            eq(rdl(t, "p> ", [keys]), want)
        # a lone Esc: dropped once no byte follows it, then 0 and 5 arrive
        typed(t, 'x:`rdl ("p> ","")')
        t.expect(b"\rp> \x1b[0K")
        t.send("1+2")
        t.expect(b"\rp> 1+2\x1b[0K")
        t.send("\x1b")
        t.expect(b"\rp> 1+2\x1b[0K")  # the redraw after the Esc
        t.send("05\r")
        t.expect(PROMPT)
        eq(val(t.ev("x")), '"1+205\\n"')
        # at the host's prompt: Alt-f then 0 evaluates 1+20
        eq(val(t.ev("1+2\x1bf0")), "21")
    finally:
        t.close()


# ---- signals ----

LOOP = "r:{1}{x+1}/0"  # a statement that never ends


def modes(out):
    """The terminal modes the stream out leaves set: the last set or reset
    of each private mode, and whether the last scroll-region sequence set a
    region (True) or the whole screen."""
    st = {}
    for m in re.finditer(rb"\x1b\[\?([\d;]+)([hl])", out):
        for n in m.group(1).split(b";"):
            st[int(n)] = m.group(2) == b"h"
    r = re.findall(rb"\x1b\[([\d;]*)r", out)
    st["region"] = bool(r and r[-1])
    return st


def left_clean(out):
    st = modes(out)
    for n in (1049, 1000, 1002, 1006, 2004):
        assert not st.get(n, False), (n, out[-400:])
    assert st.get(7, True) and st.get(25, True) and not st["region"], (st, out[-400:])


def panel_on(out):
    st = modes(out)
    assert all(st.get(n) for n in (1049, 1000, 1006)) and st[7] is False and st["region"], st


class Job(Term):
    """The host as the one job of jobshell on a pty whose slave the test
    also holds open: its modes stay readable after the host ends."""

    def __init__(self, panel):
        Term.__init__(self, argv=[sys.executable, os.path.abspath(__file__), "--job", HOST] + (["-p"] if panel else []))
        self.expect(b"[pid ")
        self.job = int(self.expect(b"]"))
        LIVE["pids"].add(self.job)  # not this process's child: killed, never reaped here
        self.slave = os.open(os.readlink("/proc/%d/fd/0" % self.pid), os.O_RDWR | os.O_NOCTTY)

    def modes(self):
        return termios.tcgetattr(self.slave)

    def state(self):
        """The job's state and signal masks, for a failure's message."""
        try:
            with open("/proc/%d/status" % self.job) as f:
                return [x for x in f.read().split("\n") if x.startswith(("State", "Sig", "ShdPnd"))]
        except OSError:
            return "gone"

    def ended(self):
        """The job's exit code once jobshell reports its end."""
        self.expect(b"[ended ")
        return int(self.expect(b"]"))

    def until(self, ok, what):
        """Waits until the pty's modes satisfy ok."""
        end = within(10)
        while not ok(self.modes()):
            if time.time() > end:
                raise AssertionError("the terminal never became %s: %r" % (what, self.modes()))
            self.pump(0.01)

    def close(self):
        try:
            os.kill(self.job, signal.SIGKILL)
        except OSError:
            pass
        LIVE["pids"].discard(self.job)
        os.close(self.slave)
        Term.close(self)


def raw(m):
    return not m[3] & termios.ICANON and not m[3] & termios.ISIG


def t_signals():
    """Each ending and stopping signal, at the prompt and while a statement
    runs, with and without the panel: the terminal is left as it was found
    (its modes and the escape state), the process ends with the signal's
    own status; a stopped one takes the terminal again when continued and
    goes on (at the prompt, the next line evaluates)."""
    m0, s0 = pty.openpty()
    found = termios.tcgetattr(s0)  # a new pty's modes: as the host found its own
    os.close(m0)
    os.close(s0)
    keys = {(signal.SIGINT, True): b"\x03", (signal.SIGTSTP, True): b"\x1a"}  # the keys a person presses
    for panel in (False, True):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGTSTP):
            for during in (False, True):
                what = (signal.Signals(sig).name, "statement" if during else "prompt", "-p" if panel else "")
                t = Job(panel)
                try:
                    signal1(t, sig, during, panel, found, keys.get((sig, during)))
                except AssertionError as e:
                    raise AssertionError("%s: %s; job: %s" % (" ".join(what), e, t.state()))
                finally:
                    t.close()
    # A session leader's own group is an orphan, which SIGTSTP does not
    # stop: the editor hands the terminal back, takes it again at once and
    # goes on.
    t = started()
    try:
        t.ev("1+1")
        t.ready()
        t.mark = t.typed_at = len(t.out)
        os.kill(t.pid, signal.SIGTSTP)
        t.expect(b"\x1b[?2004l\x1b[?7h")
        t.expect(b"\x1b[?2004h")
        t.expect(b"\rz) \x1b[0K")  # redrawn
        eq(val(t.ev("2+2")), "4")
    finally:
        t.close()


def signal1(t, sig, during, panel, found, key):
    """One signal (or the key that sends it) to the host of Job t."""
    t.expect(b"\x1b[?2004h", 30)  # a loaded machine may start the host slowly
    t.until(raw, "raw")
    if during:
        # The interrupt and suspend keys flush what the host wrote and the
        # test has not read yet: read the leaving of raw mode first.
        t.send(LOOP + "\r")
        t.expect(b"\x1b[?2004l")
        t.until(lambda m: m == found, "restored for the statement")
    if key:
        t.send(key)
    else:
        os.kill(t.job, sig)
    if sig != signal.SIGTSTP:
        eq(t.ended(), -sig)
        eq(t.modes(), found)
        left_clean(t.out)
        return
    t.expect(b"[stopped ")
    eq(int(t.expect(b"]")), sig)
    eq(t.modes(), found)
    left_clean(t.out)
    t.send("fg\n")
    if panel:
        t.expect(b"\x1b[?1049h")
        t.expect(b"\x1b[1;26r")
    if not during:
        t.expect(b"\x1b[?2004h")
        t.until(raw, "raw again")
        # redrawn at once (the panel's input row, or the line), and editing
        t.expect(b"\x1b[28;1H" if panel else b"\rz) \x1b[0K")
    if panel:
        panel_on(t.out)
    if not during:
        t.send("1+1\r")
        t.expect(b"2\r\n")
        t.expect(b"\x1b[?2004h")
    os.kill(t.job, signal.SIGTERM)
    eq(t.ended(), -signal.SIGTERM)
    eq(t.modes(), found)
    left_clean(t.out)


# The terminal's signals, which only the thread that reads keys may take.
TERMSIGS = (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM, signal.SIGTSTP, signal.SIGTTIN,
            signal.SIGTTOU, signal.SIGWINCH, signal.SIGCONT)
SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def t_thread_sites():
    """Every thread the engine or the host starts goes through par_create,
    which blocks those signals in it: a thread started any other way is a
    thread the signals can land on."""
    pat = re.compile(r"\b(pthread_create|std::thread|std::jthread|std::async|thrd_create|clone)\s*[({<]")
    found = []
    for d in ("src", "tools", "include"):
        for root, _, files in os.walk(os.path.join(SRC, d)):
            for n in files:
                if not n.endswith((".c", ".cpp", ".h")):
                    continue
                f = os.path.join(root, n)
                with open(f, errors="replace") as fh:
                    for i, ln in enumerate(fh, 1):
                        code = ln.split("//")[0]
                        if pat.search(code):
                            found.append("%s:%d" % (os.path.relpath(f, SRC), i))
    assert len(found) == 1 and found[0].startswith("src/core/pool.cpp:"), found


def tgkill(pid, tid, sig):
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    nr = {"x86_64": 234, "aarch64": 131}.get(os.uname().machine)
    f = getattr(libc, "tgkill", None)
    r = f(pid, tid, sig) if f else libc.syscall(nr, pid, tid, sig)
    assert r == 0, ctypes.get_errno()


def t_thread_signals():
    """The engine's own threads (the parallel-each pool, the kernels' pool)
    hold the terminal's signals off: one sent to such a thread neither
    stops nor ends the host, and the editor goes on."""
    t = Job(False)
    try:
        t.expect(b"\x1b[?2004h", 30)
        t.ev("r:`pe ({x};!1000); s:+/!100000000; s:+/0.5+!100000000")
        tids = [int(x) for x in os.listdir("/proc/%d/task" % t.job) if int(x) != t.job]
        assert tids, "no threads"
        for tid in tids:
            with open("/proc/%d/task/%d/status" % (t.job, tid)) as f:
                blk = int([x for x in f.read().split("\n") if x.startswith("SigBlk")][0].split()[1], 16)
            missing = [signal.Signals(s).name for s in TERMSIGS if not blk >> (s - 1) & 1]
            assert not missing, (tid, missing)
        for sig in (signal.SIGTSTP, signal.SIGWINCH, signal.SIGCONT, signal.SIGINT):
            for tid in tids:
                tgkill(t.job, tid, sig)
        eq(val(t.ev("1+1")), "2")
        assert b"[stopped" not in t.out and b"[ended" not in t.out, t.out[-300:]
        # kill(2) naming a worker stops the process through a thread that
        # takes the signal: the one that reads keys, which redraws after fg
        t.ready()
        os.kill(tids[0], signal.SIGTSTP)
        t.expect(b"[stopped ")
        t.send("fg\n")
        t.expect(b"\x1b[?2004h")
        t.expect(b"\rz) \x1b[0K")
        eq(val(t.ev("2+2")), "4")
    finally:
        t.close()


def t_rdl_in_timer():
    """`rdl from a timer's handler while the editor waits for a line: the
    handler's line is read, then the outer line is in raw mode again and
    redrawn."""
    t = Job(False)
    try:
        t.expect(b"\x1b[?2004h", 30)
        t.ev('G:0; L:0; z.ts:{$[G;0;[G::1;L::`rdl "in> "]]}')
        t.ev("\\t 50")
        t.expect(b"\rin> \x1b[0K")
        t.send("abc\r")
        t.expect(b"\rz) \x1b[0K")
        t.until(raw, "raw for the outer line")
        t.ev("\\t 0")
        eq(val(t.ev("L")), r'"abc\n"')
    finally:
        t.close()


def t_resize_stopped():
    """Resized while stopped: after fg the plain editor draws its line for
    the new width."""
    t = Job(False)
    try:
        t.expect(b"\x1b[?2004h", 30)
        t.until(raw, "raw")
        t.send("b" * 60)
        t.expect(b"b" * 60 + b"\x1b[0K")
        os.kill(t.job, signal.SIGTSTP)
        t.expect(b"[stopped ")
        fcntl.ioctl(t.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 40, 0, 0))
        t.send("fg\n")
        t.expect(b"\x1b[?2004h")
        got = t.expect(b"\x1b[0K")
        line = got[got.rfind(b"\r") + 1:]
        assert line.startswith(b"z) b") and len(line) < 40, line
        t.send("\x15\r")
        t.expect(PROMPT)
    finally:
        t.close()



# ---- choosing the editor and the plain reader ----

def piped(inp, **kw):
    p = subprocess.run([HOST], input=inp, capture_output=True, env=env(**kw), timeout=20 * busy())
    return p.returncode, p.stdout, p.stderr


def t_plain():
    # a line past 4094 bytes is refused whole ('limit), none of it read as
    # the next line; one that fits comes back whole
    rc, out, err = piped(b'x:`rdl ""\n' + b"a" * 5000 + b'\nx:`rdl ""\n' + b"a" * 4093 + b"\n(#x;x[4092 4093])\n")
    assert rc == 0 and b'(4094;"a\\n")' in out, out[-200:]
    assert b"'limit" in err and b"aaa" not in err, err[-300:]
    rc, out, err = piped(b'x:`rdl "q> "; r:1 x\nabc')
    assert rc == 0 and out == b"z) q> abc\nz) ", out
    # the panel without a terminal writes nothing
    rc, out, err = piped(b'`sbb 1\n`sbb (1;"ab";0)\n`sbb 0\n')
    assert rc == 0 and out == b"z) " * 4 and err == b"", (out, err)
    for kw in [dict(ZELKO_NO_EDIT=""), dict(TERM="dumb"), dict(TERM="emacs")]:
        t = Term(prompt=b"z) ", **kw)
        try:
            typed(t, "1+2")
            t.expect(b"3")
            t.ready()
            t.send("\x04")
            assert t.wait() == 0
            assert b"\x1b[?2004h" not in t.out, kw
        finally:
            t.close()


DIAG = b"error[E0102]"  # the coded diagnostic's head of a 'type failure
PLAIN = b"'type\n 1+`a\n  ^"  # the plain text: class, statement, caret


def reports(out, plain):
    """How many times out shows the failure of 1+`a: as the coded
    diagnostic (its head, and the statement in its source line) or,
    without diagnostics, as the plain text; never both."""
    out = out.replace(b"\r\n", b"\n")
    if plain:
        assert DIAG not in out, out
        return out.count(PLAIN)
    assert b"'type" not in out, out
    return out.count(DIAG) if out.count(b"1+`a") == out.count(DIAG) else -1


def t_one_report():
    """A failing statement is reported once: by a script, by piped lines and
    on the prompt, with diagnostics on and off."""
    script = os.path.join(TMP, "fail.zk")
    with open(script, "w") as f:
        f.write("1+`a\n2\n")
    for d in ["1", "0"]:
        p = subprocess.run([HOST, script], capture_output=True, env=env(ZELKO_DIAG=d), timeout=20 * busy())
        assert p.returncode == 1 and p.stdout == b"2\n", (p.returncode, p.stdout)
        eq(reports(p.stderr, d == "0"), 1)
        rc, out, err = piped(b"1+`a\n2\n", ZELKO_DIAG=d)
        assert rc == 0 and out == b"z) z) 2\nz) ", out
        eq(reports(err, d == "0"), 1)
        t = started(ZELKO_DIAG=d)
        try:
            eq(reports(t.ev("1+`a"), d == "0"), 1)
            eq(val(t.ev("2")), "2")
        finally:
            t.close()


def notices(t):
    return t.out.count(b"zelko: started under rlwrap -- leaving line editing to it.")


def t_rlwrap():
    for v, edit in [("0", True), ("1", False)]:
        t = Term(prompt=b"\x1b[?2004h" if edit else b"z) ", ZELKO_RLWRAP=v)
        try:
            typed(t, "1")
            typed(t, "2")
            t.ready()
            assert (b"\x1b[?2004h" in t.out) == edit
            assert notices(t) == (0 if edit else 1), t.out
        finally:
            t.close()
    # a parent named rlwrap, 1, 4 and 5 processes up
    d = tempfile.mkdtemp(dir=TMP)
    rl = os.path.join(d, "rlwrap")
    os.symlink(shutil.which("sh") or "/bin/sh", rl)
    for depth, found in [(1, True), (4, True), (5, False)]:
        cmd = shlex.quote(HOST) + "; :"
        for _ in range(depth - 1):
            cmd = "/bin/sh -c %s; :" % shlex.quote(cmd)
        t = Term(argv=[rl, "-c", cmd], ZELKO_RLWRAP=None)
        try:
            t.expect(b"z) ")
            t.quiet(0.1)
            assert (notices(t) == 1) == found, (depth, t.out)
            t.send("\x04")
        finally:
            t.close()


# ---- the panel, exact bytes ----

def t_panel_bytes():
    t = started(ZELKO_NO_SPINNER="1")
    try:
        typed(t, "`sbb 1")
        t.expect(SETUP + b"\x1b[1;26r\x1b7")
        t.expect(b"\x1b[28;1H")  # the input row
        typed(t, "`sbb 0")
        t.expect(b"\x1b[26;1H" + TEARDOWN + b"\x1b[?2004h")
    finally:
        t.close()


def t_spinner():
    frame = "\x1b7\x1b[28;6H\x1b[1;38;2;255;176;0m\u280b\x1b[0m\x1b8".encode()
    t = Term(argv=[HOST, "-p"])
    try:
        t.expect(b"\x1b[28;6H")
        t.quiet(0.2)
        t.mark = len(t.out)
        typed(t, "{x+y}/!10000000")  # about 300 ms
        t.expect(frame, 5)
        t.expect(b"\x1b[28;6H ", 10)  # blanked when the evaluation ends
        t.quiet(0.4)
        assert b"\x1b7\x1b[28;6H" not in t.out[t.mark:], "spinner still turning"
        # A child running a second while the spinner's signals arrive
        # still hands back all its output.
        t.mark = len(t.out)
        typed(t, '`x (("/bin/sh";"-c";"sleep 1; echo ab\'\'cd");"")')
        t.expect(frame, 5)
        t.expect(b"abcd", 10)
    finally:
        t.close()
    t = Term(argv=[HOST, "-p"], ZELKO_NO_SPINNER="")
    try:
        t.expect(b"\x1b[28;6H")
        typed(t, "{x+y}/!3000000")
        t.quiet(0.6)
        assert b"\x1b7\x1b[28;6H" not in t.out
    finally:
        t.close()


# ---- the panel as a person sees it (tmux) ----

class Tmux:
    def __init__(self, cmd, rows=30, cols=80):
        self.sock = "zk%d_%d" % (os.getpid(), time.monotonic_ns() % 100000)
        LIVE["tmux"].add(self.sock)
        self.run("new-session", "-d", "-x", str(cols), "-y", str(rows), cmd)

    def run(self, *a):
        return subprocess.run(["tmux", "-L", self.sock, "-f", "/dev/null"] + list(a),
                              capture_output=True, text=True, timeout=10 * busy()).stdout

    def keys(self, *k):
        self.run("send-keys", *k)

    def at_prompt(self):
        """The editor waits on an empty line: the cursor just after "z) ",
        on its own line or inside the panel's input box.  Screen and cursor
        come from one tmux call, so they agree."""
        *r, c = self.run("capture-pane", "-p", ";", "display", "-p",
                         "#{cursor_x} #{cursor_y}").rstrip("\n").split("\n")
        x, y = (int(v) for v in c.split())
        row = r[y].rstrip() if y < len(r) else ""
        return (x, row) == (3, "z)") or (x == 5 and row.startswith("│ z) ") and row[5:].strip() == "│")

    def ready(self, t=20.0):
        end = within(t)
        while not self.at_prompt():
            if time.time() > end:
                raise AssertionError("no prompt; screen:\n" + "\n".join(self.rows()))
            time.sleep(0.03)

    def type(self, line):
        # The Enter waits for the editor to show the keys: until then the
        # old empty prompt is on screen, and the next ready() would take it
        # for the prompt that follows this line.
        self.keys("-l", line)
        end = within(20)
        while self.at_prompt() and time.time() < end:
            time.sleep(0.03)
        self.keys("Enter")

    def rows(self, e=False):
        return self.run("capture-pane", "-p", *(["-e"] if e else [])).split("\n")

    def until(self, ok, t=10.0, e=False):
        end = within(t)
        while time.time() < end:
            r = self.rows(e)
            if ok(r):
                return r
            time.sleep(0.03)
        raise AssertionError("screen:\n" + "\n".join(self.rows(e)))

    def cursor(self, x, y, t=10.0):
        """Waits for the cursor at (x, y): the host moves it in a write of
        its own, after the text that a wait on the screen has seen."""
        end = within(t)
        while (at := self.run("display", "-p", "#{cursor_x},#{cursor_y}").strip()) != "%d,%d" % (x, y):
            if time.time() > end:
                raise AssertionError("cursor at %s, not %d,%d" % (at, x, y))
            time.sleep(0.03)

    def close(self):
        self.run("kill-server")
        LIVE["tmux"].discard(self.sock)


def hostcmd(*a, **kw):
    e = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in env(**kw).items()
                 if k in ("TERM", "HOME") or k.startswith("ZELKO"))
    return "env %s %s %s" % (e, shlex.quote(HOST), " ".join(a))


def t_panel_screen():
    m = Tmux(hostcmd("-p", ZELKO_NO_SPINNER="1"))
    try:
        # The host draws the chrome in several writes: each wait takes the
        # whole of what it checks, never a part caught between two writes.
        m.until(lambda r: r[27].startswith("│ z)") and r[26].startswith("╭─") and r[26].endswith("─╮")
                and len(r[26]) == 80 and r[28].startswith("╰─") and r[28].endswith("─╯")
                and re.match(r"zelko \d+ MB +interactive$", r[29]) and len(r[29]) == 80)
        m.until(lambda r: "38;2;255;176;0mzelko" in r[29], e=True)
        m.cursor(5, 27)
        typed(m, 'r:{1 ($x),"\\n";}\'1+!6000')
        m.until(lambda r: r[24] == "6000" and r[0] == "5976" and r[25] == "")
        m.ready()
        m.keys("PPage")
        m.until(lambda r: r[0] == "5950" and "SCROLL · ▲ 25 lines up · PgUp/PgDn" in r[29])
        m.keys("PPage")
        m.until(lambda r: r[0] == "5925")
        m.keys("-N", "250", "PPage")
        m.until(lambda r: r[0] == "1001" and "▲ 4974 lines up" in r[29])
        m.keys("NPage")
        m.until(lambda r: r[0] == "1026")
        m.keys("a")  # any key: live again
        m.until(lambda r: r[24] == "6000" and r[29].startswith("zelko") and r[27].startswith("│ z) a"))
        m.keys("BSpace")
        typed(m, 'r:1 (100#"x"),"END\\n"')
        m.until(lambda r: "x" * 10 in r[24])
        for _ in range(5):
            m.keys("S-Right")
        m.until(lambda r: "▶ 23 cols right" in r[29] and r[24].endswith("xEND"))
        m.keys("S-Left")
        m.until(lambda r: "▶ 15 cols right" in r[29])
        m.keys("-l", "\x1b[<64;10;5M")  # wheel up
        r = m.until(lambda r: "▲ 3 lines up" in r[29])
        m.keys("C-e")
        m.until(lambda r: r[29].startswith("zelko"))
        # a resize redraws the chrome; the lines printed before stay
        typed(m, 'r:{1 "L",($x),"\\n";}\'1+!30')
        m.until(lambda r: r[24] == "L30")
        m.run("resize-window", "-x", "90", "-y", "40")
        r = m.until(lambda r: len(r) >= 40 and r[36].startswith("╭") and r[39].startswith("zelko")
                    and len(r[36]) == 90 and r[37].startswith("│ z)"))
        assert [x for x in r[:36] if x.startswith("L")] == ["L%d" % i for i in range(1, 31)], r[:36]
        m.run("resize-window", "-x", "80", "-y", "30")
        m.until(lambda r: r[26].startswith("╭") and r[29].startswith("zelko") and r[24] == "L30")
    finally:
        m.close()



def t_panel_more():
    m = Tmux(hostcmd("-p", ZELKO_NO_SPINNER="1"))
    try:
        m.until(lambda r: r[27].startswith("│ z)"))
        # a long input line scrolls inside the box
        m.ready()
        m.keys("-l", "b" * 100)
        m.until(lambda r: r[27] == "│ z) " + "b" * 72 + "  │")
        m.cursor(77, 27)
        m.keys("C-u")
        m.until(lambda r: "b" not in r[27])
        # 27 ring lines (the echo and 26 printed) on a 26-row region: one
        # line of scrollback, in the singular
        typed(m, 'r:{1 "M",($x),"\\n";}\'1+!26')
        m.until(lambda r: r[24] == "M26")
        m.ready()
        m.keys("PPage")
        m.until(lambda r: "SCROLL · ▲ 1 line up · PgUp/PgDn" in r[29] and r[0].startswith("z) r:"))
        m.keys("Right")
        m.until(lambda r: r[29].startswith("zelko") and r[24] == "M26")
        # a folded paste: the hint in the box, the preview on a second paste
        m.run("set-buffer", "a:1\n\nb:{x+\n  y}\n")
        m.run("paste-buffer", "-p")
        m.until(lambda r: "[Pasted text #1 +4 lines]" in r[27] and "paste again to view" in r[27]
                and r[27].endswith("│"))
        m.run("paste-buffer", "-p")
        m.until(lambda r: any("── Pasted text #1  (4 lines)" in x for x in r)
                and any(x.startswith("   4   y}") for x in r))
        m.keys("Enter")
        typed(m, "b[a;2]")
        m.until(lambda r: r[24] == "3")
        # ^L empties the region and the ring
        m.ready()
        m.keys("C-l")
        r = m.until(lambda r: not any(r[:26]) and r[26].startswith("╭"))
        m.keys("PPage")
        time.sleep(0.2)
        assert m.rows()[29].startswith("zelko")
        # lines printed while the terminal is resized are all kept
        typed(m, 'r:{1 "L",($x),"\\n";r:{x+y}/!30000}\'1+!300')
        for y in ("36", "30", "33", "30"):
            time.sleep(0.15)
            m.run("resize-window", "-x", "80", "-y", y)
        m.until(lambda r: r[24] == "L300" and r[26].startswith("╭"), 30)
        # page back to the first line, reading each page once the screen
        # has moved (a loaded machine redraws late)
        # The ring can still grow just after the last line shows, moving
        # the first page's seam: page back up, then down again, reading
        # both ways.
        seen = set()
        for key, stop in [("PPage", "L1")] * 30 + [("NPage", "L300")] * 30:
            rows = m.rows()[:26]
            seen.update(x for x in rows if x.startswith("L"))
            if key == "PPage" and "L1" in seen:
                continue
            if key == "NPage" and "L300" in rows:
                break
            m.keys(key)
            # wait for the page to move, then for its repaint to finish
            # (a capture can land between the rows of one repaint)
            end = time.time() + 3
            cur = m.rows()[:26]
            while cur == rows and time.time() < end:
                time.sleep(0.05)
                cur = m.rows()[:26]
            while time.time() < end:
                time.sleep(0.05)
                nxt = m.rows()[:26]
                if nxt == cur:
                    break
                cur = nxt
        missing = ["L%d" % i for i in range(1, 301) if "L%d" % i not in seen]
        assert not missing, missing[:10]
    finally:
        m.close()

def t_panel_restores():
    for args, panel in [("-p", True), ("", False)]:
        a, b = os.path.join(TMP, "stty_a"), os.path.join(TMP, "stty_b")
        cmd = "stty -g > %s; %s; stty -g > %s; echo DONE; sleep 20" % (a, hostcmd(args), b)
        m = Tmux("sh -c %s" % shlex.quote(cmd))
        try:
            if panel:
                m.until(lambda r: len(r) > 27 and r[27].startswith("│ z)"))
                assert m.run("display", "-p", "#{alternate_on}").strip() == "1"
            typed(m, "1+1")
            m.until(lambda r: "2" in r[:26])
            m.ready()
            m.keys("C-d")
            m.until(lambda r: any(x.startswith("DONE") for x in r))
            assert m.run("display", "-p", "#{alternate_on}").strip() == "0"
            assert open(a).read() == open(b).read(), args
        finally:
            m.close()


def t_panel_interrupted():
    """The reported case as a person sees it: the panel, a long statement,
    Ctrl-C: the host ends with 130 and the shell has its screen, mouse,
    wrap, scroll region and modes back."""
    a, b = os.path.join(TMP, "stty_e"), os.path.join(TMP, "stty_f")
    cmd = "trap true INT; stty -g > %s; %s; echo RC=$?; stty -g > %s; echo DONE; sleep 20" % (
        a, hostcmd("-p"), b)
    m = Tmux("sh -c %s" % shlex.quote(cmd))
    try:
        m.until(lambda r: len(r) > 27 and r[27].startswith("│ z)"))
        typed(m, "{x+1}/[1000000000;0]")
        m.until(lambda r: any(x.startswith("z) {x+1}") for x in r[:26]))  # echoed: the statement runs
        m.keys("C-c")
        r = m.until(lambda r: any(x.startswith("DONE") for x in r))
        assert any(x.endswith("RC=130") for x in r), r
        eq(m.run("display", "-p", "#{alternate_on} #{mouse_any_flag} #{wrap_flag} "
                 "#{scroll_region_upper} #{scroll_region_lower}").split(), ["0", "0", "1", "0", "29"])
        eq(open(a).read(), open(b).read())
    finally:
        m.close()


# ---- backslash commands at the prompt ----

def recvn(s, n):
    b = b""
    while len(b) < n:
        d = s.recv(n - len(b))
        if not d:
            raise AssertionError("connection ended after %r" % b)
        b += d
    return b


def client(port, host="127.0.0.1"):
    s = socket.create_connection((host, port), timeout=10 * busy())
    s.sendall(b"\x03\x00")
    eq(recvn(s, 1), b"\x03")
    return s


def sync(s, n):
    """The reply to a synchronous request of the long n: the long it holds."""
    body = b"\xf9" + struct.pack("<q", n)
    s.sendall(struct.pack("<BBHI", 1, 1, 0, 8 + len(body)) + body)
    h = recvn(s, 8)
    eq(h[:2], b"\x01\x02")
    b = recvn(s, struct.unpack("<I", h[4:])[0] - 8)
    eq(b[:1], b"\xf9")
    return struct.unpack("<q", b[1:])[0]


def refused(host, port):
    try:
        socket.create_connection((host, port), timeout=5).close()
    except OSError:
        return True
    return False


def t_port():
    t = started()
    child = 0
    try:
        t.ev("z.pg:{x+1}; z.po:{}; z.pc:{}")
        eq(val(t.ev("\\p x")), "")
        port = int(val(t.ev("\\p")))
        assert port > 0
        s = client(port)
        eq(sync(s, 41), 42)  # served while rdl waits at the prompt
        # a resize with no key: the wait goes on serving
        fcntl.ioctl(t.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 70, 0, 0))
        eq(sync(s, 1), 2)
        assert refused("127.0.0.2", port)  # loopback only
        for c in ("\\p 70000", "\\p -5001", "\\p 5001 300.1.1.1", "\\p 5001 somehost"):
            assert b"'domain" in t.ev(c), c
            eq(val(t.ev("\\p")), str(port))
        eq(sync(s, 2), 3)  # the old listener and its clients go on
        s.close()
        eq(val(t.ev("\\p %d 0.0.0.0" % port)), "")
        s = client(port, "127.0.0.2")
        eq(sync(s, 3), 4)
        s.close()
        # a shell child started while the port is open does not keep it
        out = val(t.ev("\\sleep 30 >/dev/null 2>&1 & echo $!"))
        child = int(re.search(r"\d+", out).group())
        eq(val(t.ev("\\p 0")), "")
        eq(val(t.ev("\\p")), "0")
        assert refused("127.0.0.1", port) and refused("127.0.0.2", port)
    finally:
        if child:
            try:
                os.kill(child, signal.SIGKILL)
            except OSError:
                pass
        t.close()


def t_timer_trace():
    t = started()
    try:
        t.ev("TT:0; z.ts:{TT::TT+1}")
        eq(val(t.ev("\\t 100")), "")
        eq(val(t.ev("\\t")), "100")
        end = time.time() + 20
        while int(val(t.ev("TT"))) < 3:  # ticks while the editor waits
            assert time.time() < end, "the timer did not fire"
            t.quiet(0.2)
        eq(val(t.ev("\\t 0")), "")
        box = t.ev("\\trace 1+1").decode().split("\r\n")
        eq(len(box), 9)
        eq(box[0], "2")
        border = "+" + "-" * 55 + "+"
        eq([box[i] for i in (1, 6, 8)], [border] * 3)
        for i, n in enumerate(["Parse", "Arena", "Execute", "Format"]):
            assert box[2 + i].startswith("| " + n) and len(box[2 + i]) == 57, box
        assert box[7].startswith("| Total: ") and len(box[7]) == 57, box
    finally:
        t.close()


def t_panel_commands():
    a, b = os.path.join(TMP, "stty_c"), os.path.join(TMP, "stty_d")
    cmd = "stty -g > %s; %s; echo RC=$?; stty -g > %s; echo DONE; sleep 20" % (
        a, hostcmd("-p", ZELKO_NO_SPINNER="1"), b)
    m = Tmux("sh -c %s" % shlex.quote(cmd))
    try:
        m.until(lambda r: len(r) > 27 and r[27].startswith("│ z)"))
        typed(m, "\\trace 1+1")
        r = m.until(lambda r: sum("+" + "-" * 55 + "+" in x for x in r[:26]) == 3)
        text = "\n".join(r[:26])
        for n in ("| Parse", "| Arena", "| Execute", "| Format", "| Total: "):
            assert n in text, text
        typed(m, "\\\\")
        r = m.until(lambda r: any(x.startswith("DONE") for x in r))
        assert "RC=0" in r, r
        assert m.run("display", "-p", "#{alternate_on}").strip() == "0"
        assert open(a).read() == open(b).read()
    finally:
        m.close()


def t_panel_viewer():
    """\\v in the panel at 80 columns: the whole table, kept across a resize."""
    m = Tmux(hostcmd("-p", ZELKO_NO_SPINNER="1"))
    try:
        m.until(lambda r: len(r) > 27 and r[27].startswith("│ z)"))
        typed(m, "vwt:([]a:!1234567;b:1234567#1.5;c:1234567#`x)")
        typed(m, "\\v")
        want = "| vwt  | Table | 1,234,567 x 3  |"

        def whole(r):
            t = [x for x in r if x.startswith(("+-", "| "))]
            return len(t) >= 5 and any(x.startswith(want) for x in t) and \
                t[0].startswith("+------+") and len(set(len(x) for x in t[-5:])) == 1
        m.until(whole)
        m.run("resize-window", "-x", "90", "-y", "40")
        m.until(lambda r: len(r) >= 40 and r[39].startswith("zelko") and whole(r))
        m.run("resize-window", "-x", "80", "-y", "30")
        m.until(lambda r: r[29].startswith("zelko") and whole(r))
    finally:
        m.close()


def cols(s):
    """Terminal columns of s by Python's Unicode tables, not the host's."""
    return sum(0 if unicodedata.combining(c) else
               2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in s)


AST_FIT = 't:("价格数据";"数量";"cafe\u0301";"时间戳")'
AST_CUT = 'x:"' + "数据分析" * 8 + '"'  # 68 columns: cut to 55 and "…"


def ast_box(r, src):
    """The \\ast header on screen r: three lines of 65 columns with the right
    frame in one column, then Root and branches from column 0."""
    tops = [i for i, x in enumerate(r) if x.startswith("┌── AST Visualization")]
    for i in tops:
        box = r[i:i + 3]
        if len(box) < 3 or not box[1].startswith("│ Expr: " + src[:12]):
            continue
        tree = []
        for x in r[i + 4:]:
            if not re.match(r"(│   |    )*[├└]── ", x):
                break
            tree.append(x)
        if r[i + 3:i + 4] != ["Root"] or not tree:
            continue  # not all drawn yet
        assert [cols(x) for x in box] == [65] * 3, box
        assert box[0].endswith("┐") and box[1].endswith("│") and box[2] == "└" + "─" * 63 + "┘", box
        assert tree[0].startswith("└── Binary Op : :"), r[i:i + 8]
        return box, tree
    return None


def t_ast_wide():
    """\\ast of CJK expressions at 80 columns: the box 65 columns, the
    branches under it; in the panel, with \\v's table, across a resize."""
    m = Tmux(hostcmd(ZELKO_NO_SPINNER="1"))
    try:
        m.until(lambda r: any(x.startswith("z)") for x in r))
        typed(m, "\\ast " + AST_FIT)
        box, tree = ast_box(m.until(lambda r: ast_box(r, AST_FIT)), AST_FIT)
        assert box[1] == "│ Expr: " + AST_FIT + " " * (56 - cols(AST_FIT)) + "│", box
        assert [x.split(" : ")[0] for x in tree] == [
            "└── Binary Op", "    ├── Var", "    └── List", "        ├── Vector", "        ├── Vector",
            "        ├── Vector", "        └── Vector"], tree
        assert '"价格数据" (String[12])' in tree[3], tree
        typed(m, "\\ast " + AST_CUT)
        box, _ = ast_box(m.until(lambda r: ast_box(r, AST_CUT)), AST_CUT)
        assert box[1] == "│ Expr: " + AST_CUT[:29] + "…│", box
    finally:
        m.close()
    m = Tmux(hostcmd("-p", ZELKO_NO_SPINNER="1"))
    try:
        m.until(lambda r: len(r) > 27 and r[27].startswith("│ z)"))
        typed(m, "vwt:([]a:!1234567;b:1234567#1.5;c:1234567#`x)")
        typed(m, "цена:1 2 3")  # two bytes a letter: padded by columns
        typed(m, "\\ast " + AST_FIT)
        typed(m, "\\v")
        want = r"\| vwt +\| Table +\| 1,234,567 x 3 +\| "

        def both(r):
            t = [x for x in r if x.startswith(("+-", "| "))]
            return ast_box(r, AST_FIT) and len(t) >= 6 and any(re.match(want, x) for x in t) and \
                any(x.startswith("| цена ") for x in t) and t[0].startswith("+------+") and \
                len(set(cols(x) for x in t)) == 1
        m.until(lambda r: both(r[:26]))
        m.run("resize-window", "-x", "90", "-y", "40")
        m.until(lambda r: len(r) >= 40 and r[39].startswith("zelko") and both(r[:36]))
        m.run("resize-window", "-x", "80", "-y", "30")
        m.until(lambda r: r[29].startswith("zelko") and both(r[:26]))
    finally:
        m.close()


def t_script_backslash():
    """In a script, a backslash line is one command whatever brackets it holds."""
    f = os.path.join(TMP, "bs.zk")
    with open(f, "w") as o:
        o.write("\\echo '([{'\n1+1\n\\d .sx\n\\d\n")
    p = subprocess.run([HOST, f], capture_output=True, env=env(), timeout=20 * busy())
    eq((p.returncode, p.stdout), (0, b',"([{"\n2\n`sx\n'))


def t_stdout_gone():
    """A script whose reader leaves (zelko script | head -1) ends as the
    host's own printing would, by SIGPIPE, at the first write that fails:
    no 'io for each later write, no later statement run."""
    f = os.path.join(TMP, "many.zk")
    mark = os.path.join(TMP, "after")
    with open(f, "w") as o:
        o.write('1 "first\\n";\n')
        o.write('{1 (100#"x"),"\\n"}\'!100000;\n')  # 10 MB: the pipe fills, the reader leaves
        o.write('1 "more\\n";\n' * 5)
        o.write('"%s" 1: "ran";\n' % mark)
    p = subprocess.Popen([HOST, f], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env())
    try:
        eq(p.stdout.readline(), b"first\n")
        p.stdout.close()
        err = p.stderr.read()
        eq((p.wait(20 * busy()), err, os.path.exists(mark)), (-signal.SIGPIPE, b"", False))
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


def main():
    tests = [(n, f) for n, f in globals().items() if n.startswith("t_") and callable(f)]
    if not shutil.which("tmux"):
        print("tmux missing: screen tests skipped")
        tests = [(n, f) for n, f in tests if n not in ("t_panel_screen", "t_panel_restores", "t_panel_commands",
                                                   "t_panel_viewer", "t_ast_wide", "t_panel_interrupted")]
    want = sys.argv[2:]
    bad = 0
    for n, f in tests:
        if want and n not in want:
            continue
        t0 = time.time()
        try:
            f()
            print("ok   %-18s %.2fs" % (n, time.time() - t0))
        except Exception as e:  # noqa: BLE001 - report and go on
            bad += 1
            # the line that failed: a bare assert says nothing else
            at = [f"{x.lineno}" for x in traceback.extract_tb(e.__traceback__) if x.filename == __file__]
            print("FAIL %-18s line %s: %s %s" % (n, ",".join(at), type(e).__name__, e))
    cleanup()
    print("%d failed" % bad)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
