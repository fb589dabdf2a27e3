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
// idle, or whose threads go quiet, has them given back by the purge: one
// low-priority thread, started when something is first kept, that sleeps
// until the oldest thing kept is due and gives back what every thread
// keeps past the delay.  Giving back at once held nothing idle, keeping
// for ever held gigabytes.  Those with no statement end to wait for give
// back at once: a parallel-each worker after each job, a host thread at
// its end (mtrim, hgive), and a process whose purge the system refused a
// thread gives back at every statement's end.  Spares and file slots are
// kept only in a process with no address-space or data limit, read again
// at each keep and by the purge while something is kept (a host may set
// one at any time), and every mapping the engine makes goes through vmap,
// which unmaps them and asks again when the system refuses: memory kept
// for reuse never costs a mapping that fits without it.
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
// Locks: the engine's own threads take none outside shared mode.  In
// shared mode (tl.rc_sync) counts change atomically and
// reg/nreg/pnd/npnd are guarded by g_alloc_mx.  The purge runs
// beside every engine thread, so what it touches is guarded always: the
// spares and file slots by sp_mx, a thread's lists of large classes
// (TRIMK and above) by that thread's own lock (Kept::lk), the list of
// threads that keep blocks by rg_mx, and a pass of the purge by ps_mx,
// which a thread ending takes before it leaves the list, so no pass holds
// its blocks then.
// Order: ps_mx, then rg_mx, then a Kept::lk; g_alloc_mx, then sp_mx; the
// purge's wake-up lock pmx last of all.  The heaps given back are guarded
// by heap_mx, taken by host threads at their start and end, with no other
// lock under it.  A fork takes ps_mx (so no pass is midway), g_parse_mx,
// heap_mx and g_alloc_mx in that order (the parser allocates under
// g_parse_mx), then sp_mx, rg_mx and the leaf locks given to forkleaf, so
// the child finds what they guard whole, and makes them anew there; the
// child has no purge until it next keeps something.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>
#include <utility>

#include "core/alloc.h"
#include "core/pool.h"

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
void pkick(UJ at, bool watch = false);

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
// unused for mdecay ms.  Guarded by sp_mx always: the purge unmaps them
// beside the engine's threads.
constexpr U NSPARE = 4;
constexpr UJ SPARE_MAX = 2ull << 30;
struct Spare {
  UJ base, length, at;
  bool cold = false;  // its pages given back (cool)
};
Spare spare[NSPARE];
U nspare;
std::mutex sp_mx;
std::atomic<U> nkept;  // spares and file slots kept (below), read without sp_mx

// File mappings.  A class-0 vector's header sits in the page before its
// data; a fresh page there costs a fault and new page tables on the way
// in and their freeing on the way out, many times the cost of mapping a
// cached file itself.  So a file is mapped into a slot: a header page kept
// faulted in, followed by an inaccessible reservation of `room` bytes.
// Release maps the reservation back over the file's range (dropping its
// pages and any written copies) and keeps the slot (fsl, oldest first,
// with the time each was released) for the next file that fits, until
// it has stayed unused for the delay, as a spare is.  The reservation is
// PROT_NONE: it holds address space only, no memory and no commit charge,
// but address space is what a host under a limit runs short of, so no
// slot is kept there (a dropped 700 MB read left a 900 MB allocation no
// room).  Guarded by sp_mx, as the spares are.
constexpr U NFSL = 4;
struct Fslot {
  UJ base, room, at;
};
Fslot fsl[NFSL];
U nfsl;

// A kept spare of `length` bytes, or with fit the smallest of at least
// that, its length then stored in *length; 0 when there is none.
UJ sget(UJ *length, bool fit) {
  std::lock_guard<std::mutex> g(sp_mx);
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
  nkept.fetch_sub(1, std::memory_order_relaxed);
  return b;
}

