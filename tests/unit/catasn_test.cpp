// x,:y on a value that only its variable holds grows it in place; the
// same statement with a second reference held joins a copy through the
// verb.  Both must answer alike (value, type, attribute, failure), through
// a local, a global and the amend by name, and a failing join must leave
// the variable as it was.  The cost side: n appends in amortised constant
// time each, timed against 4n in one run.
#include <algorithm>
#include <chrono>
#include <string>
#include "core/diag.h"
#include "testutil.h"
#include "vmutil.h"

namespace zk {
namespace {

using zkt::KeepGlobals;

struct CatAsn : zkt::Quiet {};

std::string k(const std::string &s) { return zkt::ks(evn(s.c_str(), nullptr, 0)); }

// The value after x:init then each of the joins, with the attribute and
// the type, by one route: 0 local, 1 global, 2 by name; held keeps a second
// reference before every join so that the verb joins a copy.
std::string after(const std::string &init, const std::vector<std::string> &ys, int route, bool held) {
  std::string b, h = held ? "h:x;" : "";  // held before every join
  for (const std::string &y : ys)
    b += h + (route == 2 ? ".[`x;();,;" + y + "];" : "x,:" + y + ";");
  std::string tail = "(x;@x;`at x)";
  if (route == 0) return k("{x:" + init + ";" + b + tail + "}[]");
  KeepGlobals kg;
  std::string r = k("x:" + init + ";" + b + tail);
  std::string now = k("x"), was = k(init);
  // A failing statement leaves x as the last join that succeeded left it:
  // with one join, as it was.
  if (r.find('\'') == 0 && ys.size() == 1) {
    EXPECT_EQ(now, was) << init << " , " << ys[0];
  }
  return r;
}

struct Case {
  const char *init;
  std::vector<std::string> ys;
};

TEST_F(CatAsn, InPlaceAnswersAsTheCopy) {
  const Case cs[] = {
      // vectors: atoms, vectors, integer widths both ways, mixed kinds
      {"1 2 3", {"4", "5 6", "7h", "0x08"}},
      {"1 2 3h", {"4h", "5", "70000", "1 2"}},
      {"1 2 3i", {"4", "5 6i", "1b"}},
      {"101b", {"1b", "0", "2", "01b"}},
      {"`sa 1 2 3", {"4"}},
      {"`sa 1 2 3", {"0 1"}},
      {"1.0 2.0", {"3.0", "4", "`a"}},
      {"\"ab\"", {"\"c\"", "\"de\"", "1"}},
      {"`a`b", {"`c", "`d`e", "\"x\""}},
      {"2024.01.01 2024.01.02", {"2024.01.03", "1"}},
      {"1 2", {"()", "0#0", "!0"}},
      {"0#0", {"1", "1 2"}},
      {"()", {"1", ",\"ab\""}},
      {"1 2 3", {"`a!1", "([]a:,1)"}},
      // general lists
      {"(1;\"a\")", {",\"ab\"", "2", "3 4", "`a!1", "([]a:1 2)", "((1;2);3)"}},
      {"(1 2;3 4)", {",5 6", "7"}},
      // tables: rows, row dicts, widening, mixed kinds, names out of order
      {"([]a:1 2;b:3 4.0)", {"([]a:,5;b:,6.0)", "`a`b!(7;8.0)", "`a`b!9 10"}},
      {"([]a:1 2;b:3 4.0)", {"`a`b!(1;`x)"}},
      {"([]a:1 2;b:3 4.0)", {"([]a:,5h;b:,6.0)"}},
      {"([]a:1 2h;b:3 4.0)", {"([]a:,5;b:,6.0)"}},
      {"([]a:1 2;b:3 4.0)", {"([]b:,6.0;a:,5)"}},
      {"([]a:1 2;b:3 4.0)", {"`b`a!(6.0;5)"}},
      {"([]a:1 2;b:3 4.0)", {"([]a:,5)"}},
      {"([]a:1 2;b:3 4.0)", {"`a`b!1 2 3"}},
      {"([]a:1 2;b:3 4.0)", {"([k:,1]b:,2.0)"}},
      {"([]a:1 2;b:3 4.0)", {"1 2", "`", "1", "(`)", "\"ab\""}},
      {"([k:1 2]v:3 4.0)", {"`", "1", "()", "1 2"}},
      {"1 2!3 4.0", {"`", "()"}},
      {"([]a:1 2;b:(\"x\";\"y\"))", {"([]a:,3;b:,\"zz\")", "`a`b!(4;\"w\")"}},
      {"([]a:`sa 1 2;b:3 4.0)", {"([]a:,5;b:,6.0)"}},
      {"([]s:`a`b;t:(1 2;3 4))", {"([]s:,`c;t:,5 6)", "`s`t!(`d;7 8)"}},
      {"([]a:0#0;b:0#0.0)", {"([]a:,5;b:,6.0)", "`a`b!(7;8.0)"}},
      // keyed tables: new keys, existing keys, other types, other names
      {"([k:1 2]v:3 4.0)", {"([k:,3]v:,5.0)", "([k:,1]v:,7.0)", "([k:3 4]v:1 2.0)"}},
      {"([k:1 2]v:3 4.0)", {"([k:,1]v:,7)"}},
      {"([k:1 2]v:3 4.0)", {"([k:,3]v:,`x)"}},
      {"([k:1 2]v:3 4.0)", {"([v:,3.0]k:,5)"}},
      {"([k:1 2]v:3 4.0)", {"([k:,1 2]v:,5.0)"}},
      {"([k:1 2]v:3 4.0)", {"([k:,3h]v:,5.0)"}},
      {"([k:1 2;j:`a`b]v:3 4.0;w:1 2)", {"([k:,1;j:,`b]v:,5.0;w:,6)", "([k:,1;j:,`a]v:,5.0;w:,6)"}},
      {"([k:1 2]v:(1 2;3 4))", {"([k:,1]v:,5 6)", "([k:,3]v:,5 6)"}},
      {"([k:1 2]v:3 4.0)", {"([]k:,3;v:,5.0)"}},
      {"([k:1 2]v:3 4.0)", {"(,3)!,5.0"}},
      // plain dicts, and dicts over a table's rows
      {"1 2!3 4.0", {"(,3)!,5.0", "(,1)!,7.0", "(,1)!,8", "(,4)!,`x"}},
      {"`a`b!3 4", {"(,`c)!,5", "(,`a)!,6", "`d`e!7 8", "(,`f)!,5.0"}},
      {"`a`b!(1;\"x\")", {"(,`c)!,\"y\"", "(,`a)!,2"}},
      {"1 2!3 4.0", {"5"}},
      {"1 2!3 4.0", {"([]a:,1)"}},
      {"1 2!([]x:3 4;y:5 6.0)", {"(,3)!([]x:,7;y:,8.0)", "(,1)!([]x:,0;y:,0.5)", "(,1)!([]x:,1.5;y:,0.5)"}},
      {"1 2!([]x:3 4;y:5 6.0)", {"(,3)!([]y:,8.0;x:,7)"}},
      {"1 2!([]x:3 4;t:([]a:5 6;b:`c`d))", {"(,1)!([]x:,7;t:([]a:,8;b:,`e))", "(,3)!([]x:,9;t:([]a:,0;b:,`f))"}},
      {"`sa[1 2]!3 4", {"(,3)!,5"}},
  };
  for (const Case &c : cs)
    for (int route = 0; route < 3; route++) {
      // each join on its own, then all of them in a row
      for (size_t i = 0; i <= c.ys.size(); i++) {
        std::vector<std::string> ys = i < c.ys.size() ? std::vector<std::string>{c.ys[i]} : c.ys;
        std::string own = after(c.init, ys, route, false), copy = after(c.init, ys, route, true);
        EXPECT_EQ(own, copy) << "route " << route << ": x:" << c.init << " then " << ys.back()
                             << (ys.size() > 1 ? " (all)" : "");
      }
    }
}

// A value held elsewhere is never changed by the join of another name.
TEST_F(CatAsn, SharedValuesStayAsTheyWere) {
  KeepGlobals kg;
  const char *cs[][2] = {
      {"v:1 2 3;w:v;v,:4;(v;w)", "(1 2 3 4;1 2 3)"},
      {"t:([]a:1 2);c:t`a;t,:([]a:,3);(t;c)", "(+(,`a)!,1 2 3;1 2)"},
      {"u:([]a:1 2);s:u;.[`u;();,;([]a:,3)];(#u;#s)", "3 2"},
      {"k:([k:1 2]v:3 4);q:k;k,:([k:,1]v:,9);(k;q)", "((+(,`k)!,1 2)!+(,`v)!,9 4;(+(,`k)!,1 2)!+(,`v)!,3 4)"},
      {"{a:1 2;b:a;a,:3;(a;b)}[]", "(1 2 3;1 2)"},
      {"l:(1;2.0);{l,:x}'[3 4];l", "(1;2.0;3;4)"},
      // Held elsewhere: a function's literals (called twice), the caller's
      // argument, a projection, a dict, a keyed table's parts, and a read of
      // the same variable earlier in the statement (right to left).
      {"f:{a:1 2 3;a,:4;a};(f[];f[])", "(1 2 3 4;1 2 3 4)"},
      {"f:{t:([]a:1 2);t,:`a!3;k:([k:1 2]v:3 4);k,:([k:,1]v:,9);(t;k)};~/(f[];f[])", "1"},
      {"f:{d:`a`b!10b;d,:(,`b)!,x;d};(f 1b;f 0b)", "+`a`b!(1 1;1 0)"},
      {"f:{d:`a`b!1 2;d,:(,`a)!,x;d};(f 5;f 6)", "+`a`b!(5 6;2 2)"},
      {"v:1 2;{x,:3;x}v;v", "1 2"},
      {"v:1 2;p:{x,y}[v];d:`a`b!(v;1);v,:3;(v;p 9;d`a)", "(1 2 3;1 2 9;1 2)"},
      {"k:([k:1 2]v:3 4);kk:!k;kv:.k;k,:([k:,1]v:,9);k,:([k:,5]v:,6);(kk;kv)", "(+(,`k)!,1 2;+(,`v)!,3 4)"},
      {"g:1 2;(g;g,:3;g)", "(1 2 3;1 2 3;1 2)"},
  };
  for (auto &c : cs) EXPECT_EQ(k(c[0]), c[1]) << c[0];
}

// The least of several timings of m joins by statement s (i counts).
double tm(const std::string &init, const std::string &s, long m) {
  double best = 1e30;
  for (int r = 0; r < 5; r++) {
    k("x:" + init + ";i:0");
    auto t0 = std::chrono::steady_clock::now();
    k("do[" + std::to_string(m) + ";" + s + ";i+:1]");
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

TEST_F(CatAsn, AppendsTakeAmortisedConstantTime) {
  KeepGlobals kg;
  const char *const cs[][2] = {
      {"1 2", "x,:i"},
      {"(1;2.0)", "x,:,(i;\"ab\")"},
      {"([]s:`a`b;p:1 2.0;q:1 2)", "x,:([]s:,`c;p:,1.5;q:,i)"},
      {"([]s:`a`b;p:1 2.0;q:1 2)", "x,:`s`p`q!(`c;1.5;i)"},
      {"([]s:`a`b;p:1 2.0;q:1 2)", ".[`x;();,;([]s:,`c;p:,1.5;q:,i)]"},
  };
  // Linear is 4x, a copy per append 16x; the 4n value outgrows caches the
  // n one fits in, and a busy machine slows some runs: 8x, measured again
  // a few rounds while over, the least of all kept.
  for (auto &c : cs) {
    double t1 = tm(c[0], c[1], 200000), t4 = tm(c[0], c[1], 800000);
    for (int r = 0; r < 4 && t4 >= 8 * t1; r++)
      t1 = std::min(t1, tm(c[0], c[1], 200000)), t4 = std::min(t4, tm(c[0], c[1], 800000));
    EXPECT_LT(t4, 8 * t1) << c[1] << ": " << t1 << " s then " << t4 << " s";
  }
  // An upsert costs its key search, not a copy of the table.
  double a = tm("([]k:-1 -2;v:1 2.0)", "x,:([]k:,i;v:,1.5)", 40000);
  double u = tm("([k:-1 -2]v:1 2.0)", "x,:([k:,i]v:,1.5)", 40000);
  for (int r = 0; r < 4 && u >= 20 * a; r++)
    a = std::min(a, tm("([]k:-1 -2;v:1 2.0)", "x,:([]k:,i;v:,1.5)", 40000)),
    u = std::min(u, tm("([k:-1 -2]v:1 2.0)", "x,:([k:,i]v:,1.5)", 40000));
  EXPECT_LT(u, 20 * a) << "upserts " << u << " s, appends " << a << " s";
  k("x:0;i:0");
}

}  // namespace
}  // namespace zk
