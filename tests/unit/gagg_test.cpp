// gagg_test.cpp: grouped aggregation against a naive model (per-row kernel
// below 4,096 rows, blocked kernel from 4,096 and called directly), against
// pandas, and the parallel paths against the serial kernel (ZELKO_THREADS=1)
// on both sides of every threshold.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>
#include "core/diag.h"
#include "core/err.h"
#include "core/pool.h"
#include "core/sym.h"
#include "eval/eval.h"
#include "list/list.h"
#include "num/num.h"
#include "order/order.h"
#include "table/table.h"
#include "testutil.h"

using namespace zk;

namespace {

struct Gagg : ::testing::Test {
  I diag0 = 0;
  void SetUp() override {
    boot_once();
    diag0 = zkdiag;
    zkdiag = 0;
  }
  void TearDown() override {
    zkdiag = diag0;
    eclr();
    mc();  // big inputs leave no split blocks on the free lists for later tests
  }
};

const char *const ops[7] = {"sum", "count", "min", "max", "avg", "first", "last"};

// A vector of type t from longs (floats from doubles when t is float).
V vec(int t, const std::vector<J> &v, const std::vector<F> &f = {}) {
  U n = (U)(t == tFLT ? f.size() : v.size());
  V x = an(n, t);
  if (t == tBOOL) memset(P(x), 0, (n + 7) / 8);
  for (U i = 0; i < n; i++) switch (t) {
      case tBOOL: P(x)[i >> 3] |= (G)((v[i] != 0) << (i & 7)); break;
      case tBYTE: P(x)[i] = (G)v[i]; break;
      case tSHORT: ((int16_t *)P(x))[i] = (int16_t)v[i]; break;
      case tINT:
      case tSYM: PI(x)[i] = (I)v[i]; break;
      case tFLT: PF(x)[i] = f[i]; break;
      default: PL(x)[i] = v[i];
    }
  return x;
}

J rd(V x, U i) {
  switch (tp(x)) {
    case tBYTE: return (int8_t)P(x)[i];
    case tSHORT: return ((int16_t *)P(x))[i];
    case tINT:
    case tSYM: return PI(x)[i];
    default: return PL(x)[i];
  }
}

// The naive model: (keys, aggregates as doubles or longs, rows).
struct Want {
  std::vector<J> k, ai, rows;
  std::vector<F> af;
  bool flt;
};

Want model(int op, int vt, const std::vector<J> &k, const std::vector<J> &vi,
           const std::vector<F> &vf, const std::vector<G> *m) {
  Want w;
  bool fl = vt == tFLT;
  w.flt = (fl && op != 1 && op != 5 && op != 6) || op == 4;
  std::unordered_map<J, size_t> g;
  std::vector<J> cnt, nn;
  std::vector<F> s;
  for (size_t i = 0; i < k.size(); i++) {
    if (m && !(*m)[i]) continue;
    auto it = g.find(k[i]);
    size_t j;
    if (it == g.end()) {
      j = g[k[i]] = w.k.size();
      w.k.push_back(k[i]), w.rows.push_back((J)i), cnt.push_back(0), nn.push_back(0);
      s.push_back(0);
      w.ai.push_back(op == 2 ? WJ : op == 3 ? -WJ : 0);
      w.af.push_back(op == 2 ? INFINITY : op == 3 ? -INFINITY : 0);
    } else j = it->second;
    cnt[j]++;
    if (op == 6) w.rows[j] = (J)i;
    if (op == 1 || op == 5 || op == 6) continue;
    if (fl) {
      F v = vf[i];
      if (std::isnan(v)) continue;
      if (op == 0 || op == 4) s[j] += v, nn[j]++;
      if (op == 2 && v < w.af[j]) w.af[j] = v;
      if (op == 3 && v > w.af[j]) w.af[j] = v;
    } else {
      J v = vi[i];
      if (vt == tLONG && v == NJ) continue;
      if (op == 0) w.ai[j] = (J)((UJ)w.ai[j] + (UJ)v);
      if (op == 4) s[j] += (F)v, nn[j]++;
      if (op == 2 && v < w.ai[j]) w.ai[j] = v;
      if (op == 3 && v > w.ai[j]) w.ai[j] = v;
    }
  }
  for (size_t j = 0; j < w.k.size(); j++) {
    if (op == 1) w.ai[j] = cnt[j];
    if (op == 4) w.af[j] = s[j] / (F)nn[j];
    if (op == 0 && fl) w.af[j] = s[j];
    if ((op == 2 || op == 3) && fl && w.af[j] == 0) w.af[j] = 0.0;  // zeros come out +0.0
  }
  return w;
}

bool same(F a, F b) { return (std::isnan(a) && std::isnan(b)) || !memcmp(&a, &b, 8); }

// r (borrowed) equals the model; first/last compared through the rows.
void check(V r, const Want &w, int op, V vals, const std::string &what) {
  ASSERT_TRUE(r) << what << " " << zkt::etext();
  ASSERT_EQ(tp(r), tLIST) << what;
  ASSERT_EQ(nx(r), 3u) << what;
  V k = PA(r)[0], a = PA(r)[1], rw = PA(r)[2];
  ASSERT_EQ(tp(rw), tINT) << what;
  ASSERT_EQ(nx(k), w.k.size()) << what;
  for (U j = 0; j < nx(k); j++) {
    ASSERT_EQ(rd(k, j), w.k[j]) << what << " group " << j;
    ASSERT_EQ(PI(rw)[j], w.rows[j]) << what << " group " << j;
    if (op == 5 || op == 6) continue;
    if (w.flt) {
      ASSERT_EQ(tp(a), tFLT) << what;
      ASSERT_TRUE(same(PF(a)[j], w.af[j])) << what << " group " << j << " " << PF(a)[j] << " " << w.af[j];
    } else {
      ASSERT_EQ(tp(a), tLONG) << what;
      ASSERT_EQ(PL(a)[j], w.ai[j]) << what << " group " << j;
    }
  }
  if (op == 5 || op == 6) {
    V e = i1(vals, _r(rw));
    ASSERT_TRUE(e && mtc_(a, e)) << what;
    mr(e);
  }
}

V args(int op, V k, V v, V m) {
  V x = an(m ? 4 : 3, tLIST);
  PA(x)[0] = as(us(ops[op])), PA(x)[1] = k, PA(x)[2] = v;
  if (m) PA(x)[3] = m;
  return x;
}

// Random input of n rows: key kind kk (0 dense, 1 sparse, 2 negative,
// 3 symbols, 4 nulls and extremes), key type, value type.
struct Input {
  std::vector<J> k, vi;
  std::vector<F> vf;
  std::vector<G> m;
};

Input rin(std::mt19937_64 &g, U n, int kk, int vt) {
  Input in;
  static std::vector<I> syms;
  if (syms.empty())
    for (int i = 0; i < 40; i++)
      syms.push_back(us(("gaggsym_with_a_long_name_" + std::to_string(i)).c_str()));
  for (U i = 0; i < n; i++) {
    J key;
    switch (kk) {
      case 0: key = (J)(g() % 50); break;
      case 1: key = (J)(g() % 3000) * 1000003; break;
      case 2: key = -(J)(g() % 300) - 5; break;
      case 3: key = syms[g() % syms.size()]; break;
      default: {
        J e[] = {NJ, WJ, -WJ, 0, 1};
        key = e[g() % 5];
      }
    }
    in.k.push_back(key);
    J v = (J)(g() % 2001) - 1000;
    if (vt == tBYTE) v = (int8_t)v;
    if (vt == tSHORT) v = (int16_t)v;
    if (vt == tLONG && g() % 10 == 0) v = NJ;
    in.vi.push_back(v);
    F f = (F)v / 4;
    U r = (U)(g() % 16);
    if (r == 0) f = NAN;
    if (r == 1) f = -0.0;
    if (r == 2) f = 0.0;
    in.vf.push_back(f);
    in.m.push_back((G)(g() % 3 != 0));
  }
  return in;
}

int ktype(int kk, std::mt19937_64 &g) {
  if (kk == 3) return tSYM;
  if (kk == 1 || kk == 4) return tLONG;
  int t[] = {tBYTE, tSHORT, tINT, tLONG};
  return t[g() % 4];
}

// Per-row kernel (4,095 rows), blocked kernel (4,096 rows, and called
// directly on 4,095) and the model agree exactly.
TEST_F(Gagg, KernelsEqualModel) {
  std::mt19937_64 g(107);
  for (U n : {4095u, 4096u})
    for (int kk = 0; kk < 5; kk++)
      for (int vt = tBYTE; vt <= tFLT; vt++)
        for (int op = 0; op < 7; op++) {
          // no mask, a byte mask, a boolean mask: in turn over the inputs
          int mk = (op + kk + vt + (int)n) % 3;
          {
            Input in = rin(g, n, kk, vt);
            int kt = ktype(kk, g);
            if (kt == tBYTE && kk == 2) kt = tSHORT;
            std::vector<J> kv = in.k;
            for (J &x : kv)  // narrowed as stored
              x = kt == tBYTE ? (J)(int8_t)x : kt == tSHORT ? (J)(int16_t)x : kt == tLONG ? x : (J)(I)x;
            V kx = vec(kt, kv), vx = vt == tFLT ? vec(tFLT, {}, in.vf) : vec(vt, in.vi);
            V mx = mk == 0 ? 0 : vec(mk == 1 ? tBYTE : tBOOL, std::vector<J>(in.m.begin(), in.m.end()));
            Want w = model(op, vt, kv, in.vi, in.vf, mk ? &in.m : nullptr);
            std::string what = std::string(ops[op]) + " n " + std::to_string(n) + " keys " +
                               std::to_string(kk) + "/" + std::to_string(kt) + " values " +
                               std::to_string(vt) + " mask " + std::to_string(mk);
            V r = gaggC(args(op, _r(kx), _r(vx), mx ? _r(mx) : 0));
            check(r, w, op, vx, what);
            mr(r);
            if (n == 4095) {  // the blocked kernel on the same rows
              J *k, *ia, *c;
              I *rw;
              F *f;
              UJ ng;
              V mb = mx ? ct(tBYTE, _r(mx)) : 0;
              int kw = kt == tBYTE ? 0 : kt == tSHORT ? 1 : kt == tLONG ? 3 : 2;
              int vw = vt == tBYTE ? 0 : vt == tSHORT ? 1 : vt == tINT ? 2 : 3;
              ASSERT_EQ(gaggS(op, P(kx), kw, P(vx), vw, vt == tFLT, mb ? P(mb) : nullptr, n, &k,
                              &rw, &f, &ia, &c, &ng),
                        0);
              V s = gares(op, vx, kt, kw, vt == tFLT, ng, k, rw, f, ia, c);
              free(k), free(rw), free(f), free(ia), free(c);
              check(s, w, op, vx, "blocked " + what);
              mr(s);
              if (mb) mr(mb);
            }
            mr(kx), mr(vx);
            if (mx) mr(mx);
          }
        }
}

// Rows are 32-bit: from the row bound on, the input is not handled.
TEST_F(Gagg, RowBoundNotHandled) {
  J lim = gagg_lim;
  gagg_lim = 100;
  for (int op = 0; op < 7; op++) {
    V r = gaggT(args(op, vec(tLONG, std::vector<J>(100, 1)), vec(tLONG, std::vector<J>(100, 2)), 0));
    EXPECT_TRUE(r && tp(r) == tLIST && nx(r) == 0) << ops[op];
    if (r) mr(r);
    r = gaggT(args(op, vec(tLONG, std::vector<J>(99, 1)), vec(tLONG, std::vector<J>(99, 2)), 0));
    EXPECT_TRUE(r && nx(r) == 3) << ops[op];
    if (r) mr(r);
  }
  gagg_lim = lim;
}

// Sums, counts and means equal pandas groupby(sort=False) (integer-valued
// floats: every sum is exact).
TEST_F(Gagg, EqualsPandas) {
  std::mt19937_64 g(9);
  std::vector<F> x;
  const U n = 5000;
  std::vector<J> k(n);
  std::vector<F> v(n);
  for (U i = 0; i < n; i++) {
    k[i] = (J)(g() % 97) - 40;
    v[i] = (F)((J)(g() % 20001) - 10000);
    if (g() % 13 == 0) v[i] = NAN;
    x.push_back((F)k[i]);
  }
  for (F f : v) x.push_back(f);
  std::vector<F> out;
  const char *py =
      "import sys, numpy as np, pandas as pd\n"
      "a = np.fromfile(sys.argv[1], dtype='<f8'); n = len(a)//2\n"
      "d = pd.DataFrame({'k': a[:n].astype(np.int64), 'v': a[n:]})\n"
      "g = d.groupby('k', sort=False)['v']\n"
      "s, c, m = g.sum(), g.size(), g.mean()\n"
      "np.concatenate([s.index.values.astype('f8'), s.values, c.values.astype('f8'), m.values])"
      ".astype('<f8').tofile(sys.argv[2])\n";
  if (!pyf(py, x, "", out)) GTEST_SKIP() << "python3 with pandas not available";
  V kx = vec(tLONG, k), vx = vec(tFLT, {}, v);
  V s = gaggC(args(0, _r(kx), _r(vx), 0)), c = gaggC(args(1, _r(kx), _r(vx), 0)),
    m = gaggC(args(4, _r(kx), _r(vx), 0));
  ASSERT_TRUE(s && c && m);
  U ng = nx(PA(s)[0]);
  ASSERT_EQ(out.size(), 4u * ng);
  for (U j = 0; j < ng; j++) {
    EXPECT_EQ((J)out[j], PL(PA(s)[0])[j]) << j;
    EXPECT_EQ(out[ng + j], PF(PA(s)[1])[j]) << j;
    EXPECT_EQ((J)out[2 * ng + j], PL(PA(c)[1])[j]) << j;
    EXPECT_TRUE(same(out[3 * ng + j], PF(PA(m)[1])[j])) << j;
  }
  mr(s), mr(c), mr(m), mr(kx), mr(vx);
}

// gaggT with threads equals the serial kernel exactly (float sums of the
// chunked path aside).
V runT(const char *threads, int op, V k, V v, V m) {
  EnvThreads e(threads);
  return gaggT(args(op, _r(k), _r(v), m ? _r(m) : 0));
}

void cmp(V a, V b, const std::string &what) {
  ASSERT_TRUE(a && b) << what << " " << zkt::etext();
  EXPECT_TRUE(mtc_(a, b)) << what;
  // match treats integer widths alike: check the types too
  for (U i = 0; i < nx(a) && i < nx(b); i++) EXPECT_EQ(tp(PA(a)[i]), tp(PA(b)[i])) << what;
}

TEST_F(Gagg, ParallelEqualsSerial) {
  std::mt19937_64 g(109);
  struct C {
    U n;
    int kk, vt;
    J range;
  } cs[] = {{65535, 0, tLONG, 1000}, {65536, 0, tLONG, 1000}, {65536, 2, tINT, 300},
            {65536, 0, tSHORT, 40000}, {65537, 0, tLONG, 65537}, {70000, 3, tLONG, 0},
            {65536, 4, tLONG, 0},      {65536, 0, tFLT, 1000},  {65536, 0, tBYTE, 16}};
  for (auto &c : cs) {
    Input in = rin(g, c.n, c.kk == 0 ? 0 : c.kk, c.vt);
    int kt = c.kk == 3 ? tSYM : c.kk == 4 ? tLONG : tINT;
    if (c.kk == 0)
      for (U i = 0; i < c.n; i++) in.k[i] = (J)(g() % (UJ)c.range) - (i % 7 == 0 ? 5 : 0);
    if (c.range == 65537) in.k[0] = 0, in.k[1] = 65536;  // spans 65,537 values
    V kx = vec(kt, in.k), vx = c.vt == tFLT ? vec(tFLT, {}, in.vf) : vec(c.vt, in.vi);
    for (int op = 0; op < 7; op++)
      for (int mk = 0; mk < 3; mk++) {
        if (mk != (op + (int)c.range) % 3) continue;  // one mask form per operation, in turn
        V mx = mk == 0 ? 0 : vec(mk == 1 ? tBYTE : tBOOL, std::vector<J>(in.m.begin(), in.m.end()));
        V s = runT("1", op, kx, vx, mx);
        for (const char *t : {"2", "8", "64"}) {
          // 64 threads are slow on a loaded machine: two inputs, no boolean mask
          if (t[0] == '6' && (mk == 2 || (c.range != 65537 && c.vt != tFLT))) continue;
          V p = runT(t, op, kx, vx, mx);
          std::string what = std::string(ops[op]) + " n " + std::to_string(c.n) + " keys " +
                             std::to_string(c.kk) + " values " + std::to_string(c.vt) +
                             " mask " + std::to_string(mk) + " threads " + t;
          cmp(p, s, what);
          if (p) mr(p);
        }
        if (s) mr(s);
        if (mx) mr(mx);
      }
    mr(kx), mr(vx);
  }
}

// Float sums over 262,144 rows or more with a key range of at most 32,768
// take the chunked path: the same for 2, 4 and 8 threads, near an exact sum;
// 262,143 rows and a range of 32,769 take the serial kernel.
TEST_F(Gagg, ChunkedFloatSums) {
  std::mt19937_64 g(7);
  struct {
    U n;
    J range;
  } cs[] = {{262143, 1000}, {262144, 32768}, {262144, 32769}, {300001, 1000}};
  for (auto &cc : cs)
      for (int op : {0, 4}) {
        U n = cc.n;
        J range = cc.range;
        std::vector<J> k(n);
        std::vector<F> v(n);
        for (U i = 0; i < n; i++) {
          k[i] = (J)(g() % (UJ)range);
          v[i] = std::ldexp((F)(J)(g() >> 11) - (F)(1ll << 52), -(int)(g() % 40));
          if (g() % 50 == 0) v[i] = NAN;
        }
        k[0] = 0, k[1] = range - 1;
        V kx = vec(tLONG, k), vx = vec(tFLT, {}, v);
        V m = vec(tBOOL, std::vector<J>(n, 1));
        V s = runT("1", op, kx, vx, 0), p2 = runT("2", op, kx, vx, 0);
        std::string what = std::string(ops[op]) + " n " + std::to_string(n) + " range " +
                           std::to_string(range);
        ASSERT_TRUE(s && p2) << what;
        EXPECT_TRUE(mtc_(PA(s)[0], PA(p2)[0]) && mtc_(PA(s)[2], PA(p2)[2])) << what;
        for (const char *t : {"4", "8"}) {
          V p = runT(t, op, kx, vx, 0);
          EXPECT_TRUE(p && !memcmp(P(PA(p)[1]), P(PA(p2)[1]), 8 * (UJ)nx(PA(p2)[1]))) << what << t;
          if (p) mr(p);
        }
        V pm = runT("4", op, kx, vx, m);  // a boolean mask of all ones
        EXPECT_TRUE(pm && mtc_(pm, p2)) << what;
        if (pm) mr(pm);
        bool chunked = n >= 262144 && range <= 32768;
        if (!chunked) {
          EXPECT_TRUE(mtc_(s, p2)) << what;
        }
        // exact sums per group, and the bound n * eps * sum |v|
        std::vector<long double> ex(range), ab(range);
        std::vector<J> nn(range);
        for (U i = 0; i < n; i++)
          if (!std::isnan(v[i])) ex[k[i]] += v[i], ab[k[i]] += std::fabs(v[i]), nn[k[i]]++;
        V gk = PA(p2)[0], ga = PA(p2)[1];
        for (U j = 0; j < nx(gk); j++) {
          J key = PL(gk)[j];
          if (!nn[key]) {  // only NaN values: sum 0, avg NaN
            EXPECT_TRUE(op == 0 ? PF(ga)[j] == 0 : std::isnan(PF(ga)[j])) << what;
            continue;
          }
          long double want = op == 0 ? ex[key] : ex[key] / nn[key];
          long double tol = (long double)n * 0x1p-52L * (op == 0 ? ab[key] : ab[key] / nn[key]);
          EXPECT_LE(std::fabs((long double)PF(ga)[j] - want), tol) << what << " key " << key;
        }
        mr(s), mr(p2), mr(kx), mr(vx), mr(m);
      }
}

// 16,777,216 NaN rows of one key: the NaN counts of the chunks would fill
// a 24-bit field; the group stays, with sum 0 and avg NaN.
TEST_F(Gagg, ManyNaNRowsKeepTheirGroup) {
  const U n = 1u << 24;
  V kx = an(n, tBYTE), vx = an(n, tFLT);
  memset(P(kx), 0, n);
  for (U i = 0; i < n; i++) PF(vx)[i] = NAN;
  for (const char *t : {"1", "4"})
    for (int op : {0, 4, 1}) {
      V r = runT(t, op, kx, vx, 0);
      ASSERT_TRUE(r && nx(r) == 3) << t << op;
      ASSERT_EQ(nx(PA(r)[0]), 1u) << t << " " << ops[op];
      if (op == 0) {
        EXPECT_EQ(PF(PA(r)[1])[0], 0.0);
      }
      if (op == 4) {
        EXPECT_TRUE(std::isnan(PF(PA(r)[1])[0]));
      }
      if (op == 1) {
        EXPECT_EQ(PL(PA(r)[1])[0], (J)n);
      }
      mr(r);
    }
  mr(kx), mr(vx);
}

// Bit-for-bit equality of two results: item types, counts and bytes.
void same3(V a, V b, const std::string &what) {
  ASSERT_TRUE(a && b) << what << " " << zkt::etext();
  ASSERT_TRUE(tp(a) == tLIST && tp(b) == tLIST && nx(a) == 3 && nx(b) == 3) << what;
  for (int i = 0; i < 3; i++) {
    V x = PA(a)[i], y = PA(b)[i];
    ASSERT_EQ(tp(x), tp(y)) << what << " item " << i;
    ASSERT_EQ(nx(x), nx(y)) << what << " item " << i;
    int t = tp(x);
    UJ w = t == tBYTE ? 1 : t == tSHORT ? 2 : t == tINT || t == tSYM ? 4 : 8;
    EXPECT_EQ(memcmp(P(x), P(y), w * nx(x)), 0) << what << " item " << i;
  }
}

// What encoding the keys to dense ids and aggregating the ids gives.
V viaIds(const char *threads, int op, V k, V v, V m) {
  EnvThreads e(threads);
  V u, ids;
  if (penc(k, par_thread_count(), &u, &ids)) return 0;
  V r = gaggT(args(op, ids, _r(v), m ? _r(m) : 0));
  if (r && nx(r) == 3) {
    V s = i1(u, _r(PA(r)[0]));
    mr(PA(r)[0]);
    PA(r)[0] = s;
  }
  mr(u);
  return r;
}

// Symbol keys from 65,536 rows are grouped in one pass that encodes and
// aggregates: equal to the serial kernel bit for bit, float sums from
// 262,144 rows aside, which equal encoding the keys to ids and taking the
// chunked path over those.  Both sides of the row thresholds and of the
// 32,768 distinct keys a chunked float sum may have; every operation and
// value type, masks, 2 and 8 threads; key sets with the id that marks an
// empty hash slot, 0 and ids spread over the 32-bit range.
TEST_F(Gagg, SymbolPassEqualsEncoding) {
  std::mt19937_64 g(59);
  struct {
    U n, nk;
  } cs[] = {{65535, 300}, {65536, 300}, {65536, 20000}, {262143, 1000},
            {262144, 1000}, {262144, 32768}, {262144, 32769}, {300001, 5000}};
  for (auto &cc : cs) {
    std::vector<J> pool;  // distinct ids: 0, the empty mark, spread and negative ones
    pool.push_back(0), pool.push_back((I)0x80808080);
    while (pool.size() < cc.nk) pool.push_back((I)(U)(g() >> 32) | 1);
    std::sort(pool.begin(), pool.end());
    pool.erase(std::unique(pool.begin(), pool.end()), pool.end());
    std::vector<J> k(cc.n);
    for (U i = 0; i < cc.n; i++) k[i] = pool[i < pool.size() ? i : g() % pool.size()];
    for (U i = 0; i + 1 < cc.n; i += 2) std::swap(k[i], k[(i * 7919) % cc.n]);
    for (int vt : {tFLT, tLONG, tBYTE, tINT}) {
      Input in = rin(g, cc.n, 0, vt);
      for (F &f : in.vf)  // sums that round, so that their order shows
        if (f == f && f != 0) f = std::ldexp((F)(J)(g() >> 11) - (F)(1ll << 52), -(int)(g() % 40));
      V kx = vec(tSYM, k), vx = vt == tFLT ? vec(tFLT, {}, in.vf) : vec(vt, in.vi);
      for (int op = 0; op < 7; op++) {
        if (vt != tFLT && vt != tLONG && op != (int)(cc.n % 7)) continue;  // narrow values: one operation
        bool fs = vt == tFLT && (op == 0 || op == 4);
        if (!fs && cc.nk > 20000) continue;  // the bound concerns float sums
        for (int mk = 0; mk < 3; mk++) {
          if (mk && (op + mk + (int)cc.nk) % 3 == 0) continue;
          V mx = mk == 0 ? 0 : vec(mk == 1 ? tBYTE : tBOOL, std::vector<J>(in.m.begin(), in.m.end()));
          bool chunked = fs && cc.n >= 262144 && pool.size() <= 32768;
          V want = chunked ? viaIds("4", op, kx, vx, mx) : runT("1", op, kx, vx, mx);
          for (const char *t : {"2", "8"}) {
            V p = runT(t, op, kx, vx, mx);
            same3(p, want,
                  std::string(ops[op]) + " n " + std::to_string(cc.n) + " keys " +
                      std::to_string(pool.size()) + " values " + std::to_string(vt) + " mask " +
                      std::to_string(mk) + " threads " + t);
            if (p) mr(p);
          }
          if (want) mr(want);
          if (mx) mr(mx);
        }
      }
      mr(kx), mr(vx);
    }
  }
}

// Symbol keys past 65,535 rows are re-encoded: symbols in the result, in
// first-row order, as the serial kernel gives them.
TEST_F(Gagg, SymbolKeysReencoded) {
  std::vector<J> k;
  for (U i = 0; i < 70000; i++) k.push_back(us(("s" + std::to_string((i * 7919) % 3001)).c_str()));
  V kx = vec(tSYM, k), vx = vec(tLONG, std::vector<J>(70000, 3));
  for (int op = 0; op < 7; op++) {
    V s = runT("1", op, kx, vx, 0), p = runT("8", op, kx, vx, 0);
    cmp(p, s, ops[op]);
    if (p) {
      EXPECT_EQ(tp(PA(p)[0]), tSYM);
      mr(p);
    }
    if (s) mr(s);
  }
  mr(kx), mr(vx);
}

}  // namespace
