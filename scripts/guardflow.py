"""Whether a function's recursive calls are guarded by a native-stack
check, read from its compiled code (x86-64, objdump), for
scripts/recursion.py.

A guard is a conditional branch on the check's answer whose one side
cannot reach the call: every path from the function's entry to the call
must take the other side of such a branch.  The answer is followed as
data from where the code reads its stack pointer (the inlined stkptr of
stklow and its kin: `mov %rsp,REG` outside the prologue) or from the
value a non-inlined asking function returns (`ask NAME` lines), through
registers, spilled slots and the flags, to the branches that test it.  A
check whose answer is only noted (its branch's both sides go on to the
call), one after the call, one under `#if 0` (no answer at all), or one
inside an inlined helper whose answer the caller drops, guards nothing:
all of these leave the call reachable by a path that tests no answer.
"""
import re
from collections import deque
import subprocess

INSN = re.compile(r'^\s+([0-9a-f]+):\t([^\t]*)(?:\t([0-9a-f]+): (R_X86_64_\w+)\t(\S+))?')
FHEAD = re.compile(r'^([0-9a-f]+) <(.*)>:$')
DIRECT = re.compile(r'^([0-9a-f]+) <([^<>+]+)(\+0x[0-9a-f]+)?>$')
PREFIX = ("notrack", "bnd", "rep", "repz", "repnz", "lock", "data16", "rex.W", "cs", "ds")
# Calls that never return: a sanitizer's report, the C library's aborts.
NORET = re.compile(r'^(__asan_report|__ubsan_handle_\w*_abort|__ubsan_handle_builtin_unreachable|abort$|'
                   r'__assert_fail$|__stack_chk_fail$|_Unwind_Resume$|__cxa_throw$|_ZSt9terminatev$|exit$|_exit$)')
