// alloc.h: allocator services beyond core.h, for the few callers that
// manage a block's mapping themselves.
//
// bgrow = move a big block to a larger class by remapping its pages;
// amap = a vector in an anonymous mapping of its own, mgrow = one grown
// by remapping its pages; mtrim = the pages of large free blocks given
// back; hgive, htake = a host thread's free lists given back at its end
// and taken by another at its start; forkleaf = a lock a fork takes after
// the allocator's own.
#pragma once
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

// Milliseconds freed large blocks and released big mappings are kept for
// reuse before mc gives them back; 0 gives them back at the next mc.
inline constexpr U MDECAY = 1000;
extern U mdecay;

// A host thread's free lists at its end, given back as one heap, and one
// such heap taken by a host thread at its start, before it allocates.
void hgive();
void htake();

// m (a lock under which no other of the engine's is taken) taken by a fork
// after the parser's and the allocator's, and made anew in the child.
// Called at load only; a handler of its own would run in an order of the
// link's choosing, and a thread holding the parser's lock may wait on m.
void forkleaf(std::mutex *m);

}  // namespace zk
