#!/usr/bin/env python3
"""The two nets drawn from the build's objects (scripts/wsites.py, the
places that change a file; scripts/recursion.py, the recursion and its
guards) must each fail on every kind of site the text-based nets missed.
Small sources plant one each; compiled as the callgraph build compiles
the engine, each is added to a stand-in build beside a clean base that
passes, and the net must fail naming the plant.

  tests/nets/plant.py CXX
"""
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FLAGS = ["-std=gnu++20", "-O1", "-g1", "-fPIC", "-fno-exceptions", "-fno-rtti", "-msse4.2",
         "-fsanitize=address,undefined", "-fno-sanitize-recover=undefined", "-fno-omit-frame-pointer",
         "-fvisibility=hidden", "-fvisibility-inlines-hidden", "-fcallgraph-info", "-w", "-c"]

HEAD = "#include <cstdio>\n#include <fcntl.h>\n#include <unistd.h>\n#include <sys/sendfile.h>\n" \
       "#include <sys/syscall.h>\n#include <sys/mman.h>\n#include <sys/stat.h>\n#include <sys/xattr.h>\n" \
       "#include <sys/ioctl.h>\n#include <sys/shm.h>\n#include <linux/fs.h>\n" \
       "extern \"C\" size_t _IO_fwrite(const void *, size_t, size_t, FILE *);\n" \
       "extern \"C\" int _IO_putc(int, FILE *);\nextern \"C\" int __open_2(const char *, int);\n" \
       "namespace zk {\n"
W = {
    # the clean base: the one listed site, and the one listed swap
    "base.cpp": "long xwr(int fd, const void *p, unsigned long n) { return ::write(fd, p, n); }\n",
    "swap.cpp": "void a(int fd) { ::write(fd, \"a\", 1); }\nvoid b(int fd) { (void)fd; }\n",
    # a listed open and map that read
    "flags.cpp": "void fm(const char *p, unsigned long n) { int fd = ::open(p, O_RDONLY);\n"
                 "  mmap(0, n, PROT_READ, MAP_PRIVATE, fd, 0); }\n",
    # the same, the same count, but opened to write and mapped shared
    "flags2.cpp": "void fm(const char *p, unsigned long n) { int fd = ::open(p, O_RDWR);\n"
                  "  mmap(0, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0); }\n",
    # a listed fopen that reads, and a read path's second descriptor
    # opened with its caller's flags
    "modes.cpp": "FILE *fo(const char *p) { return fopen(p, \"r\"); }\n",
    "reo.cpp": "__attribute__((noinline)) static int reo(int fd, int fl) { char b[40];\n"
               "  snprintf(b, sizeof b, \"/proc/self/fd/%d\", fd); return ::open(b, fl | O_CLOEXEC); }\n"
               "int rd(int fd) { return reo(fd, O_RDONLY); }\n",
    # the same, the same count, but the stream appends, and the read path
    # opens its file to write
    "modes2.cpp": "FILE *fo(const char *p) { return fopen(p, \"a+\"); }\n",
    "reo2.cpp": "__attribute__((noinline)) static int reo(int fd, int fl) { char b[40];\n"
                "  snprintf(b, sizeof b, \"/proc/self/fd/%d\", fd); return ::open(b, fl | O_CLOEXEC); }\n"
                "int rd(int fd) { return reo(fd, O_RDWR); }\n",
    # a shared map made writable, a file's flags changed, standard output
    # replaced, a shared segment attached
    "mprot.cpp": "int q5(void *p, unsigned long n) { return mprotect(p, n, PROT_READ | PROT_WRITE); }\n",
    "ioctl.cpp": "int q6(int fd) { int f = FS_APPEND_FL; return ioctl(fd, FS_IOC_SETFLAGS, &f); }\n",
    "dup.cpp": "int q7(int fd) { return dup2(fd, 1); }\n",
    "shm.cpp": "void *q8(int id) { return shmat(id, 0, 0); }\n",
    "mode.cpp": "void q1(const char *p, int fd) { chmod(p, 0600); fchmod(fd, 0600); chown(p, 0, 0); }\n",
    "times.cpp": "void q2(const char *p, int fd) { futimens(fd, 0); utimensat(AT_FDCWD, p, 0, 0); }\n",
    "xattr.cpp": "void q3(const char *p, int fd) { setxattr(p, \"user.z\", \"v\", 1, 0); "
                 "fremovexattr(fd, \"user.z\"); }\n",
    "glibc.cpp": "void q4(FILE *f, const char *p) { _IO_fwrite(\"x\", 1, 1, f); _IO_putc('x', f); "
                 "__open_2(p, O_RDONLY); }\n",
    # the swap: the same call, the same file, another function
    "swap2.cpp": "void a(int fd) { (void)fd; }\nvoid b(int fd) { ::write(fd, \"b\", 1); }\n",
    "fdopen.cpp": "void p1(int fd) { FILE *f = fdopen(fd, \"w\"); fwrite(\"x\", 1, 1, f); fclose(f); }\n",
    "linebreak.cpp": "void p2(int fd) { ::write\n(fd, \"x\", 1); ::write\t(fd, \"y\", 1); }\n",
    "pwrite64.cpp": "void p3(int fd) { pwrite64(fd, \"x\", 1, 0); }\n",
    "fputs.cpp": "void p4(FILE *f) { fputs(\"x\", f); }\n",
    "copy.cpp": "void p5(int a, int b) { copy_file_range(a, 0, b, 0, 1, 0); sendfile(b, a, 0, 1); }\n",
    "syscall.cpp": "void p6(int fd) { syscall(SYS_write, fd, \"x\", 1); }\n",
    "asm.cpp": "long p7(long fd) { long r; asm volatile(\"syscall\" : \"=a\"(r) : \"0\"(1L), \"D\"(fd), \"S\"(\"x\"), "
               "\"d\"(1L) : \"rcx\", \"r11\", \"memory\"); return r; }\n",
    "pointer.cpp": "using Wf = ssize_t (*)(int, const void *, size_t);\nWf wtab[] = {::write};\n"
                   "void p8(int fd, Wf volatile *w) { (*w)(fd, \"x\", 1); }\nWf p8b() { return ::write; }\n",
}
# a new header and a new .cc: the header's inline function is the site
HPP = "#include <unistd.h>\nnamespace zk { inline void p9(int fd) { ::write(fd, \"x\", 1); } }\n"
CC = "#include \"newer.hpp\"\nnamespace zk { void p9b(int fd) { p9(fd); } }\n"
WLIST = """\
src/plant/base.cpp  zk::xwr(int, void const*, unsigned long)  write  1  the hook
src/plant/swap.cpp  zk::a(int)  write  1  a listed site
src/plant/flags.cpp  zk::fm(char const*, unsigned long)  open(O_RDONLY)  1  reads
src/plant/flags.cpp  zk::fm(char const*, unsigned long)  mmap(PROT_READ, MAP_PRIVATE)  1  reads
src/plant/modes.cpp  zk::fo(char const*)  fopen("r")  1  reads
src/plant/reo.cpp  zk::reo(int, int)  open(?)  1  the caller's flags
src/plant/reo.cpp  zk::rd(int)  open(O_RDONLY|O_CLOEXEC) via zk::reo(int, int)  1  reads
"""

