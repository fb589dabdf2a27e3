// An update at one key or row (x[k]:y, x[k;`c]:y, their op forms, the @
// and . amends by name) on a keyed table, a table or a dict of rows that
// its variable alone holds is written where the value lies; the same
// statement with a second reference held goes the copying route.  Both
// must answer alike (each statement's value or failure, the variable
// after), through a global, the amends by name and a local.  The cost
// side: an update costs about what reading the same key does, at n and at
// 4n keys, where a copy per update costs the whole table.
#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include "capi/capi_int.h"
#include "core/diag.h"
#include "eval/eval.h"
#include "testutil.h"

namespace zk {
namespace {

using zkt::KeepGlobals;

struct IdxKey : zkt::Quiet {};

std::string k(const std::string &s) { return zkt::ks(evn(s.c_str(), nullptr, 0)); }

// Each statement's answer (its value or error) on the global x and the
// bytes x is stored as after it (a later statement may widen a column
// either way), then x; held keeps a second reference before every
// statement.
std::vector<std::string> glob(const std::string &init, const std::vector<std::string> &ss, bool held) {
  KeepGlobals kg;
  std::vector<std::string> r;
  k("x:" + init);
  for (const std::string &s : ss) {
    if (held) k("h:x");
    r.push_back(k(s));
    r.push_back(k("`ser x"));
  }
  r.push_back(k("x"));
  r.push_back(k("`ser x"));  // the bytes: types and widths a text may not show
  k("x:h:0");
  return r;
}

// The statements that succeed on the global (ok, its answers) and do not
// name it run in one lambda on its local x.
std::string local(const std::string &init, const std::vector<std::string> &ss,
                  const std::vector<std::string> &ok, bool held) {
  std::string b = "{x:" + init + ";";
  for (size_t j = 0; j < ss.size(); j++)
    if (ss[j].find("[`x") == std::string::npos && ok[j].rfind('\'', 0) != 0) b += (held ? "h:x;" : "") + ss[j] + ";";
  return k(b + "(x;`ser x)}[]");
}

// A step dict is left out: shared, an update gives a plain dict (its
// sorted attribute comes back only on the unshared one), so the copying
// route answers otherwise by design; its cases are in idxkey.cases.
struct Case {
  const char *init;
  std::vector<std::string> ss;  // on x; failing ones are checked on the global only
};

TEST_F(IdxKey, InPlaceAnswersAsTheCopy) {
  const std::string row = "`p`q!(1.5;7)";
  const Case cs[] = {
      {"([s:`a`b`c]p:1 2 3f;q:4 5 6)",
       {"x[`b]:" + row, "x[`b;`q]:8", "x[`b;`q]+:1", "x[`c]+:" + row, "x[`a]-:1", "x[`a;`p]*:2",
        ".[`x;(`a;`q);:;0]", ".[`x;(`a;`q);+;10]", "@[`x;`c;+;" + row + "]", "@[`x;`c;:;" + row + "]",
        "x[`d]:" + row, "@[`x;`e;:;" + row + "]", "x[`e;`q]-:1", "x[`f;`q]:1", "x[`g]+:" + row,
        "x[`b;`q]:1.5", "x[`b]:`q`p!(1;1.0)", "x[`a]:`p`q!(1;2)", "x[`h]:`p`q!(1;2)", "x[`b;`q]+:`x",
        "x[`b]+:`p`q!(1.0;`x)", "x[`b;`zz]+:1", ".[`x;(`b;`q);+;`x]", "@[`x;`b;+;`p`q!(1.0;`x)]",
        "x[`b]:`p`q!(1.0;2;3)", "x[`a;`q]:0N", "x:@[x;`b;+;" + row + "]", "x:.[x;(`b;`q);+;1]",
        "x:.[x;(`c;`q);:;1.5]", "x:@[x;`b;{'`no}]"}},
      {"([s:`a`b;n:1 2]p:1 2f;q:3 4)",
       {"x[(`a;1)]:" + row, "x[(`b;2);`q]+:1", ".[`x;((`a;1);`p);+;1.0]", "x[(`c;3)]:" + row,
        "x[(`c;3);`q]-:7", "x[(`c;3.5)]:" + row, "x[`a`b]:" + row, "x[(`d;4);`q]:9",
        ".[`x;((`e;5);`p);:;0.5]", "x[(`f;6);`p]:1", "x[(`g;7.5);`q]:1", "x[(`h;8);`zz]:1"}},
      {"([a:`x`y;b:1 2;c:\"pq\"]v:1 2f)",
       {"x[(`y;2;\"q\")]:(,`v)!,9.0", "x[(`y;2;\"q\");`v]+:1", "x[(`z;3;\"r\")]:(,`v)!,0.5",
        "x[(`w;4;\"s\");`v]:2.0", ".[`x;((`u;5;\"t\");`v);:;3.0]"}},
      {"([k:10 20 30]v:1 2 3)", {"x[20;`v]+:5", "x[40]:(,`v)!,4", "x[20i;`v]:0", "x[50]:(,`v)!,4.5", "x[60;`v]:1", ".[`x;(70;`v);:;2]", "x[80i;`v]:3"}},
      {"([k:1.5 2.5]v:`x`y)", {"x[2.5;`v]:`z", "x[3.5]:(,`v)!,`w", ".[`x;(4.5;`v);:;`q]", "x[5.5;`v]:1"}},
      {"([s:`a`b]p:1 2f;q:3 4;c:\"xy\";d:2000.01.01 2000.01.02;t:12:00:00 13:00:00)",
       {"x[`c;`q]:5", ".[`x;(`e;`p);:;2.5]", "x[`f;`c]:\"z\"", "x[`g;`d]:2001.01.01", "x[`h;`q]:1i",
        "x[`i;`t]:1", "x[`j;`q]:1.5"}},
      // Integer columns under int: the general route widens them (a row
      // write to int, a new key's null row to long), which must be matched.
      {"([k:1000 2000h]v:1 2;w:3 4;f:1 2f)",
       {"x[1000h;`v]:5", "x[3000h]:`v`w`f!(1;2;0.5)", "x[4000h;`w]:7", "x[2000h]+:`v`w`f!(1;1;1.0)", "x[1000h;`w]:9"}},
      {"`a`b!([]v:1 2;w:1000 2000h)", {"x[`a;`v]:5", "x[`c]:`v`w!(1;2)", "x[`d;`w]:3", "x[`a;`w]:4"}},
      {"([s:`a`b;t:1 2]q:2#0)", {"x[(`c;3);`q]:1", "x[(`d;4)]:(,`q)!,2", "x[(`a;1);`q]:5"}},
      {"([s:`a`b]q:1 2;b:10b)", {"x[`c;`q]:5", "x[`d;`b]:1b"}},
      {"([s:`a`b]q:1 2;l:(\"ab\";\"cd\"))", {"x[`c;`q]:5", "x[`d;`l]:\"ef\""}},
      {"([k:\"ab\"]v:1 2)", {"x[\"b\";`v]+:1", "x[\"c\"]:(,`v)!,3"}},
      {"([s:(\"ab\";\"cd\")]p:1 2f;q:3 4)",
       {"x[\"ef\"]:" + row, "x[\"gh\";`q]:7", "@[`x;\"ij\";:;" + row + "]", ".[`x;(\"kl\";`p);:;0.5]",
        "x[\"ab\"]:" + row, "x[\"e\"]:" + row, "x[\"\"]:" + row, "x[\"mn\"]:`p`q!(1;2)", "x[\"op\";`zz]:1",
        "x[\"qr\"]+:" + row}},
      {"([k:1 2]v:(\"ab\";\"cd\"))", {"x[1;`v]:\"xy\"", "x[3]:(,`v)!,\"ef\""}},
      {"([]p:1 2 3f;q:4 5 6)",
       {"x[1]:" + row, "x[1;`q]:0", "x[1;`q]+:1", "x[2]+:" + row, "x[0]*:2", ".[`x;(0;`q);:;7]",
        "@[`x;2;:;" + row + "]", "x[3]:" + row, "x[1;`q]+:`x", "x[1]:`p`q!(1.0;1;2)", "x[1;`p]:1",
        "x:@[x;0;:;" + row + "]", "x:.[x;(1;`q);*;3]", "x:.[x;(`q;2);+;1]", "x:.[x;(`p;0);:;2.5]", "x:.[x;(`q;0);:;`z]",
        "x:.[x;(`q;9);:;1]"}},
      {"`a`b!([]p:1 2f;q:3 4)",
       {"x[`a]:" + row, "x[`a;`q]+:1", "x[`c]:" + row, ".[`x;(`b;`p);-;1.0]", "@[`x;`b;+;" + row + "]",
        "x[`b;`q]+:`x", "x[`d]:`p`q!(1;1)", "x[`e;`q]:5", ".[`x;(`f;`p);:;0.5]", "x[`g;`p]:`x",
        "x:@[x;`a;:;" + row + "]", "x:.[x;(`b;`q);+;1]"}},
      // New keys and keys present in turn, as a last-value cache meets
      // them: the general route leaves a long column long except where
      // row 0 is written (its rows are made a table again from the first
      // row's item), and an int column int except where a long atom goes
      // into row 0; a column under int becomes int, and long at a new key.
      {"([s:`a`b`c]p:3#0f;q:3#0)",
       {"x[`d]:" + row, "x[`b]:" + row, "x[`e;`q]:5", "x[`c;`q]+:1", "x[`a]:" + row, "x[`f]:" + row,
        "x[`a;`q]:9", "x[`b]+:" + row, "x[`a;`q]:(1 5000000000)0", "x[`g]:" + row, "x[`a]:`p`q!(1.0;(1 5000000000)0)",
        "x[`h]:`p`q!(1.0;5000000000)", "x[`a]:" + row, "x[`h;`q]:1", "x[`a]:" + row}},
      {"([s:`a`b`c]p:3#0f;q:1 2 5000000000)", {"x[`a]:" + row, "x[`b;`q]:3", "x[`c;`q]:4", "x[`a;`q]+:1", "x[`d]:" + row}},
      {"([k:10 20 30]q:3#0)", {"x[40]:(,`q)!,1", "x[20]:(,`q)!,2", "x[10]:(,`q)!,3", "x[50;`q]:4", "x[10;`q]+:1", "x[60]:(,`q)!,5"}},
      {"([s:`a`b`c]h:1 2 3h;b:1 2 3)", {"x[`d]:`h`b!(1;2)", "x[`b]:`h`b!(3;4)", "x[`a;`b]:5", "x[`e;`h]:1", "x[`a]:`h`b!(6;7)"}},
      {"([s:`a`b;t:1 2]q:2#0)", {"x[(`c;3)]:(,`q)!,1", "x[(`b;2)]:(,`q)!,2", "x[(`a;1);`q]:3", "x[(`d;4);`q]:4", "x[(`a;1);`q]+:1"}},
      {"`a`b`c!([]p:3#0f;q:3#0)",
       {"x[`d;`q]:5", "x[`b]:" + row, "x[`a]:" + row, "x[`e]:" + row, "x[`c;`q]+:1", "x[`a;`q]:(1 5000000000)0", "x[`f]:" + row}},
      {"([]p:3#0f;q:1 2 5000000000)",
       {"x[2;`q]:3", "x[1]:" + row, "x[0]:" + row, "x[0]:`p`q!(1.0;(1 2)0)", "x[1;`q]:5000000000", "x[0]:" + row}},
      // With integer columns alone a row is one vector, long when any
      // column is: int columns beside a long one come back long.
      {"([s:`a`b`c]a:3#0;q:1 2 5000000000)",
       {"x[`b]:`a`q!(1;2)", "x[`b;`q]:2", "x[`b;`a]:2", "x[`a;`q]:(1 5000000000)0", "x[`d]:`a`q!(1;2)", "x[`c]:`a`q!(1;2)"}},
      {"([]a:3#0;q:1 2 5000000000)", {"x[1]:`a`q!(1;2)", "x[2;`a]:1", "x[0]:`a`q!(1;2)"}},
      {"`a`b`c!([]a:3#0;q:1 2 5000000000)", {"x[`b]:`a`q!(1;2)", "x[`c;`a]:1", "x[`d;`a]:1"}},
      {"([s:`a`b`c]a:1 2 5000000000;q:1 2 5000000000)",
       {"x[`b;`a]:2", "x[`a;`q]:(1 5000000000)0", "x[`a]:`a`q!(5000000000;1)", "x[`d]:`a`q!(1;2)", "x[`a]:`a`q!(1;2)"}},
      {"([s:`a`b`c]a:1 2 5000000000;b:101b;f:3#0f)", {"x[`b;`a]:2", "x[`c]:`a`b`f!(1;0b;1.0)", "x[`a;`a]:3"}},
      {"([s:`a`b`c]a:3#0;b:101b)", {"x[`b;`a]:2", "x[`b]:`a`b!(2;1b)"}},
      {"`a`b!1 2",
       {"x[`a]+:1", "x[`c]:3", "x[`d]:1.5", "x[`e]:1", "@[`x;`f;:;2]", ".[`x;`g;:;3]", "x[`b]:7", "x[`a]*:2",
        "x[`b]:1.5", "x[`a]:`z", "x[`b]+:`z", "@[`x;`a;-;1]", ".[`x;`b;:;0N]", "x:@[x;`a;+;1]", "x:.[x;`b;:;5]"}},
      {"`a`b!1 2i", {"x[`a]:5", "x[`b]+:1", "x[`a]:5000000000", "x:@[x;`b;:;3]"}},
      {"`a`b`a!1 2 3", {"x[`a]:9", "x[`a]+:1", "x:@[x;`a;:;0]"}},
      {"`a`b!2#0", {"x[`c]:3", "x[`d]:5000000000", "x[`e]:0N", "x[`f]:`z"}},
      {"`a`b!2000.01.01 2000.01.02",
       {"x[`c]:2000.01.05", "x[`d]:1", "x[`e]:2000.01.06", "x[`a]:2000.01.09", "x[`b]+:1", "x[`a]:1"}},
      {"`a`b!`x`y", {"x[`c]:`z", "x[`d]:\"z\"", "x[`e]:`w", "x[`a]:`q", "x[`b]:\"q\""}},
      {"10 20!3 4", {"x[30]:3", "x[40i]:5", "x[10]:1", "x[20]+:2", "x[20i]:0", "x:@[x;10;:;6]"}},
      // One item of a general list, or of a dict over one, grown by y of
      // every kind: widened, made general, refused, or out of range.
      {"(1 2;0x0102;\"ab\";`a`b;(1;`a);();0#0;1 2i)",
       {"x[0],:3", "x[1],:300", "x[1],:0x03", "x[2],:\"c\"", "x[3],:\"c\"", "x[3],:`c", "x[4],:`b`c", "x[5],:5",
        "x[6],:5000000000", "x[7],:2020.01.01", "x[0],:`a`b!1 2", "x[0],:([]a:1 2)", "x[0],:{x}", "@[`x;1;,;1.5]",
        ".[`x;,2;,;(\"d\";1)]", "x[9],:1", "x[-1],:1", "x[7],:1 2h", "x[0],:x 1", "x:@[x;0;,;4]", "x:.[x;,1;,;0x05]"}},
      {"`a`b`c!(1 2;0x0102;\"ab\")",
       {"x[`a],:3", "x[`b],:300", "x[`c],:`z", "x[`d],:1", "@[`x;`a;,;2.5]", ".[`x;,`b;,;0x03]", "x[`a],:`a`b!1 2",
        "x[`b],:x`a", "x:@[x;`c;,;\"d\"]"}},
      {"1 2 3!(1 2;`a`b;2020.01.01 2020.01.02)", {"x[1],:3", "x[2],:\"c\"", "x[3],:1", "x[3i],:5", "x[4],:1", "x[2],:`q"}},
  };
  for (const Case &c : cs) {
    std::vector<std::string> g = glob(c.init, c.ss, true);
    EXPECT_EQ(glob(c.init, c.ss, false), g) << c.init;
    EXPECT_EQ(local(c.init, c.ss, g, false), local(c.init, c.ss, g, true)) << c.init;
  }
}

// x:@[x;..] and x:.[x;..] in a lambda a host calls with a value its handle
// holds alone (each init computes it afresh): the local takes a reference of its own, so the update goes
// on a copy and the handle keeps its value and attribute, called on the
// host's thread or from a pool's threads one at a time.
TEST_F(IdxKey, AHandlesValueKeepsItsOwn) {
  if (!capi_booted) zelko_init(nullptr);
  KeepGlobals kg;
  struct C {
    const char *init, *fn, *want;
  };
  const C cs[] = {
      {"`a`b!1 2+0", "{x:@[x;`a;+;1];x:.[x;`b;:;0];x}", "`a`b!2 0"},
      {"([s:`a`b]q:1 2+0)", "{x:.[x;(`b;`q);+;5];x:@[x;`a;:;(,`q)!,9];x}", "(+(,`s)!,`a`b)!+(,`q)!,9 7"},
      {"([]q:1 2+0)", "{x:.[x;(`q;0);:;7];x:.[x;(1;`q);*;3];x}", "+(,`q)!,7 6"},
      {"`a`b!([]q:1 2+0)", "{x:.[x;(`a;`q);-;1];x}", "`a`b!+(,`q)!,0 2"},
      {"`s#(1 3 5)!1 2 3+0", "{x:@[x;3;+;1];x}", "1 3 5!1 3 3"},
      {"(1 2+0;3 4)", "{x:@[x;0;{@[x;0;:;9]}];x}", "(9 2;3 4)"},
  };
  for (const C &c : cs) {
    k(std::string("f:") + c.fn);
    zelko_value h = zelko_eval_str(c.init);
    ASSERT_TRUE(h) << c.init;
    V h0 = (V)h, was = evn(c.init, nullptr, 0);
    EXPECT_EQ(hd(h0)->rc, 1u) << c.init;
    std::vector<std::string> got(5);
    auto call = [&](size_t j) { got[j] = zkt::ks((V)zelko_call("f", &h, 1)); };
    call(0);
    for (size_t j = 1; j < got.size(); j++) std::thread(call, j).join();
    for (const std::string &g : got) EXPECT_EQ(g, c.want) << c.init;
    EXPECT_TRUE(mtc_(h0, was)) << c.init << " became " << zkt::ks(_r(h0));
    EXPECT_EQ(hd(h0)->attr, hd(was)->attr) << c.init;
    mr(was);
    zelko_release(h);
  }
  k("f:0");
}

// Runs of new keys and keys present in turn, rows and cells, on columns
// of every width and kind beside each other, drawn at random (one seed):
// where a store leaves a column at a width (a new key's null row widening
// it, a row rebuilt from its first item), the in-place route must leave
// the same, statement by statement.
TEST_F(IdxKey, MixedKeysKeepTheCopysWidths) {
  struct Kind {
    const char *col;                  // three items
    std::vector<const char *> vals;  // atoms to store
  };
  const Kind kinds[] = {
      {"3#0", {"5", "(1 5000000000)0", "5000000000", "-7"}},
      {"1 2 5000000000", {"5", "(1 5000000000)0", "5000000000"}},
      {"(0 1 2 5000000000)0 1 2", {"5", "(1 5000000000)0", "70000"}},
      {"1 2 300h", {"5", "300", "70000"}},
      {"1 2 3", {"5", "300"}},
      {"1 2 3f", {"1.5"}},
      {"3#2000.01.01", {"2001.01.01"}},
      {"`x`y`z", {"`w"}},
      {"101b", {"1b"}},
  };
  const int nk = sizeof kinds / sizeof *kinds;
  std::mt19937 g(102);
  auto pick = [&](int n) { return (int)(g() % (unsigned)n); };
  for (int run = 0; run < 400; run++) {
    int box = pick(4), nc = 1 + pick(3);
    std::vector<int> ks;
    std::string cols;
    for (int j = 0; j < nc; j++) {
      ks.push_back(pick(nk));
      cols += (j ? ";c" : "c") + std::to_string(j) + ":" + kinds[ks[j]].col;
    }
    // keys: symbols (keyed, dict of rows), longs (keyed), rows (a table)
    std::vector<std::string> keys = box == 1 ? std::vector<std::string>{"10", "20", "30"}
                                   : box == 3 ? std::vector<std::string>{"0", "1", "2"}
                                              : std::vector<std::string>{"`a", "`b", "`c"};
    std::string init = box == 0 ? "([s:`a`b`c]" + cols + ")" : box == 1 ? "([k:10 20 30]" + cols + ")"
                     : box == 2 ? "`a`b`c!([]" + cols + ")" : "([]" + cols + ")";
    std::vector<std::string> ss;
    for (int st = 0; st < 12; st++) {
      std::string key;
      if (box != 3 && pick(2)) key = box == 1 ? std::to_string(40 + 10 * st) : "`n" + std::to_string(st), keys.push_back(key);
      else key = keys[pick(3) ? pick((int)keys.size()) : 0];  // row 0 often
      int c = pick(nc), f = pick(3);
      auto val = [&](int j) { auto &v = kinds[ks[j]].vals; return std::string(v[pick((int)v.size())]); };
      if (f == 0) {
        std::string names, vs;
        for (int j = 0; j < nc; j++) names += "`c" + std::to_string(j), vs += (j ? ";" : "") + val(j);
        ss.push_back("x[" + key + "]:" + names + "!" + (nc == 1 ? "," + vs : "(" + vs + ")"));
      } else ss.push_back("x[" + key + ";`c" + std::to_string(c) + "]" + (f == 1 ? ":" + val(c) : "+:1"));
    }
    std::vector<std::string> h = glob(init, ss, true);
    EXPECT_EQ(glob(init, ss, false), h) << init << " " << ::testing::PrintToString(ss);
  }
}

// The least of a few timings, in this thread's CPU seconds, of m updates
// (or reads) s of x after x:init (i counts up).
double tm(const std::string &init, const std::string &s, long m) {
  return zkt::leastrun("x:" + init + ";kq:(`$$!N)N-1+!" + std::to_string(m) + ";i:0", s, m, 3, [] { return zkt::cpu(); });
}

// Each update form against reading the same key, on keyed tables of n and
// 4n symbol keys, a table and a dict of rows; a copy per update costs the
// whole value (thousands of reads at these sizes), an update in place a
// read and the change.
TEST_F(IdxKey, UpdatesCostAReadOfTheKey) {
  KeepGlobals kg;
  struct F {
    const char *init, *upd, *read;
  };
  const F fs[] = {
      {"([s:`$$!N]p:N#0f;q:N#0)", "x[kq i]:`p`q!(1.0;i)", "x[kq i;`q]"},
      {"([s:`$$!N]p:N#0f;q:N#0)", "x[kq i;`q]:i", "x[kq i;`q]"},
      {"([s:`$$!N]p:N#0f;q:N#0)", "x[kq i;`q]+:1", "x[kq i;`q]"},
      {"([s:`$$!N]p:N#0f;q:N#0)", ".[`x;(kq i;`q);:;i]", "x[kq i;`q]"},
      {"([s:`$$!N]p:N#0f;q:N#0)", "@[`x;kq i;+;`p`q!(1.0;1)]", "x[kq i;`q]"},
      {"([]p:N#0f;q:N#0)", "x[N-1+i]:`p`q!(1.0;i)", "x[N-1+i;`q]"},
      {"([]p:N#0f;q:N#0)", "x[N-1+i;`q]+:1", "x[N-1+i;`q]"},
      {"(`$$!N)!([]p:N#0f;q:N#0)", "x[kq i]:`p`q!(1.0;i)", "x[kq i;`q]"},
      {"(`$$!N)!([]p:N#0f;q:N#0)", "x[kq i;`q]+:1", "x[kq i;`q]"},
      // a join at one key of a dict of lists: each item joined may be
      // refused, and holding the value for that would copy it per update
      {"(10*!N)!N#,,0", "x[10*N-1+i],:i", "x[10*N-1+i]"},
      {"(10*!N)!N#,,0", "@[`x;10*N-1+i;,;i]", "x[10*N-1+i]"},
      {"(`$$!N)!N#,,0", "x[kq i],:i", "x[kq i]"},
      {"N#,,0", "x[N-1+i],:i", "x[N-1+i]"},
  };
  const long m = 400;
  for (const F &f : fs)
    for (long n : {16000L, 64000L}) {
      k("N:" + std::to_string(n));
      // A read and an update cost a little each beside the loop's own
      // steps and the key's text: the bound is on both together, and a
      // busy moment near it is measured again (a copy per update, far
      // past it, is not).
      double rd = tm(f.init, f.read, m), up = tm(f.init, f.upd, m);
      for (int r = 0; r < 4 && up >= 6 * rd + m * 10e-6 && up < 30 * rd + m * 50e-6; r++)
        rd = std::min(rd, tm(f.init, f.read, m)), up = std::min(up, tm(f.init, f.upd, m));
      EXPECT_LT(up, 6 * rd + m * 10e-6) << f.upd << " at " << n << ": " << up << " s, reads " << rd << " s";
    }
  k("x:N:i:kq:0");
}

}  // namespace
}  // namespace zk
