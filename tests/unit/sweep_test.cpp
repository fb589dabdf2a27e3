// sweep_test.cpp: a systematic sweep of statements over a fixed set of
// values, in one engine, with the leak checks after each statement.
//
// The statements come from the verb and builtin tables themselves (vn1,
// vn2, vn8, bnt, adg), so a verb or builtin bound later joins the sweep
// without an edit here.  Families: every monadic verb and builtin on every
// value; every dyadic verb on every pair; each adverb on every dyadic verb,
// applied to every value and to a sample of the pairs; the n-adic verbs
// with three to eight arguments; indexed assignment of globals and locals
// with several index shapes and operators; amends at depth through dicts,
// tables, keyed tables and lists, each run three ways (the target assigned
// on the same line, on the line before, amended inside a lambda) which
// must agree; and chains of statements on one global (amends, upserts,
// inserts, raze, indexing) that build on each other, after each of which
// the global must be sound (every table's columns of one length, every
// dict's parts of one count) and, when the statement failed, every global
// unchanged, those it reached through names inside it too; and amends of
// values made by a small grammar (Gen: every container kind, empty with
// its prototype and with attributes, to depth 6) at paths made from their
// own keys, columns and positions, each by every route (`.` and `@` by
// value, by name, indexed assignment, inside a lambda), which must answer
// alike but for the differences the language gives (kept), refuse a path
// that goes on past an atom as indexing does, leave every global's -8!
// bytes as they were when they fail, and fail with a text of their own,
// never the one an earlier statement left; and each route's time at n and
// 4n rows of a few shapes, which must grow about linearly.
// Where the full product is too
// large for a test run (dyadic adverb forms, builtins on pairs, n-adic
// calls), every k-th tuple of the product is taken, k a prime, the phase
// of the walk fixed, so each value still meets every verb.
//
// Each result must be sound too, and stay so joined to itself, amended at
// a new key and sent both ways through the wire and the file form (fate).
//
// After each statement the globals are put back as they were (the fuzz
// target's rule) and two things must hold: the bytes on this thread's free
// lists are what they were before, and every global that existed at the
// start holds the same reference count.  A first use may fill a cache (a
// cached lambda, a pinned empty) once: a shortfall is a finding only when
// the statement, run again, falls short again.
//
// Names that reach the system (files, processes, sockets, the exit, the
// terminal) or read raw addresses are left out: `sys` below.  A handle
// opened by name (`<` of a symbol) still makes a file: the sweep runs in
// a private scratch directory, removed at its end.
//
// ZK_SWEEP_SEEDS=DIR writes the statements into DIR as fuzz seeds, a few
// to a file, one a line, a chain to a file of its own (scripts/fuzz.sh:
// ZK_FUZZ_SEEDS); ZK_SWEEP_CHAINS=N runs only the first N chains (to find
// the one that leaves a fault behind); ZK_SWEEP_VALUES=N makes N values
// of the grammar (1500 by default: more finds more, in proportion to the
// time; the long tier runs 100,000, as long_sweep_routes); ZK_SEED=N
// starts the route sweep's generator at N instead of its fixed seed (a
// finding names the seed that runs it again); ZK_SWEEP_ALL keeps every
// finding, not the first 40; ZK_SWEEP_TRACE
// names each statement on standard error before it runs, and its
// outcome (the error, or the result's type code) after.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include "core/diag.h"
#include "core/err.h"
#include "core/sym.h"
#include "eval/eval.h"
#include "eval/tables.h"
#include "list/amend/ix.h"
#include "testutil.h"

extern "C" void __sanitizer_set_death_callback(void (*)(void)) __attribute__((weak));

#ifndef ZK_LANG_DIR
#define ZK_LANG_DIR "tests/lang"
#endif

using namespace zk;

