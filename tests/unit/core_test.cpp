// Unit tests of the value word, allocator, constructors and arena.
#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <random>
#include <thread>
#include <gtest/gtest-spi.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include "capi/capi.h"
#include "capi/capi_int.h"
#include "core/alloc.h"
#include "testutil.h"

using namespace zk;

namespace {
struct Core : ::testing::Test {
  void SetUp() override { boot_once(); }
};

bool on_list(int k, V d) {
  for (V p = tl.bkt[k]; p; p = hd(p)->link)
    if (p == d) return true;
  return false;
}
}  // namespace

TEST_F(Core, Immediates) {
  EXPECT_EQ(GNULL, 0x1d00000000000000ull);
  EXPECT_EQ(tp(GNULL), tMONAD);
  EXPECT_EQ(ai(-1), 0x14000000FFFFFFFFull);
  EXPECT_EQ(ip(ai(-1)), -1);
  EXPECT_EQ(gl_(ai(-7)), -7);
  EXPECT_EQ(tp(ac('a')), tCHRA);
  EXPECT_EQ(ip(ac((char)0xE9)), -23);  // chars read as signed bytes
  EXPECT_EQ(tp(as(-5)), tSYMA);
  EXPECT_EQ(ip(as(-5)), -5);
  EXPECT_FALSE(heap(ai(3)));
  EXPECT_EQ(_r(ai(3)), ai(3));
  mr(ai(3));  // immediates are never counted
}

TEST_F(Core, HeaderLayout) {
  EXPECT_EQ(sizeof(Hdr), 32u);
  EXPECT_EQ(offsetof(Hdr, cls), 0u);
  EXPECT_EQ(offsetof(Hdr, colour), 1u);
  EXPECT_EQ(offsetof(Hdr, link), 8u);
  EXPECT_EQ(offsetof(Hdr, attr), 16u);
  EXPECT_EQ(offsetof(Hdr, valence), 19u);
  EXPECT_EQ(offsetof(Hdr, type), 20u);
  EXPECT_EQ(offsetof(Hdr, rc), 24u);
  EXPECT_EQ(offsetof(Hdr, count), 28u);
  V x = an(3, tLONG);
  EXPECT_EQ(x & 63, 0u);  // data is 64-byte aligned
  EXPECT_EQ(hd(x)->type, tLONG);
  EXPECT_EQ(hd(x)->rc, 1u);
  EXPECT_EQ(nx(x), 3u);
  EXPECT_EQ(hd(x)->attr, 0);
  mr(x);
}

TEST_F(Core, TypeTables) {
  EXPECT_STREQ(TS, "0AIIIIIIFCSDTNHJYEMmiifcsopqruvwxdtnhjye");
  EXPECT_EQ(TT[tDICT], tTABLE);
  EXPECT_EQ(TT[tRANGE], tLONG);
  for (int t = tDATEA; t <= tTSPANA; t++) EXPECT_EQ(TT[t], t - 22);
  struct { int t; U n; UJ bytes; } rows[] = {
      {tBOOL, 9, 2},  {tBOOL, 64, 8}, {tBYTE, 5, 5},   {tSHORT, 5, 10}, {tINT, 3, 12},
      {tLONG, 3, 24}, {tFLT, 1, 8},   {tCHR, 0, 0},    {tSYM, 2, 8},    {tDATE, 1, 4},
      {tTSTAMP, 2, 16}, {tLIST, 2, 16}, {tTSPAN, 1, 8}};
  for (auto &r : rows) EXPECT_EQ(dbytes(r.n, r.t), r.bytes) << "type " << r.t << " n " << r.n;
  struct { J v; int t; } z[] = {{0, 4},      {127, 4},       {-128, 4},          {128, 5},
                                {-129, 5},   {-32768, 5},    {32767, 5},         {32768, 6},
                                {INT32_MIN, 6}, {2147483648LL, 7}, {NJ, 7},       {WJ, 7}};
  for (auto &r : z) EXPECT_EQ(tZ(r.v), r.t) << r.v;
}

TEST_F(Core, SizeClasses) {
  struct { UJ b; int k; } rows[] = {{0, 1}, {64, 1}, {65, 2}, {192, 2}, {193, 3}, {448, 3},
                                    {449, 4}, {(64ull << 23) - 64, 23}, {(64ull << 23) - 63, 24}};
  for (auto &r : rows) EXPECT_EQ(szk(r.b), r.k) << r.b;
}

TEST_F(Core, EmptiesAndNulls) {
  for (int t = 1; t <= 17; t++) {
    EXPECT_EQ(tp(ce[t]), t);
    EXPECT_EQ(nx(ce[t]), 0u);
  }
  EXPECT_EQ(PA(ce[tLIST])[0], ce[tCHR]);  // prototype of the empty list
  EXPECT_EQ(ce[tTABLE], ce[tLIST]);
  EXPECT_EQ(ce[tINTA], ce[tLIST]);
  EXPECT_EQ(tp(ce[tDICT]), tDICT);
  EXPECT_EQ(PA(ce[tDICT])[0], ce[tSYM]);
  EXPECT_EQ(cn[tTSTAMP], cn[tTSTAMPA]);
  EXPECT_EQ(tp(cn[tTSTAMPA]), tTSTAMPA);
  EXPECT_EQ(PL(cn[tTSTAMPA])[0], NJ);
  EXPECT_EQ(PL(cn[tINT])[0], NJ);
  EXPECT_EQ(cn[tCHR], 0x1700000000000020ull);
  EXPECT_EQ(cn[tSYM], 0x1800000000000000ull);
  EXPECT_EQ(cn[tDATE], 0x2100000080000000ull);
  EXPECT_EQ(cn[tMONTHA], 0x2600000080000000ull);
  EXPECT_EQ(cn[tLAMBDA], GNULL);
  EXPECT_EQ(cn[tTABLE], 0u);
  UJ nan;
  memcpy(&nan, PF(cn[tFLT]), 8);
  EXPECT_EQ(nan, NF_BITS);
  EXPECT_GE(nx(cns), 22u);  // boot's 22 first; cached lambdas are pinned after them
  EXPECT_EQ(PA(cns)[17], ce[tDICT]);
  EXPECT_EQ(PA(cns)[21], cn[tTSPAN]);
}

TEST_F(Core, Constructors) {
  EXPECT_EQ(az(2147483647), ai(2147483647));
  EXPECT_EQ(az(-1), 0x14000000FFFFFFFFull);
  for (J v : {2147483648LL, -2147483649LL}) {
    V x = az(v);
    ASSERT_TRUE(heap(x));
    EXPECT_EQ(tp(x), tLONGA);
    EXPECT_EQ(gl(x), v);
  }
  EXPECT_EQ(aE(5, 5), ce[tBYTE]);
  mr(ce[tBYTE]);
  V r = aE(2, 5);
  EXPECT_EQ(tp(r), tRANGE);
  EXPECT_EQ(nx(r), 2u);
  EXPECT_EQ(PL(r)[1] - PL(r)[0], 3);
  mr(r);
  V s = aCz("hello");
  EXPECT_EQ(tp(s), tCHR);
  EXPECT_EQ(nx(s), 5u);
  EXPECT_EQ(memcmp(PC(s), "hello", 5), 0);
  V l = aA0(4);
  EXPECT_EQ(nx(l), 0u);
  EXPECT_EQ(PA(l)[0], ce[tCHR]);
  U before = hd(ce[tCHR])->rc;
  mr(l);  // releasing an empty list releases its prototype
  EXPECT_EQ(hd(ce[tCHR])->rc, before - 1);
  V d = am(aCz("kv"), aA2(al(1), af(2.5)));
  V keys = d;
  V vals = kv(&keys);
  EXPECT_EQ(tp(keys), tCHR);
  EXPECT_EQ(nx(vals), 2u);
  EXPECT_EQ(PF(PA(vals)[1])[0], 2.5);
  mr(keys), mr(vals);
}

