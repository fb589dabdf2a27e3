// csv_test.cpp: the CSV reader.  Every case goes through the reference
// reader and the parallel reader at 1, 2, 3, 5, 8 and 64 chunks, which
// must give identical names, types and bits, and the result's source form
// must be the expected one.  The self-test fixtures run the same way; the
// faults (memory a file asks for, read errors, row limits, non-regular
// files, a buffer that cannot grow) each fail with their message while the
// process lives.  The self-test builtins csv0 and csvx are run here too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "core/err.h"
#include "eval/eval.h"
#include "io/io.h"
#include "list/list.h"
#include "shell/shell.h"
#include "vmutil.h"

namespace zk {
namespace {

using vmt::boot;

std::string tmpf(const std::string &body) {
  std::string p = tmpath("zk_csv_testXXXXXX");
  int fd = mkstemp(p.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, body.data(), body.size()), (ssize_t)body.size());
  close(fd);
  return p;
}

std::string ks(V x) {
  V s = kst(x);
  std::string r(PC(s), nx(s));
  mr(s);
  return r;
}

// The source form of the table a reader gave (names and columns consumed).
std::string tbl(V nm, V cl) {
  V d = exc(nm, cl);
  mr(nm);
  return ks(flp(d));
}

bool same(V a, V b) {
  if (tp(a) != tp(b) || nx(a) != nx(b)) return false;
  UJ w = tp(a) == tSYM ? 4 : 8;
  return !memcmp(P(a), P(b), nx(a) * w);
}

// Reads path with both readers at every chunk count; the reference's
// table, or "fail" and the message both gave.
std::string both(const std::string &path, const std::string &label) {
  V rn = 0, rc = 0;
  testing::internal::CaptureStderr();
  bool ro = ref_cols(path.c_str(), &rn, &rc);
  std::string rmsg = testing::internal::GetCapturedStderr();
  for (int t : {1, 2, 3, 5, 8, 64}) {
    V fn = 0, fc = 0;
    csv_forced_threads = t;
    testing::internal::CaptureStderr();
    bool fo = csv_cols(path.c_str(), &fn, &fc);
    std::string fmsg = testing::internal::GetCapturedStderr();
    csv_forced_threads = 0;
    EXPECT_EQ(ro, fo) << label << " chunks " << t;
    if (ro != fo) {
      if (fo) mr(fn), mr(fc);
      continue;
    }
    if (!ro) {
      EXPECT_EQ(rmsg, fmsg) << label << " chunks " << t;
      continue;
    }
    EXPECT_TRUE(same(rn, fn)) << label << " names, chunks " << t;
    EXPECT_EQ(nx(rc), nx(fc)) << label;
    for (U j = 0; j < nx(rc) && j < nx(fc); j++)
      EXPECT_TRUE(same(PA(rc)[j], PA(fc)[j])) << label << " column " << j << " chunks " << t;
    mr(fn), mr(fc);
  }
  if (!ro) return "fail " + rmsg;
  return tbl(rn, rc);
}

struct Case {
  const char *in;
  UJ n;  // bytes, for texts with NUL bytes; 0: strlen
  const char *want;
};

// The dialect and the type rules, with the expected table's source form.
const Case cases[] = {
    {"a,b,c\n1,2,3\n4,5,6\n", 0, "+`a`b`c!(1 4;2 5;3 6)"},
    {"a,b\r\n1,2\r\n3,4\r\n", 0, "+`a`b!(1 3;2 4)"},
    {"a,b\n1,2", 0, "+`a`b!(,1;,2)"},
    {"", 0, "fail csv: '%s' is empty\n"},
    {"\n\n\r\n", 0, "fail csv: '%s' is empty\n"},
    {"a,b,c\n", 0, "+`a`b`c!(0#`;0#`;0#`)"},
    {"a,b,c", 0, "+`a`b`c!(0#`;0#`;0#`)"},
    {"\xEF\xBB\xBFx,y\n1,2\n", 0, "+`x`y!(,1;,2)"},
    {"a,b,c\n1\n2,3,4,5,6\n,,\n7,8\n", 0, "+`a`b`c!(1 2 0N 7;0N 3 0N 8;0N 4 0N 0N)"},
    {"a,b\n1,2\r3,4\r\r5,6\n", 0, "+`a`b!(1 3 0N 5;2 4 0N 6)"},
    {"a,b\n\n1,2\n\n\n3,4\n\r\n5,6\n", 0, "+`a`b!(1 3 5;2 4 6)"},
    {"q,n\n\"x,y\",1\n\"he said \"\"hi\"\"\",2\n\"multi\nline\",3\n\"\",4\n", 0,
     "+`q`n!(`\"x,y\"`\"he said \\\"hi\\\"\"`\"multi\\nline\"`;1 2 3 4)"},
    {"q\n\"ab\"cd\n", 0, "+(,`q)!,,`\"ab\\\"cd\""},
    {"m\n1\n\"1\"2\n", 0, "+(,`m)!,`\"1\"`\"1\\\"2\""},
    {"q,r\n\"unterminated,1\n2,3\n", 0, "+`q`r!(,`\"unterminated,1\\n2,3\\n\";,0N)"},
    {"\"h1\",\"h,2\"\n1,2\n", 0, "+`h1`\"h,2\"!(,1;,2)"},
    {"x,x\n1,2\n", 0, "+`x`x!(,1;,2)"},
    {"f\n-0.0\n0\n", 0, "+(,`f)!,-0.0 0.0"},
    {"f\n-0\n1.5\n", 0, "+(,`f)!,-0.0 1.5"},
    {"i\n9223372036854775808\n1\n", 0, "+(,`i)!,9.223372036854776e18 1.0"},
    {"i\n1\n-9223372036854775809\n2\n", 0, "+(,`i)!,1.0 -9.223372036854776e18 2.0"},
    {"i\n12345678901234567890\nx\n", 0, "+(,`i)!,`\"12345678901234567890\"`x"},
    {"i\n9223372036854775807\n-9223372036854775807\n-0\n", 0, "+(,`i)!,9223372036854775807 -9223372036854775807 0"},
    {"i\n-9223372036854775808\n1\n", 0, "+(,`i)!,0N 1"},
    {"i\n-9223372036854775808\n1.5\n", 0, "+(,`i)!,-9.223372036854776e18 1.5"},
    {"i\n0000000000000000000123\n-0000000000000000000000\n-0009223372036854775808\n1.5\n", 0,
     "+(,`i)!,123.0 -0.0 -9.223372036854776e18 1.5"},
    {"m\n1\n2\n3\nx\n", 0, "+(,`m)!,`\"1\"`\"2\"`\"3\"`x"},
    {"m\n1\n2\n3.5\n4\n", 0, "+(,`m)!,1.0 2.0 3.5 4.0"},
    {"m\n1.5\n2\n\"3\"\nnan\ninf\n0x10\n", 0, "+(,`m)!,1.5 2.0 3.0 0n 0w 16.0"},
    {"m\n 5\n6 \n", 0, "+(,`m)!,`\" 5\"`\"6 \""},
    {"m\n\" 7\"\n\"\n8\"\n", 0, "+(,`m)!,7 8"},
    {"a\n1\n\r", 0, "+(,`a)!,1 0N"},
    {"a,b\n,\n,\n", 0, "+`a`b!(0N 0N;0N 0N)"},
    // A symbol ends at a NUL: cells holding one would read as another
    // cell's symbol (`ab for "ab\0c"), so the file is refused.
    {"s\nab\0c\nab\n", 9, "fail csv: a text in '%s' holds a NUL byte\n"},
    {"n\n1\n2\0\n", 7, "fail csv: a text in '%s' holds a NUL byte\n"},
    {"s\nlonger text\0c\nab\n", 19, "fail csv: a text in '%s' holds a NUL byte\n"},
    {"s\0t,u\n1,2\n", 10, "fail csv: a text in '%s' holds a NUL byte\n"},
    {"s,u\n\"q\0\",2\n", 11, "fail csv: a text in '%s' holds a NUL byte\n"},
    {"a,b\n1,2,\"3,\n4\"\n5,6\n", 0, "+`a`b!(1 5;2 6)"},
    {"s\nAAPL\nMSFT\n\nAAPL\n,\n", 0, "+(,`s)!,`AAPL`MSFT`AAPL`"},
    {"x,y\n\"a\"\"\"b\n\"\",\"\"\"\n", 0, "+`x`y!(`\"a\\\"\\\"b\"`;``\"\\\"\\n\")"},
};

TEST(Csv, Cases) {
  boot();
  for (const Case &c : cases) {
    std::string body(c.in, c.n ? c.n : strlen(c.in));
    std::string p = tmpf(body);
    std::string want = c.want;
    size_t at = want.find("%s");
    if (at != std::string::npos) want.replace(at, 2, p);
    EXPECT_EQ(both(p, body), want) << body;
    unlink(p.c_str());
  }
}

// The self-test fixtures: the readers agree at every chunk count.
TEST(Csv, Fixtures) {
  boot();
  for (const StFix &f : st_fix) {
    std::string p = tmpf(std::string(f.s, f.n));
    both(p, std::string(f.s, f.n));
    unlink(p.c_str());
  }
}

}  // namespace
}  // namespace zk

