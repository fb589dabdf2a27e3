// Backslash commands seen from C: the host hook, script loads (line ends,
// "#!", directories, FIFOs, the search path, the modules' rewrite, NULs,
// the nesting limit and the load chain), the \trace box, the \disasm
// listing, \f and the listener's socket.  The commands' values are case
// lines in tests/lang/bs.cases.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <climits>
#include <regex>
#include <set>

#include "capi/capi.h"
#include "shell/shell.h"
#include "vmutil.h"

using namespace zk;

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define ZK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZK_ASAN 1
#endif
#endif

// Everything written to descriptor fd while it lives.
struct Cap {
  int fd, saved;
  FILE *f = tmpfile();
  explicit Cap(int d) : fd(d) {
    fflush(nullptr);
    saved = dup(fd);
    dup2(fileno(f), fd);
  }
  std::string text() {
    fflush(nullptr);
    std::string s;
    char b[4096];
    rewind(f);
    size_t n;
    while ((n = fread(b, 1, sizeof b, f))) s.append(b, n);
    return s;
  }
  ~Cap() {
    dup2(saved, fd);
    close(saved);
    fclose(f);
  }
};

// The source form of evaluating text, or its error's first line.
std::string ev(const std::string &s) {
  V r = evn(s.c_str(), s.c_str() + s.size(), 0);
  if (!r) return vmt::ename();
  V k = kst(r);
  std::string t(PC(k), nx(k));
  mr(k);
  return t;
}

struct Bs : ::testing::Test {
  std::string dir;
  static void SetUpTestSuite() { vmt::boot(); }
  void SetUp() override {
    std::string t = tmpath("zkbsXXXXXX");
    ASSERT_TRUE(mkdtemp(t.data()));
    dir = t;
  }
  void TearDown() override {
    std::string c = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(c.c_str()), 0);
    zk_ext_bs = nullptr;
  }
  std::string put(const std::string &name, const std::string &text) {
    std::string p = dir + "/" + name;
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    EXPECT_GE(fd, 0) << p;
    EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
    return p;
  }
};

// ---- the host hook ----

std::vector<std::string> g_seen;
zelko_value hook(const char *l) {
  g_seen.push_back(l);
  if (!strncmp(l, "mine", 4)) return (zelko_value)aCz(l);
  if (!*l) return (zelko_value)ai(7);
  return 0;
}

TEST_F(Bs, HookClaimsOrFallsToTheShell) {
  zk_ext_bs = hook;
  g_seen.clear();
  EXPECT_EQ(ev("\\mine all"), "\"mine all\"");
  EXPECT_EQ(ev("\\echo shell"), ",\"shell\"");  // declined: the shell runs it
  EXPECT_EQ(ev("\\"), "7");                     // a bare backslash is the hook's
  EXPECT_EQ(ev("\\t 0"), "::");                 // built-in commands never reach it
  EXPECT_EQ(ev("\\q"), "'nyi");
  EXPECT_EQ(g_seen, (std::vector<std::string>{"mine all", "echo shell", ""}));
  zk_ext_bs = nullptr;
  EXPECT_EQ(ev("\\"), "'nyi");  // no shell for nothing
}

// ---- script loads ----

TEST_F(Bs, LineEndsAndFirstLine) {
  std::string a = put("a.zk", "LA::1\nLB::{x+1}\nLC::LB LA\n");
  std::string b = put("b.zk", "#!/usr/bin/env zelko\r\nLA::1\r\nLB::{x+1}\r\nLC::LB LA");
  std::string c = put("c.zk", "LA::1\nLB::{x+1}\r\nLC::LB LA\r");
  std::string e = put("e.zk", "");
  std::string h = put("h.zk", "#!/bin/zelko\n");
  Cap o(1);
  for (auto &p : {a, b, c}) {
    ev("LA::LB::LC::0");
    EXPECT_EQ(ev("\\l " + p), "::") << p;
    EXPECT_EQ(ev("(LA;LC)"), "1 2") << p;
  }
  EXPECT_EQ(ev("\\l " + e), "::");
  EXPECT_EQ(ev("\\l " + h), "::");
  EXPECT_EQ(o.text(), "");
}

