// mov.cpp: trailing moving-window aggregates (builtin mw, mwC) and the
// exponential moving average (builtin ema, emaC).
//
// mw takes (code; w; x): code 0 sum, 1 average, 2 variance, 3 standard
// deviation, 4 minimum, 5 maximum, 6 count; result j covers the items
// x[j-w+1] .. x[j] that exist.  It is a fast kernel: whatever it does not
// cover gets the shared empty general list (emp), never an error, and the
// language-level caller falls back to generic code.
//
// Every aggregate is one pass with running state, so the work does not
// grow with w (above 4,096 the float sums are one serial chain, held to the
// latency of two additions an item):
// - count and integer sums keep an exact running count or a wrapping
//   64-bit sum (nulls contribute nothing);
// - sum and average keep the window's sum and number of its non-NaN
//   items; variance and deviation keep its number, mean and sum of squared
//   deviations from the mean (M2), the mean held as an offset from a
//   reference item of the block (see fmv: sums of squares about zero lose
//   every digit when the spread is small beside the level).  Add-and-
//   subtract drifts, so with w <= 4,096 the
//   state restarts at every block of 4,096 results from a fresh in-order
//   sum of that result's window; four blocks run interleaved for
//   independent dependency chains (their results are what one block at a
//   time would give).  A state that turned non-finite stays so (inf - inf
//   is NaN), so a block whose state did is not trusted: see fguard.  The
//   sum of a window of NaNs only is exactly 0, and the variance of a
//   window whose items are all equal (NaNs aside) exactly 0: no running
//   sum cancels to that, so a tracker (frn) follows where the latest run
//   of equal items began.  It skips stretches with neither a NaN nor two
//   equal neighbours (no window of two items or more is flat there), and
//   without NaNs reads equal neighbours 64 at a time as bits (fzw);
// - minimum and maximum combine each block of w items' running prefix with
//   the previous block's suffix (scratch: two suffixes of min(w, n) + 1).
//   A float maximum over data holding NaNs is taken with a monotonic
//   queue, as the block method cannot skip NaNs there.
//
// Names: fwin float codes 0..3, fst one block's running state, fmv the
// mean and M2 update, fref the block's reference item, frs/fst4
// run one or four blocks, fguard the infinity guard, frn/radd/fz/fzw the
// run tracker and the zeroing of flat windows; mmw the minimum and
// maximum by blocks, qmx the queue maximum; isum/icnt integer sum and
// count; wid widens integer items to doubles.
//
// Float arithmetic is plain IEEE with every product and sum rounded on its
// own (the build forbids contraction), so results are reproducible.
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/err.h"
#include "core/simd.h"
#include "core/sym.h"
#include "num/num.h"

