// ipc.cpp: the message codec: a value becomes an 8-byte header and one
// self-describing encoded value (qser, qenc, qencv), and back (qdes, qdec);
// compressed messages from a peer are expanded by qunz; where an encoded
// value ends, without decoding it, is found by qskm (in memory) and qwalk
// (a log file's values).  Integer widths
// travel as 64-bit items and come back at the narrowest width.
//
// The writer grows one char vector by doubling (aa), so a payload is
// copied once; the reader keeps the first failure it meets in its state.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/diag.h"
#include "core/err.h"
#include "core/sym.h"
#include "eval/parse.h"
#include "io/io.h"
#include "list/list.h"
#include "order/order.h"

namespace zk {

UJ qlim = 0xFFFFFFFFull;

// ---- the growable buffer ----
void qw0(Qw &w, U cap) {
  w.b = an(cap, tCHR);
  w.n = 0;
  w.st = 0;
}

void qput(Qw &w, const void *s, UJ n) {
  if (w.st) return;
  UJ e = w.n + n;
  if (e > qlim) {
    w.st = 3;
    return;
  }
  UJ c = nx(w.b);
  if (e > c) {
    while (c < e) c *= 2;
    if (c > 0xFFFFFFFFull) c = 0xFFFFFFFFull;
    w.b = aa((U)c, w.b);
  }
  memcpy(P(w.b) + w.n, s, n);
  w.n = e;
}

// Room for n more bytes, written by the caller at the returned address.
G *qroom(Qw &w, UJ n) {
  UJ o = w.n;
  if (w.st) return 0;
  UJ e = o + n, c = nx(w.b);
  if (e > qlim) return w.st = 3, (G *)0;
  if (e > c) {
    while (c < e) c *= 2;
    if (c > 0xFFFFFFFFull) c = 0xFFFFFFFFull;
    w.b = aa((U)c, w.b);
  }
  w.n = e;
  return P(w.b) + o;
}

// A guess at the encoded size of x from its fixed-width vectors, two
// levels down (the columns of a table), so that a large table's buffer is
// allocated once rather than doubled through every column.  wire: integer
// items travel as 8 bytes.
UJ qhint(V x, bool wire, int d) {
  if (!heap(x)) return 8;
  int t = tp(x);
  U n = nx(x);
  if (t == tLIST || t == tTABLE || t == tDICT) {
    UJ s = 16;
    if (d < 2)
      for (U i = 0; i < n; i++) s += qhint(PA(x)[i], wire, d + 1);
    return s;
  }
  if (t >= tBOOL && t <= tTSPAN && t != tSYM)
    return 16 + (wire && t <= tLONG ? (UJ)n * (t == tBOOL ? 1 : 8) : dbytes(n, t));
  return 16;
}

V qwend(Qw &w) {
  if (w.st) {
    mr(w.b);
    return w.st == 5 ? es0() : w.st == 4 ? el0() : w.st == 3 ? ez0() : w.st == 2 ? et0() : eo0();
  }
  hd(w.b)->count = (U)w.n;
  return w.b;
}

// A table (x) of as many columns as names, all of one count, or a dict of
// as many keys as values: the readers refuse anything else, and a writer
// that trusted the first column's count for the rest would read past the
// end of a shorter one.  One compare a column, none a cell.
bool qshp(V x) {
  V a = PA(x)[0], b = PA(x)[1];
  if (tp(x) == tDICT) return _n(a) == _n(b);
  return qtab(a, b);
}

// The columns' type is checked before their count is read: a decoded
// message can hold an atom there, which has no count to read.
bool qtab(V names, V cols) {
  return tp(names) == tSYM && tp(cols) == tLIST && nx(names) == nx(cols) && tfit(cols);
}

namespace {

ZK_INLINE void pb(Qw &w, G c) { qput(w, &c, 1); }
ZK_INLINE void p4(Qw &w, U v) { qput(w, &v, 4); }
ZK_INLINE void p8(Qw &w, UJ v) { qput(w, &v, 8); }

constexpr UJ QNAN = 0xFFF8000000000000ull;
ZK_INLINE UJ fbits(F d) {
  UJ b;
  memcpy(&b, &d, 8);
  return d != d ? QNAN : b;
}

// Wire vector type of engine vector types 8..17.
constexpr int8_t wv[18] = {0, 0, 0, 1, 7, 7, 7, 7, 9, 10, 11, 14, 19, 12, 17, 18, 13, 16};
// Engine vector type of wire vector types 0..19 (0: none; integers 7).
constexpr int8_t wev[20] = {tLIST, tBOOL, 0, 0, tLONG, tLONG, tLONG, tLONG, tFLT, tFLT,
                           tCHR,  tSYM,  tTSTAMP, tMONTH, tDATE, tTSTAMP, tTSPAN, tMINUTE,
                           tSECOND, tTIME};
// Item bytes on the wire of types 0..19, and the payload bytes of the
// atom of type -t (0: none by that type).
constexpr G ww[20] = {0, 1, 0, 0, 1, 2, 4, 8, 4, 8, 1, 0, 8, 4, 4, 8, 8, 4, 4, 4};

// Items widened to 8 bytes; the buffer is not aligned, so stores go
// through memcpy.
template <class T> void sxw(G *o, const T *s, U n) {
  for (U i = 0; i < n; i++) {
    J v = s[i];
    memcpy(o + (UJ)i * 8, &v, 8);
  }
}

void sxt(Qw &w, V x, int t, U n) {
  G *o = qroom(w, (UJ)n * 8);
  if (!o) return;
  switch (t) {
    case tBYTE: return sxw(o, P<int8_t>(x), n);
    case tSHORT: return sxw(o, P<int16_t>(x), n);
    case tINT: return sxw(o, PI(x), n);
    default: memcpy(o, P(x), (UJ)n * 8);
  }
}

}  // namespace

void qencv(Qw &w, V x, int d) {
  int t = tp(x);
  U n = nx(x);
  if (t == tRANGE) {
    V v = gZ(_r(x));
    if (!v) return void(w.st = 1);
    qencv(w, v, d);
    return mr(v);
  }
  G a = hd(x)->attr;
  G h[6] = {(G)(t == tLIST ? 0 : wv[t]), a};
  memcpy(h + 2, &n, 4);
  qput(w, h, 6);
  switch (t) {
    case tLIST:
      for (U i = 0; i < n && !w.st; i++) qenc(w, PA(x)[i], d + 1);
      return;
    case tBOOL: {
      G *o = qroom(w, n);
      if (o)
        for (U i = 0; i < n; i++) o[i] = (P(x)[i >> 3] >> (i & 7)) & 1;
      return;
    }
    case tBYTE: case tSHORT: case tINT: case tLONG: return sxt(w, x, t, n);
    case tFLT: {
      G *o = qroom(w, (UJ)n * 8);
      if (o)
        for (U i = 0; i < n; i++) {
          UJ b = fbits(PF(x)[i]);
          memcpy(o + (UJ)i * 8, &b, 8);
        }
      return;
    }
    case tSYM:
      for (U i = 0; i < n; i++) {
        const char *s = su(PI(x)[i]);
        qput(w, s, strlen(s) + 1);
      }
      return;
    default: return qput(w, P(x), dbytes(n, t));
  }
}

void qenc(Qw &w, V x, int d) {
  if (w.st) return;
  if (d > 256) return void(w.st = 2);
  if (stklow()) return void(w.st = 5);
  int t = tp(x);
  if (x == GNULL) return qput(w, "\x65\0", 2);
  if (t < tTABLE) return qencv(w, x, d);
  if (t <= tDICT && !qshp(x)) return void(w.st = 4);
  switch (t) {
    case tINTA: pb(w, (G)-7); return p8(w, (UJ)(J)ip(x));
    case tLONGA: pb(w, (G)-7); return p8(w, (UJ)PL(x)[0]);
    case tFLTA: pb(w, (G)-9); return p8(w, fbits(PF(x)[0]));
    case tCHRA: pb(w, (G)-10); return pb(w, (G)x);
    case tSYMA: {
      const char *s = su(ip(x));
      pb(w, (G)-11);
      return qput(w, s, strlen(s) + 1);
    }
    case tDICT:
      pb(w, hd(x)->attr == 1 ? 127 : 99);
      qenc(w, PA(x)[0], d + 1);
      return qenc(w, PA(x)[1], d + 1);
    case tTABLE:
      qput(w, "\x62\0\x63", 3);
      qenc(w, PA(x)[0], d + 1);
      return qenc(w, PA(x)[1], d + 1);
    case tLAMBDA: {
      V s = kst(_r(x));
      if (!s || tp(s) != tCHR) {
        if (s) mr(s);
        eclr();
        return void(w.st = 1);
      }
      qput(w, "\x64\0", 2);
      qencv(w, s, d);
      return mr(s);
    }
    case tTSTAMPA: case tTSPANA: pb(w, (G)-wv[t - 22]); return p8(w, (UJ)PL(x)[0]);
    case tDATEA: case tTIMEA: case tMINUTEA: case tSECONDA: case tMONTHA:
      pb(w, (G)-wv[t - 22]);
      return p4(w, (U)x);
  }
  w.st = 2;
}

V qser(V x, int type) {
  Qw w;
  UJ h = qhint(x, true, 0) + 8;
  qw0(w, h < 256 ? 256 : h > qlim ? (U)qlim : (U)h);
  G hb[8] = {1, (G)type, 0, 0, 0, 0, 0, 0};
  qput(w, hb, 8);
  qenc(w, x, 0);
  if (!w.st) {
    U n = (U)w.n;
    memcpy(P(w.b) + 4, &n, 4);
  }
  return qwend(w);
}

// ---- decoding ----
namespace {

ZK_INLINE bool need(Qr &r, UJ k) {
  if (r.n - r.i >= k) return true;
  if (!r.st) r.st = 1;
  return false;
}
ZK_INLINE V bad(Qr &r, int s) {
  if (!r.st) r.st = s;
  return 0;
}
template <class T> ZK_INLINE T rd(Qr &r) {
  T v;
  memcpy(&v, r.b + r.i, sizeof v);
  r.i += sizeof v;
  return v;
}

// Days since 2000.01.01 to nanoseconds, rounded half away from zero; NaN
// is the null; infinities and values past the 64-bit range fail.
bool dayns(F d, J *o) {
  if (d != d) return *o = NJ, true;
  F v = d * 86400000000000.0;
  if (!(std::fabs(v) < 9223372036854775808.0)) return false;
  *o = (J)std::round(v);
  return true;
}

// The columns of a table, or the keys and values of a dict: lists or
// vectors (tables as keys and values too, when tbl) of one count.
bool shaped(V a, V b, bool tbl) {
  int ta = tp(a), tb = tp(b);
  if (ta < 1 || ta > (tbl ? 18 : 17) || tb < 1 || tb > (tbl ? 18 : 17)) return false;
  return _n(a) == _n(b);
}

// Bytes, shorts and ints on the wire are longs to the language, stored at
// the narrowest width their items need, as a long vector squeezes.  Read
// straight to that width: widened to longs first, a message's bytes would
// take eight times their size on the way.
ZK_INLINE J wnul(uint8_t v) { return v; }
ZK_INLINE J wnul(int16_t v) { return v == INT16_MIN ? NJ : v; }
ZK_INLINE J wnul(I v) { return v == NI ? NJ : v; }
template <class S> ZK_INLINE J wat(const G *s, U i) {
  S v;
  memcpy(&v, s + sizeof(S) * (UJ)i, sizeof v);
  return wnul(v);
}
template <class S, class D> void wcp(D *d, const G *s, U n) {
  for (U i = 0; i < n; i++) d[i] = (D)wat<S>(s, i);
}
template <class S> V wintz(const G *s, U n) {
  UJ m = 0;
  for (U i = 0; i < n; i++) {
    J v = wat<S>(s, i);
    m |= (UJ)(v ^ (v >> 63));
  }
  int t = tZ((J)m);
  V x = dan(n, t);
  if (!x) return 0;
  // At the wire's own width there is no null (one needs a long) and every
  // item keeps its bytes.
  if ((1u << Tw[t]) == 8 * sizeof(S)) return memcpy(P(x), s, (UJ)n * sizeof(S)), x;
  switch (Tw[t]) {
    case 3: wcp<S>(P<int8_t>(x), s, n); break;
    case 4: wcp<S>(P<int16_t>(x), s, n); break;
    case 5: wcp<S>(PI(x), s, n); break;
    default: wcp<S>(PL(x), s, n);
  }
  return x;
}
V wints(const G *s, int wt, U n) {
  return wt == 4 ? wintz<uint8_t>(s, n) : wt == 5 ? wintz<int16_t>(s, n) : wintz<I>(s, n);
}

V dvec(Qr &r, int wt, int d) {
  if (!need(r, 5)) return 0;
  G a = r.b[r.i++];
  U n = rd<U>(r);
  if ((I)n < 0 || n > r.n - r.i) return bad(r, 1);
  // A list's items and a symbol vector's names are had as they decode:
  // the count only claims them (each takes a byte at least, and 8 or 4
  // in memory).
  if (wt == 0) {
    if (!n) return aA0(0);
    V l = dfirst(n, tLIST);
    for (U i = 0; i < n; i++) {
      if (!(l = droom(l, i, n))) return r.st = 6, (V)0;
      V v = qdec(r, d + 1);
      if (!v) {
        hd(l)->count = i;
        mr(l);
        return 0;
      }
      PA(l)[i] = v;
    }
    hd(l)->count = n;
    return l;
  }
  int t = wev[wt];
  V x;
  if (wt == 11) {
    x = dfirst(n, tSYM);
    for (U i = 0; i < n; i++) {
      if (!(x = droom(x, i, n))) return r.st = 6, (V)0;
      I s;
      if (!qrs(r, &s)) {
        hd(x)->count = i;
        return mr(x), (V)0;
      }
      PI(x)[i] = s;
    }
    hd(x)->count = n;
  } else {
    if (!need(r, (UJ)n * ww[wt])) return 0;
    const G *s = r.b + r.i;
    r.i += (UJ)n * ww[wt];
    x = wt >= 4 && wt <= 6 ? wints(s, wt, n) : dan(n, t);
    if (!x) return r.st = 6, (V)0;
    switch (wt) {
      case 1:
        // Kernels count whole words: the last one's bits past the count stay clear.
        memset(P(x), 0, ((UJ)n + 63) / 64 * 8);
        for (U i = 0; i < n; i++) P(x)[i >> 3] |= (G)((s[i] != 0) << (i & 7));
        break;
      case 4: case 5: case 6: break;
      case 8:
        for (U i = 0; i < n; i++) {
          float v;
          memcpy(&v, s + 4 * (UJ)i, 4);
          PF(x)[i] = v;
        }
        break;
      case 15:
        for (U i = 0; i < n; i++) {
          F v;
          memcpy(&v, s + 8 * (UJ)i, 8);
          if (!dayns(v, PL(x) + i)) return mr(x), bad(r, 1);
        }
        break;
      default: memcpy(P(x), s, (UJ)n * ww[wt]);
    }
    if (wt == 7) x = sqzZ(x);
  }
  if (a >= 1 && a <= 4 && atok(x, a)) hd(x)->attr = a;
  return x;
}

}  // namespace

bool qrs(Qr &r, I *s) {
  const G *p = r.i < r.n ? (const G *)memchr(r.b + r.i, 0, r.n - r.i) : 0;
  if (!p) return bad(r, 1), false;
  UJ k = (UJ)(p - (r.b + r.i));
  if (r.loc) *s = usn((const char *)r.b + r.i, k);
  else if (!usq((const char *)r.b + r.i, k, s)) return bad(r, 5), false;
  r.i += k + 1;
  return true;
}

// A received lambda: only a text that reads as exactly one lambda literal,
// compiled; anything else (statements, several expressions) is refused
// unevaluated.
static V qlam(V s) {
  U n = nx(s);
  char *t = (char *)malloc((UJ)n + 1);
  if (!t) return mr(s), (V)0;
  memcpy(t, P(s), n);
  t[n] = 0;
  mr(s);
  if (strlen(t) != n) return free(t), (V)0;
  I q = tl.zkdiagq;
  tl.zkdiagq = 1;
  const char *c = t;
  V f = pk_(&c, 0);
  tl.zkdiagq = q;
  free(t);
  if (!f) return eclr(), (V)0;
  if (tp(f) != tLAMBDA) return mr(f), (V)0;
  return f;
}

V qdec(Qr &r, int d) {
  if (d > 256 || r.st || r.i >= r.n) return bad(r, 1);
  if (stklow()) return r.st = 5, es0();
  int8_t t = (int8_t)r.b[r.i++];
  if (t < 0) {
    if (t == -128 || t == -11) {
      I s;
      if (!qrs(r, &s)) return 0;
      if (t == -11) return as(s);
      r.st = 4;
      return err0(su(s));
    }
    int k = -t;
    if (k >= 20 || !ww[k]) return bad(r, 3);
    if (!need(r, ww[k])) return 0;
    const G *p = r.b + r.i;
    r.i += ww[k];
    J v;
    switch (k) {
      case 1: return ai(*p != 0);
      case 4: return ai(*p);
      case 5: { int16_t h; memcpy(&h, p, 2); return h == INT16_MIN ? al(NJ) : ai(h); }
      case 6: { I i; memcpy(&i, p, 4); return i == NI ? al(NJ) : ai(i); }
      case 7: memcpy(&v, p, 8); return az(v);
      case 8: { float f; memcpy(&f, p, 4); return af(f); }
      case 9: { F f; memcpy(&f, p, 8); return af(f); }
      case 10: return ac((char)*p);
      case 15: {
        F f;
        memcpy(&f, p, 8);
        if (!dayns(f, &v)) return bad(r, 1);
        V x = an(1, tTSTAMPA);
        PL(x)[0] = v;
        return x;
      }
      case 12: case 16: {
        V x = an(1, wev[k] + 22);
        memcpy(P(x), p, 8);
        return x;
      }
      default: { U u; memcpy(&u, p, 4); return imm(wev[k] + 22, u); }
    }
  }
  if (t < 20) {
    if (t == 2 || t == 3) return bad(r, 3);
    return dvec(r, t, d);
  }
  switch (t) {
    case 98: {
      if (!need(r, 2)) return 0;
      if (r.b[r.i + 1] != 99) return bad(r, 1);
      r.i += 2;
      V a = qdec(r, d + 1);
      if (!a) return 0;
      V b = qdec(r, d + 1);
      if (!b) return mr(a), (V)0;
      // No columns is a table of no rows, as written.
      if (!qtab(a, b)) return mr(a), mr(b), bad(r, 1);
      return aM(a, b);
    }
    case 99: case 127: {
      V a = qdec(r, d + 1);
      if (!a) return 0;
      V b = qdec(r, d + 1);
      if (!b) return mr(a), (V)0;
      if (!shaped(a, b, true)) return mr(a), mr(b), bad(r, 1);
      V x = am(a, b);
      if (t == 127 && atok(a, 1)) hd(x)->attr = 1;
      return x;
    }
    case 100: {
      const G *p = r.i < r.n ? (const G *)memchr(r.b + r.i, 0, r.n - r.i) : 0;
      if (!p) return bad(r, 1);
      r.i = (UJ)(p - r.b) + 1;
      V x = qdec(r, d + 1);
      if (!x) return 0;
      if (tp(x) != tCHR) return mr(x), bad(r, 1);
      V f = qlam(x);
      return f ? f : bad(r, 1);
    }
    case 101:
      if (!need(r, 1)) return 0;
      return r.b[r.i++] ? bad(r, 3) : GNULL;
  }
  return bad(r, 3);
}

// ---- the extent of an encoded value, without decoding it ----
//
// A log holds values back to back with nothing between them, so where a
// value ends is known only by walking its structure.  The walk reads the
// same grammar as qdec but builds nothing (no vectors, no interned names)
// and, unlike qdec, tells a value the bytes end inside (QSHORT: a torn
// tail) from bytes that are no value (QBAD).  An encoding is prefix-free,
// so a proper prefix of a value is always QSHORT, never QBAD or whole.
// What it calls whole qdec reads except for a meaning the shape cannot
// show (a table's columns of unequal count, a lambda's text).
namespace {

// The bytes at b, n of them, all in memory.
struct Skm {
  const G *b;
  UJ n;
  const G *at(UJ o, UJ k) { return o <= n && k <= n - o ? b + o : nullptr; }
  int nul(UJ &i) {
    const G *p = i < n ? (const G *)memchr(b + i, 0, n - i) : 0;
    if (!p) return QSHORT;
    i = (UJ)(p - b) + 1;
    return 0;
  }
};

// The first n bytes of the file fd, read through a window as the walk
// needs them; a payload of fixed width is stepped over unread.
struct Skf {
  int fd;
  UJ n;
  G *w;
  UJ wo = 0, wn = 0;
  bool ioe = false;
  static constexpr UJ WIN = 65536;
  bool load(UJ o) {
    UJ k = n - o < WIN ? n - o : WIN, d = 0;
    while (d < k) {
      ssize_t g = pread(fd, w + d, k - d, (off_t)(o + d));
      if (g < 0 && errno == EINTR) continue;
      if (g <= 0) return ioe = true, false;  // an error, or a file cut under the walk
      d += (UJ)g;
    }
    wo = o, wn = k;
    return true;
  }
  const G *at(UJ o, UJ k) {
    if (o > n || k > n - o) return nullptr;
    if (o < wo || o + k > wo + wn)
      if (!load(o)) return nullptr;
    return w + (o - wo);
  }
  int nul(UJ &i) {
    for (;;) {
      const G *p = at(i, 1);
      if (!p) return ioe ? QIO : QSHORT;
      UJ k = wo + wn - i;
      const G *z = (const G *)memchr(p, 0, k);
      if (z) return i += (UJ)(z - p) + 1, 0;
      i += k;
    }
  }
};

template <class S> int qsk(S &s, UJ &i, int d);

template <class S> int qskn(S &s, UJ &i, UJ k) {
  if (i > s.n || k > s.n - i) return QSHORT;
  return i += k, 0;
}

template <class S> int qsk2(S &s, UJ &i, int d) {
  int r = qsk(s, i, d + 1);
  return r ? r : qsk(s, i, d + 1);
}

template <class S> int qsk(S &s, UJ &i, int d) {
  if (d > 256) return QBAD;
  const G *p = s.at(i, 1);
  if (!p) return QSHORT;
  int8_t t = (int8_t)*p;
  i++;
  if (t < 0) {
    if (t == -128 || t == -11) return s.nul(i);
    return -t < 20 && ww[-t] ? qskn(s, i, ww[-t]) : QBAD;
  }
  if (t < 20) {
    if (t == 2 || t == 3) return QBAD;
    if (!(p = s.at(i, 5))) return QSHORT;
    U n;
    memcpy(&n, p + 1, 4);
    i += 5;
    if ((I)n < 0) return QBAD;
    if (n > s.n - i) return QSHORT;  // even a byte an item would run past the end
    int r = 0;
    if (t == 0)
      for (U j = 0; j < n && !r; j++) r = qsk(s, i, d + 1);
    else if (t == 11)
      for (U j = 0; j < n && !r; j++) r = s.nul(i);
    else
      r = qskn(s, i, (UJ)n * ww[t]);
    return r;
  }
  switch (t) {
    case 98:
      if (!(p = s.at(i, 2))) return QSHORT;
      if (p[1] != 99) return QBAD;
      i += 2;
      return qsk2(s, i, d);
    case 99: case 127: return qsk2(s, i, d);
    case 100: {
      int r = s.nul(i);
      return r ? r : qsk(s, i, d + 1);
    }
    case 101:
      if (!(p = s.at(i, 1))) return QSHORT;
      return *p ? QBAD : (i++, 0);
  }
  return QBAD;
}

}  // namespace

int qskm(const G *b, UJ n, UJ *i) {
  Skm s{b, n};
  UJ j = *i;
  int r = qsk(s, j, 0);
  if (!r) *i = j;
  return r;
}

int qwalk(int fd, UJ from, UJ n, UJ *end) {
  G *w = (G *)malloc(Skf::WIN);
  if (!w) return QIO;
  Skf s{fd, n, w};
  UJ i = from;
  int r = 0;
  while (i < n) {
    UJ j = i;
    if ((r = qsk(s, j, 0))) break;
    i = j;
  }
  free(w);
  *end = i;
  return r == QSHORT && s.ioe ? QIO : r;
}

V dan(U n, int t) {
  UJ b = dbytes(n, t);
  if (b <= kbytes(23)) return an(n, t);
  V x = amap(b, t, n);
  return x ? x : ez0();
}

V dfirst(U n, int t) { return an(n < 64 ? n : 64, t); }

V droom(V x, U i, U n) {
  Hdr *h = hd(x);
  int t = h->type, k = h->cls;
  if (dbytes((UJ)i + 1, t) <= (k ? kbytes(k) : mroom(x))) return x;
  U c = i > n / 2 ? n : 2 * i;
  UJ b = dbytes(c, t);
  V y = !k ? mgrow(x, b) : b <= QZ0 ? an(c, t) : amap(b, t, c);
  if (!y) {
    h->count = i;
    mr(x);
    return ez0();
  }
  if (k) {  // the items move; the old block goes without them
    memcpy(P(y), P(x), dbytes(i, t));
    h->count = 0;
    if (iscont(t)) PA(x)[0] = 0;
    mr(x);
  }
  return y;
}

// Expands a compressed message of n bytes.  Back-references name the
// latest position of a pair of output bytes by the XOR of the pair.
//
// The output grows with the bytes decoded, never to the claim at once: a
// claim the body does not fill costs what it filled, and one that cannot
// be had fails 'limit (*nomem set) instead of ending the process.  Past
// QZ0 it lives in a mapping of its own that doubles by remapping its
// pages, without a copy.
V qunz(const G *m, UJ n, bool *nomem) {
  if (n < 12) return ed0();
  U u;
  memcpy(&u, m + 8, 4);
  if (u < 8 || u > (1u << 30)) return ed0();
  // Each step takes at least one byte and gives at most 257 (a copy of
  // two bytes), so no valid body expands past 129 bytes a byte: a larger
  // U fails here, before a peer's 12 bytes can make us map a gigabyte.
  if (u - 8 > 129 * ((UJ)n - 12)) return ed0();
  UJ cap = u <= QZ0 ? u : QZ0;
  V o = u <= QZ0 ? an(u, tCHR) : amap(cap, tCHR, u);
  auto full = [&]() -> V {
    if (o) mr(o);
    if (nomem) *nomem = true;
    return ez0();
  };
  if (!o) return full();
  G *D = P(o);
  memcpy(D, m, 8);
  D[2] = 0;
  U H[256] = {};
  UJ s = 8, p = 8, d = 12;
  G f = 0, i = 0;
  while (s < u) {
    // Room for the most one step writes (257 bytes).
    if (s + 257 > cap && cap < u) {
      UJ c = 2 * cap > s + 257 ? 2 * cap : s + 257;
      c = c < u ? c : u;
      V y = mgrow(o, c);
      if (!y) return full();
      o = y, D = P(o), cap = c;
    }
    if (!i) {
      if (d >= n) return mr(o), ed0();
      f = m[d++];
      i = 1;
    }
    if (f & i) {
      if (d + 1 >= n) return mr(o), ed0();
      UJ q = H[m[d]];
      if (q + 1 >= s) return mr(o), ed0();
      UJ k = m[d + 1];
      if (s + 2 + k > u) return mr(o), ed0();
      D[s] = D[q];
      D[s + 1] = D[q + 1];
      for (UJ j = 0; j < k; j++) D[s + 2 + j] = D[q + 2 + j];
      for (UJ z = p; z <= s; z++) H[D[z] ^ D[z + 1]] = (U)z;
      s = p = s + 2 + k;
      d += 2;
    } else {
      if (d >= n) return mr(o), ed0();
      D[s] = m[d++];
      if (p < s) {
        for (UJ z = p; z < s; z++) H[D[z] ^ D[z + 1]] = (U)z;
        p = s;
      }
      s++;
    }
    i = (G)(i * 2);
  }
  return o;
}

V qdesb(const G *m, U n, bool *nomem) {
  U l;
  if (n < 9 || m[0] != 1 || (memcpy(&l, m + 4, 4), l != n)) return ed0();
  V z = 0;
  if (m[2]) {
    z = qunz(m, n, nomem);
    if (!z) return 0;
    m = P(z), n = nx(z);
  }
  Qr r{m, n, 8, 0};
  V v = qdec(r, 0);
  if (z) mr(z);
  if (r.st == 6 && nomem) *nomem = true;
  if (r.st >= 4) return 0;
  if (v && !r.st && r.i == r.n) return v;
  if (v) mr(v);
  return r.st == 3 ? en0() : ed0();
}

V qdes(V x, bool *nomem) {
  if (tp(x) != tCHR) return et(x);
  V v = qdesb(P(x), nx(x), nomem);
  mr(x);
  return v;
}

}  // namespace zk
