// alloc.cpp: heap blocks, mapped regions and release.
//
// Memory comes in power-of-two blocks of 64<<k bytes (size class k) kept
// on per-thread free lists (tl.bkt), refilled by splitting a block of the
// next class and never merged or unmapped; the pages of large free blocks
// go back to the system at mc once they have stayed free a while (trims).
// The first small allocation of a thread maps one 1 GiB region (class 24)
// and splits it down.  Objects
// of class 24 and above get a mapping of their own; every mapping made
// through `mm` or `mfile` (a file's pages) is recorded in the registry
// `reg` and is released only by `mc`, which the statement loop runs after
// each statement, so a freed large object stays readable until its
// statement ends.  A released big mapping is then kept as a spare for the
// next big block of its length (or a region that fits in it) and
// unmapped once it has stayed unused a while.
//
// Decay: freed memory is kept for reuse for mdecay ms (MDECAY), then given
// back at the next mc.  A host running statement after statement on large
// temporaries reuses the same pages each time, where giving them back at
// every statement's end made each one fault them in afresh, zeroed (a sum
// of two 8M-float vectors took four times as long); a process that goes
// idle gives them back at its first statement after the delay.  Giving
// back at once held nothing idle, keeping for ever held gigabytes.  Those
// with no statement end to wait for give back at once: a parallel-each
// worker after each job, a host thread at its end (mtrim, hgive).
// Middle classes (10..23) are cache-coloured: the data moves up by a
// varying multiple of 64 bytes inside its block, and the header then
// records the class one lower so capacity checks never overstate the room.
//
// A freed block joins the freeing thread's lists, but for one made by a
// parallel-each worker and freed elsewhere, which goes back to that worker
// (rfree, core.h): a job's results are freed by its caller, and lists only
// ever grow on the freeing side.
//
// A host thread that ends gives its lists back whole, as one heap (hgive),
// and a host thread that starts takes one such heap whole (htake): see
// there.
//
// Locks: none outside shared mode.  In shared mode (tl.rc_sync) counts
// change atomically and reg/nreg/pnd/npnd/spare/nspare/fsl/nfsl are guarded by
// g_alloc_mx, under which no other lock is taken.  The heaps given back
// are guarded by heap_mx, taken by host threads at their start and end,
// with no other lock under it.  A fork takes g_parse_mx, heap_mx and
// g_alloc_mx in that order (the parser allocates under g_parse_mx), then
// the leaf locks given to forkleaf, so the child finds what they guard
// whole, and makes them anew there.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>
#include <utility>

#include "core/alloc.h"

