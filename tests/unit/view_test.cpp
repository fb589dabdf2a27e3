// view_test.cpp: the build facts `bi`, the engine self-tests (arn, dgn,
// simd, vmd, para) with their timing lines, the self-test's diagnostic
// layout and its code-table check.
#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <cstring>

#include "capi/capi.h"
#include "capi/capi_int.h"
#include "order/order.h"
#include "shell/shell.h"
#include "vmutil.h"

using namespace zk;

namespace {

// Captures what is written to descriptor fd while it lives.
struct Cap {
  int fd, saved;
  FILE *f = tmpfile();
  explicit Cap(int d) : fd(d) {
    fflush(nullptr);
    saved = dup(fd);
    dup2(fileno(f), fd);
  }
  std::string text() {
    fflush(nullptr);
    std::string s;
    char b[4096];
    rewind(f);
    size_t n;
    while ((n = fread(b, 1, sizeof b, f))) s.append(b, n);
    return s;
  }
  ~Cap() {
    dup2(saved, fd);
    close(saved);
    fclose(f);
  }
};

std::string cs(V x) { return std::string(PC(x), nx(x)); }

TEST(Selftest, EachAnswersOneWhateverItsArgument) {
  vmt::boot();
  const char *args[] = {"0", "\"text\"", "()", "(`a`b!1 2)"};
  for (const char *b : {"arn", "dgn", "simd", "vmd", "para"})
    for (const char *a : args) {
      std::string s = std::string("`") + b + " " + a;
      Cap e(2);
      V r = vmt::ev(s.c_str());
      ASSERT_TRUE(r) << s << vmt::etext();
      EXPECT_EQ(tp(r), tLONGA) << s;
      EXPECT_EQ(gl(r), 1) << s;
      std::string t = e.text();
      if (!strcmp(b, "simd")) {
        EXPECT_EQ(t.rfind("simd: backend=vec128 n=400009 simd_add=", 0), 0u) << t;
        EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 1) << t;
        EXPECT_NE(t.find("ok=1\n"), std::string::npos) << t;
      } else if (!strcmp(b, "para")) {
        EXPECT_EQ(t.rfind("par: threads=", 0), 0u) << t;
        EXPECT_NE(t.find(" n=600037 par_add="), std::string::npos) << t;
        EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 1) << t;
      } else
        EXPECT_EQ(t, "") << b;
      if (strcmp(b, "simd") && strcmp(b, "para")) break;  // the others print nothing: one run is enough
    }
}

TEST(Selftest, ParallelThreadCountFromTheEnvironment) {
  vmt::boot();
  const char *old = getenv("ZELKO_THREADS");
  std::string sv = old ? old : "";
  for (auto [set, want] : {std::pair{"1", "threads=1 "}, {"200", "threads=64 "}, {"3", "threads=3 "}}) {
    setenv("ZELKO_THREADS", set, 1);
    Cap e(2);
    V r = parT(al(0));
    EXPECT_EQ(gl(r), 1) << set;
    EXPECT_EQ(e.text().rfind(std::string("par: ") + want + "n=600037 ", 0), 0u) << e.text();
  }
  if (old) setenv("ZELKO_THREADS", sv.c_str(), 1);
  else unsetenv("ZELKO_THREADS");
}

// The drivers against serial loops on every operation, with a slice count
// that does not divide the items (the last slice takes the rest).
TEST(Selftest, DriversCoverEverySlice) {
  vmt::boot();
  setenv("ZELKO_THREADS", "7", 1);
  constexpr U n = 600037;
  std::vector<J> a(n), b(n), d(n, -1);
  std::vector<F> x(n), y(n), z(n, -1);
  for (U i = 0; i < n; i++) a[i] = (J)i * 3 - 5, b[i] = 11 - (J)i, x[i] = i * 0.75, y[i] = 1.0 / (i + 1);
  run_i64(a.data(), b.data(), d.data(), 0);
  for (U i = 0; i < n; i++) ASSERT_EQ(d[i], a[i] + b[i]) << i;
  run_i64(a.data(), b.data(), d.data(), 1);
  for (U i = 0; i < n; i++) ASSERT_EQ(d[i], a[i] * b[i]) << i;
  run_f64(x.data(), y.data(), z.data(), 1);
  for (U i = 0; i < n; i++) ASSERT_EQ(z[i], x[i] * y[i]) << i;
  std::fill(d.begin(), d.end(), 0);
  run_i64(a.data(), b.data(), d.data(), 2);
  J s = 0, r = 0;
  for (U k = 0; k < 7; k++) s += d[k * (n / 7)];
  for (J v : a) r += v;
  EXPECT_EQ(s, r);
  std::vector<J> e(d);
  run_i64(a.data(), b.data(), d.data(), 9);  // no such operation: nothing is written
  EXPECT_EQ(d, e);
  unsetenv("ZELKO_THREADS");
}

