// modasn_cost.cpp: the cost net of modified assignment.  Every dyad the
// parser takes in x op: y (the one-glyph names of the dyadic verb table,
// the file verbs left out), on every container kind, through every slot
// kind, is timed at n and 4n statements in one run.  A statement either
// keeps the container's size or, for `,`, adds one item (a new key for
// the keyed kinds), so the work per statement is constant: the least of
// several 4n times must stay within 6x the least of the n times (4x is
// linear, 16x quadratic).  The joins into a keyed kind also search the
// keys, linear in their count by the find they use: those are held to the
// bound of an upsert instead, 40,000 of them within 20x the time of as
// many one-row appends to a plain table through the same slot.
//
// The number of statements n is found for each case, doubling from 64
// until one run takes about 12 ms, so that a busy machine's jitter stays
// small beside it; a case over its bound is measured again, up to six
// rounds of both sizes (one when over tenfold), and the round with the
// least ratio kept.
//
// Slots: a lambda's local in a do loop, a global in a do loop, a global
// by name (.[`x;();op;y], the amend's route for a whole value, taken only
// for `,`), and a global one statement per evaluation, as a host's
// statement loop runs them.  A pair the verb refuses on a container
// (a trial of a few statements fails) is listed as refused and not timed.
//
//   modasn_cost [verbs]    one line per case (the verbs given, e.g. ",",
//                          or all); exits 1 on a failure
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/core.h"
#include "cost.h"
#include "core/diag.h"
#include "eval/eval.h"
#include "eval/tables.h"

using namespace zk;

namespace {

struct Box {
  const char *name, *init, *item;  // item: what `,` appends, from the counter i
  bool keyed;                      // `,` searches the keys
};
const Box boxes[] = {
    {"vector", "1 2 3 4", "i", false},
    {"general list", "(1;2.0;3;4.0)", ",(i;\"ab\")", false},
    {"table", "([]p:1 2 3 4.0;q:1 2 3 4)", "([]p:,1.5;q:,i)", false},
    {"table, row dict", "([]p:1 2 3 4.0;q:1 2 3 4)", "`p`q!(1.5;i)", false},
    {"keyed table", "([k:-1 -2 -3 -4]v:1 2 3 4.0)", "([k:,i]v:,1.5)", true},
    {"dict", "-1 -2 -3 -4!1 2 3 4.0", "(,i)!,1.5", true},
    {"dict of rows", "-1 -2 -3 -4!([]p:1 2 3 4.0;q:1 2 3 4)", "(,i)!([]p:,1.5;q:,i)", true},
};
// Right operands tried, in order, for the verbs other than `,`: the first
// that runs a few statements on the container is timed.
const char *const rights[] = {"1", "0", "1.0", "`a", "\"a\"", "(),0", "::"};

enum Slot { kLocal, kGlobal, kName, kStmt, kSlots };
const char *const slotn[] = {"local", "global", "by name", "statement"};

using cost::now;
using cost::run;

// The statement x op: y for the slot (the by-name form for kName).
std::string step(Slot k, const char *op, const std::string &y) {
  if (k == kName) return std::string(".[`x;();") + op + ";" + y + "]";
  return std::string("x") + op + ":" + y;
}

// Time of m statements x op: y on a fresh container; -1 when one fails.
double once(Slot k, const Box &b, const char *op, const std::string &y, long m) {
  std::string ms = std::to_string(m);
  if (!run(std::string("x:") + b.init + ";i:0")) return -1;
  double t0 = now();
  bool ok = true;
  if (k == kLocal)
    ok = run(std::string("{[m]x:") + b.init + ";i:0;do[m;" + step(k, op, y) + ";i+:1];x}[" + ms + "]");
  else if (k == kStmt) {
    std::string s = step(k, op, y) + ";i+:1";
    for (long j = 0; j < m && ok; j++) ok = run(s);
  } else ok = run("do[" + ms + ";" + step(k, op, y) + ";i+:1]");
  double t = now() - t0;
  run("x:0");
  return ok ? t : -1;
}

// The least of r runs.
double least(Slot k, const Box &b, const char *op, const std::string &y, long m, int r) {
  double best = 1e30;
  for (int j = 0; j < r; j++) {
    double t = once(k, b, op, y, m);
    if (t < 0) return -1;
    best = std::min(best, t);
  }
  return best;
}


// Statements enough for one run to take about 12 ms, from 64 up.
long size(Slot k, const Box &b, const char *op, const std::string &y) {
  long m = 64;
  while (m < (1l << 22)) {
    double t = once(k, b, op, y, m);
    if (t < 0 || t > 0.012) break;
    m *= 2;
  }
  return m;
}

}  // namespace

