# Updates at one key or row, one statement per evaluation from Python: a
# keyed table, a table and a dict of rows that only their global holds are
# changed where they lie (the loop costs about what reading the same key
# does), while a value Python holds (a handle, a numpy view of a column)
# never changes.
import time

import numpy as np
import pytest

from zelko import _zelko as zk

SETUP = {
    "keyed": "px:([s:`$$!N]p:N#0f;q:N#0)",
    "table": "px:([]p:N#0f;q:N#0)",
    "rows": "px:(`$$!N)!([]p:N#0f;q:N#0)",
}
KEY = {"keyed": "`$\"7\"", "table": "7", "rows": "`$\"7\""}


def make(kind, n):
    zk.eval(f"N:{n}")
    zk.eval(SETUP[kind])


@pytest.mark.parametrize("kind", sorted(SETUP))
def test_held_values_stay(kind):
    make(kind, 100)
    k = KEY[kind]
    handle = zk.eval("px")
    before = handle.format()
    view = np.asarray(zk.eval("px`q" if kind == "table" else "(.px)`q"))
    vb = view.copy()
    for s in [f"px[{k};`q]+:1", f"px[{k}]:`p`q!(1.5;9)", f".[`px;({k};`q);+;2]", f"@[`px;{k};+;`p`q!(1.0;1)]"]:
        zk.eval(s)
    assert handle.format() == before
    assert np.array_equal(view, vb)
    assert zk.eval(f"px[{k};`q]").scalar() == 12
    assert zk.eval(f"px[{k};`p]").scalar() == 2.5
    del handle, view
    zk.eval("px:N:0")


# x:@[x;..] and x:.[x;..] in a lambda Python calls with a value its handle
# holds alone (made afresh): the local takes a reference of its own, so the
# handle, and a numpy view of a column, keep what they saw.
FRESH = {
    "keyed": ("([s:`a`b]p:1 2f;q:3 4+0)", "`a", "(.x)`q"),
    "table": ("([]p:1 2f;q:3 4+0)", "0", "x`q"),
    "rows": ("`a`b!([]p:1 2f;q:3 4+0)", "`a", "(.x)`q"),
    "dict": ("`a`b!3 4+0", "`a", "x"),
}


@pytest.mark.parametrize("kind", sorted(FRESH))
def test_called_with_a_handle_stays(kind):
    init, k, col = FRESH[kind]
    zk.eval(f"fa:{{x:.[x;({k};`q);+;1];x}};fd:{{x:@[x;{k};+;1];x}};fc:{{{col}}}")
    handle = zk.eval(init)
    before = handle.format()
    view = np.asarray(zk.call("fc", [handle]))
    vb = view.copy()
    for f in ["fd"] if kind == "dict" else ["fa", "fd"]:
        r = zk.call(f, [handle])
        assert r.format() != before
    assert handle.format() == before
    assert np.array_equal(view, vb)
    del handle, view
    zk.eval("fa:fd:fc:0")



# x[k],:y grows one item of a general list, or of a dict over one, where it
# lies only when nothing else holds it: an item Python holds (a handle, a
# numpy view of it), the dict's values it holds, or a list it passed to a
# lambda that joins at one item, keep what they saw.
ITEMS = {
    "list": ("(1 2 3;4 5)", "0", "g 0"),
    "dict": ("`a`b!(1 2 3;4 5)", "`a", "g`a"),
    "values": ("`a`b!(1 2 3;4 5)", "`a", "(. g) 0"),
}


@pytest.mark.parametrize("kind", sorted(ITEMS))
def test_held_item_stays(kind):
    init, k, via = ITEMS[kind]
    zk.eval(f"g:{init}")
    held = zk.eval("(. g)" if kind == "values" else via)
    item = zk.eval(via)
    view = np.asarray(item)
    hb, vb = held.format(), view.copy()
    for s in [f"g[{k}],:6", f"@[`g;{k};,;7 8]", f".[`g;,{k};,;9]", f"{{g[{k}],:x}}10"]:
        zk.eval(s)
    assert zk.eval(f"g {k}").format() == "1 2 3 6 7 8 9 10"
    assert held.format() == hb
    assert np.array_equal(view, vb)
    zk.eval(f"fj:{{x[{k}],:6;x}};fv:{{x {k}}}")
    handle = zk.eval(init)
    before = handle.format()
    hv = np.asarray(zk.call("fv", [handle]))
    hvb = hv.copy()
    r = zk.call("fj", [handle])
    assert zk.call("fv", [r]).format() == "1 2 3 6"
    assert handle.format() == before
    assert np.array_equal(hv, hvb)
    del held, item, view, handle, r, hv
    zk.eval("g:fj:fv:0")

def best(src, m, rounds=3):
    t = 1e30
    for _ in range(rounds):
        t0 = time.process_time()
        for _ in range(m):
            zk.eval(src)
        t = min(t, time.process_time() - t0)
    return t


@pytest.mark.parametrize("upd", ["px[{k};`q]+:1", "px[{k}]:`p`q!(1.5;7)"])
@pytest.mark.parametrize("kind", sorted(SETUP))
def test_update_costs_a_read(kind, upd):
    # A copy per update costs the whole table: at 64,000 keys thousands of
    # reads.  In place, an update costs a read and the change, beside the
    # evaluation's own cost per statement.
    make(kind, 64000)
    k = KEY[kind]
    m = 300
    rd = best(f"px[{k};`q]", m)
    u = upd.format(k=k)
    up = best(u, m)
    for _ in range(3):
        if up < 4 * rd + m * 20e-6:
            break
        rd, up = min(rd, best(f"px[{k};`q]", m)), min(up, best(u, m))
    assert up < 4 * rd + m * 20e-6, (up, rd)
    zk.eval("px:N:0")