namespace zk {
namespace {

// One reader's result: its table, or "fail" and its message.
std::string one(bool fast, const std::string &p) {
  V n = 0, c = 0;
  testing::internal::CaptureStderr();
  bool ok = fast ? csv_cols(p.c_str(), &n, &c) : ref_cols(p.c_str(), &n, &c);
  std::string m = testing::internal::GetCapturedStderr();
  return ok ? tbl(n, c) : "fail " + m;
}
std::string msg(const char *f, const std::string &p) {
  char b[4200];
  snprintf(b, sizeof b, f, p.c_str());
  return std::string("fail ") + b;
}

// Each fault fails with its message, through both readers, and the
// process goes on.
TEST(Csv, Faults) {
  boot();
  // A million-field header over carriage returns asks for some 70 TB.
  std::string big = tmpf(std::string(999999, ',') + std::string(9000000, '\r'));
  for (bool f : {false, true}) EXPECT_EQ(one(f, big), msg("csv: out of memory reading '%s'\n", big)) << f;
  unlink(big.c_str());
  // Blank lines, LF or CRLF, under the same kind of header make no rows:
  // both readers take the one row after them.
  for (const char *nl : {"\n", "\r\n"}) {
    std::string body = std::string(99999, ',');
    for (int i = 0; i < 100000; i++) body += nl;
    std::string w = tmpf(body + "1");
    EXPECT_EQ(both(w, "blank lines").substr(0, 1), "+") << nl;  // a table, no "fail"
    unlink(w.c_str());
  }

  std::string q = "a,b\n1,\"x\"\n2,y\n3,\"z\nw\"\n";
  std::string p = tmpf(q), good = both(p, q);
  // A failing read is no cut table; an interrupted one is retried.
  csv_tfail = 1 | 4;
  EXPECT_EQ(one(true, p), msg("csv: cannot open '%s'\n", p));
  csv_tfail = 1 | 2;
  EXPECT_EQ(one(true, p), good);
  csv_tfail = 1;
  EXPECT_EQ(one(true, p), good);
  csv_tfail = 8;
  EXPECT_EQ(one(false, p), msg("csv: cannot open '%s'\n", p));
  csv_tfail = 0;
  // The row limit, in both readers, quoted or not.
  csv_rowlim = 3;
  EXPECT_EQ(one(false, p), good);
  EXPECT_EQ(one(true, p), good);
  csv_rowlim = 2;
  for (bool f : {false, true}) EXPECT_EQ(one(f, p), msg("csv: '%s' has too many rows\n", p)) << f;
  csv_rowlim = 4294967295ull;
  // Memory a read would ask for beyond what there is.
  csv_memlim = 100;
  for (bool f : {false, true}) EXPECT_EQ(one(f, p), msg("csv: out of memory reading '%s'\n", p)) << f;
  csv_memlim = 0;
  unlink(p.c_str());
  // A text cell whose buffer cannot grow fails the read (no empty symbol).
  std::string lt = tmpf("s,n\nab,1\n" + std::string(300, 'x') + ",2\n");
  csv_tfail = 32;
  EXPECT_EQ(one(true, lt), msg("csv: out of memory reading '%s'\n", lt));
  csv_tfail = 0;
  EXPECT_EQ(one(true, lt), one(false, lt));
  unlink(lt.c_str());
  // Not a regular file: refused before any read (a FIFO would block).
  std::string dir = tmpath("zk_csv_dirXXXXXX");
  ASSERT_TRUE(mkdtemp(dir.data()));
  std::string fifo = std::string(dir) + "/f";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (bool f : {false, true}) {
    EXPECT_EQ(one(f, dir), msg("csv: cannot stat '%s'\n", dir)) << f;
    EXPECT_EQ(one(f, fifo), msg("csv: cannot stat '%s'\n", fifo)) << f;
  }
  unlink(fifo.c_str());
  rmdir(dir.c_str());
  // Nothing left on the quiet path.
  csv_quiet = 1;
  testing::internal::CaptureStderr();
  V n, c;
  EXPECT_FALSE(csv_cols("/nonexistent/x.csv", &n, &c));
  EXPECT_FALSE(ref_cols("/nonexistent/x.csv", &n, &c));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  csv_quiet = 0;
}

std::string ev(const char *s) {
  V r = evn(s, nullptr, 0);
  if (!r) {
    std::string t = zkt::etext();
    eclr();
    return "'" + t.substr(1, t.find('\n') - 1);
  }
  return ks(r);
}

TEST(Csv, Builtin) {
  boot();
  std::string p = tmpf("s,p,n\nAAPL,1.5,1\nMSFT,2,\n");
  EXPECT_EQ(ev(("`csvr\"" + p + "\"").c_str()), "+`s`p`n!(`AAPL`MSFT;1.5 2.0;1 0N)");
  unlink(p.c_str());
  EXPECT_EQ(ev("`csvr@`a"), "'type");
  EXPECT_EQ(ev("`csvr 1"), "'type");
  EXPECT_EQ(ev("`csvr 4096#\"a\""), "'limit");
  EXPECT_EQ(ev("`csvr\"a\\000b\""), "'domain");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ev("`csvr\"/nonexistent/x.csv\""), "'io");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "csv: cannot open '/nonexistent/x.csv'\n");
}

