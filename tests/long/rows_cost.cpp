// rows_cost.cpp: the cost net of reading and joining rows off the one-key
// route.  Each form should cost the same at n rows and at 4n: a row or a
// cell of a table or keyed table whose value column is held as a range
// reads the range's item (never the whole column), as do its rows by a
// vector of positions, and a range read at positions
// of any width; the join each of two tables of one count takes their
// columns (never a dict per row).
// Each form runs as m statements at n and at 4n rows in the same run, and
// fails when its time at 4n passes twice its time at n (the old routes
// give 4x), with 0.2 us for jitter.  The join each is held besides to
// four times the flip-join-flip that gives the same table, plus 5 us.
// Small tables of several key columns find a row as fast below the count
// where a single column's index starts as above it (smalls).
//
// Timing: this thread's CPU time; m is chosen per form so that a run
// takes about 10 ms.  A form over its bound is measured again, up to five
// more rounds, and the round with the least excess kept; one ten times
// over is not measured again.
//
//   rows_cost [filter]   one line per form (those whose line holds the
//                        filter text); exits 1 on a failure
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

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

constexpr long N1 = 50000;

// A form: its statement, run on the globals of B1 or B4 (n or 4n rows)
// as made by the setup below; i counts the statements run.
const char *const forms[] = {
    "r:K 2*i",            // a keyed table's row, its value column a range
    "r:K[2*i;`v]",        // a cell of it
    "r:K[2*i]`v",         // the row, then its cell
    "r:T[i]",             // a table's row, a column a range
    "r:T[i;`v]",          // a cell of it
    "r:T[`v;i]",          // the column, then its item
    "r:T[i,i+1]",         // rows by a vector of positions
    "r:T[i,i+1;`v]",      // cells of them
    "r:R[i,i+1]",         // a range at positions of every width
    "r:R[7 9 11h]",       // (held as bytes)
    "r:R[300 30000h]",    // (shorts)
    "r:R[7 40000i]",      // (ints)
    "r:R[0x070911]",      // chars, by code
    "r:R[(i;i,i+1)]",     // and at a nested index
    "r:T,'V",             // join each of two tables of one count
    "r:K,'V",             // a keyed table's values joined each
};

// The globals at n (z 1) or 4n (z 4) rows.
bool at(int z) {
  std::string n = std::to_string(z * N1);
  return run("n:" + n + ";K:([k:2*!n]v:!n);T:([]k:2*!n;v:!n;w:n?1.0);V:([]a:n?100;w:n?`a`b`c;c:n#2000.01.01);R:!n");
}

// CPU seconds per statement of m statements s, after eight untimed ones;
// -1 when a statement fails.
double once(const std::string &s, long m) {
  if (!run("i:0;do[8;" + s + ";i+:1]")) return -1;
  double t0 = cpu();
  bool ok = run("i:0;do[" + std::to_string(m) + ";" + s + ";i+:1]");
  double t = cpu() - t0;
  return ok ? t / (double)m : -1;
}

// Finds of one row in small tables of two and three key columns, at
// counts either side of where the single-column index starts: a table
// of 128, 255 or 256 rows should cost within twice one of 400, plus
// 0.5 us (a scan of the rows costs ten times more at 255).
const char *const small[] = {"r:K2[(`k7;7)]`v", "r:t2?(`k7;7)", "r:K3[(`k7;7;3.5)]`v"};

bool sat(int n) {
  std::string c = "n:" + std::to_string(n) + ";a:`$\"k\",'$!n;";
  return run(c + "K2:([a:a;b:!n]v:!n);t2:([]a:a;b:!n);K3:([a:a;b:!n;c:0.5*!n]v:!n)");
}

// The least of three runs of m statements s, per statement.
double best(const std::string &s, long m) {
  double t = 1e9;
  for (int r = 0; r < 3; r++) {
    double a = once(s, m);
    if (a < 0) return -1;
    t = std::min(t, a);
  }
  return t;
}

int smalls(const char *only) {
  int fails = 0;
  const int sizes[] = {128, 255, 256, 400};
  for (const char *f : small) {
    if (only && !strstr(f, only)) continue;
    double t[4];
    bool ok = true;
    for (int r = 0; r < 4; r++) {
      for (int z = 0; z < 4; z++) t[z] = sat(sizes[z]) ? best(f, 4000) : -1;
      ok = t[0] >= 0 && t[1] >= 0 && t[2] >= 0 && t[3] >= 0;
      if (!ok) break;
      if (std::max({t[0], t[1], t[2]}) <= 2 * t[3] + 5e-7) break;
    }
    bool in = ok && std::max({t[0], t[1], t[2]}) <= 2 * t[3] + 5e-7;
    fails += !in;
    if (!ok) std::printf("%-20s failed: %s\n", f, std::string(tl.err_text, elen()).c_str());
    else
      std::printf("%-20s %8.3f %8.3f %8.3f %8.3f us at 128 255 256 400 rows  %s\n", f, t[0] * 1e6, t[1] * 1e6,
                  t[2] * 1e6, t[3] * 1e6, in ? "ok" : "STEP");
  }
  return fails;
}

}  // namespace

int main(int argc, char **argv) {
  const char *only = argc > 1 ? argv[1] : nullptr;
  if (zelko_init(nullptr)) return 2;
  zkdiag = 0;
  int fails = 0;
  std::printf("%-16s %6s %9s %9s %6s  %s\n", "form", "m", "n us", "4n us", "grow", "verdict");
  for (const char *f : forms) {
    if (only && !strstr(f, only)) continue;
    bool je = strstr(f, ",'") != nullptr;
    long m = 200;
    double t1 = -1, t4 = -1, fl = 0, ex = 1e9;
    for (int rd = 0; rd < 6 && ex > 1; rd++) {
      if (!at(1)) break;
      if (rd == 0) {
        double p = once(f, m);
        if (p > 0) m = std::max(5L, std::min(20000L, (long)(0.01 / p)));
      }
      double a = once(f, m);
      if (!at(4)) break;
      double b = once(f, m), c = je ? once("r:+(+T),+V", m) : 0;
      if (a < 0 || b < 0 || c < 0) {
        t1 = a, t4 = b;
        break;
      }
      double e = b / (2 * a + 2e-7);
      if (je) e = std::max(e, b / (4 * c + 5e-6));
      if (e < ex) ex = e, t1 = a, t4 = b, fl = c;
      if (ex > 10) break;  // no jitter explains it: fail in seconds
    }
    if (t1 < 0 || t4 < 0) {
      std::printf("%-16s failed: %s\n", f, std::string(tl.err_text, elen()).c_str());
      fails++;
      continue;
    }
    bool ok = ex <= 1;
    fails += !ok;
    std::printf("%-16s %6ld %9.3f %9.3f %6.2f  %s", f, m, t1 * 1e6, t4 * 1e6, t4 / t1, ok ? "ok" : "GROWS");
    if (je) std::printf("  (flip-join-flip at 4n %.3f us)", fl * 1e6);
    std::printf("\n");
    std::fflush(stdout);
  }
  fails += smalls(only);
  std::printf("%d failing\n", fails);
  return fails ? 1 : 0;
}