TEST_F(Bs, PrintsEachValueAndStopsAtTheFirstError) {
  std::string p = put("p.zk", "1+1\nLP::5\n`a\n1+`b\nLP::6\n");
  std::string out, err;
  {
    Cap o(1), e(2);
    EXPECT_EQ(V(0), bsl(p.c_str()));
    out = o.text(), err = e.text();
  }
  EXPECT_EQ(out, "2\n`a\n");
  EXPECT_EQ(err.substr(0, 6), "'type\n");
  EXPECT_EQ(elen(), 0u);  // printed, then cleared
  EXPECT_EQ(ev("LP"), "5");
  // Trapped, the load that failed has no error name left: not the context
  // its caller added.
  {
    Cap o(1), e(2);
    EXPECT_EQ(ev(".[{. x};,\"\\\\l " + p + "\";{x}]"), "\"\"");
  }
}

TEST_F(Bs, NulIsDomainBeforeAnyStatement) {
  std::string p = put("n.zk", std::string("LN::1\nLN::2\0x\n", 14));
  ev("LN::0");
  EXPECT_EQ(ev("\\l " + p), "'domain");
  EXPECT_EQ(ev("LN"), "0");
  // The same through the modules' rewrite.
  std::string q = put("q.zk", "LN::3\n");
  ev("qrwf:{\"LN::4\",(`c$0),\"\\nLN::5\"}");
  EXPECT_EQ(ev("\\l " + q), "'domain");
  EXPECT_EQ(ev("LN"), "0");
  ev("qrwf:{`ERR}");
}

TEST_F(Bs, RewriteAppliesOrLeavesTheText) {
  std::string p = put("r.zk", "LR::1\n");
  ev("qrwf:{\"LR::\",($#x),\"\\nLS::10\"}");
  EXPECT_EQ(ev("\\l " + p), "::");
  EXPECT_EQ(ev("(LR;LS)"), "5 10");  // the rewrite saw the text without its line feed
  ev("LR::0; qrwf:{'`boom}");
  EXPECT_EQ(ev("\\l " + p), "::");
  EXPECT_EQ(ev("LR"), "1");
  ev("LR::0; qrwf:{0}");
  EXPECT_EQ(ev("\\l " + p), "::");
  EXPECT_EQ(ev("LR"), "1");
  ev("qrwf:{`ERR}");
}

TEST_F(Bs, DirectoryFifoAndSearchPath) {
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // A directory: the modules' database loader runs inside it.
  ev("loaddb:{LDB::x,\"|\",. \"\\\\cd\"}");
  EXPECT_EQ(mkdir((dir + "/db").c_str(), 0700), 0);
  ev("LDB::()");
  EXPECT_EQ(ev("\\l " + dir + "/db"), "::");
  EXPECT_EQ(ev("LDB"), ev("\".|" + dir + "/db\""));
  EXPECT_EQ(chdir(cwd), 0);
  EXPECT_EQ(ev("\\l " + dir + "/nodir/"), "'io");
  // A FIFO: read as a stream to its end.
  std::string f = dir + "/ff";
  ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
  std::thread w([&] {
    int fd = open(f.c_str(), O_WRONLY);
    std::string s = "LF::1\n";
    for (int i = 0; i < 2000; i++) s += "LF::LF+1\n";  // more than one pipe buffer
    EXPECT_EQ(write(fd, s.data(), s.size()), (ssize_t)s.size());
    close(fd);
  });
  EXPECT_EQ(ev("\\l " + f), "::");
  w.join();
  EXPECT_EQ(ev("LF"), "2001");
  // A bare name not in the working directory: ZELKO_HOME first, else the
  // executable's directory.
  ASSERT_EQ(chdir("/"), 0);
  put("home_zk63.zk", "LH::`home\n");
  setenv("ZELKO_HOME", dir.c_str(), 1);
  EXPECT_EQ(ev("\\l home_zk63.zk"), "::");
  EXPECT_EQ(ev("LH"), "`home");
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  std::string ed = std::string(exe).substr(0, std::string(exe).rfind('/'));
  char nm[64];
  snprintf(nm, sizeof nm, "exe_zk63_%d.zk", (int)getpid());
  std::string ep = ed + "/" + nm;
  int fd = open(ep.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "LH::`exe\n", 9), 9);
  close(fd);
  EXPECT_EQ(ev(std::string("\\l ") + nm), "'io");  // only ZELKO_HOME is looked in
  setenv("ZELKO_HOME", "", 1);
  EXPECT_EQ(ev(std::string("\\l ") + nm), "::");
  EXPECT_EQ(ev("LH"), "`exe");
  unsetenv("ZELKO_HOME");
  unlink(ep.c_str());
  EXPECT_EQ(chdir(cwd), 0);
}

