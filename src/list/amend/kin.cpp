// kin.cpp: indexed assignment at keys or rows, changed where they lie.
//
// The everyday update of a keyed table, a dict of rows or a table by row
// (K[k]:row, K[k;`c]:v, K[k;`c]+:v, T[i]:row, R[k]:row, and the @ and .
// amends of them by name) writes a handful of cells; so does one of
// several rows or keys (T[i j;`c]+:v, K[([]s:`a`b);`c]+:v, R[`a`b]+:row,
// D[`a`b]+:v), which is the same update over m rows: each row's new
// cells are made in turn (a repeated row meets what the one before made),
// all before any is written.  The general routes
// reach them through the value's rows as dicts, squeezed back afterwards,
// or on a copy: a cost in the size of the whole value at every update.
// Here such an update is carried out on the columns themselves when its
// outcome is known before anything changes: each new cell is an atom its
// column stores as it is (set's in-place case), a new key and row go onto
// columns of their own types.  Anything else is declined with nothing
// changed, for the general routes to do as they always did, answers and
// errors included.  Every row or key (x[::]) by a verb with an atom, or
// given one value, is made a column at a time: the verb's kernel over the
// column, or a fill, in one pass where a cell at a time boxes every row.
//
// Sharing: a value its slot alone holds is changed there; one held
// elsewhere too on a copy of its top level (held).  Each level below (the
// dict's values table, its list of columns, a column, the keys) is made
// writable on its own by mut, which copies that level alone when another
// holder (a global, a projection, a handle, a part taken before) still
// sees it.  So held once or twice, an update takes this one route, and
// answers and stores alike.  A column with an attribute and a nested
// table are declined.  A general-list column is written through the rows
// route's eyes (several rows, several columns, or a dict's values): each
// cell an item, a vector that a cell of another kind cannot hold boxed
// once, and a column left of one kind made its vector, as that route's
// rebuild from the rows leaves them; what it would leave at other widths
// is declined.
//
// Names: ixip = the entry of indexed assignment (kin1 its body, once the
// path is cut into key and column); ixiv = the @ and . amends of a value
// held once; ixfo = the slot of a plain dyadic verb; cfit = a cell store
// in place; pvb = a verb that works item by item on atoms; tok = a table
// that can be written; Up = the update found (row, column, new key); fnd1
// = the row of one key; cells and kparts = the new cells and key parts,
// made before anything is written (nulls: the rest of a new row around
// one cell); wr and wk = their writes; dkey = a key of a plain dict;
// rok and row0 = whether the widths the general route leaves are known
// (refit: those widths given to a column written here); tnul = a time
// column beside a new cell; ijn = a join at one item of a list or dict;
// rlong = a long key part meeting a range of keys; ixil = a function (not
// a plain verb) applied once at one key, its answer then stored as by `:`
// (ixlv for the @ and . amends of a value; ixkf = a function answering
// it, for the general route); urow, prev, allc = the rows of an update of
// several, the earlier place of each repeated one, and all their cells;
// rowv, krows, vrows = several rows found (a vector of rows, a table of
// keys, a vector of keys, each key through the index); mrows = several
// keys with new ones among them (a new key's row past the end, in the
// order statements of one would append it), kinn and putn = their update
// (present rows set, new keys and rows pushed, nulls beside a column
// named), kq = one key of several, kset = the keys made and pushed onto;
// kin2 = kin1 once the rows are found; dnew, dkeys = a new key, and several keys, of a
// plain dict (dnum: values and a number the general route keeps wide;
// nar1: values under long the general route widens); dall = every item
// of a plain dict (x[::]), colall = every row of a table's column or of
// every column, made whole by ccol (the verb's kernel over a column) or
// cfill (a column of one value), nanfix and nan1 = a kernel's NaNs given
// the bits the atom arithmetic gives them; gfit, gcol, gfam, gmix = a
// cell into a general column, a column written as one, an item's kind
// there, and what the rows route leaves of each general column; gwid and
// l64 = a verb's integer answer of another width into a general column,
// and a 64-bit long at row 0 beside one: both left to the rows route.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>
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

// The copying route an update stands for, whose widths it keeps: indexed
// assignment, the @ and . amends of a global by name, and of a value.
enum { AIX, ANAME, AVAL };

// Columns or cells past this many are left to the general routes: the
// new cells are kept in a frame array before any is written.
inline constexpr U CMAX = 64;

// Whether column c stores atom a at an item in place, as set does: an
// integer that fits c's width, or an atom of c's own kind.
bool cfit(V c, V a) {
  int t = tp(c), at = tp(a);
  if (!heap(c) || hd(c)->attr || t == tBOOL || t == tRANGE || t == tLIST || t > tTSPAN) return false;
  if (t >= tBYTE && t <= tLONG) return (at == tINTA || at == tLONGA) && (t == tLONG || tZ(gl_(a)) <= t);
  return at >= tINTA && TT[at] == t;
}

// Whether column c takes atom a through the rows route as a general
// list does: c one already (no attribute), or an int, long, float or
// symbol vector that a cell of another kind makes one (boxed once, by wr).
bool gfit(V c, V a) {
  int t = tp(c);
  return tp(a) >= tINTA && heap(c) && !hd(c)->attr && (t == tLIST || t == tINT || t == tLONG || t == tFLT || t == tSYM);
}

// The verbs of op-assignment taken here: they pair atoms item by item
// (a row dict and an atom or a dict of the same keys cell by cell) and
// have no effect but their answer, so declining after one ran is safe.
bool pvb(I op) { return op >= 0 && op <= 10 && op != 5; }

// A table the update can write: symbol names, columns listed, no
// attribute on it or any column (the general routes rebuild every column
// and so drop a sorted column's attribute, also where another changes).
bool tok(V t) {
  if (tp(t) != tTABLE || hd(t)->attr || tp(PA(t)[0]) != tSYM || tp(PA(t)[1]) != tLIST) return false;
  V c = PA(t)[1];
  if (!nx(c) || nx(c) > CMAX) return false;
  for (U j = 0, m = nx(c); j < m; j++)
    if (heap(PA(c)[j]) && hd(PA(c)[j])->attr) return false;
  return true;
}

// Position of symbol s among the names k, or -1.
J nmx(V k, I s) {
  for (U j = 0, m = nx(k); j < m; j++)
    if (PI(k)[j] == s) return j;
  return -1;
}

// The integer vector r (consumed) as rows of a table of m, each present:
// a long vector, or 0 when r is not one, is empty, or has a row outside.
V rowv(V r, J m) {
  int t = tp(r);
  if (t < tBYTE || t > tLONG || !nx(r)) return mr(r), (V)0;
  if (t != tLONG && !(r = ct(tLONG, r))) return 0;  // its error is met again by the general route
  for (U k = 0, n = nx(r); k < n; k++)
    if ((UJ)PL(r)[k] >= (UJ)m) return mr(r), (V)0;
  return r;
}

// The rows of the keys in table q among the key table k of m rows (a
// few keys are found through k's index): a long vector, or 0 when q's
// columns are not k's (names and kinds), or a key is absent.
V krows(V k, V q, J m) {
  J n = _n(q);
  if (!n || stklow() || !ixsc(k, q)) return 0;  // near the stack's end the general route fails 'stack
  V r = fnd(k, _r(q));  // an error is met again by the general route
  return r ? rowv(r, m) : 0;
}

// The row of key q among keys (a key table or a vector) of m rows: its
// position, m for an absent key, -1 when q is no one key (or the search
// failed, its error dropped: the general route meets it again).  many:
// where q is several keys of a key table, all present, their rows (rowv).
J fnd1(V keys, V q, J m, V *many = 0) {
  if (!many && tp(keys) != tTABLE && tp(q) < tINTA && !(tp(keys) == tLIST && tp(q) == tCHR)) return -1;
  V r = fnd(keys, _r(q));
  if (!r) return -1;
  if (tp(r) != tINTA && tp(r) != tLONGA) {
    if (many) *many = rowv(r, m);
    else mr(r);
    return -1;
  }
  J p = gl(r);
  return p < 0 || p >= m ? m : p;
}

// Whether a vector of kind qt holds keys of a dict whose keys are of kind
// kt: the same kind, or integers of any width (each stored at the width
// its values need, so 10 20 meets keys 10*!n at another).
bool kkind(int kt, int qt) {
  return kt > tRANGE && kt <= tTSPAN && (qt == kt || (kt >= tBYTE && kt <= tLONG && qt >= tBYTE && qt <= tLONG));
}

// The rows of the keys in vector q among the keys of the vector k of m
// (of q's kind), each found as one key is (through k's index, where a
// search of q as a whole hashes every key of k): a long vector, or 0 when
// one is absent or is not found so.
V vrows(V k, V q, J m) {
  U n = nx(q);
  V r = an(n, tLONG);
  for (U i = 0; i < n; i++) {
    V a = ii(q, i);
    J p = fnd1(k, a, m);
    mr(a);
    if (p < 0 || p >= m) return mr(r), (V)0;
    PL(r)[i] = p;
  }
  return r;
}

// The rows of the keys in q (a table of keys of the key table k, or a
// vector of keys of the vector k; symbols or integers) among k's m keys,
// new ones among them: a new key at m, m + 1, ... in the order of its
// first place in q, as statements of one key in turn append them (a key
// repeated found again by a search of q among itself); *nn their count.
// A long vector, or 0 when a key is not found so.
V mrows(V k, V q, J m, U *nn) {
  bool kt = tp(k) == tTABLE;
  auto kok = [](V c) { return tp(c) == tSYM || (tp(c) >= tSHORT && tp(c) <= tLONG); };
  if (kt) {
    V cs = PA(k)[1];
    for (U j = 0; j < nx(cs); j++)
      if (!kok(PA(cs)[j])) return 0;
  } else if (!kok(k))
    return 0;
  if (!_n(q) || stklow() || (kt && !ixsc(k, q))) return 0;
  V r = kt ? fnd(k, _r(q)) : 0;
  if (kt && r && tp(r) != tLONG && tp(r) >= tBYTE && tp(r) <= tINT) r = ct(tLONG, r);
  if (kt && (!r || tp(r) != tLONG || _n(r) != _n(q))) return r ? mr(r), (V)0 : 0;
  U n = (U)_n(q), c = 0;
  if (!kt) {
    r = an(n, tLONG);
    for (U i = 0; i < n; i++) {
      V a = ii(q, i);
      J p = a ? fnd1(k, a, m) : -1;
      if (a) mr(a);
      if (p < 0) return mr(r), (V)0;
      PL(r)[i] = p;
    }
  }
  V f = 0;  // each key's first place in q
  for (U i = 0; i < n; i++) {
    J p = PL(r)[i];
    if (p >= 0 && p < m) continue;
    if (!f) {
      f = fnd(q, _r(q));
      if (f && tp(f) != tLONG && tp(f) >= tBYTE && tp(f) <= tINT) f = ct(tLONG, f);
      if (!f || tp(f) != tLONG || _n(f) != (J)n) return f ? mr(f) : (void)0, mr(r), (V)0;
    }
    J e = PL(f)[i];
    if (e < 0 || e > (J)i) return mr(f), mr(r), (V)0;
    PL(r)[i] = e < (J)i ? PL(r)[e] : m + (J)c++;
  }
  if (f) mr(f);
  *nn = c;
  return r;
}

