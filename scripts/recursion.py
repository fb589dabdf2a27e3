#!/usr/bin/env python3
"""The engine's recursion, from the compiler's call graph and the build's
objects, against the list kept in tests/recursion.txt.

  scripts/recursion.py BUILD_DIR [LIST]      check (exit 1 on a finding)
  scripts/recursion.py BUILD_DIR --list [LIST]  every recursive function and its guard

BUILD_DIR is a GCC build configured with -DZK_CALLGRAPH=ON: each object
of the engine (zkcore, libzelko) and of the Python module has its call
graph beside it (FILE.o -> FILE.ci, from -fcallgraph-info).  The graphs of
all of them are merged (a function of internal linkage is named with its
file).  Calls through pointers (the verb and builtin tables, kernels
handed to the walks, std::function) are in the graph only as a call to
somewhere: the objects tell which functions have their address taken (a
table's slot, an address passed or kept in code: scripts/objscan.py), and
which globals hold them (a table's initializer, or code that stores a
function's address into a global: a pointer a walker is later handed
from there reaches what was stored), and
each call through a pointer is drawn to every one of them whose number
of parameters matches the call's arguments (read at the call's place in
the source; to all of them where that cannot be read).  Every function
in a cycle (one that can call itself, directly or through others) must
have a line in the list:

  NAME  GUARD  [why]

NAME is the function as the compiler shows it without its return type,
prefixed with its file when it is local to one ("src/list/join.cpp:
zk::{anonymous}::pshk(zk::V, zk::V, zk::J, zk::J)").  GUARD is

  stack    every cycle through the function passes a call that a
           native-stack check guards, read from the compiled code
           (scripts/guardflow.py): on every path from the caller's entry
           to that call, the code tests the check's answer (what stklow
           and its kin compute from the stack pointer, or what one of the
           `ask NAME` functions returns where it is not inline) and
           leaves on one side without reaching the call.  An answer only
           noted, a check after the call, or one in an inline helper whose
           answer the caller drops guards nothing.  A call through a
           pointer is held to its function's own check, where one is.
  bounded  its cycles pass no check but their depth does not follow the
           data (a second dispatch after a conversion, a fixed number of
           levels, a depth counter): the reason follows, and names a test
           that exercises the bound, `(test: Suite.Name)` or `(test:
           tests/FILE: TEXT)`, which must exist (and hold TEXT); a
           placeholder, `(test: none named yet)`, is refused.
  open     refused: each recursive function is shown checked or bounded.

A listed function that is no longer recursive is reported, not failed.
A call through a pointer got from dlsym (a plugin's init), through a
function-pointer member of a struct the host hands over (the release of
an Arrow array or schema, a producer's for one the engine imports),
through a hook the host sets (a variable the library exports that is a
function or untyped pointer, zk_ext_*, called by name or by a function
that reads it; a global where an exported function keeps a function
pointer the host registered, as zk_ext_verb does), or through a cast of
a number (a native function's address kept in a value), reaches the
host, which may call back through any entry of the C interface: a
cycle.
Not drawn: calls back from the C library (qsort's comparator, a thread's
start), which the engine does not use to recurse.
"""
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guardflow  # noqa: E402
import objscan  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGETS = ("zkcore.dir", "zelko.dir", "_zelko.dir")

NODE = re.compile(r'^node: \{ title: "([^"]*)" label: "((?:[^"\\]|\\.)*)"')
EDGE = re.compile(r'^edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"')
EDGE_AT = re.compile(r'label: "([^"]*)" \}')


def graphs(build):
    """The .ci files of the engine's and the module's objects; fails when
    an object has none or an older one (a compiler cache hit writes no
    call graph)."""
    found, stale = [], []
    for top, _, files in os.walk(os.path.join(build, "CMakeFiles")):
        if not any(t in top.split(os.sep) for t in TARGETS):
            continue
        for f in files:
            if not f.endswith(".o"):
                continue
            o = os.path.join(top, f)
            ci = o[:-2] + ".ci"
            if not os.path.exists(ci) or os.path.getmtime(ci) + 60 < os.path.getmtime(o):
                stale.append(o)
            else:
                found.append(ci)
    return found, stale


def rel(path):
    p = os.path.normpath(path)
    return os.path.relpath(p, ROOT) if p.startswith(ROOT + os.sep) else p


def plain(label):
    """The function's name and parameters, without the return type."""
    s = label.split("\\n")[0]
    depth, cut = 0, 0
    # The name starts after the last blank outside brackets before the
    # parameter list (the first '(' outside template brackets).
    for i, c in enumerate(s):
        if c in "<[":
            depth += 1
        elif c in ">]":
            depth -= 1
        elif c == "(" and depth == 0:
            break
        elif c == " " and depth == 0:
            cut = i + 1
    return s[cut:]


def unalias(title):
    """A function's local alias (its own calls under -fPIC) is the function."""
    if title.endswith(".localalias"):
        return title.rsplit(":", 1)[-1][:-len(".localalias")]
    return title


