// glob.cpp: the amend of a global variable by name, .[`g; i; f; y] and
// @[`g; i; f; y] (which comes here through `.`), and a symbol met at depth
// by the amend of a value.
//
// The amend runs in the global's own cell: while it works the cell holds
// `::`, so the value it took out is referenced only by the amend and
// changes in place.  Every route keeps the global's previous value when
// the amend fails: the plan executor and the item routines hand it back
// through a rescue cell, and the routes that cannot (the amend at depth,
// keyed tables) work on the value held by one more reference, which
// copy-on-write copies only along the path.  A name that was undefined
// stays undefined when its amend fails.
//
// Names: d8g = the amend of a global by name (d8n its body); d8q =
// get-apply-store for a global whose amend was not planned; ixjr, note,
// ixjo, ixjc, ixjx = the notes of the globals amended through names (ix.h).
//
// A name met at depth inside another amend is amended here too, in its own
// cell; its value before is noted, one more reference, so that the
// statement that reached it can put it back should a later level fail.
//
// Ownership, as for every n-adic verb: args[0] is consumed, the others
// borrowed (the caller releases them).
#include "core/err.h"
#include "core/sym.h"
#include "eval/eval.h"
#include "eval/tables.h"
#include "list/amend/ix.h"
#include "list/list.h"

