// Calls from short-lived host threads: each thread makes a few C calls
// (an evaluation that allocates, a value built and released) and ends, so
// each pays the thread's start in the engine (taking a heap of an ended
// thread) and its end (the arena freed, the free lists given back).
// One thread at a time, and waves of 4 alive at once (the host
// serialising the calls with its own lock), as pools that replace their
// threads do.  Figures are calls per second.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include "capi/capi.h"
#include "capi/capi_int.h"

using namespace zk;

namespace {

void boot() {
  if (!capi_booted) zelko_init(nullptr), zelko_set_diagnostics(0);
}

pthread_mutex_t host = PTHREAD_MUTEX_INITIALIZER;
int calls;  // per thread

void *work(void *) {
  for (int i = 0; i < calls; i++) {
    pthread_mutex_lock(&host);
    zelko_value v = zelko_eval_str("+/!1000");
    if (!v || zelko_to_int(v, nullptr) != 499500) abort();
    zelko_release(v);
    double d[100] = {};
    zelko_release(zelko_from_float64(d, 100));
    pthread_mutex_unlock(&host);
  }
  return nullptr;
}

// range(0): threads alive at once; range(1): calls per thread.
void BM_threads(benchmark::State &s) {
  boot();
  int n = (int)s.range(0);
  calls = (int)s.range(1);
  pthread_t t[64];
  for (auto _ : s) {
    for (int i = 0; i < n; i++)
      if (pthread_create(&t[i], nullptr, work, nullptr)) abort();
    for (int i = 0; i < n; i++) pthread_join(t[i], nullptr);
  }
  s.SetItemsProcessed(s.iterations() * n * calls);
}
BENCHMARK(BM_threads)->Args({1, 1})->Args({1, 16})->UseRealTime();
// Few waves: before threads' memory went back for reuse whatever the
// others did, each wave kept a 1 GiB region and some 20 MB of pages per
// thread but one.
BENCHMARK(BM_threads)->Args({4, 1})->Args({4, 16})->Iterations(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