def load(files):
    """The merged graph: names {title: shown name}, edges {title: {title}},
    locs {title: where it is defined}, ind {title: [where it calls
    through a pointer]}."""
    names, edges, locs, ind = {}, {}, {}, {}
    units = {}  # a unit's path as compiled -> its path in the tree (from where its object lies)
    for ci in files:
        with open(ci, errors="replace") as f:
            for line in f:
                if line.startswith("graph:") and ".dir" + os.sep in ci:
                    m = re.match(r'^graph: \{ title: "([^"]*)"', line)
                    if m:
                        units[m.group(1)] = ci.split(".dir" + os.sep, 1)[1][:-3]
                    continue
                m = NODE.match(line)
                if m:
                    title, label = m.groups()
                    title = unalias(title)
                    if title == "__indirect_call":
                        continue
                    n = plain(label)
                    if ":_Z" in title or (":" in title and not title.startswith("_Z")):
                        u = title.rsplit(":", 1)[0]
                        n = units.get(u, rel(u)) + ": " + n  # local to its file
                    names.setdefault(title, n)
                    if "\\n" in label and "shape : ellipse" not in line:  # defined here
                        locs[title] = label.split("\\n")[1]
                    continue
                m = EDGE.match(line)
                if m:
                    a, b = unalias(m.group(1)), unalias(m.group(2))
                    if b == "__indirect_call":
                        e = EDGE_AT.search(line)
                        ind.setdefault(a, []).append(e.group(1) if e else "")
                    else:
                        edges.setdefault(a, set()).add(b)
    return names, edges, locs, ind


def sccs(nodes, edges):
    """Tarjan's components, without recursion."""
    index, low, on, st, out, n = {}, {}, set(), [], [], 0
    for root in nodes:
        if root in index:
            continue
        work = [(root, iter(sorted(edges.get(root, ()))))]
        index[root] = low[root] = n
        n += 1
        st.append(root)
        on.add(root)
        while work:
            v, it = work[-1]
            w = next(it, None)
            if w is None:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[v])
                if low[v] == index[v]:
                    c = []
                    while True:
                        x = st.pop()
                        on.discard(x)
                        c.append(x)
                        if x == v:
                            break
                    out.append(c)
            elif w not in index:
                index[w] = low[w] = n
                n += 1
                st.append(w)
                on.add(w)
                work.append((w, iter(sorted(edges.get(w, ())))))
            elif w in on:
                low[v] = min(low[v], index[w])
    return out


def cycle_in(nodes, edges):
    """A cycle among nodes, as a list, or None."""
    sub = {v: [w for w in edges.get(v, ()) if w in nodes] for v in nodes}
    for c in sccs(sorted(nodes), sub):
        if len(c) > 1 or c[0] in sub[c[0]]:
            return c
    return None


NOTEST = "(test: none named yet)"


def read_list(path):
    asks, entries, bad = [], {}, []
    with open(path) as f:
        for no, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            if line.startswith("ask "):
                asks.append(line[4:].strip())
                continue
            m = re.match(r"^(.*?)\s{2,}(stack|bounded|open)\b\s*(.*)$", line)
            if not m:
                bad.append("%s:%d: no NAME  GUARD here: %s" % (path, no, line))
                continue
            name, guard, why = m.groups()
            if guard == "open":
                bad.append("%s:%d: an open entry: show it checked (stack) or bounded, naming the test that drives "
                           "it deep: %s" % (path, no, name.strip()))
            if guard == "bounded":
                if not why:
                    bad.append("%s:%d: a bounded entry says why" % (path, no))
                elif NOTEST in why:
                    bad.append("%s:%d: a bounded entry names the test that exercises its bound, not %s: %s"
                               % (path, no, NOTEST, name.strip()))
                else:
                    bad += ["%s:%d: %s" % (path, no, e) for e in test_named(why)]
            entries[name.strip()] = guard
    return asks, entries, bad


# A case's text may nest parentheses (three levels are read).
TESTREF = re.compile(r"\(tests?: ((?:[^()]|\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*\))*)\)")
GTEST = re.compile(r"^(\w+)\.(\w+)$")


def test_named(why):
    """What is wrong with the tests a bounded entry names: each names at
    least one, as `(test: Suite.Name)` (a GoogleTest case under tests/) or
    `(test: tests/FILE: TEXT)` (TEXT found in that file), several joined
    by ` ; `."""
    refs = TESTREF.findall(why)
    if not refs:
        return ["a bounded entry names the test that exercises its bound, (test: Suite.Name) or "
                "(test: tests/FILE: TEXT): %s" % why]
    out = []
    for ref in refs:
        for t in ref.split(" ; "):
            t = t.strip()
            m = GTEST.match(t)
            if m:
                pat = re.compile(r"\bTEST(?:_F|_P)?\(\s*%s\s*,\s*%s\s*\)" % m.groups())
                if not any(pat.search(src) for src in test_sources()):
                    out.append("no test %s under tests/" % t)
                continue
            f, _, text = t.partition(": ")
            p = os.path.join(ROOT, f)
            if not f.startswith("tests/") or not os.path.isfile(p):
                out.append("no test file %s" % f)
            elif text and text not in open(p, errors="replace").read():
                out.append("%s does not hold %r" % (f, text))
    return out


_tsrc = []


def test_sources():
    if not _tsrc:
        for top, _, files in os.walk(os.path.join(ROOT, "tests")):
            for f in files:
                if f.endswith((".cpp", ".c", ".h")):
                    _tsrc.append(open(os.path.join(top, f), errors="replace").read())
    return _tsrc