TEST_F(Core, CopyOnWrite) {
  V x = aL(3);
  for (int i = 0; i < 3; i++) PL(x)[i] = i;
  hd(x)->attr = 1;
  V y = mut(x);  // sole owner: same object, attribute cleared
  EXPECT_EQ(y, x);
  EXPECT_EQ(hd(y)->attr, 0);
  hd(x)->attr = 1;
  _r(x);
  V z = mut(x);  // shared: a copy, the original untouched
  EXPECT_NE(z, x);
  EXPECT_EQ(hd(x)->rc, 1u);
  EXPECT_EQ(hd(x)->attr, 1);
  EXPECT_EQ(hd(z)->attr, 0);
  EXPECT_EQ(PL(z)[2], 2);
  mr(x), mr(z);

  V e = aA0(0);
  V p = aCz("proto");
  mr(PA(e)[0]);
  PA(e)[0] = p;
  _r(e);
  V e2 = mut(e);  // the copy keeps and owns the prototype
  EXPECT_NE(e2, e);
  EXPECT_EQ(PA(e2)[0], p);
  EXPECT_EQ(hd(p)->rc, 2u);
  mr(e), mr(e2);
}

TEST_F(Core, Growth) {
  V x = aL(8);
  for (int i = 0; i < 8; i++) PL(x)[i] = i * 10;
  EXPECT_EQ(hd(x)->cls, 1);
  V y = aa(9, x);  // class 1 holds 8 longs: copy into class 2
  EXPECT_NE(y, x);
  EXPECT_EQ(hd(y)->cls, 2);
  EXPECT_EQ(PL(y)[7], 70);
  V z = aa(24, y);  // class 2 holds 24 longs: in place
  EXPECT_EQ(z, y);
  V w = aa(25, z);
  EXPECT_NE(w, z);
  EXPECT_EQ(nx(w), 25u);
  EXPECT_EQ(PL(w)[0], 0);
  mr(w);

  V item = aCz("item");
  V l = aA2(item, ai(1));
  _r(l);
  V g = aa(20, l);  // shared list: both lists own the item
  EXPECT_NE(g, l);
  EXPECT_EQ(hd(item)->rc, 2u);
  EXPECT_EQ(PA(l)[0], item);
  hd(g)->count = 2;
  mr(g);
  EXPECT_EQ(hd(item)->rc, 1u);
  mr(l);
}

TEST_F(Core, ReleaseAndFreeLists) {
  V x = an(10, tLONG);
  _r(x);
  mr(x);
  EXPECT_EQ(hd(x)->rc, 1u);
  int k = hd(x)->cls;
  mr(x);
  EXPECT_EQ(tl.bkt[k], x);  // pushed on the head of its class
  EXPECT_EQ(hd(x)->rc, 0u);
  V y = an(10, tLONG);  // and reused first
  EXPECT_EQ(y, x);
  mr(y);
}

// The leak checks' count of free blocks (freecount, testutil.h) believes
// the marks its earlier walks left on blocks still on the lists; against a
// plain walk along random allocations and releases of small, coloured and
// container blocks, with a block released twice caught.
static void freecount_against_walk() {
  std::mt19937 g(5);
  std::vector<V> live;
  auto walk = [](int k) {
    U n = 0;
    for (V d = tl.bkt[k]; d; d = hd(d)->link) n++;
    return n;
  };
  auto agree = [&] {
    for (int k = 0; k < 24; k++) ASSERT_EQ(freecount(k), walk(k)) << "class " << k;
  };
  for (int step = 0; step < 4000; step++) {
    if (live.empty() || g() % 5 < 3) {
      U n = g() % (1u << (g() % 16));
      live.push_back(g() % 4 ? an(n, tLONG) : aA1(an(n, tCHR)));
    } else {
      std::swap(live[g() % live.size()], live.back());
      mr(live.back());
      live.pop_back();
    }
    if (step % 7 == 0) agree();
  }
  for (V x : live) mr(x);
  agree();
  // x pushed again while free, above y, as a second release would: its
  // mark no longer stands.  Then the list as it was.
  V x = an(1, tLONG), y = an(1, tLONG);
  int k = hd(x)->cls;
  mr(x), mr(y);
  freecount(k);
  V under = hd(x)->link;
  hd(x)->link = y, tl.bkt[k] = x;
  ::testing::TestPartResultArray fails;
  {
    ::testing::ScopedFakeTestPartResultReporter r(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &fails);
    EXPECT_EQ(freecount(k), 0u);
  }
  EXPECT_EQ(fails.size(), 1);
  hd(x)->link = under, tl.bkt[k] = y;
  EXPECT_EQ(freecount(k), walk(k));
}

// On a thread of its own, whose lists are short enough to walk.  Its free
// blocks, unmarked, then join this thread's lists, so the region it mapped
// is not lost to the later tests.
TEST_F(Core, FreeCountAgreesWithAWalk) {
  V head[24] = {}, tail[24] = {};
  std::thread([&] {
    freecount_against_walk();
    for (int k = 0; k < 24; k++) {
      for (V d = head[k] = tl.bkt[k]; d; d = hd(d)->link) hd(d)->attr = 0, tail[k] = d;
      tl.bkt[k] = 0;
    }
  }).join();
  for (int k = 0; k < 24; k++)
    if (head[k]) hd(tail[k])->link = tl.bkt[k], tl.bkt[k] = head[k];
}

// A builder that gives up before storing item 0 sets the count to 0 and
// releases the list; the block's last use must not leave a live-looking
// word in slot 0 for release to follow.
TEST_F(Core, AbandonedListOwnsNothing) {
  for (int t : {(int)tLIST, (int)tDICT, (int)tTABLE}) {
    V a = an(3, tLIST);
    PA(a)[0] = an(2, tLONG);
    hd(a)->count = 1;
    mr(a);  // its block goes back with a heap word in slot 0
    UJ before = freebytes();
    V b = an(3, t);  // the same block again
    EXPECT_EQ(b, a);
    EXPECT_EQ(PA(b)[0], GNULL);
    hd(b)->count = 0;
    mr(b);
    V c = an(3, tLIST);  // a failed item 0 leaves no value there
    PA(c)[0] = 0;
    hd(c)->count = 0;
    mr(c);
    EXPECT_EQ(freebytes(), before) << t;
  }
}

// Release walks nested lists on a work list of its own, so the depth of a
// value is never bounded by the C stack.
TEST_F(Core, DeepNestingReleases) {
  auto deep = [](U n) {
    V x = aA0(0);
    for (U i = 0; i < n; i++) x = aA1(x);
    return x;
  };
  mr(deep(1000));
  UJ before = freebytes();
  V x = deep(1000000);
  V y = aA2(_r(x), aL(3));  // shared inner part: released once, at the end
  mr(x);
  EXPECT_EQ(hd(PA(y)[0])->rc, 1u);
  mr(y);
  EXPECT_EQ(freebytes(), before);
}

TEST_F(Core, BlocksReturnToFreeingThread) {
  V x = an(100, tLONG);
  int k = hd(x)->cls;
  bool there = false, here_before = on_list(k, x);
  std::thread t([&] {
    mr(x);
    there = on_list(k, x);
  });
  t.join();
  EXPECT_FALSE(here_before);
  EXPECT_TRUE(there);
  EXPECT_FALSE(on_list(k, x));
}