TEST(Selftest, DiagnosticLayout) {
  vmt::boot();
  static const char src[] = "x:1 2 3\n  prices + sizes\n";
  Dx dx{"test.k", 19, 5, "Conforming operations require vectors of matching lengths.",
        "left operand has 3 elements, right has 2"};
  char b[2048];
  dfmt(b, sizeof b, "length", 6, src, (U)(sizeof src - 1), 10, false, &dx);
  EXPECT_STREQ(b,
               "error[E0103]: Vector length mismatch\n"
               " --> test.k:2:3\n"
               "  |\n"
               "2 |   prices + sizes\n"
               "  |   ^^^^^^   ~~~~~ operands have different counts\n"
               "  |\n"
               "  = help: Conforming operations require vectors of matching lengths.\n"
               "  = note: left operand has 3 elements, right has 2\n");
  // Without extras the layout is the one errors are shown with.
  char c[2048];
  dfmt(c, sizeof c, "length", 6, src, (U)(sizeof src - 1), 10, false);
  EXPECT_STREQ(c,
               "error[E0103]: Vector length mismatch\n"
               " --> <zelko>:2:3\n"
               "  |\n"
               "2 |   prices + sizes\n"
               "  |   ^^^^^^ operands have different counts\n"
               "  |\n"
               "  = help: Conforming operations require vectors of matching lengths or atom-vector "
               "pairs.\n");
}

TEST(Selftest, CodeTableCheckCatchesChangedRows) {
  Edrow t[16];
  memcpy(t, edtab, sizeof t);
  EXPECT_EQ(dgn_tab(t, 16), 1);
  for (int i = 0; i < 12; i++) {
    int row = -1;
    for (int j = 0; j < 16; j++)
      if (!strcmp(edtab[j].name, (const char *[]){"value", "type", "length", "domain", "parse", "index",
                                                  "rank", "limit", "io", "stack", "compile", "nyi"}[i]))
        row = j;
    ASSERT_GE(row, 0);
    for (int how = 0; how < 4; how++) {
      memcpy(t, edtab, sizeof t);
      if (how == 0) t[row].name = "renamed";
      if (how == 1) t[row].help = "";
      if (how == 2) t[row].title = "";
      if (how == 3) t[row].code = "E0199";
      EXPECT_EQ(dgn_tab(t, 16), 0) << i << " " << how;
    }
  }
  memcpy(t, edtab, sizeof t);
  t[15].name = "no-such-category";
  EXPECT_EQ(dgn_tab(t, 16), 0);
}

TEST(Selftest, ArenaLeftRewound) {
  vmt::boot();
  V r = arnT(al(0));
  EXPECT_EQ(gl(r), 1);
  EXPECT_EQ(tl.a_off, 0u);
  EXPECT_EQ(tl.a_ovf, 0u);
  EXPECT_GE(tl.a_cap, 65536u);
  // A thread that had no arena gets one.
  struct R {
    static void *go(void *p) {
      *(J *)p = gl(arnT(al(0))) * 10 + (tl.a_base && tl.a_cap >= 65536 && !tl.a_off);
      arena_free();
      return nullptr;
    }
  };
  J got = 0;
  pthread_t th;
  ASSERT_EQ(pthread_create(&th, nullptr, R::go, &got), 0);
  pthread_join(th, nullptr);
  EXPECT_EQ(got, 11);
}

