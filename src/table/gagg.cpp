// gagg.cpp: grouped aggregation, the builtin gagg: one aggregate (sum,
// count, min, max, avg, first, last) of a value column per group of equal
// keys, optionally over the rows a mask keeps; groups in the order of their
// first rows.  The answer is (keys; aggregates; rows), or the shared empty
// list ("not handled") when no kernel covers the input, so that the
// modules' generic code runs instead.
//
// Names: gaggT the builtin (parallel routing, then gaggC); gaggC the serial
// kernel and the contract every path keeps; gaggS its blocked kernel (4,096
// rows or more); gares the result from the group accumulators; gf1 the
// chunked path's task (float sum and avg); gagg_par / gq1 the dense
// per-task path (count, integer sum, min, max, first, last) and its task;
// gq_cmp orders its merge list by first row; gsym the one-pass path of
// symbol keys (Sen its hash table and entries, sfind/snew a key's entry,
// sgl the per-chunk loop, gs1 its task, smerge the merge in chunk order),
// which declines to encoding the keys (penc) and aggregating the ids.
//
// Group accumulators: five arrays by group number (keys, rows, float and
// integer accumulators, counts); group numbers are handed out in first-row
// order, so group number order is the result order.  Keys are read as
// signed 64-bit integers (symbols by their 32-bit ids).  A key range is
// max - min computed unsigned: keys 0N and 0W span the whole 64-bit range
// instead of wrapping to -1, and such inputs take the hashed or serial path.
// Rows are 32-bit: from 2^31 rows the input is not handled.
//
// Pool tasks read the key, value and mask data and write only their own
// part of C heap tables; values are made and released on the calling
// thread only.
#include <atomic>
#include <type_traits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "core/err.h"
#include "core/pool.h"
#include "core/simd.h"
#include "core/sym.h"
#include "list/list.h"
#include "num/num.h"
#include "num/red.h"
#include "order/order.h"
#include "table/table.h"