TEST_F(Core, FirstAllocationOfAThreadMapsOneRegion) {
  U n0 = nreg, n1 = 0, n2 = 0;
  std::thread t([&] {
    V a = an(1, tLONG);
    n1 = nreg;
    V b = an(1, tLONG);
    n2 = nreg;
    mr(a), mr(b);
  });
  t.join();
  EXPECT_EQ(n1, n0 + 1);
  EXPECT_EQ(n2, n1);
  EXPECT_EQ(reg[n1 - 1].length, 64ull << 24);
}

TEST_F(Core, LargeObjectsUnmapAfterStatement) {
  mc();
  U n0 = nreg;
  U n = (64u << 24) / 8;  // needs class 25
  V x = an(n, tLONG);
  EXPECT_EQ(hd(x)->cls, 25);
  EXPECT_EQ(nreg, n0 + 1);
  EXPECT_EQ(reg[nreg - 1].base, x - 64);
  EXPECT_EQ(reg[nreg - 1].length, 64ull << 25);
  UJ before_last = nreg >= 2 ? reg[nreg - 2].base : 0;
  PL(x)[n - 1] = 7;
  mr(x);
  EXPECT_EQ(nreg, n0 + 1);  // still mapped until mc
  EXPECT_EQ(npnd, 1u);
  EXPECT_EQ(PL(x)[n - 1], 7);
  mc();
  EXPECT_EQ(nreg, n0);
  EXPECT_EQ(npnd, 0u);
  if (n0) {
    EXPECT_EQ(reg[n0 - 1].base, before_last);
  }
}

// Resident bytes of this process.
J resident() {
  long long v[2] = {0, 0};
  FILE *f = fopen("/proc/self/statm", "r");
  if (f && fscanf(f, "%lld %lld", v, v + 1) != 2) v[1] = 0;
  if (f) fclose(f);
  return (J)(v[1] * (J)pg);
}

// Mapped bytes of this process.
UJ vsz() {
  unsigned long long v = 0;
  FILE *f = fopen("/proc/self/statm", "r");
  if (f && fscanf(f, "%llu", &v) != 1) v = 0;
  if (f) fclose(f);
  return (UJ)v * pg;
}

// What the resident size may be off by, with up to `poisoned` bytes of
// free blocks: the sanitizer keeps an eighth of what it poisons in its
// shadow.
J rslack(J poisoned) {
#ifdef __SANITIZE_ADDRESS__
  return (100 << 20) + poisoned / 8;
#else
  return (void)poisoned, 100 << 20;
#endif
}

// How long freed memory is kept for reuse, set for one test.
struct Decay {
  U was = mdecay;
  explicit Decay(U ms) { mdecay = ms; }
  ~Decay() { mdecay = was; }
};

// A big block's mapping stays readable after its object is released
// until mc, which with no delay gives it back to the system: its
// addresses then map nothing and the resident size drops by what was
// written in it.  The next big block of the same size maps afresh, and
// the registry holds only the mappings in use.
TEST_F(Core, BigBlocksAreUnmappedByMc) {
  const J M = 1 << 20;
  Decay dc(0);
  mc();
  U n0 = nreg, n = (64u << 23) / 8 + 1;  // class 24
  J r0 = resident();
  V x = an(n, tLONG);
  EXPECT_EQ(hd(x)->cls, 24);
  UJ b = x - 64;
  memset(PL(x), 1, (UJ)n * 8);
  EXPECT_GT(resident(), r0 + 400 * M);
  mr(x);
  EXPECT_EQ(msync((void *)(uintptr_t)b, pg, MS_ASYNC), 0);  // still mapped
  EXPECT_EQ(nreg, n0 + 1);
  mc();
  EXPECT_EQ(nreg, n0);
  EXPECT_NE(msync((void *)(uintptr_t)b, pg, MS_ASYNC), 0);
  EXPECT_LT(resident(), r0 + 100 * M);
  V z = an(n - 5, tLONG);
  EXPECT_EQ(hd(z)->cls, 24);
  EXPECT_EQ(nreg, n0 + 1);
  PL(z)[n - 6] = 9;
  EXPECT_EQ(PL(z)[n - 6], 9);
  mr(z);
  mc();
  EXPECT_EQ(nreg, n0);
}

// Blocks of the free lists (four of 200 MB, forty of 3 MB) give their
// pages back at mc once freed (here with no delay), and serve again
// afterwards, their old bytes gone; a second mc finds nothing more to
// give.  (Before, the freed blocks stayed resident for the process's
// life.)
TEST_F(Core, LargeFreeBlocksGiveBackTheirPages) {
  const J M = 1 << 20;
  J slack = rslack(1000 * M);
  Decay dc(0);
  mc();
  J r0 = resident();
  std::vector<V> xs;
  for (int i = 0; i < 44; i++) {
    V x = an(i < 4 ? 25000000 : 375000, tLONG);
    EXPECT_LT(hd(x)->cls, 24);
    memset(PL(x), 7, (size_t)nx(x) * 8);
    xs.push_back(x);
  }
  EXPECT_GT(resident(), r0 + 900 * M);
  for (V x : xs) mr(x);
  mc();
  EXPECT_LT(resident(), r0 + slack);
  mc();
  EXPECT_LT(resident(), r0 + slack);
  V y = an(25000000, tLONG);
  EXPECT_EQ(PL(y)[24999999], 0);
  for (U i = 0; i < nx(y); i += 4096) PL(y)[i] = i;
  J sum = 0;
  for (U i = 0; i < nx(y); i += 4096) sum += PL(y)[i] - i;
  EXPECT_EQ(sum, 0);
  EXPECT_GT(resident(), r0 + 5 * M);
  mr(y);
  mc();
  EXPECT_LT(resident(), r0 + slack);
}

// Statements that each make and free large temporaries reuse the same
// pages: a free block of the lists (200 MB) and a big block's mapping
// (560 MB) freed stay resident across mc for the delay, and the next of
// their sizes takes them with their pages, where giving them back at
// every mc made each statement fault them in afresh.  Past the delay the
// first mc gives both back: the mapping is gone and the resident size
// drops.
TEST_F(Core, FreedMemoryIsReusedThenGivenBack) {
  const J M = 1 << 20;
  J slack = rslack(800 * M);
  Decay dc(0);
  mc();
  J r0 = resident();
  U n0 = nreg;
  mdecay = 3600 * 1000;
  UJ b = 0;
  for (int i = 0; i < 3; i++) {
    V x = an(25000000, tLONG), y = an(70000000, tLONG);
    EXPECT_LT(hd(x)->cls, 24);
    EXPECT_EQ(hd(y)->cls, 24);
    EXPECT_TRUE(!b || y - 64 == b) << i;  // the kept mapping again
    b = y - 64;
    memset(PL(x), i, (size_t)nx(x) * 8);
    memset(PL(y), i, (size_t)nx(y) * 8);
    mr(x), mr(y);
    mc();
    EXPECT_EQ(nreg, n0);
    EXPECT_EQ(msync((void *)(uintptr_t)b, pg, MS_ASYNC), 0) << i;
    EXPECT_GT(resident(), r0 + 700 * M) << i;
    EXPECT_LT(resident(), r0 + 760 * M + slack) << i;  // each time the same pages
  }
  mdecay = 50;
  usleep(100 * 1000);
  mc();
  EXPECT_NE(msync((void *)(uintptr_t)b, pg, MS_ASYNC), 0);
  EXPECT_LT(resident(), r0 + slack);
  EXPECT_EQ(nreg, n0);
}