namespace zk {

constinit thread_local IxJr ixjr{};

namespace {

// Notes the value before of global slot g in the scope whose notes start
// at from, once a scope: its first value is the one to put back (a loop
// amending one name by name keeps one note and changes the copy in place
// after the first time).  A note that cannot be kept ends the process, as
// any lost allocation.
void note(U g, V old, U from) {
  IxJr &j = ixjr;
  for (U i = from; i < j.n; i++)
    if (j.e[i].g == g) return;
  if (j.n == j.cap) {
    U c = j.cap ? 2 * j.cap : 8;
    IxJn *q = (IxJn *)realloc(j.e, (size_t)c * sizeof(IxJn));
    if (!q) die("OOM");
    j.e = q, j.cap = c;
  }
  j.e[j.n++] = {g, old ? _r(old) : 0};
}

const V ASG = mp2(0);

// Raises the error of a planning status; 0.
V pst(I s) { return s >= 1 && s <= 3 ? ixer(s) : (V)0; }

// The one index of a one-item path list, or 0.
V one(V path) {
  int t = tp(path);
  if (t >= tINTA || t == tTABLE || t == tDICT || path == GNULL || _n(path) != 1) return 0;
  return t == tLIST ? _r(PA(path)[0]) : ii(path, 0);
}

// Gives the global's cell its value before (v, taken over) once f failed,
// dropping whatever f assigned to it meanwhile: a failing statement
// leaves the global as it was.  0.
V fback(V *cell, V v) {
  if (*cell && *cell != GNULL) mr(*cell);
  *cell = v;
  return 0;
}

// The amend without a plan of v (consumed) at path; *res receives v as it
// was when a route that can roll back fails, *held the extra reference of
// a route that cannot.
V unplanned(V v, V path, V f, V y, U n, V *res, V *held) {
  int t = tp(v);
  V i = one(path), r;
  if (i && (ixfl1(v, f, y) || (t <= tTSPAN && tp(i) >= tINTA))) {
    r = ixfl1(v, f, y) ? ixal(v, i, f, y, res) : ixfl(v, i, f, y, res);
    mr(i);
    return r;
  }
  *held = _r(v);
  if (i) {
    V a[4] = {v, i, f, y};
    r = a8(a, n);
    mr(i);
    return r;
  }
  return n == 4 ? d4(v, path, f, y) : d3(v, path, f);
}

}  // namespace

V d8q(V *cell, V value, V *args, U n, G *k, J *p, I *handled) {
  V path = args[1], f = args[2], y = n == 4 ? args[3] : 0;
  *handled = 0;
  if (ixgf(cell)) return 0;
  I c = 0;
  if (ixgb()) {
    c = ixwk(value, path, y, 0, 1, k, p);
    if (c < 0) return 0;
    c &= 255;
    if (c && (k[c - 1] == 1 || k[c - 1] == 2) && ixna(value, path, k, p, c)) return ixpf(c, k, p), (V)0;
  } else if (tp(value) != tTABLE) return 0;
  if (!c) k[0] = 3, p[0] = -1, c = 1;
  I o = 0;
  V it = ixit(value, path, k, p, c, &o);
  if (!it) return ixpf(c, k, p), (V)0;
  *handled = 1;
  V nv = ixap(f, it, y);
  if (!nv) return ixpf(c, k, p), fback(cell, value);
  if (*cell && *cell != GNULL) mr(*cell);
  *cell = GNULL;
  V res = 0, r = ixst(value, path, k, p, 0, c, ASG, nv, &res);
  mr(nv);
  if (!r) {
    *cell = res;
    return 0;
  }
  *cell = _r(r);
  return r;
}

void ixjx(U m, bool ok) {
  IxJr &j = ixjr;
  if (!ok)
    while (j.n > j.top) {
      IxJn e = j.e[--j.n];
      V c = gv[e.g];
      gv[e.g] = e.old;
      if (c && c != GNULL) mr(c);
    }
  j.top = m;
  if (--j.depth) return;
  while (j.n) {
    V o = j.e[--j.n].old;
    if (o) mr(o);
  }
  free(j.e);
  j.e = 0, j.cap = 0;
}

// The guard node of the global under amend, for the duration of a scope.
struct Guard {
  IxG nd;
  Guard(V *cell, bool flat) : nd{cell, ixgs, (G)flat, 0} { ixgs = &nd; }
  ~Guard() { ixgs = nd.next; }
};

namespace {

// A function made for one amend, released as it ends.
struct Kf {
  V f = 0, y = 0;  // y: the answers of several rows, given in place of y
  ~Kf() {
    if (f) mr(f);
    if (y) mr(y);
  }
};

// The amend of global slot g; from: where the notes of the enclosing
// scope start, or -1 outside one; kin: whether a function's answer may be
// stored in place (no other amend under way).
V d8n(V *args, U n, U g, J from, bool kin) {
  V *cell = &gv[g];
  IxG *nd = ixgf(cell);
  if (nd && !nd->deep) return et0();
  if (n > 4) return en0();
  V path = args[1], f = args[2], y = n == 4 ? args[3] : 0;
  bool pl = n == 4 && f == ASG, und = !*cell;
  V v = und ? GNULL : *cell;
  G k[IXL];
  J p[IXL];
  I c = 0;
  if (ixgb() || nd) {
    I s = ixck(v, path, 0, y ? y : GNULL, pl);
    if (s) return pst(s);
  } else {
    c = ixwk(v, path, y, pl, 1, k, p);
    if (c < 0) return pst(-c);
    c &= 255;
    if (tp(v) == tDICT && (tp(PA(v)[1]) == tDICT || tp(PA(v)[1]) >= tINTA)) return ixpf(c, k, p), et0();
    if (!c && tp(v) == tDICT && f != ASG && (c = ixkn(v, path, k, p)) < 0) return pst(-c);
    if (tp(v) == tDICT && hd(v)->attr == 1 && (c = ixs8(v, args, n, 0, k, p, c)) < 0) return 0;
  }
  // A name met inside another amend: its value before goes to the notes,
  // for the enclosing statement to put back should it fail.
  if (from >= 0) note(g, und ? 0 : v, (U)from);
  // While the amend runs, code it calls meets the cell under amend: `::`
  // as its value, and 'type for another amend of it by name.
  *cell = GNULL;
  V res = 0, held = 0, r;
  if (!c && f != ASG) {
    I h = 1;
    r = d8q(cell, v, args, n, k, p, &h);
    if (h) {
      if (!r && und && *cell == GNULL) *cell = 0;
      return r;
    }
  }
  Guard gd(cell, !c);
  // A function (not a plain verb, which the update in place took or
  // declined before) at a key or row present of a keyed table, a dict,
  // a dict of rows or a table runs once, on the row or cell read, under the guard
  // as on the general route; its answer is then stored as by `:`, in
  // place where that takes it, else by the general route with a function
  // that answers it, so that f never runs twice.
  Kf kf;
  if (kin) {
    V nv;
    I s = ixil(v, path, f, y, &nv);
    if (s < 0) return ixpf(c, k, p), fback(cell, v);
    if (s && !ixgr(v, s) && ixipa(&v, path, nv, 0)) {
      mr(nv), ixpf(c, k, p);
      if (*cell && *cell != GNULL) mr(*cell);
      *cell = _r(v);
      return v;
    }
    // f of one argument: the general route is then the four arguments',
    // y the answer (or answers) and f answering it
    if (s && !(f = kf.f = ixkf(nv, s == 3 || !y, &kf.y))) return ixpf(c, k, p), fback(cell, v);
    if (kf.y) y = kf.y, n = 4;
  }
  if (c) {
    I o = 0;
    V it = f != ASG && k[c - 1] == 3 ? ixit(v, path, k, p, c, &o) : 0;
    if (it) {
      V nv = ixap(f, it, y);
      if (!nv) return ixpf(c, k, p), fback(cell, und ? 0 : v);
      r = ixst(v, path, k, p, 0, c, ASG, nv, &res);
      mr(nv);
    } else r = ixst(v, path, k, p, 0, c, f, y, &res);
  } else r = unplanned(v, path, f, y, n, &res, &held);
  V w = *cell;
  if (r) {
    if (held) mr(held);
    if (w && w != GNULL) mr(w);
    *cell = _r(r);
    return r;
  }
  V back = res ? res : held;
  if (back && held && res) mr(held);
  if (back && back != GNULL) {
    if (w && w != GNULL) mr(w);
    *cell = back;
  } else if (w == GNULL) *cell = und || !back ? 0 : back;
  return 0;
}

}  // namespace

// The names this amend meets at depth are noted in its own scope; a
// failure gives the global its attribute byte back.
V d8g(V *args, U n) {
  V x = args[0];
  if (shared_mode()) return mr(x), err0("noupdate");
  U g = gi(x);
  mr(x);
  if (gfull) {
    gfull = 0;
    return err0("limit");
  }
  // .[`g;();,;y], the join of the whole value: grown in place as g,:y
  // grows it, when the cell alone holds the value and no amend is under
  // way (whose notes would want the value before).
  if (n == 4 && args[2] == mp2(12) && tp(args[1]) == tLIST && !nx(args[1]) && !ixgs && !ixjr.depth) {
    V y = _r(args[3]);
    if (gv[g] && capp(&gv[g], y)) return _r(gv[g]);
    mr(y);
  }
  // One key or row of a table, keyed table or dict of rows, changed in
  // the cell, under the same conditions.
  if (n == 4 && !ixgs && !ixjr.depth && gv[g] && ixfo(args[2]) >= 0 && ixipa(&gv[g], args[1], args[3], ixfo(args[2])))
    return _r(gv[g]);
  bool kin = (n == 3 || n == 4) && !ixgs && !ixjr.depth && gv[g];
  IxAt s = ixat(gv[g]);
  IxJr &j = ixjt();
  J from = j.depth ? (J)j.top : -1;
  U m = ixjo(j);
  V r = d8n(args, n, g, from, kin);
  ixjc(j, m, r != 0);
  if (!r) ixab(&gv[g], s);
  return r;
}

// ---- g::@[g;i;f;y] and g::.[g;p;f;y] on a global g ----
// The amend reads g as a value, held then by the global too, so every
// column it writes would be copied.  Here the global's own reference goes
// to the update in place of a value (ixiv) that the amend of the value
// tries first: one key, row or cell by a plain verb, taken only where its
// outcome is known before anything is written and answering as the amend
// of the value does; the value held once changes where it lies, held
// elsewhere too it is copied along the levels written.  Anything ixiv
// declines goes the amend of the value, as before.  No language code runs
// meanwhile, so nothing can read the global half-changed.

namespace {

// a[0] the global's slot (an int atom), a[1..3] consumed.  The native is
// one of its lambda's constants, which `.` lists, so a call by hand may
// give anything as the slot: what is none is refused.
V sam(V *a, bool dot) {
  if (tp(a[0]) != tINTA || (U)ip(a[0]) >= NG) return et8(a, 4);
  U g = (U)ip(a[0]);
  V v = gv[g], r = 0;
  if (stklow()) r = es0();
  else if (!v) r = err0(su((I)(U)gk[g]));
  else if (!ixgs && !ixjr.depth && !shared_mode() && (r = ixiv(v, a[1], a[2], a[3], !dot))) {
    gv[g] = r;
    r = _r(r);
  } else {
    V b[4] = {_r(v), a[1], a[2], a[3]};
    r = dot ? d8(b, 4) : a8q(b, 4);
  }
  for (U j = 1; j < 4; j++) mr(a[j]);
  return r;
}

V sat(V g, V i, V f, V y) {
  V a[4] = {g, i, f, y};
  return sam(a, false);
}
V sdt(V g, V p, V f, V y) {
  V a[4] = {g, p, f, y};
  return sam(a, true);
}

}  // namespace

V samf(bool dot) {
  return anat(dot ? (void *)sdt : (void *)sat, 4);
}

}  // namespace zk
