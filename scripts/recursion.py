#!/usr/bin/env python3
"""The engine's recursion, from the compiler's call graph, against the list
kept in tests/recursion.txt.

  scripts/recursion.py BUILD_DIR [LIST]      check (exit 1 on a finding)
  scripts/recursion.py BUILD_DIR --list [LIST]  every recursive function and its guard

BUILD_DIR is a GCC build configured with -DZK_CALLGRAPH=ON: each object
of the engine (zkcore, libzelko) and of the Python module has its call
graph beside it (FILE.o -> FILE.ci, from -fcallgraph-info).  The graphs of
all of them are merged (a function of internal linkage is named with its
file), and every function in a cycle (one that can call itself, directly
or through others) must have a line in the list:

  NAME  GUARD  [why]

NAME is the function as the compiler shows it without its return type,
prefixed with its file when it is local to one ("src/list/join.cpp:
zk::{anonymous}::pshk(zk::V, zk::V, zk::J, zk::J)").  GUARD is

  stack    every cycle through the function passes a function that calls
           one of the checkers (the `check NAME` lines of the list: what
           stklow and its kin call on a thread's first question, so every
           function that asks calls it).  Verified: a function on a cycle
           that passes no checker fails.
  bounded  its cycles pass no check but their depth does not follow the
           data (a second dispatch after a conversion, a fixed number of
           levels, a depth counter): the reason follows.
  open     recursion known and not yet shown bounded or checked: listed so
           that a new cycle stands out; the check counts them.

A listed function that is no longer recursive is reported, not failed.
Calls through function pointers (the verb tables, e1f and r2f's f) are not
in the compiler's graph: recursion through them is bounded by the depth
counters those paths keep (each.cpp) and the VM's call depth, not here.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGETS = ("zkcore.dir", "zelko.dir", "_zelko.dir")

NODE = re.compile(r'^node: \{ title: "([^"]*)" label: "((?:[^"\\]|\\.)*)"')
EDGE = re.compile(r'^edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"')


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


def load(files):
    names, edges = {}, {}
    for ci in files:
        with open(ci, errors="replace") as f:
            for line in f:
                m = NODE.match(line)
                if m:
                    title, label = m.groups()
                    if title == "__indirect_call":
                        continue
                    n = plain(label)
                    if ":_Z" in title or (":" in title and not title.startswith("_Z")):
                        n = rel(title.rsplit(":", 1)[0]) + ": " + n  # local to its file
                    names.setdefault(title, n)
                    continue
                m = EDGE.match(line)
                if m:
                    edges.setdefault(m.group(1), set()).add(m.group(2))
    return names, edges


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


def read_list(path):
    checks, entries, bad = set(), {}, []
    with open(path) as f:
        for no, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            if line.startswith("check "):
                checks.add(line[6:].strip())
                continue
            m = re.match(r"^(.*?)\s{2,}(stack|bounded|open)\b\s*(.*)$", line)
            if not m:
                bad.append("%s:%d: no NAME  GUARD here: %s" % (path, no, line))
                continue
            name, guard, why = m.groups()
            if guard == "bounded" and not why:
                bad.append("%s:%d: a bounded entry says why" % (path, no))
            entries[name.strip()] = guard
    return checks, entries, bad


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
    names, edges = load(files)
    nodes = sorted(set(names) | set(edges))
    rec = {}
    for c in sccs(nodes, edges):
        if len(c) > 1 or c[0] in edges.get(c[0], ()):
            for v in c:
                rec[v] = c
    listing = len(args) > 1 and args[1] == "--list"
    path = args[2] if listing and len(args) > 2 else args[1] if len(args) > 1 and not listing else \
        os.path.join(ROOT, "tests", "recursion.txt")
    checks, entries, bad = read_list(path)
    checkers = {t for t, n in names.items() if n in checks}
    guarded = {v for v in rec if edges.get(v, set()) & checkers}
    # The cycles left when the functions that check are taken out.
    left = set(rec) - guarded
    sub = {v: [w for w in edges.get(v, ()) if w in left] for v in left}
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
        if g is None:
            bad.append("recursive, not listed: %s\n  (its cycle: %s)" %
                       (n, ", ".join(sorted(names.get(w, w) for w in rec[v])[:12])))
        elif g == "stack" and v in unchecked:
            bad.append("listed as checking the stack, but on a cycle that checks none: %s\n  (through %s)" %
                       (n, ", ".join(sorted(names.get(w, w) for w in unchecked[v])[:12])))
    if listing:  # every recursive function, with what the graph shows of its guard
        for v in sorted(rec, key=lambda v: names.get(v, v)):
            n = names.get(v, v)
            g = entries.get(n, "open") if v in unchecked else "stack"
            print("%s  %s" % (n, g))
        return 0
    have = {names.get(v, v) for v in rec}
    for n in sorted(set(entries) - have):
        print("recursion: listed but no longer recursive (drop it): %s" % n)
    for b in bad:
        print("recursion: " + b)
    print("recursion: %d recursive functions (%d checked at every level, %d open), %d objects; %d findings" %
          (len(rec), len(set(rec) - set(unchecked)), nopen, len(files), len(bad)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
