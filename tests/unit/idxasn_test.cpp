// idxasn_test.cpp: indexed assignment against the `.` amend on random
// nested values (lists, dicts, tables, keyed tables) and paths, plain and
// with an operator, on locals and globals: a success gives what `.` gives
// on a copy; a failure leaves the global as it was (deep compare,
// reference count, attribute byte) and every byte it took back on the
// free lists.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>

#include <random>
#include <string>

#include "eval/tables.h"
#include "list/amend/ix.h"
#include "list/list.h"
#include "order/order.h"
#include "capi/capi_int.h"
#include "vmutil.h"
#include "zelko_capi.h"

using namespace zk;
using zk::vmt::ev;

namespace {

struct Gen {
  std::mt19937 g;
  explicit Gen(unsigned s) : g(s) {}
  int r(int n) { return (int)(g() % (unsigned)n); }
  std::string ivec(int n) {
    std::string s;
    for (int k = 0; k < n; k++) s += (k ? " " : "") + std::to_string(r(9));
    return n == 1 ? "," + s : s;
  }
  std::string atom() {
    switch (r(3)) {
      case 0: return std::to_string(r(9));
      case 1: return "`x";
      default: return "1.5";
    }
  }
  std::string val(int depth) {
    int k = depth ? r(6) : 0;
    switch (k) {
      case 0: return ivec(2 + r(3));
      case 1: {
        std::string s = "(";
        for (int j = 0, m = 2 + r(2); j < m; j++) s += (j ? ";" : "") + (r(4) ? val(depth - 1) : atom());
        return s + ")";
      }
      case 2: {
        int m = 2 + r(2);
        std::string s = std::string("`a`b`c").substr(0, 2 * m) + "!(";
        for (int j = 0; j < m; j++) s += (j ? ";" : "") + val(depth - 1);
        return s + ")";
      }
      case 3: return "+`a`b!(" + ivec(3) + ";" + (r(2) ? ivec(3) : "(1;`x;2.5)") + ")";
      case 4: return "(+(,`k)!,1 2 3)!+`a`b!(" + ivec(3) + ";" + ivec(3) + ")";
      default: return "(" + val(depth - 1) + ";" + val(depth - 1) + ")";
    }
  }
  std::string idx() {
    switch (r(7)) {
      case 0: case 1: return std::to_string(r(4));
      case 2: return "`a";
      case 3: return r(2) ? "`b" : "`z";
      case 4: return "0 1";
      case 5: return r(3) ? "::" : "-1";
      default: return "`a`b";
    }
  }
  std::string y() {
    switch (r(5)) {
      case 0: case 1: return std::to_string(r(9));
      case 2: return "7 8";
      case 3: return "7 8 9";
      default: return "`s";
    }
  }
};

U gslot(const char *nm) {
  I id = us(nm);
  V n = aV(tSYM, 1, &id);
  U s = gi(n);
  mr(n);
  return s;
}

TEST(IdxAsn, AgreesWithDotAmendAndFailsCleanly) {
  vmt::boot();
  Gen gen(29);
  zkt::KeepGlobals keep;  // `g` is a name other tests read as undefined
  U s = gslot("g");
  int ok = 0, failed = 0;
  for (int it = 0; it < 600; it++) {
    std::string x = gen.val(2), y = gen.y();
    int lv = 1 + gen.r(3);
    std::string ix, path = lv == 1 ? "(," : "(";
    for (int l = 0; l < lv; l++) {
      std::string i = gen.idx();
      if (lv == 1 && i == "::") i = "0";
      ix += (l ? ";" : "") + i;
      path += (l ? ";" : "") + i;
    }
    path += ")";
    bool op = gen.r(3) == 0;
    std::string as = op ? "+:" : ":", f = op ? "+" : ":";
    std::string stmt = "g[" + ix + "]" + as + y;
    std::string oracle = ".[" + x + ";" + path + ";" + f + ";" + y + "]";
    std::string ctx = "g:" + x + "; " + stmt + "  vs  " + oracle;
    V set = ev(("g:" + x).c_str());
    ASSERT_TRUE(set) << ctx << "\n" << vmt::etext();
    mr(set);
    V was = ev(x.c_str());
    G attr = hd(gv[s])->attr;
    V r = ev(stmt.c_str());
    V e = ev(oracle.c_str());
    if (r) {
      ok++;
      mr(r);
      EXPECT_TRUE(e) << ctx << "\n" << vmt::etext();
      if (e) { EXPECT_TRUE(mtc_(gv[s], e)) << ctx; }
      // the same on a local
      V l = ev(("{x[" + ix + "]" + as + y + ";x}[" + x + "]").c_str());
      EXPECT_TRUE(l && e && mtc_(l, e)) << "local: " << ctx;
      if (l) mr(l);
    } else {
      failed++;
      EXPECT_TRUE(mtc_(gv[s], was)) << ctx;
      EXPECT_EQ(hd(gv[s])->rc, 1u) << ctx;
      EXPECT_EQ(hd(gv[s])->attr, attr) << ctx;
      EXPECT_EQ(vmt::leak(("g:" + x + ";" + stmt).c_str()), 0u) << ctx;
      V l = ev(("{x[" + ix + "]" + as + y + ";x}[" + x + "]").c_str());
      EXPECT_FALSE(l && e && !mtc_(l, e)) << "local: " << ctx;
      if (l) mr(l);
    }
    if (e) mr(e);
    mr(was);
  }
  // both outcomes are exercised
  EXPECT_GT(ok, 100);
  EXPECT_GT(failed, 100);
}

// A verb that fails part-way through a deep amend of a global leaves the
// global as it was; a local's frame is released without a double free.
TEST(IdxAsn, FailingVerbLeavesTheGlobal) {
  vmt::boot();
  U s = gslot("gw");
  const char *cases[] = {
      "gw[0 1;0],:`a`b",  // succeeds: the reference run
      "gw[0 1;0]+:`a",
      "gw[::;1]+:(1;`a)",
      "gw[`q;0]+:`a",
  };
  for (const char *c : cases) {
    V set = ev("gw:(1 2;3 4)");
    ASSERT_TRUE(set);
    mr(set);
    V r = ev(c);
    if (c == cases[0]) {
      EXPECT_TRUE(r) << c << vmt::etext();
      if (r) mr(r);
      continue;
    }
    EXPECT_FALSE(r) << c;
    V was = ev("(1 2;3 4)");
    EXPECT_TRUE(mtc_(gv[s], was)) << c;
    EXPECT_EQ(hd(gv[s])->rc, 1u) << c;
    mr(was);
    EXPECT_EQ(vmt::leak((std::string("gw:(1 2;3 4);") + c).c_str()), 0u) << c;
  }
  EXPECT_EQ(vmt::leak("{a:(1 2;3 4);a[0 1;0]+:`a}[0]"), 0u);
  EXPECT_EQ(vmt::leak("{a:1 2 3;a[0 1]+:`a}[0]"), 0u);
}

// A failing statement leaves every global as it was: the one it assigns
// (value, attribute byte, one reference) and those it wrote through names
// inside values before a later level failed, also when the name was met
// by a function the amend called; an undefined name stays undefined, and
// nothing is left held.  A trap around the statement changes none of it.
TEST(IdxAsn, FailingStatementKeepsEveryGlobal) {
  vmt::boot();
  zkt::KeepGlobals keep;
  U sg = gslot("ug"), sh = gslot("uh"), sq = gslot("uq");
  struct {
    const char *set, *stmt;
    bool trapped;  // the statement answers; its amend inside fails
  } cs[] = {
      {"ug:`s#([k:1 2 3]v:4 5 6)", "ug[2]:5"},  // a row that is no row: a step keyed table
      {"ug:`s#`a`b!(1 2;3)", "ug[`a;([]k:2 1)]:9"},
      {"ug:`s#`a`b!(1 2;3)", "ug[`a`z;1]+:(1;`a)"},  // a new key grown and trimmed again
      {"ug:`s#`a`b!1 2", "ug[`a`b]+:(1;`a)"},
      {"ug:`s#1 2 3", "ug[0]+:`z"},  // attributes that making it writable cleared
      {"ug:(`s#1 2;`u#3 4)", "ug[0 1;0]+:(1;`z)"},
      {"ug:([]a:`s#1 2 3;b:`x`y`z)", "ug[`a;0]+:`z"},
      {"ug:`u#`a`b`c", ".[`ug;0;+;9]"},
      {"ug:`s#([k:1 2 3]v:4 5 6)", ".[`ug;::;+;`z]"},
      {"ug:`s#`a`b!(1 2;3 4)", ".[`ug;(`a`z;0);_;9]"},
      {"ug:(`s#`a`b!(`x`y;`a`b`c);0)", ".[`ug;(0;`z);#;`s]"},  // a new key at depth
      {"ug:(0;`s#([k:1 2 3]a:6 5 8))", ".[`ug;(1;`z);#;`v!,9]"},  // a new keyed row at depth
      {"ug:`s#([]a:1 2 3)", "ug[`b;0]+:`z"},  // a new column
      {"ug:`a`b!+`c`e!(1 2;3 4)", "ug[`z`a`y;`c]+:(1;2;`a)"},  // new keys of a dict of rows, amended in runs
      {"ug:`a`b!+`c`e!(1 2;3 4)", "ug[`a`z;`c]+:(`a;1)"},      // the run before a seed fails
      {"ug:`a`b!+`c`e!(1 2;3 4)", "ug[`z`a]+:(1;`a)"},
      {"ug:`a`b!+`c`e!(1 2;3 4)", "ug[`z`a]+:([]c:1 2;e:(3;`a))"},  // rows for the new keys
      {"ug:`uh`uq", "ug[0 1;0]:9"},  // uh written, then the undefined uq
      {"ug:`uq`ug", "ug[1 0;0]:`z"},  // through its own name first
      {"ug:`uh`uq", "{x[0 1;0]:9}ug"},  // a local value naming globals
      {"ug:(`uh;1)", ".[ug;(0 1;0);:;9]"},
      {"ug:`uh`uq", ".[`ug;(0 1;0);+;1]"},
      {"ug:`uh`uq", "@[`ug;0 1;{.[x;,0;:;9]}]"},  // by name, in a function the amend calls
      {"ug:`a`b!(`uh;`uq)", "ug[::;0]+:1 2"},
      {"ug:(`uh;`ug)", "ug[::;0]#:9"},
      {"ug:`uh`uq", "@[{ug[0 1;0]:9};0;{x}]", true},
  };
  for (auto &c : cs) {
    std::string set = std::string("uh:1 2 3;") + c.set, ctx = set + ";" + c.stmt;
    mr(ev(set.c_str()));
    ASSERT_FALSE(gv[sq]) << ctx;
    V was = ev("-8!(ug;uh)");
    G attr = hd(gv[sg])->attr;
    V r = ev(c.stmt);
    if (r) mr(r);
    EXPECT_EQ(!!r, c.trapped) << ctx;
    V now = ev("-8!(ug;uh)");
    EXPECT_TRUE(was && now && mtc_(was, now)) << ctx;
    if (now) mr(now);
    mr(was);
    ASSERT_TRUE(gv[sg]) << ctx;
    EXPECT_EQ(hd(gv[sg])->attr, attr) << ctx;
    for (U s : {sg, sh})
      if (heap(gv[s])) { EXPECT_EQ(hd(gv[s])->rc, 1u) << ctx; }
    EXPECT_FALSE(gv[sq]) << ctx;
    EXPECT_EQ(vmt::leak(ctx.c_str()), 0u) << ctx;
  }
}

// A global only its cell holds is changed where it is by a store that
// runs no code; one held twice is copied and the other holder keeps it.
TEST(IdxAsn, GlobalsChangeInPlaceWhenSafe) {
  vmt::boot();
  U s = gslot("gp");
  V set = ev("gp:!10");
  ASSERT_TRUE(set);
  mr(set);
  mr(ev("gp[0]:0"));  // the range becomes a vector once
  V at = gv[s];
  const char *stmts[] = {"gp[3]:7", "gp[1 2]:8 9", "gp[4]+:1"};
  for (const char *c : stmts) {
    V r = ev(c);
    ASSERT_TRUE(r) << c << vmt::etext();
    mr(r);
    EXPECT_EQ(gv[s], at) << c;
  }
  V want = ev("0 8 9 7 5 5 6 7 8 9");
  EXPECT_TRUE(mtc_(gv[s], want));
  mr(want);
  V h = ev("gp");
  mr(ev("gp[0]:100"));
  EXPECT_NE(gv[s], h);
  EXPECT_EQ(iti(h, tp(h), 0), 0);
  mr(h);
}

// A table with a sorted column does not take the column fast path, and
// the general route gives the same value.
TEST(IdxAsn, SortedColumnTakesTheGeneralRoute) {
  vmt::boot();
  V t = ev("+`a`c!(1 2 3 4;(5;6;7;8))"), path = ev("(2;`c)");
  ASSERT_TRUE(t && path);
  EXPECT_EQ(tci(t, path), 2);
  V u = ev("+`a`c!(1 2 3 4;(5;6;7;8))");
  hd(PA(PA(u)[1])[0])->attr = 1;  // column a sorted
  EXPECT_EQ(tci(u, path), 0);
  EXPECT_EQ(tcc(u, as(us("c"))), 0);
  V no = ev("(2;`d)");
  EXPECT_EQ(tci(t, no), -1);
  V r1 = d4(t, path, mp2(1), ai(1)), r2 = d4(u, path, mp2(1), ai(1));
  ASSERT_TRUE(r1 && r2) << vmt::etext();
  EXPECT_TRUE(mtc_(r1, r2));
  V want = ev("+`a`c!(1 2 3 4;5 6 8 8)");
  EXPECT_TRUE(mtc_(r1, want));
  EXPECT_EQ(tp(PA(PA(r1)[1])[1]), tp(PA(PA(want)[1])[1]));  // retyped from a general list
  mr(r1), mr(r2), mr(want), mr(path), mr(no);
}

// The planner's proof that an index vector lies in range spares the store
// kernel its own pass.  It covers only the vector it was made for and
// targets at least as long as the one it was checked against, and the
// vector is not held once the store ran or took another route.
TEST(IdxAsn, VouchedIndexesAreStillCheckedElsewhere) {
  vmt::boot();
  V i = ev("5000?5000"), y = ai(1);
  ASSERT_TRUE(i);
  struct {
    V vouch;
    UJ count;
    const char *target;
    const char *want;  // nullptr: 'index
  } cs[] = {
      {i, 5000, "100#0", nullptr},    // vouched for a longer target
      {0, 0, "4999#0", nullptr},      // no voucher: the kernel checks
      {i, 5000, "5000#0", "ok"},      // the voucher's own case
      {i, 4000, "5000#0", "ok"},      // a longer target than vouched for
  };
  for (auto &c : cs) {
    if (c.vouch) ixpv(c.vouch, c.count);
    V a[4] = {ev(c.target), i, mp2(0), y};
    V r = a8(a, 4);
    if (c.want) { EXPECT_TRUE(r) << c.target << vmt::etext(); }
    else EXPECT_EQ(vmt::ename(), "'index") << c.target;
    if (r) mr(r);
    EXPECT_EQ(hd(i)->rc, 1u) << c.target;  // the voucher is spent either way
  }
  // A voucher for one vector says nothing of another at the same count.
  V bad = ev("(4999#0),5000");
  ixpv(i, 5000);
  V a[4] = {ev("5000#0"), bad, mp2(0), y};
  EXPECT_FALSE(a8(a, 4));
  ixpv(0, 0);
  EXPECT_EQ(hd(i)->rc, 1u);
  // Through assignment: the plan vouches, the kernel or the item-by-item
  // route spends or withdraws it, and the global index is held once again.
  U si = gslot("gvi");
  mr(ev("gvi:5000?5000;gvx:5000#0"));
  for (const char *c : {"gvx[gvi]:7", "gvx[gvi]:1.5", "gvx[gvi]:`a"}) {
    V r = ev(c);
    EXPECT_TRUE(r) << c << vmt::etext();
    if (r) mr(r);
    EXPECT_EQ(hd(gv[si])->rc, 1u) << c;
  }
  mr(i), mr(bad), mr(y);
}

// The hazard walk through a table: a name inside a general-list or
// symbol column can lead the amend back to its own global, but only the
// cells the path selects below a (row; column) pair count, unless the
// path is too general to tell.
TEST(IdxAsn, HazardWalkThroughATable) {
  vmt::boot();
  U s = gslot("ht");
  mr(ev("ht:0;hu:`ht`x"));
  struct {
    const char *v, *path;
    bool deep;
    I want;
  } cs[] = {
      {"+`c`d!(`ht`u;1 2)", "(0;`c;0)", false, 1},      // the cell names the global
      {"+`c`d!(`u`ht;1 2)", "(0;`c;0)", false, 0},      // another row
      {"+`c`d!(`u`ht;1 2)", "(::;`c;0)", false, 1},     // every row
      {"+`c`d!(`u`ht;1 2)", "(0 1;`c;0)", false, 1},    // rows by a vector
      {"+`c`d!(`ht`u;1 2)", "(0;`d;0)", false, 0},      // another column
      {"+`c`d!(`ht`u;`ht`u)", "(0;`c`d;0)", false, 1},  // columns by name
      {"+`c`d!((`ht;2);1 2)", "(0;`c;0)", false, 1},    // a general-list column
      {"+`c`d!(`ht`u;1 2)", "(0;`c)", false, 0},        // two levels: the cell itself is replaced
      {"+`c`d!(1 2;3 4)", "(0;`c;0)", false, 0},        // no column can hold a name
      {"+`c`d!(`ht`u;1 2)", "(0;1;0)", false, 1},       // a column by position: too general
      {"+`c`d!(`u`u;1 2)", "(0;`c;0)", true, 1},        // deep: any name or function column
      {"+`c`d!(`hu`u;1 2)", "(0;`c;0)", false, 0},      // through another global, to a name the amend replaces
      {"+`c`d!(`hu`u;1 2)", "(0;`c;1)", false, 0},      // through another global, past its end
      {"+`c`d!(`hu`u;1 2)", "(0;`c;0;0)", false, 1},    // ... and through that name on to the global
  };
  for (auto &c : cs) {
    V v = ev(c.v), path = ev(c.path);
    ASSERT_TRUE(v && path) << c.v << " " << c.path;
    EXPECT_EQ(ixhr(&gv[s], v, path, 0, _n(path), c.deep, false), c.want) << c.v << " at " << c.path;
    mr(v), mr(path);
  }
  // The amend reached through such a cell runs on a copy, as `.` does.
  mr(ev("ht:+`c`d!(`ht`u;1 2)"));
  V r = ev("ht[0;`c;0]:5");
  EXPECT_TRUE(r) << vmt::etext();
  if (r) mr(r);
  EXPECT_EQ(hd(gv[s])->rc, 1u);
  EXPECT_EQ(vmt::leak("ht:+`c`d!(`ht`u;1 2);ht[0;`c;0]:5"), 0u);
}

// An amend by `.` may run a function found anywhere in the value it
// reaches: the walk looks through lists, dicts and tables, and a value
// nested past 65 levels counts as holding one (the careful route) rather
// than being walked on.
TEST(IdxAsn, DotAmendLooksForFunctionsInside) {
  vmt::boot();
  U s = gslot("hf");
  V path = ev("()");
  ASSERT_TRUE(path);
  struct {
    const char *v;
    I want;
  } cs[] = {
      {"(1;(2;3 4))", 0},                 // no function
      {"(1;(2;{x}))", 1},                 // a function two levels down
      {"`a`b!(1;`c`d!(2;{x}))", 1},       // inside dicts
      {"+`c`d!(1 2;({x};3))", 1},         // a table's column
      {"64 {,x}/1", 0},                   // 65 levels walked whole
      {"70 {,x}/1", 1},                   // past the cap: taken to hold one
  };
  for (auto &c : cs) {
    V v = ev(c.v);
    ASSERT_TRUE(v) << c.v;
    EXPECT_EQ(ixhr(&gv[s], v, path, 0, 0, true, true), c.want) << c.v;
    mr(v);
  }
  mr(path);
}

}  // namespace

