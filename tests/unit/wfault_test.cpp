// The writers of files (1: and 0: to a path, a descriptor or a log's
// handle, serialised values, wcol, wcq and their batches) under faults
// and kills: each system call of a write made to fail in turn (a full
// disk, the file-size limit, a short write, an interrupt) through the
// engine's own hook (wfn), writes in place that cannot be done by a
// replacement, the paths that are no plain file (the process's own
// streams, FIFOs, dangling links), and processes killed mid-write with
// and without a second writer of the same path.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capi/capi.h"
#include "eval/eval.h"
#include "io/io.h"
#include "testutil.h"

using namespace zk;
using zkt::etext;

namespace {

using zkt::ks;
std::string ev(const std::string &src) { return ks(evn(src.c_str(), nullptr, 0)); }

struct Tmp {
  std::string d;
  Tmp() {
    char t[] = "/tmp/zk_wfltXXXXXX";
    d = mkdtemp(t);
  }
  ~Tmp() { (void)!system(("chmod -R u+w " + d + " 2>/dev/null; rm -rf " + d).c_str()); }
  std::string f(const std::string &n) const { return d + "/" + n; }
};

// A file's bytes, "<none>" when it is missing.
std::string fbytes(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) ? "<none>" : fget(p);
}

// The bytes 0..n-1 of a pattern of seed s, so that two writes of equal
// length still differ everywhere and a torn file shows.
std::string pat(size_t n, unsigned s) {
  std::string r(n, 0);
  for (size_t i = 0; i < n; i++) r[i] = (char)('a' + (i * 7 + s * 13 + i / 4096) % 26);
  return r;
}

// A directory whose path leaves room for a file name of a few bytes and
// no more: no temporary fits beside a file in it, so a write there is
// done in place.
std::string deep(const std::string &base) {
  std::string d = base;
  std::string part(200, 'd');
  while (d.size() + 201 < 4096 - 10) {
    d += "/" + part;
    if (mkdir(d.c_str(), 0755) && errno != EEXIST) return "";
  }
  size_t k = 4096 - 10 - d.size() - 2;
  d += "/" + std::string(k, 'e');
  if (mkdir(d.c_str(), 0755) && errno != EEXIST) return "";
  return d;
}

struct WFault : ::testing::Test {
  void SetUp() override { boot_once(), mc(); }
  void TearDown() override { wfn = 0, wbig = 1u << 24, wpc = 1u << 26, mc(); }
};

}  // namespace

