"""What each object of a build refers to, read from the objects themselves
(binutils' objdump and readelf), for the checks that must see what the
code links rather than what its text spells: scripts/wsites.py (the
places that change a file) and scripts/recursion.py (calls through
function pointers).

For each object: its functions, and every reference one of them (or a
data object: a table) makes to a symbol, with its kind:

  call  a call or jump to the symbol
  addr  its address taken in code (passed, stored, compared)
  data  its address stored in data (a table's slot)

and the functions holding a system-call instruction of their own.  A
call's arguments that are constants in the code (a register loaded with
an immediate just before it) are kept with it: the flags of an open, the
protections and flags of a map.  A
reference to a function local to the object that needs no relocation
(same section) is read from the disassembly's target; a function's
reference to itself (a sanitizer's frame record) is left out.
"""
import os
import pickle
import re
import subprocess
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

FHEAD = re.compile(r'^([0-9a-f]+) <(.*)>:$')
INSN = re.compile(r'^\s+([0-9a-f]+):\t(.*)$')
RELOC = re.compile(r'\t[0-9a-f]+: (R_X86_64_\w+|R_AARCH64_\w+)\t(\S+)')
TARGET = re.compile(r'<([^<>+]+)(\+0x[0-9a-f]+)?>')
BRANCH = re.compile(r'^(?:(?:data16|rex\.W|bnd|notrack)\s+)*(call|jmp|j[a-z]{1,3}|b|bl|br|blr|b\.\w+|cb\w+|tb\w+)\s')
SYSCALL = re.compile(r'^(?:syscall|sysenter|int\s+\$0x80|svc\s)')
RSEC = re.compile(r"^Relocation section '\.rela?(\S+)'")
RROW = re.compile(r'^([0-9a-f]+)\s+[0-9a-f]+\s+(\S+)\s+[0-9a-f]+\s+(.+?)(?:\s*([+-])\s*([0-9a-f]+))?$')
SROW = re.compile(r'^\s*\d+:\s+([0-9a-f]+)\s+(\d+|0x[0-9a-f]+)\s+(\w+)\s+(\w+)\s+\w+\s+(\w+)\s+(\S+)$')
IMM = re.compile(r'^(?:mov|movl|movq)\s+\$0x([0-9a-f]+),%(\w+)$')
# The registers of a call's first six arguments, by any width's name.
ARG = {r: i for i, names in enumerate((("rdi", "edi"), ("rsi", "esi"), ("rdx", "edx"), ("rcx", "ecx"),
                                       ("r8", "r8d"), ("r9", "r9d"))) for r in names}
SECROW = re.compile(r'^\s*\[\s*(\d+)\]\s+(\S+)\s')


def objects(build, targets):
    """(object, its source relative to the tree) of each target's objects."""
    out = []
    for t in targets:
        top = os.path.join(build, "CMakeFiles", t + ".dir")
        for d, _, files in os.walk(top):
            for f in files:
                if f.endswith(".o"):
                    o = os.path.join(d, f)
                    out.append((o, os.path.relpath(o, top)[:-2]))
    return sorted(out)


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True,
                          universal_newlines=True, errors="replace").stdout


class Obj:
    """One object: funcs {name: (section, start, size, local)}, objs
    (data symbols), refs [(from, symbol, kind)], sysc {function}, ro
    {data object in a read-only section}, cargs {index of a call in refs:
    {argument register: constant}}."""

    def __init__(self, path, src):
        self.path, self.src = path, src
        self.funcs, self.objs, self.secs, self.starts = {}, [], {}, {}
        self.refs, self.sysc, self.ro, self.cargs = [], set(), set(), {}


def symtab(o, text):
    for line in text.splitlines():
        m = SECROW.match(line)
        if m:
            o.secs[m.group(1)] = m.group(2)
            continue
        m = SROW.match(line)
        if not m:
            continue
        val, size, typ, bind, ndx, name = m.groups()
        if not ndx.isdigit():
            continue
        size = int(size, 16) if size.startswith("0x") else int(size)
        s = o.secs.get(ndx, ndx)
        if typ == "FUNC":
            o.funcs[name] = (s, int(val, 16), size, bind == "LOCAL")
            k = (s, int(val, 16))
            if k not in o.starts or len(name) < len(o.starts[k]):
                o.starts[k] = name
        elif typ == "OBJECT":
            o.objs.append((s, int(val, 16), size, name))


def at(o, sec, off):
    """The function of sec that starts at off."""
    return o.starts.get((sec, off))


def holder(o, sec, off):
    for s, v, z, n in o.objs:
        if s == sec and v <= off < v + max(z, 1):
            return n
    return sec