// A kept mapping that a shorter region takes (a message that fits in it)
// gives back its pages past that region's length: the small value would
// otherwise hold the resident pages of the large one freed before it for
// as long as it lives, and a trickle of such messages, each freed and
// kept again, would keep them past every delay.  The room stays the
// mapping's, and grows into fresh pages.
TEST_F(Core, KeptMappingTakenShorterGivesBackItsTail) {
  const J M = 1 << 20;
  J slack = rslack(400 * M);
  Decay dc(0);
  mc();  // no spare left from before
  J r0 = resident();
  U n0 = nreg;
  mdecay = 3600 * 1000;
  V a = amap(400 * M, tCHR, 1);
  ASSERT_TRUE(a);
  UJ b = a - pg;
  memset(P(a), 7, 400 * M);
  mr(a);
  mc();
  EXPECT_GT(resident(), r0 + 390 * M);  // kept, its pages with it
  V s = amap(2 * M, tCHR, 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s - pg, b);  // the kept mapping again
  EXPECT_GE(mroom(s), 400 * M);
  EXPECT_EQ(P(s)[0], 7);  // its first pages as they were: no fault to take them
  EXPECT_LT(resident(), r0 + 4 * M + slack);
  EXPECT_EQ(mgrow(s, 300 * M), s);
  EXPECT_EQ(P(s)[300 * M - 1], 0);
  mr(s);
  mdecay = 0;
  mc();
  EXPECT_EQ(nreg, n0);
  EXPECT_LT(resident(), r0 + slack);
}

// A vector in a big region of its own (a large message's) grows by
// remapping with its bytes kept, and once released is unmapped at the
// next mc (here with no delay): its addresses then map nothing.  Under a
// capped address space (in a child: the sanitizer's shadow cannot live
// under a cap), a region released and kept for reuse is unmapped when the
// next one needs its room, and a growth refused leaves the vector as it
// was.
TEST_F(Core, OwnRegionsGrowAndAreUnmapped) {
  Decay dc(0);
  mc();
  U n0 = nreg;
  const UJ M = 1ull << 20;
  V x = amap(100 * M, tCHR, 3);
  ASSERT_TRUE(x);
  EXPECT_EQ(hd(x)->cls, 0);
  EXPECT_GE(mroom(x), 100 * M);
  memcpy(P(x), "abc", 3);
  P(x)[100 * M - 1] = 'z';
  x = mgrow(x, 300 * M);
  ASSERT_TRUE(x);
  EXPECT_GE(mroom(x), 300 * M);
  EXPECT_EQ(memcmp(P(x), "abc", 3), 0);
  EXPECT_EQ(P(x)[100 * M - 1], 'z');
  EXPECT_EQ(nx(x), 3u);
  P(x)[300 * M - 1] = 'y';
  UJ b = x - pg;
  mr(x);
  EXPECT_EQ(msync((void *)(uintptr_t)b, pg, MS_ASYNC), 0);  // mapped until mc
  mc();
  EXPECT_EQ(nreg, n0);
  EXPECT_NE(msync((void *)(uintptr_t)b, pg, MS_ASYNC), 0);
  EXPECT_EQ(errno, ENOMEM);
  V y = amap(50 * M, tCHR, 1);
  ASSERT_TRUE(y);
  EXPECT_EQ(mgrow(y, 50 * M), y);  // room enough already
  mr(y);
  mc();
  EXPECT_EQ(nreg, n0);
#ifndef __SANITIZE_ADDRESS__
  fflush(stdout), fflush(stderr);
  pid_t c = zkt::kfork();
  if (!c) {
    alarm(zkt::scaled(60));
    rlimit r;
    getrlimit(RLIMIT_AS, &r);
    r.rlim_cur = std::min<UJ>(r.rlim_max, vsz() + 2200 * M);
    if (setrlimit(RLIMIT_AS, &r)) _exit(3);
    mdecay = 3600 * 1000;
    V a = amap(2040 * M, tCHR, 1);
    if (!a) _exit(4);
    mr(a);
    mc();  // kept, and too short for the next
    V d = amap(2100 * M, tCHR, 1);  // fits only once the first is unmapped
    if (!d) _exit(5);
    P(d)[0] = 'q';
    if (mgrow(d, 64 * 1024 * M) || P(d)[0] != 'q') _exit(6);
    P(d)[2100 * M - 1] = 'r';
    _exit(0);
  }
  int st;
  ASSERT_EQ(waitpid(c, &st, 0), c);
  ASSERT_TRUE(WIFEXITED(st));
  if (WEXITSTATUS(st) == 3) GTEST_SKIP() << "the address space cannot be capped";
  EXPECT_EQ(WEXITSTATUS(st), 0) << "4: no first region, 5: the first kept, 6: a refused growth";
#endif
}

// A host that evaluates one statement per call, or calls a function,
// and releases the big results gets their mappings back at its next call:
// the registry does not grow with the number of calls.
TEST_F(Core, HostCallsReleaseBigBlocks) {
  if (!capi_booted) zelko_init(nullptr);
  mr(zelko_eval_str("hcneg:{0-x}"));
  U n0 = nreg;
  for (int i = 0; i < 3; i++) {
    V x = zelko_eval_str("67108865#1.5");  // 512 MB and a line: its own mapping
    ASSERT_TRUE(x) << zelko_last_error();
    mr(x);
    x = zelko_eval_str("67108865#2.5");
    V y = zelko_call("hcneg", &x, 1);
    ASSERT_TRUE(y) << zelko_last_error();
    mr(y), mr(x);
  }
  mr(zelko_eval_str("1"));
  EXPECT_EQ(nreg, n0);
  EXPECT_EQ(npnd, 0u);
}

// Host threads that hold the engine's memory, for the purge's tests: each
// runs `body` as a C-interface thread (its lists go back at its end) and
// then waits, quiet, until the test lets it end.
struct Quiet {
  std::mutex m;
  std::condition_variable cv;
  int ready = 0;
  bool go = false;
  std::vector<std::thread> ts;
  void start(int n, const std::function<void(int)> &body) {
    for (int i = 0; i < n; i++)
      ts.emplace_back([this, body, i] {
        capi_thread_mine();
        body(i);
        std::unique_lock<std::mutex> l(m);
        ready++;
        cv.notify_all();
        cv.wait(l, [this] { return go; });
      });
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [this, n] { return ready == n; });
  }
  ~Quiet() {
    {
      std::lock_guard<std::mutex> l(m);
      go = true;
    }
    cv.notify_all();
    for (auto &t : ts) t.join();
  }
};

// Polls f every 10 ms for up to `secs` (stretched on a busy machine);
// whether it came true.
bool within(double secs, const std::function<bool()> &f) {
  auto t0 = std::chrono::steady_clock::now();
  for (;;) {
    if (f()) return true;
    double el = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (el > secs * zkt::busy()) return false;
    usleep(10 * 1000);
  }
}

// Memory a thread keeps for reuse goes back once unused for the delay
// though the thread never makes a statement again: three threads each
// free 200 MB of list blocks and release a 560 MB big block (its mapping
// kept as a spare at their statement's end) and then stay alive, quiet,
// with no mc on any thread after.  The purge gives back their pages and
// unmaps the spares.  Before, they stayed until each thread's next
// statement, which a pool waiting for work never makes.
TEST_F(Core, PurgeGivesBackWhatQuietThreadsKeep) {
  const J M = 1 << 20;
  Decay dc(0);
  mc();
  J r0 = resident(), slack = rslack(0);
  UJ v0 = vsz();
  mdecay = 3600 * 1000;  // kept while the threads start, however slowly
  {
    Quiet q;
    q.start(3, [](int) {
      V x = an(25000000, tLONG), y = an(70000000, tLONG);
      memset(PL(x), 1, (size_t)nx(x) * 8);
      memset(PL(y), 2, (size_t)nx(y) * 8);
      mr(x), mr(y);
      mc();  // the statement's end
    });
    // Kept: 600 MB of list blocks and two spares of 1 GiB (the third
    // unmapped, past what spares may hold), their pages in.
    J r1 = resident();
    UJ v1 = vsz();
    EXPECT_GT(r1, r0 + 1200 * M);
    EXPECT_GT(v1, v0 + 3 * (1ull << 30) + 1000 * M);  // each thread's region of small blocks too
    EXPECT_TRUE(purging());
    mdecay = 300;  // the purge sees it at its next look, within a second
    // The sanitizer's own memory (its shadow, its threads' stacks) grows
    // beside ours: what went is measured from the kept state.
    EXPECT_TRUE(within(5, [&] { return resident() < r1 - 1100 * M + slack && vsz() + 2000 * M < v1 + 64 * M; }))
        << (r1 - resident()) / M << " MB given back, " << ((J)v1 - (J)vsz()) / M << " MB unmapped";
  }
}