namespace {

// Every type's atom, vector, empty, null and extremes; ranges; nested
// lists; dicts; tables; keyed tables; functions.  The 64-bit extremes
// fail at once as a count or a shape; the 32-bit ones are left out, as
// they would be taken (2^31 items: 16 GB, which a sanitized run cannot
// refuse before the machine runs out).  Dicts that only look keyed, named
// like the keyed tables so that joins and inserts meet them past the name
// checks: a table key over a vector or a general list, a table value under
// a list key, and `krows`, a table key over a table value of another row
// count (no constructor of the language makes one: the suite builds it,
// as a global, below).  Dicts of general, empty and typed-empty keys;
// step dicts and step keyed tables; a table with a table for a column,
// the flip that would make one with a dict for a column, and a table of
// no columns; symbols that name globals (h, and q,
// the target of the chains), which an amend walks through.
const char *const VALS[] = {
    "1b", "0101b", "0x2a", "0x00ff7f", "3i", "1 -2 0i", "2", "0N", "0W", "-0W",
    "4294967296", "1 2 3", "0N 0W -0W 0", "!0", "!5", "3+!4", "1.5", "-0.0", "0n", "-0w", "0.5 0n 0w -1e308",
    "0#1.5", "\"a\"", "\"abc\"", "\"\"", "`a", "`", "`b`a`b", "0#`", "2000.01.01", "0Nd",
    "2000.01.01 0N 2000.01.03", "2000.01m", "12:30:45.100", "12:30 0N", "12:30:45",
    "1D12:30", "2000.01.01D12:30 0Np", "()", "(1;`a;\"b\")", "(1 2;3 4)", "((1;2);(3;(4;\"x\")))",
    "(,1;!0)", "(::;1)", "`a`b!1 2", "`a`b!(1 2;\"xy\")", "()!()", "1 2!`x`y", "`s#1 3!`a`b",
    "([]a:1 2;b:3 4)", "([]a:`x`y;b:(1 2;3))", "0#([]a:1 2)", "([a:1 2]b:3 4)", "([a:`x`y]b:(1;2 3))",
    "([]a:1 2)!3 4", "([]a:1 2)!(,`b;5 6)", "(1 2)!([]b:3 4)", "(`a;`b)!([]b:3 4)", "krows",
    "{x}", "{x+y}", "{[a;b;c]a}", "{x+y}[1]", "(+)", "(+/)", "(-:)", "::", "`s#1 2 3", "`u#`c`d",
    "(1 2;3 4)!`x`y", "()!`date$()", "`s#`a`b!(1 2;3)", "`s#([k:1 2 3]v:4 5 6)", "+`a`d!(1 1;`x`y!1 2)",
    "([]a:1 2;t:([]b:3 4))", "+(0#`)!()", "`h`q",
};
constexpr int NV = sizeof VALS / sizeof *VALS;

// Indices for the n-adic and assignment families: dicts, tables and
// keyed tables among them.
const char *const IDX[] = {"0",        "-1",        "7",  "0 1", "!0", "::", "`a", "0 0", "1 0", "\"a\"",
                           "`p`q!0 1", "([]a:0 1)", "([k:0 1]v:1 0)", "([]a:1 2)!`x`y"};
const char *const FNS[] = {"(:)", "(+)", "{x}", "{[a;b;c;d;e;f]a}", "{[a;b;c;d;e;f;g;h]h}", "(,)"};

// Names that reach the system: files, processes, sockets, the exit, the
// terminal (rdl ends the process at the end of its input), the log; and
// the Arrow pair: aex hands out records that only their consumer releases,
// aim reads the records at the two addresses it is given, so any other
// pair of numbers is a wild read.
bool sys(const char *n) {
  static const char *const no[] = {"0:", "1:", "2:", "x", "exit", "qho", "qhc", "hdel", "qlog", "plt", "cdl", "rdl", "aex", "aim"};
  for (const char *s : no)
    if (!strcmp(n, s)) return true;
  return false;
}
// A name usable at all: bound, shown, not reaching the system.  The verb
// slots with word names (las, cmpr, fred ...) are the compiler's own,
// reached by no name in the language: builtins reach theirs through bnt.
bool use(const char *n) { return n && *n && !sys(n); }
bool glyph(const char *n) { return use(n) && !isalpha((unsigned char)*n); }

std::string par(const char *v) { return std::string("(") + v + ")"; }

// Globals that symbols inside the values name, so that an amend walking
// through a name meets a defined one (the boot global `x` is another):
// defined at the start for every family, and again by each chain.
const char *const NAMES = "a:([]a:1 2;b:`x`y);b:`a`b!(1 2;3 4);h:1 2 3;";

// ---- the checks ----

U g0;
std::vector<V> gsave;
std::vector<U> grc;
const char *cur = "";

void said() {
  const char m[] = "\nsweep: the statement running: ";
  if (write(2, m, sizeof m - 1) < 0 || write(2, cur, strlen(cur)) < 0 || write(2, "\n", 1) < 0) {}
}
void onsig(int s) {
  said();
  signal(s, SIG_DFL);
  raise(s);
}

void snap() {
  for (V v : gsave)
    if (v) mr(v);
  gsave.clear(), grc.clear();
  g0 = gn;
  for (U i = 0; i < g0; i++) {
    V v = gv[i];
    if (v && heap(v)) _r(v);
    gsave.push_back(v);
    grc.push_back(v && heap(v) ? hd(v)->rc : 0);
  }
}

void restore() {
  for (U i = 0; i < gn; i++) {
    V want = i < g0 ? gsave[i] : 0;
    if (gv[i] == want) continue;
    if (gv[i]) mr(gv[i]);
    gv[i] = want && heap(want) ? _r(want) : want;
  }
  gd = 0;
  zkdiag = 0;
  zktrv = 0;
  gfull = 0;
}

// The first boot global whose count is not what it was, or -1.
int moved() {
  for (U i = 0; i < g0; i++)
    if (gsave[i] && heap(gsave[i]) && hd(gsave[i])->rc != grc[i]) return (int)i;
  return -1;
}

// krows, malformed on purpose, as the suite made it.
V krows;

// Whether the rows of table k repeat: compared by the text of their
// cells, which tells an atom from a vector of one item (the engine's own
// search is what a keyed table's faults come from).  A long table, or one
// whose columns differ in length, is left to the other checks.
// Checked by the sweeps of amends and chains only: take (#) of more rows
// than a keyed table holds repeats its rows, keys too, by the language
// (tests/lang/crash.cases), and the verb sweeps meet it.
bool keys1 = false;
struct Keys1 {
  Keys1() { keys1 = true; }
  ~Keys1() { keys1 = false; }
};
bool twokeys(V k) {
  V cs = PA(k)[1];
  if (tp(cs) != tLIST || !nx(cs)) return false;
  J n = _n(PA(cs)[0]);
  if (n < 2 || n > 4096) return false;
  for (U c = 0; c < nx(cs); c++)
    if (_n(PA(cs)[c]) != n) return false;
  std::vector<std::string> rows(n);
  for (J r = 0; r < n; r++)
    for (U c = 0; c < nx(cs); c++) rows[r] += zkt::ks(ii(PA(cs)[c], r)) + ";";
  std::sort(rows.begin(), rows.end());
  return std::adjacent_find(rows.begin(), rows.end()) != rows.end();
}

// What is wrong with the shape of v, or "": every heap value counted,
// a table's columns of one length and as many as its names, a dict's keys
// and values of one count, all the way down (krows aside: `.` of the
// empty name lists every global).
std::string unsound(V v, int depth = 0) {
  if (!v || !heap(v) || depth > 64 || v == krows) return "";
  if (!hd(v)->rc) return "a released value inside";
  int t = tp(v);
  if (t == tLIST) {
    for (U i = 0, m = nx(v); i < m; i++)
      if (std::string e = unsound(PA(v)[i], depth + 1); !e.empty()) return e;
    return "";
  }
  if (t == tTABLE) {
    V nm = PA(v)[0], cs = PA(v)[1];
    // The names are the keys of the dict it was flipped from, as they are.
    if (tp(nm) >= tINTA || tp(cs) != tLIST || _n(nm) != nx(cs))
      return "a table's names and columns differ";
    for (U c = 0, m = nx(cs); c < m; c++) {
      if (_n(PA(cs)[c]) != _n(PA(cs)[0])) return "a table's columns differ in length";
      if (std::string e = unsound(PA(cs)[c], depth + 1); !e.empty()) return e;
    }
    return "";
  }
  if (t == tDICT) {
    V k = PA(v)[0], u = PA(v)[1];
    if ((tp(k) < tINTA) != (tp(u) < tINTA)) return "a dict of an atom and a list";
    if (tp(k) < tINTA && _n(k) != _n(u)) return "a dict's keys and values differ in count";
    if (keys1 && tp(k) == tTABLE && tp(u) == tTABLE && twokeys(k)) return "a keyed table holds two rows for one key";
    std::string e = unsound(k, depth + 1);
    return e.empty() ? unsound(u, depth + 1) : e;
  }
  return "";
}

bool trace = getenv("ZK_SWEEP_TRACE");

// What each result goes through besides: joined to itself, amended at a
// key it does not hold (a dict's key past its last, a table's new
// column), and both ways through the wire and the file form.  Each must
// answer a sound value or fail; a way back that answers gives as many
// items, and a dict or a table back for one (the wire form keeps no
// boolean or byte atom, so matching would ask too much).  Answers what is
// wrong, or "".  A long result is left alone: twice a few GB ends the
// process, out of memory.
std::string fate(V r) {
  std::string e = unsound(r);
  if (!e.empty()) return "answers " + e;
  if (!heap(r) || tp(r) > tDICT || tp(r) == tRANGE || _n(r) > 4096) return "";
  static V cat, dam, tam, ipc, ser;
  struct {
    V *slot;
    const char *f, *name;
  } const ways[] = {{&cat, "{x,x}", "x,x"},
                    {tp(r) == tDICT ? &dam : &tam,
                     tp(r) == tDICT ? "{@[x;(!x)@,#!x;:;(. x)@,0]}" : "{@[x;`zq;:;x@*!x]}", "an amend at a new key"},
                    {&ipc, "{-9!-8!x}", "-9!-8!x"},
                    {&ser, "{`des[`ser[x]]}", "`des[`ser[x]]"}};
  for (auto &w : ways) {
    if (tp(r) < tTABLE && w.slot == &tam) continue;  // a list has no key to add
    V y = k1(w.slot, w.f, _r(r));
    if (!y) {
      eclr();
      continue;
    }
    e = unsound(y);
    if (e.empty() && (w.slot == &ipc || w.slot == &ser) && (_n(y) != _n(r) || (tp(y) == tDICT) != (tp(r) == tDICT) ||
                                                          (tp(y) == tTABLE) != (tp(r) == tTABLE)))
      e = "a value of another count or kind: " + zkt::ks(_r(y));
    mr(y);
    if (!e.empty()) return std::string(w.name) + " of the answer gives " + e;
  }
  return "";
}

// After a failure: "" when the error text starts with the error's name,
// as every failure's must (an undefined name is the error's name, so the
// empty symbol's is empty), else what the text starts with.
std::string unnamed() {
  U n = elen();
  if (n >= 6 && !memcmp(tl.err_text, "'stale", 6)) return "fails with the text of an error before it";
  if (n && tl.err_text[0] == '\'') return "";
  return "fails without naming the error (" + std::string(tl.err_text, std::min<U>(n, 40)) + ")";
}

// Runs s, answers what is wrong with its result (see fate) or that it
// failed without naming the error, and puts the globals back.
std::string run(const std::string &s) {
  V r = evn(s.c_str(), nullptr, 0);
  if (trace) {  // the error class, or the value's type
    std::string e(tl.err_text, r ? 0 : elen());
    fprintf(stderr, " -> %s\n", r ? std::to_string(tp(r)).c_str() : e.substr(0, e.find('\n')).c_str());
  }
  std::string e;
  if (r) e = s.find("krows") == std::string::npos ? fate(r) : "", mr(r);  // what it builds stays malformed
  else e = unnamed(), eclr();
  mc();
  restore();
  return e;
}

struct Sweep {
  std::vector<std::string> bad;
  long n = 0;
  // Seeds: a few statements a file.
  const char *dir = getenv("ZK_SWEEP_SEEDS");
  std::string part, name;
  int files = 0;
  // Each statement of a sequence starts with an error's text already set
  // ('stale), as after a failing statement: a failure that sets no text
  // of its own shows it (see unnamed).
  bool plant = false;

  explicit Sweep(const char *nm) : name(nm) {}
  ~Sweep() { flush(); }

  void flush() {
    if (!dir || part.empty()) return;
    std::string p = std::string(dir) + "/" + name + "-" + std::to_string(files++);
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (write(fd, part.data(), part.size()) < 0) {}
      close(fd);
    }
    part.clear();
  }

  void operator()(const std::string &s) {
    n++;
    if (dir) {
      if (part.size() + s.size() > 900) flush();
      part += part.empty() ? s : "\n" + s;
    }
    cur = s.c_str();
    if (trace) fprintf(stderr, "%s", cur);
    twice(s, [&] {
      if (std::string e = run(s); !e.empty()) note(s, e);
    });
    cur = "";
  }