CLOBBER = ("rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "flags")
SETFLAGS = {"add", "sub", "and", "or", "xor", "cmp", "test", "inc", "dec", "neg", "adc", "sbb", "shl", "shr",
            "sar", "sal", "imul", "bt", "not", "ptest", "ucomisd", "comisd", "ucomiss", "comiss", "tzcnt", "popcnt",
            "lzcnt", "bsf", "bsr"}
NODEST = {"cmp", "test", "bt", "ptest", "ucomisd", "comisd", "ucomiss", "comiss"}

REG = {}
for _r in "abcd":
    for _a in ("%sl" % _r, "%sh" % _r, "%sx" % _r, "e%sx" % _r, "r%sx" % _r):
        REG[_a] = "r%sx" % _r
for _r in ("si", "di", "bp", "sp"):
    for _a in (_r + "l", _r, "e" + _r, "r" + _r):
        REG[_a] = "r" + _r
for _n in range(8, 16):
    for _a in ("r%db" % _n, "r%dw" % _n, "r%dd" % _n, "r%d" % _n):
        REG[_a] = "r%d" % _n


def base(mn):
    """A mnemonic without its size suffix, where that suffix is one."""
    for m in (mn, mn[:-1]):
        if m in SETFLAGS or m in ("mov", "lea", "push", "pop", "call", "jmp", "ret"):
            return m
    return mn


def operands(s):
    out, depth, cur = [], 0, ""
    for c in s.split("#")[0].strip():
        depth += c == "("
        depth -= c == ")"
        if c == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
        else:
            cur += c
    if cur.strip():
        out.append(cur.strip())
    return out


def key(op):
    """What taint an operand names: a register's full name, a memory
    operand's text (0x0(%r) as (%r)), or None for a constant."""
    if op.startswith("$"):
        return None
    if op.startswith("%"):
        r = op[1:]
        return REG.get(r, r)
    if op.startswith("*"):
        op = op[1:]
    return re.sub(r"^0x0\(", "(", op)


def regs_in(op):
    return {REG.get(r, r) for r in re.findall(r"%(\w+)", op)}


class Fn:
    """One function's code: insns [(addr, mnemonic, operands, callee symbol
    or None, branch target address or None)]."""

    def __init__(self, name):
        self.name, self.insns = name, []


def disasm(obj, want, at=None):
    """The functions of obj named in want (symbols), disassembled; at
    names the function at a section's offset (a call to a local function
    through its section's relocation)."""
    out, cur = {}, None
    text = subprocess.run(["objdump", "-dr", "-w", "--no-show-raw-insn", obj], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, universal_newlines=True, errors="replace").stdout
    for line in text.splitlines():
        m = FHEAD.match(line)
        if m:
            n = m.group(2)
            cur = Fn(n) if n in want else None
            if cur:
                out[n] = cur
            continue
        if cur is None:
            continue
        m = INSN.match(line)
        if not m:
            continue
        addr, ins, _, rtype, rsym = m.groups()
        w = ins.split(None, 1)
        while w and w[0] in PREFIX:
            w = w[1].split(None, 1) if len(w) > 1 else []
        if not w:
            continue
        mn, ops = w[0], (w[1].strip() if len(w) > 1 else "")
        callee, tgt = None, None
        if mn.startswith(("call", "jmp")) or (mn.startswith("j") and not mn.startswith("jmp")):
            d = DIRECT.match(ops.split("#")[0].strip())
            if d:
                tgt = int(d.group(1), 16)
                if not d.group(3) and not (mn.startswith("j") and d.group(2) == cur.name):  # a loop, not a call
                    callee = d.group(2)
            if rsym and rtype and rtype.endswith(("PLT32", "PC32")):
                m2 = re.match(r"^(.*?)([+-]0x[0-9a-f]+)?$", rsym)
                callee, tgt = m2.group(1), None
                if callee.startswith(".") and at:
                    callee = at(callee, (int(m2.group(2), 16) if m2.group(2) else 0) + 4)
            if callee:
                callee = re.sub(r"\.localalias$", "", callee)
        cur.insns.append((int(addr, 16), mn, ops, callee, tgt))
    return out


def flow(fn, asks):
    """The blocks of fn and the branches on a check's answer:
    (blocks [[insn index]], succ {block: [block]}, block of insn index,
    {index of a branch on the answer})."""
    ins = fn.insns
    if not ins:
        return [], {}, {}, set()
    at = {a: i for i, (a, *_r) in enumerate(ins)}
    lead = {0}
    for i, (a, mn, ops, callee, tgt) in enumerate(ins):
        if mn.startswith("j") or mn.startswith("ret") or (mn.startswith("call") and callee and NORET.match(callee)):
            lead.add(i + 1)
            if tgt in at:
                lead.add(at[tgt])
    lead = sorted(x for x in lead if x < len(ins))
    blocks, bof = [], {}
    for k, s in enumerate(lead):
        e = lead[k + 1] if k + 1 < len(lead) else len(ins)
        blocks.append(list(range(s, e)))
        for i in range(s, e):
            bof[i] = k
    succ, indirect = {}, False
    for b, idx in enumerate(blocks):
        i = idx[-1]
        a, mn, ops, callee, tgt = ins[i]
        nxt = [b + 1] if b + 1 < len(blocks) else []
        if mn.startswith("ret") or (mn.startswith("call") and callee and NORET.match(callee)):
            succ[b] = []
        elif mn.startswith("jmp"):
            if tgt in at:
                succ[b] = [bof[at[tgt]]]
            else:
                succ[b] = []  # a tail call, or a switch's table (drawn below)
                if callee is None and tgt is None:
                    succ[b] = None
                    indirect = True
        elif mn.startswith("j"):
            succ[b] = ([bof[at[tgt]]] if tgt in at else []) + nxt
        else:
            succ[b] = nxt
    if indirect:  # a switch's cases: the blocks nothing else leads to
        led = {t for s in succ.values() if s for t in s} | {0}
        orphans = [b for b in range(len(blocks)) if b not in led]
        for b in succ:
            if succ[b] is None:
                succ[b] = orphans
    return blocks, succ, bof, answers(ins, blocks, succ, asks)


def answers(ins, blocks, succ, asks):
    """The conditional branches that test a check's answer (may-taint,
    to a fixed point over the blocks; a block that holds no source of an
    answer and receives none is passed over)."""
    src = {b for b, idx in enumerate(blocks) if any(source(ins[i], asks) for i in idx)}
    tin = {b: set() for b in range(len(blocks))}
    out, hits = {}, set()
    work, queued = deque(sorted(src)), set(src)
    while work:
        b = work.popleft()
        queued.discard(b)
        t = set(tin[b])
        if not t and b not in src:
            continue
        for i in blocks[b]:
            step(ins[i], t, asks, i, hits)
        if out.get(b) != t:
            out[b] = t
            for s in succ[b]:
                if not t <= tin[s]:
                    tin[s] |= t
                    if s not in queued:
                        queued.add(s)
                        work.append(s)
    return hits


def source(insn, asks):
    """Whether an instruction starts an answer: the stack pointer read
    into a register, or a call of an asking function."""
    a, mn, ops, callee, tgt = insn
    if mn.startswith("mov") and ops.startswith("%rsp,") and ops != "%rsp,%rbp":
        return True
    return bool(mn.startswith("call") and callee and asking(callee, asks))


def asking(callee, asks):
    return any(callee == q or re.search(r"\d%s(?:E|I|C\d|$)" % re.escape(q), callee) for q in asks)


def step(insn, t, asks, i, hits):
    a, mn, ops, callee, tgt = insn
    o = operands(ops)
    if mn.startswith("j"):
        if mn != "jmp" and "flags" in t:
            hits.add(i)
        return
    if mn.startswith("call"):
        for r in CLOBBER:
            t.discard(r)
        if callee and asking(callee, asks):
            t.add("rax")  # an asking function not put inline: its answer
        return
    b = base(mn)
    if b == "mov" and len(o) == 2 and o[0] == "%rsp" and o[1] != "%rbp":
        t.add(key(o[1]))  # the stack pointer, read to be asked about
        return
    if mn.startswith("set") and o:
        k = key(o[0])
        (t.add if "flags" in t else t.discard)(k)
        return
    if mn.startswith("cmov") and len(o) == 2:
        if "flags" in t or key(o[0]) in t:
            t.add(key(o[1]))
        return
    if b in ("push", "ret") or mn.startswith(("nop", "endbr")):
        return
    if b == "pop" and o:
        t.discard(key(o[0]))
        return
    if b == "lea" and len(o) == 2:
        (t.add if regs_in(o[0]) & t else t.discard)(key(o[1]))
        return
    if b in SETFLAGS:
        if b == "xor" and len(o) == 2 and o[0] == o[1]:
            t.discard(key(o[1]))
            t.discard("flags")
            return
        hot = any(key(x) in t for x in o)
        (t.add if hot else t.discard)("flags")
        if b not in NODEST and o:
            (t.add if hot else t.discard)(key(o[-1]))
        return
    if len(o) >= 2:  # a move or a conversion: the destination takes the source's state
        hot = any(key(x) in t for x in o[:-1])
        (t.add if hot else t.discard)(key(o[-1]))


def unguarded(fn, sites, asks):
    """The addresses among sites (call instruction indices) that some path
    from fn's entry reaches without passing the tested side of a branch
    on the check's answer."""
    blocks, succ, bof, hot = flow(fn, asks)
    if not blocks:
        return set(sites)

    def reach(starts, cut=()):
        seen, st = set(), list(starts)
        while st:
            b = st.pop()
            if b in seen:
                continue
            seen.add(b)
            st += [s for s in succ.get(b, ()) if (b, s) not in cut]
        return seen

    frm = {}
    for i in hot:
        b = bof[i]
        for s in succ[b]:
            if s not in frm:
                frm[s] = reach([s])
    bad, done = set(), {}
    for i in sites:
        sb = bof[i]
        if sb in done:
            if done[sb]:
                bad.add(i)
            continue
        cut = set()
        for h in hot:
            b = bof[h]
            ss = succ[b]
            if len(ss) != 2 or ss[0] == ss[1]:
                continue
            r = [sb in frm[s] for s in ss]
            if r[0] != r[1]:  # one side leaves without reaching the call: the other is the pass
                cut.add((b, ss[r.index(True)]))
        done[sb] = sb in reach([0], cut)
        if done[sb]:
            bad.add(i)
    return bad


def answers_in(fn, asks):
    """Whether fn's code tests a check's answer anywhere."""
    return bool(flow(fn, asks)[3])
