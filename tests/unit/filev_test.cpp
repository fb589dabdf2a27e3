// File, socket and process verbs (0: 1: 2: x) and the small system
// builtins that need files, threads, processes or an outside judge.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <grp.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>

#include "capi/capi.h"
#include "core/alloc.h"
#include "eval/eval.h"
#include "io/hex.h"
#include "io/io.h"
#include "list/list.h"
#include "testutil.h"

using namespace zk;
using zkt::etext;

namespace {

using zkt::ks;
std::string ev(const std::string &src) { return ks(evn(src.c_str(), nullptr, 0)); }
V evv(const char *s) { return evn(s, nullptr, 0); }

struct Tmp : zkt::Scratch {
  Tmp() : Scratch("filev") {}
};

int nfds() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (readdir(d)) n++;
  closedir(d);
  return n;
}
V cv(const std::string &s) { return aCn(s.data(), (U)s.size()); }

struct FileV : ::testing::Test {
  void SetUp() override { boot_once(); }
};

}  // namespace

TEST_F(FileV, ReadEdges) {
  Tmp t;
  fput(t.f("ten"), "0123456789");
  fput(t.f("ab"), "a\nb\n");
  fput(t.f("ab2"), "a\nb");
  std::string q = "\"" + t.d + "/";
  struct {
    std::string src, want;
  } cs[] = {
      {"1:(" + q + "ten\";4 100)", "\"456789\""},
      {"1:(" + q + "ten\";20 100)", "\"\""},
      {"1:(" + q + "ten\";2 3)", "\"234\""},
      {"1:(" + q + "ten\";-1 3)", "'io"},
      {"1:(" + q + "ten\";1 2 3)", "'length"},
      {"1:(" + q + "ten\";4;5)", "'length"},
      {"1:(" + q + "ten\";1.0 2.0)", "'type"},
      {"0:" + q + "ab\"", "(,\"a\";,\"b\")"},
      {"0:" + q + "ab2\"", "(,\"a\";,\"b\")"},
      {"1:" + q + "none\"", "'io"},
      {"1:`:" + t.d + "/ten", "\"0123456789\""},
      {"1:(" + q + "\";1 2)", "'nyi"},
      {"1:\"host:80\"", "'domain"},
      {"1:\":80\"", "'domain"},
      {"1:\"1.2.3:80\"", "'domain"},
      {"1:1.5", "'type"},
      {"2:1", "'nyi"},
      {"1:\"a\\000b\"", "'domain"},
  };
  for (auto &c : cs) EXPECT_EQ(ev(c.src), c.want) << c.src;
  // A directory lists its entries, "." and ".." included.
  V d = evv(("1:" + q + "\"").c_str());
  ASSERT_TRUE(d);
  std::string s(PC(d), nx(d));
  mr(d);
  for (const char *n : {".\n", "..\n", "ten\n", "ab\n"}) EXPECT_NE(s.find(n), std::string::npos) << n;
  // A size-0 /proc file reads as a stream to its end.
  V p = evv("1:\"/proc/self/status\"");
  ASSERT_TRUE(p);
  EXPECT_GT(nx(p), 100u);
  mr(p);
}

TEST_F(FileV, ReadMapsLargeFiles) {
  Tmp t;
  std::string big(100000, 0);
  for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 7 + 3);
  fput(t.f("big"), big);
  U r0 = nreg;
  V x = fr(cv(t.f("big")), 0, ~0ull);
  ASSERT_TRUE(x);
  EXPECT_EQ(hd(x)->cls, 0);  // shares the file's pages
  EXPECT_EQ(std::string(PC(x), nx(x)), big);
  EXPECT_EQ(nreg, r0 + 1);
  P(x)[0] ^= 1;  // copy-on-write: the file stays as it was
  EXPECT_EQ(fget(t.f("big")), big);
  mr(x);
  mc();
  EXPECT_EQ(nreg, r0);
  // An offset off the page grain falls back to positional reads.
  V y = fr(cv(t.f("big")), 5, 70000);
  ASSERT_TRUE(y);
  EXPECT_EQ(std::string(PC(y), nx(y)), big.substr(5, 70000));
  mr(y);
  mc();
  EXPECT_EQ(nreg, r0);
}

