// find.cpp: find (fnd: for each item of y the position of its first
// occurrence among the items of x, 0N when absent), membership (membC:
// whether each item of x is in y, through a bitmap or a hash set of y) and
// the dyadic ? verb (que: find with fqm mapping 0N to the count of x,
// random draws, the text decoders).
//
// Names: fGL fHL fIL fLL = linear search kernels of 8, 16, 32, 64-bit
// items, bGL .. bLL their binary (lower bound) forms for sorted x, fFL the
// float kernel; fk = the kernel table, row 0 linear, row 1 binary, by
// width code (log2 item bits - 3).  fndGx / fndGxW = the byte-table
// searches, fndL_lut / fndL_hash = the pool tasks of the vectorised path,
// fndVy its form hashing y (yput builds a region of y's table and filter,
// yscan reads x against them, yans answers each item of y from its key's
// slot), fndM / fndD = find of a general list, dict or table y, fcel =
// the cells of one table column among another's (fcelH by hash).
//
// Paths by x: bytes and chars through the 256-entry byte table in the
// thread's block (tl.fbt, rebuilt per search); general lists by deep match
// at the depth that fits y; typed vectors per item (kernels) or, for many
// lookups, through a position table (span of x at most 65,535) or a hash
// table of x, probed on the pool above 32,767 items of y (of y instead,
// when x is at least twice as long, x then read on the pool); tables by key
// columns; dicts through their values.
//
// Positions inside the vectorised tables are 32-bit with the sign meaning
// empty, so that path takes x of at most 2^31-1 items; larger x search
// item by item.  Answers there come out at the narrowest integer width
// holding #x-1, widened to longs with 0N when any item is missing (for
// the ? verb, to the narrowest width holding #x, with #x for a missing
// item: what its count mapping makes of the longs).
#include <atomic>
#include <type_traits>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include "core/err.h"
#include "core/pool.h"
#include "core/simd.h"
#include "core/sym.h"
#include "eval/eval.h"
#include "eval/tables.h"
#include "io/io.h"
#include "list/list.h"
#include "num/ari.h"
#include "num/num.h"
#include "order/order.h"
#include "order/radix.h"
#include "table/table.h"