// The load chain as C sees it in the middle of a load.
std::string g_chain;
zelko_value chain(const char *) {
  g_chain = std::to_string(ldn) + ":";
  for (Ld *l = ld; l; l = l->up) {
    g_chain += std::string(PC(l->txt), nx(l->txt));
    g_chain += l->rw ? "(rw)" : "";
    g_chain += "|";
  }
  return (zelko_value)GNULL;
}

TEST_F(Bs, LoadChainMidLoad) {
  zk_ext_bs = chain;
  std::string in = put("in.zk", "\\chain\n");
  std::string out = put("out.zk", "\\l " + in + "\r\n");
  EXPECT_EQ(ev("\\l " + out), "::");
  EXPECT_EQ(g_chain, "2:\\chain\n|\\l " + in + "\n|");
  EXPECT_EQ(ld, nullptr);
  EXPECT_EQ(ldn, 0u);
  ev("qrwf:{x}");
  EXPECT_EQ(ev("\\l " + in), "::");
  EXPECT_EQ(g_chain, "1:\\chain\n(rw)|");
  ev("qrwf:{`ERR}");
}

struct Deep {
  std::string src;
  std::string got, err;
  UJ lvl;
};

void *deep(void *a) {
  Deep *d = (Deep *)a;
  Cap e(2);
  d->got = ev(d->src);
  d->err = e.text();
  d->lvl = ldn;
  return nullptr;
}

// A script that loads itself stops with 'stack at 512 nested loads, on a
// thread with an ordinary 8 MiB stack, and says so once.
TEST_F(Bs, SelfLoadStopsAtTheLimit) {
  std::string a = dir + "/self.zk", b = dir + "/selfdot.zk";
  put("self.zk", "SL::SL+1\n\\l " + a + "\nSL::-1\n");
  put("selfdot.zk", "SL::SL+1\n{. \"\\\\l " + b + "\"}[]\nSL::-1\n");
  for (auto &p : {a, b}) {
    ev("SL::0");
    Deep d{"\\l " + p, "", "", 1};
    pthread_attr_t at;
    pthread_attr_init(&at);
#ifdef ZK_ASAN
    pthread_attr_setstacksize(&at, 256u << 20);  // sanitizer frames are several times larger
#else
    pthread_attr_setstacksize(&at, 8u << 20);
#endif
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &at, deep, &d), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&at);
    EXPECT_EQ(ev("SL"), "512") << p;
    EXPECT_EQ(d.lvl, 0u);
    size_t k = 0;
    for (size_t i = 0; (i = d.err.find("'stack", i)) != std::string::npos; i++) k++;
    EXPECT_EQ(k, 1u) << p << "\n" << d.err.substr(0, 400);
  }
}

// ---- \trace ----

