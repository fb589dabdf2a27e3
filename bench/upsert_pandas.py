# The peer of bench_upsert_bench: a pandas DataFrame of 1,000,000 string
# keys (the index) with a float and an int column, upserted with a batch
# of 1,000 or 100,000 rows, half keys present and half new, as a pandas
# user writes it: the rows not replaced joined with the batch,
# pd.concat([df[~df.index.isin(u.index)], u]) (the replaced rows move to
# the end), and combine_first (u's values first, sorted by key); beside
# finding the batch's keys, df.index.get_indexer(u.index).  Median of 5
# after a warm-up, in ms of the process's CPU time (as the benchmark counts
# its own), which a busy machine stretches less than wall time.
import time

import numpy as np
import pandas as pd

n = 1_000_000
rng = np.random.default_rng(11)
df = pd.DataFrame({"p": np.full(n, 0.5), "q": np.zeros(n, dtype=np.int64)},
                  index=pd.Index([f"k{i}" for i in range(n)], dtype=object))


def batch(m, j):
    h = m // 2
    keys = [f"k{i}" for i in rng.integers(0, n, h)] + [f"z{j * h + i}" for i in range(h)]
    return pd.DataFrame({"p": np.full(m, 1.5), "q": np.full(m, 7, dtype=np.int64)},
                        index=pd.Index(keys, dtype=object))


def med(f, m):
    ts = []
    for j in range(6):
        u = batch(m, j)
        t = time.process_time()
        f(u)
        ts.append(time.process_time() - t)
    return sorted(ts[1:])[2] * 1e3


forms = {
    "concat (rows not replaced, then the batch)": lambda u: pd.concat([df[~df.index.isin(u.index)], u]),
    "combine_first": lambda u: u.combine_first(df),
    "find: index.get_indexer": lambda u: df.index.get_indexer(u.index),
}
for m in (1000, 100_000):
    for k, f in forms.items():
        print(f"pandas {k}, {m:,} rows into {n:,}: {med(f, m):.1f} ms")