// Mapped reads reuse the header pages of released mappings: every size
// against the page grain (the 64 bytes past the count inside the file's
// last page, crossing out of it, or wholly past it), a slot reused for a
// smaller file after its last user wrote past the count and into its
// pages, a larger file after a smaller one, an aligned offset, and more
// mappings alive at once than slots are kept.
TEST_F(FileV, ReadMapsReuseSlots) {
  Tmp t;
  UJ z = pg;
  struct Case {
    UJ size, off;
  } cs[] = {{16 * z, 0},      {16 * z + 100, 0}, {16 * z + z - 10, 0}, {16 * z + z - 64, 0},
            {40 * z - 1, 0},  {17 * z, 0},       {20 * z, 2 * z},     {16 * z + 1, 0},
            {64 * z + 7, 0}};
  U r0 = nreg;
  for (int round = 0; round < 2; round++)
    for (const Case &c : cs) {
      std::string b(c.size, 0), f = t.f("m");
      for (size_t i = 0; i < b.size(); i++) b[i] = (char)(i * 13 + c.size + round);
      fput(f, b);
      UJ n = c.size - c.off;
      V x = fr(cv(f), (J)c.off, ~0ull);
      ASSERT_TRUE(x) << c.size;
      EXPECT_EQ(hd(x)->cls, 0) << c.size;
      ASSERT_EQ(nx(x), n) << c.size;
      EXPECT_EQ(std::string(PC(x), n), b.substr(c.off)) << c.size;
      for (UJ i = n; i < n + 64; i++) ASSERT_EQ(P(x)[i], 0) << c.size << " byte " << i;
      memset(P(x), 0x5a, 64);  // copy-on-write pages and the room past the count
      x = aa((U)(n + 64), x);
      EXPECT_EQ(hd(x)->cls, 0) << c.size;  // grew in place
      memset(P(x) + n, 0x77, 64);
      EXPECT_EQ(fget(f), b) << c.size;
      mr(x);
      mc();
      EXPECT_EQ(nreg, r0) << c.size;
      EXPECT_EQ(fget(f), b) << c.size;
    }
  std::vector<V> xs;
  for (int i = 0; i < 7; i++) {
    std::string b((size_t)(70000 + i * 5000), (char)('a' + i)), f = t.f(("k" + std::to_string(i)).c_str());
    fput(f, b);
    xs.push_back(fr(cv(f), 0, ~0ull));
    ASSERT_TRUE(xs.back());
  }
  for (int i = 0; i < 7; i++) {
    EXPECT_EQ(nx(xs[i]), 70000u + i * 5000u);
    EXPECT_EQ(std::string(PC(xs[i]), nx(xs[i])), std::string(nx(xs[i]), (char)('a' + i)));
    mr(xs[i]);
  }
  mc();
  EXPECT_EQ(nreg, r0);
}

// A file written over while a mapping of it lives: the mapping keeps the
// bytes it was read with (the file's pages would show the new bytes, and
// past a shortened end would fault), whether the writer is 1:, 0:, the
// log's reset or the mapping itself written back to its own file; a
// column written to the path whose "<path>.tmp" it is leaves it alone;
// and whether the mapping is a 1: read or a column's data.
TEST_F(FileV, RewriteWhileMapped) {
  Tmp t;
  std::string f = t.f("r.tmp"), q = "\"" + f + "\"", b(300000, 0);
  for (size_t i = 0; i < b.size(); i++) b[i] = (char)(i * 11 + 1);
  std::string col(4096, 0);  // b as a column of chars
  UJ n = b.size();
  memcpy(&col[0], "ZKBC\1\0\x09\0", 8), memcpy(&col[8], &n, 8), memcpy(&col[16], &n, 8);
  col += b;
  struct Case {
    std::function<V(V)> write;  // consumes the mapping
    std::string file;           // the file after it
  } cs[] = {
      {[&](V x) { return mr(x), evv((q + " 1:\"ab\"").c_str()); }, "ab"},
      {[&](V x) { return mr(x), evv((q + " 0:\"ab\"").c_str()); }, "ab\n"},
      {[&](V x) { return mr(x), qlog(cv(f)); }, std::string("\xff\1\0\0\0\0\0\0", 8)},
      {[&](V x) { return v1c(cv(f), x); }, ""},
      {[&](V x) { return mr(x), evv(("`wcol (\"" + t.f("r") + "\";\"ab\";-1;0)").c_str()); }, "<kept>"},
  };
  for (int colm = 0; colm < 2; colm++)
    for (const Case &c : cs) {
      fput(f, colm ? col : b);
      V x = colm ? rcol(cv(f)) : fr(cv(f), 0, ~0ull);
      ASSERT_TRUE(x);
      EXPECT_EQ(hd(x)->cls, 0);
      P(x)[70000] = 'Q';  // one page of its own already
      x = aa((U)b.size() + 3, x);  // grown in place into the file's last page
      EXPECT_EQ(hd(x)->cls, 0);
      memcpy(P(x) + b.size(), "xyz", 3);
      std::string want = b + "xyz";
      want[70000] = 'Q';
      V r = c.write(_r(x));
      ASSERT_TRUE(r) << c.file;
      mr(r);
      EXPECT_TRUE(fget(f) == (c.file.empty() ? want : c.file == "<kept>" ? (colm ? col : b) : c.file)) << c.file;
      ASSERT_EQ(nx(x), want.size());
      EXPECT_EQ(std::string(PC(x), nx(x)), want) << c.file << " column " << colm;
      mr(x);
      mc();
    }
}

