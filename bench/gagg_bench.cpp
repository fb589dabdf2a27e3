// Grouped aggregation on one thread: the three gagg calls of a per-key
// summary (count; sum of a long column; average of a float column) over
// 10M rows whose keys are int codes 0-999, against numpy's three bincount
// calls on the same data (bench/gagg_numpy.py).  ZELKO_THREADS is set to 1
// here; the parallel paths are timed by ../shared/peers/compare.sh
// groupby_trades_10m.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include "core/core.h"
#include "core/sym.h"
#include "table/table.h"

using namespace zk;

namespace {

struct Data {
  V k, sz, px;
  Data() {
    if (!kinit_done) kinit();
    std::mt19937_64 g(20240611);
    U n = 10000000;
    k = an(n, tINT), sz = an(n, tLONG), px = an(n, tFLT);
    for (U i = 0; i < n; i++) {
      PI(k)[i] = (I)(g() % 1000);
      PL(sz)[i] = (J)(g() % 1000) + 1;
      PF(px)[i] = 100.0 + (F)(g() % 100000) / 1000.0;
    }
  }
};

V call(const char *op, V k, V v) {
  V x = an(3, tLIST);
  PA(x)[0] = as(us(op)), PA(x)[1] = _r(k), PA(x)[2] = _r(v);
  return gaggT(x);
}

void gagg3_codes_10m_1t(benchmark::State &s) {
  setenv("ZELKO_THREADS", "1", 1);
  static Data d;
  for (auto _ : s) {
    V n = call("count", d.k, d.sz), a = call("sum", d.k, d.sz), b = call("avg", d.k, d.px);
    if (nx(PA(n)[0]) != 1000) s.SkipWithError("wrong groups");
    mr(n), mr(a), mr(b);
  }
}

}  // namespace

BENCHMARK(gagg3_codes_10m_1t)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
