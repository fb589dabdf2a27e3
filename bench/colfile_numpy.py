# numpy's figures for bench_colfile_bench: np.load(mmap_mode='r') of a
# cached .npy long column of 1 MB and of 1 GB (the memmap dropped in the
# loop; best of a few runs), and np.save of 1 GB over an existing and over
# a fresh target (unlinked and synced first), six writes each, as the
# engine's benchmark does.  Files in argv[1] (default /tmp).
import os
import sys
import statistics
import time
import timeit

import numpy as np

d = sys.argv[1] if len(sys.argv) > 1 else "/tmp"


def col(name, n):
    p = os.path.join(d, name)
    if not os.path.exists(p):
        np.save(p, (np.arange(n, dtype=np.uint64) * 2654435761).astype(np.int64))
    return p


def load(p):
    m = np.load(p, mmap_mode="r")
    del m


for name, n in (("zk_col_1m.npy", 1 << 17), ("zk_col_1g.npy", 1 << 27)):
    p = col(name, n)
    load(p)
    best = min(timeit.repeat(lambda: load(p), number=100, repeat=7)) / 100
    print(f"numpy load mmap {name:16s} {best * 1e6:10.1f} us")
x = (np.arange(1 << 27, dtype=np.uint64) * 2654435761).astype(np.int64)
w = os.path.join(d, "zk_col_w.npy")
np.save(w, x)  # untimed: the target written once, as the engine's benchmark
for state in ("existing", "fresh"):
    ts = []
    for _ in range(6):
        if state == "fresh":
            os.unlink(w)
            os.sync()
        t = time.perf_counter()
        np.save(w, x)
        ts.append(time.perf_counter() - t)
    print(f"numpy save 1g {state:8s} median {statistics.median(ts) * 1e3:7.1f} ms  min {min(ts) * 1e3:7.1f} ms")
os.unlink(w)