  // Runs go; when it kept memory or moved a global's count, maybe a cache
  // filled on first use: the second run, from a fresh snapshot, must keep
  // nothing, and what it keeps is noted under s.
  template <class G> void twice(const std::string &s, G go) {
    UJ a = freebytes();
    go();
    if (freebytes() >= a && moved() < 0) return;
    snap();
    a = freebytes();
    go();
    int g = moved();
    if (freebytes() < a) note(s, "kept " + std::to_string(a - freebytes()) + " bytes");
    if (g >= 0) note(s, "changed the reference count of global slot " + std::to_string(g));
    snap();
  }

  // Statements run in order on the same globals, put back only after the
  // last, so that each builds on what the one before left; the memory
  // checks hold for the sequence as a whole; each result goes through
  // fate, as a single statement's does.  Answers each statement's
  // outcome (ks); step(i, outcome) checks the state after statement i and
  // answers what it finds wrong, or "".
  template <class F>
  std::vector<std::string> seq(const std::vector<std::string> &ss, F step) {
    n += (long)ss.size();
    std::string all;
    for (auto &s : ss) all += (all.empty() ? "" : "\n") + s;
    if (dir) flush(), part = all, flush();
    std::vector<std::string> out;
    auto go = [&] {
      out.clear();
      zkdiag = 0;
      for (size_t i = 0; i < ss.size(); i++) {
        cur = ss[i].c_str();
        if (trace) fprintf(stderr, "%s\n", cur);
        if (plant) err0("stale");
        V r = evn(cur, nullptr, 0);
        std::string e = r ? fate(r) : unnamed();
        out.push_back(zkt::ks(r));
        if (!r && !e.empty()) out.back() = "'" + e;  // a failure still
        eclr();
        mc();
        e += step(i, out.back());
        if (ixgs || ixmk || tl.nsq) e += " an amend's state outlived it", ixgs = 0, ixmk = 0, tl.nsq = 0;
        if (!e.empty()) note(all, "after `" + ss[i] + "`: " + e);
      }
      restore();
    };
    twice(all, go);
    cur = "";
    return out;
  }

  void note(const std::string &s, const std::string &what) {
    if (bad.size() < (getenv("ZK_SWEEP_ALL") ? 100000u : 40u)) bad.push_back(s + ": " + what);
  }
};

#if defined(__SANITIZE_ADDRESS__)
#define ZK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZK_ASAN 1
#endif
#endif

struct SweepT : ::testing::Test {
  static inline rlimit as0;
  static inline decltype(zkdiag) diag0;
  static inline decltype(zktrv) trv0;
  static inline char home[4096], dir[4096];
  static inline std::vector<V> had;  // each global slot's value before the suite (not held)
  static void SetUpTestSuite() {
    // The way back by name: `>` of an int closes that descriptor, whoever
    // opened it.
    snprintf(dir, sizeof dir, "%s", tmpath("zk_sweepXXXXXX").c_str());
    ASSERT_TRUE(getcwd(home, sizeof home) && mkdtemp(dir) && chdir(dir) == 0);
#ifndef ZK_ASAN
    // A statement that asks for more than a few GB ends the run here
    // instead of the machine's memory (the sanitizers' shadow cannot live
    // under such a limit).
    // The limit counts from what is mapped already: earlier tests in the
    // same process may hold many GB of reserved address space.
    getrlimit(RLIMIT_AS, &as0);
    rlimit r = as0;
    unsigned long long pages = 0;
    if (FILE *f = fopen("/proc/self/statm", "r")) {
      if (fscanf(f, "%llu", &pages) != 1) pages = 0;
      fclose(f);
    }
    r.rlim_cur = std::min<unsigned long long>(as0.rlim_max, pages * sysconf(_SC_PAGESIZE) + (12ull << 30));
    setrlimit(RLIMIT_AS, &r);
#endif
    diag0 = zkdiag, trv0 = zktrv;
    boot_once();
    had.assign(gv, gv + gn);
    V k = evn("([]a:1 2)", nullptr, 0), v = evn("([]b:,3)", nullptr, 0);
    ASSERT_TRUE(k && v);
    // Built past the constructor, which refuses (and in the sanitizer
    // build stops at) a dict whose table sides differ in count.
    V kr = an(2, tDICT);
    PA(kr)[0] = k, PA(kr)[1] = v;
    zkt::setg("krows", kr);
    krows = kr;
    // The insert by name runs a lambda of the engine's that calls the
    // modules' `insert` infix; parsed once, on first use, it would take the
    // name for a noun when the modules (absent here) have not defined it.
    zkt::setg("insert", evn("`ins 0", nullptr, 0));
    V nm = evn(NAMES, nullptr, 0);
    ASSERT_TRUE(nm);
    mr(nm);
    snap();
    // The sanitizer build's shape checks stop the process by abort, which
    // its death callback does not see.
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(said), signal(SIGABRT, onsig);
    else
      for (int s : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) signal(s, onsig);
  }
  static void TearDownTestSuite() {
    // The names the sweep defined (its own and its statements') are
    // undefined again: a later test of the process reads them as unbound.
    for (U i = 0; i < gn; i++)
      if ((i >= had.size() || !had[i]) && gv[i]) mr(gv[i]), gv[i] = 0;
    if (DIR *p = opendir(dir)) {
      std::vector<std::string> fs;
      while (dirent *e = readdir(p))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) fs.push_back(std::string(dir) + "/" + e->d_name);
      closedir(p);
      for (auto &f : fs) unlink(f.c_str());
    }
    rmdir(dir);
    if (chdir(home)) {
    }
#ifndef ZK_ASAN
    setrlimit(RLIMIT_AS, &as0);
#endif
    zkdiag = diag0, zktrv = trv0;  // each statement ran with them off
  }
  void report(Sweep &w, std::chrono::steady_clock::time_point t0) {
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    fprintf(stderr, "\nsweep %s: %ld statements in %.1f s\n", w.name.c_str(), w.n, secs);
    for (auto &b : w.bad) ADD_FAILURE() << b;
  }
};

using clk = std::chrono::steady_clock;

// Every k-th tuple of a product walked in order, k prime.
struct Every {
  long k, i = 0;
  bool operator()() { return i++ % k == 0; }
};

// The engine's self-tests release their argument unread and run the same
// checks whatever it is (csv0 alone takes a sixth of a second, para starts
// threads): they take one value in five, and in the pairs sweep a value
// paired with itself, else they were most of the sweeps' time.
bool selft(const char *n) {
  static const char *const st[] = {"arn", "dgn", "simd", "vmd", "para", "csv0"};
  for (const char *s : st)
    if (!strcmp(n, s)) return true;
  return false;
}

struct SweepMonad : SweepT {};
TEST_F(SweepMonad, VerbsAndBuiltins) {
  auto t0 = clk::now();
  Sweep w("monad");
  for (int s = 0; s < 32; s++)
    if (glyph(vn1[s]))
      for (const char *v : VALS) w(std::string(vn1[s]) + par(v));
  Every pick{5};
  for (int s = 0; bnt[s][0]; s++)
    if (use(bnt[s]))
      for (const char *v : VALS)
        if (!selft(bnt[s]) || pick()) w(std::string("`") + bnt[s] + " " + par(v));
  report(w, t0);
}

struct SweepDyad : SweepT {};
TEST_F(SweepDyad, EveryPair) {
  auto t0 = clk::now();
  Sweep w("dyad");
  for (int s = 1; s < 32; s++)  // infix `:` assigns: the adverb sweep has it
    if (glyph(vn2[s]))
      for (const char *v : VALS)
        for (const char *u : VALS) w(par(v) + vn2[s] + par(u));
  // The insert verb has a word for its name and no glyph: the language
  // reaches it as the value the builtin ins answers.
  for (const char *v : VALS)
    for (const char *u : VALS) w("(`ins 0)[" + par(v) + ";" + par(u) + "]");
  report(w, t0);
}

struct SweepAdverb : SweepT {};
TEST_F(SweepAdverb, OnEveryDyadicVerb) {
  auto t0 = clk::now();
  Sweep w("adverb");
  Every pick{5};
  for (int s = 0; s < 32; s++) {
    if (!glyph(vn2[s])) continue;
    std::string f = vn2[s];
    for (const char *a : adg) {
      for (const char *v : VALS) w(f + a + par(v));
      for (const char *v : VALS)
        for (const char *u : VALS)
          if (pick()) w(par(v) + f + a + par(u));
    }
  }
  report(w, t0);
}