// Files past the one-task size with quotes, carriage returns and type
// changes late in a chunk, through the reader's own chunk rule and fixed
// counts.
TEST(Csv, Large) {
  boot();
  std::mt19937_64 g(62);
  for (int f = 0; f < 3; f++) {
    std::string s = "id,px,tx,mx\n";
    const char *ends[] = {"\n", "\r\n", "\n\n"};
    while (s.size() < 1200000) {
      UJ r = g();
      s += std::to_string((J)(r % 2000001) - 1000000) + ",";
      s += std::to_string((double)(g() % 100000) / 64.0) + ",";
      switch (g() % 5) {
        case 0: s += "\"q,\"\"" + std::to_string(r % 97) + "\nz\""; break;
        case 1: break;
        default: s += "t" + std::to_string(r % 50);
      }
      s += ",";
      s += (g() % 50000 == 0 && f == 1) ? "x" : (g() % 40000 == 0 && f == 2) ? "1.25" : std::to_string(r % 1000);
      s += ends[f];
    }
    std::string p = tmpf(s);
    std::string want = one(false, p);
    for (int t : {0, 4, 7, 64}) {
      csv_forced_threads = t;
      EXPECT_EQ(one(true, p), want) << f << " " << t;
    }
    csv_forced_threads = 0;
    unlink(p.c_str());
  }
}