namespace zk {

Region reg[NREG];
U nreg;
I pnd[NREG];
U npnd;
std::recursive_mutex g_alloc_mx;
std::recursive_mutex g_parse_mx;
size_t pg = 4096;
U mdecay = MDECAY;

void munq();

namespace {

// Locks g_alloc_mx only in shared mode.
struct ShLock {
  bool on;
  ShLock() : on(shared_mode()) { if (on) g_alloc_mx.lock(); }
  ~ShLock() { if (on) g_alloc_mx.unlock(); }
};

ZK_INLINE V pop(int k) {
  V d = tl.bkt[k];
  if (d) {
    tl.bkt[k] = hd(d)->link;
    ZK_UNPOISON(d, kbytes(k));
  }
  return d;
}

// Milliseconds of the monotonic clock, at the resolution of its coarse
// reading (a few ms), which costs no system call.
UJ msnow() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return (UJ)t.tv_sec * 1000 + (UJ)t.tv_nsec / 1000000;
}

// Released big mappings kept for reuse, oldest first, with the time each
// was released, at most SPARE_MAX bytes of them; sdecay unmaps those
// unused for mdecay ms.
constexpr U NSPARE = 4;
constexpr UJ SPARE_MAX = 2ull << 30;
struct Spare {
  UJ base, length, at;
};
Spare spare[NSPARE];
U nspare;

// A kept spare of `length` bytes, or with fit the smallest of at least
// that, its length then stored in *length; 0 when there is none.
UJ sget(UJ *length, bool fit) {
  U j = nspare;
  for (U i = nspare; i-- > 0;)
    if (fit ? spare[i].length >= *length && (j == nspare || spare[i].length < spare[j].length)
            : spare[i].length == *length) {
      j = i;
      if (!fit) break;  // the newest of that length
    }
  if (j == nspare) return 0;
  UJ b = spare[j].base;
  *length = spare[j].length;
  memmove(spare + j, spare + j + 1, (nspare - j - 1) * sizeof(Spare));
  nspare--;
  return b;
}

// Unmaps the spares released at least `age` ms ago, all of them with age
// 0; false when none went.
bool sdecay(UJ age) {
  ShLock l;
  UJ now = age ? msnow() : 0;
  U j = 0;
  for (U i = 0; i < nspare; i++)
    if (!age || now - spare[i].at >= age) munmap((void *)(uintptr_t)spare[i].base, spare[i].length);
    else spare[j++] = spare[i];
  return std::exchange(nspare, j) != j;
}

// Keeps a released big mapping as a spare, unmapping the oldest spares
// while the places are taken or the spares would pass SPARE_MAX.
void keep(const Region &r) {
  if (r.length > SPARE_MAX) return void(munmap((void *)(uintptr_t)r.base, r.length));
  UJ t = r.length;
  for (U i = 0; i < nspare; i++) t += spare[i].length;
  while (nspare == NSPARE || t > SPARE_MAX) {
    munmap((void *)(uintptr_t)spare[0].base, spare[0].length);
    t -= spare[0].length;
    memmove(spare, spare + 1, (nspare - 1) * sizeof(Spare));
    nspare--;
  }
  spare[nspare++] = Spare{r.base, r.length, msnow()};
}

// Records a region, unmapping the queued ones first when the registry is
// full; false when it stays full and the region may fail, a stop
// otherwise.
bool radd(const Region &r) {
  ShLock l;
  if (nreg == NREG) {
    munq();
    if (nreg == NREG) {
      if (r.may_fail) return false;
      die("MMAP");
    }
  }
  reg[nreg++] = r;
  return true;
}

// A fresh private anonymous mapping, pages taken only as written; asked
// for again once the spares are unmapped when the system refuses it (a
// capped address space).
void *anon(UJ length) {
  int f = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, f, -1, 0);
  if (p == MAP_FAILED && sdecay(0)) p = mmap(nullptr, length, PROT_READ | PROT_WRITE, f, -1, 0);
  if (p != MAP_FAILED && length > 0x1FFFFF) madvise(p, length, MADV_HUGEPAGE);
  return p;
}

// Maps `length` bytes and records the region; 0 when the map fails, or
// when the registry is full and may_fail is set.  A big region reuses a
// spare of its length, or with fit one of at least it, whose whole length
// the region then records; its bytes are then the last holder's, and
// those past `length` go back to the system, so that a short region does
// not hold a long one's resident pages for as long as it lives.
UJ mreg(UJ length, bool may_fail, bool big, bool fit = false) {
  ShLock l;
  UJ want = length;
  UJ b = big ? sget(&length, fit) : 0;
  if (b && length > want) madvise((void *)(uintptr_t)(b + want), length - want, MADV_DONTNEED);
  if (!b) {
    void *p = anon(length);
    if (p == MAP_FAILED) return 0;
    b = (UJ)(uintptr_t)p;
  }
  if (!radd(Region{b, length, 0, 0, 0, (G)may_fail, (G)big})) {
    munmap((void *)(uintptr_t)b, length);
    return 0;
  }
  return b;
}

// File mappings.  A class-0 vector's header sits in the page before its
// data; a fresh page there costs a fault and new page tables on the way
// in and their freeing on the way out, many times the cost of mapping a
// cached file itself.  So a file is mapped into a slot: a header page kept
// faulted in, followed by an inaccessible reservation of `room` bytes.
// Release maps the reservation back over the file's range (dropping its
// pages and any written copies) and keeps the slot (fsl, oldest first)
// for the next file that fits.  The reservation is PROT_NONE: it holds
// address space only, no memory and no commit charge.
constexpr U NFSL = 4;
struct Fslot {
  UJ base, room;
};
Fslot fsl[NFSL];
U nfsl;

ZK_INLINE UJ rup(UJ n) { return (n + pg - 1) & ~(UJ)(pg - 1); }