struct SweepBuiltin : SweepT {};
TEST_F(SweepBuiltin, OnPairs) {
  auto t0 = clk::now();
  Sweep w("builtin");
  Every pick{5};
  for (int s = 0; bnt[s][0]; s++)
    if (use(bnt[s]))
      for (const char *v : VALS) {
        if (selft(bnt[s])) {
          if (pick()) w(std::string("`") + bnt[s] + "(" + v + ";" + v + ")");
          continue;
        }
        for (const char *u : VALS)
          if (pick()) w(std::string("`") + bnt[s] + "(" + v + ";" + u + ")");
      }
  report(w, t0);
}

struct SweepNadic : SweepT {};
TEST_F(SweepNadic, ThreeToEightArguments) {
  auto t0 = clk::now();
  Sweep w("nadic");
  Every pick{3};
  int r = 0;
  for (int s = 0; s < 32; s++) {
    if (!glyph(vn8[s])) continue;
    for (int k = 3; k <= 8; k++)
      for (const char *v : VALS)
        for (const char *i : IDX)
          for (const char *f : FNS) {
            if (!pick()) continue;
            std::string t = std::string(vn8[s]) + "[" + v + ";" + i + ";" + f;
            for (int j = 3; j < k; j++) t += std::string(";") + VALS[(r++ * 7) % NV];
            w(t + "]");
          }
  }
  report(w, t0);
}

struct SweepAssign : SweepT {};
TEST_F(SweepAssign, GlobalsAndLocals) {
  Keys1 one_row_per_key;
  auto t0 = clk::now();
  Sweep w("assign");
  // One-level and two-level index shapes, the elided index included;
  // dicts, tables and keyed tables at either level.
  const char *at[] = {"[0]",        "[-1]",        "[7]",         "[0 1]",          "[!0]",     "[::]",
                      "[`a]",       "[0;0]",       "[::;0]",      "[!0;0]",         "[0 1;::]", "[`a;0]",
                      "[`p`q!0 1]", "[([]a:0 1)]", "[([k:0 1]v:1 0)]", "[0;`k!0 1]", "[`a;([]a:0 1)]", "[([]a:1 2)!`x`y;0]"};
  const char *op[] = {":", "+:", ",:"};
  int r = 0;
  for (const char *v : VALS)
    for (const char *a : at)
      for (const char *o : op)
        for (int j = 0; j < 6; j++) {
          const char *u = VALS[(r++ * 11) % NV];
          std::string e = std::string(a) + o + par(u);
          w(std::string("x:") + v + ";x" + e);
          w(std::string("{[p]q:") + v + ";q" + e + ";q}0");
        }
  report(w, t0);
}

// ---- amends at depth and chains on one global ----

// Values with names and dicts inside, beside the sweep's own.
const char *const NEST[] = {"(`a`b!(1;`x);2)", "(1 2;`x`y)", "(`a`b!(1;`a);2)", "((1;`a);(`b;2))",
                            "(`x;`a`b!(1 2;3 4))", "`k`v!(0;`a)", "([]a:1 2;b:`x`y)", "([k:1 2]v:(`a;`b))"};

// Indices at depth: dicts, tables and keyed tables (whose values index),
// an empty table, general lists, atoms, names and the elided index.
const char *const DIX[] = {"`k!0",  "`k!0 1",   "1 2!0 1", "([]a:0 1)", "([k:0 1]v:1 0)", "([]a:1 2)!3 4",
                           "(0;1)", "(0 1;::)", "0",       "0 1",       "`a",             "`b`a",
                           "::",    "`p`q!0 1", "`s#([k:0 1]v:1 0)", "0#([]a:,1;b:,`x)"};
// Shapes of the index path: I and J stand for two indices; an empty
// position is elided.
const char *const DSH[] = {"[I;::]", "[::;I]", "[I;]", "[;I]", "[I;J]", "[I;J;::]", "[I;;J]", "[::;I;J]"};
const char *const DOP[] = {":", ",:", "+:", "$:"};
const char *const DFN[] = {"(:)", "(,)", "(+)", "{x}"};
const char *const DY[] = {"`v!,9", "9 8", "(7;`z)", "0N", "([]k:1 2)!3 4", "([k:,1;j:,`a]v:,7)", "\"ab\"", "`x"};

std::string subst(std::string t, const std::string &i, const std::string &j) {
  for (size_t p; (p = t.find('I')) != std::string::npos;) t.replace(p, 1, i);
  for (size_t p; (p = t.find('J')) != std::string::npos;) t.replace(p, 1, j);
  return t;
}

// A fingerprint of v's contents, all the way down: a value changed in
// place or put back by another of other contents shows.  Integers of
// every width and ranges by value (a failing amend may leave a range
// made into its vector); functions by their address.  A long list or
// vector by its count and first FPN items: earlier tests of the process
// can leave globals of millions of items, which every statement would
// read again, where the sweep's own values are far shorter.
constexpr U FPN = 4096;
UJ fp(V v, UJ h = 1469598103934665603ull) {
  auto mix = [&](UJ x) { h = (h ^ x) * 1099511628211ull; };
  if (!v || !heap(v)) return mix((UJ)v), h;
  int t = tp(v);
  bool in = t == tRANGE || (t >= tBYTE && t <= tLONG);
  mix(in ? tLONG : t);
  if (t == tLIST || t == tTABLE || t == tDICT) {
    mix(nx(v));
    for (U i = 0, m = std::min(nx(v), FPN); i < m; i++) h = fp(PA(v)[i], h);
  } else if (t == tRANGE) {  // a long one by its ends
    mix(PL(v)[1] - PL(v)[0]);
    if (PL(v)[1] - PL(v)[0] > 4096) mix(PL(v)[0]);
    else
      for (J i = PL(v)[0]; i < PL(v)[1]; i++) mix(i);
  } else if (in) {
    mix(nx(v));
    for (U i = 0, m = std::min(nx(v), FPN); i < m; i++)
      mix(t == tBYTE ? P<int8_t>(v)[i] : t == tSHORT ? P<int16_t>(v)[i] : t == tINT ? PI(v)[i] : PL(v)[i]);
  } else if (t < tTABLE) {
    mix(nx(v));
    const unsigned char *p = (const unsigned char *)P(v);
    for (UJ i = 0, m = dbytes(std::min(nx(v), FPN), t); i < m; i++) mix(p[i]);
  } else mix(t >= tLAMBDA && t <= tNATIVE ? (UJ)v : (UJ)PL(v)[0]);
  return h;
}

// Every global's fingerprint, to find the ones a failing statement
// changed.
struct Globs {
  std::vector<UJ> f;
  void take() {
    f.resize(gn);
    for (U i = 0; i < gn; i++) f[i] = gv[i] ? fp(gv[i]) : 0;
  }
  // The globals now not as they were at take(), but those named keep.
  std::string moved(const char *keep = nullptr, const char *const *more = nullptr, int nmore = 0) const {
    std::string r;
    I k = keep ? us(keep) : 0;
    auto kept = [&](U i) {
      for (int j = 0; j < nmore; j++)
        if ((I)(UJ)gk[i] == us(more[j])) return true;
      return keep && (I)(UJ)gk[i] == k;
    };
    for (U i = 0; i < gn; i++) {
      UJ now = gv[i] ? fp(gv[i]) : 0, was = i < f.size() ? f[i] : 0;
      if (now != was && !kept(i))
        r += std::string(r.empty() ? "" : ", ") + su((I)(UJ)gk[i]) + " to " +
             (gv[i] ? zkt::ks(_r(gv[i])).substr(0, 80) : "nothing");
    }
    return r;
  }
};

// The value of global name, unsound or not, as text.
std::string gshape(const char *name) {
  V g = gv[gi(as(us(name)))];
  return g ? unsound(g) : "the global is gone";
}

// Does v evaluate?  A value the language refuses to make (a table with a
// dict for a column) is no target for an amend or a chain: its failure,
// and that it keeps nothing, is the single statement's to check.
bool builds(const std::string &v) {
  V r = evn(v.c_str(), nullptr, 0);
  if (r) mr(r);
  else eclr();
  mc();
  restore();
  return r;
}

