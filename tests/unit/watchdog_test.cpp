// A test killed by its watchdog leaves nothing behind: the case below is
// meant to be stopped by its watchdog, and tests/unit/abort_net.py runs
// it and then looks for any process or file it left.  Run without that
// script it skips.
#include <signal.h>
#include <unistd.h>

#include <string>

#include "testutil.h"

// Children of every kind a test makes (a writer that loops until it is
// killed, a child whose own child sleeps, a popen'd command), each
// writing into a scratch directory, then a watchdog of 1 s.
TEST(WatchdogNet, AbortLeavesNothing) {
  if (!getenv("ZK_ABORT_NET")) GTEST_SKIP() << "run by abort_net.py";
  zkt::Scratch a("abortnet"), b("abortnet");
  ASSERT_NE(a.d, "");
  ASSERT_NE(b.d, "");
  std::string fa = a.f("w"), fb = b.f("x");
  // the writer ignores more(), as a writer killed by its parent does; its
  // own bound is far past the watchdog's
  zkt::Kid w([&](const auto &) {
    for (time_t end = time(nullptr) + 120; time(nullptr) < end;) {
      zk::fput(fa + ".tmp", std::string(4096, 'w'));
      rename((fa + ".tmp").c_str(), fa.c_str());
    }
    return 0;
  });
  pid_t k = zkt::kfork();
  if (!k) {
    zk::fput(fb, "x");
    (void)!system("sleep 120");
    _exit(0);
  }
  FILE *p = popen("sleep 120", "r");
  ASSERT_TRUE(p);
  for (int i = 0; i < 2000 && (zkt::fsize(fa) < 0 || zkt::fsize(fb) < 0); i++) usleep(10000);
  printf("scratch %s %s\nkids %d %d\n", a.d.c_str(), b.d.c_str(), (int)w.pid, (int)k);
  fflush(stdout);
  zk::Watchdog wd(1, "abort net");
  for (int i = 0; i < 300; i++) sleep(1);
  ADD_FAILURE() << "the watchdog did not fire";
  pclose(p);
}