// The update found: the table whose rows change, the row (rows: new) or
// the nr rows at rs (each present, repeats in turn), the one column named
// or -1 for the whole row or several columns (n of them at cx: a list of
// names, or the names of a dict of some columns).  One row is the update
// of nr = 1.
struct Up {
  V *t;  // the cell holding the table: the slot or the dict's values
  J row, rows, col;
  const J *cx = nullptr;
  U n = 0;
  const J *rs = nullptr;
  U nr = 1;
  bool gen = false;  // cells may go into general columns, or make a column one (gfit, gmix)
};

// The column of the update's cell j, and its row k.
J ucol(const Up &u, U j) { return u.cx ? u.cx[j] : u.col < 0 ? (J)j : u.col; }
J urow(const Up &u, U k) { return u.rs ? u.rs[k] : u.row; }

// The new cells (m of them, new references) of row r, from the old ones
// (old: those an earlier write of this update to r made; else the
// column's) by op and y; false, with none kept, when one cannot be stored
// in place.
bool cells(V t, const Up &u, J r, V y, I op, V *const old, V *nc, U m) {
  V cols = PA(t)[1];
  bool fresh = r >= u.rows;
  int yt = tp(y);
  V yv = 0;
  if (u.cx && (yt < tINTA || yt == tDICT)) {  // several columns: their values a list, or a dict's (an atom: each's)
    V v = yt == tDICT ? PA(y)[1] : y;
    if (tp(v) < tLIST || tp(v) > tTSPAN || tp(v) == tRANGE || nx(v) != m) return false;
    yv = v;
  } else if (u.col < 0 && yt == tDICT) {
    V v = PA(y)[1];
    if (!mtc_(PA(y)[0], PA(t)[0]) || tp(v) < tLIST || tp(v) > tTSPAN || tp(v) == tRANGE || nx(v) != m) return false;
    yv = v;
  } else if (yt < tINTA || yt == tDICT || (u.col < 0 && !op)) return false;  // an atom spread over a row by an op only
  for (U j = 0; j < m; j++) {
    V c = PA(cols)[ucol(u, j)];
    V a = yv ? ii(yv, j) : _r(y);
    if (a && op) {
      V o = old ? _r(old[j]) : fresh ? io(c, r) : ii(c, r), v = o ? ixv2(op, o, a) : 0;  // a new row: its null
      if (o) mr(o);
      mr(a), a = v;
    }
    if (!a || tp(a) < tINTA || !(cfit(c, a) || (u.gen && !fresh && gfit(c, a))) || (fresh && !fit1(c, a))) {
      if (a) mr(a);
      while (j) mr(nc[--j]);
      return false;
    }
    nc[j] = a;
  }
  // A whole row by an op is the row's values as one list by the op, which
  // gives its integer items one width (long where any needs it: a null, 64
  // bits); cells of both widths are left to that route.
  bool in = false, lg = false;
  for (U j = 0; op && u.col < 0 && !u.cx && j < m; j++) {
    int at = tp(nc[j]);
    in = in || at == tINTA, lg = lg || at == tLONGA;
  }
  if (in && lg) {
    for (U j = m; j;) mr(nc[--j]);
    return false;
  }
  return true;
}

// For each of the nr rows at rs, the earlier place of the same row
// (NR: none), so a repeated row meets what the one before it made.
constexpr U NR = ~0u;
std::vector<U> prev(const J *rs, U nr) {
  std::vector<U> ix(nr), pv(nr, NR);
  for (U k = 0; k < nr; k++) ix[k] = k;
  std::stable_sort(ix.begin(), ix.end(), [&](U a, U b) { return rs[a] < rs[b]; });
  for (U k = 1; k < nr; k++)
    if (rs[ix[k]] == rs[ix[k - 1]]) pv[ix[k]] = ix[k - 1];
  return pv;
}

// The new cells of every row of u (nr x m at nc, row by row), as cells
// makes them: row k by y's item k when y is a list of one item per row
// (a table of them: its row dicts), else by y whole.
bool allc(V t, const Up &u, V y, I op, V *nc, U m) {
  if (stklow()) return false;  // the op's cells may run the evaluator: the general route fails 'stack
  if (!u.rs) return cells(t, u, u.row, y, op, 0, nc, m);
  // a dict given to several rows is the list of its values there: by an
  // op, row k meets its k-th value as an atom spread over the row
  int yt = tp(y);
  if (yt == tDICT && op && u.col < 0 && !u.cx) y = PA(y)[1], yt = tp(y);
  bool each = yt >= tLIST && yt <= tTABLE && yt != tDICT;
  if (yt == tDICT || (each && _n(y) != (J)u.nr)) return false;
  std::vector<U> pv = prev(u.rs, u.nr);
  for (U k = 0; k < u.nr; k++) {
    V yk = each ? io(y, k) : _r(y);
    bool ok = yk && cells(t, u, u.rs[k], yk, op, pv[k] == NR ? 0 : nc + (size_t)pv[k] * m, nc + (size_t)k * m, m);
    if (yk) mr(yk);
    if (!ok) {
      for (size_t j = (size_t)k * m; j;) mr(nc[--j]);
      return false;
    }
  }
  return true;
}

// The width the general route leaves an integer column at when a new key
// comes: a value column gets the null row first, whose long null widens
// it to long; a key column is joined, which keeps no integer under int.
// 0: the column keeps its type.
int wnew(V c, bool key) {
  int t = tp(c);
  // A range of keys (!n) joined comes back as ints when its items fit 32
  // bits; a range elsewhere is left to the general route (cfit refuses it).
  if (t == tRANGE && heap(c)) return key && PL(c)[0] >= INT32_MIN && PL(c)[1] - 1 <= INT32_MAX ? tINT : 0;
  if (t < tBYTE || t >= tLONG || !heap(c)) return 0;
  return key ? (t < tINT ? tINT : 0) : tLONG;
}

// Items of s widened into d: one typed loop, which vectorises.
template <class S, class D>
void wcpk(const S *s, D *d, U n) {
  for (U j = 0; j < n; j++) d[j] = (D)s[j];
}

// A copy of integer column c at the wider type w (no narrow integer
// vector holds a null: a null widens it to long), made in one typed pass.
V wcp(V c, int w) {
  U n = (U)_n(c);  // a range's count is its span
  int t = tp(c);
  V r = an(n, w);
  auto go = [&](const auto *s) {
    if (w == tLONG) wcpk(s, PL(r), n);
    else wcpk(s, PI(r), n);
  };
  if (t == tRANGE) {
    J s = PL(c)[0];
    if (w == tLONG)
      for (U j = 0; j < n; j++) PL(r)[j] = s + (J)j;
    else
      for (U j = 0; j < n; j++) PI(r)[j] = (I)(s + (J)j);
  } else if (t == tBYTE) go(P<int8_t>(c));
  else if (t == tSHORT) go(P<int16_t>(c));
  else if (t == tINT) go(PI(c));
  else if (t == tLONG) go(PL(c));
  else
    for (U j = 0; j < n; j++)
      if (w == tLONG) PL(r)[j] = iti(c, t, j);
      else PI(r)[j] = (I)iti(c, t, j);
  return r;
}

// Key column j of a key table of k columns as the join of the new key q
// leaves it: a range made a vector (the join materialises it), whose
// width then widens as any column's; an int column that takes a long
// atom made long (the join widens it, also where the value fits).  A new
// reference, or 0 when c stays (also when it cannot be had).
V kwid(V c, V q, U j, U k) {
  V r = tp(c) == tRANGE ? gZ(_r(c)) : 0;
  if (tp(c) == tRANGE && !r) return 0;
  V a = q && k > 1 ? tp(q) >= tLIST && tp(q) <= tTSPAN && tp(q) != tRANGE && _n(q) == (J)k ? ii(q, j) : 0 : q;
  int t = tp(r ? r : c), w = wnew(r ? r : c, true);
  if ((w ? w : t) == tINT && a && tp(a) == tLONGA) w = tLONG;
  if (a && a != q) mr(a);
  if (!w) return r;
  V n = wcp(r ? r : c, w);
  if (r) mr(r);
  return n;
}

// Table t with its integer columns widened as a new key leaves them (key:
// a key table, joined with the key q), or as a write through its rows
// does (rows: each column under int, a range of ints among them, made
// int), as a new table; t itself (a new reference) when none widens.
enum { WVAL, WKEY, WROW };
V twid(V t, int key, V q = 0) {
  if (stklow()) return 0;  // declined: the general route fails 'stack
  V cols = PA(t)[1];
  U m = nx(cols), j = 0;
  auto wd = [&](V c) {
    int w = key == WKEY ? 0 : wnew(c, key == WROW);
    return key == WKEY ? kwid(c, q, j, m) : w ? wcp(c, w) : (V)0;
  };
  V nc = 0;
  for (; j < m; j++) {
    V c = PA(cols)[j], n = wd(c);
    if (!n && key == WKEY && tp(c) == tRANGE) return nc ? lfail(nc, j) : (V)0;
    if (!n && !nc) continue;
    if (!nc) {
      nc = an(m, tLIST);
      for (U i = 0; i < j; i++) PA(nc)[i] = _r(PA(cols)[i]);
    }
    PA(nc)[j] = n ? n : _r(c);
  }
  return nc ? tmk(_r(PA(t)[0]), nc) : _r(t);
}

// A cell at a new key: the general route appends the values' null row
// and then stores the cell, so every other column gets its items' null.
// The cell (nc[0]) and those nulls become the whole new row in nc, u a
// row write; false, none kept, when a null would change its column.
bool nulls(V t, Up &u, V *nc, U &m) {
  V cols = PA(t)[1];
  U w = nx(cols), c = (U)u.col;
  V cell = nc[0];
  for (U j = 0; j < w; j++) {
    if (j == c) continue;
    V col = PA(cols)[j], a = io(col, u.rows);
    if (!a || tp(a) < tINTA || !cfit(col, a) || !fit1(col, a)) {
      if (a) mr(a);
      for (U i = 0; i < j; i++)
        if (i != c) mr(nc[i]);
      return mr(cell), false;
    }
    nc[j] = a;
  }
  nc[c] = cell;
  u.col = -1, m = w;
  return true;
}

