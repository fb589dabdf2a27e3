# numpy beside bench/gagg_bench.cpp: count, sum of a long column and mean
# of a float column per key over 10M rows of int codes 0-999, as three
# bincount calls; median of 5 after a warm-up.  Run with /usr/bin/python3.
import time
import numpy as np

rng = np.random.default_rng(20240611)
n = 10_000_000
k = rng.integers(0, 1000, n).astype(np.int32)
sz = rng.integers(1, 1001, n).astype(np.int64)
px = 100.0 + rng.integers(0, 100000, n) / 1000.0


def three():
    c = np.bincount(k, minlength=1000)
    s = np.bincount(k, weights=sz, minlength=1000).astype(np.int64)
    a = np.bincount(k, weights=px, minlength=1000) / c
    return c, s, a


def med(f):
    f()
    ts = []
    for _ in range(5):
        t = time.perf_counter()
        f()
        ts.append(time.perf_counter() - t)
    return sorted(ts)[2] * 1000


print(f"numpy three bincounts, 10M int codes 0-999: {med(three):.1f} ms")
