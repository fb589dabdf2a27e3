// deep_test.cpp: values nested deep by every route a user has, then every
// verb of one and two arguments, indexing and amending at keys present and
// absent, printing and serialising, on threads of 64 KiB, 256 KiB and
// 8 MiB: each must answer or fail (with 'stack where it runs out of
// stack), never end the process.  And the work of building a value n
// deep and using it grows at most quadratically with n.
//
// Shapes: a list, a dict, a list column, a table column, a keyed table, a dict over a
// table's rows, a step dict, and levels of several shapes in turn, each a
// lambda that makes one level more of x.  Routes: the lambda iterated
// with /, the JSON reader, the message and file forms read back (-9!,
// des: those nest a few hundred deep at most, so their values are built
// shallower), and the C interface's makers (zelko_make_list, _dict,
// _table), which make a level without the language.  The verbs come from
// the verb tables (vn1, vn2), so a verb bound later joins in.
//
// Each shape, route and stack runs in a child of its own (fork, then a
// thread of that stack, which builds the value and runs every statement
// on it), so a crash fails that child and names the statement it was in
// (written to a page shared with the parent before each), and the others
// go on.  The depths are the least that outrun each stack without a
// check.  By default the larger stacks run only the shapes that outran
// them before; ZK_DEEP_SCALE=N runs all of them, the depths times N (and
// 10^5 deep for every shape on the 8 MiB stack), and ZK_DEEP_ONLY="shape
// route KiB" (or a part of it) runs the children it names alone.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "capi/capi_int.h"
#include "core/diag.h"
#include "core/err.h"
#include "eval/eval.h"
#include "eval/tables.h"
#include "testutil.h"
#include "zelko_capi.h"

