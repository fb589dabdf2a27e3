// The line editor's pure helpers (display width, bracket depth, history,
// the information line's expansion) and, in a real pseudo-terminal, the
// event loop served while rdl waits at its prompt: a timer fires with no
// key pressed, also after a resize interrupts the wait.
#include <pty.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <cerrno>
#include <string>
#include <vector>
#include "testutil.h"
#include "eval/eval.h"
#include "io/io.h"
#include "shell/shell.h"

using namespace zk;

TEST(Ln, WideTable) {
  struct {
    const char *s;
    I w;
  } t[] = {
      {"a", 1},         {"\x01", 0},          {"\x1f", 0},        {"", 1},
      {"\xc3\xa9", 1},  {"\xcc\x81", 0},      {"\xe4\xb8\xad", 2}, {"\xea\xb0\x80", 2},
      {"\xe3\x80\xbf", 1} /* U+303F */,       {"\xf0\x9f\x98\x80", 2} /* U+1F600 */,
      {"\xf0\x9f\x9a\x80", 2} /* U+1F680 */,  {"\xef\xbb\xbf", 0} /* U+FEFF */,
      {"\xe2\x80\x8b", 0},                    {"\x80", 1} /* stray continuation */,
      {"\xe4\xb8", 1} /* cut short */,        {"\xf8\x80\x80\x80", 1},
      {"\xc1\x81", 1} /* overlong 'A' */,     {"\xc0\x81", 0} /* overlong ^A */,
      {"\xf0\xa0\x80\x80", 2} /* U+20000 */,  {"\xef\xbc\x81", 2} /* U+FF01 */,
  };
  for (auto &c : t) EXPECT_EQ(u8_wide(c.s), c.w) << c.s;
}

TEST(Ln, DepthAndComments) {
  struct {
    const char *s;
    I d;
  } t[] = {{"{x+", 1}, {"y}", -1}, {"f[1; / c[", 1}, {"a/b[", 1}, {"\"[\"", 0},
           {"\"\\\"[\"", 0}, {"/ ((", 0}, {"(a;\t/ )", 1}, {"([{", 3}};
  for (auto &c : t) EXPECT_EQ(sb_depth_delta(c.s), c.d) << c.s;
}

TEST(Ln, HistoryRepeatAndLimit) {
  for (I i = 0; i < g_hist_n; i++) free(g_hist[i]);
  g_hist_n = 0;
  zk_ln_history_add("a");
  zk_ln_history_add("a");
  EXPECT_EQ(g_hist_n, 1);
  char b[16];
  for (I i = 0; i < 500; i++) snprintf(b, sizeof b, "l%d", i), zk_ln_history_add(b);
  ASSERT_EQ(g_hist_n, 500);
  EXPECT_STREQ(g_hist[0], "l0");  // "a" was the oldest and went
  EXPECT_STREQ(g_hist[499], "l499");
  for (I i = 0; i < g_hist_n; i++) free(g_hist[i]);
  g_hist_n = 0;
}

// The history file as loaded: a line holding a NUL is dropped alone (the
// lines around it kept), a CR before the line feed goes, a last line
// without one counts, a long line keeps the first 4,095 bytes; a FIFO in
// its place is neither read (no wait for a writer) nor kept as the path.
TEST(Ln, HistoryLoad) {
  std::string d = tmpath("zkhistXXXXXX");
  ASSERT_TRUE(mkdtemp(d.data()));
  std::string f = std::string(d) + "/h", q = std::string(d) + "/q";
  std::string x(5000, 'x');
  struct {
    std::string text;
    std::vector<std::string> want;
  } t[] = {
      {std::string("a\nb\0c\nd\n", 8), {"a", "d"}},
      {"a\r\nb", {"a", "b"}},
      {std::string("\0\nx\n\0", 5), {"x"}},
      {x + "\ny\n", {x.substr(0, LNMAX), "y"}},
      {"\n\n", {}},
  };
  auto clear = [] {
    for (I i = 0; i < g_hist_n; i++) free(g_hist[i]);
    g_hist_n = 0;
  };
  clear();
  for (auto &c : t) {
    FILE *o = fopen(f.c_str(), "wb");
    ASSERT_TRUE(o);
    fwrite(c.text.data(), 1, c.text.size(), o);
    fclose(o);
    snprintf(g_histpath, sizeof g_histpath, "%s", f.c_str());
    zk_ln_history_load();
    std::vector<std::string> got(g_hist, g_hist + g_hist_n);
    EXPECT_EQ(got, c.want) << c.text.substr(0, 20);
    clear();
  }
  ASSERT_EQ(mkfifo(q.c_str(), 0600), 0);
  snprintf(g_histpath, sizeof g_histpath, "%s", q.c_str());
  zk_ln_history_load();
  EXPECT_EQ(g_hist_n, 0);
  EXPECT_EQ(g_histpath[0], 0);
  unlink(q.c_str()), unlink(f.c_str()), rmdir(d.c_str());
}