struct NumTest {
  explicit NumTest(const char *v) { setenv("ZELKO_CSV_NUMTEST", v, 1); }
  ~NumTest() { unsetenv("ZELKO_CSV_NUMTEST"); }
};

bool exists(const std::string &p) {
  struct stat st;
  return !lstat(p.c_str(), &st);
}

// Every global's -8! bytes (a value the codec cannot write, by its
// address), slot by slot.
std::vector<std::string> gbytes() {
  std::vector<std::string> r(gn);
  for (U i = 0; i < gn; i++) {
    if (!gv[i]) continue;
    V b = qser(gv[i], 0);
    if (b) r[i] = std::string(PC(b), nx(b)), mr(b);
    else eclr(), r[i] = "@" + std::to_string((UJ)gv[i]);
  }
  return r;
}

// Every self-test of the engine, run from the language, leaves every
// global as it found it: globals under the names a test might take for
// its own (ct held the smoke test's table), and every other global of the
// process, compared by their -8! bytes before and after.
TEST(Csv, SelfTestsKeepEveryGlobal) {
  boot();
  zkt::KeepGlobals keep;
  NumTest nt("200");
  std::string f = tmpf(std::string(st_fix[0].s, st_fix[0].n));
  EXPECT_EQ(ev("ct:42;t:`user;x:1 2 3;a:\"a\";s:([]k:1 2);f:{x+1};0"), "0");
  std::vector<std::string> was = gbytes();
  std::string csvx = "`csvx\"" + f + "\"";
  for (const char *st : {"`csv0 0", csvx.c_str(), "`arn 0", "`dgn 0", "`simd 0", "`vmd 0", "`para 0"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ev(st), "1") << st;
    testing::internal::GetCapturedStderr();
    std::vector<std::string> now = gbytes();
    for (U i = 0; i < gn; i++)
      EXPECT_EQ(i < was.size() ? was[i] : "", now[i]) << st << " changed the global " << su((I)(UJ)gk[i]);
    was = now;
  }
  EXPECT_EQ(ev("ct"), "42");
  unlink(f.c_str());
}

