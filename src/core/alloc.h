// alloc.h: allocator services beyond core.h, for the few callers that
// manage a block's mapping themselves.
//
// bgrow = move a big block to a larger class by remapping its pages.
#pragma once
#include "core/core.h"

namespace zk {

// x's big block (class above 23, x sole-owned) remapped to class k: the
// pages move, nothing is copied.  0 when the remap is refused (x unchanged).
V bgrow(V x, int k);

}  // namespace zk
