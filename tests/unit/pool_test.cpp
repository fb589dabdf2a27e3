// Unit tests of the persistent worker pool: every task once, the thread
// count from ZELKO_THREADS, nested and concurrent jobs, sleeping and waking,
// a long run of small jobs, and the pool of a fork child.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "core/pool.h"
#include "testutil.h"

using namespace zk;

namespace {

// Loop counts are divided by this under the race checker, which runs
// threads some 20 times slower.
#if defined(__SANITIZE_THREAD__)
constexpr int JOBS_DIV = 10;
#else
constexpr int JOBS_DIV = 1;
#endif

int cpus() {
  long c = sysconf(_SC_NPROCESSORS_ONLN);
  return c <= 0 ? 4 : c > 64 ? 64 : (int)c;
}

struct Counts {
  std::atomic<int> c[128];
  Counts() {
    for (auto &x : c) x.store(0);
  }
};

void count_task(void *ctx, int i) { ((Counts *)ctx)->c[i].fetch_add(1, std::memory_order_relaxed); }

// n -> tasks expected to run (0 .. ran-1, each exactly once)
struct RunCase {
  int n, ran;
};

bool runs_each_once(const RunCase &k, int reps) {
  for (int rep = 0; rep < reps; rep++) {
    Counts c;
    par_run(k.n, count_task, &c);
    for (int i = 0; i < 128; i++)
      if (c.c[i].load() != (i < k.ran ? 1 : 0)) {
        ADD_FAILURE() << "n=" << k.n << " task " << i << " ran " << c.c[i].load() << " times";
        return false;
      }
  }
  return true;
}
}  // namespace

TEST(Pool, EveryTaskRunsOnce) {
  Watchdog w(60, "EveryTaskRunsOnce");
  RunCase cases[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 3}, {7, 7}, {8, 8}, {5, 5}, {2, 2}};
  for (auto &k : cases)
    if (!runs_each_once(k, 20)) return;
  EXPECT_GE(par_workers(), 7);
}

// Jobs of 64 tasks and more leave 63 workers behind, which would crowd the
// other tests of this process: run them in a child of their own where the
// race checker allows a fork.
TEST(Pool, JobsClampAt64Tasks) {
  Watchdog w(60, "JobsClampAt64Tasks");
  auto body = [] {
    RunCase cases[] = {{63, 63}, {64, 64}, {65, 64}, {100, 64}, {9, 9}};
    for (auto &k : cases)
      if (!runs_each_once(k, 20)) return false;
    return par_workers() == 63;  // grown to the largest job, never past 64 threads
  };
#if defined(__SANITIZE_THREAD__)
  (void)body;
  GTEST_SKIP() << "63 workers would crowd the checked process, and it cannot fork";
#else
  fflush(nullptr);
  pid_t p = zkt::kfork();
  ASSERT_GE(p, 0);
  if (p == 0) _exit(body() ? 0 : 1);
  int st = 0;
  ASSERT_EQ(waitpid(p, &st, 0), p);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
#endif
}

// All n tasks must be in flight at the same time to pass the rendezvous, so
// the job really runs on n distinct threads.
TEST(Pool, TasksRunConcurrently) {
  Watchdog w(60, "TasksRunConcurrently");
  for (int n : {2, 4, 8}) {
    struct R {
      std::atomic<int> in{0};
      int n;
      std::atomic<int> late{0};
    } r;
    r.n = n;
    par_run(n, [](void *c, int) {
      R *r = (R *)c;
      r->in.fetch_add(1);
      zkt::Late late(20);
      while (r->in.load() < r->n)
        if (late()) {
          r->late.store(1);
          return;
        }
    }, &r);
    EXPECT_EQ(r.late.load(), 0) << n << " tasks never met";
  }
}

TEST(Pool, ThreadCountFromEnvironment) {
  int np = cpus();
  struct {
    const char *env;  // nullptr: unset
    int want;
  } cases[] = {
      {"8", 8},     {"1", 1},        {"64", 64},    {"65", 64},   {"200", 64},
      {"12a", 12},  {"007", 7},      {"3 4", 3},    {"0", np},    {"00", np},
      {"", np},     {"abc", np},     {" 8", np},    {"+8", np},   {"-3", np},
      {"0x10", np}, {nullptr, np},
      // far past 32 bits: must not wrap to a small or negative count
      {"4294967297", 64}, {"99999999999999999999", 64}, {"2147483648", 64},
  };
  for (auto &k : cases) {
    EnvThreads e(k.env);
    EXPECT_EQ(par_thread_count(), k.want) << "ZELKO_THREADS=" << (k.env ? k.env : "(unset)");
  }
}

TEST(Pool, NestedJobsUseFreshThreads) {
  Watchdog w(60, "NestedJobsUseFreshThreads");
  struct N {
    Counts inner;
    std::atomic<int> outer{0};
  };
  for (int rep = 0; rep < 50; rep++) {
    N nn;
    par_run(4, [](void *c, int i) {
      N *p = (N *)c;
      p->outer.fetch_add(1);
      struct Sub {
        N *p;
        int i;
      } s{p, i};
      par_run(5, [](void *c2, int j) {
        Sub *s = (Sub *)c2;
        s->p->inner.c[s->i * 5 + j].fetch_add(1);
      }, &s);
    }, &nn);
    ASSERT_EQ(nn.outer.load(), 4);
    for (int i = 0; i < 20; i++) ASSERT_EQ(nn.inner.c[i].load(), 1) << i;
  }
}

