#!/usr/bin/env python3
"""Runs every example of the Markdown files under docs/ and compares what
it prints with the text written beside it, so the documents cannot drift
from the engine.

docrun.py HOST LIBDIR PYDIR INCLUDE DOCS [CC] [--write] [FILE.md ...]

The blocks that run:

  ```zk       statements, each line indented by two spaces (a statement
              continued over lines keeps the indent on each); the lines
              below one, not indented, are what the example host prints
              for it.  An error is shown by its first line ('type); the
              lines the host prints under it to place the error (the
              statement again and a caret) are left out.
  ```c        a whole program, compiled against the public header and the
              library; the ```output block right after it holds what it
              prints.
  ```python   a whole script, run with the built module on its path; the
              ```output block right after it holds what it prints.

Any other block (```sh and the rest) is for the reader only.  All zk
blocks of one file run in order in one fresh host process, fed as one
script: after each statement a marker statement prints a line of its own,
which splits the output per statement.  Every file runs in a fresh
scratch directory holding a copy of docs/data as data/, removed afterwards
whatever happens; a run longer than its bound (scaled by the machine's
load) is killed with its whole process group and fails naming the
statement it was in.  --write puts what the engine printed in place of
the written answers (for the person writing examples: read the result
before keeping it); files named on the command line restrict the run to
them.

docrun.py --table LIB REFDIR

Checks the reference against the tables the library was built with: the
builtin names (the packed names of the builtin table) and the shown names
of the verb and adverb tables, read from the library's own symbols and
data.  Every name needs an entry, a heading of the form

  ### builtin `csvr`: ...     ### monad `+`: ...     ### dyad `+`: ...
  ### triad `?`: ...          ### adverb `/`: ...

every entry a name, and every entry a zk example before the next
heading: each list is printed when not empty."""
import concurrent.futures
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

MARK = "`zkDocMark"
FENCE = re.compile(r"^```(\S*)\s*$")


# ---------------------------------------------------------------- parsing

def opens(line, st):
    """The host's rule for what a script line leaves open for the next
    (brackets, a string, a block comment): st is [depth, in string, in
    comment], updated in place.  The host uses it to join the lines of one
    statement, so the runner cuts statements where the host does."""
    if st[2]:
        st[2] = line.rstrip("\r") != "\\"
        return
    i, n = 0, len(line)
    while i < n:
        c = line[i]
        if st[1]:
            if c == "\\" and i + 1 < n:
                i += 1
            elif c == '"':
                st[1] = False
        elif c == '"':
            st[1] = True
        elif c == "/" and (i == 0 or line[i - 1] in " \t\r"):
            st[2] = i + 1 == n
            break
        elif c in "([{":
            st[0] += 1
        elif c in ")]}":
            st[0] -= 1
        i += 1


def blocks(path):
    """The fenced blocks of a Markdown file: (kind, first line number,
    lines), fences at the line's start only."""
    out, cur = [], None
    with open(path, encoding="utf-8") as f:
        for no, line in enumerate(f, 1):
            line = line.rstrip("\n")
            m = FENCE.match(line)
            if cur is None:
                if m:
                    cur = (m.group(1), no + 1, [])
            elif line.startswith("```"):
                out.append(cur)
                cur = None
            else:
                cur[2].append(line)
    if cur is not None:
        out.append((cur[0], cur[1], None))
    return out


class Stmt:
    def __init__(self, src, line):
        self.src, self.line, self.want, self.got = src, line, [], None


def statements(kind_lines, line, errs, path):
    """The statements of one zk block with the answers written under
    them."""
    out, st = [], [0, False, False]
    for i, l in enumerate(kind_lines):
        no = line + i
        if l.startswith("  "):
            body = l[2:]
            if out and not out[-1].want and (st[0] > 0 or st[1] or st[2]):
                out[-1].src += "\n" + body
            else:
                out.append(Stmt(body, no))
                st = [0, False, False]
                if body.startswith("\\"):  # a command is one line: brackets in it open nothing
                    continue
            opens(body, st)
        elif not out:
            errs.append("%s:%d: a zk block must begin with a statement (two spaces in): %s"
                        % (path, no, l))
        elif st[0] > 0 or st[1] or st[2]:
            errs.append("%s:%d: statement at line %d is still open (a bracket, string or "
                        "comment) where its answer begins" % (path, no, out[-1].line))
            st = [0, False, False]
            out[-1].want.append(l)
        else:
            out[-1].want.append(l)
    return out


