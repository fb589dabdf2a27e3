// Column files (wcol, wcq, rcol, fsz, ldir): the byte layouts against
// Python's struct and numpy, round trips of every stored kind, mapped
// against read, batches, and the malformed files a reader must refuse.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "eval/eval.h"
#include "io/io.h"
#include "testutil.h"

using namespace zk;

namespace {

using zkt::ks;
V evv(const std::string &s) { return evn(s.c_str(), nullptr, 0); }
std::string ev(const std::string &s) { return ks(evv(s)); }

struct Tmp : zkt::Scratch {
  Tmp() : Scratch("col") {}
  std::string q(const std::string &n) const { return "\"" + f(n) + "\""; }
};

bool exists(const std::string &p) { return !access(p.c_str(), F_OK); }
// The process's open descriptors.
int nfd() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) n++;
    closedir(d);
  }
  return n;
}
std::string B(const char *s, size_t n) { return std::string(s, n); }

// Runs a python3 script with the arguments; its standard output, or
// "<skip>" when python3 or numpy is missing.
std::string py(const std::string &script, const std::string &args) {
  std::string sc = tmpath("zk_colpyXXXXXX");
  int fd = mkstemp(sc.data());
  if (fd < 0) return "<skip>";
  (void)!write(fd, script.data(), script.size());
  close(fd);
  std::string cmd = "/usr/bin/python3 " + std::string(sc) + " " + args + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  std::string r;
  char b[512];
  size_t n;
  while (p && (n = fread(b, 1, sizeof b, p)) > 0) r.append(b, n);
  int st = p ? pclose(p) : -1;
  unlink(sc.c_str());
  if (st != 0 && r.find("No module named") != std::string::npos) return "<skip>";
  return r;
}

// Each test starts and ends with no region waiting to be unmapped.
struct ColFile : ::testing::Test {
  void SetUp() override { boot_once(), mc(); }
  void TearDown() override { mc(); }
};

}  // namespace

// Values the literals cannot give (literals take the narrowest integer
// width; booleans come from kernels).
V bv(const char *b) {
  U n = (U)strlen(b);
  V x = an(n, tBOOL);
  memset(P(x), 0, dbytes(n, tBOOL));
  for (U i = 0; i < n; i++) P(x)[i >> 3] |= (G)((b[i] == '1') << (i & 7));
  return x;
}
V attr(V x, int a) { return hd(x)->attr = (G)a, x; }
// A general list of temporal atoms of type t holding v (32-bit nulls as NI).
V tl_(int t, const std::vector<J> &v) {
  V x = an((U)v.size(), tLIST);
  for (size_t i = 0; i < v.size(); i++) {
    if (t == tTSTAMPA || t == tTSPANA) {
      V a = an(1, t);
      PL(a)[0] = v[i];
      PA(x)[i] = a;
    } else {
      PA(x)[i] = imm(t, (U)(I)v[i]);
    }
  }
  return x;
}

// The files of the writer, byte for byte: the native header as Python's
// struct packs it, and the four shapes of the alternate layout.
TEST_F(ColFile, Layouts) {
  Tmp t;
  zkt::setg("zkc", zkt::mk(tLONG, {1, 2, 3}));
  ASSERT_EQ(ev("`wcol (" + t.q("a") + ";zkc;-1;0)"), t.q("a"));
  std::string a = fget(t.f("a"));
  EXPECT_EQ(a.size(), 4120u);
  std::string out = py(
      "import struct, sys\n"
      "h = struct.pack('<4sBBBBQQQ', b'ZKBC', 1, 0, 7, 0, 3, 24, 0).ljust(4096, b'\\0')\n"
      "want = h + struct.pack('<3q', 1, 2, 3)\n"
      "print('same' if open(sys.argv[1], 'rb').read() == want else 'differs')\n",
      t.f("a"));
  if (out != "<skip>") {
    EXPECT_EQ(out, "same\n");
  }
  V x = evv("`rcol " + t.q("a"));
  ASSERT_TRUE(x);
  EXPECT_EQ(tp(x), tLONG);
  EXPECT_EQ(hd(x)->cls, 0);  // mapped
  EXPECT_EQ(zkt::items(x), (std::vector<J>{1, 2, 3}));
  mr(x);
  zkt::setg("zki", zkt::mk(tINT, {1, 2, 3}));
  zkt::setg("zkb", bv("101"));
  struct {
    std::string src, bytes;
  } cs[] = {
      {"(P;zki;-1;0)", B("\xfe\x20\x07\0\0\0\0\0\0\0\0\0\0\0\0\0", 16) + B("\1\0\0\0\0\0\0\0\2\0\0\0\0\0\0\0\3\0\0\0\0\0\0\0", 24)},
      {"(P;zkb;-1;0)", B("\xfe\x20\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\1\0\1", 19)},
      {"(P;`a`bc`;-1;0)", B("\xff\x01\x0b\0\0\0\0\0a\0bc\0\0", 14)},
      {"(P;0 1;5;0)", [] {
         std::string s(4096, 0);
         s[0] = '\xfd', s[1] = 0x20, s[16] = 's', s[17] = 'y', s[18] = 'm', s[4080] = '\xfd', s[4082] = 20;
         return s + B("\0\0\0\0\0\0\0\0\1\0\0\0\0\0\0\0", 16);
       }()},
  };
  for (auto &c : cs) {
    std::string s = c.src;
    s.replace(1, 1, t.q("q"));
    ASSERT_EQ(ev("`wcq " + s), t.q("q")) << c.src;
    EXPECT_EQ(fget(t.f("q")), c.bytes) << c.src;
    EXPECT_EQ(zkt::ntmp(t.d), 0);
  }
  EXPECT_EQ(ev("`rcol " + t.q("q")), "0 1");
  // wcq of data the alternate layout cannot hold writes the native one.
  ASSERT_EQ(ev("`wcq (" + t.q("g") + ";(1;`a);-1;0)"), t.q("g"));
  std::string g = fget(t.f("g"));
  ASSERT_GT(g.size(), 4096u);
  EXPECT_EQ(g.substr(0, 8), B("ZKBC\1\2\0\0", 8));
  // A boolean vector of 10 items in 2 bytes, a char vector of n items in
  // n, a date vector as type 33, enumerated bytes cast to int with the
  // given attribute, a list of dates as kind 3 with type 26.
  zkt::setg("zkb", bv("1011001101"));
  ASSERT_TRUE(evv("`wcol (" + t.q("b") + ";zkb;-1;0)"));
  EXPECT_EQ(fget(t.f("b")).substr(4, 20), B("\1\0\3\0\x0a\0\0\0\0\0\0\0\2\0\0\0\0\0\0\0", 20));
  EXPECT_EQ(fget(t.f("b")).size(), 4098u);
  ASSERT_TRUE(evv("`wcol (" + t.q("c") + ";\"abcde\";-1;0)"));
  EXPECT_EQ(fget(t.f("c")).size(), 4101u);
  ASSERT_TRUE(evv("`wcol (" + t.q("d") + ";2024.01.01 2024.01.02;-1;0)"));
  EXPECT_EQ(fget(t.f("d"))[6], 33);
  ASSERT_TRUE(evv("`wcol (" + t.q("e") + ";0 1 2;3;1)"));
  std::string e = fget(t.f("e"));
  EXPECT_EQ(e.substr(4, 28), B("\1\1\6\1\3\0\0\0\0\0\0\0\x0c\0\0\0\0\0\0\0\3\0\0\0\0\0\0\0", 28));
  EXPECT_EQ(e.substr(4096), B("\0\0\0\0\1\0\0\0\2\0\0\0", 12));
  zkt::setg("zkl", tl_(tDATEA, {8766, NI}));
  ASSERT_TRUE(evv("`wcol (" + t.q("k3") + ";zkl;-1;0)"));
  EXPECT_EQ(fget(t.f("k3")).substr(4, 4), B("\1\3\x1a\0", 4));
  EXPECT_EQ(fget(t.f("k3")).substr(4096), B("\x3e\x22\0\0\0\0\0\0\0\0\0\0\0\0\0\x80", 16));
  EXPECT_EQ(ev("`rcol " + t.q("k3")), "2024.01.01 0N");
}

