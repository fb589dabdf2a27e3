// table.h: the face of tables, joins and time to the rest of the engine.
//
// Temporal literals (tparse.cpp) are read at the parser's cursor `pz.s`:
//   pTmp  one temporal literal starting with a digit (typed nulls 0Nd..0Nm,
//         dates, months with the m suffix, timestamps, timespans, minutes,
//         seconds, times): the atom, cursor moved past it; or 0, cursor
//         unchanged, when the text is not temporal
//   pTng  a negative time, minute, second or timespan at a '-': the
//         negated atom, or 0 with the cursor restored
//   pTy   a bare month item Y.MM at t (no cursor): 1 and the months since
//         2000.01 in *out, else 0
// tbad tells the parser why a 0 came back: 0 not temporal (try the other
// number forms), 1 a malformed field ('parse), 2 out of range ('limit).
// The parser clears it.  tng is set only while pTng reads the magnitude of
// a negative literal (it admits one more unit: the null's pattern).
//
// Text casts (`$` with a type letter), one char vector (consumed) to one
// atom; unparsable text gives the type's null, a value that does not fit
// 'limit, anything but a char vector 'type:
//   ptT time  ptD date  ptP timestamp  ptN timespan  ptU minute  ptV second
//   ptM month; ptuv the body of ptU (k 0) and ptV (k 1)
// Their sub-scanners answer 0 and move the cursor past what they read, or
// answer 1: tdx [-]Y.M.D to a day count, ttx h[:m[:s]][.f] to fields.
#pragma once
#include "core/core.h"
#include "list/list.h"