// One amend at depth, three ways: the target assigned on the same line
// (a constant of that line), on the line before, and amended inside a
// lambda.  Each must give the same answer and keep nothing.
struct SweepDepth : SweepT {};
TEST_F(SweepDepth, OneAnswerWhereverItStands) {
  Keys1 one_row_per_key;
  auto t0 = clk::now();
  Sweep w("depth");
  std::vector<std::string> vs;
  for (const char *v : VALS)
    if (builds(v)) vs.push_back(v);
  vs.insert(vs.end(), NEST, NEST + sizeof NEST / sizeof *NEST);
  int r = 0;
  auto one = [&](const std::string &v, const std::string &amend) {
    std::string set = std::string(NAMES) + "g:" + v;
    Globs was;
    // After the amend on a line of its own: g sound, and every global as
    // it was when the amend failed.
    auto own = [&](size_t i, const std::string &o) {
      std::string e = gshape("g");
      if (i && e.empty() && !o.empty() && o[0] == '\'')
        if (std::string m = was.moved(); !m.empty()) e = "failed and changed " + m;
      was.take();
      return e;
    };
    auto o1 = w.seq({set + ";" + amend + ";g"}, [](size_t, const std::string &) { return gshape("g"); });
    auto o2 = w.seq({set, amend + ";g"}, own);
    auto o3 = w.seq({set, "{" + amend + ";g}[]"}, own);
    if (o1[0] != o2[1] || o1[0] != o3[1])
      w.note(set + ";" + amend, "answers " + o1[0] + " on one line, " + o2[1] + " on two, " + o3[1] + " in a lambda");
  };
  for (auto &v : vs)
    for (const char *i : DIX)
      for (const char *sh : DSH)
        for (const char *op : DOP) {
          if (v == "krows") continue;
          const char *j = DIX[(r * 5 + 3) % (sizeof DIX / sizeof *DIX)];
          const char *y = DY[r++ % (sizeof DY / sizeof *DY)];
          one(v, "g" + subst(sh, i, j) + op + par(y));
          if (r % 3 == 0) {
            const char *f = DFN[r % (sizeof DFN / sizeof *DFN)];
            one(v, ".[`g;" + subst(r % 2 ? "(I;::)" : "(::;I)", i, j) + ";" + f + ";" + par(y) + "]");
          }
        }
  // Every value read at two levels by every pair of these indices.
  for (auto &v : vs)
    for (const char *i : DIX)
      for (const char *j : DIX) w(par(v.c_str()) + "[" + i + ";" + j + "]");
  report(w, t0);
}

// Chains of statements on one global q: amends, upserts, inserts, raze
// and indexing, each building on what the one before left.  After every
// statement q must be sound, and a statement that failed must have left
// every global as it was (q, and the globals named by symbols inside
// it); the chain as a whole keeps nothing.  The chains come from
// a fixed seed, so a finding names a chain that runs again the same way.
struct SweepChain : SweepT {};
TEST_F(SweepChain, StatementsOnOneGlobal) {
  Keys1 one_row_per_key;
  auto t0 = clk::now();
  Sweep w("chain");
  const char *steps[] = {
      "q[I;::]:Y", "q[I]:Y", "q[I;J]:Y", "q[I;J],:Y", "q[I]+:Y", "q[I],:Y", "q,:Y", "q:,/(q;Y)", "q:(`ins 0)[q;Y]",
      ".[`q;(I;::);F;Y]", "@[`q;I;F;Y]", "q@(I)", "q[I;J]", "q:q@(I)", "q:Y;q[I;::]:Y;q",
      "(q~q;q=q;#q;!q;.q;q?([k:0#0]v:0#0);=q)", "`j q", "`ser q"};
  const char *ys[] = {"`v!,9", "([]k:1 2)!3 4", "([k:,1;j:,`a]v:,7)", "([]a:,3;b:,`z)", "(`a`b!(1;`x);2)",
                      "([k:1 2]v:3 4)", "([]a:1 2;b:`x`y)", "`k`v!(0;`a)"};
  // krows is malformed on purpose: what a chain builds on it stays so.
  std::vector<std::string> vs, iv(IDX, IDX + sizeof IDX / sizeof *IDX);
  for (const char *v : VALS)
    if (strcmp(v, "krows") && builds(v)) vs.push_back(v);
  std::vector<std::string> yv = vs;
  vs.insert(vs.end(), NEST, NEST + sizeof NEST / sizeof *NEST);
  yv.insert(yv.end(), ys, ys + sizeof ys / sizeof *ys);
  iv.insert(iv.end(), DIX, DIX + sizeof DIX / sizeof *DIX);
  UJ z = 0x9e3779b97f4a7c15ull;  // the seed
  auto rnd = [&](size_t m) {
    z ^= z << 13, z ^= z >> 7, z ^= z << 17;
    return (size_t)(z % m);
  };
  int nch = getenv("ZK_SWEEP_CHAINS") ? atoi(getenv("ZK_SWEEP_CHAINS")) : 10000;
  for (int c = 0; c < nch; c++) {
    std::vector<std::string> ss{std::string(NAMES) + "q:" + vs[rnd(vs.size())]};
    for (size_t k = 0, m = 3 + rnd(4); k < m; k++) {
      std::string t = steps[rnd(sizeof steps / sizeof *steps)];
      std::string y = par(yv[rnd(yv.size())].c_str());
      for (size_t p; (p = t.find('Y')) != std::string::npos;) t.replace(p, 1, y);
      for (size_t p; (p = t.find('F')) != std::string::npos;) t.replace(p, 1, DFN[rnd(4)]);
      ss.push_back(subst(t, iv[rnd(iv.size())], iv[rnd(iv.size())]));
    }
    std::string before;
    Globs was;
    w.seq(ss, [&](size_t i, const std::string &o) -> std::string {
      V q = gv[gi(as(us("q")))];
      std::string now = zkt::ks(_r(q ? q : GNULL));
      std::string e = gshape("q");
      bool sets = ss[i].rfind("q:", 0) == 0 && ss[i].find(';') != std::string::npos;  // assigns, then may fail
      if (e.empty() && i && !o.empty() && o[0] == '\'') {
        std::string m = was.moved(sets ? "q" : nullptr);
        if (!m.empty()) e = "failed and changed " + m + (now != before ? " (q was " + before + ")" : "");
      }
      was.take();
      before = now;
      return e;
    });
  }
  report(w, t0);
}


// ---- values from a grammar, amended by every route ----

// A generated value: its source text and, along the path through its first
// item at each level, the indices to try there (existing keys, columns and
// positions, absent ones, several at once, an index of another kind), and
// whether that level is an atom: 1 one that indexing refuses to go into
// (an amend must refuse it too), 2 a name (an amend goes on into the
// global it names, which indexing does not).
struct Gv {
  std::string s;
  std::vector<std::vector<std::string>> ix;
  std::vector<char> atom;
};

// The grammar: atoms and two-item vectors of every type (each also empty,
// with its prototype), general lists, dicts keyed by symbols, integers, a
// general list and a table, tables, tables with a table column, keyed
// tables of one, two and three key columns, dicts of rows (stored as a
// table and as a list of same-keyed dicts) and of dicts, each also empty
// (0#, which keeps the prototype) and with any attribute at any level (a
// value the language refuses is left out); children up to depth 6, one
// child going deep.  The symbols `a `b name globals (NAMES), which an
// amend walks through.
struct Gen {
  UJ z;
  size_t r(size_t m) {
    z ^= z << 13, z ^= z >> 7, z ^= z << 17;
    return (size_t)(z % m);
  }
  template <class T, size_t N> const T &pick(const T (&a)[N]) { return a[r(N)]; }

  // Atoms, and two-item vectors of the same types.
  static inline const char *const AT[] = {"1b",    "0x2a",  "2",          "3i",      "0N",  "5h",   "0Ni", "1.5", "0n",
                                          "\"a\"", "`z",    "`a",         "2000.01.01", "2000.01m", "12:30:45.100",
                                          "12:30", "1D12:30", "2000.01.01D12:30"};
  static inline const char *const VE[] = {"01b",        "0x00ff",        "1 2",        "3 4i",    "0N 5",     "1.5 0n",
                                          "\"ab\"",     "`c`d",          "`a`b",       "`s#1 2",  "`u#`c`d",  "`s#2000.01.01 2000.01.02",
                                          "2000.01 2000.02m", "12:30 12:31", "0D12:30 1D12:30", "`p#1 1",
                                          // atoms and vectors of one type in one list: a one-letter
                                          // name is a char atom
                                          "(\"ab\";\"c\")", "(\"c\";\"ab\")", "(2000.01.02 2000.01.03;2000.01.01)",
                                          "(2000.01.01;2000.01.02 2000.01.03)", "(1 2;3)"};