// Every stored kind back, mapped and read: the same value, type,
// attribute and bits; mapped columns are class 0 and give their region
// back.
TEST_F(ColFile, RoundTrips) {
  Tmp t;
  struct Row {
    const char *name;
    V v, want;  // want 0: v itself
  } rows[] = {
      {"bool", bv("1011001101"), 0},
      {"bool 64", bv("1011001101101100110110110011011011001101101100110110110011011011"), 0},
      {"byte", zkt::mk(tBYTE, {0, -1, 127}), 0},
      {"short", zkt::mk(tSHORT, {1, -2, INT16_MIN}), 0},
      {"int", zkt::mk(tINT, {1, -2, INT32_MIN}), 0},
      {"long", zkt::mk(tLONG, {1, -2, NJ, WJ}), 0},
      {"sorted long", attr(zkt::mk(tLONG, {1, 2, 3}), 1), 0},
      {"unique int", attr(zkt::mk(tINT, {3, 1, 2}), 2), 0},
      {"parted short", attr(zkt::mk(tSHORT, {1, 1, 2}), 3), 0},
      {"empty long", an(0, tLONG), 0},
      {"float", evv("1.5 -0.0 0n 0w"), 0},
      {"char", evv("\"ab\\000c\""), 0},
      {"date", evv("2024.01.01 0Nd"), 0},
      {"time", evv("12:00:00.001 0Nt"), 0},
      {"timestamp", evv("2024.01.01D12:00:00.000000001 0Np"), 0},
      {"minute", evv("12:01 0Nu"), 0},
      {"second", evv("12:01:02 0Nv"), 0},
      {"month", evv("2024.01m 0Nm"), 0},
      {"timespan", evv("1D02:00:00.000000001 0Nn"), 0},
      {"symbols", evv("`a`b`"), 0},
      {"empty symbols", evv("`$()"), 0},
      {"list", evv("(1;`a;\"x\")"), 0},
      {"dict", evv("`a`b!1 2"), 0},
      {"atom", evv("42"), 0},
      {"symbol atom", evv("`x"), 0},
      {"empty list", evv("()"), 0},
      {"table of no columns", evv("+(0#`)!()"), 0},
      {"list holding one", evv("(+(0#`)!();1)"), 0},
      {"dates", tl_(tDATEA, {8766, NI, 0}), evv("2024.01.01 0Nd 2000.01.01")},
      {"times", tl_(tTIMEA, {1, NI}), evv("00:00:00.001 0Nt")},
      {"timestamps", tl_(tTSTAMPA, {1, NJ}), evv("2000.01.01D00:00:00.000000001 0Np")},
      {"minutes", tl_(tMINUTEA, {61, NI}), evv("01:01 0Nu")},
      {"seconds", tl_(tSECONDA, {61, NI}), evv("00:01:01 0Nv")},
      {"months", tl_(tMONTHA, {1, NI}), evv("2000.02m 0Nm")},
      {"timespans", tl_(tTSPANA, {1, NJ}), evv("0D00:00:00.000000001 0Nn")},
      {"one date", tl_(tDATEA, {1}), evv(",2000.01.02")},
  };
  mc();
  U r0 = nreg;
  for (Row &r : rows) {
    ASSERT_TRUE(r.v) << r.name;
    bool kept = !r.want;  // stored as it is held, so mapped
    if (!r.want) r.want = _r(r.v);
    std::string p = t.q("c");
    zkt::setg("zkv", r.v);
    V w = evv("`wcol (" + p + ";zkv;-1;0)");
    ASSERT_TRUE(w) << r.name << ": " << zkt::etext();
    mr(w);
    for (int rd = 0; rd < 2; rd++) {
      dlrd = (G)rd;
      V x = evv("`rcol " + p);
      dlrd = 0;
      ASSERT_TRUE(x) << r.name << ": " << zkt::etext();
      EXPECT_TRUE(zkt::bitm(x, r.want)) << r.name << " read " << rd << ": " << ks(_r(x));
      EXPECT_EQ(tp(x), tp(r.want)) << r.name;
      if (heap(x) && heap(r.want)) {
        EXPECT_EQ(hd(x)->attr, hd(r.want)->attr) << r.name;
      }
      int ty = tp(x);
      if (ty >= tBOOL && ty <= tTSPAN && ty != tSYM && nx(x)) {
        EXPECT_EQ(hd(x)->cls == 0, kept && rd == 0) << r.name;
        EXPECT_EQ(memcmp(P(x), P(r.want), dbytes(nx(x), ty)), 0) << r.name;
      }
      if (ty == tBOOL) {  // no stray bits past the count in the last word
        for (U i = nx(x); i < (nx(x) + 63) / 64 * 64; i++) EXPECT_FALSE((P(x)[i >> 3] >> (i & 7)) & 1) << i;
      }
      mr(x);
    }
    mr(r.want);
    mc();
    EXPECT_EQ(nreg, r0) << r.name;
  }
  zkt::setg("zkv", evv("{x}"));
  EXPECT_EQ(ev("`wcol (" + t.q("c") + ";zkv;-1;0)"), "'type");
  EXPECT_EQ(zkt::ntmp(t.d), 0);
  // The alternate layout back: every type it holds.
  V as[] = {bv("101"), zkt::mk(tINT, {1, 2, INT32_MIN}), zkt::mk(tSHORT, {1, INT16_MIN}),
            zkt::mk(tBYTE, {-1, 2}), evv("1 2 0N"), evv("1.5 0n -0.0"), evv("\"abc\""),
            evv("2024.01.01D12:00:00.000000001 0Np"), evv("2024.01m 0Nm"), evv("2024.01.01 0Nd"),
            evv("1D00:00:00.000000000 0Nn"), evv("12:01 0Nu"), evv("12:01:02 0Nv"), evv("12:00:00.001 0Nt"),
            evv("`a`bc`"), evv("`$()"), an(0, tLONG)};
  for (V v : as) {
    std::string p = t.q("a");
    int ty = tp(v);
    zkt::setg("zkv", _r(v));
    ASSERT_TRUE(evv("`wcq (" + p + ";zkv;-1;0)")) << ty;
    V x = evv("`rcol " + p);
    ASSERT_TRUE(x) << ty;
    EXPECT_TRUE(zkt::bitm(x, v)) << ty << ": " << ks(_r(x));  // integers come back as longs
    EXPECT_EQ(tp(x), ty >= tBYTE && ty <= tLONG ? tLONG : ty);
    mr(x), mr(v);
  }
}

