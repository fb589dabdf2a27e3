// An update at one key or row (x[k]:y, x[k;`c]:y, their op forms, the @
// and . amends by name) on a keyed table, a table or a dict of rows that
// its variable alone holds is written where the value lies; the same
// statement with a second reference held goes the copying route.  Both
// must answer alike (each statement's value or failure, the variable
// after), through a global, the amends by name and a local.  The cost
// side: an update costs about what reading the same key does, at n and at
// 4n keys, where a copy per update costs the whole table.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include "capi/capi_int.h"
#include "core/diag.h"
#include "eval/eval.h"
#include "list/amend/ix.h"
#include "testutil.h"

namespace zk {
namespace {

using zkt::KeepGlobals;

struct IdxKey : zkt::Quiet {};

std::string k(const std::string &s) { return zkt::ks(evn(s.c_str(), nullptr, 0)); }

// How the value is held: by its variable alone; also by h, updated by
// the copying routes alone (the in-place route off: the oracle); also by
// h, updated on the copy of the levels written (the in-place route).
enum Held { ONCE, TWICE_COPY, TWICE };

// The in-place route off for a scope where held is TWICE_COPY.
struct Gen {
  bool was = ixgen;
  explicit Gen(int held) { ixgen = held == TWICE_COPY; }
  ~Gen() { ixgen = was; }
};

// Each statement's answer (its value or error) on the global x and the
// bytes x is stored as after it (a later statement may widen a column
// either way), or what the text after gives, then x; held keeps a second
// reference before every statement.
std::vector<std::string> glob(const std::string &init, const std::vector<std::string> &ss, int held,
                              const std::string &after = "`ser x") {
  KeepGlobals kg;
  Gen gen(held);
  std::vector<std::string> r;
  k("x:" + init);
  for (const std::string &s : ss) {
    if (held) k("h:x");
    r.push_back(k(s));
    r.push_back(k(after));
  }
  r.push_back(k("x"));
  r.push_back(k("`ser x"));  // the bytes: types and widths a text may not show
  k("x:h:0");
  return r;
}

// The first of o (held as the name says) that differs from h (by the
// copying routes), with the statements up to it; empty when none does.
std::string odiff(const std::vector<std::string> &o, const std::vector<std::string> &h,
                  const std::vector<std::string> &ss, int held) {
  size_t d = 0;
  while (d < o.size() && d < h.size() && o[d] == h[d]) d++;
  if (d == o.size() && d == h.size()) return "";
  std::vector<std::string> run(ss.begin(), ss.begin() + std::min(ss.size(), d / 2 + 1));
  return "after " + ::testing::PrintToString(run) + "\n held " + (held == ONCE ? "once" : "twice") + ": " +
         (d < o.size() ? o[d] : "") + "\n by the copy: " + (d < h.size() ? h[d] : "");
}

// The statements that succeed on the global (ok, its answers) and do not
// name it run in one lambda on its local x.
std::string local(const std::string &init, const std::vector<std::string> &ss,
                  const std::vector<std::string> &ok, int held) {
  Gen gen(held);
  std::string b = "{x:" + init + ";";
  for (size_t j = 0; j < ss.size(); j++)
    if (ss[j].find("[`x") == std::string::npos && ok[j].rfind('\'', 0) != 0) b += (held ? "h:x;" : "") + ss[j] + ";";
  return k(b + "(x;`ser x)}[]");
}

// A step dict's cases are in idxkey.cases and EveryKeyKindAnswersAsTheCopy.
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
        "x:.[x;(`c;`q);:;1.5]", "x:@[x;`b;{'`no}]",
        // a function other than a verb: run once, its answer stored
        "@[`x;`b;{[r;q]r+q};" + row + "]", ".[`x;(`a;`q);{x*y};3]", ".[`x;(`a;`q);{x*y};1.5]",
        "@[`x;`a;{[r;q]'`no};1]", "@[`x;`c;{[r;q]5};1]", "@[`x;`zz;{[r;q]r};1]", "@[`x;`b;{[r;q]`p`q!(1;`x)};1]",
        "@[`x;`a;{[r;q]x::0;r+q};" + row + "]", "@[`x;`a;{[r;q]@[`x;`b;:;r];r};1]", ".[`x;(`b;`q);{x};1]",
        "@[`x;`a;{[r;q]x::0;'`no};1]", ".[`x;(`b;`q);{[a;b]x::0;'`no};1]",
        "@[`x;`c;{[r;q]`q`p!(1;2.5)};1]", "@[`x;`c;{[r;q](,`q)!,1};1]", ".[`x;(`a;`p);{y};`z]",
        "x:@[x;`b;{[r;q]r+q};" + row + "]", "x:.[x;(`c;`q);{x*y};2]", "x:@[x;`a;{[r;q]5};1]", "x:@[x;`a;{[r;q]'`no};1]",
        "x:@[x;`a;{[r;q]x::0;r+q};" + row + "]", "x:.[x;(`a;`q);{y};1.5]"}},
      {"([s:`a`b;n:1 2]p:1 2f;q:3 4)",
       {"x[(`a;1)]:" + row, "x[(`b;2);`q]+:1", ".[`x;((`a;1);`p);+;1.0]", "x[(`c;3)]:" + row,
        "x[(`c;3);`q]-:7", "x[(`c;3.5)]:" + row, "x[`a`b]:" + row, "x[(`d;4);`q]:9",
        ".[`x;((`e;5);`p);:;0.5]", "x[(`f;6);`p]:1", "x[(`g;7.5);`q]:1", "x[(`h;8);`zz]:1",
        "@[`x;(`a;1);{[r;q]r+q};" + row + "]", ".[`x;((`b;2);`q);{x-y};1]", "@[`x;(`z;9);{[r;q]r};1]"}},
      {"([a:`x`y;b:1 2;c:\"pq\"]v:1 2f)",
       {"x[(`y;2;\"q\")]:(,`v)!,9.0", "x[(`y;2;\"q\");`v]+:1", "x[(`z;3;\"r\")]:(,`v)!,0.5",
        "x[(`w;4;\"s\");`v]:2.0", ".[`x;((`u;5;\"t\");`v);:;3.0]"}},
      // Keys of strings: a key present in place, found by match.
      {"(\"ab\";\"cd\";\"ef\";,\"g\")!1 2 3 4",
       {"x[\"cd\"]+:1", "x[\"ab\"]:5", "x[,\"g\"]-:1", "x[\"zz\"]:1", "x[\"cd\"]:1.5", "x[\"ef\"]:5000000000",
        "@[`x;\"ab\";+;1]", ".[`x;,\"ef\";:;0]", "x[\"g\"]:7", "x:@[x;\"cd\";*;2]", "x[\"ab\"]:`q"}},
      // a range of keys (!n) at a new key: its items and the key as ints
      {"([k:!3]v:1 2 3;w:1 2 3f)",
       {"x[3]:`v`w!(4;4.0)", "x[4;`v]:5", "x[1;`w]:0.5", "x[5i]:`v`w!(1;1.0)", "x[(0N;9)1;`v]:1", "x[5000000000;`v]:1"}},
      {"([k:!3]v:1 2 3)", {"x[5000000000;`v]:1", "x[3;`v]:1"}},
      {"([k:!0]v:0#0)", {"x[0;`v]:1", "x[1]:(,`v)!,2"}},
      {"([k:!3;s:`a`b`c]v:1 2 3)", {"x[(3;`d)]:(,`v)!,4", "x[(1;`b);`v]+:1", "x[(4;`e);`v]:5"}},
      {"([k:2147483646+!2]v:1 2)", {"x[1]:(,`v)!,4", "x[2;`v]:1"}},
      {"([k:10 20 30]v:1 2 3)", {"x[20;`v]+:5", "x[40]:(,`v)!,4", "x[20i;`v]:0", "x[50]:(,`v)!,4.5", "x[60;`v]:1", ".[`x;(70;`v);:;2]", "x[80i;`v]:3"}},
      // Some of the columns: a dict of them to an op, a list of names.
      {"([s:`a`b`c]p:1 2 3f;q:4 5 6;r:1 2 3)",
       {"x[`b]+:(,`q)!,1", "x[`b;`p`q]+:(1.5;2)", "x[`a;`q`p]:(7;0.5)", "@[`x;`c;+;(,`p)!,1.0]",
        ".[`x;(`a;`p`q);+;(1.0;1)]", "x[`d;`p`q]:(1.0;2)", "x[`b;`q`q]+:(1;1)", "x[`a;`p`q]+:1", "x[`a]+:`q`zz!(1;2)",
        "x[`a;`p`q]+:(`x;1)", "x[`a]+:`q`r!(1;(1 5000000000)0)", "x[`c]-:`r`q!(1;1)", "x[`a]:`q`p!(1;2.0)",
        "x[`b;`p`q]:(1;2)", "x[`b;`q`r]:(1;5000000000)", "r:x[`c;`p`q]+:(1.0;1)", "x:.[x;(`b;`q`r);*;(2;3)]"}},
      {"`a`b`c!([]p:1 2 3f;q:4 5 6)", {"x[`b]+:(,`q)!,1", "x[`a;`p`q]+:(1.5;2)", "x[`c;`q`p]:(7;0.5)", "@[`x;`a;+;(,`p)!,1.0]"}},
      {"([]p:1 2 3f;q:4 5 6)", {"x[1]+:(,`q)!,1", "x[0;`p`q]+:(1.5;2)", "x[2;`q`p]:(7;0.5)", "@[`x;0;+;(,`p)!,1.0]"}},
      {"([s:`a`b;t:1 2]p:1 2f;q:3 4)", {"x[(`b;2)]+:(,`q)!,1", "x[(`a;1);`p`q]+:(1.5;2)"}},
      // Keys of a kind other than symbols and ints, a long key onto int
      // keys, a join at row 0: the copying route's widths.
      {"1.5 2.5!([]q:1 70000)", {"x[3.5]:(,`q)!,5", "x[4.5;`q]:6", "x[1.5]:(,`q)!,7"}},
      {"2000.01.01 2000.01.02!([]q:1 70000;f:1 2f)", {"x[2000.01.03]:`q`f!(5;1.5)"}},
      {"\"ab\"!([]q:1 70000)", {"x[\"c\"]:(,`q)!,5"}},
      {"([k:1 70000]v:`a`b)", {"x[(0N;40) 1]:(,`v)!,`c", "x[50]:(,`v)!,`d"}},
      {"1 2 3!([]x:3#3 4 7 5000000000;y:5 6 8.0)", {"x,:(,1)!([]x:,0;y:,0.5)", "x,:(,2)!([]x:,1;y:,0.5)"}},
      {"([k:1 2 3]a:-1_1 2 3 5000000000;b:1 2 3f)", {"x,:([k:,1]a:,5;b:,1.5)", "x,:([k:,2]a:,5;b:,1.5)"}},
      {"([k:1 2 3]a:1 2 5000000000;b:1 2 70000)", {"x,:([k:,4]a:,1;b:,5)", "x,:([k:,2]a:,1;b:,5)"}},
      {"([k:!3]a:1 2 5000000000;b:\"xyz\")", {"x,:([k:,1]a:,5;b:,\"w\")"}},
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
        "x:.[x;(`q;9);:;1]", "@[`x;1;{[r;q]r+q};" + row + "]", ".[`x;(2;`q);{x*y};3]", "@[`x;0;{[r;q]5};1]",
        "@[`x;9;{[r;q]r};1]", "x:@[x;1;{[r;q]r+q};" + row + "]", "x:.[x;(0;`p);{y};`z]", "@[`x;2;{[r;q]'`no};1]"}},
      {"`a`b!([]p:1 2f;q:3 4)",
       {"x[`a]:" + row, "x[`a;`q]+:1", "x[`c]:" + row, ".[`x;(`b;`p);-;1.0]", "@[`x;`b;+;" + row + "]",
        "x[`b;`q]+:`x", "x[`d]:`p`q!(1;1)", "x[`e;`q]:5", ".[`x;(`f;`p);:;0.5]", "x[`g;`p]:`x",
        "x:@[x;`a;:;" + row + "]", "x:.[x;(`b;`q);+;1]", "@[`x;`a;{[r;q]r+q};" + row + "]",
        ".[`x;(`b;`q);{x*y};2]", "@[`x;`b;{[r;q]`p`q!(1;2)};0]"}},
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
        "x[`b]:1.5", "x[`a]:`z", "x[`b]+:`z", "@[`x;`a;-;1]", ".[`x;`b;:;0N]", "x:@[x;`a;+;1]", "x:.[x;`b;:;5]",
        "@[`x;`a;{x*y};3]", ".[`x;,`b;{x-y};1]", "@[`x;`a;{y};1.5]", "@[`x;`b;{y};`z]", "x:@[x;`a;{x+y};2]",
        "@[`x;`zz;{x+y};1]", "@[`x;`a;{x::0;'`no};1]", "@[`x;`a;{y};1 2]"}},
      {"`a`b!1 2i", {"x[`a]:5", "x[`b]+:1", "x[`a]:5000000000", "x:@[x;`b;:;3]", "@[`x;`a;{x+y};5000000000]",
                     "@[`x;`b;{x+y};1i]", "@[`x;`a;{y};1]"}},
      {"`a`b`a!1 2 3", {"x[`a]:9", "x[`a]+:1", "x:@[x;`a;:;0]", "@[`x;`a;{x+y};1]"}},
      {"`s#(1 3 5)!1 2 3", {"@[`x;3;{x+y};1]", "@[`x;4;{x+y};1]", "x:@[x;5;{x+y};1]"}},
      {"`a`b!2#0", {"x[`c]:3", "x[`d]:5000000000", "x[`e]:0N", "x[`f]:`z"}},
      {"`a`b!2000.01.01 2000.01.02",
       {"x[`c]:2000.01.05", "x[`d]:1", "x[`e]:2000.01.06", "x[`a]:2000.01.09", "x[`b]+:1", "x[`a]:1"}},
      {"`a`b!`x`y", {"x[`c]:`z", "x[`d]:\"z\"", "x[`e]:`w", "x[`a]:`q", "x[`b]:\"q\""}},
      {"10 20!3 4", {"x[30]:3", "x[40i]:5", "x[10]:1", "x[20]+:2", "x[20i]:0", "x:@[x;10;:;6]", "@[`x;10;{x+y};1]",
                     "@[`x;20i;{x*y};2]", "x:.[x;,20;{y};0.5]"}},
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
    std::vector<std::string> g = glob(c.init, c.ss, TWICE_COPY);
    for (int held : {ONCE, TWICE}) EXPECT_EQ(odiff(glob(c.init, c.ss, held), g, c.ss, held), "") << c.init;
    std::string l = local(c.init, c.ss, g, TWICE_COPY);
    EXPECT_EQ(local(c.init, c.ss, g, ONCE), l) << c.init;
    EXPECT_EQ(local(c.init, c.ss, g, TWICE), l) << c.init;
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

