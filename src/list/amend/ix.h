// ix.h: the machinery of indexed assignment shared by its drivers, the
// plan executor, the step-dict services and the `.` amend of globals.
//
// An amend plan is two arrays of at most IXL levels: a kind byte and a
// position word per level.  Kinds: 0 item of a list or vector; 1 value of
// a dict by key (the key count for a new key); 2 column of a table by name
// (the column count for a new one); 3 the rest of the path through the
// general amends (-1, or a table row); 4 new dict key at an inner level; 5
// new table column at an inner level; 6 one table cell (the row; the
// column's position is the next level's); 7 kind 4 followed by a last item
// level; 8 its table form; 9 a symbol vector of keys or column names, the
// position being the owned search result (an integer vector), released by
// whoever abandons the plan.
//
// Executor arguments (x, path, k, p, L, n, f, y, rescue): x the value at
// level L (consumed), path the whole index path (borrowed), n the number of
// planned levels, f the function (0 none, `:` assignment), y the value (0
// none), rescue 0 or a cell (holding 0) that receives x restored to its
// state before the call when the amend fails after taking it over.
#pragma once
#include "list/list.h"

namespace zk {

inline constexpr I IXL = 8;  // the most levels a plan holds

// ---- guard list of globals under amend (drive.cpp) ----
// A node lives in the frame of the guarded amend that pushed it: the cell
// being amended, the next node, whether the amend runs without a plan
// (flat) and whether it is a deep amend on the safe path.
struct IxG {
  V *slot;
  IxG *next;
  G flat, deep;
};
extern IxG *ixgs;
IxG *ixgf(V *slot);  // the node of slot, or nullptr
G ixgb();            // the flat bytes of every node combined

// ---- the drivers (drive.cpp); x the slot's value, taken over ----
extern thread_local V ixmk;  // the step dict ixcm is amending
V ixas(V x, V path, V y, I op, G *k, J *p, I levels, V *rescue);
V ixag(V *slot, V x, V path, V y, I op, G *k, J *p, I levels, I deep, V *rescue);
I ixcg(V *slot, V x, V path, V y, I op, G *k, J *p, I c);
I ixch(V *slot, V x, V path, V y, I op, I flag);
I ixhr(V *slot, V v, V path, J d, J n, bool deep, bool dotv);
I ixfh(V *slot, V x, V path, V y, I op, I deep);
I ixfd(V v, I depth);
V ixv2(I op, V old, V y);  // old borrowed, y borrowed (one more reference taken)
I ixcv(V *slot, V x, V path, V y, I op, I flags, G *k, J *p, I c, I gb);
I ixcm(V *slot, V x, V path, V y, I op, I flags, G *k, J *p, I c, I from);
// Whether a one-level amend of x by f and y runs in place by ixal without
// a rescue: x a list, vector or dict of them, and the safe rule of ixal.
bool ixfl1(V x, V f, V y);
I ixkk(V *slot, V x, V path, V y, I op, I flags, G *k, J *p);

// ---- keys or rows changed where they lie (kin.cpp) ----
// x[k]:y, x[k;`c]:y and their op forms (op a dyadic verb slot, 0 plain)
// on the value *slot holds, a table by row, a keyed table or a dict of
// rows by key, a dict or step dict at a key present (k one, or several
// rows or keys present; a new one by itself): true when done in
// place (on a copy of the levels written when another holds the value
// too), *slot holding the result; false with nothing changed when its
// outcome is not known beforehand (the general routes then take it).
// path and y borrowed.
bool ixip(V *slot, V path, V y, I op);
// The general routes alone, ixip and its kin declining every update: set
// only by the tests that compare the two routes.
extern thread_local bool ixgen;
// ixip for the @ and . amends, which make their target writable and so
// leave a step dict a plain dict, as their general routes do.
bool ixipa(V *slot, V path, V y, I op);
// The verb slot of f when it is a plain dyadic verb, else -1.
I ixfo(V f);
// f, a function other than a plain verb, applied once to the row or the
// cell of a key or row present that an update in place of x (a keyed
// table, a dict of rows, a table, or a plain dict at one level) at path
// writes, and y (0: f alone, as .[x;path;f] gives it): 1 with *nv
// its answer, to be stored as by `:`; 0 when the update in place would
// not take the path (nothing ran); -1 when reading or f failed, its
// error raised.  Several rows or keys present (a vector of rows, a table
// of keys, a vector of dict keys): f runs at each in turn, as the general
// route runs it, and 3 with *nv the list of its answers, one per row.
I ixil(V x, V path, V f, V y, V *nv);
// @[x;i;f;y] (one: a[1] is the one index i) or .[x;path;f;y], a = (x;
// path; f; y), by a function f other than a plain verb, where ixil
// applies: 1 done, a[0] the answer (x taken); 0 not taken, nothing ran;
// -1 f failed, x released, its error raised; 2 f ran and its answer goes
// by the general route: a[2] is the function answering it (the caller's
// to release), and where a[3] no longer is the y given, a[3] too (the
// answers of several rows), x still the caller's.  a[3] 0: f takes one
// argument (@[x;i;f], .[x;path;f]), and at 2 the route is the four
// arguments' with a[3] the answers, f answering its right side.
I ixlv(V *a, bool one);
// Whether the answers of several rows (ixil's 3) of x, a table or a dict
// of rows whose general column holds a 64-bit long at row 0, go by the
// general route: that route makes row 0 a long vector, and the int
// columns long from it, where a store by columns keeps them.
bool ixgr(V x, I s);
// A function of two arguments that answers nv (consumed) whatever it is
// given: f's answer, for the route that would apply f, which must not
// run it again.  many: nv is the answers of several rows (ixil's 3), and
// the function answers its right side, which *y becomes (nv): the
// general route gives each row its own.
V ixkf(V nv, bool many, V *y);
// @[x;i;f;y] (one: path is the one index i) or .[x;path;f;y] on x, a
// value the amend holds (consumed when taken): x changed, or its copy of
// the levels written where x is held elsewhere too, or 0 with nothing
// changed and x still the caller's.
V ixiv(V x, V path, V f, V y, bool one);

// ---- shared tests (plan.cpp) ----
bool ixir(V q, J m, J c);  // every item of integer vector or range q (m >= 1 items) in [0, c)
// Whether the tables k and q have the same names and columns of the same
// types: a search of q among k then answers a row per row of q.
bool ixsc(V k, V q);

// ---- the plan executor (exec.cpp) ----
V ixst(V x, V path, G *k, J *p, I L, I n, V f, V y, V *rescue);
V ixsl(V x, V path, G *k, J *p, I L, I n, V f, V y, V *rescue);
V ixtc(V x, V path, G *k, J *p, I L, I n, V f, V y, V *rescue);
V ixtv(V t, V path, J *p, I L, V f, V y, V *rescue);
V ixtd(V x, V path, I L, V f, V y, V *rescue);
I ixdc(V f, V y, I flag);
V ixgn(V x, V path, G *k, J *p, I L, I n, V f, V y, V *rescue, I tn);  // a new key or column, rolled back on failure
// Key and value (both consumed; value 0 after a failure) appended to the
// writable dict d (consumed): d, or 0 with d released.
V ixgw(V d, V key, V val);
V ixpi(V path, I L);         // item L of a path (the atom itself), a new reference
V ixrp(V path, I L);         // the path after its first L items, a new reference
V ixdt(V x, V rest, V f, V y);  // one level of the amend at depth: x consumed
// f (0: y stands) applied to a (consumed) and y (borrowed, 0 none) with the
// no-squeeze depth at 0.
V ixap(V f, V a, V y);

// ---- step dicts, old values and rollback (step.cpp) ----
I ixsk(V d, V index);
I ixsq(V d, V path, G *k, J *p, I n);
I ixs8(V d, V *args, U n, I nested, G *k, J *p, I levels);
V ixit(V x, V path, G *k, J *p, I n, I *owned);
V ixrr(V t, V path, I from, I n);
I ixna(V x, V path, G *k, J *p, I n);
V ixtr(V d, J n, int kt, G ka, int vt, G va, V sk, V sv);
V ixtn(V t, V path, G *k, J *p, I L, I n, V f, V y, V *rescue);

// ---- the amend at depth (dot.cpp) ----
// The projection that amends an item along rest (consumed): dt4 (y true)
// or dt3 over rest, the t forms ds4 / ds3 when t; called with the item, f
// and y.  0 when it cannot be made.
V dpj(V rest, bool y, bool t);

// ---- globals changed through names (glob.cpp) ----
// An amend that can reach other globals by name runs in a scope: d8g notes
// each global it amends inside an enclosing scope with its value before
// (one more reference, so the amend changes a copy).  A scope that fails
// puts back, newest first, every value noted since it opened, so a failing
// statement leaves the globals it wrote through names as they were; the
// outermost scope, when it succeeds, drops the notes.  Per thread; only a
// thread outside shared mode amends globals, so notes come from one.
//
// The notes: global slot g held old (0 for an undefined name) before a
// nested amend by name took it over.  The innermost scope's notes start
// at top; those of a scope that succeeded stay for the scope around it.
struct IxJn {
  U g;
  V old;
};
struct IxJr {
  IxJn *e;
  U n, cap, depth, top;
};
extern constinit thread_local IxJr ixjr;
// This thread's ixjr, found once: kept in a register across the amend a
// scope wraps, instead of a second call to the TLS resolver to close it.
ZK_INLINE IxJr &ixjt() {
  IxJr *j = &ixjr;
  asm("" : "+r"(j));
  return *j;
}
void ixjx(U m, bool ok);  // ixjc when there are notes to put back or drop

// Opens a scope in j (this thread's ixjr, read once by the caller around
// the amend): the mark to close it with.
ZK_INLINE U ixjo(IxJr &j) {
  U m = j.top;
  j.top = j.n, j.depth++;
  return m;
}
// Closes the innermost scope, rolled back unless ok.  The common scope
// noted nothing and holds no memory: it only unwinds.
ZK_INLINE void ixjc(IxJr &j, U m, bool ok) {
  if (j.n == j.top && (j.depth > 1 || !j.e)) {
    j.top = m, j.depth--;
    return;
  }
  ixjx(m, ok);
}

// ---- the `.` amend of globals by name (glob.cpp) ----
// The amend of the global named args[0] (consumed) in its own cell.
V d8g(V *args, U n);
// Get, apply and store in the cell of a global whose amend was not
// planned; *handled is 0 when it declines.  value consumed when handled.
V d8q(V *cell, V value, V *args, U n, G *k, J *p, I *handled);

// A value's attribute byte, with its type and count where it has one,
// taken before an amend (ixat); written back by ixab when the amend
// failed: what a failed amend leaves in the cell is that value again (on
// a copy, or made writable in place, which cleared it).  Nothing for an
// immediate or a value of another type or count.
struct IxAt {
  G a;
  int t;
  J n;
};
ZK_INLINE IxAt ixat(V x) {
  return x && heap(x) && hd(x)->attr ? IxAt{hd(x)->attr, tp(x), _n(x)} : IxAt{0, 0, 0};
}
ZK_INLINE void ixab(V *cell, IxAt s) {
  V w = *cell;
  if (s.a && w && heap(w) && tp(w) == s.t && _n(w) == s.n) hd(w)->attr = s.a;
}

// Whether x, with the non-empty rest of a path still to go, is an atom
// that indexing refuses to go into: any but a name (amended by name) or a
// function (applied), `::` aside.  An integer there would otherwise be
// applied to the rest of the path as a handle, running or writing its text.
ZK_INLINE bool ixha(V x, V rest) {
  int t = tp(x), rt = tp(rest);
  if (t < tINTA || t == tSYMA || (t >= tLAMBDA && t <= tNATIVE) || x == GNULL || rest == GNULL) return false;
  return rt >= tINTA || _n(rest);
}

// The first n items of x (consumed), brought back to type t and attribute
// a after a rollback (store.cpp).
V trim(V x, J n, int t, G a);

}  // namespace zk