  Gv atom() {
    const char *a = pick(AT);
    return {a, {}, {char(*a == '`' ? 2 : 1)}};
  }
  Gv vec() {
    std::string v = pick(VE);
    bool sym = v.find("`c`d") != std::string::npos || v.find("`a`b") != std::string::npos;
    bool mix = v[0] == '(';  // its first item a vector or an atom
    if (r(5) == 0) v = "0#" + par(v.c_str()), sym = false;
    // Its items are atoms, names where they are symbols; a path may go on
    // past them (where an empty vector at `::` gives it no item to go into).
    return {v, {{"0", "1 0", "5", "`c", "::"}, {"0", "`z"}}, {0, char(sym ? 2 : mix ? 0 : 1)}};
  }
  // A two-item column or value list: a vector, or a general list of two
  // children (they give the column's items their shape below).
  Gv col(int d) {
    if (d <= 0 || r(3)) return vec();
    Gv a = any(d - 1), b = any(d - 1);
    Gv g{"(" + a.s + ";" + b.s + ")", {{"0", "1 0", "5"}}, {0}};
    for (auto &l : a.ix) g.ix.push_back(l);
    for (char t : a.atom) g.atom.push_back(t);
    return g;
  }
  // Its levels under one more level above.
  static Gv under(std::string s, std::vector<std::string> top, const Gv &c) {
    Gv g{std::move(s), {std::move(top)}, {0}};
    for (auto &l : c.ix) g.ix.push_back(l);
    for (char t : c.atom) g.atom.push_back(t);
    return g;
  }
  // Two levels (a row or a column, then the other) over the items of the
  // column or value list c: its first level is the second here.
  static Gv rows(std::string s, std::vector<std::string> top, std::vector<std::string> second, const Gv &c) {
    Gv g = under(std::move(s), std::move(top), c);
    g.ix[1] = std::move(second);
    if (g.ix.size() > 3) g.ix.resize(3);
    return g;
  }
  Gv any(int d) {
    if (d <= 0) return r(3) ? vec() : atom();
    // One child (the one the paths go through) as deep as asked, the
    // others shallow: a value of depth 6 stays small.
    int e = std::min(d - 1, 1);
    Gv a = any(d - 1), b = any(e), c1 = col(d - 1), c2 = col(e);
    std::string two = "(" + a.s + ";" + b.s + ")";
    Gv g;
    switch (r(16)) {
      case 0: g = r(2) ? atom() : vec(); break;
      case 1: g = under(two, {"0", "1", "0 1", "1 0", "5", "`a"}, a); break;
      case 2: g = under("`a`b!" + two, {"`a", "`a`b", "`z", "`a`z", "`z`a`z", "0", "::"}, a); break;
      case 3: g = under((r(2) ? "`s#1 2!" : "1 2!") + two, {"1", "1 2", "9", "1 9", "`a"}, a); break;
      case 4: g = under("(`a;1)!" + two, {"`a", "1", "(`a;1)", "`z"}, a); break;
      case 5: g = under("([]k:1 2)!" + two, {"([]k:,1)", "([]k:1 9)", "(,`k)!,1", "0"}, a); break;
      case 6: {  // a table of two rows, or of one
        std::string one = r(4) ? "" : "1#";
        g = rows("([]c:" + one + par(c1.s.c_str()) + ";e:" + one + par(c2.s.c_str()) + ")", {"`c", "`c`e", "`u", "`c`u", "0", "0 1", "5", "::"},
                 {"0", "1 0", "`c", "`u", "`c`e"}, c1);
        break;
      }
      case 7:
        if (r(3) == 0) {  // keyed by cells of two depths: a one-letter name is a char atom
          bool ch = r(2);
          std::string k = ch ? (r(2) ? "(\"ab\";\"c\")" : "(\"c\";\"ab\")") : "(2000.01.02 2000.01.03;2000.01.01)";
          std::vector<std::string> top = ch ? std::vector<std::string>{"\"c\"", "\"ab\"", "\"zz\"", "([]k:,\"c\")", "(,`k)!,\"c\"", "(,`k)!,\"zz\""}
                                            : std::vector<std::string>{"2000.01.01", "2000.01.02 2000.01.03", "([]k:,2000.01.01)", "(,`k)!,2000.01.09"};
          g = rows("([k:" + k + "]v:" + c1.s + ")", top, {"`v", "`u", "`v`u"}, c1);
          break;
        }
        g = rows(std::string(r(2) ? "`s#" : "") + "([k:1 2]v:" + c1.s + ")", {"1", "([]k:,1)", "(,`k)!,9", "9"},
                 {"`v", "`u", "`v`u"}, c1);
        break;
      case 8:  // a dict of rows
        g = rows("`a`b!([]c:" + c1.s + ";e:" + c2.s + ")", {"`a", "`a`b", "`z", "`a`z", "0"},
                 {"`c", "`u", "`c`e", "`c`u", "0"}, c1);
        break;
      case 9:  // a dict of dicts, of one set of keys or two
        g = rows("`a`b!(`c`e!" + two + ";`" + (r(2) ? "c`e" : "f`g") + "!" + two + ")", {"`a", "`a`b", "`z", "`a`z"},
                 {"`c", "`u", "`c`e", "0"}, under("", {}, a));
        break;
      case 10:  // a dict of rows kept as a list of same-keyed dicts
        g = rows("{x[`a`b;`u]:7;x}`a`b!([]c:" + c1.s + ";e:" + c2.s + ")", {"`a", "`a`b", "`z", "`a`z", "::"},
                 {"`c", "`u", "`c`e", "`c`u", "0"}, c1);
        break;
      case 11: {  // a table column that is a table, whose row count an amend may change
        Gv yv = vec();
        g = Gv{"([]c:" + c2.s + ";t:([]x:" + c1.s + ";y:" + yv.s + "))",
               {{"`t", "`c`t", "0", "::"}, {"`x`y", "`x", "`y", "0", "::", "`t"}},
               {0, 0}};
        for (auto &l : c1.ix) g.ix.push_back(l);
        for (char t : c1.atom) g.atom.push_back(t);
        // The levels are x's; a path into y's items may meet names there.
        if (yv.atom[1] == 2) g.atom.resize(std::max<size_t>(g.atom.size(), 4)), g.atom[3] = 2;
        break;
      }
      case 12: {  // a keyed table of two or three key columns
        bool three = r(2);
        std::string ks = three ? "k:1 2;j:`p`q;i:3 4" : "k:1 2;j:`p`q";
        std::string row = three ? "([]k:,1;j:,`p;i:,3)" : "([]k:,1;j:,`p)";
        std::string key = three ? "`k`j`i!(1;`p;3)" : "`k`j!(1;`p)";
        std::string bad = three ? "([]k:1 9;j:`p`z;i:3 9)" : "([]k:1 9;j:`p`z)";
        g = rows("([" + ks + "]v:" + c1.s + ")", {"::", row, key, bad, "0"}, {"`v", "`u", "`v`u", "::"}, c1);
        break;
      }
      case 13: {  // a step dict of a vector inside a list or a dict
        std::string sd = std::string("`s#1 2 3!") + (r(2) ? "10 20 30" : "`x`y`z");
        g = r(2) ? Gv{"(" + sd + ";" + b.s + ")", {{"0", "::"}}, {0}} : Gv{"`a`b!(" + sd + ";" + b.s + ")", {{"`a", "::"}}, {0}};
        g.ix.push_back({"1 2", "1", "9", "1 9", "5", "::"});
        g.atom.push_back(0);
        break;
      }
      default: g = under("," + a.s, {"0", "5", "0 0", "::"}, a);
    }
    // Empty, with its prototype; a table's column by a key of another kind.
    if (r(4) == 0 && g.s.rfind("`s#", 0) != 0) g.s = "0#" + par(g.s.c_str());
    // Any attribute, at any level.
    static const char *const ATTR[] = {"`s#", "`u#", "`p#", "`g#"};
    if (r(6) == 0) g.s = std::string(pick(ATTR)) + par(g.s.c_str());
    return g;
  }
};

