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
descriptors, changes its mode, owner, times or extended attributes, opens
one, or reaches any of those by other means
(`syscall`, `dlsym`, a system-call instruction of its own), must be in
the inventory with its count:

  FILE  FUNCTION  SYMBOL  COUNT  why

An open's SYMBOL carries its flags and a map's its protections and flags,
as the compiled call passes them (`open(O_RDONLY|O_CLOEXEC)`,
`mmap(PROT_READ, MAP_PRIVATE)`; `?` where the call's argument is not a
constant): a listed open turned to writing, or a private map turned
shared, is a new site.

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
# its large-file, fortified (_chk, _2), unlocked and internal (_IO_)
# spellings.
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
chmod fchmod fchmodat lchmod chown fchown lchown fchownat utime utimes futimes lutimes futimesat futimens
utimensat setxattr lsetxattr fsetxattr removexattr lremovexattr fremovexattr
syscall dlsym dlvsym
""".split()
FAMILY = re.compile(r'^_*(?:IO_)?(%s)(64)?(_unlocked|_chk|v2|64v2|_2)*$' % "|".join(map(re.escape, NAMES)))
# Where an open's flags and a map's protections and flags are passed
# (argument numbers from 0).
ARGS = {"open": (1,), "openat": (2,), "mmap": (2, 3)}
OFLAGS = [(0x200000, "O_PATH"), (0x410000, "O_TMPFILE"), (0x101000, "O_SYNC"), (0x40, "O_CREAT"), (0x80, "O_EXCL"),
          (0x100, "O_NOCTTY"), (0x200, "O_TRUNC"), (0x400, "O_APPEND"), (0x800, "O_NONBLOCK"), (0x1000, "O_DSYNC"),
          (0x4000, "O_DIRECT"), (0x8000, "O_LARGEFILE"), (0x10000, "O_DIRECTORY"), (0x20000, "O_NOFOLLOW"),
          (0x40000, "O_NOATIME"), (0x80000, "O_CLOEXEC")]
PROT = [(1, "PROT_READ"), (2, "PROT_WRITE"), (4, "PROT_EXEC")]
MFLAGS = [(1, "MAP_SHARED"), (2, "MAP_PRIVATE"), (0x10, "MAP_FIXED"), (0x20, "MAP_ANONYMOUS"), (0x100, "MAP_GROWSDOWN"),
          (0x4000, "MAP_NORESERVE"), (0x8000, "MAP_POPULATE"), (0x40000, "MAP_HUGETLB"),
          (0x100000, "MAP_FIXED_NOREPLACE")]
# The C++ library's: streams that write, and the file system's changes.
CXX = re.compile(r'^std::(__cxx11::)?(basic_ofstream|basic_fstream|basic_filebuf|basic_ostream<[^>]*>::write|'
                 r'__ostream_insert|(w)?(cout|cerr|clog)$)|^std::filesystem::(__cxx11::)?'
                 r'(rename|remove|copy|create|resize_file|permissions|last_write_time|.*symlink|.*hard_link)')
SYSINSN = "(system-call instruction)"
CLONE = re.compile(r' \[clone [^\]]*\]$')


def bits(v, names, none):
    out = []
    for b, n in names:
        if v & b == b:
            out.append(n)
            v &= ~b
    return "|".join(out + (["0x%x" % v] if v else [])) or none


def flags(base, args):
    """An open's or a map's constant arguments, as the list shows them."""
    got = [args.get(i) for i in ARGS[base]]
    if base == "mmap":
        return "(%s, %s)" % ("?" if got[0] is None else bits(got[0], PROT, "PROT_NONE"),
                             "?" if got[1] is None else bits(got[1], MFLAGS, "0"))
    v = got[0]
    if v is None:
        return "(?)"
    return "(%s)" % "|".join([("O_RDONLY", "O_WRONLY", "O_RDWR", "O_ACCMODE")[v & 3]] + ([bits(v & ~3, OFLAGS, "")]
                                                                                        if v & ~3 else []))


def sites(build):
    objs = objscan.scan_all(build, TARGETS)
    raw = [(o.src, f, s, k, o.cargs.get(i, {})) for o in objs for i, (f, s, k) in enumerate(o.refs)]
    dm = objscan.demangle([r[2] for r in raw] + [r[1] for r in raw if r[1]] +
                          [f for o in objs for f in o.sysc])
    got = {}
    for src, f, s, kind, args in raw:
        n = s.split("@")[0]
        fam = FAMILY.match(n)
        if not (fam or CXX.match(dm.get(s, s))):
            continue
        sym = dm.get(n, n)
        if fam and fam.group(1) in ARGS and kind == "call":
            sym += flags(fam.group(1), args)
        k = (src, CLONE.sub("", dm.get(f, f) if f else "?"), sym)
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
