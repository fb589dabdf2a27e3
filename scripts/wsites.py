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
one, makes mapped memory writable (`mprotect`), asks a device or file
system to change one (`ioctl`), puts a descriptor over an open one
(`dup2`, `dup3`), attaches shared memory (`shmat`), or reaches any of
those by other means (`syscall`, `dlsym`, a system-call instruction of
its own), must be in the inventory with its count:

  FILE  FUNCTION  SYMBOL  COUNT  why

A SYMBOL carries the arguments that say what the call may change, as
the compiled call passes them: an open's flags, a map's protections and
flags, a stream's mode, mprotect's protections, an ioctl's request, the
descriptor a dup2 or dup3 writes over (`open(O_RDONLY|O_CLOEXEC)`,
`mmap(PROT_READ, MAP_PRIVATE)`, `fopen("r")`, `ioctl(TIOCGWINSZ)`,
`dup2(onto 1)`; `?` where the argument is not a constant there): a
listed open turned to writing, a stream turned to appending, or a
private map turned shared, is a new site.  An argument that the
function passes on from its own parameter is followed to its callers
(and theirs, where they pass theirs on): each caller's constant is an
entry of the caller's, `open(O_RDWR|O_CLOEXEC) via zk::reo(int, int)`,
so a read path that asks its helper for a writable descriptor is a new
site; a caller that passes no constant, or a function whose address is
taken, is an entry with `?`.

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
mprotect pkey_mprotect ioctl dup2 dup3 shmat
syscall dlsym dlvsym
""".split()
FAMILY = re.compile(r'^_*(?:IO_)?(%s)(64)?(_unlocked|_chk|v2|64v2|_2)*$' % "|".join(map(re.escape, NAMES)))
# The arguments a site's entry shows (numbers from 0): an open's flags,
# a map's protections and flags, a stream's mode, a change of protection,
# an ioctl's request, the descriptor a dup2 or dup3 writes over (and
# dup3's flags), a shared segment's attach flags.
ARGS = {"open": (1,), "openat": (2,), "mmap": (2, 3), "fopen": (1,), "fdopen": (1,), "freopen": (1,),
        "mprotect": (2,), "pkey_mprotect": (2,), "ioctl": (1,), "dup2": (1,), "dup3": (1, 2), "shmat": (2,)}
OFLAGS = [(0x200000, "O_PATH"), (0x410000, "O_TMPFILE"), (0x101000, "O_SYNC"), (0x40, "O_CREAT"), (0x80, "O_EXCL"),
          (0x100, "O_NOCTTY"), (0x200, "O_TRUNC"), (0x400, "O_APPEND"), (0x800, "O_NONBLOCK"), (0x1000, "O_DSYNC"),
          (0x4000, "O_DIRECT"), (0x8000, "O_LARGEFILE"), (0x10000, "O_DIRECTORY"), (0x20000, "O_NOFOLLOW"),
          (0x40000, "O_NOATIME"), (0x80000, "O_CLOEXEC")]
PROT = [(1, "PROT_READ"), (2, "PROT_WRITE"), (4, "PROT_EXEC")]
MFLAGS = [(1, "MAP_SHARED"), (2, "MAP_PRIVATE"), (0x10, "MAP_FIXED"), (0x20, "MAP_ANONYMOUS"), (0x100, "MAP_GROWSDOWN"),
          (0x4000, "MAP_NORESERVE"), (0x8000, "MAP_POPULATE"), (0x40000, "MAP_HUGETLB"),
          (0x100000, "MAP_FIXED_NOREPLACE")]
SHM = [(0x1000, "SHM_RDONLY"), (0x2000, "SHM_RND"), (0x4000, "SHM_REMAP"), (0x8000, "SHM_EXEC")]
IOCTL = {0x5401: "TCGETS", 0x5402: "TCSETS", 0x5403: "TCSETSW", 0x5404: "TCSETSF", 0x5413: "TIOCGWINSZ",
         0x5414: "TIOCSWINSZ", 0x541B: "FIONREAD", 0x5421: "FIONBIO", 0x5451: "FIOCLEX", 0x5450: "FIONCLEX",
         0x80086601: "FS_IOC_GETFLAGS", 0x40086602: "FS_IOC_SETFLAGS", 0x40049409: "FICLONE",
         0x4020940d: "FICLONERANGE", 0xc0189436: "FIDEDUPERANGE"}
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


def oflags(v):
    return "|".join([("O_RDONLY", "O_WRONLY", "O_RDWR", "O_ACCMODE")[v & 3]] + ([bits(v & ~3, OFLAGS, "")]
                                                                              if v & ~3 else []))


def show(base, i, v):
    """One argument of a site as its entry shows it."""
    if v is None:
        return "?"
    if base in ("fopen", "fdopen", "freopen"):
        return '"%s"' % v if isinstance(v, str) else "?"
    if not isinstance(v, int):
        return "?"
    if base in ("open", "openat"):
        return oflags(v)
    if base in ("mmap", "mprotect", "pkey_mprotect") and i == 0:
        return bits(v, PROT, "PROT_NONE")
    if base == "mmap":
        return bits(v, MFLAGS, "0")
    if base == "ioctl":
        return IOCTL.get(v & 0xffffffff, "0x%x" % v)
    if base in ("dup2", "dup3") and i == 0:
        return "onto %d" % v
    if base == "dup3":
        return bits(v, [(0x80000, "O_CLOEXEC")], "0")
    return bits(v, SHM, "0")


def flags(base, args):
    """A site's constant arguments, as the list shows them (`?` where one
    is not a constant at the call)."""
    return "(%s)" % ", ".join(show(base, i, args.get(a)) for i, a in enumerate(ARGS[base]))


def callers(objs, o, f):
    """The calls of the function f of object o: [(object, index of the
    reference, calling function)], and whether its address is taken."""
    local = f in o.funcs and o.funcs[f][3]
    out, taken = [], False
    for q in ([o] if local else objs):
        if not local and f in q.funcs and q.funcs[f][3]:
            continue
        for j, (g, s, kind) in enumerate(q.refs):
            if s == f and g != f:
                if kind == "call":
                    out.append((q, j, g))
                else:
                    taken = True
    return out, taken


def follow(objs, o, f, pend, known, seen):
    """Where the arguments of a site that are its function's parameters
    (pend: {argument: (parameter, bits or'ed in)}) come from: the calls
    of the function, and theirs where a caller passes its own parameter
    on; [(source, function, {argument: value or None})], a function whose
    callers cannot all be read (none is seen, its address is taken, a
    cycle) standing for them with `?`."""
    calls, taken = callers(objs, o, f)
    out = []
    if not calls or taken or (o.path, f) in seen or len(seen) > 8:
        out.append((o.src, f, dict(known, **{i: None for i in pend})))
        if (o.path, f) in seen or len(seen) > 8:
            return out
    for q, j, g in calls:
        kn, pd = dict(known), {}
        for i, (k, b) in pend.items():
            v = q.cargs.get(j, {}).get(k)
            if v is not None:
                kn[i] = v | b if isinstance(v, int) else v
            elif k in q.cparm.get(j, {}):
                k2, b2 = q.cparm[j][k]
                pd[i] = (k2, b | b2)
            else:
                kn[i] = None
        out += follow(objs, q, g, pd, kn, seen | {(o.path, f)}) if pd else [(q.src, g, kn)]
    return out


def sites(build):
    objs = objscan.scan_all(build, TARGETS)
    raw = [(o, i, o.src, f, s, k, o.cargs.get(i, {})) for o in objs for i, (f, s, k) in enumerate(o.refs)]
    dm = objscan.demangle([r[4] for r in raw] + [r[3] for r in raw if r[3]] +
                          [f for o in objs for f in o.sysc])
    got = {}

    def add(k):
        got[k] = got.get(k, 0) + 1
    for o, i, src, f, s, kind, args in raw:
        n = s.split("@")[0]
        fam = FAMILY.match(n)
        if not (fam or CXX.match(dm.get(s, s))):
            continue
        sym = dm.get(n, n)
        name = CLONE.sub("", dm.get(f, f) if f else "?")
        if fam and fam.group(1) in ARGS and kind == "call":
            base = fam.group(1)
            sym += flags(base, args)
            # An argument that is the function's own parameter: what its
            # callers pass, each an entry of its own (`open(O_RDWR) via
            # zk::reo(int, int)` where the caller passes O_RDWR).
            pend = {a: o.cparm[i][a] for a in ARGS[base] if a not in args and a in o.cparm.get(i, {})}
            if pend and f:
                for src2, g, kn in follow(objs, o, f, pend, dict(args), set()):
                    add((src2, CLONE.sub("", dm.get(g, g)), "%s%s via %s" % (dm.get(n, n), flags(base, kn), name)))
        add((src, name, sym))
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
