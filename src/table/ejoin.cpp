// ejoin.cpp: ejxC, `ejx, the index kernel of the modules' equi-joins.
// Given (k; p) it answers (probe positions; indexed positions), two int
// vectors holding for every j of p in ascending order one pair (j, i) for
// every i of k with k[i] = p[j], the i ascending.  Covered: integer
// vectors of any widths against each other (compared as 64-bit values),
// floats against floats (by bits, -0.0 as 0.0 and every NaN one NaN, so
// NaN meets NaN), symbols against symbols; anything else, and any scratch
// block the C heap refuses, answers the shared empty list (not handled).
//
// Keys go through one 64-bit form (a long vector is read in place).  A
// narrow integer range takes a direct table (one int entry per value from
// min to max), built from last to first so each key ends holding its
// first position; a repeated key then groups k by first position.
//
// Every other key goes through a partitioned hash build.  k is split by
// the top bits of its keys' hashes into partitions of about ejpart rows,
// stably (each slice of k counts its rows per partition first), so a
// partition lists its rows in ascending position.  Each partition is then
// grouped alone in a cache-sized table: keys numbered by first row, the
// rows counted and, when a key repeats, listed by key into pos.  Last, the
// partition's distinct keys go into its own region of the final table,
// sized by that distinct count (load at most one half), each slot holding
// the key and its rows: one position, or a count and a start in pos.  The
// grouping touches cache-sized memory only, and the final table holds
// distinct keys, not rows, so a column of ten rows a key faults a tenth of
// the pages.
//
// The probe looks every p item up (the slot a few items ahead prefetched)
// and counts the pairs; 2^31 pairs or more fail with 'limit; the fill then
// writes them.  Threads: from ejcut rows of k the counting, the scatter,
// the grouping and the final tables split over the pool (partitions are
// independent, taken in any order); from ejcut rows of p the probe and the
// fill split p, each slice counting its pairs, the offsets being the
// running sums in slice order.  Nothing depends on the thread count, so
// the answer is the serial one exactly.  Tasks touch plain memory only.
// Positions are 32-bit: from jrmax rows on either side the kernel declines.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include "core/err.h"
#include "core/pool.h"
#include "core/sym.h"
#include "num/num.h"
#include "table/table.h"

