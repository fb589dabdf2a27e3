// Updates at one key or row, one per step of a loop inside a lambda, on a
// keyed table of 64,000 symbol keys (K), a plain table (T), a dict of rows
// (R) and a local keyed table held once, against reading the same key;
// a new key by indexed assignment against the upsert K,:row of it, at
// 16,000 keys; several rows or keys in one statement (two, and 1,000: I
// and KT), and a new key by an op.  Each benchmark reports the time of one update.
#include <benchmark/benchmark.h>

#include <string>

#include "core/core.h"
#include "core/sym.h"
#include "eval/eval.h"

using namespace zk;

namespace {

const long N = 64000, M = 2000;

void boot() {
  if (!kinit_done) kinit();
}

void run(const std::string &s) {
  V r = evn(s.c_str(), nullptr, 0);
  if (r) mr(r);
}

// The setup of every form: the values at n keys, the key symbols ks and
// fresh keys nk.
std::string setup(long n) {
  std::string ns = std::to_string(n);
  return "n:" + ns + ";ks:`$$!n;nk:`$\"z\",'$!" + std::to_string(M) +
         ";K:([s:ks]p:n#0f;q:n#0);T:([]p:n#0f;q:n#0);R:ks!([]p:n#0f;q:n#0);D:ks!n#0;I:1000?n;KT:([]s:1000?ks)";
}

struct Form {
  const char *name, *body;  // body: one step, i counting, k the key
  long n;
};

const Form forms[] = {
    {"K[k]:row", "K[k]:`p`q!(1.0;i)", N},
    {"K[k;`q]:i", "K[k;`q]:i", N},
    {"K[k;`q]+:1", "K[k;`q]+:1", N},
    {".[`K;(k;`q);:;i]", ".[`K;(k;`q);:;i]", N},
    {"@[`K;k;+;row]", "@[`K;k;+;`p`q!(1.0;1)]", N},
    {"T[i]:row", "T[i]:`p`q!(1.0;i)", N},
    {"R[k]:row", "R[k]:`p`q!(1.0;i)", N},
    {"L[k;`q]+:1 (local)", "L[k;`q]+:1", N},
    {"read K[k;`q]", "K[k;`q]", N},
    {"read T[i;`q]", "T[i;`q]", N},
    {"K[k]:row, new key", "K[nk i]:`p`q!(1.0;i)", 16000},
    {"K,:row, new key", "K,:([s:,nk i]p:,1.0;q:,i)", 16000},
    // several rows or keys in one statement, and new keys by an op
    {"T[(i;j);`q]+:1", "T[(i;i+7);`q]+:1", N},
    {"T[(i;j)]:table", "T[(i;i+7)]:([]p:1 2f;q:1 2)", N},
    {"T[I;`q]+:1, 1,000 rows", "T[I;`q]+:1", N},
    {"K[([]s:(k;k2));`q]+:1", "K[([]s:(k;ks i+7));`q]+:1", N},
    {"K[KT;`q]+:1, 1,000 keys", "K[KT;`q]+:1", N},
    {"R[(k;k2);`q]+:1", "R[(k;ks i+7);`q]+:1", N},
    {"K[k;`q]+:1, new key", "K[nk i;`q]+:1", 16000},
    {"D[k]+:1, new key", "D[nk i]+:1", 16000},
};

void form(benchmark::State &s) {
  boot();
  const Form &f = forms[s.range(0)];
  run(setup(f.n));
  std::string loop = std::string("{[m]L:K;K::0;i:0;do[m;k:ks i;") + f.body + ";i+:1];K::L}";
  // The local form takes K over (K::0 leaves L its only holder); the others
  // give it straight back.
  if (std::string(f.body).find("L[") == std::string::npos) loop = std::string("{[m]i:0;do[m;k:ks i;") + f.body + ";i+:1]}";
  run("bf:" + loop);
  for (auto _ : s) {
    s.PauseTiming();
    run(setup(f.n));
    s.ResumeTiming();
    run("bf[" + std::to_string(M) + "]");
  }
  s.SetLabel(f.name);
  s.counters["per_update"] = benchmark::Counter((double)M, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  run("K:T:R:ks:nk:bf:0");
}

}  // namespace

BENCHMARK(form)->DenseRange(0, sizeof forms / sizeof *forms - 1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
