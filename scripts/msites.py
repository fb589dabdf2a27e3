#!/usr/bin/env python3
"""Every mapping the engine and its hosts make goes through one routine,
zk::vmap: it unmaps the spares the allocator keeps for reuse and asks
again when the system refuses, so memory kept never costs a mapping that
would fit without it.  A call of mmap or mremap made anywhere else (a
table mapped for a kernel, a file's pages) dies or fails under a capped
address space where the build before kept nothing.  Drawn from what the
objects link (scripts/objscan.py), whatever the build: every reference
(a call, an address taken, a table's slot) that one of the engine's, the
library's, the Python module's or the example host's functions makes to
mmap or mremap, in any of their spellings, must come from vmap.

  scripts/msites.py BUILD_DIR     check (exit 1 on a finding)
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import objscan  # noqa: E402

TARGETS = ("zkcore", "zelko", "_zelko", "zelko_host")
# The C library's spellings: large-file, internal and versioned.
FAMILY = re.compile(r'^_*(mmap|mremap)(64)?$')
ROUTINE = "zk::vmap(zk::Vq const&)"


def sites(build):
    """The objects, and (source, function, symbol) of each reference."""
    objs = objscan.scan_all(build, TARGETS)
    raw = [(o.src, f, s.split("@")[0]) for o in objs for f, s, _ in o.refs if FAMILY.match(s.split("@")[0])]
    dm = objscan.demangle([f for _, f, _ in raw if f])
    return objs, [(src, dm.get(f, f) if f else "?", s) for src, f, s in raw]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    build = sys.argv[1]
    objs, got = sites(build)
    if not objs:
        print("msites: no objects under %s/CMakeFiles/{%s}.dir: build it first" % (build, ",".join(TARGETS)))
        return 1
    bad = sorted(set(g for g in got if g[1] != ROUTINE))
    for src, f, s in bad:
        print("msites: %s  %s  %s: map through vmap (core/alloc.h)" % (src, f, s))
    if not any(g[1] == ROUTINE for g in got):
        bad.append(None)
        print("msites: %s maps nothing: the check has lost its routine" % ROUTINE)
    print("msites: %d references to mmap/mremap in %d objects; %d findings" % (len(got), len(objs), len(bad)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