// The net: every writer, every fault, at every one of the write's system
// calls in turn (until a write runs through without reaching the fault).
// A full disk or the file-size limit fails the write 'io with every
// target's old bytes whole and no temporary left; an interrupt or a short
// write is taken in its stride and the new bytes land whole.  A batch
// fails with each target old or new, whole, and all old when the fault
// comes before its first rename.  Old and new bytes differ in length both
// ways, so an in-place write that grows and one that shrinks are both
// met.
TEST_F(WFault, EveryCallFails) {
  Watchdog w(120, "fault net");
  Tmp t;
  std::string dp = deep(t.d);
  ASSERT_FALSE(dp.empty());
  std::string f = t.f("f"), g = t.f("g"), lg = t.f("log"), fq = "\"" + f + "\"", gq = "\"" + g + "\"";
  std::string df = dp + "/f", dq = "\"" + df + "\"";
  // the route in place is taken there: the file keeps its inode
  fput(df, "x");
  struct stat s0, s1;
  stat(df.c_str(), &s0);
  ASSERT_EQ(ev(dq + " 1:\"yz\""), "::");
  stat(df.c_str(), &s1);
  ASSERT_EQ(s0.st_ino, s1.st_ino);
  ASSERT_EQ(fget(df), "yz");
  int fd = -1;
  auto W = [](const std::string &s) { return [s] { return ev(s); }; };
  struct Wr {
    std::string n;
    std::function<std::string()> write;  // writes zkv to the targets
    std::vector<std::string> files;
    bool batch;
    UJ big;  // wbig while it runs
  };
  std::vector<Wr> ws = {
      {"1: path", W(fq + " 1:zkv"), {f}, false, 1u << 24},
      {"0: path", W(fq + " 0:(zkv;zkv)"), {f}, false, 1u << 24},
      {"serialised", W(fq + " 1:`ser (zkv;1 2)"), {f}, false, 1u << 24},
      {"1: descriptor", [&] { return ks(v1c(ai(fd), evn("zkv", nullptr, 0))); }, {f}, false, 1u << 24},
      {"1: log handle", W("zkh 1:zkv"), {lg}, false, 1u << 24},
      {"1: in place", W(dq + " 1:zkv"), {df}, false, 1u << 24},
      {"0: in place", W(dq + " 0:(zkv;zkv)"), {df}, false, 1u << 24},
      {"wcol", W("`wcol (" + fq + ";zkv;-1;0)"), {f}, false, 1u << 24},
      {"wcol large", W("`wcol (" + fq + ";zkv;-1;0)"), {f}, false, 256},
      {"wcol serialised", W("`wcol (" + fq + ";(zkv;`a);-1;0)"), {f}, false, 1u << 24},
      {"wcq", W("`wcq (" + fq + ";zkv;-1;0)"), {f}, false, 1u << 24},
      {"batch", W("`wcol ((" + fq + ";zkv;-1;0);(" + gq + ";zkv;-1;0))"), {f, g}, true, 1u << 24},
      {"wcq batch", W("`wcq ((" + fq + ";zkv;-1;0);(" + gq + ";zkv;-1;0))"), {f, g}, true, 256},
  };
  const int errs[] = {ENOSPC, EFBIG, EINTR, 0};
  const std::pair<size_t, size_t> sizes[] = {{3000, 70000}, {70000, 3000}};
  int fired = 0, bad = 0;
  for (auto &wr : ws)
    for (auto sz : sizes) {
      for (auto &p : {f, g, lg, df}) unlink(p.c_str());
      ASSERT_EQ(ev("`qlog \"" + lg + "\""), "::");
      ev("zkh::`qho \"" + lg + "\"");
      fput(f, "");
      fd = open(f.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      V a = aCn(pat(sz.first, 1).data(), (U)sz.first), b = aCn(pat(sz.second, 2).data(), (U)sz.second);
      auto files = [&] {
        std::vector<std::string> r;
        for (auto &p : wr.files) r.push_back(fbytes(p));
        return r;
      };
      wbig = wr.big, wpc = 999;
      zkt::setg("zkv", _r(b));
      ASSERT_NE(wr.write().substr(0, 1), "'") << wr.n << " " << etext();
      auto nb = files();
      zkt::setg("zkv", _r(a));
      ASSERT_NE(wr.write().substr(0, 1), "'") << wr.n << " " << etext();
      auto ob = files();
      for (int e : errs)
        for (U k = 1; k < 400; k++) {
          zkt::setg("zkv", _r(a));
          std::string r0 = wr.write();
          ASSERT_TRUE(files() == ob) << wr.n << " reset " << r0;
          zkt::setg("zkv", _r(b));
          wfh = 0, wfe = e, wfn = k;
          std::string r = wr.write();
          wfn = 0;
          auto now = files();
          std::string ctx = wr.n + " errno " + std::to_string(e) + " call " + std::to_string(k) + " sizes " +
                            std::to_string(sz.first) + "->" + std::to_string(sz.second) + ": " + r;
          bool ok;
          if (!wfh || e == EINTR || !e) {
            ok = r.substr(0, 1) != "'" && now == nb;
          } else if (!wr.batch) {
            ok = r == "'io" && now == ob;
          } else {
            ok = r == "'io";
            bool allold = now == ob;
            for (size_t i = 0; i < now.size(); i++) ok &= now[i] == ob[i] || now[i] == nb[i];
            // the renames are the last calls: a fault before them moves nothing
            ok &= allold || now[0] == nb[0];
          }
          EXPECT_TRUE(ok) << ctx;
          bad += !ok;
          EXPECT_EQ(zkt::ntmp(t.d) + zkt::ntmp(dp), 0) << ctx;
          fired += wfh;
          if (!wfh || bad > 5) break;
        }
      wbig = 1u << 24, wpc = 1u << 26;
      mr(a), mr(b);
      close(fd);
      ev("`qhc zkh");
    }
  EXPECT_GT(fired, 100);
  zkt::setg("zkv", 0);
}
