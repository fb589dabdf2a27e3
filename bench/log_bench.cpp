// Message logs: one message a append through a log's handle (a small
// value, a three-item long vector, and a 1 MB long vector), and the
// replay's count of a log of 1,000,000 small messages (-11!(-2;p)), on a
// file in ZK_BENCH_DIR (default /tmp).  The log is made afresh every 256
// large appends, untimed, so the file stays small.
//
//   bench_log_bench --benchmark_filter=.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/core.h"
#include "eval/eval.h"
#include "io/io.h"

using namespace zk;

namespace {

std::string path(const char *n) {
  const char *d = getenv("ZK_BENCH_DIR");
  return std::string(d ? d : "/tmp") + "/" + n + std::to_string(getpid());
}

V txt(const std::string &s) { return aCz(s.c_str()); }

// A fresh log at p and a handle appending to it.
I logh(const std::string &p) {
  if (!kinit_done) kinit();
  mr(qlog(txt(p)));
  V h = qho(txt(p));
  I fd = ip(h);
  mr(h);
  return fd;
}

// The message: a one-item list holding a long vector of n items.
V msg(U n) {
  V v = an(n, tLONG);
  for (U i = 0; i < n; i++) PL(v)[i] = (J)i * 7 - 3;
  return aA1(v);
}

void append(benchmark::State &s) {
  U n = (U)s.range(0);
  std::string p = path("zk_log_bench");
  I fd = logh(p);
  V m = msg(n);
  J k = 0;
  for (auto _ : s) {
    if (n > 1000 && ++k % 256 == 0) {
      s.PauseTiming();
      mr(qhc(ai(fd)));
      fd = logh(p);
      s.ResumeTiming();
    }
    V r = qhap(fd, _r(m));
    if (!r) s.SkipWithError("append failed");
    else mr(r);
  }
  s.SetBytesProcessed((int64_t)s.iterations() * (int64_t)n * 8);
  mr(m);
  mr(qhc(ai(fd)));
  unlink(p.c_str());
}

void replay(benchmark::State &s) {
  std::string p = path("zk_log_replay");
  I fd = logh(p);
  V m = msg(3);
  for (int i = 0; i < 1000000; i++) mr(qhap(fd, _r(m)));
  mr(m);
  mr(qhc(ai(fd)));
  for (auto _ : s) {
    V r = qrpl(aA2(ai(-2), txt(p)));
    if (!r || ip(r) != 1000000) s.SkipWithError("replay miscounted");
    if (r) mr(r);
  }
  unlink(p.c_str());
}

}  // namespace

BENCHMARK(append)->Arg(3)->Arg(131072)->UseRealTime()->MinTime(1.0);
BENCHMARK(replay)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
