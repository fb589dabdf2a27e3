// cellsym.h: cells that mix atoms and vectors of one type, and the model
// that gives each distinct cell a symbol of its own.
//
// A statement is written once with each cell as a mark (\1 id \2) and
// run as itself and as the model's, where every cell is the symbol `zcN;
// the model's answer with each such symbol put back as its cell must be
// the statement's own.  Findings are grouped by operation and kind, each
// a failure.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/sym.h"
#include "eval/eval.h"
#include "list/list.h"
#include "testutil.h"

namespace zk::cellsym {

// The cells of one type: atoms and vectors the tables draw from, and a
// fresh atom and vector no table holds (absent keys).
struct Kind {
  const char *name;
  std::vector<const char *> at, ve;
  const char *fa, *fv;
};
inline const Kind KINDS[] = {
    {"char", {"\"a\"", "\"b\"", "\"c\""}, {"\"ab\"", "\"cd\"", "\"ba\""}, "\"z\"", "\"zz\""},
    {"date", {"2000.01.01", "2000.01.02", "2000.01.05"},
     {"2000.01.02 2000.01.03", "2000.01.01 2000.01.05", "2000.01.03 2000.01.01 2000.01.02"}, "2010.01.01",
     "2010.01.01 2010.01.02"},
    {"long", {"1", "2", "7"}, {"1 2", "2 1", "7 8 9"}, "99", "99 98"},
    {"symbol", {"`a", "`b", "`c"}, {"`a`b", "`b`c", "`c`a`b"}, "`z", "`z`y"},
    {"time", {"12:30:00.000", "09:15:00.000"}, {"12:30:00.000 09:15:00.000", "09:15:00.000 12:00:00.000"},
     "23:59:00.000", "23:59:00.000 23:58:00.000"},
    {"float", {"1.5", "2.5"}, {"1.5 2.5", "0.5 1.5"}, "9.5", "9.5 8.5"},
    {"timestamp", {"2000.01.01D12:30:00.000000000"},
     {"2000.01.01D12:30:00.000000000 2000.01.02D00:00:00.000000000"}, "2010.01.01D00:00:00.000000000",
     "2010.01.01D00:00:00.000000000 2010.01.01D00:00:01.000000000"},
};

// Cells by id: their source text, the symbol that stands for each in the
// model, and the value of each (made on first need).  A statement is
// written once with each cell as a mark, \1 id \2, and given as the
// statement itself or as the model's.
struct Cells {
  std::vector<std::string> txt;
  std::map<std::string, int> id;
  std::map<I, int> bysym;
  std::vector<V> val;
  std::vector<bool> vec;  // the cell is a vector
  int of(const std::string &s, bool v) {
    auto it = id.find(s);
    if (it != id.end()) return it->second;
    int c = (int)txt.size();
    txt.push_back(s), id[s] = c, val.push_back(0), vec.push_back(v);
    bysym[us(("zc" + std::to_string(c)).c_str())] = c;
    return c;
  }
  std::string mark(const std::string &s, bool v) { return "\1" + std::to_string(of(s, v)) + "\2"; }
  // Whether the mark m is a vector's.
  bool isvec(const std::string &m) { return m[0] == '\1' && vec[atoi(m.c_str() + 1)]; }
  std::string put(const std::string &t, bool model) {
    std::string r;
    for (size_t i = 0; i < t.size(); i++) {
      if (t[i] != '\1') {
        r += t[i];
        continue;
      }
      size_t e = t.find('\2', i);
      int c = atoi(t.substr(i + 1, e - i - 1).c_str());
      r += model ? "`zc" + std::to_string(c) : "(" + txt[c] + ")";
      i = e;
    }
    return r;
  }
  V value(int c) {
    if (!val[c]) val[c] = evn(txt[c].c_str(), nullptr, 0);
    return val[c];
  }
  ~Cells() {
    for (V v : val)
      if (v) mr(v);
  }
};

// Whether atom a is its type's null.
inline bool nula(V a) {
  switch (tp(a)) {
    case tCHRA: return (char)ip(a) == ' ';
    case tSYMA: return !ip(a);
    case tINTA: case tDATEA: case tTIMEA: case tMINUTEA: case tSECONDA: case tMONTHA: return ip(a) == NI;
    case tLONGA: case tTSTAMPA: case tTSPANA: return PL(a)[0] == NJ;
    case tFLTA: return PF(a)[0] != PF(a)[0];
    default: return false;
  }
}
// Whether cell c (borrowed) is a null: an empty vector, or an atom or a
// vector of nulls.
inline bool isnull(V c) {
  int t = tp(c);
  if (t == tLIST || t == tTABLE || t == tDICT) return false;
  if (t >= tTABLE) return nula(c);
  for (J i = 0, n = _n(c); i < n; i++) {
    V a = ii(c, i);
    bool z = nula(a);
    mr(a);
    if (!z) return false;
  }
  return true;
}

// A cell of an answer made comparable: in the model's answer a symbol
// that stands for a cell becomes that cell; on either side a null cell
// becomes `::`, and a general list of atoms of one type its vector.
inline V cell(Cells &cs, V c, bool model) {
  if (model && tp(c) == tSYMA) {
    auto it = cs.bysym.find(ip(c));
    if (it != cs.bysym.end()) return mr(c), _r(cs.value(it->second));
  }
  if (tp(c) == tSYMA && !ip(c)) return mr(c), GNULL;
  if (tp(c) == tLIST) c = sqz(c);
  if (tp(c) != tLIST && tp(c) != tTABLE && tp(c) != tDICT && isnull(c)) return mr(c), GNULL;
  return c;
}

// The cells of a column (borrowed), as a general list.
inline V column(Cells &cs, V col, bool model) {
  U n = (U)_n(col);
  V l = an(n, tLIST);
  for (U i = 0; i < n; i++) PA(l)[i] = cell(cs, ii(col, i), model);
  return l;
}

// x (borrowed) made comparable: a table's columns and the values of a
// dict of symbols (a row) become lists of cells; a dict keyed by a table
// and a general list are walked; anything else stays.
inline V norm(Cells &cs, V x, bool model) {
  if (!heap(x)) return x;
  int t = tp(x);
  if (t == tTABLE) {
    V cols = PA(x)[1], y = an(2, tTABLE), l = an(nx(cols), tLIST);
    for (U c = 0; c < nx(cols); c++) PA(l)[c] = column(cs, PA(cols)[c], model);
    PA(y)[0] = _r(PA(x)[0]), PA(y)[1] = l;
    return y;
  }
  if (t == tDICT) {
    V k = PA(x)[0], v = PA(x)[1], y = an(2, tDICT);
    bool row = tp(k) == tSYM;
    PA(y)[0] = row ? _r(k) : norm(cs, k, model);
    PA(y)[1] = row && tp(v) < tTABLE ? column(cs, v, model) : norm(cs, v, model);
    return y;
  }
  if (t == tLIST) {
    V y = an(nx(x), tLIST);
    for (U i = 0; i < nx(x); i++) PA(y)[i] = norm(cs, PA(x)[i], model);
    return y;
  }
  return _r(x);
}

// A finding: the operation, what went wrong, and the statements.
struct Find {
  std::string op, what, at;
};

// The findings of a net named nm, each operation and kind once with its
// first statement and count, as failures.
inline void report(const char *nm, const std::vector<Find> &out) {
  std::map<std::string, std::pair<int, const Find *>> by;
  for (auto &f : out) {
    std::string w = f.what.substr(0, f.what.find(" ("));
    auto &e = by[f.op + ": " + w];
    if (!e.first++) e.second = &f;
  }
  for (auto &[k, e] : by) {
    ADD_FAILURE() << k << " (" << e.first << " times), first:\n    " << e.second->at;
  }
  fprintf(stderr, "%s: %zu findings in %zu kinds\n", nm, out.size(), by.size());
}

}  // namespace zk::cellsym