namespace {

struct OnThread {
  const char *stmt;
  bool capi, ok;
  std::string err;
  zelko_value a[3];  // the C route's arguments, made on the caller's stack
};

void *on_thread(void *p) {
  OnThread &o = *(OnThread *)p;
  capi_thread_mine();
  V r;
  if (o.capi) {  // am:{.[x;y;:;z]} by the C interface, the global by name
    r = zelko_call("am", o.a, 3);
    o.err = r ? "" : zelko_last_error();
    o.err = o.err.substr(0, o.err.find('\n'));
  } else {
    r = ev(o.stmt);
    o.err = r ? "" : vmt::ename();
  }
  o.ok = r != 0;
  if (r) mr(r);
  eclr();
  return nullptr;
}

// s run on a thread of kib KiB of stack, memory of its own: a stack size
// alone may be given a larger stack that an earlier thread left cached.
OnThread small(const char *s, bool capi, size_t kib) {
  OnThread o{s, capi, false, "no thread", {0, 0, 0}};
  size_t n = kib << 10;
  void *m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (m == MAP_FAILED) return o;
  if (capi) o.a[0] = ev("`g"), o.a[1] = ev("`z`a"), o.a[2] = ev("(5;6)");
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setstack(&a, m, n);
  pthread_t t;
  if (!pthread_create(&t, &a, on_thread, &o)) pthread_join(t, nullptr);
  pthread_attr_destroy(&a);
  munmap(m, n);
  for (zelko_value v : o.a)
    if (v) zelko_release(v);
  return o;
}

}  // namespace