RHEAD = """\
#include <dlfcn.h>
#include <functional>
namespace zk {
void sink(long);
struct Tls { char *stklo; unsigned long stkm; };
extern thread_local Tls tl;
void stkinit();
inline __attribute__((always_inline)) bool stklow() {
  if (!tl.stklo) stkinit();
  unsigned long sp;
  asm volatile("mov %%rsp, %0" : "=r"(sp));
  return sp - (unsigned long)tl.stklo < tl.stkm;
}
"""
R = {
    "rbase.cpp": "long deep(long x) { if (stklow()) return -1; long r = x ? deep(x - 1) : 0; sink(r); return r; }\n"
                 "long half(long x) { long r = x > 1 ? half(x / 2) : x; sink(r); return r; }\n",
    # through a table of functions
    "table.cpp": "using F1 = long (*)(long);\nlong va(long);\nlong vb(long x) { return x; }\n"
                 "F1 vtab[] = {va, vb};\nlong va(long x) { return x ? vtab[x & 1](x - 1) : 0; }\n",
    # through a std::function
    "stdfn.cpp": "long sf(long x) { std::function<long(long)> f = [](long y) { return sf(y); };\n"
                 "  return x ? f(x - 1) : 0; }\n",
    # a walker calling its parameter, handed a pointer loaded from a
    # global and one from a table
    "loaded.cpp": "using F1 = long (*)(long);\n__attribute__((noinline)) long wk(F1 f, long x) { return x ? f(x - 1) : 0; }\n"
                  "long pg(long);\nlong pt(long);\nF1 volatile gp = pg;\nF1 tb[] = {pt, pt};\n"
                  "long pg(long x) { return wk(gp, x); }\nlong pt(long x) { return wk(tb[x & 1], x); }\n",
    # an entry of the C interface calling a host's function it got from
    # dlsym: the host may call that entry again
    "host.cpp": "extern \"C\" long zelko_pl(const char *p) {\n"
                "  long (*init)(void) = (long (*)(void))dlsym((void *)0, p);\n  return init ? init() : 0;\n}\n",
    # an entry of the C interface calling the release of an array the host
    # handed over: the producer's code, which may call that entry again
    "release.cpp": "struct ArrowArray { long length; void (*release)(struct ArrowArray *); };\n"
                   "extern \"C\" long zelko_ai(ArrowArray *a) {\n  if (a->release) a->release(a);\n  return 0;\n}\n",
    # an entry of the C interface calling a hook variable the host sets:
    # the host may call that entry again
    "hook.cpp": "extern \"C\" { __attribute__((visibility(\"default\"))) long (*zk_ext_fx)(long); }\n"
                "extern \"C\" long zelko_format(long x) { return zk_ext_fx ? zk_ext_fx(x) : 0; }\n",
    # a walker calling its parameter, handed a pointer loaded from a global
    # that code (not an initializer) assigned
    "assigned.cpp": "using F1 = long (*)(long);\n"
                    "__attribute__((noinline)) long wk2(F1 f, long x) { return x ? f(x - 1) : 0; }\n"
                    "long pa(long);\nF1 ga;\nvoid seta() { ga = pa; }\nlong pa(long x) { return wk2(ga, x); }\n",
    # a check whose answer is dropped, in a function listed as checking
    "deaf.cpp": "long dd(long x) { stklow(); long r = x ? dd(x - 1) : 0; sink(r); return r; }\n",
}
# Plants in a real engine file, each of a check that does not guard its
# recursive call (prsIL and prsI call each other): compiled with the
# engine's headers beside dollar.cpp, which closes the cycle.
CHECK = "  if (stklow()) return mr(x), es0();  // lists of lists of texts\n"
TCAST = [
    ("noted", [(CHECK, "  if (stklow()) es0();\n")]),
    ("after", [(CHECK, ""), ("    V v = prsI(_r(a));\n",
                             "    V v = prsI(_r(a));\n    if (stklow()) return mr(v), mr(r), mr(x), es0();\n")]),
    ("before", [(CHECK, "  if (!nx(x)) return prsIL(x);\n" + CHECK)]),
    ("if0", [(CHECK, "#if 0\n" + CHECK + "#endif\n")]),
    ("helper", [(CHECK, "  deep_ok();\n"), ("V prsIL(V x) {",
                "static inline bool deep_ok() {\n  if (stklow()) return es0(), false;\n  return true;\n}\n\n"
                "V prsIL(V x) {")]),
]
RLIST = """\
ask stklow
zk::deep(long int)  stack
zk::half(long int)  bounded  log2 x levels (test: Arrow.RoundTrip)
"""