// The history file a save writes: the file as it stands (read as a load
// reads it) with this host's new lines added, each unless it equals the
// entry before it, the newest 500 kept; 0 when the file holds them
// already (nothing is written), whatever else it holds.
TEST(Ln, HistoryMerge) {
  std::string h500, h600;
  for (int i = 0; i < 600; i++) (i < 500 ? h500 : h600) += "h" + std::to_string(i) + "\n";
  h600 = h500 + h600;
  std::vector<std::string> n501;
  std::string w501;
  for (int i = 0; i < 501; i++) n501.push_back("n" + std::to_string(i)), w501 += i ? n501.back() + "\n" : "";
  std::string x(5000, 'x');
  struct {
    const char *n;
    bool file;
    std::string text;
    std::vector<std::string> add;
    int rc;
    std::string want;
  } t[] = {
      {"no file", false, "", {"a", "b"}, 1, "a\nb\n"},
      {"empty file", true, "", {"a"}, 1, "a\n"},
      {"added after", true, "a\nb\n", {"c"}, 1, "a\nb\nc\n"},
      {"held already", true, "a\nb\n", {"b"}, 0, ""},
      {"one held, one new", true, "a\nb\n", {"b", "c"}, 1, "a\nb\nc\n"},
      {"an older line again", true, "a\nb\n", {"a"}, 1, "a\nb\na\n"},
      {"repeats in the file", true, "x\nx\ny\n", {"z"}, 1, "x\ny\nz\n"},
      {"as a load reads it", true, std::string("a\r\n\nb\0b\nc", 9), {"d"}, 1, "a\nc\nd\n"},
      {"a long line cut", true, x + "\n", {"y"}, 1, x.substr(0, LNMAX) + "\ny\n"},
      {"the oldest go", true, h500, {"n1", "n2"}, 1, h500.substr(h500.find("h2\n")) + "n1\nn2\n"},
      {"a long file, nothing new", true, h600, {}, 0, ""},
      {"a long file cut", true, h600, {"n"}, 1, h600.substr(h600.find("h101\n")) + "n\n"},
      {"more new than kept", true, "old\n", n501, 1, w501},
      {"nothing", false, "", {}, 0, ""},
  };
  for (auto &c : t) {
    FILE *f = c.file ? fmemopen((void *)c.text.data(), c.text.size(), "r") : nullptr;
    if (c.file && c.text.empty()) f = fopen("/dev/null", "r");
    std::vector<char *> nw;
    for (auto &a : c.add) nw.push_back((char *)a.c_str());
    char *o = nullptr;
    UJ n = 99;
    int rc = zk_ln_history_merge(f, nw.data(), (I)nw.size(), &o, &n);
    if (f) fclose(f);
    EXPECT_EQ(rc, c.rc) << c.n;
    EXPECT_EQ(std::string(o ? o : "", o ? n : 0), c.want) << c.n;
    free(o);
  }
}

