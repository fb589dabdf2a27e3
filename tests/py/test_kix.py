# Keys handed in from Python (numpy vectors of several widths, floats with
# NaN and both zeros, lists of strings): a dict and a keyed table over them
# answer every lookup with the first position a Python dict of the same
# keys gives, after updates and new keys from Python and a copy Python
# holds, once enough lookups have been made for the keys to be indexed.
import random

import numpy as np
import pytest

from zelko import _zelko as zk

N = 600


def keys(kind, rnd):
    pool = [rnd.randrange(N // 2) for _ in range(N)]
    if kind == "str":
        return ["s%d" % v for v in pool], lambda v: "s%d" % v
    if kind == "float":
        f = [v * 0.5 if v % 37 else (float("nan") if v % 2 else -0.0) for v in pool]
        return np.array(f), lambda v: v * 0.5
    dt = {"int16": np.int16, "int32": np.int32, "int64": np.int64}[kind]
    return np.array([v * 7 - 900 for v in pool], dtype=dt), lambda v: v * 7 - 900


def first(ks):
    m = {}
    for i, k in enumerate(ks):
        key = "nan" if isinstance(k, float) and k != k else (0.0 if k == 0 else k)
        m.setdefault(key, i)
    return m


def text(k):
    if isinstance(k, str):
        return '"%s"' % k
    if isinstance(k, float):
        return "0n" if k != k else repr(float(k))
    return str(int(k))


@pytest.mark.parametrize("kind", ["int16", "int32", "int64", "float", "str"])
def test_lookups_answer_the_first_position(kind):
    rnd = random.Random(11)
    ks, mk = keys(kind, rnd)
    zk.set_global("pk", ks)
    zk.eval("pd:pk!!#pk;pt:([k:pk]v:!#pk)")
    model = list(ks.tolist() if hasattr(ks, "tolist") else ks)
    held = zk.eval("pd")
    before = held.format()
    for step in range(40):
        # a new key from Python now and then, else an update at a key present
        if step % 5 == 4:
            k = mk(N + step)
            zk.eval("pd[%s]:%d" % (text(k), len(model)))
            zk.eval("pt[%s;`v]:%d" % (text(k), len(model)))
            model.append(k)
        else:
            k = model[rnd.randrange(len(model))]
            zk.eval("pd[%s]+:0" % text(k))
        fp = first(model)
        for _ in range(12):
            k = model[rnd.randrange(len(model))] if rnd.random() < 0.8 else mk(5 * N + rnd.randrange(9))
            key = "nan" if isinstance(k, float) and k != k else (0.0 if k == 0 else k)
            want = fp.get(key, len(model))
            assert zk.eval("(!pd)?%s" % text(k)).scalar() == want, (kind, k)
            if want < len(model):
                assert zk.eval("pt[%s]`v" % text(k)).scalar() == want, (kind, k)
    assert held.format() == before
    del held
    zk.eval("pd:pt:pk:0")