// Display columns of UTF-8 text.
size_t cols(const std::string &s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

TEST_F(Bs, TraceBox) {
  std::string out, err;
  {
    Cap o(1), e(2);
    EXPECT_EQ(ev("\\trace +/!100000"), "::");
    out = o.text(), err = e.text();
  }
  EXPECT_EQ(err, "");
  std::vector<std::string> ln;
  for (size_t p = 0, q; (q = out.find('\n', p)) != std::string::npos; p = q + 1) ln.push_back(out.substr(p, q - p));
  ASSERT_EQ(ln.size(), 9u) << out;
  EXPECT_EQ(ln[0], "4999950000");
  std::string bd = "+" + std::string(55, '-') + "+";
  EXPECT_EQ(ln[1], bd);
  EXPECT_EQ(ln[6], bd);
  EXPECT_EQ(ln[8], bd);
  const char *ph[4] = {"Parse", "Arena", "Execute", "Format"};
  std::regex row("\\| (\\w+) +(\\d+ns|\\d+\\.\\dus|\\d+\\.\\d\\dms)  \\[((?:\xe2\x96\xa0)*) *\\] +(\\d+\\.\\d)% +\\|");
  double sum = 0;
  for (int i = 0; i < 4; i++) {
    std::smatch m;
    const std::string &l = ln[2 + i];
    EXPECT_EQ(cols(l), 57u) << l;
    ASSERT_TRUE(std::regex_match(l, m, row)) << l;
    EXPECT_EQ(m[1], ph[i]);
    double pct = std::stod(m[4]);
    sum += pct;
    EXPECT_NEAR(cols(m[3]) / 20.0 * 100, pct, 2.5 + 0.01) << l;  // the bar rounds to a cell
  }
  EXPECT_NEAR(sum, 100, 0.5);
  EXPECT_EQ(cols(ln[7]), 57u);
  EXPECT_TRUE(std::regex_match(ln[7], std::regex("\\| Total: (\\d+ns|\\d+\\.\\dus|\\d+\\.\\d\\dms) +Arena peak: "
                                                 "(\\d+ B|\\d+\\.\\d KB|\\d+\\.\\d MB) +\\|")))
      << ln[7];
}

TEST_F(Bs, TraceFailingRunAndLongRewrite) {
  std::string out, err;
  {
    Cap o(1), e(2);
    EXPECT_EQ(ev("\\trace 1+`a"), "::");
    EXPECT_EQ(ev("\\trace (1"), "::");
    out = o.text(), err = e.text();
  }
  EXPECT_NE(out.find("| Execute "), std::string::npos);
  EXPECT_EQ(err.substr(0, 6), "'type\n");  // the run's error, after its box
  EXPECT_NE(out.find("\\trace: parse error\n"), std::string::npos);
  EXPECT_EQ(elen(), 0u);
  // The rewrite's whole answer runs, however long.
  ev("qrw:{\"TQ::\",(600#\" \"),\"42\"}");
  ev("TQ::0");
  {
    Cap o(1);
    EXPECT_EQ(ev("\\trace anything"), "::");
  }
  EXPECT_EQ(ev("TQ"), "42");
  ev("qrw:{x}");
}

// ---- \disasm ----

TEST_F(Bs, DisasmDecodesEveryClass) {
  const char *src[] = {"{x+1}", "{a:x;a+a}", "{a::1}", "{x+:1}", "{g+:1}", "{x[1]:2}", "{g[1]:2}",
                       "{a:x[0]:5;a}", "{b:g[1]:2}", "{(a;b):x;a+b}", "{$[x;1;2]}",
                       "{do[3;x+:1];x}", "{while[x;x-:1];x}", "{:x;2}", "{+/x*y}", "{x+2*y}",
                       "{-x}", "{f[;1]}", "{f[1;2;3]}", "{(x;y;1)}", "{o x-1}", "{x-y*2.5}",
                       "{r:();i:0;while[i<3;r,:i;i+:1];r}", "{[a;b;c]a+b*c}"};
  std::set<std::string> seen;
  for (const char *s : src) {
    V f = vmt::comp(s);
    ASSERT_TRUE(f) << s;
    std::string o;
    EXPECT_EQ(disasm_closure(f, o), 1) << s << "\n" << o;
    // Constants listed #0.. in order; every reference names one of them.
    size_t p = o.find("constants (");
    unsigned nk = (unsigned)atoi(o.c_str() + p + 11);
    for (unsigned i = 0; i < nk; i++)
      EXPECT_NE(o.find("\n  #" + std::to_string(i) + "  "), std::string::npos) << o;
    std::string bc = o.substr(o.find("bytecode ("));
    static const std::regex ref("(const)?#(\\d+)"), opn("\n +\\d+  ([A-Z]+)");
    for (std::sregex_iterator it(bc.begin(), bc.end(), ref), e; it != e; ++it)
      EXPECT_LT((unsigned)std::stoi((*it)[2]), nk) << o;
    for (std::sregex_iterator it(bc.begin(), bc.end(), opn), e; it != e; ++it)
      seen.insert((*it)[1]);
    mr(f);
  }
  for (const char *n : {"END", "MONAD", "FUSED", "DYAD", "SETLOC", "GETLOC", "DELLOC", "APPLY", "PROJECT",
                        "MODASN", "MODASNG", "IDXASN", "IDXASNG", "IDXGET", "IDXGETG", "GETGLB", "SETGLB",
                        "LIST", "UNLIST", "BRANCH", "JUMP", "RECUR", "POP", "CONSTDYAD", "LOOP", "CONST"})
    EXPECT_TRUE(seen.count(n)) << n;
  // Through the command: constants in source form, no warning.
  std::string out, err;
  {
    Cap o(1), e(2);
    for (const char *s : src) EXPECT_EQ(ev(std::string("\\disasm ") + s), "::");
    EXPECT_EQ(ev("\\disasm 1 2 3+`a`b!(\"x\";0.5)"), "::");
    EXPECT_EQ(ev("\\disasm (1"), "::");
    out = o.text(), err = e.text();
  }
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find("  #0  (\"x\";0.5)\n  #1  `a`b\n  #2  1 2 3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\\disasm: parse error\n"), std::string::npos);
  // A listing cut short: truncated, and the decode fails.
  std::string o;
  G b[] = {0, 120, 1};
  EXPECT_EQ(dis1(b, 3, 1, o), 0u);
  EXPECT_EQ(o, "    1  GETGLB   <truncated>\n");
}