// Columns of every width and kind (three items each), and atoms to store.
struct Kind {
  const char *col;
  std::vector<const char *> vals;
};
const Kind colkinds[] = {
    {"3#0", {"5", "(1 5000000000)0", "5000000000", "-7"}},
    {"1 2 5000000000", {"5", "(1 5000000000)0", "5000000000"}},
    {"(0 1 2 5000000000)0 1 2", {"5", "(1 5000000000)0", "70000"}},
    {"1 2 300h", {"5", "300", "70000"}},
    {"1 2 3", {"5", "300"}},
    {"1 2 70000", {"5", "(0N;5)1", "300"}},
    {"1 2 3f", {"1.5"}},
    {"3#2000.01.01", {"2001.01.01"}},
    {"`x`y`z", {"`w"}},
    {"101b", {"1b"}},
    {"\"xyz\"", {"\"w\""}},
};

// Runs of new keys and keys present in turn, rows and cells, on columns
// of every width and kind beside each other, drawn at random (one seed):
// where a store leaves a column at a width (a new key's null row widening
// it, a row rebuilt from its first item), the in-place route must leave
// the same, statement by statement.
TEST_F(IdxKey, MixedKeysKeepTheCopysWidths) {
  const Kind *kinds = colkinds;
  const int nk = sizeof colkinds / sizeof *colkinds;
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
    std::vector<std::string> h = glob(init, ss, TWICE_COPY);
    for (int held : {ONCE, TWICE}) EXPECT_EQ(odiff(glob(init, ss, held), h, ss, held), "") << init;
  }
}

// Every key kind a container is drawn with, and atoms of it: keys present
// (three, sorted for a step dict) and new ones; a key of a narrower or a
// wider integer than the keys' own is one more kind.
struct KeyKind {
  const char *keys;                // three keys, ascending
  std::vector<const char *> nw;    // new keys, past the last
  std::vector<const char *> held;  // the same keys present, spelled otherwise
};
const KeyKind keykinds[] = {
    {"`a`b`c", {"`d", "`e", "`f"}, {"`a", "`b"}},
    {"1.5 2.5 3.5", {"4.5", "5.5", "6.5"}, {"1.5", "2.5"}},
    {"2000.01.01 2000.01.02 2000.01.03", {"2000.01.04", "2000.01.05"}, {"2000.01.01"}},
    {"\"abc\"", {"\"d\"", "\"e\""}, {"\"a\"", "\"c\""}},
    {"2000.01.01D00:00:00 2000.01.02D00:00:00 2000.01.03D00:00:00", {"2000.01.04D00:00:00"}, {"2000.01.02D00:00:00"}},
    {"09:30 09:31 09:32", {"09:33", "09:34"}, {"09:30"}},
    {"1 2 3h", {"4h", "5h", "70"}, {"1h", "2", "(0N;3)1"}},
    {"1 2 3", {"4", "(0N;5)1", "70000"}, {"1", "(0N;2)1", "3h"}},
    {"1 2 5000000000", {"5000000001", "(0N;6000000000)1"}, {"1", "(0N;2)1", "1h"}},
    {"!3", {"3", "(0N;4)1", "5h"}, {"0", "(0N;1)1", "2h"}},
};

