// testutil.h: boot the runtime once per test process.
#pragma once
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <ctime>
#include <initializer_list>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/core.h"
#include "eval/eval.h"
#include "core/diag.h"
#include "core/err.h"
#include "core/sym.h"
#include "../capi/load.h"
#include "io/io.h"
#include "order/order.h"

namespace zk {
// A whole file written from s, and read back ("<none>" when missing).
inline void fput(const std::string &p, const std::string &s) {
  FILE *f = fopen(p.c_str(), "wb");
  fwrite(s.data(), 1, s.size(), f);
  fclose(f);
}
inline std::string fget(const std::string &p) {
  std::string r;
  FILE *f = fopen(p.c_str(), "rb");
  if (!f) return "<none>";
  char b[4096];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0) r.append(b, n);
  fclose(f);
  return r;
}

// s with its colour escapes (ESC up to the next "m") taken out.
inline std::string unesc(const std::string &s) {
  std::string o;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\033') {
      while (i < s.size() && s[i] != 'm') i++;
      continue;
    }
    o += s[i];
  }
  return o;
}

inline void boot_once() {
  if (!kinit_done) kinit();
}

// Blocks on this thread's free list of class k.  The earlier tests of a
// process leave lists of millions of blocks, and walking them whole at each
// call made a leak check cost seconds.  So a walk marks each block it
// counts: attr (free while the block is on a list) holds FREEMARK and count
// the blocks from it to the list's end.  A list is a stack: a block still
// marked has not been taken since, so neither has any block under it, and
// the walk stops at the first one.  Taking a block rewrites its header,
// which clears the mark, and a mark stands only when the block under it
// carries the next lower count.  So a block that shows the mark and does
// not stand was pushed again while free, and a walk that comes back to a
// block went round a cycle: both are a block released twice, which fails
// the test instead of hanging it or counting wrong.
inline constexpr G FREEMARK = 0xA5;  // no attribute code is near it
inline bool freemarked(V d, U *n) {
  Hdr *h = hd(d);
  if (h->attr != FREEMARK || !h->count) return false;
  V l = h->link;
  if (l ? hd(l)->attr != FREEMARK || hd(l)->count + 1 != h->count : h->count != 1) return false;
  *n = h->count;
  return true;
}
// Classes of 1 MiB and up are the lists the allocator keeps and gives the
// pages of back, reordering them as it does (and reading a block's count as
// when it was freed): they are counted afresh each time, never marked.
inline constexpr int KEPTK = 14;
inline U freecount(int k) {
  U n = 0, below = 0;
  V seen = 0;
  UJ lim = 1, steps = 0;
  bool kept = k >= KEPTK;
  for (V d = tl.bkt[k]; d && (kept || !freemarked(d, &below)); d = hd(d)->link, n++) {
    if ((!kept && hd(d)->attr == FREEMARK) || d == seen) {  // seen: Brent's check for a cycle
      ADD_FAILURE() << "a block of class " << k << " is on its free list twice: it was released twice";
      return 0;
    }
    if (++steps == lim) seen = d, lim *= 2, steps = 0;
  }
  if (kept) return n;
  V d = tl.bkt[k];
  for (U i = 0; i < n; i++, d = hd(d)->link) hd(d)->attr = FREEMARK, hd(d)->count = below + n - i;
  return below + n;
}

// Free bytes on this thread's free lists: a value that a path forgot to
// release shows as fewer free bytes after the path than before.
// The purge held off for a scope: its passes take blocks off the lists
// these walks read, and put them back.
struct PHold {
  PHold() { phold(true); }
  ~PHold() { phold(false); }
};

inline UJ freebytes() {
  PHold h;
  UJ t = 0;
  for (int k = 0; k < 24; k++) t += (UJ)freecount(k) << (6 + k);
  return t;
}

// Blocks on this thread's free lists by size class: a path that forgets to
// release something, or releases too much, leaves them changed.
inline std::vector<U> freeblocks() {
  PHold h;
  std::vector<U> n(24);
  for (int k = 0; k < 24; k++) n[k] = freecount(k);
  return n;
}

