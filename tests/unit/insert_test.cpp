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
                          "insert[ik;(2;5)]+`q", "(`a`b#it)+`q"});
  V t = ev("it");
  V w = ev("([]a:1 2;b:1.5 2.5)");
  EXPECT_TRUE(mtc_(t, w));
  mr(t), mr(w);
}

}  // namespace