# ---- calls through pointers ----

def ci_title(ci):
    with open(ci, errors="replace") as f:
        m = re.match(r'^graph: \{ title: "([^"]*)"', f.readline())
    return m.group(1) if m else ""


# A host's function the engine calls through a pointer it was handed
# from outside (a plugin's init, from dlsym, a hook the host set): the
# host may call back into the engine through any entry of the C
# interface, which makes a cycle.
HOST = "(host)"

tables = {}  # a data object: [read-only, {the functions it holds}]
loads = {}  # a function: {the data objects its code refers to (loads a pointer from)}
hookvars = set()  # the variables the host sets to its own functions


def hook_vars(objs, o):
    """The host's hooks among o's data: the variables the library exports
    that are a function pointer or an untyped pointer (the host sets them:
    zk_ext_*), and the globals into which an exported function stores one
    of its parameters (a function the host registers)."""
    vs, ts = set(), set()
    for d in {d[3] for d in o.objs if d[2] == 8} & o.exported:
        # one the sources declare as neither (a text, a number) is not
        e = re.escape(d)
        if re.search(r"\(\s*\*\s*%s\s*\)\s*\(|\bvoid\s*\*\s*%s\s*[;=]" % (e, e), corpus()) or \
                not re.search(r"\b\w+\s*\**\s*\b%s\s*[;=\[]" % e, corpus()):
            vs.add(d)
    for frm, d, what in o.stores:
        if isinstance(what, tuple) and frm in o.exported and frm in o.funcs and fn_param(frm, what[1]):
            ts.add(d)
    return vs, ts


def fn_param(f, k):
    """Whether the k-th parameter of the function named f (as the C
    interface names it) is a function pointer, read from its definition."""
    for m in re.finditer(r"\b%s\s*\(([^;{}]*)\)\s*\{" % re.escape(f), corpus()):
        ps = split_top(m.group(1))
        if k < len(ps) and (re.search(r"\(\s*\*", ps[k]) or any(
                w in aliases() and aliases()[w] is not None for w in re.findall(r"\w+", ps[k]))):
            return True
    return False


def taken(build):
    """The functions whose address is taken (stored in a table, passed or
    kept in code), as graph titles: {title: [where]}; the tables that hold
    them go to tables."""
    objs = objscan.scan_all(build, [t[:-4] for t in TARGETS])
    glob = {n for o in objs for n, f in o.funcs.items() if not f[3]}
    out = {}
    for o in objs:
        for frm, s, kind in o.refs:
            if kind != "data" and s not in o.funcs and s not in glob:
                loads.setdefault(frm, set()).add(s)
        for frm, s in o.drefs:  # a local one named through its section
            if s not in o.funcs and s not in glob:
                loads.setdefault(frm, set()).add(s)
    for o in objs:
        unit = ci_title(o.path[:-2] + ".ci")
        # A function's address stored into a global by code (a pointer
        # assigned at run time): the global is a table holding it, as
        # one its initializer fills.
        for frm, d, what in o.stores:
            if isinstance(what, tuple):
                continue
            t = unit + ":" + what if what in o.funcs and o.funcs[what][3] else what if what in glob else None
            if t:
                tables.setdefault(d, [False, set()])[1].add(t)
                tables[d][0] = False
        hv, ht = hook_vars(objs, o)
        hookvars.update(hv)
        for d in hv | ht:
            tables.setdefault(d, [False, set()])[1].add(HOST)
            tables[d][0] = False
        for frm, s, kind in o.refs:
            if kind == "call":
                continue
            if s in o.funcs and o.funcs[s][3]:
                t = unit + ":" + s
            elif s in glob:
                t = s
            else:
                continue
            out.setdefault(t, []).append((o.src, frm, kind))
            if kind == "data":
                tables.setdefault(frm, [True, set()])[1].add(t)
                tables[frm][0] &= frm in o.ro
    return out


# Parameter types, coarsely: what a call through a pointer can be told
# apart by without the compiler (a value word, a signed or unsigned
# integer of a width, a float, a pointer or reference).
SCALAR = {
    "V": "V", "UJ": "m", "uint64_t": "m", "uintptr_t": "m", "size_t": "m", "unsigned long": "Vm",
    "long unsigned int": "Vm", "unsigned long long": "Vm", "long long unsigned int": "Vm", "zelko_value": "V",
    "long int": "l", "long long int": "l", "unsigned char": "c", "short int": "s", "short unsigned int": "s",
    "J": "l", "int64_t": "l", "long": "l", "long long": "l", "ssize_t": "l", "intptr_t": "l",
    "I": "i", "int": "i", "int32_t": "i", "U": "j", "unsigned": "j", "unsigned int": "j", "uint32_t": "j",
    "G": "c", "uint8_t": "c", "unsigned char": "c", "char": "c", "bool": "b", "F": "d", "double": "d",
    "short": "s", "int16_t": "s", "unsigned short": "s", "uint16_t": "s", "int8_t": "c", "signed char": "c",
    "float": "f", "void": "v",
}


