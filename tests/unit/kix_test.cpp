// The key index answers one key's find as the scans do: for dicts and
// keyed tables over keys of every kind (symbols, integers of every width,
// floats with nulls, NaN and both zeros, times, chars, strings, two and
// three key columns), each probe's answer with indexes in use equals its
// answer with them off, after each step of a random run of updates at
// keys present and new, upserts, drops, copies held twice (by a second
// global and by the C host) and in-place changes of the keys themselves.
// The keys are made here and handed in through the C interface.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "capi/capi_int.h"
#include "core/sym.h"
#include "list/list.h"
#include "testutil.h"
#include "zelko_capi.h"

namespace zk {
namespace {

struct KeyIndex : zkt::Quiet {};

std::string k(const std::string &s) { return zkt::ks(evn(s.c_str(), nullptr, 0)); }

// A key kind: the type of its vector, or 0 for strings; values drawn from
// a pool of about n/2 distinct items so that keys repeat.
struct Kind {
  const char *name;
  int t;
};
const Kind kinds[] = {{"symbol", tSYM},   {"short", tSHORT}, {"int", tINT},         {"long", tLONG},
                      {"float", tFLT},    {"char", tCHR},    {"date", tDATE},       {"timestamp", tTSTAMP},
                      {"timespan", tTSPAN}, {"string", 0}};

// Item v of the pool as an item of type t: nulls and, for floats, NaN
// and both zeros among them.
J item(int t, J v, std::mt19937_64 &g) {
  if (v % 97 == 0) {
    switch (t) {
      case tSHORT: return INT16_MIN;
      case tINT: case tDATE: return NI;
      case tFLT: {
        UJ b = g() % 3 == 0 ? 0x8000000000000000ull : g() % 2 ? NF_BITS : 0xFFF8000000000001ull;
        return (J)b;
      }
      default: return NJ;
    }
  }
  switch (t) {
    case tSHORT: return (int16_t)(v * 37);
    case tFLT: {
      F f = (F)v * 0.5;
      J b;
      memcpy(&b, &f, 8);
      return b;
    }
    case tCHR: return (G)(v % 200);
    case tSYM: return (J)us(("k" + std::to_string(v)).c_str());
    default: return v * 1000003 - 5000;
  }
}

// A vector of n keys of kind kd (a list of strings for t 0).
V keys(const Kind &kd, U n, std::mt19937_64 &g) {
  if (!kd.t) {
    V r = an(n, tLIST);
    for (U i = 0; i < n; i++) PA(r)[i] = aCz(("s" + std::to_string(g() % (n / 2))).c_str());
    return r;
  }
  V r = an(n, kd.t);
  for (U i = 0; i < n; i++) {
    J v = item(kd.t, (J)(g() % (n / 2)), g);
    switch (Tw[kd.t]) {
      case 3: P<G>(r)[i] = (G)v; break;
      case 4: P<int16_t>(r)[i] = (int16_t)v; break;
      case 5: PI(r)[i] = (I)v; break;
      default: PL(r)[i] = v; break;
    }
  }
  return r;
}

// A key of kind kd that is in no pool (the pool's values stay below n).
V fresh(const Kind &kd, int s, std::mt19937_64 &g) {
  if (!kd.t) return aCz(("new" + std::to_string(s)).c_str());
  J v = item(kd.t, 100000 + s, g);
  switch (kd.t) {
    case tSYM: return as((I)v);
    case tSHORT: case tINT: return ai((I)v);
    case tLONG: return al(v);
    case tCHR: return ac((char)(v % 50 + 200));
    case tDATE: return imm(tDATEA, (U)(I)v);
    case tFLT: { V r = af(0); PL(r)[0] = v; return r; }
    default: { V r = an(1, kd.t + 22); hd(r)->type = (int8_t)(kd.t + 22); PL(r)[0] = v; return r; }
  }
}

// The answers of the lookups ls (each with %p for the probe global p) for
// every probe, indexes on or off.
std::string answers(const std::vector<std::string> &ls, const std::vector<V> &ps, bool on) {
  kxuse = on;
  std::string r;
  for (V p : ps) {
    zelko_set_global("p", p);
    for (const std::string &l : ls) r += k(l) + "|";
    r += "\n";
  }
  kxuse = true;
  return r;
}

// The lookups ls for every probe, made by the threads of a parallel each
// (eight of them, each probe many times over) or, with ea "'", by each;
// a worker's copy of K, changed, beside them.  The workers hold and
// release the indexed values at once: the last release of one, from any
// of them, must free it and its index whole, never a block already freed.
std::string inparallel(const std::vector<std::string> &ls, const std::vector<V> &ps, const char *ea = 0) {
  zkt::EnvThreads th("8");
  V l = an((U)ps.size(), tLIST);
  for (size_t i = 0; i < ps.size(); i++) PA(l)[i] = _r(ps[i]);
  zelko_set_global("P", l);
  mr(l);
  // each lookup trapped: a probe of another kind fails some, not the item
  std::string f = "{[p] (.[{t:K;t[x;`v]:-1;t x};,p;{x}]";
  for (const std::string &e : ls) f += ";.[{[p] " + e + "};,p;{x}]";
  f += ")}";
  return k(ea ? f + ea + "16#P" : "`pe (" + f + ";16#P)");
}

// Atoms to look up: items of v, int and long forms of an integer item,
// and values absent or of another kind.
std::vector<V> atoms(V v, std::mt19937_64 &g) {
  std::vector<V> r;
  U n = (U)_n(v);
  for (int j = 0; j < 10; j++) {
    V a = ii(v, (U)(g() % n));
    if (!a) continue;
    r.push_back(a);
    if (tp(a) == tINTA) r.push_back(al(ip(a)));
    if (tp(a) == tLONGA && PL(a)[0] == (I)PL(a)[0]) r.push_back(ai((I)PL(a)[0]));
  }
  r.push_back(al(123456789));
  r.push_back(ai(-7));
  r.push_back(af(0.0));
  r.push_back(af(-0.0));
  r.push_back(aCz("nope"));
  r.push_back(as(us("absent")));
  r.push_back(al(70000));
  return r;
}

void release(std::vector<V> &v) {
  for (V x : v) mr(x);
  v.clear();
}

// Steps of the random run on D (a dict), K (keyed by one column), K2 (by
// the keys and a long column), K3 (and a float column) and v (a vector of
// the keys alone); p is a key present (q one possibly new).
const char *const steps[] = {
    "D[q]:7",          "D[p]+:1",      "D,:(,q)!,9",          "K[q;`v]:3",         "K[p;`v]+:1",
    "K,:([k:,q]v:,5)", "H:K;K[q;`v]:4", "H:D;D[q]:8",          "D:1_D",             "K:1_K",
    "v[3]:q",          "v,:q",         "v:v,v 0",             "H:v;v[0]:q",        "K2[(q;7);`v]:1",
    "K2,:([k:,q;j:,8]v:,2)", "H:K2;K2[(q;9);`v]:1", "K3[(q;1001;2.5);`v]:1", "K:(-1_!K)!-1_. K",
    // keys that hold a range: upserts make it a vector (widened by a wide
    // key), in place or on a copy held twice
    "KR,:([k:,q;r:,#KR]v:,5)", "KR,:([k:,p;r:,7]v:,6)", "KR,:([k:,q;r:,5000000000+#KR]v:,1)",
    "H:KR;KR,:([k:,q;r:,3]v:,1)", "KR[(q;#KR);`v]:2", "R,:(,#R)!,3", "R,:(,70000+#R)!,1", "H:R;R,:(,2)!,9",
    "R[#R]:4",
};

}  // namespace

TEST_F(KeyIndex, EveryLookupAnswersAsTheScan) {
  if (!capi_booted) zelko_init(nullptr);
  zkt::KeepGlobals kg;
  std::mt19937_64 g(20261215);
  const std::vector<std::string> looks = {"D p",        "(!D)?p",     "K p",         "(!K)?p",      "K[p]`v",
                                          "v?p",        "K2[(p;1)]",  "(!K2)?(p;2)", "K3[(p;1001;1.5)]",
                                          "H p",        "KR[(p;3)]",  "(!KR)?(p;#KR)", "KR[(p;7)]`v",
                                          "R 5",        "R 70000",    "(!R)?3"};
  for (const Kind &kd : kinds) {
    SCOPED_TRACE(kd.name);
    U n = 700;
    V kv = keys(kd, n, g);
    zelko_set_global("kk", kv);
    // K2's second key column holds small integers, held as bytes, and
    // K3's integers of 16 bits: an upsert of a long key widens either.
    std::string init = k(
        "D:kk!!#kk;K:([k:kk]v:!#kk);v:kk;H:0;"
        "K2:([k:kk;j:(#kk)#!9]v:!#kk);K3:([k:kk;j:(#kk)#1000+!3;f:(#kk)#1.5 2.5]v:!#kk);"
        "KR:([k:kk;r:!#kk]v:!#kk);R:(!#kk)!!#kk");
    ASSERT_EQ(init.find('\''), std::string::npos) << init;
    // one lookup of a row stands the index of the key table of two columns
    k("(!K2)?(kk 0;0)");
    if (kd.t != tCHR) {
      V k2 = zelko_get_global("K2");
      EXPECT_GT(ixbytes(PA(k2)[0]), 0u) << kd.name << " K2 at its first lookup";
      zelko_release(k2);
    }
    for (int s = 0; s < 60; s++) {
      // p and q from the keys, now and then one absent.
      V cur = zelko_get_global("v");
      ASSERT_TRUE(cur);
      V p = ii(cur, (U)(g() % _n(cur)));
      V q = g() % 3 ? ii(cur, (U)(g() % _n(cur))) : fresh(kd, s, g);
      zelko_release(cur);
      zelko_set_global("p", p);
      zelko_set_global("q", q);
      mr(p), mr(q);
      const char *st = steps[g() % (sizeof steps / sizeof *steps)];
      // The C host holds K across the step now and then: its value must
      // not change, nor what it finds.
      zelko_value held = g() % 4 ? 0 : zelko_get_global("K");
      std::string before = held ? zkt::ks(_r(held)) : "";
      k(st);
      if (held) {
        EXPECT_EQ(zkt::ks(_r(held)), before) << st;
        zelko_release(held);
      }
      V lv = zelko_get_global("v");
      std::vector<V> ps = atoms(lv, g);
      zelko_release(lv);
      // The key just added, and the last keys of the dict and the table.
      ps.push_back(zelko_get_global("q"));
      for (const char *e : {"*-1#!D", "*-2#!D", "*-1#(!K)`k", "*-3#(!K)`k"})
        if (V a = evn(e, nullptr, 0)) ps.push_back(a);
      std::string on = answers(looks, ps, true), off = answers(looks, ps, false);
      EXPECT_EQ(on, off) << "after " << st;
      EXPECT_EQ(inparallel(looks, ps), inparallel(looks, ps, "'")) << "after " << st;
      release(ps);
      if (on != off) break;
    }
    // Lookups enough were made that the index stands (chars are searched
    // through the byte table and have none).
    V d = zelko_get_global("D");
    if (kd.t != tCHR) {
      EXPECT_GT(ixbytes(PA(d)[0]), 0u) << kd.name;
    }
    zelko_release(d);
    // and so do the keys that held a range, made a vector by the upserts,
    // and those of two and three columns
    for (const char *nm : {"KR", "R", "K2", "K3"}) {
      V r = zelko_get_global(nm);
      if (kd.t != tCHR || !strcmp(nm, "R")) {
        EXPECT_GT(ixbytes(PA(r)[0]), 0u) << kd.name << " " << nm;
      }
      zelko_release(r);
    }
    mr(kv);
  }
  k("D:K:K2:K3:KR:R:v:H:kk:p:q:P:0");
}

// Every route that writes a value in place, applied to an indexed value
// held once (a lambda's local, moved into the route): take and drop from
// either end, amends, joins, deletes, casts and arithmetic.  Each find
// after it answers as the scan, whether the route kept, changed or
// dropped the index.
TEST_F(KeyIndex, InPlaceWritersOnAValueHeldOnce) {
  if (!capi_booted) zelko_init(nullptr);
  zkt::KeepGlobals kg;
  // The dropped item's position is no answer after the drop.
  EXPECT_EQ(k("{[]a:2*!1000;do[5;a?3];-2_a}[]?1998"), "998");
  EXPECT_EQ(k("{[]a:2*!1000;do[5;a?3];-2_a}[]?1994"), "997");
  const char *makes[] = {"2*!1000", "`i$2*!1000", "0.5*!1000", "`$\"k\",'$!1000", "\"k\",'$!1000",
                         "1000#`a`b`c`d"};
  // a is the value (an item of it: a 5 and the like)
  const char *routes[] = {
      "-2_a", "2_a", "-1_a", "1_a", "998#a", "-998#a", "1200#a", "-1200#a", "a _ 3", "a _ 0", "a _ 999",
      "a[3]:a 5", "a[0 1]:a 7 8", "a[999]:a 0", "@[a;3;:;a 9]", "@[a;0 998;:;a 1 2]", ".[a;,3;:;a 9]",
      "a[!300]:a 900", "a,:a 1", "a,a 4 5", "a,:|a", "a,:2#a", "|a", "a@<a", "a@1+!998", "a+2", "-a",
      "a*3", "`long$a", "`float$a", "`int$a", "`$$a", "a:?a", "a[!4]:a 1", "a[4]+:0", "a[4]-:1",
      "a _:5", "a:0#a;a,:2*!1000", "a:a[!500]", "a:a 0+!1000"};
  // the route's value (a itself after a statement) searched by a lambda
  // it is handed to, so that the route is a's last read: a move
  auto last = [](const char *rt) { return std::string(rt) + (strchr(rt, ':') ? ";a" : ""); };
  std::string probes = "P::a 0 1 2 3 4 5 7 9 500 900 997 998 999;P,:a,2*1000+!3";
  for (const char *mk : makes)
    for (const char *rt : routes) {
      SCOPED_TRACE(std::string(mk) + " then " + rt);
      std::string f = "{({x?y}[x]'P;{x?y}[x]'x 0 1 500 990;x?x)}{[]a:" + std::string(mk) + ";" + probes +
                      ";do[6;{x?y}[a]'P];" + last(rt) + "}[]";
      kxuse = false;
      std::string off = k(f);
      kxuse = true;
      EXPECT_EQ(k(f), off);
    }
  // a dict and a keyed table of two columns held once
  const char *dicts[] = {"-2_d", "2_d", "d _ k 3", "d _ k 3 4 900", "d[k 5]:7", "d,:(,k 1)!,9", "d,:(k 0 1)!8 9",
                         "d _:k 999", "(1_k)!1_ . d", "1000#d"};
  for (const char *mk : {"`$\"k\",'$!1000", "2*!1000", "\"k\",'$!1000", "([]s:`$\"k\",'$!1000;t:!1000)"})
    for (const char *rt : dicts) {
      SCOPED_TRACE(std::string(mk) + " dict then " + rt);
      std::string f = "{({x y}[x]'P;{x?y}[!x]'P;x)}{[]k:" + std::string(mk) +
                      ";d:k!1000+!1000;P::k 0 1 2 3 4 5 500 998 999;do[6;{x y}[d]'P];" + rt +
                      (strchr(rt, ':') ? ";d" : "") + "}[]";
      kxuse = false;
      std::string off = k(f);
      kxuse = true;
      EXPECT_EQ(k(f), off);
    }
}

// The index of V (a dict's keys, or a key table's, or its one column;
// v itself otherwise): the bytes it holds.
UJ ixof(const char *g) {
  V v = zelko_get_global(g);
  if (!v) return 0;
  V x = tp(v) == tDICT ? PA(v)[0] : v;
  UJ b = ixbytes(x);
  if (!b && tp(x) == tTABLE && tp(PA(x)[1]) == tLIST && nx(PA(x)[1]) == 1) b = ixbytes(PA(PA(x)[1])[0]);
  zelko_release(v);
  return b;
}

namespace {

// Key kinds of the deletes' nets: the keys of n rows (a table of two or
// three columns for more), and a key absent from them.
struct DK {
  const char *name, *keys, *fresh;
};
const DK dks[] = {
    {"symbol", "`$\"k\",'$!n", "`zz"},
    {"long", "7*!n", "3"},
    {"int", "`i$7*!n", "3i"},
    {"float", "0.5*!n", "0.25"},
    {"date", "2000.01.01+!n", "1990.01.01"},
    {"timestamp", "2000.01.01D00:00:00+1000*!n", "2000.01.01D00:00:00.000000001"},
    {"string", "\"k\",'$!n", "\"zz\""},
    {"2 columns", "([]s:`$\"k\",'$!n;t:!n)", "(`zz;1)"},
    {"3 columns", "([]s:`$\"k\",'$!n;t:!n;u:0.5*!n)", "(`zz;1;0.5)"},
};

}  // namespace

// A batch of keys is found through the index of what it searches, a
// probe a key, and answers as the pass over the keys does: the first row
// of a key held twice, nulls, NaN and either zero, keys absent, probes of
// another width or kind, keys repeated in the batch, at counts each side
// of where a pass is taken instead.  Vectors, key tables of one column
// and of two, dicts; kk is made by keys() (its values repeat).
TEST_F(KeyIndex, BatchesAnswerAsTheScan) {
  if (!capi_booted) zelko_init(nullptr);
  zkt::KeepGlobals kg;
  std::mt19937_64 g(20261216);
  const std::vector<std::string> looks = {
      "x?u",      "D u",     "K[([]k:u)]", "(!K)?([]k:u)", "(!K)[`k]?u", "K2[([]k:u;j:(#u)#!7)]",
      "(!K2)?([]k:u;j:(#u)#!7)", "(!K2)?([]k:u;j:(#u)#3 5000000000)", "(!K2)?([]k:u;j:(#u)#0N 1)",
      "(!K2)?([]k:(*u)+!#u;j:(#u)#!7)"};
  // the absents: keys in no pool, values of another width or kind
  const char *odd[] = {"5000000000 -5000000000 0N", "0N 0Ni 70000", "0n -0.0 0.0 1e300", "`absent`",
                       "(\"nope\";\"\")", "2000.01.01 0Nd"};
  for (const Kind &kd : kinds) {
    SCOPED_TRACE(kd.name);
    U n = 4000;
    V kv = keys(kd, n, g);
    zelko_set_global("kk", kv);
    mr(kv);
    ASSERT_EQ(k("x:kk;D:kk!!#kk;K:([k:kk]v:!#kk);K2:([k:kk;j:(#kk)#!7]v:!#kk);0"), "0");
    // four batches of a few keys count as four searches: the index stands
    k("do[4;x?x 1 2 3;(!K)?([]k:kk 1 2);(!K2)?([]k:kk 1 2;j:1 2)]");
    if (kd.t != tCHR) {
      for (const char *gl : {"x", "K", "K2"}) EXPECT_GT(ixof(gl), 0u) << gl;
    }
    for (int s = 0; s < 40; s++) {
      UJ m = std::vector<UJ>{1, 2, 3, 7, 20, 50, 62, 300}[g() % 8];
      std::string mv = std::to_string(m);
      // drawn keys (repeats among them), now and then with odd values or
      // fresh keys among them
      std::string u = "u:x@" + mv + "?#x";
      int o = (int)(g() % 3);
      if (o == 1) u += ";u:" + mv + "#u,(" + odd[g() % (sizeof odd / sizeof *odd)] + ")";
      V f = fresh(kd, s, g);
      zelko_set_global("f", f);
      mr(f);
      if (o == 2) u += ";u:@[u;" + std::to_string(g() % m) + ";:;f]";
      if (k(u + ";0") != "0") continue;  // an odd value the keys' kind cannot hold
      std::string on, off;
      for (const std::string &l : looks) on += k(l) + "|";
      kxuse = false;
      for (const std::string &l : looks) off += k(l) + "|";
      kxuse = true;
      EXPECT_EQ(on, off) << k("u");
      if (on != off) break;
    }
  }
  k("x:D:K:K2:kk:u:f:0");
}

// Deletes of every form between lookups: by key (`_`, `_:`, through a
// lambda's local and a global), by a list or a table of keys (absent ones
// among them), by row.  After each the index is still there, never
// dropped to be built again, and every lookup answers as the scan; a
// delete of a table of keys leaves what deleting them one by one leaves.
TEST_F(KeyIndex, DeletesKeepTheIndex) {
  if (!capi_booted) zelko_init(nullptr);
  zkt::KeepGlobals kg;
  std::mt19937_64 g(20261216);

  const char *const steps[] = {
      "K:K _ p",       "K _:p",      "K:{x _ y}[K;p]",  "K:K _ q",       "D:D _ pd", "D _:pd",
      "D:D _ (pd;(!D) i+1;pd)",      "K:K _ J",         "K:{x _ y}/[E:K;J];E:E _ J;E~K",
      "v:v _ i",    "v:v _ 0",         "T:T _ i",       "K,:J!([]a:(#J)#7;b:(#J)#2.5)",
      "{K::K _ x}p", "{D::D _ x}pd",
  };
  // J, the table of keys, now and then with one more key or a key twice
  const char *more[] = {"", ";J,:(!K)@,i", ";J,:1#J"};
  for (const DK &dk : dks) {
    SCOPED_TRACE(dk.name);
    bool tk = dk.keys[0] == '(';
    // each its own keys: an index moves with the value a delete makes
    std::string init = k(std::string("n:900;kk:") + dk.keys + ";K:" + (tk ? "kk" : "([]k:kk)") +
                         "!([]a:!n;b:n#1.5);f:$[" + (tk ? "1" : "0") + ";*+kk;kk];D:(f@!n)!!n;v:f@!n;" +
                         "T:([]k:f@!n;w:!n);kk:f:0;q:" + dk.fresh);
    ASSERT_EQ(init.find('\''), std::string::npos) << init;
    // kv: keys of K at rows, atoms for one column, lists for more
    k(tk ? "kv:{+. +(!K) x}" : "kv:{((!K)`k) x}");
    auto look = [&] { return k("({x y}[K]'kv 0 1 5 100 600;{x?y}[!K]'kv 2 3 400;{x y}[D]'(!D) 0 7 300;"
                              "{x?y}[v]'v 0 1 2 600;{x?. x y}[T]'0 4 500;K q;D q;v?q)"); };
    for (int r = 0; r < 6; r++) look();  // every one indexed
    for (const char *gl : {"K", "D", "v", "T"}) ASSERT_GT(ixof(gl), 0u) << gl;
    for (int s = 0; s < 40; s++) {
      const char *st = steps[g() % (sizeof steps / sizeof *steps)];
      std::string i = std::to_string(g() % 500);
      k("i:" + i + ";pd:(!D) i;p:(!K) " + std::to_string(g() % 500) + ";q:" + dk.fresh + ";J:(!K) " +
        std::to_string(g() % 300) + "+0 5 9 200" + more[g() % 3]);
      k(tk ? "p:. p" : "p:*. p");  // a key of two or three columns as a list
      std::string r = k(st);
      ASSERT_EQ(r.find('\''), std::string::npos) << st << ": " << r;
      if (strstr(st, "~")) {
        EXPECT_EQ(r, "1") << st;
      }
      // the index still stands, straight after the delete
      for (const char *gl : {"K", "D", "v", "T"})
        if (strstr(st, gl)) {
          EXPECT_GT(ixof(gl), 0u) << st << " " << gl;
        }
      kxuse = false;
      std::string off = look();
      kxuse = true;
      EXPECT_EQ(look(), off) << "after " << st;
      if (HasFailure()) break;
    }
  }
  k("K:D:v:T:E:p:pd:q:i:J:n:kv:0");
}

// An index moves with the keys a statement appends to: after S:K, every
// route that adds a key to K (a join of a row or of rows, the upsert by
// insert, a new key written in place, by name or through amend) leaves
// the one index on K's keys, found at once with the new key, and none on
// S's, which answers as before (as the scan, and unchanged).  The index
// of a key table of one column lives on that column.
TEST_F(KeyIndex, AnAppendCarriesTheIndexAndASecondHolderKeepsItsOwn) {
  if (!capi_booted) zelko_init(nullptr);
  zkt::KeepGlobals kg;
  struct {
    const char *name, *make, *row, *row2, *q, *p;
  } ms[] = {
      {"one column", "([k:kk]v:0.5*!n)", "([k:,`new]v:,5.0)", "([k:,`new2]v:,6.0)", "`new", "((!K)`k)"},
      {"two columns", "([k:kk;j:0.25*!n]v:0.5*!n)", "([k:,`new;j:,7.0]v:,5.0)", "([k:,`new2;j:,8.0]v:,6.0)", "(`new;7.0)",
       "{+. +(!K) x}"},
      {"dict", "kk!0.5*!n", "(,`new)!,5.0", "(,`new2)!,6.0", "`new", "(!K)"},
      // a key column that is a range, made a vector by the first join
      {"range column", "([k:!n;j:n#`a]v:0.5*!n)", "([k:,5000;j:,`b]v:,5.0)", "([k:,5001;j:,`b]v:,6.0)", "(5000;`b)",
       "{+. +(!K) x}"},
  };
  // R: a new key's row as a keyed table (a dict), q its key, R2 another's
  const char *const routes[] = {
      "K,:R", "K:K,R", "K:insert[K;R]", "K,:R,R2", "K:{x,y}[K;R]", "K[q]:R q",
      "@[`K;q;:;R q]", "K[q;`v]:5.0", ".[`K;(q;`v);:;5.0]",
  };
  k("insert:`ins 0");
  for (const auto &m : ms)
    for (const char *rt : routes) {
      bool d = !strcmp(m.name, "dict");
      // a plain dict has no columns to name, nor an insert, and joins
      // several keys through the amend, which builds new keys
      if (d && (strstr(rt, "insert") || strstr(rt, "`v") || strstr(rt, "R2"))) continue;
      // the insert of a row onto keys of a range copies them, as before
      if (!strcmp(m.name, "range column") && strstr(rt, "insert")) continue;
      SCOPED_TRACE(std::string(m.name) + ": " + rt);
      // R2: a second new key, so that a join of two rows runs the batch route
      std::string init = k(std::string("n:1000;kk:`$\"k\",'$!n;K:") + m.make + ";R:" + m.row + ";R2:" + m.row2 +
                           ";q:" + m.q + ";P:" + m.p + " 0 1 500 999;0");
      ASSERT_EQ(init, "0");
      std::string look = "{x y}[K]'P";
      for (int r = 0; r < 6; r++) k(look);
      UJ b0 = ixof("K");
      ASSERT_GT(b0, 0u);
      ASSERT_EQ(k("S:K;0"), "0");
      std::string before = k("S");
      std::string r = k(std::string(rt) + ";0");
      ASSERT_EQ(r, "0") << r;
      // the keys appended to carry a copy of the index; S keeps its own,
      // counted in its memory (a local copy grown and dropped must not
      // take a global's index with it)
      EXPECT_EQ(ixof("S"), b0);
      EXPECT_GT(ixof("K"), 0u);
      EXPECT_EQ(k("S"), before);
      // K finds its old keys and the new one straight from the index it
      // carries; S answers as the scan, and builds its own only when
      // searched enough
      std::string ks = "({x y}[K]'P;K q;(!K)?q;{x?y}[!S]'P;{x y}[S]'P)";
      kxuse = false;
      std::string off = k(ks);
      kxuse = true;
      EXPECT_EQ(k(ks), off);
      EXPECT_EQ(off.find('\''), std::string::npos) << off;
      EXPECT_GT(ixof("K"), 0u);
    }
  k("K:S:R:R2:P:q:kk:n:insert:0");
}

// A mapped column (`rcol of a file `wcol wrote) shares the file's pages:
// after another process writes the file in place, find answers from the
// new bytes, however often it was searched before (an index of the old
// bytes would answer from them).
TEST_F(KeyIndex, MappedColumnFindsTheNewBytes) {
  if (!capi_booted) zelko_init(nullptr);
  zkt::KeepGlobals kg;
  zkt::Scratch t("kixmap");
  ASSERT_FALSE(t.d.empty());
  struct {
    const char *make;
    int w;
  } cs[] = {{"5000000000+2*!1000", 8}, {"`i$100000+2*!1000", 4}, {"2000.01.01D00:00:00+2*!1000", 8}};
  for (const auto &c : cs) {
    SCOPED_TRACE(c.make);
    std::string f = t.f("c");
    ASSERT_EQ(k("`wcol (\"" + f + "\";" + c.make + ";-1;0)"), "\"" + f + "\"");
    struct stat sb;
    ASSERT_EQ(stat(f.c_str(), &sb), 0);
    ASSERT_EQ(sb.st_size, 4096 + 1000 * c.w);  // the items at their width, mapped
    ASSERT_EQ(k("m:`rcol \"" + f + "\";do[12;{x?y}[m]'m 2 3 700];m?m 2"), "2");
    ASSERT_EQ(k("a:m 2;b:m 1;a"), k(std::string("(") + c.make + ") 2"));
    // item 2 becomes item 1's value, and item 3 one no item held, by a
    // child writing through a descriptor of its own
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (!pid) {
      int fd = open(f.c_str(), O_RDWR);
      J v1 = 0, v3 = 777777;
      bool ok = fd >= 0 && pread(fd, &v1, c.w, 4096 + c.w) == c.w && pwrite(fd, &v1, c.w, 4096 + 2 * c.w) == c.w &&
                pwrite(fd, &v3, c.w, 4096 + 3 * c.w) == c.w;
      _exit(ok ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_EQ(st, 0);
    // a (the old item 2) is gone, b (item 1) found first at 1, and the new
    // value at 3
    EXPECT_EQ(k("(m?a;m?b;m?m 3;{x?y}[m]'(a;b;m 3);m 2 3)"), k("(1000;1;3;1000 1 3;(b;m 3))"));
    EXPECT_EQ(ixof("m"), 0u);
    k("m:a:b:0");
  }
}

// No index is built inside a parallel-each job: its threads search values
// shared with the others (globals, each searched many times by every
// thread) and values of their own, and after the job none of them holds
// an index; a value indexed before the job still does, and answers.
TEST_F(KeyIndex, NoIndexIsBuiltInAJob) {
  if (!capi_booted) zelko_init(nullptr);
  zkt::KeepGlobals kg;
  zkt::EnvThreads th("8");
  ASSERT_EQ(k("G:2*!5000;H:`$\"k\",'$!5000;I:2*!5000;do[6;I?4];D:H!!5000;0"), "0");
  ASSERT_GT(ixof("I"), 0u);
  ASSERT_EQ(ixof("G"), 0u);
  std::string r = k(
      "R:`pe ({[i] o:i+2*!1000;do[12;G?2*i;G?2*i+!3;H?H i;I?4;D H i;o?i+4];(o;o?i+4;G?2*i;I?6;D H 7)};!48);"
      "(?R[;1];?R[;2]-!48;?R[;3];?R[;4])");
  EXPECT_EQ(r, "(,2;,0;,3;,7)");
  for (const char *gl : {"G", "H", "D"}) {
    EXPECT_EQ(ixof(gl), 0u) << gl;
  }
  EXPECT_GT(ixof("I"), 0u);
  V rv = zelko_get_global("R");
  ASSERT_TRUE(rv);
  for (U j = 0; j < nx(rv); j++) EXPECT_EQ(ixbytes(PA(PA(rv)[j])[0]), 0u) << j;
  zelko_release(rv);
  k("G:H:I:D:R:0");
}

// Values indexed on the calling thread reach the threads of a parallel
// each through the memo cache, one to an item, which drops the cache's
// reference: the item then holds its value alone but for the index, takes
// it over (the index goes first) and adds a key in place, while the other
// threads do the same to theirs.  Its lookups before and after answer as
// each's do, and the last release of every value and index, on whichever
// thread, frees them whole (the sanitized builds read no freed block).
TEST_F(KeyIndex, WorkersTakeOverWhatTheyHoldAlone) {
  if (!capi_booted) zelko_init(nullptr);
  zkt::KeepGlobals kg;
  zkt::EnvThreads th("8");
  // a dict, keyed tables of two columns and of strings, a vector: each
  // built apart, so that each is held once, and searched until indexed
  // (a column of small integers, held as bytes, is never indexed)
  std::string mk =
      "mkx:{[i] n:300;s:`$\"k\",/:$i+!n;d:(`$\"k\",/:$i+!n)!!n;K:([k:`$\"k\",/:$i+!n;j:n#1000*!3]v:!n);"
      "K1:([k:\"s\",/:$i+!n]v:!n);do[4;{x y}[d]'s;{x?y}[!K]'+. +!K;{x@,y}[K1]'!K1`k;{x?y}[s]'s];(d;K;s;K1)}";
  ASSERT_EQ(k(mk), "::");
  // the item's value taken from the cache, the cache's reference dropped,
  // then read, a key added to each in place, and read again
  std::string tk =
      "tk:{[i] r:`qmc (12i;,i);`qmc (12i;,i;0);v:*r;r:0;d:v 0;K:v 1;s:v 2;K1:v 3;v:0;"
      "a:(d s 7;K[(s 9;0)];s?s 11;(!K1)?,\"s\",$i+12);"
      "d[`new]:1;K[(`new;1)]:(,`v)!,5;s,:`new;K1[,\"new\"]:(,`v)!,6;"
      "(a;d `new;d s 7;K[(`new;1)];K[(s 9;0)];s?`new;s?s 11;(!K)?(`new;1);(!K1)?,\"new\";(!K1)?,\"s\",$i+12)}";
  ASSERT_EQ(k(tk), "::");
  auto fill = [&] {
    k("{`qmc (12i;,x;mkx x)}'!48");
    V e = evn("*`qmc (12i;,0)", nullptr, 0);
    ASSERT_TRUE(e);
    V d = PA(e)[0], kt = PA(PA(e)[1])[0], kc = PA(PA(PA(PA(e)[3])[0])[1])[0];
    EXPECT_GT(ixbytes(PA(d)[0]), 0u);
    EXPECT_GT(ixbytes(kt), 0u);
    EXPECT_GT(ixbytes(PA(e)[2]), 0u);
    EXPECT_GT(ixbytes(kc), 0u);
    mr(e);  // held here, the item would copy instead
  };
  fill();
  std::string par = k("`pe (tk;!48)");
  fill();
  std::string ser = k("tk'!48");
  EXPECT_EQ(par, ser);
  std::string one = "((7;(,`v)!,9;11;12);1;7;(,`v)!,5;(,`v)!,9;300;11;300;300;12)";
  EXPECT_NE(ser.find(one), std::string::npos) << ser.substr(0, 300);
  k("{`qmc (12i;,x;0)}'!48;mkx:tk:0");
}


// A long random run of deletes of every form (by key, by a list or a
// table of keys with absent and repeated ones among them, by row, in
// place and through a lambda's global, of every key) between finds,
// lookups by one key and by batches, upserts, joins, amends, takes and
// drops from either end, sorts and casts, across the index's build count
// and the count at which kept deletes are folded in.  The values are held
// once, twice (another global, a list, a dict), by a snapshot serialised
// before and decoded after, and by a parallel each: every answer equals
// the scan's, and what a holder saw never changes.
TEST_F(KeyIndex, RandomRunOfDeletesAnswersAsTheScan) {
  if (!capi_booted) zelko_init(nullptr);
  zkt::KeepGlobals kg;
  std::mt19937_64 g(20261217);

  // p a key present, q one absent, J a table of keys (absent, repeated
  // ones now and then), L its list, i a row, pd a dict's key, m a count
  const char *const steps[] = {
      "K:K _ p", "K _:p", "K:{x _ y}[K;p]", "K:K _ q", "{K::K _ x}p", "K:K _ J", "K _:J", "{K::K _ x}J",
      "E:K _ !K;(#E)+0", "K:K _ 0#J", "D:D _ pd", "D _:pd", "D:D _ (pd;(!D) i;pd)", "{D::D _ x}pd",
      "D:D _ q", "v:v _ i", "v _:i", "v:v _ 0", "v:v _ -1+#v", "T:T _ i",
      "K,:J!([]a:(#J)#7;b:(#J)#2.5)", "K[p;`a]:5", "K,:(1#!K)!([]a:,1;b:,0.5)",
      "D[q]:7", "D,:(,pd)!,9", "v,:v i", "v,:q", "v[i]:v 0", "T,:([]k:,v i;w:,-1)",
      "K:m_K", "K:(-m)_K", "K:(#K)#K", "D:m_D", "D:(-m)_D", "v:m_v", "v:(-m)_v", "T:m_T",
      "K:((!K)g)!(. K)g:<!K", "K:((!K)g)!(. K)g:>!K", "v:v@<v", "D:(!D)[g]!(. D)g:>!D",
      "H:K", "H2:D", "S:K;Sx:-8!K", "Z:(K;D;v)", "W:`k`d!(K;D)", "H:H2:0;S:K;Z:W:0",
      "r:`pe ({x _ y}[K];1#J)", "r:`pe ({K[x]};J)",
  };
  const char *more[] = {"", ";J,:(!K)@,i", ";J,:1#J", ";J,:J"};
  for (const DK &dk : dks) {
    SCOPED_TRACE(dk.name);
    bool tk = dk.keys[0] == '(';
    for (int n : {700, 2000}) {
      std::string init = k("n:" + std::to_string(n) + ";kk:" + dk.keys + ";K:" + (tk ? "kk" : "([]k:kk)") +
                           "!([]a:!n;b:n#1.5);f:$[" + (tk ? "1" : "0") + ";*+kk;kk];D:(f@!n)!!n;" +
                           "v:f@(!n),!100;T:([]k:f@!n;w:!n);kk:f:0;q:" + dk.fresh +
                           ";H:H2:0;S:K;Sx:-8!K;Z:0;W:0;r:0");
      ASSERT_EQ(init.find('\''), std::string::npos) << init;
      k(tk ? "kv:{+. +(!K) x}" : "kv:{((!K)`k) x}");
      auto idx = [&](const char *gl, int c) {
        std::string r;
        UJ m = (UJ)atoll(k(std::string("#") + gl).c_str());
        for (int j = 0; j < c; j++) r += (j ? " " : "") + std::to_string(m ? g() % m : 0);
        return c == 1 ? "," + r : r;
      };
      auto look = [&](const std::string &ki, const std::string &di, const std::string &vi, const std::string &ti) {
        return k("Q:(kv " + ki + "),,q;JJ:(!K)" + ki + ";(" +
                 "{x y}[K]'Q;{x?y}[!K]'Q;K[JJ];(!K)?JJ;{x y}[D]'((!D) " + di + "),q;(!D)?(!D)" + di +
                 ";{x?y}[v]'v " + vi + ";v?v " + vi + ";{x?. x y}[T]'" + ti + ";K q;D q;v?q;" +
                 "$[0~H;0;{x y}[H]'JJ];$[0~H2;0;{x y}[H2]'(!D)" + di + "];{x y}[S]'Q;S~-9!Sx;" +
                 "$[0~Z;0;{x?y}[!Z 0]'Q];$[0~W;0;{x y}[W`d]'(!D) " + di + "])");
      };
      for (int r = 0; r < 5; r++) look(idx("K", 6), idx("D", 4), idx("v", 4), idx("T", 3));
      for (int s = 0; s < 400; s++) {
        // mixed phases, then phases of deletes alone (of K, then of D and
        // v) long enough that the kept deletes are folded in
        int ph = s / 80;
        U ns = sizeof steps / sizeof *steps, kdel[] = {0, 1, 2, 3, 4, 5, 6, 7, 9};  // K's, but of every key
        const char *st = steps[ph % 4 == 1 ? kdel[g() % 9] : ph % 4 == 3 ? 10 + g() % 11 : g() % ns];
        k("i:" + idx("v", 1) + ";pd:(!D) " + idx("D", 1) + ";p:(!K) " + idx("K", 1) + ";i:*i;pd:*pd;p:*p;q:" + dk.fresh + ";J:(!K) (-1+#K)&" + idx("K", 1 + (int)(g() % 12)) +
          more[g() % 4] + ";L:$[" + (tk ? "1" : "0") + ";+. +J;J`k];m:" + std::to_string(g() % 4));
        k(tk ? "p:. p" : "p:*. p");
        // K's deletes wait while it is small (an emptied K is another case)
        if (strchr(st, '_') && strchr(st, 'K') && atoi(k("#K").c_str()) < 40) st = "K,:J!([]a:(#J)#7;b:(#J)#2.5)";
        std::string r = k(st);
        ASSERT_EQ(r.find('\''), std::string::npos) << st << ": " << r << " step " << s << " #K " << k("#K") << " " << k("-3#!K");
        std::string ki = idx("K", 6), di = idx("D", 4), vi = idx("v", 4), ti = idx("T", 3);
        kxuse = false;
        std::string off = look(ki, di, vi, ti);
        kxuse = true;
        std::string on = look(ki, di, vi, ti);
        EXPECT_EQ(on, off) << "step " << s << " after " << st;
        if (HasFailure()) break;
        // rebuild now and then, so that indexes stand again
        if (s % 7 == 0)
          for (int r = 0; r < 4; r++) look(ki, di, vi, ti);
      }
      if (HasFailure()) break;
    }
  }
  k("K:D:v:T:H:H2:S:Sx:Z:W:r:p:pd:q:i:J:L:JJ:Q:n:m:g:kv:0");
}

}  // namespace zk