TEST(Selftest, BuildFacts) {
  vmt::boot();
  int nul = open("/dev/null", O_WRONLY);
  int sv = dup(1);
  dup2(nul, 1);  // no terminal on fd 1
  V r = vmt::ev("`bi 0");
  const char *was = zk_ext_banner;
  zk_ext_banner = "host 1.0";
  V r2 = vmt::ev("`bi \"anything\"");
  zk_ext_banner = was;
  dup2(sv, 1);
  close(sv);
  close(nul);
  ASSERT_TRUE(r && r2);
  ASSERT_EQ(tp(r), tLIST);
  ASSERT_EQ(nx(r), 8u);
  V *p = PA(r);
  UJ len = 0;
  J nr = 0;
  for (U i = 0; i < nreg; i++)
    if (reg[i].base) len += reg[i].length, nr++;
  EXPECT_EQ(gl_(p[0]), (J)len);
  EXPECT_EQ(gl_(p[1]), nr);
#if defined(__x86_64__)
  EXPECT_EQ(cs(p[2]), "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(cs(p[2]), "arm64");
#endif
  EXPECT_GT(nx(p[3]), 0u);
  EXPECT_EQ(cs(p[4]), "2.9.0");
  EXPECT_EQ(tp(p[5]), tCHR);
  EXPECT_EQ(nx(p[5]), 0u);
  EXPECT_EQ(cs(PA(r2)[5]), "host 1.0");
  EXPECT_EQ(gl_(p[6]), 80);
  EXPECT_EQ(gl_(p[7]), 24);
  mr(r), mr(r2);
}

}  // namespace