// A free slot with room for `need` bytes, the smallest that fits, or a new
// one; base 0 when the address space is refused.
Fslot fget(UJ need) {
  {
    ShLock l;
    U b = NFSL;
    for (U i = 0; i < nfsl; i++)
      if (fsl[i].room >= need && (b == NFSL || fsl[i].room < fsl[b].room)) b = i;
    if (b < NFSL) {
      Fslot s = fsl[b];
      memmove(fsl + b, fsl + b + 1, (nfsl - b - 1) * sizeof(Fslot));
      nfsl--;
      return s;
    }
  }
  void *p = mmap(nullptr, pg + need, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return Fslot{0, 0};
  if (mprotect(p, pg, PROT_READ | PROT_WRITE)) {
    munmap(p, pg + need);
    return Fslot{0, 0};
  }
  return Fslot{(UJ)(uintptr_t)p, need};
}

// Gives the first `used` bytes after a slot's header page back to its
// reservation and keeps the slot, unmapping the oldest kept one when all
// places are taken; a slot that cannot be restored is unmapped whole.
void fput(Fslot s, UJ used) {
  int e = errno;
  ShLock l;
  void *p = mmap((void *)(uintptr_t)(s.base + pg), used, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    munmap((void *)(uintptr_t)s.base, pg + s.room);
  } else {
    if (nfsl == NFSL) {
      munmap((void *)(uintptr_t)fsl[0].base, pg + fsl[0].room);
      memmove(fsl, fsl + 1, (NFSL - 1) * sizeof(Fslot));
      nfsl--;
    }
    fsl[nfsl++] = s;
  }
  errno = e;
}

// A block of its own mapping, for classes above 23.
V bigblock(int k) {
  UJ base = mreg(64ull << k, false, true);
  if (!base) die("OOM");
  return base + 64;
}

// Queue the region whose base is `base` for unmapping at the next mc().
void queue_unmap(UJ base) {
  ShLock l;
  for (U i = 0; i < nreg; i++)
    if (reg[i].base == base) {
      for (U j = 0; j < npnd; j++)
        if (pnd[j] == (I)i) return;  // already queued
      pnd[npnd++] = (I)i;
      return;
    }
  die("UNMAP");
}

// Coloured allocation for classes 10 and above.
V anc(int k, UJ b, U n, int t) {
  if (k > 23) return ahdr(bigblock(k), k, t, n);
  V d = mb(k);
  U c = tl.acn++;
  UJ slack = (64ull << k) - 64 - b;
  if (slack <= 32) return ahdr(d, k, t, n);
  UJ m = (slack - 32) >> 6, e = (c * 199u) & 255u;
  if (e > m) e %= m + 1;
  if (!e) return ahdr(d, k, t, n);
  Hdr *h0 = hd(d);
  h0->cls = (G)k;
  h0->colour = (G)e;
  d += 64 * e;
  memset((void *)(uintptr_t)(d - 64), 0, 64);
  ahdr(d, k - 1, t, n);
  hd(d)->colour = (G)e;
  return d;
}

}  // namespace

std::atomic<V> rfree[NRF][24];

