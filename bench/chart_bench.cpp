// Charts of 10^7 points, on the canvas and off it.  quick: the quick chart
// of a random walk (70 x 15 cells).  on: a chart specification of a random
// walk whose x values run backwards, so every point is drawn joined to the
// last (no envelope), on 20 x 3 cells.  off: the same with values
// alternating between 1e9 and -1e9 under a fixed y range of 0 .. 1, so
// each line crosses the canvas from 10^6 dots above it to 10^6 below;
// off308: values alternating between 1e308 and -1e308 (out of the bounds
// but drawn), every third 0.5, with automatic bounds.  The argument is the number of points:
// the line walked dot by dot took about 2 * 10^6 steps a point off the
// canvas, so the figures before the clipped line are taken at 2,000.
#include <benchmark/benchmark.h>

#include <random>

#include "core/core.h"
#include "shell/chart.h"
#include "shell/shell.h"

using namespace zk;

namespace {

void boot() {
  if (!kinit_done) kinit();
}

V fv(std::vector<F> const &v) {
  V r = an((U)v.size(), tFLT);
  memcpy(PF(r), v.data(), v.size() * 8);
  return r;
}
V one(V x) {
  V r = an(1, tLIST);
  PA(r)[0] = x;
  return r;
}

// kind 0 a random walk, 1 alternating +-1e9, 2 alternating +-1e308.
std::vector<F> ys(U n, int kind) {
  std::vector<F> v(n);
  std::mt19937_64 g(87);
  F w = 0;
  for (U i = 0; i < n; i++) {
    w += (F)(g() % 2001) / 1000 - 1;
    v[i] = kind == 0 ? w : kind == 2 && i % 3 == 0 ? 0.5 : (i & 1 ? -1 : 1) * (kind == 1 ? 1e9 : 1e308);
  }
  return v;
}

// The ten-item specification: one series with x running backwards.
V spec(U n, int kind) {
  std::vector<F> x(n);
  for (U i = 0; i < n; i++) x[i] = (F)(n - i);
  V s = an(10, tLIST), set = an(6, tLONG), b = fv({kind == 1 ? 0 : NAN, kind == 1 ? 1 : NAN, NAN, NAN});
  const J st[6] = {20, 3, 0, 1, 0, 0};
  memcpy(PL(set), st, sizeof st);
  PA(s)[0] = one(fv(ys(n, kind))), PA(s)[1] = one(fv(x)), PA(s)[2] = set, PA(s)[3] = b;
  for (int i = 4; i < 7; i++) PA(s)[i] = an(0, tCHR);
  for (int i = 7; i < 10; i++) PA(s)[i] = an(0, tLIST);
  return s;
}

void run(benchmark::State &s, V x) {
  for (auto _ : s) {
    V r = plotC(_r(x));
    if (!r) {
      s.SkipWithError("plt failed");
      break;
    }
    benchmark::DoNotOptimize(PC(r)[0]);
    mr(r);
  }
  s.SetItemsProcessed((int64_t)s.iterations() * s.range(0));
  mr(x);
  mc();
}

void quick(benchmark::State &s) {
  boot();
  V x = an(3, tLIST);
  PA(x)[0] = fv(ys((U)s.range(0), 0)), PA(x)[1] = al(70), PA(x)[2] = al(15);
  run(s, x);
}
void on(benchmark::State &s) {
  boot();
  run(s, spec((U)s.range(0), 0));
}
void off(benchmark::State &s) {
  boot();
  run(s, spec((U)s.range(0), 1));
}
void off308(benchmark::State &s) {
  boot();
  run(s, spec((U)s.range(0), 2));
}

}  // namespace

BENCHMARK(quick)->Arg(10000000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(on)->Arg(10000000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(off)->Arg(2000)->Arg(10000000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(off308)->Arg(2000)->Arg(10000000)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