def kind(t):
    t = re.sub(r"\b(const|volatile|struct|class|enum)\b", " ", t)
    t = re.sub(r"\b(zk|std|__cxx11|\{anonymous\}|\(anonymous namespace\))::", "", t).strip()
    if "*" in t or "&" in t or "[" in t:  # a pointer: to what, where that is plain
        t = re.sub(r"^(.*[*&])\s*\w+\s*(\[[^\]]*\]\s*)*$", r"\1", t)  # its name dropped
        b = " ".join(re.sub(r"[*&]|\[[^\]]*\]", " ", t).split())
        if "<" in b or "(" in b or b == "string":
            return "p?"
        return "p" + SCALAR.get(b, b)
    t = " ".join(t.split())
    if t in SCALAR:
        return SCALAR[t]
    w = t.split()
    if len(w) > 1 and w[-1] not in ("int", "long", "char", "short") and " ".join(w[:-1]) in SCALAR:
        return SCALAR[" ".join(w[:-1])]  # a parameter's name after its type
    return "?"


def same(a, b):
    """Whether two kinds can be one type: V (the value word) and an
    unsigned 64-bit count are told apart by their names, which a
    canonical spelling (unsigned long) does not keep."""
    if a == b or "?" in (a, b):
        return True
    if a[0] == b[0] == "p":
        return "p?" in (a, b) or same(a[1:], b[1:])
    return len(a) <= 2 and len(b) <= 2 and bool(set(a) & set(b)) and ("Vm" in (a, b))


def split_top(inner):
    out, depth, cur = [], 0, ""
    for c in inner:
        if c in "(<[{":
            depth += 1
        elif c in ")>]}":
            depth -= 1
        if c == "," and depth == 0:
            out.append(cur)
            cur = ""
        else:
            cur += c
    out.append(cur)
    return [x.strip() for x in out]


def sig(inner):
    """The kinds of a parameter list's text, or None with a pack."""
    inner = inner.strip()
    if "..." in inner:
        return None
    if not inner or inner == "void":
        return ()
    return tuple(kind(x) for x in split_top(inner))


def params(name):
    """The kinds of the parameters of a shown name (None with a pack or
    none shown)."""
    s = re.sub(r" \[with .*\]$", "", name)
    s = re.sub(r" \[clone .*\]$", "", s)
    s = re.sub(r"(\s*(const|volatile|&|&&|noexcept))+\s*$", "", s)
    if not s.endswith(")"):
        return None
    depth, i = 0, len(s) - 1
    while i >= 0:
        c = s[i]
        if c in ")>]}":
            depth += 1
        elif c in "(<[{":
            depth -= 1
            if depth == 0 and c == "(":
                break
        i -= 1
    return sig(s[i + 1:-1])


_src = {}


def source(path):
    if path not in _src:
        try:
            _src[path] = open(path, errors="replace").read().split("\n")
        except OSError:
            _src[path] = None
    return _src[path]


_alias = {}


def alias_in(t, into):
    for m in re.finditer(r"\busing\s+(\w+)\s*=\s*[^;=]*?\(\s*\*\s*\)\s*\(([^;]*)\)\s*;", t):
        into[m.group(1)] = sig(m.group(2))
    for m in re.finditer(r"\btypedef\s+[^;]*?\(\s*\*\s*(\w+)\s*\)\s*\(([^;]*)\)\s*;", t):
        into[m.group(1)] = sig(m.group(2))


def aliases():
    """The engine's names of function-pointer types: {name: kinds}."""
    if not _alias:
        for top, _, files in os.walk(os.path.join(ROOT, "src")):
            for f in files:
                if f.endswith((".h", ".cpp", ".c", ".hpp", ".cc")):
                    alias_in(nocomments(open(os.path.join(top, f), errors="replace").read()), _alias)
        _alias[""] = None
    return _alias


casts = {}  # a call through a cast: what is cast


def site(loc):
    w, _ = site2(loc)
    return w