def compile_all(cxx, src, objs, files, head):
    for name, body in files.items():
        p = os.path.join(src, name)
        with open(p, "w") as f:
            f.write(head + body + "}\n")
        o = os.path.join(objs, name + ".o")
        subprocess.run([cxx] + FLAGS + [p, "-o", o], check=True, cwd=objs)


def stand_in(tmp, picks, objs):
    """A build holding the picked objects as src/plant/NAME (name: file)."""
    b = tempfile.mkdtemp(dir=tmp)
    for name, f in picks.items():
        d = os.path.join(b, "CMakeFiles", "zkcore.dir", *(name.split("/")[:-1] if "/" in name else ["src", "plant"]))
        os.makedirs(d, exist_ok=True)
        for ext in (".o", ".ci"):
            shutil.copy2(os.path.join(objs, f + ext), os.path.join(d, name.split("/")[-1] + ext))
    return b


def net(script, build, lst):
    r = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", script), build, lst],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
    return r.returncode, r.stdout


def engine_plants(cxx, tmp):
    """The plants in src/num/tcast.cpp, against the engine's own list, from
    a copy of the tree's scripts lying under a directory named src (as a
    clone in ~/src/NAME does): the clean files pass there and each plant
    fails naming prsIL."""
    top = os.path.join(tmp, "src", "zelko")
    os.makedirs(os.path.join(top, "scripts"))
    for d in ("src", "include", "tests"):
        os.symlink(os.path.join(ROOT, d), os.path.join(top, d))
    for f in ("recursion.py", "objscan.py", "guardflow.py"):
        shutil.copy2(os.path.join(ROOT, "scripts", f), os.path.join(top, "scripts", f))
    text = open(os.path.join(ROOT, "src", "num", "tcast.cpp")).read()
    work = os.path.join(tmp, "eng")
    os.makedirs(work)
    jobs = {"tcast.cpp": os.path.join(top, "src", "num", "tcast.cpp"),
            "dollar.cpp": os.path.join(top, "src", "num", "dollar.cpp")}
    fails = []
    for name, subs in TCAST:
        t = text
        for a, b in subs:
            if a not in t:
                fails.append("recursion: the plant %s no longer applies to src/num/tcast.cpp (%r)" % (name, a))
            t = t.replace(a, b, 1)
        p = os.path.join(work, name, "tcast.cpp")  # the planted copy beside the tree's
        os.makedirs(os.path.dirname(p))
        with open(p, "w") as f:
            f.write(t)
        jobs["tcast-" + name + ".cpp"] = p

    def cc(item):
        name, p = item
        flags = [x for x in FLAGS if x != "-w"] + ["-w", "-I", os.path.join(top, "src"), "-I",
                                                   os.path.join(top, "include")]
        subprocess.run([cxx] + flags + [p, "-o", os.path.join(work, name + ".o")], check=True, cwd=work)
    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as ex:
        list(ex.map(cc, jobs.items()))
    lst = os.path.join(ROOT, "tests", "recursion.txt")
    script = os.path.join(top, "scripts", "recursion.py")

    def run(tc):
        b = stand_in(tmp, {"src/num/dollar.cpp": "dollar.cpp", "src/num/tcast.cpp": tc}, work)
        r = subprocess.run([sys.executable, script, b, lst], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           universal_newlines=True)
        return r.returncode, r.stdout
    rc, out = run("tcast.cpp")
    if rc:
        fails.append("recursion: the engine's clean tcast.cpp and dollar.cpp fail from a tree under src/:\n" + out)
    for name, _ in TCAST:
        rc, out = run("tcast-" + name + ".cpp")
        if rc != 1 or "on a cycle that checks none: zk::prsIL(V)" not in out:
            fails.append("recursion: the plant %s in prsIL not caught:\n%s" % (name, out))
    return fails


