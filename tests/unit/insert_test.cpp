// insert_test.cpp: the insert verb's fast path against the general insert
// (the library's lambda) on random conforming tables and rows, and the
// memory the failing inserts give back.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include "core/diag.h"
#include "core/err.h"
#include "eval/eval.h"
#include "order/order.h"
#include "table/table.h"
#include "testutil.h"

using namespace zk;

namespace {

V ev(const char *s) { return evn(s, nullptr, 0); }

struct Insert : ::testing::Test {
  I diag0 = 0;
  void SetUp() override {
    boot_once();
    diag0 = zkdiag;
    zkdiag = 0;
  }
  void TearDown() override {
    zkdiag = diag0;
    eclr();
    mc();  // big inputs leave no split blocks on the free lists for later tests
  }
};

// A random column of n items of one of the fast path's classes; k picks
// the width of the integer class (long, int, short) or another class.
std::string col(std::mt19937 &g, int k, int n) {
  std::string s = n == 1 ? "," : "";
  if (!n) return k == 3 ? "0#0." : k == 4 ? "\"\"" : k == 5 ? "0#`" : "0#0";
  for (int i = 0; i < n; i++) {
    if (i && k < 4) s += " ";
    int v = (int)(g() % 2000) - 1000;
    switch (k) {
      case 3: s += std::to_string(v) + ".5"; break;
      case 4: s += (char)('a' + g() % 26); break;
      case 5: s += "`" + std::string(1, (char)('a' + g() % 26)); break;
      default: s += std::to_string(v); break;
    }
  }
  if (k == 4) s = (n == 1 ? ",\"" : "\"") + (n == 1 ? s.substr(1) : s) + "\"";
  if (k == 1) s += "i";
  if (k == 2) s += "h";
  return "(" + s + ")";
}

// Any integer width goes into a long column, and each other class into
// its own: the fast path (ins2) and the lambda (insx) answer the same
// table, row dicts and tables alike.
TEST_F(Insert, FastPathEqualsLambda) {
  std::mt19937 g(59);
  for (int it = 0; it < 300; it++) {
    int nc = 1 + g() % 4, nt = g() % 4, ny = g() % 4;
    bool row = g() % 2;
    std::string t = "([]", y = row ? "(" : "([]";
    for (int c = 0; c < nc; c++) {
      int k = g() % 6, ks = k <= 2 ? (int)(g() % 3) : k;
      std::string nm(1, (char)('a' + c));
      t += (c ? ";" : "") + nm + ":" + col(g, k <= 2 ? 0 : k, nt);
      if (row) {
        std::string v = col(g, ks, 1);
        y += (c ? ";" : "") + std::string("*") + v;
      } else {
        y += (c ? ";" : "") + nm + ":" + col(g, ks, ny);
      }
    }
    t += ")";
    y += ")";
    if (row && nc == 1) y = "," + y;  // one value per name: a list of one
    V tv = ev(t.c_str());
    ASSERT_TRUE(tv) << t << " " << zkt::etext();
    V yv = ev(y.c_str());
    ASSERT_TRUE(yv) << y << " " << zkt::etext();
    if (row) yv = am(_r(PA(tv)[0]), yv);  // the table's own name vector
    V a = ins2(tv, _r(yv)), b = insx(tv, yv);
    ASSERT_TRUE(a && b) << t << " " << y << " " << zkt::etext();
    EXPECT_TRUE(mtc_(a, b)) << t << " " << y;
    EXPECT_EQ(nx(PA(PA(a)[1])[0]), (U)(nt + (row ? 1 : ny))) << t << " " << y;
    mr(a), mr(b), mr(tv);
  }
}

// Failing inserts release the rows and keep the target.
TEST_F(Insert, FailuresLeakNothing) {
  ASSERT_TRUE(ev("insert:`ins 0;it:([]a:1 2;b:1.5 2.5);ik:([k:1 2]v:3 4);"));
  fails_leak_nothing(ev, {"insert[it;`a`b!(3;4)]", "insert[it;(1;2;3)]", "insert[ik;(2;5)]",
                          "insert[ik;([k:,1]v:,5)]", "insert[it;`a`q!(1;2.)]",
                          "insert[ik;`v!,1]", "?[1;2;3;4;5]", "![it;0;1]",
                          "insert[ik;(2;5)]+`q", "(`a`b#it)+`q", "insert[`it;`a`b!(3;4)]",
                          "insert[`it;(1;2;3)]", "insert[`ik;(2;5)]", "insert[`ik;([k:,1]v:,5)]",
                          "insert[`ik;`v!,1]"});
  V t = ev("it");
  V w = ev("([]a:1 2;b:1.5 2.5)");
  EXPECT_TRUE(mtc_(t, w));
  mr(t), mr(w);
}

// Insert by name grows the global where it lies; a value held by a
// reference of its own (as the C host holds one), or by a second global, keeps its rows and its key index through every form
// (plain and keyed, one row and several), and a failing insert leaves the
// global as it was.  The tables are big enough for the keys' index.
TEST_F(Insert, ByNameKeepsValuesHeldElsewhere) {
  zkt::KeepGlobals keep;
  const char *init[] = {"([]a:!300;b:300#1.5)", "([k:2*!300]v:300#1.5)", "([k:2*!300;j:300#`a]v:300#1.5)"};
  const char *rows[][4] = {
      {"(300;2.5)", "`a`b!(301;2.5)", "([]a:302 303;b:2.5 3.5)", "(304 305;2.5 3.5)"},
      {"(1;2.5)", "`k`v!(3;2.5)", "([k:5 7]v:2.5 3.5)", "(9 11;2.5 3.5)"},
      {"(1;`a;2.5)", "`k`j`v!(3;`a;2.5)", "([k:5 7;j:`a`a]v:2.5 3.5)", "(9 11;`a`a;2.5 3.5)"},
  };
  const char *bad[][3] = {
      {"(9;`x)", "`a`q!(9;2.5)", "(9;2.5;1)"},
      {"(2;2.5)", "(13 13;2.5 3.5)", "(13;1)"},
      {"(2;`a;2.5)", "(13 13;`a`a;2.5 3.5)", "(13;`a;1)"},
  };
  ASSERT_TRUE(ev("insert:`ins 0;"));
  for (int c = 0; c < 3; c++) {
    std::string set = std::string("ig:") + init[c] + ";ih:ig;do[9;ig " + (c == 2 ? "(4;`a)]" : "4]");
    ASSERT_TRUE(ev(set.c_str())) << init[c];
    V h = ev("ig");  // a reference of its own, as a value the host holds
    ASSERT_TRUE(h);
    J n = 300;
    for (const char *r : rows[c]) {
      std::string s = std::string("insert[`ig;") + r + "]";
      V a = ev(s.c_str());
      ASSERT_TRUE(a) << s << " " << zkt::etext();
      n += _n(a);
      mr(a);
      V w = ev("ig");
      EXPECT_EQ(_n(w), n) << s;
      mr(w);
      for (const char *q : bad[c]) {
        std::string f = std::string("insert[`ig;") + q + "]";
        // the same object, holders and text: nothing written, no copy left
        V t0 = ev("ig");
        U rc = hd(t0)->rc;
        std::string txt = zkt::ks(_r(t0));
        mr(t0);
        V e = ev(f.c_str());
        EXPECT_FALSE(e) << f;
        eclr();
        V t1 = ev("ig");
        EXPECT_TRUE(t1 == t0 && hd(t1)->rc == rc) << f << " after " << s;
        EXPECT_EQ(zkt::ks(t1), txt) << f << " after " << s;
      }
    }
    V fresh = ev(init[c]), held = ev("ih");
    EXPECT_EQ(_n(h), 300) << init[c];
    EXPECT_TRUE(mtc_(h, fresh) && mtc_(held, fresh)) << init[c];
    mr(fresh), mr(held), mr(h);
    std::string grown = std::string("(#ig;ig~") + init[c] + ")";
    EXPECT_EQ(zkt::ks(ev(grown.c_str())), "306 0") << init[c];
  }
}

// keyed asks for two tables of one row count.  A dict of two tables of
// different lengths, which no constructor makes (the sanitizer build stops
// at one) but C code writing the two words by hand can, is a plain dict to
// insert, join, amend and lookup alike.
TEST_F(Insert, KeyedNeedsTablesOfOneLength) {
  // kr is unsound on purpose: it must not outlive the test as a global
  // that a later test of the process lists or walks.
  zkt::KeepGlobals keep;
  struct {
    const char *v;
    bool k;
  } shapes[] = {{"([k:1 2]v:3 4)", true},  {"0#([k:1 2]v:3 4)", true}, {"([]k:1 2)!3 4", false},
                {"([]k:1 2)!(`v;5 6)", false}, {"(1 2)!([]v:3 4)", false},  {"`a`b!1 2", false},
                {"([]k:1 2)", false},           {"`k", false}};
  for (auto &c : shapes) {
    V x = ev(c.v);
    ASSERT_TRUE(x) << c.v;
    EXPECT_EQ(keyed(x), c.k) << c.v;
    mr(x);
  }
  V kr = an(2, tDICT);
  PA(kr)[0] = ev("([]k:1 2)");
  PA(kr)[1] = ev("([]v:,3)");
  EXPECT_FALSE(keyed(kr));
  zkt::setg("kr", kr);
  ASSERT_TRUE(ev("insert:`ins 0;kt:([k:1 2]v:3 4);"));
  const char *cases[][2] = {
      {"insert[kt;kr]", "'type"},
      {"insert[kr;kr]", "'type"},
      {"insert[kr;(3;4)]", "((+(,`k)!,1 2)!+(,`v)!,,3;3;4)"},
      {"kt,kr", "'type"},
      {"kr,kt", "'nyi"},
      {"kr,kr", "'nyi"},
      {",/(kr;kr)", "'type"},
      {"kr 2", "(,`v)!,0N"},
      {"kr[1]+:1;kr", "'nyi"},
      {"kr[2]+:1;kr", "'nyi"},
      {"{q:kr;q[2]+:1;q}0", "'nyi"},
      {"{q:kr;q[2]:7;q}0", "'nyi"},
      {"kr[1]:7;kr", "'nyi"},
      {"kr[3]:7;kr", "'nyi"},
      {"@[kr;2;+;1]", "'nyi"},
      {"kt+kr", "'length"},
      {"2!kr", "'length"},
      // Made again from its parts, it is refused, not passed on.
      {"kr+1", "'length"},
      {"-kr", "'length"},
      {"kr,'1", "'length"},
      {"|kr", "'length"},
      {"$kr", "'length"},
      {"0N#kr", "'length"},
      {"1_kr", "'length"},
      {"kr _ 3", "'length"},
      {"kr . (::;1)", "'length"},
      {"0 +\\kr", "'length"},
      {"`pe(-:;kr)", "'length"},
      // Its null shape, which never fails, is the values' alone.
      {"(kr;1)@!0", "0#,+(,`v)!,,0N"},
  };
  for (auto &c : cases) {
    zkt::setg("kr", _r(kr));
    EXPECT_EQ(zkt::ks(ev(c[0])), c[1]) << c[0];
    eclr();
  }
}

}  // namespace