// Sets ZELKO_THREADS for one scope (unsets it for nullptr) and restores
// what was there.
struct EnvThreads {
  std::string old;
  bool had;
  explicit EnvThreads(const char *v) {
    const char *o = getenv("ZELKO_THREADS");
    had = o != nullptr;
    if (had) old = o;
    if (v) setenv("ZELKO_THREADS", v, 1);
    else unsetenv("ZELKO_THREADS");
  }
  ~EnvThreads() {
    if (had) setenv("ZELKO_THREADS", old.c_str(), 1);
    else unsetenv("ZELKO_THREADS");
  }
};

}  // namespace zk

// The helpers a test's processes, scratch files and watchdog share.
namespace zkt {

// How many times over the machine's cores are asked for: the 1-minute
// load average or the threads runnable now, whichever is more, per core,
// and at least 1.  A bound on wall time that other processes stretch (a
// peer process's, a wait's) is multiplied by it, read after the timed
// work when the load it met shows: it then holds on a busy machine as on
// an idle one.  Work of this thread alone is timed in cpu() instead.
inline double busy() { return tbusy(); }
// s seconds times the machine's load, rounded up: a child's own alarm,
// or a wait for a peer, that other processes stretch.
inline unsigned scaled(double s) { return tscaled(s); }

// A wait's bound of s seconds times the machine's load: true once it has
// passed.  The load is read only when s alone has gone by, and again each
// time the stretched bound would end, so a poll loop pays nothing for it
// while the wait is short.
struct Late {
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  double s, b = 1;
  explicit Late(double secs) : s(secs) {}
  bool operator()() {
    double e = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (e < s * b) return false;
    b = busy();
    return e >= s * b;
  }
};

// Ties the calling process, just forked by me, to its parent: SIGKILLed
// by the kernel when the thread that forked it ends (the test process
// aborted by a watchdog, or killed), so a writer that only its parent's
// signal ends cannot run on, holding ctest's output pipe open.  The
// signal follows the forking thread, not the process: fork from a thread
// that outlives the child.  A parent gone before the tie is caught by
// getppid().
inline void tied(pid_t me) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != me) _exit(127);
}
// fork() whose child dies with the test (tied).
inline pid_t kfork() {
  pid_t me = getpid(), p = fork();
  if (!p) tied(me);
  return p;
}

