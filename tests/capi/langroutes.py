#!/usr/bin/env python3
"""Every tests/lang case file run by the example host both as a script and
by loading it (\\l) in the same host: the same statements must run, with
the same errors, and leave the same globals.

langroutes.py HOST LANGDIR

A file's cases are cut into scripts after each case that fails as
intended (laid out with CR LF line ends and block comments here and
there), so that a load, which stops at its first error, hides none of
the cases after it.  Route one runs the scripts joined as one script
(`HOST all.zk`); route two runs a script of `\\l` lines, one per part.
Both end with the same lines, run by the host itself, printing `-8!` of
every name a case assigns, so the state the statements left is compared
byte for byte.  The host prints a value on one line where a load prints a
list's items on lines of their own, and a load ends a failed script with
an empty line: both are undone before comparing."""
import ctypes
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from docrun import load as busy  # noqa: E402

host, langdir = sys.argv[1], sys.argv[2]
NAME = re.compile(r"(?<![A-Za-z0-9_.`])([A-Za-z][A-Za-z0-9_]*)\s*:(?!:)")


def cases(path):
    out = []
    for line in open(path, encoding="utf-8", errors="surrogateescape"):
        line = line.rstrip("\n")
        if not line or line.startswith("/ "):
            continue
        src, want = line.split(" -> ", 1)
        out.append((src, want))
    return out


def canon(text):
    # A load prints the items of a list on lines of their own, the later
    # ones after a blank: joined back, as the host prints them.
    return [l for l in text.replace("\n ", ";").split("\n") if l]


def lay(src, k):
    # The k-th case as the script holds it: every other one ends its lines
    # with CR LF, and every third comes after a block comment holding its
    # own text, which neither route may run.
    text = src + "\n"
    if k % 3 == 1:
        text = "/\n" + src + "\n\\\n" + text
    return text.replace("\n", "\r\n") if k % 2 else text


_prctl, ME = ctypes.CDLL(None).prctl, os.getpid()


def tied():
    """In the host's process before it runs: SIGKILL when this script
    ends, so a run killed by ctest's timeout leaves no host behind (one
    that ended before the tie took is caught by the parent's change)."""
    _prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL
    if os.getppid() != ME:
        os._exit(127)


def run(script, env):
    # A host that outlasts its bound hung: the bound grows with the load.
    p = subprocess.run([host, script], capture_output=True, env=env, timeout=120 * busy(), preexec_fn=tied)
    return p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")


def check(path, d, env):
    cs = cases(path)
    parts, names = [[]], []
    for src, want in cs:
        parts[-1].append(src)
        if want.startswith("'"):
            parts.append([])
        for n in NAME.findall(src):
            if n not in names:
                names.append(n)
    parts = [p for p in parts if p]
    files, k = [], 0
    for i, p in enumerate(parts):
        f = os.path.join(d, "p%03d.zk" % i)
        text = ""
        for src in p:
            text += lay(src, k)
            k += 1
        with open(f, "w", encoding="utf-8", errors="surrogateescape") as o:
            o.write(text)
        files.append(f)
    tail = "".join("-8!%s\n" % n for n in names)
    joined = "".join(open(f, encoding="utf-8", errors="surrogateescape").read() for f in files)
    with open(os.path.join(d, "all.zk"), "w", encoding="utf-8", errors="surrogateescape") as o:
        o.write(joined + tail)
    with open(os.path.join(d, "load.zk"), "w") as o:
        o.write("".join("\\l %s\n" % f for f in files) + tail)
    a = canon(run(os.path.join(d, "all.zk"), env))
    b = canon(run(os.path.join(d, "load.zk"), env))
    if a == b:
        return True
    for i, (x, y) in enumerate(zip(a + [""] * len(b), b + [""] * len(a))):
        if x != y:
            print("%s: the routes differ at output line %d:\n  as a script: %s\n  by \\l:       %s"
                  % (os.path.basename(path), i + 1, x, y))
            break
    return False


env = dict(os.environ, ZELKO_DIAG="0", ZELKO_THREADS="2")
fails = 0
files = sorted(f for f in os.listdir(langdir) if f.endswith(".cases"))
for f in files:
    with tempfile.TemporaryDirectory() as d:
        fails += not check(os.path.join(langdir, f), d, env)
print("%d passed, %d failed" % (len(files) - fails, fails))
sys.exit(fails != 0)
