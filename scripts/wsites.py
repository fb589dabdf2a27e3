#!/usr/bin/env python3
"""The places the engine and its hosts change a file, drawn from what
their objects link (scripts/objscan.py), against the inventory kept in
tests/wsites.txt.

  scripts/wsites.py BUILD_DIR [LIST]          check (exit 1 on a finding)
  scripts/wsites.py BUILD_DIR --list [LIST]   the inventory the objects show

BUILD_DIR is the GCC build configured with -DZK_CALLGRAPH=ON (CI's
sanitizer build): the inventory names functions as that build compiles
them, a static helper inlined into its caller being the caller's site.
Every reference (a call, an address taken, a table's slot) that one of
the engine's, the library's, the Python module's or the example host's
functions makes to a function that writes, cuts, reserves, syncs,
renames, creates or removes a file, maps one, copies between
descriptors, opens one (opens are listed whatever their flags: the
object does not show them), or reaches any of those by other means
(`syscall`, `dlsym`, a system-call instruction of its own), must be in
the inventory with its count:

  FILE  FUNCTION  SYMBOL  COUNT  why

FILE is the object's source, FUNCTION the enclosing function (or data
object) as c++filt shows it.  A site is either inside one of the fault
hooks (xpw, xwr, xfa, xft, xfs, xrn: every call of theirs is driven by
the fault net of tests/unit/wfault_test.cpp and the kill harnesses) or
listed with why the net need not reach it.  A new site, one more in a
listed function, or one gone fails until the list follows.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import objscan  # noqa: E402

TARGETS = ("zkcore", "zelko", "_zelko", "zelko_host")

# The C library's and the kernel's ways to change a file, each also as
# its large-file, fortified, unlocked and internal spellings.
NAMES = """
write pwrite writev pwritev pwritev2 aio_write lio_listio
fwrite fputs fputc putc putchar puts putw printf fprintf vprintf vfprintf dprintf vdprintf perror
fputwc putwc fputws putwchar wprintf fwprintf vwprintf vfwprintf __overflow __woverflow
open openat creat fopen freopen fdopen tmpfile mkstemp mkostemp mkstemps mkostemps mkdtemp shm_open
ftruncate truncate fallocate posix_fallocate fsync fdatasync syncfs sync sync_file_range
rename renameat renameat2 unlink unlinkat remove rmdir mkdir mkdirat link linkat symlink symlinkat
mkfifo mkfifoat mknod mknodat
sendfile copy_file_range splice tee vmsplice
mmap mremap msync
syscall dlsym dlvsym
""".split()
FAMILY = re.compile(r'^_*(%s)(64)?(_unlocked|_chk|v2|64v2)*$' % "|".join(map(re.escape, NAMES)))
# The C++ library's: streams that write, and the file system's changes.
CXX = re.compile(r'^std::(__cxx11::)?(basic_ofstream|basic_fstream|basic_filebuf|basic_ostream<[^>]*>::write|'
                 r'__ostream_insert|(w)?(cout|cerr|clog)$)|^std::filesystem::(__cxx11::)?'
                 r'(rename|remove|copy|create|resize_file|permissions|last_write_time|.*symlink|.*hard_link)')
SYSINSN = "(system-call instruction)"
CLONE = re.compile(r' \[clone [^\]]*\]$')


def sites(build):
    objs = objscan.scan_all(build, TARGETS)
    raw = [(o.src, f, s) for o in objs for f, s, _ in o.refs]
    dm = objscan.demangle([s for _, _, s in raw] + [f for _, f, _ in raw if f] +
                          [f for o in objs for f in o.sysc])
    got = {}
    for src, f, s in raw:
        n = s.split("@")[0]
        if not (FAMILY.match(n) or CXX.match(dm.get(s, s))):
            continue
        k = (src, CLONE.sub("", dm.get(f, f) if f else "?"), dm.get(n, n))
        got[k] = got.get(k, 0) + 1
    for o in objs:
        for f in o.sysc:
            k = (o.src, CLONE.sub("", dm.get(f, f)), SYSINSN)
            got[k] = got.get(k, 0) + 1
    return objs, got


def read_list(path):
    want, bad = {}, []
    with open(path) as f:
        for no, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            p = re.split(r"\s{2,}", line.strip(), maxsplit=4)
            if len(p) < 5 or not p[3].isdigit() or not p[4]:
                bad.append("%s:%d: not FILE  FUNCTION  SYMBOL  COUNT  why: %s" % (path, no, line))
                continue
            k = tuple(p[:3])
            if k in want:
                bad.append("%s:%d: listed twice: %s" % (path, no, "  ".join(k)))
            want[k] = (int(p[3]), p[4])
    return want, bad


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    build = args[0]
    listing = len(args) > 1 and args[1] == "--list"
    rest = args[2:] if listing else args[1:]
    path = rest[0] if rest else os.path.join(objscan.ROOT, "tests", "wsites.txt")
    objs, got = sites(build)
    if not objs:
        print("wsites: no objects under %s/CMakeFiles/{%s}.dir: build it first" % (build, ",".join(TARGETS)))
        return 1
    want, bad = read_list(path) if os.path.exists(path) or not listing else ({}, [])
    if listing:
        for k in sorted(got):
            why = want.get(k, (0, "WHY"))[1]
            print("%s  %s  %s  %d  %s" % (k + (got[k], why)))
        return 0
    for k in sorted(set(got) | set(want)):
        n, w = got.get(k, 0), want.get(k, (0, ""))[0]
        if n != w:
            bad.append("%s  %s  %s: %d in the objects, %d listed" % (k + (n, w)))
    for b in bad:
        print("wsites: " + b)
    if bad:
        print("wsites: route new sites through the fault hooks (xpw, xwr, xfa, xft, xfs, xrn) or list them in %s "
              "with why the fault net need not reach them (scripts/wsites.py %s --list prints what the objects show)"
              % (os.path.relpath(path, objscan.ROOT), build))
    print("wsites: %d sites in %d functions of %d objects; %d findings" %
          (sum(got.values()), len({k[:2] for k in got}), len(objs), len(bad)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
