// keycell_test.cpp: keyed tables whose cells mix atoms and vectors of one
// type, against the symbol-keyed table of the same data.
//
// A one-character string is a char atom, so a column of names where one
// name has one letter, ("ab";"c"), is a general list holding a vector and
// an atom; a date atom beside date vectors is the same.  Each cell is one
// key or one value whatever its depth.  The net draws tables of one to
// three key columns and one or two value columns whose cells are atoms and
// vectors of one type in every order (char, date, long, symbol, time,
// float, timestamp), and runs every keyed operation on them: find (`?`) of
// rows, one row and rows of a key table; lookup by a key table, a bare key,
// a list of key cells and a dict row; amend at a present and a new key, by
// name and by rows; insert (the `ins` verb) of a list of cells, of a keyed
// table and into a plain table, by value and by name; upsert (`,` and
// `,:`); keyed arithmetic; distinct, group and find of a table with
// repeated rows.
//
// The model: every distinct cell is given a symbol of its own, and the
// same statement runs on the table made of those symbols, where every cell
// is an atom; its answer with each symbol put back as its cell must be the
// answer of the statement itself, cell by cell (a missing row's null cells
// standing for each other), or both must fail with the same error.  After
// each statement every keyed table it answers, and the global kt when the
// statement amended it by name, must hold one row per key: rows are
// compared by the text of their cells here (which tells an atom from a
// vector of one item), not by the engine's own search, which is under
// test.
//
// Every finding fails the test, shown once per operation and kind with
// its first statements.
// ZK_KEYCELL_TRIALS=N draws N tables (400 by default; the long tier runs
// more, as long_keycell), ZK_SEED=N starts the generator at N, and
// ZK_KEYCELL_ROWS=N adds one table of N rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cellsym.h"
#include "core/diag.h"
#include "core/sym.h"
#include "eval/eval.h"
#include "list/list.h"
#include "order/order.h"
#include "testutil.h"

namespace zk {
namespace {

using namespace cellsym;
using zkt::ks;

// The first key of keyed table x (borrowed) held by two rows, as text, or
// "" (also for anything that is not a keyed table).  Rows are compared by
// the text of their cells, which tells an atom from a vector of one item.
std::string twice(V x) {
  if (!x || tp(x) != tDICT || tp(PA(x)[0]) != tTABLE) return "";
  V cols = PA(PA(x)[0])[1];
  std::set<std::string> seen;
  for (J r = 0, n = nx(cols) ? _n(PA(cols)[0]) : 0; r < n; r++) {
    std::string k;
    for (U c = 0; c < nx(cols); c++) k += (c ? ";" : "") + ks(ii(PA(cols)[c], r));
    if (!seen.insert(k).second) return "(" + k + ")";
  }
  return "";
}

// The outcome of one statement, after the setup, on one side: the answer
// made comparable (0 when it failed), its text or the error's class, and
// the text of a key held twice in the answer or in kt afterwards.
struct Out {
  V n = 0;
  std::string s, dup;
};
Out runs(Cells &cs, const std::string &setup, const std::string &st, bool model) {
  Out o;
  V z = evn(cs.put(setup, model).c_str(), nullptr, 0);
  if (!z) {
    o.s = "setup " + ks(0);
    eclr();
    return o;
  }
  mr(z);
  V r = evn(cs.put(st, model).c_str(), nullptr, 0);
  if (!r) {
    std::string e = ks(0);
    o.s = e.substr(0, e.find_first_of(" \n\t"));
    eclr();
  } else {
    o.s = ks(_r(r));
    o.n = norm(cs, r, model);
    if (!model) o.dup = twice(r);
    mr(r);
  }
  if (!model && o.dup.empty() && st.find("kt") != std::string::npos) {
    V g = gv[gi(as(us("kt")))];
    if (!(o.dup = twice(g)).empty()) o.dup += " in kt";
  }
  return o;
}

struct Rng {
  UJ z;
  size_t r(size_t m) {
    z ^= z << 13, z ^= z >> 7, z ^= z << 17;
    return (size_t)(z % m);
  }
};

// One drawn table: key and value columns (kind -1: a long column), and
// its rows as cell marks or numbers.
struct Tab {
  std::vector<int> kk, vk;  // kinds
  std::vector<std::vector<std::string>> kr, vr;  // rows of key cells, of value cells
};
const char *const KN[] = {"k", "j", "i"};
const char *const VN[] = {"v", "w"};

struct Net {
  Cells cs;
  Rng g{0};
  std::vector<Find> out;
  long n = 0;