// Free blocks of class TRIMK (1 MiB) and above give their pages back at
// mc once they have stayed free mdecay ms, all but the first, which holds
// the header and the list's link: a block's pages stayed in the free
// lists for the process's life otherwise (four 480 MB vectors freed kept
// 1.86 GB resident).  The adverb byte of a free block whose pages went
// back is TRIMMED; a block freed, split off or taken over is marked fresh
// instead, its count the time it was, so a thread's list is a run of
// blocks not given back, newest first, above a run of blocks given back.
// The walk gives back the first block of the run that has stayed long
// enough and every one below it, and stops at the first one given back;
// mold, the time the oldest block kept was freed, spares the walk until
// that one is due.  A thread walks only its own lists, which no other
// thread touches.  A block taken again after its pages went back faults
// them in afresh, zeroed.
//
// The blocks freed for a worker (rfree) wait there until it runs out of
// its own, so mc gives theirs back too: it takes a stack whole, which no
// other thread can then reach, and pushes it back.  Blocks pushed
// meanwhile end under it, so a worker that takes a stack puts the blocks
// not given back first again (runs).
namespace {

constexpr int TRIMK = 14;
constexpr G TRIMMED = 1;
std::atomic<bool> rbig;  // a block of class TRIMK or above went to rfree
// When the oldest large free block the thread keeps was freed, in msnow's
// ms (0: it keeps none): the walk of its lists waits until it is due.
constinit thread_local UJ mold;

// Gives back the pages of the free block d of class k.
void give(V d, int k) {
  madvise((void *)(uintptr_t)(d - 64 + pg), (64ull << k) - pg, MADV_DONTNEED);
  hd(d)->adverb = TRIMMED;
}

// Marks the free block d of class k as free from now on, its pages in use.
void stamp(V d, int k) {
  Hdr *h = hd(d);
  h->adverb = 0;
  if (k < TRIMK) return;
  UJ now = msnow();
  h->count = (U)now;
  if (!mold) mold = now;
}

// The list d with its blocks not given back first, each run in its order.
V runs(V d) {
  V fresh = 0, given = 0, *fe = &fresh, *ge = &given;
  for (V n; d; d = n) {
    n = hd(d)->link;
    V *&e = hd(d)->adverb == TRIMMED ? ge : fe;
    *e = d;
    e = &hd(d)->link;
  }
  *fe = given;
  *ge = 0;
  return fresh;
}

// The pages of the blocks waiting in rfree given back.
void rtrim() {
  if (!rbig.load(std::memory_order_relaxed) || !rbig.exchange(false, std::memory_order_acquire)) return;
  for (int b = 2; b < NRF; b++)
    for (int k = TRIMK; k < 24; k++) {
      if (!rfree[b][k].load(std::memory_order_relaxed)) continue;
      V d = rfree[b][k].exchange(0, std::memory_order_acquire);
      if (!d) continue;
      V l = d;
      for (V e = d; e; l = e, e = hd(e)->link)
        if (hd(e)->adverb != TRIMMED) give(e, k);
      V o = rfree[b][k].load(std::memory_order_relaxed);
      do hd(l)->link = o;
      while (!rfree[b][k].compare_exchange_weak(o, d, std::memory_order_release, std::memory_order_relaxed));
    }
}

}  // namespace


void rpush(int b, int k, V d) {
  Hdr *h = hd(d);
  V o = rfree[b][k].load(std::memory_order_relaxed);
  do h->link = o;
  while (!rfree[b][k].compare_exchange_weak(o, d, std::memory_order_release, std::memory_order_relaxed));
  if (k >= TRIMK) rbig.store(true, std::memory_order_release);
}

V mb(int k) {
  if (k > 23) return bigblock(k);
  if (V d = pop(k)) return d;
  // A worker takes back the blocks other threads freed for it before it
  // splits a fresh one.
  if (tl.pix && (tl.bkt[k] = rfree[tl.pix][k].exchange(0, std::memory_order_acquire))) {
    if (k >= TRIMK) tl.bkt[k] = runs(tl.bkt[k]);
    return pop(k);
  }
  V d = mb(k + 1);
  V up = d + (64ull << k);  // the upper half's data: its block start plus 64
  memset((void *)(uintptr_t)(up - 64), 0, 64);
  hd(up)->cls = (G)k;
  stamp(up, k);
  fpush(k, up);
  return d;
}

V an_slow(U n, int t) {
  UJ b = dbytes(n, t);
  int k = szk(b);
  if (ZK_LIKELY(k <= 9)) {
    V d = pop(k);
    if (!d) d = mb(k);
    return ahdr(d, k, t, n);
  }
  return anc(k, b, n, t);
}

V an0(U n, int t) {
  int k = szk(dbytes(n, t));
  return ahdr(k > 23 ? bigblock(k) : mb(k), k, t, n);
}

UJ mm(UJ length, bool may_fail) { return mreg(length, may_fail, false); }

// b bytes from offset o mapped copy-on-write after a slot's header page: a
// vector of type t and n items, of class 0, whose region holds 64 bytes
// more, readable and private, for kernels that read a block past the count
// and for growth in place.  dev and ino name the file for mdetach.  0 with
// errno when it cannot be mapped; *fallback then says the file (or the
// offset) does not map, where positional reads still serve.
V mfile(int fd, J o, int t, U n, UJ b, UJ dev, UJ ino, bool *fallback) {
  *fallback = (UJ)o & (pg - 1);
  if (*fallback) return 0;
  UJ fp = rup(b), need = rup(b + 64);
  Fslot s = fget(need);
  if (!s.base) return 0;
  V d = s.base + pg;
  void *m = mmap((void *)(uintptr_t)d, b, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED | MAP_NORESERVE,
                 fd, (off_t)o);
  if (m == MAP_FAILED) {
    *fallback = true;
    return fput(s, need), (V)0;
  }
  // The bytes past the count within the file's last page read as the
  // file's (zeros past its end); past that page the reservation opens.
  if ((need > fp && mprotect((void *)(uintptr_t)(d + fp), pg, PROT_READ | PROT_WRITE)) ||
      !radd(Region{s.base, pg + b + 64, s.room, dev, ino, 1, 0}))
    return fput(s, need), (V)0;
  memset((void *)(uintptr_t)(d - 64), 0, 64);  // the header page holds a past header
  return ahdr(d, 0, t, n);
}

