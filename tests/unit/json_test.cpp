// json_test.cpp: the JSON reader (js0) and writer (js1) against outside
// judges: strtod for numbers, Python's json for random values of every
// kind, a million doubles both ways, and the JSONTestSuite parsing files.
// The language cases (tests/lang/json.cases) hold the writer's exact texts.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/err.h"
#include "core/sym.h"
#include "eval/eval.h"
#include "io/io.h"
#include "list/list.h"
#include "order/order.h"
#include "vmutil.h"

#ifndef ZK_LANG_DIR
#define ZK_LANG_DIR "tests/lang"
#endif

namespace zk {
namespace {

using vmt::boot;
using zkt::bits;
using zkt::etext;

V rd(const std::string &t) { return js0(aCn(t.data(), (U)t.size())); }
V ev(const char *s) { return evn(s, nullptr, 0); }
std::string name() {
  std::string t = etext();
  return t.substr(0, t.find('\n'));
}
std::string ks(V x) {
  if (!x) return "<fail " + name() + ">";
  V s = kst(x);
  std::string r(PC(s), nx(s));
  mr(s);
  return r;
}
std::string jt(V x) {
  V s = js1(x);
  if (!s) return "<fail " + name() + ">";
  std::string r(PC(s), nx(s));
  mr(s);
  return r;
}

// Runs /usr/bin/python3 on script with the file in as argv[1]; its standard
// output, or "<no python>" when it cannot run.
std::string py(const std::string &script, const std::string &in) {
  std::string fi = tmpath("zk_json_inXXXXXX"), fs = tmpath("zk_json_pyXXXXXX");
  int a = mkstemp(fi.data()), b = mkstemp(fs.data());
  if (a < 0 || b < 0) return "<no python>";
  bool ok = write(a, in.data(), in.size()) == (ssize_t)in.size() &&
            write(b, script.data(), script.size()) == (ssize_t)script.size();
  close(a), close(b);
  std::string out;
  if (ok && access("/usr/bin/python3", X_OK) == 0) {
    std::string cmd = std::string("/usr/bin/python3 ") + fs + " " + fi;
    if (FILE *p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t k;
      while ((k = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, k);
      if (pclose(p)) out += "<python failed>";
    }
  } else out = "<no python>";
  unlink(fi.c_str()), unlink(fs.c_str());
  return out;
}

// Python's equality with every number read as a double (true and false
// are the numbers 1 and 0 to the engine).
const char *PYEQ = R"(
import json, sys
sys.setrecursionlimit(20000)
def eq(a, b):
    num = (int, float)
    if isinstance(a, num) and isinstance(b, num):
        return float(a) == float(b)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(eq(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(eq(a[k], b[k]) for k in a)
    return type(a) == type(b) and a == b
)";

// ---- reading ----

TEST(Json, ReadValues) {
  boot();
  struct C {
    const char *json, *expr;
  } cs[] = {
      {"[1,2,3]", "1.0 2.0 3.0"},
      {"{\"a\":1,\"b\":\"x\"}", "`a`b!(1.0;,\"x\")"},
      {"[true,false,null]", "(1;0;0n)"},
      {" 5 ", "5.0"},
      {"\"\\ud83d\\ude00\"", "0xf09f9880"},
      {"{\"a\":1,\"a\":2}", "`a`a!1.0 2.0"},
      {"-0", "-0.0"},
      {"[[1,2],[3],[]]", "(1.0 2.0;,3.0;())"},
      {"[\"a\",\"bc\"]", "(,\"a\";\"bc\")"},
      {"\"a\\/b\\\"\\\\\\b\\f\\n\\r\\t\"", "\"a/b\\\"\\\\\",0x080c,\"\\n\\r\\t\""},
      {"\"\\u00e9\\u0041\\u20ac\"", "0xc3a941e282ac"},
      {"\"\\ud800x\"", "0xeda08078"},                 // a lone surrogate in three bytes
      {"\"\\u0000\"", ",0x00"},
      {"\"\xc3\xa9\"", "0xc3a9"},                      // UTF-8 copied
      {"1E2", "100.0"}, {"1e+2", "100.0"}, {"25e-1", "2.5"}, {"0.5", "0.5"},
      {"1.", "1.0"}, {"01", "1.0"},                   // the lenient forms
      {"[{\"a\":1},{\"a\":2}]", "+(,`a)!,1.0 2.0"},
      {"[{\"a\":1,\"b\":true},{\"a\":2,\"b\":false}]", "+`a`b!(1.0 2.0;1 0)"},
      {"[{\"a\":1},{\"b\":2}]", "((,`a)!,1.0;(,`b)!,2.0)"},
      {"[{\"a\":1,\"b\":2},{\"a\":3}]", "(`a`b!1.0 2.0;(,`a)!,3.0)"},
      {"{\"a\":{\"b\":[]}}", "(,`a)!,(,`b)!,()"},
      // Whitespace wherever JSON allows it, as Python writes by default.
      {"[ ]", "()"},
      {"{ }", "(0#`)!()"},
      {"{\"a\": 1, \"b\": 2}", "`a`b!1.0 2.0"},
      {"\t[\n1 ,\r2 ]\n", "1.0 2.0"},
      {"{ \"a\" : [ 1 , { } ] }", "(,`a)!,(1.0;(0#`)!())"},
      // An empty object pushed onto an array stays an item.
      {"[{}]", ",(0#`)!()"},
      {"[{},{\"a\":1}]", "((0#`)!();(,`a)!,1.0)"},
      {"[{\"a\":1},{}]", "((,`a)!,1.0;(0#`)!())"},
  };
  for (auto &c : cs) {
    V want = ev(c.expr);
    ASSERT_TRUE(want) << c.expr << " " << etext();
    V got = rd(c.json);
    EXPECT_TRUE(got && mtc_(got, want)) << c.json << " gave " << ks(got ? _r(got) : 0) << " want "
                                        << ks(_r(want));
    if (got) mr(got);
    mr(want);
  }
  // A char atom is enlisted; anything else but text is refused.
  V r = js0(ac('7'));
  ASSERT_TRUE(r);
  EXPECT_EQ(tp(r), tFLTA);
  EXPECT_EQ(PF(r)[0], 7.0);
  mr(r);
  EXPECT_FALSE(js0(ai(1)));
  EXPECT_EQ(name(), "'type");
  EXPECT_FALSE(js0(aA1(aCz("1"))));
  EXPECT_EQ(name(), "'type");
}

// An array's items are pushed one by one: the records of an array that
// make a table must come out as pushing each record, read alone, does,
// whatever changes between rows (types, keys, their order and spelling,
// nesting).  Each case is a list of records; the array of them is read and
// compared with the pushes.
V pushed(const std::vector<std::string> &rs) {
  V l = _r(ce[tLIST]);
  for (auto &r : rs) {
    V v = rd(r);
    if (!v) return mr(l), (V)0;
    l = psh(l, v);
  }
  return l;
}

void rows_as_pushed(const std::vector<std::string> &rs, const char *ws) {
  std::string t = "[";
  for (size_t i = 0; i < rs.size(); i++) t += (i ? std::string(",") + ws : "") + rs[i];
  t += "]";
  V want = pushed(rs);
  ASSERT_TRUE(want) << t << " " << etext();
  V got = rd(t);
  EXPECT_TRUE(got && mtc_(got, want) && tp(got) == tp(want))
      << t << "\ngave " << ks(got ? _r(got) : 0) << "\nwant " << ks(_r(want));
  if (got) {
    // Column types too: match does not tell a float vector from a list of floats.
    if (tp(got) == tTABLE && tp(want) == tTABLE) {
      for (U j = 0; j < nx(PA(got)[1]); j++) {
        EXPECT_EQ(tp(PA(PA(got)[1])[j]), tp(PA(PA(want)[1])[j])) << t << " column " << j;
      }
    }
    mr(got);
  }
  mr(want);
}

TEST(Json, RecordsReadAsPushed) {
  boot();
  std::vector<std::vector<std::string>> cs = {
      {R"({"a":1,"b":"x"})", R"({"a":2,"b":"y"})", R"({"a":3,"b":"z"})"},
      {R"({"a":1})", R"({"a":"s"})", R"({"a":2})"},                   // float column to a list
      {R"({"a":true})", R"({"a":false})", R"({"a":2})"},              // ints, then a float
      {R"({"a":1})", R"({"a":true})", R"({"a":null})"},
      {R"({"a":null})", R"({"a":1})", R"({"a":-0})", R"({"a":1e400})"},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", R"({"a":1,"b":2})"},   // keys reordered
      {R"({"a":1,"b":2})", R"({"a":1})", R"({"a":1,"b":2})"},         // a key missing
      {R"({"a":1})", R"({"a":1,"b":2})"},                             // a key more
      {R"({"ab":1})", R"({"a":1})", R"({"abc":1})"},                  // prefixes
      {R"({"a":1})", R"({"\u0061":2})", R"({"a":3})"},                // another spelling
      {R"({"a/b":1})", R"({"a\/b":2})", R"({"a/b":3})"},              // the writer's spelling
      {R"({"é":1})", R"({"\u00e9":2})"},
      {R"({"a":1,"a":2})", R"({"a":3,"a":4})"},                       // duplicate names
      {R"({"a":[1,2]})", R"({"a":[]})", R"({"a":[{"b":1},{"b":2}]})"},
      {R"({"a":{"b":1}})", R"({"a":{"b":2}})", R"({"a":{"c":3}})"},   // objects first
      {R"({"a":{"b":1},"c":1})", R"({"a":{"b":2},"c":2})"},
      {R"({"a":{"b":1},"c":{"b":1}})", R"({"a":{"b":2},"c":{"b":2}})"},
      {R"({"a":{"b":1,"c":2},"d":1})", R"({"a":{"b":3,"c":4},"d":2})"},
      {R"({"a":{"b":1,"c":"x"},"d":[1]})", R"({"a":{"b":true,"c":2},"d":{"e":1}})"},
      {R"({"a":{"b":1,"c":2},"d":{"b":1,"c":2}})", R"({"a":{"b":3,"c":4},"d":{"b":1,"c":2}})"},
      {R"({"c":1,"a":{"b":1}})", R"({"c":2,"a":{"b":2}})", R"({"c":3,"a":5})"},
      {R"({"a":"x"})", R"({"a":""})", R"({"a":"\n\u20ac"})", R"({"a":"y"})"},
      {R"({"a":1})", R"({})", R"({"a":1})"},
      {R"({"a":1})", R"(5)", R"({"a":1})"},
      {R"({"a":1.5,"b":-2e-3,"c":123456789012345678901234})", R"({"a":0.1,"b":1E5,"c":9007199254740993})"},
  };
  for (auto &c : cs) {
    rows_as_pushed(c, "");
    rows_as_pushed(c, " \n\t");
  }
  // Random records from few keys and values: most rows continue the table.
  std::mt19937_64 g(77);
  const char *keys[] = {"\"a\"", "\"b\"", "\"c\"", "\"\\u0062\""};
  const char *vals[] = {"1", "-2.5", "true", "false", "null", "\"s\"", "\"\"", "[1]", "{\"k\":1}", "[]", "3e5"};
  for (int n = 0; n < 300; n++) {
    std::vector<std::string> rs;
    for (int i = 0, m = 2 + (int)(g() % 12); i < m; i++) {
      std::string r = "{";
      int k = 1 + (int)(g() % 3);
      bool same = g() % 8;
      for (int j = 0; j < k; j++) {
        if (j) r += g() % 16 ? "," : " , ";
        r += same ? keys[j] : keys[g() % 4];
        r += ":";
        r += vals[g() % (n % 3 ? 6 : 11)];
      }
      rs.push_back(r + "}");
    }
    rows_as_pushed(rs, n & 1 ? " " : "");
  }
}

// Text read from a file is mapped; j? grows it in place by its four zero
// bytes, the page's end or not, and reads what the text itself gives.
TEST(Json, ReadsMappedFiles) {
  boot();
  for (size_t n : {65536, 65537, 69632 - 2, 69632}) {
    std::string t = "[";
    for (int i = 0; t.size() < n; i++) t += (i ? ",{\"a\":" : "{\"a\":") + std::to_string(i) + ",\"b\":\"x\"}";
    t.resize(n - 1);
    t.back() = ' ';
    t += "]";
    // Blanks make up the length: the records stay whole.
    size_t cut = t.rfind('}', n - 2);
    t = t.substr(0, cut + 1) + std::string(n - cut - 2, ' ') + "]";
    ASSERT_EQ(t.size(), n);
    std::string f = tmpath("zk_json_mapXXXXXX");
    int fd = mkstemp(f.data());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, t.data(), n), (ssize_t)n);
    close(fd);
    V x = u1c(aCz(f.c_str()));
    ASSERT_TRUE(x) << etext();
    EXPECT_EQ(hd(x)->cls, 0) << "not mapped: " << n;
    V got = js0(x), want = rd(t);
    ASSERT_TRUE(got && want) << n << " " << etext();
    EXPECT_TRUE(mtc_(got, want)) << n;
    mr(got), mr(want);
    unlink(f.c_str());
  }
}

// The caret line of the error text: the column of "^" and the character
// above it.
void caret(int *col, char *at) {
  std::string t = etext();
  size_t c = t.rfind('^');
  ASSERT_NE(c, std::string::npos) << t;
  size_t ls = t.rfind('\n', c) + 1, ps = t.rfind('\n', ls - 2) + 1;
  *col = (int)(c - ls) - 1;  // the block opens with a blank
  *at = t[ps + (c - ls)];
}

TEST(Json, ReadFailsAtTheFault) {
  boot();
  struct C {
    std::string json;
    int col;
  } cs[] = {
      {"[1,2", 4},   {"[1] x", 4},   {std::string("123\0", 4), 3}, {"\"\\x\"", 1},
      {"\"\\U0041\"", 1}, {"\"ab\\", 3}, {"\"\\u12g4\"", 1}, {"tru", 0}, {"nul", 0},
      {"fals", 0},   {"[1,]", 3},    {"{\"a\"1}", 4},   {"{,}", 1},    {"+1", 0},
      {".5", 0},     {"1e", 2},      {"1e+", 3},        {"-", 1},      {"-x", 1},
      {"\"abc", 4},  {"[", 1},       {"", 0},           {"{\"a\":1,}", 7},
      {"\"a\tb\"", 2}, {"{\"a\":1 \"b\":2}", 7}, {"[1 2]", 3}, {"{\"a\"}", 4},
      {"{'a':1}", 1}, {"1 2", 2},    {"[1]]", 3},
      // inside the rows of a table
      {"[{\"a\":1},{\"a\":2,}]", 16}, {"[{\"a\":1},{\"a\":x}]", 14},
      {"[{\"a\":1},{\"a\":1]", 15}, {"[{\"a\":1},{\"a\":\"\\q\"}]", 15},
      {"[{\"a\":1},{\"a\":1}", 16}, {"[{\"a\":1},{\"a\":1e}]", 16},
  };
  for (auto &c : cs) {
    EXPECT_FALSE(rd(c.json)) << c.json;
    EXPECT_EQ(name(), "'parse") << c.json;
    int col;
    char at;
    caret(&col, &at);
    EXPECT_EQ(col, c.col) << c.json << "\n" << etext();
  }
}

TEST(Json, NestingStopsAtDepth1024) {
  boot();
  std::string ok = std::string(1023, '[') + "{}" + std::string(1023, ']');
  V r = rd(ok);
  ASSERT_TRUE(r) << etext();
  EXPECT_EQ(jt(r), std::string(1023, '[') + "{}" + std::string(1023, ']'));
  // The 1025th bracket is refused and shown: it is the only brace.
  std::string deep = std::string(1024, '[') + "{}" + std::string(1024, ']');
  EXPECT_FALSE(rd(deep));
  EXPECT_EQ(name(), "'parse");
  int col;
  char at;
  caret(&col, &at);
  EXPECT_EQ(at, '{');
  EXPECT_FALSE(rd(std::string(100000, '[')));
  EXPECT_EQ(name(), "'parse");
  EXPECT_FALSE(rd(std::string(100000, '{')));  // not a key: fails at once
}

TEST(Json, NumbersAgreeWithStrtod) {
  boot();
  std::vector<std::string> ts = {
      "1e999", "-1e999", "5e-324", "2e-324", "3e-324", "4.9406564584124654e-324",
      "2.2250738585072011e-308", "2.2250738585072014e-308", "1.7976931348623157e308",
      "1.7976931348623158e308", "1.7976931348623159e308", "1e0000000000000001",
      "1e00000000000000000000000002", "1e99999999999999999999", "1e-99999999999999999999",
      "0e99999999999999999999", "0.0e-99999999999999999999", "123456789012345678901234e-1000000000000000000",
      "9007199254740993", "9007199254740992.5", "18446744073709551615", "18446744073709551616",
      "0.1", "1e23", "8.98846567431158e307", "123456789012345678901e-100",
      "000000000000000000000000000000000000123.456", "-0.000000000000000000000000000000000000123",
      "1e22", "1e-22", "4503599627370497.5", "7.0e-10", "1.00000000000000011102230246251565404236316680908203125",
      "1.00000000000000011102230246251565404236316680908203124",
  };
  std::mt19937_64 g(44);
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += (char)('0' + g() % 10);
    return s;
  };
  for (int i = 0; i < 20000; i++) {
    std::string d = digits(23);
    int k = (int)(g() % 24);
    std::string s = d.substr(0, k) + "." + d.substr(k);
    if (!k) s = "0" + s;
    if (g() & 1) s += "e" + std::to_string((int)(g() % 700) - 350);
    ts.push_back(s);
    ts.push_back(std::string(30, '0') + d.substr(0, 1 + g() % 22));                       // behind 30 zeros
    ts.push_back("0." + std::string(30, '0') + d.substr(0, 1 + g() % 22) + "e" + std::to_string(g() % 340));
    ts.push_back((g() & 1 ? "-" : "") + digits(1 + g() % 19) + "e" + std::to_string((int)(g() % 60) - 30));
  }
  int bad = 0;
  for (auto &s : ts) {
    V r = rd(s);
    ASSERT_TRUE(r) << s << " " << etext();
    F want = strtod(s.c_str(), nullptr);
    if (bits(PF(r)[0]) != bits(want) && bad++ < 10) ADD_FAILURE() << s << " gave " << PF(r)[0];
    mr(r);
  }
  EXPECT_EQ(bad, 0);
}

V rdf(const char *s) { return rd(s); }

TEST(Json, FailuresLeakNothing) {
  boot();
  fails_leak_nothing(rdf, {"[1,2", "{\"a\":[1,{\"b\":\"x\"}", "[{\"a\":1},{\"a\":2},{\"a\":",
                           "\"\\x\"", "[\"ab\",\"c\\q\"]", "{\"a\":1,\"b\":2}{", "[[[[[[1,2,3]]]]]",
                           "[{\"a\":1,\"b\":2},{\"a\":1,\"c\":", "{\"x\":\"\\ud800\\", "[true,fals]",
                           "[{\"a\":1,\"b\":\"s\"},{\"a\":2,\"b\":\"t\"]",
                           "[{\"a\":\"s\",\"b\":[1]},{\"a\":\"t\",\"b\":[2,x]}]"});
  V (*wr)(const char *) = [](const char *s) -> V {
    V x = ev(s);
    return x ? js1(x) : 0;
  };
  fails_leak_nothing(wr, {"(`a;1 2)!3 4", "((1;2);`a)!3 4", "`a`b!(1;(1 2;3 4)!5 6)",
                          "+`a`b!(1 2;((`c;1 2)!3 4;5))"});
}

// ---- writing ----

// A table or dict whose parts differ in count cannot be made by the
// language (the sanitizer build stops at the constructor); one that
// reaches the writer all the same is refused, never read past its shorter
// part.  Made by hand here, past the constructors.
V raw(int t, const char *a, const char *b) {
  V r = an(2, t);
  PA(r)[0] = ev(a);
  PA(r)[1] = ev(b);
  return r;
}

TEST(Json, RaggedValuesAreRefused) {
  boot();
  V cs[] = {raw(tTABLE, "`a`b", "(1 2 3 4;!0)"), raw(tTABLE, "`a`b", "(!0;1 2 3 4)"),
            raw(tTABLE, "`a`b", "(1 2;3 4 5)"), raw(tTABLE, "`a`b`c", "(1 2;3 4)"),
            raw(tDICT, "`a`b`c", "1 2"), raw(tDICT, "+(,`k)!,1 2 3", "+(,`v)!,,4"),
            raw(tDICT, "+(,`k)!,1 2 3", "+(,`v)!,4 5 6 7")};
  for (V x : cs) {
    V s = kst(_r(x));
    std::string k(PC(s), nx(s));
    mr(s);
    EXPECT_EQ(jt(aA1(x)), "<fail 'length>") << k;
  }
}

// Random values and, beside each, the Python value JSON must give for it.
struct Gen {
  std::mt19937_64 g{4444};
  U r(U n) { return (U)(g() % n); }
  std::string hex(const std::string &s) {
    static const char *h = "0123456789abcdef";
    std::string o;
    for (unsigned char c : s) o += h[c >> 4], o += h[c & 15];
    return o;
  }
  // Valid UTF-8 with every control byte, quotes, backslashes and slashes.
  std::string text() {
    std::string s;
    for (U n = r(12), i = 0; i < n; i++) {
      switch (r(6)) {
        case 0: s += (char)r(32); break;
        case 1: s += "\"\\/\x7f"[r(4)]; break;
        case 2: s += "\xc3\xa9"; break;
        case 3: s += "\xe2\x82\xac"; break;
        case 4: s += "\xf0\x9f\x98\x80"; break;
        default: s += (char)(32 + r(95));
      }
    }
    return s;
  }
  std::string pys(const std::string &s) { return "bytes.fromhex('" + hex(s) + "').decode()"; }
  std::string pyf(F d) {
    if (!std::isfinite(d)) return "None";
    char b[64];
    snprintf(b, sizeof b, "float.fromhex('%a')", d);
    return b;
  }
  F dbl() {
    switch (r(6)) {
      case 0: return NAN;
      case 1: return r(2) ? INFINITY : -INFINITY;
      case 2: return (F)(J)(g() >> r(64));
      default: {
        UJ b = g();
        F d;
        memcpy(&d, &b, 8);
        return std::isfinite(d) ? d : 1.5;
      }
    }
  }
  J lng() {
    switch (r(5)) {
      case 0: return NJ;
      case 1: return r(2) ? WJ : -WJ;
      default: return (J)g() >> r(64);
    }
  }
  // A name without a NUL (a symbol stops at one).
  std::string nm() {
    std::string s = text();
    for (char &c : s)
      if (!c) c = 'z';
    return s;
  }
  V val(int d, std::string &p) {
    switch (d > 3 ? r(6) : r(10)) {
      case 0: {
        J v = lng();
        p += v == NJ ? "None" : std::to_string(v);
        return al(v);
      }
      case 1: {
        F v = dbl();
        p += pyf(v);
        return af(v);
      }
      case 2: {
        std::string s = text();
        p += pys(s);
        return aCn(s.data(), (U)s.size());
      }
      case 3: {
        std::string s = nm();
        I id = usn(s.data(), s.size());
        p += pys(su(id));
        return as(id);
      }
      case 4: {  // a float vector
        U n = r(6);
        V v = an(n, tFLT);
        p += "[";
        for (U i = 0; i < n; i++) p += (i ? "," : "") + pyf(PF(v)[i] = dbl());
        return p += "]", v;
      }
      case 5: {  // an int, short, byte or boolean vector
        int t = (int)(tBOOL + r(4));
        U n = r(6);
        V v = an(n, t);
        if (t == tBOOL) memset(P(v), 0, (n + 7) / 8);
        p += "[";
        for (U i = 0; i < n; i++) {
          J e = (J)g();
          if (t == tBOOL) e &= 1, P(v)[i >> 3] |= (G)(e << (i & 7));
          if (t == tBYTE) P<int8_t>(v)[i] = (int8_t)e, e = (int8_t)e;
          if (t == tSHORT) P<int16_t>(v)[i] = (int16_t)e, e = (int16_t)e;
          if (t == tINT) PI(v)[i] = (I)e, e = (I)e;
          p += (i ? "," : "") + std::to_string(e);
        }
        return p += "]", v;
      }
      case 6: {  // a general list
        U n = r(5);
        V v = n ? an(n, tLIST) : _r(ce[tLIST]);
        p += "[";
        for (U i = 0; i < n; i++) {
          if (i) p += ",";
          PA(v)[i] = val(d + 1, p);
        }
        return p += "]", v;
      }
      case 7: {  // a dict of distinct symbol keys
        U n = r(5);
        std::set<std::string> seen;
        V k = an(n, tSYM), v = n ? an(n, tLIST) : _r(ce[tLIST]);
        p += "{";
        U m = 0;
        for (U i = 0; i < n; i++) {
          std::string s = nm();
          if (!seen.insert(su(usn(s.data(), s.size()))).second) continue;
          PI(k)[m] = usn(s.data(), s.size());
          p += (m ? "," : "") + pys(su(PI(k)[m])) + ":";
          PA(v)[m++] = val(d + 1, p);
        }
        hd(k)->count = m, hd(v)->count = m;
        if (!m) mr(k), mr(v), k = _r(ce[tSYM]), v = _r(ce[tLIST]);
        return p += "}", am(k, v);
      }
      case 8: {  // a table of a long and a string column
        U n = r(4);
        V a = an(n, tLONG), b = n ? an(n, tLIST) : _r(ce[tLIST]);
        p += "[";
        for (U i = 0; i < n; i++) {
          std::string s = text();
          PL(a)[i] = lng();
          PA(b)[i] = aCn(s.data(), (U)s.size());
          p += std::string(i ? "," : "") + "{'n':" + (PL(a)[i] == NJ ? "None" : std::to_string(PL(a)[i])) +
               ",'s':" + pys(s) + "}";
        }
        p += "]";
        V nms = an(2, tSYM);
        PI(nms)[0] = us("n"), PI(nms)[1] = us("s");
        return aM(nms, aA2(a, b));
      }
      default: {  // a long-keyed dict
        U n = 1 + r(3);
        V k = an(n, tLONG), v = an(n, tLONG);
        p += "{";
        for (U i = 0; i < n; i++) {
          PL(k)[i] = (J)i * 1000 - 7, PL(v)[i] = (J)g() >> 5;
          p += (i ? "," : "") + ("'" + std::to_string(PL(k)[i]) + "':") + std::to_string(PL(v)[i]);
        }
        return p += "}", am(k, v);
      }
    }
  }
};

TEST(Json, RandomValuesAsPythonReadsThem) {
  boot();
  Gen gen;
  std::string in;
  for (int i = 0; i < 3000; i++) {
    std::string p;
    V x = gen.val(0, p);
    int jf;
    UJ n = jnx(x, &jf);
    ASSERT_FALSE(jf) << p;
    // Jx writes exactly the counted bytes, not one past them.
    std::vector<char> buf(n + 8, '\x55');
    char *s = buf.data();
    ASSERT_FALSE(Jx(x, &s));
    ASSERT_EQ((UJ)(s - buf.data()), n) << p;
    EXPECT_EQ(buf[n], '\x55');
    std::string t = jt(x);
    ASSERT_EQ(t, std::string(buf.data(), n));
    in += t + "\t" + p + "\n";
  }
  std::string out = py(std::string(PYEQ) + R"(
bad = 0
for line in open(sys.argv[1], 'rb').read().split(b'\n')[:-1]:
    t, p = line.split(b'\t', 1)
    a, b = json.loads(t.decode()), eval(p.decode())
    if not eq(a, b):
        bad += 1
        if bad < 5: print('differs:', t, p)
print('bad', bad)
)",
                       in);
  if (out == "<no python>") GTEST_SKIP() << "no /usr/bin/python3";
  EXPECT_EQ(out, "bad 0\n");
}