  // A cell of a kind (-1: a number): an atom or a vector, or when atom
  // is set an atom; from the tables' cells or fresh.
  std::string draw(int kind, bool fresh = false, bool atom = false) {
    if (kind < 0) return std::to_string(10 * (1 + (int)g.r(50)));
    const Kind &k = KINDS[kind];
    bool a = atom || g.r(2);
    if (fresh) return cs.mark(a ? k.fa : k.fv, !a);
    return cs.mark(a ? k.at[g.r(k.at.size())] : k.ve[g.r(k.ve.size())], !a);
  }
  // Whether column c of rows holds atoms only: a typed vector, which
  // takes no vector by insert ('type) and reads a vector given as a key
  // as several keys.
  bool atoms(const std::vector<std::vector<std::string>> &rows, size_t c) {
    for (auto &r : rows)
      if (cs.isvec(r[c])) return false;
    return true;
  }
  static std::string col(const std::vector<std::string> &c) {
    if (c.size() == 1) return ",(" + c[0] + ")";
    std::string s = "(";
    for (size_t i = 0; i < c.size(); i++) s += (i ? ";" : "") + c[i];
    return s + ")";
  }
  static std::vector<std::string> colof(const std::vector<std::vector<std::string>> &rows, size_t c) {
    std::vector<std::string> r;
    for (auto &w : rows) r.push_back(w[c]);
    return r;
  }
  static std::string cols(const std::vector<std::vector<std::string>> &rows, const char *const *nm, size_t m) {
    std::string s;
    for (size_t c = 0; c < m; c++) s += std::string(c ? ";" : "") + nm[c] + ":" + col(colof(rows, c));
    return s;
  }
  // A key table, a keyed table, a plain table of key and value columns.
  std::string keys(const Tab &t, const std::vector<std::vector<std::string>> &kr) {
    return "([]" + cols(kr, KN, t.kk.size()) + ")";
  }
  std::string keyed(const Tab &t, const std::vector<std::vector<std::string>> &kr,
                    const std::vector<std::vector<std::string>> &vr) {
    return "([" + cols(kr, KN, t.kk.size()) + "]" + cols(vr, VN, t.vk.size()) + ")";
  }
  std::string plain(const Tab &t, const std::vector<std::vector<std::string>> &kr,
                    const std::vector<std::vector<std::string>> &vr) {
    return "([]" + cols(kr, KN, t.kk.size()) + ";" + cols(vr, VN, t.vk.size()) + ")";
  }
  // One key as a lookup takes it: the bare cell for one key column, else
  // the list of its cells; and as a dict of the key names.
  static std::string key(const std::vector<std::string> &r) {
    if (r.size() == 1) return "(" + r[0] + ")";
    std::string s = "(";
    for (size_t i = 0; i < r.size(); i++) s += (i ? ";" : "") + r[i];
    return s + ")";
  }
  static std::string drow(const std::vector<std::string> &r, const char *const *nm) {
    std::string s;
    for (size_t i = 0; i < r.size(); i++) s += std::string("`") + nm[i];
    if (r.size() == 1) return "(,`" + std::string(nm[0]) + ")!,(" + r[0] + ")";
    return s + "!" + key(r);
  }
  // Value cells for a row; with fit, an atom for a column of atoms.
  std::vector<std::string> vrow(const Tab &t, bool fit = false) {
    std::vector<std::string> v;
    for (size_t c = 0; c < t.vk.size(); c++) v.push_back(draw(t.vk[c], false, fit && atoms(t.vr, c)));
    return v;
  }
  // A key row no row of t has: cells of its rows recombined, or fresh;
  // with fit, an atom for a column of atoms.
  std::vector<std::string> absent(const Tab &t, bool fit) {
    for (int a = 0;; a++) {
      std::vector<std::string> r;
      for (size_t c = 0; c < t.kk.size(); c++)
        r.push_back(a < 8 && g.r(2) ? t.kr[g.r(t.kr.size())][c]
                                    : draw(t.kk[c], a >= 8 || g.r(2), fit && atoms(t.kr, c)));
      if (std::find(t.kr.begin(), t.kr.end(), r) == t.kr.end()) return r;
    }
  }

  Tab table(int rows) {
    Tab t;
    for (size_t c = 0, m = 1 + g.r(3); c < m; c++) t.kk.push_back((int)g.r(std::size(KINDS)));
    t.vk.push_back(-1);
    if (g.r(2)) t.vk.push_back((int)g.r(std::size(KINDS)));
    for (int tries = 0; (int)t.kr.size() < rows && tries < 50 * rows; tries++) {
      std::vector<std::string> r;
      for (int k : t.kk) r.push_back(draw(k));
      if (std::find(t.kr.begin(), t.kr.end(), r) == t.kr.end()) t.kr.push_back(r), t.vr.push_back(vrow(t));
    }
    return t;
  }