// The purge takes blocks off a thread's lists while the thread pushes
// and pops them: threads that make, fill, check and free large blocks
// of several classes, with the purge giving back what waited 1 ms, and
// waves of threads ending beside it (their lists given back as a heap,
// the next wave taking them).  A block given
// back while in use would read zeros; one lost or handed out twice
// would break a list or show another thread's bytes.
TEST_F(Core, PurgeBesideBusyThreadsAndThreadEnds) {
  Decay dc(1);
  std::atomic<long> bad{0}, made{0};
  for (int w = 0; w < 3; w++) {
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; i++)
      ts.emplace_back([&, i, w] {
        capi_thread_mine();
        std::mt19937 g((unsigned)(w * 16 + i));
        for (int r = 0; r < 60; r++) {
          U n = 131072u << (g() % 5);  // 1 MiB to 16 MiB: classes 14 to 18
          V x = an(n, tLONG);
          J tag = (J)(w * 16 + i) << 32 | (J)made.fetch_add(1);
          for (U j = 0; j < n; j += 512) PL(x)[j] = tag + j;
          usleep(g() % 2000);
          for (U j = 0; j < n; j += 512) bad += PL(x)[j] != tag + (J)j;
          mr(x);
          if (g() % 4 == 0) mc();
        }
      });
    for (auto &t : ts) t.join();
  }
  EXPECT_EQ(bad.load(), 0);
}

// A fork's child has no purge thread: it starts its own when it next
// frees a large block, and gives back what it keeps without a statement;
// the parent's goes on.  The child checks itself and answers in its exit
// status (the sanitizers' runtimes are not fork-safe with threads about).
TEST_F(Core, PurgeAfterFork) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's runtime is not fork-safe with the purge about";
#else
  const J M = 1 << 20;
  Decay dc(3600 * 1000);
  V x = an(25000000, tLONG);
  memset(PL(x), 3, (size_t)nx(x) * 8);
  mr(x);  // kept: the purge runs, waiting an hour
  ASSERT_TRUE(purging());
  fflush(stdout), fflush(stderr);
  pid_t c = fork();
  if (!c) {
    alarm(60);
    if (purging()) _exit(3);
    mdecay = 100;
    J r0 = resident();  // with the parent's block kept, its pages in
    V y = an(25000000, tLONG);
    memset(PL(y), 4, (size_t)nx(y) * 8);
    mr(y);
    if (!purging()) _exit(5);
    if (!within(10, [&] { return resident() < r0 - 100 * M; })) _exit(6);
    _exit(0);
  }
  int st;
  ASSERT_EQ(waitpid(c, &st, 0), c);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "3: a purge in the child, 5: none started, 6: nothing given back";
  J r0 = resident();  // the parent's purge goes on: the delay shortened, its block goes back
  mdecay = 50;
  EXPECT_TRUE(within(5, [&] { return resident() < r0 - 100 * M; }));
#endif
}

// The process's limit on resource r (RLIMIT_AS, RLIMIT_DATA) set to
// `cur` bytes, or its hard limit when that is lower; false when refused.
bool capped(int r, UJ cur) {
  rlimit l;
  getrlimit(r, &l);
  l.rlim_cur = std::min<UJ>(l.rlim_max, cur);
  return !setrlimit(r, &l);
}

// While the purge has a thread's large free blocks off its lists, giving
// back their pages, they are still the thread's: its next block of their
// class waits for them instead of splitting a bigger one and, with none
// left, mapping a fresh region, which under a capped address space ended
// the process.  In a child, the purge walking every few ms, the cap
// 256 MiB above what is mapped, blocks of 32 and 64 MB written, freed and
// taken again for two seconds.
TEST_F(Core, PurgeHoldsNoBlockFromItsOwner) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's shadow cannot live under a cap";
#else
  fflush(stdout), fflush(stderr);
  pid_t c = zkt::kfork();
  if (!c) {
    alarm(zkt::scaled(120));
    V w = an(4000000, tLONG);  // the thread's lists hold blocks of both classes
    V v = an(8000000, tLONG);
    mr(w), mr(v);
    mdecay = 1;
    if (!capped(RLIMIT_AS, vsz() + (256ull << 20))) _exit(3);
    auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2)) {
      V x = an(4000000, tLONG), y = an(8000000, tLONG);
      memset(PL(x), 1, 32000000), memset(PL(y), 2, 64000000);
      mr(x), mr(y);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // due to the purge
    }
    _exit(0);
  }
  int st;
  ASSERT_EQ(waitpid(c, &st, 0), c);
  ASSERT_TRUE(WIFEXITED(st));
  if (WEXITSTATUS(st) == 3) GTEST_SKIP() << "the address space cannot be capped";
  EXPECT_EQ(WEXITSTATUS(st), 0) << "1: ended by 'OOM";
#endif
}

// Under a capped address space (in a child: the sanitizer's shadow cannot
// live under a cap) what the engine keeps never costs a mapping that fits
// without it: after a statement over an 800 MB temporary, an outside
// allocation of 800 MB (a host's own, which cannot drop the spares) and a
// sparse deal whose table is a 1 GiB mapping of its own both succeed with
// 1.9 GiB of room, as they did when nothing was kept.  With 1.5 GiB the
// room holds the temporary's 1 GiB mapping or the host's 800 MB, never
// both: a spare kept under the cap fails the host.
TEST_F(Core, KeptMemoryLeavesRoomUnderALimit) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's shadow cannot live under a cap";
#else
  if (!capi_booted) zelko_init(nullptr);
  const UJ M = 1ull << 20;
  struct {
    const char *then;  // after the statement: a host allocation, or a statement
    J want;            // its count
    UJ room;           // MB of address space past what the process maps
  } cases[] = {{nullptr, 0, 1900}, {"r:-20000000?1000000000000;#r", 20000000, 1900}, {nullptr, 0, 1500}};
  for (auto &k : cases) {
    fflush(stdout), fflush(stderr);
    pid_t c = zkt::kfork();
    if (!c) {
      alarm(zkt::scaled(120));
      Decay dc(3600 * 1000);  // kept for the whole run: the bound alone makes room
      mc();
      if (!capped(RLIMIT_AS, vsz() + k.room * M)) _exit(3);
      V s = zelko_eval_str("s:+/1.0*!100000000;s");
      if (!s || tp(s) != tFLTA) _exit(4);
      mr(s);
      if (!k.then) {
        char *p = (char *)malloc(800 * M);
        if (!p) _exit(5);
        memset(p, 1, 800 * M);
        free(p);
      } else {
        V n = zelko_eval_str(k.then);
        int ok = 0;
        if (!n || zelko_to_int(n, &ok) != k.want || !ok) _exit(6);
      }
      _exit(0);
    }
    int st;
    ASSERT_EQ(waitpid(c, &st, 0), c);
    ASSERT_TRUE(WIFEXITED(st)) << (k.then ? k.then : "malloc");
    if (WEXITSTATUS(st) == 3) GTEST_SKIP() << "the address space cannot be capped";
    EXPECT_EQ(WEXITSTATUS(st), 0) << (k.then ? k.then : "malloc") << " with " << k.room << " MB"
                                  << ": 4: the statement, 5: the allocation, 6: the second statement";
  }
