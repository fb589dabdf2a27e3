// dot.cpp: `.` with three or four arguments (v8 slot 19): d8 picks the
// form: the protected application .[f; args; e], the amend of a global by
// name, or the amend at depth.
//
// The amend at depth walks the path one level per item: the first item
// indexes x through the `@` amend (a8), whose function is a projection of
// a recursion native over the rest of the path, so every selected item is
// amended by the levels after it.  Names: d3 / d4 = the amend at depth
// with three or four arguments; d3t / d4t = the same, never taking an item
// for a name; dt3 / dt4 = the natives the levels recurse through, which
// route an item by its type (a name or a function back to d8, a symbol
// vector to the t forms, any other atom to 'type, as indexing it fails:
// an integer is never a handle there); ds3 / ds4 = the natives of the t forms; dd = the
// one body of all four amends, y 0 for the three-argument forms; dpj = the
// projection of a recursion native over the rest of a path; dsc = the
// amend at depth in a scope of its own (ix.h).
//
// A (row; column; ...) path into a table of plain columns amends only that
// column (tci, tca in tbl.cpp); an empty table amended at every row by a
// function is returned as it is (tnr).
//
// Names at depth (a symbol atom met as an item, the global named by x)
// amend that global in its own cell (d8g, glob.cpp).
//
// Ownership, as for every n-adic verb: args[0] is consumed, the others
// borrowed (the caller releases them).  d3, d4, d3t, d4t consume x and
// borrow the rest; the natives consume every argument.
#include "core/err.h"
#include "eval/eval.h"
#include "eval/tables.h"
#include "list/amend/ix.h"
#include "list/list.h"

namespace zk {

namespace {

// f applied to x (consumed) and y (borrowed, 0 for none) with the
// no-squeeze depth at 0.
V app2(V f, V x, V y) {
  V a[2] = {x, y ? _r(y) : 0};
  I d = tl.nsq;
  tl.nsq = 0;
  V r = _8(f, a, y ? 2 : 1);
  tl.nsq = d;
  return r;
}

}  // namespace

V dpj(V rest, bool y, bool t) {
  V g = y ? (t ? anat((void *)ds4, 4) : anat((void *)dt4, 4)) : t ? anat((void *)ds3, 3) : anat((void *)dt3, 3);
  V pa[2] = {GAP, rest};
  V pj = prj(g, pa, 2);
  if (pj) hd(pj)->valence = y ? 3 : 2;
  return pj;
}

namespace {

// One level of a path: a path as deep as a value nests goes a level of
// calls deeper each step, so each step asks the native stack first.
V dd(V x, V path, V f, V y, bool t) {
  if (stklow()) return mr(x), es0();
  int pt = tp(path);
  if (path == GNULL || (pt < tINTA && !_n(path))) return app2(f, x, y);
  if (pt >= tINTA || _n(path) == 1) {
    V i = pt >= tINTA ? _r(path) : io(path, 0);
    V a[4] = {x, i, f, y};
    V r = a8(a, y ? 4 : 3);
    mr(i);
    return r;
  }
  if (I k = tci(x, path)) {
    if (k > 0) return tca(x, path, f, y, k - 1);
    if (y && f == mp2(0)) return tcs(x, path, y);
  }
  if (tnr(x, path, f, y)) return x;
  V rest = drp(1, _r(path));
  if (!rest) return mr(x), (V)0;
  V pj = dpj(rest, y, t);
  if (!pj) return mr(x), (V)0;
  V i = ii(path, 0);
  V a[5] = {x, i, pj, f, y};
  V r = a8(a, y ? 5 : 4);
  mr(i), mr(pj);
  return r;
}

// The amend at depth of x (consumed) by args[1..n-1] in a scope of its
// own: names met at depth are amended in their own cells and go back
// should the amend fail.  Out of d8's line, whose forms by name and
// application need no scope and no registers saved for one.
__attribute__((noinline)) V dsc(V x, V *args, U n) {
  IxJr &j = ixjt();
  U m = ixjo(j);
  V r = n == 3 ? d3(x, args[1], args[2]) : d4(x, args[1], args[2], args[3]);
  ixjc(j, m, r != 0);
  return r;
}

// A function (not a plain verb) at keys or rows of x (consumed), run
// once at each and its answers stored (ixlv), in a scope of its own as
// dsc's: the globals it amends by name go back should the statement fail.
// 0 where ixlv declined (x untouched), GNULL for a failure.
__attribute__((noinline)) V dlv(V x, V *args, V y) {
  if (stklow()) return 0;  // declined: the general route fails 'stack
  IxJr &j = ixjt();
  U m = ixjo(j);
  V b[4] = {x, args[1], args[2], y}, r = 0;
  I s = ixlv(b, false);
  if (s == 2) {
    r = dsc(x, b, 4);
    mr(b[2]);
    if (b[3] != y) mr(b[3]);
  } else if (s) r = s > 0 ? b[0] : 0;
  ixjc(j, m, !s || r);
  return s && !r ? GNULL : r;
}

// Routes item x of a level: a name or a function goes back to d8, a
// symbol vector (which never names anything) to the t forms; any other
// atom fails as indexing it fails.
V route(V x, V path, V f, V y) {
  int t = tp(x);
  V r;
  if (ixha(x, path)) mr(x), r = et0();
  else if (t >= tINTA) {
    V a[4] = {x, path, f, y};
    r = d8(a, y ? 4 : 3);
  } else r = dd(x, path, f, y, t == tSYM);
  mr(path), mr(f);
  if (y) mr(y);
  return r;
}

V tform(V x, V path, V f, V y) {
  V r = dd(x, path, f, y, true);
  mr(path), mr(f);
  if (y) mr(y);
  return r;
}

}  // namespace

V d3(V x, V path, V f) { return dd(x, path, f, 0, false); }
V d4(V x, V path, V f, V y) { return dd(x, path, f, y, false); }
V d3t(V x, V path, V f) { return dd(x, path, f, 0, true); }
V d4t(V x, V path, V f, V y) { return dd(x, path, f, y, true); }
V dt3(V x, V path, V f) { return route(x, path, f, 0); }
V dt4(V x, V path, V f, V y) { return route(x, path, f, y); }
V ds3(V x, V path, V f) { return tform(x, path, f, 0); }
V ds4(V x, V path, V f, V y) { return tform(x, path, f, y); }

V d8(V *args, U n) {
  V x = args[0];
  if (stklow()) return mr(x), es0();  // names and functions met at depth come back here
  int t = tp(x);
  if (t == tSYMA || t == tSYM) return d8g(args, n);  // amend of a global by name (glob.cpp)
  if (t >= tLAMBDA && t <= tNATIVE) {
    if (n != 3) return er(x);
    return try_(x, args[1], args[2]);
  }
  if (t == tINTA && n == 3 && tp(args[2]) > tSYMA) return try_(x, args[1], args[2]);
  if (n > 4) return en(x);
  if ((n == 3 || n == 4) && !ixgs) {
    V y = n == 4 ? args[3] : 0;
    if (y)
      if (V r = ixiv(x, args[1], args[2], y, false)) return r;
    if (V r = dlv(x, args, y)) return r == GNULL ? (V)0 : r;
  }
  return dsc(x, args, n);
}

}  // namespace zk
