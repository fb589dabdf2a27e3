// item.cpp: item access: _n (count), ii (item i), io (item i with null
// fill), iM (row of a table), fir and las (first and last), mkn (the null of
// a value's shape) and mqn (the null prototype: what fills past the end).
//
// Items come out as atoms of the vector's kind: bits and 8/16/32-bit
// integers as int atoms, longs, floats, timestamps and timespans boxed,
// chars, symbols and 32-bit temporals immediate.  Narrow integer storage
// has no null of its own, so the null of an integer item is the long null.
//
// Filling: reading outside a value never fails.  A typed vector fills with
// the null of its items, a general list with the null prototype of its
// item 0 (an empty vector of a vector item's type, the typed null of an
// atom item), an empty list with its stored prototype, a table column by
// column.  Indexes are unsigned: a negative one lies outside.
#include "core/err.h"
#include "core/sym.h"
#include "eval/eval.h"
#include "list/list.h"
#include "order/order.h"

namespace zk {

// A loop, not a recursion: a table's count is its first column's, which
// may be a table again at any depth.
J _n(V x) {
  for (;;) {
    int t = tp(x);
    if (t >= tINTA) return 1;
    switch (t) {
      case tRANGE: return PL(x)[1] - PL(x)[0];
      case tTABLE: {
        V c = PA(x)[1];
        if (!nx(c)) return 0;
        x = PA(c)[0];
        break;
      }
      case tDICT: x = PA(x)[1]; break;  // a keyed table: the rows of its value table
      default: return nx(x);
    }
  }
}

// A dict with a table on either side pairs rows: a keyed table, or names
// over a table's rows.  Its readers take the count of one side for both.
bool dfit(V k, V v) {
  if (tp(k) != tTABLE && tp(v) != tTABLE) return true;
  return tp(k) < tINTA && tp(v) < tINTA && _n(k) == _n(v);
}

// The dict x holds one value per key (keys that are an atom are one key,
// whatever the value).  Code that walks keys and values side by side
// checks this first on a dict it did not build.  Table keys answer to the
// keyed-table rule instead (keyed, dfit), whose refusals come first.
bool d1v(V x) {
  V k = PA(x)[0], v = PA(x)[1];
  if (tp(k) >= tINTA || tp(k) == tTABLE) return true;
  return tp(v) < tINTA && _n(k) == _n(v);
}

// A dict made again from the two parts of one that came in: a keyed
// table made by hand with sides of two lengths stays refused here rather
// than passed on.
V amk(V k, V v) {
  if (!k || !v) {
    if (k) mr(k);
    if (v) mr(v);
    return 0;
  }
  if (!dfit(k, v)) return mr(k), el(v);
  return am(k, v);
}

V kov(V d, V r) { return r ? amk(_r(PA(d)[0]), r) : 0; }

// A table's columns: lists, vectors or tables, all of one count.  A dict
// is no column: joined by key and indexed by key, it would leave its rows
// behind the others'.
bool tfit(V cols) {
  if (tp(cols) != tLIST) return false;
  for (U j = 0, m = nx(cols); j < m; j++) {
    V c = PA(cols)[j];
    if (tp(c) < tLIST || tp(c) > tTABLE || _n(c) != _n(PA(cols)[0])) return false;
  }
  return true;
}

// A table made again from the columns a verb gave for a table's: a column
// that could not follow the others (a table of no columns has no rows to
// give) is refused here rather than read past later.
V tmk(V names, V cols) {
  if (!names || !cols) {
    if (names) mr(names);
    if (cols) mr(cols);
    return 0;
  }
  if (!tfit(cols)) return mr(names), el(cols);
  return aM(names, cols);
}

static V boxed(int t, J v) {
  V x = an(1, t);
  PL(x)[0] = v;
  return x;
}

// Column c's contribution to row i of a table.
V icol(V c, J i) {
  int t = tp(c);
  if (t >= tINTA) return _r(c);
  if (t == tTABLE) return iM(c, i);
  if (t == tDICT) return io(PA(c)[1], i);
  if (t == tRANGE) return io(c, i);
  J n = _n(c);
  if ((UJ)i < (UJ)n) return ii(c, i);
  if (n) return mqn(ii(c, 0));
  return t == tLIST ? _r(PA(c)[0]) : _r(cn[t]);
}

V trow(V t, J i) {
  V y = an(1, tLONG);
  PL(y)[0] = i;
  return i1(t, y);
}

// Are the columns c all tables under the first one's names (some names)?
// Then a row's values, dicts of one key list, make a table.
static bool tcols(V c) {
  V k = 0;
  for (U j = 0, m = nx(c); j < m; j++) {
    V s = PA(c)[j];
    if (tp(s) != tTABLE) return false;
    if (!k) k = PA(s)[0];
    else if (!mtc_(PA(s)[0], k)) return false;
  }
  return k && nx(k);
}

V iM(V x, J i) {
  if (stklow()) return es0();  // a table in a column: its row recurses here
  V c = PA(x)[1];
  U m = nx(c);
  if (!m) {  // no columns: an empty value vector shaped by the column list's prototype
    V e = enl(io(PA(c)[0], i));
    return e ? am(_r(PA(x)[0]), rs0(e)) : 0;
  }
  // Tables in every column: the row's values are those tables' rows i,
  // made into a table as the list of row dicts would become, but without
  // making each nested row into a dict and back (twice the work a level).
  if (tcols(c)) {
    V r = trow(PA(c)[0], i);
    for (U j = 1; j < m && r; j++) r = pshc(r, PA(c)[j], i);
    return r ? am(_r(PA(x)[0]), r) : 0;
  }
  V r = an(m, tLIST);
  for (U j = 0; j < m; j++) {
    V s = icol(PA(c)[j], i);
    if (!s) return lfail(r, j);
    PA(r)[j] = s;
  }
  return (r = sqz(r)) ? am(_r(PA(x)[0]), r) : 0;
}

V ii(V x, J j) {
  int t = tp(x);
  if (t >= tINTA) return _r(x);
  U i = (U)j;  // only the low 32 bits index
  switch (t) {
    case tLIST: return _r(PA(x)[i]);
    case tRANGE: return az(PL(x)[0] + (J)i);
    case tBOOL: return ai((P(x)[i >> 3] >> (i & 7)) & 1);
    case tBYTE: return ai(P<int8_t>(x)[i]);
    case tSHORT: return ai(P<int16_t>(x)[i]);
    case tINT: return ai(PI(x)[i]);
    case tLONG: return al(PL(x)[i]);
    case tFLT: return af(PF(x)[i]);
    case tCHR: return ac(PC(x)[i]);
    case tSYM: return as(PI(x)[i]);
    case tTSTAMP:
    case tTSPAN: return boxed(t + 22, PL(x)[i]);
    case tTABLE: return iM(x, i);
    case tDICT: return ii(PA(x)[1], i);
    default: return imm(t + 22, (U)PI(x)[i]);  // 32-bit temporals
  }
}

V io(V x, J i) {
  int t = tp(x);
  if (t >= tINTA) return _r(x);
  if (t == tDICT) return io(PA(x)[1], i);
  if (t == tTABLE) return iM(x, i);
  J n = _n(x);
  if ((UJ)i < (UJ)n) return ii(x, i);
  switch (t) {
    case tLIST: return n ? mqn(ii(x, 0)) : _r(PA(x)[0]);  // empty: the prototype
    case tRANGE: return _r(cn[tLONGA]);
    default: return _r(cn[t]);
  }
}

V fir(V x) {
  V r = io(x, 0);
  mr(x);
  return r;
}

V las(V x) {
  if (tp(x) >= tINTA) return x;
  V r = io(x, _n(x) - 1);  // an empty x reads index -1: outside, filled as first does
  mr(x);
  return r;
}

// A vector of n copies of the null of type t's items.
static V nulls(int t, U n) {
  if (t <= tLONG) t = tLONG;  // narrow integers and bits have no null
  V r = an(n, t);
  switch (Tw[t]) {
    case 3: memset(P(r), ' ', n); break;
    case 5: {
      I v = t == tSYM ? 0 : NI;
      for (U i = 0; i < n; i++) PI(r)[i] = v;
      break;
    }
    default: {
      J v = t == tFLT ? (J)NF_BITS : NJ;
      for (U i = 0; i < n; i++) PL(r)[i] = v;
    }
  }
  return r;
}

// Walks of nested values that recurse item by item through e1f: e1f
// counts the levels and fails 'stack past NDEPTH.
V ndeep(V (*f)(V), V x) { return e1f(f, x); }

V mkn(V x) {
  int t = tp(x);
  V r;
  if (t >= tINTA) return mr(x), _r(cn[t]);
  switch (t) {
    case tLIST: return ndeep(mkn, x);
    case tRANGE: {
      J n = _n(x);
      if (n < 0 || n > (J)0xFFFFFFFF) return ez(x);
      r = nulls(tLONG, (U)n);
      break;
    }
    case tDICT:
    case tTABLE: {
      V v = mkn(_r(PA(x)[1]));
      if (!v) return mr(x), (V)0;
      // A dict whose keys cannot stand over its values (a keyed table made
      // by hand with sides of two lengths) gives the values' nulls alone:
      // the null of a shape never fails.
      if (t == tDICT) r = dfit(PA(x)[0], v) ? am(_r(PA(x)[0]), v) : v;
      else r = aM(_r(PA(x)[0]), v);
      break;
    }
    default: r = nulls(t, nx(x));
  }
  mr(x);
  return r;
}

V mqn(V x) {
  int t = tp(x);
  if (t >= tINTA) return mr(x), _r(cn[t]);
  if (t == tRANGE) return mr(x), _r(ce[tLONG]);
  if (t == tLIST || t == tTABLE || t == tDICT) return ndeep(mqn, x);
  return mr(x), _r(ce[t]);
}

}  // namespace zk
