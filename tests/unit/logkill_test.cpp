// Message logs through kills: an appender (a log handle's append, or a
// whole log written with 1: through the handle) is SIGKILLed at a random
// moment, alone or while a second process appends to the same log; then
// a new process appends and the log is replayed.  Every append a writer
// was told succeeded replays whole and in its order, nothing replays that
// no writer wrote, and the append made after the kill replays.
//
// Each value names its writer and sequence number and carries a payload
// both determine: (w; s; n#"c"), so a value made of torn bytes, or read
// across a torn one, shows as a value no writer wrote.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "io/io.h"
#include "vmutil.h"

using namespace zk;
using vmt::ev;

namespace {

struct LogKill : ::testing::Test {
  static void SetUpTestSuite() { vmt::boot(); }
};

std::string run(const std::string &s) {
  std::string r = zkt::ks(ev(s.c_str()));
  if (r[0] == '\'') eclr();
  return r;
}

// The payload of writer w's value s: big values for the writer killed
// (so a kill often lands inside one write), small ones for the others.
UJ plen(J w, J s) {
  UJ h = ((UJ)w * 1000003 + (UJ)s) * 0x9E3779B97F4A7C15ull >> 33;
  return w == 0 && h % 4 ? h % (6u << 20) : h % 64;
}
char pch(J w, J s) { return (char)('a' + (w * 7 + s) % 26); }
std::string val(J w, J s) {
  return "(" + std::to_string(w) + ";" + std::to_string(s) + ";" + std::to_string(plen(w, s)) + "#,\"" +
         pch(w, s) + "\")";
}

// A whole log of writer 0's values r*1000 .. r*1000+m-1, as bytes.
V wlog(J r, int m) {
  std::string b("\xff\x01\0\0\0\0\0\0", 8);
  for (int j = 0; j < m; j++) {
    V v = ev(val(0, r * 1000 + j).c_str());
    V e = qser(v, 0);
    mr(v);
    b.append(PC(e) + 8, nx(e) - 8);
    mr(e);
  }
  V x = an((U)b.size(), tCHR);
  memcpy(P(x), b.data(), b.size());
  return x;
}

// What one replay held, by writer: the sequence numbers in log order;
// bad counts values no writer wrote.
struct Seen {
  std::vector<J> s[3];
  int bad = 0, order = 0;  // order: writer 0's values after another's (1: mode)
};
Seen seen(V l) {
  Seen z;
  bool other = false;
  for (U i = 0; i < nx(l); i++) {
    V x = PA(l)[i];
    if (tp(x) != tLIST || nx(x) != 3 || tp(PA(x)[2]) != tCHR) {
      z.bad++;
      continue;
    }
    J w = gl_(PA(x)[0]), s = gl_(PA(x)[1]);
    V c = PA(x)[2];
    bool ok = w >= 0 && w <= 2 && nx(c) == plen(w, s);
    for (U k = 0; ok && k < nx(c); k++) ok = PC(c)[k] == pch(w, s);
    if (!ok) {
      z.bad++;
      continue;
    }
    if (w == 0 && other) z.order++;
    other |= w != 0;
    z.s[w].push_back(s);
  }
  return z;
}

std::string head(const std::string &f) {
  unsigned char b[24];
  FILE *h = fopen(f.c_str(), "rb");
  size_t n = h ? fread(b, 1, sizeof b, h) : 0;
  if (h) fclose(h);
  std::string s;
  char t[4];
  for (size_t i = 0; i < n; i++) snprintf(t, 4, "%02x", b[i]), s += t;
  return s + " size " + std::to_string(zkt::fsize(f));
}

// s is first, first+1, ... in order.
bool run_of(const std::vector<J> &s, J first) {
  for (size_t i = 0; i < s.size(); i++)
    if (s[i] != first + (J)i) return false;
  return true;
}

TEST_F(LogKill, KilledAppendersLoseNothing) {
  Watchdog wd(150, "log kill harness");
  std::string f = "/tmp/zk_logkill" + std::to_string(getpid()), q = "\"" + f + "\"";
  J *ack = (J *)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(ack, MAP_FAILED);
  std::mt19937 g(8409);
  const int R = 32, M = 4;
  int torn = 0, fails = 0, nolog = 0, mix = 0;
  for (int r = 0; r < R; r++) {
    bool whole = r % 4 >= 2, two = r % 2;  // 1: through the handle; a second appender
    ASSERT_EQ(run("`qlog " + q), "::");
    ack[0] = ack[1] = ack[2] = 0;
    zkt::Kid b([&](const auto &more) {
      tl.zkdiagq = 1;
      if (!two) return 0;
      run("H::`qho " + q);
      for (J s = 0; more(); s++) {
        std::string e = run("H[," + val(1, s) + "]");
        if (whole && e == "'badtail") return 2;  // a 1: killed while it overwrote the log (below)
        if (e != "::") return 1;
        __atomic_store_n(&ack[1], s + 1, __ATOMIC_SEQ_CST);
        usleep(200);
      }
      return 0;
    });
    zkt::Kid a([&](const auto &) {
      tl.zkdiagq = 1;
      run("H::`qho " + q);
      for (J s = 0;; s++) {
        if (whole) zkt::setg("B", wlog(s, M));
        __atomic_store_n(&ack[2], s + 1, __ATOMIC_SEQ_CST);
        if (run(whole ? "H 1:B" : "H[," + val(0, s) + "]") != "::") return 1;
        __atomic_store_n(&ack[0], s + 1, __ATOMIC_SEQ_CST);
      }
    });
    // the kill lands a random moment after the writer starts a write, a
    // few writes in (a forked writer on a busy machine may take tens of
    // ms to reach its first)
    J at = 1 + (J)(g() % 4);
    for (int i = 0; i < 20000 && ack[2] < at; i++) usleep(100);
    usleep(g() % 6000);
    kill(a.pid, SIGKILL);
    EXPECT_EQ(a.wait(), -1);
    // the second appender goes on until two of its appends are acknowledged
    // after the kill (a 1: it was waiting for may erase earlier ones)
    J k1 = ack[1];
    for (int i = 0; two && i < 5000 && ack[1] < k1 + 2; i++) usleep(1000);
    int bw = b.wait();
    EXPECT_TRUE(bw == 0 || (whole && bw == 2)) << bw;
    J a0 = ack[0], a1 = ack[1];
    std::string pre = run("-11!(-2;" + q + ")");
    torn += pre == "'torn";
    zkt::Kid c([&](const auto &) {
      tl.zkdiagq = 1;
      std::string e = run("H::`qho " + q + "; H[" + "(" + val(2, 0) + ";" + val(2, 1) + ")]");
      return e == "::" ? 0 : whole && e == "'badtail" ? 2 : 1;
    });
    int cw = c.wait();
    EXPECT_TRUE(cw == 0 || (whole && cw == 2)) << cw;
    run("L::(); qvalue:{L::L,,x}");
    std::string n = run("-11!" + q);
    if (whole && head(f).compare(0, 4, "ff01") == 0 && n == "'badtail") {
      // Bytes that are no value after a header (a write through the
      // handle that failed in its reserved blocks): refused whole, by the
      // replay and by every append after it (never a value read from them).
      EXPECT_NE(bw, 1);
      EXPECT_EQ(cw, 2) << "round " << r;
      mix++;
      continue;
    }
    if (whole && head(f).compare(0, 4, "ff01")) {
      // A 1: through the handle zeroes the log's header before it writes
      // and writes it last: killed meanwhile it leaves no log, and the
      // appends after it land in a file the replay refuses whole (never
      // reads a value from).
      EXPECT_EQ(n, "'badtail") << "round " << r;
      nolog++;
      continue;
    }
    V l = ev("L");
    ASSERT_TRUE(l);
    Seen z = seen(l);
    bool ok = n == std::to_string(nx(l)) && !z.bad && z.s[2] == std::vector<J>{0, 1};
    mr(l);
    if (whole) {
      // one whole log of writer 0's (the last acknowledged) or a prefix of
      // the one being written, before any of writer 1's appends, whose
      // run ends at its last acknowledged one
      J w0 = z.s[0].empty() ? a0 * 1000 : z.s[0][0] / 1000 * 1000;
      ok &= !z.order && run_of(z.s[0], w0) && (w0 == a0 * 1000 || (w0 == (a0 - 1) * 1000 && z.s[0].size() == M));
      ok &= !two || (!z.s[1].empty() && z.s[1].back() == a1 - 1 && run_of(z.s[1], z.s[1][0]));
    } else {
      // every acknowledged append, in order; the killed one whole or not at all
      ok &= run_of(z.s[0], 0) && (J)z.s[0].size() >= a0 && (J)z.s[0].size() <= a0 + 1;
      ok &= run_of(z.s[1], 0) && (J)z.s[1].size() == a1;
    }
    EXPECT_TRUE(ok) << "round " << r << (whole ? " 1:" : " append") << (two ? " two" : "") << ": replay " << n
                    << ", acks " << a0 << " " << a1 << ", seen " << z.s[0].size() << " " << z.s[1].size() << " "
                    << z.s[2].size() << ", bad " << z.bad << " head " << head(f);
    fails += !ok;
  }
  fprintf(stderr, "log kill harness: %d rounds, %d left a torn tail, %d no log, %d a 1: killed mid-overwrite, %d lost or invented\n", R, torn, nolog, mix, fails);
  munmap(ack, 4096);
  zkt::setg("qvalue", 0);
  zkt::setg("B", 0);
  zkt::setg("L", 0);
  unlink(f.c_str());
}

}  // namespace