namespace zk {

extern G tbad;
extern G tng;

V pTmp();
V pTng();
int pTy(const char *t, I *out);
V ptT(V x);
V ptD(V x);
V ptP(V x);
V ptN(V x);
V ptU(V x);
V ptV(V x);
V ptM(V x);
V ptuv(V x, int k);
int tdx(const char **c, J *days);
int ttx(const char **c, J *h, J *m, J *s, J *ns);

// ---- the representation and its builtins (time.cpp) ----
// Calendar: leap (a leap year), mlen (days in month m of year y), dcv (days
// from 2000.01.01 to y.m.d), dmo1 (the month count of a day count), mday
// (the first day of a month count, 64 bits).
// mkqv: an integer vector (types 2..7, consumed) as a temporal vector of
// atom type t; 'limit when a long item other than 0N does not fit 32 bits.
// tjk: the temporal atom type of a time column (a vector, or a list of
// atoms of one temporal type), 1 for an empty list, -1 for a list mixing a
// temporal atom with other types, else 0; x borrowed.  tjn: the counts of a
// time column as a long vector (32-bit nulls to 0N), or x itself (+1 ref).
// hhd mmd secd: one field of a millisecond count (0N not tested); hhL mmL
// secL: the same over longs (0N to 0N), answering whether any lay outside
// 32 bits; hhI mmI secI over ints.
// Builtins (one argument, consumed): mkdt mktm mknp mkmn mksc mkmo mksp,
// modC, dmoC, hhC mmC secC, tjnC, qtzo.
bool leap(J y);
int mlen(J y, int m);
J dcv(J y, int m, int d);
I dmo1(J d);
J mday(J k);
V mkqv(I t, V x);
I tjk(V x);
V tjn(V x);
J hhd(J v);
J mmd(J v);
J secd(J v);
bool hhL(const J *s, J *d, U n);
bool mmL(const J *s, J *d, U n);
bool secL(const J *s, J *d, U n);
void hhI(const I *s, J *d, U n);
void mmI(const I *s, J *d, U n);
void secI(const I *s, J *d, U n);
V mkdt(V x);
V mktm(V x);
V mknp(V x);
V mkmn(V x);
V mksc(V x);
V mkmo(V x);
V mksp(V x);
V modC(V x);
V dmoC(V x);
V hhC(V x);
V mmC(V x);
V secC(V x);
V tjnC(V x);
V qtzo(V x);

// ---- temporal arithmetic and comparison (tarith.cpp) ----
// Operator codes as in num/ari.h.  A temporal atom's count: its 32-bit
// payload sign-extended (0x80000000, the null, read as 0N) or its 8-byte
// item.  tunit_ns: nanoseconds per unit of the types 33..37 (date, time,
// timestamp, minute, second), by type - 33.
//   trk  result type of + - & | between temporal atom types tx, ty; 0 when
//        the pair is not allowed ('type), -1 while its rule is not built
//   tmk  the atom of type t (20/21 int or long, 33..39) holding count v;
//        'limit when a 32-bit temporal count does not fit
//   tvo  either operand a temporal vector, or a temporal atom with a
//        vector that is not a list; x borrowed, y consumed
//   tal  + - of lists of 32-bit temporal atoms with ints; both borrowed;
//        0 without an error when it declines
//   tcl  < > = of lists of temporal atoms; both borrowed; 0 when it declines
//   tdv  % of two atoms, one temporal: a float atom; y consumed
//   tkc  < > = of atoms of two different temporal types; y consumed
//   tcf  < > = of a temporal atom and a float atom (either side); y consumed
extern const J tunit_ns[5];
I trk(I tx, I ty, I op);
V tmk(I t, J v);
V tvo(V x, V y, I op);
V tal(V x, V y, I op);
V tcl(V x, V y, I op);
V tdv(V x, V y);
V tkc(V x, V y, I tx, I ty, I op);
V tcf(V x, V y, I op);

// ---- keyed tables (kcl.cpp) ----
// keyed: x is a keyed table, a dict whose keys and values are both tables
// of one row count.  Any other dict is a plain dict, whatever its parts
// look like: the keyed paths read the value part's column names and
// columns and pair its rows with the keys', which a vector, a general list
// or a table of another length does not have.
ZK_INLINE bool keyed(V x) {
  if (tp(x) != tDICT) return false;
  V k = PA(x)[0], v = PA(x)[1];
  return tp(k) == tTABLE && tp(v) == tTABLE && _n(k) == _n(v);
}
// y (a table with x's column names) with its columns in x's order, as a
// new reference (y itself when already in order); both borrowed; 'domain
// when the names differ as sets or in count.
V kcl(V x, V y);
// The lookup value y (consumed) as a general list of key columns in the
// column order of the key table kt (borrowed): a dict or table by its
// names, a list or atom as one row or as rows by its depth.  *single is
// set when y named one row (each column then holds that one row).
V tky(V kt, V y, I *single);
// Whether some cell of the column c (borrowed) has the depth d (ge: at
// least d), depths as find counts them.  A typed column's cells are atoms,
// an empty list's its prototype's; a general list's are its items, whose
// depths may differ (a one-char name, a char atom, beside longer ones).
bool cdep(V c, I d, bool ge);

// ---- insert, keying, functional select and update (insert.cpp) ----
// ins2: the insert verb (dyadic slot 30): x the target (borrowed: a table,
// keyed table, or a symbol naming a global table), y the rows (consumed);
// the grown table, or for a symbol the indices of the new rows.  insS, insx
// and insg are its general paths (same ownership); insc: do the source
// columns sc fit the target columns tc on the fast path (both borrowed).
// qins: the builtin ins, the insert verb as a value.  exck: n!t, t keyed on
// its first n columns (n borrowed, t consumed).  ins / bng: the n-adic ?
// and ! (args[0] consumed, the rest borrowed): ?[x;y;z] is ins3, four
// arguments the modules' functional select / update, others 'nyi.
V ins2(V x, V y);
V insS(V x, V y);
V insx(V x, V y);
V insg(V x, V y);
bool insc(V tc, V sc);
V qins(V x);
V exck(V n, V t);
V ins(V *args, U n);
V bng(V *args, U n);

// ---- grouped aggregation (gagg.cpp) ----
// gaggT: the builtin gagg, x = (operation; keys; values[; mask]) consumed;
// (keys; aggregates; rows), the shared empty list when not handled, or 0
// after an error.  gaggC: its serial kernel, the same contract.  gaggS:
// the blocked kernel over raw data (keys of width code kw 0..3, values of
// width code vw, fl for floats, mask bytes or 0): 0 with the five group
// arrays (C heap, the caller frees) and the group count, -1 when memory ran
// out.  gares: the result list from group arrays (vals borrowed).  gf1 and
// gq1: pool tasks of the chunked and the dense per-task paths; gagg_par the
// latter (-1 when it declines); gq_cmp orders its merge pairs.  gagg_lim:
// inputs of this many rows or more are not handled (2^31; tests lower it).
extern J gagg_lim;
V gaggT(V x);
V gaggC(V x);
int gaggS(int op, const void *keys, int kw, const void *vals, int vw, int fl, const G *mask,
          UJ n, J **k, I **rows, F **fa, J **ia, J **cnt, UJ *ng);
V gares(int op, V vals, int kt, int kw, int fl, UJ ng, const J *k, const I *r, const F *f,
        const J *ia, const J *c);
void gf1(void *ctx, int task);
void gq1(void *ctx, int k);
int gq_cmp(const void *a, const void *b);
int gagg_par(int op, const void *keys, int kw, const void *vals, int vw, int fl, const G *mask,
             UJ n, J mn, UJ R, int T, J **k, I **rows, F **fa, J **ia, J **cnt, UJ *cap,
             UJ *ng);

// ---- as-of join kernels (asof.cpp) ----
// tjs: two time columns comparable (both borrowed).  tkey: a time column
// (consumed, after tjn) as long order keys; fl casts to floats first and
// maps their bits so that signed order is float order (NaN lowest, the
// zeros one key).  jlong: an integer column or atom (consumed) cast to
// longs, a range materialised first (the cast hands a range back as it
// is).  wjcls: the width class of a key column type (0 byte and
// char, 1 short, 2 int, 3 long, 4 symbol; -1 none); wjbgv: item i of such
// a column as 64 bits (symbols zero-extended).  jrmax: the row count from
// which the 32-bit positions of wjb and ejx do not hold (they decline);
// ajcut: the left rows above which aj splits over the pool; wjbcut: the
// rows of both sides from which wjb splits over it.  All are variables so
// that tests can lower them.
// Builtins (one argument list, consumed): wjbC `wjb, ajc `aj, ajsC `ajs.
extern J jrmax;
extern J ajcut;
extern J wjbcut;
// The cache slot (of 4096) of a run start; the first row of k[b..e) above
// t (jub) and at or above t (jlb), for keys ascending there.
ZK_INLINE U jslot(J lo) { return (U)(((UJ)lo * 0x9E3779B97F4A7C15ull) >> 52); }
ZK_INLINE J jub(const J *k, J b, J e, J t) {
  while (b < e) {
    J m = b + ((e - b) >> 1);
    if (k[m] <= t) b = m + 1;
    else e = m;
  }
  return b;
}
ZK_INLINE J jlb(const J *k, J b, J e, J t) {
  while (b < e) {
    J m = b + ((e - b) >> 1);
    if (k[m] < t) b = m + 1;
    else e = m;
  }
  return b;
}
bool tjs(V a, V b);
V tkey(V x, bool fl);
V jlong(V x);
int wjcls(int t);
J wjbgv(V c, int k, U i);
V wjbC(V x);
V ajc(V x);
V ajsC(V x);

// ---- equi-join kernel (ejoin.cpp) ----
// ejxC `ejx: (k; p) to (probe positions; indexed positions), or the shared
// empty list when not covered.  ejcut: the rows of k (of p) from which the
// build (the probe and the fill) split over the pool; ejpart: the rows a
// partition of the hash build aims at (variables for tests).
extern J ejcut;
extern J ejpart;
V ejxC(V x);

// ---- window join (wj.cpp) ----
// wjc `wj: one result vector per value column over the windows of the
// left rows.  wjrFF and wjrLL: code over the float (long) column src for
// n windows first[i]..end[i]-1 into dst.
V wjc(V x);
void wjrFF(const F *src, const J *first, const J *end, U n, J code, F *dst);
void wjrLL(const J *src, const J *first, const J *end, U n, J code, J *dst);

}  // namespace zk
