// asof.cpp: the index kernels of the modules' as-of joins.  The modules
// group the right table by key (equal keys in consecutive rows, times
// ascending inside each run) and call:
//   wjbC  `wjb: the run (lo; hi) of every left key in the right key rows,
//         or the shared empty list (not handled) when the rows are not
//         grouped, a key column is of no width class, or a position would
//         not fit 32 bits
//   ajc   `aj: per left row the last right row of its run whose time is
//         not after the left time, 0N when none
//   ajsC  `ajs: 1 when the fast as-of path's precondition holds (times
//         ascend inside every key run, no key in two runs), else 0
// Helpers: tjs (two time columns comparable), tkey (a time column as long
// order keys; float mode maps bit patterns so signed order is float order,
// NaN lowest, the zeros one key), wjbgv (item i of a key column by width
// class: 0 byte/char, 1 short, 2 int, 3 long, all signed; 4 symbol,
// unsigned).
//
// The as-of cache: 4096 slots by the multiplicative hash of lo; a slot
// remembers the last left time seen for that run and the first right row
// after it, so a left table sorted by time within each key costs a short
// forward scan per row (at most 64 rows before a binary search).  Every
// position is 64 bits.  A cached position is used only while it lies
// inside the row's run: rows sharing a lo but not a hi never read outside
// their own run.
//
// Above 131,071 left rows the left rows are split into equal slices over
// the pool, each worker with a cache of its own on the C heap; the answer
// does not depend on the split, since a cache only shortens searches.
//
// wjb splits over the pool from wjbcut rows of both sides: the dense
// path's range, runs and lookups, the hash path's lookups (its run build
// stays serial).  Run numbers are counted per slice, so every split gives
// the serial answer.
#include <atomic>
#include <cstdlib>
#include "core/err.h"
#include "core/pool.h"
#include "core/sym.h"
#include "num/ari.h"
#include "num/num.h"
#include "table/table.h"