def parse(path, errs):
    """(zk statements, C and Python examples) of a file; the examples are
    (kind, code line, code, output line, wanted output lines)."""
    stmts, progs = [], []
    bs = blocks(path)
    for i, (kind, line, lines) in enumerate(bs):
        if lines is None:
            errs.append("%s:%d: block not closed" % (path, line - 1))
            continue
        if kind == "zk":
            stmts += statements(lines, line, errs, path)
        elif kind in ("c", "python"):
            nxt = bs[i + 1] if i + 1 < len(bs) else None
            if not nxt or nxt[0] != "output" or nxt[2] is None:
                errs.append("%s:%d: a %s example needs an ```output block right after it"
                            % (path, line - 1, kind))
                continue
            progs.append((kind, line, "\n".join(lines) + "\n", nxt[1], nxt[2]))
    return stmts, progs


# ---------------------------------------------------------------- running

def load():
    """How many times over the machine's cores are asked for, at least 1."""
    try:
        with open("/proc/loadavg") as f:
            p = f.read().split()
        l1, run = float(p[0]), int(p[3].split("/")[0])
    except (OSError, ValueError, IndexError):
        l1 = run = 0
    return max(1.0, max(l1, run) / (os.cpu_count() or 1))


def bound():
    return float(os.environ.get("DOCRUN_BOUND", "60")) * load()


def execute(argv, cwd, env):
    """(exit status, or None when killed at the bound; output with standard
    error merged in order; the bound in seconds).  The child leads its own
    process group, so a process it started goes with it."""
    lim = bound()
    p = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        out, _ = p.communicate(timeout=lim)
        rc = p.returncode
    except subprocess.TimeoutExpired:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        out, _ = p.communicate()
        rc = None
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    return rc, out.decode("utf-8", "replace"), lim


def unplace(lines):
    """Drops the lines that place an error (the statement again, a caret:
    each begins with a blank) after the error's own line."""
    out, err = [], False
    for l in lines:
        if err and l.startswith(" "):
            continue
        err = l.startswith("'")
        out.append(l)
    return out


def trim(lines):
    return [l.rstrip() for l in lines]


class Ctx:
    def __init__(self, a):
        self.host, self.lib, self.py, self.inc, self.docs = map(os.path.abspath, a[:5])
        self.cc = a[5] if len(a) > 5 else os.environ.get("CC", "cc")
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
        env.update(ZELKO_DIAG="0", ZELKO_THREADS="2", LC_ALL="C.UTF-8")
        self.env = env


def run_zk(ctx, stmts, d, path):
    if not stmts:
        return []
    script = os.path.join(os.path.dirname(d), "s.zk")
    with open(script, "x", encoding="utf-8") as f:
        for s in stmts:
            f.write(s.src + "\n" + MARK + "\n")
    rc, out, lim = execute([ctx.host, script], d, ctx.env)
    os.unlink(script)
    parts, cur = [], []
    for l in out.split("\n"):
        if l == MARK:
            parts.append(cur)
            cur = []
        else:
            cur.append(l)
    for s, got in zip(stmts, parts):
        s.got = unplace(got)
    errs = []
    if len(parts) < len(stmts):
        s = stmts[len(parts)]
        why = "was still running at the bound of %.0f s" % lim if rc is None else \
            "ended the host (status %s)" % rc
        tail = [l for l in cur if l]
        errs.append("%s:%d: statement %s\n  %s%s" % (path, s.line, s.src, why,
                    "".join("\n  | " + l for l in tail[-10:])))
    return errs


def run_prog(ctx, kind, code, d):
    if kind == "c":
        src, exe = os.path.join(os.path.dirname(d), "p.c"), os.path.join(os.path.dirname(d), "p")
        with open(src, "x") as f:
            f.write(code)
        rc, out, _ = execute([ctx.cc, "-o", exe, src, "-I", ctx.inc, "-L", ctx.lib,
                              "-Wl,-rpath," + ctx.lib, "-lzelko", "-lm"], d, ctx.env)
        os.unlink(src)
        if rc != 0:
            return ["(does not compile)"] + out.rstrip("\n").split("\n")
        rc, out, lim = execute([exe], d, ctx.env)
        os.unlink(exe)
    else:
        src = os.path.join(os.path.dirname(d), "p.py")
        with open(src, "x") as f:
            f.write(code)
        env = dict(ctx.env, PYTHONPATH=ctx.py, PYTHONUNBUFFERED="1")
        rc, out, lim = execute([sys.executable, src], d, env)
        os.unlink(src)
    lines = out.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if rc is None:
        lines.append("(killed at the bound of %.0f s)" % lim)
    elif rc != 0:
        lines.append("(exit status %d)" % rc)
    return lines


