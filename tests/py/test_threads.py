# Short-lived Python threads that only build values (convert, symbols) and
# end: each hands its memory back at its end, so the address space stays
# bounded however many come and go, as for threads that evaluate.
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
