# Short-lived Python threads that only build values (convert, symbols) and
# end: each hands its memory back at its end, so the address space stays
# bounded however many come and go, as for threads that evaluate.
import os
import threading
import time

import numpy as np

from zelko import _zelko as zk


def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise RuntimeError("no " + key)


def vmsize():
    return status("VmSize") * 1024


def build(out):
    floats = zk.convert([0.5 * i for i in range(1000)])
    nested = zk.convert({"a": [1, 2, 3], "b": "text"})
    syms = zk.symbols(["alpha", "a_rather_longer_symbol", "alpha"])
    out.append((np.asarray(floats).sum(), nested.count(), syms.to_symbols()))


def run(n):
    got = []
    for _ in range(n):
        before = status("Threads")
        t = threading.Thread(target=build, args=(got,))
        t.start()
        t.join()
        # join returns when the Python thread is done, before its native
        # thread ends and hands its memory back: on a busy machine the next
        # thread would start first and map memory of its own, which is no
        # leak (it circulates from then on) but reads as growth here.
        end = time.monotonic() + 10
        while status("Threads") > before and time.monotonic() < end:
            time.sleep(0.001)
    return got


def test_builder_threads_keep_address_space_bounded():
    run(4)
    before = vmsize()
    got = run(40)
    grown = vmsize() - before
    assert got == [(249750.0, 2, ["alpha", "a_rather_longer_symbol", "alpha"])] * 40
    # A thread that kept its free lists kept a region of 1 GiB.
    assert grown < 2 << 30, grown


# Deep values on the small stacks hosts give their threads: each walk, into
# the engine (convert, a dict's values, a list's items, a mapping that is
# dict subclass) and out of it (repr, pickling, from_bytes, ==, items), answers or
# raises ZelkoError 'stack or RecursionError, never ends the process, and
# the thread still converts afterwards.  Where CPython's own json.dumps of
# the same value answers on the thread (256 KiB), so must convert (the sanitized
# build's frames are larger: there only soundness is asked).  In a child,
# so a crash fails the test rather than ending the run.
DEEP = r'''
import json, threading
from zelko import _zelko as zk

class M(dict):
    pass

def nest(shape, n):
    v = 1
    for i in range(n):
        v = {"dict": lambda: {"a": v, "b": 1}, "list": lambda: [v, 1], "tuple": lambda: (v, "x"),
             "mapping": lambda: M({"a": v}), "mixed": lambda: [{"a": v}] if i % 2 else {"a": [v, 2]}}[shape]()
    return v

def out_of(v):
    e = v.eq(v) if hasattr(v, "eq") else v == v
    return [len(repr(v)) > 0, zk.from_bytes(v.to_bytes()).count(), e, len(v.items())]

def on(kib, fn):
    got = []
    def run():
        try:
            got.append(("ok", fn()))
        except RecursionError:
            got.append(("err", "RecursionError"))
        except zk.ZelkoError as e:
            got.append(("err", str(e).split(chr(10))[0]))
        except Exception as e:
            got.append(("err", type(e).__name__))
        try:
            got.append(zk.convert([1, 2, 3]).count())
        except Exception as e:
            got.append(repr(e))
    threading.stack_size(kib << 10)
    t = threading.Thread(target=run)
    t.start()
    t.join()
    return got

for shape in ("dict", "list", "tuple", "mapping", "mixed"):
    for n in (300, 900, 5000):
        v = nest(shape, n)
        for kib in (64, 256):
            r = on(kib, lambda: zk.convert(v).count())
            # json itself overflows 64 KiB at 900 deep
            j = on(kib, lambda: len(json.dumps(v, default=dict))) if n <= 900 and kib == 256 else None
            print(shape, n, kib, r[0][0], r[0][1], r[1], j and j[0][0], flush=True)
deep = zk.eval("d:1500 {`a`b!(x;1)}/1; (d;1500 {,x}/1)")
for kib in (64, 256):
    for v in deep.items():
        r = on(kib, lambda: out_of(v))
        print("out", 1500, kib, r[0][0], str(r[0][1]).replace(" ", ""), r[1], None, flush=True)
'''


def test_deep_conversion_on_small_threads():
    from test_module import run_py
    r = run_py(DEEP)
    assert r.returncode == 0, r.stderr[-2000:]
    lines = r.stdout.split("\n")[:-1]
    assert len(lines) == 34, r.stdout
    asan = os.environ.get("ZELKO_PY_ASAN")
    for ln in lines:
        shape, n, kib, kind, what, after, js = ln.split(" ", 6)
        # Sanitized frames are several times larger: a 64 KiB thread there
        # has no room for any evaluation, and says so.
        assert after == "3" or (asan and kib == "64" and "'stack" in after), ln
        if kind == "err" and shape != "out":  # out: a message nests 256 deep at most ('type)
            assert what in ("'stack", "RecursionError"), ln
            assert asan or js != "ok", ln  # json answered on this thread: so must we