#endif
}

// A file read by mapping sits in a slot that reserves the file's size in
// address space (a header page, then the reservation), and a released big
// block's mapping is kept as a spare: under an address-space or data
// limit neither is kept once released, whatever the limit's size (here
// one no mapping comes near, set in a child), nor a big chunk of the
// scratch arena.  Before, the data limit was not read, and the slot and
// up to 1 GiB of scratch a thread were kept under either.
TEST_F(Core, NothingKeptUnderALimit) {
  zkt::Scratch t("nokeep");
  ASSERT_FALSE(t.d.empty());
  std::string f = t.f("col");
  fput(f, std::string(256 << 10, 'c'));
  struct {
    int r;
    const char *name;
  } cases[] = {{RLIMIT_DATA, "a data limit"}, {RLIMIT_AS, "an address-space limit"}};
  for (auto &k : cases) {
    fflush(stdout), fflush(stderr);
    zkt::Kid c([&](auto) {
      alarm(zkt::scaled(60));
      Decay dc(3600 * 1000);
      mc();
      if (!capped(k.r, 1ull << 60)) return 3;
      V y = an(70000000, tLONG);  // 560 MB: a mapping of 1 GiB of its own
      UJ b = y - 64;
      memset(PL(y), 1, 1 << 20);
      mr(y);
      int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
      bool fb = false;
      V m = fd < 0 ? 0 : mfile(fd, 0, tCHR, 256 << 10, 256 << 10, 1, 1, &fb);
      if (fd >= 0) close(fd);
      if (!m || P(m)[0] != 'c') return 4;
      UJ s = m - pg;
      mr(m);
      mc();
      if (!msync((void *)(uintptr_t)b, pg, MS_ASYNC)) return 5;
      if (!msync((void *)(uintptr_t)s, pg, MS_ASYNC)) return 6;
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's allocator holds a freed chunk in quarantine
      // A sort's or hash's big scratch chunk, rewound: not kept for the next.
      UJ mo = tl.a_off;
      void *mk = tl.a_over;
      char *a = (char *)arena_alloc(64 << 20);
      if (!a) return 4;
      memset(a, 1, 1 << 20);
      arena_release(mo, mk);
      if (!msync((void *)((uintptr_t)a & ~(uintptr_t)(pg - 1)), pg, MS_ASYNC)) return 7;
#endif
      return 0;
    });
    int st = c.wait();
    if (st == 3) GTEST_SKIP() << "the limit cannot be set";
    EXPECT_EQ(st, 0) << k.name << ": 4: no mapped read, 5: the spare kept, 6: the file's slot kept, 7: scratch kept";
  }
}

// Without a limit a mapped read's slot is kept for the next read, and
// the purge gives it back once it has stayed unused for the delay, with
// no statement after (before, up to four slots of the files' sizes were
// kept for the process's life).  Under a limit (in a child: the
// sanitizer's shadow cannot live under a cap) the slot goes at once: a
// dropped 400 MB read leaves room for a 500 MB host allocation with
// 700 MB of room, which holds one of the two and not both.
TEST_F(Core, MappedReadsLeaveTheirSlots) {
  if (!capi_booted) zelko_init(nullptr);
  const UJ M = 1ull << 20;
  zkt::Scratch t("slots");
  ASSERT_FALSE(t.d.empty());
  std::string f = t.f("big");
  int fd = open(f.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 400 * M), 0);  // sparse: no disk, every page reads zeros
  close(fd);
  std::string rd = "#1:`:" + f;
  auto n = [&] {
    V x = zelko_eval_str(rd.c_str());
    int ok = 0;
    J r = x ? zelko_to_int(x, &ok) : -1;
    if (x) mr(x);
    return ok ? r : -1;
  };
  // The file's name interned first: the symbols' first pool maps 1 GiB.
  mr(zelko_eval_str(("#`:" + f).c_str()));
  // The child first: a slot of this process's, kept, would serve its read.
#ifndef __SANITIZE_ADDRESS__
  fflush(stdout), fflush(stderr);
  zkt::Kid c([&](auto) {
    alarm(zkt::scaled(60));
    Decay dc(3600 * 1000);
    mc();
    if (!capped(RLIMIT_AS, vsz() + 700 * M)) return 3;
    if (n() != (J)(400 * M)) return 4;
    void *p = malloc(500 * M);
    if (!p) return 5;
    free(p);
    return 0;
  });
  int st = c.wait();
  if (st != 3) EXPECT_EQ(st, 0) << "under a limit: 4: the read, 5: the host's allocation";  // 3: no cap here
#endif
  Decay dc(200);
  UJ v0 = vsz();
  ASSERT_EQ(n(), (J)(400 * M));
  EXPECT_GT(vsz(), v0 + 350 * M);  // kept for the next read
  EXPECT_TRUE(within(5, [&] { return vsz() < v0 + 100 * M; })) << (vsz() - v0) / M << " MB still mapped";
}

// A host that sets an address-space limit after a big statement, with
// the statement's 1 GiB mapping kept as a spare, gets the room back within
// a moment, not when the spare falls due (here an hour): the purge reads
// the limits again while anything is kept.  In a child.
TEST_F(Core, LimitSetAfterAStatement) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's shadow cannot live under a cap";
#else
  if (!capi_booted) zelko_init(nullptr);
  const UJ M = 1ull << 20;
  fflush(stdout), fflush(stderr);
  zkt::Kid c([&](auto) {
    alarm(zkt::scaled(60));
    Decay dc(3600 * 1000);
    mc();
    // A list block kept first: the purge starts and naps its longest,
    // which the spare kept next must cut short.
    mr(an(25000000, tLONG));
    usleep(50 * 1000);
    UJ v0 = vsz();
    mr(an(70000000, tLONG));  // the statement's 560 MB temporary: a mapping of 1 GiB
    mc();                     // its end
    UJ v1 = vsz();
    if (v1 < v0 + 1000 * M || !purging()) return 5;  // the spare kept, and the purge about
    if (!capped(RLIMIT_AS, v1 + 300 * M)) return 3;  // 800 MB fits only without the spare
    auto fits = [&] {
      void *p = malloc(800 * M);
      free(p);
      return p != nullptr;
    };
    return within(0.7, fits) ? 0 : 6;  // the purge wakes at once and reads every LNAP ms
  });
  int st = c.wait();
  if (st == 3) GTEST_SKIP() << "the address space cannot be capped";
  EXPECT_EQ(st, 0) << "5: no spare kept, 6: the host's allocation still failed";
#endif
}

// Makes every later thread (and process) the calling process asks for
// fail as `ulimit -u` does (EAGAIN), by a seccomp filter on clone; false
// where that cannot be had.  For a child about to end.
bool nothreads() {
#if defined(__x86_64__)
  sock_filter f[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
  };
  sock_fprog p{(unsigned short)(sizeof f / sizeof *f), f};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &p)) return false;
  pthread_t t;
  if (!pthread_create(&t, nullptr, [](void *) -> void * { return nullptr; }, nullptr)) {
    pthread_join(t, nullptr);
    return false;
  }
  return true;
#else
  return false;
#endif
}