// One path of up to six levels through g: a `.` path, the bracket form
// of indexed assignment and, for one level, the index alone.
struct Gp {
  std::string dot, brk, one;
  int n;
  bool handle;  // the path goes on past an atom that indexing refuses
  bool name;    // the path goes on past a name
  std::vector<std::string> items;
};
Gp gpath(Gen &gn, const Gv &g) {
  int m = (int)std::min<size_t>(g.ix.size(), 6);
  Gp p{"", "", "", m ? 1 + (int)gn.r(m) : 0, false, false, {}};
  if (!p.n) return p;
  for (int l = 0; l < p.n; l++) {
    const auto &c = g.ix[l];
    std::string i = c[gn.r(c.size())];
    p.dot += (l ? ";" : "") + i, p.brk += (l ? ";" : "") + i;
    p.items.push_back(i);
    if (!l) p.one = i;
    char a = l + 1 < (int)g.atom.size() && l + 1 < p.n ? g.atom[l + 1] : 0;
    p.handle |= a == 1, p.name |= a == 2;
  }
  p.dot = p.n == 1 ? "(," + par(p.one.c_str()) + ")" : "(" + p.dot + ")";
  p.brk = "[" + p.brk + "]";
  return p;
}

// Whether indexing the value s by a proper prefix of p's path gives an
// atom that indexing refuses to go into (neither a name, nor a function,
// nor `::`): the rest of the path then has no target, and an amend along
// it must fail, running nothing of it.
bool intoatom(const std::string &s, const Gp &p) {
  bool at = false;
  for (int k = 1; k < p.n && !at; k++) {
    std::string q;
    for (int l = 0; l < k; l++) q += (l ? ";" : "") + p.items[l];
    std::string e = "(" + s + ") . " + (k == 1 ? "(," + par(q.c_str()) + ")" : "(" + q + ")");
    zkdiag = 0;
    V r = evn(e.c_str(), nullptr, 0);
    if (r) {
      int t = tp(r);
      at = t >= tINTA && t != tSYMA && (t < tLAMBDA || t > tNATIVE) && r != GNULL;
      mr(r);
    } else eclr();
    mc();
    restore();
  }
  return at;
}

// The -8! bytes of v, or its fingerprint when it has no wire form (a
// function): prototypes and attribute bytes show.
std::string bytes8(V v) {
  static V s8;
  if (!v) return "";
  V b = k1(&s8, "{-8!x}", _r(v));
  if (!b) return eclr(), "fp" + std::to_string(fp(v));
  std::string t((const char *)P(b), (size_t)_n(b));
  mr(b);
  return t;
}

// The globals the routes write: g and those that symbols inside the
// values name.
struct Bytes8 {
  const char *const nm[4] = {"g", "a", "b", "h"};
  std::string was[4];
  void take() {
    for (int i = 0; i < 4; i++) was[i] = bytes8(gv[gi(as(us(nm[i])))]);
  }
  std::string moved() const {
    std::string r;
    for (int i = 0; i < 4; i++)
      if (bytes8(gv[gi(as(us(nm[i])))]) != was[i]) r += std::string(r.empty() ? "" : ", ") + nm[i];
    return r;
  }
};

// The type of the value s makes, or -1 when it makes none.
int vtype(const std::string &s) {
  zkdiag = 0;
  V r = evn(s.c_str(), nullptr, 0);
  int t = r ? tp(r) : -1;
  if (r) mr(r);
  else eclr();
  mc();
  restore();
  return t;
}

// Route differences the language gives, kept (the answers are not
// compared): a name met on the path before its last level is amended in
// its own cell, so what the routes give depends on the order in which
// they reach it; a symbol vector first in `.` or `@` by value is a name
// (the by-value routes amend what it names, the others g's value); a step
// dict (`s#) shared between the routes' values may grow by one route and
// not another.  Their failures still leave every global as it was.
bool kept(const Gv &g, const Gp &p) { return p.name || g.s.find("`s#") != std::string::npos; }

struct SweepRoutes : SweepT {};
TEST_F(SweepRoutes, GeneratedValuesEveryRoute) {
  Keys1 one_row_per_key;
  auto t0 = clk::now();
  Sweep w("routes");
  w.plant = true;
  // The generator never leaves 0, so 0 takes the fixed seed too.
  const char *se = getenv("ZK_SEED");
  UJ seed = se ? strtoull(se, nullptr, 0) : 0;
  Gen gn{seed ? seed : 0x2545f4914f6cdd1dull};
  fprintf(stderr, "sweep routes: %d values, seed %llu\n", getenv("ZK_SWEEP_VALUES") ? atoi(getenv("ZK_SWEEP_VALUES")) : 1500,
          (unsigned long long)gn.z);
  // f and y: `:`, `,` and `+` with a value, a monadic function, and one
  // that fails on the second item (y's `z) after the first has changed.
  struct Op {
    const char *f, *ia, *y;
  };
  const Op ops[] = {{":", ":", "9"},       {":", ":", "(7;`z)"}, {",", ",:", "9 8"},         {",", ",:", "`v!,9"},
                    {"+", "+:", "(7;`z)"}, {"+", "+:", "`z"},    {"{x}", nullptr, nullptr}, {"{$[`z~y;'\"mid\";y]}", nullptr, "(7;`z)"},
                    // columns of a table column that change its row count
                    {",", ",:", "(1 2;3 4)"}, {":", ":", "(1 2 3;4 5 6)"},
                    // a dict spread over items
                    {":", ":", "`v!,9"}};
  int nv = getenv("ZK_SWEEP_VALUES") ? atoi(getenv("ZK_SWEEP_VALUES")) : 1500;
  for (int v = 0; v < nv; v++) {
    Gv g = gn.any(1 + (int)gn.r(6));
    int gt = vtype(g.s);
    if (gt < 0) continue;
    for (int k = 0; k < 4; k++) {
      Gp p = gpath(gn, g);
      if (!p.n) continue;
      const Op &o = ops[gn.r(sizeof ops / sizeof *ops)];
      std::string fy = std::string(o.f) + (o.y ? std::string(";") + o.y : "");
      std::string set = std::string(NAMES) + "g:" + g.s;
      struct Ans {
        const char *route;
        std::string a;
        bool byval;
      };
      std::vector<Ans> ans;
      Bytes8 was;
      Globs wasf;
      // A route on g by name: the amend on its own line, after which g is
      // sound and, when it failed, every global's bytes as they were.
      auto named = [&](const char *route, const std::string &amend) {
        auto o2 = w.seq({set, amend}, [&](size_t i, const std::string &out) {
          std::string e = gshape("g");
          if (i && e.empty() && !out.empty() && out[0] == '\'') {
            if (std::string m = was.moved(); !m.empty()) e = "failed and changed the bytes of " + m;
            else if (std::string m = wasf.moved(nullptr, was.nm, 4); !m.empty()) e = "failed and changed " + m;
          }
          was.take(), wasf.take();
          return e;
        });
        ans.push_back({route, o2[1], false});
      };
      auto value = [&](const char *route, const std::string &s) {
        auto o1 = w.seq({std::string(NAMES) + s}, [](size_t, const std::string &) { return std::string(); });
        ans.push_back({route, o1[0], s[0] != '{'});
      };
      value(". by value", ".[" + g.s + ";" + p.dot + ";" + fy + "]");
      if (p.n == 1) value("@ by value", "@[" + g.s + ";" + p.one + ";" + fy + "]");
      named(". by name", ".[`g;" + p.dot + ";" + fy + "];g");
      named(". by name in a lambda", "{.[`g;" + p.dot + ";" + fy + "];g}[]");
      if (o.ia) {
        std::string e = p.brk + o.ia + par(o.y);
        named("indexed assignment", "g" + e + ";g");
        value("indexed assignment of a local", "{[x]x" + e + ";x}[" + g.s + "]");
      }
      // Where indexing finds an atom with path left to go (an integer, a
      // handle, among them), every route refuses, as indexing does: nothing
      // in the rest of the path runs or is written.
      // (A step dict answers any key past its first: an amend there adds
      // the key, going into no atom.)
      if (!p.name && gt != tSYM && g.s.find("`s#") == std::string::npos && intoatom(g.s, p))
        for (auto &a : ans)
          if (a.a.empty() || a.a[0] != '\'')
            w.note(set + "; .[g;" + p.dot + ";" + fy + "]", std::string("the path goes on past an atom, yet ") + a.route + " answers " + a.a);
      if (kept(g, p)) continue;
      // Answers: the same value, or failures.  Not compared: the class of
      // a failure (a path with two faults is checked in another order by
      // each route) and a route that answers 'nyi (not built).
      auto norm = [](const std::string &a) { return a.empty() || a[0] != '\'' ? a : std::string("'"); };
      const Ans *first = nullptr;
      for (auto &a : ans) {
        if ((a.byval && gt == tSYM) || a.a.rfind("'nyi", 0) == 0) continue;
        if (!first) first = &a;
        else if (norm(a.a) != norm(first->a)) {
          std::string at = set + "; .[g;" + p.dot + ";" + fy + "]";
          std::string what = std::string(first->route) + " answers " + first->a + ", " + a.route + " " + a.a;
          w.note(at, what);
          break;
        }
      }
    }
  }
  report(w, t0);
}