namespace zk {
namespace {

#ifdef __SANITIZE_ADDRESS__
constexpr size_t SCALE = 4;  // sanitized frames are several times larger
#else
constexpr size_t SCALE = 1;
#endif

struct Shape {
  const char *name, *step;   // the lambda making one level more of x
  const char *jo, *jc;       // the JSON text around one level, or none
  int capi;                  // made by the C interface: 1 list, 2 dict, 3 table, 4 rows
};
const Shape SHAPES[] = {
    {"list", "{,x}", "[", "]", 1},
    {"dict", "{`a`b!(x;1)}", "{\"b\":1,\"a\":", "}", 2},
    {"lcol", "{([]a:,x)}", "[{\"a\":", "}]", 3},
    {"table", "{([]a:x;b:,1)}", 0, 0, 0},
    {"keyed", "{([k:,1]t:,x)}", 0, 0, 0},
    {"rows", "{(,`a)!,x}", 0, 0, 4},
    {"step", "{`s#(,0)!,x}", 0, 0, 0},
    {"mixed", "{([]a:,,`a`b!(x;1))}", "[{\"a\":[{\"b\":1,\"a\":", "}]}]", 0},
};
enum Route { OVER, JSON, MSG, DES, CAPI, NROUTE };
const char *const RNAME[] = {"over", "json", "-9!", "des", "capi"};

// Names that reach the system or the process: left out of the monads.
bool usable(const char *n) { return n && *n && !isalpha((unsigned char)*n); }

// The statements whose growth with depth is measured: those of the
// enlisting, indexing, printing, filling, searching, grading, comparing
// and joining paths that walk the whole depth.
const char *const GROW[] = {",w",  "(w;w)", "?(w;w)", "<(w;w)", "w 5 6", "w@0 1", ".[w;0 0]", "w~w",
                            "-8!w", "`k w", "1^w",    "w?w",    "w,w",   "w=w",   "<w",       "w[;`a]"};

// Every statement run on the deep value w of the shape named.
std::vector<std::string> statements(const char *shape) {
  std::vector<std::string> s;
  for (int i = 0; i < 32; i++)
    if (usable(vn1[i])) s.push_back(std::string(vn1[i]) + "w");
  for (int i = 1; i < 32; i++)  // infix `:` assigns
    if (usable(vn2[i]))
      for (const char *f : {"w%sw", "w%s1", "1%sw"}) {
        char b[32];
        snprintf(b, sizeof b, f, vn2[i]);
        s.push_back(b);
      }
  for (const char *t :
       {"(w;w)", "?(w;w)", "<(w;w)", "(w;w)~(w;w)", "w 0", "w 5 6", "w@0 1", "w@,0", "w`a", "w`zz", "w[0;0]",
        ".[w;0 0]", ".[w;5 6]", "w[;`a]", "@[w;0;:;1]", "@[w;5;:;1]", "@[w;0 1;:;1]", ".[w;0 0;:;1]",
        ".[w;5 6;:;1]", "@[w;`a;:;1]", "@[w;`zz;:;1]", "@[w;`a;{x}]", "w,w", "w,1", "`k w", "`j w", "-8!w",
        "-9!-8!w", "`ser w", "`des `ser w", "$w", "`j?`j w", "g:([k:1 2]t:(w;w));.[`g;(([]k:5 6);`t);{x}]",
        "v:w;v[0]:1", "v:w;v[`zz]:1", "v:w;.[`v;0 0;:;1]", "{y}/w", "{y}\\w", "0{y}\\w", "+\\w", "{y}':w",
        "0#w"})
    s.push_back(t);
  return s;
}

// What a child shares with the parent: the statement it is in, and its
// CPU seconds when it times the work.
struct Page {
  volatile int at;  // -1 building, -2 done, else the statement
  volatile double secs;
  char what[240];
};

// The thread's time in user mode: the kernel's share (faulting in and
// zeroing fresh pages) grows with the machine's load far more than the
// work does, and would make quadratic work look cubic on a busy machine.
double cpu() {
  rusage u;
  getrusage(RUSAGE_THREAD, &u);
  return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6;
}

// The value, made by the C interface from the int 0, n levels deep.
zelko_value capi_deep(int kind, int n) {
  zelko_value w = zelko_int(0);
  const char *ab[] = {"a", "b"};
  for (int i = 0; i < n && w; i++) {
    zelko_value v;
    if (kind == 1) {
      v = zelko_make_list(&w, 1);
    } else if (kind == 2) {
      zelko_value vs[2] = {w, zelko_int(1)};
      v = zelko_make_dict(ab, vs, 2);
      zelko_release(vs[1]);
    } else {
      zelko_value c = zelko_make_list(&w, 1);
      v = c ? kind == 3 ? zelko_make_table(ab, &c, 1) : zelko_make_dict(ab, &c, 1) : 0;
      if (c) zelko_release(c);
    }
    zelko_release(w);
    w = v;
  }
  return w;
}

struct Job {
  const Shape *sh;
  int route, depth;
  const std::vector<std::string> *ss;
  Page *pg;
  bool all;  // every statement (else the few the growth check times)
};

// The text s as a string literal.
std::string str(const char *s) {
  std::string r = "\"";
  for (; *s; s++) r += *s == '"' ? "\\\"" : std::string(1, *s);
  return r + "\"";
}

// The statement that makes w, or "" for the C interface.
std::string maker(const Shape &sh, int route, int n) {
  std::string d = std::to_string(n), over = d + " " + sh.step + "/0";
  switch (route) {
    case OVER: return "w:" + over;
    case JSON: return "w:`j?(,/" + d + "#," + str(sh.jo) + "),\"0\",,/" + d + "#," + str(sh.jc);
    case MSG: return "w:-9!-8!" + over;
    case DES: return "w:`des `ser " + over;
    default: return "";
  }
}

void *job(void *p) {
  Job &j = *(Job *)p;
  capi_thread_mine();
  double t0 = cpu();
  j.pg->at = -1;
  V w = 0;
  if (j.route == CAPI) {
    zelko_value v = capi_deep(j.sh->capi, j.depth);
    if (v && !zelko_set_global("w", v)) w = 1;
    if (v) zelko_release(v);
  } else {
    std::string m = maker(*j.sh, j.route, j.depth);
    snprintf(j.pg->what, sizeof j.pg->what, "%s", m.c_str());
    V r = evn(m.c_str(), nullptr, 0);
    if (r) mr(r), w = 1;
  }
  if (w) {
    const std::vector<std::string> &ss = *j.ss;
    for (size_t i = 0; i < ss.size(); i++) {
      j.pg->at = (int)i;
      V r = evn(ss[i].c_str(), nullptr, 0);
      if (r) mr(r);
      eclr();
    }
    if (j.all) {  // the host's routes: its printing, and a list of two made outside the language
      j.pg->at = (int)ss.size();
      zelko_value g = zelko_get_global("w");
      if (g) {
        zelko_free(zelko_format(g));
        zelko_value two[2] = {g, g};
        zelko_value l = zelko_make_list(two, 2);
        if (l) zelko_release(l);
        zelko_release(g);
      }
    }
  }
  j.pg->secs = cpu() - t0;
  j.pg->at = -2;
  return nullptr;
}

// Runs the job in a child on a thread of `stack` bytes; "" when it ended
// normally, else what ended it.
std::string fork_job(Job j, size_t stack, int secs) {
  fflush(stdout), fflush(stderr);
  pid_t c = zkt::kfork();
  if (!c) {
    alarm(zkt::scaled(secs));
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setstacksize(&a, stack);
    pthread_t t;
    if (pthread_create(&t, &a, job, &j)) _exit(3);
    pthread_join(t, nullptr);
    _exit(0);
  }
  int st = 0;
  if (c < 0 || waitpid(c, &st, 0) != c) return "no child";
  if (WIFEXITED(st) && !WEXITSTATUS(st) && j.pg->at == -2) return "";
  std::string how = WIFSIGNALED(st) ? WTERMSIG(st) == SIGALRM ? "no end in " + std::to_string(secs) + " s"
                                                               : "signal " + std::to_string(WTERMSIG(st))
                                    : "exit " + std::to_string(WEXITSTATUS(st));
  int at = j.pg->at;
  std::string in = at == -1 ? std::string("building: ") + j.pg->what
                   : at >= 0 && at < (int)j.ss->size() ? (*j.ss)[at]
                                                       : "the host's format or zelko_make_list";
  return how + " in " + in;
}

struct DeepValue : ::testing::Test {
  Page *pg = nullptr;
  void SetUp() override {
    boot_once();
    zkdiag = 0;  // the plain error text: the coded diagnostics cost time on every failure
    pg = (Page *)mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pg, MAP_FAILED);
  }
  void TearDown() override {
    munmap(pg, sizeof(Page));
    eclr();
  }
};

int scale() {
  const char *e = getenv("ZK_DEEP_SCALE");
  int s = e ? atoi(e) : 1;
  return s > 0 ? s : 1;
}

// Built and used on each stack, no statement ends the process.
TEST_F(DeepValue, EveryRouteShapeAndStackAnswersOrFails) {
  zkt::KeepGlobals keep;
  int k = scale();
  const char *only = getenv("ZK_DEEP_ONLY");  // "shape route KiB", or a part of it
  struct Stk {
    size_t kib;
    int depth;
  } stacks[] = {{64, 1500}, {256, 2500}, {8192, 1000}};
  for (const Stk &s : stacks)
    for (const Shape &sh : SHAPES)
      for (int r = 0; r < NROUTE; r++) {
        if ((r == JSON && !sh.jo) || (r == CAPI && !sh.capi)) continue;
        // Within a test's time every route and shape runs on the smallest
        // stack, and on the others what outran them before: lists and
        // dicts enlisted, dicts over rows built, list columns indexed.
        bool few = !getenv("ZK_DEEP_SCALE") && s.kib > 64;
        if (few && (r != OVER || (strcmp(sh.name, s.kib == 256 ? "rows" : "lcol") && sh.capi != 1 &&
                                      (sh.capi != 2 || s.kib == 256))))
          continue;
        // The message and file forms nest a few hundred deep at most.
        int d = r == MSG || r == DES ? 100 : s.depth * k;
        if (s.kib == 8192 && k > 1) d = 100000;
        // Cheap to make and walk 10^5 deep: lists and dicts by /.
        if (s.kib == 8192 && r == OVER && (sh.capi == 1 || sh.capi == 2)) d = 100000;
        char tag[80];
        snprintf(tag, sizeof tag, "%s %s %zu", sh.name, RNAME[r], s.kib);
        if (only && !strstr(tag, only)) continue;
        std::vector<std::string> ss = statements(sh.name);
        Job j{&sh, r, d, &ss, pg, true};
        std::string e = fork_job(j, s.kib * SCALE << 10, 60 * k);
        EXPECT_EQ(e, "") << sh.name << " " << d << " deep by " << RNAME[r] << " on " << s.kib << " KiB";
      }
}

// Building a value n deep and running the statements of GROW on it costs at most
// about four times as much when n doubles: over two doublings the bound
// (45) lies between quadratic work (16) and cubic (64), with room for a
// busy machine, where the larger runs lose more of the shared caches
// (time in user mode: 8x to 26x for quadratic work beside eleven copies
// of this test on 8 cores, where the thread's whole time, the kernel's
// page faults included, reached 46x in a loaded CI run), and a ratio past
// it is measured again.
TEST_F(DeepValue, WorkGrowsAtMostQuadratically) {
  zkt::KeepGlobals keep;
  for (const Shape &sh : SHAPES) {
    std::vector<std::string> ss(std::begin(GROW), std::end(GROW));
    double t[3] = {0, 0, 0};
    int n0 = SCALE == 1 ? 400 : 200;  // sanitized work is several times slower
    auto run = [&](int i) {
      Job j{&sh, OVER, n0 << i, &ss, pg, false};
      std::string e = fork_job(j, 8192 * SCALE << 10, 120);
      EXPECT_EQ(e, "") << sh.name << " " << (n0 << i) << " deep";
      if (!t[i] || pg->secs < t[i]) t[i] = pg->secs;
      return e.empty();
    };
    bool ok = run(0) && run(1) && run(2);
    // A busy moment slows one run: both ends measured again, the least kept.
    for (int again = 0; ok && again < 4 && t[2] > 45 * t[0] + 0.02; again++) ok = run(0) && run(2);
    if (!ok) continue;
    EXPECT_LE(t[2], 45 * t[0] + 0.02) << sh.name << ": " << t[0] << " s at " << n0 << " deep, " << t[1]
                                      << " s at " << 2 * n0 << ", " << t[2] << " s at " << 4 * n0;
  }
}

}  // namespace
}  // namespace zk