  // A table of the key cells given (text, and whether a vector), over
  // numbers.
  Tab fixed(std::vector<int> kk, std::vector<std::vector<std::pair<const char *, bool>>> rows) {
    Tab t;
    t.kk = std::move(kk), t.vk = {-1};
    for (size_t r = 0; r < rows.size(); r++) {
      t.kr.emplace_back();
      for (auto &[c, v] : rows[r]) t.kr.back().push_back(cs.mark(c, v));
      t.vr.push_back({std::to_string(r + 1)});
    }
    return t;
  }

  // A table of n rows keyed by one long column of an atom or a vector in
  // every row, each its own.  (One column: a search of rows by two or
  // more columns first searches each whole column for its own cells,
  // which for a general list is quadratic: 2 s a row at 20,000 rows.)
  Tab big(int n) {
    Tab t;
    t.kk = {2}, t.vk = {-1};
    for (int r = 0; r < n; r++) {
      bool v = g.r(2);
      std::string k = std::to_string(1000 + r);
      t.kr.push_back({cs.mark(v ? k + " " + k : k, v)});
      t.vr.push_back({draw(-1)});
    }
    return t;
  }

  // Both sides of one statement, compared.
  void one(const std::string &op, const std::string &setup, const std::string &st) {
    n++;
    Out a = runs(cs, setup, st, false), b = runs(cs, setup, st, true);
    std::string what;
    if (!a.dup.empty()) what = "holds two rows for one key " + a.dup;
    else if (a.n && b.n) {
      if (!mtc_(a.n, b.n)) what = "answers otherwise";
    } else if (a.n) what = "answers where the symbol table fails " + b.s;
    else if (b.n) what = "fails " + a.s;
    else if (a.s != b.s) what = "fails " + a.s + " where the symbol table fails " + b.s;
    if (!what.empty())
      out.push_back({op, what, cs.put(setup, false) + "\n    " + cs.put(st, false) + "\n    answers " + a.s +
                                   "\n    the symbol table's: " + cs.put(setup, true) + "\n    " + cs.put(st, true) +
                                   "\n    answers " + b.s});
    if (a.n) mr(a.n);
    if (b.n) mr(b.n);
  }