namespace {

std::string render() {
  Cap o(1);
  EXPECT_EQ(iv_render(), 0);
  return o.text();
}

// The table row of a global, or "" when it is not listed.
std::string rowof(const std::string &t, const std::string &name) {
  size_t p = t.find("| " + name + " ");
  if (p == std::string::npos) return "";
  return t.substr(p, t.find('\n', p) - p);
}

// Columns of a row, blanks trimmed.
std::vector<std::string> cells(const std::string &r) {
  std::vector<std::string> c;
  size_t p = 1;
  while (p < r.size()) {
    size_t e = r.find('|', p);
    if (e == std::string::npos) break;
    std::string s = r.substr(p, e - p);
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    c.push_back(s);
    p = e + 1;
  }
  return c;
}

void def(const char *s) {
  V r = vmt::ev(s);
  ASSERT_TRUE(r) << s << vmt::etext();
  mr(r);
}

TEST(Viewer, EmptyWorkspace) {
  vmt::boot();
  std::vector<V> keep(gv, gv + gn);
  std::fill(gv, gv + gn, (V)0);
  std::string t = render();
  std::copy(keep.begin(), keep.end(), gv);
  EXPECT_EQ(t, "(empty workspace)\n");
}

TEST(Viewer, RowsTypesShapesAndMemory) {
  vmt::boot();
  def("ivt:([]a:1234567#1.5;b:1234567#2;c:1234567#`x)");
  def("ivr:([]a:!1234567;b:1234567#1.5;c:1234567#`x)");
  def("ivf:{x+1}");
  def("ivp:+[1]");
  def("ns.name:1 2 3");
  def("ivd:2020.01.01 2020.01.02");
  def("ivi:8i");
  def("ivg:!1000000");
  def("ivk:([a:!5]b:5#3)");
  def("ivc:`a`b!(1 2;3 4)");
  def("ivm:`a`b!1 2");
  gv[gi(vmt::ev("`ivl"))] = al(5000000000);  // a heap long atom
  std::string t = render();
  auto c = cells(rowof(t, "ivt"));
  ASSERT_EQ(c.size(), 4u) << t;
  EXPECT_EQ(c[1], "Table");
  EXPECT_EQ(c[2], "1,234,567 x 3");
  EXPECT_EQ(c[3].substr(c[3].size() - 3), " MB") << c[3];
  c = cells(rowof(t, "ivr"));
  EXPECT_EQ(c[2], "1,234,567 x 3");
  EXPECT_EQ(c[3].substr(c[3].size() - 3), " MB") << c[3];
  EXPECT_EQ(rowof(t, "ivf"), "");
  EXPECT_EQ(rowof(t, "ivp"), "");
  EXPECT_EQ(cells(rowof(t, "ns.name"))[2], "3");
  EXPECT_EQ(cells(rowof(t, "ivd")), (std::vector<std::string>{"ivd", "Value", "2", "128 B"}));
  EXPECT_EQ(cells(rowof(t, "ivi")), (std::vector<std::string>{"ivi", "Int Atom", "atom", "8 B"}));
  EXPECT_EQ(cells(rowof(t, "ivl")), (std::vector<std::string>{"ivl", "Long Atom", "atom", "128 B"}));
  c = cells(rowof(t, "ivg"));
  EXPECT_EQ(c[1], "Range");
  EXPECT_EQ(c[2], "1,000,000");
  EXPECT_EQ(c[3], "128 B");  // memory stays on what is stored
  c = cells(rowof(t, "ivk"));
  EXPECT_EQ(c[1], "Dict");
  EXPECT_EQ(c[2], "5 keys");
  EXPECT_EQ(cells(rowof(t, "ivc"))[1], "Table");
  EXPECT_EQ(cells(rowof(t, "ivc"))[2], "2 x 2");
  EXPECT_EQ(cells(rowof(t, "ivm"))[1], "Dict");
  EXPECT_EQ(cells(rowof(t, "ivm"))[2], "2 keys");
  // Border, header, border, rows, border: every line as wide as the first.
  size_t w = t.find('\n');
  for (size_t p = 0; p < t.size(); p = t.find('\n', p) + 1) EXPECT_EQ(t.find('\n', p) - p, w);
  EXPECT_EQ(t.rfind("+-", 0), 0u);
  EXPECT_NE(t.find("| Name "), std::string::npos);
  EXPECT_NE(t.find(" | Shape / Length | "), std::string::npos);
  EXPECT_EQ(g_nrows, 0u);
}

// Names of two-byte letters, of wide characters and past 63 bytes: widths
// and borders by terminal columns, a cut between whole characters.
TEST(Viewer, NamesByColumns) {
  vmt::boot();
  auto chars = [](const std::string &s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  std::string cy40, a70(70, 'n');
  for (int i = 0; i < 40; i++) cy40 += "ж";
  def("цена:1 2 3");
  def((a70 + ":1").c_str());
  def((cy40 + ":2").c_str());
  V k = vmt::ev("`$\"数据表\"");
  ASSERT_TRUE(k);
  gv[gi(k)] = vmt::ev("1 2 3");
  mr(k);
  std::string t = render();
  size_t w = chars(t.substr(0, t.find('\n')));
  EXPECT_EQ(t.substr(0, 68), "+-" + std::string(63, '-') + "-+-") << t;  // as wide as the long name
  for (size_t p = 0; p < t.size(); p = t.find('\n', p) + 1) {
    std::string l = t.substr(p, t.find('\n', p) - p);
    EXPECT_EQ(chars(l) + (l.find("数据表") != std::string::npos ? 3 : 0), w) << l;
  }
  EXPECT_NE(rowof(t, "цена"), "");
  EXPECT_NE(rowof(t, a70.substr(0, 63)), "");
  EXPECT_EQ(cells(rowof(t, cy40.substr(0, 62)))[0], cy40.substr(0, 62)) << t;
  EXPECT_EQ(cells(rowof(t, "数据表"))[2], "3");
  V &g = gv[gi(vmt::ev("`$\"数据表\""))];
  mr(g);
  g = 0;
}

// A value shared at every level of 32: the figure counts each path, and
// comes back at once.
TEST(Viewer, SharedValueDeepSize) {
  vmt::boot();
  def("ivs:32 {(x;x)}/1 2");
  def("ivs3:3 {(x;x)}/1 2");
  V s3 = gv[gi(vmt::ev("`ivs3"))];
  // By hand: 3 lists of 2 items (each max(64<<k, 16+64)) over 2^k paths, and 8 leaves.
  UJ l = iv_deepsize(PA(PA(PA(s3)[0])[0])[0], 0), n1 = iv_deepsize(PA(PA(s3)[0])[0], 0);
  EXPECT_EQ(n1, 128 + 2 * l);
  EXPECT_EQ(iv_deepsize(s3, 0), 128 + 2 * (128 + 2 * n1));
  EXPECT_EQ(iv_deepsize(s3, 32), 128 + 2 * 8);  // the last level looked into
  EXPECT_EQ(iv_deepsize(s3, 31), 128 + 2 * (128 + 2 * 8));
  EXPECT_EQ(iv_deepsize(s3, 33), 8u);
  double a = zkt::cpu();  // this thread's work: a busy machine takes no share of it
  std::string t = render();
  EXPECT_LT(zkt::cpu() - a, 1.0);
  EXPECT_NE(cells(rowof(t, "ivs"))[3], "");
}

// A value's key index is memory it holds: a keyed table's figure grows by
// its index's bytes once its lookups build one.
TEST(Viewer, KeyIndexCounted) {
  vmt::boot();
  def("ivx:([k:`$\"k\",'$!100000]v:!100000)");
  V x = gv[gi(vmt::ev("`ivx"))];
  V kc = PA(PA(PA(x)[0])[1])[0];  // its one key column holds the index
  UJ before = iv_deepsize(x, 0);
  ASSERT_EQ(ixbytes(kc), 0u);
  def("do[8;ivx`k5]");
  ASSERT_GT(ixbytes(kc), 1000000u);
  EXPECT_EQ(iv_deepsize(x, 0), before + ixbytes(kc));
  def("ivx:0");
}

TEST(Viewer, AtMost4096Rows) {
  vmt::boot();
  char b[64];
  for (int i = 0; i < 4200; i++) {
    snprintf(b, sizeof b, "ivq.g%d:%d", i, i);
    def(b);
  }
  std::string t = render();
  EXPECT_EQ((size_t)std::count(t.begin(), t.end(), '\n'), 4096u + 4);
}

}  // namespace

namespace {

std::string heapcheck() {
  Cap o(1);
  V r = bsm("");
  EXPECT_EQ(r, GNULL);
  return o.text();
}

// The findings as (tag, address) pairs: in one process with the other
// suites, earlier tests' holders show up too, and their counts may move
// while they stay where they are.
std::multiset<std::string> keys(const std::string &t) {
  std::multiset<std::string> k;
  for (size_t p = 0; p < t.size(); p = t.find('\n', p) + 1) {
    if (t[p] == '!') k.insert(t.substr(p, 23));
    if (t.find('\n', p) == std::string::npos) break;
  }
  return k;
}

// What the check finds now beyond base.
std::string extra(const std::string &base) {
  std::multiset<std::string> b = keys(base);
  std::string t = heapcheck(), o;
  for (size_t p = 0; p < t.size();) {
    size_t e = t.find('\n', p);
    std::string l = t.substr(p, e - p + 1);
    auto it = l[0] == '!' ? b.find(l.substr(0, 23)) : b.end();
    if (it != b.end()) b.erase(it);
    else o += l;
    if (e == std::string::npos) break;
    p = e + 1;
  }
  return o;
}

TEST(HeapCheck, HealthyHeapPrintsNothingAndKeepsCounts) {
  vmt::boot();
  std::string base = heapcheck();
  def("hct:([]a:!1000;b:1000#1.5;c:1000#`x)");
  def("hcf:{x+y}");
  def("hcg:hcf[1]");
  def("hch:{[a;b;c] a+b*c}[;2]");
  def("hcp.a:1 2 3");
  def("hck:([a:1 2]b:3 4)");
  def("hcl:(1;\"ab\";`c;(1 2;3.5);();`a`b!(1 2;\"x\"))");
  def("hcm:`qmc (3;\"key\";(1 2 3;4 5))");
  def("hce:`qes (1 2;\"env\")");
  V s = gv[gi(vmt::ev("`hcl"))];
  U rc = hd(s)->rc;
  EXPECT_EQ(extra(base), "");
  EXPECT_EQ(extra(base), "");
  EXPECT_EQ(hd(s)->rc, rc);
  mr(qesT(GNULL));
}

TEST(HeapCheck, LeakedReferenceAndWildItem) {
  vmt::boot();
  std::string base = heapcheck();
  def("hcw:(1 2 3;4 5 6;\"x\")");
  V l = gv[gi(vmt::ev("`hcw"))];
  V a = PA(l)[0];
  _r(a);  // a reference nobody holds
  std::string t = extra(base);
  char w[17];
  snprintf(w, sizeof w, "%016llx", (unsigned long long)a);
  EXPECT_NE(t.find(std::string("!refc: ") + w + " b"), std::string::npos) << t;
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 1) << t;
  mr(a);
  EXPECT_EQ(extra(base), "");
  // A wild item word: reported with its container, never followed.
  V keep = PA(l)[1];
  for (UJ bad : {(UJ)0x0000123456789000ull, (UJ)a + 64 * 3 + 8, (UJ)0x00007ffffffff000ull}) {
    PA(l)[1] = bad;
    t = extra(base);
    snprintf(w, sizeof w, "%016llx", (unsigned long long)l);
    char bw[17];
    snprintf(bw, sizeof bw, "%016llx", (unsigned long long)bad);
    EXPECT_NE(t.find(std::string("!dngl: ") + w + " b"), std::string::npos) << t;
    EXPECT_NE(t.find(std::string("\n") + bw + "\n"), std::string::npos) << t;
    snprintf(w, sizeof w, "%016llx", (unsigned long long)keep);
    EXPECT_NE(t.find(std::string("!refc: ") + w), std::string::npos) << t;
  }
  PA(l)[1] = keep;
  EXPECT_EQ(extra(base), "");
}

// The region holding x.
U region(V x) {
  for (U i = 0; i < nreg; i++)
    if (x >= reg[i].base && x < reg[i].base + reg[i].length) return i;
  return nreg;
}

std::string hex(UJ x) {
  char b[17];
  snprintf(b, sizeof b, "%016llx", (unsigned long long)x);
  return b;
}

// Corrupted headers, each put back after one check: an empty list without
// its prototype ("!prot:"), a type byte out of range ("!type:" and the dump
// line; the block's slots are not read as items, so what it held shows as
// unreferenced) and a block start whose class or colour cannot be ("!type:"
// with the start, class and colour; the rest of that region is not walked
// and words into it are reported, never followed).  The check runs on and
// the heap is whole again after.
TEST(HeapCheck, CorruptHeaders) {
  vmt::boot();
  std::string base = heapcheck();
  def("hcz:(();1 2 3;(4 5 6;\"ab\"))");
  V l = gv[gi(vmt::ev("`hcz"))];
  V e = PA(l)[0], v = PA(l)[1], c = PA(l)[2];
  ASSERT_TRUE(heap(e) && heap(v) && heap(c));
  ASSERT_EQ(hd(e)->type, tLIST);
  ASSERT_EQ(hd(e)->count, 0u);
  V proto = PA(e)[0];
  PA(e)[0] = 0;
  std::string t = extra(base);
  PA(e)[0] = proto;
  EXPECT_NE(t.find("!prot: " + hex(e) + " b"), std::string::npos) << t;
  EXPECT_EQ(t.find("!type:"), std::string::npos) << t;
  EXPECT_EQ(t.find("!dngl:"), std::string::npos) << t;
  EXPECT_EQ(extra(base), "");

  int8_t ty = hd(c)->type;
  hd(c)->type = 77;
  t = extra(base);
  hd(c)->type = ty;
  EXPECT_NE(t.find("!type: " + hex(c) + " b" + std::to_string(hd(c)->cls) + " t77 r"), std::string::npos) << t;
  EXPECT_NE(t.find("!refc: " + hex(PA(c)[0])), std::string::npos) << t;
  EXPECT_NE(t.find("!refc: " + hex(PA(c)[1])), std::string::npos) << t;
  EXPECT_EQ(t.find("!dngl:"), std::string::npos) << t;
  EXPECT_EQ(extra(base), "");

  // The block to corrupt lies after the list in its region, so the walk
  // reaches the list before it stops; it takes the list's slot 1.
  V held[64];
  int nh = 0;
  const J three[3] = {1, 2, 3};
  V w = 0;
  while (!w && nh < 64) {
    V y = aV(tLONG, 3, three);
    if (region(y) == region(l) && y > l) w = y;
    else held[nh++] = y;
  }
  mrn((U)nh, held);
  ASSERT_TRUE(w);
  mr(PA(l)[1]);
  PA(l)[1] = v = w;
  ASSERT_EQ(hd(v)->colour, 0);  // the header at the data is the block start's
  G k = hd(v)->cls;
  ASSERT_LT(k, 8);
  struct {
    G cls, colour;
  } bad[] = {{0, 0}, {41, 0}, {255, 0}, {40, 0}, {k, (G)(k < 8 ? (1u << k) - 1 : 255)}, {k, 255}};
  for (auto &b : bad) {
    hd(v)->cls = b.cls, hd(v)->colour = b.colour;
    t = extra(base);
    hd(v)->cls = k, hd(v)->colour = 0;
    std::string want = "!type: " + hex(v - 64) + " b" + std::to_string(b.cls) + " c" + std::to_string(b.colour) + "\n";
    EXPECT_NE(t.find(want), std::string::npos) << want << t.substr(0, 2000);
    // the list's word for v is outside every block found: reported bare
    EXPECT_NE(t.find("!dngl: " + hex(l)), std::string::npos) << t.substr(0, 2000);
    EXPECT_NE(t.find("\n" + hex(v) + "\n"), std::string::npos) << t.substr(0, 2000);
  }
  EXPECT_EQ(extra(base), "");
}

TEST(HeapCheck, NothingInSharedMode) {
  vmt::boot();
  def("hcs:1 2 3");
  V x = gv[gi(vmt::ev("`hcs"))];
  _r(x);
  G was = tl.rc_sync;
  tl.rc_sync = 1;
  EXPECT_EQ(heapcheck(), "");
  tl.rc_sync = was;
  EXPECT_NE(heapcheck().find("!refc: "), std::string::npos);
  mr(x);
}

TEST(HeapCheck, DumpLine) {
  vmt::boot();
  V x = aCz("abcdefgh");
  std::string t, u;
  {
    Cap o(1);
    ox(x);
    t = o.text();
  }
  char w[17];
  snprintf(w, sizeof w, "%016llx", (unsigned long long)x);
  EXPECT_EQ(t.rfind(std::string(w) + " b1 tC r1 n8 6867666564636261 ", 0), 0u) << t;
  EXPECT_EQ(std::count(t.begin(), t.end(), ' '), 9) << t;  // four fields and five words
  mr(x);
  {
    Cap p(1);
    od(-1234567), osd(" n", 0), od(INT64_MIN), o8(0xabcULL);
    u = p.text();
  }
  EXPECT_EQ(u, "-1234567 n0-92233720368547758080000000000000abc");
}

}  // namespace

