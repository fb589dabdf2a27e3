// kix_cost.cpp: the cost net of finding one key.  Every route that finds
// one key of a keyed table or a dict (a read, a cell's read, each update
// form by slot, the upsert of a new key, find of one row) should cost the
// same at n keys and at 4n: the key is found through its index, not by a
// scan of the keys.  Each form runs as m statements on a container of n
// and of 4n keys of each kind (a symbol, a long, an int, a float, a date,
// a timestamp, a string, two and three key columns, two where one holds
// small integers), beside lookups of the same keys in a
// std::unordered_map of n and 4n items in the same run, and fails when
// its time at 4n passes twice its time at n (a scan gives 4x) or twice
// the map's own growth.
//
// Slots: a global in a do loop, a lambda's local (the value moved into
// it, held once), and a global one statement per evaluation through the C
// interface.
//
// Deletes (by one key, then fills of others; by a table of keys) are
// timed apart, against their own moves of the columns (see deletes), and
// so are batches of keys, against loops of one-key reads (see batches).
//
// Timing: this thread's CPU time; m is chosen per form so that a run takes
// about 10 ms.  A form over its bound is measured again, up to five more
// rounds, and the round with the least excess kept.
//
//   kix_cost [filter]   one line per form (those whose line holds the
//                       filter text); exits 1 on a failure
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/core.h"
#include "core/diag.h"
#include "core/err.h"
#include "cost.h"
#include "eval/eval.h"
#include "zelko_capi.h"

using namespace zk;
using cost::cpu;
using cost::run;

