// insert.cpp: rows into tables and keyed tables, keying a table by its
// first columns, and the four-argument ? and ! handed to the modules.
//
// Names: ins2 the insert verb (dyadic slot 30); insv its body on a value;
// insg insert into the global table a symbol names, icell the global's
// cell when the rows may be joined there; insS / inss the dispatcher for
// what the fast path does not take; insc the column-class test of the fast
// path; insx / insl the general insert (a lambda of the language checks
// the rows, the join is made here); tjoin / kput the joins of checked rows
// onto a table / keyed table (kpos, in join.cpp, the keys' positions); qins the
// builtin ins (the insert verb as a value); exck n!table; ins / bng the
// n-adic ? and !.
//
// By name, the rows are joined in the global's cell: a table its cell
// alone holds grows where it lies, as x,:y grows it, and a keyed table's
// keys' index is extended, so an insert costs the rows it adds.  Every
// check runs before anything is written, and the joins that grow in place
// decline, with nothing changed, where they would not make what the
// copying join makes; a value held elsewhere too is copied, not changed.
//
// The fast path compares symbol ids and insert classes only and makes one
// `,` join: an integer column takes any integer width (the join widens),
// but never a float, char or symbol; temporal columns are class 0 and always
// go to the lambda, which compares type letters.  Every lambda is compiled
// once per process into its own slot (ki) and reused.
#include <cstring>
#include "core/err.h"
#include "core/sym.h"
#include "eval/eval.h"
#include "list/amend/ix.h"
#include "list/list.h"
#include "num/num.h"
#include "order/order.h"
#include "table/table.h"

