// capi_int.h: helpers shared by the C interface's entries: the per-thread
// error text (tl.capi_err), the boot check, names as symbols or paths.
#pragma once
#include "core/core.h"
#include "zelko_capi.h"

namespace zk {
extern int capi_booted;
// Internal type code -> public code (temporal vectors 33..39, atoms from
// 20 down by 7): the C interface, the serialisation and column files.
ZK_INLINE int pubt(int t) { return t <= 10 ? t : t <= 17 ? t + 22 : t - 7; }
void capi_err_set(const char *text);
void capi_err_grab();               // copy the engine's error text
bool capi_enter();                  // boot check, then clear the error text
void capi_mc();                     // unmap what the host's call released, outside a running statement
V capi_name_sym(const char *name);  // `a` or the path `a.b.c`; 0 (capi_err set) for an empty part
int capi_load_module(const char *home, const char *file);
// Gives this thread's arena and free blocks back at its end: called by
// every entry that may allocate or free, before it does, so a flag test
// on the thread's block in the common case.
void capi_thread_take();
ZK_INLINE void capi_thread_mine() {
  if (ZK_UNLIKELY(!tl.capi)) capi_thread_take();
}
// Whether one of the n values is 0, which the entries refuse.
bool capi_any0(const zelko_value *v, long long n);
// Entries that would change a global refuse while parallel each runs.
inline constexpr const char *NOUPDATE = "'noupdate: globals cannot change while parallel each runs";
}  // namespace zk