// Unmaps the spares and file slots released at least `age` ms ago, all
// of them with age 0; false when none went.  *due, when given, is the
// time the oldest one left falls due (0: none left).
bool sdecay(UJ age, UJ *due = nullptr) {
  std::lock_guard<std::mutex> g(sp_mx);
  UJ now = age ? msnow() : 0;
  U j = 0, f = 0;
  for (U i = 0; i < nspare; i++)
    if (!age || now - spare[i].at >= age) munmap((void *)(uintptr_t)spare[i].base, spare[i].length);
    else spare[j++] = spare[i];
  for (U i = 0; i < nfsl; i++)
    if (!age || now - fsl[i].at >= age) munmap((void *)(uintptr_t)fsl[i].base, pg + fsl[i].room);
    else fsl[f++] = fsl[i];
  if (due) {
    UJ old = j ? spare[0].at : 0;
    if (f && (!old || fsl[0].at < old)) old = fsl[0].at;
    *due = old ? old + age : 0;
  }
  bool went = j + f != nspare + nfsl;
  nspare = j, nfsl = f;
  nkept.store(j + f, std::memory_order_relaxed);
  return went;
}

// Keeps a released big mapping as a spare, unmapping the oldest spares
// while the places are taken or the spares would pass SPARE_MAX.  The
// limits are read first, each time: under one (a host may set it after
// the spares were kept) the mapping goes, and all that was kept with it.
void keep(const Region &r) {
  if (!roomy()) {
    munmap((void *)(uintptr_t)r.base, r.length);
    sdecay(0);
    return;
  }
  std::unique_lock<std::mutex> g(sp_mx);
  if (r.length > SPARE_MAX) return void(munmap((void *)(uintptr_t)r.base, r.length));
  UJ t = r.length;
  for (U i = 0; i < nspare; i++) t += spare[i].length;
  while (nspare && (nspare == NSPARE || t > SPARE_MAX)) {
    munmap((void *)(uintptr_t)spare[0].base, spare[0].length);
    t -= spare[0].length;
    memmove(spare, spare + 1, (nspare - 1) * sizeof(Spare));
    nspare--;
  }
  UJ now = msnow();
  spare[nspare++] = Spare{r.base, r.length, now};
  nkept.store(nspare + nfsl, std::memory_order_relaxed);
  g.unlock();
  pkick(now, true);
}

// What was kept, given back at once where a limit was set since (the
// host's, after a big statement): a spare it would meet otherwise until
// it fell due.  False when nothing is kept or no limit is set.
bool sfit() {
  if (!nkept.load(std::memory_order_relaxed) || roomy()) return false;
  return sdecay(0);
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

}  // namespace

// Whether spares may be kept: only while the process has neither an
// address-space nor a data limit, read afresh (a host may set one at any
// time).  Under a limit a spare may cost a mapping of the host's own (its
// malloc, numpy's arrays) that would fit without it, and no retry of ours
// can give the room back to the host; the engine's own mappings retry
// through vmap.
bool roomy() {
  rlimit as{}, da{};
  getrlimit(RLIMIT_AS, &as), getrlimit(RLIMIT_DATA, &da);
  return as.rlim_cur == RLIM_INFINITY && da.rlim_cur == RLIM_INFINITY;
}

void *vmap(const Vq &q) {
  // No store of the engine writes back through a mapping: a file is mapped
  // privately or read-only.  The write-site check reads this routine's
  // flags as unknown, so the rule is held here, where every mapping passes.
  if (!q.old && q.fd >= 0 && (q.flags & MAP_SHARED) && (q.prot & PROT_WRITE)) {
    errno = EACCES;
    return MAP_FAILED;
  }
  for (bool again = false;; again = true) {
    void *p = q.old ? mremap(q.old, q.olen, q.len, q.flags, q.a) : mmap(q.a, q.len, q.prot, q.flags, q.fd, q.off);
    if (p != MAP_FAILED || again || !sdecay(0)) return p;
  }
}