  // Every operation on table t.
  void ops(const Tab &t) {
    size_t nr = t.kr.size();
    // A large table is searched for a few rows, and by its one key column
    // only: a whole general-list column searched for each of its own cells
    // is quadratic by match (see big).
    bool bg = nr > 64;
    // Rows to look up: some of t's in another order, and an absent one.
    std::vector<std::vector<std::string>> q, qv, u, uv, ui, uiv, nw, nwv, d, dv;
    for (size_t i = 0; i < nr; i++)
      if (bg ? i + 1 == nr || i < 2 : g.r(3) > 0) q.push_back(t.kr[i]);
    std::reverse(q.begin(), q.end());
    q.push_back(absent(t, false));
    for (size_t i = 0; i < q.size(); i++) qv.push_back(vrow(t));
    // Rows to upsert: one present, one new; to insert, rows that fit the
    // columns: one present and one new, and the new one alone.
    u.push_back(t.kr[g.r(nr)]), u.push_back(absent(t, false));
    for (size_t i = 0; i < u.size(); i++) uv.push_back(vrow(t));
    ui.push_back(u[0]), ui.push_back(absent(t, true));
    for (size_t i = 0; i < ui.size(); i++) uiv.push_back(vrow(t, true));
    nw.push_back(ui[1]), nwv.push_back(uiv[1]);
    // Repeated rows.
    for (size_t i = 0, m = bg ? 6 : nr + 2; i < m; i++) {
      size_t j = g.r(nr);
      d.push_back(t.kr[j]), dv.push_back(t.vr[j]);
    }
    // Keyed arithmetic: t's keys, and some of them in another order with
    // an absent one, over numbers.
    std::vector<std::vector<std::string>> b;
    for (size_t i = nr; i-- > 0;)
      if (g.r(2) && !bg) b.push_back(t.kr[i]);
    b.push_back(u[1]);
    std::vector<std::string> na, nb;
    for (size_t i = 0; i < nr; i++) na.push_back(std::to_string(i + 1));
    for (size_t i = 0; i < b.size(); i++) nb.push_back(std::to_string(100 * (i + 1)));
    std::string setup = "i:`ins 0;insert:`ins 0;kt:" + keyed(t, t.kr, t.vr) + ";t:" + plain(t, t.kr, t.vr) +
                        ";kk:" + keys(t, t.kr) + ";d:" + plain(t, d, dv) + ";a:([" + cols(t.kr, KN, t.kk.size()) +
                        "]v:" + col(na) + ");b:([" + cols(b, KN, t.kk.size()) + "]v:" + col(nb) + ")";
    if (!bg) one("find", setup, "t?t"), one("find", setup, "kk?kk");
    for (size_t i = 0; i < nr; i++)
      if (i < 4 || i + 1 == nr) one("find one row", setup, (bg ? "kk?kk " : "t?t ") + std::to_string(i));
    one("find one row", setup, "kk?" + drow(q.back(), KN));
    one("find rows", setup, "kk?" + keys(t, q));
    one("lookup rows", setup, "kt " + keys(t, q));
    one("lookup dict", setup, "kt " + drow(q.back(), KN));
    // Present keys and a new one, as a bare cell or a list of cells (a
    // vector is no one key for a column of atoms), as a dict; amended and
    // inserted there.
    std::vector<std::string> nk = absent(t, true);
    for (size_t i = 0; i <= nr && i < 4; i++) {
      const auto &k = i < nr ? t.kr[i] : nk;
      one("lookup key", setup, "kt " + key(k));
      one("lookup dict", setup, "kt " + drow(k, KN));
      std::vector<std::string> r = k;
      for (auto &v : vrow(t, true)) r.push_back(v);
      one("amend key", setup, "kt[" + key(k) + "]:" + drow(vrow(t), VN) + ";kt");
      one("insert list", setup, "i[kt;" + key(r) + "]");
      if (i == nr || i == 0) {
        one("insert list by name", setup, "i[`kt;" + key(r) + "];kt");
        one("insert plain", setup, "i[t;" + key(r) + "]");
      }
    }
    one("amend rows", setup, "@[kt;" + keys(t, q) + ";:;([]" + cols(qv, VN, t.vk.size()) + ")]");
    one("insert table", setup, "i[kt;" + keyed(t, nw, nwv) + "]");
    one("insert table", setup, "i[kt;" + keyed(t, ui, uiv) + "]");
    one("upsert", setup, "kt," + keyed(t, u, uv));
    one("upsert by name", setup, "kt,:" + keyed(t, u, uv) + ";kt");
    if (!bg) one("arithmetic", setup, "a+b"), one("arithmetic", setup, "b-a"), one("distinct", setup, "?kk");
    one("distinct", setup, "?d");
    one("group", setup, "=d");
    one("find repeated", setup, "d?d");
  }

  void report() {
    cellsym::report("keycell", out);
    fprintf(stderr, "keycell: %ld statements\n", n);
  }
};

constexpr int NTAB = 400;  // tables drawn by default: a few seconds

TEST(KeyCells, EveryKeyedOperationAnswersAsTheSymbolTable) {
  boot_once();
  zkt::KeepGlobals keep;
  auto diag = zkdiag;
  zkdiag = 0;  // failures are expected: no rendered diagnostics
  const char *se = getenv("ZK_SEED");
  UJ seed = se ? strtoull(se, nullptr, 0) : 0;
  Net w;
  w.g.z = seed ? seed : 0x9e3779b97f4a7c15ull;
  // The shapes first found: a name of one letter after a longer one and
  // before it, a date atom after a date vector, two key columns.
  w.ops(w.fixed({0, 2}, {{{"\"ab\"", true}, {"1", false}}, {{"\"c\"", false}, {"2", false}}}));
  w.ops(w.fixed({0}, {{{"\"ab\"", true}}, {{"\"c\"", false}}}));
  w.ops(w.fixed({0}, {{{"\"c\"", false}}, {{"\"ab\"", true}}}));
  w.ops(w.fixed({1}, {{{"2000.01.02 2000.01.03", true}}, {{"2000.01.01", false}}}));
  int nt = getenv("ZK_KEYCELL_TRIALS") ? atoi(getenv("ZK_KEYCELL_TRIALS")) : NTAB;
  for (int k = 0; k < nt; k++) w.ops(w.table(1 + (int)w.g.r(5)));
  if (const char *rw = getenv("ZK_KEYCELL_ROWS")) w.ops(w.big(atoi(rw)));
  zkdiag = diag;
  w.report();
}

}  // namespace
}  // namespace zk