// A million doubles keep their bits from j to Python and from Python's
// json.dumps back through the reader (-0.0 is written 0).
TEST(Json, DoublesKeepTheirBits) {
  boot();
  std::mt19937_64 g(1e6);
  U n = 1000000;
  V x = an(n, tFLT);
  F sp[] = {5e-324, -5e-324, DBL_MAX, -DBL_MAX, DBL_MIN, 2.2250738585072009e-308, 1e-310, 0.1, 1e22,
            9007199254740993.0, 0x1p63, -0x1p63, 0x1p63 - 1024, 1e300, 123.0};
  for (U i = 0; i < n; i++) {
    F d;
    do {
      UJ b = g();
      if (i % 4 == 1) b &= 0x800FFFFFFFFFFFFFull;  // subnormals
      if (i % 4 == 2) b = bits((F)(J)(g() >> (g() % 64)));
      memcpy(&d, &b, 8);
    } while (!std::isfinite(d));
    PF(x)[i] = i < sizeof sp / sizeof *sp ? sp[i] : d;
  }
  std::string t = jt(_r(x));
  std::string want(n * 8, 0);
  for (U i = 0; i < n; i++) {
    F d = PF(x)[i] == 0 ? 0.0 : PF(x)[i];
    memcpy(&want[i * 8], &d, 8);
  }
  std::string out = py(R"(
import json, sys, struct
xs = json.loads(open(sys.argv[1], 'rb').read())
sys.stdout.buffer.write(struct.pack('<%dd' % len(xs), *[float(v) for v in xs]))
)",
                       t);
  if (out == "<no python>") GTEST_SKIP() << "no /usr/bin/python3";
  ASSERT_EQ(out.size(), want.size());
  EXPECT_TRUE(out == want) << "j to Python changed a double";
  // And back: Python's text through the reader.
  std::string dumped = py(R"(
import json, sys, struct
b = open(sys.argv[1], 'rb').read()
print(json.dumps(list(struct.unpack('<%dd' % (len(b) // 8), b))), end='')
)",
                          std::string(P<char>(x), n * 8));
  V r = rd(dumped);
  ASSERT_TRUE(r) << etext();
  ASSERT_EQ(tp(r), tFLT);
  ASSERT_EQ(nx(r), n);
  EXPECT_EQ(memcmp(P(r), P(x), n * 8), 0) << "Python to j? changed a double";
  mr(r), mr(x);
}

// ---- JSONTestSuite ----

std::string suite_dir() { return std::string(ZK_LANG_DIR) + "/../data/JSONTestSuite/test_parsing"; }

std::string slurp(const std::string &f) {
  std::ifstream in(f, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Json, Suite) {
  boot();
  std::vector<std::string> fs;
  if (DIR *d = opendir(suite_dir().c_str())) {
    while (dirent *e = readdir(d))
      if (strlen(e->d_name) > 5 && !strcmp(e->d_name + strlen(e->d_name) - 5, ".json")) fs.push_back(e->d_name);
    closedir(d);
  }
  std::sort(fs.begin(), fs.end());
  ASSERT_EQ(fs.size(), 318u);
  // Refused files the reader takes by its leniencies: leading zeros, a
  // point without digits, bytes 1 to 32 as whitespace.
  std::set<std::string> lenient = {
      "n_number_-01.json", "n_number_-2..json", "n_number_0.e1.json", "n_number_2.e+3.json",
      "n_number_2.e-3.json", "n_number_2.e3.json", "n_number_neg_int_starting_with_zero.json",
      "n_number_real_without_fractional_part.json", "n_number_with_leading_zero.json",
      "n_structure_whitespace_formfeed.json",
  };
  // Accepted files the reader refuses: a key becomes a symbol, which ends
  // at a NUL, so a key holding one is refused rather than cut (two such
  // keys would merge).
  std::set<std::string> strict = {"y_object_escaped_null_in_key.json"};
  std::string pairs;
  std::set<std::string> taken;
  for (auto &f : fs) {
    std::string t = slurp(suite_dir() + "/" + f);
    V v = rd(t);
    if (f[0] == 'y' && strict.count(f)) {
      EXPECT_FALSE(v) << f;
      EXPECT_EQ(name(), "'domain") << f;
    } else if (f[0] == 'y') {
      EXPECT_TRUE(v) << f << " refused: " << etext();
    }
    if (f[0] == 'n' && v) taken.insert(f);
    // The lenient reads have no Python value to compare with.
    if (!v || f[0] == 'n') {
      if (v) mr(v);
      continue;
    }
    std::string w = jt(v);
    pairs += f + "\t" + Gen().hex(t) + "\t" + Gen().hex(w) + "\n";
  }
  for (auto &f : taken) EXPECT_TRUE(lenient.count(f)) << f << " taken";
  // Where j's text and the file read differently in Python: infinities
  // written as null, invalid UTF-8 passed through (Python refuses j's
  // text), a key cut at its NUL.  Lone surrogates, kept in three bytes,
  // read back the same through Python's surrogatepass.
  std::set<std::string> differ = {
      "i_number_huge_exp.json", "i_number_neg_int_huge_exp.json", "i_number_pos_double_huge_exp.json",
      "i_number_real_neg_overflow.json", "i_number_real_pos_overflow.json",
      "i_string_UTF-8_invalid_sequence.json", "i_string_invalid_utf-8.json", "i_string_iso_latin_1.json",
      "i_string_lone_utf8_continuation_byte.json", "i_string_not_in_unicode_range.json",
      "i_string_overlong_sequence_2_bytes.json", "i_string_overlong_sequence_6_bytes.json",
      "i_string_overlong_sequence_6_bytes_null.json", "i_string_truncated-utf-8.json",
      "y_object_escaped_null_in_key.json",
  };
  std::string out = py(std::string(PYEQ) + R"(
for line in open(sys.argv[1], 'rb').read().split(b'\n')[:-1]:
    f, a, b = line.split(b'\t')
    try:
        same = eq(json.loads(bytes.fromhex(a.decode())), json.loads(bytes.fromhex(b.decode())))
    except Exception:
        same = False
    if not same: print(f.decode())
)",
                       pairs);
  if (out == "<no python>") GTEST_SKIP() << "no /usr/bin/python3";
  std::istringstream ls(out);
  std::string f;
  while (std::getline(ls, f)) EXPECT_TRUE(differ.count(f)) << f << " reads differently";
}

// JSON text can come from a peer: a key that would take the symbol pool's
// reserve fails 'limit (escaped or not), nothing leaks, and keys already
// interned, and local names, still go through.
TEST(Json, NewKeysKeepTheSymbolReserve) {
  boot();
  V k = rd("{\"jsonkeykept1\":1}");
  ASSERT_TRUE(k) << etext();
  mr(k);
  UJ k0 = qkeep;
  qkeep = (UJ)(sE - s1);
  EXPECT_FALSE(rd("{\"jsonkeynew1\":1}"));
  EXPECT_EQ(name(), "'limit");
  EXPECT_FALSE(rd("[{\"a\":1},{\"jsonkey\\u0041new2\":2}]"));
  EXPECT_EQ(name(), "'limit");
  V o = rd("{\"jsonkeykept1\":2}");
  EXPECT_TRUE(o) << etext();
  if (o) mr(o);
  EXPECT_EQ(us("jsonlocalname1") < 0, true);
  qkeep = k0;
}

}  // namespace
}  // namespace zk
