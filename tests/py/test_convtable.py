# The conversion table: every numpy dtype in every layout, and the pandas
# objects, each either converted exactly or refused with the module's own
# error.  numpy is the judge of the values; a pandas object is judged by
# the route it must agree with, its items by position as a Python list.
import datetime
import re

import numpy as np
import pandas as pd
import pytest

from zelko import _zelko as zk

T = zk
INTS = (T.ZELKO_T_LONG, T.ZELKO_T_INT)


def outcome(obj):
    """What convert makes of obj, as a plain record: ("int", items),
    ("float", items as reprs), ("char", bytes), ("text", source form),
    or the class of the error raised (anything but the module's own
    TypeError and OverflowError fails here)."""
    try:
        v = zk.convert(obj)
    except TypeError as e:
        assert str(e).startswith("zelko: "), e
        return TypeError
    except OverflowError as e:
        assert str(e).startswith("zelko: unsigned value"), e
        return OverflowError
    t = v.type()
    if t in (T.ZELKO_T_FLOAT_ATOM, T.ZELKO_T_LONG_ATOM):
        x = v.scalar()
        return ("float", (repr(float(x)),)) if t == T.ZELKO_T_FLOAT_ATOM else ("int", (x,))
    if t in INTS:
        return ("int", tuple(np.asarray(v).tolist()))
    if t == T.ZELKO_T_FLOAT:
        return ("float", tuple(repr(x) for x in np.asarray(v).tolist()))
    if t == T.ZELKO_T_CHAR:
        return ("char", bytes(np.asarray(v)))
    return ("text", v.format())


def judge(a):
    """What a numpy array or scalar must become, by its dtype and values."""
    x = np.asarray(a)
    if x.ndim > 1:
        return TypeError
    k, sz, vals = x.dtype.kind, x.dtype.itemsize, x.ravel()
    scalar = isinstance(a, np.generic)
    if scalar and k == "U":
        return ("char", str(a).encode())
    if scalar and k == "S":
        return ("char", bytes(a))
    if k in "biu" and not (k == "u" and sz == 1):
        if k == "u" and sz == 8 and (vals >= 2**63).any():
            return OverflowError
        return ("int", tuple(vals.astype(np.int64).tolist()))
    if k == "u":
        return ("char", vals.tobytes())
    if k == "f" and sz in (2, 4, 8):
        return ("float", tuple(repr(float(f)) for f in vals))
    return TypeError