TEST(Csv, SelfTest) {
  boot();
  // the self-test's own scratch names, which the engine fixes below /tmp
  std::string s1 = "/tmp/.zelko_csv_selftest." + std::to_string(getpid()) + ".csv";
  std::string s2 = "/tmp/.zelko_csv_selftest2." + std::to_string(getpid()) + ".csv";
  {
    NumTest nt("2000");
    EXPECT_EQ(ev("`csv0 0"), "1");
    EXPECT_FALSE(exists(s1));
    EXPECT_FALSE(exists(s2));
  }
  // A reader fault fails the test and keeps the failing input.  With the
  // number step skipped (0) the first fixture fails before any draw.
  for (const char *num : {"0", "1"}) {
    NumTest nt(num);
    csv_tfail = 16;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ev("`csv0 0"), "0");
    std::string e = testing::internal::GetCapturedStderr();
    csv_tfail = 0;
    EXPECT_NE(e.find("csvx fixture 0/1: column 0 row 0 differs\n"), std::string::npos) << e;
    EXPECT_NE(e.find("csv0: failing input kept at " + s2 + "\n"), std::string::npos) << e;
    EXPECT_TRUE(exists(s2));
    unlink(s2.c_str());
    EXPECT_EQ(st_rng == 0x5eedcafe, *num == '0');
    EXPECT_EQ(csv_quiet, 0);
  }
  // Links planted at the scratch names are replaced, never followed.
  std::string tgt = tmpf("keep");
  ASSERT_EQ(symlink(tgt.c_str(), s1.c_str()), 0);
  ASSERT_EQ(symlink(tgt.c_str(), s2.c_str()), 0);
  {
    NumTest nt("0");
    EXPECT_EQ(ev("`csv0 0"), "1");
  }
  FILE *fp = fopen(tgt.c_str(), "rb");
  char b[16] = {0};
  ASSERT_TRUE(fp);
  EXPECT_EQ(fread(b, 1, sizeof b, fp), 4u);
  fclose(fp);
  EXPECT_STREQ(b, "keep");
  EXPECT_FALSE(exists(s1));
  EXPECT_FALSE(exists(s2));
  unlink(tgt.c_str());
  // csvx: a missing file (both fail alike), a file, and a path too long.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ev("`csvx\"/nonexistent/.x.csv\""), "1");
  testing::internal::GetCapturedStderr();
  std::string p = tmpf(std::string(st_fix[15].s, st_fix[15].n));
  EXPECT_EQ(ev(("`csvx\"" + p + "\"").c_str()), "1");
  unlink(p.c_str());
  EXPECT_EQ(ev("`csvx 1024#\"a\""), "'limit");
  EXPECT_EQ(ev("`csvx@`a"), "'type");
}

}  // namespace
}  // namespace zk
