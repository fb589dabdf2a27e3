// view.cpp: the workspace viewer (\v), the heap check (\m) and the build
// facts `bi`.
//
// least version of \v and \m: both fail with 'nyi until they are built.
#include <unistd.h>
#include "capi/capi.h"
#include "core/err.h"
#include "shell/shell.h"

namespace zk {

V bsv(const char *) { return en0(); }
V bsm(const char *) { return en0(); }

// The architecture the library was built for, fixed at build time.
static const char *arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv)
  return "riscv64";
#elif defined(__powerpc64__)
  return "ppc64";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

// bi: region bytes, region count, architecture, compiler, version, host
// banner, terminal columns and rows.
V binfo(V x) {
  mr(x);
  UJ len = 0;
  J nr = 0;
  for (U i = 0; i < nreg; i++)
    if (reg[i].base) len += reg[i].length, nr++;
#if defined(__clang__)
  const char *cc = "clang " __clang_version__;
#elif defined(__GNUC__)
  const char *cc = "gcc " __VERSION__;
#else
  const char *cc = "unknown";
#endif
  V r = an(8, tLIST);
  V *p = PA(r);
  p[0] = al((J)len);
  p[1] = al(nr);
  p[2] = aCz(arch());
  p[3] = aCz(cc);
  p[4] = aCz("2.9.0");
  p[5] = aCz(zk_ext_banner ? zk_ext_banner : "");
  p[6] = al(term_cols());
  p[7] = al(term_rows());
  return r;
}

}  // namespace zk