// Enumerated columns: with a list, without, a list too short, the
// sorted attribute kept only where it holds, the empty symbol.
TEST_F(ColFile, Enumerated) {
  Tmp t;
  std::string e = t.q("e"), q = t.q("q");
  ASSERT_TRUE(evv("`wcol (" + e + ";0 1 2;3;1)"));
  ASSERT_TRUE(evv("`wcq (" + q + ";0 1 1;5;0)"));
  struct {
    std::string src, want;
  } cs[] = {
      {"`rcol (" + e + ";`a`b`c)", "`a`b`c"},
      {"`at[`rcol (" + e + ";`a`b`c)]", "`s"},
      {"`rcol (" + e + ";`a`b`c`d)", "`a`b`c"},
      {"`rcol (" + e + ";`a`b)", "'sym"},
      {"`rcol " + e, "0 1 2"},
      {"`at[`rcol " + e + "]", "`s"},
      // sorted indices over an unsorted list do not make a sorted vector
      {"`rcol (" + e + ";`c`b`a)", "`c`b`a"},
      {"`at[`rcol (" + e + ";`c`b`a)]", "`"},
      {"`rcol (" + q + ";`a`b)", "`a`b`b"},
      {"`rcol (" + q + ";,`a)", "'sym"},
      {"`rcol " + q, "0 1 1"},
      {"`wcol (" + e + ";`c`a!1 2;3;0)", "'type"},
      {"`wcol (" + e + ";1.5 2;3;0)", "'type"},
      {"`wcol (" + e + ";1 2;3.0;0)", "'type"},
      {"`wcol (" + e + ";1 2;-1;`s)", "'type"},
      {"`wcol (" + e + ";0 0 1;3;9);`rcol (" + e + ";``a`b)", "```a"},  // attribute outside 0..4: none
      {"`wcq (" + q + ";0 0 1;3;9);`rcol (" + q + ";``a`b)", "```a"},
      {"`wcol (" + e + ";0 1 0i;2;0);`rcol (" + e + ";(`$\"\"),`x)", "``x`"},
  };
  for (auto &c : cs) EXPECT_EQ(ev(c.src), c.want) << c.src;
  // Indices at or past the header's list size are refused even when the
  // given list is longer.
  ASSERT_TRUE(evv("`wcol (" + e + ";0 3;2;0)"));
  EXPECT_EQ(ev("`rcol (" + e + ";`a`b`c`d)"), "'sym");
  // An index with its top bit set is not negative.
  std::string f = fget(t.f("e"));
  f.replace(4096, 4, B("\xff\xff\xff\xff", 4));
  fput(t.f("e"), f);
  EXPECT_EQ(ev("`rcol (" + e + ";`a`b`c`d)"), "'sym");
}

// Enumerated indices are ones a symbol list can have, 0 to 2^31 - 1, at
// every integer width; any other is 'domain with the old file kept (the
// cast to int would wrap a wide one onto another symbol, and a negative
// one reads back past every list).  The alternate layout keeps 64-bit
// indices, and its reader refuses them instead.
TEST_F(ColFile, EnumeratedIndicesFit) {
  Tmp t;
  std::string e = t.q("e");
  struct {
    int t;
    std::vector<J> v;
    const char *want;  // the write's error, or rcol of what it wrote
  } cs[] = {
      {tLONG, {4294967296, 1, 4294967298}, "'domain"},
      {tLONG, {0, 1, 2147483648}, "'domain"},
      {tLONG, {0, NJ}, "'domain"},
      {tLONG, {0, -1}, "'domain"},
      {tINT, {0, -1}, "'domain"},
      {tINT, {INT32_MIN, 0}, "'domain"},
      {tSHORT, {2, -32768}, "'domain"},
      {tBYTE, {-1}, "'domain"},
      {tLONG, {2147483647, 0}, "2147483647 0"},
      {tINT, {2147483647, 1}, "2147483647 1"},
      {tSHORT, {32767, 2}, "32767 2"},
      {tBYTE, {127, 0}, "127 0"},
  };
  for (auto &c : cs) {
    ASSERT_EQ(ev("`wcol (" + e + ";0 1 2;3;0)"), e);
    zkt::setg("zkd", zkt::mk(c.t, c.v));
    std::string r = ev("`wcol (" + e + ";zkd;3;0)"), ctx = std::to_string(c.t) + " " + c.want;
    bool bad = c.want[0] == '\'';
    EXPECT_EQ(r, bad ? c.want : e) << ctx;
    EXPECT_EQ(ev("`rcol " + e), bad ? "0 1 2" : c.want) << ctx;
    EXPECT_EQ(zkt::ntmp(t.d), 0) << ctx;
  }
  zkt::setg("zkd", zkt::mk(tLONG, {4294967296, 1}));
  EXPECT_EQ(ev("`wcq (" + t.q("q") + ";zkd;3;0)"), t.q("q"));
  EXPECT_EQ(ev("`rcol (" + t.q("q") + ";`a`b`c)"), "'sym");
  std::string n1 = "`wcol (" + t.q("x/e") + ";0 1 -1;3;0)", n2 = "`wcol (" + t.q("x/e") + ";zkd;3;0)";
  fails_leak_nothing([](const char *s) { return evn(s, nullptr, 0); }, {n1.c_str(), n2.c_str()});
  EXPECT_FALSE(exists(t.f("x")));
}

// The attribute an enumerated column is written with is stored only when
// its indices have it: a reader maps a native file and trusts its
// header, so a claim the data lack would mislead find, grade and group.
TEST_F(ColFile, EnumeratedAttributeHolds) {
  Tmp t;
  std::string e = t.q("e");
  zkt::setg("zkl", zkt::mk(tLONG, {0, 5, 9}));
  struct {
    const char *ix;
    int a, want;
  } cs[] = {
      {"0 1 1 2", 1, 1}, {"0 2 1", 1, 0},     {"0 300 7", 1, 0}, {"0 70000 70001", 1, 1},
      {"zkl", 1, 1},     {"2 0 1", 2, 2},     {"0 1 1", 2, 0},   {"zkl", 2, 2},
      {"1 1 0 2 2", 3, 3}, {"1 0 1", 3, 0},   {"1 0 1", 4, 4},   {"0 1 2", 0, 0},
      {"0 1 2", 5, 0},   {"0 1 2", -1, 0},    {"0#0 1", 1, 1},
  };
  const char *l[] = {"`", "`s", "`u", "`p", "`g"};
  for (auto &c : cs) {
    std::string s = "`wcol (" + e + ";" + c.ix + ";3;" + std::to_string(c.a) + ")";
    ASSERT_EQ(ev(s), e) << s;
    std::string f = fget(t.f("e"));
    ASSERT_GT(f.size(), 7u) << s;
    EXPECT_EQ((int)(G)f[7], c.want) << s;
    EXPECT_EQ(ev("`at[`rcol " + e + "]"), l[c.want]) << s;
  }
}

// Two processes write one column at once, one of them failing every time
// under a file-size limit (a batch, then the alternate layout): the
// other's writes all succeed, every read of the column finds a whole one
// of them, and no temporary is left.
TEST_F(ColFile, TwoWritersOneColumn) {
  zkt::Watchdog w(60, "two column writers");
  Tmp t;
  std::string p = t.q("c"), n = "50000";
  ASSERT_EQ(ev("`wcol (" + p + ";" + n + "#100000;-1;0)"), p);
  zkt::Kid bad([&](const auto &more) {
    tl.zkdiagq = 1;
    zkt::FsizeCap cap(1 << 20);
    int k = 0;
    for (; more() || k < 4; k++) {
      std::string big = "300000#-100000;-1;0)";
      std::string r = k & 1 ? ev("`wcq (" + p + ";" + big) : ev("`wcol ((" + t.q("d") + ";1 2;-1;0);(" + p + ";" + big + ")");
      if (r != "'io") return 1;
    }
    return 0;
  });
  zkt::Kid good([&](const auto &) {
    tl.zkdiagq = 1;
    for (int k = 1; k <= 40; k++)
      if (ev("`wcol (" + p + ";" + n + "#" + std::to_string(100000 + k) + ";-1;0)") != p) return 1;
    return 0;
  });
  int reads = 0, torn = 0;
  while (good.running()) {
    reads++;
    torn += ev("{(" + n + "=#x)&(1=#?x)&99999<*x} `rcol " + p) != "1";
    mc();
  }
  EXPECT_EQ(good.wait(), 0);
  EXPECT_EQ(bad.wait(), 0);
  EXPECT_EQ(torn, 0) << reads << " reads";
  EXPECT_EQ(ev("{(" + n + "=#x)&&/x=100040} `rcol " + p), "1");
  EXPECT_FALSE(exists(t.f("d")));
  EXPECT_EQ(zkt::ntmp(t.d), 0);
}