namespace {

// A fresh private anonymous mapping, pages taken only as written.
void *anon(UJ length) {
  void *p = vmap(Vq{.len = length});
  if (p != MAP_FAILED && length > 0x1FFFFF) madvise(p, length, MADV_HUGEPAGE);
  return p;
}

void trims(U age);

// Gives back the pages of the spares, keeping their mappings, and of the
// calling thread's large free blocks: a big block or region that no spare
// serves maps afresh, and the process then holds no more resident than
// when nothing was kept (two statements over 800 MB and then 1.2 GB
// temporaries peaked 500 MB higher with the first one's pages kept).  A
// statement loop whose sizes repeat takes its spares and never comes here.
void cool() {
  {
    std::lock_guard<std::mutex> g(sp_mx);
    for (U i = 0; i < nspare; i++)
      if (!spare[i].cold) {
        madvise((void *)(uintptr_t)spare[i].base, spare[i].length, MADV_DONTNEED);
        spare[i].cold = true;
      }
  }
  trims(0);
}

// Maps `length` bytes and records the region; 0 when the map fails, or
// when the registry is full and may_fail is set.  A big region reuses a
// spare of its length, or with fit one of at least it, whose whole length
// the region then records; its bytes are then the last holder's, and
// those past `length`, or past the `use` bytes its caller will write, go
// back to the system, so that a short region or object does not hold a
// long one's resident pages for as long as it lives (nor lift the peak
// above what a fresh mapping would reach).
UJ mreg(UJ length, bool may_fail, bool big, bool fit = false, UJ use = 0) {
  ShLock l;
  UJ want = use ? (use + pg - 1) & ~(UJ)(pg - 1) : length;
  UJ b = big ? sget(&length, fit) : 0;
  if (b && length > want) madvise((void *)(uintptr_t)(b + want), length - want, MADV_DONTNEED);
  if (big && !b) cool();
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

ZK_INLINE UJ rup(UJ n) { return (n + pg - 1) & ~(UJ)(pg - 1); }

// A free slot with room for `need` bytes, the smallest that fits, or a new
// one; base 0 when the address space is refused.
Fslot fget(UJ need) {
  {
    std::lock_guard<std::mutex> g(sp_mx);
    U b = NFSL;
    for (U i = 0; i < nfsl; i++)
      if (fsl[i].room >= need && (b == NFSL || fsl[i].room < fsl[b].room)) b = i;
    if (b < NFSL) {
      Fslot s = fsl[b];
      memmove(fsl + b, fsl + b + 1, (nfsl - b - 1) * sizeof(Fslot));
      nfsl--;
      nkept.fetch_sub(1, std::memory_order_relaxed);
      return s;
    }
  }
  void *p = vmap(Vq{.len = pg + need, .prot = PROT_NONE});
  if (p == MAP_FAILED) return Fslot{0, 0, 0};
  if (mprotect(p, pg, PROT_READ | PROT_WRITE)) {
    munmap(p, pg + need);
    return Fslot{0, 0, 0};
  }
  return Fslot{(UJ)(uintptr_t)p, need, 0};
}

// Gives the first `used` bytes after a slot's header page back to its
// reservation and keeps the slot, unmapping the oldest kept one when all
// places are taken; a slot that cannot be restored, or one released
// under a limit (roomy), is unmapped whole.
void fput(Fslot s, UJ used) {
  int e = errno;
  void *p = MAP_FAILED;
  if (roomy())
    p = vmap(Vq{.a = (void *)(uintptr_t)(s.base + pg),
                .len = used,
                .prot = PROT_NONE,
                .flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE});
  if (p == MAP_FAILED) {
    munmap((void *)(uintptr_t)s.base, pg + s.room);
  } else {
    std::unique_lock<std::mutex> g(sp_mx);
    if (nfsl == NFSL) {
      munmap((void *)(uintptr_t)fsl[0].base, pg + fsl[0].room);
      memmove(fsl, fsl + 1, (NFSL - 1) * sizeof(Fslot));
      nfsl--;
    }
    s.at = msnow();
    fsl[nfsl++] = s;
    nkept.store(nspare + nfsl, std::memory_order_relaxed);
    g.unlock();
    pkick(s.at, true);
  }
  errno = e;
}

// A block of its own mapping, for classes above 23.
// use: the bytes from the block's start its caller will write (0: all).
V bigblock(int k, UJ use = 0) {
  UJ base = mreg(64ull << k, false, true, false, use);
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
  if (k > 23) return ahdr(bigblock(k, b + 64), k, t, n);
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
// that one is due.  A thread walks its own lists at mc, and the purge
// walks every thread's (Kept).  A block taken again after its pages went
// back faults them in afresh, zeroed.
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

// What a thread keeps, as the purge reaches it: its lists of classes
// TRIMK and above (bkt, the thread's tl.bkt) and when the oldest block on
// them was freed (mold, in msnow's ms; 0: it keeps none, and the walk
// waits until that one is due).  lk guards those lists: the owner takes
// it for each push, pop and walk of them, the purge to take the blocks
// due off them and to put them back given back.  It is never held across
// a system call, so neither side waits on the other's madvise.  A thread
// joins the list the purge walks (rg, under rg_mx) when it first keeps a
// block, and leaves it at its end after any pass (ps_mx), as the pass may
// hold blocks of its lists off them meanwhile.  Records are taken off rg
// only under both locks, so a pass walks rg's links without rg_mx.
struct Kept {
  std::mutex lk;  // not a spin lock: the purge, at a low priority, may be preempted holding it
  // Held by the walk (kwalk) that has blocks off the lists, giving back
  // their pages, until it puts them back (out set meanwhile, under lk):
  // the owner waits on it for them (kpop).  A walk only tries it, under
  // lk: one finding another walk away does nothing this time.
  std::mutex wk;
  G out = 0;
  std::atomic<UJ> mold{0};
  V *bkt = nullptr;
  Kept *next = nullptr;
  G on = 0, dead = 0;
  G rgn = 0;  // the thread has mapped a region of small blocks (mready)
  ~Kept();
};
constinit thread_local Kept kt;
std::mutex rg_mx, ps_mx;
Kept *rg;

using KLock = std::lock_guard<std::mutex>;

// The calling thread joins rg; a thread past its end (dead) never again.
void kjoin() {
  Kept &r = kt;
  if (r.on || r.dead) return;
  r.bkt = tl.bkt;
  std::lock_guard<std::mutex> g(rg_mx);
  r.next = rg;
  rg = &r;
  r.on = 1;
}

void kleave(Kept &r) {
  if (!r.on) return;
  std::lock_guard<std::mutex> p(ps_mx);
  std::lock_guard<std::mutex> g(rg_mx);
  for (Kept **q = &rg; *q; q = &(*q)->next)
    if (*q == &r) {
      *q = r.next;
      break;
    }
  r.on = 0;
}

Kept::~Kept() {
  dead = 1;
  kleave(*this);
}

// Gives back the pages of the free block d of class k.
void give(V d, int k) {
  madvise((void *)(uintptr_t)(d - 64 + pg), (64ull << k) - pg, MADV_DONTNEED);
  hd(d)->adverb = TRIMMED;
}

// Puts the free block d of class k (TRIMK or above) on the calling
// thread's list (or its maker's, fpush) as free from now on, its pages in
// use; the first block a thread keeps wakes the purge, and any block asks
// for one in a fork's child, which has none.
void kpush(int k, V d) {
  UJ now = msnow();
  Hdr *h = hd(d);
  h->adverb = 0;
  h->count = (U)now;
  Kept &r = kt;
  bool first;
  {
    KLock l(r.lk);
    fpush(k, d);
    first = !r.mold.load(std::memory_order_relaxed);
    if (first) r.mold.store(now, std::memory_order_relaxed);
  }
  if (first) kjoin();
  if (first || !purging()) pkick(now);
}

// A walk that took this thread's blocks off its lists to give back their
// pages (the purge, at a low priority, may be preempted there for long)
// still holds them for it: an empty list then waits for them, rather than
// splitting a bigger block and, with none left, mapping a fresh region,
// which an address-space limit refuses and ends the process.
V kpop(int k) {
  std::unique_lock<std::mutex> l(kt.lk);
  if (!tl.bkt[k] && kt.out) {
    l.unlock();
    KLock w(kt.wk);
    l.lock();
  }
  return pop(k);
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
  if (k >= TRIMK && !rbig.exchange(true, std::memory_order_acq_rel)) pkick(msnow());
}

V mb(int k) {
  if (k > 23) return bigblock(k);
  if (V d = k >= TRIMK ? kpop(k) : pop(k)) return d;
  // A worker takes back the blocks other threads freed for it before it
  // splits a fresh one.
  if (V s = tl.pix ? rfree[tl.pix][k].exchange(0, std::memory_order_acquire) : 0) {
    if (k < TRIMK) return tl.bkt[k] = s, pop(k);
    s = runs(s);
    V e = s;
    while (hd(e)->link) e = hd(e)->link;
    KLock l(kt.lk);
    hd(e)->link = tl.bkt[k];  // what the purge put back meanwhile, given back
    tl.bkt[k] = s;
    return pop(k);
  }
  V d = mb(k + 1);
  if (k == 23) kt.rgn = 1;
  V up = d + (64ull << k);  // the upper half's data: its block start plus 64
  memset((void *)(uintptr_t)(up - 64), 0, 64);
  hd(up)->cls = (G)k;
  if (k >= TRIMK) kpush(k, up);
  else fpush(k, up);
  return d;
}

bool mready() {
  Kept &r = kt;
  if (r.rgn) return true;
  UJ b = mreg(64ull << 24, true, true);
  if (!b) return false;
  r.rgn = 1;
  // Split as mb splits it: two blocks of class 23, the lower one on top.
  for (UJ h : {1ull << 29, 0ull}) {
    V d = b + 64 + h;
    memset((void *)(uintptr_t)(d - 64), 0, 64);
    hd(d)->cls = 23;
    kpush(23, d);
  }
  return true;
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
  void *m = vmap(Vq{.a = (void *)(uintptr_t)d, .len = b, .flags = MAP_PRIVATE | MAP_FIXED | MAP_NORESERVE, .fd = fd,
                    .off = (off_t)o});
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
    void *m = vmap(Vq{.len = n});
    if (m == MAP_FAILED) continue;
    memcpy(m, (void *)(uintptr_t)d, n);  // with any growth past the count
    Vq mv{.a = (void *)(uintptr_t)d, .len = n, .flags = MREMAP_MAYMOVE | MREMAP_FIXED, .old = m, .olen = n};
    if (vmap(mv) == MAP_FAILED) {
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
      void *p = vmap(Vq{.len = len, .flags = MREMAP_MAYMOVE, .old = (void *)(uintptr_t)base, .olen = reg[i].length});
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

// Gives back the pages of the free blocks on the large lists bkt (r's)
// that have stayed free `age` ms, all of them with age 0, and notes when
// the oldest of those kept was freed.  The blocks due, the end of each
// list's run not given back, are taken off the list for the madvise and
// put back above the run given back, where the list's other walkers and
// its owner find them again.
void kwalk(Kept &r, V *bkt, U age) {
  UJ now = msnow(), old = 0, m = r.mold.load(std::memory_order_relaxed);
  if (age && (!m || now - m < age)) return;
  V seg[24 - TRIMK] = {};
  bool any = false;
  std::unique_lock<std::mutex> w;
  {
    KLock l(r.lk);
    w = std::unique_lock<std::mutex>(r.wk, std::try_to_lock);
    if (!w) return;
    for (int k = TRIMK; k < 24; k++) {
      V *p = bkt + k;
      for (; *p && hd(*p)->adverb != TRIMMED; p = &hd(*p)->link) {
        U held = (U)now - hd(*p)->count;
        if (!age || held >= age) break;
        if (!old || now - held < old) old = now - held;
      }
      if (!*p || hd(*p)->adverb == TRIMMED) continue;
      V e = *p;
      while (hd(e)->link && hd(hd(e)->link)->adverb != TRIMMED) e = hd(e)->link;
      seg[k - TRIMK] = *p;
      *p = hd(e)->link;
      hd(e)->link = 0;
      any = true;
    }
    r.mold.store(old, std::memory_order_relaxed);
    r.out = any;
  }
  if (!any) return;
  for (int k = TRIMK; k < 24; k++)
    for (V d = seg[k - TRIMK]; d; d = hd(d)->link) give(d, k);
  KLock l(r.lk);
  r.out = 0;
  for (int k = TRIMK; k < 24; k++) {
    V d = seg[k - TRIMK];
    if (!d) continue;
    V *p = bkt + k;
    while (*p && hd(*p)->adverb != TRIMMED) p = &hd(*p)->link;
    V e = d;
    while (hd(e)->link) e = hd(e)->link;
    hd(e)->link = *p;
    *p = d;
  }
}

void trims(U age) { kwalk(kt, tl.bkt, age); }

}  // namespace

// A worker keeps none: it trims after a job, whose items reuse its blocks
// in between, and then sleeps with no statement end to give back at, so
// a pool of workers would hold them idle after every parallel statement.
void mtrim() { trims(tl.pix || !mdecay ? 0 : mdecay); }

void mc() {
  mtrim();
  rtrim();
  munq();
  UJ due;
  sdecay(mdecay, &due);
  if (purging()) return;
  // A fork's child has no purge until something kept asks for one.
  UJ m = kt.mold.load(std::memory_order_relaxed);
  if (!m && !due) return;
  pkick(m ? m : due - mdecay);
  // Where the system refuses the purge a thread (`ulimit -u`), nothing
  // kept would go back while the process is quiet: it goes back at each
  // statement's end instead, as with no delay.
  if (!purging()) trims(0), sdecay(0);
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
  if (k >= TRIMK) return kpush(k, x);  // its pages are in use again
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
      // the index read before the count drops, as mr reads it
      bool ix = ixd(g);
      U before = ZK_UNLIKELY(sh) && !mine(g, own) ? at_add_acqrel(g->rc, (U)-1) : g->rc--;
      if (before > 2 || (before == 2 && !ix)) continue;
      if (before == 2) ixkill(g);  // only its key index held it: both go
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
  kleave(kt);  // the purge holds none of the lists now, nor reaches them
  trims(0);    // an ended thread's lists may wait for ever to be taken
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
  {
    KLock l(kt.lk);
    for (int c = 1; c < 24; c++)
      if (tl.bkt[c]) return;  // has lists of its own already
  }
  Heap *h;
  {
    std::lock_guard<std::mutex> g(heap_mx);
    if (!(h = heaps)) return;
    heaps = h->next;
  }
  {
    KLock l(kt.lk);
    for (int c = 1; c < 24; c++) tl.bkt[c] = h->bkt[c - 1];
  }
  V d = (V)(uintptr_t)h;
  int k = hd(d)->cls;
  if (k >= TRIMK) {
    kpush(k, d);  // written as a record: above the lists' trimmed runs
  } else if (k) {
    fpush(k, d);
  } else {
    free((void *)(uintptr_t)(d - 64));
  }
}

// ---- the purge ----
//
// One thread, started by the first thing kept (pkick), that sleeps until
// the oldest thing kept falls due (kept at pat; 0: nothing is kept, and
// it sleeps until woken) and then gives back what every thread keeps past
// mdecay: the large free blocks on each list of rg, the blocks waiting
// for a worker (rtrim), the spares and the file slots.  So memory kept
// for reuse goes back whichever threads go quiet, and a process whose
// threads are all quiet gets it back too, without a statement on the
// thread that freed it.  It runs at a low priority with every signal
// blocked, is never joined (a process exits past it), and its lock and
// condition are never destroyed: a condition destroyed at exit under a
// waiter waits for ever.  While something is kept it looks again at
// least every PNAP ms, so a delay shortened meanwhile holds from then on,
// and while spares or file slots are kept every LNAP ms, reading the
// limits again: a host that sets one after a big statement gets them all
// back within that, not when they fall due.

namespace {

pthread_mutex_t pmx = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t pcv;
constexpr UJ PNAP = 1000, LNAP = 100;
UJ pat;     // under pmx
bool pon;   // under pmx: the thread runs (in this process: a fork child has none)
std::atomic<bool> pup;  // pon, read without pmx

void *purger(void *) {
  setpriority(PRIO_PROCESS, 0, 10);  // the calling thread's nice value on Linux
  pthread_mutex_lock(&pmx);
  for (;;) {
    UJ now = msnow(), due = pat + mdecay;
    if (!pat || now < due) {
      if (!pat) {
        pthread_cond_wait(&pcv, &pmx);
      } else {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        UJ nap = nkept.load(std::memory_order_relaxed) ? LNAP : PNAP;
        UJ ms = std::min(due - now, nap) + 2;  // the coarse clock lags the fine one by a tick
        t.tv_sec += (time_t)(ms / 1000);
        t.tv_nsec += (long)(ms % 1000) * 1000000;
        if (t.tv_nsec >= 1000000000) t.tv_sec++, t.tv_nsec -= 1000000000;
        pthread_cond_timedwait(&pcv, &pmx, &t);
        // sp_mx comes before pmx: the limits are read with pmx let go.
        pthread_mutex_unlock(&pmx);
        sfit();
        pthread_mutex_lock(&pmx);
      }
      continue;
    }
    pat = 0;
    pthread_mutex_unlock(&pmx);
    UJ next = purge();
    pthread_mutex_lock(&pmx);
    if (next && (!pat || next < pat)) pat = next;
  }
  return nullptr;
}

// Starts the purge's thread, under pmx; false when the system refuses
// one, which the next thing kept asks for again (the statement ends still
// give back meanwhile).
bool pstart() {
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&pcv, &ca);
  pthread_condattr_destroy(&ca);
  pthread_attr_t at;
  pthread_attr_init(&at);
  pthread_attr_setdetachstate(&at, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&at, 256 << 10);
  // Every signal held off, not only the terminal's that par_create (the
  // one way the engine starts a thread) blocks: the purge handles none.
  sigset_t all, was;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &was);
  pthread_t t;
  bool ok = !par_create(&t, &at, purger, nullptr);
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  pthread_attr_destroy(&at);
  if (ok) pthread_setname_np(t, "zk-purge");
  return ok;
}

}  // namespace

// Something was kept at `at`: the purge wakes by when it falls due.  A
// spare or file slot (watch) wakes it in any case, so that a nap taken
// while none was kept shortens to LNAP and the limits are read again.
void pkick(UJ at, bool watch) {
  pthread_mutex_lock(&pmx);
  if (!pon) pon = pstart(), pup.store(pon, std::memory_order_relaxed);
  if (pon && (!pat || at < pat || watch)) {
    if (!pat || at < pat) pat = at;
    pthread_cond_signal(&pcv);
  }
  pthread_mutex_unlock(&pmx);
}

bool purging() { return pup.load(std::memory_order_relaxed); }

UJ purge() {
  // With no delay mc gives back at once, and a pass racing the owner's
  // own walk would only hold its blocks off its lists meanwhile.
  U age = mdecay;
  if (!age) return 0;
  std::lock_guard<std::mutex> p(ps_mx);
  Kept *r0;
  {
    std::lock_guard<std::mutex> g(rg_mx);
    r0 = rg;
  }
  UJ next = 0;
  for (Kept *r = r0; r; r = r->next) {
    kwalk(*r, r->bkt, age);
    if (UJ m = r->mold.load(std::memory_order_relaxed); m && (!next || m < next)) next = m;
  }
  rtrim();
  UJ due = 0;
  if (!sfit()) sdecay(age, &due);
  return due && (!next || due - age < next) ? due - age : next;
}

void phold(bool on) { on ? ps_mx.lock() : ps_mx.unlock(); }

namespace {

std::mutex *leaves[4];
int nleaves;

void fork_take() {
  ps_mx.lock();
  g_parse_mx.lock();
  heap_mx.lock();
  g_alloc_mx.lock();
  sp_mx.lock();
  rg_mx.lock();
  for (int i = 0; i < nleaves; i++) leaves[i]->lock();
  pthread_mutex_lock(&pmx);
}

void fork_give() {
  pthread_mutex_unlock(&pmx);
  for (int i = nleaves; i--;) leaves[i]->unlock();
  rg_mx.unlock();
  sp_mx.unlock();
  g_alloc_mx.unlock();
  heap_mx.unlock();
  g_parse_mx.unlock();
  ps_mx.unlock();
}

// The child's one thread took them, but under its parent's thread id,
// which a recursive lock's release checks: each is made anew instead.
// The child has the forking thread alone: of rg it keeps that thread's
// record, and it has no purge until something is kept (mc asks for one
// when the thread still keeps blocks).
void fork_fresh() {
  for (int i = 0; i < nleaves; i++) new (leaves[i]) std::mutex;
  new (&rg_mx) std::mutex;
  new (&sp_mx) std::mutex;
  new (&g_alloc_mx) std::recursive_mutex;
  new (&heap_mx) std::mutex;
  new (&g_parse_mx) std::recursive_mutex;
  new (&ps_mx) std::mutex;
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  pmx = m;
  pon = false, pat = 0;
  pup.store(false, std::memory_order_relaxed);
  Kept &r = kt;
  new (&r.lk) std::mutex;
  rg = r.on ? &r : nullptr;
  r.next = nullptr;
}

// At load, before any host thread can fork.
[[maybe_unused]] const int forkreg = pthread_atfork(fork_take, fork_give, fork_fresh);

}  // namespace

bool fklk(int i, bool on) {
  auto l = [on](auto &m) { on ? m.lock() : m.unlock(); };
  switch (i) {
    case 0: return l(ps_mx), true;
    case 1: return l(g_parse_mx), true;
    case 2: return l(heap_mx), true;
    case 3: return l(g_alloc_mx), true;
    case 4: return l(sp_mx), true;
    case 5: return l(rg_mx), true;
    case 6: return (on ? pthread_mutex_lock(&pmx) : pthread_mutex_unlock(&pmx)), true;
  }
  if (i - 7 >= nleaves) return false;
  return l(*leaves[i - 7]), true;
}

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