// The parent process of pid (0 when it cannot be read).
inline pid_t ppidof(pid_t pid) {
  char b[512];
  snprintf(b, sizeof b, "/proc/%d/stat", (int)pid);
  int fd = open(b, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = read(fd, b, sizeof b - 1);
  close(fd);
  b[n > 0 ? n : 0] = 0;
  const char *r = strrchr(b, ')');  // the command name may hold anything
  int pp = 0;
  return r && sscanf(r + 1, " %*c %d", &pp) == 1 ? (pid_t)pp : 0;
}

// Every process descended from this one (children of system() and
// popen() too), stopped first so that none forks between the look and
// the kill, then killed, and this process's own children reaped.  Used
// where the test process is about to end anyway.
inline void killkids() {
  std::vector<pid_t> t;
  for (int round = 0; round < 8; round++) {
    bool grew = false;
    if (DIR *r = opendir("/proc")) {
      while (dirent *e = readdir(r)) {
        pid_t p = (pid_t)atoi(e->d_name), pp;
        if (p <= 0 || std::find(t.begin(), t.end(), p) != t.end() || !(pp = ppidof(p))) continue;
        if (pp == getpid() || std::find(t.begin(), t.end(), pp) != t.end()) {
          kill(p, SIGSTOP), t.push_back(p), grew = true;
        }
      }
      closedir(r);
    }
    if (!grew) break;
  }
  for (pid_t p : t) kill(p, SIGKILL);
  for (int i = 0; i < 200 && waitpid(-1, nullptr, WNOHANG) >= 0; i++) usleep(5000);
}

// rm -r of the entry n under directory fd d, write permission restored on
// the way (a test may leave a directory read-only), by descriptor, so a
// tree deeper than PATH_MAX goes too.
inline void rmat(int d, const char *n) {
  if (!unlinkat(d, n, 0) || errno == ENOENT) return;
  fchmodat(d, n, 0700, 0);
  int fd = openat(d, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (DIR *r = fdopendir(fd)) {
    std::vector<std::string> es;
    while (dirent *e = readdir(r))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) es.push_back(e->d_name);
    for (auto &e : es) rmat(dirfd(r), e.c_str());
    closedir(r);
  } else {
    close(fd);
  }
  unlinkat(d, n, AT_REMOVEDIR);
}
inline void rmtree(const std::string &p) { rmat(AT_FDCWD, p.c_str()); }

// The scratch directories of the test process now, for a watchdog to
// remove before it aborts: a fixed table of flags, read with no lock the
// stuck test could be holding.
struct Scratches {
  std::atomic<bool> used[64];
  char path[64][256];
};
inline Scratches &scratches() {
  static Scratches s{};
  return s;
}

// "$TMPDIR/name" (/tmp when TMPDIR is unset): a test's files go below the
// directory its launcher gives it, where what it leaves is seen and named.
inline std::string tmpath(const char *name) {
  const char *t = getenv("TMPDIR");
  return std::string(t && *t ? t : "/tmp") + "/" + name;
}

// A directory of the test's own ("<base>/zk_<tag>XXXXXX": base, else
// $TMPDIR, else /tmp), removed with all it holds when the scope ends,
// whether the test passed or failed, and by a watchdog before it aborts.
// d is "" when it could not be made.
struct Scratch {
  std::string d;
  int slot = -1;
  explicit Scratch(const char *tag, const char *base = nullptr) {
    const char *t = getenv("TMPDIR");
    for (const char *b : {base, t && *t ? t : "/tmp"}) {
      std::string p = std::string(b ? b : "") + "/zk_" + tag + "XXXXXX";
      if (b && mkdtemp(p.data())) {
        d = p;
        break;
      }
    }
    if (d.empty()) return;
    Scratches &s = scratches();
    for (int i = 0; i < 64 && slot < 0 && d.size() < 256; i++) {
      bool f = false;
      if (s.used[i].load() || !s.used[i].compare_exchange_strong(f, true)) continue;
      snprintf(s.path[i], 256, "%s", d.c_str());
      slot = i;
    }
  }
  ~Scratch() {
    if (d.empty()) return;
    rmtree(d);
    if (slot >= 0) scratches().used[slot] = false;
  }
  std::string f(const std::string &n) const { return d + "/" + n; }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
};

// Aborts the test process when a test body has not finished in time, so a
// lost wake-up fails the run instead of hanging it.  The bound is secs
// times the machine's load (busy()), read again when it would fire: a
// test stretched by the other processes of a busy machine gets the time
// it needs, a hang still ends.  Before the abort every process the test
// started is killed and its scratch directories removed, so nothing of
// it outlives it.
// The constructor returns once the thread waits: a test that forks next
// must not fork while the new thread is still starting, since its start
// takes the sanitizers' allocator locks, and a child forked meanwhile
// finds them held for ever.
struct Watchdog {
  std::mutex m;
  std::condition_variable cv;
  bool done = false, up = false;
  std::thread t;
  Watchdog(int secs, const char *what)
      : t([this, secs, what] {
          std::unique_lock<std::mutex> l(m);
          up = true;
          cv.notify_all();
          auto t0 = std::chrono::steady_clock::now();
          double b = 1, sp;
          for (;;) {
            auto end = t0 + std::chrono::duration<double>(secs * b);
            if (cv.wait_until(l, end, [this] { return done; })) return;
            double nb = busy();
            if (nb <= b) break;
            b = nb;
          }
          sp = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          fprintf(stderr, "watchdog: %s did not finish in %.0f s (%d s at load %.1f)\n", what, sp, secs, b);
          killkids();
          Scratches &s = scratches();
          for (int i = 0; i < 64; i++)
            if (s.used[i]) rmtree(s.path[i]);
          abort();
        }) {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [this] { return up; });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> l(m);
      done = true;
    }
    cv.notify_all();
    t.join();
  }
};
}  // namespace zkt

