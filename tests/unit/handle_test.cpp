// Handles, the message transport and the event loop, against Python socket
// peers (tests/unit/ipc_peer.py): the client side (handshake, synchronous
// and asynchronous calls, waiting for the next message, error frames, a
// broken connection, parallel callers on one connection), the server side
// driven through qpoll (replies and error replies, the open, close, timer
// and asynchronous handlers, z.w, a peer that vanishes mid-reply), the
// builtins, message logs and their replay, and the loopback load test.
// The handlers belong to the modules, so each test defines its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pty.h>
#include <sys/ioctl.h>

#include "capi/capi.h"
#include "core/alloc.h"
#include "core/sym.h"
#include "io/io.h"
#include "shell/shell.h"
#include "vmutil.h"

using namespace zk;
using zkt::etext;
using vmt::ev;

namespace {

const std::string PEER = std::string(ZK_LANG_DIR) + "/../unit/ipc_peer.py";

// A Python peer with its standard output on a pipe.
struct Peer {
  pid_t pid = -1;
  int fd = -1;
  std::string got;
  bool eof = false;
  explicit Peer(std::vector<std::string> a) {
    int p[2];
    if (pipe(p)) return;
    std::vector<char *> v{(char *)"/usr/bin/python3", (char *)PEER.c_str()};
    for (auto &s : a) v.push_back((char *)s.c_str());
    v.push_back(nullptr);
    pid = zkt::kfork();
    if (!pid) {
      dup2(p[1], 1);
      close(p[0]);
      close(p[1]);
      execv(v[0], v.data());
      _exit(127);
    }
    close(p[1]);
    fd = p[0];
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // Reads what is there; false once the peer's output has ended.
  bool pump(int ms) {
    if (eof || fd < 0) return false;  // never started: nothing will come
    pollfd q{fd, POLLIN, 0};
    if (poll(&q, 1, ms) <= 0) return true;
    char b[4096];
    ssize_t n = read(fd, b, sizeof b);
    if (n <= 0) return !(eof = true);
    got.append(b, (size_t)n);
    return true;
  }
  std::string line() {
    size_t e;
    while ((e = got.find('\n')) == std::string::npos && pump(-1)) {
    }
    std::string l = got.substr(0, e);
    got.erase(0, e == std::string::npos ? e : e + 1);
    return l;
  }
  std::string rest() {
    while (pump(-1)) {
    }
    return got;
  }
  ~Peer() {
    if (fd >= 0) close(fd);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

bool havepy() { return access("/usr/bin/python3", X_OK) == 0; }

std::string hx(const G *p, UJ n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (UJ i = 0; i < n; i++) s += d[p[i] >> 4], s += d[p[i] & 15];
  return s;
}
// The frame of value text src as a message of type t, in hex.
std::string fr(const char *src, int t) {
  V v = ev(src);
  EXPECT_TRUE(v) << src;
  V m = qser(v, t);
  mr(v);
  std::string s = hx(P(m), nx(m));
  mr(m);
  return s;
}
// The encoded value alone (what a log holds).
std::string enc(const char *src) { return fr(src, 0).substr(16); }

// The source form of what src gives, or its error text.
std::string run(const std::string &src) {
  V r = ev(src.c_str());
  if (!r) {
    std::string e = vmt::ename();
    eclr();
    return e;
  }
  V t = kst(r);
  std::string s(PC(t), nx(t));
  mr(t);
  return s;
}

// Standard output sent to a file for one scope.
struct Stdout {
  int saved;
  FILE *f = tmpfile();
  Stdout() {
    fflush(stdout);
    saved = dup(1);
    dup2(fileno(f), 1);
  }
  std::string text() {
    fflush(stdout);
    std::string s;
    char b[4096];
    rewind(f);
    size_t n;
    while ((n = fread(b, 1, sizeof b, f))) s.append(b, n);
    return s;
  }
  ~Stdout() {
    dup2(saved, 1);
    close(saved);
    fclose(f);
  }
};

struct Handles : ::testing::Test {
  static void SetUpTestSuite() { vmt::boot(); }
};

// ---- client side ----

TEST_F(Handles, ClientHandshakeSyncAsync) {
  if (!havepy()) GTEST_SKIP() << "no /usr/bin/python3";
  Peer p({"serve", "echo"});
  std::string port = p.line();
  ASSERT_FALSE(port.empty());
  std::string h = run("`qho " + port);
  ASSERT_NE(h[0], '\'') << h;
  EXPECT_EQ(p.line(), "hs 0300");
  I fd = (I)std::stoi(h);
  EXPECT_EQ(qhk[fd], 1);
  for (const char *c : {"1 2 3", "\"abc\"", "`a`b!(1;\"x\")", "(1;2.5;`s)"})
    EXPECT_EQ(run(h + "[" + c + "]"), run(c)) << c;
  EXPECT_EQ(run("(-" + h + ")[42]"), "::");
  EXPECT_EQ(run("(-" + h + ")[43]"), "::");
  EXPECT_EQ(run(h + "[7]"), "7");  // the asynchronous ones arrived before it
  EXPECT_EQ(run("`qhc " + h), "::");
  EXPECT_EQ(qhk[fd], 0);
  EXPECT_EQ(p.line(), "async 2 sync 5");
  // Host, port and credentials; the credentials precede 03 00.
  h = run("`qho \":127.0.0.1:" + port + ":user:pw\"");
  ASSERT_NE(h[0], '\'') << h;
  EXPECT_EQ(p.line(), "hs " + hx((const G *)"user:pw", 7) + "0300");
  EXPECT_EQ(run("`qhc " + h), "::");
  EXPECT_EQ(p.line(), "async 0 sync 0");
  h = run("`qho (`$\"localhost:" + port + "\")");
  ASSERT_NE(h[0], '\'') << h;
  EXPECT_EQ(p.line(), "hs 0300");
  EXPECT_EQ(run("`qhc " + h), "::");
}

TEST_F(Handles, ClientErrorFramePushAndNext) {
  if (!havepy()) GTEST_SKIP() << "no /usr/bin/python3";
  {
    Peer p({"serve", "err"});
    std::string h = run("`qho " + p.line());
    EXPECT_EQ(run(h + "[1]"), "'oops");  // the peer's error, raised
    EXPECT_EQ(qhk[std::stoi(h)], 1);    // and the connection kept
    run("`qhc " + h);
  }
  {
    Peer p({"serve", "push"});
    std::string h = run("`qho " + p.line());
    run("PS::0; z.ps:{PS::x}");
    EXPECT_EQ(run(h + "[5 6]"), "5 6");
    EXPECT_EQ(run("PS"), "5 6");  // the request that came first reached "{z.ps x}"
    // A failing handler is printed, and the wait goes on to the reply.
    run("z.ps:{`err \"nope\"}");
    std::string said;
    {
      Stdout c;
      EXPECT_EQ(run(h + "[8]"), "8");
      said = c.text();
    }
    EXPECT_NE(said.find(" nope\n"), std::string::npos) << said;
    run("`qhc " + h);
  }
  {
    Peer p({"serve", "next", fr("42", 0)});
    std::string h = run("`qho " + p.line());
    EXPECT_EQ(run(h + "[::]"), "42");  // nothing sent: the next message
    EXPECT_EQ(run(h + "[9]"), "9");
    run("`qhc " + h);
  }
}

TEST_F(Handles, ClientBrokenConnection) {
  if (!havepy()) GTEST_SKIP() << "no /usr/bin/python3";
  Peer p({"serve", "close"});
  std::string h = run("`qho " + p.line());
  I fd = (I)std::stoi(h);
  EXPECT_EQ(run(h + "[1]"), "'io");
  EXPECT_EQ(qhk[fd], 0);
  EXPECT_EQ(run(h + "[1]"), "'type");  // dropped: no longer a handle
  // A write to the gone peer fails without ending the process.
  Peer q({"serve", "close"});
  h = run("`qho " + q.line());
  fd = (I)std::stoi(h);
  EXPECT_EQ(run("(-" + h + ")[1]"), "::");
  q.rest();
  std::string r;
  for (int i = 0; i < 50 && r != "'io"; i++) r = run("(-" + h + ")[10000#1]");
  EXPECT_EQ(r, "'io");
  EXPECT_EQ(qhk[fd], 0);
}

// The engine's environment list holding one entry for one scope.
struct Env {
  const char **old = zk_env;
  const char *e[2] = {};
  explicit Env(const char *a) {
    e[0] = a;
    zk_env = e;
  }
  ~Env() { zk_env = old; }
};

TEST_F(Handles, ParallelCallersOnOneConnection) {
  if (!havepy()) GTEST_SKIP() << "no /usr/bin/python3";
  Peer p({"serve", "echo"});
  std::string h = run("H::`qho " + p.line());
  Env e("ZELKO_THREADS=8");
  for (int k = 0; k < 3; k++)
    EXPECT_EQ(run("`pe ({H (x;-x;x#\"ab\")};til 64)"), run("{(x;-x;x#\"ab\")}'til 64"));
  run("`qhc H");
}

// ---- the read-ahead buffer ----

// A registered outgoing connection on one end of a socket pair; the test
// writes the other end.
struct Pair {
  int a = -1, b = -1;
  Pair() {
    int s[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s)) return;
    a = s[0], b = s[1];
    hreg(a, 1);
  }
  void put(const std::string &s) const { ASSERT_EQ(write(b, s.data(), s.size()), (ssize_t)s.size()); }
  ~Pair() {
    if (a >= 0) qhk[a] ? (void)hcl(a) : (void)close(a);
    if (b >= 0) close(b);
  }
};

// The frame of value text src as a message of type t.
std::string frb(const char *src, int t) {
  V v = ev(src);
  V m = qser(v, t);
  mr(v);
  std::string s(PC(m), nx(m));
  mr(m);
  return s;
}

// One qrcv on fd: the type and the value's source form, or the error.
std::string got(I fd) {
  int ty;
  V v = qrcv(fd, &ty);
  std::string s = std::to_string(ty) + " ";
  if (v) {
    V t = kst(v);
    s += std::string(PC(t), nx(t));
    mr(t);
  } else
    s += vmt::ename();
  eclr();
  return s;
}

// Messages cut from what one read brings: two whole ones, one split at
// every byte (so also inside the header) with or without one before it in
// the same read, ones too large for the buffer, and ones that move the
// buffered rest to its front.
TEST_F(Handles, ReadAheadSplitsAndJoins) {
  std::string a = frb("1 2 3", 1), b = frb("(`x;\"yz\";4.5)", 0);
  {
    Pair p;
    p.put(a + b + a);
    EXPECT_EQ(got(p.a), "1 1 2 3");
    EXPECT_EQ(got(p.a), "0 (`x;\"yz\";4.5)");
    EXPECT_EQ(got(p.a), "1 1 2 3");
  }
  for (const std::string &pre : {std::string(), a})
    for (size_t k = 1; k < b.size(); k++) {
      Pair p;
      p.put(pre + b.substr(0, k));
      std::thread w([&] {
        usleep(2000);
        p.put(b.substr(k));
      });
      if (!pre.empty()) {
        EXPECT_EQ(got(p.a), "1 1 2 3") << k;
      }
      EXPECT_EQ(got(p.a), "0 (`x;\"yz\";4.5)") << k << " " << pre.size();
      w.join();
    }
  // 40 KB each: the second starts in the buffer's far half.  200,000 longs
  // pass by the buffer, after a small one that shared its first read.
  std::string m = frb("5000#7", 1), big = frb("!200000", 2);
  for (const std::string &s : {m + m + a, a + big + a}) {
    Pair p;
    std::thread w([&] { p.put(s); });
    for (size_t i = 0; i < s.size();) {
      int ty;
      V v = qrcv(p.a, &ty);
      ASSERT_TRUE(v) << i;
      U n;
      memcpy(&n, s.data() + i + 4, 4);
      V e = qdes(aCn(s.data() + i, n));
      zkt::setg("RA", v), zkt::setg("RE", e);
      EXPECT_EQ(run("RA~RE"), run("1=1")) << i;
      EXPECT_EQ(ty, s[i + 1]);
      i += n;
    }
    w.join();
  }
  zkt::setg("RA", 0), zkt::setg("RE", 0);
}

// The end of a message that never comes: a close inside one ends the
// connection (what came whole before it is still delivered), as does qbnd
// of silence; a bad header after a good message fails 'domain; and bytes
// left by a closed connection never reach one that takes its number.
TEST_F(Handles, ReadAheadEnds) {
  std::string a = frb("1 2 3", 1), b = frb("4 5", 1);
  for (size_t k : {1, 7, 8, 9, 20}) {
    Pair p;
    p.put(a + b.substr(0, k));
    shutdown(p.b, SHUT_WR);
    EXPECT_EQ(got(p.a), "1 1 2 3") << k;
    EXPECT_EQ(got(p.a), "255 ") << k;
  }
  J b0 = qbnd;
  qbnd = 50;
  {
    Pair p;
    p.put(a + b.substr(0, 12));
    EXPECT_EQ(got(p.a), "1 1 2 3");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(got(p.a), "255 ");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5 * zkt::busy());
  }
  qbnd = b0;
  {
    Pair p;
    p.put(a + "\2" + b.substr(1));
    EXPECT_EQ(got(p.a), "1 1 2 3");
    EXPECT_EQ(got(p.a), "255 'domain");
  }
  int fd;
  {
    Pair p;
    p.put(a + b);
    EXPECT_EQ(got(p.a), "1 1 2 3");
    fd = p.a;
  }
  Pair q;
  ASSERT_EQ(q.a, fd) << "the number is not taken again";
  q.put(frb("`new", 0));
  EXPECT_EQ(got(q.a), "0 `new");
}

// ---- the builtins ----

TEST_F(Handles, Builtins) {
  std::string d = tmpath("zk_hdlXXXXXX");
  ASSERT_TRUE(mkdtemp(d.data()));
  std::string dir = d;
  // a:b has no digit after its colon: a file of that name, for appending.
  ASSERT_EQ(chdir(d.c_str()), 0);
  std::string h = run("`qho \"a:b\"");
  ASSERT_NE(h[0], '\'') << h;
  EXPECT_EQ(qhk[std::stoi(h)], 3);
  EXPECT_EQ(access((dir + "/a:b").c_str(), F_OK), 0);
  EXPECT_EQ(run("`qhc " + h), "::");
  EXPECT_EQ(run("`qhc " + h), "'domain");  // already closed
  for (const char *c : {"0", "4096", "-1", "1 2"}) EXPECT_EQ(run(std::string("`qhc ") + c), c[0] == '1' ? "'type" : "'domain") << c;
  EXPECT_EQ(run("`qhc 2.0"), "'type");
  EXPECT_EQ(run("`qho 2.0"), "'type");
  EXPECT_EQ(run("`qlog 1"), "'type");
  EXPECT_EQ(run("`hdel (`$\"" + dir + "/a:b\")"), "::");
  EXPECT_EQ(access((dir + "/a:b").c_str(), F_OK), -1);
  EXPECT_EQ(run("`hdel \"" + dir + "/a:b\""), "'io");
  EXPECT_EQ(run("`qho \"" + dir + "/no/such\""), "'io");
  EXPECT_EQ(run("`qlog \"" + dir + "/no/such\""), "'io");
  ASSERT_EQ(chdir("/"), 0);
  // Nothing listens on a port just closed.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, (sockaddr *)&a, sizeof a);
  socklen_t l = sizeof a;
  getsockname(s, (sockaddr *)&a, &l);
  close(s);
  EXPECT_EQ(run("`qho " + std::to_string(ntohs(a.sin_port))), "'io");
  EXPECT_EQ(run("`qho \"nosuchhost.invalid:5001\""), "'io");
  rmdir(d.c_str());
}

// A descriptor above 4095 is never registered: a file so opened is closed
// and fails, an accepted client is closed at once.  In a child, which
// raises its own descriptor limit.
TEST_F(Handles, DescriptorsAbove4095Refused) {
  pid_t c = zkt::kfork();
  if (!c) {
    rlimit r{8192, 8192};
    if (setrlimit(RLIMIT_NOFILE, &r)) _exit(3);  // cannot test here
    int pi[2];
    if (pipe(pi)) _exit(4);
    dup2(pi[0], 0);
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    if (bind(ls, (sockaddr *)&a, sizeof a) || listen(ls, 4) || getsockname(ls, (sockaddr *)&a, &l)) _exit(5);
    int cl = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(cl, (sockaddr *)&a, sizeof a)) _exit(6);
    int f;
    while ((f = open("/dev/null", O_RDONLY)) < 4095)
      if (f < 0) _exit(7);
    // 4096 is the next number the system hands out.
    std::string lg = tmpath("zk_hdl_4096.log");
    V h = ev(("`qho \"" + lg + "\"").c_str());
    unlink(lg.c_str());
    if (h || vmt::ename() != "'io") _exit(8);
    eclr();
    int g = open("/dev/null", O_RDONLY);
    if (g != 4096) _exit(9);
    close(g);
    qls = ls;
    if (send(cl, "\3\0", 2, 0) != 2) _exit(10);
    qpoll();
    if (qhk[4095] || fcntl(4096, F_GETFD) != -1) _exit(11);
    char b;
    if (recv(cl, &b, 1, 0) > 0) _exit(12);  // closed unanswered
    _exit(0);
  }
  int st;
  waitpid(c, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  if (WEXITSTATUS(st) == 3) GTEST_SKIP() << "descriptor limit cannot be raised";
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

// ---- message logs ----

std::string slurp(const std::string &f) {
  std::ifstream i(f, std::ios::binary);
  std::stringstream s;
  s << i.rdbuf();
  std::string b = s.str();
  return hx((const G *)b.data(), b.size());
}
void spit(const std::string &f, const std::string &hex) {
  std::string b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
  std::ofstream(f, std::ios::binary) << b;
}

TEST_F(Handles, LogsAndReplay) {
  std::string f = tmpath("zk_hdl_log") + std::to_string(getpid());
  std::string q = "\"" + f + "\"";
  EXPECT_EQ(run("`qlog (`$\":" + f + "\")"), "::");
  EXPECT_EQ(slurp(f), "ff01000000000000");
  std::string h = run("`qho " + q);
  EXPECT_EQ(run(h + "[(1;`a)]"), "::");
  std::string hdr = "ff01000000000000";
  EXPECT_EQ(slurp(f), hdr + enc("1") + enc("`a"));
  EXPECT_EQ(run(h + "[,\"x\"]"), "::");  // a vector: each item
  EXPECT_EQ(run(h + "[5]"), "'type");
  // A value that cannot be encoded logs nothing, not even the items before it.
  EXPECT_EQ(run(h + "[(2;{x+y}[1])]")[0], '\'');
  EXPECT_EQ(slurp(f), hdr + enc("1") + enc("`a") + enc("\"x\""));
  EXPECT_EQ(run("(-" + h + ")[,3]"), "::");  // negative: the same
  run("`qhc " + h);
  std::string three = hdr + enc("1") + enc("`a") + enc("\"x\"") + enc("3");
  run("N::0; L::(); qvalue:{N::N+1; L::L,,x}");
  EXPECT_EQ(run("-11!" + q), "4");
  EXPECT_EQ(run("N"), "4");
  EXPECT_EQ(run("L"), "(1;`a;\"x\";3)");
  spit(f, hdr + enc("1") + enc("2") + enc("3"));
  struct {
    const char *arg;
    const char *res;
    int ran;
  } cs[] = {{"", "3", 3}, {"(2;", "2", 2}, {"(-2;", "3", 0}, {"(-1;", "3", 3}, {"(0;", "0", 0}};
  for (auto &c : cs) {
    run("N::0");
    std::string a = *c.arg ? std::string(c.arg) + "`$\":" + f + "\")" : q;
    EXPECT_EQ(run("-11!" + a), c.res) << c.arg;
    EXPECT_EQ(run("N"), std::to_string(c.ran)) << c.arg;
  }
  struct {
    std::string bytes, res;
  } fs[] = {
      {hdr, "0"},
      // a log that ends inside a value, or holds bytes that are no value,
      // stops the replay with an error: stopping quietly would drop what
      // follows, reading on would evaluate values nobody logged
      {hdr + enc("1") + enc("2") + enc("1 2 3").substr(0, 12), "'torn"},
      {hdr + enc("1") + "02" + enc("2"), "'badtail"},
      {hdr + enc("1") + "6501" + enc("2"), "'badtail"},
      {"ff02" + hdr.substr(4), "'badtail"},
      {"ff01", "'badtail"},
      {"", "'badtail"},
      {hdr + enc("1") + "80" + hx((const G *)"boom", 4) + "00" + enc("2"), "'boom"},
  };
  for (auto &c : fs) {
    spit(f, c.bytes);
    EXPECT_EQ(run("-11!" + q), c.res) << c.bytes;
  }
  // A failing qvalue stops the replay; a logged lambda is a value, not run.
  spit(f, hdr + enc("1") + enc("2") + enc("3"));
  run("N::0; qvalue:{$[x~2;`err \"stop\";N::N+1]}");
  EXPECT_EQ(run("-11!" + q), "'stop");
  EXPECT_EQ(run("N"), "1");
  spit(f, hdr + enc("{R::1}"));
  run("R::0; qvalue:{L::x}");
  EXPECT_EQ(run("-11!" + q), "1");
  EXPECT_EQ(run("R"), "0");
  EXPECT_EQ(run("@L"), "`o");
  unlink(f.c_str());
  EXPECT_EQ(run("-11!" + q), "'io");
  EXPECT_EQ(run("-11!(1;2)"), "'type");
  EXPECT_EQ(run("-11!(1;2;3)"), "'type");
  EXPECT_EQ(run("-11!(`a;" + q + ")"), "'type");
  EXPECT_EQ(run("-11!5"), "'type");
  zkt::setg("qvalue", 0);  // the modules' name, undefined again for later tests
}

// Past the file-size limit an append fails 'io and takes back what it
// wrote, so the log ends on a whole value, replays whole and takes the
// next append; a new log whose header the limit would cut is refused
// before the old one is emptied.
TEST_F(Handles, LogPastFileSizeLimit) {
  std::string f = tmpath("zk_hdl_flog") + std::to_string(getpid()), q = "\"" + f + "\"";
  EXPECT_EQ(run("`qlog " + q), "::");
  std::string h = run("`qho " + q);
  EXPECT_EQ(run(h + "[,1]"), "::");
  std::string one = slurp(f), big, small, relog, cut;
  {
    zkt::FsizeCap cap(4096);
    big = run(h + "[(2;20000#\"y\")]");  // the first value fits, the second does not
    cut = slurp(f);
    small = run(h + "[,3]");
  }
  {
    zkt::FsizeCap cap(4);
    relog = run("`qlog " + q);
  }
  run("`qhc " + h);
  EXPECT_EQ(big, "'io");
  EXPECT_TRUE(cut == one);
  EXPECT_EQ(small, "::");
  EXPECT_EQ(relog, "'io");
  EXPECT_EQ(slurp(f), one + enc("3"));
  run("N::0; qvalue:{N::N+1}");
  EXPECT_EQ(run("-11!" + q), "2");
  EXPECT_EQ(run("N"), "2");
  zkt::setg("qvalue", 0);
  unlink(f.c_str());
}

// Values from a small grammar, as source text: atoms and vectors of every
// wire width, symbols, nested lists, dicts, tables, a lambda, the generic
// null.  The net below runs every log route (append, cut, walk, replay)
// over them.
std::string gval(std::mt19937 &g, int d) {
  static const char *at[] = {"42", "-7", "5000000000", "0N", "1.5", "-0w", "0n", "\"c\"", "`sym", "`",
                             "2024.01.02", "0D00:00:01", "12:00", "::", "0x1f", "{x+y*2}"};
  static const char *vs[] = {"1 2 3", "100000 -3", "5000000000 0N", "0.5 1.5", "\"xyz\"", "`a`bc`",
                             "2024.01.01 2024.01.02", "0D00:00:01 0D00:00:02", "12:00 13:00", "0x0a0b",
                             "1 2 3>2", "0#0", "0#`", "\"\""};
  int k = (int)(g() % (d < 2 ? 8 : 4));
  auto n = [&] { return std::to_string(g() % 300); };
  switch (k) {
    case 0: return at[g() % (sizeof at / sizeof *at)];
    case 1: return vs[g() % (sizeof vs / sizeof *vs)];
    case 2: return n() + "#" + vs[g() % 10];
    case 3: return n() + "#`a`bb`ccc";
    case 4: {
      std::string s = "(";
      int m = 1 + (int)(g() % 4);
      for (int i = 0; i < m; i++) s += (i ? ";" : "") + gval(g, d + 1);
      return s + ")";
    }
    case 5: return "`a`b!(" + gval(g, d + 1) + ";" + gval(g, d + 1) + ")";
    case 6: {
      std::string c = n();
      return "([]a:" + c + "#1 2;b:" + c + "#`x`y;c:" + c + "#\"pq\")";
    }
    default: return "([k:1 2]v:`a`b)";
  }
}

// The items of source text src encoded as a log holds them (hex).
std::string encs(const std::vector<std::string> &src) {
  std::string s;
  for (auto &v : src) s += enc(v.c_str());
  return s;
}

// A log that ends inside a value (a killed append) takes the next append
// after its last whole value: the torn bytes are cut, nothing before them
// is (nor anything of a whole log), and the replay gives exactly what was
// logged whole.  The replay of
// the torn log itself stops with 'torn.  One handle stays open throughout,
// so its own idea of where the log ends is stale in every way (shorter,
// longer, inside a value) and the cut must not trust it.  The issue's
// case first: a log cut to 42 bytes, then (10;11;12) appended.
TEST_F(Handles, TornTailCutByNextAppend) {
  std::string f = tmpath("zk_hdl_torn") + std::to_string(getpid()), q = "\"" + f + "\"";
  std::string hdr = "ff01000000000000";
  EXPECT_EQ(run("`qlog " + q), "::");
  EXPECT_EQ(run("H::`qho " + q + "; H[(1;2)]; H[,3 4 5]"), "::");
  ASSERT_EQ(truncate(f.c_str(), 42), 0);
  run("L::(); qvalue:{L::L,,x}");
  EXPECT_EQ(run("-11!" + q), "'torn");
  EXPECT_EQ(run("-11!(-2;" + q + ")"), "'torn");
  EXPECT_EQ(run("-11!(2;" + q + ")"), "2");  // never reaches the torn value
  EXPECT_EQ(run("H2::`qho " + q + "; H2[(10;11;12)]"), "::");
  run("L::()");
  EXPECT_EQ(run("-11!" + q), "5");
  EXPECT_EQ(run("L"), "1 2 10 11 12");
  run("`qhc H2");
  std::mt19937 g(84);
  int cuts = 0;
  for (int r = 0; r < 60; r++) {
    std::vector<std::string> whole;
    for (int i = (int)(g() % 4); i > 0; i--) whole.push_back(gval(g, 0));
    std::string v = gval(g, 0), t = enc(v.c_str());
    size_t at = 2 * (1 + g() % (t.size() / 2 - 1));  // inside the value, never at its ends
    bool keep = r % 3 == 1;  // a whole log: the stale hint may fall inside a value, nothing is cut
    if (keep) whole.push_back(v);
    spit(f, hdr + encs(whole) + (keep ? "" : t.substr(0, at)));
    EXPECT_EQ(run("-11!(-2;" + q + ")"), keep ? std::to_string(whole.size()) : "'torn") << t << " " << at;
    bool none = r % 5 == 0;  // an append of no items cuts as well
    EXPECT_EQ(run(none ? "H[()]" : "H[,`after]"), "::");
    if (!none) whole.push_back("`after");
    EXPECT_EQ(slurp(f), hdr + encs(whole)) << t << " " << at;
    cuts++;
  }
  EXPECT_EQ(cuts, 60);
  // Bytes that are no value are not a torn tail: the append is refused and
  // the log left as it is (the replay stops there with the same error).
  std::string bad = hdr + enc("1") + "02000100000000" + enc("2");
  spit(f, bad);
  EXPECT_EQ(run("H[,3]"), "'badtail");
  EXPECT_EQ(slurp(f), bad);
  EXPECT_EQ(run("-11!" + q), "'badtail");
  // A file that is no log (no header, a part of one, nothing) takes no
  // append: the replay refuses it whole, so the append would be
  // acknowledged and never replayed.
  for (std::string b : std::vector<std::string>{"616263", "ff01", "", "0000000000000000" + enc("1")}) {
    spit(f, b);
    EXPECT_EQ(run("H[,3]"), "'badtail") << b;
    EXPECT_EQ(slurp(f), b);
  }
  run("`qhc H");
  zkt::setg("qvalue", 0);
  unlink(f.c_str());
}

// The walk that finds where a value ends, and the decoder, read one
// format: on values from the grammar and on every proper prefix of them
// the walk says whole exactly where the decoder reads a whole value, and
// short (never bad) on a prefix; on mutated bytes, whenever the decoder
// reads a value, the walk ends where it does.
TEST_F(Handles, ValueWalkAgreesWithDecoder) {
  std::mt19937 g(8403);
  int mut = 0;
  for (int r = 0; r < 300; r++) {
    std::string s = gval(g, 0);
    V x = ev(s.c_str());
    ASSERT_TRUE(x) << s;
    V m = qser(x, 0);
    mr(x);
    ASSERT_TRUE(m) << s;
    std::vector<G> b(P(m) + 8, P(m) + nx(m));
    mr(m);
    for (size_t k = 0; k <= b.size(); k++) {
      UJ i = 0;
      int w = qskm(b.data(), k, &i);
      if (k == b.size()) {
        EXPECT_EQ(w, 0) << s;
        EXPECT_EQ(i, k) << s;
      } else
        EXPECT_EQ(w, QSHORT) << s << " " << k;
    }
    for (int j = 0; j < 20; j++) {
      std::vector<G> c = b;
      c[g() % c.size()] ^= (G)(1 + g() % 255);
      UJ i = 0;
      int w = qskm(c.data(), c.size(), &i);
      Qr rd{c.data(), c.size(), 0, 0, true};
      V v = qdec(rd, 0);
      if (v) {
        mut++;
        EXPECT_EQ(w, 0) << s;
        EXPECT_EQ(i, rd.i) << s;
        mr(v);
      } else if (rd.st == 4)
        eclr();
      if (w == QSHORT) {
        EXPECT_FALSE(v) << s;
      }
    }
  }
  EXPECT_GT(mut, 0);
}

// The walk stops where the decoder does: lists nested 256 deep are one
// value, in memory and in a file; one level more is no value.
TEST_F(Handles, ValueWalkStopsPastTheDepthCap) {
  for (int extra = 0; extra < 2; extra++) {
    V x = ev("1");
    for (int i = 0; i < 256; i++) x = aA1(x);
    V m = qser(x, 0);
    mr(x);
    ASSERT_TRUE(m) << etext();
    std::string b((const char *)P(m) + 8, nx(m) - 8);
    mr(m);
    if (extra) b = std::string("\0\0\x01\0\0\0", 6) + b;  // a list of one item around it
    UJ i = 0;
    EXPECT_EQ(qskm((const G *)b.data(), b.size(), &i), extra ? QBAD : 0) << extra;
    int fd = memfd_create("zk_walk", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    bool put = write(fd, b.data(), b.size()) == (ssize_t)b.size();
    UJ end = 0;
    int w = put ? qwalk(fd, 0, b.size(), &end) : -1;
    close(fd);
    ASSERT_TRUE(put);
    EXPECT_EQ(w, extra ? QBAD : 0) << extra;
  }
}

// The replay reads the log through a window that grows only for a value
// larger than it: through windows from 16 bytes to the whole log, a log of
// grammar values replays the same values, and a torn tail is 'torn.
TEST_F(Handles, ReplayThroughAnyWindow) {
  std::string f = tmpath("zk_hdl_win") + std::to_string(getpid()), q = "\"" + f + "\"";
  std::mt19937 g(841);
  std::vector<std::string> vs;
  for (int i = 0; i < 40; i++) vs.push_back(gval(g, 0));
  std::string log = "ff01000000000000" + encs(vs);
  UJ keep = qrwin;
  std::string want;
  for (UJ w : {(UJ)0, (UJ)16, (UJ)100, (UJ)4096, (UJ)1 << 20}) {
    qrwin = w ? w : keep;
    spit(f, log);
    run("L::(); qvalue:{L::L,,x}");
    EXPECT_EQ(run("-11!" + q), "40") << w;
    std::string got = run("L");
    if (!w) want = got;
    EXPECT_EQ(got, want) << w;
    spit(f, log.substr(0, log.size() - 2));
    EXPECT_EQ(run("-11!(-2;" + q + ")"), "'torn") << w;
  }
  qrwin = keep;
  zkt::setg("qvalue", 0);
  unlink(f.c_str());
}

// A replay while another process appends large values sees each append
// all or not at all (it reads the log's size under the log's lock), so it
// never reports a torn tail that is only an append in progress.
TEST_F(Handles, ReplayBesideAppender) {
  Watchdog wd(60, "replay beside an appender");
  zkt::Scratch t("hdl_rba");
  ASSERT_NE(t.d, "");
  std::string f = t.f("l"), q = "\"" + f + "\"";
  EXPECT_EQ(run("`qlog " + q), "::");
  zkt::Kid a([&](const auto &) {
    tl.zkdiagq = 1;
    run("H::`qho " + q);
    for (int i = 0; i < 150; i++) {
      if (run("H[,(" + std::to_string(i % 7) + "+!" + std::to_string(40000 + i % 20000) + ")]") != "::") return 1;
      usleep(2000);
    }
    return 0;
  });
  for (zkt::Late late(5); !late() && zkt::fsize(f) <= 8;) usleep(1000);
  int whole = 0, torn = 0;
  while (a.running()) {
    std::string r = run("-11!(-2;" + q + ")");
    if (r == "'torn") torn++;
    else whole += r[0] != '\'';
  }
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(torn, 0);
  EXPECT_GT(whole, 0);
  unlink(f.c_str());
}

// A replay whose log is reset, or written whole through a handle, under
// it (here by its own qvalue, as an end-of-day job run from a handler
// would) hands over only values of the log it began on, and stops 'reset
// at its next read of the log instead of reading on into the new one:
// the issue's three values of 3 MB go past the 4 MiB window, so the second
// value was a mix of the two logs' bytes.  The handles opened before the
// reset append to the new log.
TEST_F(Handles, ReplayStopsAtItsLogReset) {
  std::string f = tmpath("zk_hdl_rst") + std::to_string(getpid()), q = "\"" + f + "\"";
  std::string f2 = f + "b", q2 = "\"" + f2 + "\"";
  run("L:" + q + "; `qlog L; h:`qho L; {h[,(`old;x;3000000#\"o\")]}'!3");
  run("`qlog " + q2 + "; h2:`qho " + q2 + "; {h2[,(`new;x;3000000#\"n\")]}'!3; B:1:" + q2 + "; `qhc h2");
  const char *rolls[] = {"`qlog L; {h[,(`new;x;3000000#\"n\")]}'!3", "h 1:B"};
  for (const char *roll : rolls) {
    run("`qlog L; {h[,(`old;x;3000000#\"o\")]}'!3");
    run(std::string("n:0; ok:(); qvalue:{n::n+1; ok::ok,x~(`old;n-1;3000000#\"o\"); $[n=1;[") + roll + "];0];}");
    EXPECT_EQ(run("-11!L"), "'reset") << roll;
    EXPECT_EQ(run("ok"), ",1") << roll;
    // the new log is whole, and takes the old handle's appends
    EXPECT_EQ(run("h[,`after]; n:0; ok:(); qvalue:{ok::ok,,x}; -11!L"), "4") << roll;
    EXPECT_EQ(run("(3#ok)~{(`new;x;3000000#\"n\")}'!3"), "1") << roll;
    EXPECT_EQ(run("ok 3"), "`after") << roll;
  }
  run("`qhc h");
  for (const char *g : {"qvalue", "ok", "n", "B", "h", "L"}) zkt::setg(g, 0);
  unlink(f.c_str()), unlink(f2.c_str());
}

// Where the log's path cannot be replaced (no temporary fits beside it:
// deep below), its reset, a whole write through its handle and one by its
// path rewrite its own file in place.  A replay in the process doing it
// stops 'reset at its next read whether the new log is shorter, as long
// or longer; it read on into the new log's bytes, handing over values of
// both logs (or stopped 'badtail on a shorter one).  The window is
// lowered so the replay reads the log in steps.
TEST_F(Handles, ReplayStopsAtItsLogRewrittenInPlace) {
  std::string d = tmpath("zk_hdl_rip") + std::to_string(getpid());
  mkdir(d.c_str(), 0755);
  std::string dp = zkt::deep(d), f = dp + "/l";
  ASSERT_NE(dp, "");
  auto mkl = [](const std::string &p, const char *tag, const char *c, int m) {
    return "`qlog " + p + "; k:`qho " + p + "; {k[,(`" + tag + ";x;100#\"" + c + "\")]}'!" + std::to_string(m) +
           "; `qhc k";
  };
  run("L:\"" + f + "\"; " + mkl("L", "old", "o", 4) + "; h:`qho L");
  struct stat a, b;
  ASSERT_EQ(stat(f.c_str(), &a), 0);
  UJ keep = qrwin;
  qrwin = 64;
  for (int m : {2, 4, 8}) {  // shorter, as long, longer
    std::string ms = std::to_string(m);
    run(mkl("\"" + d + "/b\"", "new", "n", m) + "; B:1:\"" + d + "/b\"");
    std::string rolls[] = {"`qlog L; {h[,(`new;x;100#\"n\")]}'!" + ms, "h 1:B", "L 1:B"};
    for (auto &roll : rolls) {
      std::string ctx = roll + ", " + ms + " values";
      run(mkl("L", "old", "o", 4));
      run("n:0; ok:(); qvalue:{n::n+1; ok::ok,x~(`old;n-1;100#\"o\"); $[n=1;[" + roll + "];0];}");
      EXPECT_EQ(run("-11!L"), "'reset") << ctx;
      EXPECT_EQ(run("&/ok"), "1") << ctx;
      ASSERT_EQ(stat(f.c_str(), &b), 0);
      EXPECT_TRUE(a.st_ino == b.st_ino && a.st_dev == b.st_dev) << ctx << ": replaced, not written in place";
      // the new log is whole and takes the handle's appends
      EXPECT_EQ(run("h[,`after]; ok:(); qvalue:{ok::ok,,x}; -11!L"), std::to_string(m + 1)) << ctx;
      EXPECT_EQ(run("(" + ms + "#ok)~{(`new;x;100#\"n\")}'!" + ms), "1") << ctx;
    }
  }
  qrwin = keep;
  run("`qhc h");
  for (const char *g : {"qvalue", "ok", "n", "B", "h", "k", "L"}) zkt::setg(g, 0);
  (void)!system(("rm -rf " + d).c_str());
}

// A log rolled away by a rename, or a link moved to another log, leaves
// the handle's own file untouched: the next append still goes to the log
// the path names now, not to the archived file.
TEST_F(Handles, AppendFollowsAPathRolledAway) {
  std::string f = tmpath("zk_hdl_roll") + std::to_string(getpid()), q = "\"" + f + "\"";
  std::string a = f + ".1", l = f + "l", b = f + "b", ql = "\"" + l + "\"";
  run("qvalue:{x}; `qlog " + q + "; h:`qho " + q + "; h[,1]");
  ASSERT_EQ(rename(f.c_str(), a.c_str()), 0);
  run("h[,2]; `qlog " + q + "; h[,3]");
  EXPECT_EQ(run("-11!\"" + a + "\""), "2");
  EXPECT_EQ(run("-11!" + q), "1");
  run("`qhc h; `qlog \"" + b + "\"");
  ASSERT_EQ(symlink(f.c_str(), l.c_str()), 0);
  run("k:`qho " + ql + "; k[,4]");
  std::string t = l + ".t";
  ASSERT_EQ(symlink(b.c_str(), t.c_str()), 0);
  ASSERT_EQ(rename(t.c_str(), l.c_str()), 0);
  run("k[,5]; `qhc k");
  EXPECT_EQ(run("-11!\"" + b + "\""), "1");
  EXPECT_EQ(run("-11!" + q), "2");
  zkt::setg("h", 0), zkt::setg("k", 0), zkt::setg("qvalue", 0);
  for (auto &p : {f, a, l, b}) unlink(p.c_str());
}

// A replay overlapping a cut of the log's torn tail (an append made
// meanwhile, here by the replay's own qvalue through another handle, as
// another process's would) reads the whole values before the tear, then
// what the append put in its place; it failed 'io at its next read of the
// shorter file.  The window is lowered so that read comes after the cut.
TEST_F(Handles, ReplayAcrossACutOfATornTail) {
  std::string f = tmpath("zk_hdl_rcut") + std::to_string(getpid()), q = "\"" + f + "\"";
  std::string hdr = "ff01000000000000", torn = enc("1000#\"t\"");
  std::vector<std::string> vs;
  for (int i = 0; i < 5; i++) vs.push_back(std::to_string(i) + "+!" + std::to_string(20 + i));
  spit(f, hdr + encs(vs) + torn.substr(0, torn.size() / 2));
  UJ keep = qrwin;
  qrwin = 64;
  run("L::(); qvalue:{L::L,,x; $[1=#L;H[,`after];0]}; H::`qho " + q);
  EXPECT_EQ(run("-11!" + q), "6");
  qrwin = keep;
  std::string want = "(";
  for (auto &v : vs) want += run(v) + ";";
  EXPECT_EQ(run("L"), want + "`after)");
  run("`qhc H");
  zkt::setg("qvalue", 0);
  zkt::setg("L", 0);
  unlink(f.c_str());
}

// A replay beside a process that resets the log, appends to it and writes
// it whole through its handle, over and over: every value handed over is
// one of the log the replay began on, in that log's order; a replay ends
// with its count or 'reset, never reading across two logs.  The window is
// lowered so each replay reads the log in many steps.
TEST_F(Handles, ReplayBesideResets) {
  Watchdog wd(60, "replay beside resets");
  zkt::Scratch t("hdl_rbr");
  ASSERT_NE(t.d, "");
  std::string f = t.f("l"), q = "\"" + f + "\"";
  std::string f2 = f + "b", q2 = "\"" + f2 + "\"";
  // value s of generation g: (g; s; n#c), n and c from both
  const char *mk = "v:{(x;y;(100+6000!x*7919+y*104729)#\"abcdefghij\"10!x+y)}";
  run(mk);
  EXPECT_EQ(run("`qlog " + q), "::");
  zkt::Kid a([&](const auto &more) {
    tl.zkdiagq = 1;
    run(mk);
    run("h::`qho " + q);
    for (J g = 1; more(); g++) {
      std::string gs = std::to_string(g), r;
      if (g % 3) {
        r = run("`qlog " + q + "; {h[,v[" + gs + ";x]]}'!20");
      } else {
        r = run("`qlog " + q2 + "; h2::`qho " + q2 + "; {h2[,v[" + gs + ";x]]}'!20; `qhc h2; h 1:1:" + q2);
      }
      if (r[0] == '\'') return 1;
    }
    return 0;
  });
  UJ keep = qrwin;
  qrwin = 4096;
  int whole = 0, reset = 0, other = 0, bad = 0;
  std::string seen;
  auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(4)) {
    run("G:-1; S:0; B:0; qvalue:{$[G<0;G::x 0;0]; B::B+~x~v[G;S]; S::S+1}");
    std::string r = run("-11!" + q);
    int b = std::stoi(run("B"));
    bad += b;
    if (r == "'reset") reset++;
    else if (r[0] == '\'') other++, seen = r;
    else whole++;
  }
  qrwin = keep;
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(other, 0) << seen;
  EXPECT_GT(whole, 0);
  fprintf(stderr, "replays beside resets: %d whole, %d stopped 'reset, %d other, %d values nobody logged\n", whole,
          reset, other, bad);
  for (const char *g : {"qvalue", "G", "S", "B", "v"}) zkt::setg(g, 0);
  unlink(f.c_str()), unlink(f2.c_str());
}

// A log past 4 GiB (offsets past 32 bits) takes appends and has a torn
// tail cut like a small one, and a log past 2 GiB (more than one vector
// holds) replays.  The log is sparse: its large values are char vectors
// whose items are a hole in the file, so the test writes a few headers,
// not gigabytes; an append's walk steps over the holes unread, and only
// the replay reads them (2 GiB, once).
TEST_F(Handles, LogPast4GiB) {
  Watchdog wd(120, "log past 4 GiB");
  std::string f = tmpath("zk_hdl_big") + std::to_string(getpid()), q = "\"" + f + "\"";
  EXPECT_EQ(run("`qlog " + q), "::");
  const U n = 1u << 26;  // 64 MiB a value
  const int k = 65;      // 4 GiB and 390 bytes of them
  std::vector<UJ> end{8};
  int fd = open(f.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < k; i++) {
    G h[6] = {10, 0};
    memcpy(h + 2, &n, 4);
    ASSERT_EQ(pwrite(fd, h, 6, (off_t)end.back()), 6);
    end.push_back(end.back() + 6 + n);
  }
  ASSERT_EQ(ftruncate(fd, (off_t)end.back()), 0);
  close(fd);
  UJ e42 = enc("42").size() / 2, ea = enc("`again").size() / 2;
  EXPECT_EQ(run("H::`qho " + q + "; H[,42]"), "::");
  EXPECT_EQ(zkt::fsize(f), (J)(end.back() + e42));
  EXPECT_EQ(truncate(f.c_str(), (off_t)(end.back() + 3)), 0);  // the 42 torn past 4 GiB
  EXPECT_EQ(run("H[,`again]"), "::");
  EXPECT_EQ(zkt::fsize(f), (J)(end.back() + ea));
  // torn inside the 33rd value, which starts past 2 GiB: cut to its start
  EXPECT_EQ(truncate(f.c_str(), (off_t)(end[33] - 100)), 0);
  ASSERT_GT(end[32], 1ull << 31);
  EXPECT_EQ(run("H[,`again]; `qhc H"), "::");
  EXPECT_EQ(zkt::fsize(f), (J)(end[32] + ea));
  run("C::(); qvalue:{C::C,#x}");
  EXPECT_EQ(run("-11!" + q), "33");
  EXPECT_EQ(run("(&/" + std::to_string(n) + "=32#C),-1#C"), "1 1");
  zkt::setg("qvalue", 0);
  zkt::setg("C", 0);
  unlink(f.c_str());
}

// Two processes append to one log at once, one of them under a file-size
// limit the log soon passes, so its appends fit, are cut short, then fail
// outright: every append either process was told succeeded replays, in
// its order, and nothing else (a failed append takes back only its own
// bytes, never the other's, and never grows the file).
TEST_F(Handles, TwoAppendersOneLog) {
  Watchdog w(60, "two appenders");
  zkt::Scratch t("hdl_two");
  ASSERT_NE(t.d, "");
  std::string f = t.f("l"), q = "\"" + f + "\"";
  const int N = 20000, lim = 48 << 10;
  EXPECT_EQ(run("`qlog " + q), "::");
  zkt::Kid a([&](const auto &more) {
    tl.zkdiagq = 1;
    std::string h = run("`qho " + q);
    zkt::FsizeCap cap(lim);
    int ok = 0, fail = 0;
    while (more() || !fail) {
      std::string r = run(h + "[,500#-1]");
      if (r == "::") ok++;
      else if (r == "'io") fail++;
      else return 255;
    }
    return ok;
  });
  // b starts once a's appends fail, and appends throughout their failures
  for (zkt::Late late(2); !late() && zkt::fsize(f) < lim;) usleep(1000);
  zkt::Kid b([&](const auto &) {
    tl.zkdiagq = 1;
    run("H::`qho " + q);
    return run("#{H[,x]}'!" + std::to_string(N)) == std::to_string(N) ? 0 : 1;
  });
  EXPECT_EQ(b.wait(), 0);
  int ok = a.wait();
  ASSERT_GE(ok, 0);
  ASSERT_LT(ok, 255);
  UJ ib = enc("0").size() / 2, ia = enc("500#-1").size() / 2;
  EXPECT_EQ(zkt::fsize(f), (J)(8 + N * ib + ok * ia));
  run("L::(); qvalue:{L::L,,x}");
  EXPECT_EQ(run("-11!" + q), std::to_string(N + ok));
  V l = ev("L");
  ASSERT_TRUE(l && tp(l) == tLIST);
  int nb = 0, na = 0, wrong = 0;  // b's in order, a's whole
  for (U i = 0; i < nx(l); i++) {
    V x = PA(l)[i];
    if (tp(x) == tINTA || tp(x) == tLONGA) wrong += gl_(x) != nb++;
    else wrong += run("(500#-1)~L " + std::to_string(i)) != "1", na++;
  }
  mr(l);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(nb, N);
  EXPECT_EQ(na, ok);
  zkt::setg("qvalue", 0);
  unlink(f.c_str());
}

// 1: and 0: through a log's handle write exactly their bytes, as to any
// descriptor of a regular file: the handle appends, so a positional write
// alone would land after the log's old bytes.  The log is replaced whole
// at its path (a new file), and the handle goes on at that path: bytes
// that are no log take no append, a log's bytes take the next one.
TEST_F(Handles, FileVerbsOnLogHandle) {
  std::string f = tmpath("zk_hdl_fv") + std::to_string(getpid()), q = "\"" + f + "\"";
  std::string lg = "\xff\x01" + std::string(6, 0);
  struct {
    std::string src, file, next;
  } cs[] = {{" 1:\"abcdef\"", "abcdef", "'badtail"},
            {" 0:(\"line1\";\"line2\")", "line1\nline2\n", "'badtail"},
            {" 1:\"\"", "", "'badtail"},
            {" 1:B", lg, "::"}};
  zkt::setg("B", aCn(lg.data(), (U)lg.size()));
  for (auto &c : cs) {
    EXPECT_EQ(run("`qlog " + q), "::");
    EXPECT_EQ(run("H::`qho " + q + "; H[,1]"), "::");
    EXPECT_EQ(run("H" + c.src), "::") << c.src;
    EXPECT_EQ(fget(f), c.file) << c.src;
    EXPECT_EQ(run("H[,2]"), c.next) << c.src;
    EXPECT_EQ(slurp(f), hx((const G *)c.file.data(), c.file.size()) + (c.next == "::" ? enc("2") : "")) << c.src;
    run("`qhc H");
  }
  zkt::setg("B", 0);
  unlink(f.c_str());
}

// ---- server side, through the event loop ----

// Standard input replaced by an idle pipe for one scope, so the loop's
// steps wait on the sockets and the timer only.
struct IdleIn {
  int saved, p[2];
  IdleIn() {
    saved = dup(0);
    if (pipe(p)) p[0] = p[1] = -1;
    dup2(p[0], 0);
  }
  ~IdleIn() {
    dup2(saved, 0);
    close(saved);
    close(p[0]);
    close(p[1]);
  }
};

// A listener on 127.0.0.1 at a port the system picks, served by the loop.
struct Listen {
  int fd;
  int port = 0;
  Listen() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    if (!bind(fd, (sockaddr *)&a, sizeof a) && !listen(fd, 64) && !getsockname(fd, (sockaddr *)&a, &l))
      port = ntohs(a.sin_port);
    qls = fd;
    qlp = port;
  }
  ~Listen() {
    close(fd);
    qls = -1;
    qtp = 0;
  }
};

// The peers' deadline qbnd set for one scope.
struct Bnd {
  J b0 = qbnd;
  explicit Bnd(J v) { qbnd = v; }
  ~Bnd() { qbnd = b0; }
};

bool anyconn() {
  for (int fd = 0; fd < 4096; fd++)
    if (qhk[fd] == 2) return true;
  return false;
}

// Bytes come on the loop's connections that it has not read yet.
UJ unread() {
  UJ n = 0;
  for (int fd = 0; fd < 4096; fd++) {
    int k = 0;
    if (qhk[fd] == 2 && !ioctl(fd, FIONREAD, &k)) n += (UJ)k;
  }
  return n;
}

// Steps the loop until the peer's output ends and its connections are
// closed (a timer keeps steps short).
void serve(Peer &p) {
  qtp = 20, qtn = 0;
  zkt::Late late(60);
  while (p.pump(0) && !late()) qpoll();
  while (anyconn() && !late()) qpoll();
}


TEST_F(Handles, ServerRepliesAndHandlers) {
  if (!havepy()) GTEST_SKIP() << "no /usr/bin/python3";
  IdleIn in;
  Listen l;
  ASSERT_GT(l.port, 0);
  run("z.ts:{}; PO::(); PC::(); W::(); z.po:{PO::PO,x}; z.pc:{PC::PC,x}");
  run("z.pg:{W::W,z.w; $[x~`l;`err\"length\";x~`p;{x+y}[1];x~`e;`err\"\";x]}");
  run("z.ps:{W::W,z.w; $[x~`l;`err\"length\";AS::x]}");
  std::string bad = fr("1 2", 1);
  bad = bad.substr(0, 20) + "03000000" + bad.substr(28);  // 3 items said, 2 there
  std::string badn = "01010000" + hx((const G *)"\x0f\0\0\0", 4) + "77000000000000";  // unknown type
  Peer p({"client", std::to_string(l.port), "hs:0300", "send:" + fr("`l", 1), "recv",
          "send:" + fr("`p", 1), "recv", "send:" + bad, "recv", "send:" + badn, "recv",
          "send:" + fr("`e", 1), "recv", "send:" + fr("`l", 0), "send:" + fr("17", 0),
          "send:" + bad.substr(0, 2) + "00" + bad.substr(4), "send:" + fr("`ok", 1), "recv", "close"});
  std::string said;
  {
    Stdout c;
    serve(p);
    said = c.text();
  }
  std::istringstream o(p.got);
  std::string ln, err = "01020000", rep;
  auto efr = [&](const char *t) {
    UJ n = strlen(t);
    G b[4];
    U k = (U)(10 + n);
    memcpy(b, &k, 4);
    return err + hx(b, 4) + "80" + hx((const G *)t, n) + "00";
  };
  std::vector<std::string> want = {"hs 03", "msg " + efr("length"), "msg " + efr("type"),
                                   "msg " + efr("domain"), "msg " + efr("nyi"), "msg " + efr("error"),
                                   "msg " + fr("`ok", 2)};
  for (auto &w : want) {
    ASSERT_TRUE(std::getline(o, ln)) << p.got;
    EXPECT_EQ(ln, w);
  }
  // The failing asynchronous handler's line, with the local time.
  EXPECT_TRUE(std::regex_match(said, std::regex("'\\d{4}\\.\\d\\d\\.\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} length\n")))
      << said;
  EXPECT_EQ(run("AS"), "17");
  EXPECT_EQ(run("#PO"), "1");
  EXPECT_EQ(run("PC"), run("PO")) << "one close call, for the handle that was opened";
  EXPECT_EQ(run("&/W=*PO"), run("1=1"));  // z.w was the handle in every handler
  EXPECT_EQ(run("z.w"), "0");
  // A handle closed here: no close call.
  Peer q({"client", std::to_string(l.port), "hs:0300", "waiteof"});
  for (int i = 0; i < 3000 && run("#PO") != "2"; i++) qpoll();
  ASSERT_EQ(run("#PO"), "2");
  EXPECT_EQ(run("`qhc PO 1"), "::");
  serve(q);
  EXPECT_EQ(q.got, "hs 03\neof\n");
  EXPECT_EQ(run("#PC"), "1");
}

// Requests that reach the loop in one read are each answered, in order,
// without the client sending more.
TEST_F(Handles, ServerRequestsInOneRead) {
  if (!havepy()) GTEST_SKIP() << "no /usr/bin/python3";
  IdleIn in;
  Listen l;
  run("z.ts:{}; z.po:{}; z.pc:{}; AS::(); z.pg:{x}; z.ps:{AS::AS,x}");
  Peer p({"client", std::to_string(l.port), "hs:0300",
          "send:" + fr("1 2", 1) + fr("3", 0) + fr("`b", 1) + fr("4", 0) + fr("\"c\"", 1), "recv", "recv",
          "recv", "close"});
  serve(p);
  EXPECT_EQ(p.got, "hs 03\nmsg " + fr("1 2", 2) + "\nmsg " + fr("`b", 2) + "\nmsg " + fr("\"c\"", 2) + "\n");
  EXPECT_EQ(run("AS"), "3 4");
}

// A peer that asks for a large reply and goes away: the failed write is
// ignored and the process goes on, whatever the broken-pipe disposition.
TEST_F(Handles, ServerPeerVanishesMidReply) {
  if (!havepy()) GTEST_SKIP() << "no /usr/bin/python3";
  IdleIn in;
  Listen l;
  auto old = signal(SIGPIPE, SIG_DFL);
  run("z.ts:{}; z.po:{}; NC::0; z.pc:{NC::NC+1}; z.pg:{til x}");
  for (int k = 0; k < 2; k++) {
    Peer p({"client", std::to_string(l.port), "hs:0300", "send:" + fr("4000000", 1), "close"});
    serve(p);
  }
  EXPECT_EQ(run("NC"), "2");
  signal(SIGPIPE, old);
}

TEST_F(Handles, LateTimerFiresOnce) {
  IdleIn in;
  run("TS::(); z.ts:{TS::TS,x}");
  qtp = 1000;
  J late = qnow() - 5000;
  qtn = late;
  J a = qnow();
  qpoll();
  J b = qnow();
  EXPECT_EQ(run("#TS"), "1");
  EXPECT_GE(qtn, a + 1000);
  EXPECT_LE(qtn, b + 1000);
  // The timestamp is the wall clock at millisecond resolution.
  V t = ev("*TS");
  J ms = (PL(t)[0] + 946684800000000000LL) / 1000000;
  mr(t);
  EXPECT_GE(ms, a);
  EXPECT_LE(ms, b);
  // A failing timer handler is printed, and the loop goes on.
  run("z.ts:{`err \"tick\"}");
  qtn = 0;
  std::string said;
  {
    Stdout c;
    qpoll();
    said = c.text();
  }
  EXPECT_NE(said.find(" tick\n"), std::string::npos) << said;
  qtp = 0;
}

// The line editor waiting for a key in a terminal serves the port and the
// timer: a client gets its reply, also after a resize with no key pressed,
// and a 100 ms timer fires at the prompt.  The editor runs in a child on a
// pseudo-terminal; its exit status says what it saw.
TEST_F(Handles, ServedWhileTheLineEditorWaits) {
  if (!havepy()) GTEST_SKIP() << "no /usr/bin/python3";
  Listen l;
  ASSERT_GT(l.port, 0);
  std::string home = tmpath("zk_hdl_homeXXXXXX");
  ASSERT_TRUE(mkdtemp(home.data()));
  int m;
  winsize ws{24, 80, 0, 0};
  pid_t c = forkpty(&m, nullptr, nullptr, &ws);
  ASSERT_GE(c, 0);
  if (!c) {
    setenv("TERM", "xterm", 1), setenv("HOME", home.c_str(), 1), setenv("ZELKO_RLWRAP", "0", 1);
    unsetenv("ZELKO_NO_EDIT");
    run("TK::0; z.ts:{TK::TK+1}; z.pg:{x}; z.po:{}; z.pc:{}");
    qtp = 100, qtn = 0;
    V r = rdlC(aCz("p) "));
    std::string got = r && tp(r) == tCHR ? std::string(PC(r), nx(r)) : "";
    _exit(got != "1+1\n" ? 1 : run("TK>2") != run("1=1") ? 2 : 0);
  }
  // The terminal's output is read as it comes, so the editor never blocks.
  std::string scr;
  auto drain = [&](int ms) {
    pollfd q{m, POLLIN, 0};
    char b[4096];
    while (poll(&q, 1, ms) > 0) {
      ssize_t n = read(m, b, sizeof b);
      if (n <= 0) break;
      scr.append(b, (size_t)n);
      ms = 0;
    }
  };
  for (zkt::Late late(10); !late() && scr.find("p) ") == std::string::npos;) drain(100);
  EXPECT_NE(scr.find("p) "), std::string::npos);
  for (int k = 0; k < 2; k++) {
    if (k) ioctl(m, TIOCSWINSZ, &(ws = {30, 100, 0, 0}));  // a resize, no key
    Peer p({"client", std::to_string(l.port), "hs:0300", "send:" + fr("42 43", 1), "recv", "close"});
    zkt::Late late(20);
    while (p.pump(0) && !late()) drain(20);
    EXPECT_EQ(p.got, "hs 03\nmsg " + fr("42 43", 2) + "\n") << k;
  }
  drain(400);  // a few timer ticks
  ASSERT_EQ(write(m, "1+1\r", 4), 4);
  int st = -1;
  for (zkt::Late late(10); !late() && waitpid(c, &st, WNOHANG) == 0;) drain(50);
  if (st == -1) kill(c, SIGKILL), waitpid(c, &st, 0);
  close(m);
  std::string hf = std::string(home) + "/.zelko_history";
  unlink(hf.c_str());
  rmdir(home.c_str());
  ASSERT_TRUE(WIFEXITED(st)) << scr;
  EXPECT_EQ(WEXITSTATUS(st), 0) << "1: the line, 2: the timer";
}

// ---- a serving process under hostile peers ----

// Resident and mapped bytes of this process (/proc/self/statm).
UJ statm(int field) {
  FILE *f = fopen("/proc/self/statm", "r");
  UJ v[2] = {0, 0};
  if (f && fscanf(f, "%llu %llu", (unsigned long long *)&v[0], (unsigned long long *)&v[1]) != 2) v[0] = v[1] = 0;
  if (f) fclose(f);
  return v[field] * (UJ)sysconf(_SC_PAGESIZE);
}
UJ rss() { return statm(1); }
UJ vsz() { return statm(0); }

// The sizes the acceptance names (200 MB echoes, 64 MiB symbols) with
// ZK_BIG set; smaller ones, through the same paths, in every run.
int big(int full, int small) { return getenv("ZK_BIG") ? full : small; }

// What the loop frees goes back to the system as it serves: ten echo
// requests of 24 MB (200 MB with ZK_BIG) leave the resident size near where the first left it, and 30
// headers that declare 0x7fffffff bytes and then close leave no address
// space behind.
TEST_F(Handles, ServerMemoryReturns) {
  if (!havepy()) GTEST_SKIP() << "no /usr/bin/python3";
  Watchdog w(300, "server memory");
  IdleIn in;
  Listen l;
  run("z.ts:{}; z.po:{}; z.pc:{}; z.pg:{x}; z.ps:{}");
  UJ v0 = vsz();
  {
    Peer p({"hdrs", std::to_string(l.port), "30"});
    serve(p);
    EXPECT_EQ(p.got, "done\n");
  }
  EXPECT_LT(vsz(), v0 + (1ull << 30)) << (vsz() - v0) / 1048576 << " MB more mapped";
  const int mb = big(200, 24);
  Peer p({"bigecho", std::to_string(l.port), "10", std::to_string(mb)});
  UJ r1 = 0;
  qtp = 20, qtn = 0;
  zkt::Late late(100);
  while (p.pump(0) && !late()) {
    qpoll();
    if (!r1 && p.got.find('\n') != std::string::npos) r1 = rss();
  }
  while (anyconn() && !late()) qpoll();
  std::string rep = "rep " + std::to_string((mb << 20) + 14) + "\n", want;
  for (int i = 0; i < 10; i++) want += rep;
  EXPECT_EQ(p.got, want);
  EXPECT_LT(rss(), r1 + (500ull << 20)) << rss() / 1048576 << " MB resident, " << r1 / 1048576 << " after the first";
}

// Names from a peer may not take the symbol pool's reserve: with the
// reserve raised to all that is left, 20 requests each holding a new
// 4 MiB symbol (64 MiB with ZK_BIG) get 'limit and the server goes on serving; `des` of bytes
// with a new name fails the same way, while local code still interns.
TEST_F(Handles, ReceivedSymbolsKeepTheReserve) {
  if (!havepy()) GTEST_SKIP() << "no /usr/bin/python3";
  Watchdog w(300, "symbol reserve");
  IdleIn in;
  Listen l;
  run("z.ts:{}; z.po:{}; z.pc:{}; z.pg:{x}; z.ps:{}; B:`ser[`abcdefghij]; B[&B=\"j\"]:\"Z\"");
  UJ k0 = qkeep;
  qkeep = (UJ)(sE - s1);
  std::string des = run("`des B"), loc = run("`$\"localname1\"");
  Peer p({"syms", std::to_string(l.port), "20", std::to_string(big(64, 4))});
  serve(p);
  Peer q({"client", std::to_string(l.port), "hs:0300", "send:" + fr("1 2 3", 1), "recv", "close"});
  serve(q);
  qkeep = k0;
  EXPECT_EQ(des, "'limit");
  EXPECT_EQ(loc, "`localname1");
  EXPECT_EQ(run("`des B"), "`abcdefghiZ");
  std::string lim = "rep 01020000" "0f000000" "80" + std::string("6c696d6974") + "00\n", want;
  for (int i = 0; i < 20; i++) want += lim;
  EXPECT_EQ(p.got, want);
  EXPECT_EQ(q.got, "hs 03\nmsg " + fr("1 2 3", 2) + "\n");
}

// What a header declares is not taken before its bytes come.  With the
// address space capped 3 GiB above what is mapped, peers declaring
// 0xfffffff8 bytes and two declaring 2^31 (and sending no more) leave the
// server serving: while they wait, a 40 MB request, whose vector grows
// past the heap classes, comes back whole.  In a child, whose end by
// 'OOM shows as its exit status; the sanitizer's shadow cannot live under
// the cap, so there only the mapped size, taken once the headers are
// read, tells.
int declared() {
#ifndef __SANITIZE_ADDRESS__
  rlimit r;
  getrlimit(RLIMIT_AS, &r);
  r.rlim_cur = std::min<UJ>(r.rlim_max, vsz() + (3ull << 30));
  if (setrlimit(RLIMIT_AS, &r)) return 3;
#endif
  IdleIn in;
  Listen l;
  // the headers wait out the whole test, however slow, and the echo is
  // whole however late: a peer dropped past the deadline would be dropped
  // for its slowness, not for what it declared
  Bnd b(1000000);
  run("z.ts:{}; PO::0; z.po:{PO::PO+1}; z.pc:{}; z.pg:{x}; z.ps:{}");
  std::string port = std::to_string(l.port);
  UJ v0 = vsz();
  Peer h({"bighdr", port, "fffffff8", "80000000", "80000000"});
  qtp = 20, qtn = 0;
  for (int i = 0; i < 3000 && (run("PO") != "3" || h.got.empty()) && h.pump(0); i++) qpoll();
  for (int i = 0; i < 10; i++) qpoll();  // the headers came after the handshakes
  if (vsz() > v0 + (256ull << 20)) {
    fprintf(stderr, "declared lengths: %llu MB more mapped\n", (unsigned long long)(vsz() - v0) >> 20);
    return 4;
  }
  Peer q({"bigecho", port, "1", "40"});
  while (q.pump(0)) qpoll();
  if (q.got != "rep " + std::to_string((40 << 20) + 14) + "\n" || h.got != "sent\n") {
    fprintf(stderr, "declared lengths: echo %s, headers %s\n", q.got.c_str(), h.got.c_str());
    return 5;
  }
  return 0;
}

// The exit status of fn run in a child, -1 when it did not exit.  Forked
// before the watchdog starts its thread, which might hold a lock the child
// would then wait on for ever; the child has its own alarm.
// The limits only guard against a hang: a busy machine may take minutes.
int inchild(int (*fn)(), const char *what) {
  fflush(stdout), fflush(stderr);
  pid_t c = zkt::kfork();
  if (!c) {
    alarm(zkt::scaled(900));
    _exit(fn());
  }
  Watchdog w(930, what);
  int st;
  waitpid(c, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// fn in a child (inchild) under a capped address space: skipped where
// the cap cannot be set (status 3), else its status must be 0; 1 is its
// end by 'OOM, the others are named on standard error.
void capped(int (*fn)(), const char *what) {
  if (!havepy()) GTEST_SKIP() << "no /usr/bin/python3";
  int st = inchild(fn, what);
  ASSERT_NE(st, -1);
  if (st == 3) GTEST_SKIP() << "the address space cannot be capped";
  EXPECT_EQ(st, 0) << "1: ended by 'OOM";
}

TEST_F(Handles, DeclaredLengthsTakeNoMemory) { capped(declared, "declared lengths"); }

// Peers midway through large messages hold address space in proportion
// to what they sent, and one whose message cannot grow is dropped, not
// the process.  After a 40 MB request has warmed the heap classes, six
// peers each send 40 MiB of a 43 MiB message and wait, with the address
// space capped 1 GiB above what is mapped (less than a gibibyte mapping
// for each message past 32 MiB would take); with the cap lowered to
// 16 MiB above what is then mapped, a seventh declaring 2 GiB is dropped
// before 160 MiB of it have come; with the cap back, a 40 MB request
// comes back whole while the six still wait; once they end, their
// address space is returned.  In
// a child, whose end by 'OOM shows as its exit status; the sanitizer's
// shadow cannot live under a cap, so there only the mapped sizes tell.
int midway() {
  rlimit r0;
  getrlimit(RLIMIT_AS, &r0);
  auto cap = [&](UJ v) {
#ifdef __SANITIZE_ADDRESS__
    return (void)v, false;
#else
    rlimit r = r0;
    r.rlim_cur = std::min<UJ>(r0.rlim_max, v);
    return !setrlimit(RLIMIT_AS, &r);
#endif
  };
  auto fail = [](int k, const std::string &m) {
    fprintf(stderr, "peers midway: %s\n", m.c_str());
    return k;
  };
  IdleIn in;
  Listen l;
  Bnd b(1000000);  // the six wait out the whole test, however slow
  run("z.ts:{}; z.po:{}; z.pc:{}; z.pg:{x}; z.ps:{}");
  std::string port = std::to_string(l.port), rep = "rep " + std::to_string((40 << 20) + 14) + "\n";
  qtp = 20, qtn = 0;  // steps stay short
  auto echo = [&] {
    Peer q({"bigecho", port, "1", "40"});
    while (q.pump(0)) qpoll();
    return q.got;
  };
  if (std::string e = echo(); e != rep) return fail(5, "warm echo: " + e);
  UJ v0 = vsz();
#ifndef __SANITIZE_ADDRESS__
  if (!cap(v0 + (1ull << 30))) return 3;
#endif
  std::vector<std::string> a{"bighdr", port};
  for (int i = 0; i < 6; i++) a.push_back("2b00000:40");
  std::string got;
  {
    Peer h(a);
    while (h.got.empty() && h.pump(0)) qpoll();
    // The last bytes still in the sockets: until the loop has read all
    // that came, however long a busy machine takes to hand them over.
    while (unread()) qpoll();
    for (int i = 0; i < 50; i++) qpoll();
    if (h.got != "sent\n") return fail(6, "six: " + h.got);
    UJ v1 = vsz();
    if (v1 > v0 + (512ull << 20)) return fail(4, std::to_string((v1 - v0) >> 20) + " MB more mapped");
    if (cap(v1 + (16ull << 20))) {
      Peer d({"bighdr", port, "7ffffff0:160"});
      while (d.pump(0)) qpoll();
      if (d.got != "sent\ndropped 1\n") return fail(7, "seventh: " + d.got);
      if (!cap(v0 + (1ull << 30))) return fail(8, "cap not restored");
    }
    if (std::string e = echo(); e != rep) return fail(9, "echo beside the six: " + e);
    h.pump(0);
    got = h.got;
  }
  while (anyconn()) qpoll();  // the hang guard ends a child that never gets there
  if (got != "sent\n") return fail(10, "six not held: " + got);
  if (vsz() > v0 + (4 * 48ull << 20)) return fail(11, std::to_string((vsz() - v0) >> 20) + " MB still mapped");
  return 0;
}

TEST_F(Handles, PeersMidwayHoldWhatTheySent) { capped(midway, "peers midway"); }

// One bigecho request of mb megabytes served by the loop: its report,
// and the report of one that came back whole.
std::string echo1(const std::string &port, int mb) {
  Peer q({"bigecho", port, "1", std::to_string(mb)});
  while (q.pump(0)) qpoll();
  return q.got;
}
std::string rep1(int mb) { return "rep " + std::to_string(((UJ)mb << 20) + 14) + "\n"; }

// A compressed request claiming a gibibyte (its body just long enough to
// pass the ratio bound) takes what its body fills, not the claim: with
// the address space capped 384 MiB above what is mapped, one whose body
// ends after a few MB is answered "domain" and its connection kept; one
// that really expands to the gibibyte cannot get it, is answered "limit"
// and dropped, as a peer whose large message cannot get its mapping; the
// process goes on serving.  In a child, whose end by 'OOM shows as its
// exit status; under the sanitizer the cap cannot be set (skipped).
int zclaim() {
#ifdef __SANITIZE_ADDRESS__
  return 3;
#else
  IdleIn in;
  Listen l;
  // Each message whole however slow a busy machine is: the claims are
  // 8 MB, the echo 40 MB each way, and a peer late past the deadline
  // would be dropped for its slowness, not for what it claimed.
  Bnd b(1000000);
  run("z.ts:{}; z.po:{}; z.pc:{}; z.pg:{x}; z.ps:{}");
  std::string port = std::to_string(l.port);
  rlimit r;
  getrlimit(RLIMIT_AS, &r);
  r.rlim_cur = std::min<UJ>(r.rlim_max, vsz() + (384ull << 20));
  if (setrlimit(RLIMIT_AS, &r)) return 3;
  qtp = 20, qtn = 0;
  Peer z({"zclaim", port, "short", "short", "fill", "short"});
  while (z.pump(0)) qpoll();
  if (z.got != "rep domain\nrep domain\nrep limit\neof\n") {
    fprintf(stderr, "compressed claims: %s\n", z.got.c_str());
    return 4;
  }
  for (int i = 0; i < 100 && anyconn(); i++) qpoll();
  if (anyconn()) return fprintf(stderr, "compressed claims: not dropped\n"), 5;
  if (std::string e = echo1(port, 40); e != rep1(40)) {
    fprintf(stderr, "compressed claims: echo after %s\n", e.c_str());
    return 6;
  }
  return 0;
#endif
}

TEST_F(Handles, CompressedClaimsTakeWhatTheyFill) { capped(zclaim, "compressed claims"); }

// A count inside a message only claims its items: at every level (a list,
// a list in a list, a dict's values, a table's column, names) a claim of
// 2^27 items whose bytes end at the first item costs what was decoded and
// fails as malformed, the connection kept; items that are really there
// but cannot get their memory (a list of 2^26 booleans, shorts with a
// null widened to longs) fail 'limit and the peer goes; a byte vector of
// 2^27 items is read at its own width.  With the address space capped
// 448 MiB above what is mapped, each message expanding to 128 MiB; in a
// child, whose end by 'OOM shows as its exit status; under the
// sanitizer the cap cannot be set (skipped).
int claimed() {
#ifdef __SANITIZE_ADDRESS__
  return 3;
#else
  IdleIn in;
  Listen l;
  Bnd bnd(1000000);  // each 128 MiB message whole however slow, as above
  run("z.ts:{}; z.po:{}; z.pc:{}; z.pg:{#x}; z.ps:{}");
  std::string port = std::to_string(l.port);
  rlimit r;
  getrlimit(RLIMIT_AS, &r);
  r.rlim_cur = std::min<UJ>(r.rlim_max, vsz() + (448ull << 20));
  if (setrlimit(RLIMIT_AS, &r)) return 3;
  qtp = 20, qtn = 0;
  // Claims of 2^27 items, less 256, which the bytes do not fill; and of
  // 2^27 and 2^26 less the header's bytes: a vector of one or two bytes
  // an item (or a list of two-byte atoms) that fills the message exactly.
  const char *c = "00ffff07", *b = "f2ffff07", *h = "f9ffff03";
  std::string list = "0000", sym = "0b00", one = "000001000000";
  std::vector<std::string> a{"claims", port, "128",
      list + c + ":0202",                                      // a list
      one + list + c + ":0202",                                // a list in a list
      sym + c + ":0202",                                       // names
      "63" + sym + "01000000" + "6100" + list + c + ":0202",   // a dict's values
      "62006300" + sym.substr(2) + "01000000" + "6100" + one.substr(0, 4) + "01000000" + list + c + ":0202",
      "0500" + std::string(h) + "0080" + ":0202",              // shorts, one null
      list + h + ":ff01",                                      // booleans really there
      "0400" + std::string(b) + ":0202",                       // bytes
  };
  Peer p(a);
  while (p.pump(0)) qpoll();
  if (p.got != "rep nyi\nrep nyi\nrep domain\nrep nyi\nrep nyi\nrep limit\neof\nrep limit\neof\nrep ok\n") {
    fprintf(stderr, "claimed counts: %s\n", p.got.c_str());
    return 4;
  }
  run("z.pg:{x}");
  if (std::string e = echo1(port, 40); e != rep1(40)) {
    fprintf(stderr, "claimed counts: echo after %s\n", e.c_str());
    return 6;
  }
  return 0;
#endif
}

TEST_F(Handles, ClaimedCountsTakeWhatIsDecoded) { capped(claimed, "claimed counts"); }

// The same claims through `des`: with the address space capped 384 MiB
// above what is mapped (a 128 MiB char vector among it), a list, a list in
// a list and names claiming 2^27 items, which the bytes end at the first,
// fail 'domain; a byte vector that fills the bytes is read.
int desclaimed() {
#ifdef __SANITIZE_ADDRESS__
  return 3;
#else
  const UJ N = 1ull << 27;
  V x = an((U)N, tCHR);
  rlimit r;
  getrlimit(RLIMIT_AS, &r);
  r.rlim_cur = std::min<UJ>(r.rlim_max, vsz() + (384ull << 20));
  if (setrlimit(RLIMIT_AS, &r)) return 3;
  // public codes: 1 list, 4 byte vector, 10 symbols; attribute, u64 count
  auto claim = [&](std::initializer_list<int> pre, UJ n) {
    memset(P(x), 0xff, N);  // no type, and a name longer than what is left
    memcpy(P(x), "ZKB\1", 4);
    G *q = P(x) + 4;
    for (int b : pre) {
      if (b < 0) memcpy(q, &n, 8), q += 8;
      else *q++ = (G)b;
    }
    tl.err_end = tl.err_text;
    V v = des9(_r(x));
    std::string e(tl.err_text, elen());
    if (v) mr(v);
    return v ? std::string("ok") : e.substr(0, e.find('\n'));
  };
  std::string got = claim({1, 0, -1}, N - 64);
  got += " " + claim({1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, -1}, N - 64);
  got += " " + claim({10, 0, -1}, N - 64);
  got += " " + claim({4, 0, -1}, N - 14);
  mr(x);
  if (got != "'domain 'domain 'domain ok") {
    fprintf(stderr, "des claims: %s\n", got.c_str());
    return 4;
  }
  return 0;
#endif
}

TEST_F(Handles, DesClaimsTakeWhatIsDecoded) { capped(desclaimed, "des claims"); }

// Out of descriptors, the loop rests the listener instead of polling it:
// with the limit 24 above the descriptors open and 200 clients at the
// door, a second of steps costs little CPU (each step once found the
// listener ready, failed accept with EMFILE and came straight back); the
// clients it could take are served; once they leave, a new client is
// served.  In a child, which lowers its own limit.
int nofile() {
  IdleIn in;
  Listen l;
  run("z.ts:{}; PO::0; z.po:{PO::PO+1}; z.pc:{}; z.pg:{x}; z.ps:{}");
  std::string port = std::to_string(l.port);
  Peer m({"many", port, "200", "1500"});
  // The numbers free below the limit are what can be opened: fill the
  // gaps below the highest open descriptor, then allow 24 above it.
  int top = 0;
  for (int fd = 0; fd < 1024; fd++)
    if (fcntl(fd, F_GETFD) != -1) top = fd;
  for (int g; (g = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
    if (g > top) {
      close(g);
      break;
    }
  rlimit r;
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = (rlim_t)top + 25;
  if (setrlimit(RLIMIT_NOFILE, &r)) return 3;
  qtp = 20, qtn = 0;
  while (m.got.find("open") == std::string::npos && m.pump(0)) qpoll();
  auto cpu = [] {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  };
  double c0 = cpu();
  auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(1)) qpoll();
  double used = cpu() - c0;
  int po = std::stoi(run("PO"));
  if (used > 300 || po < 5) {
    fprintf(stderr, "out of descriptors: %.0f ms of CPU in 1 s of steps, %d served\n", used, po);
    return 4;
  }
  while (m.pump(0)) qpoll();
  // Until every client's connection is closed, those still in their
  // handshake too (a busy machine takes its time to close 200): the new
  // client's own pipe needs a descriptor, and the server might be full.
  auto socks = [] {
    int n = 0;
    char b[64], l[64];
    for (int fd = 0; fd < 4096; fd++) {
      snprintf(b, sizeof b, "/proc/self/fd/%d", fd);
      ssize_t k = readlink(b, l, sizeof l - 1);
      n += k > 7 && !memcmp(l, "socket:", 7);
    }
    return n;
  };
  zkt::Late late(30);
  while ((anyconn() || socks() > 1) && !late()) qpoll();
  if (std::string e = echo1(port, 1); e != rep1(1)) {
    fprintf(stderr, "out of descriptors: a client after they left: %s\n", e.c_str());
    return 5;
  }
  return 0;
}

TEST_F(Handles, OutOfDescriptorsRestsTheListener) {
  if (!havepy()) GTEST_SKIP() << "no /usr/bin/python3";
  int st = inchild(nofile, "out of descriptors");
  if (st == 3) GTEST_SKIP() << "the descriptor limit cannot be lowered";
  EXPECT_EQ(st, 0);
}

// A statement costs no other peer its message: two taking an 8 MB reply
// and two sending a 4 MB request when it began, connected before and
// after the peer whose request runs it, all finish whole, and the loop's
// clock, on which the peers' deadlines run, stands still while it runs
// (it advances by at most the wall time less the statement's, so however
// long the statement, no peer's deadline passes by it).  The deadline is
// far longer than the transfers need on a busy machine: this judges the
// clock, not how fast the peers are.  The statement is a handler the
// loop runs, or one the reader runs between steps (here when the request
// has set SLOW).
TEST_F(Handles, SlowStatementCostsNoPeerItsMessage) {
  if (!havepy()) GTEST_SKIP() << "no /usr/bin/python3";
  Watchdog w(600, "slow statement");
  IdleIn in;
  Listen l;
  Bnd b(120000);
  const J S = 1500;  // ms the statement sleeps, at least
  run("SL:((\"/bin/sleep\";\"1.5\");\"\"); BIG:(8*1048576)#\"d\"; z.ts:{}; z.po:{}; z.pc:{}; z.ps:{}");
  for (const char *slow : {"{`x SL; x}x", "SLOW::1; x"}) {
    run(std::string("SLOW::0; z.pg:{$[x~`big;BIG;x~`slow;[") + slow + "];x]}");
    Peer p({"slowstmt", std::to_string(l.port)});
    qtp = 20, qtn = 0;
    auto ms = [] {
      return (J)std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    J c0 = qclk(), w0 = ms();
    while (p.pump(0)) {
      qpoll();
      if (run("SLOW") == "1") run("SLOW::0; `x SL");
    }
    while (anyconn()) qpoll();
    J dc = qclk() - c0, dw = ms() - w0;
    EXPECT_LE(dc, dw - S + 50) << slow << ": the loop's clock ran " << dc << " ms of " << dw;
    std::string d = std::to_string((8 << 20) + 14), u = std::to_string((4 << 20) + 14);
    for (std::string e : {"d1 " + d, "d2 " + d, "u1 " + u, "u2 " + u, std::string("s 14")})
      EXPECT_NE(p.got.find(e + "\n"), std::string::npos) << slow << ": " << e << "\n" << p.got;
  }
  zkt::setg("BIG", 0), zkt::setg("SL", 0);
}

int nfds();
// A loop stalled by a slow peer shows as its deadline (qbnd, 2 s here) or
// its byte interval (1 s); the bound stays under both and leaves room for
// a loaded machine.  The slowest reply is printed.
constexpr double LAT_MS = 900;

// No peer stalls the others: while one trickles its handshake, one a
// message, one leaves a 10 MB reply unread and 100 send nothing, 16
// clients' 1,000 requests each are all answered promptly, and each slow
// peer is dropped at its deadline (qbnd, here 2 s, from its connection
// while in its handshake, from a message's first byte after),
// never before it and before it has sent all its bytes.  The times are
// wall time of two processes, which a busy machine stretches: their upper
// bounds grow with its load (busy).
TEST_F(Handles, SlowPeersStallNoOne) {
  if (!havepy()) GTEST_SKIP() << "no /usr/bin/python3";
  Watchdog w(120, "slow peers");
  IdleIn in;
  Listen l;
  J b0 = qbnd;
  qbnd = 2000;
  run("z.ts:{}; z.po:{}; z.pc:{}; z.pg:{x}; z.ps:{}");
  int f0 = nfds();
  std::string o;
  {
    Peer p({"hostile", std::to_string(l.port), "2000", "1000"});
    serve(p);
    o = p.got;
  }
  qbnd = b0;
  double x = zkt::busy();
  for (int c = 0; c < 16; c++) EXPECT_NE(o.find("ok " + std::to_string(c) + "\n"), std::string::npos) << c;
  EXPECT_EQ(o.find("bad"), std::string::npos) << o;
  auto num = [&](const std::string &tag) {
    size_t k = o.find(tag + " ");
    return k == std::string::npos ? -1.0 : atof(o.c_str() + k + tag.size() + 1);
  };
  for (const char *t : {"hsdrop", "msgdrop"}) {
    EXPECT_GE(num(t), 1.5) << t << "\n" << o;
    EXPECT_LE(num(t), 4.0 * x) << t << "\n" << o;
    size_t k = o.find(std::string(t) + " ");
    EXPECT_TRUE(k != std::string::npos && o.substr(k, o.find('\n', k) - k).ends_with(" dropped")) << t << "\n" << o;
  }
  EXPECT_NE(o.find("unread dropped"), std::string::npos) << o;
  EXPECT_NE(o.find("silent 100 "), std::string::npos) << o;
  size_t k = o.find("silent 100 ");
  if (k != std::string::npos) {
    EXPECT_LE(atof(o.c_str() + k + 11), 4.5 * x) << o;
  }
  EXPECT_GE(num("lat"), 0.0) << o;
  EXPECT_LT(num("lat"), LAT_MS * x) << o;
  EXPECT_EQ(nfds(), f0);
  fprintf(stderr, "slowest reply beside slow peers: %.1f ms (load %.1f per core)\n", num("lat"), x);
}

// ---- the loopback load test ----

int nfds() {
  int n = 0;
  for (int fd = 0; fd < 4096; fd++) n += fcntl(fd, F_GETFD) != -1;
  return n;
}

TEST_F(Handles, LoopbackLoad) {
  if (!havepy()) GTEST_SKIP() << "no /usr/bin/python3";
  auto t0 = std::chrono::steady_clock::now();
  IdleIn in;
  Listen l;
  J b0 = qbnd;
  qbnd = 500;
  run("z.ts:{}; z.po:{NO::NO+1}; z.pc:{NC::NC+1}; z.pg:{x}; z.ps:{NA::NA+1; SA::SA+x 1}");
  run("NO::NC::NA::SA::0");
  {
    Peer w({"load", std::to_string(l.port), "2", "120"});  // every path once, then measure
    serve(w);
  }
  run("NO::NC::NA::SA::0");
  qbnd = 1000;
  int f0 = nfds();
  UJ m0 = freebytes();
  std::string o;
  {
    Peer p({"load", std::to_string(l.port), "16", "2000"});
    serve(p);
    o = p.got;
  }
  qbnd = b0;
  for (int c = 0; c < 16; c++) EXPECT_NE(o.find("ok " + std::to_string(c) + "\n"), std::string::npos) << c;
  EXPECT_EQ(o.find("bad"), std::string::npos) << o;
  EXPECT_NE(o.find("silent dropped"), std::string::npos) << o;
  EXPECT_EQ(run("NO"), "33");  // 16, their reconnections, the silent one
  EXPECT_EQ(run("NC"), "33");
  EXPECT_EQ(run("NA"), "32000");
  EXPECT_EQ(run("SA"), std::to_string(16 * 1999 * 2000 / 2));
  EXPECT_EQ(nfds(), f0);
  EXPECT_EQ(freebytes(), m0);
  auto s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(s, 45.0 * zkt::busy());
  fprintf(stderr, "loopback load: %.2f s\n", s);
}

}  // namespace