CACHE = 2  # the layout of what scan keeps beside each object


def scan(o):
    """o's symbols and references, kept beside the object (FILE.o.refs)
    until the object changes: both checks read every object."""
    c = o.path + ".refs"
    try:
        if os.path.getmtime(c) >= os.path.getmtime(o.path):
            with open(c, "rb") as f:
                v, st = pickle.load(f)
            if v == CACHE:
                o.__dict__.update(st)
                return o
    except Exception:  # unreadable: scanned again
        pass
    scan1(o)
    try:
        t = "%s.%d.tmp" % (c, os.getpid())
        with open(t, "wb") as f:
            pickle.dump((CACHE, {k: v for k, v in o.__dict__.items() if k not in ("path", "src")}), f)
        os.replace(t, c)
    except OSError:
        pass
    return o


def scan1(o):
    symtab(o, run(["readelf", "-SsW", o.path]))
    # Data: every relocation outside code, debug and unwind tables, and
    # outside the lists of constructors the loader runs.
    rel = run(["readelf", "-rW", o.path])
    sec = None
    for line in rel.splitlines():
        m = RSEC.match(line)
        if m:
            s = m.group(1)
            skip = (s.startswith((".text", ".debug", ".eh_frame", ".init_array", ".fini_array", ".preinit_array",
                                  ".ctors", ".dtors", ".note", ".gcc_except_table")))
            sec = None if skip else s
            continue
        if sec is None:
            continue
        m = RROW.match(line.strip())
        if not m:
            continue
        off, _, name, sign, add = m.groups()
        name = name.strip()
        add = int(add, 16) * (-1 if sign == "-" else 1) if add else 0
        if name.startswith("."):  # a section: the function that starts there
            f = at(o, name, add)
            if f is None:
                continue
            name = f
        h = holder(o, sec, int(off, 16))
        if sec.startswith((".data.rel.ro", ".rodata")):
            o.ro.add(h)
        o.refs.append((h, name, "data"))
    # Code.
    cur, consts = None, {}
    for line in run(["objdump", "-dr", "-w", "--no-show-raw-insn", o.path]).splitlines():
        m = FHEAD.match(line)
        if m:
            cur = m.group(2)
            if cur.endswith(".cold") or ".cold." in cur:
                cur = cur.split(".cold")[0]
            continue
        m = INSN.match(line)
        if not m or cur is None:
            continue
        ins = m.group(2)
        kind = "call" if BRANCH.match(ins) else "addr"
        c = IMM.match(ins)
        z = re.match(r'^xor\s+%(\w+),%(\w+)$', ins)
        if c and c.group(2) in ARG:
            consts[ARG[c.group(2)]] = int(c.group(1), 16)
        elif z and z.group(1) == z.group(2) and z.group(1) in ARG:
            consts[ARG[z.group(1)]] = 0
        else:
            d = re.match(r'^\w+\s+[^,]*,%(\w+)', ins)  # anything else written to an argument register
            if d and d.group(1) in ARG:
                consts.pop(ARG[d.group(1)], None)
        if SYSCALL.match(ins):
            o.sysc.add(cur)
        rs = RELOC.findall(ins)
        if rs:
            for typ, tgt in rs:
                name, off = tgt, 0
                mm = re.match(r'^(.*?)([+-]0x[0-9a-f]+)?$', tgt)
                if mm:
                    name = mm.group(1)
                    off = int(mm.group(2), 16) if mm.group(2) else 0
                if name.startswith("."):  # a local function through its section
                    if not name.startswith(".text"):
                        continue
                    name = at(o, name, off + (4 if typ.endswith(("PC32", "PLT32")) else 0))
                    if name is None:
                        continue
                if name != cur:
                    if kind == "call" and consts:
                        o.cargs[len(o.refs)] = dict(consts)
                    o.refs.append((cur, name, kind))
            if kind == "call":
                consts = {}
            continue
        if kind == "call":
            consts = {}
        # No relocation: a target in the same section, named by objdump.
        body = ins.split("\t")[0]
        m = TARGET.search(body)
        if m and not m.group(2) and m.group(1) != cur and m.group(1) in o.funcs:
            o.refs.append((cur, m.group(1), kind))
    return o


def scan_all(build, targets):
    objs = [Obj(p, s) for p, s in objects(build, targets)]
    with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as ex:
        return list(ex.map(scan, objs))


def demangle(names):
    names = sorted(set(names))
    if not names:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(names) + "\n", stdout=subprocess.PIPE, check=True,
                         universal_newlines=True).stdout.splitlines()
    return dict(zip(names, out))
