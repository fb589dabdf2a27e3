// ejoin.cpp: ejxC, `ejx, the index kernel of the modules' equi-joins.
// Given (k; p) it answers (probe positions; indexed positions), two int
// vectors holding for every j of p in ascending order one pair (j, i) for
// every i of k with k[i] = p[j], the i ascending.  Covered: integer
// vectors of any widths against each other (compared as 64-bit values),
// floats against floats (by bits, -0.0 as 0.0 and every NaN one NaN, so
// NaN meets NaN), symbols against symbols; anything else, and any scratch
// block the C heap refuses, answers the shared empty list (not handled).
//
// Keys go through one 64-bit form (a long vector is read in place).  The
// table is direct (one int entry per value from min to max) for a narrow
// range, else open addressing at load at most one half.  Building enters
// k from last to first, so each key ends holding its first position.
// Unique keys join in one pass; a repeated key groups k by first position
// (counts, offsets, positions ascending within a group) and the pairs are
// counted before they are written: 2^31 pairs or more fail with 'limit.
//
// Threads: from ejcut rows the build splits k over the pool, entries
// claimed by compare-and-swap and lowered to the least position (the
// serial build's first position); the first positions of the grouping
// are read in slices; the probe and the fill split p, each slice counting
// its pairs, the offsets being the running sums in slice order.  So the
// answer is the serial one exactly.  Tasks touch plain memory only.  Positions are 32-bit: from jrmax rows on
// either side the kernel declines.
#include <atomic>
#include <cstdlib>
#include "core/err.h"
#include "core/pool.h"
#include "core/sym.h"
#include "num/num.h"
#include "table/table.h"

