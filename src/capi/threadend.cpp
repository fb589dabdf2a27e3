// threadend.cpp: what a host thread leaves behind when it ends.  A thread
// that used the engine holds a 16 MiB scratch arena and free lists of heap
// blocks; a host whose thread pool replaces its threads would leak both
// without bound.  When such a thread ends, its arena is freed and its free
// lists are given back as one heap, which the next thread to enter takes
// whole (hgive, htake), so memory is bounded by the threads alive at once.
#include "capi/capi_int.h"
#include "core/alloc.h"
#include "core/err.h"

namespace zk {
namespace {

struct ThreadEnd {
  bool on = false;
  ~ThreadEnd() {
    if (!on) return;
    arena_free();
    hgive();
  }
};
thread_local ThreadEnd tend;

}  // namespace

void capi_thread_take() {
  tl.capi = 1;
  // The stack's bounds are read here, at the host's call, not at the
  // first question deep in a walk: reading them takes a few KiB of stack
  // (the C library's lookups), which a small stack has only up here.
  if (!tl.stklo) stkinit();
  if (tend.on) return;
  tend.on = true;
  htake();
}

}  // namespace zk