namespace {

// A host of its own (a child process) that adds each line sent to it to
// its history and saves, as rdl does when a line is accepted; an empty
// line is Enter on an empty line (a save with nothing new).  Its state
// (its list, its new lines) lives on between lines, as a host's does.
struct Host {
  int to[2], from[2];
  pid_t pid;
  explicit Host(const std::string &hp, int refuse) {
    if (pipe(to) || pipe(from)) abort();
    pid = zkt::kfork();
    if (!pid) {
      for (int i = 3; i < 1024; i++)  // another host's pipe would never end
        if (i != to[0] && i != from[1]) close(i);
      snprintf(g_histpath, sizeof g_histpath, "%s", hp.c_str());
      zk_ln_history_load();
      wfle = refuse;
      FILE *in = fdopen(to[0], "r");
      char b[256];
      while (fgets(b, sizeof b, in)) {
        b[strcspn(b, "\n")] = 0;
        if (*b) zk_ln_history_add(b);
        zk_ln_history_save();
        if (write(from[1], "k", 1) != 1) _exit(1);
      }
      zk_ln_history_save(10000, true);  // as the host's end does (atexit)
      _exit(0);
    }
    close(to[0]), close(from[1]);
  }
  void line(const std::string &l) {
    std::string m = l + "\n";
    char k;
    ASSERT_EQ(write(to[1], m.data(), m.size()), (ssize_t)m.size());
    ASSERT_EQ(read(from[0], &k, 1), 1);
  }
  int quit() {
    close(to[1]), close(from[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 256;
  }
};

std::vector<std::string> hlines(const std::string &p) {
  std::vector<std::string> r;
  FILE *f = fopen(p.c_str(), "r");
  char b[8192];
  while (f && fgets(b, sizeof b, f)) r.push_back(std::string(b, strcspn(b, "\n")));
  if (f) fclose(f);
  return r;
}

}  // namespace

// Hosts of one HOME, each a process: one started before the file existed
// writes nothing when Enter is pressed on an empty line (another's lines
// stay, and the file is not even rewritten); hosts typing and quitting in
// turn leave every line in the order typed; hosts saving at once lose
// none, each keeping its order; also where the file system refuses locks.
TEST(Ln, HistorySharedByHosts) {
  Watchdog w(120, "shared history");
  zkt::Scratch sd("hist");
  ASSERT_NE(sd.d, "");
  const char *d = sd.d.c_str();
  std::string hp = std::string(d) + "/h", junk = std::string(d) + "/junk";
  // what this process added before (other tests) is saved elsewhere first
  snprintf(g_histpath, sizeof g_histpath, "%s", junk.c_str());
  zk_ln_history_save();
  for (int e : {0, ENOLCK}) {
    unlink(hp.c_str());
    Host a(hp, e), b(hp, e), c(hp, e);
    b.line("b1");
    struct stat s0, s1;
    ASSERT_EQ(stat(hp.c_str(), &s0), 0);
    a.line("");
    ASSERT_EQ(stat(hp.c_str(), &s1), 0);
    EXPECT_EQ(hlines(hp), std::vector<std::string>{"b1"}) << e;
    EXPECT_TRUE(s0.st_ino == s1.st_ino && s0.st_mtim.tv_nsec == s1.st_mtim.tv_nsec) << "rewritten " << e;
    a.line("a1"), c.line("c1"), b.line("b2"), a.line("a2"), a.line("a2"), a.line("");
    EXPECT_EQ(a.quit(), 0);
    c.line("c2"), c.line("b2");
    EXPECT_EQ(c.quit(), 0);
    b.line("b3");
    EXPECT_EQ(b.quit(), 0);
    std::vector<std::string> want = {"b1", "a1", "c1", "b2", "a2", "c2", "b2", "b3"};
    EXPECT_EQ(hlines(hp), want) << e;
  }
  // at once: 4 hosts of 60 lines each over 400 old ones; where locks are
  // refused, under the lock file beside it, which none leaves behind
  for (int e : {0, ENOLCK}) {
    FILE *f = fopen(hp.c_str(), "w");
    for (int i = 0; i < 400; i++) fprintf(f, "old%d\n", i);
    fclose(f);
    std::vector<pid_t> ks;
    for (int k = 0; k < 4; k++) {
      pid_t p = zkt::kfork();
      if (!p) {
        snprintf(g_histpath, sizeof g_histpath, "%s", hp.c_str());
        wfle = e;
        for (int i = 0; i < 60; i++) {
          zk_ln_history_add(("k" + std::to_string(k) + ":" + std::to_string(i)).c_str());
          zk_ln_history_save();
        }
        zk_ln_history_save(10000, true);  // the host's end: a save a busy lock put off
        _exit(0);
      }
      ks.push_back(p);
    }
    for (pid_t p : ks) waitpid(p, nullptr, 0);
    auto got = hlines(hp);
    EXPECT_EQ(got.size(), 500u) << e;
    for (int k = 0; k < 4; k++) {
      std::vector<std::string> mine, want;
      std::string pre = "k" + std::to_string(k) + ":";
      for (auto &l : got)
        if (l.rfind(pre, 0) == 0) mine.push_back(l);
      for (int i = 0; i < 60; i++) want.push_back(pre + std::to_string(i));
      EXPECT_EQ(mine, want) << k << " " << e;
    }
    EXPECT_EQ(got.size() ? got.front() : "", "old140") << e;
    EXPECT_EQ(zkt::ntmp(d), 0) << e;
    struct stat st;
    EXPECT_NE(lstat((hp + ".lock").c_str(), &st), 0) << e;
  }
  g_histpath[0] = 0;
}

// Where locks are refused, a lock file that a host killed while saving
// left behind (it names a process of this machine that is gone) is
// removed at once: each line waited 2 s for it and was not saved until
// the file was a minute old.  One a live process holds is waited for.
TEST(Ln, HistoryStaleLockFile) {
  Watchdog w(60, "stale history lock");
  zkt::Scratch sd("hist");
  ASSERT_NE(sd.d, "");
  const char *d = sd.d.c_str();
  std::string hp = std::string(d) + "/h", lp = hp + ".lock", junk = std::string(d) + "/junk";
  snprintf(g_histpath, sizeof g_histpath, "%s", junk.c_str());
  zk_ln_history_save();
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  pid_t gone = zkt::kfork();
  if (!gone) _exit(0);
  waitpid(gone, nullptr, 0);
  for (bool live : {false, true}) {
    unlink(hp.c_str());
    Host a(hp, ENOLCK);
    a.line("");  // the host is up and has read the file: only its save is timed
    // A stale lock file is removed at once, where the fault waited 2 s for
    // it.  A save's fsync on a busy machine may take about as long, so the
    // quickest of a few saves is judged, against a bound scaled by the
    // load but kept under that wait.
    std::vector<std::string> sent;
    double s = 1e9, lim = 0;
    for (int k = 0; k < 3 && s >= lim; k++) {
      FILE *f = fopen(lp.c_str(), "w");
      fprintf(f, "%d %s\n", live ? (int)getpid() : (int)gone, host);
      fclose(f);
      sent.push_back("one" + std::string(k, '+'));
      auto t0 = std::chrono::steady_clock::now();
      a.line(sent.back());
      s = std::min(s, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      lim = live ? 1e9 : std::min(1.0 * zkt::busy(), 1.8);
    }
    struct stat st;
    // a live holder's lock file stays: waited for, and the line kept for
    // the next save (here the host's end, once the holder is done)
    EXPECT_EQ(hlines(hp), live ? std::vector<std::string>{} : sent) << live;
    EXPECT_EQ(lstat(lp.c_str(), &st) == 0, live);
    if (!live) EXPECT_LT(s, lim);
    unlink(lp.c_str());
    EXPECT_EQ(a.quit(), 0);
    EXPECT_EQ(hlines(hp), sent) << live;
  }
  g_histpath[0] = 0;
}

TEST(Ln, CstrOfValues) {
  boot_once();
  V c = aCz("p> ");
  char *s = lnk_cstr(c);
  EXPECT_STREQ(s, "p> ");
  free(s);
  mr(c);
  for (const char *n : {"ab", "abcd", "abcdefgh"}) {
    V y = as(us(n));
    s = lnk_cstr(y);
    EXPECT_STREQ(s, n);
    free(s);
  }
  EXPECT_EQ(lnk_cstr(ai(3)), nullptr);
}

TEST(Sb, ExpandAndWidth) {
  char b[640];
  I w = sb_expand("\x01ok\x01 \x02 MB", b, sizeof b);
  std::string s = b;
  EXPECT_EQ(s.rfind("\033[1;38;2;255;176;0mok\033[22m\033[38;2;150;142;130m ", 0), 0u) << s;
  EXPECT_NE(s.find(" MB"), std::string::npos);
  EXPECT_EQ(w, sb_disp(b));
  EXPECT_GE(w, 6);
  // an accent left open is closed at the end
  sb_expand("\x01x", b, sizeof b);
  EXPECT_STREQ(b, "\033[1;38;2;255;176;0mx\033[22m\033[38;2;150;142;130m");
  sb_expand("a\x04", b, sizeof b);
  EXPECT_STREQ(b, "aportable");
  EXPECT_EQ(sb_disp("\033[1m\xe4\xb8\xad\033[0mab"), 4);
  // the output is cut to the buffer
  EXPECT_EQ(sb_expand("abcdef", b, 4), 3);
}

// Reads the pty master until `want` appears after byte `from` of *acc, or
// the deadline passes: ms times the machine's load, since the child's
// output waits for its turn on a busy machine.
static bool expect(int fd, std::string *acc, const std::string &want, size_t from, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds((long)(ms * zkt::busy()));
  for (;;) {
    if (acc->find(want, from) != std::string::npos) return true;
    int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                   end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char b[4096];
    ssize_t n = read(fd, b, sizeof b);
    if (n <= 0) return acc->find(want, from) != std::string::npos;
    acc->append(b, (size_t)n);
  }
}

static size_t count(const std::string &s, const std::string &w, size_t from) {
  size_t n = 0;
  for (size_t p = s.find(w, from); p != std::string::npos; p = s.find(w, p + 1)) n++;
  return n;
}

// The child: panel on, a 100 ms timer whose handler prints, then rdl.
// It prints the line it got and leaves; an alarm ends it if it hangs.
static void child() {
  alarm(zkt::scaled(20));
  unsetenv("HOME");
  unsetenv("ZELKO_NO_EDIT");
  unsetenv("ZELKO_RLWRAP");
  setenv("ZELKO_RLWRAP", "0", 1);
  setenv("TERM", "xterm", 1);
  boot_once();
  V d = evn("z.ts:{1 \"tick\\n\";}", nullptr, 0);
  if (d) mr(d);
  mr(sbbC(ai(1)));
  qtp = 100, qtn = qnow() + 100;
  V l = rdlC(aCz("p> "));
  qtp = 0;
  mr(sbbC(ai(0)));
  char b[64];
  int n = snprintf(b, sizeof b, "GOT[%.*s]", (int)nx(l) - 1, PC(l));
  wr(b, (UJ)n);
  mr(l);
  _exit(0);
}

TEST(LnPty, TimerFiresAtThePromptAlsoAfterResize) {
  Watchdog w(30, "LnPty");
  struct winsize ws = {30, 80, 0, 0};
  int m;
  pid_t me = getpid(), pid = forkpty(&m, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) zkt::tied(me), child();
  std::string o;
  bool ok = expect(m, &o, "tick", 0, 3000);
  EXPECT_TRUE(ok) << "no timer tick at the prompt";
  EXPECT_NE(o.find("\033[1;26r"), std::string::npos);  // region of 30 rows
  // a resize with no key pressed: the panel is redrawn for 40 rows and
  // the timer keeps firing
  // halfway between ticks the child sits in the event loop's wait, where
  // the resize must not leave it blocked in read
  usleep(50000);
  size_t at = o.size();
  ws.ws_row = 40;
  ioctl(m, TIOCSWINSZ, &ws);  // the kernel signals the child's group once
  EXPECT_TRUE(expect(m, &o, "\033[1;36r", at, 3000)) << "no redraw after the resize";
  size_t at2 = o.size();
  for (int i = 0; i < 20 && count(o, "tick", at2) < 3; i++) expect(m, &o, "\x01never", at2, 100);
  EXPECT_GE(count(o, "tick", at2), 3u) << "timer stopped after the resize";
  const char keys[] = "hi\r";
  ASSERT_EQ(write(m, keys, 3), 3);
  EXPECT_TRUE(expect(m, &o, "GOT[hi]", at, 3000));
  int st = -1;
  for (int i = 0; i < 300 && waitpid(pid, &st, WNOHANG) == 0; i++) usleep(10000);
  if (waitpid(pid, &st, WNOHANG) == 0) kill(pid, SIGKILL), waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  close(m);
}

// ---- the key decoder ----

// A byte source over a buffer: past its end a key's next byte never comes
// (0, as a timeout) and a paste's is end of input, or (quiet) never comes
// either.  Before the byte at gap the source pauses once, longer than any
// wait.
struct Bsrc : Ksrc {
  std::string b;
  size_t i = 0;
  bool quiet = false;
  size_t gap = std::string::npos;
};

static I bget(Ksrc *s, char *c, I ms) {
  Bsrc *b = (Bsrc *)s;
  if (b->i == b->gap && ms >= 0) return b->gap = std::string::npos, 0;
  if (b->i < b->b.size()) return *c = b->b[b->i++], 1;
  return ms < 0 || (ms >= PWAIT && !b->quiet) ? -1 : 0;
}

static Key dec(const std::string &after, size_t *used) {
  Bsrc s;
  s.get = bget, s.b = after;
  Key k;
  kdec(&s, &k);
  *used = s.i;
  return k;
}

// The bytes after ESC: what they decode to and how many are read, so that
// what follows a key is the next key.
TEST(Keys, Table) {
  struct {
    const char *s;
    I k, n, back;
    size_t used;
  } t[] = {
      {"", K_NONE, 0, -1, 0},  // a lone Esc
      {"f0", K_NONE, 0, -1, 1},  // Alt-f, then 0
      {"f\r", K_NONE, 0, -1, 1},  // Alt-f, then Enter
      {"\x1b" "f0", K_NONE, 0, -1, 2},  // Esc Esc f: the first alone, then Alt-f
      {"\x1b[A", K_UP, 0, -1, 3},
      {"[A", K_UP, 0, -1, 2}, {"[B", K_DOWN, 0, -1, 2}, {"[C", K_RIGHT, 0, -1, 2},
      {"[D", K_LEFT, 0, -1, 2}, {"[H", K_HOME, 0, -1, 2}, {"[F", K_END, 0, -1, 2},
      {"OH", K_HOME, 0, -1, 2}, {"OF", K_END, 0, -1, 2}, {"OA", K_NONE, 0, -1, 2},
      {"[1~", K_HOME, 0, -1, 3}, {"[7~", K_HOME, 0, -1, 3}, {"[4~", K_END, 0, -1, 3},
      {"[8~", K_END, 0, -1, 3}, {"[3~x", K_DEL, 0, -1, 3}, {"[5~", K_PGUP, 0, -1, 3},
      {"[6~", K_PGDN, 0, -1, 3}, {"[200~", K_PASTE, 0, -1, 5},
      {"[0000000000000003~", K_DEL, 0, -1, 18},
      {"[9999999999~x", K_NONE, 0, -1, 12},  // past an int: saturates, no key
      {"[1000006~", K_NONE, 0, -1, 9},
      {"[<64;10;5M", K_MOUSE, 64, -1, 10}, {"[<65;1;1m", K_MOUSE, 65, -1, 9},
      {"[<99999999999;1;1Mx", K_MOUSE, KNUM, -1, 18},
      {"[M`!!d", K_X10, '`', -1, 5},
      {"[1;5C", K_MODR, 0, -1, 5}, {"[1;5D", K_MODL, 0, -1, 5}, {"[1;5A", K_NONE, 0, -1, 5},
      {"[;5C", K_MODR, 0, -1, 4}, {"[Z", K_NONE, 0, -1, 2}, {"[?25h", K_NONE, 0, -1, 5},
      {"[<1;2x", K_NONE, 0, -1, 6},
      {"[1\r", K_NONE, 0, '\r', 3},  // cut short: the Enter is the next key
      {"O\x7f", K_NONE, 0, 0x7f, 2}, {"[<64;1\x03", K_NONE, 0, 3, 7},
      {"[\x80", K_NONE, 0, -1, 2}, {"[", K_NONE, 0, -1, 1}, {"[12", K_NONE, 0, -1, 3},
      {"V", K_ALTV, 0, -1, 1}, {"vx", K_ALTV, 0, -1, 1},
      {"\xc3\xa9x", K_NONE, 0, -1, 2}, {"\xe4\xb8\xadx", K_NONE, 0, -1, 3},  // Alt-é, Alt-中
      {"\xf0\x9f\x98\x80x", K_NONE, 0, -1, 4}, {"\xe4x", K_NONE, 0, 'x', 2},
  };
  for (auto &c : t) {
    size_t u;
    Key k = dec(c.s, &u);
    EXPECT_EQ(k.k, c.k) << c.s;
    EXPECT_EQ(k.n, c.n) << c.s;
    EXPECT_EQ(k.back, c.back) << c.s;
    EXPECT_EQ(u, c.used) << c.s;
  }
}

// A paste's body after ESC [ 200 ~: its text up to ESC [ 201 ~, or
// nothing when it is cut short by a ^C or by silence (its end never
// comes); the bytes after what was read are keys again.
TEST(Keys, PasteEnds) {
  struct {
    const char *s;
    bool quiet;
    const char *want;  // nullptr: dropped
    size_t used;
  } t[] = {
      {"abc\x1b[201~x", false, "abc", 9},
      {"a\rb\x1b[201~", false, "a\nb", 9},
      {"a\x1b[Ab\x1b[201~", false, "ab", 11},  // a stray sequence dropped
      {"abc", false, "abc", 3},                 // end of input ends it
      {"abc", true, nullptr, 3},                // silence drops it
      {"ab\x1b[20", true, nullptr, 6},
      {"ab\x1b", true, nullptr, 3},
      {"ab\x03" "cd\x1b[201~", false, nullptr, 3},  // ^C drops it
      {"", true, nullptr, 0},
  };
  for (auto &c : t) {
    Bsrc s;
    s.get = bget, s.b = c.s, s.quiet = c.quiet;
    UJ n = 0;
    char *p = prd(&s, &n);
    if (c.want) {
      ASSERT_NE(p, nullptr) << c.s;
      EXPECT_EQ(std::string(p, n), c.want) << c.s;
    } else {
      EXPECT_EQ(p, nullptr) << c.s;
    }
    EXPECT_EQ(s.i, c.used) << c.s;
    free(p);
  }
}

// A paste dropped part way (at a ^C it holds, or at a pause) has its rest
// read and discarded through its end marker, so no line of it is a key;
// one whose end never comes gives the keys back at silence or end of
// input.  used: the bytes read by both; the rest are keys.
TEST(Keys, DroppedPasteDrains) {
  struct {
    const char *s;
    size_t gap;  // a pause before this byte
    bool quiet, cut;
    size_t used;
  } t[] = {
      {"x:1\r\x03\rx:2\r\\l f\r\x1b[201~1+1\r", std::string::npos, false, true, 21},
      {"\x03\x03\x1b[201~k", std::string::npos, false, true, 8},
      {"ab\x03\x1b[20\x1b\x1b[201~k", std::string::npos, false, true, 14},  // a cut marker
      {"ab\x03\x1b[2011~c\x1b[201~k", std::string::npos, false, true, 17},   // not the marker
      {"ab\x03\x1b[200~c\x1b[201~k", std::string::npos, false, true, 16},
      {"x:1\rx:2", 4, false, true, 7},                          // paused, resumed, never ended
      {"x:1\rx:2\r\\l f\x1b[201~k", 4, false, true, 18},     // paused, resumed, ended
      {"x:1\r\x1b[2", 6, false, true, 7},                      // paused inside the marker
      {"ab\x03" "cd", std::string::npos, true, true, 5},       // silence ends the rest
      {"abc", std::string::npos, true, true, 3},
      {"ab\x1b[201~k", std::string::npos, false, false, 8},    // whole: nothing drained
      {"ab", std::string::npos, false, false, 2},              // end of input
  };
  for (auto &c : t) {
    Bsrc s;
    s.get = bget, s.b = c.s, s.quiet = c.quiet, s.gap = c.gap;
    UJ n = 0;
    bool cut = !c.cut;
    char *p = prd(&s, &n, &cut);
    EXPECT_EQ(cut, c.cut) << c.s;
    EXPECT_EQ(p == nullptr, c.cut) << c.s;
    if (cut) pdrain(&s);
    EXPECT_EQ(s.i, c.used) << c.s;
    free(p);
  }
}

static UJ krng = 0x9E3779B97F4A7C15ull;
static UJ knext() {
  krng ^= krng << 13, krng ^= krng >> 7, krng ^= krng << 17;
  return krng;
}

static std::string digits(size_t n, bool zeros) {
  std::string d;
  for (size_t i = 0; i < n; i++) d += (char)('0' + (zeros && i < n / 2 ? 0 : knext() % 10));
  return d;
}

// The value of a digit run as the decoder sees it: saturated at KNUM.
static I sat(const std::string &d) {
  UJ v = 0;
  for (char c : d) v = v > (UJ)KNUM ? v : v * 10 + (UJ)(c - '0');
  return v > (UJ)KNUM ? KNUM : (I)v;
}

// Numbered keys with digit runs of 1 to 40 (leading zeros or not): the key
// is that of the number's value, saturated, and the byte after the
// sequence is left for the next key.  Run in the sanitizer build, a number
// that overflowed while read stops the test.
TEST(Keys, LongNumbers) {
  for (int it = 0; it < 20000; it++) {
    std::string d = digits(1 + knext() % 40, knext() & 1);
    I v = sat(d);
    size_t u;
    Key k = dec("[" + d + "~z", &u);
    I want = v == 1 || v == 7 ? K_HOME : v == 4 || v == 8 ? K_END : v == 3 ? K_DEL : v == 5 ? K_PGUP
             : v == 6 ? K_PGDN : v == 200 ? K_PASTE : K_NONE;
    ASSERT_EQ(k.k, want) << d;
    ASSERT_EQ(u, d.size() + 2) << d;
    k = dec("[<" + d + ";" + digits(knext() % 30, false) + ";" + digits(1 + knext() % 30, false) + "Mz", &u);
    ASSERT_EQ(k.k, K_MOUSE) << d;
    ASSERT_EQ(k.n, v) << d;
  }
}

// Random key streams, as the editor reads them: each ESC is decoded (a
// paste's body read through its end), a byte handed back is the next key.
// Every byte is read once, in order; nothing reads past the end.
TEST(Keys, RandomStreams) {
  static const char *const bits[] = {"\x1b", "[", "O", "<", ";", "M", "m", "~", "\x1b[", "\x1b[<",
                                     "\x1b[200~", "\x1b[201~", "\r", "V", "\x1bO", "?"};
  for (int it = 0; it < 20000; it++) {
    Bsrc s;
    s.get = bget;
    for (int j = (int)(knext() % 40); j >= 0; j--) {
      UJ r = knext() % 4;
      if (r == 0) s.b += bits[knext() % (sizeof bits / sizeof *bits)];
      else if (r == 1) s.b += digits(1 + knext() % 25, false);
      else s.b += (char)knext();
    }
    I back = -1;
    size_t steps = 0;
    for (;;) {
      char c;
      if (back >= 0) c = (char)back, back = -1;
      else if (bget(&s, &c, -1) <= 0) break;
      ASSERT_LT(++steps, 10 * s.b.size() + 10);
      if (c != '\x1b') continue;
      Key k;
      kdec(&s, &k);
      ASSERT_TRUE(k.k >= K_NONE && k.k <= K_X10);
      ASSERT_TRUE(k.n >= 0 && k.n <= KNUM);
      ASSERT_TRUE(k.back >= -1 && k.back <= 0xff);
      back = k.back;
      if (k.k == K_PASTE) {
        UJ n = 0;
        char *p = prd(&s, &n);
        ASSERT_TRUE(p || s.b[s.i - 1] == '\x03');  // only a ^C drops it here
        ASSERT_LE(n, s.b.size());  // CR made LF, escapes dropped: no longer than read
        free(p);
      }
      ASSERT_LE(s.i, s.b.size());
    }
  }
}