TEST(Pool, SpawnRunsEveryTaskOnce) {
  for (int n : {1, 2, 9, 64, 80}) {
    Counts c;
    par_run_spawn(n, count_task, &c);
    for (int i = 0; i < 128; i++) ASSERT_EQ(c.c[i].load(), i < (n > 64 ? 64 : n) ? 1 : 0) << n;
  }
}

TEST(Pool, ConcurrentSubmitters) {
  Watchdog w(60, "ConcurrentSubmitters");
  std::atomic<int> bad{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([&bad] {
      for (int rep = 0; rep < 2000 / JOBS_DIV; rep++) {
        Counts c;
        par_run(6, count_task, &c);
        for (int i = 0; i < 8; i++)
          if (c.c[i].load() != (i < 6)) bad.fetch_add(1);
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// Jobs far apart put the workers to sleep; slow tasks make the submitter
// outlast its spin and sleep until the last task wakes it.
TEST(Pool, SleepingWorkersAndSubmitterWake) {
  Watchdog w(60, "SleepingWorkersAndSubmitterWake");
  EnvThreads e("4");
  Counts warm;
  par_run(4, count_task, &warm);  // start the workers
  int before = par_workers();
  for (int rep = 0; rep < 60; rep++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(rep % 3 == 0 ? 6 : 1));
    Counts c;
    par_run(4, [](void *ctx, int i) {
      std::this_thread::sleep_for(std::chrono::microseconds(i == 3 ? 3000 : 200));
      count_task(ctx, i);
    }, &c);
    for (int i = 0; i < 8; i++) ASSERT_EQ(c.c[i].load(), i < 4 ? 1 : 0) << rep;
  }
  EXPECT_EQ(par_workers(), before);  // the same workers served every job
}

// Many back-to-back small jobs sized by the thread count, read at every
// call as kernels do.
// work: busy steps of every task but task 0, which keeps the other tasks
// in flight while the submitter looks for the end of the job.
void stress(const char *threads, int jobs = 100000, int work = 0) {
  EnvThreads e(threads);
  int t = par_thread_count();
  ASSERT_EQ(t, atoi(threads));
  struct J {
    std::atomic<int> sum{0};
    int slot[64];
    int work;
  } j;
  j.work = work;
  for (int rep = 0; rep < jobs / JOBS_DIV; rep++) {
    int n = par_thread_count();
    j.sum.store(0, std::memory_order_relaxed);
    for (int i = 0; i < n; i++) j.slot[i] = -1;
    par_run(n, [](void *c, int i) {
      J *j = (J *)c;
      for (int k = 0, e = i ? j->work : 0; k < e; k++) __asm__ __volatile__("" ::: "memory");
      j->slot[i] = i;  // plain store: the return of par_run must order it
      j->sum.fetch_add(i + 1, std::memory_order_relaxed);
    }, &j);
    ASSERT_EQ(j.sum.load(std::memory_order_relaxed), n * (n + 1) / 2) << "job " << rep;
    for (int i = 0; i < n; i++) ASSERT_EQ(j.slot[i], i) << "job " << rep;
  }
}

TEST(Pool, StressTwoThreads) {
  Watchdog w(60, "StressTwoThreads");
  stress("2");
}

TEST(Pool, StressEightThreads) {
  Watchdog w(60, "StressEightThreads");
  stress("8");
}

// A submitter that does not spin sleeps on every job until the last task
// wakes it; workers that do not spin sleep after every job and must be
// woken for the next.  A wake-up lost in either handshake hangs here.
struct Spins {
  Spins(int w, int s) {
    pl_wspin.store(w);
    pl_sspin.store(s);
  }
  ~Spins() {
    pl_wspin.store(20000);
    pl_sspin.store(20000);
  }
};

TEST(Pool, StressSubmitterSleeps) {
  Watchdog w(60, "StressSubmitterSleeps");
  Spins sp(20000, 0);
  stress("2", 30000, 100);
  stress("8", 10000, 100);
}

TEST(Pool, StressWorkersSleep) {
  Watchdog w(60, "StressWorkersSleep");
  Spins sp(0, 0);
  stress("2", 20000, 100);
  stress("8", 10000, 100);
}

#if !defined(__SANITIZE_THREAD__)  // the race checker does not follow a threaded fork
TEST(Pool, ForkChildStartsNewWorkers) {
  Counts c0;
  par_run(4, count_task, &c0);
  ASSERT_GE(par_workers(), 3);
  fflush(nullptr);
  pid_t p = zkt::kfork();
  ASSERT_GE(p, 0);
  if (p == 0) {
    // child: no workers survive; the first job starts new ones and runs
    int code = 0;
    if (par_workers() != 0) code |= 1;
    Counts c;
    par_run(4, count_task, &c);
    for (int i = 0; i < 8; i++)
      if (c.c[i].load() != (i < 4)) code |= 2;
    if (par_workers() != 3) code |= 4;
    _exit(code);
  }
  int st = 0;
  ASSERT_EQ(waitpid(p, &st, 0), p);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "1: workers survived, 2: tasks wrong, 4: no new workers";
}
#endif