namespace zk {
using zkt::tmpath;
using zkt::Watchdog;

// Each statement fails under ev; once whatever a first failure fills in is
// warm, a failure gives back every byte it took.
inline void fails_leak_nothing(V (*ev)(const char *), std::initializer_list<const char *> ss) {
  for (const char *s : ss) {
    for (int i = 0; i < 2; i++) EXPECT_FALSE(ev(s)) << s;
    UJ a = freebytes();
    EXPECT_FALSE(ev(s)) << s;
    EXPECT_EQ(freebytes(), a) << s;
  }
}

// Runs /usr/bin/python3 on script with the doubles x in the file named by
// argv[1] (args follow argv[2]); the doubles it writes to the file named by
// argv[2] go to out.  False when python3, or a module the script needs, is
// missing.
inline bool pyf(const std::string &script, const std::vector<F> &x, const std::string &args,
                std::vector<F> &out) {
  std::string in = tmpath("zk_py_inXXXXXX"), res = tmpath("zk_py_outXXXXXX");
  int fi = mkstemp(in.data()), fo = mkstemp(res.data());
  if (fi < 0 || fo < 0) return false;
  bool ok = write(fi, x.data(), x.size() * 8) == (ssize_t)(x.size() * 8);
  close(fi), close(fo);
  std::string sc = std::string(res) + ".py";
  FILE *f = fopen(sc.c_str(), "w");
  fputs(script.c_str(), f), fclose(f);
  std::string cmd = "/usr/bin/python3 " + sc + " " + in + " " + res + " " + args + " 2>/dev/null";
  ok = ok && system(cmd.c_str()) == 0;
  out.clear();
  if (ok)
    if (FILE *g = fopen(res.c_str(), "rb")) {
      F d;
      while (fread(&d, 8, 1, g) == 1) out.push_back(d);
      fclose(g);
    }
  unlink(in.c_str()), unlink(res.c_str()), unlink(sc.c_str());
  return ok;
}

}  // namespace zk

// Helpers shared by the tests.  They live in zkt, not zk, so a
// file takes them by name (`using namespace zkt;` or `using zkt::bits;`)
// and other tests' own helpers of the same names do not clash.
#include <signal.h>
#include <grp.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zkt {

// This thread's CPU seconds: the other processes of a busy machine (ctest
// runs tests side by side) take less from them than from wall time.
inline double cpu(clockid_t c = CLOCK_THREAD_CPUTIME_ID) {
  timespec ts;
  clock_gettime(c, &ts);
  return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}
// The process's CPU seconds, for work its pool's workers may share.
inline double pcpu() { return cpu(CLOCK_PROCESS_CPUTIME_ID); }

// The least time, on `clock`, of `rounds` runs of do[m;s;i+:1] each after
// the statement init (which sets i): the loop-cost tests' one measure.
// Given a cap, a run is given up once it has taken cap (its time is then
// at least cap), and the rounds once two were: the loop goes in sixteen
// parts, the clock read between, so that a form that copies at every step
// fails in a few times the time its bound allows rather than finishing its
// quadratic work.
inline double leastrun(const std::string &init, const std::string &s, long m, int rounds, double (*clock)(),
                       double cap = 1e30) {
  double best = 1e30;
  long part = cap < 1e30 ? std::max(1l, m / 16) : m;
  for (int r = 0, over = 0; r < rounds && over < 2; r++) {
    if (zk::V v = zk::evn(init.c_str(), nullptr, 0)) zk::mr(v);
    double t0 = clock(), t = 0;
    for (long d = 0; d < m && t < cap; d += part) {
      std::string l = "do[" + std::to_string(std::min(part, m - d)) + ";" + s + ";i+:1]";
      if (zk::V v = zk::evn(l.c_str(), nullptr, 0)) zk::mr(v);
      t = clock() - t0;
    }
    best = std::min(best, t);
    over += t >= cap;
  }
  return best;
}

using namespace zk;

// A directory below base whose path leaves room for a file name of a few
// bytes and no more: no temporary fits beside a file in it, so a write
// there is done in place.  "" when it could not be made.
inline std::string deep(const std::string &base) {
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

// For one scope the process's file-size limit is n bytes and SIGXFSZ is
// ignored, as the example host ignores it, so a write past the limit
// fails with EFBIG instead of ending the process.  Keep the scope to the
// writes under test: the limit binds every regular file, a redirected
// test log too.
struct FsizeCap {
  rlimit old{};
  void (*h)(int);
  bool ok;  // the limit took
  explicit FsizeCap(rlim_t n) : h(signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit lo = old;
    lo.rlim_cur = n;
    ok = !setrlimit(RLIMIT_FSIZE, &lo);
  }
  ~FsizeCap() {
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, h);
  }
};

