// join.cpp: enl (enlist), psh (append one item), cat (the verb x,y),
// cat10 and cat11 (the join core), jc / jC (join strings with one
// character or a separator text) and sc / scn (split a text at one
// character or a separator text).
//
// Growth: every append goes through aa, which grows in place when the
// caller owns the vector and its block has room (blocks come in powers of
// two, so n pushes cost amortised constant time) and copies otherwise.
// The verb `,` never changes its left argument: it joins a new reference.
// Counts are unsigned 32-bit: a result past 4,294,967,295 items is 'limit.
//
// Integers are one logical type stored at the narrowest width (bits,
// bytes, shorts, ints, longs), so joining or pushing integers of another
// width widens instead of making a general list; any other mix of kinds
// gives a general list.  Tables join by column, dicts merge by key, and a
// dict pushed onto a table is a row when its keys are the column names in
// order.
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/err.h"
#include "core/sym.h"
#include "eval/eval.h"
#include "eval/tables.h"
#include "list/amend/ix.h"
#include "list/list.h"
#include "num/num.h"
#include "order/order.h"
#include "table/table.h"

namespace zk {

namespace {

// The item limit.  A test binary of its own lowers it (ZK_ITEM_LIMIT) so
// that the joins and their in-place forms meet it with small values.
#ifndef ZK_ITEM_LIMIT
#define ZK_ITEM_LIMIT 0xFFFFFFFFull
#endif
inline constexpr UJ NMAX = ZK_ITEM_LIMIT;

ZK_INLINE bool intv(int t) { return t >= tBOOL && t <= tLONG; }
ZK_INLINE bool lst(int t) { return t >= tLIST && t <= tTSPAN; }  // lists and vectors

// Writes integer v at item i of the integer vector x (types 3..7).
ZK_INLINE void puti(V x, int t, UJ i, J v) {
  switch (t) {
    case tBOOL:
      if (v & 1) P(x)[i >> 3] |= (G)(1u << (i & 7));
      else P(x)[i >> 3] &= (G) ~(1u << (i & 7));
      break;
    case tBYTE: P<int8_t>(x)[i] = (int8_t)v; break;
    case tSHORT: P<int16_t>(x)[i] = (int16_t)v; break;
    case tINT: PI(x)[i] = (I)v; break;
    default: PL(x)[i] = v;
  }
}

// Writes the payload of atom a at item i of x, whose item type is a's;
// releases a.
ZK_INLINE void puta(V x, UJ i, V a) {
  int t = tp(x);
  if (intv(t)) return puti(x, t, i, gl(a));
  switch (Tw[t]) {
    case 3: P(x)[i] = (G)a; break;
    case 5: PI(x)[i] = ip(a); break;
    default: PL(x)[i] = gl(a);
  }
}

// Width (type 3..7) an integer vector of type t needs to also hold v;
// only an int atom 0 or 1 is a bit (a long atom widens booleans to bytes).
ZK_INLINE int wfor(int t, J v, bool bit) {
  int need = t == tBOOL && bit && (UJ)v <= 1 ? tBOOL : tZ(v);
  return need > t ? need : t;
}

// The bits of y (m of them) after the first n bits of x, which already
// has room for n + m: whole 64-bit words, each shifted across two words
// when n is not a multiple of 64.  Bits past n + m in the last word are
// cleared.
void bput(V x, UJ n, V y, UJ m) {
  UJ *d = P<UJ>(x);
  const UJ *s = P<UJ>(y);
  UJ w = n >> 6, sh = n & 63, yw = (m + 63) >> 6, tw = (n + m + 63) >> 6;
  if (!sh) memcpy(d + w, s, yw * 8);
  else {
    d[w] &= ((UJ)1 << sh) - 1;
    for (UJ i = 0; i < yw; i++) {
      d[w + i] |= s[i] << sh;
      if (w + i + 1 < tw) d[w + i + 1] = s[i] >> (64 - sh);
    }
  }
  if ((n + m) & 63) d[tw - 1] &= ((UJ)1 << ((n + m) & 63)) - 1;
}

// Appends dict d as a row of table x; both consumed.  The row's keys are
// the table's column names in order (the caller checked).
V pshk(V x, V c, J i, J n);

// Pushes onto each column j of the table x (consumed, n rows) item j of
// vs, the values of a row dict (borrowed), or, with s, item i of the
// table vs's column j: a row of a nested table goes on column by column.
V pcol(V x, V vs, J i, bool s, J n) {
  if (stklow()) return mr(x), es0();  // a nested table's rows recurse here
  x = mut(x);
  V c = PA(x)[1] = mut(PA(x)[1]);
  for (U j = 0, m = nx(c); j < m; j++) {
    V col = s ? pshk(PA(c)[j], PA(PA(vs)[1])[j], i, n) : pshk(PA(c)[j], vs, j, n);
    if (!col) {
      PA(c)[j] = _r(ce[tLIST]);  // keep x releasable
      mr(x);
      return 0;
    }
    PA(c)[j] = col;
  }
  return x;
}

// The row dict d pushed onto the table x of n rows and d's names.
V prow(V x, V d, J n) {
  V r = pcol(x, PA(d)[1], 0, false, n);
  mr(d);
  return r;
}

// psh(x, icol(c, i)) where the table x has n items (-1: x is no table):
// a row of the table c goes onto a table x of the same names column by
// column, as the row dict would, without making it.  Made into a dict, a
// row of nested tables makes its rows into dicts and back at every level,
// and counting a nested table walks its depth: n comes down from the
// outer table instead.
V pshk(V x, V c, J i, J n) {
  if (tp(c) != tTABLE || tp(x) != tTABLE) return pshn(x, icol(c, i), n);
  V k = PA(c)[0];
  if (!nx(k) || !mtc_(PA(x)[0], k) || (UJ)n >= NMAX) return pshn(x, icol(c, i), n);
  if (!n) {
    mr(x);
    return trow(c, i);
  }
  return pcol(x, c, i, true, n);
}

// Two lists or vectors, neither empty; x consumed, y borrowed.
V lcat(V x, V y) {
  if (stklow()) return mr(x), es0();  // a keyed join's batch route meets it again
  int tx = tp(x), ty = tp(y);
  UJ n = nx(x), m = nx(y);
  if (n + m > NMAX) return ez(x);
  if (tx != ty && intv(tx) && intv(ty)) {  // one integer width for both
    int w = tx > ty ? tx : ty;
    if (tx != w && !(x = ct(w, x))) return 0;
    V y1 = ty != w ? ct(w, _r(y)) : _r(y);
    if (!y1) return mr(x), (V)0;
    return cat11(x, y1);
  }
  if (tx != ty) {  // any other mix: general lists
    if (tx != tLIST && !(x = blw(x))) return 0;
    if (ty == tLIST) return cat10(x, y);
    V y1 = blw(_r(y));
    return y1 ? cat11(x, y1) : (mr(x), (V)0);
  }
  x = aa((U)(n + m), x);
  if (tx == tBOOL) bput(x, n, y, m);
  else if (tx == tLIST)
    for (UJ i = 0; i < m; i++) PA(x)[n + i] = _r(PA(y)[i]);
  else memcpy(P(x) + (n << Tw[tx] >> 3), P(y), dbytes((U)m, tx));
  return x;
}

I bups(V *s, V y);
I dapp(V *s, V y);

// The dict *s (consumed on success, then replaced) joined with the dict y
// (borrowed) by the in-place upsert, on *s or on a copy of its top level
// when another holds it; false, nothing changed, where it declines.
bool jput(V *s, V y) {
  if (stklow()) return false;  // a dict nested in one joined here: the general route checks
  V x = *s, c = sole(hd(x)) ? x : mut(_r(x)), y1 = _r(y);
  hd(c)->attr = hd(x)->attr;
  if (dapp(&c, y1)) {
    if (c != x) mr(x);
    *s = c;
    return true;
  }
  mr(y1);
  if (c != x) mr(c);
  return false;
}

// x a dict (consumed) joined with y (borrowed).  Only a keyed table
// (keyed: values a table of the keys' length) upserts; a dict that only
// looks keyed joins as a plain dict, its value part never read as a table.
V dcat(V x, V y) {
  V k = PA(x)[0];
  int ty = tp(y);
  // Keys pair with values by position on both sides.
  if (!d1v(x) || (ty == tDICT && !d1v(y))) return el(x);
  bool kt = keyed(x);
  if (ty == tDICT) {
    V yk = PA(y)[0];
    if (kt) {  // keyed tables: upsert by key
      if (!keyed(y)) return et(x);
      // The upsert that x,:y runs (one row, or the batch of many), on x or
      // on a copy of its top level when another holds it, whose parts are
      // copied as they are written: the keys' index goes with the keys
      // joined to, as it does in x,:y.
      if (!upsgen && !ixgen && jput(&x, y)) return x;
      V a[3] = {x, kcl(k, yk), 0};
      if (!a[1]) return mr(x), (V)0;
      if (!(a[2] = kcl(PA(x)[1], PA(y)[1]))) return mr(a[1]), mr(x), (V)0;
      // Rows of keys already present replace theirs; new keys are
      // appended once each, in the order they first come, with the values
      // of their last row (as rows upserted one by one): a keyed table
      // has one row per key.
      static V kc_ups;
      return k8(&kc_ups,
                "{[x;k;v]i:(!x)?k;w:&i=#!x;f:&i<#!x;u:@[.x;i f;:;v f];g:&j=!#j:(k w)?k w;"
                "$[(#g)<#j;((!x),k w g)!u,@[v w g;g?j;:;v w];((!x),k w)!u,v w]}",
                a, 3);
    }
    // Plain dicts merge by key through the amend, which refuses table keys
    // on the left ('nyi); table keys on the right only are a keyed table,
    // or one in looks, joined to a plain dict.
    if (tp(yk) == tTABLE && tp(k) != tTABLE) return et(x);
    if (!ixgen && jput(&x, y)) return x;  // one key, as x,:y joins it
    V a[4] = {x, yk, mp2(0), PA(y)[1]};
    return a8(a, 4);
  }
  if (kt) {
    if (ty == tTABLE) return et(x);
    if (ty == tLIST && !nx(y)) return x;
    if (ty < tTABLE && !_n(y)) return et(x);
  }
  if (ty == tTABLE && !mtc_(PA(y)[0], k)) {  // rows with other names: a list of row dicts
    if (!_n(y)) return enl(x);
    V r = blw(_r(y));
    return r ? cat11(aA1(x), r) : (mr(x), (V)0);
  }
  V l = enl(x);
  return l ? cat10(l, y) : 0;
}

}  // namespace

V enl(V x) {
  int t = tp(x);
  if (t >= tINTA && (t < tLAMBDA || t > tNATIVE)) {
    V r = an(1, TT[t]);
    puta(r, 0, x);
    return r;
  }
  // A dict with names is a one-row table; without keys it stays a dict in
  // a list, as a table with no columns would have no rows to hold it.
  if (t == tDICT && tp(PA(x)[0]) == tSYM && nx(PA(x)[0])) {
    // A value that is such a dict again is enlisted the same way, one
    // level down: nested dicts recurse here.
    if (stklow()) return mr(x), es0();
    V k = PA(x)[0], v = PA(x)[1];
    U m = nx(k);
    V c = m ? an(m, tLIST) : aA0(0);
    // Values that are a table (names over its rows): each row enlisted
    // is that table at one row, taken without making the row a dict; the
    // one row of a one-row table is the table itself, not a copy of its
    // depth (a dict over a nested table's rows enlisted at every level
    // copied every level below).
    bool rows = tp(v) == tTABLE && nx(PA(v)[0]);
    for (U j = 0; j < m; j++) {
      V s = !rows ? enl(ii(v, j)) : m == 1 ? _r(v) : trow(v, j);
      if (!s) return lfail(c, j), mr(x), (V)0;
      PA(c)[j] = s;
    }
    V r = aM(_r(k), c);
    mr(x);
    return r;
  }
  return aA1(x);
}

V pshc(V x, V c, J i) { return pshk(x, c, i, tp(x) == tTABLE ? _n(x) : -1); }

V psh(V x, V y) { return pshn(x, y, -1); }

// psh, told x's count kn when x is a table (-1: not told).
V pshn(V x, V y, J kn) {
  int t = tp(x);
  if (t == tRANGE) {
    if (!(x = gZ(x))) return mr(y), (V)0;
    t = tp(x);
  }
  if (t > tTABLE) {  // atoms, functions, dicts: the dict fails 'type
    if (!(x = blw(x))) return mr(y), (V)0;
    t = tLIST;
  }
  J n = kn >= 0 && t == tTABLE ? kn : _n(x);
  if (!n) {
    mr(x);
    return enl(y);
  }
  if ((UJ)n >= NMAX) {
    mr(y);
    return ez(x);
  }
  int yt = tp(y);
  if (t == tTABLE) {
    if (yt == tDICT && mtc_(PA(x)[0], PA(y)[0])) return prow(x, y, n);
    if (!(x = blw(x))) return mr(y), (V)0;  // other names: a list of row dicts
    t = tLIST;
  }
  if (t != tLIST) {
    if (intv(t) && (yt == tINTA || yt == tLONGA)) {
      J v = gl(y);
      int w = wfor(t, v, yt == tINTA);
      if (w != t && !(x = ct(w, x))) return 0;
      x = aa((U)n + 1, x);
      puti(x, w, (UJ)n, v);
      return x;
    }
    if (yt >= tINTA && TT[yt] == t) {
      x = aa((U)n + 1, x);
      puta(x, (UJ)n, y);
      return x;
    }
    if (!(x = blw(x))) return mr(y), (V)0;  // any other mismatch: a general list
  }
  x = aa((U)n + 1, x);
  PA(x)[n] = y;
  return x;
}

V cat10(V x, V y) {
  if (stklow()) return mr(x), es0();  // before any case that joins again, however shallow
  int tx = tp(x), ty = tp(y);
  if (tx == tRANGE) {
    if (!(x = gZ(x))) return 0;
    tx = tp(x);
  }
  if (ty == tRANGE) {
    V v = gZ(_r(y));
    return v ? cat11(x, v) : (mr(x), (V)0);
  }
  if (tx == tDICT) return dcat(x, y);
  if (tx == tTABLE && ty == tDICT) return keyed(y) ? et(x) : psh(x, _r(y));
  if (tx >= tINTA) return cat10(enl(x), y);
  if (lst(tx) && lst(ty)) {
    if (!nx(y)) return x;
    if (!nx(x)) return mr(x), _r(y);
    return lcat(x, y);
  }
  if (ty >= tINTA) return psh(x, _r(y));
  if (tx == tTABLE && ty == tTABLE) {  // by column, names equal and in order; tables in columns join here again
    if (!mtc_(PA(x)[0], PA(y)[0])) return ed(x);
    V cx = PA(x)[1], cy = PA(y)[1];
    U m = nx(cx);
    V c = m ? an(m, tLIST) : aA0(0);
    for (U j = 0; j < m; j++) {
      V s = cat(PA(cx)[j], _r(PA(cy)[j]));
      if (!s) return lfail(c, j), mr(x), (V)0;
      PA(c)[j] = s;
    }
    V r = aM(_r(PA(x)[0]), c);
    mr(x);
    return r;
  }
  if (ty == tDICT) {  // tx a list or vector
    if (keyed(y) && !_n(x)) return tx == tLIST ? (mr(x), _r(y)) : et(x);
    return psh(x, _r(y));
  }
  // One table and one list or vector: lists of rows.
  if (!_n(y)) return x;
  if (!_n(x)) return mr(x), _r(y);
  if (!(x = blw(x))) return 0;
  V y1 = blw(_r(y));
  return y1 ? cat11(x, y1) : (mr(x), (V)0);
}

V cat11(V x, V y) {
  V r = cat10(x, y);
  mr(y);
  return r;
}

// ---- x,:y on a value its slot alone holds ----
// The modified assignment x,:y hands over a value that only its slot
// holds, so the join grows it in place instead of joining a copy: n
// appends cost amortised constant time each.  Only joins whose outcome is
// known before anything changes are taken: every item goes onto a vector
// or column of its own type (or a general list), x never widens or turns
// into a general list, and nothing can fail once the first column grows.
// Anything else is declined with nothing changed, and the verb joins a
// copy as before, converting or failing as it does; so the slot keeps its
// value, type and prototype when the join fails, and the answer is the
// verb's.

// Does the atom a go onto the non-empty vector or list x as it is: pshn
// without widening x or making it a general list.  Not at the item limit,
// where pshn fails 'limit having released x: the verb fails there instead,
// with the variable as it was.
bool fit1(V x, V a) {
  int t = tp(x), at = tp(a);
  if (!lst(t) || t == tRANGE || !nx(x) || nx(x) >= NMAX) return false;
  if (t == tLIST) return true;
  if (at < tINTA) return false;
  if (intv(t) && (at == tINTA || at == tLONGA)) return wfor(t, gl_(a), at == tINTA) == t;
  return TT[at] == t;
}

namespace {

// y's items as the non-empty x takes them in place (a new reference): y
// itself, y widened to x's integer width, or y's items as a general list;
// 0 when x would have to change, or y is empty (the join is x).  With nar
// (a plain dict's keys, which the amend stores at the narrowest width) a
// wider y whose items all fit x's width is narrowed to it.
V fitv(V x, V y, bool nar) {
  int tx = tp(x), ty = tp(y);
  if (!lst(tx) || !lst(ty) || tx == tRANGE || ty == tRANGE || !nx(x) || !nx(y)) return 0;
  if ((UJ)nx(x) + nx(y) > NMAX) return 0;
  if (tx == ty) return _r(y);
  if (intv(tx) && intv(ty) && tx > ty) return ct(tx, _r(y));
  if (nar && tx > tBOOL && intv(tx) && intv(ty)) {
    for (U i = 0, m = nx(y); i < m; i++)
      if (wfor(tx, gl(ii(y, i)), false) != tx) return 0;
    return ct(tx, _r(y));
  }
  return tx == tLIST ? blw(_r(y)) : 0;
}

// What each column of the table x (n > 0 rows) takes from y, a row dict
// of x's names or a table of them, as a general list: an atom per column
// for a row, a vector of x's own type for rows.  0 when some column
// would change type, or y is no such row or rows.
V tplan(V x, V y, bool nar) {
  V cx = PA(x)[1];
  U m = nx(cx);
  J n = _n(x);
  if (!m || n <= 0 || tp(cx) != tLIST) return 0;
  int ty = tp(y);
  if (ty != tDICT && ty != tTABLE) return 0;
  V vs = PA(y)[1];
  if (ty == tDICT) {
    if (keyed(y) || !lst(tp(vs)) || tp(vs) == tRANGE || nx(vs) != m || (UJ)n >= NMAX) return 0;
  } else if (ty != tTABLE || tp(vs) != tLIST || !_n(y)) return 0;
  if (!mtc_(PA(x)[0], PA(y)[0])) return 0;
  V q = an(m, tLIST);
  for (U j = 0; j < m; j++) {
    V c = PA(cx)[j], a = 0;
    if (ty == tDICT) {
      a = ii(vs, j);
      if (!fit1(c, a)) mr(a), a = 0;
    } else a = fitv(c, PA(vs)[j], nar);
    if (!a) return lfail(q, j);
    PA(q)[j] = a;
  }
  return q;
}

// The plan of tplan carried out on the table x (consumed, n rows) and
// released, each item pushed for a row, joined for rows; x grown.
V tput(V x, V q, J n, bool row) {
  x = mut(x);
  V c = PA(x)[1] = mut(PA(x)[1]);
  for (U j = 0, m = nx(c); j < m; j++) {
    V a = _r(PA(q)[j]);
    PA(c)[j] = row ? pshn(PA(c)[j], a, n) : cat11(PA(c)[j], a);
  }
  mr(q);
  return x;
}

// Item p of the vector x (its own, not a general list) set to item 0 of
// y, of x's type.
void sput(V x, UJ p, V y) {
  int t = tp(x);
  if (t == tBOOL) {
    G b = P(y)[0] & 1;
    P(x)[p >> 3] = (G)((P(x)[p >> 3] & ~(1u << (p & 7))) | (b << (p & 7)));
  } else {
    UJ w = (UJ)1 << Tw[t] >> 3;
    memcpy(P(x) + p * w, P(y), w);
  }
}

// Can row p of the values v (a vector, or a table's columns) take item 0
// of w in place: the same vector types, no general list (which the amend
// may squeeze).
bool rfit(V v, V w) {
  int t = tp(v);
  if (t == tTABLE) {
    if (stklow()) return false;  // tables in columns: a deep one goes to the copying join, which fails 'stack
    if (tp(w) != tTABLE || !mtc_(PA(v)[0], PA(w)[0])) return false;
    V a = PA(v)[1], b = PA(w)[1];
    for (U j = 0, m = nx(a); j < m; j++)
      if (!rfit(PA(a)[j], PA(b)[j])) return false;
    return nx(a) > 0;
  }
  if (t <= tRANGE || t > tTSPAN || !lst(tp(w)) || tp(w) == tRANGE || nx(w) != 1) return false;
  // integers: any width whose item fits v's; wok then asks for the
  // widths the copying join would store
  if (t > tBOOL && intv(t) && intv(tp(w))) return wfor(t, gl(ii(w, 0)), false) == t;
  return t == tp(w);
}

// Row p of the values *v (owned through their dict) set from w, which
// rfit accepted.
void rput(V *v, UJ p, V w) {
  *v = mut(*v);
  if (tp(*v) != tTABLE) return tp(*v) == tp(w) ? sput(*v, p, w) : puti(*v, tp(*v), p, gl(ii(w, 0)));
  V c = PA(*v)[1] = mut(PA(*v)[1]);
  for (U j = 0, m = nx(c); j < m; j++) rput(&PA(c)[j], p, PA(PA(w)[1])[j]);
}

// The keys or values a of a dict (a vector, or a table's columns) and
// what b appends to them, planned (tplan, fitv) in *q; false when a
// would change.
bool kplan(V a, V b, V *q, bool nar) {
  if (tp(a) == tTABLE) return (*q = tp(b) == tTABLE ? tplan(a, b, nar) : 0) != 0;
  return (*q = fitv(a, b, nar)) != 0;
}

V kput(V a, V q) { return tp(a) == tTABLE ? tput(a, q, _n(a), false) : cat11(a, q); }

// Is each integer vector among the values v (a vector, or a table's
// columns) at least as wide as lo and as the one it meets in w, what the
// join brings: then the in-place join stores v's width, as the copying
// join (the amend, or the upsert lambda) does.  That join widens values
// narrower than its floor, which the caller passes: longs at a new key of
// a dict or a dict of rows; ints at a keyed table's keys, new or present,
// and at a dict of rows' keys present; bytes (no bits) at a dict's.
bool wok(V v, V w, int lo) {
  int t = tp(v), u = tp(w);
  if (t == tTABLE) {
    if (u != tTABLE || nx(PA(v)[1]) != nx(PA(w)[1])) return true;  // declined elsewhere
    if (stklow()) return false;
    for (U j = 0, m = nx(PA(v)[1]); j < m; j++)
      if (!wok(PA(PA(v)[1])[j], PA(PA(w)[1])[j], lo)) return false;
    return true;
  }
  return !intv(t) || (t >= lo && (!intv(u) || u <= t));
}

// Whether the columns of table t are integer vectors alone, of int and
// of long both.
bool rmix(V t) {
  bool i = false, l = false;
  for (U j = 0, m = nx(PA(t)[1]); j < m; j++) {
    int c = tp(PA(PA(t)[1])[j]);
    if (!intv(c)) return false;
    i = i || c != tLONG, l = l || c == tLONG;
  }
  return i && l;
}

// ---- x,:y of many rows onto a keyed table ----
// The batch upsert finds all of y's keys in x's at once, writes the rows
// of keys present where they lie (a scatter per value column) and appends
// the new keys once each, in the order they first come, with the values
// of their last row, as the copying join does.  Its cost is the find and
// the columns written, not a copy of the book.  Taken only where it stores
// the kinds and widths that join stores: every column of y of its x
// column's kind (integers of any widths), nothing squeezed or turned into
// a general list.  Other mixes, range or general-list value columns,
// attributes and empty books go to the copying join.

// Can the columns of the tables a (x's part) and b (y's) be written and
// joined in place: the same names in order, each column a vector of one
// type on both sides (a general list of keys, kl, on both), or integers of
// any widths, no range, no attribute.  w[j]: the width column j is stored
// at after the join, as the copying join stores it: the wider of the two,
// and at least lo (where no key is new, bups takes what that join's
// amend stores instead).
bool bcols(V a, V b, bool kl, int lo, std::vector<int> &w, bool *yr = nullptr) {
  if (hd(a)->attr || hd(b)->attr || !mtc_(PA(a)[0], PA(b)[0])) return false;
  V ca = PA(a)[1], cb = PA(b)[1];
  if (tp(ca) != tLIST || tp(cb) != tLIST || !nx(ca)) return false;
  for (U j = 0, m = nx(ca); j < m; j++) {
    V u = PA(ca)[j], v = PA(cb)[j];
    int t = tp(u), s = tp(v);
    if (hd(u)->attr || hd(v)->attr) return false;
    // A range of y's keys onto integer keys: found as its items are, the
    // keys untouched while none is added (*yr: bups widens the keys to
    // what new keys from it need).  x's keys a range: the copying join
    // makes them a vector, once, even when no key is added.
    if (kl && yr && s == tRANGE && intv(t) && t > tBOOL) {
      w.push_back(t);
      *yr = true;
      continue;
    }
    if (!lst(t) || t == tRANGE || s == tRANGE || (t == tLIST && !kl)) return false;
    if (intv(t) && intv(s)) t = std::max({t, s, lo});
    else if (t != s) return false;
    w.push_back(t);
  }
  return true;
}

// Items f[0..c) of the vector y written at positions p[f[i]] of x, of
// y's type, in order (the last write to a position stands).
void scat(V x, V y, const J *p, const J *f, UJ c) {
  int t = tp(x);
  if (t == tBOOL) {
    for (UJ i = 0; i < c; i++) {
      UJ d = (UJ)p[f[i]], s = (UJ)f[i];
      G b = (G)(P(y)[s >> 3] >> (s & 7) & 1);
      P(x)[d >> 3] = (G)((P(x)[d >> 3] & ~(1u << (d & 7))) | (b << (d & 7)));
    }
    return;
  }
  switch (Tw[t]) {
    case 3:
      for (UJ i = 0; i < c; i++) P(x)[p[f[i]]] = P(y)[f[i]];
      break;
    case 4:
      for (UJ i = 0; i < c; i++) P<int16_t>(x)[p[f[i]]] = P<int16_t>(y)[f[i]];
      break;
    case 5:
      for (UJ i = 0; i < c; i++) PI(x)[p[f[i]]] = PI(y)[f[i]];
      break;
    case 6:
      for (UJ i = 0; i < c; i++) PL(x)[p[f[i]]] = PL(y)[f[i]];
      break;
    default: {
      UJ w = (UJ)1 << Tw[t] >> 3;
      for (UJ i = 0; i < c; i++) memcpy(P(x) + (UJ)p[f[i]] * w, P(y) + (UJ)f[i] * w, w);
    }
  }
}

// The rows of y appended to x when x's keys are new: y's keys at the rows
// ws (c of them, in y's order), each key once, at its first row, with the
// values of its last.  *kq and *vq: the key and value tables to join,
// new references.  false when it cannot be planned.
bool bnew(V yk, V yv, const J *ws, UJ c, V *kq, V *vq) {
  V wv = aV(tLONG, (U)c, ws);
  V kw = i1(yk, _r(wv));
  if (!kw) return mr(wv), false;
  V j = fnw(fnd(kw, _r(kw)), (J)c);  // each new row's first row among them
  if (!j) return mr(kw), mr(wv), false;
  const J *jp = PL(j);
  UJ g = 0;
  for (UJ t = 0; t < c; t++) g += jp[t] == (J)t;
  if (g == c) {  // no key twice
    mr(j);
    *kq = kw, *vq = i1(yv, wv);
    return *vq != 0 || (mr(kw), false);
  }
  mr(kw);
  // slot of each first row; each slot's key row and last row
  std::vector<J> slot(c), first, last;
  first.reserve(g), last.reserve(g);
  for (UJ t = 0; t < c; t++) {
    if (jp[t] == (J)t) slot[t] = (J)first.size(), first.push_back(ws[t]), last.push_back(ws[t]);
    else last[(UJ)slot[(UJ)jp[t]]] = ws[t];
  }
  mr(j), mr(wv);
  *kq = i1(yk, aV(tLONG, (U)g, first.data()));
  if (!*kq) return false;
  *vq = i1(yv, aV(tLONG, (U)g, last.data()));
  return *vq != 0 || (mr(*kq), false);
}

// The table *t (owned through its dict) with its columns owned, each
// integer column stored at the width w gives it.
void bwid(V *t, const std::vector<int> &w) {
  *t = mut(*t);
  V c = PA(*t)[1] = mut(PA(*t)[1]);
  for (U j = 0, m = nx(c); j < m; j++)
    if (tp(PA(c)[j]) != w[j]) PA(c)[j] = ct(w[j], PA(c)[j]);
}

// The integer columns of c (x's value columns, written at row 0 from y's
// columns yc) at the widths the copying join stores them: it builds each
// column again from row 0's item, an int atom from a column under long
// and a long one from a long column, widening only for an item that needs
// it; so a long column given row 0 from a narrower one becomes int when
// every item fits 32 bits (a null does not).
void bfit(V c, V yc, const std::vector<int> &w) {
  for (U j = 0, m = nx(c); j < m; j++) {
    if (w[j] != tLONG || tp(PA(yc)[j]) == tLONG) continue;
    V e = PA(c)[j];
    const J *a = PL(e);
    U n = nx(e), i = 0;
    while (i < n && a[i] == (J)(I)a[i]) i++;
    if (i == n) PA(c)[j] = ct(tINT, e);
  }
}

}  // namespace

namespace {

V afix(V a, V b, int lo, bool rng);
void kset(V x, V k2, int i);

// x,:y for the keyed table *s (its top level owned) and a keyed table y of
// any number of rows: 1 done (y consumed), 0 declined with nothing
// changed.
I bups(V *s, V y) {
  V x = *s;
  if (hd(x)->attr || hd(y)->attr || !keyed(x) || !keyed(y) || !d1v(x) || !d1v(y)) return 0;
  V k = PA(x)[0], v = PA(x)[1], yk = PA(y)[0], yv = PA(y)[1];
  J n = _n(k), m = _n(yk);
  if (!n || !m) return 0;
  // Key columns that are ranges: the copying join makes them vectors once,
  // so they are made so here (k2, the same keys), and the index of x's
  // keys goes with them: left to the copying join, the keys it makes
  // would come without it, and the next batch would build it again, a
  // pass over every key.
  V k2 = afix(k, 0, 0, true);
  if (!k2) return 0;
  if (k2 != k) ixon(k2, ixoff(k), (U)n);
  // declined: the index back on x's keys, which stay as they were
  auto no = [&] {
    if (k2 != k) ixon(k, ixoff(k2), (U)n);
    return mr(k2), 0;
  };
  std::vector<int> wk, wv;
  bool yr = false;
  if (!bcols(k2, yk, true, tBOOL, wk, &yr) || !bcols(v, yv, false, tINT, wv)) return no();
  V r = fnw(kpos(k2, _r(yk)), m);  // a few keys through the index
  if (!r) return no();
  const J *p = PL(r);
  std::vector<J> f, w;  // y's rows of keys present, of new keys
  bool z = false;  // row 0 written
  for (J i = 0; i < m; i++) (p[i] >= 0 && p[i] < n ? f : w).push_back(i), z = z || !p[i];
  // No key new, nor row 0 written (see below): the copying join amends
  // the values alone, which stores an integer column at what the items
  // that stand need (an int at least; of rows of one key, the last), not
  // at y's width.
  std::vector<J> ls;  // y's rows that stand
  for (U j = 0, nc = w.empty() && !z ? (U)wv.size() : 0; j < nc; j++) {
    V c = PA(PA(yv)[1])[j];
    int t = tp(PA(PA(v)[1])[j]), u = std::max(t, (int)tINT);
    if (!intv(t) || !intv(tp(c)) || tp(c) <= u) continue;
    if (ls.empty()) {  // of each key's rows the last, found from the end
      std::unordered_set<J> seen;
      seen.reserve(f.size());
      for (size_t a = f.size(); a--;)
        if (seen.insert(p[f[a]]).second) ls.push_back(f[a]);
    }
    for (J i : ls) u = wfor(u, iti(c, tp(c), (UJ)i), false);
    wv[j] = u;
  }
  // Value columns that are integers alone, of int and of long widths: the
  // copying join writes each row as one vector and may store the columns
  // at other widths.  Left to it.
  bool il = true;
  size_t nl = 0;
  for (int t : wv) il = il && intv(t), nl += t == tLONG;
  if (il && nl % wv.size()) return mr(r), no();
  // The copying join writes row 0 through the rows and builds each column
  // again from that row's item: with integer columns alone the row is one
  // vector, which leaves int columns int; long ones are left to it.  Else
  // see bfit.
  if (z && il && nl) return mr(r), no();
  // The copying join joins the keys with the new keys alone: with none
  // they stay as they are, however wide y's are; new keys from a range
  // widen them to what the new keys' items need.
  for (U j = 0, kc = nx(PA(yk)[1]); j < kc; j++) {
    V c = PA(PA(yk)[1])[j];
    if (w.empty()) wk[j] = tp(PA(PA(k2)[1])[j]);
    else if (yr && tp(c) == tRANGE)
      for (J i : w) wk[j] = wfor(wk[j], PL(c)[0] + i, false);
  }
  V kq = 0, vq = 0, qk = 0, qv = 0;
  if ((UJ)n + w.size() > NMAX) return mr(r), no();  // the copying join fails 'limit
  if (!w.empty() && !bnew(yk, yv, w.data(), w.size(), &kq, &vq)) return mr(r), no();
  // Nothing fails from here: x's columns are widened where the join
  // stores them wider, then written.  The keys change only with new keys
  // (wk is their own types where none is new): their index is then taken
  // off and put back with the new keys (a widened key column of the same
  // keys keeps it only where ixon finds it fits).  Keys not added stay as
  // they are, their index with them: taking it off costs a copy of it
  // where the keys are held elsewhere too, and making them writable drops
  // it.
  kset(x, k2, 0);
  U n0 = (U)n;
  bool kw = !w.empty();
  void *ix = kw ? ixoff(PA(x)[0]) : 0;
  if (kw) bwid(&PA(x)[0], wk);
  bwid(&PA(x)[1], wv);
  if (!f.empty()) {
    V c = PA(PA(x)[1])[1], yc = PA(yv)[1];
    for (U j = 0, nc = nx(c); j < nc; j++) {
      PA(c)[j] = mut(PA(c)[j]);
      V e = tp(PA(yc)[j]) == wv[j] ? _r(PA(yc)[j]) : ct(wv[j], _r(PA(yc)[j]));
      scat(PA(c)[j], e, p, f.data(), f.size());
      mr(e);
    }
  }
  if (z) bfit(PA(PA(x)[1])[1], PA(yv)[1], wv);
  mr(r);
  if (kq) {
    kplan(PA(x)[0], kq, &qk, false), kplan(PA(x)[1], vq, &qv, false);
    mr(kq), mr(vq);
    PA(x)[0] = kput(PA(x)[0], qk);
    PA(x)[1] = kput(PA(x)[1], qv);
  }
  if (kw) ixon(PA(x)[0], ix, n0);
  hd(x)->attr = 0;
  mr(y);
  return 1;
}

// The keys or values a of a dict (a vector, or a table's columns) as the
// copying join leaves them before it stores b (0: nothing that widens):
// with rng (keys), a range made a vector, as the join of a range makes
// it; an integer vector narrower than lo, the floor of the join (wok), or
// than b's integers widened: keys to b's width, as the join of two widths
// widens, values to what b's items need, as the amend stores them.
// A new reference: a itself when nothing changes, else a whose changed
// parts are new, a untouched (the caller may yet decline); 0 on failure.
V afix(V a, V b, int lo, bool rng) {
  if (stklow()) return 0;  // declined: the copying join fails 'stack
  bool tb = tp(a) == tTABLE;
  U m = tb ? nx(PA(a)[1]) : 1;
  if (tb && b && (tp(b) != tTABLE || nx(PA(b)[1]) != m)) return _r(a);  // declined elsewhere
  V r = _r(a);
  for (U j = 0; j < m; j++) {
    V c = tb ? PA(PA(a)[1])[j] : a, c2 = rng && tp(c) == tRANGE ? gZ(_r(c)) : 0;
    int t = c2 ? tp(c2) : tp(c), u = !b ? 0 : tb ? tp(PA(PA(b)[1])[j]) : tp(b), w = t;
    if (intv(t) && t > tBOOL && w < lo) w = lo;
    if (intv(t) && intv(u) && u > w) {
      // keys take the wider width, values what their items need
      V bc = tb ? PA(PA(b)[1])[j] : b;
      if (rng) w = u;
      else
        for (U i = 0, n = nx(bc); i < n; i++) w = wfor(w, gl(ii(bc, i)), false);
    }
    if (w != t && _n(c)) c2 = ct(w, c2 ? c2 : _r(c));
    if (!c2) {
      if ((rng && tp(c) == tRANGE) || (w != t && _n(c))) return mr(r), (V)0;
      continue;
    }
    if (!tb) return mr(r), c2;
    if (r == a) {
      r = mut(r);  // held by its dict too: a new table, its columns shared
      PA(r)[1] = mut(PA(r)[1]);
    }
    mr(PA(PA(r)[1])[j]);
    PA(PA(r)[1])[j] = c2;
  }
  return r;
}

// The keys (i 0) or values (i 1) of the dict x become k2 (a reference
// taken over), what afix made of them; the keys' index follows.
void kset(V x, V k2, int i) {
  V k = PA(x)[i];
  if (k2 == k) return mr(k2);
  U n0 = (U)_n(k);
  void *ix = i ? 0 : ixoff(k);
  PA(x)[i] = k2;
  mr(k);
  ixon(k2, ix, n0);
}

// x,:y for a dict x (keyed table, or plain keys over a vector or a
// table) and a dict y of one key: the key's row set, or the key and its
// row appended.  The keys and values are first made what the copying
// join makes them (afix): a range key becomes a vector, narrow integers
// wide, once, and later upserts append to them.
I dapp(V *s, V y) {
  V x = *s;
  if (tp(y) == tDICT && keyed(y) && _n(PA(y)[0]) > 1) return upsgen ? 0 : bups(s, y);
  if (hd(x)->attr || tp(y) != tDICT || !d1v(x) || !d1v(y)) return 0;
  V k = PA(x)[0], v = PA(x)[1], yk = PA(y)[0], yv = PA(y)[1];
  bool kt = tp(k) == tTABLE;
  if (kt != (tp(yk) == tTABLE) || kt != keyed(x) || kt != keyed(y) || _n(yk) != 1 || !_n(k)) return 0;
  // Keys of a general list: a string onto strings only, which the copying
  // join leaves a list of strings as well.
  bool sk = !kt && tp(k) == tLIST && nx(k) && tp(PA(k)[0]) == tCHR && tp(yk) == tLIST && tp(PA(yk)[0]) == tCHR;
  if (!kt && ((tp(k) == tLIST && !sk) || (tp(k) != tRANGE && !lst(tp(k))) || !lst(tp(yk)) || tp(yk) == tRANGE ||
              hd(y)->attr))
    return 0;
  if (tp(v) != tTABLE && (tp(v) == tLIST || !lst(tp(v)))) return 0;
  if (kt && (!mtc_(PA(k)[0], PA(yk)[0]) || !mtc_(PA(v)[0], PA(yv)[0]))) return 0;
  // The copying upsert may squeeze a general-list column it joins onto.
  for (U j = 0, m = tp(v) == tTABLE ? nx(PA(v)[1]) : 0; j < m; j++)
    if (tp(PA(PA(v)[1])[j]) == tLIST) return 0;
  for (U j = 0, m = kt ? nx(PA(yk)[1]) : 0; j < m; j++)
    if (tp(PA(PA(yk)[1])[j]) == tRANGE) return 0;
  // One key: searched as an atom, which the find answers alike for a
  // vector of one item or a table of one typed key column, in one scan.
  V kc = kt && nx(PA(k)[1]) == 1 ? PA(PA(k)[1])[0] : kt ? 0 : k;
  V yc = kc ? kt ? PA(PA(yk)[1])[0] : yk : 0;
  bool a = kc && tp(kc) > tRANGE && tp(kc) <= tTSPAN && tp(yc) > tLIST && tp(yc) <= tTSPAN;
  // A key of several columns: its one row through the keys' index.
  J p1;
  V r = a ? fnd(kc, ii(yc, 0)) : kt && ixR(k, PA(yk)[1], &p1) ? az(p1) : fnd(k, _r(yk));
  if (!r) return 0;
  J p = tp(r) >= tINTA ? gl_(r) : nx(r) == 1 && intv(tp(r)) ? gl(ii(r, 0)) : -1;
  mr(r);
  if (p < -1 || p >= _n(k)) p = -1;  // the long null: a new key
  // The copying join widens integer values narrower than its floor (wok)
  // or than y's: made so first, once, as are the keys (a plain dict's
  // keys are amended, not joined: a range of them is made a vector at a
  // new key alone, whose width the plan below takes).
  int lo = p >= 0 ? kt || tp(v) == tTABLE ? tINT : tBYTE : kt ? tINT : tLONG;
  V k2 = kt || p < 0 ? afix(k, p < 0 && kt ? yk : 0, 0, true) : _r(k);
  if (!k2) return 0;
  V v2 = afix(v, yv, lo, false);
  if (!v2) return mr(k2), 0;
  auto no = [&] { return mr(k2), mr(v2), 0; };
  if (p >= 0) {
    if (!rfit(v2, yv) || !wok(v2, yv, lo)) return no();
    // The copying join writes a row through the rows, and builds each
    // column again from row 0's item: row 0, and integer columns of both
    // widths alone (a row is then one vector), may come back at other
    // widths.  They are left to it.
    if (tp(v2) == tTABLE && (!p || rmix(v2))) return no();
    kset(x, k2, 0), kset(x, v2, 1);
    rput(&PA(x)[1], (UJ)p, yv);
  } else {
    V qk, qv;
    // A new row beside integer columns of both widths alone: as above.
    if (!wok(v2, yv, lo) || (kt && rmix(v2)) || !kplan(k2, yk, &qk, !kt)) return no();
    if (!kplan(v2, yv, &qv, !kt)) return mr(qk), no();
    kset(x, k2, 0), kset(x, v2, 1);
    v = PA(x)[1];
    k = PA(x)[0];
    U n0 = (U)_n(k);
    void *ix = ixoff(k);  // the keys' index, extended by the new key
    PA(x)[0] = kput(k, qk);
    ixon(PA(x)[0], ix, n0);
    PA(x)[1] = kput(v, qv);
  }
  hd(x)->attr = 0;
  mr(y);
  return 1;
}

}  // namespace

// The positions of the key rows of y in the key table k as longs (y
// consumed), or 0: a few rows are found through k's index, as find finds
// any batch of keys.
V kpos(V k, V y) {
  V p = fnd(k, y);
  if (p && isatom(tp(p))) p = enl(p);
  if (p && tp(p) != tLONG) p = ct(tLONG, p);
  return p;
}

thread_local bool upsgen;

I capp(V *s, V y) {
  V x = *s;
  if (!heap(x)) return 0;
  int tx = tp(x);
  if (tx == tDICT && ixgen) return 0;  // the copying join alone: the tests' oracle
  // A dict or table held elsewhere too: joined onto a copy of its top
  // level, whose parts stay shared; each part the join writes is copied as
  // it reaches it (mut, and the joins of vectors), so the copy costs the
  // columns and keys written, not the whole value.  A decline releases
  // the copy.
  if (!sole(hd(x))) {
    if (tx != tDICT && tx != tTABLE) return 0;
    if (stklow()) return 0;  // the copy is joined by this same entry again
    V c = mut(_r(x));
    hd(c)->attr = hd(x)->attr;
    if (!capp(&c, y)) return mr(c), 0;
    *s = c;
    mr(x);
    return 1;
  }
  if (tx == tDICT) return dapp(s, y);
  if (tx == tTABLE) {
    if (tp(y) == tDICT && keyed(y)) return 0;
    V q = tplan(x, y, false);
    if (!q) return 0;
    *s = tput(x, q, _n(x), tp(y) == tDICT);
    mr(y);
    return 1;
  }
  if (tp(y) >= tINTA) {
    if (!fit1(x, y)) return 0;
    *s = pshn(x, y, -1);
    return 1;
  }
  V q = fitv(x, y, false);
  if (!q) return 0;
  *s = cat11(x, q);
  mr(y);
  return 1;
}

I kapp(V *s, V y) {
  V x = *s;
  if (!heap(x) || tp(x) != tDICT || !keyed(x) || !keyed(y) || stklow()) return 0;
  // Both joins planned before either runs: nothing fails once the keys grow.
  V qk = tplan(PA(x)[0], PA(y)[0], false);
  if (!qk) return 0;
  V qv = tplan(PA(x)[1], PA(y)[1], false);
  if (!qv) return mr(qk), 0;
  bool own = sole(hd(x));
  V c = mut(own ? x : _r(x));  // held elsewhere too: a copy of the top level
  V k = PA(c)[0];
  U n0 = (U)_n(k);
  void *ix = ixoff(k);  // the keys' index, extended by the new keys
  PA(c)[0] = tput(k, qk, _n(k), false);
  ixon(PA(c)[0], ix, n0);
  PA(c)[1] = tput(PA(c)[1], qv, _n(PA(c)[1]), false);
  hd(c)->attr = 0;
  if (!own) *s = c, mr(x);
  mr(y);
  return 1;
}

V cat(V x, V y) {
  int tx = tp(x), ty = tp(y);
  if (tx == tDICT && hd(x)->attr == 1) {  // a step dict: joined as a plain copy
    if (!d1v(x)) return el(y);               // of sides that do not pair, refused before the copy makes one
    V c = am(_r(PA(x)[0]), _r(PA(x)[1]));
    return cat11(c, y);
  }
  if (tx == tLIST && !nx(x) && tp(PA(x)[0]) == tCHR && !nx(PA(x)[0]) && lst(ty)) {
    if (ty == tLIST && !nx(y) && hd(y)->attr != hd(x)->attr) {
      y = mut(y);
      hd(y)->attr = hd(x)->attr;
    }
    return y;
  }
  return cat11(_r(x), y);
}

namespace {

// Column c of a table as pushing its items one by one onto a list gives
// it back: a general list packed as sqz packs it (atoms of one kind into
// their vector, dicts of one set of names into a table), a table column
// rebuilt so at every level, and no attribute on any of them (a pushed
// vector starts without one).  A vector without an attribute comes back
// as it is, shared, and a range stays a range.  c borrowed.
V tjcol(V c) {
  int t = tp(c);
  if (t == tLIST) return sqz(_r(c));
  if (t == tTABLE) {
    if (stklow()) return es0();  // tables nested in columns recurse here
    V cs = PA(c)[1];
    U m = nx(cs);
    V r = m ? an(m, tLIST) : aA0(0);
    for (U j = 0; j < m; j++) {
      V s = tjcol(PA(cs)[j]);
      if (!s) return lfail(r, j);
      PA(r)[j] = s;
    }
    return aM(_r(PA(c)[0]), r);
  }
  return hd(c)->attr ? mut(_r(c)) : _r(c);
}

}  // namespace

V tje(V x, V y) {
  V kx = PA(x)[0], ky = PA(y)[0], cx = PA(x)[1], cy = PA(y)[1];
  V f = fnd(kx, _r(ky));  // where each of y's names stands among x's
  if (!f) return mr(y), (V)0;
  U mx = nx(kx), my = nx(ky);
  int ft = tp(f);
  // The column each name of the answer takes (borrowed): x's names in
  // their order, y's column where y has the name, then y's other names.
  std::vector<V> src(PA(cx), PA(cx) + mx);
  std::vector<I> nm(PI(kx), PI(kx) + mx);
  for (U j = 0; j < my; j++) {
    J p = iti(f, ft, j);
    if (p >= 0 && p < mx) src[(size_t)p] = PA(cy)[j];
    else src.push_back(PA(cy)[j]), nm.push_back(PI(ky)[j]);
  }
  mr(f);
  U m = (U)src.size();
  V names = an(m, tSYM), cols = an(m, tLIST);
  memcpy(PI(names), nm.data(), (size_t)m * 4);
  for (U j = 0; j < m; j++)
    if (!(PA(cols)[j] = tjcol(src[j]))) return lfail(cols, j), mr(names), mr(y), (V)0;
  mr(y);
  return aM(names, cols);
}

// The strings of l joined with the m bytes at sep.  A plain string is
// joined as the list of its characters; a char atom item counts as one
// character.
V jC(const char *sep, U m, V l) {
  int t = tp(l);
  if (t == tCHR) {  // its characters with sep between them
    U n = nx(l);
    UJ len = n ? n + (UJ)(n - 1) * m : 0;
    if (len > NMAX) return ez(l);
    V r = an((U)len, tCHR);
    char *p = PC(r);
    for (U i = 0; i < n; i++) {
      if (i) memcpy(p, sep, m), p += m;
      *p++ = PC(l)[i];
    }
    mr(l);
    return r;
  }
  if (t != tLIST) return et(l);
  U n = nx(l);
  UJ len = n ? (UJ)(n - 1) * m : 0;
  for (U i = 0; i < n && len <= NMAX; i++) {
    int ti = tp(PA(l)[i]);
    if (ti != tCHR && ti != tCHRA) return et(l);
    len += ti == tCHR ? nx(PA(l)[i]) : 1;
  }
  if (len > NMAX) return ez(l);
  V r = an((U)len, tCHR);
  char *p = PC(r);
  for (U i = 0; i < n; i++) {
    V s = PA(l)[i];
    if (i) memcpy(p, sep, m), p += m;
    if (tp(s) == tCHRA) *p++ = (char)ip(s);
    else memcpy(p, PC(s), nx(s)), p += nx(s);
  }
  mr(l);
  return r;
}

V jc(char c, V l) { return jC(&c, 1, l); }

// The pieces of x between occurrences of the m >= 1 bytes at s, left to
// right, without overlaps.  The piece after the last occurrence is kept
// when it is not empty, or when a piece came before it and nl is false:
// a text ending in a newline has no empty last line, while a list ending
// in another separator has an empty last item.  An empty x gives ().
V scn(const char *s, U m, V x, bool nl) {
  V r = emp();
  const char *p = PC(x), *e = p + nx(x);
  for (;;) {
    UJ left = (UJ)(e - p);
    const char *q = m > left ? nullptr
                    : m == 1 ? (const char *)memchr(p, *s, left)
                             : (const char *)memmem(p, left, s, m);
    if (!q) break;
    if (!(r = psh(r, aCn(p, (U)(q - p))))) return mr(x), (V)0;
    p = q + m;
  }
  if (p < e || (!nl && nx(r))) r = psh(r, aCn(p, (U)(e - p)));
  mr(x);
  return r;
}

V sc(char c, V x) { return scn(&c, 1, x, c == '\n'); }

}  // namespace zk
