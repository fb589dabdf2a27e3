// x,:y on a value that only its variable holds grows it in place; the
// same statement with a second reference held joins a copy through the
// verb.  Both must answer alike (value, type, attribute, failure), through
// a local, a global and the amend by name, and a failing join must leave
// the variable as it was.  The cost side: n appends in amortised constant
// time each, timed against 4n in one run.
#include <algorithm>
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

// The width and type each part of x is stored at after x,:y: the bytes
// `ser makes of it (which show every part's stored type) with x held by
// its variable alone, against x held twice, whose join is the verb's copy.
// Over the vector kinds as values of dicts, keyed tables, dicts of rows
// and tables, and as vectors, each joined with an item of every kind at a
// new key and at a key present.
TEST_F(CatAsn, InPlaceStoresTheCopysWidths) {
  KeepGlobals kg;
  struct Kind {
    const char *v, *a;  // two items, and one more as an atom
  };
  const Kind ks[] = {
      {"01b", "1b"},         {"1 2", "3"},
      {"300 400", "500"},    {"70000 80000", "90000"},
      {"5000000000 6000000000", "7000000000"}, {"1.5 2.5", "3.5"},
      {"\"ab\"", "\"c\""}, {"`x`y", "`z"},
      {"2024.01.01 2024.01.02", "2024.01.03"}, {"12:00 13:00", "14:00"},
      {"12:00:00.000 13:00:00.000", "14:00:00.000"}, {"12:00:00 13:00:01", "14:00:02"},
      {"2024.01m 2024.02m", "2024.03m"}, {"0D01:00:00.000000000 0D02:00:00.000000000", "0D03:00:00.000000000"},
      {"2024.01.01D10:00:00.000000000 2024.01.01D11:00:00.000000000", "2024.01.01D12:00:00.000000000"},
      {"(1;\"a\")", "\"bc\""},
  };
  // x from its values v, and the y's joined to it, from an item a.
  struct Shape {
    const char *x;
    std::vector<const char *> ys;
  };
  const Shape ss[] = {
      {"`a`b!V", {"(,`c)!,A", "(,`a)!,A", "`c`d!(A;A)", "(,`c)!1#W", "(,`a)!1#W"}},
      {"1 2!V", {"(,3)!,A", "(,1)!,A"}},
      {"V!1 2.0", {"(,A)!,3.0", "(1#W)!,3.0", "(-1#W)!,3.0"}},
      {"([k:`a`b]v:V)", {"([k:,`c]v:,A)", "([k:,`a]v:,A)", "([k:,`c]v:1#W)", "([k:,`a]v:1#W)"}},
      {"([k:V]v:1 2.0)", {"([k:,A]v:,3.0)", "([k:1#W]v:,3.0)", "([k:-1#W]v:,3.0)"}},
      {"`a`b!([]v:V;w:1 2.0)", {"(,`c)!([]v:,A;w:,3.0)", "(,`a)!([]v:,A;w:,3.0)", "(,`c)!([]v:1#W;w:,3.0)", "(,`a)!([]v:1#W;w:,3.0)"}},
      {"([]v:V;w:1 2.0)", {"`v`w!(A;3.0)", "([]v:,A;w:,3.0)", "([]v:1#W;w:,3.0)"}},
      {"V", {"A", ",A", "1#W"}},
      {"-9!-8!`a`b!V", {"(,`c)!,A", "(,`a)!,A"}},  // as an IPC peer sends it
      {"-9!-8!([k:`a`b]v:V)", {"([k:,`c]v:,A)", "([k:,`a]v:,A)"}},
  };
  auto sub = [](std::string t, const char *from, const std::string &to) {
    for (size_t p; (p = t.find(from)) != std::string::npos;) t.replace(p, 1, to);
    return t;
  };
  for (const Shape &sh : ss)
    for (const Kind &kx : ks)
      for (const Kind &ky : ks)
        for (const char *y0 : sh.ys) {
          std::string x = sub(sh.x, "V", kx.v), y = sub(sub(y0, "A", ky.a), "W", ky.v);
          for (int local = 0; local < 2; local++) {
            std::string r[2];
            for (int held = 0; held < 2; held++) {
              // x made by a statement of its own: a statement's folded
              // constants would hold it too.
              k("g:" + x);
              EXPECT_EQ(hd(gv[gi(as(us("g")))])->rc, 1u) << x;
              std::string h = !held ? "" : local ? "h:a;" : "h:g;";
              r[held] = local ? k("{a:g;.[`g;();:;0];" + h + "a,:" + y + ";`ser a}[]")
                              : (k(h + "g,:" + y), k("`ser g"));
            }
            EXPECT_EQ(r[0], r[1]) << (local ? "local" : "global") << " x:" << x << "; x,:" << y;
          }
        }
}