// The user a test's child writes as: as root "nobody", since root may
// write anything, else the test's own user.  drop() makes the calling
// process that user; false when it could not.
struct Who {
  bool root = geteuid() == 0;
  uid_t u = root ? 65534 : geteuid();
  gid_t g = root ? 65534 : getegid();
  bool drop() const { return !root || (!setgroups(0, nullptr) && !setgid(g) && !setuid(u)); }
};

// A forked child running body(more) and ending with its result as the
// exit status; more() stays true until the parent calls halt() or ends,
// or until life seconds have passed, so that no child loops for ever: a
// body that loops until it is killed loops on more() too.  The child dies
// with the test (kfork).  Standard output is shared: the body should not
// print.  A child under a file-size limit (FsizeCap in the body) fails
// its writes with EFBIG.
struct Kid {
  static constexpr int life = 900;
  pid_t pid = -1;
  int p[2] = {-1, -1}, st = -1;
  template <class F> explicit Kid(F body) {
    if (pipe(p)) return;
    pid = kfork();
    if (!pid) {
      close(p[1]);
      int rd = p[0];
      time_t end = time(nullptr) + life;
      auto more = [rd, end] {
        pollfd q{rd, POLLIN, 0};
        return poll(&q, 1, 0) == 0 && time(nullptr) < end;
      };
      _exit(body(more));
    }
    close(p[0]);
  }
  void halt() {
    if (p[1] >= 0) close(p[1]), p[1] = -1;
  }
  // Whether the child still runs (its status kept for wait once not).
  bool running() {
    if (pid < 0 || st >= 0) return false;
    int s = 0;
    if (waitpid(pid, &s, WNOHANG) != pid) return true;
    st = WIFEXITED(s) ? WEXITSTATUS(s) : 256;
    return false;
  }
  // The exit status, or -1 for a child that did not exit by itself.
  int wait() {
    halt();
    if (st < 0 && pid > 0) {
      int s = 0;
      st = waitpid(pid, &s, 0) == pid && WIFEXITED(s) ? WEXITSTATUS(s) : 256;
    }
    return st > 255 ? -1 : st;
  }
  ~Kid() { wait(); }
};

// Caps this process's address space at what it maps now plus extra
// bytes, so that a statement which would build a value of many GB fails
// 'OOM (ending a Kid) instead of taking the machine's memory; false where
// the cap cannot be read or set.
inline bool ascap(UJ extra) {
  unsigned long long pages = 0;
  FILE *f = fopen("/proc/self/statm", "r");
  if (!f) return false;
  bool ok = fscanf(f, "%llu", &pages) == 1;
  fclose(f);
  rlimit r;
  if (!ok || getrlimit(RLIMIT_AS, &r)) return false;
  r.rlim_cur = std::min<UJ>(r.rlim_max, pages * (UJ)sysconf(_SC_PAGESIZE) + extra);
  return !setrlimit(RLIMIT_AS, &r);
}

// The size of file p, -1 when it cannot be had.
inline J fsize(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) ? -1 : (J)st.st_size;
}

// The writers' temporary files ("<name>.<12 hex digits>.tmp", or that
// suffix alone) in directory d.
inline int ntmp(const std::string &d) {
  int n = 0;
  if (DIR *r = opendir(d.c_str())) {
    while (dirent *e = readdir(r)) {
      std::string m = e->d_name;
      size_t k = m.size();
      if (k < 17 || m.compare(k - 4, 4, ".tmp") || m[k - 17] != '.') continue;
      bool hx = true;
      for (size_t i = k - 16; i < k - 4; i++) hx &= isxdigit((unsigned char)m[i]) && !isupper((unsigned char)m[i]);
      n += hx;
    }
    closedir(r);
  }
  return n;
}

// The thread's whole error text.
inline std::string etext() { return std::string(tl.err_text, elen()); }

