// Join kernels: aj, ajs, wjb, wj and ejx against naive models over random
// inputs, their thread splits against one thread, and the 32-bit bounds
// through the lowered row limit.
#include <map>
#include <random>
#include <unordered_map>
#include "testutil.h"
#include "vmutil.h"
#include "num/num.h"
#include "table/table.h"

namespace zk {
namespace {
using Js = std::vector<J>;
using Fs = std::vector<F>;

struct Join : ::testing::Test {
  void SetUp() override { boot_once(); }
  void TearDown() override { eclr(); }  // refusals leave their text; later suites expect none
};

V lv(const Js &v) { return aV(tLONG, (U)v.size(), v.data()); }
V fv(const Fs &v) { return aV(tFLT, (U)v.size(), v.data()); }
V L(std::initializer_list<V> xs) {
  V r = an((U)xs.size(), tLIST);
  U i = 0;
  for (V x : xs) PA(r)[i++] = x;
  return r;
}
Js jv(V x) {
  EXPECT_TRUE(x && heap(x) && tp(x) == tLONG);
  Js r(PL(x), PL(x) + nx(x));
  return r;
}
template <class T> Js iv(V x) { return Js(P<T>(x), P<T>(x) + nx(x)); }
bool nh(V x) { return x == ce[tLIST]; }  // the not-handled answer

// ---- aj ----
// Right runs in time order; left rows with their run (some absent, some
// empty), times monotone or random.
struct Aj {
  Js rt, lt, lo, hi;
};
Aj ajdata(std::mt19937_64 &g, U nr, U nl, U groups, bool mono) {
  Aj d;
  Js st, en;
  for (U k = 0; k < groups; k++) {
    st.push_back(d.rt.size());
    U m = g() % (2 * nr / groups + 1);
    J t = (J)(g() % 10);
    for (U j = 0; j < m; j++) d.rt.push_back(t += (J)(g() % 3));  // ties
    en.push_back(d.rt.size());
  }
  J t = 0;
  for (U i = 0; i < nl; i++) {
    U k = g() % (groups + 1);
    d.lo.push_back(k < groups ? st[k] : NJ), d.hi.push_back(k < groups ? en[k] : NJ);
    d.lt.push_back(mono ? (t += (J)(g() % 2)) / 4 : (J)(g() % (6 * nr / groups + 20)) - 5);
  }
  return d;
}
Js ajnaive(const Aj &d) {
  Js r;
  J nr = (J)d.rt.size();
  for (size_t i = 0; i < d.lt.size(); i++) {
    J lo = d.lo[i], hi = d.hi[i], a = NJ;
    if (lo >= 0 && lo < hi && hi <= nr)
      for (J j = lo; j < hi; j++)
        if (d.rt[j] <= d.lt[i]) a = j;
    r.push_back(a);
  }
  return r;
}
Js ajrun(const Aj &d) {
  V r = ajc(L({lv(d.rt), lv(d.lt), lv(d.lo), lv(d.hi)}));
  Js a = jv(r);
  mr(r);
  return a;
}

TEST_F(Join, AjAgainstNaiveScanOneAndManyThreads) {
  std::mt19937_64 g(7);
  J cut = ajcut;
  for (int rep = 0; rep < 12; rep++) {
    Aj d = ajdata(g, 3000, 5000, 1 + rep * 3, rep & 1);
    Js want = ajnaive(d);
    {
      EnvThreads e("1");
      ASSERT_EQ(ajrun(d), want) << rep;
    }
    ajcut = 100;  // the split at small sizes, uneven slices
    EnvThreads e(rep % 3 ? "8" : "3");
    ASSERT_EQ(ajrun(d), want) << rep;
    ajcut = cut;
  }
}

TEST_F(Join, AjSplitAtItsThreshold) {
  std::mt19937_64 g(11);
  for (U nl : {131071u, 131072u}) {
    Aj d = ajdata(g, 40000, nl, 500, nl & 1);
    Js one;
    {
      EnvThreads e("1");
      one = ajrun(d);
    }
    EnvThreads e("8");
    EXPECT_EQ(ajrun(d), one) << nl;
    EXPECT_EQ(one, ajnaive(d)) << nl;
  }
}

// A negative lo (not 0N) and one lo with different hi values: no answer
// ever leaves the row's own run, and the cache is read only inside it.
TEST_F(Join, AjNeverLeavesTheRun) {
  Aj d;
  d.rt = {1, 2, 3, 4, 5, 6, 7, 8};
  d.lo = {0, 0, 0, 0, -3, 2, 2, 0};
  d.hi = {8, 2, 8, 3, 8, 4, 8, 8};
  d.lt = {5, 9, 9, 9, 9, 9, 9, 0};
  EXPECT_EQ(ajrun(d), (Js{4, 1, 7, 2, NJ, 3, 7, NJ}));
  std::mt19937_64 g(5);
  Aj r;
  r.rt.resize(300);
  for (J j = 0; j < 300; j++) r.rt[j] = j / 3;
  for (int i = 0; i < 3000; i++) {
    J lo = (J)(g() % 310) - 5, hi = lo + (J)(g() % 120);
    r.lo.push_back(i % 97 ? lo : NJ), r.hi.push_back(hi), r.lt.push_back((J)(g() % 110));
  }
  Js got = ajrun(r), want = ajnaive(r);
  EXPECT_EQ(got, want);
  for (size_t i = 0; i < got.size(); i++) {
    if (got[i] != NJ) {
      ASSERT_TRUE(got[i] >= r.lo[i] && got[i] < r.hi[i]);
    }
  }
}

TEST_F(Join, AjFloatAndCharTimes) {
  // NaN, -0.0 and long against float
  V r = ajc(L({fv({NAN, -0.0, 0.0, 1.5, 2}), lv({0, 1, 2, NJ}), lv({0, 0, 0, 0}), lv({5, 5, 5, 5})}));
  EXPECT_EQ(jv(r), (Js{2, 2, 4, 0}));  // 0N as a float is NaN: the NaN row
  mr(r);
  r = ajc(L({fv({1, 2}), fv({NAN}), lv({0}), lv({2})}));
  EXPECT_EQ(jv(r), (Js{NJ}));
  mr(r);
  V c = aCn("\x01\x80\xff", 3);
  r = ajc(L({c, aCn("\x7f\x90\xff", 3), lv({0, 0, 0}), lv({3, 3, 3})}));
  EXPECT_EQ(jv(r), (Js{0, 1, 2}));  // chars as codes 0..255, not signed
  mr(r);
}

// ---- ajs ----
// Two key pairs whose tuple hashes are equal: the hash set cannot tell
// them apart, so the precondition answers 0 (the safe side).
TEST_F(Join, AjsHashCollisionAnswersZero) {
  const UJ K = 0x9E3779B97F4A7C15ull, M = 0x100000001b3ull, S = 0x14650fb0739d0383ull;
  UJ inv = K;  // K^-1 mod 2^64 by Newton steps
  for (int i = 0; i < 6; i++) inv *= 2 - K * inv;
  ASSERT_EQ(K * inv, 1u);
  auto g1 = [&](UJ a) { return (S ^ a * K) * M; };
  J a0 = 1, b0 = 2, a1 = 3;
  J b1 = (J)((g1(a0) ^ g1(a1) ^ (UJ)b0 * K) * inv);
  ASSERT_EQ((g1(a0) ^ (UJ)b0 * K), (g1(a1) ^ (UJ)b1 * K));
  Js ka, kb, t;
  for (int i = 0; i < 8; i++) ka.push_back(i < 4 ? a0 : a1), kb.push_back(i < 4 ? b0 : b1), t.push_back(i % 4);
  V r = ajsC(L({L({lv(ka), lv(kb)}), lv(t)}));
  EXPECT_EQ(PL(r)[0], 0);
  mr(r);
  kb[4] = kb[5] = kb[6] = kb[7] = b1 + 1;  // distinct hashes: 1
  r = ajsC(L({L({lv(ka), lv(kb)}), lv(t)}));
  EXPECT_EQ(PL(r)[0], 1);
  mr(r);
}

// ---- wjb ----
std::pair<Js, Js> wjbnaive(const Js &r, const Js &l) {
  std::map<J, std::pair<J, J>> m;
  for (size_t j = 0; j < r.size(); j++) {
    auto it = m.find(r[j]);
    if (it == m.end()) m[r[j]] = {(J)j, (J)j + 1};
    else it->second.second = (J)j + 1;
  }
  Js lo, hi;
  for (J v : l) {
    auto it = m.find(v);
    lo.push_back(it == m.end() ? NJ : it->second.first), hi.push_back(it == m.end() ? NJ : it->second.second);
  }
  return {lo, hi};
}
std::pair<Js, Js> wjbrun(V r, V l) {
  V x = wjbC(L({L({r}), L({l})}));
  EXPECT_FALSE(nh(x));
  std::pair<Js, Js> a{jv(PA(x)[0]), jv(PA(x)[1])};
  mr(x);
  return a;
}

TEST_F(Join, WjbDenseAndHashAgree) {
  std::mt19937_64 g(3);
  Js keys;
  for (int k = 0; k < 400; k++) keys.push_back((J)(g() % 10000001));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  Js r, l;
  for (J k : keys)
    for (U m = g() % 4 + 1; m--;) r.push_back(k);
  for (int i = 0; i < 2000; i++) l.push_back(i % 3 ? keys[g() % keys.size()] : (J)(g() % 10000001));
  auto want = wjbnaive(r, l);
  // ints and longs over 0..10,000,000 take the hash path; the keys' ranks
  // (a narrow range) the dense one, and both give the same runs
  Js ri(r.begin(), r.end()), li(l.begin(), l.end());
  std::vector<I> r32(ri.begin(), ri.end()), l32(li.begin(), li.end());
  EXPECT_EQ(wjbrun(aV(tINT, (U)r32.size(), r32.data()), aV(tINT, (U)l32.size(), l32.data())), want);
  EXPECT_EQ(wjbrun(lv(r), lv(l)), want);
  Js rd, ld;  // dense: the rank of each key
  for (J v : r) rd.push_back(std::lower_bound(keys.begin(), keys.end(), v) - keys.begin());
  for (J v : l) {
    auto it = std::lower_bound(keys.begin(), keys.end(), v);
    ld.push_back(it != keys.end() && *it == v ? it - keys.begin() : -7);
  }
  EXPECT_EQ(wjbrun(lv(rd), lv(ld)), want);
  // extreme longs: the range wraps past 2^63 and must take the hash
  EXPECT_EQ(wjbrun(lv({NJ, NJ, (J)1 << 62}), lv({(J)1 << 62, NJ, 0, -1})),
            (std::pair<Js, Js>{{2, 0, NJ, NJ}, {3, 2, NJ, NJ}}));
  EXPECT_EQ(wjbrun(lv({NJ, WJ}), lv({WJ, NJ})), (std::pair<Js, Js>{{1, 0}, {2, 1}}));
  // symbols read unsigned, a byte key signed
  EXPECT_EQ(wjbrun(aV(tBYTE, 3, "\x80\x80\x7f"), aV(tBYTE, 2, "\x7f\x80")),
            (std::pair<Js, Js>{{2, 0}, {3, 2}}));
}

// The pool's split: runs counted per slice (some slices empty, runs
// crossing slice edges), a key's second run in another slice, dense and
// hash paths; the same as one thread and the naive model.
TEST_F(Join, WjbPoolEqualsSerial) {
  std::mt19937_64 g(31);
  J cut = wjbcut;
  for (int rep = 0; rep < 6; rep++) {
    Js r, l;
    U nrun = rep < 2 ? 3 : 2 + g() % 3000;
    for (U k = 0; k < nrun; k++)
      for (U m = g() % (rep % 2 ? 40 : 3) + 1; m--;) r.push_back((J)k);
    for (int i = 0; i < 5000; i++) l.push_back((J)(g() % (nrun + 5)) - 2);
    if (rep >= 4)  // wide keys: the hash path
      for (Js *v : {&r, &l})
        for (J &x : *v) x = x * 1000003 + ((J)1 << 40);
    auto want = wjbnaive(r, l);
    for (const char *th : {"1", "3", "8"}) {
      EnvThreads e(th);
      wjbcut = 1;
      EXPECT_EQ(wjbrun(lv(r), lv(l)), want) << rep << " " << th;
      Js r2 = r;  // the first key again at the end: a second run
      r2.push_back(r[0]);
      V x = wjbC(L({L({lv(r2)}), L({lv(l)})}));
      EXPECT_TRUE(nh(x)) << rep << " " << th;
      mr(x);
      wjbcut = cut;
    }
  }
  EnvThreads e("8");
  wjbcut = 1;
  EXPECT_EQ(wjbrun(lv({4}), lv({4, 5})), (std::pair<Js, Js>{{0, NJ}, {1, NJ}}));
  V x = wjbC(L({L({lv({1, 1, 2, 2, 1})}), L({lv({1})})}));
  EXPECT_TRUE(nh(x));
  mr(x);
  wjbcut = cut;
}

TEST_F(Join, WjbNotHandled) {
  auto nhx = [](V r, V l) {
    V x = wjbC(L({L({r}), L({l})}));
    bool b = nh(x);
    mr(x);
    return b;
  };
  EXPECT_TRUE(nhx(lv({1, 1, 2, 2, 1}), lv({1})));       // a recurs, dense
  EXPECT_TRUE(nhx(lv({1, 1, 2, 2, (J)1 << 40, 1}), lv({1})));  // and hashed
  EXPECT_TRUE(nhx(fv({1, 2}), fv({1})));
  EXPECT_TRUE(nhx(lv({1, 2}), aV(tINT, 1, "\1\0\0\0")));  // classes differ
  // empty sides: no right rows, every left key absent; no left rows
  EXPECT_EQ(wjbrun(lv({}), lv({1, 2})), (std::pair<Js, Js>{{NJ, NJ}, {NJ, NJ}}));
  EXPECT_EQ(wjbrun(lv({1, 2}), lv({})), (std::pair<Js, Js>{}));
  J m = jrmax;
  jrmax = 3;  // the 2^31-row bound, lowered
  EXPECT_TRUE(nhx(lv({1, 2, 3}), lv({1})));
  EXPECT_TRUE(nhx(lv({1}), lv({1, 2, 3})));
  EXPECT_FALSE(nhx(lv({1, 2}), lv({1, 2})));
  jrmax = m;
}

// ---- wj ----
struct Wd {
  Js rt, ws, we, lo, hi;
  std::vector<V> cols;
  Js codes;
};
// The model: the window of row i straight from the definition.
std::pair<J, J> wwin(const Wd &d, size_t i, bool pv) {
  J lo = d.lo[i], hi = d.hi[i], s = d.ws[i], u = d.we[i];
  if (lo < 0 || lo >= hi || hi > (J)d.rt.size()) return {0, 0};
  J p = lo, q = lo;
  while (p < hi && d.rt[p] < s) p++;
  while (q < hi && d.rt[q] <= u) q++;
  J b = p;
  if (pv) {
    if (p < hi && d.rt[p] == s)
      while (b + 1 < hi && d.rt[b + 1] == s) b++;
    else if (p > lo)
      b = p - 1;
  }
  return {b, std::max(b, q)};
}
F wfagg(const F *a, J m, J c) {
  F r;
  switch (c) {
    case 0: return m ? a[0] : NAN;
    case 1: return m ? a[m - 1] : NAN;
    case 2: r = INFINITY; for (J j = 0; j < m; j++) if (a[j] < r) r = a[j]; return r;
    case 3: r = -INFINITY; for (J j = 0; j < m; j++) if (a[j] > r) r = a[j]; return r;
    default: {
      F l[2] = {0, 0}, s = 0;
      for (J j = 0; j < m; j++) l[j & 1] += a[j];
      s = l[0] + l[1];
      J n = m;
      if (std::isnan(s)) {
        s = 0, n = 0;
        for (J j = 0; j < m; j++)
          if (!std::isnan(a[j])) s += a[j], n++;
      }
      return c == 4 ? s : n ? s / n : NAN;
    }
  }
}
J wlagg(const J *a, J m, J c) {
  J r;
  switch (c) {
    case 0: return m ? a[0] : NJ;
    case 1: return m ? a[m - 1] : NJ;
    case 2: r = WJ; for (J j = 0; j < m; j++) if (a[j] != NJ && a[j] < r) r = a[j]; return r;
    case 3: r = -WJ; for (J j = 0; j < m; j++) if (a[j] != NJ && a[j] > r) r = a[j]; return r;
    default: {
      UJ s = 0;
      for (J j = 0; j < m; j++) if (a[j] != NJ) s += (UJ)a[j];
      return (J)s;
    }
  }
}
F wlavg(const J *a, J m) {
  F l[2] = {0, 0};
  J n = 0;
  for (J j = 0; j < m; j++)
    if (a[j] != NJ) l[j & 1] += (F)a[j], n++;
  return n ? (l[0] + l[1]) / n : NAN;
}

TEST_F(Join, WjAgainstModelEveryCodeAndColumnType) {
  std::mt19937_64 g(9);
  for (int rep = 0; rep < 6; rep++) {
    Wd d;
    Js st, en;
    U groups = 3 + rep * 5;
    for (U k = 0; k < groups; k++) {
      st.push_back(d.rt.size());
      J t = (J)(g() % 5);
      for (U m = g() % 60; m--;) d.rt.push_back(t += (J)(g() % 3));
      en.push_back(d.rt.size());
    }
    U nr = d.rt.size(), nl = 3000;
    for (U i = 0; i < nl; i++) {
      U k = g() % (groups + 1);
      d.lo.push_back(k < groups ? st[k] : i % 2 ? NJ : -4), d.hi.push_back(k < groups ? en[k] : 5);
      J s = (J)(g() % 80) - 5;
      d.ws.push_back(s), d.we.push_back(s + (J)(g() % 20) - 2);
    }
    // columns: long (with nulls), float (NaN, -0.0, inf), int, boolean, char
    Js cl(nr);
    Fs cf(nr);
    std::vector<I> ci(nr);
    std::vector<char> cb(nr), cc(nr);
    for (U j = 0; j < nr; j++) {
      U z = g() % 16;
      cl[j] = z == 0 ? NJ : z == 1 ? WJ - 3 : (J)(g() % 2000) - 1000;
      cf[j] = z == 2 ? NAN : z == 3 ? -0.0 : z == 4 ? INFINITY : ((F)(g() % 2000) - 1000) / 7;
      ci[j] = z == 5 ? NI : (I)(g() % 100);  // as longs no null: a plain value
      cb[j] = (char)(g() & 1), cc[j] = (char)(g() % 256);
    }
    Js lc[4] = {cl, Js(ci.begin(), ci.end()), Js(cb.begin(), cb.end()), {}};
    for (U j = 0; j < nr; j++) {
      lc[3].push_back((J)(signed char)cc[j]);  // the cast reads chars signed
    }
    for (int pv = 0; pv < 2; pv++) {
      V cols = an(5 * 8, tLIST);
      Js codes;
      for (int c = 0; c < 8; c++) {
        PA(cols)[5 * c] = lv(cl), PA(cols)[5 * c + 1] = fv(cf);
        PA(cols)[5 * c + 2] = aV(tINT, nr, ci.data());
        PA(cols)[5 * c + 3] = ct(tBOOL, aV(tBYTE, nr, cb.data()));
        PA(cols)[5 * c + 4] = aCn(cc.data(), nr);
        for (int k = 0; k < 5; k++) codes.push_back(c == 7 ? 9 : c);  // 9: past the codes
      }
      V a = L({lv(d.rt), cols, lv(codes), lv(d.ws), lv(d.we), lv(d.lo), lv(d.hi)});
      if (pv) {
        a = aa(8, a);
        PA(a)[7] = ai(1);
      }
      V r = wjc(a);
      ASSERT_TRUE(r && tp(r) == tLIST && nx(r) == 40);
      for (U i = 0; i < nl; i++) {
        auto [b, e] = wwin(d, i, pv);
        for (int c = 0; c < 8; c++) {
          J code = c == 7 ? 9 : c;
          V o = PA(r)[5 * c + 1];
          F fw = code == 6 ? 0 : wfagg(cf.data() + b, e - b, code);
          if (code == 6) ASSERT_EQ(PL(o)[i], e - b);
          else ASSERT_EQ(0, memcmp(&PF(o)[i], &fw, 8)) << rep << " " << i << " " << c;
          for (int k = 0; k < 4; k++) {
            V ro = PA(r)[5 * c + (k ? k + 1 : 0)];
            const J *src = lc[k].data() + b;
            if (code == 5) {
              F w = wlavg(src, e - b);
              ASSERT_EQ(0, memcmp(&PF(ro)[i], &w, 8)) << c << k;
            } else {
              ASSERT_EQ(tp(ro), tLONG);
              ASSERT_EQ(PL(ro)[i], code == 6 ? e - b : wlagg(src, e - b, code == 9 ? 4 : code)) << c << k;
            }
          }
        }
      }
      mr(r);
    }
  }
}

TEST_F(Join, WjEqualTimesRunPastHi) {
  // run 0 is rows 0..2 (times 1 2 2), run 1 rows 3..5 (times 2 2 3): the
  // prevailing row at time 2 is row 2, never a row of run 1
  V a = L({lv({1, 2, 2, 2, 2, 3}), L({lv({10, 20, 21, 30, 31, 40})}), lv({6}), lv({2, 2}), lv({9, 2}),
           lv({0, 0}), lv({3, 3}), ai(1)});
  V r = wjc(a);
  ASSERT_TRUE(r);
  EXPECT_EQ(jv(PA(r)[0]), (Js{1, 1}));
  mr(r);
  a = L({lv({1, 2, 2, 2, 2, 3}), L({lv({10, 20, 21, 30, 31, 40})}), lv({0}), lv({2}), lv({9}), lv({0}),
         lv({3}), ai(1)});
  r = wjc(a);
  EXPECT_EQ(jv(PA(r)[0]), (Js{21}));
  mr(r);
}

// ---- ejx ----
// The pairs straight from the definition, in the kernel's order.
std::pair<Js, Js> ejnaive(const Js &k, const Js &p) {
  Js a, b;
  for (size_t j = 0; j < p.size(); j++)
    for (size_t i = 0; i < k.size(); i++)
      if (k[i] == p[j]) a.push_back(j), b.push_back(i);
  return {a, b};
}
std::pair<Js, Js> ejrun(V k, V p) {
  V r = ejxC(L({k, p}));
  EXPECT_TRUE(r && !nh(r) && nx(r) == 2 && tp(PA(r)[0]) == tINT);
  std::pair<Js, Js> a{iv<I>(PA(r)[0]), iv<I>(PA(r)[1])};
  mr(r);
  return a;
}
V wv(int t, const Js &v) {  // v at integer width t
  V x = an((U)v.size(), t);
  for (size_t i = 0; i < v.size(); i++) switch (t) {
      case tBYTE: P<int8_t>(x)[i] = (int8_t)v[i]; break;
      case tSHORT: P<int16_t>(x)[i] = (int16_t)v[i]; break;
      case tINT: PI(x)[i] = (I)v[i]; break;
      default: PL(x)[i] = v[i];
    }
  return x;
}

TEST_F(Join, EjxBruteForceEveryWidthPair) {
  std::mt19937_64 g(13);
  const int ts[] = {tBYTE, tSHORT, tINT, tLONG};
  for (int rep = 0; rep < 16; rep++) {
    Js k, p;
    U nk = g() % 200, np = g() % 200, span = rep % 2 ? 300 : 40;
    for (U i = 0; i < nk; i++) k.push_back((J)(g() % span) - 100 + (rep % 3 ? 0 : (J)(i % 2) * 1000000));
    for (U i = 0; i < np; i++) p.push_back((J)(g() % span) - 100);
    if (rep == 5) k.assign(k.size(), 7);  // one key repeated
    auto want = ejnaive(k, p);
    for (int a : ts)
      for (int b : ts) {
        if ((a == tBYTE || b == tBYTE) && span > 200) continue;
        ASSERT_EQ(ejrun(wv(a, k), wv(b, p)), want) << rep << " " << a << " " << b;
      }
  }
  // -2^63 with 2^62: the range wraps; keys found all the same
  EXPECT_EQ(ejrun(lv({NJ, (J)1 << 62, NJ}), lv({(J)1 << 62, NJ, 0})), (std::pair<Js, Js>{{0, 1, 1}, {1, 0, 2}}));
  EXPECT_EQ(ejrun(lv({NJ, WJ}), lv({WJ, NJ})), (std::pair<Js, Js>{{0, 1}, {1, 0}}));
  // floats: -0.0 meets 0.0, NaN meets NaN (any payload)
  UJ nb = 0x7ff800000000beefull;
  F onan;
  memcpy(&onan, &nb, 8);
  EXPECT_EQ(ejrun(fv({0.0, NAN, 1.5, -0.0}), fv({-0.0, onan, 2, 1.5})),
            (std::pair<Js, Js>{{0, 0, 1, 3}, {0, 3, 1, 2}}));
}

TEST_F(Join, EjxDirectAndHashAgreeAndPoolEqualsSerial) {
  std::mt19937_64 g(17);
  Js k, p;
  for (int i = 0; i < 20000; i++) k.push_back((J)(g() % 30000));
  for (int i = 0; i < 30000; i++) p.push_back((J)(g() % 40000));
  auto want = ejnaive(Js(k.begin(), k.begin() + 2000), Js(p.begin(), p.begin() + 3000));
  EXPECT_EQ(ejrun(lv(Js(k.begin(), k.begin() + 2000)), lv(Js(p.begin(), p.begin() + 3000))), want);
  Js kw = k;  // the same keys, one far value: hash
  kw.push_back((J)1 << 50);
  std::pair<Js, Js> one, many, wide;
  J cut = ejcut;
  {
    EnvThreads e("1");
    one = ejrun(lv(k), lv(p));
    wide = ejrun(lv(kw), lv(p));
  }
  ejcut = 1;
  {
    EnvThreads e("8");
    many = ejrun(lv(k), lv(p));
    EXPECT_EQ(ejrun(lv(kw), lv(p)), wide);
    Js ku(30000);  // unique keys, split
    for (J i = 0; i < 30000; i++) ku[i] = (i * 7919) % 30000;
    Js kh = ku, ph = p;  // spread out: the hash table, built by 8 threads
    for (J &v : kh) v *= 1000003;
    for (J &v : ph) v *= 1000003;
    auto u = ejrun(lv(ku), lv(p)), uh = ejrun(lv(kh), lv(ph));
    EXPECT_EQ(uh, u);
    EnvThreads e1("1");
    EXPECT_EQ(ejrun(lv(ku), lv(p)), u);
    EXPECT_EQ(ejrun(lv(kh), lv(ph)), u);
  }
  ejcut = cut;
  EXPECT_EQ(one, many);
  EXPECT_EQ(one, wide);
  EXPECT_GT(one.first.size(), 10000u);
}

TEST_F(Join, EjxLimitAndRowBound) {
  J m = jrmax;
  jrmax = 9;  // the 2^31 bounds, lowered
  V r = ejxC(L({lv({1, 1, 1}), lv({1, 1, 1})}));  // 9 pairs: 'limit
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(std::string(tl.err_text).substr(0, 6), "'limit");
  r = ejxC(L({lv({1, 1, 2}), lv({1, 1, 1, 2})}));  // 7 pairs
  ASSERT_TRUE(r && !nh(r));
  EXPECT_EQ(nx(PA(r)[0]), 7u);
  mr(r);
  r = ejxC(L({lv(Js(9, 1)), lv({1})}));  // 9 rows: not handled
  EXPECT_TRUE(nh(r));
  mr(r);
  jrmax = m;
}

// The partitioned hash build around its thresholds: partitions of one row
// up to the cap of 4096, a partition holding every row (one key), growth
// of the grouping scratch from task to task, the pool on the build and the
// probe; always the pairs of a plain map, in exact order.
std::pair<Js, Js> ejmap(const Js &k, const Js &p) {
  std::unordered_map<J, Js> m;
  for (size_t i = 0; i < k.size(); i++) m[k[i]].push_back((J)i);
  Js a, b;
  for (size_t j = 0; j < p.size(); j++) {
    auto f = m.find(p[j]);
    if (f == m.end()) continue;
    for (J i : f->second) a.push_back((J)j), b.push_back(i);
  }
  return {a, b};
}

TEST_F(Join, EjxPartitionedBuildAgainstMap) {
  std::mt19937_64 g(23);
  auto wide = [&](int n, J d) {  // n keys of d distinct values, spread over 2^62
    Js v(n);
    for (J &x : v) x = (J)((g() % (UJ)d) * 0x9E3779B97F4A7C1ull % ((UJ)1 << 62)) - ((J)1 << 61);
    return v;
  };
  std::vector<std::pair<Js, Js>> sets;
  sets.push_back({wide(3000, 1 << 30), wide(2000, 1 << 30)});  // unique in practice; most probes miss
  sets.push_back({wide(3000, 400), wide(2000, 500)});          // about 7 rows a key
  Js one(3000, (J)1 << 60), skew = wide(3000, 50);  // one key nearly everywhere; one key in a third
  for (size_t i = 0; i < skew.size(); i += 3) skew[i] = -7;
  one.push_back(-((J)1 << 60));  // far: the hash build
  sets.push_back({one, {(J)1 << 60, 0, (J)1 << 60, -((J)1 << 60)}});
  sets.push_back({skew, wide(2000, 60)});
  sets.back().second.push_back(-7);
  J part = ejpart, cut = ejcut;
  for (auto &[k, p] : sets) {
    auto want = ejmap(k, p);
    for (J pt : {(J)1, (J)3, (J)64, (J)16384})
      for (const char *th : {"1", "8"}) {
        EnvThreads e(th);
        ejpart = pt, ejcut = *th == '8' ? 1 : cut;
        ASSERT_EQ(ejrun(lv(k), lv(p)), want) << pt << " " << th << " " << k.size();
      }
    ejpart = part, ejcut = cut;
  }
  // floats take the same build: the 0.0 and NaN forms meet across partitions
  Fs fk, fp;
  for (int i = 0; i < 3000; i++) fk.push_back(i % 5 == 0 ? NAN : i % 7 == 0 ? -0.0 : (F)(g() % 400) / 8);
  for (int i = 0; i < 2000; i++) fp.push_back(i % 9 == 0 ? NAN : i % 11 == 0 ? 0.0 : (F)(g() % 500) / 8);
  auto canon = [](const Fs &v) {
    Js r;
    for (F x : v) r.push_back(x != x ? 1 << 20 : (J)(x * 8));
    return r;
  };
  auto fw = ejmap(canon(fk), canon(fp));
  for (J pt : {(J)1, (J)100}) {
    EnvThreads e("8");
    ejpart = pt, ejcut = 1;
    EXPECT_EQ(ejrun(fv(fk), fv(fp)), fw) << pt;
  }
  ejpart = part, ejcut = cut;
  // above the pool's cut at its own settings: a few thousand rows a partition
  Js bk = wide(270000, 60000), bp = wide(100000, 70000);
  auto bw = ejmap(bk, bp);
  for (const char *th : {"1", "8"}) {
    EnvThreads e(th);
    EXPECT_EQ(ejrun(lv(bk), lv(bp)), bw) << th;
  }
}

// Every refusal releases what it took, whichever argument it stops at.
TEST_F(Join, ErrorsLeakNothing) {
  fails_leak_nothing(vmt::ev, {"`aj (1 2 3;2 3;0 0;3)", "`aj (1 2 3;2000.01.02;,0;,2)", "`aj (1 2 3;,2;,`a;,3)",
                               "`aj (`a`b;,2;,0;,2)", "`ajs (,1 2)", "`wjb 5", "`ejx (1;2;3)",
                               "`ejx (1 2;3 4;5)", "`wj (1 3 5 7;(,1 2 3);,0;,0;,9;,0;,4)",
                               "`wj (1 3 5 7;(1 2 3 4;`a`b`c`d);0 1;,0;,9;,0;,4)",
                               "`wj (1 3 5 7;(,1 2 3 4);,0;0 1;,9;,0;,4)",
                               "`wj (1 3 5 7;(,1 2 3 4);,`a;,0;,9;,0;,4)",
                               "`wj (`a`b;(,1 2);,0;,0;,9;,0;,4)", "`wj (1 3;(,1 2);,0;,0;,9;,`a;,4)"});
}

}  // namespace
}  // namespace zk