// At the real item limit (a 512 MB bit vector, made here directly: the
// language's ways to make it take several times that): an atom joined in
// place fails 'limit as the verb does, by name too, and the variable keeps
// its value; on a local the statement fails.  The other kinds and routes
// meet a lowered limit in limit_tests.
TEST_F(CatAsn, AtomAtTheItemLimitFails) {
  KeepGlobals kg;
  V g = an(0xFFFFFFFFu, tBOOL);
  memset(P(g), 0x55, dbytes(0xFFFFFFFFu, tBOOL));
  zkt::setg("g", g);
  const char *cs[][2] = {
      {"g,1b", "'limit"},
      {"g,:1b", "'limit"},
      {".[`g;();,;1b]", "'limit"},
      {"{g,:x}1b", "'limit"},
      {"(#g;g 4294967293;g 4294967294)", "4294967295 0 1"},
      {"{a:g;.[`g;();:;0];a,:1b;#a}[]", "'limit"},
  };
  for (auto &c : cs) EXPECT_EQ(k(c[0]), c[1]) << c[0];
}

// The least of several timings of m joins by statement s (i counts), in
// the process's CPU time: the other processes of a busy machine take
// their share of wall time unevenly from runs of either size.  A run is
// given up once past cap seconds.
double tm(const std::string &init, const std::string &s, long m, double cap = 1e30) {
  return zkt::leastrun("x:" + init + ";i:0", s, m, 5, zkt::pcpu, cap);
}

// Whether m joins by s take within f times m/4 of them, and each size
// from 3,125 joins up within 12x the size a quarter of it (the copies of
// a form that copies at every step outweigh its statements from a few
// thousand on: 14x and more), each run given up once past its bound: such
// a form fails at the first size, in a fraction of a second, where its
// 800,000 appends would copy for many minutes.  A size over its bound is
// measured again a few rounds, both sizes, the least of all kept; the
// report names the form.
void linear(const std::string &init, const std::string &s, long m, double f) {
  double lo = tm(init, s, 3125, 60);  // in parts as the others are
  for (long n = 12500; n <= m; n *= 4) {
    double g = n < m ? std::max(f, 10.0) : f, hi = tm(init, s, n, g * lo);
    for (int r = 0; r < 4 && hi >= g * lo; r++)
      lo = std::min(lo, tm(init, s, n / 4, lo)), hi = std::min(hi, tm(init, s, n, g * lo));
    EXPECT_LT(hi, g * lo) << s << ": " << n / 4 << " joins " << lo << " s, " << n << " joins " << hi << " s or more";
    if (hi >= g * lo) return;
    lo = hi;
  }
}

TEST_F(CatAsn, AppendsTakeAmortisedConstantTime) {
  KeepGlobals kg;
  const char *const cs[][2] = {
      {"1 2", "x,:i"},
      {"(1;2.0)", "x,:,(i;\"ab\")"},
      {"([]s:`a`b;p:1 2.0;q:1 2)", "x,:([]s:,`c;p:,1.5;q:,i)"},
      {"([]s:`a`b;p:1 2.0;q:1 2)", "x,:`s`p`q!(`c;1.5;i)"},
      {"([]s:`a`b;p:1 2.0;q:1 2)", ".[`x;();,;([]s:,`c;p:,1.5;q:,i)]"},
      // one item grown: of a list, and of a dict at a key present
      {"(,0;1 2)", "x[0],:i"},
      {"(,0;1 2)", "x[0],:(i;i)"},
      {"((`a;1);1 2)", "x[0],:i"},
      {"(,0;1 2)", "@[`x;0;,;i]"},
      {"`a`b!(,0;1 2)", "x[`a],:i"},
      {"10 20!(,0;1 2)", ".[`x;,20;,;i]"},
  };
  // Linear is 4x, a copy per append 16x; the 4n value outgrows caches the
  // n one fits in, and a busy machine slows some runs: 8x.
  for (auto &c : cs) linear(c[0], c[1], 800000, 8);
  // An upsert costs its key search, not a copy of the table: 40,000 of
  // them within 20x as many appends, given up past that.
  double a = tm("([]k:-1 -2;v:1 2.0)", "x,:([]k:,i;v:,1.5)", 40000);
  double u = tm("([k:-1 -2]v:1 2.0)", "x,:([k:,i]v:,1.5)", 40000, 20 * a);
  for (int r = 0; r < 4 && u >= 20 * a; r++)
    a = std::min(a, tm("([]k:-1 -2;v:1 2.0)", "x,:([]k:,i;v:,1.5)", 40000)),
    u = std::min(u, tm("([k:-1 -2]v:1 2.0)", "x,:([k:,i]v:,1.5)", 40000, 20 * a));
  EXPECT_LT(u, 20 * a) << "upserts " << u << " s, appends " << a << " s";
  k("x:0;i:0");
}

}  // namespace
}  // namespace zk