// Containers of every key kind, a keyed table, a dict of rows, a plain
// dict and a step dict, updated at keys present and new by every form,
// held once against held twice: answers, bytes, attribute and the
// lookups after each statement agree.
TEST_F(IdxKey, EveryKeyKindAnswersAsTheCopy) {
  const Kind *kinds = colkinds;
  const int nk = sizeof colkinds / sizeof *colkinds, nkk = sizeof keykinds / sizeof *keykinds;
  std::mt19937 g(110);
  auto pick = [&](int n) { return (int)(g() % (unsigned)n); };
  for (int run = 0; run < 600; run++) {
    const KeyKind &kk = keykinds[pick(nkk)];
    int box = pick(4), nc = 1 + pick(2);
    bool step = box == 3;
    if (step && kk.keys[0] == '`') continue;  // a step dict of symbols is as any other
    std::vector<int> ks;
    std::string cols, names;
    for (int j = 0; j < nc; j++) {
      ks.push_back(pick(nk));
      cols += (j ? ";c" : "c") + std::to_string(j) + ":" + kinds[ks[j]].col;
      names += "`c" + std::to_string(j);
    }
    int vk = ks[0];
    std::string keys = kk.keys;
    std::string init = box == 0   ? "((,`k)!,(" + keys + "))!([]" + cols + ")"
                       : box == 1 ? "(" + keys + ")!([]" + cols + ")"
                       : box == 2 ? "(" + keys + ")!" + kinds[vk].col
                                  : "`s#(" + keys + ")!" + kinds[vk].col;
    if (box == 0) init = "(+" + init.substr(1);  // a keyed table: a table of the one key column
    std::string probe = "(" + std::string(kk.held[0]) + ";" + kk.nw[0] + ")";
    std::vector<std::string> ss;
    auto val = [&](int j) { auto &v = kinds[ks[j]].vals; return std::string(v[pick((int)v.size())]); };
    for (int st = 0; st < 10; st++) {
      std::string key = pick(2) ? kk.nw[pick((int)kk.nw.size())] : kk.held[pick((int)kk.held.size())];
      if (box >= 2) {
        std::string v = val(0);
        const std::string f[] = {"x[" + key + "]:" + v, "x[" + key + "]+:1", "@[`x;" + key + ";:;" + v + "]",
                                 ".[`x;," + key + ";+;1]", "x,:(," + key + ")!," + v, "r:x[" + key + "]:" + v,
                                 "x:@[x;" + key + ";:;" + v + "]", "@[`x;" + key + ";{x+y};1]",
                                 ".[`x;," + key + ";{[a;b]b};" + v + "]"};
        ss.push_back(f[pick(9)]);
        continue;
      }
      int c = pick(nc);
      std::string vs;
      for (int j = 0; j < nc; j++) vs += (j ? ";" : "") + val(j);
      std::string row = names + "!" + (nc == 1 ? "," + vs : "(" + vs + ")");
      std::string cn = "`c" + std::to_string(c), v = val(c), ups;
      for (int j = 0; j < nc; j++) ups += (j ? ";," : (nc == 1 ? ",," : ",")) + val(j);
      const std::string f[] = {"x[" + key + "]:" + row, "x[" + key + ";" + cn + "]:" + v, "x[" + key + ";" + cn + "]+:1",
                               "@[`x;" + key + ";:;" + row + "]", ".[`x;(" + key + ";" + cn + ");:;" + v + "]",
                               "r:x[" + key + ";" + cn + "]+:1", "x:.[x;(" + key + ";" + cn + ");:;" + v + "]",
                               "x,:(" + (box == 0 ? "+(,`k)!,," + key : "," + key) + ")!+(" + (nc == 1 ? ",`c0" : names) + ")!(" + ups + ")",
                               // a function other than a verb, its answer stored
                               "@[`x;" + key + ";{[r;q]q};" + row + "]", ".[`x;(" + key + ";" + cn + ");{[a;b]b};" + v + "]",
                               ".[`x;(" + key + ";" + cn + ");{x+y};1]"};
      // some of the columns: a dict of them to an op, a list of names
      const std::string g[] = {"x[" + key + "]+:(," + cn + ")!,1", "x[" + key + ";`c1`c0]:(" + val(1 % nc) + ";" + val(0) + ")",
                               "x[" + key + ";`c0`c1]+:(1;1)"};
      ss.push_back(pick(4) ? f[pick(11)] : g[nc == 1 ? 0 : pick(3)]);
    }
    // after each statement: its bytes, attribute and lookups at the probe
    // keys (a step dict's lookups change with its attribute)
    std::string after = "(`ser x;`at x;x@/:" + probe + ")";
    std::vector<std::string> h = glob(init, ss, TWICE_COPY, after);
    for (int held : {ONCE, TWICE}) EXPECT_EQ(odiff(glob(init, ss, held, after), h, ss, held), "") << init;
  }
}

// Upserts onto keys that hold a range (a keyed table by one or two key
// columns, a dict, a dict of rows), at keys present and new of every
// integer width, with updates at a key between them: the join makes the
// range a vector and widens it as the copying join does, statement by
// statement, held once or twice.
TEST_F(IdxKey, RangeKeysUpsertAsTheCopy) {
  std::mt19937 g(103);
  auto pick = [&](int n) { return (int)(g() % (unsigned)n); };
  const char *ks[] = {"0", "1", "2", "299", "3", "300", "70000", "5000000000", "5h", "6i", "(0N;7)1", "-1"};
  for (int run = 0; run < 300; run++) {
    int box = pick(4), n = pick(2) ? 3 : 300;
    std::string r = "!" + std::to_string(n), c = std::to_string(n) + "#";
    std::string init = box == 0   ? "([t:" + r + "]v:" + c + "1.5;w:" + c + "4)"
                       : box == 1 ? "([s:" + c + "`a`b`c;t:" + r + "]v:" + c + "1.5;w:" + c + "4)"
                       : box == 2 ? "(" + r + ")!" + c + "4"
                                  : "(" + r + ")!([]v:" + c + "1.5;w:" + c + "4)";
    std::vector<std::string> ss;
    for (int st = 0; st < 8; st++) {
      std::string key = ks[pick(sizeof ks / sizeof *ks)], sym = "`" + std::string(1, "abcz"[pick(4)]);
      std::string w = pick(2) ? "7" : "5000000000";
      switch (box * 2 + pick(2)) {
        case 0: ss.push_back("x,:([t:," + key + "]v:,2.5;w:," + w + ")"); break;
        case 1: ss.push_back(pick(2) ? "x[" + key + ";`w]+:1" : "x[" + key + "]:`v`w!(0.5;" + w + ")"); break;
        case 2: ss.push_back("x,:([s:," + sym + ";t:," + key + "]v:,2.5;w:," + w + ")"); break;
        case 3:
          ss.push_back(pick(2) ? "x[(" + sym + ";" + key + ");`w]:" + w : "x[(" + sym + ";" + key + ")]:`v`w!(0.5;" + w + ")");
          break;
        case 4: ss.push_back("x,:(," + key + ")!," + w); break;
        case 5: ss.push_back("x[" + key + "]+:1"); break;
        case 6: ss.push_back("x,:(," + key + ")!([]v:,2.5;w:," + w + ")"); break;
        default: ss.push_back("x[" + key + ";`w]:" + w); break;
      }
    }
    std::vector<std::string> h = glob(init, ss, TWICE_COPY);
    for (int held : {ONCE, TWICE}) EXPECT_EQ(odiff(glob(init, ss, held), h, ss, held), "") << init;
  }
}

// x:@[x;..] and x:.[x;..] on a global amend x in its cell where that
// answers as the amend of its value: drawn containers of every kind,
// indexes present, new, out of range and of the wrong kind, verbs and
// values of every kind, the answer used or not; each statement's answer,
// the global's bytes after it and its value at the end, held once and
// held twice, against the amend of the value (the oracle's route).
TEST_F(IdxKey, SelfAmendAnswersAsTheValue) {
  const char *boxes[] = {
      "1 2 3", "1 2 3i", "1.5 2.5 3.5", "`a`b`c", "\"abc\"", "101b", "2000.01.01 2000.01.02 2000.01.03", "!3",
      "1 2 3h", "0x010203", "(1;`a;\"bc\")", "(1 2;3 4;5 6)", "(1 2;`a`b;(1;2))", "()", "`a`b`c!1 2 3",
      "`a`b`c!(1;`x;2.5)", "1 2 3!4 5 6", "1.5 2.5!3 4", "`s#(1 3 5)!10 30 50", "`a`b!(1 2;3 4)",
      "`a`b!(`p`q!1 2;`p`q!3 4)", "`a`b`c!([]p:1 2 3f;q:4 5 6)", "([s:`a`b`c]p:1 2 3f;q:4 5 6)",
      "([s:`a`b;n:1 2]p:1 2f;q:3 4)", "([s:(\"ab\";\"cd\")]q:3 4)", "([k:!3]v:1 2 3)", "([k:1 2 3]q:1 2 3i)",
      "([]p:1 2 3f;q:4 5 6)", "([]a:1 2;b:`x`y)", "(\"ab\";\"cd\")!1 2", "`a`b!(([]p:1 2);3)"};
  const char *ixs[] = {"0", "1", "2", "5", "-1", "`a", "`b", "`d", "`p", "`q", "`s", "1.5", "3", "0 1", "1 1",
                       "`a`b", "`a`d", "(`a;`q)", "(`b;`p)", "(0;`q)", "(`q;1)", "(1;0)", "\"ab\"", "(\"ab\";`q)",
                       "(`a;1)", "((`a;1);`q)", "((`c;3);`p)", "::", "()", "(::;`q)", "(`q;::)", "0 2", "(0 1;`q)",
                       ",`a", ",0", "(`a;`p)", "1 3", "2i", "4h", "\"c\""};
  const char *fs[] = {":", ":", "+", "-", "*", ",", "|", "&", "=", "%", "{x+y}"};
  const char *f3[] = {"-:", "#:", "~:", ",:", "{x}"};
  const char *ys[] = {"1", "1.5", "`z", "\"c\"", "1 2", "(1;2)", "`p`q!(1.5;7)", "(,`q)!,1", "5000000000", "2h",
                      "()", "0N", "([]p:,1f;q:,1)", "1 2 3", "0b", "2000.01.05", "(,`p)!,2.5", "`q`p!(1;`x)"};
  std::mt19937 g(117);
  auto pick = [&](int n) { return (int)(g() % (unsigned)n); };
  auto any = [&](auto &a) { return std::string(a[pick((int)(sizeof a / sizeof *a))]); };
  for (int run = 0; run < 500; run++) {
    std::string init = any(boxes);
    std::vector<std::string> ss;
    for (int st = 0; st < 8; st++) {
      std::string i = any(ixs), y = any(ys), lhs = pick(2) ? "x:" : "x::";
      if (!pick(5)) lhs = "r:" + lhs;
      switch (pick(3)) {
        case 0: ss.push_back(lhs + "@[x;" + i + ";" + any(fs) + ";" + y + "]"); break;
        case 1: ss.push_back(lhs + ".[x;" + i + ";" + any(fs) + ";" + y + "]"); break;
        default: ss.push_back(lhs + ".[x;" + i + ";" + any(f3) + "]"); break;
      }
    }
    std::vector<std::string> h = glob(init, ss, TWICE_COPY);
    for (int held : {ONCE, TWICE}) EXPECT_EQ(odiff(glob(init, ss, held), h, ss, held), "") << init;
  }
}

