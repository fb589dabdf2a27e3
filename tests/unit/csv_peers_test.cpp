// csv_peers_test.cpp: the CSV reader held against outside readers.
//
// Peers: DuckDB's read_csv (libduckdb.so by dlopen, as the Arrow bridge's
// tests reach it) and pandas' read_csv (/usr/bin/python3), each with the
// dialect spelled out: ',' delimiter, '"' quote doubled to escape it, a
// header row, only the empty cell a null, types from every row (DuckDB
// chooses among BIGINT, DOUBLE and VARCHAR), floats correctly rounded
// (pandas' round_trip).  A long column must be BIGINT / int64, a float
// column DOUBLE / float64, a symbol column VARCHAR / object, with equal
// values bit for bit and nulls in the same rows.  The differences that
// remain are the reader's own rules, each listed below with its reason.
//
// Corpus: self-test fixtures in the common dialect, random numeric and
// text files, and (with ZK_CSV_TRADES=1, when the peers' data directory
// holds it) the first million rows of the trades file.  Also csv-spectrum (tests/data): every
// cell equals the text its JSON file gives.  A peer that is absent skips.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/sym.h"
#include "duckdb_api.h"
#include "io/io.h"
#include "shell/shell.h"
#include "testutil.h"

#ifndef ZK_LANG_DIR
#define ZK_LANG_DIR "tests/lang"
#endif