// The key q's parts (k of them, new references) as the k key columns at
// kc (widened from those at oc) take them onto their ends; false, none
// kept, when one would change.
bool kparts(const V *kc, const V *oc, V q, V *kp, U k) {
  if (stklow()) return false;  // declined: the general route fails 'stack
  int qt = tp(q);
  if (k > 1 && (qt < tLIST || qt > tTSPAN || qt == tRANGE || _n(q) != (J)k)) return false;
  // A string onto a key column of strings (a general list) goes as it is.
  if (k == 1 && qt == tCHR && tp(kc[0]) == tLIST && !hd(q)->attr && fit1(kc[0], q)) return kp[0] = _r(q), true;
  for (U j = 0; j < k; j++) {
    V c = kc[j], a = k > 1 ? ii(q, j) : _r(q);
    // A long atom joined onto int keys widens them to long, also where
    // its value fits 32 bits: that join is left to the general route.  A
    // range joined takes the width its items and the atom need, at least
    // int (wnew).
    bool wide = tp(c) == tINT && tp(a) == tLONGA && tp(oc[j]) != tRANGE;
    if (!a || tp(a) < tINTA || !cfit(c, a) || !fit1(c, a) || wide) {
      if (a) mr(a);
      while (j) mr(kp[--j]);
      return false;
    }
    kp[j] = a;
  }
  return true;
}

// Whether column c is written as a general list: one already, or a
// vector that one of its cells (column j of nc, stride m, nr rows) does
// not fit.
bool gcol(V c, const V *nc, U m, U j, U nr) {
  if (tp(c) == tLIST) return true;
  for (U k = 0; k < nr; k++)
    if (!cfit(c, nc[(size_t)k * m + j])) return true;
  return false;
}

// The kind an item counts as where the rows route builds a column again
// from its rows: the integer atoms one (it widens int to long), another
// atom its own, a list never squeezed (-1), a dict or table (which it may
// make a table of) -2.
int gfam(V a) {
  int t = tp(a);
  if (t == tINTA || t == tLONGA) return tINTA;
  return t == tDICT || t == tTABLE ? -2 : t > tDICT ? t : -1;
}

// Whether every general column of t is still one after the cells nc of
// u (m a row, row by row) are written, as the rows route leaves it: that
// route builds each column again from its rows in order, a vector while
// the items are of one kind (integers: int from an int atom first, long
// from a long one or one that needs 64 bits), boxed again at the first
// item of another kind (each integer then an atom of the vector's width).
// A general column whose items are all integers, floats or symbols
// comes back a vector (sq: its type, for the caller to squeeze it to:
// integers int but where the first is a long atom or one needs 64 bits),
// as the route finds at the end of its scan; integers of both widths
// before the first item of another kind come back of one, and are left to
// that route.  A scan that stops at the first item of another kind, as
// the route's own.
bool gmix(V t, const Up &u, const V *nc, U m, G *sq) {
  V cols = PA(t)[1];
  U w = nx(cols);
  // A row whose items are all integers comes back one vector there, its
  // items all of one width: a column of floats, symbols, chars or times
  // left a vector keeps every row a list of atoms as they are.
  bool anc = false, any = false;  // any: a general column, after
  for (U c = 0; c < w; c++) {
    V col = PA(cols)[c];
    J j = -1;  // the cell index of c in a row of nc
    for (U i = 0; i < m; i++)
      if (ucol(u, i) == (J)c) j = i;
    int ct = tp(col);
    bool g = ct == tLIST || (j >= 0 && gcol(col, nc, m, (U)j, u.nr));
    anc = anc || (ct >= tFLT && ct <= tTSPAN && !g), any = any || g;
  }
  if (!any) return true;
  if (!anc) return false;
  // the rows written, each with the index of its last write
  std::vector<std::pair<J, U>> fin(u.nr);
  for (U k = 0; k < u.nr; k++) fin[k] = {urow(u, k), k};
  std::sort(fin.begin(), fin.end());
  U d = 0;
  for (U k = 0; k < u.nr; k++) {
    if (d && fin[d - 1].first == fin[k].first) fin[d - 1] = fin[k];
    else fin[d++] = fin[k];
  }
  fin.resize(d);
  for (U c = 0; c < w; c++) {
    V col = PA(cols)[c];
    J j = -1;  // the cell index of c in a row of nc
    for (U i = 0; i < m; i++)
      if (ucol(u, i) == (J)c) j = i;
    if (j >= 0 && !gcol(col, nc, m, (U)j, u.nr)) continue;
    if (j < 0 && tp(col) != tLIST) continue;
    int ct = tp(col), vf = ct == tFLT ? tFLTA : ct == tSYM ? tSYMA : tINTA, f = -3, a0 = 0;
    size_t p = 0;
    bool mix = false, wd = false, big = false;  // integers of two widths; one that needs 64 bits
    for (J i = 0, n = _n(col); i < n && !mix; i++) {
      V a = 0;
      if (j >= 0 && p < fin.size() && fin[p].first == i) a = nc[(size_t)fin[p++].second * m + (U)j];
      else if (ct == tLIST) a = PA(col)[i];
      else if (p < fin.size()) i = fin[p].first - 1;  // a run of the vector's own items: one stands for all
      else i = n - 1;
      int g = a ? gfam(a) : vf, at = a ? tp(a) : ct == tLONG ? tLONGA : tINTA;
      if (g == -2) return false;
      if (f == -3) f = g, a0 = at;
      mix = g == -1 || g != f;
      if (!mix && g == tINTA) wd = wd || at != a0, big = big || (a && at == tLONGA && gl_(a) != (J)(I)gl_(a));
    }
    if (mix && wd) return false;
    if (mix) continue;
    if (ct != tLIST || (f != tINTA && f != tFLTA && f != tSYMA)) return false;
    sq[c] = (G)(f == tFLTA ? tFLT : f == tSYMA ? tSYM : a0 == tLONGA || big ? tLONG : tINT);
  }
  return true;
}

// Whether a verb's integer answer going into a general column has
// another width than the item it met (a long atom met by an int one
// answers int): the rows route reads the rows' items through vectors that
// keep the column's width, and such a store is left to it.
bool gwid(V t, const Up &u, const V *nc, U m) {
  V cols = PA(t)[1];
  auto iw = [](int at) { return at == tINTA || at == tLONGA ? at : 0; };
  for (U j = 0; j < m; j++) {
    V c = PA(cols)[ucol(u, j)];
    if (!gcol(c, nc, m, j, u.nr)) continue;
    for (U k = 0; k < u.nr; k++) {
      int w = iw(tp(nc[(size_t)k * m + j])), ct = tp(c);
      int o = ct == tLIST ? iw(tp(PA(c)[urow(u, k)])) : ct == tLONG ? tLONGA : ct == tINT ? tINTA : 0;
      if (w && o && w != o) return true;
    }
  }
  return false;
}

// Whether row 0, written beside a general column, holds a long that needs
// 64 bits (a null among them) before or after: the rows route then reads
// that row as longs and widens the integers of every column it rebuilds.
bool l64(V t, const Up &u, const V *nc, U m) {
  auto big = [](V a) { return tp(a) == tLONGA && tZ(gl_(a)) > tINT; };
  bool w0 = false;
  for (U k = 0; k < u.nr; k++)
    if (!urow(u, k)) {
      w0 = true;
      for (U j = 0; j < m; j++)
        if (big(nc[(size_t)k * m + j])) return true;
    }
  if (!w0) return false;
  V cols = PA(t)[1];
  for (U j = 0, w = nx(cols); j < w; j++) {
    V c = PA(cols)[j];
    if (!nx(c)) continue;
    if (tp(c) == tLIST ? big(PA(c)[0]) : tp(c) == tLONG && tZ(PL(c)[0]) > tINT) return true;
  }
  return false;
}

// The cells written into the table at *u.t (made writable level by
// level), each consumed; a new row is pushed onto every column.
// Of several rows, one past the column's end is a new row's first place
// (new rows come in order): pushed.  nl: at nn new rows, the null each
// column not written takes (0 for one written).
void wr(const Up &u, V *nc, U m, V *nl = 0, U nn = 0) {
  V t = *u.t = mut(*u.t);
  V cols = PA(t)[1] = mut(PA(t)[1]);
  for (U j = 0; j < m; j++) {
    V *c = &PA(cols)[ucol(u, j)];
    if (u.row == u.rows && !u.rs) *c = pshn(*c, nc[j], -1);
    else if (u.gen && gcol(*c, nc, m, j, u.nr)) {
      // a general column takes each cell as an item, unsqueezed (gmix
      // found what the rows route leaves), a vector a cell of another
      // kind cannot hold boxed first
      *c = tp(*c) == tLIST ? mut(*c) : blw(*c);
      for (U k = 0; k < u.nr; k++) {
        V *it = &PA(*c)[urow(u, k)];
        mr(*it), *it = nc[(size_t)k * m + j];
      }
    } else {
      *c = mut(*c);
      for (U k = 0; k < u.nr; k++) {
        J r = urow(u, k);
        V a = nc[(size_t)k * m + j];
        *c = r < (J)nx(*c) ? set(*c, r, a) : pshn(*c, a, -1);
      }
    }
  }
  for (U j = 0, w = nl ? nx(cols) : 0; j < w; j++)
    for (U i = 0; nl[j] && i < nn; i++) PA(cols)[j] = pshn(PA(cols)[j], _r(nl[j]), -1);
}

// The key parts pushed onto the keys at *k: a key table's columns, or
// the one vector of a dict of rows.
// The keys' index goes back on them extended by the new row.
// nn keys: their parts one key after another.
void wk(V *k, V *kp, U n, U nn = 1) {
  U n0 = (U)_n(*k);
  void *ix = ixoff(*k);
  if (tp(*k) != tTABLE)
    for (U i = 0; i < nn; i++) *k = pshn(*k, kp[i], -1);
  else {
    V t = *k = mut(*k);
    V cols = PA(t)[1] = mut(PA(t)[1]);
    for (U j = 0; j < n; j++)
      for (U i = 0; i < nn; i++) PA(cols)[j] = pshn(PA(cols)[j], kp[(size_t)i * n + j], -1);
  }
  ixon(*k, ix, n0);
}

// Whether a column of t is an integer vector under int.
bool nar(V t) {
  V cols = PA(t)[1];
  for (U j = 0, m = nx(cols); j < m; j++)
    if (wnew(PA(cols)[j], true)) return true;
  return false;
}

// The general route writes a row of a table, or any cell of a dict's
// values, through the table's rows, and builds each column again from its
// first row's item: the column starts at int for an int atom and at long
// for a long one, and widens only for an item that needs it.  A column
// under int so always widens (nar).  Row 0 is a general list when a column
// holds another kind (float, symbol, a time), and its items are atoms of
// their columns' own kinds (int from an int column, long from a long one);
// with integer columns alone it is one vector, long when any column is, so
// a mix of int and long columns comes back all long.  Whether t is one
// that route gives back at its widths, but perhaps where row 0 is written
// (row0): 0 not, 1 so, 2 so with rows that are general lists.
int rok(V t) {
  V cols = PA(t)[1];
  bool lng = false, oth = false, all = true, gen = false;
  for (U j = 0, m = nx(cols); j < m; j++) {
    int ct = tp(PA(cols)[j]);
    if (wnew(PA(cols)[j], true)) return 0;
    lng = lng || ct == tLONG, oth = oth || (ct >= tFLT && ct <= tTSPAN), all = all && ct == tLONG;
    gen = gen || ct == tLIST;
  }
  // general columns beside integer ones alone: whether row 0 is one
  // vector (and of which width) is up to their items there
  return oth ? 2 : gen ? 0 : !lng || all;
}

