// store.cpp: the item store and the amends that can roll back.
//
// Names: set = store one item into a list, vector or table, changing the
// representation when the item does not fit; ixfl = amend a list at
// positions one at a time, putting every changed item back when f fails;
// dam = amend a dict at a vector of keys, appending absent keys; ixal = the
// entry of indexed assignment and of the amends of globals, which sends an
// amend that cannot fail half-way to a8 and the others here.
//
// The no-squeeze depth tl.nsq: while it is above 0, storing an atom into a
// general list leaves the list general, so a loop of single stores squeezes
// once at its end.  Code that f runs always starts at depth 0.
//
// Rescue slot: the caller's cell (holding 0 on entry) that receives the
// value restored to its state before the call when an amend fails after it
// started changing it; the caller takes that reference over.
//
// Ownership: set consumes x (made writable by the caller) and v; ixfl and
// ixal consume x and borrow i, f and y; dam consumes x and r and borrows i
// and the argument array.
#include "core/err.h"
#include "core/sym.h"
#include "eval/eval.h"
#include "eval/tables.h"
#include "list/amend/ix.h"
#include "list/list.h"
#include "num/num.h"
#include "order/order.h"

namespace zk {

namespace {

ZK_INLINE void mz(V x) {  // release, when there is anything
  if (x) mr(x);
}

// x, unchanged, handed back through the rescue cell, or released; 0.
ZK_INLINE V hand(V *rescue, V x) {
  if (rescue) *rescue = x;
  else mr(x);
  return 0;
}

ZK_INLINE bool atm(int t) { return (t >= tINTA && t <= tSYMA) || t >= tDATEA; }

// Row p of table x (consumed) becomes v (consumed): item c of v goes to
// column c, so a dict's values are taken in column order.
V srow(V x, J p, V v) {
  V cols = kv(&x);
  cols = mut(cols);
  U m = nx(cols);
  if (_n(v) != (J)m) return mr(cols), mr(x), el(v);
  for (U c = 0; c < m; c++) {
    V col = PA(cols)[c];
    PA(cols)[c] = GNULL;
    if (!(col = set(mut(col), p, ii(v, c)))) return mr(cols), mr(x), mr(v), (V)0;
    PA(cols)[c] = col;
  }
  mr(v);
  return aM(x, cols);
}

// Writes the atom v (borrowed) at item p of vector x at x's item width.
void put(V x, J p, V v) {
  J a = gl_(v);
  switch (Tw[tp(x)]) {
    case 3: P<int8_t>(x)[p] = (int8_t)a; break;
    case 4: P<int16_t>(x)[p] = (int16_t)a; break;
    case 5: PI(x)[p] = (I)a; break;
    default: PL(x)[p] = a;
  }
}

}  // namespace

// x (consumed) brought back to type t and attribute a after a rollback:
// the items are the old ones again, so casting back loses nothing.
static V back(V x, int t, G a) {
  // A general list of same-keyed dicts squeezed into a table on the way
  // is a list of them again.
  if (t == tLIST && tp(x) == tTABLE) x = blw(x);
  if (x && tp(x) != t) {
    x = sqz(x);
    if (x && tp(x) != t && t >= tBOOL && t <= tLONG) x = ct(t, x);
  }
  if (x && heap(x)) hd(x)->attr = a;
  return x;
}

// The first n items of x (consumed), of type t and attribute a again.
V trim(V x, J n, int t, G a) {
  if (_n(x) != n && !(x = rsz(n, x))) return 0;
  return back(x, t, a);
}

V set(V x, J p, V v) {
  for (;;) {
    int t = tp(x), vt = tp(v);
    if (t == tBOOL || t == tRANGE) {
      if (!(x = t == tBOOL ? ct(tBYTE, x) : gZ(x))) return mr(v), (V)0;
      x = mut(x);
      continue;
    }
    if (t == tLIST) {
      mr(PA(x)[p]);
      PA(x)[p] = v;
      return atm(vt) && !tl.nsq ? sqz(x) : x;
    }
    if (t == tTABLE) return srow(x, p, v);
    if (t >= tBYTE && t <= tLONG && (vt == tINTA || vt == tLONGA)) {
      int w = tZ(gl_(v));
      if (w > t && !(x = ct(w, x))) return mr(v), (V)0;
      put(x, p, v);
      return mr(v), x;
    }
    // An atom of the vector's own kind is written as it is: what blowing
    // the vector into a list and squeezing it back would give.
    if (t >= tFLT && t <= tTSPAN && vt >= tINTA && TT[vt] == t) {
      put(x, p, v);
      return mr(v), x;
    }
    if (!(x = blw(x))) return mr(v), (V)0;
  }
}

namespace {

V a8of(V x, V i, V f, V y) {
  V a[4] = {x, i, f, y};
  return a8(a, y ? 4 : 3);
}

// Whether the seed of a new key of a dict of values vs may fail: the
// nulls of a first value that is a list, dict or table are made by
// recursion, which a deep one ends with 'stack.
bool sdfl(V vs) {
  int t = tp(vs);
  if (t == tTABLE) return true;
  if (t != tLIST || !nx(vs)) return false;
  int t0 = tp(PA(vs)[0]);
  return t0 == tLIST || t0 == tDICT || t0 == tTABLE;
}

// Whether a8 amends x at i in one piece, with nothing it could refuse:
// f with y safe on x (ixsa), and an index that reaches items that exist,
// y holding one item per index.  Dicts: symbol keys by symbols, integer
// keys by integers (an absent key is appended, which cannot fail unless
// its seed can).
bool whole(V x, V i, V f, V y) {
  int t = tp(x), it = tp(i);
  if ((t > tTSPAN && t != tDICT) || !ixsa(x, f, y)) return false;
  J m;
  if (t == tDICT) {
    int kt = tp(PA(x)[0]);
    if (kt == tTABLE || sdfl(PA(x)[1])) return false;
    bool ints = kt >= tRANGE && kt <= tLONG && kt != tBOOL;
    if (i == GNULL) m = _n(x);
    else if ((kt == tSYM && it == tSYMA) || (ints && (it == tINTA || it == tLONGA))) return true;
    else if ((kt == tSYM && it == tSYM) || (ints && it >= tRANGE && it <= tLONG && it != tBOOL)) m = _n(i);
    else return false;
  } else if (i == GNULL) m = _n(x);
  else if (it == tINTA || it == tLONGA) return (UJ)gl_(i) < (UJ)_n(x);
  else if (it >= tRANGE && it <= tLONG && it != tBOOL) {
    m = _n(i);
    if (m && !ixir(i, m, _n(x))) return false;
  } else return false;
  return tp(y) > tDICT || (tp(y) < tTABLE && _n(y) == m);  // a table or dict y may be refused
}

// a8 of a target that a rescue cell stands behind.  a8 consumes x even
// when it refuses before writing, and an item-by-item amend may fail
// half-way: what runs in one piece goes to a8 as it is, anything else on
// x held once more (copy-on-write copies what it changes), so that x is
// there to hand back.
V a8rs(V x, V i, V f, V y, V *rescue) {
  if (!rescue || whole(x, i, f, y)) return a8of(x, i, f, y);
  V h = _r(x), r = a8of(x, i, f, y);
  return r ? (mr(h), r) : hand(rescue, h);
}

// The items of x at the integer positions i (borrowed), to put back after
// a failure: of a general list the items themselves, as they are (i1
// squeezes a list of same-keyed dicts into a table, whose rows come back
// as new dicts, their values' attribute bytes gone); `::` past the end.
V olds(V x, V i) {
  int it = tp(i);
  if (tp(x) != tLIST || it < tRANGE || it > tLONG) return i1(x, _r(i));
  J m = _n(i);
  V o = an((U)m, tLIST);
  for (J k = 0; k < m; k++) {
    J p = iti(i, it, (UJ)k);
    PA(o)[k] = (UJ)p < (UJ)nx(x) ? _r(PA(x)[p]) : GNULL;
  }
  return o;
}

// x (a list or vector, consumed) with f[x p; y] at position p.  f runs
// before anything is written, so a failure hands x back as it was.
V ix1(V x, J p, V f, V y, V *rescue) {
  if ((UJ)p >= (UJ)_n(x)) return ei0(), hand(rescue, x);
  if (tp(x) == tRANGE && !(x = gZ(x))) return 0;
  V c[2] = {ii(x, p), _r(y)};
  I d = tl.nsq;
  tl.nsq = 0;
  V e = _8(f, c, 2);
  tl.nsq = d;
  return e ? set(mut(x), p, e) : hand(rescue, x);
}

}  // namespace

V ixfl(V x, V i, V f, V y, V *rescue) {
  J m = _n(i);
  // A table's row store refuses a row of another shape (f added a key), so
  // a table goes whole to a8, held: its rows are copied there anyway.
  if (!m || i == GNULL || tp(x) == tTABLE) return a8rs(x, i, f, y, rescue);  // no positions to undo
  bool ya = !y || tp(y) >= tINTA;
  if (!ya && _n(y) != m) return el0(), hand(rescue, x);  // before anything is written
  if (tp(x) == tRANGE && !(x = gZ(x))) return 0;
  int t0 = tp(x);
  G a0 = heap(x) ? hd(x)->attr : 0;
  V old = olds(x, i);
  if (!old) return hand(rescue, x);
  x = mut(x);
  tl.nsq++;
  J k = 0;
  for (; k < m; k++) {
    V q = ii(i, k);
    int qt = tp(q);
    J p = qt == tINTA || qt == tLONGA ? gl(q) : (mr(q), NJ);
    if (qt != tINTA && qt != tLONGA) {
      et0();
      break;
    }
    if ((UJ)p >= (UJ)_n(x)) {
      ei0();
      break;
    }
    I d = tl.nsq;
    tl.nsq = 0;
    V b[2] = {ii(x, p), y ? (ya ? _r(y) : ii(y, k)) : 0};
    V r = _8(f, b, y ? 2 : 1);
    tl.nsq = d;
    if (!r) break;
    if (!(x = set(x, p, r))) {  // only a failed cast: nothing left to restore
      tl.nsq--;
      return mr(old), (V)0;
    }
  }
  if (k < m) {  // undo in reverse, so a repeated position ends at its oldest value
    for (J j = k - 1; j >= 0 && x; j--) x = set(x, gl(ii(i, j)), ii(old, j));
    tl.nsq--;
    mr(old);
    if (x) *rescue = back(x, t0, a0);
    return 0;
  }
  tl.nsq--;
  mr(old);
  return sqz(x);
}

namespace {

V dam1(V x, V i, V r, V *args, U n, V *rescue);

// The items from..to of y (borrowed; a list, vector or table), a new
// reference.
V part(V y, J from, J to) {
  V q = an((U)(to - from), tLONG);
  for (J k = from; k < to; k++) PL(q)[k - from] = k;
  return i1(y, q);
}

// The rows of x's values (a table) at the positions r[from..to) amended
// by one a8 with the arguments args (the per-key last argument's items
// from..to when per): false when it fails, the values' cell then `::`.
bool damr(V x, V r, V *args, U n, J from, J to, bool per) {
  if (to == from) return true;
  V b[8], last = args[n - 1];
  b[1] = part(r, from, to);
  for (U j = 2; j + 1 < n; j++) b[j] = args[j];
  b[n - 1] = per ? part(last, from, to) : last;
  if (!b[1] || !b[n - 1]) return mz(b[1]), per ? mz(b[n - 1]) : void(), false;
  b[0] = PA(x)[1];
  PA(x)[1] = GNULL;
  V nv = a8(b, n);
  mr(b[1]);
  if (per) mr(b[n - 1]);
  return nv ? (PA(x)[1] = nv, true) : false;
}

// dam1 of a dict x (writable, consumed) whose values are a table (a row
// per key) at positions r (consumed) that reach new keys.  The new keys
// and their seeds are appended as they come and the rows are amended in
// runs, one a8 each: key by key each store would rebuild the table from
// its rows, time n*m.  A run that amends the first row is stored before a
// seed is made, as the seed is the nulls of the first value as the earlier
// keys leave it.  A failure puts keys and values back as they came.
V damt(V x, V i, V r, V *args, U n, V *rescue) {
  V hk = rescue ? _r(PA(x)[0]) : 0, hv = rescue ? _r(PA(x)[1]) : 0;
  J m = nx(r), from = 0;
  bool per = n >= 4 && tp(args[n - 1]) < tINTA, first = false, ok = true;
  for (J k = 0; k < m && ok; k++) {
    J p = PL(r)[k];
    if (p == _n(PA(x)[0])) {
      if (first && !(ok = damr(x, r, args, n, from, k, per))) break;
      if (first) from = k, first = false;
      V s = ie(args[2], PA(x)[1]);
      if (!s) {
        ok = false;
        break;
      }
      V ky = psh(PA(x)[0], ii(i, k)), vs = psh(PA(x)[1], s);
      PA(x)[0] = ky ? ky : GNULL, PA(x)[1] = vs ? vs : GNULL;
      ok = ky && vs;
    }
    first = first || !p;
  }
  ok = ok && damr(x, r, args, n, from, m, per);
  mr(r);
  if (ok) return mz(hk), mz(hv), x;
  if (!rescue) return mr(x), (V)0;
  mz(PA(x)[0] != GNULL ? PA(x)[0] : 0), mz(PA(x)[1] != GNULL ? PA(x)[1] : 0);
  PA(x)[0] = hk, PA(x)[1] = hv;
  return hand(rescue, x);
}

}  // namespace

// The dict handed back after a failure has its attribute byte again (a
// step dict stays one): making it writable cleared it.
V dam(V x, V i, V r, V *args, U n, V *rescue) {
  G a = heap(x) ? hd(x)->attr : 0;
  V res = 0, z = dam1(x, i, r, args, n, rescue ? &res : 0);
  if (!z && res) {
    if (heap(res) && tp(res) == tDICT) hd(res)->attr = a;
    *rescue = res;
  }
  return z;
}

namespace {

V dam1(V x, V i, V r, V *args, U n, V *rescue) {
  if (!d1v(x)) return mr(r), el0(), hand(rescue, x);  // keys and values walked side by side
  x = mut(x);
  J m = nx(r), nul = 0;
  for (J k = 0; k < m; k++) nul += PL(r)[k] == NJ;
  V f = args[2];
  if (!nul && n <= 4) {
    V vals = PA(x)[1];
    PA(x)[1] = GNULL;
    V nv;
    if (rescue) {
      V res = 0;
      nv = ixfl(vals, r, f, n == 4 ? args[3] : 0, &res);
      if (!nv && res) PA(x)[1] = res, *rescue = x, x = 0;
    } else {
      V a[4] = {vals, r, f, n == 4 ? args[3] : 0};
      nv = a8(a, n);
    }
    mr(r);
    if (!nv) return mz(x), (V)0;
    PA(x)[1] = nv;
    return x;
  }
  // Values that are a table (a row per key) take every key's row in one
  // amend: key by key, each would blow the whole table into rows and
  // squeeze it back, time quadratic in the rows.
  if (!nul && tp(PA(x)[1]) == tTABLE) {
    V vs = PA(x)[1], b[8];
    PA(x)[1] = GNULL;
    b[0] = rescue ? _r(vs) : vs, b[1] = r;
    for (U j = 2; j < n; j++) b[j] = args[j];
    V nv = a8(b, n);
    mr(r);
    if (nv) {
      if (rescue) mr(vs);
      PA(x)[1] = nv;
      return x;
    }
    if (!rescue) return mr(x), (V)0;
    PA(x)[1] = vs;
    return hand(rescue, x);
  }
  // Number the absent keys: each distinct one gets the next new position,
  // in order of first occurrence.
  V keys = PA(x)[0], vals = PA(x)[1];
  J nk = _n(keys), nv0 = _n(vals);
  if (nul) {
    V h = an((U)nul, tLONG);
    for (J k = 0, j = 0; k < m; k++)
      if (PL(r)[k] == NJ) PL(h)[j++] = k;
    V ak = i1(i, _r(h)), fo = ak ? fnw(fnd(ak, _r(ak)), nul) : 0;
    if (!fo) return mr(h), mz(ak), mr(r), hand(rescue, x);
    for (J j = 0, next = nk; j < nul; j++) {
      J o = PL(fo)[j];
      PL(r)[PL(h)[j]] = o == j ? next++ : PL(r)[PL(h)[o]];
    }
    mr(h), mr(ak), mr(fo);
  }
  if (tp(vals) == tTABLE) return damt(x, i, r, args, n, rescue);
  // What a rollback needs: the old items at the amended positions (new
  // positions read as nulls and are trimmed away anyway), types, attributes.
  int kt = tp(keys), vt = tp(vals);
  G ka = heap(keys) ? hd(keys)->attr : 0, va = heap(vals) ? hd(vals)->attr : 0;
  // Values whose old items stored back would not give them again are held
  // whole, with the keys, to go back as they came: a table (its rows are
  // changed through a8 on a copy anyway, and a row stored back must have
  // the shape f gave the others) and empty values, whose prototype the
  // first new item replaces.  Holding them costs no copy of data.
  bool hold = rescue && (vt > tTSPAN || !nv0);
  V hk = hold ? _r(keys) : 0, hv = hold ? _r(vals) : 0;
  V old = rescue && !hold ? olds(vals, r) : 0;
  if (rescue && !hold && !old) return mr(r), hand(rescue, x);
  if (n <= 4) tl.nsq++;
  V last = args[n - 1];
  bool per = n >= 4 && tp(last) < tINTA;
  J k = 0;
  for (; k < m; k++) {
    J p = PL(r)[k];
    if (p == _n(PA(x)[0])) {
      // The seed comes first: one that fails ('stack on a deep first
      // value) leaves keys and values whole for the rollback below.
      V s = ie(f, PA(x)[1]);
      if (!s) break;
      V ky = PA(x)[0], vs = PA(x)[1];
      PA(x)[0] = PA(x)[1] = GNULL;
      ky = psh(ky, ii(i, k));
      vs = psh(vs, s);
      PA(x)[0] = ky ? ky : GNULL, PA(x)[1] = vs ? vs : GNULL;
      if (!ky || !vs) break;
    }
    V vs = PA(x)[1], b[5];
    PA(x)[1] = GNULL;
    for (U j = 2; j + 1 < n; j++) b[j] = args[j];
    b[n - 1] = per ? ii(last, k) : last;
    V nv;
    if (tp(vs) <= tTSPAN) {
      // One position of a list or vector: f runs before anything is
      // written, so a failure leaves the values whole for a rollback.
      V c[4];
      c[0] = ii(vs, p);
      for (U j = 3; j < n; j++) c[j - 2] = _r(b[j]);
      I d = tl.nsq;
      tl.nsq = 0;
      V e = _8(f, c, n - 2);
      tl.nsq = d;
      nv = e ? set(mut(vs), p, e) : 0;
      if (!e) PA(x)[1] = vs;
    } else {
      // Any other values go through a8, which releases them on failure:
      // with a rescue slot it works on a reference of its own.
      b[0] = rescue ? _r(vs) : vs;
      b[1] = p == (J)(I)p ? ai((I)p) : al(p);
      nv = a8(b, n);
      mr(b[1]);
      if (rescue) {
        if (nv) mr(vs);
        else PA(x)[1] = vs;
      }
    }
    if (per) mr(b[n - 1]);
    if (!nv) break;
    PA(x)[1] = nv;
  }
  if (n <= 4) tl.nsq--;
  if (k < m && hold) {
    mz(PA(x)[0] != GNULL ? PA(x)[0] : 0), mz(PA(x)[1] != GNULL ? PA(x)[1] : 0);
    PA(x)[0] = hk, PA(x)[1] = hv;
    *rescue = x;
    return mr(r), (V)0;
  }
  if (hk) mr(hk), mr(hv);
  if (k < m) {
    if (rescue && PA(x)[0] != GNULL && PA(x)[1] != GNULL) {
      // Put the amended old values back, newest first, then cut off the
      // appended keys and values.
      V vs = mut(PA(x)[1]);
      PA(x)[1] = GNULL;
      for (J j = k - 1; j >= 0 && vs; j--)
        if (PL(r)[j] < nv0) vs = set(mut(vs), PL(r)[j], ii(old, j));
      V ky = trim(PA(x)[0], nk, kt, ka);
      PA(x)[0] = GNULL;
      vs = vs ? trim(vs, nv0, vt, va) : 0;
      if (ky && vs) {
        PA(x)[0] = ky, PA(x)[1] = vs;
        *rescue = x;
        x = 0;
      } else if (ky) mr(ky);
      else if (vs) mr(vs);
    }
    mz(old), mr(r), mz(x);
    return 0;
  }
  mz(old), mr(r);
  if (n <= 4 && !(PA(x)[1] = sqz(PA(x)[1]))) return PA(x)[1] = GNULL, mr(x), (V)0;
  return x;
}

// Whether f with y changes a target of type t in one piece: it cannot
// fail after it has started writing.  Not a join (12): each item joined is
// a new allocation, and one refused past the item limit or the memory left
// would leave the items before it joined.
bool safe1(int t, V f, V y) {
  U s = ip(f) & 31;
  int yt = tp(y);
  if (s == 0 || s == 11) return true;
  if (s >= 1 && s <= 10 && s != 5)
    return t >= tRANGE && t <= tFLT && ((yt >= tINTA && yt <= tFLTA) || (yt >= tRANGE && yt <= tFLT));
  return false;
}

}  // namespace

bool ixsa(V x, V f, V y) {
  if (!y || tp(f) != tDYAD) return false;
  int t = tp(x);
  if (t == tDICT) return safe1(tp(PA(x)[1]), f, y);
  if (t == tTABLE) {
    V c = PA(x)[1];
    for (U j = 0, m = nx(c); j < m; j++)
      if (!safe1(tp(PA(c)[j]), f, y)) return false;
    return true;
  }
  return safe1(t, f, y);
}

V ixal(V x, V i, V f, V y, V *rescue) {
  int t = tp(x), it = tp(i);
  // A join at one position or key: a8rs would hold x once more, and so
  // copy every item for the one it joins.
  if (atm(it) && rescue && !ixsa(x, f, y) && ixfl1(x, f, y)) {
    if (t <= tTSPAN && (it == tINTA || it == tLONGA)) return ix1(x, gl_(i), f, y, rescue);  // i is borrowed
    int kt = t == tDICT ? tp(PA(x)[0]) : 0;
    // keys of the index's own type: another may be appended as a new key
    if (kt == TT[it]) {
      V r = fnd(PA(x)[0], _r(i));
      if (!r) return hand(rescue, x);
      J p = tp(r) == tINTA || tp(r) == tLONGA ? gl_(r) : NJ;  // read, then released once
      mr(r);
      if (p >= 0 && p < _n(PA(x)[0])) {  // a key present: its value alone changes
        G a = hd(x)->attr;
        x = mut(x);
        V vs = PA(x)[1], res = 0;
        PA(x)[1] = GNULL;
        V nv = ix1(vs, p, f, y, &res);
        PA(x)[1] = nv ? nv : res ? res : GNULL;
        if (nv) return x;
        if (!res) return mr(x), (V)0;
        hd(x)->attr = a;  // a step dict handed back stays one (dam)
        return hand(rescue, x);
      }
      // A new key goes to a8rs below, held.
    }
  }
  if (it >= tINTA) return a8rs(x, i, f, y, rescue);
  if (t >= tLIST && t <= tTSPAN) {
    if (it >= tRANGE && it <= tLONG && !ixsa(x, f, y)) return ixfl(x, i, f, y, rescue);
    return a8rs(x, i, f, y, rescue);
  }
  if (t == tDICT && tp(PA(x)[0]) != tTABLE && tp(PA(x)[1]) >= tLIST && tp(PA(x)[1]) <= tTSPAN) {
    if (ixsa(x, f, y)) return a8rs(x, i, f, y, rescue);
    V r = fnd(PA(x)[0], _r(i));
    if (!r) return hand(rescue, x);
    int rt = tp(r), yt = y ? tp(y) : 0;
    if (rt >= tBYTE && rt <= tLONG && (!y || yt >= tINTA || (yt < tTABLE && _n(y) == _n(r)))) {
      if (!(r = ct(tLONG, r))) return hand(rescue, x);
      V a[4] = {x, i, f, y};
      return dam(x, i, r, a, y ? 4 : 3, rescue);
    }
    mr(r);
    return a8rs(x, i, f, y, rescue);
  }
  if (t == tTABLE && it == tSYM) {
    bool colsafe = true;
    V c = PA(x)[1];
    for (U j = 0, m = nx(c); j < m && colsafe; j++) colsafe = tp(PA(c)[j]) >= tRANGE && tp(PA(c)[j]) <= tTSPAN;
    U s = ip(f) & 31;
    if (y && tp(f) == tDYAD && (s == 0 || s == 11)) return a8rs(x, i, f, y, rescue);
    if (y && tp(y) >= tINTA && colsafe && ixsa(x, f, y)) return a8rs(x, i, f, y, rescue);
    J rows = _n(x);
    V d = flp(x);
    if (!d) return 0;
    V r = ixal(d, i, f, y, rescue);
    if (r) return tbk(r, rows);
    if (*rescue) *rescue = flp(*rescue);
    return 0;
  }
  return a8rs(x, i, f, y, rescue);
}

}  // namespace zk