TEST_F(FileV, Writes) {
  Tmp t;
  std::string f = t.f("w"), q = "\"" + f + "\"";
  fput(f, "0123456789");
  EXPECT_EQ(ev(q + " 1:\"abc\""), "::");
  EXPECT_EQ(fget(f), "abc");
  EXPECT_EQ(ev(q + " 1:\"\""), "::");
  EXPECT_EQ(fget(f), "");
  EXPECT_EQ(ev(q + " 0:(,\"a\";,\"b\")"), "::");
  EXPECT_EQ(fget(f), "a\nb\n");
  EXPECT_EQ(ev(q + " 0:\"xy\""), "::");
  EXPECT_EQ(fget(f), "xy\n");
  EXPECT_EQ(ev("`:" + f + " 1:\"kk\""), "::");
  EXPECT_EQ(fget(f), "kk");
  EXPECT_EQ(ev(q + " 1:1 2"), "'type");
  EXPECT_EQ(ev(q + " 0:(,\"a\";1)"), "'type");
  EXPECT_EQ(ev(q + " 0:1"), "'type");
  EXPECT_EQ(ev("(1.5) 1:\"ab\""), "'type");
  EXPECT_EQ(ev("\"" + t.d + "/no/such\" 1:\"ab\""), "'io");
  int fds = nfds();
  fails_leak_nothing(evv, {("\"" + t.d + "/no/such\" 1:\"ab\"").c_str(), "1:\"/no/such\"",
                           "\"host:1\" 1:\"ab\"", "`x (,\"/no/such\";1000000#\"a\")"});
  EXPECT_EQ(nfds(), fds);
}

