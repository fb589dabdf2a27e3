// wj.cpp: wjc, `wj, the kernel of the modules' window join.  For every
// left row it finds the window of right rows, inside the row's key run
// lo..hi-1, whose times lie from the window start s to the end u, and
// aggregates each value column over it by a code:
//   0 first  1 last  2 min  3 max  4 sum  5 average  6 count
// (other codes: average on a float column, sum on any other).  wjrFF and
// wjrLL aggregate one float or long column over all windows.
//
// Windows: p the first run row at or after s, q the first after u; the
// window is b..e2-1 with b = p, or with the prevailing flag the row in
// force at s (the last of the rows timed exactly s, else the row before
// p), and e2 = max(b, q).  A 4096-slot cache by run start remembers the
// last s, u and their p, q, so windows moving forward cost a short scan
// (at most 64 rows before a binary search).  A cached position is used
// only inside the row's own run, rows of an unknown, empty or negative
// run get an empty window, and every position is 64 bits.
//
// Float sums (sum and average of floats, average of longs as floats) add
// the window in two lanes over offsets from b: lane 0 the even offsets,
// lane 1 the odd, the sum is lane 0 + lane 1.  A float window whose sum is
// NaN is added again in row order, skipping NaN and counting the rest.
// Long min, max and sum skip 0N; their empty answers are 0W, -0W and 0.
#include <cmath>
#include "core/err.h"
#include "core/sym.h"
#include "num/ari.h"
#include "num/num.h"
#include "table/table.h"