def sample(dt):
    dt = np.dtype(dt)
    k = dt.kind
    if k == "b":
        return np.array([True, False, True], dt)
    if k in "iu":
        i = np.iinfo(dt)
        return np.array([i.min, i.max, 0, 1, i.max // 3], dt)
    if k == "f":
        return np.array([1.5, -0.25, np.nan, np.inf, -0.0, 6e-5], dt)
    if k == "c":
        return np.array([1 + 2j, -0.5j], dt)
    if k in "SU":
        return np.array(["ab", "", "x"]).astype(dt)
    if k == "V":
        return np.zeros(3, dt)
    if k == "O":
        return np.array([1, "a", None], dt)
    return np.array([0, 1, -1], "i8").astype(dt)  # dates and durations, NaT among them


DTYPES = [c for c in np.typecodes["All"] if c not in "SUVMm"] + \
    ["S3", "U2", "V4", "M8[D]", "M8[ns]", "M8[s]", "m8[s]", "m8[ns]", "c"]


def layouts(a):
    """The same items in every shape a buffer can take."""
    yield "plain", a
    yield "strided", np.repeat(a, 2)[::2]
    yield "reversed", a[::-1]
    r = a.copy()
    r.setflags(write=False)
    yield "readonly", r
    if a.dtype.itemsize > 1 and a.dtype.byteorder != "|":
        yield "big", a.astype(a.dtype.newbyteorder(">"))
        yield "little", a.astype(a.dtype.newbyteorder("<"))
    yield "0-d", np.array(a[0])
    yield "empty", a[:0]
    yield "2-d", a.reshape(1, -1)
    if a.dtype.kind != "O":
        yield "scalar", a[0]


@pytest.mark.parametrize("dt", DTYPES)
def test_numpy_table(dt):
    for name, a in layouts(sample(dt)):
        assert outcome(a) == judge(a), (dt, name)


def idx(n):
    return {"range": None, "ints": [5, 6, 7][:n], "down": [2, 1, 0][:n], "text": ["x", "y", "z"][:n],
            "dates": pd.date_range("2000-01-01", periods=n),
            "multi": pd.MultiIndex.from_tuples([(0, "a"), (0, "b"), (1, "a")][:n])}


COLUMNS = {
    "int64": [1, -2, 3], "int32": np.array([1, -2, 3], "i4"), "uint8": np.array([0, 200, 7], "u1"),
    "float": [1.5, np.nan, -0.0], "bool": [True, False, True], "text": ["a", "bc", ""],
    "mixed": [1, "a", 2.5], "cat_text": pd.Categorical(["a", "b", "a"]),
    "cat_int": pd.Categorical([3, 1, 3]), "Int64": pd.array([1, 2, 3], "Int64"),
    "Int64_na": pd.array([1, None, 3], "Int64"), "Float64_na": pd.array([1.5, None, 2.0], "Float64"),
    "boolean_na": pd.array([True, None, False], "boolean"), "string": pd.array(["a", None, "c"], "string"),
    "dates": pd.date_range("2000-01-01", periods=3), "tzdates": pd.date_range("2000-01-01", periods=3, tz="UTC"),
    "spans": pd.to_timedelta([1, 2, 3], "s"), "periods": pd.period_range("2000-01", periods=3, freq="M"),
}


EMPTY = {("int", ()), ("float", ()), ("char", b""), ("text", "()")}


def by_position(s):
    """What a pandas object must become: what numpy makes of its values
    when they are a numpy dtype's, else its items in order, as Python
    values, as a list."""
    if isinstance(s.dtype, np.dtype) and s.dtype.kind != "O":
        return judge(s.to_numpy())
    return outcome([x.item() if isinstance(x, np.generic) else x for x in s.tolist()])


@pytest.mark.parametrize("col", list(COLUMNS))
def test_pandas_series(col):
    data = COLUMNS[col]
    for name, index in idx(3).items():
        s = pd.Series(data, index=index)
        for part in (s, s.iloc[::-1], s.iloc[1:], s.iloc[:0]):
            got, want = outcome(part), by_position(part)
            # No items: a typed empty (categories of numbers) or the empty list.
            assert got == want or (not len(part) and {got, want} <= EMPTY), (col, name, len(part))


def test_pandas_refusals():
    for df in [pd.DataFrame({"a": [1, 2], "b": [3.5, 4.5]}), pd.DataFrame({0: [1, 2], 1: [3, 4]}),
               pd.DataFrame({"a": [1, 2]}, index=[5, 6]), pd.DataFrame()]:
        with pytest.raises(TypeError, match="^zelko: cannot convert DataFrame to a Zelko value$"):
            zk.convert(df)
    assert outcome(pd.Index([3, 4])) == ("int", (3, 4))
    assert outcome(pd.date_range("2000-01-01", periods=2)) is TypeError
    assert outcome([pd.Series([1, 2], index=[7, 8]), pd.Series([0.5], index=["q"])]) == \
        ("text", zk.convert([[1, 2], [0.5]]).format())


def test_nullable_columns():
    # pandas' nullable columns give their NA as an object with no rule; the
    # error names its type as Python does, a C type without its module.
    na = pd.Series([1, None, 3], dtype="Int64")
    for obj, name in [(na, "NAType"), (pd.Series([0.5, None], dtype="Float64"), "NAType"),
                      (pd.NA, "NAType"), (datetime.date(2012, 1, 31), "date"), (object(), "object")]:
        with pytest.raises(TypeError, match=f"^zelko: cannot convert {name} to a Zelko value$"):
            zk.convert(obj)
    # A class's own name is kept whole, a dot in it too, and a C type made
    # from a spec ("re.Pattern") loses its module as a static one does.
    dotted = type("v2.Tick", (), {})
    renamed = type("Tick", (), {})
    renamed.__name__ = "Quote"
    for obj, name in [(dotted(), "v2.Tick"), (renamed(), "Quote"), ([1, dotted()], "v2.Tick"),
                      ({"a": renamed()}, "Quote"), (re.compile("a"), "Pattern"), (1j, "complex")]:
        with pytest.raises(TypeError, match=f"^zelko: cannot convert {re.escape(name)} to a Zelko value$"):
            zk.convert(obj)

    class Meta(type):
        @property
        def __name__(cls):
            raise RuntimeError("no name")

    class Odd(metaclass=Meta):
        pass

    with pytest.raises(TypeError, match="^zelko: cannot convert Odd to a Zelko value$"):
        zk.convert(Odd())
    # The ways the Python guide gives: NA as the long null, as NaN, filled.
    lmin = np.iinfo(np.int64).min
    assert zk.convert(na.to_numpy(dtype="int64", na_value=lmin)).format() == "1 0N 3"
    assert zk.convert(na.to_numpy(dtype="float64", na_value=np.nan)).format() == "1.0 0n 3.0"
    assert zk.convert(na.astype("float64")).format() == "1.0 0n 3.0"
    assert zk.convert(na.fillna(0)).format() == "1 0 3"
    # and back: the long null is the smallest int64, which marks pandas' mask
    a = np.asarray(zk.eval("1 0N 3"))
    assert a[1] == lmin and zk.eval("0N").scalar() == lmin
    back = pd.arrays.IntegerArray(a.copy(), a == lmin)
    assert pd.Series(back).equals(na)


def test_text_with_nul_refused():
    for f in (zk.eval, zk.eval_qsql, zk.get_global):
        with pytest.raises(zk.ZelkoError, match="^'domain: text holds a NUL byte$"):
            f("1\x00+2")
    assert zk.eval("1+2").scalar() == 3
