// The writers of files (1: and 0: to a path, a descriptor or a log's
// handle, serialised values, wcol, wcq and their batches) under faults
// and kills: each system call of a write made to fail in turn (a full
// disk, the file-size limit, a short write, an interrupt) through the
// engine's own hook (wfn), writes in place that cannot be done by a
// replacement, the paths that are no plain file (the process's own
// streams, FIFOs, dangling links), and processes killed mid-write with
// and without a second writer of the same path.  Every place the engine
// or a host changes a file goes through those hooks or is listed, with
// why, in tests/wsites.txt: scripts/wsites.py (ctest: wsites) draws the
// places from what the build's objects link.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

struct Tmp : zkt::Scratch {
  // shm: in memory where the system has it (no disk waits, for the kills)
  explicit Tmp(bool shm = false) : Scratch("wflt", shm ? "/dev/shm" : nullptr) {}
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

struct WFault : ::testing::Test {
  void SetUp() override { boot_once(), mc(); }
  void TearDown() override { wfn = 0, wfle = 0, wfls = 0, wfnr = 0, wfcw = 0, wbig = 1u << 24, wpc = 1u << 26, mc(); }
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
// met; the writers in place run once more as on a file system that
// reserves no blocks, where the old bytes are kept to be put back.
TEST_F(WFault, EveryCallFails) {
  Watchdog w(120, "fault net");
  Tmp t(true);
  std::string dp = zkt::deep(t.d);
  ASSERT_FALSE(dp.empty());
  std::string f = t.f("f"), g = t.f("g"), lg = t.f("log"), fq = "\"" + f + "\"", gq = "\"" + g + "\"";
  std::string df = dp + "/f", dq = "\"" + df + "\"", dlg = dp + "/l";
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
    UJ big;           // wbig while it runs
    bool ip = false;  // writes in place
  };
  std::vector<Wr> ws = {
      {"1: path", W(fq + " 1:zkv"), {f}, false, 1u << 24},
      {"0: path", W(fq + " 0:(zkv;zkv)"), {f}, false, 1u << 24},
      {"serialised", W(fq + " 1:`ser (zkv;1 2)"), {f}, false, 1u << 24},
      {"1: descriptor", [&] { return ks(v1c(ai(fd), evn("zkv", nullptr, 0))); }, {f}, false, 1u << 24, true},
      {"1: log handle", W("zkh 1:zkv"), {lg}, false, 1u << 24},
      {"1: log handle in place", W("zkd 1:zkv"), {dlg}, false, 1u << 24, true},
      {"1: in place", W(dq + " 1:zkv"), {df}, false, 1u << 24, true},
      {"0: in place", W(dq + " 0:(zkv;zkv)"), {df}, false, 1u << 24, true},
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
    for (auto sz : sizes)
      for (int nr = 0; nr < 1 + wr.ip; nr++) {
      for (auto &p : {f, g, lg, df, dlg}) unlink(p.c_str());
      ASSERT_EQ(ev("`qlog \"" + lg + "\"; `qlog \"" + dlg + "\""), "::");
      ev("zkh::`qho \"" + lg + "\"; zkd::`qho \"" + dlg + "\"");
      fput(f, "");
      fd = open(f.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      V a = aCn(pat(sz.first, 1).data(), (U)sz.first), b = aCn(pat(sz.second, 2).data(), (U)sz.second);
      auto files = [&] {
        std::vector<std::string> r;
        for (auto &p : wr.files) r.push_back(fbytes(p));
        return r;
      };
      wbig = wr.big, wpc = 999, wfnr = (G)nr;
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
          } else if (wr.ip && !nr && k > (sz.second > sz.first ? 2u : 1u)) {
            // past the reservation and the bytes beyond the old end: only
            // what a kill there could leave, since reserved blocks do not
            // run out (the undo copy is made only where nothing is reserved)
            ok = r == "'io";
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
      // A full copy-on-write disk: the reservation succeeds, and the
      // writes stop at byte k of the new bytes; every writer fails 'io with
      // the old bytes whole, in place too (a batch: each target old or new).
      // (every stop for the writers in place, one for those that replace)
      for (UJ k : {(UJ)0, (UJ)1, (UJ)7, (UJ)8, (UJ)9, (UJ)4095, (UJ)sz.first / 2, (UJ)sz.second / 2,
                   (UJ)sz.second - 1})
        if (!nr && k < sz.second && (wr.ip || k == sz.second / 2)) {
          zkt::setg("zkv", _r(a));
          ASSERT_TRUE(wr.write().substr(0, 1) != "'" && files() == ob) << wr.n;
          zkt::setg("zkv", _r(b));
          wfh = 0, wfcw = 1, wfcb = k;
          std::string r = wr.write();
          wfcw = 0;
          auto now = files();
          bool ok = r == "'io";
          for (size_t i = 0; i < now.size(); i++) ok &= now[i] == ob[i] || (wr.batch && now[i] == nb[i]);
          EXPECT_TRUE(ok) << wr.n << " copy-on-write disk full at byte " << k << " sizes " << sz.first << "->"
                          << sz.second << ": " << r;
          bad += !ok;
          EXPECT_EQ(zkt::ntmp(t.d) + zkt::ntmp(dp), 0) << wr.n << " copy-on-write " << k;
          if (bad > 5) break;
        }
      wbig = 1u << 24, wpc = 1u << 26, wfnr = 0;
      mr(a), mr(b);
      close(fd);
      ev("`qhc zkh; `qhc zkd");
    }
  EXPECT_GT(fired, 100);
  zkt::setg("zkv", 0);
}

// The reproductions of writes in place that emptied their file: a file of
// its own in a directory the writing user may not write, under a
// file-size limit of 8 bytes (as root the child takes the "nobody" user,
// since root may write any directory), and a log written through its
// handle past the limit.  Each fails 'io with the old bytes whole, and a
// write that fits still lands.
TEST_F(WFault, InPlaceKeepsOldBytes) {
  Watchdog w(60, "in place");
  Tmp t;
  zkt::Who who;
  chmod(t.d.c_str(), 0755);
  std::string dir = t.f("ro"), f = dir + "/f", q = "\"" + f + "\"";
  mkdir(dir.c_str(), 0755);
  fput(f, "precious");
  ASSERT_EQ(chown(f.c_str(), who.u, who.g), 0);
  chmod(dir.c_str(), 0555);
  zkt::Kid k([&](const auto &) {
    tl.zkdiagq = 1;
    if (!who.drop()) return 255;
    int bad = 0;
    {
      zkt::FsizeCap cap(8);
      bad |= (ev(q + " 1:100000#\"n\"") != "'io") << 0;
      bad |= (ev(q + " 0:,100000#\"n\"") != "'io") << 1;
      bad |= (fget(f) != "precious") << 2;
    }
    bad |= (ev(q + " 1:\"kept\"") != "::") << 3;
    return bad;
  });
  EXPECT_EQ(k.wait(), 0);
  EXPECT_EQ(fget(f), "kept");
  std::string lg = t.f("log"), lq = "\"" + lg + "\"";
  ASSERT_EQ(ev("`qlog " + lq), "::");
  ASSERT_EQ(ev("zkh::`qho " + lq), "::");
  ASSERT_EQ(ev("zkh[(1;2)]"), "::");
  std::string old = fget(lg), r1, r2;
  {
    zkt::FsizeCap cap(old.size() + 100);
    r1 = ev("zkh 1:25000#\"z\"");
    r2 = ev("zkh 1:(" + std::to_string(old.size() + 50) + ")#\"y\"");
  }
  EXPECT_EQ(r1, "'io");
  EXPECT_EQ(r2, "::");
  EXPECT_EQ(fget(lg), std::string(old.size() + 50, 'y'));
  ev("`qhc zkh");
}

// A file system that refuses locks (ENOLCK: a network mount without its
// lock service; EOPNOTSUPP): every route that writes or replays a log
// through its lock fails 'io naming the lock, with every file as it was,
// whichever of its locks is refused first (the k-th: a handle that
// follows its log to a new file locks twice, a replay once per window);
// once it takes no more locks than are granted it does what it does with
// locks kept.  Appends and a whole write to a plain appending descriptor
// too: their bytes would otherwise cut or be cut by another appender's.
TEST_F(WFault, LockRefused) {
  Watchdog w(120, "refused locks");
  I dq0 = tl.zkdiagq;
  tl.zkdiagq = 1;
  Tmp t;
  std::string dp = zkt::deep(t.d);
  ASSERT_FALSE(dp.empty());
  std::string lg = t.f("log"), lq = "\"" + lg + "\"", dlg = dp + "/l", dq = "\"" + dlg + "\"", f = t.f("f");
  int fd = -1;
  struct C {
    std::string n, pre, src;  // pre runs with locks kept
    bool locks = true;        // false: no file to lock yet, made by a rename
  };
  std::vector<C> cs = {
      {"append", "", "H(3;\"four\")"},
      {"append, no reply", "", "(-H)(3;4)"},
      {"append of nothing (a cut)", "", "H[()]"},
      {"append after a torn one", "", "H(3;4)"},
      {"append to a replaced log", "`qlog " + lq, "H(3;4)"},
      {"reset", "", "`qlog " + lq},
      {"reset in place", "", "`qlog " + dq},
      {"reset of a new path", "", "`qlog \"" + t.f("new") + "\"", false},
      {"whole write", "", "H 1:\"abc\""},
      {"whole write of lines", "", "H 0:(\"a\";\"b\")"},
      {"whole write in place", "", "D 1:\"abc\""},
      {"whole write to a replaced log", "`qlog " + lq, "H 1:\"abc\""},
      {"whole write, appending descriptor", "", "FD 1:\"abc\""},
      {"replay", "", "-11!(-2;" + lq + ")"},
      {"replay of values", "", "-11!" + lq},
  };
  UJ keep = qrwin;
  qrwin = 16;  // a replay's window per value: a lock per read
  auto files = [&] { return std::vector<std::string>{fbytes(lg), fbytes(dlg), fbytes(f), fbytes(t.f("new"))}; };
  // The logs as each case finds them, its pre run: their files then.
  auto setup = [&](const C &c) {
    for (auto &p : {lg, dlg, t.f("new")}) unlink(p.c_str());
    EXPECT_EQ(ev("`qlog " + lq + "; `qlog " + dq + "; H::`qho " + lq + "; D::`qho " + dq +
                 "; H(1;\"two\"); D(1;2); qvalue:{x}"),
              "::");
    fput(f, "plain");
    fd = open(f.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    zkt::setg("FD", ai(fd));
    if (c.n == "append after a torn one") {
      std::string b = fget(lg);
      fput(lg, b + b.substr(8, 5));  // a killed append's first bytes
    }
    if (!c.pre.empty()) {
      EXPECT_NE(ev(c.pre).substr(0, 1), "'") << c.n;
    }
    return files();
  };
  auto done = [&] { close(fd), ev("`qhc H; `qhc D"); };
  int refused = 0, bad = 0;
  for (int e : {ENOLCK, EOPNOTSUPP})
    for (auto &c : cs) {
      setup(c);
      std::string r0 = ev(c.src);  // with locks kept
      auto nb = files();
      done();
      ASSERT_NE(r0.substr(0, 1), "'") << c.n << " " << etext();
      for (U k = 0; k < 12 && bad <= 5; k++) {
        auto old = setup(c);
        wfle = e, wfls = k;
        std::string r = ev(c.src), et = etext();
        wfle = 0, wfls = 0;
        auto now = files();
        done();
        std::string ctx = c.n + " errno " + std::to_string(e) + " from lock " + std::to_string(k) + ": " + r;
        if (r.substr(0, 1) != "'") {
          bool ok = r == r0 && now == nb && (k > 0 || !c.locks);
          EXPECT_TRUE(ok) << ctx;
          bad += !ok;
          break;
        }
        std::string m = std::string("the file's lock was refused (flock: ") + strerror(e) + ")";
        bool ok = r == "'io" && et.find(m) != std::string::npos && now == old;
        EXPECT_TRUE(ok) << ctx << "\n" << et;
        bad += !ok, refused++;
      }
    }
  qrwin = keep, tl.zkdiagq = dq0;
  zkt::setg("FD", 0), zkt::setg("qvalue", 0);
  EXPECT_GT(refused, 30);
  EXPECT_EQ(zkt::ntmp(t.d) + zkt::ntmp(dp), 0);
}

namespace {

// A mount at dir for one scope (root only); ok false when it cannot be had.
struct Mnt {
  std::string d;
  bool ok;
  Mnt(const char *src, const std::string &dir, const char *type, unsigned long fl, const char *opt)
      : d(dir), ok(!mount(src, dir.c_str(), type, fl, opt)) {}
  ~Mnt() {
    if (ok) umount2(d.c_str(), MNT_DETACH);
  }
};

}  // namespace

// A writable file whose temporary cannot take its name is written in
// place, as README says: a file bind-mounted over the path (the rename
// fails EBUSY) and a file system with no inode left for the temporary.
// Root only (mounts); skipped elsewhere.
TEST_F(WFault, InPlaceWhereNoTemporaryTakesItsName) {
  if (geteuid()) GTEST_SKIP() << "mounts need root";
  Tmp t;
  std::string src = t.f("src"), dst = t.f("dst"), q = "\"" + dst + "\"";
  fput(src, "bound"), fput(dst, "under");
  {
    Mnt m(src.c_str(), dst, nullptr, MS_BIND, nullptr);
    if (!m.ok) GTEST_SKIP() << "no bind mount here";
    EXPECT_EQ(ev(q + " 1:\"first\""), "::");
    EXPECT_EQ(fget(src), "first");
    EXPECT_EQ(ev(q + " 0:(,\"a\";,\"b\")"), "::");
    EXPECT_EQ(fget(src), "a\nb\n");
    EXPECT_EQ(zkt::ntmp(t.d), 0);
  }
  std::string ti = t.f("ti");
  mkdir(ti.c_str(), 0755);
  Mnt m("tmpfs", ti, "tmpfs", 0, "size=1m,nr_inodes=8");
  if (!m.ok) GTEST_SKIP() << "no tmpfs mount here";
  fput(ti + "/f", "old");
  int filled = 0;
  for (int i = 0; i < 16; i++) {
    int h = open((ti + "/fill" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (h < 0) break;
    close(h), filled++;
  }
  ASSERT_LT(filled, 16);  // out of inodes
  std::string fq = "\"" + ti + "/f\"";
  EXPECT_EQ(ev(fq + " 1:\"new\""), "::");
  EXPECT_EQ(fget(ti + "/f"), "new");
  EXPECT_EQ(ev("\"" + ti + "/none\" 1:\"new\""), "'io");  // a new file has nowhere to go
  EXPECT_EQ(zkt::ntmp(ti), 0);
}

// A full copy-on-write disk, for real: a btrfs image on a loop device
// (root, mkfs.btrfs and a loop device needed; skipped otherwise) filled
// but for a few MB.  A 40 MB file written in place (through a descriptor)
// and a 40-value log written whole through its handle both fail 'io with
// the old bytes whole; once room is freed the log takes an append, which
// replays after the 40.
TEST_F(WFault, FullCopyOnWriteDisk) {
  if (geteuid()) GTEST_SKIP() << "mounts need root";
  if (system("command -v mkfs.btrfs >/dev/null 2>&1")) GTEST_SKIP() << "no mkfs.btrfs";
  Watchdog w(120, "btrfs");
  Tmp t;
  std::string img = t.f("img"), mp = t.f("m");
  mkdir(mp.c_str(), 0755);
  if (system(("truncate -s 112M " + img + " && mkfs.btrfs -q -M " + img + " >/dev/null 2>&1").c_str()))
    GTEST_SKIP() << "mkfs.btrfs failed";
  if (system(("mount -o loop " + img + " " + mp + " 2>/dev/null").c_str())) GTEST_SKIP() << "no loop mount here";
  struct Um {
    std::string d;
    ~Um() { umount2(d.c_str(), MNT_DETACH); }
  } um{mp};
  std::string f = mp + "/f", lg = mp + "/log", fq = "\"" + f + "\"", lq = "\"" + lg + "\"";
  std::string old = pat(40u << 20, 1);
  fput(f, old);
  ASSERT_EQ(ev("`qlog " + lq + "; H::`qho " + lq + "; {H[,(x;1000000#\"v\")]}'!40; `qhc H"), "::");
  std::string olog = fget(lg);
  // fill the disk, then give back a few MB (a spare file made first: on a
  // full copy-on-write disk even a cut may need room): the writes below run
  // out part way
  std::string fill = mp + "/fill", spare = mp + "/spare";
  std::string mb(1u << 20, 'x');
  auto put = [&](const std::string &p, int most) {
    int h = open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    for (int i = 0; h >= 0 && i < most && write(h, mb.data(), mb.size()) == (ssize_t)mb.size(); i++) {
    }
    if (h >= 0) fsync(h), close(h);
  };
  put(spare, 6);
  put(fill, 1 << 20);
  unlink(spare.c_str());
  sync();
  int g = open(f.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(g, 0);
  zkt::setg("zkv", aCn(pat(40u << 20, 2).data(), 40u << 20));
  std::string r1 = ks(v1c(ai(g), evn("zkv", nullptr, 0)));
  close(g);
  EXPECT_EQ(r1, "'io");
  EXPECT_TRUE(fget(f) == old) << "in place on a full copy-on-write disk: the old bytes are not whole";
  zkt::setg("zkv", aCn(olog.data() + 8 + 1000, (U)(olog.size() - 8 - 1000)));
  std::string r2 = ev("H::`qho " + lq + "; H 1:(8#" + "1:" + lq + "),zkv,1000#\"w\"");
  EXPECT_EQ(r2, "'io");
  EXPECT_TRUE(fget(lg) == olog) << "a log written whole through its handle on a full disk: not the old log";
  unlink(fill.c_str());
  sync();
  EXPECT_EQ(ev("H[,`after]; `qhc H; N::0; qvalue:{N::N+1}; -11!" + lq), "41");
  zkt::setg("zkv", 0);
  zkt::setg("qvalue", 0);
  EXPECT_EQ(zkt::ntmp(mp), 0);
}

// A path that names one of the process's own streams is written as the
// stream: standard output redirected to a file (appending, as >> does,
// or not, as > does) keeps what it held and everything written to it
// around the write, in order, whether the path is /dev/stdout,
// /proc/self/fd/1, /dev/fd/1 or the file's own name.
TEST_F(WFault, OwnStreamPaths) {
  Tmp t;
  for (int app = 0; app < 2; app++) {
    std::string o = t.f("out" + std::to_string(app));
    fput(o, "earlier\n");
    zkt::Kid k([&](const auto &) {
      tl.zkdiagq = 1;
      int fd = open(o.c_str(), O_WRONLY | (app ? O_APPEND : 0));
      if (fd < 0 || dup2(fd, 1) < 0) return 255;
      if (!app) lseek(1, 0, SEEK_END);
      int bad = 0, i = 0;
      for (std::string p : std::vector<std::string>{"` ", "\"/dev/stdout\" ", "\"/proc/self/fd/1\" ", "\"/dev/fd/1\" ", "\"" + o + "\" ",
                            "`:/dev/stdout ", "` "}) {
        int k = i++;
        bad |= (ev(p + "1:\"" + std::to_string(k) + "\\n\"") != "::") << (k + 1);
      }
      bad |= (ev("\"/dev/stdout\" 0:(,\"a\";,\"b\")") != "::") << 10;
      return bad;
    });
    EXPECT_EQ(k.wait(), 0);
    EXPECT_EQ(fget(o), "earlier\n0\n1\n2\n3\n4\n5\n6\na\nb\n") << app;
  }
}

// 1: to a FIFO: no reader fails 'io at once (the bytes would reach
// nobody); a reader that takes 10 bytes and leaves fails the write 'io
// instead of holding it; a reader that stops reading fails it after the
// wait (lowered here); a reader that reads all gets every byte.  The
// FIFO stays a FIFO and the process is alive.
TEST_F(WFault, Fifo) {
  Watchdog w(60, "fifo");
  Tmp t;
  std::string p = t.f("p"), q = "\"" + p + "\"";
  ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ev(q + " 1:\"hello\""), "'io");
  EXPECT_EQ(ev(q + " 1:200000#\"a\""), "'io");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2 * zkt::busy());
  struct {
    long take;  // the bytes the reader takes before it leaves
    int hold;   // how long it holds the FIFO open after, in ms
    int wait;   // the writer's longest wait (fwto)
    const char *want;
  } cs[] = {{10, 0, 30000, "'io"}, {0, 1500, 300, "'io"}, {1L << 40, 0, 30000, "::"}};
  for (auto &c : cs) {
    std::string got;
    // opened before the write, without waiting for a writer
    int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    fcntl(fd, F_SETFL, 0);
    std::thread th([&] {
      char b[65536];
      long n = 0;
      while (n < c.take) {
        ssize_t r = read(fd, b, (size_t)std::min<long>(sizeof b, c.take - n));
        if (!r && !n) {  // no writer yet
          usleep(500);
          continue;
        }
        if (r <= 0) break;
        got.append(b, (size_t)r);
        n += r;
      }
      usleep(c.hold * 1000);
      close(fd);
    });
    fwto = c.wait;
    std::string r = ev(q + " 1:400000#\"b\"");
    fwto = 30000;
    th.join();
    EXPECT_EQ(r, c.want) << c.take;
    EXPECT_EQ(got, std::string(std::min<long>(c.take, 400000), 'b')) << c.take;
  }
  struct stat st;
  ASSERT_EQ(lstat(p.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Through a dangling link the file it names is made (relative and
// absolute targets, a chain of links), and the link stays; a target in a
// missing directory fails 'io with the link untouched.
TEST_F(WFault, DanglingLinks) {
  Tmp t;
  mkdir(t.f("sub").c_str(), 0755);
  struct {
    const char *link, *to, *file;  // file: where the bytes land ("" none)
  } cs[] = {
      {"d1", "sub/target", "sub/target"},
      {"d2", "<abs>sub/abs", "sub/abs"},
      {"d3", "d4", "sub/chain"},
      {"d4", "sub/chain", nullptr},
      {"d5", "nodir/x", ""},
  };
  for (auto &c : cs) {
    std::string to = c.to;
    if (!to.compare(0, 5, "<abs>")) to = t.f(to.substr(5));
    ASSERT_EQ(symlink(to.c_str(), t.f(c.link).c_str()), 0);
  }
  for (auto &c : cs) {
    if (!c.file) continue;
    for (int z = 0; z < 2; z++) {
      std::string r = ev("\"" + t.f(c.link) + "\" " + (z ? "0:,\"abc\"" : "1:\"abc\""));
      struct stat st;
      ASSERT_EQ(lstat(t.f(c.link).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.link;
      if (*c.file) {
        EXPECT_EQ(r, "::") << c.link;
        EXPECT_EQ(fget(t.f(c.file)), z ? "abc\n" : "abc") << c.link;
        unlink(t.f(c.file).c_str());
      } else {
        EXPECT_EQ(r, "'io") << c.link;
      }
    }
  }
  EXPECT_EQ(ev("`wcol (\"" + t.f("d1") + "\";1 2 3;-1;0);`rcol \"" + t.f("sub/target") + "\""), "1 2 3");
  EXPECT_EQ(zkt::ntmp(t.f("sub")), 0);
}

namespace {

// The value a killed writer's child writes as its i-th write: a header
// naming the child and the write, then a pattern, of a length that varies
// from write to write (up to 300 KB, so kills land inside writes).
std::string kv(int c, int i) {
  std::string h = "c" + std::to_string(c) + "i" + std::to_string(i) + ";";
  size_t n = 1000 + (size_t)((i * 7919u + c * 104729u) % 300000);
  return h + pat(n, (unsigned)(c * 1000 + i));
}

// The child and write a value's header names; false for no such header.
bool kvid(const std::string &s, int *c, int *i) { return sscanf(s.c_str(), "c%di%d;", c, i) == 2; }

}  // namespace

// Writers killed at random points (SIGKILL), alone and with a second
// process writing the same path: what each target holds afterwards is
// whole, and is the last write some writer was told succeeded, or the one
// it was killed in; a batch's targets each so (a kill between its renames
// may leave columns of two writes).  Seeded; a few seconds in all.
TEST_F(WFault, Kills) {
  Watchdog w(120, "kills");
  Tmp t(true);
  std::string f = t.f("f"), g = t.f("g"), fq = "\"" + f + "\"", gq = "\"" + g + "\"";
  struct Wr {
    const char *n;
    std::string write, read;  // read: the source that reads a target back (%s its path)
    bool batch;
  } ws[] = {
      {"1:", fq + " 1:zkv", "1:%s", false},
      {"0:", fq + " 0:,zkv", "-1_1:%s", false},
      {"serialised", fq + " 1:`ser zkv", "", false},
      {"wcol", "`wcol (" + fq + ";zkv;-1;0)", "`rcol %s", false},
      {"wcq", "`wcq (" + fq + ";zkv;-1;0)", "`rcol %s", false},
      {"batch", "`wcol ((" + fq + ";zkv;-1;0);(" + gq + ";zkv;-1;0))", "`rcol %s", true},
  };
  std::mt19937 rng(84);
  int trials = 0, midway = 0;
  for (auto &wr : ws)
    for (int two = 0; two < 2; two++)
      for (int k = 0; k < 5; k++) {
        std::string ctx = std::string(wr.n) + (two ? " two writers" : "") + " trial " + std::to_string(k);
        // every target starts as write 0 of child 9
        zkt::setg("zkv", aCn(kv(9, 0).data(), (U)kv(9, 0).size()));
        ASSERT_NE(ev(wr.write).substr(0, 1), "'") << ctx;
        int ak[2][2];
        std::vector<pid_t> kids;
        for (int c = 0; c <= two; c++) {
          ASSERT_EQ(pipe(ak[c]), 0);
          pid_t p = zkt::kfork();
          if (!p) {
            close(ak[c][0]);
            tl.zkdiagq = 1;
            // killed within 42 ms; the bound is for a parent that never kills
            for (int i = 1; i < 1 << 20; i++) {
              std::string v = kv(c, i);
              zkt::setg("zkv", aCn(v.data(), (U)v.size()));
              if (ev(wr.write).substr(0, 1) == "'") _exit(1);
              if (write(ak[c][1], &i, 4) != 4) _exit(2);
            }
            _exit(3);
          }
          close(ak[c][1]);
          kids.push_back(p);
        }
        usleep(2000 + rng() % 40000);
        for (pid_t p : kids) kill(p, SIGKILL);
        int last[2] = {0, 0};
        for (int c = 0; c <= two; c++) {
          int st;
          waitpid(kids[c], &st, 0);
          EXPECT_TRUE(WIFSIGNALED(st)) << ctx;  // never stopped by a failed write
          int i;
          while (read(ak[c][0], &i, 4) == 4) last[c] = i;
          close(ak[c][0]);
        }
        for (const std::string &p : wr.batch ? std::vector<std::string>{f, g} : std::vector<std::string>{f}) {
          char src[600];
          snprintf(src, sizeof src, wr.read.c_str(), ("\"" + p + "\"").c_str());
          std::string got;
          V x = *src ? evn(src, nullptr, 0) : des9(aCn(fget(p).data(), (U)fget(p).size()));
          if (x && tp(x) == tCHR) got.assign(PC(x), nx(x));
          if (x) mr(x);
          int c = -1, i = -1;
          bool ok = kvid(got, &c, &i);
          ok = ok && got == kv(c, i);
          if (ok && c == 9) ok = i == 0 && !last[0] && !last[1];
          else if (ok) ok = c <= two && (i == last[c] || i == last[c] + 1);
          EXPECT_TRUE(ok) << ctx << " " << p << ": read c" << c << " i" << i << " of " << got.size()
                          << " bytes; acknowledged " << last[0] << " " << last[1];
          midway += ok && c != 9 && i == last[c] + 1;
        }
        trials++;
        (void)!system(("rm -f " + t.d + "/*.tmp").c_str());
      }
  zkt::setg("zkv", 0);
  EXPECT_EQ(trials, 60);
  printf("kill trials %d, killed after a rename before its acknowledgement %d\n", trials, midway);
}