// Before a file is rewritten in place, each live mapping of it moves to
// memory of its own holding the same bytes: its unwritten pages would show
// the new bytes, and cutting the file short takes away even the pages
// already copied on write.  Costs a copy, only when a file still mapped is
// written over; a detached mapping's ino becomes 0, which names no file.
void mdetach(UJ dev, UJ ino) {
  ShLock l;
  for (U i = 0; i < nreg; i++) {
    Region &r = reg[i];
    if (!r.room || r.dev != dev || r.ino != ino) continue;
    UJ d = r.base + pg, n = rup(r.length - pg - 64);
    void *m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) continue;
    memcpy(m, (void *)(uintptr_t)d, n);  // with any growth past the count
    if (mremap(m, n, n, MREMAP_MAYMOVE | MREMAP_FIXED, (void *)(uintptr_t)d) == MAP_FAILED) {
      munmap(m, n);
      continue;
    }
    r.ino = 0;
  }
}

namespace {

// The big region at base grown to len bytes by remapping: its pages move,
// nothing is copied.  Its base, or 0 when the remap is refused (the region
// unchanged); one already that long is left as it is.
UJ rgrow(UJ base, UJ len) {
  ShLock l;
  for (U i = 0; i < nreg; i++)
    if (reg[i].base == base && reg[i].big) {
      if (len <= reg[i].length) return base;
      void *p = mremap((void *)(uintptr_t)base, reg[i].length, len, MREMAP_MAYMOVE);
      if (p == MAP_FAILED && sdecay(0)) p = mremap((void *)(uintptr_t)base, reg[i].length, len, MREMAP_MAYMOVE);
      if (p == MAP_FAILED) return 0;
      madvise(p, len, MADV_HUGEPAGE);
      reg[i].base = (UJ)(uintptr_t)p, reg[i].length = len;
      return reg[i].base;
    }
  return 0;
}

}  // namespace

// The big block of x (class above 23, sole-owned, live) moved to a
// mapping of class k by remapping its region: the pages move, nothing is
// copied, so growing costs no second copy of the data.  0 when the remap
// is refused (x unchanged).
V bgrow(V x, int k) {
  UJ b = rgrow(x - 64, 64ull << k);
  if (!b) return 0;
  V y = b + 64;
  hd(y)->cls = (G)k;
  return y;
}

// A class-0 object in a big region of its own, laid out as a file's (the
// header ends the first page, the data starts the second): release
// queues the region for mc, which unmaps it like a big block's.
// Its length is a whole number of huge pages: the system then places the
// mapping, and every remap of it, on a huge-page boundary, where any
// other length lands between them and a remap splits the huge pages
// already faulted in (a 100 MB message then read back through 4 KiB
// pages, a fifth slower).  Untouched pages past the data cost nothing.
ZK_INLINE UJ alen(UJ m) {
  constexpr UJ H = 2ull << 20;
  return (pg + rup(m + 64) + H - 1) & ~(H - 1);
}

V amap(UJ m, int t, U n) {
  UJ b = mreg(alen(m), true, true, true);
  return b ? ahdr(b + pg, 0, t, n) : 0;
}

V mgrow(V x, UJ m) {
  UJ b = rgrow(x - pg, alen(m));
  return b ? b + pg : 0;
}

UJ mroom(V x) {
  ShLock l;
  for (U i = 0; i < nreg; i++)
    if (x > reg[i].base && x - reg[i].base < reg[i].length) return reg[i].base + reg[i].length - x;
  return 0;
}