def show(want, got):
    def lines(ls):
        return "".join("      %s\n" % l for l in ls) or "      (nothing)\n"
    return "\n    expected:\n" + lines(want) + "    got:\n" + lines(got)


def check(ctx, path, write):
    """The failures of one file, each a text naming its place."""
    errs = []
    stmts, progs = parse(path, errs)
    if not stmts and not progs:
        return errs
    # the examples' working directory, with the runner's own files beside
    # it rather than in it, so that listing it shows only what they made
    top = tempfile.mkdtemp(prefix="docrun.")
    d = os.path.join(top, "w")
    try:
        os.mkdir(d)
        data = os.path.join(ctx.docs, "data")
        if os.path.isdir(data):
            shutil.copytree(data, os.path.join(d, "data"))
        errs += run_zk(ctx, stmts, d, path)
        pgot = [run_prog(ctx, k, c, d) for k, _, c, _, _ in progs]
    finally:
        shutil.rmtree(top, ignore_errors=True)
    for s in stmts:
        if s.got is not None and trim(s.got) != trim(s.want):
            errs.append("%s:%d: statement %s%s" % (path, s.line, s.src.replace("\n", "\n  "),
                                                    show(s.want, s.got)))
    for (kind, line, _, oline, want), got in zip(progs, pgot):
        if trim(got) != trim(want):
            errs.append("%s:%d: the %s example's output (line %d)%s" % (path, line - 1, kind,
                                                                      oline, show(want, got)))
    if write:
        rewrite(path, stmts, progs, pgot)
    return errs