// Where the system refuses the purge its thread (`ulimit -u`), what a
// statement keeps goes back at its end: a quiet process holds no more
// than before a statement over 480 MB temporaries.  Before, it held them
// for as long as it stayed quiet.  In a child, which has no purge until
// it keeps something.
TEST_F(Core, NoPurgeThreadGivesBackAtStatementEnd) {
  if (!capi_booted) zelko_init(nullptr);
  const J M = 1 << 20;
  fflush(stdout), fflush(stderr);
  zkt::Kid c([&](auto) {
    alarm(zkt::scaled(60));
    if (!nothreads()) return 3;
    Decay dc(MDECAY);
    mc();
    J r0 = resident();
    V s = zelko_eval_str("a:60000000#1.5;b:a+1.0;a:b:();0");
    if (!s) return 4;
    mr(s);
    if (purging()) return 5;
    return within(2, [&] { return resident() < r0 + rslack(960 * M); }) ? 0 : 6;
  });
  int st = c.wait();
  if (st == 3) GTEST_SKIP() << "thread creation cannot be refused here";
  EXPECT_EQ(st, 0) << "4: the statement, 5: a purge thread, 6: the memory kept";
}

// A host thread that ends gives back the pages of its large free blocks
// at once: its lists wait, given back as a heap, for a thread to take
// them, which may be never.  A thread frees 400 MB of list blocks and
// ends, with the delay an hour (the purge gives back nothing meanwhile).
TEST_F(Core, EndedThreadGivesBackLargeBlocks) {
  const J M = 1 << 20;
  J slack = rslack(400 * M);
  Decay dc(3600 * 1000);
  std::mutex m;
  std::condition_variable cv;
  int step = 0;
  auto at = [&](int s) {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return step >= s; });
  };
  auto go = [&](int s) {
    std::lock_guard<std::mutex> l(m);
    step = s;
    cv.notify_all();
  };
  J r0 = resident();
  std::thread th([&] {
    capi_thread_mine();
    std::vector<V> xs;
    for (int i = 0; i < 4; i++) {
      V x = an(12500000, tLONG);  // 100 MB: a list block of 128 MB
      memset(PL(x), 5, (size_t)nx(x) * 8);
      xs.push_back(x);
    }
    for (V x : xs) mr(x);
    go(1);
    at(2);
  });
  at(1);
  J r1 = resident();
  go(2);
  th.join();
  EXPECT_GT(r1, r0 + 360 * M);
  EXPECT_LT(resident(), r0 + slack) << (r1 - resident()) / M << " MB given back of " << (r1 - r0) / M;
}

// Blocks a parallel-each worker made wait for it on its stack (rfree)
// when another thread frees them, for as long as the worker has no job;
// the purge gives back their pages once the delay has passed, with no
// statement on any thread.  The blocks here are the test thread's,
// tagged as a worker's job made them, so they take that route whatever
// the scheduler does.
TEST_F(Core, PurgeGivesBackBlocksFreedForAWorker) {
  const J M = 1 << 20;
  J slack = rslack(256 * M);
  Decay dc(0);
  mc();  // nothing of this thread's kept
  mdecay = 3600 * 1000;
  constexpr int B = 2;  // the first worker's byte
  std::vector<V> xs;
  for (int i = 0; i < 4; i++) {
    V x = an((8u << 20) - 8, tLONG);  // a list block of class 20 (64 MiB), filled: no colour
    EXPECT_EQ(hd(x)->cls, 20);
    memset(PL(x), 6, (size_t)nx(x) * 8);
    setown(hd(x), (UJ)0x100 | B);
    xs.push_back(x);
  }
  int k = hd(xs[0])->cls;
  J r0 = resident();
  for (V x : xs) mr(x);
  {
    PHold h;
    int n = 0;
    for (V d = rfree[B][k].load(); d; d = hd(d)->link) n += std::find(xs.begin(), xs.end(), d) != xs.end();
    EXPECT_EQ(n, 4) << "freed for the worker";
  }
  mdecay = 100;
  EXPECT_TRUE(within(5, [&] { return resident() < r0 - 240 * M + slack; })) << (r0 - resident()) / M << " MB given back";
  // The blocks back on this thread's lists, as plain free blocks.
  PHold h;
  V d = rfree[B][k].exchange(0);
  while (d) {
    V n = hd(d)->link;
    if (std::find(xs.begin(), xs.end(), d) != xs.end()) mr(ahdr(d, k, tLONG, 0));
    else rpush(B, k, d);
    d = n;
  }
}

// A fork waits for every lock it takes: a thread holds each in turn
// while the test thread forks, and the fork returns only after the lock
// is let go.  A lock the fork forgot would let it copy what that lock
// guards midway through a change, and let the parent's fork handler
// release a lock another thread holds.  The child finds each lock free.
TEST_F(Core, ForkWaitsForEveryLock) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the race checker does not follow a threaded fork";
#else
  Watchdog w(120, "ForkWaitsForEveryLock");
  int n = 0;
  while (n < 32 && fklk(n, true)) fklk(n, false), n++;
  ASSERT_GE(n, 7);
  for (int i = 0; i < n; i++) {
    std::atomic<int> held{0};
    std::atomic<bool> let{false};
    std::thread th([&] {
      fklk(i, true);
      held = 1;
      usleep(200 * 1000);
      let = true;
      fklk(i, false);
    });
    while (!held) usleep(1000);
    fflush(stdout), fflush(stderr);
    pid_t c = zkt::kfork();
    if (!c) {
      alarm(zkt::scaled(20));
      for (int j = 0; j < n; j++) fklk(j, true);
      for (int j = n; j--;) fklk(j, false);
      _exit(0);
    }
    bool waited = let;
    th.join();
    int st = 0;
    ASSERT_EQ(waitpid(c, &st, 0), c);
    EXPECT_TRUE(waited) << "lock " << i << ": the fork did not wait for it";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "lock " << i << ": the child, status " << st;
  }
#endif
}

TEST_F(Core, Colouring) {
  // Class 10 objects: successive ones start at different offsets.
  U n = ((64u << 10) - 64 - 4096) / 8;
  V a = an(n, tLONG), b = an(n, tLONG), c = an(n, tLONG);
  int moved = 0;
  for (V x : {a, b, c}) {
    if (hd(x)->colour) {
      moved++;
      EXPECT_EQ(hd(x)->cls, 9);  // recorded one class lower
      EXPECT_EQ(x & 63, 0u);
    }
  }
  EXPECT_GE(moved, 2);
  for (V x : {a, b, c}) {
    G e = hd(x)->colour;
    V block_data = x - 64ull * e;
    mr(x);
    EXPECT_TRUE(on_list(10, block_data));
    EXPECT_EQ(hd(block_data)->rc, 0u);
    EXPECT_EQ(hd(block_data)->cls, 10);
    EXPECT_EQ(hd(block_data)->colour, 0);
  }
  // Growth in place never overruns a coloured block.
  V d = an(n, tLONG);
  V g = aa(n + 100, d);
  PL(g)[n + 99] = 1;
  mr(g);
}

TEST_F(Core, Arena) {
  UJ off = tl.a_off;
  void *chunk = tl.a_over;
  char *p = (char *)arena_alloc(1), *q = (char *)arena_alloc(1);
  EXPECT_EQ(q - p, 64);
  EXPECT_EQ((uintptr_t)p & 63, 0u);
  UJ off2 = tl.a_off, ovf = tl.a_ovf;
  void *big[3];
  for (auto &b : big) {
    b = arena_alloc(17u << 20);  // larger than the base
    ASSERT_NE(b, nullptr);
    EXPECT_EQ((uintptr_t)b & 63, 0u);
    memset(b, 1, 17u << 20);
  }
  EXPECT_EQ(tl.a_off, off2);  // chunks leave the offset alone
  EXPECT_EQ(tl.a_ovf, ovf + 3 * (17ull << 20));
  EXPECT_GE(tl.a_peak, tl.a_off + tl.a_ovf);
  arena_release(off2, nullptr == chunk ? nullptr : chunk);
  EXPECT_EQ(tl.a_ovf, ovf);
  EXPECT_EQ(tl.a_over, chunk);
  arena_release(off2 + 4096, chunk);  // never moves the offset forward
  EXPECT_EQ(tl.a_off, off2);
  arena_release(off, chunk);
  EXPECT_EQ(tl.a_off, off);
  // Sizes whose rounding would wrap are refused, not turned into tiny chunks.
  for (UJ n : {UINT64_MAX, UINT64_MAX - 63, UINT64_MAX - 100, UINT64_MAX - 126})
    EXPECT_EQ(arena_alloc(n), nullptr) << n;
  EXPECT_EQ(tl.a_off, off);
}