// A file is replaced whole through a temporary of the write's own: a
// write that fails part way (the file-size limit, EFBIG) leaves the old
// bytes and no temporary; the mode is kept, a link keeps pointing at the
// file it named, a file or link named "<path>.tmp" is neither removed
// nor written through, and a FIFO is still written in place.
TEST_F(FileV, WritesReplaceWhole) {
  Watchdog w(60, "replace whole");
  Tmp t;
  std::string f = t.f("w"), q = "\"" + f + "\"", old(5000, 'o');
  auto tmps = [&] { return zkt::ntmp(t.d) != 0; };
  fput(f, old);
  std::string e1, e0;
  {
    zkt::FsizeCap cap(1 << 20);
    ASSERT_TRUE(cap.ok);
    e1 = ev(q + " 1:2000000#\"z\""), e0 = ev(q + " 0:(\"ab\";2000000#\"z\")");
  }
  EXPECT_EQ(e1, "'io");
  EXPECT_EQ(e0, "'io");
  EXPECT_EQ(fget(f), old);
  EXPECT_FALSE(tmps());
  // the mode survives the rename; a new file gets the usual one
  chmod(f.c_str(), 0604);
  EXPECT_EQ(ev(q + " 1:\"new\""), "::");
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(fget(f), "new");
  EXPECT_FALSE(tmps());
  // through a link: the file it names changes, the link stays a link
  std::string l = t.f("l");
  ASSERT_EQ(symlink(f.c_str(), l.c_str()), 0);
  EXPECT_EQ(ev("\"" + l + "\" 0:\"via\""), "::");
  EXPECT_EQ(fget(f), "via\n");
  ASSERT_EQ(lstat(l.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // "<path>.tmp" belongs to someone else: a link there is not followed
  // and stays, a plain file keeps its bytes, and each can be read after
  std::string v = t.f("victim");
  fput(v, "keep");
  ASSERT_EQ(symlink(v.c_str(), (f + ".tmp").c_str()), 0);
  EXPECT_EQ(ev(q + " 1:,\"x\""), "::");
  EXPECT_EQ(fget(v), "keep");
  EXPECT_EQ(fget(f), "x");
  ASSERT_EQ(lstat((f + ".tmp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  unlink((f + ".tmp").c_str());
  fput(f + ".tmp", "user's own");
  EXPECT_EQ(ev(q + " 0:,\"y\""), "::");
  EXPECT_EQ(fget(f), "y\n");
  EXPECT_EQ(ev("1:" + q.substr(0, q.size() - 1) + ".tmp\""), "\"user's own\"");
  EXPECT_FALSE(tmps());
  // a FIFO is written in place, and stays a FIFO
  std::string p = t.f("fifo");
  ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
  int rd = open(p.c_str(), O_RDONLY | O_NONBLOCK);  // held open, so the bytes wait in the pipe
  ASSERT_GE(rd, 0);
  EXPECT_EQ(ev("\"" + p + "\" 1:\"piped\""), "::");
  char b[64];
  ssize_t n = read(rd, b, sizeof b);
  close(rd);
  EXPECT_EQ(std::string(b, n > 0 ? (size_t)n : 0), "piped");
  ASSERT_EQ(lstat(p.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_NE(access((p + ".tmp").c_str(), F_OK), 0);
}

// Two processes write one path at once, one of them failing every time
// under a file-size limit, through 0: and 1: alike: the other's writes all
// succeed, every read of the path finds a whole copy of one of them, and
// no temporary is left.
TEST_F(FileV, TwoWritersOnePath) {
  Watchdog w(60, "two writers");
  Tmp t;
  std::string f = t.f("p"), q = "\"" + f + "\"";
  const int N = 100000, K = 40;
  fput(f, std::string(N, 'a'));
  zkt::Kid bad([&](const auto &more) {
    tl.zkdiagq = 1;
    zkt::FsizeCap cap(3 * N);
    int n = 0;
    for (; more() || n < 4; n++)
      if (ev(q + (n & 1 ? " 0:(\"z\";" : " 1:(") + std::to_string(6 * N) + "#\"z\")") != "'io") return 1;
    return 0;
  });
  zkt::Kid good([&](const auto &) {
    tl.zkdiagq = 1;
    for (int k = 0; k < K; k++)
      if (ev(q + " 1:" + std::to_string(N) + "#\"" + (char)('b' + k % 24) + "\"") != "::") return 1;
    return 0;
  });
  int reads = 0, torn = 0;
  while (good.running()) {
    std::string s = fget(f);
    reads++;
    torn += s.size() != (size_t)N || s[0] == 'z' || s.find_first_not_of(s[0]) != std::string::npos;
  }
  EXPECT_EQ(good.wait(), 0);
  EXPECT_EQ(bad.wait(), 0);
  EXPECT_EQ(torn, 0) << reads << " reads";
  EXPECT_EQ(fget(f), std::string(N, (char)('b' + (K - 1) % 24)));
  EXPECT_EQ(zkt::ntmp(t.d), 0);
}

// 1: replaces only a file its user may write, keeps its owner, mode and
// inode where a replacement could not keep them, and writes in place in
// a directory the user may not write.  Run by an ordinary user: as root
// the child takes the "nobody" user (root may write anything), and the
// cases of another user's files need root to set up.
TEST_F(FileV, WriteProtection) {
  Watchdog w(60, "write protection");
  Tmp t;
  zkt::Who who;
  bool root = who.root;
  uid_t u = who.u;
  gid_t g = who.g;
  chmod(t.d.c_str(), 0755);
  struct Case {
    const char *file;
    int mode;
    bool mine;  // owned by the writing user, else by root
    const char *res, *after;
    bool same;  // the file keeps its inode
  } cs[] = {
      {"w/ro", 0444, true, "'io", "old", true},      {"w/own", 0640, true, "::", "new", false},
      {"r/inplace", 0600, true, "::", "new", true},  {"r/none", -1, true, "'io", "<none>", false},
      {"w/other", 0644, false, "'io", "old", true},  {"w/shared", 0666, false, "::", "new", true},
  };
  mkdir(t.f("w").c_str(), 0755), mkdir(t.f("r").c_str(), 0555);
  for (const char *d : {"w", "r"}) ASSERT_EQ(chown(t.f(d).c_str(), u, g), 0);
  struct stat st0[6];
  for (int i = 0; i < 6; i++) {
    const Case &c = cs[i];
    std::string p = t.f(c.file);
    if (c.mode < 0) continue;
    fput(p, "old");
    chmod(p.c_str(), c.mode);
    if (c.mine) {
      ASSERT_EQ(chown(p.c_str(), u, g), 0);
    }
    stat(p.c_str(), &st0[i]);
  }
  zkt::Kid k([&](const auto &) {
    tl.zkdiagq = 1;
    if (!who.drop()) return 255;
    int bad = 0;
    for (int i = 0; i < 6; i++)
      if ((root || cs[i].mine) && ev("\"" + t.f(cs[i].file) + "\" 1:\"new\"") != cs[i].res) bad |= 1 << i;
    return bad;
  });
  EXPECT_EQ(k.wait(), 0);
  for (int i = 0; i < 6; i++) {
    const Case &c = cs[i];
    if (!root && !c.mine) continue;
    std::string p = t.f(c.file);
    EXPECT_EQ(fget(p), c.after) << c.file;
    struct stat st;
    if (c.mode < 0 || stat(p.c_str(), &st)) continue;
    EXPECT_EQ(st.st_mode & 07777, (unsigned)c.mode) << c.file;
    EXPECT_EQ(st.st_uid, st0[i].st_uid) << c.file;
    EXPECT_EQ(st.st_gid, st0[i].st_gid) << c.file;
    EXPECT_EQ(st.st_ino == st0[i].st_ino, c.same) << c.file;
  }
  EXPECT_EQ(zkt::ntmp(t.f("w")), 0);
}

// The empty symbol writes to standard output, feeding the ring while the
// panel captures; checked through a pipe in place of descriptor 1.
TEST_F(FileV, StandardOutput) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  fflush(stdout);
  int keep = dup(1);
  dup2(p[1], 1);
  V r = evv("` 1:\"hey\"");
  dup2(keep, 1);
  close(keep), close(p[1]);
  char b[16] = {};
  EXPECT_EQ(read(p[0], b, sizeof b), 3);
  close(p[0]);
  EXPECT_EQ(std::string(b), "hey");
  EXPECT_EQ(r, GNULL);
}

TEST_F(FileV, SocketWrite) {
  Watchdog w(60, "socket write");
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(ls, (sockaddr *)&a, sizeof a), 0);
  socklen_t al = sizeof a;
  getsockname(ls, (sockaddr *)&a, &al);
  listen(ls, 1);
  std::string got;
  std::thread th([&] {
    int c = accept(ls, nullptr, nullptr);
    char b[64];
    ssize_t n;
    while ((n = read(c, b, sizeof b)) > 0) got.append(b, (size_t)n);
    close(c);
  });
  std::string src = "\"127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "\" 1:\"over tcp\"";
  EXPECT_EQ(ev(src), "::");
  th.join();
  close(ls);
  EXPECT_EQ(got, "over tcp");
  EXPECT_EQ(ev("\"127.0.0.1:1\" 1:\"ab\""), "'io");
}

// A FIFO is read to its end, across short reads.
TEST_F(FileV, Fifo) {
  Watchdog w(60, "fifo");
  Tmp t;
  std::string f = t.f("p");
  ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
  std::thread th([&] {
    int fd = open(f.c_str(), O_WRONLY);
    for (int i = 0; i < 3; i++) {
      (void)!write(fd, "abc", 3);
      usleep(20000);
    }
    close(fd);
  });
  V x = fr(cv(f), 0, ~0ull);
  th.join();
  ASSERT_TRUE(x);
  EXPECT_EQ(std::string(PC(x), nx(x)), "abcabcabc");
  mr(x);
}

TEST_F(FileV, BrokenPipeFails) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  V r = v1c(ai(p[1]), aCz("abc"));
  EXPECT_FALSE(r);
  EXPECT_EQ(etext().substr(0, 3), "'io");
  close(p[1]);
  sigset_t s;
  sigpending(&s);
  EXPECT_FALSE(sigismember(&s, SIGPIPE));  // consumed, not left pending
}

static std::atomic<long> ticks;
static void tick(int) { ticks++; }

// A handler without SA_RESTART fires each millisecond while the writer is
// blocked on a slow pipe: every byte still arrives.
TEST_F(FileV, WriteRetriesInterrupts) {
  Watchdog w(120, "interrupted write");
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const size_t N = 10u << 20;
  size_t got = 0;
  UJ sum = 0;
  std::thread rd([&] {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &s, nullptr);  // the handler runs on the writer
    char b[8192];
    ssize_t n;
    int i = 0;
    while ((n = read(p[0], b, sizeof b)) > 0) {
      for (ssize_t j = 0; j < n; j++) sum += (G)b[j];
      got += (size_t)n;
      if (++i % 64 == 0) usleep(1000);
    }
  });
  struct sigaction sa {}, old{};
  sa.sa_handler = tick;
  sigaction(SIGALRM, &sa, &old);
  itimerval it{{0, 1000}, {0, 1000}}, off{};
  setitimer(ITIMER_REAL, &it, nullptr);
  V y = an((U)N, tCHR);
  UJ want = 0;
  for (size_t i = 0; i < N; i++) P(y)[i] = (G)(i * 31), want += (G)(i * 31);
  V r = v1c(ai(p[1]), y);
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  close(p[1]);
  rd.join();
  close(p[0]);
  EXPECT_EQ(r, GNULL);
  EXPECT_EQ(got, N);
  EXPECT_EQ(sum, want);
  EXPECT_GT(ticks.load(), 0);
}

// ---- x ----

TEST_F(FileV, Program) {
  Watchdog w(120, "x");
  EXPECT_EQ(ev("`x (,\"/bin/cat\";\"hi\")"), "\"hi\"");
  EXPECT_EQ(ev("`x (,\"/no/such\";\"\")"), "\"\"");
  EXPECT_EQ(ev("`x (\"/bin/cat\";\"hi\")"), "'domain");
  EXPECT_EQ(ev("`x (();\"hi\")"), "'domain");
  EXPECT_EQ(ev("`x (,\"/bin/cat\";1)"), "'domain");
  EXPECT_EQ(ev("`x 1"), "'type");
  EXPECT_EQ(ev("`x (,\"/bin/c\\000at\";\"\")"), "'domain");
  EXPECT_EQ(ev("`x ((\"/bin/echo\";,\"a\";,\"b\");\"\")"), "\"a b\\n\"");
  // A host ignoring the file-size signal does not pass that on.
  auto was = signal(SIGXFSZ, SIG_IGN);
  std::string ig = ev("`x ((\"/bin/grep\";\"SigIgn\";\"/proc/self/status\");\"\")");
  signal(SIGXFSZ, was);
  ASSERT_EQ(ig.substr(0, 10), "\"SigIgn:\\t") << ig;
  EXPECT_EQ((strtoull(ig.c_str() + 10, nullptr, 16) >> (SIGXFSZ - 1)) & 1, 0u) << ig;
  // 100 MB through cat whole: both directions pumped at once.
  const U N = 100u << 20;
  V in = an(N, tCHR);
  for (U i = 0; i < N; i++) P(in)[i] = (G)(i * 13 + (i >> 12));
  V keep = _r(in);
  V r = frk(aA2(aA1(aCz("/bin/cat")), in));
  ASSERT_TRUE(r);
  EXPECT_EQ(nx(r), N);
  EXPECT_EQ(memcmp(P(r), P(keep), N), 0);
  mr(r), mr(keep);
  // A missing program with 1 MB of input: 'io, child reaped, pipes closed.
  int fds = nfds();
  EXPECT_EQ(ev("`x (,\"/no/such\";1000000#\"a\")"), "'io");
  EXPECT_EQ(nfds(), fds);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no zombie left
}

// Peak resident bytes of this process so far (VmHWM), in bytes.
static UJ hwm() {
  FILE *f = fopen("/proc/self/status", "r");
  char l[256];
  UJ k = 0;
  while (f && fgets(l, sizeof l, f))
    if (!strncmp(l, "VmHWM:", 6)) k = strtoull(l + 6, nullptr, 10) << 10;
  if (f) fclose(f);
  return k;
}

// A child's output grows the result by remapping its big block, never by
// a copy, up to what a char vector holds.  In every run: a 64 MiB output
// whole, and a big block grown twice keeping its bytes.  With ZK_BIG set:
// 3 GiB of output whole, the peak resident size at most 3.5 GiB.
TEST_F(FileV, ProgramOutputGrows) {
  Watchdog w(600, "x growth");
  V r = evv("`x ((\"/bin/sh\";\"-c\";\"head -c 67108864 /dev/zero | tr '\\\\000' q\");\"\")");
  ASSERT_TRUE(r) << etext();
  EXPECT_EQ(nx(r), 64u << 20);
  EXPECT_EQ(std::count(PC(r), PC(r) + nx(r), 'q'), 64 << 20);
  mr(r);
  V b = an((1u << 30) - 64, tCHR);
  ASSERT_EQ(hd(b)->cls, 24);
  for (U i = 0; i < (1u << 30) - 64; i += 1u << 20) P(b)[i] = (G)(i >> 20);
  b = bgrow(b, 25);
  ASSERT_TRUE(b);
  b = bgrow(b, 26);
  ASSERT_TRUE(b);
  EXPECT_EQ(hd(b)->cls, 26);
  bool same = true;
  for (U i = 0; i < (1u << 30) - 64; i += 1u << 20) same &= P(b)[i] == (G)(i >> 20);
  EXPECT_TRUE(same);
  P(b)[(4ull << 30) - 65] = 1;  // the whole new class is there
  mr(b);
  mc();
  if (!getenv("ZK_BIG")) GTEST_SKIP() << "set ZK_BIG=1 for 3 GiB of output";
  r = evv("`x ((\"/bin/sh\";\"-c\";\"head -c 3221225472 /dev/zero\");\"\")");
  ASSERT_TRUE(r) << etext();
  EXPECT_EQ(nx(r), 3ull << 30);
  EXPECT_EQ(P(r)[(3ull << 30) - 1], 0);
  fprintf(stderr, "peak resident after 3 GiB of output: %.2f GiB\n", hwm() / 1073741824.0);
  EXPECT_LE(hwm(), 3584ull << 20);
  mr(r);
  mc();
}

static int exited_in_child;
static void mark() { exited_in_child = 1; (void)!write(2, "atexit ran\n", 11); _exit(9); }

// The failed exec ends the child without the host's exit handlers: the
// handler would end it with status 9 instead of 255.
TEST_F(FileV, FailedExecRunsNoHandler) {
  Watchdog w(60, "failed exec");
  pid_t p = zkt::kfork();
  if (!p) {
    atexit(mark);
    V r = frk(aA2(aA1(aCz("/no/such")), aCz("")));
    _exit(r && nx(r) == 0 ? 0 : 1);
  }
  int st = 0;
  waitpid(p, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

// Two threads running x at once both finish: neither child holds the
// other's input open.
TEST_F(FileV, ProgramOnTwoThreads) {
  Watchdog w(120, "x on two threads");
  std::string got[2];
  std::vector<std::thread> th;
  for (int i = 0; i < 2; i++)
    th.emplace_back([&, i] {
      tl.rc_sync = 1;
      for (int k = 0; k < 20; k++) {
        V r = frk(aA2(aA1(aCz("/bin/cat")), aCz(i ? "two" : "one")));
        if (r) got[i] = std::string(PC(r), nx(r)), mr(r);
      }
      tl.rc_sync = 0;
    });
  for (auto &t : th) t.join();
  EXPECT_EQ(got[0], "one");
  EXPECT_EQ(got[1], "two");
}

// ---- 2: ----

TEST_F(FileV, NativeLoad) {
  Tmp t;
  std::string c = t.f("l.c"), so = t.f("l.so");
  fput(c,
      "typedef unsigned long long V;\n"
      "V first(V x, V y) { (void)y; return x; }\n"
      "V five(V a, V b, V c, V d, V e) { (void)b; (void)c; (void)d; (void)e; return a; }\n");
  if (system(("cc -shared -fPIC -o " + so + " " + c + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no C compiler";
  // The library's path as a symbol: the parser would stop a name at its dot.
  auto ld = [&](const std::string &lib, V y) { return v2c(as(us(lib.c_str())), y); };
  V f = ld(so, aA2(as(us("first")), ai(2)));
  ASSERT_TRUE(f) << etext();
  EXPECT_EQ(tp(f), tNATIVE);
  zkt::setg("f", f);
  EXPECT_EQ(ev("f[1;2]"), "1");
  zkt::setg("f", ld(so, aA2(as(us("five")), ai(5))));
  EXPECT_EQ(ev("f[1;2;3;4;5]"), "'nyi");
  EXPECT_EQ(ks(ld(so, aA2(as(us("first")), ai(9)))), "'domain");
  EXPECT_EQ(ks(ld(so, aA2(as(us("first")), ai(0)))), "'domain");
  EXPECT_EQ(ks(ld(so, evv("(`first;2;3)"))), "'length");
  EXPECT_EQ(ks(ld(so, evv("(\"first\";2)"))), "'type");
  EXPECT_EQ(ev("\"x\" 2:(`first;2)"), "'type");
  // Failures print the loader's message on standard output.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  fflush(stdout);
  int keep = dup(1);
  dup2(p[1], 1);
  std::string e1 = ks(ld(so, aA2(as(us("nosuchfn")), ai(2))));
  std::string e2 = ks(ld(t.d + "/none.so", aA2(as(us("first")), ai(2))));
  dup2(keep, 1);
  close(keep), close(p[1]);
  char b[4096] = {};
  (void)!read(p[0], b, sizeof b - 1);
  close(p[0]);
  EXPECT_EQ(e1, "'io");
  EXPECT_EQ(e2, "'io");
  std::string out(b);
  EXPECT_NE(out.find("nosuchfn"), std::string::npos) << out;
  EXPECT_NE(out.find("none.so"), std::string::npos) << out;
}

// ---- system builtins against outside judges ----

TEST_F(FileV, Md5AgainstHashlib) {
  FILE *f = popen("/usr/bin/python3 -c 'import hashlib\n"
                  "for n in range(201): print(hashlib.md5(bytes((i*37+n)%256 for i in range(n))).hexdigest())'",
                  "r");
  ASSERT_TRUE(f);
  char line[64];
  int n = 0;
  while (fgets(line, sizeof line, f)) {
    V s = an((U)n, tCHR);
    for (int i = 0; i < n; i++) P(s)[i] = (G)((i * 37 + n) % 256);
    V h = hex(md5T(s));
    ASSERT_TRUE(h);
    EXPECT_EQ(std::string(PC(h), nx(h)), std::string(line, 32)) << n;
    mr(h);
    n++;
  }
  pclose(f);
  if (n == 0) GTEST_SKIP() << "no python3";
  EXPECT_EQ(n, 201);
  // RFC 1321's vectors
  const char *rfc[][2] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"}};
  for (auto &r : rfc) {
    V h = hex(md5T(aCz(r[0])));
    EXPECT_EQ(std::string(PC(h), nx(h)), r[1]) << r[0];
    mr(h);
  }
}

TEST_F(FileV, GlobAgainstFnmatch) {
  const char *tok[] = {"a", "b", "c", "*", "?", "[ab]", "[^a]", "[a-c]", "[]a]"};
  std::mt19937 g(43);
  for (int k = 0; k < 20000; k++) {
    std::string p, t;
    int np = (int)(g() % 5), nt = (int)(g() % 6);
    for (int i = 0; i < np; i++) p += tok[g() % 9];
    for (int i = 0; i < nt; i++) t += "abc]"[g() % 4];
    int want = fnmatch(p.c_str(), t.c_str(), FNM_NOESCAPE) == 0;
    EXPECT_EQ(lkq((const G *)t.data(), (U)t.size(), (const G *)p.data(), (U)p.size()), want)
        << "text " << t << " pattern " << p;
  }
}

static V l3(V a, V b, V c) {
  V l = an(3, tLIST);
  PA(l)[0] = a, PA(l)[1] = b, PA(l)[2] = c;
  return l;
}

TEST_F(FileV, MemoCacheCounts) {
  V val = aCz("kept"), key = aCz("k0");
  mr(qmcT(l3(ai(10), _r(key), _r(val))));
  EXPECT_EQ(hd(val)->rc, 2u);  // the cache holds one
  mr(qmcT(l3(ai(10), _r(key), ai(5))));  // a replaced value is released
  EXPECT_EQ(hd(val)->rc, 1u);
  EXPECT_EQ(hd(key)->rc, 2u);
  for (int i = 1; i < 65; i++) mr(qmcT(l3(ai(10), ai(i), ai(i))));
  EXPECT_EQ(hd(key)->rc, 1u);  // the 65th store emptied the slot
  EXPECT_EQ(ks(qmcT(aA2(ai(10), ai(64)))), ",64");
  EXPECT_EQ(ks(qmcT(aA2(ai(10), ai(1)))), "()");
  EXPECT_EQ(ks(qmcT(aA2(ai(10), _r(key)))), "()");
  mr(key), mr(val);
}

TEST_F(FileV, EnvSlotPerThread) {
  std::string seen[2];
  std::vector<std::thread> th;
  for (int i = 0; i < 2; i++)
    th.emplace_back([&, i] {
      mr(qesT(ai(i + 7)));
      usleep(10000);
      seen[i] = ks(qegT(GNULL));
      mr(qesT(GNULL));
    });
  for (auto &t : th) t.join();
  EXPECT_EQ(seen[0], "7");
  EXPECT_EQ(seen[1], "8");
  EXPECT_EQ(qegT(GNULL), GNULL);
}

TEST_F(FileV, Environment) {
  const char *e[] = {"A=1", "B", "C=x=y", nullptr};
  const char **old = zk_env;
  zk_env = e;
  EXPECT_EQ(ks(qe(GNULL)), "`A`B`C!(,\"1\";\"\";\"x=y\")");
  zk_env = old;
  EXPECT_EQ(ks(qe(GNULL)), "(0#`)!()");
}

TEST_F(FileV, ExitStatus) {
  Watchdog w(60, "exit");
  pid_t p = zkt::kfork();
  if (!p) qx(ai(3));
  int st = 0;
  waitpid(p, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 3);
}

TEST_F(FileV, HexRoundTrips) {
  for (const char *s : {"(\"ab\";0x00ff;\"\")", "`a`b!(\"ab\";0x7f80)", "([]a:(\"ab\";\"cd\");b:(0x0102;0xfe03))",
                        "(\"ab\";(,0x01;0x0203))"}) {
    V x = evv(s);
    ASSERT_TRUE(x) << s;
    V h = hex(_r(x));
    ASSERT_TRUE(h) << s << " " << etext();
    V y = unh(h);
    ASSERT_TRUE(y) << s;
    EXPECT_TRUE(mtc_(x, y)) << s << " " << ks(_r(y));
    mr(x), mr(y);
  }
  EXPECT_EQ(ks(unh(aCz("00FF"))), "0x00ff");
  EXPECT_EQ(ks(unh(aCz("0g"))), "'domain");
  EXPECT_EQ(ks(unh(aCz("abc"))), "'length");
  EXPECT_EQ(ks(unh(ai(1))), "'type");
  EXPECT_EQ(ks(unh(ac('a'))), "'type");
}

// The split under 0:: a final newline ends the last line; another final
// separator leaves an empty last piece.
TEST_F(FileV, Split) {
  EXPECT_EQ(ks(sc('\n', aCz("a\nb\n"))), "(,\"a\";,\"b\")");
  EXPECT_EQ(ks(sc('\n', aCz("a\n\nb"))), "(,\"a\";\"\";,\"b\")");
  EXPECT_EQ(ks(sc(',', aCz("a,b,"))), "(,\"a\";,\"b\";\"\")");
  EXPECT_EQ(ks(sc(',', aCz(""))), "()");
  EXPECT_EQ(ks(sc('\n', aCz("\n"))), ",\"\"");
}
