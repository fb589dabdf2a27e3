// rcol_fuzz.cpp: libFuzzer target for the column file reader (rcol), built
// by scripts/fuzz.sh like the others:
//
//   build-fuzz/rcol_fuzz -max_total_time=600 build-fuzz/corpus-rcol tests/fuzz/corpus/rcol
//
// Each input becomes the content of one scratch file, which the sandbox
// lets the engine open for reading (zkfz_rd) and nothing else.  The first
// byte picks the shape, so short inputs still reach the 4096-byte pages:
// 0 the bytes as they are; 1 a native header (magic filled in) from the
// next 28 bytes, padded to 4096, then the rest as data; 2 an enumerated
// alternate page whose last 16 bytes come from the input, then the rest;
// 3 as 1 with the version filled in too.  The
// file is read mapped without a symbol list and read (dlrd) with one.
// Checked besides memory safety: a failure raises one of the reader's
// classes (or, for a file holding a message, any text: a message may hold
// an error); a boolean result has no bits set past its count.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/core.h"
#include "core/diag.h"
#include "core/err.h"
#include "core/sym.h"
#include "io/io.h"

using namespace zk;

extern "C" const char *zkfz_rd;  // sandbox.cpp: the one path the engine may read

static void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "rcol_fuzz: %s\n", what);
    abort();
  }
}

static bool named(const char *n) {
  U k = (U)strlen(n);
  return elen() > k && !memcmp(tl.err_text, n, k) && tl.err_text[k] == '\n';
}

// The scratch file is unlinked as soon as it is made and named through
// /proc/self/fd, so no run (forked children, crashes) leaves it behind.
static char path[64];
static int scr = -1;
static bool scratch() {
  const char *d = getenv("TMPDIR");
  char t[4096];
  snprintf(t, sizeof t, "%s/zk_rcol_fuzzXXXXXX", d && *d ? d : "/tmp");
  scr = mkstemp(t);
  if (scr < 0) return false;
  unlink(t);
  snprintf(path, sizeof path, "/proc/self/fd/%d", scr);
  zkfz_rd = path;
  return true;
}

static void one(V arg, bool msg) {
  tl.err_end = tl.err_text;
  V r = rcol(arg);
  if (!r) {
    const char *cs[] = {"'type", "'domain", "'io", "'limit", "'format", "'sym", "'nyi"};
    bool ok = msg;
    for (const char *c : cs) ok |= named(c);
    return check(ok && elen() > 1, "rcol failed outside its classes");
  }
  if (heap(r) && tp(r) == tBOOL)
    for (U i = nx(r); i < (nx(r) + 63) / 64 * 64; i++) check(!((P(r)[i >> 3] >> (i & 7)) & 1), "bits past a boolean count");
  mr(r);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool booted = (kinit(), zkdiag = 0, scratch(), true);
  (void)booted;
  if (!size || size > 1 << 20 || scr < 0) return 0;
  std::string f;
  const char *d = (const char *)data + 1;
  size_t n = size - 1;
  switch (data[0] & 3) {
    case 0: f.assign(d, n); break;
    case 2:
      f.assign(4096, 0);
      f[0] = '\xfd', f[1] = 0x20, f[4080] = '\xfd', f[4082] = 20;
      memcpy(&f[4080], d, n < 16 ? n : 16);
      if (n > 16) f.append(d + 16, n - 16);
      break;
    default: {  // the header from byte 4 (1) or 5 (3) filled from the input
      size_t h = data[0] & 2 ? 5 : 4, k = 32 - h;
      f.assign(4096, 0);
      memcpy(&f[0], "ZKBC\1", h);
      memcpy(&f[h], d, n < k ? n : k);
      if (n > k) f.append(d + k, n - k);
    }
  }
  if (ftruncate(scr, 0) || pwrite(scr, f.data(), f.size(), 0) != (ssize_t)f.size()) return 0;
  bool msg = f.size() >= 3 && (G)f[0] == 0xFF && f[1] == 1 && f[2] != 0x0B;
  one(aCn(path, (U)strlen(path)), msg);
  V l = an(3, tSYM);
  PI(l)[0] = us("b"), PI(l)[1] = us("a"), PI(l)[2] = us("");
  V a = an(2, tLIST);
  PA(a)[0] = aCn(path, (U)strlen(path)), PA(a)[1] = l;
  dlrd = 1;
  one(a, msg);
  dlrd = 0;
  mc();
  return 0;
}