// Each route's time at n and 4n rows: a value of n rows (a table, a dict
// of rows stored both ways, keyed tables, a table with a table column, a
// step dict, a dict of float keys) amended along paths through every row
// or one, by every route.
// Linear work grows 4 times, quadratic 16: the bound, 8, lies between, and
// a ratio past it is measured again, so a burst of the machine's other
// work is not taken for the cost.  This thread's CPU time, the least of
// three tries.  The sanitizer build counts every table's columns as it
// makes one: there the bound only catches worse.
#ifdef ZK_ASAN
constexpr double GROW = 24;
#else
constexpr double GROW = 8;
#endif

// CPU seconds for reps runs of s, the least of three tries (of one when
// a try takes a second: a quadratic route); -1 when it fails.
double tsecs(const std::string &s, int reps) {
  double best = 1e9;
  for (int t = 0; t < 3 && (!t || best < 1); t++) {
    double a = zkt::cpu();
    for (int i = 0; i < reps; i++) {
      V r = evn(s.c_str(), nullptr, 0);
      if (!r) return eclr(), -1;
      mr(r);
    }
    best = std::min(best, zkt::cpu() - a);
  }
  return best;
}

// The least ratio of the time of st at 4n rows to its time at n, the value
// zkv made by mk (N stands for the row count) before each; -1 when the
// statement fails, 0 when the value cannot be made (a failure added).  Both
// sizes are measured back to back, and the ratio is the least of up to
// eight such measures: a burst of the machine's other work (or the first
// touch of new memory) slows one measure, the cost every one.  A long one
// past twice the bound (quadratic) is not measured again.
double grows(Sweep &w, const std::string &mk, const std::string &st, J n) {
  double t[2] = {0, 0}, ratio = 1e9;
  int reps = 0;
  bool made = true, failed = false;
  for (int at = 0; made && !failed && at < 8 && ratio > GROW && (at == 0 || ratio < 2 * GROW || t[1] < 0.5); at++) {
    for (int z = 0; z < 2 && made && !failed; z++) {
      std::string m = "zkv:" + mk + ";0";
      for (size_t q; (q = m.find('N')) != std::string::npos;) m.replace(q, 1, std::to_string(z ? 4 * n : n));
      V v = evn(m.c_str(), nullptr, 0);
      if (!(made = v)) {
        ADD_FAILURE() << m << ": " << std::string(tl.err_text, elen());
        eclr();
        break;
      }
      mr(v);
      w.n++;
      if (!reps)
        for (reps = 1; reps < (1 << 16) && (t[0] = tsecs(st, reps)) >= 0 && t[0] < 2e-3;) reps *= 2;
      failed = (t[z] = tsecs(st, reps)) < 0;
    }
    if (made && !failed) ratio = std::min(ratio, t[1] / std::max(t[0], 1e-9));
  }
  restore();
  return failed ? -1 : made ? ratio : 0;
}

TEST_F(SweepRoutes, TimeLinearInRows) {
  auto t0 = clk::now();
  Sweep w("route times");
  struct Shape {
    const char *make;             // N stands for the row count
    std::vector<const char *> ps;  // paths: `.` form and bracket form, by pairs
  } shapes[] = {
      {"([]c:!N;e:N#`x)", {"(::;`c)", "[::;`c]", "(`c;::)", "[`c;::]", "(0;`c)", "[0;`c]"}},
      {"(!N)!([]c:!N)", {"(::;`c)", "[::;`c]", "(0 1;`c)", "[0 1;`c]"}},
      {"{x[!#x;`u]:7;x}(!N)!([]c:!N)", {"(::;`c)", "[::;`c]", "(0 1;`c)", "[0 1;`c]"}},
      {"([k:!N;j:N#`p]v:!N)", {",(::)", "[::]", "(::;`v)", "[::;`v]"}},
      {"([k:!N;j:N#`p;i:!N]v:!N)", {",(::)", "[::]"}},
      {"([]c:!N;t:([]x:!N;y:!N))", {"(`t;`x)", "[`t;`x]", "(::;`t)", "[::;`t]"}},
      {"`a`b!(([]c:!N);0)", {"(`a;`c)", "[`a;`c]", "(`a;::;`c)", "[`a;::;`c]"}},
      {"(`s#!N)!!N", {"(,0)", "[0]", "(,0 1)", "[0 1]", ",(::)", "[::]"}},
      {"(0.5*!N)!!N", {",(::)", "[::]", "(,0.5 1.0)", "[0.5 1.0]"}},
  };
  const char *routes[] = {".[zkv;P;+;1];", ".[`zkv;P;+;1];", "zkv B+:1;", "{x B+:1;x}zkv;"};
  constexpr int N = 1000;
  auto sub = [](std::string t, char c, const std::string &by) {
    for (size_t p; (p = t.find(c)) != std::string::npos;) t.replace(p, 1, by);
    return t;
  };
  auto note = [&](const char *mk, const std::string &st, double ratio) {
    if (ratio < 0) w.note(mk, "fails: " + st);
    else if (ratio > GROW)
      w.note(mk, st + " takes " + std::to_string(ratio) + " times as long at " + std::to_string(4 * N) + " rows as at " + std::to_string(N));
  };
  for (const Shape &sh : shapes)
    for (size_t k = 0; k + 1 < sh.ps.size(); k += 2)
      for (const char *rt : routes) {
        std::string st = sub(sub(rt, 'P', sh.ps[k]), 'B', sh.ps[k + 1]) + "0";
        note(sh.make, st, grows(w, sh.make, st, N));
      }
  // As many new keys at once as there are rows, on a copy each time (the
  // copy is linear): a dict of rows, a plain dict, a keyed table, and the
  // join of two dicts of rows.  K stands for the new keys, a vector.
  struct New {
    const char *make, *dot, *br, *join;
  } fresh[] = {
      {"(!N)!([]c:!N)", "(K;`c)", "[K;`c]", "K!([]c:!#K)"},
      {"(!N)!([]c:!N)", ",K", "[K]", 0},
      {"(!N)!!N", ",K", "[K]", "K!!#K"},
      {"([k:!N]v:!N)", "(([]k:K);`v)", "[([]k:K);`v]", "([k:K]v:!#K)"},
  };
  const char *nroutes[] = {".[zkv;P;:;0];", "zkw:zkv;.[`zkw;P;:;0];", "zkw:zkv;zkw B:0;",
                           "{x B:0;x}zkv;", "zkw:zkv;.[`zkw;P;+;1];", "zkw:zkv;zkw B+:1;"};
  for (const New &e : fresh) {
    std::string mk = std::string(e.make) + ";zkn:#zkv";
    std::vector<std::string> sts;
    for (const char *rt : nroutes) sts.push_back(sub(sub(rt, 'P', e.dot), 'B', e.br));
    if (e.join) sts.push_back(std::string("zkv,") + e.join + ";");
    for (std::string st : sts) {
      st = sub(st, 'K', "(zkn+!zkn)") + "0";
      note(e.make, st, grows(w, mk, st, N));
    }
  }
  report(w, t0);
}

}  // namespace

namespace {

// Every statement of the language case files, each on its own after the
// globals are put back, under the same checks: a case whose value is right
// may still keep memory, which its line cannot show.
struct SweepCases : SweepT {};
TEST_F(SweepCases, KeepNothing) {
  auto t0 = clk::now();
  Sweep w("cases");
  std::string d;
  for (const char *c : {ZK_LANG_DIR, "../tests/lang", "tests/lang"})
    if (access(c, R_OK) == 0) {
      d = c;
      break;
    }
  ASSERT_FALSE(d.empty());
  std::vector<std::string> fs;
  if (DIR *p = opendir(d.c_str())) {
    while (dirent *e = readdir(p)) {
      std::string n = e->d_name;
      if (n.size() > 6 && n.substr(n.size() - 6) == ".cases") fs.push_back(d + "/" + n);
    }
    closedir(p);
  }
  std::sort(fs.begin(), fs.end());
  for (auto &f : fs) {
    std::ifstream in(f);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line.rfind("/ ", 0) == 0) continue;
      size_t at = line.find(" -> ");
      if (at != std::string::npos) w(line.substr(0, at));
    }
  }
  report(w, t0);
}

}  // namespace