// An update of many rows or keys, of new keys by an operator, of narrow
// and range columns: drawn containers (a table, keyed tables of one and
// two key columns, a dict, a dict of rows, a step dict), indexes (one
// row or key, several with repeats, a table of keys, new keys, new and
// present mixed, `::`), functions (`:`, dyadic verbs, a lambda, a
// projection), right sides (an atom, a vector, a row dict, a table) and
// holders (once, twice): each statement's answer, the global's bytes
// after it and its value at the end, against the copying routes alone.
// Where the statement is the same as one statement per row or key in
// turn, its value must be theirs too.
TEST_F(IdxKey, ManyRowsAndNewKeysAnswerAsTheCopy) {
  struct Box {
    const char *init;
    bool cols;                    // a table's columns are there to name
    std::vector<std::string> ix;  // one, several, repeated, new, mixed
  };
  const std::vector<std::string> rows = {"0", "0 2", "2 2", "(1;3)", "3 0 3", "::", "0 1 2 3"};
  const std::vector<std::string> sks = {"`a", "`a`c", "`c`c", "`e", "`a`e", "`e`e", "(`b;`d)",
                                        "([]s:`a`c)", "([]s:`c`c)", "([]s:`e`a)", "([]s:,`b)", "::"};
  const Box bs[] = {
      {"([]s:`a`b`c`d;q:1 2 3 4;v:1 2 3 4f)", true, rows},
      {"([]q:1 2 3 4i;v:1 2 3 4f)", true, rows},
      {"([]q:0x01020304;v:1 2 3 4h)", true, rows},
      {"([]q:1+!4;v:4#0)", true, rows},
      {"([]q:4#0N;v:(1;2.5;`a;3))", true, rows},
      {"([s:`a`b`c`d]q:1 2 3 4;v:1 2 3 4f)", true, sks},
      {"([s:`a`b`c`d]q:1 2 3 4i;v:0x01020304)", true, sks},
      {"([s:`a`b`c`d]q:1+!4;v:4#0)", true, sks},
      {"([s:`a`b`c`d;n:1 2 3 4]q:1 2 3 4;v:1 2 3 4f)", true,
       {"(`a;1)", "(`e;5)", "((`a;1);(`c;3))", "((`a;1);(`e;5))", "([]s:`a`e;n:1 5)", "([]s:`e`a`e;n:5 1 5)",
        "([]s:`e`e`f;n:5 6 5)", "([]s:`a`f`a;n:1 1 1)"}},
      // new keys among present ones, repeated, at one and two key columns
      {"([s:`a`b`c`d]q:1 2 3 4;v:1 2 3 4f)", true, {"([]s:`e`a`e)", "([]s:`f`e`f`e)", "([]s:`c`e`a`f`e)"}},
      {"([s:`a`b`c`d]q:1 2 3 4i;v:0x01020304)", true, {"([]s:`e`a`e)", "([]s:`f`e`f`e)", "([]s:`e`b`a`f`e)"}},
      {"([s:`a`b`c`d;n:1 2 3 4i]q:1 2 3 4;v:1 2 3 4f)", true,
       {"([]s:`a`e;n:1 5i)", "([]s:`e`a`e;n:5 1 5i)", "([]s:`e`f;n:5 5i)"}},
      {"([s:0 1 2 3]q:1 2 3 4;v:`a`b`c`d)", true, {"([]s:0 5 0)", "([]s:5 1 5 6)", "([]s:5000000000 1)"}},
      {"`a`b`c`d!([]q:1 2 3 4;v:1 2 3 4f)", true, {"`e`a`e", "`f`e`f`e", "`c`e`a`f`e", ",`e", "`e`e"}},
      {"10 20 30 40!([]q:1 2 3 4h;v:1 2 3 4f)", true, {"50 10 50", "60 50 60", "10 20"}},
      {"`a`b`c`d!([]q:1 2 3 4;v:1 2 3 4f)", true, sks},
      {"`a`b`c`d!1 2 3 4", false, sks},
      {"`a`b`c`d!1 2 3 4i", false, sks},
      {"`a`b`c`d!0x01020304", false, sks},  // narrow: widened once by an op at several keys
      {"`a`b`c`d!1 2 3 4h", false, sks},
      {"`a`b`c`d!1 2 3 4f", false, sks},
      {"`a`b`c`d!1.5 0n 2.5 -0w", false, sks},  // a null's bits as the cell route leaves them
      {"([]q:1 0N 3 4;v:0n 2 0n 4f)", true, rows},
      {"`a`b`c`d!1 2 3 5000000000", false, sks},  // stored long (small items alone are stored narrow)
      {"`a`b`c`d!0N 2 3 -5000000000", false, sks},
      {"10 20 30 40!1 2 3 4", false, {"10", "10 30", "30 30", "50", "10 50", "50 50", "60", "::"}},
      {"10 20 30 40!1 2 3 4h", false, {"10", "50", "10 50"}},
      {"10 20 30 40!1 2 3 5000000000", false, {"10", "10 30", "30 30", "10 50"}},
      // keys stored at one width met by keys at another, present and new
      {"1000 20 300000 4000!1 2 3 5000000000", false,
       {"1000 4000", "1000 50", "50 1000 50", "20 70000", "5000000000 20", "(20;300000;5000000000)", "300000 300000"}},
      {"10 20 30 40!1.5 2 3 4", false, {"10 300", "300 10 300", "70000 20", "5000000000 40"}},
      {"1.5 2.5!1 2", false, {"1.5", "3.5", "1.5 3.5", "3.5 3.5", "::"}},
      {"1.5 2.5!1 2i", false, {"3.5"}},
      {"`s#(1 3 5 7)!10 30 50 70", false, {"1", "1 5", "3 3", "4", "1 4"}},
      // new keys repeated among present ones
      {"`a`b`c`d!1 2 3 5000000000", false, {"`e`a`e", "`a`e`f`e`a", "`e`f", "`f`e`f`e"}},
      {"10 20 30 40!1.5 2 3 4", false, {"50 10 50 60", "60 60", "10 60 20 50 60"}},
  };
  const char *fs[] = {":", "+", "-", "*", "|", "{x+y}", "{[a;b;c]a*b}[;;2]"};
  const char *ys[] = {"1", "1.5", "1 2", "`z", "5000000000", "`q`v!(1;1.0)", "(,`q)!,2", "([]q:1 2;v:1 2f)", "0N", "2h"};
  std::mt19937 g(119);
  auto pick = [&](int n) { return (int)(g() % (unsigned)n); };
  for (int run = 0; run < 1500; run++) {
    const Box &b = bs[pick(sizeof bs / sizeof *bs)];
    std::vector<std::string> ss;
    for (int st = 0; st < 6; st++) {
      std::string i = b.ix[pick((int)b.ix.size())], f = fs[pick(7)], y = ys[pick(10)];
      // A function other than a verb that fails leaves the value as it
      // was, where the copying route may leave a range column a vector
      // (of the same items): numbers only, which it takes.
      const int num[] = {0, 1, 4, 8, 9};
      if (f.size() > 1) y = ys[num[pick(5)]];
      std::string c = b.cols && pick(3) ? (pick(3) ? "`q" : "`q`v") : "";
      std::string path = c.empty() ? "(,(" + i + "))" : "(" + i + ";" + c + ")";
      switch (pick(f.size() == 1 ? 5 : 3)) {
        case 0: ss.push_back(".[`x;" + path + ";" + f + ";" + y + "]"); break;
        case 1: ss.push_back("@[`x;" + i + ";" + f + ";" + y + "]"); break;
        case 2: ss.push_back("x:.[x;" + path + ";" + f + ";" + y + "]"); break;
        default: ss.push_back("x[" + i + (c.empty() ? "" : ";" + c) + "]" + (f == ":" ? "" : f) + ":" + y); break;
      }
    }
    std::vector<std::string> h = glob(b.init, ss, TWICE_COPY);
    for (int held : {ONCE, TWICE}) EXPECT_EQ(odiff(glob(b.init, ss, held), h, ss, held), "") << b.init;
  }
  // Several columns named at row 0, which the copying route rebuilds its
  // columns' widths from, by every function and right side, on every
  // container with columns.
  for (const Box &b : bs) {
    if (!b.cols) continue;
    std::string in = b.init, r0 = !in.rfind("([]", 0) ? "0" : in[0] == '(' ? "([]s:,`a)" : "`a";
    if (std::string(b.init).find("n:") != std::string::npos) continue;
    for (const char *f : fs)
      for (const char *y : ys) {
        std::vector<std::string> ss;
        for (const char *i : {r0.c_str(), "::"}) {
          std::string fn = f;
          ss.push_back(".[`x;(" + std::string(i) + ";`q`v);" + fn + ";" + y + "]");
          if (fn.size() == 1) ss.push_back("x[" + std::string(i) + ";`v`q]" + (fn == ":" ? "" : fn) + ":" + y);
        }
        std::vector<std::string> h = glob(b.init, ss, TWICE_COPY);
        for (int held : {ONCE, TWICE}) EXPECT_EQ(odiff(glob(b.init, ss, held), h, ss, held), "") << b.init;
      }
  }
  // General-list columns, and the statements that make one (a float into
  // an int or long column beside a float or symbol column): by the cell
  // route where the rows route would leave the same bytes.
  const Box gs[] = {
      {"([]s:`a`b`c`d;q:4#0;v:4#0f)", true, rows},
      {"([]s:`a`b`c`d;q:(1;2.5;3;4);v:4#0f)", true, rows},
      {"([]s:`a`b`c`d;q:4#5000000000;v:4#0f)", true, rows},
      {"([s:`a`b`c`d]q:4#0;v:4#0f)", true, sks},
      {"([s:`a`b`c`d]q:(1;2.5;`x;4);v:4#0f)", true, sks},
      {"`a`b`c`d!([]q:4#0;v:4#0f)", true, sks},
      {"`a`b`c`d!([]q:(0;1.5;2;3);v:1 2 3 4f;w:4#`z)", true, sks},
  };
  const char *gy[] = {"(1;1.0)", "(1.0;1)", "1", "1.5", "`z", "(2;`z)", "`q`v!(1;1.0)", "5000000000", "0N",
                      "(,`q)!,1.5", "(,`q)!,2"};
  const char *gf[] = {":", "+", "-", "*", "=", "|"};
  std::mt19937 g3(1192);
  auto pk3 = [&](int n) { return (int)(g3() % (unsigned)n); };
  for (int run = 0; run < 800; run++) {
    const Box &b = gs[pk3(sizeof gs / sizeof *gs)];
    std::vector<std::string> ss;
    for (int st = 0; st < 6; st++) {
      std::string i = b.ix[pk3((int)b.ix.size())], f = gf[pk3(6)], y = gy[pk3(11)];
      std::string c = pk3(4) ? (pk3(2) ? "`q" : "`q`v") : "";
      std::string path = c.empty() ? "(,(" + i + "))" : "(" + i + ";" + c + ")";
      switch (pk3(4)) {
        case 0: ss.push_back(".[`x;" + path + ";" + f + ";" + y + "]"); break;
        case 1: ss.push_back("x:.[x;" + path + ";" + f + ";" + y + "]"); break;
        case 2: ss.push_back("@[`x;" + i + ";" + f + ";" + y + "]"); break;
        default: ss.push_back("x[" + i + (c.empty() ? "" : ";" + c) + "]" + (f == ":" ? "" : f) + ":" + y); break;
      }
    }
    std::vector<std::string> h = glob(b.init, ss, TWICE_COPY);
    for (int held : {ONCE, TWICE}) EXPECT_EQ(odiff(glob(b.init, ss, held), h, ss, held), "") << b.init;
  }
  // A general column whose items become all of one kind is a vector again
  // (int, or long where a long atom is first or one needs 64 bits; floats;
  // symbols), and one of integers of two widths before another kind.
  const std::vector<std::vector<std::string>> sqs = {
      {"x[(0;2);`q`v]+:(1;1.0)", "x[0 1 2 3;`q]:2"},
      {"x[(0;2);`q`v]+:(1;1.0)", "x[2 0;`q]:(5000000000;1)"},
      {"x[(0;2);`q`v]+:(1;1.0)", "x[0 2;`q]:(2;(1 5000000000)0)"},
      {"x[(0;2);`q`v]+:(1;1.0)", "x[0 2;`q]:((1 5000000000)0;2)"},
      {"x[(0;2);`q`v]+:(1;1.0)", "x[0 2;`q]:(0N;2)"},
      {"x[(1;3);`q`v]+:(1.5;2)", "x[0 1 2 3;`q]:`a`b`c`d", "x[1 2;`q]:(1;2.5)", "x[0 1 2 3;`q]-:0.5"},
      {"x[(1;3);`q`v]+:(1.5;2)", "x[0 2;`q]:0.5", "x[0 1 2 3;`q]*:2"},
  };
  for (const char *init : {"([]s:`a`b`c`d;q:4#0;v:4#0f)", "([]s:`a`b`c`d;q:4#5000000000;v:4#0f)"})
    for (const std::vector<std::string> &ss : sqs) {
      std::vector<std::string> h = glob(init, ss, TWICE_COPY);
      for (int held : {ONCE, TWICE}) EXPECT_EQ(odiff(glob(init, ss, held), h, ss, held), "") << init;
    }
  // Every row or key (::) by each form, on every container, each from the
  // container as built and then all in turn: the stores and ops the draws
  // above may miss.
  const std::vector<std::string> alls = {
      "x[::]+:1", "x[::]-:0N", "x[::]*:1.5", "x[::]:`q`v!(1;1.0)", "@[`x;::;:;`q`v!(1;2.5)]", "x[::;`q]:5",
      "x[::;`q]+:5000000000", ".[`x;(::;`v);|;2]", "x[::;`v]:`z", "x[::]|:2h", "x[::;`q]-:1.5", "@[`x;::;+;1]",
      "x[::]:7", "x[::;`w]+:1"};
  for (const Box &b : bs)
    for (size_t j = 0; j <= alls.size(); j++) {
      std::vector<std::string> ss = j < alls.size() ? std::vector<std::string>{alls[j]} : alls;
      std::vector<std::string> h = glob(b.init, ss, TWICE_COPY);
      for (int held : {ONCE, TWICE}) EXPECT_EQ(odiff(glob(b.init, ss, held), h, ss, held), "") << b.init;
    }
  // Row 0 written beside new keys: the widths its cells give, before or
  // after a new key's null row, as the copying routes leave them.
  const std::pair<const char *, std::vector<std::string>> r0s[] = {
      {"([s:`a`b`c`d]q:1 2 3 4;v:1 2 3 4f)",
       {"x[([]s:`e`a`e);`q]:2h", "x[([]s:`a`e);`q]:5", ".[`x;(([]s:`e`a);`q);|;1]", "x[([]s:`a`e)]:([]q:1 2;v:1 2f)"}},
      {"`a`b`c`d!([]q:1 2 3 4;v:1 2 3 4f)",
       {"x[`e`a`e;`q]:2h", "x[`a`e;`q]:1", "x:.[x;(`c`e`a`f`e;`q);|;1]", "x[`e`a;`q]|:2h", "x[`a`e]:([]q:1 2;v:1 2f)"}},
  };
  for (auto &[init, ss] : r0s)
    for (const std::string &s : ss) {
      std::vector<std::string> one{s};
      std::vector<std::string> h = glob(init, one, TWICE_COPY);
      for (int held : {ONCE, TWICE}) EXPECT_EQ(odiff(glob(init, one, held), h, one, held), "") << init;
    }
  // A function other than a verb over several rows or keys: what it is
  // given at each call and in what order (L), its answer stored or
  // refused (another type or shape), its failure, as by the copying
  // routes.  Functions that fail are drawn only where no range column is
  // (its failure there is checked below on its own).
  const char *f2[] = {"{[a;b]L,:,(a;b);a+b}", "{[a;b]L,:,(a;b);a}", "{[a;b]L,:,(a;b);b}",
                      "{[a;b]L,:,(a;b);a,b}", "{[a;b]L,:,(a;b);`z}", "{[a;b]L,:,(a;b);a*2}"};
  const char *f1[] = {"{L,:,x;x*2}", "{L,:,x;x}", "{L,:,x;`z}"};
  const char *y2[] = {"1", "1.5", "1 2", "0N", "2h", "(1;2.5)", "1 2 3"};
  std::mt19937 g2(1191);
  auto pk2 = [&](int n) { return (int)(g2() % (unsigned)n); };
  for (int run = 0; run < 600; run++) {
    const Box &b = bs[pk2(sizeof bs / sizeof *bs)];
    bool rng = std::string(b.init).find("1+!4") != std::string::npos;
    std::vector<std::string> ss;
    for (int st = 0; st < 6; st++) {
      std::string i = b.ix[pk2((int)b.ix.size())], y = y2[pk2(7)], f = f2[pk2(6)], g1 = f1[pk2(3)];
      if (rng && (f.find("a+b") != std::string::npos || f.find("a*2") != std::string::npos)) f = f2[1];
      std::string c = b.cols && pk2(2) ? "`q" : "";
      std::string path = c.empty() ? "(,(" + i + "))" : "(" + i + ";" + c + ")";
      // a table's cell by column then row
      if (!c.empty() && !strncmp(b.init, "([]", 3) && pk2(2)) path = "(" + c + ";" + i + ")";
      switch (pk2(8)) {
        case 0: ss.push_back("L:();@[`x;" + i + ";" + f + ";" + y + "]"); break;
        case 1: ss.push_back("L:();.[`x;" + path + ";" + f + ";" + y + "]"); break;
        case 2: ss.push_back("L:();x:@[x;" + i + ";" + f + ";" + y + "]"); break;
        case 3: ss.push_back("L:();x:.[x;" + path + ";" + f + ";" + y + "]"); break;
        // a function of one argument, by name and by value
        case 4: ss.push_back("L:();@[`x;" + i + ";" + g1 + "]"); break;
        case 5: ss.push_back("L:();x:.[x;" + path + ";" + g1 + "]"); break;
        case 6: ss.push_back("L:();x:@[x;" + i + ";" + g1 + "]"); break;
        default: ss.push_back("L:();.[`x;" + path + ";" + g1 + "]"); break;
      }
    }
    std::vector<std::string> h = glob(b.init, ss, TWICE_COPY, "(`ser x;L)");
    for (int held : {ONCE, TWICE})
      EXPECT_EQ(odiff(glob(b.init, ss, held, "(`ser x;L)"), h, ss, held), "") << b.init;
  }
  // Several rows or keys in one statement, as one statement each in turn
  // (repeats too): an op with an atom meets each row's value as the one
  // before left it.
  KeepGlobals kg;
  for (const Box &b : bs)
    for (const std::string &i : b.ix) {
      V iv = evn(i.c_str(), nullptr, 0);
      ASSERT_TRUE(iv) << i;
      // a keyed table's keys: a table of them, one statement a row dict
      bool kt = b.init[1] == '[', tk = tp(iv) == tTABLE;
      bool many = kt ? tk : tp(iv) >= tBOOL && tp(iv) <= tTSPAN && tp(iv) != tCHR;
      J n = many ? _n(iv) : 0;
      mr(iv);
      // a step dict refuses new keys its own way; a keyed table reads a
      // vector as the parts of one key
      // (bytes at a new key of a keyed table meet a null whose arithmetic
      // the rows keep their own way, at one key and at several)
      if (!many || b.init[1] == 's' || (kt && strstr(b.init, "0x"))) continue;
      for (const char *f : {"", "+", "-", "|"})
        for (const char *y : {"1", "1.5", "7"})
          for (const char *c : {"", ";`q"}) {
            // a plain store of an atom over whole rows keeps it whole at
            // several rows, where one row spreads it over the columns
            if ((*c && !b.cols) || (!*f && !*c && b.cols)) continue;
            std::string all = "x:" + std::string(b.init) + ";x[" + i + c + "]" + f + ":" + y + ";x";
            std::string one = "x:" + std::string(b.init) + ";";
            for (J j = 0; j < n; j++) one += "x[(" + i + ")" + std::to_string(j) + c + "]" + f + ":" + y + ";";
            EXPECT_EQ(k(all), k(one + "x")) << all;
          }
    }
  k("x:0");
}