// Whether a general column of t holds at row 0 a long atom that needs 64
// bits (a null among them): where the general route builds a row of the
// values to write every key, that row is then a long vector, and the int
// columns are made again long from it.
bool lrow0(V t) {
  V cols = PA(t)[1];
  for (U j = 0, m = nx(cols); j < m; j++) {
    V c = PA(cols)[j];
    if (tp(c) == tLIST && nx(c) && tp(PA(c)[0]) == tLONGA && tZ(gl_(PA(c)[0])) > tINT) return true;
  }
  return false;
}

// What the new cells nc of u do to the integer columns of t (rok gave r):
// only a write of row 0 can change one, an int column given a long atom
// becoming long (fx 2), and a long column given an int atom becoming int
// unless an item needs 64 bits (fx 1).  Where a row is one vector (r 1)
// what it holds decides too: such a change is left to the general route.
bool row0(V t, const Up &u, const V *nc, U m, int r, G *fx) {
  // the cells row 0 is left with: the last written there
  U k = u.nr;
  while (k && urow(u, k - 1)) k--;
  if (!k) return true;
  nc += (size_t)(k - 1) * m;
  V cols = PA(t)[1];
  for (U j = 0; j < m; j++) {
    int ct = tp(PA(cols)[ucol(u, j)]);
    if (u.gen && gcol(PA(cols)[ucol(u, j)], nc - (size_t)(k - 1) * m, m, j, u.nr)) continue;  // made general
    if ((ct == tINT || ct == tLONG) && (ct == tLONG) != (tp(nc[j]) == tLONGA)) {
      if (r != 2) return false;
      fx[j] = ct == tLONG ? 1 : 2;
    }
  }
  return true;
}

// The widths row0 found for the columns written at *u.t: a long column
// whose items all fit 32 bits becomes int, an int column long (one pass
// over the column: far less than the general route's rows).
void refit(const Up &u, const G *fx, U m) {
  V cols = PA(*u.t)[1];
  for (U j = 0; j < m; j++) {
    V *c = &PA(cols)[ucol(u, j)];
    if (!fx[j] || tp(*c) == tLIST) continue;
    if (fx[j] == 1) {
      U n = nx(*c), i = 0;
      while (i < n && PL(*c)[i] == (J)(I)PL(*c)[i]) i++;
      if (i < n) continue;  // an item needs 64 bits: the column stays long
    }
    V w = wcp(*c, fx[j] == 1 ? tINT : tLONG);
    mr(*c), *c = w;
  }
}

// Whether a column of t but c holds a time (a date, a month, a timestamp,
// ...): a cell at a new key of a dict of rows gives it a null that the
// general route stores as a plain null, so the column becomes a general
// list there.
bool tnul(V t, J c) {
  V cols = PA(t)[1];
  for (U j = 0, m = nx(cols); j < m; j++)
    if ((J)j != c && tp(PA(cols)[j]) >= tDATE && tp(PA(cols)[j]) <= tTSPAN) return true;
  return false;
}

// Whether a range column of the key table k meets a long atom in the key
// q: the @ and . amends join the key as a table of its parts, and a long
// part so widens the range to long (indexed assignment leaves it int).
bool rlong(V k, V q) {
  V cs = PA(k)[1];
  U m = nx(cs);
  for (U j = 0; j < m; j++) {
    if (tp(PA(cs)[j]) != tRANGE) continue;
    int t = m == 1 ? tp(q) : tp(q) == tLIST && j < nx(q) ? tp(PA(q)[j]) : tp(q) == tLONG ? tLONGA : 0;
    if (t == tLONGA) return true;
  }
  return false;
}

// The keys at *ks made k (a new reference: they, or their widened copy),
// and the nn new keys' parts kp (nk each) pushed onto them.  Widened keys
// hold the same keys: the index goes with them.
void kset(V *ks, V k, V *kp, U nk, U nn = 1) {
  U n0 = (U)_n(*ks);
  void *ix = k != *ks ? ixoff(*ks) : 0;
  mr(*ks), *ks = k;
  ixon(k, ix, n0);
  wk(ks, kp, nk, nn);
}

// The update u of table t (a new reference: *u.t, or its widened copy) by
// y, and at a new key the key q0 onto the keys k (a new reference: those
// at *ks, or their widened copy); false, both released and nothing
// changed, when a cell or a key part declines, or (rows: the general route
// writes through the table's rows, rok's answer) a width would differ from
// its.
bool put(Up &u, V t, V y, I op, V q0, V k, V *ks, int rows = 0) {
  U m = u.cx ? u.n : u.col < 0 ? nx(PA(t)[1]) : 1, nk = 0;
  V ncs[CMAX], kp[CMAX];
  std::vector<V> big(u.nr > 1 ? (size_t)u.nr * m : 0);
  V *nc = u.nr > 1 ? big.data() : ncs;  // the cells, row by row
  bool kt = k && tp(k) == tTABLE;
  if (k) {
    nk = kt ? nx(PA(k)[1]) : 1;
    if (!kparts(kt ? PA(PA(k)[1]) : &k, kt ? PA(PA(*ks)[1]) : ks, q0, kp, nk)) return mr(k), mr(t), false;
  }
  G fx[CMAX] = {}, sq[CMAX] = {};
  u.gen = rows == 2 && !k;
  bool ok = allc(t, u, y, op, nc, m);
  if (ok && rows && (!row0(t, u, nc, m, rows, fx) || (u.gen && (!gmix(t, u, nc, m, sq) || (op && gwid(t, u, nc, m)) || l64(t, u, nc, m))))) {
    for (size_t j = (size_t)u.nr * m; j;) mr(nc[--j]);
    ok = false;
  }
  if (!ok || (k && u.col >= 0 && !nulls(t, u, nc, m))) {
    while (nk) mr(kp[--nk]);
    if (k) mr(k);
    return mr(t), false;
  }
  mr(*u.t), *u.t = t;  // t is *u.t again, or its copy takes its place
  wr(u, nc, m);
  if (rows) refit(u, fx, m);
  for (U j = 0; u.gen && j < nx(PA(*u.t)[1]); j++) {  // a general column of one kind made its vector
    V *c = &PA(PA(*u.t)[1])[j];
    if (!sq[j]) continue;
    if (sq[j] != tINT) {
      *c = sqzA(*c, sq[j]);
      continue;
    }
    V r = an(nx(*c), tINT);  // long atoms that fit among them too
    for (U i = 0, n = nx(*c); i < n; i++) PI(r)[i] = (I)gl_(PA(*c)[i]);
    mr(*c), *c = r;
  }
  if (k) kset(ks, k, kp, nk);
  return true;
}

// The key q's parts as kparts takes them: the row i of a table of keys
// of k parts (its parts a list), or the item i of a vector of keys.
V kq(V q, U i, U k) {
  if (tp(q) >= tINTA) return _r(q);  // one key
  if (tp(q) != tTABLE) return ii(q, i);
  V cs = PA(q)[1];
  if (k == 1) return ii(PA(cs)[0], i);
  V r = an(k, tLIST);
  for (U j = 0; j < k; j++)
    if (!(PA(r)[j] = ii(PA(cs)[j], i))) return lfail(r, j);
  return r;
}

// The update u of several rows, nn of them new (past the table's end, at
// the first places of the new keys in q0), as put makes one: every key
// part, cell and null made before anything is written.  A new row's
// columns not written take their nulls (nulls, for one).
bool putn(Up &u, V t, V y, I op, V q0, V k, V *ks, U nn, int rows) {
  V cols = PA(t)[1];
  U w = nx(cols), m = u.cx ? u.n : u.col < 0 ? w : 1, nk = tp(k) == tTABLE ? nx(PA(k)[1]) : 1, got = 0;
  std::vector<V> kp((size_t)nn * nk), nc((size_t)u.nr * m);
  V nl[CMAX] = {};
  bool kt = tp(k) == tTABLE, ok = true;
  for (U i = 0; ok && i < u.nr && got < nn; i++) {
    if (u.rs[i] != u.rows + (J)got) continue;
    V q = kq(q0, i, nk);
    ok = q && kparts(kt ? PA(PA(k)[1]) : &k, kt ? PA(PA(*ks)[1]) : ks, q, &kp[(size_t)got * nk], nk);
    if (q) mr(q);
    got += ok;
  }
  G fx[CMAX] = {};
  if (ok && (u.col >= 0 || u.cx))
    for (U j = 0; ok && j < w; j++) {
      bool wj = false;
      for (U i = 0; i < m; i++) wj = wj || ucol(u, i) == (J)j;
      V c = PA(cols)[j], a = wj ? 0 : io(c, u.rows);
      if (a && (tp(a) < tINTA || !cfit(c, a) || !fit1(c, a))) mr(a), ok = false;
      else nl[j] = a;
    }
  if (ok && (ok = allc(t, u, y, op, nc.data(), m)) && rows && !row0(t, u, nc.data(), m, rows, fx)) {
    for (V a : nc) mr(a);
    ok = false;
  }
  // A keyed table appends the new keys' null rows and then writes its rows
  // (row 0's cells deciding widths, as of one key); a dict of rows takes
  // its keys in turn, and the long null of a new key's row after the last
  // write of row 0 widens again a column that write made int: it stays long.
  J l0 = -1, ln = -1;
  for (U i = 0, g = 0; !kt && i < u.nr; i++) {
    if (!u.rs[i]) l0 = i;
    if (u.rs[i] == u.rows + (J)g) ln = i, g++;
  }
  for (U j = 0; ln > l0 && j < m; j++)
    if (fx[j] == 1) fx[j] = 0;
  if (!ok) {
    for (U i = (U)((size_t)got * nk); i;) mr(kp[--i]);
    for (V a : nl)
      if (a) mr(a);
    return mr(k), mr(t), false;
  }
  mr(*u.t), *u.t = t;
  wr(u, nc.data(), m, nl, nn);
  for (V a : nl)
    if (a) mr(a);
  if (rows) refit(u, fx, m);
  kset(ks, k, kp.data(), nk, nn);
  return true;
}

// A new key q of the plain dict x (keys and values non-empty vectors).
// The general route appends the key and a seed value and then amends
// the seed there: by `:` the seed is a long null (symbol keys under
// indexed assignment aside, whose planned route pushes y itself), which
// widens integer values under long to long; by an op the seed is the
// op's identity for the values (ie), which the op then meets.  Here the
// value is made first and both go onto their vectors as they are; a
// width or kind that would change otherwise is left to that route.  So
// a counter (d[k]+:1 over fresh keys) grows its dict in place, the keys'
// index carried along, where a copy per new key costs the whole dict.
bool dnew(V x, V q, V y, I op, bool av) {
  V *k = &PA(x)[0], *v = &PA(x)[1];
  int vt = tp(*v);
  if (hd(x)->attr || !cfit(*k, q) || !fit1(*k, q) || !nx(*v)) return false;
  bool nul = !op && (av || tp(*k) != tSYM);  // a long null goes first
  V w = 0;  // the values widened by the null, in one pass
  if (nul && vt != tLONG && vt != tFLT && vt != tSYM && (vt < tDATE || vt > tTSPAN)) {
    if (vt < tBYTE || vt > tINT) return false;
    w = wcp(*v, tLONG);
  }
  V vs = w ? w : *v, a = _r(y);
  if (op) {
    V s = ie(mp2((U)op), vs), r = 0;
    if (s && tp(s) >= tINTA && cfit(vs, s) && fit1(vs, s)) r = ixv2(op, s, a);
    if (s) mr(s);
    mr(a), a = r;
  }
  if (!a || tp(a) < tINTA || !cfit(vs, a) || !fit1(vs, a)) {
    if (a) mr(a);
    if (w) mr(w);
    return false;
  }
  if (w) mr(*v), *v = w;
  V kq = _r(q);
  wk(k, &kq, 1), *v = pshn(*v, a, -1);
  return true;
}

