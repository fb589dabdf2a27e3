// view_test.cpp: the build facts `bi`, the engine self-tests (arn, dgn,
// simd, vmd, para) with their timing lines, the self-test's diagnostic
// layout and its code-table check.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "capi/capi.h"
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