namespace {

// A live Arrow export and a nested script load are roots too; the check
// inside the inner script prints nothing.
TEST(HeapCheck, ExportsAndLoadsAreRoots) {
  vmt::boot();
  if (!capi_booted) zelko_init(nullptr);
  std::string base = heapcheck();
  def("hcx:([]a:1 2 3;b:4.5 6 7)");
  V t = gv[gi(vmt::ev("`hcx"))];
  ArrowSchema s;
  ArrowArray a;
  ASSERT_EQ(zelko_arrow_export_into((zelko_value)t, &s, &a), 0);
  def("hcx:0");  // the export alone holds the columns now
  EXPECT_EQ(extra(base), "");
  ArrowArray kid = *a.children[1];  // a child moved out outlives its parent
  a.children[1]->release = nullptr;
  a.release(&a);
  s.release(&s);
  EXPECT_EQ(extra(base), "");
  kid.release(&kid);
  EXPECT_EQ(extra(base), "");

  std::string d = tmpath("zk_hcXXXXXX");
  ASSERT_TRUE(mkdtemp(d.data()));
  std::string in = std::string(d) + "/in.k", out = std::string(d) + "/out.k", res = std::string(d) + "/r";
  FILE *f = fopen(in.c_str(), "w");
  fprintf(f, "hcy:1 2 3\n\\m\n");
  fclose(f);
  f = fopen(out.c_str(), "w");
  fprintf(f, "hcz:(\"a\";1 2)\n\\l %s\n\\m\n", in.c_str());
  fclose(f);
  std::string o;
  {
    Cap c(1);
    V r = bsl(out.c_str());
    EXPECT_TRUE(r);
    if (r) mr(r);
    o = c.text();
  }
  // Each of the two checks finds what was there before, nothing more.
  std::multiset<std::string> b = keys(base), k = keys(o);
  EXPECT_EQ(k.size(), 2 * b.size()) << o;
  for (auto &x : k) EXPECT_EQ(k.count(x), 2 * b.count(x)) << x;
  unlink(in.c_str()), unlink(out.c_str()), rmdir(d.c_str());
  (void)res;
}

}  // namespace

namespace {

// Each self-test gives back everything it made (the check caught a leak here).
TEST(HeapCheck, SelfTestsLeaveNoReference) {
  vmt::boot();
  std::string base = heapcheck(), e;
  {
    Cap c(2);
    for (auto f : {arnT, dgnT, simdT, vmdT, parT}) mr(f(al(0)));
    mr(binfo(al(0)));
    e = c.text();
  }
  EXPECT_EQ(extra(base), "");
}

}  // namespace