namespace zk {

J ejcut = 262144;

namespace {
constexpr UJ KH = 0x9E3779B97F4A7C15ull;

struct Hs {  // one hash slot; e < 0 empty
  J k;
  I e, pad;
};

void *hal(UJ b) { return aligned_alloc(64, (b + 63) & ~(UJ)63); }

struct Ej {
  const J *k, *p;
  UJ nk, np;
  bool dir;
  J mn;
  UJ r;         // direct: entries
  I *tab;
  Hs *hs;
  int sh;       // hash: 64 - log2 slots
  UJ mask;
  // repeated keys: first position of every k item's key, the count and
  // start of each group (indexed by its first position), k grouped
  I *fk, *cnt, *off, *pos;
  // per p item the entry found (or -1); slices of p
  I *hit;
  int T;
  UJ sn[PL_MAX + 1];  // pairs before slice w
  bool dup[PL_MAX];
  I *ro, *rk;         // result data
};

ZK_INLINE I look(const Ej &e, J v) {
  if (e.dir) {
    UJ u = (UJ)v - (UJ)e.mn;
    return u < e.r ? e.tab[u] : -1;
  }
  for (UJ s = ((UJ)v * KH) >> e.sh;; s = (s + 1) & e.mask) {
    const Hs &h = e.hs[s];
    if (h.e < 0) return -1;
    if (h.k == v) return h.e;
  }
}

// Enters position i of key v; true when the key was present already.
ZK_INLINE bool put(Ej &e, J v, I i) {
  if (e.dir) {
    I &t = e.tab[(UJ)v - (UJ)e.mn];
    bool d = t >= 0;
    t = i;
    return d;
  }
  for (UJ s = ((UJ)v * KH) >> e.sh;; s = (s + 1) & e.mask) {
    Hs &h = e.hs[s];
    if (h.e < 0) {
      h.k = v, h.e = i;
      return false;
    }
    if (h.k == v) {
      h.e = i;
      return true;
    }
  }
}

// The same from several threads at once: an entry goes from -1 (empty) to
// -2 (key being written) to a position, and a present key keeps the least
// position entered, so the table ends as the serial build leaves it.
ZK_INLINE bool putc(Ej &e, J v, I i) {
  auto lower = [](I &t, I i) {
    std::atomic_ref<I> a(t);
    I c = a.load(std::memory_order_relaxed);
    while ((c < 0 || i < c) && !a.compare_exchange_weak(c, i, std::memory_order_relaxed)) {}
    return c >= 0;
  };
  if (e.dir) return lower(e.tab[(UJ)v - (UJ)e.mn], i);
  for (UJ s = ((UJ)v * KH) >> e.sh;; s = (s + 1) & e.mask) {
    Hs &h = e.hs[s];
    std::atomic_ref<I> a(h.e);
    I c = a.load(std::memory_order_acquire);
    if (c == -1) {
      if (!a.compare_exchange_strong(c, -2, std::memory_order_acquire)) {
        s = (s - 1) & e.mask;  // lost the slot: look at it again
        continue;
      }
      h.k = v;
      a.store(i, std::memory_order_release);
      return false;
    }
    while (c == -2) c = a.load(std::memory_order_acquire);
    if (h.k == v) return lower(h.e, i);
  }
}

ZK_INLINE UJ sb(const Ej &e, int w) { return (UJ)((unsigned __int128)e.np * (unsigned)w / (unsigned)e.T); }

ZK_INLINE UJ kb(const Ej &e, int w) { return (UJ)((unsigned __int128)e.nk * (unsigned)w / (unsigned)e.T); }

// Build slice w; a repeated key sets the flag of the slice.
void ebuild(void *c, int w) {
  Ej &e = *(Ej *)c;
  bool d = false;
  for (UJ i = kb(e, w), n = kb(e, w + 1); i < n; i++) d |= putc(e, e.k[i], (I)i);
  e.dup[w] = d;
}

// First positions of every k item's key, slice w.
void efirst(void *c, int w) {
  Ej &e = *(Ej *)c;
  for (UJ i = kb(e, w), n = kb(e, w + 1); i < n; i++) e.fk[i] = look(e, e.k[i]);
}

// Probe slice w: the entry of every p item, and the pairs it makes.
void eprobe(void *c, int w) {
  Ej &e = *(Ej *)c;
  UJ b = sb(e, w), n = sb(e, w + 1), s = 0;
  for (UJ j = b; j < n; j++) {
    I f = look(e, e.p[j]);
    e.hit[j] = f;
    if (f >= 0) s += e.cnt ? (UJ)e.cnt[f] : 1;
  }
  e.sn[w + 1] = s;
}

void efill(void *c, int w) {
  Ej &e = *(Ej *)c;
  UJ b = sb(e, w), n = sb(e, w + 1), o = e.sn[w];
  I *ro = e.ro, *rk = e.rk;
  for (UJ j = b; j < n; j++) {
    I f = e.hit[j];
    if (f < 0) continue;
    if (!e.cnt) {
      ro[o] = (I)j, rk[o++] = f;
      continue;
    }
    const I *q = e.pos + e.off[f];
    for (I m = 0, c = e.cnt[f]; m < c; m++) ro[o + m] = (I)j, rk[o + m] = q[m];
    o += (UJ)e.cnt[f];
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
  void *blk[8] = {};
  int nb = 0;
  auto get = [&](UJ b) {
    void *m = hal(b ? b : 8);
    if (m) blk[nb++] = m;
    return m;
  };
  V res = 0;
  bool lim = false;
  if (e.dir) {
    e.tab = (I *)get(r * 4);
    if (e.tab) memset(e.tab, 0xFF, r * 4);
  } else {
    UJ s = 16;
    int lg = 4;
    while (s < 2 * e.nk) s <<= 1, lg++;
    e.hs = (Hs *)get(s * sizeof(Hs));
    e.sh = 64 - lg, e.mask = s - 1;
    if (e.hs)
      for (UJ i = 0; i < s; i++) e.hs[i].e = -1;
  }
  e.hit = (I *)get(e.np * 4);
  if (!(e.dir ? (void *)e.tab : (void *)e.hs) || !e.hit) goto out;
  {
    bool dup = false;
    int T = par_thread_count();
    T = T > PL_MAX ? PL_MAX : T;
    e.T = (J)e.nk >= ejcut && T > 1 ? T : 1;
    if (e.T > 1) {
      par_run(e.T, ebuild, &e);
      for (int w = 0; w < e.T; w++) dup |= e.dup[w];
    } else {
      for (UJ i = e.nk; i-- > 0;) dup |= put(e, e.k[i], (I)i);
    }
    if (dup) {
      e.fk = (I *)get(e.nk * 4), e.cnt = (I *)get(e.nk * 4), e.off = (I *)get(e.nk * 4);
      e.pos = (I *)get(e.nk * 4);
      if (!e.fk || !e.cnt || !e.off || !e.pos) {
        e.cnt = nullptr;
        goto out;
      }
      par_run(e.T, efirst, &e);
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
  for (int i = 0; i < nb; i++) free(blk[i]);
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
