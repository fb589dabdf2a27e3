// capi.h: the embedding interface's face inside the engine: the native
// verb table and host hooks (ext.cpp) that the builtin dispatcher and the
// shell read, and the C interface's internal helpers.
#pragma once
#include "core/core.h"
#include "zelko_capi.h"

namespace zk {
using xverb = zelko_value (*)(zelko_value);
// The engine's environment list ("NAME=value" texts, NULL-terminated; not
// the process environment): empty at boot.
extern const char **zk_env;
// Arrow bridge (arrow.cpp): the builtins aex and aim (x consumed), which
// first drop the references that released exports queued; arrow_drain
// drops them, on a thread inside the engine.
V aex(V x);
V aim(V x);
void arrow_drain();
// Calls f on every value an export still holds (live or queued); for the
// heap check, on the engine's thread.
void arrow_roots(void (*f)(V, void *), void *ctx);
// The native verb table only grows.  A copy taken by ext_verbs_save and put
// back by ext_verbs_restore undoes every registration made in between, so
// a test of the table leaves the process's later tests the table it found.
// Not for a live engine: a lookup racing the restore may see either table.
struct XverbTable {
  int32_t key[32];
  xverb fn[32];
  int n;
};
void ext_verbs_save(XverbTable *t);
void ext_verbs_restore(const XverbTable *t);
}

extern "C" {
// Hooks a host sets; NULL until then.  Exported so a host executable that
// defines the same symbol takes the library's place.
extern void (*zk_ext_startup)(void);
extern const char *zk_ext_banner;
extern zelko_value (*zk_ext_bs)(const char *);
extern void *zk_ext_hint;
extern void *zk_ext_complete;
extern void *zk_ext_complete_late;
extern void *zk_ext_usage;

void zk_ext_startup_once(void);
int zk_ext_verb(const char *name, zk::xverb fn);
zk::xverb zk_ext_verb_lookup(int key);
int zk_ext_verb_count(void);
void zk_ext_set_accepted(const char *line);
const char *zk_repl_take_accepted(void);
}