def site2(loc):
    """What the call through a pointer at loc (FILE:LINE:COL at its
    opening parenthesis) can call: ("kinds", kinds) from the pointer's
    declared type, ("n", count) from its arguments, ("name", callee) for
    the library's std::function, or None when not read."""
    m = re.match(r"^(.*):(\d+):(\d+)$", loc)
    if not m:
        return None, ""
    lines = source(m.group(1))
    if not lines:
        return None, ""
    ln, col = int(m.group(2)) - 1, int(m.group(3)) - 1
    if ln >= len(lines) or col >= len(lines[ln]):
        return None, ""
    if lines[ln][col] in "])":  # placed at the end of the callee's expression
        col += 1
        while col < len(lines[ln]) and lines[ln][col] == " ":
            col += 1
    elif re.match(r"[A-Z][A-Z0-9_]*\s*\(", lines[ln][col:]):
        return None, ""  # a macro's expansion
    elif re.match(r"[\w(*]", lines[ln][col]):  # C: at the callee's start
        m2 = re.match(r"(?:\(\s*\*\s*)?[\w.>\-\[\]]*\)?\s*\(", lines[ln][col:].replace("->", ".>"))
        if m2:
            col += m2.end() - 1
    if col >= len(lines[ln]) or lines[ln][col] != "(":
        return None, ""
    before = "\n".join(lines[max(0, ln - 400):ln]) + "\n" + lines[ln][:col]
    tail = before.rstrip()
    c = re.search(r"\(\s*[\w:]+\s*\(\s*\*\s*\)\s*\(([^()]*)\)\s*\)\s*(\w+)\s*\)$", tail)
    if c:  # a cast to a function pointer's type
        casts[loc] = c.group(2)
        return ("kinds", sig(c.group(1))), ""
    indexed = tail.endswith("]")
    while tail.endswith("]"):  # an index into a table: the table's name
        depth, i = 0, len(tail) - 1
        while i >= 0:
            depth += tail[i] == "]"
            depth -= tail[i] == "["
            if depth == 0:
                break
            i -= 1
        tail = tail[:i].rstrip()
    tail = re.sub(r"\.load\s*\([^()]*\)$", "", tail)  # an atomic pointer's value
    g = re.search(r"\(([^()]*\?[^()]*)\)$", tail)
    cands = re.findall(r"\w+", g.group(1)) if g else []  # (a ? f : g)
    e = re.search(r"(\w+)\s*\)?$", tail)
    if e:
        cands.append(e.group(1))
    local = {}
    alias_in(nocomments(before), local)
    for name in cands:
        if name in ("_M_invoker", "_M_manager"):
            return ("name", "::_M_invoke(" if name == "_M_invoker" else "::_M_manager("), name
        k = declared(name, nocomments(before), local)
        if k is None:
            k = declared(name, corpus())
        if k is not None:
            return ("kinds", k), name + ("[]" if indexed and name == cands[-1] else "")
    name = cands[-1] if cands else ""
    if name and not declared(name, corpus()) and re.search(r"\b%s\s*\(" % re.escape(name), corpus()):
        # a function, not a pointer (C marks the outer call of f(g(x))):
        # a pointer called in its arguments
        for n2 in re.findall(r"(\w+)\s*\(", lines[ln][col:]):
            k = declared(n2, nocomments(before))
            if k is not None:
                return ("kinds", k), n2
    text = "\n".join(lines[ln:ln + 40])
    depth, i = 0, col
    while i < len(text):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                break
        i += 1
    inner = text[col + 1:i].strip()
    if "..." in inner or "__VA_ARGS__" in inner:
        return None, name
    return ("n", 0 if not inner else len(split_top(inner))), name


_corpus = []
_files = []  # (path, start in the corpus) of each source in it


def corpus():
    if not _corpus:
        t, at = [], 0
        for d in ("src", "include"):
            for top, _, files in os.walk(os.path.join(ROOT, d)):
                for f in sorted(files):
                    if f.endswith((".h", ".cpp", ".c", ".hpp", ".cc")):
                        p = os.path.join(top, f)
                        t.append(nocomments(open(p, errors="replace").read()))
                        _files.append((os.path.relpath(p, ROOT), at))
                        at += len(t[-1]) + 1
        _corpus.append("\n".join(t))
    return _corpus[0]


def file_at(i):
    """The source of the corpus holding position i."""
    lo, hi = 0, len(_files) - 1
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if _files[mid][1] <= i:
            lo = mid
        else:
            hi = mid - 1
    return _files[lo][0]


DECL = re.compile(r"\b(\w+)\s*>?\s*(?:(?:const\s*)?\*\s*)*(?:const\s*)?&?\s*(?:\w+\s*,\s*)*$")


def declared(name, text, local=None):
    """The kinds of the function-pointer type name is last declared with
    in text (a named type or a declarator), else None."""
    al = dict(aliases(), **local) if local else aliases()
    k, at = None, -1
    for u in re.finditer(r"\b%s\s*(?:\[[^\]]*\]\s*)*[;,)=\[{]" % re.escape(name), text):
        d = DECL.search(text, max(0, u.start() - 160), u.start())
        if d and d.group(1) in al and al[d.group(1)] is not None and u.start() > at:
            k, at = al[d.group(1)], u.start()
    for d in re.finditer(r"\(\s*\*\s*(?:const\s*)?%s\s*(?:\[[^\]]*\]\s*)*\)\s*\(([^;{}]*?)\)\s*[;,)=>]"
                         % re.escape(name), text):
        if d.start() > at:
            k, at = sig(d.group(1)), d.start()
    return k


def header(loc):
    """The text of a function's definition from its name to its body."""
    m = re.match(r"^(.*):(\d+):(\d+)$", loc or "")
    lines = source(m.group(1)) if m else None
    if not lines:
        return ""
    t = "\n".join(lines[int(m.group(2)) - 1:int(m.group(2)) + 8])
    t = t[int(m.group(3)) - 1:]
    return t[:t.find("{")] if "{" in t else t


def pointer_params(h):
    """The kinds of each function-pointer parameter of a definition's head."""
    i = h.find("(")
    if i < 0:
        return []
    out, al = [], aliases()
    for p in split_top(h[i + 1:h.rfind(")")]):
        m = re.search(r"\(\s*\*\s*\w*\s*\)\s*\(([^()]*)\)", p)
        if m:
            out.append(sig(m.group(1)))
            continue
        for w in re.findall(r"\w+", p):
            if w in al and al[w] is not None:
                out.append(al[w])
                break
    return out




