// ast.cpp: the AST viewer (\ast).
//
// least version: fails with 'nyi until it is built.
#include "core/err.h"
#include "shell/shell.h"

namespace zk {

V ast_cmd(const char *) { return en0(); }

}  // namespace zk
