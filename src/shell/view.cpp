// view.cpp: the workspace viewer (\v), the heap check (\m) and the build
// facts `bi`.
//
// The viewer lists the globals that hold data: name, type, shape (logical
// counts: a range, a table whose first column is a range and a keyed
// table show their rows) and the bytes held (stored counts, and the key
// index a value holds).  Deep size
// sums a value's block and its items' to 32 levels down; a value reached
// along many paths is counted once per path, but each (block, depth) is
// worked out once, so a value shared at every level costs a visit per
// level, not one per path.  Sums saturate at 2^64-1.
//
// The heap check walks every block of the allocator's regions (they tile
// each region; the block start's header holds the true class and colour)
// and counts, in a table of its own, the references to each block from
// container items and the roots; a block whose count differs is reported.
// Counts are never written, so the check leaves the heap exactly as it
// found it.  An item word is followed only when it is the data address of
// a block the walk found or lies in a file mapping: a wild word is
// reported with its container and never read through.  In shared mode or
// on a parallel-each worker the check does nothing.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "capi/capi.h"
#include "core/err.h"
#include "core/sym.h"
#include "io/io.h"
#include "io/numtext.h"
#include "list/list.h"
#include "order/order.h"
#include "shell/shell.h"

namespace zk {

extern V qmk[16][64], qmv[16][64];  // the memo cache (sys.cpp)
extern U qmn[16];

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
  s = sadd(s, ixbytes(x));  // the key index it holds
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
  std::string nm = su((I)(U)key);
  if (ns) nm = su((I)ns) + ("." + nm);
  // A long name keeps whole characters only.
  size_t n = std::min(nm.size(), sizeof g.name - 1);
  while (n < nm.size() && n && ((G)nm[n] & 0xC0) == 0x80) n--;
  memcpy(g.name, nm.data(), n);
  g.name[n] = 0;
  snprintf(g.type, sizeof g.type, "%s", tname(x));
  int t = tp(x);
  J r, c;
  char a[28], b[28];  // 2^64 - 1 grouped is 26 characters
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
    // Widths in terminal columns, so a name in letters of two bytes (or
    // wide ones) keeps the frame straight; the border as wide as its column.
    auto cols = [](const char *s) {
      int n = 0;
      for (; *s; s += u8_len(s)) n += u8_boxw(s);
      return n;
    };
    int w[4] = {4, 4, 14, 6};
    for (U i = 0; i < g_nrows; i++) {
      const char *c[4] = {g_rows[i].name, g_rows[i].type, g_rows[i].shape, g_rows[i].mem};
      for (int j = 0; j < 4; j++) w[j] = std::max(w[j], cols(c[j]));
    }
    std::string bd;
    for (int j = 0; j < 4; j++) bd += j ? "-+-" : "+-", bd.append((size_t)w[j], '-');
    bd += "-+\n";
    auto line = [&](const char *a, const char *b, const char *c, const char *d) {
      const char *v[4] = {a, b, c, d};
      for (int j = 0; j < 4; j++) o += j ? " | " : "| ", o += v[j], o.append((size_t)(w[j] - cols(v[j])), ' ');
      o += " |\n";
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
// ---- raw writers: straight to descriptor 1, unbuffered ----

void ow(const char *d, UJ n) {
  while (n) {
    ssize_t k = write(1, d, n);
    if (k <= 0) return;
    d += k, n -= (UJ)k;
  }
}

void o8(UJ w) {
  char b[16];
  for (int i = 15; i >= 0; i--, w >>= 4) b[i] = "0123456789abcdef"[w & 15];
  ow(b, 16);
}

void od(J n) {
  char b[24], *p = b;
  if (n < 0) *p++ = '-';
  p = sW(p, n < 0 ? 0 - (UJ)n : (UJ)n);
  ow(b, (UJ)(p - b));
}

void osd(const char *s, J n) {
  ow(s, strlen(s));
  od(n);
}

void ox(V x) {
  Hdr *h = hd(x);
  o8((UJ)x);
  osd(" b", h->cls);
  int t = h->type;
  ow(" t", 2);
  if (t >= 1 && t <= 39) ow(&TS[t], 1);
  else od(t);
  osd(" r", (J)h->rc);
  osd(" n", (J)h->count);
  if (h->cls >= 1)
    for (int i = 0; i < 5; i++) ow(" ", 1), o8((UJ)PL(x)[i]);
  ow("\n", 1);
}

namespace {

// One region's blocks, in address order: data addresses and the
// references found to each.
struct Rb {
  UJ base, end;
  bool file;
  V *d;
  U *refs;
  U n, cap;
};

struct Heap {
  Rb *r = nullptr;
  U nr = 0;
  ~Heap() {
    for (U i = 0; i < nr; i++) free(r[i].d), free(r[i].refs);
    free(r);
  }
  // The block whose data address is x: its region and index, or false;
  // *inf: x lies in a file mapping.
  bool find(V x, Rb **rb, U *ix, bool *inf) {
    *inf = false;
    for (U i = 0; i < nr; i++) {
      Rb &g = r[i];
      if ((UJ)x < g.base || (UJ)x >= g.end) continue;
      if (g.file) return *inf = true, false;
      U lo = 0, hi = g.n;
      while (lo < hi) {
        U m = (lo + hi) / 2;
        if (g.d[m] < x) lo = m + 1;
        else hi = m;
      }
      if (lo < g.n && g.d[lo] == x) return *rb = &g, *ix = lo, true;
      return false;
    }
    return false;
  }
  void ref(V x) {
    Rb *g;
    U i;
    bool f;
    if (x && heap(x) && find(x, &g, &i, &f)) g->refs[i]++;
  }
};

bool push(Rb &g, V d) {
  if (g.n == g.cap) {
    U c = g.cap ? g.cap * 2 : 1024;
    V *nd = (V *)realloc(g.d, (size_t)c * 8);
    if (!nd) return false;
    g.d = nd;
    g.cap = c;
  }
  g.d[g.n++] = d;
  return true;
}

// Walks a region's blocks into g; a class or colour that does not fit
// ends the walk with a "!type:" line.
void walk(Rb &g) {
  UJ b = g.base;
  while (b < g.end) {
    Hdr *h0 = (Hdr *)(uintptr_t)(b + 32);
    UJ k = h0->cls, e = h0->colour;
    if (k < 1 || k > 40 || (64ull << k) > g.end - b || 64 * e + 64 >= (64ull << k)) {
      ow("!type: ", 7), o8(b), osd(" b", (J)k), osd(" c", (J)e), ow("\n", 1);
      return;
    }
    if (!push(g, b + 64 + 64 * e)) return;
    b += 64ull << k;
  }
}

// Item slots of the container x that lie before end.
U slots(V x, UJ end) {
  Hdr *h = hd(x);
  UJ n = h->count ? h->count : (h->type == tLIST ? 1 : 0);
  UJ room = (end - (UJ)x) / 8;
  return (U)(n < room ? n : room);
}

}  // namespace

V bsm(const char *) {
  if (shared_mode() || tl.pix) return GNULL;
  Heap H;
  H.r = (Rb *)calloc(nreg ? nreg : 1, sizeof(Rb));
  if (!H.r) return GNULL;
  for (U i = 0; i < nreg; i++) {
    if (!reg[i].base || !reg[i].length) continue;
    // A mapping waiting to be unmapped holds a freed object: not a block.
    bool gone = false;
    for (U j = 0; j < npnd; j++) gone |= pnd[j] == (I)i;
    if (gone) continue;
    Rb &g = H.r[H.nr++];
    g.base = reg[i].base, g.end = reg[i].base + reg[i].length, g.file = reg[i].room != 0;
    if (!g.file) walk(g);
  }
  for (U i = 0; i < H.nr; i++) {
    Rb &g = H.r[i];
    if (g.file) continue;
    g.refs = (U *)calloc(g.n ? g.n : 1, sizeof(U));
    if (!g.refs) return GNULL;
  }
  // References from container items.
  for (U i = 0; i < H.nr; i++) {
    Rb &g = H.r[i];
    for (U j = 0; j < g.n; j++) {
      V x = g.d[j];
      Hdr *h = hd(x);
      if (!h->rc || (U)(G)h->type > 39 || !iscont(h->type)) continue;
      UJ end = j + 1 < g.n ? g.d[j + 1] - 64 : g.end;  // never past the next block
      U n = slots(x, end);
      for (U s = 0; s < n; s++) {
        V y = PA(x)[s];
        if (!y || !heap(y)) continue;
        Rb *rb;
        U ix;
        bool inf;
        if (H.find(y, &rb, &ix, &inf)) {
          rb->refs[ix]++;
          if (!hd(y)->type) ow("!dngl: ", 7), ox(x), ox(y);
        } else if (!inf)
          ow("!dngl: ", 7), ox(x), o8((UJ)y), ow("\n", 1);
      }
    }
  }
  // The roots: pinned constants, globals, scripts being loaded, the memo
  // cache, the thread's environment slot and Arrow exports.
  H.ref(cns);
  for (U i = 0; i < gn; i++) H.ref(gv[i]);
  for (Ld *l = ld; l; l = l->up) H.ref(l->txt), H.ref(l->rw);
  for (U s = 0; s < 16; s++)
    for (U i = 0; i < qmn[s]; i++) H.ref(qmk[s][i]), H.ref(qmv[s][i]);
  V env = qesT(GNULL);
  if (env != GNULL) H.ref(env);
  qesT(env);
  arrow_roots([](V x, void *c) { ((Heap *)c)->ref(x); }, &H);
  for (U i = 0; i < H.nr; i++) {
    Rb &g = H.r[i];
    for (U j = 0; j < g.n; j++) {
      V x = g.d[j];
      Hdr *h = hd(x);
      // A key index holds one reference of its object's count.
      if (h->rc != g.refs[j] + (h->rc && ixd(h))) ow("!refc: ", 7), ox(x);
      if ((U)(G)h->type > 39) ow("!type: ", 7), ox(x);
      if (h->rc && h->type == tLIST && !h->count && !PA(x)[0]) ow("!prot: ", 7), ox(x);
    }
  }
  return GNULL;
}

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