int main(int argc, char **argv) {
  const char *only = argc > 1 ? argv[1] : nullptr;  // the verbs to time, all when absent
  kinit();
  zkdiag = 0;  // the trials that fail say nothing
  int fails = 0, checked = 0;
  std::printf("%-4s %-16s %-10s %-22s %8s %9s %9s %7s  %s\n", "verb", "container", "slot", "right", "n",
              "n s", "4n s", "ratio", "verdict");
  for (int v = 1; v < 20; v++) {
    const char *op = vn2[v];
    if (strlen(op) != 1 || !strchr(vc, op[0]) || (only && !strchr(only, op[0]))) continue;
    for (const Box &b : boxes) {
      bool cat = op[0] == ',';
      // The right operand: the growing item for `,`, else the first that
      // runs a few statements.
      std::string y = cat ? b.item : "";
      if (!cat)
        for (const char *c : rights)
          if (once(kGlobal, b, op, c, 8) >= 0) {
            y = c;
            break;
          }
      for (int k = 0; k < kSlots; k++) {
        if (k == kName && !cat) continue;
        if (y.empty() || once((Slot)k, b, op, y, 8) < 0) {
          std::printf("%-4s %-16s %-10s %-22s %8s %9s %9s %7s  refused\n", op, b.name, slotn[k], "", "-", "-", "-", "-");
          continue;
        }
        // The upserts: 10,000 and 40,000, the count their bound is set for.
        long m = cat && b.keyed ? 10000 : size((Slot)k, b, op, y);
        double t1 = least((Slot)k, b, op, y, m, 3), t4 = least((Slot)k, b, op, y, 4 * m, 3), base = 0;
        if (cat && b.keyed) base = least((Slot)k, boxes[2], ",", boxes[2].item, 4 * m, 3);
        auto bad = [&] { return cat && b.keyed ? t4 > 20 * base : t4 > 6 * t1; };
        // A busy moment slows some runs, and the least of one size may come
        // from a quiet moment the other never had: measured again as a
        // round of both sizes, up to six rounds, each round judged alone
        // (work that grows with n is over the bound in every round); one
        // round only when over tenfold, which no jitter explains and where
        // each round of a copy per statement takes seconds.
        bool far = cat && b.keyed ? t4 > 200 * base : t4 > 60 * t1;
        for (int round = 0; round < (far ? 1 : 6) && t1 > 0 && t4 > 0 && bad(); round++) {
          double r1 = least((Slot)k, b, op, y, m, 3), r4 = least((Slot)k, b, op, y, 4 * m, 3);
          double rb = base > 0 ? least((Slot)k, boxes[2], ",", boxes[2].item, 4 * m, 3) : 0;
          if (r1 < 0 || r4 < 0) break;
          if (base > 0 ? r4 / rb < t4 / base : r4 / r1 < t4 / t1) t1 = r1, t4 = r4, base = rb;
        }
        const char *vd = "ok";
        checked++;
        if (t1 < 0 || t4 < 0) vd = "FAILED (error)", fails++;
        else if (bad()) vd = cat && b.keyed ? "FAILED (over 20x the plain table's appends)" : "FAILED (over 6x)", fails++;
        std::printf("%-4s %-16s %-10s %-22s %8ld %9.4f %9.4f %6.1fx  %s", op, b.name, slotn[k], y.c_str(), m, t1, t4,
                    t1 > 0 ? t4 / t1 : 0, vd);
        if (base > 0) std::printf(" (%.1fx the plain table's %ld appends)", t4 / base, 4 * m);
        std::printf("\n");
        std::fflush(stdout);
      }
    }
  }
  std::printf("%d timed, %d failed\n", checked, fails);
  return fails ? 1 : 0;
}
