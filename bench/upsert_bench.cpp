// Upserts of many rows into a keyed table of 1,000,000 symbol keys (p a
// float column, q an integer one), half of each batch keys present and
// half new: K,:V of 1,000 rows and of 100,000 rows on the book its
// variable alone holds, R:K,U of 100,000 rows with the book held by K too
// (the verb joins onto a copy of what it changes), beside finding the
// batch's keys, (!K)?!V.  Each form runs over S batches whose new keys are
// all distinct, so each batch finds half its keys new; it reports the
// process CPU time of one batch (the pool's threads counted).  Its peer
// is bench/upsert_pandas.py.
#include <benchmark/benchmark.h>

#include <string>

#include "core/core.h"
#include "eval/eval.h"

using namespace zk;

namespace {

const long N = 1000000;

void boot() {
  if (!kinit_done) kinit();
}

void run(const std::string &s) {
  V r = evn(s.c_str(), nullptr, 0);
  if (r) mr(r);
}

// The book K and S batches B of m rows each.
std::string setup(long m, long s) {
  std::string ms = std::to_string(m), h = std::to_string(m / 2);
  return "n:" + std::to_string(N) + ";K:([s:`$\"k\",'$!n]p:n#0.5;q:n#0);B:{[j]h:" + h + ";(+(,`s)!,(`$\"k\",'$h?n)," +
         "`$\"z\",'$(j*h)+!h)!([]p:" + ms + "#1.5;q:" + ms + "#7)}'!" + std::to_string(s);
}

struct Form {
  const char *name, *body;  // body: one batch, i counting
  long m, s;                // batch rows, batches
};

const Form forms[] = {
    {"K,:V 1,000 rows", "L,:B i", 1000, 40},
    {"find (!K)?!V 1,000 rows", "(!L)?!B i", 1000, 40},
    {"K,:U 100,000 rows", "L,:B i", 100000, 4},
    {"R:K,U 100,000 rows, K held", "R:L,B i", 100000, 4},
    {"find (!K)?!U 100,000 rows", "(!L)?!B i", 100000, 4},
};

void form(benchmark::State &st) {
  boot();
  const Form &f = forms[st.range(0)];
  // The loop takes K over (K::0 leaves L its only holder).
  run(std::string("bf:{[m]L:K;K::0;i:0;do[m;") + f.body + ";i+:1];K::L}");
  for (auto _ : st) {
    st.PauseTiming();
    run(setup(f.m, f.s));
    st.ResumeTiming();
    run("bf[" + std::to_string(f.s) + "]");
  }
  st.SetLabel(f.name);
  st.counters["per_batch"] =
      benchmark::Counter((double)f.s, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  run("K:B:R:bf:0");
}

}  // namespace

BENCHMARK(form)
    ->DenseRange(0, sizeof forms / sizeof *forms - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime();
BENCHMARK_MAIN();
