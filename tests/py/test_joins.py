# The join kernels against outside judges: the as-of index (`wjb runs of the
# grouped right rows, then `aj) against pandas merge_asof, and `wjb over 2 to
# 16 key columns against a Python dict.
import numpy as np
import pytest

from zelko import _zelko as zk

ASOF = "{[ts;tt;qs;qt]w:<qs;lh:`wjb(,qs w;,ts);j:`aj(qt w;tt;lh 0;lh 1);w j}"


def asof_rows(ts, tt, qs, qt):
    for n, v in [("ts", ts), ("tt", tt), ("qs", qs), ("qt", qt)]:
        zk.set_global("pj" + n, v)
    r = np.asarray(zk.eval(ASOF + "[pjts;pjtt;pjqs;pjqt]")).copy()
    zk.eval("pjts:pjtt:pjqs:pjqt:0")
    return r


@pytest.mark.parametrize("monotone", [True, False])
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_aj_against_merge_asof(monotone, seed):
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(seed)
    nq, nt, ns = 4000, 3000, 7
    # quotes in time order (ties included); syms 0..ns-1, trades also meet
    # a sym no quote has
    qt = np.sort(rng.integers(0, 2000, nq))
    qs = rng.integers(0, ns, nq)
    tt = rng.integers(-50, 2100, nt)
    if monotone:
        tt = np.sort(tt)
    ts = rng.integers(0, ns + 1, nt)
    got = asof_rows(ts, tt, qs, qt)
    q = pd.DataFrame({"t": qt, "s": qs, "ri": np.arange(nq)})
    t = pd.DataFrame({"t": tt, "s": ts, "li": np.arange(nt)}).sort_values("t", kind="stable")
    m = pd.merge_asof(t, q, on="t", by="s", direction="backward").sort_values("li")
    want = m["ri"].to_numpy()
    hit = ~np.isnan(want)
    assert np.array_equal(got != np.iinfo(np.int64).min, hit)
    assert np.array_equal(got[hit], want[hit].astype(np.int64))


@pytest.mark.parametrize("k", [2, 3, 5, 16])
def test_wjb_key_columns_against_dict(k):
    rng = np.random.default_rng(k)
    nr, nl = 3000, 2000
    widths = [np.int8, np.int16, np.int32, np.int64]
    rcols = [rng.integers(0, 3, nr).astype(widths[c % 4]) for c in range(k)]
    order = np.lexsort(rcols[::-1])
    rcols = [c[order] for c in rcols]
    lcols = [rng.integers(0, 4, nl).astype(widths[c % 4]) for c in range(k)]
    runs = {}
    for j in range(nr):
        key = tuple(int(c[j]) for c in rcols)
        lo, hi = runs.get(key, (j, j))
        runs[key] = (lo, j + 1)
    for c in range(k):
        zk.set_global(f"pjr{c}", rcols[c])
        zk.set_global(f"pjl{c}", lcols[c])
    names = lambda p: ";".join(f"pj{p}{c}" for c in range(k))
    zk.eval(f"pjlh:`wjb(({names('r')});({names('l')}))")
    assert zk.eval("#pjlh").scalar() == 2
    lo, hi = np.asarray(zk.eval("pjlh 0")), np.asarray(zk.eval("pjlh 1"))
    null = np.iinfo(np.int64).min
    for i in range(nl):
        want = runs.get(tuple(int(c[i]) for c in lcols), (null, null))
        assert (lo[i], hi[i]) == want
    zk.eval("pjlh:" + "".join(f"pjr{c}:pjl{c}:" for c in range(k)) + "0")