namespace zk {

J jrmax = (J)1 << 31;
J ajcut = 131071;
J wjbcut = 262144;

// ---- time columns ----
bool tjs(V a, V b) {
  I ka = tjk(a), kb = tjk(b);
  if (ka < 0 || kb < 0) return false;
  return ka == kb || ka == 1 || kb == 1 || (ka <= 1 && kb <= 1);
}

// Float bits to an order key: both zeros 0, every NaN one above 0N,
// negatives with their magnitude bits flipped.
static inline J fkey(UJ b) {
  if ((b << 1) == 0) return 0;
  if ((b << 1) > 0xFFE0000000000000ull) return NJ + 1;
  return (J)b < 0 ? (J)(b ^ 0x7FFFFFFFFFFFFFFFull) : (J)b;
}

V jlong(V x) {
  if (tp(x) == tRANGE && !(x = gZ(x))) return 0;
  return ct(tLONG, x);
}

V tkey(V x, bool fl) {
  if (tp(x) == tRANGE && !(x = gZ(x))) return 0;
  if (!(x = fl ? cF(x) : ct(tLONG, x))) return 0;
  if (!heap(x) || tp(x) != (fl ? tFLT : tLONG)) return et(x);
  if (!fl) return x;
  x = mut(x);
  J *p = PL(x);
  for (U i = 0, n = nx(x); i < n; i++) p[i] = fkey((UJ)p[i]);
  hd(x)->type = tLONG;
  return x;
}

int wjcls(int t) {
  switch (t) {
    case tBYTE: case tCHR: return 0;
    case tSHORT: return 1;
    case tINT: return 2;
    case tLONG: return 3;
    case tSYM: return 4;
    default: return -1;
  }
}

J wjbgv(V c, int k, U i) {
  switch (k) {
    case 0: return P<int8_t>(c)[i];
    case 1: return P<int16_t>(c)[i];
    case 2: return PI(c)[i];
    case 3: return PL(c)[i];
    default: return (J)P<U>(c)[i];
  }
}

// ---- aj ----
namespace {
constexpr UJ KH = 0x9E3779B97F4A7C15ull;
constexpr int NS = 4096;

struct Ac {  // one cache: run start, left time, first right row after it
  J *lo, *t, *p;
};


struct Aj {
  const J *rk, *lk, *lo, *hi;
  J *r;
  J nr;
  U n;
  int W;
  Ac c[PL_MAX];
};

void ajrows(const Aj &a, Ac c, U b, U e) {
  const J *rk = a.rk;
  for (U i = b; i < e; i++) {
    J lo = a.lo[i], hi = a.hi[i], t = a.lk[i];
    if (lo < 0 || lo >= hi || hi > a.nr) {  // 0N is negative too
      a.r[i] = NJ;
      continue;
    }
    U s = jslot(lo);
    J p;
    if (c.lo[s] == lo && t >= c.t[s] && c.p[s] <= hi) {
      p = c.p[s];
      J lim = hi - p <= 64 ? hi : p + 64;
      while (p < lim && rk[p] <= t) p++;
      if (p == lim && lim < hi) p = jub(rk, p, hi, t);
    } else {
      p = jub(rk, lo, hi, t);
    }
    a.r[i] = p > lo ? p - 1 : NJ;
    c.lo[s] = lo, c.t[s] = t, c.p[s] = p;
  }
}

void ajtask(void *ctx, int w) {
  Aj &a = *(Aj *)ctx;
  U b = (U)((UJ)a.n * (UJ)w / (UJ)a.W), e = (U)((UJ)a.n * (UJ)(w + 1) / (UJ)a.W);
  ajrows(a, a.c[w], b, e);
}

void acinit(Ac c) {
  for (int s = 0; s < NS; s++) c.lo[s] = -1;
}

// Split over the pool; false when a worker's cache cannot be had.
bool ajpar(Aj &a, int W) {
  a.W = W;
  int got = 0;
  for (; got < W; got++) {
    void *m = aligned_alloc(64, 3 * NS * 8);
    if (!m) break;
    a.c[got] = {(J *)m, (J *)m + NS, (J *)m + 2 * NS};
    acinit(a.c[got]);
  }
  if (got == W) par_run(W, ajtask, &a);
  for (int w = 0; w < got; w++) free(a.c[w].lo);
  return got == W;
}

// A time column after tjn, chars to their codes when cc.
V ajt(V x, bool cc) {
  V r = tjn(x);
  if (cc && tp(r) == tCHR) r = ucb(r);
  return r;
}

bool isflt(V x) { return tp(x) == tFLT; }

}  // namespace

V ajc(V x) {
  if (tp(x) != tLIST || nx(x) != 4) return et(x);
  V *a = PA(x);
  if (!tjs(a[0], a[1])) return et(x);
  if (!heap(a[1]) || tp(a[1]) > tTSPAN) return et(x);
  // A range of positions of another count than the left rows fails here,
  // before anything is materialised: !2000000000 would otherwise be made
  // in full only to be refused.
  J nl = _n(a[1]);
  for (int k = 2; k < 4; k++)
    if (tp(a[k]) == tRANGE && _n(a[k]) != nl) return el(x);
  V rt = ajt(a[0], true), lt = 0, lo = 0, hi = 0, r = 0;
  bool rc = tp(a[0]) == tCHR;
  lt = ajt(a[1], rc);
  bool fl = isflt(rt) || isflt(lt);
  rt = tkey(rt, fl);
  lt = rt ? tkey(lt, fl) : (mr(lt), (V)0);
  if (!lt) {
    if (rt) mr(rt);
    mr(x);
    return 0;
  }
  lo = jlong(_r(a[2]));
  hi = lo ? jlong(_r(a[3])) : 0;
  if (!hi) {
    if (lo) mr(lo);
    mr(rt), mr(lt), mr(x);
    return 0;
  }
  U n = nx(lt);
  int tl_ = tp(lo), th = tp(hi);
  if ((tl_ != tLONG && tl_ != tLONGA) || (th != tLONG && th != tLONGA)) {
    mr(rt), mr(lt), mr(lo), mr(hi);
    return et(x);
  }
  if (tl_ != tLONG || th != tLONG || nx(lo) != n || nx(hi) != n) {  // an atom has no items
    mr(rt), mr(lt), mr(lo), mr(hi);
    return el(x);
  }
  r = aL(n);
  Aj j{PL(rt), PL(lt), PL(lo), PL(hi), PL(r), (J)nx(rt), n, 1, {}};
  int W = par_thread_count();
  bool done = (J)n > ajcut && W > 1 && ajpar(j, W);
  if (!done) {
    UJ off = tl.a_off;
    void *ch = tl.a_over;
    J *m = (J *)arena_alloc(3 * NS * 8);
    if (m) {
      Ac c{m, m + NS, m + 2 * NS};
      acinit(c);
      ajrows(j, c, 0, n);
    }
    arena_release(off, ch);
    if (!m) {
      mr(r);
      r = eo0();
    }
  }
  mr(rt), mr(lt), mr(lo), mr(hi), mr(x);
  return r;
}

// ---- ajs ----
namespace {
// Whether rows j - 1 and j differ in any key column: floats by value with
// NaN equal to NaN and the zeros equal, the rest by stored bytes.
bool kdiff(const V *k, U nk, U j) {
  for (U c = 0; c < nk; c++) {
    V x = k[c];
    switch (tp(x)) {
      case tFLT: {
        F a = PF(x)[j - 1], b = PF(x)[j];
        if (a != b && !(a != a && b != b)) return true;
        break;
      }
      default: {
        int w = Tw[tp(x)];
        if (w == 3 ? P<G>(x)[j - 1] != P<G>(x)[j]
            : w == 4 ? P<uint16_t>(x)[j - 1] != P<uint16_t>(x)[j]
            : w == 5 ? P<U>(x)[j - 1] != P<U>(x)[j]
                     : P<UJ>(x)[j - 1] != P<UJ>(x)[j])
          return true;
      }
    }
  }
  return false;
}

// The hash of the key tuple at row j; temporal columns add nothing.
UJ khash(const V *k, U nk, U j) {
  UJ g = 0x14650fb0739d0383ull;
  for (U c = 0; c < nk; c++) {
    V x = k[c];
    int t = tp(x);
    UJ v;
    switch (t) {
      case tBYTE: case tCHR: v = P<G>(x)[j] * KH; break;
      case tSHORT: v = P<uint16_t>(x)[j] * KH; break;
      case tINT: case tSYM: v = (UJ)P<U>(x)[j] * KH; break;
      case tLONG: v = P<UJ>(x)[j] * KH; break;
      case tFLT: {
        F f = PF(x)[j];
        UJ b;
        memcpy(&b, &f, 8);
        v = f != f ? 0x9f58000000000000ull : f == 0 ? 0 : b * KH;
        break;
      }
      default: v = 0;
    }
    g = (g ^ v) * 0x100000001b3ull;
  }
  return g ? g : 1;
}

// Time of row i as a signed order value; the list case checks its items.
struct Tc {
  V x;
  int t, t0;
};
ZK_INLINE bool tget(const Tc &c, U i, J *v) {
  V x = c.x;
  switch (c.t) {
    case tBYTE: *v = P<int8_t>(x)[i]; return true;
    case tSHORT: *v = P<int16_t>(x)[i]; return true;
    case tINT: case tDATE: case tTIME: case tMINUTE: case tSECOND: case tMONTH: *v = PI(x)[i]; return true;
    case tLONG: case tTSTAMP: case tTSPAN: *v = PL(x)[i]; return true;
    case tCHR: *v = P<G>(x)[i]; return true;
    case tFLT: *v = fkey(P<UJ>(x)[i]); return true;
    default: {  // general list of temporal atoms of the first item's type
      V a = PA(x)[i];
      if (tp(a) != c.t0) return false;
      *v = heap(a) ? PL(a)[0] : ip(a);
      return true;
    }
  }
}

// An atom's truth by its value; anything else is unset.
bool flagv(V f) {
  int t = tp(f);
  if (t < tINTA) return false;
  if (!heap(f)) return ip(f) != 0;
  if (t == tFLTA) return PF(f)[0] != 0;
  if (t == tLONGA || t == tTSTAMPA || t == tTSPANA) return PL(f)[0] != 0;
  return true;
}

V ajs1(V x) {
  V *a = PA(x);
  U na = nx(x);
  const V *k = tp(a[0]) == tLIST ? PA(a[0]) : nullptr;
  U nk = k ? nx(a[0]) : 0;
  bool flag = na == 3 && flagv(a[2]);
  V tm = a[1];
  int tt = tp(tm);
  if (tt < tLIST || tt > tTSPAN) return al(0);
  J n = tt == tRANGE ? PL(tm)[1] - PL(tm)[0] : (J)nx(tm);
  if (n < 2 || (tt == tRANGE && !nk)) return al(1);
  for (U c = 0; c < nk; c++) {
    int t = tp(k[c]);
    if (t < tBYTE || t > tTSPAN || (J)nx(k[c]) != n) return al(0);
  }
  if (tt == tSYM || tt == tBOOL) return al(0);
  Tc tc{tm, tt, tt == tLIST ? tp(PA(tm)[0]) : 0};
  if (tt == tLIST && (tc.t0 < tDATEA || tc.t0 > tTSPANA)) return al(0);
  UJ v = 1;
  J prev = 0, cur;
  if (tt != tRANGE && !tget(tc, 0, &prev)) return al(0);
  for (U j = 1; j < (U)n; j++) {
    bool s = nk && kdiff(k, nk, j);
    v += s;
    if (tt == tRANGE) continue;
    if (!tget(tc, j, &cur)) return al(0);
    if (!s && cur < prev) return al(0);
    prev = cur;
  }
  if (!nk || flag) return al(1);
  if (v > 4194304 || (n > 1023 && v > (UJ)n / 4)) return al(0);
  UJ w = 8;
  while (w < 2 * v) w <<= 1;
  UJ off = tl.a_off;
  void *ch = tl.a_over;
  UJ *h = (UJ *)arena_alloc(w * 8);
  bool ok = h != nullptr;
  if (ok) {
    memset(h, 0, w * 8);
    for (U j = 0; ok && j < (U)n; j++) {
      if (j && !kdiff(k, nk, j)) continue;
      UJ g = khash(k, nk, j), s = g & (w - 1);
      while (h[s] && h[s] != g) s = (s + 1) & (w - 1);
      if (h[s] == g) ok = false;
      h[s] = g;
    }
  }
  arena_release(off, ch);
  return al(ok);
}
}  // namespace

V ajsC(V x) {
  if (tp(x) != tLIST || nx(x) < 2 || nx(x) > 3) return et(x);
  V r = ajs1(x);
  mr(x);
  return r;
}

// ---- wjb ----
namespace {
struct Wk {  // key columns of one side: data, width class
  V c[16];
  int k[16];
  U n;
};

ZK_INLINE bool wjeq(const Wk &a, U i, const Wk &b, U j, U nk) {
  for (U c = 0; c < nk; c++)
    if (wjbgv(a.c[c], a.k[c], i) != wjbgv(b.c[c], b.k[c], j)) return false;
  return true;
}

ZK_INLINE UJ wjh(const Wk &a, U i, U nk) {
  UJ g = 0x14650fb0739d0383ull;
  for (U c = 0; c < nk; c++) g = (g ^ (UJ)wjbgv(a.c[c], a.k[c], i) * KH) * 0x100000001b3ull;
  return g ? g : 1;
}

// Row j > 0 starts a new run.
ZK_INLINE bool wjnew(const Wk &r, U j, U nk) { return !wjeq(r, j - 1, r, j, nk); }

V lh2(J *&lo, J *&hi, U n) {
  V a = aL(n), b = aL(n);
  lo = PL(a), hi = PL(b);
  return aA2(a, b);
}

// Slice w of W over n rows.
ZK_INLINE U wsl(U n, int w, int W) { return (U)((UJ)n * (unsigned)w / (unsigned)W); }

// The dense path's job: the right keys split into slices for the range and
// the runs, the left keys for the lookups.  Slice w counts the runs that
// start in it, so run numbers are the serial ones; a key's table entry
// goes from -1 to its run by compare-and-swap, and a second run of a key
// finds it taken.  The result does not depend on the split.
template <class T> struct Wd {
  const T *rk, *lk;
  U nr, nl;
  int W;
  J mn;
  UJ rg;
  I *tab;
  U *st, *en;
  J *lo, *hi;
  J mns[PL_MAX], mxs[PL_MAX];
  U nrs[PL_MAX + 1];  // runs starting before slice w
  bool two[PL_MAX];
};

template <class T> void wdmm(void *c, int w) {
  Wd<T> &d = *(Wd<T> *)c;
  U b = wsl(d.nr, w, d.W), e = wsl(d.nr, w + 1, d.W);
  J mn = d.rk[0], mx = d.rk[0];
  for (U j = b; j < e; j++) mn = (J)d.rk[j] < mn ? (J)d.rk[j] : mn, mx = (J)d.rk[j] > mx ? (J)d.rk[j] : mx;
  d.mns[w] = mn, d.mxs[w] = mx;
}

template <class T> void wdcount(void *c, int w) {
  Wd<T> &d = *(Wd<T> *)c;
  U b = wsl(d.nr, w, d.W), e = wsl(d.nr, w + 1, d.W), n = 0;
  for (U j = b; j < e; j++) n += !j || d.rk[j] != d.rk[j - 1];
  d.nrs[w + 1] = n;
}

template <class T> void wdruns(void *c, int w) {
  Wd<T> &d = *(Wd<T> *)c;
  U b = wsl(d.nr, w, d.W), e = wsl(d.nr, w + 1, d.W), u = d.nrs[w];
  bool two = false;
  for (U j = b; j < e; j++) {
    if (j && d.rk[j] == d.rk[j - 1]) continue;
    if (u) d.en[u - 1] = j;
    d.st[u] = j;
    std::atomic_ref<I> a(d.tab[(UJ)(J)d.rk[j] - (UJ)d.mn]);
    I x = -1;
    two |= !a.compare_exchange_strong(x, (I)u, std::memory_order_relaxed);
    u++;
  }
  d.two[w] = two;
}

template <class T> void wdleft(void *c, int w) {
  Wd<T> &d = *(Wd<T> *)c;
  for (U i = wsl(d.nl, w, d.W), e = wsl(d.nl, w + 1, d.W); i < e; i++) {
    UJ u = (UJ)(J)d.lk[i] - (UJ)d.mn;
    I x = u <= d.rg ? d.tab[u] : -1;
    d.lo[i] = x < 0 ? NJ : d.st[x];
    d.hi[i] = x < 0 ? NJ : d.en[x];
  }
}

// Tasks for a join of nr right and nl left rows: the pool's threads from
// wjbcut rows on, else one.
int wjtasks(U nr, U nl) {
  int W = par_thread_count();
  W = W > PL_MAX ? PL_MAX : W;
  return (J)nr + (J)nl >= wjbcut && W > 1 ? W : 1;
}

// One key column whose range spans at most 4,194,304 values: a direct
// table of run numbers.  Returns the answer, the shared empty list when
// a key has two runs, or 0 when the table cannot be had (hash path).
template <class T> V wjd(const T *rk, U nr, const T *lk, U nl) {
  Wd<T> d{};
  d.rk = rk, d.lk = lk, d.nr = nr, d.nl = nl, d.W = wjtasks(nr, nl);
  par_run(d.W, wdmm<T>, &d);
  J mn = d.mns[0], mx = d.mxs[0];
  for (int w = 1; w < d.W; w++) mn = d.mns[w] < mn ? d.mns[w] : mn, mx = d.mxs[w] > mx ? d.mxs[w] : mx;
  // Unsigned: long keys from -2^63 to 2^62 span more than 2^63.
  UJ rg = (UJ)mx - (UJ)mn;
  if (rg > 4194303) return 0;
  UJ off = tl.a_off;
  void *ch = tl.a_over;
  I *tab = (I *)arena_alloc((rg + 1) * 4);
  U *st = (U *)arena_alloc(((UJ)nr + 1) * 8);
  if (!tab || !st) {
    arena_release(off, ch);
    return 0;
  }
  memset(tab, 0xFF, (rg + 1) * 4);
  d.mn = mn, d.rg = rg, d.tab = tab, d.st = st, d.en = st + nr + 1;
  d.nrs[0] = 0;
  par_run(d.W, wdcount<T>, &d);
  for (int w = 0; w < d.W; w++) d.nrs[w + 1] += d.nrs[w];
  par_run(d.W, wdruns<T>, &d);
  d.en[d.nrs[d.W] - 1] = nr;
  V r = 0;
  for (int w = 0; w < d.W; w++)
    if (d.two[w]) r = emp();
  if (!r) {
    r = lh2(d.lo, d.hi, nl);
    par_run(d.W, wdleft<T>, &d);
  }
  arena_release(off, ch);
  return r;
}

V wjd1(const Wk &r, const Wk &l) {
  V a = r.c[0], b = l.c[0];
  switch (r.k[0]) {
    case 0: return wjd(P<int8_t>(a), r.n, P<int8_t>(b), l.n);
    case 1: return wjd(P<int16_t>(a), r.n, P<int16_t>(b), l.n);
    case 2: return wjd(PI(a), r.n, PI(b), l.n);
    case 3: return wjd(PL(a), r.n, PL(b), l.n);
    default: return wjd(P<U>(a), r.n, P<U>(b), l.n);
  }
}

// The hash path's lookups, slice w of the left rows.
struct Wh {
  const Wk *r, *l;
  U nk;
  UJ c;
  const UJ *h;
  const U *row;
  const J *st, *en;
  J *lo, *hi;
  int W;
};
void whleft(void *x, int w) {
  Wh &q = *(Wh *)x;
  const Wk &r = *q.r, &l = *q.l;
  for (U i = wsl(l.n, w, q.W), e = wsl(l.n, w + 1, q.W); i < e; i++) {
    UJ g = wjh(l, i, q.nk), s = g & (q.c - 1);
    q.lo[i] = q.hi[i] = NJ;
    for (; q.h[s]; s = (s + 1) & (q.c - 1))
      if (q.h[s] == g && wjeq(r, q.row[s], l, i, q.nk)) {
        q.lo[i] = q.st[s], q.hi[i] = q.en[s];
        break;
      }
  }
}

// Open addressing over the runs' key tuples.
V wjhash(const Wk &r, const Wk &l, U nk) {
  UJ nrun = r.n > 0;
  for (U j = 1; j < r.n; j++) nrun += wjnew(r, j, nk);
  UJ c = 8;
  if (nrun >= 5) {
    c = 16;
    while (c < 2 * nrun) c <<= 1;
  }
  UJ off = tl.a_off;
  void *ch = tl.a_over;
  UJ *h = (UJ *)arena_alloc(c * 8);
  U *row = (U *)arena_alloc(c * 4);
  J *st = (J *)arena_alloc(c * 8), *en = (J *)arena_alloc(c * 8);
  V res = 0;
  if (!h || !row || !st || !en) {
    res = emp();
  } else {
    memset(h, 0, c * 8);
    for (U j = 0; j < r.n && !res;) {
      U b = j;
      while (++j < r.n && !wjnew(r, j, nk)) {}
      UJ g = wjh(r, b, nk), s = g & (c - 1);
      for (; h[s]; s = (s + 1) & (c - 1))
        if (h[s] == g && wjeq(r, row[s], r, b, nk)) {
          res = emp();
          break;
        }
      h[s] = g, row[s] = b, st[s] = b, en[s] = j;
    }
    if (!res) {
      Wh q{&r, &l, nk, c, h, row, st, en, nullptr, nullptr, wjtasks(r.n, l.n)};
      res = lh2(q.lo, q.hi, l.n);
      par_run(q.W, whleft, &q);
    }
  }
  arena_release(off, ch);
  return res;
}

// The key columns of one side; false when not covered.
bool wjcols(V x, Wk &w, U nk) {
  for (U c = 0; c < nk; c++) {
    V v = PA(x)[c];
    int t = tp(v);
    if (!heap(v) || (w.k[c] = wjcls(t)) < 0) return false;
    if (c && nx(v) != w.n) return false;
    w.c[c] = v, w.n = nx(v);
  }
  return (J)w.n < jrmax;
}
}  // namespace

V wjbC(V x) {
  if (tp(x) != tLIST || nx(x) != 2) return et(x);
  V rx = PA(x)[0], lx = PA(x)[1];
  U nk = tp(rx) == tLIST ? nx(rx) : 0;
  Wk r, l;
  V res = 0;
  if (nk < 1 || nk > 16 || tp(lx) != tLIST || nx(lx) != nk || !wjcols(rx, r, nk) ||
      !wjcols(lx, l, nk))
    res = emp();
  for (U c = 0; !res && c < nk; c++)
    if (r.k[c] != l.k[c]) res = emp();
  if (!res && nk == 1 && r.n) res = wjd1(r, l);
  if (!res) res = wjhash(r, l, nk);
  mr(x);
  return res;
}

}  // namespace zk