# The structs the C interface hands across in both directions: a function
# pointer kept in one (an Arrow array's or schema's release) may be the
# host's (a producer's release of an array the engine imports), and the
# host may call back into the engine from it.  Its members are read from
# the public header.
HOST_STRUCTS = ("ArrowSchema", "ArrowArray")
_members = {}


def host_members():
    """The function-pointer members of the structs in HOST_STRUCTS."""
    if not _members:
        _members[""] = set()
        t = nocomments(open(os.path.join(ROOT, "include", "zelko_capi.h"), errors="replace").read())
        for st in HOST_STRUCTS:
            b = re.search(r"\bstruct\s+%s\s*\{([^{}]*)\}" % st, t)
            if b:
                _members[""] |= set(re.findall(r"\(\s*\*\s*(\w+)\s*\)\s*\(", b.group(1)))
    return _members[""]


def host_member(loc, name, caller):
    """Whether the call at loc goes through a member name of a struct the
    host hands over (x->name(...) or x.name(...)).  Not in a function the
    engine itself stores in such a member (its own release of an export):
    that one calls the members of the children it built, its own."""
    m = re.match(r"^(.*):(\d+):(\d+)$", loc)
    lines = source(m.group(1)) if m else None
    if not lines or name not in host_members() or int(m.group(2)) > len(lines):
        return False
    if simple(caller) in set(re.findall(r"(?:->|\.)\s*%s\s*=\s*(\w+)" % re.escape(name), corpus())):
        return False
    return bool(re.search(r"(->|\.)\s*%s\s*\)?\s*\(" % re.escape(name), lines[int(m.group(2)) - 1]))


def lead_in(loc):
    """The text of the 60 lines up to a call's place, without comments."""
    m = re.match(r"^(.*):(\d+):(\d+)$", loc)
    lines = source(m.group(1)) if m else None
    if not lines:
        return ""
    ln = int(m.group(2)) - 1
    return nocomments("\n".join(lines[max(0, ln - 60):ln + 1]))


def from_dlsym(loc, name):
    """Whether the pointer name called at loc was last set from dlsym."""
    r = False
    for d in re.finditer(r"\b%s\b[^;=]*=([^;=][^;]*)" % re.escape(name), lead_in(loc)):  # or a declarator's
        r = bool(re.search(r"\bdl(v)?sym\s*\(", d.group(1)))
    return r


INTEGER = {"m", "l", "Vm", "i", "j"}


def from_number(v, loc, locs):
    """Whether the call at loc goes through a cast of an integer (a native
    function's address kept as a number: one the user's library gave,
    or a verb the host registered), declared as v's parameter or before
    the call."""
    x = casts.get(loc)
    if not x:
        return False
    for t in (header(locs.get(v)), lead_in(loc)):
        for d in re.finditer(r"([\w:]+(?:\s+(?:long|int|short|char))*)\s+%s\b" % re.escape(x), nocomments(t)):
            if kind(d.group(1)) in INTEGER:
                return True
    return False


def made_by(loc, name):
    """The function whose result the pointer name was last set to before
    the call at loc (`name = f(...)`), or None."""
    r = None
    for d in re.finditer(r"\b%s\s*=\s*(\w+)\s*\(" % re.escape(name), lead_in(loc)):
        r = d.group(1)
    return r


