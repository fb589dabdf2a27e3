// view.cpp: the workspace viewer (\v) and the heap check (\m).
//
// least version: both fail with 'nyi until they are built.
#include "core/err.h"
#include "shell/shell.h"

namespace zk {

V bsv(const char *) { return en0(); }
V bsm(const char *) { return en0(); }

}  // namespace zk
