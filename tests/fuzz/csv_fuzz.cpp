// csv_fuzz.cpp: libFuzzer target for the CSV readers.  Built by
// scripts/fuzz.sh like the other targets (every engine source
// instrumented):
//
//   build-fuzz/csv_fuzz -max_total_time=600 tests/fuzz/corpus/csv
//
// The first byte of an input picks the parallel reader's chunk count (1
// to 64); the rest is the file, written to a scratch path that the sandbox
// lets the engine open for reading (sandbox.cpp, zkfz_rd).  Checked
// besides memory safety and leaks: when both readers succeed, names, types
// and every item's bits agree; a failure leaves nothing behind.
#include <fcntl.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/core.h"
#include "core/diag.h"
#include "io/io.h"

using namespace zk;

extern "C" const char *zkfz_rd;

static void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "csv_fuzz: %s\n", what);
    abort();
  }
}

static bool same(V a, V b) {
  if (tp(a) != tp(b) || nx(a) != nx(b)) return false;
  UJ w = tp(a) == tSYM ? 4 : 8;
  return !memcmp(P(a), P(b), (UJ)nx(a) * w);
}

// The scratch file lives below TMPDIR, which the fuzz stage points at a
// directory of its own: a job libFuzzer ends mid-input leaves its file
// there, not in /tmp.
static const char *tmpd() {
  const char *t = getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static char path[4096];
  static bool booted = (kinit(), zkdiag = 0, csv_quiet = 1, csv_memlim = 1ull << 28,
                        snprintf(path, sizeof path, "%s/.zkfz_csv.%d.csv", tmpd(), (int)getpid()),
                        zkfz_rd = path, true);
  (void)booted;
  if (!size || size > 1 << 20) return 0;
  int x = 1 + data[0] % 64;
  unlink(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  check(fd >= 0, "the scratch file cannot be made");
  check(write(fd, data + 1, size - 1) == (ssize_t)(size - 1), "the scratch file cannot be written");
  close(fd);
  V rn = 0, rc = 0, fn = 0, fc = 0;
  bool ro = ref_cols(path, &rn, &rc);
  csv_forced_threads = x;
  bool fo = csv_cols(path, &fn, &fc);
  csv_forced_threads = 0;
  check(ro == fo, "one reader failed, the other did not");
  if (ro) {
    check(same(rn, fn), "names differ");
    check(nx(rc) == nx(fc), "column counts differ");
    for (U j = 0; j < nx(rc); j++) check(same(PA(rc)[j], PA(fc)[j]), "a column differs");
    mr(rn), mr(rc), mr(fn), mr(fc);
  }
  return 0;
}
