# Results whose type or bit patterns only show from outside: fused idioms
# against the same expression with its recognition defeated, and sorts of
# floats holding NaNs of every bit pattern, judged with numpy.
import numpy as np
import pytest


def same(a, b):
    """Same type, count and text, and the same for dict keys and values."""
    assert (a.type(), a.count(), a.format()) == (b.type(), b.count(), b.format())
    if a.is_dict():
        same(a.keys(), b.keys())
        same(a.values(), b.values())


# y and x of the compress-where idiom y@&x=k (x a byte vector): every item
# type of y, empty and not, and a k the fast path declines.
CW_Y = ["10 20 300", "1 2 3", "1 300000 2", "1 3000000000 2", "1.5 2 3", "`a`b`c", "\"abc\""]
CW_X = ["1 5 2", "127 5 127"]


@pytest.mark.parametrize("y", CW_Y)
@pytest.mark.parametrize("x", CW_X)
@pytest.mark.parametrize("take", ["", "0#"])
@pytest.mark.parametrize("k", ["127", "5", "1000"])
def test_compress_where_as_its_expression(zk, y, x, take, k):
    pre = f"y:{take}{y};x:{take}{x};"
    same(zk.eval(pre + f"y@&x={k}"), zk.eval(pre + f"w:&x={k};y@w"))


# The value counts #'=c over byte, short and char vectors, empty and not.
@pytest.mark.parametrize("c", ["1 2 1", "1 300 1", "\"abca\"", "1 300000 1"])
@pytest.mark.parametrize("take", ["", "0#"])
def test_value_counts_as_their_expression(zk, c, take):
    pre = f"c:{take}{c};"
    same(zk.eval(pre + "#'=c"), zk.eval(pre + "g:=c;#'g"))


def test_empty_idioms_typed_as_indexing(zk):
    # the reproductions: a short y and a byte or char c
    assert zk.eval("y:0#10 20 300;x:0#1 5 2;y@&x=127").type() == zk.ZELKO_T_LONG
    for c in ("0#1 2", "0#1 300", "0#\"ab\""):
        assert zk.eval(f"c:{c};#'=c").values().type() == zk.ZELKO_T_INT


NANS = [0x7FF0000000000001, 0x7FF8000000000000, 0xFFF8000000000000, 0xFFF0000000000001,
        0x7FFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0x7FF4000000000000]


def floats_with_nans(n, seed):
    r = np.random.default_rng(seed)
    a = r.normal(size=n) * 1e3
    a[r.integers(0, n, n // 8)] = np.inf
    a[r.integers(0, n, n // 8)] = -np.inf
    a[r.integers(0, n, n // 8)] = 0.0
    a[r.integers(0, n, n // 8)] = -0.0
    b = a.view(np.uint64)
    for k, bits in enumerate(NANS):
        b[r.integers(0, n, max(1, n // 16))] = bits
        b[k % n] = bits
    return a


@pytest.mark.parametrize("n", [4, 9, 1000, 200000])
def test_sorted_floats_put_every_nan_first(zk, n):
    a = floats_with_nans(n, n)
    zk.set_global("fx", zk.convert(a))
    s = np.asarray(zk.eval("fx@<fx")).copy()
    g = np.asarray(zk.eval("g:<fx;fx g")).copy()
    # the same items, bit for bit, NaNs first, then by value as the grade has them
    assert sorted(s.view(np.uint64).tolist()) == sorted(a.view(np.uint64).tolist())
    k = int(np.isnan(a).sum())
    assert np.isnan(s[:k]).all() and not np.isnan(s[k:]).any()
    assert (s[k + 1:] >= s[k:-1]).all() and (s[k:] == g[k:]).all()
    # the sorted attribute it carries holds: searches agree with the grade
    assert np.asarray(zk.eval("<fx@<fx")).tolist() == list(range(n))
    assert zk.eval("(`sa fx@<fx)~fx@<fx").scalar() == 1
    zk.set_global("fx", None)


def test_sort_of_the_nan_next_to_infinity(zk):
    a = np.array([1.0, 0.0, 2.0, np.inf])
    a.view(np.uint64)[1] = 0x7FF0000000000001
    zk.set_global("fx", zk.convert(a))
    s = np.asarray(zk.eval("fx@<fx")).view(np.uint64).tolist()
    assert s == [0x7FF0000000000001, 0x3FF0000000000000, 0x4000000000000000, 0x7FF0000000000000]
    assert np.asarray(zk.eval("<fx@<fx")).tolist() == [0, 1, 2, 3]
    zk.set_global("fx", None)