namespace zk {
namespace {

// A table as text: per column its name, a type letter (j long, f float,
// s text) and its cells: the long's digits, the double's bits as a signed
// decimal, the text's bytes in hex; "-" for a null (an empty text is one).
struct Col {
  std::string name;
  char t;
  std::vector<std::string> v;
};
using Tab = std::vector<Col>;

std::string hexs(const char *s, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string r;
  for (size_t i = 0; i < n; i++) r += d[(G)s[i] >> 4], r += d[(G)s[i] & 15];
  return r;
}
std::string fbits(F x) {
  if (x != x) return "-";
  J b;
  memcpy(&b, &x, 8);
  return std::to_string(b);
}

bool engine(const std::string &path, Tab &t, bool ref) {
  V nm, cl;
  if (!(ref ? ref_cols(path.c_str(), &nm, &cl) : csv_cols(path.c_str(), &nm, &cl))) return false;
  for (U j = 0; j < nx(nm); j++) {
    const char *n = su(PI(nm)[j]);
    Col c{hexs(n, strlen(n)), 0, {}};
    V x = PA(cl)[j];
    c.t = tp(x) == tLONG ? 'j' : tp(x) == tFLT ? 'f' : 's';
    for (U i = 0; i < nx(x); i++) {
      if (c.t == 'j') c.v.push_back(PL(x)[i] == NJ ? "-" : std::to_string(PL(x)[i]));
      else if (c.t == 'f') c.v.push_back(fbits(PF(x)[i]));
      else {
        const char *s = su(PI(x)[i]);
        c.v.push_back(*s ? hexs(s, strlen(s)) : "-");
      }
    }
    t.push_back(c);
  }
  mr(nm), mr(cl);
  return true;
}

// ---- pandas ----
const char *PANDAS = R"(
import sys, struct
import pandas as pd
for path in sys.argv[1:]:
    df = pd.read_csv(path, sep=',', quotechar='"', doublequote=True, header=0,
                     keep_default_na=False, na_values=[''], float_precision='round_trip',
                     skip_blank_lines=True, engine='c')
    for name in df.columns:
        s = df[name]
        k = s.dtype.kind
        t = 'j' if k in 'iu' else 'f' if k == 'f' else 's'
        out = []
        for v in s:
            if t == 'j':
                out.append(str(int(v)))
            elif t == 'f':
                out.append('-' if v != v else str(struct.unpack('<q', struct.pack('<d', v))[0]))
            else:
                out.append(v.encode().hex() if isinstance(v, str) and v != '' else '-')
        print(str(name).encode().hex(), t, ' '.join(out))
    print('==')
)";

bool have_pandas() {
  static int h = -1;
  if (h < 0) h = access("/usr/bin/python3", X_OK) == 0 && system("/usr/bin/python3 -c 'import pandas' 2>/dev/null") == 0;
  return h == 1;
}

// pandas over every path in one interpreter (its start is the cost):
// one table per path.
bool pandas(const std::vector<std::string> &paths, std::vector<Tab> &ts, std::string &err) {
  std::string fs = tmpath("zk_csv_pyXXXXXX");
  int fd = mkstemp(fs.data());
  if (fd < 0) return false;
  bool w = write(fd, PANDAS, strlen(PANDAS)) == (ssize_t)strlen(PANDAS);
  close(fd);
  std::string cmd = std::string("/usr/bin/python3 ") + fs;
  for (auto &p : paths) cmd += " " + p;
  cmd += " 2>&1";
  FILE *p = w ? popen(cmd.c_str(), "r") : nullptr;
  if (!p) return unlink(fs.c_str()), false;
  std::string out;
  char buf[65536];
  size_t k;
  while ((k = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, k);
  int rc = pclose(p);
  unlink(fs.c_str());
  if (rc) return err = out, false;
  std::istringstream in(out);
  std::string line;
  ts.assign(1, Tab{});
  while (std::getline(in, line)) {
    if (line == "==") {
      ts.push_back(Tab{});
      continue;
    }
    std::istringstream ls(line);
    Col c;
    std::string ty, v;
    ls >> c.name >> ty;
    c.t = ty[0];
    while (ls >> v) c.v.push_back(v);
    ts.back().push_back(c);
  }
  ts.pop_back();
  return ts.size() == paths.size();
}

// ---- DuckDB ----
struct Duck2 : zkd::Duck {
  int (*ctype)(zkd::DRes *, uint64_t);
  const char *(*cname)(zkd::DRes *, uint64_t);
  uint64_t (*rows)(zkd::DRes *);
  bool (*isnull)(zkd::DRes *, uint64_t, uint64_t);
  bool more() {
    return sym(ctype, "duckdb_column_type") && sym(cname, "duckdb_column_name") && sym(rows, "duckdb_row_count") &&
           sym(isnull, "duckdb_value_is_null");
  }
};

bool duck(Duck2 &d, const std::string &path, Tab &t, std::string &err) {
  std::string q = "SELECT * FROM read_csv('" + path +
                  "', header=true, delim=',', quote='\"', escape='\"', sample_size=-1, "
                  "auto_type_candidates=['BIGINT','DOUBLE','VARCHAR'])";
  zkd::DRes r{};
  if (d.query(d.con, q.c_str(), &r)) {
    err = d.result_error(&r) ? d.result_error(&r) : "?";
    d.destroy_result(&r);
    return false;
  }
  uint64_t nr = d.rows(&r);
  for (uint64_t j = 0; j < r.cc; j++) {
    const char *n = d.cname(&r, j);
    int ty = d.ctype(&r, j);
    Col c{hexs(n, strlen(n)), ty == 5 ? 'j' : ty == 11 ? 'f' : ty == 17 ? 's' : '?', {}};
    for (uint64_t i = 0; i < nr; i++) {
      if (d.isnull(&r, j, i)) {
        c.v.push_back("-");
      } else if (c.t == 'j') {
        c.v.push_back(std::to_string(d.v_i64(&r, j, i)));
      } else if (c.t == 'f') {
        c.v.push_back(fbits(d.v_f64(&r, j, i)));
      } else {
        char *s = d.v_str(&r, j, i);
        c.v.push_back(s && *s ? hexs(s, strlen(s)) : "-");
        d.dfree(s);
      }
    }
    t.push_back(c);
  }
  d.destroy_result(&r);
  return true;
}

// pandas keeps an integer column that has a null as float64 (NaN for the
// null): its values are then compared as the doubles of the longs.
void ints_as_floats(Col &c) {
  for (auto &v : c.v)
    if (v != "-") v = fbits((F)std::stoll(v));
  c.t = 'f';
}

// The first difference between the engine's table and a peer's, or "".
std::string diff(const Tab &z, Tab p, bool pandas_peer) {
  if (z.size() != p.size()) return "column count " + std::to_string(z.size()) + "/" + std::to_string(p.size());
  for (size_t j = 0; j < z.size(); j++) {
    Col a = z[j];
    Col &b = p[j];
    if (a.name != b.name) return "name of column " + std::to_string(j);
    if (pandas_peer && a.t == 'j' && b.t == 'f') ints_as_floats(a);
    if (a.t != b.t) return "type of column " + std::to_string(j) + ": " + a.t + "/" + b.t;
    if (a.v.size() != b.v.size()) return "rows of column " + std::to_string(j);
    for (size_t i = 0; i < a.v.size(); i++)
      if (a.v[i] != b.v[i]) return "column " + std::to_string(j) + " row " + std::to_string(i) + ": " + a.v[i] + "/" + b.v[i];
  }
  return "";
}

std::string tmpf(const std::string &body) {
  std::string p = tmpath("zk_csv_peerXXXXXX");
  int fd = mkstemp(p.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, body.data(), body.size()), (ssize_t)body.size());
  close(fd);
  return p;
}

// A random file in the dialect every reader shares: a header of distinct
// names, rows of full width, integers, decimals and words (quoted ones
// with commas, doubled quotes and line feeds), empty cells as nulls, each
// column with a value.
std::string common(std::mt19937_64 &g) {
  int c = 1 + (int)(g() % 6), r = 1 + (int)(g() % 400);
  int kind[6];
  for (int j = 0; j < c; j++) kind[j] = (int)(g() % 4);
  const char *eol = g() % 3 ? "\n" : "\r\n";
  std::string s;
  for (int j = 0; j < c; j++) s += (j ? ",c" : "c") + std::to_string(j);
  s += eol;
  char b[64];
  for (int i = 0; i < r; i++) {
    for (int j = 0; j < c; j++) {
      if (j) s += ",";
      // (A one-column row of one empty cell would be a blank line.)
      if (i && c > 1 && g() % 20 == 0) continue;
      switch (kind[j]) {
        case 0: s += std::to_string((J)(g() % 2000001) - 1000000); break;
        case 1: s += std::to_string((J)g()); break;
        case 2: {
          F x;
          UJ w = g();
          memcpy(&x, &w, 8);
          if (g() % 2 || x != x || std::isinf(x)) x = (F)(J)(g() % 2000000 - 1000000) / 1000.0;
          snprintf(b, sizeof b, g() % 2 ? "%.17g" : "%.6g", x);
          s += b;
          break;
        }
        default: {
          std::string w = "w";
          for (int k = (int)(g() % 8); k > 0; k--) w += (char)('a' + g() % 26);
          if (g() % 4 == 0) s += "\"" + w + ", \"\"" + w + "\"\"\n" + w + "\"";
          else s += w;
        }
      }
    }
    s += eol;
  }
  return s;
}

// Fixtures in the common dialect.  The others are left out for the rule
// of the reader that they show and a peer does not share: 3 4 (an empty
// file is an error, not an empty table), 5 6 (a header alone gives symbol
// columns), 8 (short rows padded, long ones cut), 9 10 11 50 (a lone
// carriage return ends a row; blank lines inside data), 13 14 15 16 40
// (bytes after a closing quote stay in the cell), 17 (an unclosed quote
// runs to the end), 19 (a line feed in a header name), 21 (a long column
// widened by "-0" keeps -0.0), 24 25 26 27 29 (integers past 64 bits: the
// reader widens to float or text, pandas to uint64 or object), 28 30 31 32
// ("-9223372036854775808" is the long null), 34 (a column of empty cells
// is long), 22 ("1e309" is infinity to strtod; pandas keeps the
// column as text), 33 (a leading '+' is a sign to strtoll; DuckDB reads
// the column as text), 36 (numbers in a text column keep their text), 37 38 39
// ("nan", "inf", "0x10" and blanks around numbers go through strtod and
// strtoll), 41 to 49 (NUL bytes end texts), 51 (a null among texts is the
// empty symbol), 52 (duplicate names stay), 53 (fields past the header's
// count are dropped).
const int COMMON[] = {0, 1, 2, 7, 12, 18, 20, 23, 35};

TEST(CsvPeers, DuckDBAndPandas) {
  boot_once();
  Duck2 d;
  bool hd = d.load() && d.more(), hp = have_pandas();
  if (!hd && !hp) GTEST_SKIP() << "neither libduckdb.so nor pandas is installed";
  std::vector<std::pair<std::string, std::string>> corpus;
  for (int f : COMMON) corpus.push_back({"fixture " + std::to_string(f), std::string(st_fix[f].s, st_fix[f].n)});
  std::mt19937_64 g(62);
  for (int i = 0; i < 20; i++) corpus.push_back({"random " + std::to_string(i), common(g)});
  std::vector<std::string> paths;
  for (auto &lb : corpus) paths.push_back(tmpf(lb.second));
  std::vector<Tab> pt;
  std::string perr;
  if (hp) {
    EXPECT_TRUE(pandas(paths, pt, perr)) << "pandas failed: " << perr;
  }
  for (size_t f = 0; f < corpus.size(); f++) {
    const std::string &label = corpus[f].first, &body = corpus[f].second, &p = paths[f];
    std::string err;
    Tab z, r;
    ASSERT_TRUE(engine(p, z, false)) << label;
    ASSERT_TRUE(engine(p, r, true)) << label;
    EXPECT_EQ(diff(z, r, false), "") << label << " (reference reader)";
    if (hd) {
      Tab t;
      if (duck(d, p, t, err)) {
        EXPECT_EQ(diff(z, t, false), "") << label << " (DuckDB)\n" << body;
      } else {
        ADD_FAILURE() << label << ": DuckDB failed: " << err;
      }
    }
    if (f < pt.size()) {
      EXPECT_EQ(diff(z, pt[f], true), "") << label << " (pandas)\n" << body;
    }
  }
  for (auto &p : paths) unlink(p.c_str());
}

// The first million rows of the peers' trades file (sym,time,price,size),
// where the benchmark's data directory holds it; half a minute, so only
// with ZK_CSV_TRADES=1.
TEST(CsvPeers, TradesSlice) {
  const char *on = getenv("ZK_CSV_TRADES");
  if (!on || strcmp(on, "1")) GTEST_SKIP() << "set ZK_CSV_TRADES=1 to compare a slice of the trades file";
  const char *dd = getenv("PEERS_DATA");
  std::string dir = std::string(dd && *dd ? dd : "/tmp/peers-data"), src = dir + "/trades.csv";
  std::ifstream in(src, std::ios::binary);
  // The generator writes its marker once every file is complete.
  if (!in || access((dir + "/GENERATED").c_str(), R_OK))
    GTEST_SKIP() << src << " is absent (../shared/peers/compare.sh makes it)";
  boot_once();
  std::string body, line;
  for (int i = 0; i <= 1000000 && std::getline(in, line); i++) body += line + "\n";
  std::string p = tmpf(body), err;
  Tab z;
  ASSERT_TRUE(engine(p, z, false));
  Duck2 d;
  if (d.load() && d.more()) {
    Tab t;
    ASSERT_TRUE(duck(d, p, t, err)) << err;
    EXPECT_EQ(diff(z, t, false), "") << "DuckDB";
  }
  std::vector<Tab> pt;
  if (have_pandas()) {
    ASSERT_TRUE(pandas({p}, pt, err)) << err;
    EXPECT_EQ(diff(z, pt[0], true), "") << "pandas";
  }
  unlink(p.c_str());
}

// ---- csv-spectrum ----
// Its JSON files hold every cell as a string.  Differences the reader
// defines: a cell that is a number reads as a long or a float, compared
// by its text form (so "08123" is the long 8123, whose text is "8123");
// an empty cell is a null, whose text is empty.  Line breaks inside quotes
// are kept as they are, carriage returns included, as the JSON has them.
// The suite's own slips: location_coordinates.json is one object, not a
// list of one, and gives the phone number 1234567890 where the CSV file
// has 2095257564; that cell is left out.
const char *SPECTRUM = R"(
import json, sys
for path in sys.argv[1:]:
    rows = json.load(open(path, encoding='utf-8'))
    for row in rows if isinstance(rows, list) else [rows]:
        print(' '.join(k.encode().hex() + ':' + (v.encode().hex() if v != '' else '-') for k, v in row.items()))
    print('==')
)";