namespace zk {

namespace {

constexpr UJ MWB = 4096;  // results per block of the float running state

// ---- integer items widened to doubles (long 0N to NaN) ----
ZK_INLINE void wd4(i32x4 v, F *d) {
  vst(d, vf64(v));
  vst(d + 2, vf64((i32x4)_mm_unpackhi_epi64((__m128i)v, (__m128i)v)));
}
template <class T> void wid(const T *s, F *d, UJ n) {
  UJ i = 0;
  if constexpr (sizeof(T) == 1)
    for (; i + 16 <= n; i += 16) {
      i8x16 v = vld<i8x16>(s + i);
      i16x8 lo = vwlo(v), hi = vwhi(v);
      wd4(vwlo(lo), d + i), wd4(vwhi(lo), d + i + 4);
      wd4(vwlo(hi), d + i + 8), wd4(vwhi(hi), d + i + 12);
    }
  else if constexpr (sizeof(T) == 2)
    for (; i + 8 <= n; i += 8) {
      i16x8 v = vld<i16x8>(s + i);
      wd4(vwlo(v), d + i), wd4(vwhi(v), d + i + 4);
    }
  else if constexpr (sizeof(T) == 4)
    for (; i + 4 <= n; i += 4) wd4(vld<i32x4>(s + i), d + i);
  for (; i < n; i++) d[i] = sizeof(T) == 8 && s[i] == (T)NJ ? (F)NAN : (F)s[i];
}

// ---- count (6) and integer sum (0) ----
template <class T> ZK_INLINE J ok(T v) {
  if constexpr (std::is_floating_point_v<T>) return v == v;
  else if constexpr (sizeof(T) == 8) return v != (T)NJ;
  else return 1;
}
template <class T> void icnt(const T *x, UJ n, UJ w, J *r) {
  UJ m = w < n ? w : n, j = 0;
  J c = 0;
  for (; j < m; j++) r[j] = c += ok(x[j]);
  for (; j < n; j++) r[j] = c += ok(x[j]) - ok(x[j - w]);
}
// Sign-extended items summed mod 2^64; 0N adds nothing.
template <class T> ZK_INLINE UJ iv(T v) {
  if constexpr (sizeof(T) == 8) return v == (T)NJ ? 0 : (UJ)v;
  else return (UJ)(J)v;
}
template <class T> void isum(const T *x, UJ n, UJ w, J *r) {
  UJ m = w < n ? w : n, j = 0, s = 0;
  for (; j < m; j++) r[j] = (J)(s += iv(x[j]));
  for (; j < n; j++) r[j] = (J)(s = s + iv(x[j]) - iv(x[j - w]));
}

// ---- float codes 0..3 ----
// Running state of one window, as doubles (T = F) or for two blocks side
// by side (T = f64x2, one block a lane; every lane computes exactly what a
// double would).  c is the number of its non-NaN items.  Codes 0 and 1: s
// their sum.  A NaN enters and leaves as +0.0, which changes nothing: a
// sum started at +0.0 is never -0.0, so adding or subtracting +0.0 is
// exact.  Codes 2 and 3: the mean m of its items is held as s, its offset
// from k, the block's reference item; q is the sum of the items' squared
// deviations from m and r the sum of their deviations, which only rounding
// of m keeps from 0.  All +0.0 while c is 0, unless the state turned
// non-finite.  q/c is the variance: it exceeds it by (r/c)^2, well below
// the last digit.
template <class T> struct fst {
  T s, q, c, k, r;
};
ZK_INLINE F kp(F e) { return e == e ? e : 0.0; }  // the item, or +0.0 for NaN
ZK_INLINE F on(F e) { return e == e ? 1.0 : 0.0; }
// v, or where c is 0 +0.0 when v is finite: a state that turned
// non-finite stays so (see fguard), even through an empty window.
ZK_INLINE F nz(F v, F c) { return c != 0 ? v : v - v; }
ZK_INLINE F rcp1(F c) { return 1.0 / (c > 1.0 ? c : 1.0); }
ZK_INLINE f64x2 kp(f64x2 e) { return vand(e, (f64x2)(e == e)); }
ZK_INLINE f64x2 on(f64x2 e) { return vand(vdup<f64x2>(1.0), (f64x2)(e == e)); }
ZK_INLINE f64x2 nz(f64x2 v, f64x2 c) { return vsel<f64x2>(c == 0, v - v, v); }
// c is a count, never NaN
ZK_INLINE f64x2 rcp1(f64x2 c) { return vdup<f64x2>(1.0) / vsel<f64x2>(c > 1.0, c, vdup<f64x2>(1.0)); }
template <int C, class T> ZK_INLINE void fin(fst<T> &t, T e) { t.s = t.s + kp(e), t.c = t.c + on(e); }
template <int C, class T> ZK_INLINE void fout(fst<T> &t, T l) { t.s = t.s - kp(l), t.c = t.c - on(l); }
// Codes 2 and 3: item e enters and l leaves (either may be NaN: absent).
// With X and Y their deviations from the mean m (0 when absent), the new
// items' deviations from m sum to r1 = r + X - Y and their squares to
// q1 = q + (X - Y)(X + Y); moving the mean by g, to m + g, makes them
// r1 - c'g and q1 - g(2 r1 - c'g) (c' the new number), exactly whatever g
// is.  Every term is of the window's spread, not its level, so nothing
// cancels; and as r carries what rounding of m left, the error of m does
// not creep into q.  The new mean is d(1 - (a - b)/c') + u/c' (a, b the
// items' presence, u their difference): the dependency chain through d is
// a product and a sum, and with a = b the factor is exactly 1.
template <class T> ZK_INLINE void fmv(fst<T> &t, T e, T l) {
  T xe = e - t.k, xl = l - t.k, a = on(e), b = on(l);
  T c = t.c + (a - b), v = rcp1(c);
  T d = t.s * (1.0 - (a - b) * v) + (kp(xe) - kp(xl)) * v;
  T X = kp(xe - t.s), Y = kp(xl - t.s), g = d - t.s;
  T r1 = t.r + (X - Y), q1 = t.q + (X - Y) * (X + Y);
  t.q = nz(q1 - g * (2.0 * r1 - c * g), c), t.r = nz(r1 - c * g, c);
  t.s = nz(d, c), t.c = c;
}
// fmv where e and l are both present (the number c stays, v = 1 / c):
// the same arithmetic, less what is then exact (a factor of 1, the masks).
template <class T> ZK_INLINE void fmv2(fst<T> &t, T e, T l, T v) {
  T xe = e - t.k, xl = l - t.k;
  T d = t.s + (xe - xl) * v;
  T X = xe - t.s, Y = xl - t.s, g = d - t.s;
  T r1 = t.r + (X - Y), q1 = t.q + (X - Y) * (X + Y);
  t.q = q1 - g * (2.0 * r1 - t.c * g), t.r = r1 - t.c * g, t.s = d;
}
// Whether x[0..n) holds no NaN.
ZK_INLINE bool nonan(const F *x, UJ n) {
  i64x2 m = vzero<i64x2>();
  UJ i = 0;
  for (; i + 2 <= n; i += 2) {
    f64x2 v = vld<f64x2>(x + i);
    m |= v != v;
  }
  return !vany(m) && (i == n || x[i] == x[i]);
}
template <int C, class T> ZK_INLINE void fio(fst<T> &t, T e, T l) {
  if constexpr (C >= 2) fmv(t, e, l);
  else fin<C>(t, e), fout<C>(t, l);
}
template <int C> ZK_INLINE void fadd(fst<F> &t, F e) {
  if constexpr (C >= 2) fmv(t, e, (F)NAN);
  else fin<C>(t, e);
}
// Results of two states: sum (0 where the number is 0, whatever residue
// the running sum holds); average; population variance (a negative value
// is rounding: 0); its square root; NaN where the number is 0.
template <int C> ZK_INLINE f64x2 fresv(f64x2 s, f64x2 q, f64x2 c) {
  if constexpr (C == 0) return vsel<f64x2>(c == 0, vzero<f64x2>(), s);
  f64x2 v = (C == 1 ? s : q) / c;
  if constexpr (C >= 2) {
    v = vsel<f64x2>(v < 0, vzero<f64x2>(), v);
    if constexpr (C == 3) v = (f64x2)_mm_sqrt_pd((__m128d)v);
  }
  return vsel<f64x2>(c == 0, vdup<f64x2>(NAN), v);
}
template <int C> ZK_INLINE F fres(const fst<F> &t) {
  return fresv<C>(vdup<f64x2>(t.s), vdup<f64x2>(t.q), vdup<f64x2>(t.c))[0];
}
// ---- flat windows (codes 2 and 3) ----
// Where the latest run of equal items began, NaNs aside: pl is the index
// of the latest non-NaN item, pd that of the non-NaN item before the run
// of items equal to it (-1 for none), last its value.  The window from ws
// holds equal items only (and not only NaNs) when it holds pl and not pd.
struct frn {
  J pd, pl;
  F last;
};
// Selects by masks, not branches: changes come at no predictable rate.
ZK_INLINE void radd(frn &t, F v, J j) {
  J n = -(J)(v == v), d = n & -(J)(v != t.last);
  t.pd = (t.pl & d) | (t.pd & ~d);
  t.pl = (j & n) | (t.pl & ~n);
  UJ a, b;
  memcpy(&a, &v, 8), memcpy(&b, &t.last, 8);
  b = (a & (UJ)n) | (b & ~(UJ)n);
  memcpy(&t.last, &b, 8);
}
// *r made +0.0 where e, unless it is not finite (the infinity guard's to
// judge).  Bits, not a branch: runs of repeats come in every length.
ZK_INLINE void fz0(F *r, bool e) {
  UJ k;
  F v = *r;
  memcpy(&k, &v, 8);
  k &= (UJ)(e & (v - v == 0)) - 1;
  memcpy(r, &k, 8);
}
// Items a..b-1 without NaN, item a - 1 (also no NaN) ending a run that
// began after item pd: each r[j] of a window inside one run made 0; the
// new pd.  Equal neighbours are read 64 at a time as a word of bits; a
// word where no run of w - 1 of them (counting those carried in) ends
// needs nothing but the run carried on, which is the usual case.
J fzw(const F *x, UJ a, UJ b, UJ w, J pd, F *r) {
  UJ k = w - 1;  // equal neighbours a full flat window holds
  for (UJ c = a; c < b; c += 64) {
    UJ n = b - c < 64 ? b - c : 64, eq = 0, i = 0;
    for (; i + 2 <= n; i += 2) {
      f64x2 v = vld<f64x2>(x + c + i), p = vld<f64x2>(x + c + i - 1);
      eq |= (UJ)vbits((i64x2)(v == p)) << i;
    }
    if (i < n) eq |= (UJ)(x[c + i] == x[c + i - 1]) << i;
    UJ L = c - 2 - pd, all = n == 64 ? ~0ull : (1ull << n) - 1;  // carried run
    UJ f = ~eq ? (UJ)__builtin_ctzll(~eq) : 64;  // equal neighbours at the word's start
    // a flat window: partial ones, the carried run going on, or a run of k
    // inside the word (t keeps the bits that begin s ones)
    bool hit = c < w || k == 0 || (f && L + (f < n ? f : n) >= k);
    if (!hit && k <= 64) {
      UJ t = eq;
      for (UJ s = 1; s < k;) {
        UJ h = s < k - s ? s : k - s;
        t &= t >> h, s += h;
      }
      hit = t != 0;
    }
    if (!hit) {
      pd = eq == all ? pd : (J)(c + 63 - (UJ)__builtin_clzll(~eq & all)) - 1;
      continue;
    }
    J ws = c + 1 > w ? (J)(c + 1 - w) : 0;
    for (UJ j = c; j < c + n; j++, ws += j >= w) {
      J m = -(J)(x[j] != x[j - 1]);
      pd = (((J)j - 1) & m) | (pd & ~m);
      fz0(r + j, pd < ws);
    }
  }
  return pd;
}
// The tracker u moved over items a..b-1 (from its state at item a - 1),
// each variance r[j] of a window of equal items made exactly 0.  Without
// NaNs (item a - 1 included) pd alone decides: fzw.
void fz(const F *x, UJ a, UJ b, UJ w, frn &u, F *r) {
  UJ j = a, i = a ? a - 1 : 0;
  i64x2 m = vzero<i64x2>();
  for (; i + 2 <= b; i += 2) {
    f64x2 v = vld<f64x2>(x + i);
    m |= v != v;
  }
  if (a && !vany(m) && !(i < b && x[i] != x[i])) {
    u = {fzw(x, a, b, w, u.pd, r), (J)b - 1, x[b - 1]};
    return;
  }
  frn t = u;
  J ws = a + 1 > w ? (J)(a + 1 - w) : 0;
  for (; j < b; j++, ws += j >= w) {
    radd(t, x[j], (J)j);
    fz0(r + j, (t.pl >= ws) & (t.pd < ws));
  }
  u = t;
}
// The tracker at item j - 1, from the start of result j's window on.
frn fzat(const F *x, UJ j, UJ w) {
  frn u = {-1, -1, NAN};
  for (UJ i = j + 1 > w ? j + 1 - w : 0; i < j; i++) radd(u, x[i], (J)i);
  return u;
}
// Items in whose windows of two or more a change is sure: the loops below
// note, on the items they read anyway, any NaN or two equal neighbours
// (dirt); only dirty stretches, and windows of one item, run the tracker.
// Where nothing is dirty the tracker stands at the last two items.
ZK_INLINE bool dirt(F v, F p) { return (v != v) | (v == p); }
template <class T> ZK_INLINE T dirt(T v, T p) { return (T)((v != v) | (v == p)); }

// Whether items a..b-1 (a < b) hold dirt, item a - 1 counted as the one
// before item a.
ZK_INLINE bool fdirty(const F *x, UJ a, UJ b) {
  bool d = a ? x[a - 1] != x[a - 1] : x[0] != x[0];
  UJ i = a ? a : 1;
  i64x2 m = vzero<i64x2>();
  for (; i + 2 <= b; i += 2) {
    f64x2 v = vld<f64x2>(x + i), p = vld<f64x2>(x + i - 1);
    m |= (v != v) | (v == p);
  }
  if (i < b) d |= dirt(x[i], x[i - 1]);
  return d || vany(m);
}

// The reference item of a block whose first window starts at item i: its
// first non-NaN item before e (the block's end), or 0 when there is none
// or it is infinite (the infinity then turns the state non-finite).
F fref(const F *x, UJ i, UJ e) {
  for (; i < e; i++)
    if (x[i] == x[i]) return x[i] - x[i] == 0 ? x[i] : 0.0;
  return 0.0;
}
// The state of result j's window summed afresh in index order (codes 2
// and 3: its mean, then M2 about it, in two passes); *d notes dirt among
// its items (codes 2 and 3).  e: the end of j's block.
template <int C> fst<F> ffresh(const F *x, UJ j, UJ w, UJ e, bool *d) {
  fst<F> t = {0.0, 0.0, 0.0, 0.0, 0.0};
  UJ i0 = j + 1 > w ? j + 1 - w : 0;
  bool z = false;
  if constexpr (C >= 2) t.k = fref(x, i0, e);
  for (UJ i = i0; i <= j; i++) {
    fin<C>(t, x[i] - t.k);
    if constexpr (C >= 2) z |= dirt(x[i], i > i0 ? x[i - 1] : NAN);
  }
  if constexpr (C >= 2) {
    t.s = t.c != 0 ? t.s / t.c : 0.0;
    for (UJ i = i0; i <= j; i++) {
      F v = kp(x[i] - t.k - t.s);
      t.q = t.q + v * v, t.r = t.r + v;
    }
  }
  *d = z;
  return t;
}
// Results a .. b-1 of one block, its state carried from result a - 1.  The
// chain of running sums is serial; the results are computed from saved
// states in pairs, a chunk at a time, off that chain.  u: the run tracker
// (codes 2 and 3), at item a - 1.
template <int C> void frs(const F *x, UJ a, UJ b, UJ w, fst<F> &t, F *r, frn *u) {
  constexpr UJ K = 256;
  F S[K], Q[K], N[K];
  for (UJ j = a; j < b;) {
    UJ m = b - j < K ? b - j : K, k = 0, j0 = j;
    F *o = r + j;
    for (; k < m && j < w; k++, j++) fadd<C>(t, x[j]), S[k] = t.s, Q[k] = t.q, N[k] = t.c;
    if constexpr (C >= 2)
      if (k < m && nonan(x + j, m - k) && nonan(x + j - w, m - k)) {
        F v = rcp1(t.c);
        for (; k < m; k++, j++) fmv2(t, x[j], x[j - w], v), S[k] = t.s, Q[k] = t.q, N[k] = t.c;
      }
    for (; k < m; k++, j++) fio<C>(t, x[j], x[j - w]), S[k] = t.s, Q[k] = t.q, N[k] = t.c;
    // Dirt among the chunk's items is read here, beside the divisions that
    // keep this loop on the divider, where it costs nothing; on the chain
    // of running sums or in a pass of its own it cost a fifteenth.
    const F *xj = x + j0;
    i64x2 dm = vzero<i64x2>();
    for (k = 0; k + 2 <= m; k += 2) {
      vst(o + k, fresv<C>(vld<f64x2>(S + k), vld<f64x2>(Q + k), vld<f64x2>(N + k)));
      if constexpr (C >= 2)
        if (j0) {
          f64x2 v = vld<f64x2>(xj + k), p = vld<f64x2>(xj + k - 1);
          dm |= (v != v) | (v == p);
        }
    }
    if (k < m) o[k] = fres<C>({S[k], Q[k], N[k]});
    if constexpr (C >= 2) {
      bool d = j0 ? vany(dm) || x[j0 - 1] != x[j0 - 1] || (k < m && dirt(x[j0 + k], x[j0 + k - 1])) : fdirty(x, 0, j);
      if (w == 1 || d) fz(x, j0, j, w, *u, r);
      else *u = {(J)j - 2, (J)j - 1, x[j - 1]};
    }
  }
}

ZK_INLINE f64x2 ld2(const F *a, const F *b) { return (f64x2){*a, *b}; }
// Four whole blocks from result s on, none with a partial window (s >= w),
// as two pairs of lanes; t receives their final states.
template <int C> void fst4(const F *x, UJ s, UJ w, fst<F> *t, F *r) {
  bool d[4];
  for (int k = 0; k < 4; k++) {
    UJ b = s + k * MWB;
    t[k] = ffresh<C>(x, b, w, b + MWB, d + k), r[b] = fres<C>(t[k]);
  }
  fst<f64x2> a = {{t[0].s, t[1].s}, {t[0].q, t[1].q}, {t[0].c, t[1].c}, {t[0].k, t[1].k}, {t[0].r, t[1].r}};
  fst<f64x2> b = {{t[2].s, t[3].s}, {t[2].q, t[3].q}, {t[2].c, t[3].c}, {t[2].k, t[3].k}, {t[2].r, t[3].r}};
  const F *x0 = x + s, *x1 = x0 + MWB, *x2 = x1 + MWB, *x3 = x2 + MWB;
  F *r0 = r + s, *r1 = r0 + MWB, *r2 = r1 + MWB, *r3 = r2 + MWB;
  f64x2 pa = ld2(x0, x1), pb = ld2(x2, x3), da = vzero<f64x2>(), db = da;
  f64x2 va = rcp1(a.c), vb = rcp1(b.c);
  auto run = [&](auto nn) {
    for (UJ j = 1; j < MWB; j++) {
      f64x2 ea = ld2(x0 + j, x1 + j), eb = ld2(x2 + j, x3 + j);
      f64x2 la = ld2(x0 + j - w, x1 + j - w), lb = ld2(x2 + j - w, x3 + j - w);
      if constexpr (decltype(nn)::value) fmv2(a, ea, la, va), fmv2(b, eb, lb, vb);
      else fio<C>(a, ea, la), fio<C>(b, eb, lb);
      f64x2 u = fresv<C>(a.s, a.q, a.c), v = fresv<C>(b.s, b.q, b.c);
      r0[j] = u[0], r1[j] = u[1], r2[j] = v[0], r3[j] = v[1];
      if constexpr (C >= 2) da = vor(da, dirt(ea, pa)), db = vor(db, dirt(eb, pb)), pa = ea, pb = eb;
    }
  };
  // Without NaNs every number stays: the shorter update.
  if (C >= 2 && nonan(x + s + 1 - w, 4 * MWB + w - 1)) run(std::true_type{});
  else run(std::false_type{});
  t[0] = {a.s[0], a.q[0], a.c[0], a.k[0], a.r[0]}, t[1] = {a.s[1], a.q[1], a.c[1], a.k[1], a.r[1]};
  t[2] = {b.s[0], b.q[0], b.c[0], b.k[0], b.r[0]}, t[3] = {b.s[1], b.q[1], b.c[1], b.k[1], b.r[1]};
  if constexpr (C >= 2) {
    i64x2 ma = (i64x2)da, mb = (i64x2)db;
    d[0] |= ma[0] != 0, d[1] |= ma[1] != 0, d[2] |= mb[0] != 0, d[3] |= mb[1] != 0;
    // the blocks are consecutive: a tracker carries from one to the next
    frn u;
    bool have = false;
    for (int k = 0; k < 4; k++) {
      UJ i = s + k * MWB, e = i + MWB;
      if (d[k] || w == 1) {
        if (!have) u = fzat(x, i, w);
        fz(x, i, e, w, u, r);
      } else
        u = {(J)e - 2, (J)e - 1, x[e - 1]};
      have = true;
    }
  }
}

ZK_INLINE bool fin_(F v) { return v - v == 0; }  // finite
template <int C> ZK_INLINE bool sok(const fst<F> &t) { return fin_(t.s) && (C < 2 || fin_(t.q)); }

// The infinity guard of the block of results b .. e-1: when its last
// result is not finite, an infinity among the inputs from just after its
// last finite result to its end (from item max(0, b - w) when none is
// finite) means the running state passed it, and the result is not ours
// to give.
bool fguard(const F *x, const F *r, UJ b, UJ e, UJ w) {
  if (fin_(r[e - 1])) return true;
  UJ j = e - 1;
  while (j > b && !fin_(r[j - 1])) j--;
  UJ i = j > b ? j : b > w ? b - w : 0;
  for (; i < e; i++)
    if (std::isinf(x[i])) return false;
  return true;
}

// Codes 0..3 of the floats x into r; false when the result is not covered.
// Besides the infinity guard, a block whose running state ended non-finite
// though no infinity came in overflowed (a sum or a square beyond the
// largest double): every later result of the block would stay infinite or
// NaN, so it is declined too.
template <int C> bool fwin(const F *x, UJ n, UJ w, F *r) {
  if (w > MWB) {
    fst<F> t = {0.0, 0.0, 0.0, C >= 2 ? fref(x, 0, n) : 0.0, 0.0};
    frn u = {-1, -1, NAN};
    frs<C>(x, 0, n, w, t, r, &u);
    return sok<C>(t) && fguard(x, r, 0, n, w);
  }
  UJ nb = (n + MWB - 1) / MWB, k = 0;
  fst<F> t[4];
  bool good = true;
  auto one = [&](UJ b) {
    UJ s = b * MWB, e = s + MWB < n ? s + MWB : n;
    bool d;
    t[0] = ffresh<C>(x, s, w, e, &d), r[s] = fres<C>(t[0]);
    // the tracker at item s: exact where dirt came in, else at the last two
    frn u = {(J)s - 1, (J)s, x[s]};
    if (C >= 2 && (d || w == 1)) u = fzat(x, s, w), fz(x, s, s + 1, w, u, r);
    frs<C>(x, s + 1, e, w, t[0], r, &u);
    good = good && sok<C>(t[0]);
  };
  one(k++);  // block 0 holds the partial windows
  for (; k + 4 <= nb && (k + 4) * MWB <= n; k += 4) {
    fst4<C>(x, k * MWB, w, t, r);
    for (int i = 0; i < 4; i++) good = good && sok<C>(t[i]);
  }
  for (; k < nb; k++) one(k);
  for (UJ b = 0; good && b < n; b += MWB) good = fguard(x, r, b, b + MWB < n ? b + MWB : n, w);
  return good;
}

typedef bool (*fwk)(const F *, UJ, UJ, F *);
constexpr fwk fw_k[4] = {fwin<0>, fwin<1>, fwin<2>, fwin<3>};

// ---- minimum (4) and maximum (5) ----
// Orders by K: 0 minimum, 1 maximum, plainly (0N is the smallest long, so
// it wins a minimum and never a maximum; a float maximum is only used on
// data without NaN); 2 the float minimum that lets NaN win, for data with
// NaNs (kept apart: its select costs more than the plain compare).
template <class T, int K> ZK_INLINE T mm(T a, T b) {
  if constexpr (K == 1) return a > b ? a : b;
  else if constexpr (K == 0) return a < b ? a : b;
  else {
    f64x2 u = vdup<f64x2>(a), v = vdup<f64x2>(b);
    return vsel<f64x2>((u < v) | (u != u), u, v)[0];
  }
}
// Blocks of w items: result j = extreme(previous block's suffix from
// j - w + 1, current block's prefix to j).  A block's prefix runs forward
// while its own suffix runs backward in the same loop (two independent
// chains), so the scratch sf holds two suffixes of bw + 1 slots, the
// previous block's and the one being built, used in turn.  Slots 0..w-1
// of the first start as id, what a partial window sees for its missing
// items; slot w, read by the result that ends a block (a window of
// exactly that block), holds ne, the true neutral.  They differ only for
// the long maximum: a partial window of nulls gives -0W, a whole one 0N.
template <class T, int K> void mmw(const T *x, UJ n, UJ w, T *r, T *sf, T id, T ne) {
  UJ bw = w < n ? w : n;
  T *so = sf, *sn = sf + bw + 1;
  for (UJ i = 0; i < bw; i++) so[i] = id;
  so[bw] = sn[bw] = bw == w ? ne : id;
  for (UJ s = 0; s < n; s += bw) {
    T p = x[s];
    r[s] = mm<T, K>(so[1], p);
    if (s + bw >= n) {  // the last block: no suffix needed
      for (UJ i = s + 1; i < n; i++) p = mm<T, K>(p, x[i]), r[i] = mm<T, K>(so[i - s + 1], p);
      break;
    }
    const T *e = x + s + bw - 1;
    T q = *e;
    sn[bw - 1] = q;
    for (UJ i = 1; i < bw; i++) {
      p = mm<T, K>(p, x[s + i]), r[s + i] = mm<T, K>(so[i + 1], p);
      q = mm<T, K>(e[-(J)i], q), sn[bw - 1 - i] = q;
    }
    T *z = so;
    so = sn, sn = z;
  }
}
// Float maximum over data holding NaN: a monotonic queue of indices (qi,
// n slots) whose values decrease from the front; NaNs never enter.  An
// empty queue means a window of NaNs only: NaN, or -inf for a partial one.
void qmx(const F *x, UJ n, UJ w, F *r, U *qi) {
  UJ h = 0, t = 0;
  for (UJ j = 0; j < n; j++) {
    F v = x[j];
    if (v == v) {
      while (t > h && !(x[qi[t - 1]] > v)) t--;
      qi[t++] = (U)j;
    }
    while (t > h && qi[h] + w <= j) h++;
    r[j] = t > h ? x[qi[h]] : j + 1 < w ? -INFINITY : NAN;
  }
}

template <class T> V mmv(V x, UJ n, UJ w, bool mx) {
  typedef std::numeric_limits<T> L;
  int t = tp(x);
  V r = an((U)n, t), s = an((U)(2 * ((w < n ? w : n) + 1)), t);
  const T *p = P<T>(x);
  T *o = P<T>(r), *sf = P<T>(s);
  if constexpr (std::is_floating_point_v<T>) {
    UJ i = 0;
    while (i < n && p[i] == p[i]) i++;
    T inf = L::infinity();
    if (i < n && mx) {
      V q = an((U)n, tINT);
      qmx(p, n, w, o, P<U>(q));
      mr(q);
    } else if (i < n) mmw<T, 2>(p, n, w, o, sf, inf, inf);
    else if (mx) mmw<T, 1>(p, n, w, o, sf, -inf, -inf);
    else mmw<T, 0>(p, n, w, o, sf, inf, inf);
  } else if (!mx) mmw<T, 0>(p, n, w, o, sf, L::max(), L::max());
  else mmw<T, 1>(p, n, w, o, sf, sizeof(T) == 8 ? -L::max() : L::min(), L::min());
  mr(s);
  return r;
}

// ---- the builtin ----
// An int or long atom's value into *v.
bool iat(V a, J *v) {
  int t = tp(a);
  if (t != tINTA && t != tLONGA) return false;
  *v = gl_(a);
  return true;
}

// Type of the result of code c over items of type t.
int rtype(J c, int t) {
  if (c == 6 || (c == 0 && t != tFLT)) return tLONG;
  return c <= 3 ? tFLT : t;
}

template <class T> V mwT(J c, UJ w, V x) {
  UJ n = nx(x);
  const T *p = P<T>(x);
  if (c == 4 || c == 5) return mmv<T>(x, n, w, c == 5);
  if (c == 6 || (c == 0 && !std::is_floating_point_v<T>)) {
    V r = an((U)n, tLONG);
    if (c == 6) icnt(p, n, w, PL(r));
    else isum(p, n, w, PL(r));
    return r;
  }
  V r = an((U)n, tFLT), f = x;
  if constexpr (!std::is_floating_point_v<T>) wid(p, PF(f = an((U)n, tFLT)), n);
  bool good = fw_k[c](PF(f), n, w, PF(r));
  if (f != x) mr(f);
  if (good) return r;
  mr(r);
  return emp();
}

V mwx(J c, UJ w, V x) {
  switch (tp(x)) {
    case tBYTE: return mwT<int8_t>(c, w, x);
    case tSHORT: return mwT<int16_t>(c, w, x);
    case tINT: return mwT<int32_t>(c, w, x);
    case tLONG: return mwT<J>(c, w, x);
    default: return mwT<F>(c, w, x);
  }
}

}  // namespace

V mwC(V a) {
  J c, w;
  if (!heap(a) || tp(a) != tLIST || nx(a) != 3 || !iat(PA(a)[0], &c) || !iat(PA(a)[1], &w) ||
      w < 1 || c < 0 || c > 6)
    return mr(a), emp();
  V x = _r(PA(a)[2]);
  mr(a);
  int t = tp(x);
  if (t == tRANGE && !(x = gZ(x))) return eclr(), emp();
  t = tp(x);
  bool num = t >= tBYTE && t <= tFLT;
  if (!num && !(t == tBOOL && !nx(x))) return mr(x), emp();
  if (!nx(x)) return mr(x), _r(ce[rtype(c, t)]);
  V r = mwx(c, (UJ)w, x);
  mr(x);
  return r;
}

// alpha: an int, long or float atom read as a float.  Any other value has
// no float to read ('type).
V emaC(V a) {
  if (!heap(a) || tp(a) != tLIST || nx(a) != 2) return et(a);
  V al_ = PA(a)[0];
  int at_ = tp(al_);
  if (at_ != tINTA && at_ != tLONGA && at_ != tFLTA) return et(a);
  F al = at_ == tFLTA ? PF(al_)[0] : at_ == tLONGA && gl_(al_) == NJ ? (F)NAN : (F)gl_(al_);
  V x = ct(tFLT, _r(PA(a)[1]));
  mr(a);
  if (!x) return 0;
  if (tp(x) != tFLT) return et(x);
  U n = nx(x);
  if (!n) return mr(x), _r(ce[tFLT]);
  V r = an(n, tFLT);
  const F *p = PF(x);
  F *o = PF(r), b = 1 - al, v = o[0] = p[0];
  for (U i = 1; i < n; i++) o[i] = v = al * p[i] + b * v;
  mr(x);
  return r;
}

}  // namespace zk
