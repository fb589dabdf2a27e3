// Growth of the work on values nested in themselves: a dict whose values
// are a table whose rows are such dicts again, a dict of dicts, and a list
// of many same-keyed dicts.  Listing, enlisting, joining, amending,
// grouping and finding them must cost time about linear in their depth or
// size: each step doubles the depth (or count) and may about double the
// time, never more.  Made into row dicts and back at every level, the
// nested tables once cost 2.2 times as much for each level added (depth 24
// took seconds), which the first doubling here shows as a ratio in the
// thousands.
#include <ctime>
#include <string>
#include "testutil.h"
#include "vmutil.h"

namespace zk {
namespace {

using vmt::ev;

struct Nest : ::testing::Test {
  void SetUp() override { vmt::boot(); }
  void TearDown() override { eclr(); }
};

using zkt::cpu;

// CPU seconds for reps runs of the statement s, the least of three tries.
double secs(const std::string &s, int reps) {
  double best = 1e9;
  for (int t = 0; t < 3; t++) {
    double a = cpu();
    for (int i = 0; i < reps; i++) {
      V r = ev(s.c_str());
      EXPECT_TRUE(r) << s << "\n" << vmt::ename();
      if (!r) return 0;
      mr(r);
    }
    best = std::min(best, cpu() - a);
  }
  return best;
}

// Defines the global the statement mk makes.
bool def(const std::string &mk) {
  V w = ev(mk.c_str());
  EXPECT_TRUE(w) << mk << "\n" << vmt::ename();
  if (w) mr(w);
  return w != 0;
}

// Runs of s that take about a millisecond, at least one.
int calib(const std::string &s) {
  int reps = 1;
  while (reps < (1 << 20) && secs(s, reps) < 1e-3) reps *= 2;
  return reps;
}

// Over two doublings linear work costs 4 times as much and quadratic 16:
// the bound lies between, far enough from both that a burst of the
// machine's other work (ctest runs tests side by side) is not taken for
// the cost.  One doubling that costs 16 times more stops at once (the old
// exponential cost was over 100 there): a larger size might not end.  The
// sanitizer build checks the shape of every table it makes, counting each
// column, and counting a nested table walks its depth: there the work is
// quadratic in depth by design, and the bound only catches worse.
#ifdef __SANITIZE_ADDRESS__
constexpr double GROW4 = 24;
#else
constexpr double GROW4 = 8;
#endif
constexpr double GROW2 = 16;

TEST_F(Nest, WorkGrowsLinearlyWithDepthAndCount) {
  zkt::KeepGlobals keep;
  // Each maker builds its value of size x; zkw is the value the statements
  // work on.
  struct Shape {
    const char *make;
    int from, to;
  } shapes[] = {
      {"zkm:{$[x>0;(,`a)!,zkm x-1;0]}", 6, 192},                          // a dict over a table of such dicts
      {"zkm:{$[x>0;{`a`b!(,x;,`a`b!1 2)}zkm x-1;`a`b!1 2]}", 6, 192},      // two table columns of one name list
      {"zkm:{$[x>0;`a`b!(zkm x-1;x);0]}", 6, 192},                         // a dict of dicts
      {"zkm:{{`k`v!(x;`s)}'!x}", 250, 8000},                               // a list of same-keyed dicts
  };
  const char *ops[] = {
      "(zkw;zkw)", ",zkw", "zkw,zkw", ".[zkw;`a;{x}]", "?(zkw;zkw)", "=zkw", "{x}'zkw", "zkw~zkw",
  };
  for (const Shape &sh : shapes) {
    V m = ev(sh.make);
    ASSERT_TRUE(m) << sh.make;
    mr(m);
    for (const char *op : ops) {
      double t1 = 0, t2 = 0;  // the times one and two doublings back
      int reps = 0;
      for (int n = sh.from; n <= sh.to; n *= 2) {
        std::string mk = "zkw:zkm " + std::to_string(n);
        ASSERT_TRUE(def(mk));
        if (!reps) reps = calib(op);  // as many runs at every size
        double t = secs(op, reps);
        auto bad = [&] { return (t1 > 0 && t > GROW2 * t1) || (t2 > 0 && t > GROW4 * t2); };
        // A ratio past the bound is measured again, the smaller sizes
        // beside it: a burst of other work (a core's other thread busy
        // stretches CPU time too) may have fallen on one size alone.
        auto at = [&](int m) { return def("zkw:zkm " + std::to_string(m)) ? secs(op, reps) : 0; };
        for (int again = 0; bad() && again < 4; again++) {
          double a2 = t2 > 0 ? at(n / 4) : 0, a1 = t1 > 0 ? at(n / 2) : 0, a = at(n);
          if (!((a1 > 0 && a > GROW2 * a1) || (a2 > 0 && a > GROW4 * a2))) t = a, t1 = a1 > 0 ? a1 : t1, t2 = a2 > 0 ? a2 : t2;
          else t = std::min(t, a);
        }
        if (bad()) {  // and no larger size, which may not end
          ADD_FAILURE() << sh.make << "  " << op << " at " << n << ": " << t << " s against " << t1 << " and "
                        << t2 << " one and two doublings back";
          break;
        }
        t2 = t1, t1 = t;
      }
    }
  }
}

}  // namespace
}  // namespace zk
