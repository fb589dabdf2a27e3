// Statements run one by one through the C interface, as a host (Python, a
// server answering requests) runs them, on vectors of 1M and 8M floats:
// each makes a temporary of 8 MB or 64 MB and frees it, inside the
// statement (s:+/A+B) or when the host releases the result (A+B, +\A).
// The benches inside one process loop never see what happens between
// statements: here freed memory must be reused from one statement to the
// next, so a byte of a 64 MB temporary costs no more than one of an 8 MB
// one.  When the pages went back at every statement's end, each statement
// faulted them in afresh, zeroed: 2 to 9 times the cost per byte.  The
// last lines give that ratio for each statement (at most 1 expected),
// from the fastest of the repetitions (--benchmark_repetitions).
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include "capi/capi.h"
#include "capi/capi_int.h"

using namespace zk;

namespace {

void boot() {
  if (!capi_booted) zelko_init(nullptr), zelko_set_diagnostics(0);
}

void run(benchmark::State &s, const char *stmt) {
  boot();
  std::string n = std::to_string(s.range(0));
  zelko_release(zelko_eval_str(("A:" + n + "?1.0; B:" + n + "?1.0; s:0").c_str()));
  for (auto _ : s) {
    zelko_value r = zelko_eval_str(stmt);
    if (!r) s.SkipWithError(zelko_last_error());
    zelko_release(r);
  }
  s.SetBytesProcessed(s.iterations() * s.range(0) * 8);
  zelko_release(zelko_eval_str("A:B:s:0"));
}

void sum_temp(benchmark::State &s) { run(s, "s:+/A+B"); }
void add_result(benchmark::State &s) { run(s, "A+B"); }
void runsum_result(benchmark::State &s) { run(s, "+\\A"); }

// Keeps the fastest time per byte of each bench and size, of the runs and
// of the medians of repetitions.
struct Best : benchmark::ConsoleReporter {
  std::map<std::string, std::map<long, double>> ns;  // bench -> items -> ns per byte
  void ReportRuns(const std::vector<Run> &rs) override {
    ConsoleReporter::ReportRuns(rs);
    for (const Run &r : rs) {
      if (r.error_occurred || !r.iterations) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      std::string name = r.run_name.function_name;
      long n = std::stol(r.run_name.args);
      double v = r.GetAdjustedRealTime() / (n * 8.0);
      auto &b = ns[name][n];
      if (!b || v < b) b = v;
    }
  }
};

}  // namespace

BENCHMARK(sum_temp)->Arg(1 << 20)->Arg(1 << 23)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(add_result)->Arg(1 << 20)->Arg(1 << 23)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(runsum_result)->Arg(1 << 20)->Arg(1 << 23)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  Best rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  for (auto &[name, by] : rep.ns)
    if (by.count(1 << 20) && by.count(1 << 23))
      printf("%-14s per-byte cost, 64 MB over 8 MB temporaries: %.2f\n", name.c_str(),
             by[1 << 23] / by[1 << 20]);
  benchmark::Shutdown();
  return 0;
}