namespace {

constexpr long N1 = 16000;

// A key kind: its key columns at n keys (the global n), the key of row x
// as a lambda, and a new key (none in the pool) of x.
struct Kind {
  const char *name, *cols, *key, *nkey;
  int ncol;  // key columns
};
const Kind kinds[] = {
    {"symbol", "s:`$\"k\",'$!n", "{`$\"k\",$x}", "{`$\"z\",$x}", 1},
    {"long", "s:7*!n", "{7*x}", "{1+7*x}", 1},
    {"int", "s:`i$3*!n", "{`i$3*x}", "{`i$1+3*x}", 1},
    {"float", "s:0.5*!n", "{0.5*x}", "{0.25+x}", 1},
    {"date", "s:2000.01.01+!n", "{2000.01.01+x}", "{1900.01.01-x}", 1},
    {"timestamp", "s:2000.01.01D00:00:00+1000000*!n", "{2000.01.01D00:00:00+1000000*x}",
     "{2000.01.01D00:00:00+1+1000000*x}", 1},
    {"string", "s:\"k\",'$!n", "{\"k\",$x}", "{\"z\",$x}", 1},
    {"2 columns", "s:`$\"k\",'$!n;t:!n", "{(`$\"k\",$x;x)}", "{(`$\"z\",$x;x)}", 2},
    {"3 columns", "s:`$\"k\",'$!n;t:!n;u:0.5*!n", "{(`$\"k\",$x;x;0.5*x)}", "{(`$\"z\",$x;x;0.5*x)}", 3},
    // a column of small integers, which are held as bytes
    {"2 columns, small", "s:`$\"k\",'$!n;t:100!!n", "{(`$\"k\",$x;100!x)}", "{(`$\"z\",$x;100!x)}", 2},
};

// A form: its statement (X the container, %k the key, %n a new key), the
// container (K keyed table, D dict), slots (1 global, 2 local, 4 C), and
// whether one key column only can take it.
struct Form {
  const char *text;
  char box;
  int slots;
  bool one;
};
const Form forms[] = {
    {"r:X %k", 'K', 7, false},
    {"r:X[%k]`q", 'K', 7, false},
    {"r:X[%k;`q]", 'K', 7, true},
    {"r:(!X)?%k", 'K', 7, false},
    {"X[%k;`q]+:1", 'K', 7, false},
    {"X[%k;`q]:i", 'K', 7, false},
    {"X[%k]:`p`q!(1.5;i)", 'K', 7, false},
    {"@[`X;%k;+;`p`q!(1.5;1)]", 'K', 5, false},
    {".[`X;(%k;`q);+;1]", 'K', 5, false},
    {"X,:%u", 'K', 7, false},
    // batches: a new key and a present one; two of each
    {"X,:%b", 'K', 7, false},
    {"X,:%c", 'K', 7, false},
    {"X[%n;`q]:i", 'K', 7, true},
    {"r:X %k", 'D', 7, false},
    {"X[%k]+:1", 'D', 7, false},
    {"X[%k]:i", 'D', 7, false},
    {"X,:(,%n)!,i", 'D', 7, false},
};

std::string rep(std::string s, const std::string &a, const std::string &b) {
  for (size_t p; (p = s.find(a)) != std::string::npos;) s.replace(p, a.size(), b);
  return s;
}

// CPU seconds per statement of m statements s, on X made from B, after
// eight untimed ones (X then held once, its key's index built); -1 when a
// statement fails.
double once(int slot, const std::string &s, long m) {
  std::string ms = std::to_string(m), l = rep(rep(s, "X", "x"), "`x", "`X");
  auto loc = [&](const std::string &c, const std::string &i) {
    return "{[m;i]x:X;X::0;do[m;" + l + ";i+:1];X::x}[" + c + ";" + i + "]";
  };
  if (!run("X:B;i:0") || !run(slot == 2 ? loc("8", "0") : "do[8;" + s + ";i+:1]")) return -1;
  double t0 = cpu();
  bool ok = true;
  if (slot == 2) ok = run(loc(ms, "8"));
  else if (slot == 1) ok = run("do[" + ms + ";" + s + ";i+:1]");
  else ok = cost::runc(s + ";i+:1", m);
  double t = cpu() - t0;
  return ok ? t / (double)m : -1;
}

// Seconds per lookup of m random keys among n in a std::unordered_map.
double umap(long n, long m) {
  std::unordered_map<long, long> u;
  std::mt19937_64 g(7);
  std::vector<long> ks(n);
  for (long i = 0; i < n; i++) u[ks[i] = (long)g()] = i;
  std::vector<long> q(m);
  for (long j = 0; j < m; j++) q[j] = ks[g() % n];
  long s = 0;
  double t0 = cpu();
  for (int r = 0; r < 20; r++)
    for (long j = 0; j < m; j++) s += u.find(q[j])->second;
  double t = cpu() - t0;
  if (s == 42) std::printf(" ");
  return t / (20.0 * m);
}

// Builds B1 and B4 (the container at n and 4n keys) with the keys of the
// statements (pk present, nk new, uk the upserts), for kind k and box b.
bool build(const Kind &k, char b) {
  for (int z : {1, 4}) {
    std::string n = std::to_string(z), c = k.cols;
    std::string h = "n:" + std::to_string(z * N1) + ";m:20009;";
    if (b == 'K') h += "B" + n + ":([" + c + "]p:n#0f;q:n#0);";
    else {
      // A dict over the first key column.
      std::string s = c.substr(2, c.find(';') == std::string::npos ? std::string::npos : c.find(';') - 2);
      h += "B" + n + ":(" + s + ")!n#0;";
    }
    h += "pk" + n + ":" + k.key + "'m?n;nk" + n + ":" + k.nkey + "'!m;";
    if (b == 'K') {
      std::string names = k.ncol == 1 ? "`s" : k.ncol == 2 ? "`s`t" : "`s`t`u";
      h += "uk" + n + ":{(+" + names + "!" + (k.ncol == 1 ? ",,x" : ",'x") + ")!+`p`q!(,1.5;,0)}'nk" + n + ";";
      // rows of keys as a key table: one column from a list of keys, more
      // from a list of rows
      std::string kt = "{(+" + names + "!" + (k.ncol == 1 ? ",x" : "+x") + ")!+`p`q!(1.5+!#x;(#x)#0)}";
      h += "ub" + n + ":{" + kt + "(x;y)}'[nk" + n + ";pk" + n + "];";
      h += "uc" + n + ":{[a;b;c;d]" + kt + "(a;b;c;d)}'[nk" + n + ";pk" + n + ";" + k.nkey + "'m+!m;|pk" + n + "]";
    } else
      h += "uk" + n + ":ub" + n + ":uc" + n + ":0";
    if (!run(h)) return false;
  }
  return true;
}
bool at(int z) {
  std::string n = std::to_string(z);
  return run("B:B" + n + ";pk:pk" + n + ";nk:nk" + n + ";uk:uk" + n + ";ub:ub" + n + ";uc:uc" + n);
}

// CPU seconds of the statements s, run r times, the least of five rounds
// each after the setup u (X made again, its index built); -1 on a failure.
double least(const std::string &u, const std::string &s, int r, double (*clk)() = cpu) {
  double b = 1e9;
  for (int rd = 0; rd < 5; rd++) {
    if (!run(u)) return -1;
    double t0 = clk();
    if (!run("do[" + std::to_string(r) + ";" + s + ";i+:1]")) return -1;
    b = std::min(b, clk() - t0);
  }
  return b / r;
}

// Deletes keep the keys' index.  A cancel (a delete of one key) moves the
// columns, which grows with n; the fills after it must not: a cancel and
// four fills of other keys cost within twice the cancel, sixteen reads
// and 5 us, where an index dropped by the cancel is built again by the
// fills.  A delete of 100 keys by a table of them costs within 4x that of
// one key column (long keys) plus 1 ms.  At 4n keys.
int deletes(const char *only) {
  int fails = 0;
  double one = -1;
  std::printf("%-18s %9s %9s %9s %9s %11s  %s\n", "deletes", "cancel", "+4 fills", "read", "bound", "100 keys",
              "verdict");
  for (const Kind &k : kinds) {
    if (only && !strstr(k.name, only) && !strstr("deletes", only)) continue;
    if (!build(k, 'K') || !at(4)) return std::printf("%s build failed\n", k.name), fails + 1;
    // dk: keys cancelled, fk: keys filled, never cancelled, tk: a table
    // of 100 keys
    std::string key = k.key;
    if (!run("d:-600?n;dk:" + key + "'200#d;fk:" + key + "'200_d;tk:(!B) -100?n")) return fails + 1;
    std::string u = "X:B;i:0;do[8;r:X fk i;i+:1];i:0";
    double c = least(u, "X:X _ dk i", 100);
    double cf = least(u, "X:X _ dk i;X[fk i;`q]+:1;X[fk 100+i;`q]+:1;X[fk 200+i;`q]+:1;X[fk 300+i;`q]+:1", 100);
    double rd = least(u, "r:X fk i", 400);
    double t = least(u + ";X1:X", "X:X1 _ tk", 1);
    if (c < 0 || cf < 0 || rd < 0 || t < 0) {
      std::printf("%-18s failed: %s\n", k.name, std::string(tl.err_text, elen()).c_str());
      fails++;
      continue;
    }
    if (!strcmp(k.name, "long")) one = t;
    double bound = 2 * c + 16 * rd + 5e-6;
    bool ok = cf <= bound, ok2 = k.ncol < 2 || one < 0 || t <= 4 * one + 1e-3;
    fails += !ok + !ok2;
    std::printf("%-18s %9.1f %9.1f %9.3f %9.1f %11.1f  %s%s\n", k.name, c * 1e6, cf * 1e6, rd * 1e6, bound * 1e6,
                t * 1e6, ok ? "ok" : "FILLS REBUILD", ok2 ? "" : " MANY KEYS SLOW");
    std::fflush(stdout);
  }
  return fails;
}

// Batches of keys go through the keys' index: m keys found at once (by a
// table of keys, a find of one in the key table or in its key column, a
// dict's read by a vector of keys) cost within 4x m one-key reads, at n
// and at 4n keys, where a pass over the keys costs a read of every key
// whatever m.  Long keys, and a key table of two columns.  The process's
// CPU time: a pass runs on the pool, whose threads' time is its cost.
int batches(const char *only) {
  struct B {
    const char *text, *loop;  // the batch; a one-key read of key j
    bool two;
  };
  const B bs[] = {
      {"r:K tb", "r:K u j", false},
      {"r:(!K)?tb", "r:(!K)?u j", false},
      {"r:(!K)[`k]?u", "r:(!K)[`k]?u j", false},
      {"r:D u", "r:D u j", false},
      {"r:K2 tb2", "r:K2[(u j;w j)]", true},
      {"r:(!K2)?tb2", "r:(!K2)?(u j;w j)", true},
  };
  int fails = 0;
  std::printf("%-26s %5s %9s %9s %9s %9s  %s\n", "batch", "m", "n us", "4n us", "loop n", "loop 4n", "verdict");
  for (long z : {1L, 4L}) {
    std::string n = std::to_string(z * 500000);
    // the keys searched a few times one by one: their indexes stand
    if (!run("n" + std::to_string(z) + ":" + n + ";K" + std::to_string(z) + ":([k:7*!" + n + "]v:" + n +
             "#1.5);K2" + std::to_string(z) + ":([k:7*!" + n + ";j:" + n + "#!5]v:" + n + "#1.5);D" +
             std::to_string(z) + ":(7*!" + n + ")!" + n + "#1.5"))
      return fails + 1;
  }
  for (const B &b : bs)
    for (long m : {1L, 2L, 1000L}) {
      char line[160];
      std::snprintf(line, sizeof line, "%-26s %5ld", b.text, m);
      if (only && !strstr(line, only) && !strstr("batches", only)) continue;
      double t[2], l[2];
      bool ok = true;
      for (int zi = 0; zi < 2; zi++) {
        std::string z = zi ? "4" : "1", ms = std::to_string(m);
        std::string u = "K:K" + z + ";K2:K2" + z + ";D:D" + z + ";n:n" + z + ";ix:" + ms + "?n;u:7*ix;w:5!ix;" +
                        "tb:([]k:u);tb2:([]k:u;j:w);do[8;r:K u 0;r:K2[(u 0;w 0)];r:D u 0;r:(!K)?u 0;r:(!K2)?(u 0;w 0)];i:0";
        // reps for about 2 ms a round, so that a batch that scans fails
        // in a second
        double p = least(u, b.text, 1, cost::now);
        long reps = p > 0 ? std::max(1L, std::min(2000 / m, (long)(0.002 / p))) : 1;
        t[zi] = least(u, b.text, reps, cost::now);
        l[zi] = least(u, "j:0;do[" + ms + ";" + b.loop + ";j+:1]", std::max(1L, reps / 4), cost::now);
        if (t[zi] < 0 || l[zi] < 0) ok = false;
      }
      if (!ok) {
        std::printf("%s failed: %s\n", line, std::string(tl.err_text, elen()).c_str());
        fails++;
        continue;
      }
      // within 4x the loop of one-key reads, with 2 us for jitter
      bool good = t[0] <= 4 * l[0] + 2e-6 && t[1] <= 4 * l[1] + 2e-6;
      fails += !good;
      std::printf("%s %9.1f %9.1f %9.1f %9.1f  %s\n", line, t[0] * 1e6, t[1] * 1e6, l[0] * 1e6, l[1] * 1e6,
                  good ? "ok" : "SCANS");
      std::fflush(stdout);
    }
  run("K1:K4:K21:K24:D1:D4:K:K2:D:tb:tb2:u:w:ix:0");
  return fails;
}

}  // namespace