namespace {

// Gives back the pages of the thread's free large blocks that have
// stayed free `age` ms, all of them with age 0, and notes when the
// oldest of those kept was freed.
void trims(U age) {
  UJ now = age ? msnow() : 0, old = 0;
  if (age && (!mold || now - mold < age)) return;
  for (int k = TRIMK; k < 24; k++) {
    bool go = !age;
    for (V d = tl.bkt[k]; d && hd(d)->adverb != TRIMMED; d = hd(d)->link) {
      U held = (U)now - hd(d)->count;
      go = go || held >= age;
      if (go) give(d, k);
      else if (!old || now - held < old) old = now - held;
    }
  }
  mold = old;
}

}  // namespace

// A worker keeps none: it trims after a job, whose items reuse its blocks
// in between, and then sleeps with no statement end to give back at, so
// a pool of workers would hold them idle after every parallel statement.
void mtrim() { trims(tl.pix || !mdecay ? 0 : mdecay); }

void mc() {
  mtrim();
  rtrim();
  munq();
  if (nspare) sdecay(mdecay);
}

void munq() {
  bool sh = shared_mode();
  if (!sh && !npnd) return;
  ShLock l;
  for (U i = 0; i < npnd; i++) {
    Region &r = reg[pnd[i]];
    if (r.room) fput(Fslot{r.base, r.room}, rup(r.length - pg));
    else if (r.big) keep(r);
    else munmap((void *)(uintptr_t)r.base, r.length);
    r.base = 0;
  }
  npnd = 0;
  U j = 0;
  for (U i = 0; i < nreg; i++)
    if (reg[i].base) reg[j++] = reg[i];
  nreg = j;
}

namespace {

// Returns the block of x, whose items are already released, to its list.
void fblk(V x) {
  Hdr *h = hd(x);
  int k = h->cls;
  if (k == 0) return queue_unmap(x - pg);
  if (k >= 24) return queue_unmap(x - 64);
  if (k >= 9 && h->colour) {
    UJ e = h->colour;
    V d = x - 64 * e;
    memcpy(hd(d), h, sizeof(Hdr));
    hd(d)->cls = (G)(k + 1);
    hd(d)->colour = 0;
    x = d;
    k++;
  }
  if (k >= TRIMK) stamp(x, k);  // its pages are in use again
  fpush(k, x);
}

}  // namespace

// Containers are released without recursion: each one whose last reference
// goes joins a stack threaded through the headers' link words (unused while
// an object is alive), so any depth of nesting takes constant C stack.  A
// container's items are all read before its block is given back.
void fre(V x) {
  if (!iscont(hd(x)->type)) return fblk(x);
  bool sh = shared_mode();
  UJ own = tl.own;
  hd(x)->link = 0;
  for (V top = x; top;) {
    V c = top;
    Hdr *h = hd(c);
    top = h->link;
    V *a = PA(c);
    // An empty list still owns its prototype; a zero there is a builder's
    // failed item 0, which owns nothing.
    U n = h->count ? h->count : a[0] != 0;
    for (U i = 0; i < n; i++) {
      V y = a[i];
      if (!heap(y)) continue;
      Hdr *g = hd(y);
      U before = ZK_UNLIKELY(sh) && !mine(g, own) ? at_add_acqrel(g->rc, (U)-1) : g->rc--;
      if (before >= 2) continue;
      ZK_FREED(before, y);
      if (iscont(g->type)) {
        g->link = top;
        top = y;
      } else {
        fblk(y);
      }
    }
    h->type = tLONG;
    fblk(c);
  }
}

// Nobody else holds h, so nobody reads its header while it changes.
// Mapped objects (class 0) stay untagged.
void claim(Hdr *h) {
  if (tl.own && h->cls) setown(h, tl.own);
}

// Walks without recursion, on a stack of its own.  An object the thread
// owns is untagged, and its items are visited.  Another's (or none's) is
// left as it is, and its items are visited only when x alone holds it:
// shared, it is immutable, and made before the job or published, so holds
// nothing of ours; held alone, it may have been changed in place after the
// thread took it over (sole).  So each object is visited once per path
// through objects held once, and the walk is linear in what it untags.
V pub(V x) {
  UJ own = tl.own;
  if (!own || !heap(x)) return x;
  Stk<V, 64> st;
  st.push() = x;
  while (!st.empty()) {
    V y = st.top();
    st.pop();
    Hdr *h = hd(y);
    if (owner(h) == own) {
      setown(h, 0);
    } else if (at_load_acq(h->rc) != 1) {
      continue;
    }
    if (!iscont(h->type)) continue;
    V *a = PA(y);
    for (U i = 0, c = h->count ? h->count : 1; i < c; i++)
      if (a[i] && heap(a[i])) st.push() = a[i];
  }
  return x;
}