// Several keys or rows, present and new, repeated, with row 0 among them,
// by every form (a verb, a function of one or two arguments, a column or
// several named or none, deletes between) on keyed tables of one and two
// key columns, dicts of rows and tables whose columns are of several
// kinds, general ones too: each statement's answer, the bytes after it,
// the calls made and keys read through the index, against the copying
// route, held once and twice, and on a local.
TEST_F(IdxKey, SeveralKeysByEveryFormAnswerAsTheCopy) {
  // A verb's integer answer of another width than the item it met, into a
  // general column (a long atom met by an int one answers int), and row 0
  // written beside a general column holding a 64-bit long there: the rows
  // route keeps the column's widths, and widens the int columns.
  const Case fx[] = {
      {"`a`b`c`d!([]q:1 2 3 4;v:1 2 3 4f)", {"x:.[x;(`e`f;`q);:;(1;1.0)]", "x[`c`b]+:`q`v!(1;1.0)"}},
      {"10 20 30 40!([]q:1 2 3 4;v:1 2 3 4f)", {"x:.[x;(50 60;`q);:;(1;1.0)]", "x:@[x;30 10;+;`q`v!(1;1.0)]"}},
      {"10 20 30 40!([]q:1 2 3 4;v:1 2 3 4f)", {"x[60 60;`v]|:-1i", "x:@[x;10 20;-;`q`v!(1;1.0)]"}},
      {"([]q:1 2 3 4i;v:1 2 3 4f;c:\"abcd\")", {".[`x;(2 3 0;`v);:;5000000000]", ".[`x;(,(0 3 0));|;\"x\"]"}},
      {"([]q:(0N;1;2;3);v:(1;2;3;4.5);t:09:30 09:31 09:32 09:33)", {"@[`x;1 0 3;-;1]", ".[`x;(,(,0));+;,7]"}},
      // general columns beside integer ones alone: row 0 one vector
      {"([]q:4#5000000000;v:(1;2.5;`x;4);w:1 2 3 4i)", {"x:.[x;(`q;0 1);+;(2;1.5)]", ".[`x;(1 2 3 0;`w);:;7 8 9 10]"}},
      {"([]q:(5000000000;1.5;2;3);v:(1;2.5;`x;4);w:1 2 3 4i)", {".[`x;(1 2 3 0;`w);:;7 8 9 10]"}},
  };
  for (const Case &c : fx) {
    std::vector<std::string> h = glob(c.init, c.ss, TWICE_COPY);
    for (int held : {ONCE, TWICE}) EXPECT_EQ(odiff(glob(c.init, c.ss, held), h, c.ss, held), "") << c.init;
  }
  struct Box {
    const char *init;
    int kind;  // 0 keyed by s, 1 keyed by s,n, 2 dict of rows, 3 table
    std::vector<std::string> cols;
  };
  const Box bs[] = {
      {"([s:`a`b`c`d]q:1 2 3 4;v:1 2 3 4f;w:`p`q`r`s)", 0, {"`q", "`v", "`w", "`q`v", "`v`q", "`q`w"}},
      {"([s:`a`b`c`d]q:1 2 3 4i;v:0x01020304;c:\"abcd\")", 0, {"`q", "`v", "`c", "`q`v", "`v`c"}},
      {"([s:`a`b`c`d]q:1 2 3 4;t:09:30 09:31 09:32 09:33)", 0, {"`q", "`t", "`q`t"}},
      {"([s:`a`b`c`d]q:(1;2.5;`x;4);v:1 2 3 4f)", 0, {"`q", "`v", "`q`v"}},
      {"([s:`a`b`c`d;n:1 2 3 4]q:1 2 3 4;v:1 2 3 4f)", 1, {"`q", "`v", "`q`v"}},
      {"([s:`a`b`c`d;n:1 2 3 4h]q:1 2 3 4h;v:`p`q`r`s)", 1, {"`q", "`v", "`q`v"}},
      {"`a`b`c`d!([]q:1 2 3 4;v:1 2 3 4f;w:`p`q`r`s)", 2, {"`q", "`v", "`w", "`q`v", "`w`q"}},
      {"`a`b`c`d!([]q:1 2 3 4h;v:0x01020304)", 2, {"`q", "`v", "`q`v"}},
      {"`a`b`c`d!([]q:1 2 3 4;t:09:30 09:31 09:32 09:33)", 2, {"`q", "`t", "`q`t"}},
      {"10 20 30 40!([]q:1 2 3 4;v:1 2 3 4f)", 4, {"`q", "`v", "`q`v"}},
      {"([]q:1 2 3 4;v:1 2 3 4f;w:`p`q`r`s)", 3, {"`q", "`v", "`w", "`q`v", "`v`w"}},
      {"([]q:1 2 3 4i;v:1 2 3 4f;c:\"abcd\")", 3, {"`q", "`v", "`c", "`q`v", "`q`c"}},
      {"([]q:4#5000000000;v:(1;2.5;`x;4);w:1 2 3 4i)", 3, {"`q", "`v", "`w", "`q`v", "`w`v"}},
      {"([]q:(0N;1;2;3);v:(1;2;3;4.5);t:09:30 09:31 09:32 09:33)", 3, {"`q", "`v", "`t", "`q`v", "`t`v"}},
      {"([s:`a`b`c`d]q:4#5000000000;v:(1;2;3;4.5))", 0, {"`q", "`v", "`q`v", "`v`q"}},
      {"`a`b`c`d!([]q:(5000000000;1;2;3);v:(1;2.5;3;4))", 2, {"`q", "`v", "`q`v"}},
      {"10 20 30 40!([]q:(1;2;3;4.5);v:1 2 3 4)", 4, {"`q", "`v", "`q`v"}},
      {"`a`b`c`d!([]q:1 2 3 4i;c:\"abcd\";w:(`p;1;2.5;\"z\"))", 2, {"`q", "`c", "`w", "`q`c", "`w`q"}},
      {"([s:`a`b`c`d]q:(0N;1;2;3);v:(`a;1;2;3))", 0, {"`q", "`v", "`q`v"}},
      {"([]q:(1;2;3;4);v:(1;2;3;4.5);w:(`a;`b;1;2))", 3, {"`q", "`v", "`w", "`q`w", "`w`v"}},
  };
  const char *syms = "abcdefg";
  const char *fs[] = {":", ":", "+", "-", "|", "{x+y}", "{[a;b]L,:,(a;b);a}", "{[a;b]L,:,(a;b);b}", "{L,:,x;x}",
                      "{L,:,x;x*2}", "{[a;b]L,:,(a;b);$[1<#L;'`no;b]}", "{L,:,x;$[1<#L;'`no;x]}"};
  const char *ya[] = {"1", "1.5", "`z", "5000000000", "0N", "2h", "0x0f", "\"x\"", "09:45", "0n", "-1i", "`q`v!(1;1.0)",
                      "(,`q)!,2", "(,`v)!,2.5", "`q`w!(1;`k)", "(1;1.0)", "(`z;2)"};
  std::mt19937 g(0xa119);
  auto pk = [&](int n) { return (int)(g() % (unsigned)n); };
  for (int run = 0; run < 3000; run++) {
    const Box &b = bs[pk(sizeof bs / sizeof *bs)];
    std::vector<std::string> ss;
    std::string after = "(`ser x;L";
    for (int st = 0; st < 5; st++) {
      int m = 1 + pk(4);
      std::vector<int> ks;
      for (int j = 0; j < m; j++) ks.push_back(pk(b.kind == 3 ? 4 : 7));
      if (b.kind != 3 && pk(3) == 0) ks[0] = 0;  // row 0 beside
      std::string i;
      bool one = m == 1 && pk(2);
      auto sk = [&](int j) { return std::string("`") + syms[j]; };
      if (b.kind == 0) {
        if (one) i = sk(ks[0]);
        else { i = "([]s:" + std::string(m == 1 ? "," : ""); for (int j : ks) i += sk(j); i += ")"; }
      } else if (b.kind == 1) {
        const char *sfx = strstr(b.init, "4h]") ? "h" : "";
        if (one) i = "(" + sk(ks[0]) + ";" + std::to_string(ks[0] + 1) + sfx + ")";
        else {
          i = "([]s:" + std::string(m == 1 ? "," : ""); for (int j : ks) i += sk(j);
          i += ";n:" + std::string(m == 1 ? "," : "");
          for (size_t j = 0; j < ks.size(); j++) i += (j ? " " : "") + std::to_string(ks[j] + 1);
          i += sfx; i += ")";
        }
      } else if (b.kind == 2) {
        if (one) i = sk(ks[0]);
        else { i = m == 1 ? "," : ""; for (int j : ks) i += sk(j); }
      } else if (b.kind == 4) {
        if (one) i = std::to_string(10 * (ks[0] + 1));
        else { i = m == 1 ? "," : ""; for (size_t j = 0; j < ks.size(); j++) i += (j ? " " : "") + std::to_string(10 * (ks[j] + 1)); }
      } else {
        if (one) i = std::to_string(ks[0]);
        else { i = m == 1 ? "," : ""; for (size_t j = 0; j < ks.size(); j++) i += (j ? " " : "") + std::to_string(ks[j]); }
      }
      std::string c = pk(3) ? b.cols[pk((int)b.cols.size())] : "";
      std::string f = fs[pk(12)], y = ya[pk(17)];
      if (!one && pk(3) == 0) {  // a vector or list of m values
        std::string v = m == 1 ? "," : "";
        int tk = pk(4);
        if (tk == 3) { v = "("; for (int j = 0; j < m; j++) v += std::string(j ? ";" : "") + (j % 2 ? "1.5" : "2"); v += ")"; if (m == 1) v = ",2"; }
        else for (int j = 0; j < m; j++) v += std::string(j ? " " : "") + (tk == 0 ? std::to_string(j + 7) : tk == 1 ? std::to_string(j) + ".5" : "`z" + std::to_string(j));
        y = v;
      }
      std::string path = c.empty() ? "(,(" + i + "))" : "(" + i + ";" + c + ")";
      if (b.kind == 3 && !c.empty() && pk(4) == 0) path = "(" + c + ";" + i + ")";  // a cell by column then row
      std::string pre = f.find('L') != std::string::npos ? "L:();" : "";
      if (f.find("{L") == 0) {  // a function of one argument
        switch (pk(4)) {
          case 0: ss.push_back(pre + ".[`x;" + path + ";" + f + "]"); break;
          case 1: ss.push_back(pre + "@[`x;" + i + ";" + f + "]"); break;
          case 2: ss.push_back(pre + "x:.[x;" + path + ";" + f + "]"); break;
          default: ss.push_back(pre + "x:@[x;" + i + ";" + f + "]"); break;
        }
      } else switch (pk(f.size() == 1 ? 5 : 4)) {
        case 0: ss.push_back(pre + ".[`x;" + path + ";" + f + ";" + y + "]"); break;
        case 1: ss.push_back(pre + "@[`x;" + i + ";" + f + ";" + y + "]"); break;
        case 2: ss.push_back(pre + "x:.[x;" + path + ";" + f + ";" + y + "]"); break;
        case 3: ss.push_back(pre + "x:@[x;" + i + ";" + f + ";" + y + "]"); break;
        default: ss.push_back(pre + "x[" + i + (c.empty() ? "" : ";" + c) + "]" + (f == ":" ? "" : f) + ":" + y); break;
      }
      if (pk(6) == 0 && b.kind != 3) ss.push_back(b.kind == 1 ? "x:x _ (" + sk(ks[0]) + ";" + std::to_string(ks[0] + 1) + ")" : b.kind == 4 ? "x:x _ " + std::to_string(10 * (ks[0] + 1)) : "x:x _ " + sk(ks[0]));
    }
    if (b.kind == 0) after += ";x[([]s:`a`e`g`b`f)]";
    if (b.kind == 1) after += strstr(b.init, "4h]") ? ";x[([]s:`a`e`g`b;n:1 5 7 2h)]" : ";x[([]s:`a`e`g`b;n:1 5 7 2)]";
    if (b.kind == 2) after += ";x[`a`e`g`b`f]";
    if (b.kind == 4) after += ";x[10 50 70 20 60]";
    after += ")";
    std::vector<std::string> h;
    {
      KeepGlobals kg; k("L:()");
      h = glob(b.init, ss, TWICE_COPY, after);
    }
    for (int held : {ONCE, TWICE}) {
      KeepGlobals kg; k("L:()");
      EXPECT_EQ(odiff(glob(b.init, ss, held, after), h, ss, held), "") << b.init;
    }
    std::vector<std::string> ok;
    for (size_t j = 0; j < ss.size(); j++) ok.push_back(h[2 * j]);
    for (int held : {ONCE, TWICE}) {
      KeepGlobals kg; k("L:()");
      std::string want = local(b.init, ss, ok, TWICE_COPY);
      k("L:()");
      std::string got = local(b.init, ss, ok, held);
      EXPECT_EQ(got, want) << b.init << " local " << ::testing::PrintToString(ss);
    }
  }
}