// Several keys q (a vector of the keys' kind; new ones among them go
// onto the ends as dnew puts one) of the plain
// dict x by an op or `:`: each new item made in turn from the one before at its
// key (a key repeated meets what the earlier one made), by y's item k
// when y is a list of one per key, else by y; then all stored.  The
// general route amends the values by a typed kernel, whose answer takes
// the width of the op's result: long or float values, given integers (or
// floats to floats), keep theirs, and only they are taken here.
// Declined, nothing changed, where an item would not store as it is.
bool dnum(V v, V a) {
  int t = tp(v), at = tp(a);
  return (t == tLONG || t == tFLT) && (at == tINTA || at == tLONGA || (t == tFLT && at == tFLTA));
}
// Values under long (bytes, shorts, ints: never a null) given an integer
// atom by + - * at keys each named once come back long from that kernel,
// as the arithmetic of a long and the widened item (| and & keep the
// values' width): they are widened here first, in one typed pass on a
// copy kept only when every new item stores (nar1).
bool nar1(V v, V y, I op) {
  int t = tp(v), yt = tp(y);
  return op >= 1 && op <= 3 && heap(v) && !hd(v)->attr && t >= tBYTE && t <= tINT && (yt == tINTA || yt == tLONGA);
}
// By `:` (the answers of a function, one per key) an item of the values'
// own kind, or an integer into integer values: set stores it in place
// where it fits their width (cfit), as the general route's store does.
bool dput(V v, V a, I op) {
  int t = tp(v), at = tp(a);
  if (!op && t >= tBYTE && t <= tLONG) return at == tINTA || at == tLONGA;
  return dnum(v, a) && (op || TT[at] == t);
}
// The rows of the keys in vector q among the keys k (m of them), each
// found through k's index: a new key (of integer or symbol keys, that it
// is the same as another is plain) at m, m + 1, ... in the order of its
// first place in q, as statements of one key in turn append them; *nn
// their count.  0 when a key is not found so.
V drows(V k, V q, J m, U *nn) {
  U n = nx(q);
  int qt = tp(q);
  bool nk = qt == tSYM || (qt >= tBYTE && qt <= tLONG);
  std::unordered_map<J, J> nw;
  V r = an(n, tLONG);
  for (U i = 0; i < n; i++) {
    V a = ii(q, i);
    J p = a ? fnd1(k, a, m) : -1;
    if (a) mr(a);
    if (p < 0 || (p == m && !nk)) return mr(r), (V)0;
    if (p == m) p = nw.emplace(qt == tSYM ? (J)PI(q)[i] : iti(q, qt, i), m + (J)nw.size()).first->second;
    PL(r)[i] = p;
  }
  *nn = (U)nw.size();
  return r;
}

bool dkeys(V x, V q, V y, I op) {
  V *k = &PA(x)[0], *v = &PA(x)[1];
  int vt = tp(*v), yt = tp(y);
  J m = nx(*k);
  bool each = yt >= tLIST && yt <= tTSPAN && yt != tDICT, nw = !each && nar1(*v, y, op);
  if (hd(x)->attr || vt <= tRANGE || vt > tTSPAN || m != (J)nx(*v) || (each && _n(y) != (J)nx(q)) ||
      (!each && !nw && !dput(*v, y, op)))
    return false;
  U nn = 0;
  V rv = drows(*k, q, m, &nn);
  if (!rv) return false;
  // by `:` a new key's seed is a long null, which widens narrower values
  if (nn && !op && vt < tLONG) return mr(rv), false;
  U n = nx(rv);
  const J *rs = PL(rv);
  // A new key meets the op's identity for the values, as dnew makes it.
  V s = nn && op ? ie(mp2((U)op), *v) : 0;
  bool sk = !nn || !op || (s && tp(s) >= tINTA && cfit(*v, s) && fit1(*v, s));
  std::vector<U> pv = prev(rs, n);
  if (nw)
    for (U j = 0; j < n; j++)
      if (pv[j] != NR || rs[j] >= m) return mr(rv), false;  // a repeat or a new key: the general route goes item by item
  V w = nw ? wcp(*v, tLONG) : 0, vs = w ? w : *v;
  std::vector<V> nv(n);
  for (U j = 0; sk && j < n; j++) {
    V a = each ? ii(y, j) : _r(y);
    V o = pv[j] != NR ? _r(nv[pv[j]]) : rs[j] < m ? ii(vs, (U)rs[j]) : s ? _r(s) : 0;
    V r = a && dput(vs, a, op) ? op ? (o ? ixv2(op, o, a) : 0) : _r(a) : 0;
    if (o) mr(o);
    if (a) mr(a);
    // a new key's part: one its keys store as it is
    bool kf = true;
    if (rs[j] >= m && pv[j] == NR) {
      V b = ii(q, j);
      kf = b && cfit(*k, b) && fit1(*k, b);
      if (b) mr(b);
    }
    if (!r || tp(r) < tINTA || !cfit(vs, r) || (rs[j] >= m && !fit1(vs, r)) || !kf) {
      if (r) mr(r);
      while (j) mr(nv[--j]);
      sk = false;
      break;
    }
    nv[j] = r;
  }
  if (s) mr(s);
  if (!sk || (nn && !nx(*v))) {
    if (sk)
      for (U j = n; j;) mr(nv[--j]);
    if (w) mr(w);
    return mr(rv), false;
  }
  if (w) mr(*v), *v = w;
  *v = mut(*v);
  for (U j = 0; j < n; j++) {
    if (rs[j] < (J)nx(*v)) *v = set(*v, rs[j], nv[j]);
    else {  // a new key's first place: key and value go onto their ends
      V kq = ii(q, j);
      wk(k, &kq, 1), *v = pshn(*v, nv[j], -1);
    }
  }
  mr(rv);
  return true;
}

// Whether the float vector r holds a NaN: one pass over the bits (an
// exponent of all ones and a mantissa not zero), which vectorises.
bool nan1(V r) {
  const UJ *b = P<UJ>(r);
  UJ any = 0;
  for (U i = 0, n = nx(r); i < n; i++) any |= (UJ)((b[i] << 1) > 0xFFE0000000000000ull);
  return any;
}

// A null's bits in r, the kernel's answer of c by the op with y, as the
// atom arithmetic of one item leaves them (the kernel may give a NaN
// another sign): each NaN made again so; false where one is not a float.
bool nanfix(V r, V c, V y, I op) {
  for (U i = 0, n = nan1(r) ? nx(r) : 0; i < n; i++) {
    if (PF(r)[i] == PF(r)[i]) continue;
    V a = ii(c, i), v = a ? ixv2(op, a, y) : 0;
    if (a) mr(a);
    bool ok = v && tp(v) == tFLTA;
    if (ok) PF(r)[i] = PF(v)[0];
    if (v) mr(v);
    if (!ok) return false;
  }
  return true;
}

// Whether no key of k is there twice.  The general route amends every key
// (x[::]) a key at a time: a repeated key meets its first row again and
// the rows after it never, where a column at a time meets each row once;
// the two agree only on keys each its own.  Known from the unique
// attribute or the keys' index, built here once where it is not there (a
// statement at every key of a global then costs no pass over its keys),
// else, few or unindexed keys, a search of the keys among themselves.
bool kdist(V k) {
  bool d;
  if (!heap(k) || hd(k)->attr == 2) return true;
  if (stklow()) return false;  // the general route, which fails 'stack
  if (ixdist(k, &d)) return d;
  J n = _n(k);
  V r = fnd(k, _r(k));
  if (r && tp(r) != tLONG) r = ct(tLONG, r);
  d = r && tp(r) == tLONG && _n(r) == n;
  for (J i = 0; d && i < n; i++) d = PL(r)[i] == i;
  if (r) mr(r);
  return d;
}

// Every item of the plain dict x (x[::]) by the op with the atom y: the
// verb's kernel over the whole values in one pass, which is how the
// general route amends them too, where an item at a time boxes each.
// Kept where the answer has the values' kind and count, or (nar1) is the
// long vector that values under long come back as; declined, nothing
// changed, otherwise (a kernel's error is met again by that route).
bool dall(V x, V y, I op) {
  if (stklow()) return false;  // declined: the general route fails 'stack
  V *v = &PA(x)[1];
  int vt = tp(*v);
  // a step dict (its keys sorted) amends each distinct key once
  V k = PA(x)[0];
  if (hd(x)->attr || (heap(k) && hd(k)->attr) || !op || vt <= tBOOL || vt > tTSPAN || tp(y) < tINTA || nx(k) != nx(*v) ||
      !kdist(k))
    return false;
  bool nw = nar1(*v, y, op);
  if (vt >= tBYTE && vt <= tINT && !nw) return false;
  V r = ixv2(op, *v, y);
  if (!r) return false;
  int rt = tp(r);
  // the kernel keeps small answers narrow; the general route leaves long
  if (nw && rt >= tBYTE && rt < tLONG) {
    V w = wcp(r, tLONG);
    mr(r), r = w, rt = tLONG;
  }
  if (rt != (nw ? tLONG : vt) || nx(r) != nx(*v) || hd(r)->attr || (rt == tFLT && !nanfix(r, *v, y, op)))
    return mr(r), false;
  mr(*v), *v = r;
  return true;
}

// The key q of the plain dict x (keys and values vectors), found once.
// A key present: the new item stored where it is, as a table's cell is.
// A step dict's lookup takes the last of equal keys, the search here the
// first: a key repeated there is left to the general route.  A new key
// goes by dnew (a string key to the general route, which finds it by
// match); a step dict refuses a new key.
bool dkey(V x, V q, V y, I op, bool av) {
  V *k = &PA(x)[0], *v = &PA(x)[1];
  int vt = tp(*v), kt = tp(*k);
  J m = nx(*k);
  // Keys of strings (a general list) and a string: its value at a key
  // present, the key found by match as the general route finds it.
  bool sk = kt == tLIST && tp(q) == tCHR && !hd(x)->attr;
  if (vt <= tRANGE || vt > tTSPAN || (!sk && (kt <= tRANGE || kt > tTSPAN || tp(q) < tINTA)) || m != (J)nx(*v) ||
      tp(y) < tINTA)
    return false;
  J p = fnd1(*k, q, m);
  if (p < 0 || (sk && p == m)) return false;
  if (p == m) return dnew(x, q, y, op, av);
  if (hd(x)->attr && p + 1 < m) {
    V a = ii(*k, (U)p), b = ii(*k, (U)p + 1);
    bool eq = !a || !b || mtc_(a, b);
    if (a) mr(a);
    if (b) mr(b);
    if (eq) return false;
  }
  V a = _r(y);
  if (op) {
    V o = ii(*v, (U)p), r = o ? ixv2(op, o, a) : 0;
    if (o) mr(o);
    mr(a), a = r;
  }
  if (!a || tp(a) < tINTA || !cfit(*v, a)) {
    if (a) mr(a);
    return false;
  }
  *v = set(mut(*v), p, a);
  return true;
}