int main(int argc, char **argv) {
  const char *only = argc > 1 ? argv[1] : nullptr;
  if (zelko_init(nullptr)) return 2;
  zkdiag = 0;
  int fails = 0;
  double u1 = umap(N1, 4000), u4 = umap(4 * N1, 4000);
  for (int r = 0; r < 4; r++) u1 = std::min(u1, umap(N1, 4000)), u4 = std::min(u4, umap(4 * N1, 4000));
  double ug = u4 / u1;
  std::printf("std::unordered_map: %.3f us at n, %.3f us at 4n (grow %.2f)\n", u1 * 1e6, u4 * 1e6, ug);
  std::printf("%-10s %-6s %-26s %5s %9s %9s %6s %9s  %s\n", "key", "slot", "form", "m", "n us", "4n us", "grow",
              "x map", "verdict");
  const char *slotn[] = {"", "global", "local", "", "C"};
  for (const Kind &k : kinds)
    for (char box : {'K', 'D'}) {
      if (box == 'D' && k.ncol > 1) continue;
      bool built = false;
      for (const Form &f : forms) {
        if (f.box != box || (f.one && (k.ncol > 1 || !strcmp(k.name, "string")))) continue;
        for (int slot : {1, 2, 4}) {
          if (!(f.slots & slot)) continue;
          char line[160];
          std::snprintf(line, sizeof line, "%-10s %-6s %-26s", k.name, slotn[slot], f.text);
          if (only && !strstr(line, only)) continue;
          if (!built && !(built = build(k, box))) {
            std::printf("%s build failed: %s\n", line, std::string(tl.err_text, elen()).c_str());
            fails++;
            continue;
          }
          std::string s =
              rep(rep(rep(rep(rep(f.text, "%k", "pk i"), "%n", "nk i"), "%u", "uk i"), "%b", "ub i"), "%c", "uc i");
          bool nw = strstr(f.text, "%n") || strstr(f.text, "%u") || strstr(f.text, "%b") || strstr(f.text, "%c");
          // m for about 10 ms at n; the new-key forms take m distinct keys.
          long m = 200;
          double t1 = -1, t4 = -1, ex = 1e9;
          for (int rd = 0; rd < 6 && ex > 1; rd++) {
            if (!at(1)) break;
            if (rd == 0) {
              double p = once(slot, s, m);
              if (p > 0) m = std::max(20L, std::min(nw ? 4000L : 20000L, (long)(0.01 / p)));
            }
            double a = once(slot, s, m);
            if (!at(4)) break;
            double b = once(slot, s, m);
            if (a < 0 || b < 0) {
              t1 = a, t4 = b;
              break;
            }
            // Within twice its time at n (a scan of the keys gives 4x), or
            // the map's own growth twice over, with 0.2 us for jitter.
            double e = b / (std::max(2.0, 2 * ug) * a + 2e-7);
            if (e < ex) ex = e, t1 = a, t4 = b;
          }
          if (t1 < 0 || t4 < 0) {
            std::printf("%s failed: %s\n", line, std::string(tl.err_text, elen()).c_str());
            fails++;
            continue;
          }
          bool ok = ex <= 1;
          fails += !ok;
          std::printf("%s %5ld %9.3f %9.3f %6.2f %9.1f  %s\n", line, m, t1 * 1e6, t4 * 1e6, t4 / t1, t4 / u4,
                      ok ? "ok" : "GROWS");
          std::fflush(stdout);
        }
      }
    }
  fails += deletes(only);
  fails += batches(only);
  std::printf("%d failing\n", fails);
  return fails ? 1 : 0;
}