namespace zk {

J gagg_lim = 1ll << 31;

namespace {

enum { OSUM, OCNT, OMIN, OMAX, OAVG, OFST, OLST };
const char *const onm[7] = {"sum", "count", "min", "max", "avg", "first", "last"};

constexpr UJ DMAX = 4194303;  // largest key range of a direct table
constexpr U BLK = 4096;       // rows of a block of the blocked kernel

// Ordered key of a double: signed order of the keys is the float order,
// every NaN lowest, both zeros one key.
constexpr UJ KZ = 0x000FFFFFFFFFFFFEull, KM = 0x7FFFFFFFFFFFFFFFull;
ZK_INLINE J okf(F d) {
  if (d != d) return (J)0x8007FFFFFFFFFFFEull;
  if (d == 0) return (J)KZ;
  UJ b;
  memcpy(&b, &d, 8);
  if (b >> 63) b ^= KM;
  return (J)(b + KZ);
}
ZK_INLINE F kof(J k) {
  if (k == (J)0x8007FFFFFFFFFFFEull) return NAN;
  J b = (J)((UJ)k - KZ);
  if (b < 0) b ^= (J)KM;
  F d;
  memcpy(&d, &b, 8);
  return d;
}

// The parsed argument.  mk: the mask's bytes or 0; mw: a widened copy of a
// boolean mask, released by the owner.
struct Arg {
  int op;
  V keys, vals, mask, mw;
  int kw, vw, fl;
  UJ n;
  const G *mk;
};

int kwid(int t) { return t == tBYTE ? 0 : t == tSHORT ? 1 : t == tLONG ? 3 : 2; }

// The operation of x, or -1.
int gop(V o) {
  int t = tp(o);
  if (t == tSYMA) {
    const char *s = su(ip(o));
    for (int i = 0; i < 7; i++)
      if (!strcmp(s, onm[i])) return i;
    return -1;
  }
  if (t == tINTA || t == tLONGA) {
    U c = t == tINTA ? (U)ip(o) : (U)PL(o)[0];
    return c <= 6 ? (int)c : -1;
  }
  return -1;
}

// Reads x (a general list of 3 or 4 items) into a: 1 when handled.  With
// widen a boolean mask is widened (a->mw set), else it is refused.
bool garg(V x, Arg *a, bool widen) {
  memset(a, 0, sizeof *a);
  V *p = PA(x);
  if ((a->op = gop(p[0])) < 0) return false;
  V k = p[1];
  int tk = tp(k);
  if (!heap(k) || !((tk >= tBYTE && tk <= tLONG) || tk == tSYM)) return false;
  a->keys = k, a->kw = kwid(tk), a->n = nx(k);
  if ((J)a->n >= gagg_lim) return false;
  V v = a->vals = p[2];
  int tv = tp(v);
  a->fl = tv == tFLT;
  a->vw = tv >= tBYTE && tv <= tLONG ? kwid(tv) : 3;
  if (a->op == OFST || a->op == OLST) {
    if (!heap(v) || _n(v) != (J)a->n) return false;
  } else if (a->op != OCNT) {
    if (!heap(v) || tv < tBYTE || tv > tFLT || nx(v) != a->n) return false;
  }
  if (nx(x) == 4) {
    V m = p[3];
    if (heap(m) && tp(m) == tBOOL) {
      if (!widen || !(m = a->mw = ct(tBYTE, _r(m)))) return eclr(), false;
    }
    if (!heap(m) || tp(m) != tBYTE || nx(m) != a->n) return false;
    a->mask = m, a->mk = P(m);
  }
  return true;
}

// Key i of data p at width w.
ZK_INLINE J kat(const void *p, int w, UJ i) {
  switch (w) {
    case 0: return ((const int8_t *)p)[i];
    case 1: return ((const int16_t *)p)[i];
    case 2: return ((const I *)p)[i];
    default: return ((const J *)p)[i];
  }
}

// Group accumulators.
struct Gacc {
  J *k = 0;
  I *r = 0;
  F *f = 0;
  J *i = 0;
  J *c = 0;
  UJ cap = 0, n = 0;
  void fre() { free(k), free(r), free(f), free(i), free(c), k = 0, r = 0, f = 0, i = 0, c = 0; }
  bool grow(UJ m) {
    J *k2 = (J *)realloc(k, m * 8);
    if (k2) k = k2;
    I *r2 = (I *)realloc(r, m * 4);
    if (r2) r = r2;
    F *f2 = (F *)realloc(f, m * 8);
    if (f2) f = f2;
    J *i2 = (J *)realloc(i, m * 8);
    if (i2) i = i2;
    J *c2 = (J *)realloc(c, m * 8);
    if (c2) c = c2;
    if (!k2 || !r2 || !f2 || !i2 || !c2) return false;
    cap = m;
    return true;
  }
};

// Starting integer accumulator of min / max: the value itself for
// integers, the ordered key for floats.
J i0(int op, int fl) {
  if (op == OMIN) return fl ? okf(INFINITY) : WJ;
  if (op == OMAX) return fl ? okf(-INFINITY) : -WJ;
  return 0;
}

// Opens group g for key k at row p.  fs: the float starting value.
ZK_INLINE void gopen(Gacc &g, J k, I p, F fs, J is) {
  UJ j = g.n++;
  g.k[j] = k, g.r[j] = p, g.f[j] = fs, g.i[j] = is, g.c[j] = 0;
}

ZK_INLINE UJ hsl(J k, int b) { return ((UJ)k * 0x9E3779B97F4A7C15ull) >> (64 - b); }

// Open-addressing table of keys and payloads (group + 1, 0 empty).
struct Htab {
  J *key = 0;
  U *pay = 0;
  UJ cap = 0;
  int b = 0;
  bool init() {
    cap = 2048, b = 11;
    key = (J *)malloc(cap * 8);
    pay = (U *)calloc(cap, 4);
    return key && pay;
  }
  void fre() { free(key), free(pay), key = 0, pay = 0; }
};

// Exact min and max of n keys.
void kmm(const void *p, int w, UJ n, J *mn, J *mx) { gmmP(p, w, n, 1, mn, mx); }

ZK_INLINE bool direct(UJ rg, UJ n) { return rg <= DMAX && rg + 1 <= 8 * (n + 128); }

// ---- per-row kernel ----

V prow(const Arg &a) {
  UJ n = a.n;
  const void *kp = P(a.keys);
  J mn, mx;
  kmm(kp, a.kw, n, &mn, &mx);
  UJ rg = (UJ)mx - (UJ)mn;
  bool dir = direct(rg, n);
  Gacc g;
  Htab h;
  U *dt = 0;
  bool ok = true;
  if (dir) {
    ok = (dt = (U *)calloc(rg + 1, 4)) && g.grow(rg + 1 < n ? rg + 1 : n);
  } else ok = h.init() && g.grow(1024);
  const void *vp = a.op == OCNT ? 0 : P(a.vals);
  bool num = a.op != OCNT && a.op != OFST && a.op != OLST;
  F fs = a.op == OMIN ? INFINITY : a.op == OMAX ? -INFINITY : 0;
  J is = i0(a.op, a.fl);
  for (UJ i = 0; ok && i < n; i++) {
    if (a.mk && !a.mk[i]) continue;
    J k = kat(kp, a.kw, i);
    UJ gi;
    if (dir) {
      U &e = dt[(UJ)k - (UJ)mn];
      if (!e) {
        e = (U)g.n + 1;
        gopen(g, k, (I)i, fs, is);
      }
      gi = e - 1;
    } else {
      if (2 * g.n >= h.cap && gsrh(&h.key, &h.pay, &h.cap, &h.b)) {
        ok = false;
        break;
      }
      UJ s = hsl(k, h.b), m = h.cap - 1;
      U id;
      while ((id = h.pay[s]) && h.key[s] != k) s = (s + 1) & m;
      if (!id) {
        if (g.n == g.cap && !g.grow(2 * g.cap)) {
          ok = false;
          break;
        }
        h.key[s] = k, h.pay[s] = id = (U)g.n + 1;
        gopen(g, k, (I)i, fs, is);
      }
      gi = id - 1;
    }
    g.c[gi]++;
    if (a.op == OLST) g.r[gi] = (I)i;
    if (!num) continue;
    if (a.fl) {
      F v = ((const F *)vp)[i];
      if (v != v) continue;
      switch (a.op) {
        case OSUM: g.f[gi] += v; break;
        case OAVG: g.i[gi]++, g.f[gi] += v; break;
        case OMIN: if (okf(v) < g.i[gi]) g.i[gi] = okf(v); break;
        case OMAX: if (okf(v) > g.i[gi]) g.i[gi] = okf(v); break;
      }
    } else {
      J v = kat(vp, a.vw, i);
      if (a.vw == 3 && v == NJ) continue;
      switch (a.op) {
        case OSUM: g.i[gi] = (J)((UJ)g.i[gi] + (UJ)v); break;
        case OAVG: g.i[gi]++, g.f[gi] += (F)v; break;
        case OMIN: if (v < g.i[gi]) g.i[gi] = v; break;
        case OMAX: if (v > g.i[gi]) g.i[gi] = v; break;
      }
    }
  }
  free(dt), h.fre();
  if (!ok) return g.fre(), emp();
  V r = gares(a.op, a.vals, tp(a.keys), a.kw, a.fl, g.n, g.k, g.r, g.f, g.i, g.c);
  g.fre();
  return r;
}

// ---- blocked kernel ----

// Pass 1 over one block: the group number of each of its m rows (positions
// ps, or b.. when ps is 0) into gid, opening groups.  false: memory.
template <class K>
bool pass1(const K *kp, const I *ps, UJ b, U m, U *gid, Gacc &g, U *dt, J mn, Htab &h, F fs,
           J is) {
  if (dt) {
    for (U j = 0; j < m; j++) {
      UJ p = ps ? (UJ)ps[j] : b + j;
      J k = kp[p];
      U &e = dt[(UJ)k - (UJ)mn];
      if (!e) {
        if (g.n == g.cap && !g.grow(2 * g.cap)) return false;
        e = (U)g.n + 1;
        gopen(g, k, (I)p, fs, is);
      }
      gid[j] = e - 1;
    }
    return true;
  }
  UJ msk = h.cap - 1;
  for (U j = 0; j < m; j++) {
    UJ p = ps ? (UJ)ps[j] : b + j;
    J k = kp[p];
    UJ s = hsl(k, h.b);
    U id;
    while ((id = h.pay[s]) && h.key[s] != k) s = (s + 1) & msk;
    if (!id) {
      if (g.n == g.cap && !g.grow(2 * g.cap)) return false;
      h.key[s] = k, h.pay[s] = id = (U)g.n + 1;
      gopen(g, k, (I)p, fs, is);
      if (2 * g.n >= h.cap) {
        if (gsrh(&h.key, &h.pay, &h.cap, &h.b)) return false;
        msk = h.cap - 1;
      }
    }
    gid[j] = id - 1;
  }
  return true;
}

// One value into a group's accumulator, null longs already skipped:
// integer sums wrap through unsigned arithmetic; min and max keep the
// smaller or larger (a NaN compares false and leaves a float as it is).
template <int OP, class T> ZK_INLINE void jacc(J &a, T v) {
  if constexpr (OP == OSUM) a = (J)((UJ)a + (UJ)(J)v);
  if constexpr (OP == OMIN) a = v < a ? (J)v : a;
  if constexpr (OP == OMAX) a = v > a ? (J)v : a;
}
template <int OP> ZK_INLINE void fmm(F &a, F v) {
  if constexpr (OP == OMIN) a = v < a ? v : a;
  if constexpr (OP == OMAX) a = v > a ? v : a;
}

// Pass 2: one loop per operation, value type and masked or not.
template <int OP, class T, bool MS>
void pass2(const T *vp, const I *ps, UJ b, U m, const U *gid, Gacc &g) {
  J *c = g.c, *ia = g.i;
  F *fa = g.f;
  I *r = g.r;
  for (U j = 0; j < m; j++) {
    UJ p = MS ? (UJ)ps[j] : b + j;
    U gi = gid[j];
    c[gi]++;
    if constexpr (OP == OLST) r[gi] = (I)p;
    if constexpr (OP == OSUM || OP == OAVG || OP == OMIN || OP == OMAX) {
      T v = vp[p];
      if constexpr (std::is_same_v<T, F>) {
        if (v != v) continue;
        if constexpr (OP == OSUM) fa[gi] += v;
        if constexpr (OP == OAVG) ia[gi]++, fa[gi] += v;
        fmm<OP>(fa[gi], v);
      } else {
        if constexpr (std::is_same_v<T, J>)
          if (v == NJ) continue;
        if constexpr (OP == OAVG) ia[gi]++, fa[gi] += (F)v;
        else jacc<OP>(ia[gi], v);
      }
    }
  }
}

using P2 = void (*)(const void *, const I *, UJ, U, const U *, Gacc &);
template <int OP, class T, bool MS>
void p2w(const void *vp, const I *ps, UJ b, U m, const U *gid, Gacc &g) {
  pass2<OP, T, MS>((const T *)vp, ps, b, m, gid, g);
}
template <int OP, bool MS> constexpr P2 p2v(int vw, int fl) {
  if (fl) return p2w<OP, F, MS>;
  switch (vw) {
    case 0: return p2w<OP, int8_t, MS>;
    case 1: return p2w<OP, int16_t, MS>;
    case 2: return p2w<OP, I, MS>;
    default: return p2w<OP, J, MS>;
  }
}
template <bool MS> P2 p2o(int op, int vw, int fl) {
  switch (op) {
    case OSUM: return p2v<OSUM, MS>(vw, fl);
    case OMIN: return p2v<OMIN, MS>(vw, fl);
    case OMAX: return p2v<OMAX, MS>(vw, fl);
    case OAVG: return p2v<OAVG, MS>(vw, fl);
    case OLST: return p2w<OLST, G, MS>;
    default: return p2w<OCNT, G, MS>;  // count and first: counts only
  }
}

// The blocked kernel's inputs.
struct Blk {
  int op, vw, fl;
  UJ n;
  const void *vp;
  const G *mk;
};

template <class K>
bool blocks(const K *kp, const Blk &a, Gacc &g, U *dt, J mn, Htab &h) {
  F fs = a.op == OMIN ? INFINITY : a.op == OMAX ? -INFINITY : 0;
  J is = a.fl ? 0 : i0(a.op, 0);
  P2 f2 = a.mk ? p2o<true>(a.op, a.vw, a.fl) : p2o<false>(a.op, a.vw, a.fl);
  U gid[BLK];
  I ps[BLK];
  for (UJ b = 0; b < a.n; b += BLK) {
    U m = a.n - b < BLK ? (U)(a.n - b) : BLK;
    const I *pp = 0;
    if (a.mk) {
      U q = 0;
      for (U j = 0; j < m; j++) {
        ps[q] = (I)(b + j);
        q += a.mk[b + j] != 0;
      }
      if (!q) continue;
      m = q, pp = ps;
    }
    if (!pass1<K>(kp, pp, b, m, gid, g, dt, mn, h, fs, is)) return false;
    f2(a.vp, pp, b, m, gid, g);
  }
  return true;
}

}  // namespace

int gaggS(int op, const void *keys, int kw, const void *vals, int vw, int fl, const G *mask,
          UJ n, J **ok, I **orow, F **of, J **oi, J **oc, UJ *ong) {
  // Range estimate from about 4,096 sampled keys, then the exact range.
  UJ s = n / BLK ? n / BLK : 1;
  J smn = kat(keys, kw, 0), smx = smn;
  for (UJ i = 0; i < n; i += s) {
    J k = kat(keys, kw, i);
    smn = k < smn ? k : smn, smx = k > smx ? k : smx;
  }
  J mn = 0, mx = 0;
  bool dir = false;
  if ((UJ)smx - (UJ)smn <= DMAX) {
    kmm(keys, kw, n, &mn, &mx);
    dir = direct((UJ)mx - (UJ)mn, n);
  }
  Gacc g;
  Htab h;
  U *dt = 0;
  bool good = g.grow(1024) && (dir ? (dt = (U *)calloc((UJ)mx - (UJ)mn + 1, 4)) != 0 : h.init());
  if (good) {
    bool num = op == OSUM || op == OAVG || op == OMIN || op == OMAX;
    Blk a{op, vw, fl, n, num ? vals : nullptr, mask};
    switch (kw) {
      case 0: good = blocks((const int8_t *)keys, a, g, dt, mn, h); break;
      case 1: good = blocks((const int16_t *)keys, a, g, dt, mn, h); break;
      case 2: good = blocks((const I *)keys, a, g, dt, mn, h); break;
      default: good = blocks((const J *)keys, a, g, dt, mn, h); break;
    }
  }
  free(dt), h.fre();
  if (!good) return g.fre(), -1;
  if (fl && (op == OMIN || op == OMAX))
    for (UJ j = 0; j < g.n; j++) g.i[j] = okf(g.f[j]);
  *ok = g.k, *orow = g.r, *of = g.f, *oi = g.i, *oc = g.c, *ong = g.n;
  return 0;
}

V gares(int op, V vals, int kt, int kw, int fl, UJ ng, const J *k, const I *r, const F *f,
        const J *ia, const J *c) {
  V kv = an((U)ng, kt);
  for (UJ j = 0; j < ng; j++) switch (kw) {
      case 0: P(kv)[j] = (G)k[j]; break;
      case 1: ((int16_t *)P(kv))[j] = (int16_t)k[j]; break;
      case 2: PI(kv)[j] = (I)k[j]; break;
      default: PL(kv)[j] = k[j]; break;
    }
  V rv = aV(tINT, (U)ng, r);
  V ag = 0;
  switch (op) {
    case OSUM:
      ag = fl ? aV(tFLT, (U)ng, f) : aV(tLONG, (U)ng, ia);
      break;
    case OCNT: ag = aV(tLONG, (U)ng, c); break;
    case OMIN:
    case OMAX:
      if (fl) {
        ag = an((U)ng, tFLT);
        for (UJ j = 0; j < ng; j++) PF(ag)[j] = kof(ia[j]);
      } else ag = aV(tLONG, (U)ng, ia);
      break;
    case OAVG:
      ag = an((U)ng, tFLT);
      for (UJ j = 0; j < ng; j++) PF(ag)[j] = f[j] / (F)ia[j];
      break;
    default: ag = i1(vals, _r(rv)); break;
  }
  if (!ag) return mr(kv), mr(rv), (V)0;
  V l = an(3, tLIST);
  PA(l)[0] = kv, PA(l)[1] = ag, PA(l)[2] = rv;
  return l;
}

namespace {
V gagg0(const Arg &a) {
  V e = an(0, tp(a.keys)), r = an(0, tINT);
  V g = an(0, a.fl || a.op == OAVG ? tFLT : tLONG);
  V l = an(3, tLIST);
  PA(l)[0] = e, PA(l)[1] = g, PA(l)[2] = r;
  return l;
}
}  // namespace

V gaggC(V x) {
  if (tp(x) != tLIST || (nx(x) != 3 && nx(x) != 4)) return et(x);
  Arg a;
  if (!garg(x, &a, true)) {
    if (a.mw) mr(a.mw);
    return mr(x), emp();
  }
  V r;
  if (!a.n) r = gagg0(a);
  else {
    r = 0;
    if (a.n >= BLK) {
      J *k;
      I *rw;
      F *f;
      J *ia, *c;
      UJ ng;
      if (!gaggS(a.op, P(a.keys), a.kw, a.op == OCNT ? 0 : P(a.vals), a.vw, a.fl, a.mk, a.n, &k,
                 &rw, &f, &ia, &c, &ng)) {
        r = gares(a.op, a.vals, tp(a.keys), a.kw, a.fl, ng, k, rw, f, ia, c);
        free(k), free(rw), free(f), free(ia), free(c);
        if (!r) {
          if (a.mw) mr(a.mw);
          return mr(x), (V)0;
        }
      }
    }
    if (!r) r = prow(a);
  }
  if (a.mw) mr(a.mw);
  mr(x);
  return r;
}

// ---- chunked path: sum and avg of floats ----

namespace {

// Count word: bits 0..39 rows whose value is not NaN, 40..63 NaN rows.  The
// NaN field saturates instead of wrapping (a chunk of 2^24 NaN rows of one
// key would otherwise read as no rows), and the merge adds the two fields
// apart, so a key's NaN rows never vanish.
constexpr UJ NAN1 = 1ull << 40, CNTM = NAN1 - 1, NANF = 0xFFFFFFull;

struct Cctx {
  const void *kp;
  int kw;
  const F *vp;
  const G *mk;
  UJ n, R, nch, chunk;
  J mn;
  UJ *cw;
  F *sum;
  I *fr;
  std::atomic<UJ> next;
};

template <class K>
void gfl(const K *kp, const F *vp, const G *mk, UJ b, UJ e, J mn, UJ *w, F *s, I *f) {
  for (UJ i = b; i < e; i++) {
    if (mk && !mk[i]) continue;
    UJ d = (UJ)(J)kp[i] - (UJ)mn;
    if (!w[d]) f[d] = (I)i;
    F v = vp[i];
    if (v != v) {
      if ((w[d] >> 40) != NANF) w[d] += NAN1;
    } else s[d] += v, w[d]++;
  }
}

}  // namespace

void gf1(void *ctx, int) {
  Cctx &c = *(Cctx *)ctx;
  UJ R = c.R;
  UJ *sw = (UJ *)malloc(R * 8);
  F *ss = (F *)malloc(R * 8);
  I *sf = (I *)malloc(R * 4);
  bool scr = sw && ss && sf;
  for (;;) {
    UJ ch = c.next.fetch_add(1, std::memory_order_relaxed);
    if (ch >= c.nch) break;
    UJ *w = c.cw + ch * R;
    F *s = c.sum + ch * R;
    I *f = c.fr + ch * R;
    if (scr) {
      memset(sw, 0, R * 8), memset(ss, 0, R * 8);
      w = sw, s = ss, f = sf;
    }
    UJ b = ch * c.chunk, e = b + c.chunk < c.n ? b + c.chunk : c.n;
    switch (c.kw) {
      case 0: gfl((const int8_t *)c.kp, c.vp, c.mk, b, e, c.mn, w, s, f); break;
      case 1: gfl((const int16_t *)c.kp, c.vp, c.mk, b, e, c.mn, w, s, f); break;
      case 2: gfl((const I *)c.kp, c.vp, c.mk, b, e, c.mn, w, s, f); break;
      default: gfl((const J *)c.kp, c.vp, c.mk, b, e, c.mn, w, s, f); break;
    }
    if (scr) {
      memcpy(c.cw + ch * R, sw, R * 8), memcpy(c.sum + ch * R, ss, R * 8);
      for (UJ d = 0; d < R; d++)
        if (sw[d]) c.fr[ch * R + d] = sf[d];
    }
  }
  free(sw), free(ss), free(sf);
}

namespace {

// 1 with *out set, or 0 when the path declines (the serial kernel runs).
bool gchunk(const Arg &a, int T, V *out) {
  UJ n = a.n, s = n / BLK;
  J smn = kat(P(a.keys), a.kw, 0), smx = smn;
  for (UJ i = 0; i < n; i += s) {
    J k = kat(P(a.keys), a.kw, i);
    smn = k < smn ? k : smn, smx = k > smx ? k : smx;
  }
  if ((UJ)smx - (UJ)smn >= 32768) return false;
  J mn, mx;
  gmmP(P(a.keys), a.kw, n, T, &mn, &mx);
  if ((UJ)mx - (UJ)mn >= 32768) return false;
  UJ R = (UJ)mx - (UJ)mn + 1;
  UJ nch = 1048576 / R, c2 = (n + 262143) / 262144;
  nch = nch < c2 ? nch : c2;
  UJ chunk = (n + nch - 1) / nch;
  nch = (n + chunk - 1) / chunk;
  Cctx c{};
  c.kp = P(a.keys), c.kw = a.kw, c.vp = PF(a.vals), c.mk = a.mk, c.n = n, c.R = R;
  c.nch = nch, c.chunk = chunk, c.mn = mn;
  c.cw = (UJ *)calloc(nch * R, 8), c.sum = (F *)calloc(nch * R, 8);
  c.fr = (I *)malloc(nch * R * 4);
  UJ nw = (n + 63) / 64;
  UJ *bm = (UJ *)calloc(nw, 8);
  F *ts = (F *)malloc(R * 8);
  J *tc = (J *)malloc(R * 8);
  Gacc g;
  bool ok = c.cw && c.sum && c.fr && bm && ts && tc && g.grow(R);
  if (ok) {
    c.next.store(0, std::memory_order_relaxed);
    UJ W = (UJ)T < nch ? (UJ)T : nch;
    if (W < 2) gf1(&c, 0);
    else par_run((int)W, gf1, &c);
    for (UJ d = 0; d < R; d++) {
      UJ cnt = 0, nan = 0;
      I fr = -1;
      F sm = 0;
      for (UJ ch = 0; ch < nch; ch++) {
        UJ w = c.cw[ch * R + d];
        if (!w) continue;
        cnt += w & CNTM, nan += w >> 40;
        if (fr < 0) fr = c.fr[ch * R + d];
        sm += c.sum[ch * R + d];
      }
      ts[d] = sm, tc[d] = (J)cnt;
      if (cnt || nan) bm[(UJ)fr >> 6] |= 1ull << (fr & 63);
    }
    for (UJ wi = 0; wi < nw; wi++)
      for (UJ b = bm[wi]; b; b &= b - 1) {
        UJ p = wi * 64 + (UJ)__builtin_ctzll(b);
        J k = kat(P(a.keys), a.kw, p);
        UJ d = (UJ)k - (UJ)mn, j = g.n++;
        g.k[j] = k, g.r[j] = (I)p, g.f[j] = ts[d], g.i[j] = tc[d], g.c[j] = 0;
      }
  }
  free(c.cw), free(c.sum), free(c.fr), free(bm), free(ts), free(tc);
  if (!ok) return g.fre(), false;
  *out = gares(a.op, a.vals, tp(a.keys), a.kw, a.fl, g.n, g.k, g.r, g.f, g.i, g.c);
  g.fre();
  return true;
}

// ---- dense per-task path ----

struct Qctx {
  int op, kw, vw, fl, t;
  const void *kp, *vp;
  const G *mk;
  UJ n, R;
  J mn;
  J *cnt, *acc;
  I *fr, *ls;
};

template <class K, class T, int OP>
void gqk(const Qctx &q, UJ b, UJ e, J *c, J *a, I *f, I *l) {
  const K *kp = (const K *)q.kp;
  const T *vp = (const T *)q.vp;
  const G *mk = q.mk;
  J mn = q.mn;
  for (UJ i = b; i < e; i++) {
    if (mk && !mk[i]) continue;
    UJ d = (UJ)(J)kp[i] - (UJ)mn;
    if (!c[d]) f[d] = (I)i;
    if constexpr (OP == OLST) l[d] = (I)i;  // only last reads it
    c[d]++;
    if constexpr (OP == OSUM || OP == OMIN || OP == OMAX) {
      T v = vp[i];
      if constexpr (std::is_same_v<T, F>) {
        F *fa = (F *)a;  // doubles while the task runs, ordered keys after
        fmm<OP>(fa[d], v);
      } else {
        if constexpr (std::is_same_v<T, J>)
          if (v == NJ) continue;
        jacc<OP>(a[d], v);
      }
    }
  }
}

using GQ = void (*)(const Qctx &, UJ, UJ, J *, J *, I *, I *);
template <class K, int OP> GQ gqv(int vw, int fl) {
  if (fl) return gqk<K, F, OP>;
  switch (vw) {
    case 0: return gqk<K, int8_t, OP>;
    case 1: return gqk<K, int16_t, OP>;
    case 2: return gqk<K, I, OP>;
    default: return gqk<K, J, OP>;
  }
}
template <class K> GQ gqo(int op, int vw, int fl) {
  switch (op) {
    case OSUM: return gqv<K, OSUM>(vw, 0);
    case OMIN: return gqv<K, OMIN>(vw, fl);
    case OMAX: return gqv<K, OMAX>(vw, fl);
    case OLST: return gqk<K, G, OLST>;
    default: return gqk<K, G, OCNT>;
  }
}
GQ gqf(int kw, int op, int vw, int fl) {
  switch (kw) {
    case 0: return gqo<int8_t>(op, vw, fl);
    case 1: return gqo<int16_t>(op, vw, fl);
    case 2: return gqo<I>(op, vw, fl);
    default: return gqo<J>(op, vw, fl);
  }
}

}  // namespace

void gq1(void *ctx, int k) {
  Qctx &q = *(Qctx *)ctx;
  UJ R = q.R, b = (UJ)k * q.n / (UJ)q.t, e = (UJ)(k + 1) * q.n / (UJ)q.t;
  J *c = q.cnt + k * R, *a = q.acc + k * R;
  I *f = q.fr + k * R, *l = q.ls + k * R;
  gqf(q.kw, q.op, q.vw, q.fl)(q, b, e, c, a, f, l);
  if (q.fl && (q.op == OMIN || q.op == OMAX))
    for (UJ d = 0; d < R; d++) {
      F v;
      memcpy(&v, a + d, 8);
      a[d] = okf(v);
    }
}

int gq_cmp(const void *x, const void *y) {
  I a = *(const I *)x, b = *(const I *)y;
  return a < b ? -1 : a > b;
}

int gagg_par(int op, const void *keys, int kw, const void *vals, int vw, int fl, const G *mask,
             UJ n, J mn, UJ R, int T, J **ok, I **orow, F **of, J **oi, J **oc, UJ *ocap,
             UJ *ong) {
  if (op == OAVG || (op == OSUM && fl) || (UJ)T * R > 4194304) return -1;
  int t = T < PL_MAX ? T : PL_MAX;
  UJ tr = (UJ)t * R;
  Qctx q{op, kw, vw, fl, t, keys, vals, mask, n, R, mn, 0, 0, 0, 0};
  q.cnt = (J *)calloc(tr, 8), q.acc = (J *)malloc(tr * 8);
  q.fr = (I *)malloc(tr * 4), q.ls = (I *)malloc(tr * 4);
  I *pr = (I *)malloc(R * 8);
  Gacc g;
  g.k = *ok, g.r = *orow, g.f = *of, g.i = *oi, g.c = *oc, g.cap = *ocap;
  bool good = q.cnt && q.acc && q.fr && q.ls && pr;
  if (good) {
    J s0 = i0(op, 0);
    if (fl && (op == OMIN || op == OMAX)) {
      F d0 = op == OMIN ? INFINITY : -INFINITY;
      memcpy(&s0, &d0, 8);
    }
    for (UJ j = 0; j < tr; j++) q.acc[j] = s0;
    if (t < 2) gq1(&q, 0);
    else par_run(t, gq1, &q);
    UJ np = 0;
    for (UJ d = 0; d < R; d++)
      for (int k = 0; k < t; k++)
        if (q.cnt[k * R + d]) {
          pr[2 * np] = q.fr[k * R + d], pr[2 * np + 1] = (I)d, np++;
          break;
        }
    qsort(pr, np, 8, gq_cmp);
    for (UJ j = 0; j < np; j++) {
      UJ d = (UJ)pr[2 * j + 1];
      J c = 0, a = i0(op, fl);
      I row = pr[2 * j];
      for (int k = 0; k < t; k++) {
        UJ e = k * R + d;
        if (!q.cnt[e]) continue;
        c += q.cnt[e];
        J v = q.acc[e];
        if (op == OSUM) a = (J)((UJ)a + (UJ)v);
        else if (op == OMIN) a = v < a ? v : a;
        else if (op == OMAX) a = v > a ? v : a;
        if (op == OLST) row = q.ls[e];
      }
      if (op != OSUM && op != OMIN && op != OMAX) a = 0;
      g.k[j] = (J)((UJ)mn + d), g.r[j] = row, g.f[j] = 0, g.i[j] = a, g.c[j] = c;
    }
    g.n = np;
  }
  free(q.cnt), free(q.acc), free(q.fr), free(q.ls), free(pr);
  if (!good) return -1;
  *ong = g.n;
  return 0;
}

// ---- symbol keys: one pass that encodes and aggregates ----
//
// Encoding symbol keys to dense ids first and aggregating the ids after
// costs three more passes over the rows (ids written, remapped, read back)
// and an id vector as big as the keys.  Instead the rows are cut into
// chunks that depend only on n, each chunk groups its rows through a private
// hash table into local entries in first-occurrence order, and the calling
// thread merges the chunks in chunk order.  Merged entries then come out in
// first-occurrence order, integer results are exact whatever the chunks,
// and a float sum adds each chunk's row-order sum in chunk order: for float
// sum and avg the chunks are those the chunked path would cut over the
// dense ids of k distinct symbols, which are the same for every k up to
// min(32,768, 1,048,576 div ceil(n / 262,144)).  A larger k (seen early
// when one chunk holds more distinct keys), a full chunk of memory or a
// case the dense ids would send to the serial kernel in row order (float
// sums below 262,144 rows, avg of integers) declines, and the keys are
// encoded as before.

namespace {

constexpr UJ GOLD = 0x9E3779B97F4A7C15ull;
constexpr I ESN = (I)0x80808080;  // marks an empty slot (memset to 0x80)

// Local entries of a chunk, or the merged ones: keys, rows taken, the
// accumulator (integer sum or extreme, or a double: float sum or extreme),
// values that are not NaN (float sum and avg), first and last row.
//
// Table: buckets of four slots, a key array and beside it the slots'
// entries.  A key lives in the first bucket from its hash (its top bits)
// that has it or had room, so one compare of four keys finds nearly every
// key at a load of at most a quarter, without a branch that depends on the
// data.  The key ESN, which marks empty slots, keeps its entry in se.
struct Sen {
  I *kb = 0;
  U *ib = 0;
  UJ cap = 0;  // slots
  int sh = 0;  // 64 - log2(buckets)
  J se = -1;
  U m = 0, room = 0;
  I *k = 0;
  J *c = 0, *a = 0, *nn = 0;
  I *fr = 0, *ls = 0;
  bool tab(UJ n) {
    kb = (I *)malloc(n * 4), ib = (U *)malloc(n * 4);
    if (!kb || !ib) return false;
    memset(kb, 0x80, n * 4);
    cap = n, sh = 64 - __builtin_ctzll(n / 4);
    return true;
  }
  bool init() { return tab(1024) && grow(256); }
  void clr() { memset(kb, 0x80, cap * 4), m = 0, se = -1; }
  bool grow(U r) {
    I *k2 = (I *)realloc(k, (UJ)r * 4);
    if (k2) k = k2;
    J *c2 = (J *)realloc(c, (UJ)r * 8);
    if (c2) c = c2;
    J *a2 = (J *)realloc(a, (UJ)r * 8);
    if (a2) a = a2;
    J *n2 = (J *)realloc(nn, (UJ)r * 8);
    if (n2) nn = n2;
    I *f2 = (I *)realloc(fr, (UJ)r * 4);
    if (f2) fr = f2;
    I *l2 = (I *)realloc(ls, (UJ)r * 4);
    if (l2) ls = l2;
    if (!k2 || !c2 || !a2 || !n2 || !f2 || !l2) return false;
    room = r;
    return true;
  }
  void fre() {
    free(kb), free(ib), free(k), free(c), free(a), free(nn), free(fr), free(ls);
    *this = Sen();
  }
};

ZK_INLINE UJ sbk(I k, int sh) { return ((UJ)(J)k * GOLD) >> sh; }

// Key k with entry e into the first bucket from its hash with room.
void sput(I *kb, U *ib, UJ cap, int sh, I k, U e) {
  for (UJ b = sbk(k, sh);; b = (b + 1) & (cap / 4 - 1))
    if (int em = vbits(vld<i32x4>(kb + 4 * b) == vdup<i32x4>(ESN))) {
      UJ p = 4 * b + (UJ)__builtin_ctz(em);
      kb[p] = k, ib[p] = e;
      return;
    }
}

// The entry of key k, made at row i when new (accumulator a0); -1 when
// the entries would pass lim or memory runs out.  The slow path of sfind.
__attribute__((noinline)) J snew(Sen &s, I k, UJ i, J a0, U lim) {
  if (k == ESN && s.se >= 0) return s.se;
  if (k != ESN)
    for (UJ b = sbk(k, s.sh);; b = (b + 1) & (s.cap / 4 - 1)) {
      i32x4 v = vld<i32x4>(s.kb + 4 * b);
      if (int h = vbits(v == vdup<i32x4>(k))) return s.ib[4 * b + (UJ)__builtin_ctz(h)];
      if (vbits(v == vdup<i32x4>(ESN))) break;
    }
  if (s.m >= lim || (s.m == s.room && !s.grow(2 * s.room))) return -1;
  U e = s.m++;
  s.k[e] = k, s.c[e] = 0, s.a[e] = a0, s.nn[e] = 0, s.fr[e] = (I)i, s.ls[e] = (I)i;
  if (k == ESN) return s.se = e;
  if (4 * (UJ)s.m > s.cap) {
    Sen t;
    if (!t.tab(2 * s.cap)) return free(t.kb), free(t.ib), -1;
    for (UJ p = 0; p < s.cap; p++)
      if (s.kb[p] != ESN) sput(t.kb, t.ib, t.cap, t.sh, s.kb[p], s.ib[p]);
    free(s.kb), free(s.ib);
    s.kb = t.kb, s.ib = t.ib, s.cap = t.cap, s.sh = t.sh;
  }
  sput(s.kb, s.ib, s.cap, s.sh, k, e);
  return e;
}

// The entry of key k: one bucket compare, else the slow path.
ZK_INLINE J sfind(Sen &s, I k, UJ i, J a0, U lim) {
  UJ b = sbk(k, s.sh);
  int h = k != ESN ? vbits(vld<i32x4>(s.kb + 4 * b) == vdup<i32x4>(k)) : 0;
  return h ? (J)s.ib[4 * b + (UJ)__builtin_ctz(h)] : snew(s, k, i, a0, lim);
}

struct Sctx {
  int op, fl;
  const I *kp;
  const void *vp;
  const G *mk;
  UJ n, chunk, nch;
  U lim;  // entries a chunk may hold
  J a0;   // the accumulator's start (the bits of a double for floats)
  bool (*f)(const Sctx &, UJ, UJ, Sen &);  // the chunk loop
  Sen *out;                                // nch chunks' entries
  std::atomic<UJ> next;
  std::atomic<I> fail;
};

// One chunk's rows b .. e-1 into s: one loop per operation, value type and
// masked or not.  Without a mask an entry's first row is the row that made
// it; with one, the first row the mask keeps.
template <int OP, class T, bool MS>
bool sgl(const Sctx &c, UJ b, UJ e, Sen &s) {
  const I *kp = c.kp;
  const T *vp = (const T *)c.vp;
  const G *mk = c.mk;
  // the table and entries in registers, reloaded after the slow path
  const I *kb = s.kb;
  const U *ib = s.ib;
  int sh = s.sh;
  J *cn = s.c, *ac = s.a, *nn = s.nn;
  I *fr = s.fr, *ls = s.ls;
  for (UJ i = b; i < e; i++) {
    I k = kp[i];
    UJ bk = sbk(k, sh);
    int h = k != ESN ? vbits(vld<i32x4>(kb + 4 * bk) == vdup<i32x4>(k)) : 0;
    UJ id;
    if (__builtin_expect(h != 0, 1)) id = ib[4 * bk + (UJ)__builtin_ctz(h)];
    else {
      J r = snew(s, k, i, c.a0, c.lim);
      if (r < 0) return false;
      id = (UJ)r, kb = s.kb, ib = s.ib, sh = s.sh;
      cn = s.c, ac = s.a, nn = s.nn, fr = s.fr, ls = s.ls;
    }
    if constexpr (MS) {
      if (!mk[i]) continue;
      if (!cn[id]) fr[id] = (I)i;
    }
    cn[id]++;
    if constexpr (OP == OLST) ls[id] = (I)i;
    if constexpr (OP == OSUM || OP == OMIN || OP == OMAX) {
      T v = vp[i];
      if constexpr (std::is_same_v<T, F>) {
        F *fa = (F *)ac;
        if (v != v) continue;
        if constexpr (OP == OSUM) fa[id] += v, nn[id]++;
        fmm<OP>(fa[id], v);
      } else {
        if constexpr (std::is_same_v<T, J>)
          if (v == NJ) continue;
        jacc<OP>(ac[id], v);
      }
    }
  }
  return true;
}

using SG = bool (*)(const Sctx &, UJ, UJ, Sen &);
template <int OP, bool MS> SG sgv(int vw, int fl) {
  if (fl) return sgl<OP, F, MS>;
  switch (vw) {
    case 0: return sgl<OP, int8_t, MS>;
    case 1: return sgl<OP, int16_t, MS>;
    case 2: return sgl<OP, I, MS>;
    default: return sgl<OP, J, MS>;
  }
}
// avg of floats accumulates as sum does (sum and non-NaN count).
template <bool MS> SG sgo(int op, int vw, int fl) {
  switch (op) {
    case OSUM:
    case OAVG: return sgv<OSUM, MS>(vw, fl);
    case OMIN: return sgv<OMIN, MS>(vw, fl);
    case OMAX: return sgv<OMAX, MS>(vw, fl);
    case OLST: return sgl<OLST, G, MS>;
    default: return sgl<OCNT, G, MS>;
  }
}

// A chunk's entries copied out of the task's scratch, in one block.
bool sout(const Sen &s, Sen &o) {
  UJ m = s.m;
  char *p = (char *)malloc(m ? m * 36 : 1);
  if (!p) return false;
  // the 8-byte fields first, so that each is aligned; c starts the block
  o.m = s.m, o.c = (J *)p, o.a = (J *)(p + m * 8), o.nn = (J *)(p + m * 16),
  o.k = (I *)(p + m * 24), o.fr = (I *)(p + m * 28), o.ls = (I *)(p + m * 32);
  memcpy(o.k, s.k, m * 4), memcpy(o.c, s.c, m * 8), memcpy(o.a, s.a, m * 8);
  memcpy(o.nn, s.nn, m * 8), memcpy(o.fr, s.fr, m * 4), memcpy(o.ls, s.ls, m * 4);
  return true;
}

// Pool task of the symbol path: claims chunks until none is left (or a
// task failed), groups each in its scratch and copies its entries out.
void gs1(void *ctx, int) {
  Sctx &c = *(Sctx *)ctx;
  Sen s;
  bool ok = s.init();
  while (ok) {
    UJ ch = c.next.fetch_add(1, std::memory_order_relaxed);
    if (ch >= c.nch || c.fail.load(std::memory_order_relaxed)) break;
    s.clr();
    UJ b = ch * c.chunk, e = b + c.chunk < c.n ? b + c.chunk : c.n;
    ok = c.f(c, b, e, s) && sout(s, c.out[ch]);
  }
  if (!ok) c.fail.store(1, std::memory_order_relaxed);
  s.fre();
}

// Merges chunk entries in chunk order into g; false when memory runs out.
bool smerge(const Sctx &c, Sen &g) {
  for (UJ ch = 0; ch < c.nch; ch++) {
    const Sen &e = c.out[ch];
    for (U j = 0; j < e.m; j++) {
      J id = sfind(g, e.k[j], 0, c.a0, ~0u);
      if (id < 0) return false;
      J n = e.c[j];
      if (!n) continue;  // rows of the key all masked out
      if (!g.c[id]) g.fr[id] = e.fr[j];
      g.c[id] += n, g.ls[id] = e.ls[j];
      J v = e.a[j], &a = g.a[id];
      if (c.fl) {
        F x, y;
        memcpy(&x, &v, 8), memcpy(&y, &a, 8);
        if (c.op == OSUM || c.op == OAVG) y += x, g.nn[id] += e.nn[j];
        else if (c.op == OMIN) y = x < y ? x : y;
        else if (c.op == OMAX) y = x > y ? x : y;
        memcpy(&a, &y, 8);
      } else if (c.op == OSUM) a = (J)((UJ)a + (UJ)v);
      else if (c.op == OMIN) a = v < a ? v : a;
      else if (c.op == OMAX) a = v > a ? v : a;
    }
  }
  return true;
}

// 1 with *out set (a result, or 0 after an error), 0 when the keys are to
// be encoded as before.
bool gsym(const Arg &a, int T, V *out) {
  bool fs = a.fl && (a.op == OSUM || a.op == OAVG);
  if ((fs && a.n < 262144) || (a.op == OAVG && !a.fl)) return false;
  UJ n = a.n, c2 = (n + 262143) / 262144, nc = fs || c2 >= (UJ)T ? c2 : (UJ)T;
  Sctx c{};
  c.op = a.op, c.fl = a.fl, c.kp = PI(a.keys), c.mk = a.mk, c.n = n;
  c.vp = a.op == OSUM || a.op == OMIN || a.op == OMAX || a.op == OAVG ? P(a.vals) : nullptr;
  c.chunk = (n + nc - 1) / nc, c.nch = (n + c.chunk - 1) / c.chunk;
  // at most 1,048,576 entries over all chunks; float sums also keep the
  // chunks of the dense ids (see above)
  UJ lim = 1048576 / (fs ? c2 : c.nch);
  if (fs && lim > 32768) lim = 32768;
  c.lim = (U)lim;
  F d0 = a.op == OMIN ? INFINITY : a.op == OMAX ? -INFINITY : 0;
  if (a.fl) memcpy(&c.a0, &d0, 8);
  else c.a0 = i0(a.op, 0);
  c.f = a.mk ? sgo<true>(a.op, a.vw, a.fl) : sgo<false>(a.op, a.vw, a.fl);
  c.out = (Sen *)calloc(c.nch, sizeof(Sen));
  Sen g;
  Gacc r;
  I *pr = 0;
  bool ok = c.out;
  if (ok) {
    UJ W = (UJ)T < c.nch ? (UJ)T : c.nch;
    if (W < 2) gs1(&c, 0);
    else par_run((int)W, gs1, &c);
    ok = !c.fail.load(std::memory_order_relaxed) && g.init() && smerge(c, g) &&
         (!fs || g.m <= lim) && r.grow(g.m ? g.m : 1) && (pr = (I *)malloc((UJ)g.m * 8 + 8));
  }
  if (ok) {
    // groups in first-row order: entry order unless a mask left out rows
    UJ np = 0;
    for (U j = 0; j < g.m; j++)
      if (g.c[j]) pr[2 * np] = g.fr[j], pr[2 * np + 1] = (I)j, np++;
    if (a.mk) qsort(pr, np, 8, gq_cmp);
    for (UJ q = 0; q < np; q++) {
      U j = (U)pr[2 * q + 1];
      F x;
      memcpy(&x, g.a + j, 8);
      r.k[q] = g.k[j], r.r[q] = a.op == OLST ? g.ls[j] : g.fr[j], r.c[q] = g.c[j];
      r.f[q] = fs ? x : 0;
      r.i[q] = fs ? g.nn[j] : a.fl ? okf(x) : g.a[j];
    }
    r.n = np;
  }
  if (c.out)
    for (UJ ch = 0; ch < c.nch; ch++) free(c.out[ch].c);
  free(c.out), free(pr), g.fre();
  if (!ok) return r.fre(), false;
  *out = gares(a.op, a.vals, tSYM, 2, a.fl, r.n, r.k, r.r, r.f, r.i, r.c);
  r.fre();
  return true;
}

}  // namespace

namespace {

bool gdense(const Arg &a, int T, V *out) {
  J mn, mx;
  gmmP(P(a.keys), a.kw, a.n, T, &mn, &mx);
  UJ rg = (UJ)mx - (UJ)mn;
  if (!direct(rg, a.n) || (UJ)T * (rg + 1) > 4194304) return false;
  UJ R = rg + 1, cap = R < a.n ? R : a.n;
  Gacc g;
  if (!g.grow(cap)) return g.fre(), false;
  UJ ng;
  bool num = a.op == OSUM || a.op == OMIN || a.op == OMAX;
  if (gagg_par(a.op, P(a.keys), a.kw, num ? P(a.vals) : nullptr, a.vw, a.fl, a.mk, a.n, mn, R, T,
               &g.k, &g.r, &g.f, &g.i, &g.c, &g.cap, &ng))
    return g.fre(), false;
  *out = gares(a.op, a.vals, tp(a.keys), a.kw, a.fl, ng, g.k, g.r, g.f, g.i, g.c);
  g.fre();
  return true;
}

// The parallel paths: 1 with *out set (a result, or 0 after an error), 0
// when the serial kernel is to run.
bool gpar(V x, V *out) {
  Arg a;
  if (!garg(x, &a, true)) return a.mw ? mr(a.mw) : (void)0, false;
  bool ok = false;
  if (a.n > 65535) {
    int T = par_thread_count();
    if (T > 1) {
      if ((a.op == OSUM || a.op == OAVG) && a.fl) {
        ok = a.n >= 262144 && gchunk(a, T, out);
      } else if (a.op != OAVG && !a.mw) {
        ok = gdense(a, T, out);
      }
    }
  }
  if (a.mw) mr(a.mw);
  return ok;
}

}  // namespace

V gaggT(V x) {
  if (tp(x) != tLIST || (nx(x) != 3 && nx(x) != 4) || !heap(PA(x)[1])) return gaggC(x);
  V k = PA(x)[1];
  if (tp(k) == tSYM && nx(k) > 65535 && (J)nx(k) < gagg_lim) {
    int T = par_thread_count();
    V u, ids;
    if (T > 1) {
      Arg a;
      bool ok = garg(x, &a, true), done = ok && gsym(a, T, &u);
      if (a.mw) mr(a.mw);
      if (done) return mr(x), u;
    }
    if (T > 1 && !penc(k, T, &u, &ids)) {
      U m = nx(x);
      V y = an(m, tLIST);
      for (U i = 0; i < m; i++) PA(y)[i] = i == 1 ? ids : _r(PA(x)[i]);
      mr(x);
      V r = gaggT(y);
      if (r && tp(r) == tLIST && nx(r) == 3) {
        V s = i1(u, _r(PA(r)[0]));
        if (!s) return mr(r), mr(u), (V)0;
        r = mut(r);
        mr(PA(r)[0]);
        PA(r)[0] = s;
      }
      mr(u);
      return r;
    }
  }
  V r;
  if (gpar(x, &r)) return mr(x), r;
  return gaggC(x);
}

}  // namespace zk