// The new cells at u.cx of the row u of t by the op with y, a dict of some
// of t's columns, as the copying route gets them: the verb applied to
// the row as a dict (its arithmetic pairs the dicts' values by key) and
// the cells named taken from its answer, as a new list; 0 when the verb
// fails or answers other than a dict of t's columns.
V rsub(V t, const Up &u, V y, I op) {
  V r0 = ii(t, u.row);
  if (!r0) return 0;
  V ny = ixv2(op, r0, y);
  mr(r0);
  if (!ny || tp(ny) != tDICT || !mtc_(PA(ny)[0], PA(t)[0]) || tp(PA(ny)[1]) < tLIST || tp(PA(ny)[1]) > tTSPAN) {
    if (ny) mr(ny);
    return 0;
  }
  // The cells not named must come back as they were (a comparison gives
  // them its own answer): the row is written whole there.
  V o = ii(t, u.row);
  bool same = o && tp(o) == tDICT;
  for (U j = 0, w = same ? nx(PA(ny)[1]) : 0; same && j < w; j++) {
    bool nm = false;
    for (U i = 0; i < u.n; i++) nm = nm || u.cx[i] == (J)j;
    if (nm) continue;
    V a = ii(PA(ny)[1], j), b = ii(PA(o)[1], j);
    same = a && b && tp(a) == tp(b) && mtc_(a, b);
    if (a) mr(a);
    if (b) mr(b);
  }
  if (o) mr(o);
  if (!same) return mr(ny), (V)0;
  V v = an(u.n, tLIST);
  for (U j = 0; j < u.n; j++) PA(v)[j] = ii(PA(ny)[1], u.cx[j]);
  mr(ny);
  return v;
}

// The positions cx of the names ns among a table's names k, each named
// once; false when one is absent or repeated, or past CMAX.
bool cnames(V k, V ns, J *cx) {
  U n = nx(ns);
  if (!n || n > CMAX) return false;
  for (U j = 0; j < n; j++) {
    if ((cx[j] = nmx(k, PI(ns)[j])) < 0) return false;
    for (U i = 0; i < j; i++)
      if (cx[i] == cx[j]) return false;
  }
  return true;
}

// Column c with every item changed by the op with the atom y, by the
// verb's kernel in one pass: the column the cells, each stored as it is
// (cfit), would leave, at c's own kind and width; 0 where one would not
// store so.
V ccol(V c, V y, I op) {
  int ct = tp(c);
  if (!heap(c) || hd(c)->attr || ct == tBOOL || ct == tRANGE || ct == tLIST || ct > tTSPAN) return 0;
  V r = ixv2(op, c, y);
  if (!r) return 0;
  int rt = tp(r);
  bool in = ct == tINT || ct == tLONG, rin = rt >= tBYTE && rt <= tLONG;
  if (nx(r) != nx(c) || hd(r)->attr || (rt != ct && !(in && rin))) return mr(r), (V)0;
  if (rt == tFLT && !nanfix(r, c, y, op)) return mr(r), (V)0;
  if (rt == ct) return r;
  // integers at another width: each must fit the column's
  for (U i = 0, n = nx(r); i < n; i++)
    if (ct == tINT && iti(r, rt, i) != (J)(I)iti(r, rt, i)) return mr(r), (V)0;
  V w = wcp(r, ct);
  mr(r);
  return w;
}

// Column c given the atom a at every item (a stores in c as it is): one
// store, then its bytes doubled across.
V cfill(V c, V a) {
  U n = nx(c), z = (U)dbytes(1, tp(c));
  V r = set(an(n, tp(c)), 0, _r(a));
  for (U h = 1; h < n; h *= 2) memcpy(P(r) + (size_t)h * z, P(r), (size_t)std::min(h, n - h) * z);
  return r;
}

// Every row of the table at *slot, the column named q1 or (q1 0) every
// column, by the op with the atom y, or given y (x[::;`c]+:y, x[::]+:y,
// x[::;`c]:y; y a dict of every column: each column its own value): each
// new column made at once, by the kernel (ccol) or as a fill (cfill),
// where the cells one by one would box every row.  The widths are those
// the cell route leaves: narrow columns widened first (twid), and row 0's
// cells, made as that route makes them, deciding the written columns'
// (row0, refit).  false, nothing changed, where the cell route or the
// general one is to decide.
bool colall(V *slot, V q1, V y, I op) {
  V t = *slot;
  J col = !q1 ? -1 : tp(q1) == tSYMA ? nmx(PA(t)[0], ip(q1)) : -2;
  bool dy = !q1 && !op && tp(y) == tDICT;  // a row dict of every column, stored (by an op: the general route)
  if ((q1 && col < 0) || (!dy && tp(y) < tINTA) || (!op && !q1 && !dy)) return false;  // an absent column: added there
  V yv = dy ? PA(y)[1] : 0;
  if (dy && (!mtc_(PA(y)[0], PA(t)[0]) || tp(yv) < tLIST || tp(yv) > tTSPAN || tp(yv) == tRANGE ||
             nx(yv) != nx(PA(t)[1])))
    return false;
  int r = rok(t);
  // Every whole row by an op of a table with narrow columns: the general
  // route's row items keep those columns' own widths, which the kernel
  // over a widened column would not answer as (a byte column | a char
  // atom comes back long there), so that route decides.
  if (!r && !q1 && op) return false;
  V w = r ? _r(t) : nar(t) ? twid(t, WROW) : 0;
  if (!w) return false;
  if (!r && !(r = rok(w))) return mr(w), false;
  V cs = PA(w)[1];
  U m = col < 0 ? nx(cs) : 1, j = 0;
  Up u{slot, 0, _n(w), col};
  V a0[CMAX], nc[CMAX], ys[CMAX];
  G fx[CMAX] = {};
  for (; j < m; j++) {  // each column's y, and row 0's cells as the cell route makes them
    V c = PA(cs)[ucol(u, j)], a = op ? ii(c, 0) : 0;
    ys[j] = dy ? ii(yv, j) : _r(y);
    a0[j] = !ys[j] || tp(ys[j]) < tINTA ? 0 : !op ? _r(ys[j]) : a ? ixv2(op, a, ys[j]) : 0;
    if (a) mr(a);
    if (!a0[j] || tp(a0[j]) < tINTA || !cfit(c, a0[j])) break;
  }
  U got = j < m ? j + 1 : m;  // the y's and row 0's cells made
  bool ok = j == m && row0(w, u, a0, m, r, fx);
  for (U i = 0; i < got; i++)
    if (a0[i]) mr(a0[i]);
  U k = 0;
  while (ok && k < m) {
    V c = PA(cs)[ucol(u, k)];
    if (!(nc[k] = op ? ccol(c, ys[k], op) : cfill(c, ys[k]))) break;
    k++;
  }
  for (U i = 0; i < got; i++)
    if (ys[i]) mr(ys[i]);
  if (!ok || k < m) {
    while (k) mr(nc[--k]);
    return mr(w), false;
  }
  mr(*slot), *slot = w;
  V tt = *slot = mut(*slot);
  V cols = PA(tt)[1] = mut(PA(tt)[1]);
  for (j = 0; j < m; j++) {
    V *c = &PA(cols)[ucol(u, j)];
    mr(*c), *c = nc[j];
  }
  refit(u, fx, m);
  return true;
}

bool kin2(V x, Up &u, V keys, V q0, V q1, V y, I op, int av);
bool kinn(V x, Up &u, V keys, V q0, V q1, V y, I op, int av, U nn);

// The update of x at key or row q0 (several: rows of a table or keys of a
// keyed table, all present) and column q1 (0: the whole row; a symbol
// vector: several columns).  A step dict (the one attribute let through) only
// at a key present.
bool kin1(V *slot, V x, V q0, V q1, V y, I op, int av) {
  int xt = tp(x);
  // A table's cell by column then row (.[t;(`c;i);f;y]) is the same cell.
  if (xt == tTABLE && tp(q0) == tSYMA && q1 && (tp(q1) == tINTA || tp(q1) == tLONGA)) std::swap(q0, q1);
  // every row of a table (x[;`c]), its column named: a dict given there
  // keys the general route's answer by the dict's keys
  bool all = q0 == GNULL && xt == tTABLE && q1 && tp(y) != tDICT;
  // every whole row by an op with an atom: each column by the kernel
  // (a row dict stored at every key of a keyed table or a dict of rows is
  // the general route's: it fails there, or makes the dict's values those)
  if (q0 == GNULL && !q1 && ((op && tp(y) >= tINTA) || (!op && xt == tTABLE && tp(y) == tDICT)) && !hd(x)->attr &&
      (xt == tTABLE || (xt == tDICT && tp(PA(x)[1]) == tTABLE))) {
    V *t = xt == tTABLE ? slot : &PA(x)[1];
    return tp(*t) == tTABLE && tok(*t) && _n(*t) > 0 && (xt == tTABLE || (_n(PA(x)[0]) == _n(*t) && kdist(PA(x)[0]))) &&
           colall(t, 0, y, op);
  }
  if (q0 == GNULL && xt == tDICT && !q1 && tp(PA(x)[1]) > tRANGE && tp(PA(x)[1]) <= tTSPAN) return dall(x, y, op);
  // every key of a keyed table or a dict of rows, a column named: that
  // column of the values table by the kernel, or the general route
  if (q0 == GNULL && xt == tDICT && q1 && !hd(x)->attr && tp(PA(x)[1]) == tTABLE && tok(PA(x)[1]) &&
      _n(PA(x)[1]) > 0 && _n(PA(x)[0]) == _n(PA(x)[1]) && kdist(PA(x)[0]))
    return !lrow0(PA(x)[1]) && colall(&PA(x)[1], q1, y, op);
  if ((q0 == GNULL && !all) || (q1 && tp(q1) != tSYMA && tp(q1) != tSYM)) return false;
  if (hd(x)->attr) return xt == tDICT && !q1 && dkey(x, q0, y, op, av == AVAL);
  Up u;
  V keys = 0, rv = 0;  // rv: several rows, a long vector
  if (xt == tTABLE) {
    if (!tok(x)) return false;
    J n = _n(x);
    if (all) {
      // a long null or 64-bit item at row 0 of a general column: the rows
      // route makes the integers beside long, as for the keys above
      if (!n || lrow0(x)) return false;
      if (colall(slot, q1, y, op)) return true;
      rv = an((U)n, tLONG);
      for (J k = 0; k < n; k++) PL(rv)[k] = k;
    } else if (tp(q0) != tINTA && tp(q0) != tLONGA && !(rv = rowv(_r(q0), n))) return false;
    u = {slot, rv ? 0 : gl_(q0), n, -1};
    if ((UJ)u.row >= (UJ)u.rows) return rv ? mr(rv), false : false;
  } else if (xt == tDICT) {
    V vs = PA(x)[1];
    keys = PA(x)[0];
    if (tp(vs) != tTABLE) {
      int kt = tp(keys);
      if (!q1 && kkind(kt, tp(q0))) return dkeys(x, q0, y, op);
      return !q1 && dkey(x, q0, y, op, av == AVAL);
    }
    if (!tok(vs) || _n(keys) != _n(vs) || (tp(keys) != tTABLE && (tp(keys) <= tRANGE || tp(keys) > tTSPAN)))
      return false;
    u = {&PA(x)[1], 0, _n(vs), -1};
    // several keys: a table of them for a keyed table (which reads a
    // vector as the parts of one key), a vector for a dict of rows
    int kt = tp(keys), qt = tp(q0);
    bool kq = kt == tTABLE && qt == tTABLE, kv = kkind(kt, qt);
    if (kq || (kv && nx(q0))) rv = kq ? krows(keys, q0, u.rows) : vrows(keys, q0, u.rows);
    // several keys, new ones among them
    U nn = 0;
    if (!rv && (kq || (kv && nx(q0))) && (rv = mrows(keys, q0, u.rows, &nn)) && nn) {
      u.rs = PL(rv), u.nr = nx(rv), u.row = PL(rv)[0];
      bool ok = kinn(x, u, keys, q0, q1, y, op, av, nn);
      return mr(rv), ok;
    }
    if (!rv && (u.row = fnd1(keys, q0, u.rows, kq || kv ? &rv : 0)) < 0 && !rv) return false;
  } else return false;
  if (rv) u.rs = PL(rv), u.nr = nx(rv), u.row = PL(rv)[0];
  bool ok = kin2(x, u, keys, q0, q1, y, op, av);
  if (rv) mr(rv);
  return ok;
}

