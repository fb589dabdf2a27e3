// Capture and replay: a log of 1,000,000 messages (`upd;sym;price;size),
// written through a log's handle, replayed through an upd that appends
// each message's row to a table (as a one-row table, and as a row dict),
// against the same replay through an upd that only counts, and the
// replay's own count (-11!(-2;p)), which evaluates nothing.  The first
// 300,000 messages (-11!(300000;p)) and the whole log.  Each message is
// applied by the modules' qvalue, here the plain one: the function its
// first item names, on the rest.  The file lives in ZK_BENCH_DIR (default
// /tmp).
//
//   bench_replay_bench --benchmark_filter=.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/core.h"
#include "core/sym.h"
#include "eval/eval.h"
#include "io/io.h"

using namespace zk;

namespace {

const long NMSG = 1000000;

std::string path() {
  const char *d = getenv("ZK_BENCH_DIR");
  return std::string(d ? d : "/tmp") + "/zk_replay_bench" + std::to_string(getpid());
}

V txt(const std::string &s) { return aCz(s.c_str()); }

V ev(const char *s) { return evn(s, nullptr, 0); }

// The log, written once for every benchmark of the run.
const std::string &logp() {
  static std::string p;
  if (!p.empty()) return p;
  if (!kinit_done) kinit();
  mr(ev("qvalue:{(.x 0) . 1_x}"));
  p = path();
  mr(qlog(txt(p)));
  V h = qho(txt(p));
  I fd = ip(h);
  mr(h);
  const char *syms[] = {"aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh"};
  for (long i = 0; i < NMSG; i++) {
    V m = an(4, tLIST);
    PA(m)[0] = as(us("upd")), PA(m)[1] = as(us(syms[i & 7]));
    PA(m)[2] = af(100.0 + (double)(i % 1000) / 8), PA(m)[3] = ai((I)(i % 500));
    V r = qhap(fd, aA1(m));  // a list appends its items: one message
    if (r) mr(r);
  }
  mr(qhc(ai(fd)));
  atexit([] { unlink(p.c_str()); });
  return p;
}

// Replays the first m messages through the upd defined by def; the table
// or count left is checked against m.
void replay(benchmark::State &s, const char *def, const char *check) {
  long m = s.range(0);
  const std::string &p = logp();
  for (auto _ : s) {
    s.PauseTiming();
    mr(ev(def));
    s.ResumeTiming();
    V r = qrpl(aA2(ai((I)m), txt(p)));
    if (!r) {
      s.SkipWithError("replay failed");
      break;
    }
    mr(r);
    s.PauseTiming();
    V c = ev(check);
    if (!c || gl_(c) != m) s.SkipWithError("replay lost messages");
    if (c) mr(c);
    s.ResumeTiming();
  }
  mr(ev("t:0;c:0"));
  s.counters["msgs/s"] = benchmark::Counter((double)m * (double)s.iterations(), benchmark::Counter::kIsRate);
}

void counting(benchmark::State &s) { replay(s, "c:0;upd:{[s;p;q]c+:1}", "c"); }
void table_rows(benchmark::State &s) {
  replay(s, "t:([]s:0#`;p:0#0.0;q:0#0);upd:{[s;p;q]t,:([]s:,s;p:,p;q:,q)}", "#t");
}
void table_dict(benchmark::State &s) { replay(s, "t:([]s:0#`;p:0#0.0;q:0#0);upd:{[s;p;q]t,:`s`p`q!(s;p;q)}", "#t"); }

// The replay's own count: nothing evaluated.
void count_only(benchmark::State &s) {
  const std::string &p = logp();
  for (auto _ : s) {
    V r = qrpl(aA2(ai(-2), txt(p)));
    if (!r || gl_(r) != NMSG) s.SkipWithError("replay miscounted");
    if (r) mr(r);
  }
}

}  // namespace

BENCHMARK(count_only)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(counting)->Arg(300000)->Arg(NMSG)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(table_rows)->Arg(300000)->Arg(NMSG)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(table_dict)->Arg(300000)->Arg(NMSG)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