// A function other than a verb that fails at one of several rows or keys
// leaves the value as it was, bytes and all (a range column stays a
// range), and fails with the copying routes' error; held once or twice.
TEST_F(IdxKey, AFunctionFailingOverSeveralRowsLeavesTheValue) {
  KeepGlobals kg;
  const char *boxes[][2] = {
      {"([]q:1+!4;v:4#0;s:`a`b`c`d)", "0 2"},
      {"([]q:1+!4;v:4#0;s:`a`b`c`d)", "1 1"},
      {"([s:`a`b`c`d]q:1+!4;v:4#0)", "([]s:`a`c)"},
      {"`a`b`c`d!([]q:1+!4;v:4#0)", "`a`c"},
  };
  const char *fs[] = {"{[a;b]a+`x}", "{[a;b]$[b~2;'`no;a]}", "{[a;b]$[L;'`no;L::1];a}"};
  for (auto &b : boxes)
    for (const char *f : fs)
      for (const char *c : {"", ";`q"})
        for (int held = 0; held < 2; held++) {
          std::string i = b[1], y = " 1 2";
          if (i[0] == '(' && *c) continue;
          std::string s = *c ? ".[`x;(" + i + c + ");" + f + ";" + y + "]" : "@[`x;" + i + ";" + f + ";" + y + "]";
          std::string want;
          {
            Gen gen(TWICE_COPY);
            k(std::string("x:") + b[0] + ";L:0");
            want = k(s);
          }
          k(std::string("x:") + b[0] + ";L:0");
          if (held) k("h:x");
          std::string before = k("(`ser x;`ser h)");
          EXPECT_EQ(k(s), want) << b[0] << ": " << s;
          EXPECT_EQ(k("(`ser x;`ser h)"), before) << b[0] << ": " << s << " failed and changed x";
        }
  k("x:h:L:0");
}