// kin1 once the rows are found: u.rs and u.nr several rows.
bool kin2(V x, Up &u, V keys, V q0, V q1, V y, I op, int av) {
  int xt = tp(x);
  bool many = u.rs, r0 = false;  // r0: row 0 written
  for (U k = 0; k < u.nr; k++) r0 = r0 || !urow(u, k);
  V t = *u.t;
  bool fresh = u.row == u.rows;
  J cx[CMAX];
  if (q1 && tp(q1) == tSYMA && (u.col = nmx(PA(t)[0], ip(q1))) < 0) return false;
  // Several columns named (x[k;`a`b]), or a dict of some of the columns
  // given to an op (x[k]+:`a`b!..): their cells alone, at a key present.
  bool sub = !q1 && op && tp(y) == tDICT && !mtc_(PA(y)[0], PA(t)[0]);
  V ns = q1 && tp(q1) == tSYM ? q1 : sub ? PA(y)[0] : 0;
  if (ns) {
    // Row 0 of integer columns alone (a row one vector) is left to the
    // copying route, whose rows take their widths from it in ways a few
    // cells do not show; beside a column of another kind each row is a
    // list of its columns' own atoms, and row0 and refit settle the widths
    // (rok 2, below).
    if (fresh || tp(ns) != tSYM || !cnames(PA(t)[0], ns, cx)) return false;
    u.cx = cx, u.n = nx(ns);
  }
  // An op at a new key meets the null row the general route appends first:
  // at a column of a dict of rows, as at several keys (kinn).
  if (fresh && op && !many && keys && tp(keys) != tTABLE && q1) {
    J r = u.row;
    u.rs = &r, u.nr = 1;
    return kinn(x, u, keys, q0, q1, y, op, av, 1);
  }
  if (fresh && (!keys || hd(keys)->attr || (op && tp(keys) != tTABLE))) return false;
  if (sub && many) return false;
  if (sub) {  // the row's new cells as the verb gives them, stored
    V ny = rsub(t, u, y, op);
    if (!ny) return false;
    int r = rok(t);
    bool ok = r && put(u, _r(t), ny, 0, 0, 0, 0, r < 0 ? 0 : r);
    mr(ny);
    return ok;
  }
  // A table's cell is written through its column alone, as here; a row,
  // several rows, or any cell of a dict's values, through the rows (rok,
  // row0).
  if (!fresh) {
    int r = xt != tTABLE || u.col < 0 || many ? rok(t) : -1;
    bool n0 = ns && r0;  // several columns named at row 0: rows as lists alone
    if (n0 && r > 0 && r != 2) return false;
    if (r) return put(u, _r(t), y, op, 0, 0, 0, r < 0 ? 0 : r);
    // Columns under int (small integers, a range) the rows leave int:
    // widened here in one typed pass each, on a copy until nothing can
    // decline, and once (an int column stays so).
    if (!nar(t)) return false;
    V w = twid(t, WROW);
    if (!w || !(r = rok(w)) || (n0 && r != 2)) return w ? mr(w), false : false;
    return put(u, w, y, op, 0, 0, 0, r);
  }
  bool kt = tp(keys) == tTABLE;
  if (kt && (!tok(keys) || (av != AIX && rlong(keys, q0)))) return false;
  // A new key widens integer columns as the general route does, on copies
  // until nothing can decline (once: a widened column stays so).  A whole
  // row of a dict of rows, or its vector of keys, under int is left to
  // that route, and so is a cell beside a time column there (tnul).
  if (!kt && (wnew(keys, true) || (u.col < 0 && nar(t)) || (u.col >= 0 && tnul(t, u.col)))) return false;
  // A whole row at a new key of a dict of rows goes through the values'
  // null row as a cell does, but for keys of symbols, and of ints under
  // indexed assignment (whose general route appends the row itself).
  bool wv = kt || u.col >= 0 || (tp(keys) != tSYM && (tp(keys) != tINT || av != AIX));
  V wt = wv ? twid(t, WVAL) : _r(t), wk = kt ? twid(keys, WKEY, q0) : _r(keys);
  if (!wt || !wk) {
    if (wt) mr(wt);
    if (wk) mr(wk);
    return false;
  }
  return put(u, wt, y, op, q0, wk, &PA(x)[0]);
}

// kin1 at several keys of a keyed table or a dict of rows, nn of them new
// (u.rs their rows, past the table's end): the present rows and the new
// ones together, the widths those of the one-key routes (a new key's, and
// the rows' where a row is present), as put makes them.
bool kinn(V x, Up &u, V keys, V q0, V q1, V y, I op, int av, U nn) {
  if (stklow()) return false;  // declined: the general route fails 'stack
  V t = *u.t;
  bool kt = tp(keys) == tTABLE, r0 = false, old = false;
  for (U k = 0; k < u.nr; k++) r0 = r0 || !u.rs[k], old = old || u.rs[k] < u.rows;
  J cx[CMAX];
  if (!u.rows || hd(keys)->attr || (!q1 && op && tp(y) == tDICT)) return false;
  if (q1 && tp(q1) == tSYMA && (u.col = nmx(PA(t)[0], ip(q1))) < 0) return false;
  if (q1 && tp(q1) == tSYM) {
    // row 0 is left to the copying route, as of one key
    if (r0 || !cnames(PA(t)[0], q1, cx)) return false;
    u.cx = cx, u.n = nx(q1);
  }
  if (kt) {
    if (!tok(keys)) return false;
    // a range of keys widens by the parts joined: the general route's
    for (U j = 0; j < nx(PA(keys)[1]); j++)
      if (tp(PA(PA(keys)[1])[j]) == tRANGE) return false;
  } else if ((tp(keys) != tSYM && (tp(keys) < tSHORT || tp(keys) > tLONG)) || wnew(keys, true) ||
             (!q1 && (op || nar(t))) || tnul(t, -1))  // a time column: its null makes a general list there
    return false;
  // Several keys go through the values' null rows, also whole rows of a
  // dict of rows (where one key of symbols appends its row itself).
  V wt = twid(t, WVAL), wk = kt ? twid(keys, WKEY) : _r(keys);
  int r = wt ? rok(wt) : 0;
  if (!wt || !wk || (old && !r)) {
    if (wt) mr(wt);
    if (wk) mr(wk);
    return false;
  }
  return putn(u, wt, y, op, q0, wk, &PA(x)[0], nn, old ? r : 0);
}

// x[q],:y at one position of a general list, or at one key present of a
// dict over a general list: the item joined where it lies (capp), when x,
// its values and the item are held by x alone.  The copying route joins a
// copy of the item, so a loop that grows one item (d[k],:v) would copy it
// at every step.  capp declines with nothing changed, as the verb would
// refuse it; an item with an attribute, and a dict or table on either
// side (whose join may reshape the list around it), go the general way.
bool ijn(V x, V q, V y) {
  if (hd(x)->attr || tp(q) < tINTA) return false;
  V *it;
  if (tp(x) == tLIST) {
    if (tp(q) != tINTA && tp(q) != tLONGA) return false;
    J p = gl_(q);
    if ((UJ)p >= (UJ)nx(x)) return false;
    it = &PA(x)[p];
  } else if (tp(x) == tDICT) {
    V k = PA(x)[0], v = PA(x)[1];
    int kt = tp(k);
    if (tp(v) != tLIST || !sole(hd(v)) || hd(v)->attr || kt <= tRANGE || kt > tTSPAN || hd(k)->attr) return false;
    J m = _n(k);
    if (m != (J)nx(v)) return false;
    J p = fnd1(k, q, m);
    if (p < 0 || p >= m) return false;
    it = &PA(v)[p];
  } else return false;
  V a = *it;
  int at = tp(a), yt = tp(y);
  if (!heap(a) || hd(a)->attr || at == tRANGE || at > tTSPAN) return false;
  if (yt == tRANGE || yt == tTABLE || yt == tDICT || (yt >= tLAMBDA && yt <= tNATIVE)) return false;
  if (!capp(it, _r(y))) return mr(y), false;
  return true;
}

}  // namespace

thread_local bool ixgen;

