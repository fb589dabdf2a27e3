// kix.cpp: the key index: for a vector of keys, a list of keys (strings)
// or a key table, the first position of each key, kept beside it so that
// finding one key costs a few probes where find scans every key.
//
// Where it lives, and why it never goes stale: a live object's header link
// word (unused while it lives, zeroed at birth) points to its index, or
// holds a count of single-key searches below IXMIN.  The index holds one
// reference of its object's count.  Every writer in the engine changes a
// value in place only when it holds the value alone (sole, mut, aa, or a
// count of one read directly); with the index's reference it finds two
// and copies, and the copy has no index, unless it asks sole, which takes
// the index down before it answers yes.  So a value changed in place by
// any route (amend, join, mut, growth, a store into a column) lost its
// index first, and a second holder of a value never sees it change.  The
// C and Python hosts are given its data read-only; mapped objects (class
// 0, whose file another process may write) are never indexed.  A key table
// is indexed whole: its columns are reached through it, and a writer makes
// each level writable in turn (mut), the table first.
//
// The routes that append a key (the upsert, the in-place update's new
// key) take the index off (ixoff), append, and put it back with the new
// rows (ixon); where the keys are held elsewhere too, the append grows a
// copy, and the index stays with the keys held while the copy takes a
// copy of it.  The routes that make keys what the copying join makes them
// before an append (a range made a vector, integers widened: new objects
// of the same keys) move the index onto them the same way.  A copy, not
// a move: a local copy of a global, grown and dropped, must not take the
// global's index with it (each call would then build it again), and
// `\v` counts each holder's index in its memory.  The holder whose
// release leaves only the index's reference frees both (ixlast, and the
// release of a container's items).
//
// A delete (of one row, or of many keys at once) takes the index off the
// keys it deletes from (ixrm), empties the deleted rows' slots and keeps
// their stored positions aside (a row's position is then its stored one
// less the deleted below it), and puts it on the keys that stay: a probe
// and a shift a deleted row, never a pass over the keys but a fold of the
// deleted into the slots once they are many.  The index goes with the
// keys that stay, never copied: the value deleted from, if kept, counts
// its searches again.
//
// Built lazily: the searches of an object are counted until they pass
// what a build costs against a scan (cheap typed scans several times, a
// list's match once, a table's rows at once), so a vector searched once
// is never indexed.  Threads of a parallel each build nothing.  A batch
// of keys few against the rows (ixb) counts as one search and is found a
// probe a key through the index; a batch of many keeps find's own pass.
//
// Kinds: KT vectors of 16 bits and wider (integers, symbols, times: the
// items' values, and a probe of another width finds what the scan finds,
// nothing when it does not fit), KF floats (any NaN finds the first NaN,
// either zero the first zero, else the bits: fkey), KA general lists (the
// structural hash and match, as mfirst), KR a table's rows (each column's
// cell: typed columns by value as above, small integers held as bytes
// among them, general-list columns by match).
//
// A slot holds a row's position + 1 (0: empty) in its low half and a tag
// in its high half: the key itself for keys of 32 bits or fewer (exact:
// a probe then reads no item), else 32 bits of its hash (a probe reads
// only the items whose tag it meets).
//
// Names: Kx = an index; sl = its slots, hv = each
// row's hash (KA, KR); kind = which of the above an object is; kxget =
// its index, built when counted enough; kput = a row into it; kgrow =
// twice the slots; ixT / ixA / ixR = one key's position through it (false:
// no index, search as before), ixRi of row i of many; ixb = whether a
// batch goes through the index; at / sto = a stored position's row and a
// row's stored position; kdel / kunslot / knext / kfold = rows deleted,
// a slot emptied, a repeated key's next row, the deleted folded in.
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "core/core.h"
#include "list/list.h"
#include "order/order.h"

