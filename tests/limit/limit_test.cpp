// limit_test.cpp: the joins at the item limit, which this binary lowers
// (ZK_ITEM_LIMIT, set by the build for it alone) so that a value at the
// limit is a few hundred items instead of 2^32 - 1.
//
// x,:y grows x in place when its variable alone holds it; every such route
// (a local, a global, a global from inside a lambda, the amend by name,
// the amend by name through the C interface) must answer as the verb x,y
// answers, and where the verb fails, fail with its error and leave the
// variable as it was.
#include <string>
#include <vector>

#include "../unit/testutil.h"
#include "../unit/vmutil.h"
#include "capi/capi_int.h"
#include "zelko_capi.h"

namespace zk {
namespace {

using vmt::ev;

const std::string L = std::to_string((UJ)ZK_ITEM_LIMIT);

// s with every "L" that stands alone (not inside a name) as the limit.
std::string lim(const std::string &s) {
  std::string r;
  for (size_t i = 0; i < s.size(); i++) {
    bool alone = s[i] == 'L' && (!i || !isalnum((unsigned char)s[i - 1])) &&
                 (i + 1 == s.size() || !isalnum((unsigned char)s[i + 1]));
    r += alone ? L : std::string(1, s[i]);
  }
  return r;
}

// The answer of a statement: the error's name, or the value's bytes
// (`ser: each part's stored type and width too).
std::string ans(const std::string &s) {
  V r = ev(s.c_str());
  if (!r) return vmt::ename();
  V b = ev(("`ser (" + s + ")").c_str());  // statements here are pure: run again for its bytes
  std::string t = b ? zkt::ks(b) : "<`ser failed>";
  mr(r);
  return t;
}

// What a route left: the error's name, or the bytes of g.
std::string left(V r, const std::string &err) {
  if (!r) return err;
  mr(r);
  return ans("g");
}

struct Kind {
  const char *x;                // an expression of a value at the limit (or just under)
  std::vector<const char *> ys;  // what is joined to it
};

const Kind kinds[] = {
    {"L#01b", {"1b", ",0b", "1"}},
    {"L#1 2", {"3", ",3"}},
    {"L#300 400h", {"500h", ",5h"}},
    {"L#70000 80000", {"9", ",9"}},
    {"L#5000000000", {"7", ",7"}},
    {"L#1.5", {"2.5", ",2.5"}},
    {"L#\"ab\"", {"\"c\"", ",\"c\""}},
    {"L#`a`b", {"`c", ",`c"}},
    {"L#2024.01.01", {"2024.01.02", ",2024.01.02"}},
    {"L#2024.01.01D10:00:00.000000000", {"2024.01.02D00:00:00.000000000"}},
    {"L#12:00:00.000", {"13:00:00.000"}},
    {"L#2024.01m", {"2024.02m", ",2024.02m"}},
    {"L#0D01:00:00.000000000", {"0D02:00:00.000000000"}},
    {"L#(1;\"a\")", {"2", ",`b", "(3;4)"}},
    {"(L-1)#01b", {"1b", "01b"}},  // one short: an atom fits, two do not
    {"!L", {"L", ",L"}},
    {"-9!-8!L#1 2", {"3", ",3"}},  // as an IPC peer sends it
    {"([]a:L#1;b:L#1.0)", {"`a`b!(2;3.0)", "([]a:,2;b:,3.0)"}},
    {"(`$'$!L)!L#1.0", {"(,`new)!,2.0", "(,`$\"0\")!,2.0"}},
    {"([k:`$'$!L]v:L#1.0)", {"([k:,`new]v:,2.0)", "([k:,`$\"0\"]v:,2.0)", "([k:`new`new]v:2.0 3.0)",
                             "([k:`$(,\"1\";\"new\")]v:2.0 3.0)", "([k:`$,'\"121\"]v:2.0 3.0 4.0)"}},
    {"(`$'$!L)!([]a:L#1;b:L#1.0)", {"(,`new)!([]a:,2;b:,3.0)", "(,`$\"0\")!([]a:,2;b:,3.0)"}},
};

// The routes that may join in place, each from g:x (held by g alone).
// They must answer as the verb does.
std::string route(int r, const std::string &y, const std::string &x) {
  const std::string by[] = {"g,:" + y, ".[`g;();,;" + y + "]", "{g,:x}[" + y + "]"};
  if (r < 3) {
    V v = ev(by[r].c_str());
    return left(v, v ? "" : vmt::ename());
  }
  if (r == 3) {  // the amend by name through the C interface
    zelko_value a[2] = {ev("`g"), ev(y.c_str())};
    zelko_value v = zelko_call("aj", a, 2);
    std::string err = v ? "" : zelko_last_error();
    for (zelko_value w : a) zelko_release(w);
    return left(v, err.substr(0, err.find('\n')));
  }
  // a local: its value, or the error of the join
  std::string s = "{a:" + x + ";a,:" + y + ";a}[]";
  V v = ev(s.c_str());
  if (!v) return vmt::ename();
  mr(v);
  return ans(s);
}

const char *names[] = {"g,:y", ".[`g;();,;y]", "{g,:x}[y]", "zelko_call aj", "local a,:y"};

TEST(ItemLimit, InPlaceJoinAnswersAsTheVerb) {
  if (!capi_booted) zelko_init(nullptr);
  vmt::boot();
  zkt::KeepGlobals keep;
  mr(ev("aj:{.[x;();,;y]}"));
  for (const Kind &k : kinds)
    for (const char *y0 : k.ys) {
      std::string x = lim(k.x), y = lim(y0);
      std::string verb = ans("(" + x + ")," + y), was = ans(x);
      for (int r = 0; r < 5; r++) {
        V g = ev(x.c_str());
        ASSERT_TRUE(g) << x << ": " << vmt::ename();
        zkt::setg("g", g);
        ASSERT_EQ(hd(g)->rc, 1u) << x;  // held by g alone: the in-place case
        std::string got = route(r, y, x);
        EXPECT_EQ(got, verb) << names[r] << " on g:" << k.x << " with y " << y0;
        if (verb[0] == '\'' && r < 4) {
          EXPECT_EQ(ans("g"), was) << names[r] << ": g changed, g:" << k.x << " y " << y0;
        }
        eclr();
      }
    }
}

// A join refused at the limit gives back every byte it took, on each route
// that may join in place, the variable's value included once.
TEST(ItemLimit, RefusedJoinsLeakNothing) {
  vmt::boot();
  zkt::KeepGlobals keep;
  const char *cs[][2] = {{"L#01b", "1b"}, {"L#`a`b", "`c"}, {"L#(1;\"a\")", "2"},
                         {"([]a:L#1;b:L#1.0)", "`a`b!(2;3.0)"}};
  for (auto &c : cs) {
    std::string x = lim(c[0]), y = c[1];
    zkt::setg("g", ev(x.c_str()));
    for (const std::string &s : {"g,:" + y, ".[`g;();,;" + y + "]", "{g,:x}" + y, "{a:" + x + ";a,:" + y + "}[]"})
      zkt::fails_leak_nothing(ev, {s.c_str()});
    eclr();
  }
}

// x[i],:y joins at several items: one refused at the limit after others
// were joined must leave the variable as it was, on every route to the
// item joins (one index of many positions, or of keys; a repeated
// position; the failing item first or last), whether or not another name
// holds the value too.
TEST(ItemLimit, ItemJoinsPutBackWhatTheyJoined) {
  vmt::boot();
  zkt::KeepGlobals keep;
  const char *xs[][3] = {
      // x, the indexes (failing item last, first, repeated), y
      {"(01b;L#01b;10b)", "0 2 1|1 0|0 1 0 1", "1b"},
      {"(1 2;L#1;3)", "0 2 1|1 0|2 0 1", "3"},
      {"(\"ab\";L#\"c\")", "0 1|1 0|0 0 1", "\"d\""},
      {"`a`b`c!(01b;L#01b;10b)", "`a`c`b|`b`a|`a`b`a", "1b"},
      {"`a`b!(1 2;L#1)", "`a`b|`b`a", "7"},
  };
  for (auto &c : xs) {
    std::string x = lim(c[0]), y = c[2], is = c[1];
    for (size_t at = 0; at < is.size();) {
      size_t e = is.find('|', at);
      std::string i = is.substr(at, e == std::string::npos ? e : e - at);
      at = e == std::string::npos ? is.size() : e + 1;
      const std::string ss[] = {"g[" + i + "],:" + y, "{g[" + i + "],:x}" + y, "@[`g;" + i + ";,;" + y + "]",
                                ".[`g;," + i + ";,;" + y + "]", "g[" + i + "]:g[" + i + "],\\:" + y};
      for (int held = 0; held < 2; held++)
        for (const std::string &s : ss) {
          zkt::setg("g", ev(x.c_str()));
          if (held) mr(ev("h:g"));
          std::string was = ans("g");
          EXPECT_EQ(ans(s), "'limit") << s << " on g:" << c[0];
          EXPECT_EQ(ans("g"), was) << s << " on g:" << c[0] << (held ? ", held by h too" : "");
          if (held) {
            EXPECT_EQ(ans("h"), was) << s;
          }
          zkt::fails_leak_nothing(ev, {s.c_str()});
          eclr();
        }
    }
  }
  // a local: the answer of the failure, and nothing leaked
  std::string s = "{a:" + lim("(01b;L#01b)") + ";a[0 1],:1b;a}[]";
  EXPECT_EQ(ans(s), "'limit");
  zkt::fails_leak_nothing(ev, {s.c_str()});
}

// x[i],:y at one position or key joins in place, without a copy of x: at
// the limit it fails as the verb does with the variable as it was, and one
// item short it stores what the copying amend @[x;i;,;y] gives, on every
// route (C interface included), held by g alone or by h too.
TEST(ItemLimit, JoinAtOneKeyFailsOrStoresAsTheVerb) {
  if (!capi_booted) zelko_init(nullptr);
  vmt::boot();
  zkt::KeepGlobals keep;
  const char *xs[][3] = {
      // x with n standing for the count of the long item, i, y
      {"(01b;n#01b;10b)", "1", "1b"},
      {"(1 2;n#3)", "1", "4"},
      {"(\"ab\";n#\"c\")", "1", "\"d\""},
      {"(`a;n#`b)", "1", "`c"},
      {"1 2 3!(01b;n#01b;10b)", "2", "1b"},
      {"10 20!(1 2;n#3)", "20", "4.5"},
      {"`a`b!(1 2;n#3)", "`b", "4"},
      {"`a`b!(1 2;n#3)", "`b", "(,`x)!,1"},
      {"`a`b!(\"ab\";n#\"c\")", "`b", "\"d\""},
  };
  for (auto &c : xs) {
    std::string i = c[1], y = c[2];
    const std::string ss[] = {"g[" + i + "],:" + y, "{g[" + i + "],:x}" + y, "@[`g;" + i + ";,;" + y + "]",
                              ".[`g;," + i + ";,;" + y + "]", "C"};
    for (const char *n : {"L", "L-1"})
      for (int held = 0; held < 2; held++)
        for (const std::string &s : ss) {
          std::string x = lim(std::string(c[0]).replace(std::string(c[0]).find('n'), 1, std::string("(") + n + ")"));
          zkt::setg("g", ev(x.c_str()));
          if (held) mr(ev("h:g"));
          std::string was = ans("g"), verb = ans("@[" + x + ";" + i + ";,;" + y + "]");
          std::string got;
          if (s == "C") {  // the statement through the C interface
            zelko_value v = zelko_eval_str(("g[" + i + "],:" + y).c_str());
            std::string e = v ? "" : zelko_last_error();
            if (v) zelko_release(v);
            got = e.substr(0, e.find('\n'));
          } else {
            V v = ev(s.c_str());
            got = v ? "" : vmt::ename();
            if (v) mr(v);
          }
          const char *how = held ? ", held by h too" : "";
          if (verb[0] == '\'') {
            EXPECT_EQ(got, verb) << s << " on g:" << x << how;
            EXPECT_EQ(ans("g"), was) << s << " on g:" << x << how;
            if (s != "C") zkt::fails_leak_nothing(ev, {s.c_str()});
          } else {
            EXPECT_EQ(got, "") << s << " on g:" << x << how;
            EXPECT_EQ(ans("g"), verb) << s << " on g:" << x << how;
          }
          if (held) {
            EXPECT_EQ(ans("h"), was) << s << " on g:" << x;
          }
          eclr();
        }
  }
}

// The verb fails 'limit at the lowered limit and not below it: the knob
// the tables above lean on.
TEST(ItemLimit, VerbFailsAtTheLimit) {
  vmt::boot();
  const char *cs[] = {"L#01b", "L#1 2", "L#1.5", "L#`a`b", "L#(1;\"a\")", "([]a:L#1)"};
  for (const char *c : cs) {
    std::string x = lim(c);
    EXPECT_EQ(ans("(" + x + "),1#" + x), "'limit") << c;
    EXPECT_NE(ans("(1_" + x + "),1#" + x)[0], '\'') << c;
  }
}

}  // namespace
}  // namespace zk