// Statements drawn from a grammar of the amend forms (by name, by value,
// op-assignment), functions of one and two arguments that record their
// calls (L), answer another kind or fail half-way, on every container
// with a general column or narrow values, with lookups between them: each
// answer, the bytes after, the calls and their order, as by the copying
// routes, held once or twice.
TEST_F(IdxKey, DrawnStatementsAnswerAsTheCopy) {
  struct Box {
    const char *init;
    bool tb, cols;                // a plain table; columns to name
    std::vector<std::string> ix;  // one, several, repeated, new
  };
  const std::vector<std::string> rows = {"0", "3", "0 2", "2 2", "3 0 3", "(1;3)"};
  const std::vector<std::string> sks = {"`a", "`d", "`a`c", "`c`c", "`e", "`a`e", "`e`e", "(`b;`d)"};
  const std::vector<std::string> tks = {"`a", "`d", "`e", "([]s:`a`c)", "([]s:`c`c)", "([]s:`e`a)"};
  const Box bs[] = {
      {"([]s:`a`b`c`d;q:(1;2.5;3;4);v:4#0f)", true, true, rows},
      {"([]s:`a`b`c`d;q:(1;`x;5000000000;0N);v:4#0f)", true, true, rows},
      {"([]q:(1;2.5;\"c\";4);v:(`a;1;2;3))", true, true, rows},
      {"([]q:1 2 3 4;v:(1;2;3;4.5);t:4#09:30)", true, true, rows},
      // a null at row 0: an op over the row gives every integer there a long
      {"([]q:0N 2 3 4;v:1 2 3 4;t:4#09:30)", true, true, rows},
      {"([s:`a`b`c`d]q:0N 2 3 4;v:1 2 3 4;f:4#1.5)", false, true, tks},
      {"`a`b`c`d!([]q:0N 2 3 4;v:(1;2;3;4.5);w:4#`z)", false, true, sks},
      {"([s:`a`b`c`d]q:(1;2.5;`x;4);v:4#0f)", false, true, tks},
      {"([s:`a`b`c`d]q:4#0;v:(1.5;2;3;0n))", false, true, tks},
      {"`a`b`c`d!([]q:(0;1.5;2;3);v:1 2 3 4f;w:4#`z)", false, true, sks},
      {"`a`b`c`d!([]q:1 2 3 5000000000;v:4#1.5)", false, true, sks},
      // int atoms in a general column beside a long column: a cell read
      // through its row is a long
      {"`a`b`c`d!([]q:1 2 3 5000000000;v:(1.5;1+0x05;(0 1)0;1.5))", false, true, sks},
      {"([s:`a`b`c`d]q:1 2 3 5000000000;v:(1.5;1+0x05;(0 1)0;1.5))", false, true, tks},
      {"([]q:1 2 3 5000000000;v:(1.5;1+0x05;(0 1)0;1.5))", true, true, rows},
      {"([]q:(0N;2;3.5);v:1 2 3;f:3#1.5)", true, true, {"0", "0 2", "::"}},
      {"`a`b`c`d!0x01020304", false, false, sks},
      {"`a`b`c`d!4#0", false, false, sks},
      {"`a`b`c`d!1 2 3 4h", false, false, sks},
      {"`a`b`c`d!1 2 3 4i", false, false, sks},
      {"`a`b`c`d!1 2 3 5000000000", false, false, sks},
      {"10 20 30 40!0x01020304", false, false, {"10", "10 30", "30 30", "50", "10 50", "300 10", "10 5000000000"}},
      {"1000 20 300000 4000!4#0", false, false, {"1000 4000", "1000 50", "20 70000", "300000 300000"}},
  };
  const char *f1[] = {"{L,:,x;x}", "{L,:,x;x*2}", "{L,:,x;`z}", "{L,:,x;1.5}", "{L,:,x;5000000000}", "{L,:,x;0N}",
                      "{L,:,x;(1;2)}", "{L,:,x;$[1<#L;'`no;x]}", "{L,:,x;$[1<#L;x+`a;x]}", "{L,:,x;2h}", "{[a]L,:,(a;x);a}", "{[a]x::5;a}", "{[a]L,:,a;x::0;'`no}", "{[a]L,:,a;@[`x;0;:;a]}", "{L,:,x;`q`v!(1;2.5)}", "{L,:,x;(`z;1)}",
                      "{L,:,`ser x;x}"};  // the bytes it is given
  const char *f2[] = {"{[a;b]L,:,(a;b);a+b}", "{[a;b]L,:,(a;b);b}", "{[a;b]L,:,(a;b);$[1<#L;'`no;b]}",
                      "{[a;b]L,:,(a;b);$[1<#L;a+`a;a]}", "+", ":", "*", "|", "="};
  const char *ys[] = {"1", "1.5", "`z", "5000000000", "0N", "2h", "(1;2.5)", "0x05", "1 2", "(`z;1)"};
  std::mt19937 g(1193);
  auto pick = [&](int n) { return (int)(g() % (unsigned)n); };
  for (int run = 0; run < 1500; run++) {
    const Box &b = bs[pick(sizeof bs / sizeof *bs)];
    std::vector<std::string> ss;
    for (int st = 0; st < 6; st++) {
      std::string i = b.ix[pick((int)b.ix.size())], y = ys[pick(10)], fa = f1[pick(sizeof f1 / sizeof *f1)], fb = f2[pick(sizeof f2 / sizeof *f2)];
      std::string c = b.cols && pick(3) ? (pick(3) ? "`q" : "`v") : "";
      std::string path = c.empty() ? "(,(" + i + "))" : "(" + i + ";" + c + ")";
      if (!c.empty() && b.tb && pick(2)) path = "(" + c + ";" + i + ")";  // a table's cell by column then row
      switch (pick(9)) {
        case 0: ss.push_back("L:();.[`x;" + path + ";" + fa + "]"); break;
        case 1: ss.push_back("L:();x:.[x;" + path + ";" + fa + "]"); break;
        case 2: ss.push_back("L:();x:@[x;" + i + ";" + fa + "]"); break;
        case 3: ss.push_back("L:();.[`x;" + path + ";" + fb + ";" + y + "]"); break;
        case 4: ss.push_back("L:();@[`x;" + i + ";" + fb + ";" + y + "]"); break;
        case 5: ss.push_back("L:();x:.[x;" + path + ";" + fb + ";" + y + "]"); break;
        case 6: ss.push_back("L:();x:@[x;" + i + ";" + fb + ";" + y + "]"); break;
        case 7: ss.push_back("x[" + i + (c.empty() ? "" : ";" + c) + "]" + (pick(2) ? "+" : "") + ":" + y); break;
        default:  // a lookup, or keys dropped: the index kept
          ss.push_back(!b.tb && !b.cols && i[0] == '`' && !pick(3) ? "x:" + i + " _ x" : "x[" + i + "]");
          break;
      }
    }
    std::vector<std::string> h = glob(b.init, ss, TWICE_COPY, "(`ser x;L)");
    for (int held : {ONCE, TWICE}) EXPECT_EQ(odiff(glob(b.init, ss, held, "(`ser x;L)"), h, ss, held), "") << b.init;
    // the same in a lambda, on its local x
    std::vector<std::string> ok(h.begin(), h.end());
    for (size_t j = 0; j < ss.size(); j++) ok[j] = h[2 * j];
    std::string l = local(b.init, ss, ok, TWICE_COPY);
    EXPECT_EQ(local(b.init, ss, ok, ONCE), l) << b.init;
    EXPECT_EQ(local(b.init, ss, ok, TWICE), l) << b.init;
  }
  k("L:0");
}