// ---- \f ----

TEST_F(Bs, FunctionListing) {
  ASSERT_EQ(ev("FL1:{x+1}; FT1:([]a:!100000); FP1:+[1]; #FT1"), "100000");
  std::string out;
  {
    Cap o(1);
    EXPECT_EQ(ev("\\f"), "::");
    out = o.text();
  }
  EXPECT_NE(out.find("FL1:{x+1}\n"), std::string::npos) << out.substr(0, 300);
  EXPECT_NE(out.find("FP1:"), std::string::npos);
  EXPECT_EQ(out.find("FT1"), std::string::npos);
  EXPECT_LT(out.size(), 20000u);
}

// ---- the listener ----

int dial(const char *ip, int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  int r = connect(s, (sockaddr *)&a, sizeof a);
  close(s);
  return r;
}

TEST_F(Bs, ListenerSocket) {
  EXPECT_EQ(ev("\\p word"), "::");
  int port = qlp;
  ASSERT_GT(port, 0);
  EXPECT_EQ(ev("\\p"), std::to_string(port));
  int fl = fcntl(qls, F_GETFL), fd = fcntl(qls, F_GETFD);
  EXPECT_TRUE(fl & O_NONBLOCK);
  EXPECT_TRUE(fd & FD_CLOEXEC);
  sockaddr_in a{};
  socklen_t l = sizeof a;
  ASSERT_EQ(getsockname(qls, (sockaddr *)&a, &l), 0);
  EXPECT_EQ(ntohl(a.sin_addr.s_addr), (U)INADDR_LOOPBACK);
  EXPECT_EQ(dial("127.0.0.1", port), 0);
  EXPECT_NE(dial("127.0.0.2", port), 0);
  int ls = qls;
  for (const char *bad : {"\\p 65536", "\\p -1", "\\p 1 256.0.0.1", "\\p 1 x"}) {
    EXPECT_EQ(ev(bad), "'domain") << bad;
    EXPECT_EQ(qls, ls);
    EXPECT_EQ(qlp, port);
  }
  // A port that cannot be had leaves the old listener serving: one in use
  // by another socket, an address not on this machine.
  int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in b{};
  b.sin_family = AF_INET;
  b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t bl = sizeof b;
  ASSERT_EQ(bind(busy, (sockaddr *)&b, sizeof b) || listen(busy, 1) || getsockname(busy, (sockaddr *)&b, &bl), 0);
  for (std::string bad : {"\\p " + std::to_string(ntohs(b.sin_port)), "\\p " + std::to_string(port) + " 192.0.2.1"}) {
    EXPECT_EQ(ev(bad), "'io") << bad;
    EXPECT_EQ(qls, ls);
    EXPECT_EQ(qlp, port);
    EXPECT_EQ(dial("127.0.0.1", port), 0) << bad;
  }
  close(busy);
  // The same port again, and then on every interface.
  EXPECT_EQ(ev("\\p " + std::to_string(port)), "::");
  EXPECT_EQ(qlp, port);
  EXPECT_EQ(dial("127.0.0.1", port), 0);
  EXPECT_EQ(ev("\\p " + std::to_string(port) + " 0.0.0.0"), "::");
  EXPECT_EQ(qlp, port);
  EXPECT_EQ(dial("127.0.0.2", port), 0);
  EXPECT_EQ(ev("\\p 0"), "::");
  EXPECT_EQ(qls, -1);
  EXPECT_EQ(ev("\\p"), "0");
  EXPECT_NE(dial("127.0.0.1", port), 0);
}

}  // namespace
