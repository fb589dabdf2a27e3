// kcl.cpp: kcl, the columns of one table put in another's column order,
// so that two keyed tables can be combined row by row; tky, a lookup value
// turned into the key columns of a key table, in its column order; cdep,
// whether a column holds a cell of a given depth.
#include <algorithm>
#include <vector>
#include "core/err.h"
#include "core/sym.h"
#include "list/list.h"
#include "order/order.h"
#include "table/table.h"

namespace zk {

V kcl(V x, V y) {
  V nx_ = PA(x)[0], ny = PA(y)[0];
  if (tp(nx_) != tSYM || tp(ny) != tSYM || nx(nx_) != nx(ny)) return ed0();
  U n = nx(nx_);
  const I *a = PI(nx_), *b = PI(ny);
  std::vector<U> at(n);
  std::vector<G> used(n);
  bool same = true;
  for (U i = 0; i < n; i++) {
    U j = 0;
    while (j < n && (used[j] || b[j] != a[i])) j++;
    if (j == n) return ed0();  // a name y lacks, or has fewer times
    used[j] = 1;
    at[i] = j;
    same &= j == i;
  }
  if (same) return _r(y);
  V c = an(n, tLIST), yc = PA(y)[1];
  for (U i = 0; i < n; i++) PA(c)[i] = _r(PA(yc)[at[i]]);
  return aM(_r(nx_), c);
}

namespace {

// Whether y, a list or vector, is one row of the key columns kc: one item
// per column, each of a depth some cell of its column has.
bool krow(V kc, V y) {
  U nk = nx(kc);
  if (tp(y) >= tINTA || _n(y) != (J)nk) return false;
  for (U j = 0; j < nk; j++)
    if (!cdep(PA(kc)[j], tp(y) == tLIST ? dep(PA(y)[j]) : 0, false)) return false;
  return true;
}

// Whether a key column of kc holds cells of two depths.
bool kmix(V kc) {
  for (U j = 0, nk = nx(kc); j < nk; j++) {
    V c = PA(kc)[j];
    if (tp(c) != tLIST) continue;
    I d = nx(c) ? dep(PA(c)[0]) : 0;
    for (U i = 1, n = nx(c); i < n; i++)
      if (dep(PA(c)[i]) != d) return true;
  }
  return false;
}

}  // namespace

bool cdep(V c, I d, bool ge) {
  auto is = [&](I e) { return ge ? e >= d : e == d; };
  if (tp(c) != tLIST || !nx(c)) return is(dep(c) - 1);
  for (U i = 0, n = nx(c); i < n; i++)
    if (is(dep(PA(c)[i]))) return true;
  return false;
}

V tky(V kt, V y, I *single) {
  V kn = PA(kt)[0], kc = PA(kt)[1];
  U nk = nx(kn);
  int t = tp(y);
  *single = t != tTABLE;
  V c;
  if (t == tTABLE || t == tDICT) {
    V yn = y, yc = kv(&yn);
    bool same = mtc_(yn, kn);
    if (!same && (tp(yn) != tSYM || nx(yn) != nk)) return mr(yn), mr(yc), ed0();
    c = an(nk ? nk : 1, tLIST);
    hd(c)->count = nk;
    for (U j = 0; j < nk; j++) {
      U p = j;
      if (!same)
        for (p = 0; p < nk && PI(yn)[p] != PI(kn)[j]; p++) {}
      if (p == nk) return lfail(c, j), mr(yn), mr(yc), ed0();
      if (!(PA(c)[j] = ii(yc, p))) return lfail(c, j), mr(yn), mr(yc), (V)0;  // a nested row: 'stack
    }
    mr(yn), mr(yc);
  } else {
    // y is a bare key (one key column), one row, or a list of rows, as its
    // depth meets that of the first column's cells: where atoms and
    // vectors mix (a one-char name beside longer ones) more than one
    // depth is a cell's, and a y that could be one row or a list of rows
    // is one row when each of its items could be a cell of its column.
    I dy = dep(y), dm = dy;
    auto has = [&](I d, bool ge) { return nk ? cdep(PA(kc)[0], d, ge) : ge ? d <= -1 : d == -1; };
    // A bare key is as deep as its deepest item: ("c";"ab") is no name.
    for (U i = 1, n = tp(y) == tLIST && nk == 1 ? nx(y) : 0; i < n; i++) dm = std::max(dm, 1 + dep(PA(y)[i]));
    bool one = false, rows = false;
    if (nk == 1 && (!dy || has(dm, true))) {
      if (!(y = enl(y))) return 0;
      one = true;
    } else {
      one = has(dy - 1, false) && (krow(kc, y) || !has(dy - 2, false));
      // Two or more key columns: the depth of y is measured against the
      // first column only, which misreads a key whose cells differ in
      // depth from their columns'.  y is a list of rows only if each of
      // its items could be a row (nk items); otherwise, with nk items, it
      // is one row; where both could be, one row as its items' depths
      // meet their columns'.  Where that differs from the depth rule, it
      // decides when a key column mixes depths or the depth rule finds
      // neither reading; columns of one depth each keep the depth rule.
      if (nk >= 2 && tp(y) < tINTA) {
        bool can = _n(y) == (J)nk;
        rows = tp(y) == tLIST;
        for (U i = 0, n = rows ? nx(y) : 0; i < n && rows; i++) {
          V e = PA(y)[i];
          rows = (tp(e) < tINTA || tp(e) == tDICT || tp(e) == tTABLE) && _n(e) == (J)nk;
        }
        bool nw = can && (!rows || krow(kc, y)), len = !one && !has(dy - 2, false);
        if ((nw != one || (len && rows)) && (len || kmix(kc))) one = nw;
        else rows = false;
      }
    }
    if (!one) {
      if (!rows && !has(dy - 2, false)) return el(y);
      if (!(y = flp(y))) return 0;
      *single = 0;
    }
    if (!(c = blw(y))) return 0;
  }
  if (nx(c) != nk) return el(c);
  if (*single) {
    c = mut(c);
    for (U j = 0; j < nk; j++)
      if (!(PA(c)[j] = enl(PA(c)[j]))) return PA(c)[j] = GNULL, mr(c), (V)0;
  }
  return c;
}

}  // namespace zk