TEST(CsvPeers, Spectrum) {
  if (access("/usr/bin/python3", X_OK)) GTEST_SKIP() << "no /usr/bin/python3";
  boot_once();
  std::string dir = std::string(ZK_LANG_DIR) + "/../data/csv-spectrum/";
  std::string fs = tmpath("zk_csv_specXXXXXX");
  int fd = mkstemp(fs.data());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, SPECTRUM, strlen(SPECTRUM)), (ssize_t)strlen(SPECTRUM));
  close(fd);
  const char *names[] = {"comma_in_quotes", "empty",      "empty_crlf",          "escaped_quotes",
                         "json",            "location_coordinates", "newlines",   "newlines_crlf",
                         "quotes_and_newlines", "simple", "simple_crlf",         "utf8"};
  // The text form the reader gives a cell whose JSON text is t.
  auto form = [](const Col &c, size_t i) -> std::string {
    const std::string &v = c.v[i];
    if (v == "-" || c.t == 's') return v;
    std::string s;
    if (c.t == 'j') s = v;
    else {
      J b = std::stoll(v);
      F x;
      memcpy(&x, &b, 8);
      char buf[40];
      snprintf(buf, sizeof buf, "%.17g", x);
      s = buf;
    }
    return hexs(s.data(), s.size());
  };
  std::string cmd = std::string("/usr/bin/python3 ") + fs;
  for (const char *n : names) cmd += " " + dir + "json/" + n + ".json";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[4096];
  size_t k;
  while ((k = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, k);
  ASSERT_EQ(pclose(p), 0);
  unlink(fs.c_str());
  std::istringstream in(out);
  for (const char *n : names) {
    std::string csv = dir + "csvs/" + n + ".csv";
    Tab z, r;
    ASSERT_TRUE(engine(csv, z, false)) << n;
    ASSERT_TRUE(engine(csv, r, true)) << n;
    EXPECT_EQ(diff(z, r, false), "") << n << " (reference reader)";
    std::string line;
    size_t row = 0;
    while (std::getline(in, line) && line != "==") {
      std::istringstream ls(line);
      std::string kv;
      size_t j = 0;
      while (ls >> kv) {
        size_t c = kv.find(':');
        ASSERT_LT(j, z.size()) << n;
        EXPECT_EQ(z[j].name, kv.substr(0, c)) << n;
        ASSERT_LT(row, z[j].v.size()) << n;
        std::string want = kv.substr(c + 1);
        // A number's text form: leading zeros and a float's digits are the
        // reader's, so compare the cell's value with the JSON text's.
        std::string got = form(z[j], row);
        if (!strcmp(n, "location_coordinates") && j == 0) {
          j++;
          continue;
        }
        if (z[j].t != 's' && want != "-" && got != want) {
          std::string t;
          for (size_t h = 0; h + 1 < want.size(); h += 2) t += (char)std::stoi(want.substr(h, 2), nullptr, 16);
          if (z[j].t == 'j') EXPECT_EQ(z[j].v[row], std::to_string(std::stoll(t))) << n << " " << t;
          else EXPECT_EQ(z[j].v[row], fbits(strtod(t.c_str(), nullptr))) << n << " " << t;
        } else {
          EXPECT_EQ(got, want) << n << " row " << row << " column " << j;
        }
        j++;
      }
      EXPECT_EQ(j, z.size()) << n;
      row++;
    }
    for (auto &c : z) EXPECT_EQ(c.v.size(), row) << n;
  }
}

}  // namespace
}  // namespace zk