// Batches: a repeated path (or one that is another's temporary file)
// writes nothing; a failing item leaves no temporary file and no target
// changed; missing parents are made.
TEST_F(ColFile, Batches) {
  Tmp t;
  std::string a = t.q("a"), b = t.q("b");
  fput(t.f("a"), "old a");
  fput(t.f("b"), "old b");
  struct {
    std::string src, want;
  } cs[] = {
      {"`wcol ((" + a + ";1 2;-1;0);(" + b + ";3 4;-1;0);(" + a + ";5;-1;0))", "'domain"},
      {"`wcol ((" + t.q("b.tmp") + ";1 2;-1;0);(" + b + ";3 4;-1;0))", "'domain"},
      {"`wcol ((" + b + ";3 4;-1;0);(" + t.q("b.tmp") + ";1 2;-1;0))", "'domain"},
      {"`wcol ((" + a + ";1 2;-1;0);(" + b + ";3 4;-1;0);(" + t.q("c") + ";{x};-1;0))", "'type"},
      {"`wcol ((" + a + ";1 2;-1;0);(" + b + ";3 4;-1;0);(`c;1;-1;0))", "'type"},
      {"`wcol ((" + a + ";1 2;-1;0);1 2)", "'type"},
      {"`wcol ()", "'type"},
      {"`wcol (" + a + ";1 2;-1)", "'type"},
      {"`wcol (\"\";1 2;-1;0)", "'type"},
      {"`wcol (\"a\\000b\";1 2;-1;0)", "'domain"},
      {"`wcol ((4088#\"a\");1 2;-1;0)", "'type"},
      {"`wcol (\"/proc/zk/nowhere\";1 2;-1;0)", "'io"},
  };
  for (auto &c : cs) {
    EXPECT_EQ(ev(c.src), c.want) << c.src;
    EXPECT_EQ(fget(t.f("a")), "old a") << c.src;
    EXPECT_EQ(fget(t.f("b")), "old b") << c.src;
    for (const char *n : {"a.tmp", "b.tmp", "c.tmp", "c", "b.tmp.tmp"}) EXPECT_FALSE(exists(t.f(n))) << c.src << n;
    EXPECT_EQ(zkt::ntmp(t.d), 0) << c.src;
  }
  EXPECT_EQ(ev("`wcol ((" + a + ";1 2;-1;0);(" + t.q("x/y/z/c") + ";`a`b;-1;0))"), "(" + a + ";" + t.q("x/y/z/c") + ")");
  EXPECT_EQ(ev("`rcol " + a), "1 2");
  EXPECT_EQ(ev("`rcol " + t.q("x/y/z/c")), "`a`b");
  EXPECT_EQ(ev("`ldir " + t.q("x")), "(,,\"y\";())");
  std::string twice = "`wcol ((" + t.q("nowhere/a") + ";1 2;-1;0);(" + t.q("nowhere/a") + ";1;-1;0))";
  fails_leak_nothing([](const char *s) { return evn(s, nullptr, 0); },
                     {twice.c_str(),
                      "`wcol ()", "`rcol \"/no/such/file\"", "`fsz 1", "`ldir \"/no/such/dir\""});
}

