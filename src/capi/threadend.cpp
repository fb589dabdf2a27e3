// threadend.cpp: what a host thread leaves behind when it ends.  A thread
// that used the engine holds a 16 MiB scratch arena and free lists of heap
// blocks; a host whose thread pool replaces its threads would leak both
// without bound.  When such a thread ends, its arena is freed and its free
// lists are given back as one heap, which the next thread to enter takes
// whole (hgive, htake), so memory is bounded by the threads alive at once.
#include "capi/capi_int.h"
#include "core/alloc.h"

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
  if (tend.on) return;
  tend.on = true;
  htake();
}

}  // namespace zk
