// cost.h: what the cost nets share: clocks and running a statement.
#pragma once
#include <ctime>
#include <string>

#include "core/core.h"
#include "eval/eval.h"
#include "zelko_capi.h"

namespace zk::cost {

// The process's CPU seconds, not wall time: the other processes of a busy
// machine stretch a run's wall time by whatever share of a core they take
// in it, which neither size of a case can count on getting alike; the
// kernels' worker threads are counted, as this thread's time would not.
inline double now() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

// This thread's CPU seconds: the other processes of a busy machine take
// far less from them than from wall time, so a bound on work done by this
// thread alone holds on a loaded machine as on an idle one.
inline double cpu() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Runs a statement; false when it fails (its value released).
inline bool run(const std::string &s) {
  V r = evn(s.c_str(), nullptr, 0);
  if (!r) return false;
  mr(r);
  return true;
}

// Runs the statement t m times through the C interface, one evaluation
// each, as a host's statement loop does; false when one fails.
inline bool runc(const std::string &t, long m) {
  for (long j = 0; j < m; j++) {
    zelko_value r = zelko_eval_str(t.c_str());
    if (!r) return false;
    zelko_release(r);
  }
  return true;
}

}  // namespace zk::cost
