// Message logs through kills: an appender (a log handle's append, a
// whole log written with 1: through the handle, or a reset followed by an
// append) is SIGKILLed at a random moment, alone or while a second
// process appends to the same log, or killed at each write call of a
// reset or a whole write in turn; then a new process appends and the log
// is replayed.  Every append a writer was told succeeded since the last
// reset or whole write replays whole and in its order, nothing replays
// that no writer wrote, the append made after the kill replays, and the
// file is always a log.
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

// A whole log of writer w's values r*1000 .. r*1000+m-1, as bytes.
V wlog(J r, int m, J w = 0) {
  std::string b("\xff\x01\0\0\0\0\0\0", 8);
  for (int j = 0; j < m; j++) {
    V v = ev(val(w, r * 1000 + j).c_str());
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

// What the killed writer does, over and over: append one value; write a
// whole log with 1: through its handle; reset the log (`qlog) and append
// one value to the new log.
enum Mode { APPEND, WHOLE, RESET };

// R rounds of the given modes in turn, each alone and beside a second
// appender.  After the kill the file is a log (a reset or a whole write
// killed at any point leaves the old log or the new one, never an empty
// file or a zeroed header), its values are ones the writers wrote, every
// acknowledged append since the last reset or whole write replays, and
// the appends made after the kill replay.
void harness(int R, std::vector<Mode> modes, unsigned seed) {
  zkt::Scratch t("logkill");
  ASSERT_NE(t.d, "");
  std::string f = t.f("l"), q = "\"" + f + "\"";
  J *ack = (J *)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(ack, MAP_FAILED);
  std::mt19937 g(seed);
  const int M = 4;
  int torn = 0, fails = 0;
  for (int r = 0; r < R; r++) {
    Mode md = modes[(size_t)r / 2 % modes.size()];
    bool whole = md == WHOLE, two = r % 2;  // a second appender
    ASSERT_EQ(run("`qlog " + q), "::");
    ack[0] = ack[1] = ack[2] = 0;
    zkt::Kid b([&](const auto &more) {
      tl.zkdiagq = 1;
      if (!two) return 0;
      run("H::`qho " + q);
      for (J s = 0; more(); s++) {
        if (run("H[," + val(1, s) + "]") != "::") return 1;
        __atomic_store_n(&ack[1], s + 1, __ATOMIC_SEQ_CST);
        usleep(200);
      }
      return 0;
    });
    zkt::Kid a([&](const auto &more) {
      tl.zkdiagq = 1;
      run("H::`qho " + q);
      for (J s = 0; more(); s++) {
        if (whole) zkt::setg("B", wlog(s, M));
        __atomic_store_n(&ack[2], s + 1, __ATOMIC_SEQ_CST);
        std::string w = md == WHOLE ? "H 1:B" : md == RESET ? "`qlog " + q + "; H[," + val(0, s) + "]" : "H[," + val(0, s) + "]";
        if (run(w) != "::") return 1;
        __atomic_store_n(&ack[0], s + 1, __ATOMIC_SEQ_CST);
      }
      return 0;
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
    // after the kill (a 1: or reset it was waiting for may erase earlier ones)
    J k1 = ack[1];
    for (int i = 0; two && i < 5000 && ack[1] < k1 + 2; i++) usleep(1000);
    EXPECT_EQ(b.wait(), 0) << "round " << r;
    J a0 = ack[0], a1 = ack[1];
    std::string pre = run("-11!(-2;" + q + ")");
    torn += pre == "'torn";
    zkt::Kid c([&](const auto &) {
      tl.zkdiagq = 1;
      return run("H::`qho " + q + "; H[" + "(" + val(2, 0) + ";" + val(2, 1) + ")]") == "::" ? 0 : 1;
    });
    EXPECT_EQ(c.wait(), 0) << "round " << r;
    run("L::(); qvalue:{L::L,,x}");
    std::string n = run("-11!" + q);
    V l = ev("L");
    ASSERT_TRUE(l);
    Seen z = seen(l);
    bool ok = head(f).compare(0, 4, "ff01") == 0 && n == std::to_string(nx(l)) && !z.bad &&
              z.s[2] == std::vector<J>{0, 1};
    mr(l);
    if (whole) {
      // one whole log of writer 0's (the last acknowledged, or the one it
      // was killed writing), before any of writer 1's appends, whose run
      // ends at its last acknowledged one
      J w0 = z.s[0].empty() ? -1 : z.s[0][0] / 1000 * 1000;
      ok &= !z.order && (a0 ? z.s[0].size() == M : z.s[0].size() % M == 0) && run_of(z.s[0], w0 < 0 ? 0 : w0) &&
            (w0 < 0 || w0 == a0 * 1000 || w0 == (a0 - 1) * 1000);
      ok &= !two || (!z.s[1].empty() && z.s[1].back() == a1 - 1 && run_of(z.s[1], z.s[1][0]));
    } else if (md == RESET) {
      // the value appended after the last reset (the last acknowledged or
      // the one killed), or none; writer 1's last appends, in order
      ok &= z.s[0].size() <= 1 && (z.s[0].empty() || z.s[0][0] == a0 || z.s[0][0] == a0 - 1);
      ok &= !two || (!z.s[1].empty() && z.s[1].back() == a1 - 1 && run_of(z.s[1], z.s[1][0]));
    } else {
      // every acknowledged append, in order; the killed one whole or not at all
      ok &= run_of(z.s[0], 0) && (J)z.s[0].size() >= a0 && (J)z.s[0].size() <= a0 + 1;
      ok &= run_of(z.s[1], 0) && (J)z.s[1].size() == a1;
    }
    const char *mn[] = {" append", " 1:", " reset"};
    EXPECT_TRUE(ok) << "round " << r << mn[md] << (two ? " two" : "") << ": replay " << n << ", acks " << a0
                    << " " << a1 << ", seen " << z.s[0].size() << " " << z.s[1].size() << " " << z.s[2].size()
                    << ", bad " << z.bad << " head " << head(f);
    fails += !ok;
  }
  fprintf(stderr, "log kill harness: %d rounds, %d left a torn tail, %d lost, invented or no log\n", R, torn, fails);
  munmap(ack, 4096);
  zkt::setg("qvalue", 0);
  zkt::setg("B", 0);
  zkt::setg("L", 0);
}

TEST_F(LogKill, KilledAppendersLoseNothing) {
  Watchdog wd(150, "log kill harness");
  harness(32, {APPEND, WHOLE}, 8409);
}

TEST_F(LogKill, KilledResetsLoseNothing) {
  Watchdog wd(150, "log kill harness, resets");
  harness(12, {RESET}, 9201);
}

// A reset, and a whole log written through a handle, killed at each of
// their write calls in turn (the fault hook's kill): the log afterwards
// is the old one or the new one, whole, and an append after it is
// acknowledged and replayed.  In place (a log whose directory leaves no
// room for a temporary: deep below) a kill during the overwrite may leave
// no log, which then takes no append.
TEST_F(LogKill, EveryPointOfResetAndWholeWrite) {
  Watchdog wd(120, "log kill points");
  zkt::Scratch t("logkpt");
  ASSERT_NE(t.d, "");
  std::string d = t.d, dp = zkt::deep(d);
  struct {
    const char *n;
    std::string f, op;
    std::vector<J> after;  // writer 1's values the new log holds (small ones)
  } cs[] = {{"reset", d + "/l", "`qlog P", {}},
            {"1: through the handle", d + "/l", "H 1:B", {5000, 5001, 5002, 5003}},
            {"1: in place", dp + "/l", "H 1:B", {5000, 5001, 5002, 5003}},
            {"reset in place", dp + "/l", "`qlog P", {}}};
  int kills = 0, nolog = 0;
  for (auto &c : cs)
    for (U k = 1;; k++) {
      std::string q = "\"" + c.f + "\"";
      ASSERT_EQ(run("`qlog " + q + "; H::`qho " + q + "; H[(" + val(0, 0) + ";" + val(0, 1) + ")]; `qhc H"), "::");
      zkt::Kid a([&](const auto &) {
        tl.zkdiagq = 1;
        zkt::setg("B", wlog(5, 4, 1));
        run("P::" + q + "; H::`qho " + q);
        wfe = -1, wfn = k;
        return run(c.op) == "::" ? 0 : 1;
      });
      int st = a.wait();
      std::string ctx = std::string(c.n) + " killed at call " + std::to_string(k);
      run("L::(); qvalue:{L::L,,x}");
      std::string n = run("-11!" + q);
      std::string ap = run("H::`qho " + q + "; H[," + val(2, 0) + "]; `qhc H");
      bool ok;
      if (n == "'badtail") {  // no log: in place only, and refused whole
        ok = c.f == dp + "/l" && st == -1 && ap == "'badtail";
        nolog++;
      } else {
        V l = ev("L");
        Seen z = seen(l);
        mr(l);
        bool old = z.s[0] == std::vector<J>{0, 1} && z.s[1].empty();
        ok = !z.bad && (old || (z.s[0].empty() && z.s[1] == c.after)) && ap == "::";
        run("L::()");
        ok &= run("-11!" + q) == std::to_string(z.s[0].size() + z.s[1].size() + 1) &&
              run("L[-1+#L]") == run(val(2, 0));
      }
      EXPECT_TRUE(ok) << ctx << ": replay " << n << ", append after " << ap << ", head " << head(c.f);
      (void)!system(("rm -f " + d + "/*.tmp " + dp + "/*.tmp").c_str());
      if (st != -1) {
        EXPECT_EQ(st, 0) << ctx;
        break;
      }
      kills++;
    }
  fprintf(stderr, "log kill points: %d kills, %d left no log (in place)\n", kills, nolog);
  EXPECT_GE(kills, 6);
  zkt::setg("qvalue", 0);
  zkt::setg("L", 0);
}

}  // namespace
