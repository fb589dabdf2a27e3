// Column files: rcol of a cached long column of 1 MB and of 1 GB (the
// mapping made and, with release and mc in the loop, given back), and
// wcol of a 1 GB long vector over an existing and over a fresh target.  numpy's figures (load with mmap_mode='r'
// and save, same sizes) come from bench/colfile_numpy.py; run both with
// bench/colfile_run.sh so their ratios come from one run.  Files go to
// ZK_BENCH_DIR_COL (default /tmp): zk_col_1m, zk_col_1g, zk_col_w.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/core.h"
#include "io/io.h"

using namespace zk;

namespace {

std::string dir() {
  const char *p = getenv("ZK_BENCH_DIR_COL");
  return p ? p : "/tmp";
}

V spec(const std::string &p, V x) {
  V s = an(4, tLIST);
  PA(s)[0] = aCn(p.data(), (U)p.size()), PA(s)[1] = x, PA(s)[2] = ai(-1), PA(s)[3] = ai(0);
  return s;
}

V longs(UJ n) {
  V x = an((U)n, tLONG);
  for (UJ i = 0; i < n; i++) PL(x)[i] = (J)(i * 2654435761u);
  return x;
}

// The column file of n longs, written once (cached from then on).
std::string col(const char *name, UJ n) {
  if (!kinit_done) kinit();
  std::string p = dir() + "/" + name;
  if (access(p.c_str(), R_OK)) {
    V r = wcol(spec(p, longs(n)));
    if (r) mr(r);
    mc();
  }
  return p;
}

void rcol_n(benchmark::State &s, const char *name, UJ n) {
  std::string p = col(name, n);
  V a = aCn(p.data(), (U)p.size());
  mr(rcol(_r(a)));  // warm: the first mapping faults its header page in
  mc();
  for (auto _ : s) {
    V x = rcol(_r(a));
    if (!x || nx(x) != n) s.SkipWithError("rcol failed");
    benchmark::DoNotOptimize(x);
    mr(x);
    mc();
  }
  mr(a);
}

void rcol_1m(benchmark::State &s) { rcol_n(s, "zk_col_1m", 1u << 17); }
void rcol_1g(benchmark::State &s) { rcol_n(s, "zk_col_1g", 1u << 27); }

// wcol of 1 GB over a target in one of two states, as colfile_numpy.py
// times save: existing (the file the last write left, nothing synced in
// between) or fresh (unlinked and everything synced before each write,
// outside the timing).  One untimed write first, so that both start from
// a file of that size already written once.
void wcol_1g(benchmark::State &s, bool fresh) {
  if (!kinit_done) kinit();
  std::string p = dir() + "/zk_col_w";
  V x = longs(1u << 27);
  mr(wcol(spec(p, _r(x))));
  for (auto _ : s) {
    if (fresh) {
      s.PauseTiming();
      unlink(p.c_str());
      sync();
      s.ResumeTiming();
    }
    V r = wcol(spec(p, _r(x)));
    if (!r) s.SkipWithError("wcol failed");
    mr(r);
  }
  mr(x);
  mc();
  unlink(p.c_str());
}
void wcol_1g_existing(benchmark::State &s) { wcol_1g(s, false); }
void wcol_1g_fresh(benchmark::State &s) { wcol_1g(s, true); }

}  // namespace

BENCHMARK(rcol_1m)->Unit(benchmark::kMicrosecond);
BENCHMARK(rcol_1g)->Unit(benchmark::kMicrosecond);
// Six single writes each, reported as their median and minimum.
BENCHMARK(wcol_1g_existing)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(6)->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
BENCHMARK(wcol_1g_fresh)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(6)->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
BENCHMARK_MAIN();
