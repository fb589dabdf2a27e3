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
an immediate, or the address of a string, just before it) are kept with
it: the flags of an open, the protections and flags of a map, the mode
of an fopen.  An argument that is one of the caller's own parameters
(bits or'ed in on the way) is kept as that, for the checks to follow to
the caller's callers.  A store of a function's address (or of a
parameter) into a global is kept as (function, global, what): a pointer
assigned in code, as a table's slot is in data.  A
reference to a function local to the object that needs no relocation
(same section) is read from the disassembly's target; a function's
reference to itself (a sanitizer's frame record) is left out.
"""
import os
import pickle
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guardflow  # noqa: E402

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
SECROW = re.compile(r'^\s*\[\s*(\d+)\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+([0-9a-f]+)\s+([0-9a-f]+)')
PARAMS = ("rdi", "rsi", "rdx", "rcx", "r8", "r9")
REG, NORET, CLOBBER = guardflow.REG, guardflow.NORET, guardflow.CLOBBER


def operands(body):
    """An instruction's mnemonic and its operands (AT&T: source first)."""
    p = body.split(None, 1)
    return (p[0], guardflow.operands(p[1])) if len(p) == 2 else (p[0] if p else "", [])


def reg(op):
    return REG.get(op[1:]) if op.startswith("%") else None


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
    {argument number: constant (a number, or a string's text)}}, cparm
    {index of a call in refs: {argument number: (the caller's parameter
    number, bits or'ed in)}}, stores [(function, data symbol, the symbol
    whose address it stores, or ("param", number))], drefs {(function,
    data symbol it refers to)}, exported {names of data and functions
    of default visibility and global binding}."""

    def __init__(self, path, src):
        self.path, self.src = path, src
        self.funcs, self.objs, self.secs, self.starts = {}, [], {}, {}
        self.refs, self.sysc, self.ro, self.cargs = [], set(), set(), {}
        self.cparm, self.stores, self.drefs, self.exported = {}, [], set(), set()


SROWV = re.compile(r'^\s*\d+:\s+[0-9a-f]+\s+\S+\s+\w+\s+GLOBAL\s+DEFAULT\s+\d+\s+(\S+)$')


def symtab(o, text):
    o.sfile = {}
    for line in text.splitlines():
        m = SECROW.match(line)
        if m:
            o.secs[m.group(1)] = m.group(2)
            o.sfile[m.group(2)] = (int(m.group(3), 16), int(m.group(4), 16))
            continue
        m = SROW.match(line)
        if not m:
            continue
        if SROWV.match(line) and not m.group(6).startswith("__odr_asan"):
            o.exported.add(m.group(6))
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


CACHE = 3  # the layout of what scan keeps beside each object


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
            pickle.dump((CACHE, {k: v for k, v in o.__dict__.items() if k not in ("path", "src", "sfile")}), f)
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
    data = open(o.path, "rb").read()
    cur, consts, st = None, {}, None
    for line in run(["objdump", "-dr", "-w", "--no-show-raw-insn", o.path]).splitlines():
        m = FHEAD.match(line)
        if m:
            cur = m.group(2)
            if cur.endswith(".cold") or ".cold." in cur:
                cur = cur.split(".cold")[0]
            else:  # at a function's entry its parameters are in their registers
                st = Regs()
            continue
        m = INSN.match(line)
        if not m or cur is None:
            continue
        ins = m.group(2)
        kind = "call" if BRANCH.match(ins) else "addr"
        body = ins.split("\t")[0]
        mn, ops = operands(body)
        rs = RELOC.findall(ins)
        sym = None  # the symbol this instruction's relocation names
        for typ, tgt in rs:
            sym = resolve(o, tgt, typ)
            if kind == "addr" and sym and sym not in o.funcs:
                o.drefs.add((cur, sym))
        dst = reg(ops[-1]) if ops else None
        c = IMM.match(ins)
        z = re.match(r'^xor\s+%(\w+),%(\w+)$', ins)
        if c and c.group(2) in ARG:
            consts[ARG[c.group(2)]] = int(c.group(1), 16)
        elif z and z.group(1) == z.group(2) and z.group(1) in ARG:
            consts[ARG[z.group(1)]] = 0
        elif mn == "lea" and rs and "(%rip)" in ops[0] and ops[-1][1:] in ARG:
            t = text_at(o, data, rs[0][1], rs[0][0])
            if t is None:
                consts.pop(ARG[ops[-1][1:]], None)
            else:
                consts[ARG[ops[-1][1:]]] = t
        elif mn.startswith("or") and len(ops) == 2 and ops[0].startswith("$") and ops[1][1:] in ARG and \
                isinstance(consts.get(ARG[ops[1][1:]]), int):
            consts[ARG[ops[1][1:]]] |= int(ops[0][1:], 16)
        else:
            d = re.match(r'^\w+\s+[^,]*,%(\w+)', ins)  # anything else written to an argument register
            if d and d.group(1) in ARG:
                consts.pop(ARG[d.group(1)], None)
        if st is not None:
            st.at(int(m.group(1), 16))
            st.step(o, cur, mn, ops, dst, sym, rs)
            st.branch(int(m.group(1), 16), mn, ops)
        if SYSCALL.match(ins):
            o.sysc.add(cur)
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
                    if kind == "call":
                        note_args(o, consts, st)
                    o.refs.append((cur, name, kind))
            if kind == "call":
                consts = {}
                if st is not None:
                    st.called()
                    st.dead |= any(NORET.match(re.sub(r"[+-]0x[0-9a-f]+$", "", t).split("@")[0]) for _, t in rs)
            continue
        # No relocation: a target in the same section, named by objdump.
        m = TARGET.search(body)
        if m and not m.group(2) and m.group(1) != cur and m.group(1) in o.funcs:
            if kind == "call":
                note_args(o, consts, st)
            o.refs.append((cur, m.group(1), kind))
        if kind == "call":
            consts = {}
            if st is not None and mn.startswith("call"):
                st.called()
    return o


def note_args(o, consts, st):
    """A call's constant arguments, and those that are the caller's own
    parameters, kept under the index its reference is about to take."""
    if consts:
        o.cargs[len(o.refs)] = dict(consts)
    if st is not None:
        p = {i: st.orig[r] for i, r in enumerate(PARAMS) if r in st.orig and i not in consts}
        if p:
            o.cparm[len(o.refs)] = p


def meet(mine, theirs):
    """Keeps in mine what theirs agrees on."""
    for a, b in zip(mine, theirs):
        for k in [k for k in a if b.get(k) != a[k]]:
            del a[k]


class Regs:
    """What a function's registers hold, read in the order of its code
    (close enough at the build's optimisation, where a parameter goes to
    a register it keeps): orig, which of the function's parameters (and
    bits or'ed into it); addr, the address of which symbol."""

    def __init__(self):
        self.orig = {r: (i, 0) for i, r in enumerate(PARAMS)}
        self.addr = {}
        self.slot = {}  # a frame slot (-0x1dc(%rbp)): the parameter kept there
        self.ahead = {}  # a forward branch's target: what the registers held at the branch
        self.dead = False  # after an unconditional jump or a return
        self.stale = False

    def called(self):
        for r in CLOBBER:
            self.orig.pop(r, None)
            self.addr.pop(r, None)

    def snap(self):
        return dict(self.orig), dict(self.addr), dict(self.slot)

    def at(self, a):
        """Code a forward branch reaches: what held there, where no
        instruction falls through to it (or what falls through is a
        guess); else what both agree on."""
        got = self.ahead.pop(a, None)
        if got is None:
            # reached only by a jump back, whose registers this reading
            # has not seen: what it holds is a guess until a forward
            # branch's target says
            self.stale |= self.dead
            self.dead = False
            return
        s, guess = got
        if self.dead or (self.stale and not guess):
            self.orig, self.addr, self.slot = (dict(x) for x in s)
            self.stale = guess
        elif self.stale == guess:
            meet((self.orig, self.addr, self.slot), s)
        self.dead = False

    def branch(self, a, mn, ops):
        if mn.startswith("ret"):
            self.dead = True
            return
        if not mn.startswith("j") or not ops:
            return
        t = re.match(r"^([0-9a-f]+)\b", ops[0])
        if t and int(t.group(1), 16) > a:
            t = int(t.group(1), 16)
            have = self.ahead.get(t)
            if have is None or (have[1] and not self.stale):
                self.ahead[t] = (self.snap(), self.stale)
            elif have[1] == self.stale:
                meet(have[0], (self.orig, self.addr, self.slot))
        if mn == "jmp":
            self.dead = True

    def step(self, o, cur, mn, ops, dst, sym, rs):
        fr = re.match(r"^(-?0x[0-9a-f]+)\(%rbp\)$", ops[-1]) if ops else None
        if mn.startswith("mov") and len(ops) == 2 and fr:  # a parameter kept in the frame
            src = reg(ops[0])
            if src in self.orig:
                self.slot[fr.group(1)] = self.orig[src]
            else:
                self.slot.pop(fr.group(1), None)
            return
        fs = re.match(r"^(-?0x[0-9a-f]+)\(%rbp\)$", ops[0]) if len(ops) == 2 else None
        if mn.startswith("mov") and fs and dst:  # and taken back
            self.addr.pop(dst, None)
            if fs.group(1) in self.slot:
                self.orig[dst] = self.slot[fs.group(1)]
            else:
                self.orig.pop(dst, None)
            return
        if mn.startswith("mov") and len(ops) == 2 and ops[0].startswith("%") and dst is None:
            # a store: into a global (rip-relative) or through a register
            # holding a global's address
            src = reg(ops[0])
            into = sym if "(%rip)" in ops[1] and sym else None
            if into is None:
                b = re.search(r"\(%(\w+)", ops[1])
                into = self.addr.get(REG.get(b.group(1))) if b else None
            if into and src:
                if src in self.addr:
                    o.stores.append((cur, into, self.addr[src]))
                elif src in self.orig:
                    o.stores.append((cur, into, ("param", self.orig[src][0])))
            return
        if dst is None or mn == "push" or guardflow.base(mn) in guardflow.NODEST:
            return
        if mn.startswith("mov") and len(ops) == 2 and reg(ops[0]):
            s = reg(ops[0])
            for m in (self.orig, self.addr):
                if s in m:
                    m[dst] = m[s]
                else:
                    m.pop(dst, None)
            return
        if (mn == "lea" and "(%rip)" not in ops[0]) or (mn.startswith("add") and reg(ops[0])):
            # an address within a global, from its start: still the global
            base = [self.addr[r] for r in map(REG.get, re.findall(r"%(\w+)", ops[0])) if r in self.addr]
            self.orig.pop(dst, None)
            if base:
                self.addr[dst] = base[0]
            elif mn == "lea":
                self.addr.pop(dst, None)
            return
        if mn.startswith("or") and len(ops) == 2 and ops[0].startswith("$") and dst in self.orig:
            k, b = self.orig[dst]
            self.orig[dst] = (k, b | int(ops[0][1:], 16))
            return
        self.orig.pop(dst, None)
        self.addr.pop(dst, None)
        if sym and rs and "(%rip)" in ops[0] and (mn == "lea" or rs[0][0].startswith(("R_X86_64_GOTPCREL",
                                                                                      "R_X86_64_REX_GOTPCREL"))):
            self.addr[dst] = sym


def resolve(o, tgt, typ):
    """The symbol a relocation's target names: a section's offset is the
    function or data object there."""
    mm = re.match(r'^(.*?)([+-]0x[0-9a-f]+)?$', tgt)
    name = mm.group(1)
    off = int(mm.group(2), 16) if mm.group(2) else 0
    if not name.startswith("."):
        return name
    off += 4 if typ.endswith(("PC32", "PLT32")) else 0
    if name.startswith(".text"):
        return at(o, name, off)
    h = holder(o, name, off)
    return None if h == name else h


def text_at(o, data, tgt, typ):
    """The string a relocation points at (a literal in a read-only
    section), or None."""
    mm = re.match(r'^(.*?)([+-]0x[0-9a-f]+)?$', tgt)
    name = mm.group(1)
    off = int(mm.group(2), 16) if mm.group(2) else 0
    off += 4 if typ.endswith(("PC32", "PLT32")) else 0
    if not name.startswith(".rodata"):
        return None
    if name not in o.sfile:
        return None
    start, size = o.sfile[name]
    if not 0 <= off < size:
        return None
    end = data.find(b"\0", start + off, start + size)
    if end < 0 or end - start - off > 64:
        return None
    t = data[start + off:end]
    return t.decode("latin-1") if all(32 <= c < 127 for c in t) else None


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