// ---- the heaps of ended threads ----
//
// A heap is the 23 free lists (classes 1 to 23) of a thread that ended.
// A starting thread takes one heap whole, never more: when a starting
// thread took every ended thread's lists, the first thread of a pool's
// new wave took them all and each of the others split a fresh 1 GiB
// region, so memory grew by a region per thread replaced whenever threads
// overlapped.  Taken whole, a heap is held by at most one live thread, so
// the heaps that exist never outnumber the threads that were alive at
// once, and a replaced thread's successor starts with what it left.  The
// record of a heap given back is a block of its own lists that holds it
// (class 2 and above), so giving back takes no memory of its own but for
// a thread that held class-1 blocks alone.

namespace {

struct Heap {
  Heap *next;
  V bkt[23];  // list heads of classes 1 to 23
};
static_assert(sizeof(Heap) <= 192, "a heap's record fits a class-2 block");

std::mutex heap_mx;
Heap *heaps;  // given back, newest first

}  // namespace

// The record's header keeps its block's class; a record from the C
// library (class 0 there) is one of a thread that held class-1 blocks
// alone, one that only freed.
void hgive() {
  trims(0);  // an ended thread's lists may wait for ever to be taken
  int k = 2;
  while (k < 24 && !tl.bkt[k]) k++;
  V d;
  if (k < 24) {
    d = pop(k);
  } else {
    if (!tl.bkt[1]) return;
    void *p = calloc(1, 64 + sizeof(Heap));
    if (!p) return;  // no memory for the record: those few blocks stay out
    d = (V)(uintptr_t)p + 64;
  }
  Heap *h = (Heap *)(uintptr_t)d;
  for (int c = 1; c < 24; c++) h->bkt[c - 1] = tl.bkt[c], tl.bkt[c] = 0;
  std::lock_guard<std::mutex> g(heap_mx);
  h->next = heaps;
  heaps = h;
}

void htake() {
  for (int c = 1; c < 24; c++)
    if (tl.bkt[c]) return;  // has lists of its own already
  Heap *h;
  {
    std::lock_guard<std::mutex> g(heap_mx);
    if (!(h = heaps)) return;
    heaps = h->next;
  }
  for (int c = 1; c < 24; c++) tl.bkt[c] = h->bkt[c - 1];
  V d = (V)(uintptr_t)h;
  int k = hd(d)->cls;
  if (k) {
    stamp(d, k);  // written as a record: above the lists' trimmed runs
    fpush(k, d);
  } else {
    free((void *)(uintptr_t)(d - 64));
  }
}

namespace {

std::mutex *leaves[4];
int nleaves;

void fork_take() {
  g_parse_mx.lock();
  heap_mx.lock();
  g_alloc_mx.lock();
  for (int i = 0; i < nleaves; i++) leaves[i]->lock();
}

void fork_give() {
  for (int i = nleaves; i--;) leaves[i]->unlock();
  g_alloc_mx.unlock();
  heap_mx.unlock();
  g_parse_mx.unlock();
}

// The child's one thread took them, but under its parent's thread id,
// which a recursive lock's release checks: each is made anew instead.
void fork_fresh() {
  for (int i = 0; i < nleaves; i++) new (leaves[i]) std::mutex;
  new (&g_alloc_mx) std::recursive_mutex;
  new (&heap_mx) std::mutex;
  new (&g_parse_mx) std::recursive_mutex;
}

// At load, before any host thread can fork.
[[maybe_unused]] const int forkreg = pthread_atfork(fork_take, fork_give, fork_fresh);

}  // namespace

void forkleaf(std::mutex *m) {
  if (nleaves == (int)(sizeof leaves / sizeof *leaves)) die("forkleaf: too many locks");
  leaves[nleaves++] = m;
}

#ifdef __SANITIZE_ADDRESS__
void freed(V x) {
  fprintf(stderr, "object at 0x%llx (class %d, type %d) is free: released twice, or used after release\n",
          (unsigned long long)x, hd(x)->cls, hd(x)->type);
  __sanitizer_print_stack_trace();
  abort();
}
#endif

void mrn(U n, const V *xs) {
  for (U i = 0; i < n; i++) mr(xs[i]);
}

}  // namespace zk