// A large chunk given back by a rewind serves the next request of at least
// half its size (counted as asked); smaller requests get their own.
// A new thread starts with none kept.
TEST_F(Core, ArenaKeepsLargeChunks) {
  // On a thread of its own, which starts with nothing kept; every request
  // here is larger than the 16 MiB base block.
  char *a = nullptr, *c = nullptr;
  std::thread t0([&] {
    UJ off = tl.a_off, ovf = tl.a_ovf;
    void *chunk = tl.a_over;
    a = (char *)arena_alloc(40u << 20);
    ASSERT_NE(a, nullptr);
    memset(a, 7, 40u << 20);
    arena_release(off, chunk);
    char *b = (char *)arena_alloc(24u << 20);
    EXPECT_EQ(b, a);
    EXPECT_EQ(tl.a_ovf, ovf + (24ull << 20));  // counted as asked
    memset(b, 1, 24u << 20);
    c = (char *)arena_alloc(40u << 20);  // the kept one is taken
    char *d = (char *)arena_alloc(18u << 20);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(c, a);
    memset(c, 2, 40u << 20), memset(d, 3, 18u << 20);
    arena_release(off, chunk);
    EXPECT_EQ(tl.a_ovf, ovf);
    EXPECT_EQ(tl.a_over, chunk);
    // 17 MiB takes the 18 MiB chunk, not a 40 MiB one; the next its own.
    void *e = arena_alloc(17u << 20), *f = arena_alloc(17u << 20);
    EXPECT_EQ(e, d);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f, (void *)a);
    EXPECT_NE(f, (void *)c);
    arena_release(off, chunk);
    std::thread t1([&] {  // another thread never sees them
      void *g = arena_alloc(24u << 20), *h = arena_alloc(24u << 20);
      EXPECT_TRUE(g && h && g != (void *)a && g != (void *)c && h != (void *)a && h != (void *)c);
      arena_free();
    });
    t1.join();
    arena_free();
  });
  t0.join();
}

TEST_F(Core, ArenaOfANewThread) {
  bool ok = false;
  std::thread t([&] {
    void *p = arena_alloc(100);
    ok = p && tl.a_cap == 16777216 && tl.a_off == 100;
    arena_free();
  });
  t.join();
  EXPECT_TRUE(ok);
}

using CoreDeath = Core;

#ifdef __SANITIZE_ADDRESS__
// Under AddressSanitizer the engine's pools are poisoned while free, so a
// read of a released value or of rewound scratch is reported.
TEST_F(CoreDeath, ReleasedBlocksArePoisoned) {
  EXPECT_DEATH(
      {
        V x = an(10, tLONG);
        mr(x);
        volatile J v = PL(x)[3];
        (void)v;
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        UJ off = tl.a_off;
        void *chunk = tl.a_over;
        volatile char *p = (char *)arena_alloc(100);
        p[0] = 1;
        arena_release(off, chunk);
        (void)p[10];
      },
      "use-after-poison");
  // A large chunk kept after a rewind is unreadable too.
  EXPECT_DEATH(
      {
        UJ off = tl.a_off;
        void *chunk = tl.a_over;
        volatile char *p = (char *)arena_alloc(8u << 20);
        p[0] = 1;
        arena_release(off, chunk);
        (void)p[4096];
      },
      "use-after-poison");
}

// A table whose columns differ in length, or a dict whose keys and values
// differ in count (of any types), stops the sanitizer build where it is
// made, not where a reader of rows later runs past the shorter part.
TEST_F(CoreDeath, RaggedTablesStopWhereMade) {
  auto nm = [](U m) {
    V s = an(m, tSYM);
    for (U j = 0; j < m; j++) PI(s)[j] = 0;
    return s;
  };
  auto tb = [&](U a, U b) { return aM(nm(2), aA2(aL(a), aL(b))); };
  mr(tb(3, 3));
  mr(am(tb(2, 2), tb(2, 2)));
  mr(am(tb(2, 2), aL(2)));
  EXPECT_DEATH(tb(4, 0), "ragged table");
  EXPECT_DEATH(tb(0, 4), "ragged table");
  EXPECT_DEATH(aM(nm(3), aA2(aL(2), aL(2))), "ragged table");
  EXPECT_DEATH(am(tb(3, 3), tb(1, 1)), "ragged dict");
  EXPECT_DEATH(am(tb(3, 3), ai(1)), "ragged dict");
  EXPECT_DEATH(am(nm(2), tb(0, 0)), "ragged dict");
  EXPECT_DEATH(aM(nm(2), aA2(aL(1), ai(1))), "ragged table");
  // Dicts of lists of every kind: a general list, an empty one, a typed
  // empty, an atom for one side.
  auto gl = [](U m) {
    V l = an(m, tLIST);
    for (U j = 0; j < m; j++) PA(l)[j] = aL(2);
    return l;
  };
  mr(am(gl(2), nm(2)));
  mr(am(emp(), emp()));
  mr(am(emp(), aL(0)));
  EXPECT_DEATH(am(emp(), nm(2)), "ragged dict");
  EXPECT_DEATH(am(nm(2), emp()), "ragged dict");
  EXPECT_DEATH(am(gl(2), nm(1)), "ragged dict");
  EXPECT_DEATH(am(aL(0), gl(2)), "ragged dict");
  EXPECT_DEATH(am(nm(2), aL(3)), "ragged dict");
  EXPECT_DEATH(am(nm(1), ai(1)), "ragged dict");
}
#endif

TEST_F(CoreDeath, FullRegistry) {
  EXPECT_EXIT(
      {
        mc();
        while (nreg < NREG) mm(pg, true);
        if (mm(pg, true) != 0) _exit(3);  // may_fail: 0, nothing left behind
        mm(pg, false);
        _exit(4);
      },
      ::testing::ExitedWithCode(1), "^MMAP\n$");
}

TEST_F(CoreDeath, UnknownRegion) {
  EXPECT_EXIT(
      {
        V x = an((64u << 24) / 8, tLONG);
        nreg--;  // forget its region
        mr(x);
        _exit(4);
      },
      ::testing::ExitedWithCode(1), "^UNMAP\n$");
}

// A stop keeps what the host printed through stdio before it: the bytes
// still in the buffer, then the quote, on standard output; the name alone
// on standard error.
TEST_F(CoreDeath, StopKeepsPrinted) {
  std::string path = tmpath("zkstopXXXXXX");
  int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EXIT(
      {
        if (!freopen(path.c_str(), "w", stdout)) _exit(3);
        printf("2\n");
        die("OOM");
      },
      ::testing::ExitedWithCode(1), "^OOM\n$");
  FILE *f = fopen(path.c_str(), "r");
  ASSERT_TRUE(f);
  char b[16] = {};
  size_t n = fread(b, 1, sizeof b - 1, f);
  fclose(f);
  unlink(path.c_str());
  EXPECT_EQ(std::string(b, n), "2\n'");
}
