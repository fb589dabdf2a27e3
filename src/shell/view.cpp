// view.cpp: the workspace viewer (\v), the heap check (\m) and the build
// facts `bi`.
//
// The viewer lists the globals that hold data: name, type, shape (logical
// counts: a range, a table whose first column is a range and a keyed
// table show their rows) and the bytes held (stored counts).  Deep size
// sums a value's block and its items' to 32 levels down; a value reached
// along many paths is counted once per path, but each (block, depth) is
// worked out once, so a value shared at every level costs a visit per
// level, not one per path.  Sums saturate at 2^64-1.
//
// least version of \m: fails with 'nyi until it is built.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "capi/capi.h"
#include "core/err.h"
#include "core/sym.h"
#include "io/io.h"
#include "list/list.h"
#include "shell/shell.h"

namespace zk {

GRow g_rows[4096];
U g_nrows;

namespace {

UJ sadd(UJ a, UJ b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The memo of one deep-size walk: open addressing on (block, depth).
struct Memo {
  UJ *k = nullptr, *v = nullptr;
  U cap = 0, n = 0;
  ~Memo() { free(k), free(v); }
  bool grow() {
    U c = cap ? cap * 2 : 256;
    UJ *nk = (UJ *)calloc(c, 8), *nv = (UJ *)malloc((size_t)c * 8);
    if (!nk || !nv) return free(nk), free(nv), false;
    for (U i = 0; i < cap; i++)
      if (k[i]) {
        U j = (U)((k[i] * 0x9E3779B97F4A7C15ull) >> 40) & (c - 1);
        while (nk[j]) j = (j + 1) & (c - 1);
        nk[j] = k[i], nv[j] = v[i];
      }
    free(k), free(v);
    k = nk, v = nv, cap = c;
    return true;
  }
  // The slot of key x: its index, found or free; -1 when the table is full.
  long at(UJ x) {
    if (!cap) return -1;
    U j = (U)((x * 0x9E3779B97F4A7C15ull) >> 40) & (cap - 1);
    while (k[j] && k[j] != x) j = (j + 1) & (cap - 1);
    return j;
  }
};

// Bytes held by x at depth d below the global's value.
UJ ds(V x, int d, Memo &m) {
  if (!heap(x) || d >= 33) return 8;
  UJ key = (UJ)x << 6 | (UJ)d;  // addresses fit in 48 bits
  long j = m.at(key);
  if (j >= 0 && m.k[j] == key) return m.v[j];
  Hdr *h = hd(x);
  int t = h->type;
  UJ blk = 64ull << (h->cls + (h->colour ? 1 : 0));
  UJ dat = ((((UJ)h->count) << (t > 0 && t < NT ? Tw[t] : 0)) + 7) / 8 + 64;
  UJ s = blk > dat ? blk : dat;
  if (iscont(t))
    for (U i = 0, n = h->count; i < n; i++) s = sadd(s, ds(PA(x)[i], d + 1, m));
  if ((m.n + 1) * 2 > m.cap && !m.grow()) return s;  // no memo: the figure is the same
  j = m.at(key);
  m.k[j] = key, m.v[j] = s, m.n++;
  return s;
}

// n in decimal with "," between groups of three digits.
void grp(char *o, UJ n) {
  char d[24];
  int k = snprintf(d, sizeof d, "%llu", (unsigned long long)n), j = 0;
  for (int i = 0; i < k; i++) {
    if (i && (k - i) % 3 == 0) o[j++] = ',';
    o[j++] = d[i];
  }
  o[j] = 0;
}

const char *tname(V x) {
  static const char *const nm[40] = {
      "Value", "List", "Range", "Boolean Vector", "Byte Vector", "Short Vector", "Int Vector",
      "Long Vector", "Float Vector", "Char Vector", "Symbol Vector", 0, 0, 0, 0, 0, 0, 0, 0, 0,
      "Int Atom", "Long Atom", "Float Atom", "Char Atom", "Symbol Atom", 0, 0, 0, 0, 0, 0, 0, 0,
      "Date Atom", "Time Atom", "Timestamp Atom", "Minute Atom", "Second Atom", "Month Atom",
      "Timespan Atom"};
  int t = tp(x);
  if (t == tTABLE || t == tDICT) {
    J r, c;
    return iv_as_table(x, &r, &c) ? "Table" : "Dict";
  }
  return t >= 0 && t < 40 && nm[t] ? nm[t] : "Value";
}

void row(V x, UJ key) {
  GRow &g = g_rows[g_nrows++];
  U ns = (U)(key >> 32);
  const char *vn = su((I)(U)key);
  if (!ns) snprintf(g.name, sizeof g.name, "%s", vn);
  else {
    std::string a = su((I)ns);
    snprintf(g.name, sizeof g.name, "%s.%s", a.c_str(), vn);
  }
  snprintf(g.type, sizeof g.type, "%s", tname(x));
  int t = tp(x);
  J r, c;
  char a[32], b[32];
  if ((t == tTABLE || t == tDICT) && iv_as_table(x, &r, &c)) {
    grp(a, (UJ)r), grp(b, (UJ)c);
    snprintf(g.shape, sizeof g.shape, "%s x %s", a, b);
  } else if (t == tTABLE || t == tDICT) {
    grp(a, (UJ)_n(PA(x)[0]));
    snprintf(g.shape, sizeof g.shape, "%s keys", a);
  } else if (t < tINTA) {
    grp(a, (UJ)_n(x));
    snprintf(g.shape, sizeof g.shape, "%s", a);
  } else
    snprintf(g.shape, sizeof g.shape, "atom");
  if (!heap(x)) snprintf(g.mem, sizeof g.mem, "8 B");
  else {
    double z = (double)iv_deepsize(x, 0);
    if (z >= 1048576) snprintf(g.mem, sizeof g.mem, "%.1f MB", z / 1048576);
    else if (z >= 1024) snprintf(g.mem, sizeof g.mem, "%.1f KB", z / 1024);
    else snprintf(g.mem, sizeof g.mem, "%.0f B", z);
  }
}

}  // namespace

UJ iv_deepsize(V x, int depth) {
  Memo m;
  return ds(x, depth, m);
}

int iv_as_table(V x, J *rows, J *cols) {
  int t = tp(x);
  if ((t != tTABLE && t != tDICT) || nx(x) != 2) return 0;
  V k = PA(x)[0], v = PA(x)[1];
  if (tp(k) != tSYM || !heap(v) || !iscont(tp(v)) || !nx(v) || nx(v) != nx(k) || !heap(PA(v)[0]))
    return 0;
  *rows = _n(PA(v)[0]);
  *cols = nx(k);
  return 1;
}

int iv_render() {
  g_nrows = 0;
  for (U i = 0; i < gn && g_nrows < 4096; i++) {
    V x = gv[i];
    if (!x) continue;
    int t = tp(x);
    if (t >= tLAMBDA && t <= tNATIVE) continue;
    row(x, gk[i]);
  }
  std::string o;
  if (!g_nrows) o = "(empty workspace)\n";
  else {
    int w[4] = {4, 4, 14, 6};
    for (U i = 0; i < g_nrows; i++) {
      const char *c[4] = {g_rows[i].name, g_rows[i].type, g_rows[i].shape, g_rows[i].mem};
      for (int j = 0; j < 4; j++) w[j] = std::max(w[j], (int)strlen(c[j]));
    }
    static const char dash[] = "--------------------------------------------------------------";
    char ln[512];
    snprintf(ln, sizeof ln, "+-%.*s-+-%.*s-+-%.*s-+-%.*s-+\n", w[0], dash, w[1], dash, w[2], dash, w[3], dash);
    std::string bd = ln;
    auto line = [&](const char *a, const char *b, const char *c, const char *d) {
      snprintf(ln, sizeof ln, "| %-*s | %-*s | %-*s | %-*s |\n", w[0], a, w[1], b, w[2], c, w[3], d);
      o += ln;
    };
    o += bd;
    line("Name", "Type", "Shape / Length", "Memory");
    o += bd;
    for (U i = 0; i < g_nrows; i++) line(g_rows[i].name, g_rows[i].type, g_rows[i].shape, g_rows[i].mem);
    o += bd;
  }
  g_nrows = 0;
  fflush(stdout);
  if (!fws(1, o.data(), o.size())) eclr();
  return fflush(stdout);
}

V bsv(const char *) {
  iv_render();
  return GNULL;
}
V bsm(const char *) { return en0(); }

// The architecture the library was built for, fixed at build time.
static const char *arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv)
  return "riscv64";
#elif defined(__powerpc64__)
  return "ppc64";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

// bi: region bytes, region count, architecture, compiler, version, host
// banner, terminal columns and rows.
V binfo(V x) {
  mr(x);
  UJ len = 0;
  J nr = 0;
  for (U i = 0; i < nreg; i++)
    if (reg[i].base) len += reg[i].length, nr++;
#if defined(__clang__)
  const char *cc = "clang " __clang_version__;
#elif defined(__GNUC__)
  const char *cc = "gcc " __VERSION__;
#else
  const char *cc = "unknown";
#endif
  V r = an(8, tLIST);
  V *p = PA(r);
  p[0] = al((J)len);
  p[1] = al(nr);
  p[2] = aCz(arch());
  p[3] = aCz(cc);
  p[4] = aCz("2.9.0");
  p[5] = aCz(zk_ext_banner ? zk_ext_banner : "");
  p[6] = al(term_cols());
  p[7] = al(term_rows());
  return r;
}

}  // namespace zk