namespace zk {

J ejcut = 262144;
J ejpart = 16384;

namespace {
constexpr UJ KH = 0x9E3779B97F4A7C15ull;
constexpr int EJB = 12;  // at most 4096 partitions
constexpr UJ EJD = 16;   // probe prefetch distance

// A slot of the final table: the key and its rows, c of them (0: empty);
// c = 1: e is the position; c > 1: the positions are pos[e .. e+c).
// In a partition's grouping table e is the key's group, e < 0 empty.
struct Hs {
  J k;
  I e, c;
};
struct Hit {  // the rows of one probe item, as a slot holds them
  I e, c;
};

void *hal(UJ b) { return aligned_alloc(64, (b + 63) & ~(UJ)63); }

// Large blocks on 2 MiB boundaries with huge pages asked for, so that
// filling them faults a few pages, not tens of thousands.
void *big(UJ b) {
  if (b < (4u << 20)) return hal(b ? b : 8);
  UJ h = 2u << 20, z = (b + h - 1) & ~(h - 1);
  void *p = aligned_alloc(h, z);
  if (p) madvise(p, z, MADV_HUGEPAGE);
  return p;
}

struct Wk {  // one task's grouping scratch, for partitions of up to cap rows
  Hs *t;
  I *gid, *gc, *go;
  UJ cap;
};

struct Ej {
  const J *k, *p;
  UJ nk, np;
  int T;
  bool dir;
  // direct table: entries for mn .. mn+r-1; repeated keys: the first
  // position of every k item's key, the count and start of each group
  // (indexed by its first position)
  J mn;
  UJ r;
  I *tab, *fk, *cnt, *off;
  // hash: B partition bits, P partitions; per task and partition the rows
  // counted, then the write cursors; partition starts in pk/pp (k
  // partitioned, its positions); groups per partition; slot bases of the
  // final table ft (partition q: tb[q] .. tb[q+1]-1)
  int B;
  UJ P;
  UJ *hist, *pb, *tb;
  J *pk;
  I *pp, *ng;
  Hs *ft;
  Wk wk[PL_MAX];
  std::atomic<UJ> nq;  // next partition to take
  std::atomic<bool> bad;
  // both: positions of k grouped by key; per p item its rows; pairs before
  // slice w; result data
  I *pos;
  Hit *hit;
  bool dup[PL_MAX];
  UJ sn[PL_MAX + 1];
  I *ro, *rk;
};

ZK_INLINE UJ sb(const Ej &e, int w) { return (UJ)((unsigned __int128)e.np * (unsigned)w / (unsigned)e.T); }
ZK_INLINE UJ kb(const Ej &e, int w) { return (UJ)((unsigned __int128)e.nk * (unsigned)w / (unsigned)e.T); }

// ---- direct table ----
ZK_INLINE Hit dlook(const Ej &e, J v) {
  UJ u = (UJ)v - (UJ)e.mn;
  I f = u < e.r ? e.tab[u] : -1;
  if (f < 0) return {-1, 0};
  if (!e.cnt) return {f, 1};
  I c = e.cnt[f];
  return {c == 1 ? f : e.off[f], c};
}

// Enters position i of key v; true when the key was present already.
ZK_INLINE bool dput(Ej &e, J v, I i) {
  I &t = e.tab[(UJ)v - (UJ)e.mn];
  bool d = t >= 0;
  t = i;
  return d;
}

// The same from several threads at once: a present key keeps the least
// position entered, so the table ends as the serial build leaves it.
ZK_INLINE bool dputc(Ej &e, J v, I i) {
  std::atomic_ref<I> a(e.tab[(UJ)v - (UJ)e.mn]);
  I c = a.load(std::memory_order_relaxed);
  while ((c < 0 || i < c) && !a.compare_exchange_weak(c, i, std::memory_order_relaxed)) {}
  return c >= 0;
}

// Build slice w; a repeated key sets the flag of the slice.
void dbuild(void *c, int w) {
  Ej &e = *(Ej *)c;
  bool d = false;
  for (UJ i = kb(e, w), n = kb(e, w + 1); i < n; i++) d |= dputc(e, e.k[i], (I)i);
  e.dup[w] = d;
}

// First positions of every k item's key, slice w.
void dfirst(void *c, int w) {
  Ej &e = *(Ej *)c;
  for (UJ i = kb(e, w), n = kb(e, w + 1); i < n; i++) e.fk[i] = e.tab[(UJ)e.k[i] - (UJ)e.mn];
}

// ---- partitioned hash ----
// The partition of hash h is its top B bits; the 32 bits below them place
// the key inside its partition's tables.
ZK_INLINE UJ hpart(const Ej &e, UJ h) { return e.B ? h >> (64 - e.B) : 0; }
ZK_INLINE UJ hlow(const Ej &e, UJ h) { return (uint32_t)((h << e.B) >> 32); }

ZK_INLINE const Hs *hslot(const Ej &e, J v, UJ *i, UJ *s) {
  UJ h = (UJ)v * KH, q = hpart(e, h), b = e.tb[q];
  *s = e.tb[q + 1] - b;
  *i = (hlow(e, h) * *s) >> 32;
  return e.ft + b;
}

ZK_INLINE Hit hlook(const Ej &e, J v) {
  UJ i, s;
  const Hs *t = hslot(e, v, &i, &s);
  for (;; i = i + 1 == s ? 0 : i + 1) {
    if (!t[i].c) return {-1, 0};
    if (t[i].k == v) return {t[i].e, t[i].c};
  }
}

// Rows per partition, slice w of k.
void hcount(void *c, int w) {
  Ej &e = *(Ej *)c;
  UJ *h = e.hist + (UJ)w * e.P;
  for (UJ i = kb(e, w), n = kb(e, w + 1); i < n; i++) h[hpart(e, (UJ)e.k[i] * KH)]++;
}

// Slice w of k to its partitions, at the cursors the counts gave.
void hscat(void *c, int w) {
  Ej &e = *(Ej *)c;
  UJ *h = e.hist + (UJ)w * e.P;
  J *pk = e.pk;
  I *pp = e.pp;
  for (UJ i = kb(e, w), n = kb(e, w + 1); i < n; i++) {
    J v = e.k[i];
    UJ d = h[hpart(e, (UJ)v * KH)]++;
    pk[d] = v, pp[d] = (I)i;
  }
}

// Scratch for partitions of r rows; false when the heap refuses.
bool wneed(Wk &w, UJ r) {
  if (r <= w.cap) return true;
  free(w.t), free(w.gid), free(w.gc), free(w.go);
  UJ ts = 16;
  while (ts < 2 * r) ts <<= 1;
  w.t = (Hs *)big(ts * sizeof(Hs));
  w.gid = (I *)hal(r * 4), w.gc = (I *)hal(r * 4), w.go = (I *)hal(r * 4);
  w.cap = r;
  if (w.t && w.gid && w.gc && w.go) return true;
  free(w.t), free(w.gid), free(w.gc), free(w.go);
  w = Wk{};
  return false;
}

// Groups partition q: its keys numbered in order of first row.  Then
// pk[a+g] is group g's key; with a repeat, pos[a..b) lists the rows by
// group (ascending within one) and pp[a+g] is group g's start there.
bool hgroup(Ej &e, Wk &w, UJ q) {
  UJ a = e.pb[q], r = e.pb[q + 1] - a;
  e.ng[q] = 0;
  if (!r) return true;
  if (!wneed(w, r)) return false;
  UJ ts = 16;
  int lg = 4;
  while (ts < 2 * r) ts <<= 1, lg++;
  memset(w.t, 0xFF, ts * sizeof(Hs));
  UJ m = ts - 1;
  int sh = 32 - lg;
  J *k = e.pk + a;
  Hs *t = w.t;
  I n = 0;
  for (UJ x = 0; x < r; x++) {
    J v = k[x];
    UJ i = hlow(e, (UJ)v * KH) >> sh;
    while (t[i].e >= 0 && t[i].k != v) i = (i + 1) & m;
    if (t[i].e < 0) t[i].k = v, t[i].e = n, w.gc[n] = 0, k[n++] = v;  // n <= x: k[n] is read already
    I g = t[i].e;
    w.gc[g]++, w.gid[x] = g;
  }
  e.ng[q] = n;
  if ((UJ)n == r) return true;  // no repeat: pk and pp stand as the groups
  I o = 0, *pp = e.pp + a, *pos = e.pos + a;
  for (I g = 0; g < n; g++) w.go[g] = o, o += w.gc[g];
  for (UJ x = 0; x < r; x++) pos[w.go[w.gid[x]]++] = pp[x];
  for (I g = 0; g < n; g++) pp[g] = w.go[g] - w.gc[g];
  return true;
}

// Partition q's region of the final table: 2 slots a key, and 2 more.
void hfinal(Ej &e, UJ q) {
  UJ a = e.pb[q], r = e.pb[q + 1] - a, n = (UJ)e.ng[q], b = e.tb[q], s = e.tb[q + 1] - b;
  Hs *t = e.ft + b;
  memset(t, 0, s * sizeof(Hs));
  const J *k = e.pk + a;
  const I *pp = e.pp + a;
  for (UJ g = 0; g < n; g++) {
    J v = k[g];
    I c = 1, x = pp[g];
    if (n != r) {
      c = (g + 1 < n ? pp[g + 1] : (I)r) - x;
      x = c == 1 ? e.pos[a + (UJ)x] : (I)a + x;
    }
    UJ i = (hlow(e, (UJ)v * KH) * s) >> 32;
    while (t[i].c) i = i + 1 == s ? 0 : i + 1;
    t[i] = {v, x, c};
  }
}

void hgroups(void *c, int w) {
  Ej &e = *(Ej *)c;
  for (UJ q; (q = e.nq.fetch_add(1, std::memory_order_relaxed)) < e.P;)
    if (!e.bad.load(std::memory_order_relaxed) && !hgroup(e, e.wk[w], q)) e.bad.store(true, std::memory_order_relaxed);
}

void hfinals(void *c, int) {
  Ej &e = *(Ej *)c;
  for (UJ q; (q = e.nq.fetch_add(1, std::memory_order_relaxed)) < e.P;) hfinal(e, q);
}

// The partitioned build; false when a scratch block cannot be had.
bool hbuild(Ej &e, void *(*get)(void *, UJ), void *gc) {
  UJ n = e.nk;
  e.B = 0;
  while (e.B < EJB && (n >> e.B) > (UJ)(ejpart > 0 ? ejpart : 1)) e.B++;
  e.P = (UJ)1 << e.B;
  UJ P = e.P, T = (UJ)e.T;
  e.hist = (UJ *)get(gc, T * P * 8), e.pb = (UJ *)get(gc, (P + 1) * 8), e.tb = (UJ *)get(gc, (P + 1) * 8);
  e.ng = (I *)get(gc, P * 4);
  e.pk = (J *)get(gc, n * 8), e.pp = (I *)get(gc, n * 4), e.pos = (I *)get(gc, n * 4);
  if (!e.hist || !e.pb || !e.tb || !e.ng || !e.pk || !e.pp || !e.pos) return false;
  memset(e.hist, 0, T * P * 8);
  par_run(e.T, hcount, &e);
  UJ o = 0;
  for (UJ q = 0; q < P; q++) {
    e.pb[q] = o;
    for (UJ w = 0; w < T; w++) {
      UJ c = e.hist[w * P + q];
      e.hist[w * P + q] = o, o += c;
    }
  }
  e.pb[P] = o;
  par_run(e.T, hscat, &e);
  e.nq = 0, e.bad = false;
  par_run(e.T, hgroups, &e);
  for (int w = 0; w < e.T; w++) {
    Wk &k = e.wk[w];
    free(k.t), free(k.gid), free(k.gc), free(k.go);
    k = Wk{};
  }
  if (e.bad) return false;
  e.tb[0] = 0;
  for (UJ q = 0; q < P; q++) e.tb[q + 1] = e.tb[q] + 2 * (UJ)e.ng[q] + 2;
  e.ft = (Hs *)get(gc, e.tb[P] * sizeof(Hs));
  if (!e.ft) return false;
  e.nq = 0;
  par_run(e.T, hfinals, &e);
  return true;
}

// ---- probe and fill ----
// Probe slice w: the rows of every p item, and the pairs they make.
void eprobe(void *c, int w) {
  Ej &e = *(Ej *)c;
  UJ b = sb(e, w), n = sb(e, w + 1), s = 0;
  Hit *hit = e.hit;
  if (e.dir) {
    for (UJ j = b; j < n; j++) {
      Hit h = dlook(e, e.p[j]);
      hit[j] = h, s += (UJ)h.c;
    }
  } else {
    for (UJ j = b; j < n; j++) {
      if (j + EJD < n) {
        UJ i, z;
        const Hs *t = hslot(e, e.p[j + EJD], &i, &z);
        __builtin_prefetch(t + i);
      }
      Hit h = hlook(e, e.p[j]);
      hit[j] = h, s += (UJ)h.c;
    }
  }
  e.sn[w + 1] = s;
}

void efill(void *c, int w) {
  Ej &e = *(Ej *)c;
  UJ b = sb(e, w), n = sb(e, w + 1), o = e.sn[w];
  I *ro = e.ro, *rk = e.rk;
  for (UJ j = b; j < n; j++) {
    Hit h = e.hit[j];
    if (h.c == 1) {
      ro[o] = (I)j, rk[o++] = h.e;
    } else if (h.c) {
      const I *q = e.pos + h.e;
      for (I m = 0; m < h.c; m++) ro[o + m] = (I)j, rk[o + m] = q[m];
      o += (UJ)h.c;
    }
  }
}

// Canonical 64-bit keys of an integer, float or symbol vector: the data
// itself for longs, else a heap copy (*own set).
const J *ekeys(V x, J **own) {
  int t = tp(x);
  U n = nx(x);
  *own = nullptr;
  if (t == tLONG) return PL(x);
  J *d = (J *)hal((UJ)n * 8 + 8);
  if (!d) return nullptr;
  *own = d;
  switch (t) {
    case tBYTE: for (U i = 0; i < n; i++) d[i] = P<int8_t>(x)[i]; break;
    case tSHORT: for (U i = 0; i < n; i++) d[i] = P<int16_t>(x)[i]; break;
    case tINT: case tSYM: for (U i = 0; i < n; i++) d[i] = PI(x)[i]; break;
    default:
      for (U i = 0; i < n; i++) {
        UJ b = P<UJ>(x)[i];
        d[i] = (J)((b << 1) == 0 ? 0 : (b << 1) > 0xFFE0000000000000ull ? NF_BITS : b);
      }
  }
  return d;
}

int ekind(int t) { return t >= tRANGE && t <= tLONG ? 1 : t == tFLT ? 2 : t == tSYM ? 3 : 0; }

struct Blk {  // the scratch blocks of one call, freed together
  void *b[16];
  int n;
};
void *bget(void *c, UJ z) {
  Blk &k = *(Blk *)c;
  void *m = big(z ? z : 8);
  if (m) k.b[k.n++] = m;
  return m;
}

// Whole 64-bit keys, the tables built and joined; emp when a block
// cannot be had.
V ejrun(Ej &e, bool flt) {
  J mn = 0, mx = 0;
  if (!flt) {
    mn = mx = e.k[0];
    for (UJ i = 1; i < e.nk; i++) mn = e.k[i] < mn ? e.k[i] : mn, mx = e.k[i] > mx ? e.k[i] : mx;
  }
  // Unsigned: keys -2^63 and 2^62 span more than 2^63; a full span wraps to 0.
  UJ r = (UJ)mx - (UJ)mn + 1;
  e.dir = !flt && r && (r <= 65536 || r <= 4 * e.nk);
  e.mn = mn, e.r = r;
  Blk bk{};
  V res = 0;
  bool lim = false;
  int T = par_thread_count();
  T = T > PL_MAX ? PL_MAX : T;
  e.T = (J)e.nk >= ejcut && T > 1 ? T : 1;
  if (!e.dir) {
    if (!hbuild(e, bget, &bk)) goto out;
  } else {
    e.tab = (I *)bget(&bk, r * 4);
    if (!e.tab) goto out;
    memset(e.tab, 0xFF, r * 4);
    bool dup = false;
    if (e.T > 1) {
      par_run(e.T, dbuild, &e);
      for (int w = 0; w < e.T; w++) dup |= e.dup[w];
    } else {
      for (UJ i = e.nk; i-- > 0;) dup |= dput(e, e.k[i], (I)i);
    }
    if (dup) {
      e.fk = (I *)bget(&bk, e.nk * 4), e.cnt = (I *)bget(&bk, e.nk * 4), e.off = (I *)bget(&bk, e.nk * 4);
      e.pos = (I *)bget(&bk, e.nk * 4);
      if (!e.fk || !e.cnt || !e.off || !e.pos) {
        e.cnt = nullptr;
        goto out;
      }
      par_run(e.T, dfirst, &e);
      memset(e.cnt, 0, e.nk * 4);
      for (UJ i = 0; i < e.nk; i++) e.cnt[e.fk[i]]++;
      I o = 0;
      for (UJ i = 0; i < e.nk; i++)
        if (e.cnt[i]) e.off[i] = o, o += e.cnt[i];
      // e.off[f] advances while k is listed, then is moved back.
      for (UJ i = 0; i < e.nk; i++) e.pos[e.off[e.fk[i]]++] = (I)i;
      for (UJ i = 0; i < e.nk; i++)
        if (e.cnt[i]) e.off[i] -= e.cnt[i];
    }
  }
  e.hit = (Hit *)bget(&bk, e.np * sizeof(Hit));
  if (!e.hit) goto out;
  {
    e.T = T = (J)e.np >= ejcut && T > 1 ? T : 1;
    e.sn[0] = 0;
    par_run(T, eprobe, &e);
    for (int w = 0; w < T; w++) e.sn[w + 1] += e.sn[w];
    UJ S = e.sn[T];
    if ((J)S >= jrmax) {
      lim = true, ez0();
      goto out;
    }
    V a = an((U)S + 4, tINT), b = an((U)S + 4, tINT);
    hd(a)->count = hd(b)->count = (U)S;
    e.ro = PI(a), e.rk = PI(b);
    par_run(T, efill, &e);
    res = aA2(a, b);
  }
out:
  for (int i = 0; i < bk.n; i++) free(bk.b[i]);
  return lim ? 0 : res ? res : emp();
}
}  // namespace

V ejxC(V x) {
  if (tp(x) != tLIST || nx(x) != 2) return et(x);
  V k = _r(PA(x)[0]), p = _r(PA(x)[1]);
  mr(x);
  V res = 0;
  for (V *v : {&k, &p}) {
    if (!*v) continue;
    if (tp(*v) == tRANGE) *v = gZ(*v);
    else if (tp(*v) == tBOOL) *v = ct(tBYTE, *v);
  }
  if (!k || !p) {  // a range too long to hold: its 'limit stands
    if (k) mr(k);
    if (p) mr(p);
    return 0;
  }
  int a = ekind(tp(k));
  if (!heap(k) || !heap(p) || !a || a != ekind(tp(p)) || (J)nx(k) >= jrmax || (J)nx(p) >= jrmax) {
    res = emp();
  } else if (!nx(k) || !nx(p)) {
    res = aA2(an(0, tINT), an(0, tINT));
  } else {
    J *ok, *op;
    Ej e{};
    e.k = ekeys(k, &ok);
    e.p = e.k ? ekeys(p, &op) : (op = nullptr, nullptr);
    e.nk = nx(k), e.np = nx(p);
    res = e.p ? ejrun(e, a == 2) : emp();
    free(ok), free(op);
  }
  mr(k), mr(p);
  return res;
}

}  // namespace zk