// The forms of amend on every container, given values that fail (a wrong
// type, a missing column, a wrong length) and values that succeed: a
// statement that fails leaves every global as it was (its value, bytes
// and attribute, and a second holder's), also where its answer is used;
// a statement whose answer is used answers the cells it wrote.
TEST_F(IdxKey, AFailingStatementLeavesTheGlobals) {
  KeepGlobals kg;
  struct Box {
    const char *init, *key, *nkey, *col, *ok, *row;
  };
  const Box bs[] = {
      {"([s:`a`b]v:10 20;w:1 2f)", "`a", "`c", "`v", "5", "`v`w!(1;2.5)"},
      {"([s:`a`b;m:09:30 09:31]v:10 20;w:1 2f)", "(`a;09:30)", "(`c;09:32)", "`v", "5", "`v`w!(1;2.5)"},
      {"([s:`a`b;m:09:30 09:31;n:1 2]v:10 20;w:1 2f)", "(`b;09:31;2)", "(`c;09:32;3)", "`v", "5", "`v`w!(1;2.5)"},
      {"([s:(\"ab\";\"cd\")]v:10 20;w:1 2f)", "\"ab\"", "\"ef\"", "`v", "5", "`v`w!(1;2.5)"},
      {"([k:10 20]v:10 20;w:1 2f)", "10", "30", "`v", "5", "`v`w!(1;2.5)"},
      {"([k:1.5 2.5]v:10 20;w:1 2f)", "1.5", "3.5", "`v", "5", "`v`w!(1;2.5)"},
      {"`a`b!([]v:10 20;w:1 2f)", "`a", "`c", "`v", "5", "`v`w!(1;2.5)"},
      {"1.5 2.5!([]v:10 20;w:1 2f)", "2.5", "3.5", "`v", "5", "`v`w!(1;2.5)"},
      {"([]v:10 20;w:1 2f)", "0", "", "`v", "5", "`v`w!(1;2.5)"},
      {"`a`b!10 20", "`a", "`c", "", "5", ""},
      {"`s#(1 3 5)!10 30 50", "3", "4", "", "5", ""},
      {"10 20!(1 2;3 4)", "10", "30", "", "5", ""},
  };
  // k key, n new key, c column, o a value that fits, b one that fails, r a row
  const char *forms[] = {
      "x[K;C]:B", "x[K;C]+:B", "r:x[K;C]+:B", "r:x[K;C]:B", "x[N;C]:B", "r:x[N;C]:B", "x[K;`zz]+:O",
      "x[K]:R,(1#`zz)!1#B", "x[K]+:B", "r:x[K]+:B", "x[N]:B", "r:x[N]+:O", ".[`x;(K;C);+;B]", "@[`x;K;+;B]",
      "@[`x;N;+;B]", "x:.[x;(K;C);+;B]", "x:@[x;K;+;B]", ".[{x[K;C]+:y};(0;B);{x}]", "{r:x[K;C]+:y}[0;B]",
      "x,:B", "h[K;C]+:B", "x[K;C;0]:O", "x[K;C]:O O",
      // answers used that succeed: they must not fail
      "r:x[K;C]+:O", "r:x[N;C]:O", "r:x[K]:R", "r:x[N]:R", "r:x[K]+:O",
  };
  auto sub = [](std::string f, const Box &b) {
    auto put = [&](const std::string &a, const std::string &v) {
      for (size_t p; (p = f.find(a)) != std::string::npos;) f.replace(p, a.size(), v);
    };
    if (!*b.col) {  // a plain dict: no column level
      for (const char *c : {";C]", ";C)", ";C;"}) {
        std::string t = c;
        for (size_t p; (p = f.find(t)) != std::string::npos;) f.replace(p, t.size(), t.substr(2));
      }
    }
    if (!*b.row && f.find('R') != std::string::npos) return std::string();
    if (!*b.nkey && f.find('N') != std::string::npos) return std::string();
    put("K", b.key), put("N", b.nkey), put("C", b.col), put("O", b.ok), put("B", "`bad"), put("R", b.row);
    return f;
  };
  for (const Box &b : bs)
    for (const char *f0 : forms) {
      std::string s = sub(f0, b);
      if (s.empty()) continue;
      for (int held = 0; held < 2; held++) {
        k(std::string("x:") + b.init + ";r:0");
        if (held) k("h:x");
        std::string before = k("(x;`ser x;`at x;r;`ser h)");
        V v = evn(s.c_str(), nullptr, 0);
        std::string got = zkt::ks(v ? _r(v) : 0);
        if (v) mr(v);
        std::string after = k("(x;`ser x;`at x;r;`ser h)");
        if (!v) EXPECT_EQ(after, before) << b.init << ": " << s << " failed (" << got << ") and changed the globals";
        std::string f = f0;
        bool fresh = f.find('N') != std::string::npos;
        if (f.rfind("r:", 0) || f.find('B') != std::string::npos || (fresh && b.init[0] == '`' && b.init[1] == 's'))
          continue;
        // The answer is the cell or row written: x read there again.
        EXPECT_TRUE(v) << b.init << ": " << s << " failed: " << got;
        std::string at = std::string("x[") + (fresh ? b.nkey : b.key) + "]";
        if (f.find(";C]") != std::string::npos && *b.col) at += "[" + std::string(b.col) + "]";
        if (v) EXPECT_EQ(k("r"), k(at)) << b.init << ": " << s;
      }
    }
  k("x:h:r:0");
}

// The first new key of a table keyed by a range (!n) of 2,000,000 rows:
// the key column becomes a vector of its own, and the rest costs the
// columns grown, not a row dict per row (1.1 GB resident before, for 32
// MB of columns).  Each form runs in a child (bounded in time, tied to
// this thread), whose peak resident size may grow by at most twice the
// columns' bytes over what building the table took.
TEST_F(IdxKey, ANewKeyOfARangeKeyCostsAboutTheTable) {
  const long cols = 2000000L * 16 / 1024;  // v and w, KB
  long *pg = (long *)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pg, MAP_FAILED);
  for (const char *f : {"K[n]:`v`w!(1;2.0)", "K[n;`v]:1", "@[`K;n;:;`v`w!(1;2.0)]", ".[`K;(n;`w);:;1.5]"}) {
    pg[0] = pg[1] = -1;
    fflush(stdout), fflush(stderr);
    pid_t c = zkt::kfork();
    if (!c) {
      alarm(zkt::scaled(60));
      rusage u;
      V b = evn("n:2000000;K:([k:!n]v:n#0;w:n#0f);0", nullptr, 0);
      getrusage(RUSAGE_SELF, &u);
      pg[0] = u.ru_maxrss;
      V r = b ? evn(f, nullptr, 0) : 0;
      getrusage(RUSAGE_SELF, &u);
      pg[1] = u.ru_maxrss;
      _exit(r ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(c, &st, 0), c) << f;
    EXPECT_TRUE(WIFEXITED(st) && !WEXITSTATUS(st)) << f << ": the child failed or was ended (" << st << ")";
    EXPECT_LT(pg[1] - pg[0], 2 * cols) << f << ": peak resident " << pg[0] << " KB after building, " << pg[1]
                                       << " KB after the update";
  }
  munmap(pg, 4096);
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
#ifdef __SANITIZE_ADDRESS__
  // There a scan of the keys (a delete's find) costs twenty times what it
  // does in the engine's own build beside an index's probe: the ratios
  // judge the sanitizer's instrumentation, not the routes.
  GTEST_SKIP() << "timings of the sanitized build";
#endif
  KeepGlobals kg;
  struct F {
    const char *init, *upd, *read;
    bool scan = false;  // the read without the keys' index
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
      // a key deleted (x:x _ k) from the end: found, and the rows after it
      // moved up.  A delete changes the keys, whose index then goes: the
      // next one's find scans them, and so is held to a read that scans.
      {"([s:`$$!N]p:N#0f;q:N#0);kd:(`$$!N)N-1-!400", "x:x _ kd i", "x[kd i;`q]", true},
      {"([k:!N]p:N#0f;q:N#0);kd:N-1-!400", "x:x _ kd i", "x[kd i;`q]", true},
  };
  const long m = 400;
  for (const F &f : fs)
    for (long n : {16000L, 64000L}) {
      k("N:" + std::to_string(n));
      // A read and an update cost a little each beside the loop's own
      // steps and the key's text: the bound is on both together, and a
      // busy moment near it is measured again (a copy per update, far
      // past it, is not).
      auto read = [&] {
        kxuse = !f.scan;
        double t = tm(f.init, f.read, m);
        kxuse = true;
        return t;
      };
      double rd = read(), up = tm(f.init, f.upd, m);
      for (int r = 0; r < 4 && up >= 6 * rd + m * 10e-6 && up < 30 * rd + m * 50e-6; r++)
        rd = std::min(rd, read()), up = std::min(up, tm(f.init, f.upd, m));
      EXPECT_LT(up, 6 * rd + m * 10e-6) << f.upd << " at " << n << ": " << up << " s, reads " << rd << " s";
    }
  k("x:N:i:kq:0");
}

}  // namespace
}  // namespace zk