namespace zk {

namespace {

// Insert class by the type code's low six bits: 1 integer, 2 float, 3 char,
// 4 symbol, 0 anything else (temporal types included).
constexpr struct Q {
  G c[64] = {};
  constexpr Q() {
    for (int t = 2; t <= 7; t++) c[t] = 1;
    c[20] = c[21] = 1;
    c[8] = c[22] = 2;
    c[9] = c[23] = 3;
    c[10] = c[24] = 4;
  }
} insQ;

ZK_INLINE int qc(int t) { return insQ.c[t & 63]; }
ZK_INLINE bool tmpa(int t) { return t >= tDATEA && t <= tTSPANA; }

// The temporal atom type of a general-list column's first item, else 0.
int ltmp(V c) {
  if (tp(c) != tLIST || !nx(c)) return 0;
  int t = tp(PA(c)[0]);
  return tmpa(t) ? t : 0;
}

// Same column names: the same object, or equal symbol ids in order.
bool samen(V a, V b) {
  if (a == b) return true;
  return tp(a) == tSYM && tp(b) == tSYM && nx(a) == nx(b) &&
         !memcmp(PI(a), PI(b), (size_t)nx(a) * 4);
}

// The values v of a row dict (names already matched) fit the columns cs:
// 1 yes, 0 the dispatcher decides.
bool rowfit(V cs, V v) {
  U n = nx(cs);
  if (tp(v) == tLIST) {
    if (nx(v) != n) return false;
    for (U i = 0; i < n; i++) {
      V c = PA(cs)[i], w = PA(v)[i];
      int t = tp(c), tw = tp(w);
      if (t != tLIST) {
        if (!qc(t) || qc(t) != (isatom(tw) ? qc(tw) : 0)) return false;
      } else if (int a = ltmp(c)) {
        if (tw != a) return false;
      }
    }
    return true;
  }
  int q = heap(v) && tp(v) < tTABLE ? qc(tp(v)) : 0;
  if (!q || _n(v) != n) return false;
  for (U i = 0; i < n; i++) {
    V c = PA(cs)[i];
    if (tp(c) == tLIST ? ltmp(c) != 0 : qc(tp(c)) != q) return false;
  }
  return true;
}

// The keyed table x and y, a keyed table with exactly x's key and value
// columns, as one: 'insert when a key of y is already in x or comes twice
// in y (a keyed table has one row per key).  With c, the global's cell
// that holds x, the rows are joined there, in place where kapp takes them;
// without, onto a copy of x's top level, where kapp takes them.
V kput(V x, V y, V *c = 0) {
  V xk = PA(x)[0], xv = PA(x)[1], yk = PA(y)[0], yv = PA(y)[1];
  if (_n(y)) {
    V p = kpos(xk, _r(yk)), q = p ? kpos(yk, _r(yk)) : 0;
    if (!q) {
      if (p) mr(p);
      return mr(y), (V)0;
    }
    bool hit = false;
    for (U i = 0, c = nx(p); i < c && !hit; i++) hit = PL(p)[i] != NJ || PL(q)[i] != (J)i;
    mr(p), mr(q);
    if (hit) return err1(y, "insert");
  }
  if (c && kapp(c, y)) return _r(*c);
  if (!c) {  // onto a copy of x's top level: the keys' index goes with it
    V h = _r(x);
    if (kapp(&h, y)) return h;
    mr(h);
  }
  V k = cat(xk, _r(yk));
  if (!k) return mr(y), (V)0;
  V v = cat(xv, _r(yv));
  mr(y);
  if (!v) return mr(k), (V)0;
  return am(k, v);
}

// Is every id of the symbol vector a among those of b or c (c may be 0)?
bool sub(V a, V b, V c) {
  if (tp(a) != tSYM || tp(b) != tSYM || (c && tp(c) != tSYM)) return false;
  auto in = [](V l, I s) {
    for (U j = 0, m = l ? nx(l) : 0; j < m; j++)
      if (PI(l)[j] == s) return true;
    return false;
  };
  for (U i = 0, n = nx(a); i < n; i++)
    if (!in(b, PI(a)[i]) && !in(c, PI(a)[i])) return false;
  return true;
}

// No rows for the keyed table x from rows named by the symbol vectors a
// and b (b may be 0) that pass the insert lambda's name checks (every
// name a column of x, every key column of x named): x is the answer.  The
// lambda itself would refuse them with `insert, as the test it makes for
// keys already present, |/ of an empty vector, is -0W and true.
bool none(V x, V a, V b) {
  V kn = PA(PA(x)[0])[0], vn = PA(PA(x)[1])[0];
  return sub(a, kn, vn) && (!b || sub(b, kn, vn)) && sub(kn, a, b);
}

// A positional row list that the lambda flips into a table of no rows:
// every item an atom (which the flip extends to the columns' length) or a
// list or vector without items, and at least one such list.
bool cols0(V y) {
  if (tp(y) != tLIST) return false;
  bool col = false;
  for (U i = 0, n = nx(y); i < n; i++) {
    V c = PA(y)[i];
    int t = tp(c);
    if (t >= tINTA) continue;
    if (t >= tTABLE || _n(c)) return false;
    col = true;
  }
  return col;
}

// Items from i0 of the positional rows y against the columns cs: -1 when
// some item is not one cell of its column; else 1 when some cell is not an
// atom.  A cell of a general-list column has the depth of one of its items
// (a string in a column of strings, where a one-char string is an atom);
// of an empty general-list column, a string.  Any other non-atom is a
// column of rows.
int cells(V cs, V y, U i0) {
  int r = 0;
  for (U i = 0, n = nx(cs); i < n; i++) {
    V c = PA(cs)[i], w = PA(y)[i0 + i];
    if (tp(w) >= tINTA) continue;
    if (tp(c) != tLIST) return -1;
    if (nx(c) ? !cdep(c, dep(w), false) : tp(w) != tCHR) return -1;
    r = 1;
  }
  return r;
}

// The positional rows y (consumed, count checked) as the row dict of the
// column names when they are one row holding a cell that is not an atom
// (a string into a column of strings): flipped, they would be a row per
// character.  Otherwise y itself.
V row1(V x, V y) {
  if (tp(y) != tLIST) return y;
  bool kx = tp(x) == tDICT;
  V t = kx ? PA(x)[0] : x;
  int a = cells(PA(t)[1], y, 0), b = kx ? cells(PA(PA(x)[1])[1], y, nx(PA(t)[1])) : 0;
  if (a < 0 || b < 0 || !(a | b)) return y;
  V n = kx ? cat(PA(t)[0], _r(PA(PA(x)[1])[0])) : _r(PA(t)[0]);
  if (!n) return mr(y), (V)0;
  return am(n, y);
}

}  // namespace

bool insc(V tc, V sc) {
  for (U i = 0, n = nx(tc); i < n; i++) {
    V c = PA(tc)[i], s = PA(sc)[i];
    int t = tp(c);
    if (t != tLIST) {
      if (!qc(t) || qc(tp(s)) != qc(t)) return false;
    } else if (int a = ltmp(c)) {
      if (tp(s) != tLIST) return false;
      for (U j = 0, m = nx(s); j < m; j++)
        if (tp(PA(s)[j]) != a) return false;
    }
  }
  return true;
}

namespace {

// The rows y (consumed) that passed insert's checks joined onto the plain
// table x: with c, the global's cell that holds x, in place where x,:y
// would join them there (amortised constant time a row).
V tjoin(V x, V y, V *c) { return c && capp(c, y) ? _r(*c) : cat(x, y); }

// The general insert: the lambda checks the rows and answers them as x's
// rows (a table of x's columns; for a keyed x a keyed table of its key and
// value columns, keys not repeated), or a symbol that names the error; x
// is joined with them here, in c when given (see tjoin).  The lambda reads
// t's columns by name from a dict of them (u): the join of a keyed table's
// two flipped halves would copy every column, and is kept only where a
// value column repeats a key's name, which that join makes one.
V insl(V x, V y, V *c) {
  static V s;
  V r = k2(&s,
           "{[t;r]x:{$[#y;x@&(#y)=y?x;x]};q:`m=@t;k:$[q;!!t;0#`];"
           "u:$[q;$[(#k)>#x[k;v:!+.t];(+!t),+.t;(k,v)!(.+!t),.+.t];+t];c:!u;"
           "r:$[|/`m`M=@r;r;&/{(\"a\"<*$@x)&~`m=@x}'r;c!r;+c!r];e:(`m=@r)&~`M=@!r;"
           "s:$[`M=@r;r;e;,r;+(+!r),+.r];d:!s;m:x[c;d];$[#x[d;c];`mismatch;#j:x[m;x[m;k]];*j;"
           "(#s)&~&/{$[`A=@x;$[#x;$[$[|/`d`t`n=@*x;&/(@*x)=@'x;0];&/(@*x)=@'y;1];1];(@x)~@y]}'"
           "[u d;(+s)d];`type;[s:c#$[#m;+(+s),m!{x@y#0N}[;#s]'u m;s];$[q;$[|/(!#j)>j?j:k#s;`insert;"
           "j!x[c;k]#s];s]]]}",
           x, y);
  if (!r) return 0;
  if (tp(r) == tSYMA) return err0(su(ip(r)));
  return keyed(x) ? kput(x, r, c) : tjoin(x, r, c);
}

V insv(V x, V y, V *c);

V inss(V x, V y, V *c) {
  if (!heap(x) || !heap(y)) return cat(x, y);
  int tx = tp(x), ty = tp(y);
  bool kx = keyed(x), ky = keyed(y);
  // A dict keyed by a table that is not a keyed table (its values no
  // table of the keys' length) is no rows: the lambda would flatten it as
  // a keyed table and fail part way.
  if (ty == tDICT && !ky && tp(PA(y)[0]) == tTABLE) return et(y);
  if (tx != tTABLE && !kx) return cat(x, y);
  J b;
  if (kx) {
    V xk = PA(x)[0], xv = PA(x)[1];
    if (ky) {
      V yk = PA(y)[0], yv = PA(y)[1];
      if (mtc_(PA(yk)[0], PA(xk)[0]) && mtc_(PA(yv)[0], PA(xv)[0]) &&
          (!_n(y) || (insc(PA(xk)[1], PA(yk)[1]) && insc(PA(xv)[1], PA(yv)[1]))))
        return kput(x, y, c);
      if (!_n(y) && none(x, PA(yk)[0], PA(yv)[0])) return mr(y), _r(x);
      return insl(x, y, c);
    }
    if (ty == tTABLE && !_n(y) && none(x, PA(y)[0], 0)) return mr(y), _r(x);
    if (ty == tDICT || ty == tTABLE) return insl(x, y, c);
    if (ty >= 20) return cat(x, y);
    b = (J)nx(PA(xk)[0]) + nx(PA(xv)[0]);
  } else {
    if (ky) return et(y);  // a keyed table into a plain one
    if (ty == tDICT || ty == tTABLE) return insl(x, y, c);
    if (ty >= 20) return cat(x, y);
    b = nx(PA(x)[0]);
  }
  J n = _n(y);
  if (!n) return cat(x, y);
  if (n != b) return el(y);
  if (kx && cols0(y)) return mr(y), _r(x);
  if (!(y = row1(x, y))) return 0;
  return insl(x, y, c);
}

// The insert verb on a value x (borrowed): the grown table, or x's
// answer otherwise.  With c, the global's cell that holds x, the rows are
// joined there where they can be (the answer is then the cell's value).
V insv(V x, V y, V *c) {
  if (tp(x) == tTABLE && heap(y)) {
    V cn = PA(x)[0], cs = PA(x)[1];
    int ty = tp(y);
    if (ty == tDICT)
      return samen(cn, PA(y)[0]) && rowfit(cs, PA(y)[1]) ? tjoin(x, y, c) : inss(x, y, c);
    if (ty == tTABLE && samen(cn, PA(y)[0]) && (!_n(y) || insc(cs, PA(y)[1])))
      return tjoin(x, y, c);
  }
  return inss(x, y, c);
}

// The cell of the global named x when insert by name may join into it
// where it lies: x names a table or keyed table, `insert` is the insert
// verb itself (the lambda of insg would call whatever it is), the name is
// the one its read and its assignment both reach, and no amend is under
// way (whose notes would want the value before) nor other threads.
V *icell(V x) {
  if (shared_mode() || ixgs || ixjr.depth) return 0;
  static const U ig = [] {
    G g = tl.groot;
    tl.groot = 1;  // the lambda binds to the root name
    V n = as(us("insert"));
    U i = gi(n);
    mr(n);
    tl.groot = g;
    if (gfull) gfull = 0, i = NG;  // no slot left: the lambda's route always
    return i;
  }();
  if (ig == NG || gv[ig] != imm(tDYAD, 30)) return 0;
  U i = gi(x);
  if (gfull) return gfull = 0, (V *)0;
  V v = gv[i];
  if (gk[i] != gkk(x) || !v || v == GNULL || (tp(v) != tTABLE && !keyed(v))) return 0;
  return &gv[i];
}

}  // namespace

V insx(V x, V y) { return insl(x, y, 0); }

V insS(V x, V y) { return inss(x, y, 0); }

// By name: the global's value grows where it lies (held by its cell
// alone, it is not copied); a failing insert leaves it as it was.  The
// answer is the new rows' indices, n+!(#t)-n.
V insg(V x, V y) {
  static V s;
  V *c = icell(x);
  if (!c) return k2(&s, "{[t;r]n:#v:. t;.[t;();:;v insert r];n+!(#. t)-n}", x, y);
  V n = len(_r(*c));
  if (!n) return mr(y), (V)0;
  V r = insv(*c, y, c);
  if (!r) return mr(n), (V)0;
  if (r == *c) mr(r);
  else {
    V o = *c;
    *c = r;
    mr(o);
  }
  V m = len(_r(*c));
  V a = m ? sub(m, _r(n)) : 0;
  if (m) mr(m);
  V i = a ? til(a) : 0;
  V w = i ? add(n, i) : 0;
  mr(n);
  return w;
}

V ins2(V x, V y) {
  if (!heap(x)) return tp(x) == tSYMA ? insg(x, y) : insS(x, y);
  return insv(x, y, 0);
}

V qins(V x) {
  mr(x);
  return imm(tDYAD, 30);
}

V exck(V n, V t) {
  static V s;
  return k2(&s, "{$[x;xkey[x#cols unkey y;unkey y];unkey y]}", n, t);
}

namespace {
// The four-argument form: the first argument moves, the others gain a
// reference, and the modules' function answers unchanged.
V fsel(V *slot, const char *text, V *a) {
  V b[4] = {a[0], _r(a[1]), _r(a[2]), _r(a[3])};
  return k8(slot, text, b, 4);
}
}  // namespace

V ins(V *a, U n) {
  static V s;
  if (n == 3) return ins3(a[0], a[1], a[2]);
  if (n == 4) return fsel(&s, "{[t;c;b;a]qfsel[t;c;b;a]}", a);
  return no8(a, n);
}

V bng(V *a, U n) {
  static V s;
  if (n == 4) return fsel(&s, "{[t;c;b;a]qfupd[t;c;b;a]}", a);
  return no8(a, n);
}

}  // namespace zk
