// ulist_test.cpp: a general list of atoms of one type answers as the vector
// of the same atoms.  Lists like that arrive from the wire, from `-9!` and
// from item-by-item results; the verbs must not treat them as another
// kind of data.  For every verb of the monadic and dyadic tables (v1, v2,
// by their shown names) and every atom type (the items of a vector of each
// vector type), the list and its squeezed vector are given to the verb, on
// either side, against an atom of every type (a value and a null) on the
// other; the text forms of the answers, or the error texts, must agree.
//
// The differences the language keeps on purpose are listed in KEPT, each
// with its reason; nothing else may differ.
//
// A general list may also mix atoms and vectors of one type, in any
// order: a one-character string is a char atom, so ("ab";"c") is such a
// list.  Its items are cells: the verbs that take items whole (distinct,
// group, find, indexing, a dict's lookup) must answer as they do for the
// symbols that stand for those cells, and every text parser of `$` reads
// a char atom as the text of one character.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "cellsym.h"
#include "core/diag.h"
#include "core/sym.h"
#include "eval/tables.h"
#include "list/list.h"
#include "vmutil.h"

namespace zk {
namespace {

using vmt::boot, zkt::ks;

// Verbs that reach the system (files, processes, the terminal) and `::`,
// which prints its argument.
bool skip(const char *n) {
  static const char *const no[] = {"0:", "1:", "2:", "::"};
  if (!n || !*n) return true;
  for (const char *s : no)
    if (!strcmp(n, s)) return true;
  return false;
}

// A vector of type t holding three items: two values and the type's
// null, or -1 where it has none (an int 0x80000000 is a number, which as
// a count would ask for 2^31 items).
V sample(int t) {
  V x = an(3, t);
  switch (Tw[t]) {
    case 0: P(x)[0] = 1, P(x)[1] = 0, P(x)[2] = 1; break;  // booleans: no null
    case 3:
      if (t == tCHR) memcpy(P(x), "a b", 3);
      else P<int8_t>(x)[0] = 1, P<int8_t>(x)[1] = 2, P<int8_t>(x)[2] = -128;
      break;
    case 4: P<int16_t>(x)[0] = 1, P<int16_t>(x)[1] = 2, P<int16_t>(x)[2] = INT16_MIN; break;
    case 5:
      if (t == tSYM) PI(x)[0] = us("a"), PI(x)[1] = us("b"), PI(x)[2] = us("");
      else PI(x)[0] = 1, PI(x)[1] = 2, PI(x)[2] = t == tINT ? -1 : NI;
      break;
    default:
      if (t == tFLT) PF(x)[0] = 1.5, PF(x)[1] = 2.5, PF(x)[2] = __builtin_nan("");
      else PL(x)[0] = 1, PL(x)[1] = 2, PL(x)[2] = NJ;
  }
  return x;
}

// The general list of x's items as atoms.
V items(V x) {
  U n = nx(x);
  V l = an(n, tLIST);
  for (U i = 0; i < n; i++) PA(l)[i] = ii(x, i);
  return l;
}

// One shape of data: a general list of atoms of one type and the vector
// the same atoms make.
struct Pair {
  V l, v;
  int at;  // the atoms' type
};

std::vector<Pair> pairs() {
  std::vector<Pair> r;
  for (int t = tBOOL; t <= tTSPAN; t++) {
    if (t == tTABLE || t == tDICT) continue;
    V x = sample(t), l = items(x);
    mr(x);
    // Only a sample whose atoms squeeze back into its own type: integer
    // atoms squeeze to the narrowest width that holds them, so the byte
    // and short samples give the int atoms, and bool items are no bits.
    int at = tp(PA(l)[0]);
    V v = sqz(_r(l));
    if (!v || tp(v) != t) {
      mr(l);
      if (v) mr(v);
      continue;
    }
    r.push_back({l, v, at});
  }
  return r;
}

// One comparison: the verb's shown name and valence, the side the list
// stands on (0 left or alone, 1 right), the atoms' type, the other atom
// (0 for a monadic verb) and the two answers as text.
struct Case {
  const char *verb;
  int valence, side, at;
  V other;
  std::string l, v;
};

bool tmp32(int t) { return t >= tDATEA && t <= tMONTHA && t != tTSTAMPA; }
bool tmpa(int t) { return t >= tDATEA; }
bool is2(const char *a, const char *b) { return !strcmp(a, b); }
bool is(const Case &c, const char *verb, int valence) { return !strcmp(c.verb, verb) && c.valence == valence; }
int ot(const Case &c) { return c.other ? tp(c.other) : 0; }
bool lnul(V o) { return o && tp(o) == tLONGA && PL(o)[0] == NJ; }
bool tnul(V o) { return o && tmp32(tp(o)) && ip(o) == NI; }
// The text of an empty typed vector.
bool empty(const std::string &s) {
  return s == "!0" || s == "0#0n" || s == "\"\"" || s == "0#`" || s.find("$()") != std::string::npos;
}

// A family of differences: why, and which cases it takes.
struct Rule {
  const char *why;
  bool (*m)(const Case &);
};
// Kept on purpose.
const Rule KEPT[] = {
    {"the type of a general list is `A; of a vector, the letter of its items",
     [](const Case &c) { return is(c, "@", 1); }},
    {"the value of a general list applies its first item to the others; of a vector, it is the vector "
     "(and of a char vector, the value of its text)",
     [](const Case &c) { return is(c, ".", 1); }},
    {"an empty answer drawn from a general list is an empty general list: its items gave it its type, "
     "and none is left",
     [](const Case &c) { return c.l == "0#,(::)" && empty(c.v); }},
    {"two atoms compare a 32-bit temporal null as its count, -2147483648, so it is above the long null; "
     "the vector kernel widens it to the long null",
     [](const Case &c) {
       if (!(is(c, "<", 2) || is(c, ">", 2) || is(c, "=", 2))) return false;
       return (c.at == tLONGA && tnul(c.other)) || (tmp32(c.at) && lnul(c.other));
     }},
    {"a general list is filled item by item, each null item replaced by the atom as it is; a temporal "
     "vector takes the atom in its own type or refuses it, an integer one refuses a temporal atom",
     [](const Case &c) { return is(c, "^", 2) && c.side == 1 && tmpa(c.at) != tmpa(ot(c)); }},
    {"a char vector is one text; a general list of chars is a list of one-char texts",
     [](const Case &c) { return is(c, "$", 2) && c.side == 1 && c.at == tCHRA; }},
    {"a general list is searched by match, so an item of another type is merely absent; a typed vector "
     "refuses an atom of another type",
     [](const Case &c) { return is(c, "?", 2) && c.side == 0 && c.l == "3" && c.v == "'type"; }},
};

// Found by this net in verbs outside the arithmetic dispatch and left for
// a change of their own: listed, so that anything else still fails.
const Rule OPEN[] = {
    {"monadic % of a temporal list refuses; of the vector, it gives the roots of the counts",
     [](const Case &c) { return is(c, "%", 1) && tmpa(c.at); }},
    {"monadic ! of an int or symbol list refuses", [](const Case &c) { return is(c, "!", 1); }},
    {"monadic & of a list of ints gives a list of where-lists", [](const Case &c) { return is(c, "&", 1); }},
    {"monadic ~ of a symbol list refuses", [](const Case &c) { return is(c, "~", 1) && c.at == tSYMA; }},
    {"a general list as the shape of # refuses", [](const Case &c) { return is(c, "#", 2) && c.side == 0; }},
    {"an atom applied to a list fails with another error text",
     [](const Case &c) { return (is(c, "@", 2) || is(c, "cmpr", 2)) && c.side == 1; }},
};

bool any(const Rule *r, size_t n, const Case &c) {
  for (size_t i = 0; i < n; i++)
    if (r[i].m(c)) return true;
  return false;
}

// x (consumed) with every general list whose items are atoms of one type,
// at any depth (inside lists, dicts and tables), squeezed into its vector:
// the text form then shows the values, not which of the two kinds holds
// them.
V norm(V x) {
  if (!x || !heap(x)) return x;
  int t = tp(x);
  if (t != tLIST && t != tDICT && t != tTABLE) return x;
  U n = nx(x);
  V y = an(n, t);
  hd(y)->attr = hd(x)->attr;
  for (U i = 0; i < n; i++) PA(y)[i] = norm(_r(PA(x)[i]));
  mr(x);
  return t == tLIST ? sqz(y) : y;
}

// What f gives, as text; the random state is the same for every call, so
// a draw (? with a count) makes the same choice for the list and for the
// vector.
template <class Fn> std::string ans(const Rst &st, Fn f) {
  tl.pst = st;
  std::string s = ks(norm(f()));
  eclr();
  return s;
}

// The globals as they are, put back at the end of the scope: a symbol
// atom on the left of a verb names a global, which insert, amend and
// assignment forms may change.
struct Globals {
  std::vector<V> g;
  Globals() {
    for (U i = 0; i < gn; i++) g.push_back(gv[i] && heap(gv[i]) ? _r(gv[i]) : gv[i]);
  }
  ~Globals() {
    for (U i = 0; i < gn; i++) {
      V w = i < g.size() ? g[i] : 0;
      if (gv[i] != w) {
        if (gv[i]) mr(gv[i]);
        gv[i] = w && heap(w) ? _r(w) : w;
      }
    }
    for (V v : g)
      if (v) mr(v);
  }
};

TEST(UniformList, AnswersAsItsVector) {
  boot();
  Globals keep;
  std::vector<Pair> ps = pairs();
  ASSERT_GE(ps.size(), 12u);  // int (twice) long float char symbol and seven temporal types
  std::vector<V> others;  // a value and a null of every atom type
  for (const Pair &p : ps) others.push_back(_r(PA(p.l)[0])), others.push_back(_r(PA(p.l)[2]));
  const Rst st = tl.pst;
  std::string bad;
  int n = 0;
  auto put = [&](const Case &c) {
    if (c.l == c.v || any(KEPT, std::size(KEPT), c) || any(OPEN, std::size(OPEN), c)) return;
    if (n++ >= 40) return;
    V v = 0;
    for (const Pair &p : ps) v = p.at == c.at ? p.v : v;
    std::string e = c.valence == 1 ? std::string(c.verb) + " " + ks(_r(v))
                    : c.side       ? ks(_r(c.other)) + " " + c.verb + " " + ks(_r(v))
                                   : ks(_r(v)) + " " + c.verb + " " + ks(_r(c.other));
    bad += "\n  " + e + ": the list gives " + c.l + ", the vector " + c.v;
  };
  for (U s = 0; s < 32; s++) {
    if (skip(vn1[s]) || nyi1(s)) continue;
    for (const Pair &p : ps)
      put({vn1[s], 1, 0, p.at, 0, ans(st, [&] { return v1[s](_r(p.l)); }), ans(st, [&] { return v1[s](_r(p.v)); })});
  }
  for (U s = 0; s < 32; s++) {
    if (skip(vn2[s]) || nyi2(s)) continue;
    for (const Pair &p : ps)
      for (V o : others) {
        // A symbol left of the insert verb names a global to insert into:
        // not data, and its first use compiles the by-name lambda, whose
        // reading depends on the globals defined at that moment.  An
        // integer applied to a text is a handle that writes it.
        if (!strcmp(vn2[s], "ins") && tp(o) == tSYMA) continue;
        bool hdl = (tp(o) == tINTA || tp(o) == tLONGA) && (is2(vn2[s], "@") || is2(vn2[s], ".") || is2(vn2[s], "ech"));
        put({vn2[s], 2, 0, p.at, o, ans(st, [&] { return v2[s](p.l, _r(o)); }),
             ans(st, [&] { return v2[s](p.v, _r(o)); })});
        if (!hdl)
          put({vn2[s], 2, 1, p.at, o, ans(st, [&] { return v2[s](o, _r(p.l)); }),
               ans(st, [&] { return v2[s](o, _r(p.v)); })});
      }
  }
  tl.pst = st;
  for (V o : others) mr(o);
  for (Pair &p : ps) mr(p.l), mr(p.v);
  EXPECT_EQ(n, 0) << "a general list answers otherwise than its vector (the first 40):" << bad;
}

// No items on one side of an arithmetic or comparison verb: the empty
// general list answers as the empty long vector does (an int atom's
// vector), against an atom of every type on either side: both refuse with
// the same error, or both give no items (the list an empty general list,
// the vector an empty vector of its own kind).
TEST(UniformList, EmptyListAnswersAsAnEmptyVector) {
  boot();
  std::vector<Pair> ps = pairs();
  std::vector<V> others;
  for (const Pair &p : ps) others.push_back(_r(PA(p.l)[0])), others.push_back(_r(PA(p.l)[2]));
  for (Pair &p : ps) mr(p.l), mr(p.v);
  V l = _r(ce[tLIST]), v = _r(ce[tLONG]);
  const Rst st = tl.pst;
  std::string bad;
  int n = 0;
  auto put = [&](const std::string &e, const std::string &a, const std::string &b) {
    bool none = (a == "()" || a == "0#,(::)") && (b == a || empty(b));
    if (a == b || none || n++ >= 40) return;
    bad += "\n  " + e + ": the list gives " + a + ", the vector " + b;
  };
  for (const char *g : {"+", "-", "*", "%", "&", "|", "<", ">", "="}) {
    U s = 0;
    while (s < 32 && !(vn2[s] && is2(vn2[s], g))) s++;
    ASSERT_LT(s, 32u) << g;
    for (V o : others) {
      std::string t = ks(_r(o));
      put("() " + std::string(g) + " " + t, ans(st, [&] { return v2[s](l, _r(o)); }), ans(st, [&] { return v2[s](v, _r(o)); }));
      put(t + " " + g + " ()", ans(st, [&] { return v2[s](o, _r(l)); }), ans(st, [&] { return v2[s](o, _r(v)); }));
    }
  }
  tl.pst = st;
  for (V o : others) mr(o);
  mr(l), mr(v);
  EXPECT_EQ(n, 0) << "no items of a general list answer otherwise than no items of a vector (the first 40):" << bad;
}


// The general lists of up to four items of each kind, the items atoms or
// vectors in every order (each a bit of the pattern), cells repeated.
std::vector<std::string> mixed(cellsym::Cells &cs, const cellsym::Kind &k) {
  std::vector<std::string> r;
  for (int n = 2; n <= 4; n++)
    for (int p = 0; p < 1 << n; p++) {
      std::string s = "(";
      for (int j = 0; j < n; j++) {
        bool v = p >> j & 1;
        const auto &pool = v ? k.ve : k.at;
        s += (j ? ";" : "") + cs.mark(pool[(j % 2 + j / 3) % pool.size()], v);
      }
      r.push_back(s + ")");
    }
  return r;
}

// The marks of the cells of list text l, first occurrence each.
std::vector<std::string> marks(const std::string &l) {
  std::vector<std::string> r;
  for (size_t i = l.find('\1'); i != std::string::npos; i = l.find('\1', i + 1)) {
    std::string m = l.substr(i, l.find('\2', i) - i + 1);
    if (std::find(r.begin(), r.end(), m) == r.end()) r.push_back(m);
  }
  return r;
}

// An answer made comparable, by its shape: 'l' a list of cells, 'c' one
// cell, 'g' a dict of cells to anything, 'n' compared as it is.
V shaped(cellsym::Cells &cs, V x, char sh, bool model) {
  switch (sh) {
    case 'l': return x && tp(x) < tTABLE ? cellsym::column(cs, x, model) : _r(x);
    case 'c': return cellsym::cell(cs, _r(x), model);
    case 'g':
      if (tp(x) == tDICT) {
        V y = an(2, tDICT);
        PA(y)[0] = shaped(cs, PA(x)[0], 'l', model), PA(y)[1] = _r(PA(x)[1]);
        return y;
      }
      return _r(x);
    default: return _r(x);
  }
}

TEST(UniformList, MixedCellsAnswerAsSymbols) {
  boot();
  zkt::KeepGlobals keep;
  auto diag = zkdiag;
  zkdiag = 0;
  cellsym::Cells cs;
  std::vector<cellsym::Find> out;
  // What of one statement on both sides: s, its answer's shape.
  auto one = [&](const std::string &op, const std::string &s, char sh) {
    V a = evn(cs.put(s, false).c_str(), nullptr, 0);
    std::string ea = a ? zkt::ks(_r(a)) : zkt::ks(0);
    eclr();
    V b = evn(cs.put(s, true).c_str(), nullptr, 0);
    std::string eb = b ? zkt::ks(_r(b)) : zkt::ks(0);
    eclr();
    std::string what;
    if (a && b) {
      V x = shaped(cs, a, sh, false), y = shaped(cs, b, sh, true);
      if (!mtc_(x, y)) what = "answers otherwise";
      mr(x), mr(y);
    } else if (a || b) what = a ? "answers where the symbols fail " + eb : "fails " + ea;
    if (a) mr(a);
    if (b) mr(b);
    if (!what.empty())
      out.push_back({op, what, cs.put(s, false) + " answers " + ea + "; " + cs.put(s, true) + " answers " + eb});
  };
  for (const auto &k : cellsym::KINDS)
    for (const std::string &l : mixed(cs, k)) {
      one("distinct", "?" + l, 'l');
      one("group", "=" + l, 'g');
      one("find", l + "?" + l, 'n');
      one("reverse", "|" + l, 'l');
      one("index", l + "@1 0", 'l');
      one("join", l + "," + l, 'l');
      std::vector<std::string> ms = marks(l);
      for (const std::string &m : ms) {
        one("find", l + "?" + m, 'n');
        one("lookup", "(" + l + "!!#" + l + ")" + m, 'n');
      }
      one("reverse lookup", "(" + l + "!!#" + l + ")?1", 'c');
    }
  // A list of texts, some of one character (char atoms), read by every
  // text parser: as the same list with each atom enlisted.
  const char *const X[] = {"\"P\"", "\"T\"", "\"D\"", "\"M\"", "\"N\"", "\"U\"", "\"V\"", "\"p\"", "\"t\"", "\"d\"",
                           "`I",    "`F",    "`",     "`s"};
  const char *const TA[] = {"\"5\"", "\"7\"", "\"1\""}, *const TV[] = {"\"12\"", "\"2000.01.02\"", "\"12:30\""};
  for (const char *x : X)
    for (int p = 0; p < 7; p++) {  // three atoms would be one text, a char vector
      std::string l = "(", e = "(";
      for (int j = 0; j < 3; j++) {
        bool at = p >> j & 1;
        std::string t = at ? TA[j] : TV[j];
        l += (j ? ";" : "") + t, e += (j ? ";" : "") + std::string(at ? "," : "") + t;
      }
      std::string s = std::string(x) + "$" + l + ")", s2 = std::string(x) + "$" + e + ")";
      V a = evn(s.c_str(), nullptr, 0);
      std::string ea = zkt::ks(a);
      eclr();
      V b = evn(s2.c_str(), nullptr, 0);
      std::string eb = zkt::ks(b);
      eclr();
      if (ea != eb) out.push_back({*x == '`' ? "symbol $" : "temporal $", "answers otherwise", s + " answers " + ea + "; " + s2 + " answers " + eb});
    }
  zkdiag = diag;
  cellsym::report("mixed cells", out);
}

}  // namespace
}  // namespace zk