namespace {

bool held(V *slot, V path, V y, I op, int av);

// A path of one or two levels: an atom, a general list, or a vector of
// one index per level (the VM gathers x[`k;`c] into a symbol vector).
// av: the route it stands for (AIX, ANAME, AVAL).
bool ixi0(V *slot, V path, V y, I op, int av) {
  V x = *slot;
  // The key's find may run the evaluator again (a table's cells matched):
  // low on stack, decline, and the copying route fails 'stack.
  if (ixgen || stklow() || !x || !heap(x)) return false;
  if (!sole(hd(x))) return held(slot, path, y, op, av);
  if (op == 12) {  // a join at one item
    int pt = tp(path);
    if (pt >= tINTA) return ijn(x, path, y);
    if (pt == tLIST && nx(path) == 1) return ijn(x, PA(path)[0], y);
    if (pt <= tRANGE || pt > tTSPAN || nx(path) != 1) return false;
    V q = ii(path, 0);  // the VM gathers x[i] into a vector of one
    bool r = q && ijn(x, q, y);
    if (q) mr(q);
    return r;
  }
  if (!pvb(op)) return false;
  if (hd(x)->attr && (tp(x) != tDICT || hd(x)->attr != 1)) return false;
  int pt = tp(path);
  if (pt >= tINTA) return kin1(slot, x, path, 0, y, op, av);
  if (pt == tTABLE || pt == tDICT || pt == tRANGE || (nx(path) != 1 && nx(path) != 2)) return false;
  if (pt == tLIST) return kin1(slot, x, PA(path)[0], nx(path) == 2 ? PA(path)[1] : 0, y, op, av);
  V a = ii(path, 0), b = nx(path) == 2 ? ii(path, 1) : 0;
  bool r = a && kin1(slot, x, a, b, y, op, av);
  if (a) mr(a);
  if (b) mr(b);
  return r;
}

// x held elsewhere too (a second global, a snapshot, an argument, the
// answer of an amend by name): the update goes onto a copy of its top
// level alone, a dict's or a table's two words whose parts stay shared,
// and each level below is copied by mut as the update reaches it.  So the
// copy a second holder forces costs the levels written (the values
// table, its list of columns, the columns written, the keys at a new
// key), as a plain table's does, where the copying route rebuilds the
// whole value.  A decline releases the copy: every part is held as
// before.  A join at an item (op 12) grows the item only where it is held
// once, and so is left to the copying route.
bool held(V *slot, V path, V y, I op, int av) {
  V x = *slot;
  int t = tp(x);
  G a = hd(x)->attr;
  if (op == 12 || !pvb(op) || (t != tDICT && t != tTABLE) || (a && (t != tDICT || a != 1))) return false;
  V c = mut(_r(x));
  hd(c)->attr = a;
  if (!ixi0(&c, path, y, op, av)) return mr(c), false;
  *slot = c;
  mr(x);
  return true;
}

bool ixia(V *slot, V path, V y, I op, int av) {
  if (!ixi0(slot, path, y, op, av)) return false;
  hd(*slot)->attr = 0;
  return true;
}

}  // namespace

bool ixip(V *slot, V path, V y, I op) { return ixi0(slot, path, y, op, AIX); }

namespace {

// The rows of several rows or keys q0 of a table (keys 0) or of a dict
// whose values are vs (its keys keys), all present, found as kin1 finds
// them: a vector of rows of a table, a table of keys of a keyed table, a
// vector of keys of a dict: a long vector, or 0 (q0 is one key, or a key
// is absent or not found so).
V rowsof(V keys, V vs, V q0) {
  J m = _n(vs);
  int qt = tp(q0), kt = keys ? tp(keys) : 0;
  if (!keys) return qt >= tBYTE && qt <= tLONG ? rowv(_r(q0), m) : 0;
  if (kt == tTABLE) return qt == tTABLE ? krows(keys, q0, m) : 0;
  return kkind(kt, qt) && nx(q0) ? vrows(keys, q0, m) : 0;
}

// What f is given at row r of vs (a table, or a dict's values): the row
// (or item), or its cell in column col.  The cell is read through its row
// (a row of integers alone is one vector, its items of one width), as the
// general route reads a key's cell or one of several rows'; one row of a
// table (direct) straight from the column, as that route reads it.
V kcell(V vs, J r, J col, bool direct) {
  if (stklow()) return es0();  // a nested row is read by the evaluator's walks
  if (col < 0) return ii(vs, (U)r);
  if (direct) return ii(PA(PA(vs)[1])[col], (U)r);
  V row = ii(vs, (U)r), c = row && tp(row) == tDICT ? ii(PA(row)[1], (U)col) : 0;
  if (row) mr(row);
  return c;
}

// f applied at each row of rv in turn, as the general route applies it
// row by row: to the item there (a row dict of the table vs, its cell in
// column col, or the value of a plain dict) and y, or y's item k at row k
// where y is a list of one per row, or alone (y 0); a repeated row meets
// the answer the one before it gave.  1 with *nv the list of answers; 0
// with nothing run where y is a dict, a table or a list of another count
// (the general route spreads those its own way, or fails); -1 with f's
// error.
I ixim(V vs, V rv, J col, V f, V y, V *nv) {
  U n = nx(rv);
  const J *rs = PL(rv);
  int yt = y ? tp(y) : 0;
  bool each = yt >= tLIST && yt <= tTSPAN;
  if (yt == tTABLE || yt == tDICT || (each && _n(y) != (J)n)) return 0;
  std::vector<U> pv = prev(rs, n);
  V r = an(n, tLIST);
  // The general route stores each answer before it reads the next key:
  // integer values stored under long are made long by an answer that
  // needs 64 bits (or is a null), and read as longs after it; an answer of
  // another kind first makes them a list, which keeps its items.  A key
  // met again meets the answer the one before gave, read back so.
  int vt = tp(vs);
  bool iv = col < 0 && vt >= tBYTE && vt <= tINT, wide = false;
  for (U k = 0; k < n; k++) {
    V it = pv[k] != NR ? _r(PA(r)[pv[k]]) : kcell(vs, rs[k], col, false), yk = !y ? 0 : each ? ii(y, k) : _r(y);
    int it0 = it ? tp(it) : 0;
    if (iv && (it0 == tINTA || it0 == tLONGA) && (it0 == tLONGA) != wide) {
      V l = wide ? al(gl_(it)) : az(gl_(it));
      mr(it), it = l;
    }
    V a = it && (yk || !y) ? ixap(f, it, yk) : it ? (mr(it), (V)0) : (V)0;
    if (yk) mr(yk);
    if (!a) return lfail(r, k), -1;
    PA(r)[k] = a;
    int at = tp(a);
    if (iv && !wide) iv = at == tINTA || at == tLONGA, wide = iv && tZ(gl_(a)) > tINT;
  }
  *nv = r;
  return 1;
}

}  // namespace

I ixil(V x, V path, V f, V y, V *nv) {
  *nv = 0;
  int ft = tp(f);
  if (ixgen || stklow() || !heap(x) || (tp(x) != tDICT && tp(x) != tTABLE) || hd(x)->attr || ixfo(f) >= 0 ||
      ft < tLAMBDA || ft > tDYAD)
    return 0;
  bool tb = tp(x) == tTABLE;  // a table by row
  V keys = tb ? 0 : PA(x)[0], vs = tb ? x : PA(x)[1];
  int kt = tb ? 0 : tp(keys), vt = tp(vs), pt = tp(path);
  // a plain dict (its values a vector) at one level only
  bool pd = vt > tRANGE && vt <= tTSPAN, one = pt >= tINTA || nx(path) == 1;
  if (pd ? !one : vt != tTABLE || !tok(vs)) return 0;
  if (!tb && (_n(keys) != _n(vs) || (kt != tTABLE && (kt <= tRANGE || kt > tTSPAN)))) return 0;
  // the key and the column, as ixi0 cuts the path
  V q0, q1 = 0;
  if (pt >= tINTA) q0 = _r(path);
  else if (pt == tTABLE || pt == tDICT || pt == tRANGE || (nx(path) != 1 && nx(path) != 2)) return 0;
  else if (pt == tLIST) q0 = _r(PA(path)[0]), q1 = nx(path) == 2 ? _r(PA(path)[1]) : 0;
  else {  // a vector of one index per level
    q0 = ii(path, 0), q1 = nx(path) == 2 ? ii(path, 1) : 0;
    if (!q0 || (nx(path) == 2 && !q1)) {
      if (q0) mr(q0);
      if (q1) mr(q1);
      return 0;
    }
  }
  // a table's cell by column then row is the same cell, as kin1 takes it
  if (tb && tp(q0) == tSYMA && q1 && (tp(q1) == tINTA || tp(q1) == tLONGA)) std::swap(q0, q1);
  // several rows or keys: f runs at each, as the general route runs it
  V rv = q0 != GNULL && tp(q0) < tINTA ? rowsof(keys, vs, q0) : 0;
  J m = _n(vs), row = rv ? 0 : q0 == GNULL ? -1 : !tb ? fnd1(keys, q0, m) : tp(q0) == tINTA || tp(q0) == tLONGA ? gl_(q0) : -1,
    col = -1;
  bool ok = row >= 0 && row < m && (!q1 || (tp(q1) == tSYMA && (col = nmx(PA(vs)[0], ip(q1))) >= 0));
  mr(q0);
  if (q1) mr(q1);
  if (!ok || rv) {
    I s = ok ? ixim(vs, rv, col, f, y, nv) : 0;
    if (rv) mr(rv);
    return s > 0 ? 3 : s;
  }
  V it = kcell(vs, row, col, tb);  // a nested row may fail 'stack
  if (!it || !(*nv = ixap(f, it, y))) return -1;
  return 1;
}

I ixlv(V *a, bool one) {
  V x = a[0];
  if (stklow() || ixfo(a[2]) >= 0) return 0;
  V p = one ? aA1(_r(a[1])) : a[1], nv;
  I s = ixil(x, p, a[2], a[3], &nv);
  if (s > 0) {
    V w = x;
    if (!ixgr(x, s) && ixia(&w, p, nv, 0, AVAL)) a[0] = w, mr(nv), s = 1;
    else if ((a[2] = ixkf(nv, s == 3 || !a[3], &a[3]))) s = 2;
    else s = -1, mr(x);
  } else if (s < 0) mr(x);
  if (one) mr(p);
  return s;
}

bool ixgr(V x, I s) {
  V t = tp(x) == tDICT ? PA(x)[1] : x;
  return s == 3 && tp(t) == tTABLE && tp(PA(t)[1]) == tLIST && lrow0(t);
}

V ixkf(V nv, bool many, V *y) {
  if (stklow()) return mr(nv), es0();  // the compile of the lambda below
  static V k, k2;
  V g = many ? ki(&k2, "{[a;b]b}") : ki(&k, "{[c;a;b]c}");
  if (!g) return mr(nv), (V)0;
  // several rows: the answers, one per row, given as the right side
  if (many) return *y = nv, _r(g);
  V a[1] = {nv};
  return prj(g, a, 1);
}

bool ixipa(V *slot, V path, V y, I op) { return ixia(slot, path, y, op, ANAME); }

I ixfo(V f) { return tp(f) == tDYAD && f == mp2((U)(ip(f) & 31)) ? (I)(ip(f) & 31) : -1; }

V ixiv(V x, V path, V f, V y, bool one) {
  I op = ixfo(f);
  int t = tp(x);
  if (stklow() || op < 0 || (t != tDICT && t != tTABLE)) return 0;
  V p = one ? aA1(_r(path)) : path;
  V s = x;
  bool ok = ixia(&s, p, y, op, AVAL);
  if (one) mr(p);
  return ok ? s : 0;
}

}  // namespace zk