def rewrite(path, stmts, progs, pgot):
    """The file with every answer replaced by what was printed."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    cuts = []  # (first line index, end index, new lines), from the file's end backwards
    for s in stmts:
        if s.got is None:
            continue
        first = s.line - 1 + s.src.count("\n") + 1
        end = first + len(s.want)
        cuts.append((first, end, trim(s.got)))
    for (kind, line, _, oline, want), got in zip(progs, pgot):
        cuts.append((oline - 1, oline - 1 + len(want), trim(got)))
    for a, b, new in sorted(cuts, reverse=True):
        lines[a:b] = new
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def docs_main(args):
    write = "--write" in args
    args = [a for a in args if a != "--write"]
    named = [a for a in args[5:] if a.endswith(".md")]
    args = [a for a in args if not a.endswith(".md")]
    ctx = Ctx(args)
    files = named or sorted(os.path.join(r, f) for r, _, fs in os.walk(ctx.docs)
                            for f in fs if f.endswith(".md"))
    t0 = time.time()
    with concurrent.futures.ThreadPoolExecutor(4) as ex:
        res = list(ex.map(lambda p: check(ctx, p, write), files))
    fails = 0
    for p, errs in zip(files, res):
        for e in errs:
            print(e)
        fails += bool(errs)
    print("%d passed, %d failed (%.1f s)" % (len(files) - fails, fails, time.time() - t0))
    return fails != 0


# ---------------------------------------------------------------- tables

class Elf:
    """The few parts of an ELF64 little-endian shared library needed to
    read a table of the engine: its symbols (.symtab, kept by the build's
    debug info) and the relocations that fill a table of pointers."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.b = f.read()
        b = self.b
        if b[:4] != b"\x7fELF" or b[4] != 2 or b[5] != 1:
            raise ValueError("%s: not a 64-bit little-endian ELF file" % path)
        shoff, = struct.unpack_from("<Q", b, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", b, 0x3A)
        self.sec = [struct.unpack_from("<IIQQQQIIQQ", b, shoff + i * shentsize) for i in range(shnum)]
        self.syms, self.rel = {}, {}
        for s in self.sec:
            if s[1] == 2:  # SHT_SYMTAB
                strs = self.sec[s[6]]
                for o in range(s[4], s[4] + s[5], 24):
                    nm, info, _, shndx, val, size = struct.unpack_from("<IBBHQQ", b, o)
                    if nm and shndx:
                        self.syms[self.cstr(strs[4] + nm)] = (val, size)
            elif s[1] == 4:  # SHT_RELA: only the relative ones fill data tables
                for o in range(s[4], s[4] + s[5], 24):
                    off, info, add = struct.unpack_from("<QQq", b, o)
                    if (info & 0xFFFFFFFF) in (8, 1027):  # R_X86_64_RELATIVE, R_AARCH64_RELATIVE
                        self.rel[off] = add

    def cstr(self, o):
        return self.b[o:self.b.index(b"\0", o)].decode("utf-8", "replace")

    def off(self, addr):
        for s in self.sec:
            if s[1] != 8 and s[3] <= addr < s[3] + s[5]:  # not NOBITS
                return addr - s[3] + s[4]
        raise ValueError("address %#x is in no section of the file" % addr)

    def sym(self, name):
        if name not in self.syms:
            raise KeyError("symbol %s not in the library (built without its symbol table?)" % name)
        return self.syms[name]

    def words(self, name):
        a, size = self.sym(name)
        return struct.unpack_from("<%dI" % (size // 4), self.b, self.off(a))

    def strings(self, name):
        a, size = self.sym(name)
        out = []
        for k in range(size // 8):
            p = a + 8 * k
            tgt = self.rel.get(p)
            if tgt is None:  # a packed relocation keeps its addend in place
                tgt, = struct.unpack_from("<Q", self.b, self.off(p))
            out.append(self.cstr(self.off(tgt)))
        return out


def mangled(name, n):
    return "_ZN2zk%d%sE" % (len(name), name) if n else name


def names(lib):
    """The (kind, name) pairs the reference must hold, from the library."""
    e = Elf(lib)
    want = []
    for w in e.words(mangled("bnm", 1)):
        n = struct.pack("<I", w).rstrip(b"\0").decode()
        if ("builtin", n) not in want:
            want.append(("builtin", n))
    glyph = re.compile(r"^[^A-Za-z]+$")
    for kind, tab in (("monad", "vn1"), ("dyad", "vn2"), ("triad", "vn8")):
        for g in e.strings(mangled(tab, 1)):
            if g and glyph.match(g) and (kind, g) not in want:
                want.append((kind, g))
    for g in e.strings(mangled("adg", 1)):
        want.append(("adverb", g))
    return want


HEAD = re.compile(r"^###\s+(builtin|monad|dyad|triad|adverb)\s+`([^`]+)`")


def entries(refdir):
    """The entries' places by (kind, name), and the places of those with no
    zk example before the next heading."""
    have, bare = {}, []
    for r, _, fs in os.walk(refdir):
        for f in sorted(fs):
            if f.endswith(".md"):
                p = os.path.join(r, f)
                cur = None
                with open(p, encoding="utf-8") as fh:
                    for no, l in enumerate(fh, 1):
                        m = HEAD.match(l)
                        if m or l.startswith("#"):
                            if cur:
                                bare.append(cur)
                            cur = None
                        if m:
                            cur = "%s:%d" % (p, no)
                            have.setdefault((m.group(1), m.group(2)), cur)
                        elif cur and l.rstrip() == "```zk":
                            cur = None
                if cur:
                    bare.append(cur)
    return have, bare


def table_main(args):
    lib, refdir = args
    want = names(lib)
    have, bare = entries(refdir)
    miss = [k for k in want if k not in have]
    extra = sorted((v, k) for k, v in have.items() if k not in want)
    for kind, n in miss:
        print("no entry for %s `%s`" % (kind, n))
    for where, (kind, n) in extra:
        print("%s: an entry for %s `%s`, which the engine does not have" % (where, kind, n))
    for where in bare:
        print("%s: an entry without a zk example" % where)
    print("%d names, %d without an entry, %d entries without a name, %d without an example"
          % (len(want), len(miss), len(extra), len(bare)))
    return bool(miss or extra or bare)


if __name__ == "__main__":
    a = sys.argv[1:]
    if a[:1] == ["--table"]:
        sys.exit(table_main(a[1:]))
    if len(a) < 5:
        sys.exit(__doc__)
    sys.exit(docs_main(a))