def indirect(names, dm, ind, tk, edges, locs):
    """The edges of the calls through pointers: each such call to every
    function whose address is taken and whose parameters match the
    pointer's type (their kinds), or where that is not read, the call's
    arguments in number.  A call through a parameter of a function whose
    own address is not taken reaches only what its callers pass: the
    functions whose address they take, and what their callers pass where
    they hand on a parameter of that type."""
    ks = {t: params(names[t] if "(" in names.get(t, "") else dm[t] if "(" in dm.get(t, "") else
                    " ".join(header(locs.get(t)).split())) for t in tk}
    ks[HOST] = None
    every = set(tk)
    takes = {}
    for t, where in tk.items():
        for _, frm, kind in where:
            if kind == "addr":
                takes.setdefault(frm, set()).add(t)
    callers = {}
    for a, bs in edges.items():
        for b in bs:
            callers.setdefault(b, set()).add(a)

    def fits(t, k):
        return ks[t] is None or (len(ks[t]) == len(k) and all(same(a, b) for a, b in zip(ks[t], k)))

    def passed(v, k, seen):
        """What v's callers can pass v as a pointer of kinds k, or None
        when anything can (v is called through a pointer itself, or from
        nowhere the graph shows)."""
        if v in tk or v in seen or not callers.get(v):
            return None
        seen.add(v)
        r = set()
        for c in callers[v]:
            r |= {t for t in takes.get(c.rsplit(":", 1)[-1], ()) if fits(t, k)}
            # and what it loads from a global or a table that holds functions
            r |= {t for d in loads.get(c.rsplit(":", 1)[-1], ()) if d in tables for t in tables[d][1] if fits(t, k)}
            if any(q is not None and len(q) == len(k) and all(same(a, b) for a, b in zip(q, k))
                   for q in pointer_params(header(locs.get(c)))):
                more = passed(c, k, seen)
                if more is None:
                    return None
                r |= more
        return r

    bysimple = {}
    for t, n in names.items():
        bysimple.setdefault(simple(n), []).append(t)
    hd = objscan.demangle(list(tables))
    tabname = {h: re.sub(r"\[.*$", "", hd.get(h, h)).split("::")[-1] for h in tables}
    out, unread = {}, 0
    for v, sites in ind.items():
        c = set()
        for loc in sites:
            w, name = site2(loc)
            if name and (from_dlsym(loc, name) or host_member(loc, name, names.get(v, v))):
                c.add(HOST)  # the host's: it may call any entry of the C interface
            if name in hookvars or hookvars & loads.get(v.rsplit(":", 1)[-1], set()) or from_number(v, loc, locs):
                c.add(HOST)  # a hook the host set, or a native function's address kept as a number
            if w is None:
                # Not read (a macro's expansion): the functions whose
                # address the caller itself takes (a pick among kernels),
                # else those its file takes, else every one.
                unread += 1
                f, unit = v.rsplit(":", 1)[-1], v.rsplit(":", 1)[0] if ":" in v else None
                mine = {t for t in tk if any(frm == f for _, frm, _ in tk[t])}
                if not mine and unit:
                    src = rel(unit)
                    mine = {t for t in tk if any(o == src for o, _, _ in tk[t])}
                c |= mine or every
            elif w[0] == "name":
                c |= {t for t in tk if w[1] in dm.get(t, names.get(t, ""))}
            elif w[0] == "kinds" and w[1] is not None:
                got = None
                if name.endswith("[]"):  # a constant table's slots, where every such table is one
                    tb = [tables[h] for h in tables if tabname.get(h) == name[:-2]]
                    if tb and all(ro for ro, _ in tb):
                        got = {t for _, fs in tb for t in fs if fits(t, w[1])}
                elif name and re.search(r"\b%s\b" % re.escape(name), header(locs.get(v))):
                    got = passed(v, w[1], set())
                elif name:  # a pointer a function returned: what that function takes
                    g = made_by(loc, name)  # (or the caller, where it is inline)
                    fs = [t for t in bysimple.get(g, ())] if g else []
                    if g and g in definitions() and all(f not in tk for f in fs):
                        got = {t for f in fs + [v] for t in takes.get(f.rsplit(":", 1)[-1], ()) if fits(t, w[1])}
                        got = got or None
                c |= got if got is not None else {t for t in tk if fits(t, w[1])}
            elif w[0] == "n":
                c |= {t for t in tk if ks[t] is None or len(ks[t]) == w[1]}
            else:
                c |= every
        out[v] = c
    return out, unread