// The source form of x (consumed); for a failure (x is 0) the first line
// of the error text.
inline std::string ks(V x) {
  if (!x) {
    std::string e = etext();
    return e.substr(0, e.find('\n'));
  }
  V s = kst(x);
  if (!s) return "<k failed>";
  std::string t(PC(s), nx(s));
  mr(s);
  return t;
}

// Makes global name hold v (consumed).
inline void setg(const char *name, V v) {
  V s = as(us(name));
  U i = gi(s);
  if (gv[i]) mr(gv[i]);
  gv[i] = v;
}

// Puts every global back as the scope found it: a name it defined is
// undefined again, one it assigned holds its old value, and the current
// namespace is the old one.  For a test that assigns names (`g`, `d`) that
// a later test of the process reads as undefined.
struct KeepGlobals {
  std::vector<V> was;
  I ns;
  KeepGlobals() : was(gv, gv + gn), ns(gd) {
    for (V v : was)
      if (v) _r(v);
  }
  ~KeepGlobals() {
    for (U i = 0; i < gn; i++) {
      V v = i < was.size() ? was[i] : 0;
      if (gv[i] == v) {
        if (v) mr(v);
        continue;
      }
      if (gv[i]) mr(gv[i]);
      gv[i] = v;
    }
    gd = ns;
  }
};

// A test that compares the texts of answers: the engine booted, its coded
// diagnostics off for the test (the refusals compared say nothing), the
// error cleared after.
struct Quiet : ::testing::Test {
  I was = 0;
  void SetUp() override {
    boot_once();
    was = zkdiag, zkdiag = 0;
  }
  void TearDown() override {
    zkdiag = was;
    eclr();
  }
};

inline UJ bits(F d) {
  UJ b;
  memcpy(&b, &d, 8);
  return b;
}
inline F dbl(UJ b) {
  F d;
  memcpy(&d, &b, 8);
  return d;
}
// Bitwise equality, any NaN matching any NaN.
inline bool same(F a, F b) { return (a != a && b != b) || bits(a) == bits(b); }
// Match with floats compared bit for bit (any NaN still equal to any NaN):
// the oracle for kernels that must keep -0.0 apart from 0.0, which match
// treats as one.
inline bool bitm(V x, V y) {
  if (!mtc_(x, y)) return false;
  int t = tp(x);
  if (t != tp(y) || !heap(x)) return true;
  if (t == tFLT || t == tFLTA) {
    for (U i = 0; i < nx(x); i++)
      if (!same(PF(x)[i], PF(y)[i])) return false;
  } else if (iscont(t)) {
    for (U i = 0, n = nx(x) ? nx(x) : 1; i < n; i++)
      if (!bitm(PA(x)[i], PA(y)[i])) return false;
  }
  return true;
}
// The value of an int or long atom, boxed or immediate.
inline J aval(V x) { return heap(x) ? PL(x)[0] : ip(x); }

// An integer vector of type t (byte, short, int or long) holding v.
inline V mk(int t, const std::vector<J> &v) {
  V x = an((U)v.size(), t);
  for (size_t i = 0; i < v.size(); i++) switch (Tw[t]) {
      case 3: P<int8_t>(x)[i] = (int8_t)v[i]; break;
      case 4: P<int16_t>(x)[i] = (int16_t)v[i]; break;
      case 5: PI(x)[i] = (I)v[i]; break;
      default: PL(x)[i] = v[i];
    }
  return x;
}
// An empty general list whose prototype is proto (consumed).
inline V emptyl(V proto) {
  V l = aA0(0);
  mr(PA(l)[0]);
  PA(l)[0] = proto;
  return l;
}
// Item i of an integer vector of any width, widened; and all of them.
inline J at(V x, U i) {
  switch (Tw[tp(x)]) {
    case 3: return P<int8_t>(x)[i];
    case 4: return P<int16_t>(x)[i];
    case 5: return PI(x)[i];
    default: return PL(x)[i];
  }
}
inline std::vector<J> items(V x) {
  std::vector<J> r;
  for (U i = 0; i < nx(x); i++) r.push_back(at(x, i));
  return r;
}

}  // namespace zkt