namespace zk {

bool kxuse = true;

namespace {

enum : G { KT, KF, KA, KR, KNONE };

// Rows are held at their stored positions: a row's position when put,
// less nothing for the rows deleted since (dl, their stored positions,
// ascending): a row's position is its stored one less the deleted below
// it (at), so that a delete moves no slot of the rows after it.  The
// deleted are folded into the slots (fold) once they are many.
struct Kx {
  UJ *sl;
  UJ *hv;  // KA, KR: hash of each stored row, hcap of them
  U *dl;   // the deleted rows' stored positions, nd of dcap, ascending
  UJ mask, hcap;
  U n;  // stored rows: those in it and those deleted
  U nd, dcap;
  int sh;
  G kind, exact;
  G dup;  // a key was met twice: a delete must find its next row
  int8_t type;  // the object's type when built
};

// The position of the row stored at s (not a deleted one).
ZK_INLINE U at(const Kx *k, U s) {
  if (ZK_LIKELY(!k->nd)) return s;
  U lo = 0, hi = k->nd;  // deleted below s
  while (lo < hi) {
    U m = (lo + hi) / 2;
    if (k->dl[m] < s) lo = m + 1;
    else hi = m;
  }
  return s - lo;
}

// The stored position of the row at a: a plus the deleted below it, the
// j-th of which has dl[j] - j rows before it.
U sto(const Kx *k, U a) {
  U lo = 0, hi = k->nd;
  while (lo < hi) {
    U m = (lo + hi) / 2;
    if (k->dl[m] - m <= a) lo = m + 1;
    else hi = m;
  }
  return a + lo;
}

// Fewer items than this are scanned: the scan costs a few probes.  Not
// so a table's rows, whose scan compares every key column at every row:
// a table is indexed at every count, at its first search of one row.
constexpr U IXN = 256;
// A batch of m keys is found through the index, a probe each, where m
// times this is within the rows: a probe misses the cache where a pass
// over the keys (or a hash of the batch and a pass) reads them in order,
// several times faster a key, and on the pool.
constexpr UJ IXB = 64;
// Searches of an object before its index is built, by kind.
constexpr UJ NEED[4] = {4, 4, 2, 1};
// link word of an object whose index could not be had (an item without a
// hash, no memory): counted no more until it changes.
constexpr UJ NOIX = IXMIN;

bool kcol(int t) { return t >= tSHORT && t <= tTSPAN && t != tCHR; }
// A key table's column: a typed one, a range (its items' values), or a
// general list (cells by match).  Small integers, held as bytes, are a
// column too: find searches a vector of them through a table of its 256
// values built at each search, no cheaper than a scan, so without its
// index a key table of such a column scans its keys at every key.
bool kcell(int t) { return kcol(t) || t == tBYTE || t == tRANGE || t == tLIST; }

G kind(V x) {
  int t = tp(x);
  if (t == tFLT) return KF;
  if (kcol(t)) return KT;
  if (t == tLIST) return KA;
  if (t != tTABLE || tp(PA(x)[0]) != tSYM || tp(PA(x)[1]) != tLIST) return KNONE;
  V cs = PA(x)[1];
  U m = nx(cs);
  if (!m || !hd(cs)->cls) return KNONE;
  for (U j = 0; j < m; j++) {
    V c = PA(cs)[j];
    int ct = tp(c);
    if (!heap(c) || !hd(c)->cls || !kcell(ct) || _n(c) != _n(PA(cs)[0])) return KNONE;
  }
  return KR;
}

U rows(V x) { return tp(x) == tTABLE ? (U)_n(PA(PA(x)[1])[0]) : nx(x); }

// The value of item i of a typed column as its index compares it.
ZK_INLINE J tkey(V c, UJ i) {
  int t = tp(c);
  if (t == tRANGE) return PL(c)[0] + (J)i;
  return t == tFLT ? (J)fkey(((const UJ *)P(c))[i]) : rdw(P(c), Tw[t] - 3, i);
}

// The hash of row i of x (KA, KR); *g set when a cell has none.
UJ rhash(V x, G k, U i, G *g) {
  if (k == KA) return hA(PA(x)[i], g);
  V cs = PA(x)[1];
  UJ h = 0;
  for (U j = 0, m = nx(cs); j < m; j++) {
    V c = PA(cs)[j];
    h = hmix(h ^ (tp(c) == tLIST ? hA(PA(c)[i], g) : (UJ)tkey(c, i)));
  }
  return h;
}

// Whether the rows stored at a and b of x hold the same key.
bool req(V x, const Kx *k, U sa, U sb) {
  U a = at(k, sa), b = at(k, sb);
  switch (k->kind) {
    case KT: case KF: return tkey(x, a) == tkey(x, b);
    case KA: return k->hv[sa] == k->hv[sb] && mtc_(PA(x)[a], PA(x)[b]);
    default: {
      if (k->hv[sa] != k->hv[sb]) return false;
      V cs = PA(x)[1];
      for (U j = 0, m = nx(cs); j < m; j++) {
        V c = PA(cs)[j];
        if (tp(c) == tLIST ? !mtc_(PA(c)[a], PA(c)[b]) : tkey(c, a) != tkey(c, b)) return false;
      }
      return true;
    }
  }
}

// The hash of the row stored at s.
ZK_INLINE UJ rh(V x, const Kx *k, U s) { return k->kind <= KF ? (UJ)tkey(x, at(k, s)) : k->hv[s]; }
ZK_INLINE UJ home(const Kx *k, UJ h) { return hmix(h) >> k->sh; }
ZK_INLINE UJ ktag(const Kx *k, UJ h) { return k->exact ? (U)h : (U)hmix(h); }

// Zeroed slots; a large table on 2 MiB pages when the system gives them,
// so that a probe's miss is not also a walk of the page tables.
UJ *kslots(UJ cap) {
  UJ b = cap * 8, h = 2u << 20;
  if (b < h) return (UJ *)calloc(cap, 8);
  void *p = aligned_alloc(h, (b + h - 1) & ~(h - 1));
  if (!p) return 0;
  madvise(p, (b + h - 1) & ~(h - 1), MADV_HUGEPAGE);
  memset(p, 0, b);
  return (UJ *)p;
}

void kfree(Kx *k) {
  free(k->sl), free(k->hv), free(k->dl), free(k);
}

// Twice the slots, the first rows of the keys placed again; false when
// the memory cannot be had.
bool kgrow(V x, Kx *k) {
  UJ cap = (k->mask + 1) * 2;
  UJ *sl = kslots(cap);
  if (!sl) return false;
  UJ *o = k->sl;
  UJ oc = k->mask + 1;
  k->sl = sl, k->mask = cap - 1, k->sh--;
  for (UJ s = 0; s < oc; s++)
    if (UJ e = o[s]) {
      UJ h = home(k, rh(x, k, (U)e - 1));
      while (sl[h]) h = (h + 1) & k->mask;
      sl[h] = e;
    }
  free(o);
  return true;
}

// The row stored at s into the slots, unless a row before it holds its
// key (then k->dup is set).
void kslot(V x, Kx *k, U i) {
  UJ h = rh(x, k, i), t = ktag(k, h);
  for (UJ s = home(k, h);; s = (s + 1) & k->mask) {
    UJ e = k->sl[s];
    if (!e) {
      k->sl[s] = t << 32 | (i + 1);
      return;
    }
    if (e >> 32 == t && (k->exact || req(x, k, (U)e - 1, i))) {
      k->dup = 1;
      return;
    }
  }
}

// Row i of x, the next after those in k, into k; false when a cell has
// no hash or memory fails.
bool kput(V x, Kx *k, U i) {
  if (2 * ((UJ)k->n - k->nd + 1) > k->mask + 1 && !kgrow(x, k)) return false;
  U s = k->n;  // stored after every deleted row: i + nd
  if (k->kind >= KA) {
    if (s >= k->hcap) {
      UJ c = k->hcap * 2 > s + 1 ? k->hcap * 2 : s + 1;
      UJ *h = (UJ *)realloc(k->hv, c * 8);
      if (!h) return false;
      k->hv = h, k->hcap = c;
    }
    G g = 0;
    k->hv[s] = rhash(x, k->kind, i, &g);
    if (g) return false;
  }
  k->n = s + 1;
  kslot(x, k, s);
  return true;
}

Kx *kmake(V x, G kd) {
  U n = rows(x);
  Kx *k = (Kx *)calloc(1, sizeof(Kx));
  if (!k) return 0;
  UJ cap = 16;
  int lg = 4;
  // Room for half as many keys again before the slots double: a run of
  // new keys meets a doubling (a pass over the keys) once per n/2 keys.
  while (cap < 3 * (UJ)n + 2) cap <<= 1, lg++;
  k->sl = kslots(cap);
  k->hcap = kd >= KA ? n : 0;
  k->hv = kd >= KA ? (UJ *)malloc((n ? n : 1) * 8) : 0;
  k->mask = cap - 1, k->sh = 64 - lg, k->kind = kd, k->type = (int8_t)tp(x);
  k->exact = kd == KT && Tw[tp(x)] <= 5;
  bool ok = k->sl && (kd < KA || k->hv);
  for (U i = 0; ok && i < n; i++) ok = kput(x, k, i);
  if (!ok) return kfree(k), (Kx *)0;
  return k;
}

void kon(V x, Kx *k) {
  Hdr *h = hd(x);
  h->link = (UJ)(uintptr_t)k;
  h->rc++;
}

// The index of x (kind kd), built once x has been searched enough; 0 when
// x is searched by scanning.
// now: built at once, its searches not counted.
Kx *kxget(V x, G kd, bool now = false) {
  Hdr *h = hd(x);
  if (!kxuse) return 0;
  if (ixd(h)) return (Kx *)(uintptr_t)h->link;
  if ( ZK_UNLIKELY(shared_mode()) || !h->cls || h->link == NOIX || (kd != KR && rows(x) < IXN)) return 0;
  if (!now && ++h->link < NEED[kd]) return 0;
  Kx *k = kmake(x, kd);
  if (!k) return h->link = NOIX, (Kx *)0;
  kon(x, k);
  return k;
}

// The first row whose key is the probe's: eq(row) tells, h its hash.
template <class Eq> J kfind(const Kx *k, UJ h, Eq eq) {
  UJ t = ktag(k, h);
  for (UJ s = home(k, h);; s = (s + 1) & k->mask) {
    UJ e = k->sl[s];
    if (!e) return NJ;
    if (e >> 32 == t && (k->exact || eq(at(k, (U)e - 1)))) return at(k, (U)e - 1);
  }
}

ZK_INLINE bool fitw(J v, int w) {
  switch (w) {
    case 0: return v == (int8_t)v;
    case 1: return v == (int16_t)v;
    case 2: return v == (I)v;
    default: return true;
  }
}

// A typed cell's probe from the atom a for a column of type t, as fndT
// takes it; false when find would not compare them by value.
bool tprobe(int t, V a, J *v) {
  int at = tp(a);
  if (t == tRANGE) t = tLONG;
  if (at < tINTA || !(TT[at] == t || (t >= tBYTE && t <= tLONG && (at == tINTA || at == tLONGA)))) return false;
  J k = heap(a) ? PL(a)[0] : (J)ip(a);
  *v = t == tFLT ? (J)fkey((UJ)k) : k;
  return true;
}

}  // namespace

void ixkill(Hdr *h) {
  kfree((Kx *)(uintptr_t)h->link);
  h->link = 0;
}

// The index's reference was the last: the object goes as mr would free it.
void ixlast(V x) {
  ixkill(hd(x));
  hd(x)->rc = 0;
  fre(x);
}

bool ixsole(Hdr *h) {
  ixkill(h);
  h->rc = 1;
  return true;
}

// A key table of one column is searched through its column, whose index
// goes with it.
V kown(V x) {
  if (tp(x) != tTABLE || ixd(hd(x)) || tp(PA(x)[1]) != tLIST || nx(PA(x)[1]) != 1) return x;
  V c = PA(PA(x)[1])[0];
  return heap(c) ? c : x;
}

namespace {

// A copy of the index k; 0 when the memory cannot be had.
Kx *kclone(const Kx *k) {
  Kx *c = (Kx *)malloc(sizeof(Kx));
  if (!c) return 0;
  *c = *k;
  c->sl = kslots(k->mask + 1);
  c->hv = k->hcap ? (UJ *)malloc(k->hcap * 8) : 0;
  c->dl = 0;
  if (!c->sl || (k->hcap && !c->hv)) return kfree(c), (Kx *)0;
  memcpy(c->sl, k->sl, (k->mask + 1) * 8);
  if (k->hcap) memcpy(c->hv, k->hv, k->hcap * 8);
  c->dl = 0, c->dcap = 0;
  if (k->nd && !(c->dl = (U *)malloc((UJ)k->nd * 4))) return kfree(c), (Kx *)0;
  if (k->nd) memcpy(c->dl, k->dl, (UJ)k->nd * 4), c->dcap = k->nd;
  return c;
}

}  // namespace

// Held elsewhere too, x keeps its index and the append, which then grows
// a copy, takes a copy of the index: the copy's keys are found without a
// build, and so is every later key of the value it became.
void *ixoff(V x) {
  if (!heap(x) || shared_mode()) return 0;
  V t = x;
  x = kown(x);
  if (!ixd(hd(x))) return 0;
  Hdr *h = hd(x);
  Kx *k = (Kx *)(uintptr_t)h->link;
  // a key table's one column: the table or its list of columns held
  // elsewhere copies the column too
  if (h->rc > 2 || (t != x && (hd(t)->rc > 1 || hd(PA(t)[1])->rc > 1))) return kclone(k);
  h->link = 0;
  h->rc--;
  return k;
}

void ixon(V x, void *p, U n0) {
  Kx *k = (Kx *)p;
  if (!k) return;
  if (x && heap(x) && k->kind != KR) x = kown(x);
  if (!x || !heap(x) || shared_mode() || !hd(x)->cls || ixd(hd(x)) || tp(x) != k->type || kind(x) != k->kind ||
      k->n - k->nd != n0 || rows(x) < n0 || rows(x) < IXN)
    return kfree(k);
  for (U i = n0, n = rows(x); i < n; i++)
    if (!kput(x, k, i)) return kfree(k);
  kon(x, k);
}

namespace {

// The slot q emptied: the entries after it in its run move back where
// their homes allow (a backward shift), so that no probe meets a hole.
void kunslot(V x, Kx *k, UJ q) {
  UJ i = q;
  for (UJ j = (q + 1) & k->mask;; j = (j + 1) & k->mask) {
    UJ e = k->sl[j];
    if (!e) break;
    UJ hm = home(k, rh(x, k, (U)e - 1));
    if (i <= j ? (i < hm && hm <= j) : (i < hm || hm <= j)) continue;
    k->sl[i] = e;
    i = j;
  }
  k->sl[i] = 0;
}

// The deleted rows folded into the slots: each entry's stored position
// becomes its row, the hashes move down, none is deleted.  A pass over
// the slots, paid for by the many deletes before it; false when memory
// fails.
bool kfold(Kx *k) {
  U n = k->n;
  U *m = (U *)malloc(((UJ)n + 1) * 4);
  if (!m) return false;
  for (U s = 0, j = 0; s < n; s++) {
    if (j < k->nd && k->dl[j] == s) {
      j++;
      continue;
    }
    m[s] = s - j;
    if (k->hv) k->hv[s - j] = k->hv[s];
  }
  for (UJ q = 0; q <= k->mask; q++)
    if (UJ e = k->sl[q]) k->sl[q] = (e >> 32) << 32 | (m[(U)e - 1] + 1);
  free(m);
  free(k->dl);
  k->dl = 0, k->dcap = 0, k->n -= k->nd, k->nd = 0;
  return true;
}

// The key of the row stored at s, deleted, given to its next row not
// deleted (stored after it, none of ss): a key met twice keeps its first
// row in the slots.  The rows after it are at most the delete's own move.
void knext(V x, Kx *k, U s, const U *ss, U m) {
  U j = 0, d = 0;
  while (d < k->nd && k->dl[d] <= s) d++;
  while (j < m && ss[j] <= s) j++;
  for (U t = s + 1; t < k->n; t++) {
    if (d < k->nd && k->dl[d] == t) {
      d++;
      continue;
    }
    if (j < m && ss[j] == t) {
      j++;
      continue;
    }
    if (req(x, k, s, t)) return kslot(x, k, t);
  }
}

// The rows r (ascending, distinct, m of them) of x deleted from its index
// k: their slots emptied, their stored positions joined to dl; x still
// holds them.  A probe and a shift a row, never a pass over the keys but
// the fold's now and then; false when it cannot follow (the caller frees
// it).  Keys met twice: each deleted first row's key is searched for among
// the rows after it, a few rows only.
bool kdel(V x, Kx *k, const J *r, U m) {
  if (k->dup && m > 8) return false;
  U *ss = (U *)malloc(((UJ)k->nd + m) * 4);
  if (!ss) return false;
  for (U i = 0; i < m; i++) ss[i] = sto(k, (U)r[i]);
  for (U i = 0; i < m; i++) {
    U s = ss[i];
    for (UJ q = home(k, rh(x, k, s));; q = (q + 1) & k->mask) {
      UJ e = k->sl[q];
      if (!e) break;  // a key met before: not in the slots
      if ((U)e - 1 != s) continue;
      kunslot(x, k, q);
      if (k->dup) knext(x, k, s, ss, m);
      break;
    }
  }
  // dl and ss merged, from the top down, into ss (room for both)
  U a = k->nd, b = m, o = a + m;
  while (b) ss[--o] = a && k->dl[a - 1] > ss[b - 1] ? k->dl[--a] : ss[--b];
  while (a) ss[--o] = k->dl[--a];
  free(k->dl);
  k->dl = ss, k->nd += m, k->dcap = k->nd;
  // A lookup's position costs a search of dl: folded past 64 and a 256th
  // of the rows (a fold costs a pass over the slots).
  return k->nd <= 64 + (k->n >> 8) || kfold(k);
}

}  // namespace

void *ixrm(V x, const J *r, U m) {
  if (!heap(x) || shared_mode()) return 0;
  x = kown(x);
  Hdr *h = hd(x);
  if (!ixd(h)) return 0;
  Kx *k = (Kx *)(uintptr_t)h->link;
  h->link = 0;
  h->rc--;
  if (!kdel(x, k, r, m)) return kfree(k), (void *)0;
  return k;
}

bool ixdist(V x, bool *d) {
  if (!heap(x)) return false;
  x = kown(x);
  G kd = kind(x);
  Kx *k = kd == KNONE ? 0 : kxget(x, kd, true);
  if (!k) return false;
  *d = !k->dup;
  return true;
}

bool ixone(V x) {
  if (!heap(x) || shared_mode()) return false;
  x = kown(x);
  return ixd(hd(x)) && !((Kx *)(uintptr_t)hd(x)->link)->dup;
}

bool ixT(V x, J v, J *p) {
  int t = tp(x);
  Kx *k = rows(x) >= IXN ? kxget(x, t == tFLT ? KF : KT) : 0;
  if (!k) return false;
  int w = Tw[t] - 3;
  if (t == tFLT) v = (J)fkey((UJ)v);
  else if (!fitw(v, w)) return *p = NJ, true;
  *p = kfind(k, (UJ)v, [&](U i) { return tkey(x, i) == v; });
  return true;
}

bool ixA(V x, V y, J *p) {
  Kx *k = nx(x) >= IXN ? kxget(x, KA) : 0;
  if (!k) return false;
  G g = 0;
  UJ h = hA(y, &g);
  if (g) return false;
  // The slot's tag has sifted the rows by hash: the match alone decides.
  *p = kfind(k, h, [&](U i) { return mtc_(PA(x)[i], y); });
  return true;
}

bool ixb(V x, UJ m) {
  if (!heap(x) || !m) return false;
  G kd = kind(x);
  U n = rows(x);
  // one row of a table: through its index at every count, as ixR
  if (kd == KNONE || (m * IXB > n && !(m == 1 && kd == KR)) || (kd != KR && n < IXN)) return false;
  return kxget(x, kd);
}

bool ixR(V x, V kc, J *p) {
  for (U j = 0, m = nx(kc); j < m; j++)
    if (_n(PA(kc)[j]) != 1) return false;
  return ixRi(x, kc, 0, p);
}

bool ixRi(V x, V kc, U i, J *p) {
  // One key column is searched through its own index (kown): a second
  // index on the table would be taken off in its stead by an append, and
  // the column's, then held twice, copied with it at every one.
  if (kind(x) != KR || nx(kc) != nx(PA(x)[1]) || nx(kc) < 2) return false;
  V cs = PA(x)[1];
  U m = nx(cs);
  if (m > 64) return false;
  J tv[64];
  V lv[64];
  UJ h = 0;
  bool ok = true;
  G g = 0;
  U j = 0;
  // The key's cells, each an atom its typed column compares by value or
  // any hashable value for a column of general lists.
  while (ok && j < m) {
    V b = PA(kc)[j], c = PA(cs)[j];
    if (tp(b) < tLIST || tp(b) > tTSPAN || (UJ)_n(b) <= i || !(lv[j] = ii(b, i))) {
      ok = false;
      break;
    }
    int ct = tp(c);
    if (ct == tLIST) h = hmix(h ^ hA(lv[j], &g)), ok = !g;
    else ok = tprobe(ct, lv[j], &tv[j]) && fitw(tv[j], ct == tFLT ? 3 : Tw[ct] - 3), h = hmix(h ^ (UJ)tv[j]);
    j++;
  }
  Kx *k = ok ? kxget(x, KR) : 0;
  if (k)
    *p = kfind(k, h, [&](U i) {
      for (U q = 0; q < m; q++) {
        V c = PA(cs)[q];
        if (tp(c) == tLIST ? !mtc_(PA(c)[i], lv[q]) : tkey(c, i) != tv[q]) return false;
      }
      return true;
    });
  while (j) mr(lv[--j]);
  return k;
}

UJ ixbytes(V x) {
  if (!heap(x) || !ixd(hd(x))) return 0;
  Kx *k = (Kx *)(uintptr_t)hd(x)->link;
  return sizeof(Kx) + (k->mask + 1) * 8 + k->hcap * 8 + (UJ)k->dcap * 4;
}

}  // namespace zk
