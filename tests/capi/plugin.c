/* A plug-in: its init registers a native verb named "dbl" that returns its
   argument twice as a two-item list, and one that shadows the builtin "k".
   With ZK_PLUGIN_AGAIN set to its own path, its init loads itself again
   instead: the host calling back into the engine without end. */
#include <stdlib.h>

#include "zelko_capi.h"

int zk_ext_verb(const char *name, zelko_value (*fn)(zelko_value));

static zelko_value dbl(zelko_value x) {
  zelko_value items[2] = {x, x};
  zelko_value r = zelko_make_list(items, 2);
  zelko_release(x);
  return r;
}

static zelko_value shadow(zelko_value x) {
  zelko_release(x);
  return zelko_int(4242);
}

int zelko_plugin_init(void) {
  const char *again = getenv("ZK_PLUGIN_AGAIN");
  if (again) return zelko_plugin_load(again);
  if (zk_ext_verb("dbl", dbl) != 0) return -7;
  if (zk_ext_verb("k", shadow) != 0) return -8;
  return 17;
}