namespace zk {

namespace {
constexpr int NS = 4096;

struct Wc {  // window cache
  J *lo, *s, *u, *p, *q;
};

// From the cached position c, the first row of [c, hi) whose key is not
// below t (strict: above t): 64 rows scanned, then a binary search.
template <bool UP> ZK_INLINE J wscan(const J *k, J c, J hi, J t) {
  J lim = hi - c <= 64 ? hi : c + 64;
  while (c < lim && (UP ? k[c] <= t : k[c] < t)) c++;
  if (c == lim && lim < hi) c = UP ? jub(k, c, hi, t) : jlb(k, c, hi, t);
  return c;
}

void windows(const J *rk, J nr, const J *ws, const J *we, const J *lo_, const J *hi_, U n,
             bool pv, Wc c, J *wb, J *we2) {
  for (U i = 0; i < n; i++) {
    J lo = lo_[i], hi = hi_[i], s = ws[i], u = we[i];
    if (lo < 0 || lo >= hi || hi > nr) {  // 0N is negative too
      wb[i] = we2[i] = 0;
      continue;
    }
    U h = jslot(lo);
    J p, q;
    if (c.lo[h] == lo && c.s[h] <= s && c.u[h] <= u && c.p[h] <= hi && c.q[h] <= hi) {
      p = wscan<false>(rk, c.p[h], hi, s);
      q = wscan<true>(rk, c.q[h], hi, u);
    } else {
      p = jlb(rk, lo, hi, s);
      q = jub(rk, lo, hi, u);
    }
    c.lo[h] = lo, c.s[h] = s, c.u[h] = u, c.p[h] = p, c.q[h] = q;
    J b = p;
    if (pv) {
      if (p < hi && rk[p] == s)
        while (b + 1 < hi && rk[b + 1] == s) b++;  // never past the run
      else if (p > lo)
        b = p - 1;
    }
    wb[i] = b, we2[i] = q > b ? q : b;
  }
}

// Two-lane float sum of a[0..m), the lanes over even and odd offsets.
ZK_INLINE F sum2(const F *a, J m) {
  F l0 = 0, l1 = 0;
  J j = 0;
  for (; j + 1 < m; j += 2) l0 += a[j], l1 += a[j + 1];
  if (j < m) l0 += a[j];
  return l0 + l1;
}
}  // namespace

void wjrFF(const F *src, const J *first, const J *end, U n, J code, F *dst) {
  for (U i = 0; i < n; i++) {
    J b = first[i], e = end[i], m = e - b;
    const F *a = src + b;
    F r;
    switch (code) {
      case 0: r = m ? a[0] : NAN; break;
      case 1: r = m ? a[m - 1] : NAN; break;
      case 2:
        r = INFINITY;
        for (J j = 0; j < m; j++) r = a[j] < r ? a[j] : r;
        break;
      case 3:
        r = -INFINITY;
        for (J j = 0; j < m; j++) r = a[j] > r ? a[j] : r;
        break;
      default: {  // 4 sum; 5 and every other code average
        F s = sum2(a, m);
        J c = m;
        if (s != s) {
          s = 0, c = 0;
          for (J j = 0; j < m; j++)
            if (a[j] == a[j]) s += a[j], c++;
        }
        r = code == 4 ? s : c ? s / (F)c : NAN;
      }
    }
    dst[i] = r;
  }
}

void wjrLL(const J *src, const J *first, const J *end, U n, J code, J *dst) {
  for (U i = 0; i < n; i++) {
    J b = first[i], e = end[i], m = e - b;
    const J *a = src + b;
    J r;
    switch (code) {
      case 0: r = m ? a[0] : NJ; break;
      case 1: r = m ? a[m - 1] : NJ; break;
      case 2: {
        r = WJ;
        J r0 = WJ;
        for (J j = 0; j < m; j++) r0 = a[j] < r0 ? a[j] : r0;
        if (r0 != NJ) r = r0;
        else  // the null is the smallest long: look again without it
          for (J j = 0; j < m; j++) r = a[j] != NJ && a[j] < r ? a[j] : r;
        break;
      }
      case 3:
        r = NJ;
        for (J j = 0; j < m; j++) r = a[j] > r ? a[j] : r;
        if (r == NJ) r = -WJ;
        break;
      default: {  // 4 sum and every other code but 5
        UJ s = 0;
        for (J j = 0; j < m; j++) s += a[j] == NJ ? 0 : (UJ)a[j];
        r = (J)s;
      }
    }
    dst[i] = r;
  }
}

namespace {
// Long average: the non-null items as floats in two lanes, by their count.
void wjrLA(const J *src, const J *first, const J *end, U n, F *dst) {
  for (U i = 0; i < n; i++) {
    J b = first[i], m = end[i] - b;
    const J *a = src + b;
    F l0 = 0, l1 = 0;
    J c = 0;
    for (J j = 0; j < m; j++) {
      if (a[j] == NJ) continue;
      c++;
      if (j & 1) l1 += (F)a[j];
      else l0 += (F)a[j];
    }
    dst[i] = c ? (l0 + l1) / (F)c : NAN;
  }
}

// The eighth item's truth: a non-zero atom, a non-empty vector or list.
bool wjflag(V f) {
  int t = tp(f);
  if (t < tINTA) return t == tRANGE ? PL(f)[0] != PL(f)[1] : t <= tTSPAN && nx(f) > 0;
  if (!heap(f)) return ip(f) != 0;
  if (t == tFLTA) return PF(f)[0] != 0;
  if (t == tLONGA || t == tTSTAMPA || t == tTSPANA) return PL(f)[0] != 0;
  return true;
}

// A time column's order keys; chars to codes when cc.
V wkey(V x, bool cc, bool fl) {
  V r = tjn(x);
  if (cc && tp(r) == tCHR) r = ucb(r);
  return tkey(r, fl);
}

V lvec(V x) {
  if (!(x = jlong(x))) return 0;
  if (!heap(x) || tp(x) != tLONG) return et(x);
  return x;
}

// One value column's result over the windows; x borrowed.
V wjcol(V x, J code, const J *wb, const J *we, U n) {
  V r;
  if (code == 6) {
    r = aL(n);
    for (U i = 0; i < n; i++) PL(r)[i] = we[i] - wb[i];
    return r;
  }
  if (tp(x) == tFLT) {
    r = an(n, tFLT);
    wjrFF(PF(x), wb, we, n, code, PF(r));
    return r;
  }
  V l = lvec(_r(x));
  if (!l) return 0;
  if (code == 5) {
    r = an(n, tFLT);
    wjrLA(PL(l), wb, we, n, PF(r));
  } else {
    r = aL(n);
    wjrLL(PL(l), wb, we, n, code < 0 || code > 6 ? 4 : code, PL(r));
  }
  mr(l);
  return r;
}

// Release helper: every non-zero value of the list.
void rel(std::initializer_list<V> v) {
  for (V x : v)
    if (x) mr(x);
}
}  // namespace

V wjc(V x) {
  if (tp(x) != tLIST || (nx(x) != 7 && nx(x) != 8)) return et(x);
  V *a = PA(x);
  V rt = a[0], vc = a[1], ws = a[3], we = a[4];
  if (!tjs(rt, ws) || !tjs(rt, we)) return et(x);
  // One code per value column, checked before a range of codes is made.
  if (tp(vc) != tLIST || (tp(a[2]) == tRANGE && _n(a[2]) != nx(vc))) return et(x);
  V codes = lvec(_r(a[2]));
  if (!codes) return mr(x), (V)0;
  if (nx(vc) != nx(codes)) return rel({codes}), et(x);
  bool pv = nx(x) == 8 && wjflag(a[7]);
  // Counts of the four per-row columns, ranges and lists included.
  auto cnt = [](V v) -> J {
    int t = tp(v);
    if (t == tRANGE) return PL(v)[1] - PL(v)[0];
    return heap(v) && t <= tTSPAN ? (J)nx(v) : -1;
  };
  J n = cnt(ws);
  if (n < 0 || cnt(we) < 0 || cnt(a[5]) < 0 || cnt(a[6]) < 0) return rel({codes}), et(x);
  if (cnt(we) != n || cnt(a[5]) != n || cnt(a[6]) != n) return rel({codes}), el(x);
  if (!nx(vc)) return rel({codes, x}), emp();
  bool cc = tp(rt) == tCHR;
  bool fl = tp(rt) == tFLT || tp(ws) == tFLT || tp(we) == tFLT;
  V rk = wkey(rt, cc, fl), sk = rk ? wkey(ws, cc, fl) : 0, uk = sk ? wkey(we, cc, fl) : 0;
  V lo = uk ? lvec(_r(a[5])) : 0, hi = lo ? lvec(_r(a[6])) : 0;
  if (!hi) return rel({codes, rk, sk, uk, lo, x}), (V)0;
  J nr = nx(rk);
  U nc = nx(vc);
  // Value columns: ranges materialised, types and counts checked.
  V cols = an(nc, tLIST);
  for (U c = 0; c < nc; c++) PA(cols)[c] = GNULL;
  bool err = false;  // raised already
  for (U c = 0; c < nc && !err; c++) {
    V v = PA(vc)[c];
    if (PL(codes)[c] == 6) continue;  // never examined
    int t = tp(v);
    if (t < tRANGE || t > tCHR) {
      err = true, et0();
      break;
    }
    if (_n(v) != nr) {  // before a range is made
      err = true, el0();
      break;
    }
    if (!(v = t == tRANGE ? gZ(_r(v)) : _r(v))) {
      err = true;
      break;
    }
    PA(cols)[c] = v;
  }
  V r = 0;
  if (!err) {
    UJ off = tl.a_off;
    void *ch = tl.a_over;
    J *wb = (J *)arena_alloc((UJ)n * 16 + 8), *m = (J *)arena_alloc(5 * NS * 8);
    if (!wb || !m) {
      r = eo0();
    } else {
      J *we2 = wb + n;
      Wc c{m, m + NS, m + 2 * NS, m + 3 * NS, m + 4 * NS};
      for (int s = 0; s < NS; s++) c.lo[s] = -1;
      windows(PL(rk), nr, PL(sk), PL(uk), PL(lo), PL(hi), (U)n, pv, c, wb, we2);
      r = an(nc, tLIST);
      for (U k = 0; k < nc; k++) PA(r)[k] = GNULL;
      for (U k = 0; k < nc; k++) {
        V v = wjcol(PA(cols)[k], PL(codes)[k], wb, we2, (U)n);
        if (!v) {
          mr(r);
          r = 0;
          break;
        }
        PA(r)[k] = v;
      }
    }
    arena_release(off, ch);
  }
  rel({cols, codes, rk, sk, uk, lo, hi, x});
  return r;
}

}  // namespace zk