def main():
    cxx = sys.argv[1] if len(sys.argv) > 1 else "g++"
    fails = []
    tmp = tempfile.mkdtemp(prefix="zknets")
    try:
        src = os.path.join(tmp, "src")
        objs = os.path.join(tmp, "o")
        os.makedirs(src)
        os.makedirs(objs)
        compile_all(cxx, src, objs, W, HEAD)
        with open(os.path.join(src, "newer.hpp"), "w") as f:
            f.write(HPP)
        with open(os.path.join(src, "newer.cc"), "w") as f:
            f.write(CC)
        subprocess.run([cxx] + FLAGS + ["-I", src, os.path.join(src, "newer.cc"), "-o",
                                        os.path.join(objs, "newer.cc.o")], check=True, cwd=objs)
        compile_all(cxx, src, objs, R, RHEAD)
        wl = os.path.join(tmp, "wsites.txt")
        with open(wl, "w") as f:
            f.write(WLIST)
        rl = os.path.join(tmp, "recursion.txt")
        with open(rl, "w") as f:
            f.write(RLIST)

        base = {"base.cpp": "base.cpp", "swap.cpp": "swap.cpp", "flags.cpp": "flags.cpp", "modes.cpp": "modes.cpp",
                "reo.cpp": "reo.cpp"}
        rc, out = net("wsites.py", stand_in(tmp, base, objs), wl)
        if rc:
            fails.append("wsites: the clean base fails:\n" + out)
        plants = [({"swap.cpp": "swap2.cpp"}, "zk::b(int)  write: 1 in the objects, 0 listed"),
                  ({"flags.cpp": "flags2.cpp"}, "open(O_RDWR): 1 in the objects, 0 listed"),
                  ({"flags.cpp": "flags2.cpp"}, "mmap(PROT_READ|PROT_WRITE, MAP_SHARED): 1 in the objects"),
                  ({"modes.cpp": "modes2.cpp"}, 'fopen("a+"): 1 in the objects, 0 listed'),
                  ({"reo.cpp": "reo2.cpp"},
                   "zk::rd(int)  open(O_RDWR|O_CLOEXEC) via zk::reo(int, int): 1 in the objects")]
        for f, what in [("fdopen.cpp", "fdopen"), ("fdopen.cpp", "fwrite"), ("linebreak.cpp", "write: 2"),
                        ("pwrite64.cpp", "pwrite64"), ("fputs.cpp", "fputs"), ("copy.cpp", "copy_file_range"),
                        ("copy.cpp", "sendfile"), ("syscall.cpp", "syscall"),
                        ("asm.cpp", "(system-call instruction)"), ("pointer.cpp", "wtab  write"),
                        ("pointer.cpp", "zk::p8b()  write"),
                        ("newer.cc", "src/plant/newer.cc  zk::p9b(int)  write: 1"),
                        ("mode.cpp", "  chmod: 1"), ("mode.cpp", "  fchmod: 1"), ("mode.cpp", "  chown: 1"),
                        ("times.cpp", "  futimens: 1"), ("times.cpp", "  utimensat: 1"),
                        ("xattr.cpp", "  setxattr: 1"), ("xattr.cpp", "  fremovexattr: 1"),
                        ("glibc.cpp", "  _IO_fwrite: 1"), ("glibc.cpp", "  _IO_putc: 1"),
                        ("glibc.cpp", "  __open_2(O_RDONLY): 1"),
                        ("mprot.cpp", "  mprotect(PROT_READ|PROT_WRITE): 1"),
                        ("ioctl.cpp", "  ioctl(FS_IOC_SETFLAGS): 1"), ("dup.cpp", "  dup2(onto 1): 1"),
                        ("shm.cpp", "  shmat(0): 1")]:
            plants.append(({f: f}, what))
        for add, what in plants:
            rc, out = net("wsites.py", stand_in(tmp, dict(base, **add), objs), wl)
            if rc != 1 or what not in out:
                fails.append("wsites: the plant %s (%s) not caught:\n%s" % (list(add.values()), what, out))

        rbase = {"rbase.cpp": "rbase.cpp"}
        rc, out = net("recursion.py", stand_in(tmp, rbase, objs), rl)
        if rc:
            fails.append("recursion: the clean base fails:\n" + out)
        for f, what in [("table.cpp", "recursive, not listed: zk::va(long int)"),
                        ("stdfn.cpp", "recursive, not listed: zk::sf(long int)"),
                        ("loaded.cpp", "recursive, not listed: zk::pg(long int)"),
                        ("loaded.cpp", "recursive, not listed: zk::pt(long int)"),
                        ("host.cpp", "recursive, not listed: zk::zelko_pl(const char*)"),
                        ("release.cpp", "recursive, not listed: zk::zelko_ai(ArrowArray*)"),
                        ("hook.cpp", "recursive, not listed: zk::zelko_format(long int)"),
                        ("assigned.cpp", "recursive, not listed: zk::pa(long int)"),
                        ("deaf.cpp", "listed as checking the stack, but on a cycle that checks none: zk::dd(long int)")]:
            lst = rl
            if f == "deaf.cpp":
                lst = os.path.join(tmp, "recursion-deaf.txt")
                with open(lst, "w") as o:
                    o.write(RLIST + "zk::dd(long int)  stack\n")
            rc, out = net("recursion.py", stand_in(tmp, dict(rbase, **{f: f}), objs), lst)
            if rc != 1 or what not in out:
                fails.append("recursion: the plant %s not caught:\n%s" % (f, out))
        for entry, what in [("log2 x levels", "names the test that exercises its bound"),
                            ("log2 x levels (test: NoSuch.Case)", "no test NoSuch.Case under tests/"),
                            ("log2 x levels (test: tests/lang/nosuch.cases)", "no test file tests/lang/nosuch.cases"),
                            ("log2 x levels (test: tests/lang/ari.cases: no such case text)", "does not hold")]:
            lst = os.path.join(tmp, "recursion-bounded.txt")
            with open(lst, "w") as o:
                o.write(RLIST.replace("log2 x levels (test: Arrow.RoundTrip)", entry))
            rc, out = net("recursion.py", stand_in(tmp, rbase, objs), lst)
            if rc != 1 or what not in out:
                fails.append("recursion: a bounded entry (%s) not refused:\n%s" % (entry, out))
        fails += engine_plants(cxx, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for f in fails:
        print(f)
    print("nets: %d plants missed" % len(fails))
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
