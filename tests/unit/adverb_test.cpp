// The adverbs over, scan and each-prior: the whole-vector fast paths
// against the verb applied one item at a time on random vectors of every
// width (including widening on overflow and the pool-split pass), the char
// and temporal routing, windows cut at every bit offset, compositions as
// operands, converge, do and while, and the refusal of absurd do counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/err.h"
#include "core/sym.h"
#include "eval/adverb.h"
#include "eval/eval.h"
#include "eval/tables.h"
#include "io/io.h"
#include "list/list.h"
#include "num/num.h"
#include "order/order.h"
#include "testutil.h"

using namespace zk;

namespace {

typedef std::vector<J> Js;

struct Adv : ::testing::Test {
  void SetUp() override { boot_once(); }
  void TearDown() override {
    unsetenv("ZELKO_THREADS");
    eclr();
    mc();
  }
};

std::mt19937_64 rng(20240611);

// Source form of x (borrowed), or the error's first line.
// The value stays the caller's.
std::string ks(V x) { return zkt::ks(x ? _r(x) : 0); }

V mk(int t, const Js &v) {
  V x = an((U)v.size(), t);
  if (t == tBOOL) memset(P(x), 0, (v.size() + 7) / 8);
  for (size_t i = 0; i < v.size(); i++) switch (t) {
      case tBOOL: P(x)[i >> 3] |= (G)((v[i] & 1) << (i & 7)); break;
      case tBYTE: case tCHR: P<int8_t>(x)[i] = (int8_t)v[i]; break;
      case tSHORT: P<int16_t>(x)[i] = (int16_t)v[i]; break;
      case tINT: PI(x)[i] = (I)v[i]; break;
      default: PL(x)[i] = v[i];
    }
  return x;
}

constexpr J LO[4] = {INT8_MIN, INT16_MIN, INT32_MIN, INT64_MIN};
constexpr J HI[4] = {INT8_MAX, INT16_MAX, INT32_MAX, INT64_MAX};

// A random item of width class c: mostly small, sometimes at the edges,
// so sums and products leave the width now and then.
J pick(int c, bool nul = true) {
  // Without nulls, longs stay far from the ends so that no running total
  // lands on 0N (which the verbs then treat as the null).
  if (c == 3 && !nul) return (J)(rng() % ((UJ)1 << 41)) - ((J)1 << 40);
  switch (rng() % 8) {
    case 0: return LO[c];
    case 1: return HI[c];
    case 2: return (J)(rng() % 7) - 3;
    case 3: return c == 3 && nul && rng() % 2 ? NJ : LO[c] + (J)(rng() % 3);
    default: {
      J span = c == 3 ? (J)1 << 40 : HI[c];
      return (J)(rng() % (UJ)span) - span / 2;
    }
  }
}

// f[y_i; y_(i-1)] by the verb of slot op, one item at a time (the seed
// consumed); ariv is the verb table of the arithmetic dispatcher, with the
// modulus for slot 5.
V refp(I op, V seed, V y) {
  J n = _n(y);
  V r = aA0((U)n), p = seed;
  for (J i = 0; i < n; i++) {
    V yi = ii(y, i), v = ariv[op](yi, p);
    if (!v) return mr(yi), mr(r), (V)0;
    r = psh(r, v);
    p = yi;
  }
  mr(p);
  return r;
}

// Fold and scan by the verb one item at a time; seed 0 = none.
V reff(I op, V seed, V y, bool scan) {
  J n = _n(y), i = 0;
  V a = seed ? seed : ii(y, i++);
  V r = scan ? (seed ? aA0((U)n) : enl(_r(a))) : 0;
  for (; i < n; i++) {
    V v = ariv[op](a, ii(y, i));
    mr(a);
    if (!v) return r ? mr(r), (V)0 : (V)0;
    a = v;
    if (scan) r = psh(r, _r(a));
  }
  if (scan) return mr(a), r;
  return a;
}

// ---- each-prior: kernels against the verb item by item ----

TEST_F(Adv, EachPriorKernelsAgreeWithItemByItemOnEveryWidth) {
  for (int op = 0; op <= 10; op++)
    for (int t : {tBOOL, tBYTE, tSHORT, tINT, tLONG})
      for (U n : {1u, 2u, 3u, 16u, 17u, 33u, 200u}) {
        int c = t == tBOOL ? 0 : t - tBYTE;
        Js v(n);
        for (auto &e : v) e = t == tBOOL ? (J)(rng() & 1) : pick(c);
        V x = mk(t, v);
        // Seeds: inside the width, at its edges, beyond them, a char, 0N.
        std::vector<V> seeds = {ai(0), ai((I)(rng() % 5) - 2), az(HI[c]), az(LO[c]), az(HI[c] + (c < 3)),
                                az(LO[c] - (c < 3)), ac('a'), al(NJ)};
        for (V s : seeds) {
          if (op == 0 && tp(s) == tCHRA) {  // a prior of mixed types is the join's business
            mr(s);
            continue;
          }
          V fast = arp(mp2(op), _r(s), x), slow = refp(op, _r(s), x);
          ASSERT_TRUE(slow) << ks(slow);
          ASSERT_TRUE(fast) << op << " " << t << " " << n << " seed " << ks(s) << ": " << ks(fast);
          EXPECT_TRUE(zkt::bitm(fast, slow)) << "op " << op << " type " << t << " seed " << ks(s) << "\n x "
                                         << ks(x) << "\n fast " << ks(fast) << "\n slow " << ks(slow);
          mr(fast), mr(slow), mr(s);
        }
        mr(x);
      }
}

TEST_F(Adv, EachPriorSplitOverThePoolAgrees) {
  // Above 1,048,575 items the pass runs in granules on several workers;
  // a run boundary must not lose the item before it.
  for (int threads : {1, 5}) {
    setenv("ZELKO_THREADS", std::to_string(threads).c_str(), 1);
    for (int t : {tBYTE, tLONG})
      for (int op : {1, 7, 8}) {
        U n = 1100003;
        int c = t - tBYTE;
        Js v(n);
        for (auto &e : v) e = (J)(rng() % 100) - 50;
        if (op == 1 && t == tBYTE) v[777777] = HI[c], v[777778] = HI[c];  // one overflow deep inside
        V x = mk(t, v);
        V fast = arp(mp2(op), ai(3), x), slow = refp(op, ai(3), x);
        ASSERT_TRUE(fast && slow);
        EXPECT_TRUE(zkt::bitm(fast, slow)) << op << " " << t << " threads " << threads;
        if (op == 1 && t == tBYTE) {
          EXPECT_EQ(tp(fast), tSHORT);  // widened once, like +
        }
        mr(fast), mr(slow), mr(x);
      }
    // Floats in one pass against the verb on the vector and its prior.
    U n = 1100003;
    std::vector<F> d(n);
    for (auto &e : d) e = (F)(J)(rng() % 2001 - 1000) / 8;
    d[5] = NAN, d[6] = -0.0, d[1048580] = NAN, d[1048581] = -0.0, d[1048582] = 0.0;
    V x = aV(tFLT, n, d.data());
    for (int op : {1, 2, 3, 4, 6, 7}) {
      V fast = p2(mp2(op), af(-0.0), x);
      V sh = dexp(mp2(0), af(-0.0), x);
      V slow = v2[op](x, sh);
      ASSERT_TRUE(fast && slow);
      EXPECT_EQ(memcmp(P(fast), P(slow), (size_t)n * 8), 0) << op << " threads " << threads;
      mr(fast), mr(slow);
    }
    mr(x);
  }
}

TEST_F(Adv, EachPriorOfCharsAndRanges) {
  // Chars: arithmetic and = read signed bytes; < > with a char seed
  // compare unsigned codes.
  V x = aCz("a\xC8z\x05");
  for (int op : {1, 2, 3, 4, 5, 10})
    for (V s : {ai(1), ac('b'), al(-7)}) {
      V fast = p2(mp2(op), _r(s), x), slow = refp(op, _r(s), x);
      EXPECT_TRUE(zkt::bitm(fast, slow)) << op << "\n fast " << ks(fast) << "\n slow " << ks(slow);
      mr(fast), mr(slow), mr(s);
    }
  for (int op : {6, 7, 8, 9}) {
    V fast = p2(mp2(op), ac('b'), x), slow = refp(op, ac('b'), x);
    EXPECT_TRUE(zkt::bitm(fast, slow)) << op << "\n fast " << ks(fast) << "\n slow " << ks(slow);
    if (op == 6 || op == 7) {
      EXPECT_EQ(tp(fast), tCHR);
    }
    mr(fast), mr(slow);
  }
  mr(x);
  // A range is made a vector once.
  V r = aE(-3, 40);
  for (int op = 0; op <= 10; op++) {
    V fast = p2(mp2(op), ai(5), r), slow = refp(op, ai(5), r);
    EXPECT_TRUE(zkt::bitm(fast, slow)) << op;
    mr(fast), mr(slow);
  }
  mr(r);
}

TEST_F(Adv, EachPriorOfFloatsIsOneWholeVectorStep) {
  std::vector<F> d = {1.5, -0.0, 0.0, NAN, 3.25, -INFINITY, 2.0, 1e300, 1e-300};
  V x = aV(tFLT, (U)d.size(), d.data());
  for (int op : {1, 2, 3, 4, 6, 7, 8, 9, 10})
    for (V s : {af(0.5), ai(2), al(NJ)}) {
      V fast = p2(mp2(op), _r(s), x), slow = refp(op, ct(tFLT, _r(s)), x);
      ASSERT_TRUE(fast) << ks(fast);
      EXPECT_TRUE(zkt::bitm(fast, slow)) << op << "\n fast " << ks(fast) << "\n slow " << ks(slow);
      mr(fast), mr(slow), mr(s);
    }
  mr(x);
}

TEST_F(Adv, EachPriorKernelEdgeCases) {
  struct {
    int verb;
    V seed;
    int t;
    Js x;
    const char *want;
  } rows[] = {
      {2, ai(0), tINT, {1, 4, 9}, "1 3 5"},
      {2, ai(1), tINT, {1, 4, 9}, "0 3 5"},
      {0, ai(1000), tBYTE, {1, 2, 3}, "1000 1 2"},
      {0, ai(7), tBYTE, {1, 2, 3}, "7 1 2"},
      {7, ai(3), tINT, {3, 1, 2}, "3 3 2"},
      {6, ai(3), tINT, {3, 1, 2}, "3 1 1"},
      {7, ai(200), tBYTE, {1, 2}, "200 2"},
      {6, ai(-200), tBYTE, {1, 2}, "-200 1"},
      {8, ai(0), tINT, {1, 3, 2}, "0 0 1"},
      {9, ai(0), tINT, {1, 3, 2}, "1 1 0"},
      {10, ai(2), tINT, {2, 2, 3}, "1 1 0"},
      {1, ai(127), tBYTE, {1, 127}, "128 128"},
      {2, al(NJ), tLONG, {5, NJ, 7}, "0N 0N 0N"},
      {5, ai(10), tLONG, {3, 0, -4, NJ}, "1 3 0 0N"},
  };
  for (auto &r : rows) {
    V x = mk(r.t, r.x);
    V got = arp(mp2(r.verb), r.seed, x);
    EXPECT_EQ(ks(got), r.want) << r.verb;
    mr(got), mr(x);
  }
  // `:':` keeps the byte vector when the seed fits, widens when it does not.
  V x = mk(tBYTE, {1, 2, 3});
  V a = dexp(mp2(0), ai(7), x), b = dexp(mp2(0), ai(1000), x);
  EXPECT_EQ(tp(a), tBYTE);
  EXPECT_GT(tp(b), tBYTE);
  mr(a), mr(b), mr(x);
}

TEST_F(Adv, EachPriorAdverbShapes) {
  // A dict keeps its keys; an empty list is returned as it is; an atom is
  // a rank error.
  V d = am(mk(tINT, {1, 2, 3}), mk(tINT, {5, 8, 10}));
  V r = p2(mp2(2), ai(0), d);
  EXPECT_EQ(ks(r), "1 2 3!5 3 2");
  mr(r), mr(d);
  V e = _r(ce[tLIST]);
  r = p2(mp2(2), ai(0), e);
  EXPECT_EQ(r, e);
  mr(r), mr(e);
  EXPECT_EQ(ks(p2(mp2(2), ai(0), ai(7))), "'rank");
  eclr();
}

TEST_F(Adv, EachPriorOfCharsWithANumericSeed) {
  // Each-prior of < and > over chars with a numeric seed: item 0 meets the
  // seed, the rest compare chars; it must equal the item-by-item form.
  V x = aCz("b\xC8" "a");
  for (int op : {6, 7, 8, 9}) {
    V fast = p2(mp2(op), ai(100), x);
    ASSERT_TRUE(fast) << op << " " << ks(0);
    V slow = refp(op, ai(100), x);
    EXPECT_TRUE(zkt::bitm(fast, slow)) << op << " " << ks(fast) << " " << ks(slow);
    mr(fast), mr(slow);
  }
  mr(x);
}

// ---- windows ----

TEST_F(Adv, WindowsAtEveryBitOffset) {
  for (U n : {1u, 7u, 8u, 9u, 63u, 64u, 65u, 130u}) {
    Js v(n);
    for (auto &e : v) e = (J)(rng() & 1);
    V x = mk(tBOOL, v);
    for (U w = 0; w <= n + 1; w++) {
      V r = stn(GNULL, w, x);
      ASSERT_TRUE(r);
      if (w > n) {
        EXPECT_EQ(nx(r), 0u);
        mr(r);
        continue;
      }
      ASSERT_EQ((J)nx(r), (J)n - w + 1);
      for (U i = 0; i + w <= n; i++) {
        V win = PA(r)[i];
        ASSERT_EQ(tp(win), tBOOL);
        ASSERT_EQ(nx(win), w);
        for (U j = 0; j < w; j++) EXPECT_EQ((P(win)[j >> 3] >> (j & 7)) & 1, v[i + j]) << n << " " << w << " " << i;
        if (w & 7) {
          EXPECT_EQ(P(win)[w >> 3] >> (w & 7), 0) << "bits past the count stay clear";
        }
      }
      mr(r);
    }
    mr(x);
  }
}

TEST_F(Adv, WindowsOfEveryType) {
  struct {
    const char *src, *want;
  } rows[] = {
      {"2':1 2 3 4", "(1 2;2 3;3 4)"},
      {"2':`a`b`c", "(`a`b;`b`c)"},
      {"2':1.5 2.5", ",1.5 2.5"},
      {"1':\"ab\"", "(,\"a\";,\"b\")"},
      {"2':(1 2;3;`x)", "((1 2;3);(3;`x))"},
      {"4':1 2", "0#,0N 0N 0N 0N"},
      {"3':`a`b", "0#,```"},
      {"0':,1", "(!0;!0)"},
  };
  for (auto &r : rows) {
    V v = evn(r.src, nullptr, 0);
    EXPECT_EQ(ks(v), r.want) << r.src;
    if (v) mr(v);
    eclr();
  }
  V d = am(mk(tINT, {1}), mk(tINT, {1}));
  EXPECT_EQ(ks(stn(GNULL, 1, d)), "'type");
  eclr();
  EXPECT_EQ(ks(stn(GNULL, -1, d)), "'domain");
  eclr();
  EXPECT_EQ(ks(stn(GNULL, (J)1 << 32, d)), "'domain");
  eclr();
  mr(d);
  // No window of a huge width fits: the prototype would be that wide, and
  // is refused instead of filling memory.
  V x = mk(tINT, {1, 2});
  EXPECT_EQ(ks(stn(GNULL, 2000000000, x)), "'limit");
  eclr();
  mr(x);
}

// ---- over and scan: routing in front of the kernels ----

// The long null is left out here: the kernels treat it by their own rules
// (skipped by running sums, a plain number in wrapping totals).  `!/` and
// `!\` fold with the `!` verb itself, whose meaning beyond the modulus of
// two integers belongs to the list primitives.
TEST_F(Adv, OverAndScanOfPrimitivesAgreeWithItemByItem) {
  for (int op = 0; op <= 10; op++)
    if (op != 5)
    for (int t : {tBOOL, tBYTE, tSHORT, tINT, tLONG})
      for (U n : {1u, 2u, 5u, 40u}) {
        int c = t == tBOOL ? 0 : t - tBYTE;
        Js v(n);
        for (auto &e : v) e = t == tBOOL ? (J)(rng() & 1) : op == 4 ? (J)(rng() % 9) - 4 : pick(c, false);
        V x = mk(t, v);
        for (int seeded = 0; seeded < 2; seeded++)
          for (int scan = 0; scan < 2; scan++) {
            V s = seeded ? ai((I)(rng() % 7) - 3) : 0;
            V fast = seeded ? (scan ? s2(mp2(op), s, x) : f2(mp2(op), s, x))
                            : (scan ? s1_(mp2(op), _r(x)) : f1(mp2(op), _r(x)));
            V slow = reff(op, s, x, scan);
            ASSERT_TRUE(fast && slow) << op << " " << t << ": " << ks(fast) << " " << ks(slow);
            EXPECT_TRUE(zkt::bitm(fast, slow)) << "op " << op << " type " << t << " seeded " << seeded << " scan "
                                           << scan << "\n x " << ks(x) << "\n fast " << ks(fast) << "\n slow "
                                           << ks(slow);
            mr(fast), mr(slow);
          }
        mr(x);
      }
}

TEST_F(Adv, OverAndScanOfCharsMatchTheVerb) {
  // ASCII text: every char conversion must give what the verb itself gives
  // (a running total of chars reads them as numbers from its first item on).
  V x = aCz("hello, world"), xb = ct(tBYTE, aCz("hello, world"));
  for (int op = 0; op <= 10; op++)
    if (op != 5)
    for (int scan = 0; scan < 2; scan++) {
      bool num = scan && op != 0 && (op <= 4 || op >= 8);
      V fast = scan ? s1_(mp2(op), _r(x)) : f1(mp2(op), _r(x));
      V slow = reff(op, 0, num ? xb : x, scan);
      EXPECT_TRUE(zkt::bitm(fast, slow)) << op << " " << scan << "\n fast " << ks(fast) << "\n slow " << ks(slow);
      mr(fast), mr(slow);
      for (V s : {ac('m'), aCz("q"), ai(104)}) {
        V fs = scan ? s2(mp2(op), _r(s), x) : f2(mp2(op), _r(s), x);
        V ss = reff(op, _r(s), x, scan);
        if (!fs || !ss) {
          ADD_FAILURE() << op << " seed " << ks(s) << " " << scan << ": " << ks(fs) << " / " << ks(ss);
          if (fs) mr(fs);
          if (ss) mr(ss);
          mr(s);
          eclr();
          continue;
        }
        EXPECT_TRUE(zkt::bitm(fs, ss)) << op << " seed " << ks(s) << " " << scan << "\n fast " << ks(fs)
                                  << "\n slow " << ks(ss);
        mr(fs), mr(ss), mr(s);
      }
    }
  mr(x), mr(xb);
  // & | of bytes above 127 order unsigned and give chars.
  V y = aCz("\x10\xF0\x80");
  V n = f1(mp2(6), _r(y));
  EXPECT_EQ(tp(n), tCHRA);
  EXPECT_EQ((G)ip(n), 0x10);
  V m = f1(mp2(7), _r(y));
  EXPECT_EQ(tp(m), tCHRA);
  EXPECT_EQ((G)ip(m), 0xF0);
  V e = f1(mp2(6), aCz(""));
  EXPECT_EQ((G)ip(e), 0xFF);
  e = f1(mp2(7), aCz(""));
  EXPECT_EQ((G)ip(e), 0x00);
  // An empty fold of < with a char seed gives the seed's unsigned code.
  EXPECT_EQ(ks(f2(mp2(8), ac('\xC8'), ce[tCHR])), "200");
  mr(y);
}

TEST_F(Adv, OverOfTemporalVectors) {
  V d = an(3, tDATE);
  PI(d)[0] = 100, PI(d)[1] = NI, PI(d)[2] = -5;
  V mn = f1(mp2(6), _r(d)), mx = f1(mp2(7), _r(d));
  EXPECT_EQ(tp(mn), tDATEA);
  EXPECT_EQ(ip(mn), NI);  // the null is the smallest
  EXPECT_EQ(ip(mx), 100);
  mr(d);
  V ts = an(2, tTSTAMP);
  PL(ts)[0] = 7, PL(ts)[1] = 9;
  V m = f1(mp2(7), ts);
  EXPECT_EQ(tp(m), tTSTAMPA);
  EXPECT_EQ(PL(m)[0], 9);
  mr(m);
  // Durations sum; a null gives the null; leaving 32 bits is a limit.
  V s = an(3, tSECOND);
  PI(s)[0] = 1, PI(s)[1] = 2, PI(s)[2] = 3;
  V r = f1(mp2(1), _r(s));
  EXPECT_EQ(tp(r), tSECONDA);
  EXPECT_EQ(ip(r), 6);
  PI(s)[1] = NI;
  EXPECT_EQ(ip(f1(mp2(1), _r(s))), NI);
  PI(s)[1] = INT32_MAX;
  EXPECT_EQ(ks(f1(mp2(1), s)), "'limit");
  eclr();
  V sp = an(2, tTSPAN);
  PL(sp)[0] = 5, PL(sp)[1] = 6;
  r = f1(mp2(1), _r(sp));
  EXPECT_EQ(tp(r), tTSPANA);
  EXPECT_EQ(PL(r)[0], 11);
  mr(r);
  PL(sp)[0] = NJ;
  r = f1(mp2(1), sp);
  EXPECT_EQ(PL(r)[0], NJ);
  mr(r);
}

// ---- every kind of function as the operand ----

using zkt::setg;

V run1(const char *src) { return evn(src, nullptr, 0); }

TEST_F(Adv, CompositionsAsOperands) {
  // c: 10 times the sum (dyadic); m: one more than double (monadic);
  // k: halve while even (monadic, reaches a fixed point).
  V c = _2(imm(tADV, 0), run1("{x*10}"), run1("{x+y}"));
  V m = _2(imm(tADV, 0), run1("{x+1}"), run1("{x*2}"));
  ASSERT_EQ(tp(c), tCOMP);
  EXPECT_EQ(_K(c), 2);
  setg("cc", c);
  setg("cm", m);
  struct {
    const char *src, *want;
  } rows[] = {
      {"cc/1 2 3", "330"},
      {"cc\\1 2 3", "1 30 330"},
      {"5 cc/1 2", "620"},
      {"5 cc\\1 2", "60 620"},
      {"0 cc':1 2 3", "10 30 50"},
      {"cc/[5;1;1]", "25100"},
      {"cc\\[5;1;1]", "1 1 20 210 2300 25100"},
      {"3 cm/1", "15"},
      {"3 cm\\1", "1 3 7 15"},
      {"{x<20} cm/1", "31"},
      {"{x<20} cm\\1", "1 3 7 15 31"},
      {"2 cm':1 2 3", "(3 5;5 7)"},
      {"1.5 cm':1 2 3", "'type"},
  };
  for (auto &r : rows) {
    V v = run1(r.src);
    EXPECT_EQ(ks(v), r.want) << r.src;
    if (v) mr(v);
    eclr();
  }
  // A fixed point reached through a composition: converge and its scan.
  setg("ck", _2(imm(tADV, 0), run1("{x&5}"), run1("{x+1}")));
  for (auto &r : {std::pair<const char *, const char *>{"ck/0", "5"}, {"ck\\0", "0 1 2 3 4 5"}}) {
    V v = run1(r.first);
    EXPECT_EQ(ks(v), r.second) << r.first;
    if (v) mr(v);
    eclr();
  }
}

TEST_F(Adv, DerivedVerbsAsOperands) {
  struct {
    const char *src, *want;
  } rows[] = {
      {"{x+y}'/(1 2;3 4;5 6)", "9 12"},
      {"{x+y}'\\(1 2;3 4;5 6)", "(1 2;4 6;9 12)"},
      {"2 +/':1 2 3 4", "3 5 7"},
      {"+/[3;4]", "7"},
  };
  for (auto &r : rows) {
    V v = run1(r.src);
    EXPECT_EQ(ks(v), r.want) << r.src;
    if (v) mr(v);
    eclr();
  }
}

// ---- ownership: no path keeps a reference it was given ----

// Runs s twice to settle lazy state (cached lambdas, symbols, globals),
// then once more measuring.
UJ leak(const char *s) {
  for (int i = 0; i < 3; i++) {
    if (i == 2) mc();
    UJ a = freebytes();
    V r = run1(s);
    if (r) mr(r);
    eclr();
    if (i == 2) return a - freebytes();
  }
  return 0;
}

TEST_F(Adv, NothingLeaksOnSuccessOrFailure) {
  const char *src[] = {
      "+/1 2 3",          "{x+y}/(1;2.5;`a)",  "10 {x+y}/(1 2;3 4)",   "{x+y}\\(1 2;3 4;5 6)",
      "0 {x+y}\\(1 2;3 4)", "{1-x}/1.5",          "{1-x}\\(1;2 3)",       "3 {x,x}/1",
      "{x<5}{x+1}\\0",    "{x+y}\\[5;1 2;3 4]", "{x+y}/[{x<100};1;1]",  "{x+y+z}/[0;1 2;3 4]",
      "{x+y+z}\\[0;1 2;3 4]", "-':1 4 9",        "0 {x-y}':(1;2.5;3 4)", "2':(1 2;`a;\"b\")",
      "0':(1 2;3)",       "5':(1;`a)",         "2 {x}':1.5 2.5 3.5",   "\"ab\"\\\"xabyab\"",
      "1 2 ,/ (3 4;5)",   "0.5 -':1.5 4 9",    "|':1.5 0n 2",          "&\\\"zay\"",
      // failures part way
      "{x+y}/(1;2;`a)",   "{x+y}\\(1;2;`a)",   "0 {x-y}':(1;2;`a)",    "3 {$[x<1;x+1;`a+1]}\\0",
      "{$[x<2;x+1;`a+1]}/0", "{$[x<2;x+1;`a+1]}\\0", "{x+y}\\[{x<9};1;`a]", "{x+y+z}/[0;1 2;3 4 5]",
      "2 {`a+x}':1 2 3",  "-1':1 2",           "{x+y}\\[-1;1 2;3]",    "4294967295 {x+1}\\1",
  };
  for (const char *s : src) EXPECT_EQ(leak(s), 0u) << s;
}

// ---- converge, do, while ----

TEST_F(Adv, ConvergeStopsOnMatchAndFailuresRelease) {
  V f = run1("{1-x}");
  V r = cf(f, ai(0));
  EXPECT_EQ(ks(r), "1");  // the start came back: the value before it
  mr(r);
  r = cs(f, ai(0));
  EXPECT_EQ(ks(r), "0 1");
  mr(r), mr(f);
  // A function that fails on its third application: the call fails and
  // everything held is released (the sanitizer build checks the counts).
  V g = run1("{$[x<2;x+1;`a+1]}");
  EXPECT_EQ(ks(cf(g, ai(0))), "'type");
  eclr();
  EXPECT_EQ(ks(cs(g, ai(0))), "'type");
  eclr();
  mr(g);
}

TEST_F(Adv, DoCountsAreCheckedBeforeAnyWork) {
  V f = run1("{x+1}");
  V one = ai(1);
  double t0 = zkt::cpu();  // this thread's work: a busy machine takes no share of it
  EXPECT_EQ(ks(ls2(f, al(NSEQ + 1), one)), "'limit");
  eclr();
  // At the largest count the sequence starts and grows only as far as it
  // gets: a function that fails early costs nothing more.
  V g = run1("{$[x<3;x+1;`a+1]}");
  EXPECT_EQ(ks(ls2(g, al(NSEQ), one)), "'type");
  eclr();
  V a[2] = {ai(1), ai(1)};
  EXPECT_EQ(ks(nS(f, NSEQ + 1, a, 2)), "'limit");
  eclr();
  V b[2] = {ai(1), ai(1)};
  EXPECT_EQ(ks(nS(f, -1, b, 2)), "'domain");
  eclr();
  V c[1] = {ai(1)};
  EXPECT_EQ(ks(nS(g, NSEQ, c, 1)), "'type");
  eclr();
  EXPECT_LT(zkt::cpu() - t0, 2.0);
  mr(f), mr(g);
}

TEST_F(Adv, EncodeQuotientSteps) {
  EXPECT_EQ(ks(eqs(ai(2), ai(10))), "10 5 2 1 0");
  EXPECT_EQ(ks(eqs(ai(2), ai(-10))), "-10 -5 -3 -2 -1");
  V b = mk(tINT, {24, 60, 60});
  EXPECT_EQ(ks(eqs(b, ai(3725))), "3725 62 1");
  mr(b);
}

TEST_F(Adv, RazeShapes) {
  EXPECT_EQ(ks(raz(am(mk(tINT, {1, 2}), aA2(mk(tINT, {1}), mk(tINT, {2, 3}))))), "1 2 3");
  V l = aA2(aCz("ab"), ac('c'));
  EXPECT_EQ(ks(raz(l)), "\"abc\"");
  V m = aA2(ai(1), aCz("ab"));
  EXPECT_EQ(ks(raz(m)), "(1;\"a\";\"b\")");
  EXPECT_EQ(ks(raz(ai(5))), "5");
}

}  // namespace