// Files the reader must refuse or bound, one per row.
TEST_F(ColFile, BadFiles) {
  Tmp t;
  std::string h(4096, 0);
  memcpy(&h[0], "ZKBC\1\0\7\0", 8);
  auto hdr = [&](int kind, int type, int attr, UJ n, UJ nb) {
    std::string s = h;
    s[5] = (char)kind, s[6] = (char)type, s[7] = (char)attr;
    memcpy(&s[8], &n, 8), memcpy(&s[16], &nb, 8);
    return s;
  };
  std::string eg(4096, 0);
  eg[0] = '\xfd', eg[1] = 0x20, eg[4082] = 20;
  struct {
    std::string bytes, want;
  } cs[] = {
      {std::string(100, 'x'), "'format"},
      {"", "'format"},
      {B("\xfe\x20\x07\0\0\0\0\0\0\0", 10), "'format"},  // a typed file below its 16-byte head
      {B("\xfe\x20\x07\0\0\0\0\0\0\0\0\0\0\0\0\0\1\0\0\0\0\0\0\0\2", 25), ",1"},
      {B("\xfe\x20\x02\0\0\0\0\0\0\0\0\0\0\0\0\0\1", 17), "'nyi"},
      {B("\xfe\x20\x15\0\0\0\0\0\0\0\0\0\0\0\0\0\1", 17), "'nyi"},
      {B("\xfe\x20\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\1\0\0\0\0\0\0\x80\xff\xff", 26), "1 0N"},
      {B("\xfe\x20\x05\0\0\0\0\0\0\0\0\0\0\0\0\0\x00\x80\xff\xff", 20), "0N -1"},
      {B("\xfe\x20\x04\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\x01", 18), "255 1"},
      {B("\xfe\x20\x08\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xc0\x3f", 20), ",1.5"},
      {B("\xfe\x20\x01\x01\0\0\0\0\0\0\0\0\0\0\0\0\x03\0\x01", 19), "1 0 1"},  // low bits; "sorted" refused
      {B("\xfe\x20\x07\x01\0\0\0\0\0\0\0\0\0\0\0\0\1\0\0\0\0\0\0\0\2\0\0\0\0\0\0\0", 32), "1 2"},
      {B("\xfd\x20\0\0\0\0\0\0", 8), "'format"},
      {eg.substr(0, 4082) + B("\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 14), "'nyi"},
      {eg + B("\2\0\0\0\0\0\0\0\1", 9), ",2"},
      {[&] { std::string s = eg; s[4088] = 2; return s + std::string(8, 0); }(), "'format"},
      {[&] { std::string s = eg; s[4092] = 1; return s; }(), "'format"},  // a count past 32 bits
      {eg, "!0"},
      // symbol lists: the empty first name is a name; bytes after the last
      // NUL belong to none
      {B("\xff\x01\x0b\0\0\0\0\0\0b\0", 11), "``b"},
      {B("\xff\x01\x0b\0\0\0\0\0a\0bc", 12), ",`a"},
      {B("\xff\x01\x0b\0\0\0\0\0", 8), "0#`"},
      {B("\xff\x01\x80type\0", 8), "'type"},  // the message's error value
      {B("\xff\x01\xf9\x2a\0\0\0\0\0\0\0", 11), "42"},
      {B("\xff\x01\xf4", 3), "'format"},
      {"ZKBC", "'format"},
      {hdr(0, 7, 0, 3, 24) + std::string(24, 1), "72340172838076673 72340172838076673 72340172838076673"},
      {hdr(0, 7, 0, 3, 24) + std::string(23, 1), "'format"},  // shorter than its data
      {hdr(0, 7, 0, 3, 16) + std::string(24, 1), "'format"},  // data bytes not the count's
      {hdr(0, 7, 0, 0x100000000ull, 0x800000000ull), "'format"},  // shorter than its data
      {hdr(0, 7, 0, ~0ull, 0), "'limit"},
      {hdr(0, 7, 0, 1ull << 61, 0), "'limit"},  // a count whose size would wrap
      {hdr(0, 7, 0, 3, ~0ull - 100), "'format"},
      {hdr(0, 10, 0, 1, 4), "'format"},
      {hdr(0, 2, 0, 1, 8) + std::string(8, 0), "'format"},
      {hdr(4, 7, 0, 0, 0), "'format"},
      {hdr(0, 7, 5, 0, 0), "'format"},
      {[&] { std::string s = hdr(0, 7, 0, 0, 0); s[4] = 2; return s; }(), "'format"},
      {hdr(1, 6, 0, 2, 8) + std::string(8, 0), "0 0"},
      {hdr(1, 6, 0, 2, 7) + std::string(8, 0), "'format"},
      {hdr(2, 0, 0, 4, 4) + "ZKBx", "'domain"},
      {hdr(3, 26, 0, 1, 8) + B("\0\0\0\0\1\0\0\0", 8), "'limit"},  // does not fit a date
      {hdr(3, 7, 0, 1, 8) + std::string(8, 0), "'format"},
      {hdr(3, 27, 0, 1, 7) + std::string(8, 0), "'format"},
      {hdr(0, 3, 0, 3, 1) + "\xff", "1 1 1"},  // bits past the count dropped
  };
  std::string f = t.f("f");
  for (auto &c : cs) {
    fput(f, c.bytes);
    for (int rd = 0; rd < 2; rd++) {
      dlrd = (G)rd;
      EXPECT_EQ(ev("`rcol \"" + f + "\""), c.want) << c.want << " size " << c.bytes.size() << " read " << rd;
      dlrd = 0;
    }
  }
  // An alternate file's attribute is kept only where it holds.
  fput(f, B("\xfe\x20\x07\x01\0\0\0\0\0\0\0\0\0\0\0\0\1\0\0\0\0\0\0\0\2\0\0\0\0\0\0\0", 32));
  EXPECT_EQ(ev("`at[`rcol \"" + f + "\"]"), "`s");
  fput(f, B("\xfe\x20\x07\x01\0\0\0\0\0\0\0\0\0\0\0\0\2\0\0\0\0\0\0\0\1\0\0\0\0\0\0\0", 32));
  EXPECT_EQ(ev("`at[`rcol \"" + f + "\"]"), "`");
  // From 4 GiB a whole-file read would wrap its 32-bit counts (sparse
  // files, nothing is read).
  struct {
    std::string head;
    long long size;
  } big[] = {{B("\xff\x01\x0b\0\0\0\0\0", 8), 0x100000000ll},
             {B("\xff\x01\0\0\0\0\0\0", 8), 0xFFFFFFFAll},
             {hdr(2, 0, 0, 0x100000000ull, 0x100000000ull), 0x100001000ll},
             {hdr(1, 6, 0, 0x100000000ull, 0x400000000ull), 0x400001000ll}};
  for (auto &b : big) {
    fput(f, b.head);
    ASSERT_EQ(truncate(f.c_str(), b.size), 0);
    EXPECT_EQ(ev("`rcol \"" + f + "\""), "'limit") << b.size;
  }
  int fds = nfd();
  EXPECT_EQ(ev("`rcol \"" + t.d + "\""), "'io");
  EXPECT_EQ(ev("`rcol \"" + t.f("none") + "\""), "'io");
  ASSERT_EQ(mkfifo(t.f("fifo").c_str(), 0600), 0);  // no reader waits
  EXPECT_EQ(ev("`rcol \"" + t.f("fifo") + "\""), "'io");
  EXPECT_EQ(ev("`ldir \"" + t.f("fifo") + "\""), "'io");
  EXPECT_EQ(ev("`rcol 1"), "'type");
  EXPECT_EQ(ev("`rcol (\"a\";1 2)"), "'type");
  EXPECT_EQ(ev("`rcol \"\""), "'type");
  EXPECT_EQ(ev("`rcol (4096#\"a\")"), "'type");
  EXPECT_EQ(ev("`rcol \"a\\000\""), "'domain");
  EXPECT_LE(nfd(), fds);  // every failure closed its descriptor
}

// fsz and ldir.
TEST_F(ColFile, SizesAndDirectories) {
  Tmp t;
  fput(t.f("empty"), "");
  fput(t.f("five"), "12345");
  for (const char *d : {"b", "a"}) mkdir(t.f(d).c_str(), 0755);
  fput(t.f("c"), "");
  fput(t.f("A"), "");
  ASSERT_EQ(symlink("a", t.f("la").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", t.f("lz").c_str()), 0);
  std::string q = "\"" + t.d + "/";
  struct {
    std::string src, want;
  } cs[] = {
      {"`fsz " + q + "none\"", "-1"},
      {"`fsz " + q + "five/x\"", "-1"},
      {"`fsz " + q + "a\"", "-2"},
      {"`fsz " + q + "la\"", "-2"},
      {"`fsz " + q + "empty\"", "0"},
      {"`fsz " + q + "five\"", "5"},
      {"`fsz \"\"", "'type"},
      {"`fsz[`a]", "'type"},
      {"`fsz (4096#\"a\")", "'type"},
      {"`fsz \"a\\000\"", "'domain"},
      {"`ldir " + q + "a\"", "(();())"},
      {"`ldir " + q + "five\"", "'io"},
      {"`ldir " + q + "none\"", "'io"},
      {"`ldir (3836#\"a\")", "'type"},
      {"`ldir \"\"", "'type"},
      {"`ldir \"a\\000\"", "'domain"},
  };
  for (auto &c : cs) EXPECT_EQ(ev(c.src), c.want) << c.src;
  EXPECT_EQ(ev("`ldir \"" + t.d + "\""), "((,\"a\";,\"b\";\"la\");(,\"A\";,\"c\";\"empty\";\"five\";\"lz\"))");
}

// Large writes: a new target's blocks reserved first, a replaced one's
// data written behind in pieces.  With the thresholds lowered to pieces
// that do not divide the data, every layout writes the same bytes as a
// small write and reads back equal, new and replaced alike.
TEST_F(ColFile, LargeWrites) {
  Tmp t;
  const U n = 3000;
  V x = an(n, tLONG), i = an(n, tINT), d = an(n, tDATE), b = an(n, tBOOL), l = an(2, tLIST);
  memset(P(b), 0, dbytes(n, tBOOL));
  for (U k = 0; k < n; k++) {
    PL(x)[k] = (J)k * 2654435761 - 77, PI(i)[k] = (I)k * 7919 - 5000, PI(d)[k] = (I)(k % 9999);
    P(b)[k >> 3] |= (G)((k % 3 == 0) << (k & 7));
  }
  PA(l)[0] = _r(x), PA(l)[1] = _r(x);
  const char *ds[] = {"zkx", "zki", "zkd", "zkb", "zkl"};
  V vs[] = {x, i, d, b, l};
  for (int k = 0; k < 5; k++) zkt::setg(ds[k], vs[k]);
  for (int alt = 0; alt < 2; alt++)
    for (const char *dn : ds) {
      std::string w = alt ? "`wcq" : "`wcol", s = std::string(dn) + ";-1;0)", ctx = w + " " + dn;
      V r = evv(w + " (" + t.q("ref") + ";" + s);
      ASSERT_TRUE(r) << ctx;
      mr(r);
      std::string ref = fget(t.f("ref"));
      ASSERT_GT(ref.size(), 3000u) << ctx;
      wbig = 256, wpc = 999;
      unlink(t.f("n").c_str());
      fput(t.f("r"), "old");
      V a = evv(w + " (" + t.q("n") + ";" + s), c = evv(w + " (" + t.q("r") + ";" + s);
      wbig = 1u << 24, wpc = 1u << 26;
      ASSERT_TRUE(a && c) << ctx;
      mr(a), mr(c);
      EXPECT_EQ(fget(t.f("n")), ref) << ctx;
      EXPECT_EQ(fget(t.f("r")), ref) << ctx;
      EXPECT_EQ(zkt::ntmp(t.d), 0) << ctx;
    }
  V y = evv("`rcol " + t.q("r"));
  EXPECT_TRUE(y && zkt::bitm(y, l));
  if (y) mr(y);
}

// Entries named ".tmp" below d, links not followed.
int ntmp(const std::string &d) {
  int n = 0;
  if (DIR *h = opendir(d.c_str())) {
    while (dirent *e = readdir(h)) {
      std::string m = e->d_name, p = d + "/" + m;
      if (m == "." || m == "..") continue;
      if (m.size() >= 4 && !m.compare(m.size() - 4, 4, ".tmp")) n++;
      struct stat st;
      if (!lstat(p.c_str(), &st) && S_ISDIR(st.st_mode)) n += ntmp(p);
    }
    closedir(h);
  }
  return n;
}

// Two spellings of one target in a batch are 'domain before anything is
// written, however they differ: a dot or a doubled slash, a ".." through
// a real or a missing directory, a linked directory, hard or symbolic
// links to one file, or one item's temporary file spelled as another's
// target.  A target no rename replaces (a directory), or one behind a
// link to nothing, is 'io, also before anything is written.  Distinct
// targets whose spellings look alike are written.
TEST_F(ColFile, BatchSpellingsOfOneTarget) {
  Tmp t;
  std::string d = t.f("d"), base = t.d.substr(t.d.rfind('/') + 1);
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0);
  fput(d + "/a", "old a");
  ASSERT_EQ(link((d + "/a").c_str(), (d + "/h").c_str()), 0);
  ASSERT_EQ(symlink("a", (d + "/s").c_str()), 0);
  ASSERT_EQ(symlink(d.c_str(), t.f("l").c_str()), 0);
  ASSERT_EQ(symlink(t.f("nowhere").c_str(), t.f("dl").c_str()), 0);
  std::string up = "../" + base + "/d/a";  // out of the scratch directory and back
  struct {
    std::string x, y;
    const char *want;
  } cs[] = {
      {"d/a", "d/./a", "'domain"},       {"d/a", "d//a", "'domain"},
      {"d/a", "l/a", "'domain"},         {"d/a", "d/sub/../a", "'domain"},
      {"d/a", "d/n/../../d/a", "'domain"}, {"d/a", up, "'domain"},
      {"d/a", "d/h", "'domain"},         {"d/s", "d/a", "'domain"},
      {"d/n/a", "d/n/./a", "'domain"},   {"d/n/a", "d/m/../n/a", "'domain"},
      {"d/n/a", "l/n/a", "'domain"},     {"d/a.tmp", "l/a", "'domain"},
      {"l/n/a", "d/n/a.tmp", "'domain"}, {"d/b", "d/dir", "'io"},
      {"d/b", "dl/x/a", "'io"},
  };
  for (auto &c : cs) {
    std::string s = "`wcol ((" + t.q(c.x) + ";10 20;-1;0);(" + t.q(c.y) + ";30 40;-1;0);(" + t.q("d/z") +
                    ";50 60;-1;0))";
    EXPECT_EQ(ev(s), c.want) << s;
    EXPECT_TRUE(fget(d + "/a") == "old a" && fget(d + "/h") == "old a") << s;
    for (const char *n : {"b", "z", "n", "m", "sub/a"}) EXPECT_FALSE(exists(d + "/" + n)) << s << " " << n;
    EXPECT_EQ(ntmp(t.d), 0) << s;
  }
  std::string s = "`wcol ((" + t.q("d/n/a") + ";1 2;-1;0);(" + t.q("d/m/a") + ";3 4;-1;0);(" + t.q("d/n/../b") +
                  ";5 6;-1;0);(" + t.q("l/sub/a") + ";7 8;-1;0))";
  ASSERT_EQ(ev(s).substr(0, 2), "(\"") << s;
  struct {
    const char *p, *want;
  } rs[] = {{"d/n/a", "1 2"}, {"d/m/a", "3 4"}, {"d/b", "5 6"}, {"d/sub/a", "7 8"}};
  for (auto &r : rs) EXPECT_EQ(ev("`rcol " + t.q(r.p)), r.want) << r.p;
  EXPECT_TRUE(fget(d + "/a") == "old a");
  EXPECT_EQ(ntmp(t.d), 0);
  std::string dup = "`wcol ((" + t.q("d/a") + ";1;-1;0);(" + t.q("l/./a") + ";2;-1;0))";
  fails_leak_nothing([](const char *s) { return evn(s, nullptr, 0); }, {dup.c_str()});
}

// A specification (p; d; -1; 0), d consumed.
V spec(const std::string &p, V d) {
  V s = an(4, tLIST);
  PA(s)[0] = aCn(p.data(), (U)p.size()), PA(s)[1] = d, PA(s)[2] = ai(-1), PA(s)[3] = ai(0);
  return s;
}

// One specification of a 4087-byte path named a million times: the
// path bytes sum past 2^32, which wrapped the check's 32-bit sizes into a
// short buffer that the key of the path (its directories still to be
// made) then overran.  Both writers refuse the repeat 'domain with nothing
// written.
TEST_F(ColFile, OneSpecificationAMillionTimes) {
  Tmp t;
  std::string p = t.d + "/";
  while (p.size() + 2 < 4087) p += "m/";
  p += std::string(4087 - p.size(), 'x');
  V s = spec(p, ai(1));
  const U n = 1050886;  // n * 4087 > 2^32
  for (V (*w)(V) : {wcol, wcq}) {
    V x = an(n, tLIST);
    for (U i = 0; i < n; i++) PA(x)[i] = _r(s);
    EXPECT_EQ(ks(w(x)), "'domain");
  }
  mr(s);
  EXPECT_EQ(ev("`ldir " + t.q("")), "(();())");
}

// A large batch is checked by sorting its keys, not pair by pair (which
// took tens of seconds at this size): 100,000 targets of one directory and
// one more item.  The first item's data cannot be written, so a batch the
// check accepts fails 'type there with nothing written, and one it refuses
// fails as the check says: a repeat under another spelling (a dot, a
// linked directory), a target's temporary file, a hard link to an existing
// target or a byte-equal repeat is 'domain, a directory 'io.
TEST_F(ColFile, LargeBatches) {
  Tmp t;
  std::string d = t.f("d");
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0);
  fput(d + "/f3", "old");
  ASSERT_EQ(link((d + "/f3").c_str(), (d + "/h").c_str()), 0);
  ASSERT_EQ(symlink(d.c_str(), t.f("l").c_str()), 0);
  const U n = 100000;
  std::vector<V> ss(n);
  for (U i = 0; i < n; i++) ss[i] = spec(d + "/f" + std::to_string(i), ai(1));
  struct {
    std::string last;
    const char *want;
  } cs[] = {
      {"", "'type"},
      {d + "/./f77777", "'domain"},
      {t.f("l/f5"), "'domain"},
      {d + "/f99999.tmp", "'domain"},
      {d + "/h", "'domain"},
      {d + "/f12", "'domain"},
      {d + "/dir", "'io"},
  };
  for (auto &c : cs) {
    V x = an(n + 1 + !c.last.empty(), tLIST);
    PA(x)[0] = spec(d + "/zz", evv("{x}"));
    for (U i = 0; i < n; i++) PA(x)[i + 1] = _r(ss[i]);
    if (!c.last.empty()) PA(x)[n + 1] = spec(c.last, ai(2));
    EXPECT_EQ(ks(wcol(x)), c.want) << c.last;
  }
  for (V s : ss) mr(s);
  EXPECT_EQ(fget(d + "/f3"), "old");
  EXPECT_FALSE(exists(d + "/zz") || exists(d + "/f0"));
  EXPECT_EQ(ntmp(t.d), 0);
}

// A table whose columns differ in count and a dict whose key table has
// more rows than its value table (no constructor of the language makes
// them: built here by hand) cannot be stored so that they read back:
// both writers refuse them 'length, alone or in a batch, with an old
// target kept and no file made.
TEST_F(ColFile, RaggedRefused) {
  Tmp t;
  fput(t.f("o"), "old");
  auto two = [](int ty, V a, V b) {
    V x = an(2, ty);
    PA(x)[0] = a, PA(x)[1] = b;
    return x;
  };
  V bad[] = {two(tTABLE, evv("`a`b"), evv("(1 2 3;4 5)")), two(tDICT, evv("([]a:1 2)"), evv("([]b:,3)"))};
  for (V b : bad)
    for (V (*w)(V) : {wcol, wcq}) {
      EXPECT_EQ(ks(w(spec(t.f("o"), _r(b)))), "'length");
      V x = an(2, tLIST);
      PA(x)[0] = spec(t.f("n"), evv("1 2")), PA(x)[1] = spec(t.f("o"), _r(b));
      EXPECT_EQ(ks(w(x)), "'length");
      EXPECT_EQ(fget(t.f("o")), "old");
      EXPECT_FALSE(exists(t.f("n")));
      EXPECT_EQ(ntmp(t.d), 0);
    }
  for (V b : bad) mr(b);
}

// Past the file-size limit a write fails 'io: its temporary file removed,
// an old target kept, a new one never made; alone and in a batch, in both
// layouts, on both sides of the size from which data are reserved first
// (a new target) or written back in pieces (a replaced one).  Within the
// limit the same writes succeed.
TEST_F(ColFile, WritesPastFileSizeLimit) {
  Tmp t;
  std::string o = t.q("o"), n = t.q("n");
  ASSERT_EQ(ev("`wcol (" + o + ";1 2 3;-1;0)"), o);
  std::string old = fget(t.f("o"));
  V b = an(5000, tFLT);  // 40,000 bytes of data
  for (U i = 0; i < 5000; i++) PF(b)[i] = i * 0.5;
  zkt::setg("zkb", b);
  const std::string ss[] = {
      "`wcol (" + o + ";zkb;-1;0)",
      "`wcol (" + n + ";zkb;-1;0)",
      "`wcq (" + o + ";zkb;-1;0)",
      "`wcq (" + n + ";zkb;-1;0)",
      "`wcol ((" + n + ";1 2;-1;0);(" + o + ";zkb;-1;0))",
      "`wcol ((" + o + ";1 2;-1;0);(" + n + ";zkb;-1;0))",
  };
  for (UJ big : {UJ(1) << 24, UJ(256)}) {
    wbig = big, wpc = 999;
    std::string r[6], ok;
    {
      zkt::FsizeCap cap(16384);
      for (int i = 0; i < 6; i++) r[i] = ev(ss[i]);
      ok = ev("`wcol (" + t.q("s") + ";1 2;-1;0)");
    }
    wbig = 1u << 24, wpc = 1u << 26;
    for (int i = 0; i < 6; i++) EXPECT_EQ(r[i], "'io") << ss[i] << " " << big;
    EXPECT_EQ(ok, t.q("s")) << big;
    EXPECT_TRUE(fget(t.f("o")) == old) << big;
    EXPECT_FALSE(exists(t.f("n"))) << big;
    EXPECT_EQ(ntmp(t.d), 0) << big;
  }
  EXPECT_EQ(ev("`wcol (" + n + ";zkb;-1;0);`rcol " + n), ev("zkb"));
}

// Targets a write replaces, by the rule 1: replaces files by, with the
// threshold lowered so that each file counts as large and is released on
// a thread of its own: through a symbolic link the file it names is
// replaced and the link stays, a dangling link's file is made, a second
// name keeps the old bytes, a directory, a FIFO and a file its user may
// not write are refused with nothing left behind (and, in a batch,
// nothing of the batch moved); alone and in a batch.  Every descriptor
// comes back.
TEST_F(ColFile, ReplacedTargets) {
  Tmp t;
  const std::string old(5000, 'o'), x = "!700";
  const std::string want = ev(x);
  int fds = nfd();
  using Mk = void (*)(const std::string &p, const std::string &old);
  struct {
    const char *n;
    Mk make;
    bool ok;
    int kind;          // what p is after: S_IFREG, S_IFLNK, S_IFDIR, S_IFIFO
    const char *side;  // a file beside the target: its bytes after
    bool sold;         // side keeps the old bytes, else holds the column
  } cs[] = {
      {"file", [](const std::string &p, const std::string &o) { fput(p, o); }, true, S_IFREG, nullptr, false},
      {"link", [](const std::string &p, const std::string &o) { fput(p + ".to", o), (void)!symlink((p + ".to").c_str(), p.c_str()); }, true, S_IFLNK, ".to", false},
      {"dang", [](const std::string &p, const std::string &) { (void)!symlink((p + ".to").c_str(), p.c_str()); }, true, S_IFLNK, ".to", false},
      {"names", [](const std::string &p, const std::string &o) { fput(p, o), (void)!link(p.c_str(), (p + ".2").c_str()); }, true, S_IFREG, ".2", true},
      {"fifo", [](const std::string &p, const std::string &) { (void)!mkfifo(p.c_str(), 0600); }, false, S_IFIFO, nullptr, false},
      {"dir", [](const std::string &p, const std::string &) { (void)!mkdir(p.c_str(), 0755); }, false, S_IFDIR, nullptr, false},
      {"ro", [](const std::string &p, const std::string &o) { fput(p, o), chmod(p.c_str(), 0444); }, geteuid() == 0, S_IFREG, nullptr, false},
  };
  wbig = 256;
  for (int batch = 0; batch < 2; batch++)
    for (auto &c : cs) {
      std::string p = t.f(std::string(c.n) + (batch ? "b" : "")), o = t.f("other"), ctx = p;
      c.make(p, old);
      fput(o, old);
      std::string s = "(\"" + p + "\";" + x + ";-1;0)";
      std::string r = ev("`wcol " + (batch ? "(" + s + ";(\"" + o + "\";" + x + ";-1;0))" : s));
      struct stat st;
      ASSERT_EQ(lstat(p.c_str(), &st), 0) << ctx;
      EXPECT_EQ((int)(st.st_mode & S_IFMT), c.kind) << ctx;
      if (c.ok) {
        EXPECT_EQ(r.substr(0, 2), batch ? "(\"" : "\"/") << ctx << r;
        EXPECT_EQ(ev("`rcol \"" + p + "\""), want) << ctx;
      } else {
        EXPECT_EQ(r, "'io") << ctx;
        EXPECT_EQ(fget(o), old) << ctx;  // nothing of a failed batch moved
        if (c.kind == S_IFREG) {
          EXPECT_EQ(fget(p), old) << ctx;
        }
      }
      if (batch && c.ok) {
        EXPECT_EQ(ev("`rcol \"" + o + "\""), want) << ctx;
      }
      if (c.side && c.sold) {
        EXPECT_EQ(fget(p + c.side), old) << ctx;
      }
      if (c.side && !c.sold) {
        EXPECT_EQ(ev("`rcol \"" + p + c.side + "\""), want) << ctx;
      }
      EXPECT_EQ(zkt::ntmp(t.d), 0) << ctx;
    }
  wbig = 1u << 24;
  // A leak shows as more descriptors; one that another thread of the
  // process held for a moment at the first count is gone by now.
  for (int i = 0; i < 5000 && nfd() > fds; i++) usleep(1000);
  EXPECT_LE(nfd(), fds);
}

// ldir out of memory at each of its allocations in turn (the name table,
// every name, the table's growth past 64 names, the ordering buffer):
// 'limit, every name and the directory given back; past the last one the
// listing is whole.
TEST_F(ColFile, DirectoryOutOfMemory) {
  Tmp t;
  const U nd = 3, nf = 67;  // 70 names: the table of 64 grows once
  std::string dirs = "(", files = "(";
  for (U i = 0; i < nd + nf; i++) {
    char n[8];
    snprintf(n, sizeof n, "e%02u", i);
    if (i < nd) mkdir(t.f(n).c_str(), 0755), dirs += std::string(i ? ";" : "") + "\"" + n + "\"";
    else fput(t.f(n), ""), files += std::string(i > nd ? ";" : "") + "\"" + n + "\"";
  }
  std::string want = dirs + ");" + files + ")", src = "`ldir \"" + t.d + "\"";
  const U nal = 1 + (nd + nf) + 1 + 1;
  int fds = nfd();
  for (U k = 1; k <= nal + 1; k++) {
    ldfl = k;
    std::string r = ev(src);
    ldfl = 0;
    EXPECT_EQ(r, k <= nal ? "'limit" : "(" + want + ")") << k;
  }
  EXPECT_LE(nfd(), fds);
  EXPECT_EQ(ev(src), "(" + want + ")");
}

// A thread running wcq does not make another thread's wcol write the
// alternate layout.
TEST_F(ColFile, AlternateIsPerThread) {
  Tmp t;
  std::string p = t.f("n");
  dqf = 1;
  std::thread th([&] {
    V r = evv("`wcol (\"" + p + "\";1 2 3;-1;0)");
    if (r) mr(r);
  });
  th.join();
  dqf = 0;
  EXPECT_EQ(fget(p).substr(0, 4), "ZKBC");
}

// A full registry of mapped regions reads instead; the regions come back
// after release, their slots kept.
TEST_F(ColFile, FullRegistryReads) {
  Tmp t;
  std::string p = t.q("m");
  V want = an(5000, tLONG);
  for (J i = 0; i < 5000; i++) PL(want)[i] = i * 7;
  zkt::setg("zkm", _r(want));
  ASSERT_TRUE(evv("`wcol (" + p + ";zkm;-1;0)"));
  U r0 = nreg;
  std::vector<V> xs;
  for (U i = 0; i <= NREG; i++) {
    V x = evv("`rcol " + p);
    ASSERT_TRUE(x);
    xs.push_back(x);
    if (hd(x)->cls) break;
  }
  EXPECT_GT(xs.size(), 100u);
  ASSERT_NE(hd(xs.back())->cls, 0);
  for (V x : xs) EXPECT_TRUE(zkt::bitm(x, want));
  for (V x : xs) mr(x);
  mr(want);
  mc();
  EXPECT_EQ(nreg, r0);
  V x = evv("`rcol " + p);
  EXPECT_EQ(hd(x)->cls, 0);
  mr(x);
  mc();
}

// numpy reads the engine's files (memmap at 4096 or 16, the header by
// struct), and what numpy writes reads back equal.
TEST_F(ColFile, Numpy) {
  Tmp t;
  ASSERT_TRUE(evv("`wcol (" + t.q("l") + ";1 -2 0N;-1;0)"));
  ASSERT_TRUE(evv("`wcol (" + t.q("f") + ";1.5 0n -0.0;-1;0)"));
  zkt::setg("zki", zkt::mk(tINT, {1, -2, INT32_MIN}));
  ASSERT_TRUE(evv("`wcol (" + t.q("i") + ";zki;-1;0)"));
  ASSERT_TRUE(evv("`wcq (" + t.q("q") + ";1 -2 0N;-1;0)"));
  ASSERT_TRUE(evv("`wcq (" + t.q("qf") + ";1.5 0n -0.0;-1;0)"));
  std::string out = py(
      "import sys, struct, numpy as np\n"
      "d = sys.argv[1]\n"
      "def nat(n, dt):\n"
      "    h = open(d + '/' + n, 'rb').read(32)\n"
      "    mg, v, k, t, a, c, nb, ns = struct.unpack('<4sBBBBQQQ', h)\n"
      "    return (mg, v, k, t, c, nb), np.memmap(d + '/' + n, dtype=dt, mode='r', offset=4096, shape=(c,)).tolist()\n"
      "print(nat('l', '<i8'))\n"
      "print(nat('f', '<f8'))\n"
      "print(nat('i', '<i4'))\n"
      "print(np.memmap(d + '/q', dtype='<i8', mode='r', offset=16).tolist())\n"
      "print(np.memmap(d + '/qf', dtype='<f8', mode='r', offset=16).tolist())\n"
      "x = np.array([3, -1, -2**63, 2**63 - 1], dtype='<i8')\n"
      "with open(d + '/nl', 'wb') as f:\n"
      "    f.write(struct.pack('<4sBBBBQQQ', b'ZKBC', 1, 0, 7, 0, 4, 32, 0).ljust(4096, b'\\0')); x.tofile(f)\n"
      "y = np.array([0.25, float('nan'), -float('inf')], dtype='<f8')\n"
      "with open(d + '/nf', 'wb') as f:\n"
      "    f.write(struct.pack('<4sBBBBQQQ', b'ZKBC', 1, 0, 8, 0, 3, 24, 0).ljust(4096, b'\\0')); y.tofile(f)\n"
      "z = np.array([1, 0, 1, 1], dtype='u1')\n"
      "with open(d + '/nb', 'wb') as f:\n"
      "    f.write(struct.pack('<BBBB12x', 0xfe, 0x20, 1, 0)); z.tofile(f)\n"
      "w = np.array([7, -5], dtype='<i4')\n"
      "with open(d + '/nd', 'wb') as f:\n"
      "    f.write(struct.pack('<4sBBBBQQQ', b'ZKBC', 1, 0, 33, 0, 2, 8, 0).ljust(4096, b'\\0')); w.tofile(f)\n",
      t.d);
  if (out == "<skip>") GTEST_SKIP() << "no numpy";
  EXPECT_EQ(out,
            "((b'ZKBC', 1, 0, 7, 3, 24), [1, -2, -9223372036854775808])\n"
            "((b'ZKBC', 1, 0, 8, 3, 24), [1.5, nan, -0.0])\n"
            "((b'ZKBC', 1, 0, 6, 3, 12), [1, -2, -2147483648])\n"
            "[1, -2, -9223372036854775808]\n"
            "[1.5, nan, -0.0]\n");
  EXPECT_EQ(ev("(`rcol " + t.q("nl") + ")~3 -1 0N 0W"), "1");
  EXPECT_EQ(ev("`rcol " + t.q("nl")), "3 -1 0N 9223372036854775807");
  EXPECT_EQ(ev("`rcol " + t.q("nf")), "0.25 0n -0w");
  EXPECT_EQ(ev("`rcol " + t.q("nb")), "1 0 1 1");
  EXPECT_EQ(ev("`rcol " + t.q("nd")), "2000.01.08 1999.12.27");
}

// wcol and wcq replace files by the rule 1: does, judged through all
// three: a private file of another user (as root: of "nobody") keeps its
// owner and mode 0600; a file its user may not write (0444) is refused
// alike unless the user is root; a device node is written by 1: and
// refused by the column writers, staying a device (as root).
TEST_F(ColFile, ReplacesAsFileVerbsDo) {
  Tmp t;
  zkt::Who who;
  bool root = who.root;
  uid_t u = who.u, g = who.g;
  const char *ws[] = {"1:", "wcol", "wcq"};
  for (int i = 0; i < 3; i++) {
    const char *w = ws[i];
    std::string sfx = std::to_string(i);
    auto wr = [&](const std::string &p) {
      return std::string(w) == "1:" ? ev("\"" + p + "\" 1:\"new\"")
                                     : ev("`" + std::string(w) + " (\"" + p + "\";1 2;-1;0)");
    };
    std::string pv = t.f("priv" + sfx), ro = t.f("ro" + sfx);
    fput(pv, "old"), fput(ro, "old");
    ASSERT_EQ(chown(pv.c_str(), u, g), 0);
    chmod(pv.c_str(), 0600), chmod(ro.c_str(), 0444);
    EXPECT_NE(wr(pv), "'io") << w;
    struct stat st;
    ASSERT_EQ(stat(pv.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << w;
    EXPECT_EQ(st.st_uid, u) << w;
    EXPECT_EQ(st.st_gid, g) << w;
    std::string r = wr(ro);
    EXPECT_EQ(r == "'io", !root) << w;
    EXPECT_EQ(fget(ro) == "old", !root) << w;
    ASSERT_EQ(stat(ro.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u) << w;
    if (!root) continue;
    std::string dv = t.f("null" + sfx);
    ASSERT_EQ(mknod(dv.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    EXPECT_EQ(wr(dv), std::string(w) == "1:" ? "::" : "'io") << w;
    ASSERT_EQ(lstat(dv.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << w;
  }
  EXPECT_EQ(ntmp(t.d), 0);
}
