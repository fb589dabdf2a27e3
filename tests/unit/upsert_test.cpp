// The batch upsert x,:y (and x,y) of a keyed table y of many rows writes
// the rows of keys present where they lie and appends the new keys, on a
// value its variable alone holds, on a copy of the top level when another
// holds it too, and for the verb.  Every route must answer as the copying
// join does (the batch route off): the value, its bytes (types and
// widths) and its attribute, or the same error; a value held elsewhere
// stays as it was.  Random books and batches of several key kinds, with
// columns of y now and then of other widths or kinds than x's.
#include <random>
#include <string>
#include <vector>

#include "list/list.h"
#include "testutil.h"

namespace zk {
namespace {

using zkt::KeepGlobals;

struct Upsert : zkt::Quiet {};

std::string k(const std::string &s) { return zkt::ks(evn(s.c_str(), nullptr, 0)); }

// The copying join alone for a scope.
struct Copying {
  bool was = upsgen;
  Copying() { upsgen = true; }
  ~Copying() { upsgen = was; }
};

// A column kind: its items' text from a small domain (so that keys meet
// and repeat), and how a list of them is written.
struct Kind {
  const char *name;
  std::string (*item)(std::mt19937 &);
  const char *sfx;   // suffix of a vector of them
  bool boxed;        // written as a general list (items in parentheses)
  const char *pre = "";  // joined first and dropped: stores small items wider
};

int pick(std::mt19937 &g, int n) { return (int)(g() % (unsigned)n); }
std::string sym(std::mt19937 &g) { return "`" + std::string(1, (char)('a' + pick(g, 12))); }
std::string num(std::mt19937 &g) { return std::to_string(pick(g, 12)); }
std::string wide(std::mt19937 &g) { return std::to_string(pick(g, 12) * 40000); }
std::string big(std::mt19937 &g) { return std::to_string(pick(g, 12) * 3000000000ll); }
std::string bit(std::mt19937 &g) { return std::to_string(pick(g, 2)); }
std::string flo(std::mt19937 &g) { return std::to_string(pick(g, 12)) + ".5"; }
std::string str(std::mt19937 &g) { return "\"s" + std::to_string(pick(g, 12)) + "\""; }
std::string chr(std::mt19937 &g) { return std::string(1, (char)('a' + pick(g, 12))); }
std::string day(std::mt19937 &g) { return "2024.01." + std::to_string(10 + pick(g, 12)); }
std::string mix(std::mt19937 &g) { return pick(g, 2) ? num(g) : str(g); }
// A range's first item: mostly among the small keys, so that its items
// meet keys present and new; now and then negative, or next to a width's
// bound, so that its new items need wider keys.
std::string from(std::mt19937 &g) {
  static const char *edge[] = {"-3", "-130", "125", "32766", "2147483646", "-2147483650", "5000000000"};
  int c = pick(g, 10);
  return c < 6 ? num(g) : c < 8 ? wide(g) : edge[pick(g, 7)];
}

const Kind kinds[] = {
    {"sym", sym, "", false},    {"long", num, "", false},  {"int", num, "i", false},  {"short", num, "h", false},
    {"wide", wide, "", false},  {"big", big, "", false},  {"bool", bit, "b", false}, {"float", flo, "", false}, {"char", chr, "", false}, {"date", day, "", false},
    {"string", str, "", true},  {"mixed", mix, "", true},  {"range", from, "", false},
    // small items stored wider than they need: the join keeps the width
    {"short16", num, "", false, "2_(300 0),"}, {"int32", num, "", false, "2_(70000 0),"}, {"long64", num, "", false, "2_(5000000000 0),"},
};
const Kind &kind(const char *n) {
  for (const Kind &c : kinds)
    if (std::string(c.name) == n) return c;
  return kinds[0];
}

// A column of m items of kind c.
std::string col(std::mt19937 &g, const Kind &c, int m) {
  if (std::string(c.name) == "range") return "(" + c.item(g) + "+!" + std::to_string(m) + ")";
  if (*c.pre) {
    Kind b = c;
    b.pre = "";
    return "(" + std::string(c.pre) + col(g, b, m) + ")";
  }
  std::string r;
  for (int i = 0; i < m; i++) {
    std::string it = c.item(g);
    if (c.boxed) r += (i ? ";" : "") + it;
    else if (c.item == chr || c.item == bit) r += it;
    else r += (i ? " " : "") + it;
  }
  if (c.boxed) return m == 1 ? "," + r : "(" + r + ")";
  if (c.item == chr) r = "\"" + r + "\"";
  return (m == 1 ? "," : "") + r + c.sfx;
}

// A keyed table of m rows: key columns of the kinds ks, value columns vs.
std::string book(std::mt19937 &g, const std::vector<const Kind *> &ks, const std::vector<const Kind *> &vs, int m) {
  std::string r = "([";
  for (size_t j = 0; j < ks.size(); j++) r += (j ? ";" : "") + std::string(1, (char)('k' + j)) + ":" + col(g, *ks[j], m);
  r += "]";
  for (size_t j = 0; j < vs.size(); j++) r += (j ? ";" : "") + std::string(1, (char)('p' + j)) + ":" + col(g, *vs[j], m);
  return r + ")";
}

// A keyed table of n rows, enough that its keys get an index: its first
// integer key column holds every other small key (or wide, or big one)
// once, the other columns a few items over and over.
std::string bigbook(std::mt19937 &g, const std::vector<const Kind *> &ks, const std::vector<const Kind *> &vs, int n) {
  std::string r = "([", ns = std::to_string(n);
  bool u = false;
  for (size_t j = 0; j < ks.size(); j++) {
    const Kind &c = *ks[j];
    std::string e = "(" + ns + "#" + col(g, c, 7) + ")";
    if (!u && (c.item == num || c.item == from || c.item == wide || c.item == big)) {
      u = true;
      std::string st = c.item == wide ? "40000" : c.item == big ? "3000000000" : "2";
      e = std::string(c.name) == "range" ? "(!" + ns + ")" : "(" + std::string(c.pre) + st + "*!" + ns + ")";
    }
    r += (j ? ";" : "") + std::string(1, (char)('k' + j)) + ":" + e;
  }
  r += "]";
  for (size_t j = 0; j < vs.size(); j++) r += (j ? ";" : "") + std::string(1, (char)('p' + j)) + ":(" + ns + "#" + col(g, *vs[j], 5) + ")";
  return r + ")";
}

// The book after the statement s by one route, as text: the error s
// gave, if any; the value, its bytes and its attribute; where the keys
// of the batches are found in it (through its index, kept or built
// again); and whether a second holder still sees x as it was.
std::string seen(const std::string &x, const std::string &s, bool z) {
  std::string a = k(s);
  return (a.find('\'') == 0 ? a + " " : "") + k("(x;`ser x;`at x)") + " find:" + k(z ? "((!x)?!y;(!x)?!z)" : "(!x)?!y") +
         " held:" + k("h~" + x);
}

// The routes compared with the copying join, for x,:y and then, given a
// z, x,:z.
std::vector<std::string> routes(const std::string &x, const std::string &y, const std::string &z = "") {
  KeepGlobals kg;
  std::vector<std::string> r;
  bool two = !z.empty();
  k("y:" + y + (two ? ";z:" + z : ""));
  std::string up = two ? "x,:y;x,:z" : "x,:y", verb = two ? "x:x,y;x:x,z" : "x:x,y";
  std::string loc = two ? "x:{[a;b;c]a,:b;a,:c;a}[" + x + ";y;z]" : "x:{[a;b]a,:b;a}[" + x + ";y]";
  {
    Copying c;
    k("x:" + x + ";h:x");
    r.push_back(seen(x, up, two));
  }
  // held once: the join in place
  k("x:" + x + ";h:" + x);
  r.push_back(seen(x, up, two));
  // held twice: the copy of the top level
  k("x:" + x + ";h:x");
  r.push_back(seen(x, up, two));
  // the verb, its left side held by x
  k("x:" + x + ";h:x");
  r.push_back(seen(x, verb, two));
  // a local
  k("x:" + x + ";h:x");
  r.push_back(seen(x, loc, two));
  k("x:h:y:z:0");
  return r;
}

TEST_F(Upsert, BatchAnswersAsTheCopyingJoin) {
  std::mt19937 g(12345);
  if (const char *s = getenv("ZK_SEED")) g.seed((unsigned)atol(s));
  // key column kinds: one column of each, two, and strings
  const std::vector<std::vector<const char *>> keysets = {
      {"sym"}, {"long"}, {"int"}, {"short"}, {"wide"}, {"big"}, {"float"}, {"char"}, {"string"}, {"mixed"}, {"sym", "long"}, {"long", "string"}, {"sym", "int", "float"}, {"date", "sym"},
      {"short16"}, {"int32"}, {"long64"}, {"sym", "int32"}, {"int32", "sym"}, {"short16", "long"}, {"sym", "long64", "int32"}, {"wide", "short16", "sym"}};
  const char *vals[] = {"long", "int", "short", "wide", "big", "bool", "float", "sym", "char", "date", "string", "mixed", "short16", "int32", "long64"};
  const int nvals = sizeof vals / sizeof *vals;
  int trials = 1500;
  if (const char *s = getenv("ZK_UPSERT_TRIALS")) trials = atoi(s);
  for (int t = 0; t < trials; t++) {
    const auto &kset = keysets[pick(g, (int)keysets.size())];
    std::vector<const Kind *> ks, vs, yks, yvs;
    for (const char *n : kset) ks.push_back(&kind(n));
    int nv = 1 + pick(g, 3);
    for (int j = 0; j < nv; j++) vs.push_back(&kind(vals[pick(g, nvals)]));
    // y's columns: mostly x's kinds, now and then another
    yks = ks, yvs = vs;
    if (!pick(g, 6)) yks[pick(g, (int)yks.size())] = &kind(vals[pick(g, nvals)]);
    if (!pick(g, 4)) yvs[pick(g, (int)yvs.size())] = &kind(vals[pick(g, nvals)]);
    // an integer key column a range now and then, on either side
    for (auto *v : {&ks, &yks})
      if (!pick(g, 4)) {
        const Kind *&c = (*v)[pick(g, (int)v->size())];
        if (c->item == num || c->item == wide || c->item == big) c = &kind("range");
      }
    // now and then a book with an index on its keys, and a second batch
    // (of the first's kinds, a range where it has one) onto the book the
    // first left
    std::string x = pick(g, 4) ? book(g, ks, vs, 1 + pick(g, 8)) : bigbook(g, ks, vs, 256 + pick(g, 200));
    std::string y = book(g, yks, yvs, 2 + pick(g, 8)), z = pick(g, 2) ? "" : book(g, yks, yvs, 2 + pick(g, 8));
    std::vector<std::string> r = routes(x, y, z);
    for (size_t i = 1; i < r.size(); i++)
      ASSERT_EQ(r[0], r[i]) << "route " << i << ": x:" << x << "; x,:" << y << (z.empty() ? "" : "; x,:" + z);
  }
}

// Fixed cases: keys present twice in y (the last row stands), new keys
// twice (once, at the first, with the last row's values), row 0, every
// key new or every key present, the names out of order, and books whose
// columns a batch would widen.
TEST_F(Upsert, FixedCases) {
  const char *cs[][2] = {
      {"([k:1 2 3]v:1 2 3;w:1.5 2 3)", "([k:2 4 4 5 2]v:10 20 30 40 50;w:1 2 3 4 5.5)"},
      {"([k:1 2 3]v:1 2 3)", "([k:1 1 1]v:7 8 9)"},
      {"([k:1 2 3]v:1 2 3)", "([k:4 5 4]v:7 8 9)"},
      {"([k:1 2 3]v:1 2 3)", "([v:7 8 9]k:1 4 5)"},
      {"([k:1 2 3]v:1 2 3)", "([k:1 4]w:7 8)"},
      {"([k:1 2 3]v:1 2 3)", "([k:1 4h]v:7 8)"},
      {"([k:1 2 3]v:1 2 3h)", "([k:1 4]v:7 80000)"},
      {"([k:1 2 3]v:1 2 3i;w:4 5 6)", "([k:1 4]v:7 8i;w:1 2)"},
      // row 0 written: a long column whose items then fit 32 bits comes
      // back int beside a column of another kind, and stays long where
      // one does not; integer columns alone stay int, or with a long one
      // are the copying join's
      {"([k:1 2]p:15000000000 7;q:`a`b)", "([k:1 3]p:7 8;q:`c`d)"},
      {"([k:1 2]p:15000000000 16000000000;q:`a`b)", "([k:1 3]p:7 8;q:`c`d)"},
      {"([k:1 2]p:15000000000 7;q:`a`b)", "([k:1 3]p:7 16000000000;q:`c`d)"},
      {"([k:1 2]p:15000000000 7;q:1 2)", "([k:1 3]p:7 8;q:3 4)"},
      {"([k:1 2]p:1 2;q:3 4)", "([k:1 3]p:5 60000;q:7 8)"},
      {"([k:1 2]p:1 2;q:01b)", "([k:1 1]p:5 6;q:10b)"},
      {"([k:`a`b]v:(1 2;3))", "([k:`a`c]v:(4;5 6))"},
      {"([k:`a`b]v:1 2)", "([k:`a`c]v:(4;`x))"},
      {"([k:`a`b;j:1 2]v:1 2)", "([k:`a`a`c;j:1 2 1]v:4 5 6)"},
      {"([k:(\"ab\";\"cd\")]v:1 2)", "([k:(\"ab\";\"xy\";\"xy\")]v:3 4 5)"},
      {"([k:!3]v:1 2 3)", "([k:1 4]v:7 8)"},
      {"([k:1 2 3]v:1 2 3)", "([k:!2]v:7 8)"},
      // a range of keys onto integer keys of every width: present (the
      // keys stay as they are), new, and beyond the keys' width
      {"([k:0 1 2 3i]v:1 2 3 4)", "([k:1+!2]v:7 8)"},
      {"([k:0 1 2 3h]v:1 2 3 4)", "([k:2+!3]v:7 8 9)"},
      {"([k:0 1 2 3h]v:1 2 3 4)", "([k:40000+!2]v:7 8)"},
      {"([s:`a`b`c;k:0 1 2i]v:1 2 3)", "([s:`b`c;k:1+!2]v:7 8)"},
      {"([s:`a`b`c;k:0 1 2i]v:1 2 3)", "([s:`b`c`d;k:1+!3]v:7 8 9)"},
      {"([s:`a`b`c;k:0 1 2]v:1 2 3)", "([s:`a`b;k:!2]v:0N 5000000000)"},
      {"([k:!5]v:1 2 3 4 5)", "([k:1 2]v:7 8)"},
      {"([k:!5]v:1 2 3 4 5)", "([k:1+!2]v:7 8)"},
      {"([k:!5;j:`a`b`c`d`e]v:1 2 3 4 5)", "([k:1 2;j:`b`c]v:7 8)"},
      {"([k:!5;j:`a`b`c`d`e]v:1 2 3 4 5)", "([k:1+!2;j:`b`c]v:7 8)"},
      {"([k:!5]v:1 2 3 4 5)", "([k:1 2h]v:7 8)"},
      // keys all present, y's stored wider than x's: no key is joined, so
      // the keys keep their width, index and all
      {"([k:0 2 4 6]v:1 2 3 4)", "([k:2_(70000 0),2 4]v:7 8)"},
      {"([k:0 2 4 6]v:1 2 3 4)", "([k:2_(70000 0),2 5]v:7 8)"},
      {"([s:`a`b`c;k:0 1 2]v:1 2 3)", "([s:`b`c;k:2_(5000000000 0),1 2]v:7 8)"},
      {"([k:2*!300]v:300#1 2)", "([k:2_(70000 0),10 6]v:7 8)"},
      {"([k:2*!300;s:300#`a`b]v:300#1 2)", "([k:2_(5000000000 0),10 6;s:`b`b]v:7 8)"},
      // keys all present, y's values stored wider than their items need:
      // the values are amended, not joined, and take the width the items
      // that stand need (of one key's rows, the last), an int at least
      {"([k:1 2 3 4]p:2_(300 0),1 2 3 4)", "([k:2 3]p:2_(5000000000 0),7 8)"},
      {"([k:1 2 3 4]p:2_(70000 0),1 2 3 4)", "([k:3 3]p:2_(5000000000 0),5000000000 1)"},
      {"([k:1 2 3 4]p:2_(70000 0),1 2 3 4)", "([k:3 3]p:2_(5000000000 0),1 5000000000)"},
      {"([k:1 2 3 4]p:1010b;q:`a`b`c`d)", "([k:3 3 2]p:2_(300 0),5000000000 1 0;q:`x`y`z)"},
      {"([k:1 2 3 4]p:1 2 3 4;q:2_(5000000000 0),1 2 3 4)", "([k:2 3]p:2_(5000000000 0),7 8;q:2_(5000000000 0),7 8)"},
      {"([k:1 2 3 4]p:1 2 3 4;q:1.5 2 3 4)", "([k:2 3]p:2_(5000000000 0),7 8;q:7 8f)"},
      {"([k:2*!300]p:300#1 2)", "([k:10 6 10]p:2_(5000000000 0),5000000000 7 8)"},
      {"(`u#`a`b)!1 2", "`a`c!3 4"},
      {"([k:0#0]v:0#0)", "([k:1 2]v:7 8)"},
      {"([k:1 2]v:1 2)", "([k:0#0]v:0#0)"},
      {"([k:1 2]v:1 2)", "([k:0#5+!3]v:0#0)"},
  };
  for (auto &c : cs) {
    std::vector<std::string> r = routes(c[0], c[1]);
    for (size_t i = 1; i < r.size(); i++) EXPECT_EQ(r[0], r[i]) << "route " << i << ": x:" << c[0] << "; x,:" << c[1];
  }
}

}  // namespace
}  // namespace zk