// A new key among several at once is seeded with the nulls of the first
// value, made by recursion: on a small thread a first value nested a
// thousand deep fails 'stack there, on every route by name, and the global
// is left as it was, held once.
TEST(IdxAsn, FailingSeedOfNewKeysKeepsTheGlobal) {
  if (!capi_booted) zelko_init(nullptr);
  vmt::boot();
  zkt::KeepGlobals keep;
  U sg = gslot("g");
  mr(ev("am:{.[x;y;:;z]}"));
  const char *routes[] = {"g[`z`a]:(5;6)",   ".[`g;(`z`a;0);:;5]", "@[`g;`z`a;:;5 6]", "g[`z`a]+:(5;6)",
                          "g[`z`a;0]:5",     "@[`g;`z`a;+;5 6]",   ".[`g;,`z`a;:;(5;6)]",
                          "{g[`z`a]:(5;6)}[]", "{.[`g;(`z`a;0);+;5]}[]", 0};
  // Too deep for its bytes (-8! nests 256 deep at most): compared, on this
  // thread's stack, with the same value made again.
  const char *mk = "{x:1 2;do[1000;x:,x];`a`b!(x;0)}[]";
  for (const char *s : routes) {
    mr(ev((std::string("g:") + mk).c_str()));
    V was = ev(mk);
    ASSERT_TRUE(was);
    G attr = hd(gv[sg])->attr;
    V bytes = ev("-8!(!g;g`b)");  // the rest byte for byte
    OnThread o = small(s, !s, 64);
    const char *name = s ? s : "zelko_call am";
    EXPECT_FALSE(o.ok) << name;
    EXPECT_EQ(o.err, "'stack") << name;
    ASSERT_TRUE(gv[sg]) << name;
    EXPECT_TRUE(mtc_(was, gv[sg])) << name;
    EXPECT_EQ(tp(gv[sg]), tDICT) << name;
    EXPECT_EQ(tp(PA(gv[sg])[1]), tLIST) << name;
    EXPECT_EQ(hd(gv[sg])->attr, attr) << name;
    EXPECT_EQ(hd(gv[sg])->rc, 1u) << name;
    V now = ev("-8!(!g;g`b)");
    EXPECT_TRUE(bytes && now && mtc_(bytes, now)) << name;
    if (bytes) mr(bytes);
    if (now) mr(now);
    mr(was);
  }
}

// :: at an unshared step dict is every key it has, none new: by the C
// interface too it answers what the same amend at all its keys answers.
TEST(IdxAsn, StepDictAtEveryKeyByTheCInterface) {
  if (!capi_booted) zelko_init(nullptr);
  vmt::boot();
  zkt::KeepGlobals keep;
  mr(ev("am:{.[x;y;:;z]};g:`s#1 3 5!1 2 3;.[`g;,1 3 5;:;9];w:-8!g;g:`s#1 3 5!1 2 3"));
  zelko_value a[3] = {ev("`g"), ev(",(::)"), ev("9")};
  zelko_value r = zelko_call("am", a, 3);
  EXPECT_TRUE(r) << zelko_last_error();
  if (r) zelko_release(r);
  for (zelko_value v : a) zelko_release(v);
  EXPECT_EQ(vmt::evi("w~-8!g"), 1);
}
