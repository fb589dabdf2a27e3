// alloc.h: allocator services beyond core.h, for the few callers that
// manage a block's mapping themselves.
//
// bgrow = move a big block to a larger class by remapping its pages;
// amap = a vector in an anonymous mapping of its own, mgrow = one grown
// by remapping its pages; mtrim = the pages of large free blocks given
// back; hgive, htake = a host thread's free lists given back at its end
// and taken by another at its start; forkleaf = a lock a fork takes after
// the allocator's own, fklk = each lock a fork takes; vmap = every mapping
// the engine makes; purge = the background thread that gives back what is
// kept past the delay; mready = a thread's first region mapped ahead.
#pragma once
#include <sys/mman.h>
#include <sys/types.h>
#include <mutex>
#include "core/core.h"

namespace zk {

// x's big block (class above 23, x sole-owned) remapped to class k: the
// pages move, nothing is copied.  0 when the remap is refused (x unchanged).
V bgrow(V x, int k);

// A vector of type t and n items with room for at least m data bytes, of
// class 0, in a big region of its own: a released one kept long enough,
// else a fresh mapping whose pages are taken only as they are written; 0
// when the address space is refused.
V amap(UJ m, int t, U n);

// x (from amap, sole-owned) with room for at least m data bytes, its
// pages moved by remapping when its region is shorter; the count is
// unchanged.  0 when the remap is refused (x unchanged).
V mgrow(V x, UJ m);

// The pages of the calling thread's large free blocks given back to the
// system: a worker's all after its job, a host thread's (at mc, after each
// statement) those that have stayed free mdecay ms.
void mtrim();

// The calling thread's first region of small blocks mapped now, when it
// has none: false when the system refuses it (an address-space limit),
// where the thread's first allocation would end the process.  A
// parallel-each worker asks before it takes a place in a job, so a job
// runs on the threads that can have their memory.
bool mready();

// Milliseconds freed large blocks and released big mappings are kept for
// reuse before mc or the purge gives them back; 0 gives them back at the
// next mc, and the purge then waits for a delay again.
inline constexpr U MDECAY = 1000;
extern U mdecay;

// One mapping: mmap's arguments, or with `old` set a remap of its olen
// bytes to len, `flags` then mremap's and `a` the target of MREMAP_FIXED.
struct Vq {
  void *a = nullptr;
  UJ len = 0;
  int prot = PROT_READ | PROT_WRITE;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  int fd = -1;
  off_t off = 0;
  void *old = nullptr;
  UJ olen = 0;
};

// Every mapping and remap the engine makes, whoever makes it: one the
// system refuses is asked for again once the kept spares are unmapped, so
// memory kept for reuse never costs a mapping that would fit without it.
// MAP_FAILED with errno as the system set it.  scripts/msites.py fails a
// build whose objects call mmap or mremap anywhere else.
[[gnu::noinline]] void *vmap(const Vq &q);

// The purge: whether its thread runs, and one pass of it done now on the
// calling thread (what every thread keeps past mdecay given back); when
// the oldest thing still kept was kept, 0 when nothing is.
bool purging();
UJ purge();
// Holds every purge pass off while on (then no other of the allocator's
// locks may be taken): a walk of a thread's free lists from outside the
// allocator, as the tests' heap checks make, would meet a pass holding
// blocks off the lists.
void phold(bool on);

// A host thread's free lists at its end, given back as one heap, and one
// such heap taken by a host thread at its start, before it allocates.
void hgive();
void htake();

// m (a lock under which no other of the engine's is taken) taken by a fork
// after the parser's and the allocator's, and made anew in the child.
// Called at load only; a handler of its own would run in an order of the
// link's choosing, and a thread holding the parser's lock may wait on m.
void forkleaf(std::mutex *m);

// Takes (on) or lets go (off) lock i of those a fork takes, numbered in
// the fork's order: false past the last.  For the test that holds each
// while another thread forks, which must wait for it.
bool fklk(int i, bool on);

}  // namespace zk