def nocomments(s):
    s = re.sub(r"//[^\n]*", "", s)
    s = re.sub(r"/\*.*?\*/", "", s, flags=re.S)
    return re.sub(r'"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'', '""', s)


KEYWORDS = {"if", "while", "for", "switch", "return", "sizeof", "alignof", "decltype", "catch", "static_assert",
            "defined", "noexcept", "alignas", "typeof", "__typeof__", "__builtin_expect"}
_defs = {}


def definitions():
    """Where each name is defined in the sources: {name: [body start]}."""
    if not _defs:
        t = corpus()
        for m in re.finditer(r"\b(\w+)\s*(?:<[^<>;{}()]*>\s*)?\((?:[^;{}()]|\([^;{}()]*\))*\)\s*(?:const\s*)?"
                             r"(?:noexcept\s*)?(?:->\s*[\w:<>*&]+\s*)?\{", t):
            if m.group(1) not in KEYWORDS:
                _defs.setdefault(m.group(1), []).append(m.end() - 1)
        _defs[""] = []
    return _defs


def simple(name):
    s = re.sub(r" \[with .*\]$", "", name).split(": ", 1)[-1]
    s = s[:s.find("(")] if "(" in s else s
    return re.sub(r"<.*>$", "", s).split("::")[-1]


# ---- whether a check's answer guards the recursive calls ----

def flows(build, rec, edges, ie, asks):
    """For each recursive function, the functions of its cycle it calls
    by a call that no branch on a check's answer guards in the compiled
    code ({title: {title}}: every call where its code is not found), and
    the ones that ask but leave a call unguarded ({title: (object, where)})."""
    objs = objscan.scan_all(build, [t[:-4] for t in TARGETS])
    where, units = {}, {}
    for o in objs:
        unit = ci_title(o.path[:-2] + ".ci")
        units[o.path] = (unit, o)
        for s, f in o.funcs.items():
            where.setdefault(unit + ":" + s if f[3] else s, (o.path, s))
    want = {}
    for v in rec:
        if v in where:
            want.setdefault(where[v][0], set()).add(where[v][1])
    with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as ex:
        code = dict(zip(want, ex.map(lambda p: guardflow.disasm(
            p, want[p], lambda sec, off, o=units[p][1]: objscan.at(o, sec, off)), want)))
    loose, deaf = {}, {}
    for v in rec:
        cyc = set(rec[v])
        mine = {w for w in edges.get(v, ()) if w in cyc}
        fn = code.get(where[v][0], {}).get(where[v][1]) if v in where else None
        if fn is None:
            loose[v] = mine
            continue
        unit, o = units[where[v][0]]
        sites, seen, through = {}, set(), set()
        for i, (a, mn, ops, callee, tgt) in enumerate(fn.insns):
            if not mn.startswith(("call", "jmp")):
                continue
            if callee:
                t = unit + ":" + callee if callee in o.funcs and o.funcs[callee][3] else callee
                if t in mine:
                    sites[i] = t
                    seen.add(t)
            elif tgt is None and mn.startswith("call"):
                through |= ie.get(v, set()) & mine
        # A call through a pointer reaches whatever the graph drew it to
        # (every function of its type): it is held to the function's own
        # check, where one is, not to the place of that check.
        asks_any = guardflow.answers_in(fn, asks)
        bad = guardflow.unguarded(fn, list(sites), asks)
        loose[v] = (mine - seen - through) | {sites[i] for i in bad} | (set() if asks_any else through - seen)
        if bad and asks_any:
            i = min(bad)
            deaf[v] = (o.src, "the call at %s" % line_of(o.path, fn.insns[i][0]))
    return loose, deaf


def line_of(obj, addr):
    """The source line of an object's code address (its line table)."""
    r = subprocess.run(["addr2line", "-e", obj, "-j", ".text", "0x%x" % addr], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, universal_newlines=True)
    return rel(r.stdout.strip()) if r.returncode == 0 and r.stdout.strip() else "0x%x" % addr


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    build = args[0]
    files, stale = graphs(build)
    if stale or not files:
        print("recursion: no call graph for %d objects of %s (%s ...): configure the build with "
              "-DZK_CALLGRAPH=ON (GCC), which compiles them without a compiler cache"
              % (len(stale), build, stale[0] if stale else "none found"))
        return 1
    names, edges, locs, ind = load(files)
    tk = taken(build)
    dm = objscan.demangle([t.rsplit(":", 1)[-1] for t in tk])
    dm = {t: dm[t.rsplit(":", 1)[-1]] for t in tk}
    ie, unread = indirect(names, dm, ind, tk, edges, locs)
    for v, c in ie.items():
        edges.setdefault(v, set()).update(c)
    if any(HOST in c for c in ie.values()):
        names[HOST] = HOST
        edges[HOST] = {t for t in locs if t.startswith("zelko_") and ":" not in t}
    nodes = sorted(set(names) | set(edges))
    rec = {}
    for c in sccs(nodes, edges):
        if len(c) > 1 or c[0] in edges.get(c[0], ()):
            for v in c:
                rec[v] = c
    listing = len(args) > 1 and args[1] == "--list"
    path = args[2] if listing and len(args) > 2 else args[1] if len(args) > 1 and not listing else \
        os.path.join(ROOT, "tests", "recursion.txt")
    asks, entries, bad = read_list(path)
    # The calls of each recursive function that stay on its cycle, and
    # whether the check's answer guards each in the compiled code: an
    # edge whose every call is guarded is taken out, and the cycles left
    # check nothing.
    loose, deaf = flows(build, rec, edges, ie, [a.split()[0] for a in asks])
    left = set(rec)
    sub = {v: [w for w in edges.get(v, ()) if w in left and w in loose.get(v, ())] for v in left}
    unchecked = {}
    for c in sccs(sorted(left), sub):
        if len(c) > 1 or c[0] in sub[c[0]]:
            for v in c:
                unchecked[v] = c
    nopen = 0
    for v in sorted(rec, key=lambda v: names.get(v, v)):
        n = names.get(v, v)
        g = entries.get(n)
        nopen += g == "open"
        if v == HOST:
            continue
        if g is None:
            bad.append("recursive, not listed: %s\n  (its cycle: %s)\n  add `%s  stack` to the list where each "
                       "level returns on `if (stklow())` before its recursive call, else `%s  bounded  WHY (test: "
                       "Suite.Name)`" % (n, ", ".join(sorted(names.get(w, w) for w in rec[v])[:12]), n, n))
        elif g == "stack" and v in unchecked:
            bad.append("listed as checking the stack, but on a cycle that checks none: %s\n  (through %s)" %
                       (n, ", ".join(sorted(names.get(w, w) for w in unchecked[v])[:12])))
    for v in sorted(deaf, key=lambda v: names.get(v, v)):
        if v in unchecked:
            bad.append("asks for the stack but its answer does not guard the recursive call: %s\n  (%s: %s; "
                       "return on the answer before the call, as `if (stklow()) return es0();`)" %
                       (names.get(v, v), deaf[v][0], deaf[v][1]))
    if listing:  # every recursive function, with what the graph shows of its guard
        for v in sorted(set(rec) - {HOST}, key=lambda v: names.get(v, v)):
            n = names.get(v, v)
            g = (entries.get(n, "open") if entries.get(n) != "stack" else "open") if v in unchecked else "stack"
            print("%s  %s" % (n, g))
        return 0
    have = {names.get(v, v) for v in rec}
    for n in sorted(set(entries) - have):
        print("recursion: listed but no longer recursive (drop it): %s" % n)
    for b in bad:
        print("recursion: " + b)
    nind = sum(len(s) for s in ind.values())
    print("recursion: %d recursive functions (%d checked at every level, %d open), %d objects, %d calls through "
          "pointers (%d not read) to %d functions whose address is taken; %d findings"
          % (len(rec), len(set(rec) - set(unchecked)), nopen, len(files), nind, unread, len(tk), len(bad)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