namespace zk {

namespace {

using FK = J (*)(const void *, UJ, J);

// Whether k is a value of T's width.
template <class T> ZK_INLINE bool fits(J k) { return k == (J)(T)k; }

// Four 16-byte blocks are compared at a time and tested once, then the
// match is found within them: a search that misses, as a new key's does,
// reads its items several times faster than one compare and branch each.
template <class T> J fL(const void *d, UJ n, J k) {
  if (!fits<T>(k)) return NJ;
  const T *p = (const T *)d, v = (T)k;
  typedef T W __attribute__((vector_size(16)));
  constexpr UJ L = 16 / sizeof(T);
  W w = W{} + v;
  UJ i = 0;
  for (; i + 4 * L <= n; i += 4 * L) {
    W a, b, c, e;
    memcpy(&a, p + i, 16), memcpy(&b, p + i + L, 16), memcpy(&c, p + i + 2 * L, 16), memcpy(&e, p + i + 3 * L, 16);
    auto m = (a == w) | (b == w) | (c == w) | (e == w);
    if (_mm_movemask_epi8((__m128i)m)) break;
  }
  for (; i < n; i++)
    if (p[i] == v) return (J)i;
  return NJ;
}

// Lower bound over ascending items: among equal items the first.
template <class T> J bL(const void *d, UJ n, J k) {
  if (!fits<T>(k)) return NJ;
  const T *p = (const T *)d, v = (T)k;
  UJ lo = 0, hi = n;
  while (lo < hi) {
    UJ m = (lo + hi) / 2;
    if (p[m] < v) lo = m + 1;
    else hi = m;
  }
  return lo < n && p[lo] == v ? (J)lo : NJ;
}

constexpr FK fGL = fL<int8_t>, fHL = fL<int16_t>, fIL = fL<int32_t>, fLL = fL<J>;
constexpr FK bGL = bL<int8_t>, bHL = bL<int16_t>, bIL = bL<int32_t>, bLL = bL<J>;
constexpr FK fk[2][4] = {{fGL, fHL, fIL, fLL}, {bGL, bHL, bIL, bLL}};


// A NaN key finds any NaN, either zero finds either zero, else the bits.
J fFL(const void *d, UJ n, J k) {
  const UJ *p = (const UJ *)d, b = (UJ)k;
  if (nanb(b)) {
    for (UJ i = 0; i < n; i++)
      if (nanb(p[i])) return (J)i;
  } else if (!(b << 1)) {
    for (UJ i = 0; i < n; i++)
      if (!(p[i] << 1)) return (J)i;
  } else
    for (UJ i = 0; i < n; i++)
      if (p[i] == b) return (J)i;
  return NJ;
}

// 0N for an atom y, else #y nulls; y consumed.
V miss(V y) {
  V r = tp(y) >= tINTA ? al(NJ) : rsz(_n(y), al(NJ));
  mr(y);
  return r;
}

// ---- byte and char x ----

// The byte table packed to T (the sign bit for not found), looked up per
// item; 0 when an item is not found.
template <class T> V gpack(V y) {
  T tb[256];
  for (int i = 0; i < 256; i++) tb[i] = tl.fbt[i] == NJ ? (T)(1ull << (8 * sizeof(T) - 1)) : (T)tl.fbt[i];
  U n = nx(y);
  V r = an(n, sizeof(T) == 1 ? tBYTE : tSHORT);
  T *o = P<T>(r), any = 0;
  const G *s = P(y);
  for (U i = 0; i < n; i++) any |= o[i] = tb[s[i]];
  if (any < 0) return mr(r), (V)0;
  return r;
}

}  // namespace

V fndGxW(V y) {
  int t = tp(y), w = t == tCHR ? 0 : Tw[t] - 3;
  U n = nx(y);
  V r = an(n, tLONG);
  for (U i = 0; i < n; i++) {
    J v = rdw(P(y), w, i);
    PL(r)[i] = fits<int8_t>(v) ? tl.fbt[(G)v] : NJ;
  }
  mr(y);
  return sqzZ(r);
}

V fndGx(V y) {
  int t = tp(y);
  switch (t) {
    case tLIST: case tDICT: case tTABLE: return e1f(fndGx, y);
    case tRANGE: return (y = gZ(y)) ? fndGx(y) : 0;
    case tBOOL: return (y = ct(tBYTE, y)) ? fndGx(y) : 0;
    case tBYTE: case tCHR: {
      J c = -1;
      for (int i = 0; i < 256; i++)
        if (tl.fbt[i] > c) c = tl.fbt[i];
      V r = c <= 127 ? gpack<int8_t>(y) : c <= 32767 ? gpack<int16_t>(y) : 0;
      if (r) return mr(y), r;
      return fndGxW(y);
    }
    case tSHORT: case tINT: case tLONG: return fndGxW(y);
    case tINTA: case tLONGA: case tCHRA: {
      J v = t == tLONGA ? PL(y)[0] : ip(y);
      mr(y);
      return az(fits<int8_t>(v) ? tl.fbt[(G)v] : NJ);
    }
    default: return miss(y);
  }
}

namespace {

// Byte or char x (borrowed): the table from the last item to the first,
// so that each entry ends at the first position of its byte.
V fndG(V x, V y) {
  if (fmx(y, tp(x) == tBYTE ? 0 : 1)) return et(y);
  if (tp(y) == tBOOL && !(y = ct(tBYTE, y))) return 0;
  for (J &e : tl.fbt) e = NJ;
  const G *p = P(x);
  for (UJ i = nx(x); i--;) tl.fbt[p[i]] = (J)i;
  return fndGx(y);
}

// ---- general list x ----

J mfirst(V x, V y) {
  J p;
  if (ixA(x, y, &p)) return p;
  for (U i = 0, n = nx(x); i < n; i++)
    if (mtc_(PA(x)[i], y)) return i;
  return NJ;
}

V fndA(V x, V y) {
  I dx = dep(x), dy = dep(y);
  U n = nx(x);
  if (dx - dy != 1 && n) {
    J p = mfirst(x, y);
    if (p != NJ) return mr(y), az(p);
  }
  if (dy + 1 > dx) return r2f(fnd, x, y);
  if (dy + 1 < dx) return n ? er(y) : miss(y);
  J p = mfirst(x, y);
  mr(y);
  return az(p);
}

// ---- typed x: the vectorised path ----

// Job of the parallel lookups: y read at width code wy, answers written at
// width code wr (-1 for missing), a missing flag per task.  The hash
// holds positions only: a slot's key is x's item at its position, which
// never changes, so slots can be claimed concurrently while it is built.
struct FJob {
  const void *y;
  void *r;
  U m;
  int wy, wr, wx, T;
  const U *pt;  // position table ...
  J min;
  UJ span1;
  const void *x;  // ... or x and the hash's positions (-1 empty)
  I *hp;
  int sh;
  UJ mask, cap, n;
  I mf[PL_MAX];
};

ZK_INLINE UJ hslot(J k, int sh) { return ((UJ)k * 0x9E3779B97F4A7C15ull) >> sh; }

// The hash of y's table: both halves of the key's product with an odd
// constant, folded, so that its low bits (the filter's) depend on the
// high bits of the key as well as its top bits (the slot's) do.
ZK_INLINE UJ yh(J k) {
  unsigned __int128 p = (unsigned __int128)(UJ)k * 0x9E3779B97F4A7C15ull;
  return (UJ)p ^ (UJ)(p >> 64);
}

// Task k's share a .. b-1 of n items among the job's j.T tasks.
template <class Jb> ZK_INLINE void chunk(const Jb &j, UJ n, int k, UJ *a, UJ *b) {
  *a = (UJ)k * n / (UJ)j.T, *b = (UJ)(k + 1) * n / (UJ)j.T;
}

template <class Tx, class Ty, class Tr> bool hlook(const FJob &j, UJ a, UJ b) {
  const Ty *y = (const Ty *)j.y;
  const Tx *x = (const Tx *)j.x;
  Tr *r = (Tr *)j.r;
  bool any = false;
  for (UJ i = a; i < b; i++) {
    J v = y[i];
    UJ h = hslot(v, j.sh);
    I p;
    while ((p = j.hp[h]) >= 0 && x[p] != v) h = (h + 1) & j.mask;
    r[i] = (Tr)p;
    any |= p < 0;
  }
  return any;
}

template <class Ty, class Tr> bool tlook(const FJob &j, UJ a, UJ b) {
  const Ty *y = (const Ty *)j.y;
  Tr *r = (Tr *)j.r;
  bool any = false;
  for (UJ i = a; i < b; i++) {
    UJ o = (UJ)(J)y[i] - (UJ)j.min;
    I p = o < j.span1 ? (I)j.pt[o] : -1;
    r[i] = (Tr)p;
    any |= p < 0;
  }
  return any;
}

// Lookup kernels by x's width code (1..3, 0 for the position table), y's
// and the result's.
using LK = bool (*)(const FJob &, UJ, UJ);
template <class Tx, class Ty> constexpr LK lrow[4] = {hlook<Tx, Ty, int8_t>, hlook<Tx, Ty, int16_t>,
                                                     hlook<Tx, Ty, I>, hlook<Tx, Ty, J>};
template <class Ty> constexpr LK trow[4] = {tlook<Ty, int8_t>, tlook<Ty, int16_t>, tlook<Ty, I>,
                                           tlook<Ty, J>};
template <class Tx> constexpr const LK *lcol[4] = {lrow<Tx, int8_t>, lrow<Tx, int16_t>, lrow<Tx, I>,
                                                  lrow<Tx, J>};
constexpr const LK *tcol[4] = {trow<int8_t>, trow<int16_t>, trow<I>, trow<J>};
constexpr const LK *const *ltab[4] = {tcol, lcol<int16_t>, lcol<I>, lcol<J>};

void fndL(void *c, int k, bool h) {
  FJob &j = *(FJob *)c;
  UJ a, b;
  chunk(j, j.m, k, &a, &b);
  j.mf[k] = ltab[h ? j.wx : 0][j.wy][j.wr](j, a, b);
}

// Building the hash: task k empties its share of the slots, then (after
// the run) inserts its chunk of x from its last item to its first.  A
// slot is claimed by a compare-and-swap from -1; an item whose key holds
// a slot already leaves there the smaller position, so the table ends
// with the first position of every key whatever the interleaving.
void hclr(void *c, int k) {
  FJob &j = *(FJob *)c;
  UJ a, b;
  chunk(j, j.cap, k, &a, &b);
  memset(j.hp + a, 0xFF, (b - a) * 4);
}

template <class Tx> void hins(FJob &j, int k) {
  const Tx *x = (const Tx *)j.x;
  UJ a, b;
  chunk(j, j.n, k, &a, &b);
  for (UJ i = b; i-- > a;) {
    Tx v = x[i];
    UJ h = hslot(v, j.sh);
    I p = __atomic_load_n(j.hp + h, __ATOMIC_RELAXED);
    for (;;) {
      if (p < 0) {
        if (__atomic_compare_exchange_n(j.hp + h, &p, (I)i, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) break;
        continue;  // p now holds the claimer's position: look at it
      }
      if (x[p] == v) {
        while ((I)i < p &&
               !__atomic_compare_exchange_n(j.hp + h, &p, (I)i, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
        }
        break;
      }
      h = (h + 1) & j.mask;
      p = __atomic_load_n(j.hp + h, __ATOMIC_RELAXED);
    }
  }
}

void hfill(void *c, int k) {
  FJob &j = *(FJob *)c;
  switch (j.wx) {
    case 0: hins<int8_t>(j, k); break;
    case 1: hins<int16_t>(j, k); break;
    case 2: hins<I>(j, k); break;
    default: hins<J>(j, k); break;
  }
}

}  // namespace

void fndL_lut(void *job, int k) { fndL(job, k, false); }
UJ fndyh(J k) { return yh(k); }
void fndL_hash(void *job, int k) { fndL(job, k, true); }

namespace {

// Scratch tables, 64-byte aligned; large ones on 2 MiB boundaries with
// huge pages asked for, so that filling them faults a few pages, not
// tens of thousands.
void *amem(UJ b) {
  if (b < (4u << 20)) return aligned_alloc(64, (b + 63) & ~(UJ)63);
  UJ h = 2u << 20;
  void *p = aligned_alloc(h, (b + h - 1) & ~(h - 1));
  if (p) madvise(p, (b + h - 1) & ~(h - 1), MADV_HUGEPAGE);
  return p;
}

template <class T> void mnmx(const T *x, UJ n, J *mn, J *mx) {
  T a = x[0], b = x[0];
  for (UJ i = 1; i < n; i++) {
    a = x[i] < a ? x[i] : a;
    b = x[i] > b ? x[i] : b;
  }
  *mn = a, *mx = b;
}

// Runs fn on T tasks, inline for one.
ZK_INLINE void prun(int T, pfn fn, void *c) {
  if (T < 2) fn(c, 0);
  else par_run(T, fn, c);
}

// Min and max of x (width code w, n items), a slice per task on the pool
// above 65,535 items.
struct MMj {
  const void *x;
  UJ n, cut;
  int w, T;
  J mn[PL_MAX], mx[PL_MAX];
};
// The same over blocks, stopping once the span passes cut: the caller
// then needs to know only that, and is spared reading the rest.
template <class T> void mnmxc(const T *x, UJ n, UJ cut, J *mn, J *mx) {
  constexpr UJ B = 16384;
  mnmx(x, n < B ? n : B, mn, mx);
  for (UJ i = B; i < n && (UJ)*mx - (UJ)*mn <= cut; i += B) {
    J a, b;
    mnmx(x + i, n - i < B ? n - i : B, &a, &b);
    *mn = a < *mn ? a : *mn, *mx = b > *mx ? b : *mx;
  }
}

void j_mnmx(void *c, int k) {
  MMj &m = *(MMj *)c;
  UJ a, b;
  chunk(m, m.n, k, &a, &b);
  switch (m.w) {
    case 1: mnmxc((const int16_t *)m.x + a, b - a, m.cut, m.mn + k, m.mx + k); break;
    case 2: mnmxc((const I *)m.x + a, b - a, m.cut, m.mn + k, m.mx + k); break;
    default: mnmxc((const J *)m.x + a, b - a, m.cut, m.mn + k, m.mx + k); break;
  }
}

// Min and max of x, exact when its span is at most cut; above it, of
// items enough to show that.
void pmnmx(const void *x, int w, UJ n, UJ cut, J *mn, J *mx) {
  MMj m{x, n, cut, w, n <= 65535 ? 1 : par_thread_count(), {}, {}};
  prun(m.T, j_mnmx, &m);
  *mn = m.mn[0], *mx = m.mx[0];
  for (int k = 1; k < m.T; k++) *mn = m.mn[k] < *mn ? m.mn[k] : *mn, *mx = m.mx[k] > *mx ? m.mx[k] : *mx;
}

// The type of the answers when some item is missing: longs with 0N, or
// for q a count, the narrowest integers holding it (what ? maps 0N to).
ZK_INLINE int mtype(J q) { return q == NJ ? tLONG : tZ(q); }

template <class T> void wmap(const void *r, int wr, T *o, U m, J q) {
  for (UJ i = 0; i < m; i++) {
    J v = rdw(r, wr, i);
    o[i] = (T)(v < 0 ? q : v);
  }
}

// The answers r, narrow with -1 for missing, widened to mtype(q) with q
// for each missing item when any task met one.
V fwide(V r, const FJob &j, J q) {
  bool any = false;
  for (int k = 0; k < j.T; k++) any |= j.mf[k];
  if (!any) return r;
  U m = nx(r);
  V l = an(m, mtype(q));
  switch (Tw[tp(l)]) {
    case 3: wmap(P(r), j.wr, P<int8_t>(l), m, q); break;
    case 4: wmap(P(r), j.wr, P<int16_t>(l), m, q); break;
    case 5: wmap(P(r), j.wr, P<I>(l), m, q); break;
    default: wmap(P(r), j.wr, PL(l), m, q); break;
  }
  mr(r);
  return l;
}

// Builds into j the hash of the c items of width code w at d; false when
// its table cannot be had.
bool hbuild(FJob &j, const void *d, int w, UJ c) {
  UJ cap = 16;
  int lg = 4;
  while (cap < 2 * c) cap <<= 1, lg++;
  if (!(j.hp = (I *)amem(cap * 4))) return false;
  j.x = d, j.wx = w, j.n = c;
  j.sh = 64 - lg, j.mask = cap - 1, j.cap = cap;
  j.T = c <= 65535 ? 1 : par_thread_count();
  prun(j.T, hclr, &j);
  prun(j.T, hfill, &j);
  return true;
}

// ---- typed x much longer than y: the hash of y ----
//
// The table holds each distinct key of y once, in a 16-byte slot beside
// the least position of x found for it, so that a probe waits for one
// line.  Its 2^L slots are split into 2^lp regions by the top bits of the
// key's hash, and so is the filter (2^lw words, three bits set in one
// word per key): task q builds region q alone, with no atomics and no line
// shared with another task, and linear probing wraps inside the region.
// A region that would fill past three quarters (keys whose hashes crowd
// it) sends the build back to one region.
// x is read once, in slices: an item whose bits are not all set in its
// filter word is not in y; the others are gathered a block at a time and
// probed, with the slot of the item D ahead asked for first.  Slices end
// in any order, so a key keeps the least position met by an atomic
// minimum, which is rarely contended.  Each task counts the keys it is
// first to find, so that whether an item of y is missing is known before
// y's answers are written, at their final width.

constexpr U NONE = 0xFFFFFFFF;

struct YS {
  J k;
  U f;  // least position of x found, NONE before
  U u;  // 1 when the slot holds a key
};

// y (m items, width code wy) and x (n, wx); the answers r at width code
// wr; T tasks reading y or x, P = 2^lp regions building the table t.
struct YJob {
  const void *y, *x;
  void *r;
  UJ m, n;
  J q;  // the answer for a missing item
  int wy, wx, wr, T, P, lp, L, lw;
  YS *t;
  UJ *bf;      // the filter
  G *oy;       // region of each item of y, when P > 1
  UJ rm, wm;   // slot bits naming the region, and those within it
  UJ sn;       // the scan's next slice
  UJ nk[PL_MAX], nf[PL_MAX];  // keys put per region, found first per task
  G full[PL_MAX];
};

// A key's bits in its filter word: with 16 bits of filter per item of y,
// about one absent item in 170 passes.
ZK_INLINE UJ ybits(UJ h) { return 1ull << (h & 63) | 1ull << (h >> 6 & 63) | 1ull << (h >> 12 & 63); }

ZK_INLINE UJ ynext(const YJob &j, UJ s) { return (s & j.rm) | ((s + 1) & j.wm); }

// Task k: the region of each item of its chunk of y.
template <class Ty> void yreg(YJob &j, int k) {
  const Ty *y = (const Ty *)j.y;
  UJ a, b;
  chunk(j, j.m, k, &a, &b);
  for (UJ i = a; i < b; i++) j.oy[i] = (G)(yh(y[i]) >> (64 - j.lp));
}

// Task q: region q emptied, then the keys of y that hash into it put in
// it (a block at a time, their slots asked for first); full[q] set when
// they would fill it past three quarters.
template <class Ty> void yput(YJob &j, int q) {
  const Ty *y = (const Ty *)j.y;
  UJ rs = (UJ)1 << (j.L - j.lp), ws = (UJ)1 << (j.lw - j.lp), lim = rs - rs / 4, nk = 0;
  memset((void *)(j.t + (UJ)q * rs), 0, rs * sizeof(YS));
  memset(j.bf + (UJ)q * ws, 0, ws * 8);
  constexpr UJ B = 512, D = 16;
  UJ ix[B], hs[B];
  int sl = 64 - j.L, sw = 64 - j.lw;
  for (UJ s = 0; s < j.m; s += B) {
    UJ e = j.m - s < B ? j.m - s : B, c = 0;
    if (j.P > 1)
      for (UJ i = 0; i < e; i++) ix[c] = s + i, c += j.oy[s + i] == q;
    else
      for (UJ i = 0; i < e; i++) ix[c++] = s + i;
    for (UJ u = 0; u < c; u++) hs[u] = yh(y[ix[u]]);
    for (UJ u = 0; u < c && u < D; u++) __builtin_prefetch(j.t + (hs[u] >> sl), 1);
    for (UJ u = 0; u < c; u++) {
      if (u + D < c) __builtin_prefetch(j.t + (hs[u + D] >> sl), 1);
      J v = y[ix[u]];
      UJ h = hs[u], p = h >> sl;
      while (j.t[p].u && j.t[p].k != v) p = ynext(j, p);
      if (j.t[p].u) continue;
      if (++nk > lim) return (void)(j.full[q] = 1);
      j.t[p] = YS{v, NONE, 1};
      j.bf[h >> sw] |= ybits(h);
    }
  }
  j.nk[q] = nk;
}

// Slices of x handed to the scan's tasks as they come free, so that a
// task slowed by other work on its core holds up the rest by one slice.
constexpr UJ YSL = 16;

// x's items a .. b-1 against the filter and the table; the keys found
// first counted in *nf.
template <class Tx> void yscan1(YJob &j, UJ a, UJ b, UJ *nf) {
  const Tx *x = (const Tx *)j.x;
  // Long blocks, so that the probes' pipeline of D slots asked for ahead
  // restarts seldom: in x that mostly misses y, a block passes ~100 items.
  constexpr UJ B = 2048, D = 24;
  U ci[B];  // positions (from the block start) of the items that pass
  UJ cs[B];  // and their home slots
  UJ hb[B];  // the hashes of the block, their filter words asked for first
  int sl = 64 - j.L, sw = 64 - j.lw;
  for (UJ s = a; s < b; s += B) {
    UJ e = b - s < B ? b - s : B, c = 0;
    for (UJ i = 0; i < e; i++) hb[i] = yh(x[s + i]), __builtin_prefetch(j.bf + (hb[i] >> sw));
    for (UJ i = 0; i < e; i++) {
      UJ h = hb[i], f = ybits(h);
      ci[c] = (U)i, cs[c] = h >> sl;
      c += (j.bf[h >> sw] & f) == f;
    }
    for (UJ u = 0; u < c && u < D; u++) __builtin_prefetch(j.t + cs[u]);
    for (UJ u = 0; u < c; u++) {
      if (u + D < c) __builtin_prefetch(j.t + cs[u + D]);
      U i = (U)(s + ci[u]);
      J v = x[i];
      for (UJ p = cs[u]; j.t[p].u; p = ynext(j, p))
        if (j.t[p].k == v) {
          U *f = &j.t[p].f, c0 = __atomic_load_n(f, __ATOMIC_RELAXED);
          while (i < c0)
            if (__atomic_compare_exchange_n(f, &c0, i, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
              *nf += c0 == NONE;
              break;
            }
          break;
        }
    }
  }
}

// Task k: slices of x while any are left.
template <class Tx> void yscan(YJob &j, int k) {
  UJ nf = 0, ns = YSL * (UJ)j.T;
  for (UJ c; (c = __atomic_fetch_add(&j.sn, 1, __ATOMIC_RELAXED)) < ns;)
    yscan1<Tx>(j, c * j.n / ns, (c + 1) * j.n / ns, &nf);
  j.nf[k] = nf;
}

// Task k: each item of its chunk of y takes its key's least position, q
// (at the width mtype(q) used when some item is missing) for none.
template <class Ty, class Tr> void yans(YJob &j, int k) {
  const Ty *y = (const Ty *)j.y;
  Tr *r = (Tr *)j.r;
  UJ a, b;
  chunk(j, j.m, k, &a, &b);
  constexpr UJ D = 16;  // the home slot of item i + D is asked for at i
  UJ hs[D];
  int sl = 64 - j.L;
  for (UJ i = a; i < b && i < a + D; i++) hs[i % D] = yh(y[i]) >> sl, __builtin_prefetch(j.t + hs[i % D]);
  for (UJ i = a; i < b; i++) {
    J v = y[i];
    UJ p = hs[i % D];
    if (i + D < b) hs[i % D] = yh(y[i + D]) >> sl, __builtin_prefetch(j.t + hs[i % D]);
    while (j.t[p].k != v) p = ynext(j, p);  // every key of y is there
    U f = j.t[p].f;
    r[i] = f == NONE ? (Tr)j.q : (Tr)f;
  }
}

using YK = void (*)(YJob &, int);
template <class Ty> constexpr YK yarow[4] = {yans<Ty, int8_t>, yans<Ty, int16_t>, yans<Ty, I>, yans<Ty, J>};
constexpr const YK *yatab[4] = {yarow<int8_t>, yarow<int16_t>, yarow<I>, yarow<J>};
constexpr YK yrtab[4] = {yreg<int8_t>, yreg<int16_t>, yreg<I>, yreg<J>};
constexpr YK yptab[4] = {yput<int8_t>, yput<int16_t>, yput<I>, yput<J>};
constexpr YK ystab[4] = {yscan<int8_t>, yscan<int16_t>, yscan<I>, yscan<J>};

void j_yreg(void *c, int k) { YJob &j = *(YJob *)c; yrtab[j.wy](j, k); }
void j_yput(void *c, int k) { YJob &j = *(YJob *)c; yptab[j.wy](j, k); }
void j_yscan(void *c, int k) { YJob &j = *(YJob *)c; ystab[j.wx](j, k); }
void j_yans(void *c, int k) { YJob &j = *(YJob *)c; yatab[j.wy][j.wr](j, k); }

// Sets j for 2^lp regions and builds the table on them.
void ybuild(YJob &j, int lp) {
  j.lp = lp, j.P = 1 << lp;
  j.rm = (((UJ)1 << j.L) - 1) & ~((((UJ)1 << j.L) >> lp) - 1), j.wm = (((UJ)1 << j.L) - 1) & ~j.rm;
  memset(j.full, 0, sizeof j.full);
  prun(j.P, j_yput, &j);
}

// The search with the hash over y (consumed; see fndV); 0 with y untouched
// when its tables cannot be had.
V fndVy(V x, V y, J q) {
  UJ n = nx(x), m = nx(y);
  YJob j{};
  j.y = P(y), j.x = P(x), j.m = m, j.n = n, j.q = q, j.wy = Tw[tp(y)] - 3, j.wx = Tw[tp(x)] - 3;
  j.L = 4, j.lw = 3;
  while (((UJ)1 << j.L) < 2 * m) j.L++;
  while (((UJ)1 << j.lw) < m / 4) j.lw++;
  // Regions: the largest power of two within the build's task count.
  int tb = m <= 65535 ? 1 : par_thread_count(), lp = 0;
  while ((2 << lp) <= tb) lp++;
  RMark mk;
  j.t = (YS *)arena_alloc(((UJ)1 << j.L) * sizeof(YS));
  j.bf = (UJ *)arena_alloc(((UJ)1 << j.lw) * 8);
  j.oy = lp ? (G *)arena_alloc(m) : nullptr;
  if (!j.t || !j.bf || (lp && !j.oy)) return mk.back(), (V)0;
  if (lp) {
    j.T = m <= 32767 ? 1 : par_thread_count(), j.lp = lp;
    prun(j.T, j_yreg, &j);
  }
  ybuild(j, lp);
  bool full = false;
  for (int q = 0; q < j.P; q++) full |= j.full[q];
  if (full) ybuild(j, 0);
  j.T = n <= 65535 ? 1 : par_thread_count(), j.sn = 0;
  prun(j.T, j_yscan, &j);
  UJ keys = 0, found = 0;
  for (int q = 0; q < j.P; q++) keys += j.nk[q];
  for (int k = 0; k < j.T; k++) found += j.nf[k];
  int rt = found < keys ? mtype(q) : tZ((J)n - 1);
  V r = an((U)m, rt);
  j.r = P(r), j.wr = Tw[rt] - 3;
  j.T = m <= 32767 ? 1 : par_thread_count();
  prun(j.T, j_yans, &j);
  mk.back();
  mr(y);
  return r;
}

// The vectorised search of the vector y (consumed, a fitting integer-kind
// vector) in x (borrowed); 0 with nothing raised when its tables cannot be
// had (y untouched) or when the per-item path is cheaper.
V fndV(V x, V y, J q) {
  int wx = Tw[tp(x)] - 3;
  UJ n = nx(x), m = nx(y);
  J mn, mx;
  pmnmx(P(x), wx, n, 65535, &mn, &mx);
  // The span as an unsigned difference: a signed one overflows for a long
  // x holding 0N beside items >= 0 and would pass for a small span.
  UJ span = (UJ)mx - (UJ)mn;
  FJob j{};
  j.wx = wx, j.x = P(x), j.n = n;
  void *tb;
  if (span <= 65535 && n * m > span + 1 + 2 * (n + m)) {
    U *pt = (U *)amem((span + 1) * 4);
    if (!pt) return 0;
    memset(pt, 0xFF, (span + 1) * 4);
    for (UJ i = n; i--;) pt[(UJ)rdw(P(x), wx, i) - (UJ)mn] = (U)i;
    tb = pt, j.pt = pt, j.min = mn, j.span1 = span + 1;
  } else if (n * m > 8 * (n + m)) {
    // The hash goes over the shorter side: y's when x is at least twice
    // as long, so that the long side is read once in order and the
    // random probes land in a table that stays in cache.
    if (2 * m <= n) return fndVy(x, y, q);
    if (!hbuild(j, P(x), wx, n)) return 0;
    tb = j.hp;
  } else
    return 0;
  int rt = tZ((J)n - 1);
  V r = an((U)m, rt);
  j.y = P(y), j.r = P(r), j.m = (U)m, j.wy = Tw[tp(y)] - 3, j.wr = Tw[rt] - 3;
  j.T = m <= 32767 ? 1 : par_thread_count();
  prun(j.T, j.hp ? fndL_hash : fndL_lut, &j);
  free(tb);
  mr(y);
  return fwide(r, j, q);
}


ZK_INLINE bool intw(int t) { return t >= tSHORT && t <= tLONG; }

// Float items as the bits fFL compares: any NaN as one NaN, either zero
// as 0; 0 when no room.
V fbits(V x) {
  UJ n = nx(x);
  V r = an((U)n, tLONG);
  if (!r) return 0;
  const UJ *p = (const UJ *)P(x);
  for (UJ i = 0; i < n; i++) {
    PL(r)[i] = (J)fkey(p[i]);
  }
  return r;
}

// Ascending y (m items of x's type, width code wy) against ascending x
// (the signed order of both is their sort order): one walk of both, the
// first of equal items as the lower bound gives it, where a search per
// item costs m log n (every key of a step dict searched among its own
// keys, for one).
template <class T> void mL(const void *d, UJ n, const void *q, int wy, UJ m, J *r) {
  const T *p = (const T *)d;
  UJ j = 0;
  for (UJ i = 0; i < m; i++) {
    J k = rdw(q, wy, i);
    while (j < n && (J)p[j] < k) j++;
    r[i] = j < n && (J)p[j] == k ? (J)j : NJ;
  }
}
using MK = void (*)(const void *, UJ, const void *, int, UJ, J *);
constexpr MK mk[4] = {mL<int8_t>, mL<int16_t>, mL<I>, mL<J>};

// The positions r (longs, 0N for a missing key; consumed) as the
// vectorised search gives them: at the narrowest width holding #x-1 when
// all are found, else as mtype(q) with q for each missing.
V fnar(V r, J n, J q) {
  U m = nx(r), i = 0;
  while (i < m && PL(r)[i] != NJ) i++;
  if (i == m) return ct(tZ(n - 1), r);
  if (q == NJ) return r;
  for (; i < m; i++)
    if (PL(r)[i] == NJ) PL(r)[i] = q;
  return ct(mtype(q), r);
}

// The vector y (consumed, fitting x as fndT takes it) found in x through
// x's index, a probe a key; 0 with y untouched when it cannot.
V fndI(V x, V y, J q) {
  UJ m = nx(y);
  int wy = Tw[tp(y)] - 3;
  V r = an((U)m, tLONG);
  if (!r) return 0;
  for (UJ i = 0; i < m; i++)
    if (!ixT(x, rdw(P(y), wy, i), PL(r) + i)) return mr(r), (V)0;
  mr(y);
  return fnar(r, (J)nx(x), q);
}

// Typed x: short, int, long, float, symbol or temporal vectors.
V fndT(V x, V y, J q) {
  int tx = tp(x), ty = tp(y);
  if (ty == tLIST) return nx(y) ? fndM(x, y) : fndG(ce[tBYTE], y);
  if ((ty == tCHR || ty == tCHRA) && tx != tSYM) return et(y);
  if (ty == tDICT || ty == tTABLE) return fndM(x, y);
  if (ty == tRANGE && !(y = gZ(y))) return 0;
  if (ty == tBOOL && !(y = ct(tBYTE, y))) return 0;
  ty = tp(y);
  bool fit = TT[ty] == tx || (intw(tx) && ((ty >= tBYTE && ty <= tLONG) || ty == tINTA || ty == tLONGA));
  if (!fit) return miss(y);
  int w = Tw[tx] - 3;
  bool srt = hd(x)->attr == 1 && tx != tSYM && tx != tFLT;
  FK f = tx == tFLT ? fFL : tx == tSYM ? fIL : fk[srt][w];
  UJ n = nx(x);
  if (ty >= tINTA) {
    J k = heap(y) ? PL(y)[0] : (J)ip(y), p;
    mr(y);
    if (!srt && ixT(x, k, &p)) return az(p);
    return az(f(P(x), n, k));
  }
  UJ m = nx(y);
  if (!srt && ixb(x, m))
    if (V r = fndI(x, y, q)) return r;
  if (tx != tFLT && !srt && n && m && n <= 0x7FFFFFFF)
    if (V r = fndV(x, y, q)) return r;
  // Floats through the same tables, as the bits the kernel compares: a
  // search per item costs m n.
  if (tx == tFLT && n && m && n <= 0x7FFFFFFF) {
    V xb = fbits(x), yb = xb ? fbits(y) : 0, r = yb ? fndV(xb, yb, q) : 0;
    if (xb) mr(xb);
    if (r) return mr(y), r;
    if (yb) mr(yb);
  }
  int wy = Tw[ty] - 3;
  V r = an((U)m, tLONG);
  if (srt && ty == tx && hd(y)->attr == 1) {
    mk[w](P(x), n, P(y), wy, m, PL(r));
    return mr(y), r;
  }
  bool none = true;
  for (UJ i = 0; i < m; i++) none &= (PL(r)[i] = f(P(x), n, rdw(P(y), wy, i))) != NJ;
  mr(y);
  // Symbols answer at the narrowest width holding #x-1 when all are found.
  return tx == tSYM && none && m ? ct(tZ((J)n - 1), r) : r;
}

// ---- table x ----

// The answer of the key lambda, whose missing rows hold n (the row count
// of x), with 0N for them.
V tnull(V r, J n) {
  int t = tp(r);
  if (t == tINTA || t == tLONGA) {
    J v = gl(r);
    return v == n ? al(NJ) : az(v);
  }
  if (t >= tBYTE && t <= tINT && !(r = ct(tLONG, r))) return 0;
  if (tp(r) != tLONG) return r;
  if (!(r = mut(r))) return 0;
  for (U i = 0, c = nx(r); i < c; i++)
    if (PL(r)[i] == n) PL(r)[i] = NJ;
  return r;
}

// ---- the cells of a column ----

// Item i of b, a list or vector, as a value to match; *own when it must be
// released.
ZK_INLINE V cell(V b, U i, bool *own) {
  *own = tp(b) != tLIST;
  return *own ? ii(b, i) : PA(b)[i];
}

// Positions of the cells of b among those of the general list c, by
// match through a hash of c's items (the first of equal items holds the
// slot): n + m hashes where a search per cell costs n m matches.  0 when
// an item of c has no hash or memory fails; the caller searches per cell.
bool fcelH(V c, V b, J *r) {
  U n = nx(c), m = (U)_n(b);
  if (n > 0x7FFFFFFF) return false;
  UJ cap = 16;
  while (cap < 2 * (UJ)n) cap <<= 1;
  int sh = 64 - __builtin_ctzll(cap);
  UJ *hv = (UJ *)malloc((size_t)n * 8 + 8), mask = cap - 1;
  I *sl = hv ? (I *)malloc(cap * 4) : 0;
  G f = 0;
  for (U i = 0; sl && i < n && !f; i++) hv[i] = hA(PA(c)[i], &f);
  if (!sl || f) return free(hv), free(sl), false;
  memset(sl, 0xFF, cap * 4);
  const V *a = PA(c);
  for (U i = 0; i < n; i++) {
    UJ h = hslot((J)hv[i], sh);
    while (sl[h] >= 0 && !(hv[sl[h]] == hv[i] && mtc_(a[sl[h]], a[i]))) h = (h + 1) & mask;
    if (sl[h] < 0) sl[h] = (I)i;
  }
  for (U i = 0; i < m; i++) {
    bool own;
    V e = cell(b, i, &own);
    G g = 0;
    UJ k = hA(e, &g), h = hslot((J)k, sh);
    J p = NJ;
    // A cell without a hash holds what no item of c holds.
    for (; !g && sl[h] >= 0; h = (h + 1) & mask)
      if (hv[sl[h]] == k && mtc_(a[sl[h]], e)) {
        p = sl[h];
        break;
      }
    if (own) mr(e);
    r[i] = p;
  }
  free(hv), free(sl);
  return true;
}

}  // namespace

// A table's rows are its columns' items, whatever their depths: a column
// of names may hold a one-char name (a char atom) beside longer ones (char
// vectors), so cells are found one by one, never by the depth rule of a
// general list, which reads such a column as one value.
V fcel(V c, V b) {
  int tc = tp(c);
  if ((tc != tLIST && tp(b) != tLIST) || tc == tTABLE) return fnd(c, b);  // a table: by its rows
  U n = tc == tLIST ? nx(c) : 0, m = (U)_n(b);
  V r = an(m, tLONG);
  J *o = PL(r);
  if (tc != tLIST) {
    // A typed column's cells are atoms: an atom is searched as find does,
    // any other cell is in no row.
    for (U i = 0; i < m; i++) {
      V e = PA(b)[i];
      V q = isatom(tp(e)) ? fnd(c, _r(e)) : al(NJ);
      if (!q) return mr(r), mr(b), (V)0;
      o[i] = gl(q);
    }
  } else if ((UJ)n * m <= 8 * ((UJ)n + m) || ixb(c, m) || !fcelH(c, b, o))
    for (U i = 0; i < m; i++) {
      bool own;
      V e = cell(b, i, &own);
      o[i] = mfirst(c, e);
      if (own) mr(e);
    }
  mr(b);
  bool all = true;
  for (U i = 0; i < m && all; i++) all = o[i] != NJ;
  // All found: int positions, as the search of a list of names gave.
  return all && n <= 0x7FFFFFFF && tc == tLIST ? ct(tINT, r) : r;
}

namespace {

// The rows of the key columns kc (borrowed) found in the key table x
// through its index, a probe a row: longs, 0N for a missing row; 0 when
// x is searched by a pass or a row's cells are not what a probe takes.
V fndRI(V x, V kc) {
  U c = nx(kc);
  J m = _n(PA(kc)[0]);
  for (U j = 1; j < c; j++)
    if (_n(PA(kc)[j]) != m) return 0;
  if (!ixb(x, (UJ)m)) return 0;
  V r = an((U)m, tLONG);
  for (J i = 0; i < m; i++)
    if (!ixRi(x, kc, (U)i, PL(r) + i)) return mr(r), (V)0;
  return r;
}

V fndTb(V x, V y) {
  if (tp(y) == tLIST && !nx(y)) return mr(y), _r(ce[tLONG]);
  if (stklow()) return mr(y), es0();  // a table in a column: its search recurses here
  I one = 0;
  V kc = tky(x, y, &one);
  if (!kc) return 0;
  V cs = PA(x)[1];
  J p;
  if (one && nx(cs) > 1 && ixR(x, kc, &p)) return mr(kc), az(p);
  if (!one && nx(cs) > 1)
    if (V r = fndRI(x, kc)) return mr(kc), r;
  if (nx(cs) > 1) {
    // Each column c, with the key's column b: (c?c;c?b), the rows' own
    // classes and the key's.  A key column that is the column itself
    // (x?x, and every level below it) is searched once: two searches of
    // a table in a column at each level are exponential in its depth.
    U m = nx(cs);
    V p = an(m, tLIST);
    for (U i = 0; i < m; i++) {
      V c = PA(cs)[i], b = PA(kc)[i], s = fcel(c, _r(c)), t = s && b == c ? _r(s) : s ? fcel(c, _r(b)) : 0;
      if (!t) {
        if (s) mr(s);
        return lfail(p, i), mr(kc), (V)0;
      }
      V q = an(2, tLIST);
      PA(q)[0] = s, PA(q)[1] = t;
      PA(p)[i] = q;
    }
    mr(kc);
    // The row count from the first column's own search, which is flat:
    // counting x itself walks the depth of a table in its first column.
    J rows = _n(PA(PA(p)[0])[0]);
    static V kt;
    V n1 = al(rows + 1);
    V r = k2(&kt, "{[n;p]({[n;s;q]u:(n*s 0)+q 0;(u?u;u?(n*(n-1)^s 1)+(n-1)^q 1)}[n]/[*p;1_p])1}", n1, p);
    mr(n1);
    if (!r) return 0;
    if (one) r = fir(r);
    return r ? tnull(r, rows) : 0;
  }
  V c = PA(cs)[0], k = _r(PA(kc)[0]);
  mr(kc);
  if (tp(c) == tLIST || tp(k) == tLIST) {
    V r = fcel(c, k);
    return r && one ? fir(r) : r;
  }
  if (!one) return fnd(c, k);
  V v = fir(k);
  if (!v) return 0;
  return dep(v) + 1 >= dep(c) ? fnd(c, v) : (mr(v), al(NJ));
}

}  // namespace

V fndD(V x, V y) {
  bool tab = tp(y) == tTABLE;
  V k = y, v = kv(&k);
  V r = fnd(x, v);
  if (!r) return mr(k), (V)0;
  return tab ? aM(k, r) : am(k, r);
}

V fndM(V x, V y) {
  int t = tp(y);
  if ((t == tDICT || t == tTABLE) && !_n(y)) return fndD(x, y);
  return r2f(fnd, x, y);
}

// fnd with q the answer for a missing item of a typed x: NJ for fnd; #x
// for ?, whose vectorised search then writes it at the width ?'s count
// mapping narrows to.
V fndq(V x, V y, J q) {
  if (stklow()) return mr(y), es0();  // a range or booleans search again
  int tx = tp(x);
  switch (tx) {
    case tRANGE:
      // An integer found in a range by its value, as in the range's items.
      if ((tp(y) == tINTA || tp(y) == tLONGA) && PL(x)[1] >= PL(x)[0]) {
        J k = gl(y);
        return az(k >= PL(x)[0] && k < PL(x)[1] ? k - PL(x)[0] : NJ);
      }
      [[fallthrough]];
    case tBOOL: {
      V m = tx == tRANGE ? gZ(_r(x)) : ct(tBYTE, _r(x));
      if (!m) return mr(y), (V)0;
      V r = fnd(m, y);
      mr(m);
      return r;
    }
    case tBYTE: case tCHR: return fndG(x, y);
    case tLIST: return fndA(x, y);
    case tTABLE: return fndTb(x, y);
    case tDICT: {
      V p = fnd(PA(x)[1], y);
      return p ? i1(PA(x)[0], p) : 0;
    }
    default:
      if (tx >= tSHORT && tx <= tTSPAN) return fndT(x, y, q);
      return et(y);
  }
}

V fnd(V x, V y) { return fndq(x, y, NJ); }

I dep(V v) {
  for (I d = 0;;) {
    int t = tp(v);
    if (t == tDICT || t == tTABLE) v = PA(v)[1];
    else if (t == tLIST) d++, v = PA(v)[0];
    else return d + (t >= tRANGE && t <= tTSPAN);
  }
}

V fnw(V r, J n) {
  if (!r) return 0;
  int t = tp(r);
  if (t == tINTA || t == tLONGA) {
    J v = gl(r);
    (r = an(1, tLONG)), PL(r)[0] = v;
  } else if (t == tLIST) {
    V l = an(nx(r), tLONG);
    for (U i = 0; i < nx(r); i++) {
      V a = PA(r)[i];
      int u = tp(a);
      if (u != tINTA && u != tLONGA) return mr(l), et(r);
      PL(l)[i] = gl_(a);
    }
    mr(r), r = l;
  } else if (t >= tBYTE && t <= tINT) {
    if (!(r = ct(tLONG, r))) return 0;
  } else if (t != tLONG)
    return et(r);
  if ((J)nx(r) != n) return el(r);
  return mut(r);
}

// ---- membership ----

namespace {

// The record of membership's pool tasks.  x is read at width code wx (an
// atom as one 64-bit word); the answers are bytes.  The set of y is
// either a bitmap over y's range (bit v - min) or a hash of the keys v + 1
// (0 empty; -1, whose key would be 0, only sets neg1).  y is read at
// width code wy while the set is built.
struct MJob {
  const void *x;
  G *r;
  U n;
  int wx, T;
  UJ *bm;  // bitmap ...
  J min;
  UJ span1;
  UJ *hk;  // ... or hash keys
  int sh;
  UJ mask;
  G neg1;
  const void *y;
  UJ m;
  int wy;
  J mn[PL_MAX], mx[PL_MAX];
};

// Items probed this far ahead have their slot fetched while earlier ones
// are looked at: a large set then costs bandwidth, not latency.
enum : UJ { MB = 16 };

template <class T> void mlbm(const MJob &j, UJ a, UJ b) {
  const T *x = (const T *)j.x;
  for (UJ i = a; i < b; i++) {
    UJ o = (UJ)(J)x[i] - (UJ)j.min;
    j.r[i] = o < j.span1 && (j.bm[o >> 6] >> (o & 63) & 1);
  }
}

template <class T> void mlhash(const MJob &j, UJ a, UJ b) {
  const T *x = (const T *)j.x;
  UJ s[MB];
  for (UJ i = a; i < b; i += MB) {
    UJ e = b - i < MB ? b - i : MB;
    for (UJ q = 0; q < e; q++) {
      s[q] = hslot((J)((UJ)(J)x[i + q] + 1), j.sh);
      __builtin_prefetch(j.hk + s[q]);
    }
    for (UJ q = 0; q < e; q++) {
      J v = x[i + q];
      UJ k = (UJ)v + 1, h = s[q], c;
      while ((c = j.hk[h]) && c != k) h = (h + 1) & j.mask;
      j.r[i + q] = v == -1 ? j.neg1 : c == k;
    }
  }
}

template <class F> ZK_INLINE void mbyw(int w, F &&f) {
  switch (w) {
    case 1: f((const int16_t *)0); break;
    case 2: f((const I *)0); break;
    default: f((const J *)0);
  }
}

// Task k of the set's building: y's minimum and maximum over its chunk.
void mbmm(void *c, int k) {
  MJob &j = *(MJob *)c;
  UJ a, b;
  chunk(j, j.m, k, &a, &b);
  J mn = WJ, mx = NJ;
  if (a < b) mbyw(j.wy, [&](auto p) { mnmx((decltype(p))j.y + a, b - a, &mn, &mx); });
  j.mn[k] = mn, j.mx[k] = mx;
}

// Task k: its chunk of y into the set.  Bits are set by an atomic or, keys
// claimed from 0 by a compare-and-swap, so tasks may share words and
// slots; the set ends the same whatever the interleaving.
template <class T> void mput(MJob &j, UJ a, UJ b) {
  const T *y = (const T *)j.y;
  if (j.bm) {
    for (UJ i = a; i < b; i++) {
      UJ o = (UJ)(J)y[i] - (UJ)j.min;
      __atomic_fetch_or(j.bm + (o >> 6), 1ull << (o & 63), __ATOMIC_RELAXED);
    }
    return;
  }
  UJ s[MB];
  for (UJ i = a; i < b; i += MB) {
    UJ e = b - i < MB ? b - i : MB;
    for (UJ q = 0; q < e; q++) {
      s[q] = hslot((J)((UJ)(J)y[i + q] + 1), j.sh);
      __builtin_prefetch(j.hk + s[q], 1);
    }
    for (UJ q = 0; q < e; q++) {
      J v = y[i + q];
      if (v == -1) {
        __atomic_store_n(&j.neg1, 1, __ATOMIC_RELAXED);
        continue;
      }
      UJ k = (UJ)v + 1, h = s[q];
      for (;;) {
        UJ c = __atomic_load_n(j.hk + h, __ATOMIC_RELAXED);
        if (c == k) break;
        if (!c) {
          if (__atomic_compare_exchange_n(j.hk + h, &c, k, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) break;
          if (c == k) break;
        }
        h = (h + 1) & j.mask;
      }
    }
  }
}

// Task k: its share of the hash slots emptied (first touches of a large
// table spread over the pool).
void mbclr(void *c, int k) {
  MJob &j = *(MJob *)c;
  UJ a, b;
  chunk(j, j.mask + 1, k, &a, &b);
  memset(j.hk + a, 0, (b - a) * 8);
}

void mbput(void *c, int k) {
  MJob &j = *(MJob *)c;
  UJ a, b;
  chunk(j, j.m, k, &a, &b);
  mbyw(j.wy, [&](auto p) { mput<std::remove_cv_t<std::remove_pointer_t<decltype(p)>>>(j, a, b); });
}

// Width code of a membership operand: 1 short, 2 int or symbol, 3 long
// (and the atoms); 0 when the kind is not covered.
int mwid(int t, bool atom) {
  switch (t) {
    case tSHORT: return 1;
    case tINT: case tSYM: return 2;
    case tLONG: return 3;
    case tINTA: case tLONGA: return atom ? 3 : 0;
    default: return 0;
  }
}

}  // namespace

void memb_bm(void *job, int k) {
  MJob &j = *(MJob *)job;
  UJ a, b;
  chunk(j, j.n, k, &a, &b);
  mbyw(j.wx, [&](auto p) { mlbm<std::remove_cv_t<std::remove_pointer_t<decltype(p)>>>(j, a, b); });
}

void memb_hash(void *job, int k) {
  MJob &j = *(MJob *)job;
  UJ a, b;
  chunk(j, j.n, k, &a, &b);
  mbyw(j.wx, [&](auto p) { mlhash<std::remove_cv_t<std::remove_pointer_t<decltype(p)>>>(j, a, b); });
}

V membC(V a) {
  if (tp(a) != tLIST || nx(a) != 2) return et(a);
  V x = PA(a)[0], y = PA(a)[1];
  int tx = tp(x), ty = tp(y), wx = mwid(tx, true), wy = mwid(ty, false);
  // Symbols meet symbols and integers integers; everything else is the
  // caller's generic path, told so by the empty list.
  if (!wx || !wy || (tx == tSYM) != (ty == tSYM)) return mr(a), emp();
  bool atom = tx >= tINTA;
  J xa = atom ? gl_(x) : 0;
  MJob j{};
  j.x = atom ? (const void *)&xa : P(x), j.n = atom ? 1 : nx(x), j.wx = wx;
  j.y = P(y), j.m = nx(y), j.wy = wy;
  V r = an(j.n, tBYTE);
  j.r = P(r);
  void *tb = 0;
  if (!j.m) memset(j.r, 0, j.n);
  else {
    // The set is built on the pool for a large y, its answers looked up on
    // it for a large x.
    j.T = j.m <= 32767 ? 1 : par_thread_count();
    prun(j.T, mbmm, &j);
    J mn = WJ, mx = NJ;
    for (int k = 0; k < j.T; k++) mn = j.mn[k] < mn ? j.mn[k] : mn, mx = j.mx[k] > mx ? j.mx[k] : mx;
    // The span as an unsigned difference: 0N beside items >= 0 overflows a
    // signed one into a small-looking span, and the bits would be written
    // outside the map.
    UJ span = (UJ)mx - (UJ)mn;
    if (span <= 0x3FFFFFF) {
      UJ w = span / 64 + 1;
      if ((tb = j.bm = (UJ *)amem(w * 8))) memset(j.bm, 0, w * 8);
      j.min = mn, j.span1 = span + 1;
    } else {
      UJ cap = 16;
      int lg = 4;
      while (cap < 2 * j.m) cap <<= 1, lg++;
      j.sh = 64 - lg, j.mask = cap - 1;
      if ((tb = j.hk = (UJ *)amem(cap * 8))) prun(j.T, mbclr, &j);
    }
    if (!tb) return mr(r), mr(a), emp();
    prun(j.T, mbput, &j);
    j.T = j.n <= 32767 ? 1 : par_thread_count();
    prun(j.T, j.bm ? memb_bm : memb_hash, &j);
    free(tb);
  }
  mr(a);
  if (!atom) return r;
  I b = j.r[0];
  mr(r);
  return ai(b);
}

V fqm(V r, J n) {
  if (!r || !heap(r)) return r;
  int t = tp(r);
  if (t == tLONGA) return PL(r)[0] == NJ ? (mr(r), az(n)) : r;
  if (t == tDICT) {
    if (stklow()) return mr(r), es0();
    V k = r, v = kv(&k);
    return am(k, fqm(v, n));
  }
  if (t == tLIST) {  // as deep as the items searched
    if (stklow()) return mr(r), es0();
    r = mut(r);
    for (U i = 0, c = nx(r); i < c; i++)
      if (!(PA(r)[i] = fqm(PA(r)[i], n))) {
        PA(r)[i] = GNULL;
        return mr(r), (V)0;
      }
    return r;
  }
  if (t != tLONG) return r;
  U c = nx(r), i = 0;
  while (i < c && PL(r)[i] != NJ) i++;
  if (i == c) return r;
  r = mut(r);
  hd(r)->attr = 0;
  for (; i < c; i++)
    if (PL(r)[i] == NJ) PL(r)[i] = n;
  return sqzZ(r);
}

namespace {

// n?y for a count n: draws from what y describes; y consumed.
V qdraw(J n, V y) {
  int ty = tp(y);
  switch (ty) {
    case tFLTA: {
      // n floats uniform in [0, y)
      V v = rfl(n);
      V r = v ? ario(3, y, v) : 0;
      mr(y);
      return r;
    }
    case tCHRA: {
      char c = (char)ip(y);
      if (c == 'a' || c == 'A') {
        V d = rd(n, 26);
        V r = d ? ario(1, y, d) : 0;
        return r ? ct(tCHR, r) : 0;
      }
      // Raw bytes, whole steps of 32; the next draw starts a fresh step.
      if (n == NJ) return _r(ce[tCHR]);
      if (n < 0) return ed0();
      if (n > INT32_MAX) return ez0();
      V r = an((U)n, tCHR);
      rbk(P(r), (UJ)n);
      return r;
    }
    case tINTA: case tLONGA: return rd(n, gl(y));
    default:
      if (ty >= tLIST && ty <= tTABLE) {
        V p = rd(n, _n(y));
        V r = p ? _1(y, p) : 0;
        mr(y);
        return r;
      }
      return et(y);
  }
}

}  // namespace

V que(V x, V y) {
  int tx = tp(x);
  if ((tx >= tLIST && tx <= tTABLE) || tx == tRANGE) return fqm(fndq(x, y, _n(x)), _n(x));
  if (tx == tDICT) return fnd(x, y);
  if (tx == tINTA || tx == tLONGA) return qdraw(gl_(x), y);
  if (tx == tSYMA) switch (ip(x)) {
      case 'k': return val(y);
      case pk4("hex"): return unh(y);
      case 'j': return js0(y);
      default: return ed(y);
    }
  return et(y);
}

}  // namespace zk
