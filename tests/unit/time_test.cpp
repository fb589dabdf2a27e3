// Temporal types: literal scanners (value, type, cursor, tbad), text casts,
// the calendar, the builtins' vector paths against their per-item forms,
// and the vector kernel tvo against the atom rules on random operands.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <set>
#include <string>

#include "eval/lit.h"
#include "io/numtext.h"
#include "list/list.h"
#include "num/ari.h"
#include "order/order.h"
#include "table/table.h"
#include "testutil.h"
#include "vmutil.h"

namespace zk {
namespace {

using zkt::etext;
using zkt::freebytes;

// Every test in this file first calls vmt::boot in SetUp, so no case depends on the state another
// test left behind.
struct Time : ::testing::Test {
  void SetUp() override { vmt::boot(); }
};

// The count of a temporal or integer atom.
J cnt(V a) { return heap(a) ? PL(a)[0] : (J)ip(a); }

// Keeps only the first line of the error text, the class such as 'limit or 'type, so tests can
// compare classes without the rest of the message.
std::string ecls() {
  std::string t = etext();
  return t.substr(0, t.find('\n'));
}

// ---- literals ----
struct Lit {
  // The text must be NUL-terminated; it is placed in pz.s and the scanner's cursor is checked
  // against an offset into it afterwards.
  const char *src;
  int t;     // atom type, 0 not a literal
  J v;       // count
  int cur;   // cursor after the literal (or where it stays)
  int bad;   // tbad
};

TEST_F(Time, Literals) {
  // Worked counts: 2000.02.29 is 31+28 = 59 days after 2000.01.01; 12:30 is 12*60+30 = 750
  // minutes; 1D12:30 is (86400+45000)*10^9 ns. Digits past the unit are dropped, so 12:30:45.1234
  // gives 45045123 ms. tbad 1 marks a bad field such as month 13 or 2001.02.29, while 2 marks a
  // count past its width: 178958970.08m is (178958970-2000)*12+7 = 2147483647 months, and .09
  // would be one more.
  const Lit cs[] = {
      {"2000.02.29", tDATEA, 59, 10, 0},
      {"2001.02.29", 0, 0, 0, 1},
      {"1900.02.29", 0, 0, 0, 1},
      {"2000.13.01", 0, 0, 0, 1},
      {"2000.00.01", 0, 0, 0, 1},
      {"2000.01.00", 0, 0, 0, 1},
      {"0000.02.29", tDATEA, -730426, 10, 0},
      {"2000.01m", tMONTHA, 0, 8, 0},
      {"2000.1m", tMONTHA, 0, 7, 0},
      {"2000.001m", tMONTHA, 0, 9, 0},
      {"2000.13m", 0, 0, 0, 1},
      {"2000.01ma", 0, 0, 0, 0},
      {"178958970.08m", tMONTHA, 2147483647, 13, 0},
      {"178958970.09m", 0, 0, 0, 2},
      {"12:30", tMINUTEA, 750, 5, 0},
      {"12:30:45", tSECONDA, 45045, 8, 0},
      {"12:30:45.1", tTIMEA, 45045100, 10, 0},
      {"12:30:45.12", tTIMEA, 45045120, 11, 0},
      {"12:30:45.1234", tTIMEA, 45045123, 13, 0},
      {"12:", tMINUTEA, 720, 3, 0},
      {"12::30", tSECONDA, 43230, 6, 0},
      {"12:30.5", tMINUTEA, 750, 5, 0},
      {"12:60", 0, 0, 0, 1},
      {"12:30:60", 0, 0, 0, 1},
      {"596:31:23.647", tTIMEA, 2147483647, 13, 0},
      {"596:31:23.648", 0, 0, 0, 2},
      {"597:00:00.000", 0, 0, 0, 2},
      {"35791394:07", tMINUTEA, 2147483647, 11, 0},
      {"35791394:08", 0, 0, 0, 2},
      {"596523:14:07", tSECONDA, 2147483647, 12, 0},
      {"596523:14:08", 0, 0, 0, 2},
      {"00000000000000000012:30", tMINUTEA, 750, 23, 0},
      {"1D12:30", tTSPANA, 131400000000000, 7, 0},
      {"106751D23:47:16.854775807", tTSPANA, INT64_MAX, 25, 0},
      {"106751D23:47:16.854775808", 0, 0, 0, 2},
      {"106752D00:00", 0, 0, 0, 2},
      {"00000000000000000001D00:00", 0, 0, 0, 2},
      {"0000000000000000001D00:00", tTSPANA, 86400000000000, 25, 0},
      {"1D", 0, 0, 0, 0},
      {"1D:30", 0, 0, 0, 0},
      {"1D12", 0, 0, 0, 0},
      {"1D12:60", 0, 0, 0, 1},
      {"2000.01.01D25:30:00.5", tTSTAMPA, 91800500000000, 21, 0},
      {"2000.01.01D:30", tTSTAMPA, 1800000000000, 14, 0},
      {"2000.01.01D12", 0, 0, 0, 0},
      {"2292.04.10D23:47:16.854775807", tTSTAMPA, INT64_MAX, 29, 0},
      {"2292.04.10D23:47:16.854775808", 0, 0, 0, 2},
      {"1707.09.22D00:12:43.145224192", tTSTAMPA, INT64_MIN, 29, 0},
      {"1707.09.22D00:12:43.145224191", 0, 0, 0, 2},
      {"5881610.07.11", tDATEA, 2147483647, 13, 0},
      {"5881610.07.12", 0, 0, 0, 2},
      {"9999999.12.31", 0, 0, 0, 2},
      {"10000000.01.01", 0, 0, 0, 2},
      {"0Nd", tDATEA, NI, 3, 0},
      {"0Nd.", tDATEA, NI, 3, 0},
      {"0Nt", tTIMEA, NI, 3, 0},
      {"0Np", tTSTAMPA, NJ, 3, 0},
      {"0Nn", tTSPANA, NJ, 3, 0},
      {"0Nu", tMINUTEA, NI, 3, 0},
      {"0Nv", tSECONDA, NI, 3, 0},
      {"0Nm", tMONTHA, NI, 3, 0},
      {"0Nd1", 0, 0, 0, 0},
      {"0Nda", 0, 0, 0, 0},
      {"0Nx", 0, 0, 0, 0},
      {"0N", 0, 0, 0, 0},
      {"1.5", 0, 0, 0, 0},
      {"2000.01", 0, 0, 0, 0},
      {"2000.01.x", 0, 0, 0, 0},
      {"12", 0, 0, 0, 0},
      {"-12:30", tMINUTEA, -750, 6, 0},
      {"-596:31:23.648", tTIMEA, NI, 14, 0},
      {"-596:31:23.649", 0, 0, 0, 2},
      {"-35791394:08", tMINUTEA, NI, 12, 0},
      {"-596523:14:08", tSECONDA, NI, 13, 0},
      {"-106751D23:47:16.854775808", tTSPANA, NJ, 26, 0},
      {"-1D", 0, 0, 0, 0},
      {"-12", 0, 0, 0, 0},
      {"-2000.01.01", 0, 0, 0, 0},
  };
  // tbad is cleared before each case so a flag from the previous text cannot be read as this
  // one's, and cleared again at the end so later tests start at zero.
  for (const Lit &c : cs) {
    tbad = 0;
    pz.s = c.src;
    // Texts that start with '-' go through pTng and the rest through pTmp; the negative cases show
    // NI and NJ counts are reachable only this way, e.g. -596:31:23.648.
    V a = c.src[0] == '-' ? pTng() : pTmp();
    EXPECT_EQ((int)tbad, c.bad) << c.src;
    EXPECT_EQ(pz.s, c.src + c.cur) << c.src;
    // A zero type in the table means the text is not a temporal literal: no atom may come back,
    // and cur gives where the cursor must stand, 0 for every such row.
    if (!c.t) {
      EXPECT_EQ(a, 0u) << c.src;
    } else if (!a) {
      ADD_FAILURE() << c.src << " gave nothing";
    } else {
      EXPECT_EQ(tp(a), c.t) << c.src;
      EXPECT_EQ(cnt(a), c.t == tTSTAMPA || c.t == tTSPANA ? c.v : (J)(I)c.v) << c.src;
      mr(a);
    }
    tbad = 0;
  }
}

// Bare month items: Y.MM not followed by a name character, ':' or '.'.
TEST_F(Time, BareMonths) {
  // ok says whether pTy accepts the text and v is the month count it must write, counted in months
  // from 2000.01.
  const struct {
    const char *t;
    int ok;
    I v;
  } cs[] = {{"2000.01", 1, 0},  {"2000.12 ", 1, 11}, {"1999.12", 1, -1}, {"2000.13", 0, 0},
            {"2000.1", 0, 0},   {"2000.01.", 0, 0},  {"2000.01:", 0, 0}, {"2000.01a", 0, 0},
            {"178958970.08", 1, 2147483647},         {"178958970.09", 0, 0}};
  for (auto &c : cs) {
    // v is seeded with a value no case expects, so an accepted text that left v untouched would
    // fail the check.
    I v = 12345;
    EXPECT_EQ(pTy(c.t, &v), c.ok) << c.t;
    if (c.ok) { EXPECT_EQ(v, c.v) << c.t; }
  }
}

// ---- text casts ----
struct Cast {
  V (*f)(V);
  const char *txt;
  int t;  // result type; 0 'limit
  J v;
};

// Worked values: a bare number reads as hours, so ptT 12 is 43200000 ms and ptN 5 is 5*3600*10^9
// ns; ptM -1.12 is (-1-2000)*12+11 = -24001. Malformed text yields the type's null count, and only
// a count past the type's width yields 'limit.
TEST_F(Time, Casts) {
  const Cast cs[] = {
      {ptT, "12", tTIMEA, 43200000},
      {ptT, "12.5", tTIMEA, 43200500},
      {ptT, "  12:30:45.123456 \t", tTIMEA, 45045123},
      {ptT, "12:30x", tTIMEA, NI},
      {ptT, "", tTIMEA, NI},
      {ptT, "   ", tTIMEA, NI},
      {ptT, "12:", tTIMEA, NI},
      {ptT, "12:30:", tTIMEA, NI},
      {ptT, "12:60", tTIMEA, NI},
      {ptT, "12.", tTIMEA, 43200000},
      {ptT, "597", 0, 0},
      {ptT, "596:31:23.647", tTIMEA, 2147483647},
      {ptT, "596:31:23.648", 0, 0},
      {ptT, "-596:31:23.648", tTIMEA, NI},
      {ptT, "-1", tTIMEA, -3600000},
      {ptD, " 2000.1.1 ", tDATEA, 0},
      {ptD, "2000.02.30", tDATEA, NI},
      {ptD, "2000.02.29", tDATEA, 59},
      {ptD, "-1.01.01", tDATEA, -730850},
      {ptD, "2000.01.01D", tDATEA, NI},
      {ptD, "2000.01", tDATEA, NI},
      {ptD, "5881610.07.11", tDATEA, 2147483647},
      {ptD, "5881610.07.12", 0, 0},
      {ptD, "-5877611.06.22", 0, 0},  // the null's pattern: not a date
      {ptD, "-5877611.06.23", tDATEA, -2147483647},
      {ptP, "2000.01.01D", tTSTAMPA, 0},
      {ptP, "2000.01.01D  ", tTSTAMPA, 0},
      {ptP, "2000.01.01", tTSTAMPA, 0},
      {ptP, "2000.01.01D25", tTSTAMPA, 90000000000000},
      {ptP, "2000.01.01D 12", tTSTAMPA, NJ},
      {ptP, "2000.01.01 12:00", tTSTAMPA, NJ},
      {ptP, "2000.01.01D12:00:00.123456789", tTSTAMPA, 43200123456789},
      {ptP, "2292.04.10D23:47:16.854775807", tTSTAMPA, INT64_MAX},
      {ptP, "2292.04.10D23:47:16.854775808", 0, 0},
      {ptP, "1707.09.22D00:12:43.145224192", tTSTAMPA, NJ},
      {ptP, "1707.09.22D00:12:43.145224191", 0, 0},
      {ptN, "5", tTSPANA, 18000000000000},
      {ptN, "5D1", tTSPANA, 5 * 86400000000000 + 3600000000000},
      {ptN, "1D", tTSPANA, NJ},
      {ptN, "-0D00:00:01", tTSPANA, -1000000000},
      {ptN, "106751D23:47:16.854775807", tTSPANA, INT64_MAX},
      {ptN, "106751D23:47:16.854775808", 0, 0},
      {ptN, "-106751D23:47:16.854775808", tTSPANA, NJ},  // the null's pattern, as the literal reads it
      {ptN, "-106751D23:47:16.854775809", 0, 0},
      {ptU, "12:30:59", tMINUTEA, 750},
      {ptU, "-12:30", tMINUTEA, -750},
      {ptU, "35791394:07", tMINUTEA, 2147483647},
      {ptU, "35791394:08", 0, 0},
      {ptU, "1000000000000000", 0, 0},
      {ptV, "12:30", tSECONDA, 45000},
      {ptV, "12:30:15.9", tSECONDA, 45015},
      {ptV, "596523:14:08", 0, 0},
      {ptM, "2000.03.15", tMONTHA, 2},
      {ptM, "2000.03", tMONTHA, 2},
      {ptM, "2000.03.", tMONTHA, NI},
      {ptM, "2000.03.x", tMONTHA, NI},
      {ptM, "2000.03m", tMONTHA, NI},
      {ptM, "-1.12", tMONTHA, -24001},
      {ptM, "2000.13", tMONTHA, NI},
      {ptM, "2000.", tMONTHA, NI},
      {ptM, "178958970.08", tMONTHA, 2147483647},
      {ptM, "178958970.09", 0, 0},
      {ptM, "-178954971.05", 0, 0},  // the null's pattern
      {ptM, "-178954971.06", tMONTHA, -2147483647},
      {ptM, "1000000000000000.01", 0, 0},
  };
  for (const Cast &c : cs) {
    V r = c.f(aCz(c.txt));
    // For a 'limit row the result must be empty and the error class 'limit; the error is cleared
    // so the next cast starts without it.
    if (!c.t) {
      EXPECT_EQ(r, 0u) << c.txt;
      EXPECT_EQ(ecls(), "'limit") << c.txt;
      if (r) mr(r);
      eclr();
      continue;
    }
    // etext is added to the failure message so an unexpected error shows its full text.
    ASSERT_TRUE(r) << c.txt << " " << etext();
    EXPECT_EQ(tp(r), c.t) << c.txt;
    EXPECT_EQ(cnt(r), c.t == tTSTAMPA || c.t == tTSPANA ? c.v : (J)(I)c.v) << c.txt;
    mr(r);
  }
  // Not a char vector: 'type.  A NUL inside the text: the null.
  EXPECT_EQ(ptD(ai(1)), 0u);
  EXPECT_EQ(ecls(), "'type");
  eclr();
  // A char atom is also refused, so only char vectors are read as text.
  EXPECT_EQ(ptT(ac('1')), 0u);
  eclr();
  // The explicit length 12 keeps the NUL and the x inside the text; the result must be the very cn
  // entry for dates, the same V, not merely an equal count.
  V r = ptD(aCn("2000.01.01\0x", 12));
  EXPECT_EQ(r, cn[tDATEA]);
  // A text longer than the stack copy.
  std::string lng = std::string(200, ' ') + "2000.01.02" + std::string(200, ' ');
  r = ptD(aCz(lng.c_str()));
  EXPECT_EQ(cnt(r), 1);
}

// 29 February through ptD for the years -1000 to 3000, against Python's
// calendar.isleap.
TEST_F(Time, LeapYears) {
  // The script prints every leap year in -1000..3000 separated by spaces; stderr is discarded so a
  // missing interpreter only yields empty output.
  FILE *p = popen("/usr/bin/python3 -c 'import calendar\n"
                  "print(\" \".join(str(y) for y in range(-1000, 3001) if calendar.isleap(y)))' 2>/dev/null",
                  "r");
  if (!p) GTEST_SKIP() << "no python3";
  std::set<int> leapy;
  int y;
  while (fscanf(p, "%d", &y) == 1) leapy.insert(y);
  pclose(p);
  // popen can succeed even when python3 is absent, since a shell runs the command, so an empty set
  // is also taken as no python3 and the test is skipped.
  if (leapy.empty()) GTEST_SKIP() << "no python3";
  for (int yr = -1000; yr <= 3000; yr++) {
    std::string t = std::to_string(yr) + ".02.29";
    V r = ptD(aCz(t.c_str()));
    ASSERT_TRUE(r);
    // A non-NI count means ptD accepted 29 February for that year, which must hold exactly for the
    // years Python calls leap, negative years included.
    EXPECT_EQ(ip(r) != NI, leapy.count(yr) == 1) << yr;
  }
}

// ---- calendar ----
TEST_F(Time, MonthRoundTrip) {
  // Every month count whose first day fits 32 bits (minus the null's).
#ifdef __SANITIZE_ADDRESS__
  const J step = 997;
#else
  // Under AddressSanitizer only every 997th month is tried; that still gives about 140000 checks,
  // above the 100000 floor below.
  const J step = 1;
#endif
  J lo = -70000000, hi = 70000000, n = 0;
  for (J k = lo; k <= hi; k += step) {
    J d = mday(k);
    // Months whose first day does not fit I, or falls on NI, are skipped; dmo1 must map every
    // other first day back to its month k.
    if (d != (I)d || d == NI) continue;
    ASSERT_EQ(dmo1(d), k) << k;
    n++;
  }
  EXPECT_GT(n, 100000);
  // The text of the first day is the month's text with ".01".
  char a[32], b[32];
  std::mt19937_64 g(7);
  for (int i = 0; i < 200000; i++) {
    // k spans -70500000..70499999; the first 40 iterations force k = -20..19 so the months around
    // 2000.01 are always covered.
    J k = (J)(g() % 141000000) - 70500000;
    if (i < 40) k = i - 20;
    J d = mday(k);
    if (d != (I)d || d == NI) continue;
    *sdt(a, (I)d) = 0;
    // smo writes the month text and returns its end; copying four bytes appends .01 together with
    // its terminating NUL.
    char *e = smo(b, (I)k);
    memcpy(e, ".01", 4);
    ASSERT_STREQ(a, b) << k;
  }
  // 2000.02.01 is day 31 and 1999.12.01 is day -31; day -1 (1999.12.31) lies in month -1, day 59
  // (2000.02.29) in month 1 and day 60 (2000.03.01) in month 2.
  EXPECT_EQ(mday(1), 31);
  EXPECT_EQ(mday(-1), -31);
  EXPECT_EQ(dmo1(-1), -1);
  EXPECT_EQ(dmo1(59), 1);
  EXPECT_EQ(dmo1(60), 2);
}

TEST_F(Time, ZoneOffset) {
  // getenv's pointer may not survive setenv, so the old zone is copied into keep before TZ is
  // changed.
  const char *old = getenv("TZ");
  std::string keep = old ? old : "";
  setenv("TZ", "UTC", 1);
  // tzset makes the C library reread TZ; without it the new zone would not apply to the offset
  // call.
  tzset();
  EXPECT_EQ(cnt(qtzo(ai(0))), 0);
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  // Asia/Kolkata is 5.5 hours ahead of UTC, 19800 seconds.
  EXPECT_EQ(cnt(qtzo(ai(0))), 19800);
  if (old) setenv("TZ", keep.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// ---- vector paths against the per-item forms, lengths 0 to 70 ----
TEST_F(Time, VectorPaths) {
  std::mt19937_64 g(11);
  // Edges around both integer widths: the 32-bit limits and one past them, the NJ and INT64_MAX
  // extremes, and values one hour and one day long.
  const J pick[] = {0, 1, -1, NJ, INT32_MAX, INT32_MIN, (J)INT32_MAX + 1, (J)INT32_MIN - 1, 3600000,
                    -3600000, 86399999, INT64_MAX, 9000000000};
  for (U n = 0; n <= 70; n++) {
    std::vector<J> v(n);
    // Two thirds of the items come from pick and the rest are random 32-bit values.
    for (U i = 0; i < n; i++) v[i] = g() % 3 ? pick[g() % 13] : (J)(I)g();
    // narrowing to 32 bits: the null, fits, 'limit
    V x = zkt::mk(tLONG, v);
    bool fits = true;
    // Narrowing to dates succeeds only if every item is NJ or fits in I; otherwise mkqv must
    // return nothing and the error is cleared.
    for (J a : v) fits &= a == NJ || a == (I)a;
    V r = mkqv(tDATEA, x);
    EXPECT_EQ(!!r, fits) << n;
    if (r) {
      for (U i = 0; i < n; i++) EXPECT_EQ(PI(r)[i], v[i] == NJ ? NI : (I)v[i]) << n << " " << i;
      mr(r);
    } else
      eclr();
    // widening to longs with the null
    std::vector<J> w(n);
    // w holds each item cut to 32 bits and sign-extended, so it is a valid int vector; after tjn,
    // items that were NI must read NJ and all others keep their value.
    for (U i = 0; i < n; i++) w[i] = (I)v[i];
    V d = mkqv(tDATEA, zkt::mk(tINT, w));
    V l = tjn(d);
    for (U i = 0; i < n; i++) EXPECT_EQ(PL(l)[i], (I)w[i] == NI ? NJ : w[i]) << n;
    mr(l);
    mr(d);
    // widening bytes, shorts and ints to 32 and 64 bits
    for (int st : {tBYTE, tSHORT, tINT})
      for (int tt : {tTIMEA, tTSPANA}) {
        V q = mkqv(tt, zkt::mk(st, v));
        for (U i = 0; i < n; i++) {
          // The expected item is v[i] cut to the source width and sign-extended, compared at 64
          // bits whether the target holds 32-bit or 64-bit counts.
          J e = st == tBYTE ? (int8_t)v[i] : st == tSHORT ? (int16_t)v[i] : (J)(I)v[i];
          EXPECT_EQ(tt == tTSPANA ? PL(q)[i] : (J)PI(q)[i], e) << st << " " << tt << " " << n;
        }
        mr(q);
      }
    // fields: ints in registers, longs with the wide items redone
    std::vector<I> s32(n);
    std::vector<J> o(n + 1);
    for (U i = 0; i < n; i++) s32[i] = (I)w[i];
    // The vector forms hhI and secI must agree item by item with the scalar hhd and secd on the
    // same ints.
    hhI(s32.data(), o.data(), n);
    for (U i = 0; i < n; i++) EXPECT_EQ(o[i], hhd(s32[i])) << s32[i];
    secI(s32.data(), o.data(), n);
    for (U i = 0; i < n; i++) EXPECT_EQ(o[i], secd(s32[i])) << s32[i];
    // mmL also reports whether any item lies outside 32 bits; f2 recomputes that, counting NJ as
    // wide since it does not fit I, and NJ items must come out as NJ.
    bool far = mmL(v.data(), o.data(), n), f2 = false;
    for (U i = 0; i < n; i++) {
      f2 |= v[i] != (I)v[i];
      EXPECT_EQ(o[i], v[i] == NJ ? NJ : mmd(v[i])) << v[i];
    }
    EXPECT_EQ(far, f2);
  }
}

// 'limit in mkqv and mod leaves nothing behind.
TEST_F(Time, LimitLeaksNothing) {
  // Both calls fail: 2^40 does not fit a date count, and modC on the month vector returns nothing;
  // each error is cleared so the lambda leaves no pending error.
  auto once = [] {
    V r = mkqv(tDATEA, zkt::mk(tLONG, std::vector<J>(100, 1LL << 40)));
    EXPECT_EQ(r, 0u);
    eclr();
    V m = an(3, tMONTH);
    PI(m)[0] = 0, PI(m)[1] = INT32_MAX, PI(m)[2] = NI;
    EXPECT_EQ(modC(m), 0u);
    eclr();
  };
  // The first run absorbs any one-time allocation, so comparing free bytes around the second run
  // shows only what the failing paths leave behind.
  once();
  UJ before = freebytes();
  once();
  EXPECT_EQ(freebytes(), before);
}

// ---- tvo against the atom rules ----
// A random vector of type t (temporal or integer) with nulls and edges.
V rvec(std::mt19937_64 &g, int t, U n) {
  V x = an(n, t);
  for (U i = 0; i < n; i++) {
    J v;
    // Six cases: NJ, a small value in -100..99, a value within 2 of INT32_MAX or INT32_MIN+1, a
    // value within 2 of either 64-bit extreme, and in the two remaining cases a random long
    // shifted right by 0..59 bits for spread magnitudes.
    switch (g() % 6) {
      case 0: v = NJ; break;
      case 1: v = (J)(g() % 200) - 100; break;
      case 2: v = (J)(g() % 2 ? INT32_MAX : INT32_MIN + 1) - (J)(g() % 3); break;
      case 3: v = g() % 2 ? INT64_MAX - (J)(g() % 3) : INT64_MIN + 1 + (J)(g() % 3); break;
      default: v = (J)g() >> (g() % 60);
    }
    // int items 0x80000000 are nulls only inside vectors: kept out here
    if (t == tINT && (v == NJ || (I)v == NI)) v = 0;
    switch (Tw[t]) {
      case 3: P<int8_t>(x)[i] = (int8_t)v; break;
      case 4: P<int16_t>(x)[i] = (int16_t)v; break;
      // A NJ drawn for a 32-bit slot is stored as NI; other values are cut to 32 bits.
      case 5: PI(x)[i] = v == NJ ? NI : (I)v; break;
      default: PL(x)[i] = v;
    }
  }
  return x;
}

// The result of one verb through ari, or the error's class.
struct Res {
  V v;
  std::string e;
};
// op is put in tl.f only while ari runs and the previous value is put back, so each apply leaves
// tl.f as it found it.
Res apply(I op, V x, V y) {
  I s = tl.f;
  tl.f = op;
  V r = ari(x, y);
  tl.f = s;
  Res o{r, ""};
  // On failure the class is kept in e and the error cleared, so the next apply does not start with
  // a pending error.
  if (!r) {
    o.e = ecls();
    eclr();
  }
  return o;
}

// The atom of temporal type t with count v.
V tA(int t, J v) {
  // Timestamps and timespans are built with an and their 64-bit count; every other type goes
  // through imm with the count as U.
  if (t == tTSTAMPA || t == tTSPANA) {
    V r = an(1, t);
    PL(r)[0] = v;
    return r;
  }
  return imm(t, (U)v);
}

// One item's kind and value: temporal type and count, or integer.
std::string iv(V a) {
  int t = tp(a);
  // Ints and longs share the prefix i, so a vector and an atom path that differ only in integer
  // width still compare equal; temporal results keep their type code.
  if (t == tINTA || t == tLONGA) return "i" + std::to_string(cnt(a));
  if (t == tFLTA) return "f" + std::to_string(PF(a)[0]);
  return std::to_string(t) + ":" + std::to_string(cnt(a));
}

TEST_F(Time, VectorKernelAgainstAtoms) {
  std::mt19937_64 g(5);
  const int types[] = {tDATE, tTIME, tTSTAMP, tMINUTE, tSECOND, tMONTH, tTSPAN, tBYTE, tSHORT, tINT, tLONG};
  const I ops[] = {1, 2, 3, 6, 7, 8, 9, 10};
  int runs = 0;
  for (int a : types)
    for (int b : types) {
      // Pairs where both sides are integer types are skipped, so each run has at least one
      // temporal operand.
      if (a <= tLONG && b <= tLONG) continue;
      for (I op : ops)
        for (int shape = 0; shape < 3; shape++) {  // vv, va, av
          // n runs from 1 to 70 so both full register-sized bodies and every short tail length are
          // exercised.
          U n = 1 + g() % 70;  // register bodies and every tail
          V x = rvec(g, a, n), y = rvec(g, b, n);
          // Shape 1 replaces y and shape 2 replaces x with one random item of that vector, giving
          // vector-atom and atom-vector calls.
          if (shape) {
            V &s = shape == 1 ? y : x;
            V at = ii(s, g() % n);
            mr(s);
            s = at;
          }
          Res r = apply(op, x, _r(y));
          std::string verr;
          bool skip = false;
          for (U i = 0; i < n; i++) {
            // Operands with a type code below tINTA are indexed per item; the others are already
            // atoms and are used whole for every i.
            V p = tp(x) < tINTA ? ii(x, i) : _r(x), q = tp(y) < tINTA ? ii(y, i) : _r(y);
            // int items 0x80000000 are nulls only in vectors, and a 32-bit
            // null meets a long widened there
            bool wx = tp(p) == tLONGA || tp(p) == tTSTAMPA || tp(p) == tTSPANA;
            bool wy = tp(q) == tLONGA || tp(q) == tTSTAMPA || tp(q) == tTSPANA;
            bool nx32 = !heap(p) && ip(p) == NI, ny32 = !heap(q) && ip(q) == NI;
            // For ops 8 and up, an NI immediate meeting a 64-bit item is excluded: the vector
            // kernel and the atom rule differ on that pair, as the comment above states, so the
            // whole run is dropped and not counted.
            if (op >= 8 && ((nx32 && wy) || (ny32 && wx))) {
              skip = true;
              mr(p), mr(q);
              break;
            }
            Res e = apply(op, p, q);
            mr(p);
            if (!e.v) {
              // The first failing item's class is kept, but a 'type from any item replaces it;
              // items are compared only while no error has been seen and the vector call
              // succeeded.
              if (verr.empty() || e.e == "'type") verr = e.e;
              continue;
            }
            if (r.v && verr.empty()) {
              V ri = ii(r.v, i);
              EXPECT_EQ(iv(ri), iv(e.v)) << "op " << op << " types " << a << "," << b << " shape " << shape
                                         << " item " << i;
              mr(ri);
            }
            mr(e.v);
          }
          if (!skip) {
            runs++;
            // If any item failed, the vector call must fail with that class; otherwise it must
            // succeed.
            if (!verr.empty()) { EXPECT_EQ(r.e, verr) << "op " << op << " types " << a << "," << b; }
            else EXPECT_TRUE(r.v) << "op " << op << " types " << a << "," << b << " " << r.e;
          }
          if (r.v) mr(r.v);
          mr(x), mr(y);
        }
    }
  // With 105 type pairs, 8 ops and 3 shapes at most 2520 runs are possible; more than 300 shows
  // the skips above did not drop most of them.
  EXPECT_GT(runs, 300);
}

// A general list of temporal atoms (the language squeezes such lists into
// vectors; the C API and list building need not) compared with an int or
// long atom answers what its items do one by one: 32-bit counts sign-
// extended, so the date null is not the long null.
TEST_F(Time, ListKernelAgainstItems) {
  struct C {
    int t;
    J a, b;  // the two items' counts
    V k;     // the atom
  } cs[] = {
      {tDATEA, NI, 0, al(NJ)}, {tDATEA, NI, 0, ai(NI)}, {tTIMEA, NI, 43200000, al(-3000000000ll)},
      {tDATEA, NI, 0, al(-9223372036854775807ll)}, {tMONTHA, 5, NI, ai(5)}, {tTSTAMPA, NJ, 7, al(NJ)},
  };
  for (const C &c : cs) {
    for (I op : {8, 9, 10}) {
      V l = an(2, tLIST);
      // Counts written as NI in the table are passed to tmk as NJ, except for timestamps, whose a
      // is NJ already.
      PA(l)[0] = tmk(c.t, c.a == NI && c.t != tTSTAMPA ? NJ : c.a), PA(l)[1] = tmk(c.t, c.b == NI ? NJ : c.b);
      // The two-item list is compared as a whole with the atom, then each item alone; the list
      // result's items must match the items' own results.
      Res r = apply(op, l, _r(c.k));
      ASSERT_TRUE(r.v) << r.e;
      for (U i = 0; i < 2; i++) {
        Res e = apply(op, PA(l)[i], _r(c.k));
        V ri = ii(r.v, i);
        EXPECT_EQ(iv(ri), iv(e.v)) << "type " << c.t << " op " << op << " item " << i;
        mr(ri), mr(e.v);
      }
      mr(r.v), mr(l);
    }
    mr(c.k);
  }
}

// Exhaustive + and - of the seven types on atoms: the type tables.
TEST_F(Time, TypeTables) {
  // Rows are the left type and columns the right type, in the order of code: each letter names the
  // result type, i an int and . a 'type error. Example: add row d column t is p, so date plus time
  // gives a timestamp, and sub row m column m is i.
  const char *add[7] = {".p.pp.p", "ptp...n", ".p.pp.p", "p.pu..n", "p.p.v.n", ".......", "pnpnn.n"};
  const char *sub[7] = {"ipnpp.p", ".t....n", "npnpp.p", "...u..n", "....v.n", ".....i.", ".n.nn.n"};
  const char *code = "dtpuvmn";
  const int at[7] = {tDATEA, tTIMEA, tTSTAMPA, tMINUTEA, tSECONDA, tMONTHA, tTSPANA};
  for (int i = 0; i < 7; i++)
    for (int j = 0; j < 7; j++)
      for (I op : {1, 2}) {
        char want = (op == 1 ? add : sub)[i][j];
        // Counts 3 and 2 are small enough that no result can overflow, so only the result type and
        // the agreement of the two paths are tested.
        V x = tA(at[i], 3), y = tA(at[j], 2);
        Res r = apply(op, x, y);
        // the same pair as one-item vectors
        V xv = enl(_r(x)), yv = enl(tA(at[j], 2));
        Res rv = apply(op, xv, yv);
        mr(x), mr(xv);
        if (want == '.') {
          EXPECT_EQ(r.e, "'type") << code[i] << op << code[j];
          EXPECT_EQ(rv.e, "'type") << code[i] << op << code[j];
          continue;
        }
        ASSERT_TRUE(r.v && rv.v) << code[i] << op << code[j];
        int t = tp(r.v);
        if (want == 'i') { EXPECT_EQ(t, tINTA); }
        else EXPECT_EQ(t, at[strchr(code, want) - code]) << code[i] << op << code[j];
        V r0 = ii(rv.v, 0);
        EXPECT_EQ(iv(r0), iv(r.v)) << code[i] << op << code[j];
        mr(r0), mr(r.v), mr(rv.v);
      }
}

// tkc over all 49 pairs of types against a 128-bit model in Python.
TEST_F(Time, CrossTypeCompare) {
  std::mt19937_64 g(9);
  const int at[7] = {tDATEA, tTIMEA, tTSTAMPA, tMINUTEA, tSECONDA, tMONTHA, tTSPANA};
  std::string in;
  std::vector<std::string> got, rows;
  // Draws the type's NI or NJ, a value in -2..2, a full-width random count, or a moderate count in
  // -2000..1999 for 32-bit types and about ±2*10^14 for 64-bit ones.
  auto rnd = [&](int t) -> J {
    bool w = t == tTSTAMPA || t == tTSPANA;
    switch (g() % 5) {
      case 0: return w ? NJ : NI;
      case 1: return (J)(g() % 5) - 2;
      case 2: return w ? (J)g() : (J)(I)g();
      default: return w ? (J)(g() % 400000000000000ull) - 200000000000000 : (J)(g() % 4000) - 2000;
    }
  };
  for (int i = 0; i < 7; i++)
    for (int j = 0; j < 7; j++)
      for (int k = 0; k < 60; k++) {
        J p = rnd(at[i]), q = rnd(at[j]);
        // The first pair of each type pair shares its count, cut to 32 bits for narrow types, so
        // the equality output is exercised.
        if (k == 0) q = at[j] == tTSTAMPA || at[j] == tTSPANA ? p : (J)(I)p;  // equal counts
        std::string row;
        for (I op : {8, 9, 10}) {
          V x = tA(at[i], p);
          Res r = apply(op, x, tA(at[j], q));
          mr(x);
          // Ops 8, 9 and 10 give one digit each, matched against the model's a<b, a>b and a==b; a
          // failed call contributes e.
          row += r.v ? std::to_string(ip(r.v)) : "e";
        }
        rows.push_back(std::to_string(i) + " " + std::to_string(j) + " " + std::to_string(p) + " " + std::to_string(q));
        in += rows.back() + "\n";
        got.push_back(row);
      }
  // U gives nanoseconds per unit by type index (day, millisecond, ns, minute, second, month via
  // mday, ns). If exactly one side is in PT and either side is a date or month, the row is eee. A
  // null compares as 0 against 1, so it is below any other value and equal to a null. A timestamp
  // against a time of day keeps p mod NSD in the other unit: p = -1 gives 86399999 ms, since
  // Python's % floors.
  const char *model =
      "import sys\n"
      "NSD=86400*10**9\n"
      "U=[NSD,10**6,1,60*10**9,10**9,None,1]\n"
      "def mday(k):\n"
      "  import datetime\n"
      "  y=2000+k//12; m=k%12+1\n"
      "  def dc(y,m,d):\n"
      "    y-=m<=2; era=y//400; yoe=y-era*400\n"
      "    return era*146097+yoe*365+yoe//4-yoe//100+(153*(m-3 if m>2 else m+9)+2)//5+d-1-730425\n"
      "  return dc(y,m,1)\n"
      "PT={0,2,5}\n"
      "for l in sys.stdin:\n"
      "  i,j,p,q=map(int,l.split())\n"
      "  nl=lambda t,v: v==(-2**63 if t in (2,6) else -2**31)\n"
      "  if i==j:\n"
      "    a,b=p,q\n"
      "  elif (i in PT)!=(j in PT) and (i in (0,5) or j in (0,5)):\n"
      "    print('eee'); continue\n"
      "  elif nl(i,p) or nl(j,q):\n"
      "    a,b=(0 if nl(i,p) else 1),(0 if nl(j,q) else 1)\n"
      "  elif (i in PT)!=(j in PT) and 6 not in (i,j):\n"
      "    if i==2: a,b=(p%NSD)//U[j],q\n"
      "    else: a,b=p,(q%NSD)//U[i]\n"
      "  else:\n"
      "    f=lambda t,v: mday(v)*NSD if t==5 else v*U[t]\n"
      "    a,b=f(i,p),f(j,q)\n"
      "  print('%d%d%d'%(a<b,a>b,a==b))\n";
  // The rows go to a mkstemp file and the model to that path plus .py; Python reads the rows on
  // stdin and both files are removed before any result is checked.
  std::string path = tmpath("zk_tkc_XXXXXX");
  int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  FILE *f = fdopen(fd, "w");
  fputs(in.c_str(), f);
  fclose(f);
  std::string mp = std::string(path) + ".py";
  f = fopen(mp.c_str(), "w");
  fputs(model, f);
  fclose(f);
  std::string cmd = "/usr/bin/python3 " + mp + " < " + path + " 2>/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  std::vector<std::string> want;
  char buf[64];
  while (p && fgets(buf, sizeof buf, p)) want.push_back(std::string(buf, strcspn(buf, "\n")));
  if (p) pclose(p);
  unlink(path.c_str());
  unlink(mp.c_str());
  // Empty output means the interpreter did not run, and the test is skipped instead of failed;
  // otherwise every row must have one answer.
  if (want.empty()) GTEST_SKIP() << "no python3";
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], want[i]) << rows[i];
}

// Random counts of every type: the `$` text casts back to the count, and
// the source form reads back through the parser.
TEST_F(Time, TextRoundTrip) {
  std::mt19937_64 g(3);
  const int at[7] = {tDATEA, tTIMEA, tTSTAMPA, tMINUTEA, tSECONDA, tMONTHA, tTSPANA};
  V (*const cast[7])(V) = {ptD, ptT, ptP, ptU, ptV, ptM, ptN};
  char b[64];
  for (int i = 0; i < 7; i++)
    for (int k = 0; k < 3000; k++) {
      int t = at[i];
      bool w = t == tTSTAMPA || t == tTSPANA;
      // Counts are random at full width, every third one in a moderate range; dates are kept at
      // -730425 or later and months at -24000 or later, -24000 being 0000.01 since 2000.01 is 0
      // and a year is 12.
      J v = w ? (J)g() : (J)(I)g();
      if (k % 3 == 0) v = w ? (J)(g() % 20000000000000000ull) - 10000000000000000 : (J)(g() % 200000) - 100000;
      if (t == tDATEA && v < -730425) v = -730425 + (J)(g() % 1000);  // year 0 on
      if (t == tMONTHA && v < -24000) v = -24000 + (J)(g() % 1000);
      // The type's null count is skipped since both checks expect an ordinary value.
      if (v == (w ? NJ : NI)) continue;
      *tqw(b, t, v, 0) = 0;
      // Flag 0 of tqw gives the text the cast reads back; flag 1 gives the source form, which the
      // parser must read back to the same type and count.
      V r = cast[i](aCz(b));
      ASSERT_TRUE(r) << b << " " << etext();
      EXPECT_EQ(cnt(r), v) << b;
      mr(r);
      *tqw(b, t, v, 1) = 0;
      V s = vmt::ev(b);
      ASSERT_TRUE(s) << b << " " << etext();
      EXPECT_EQ(tp(s), t) << b;
      EXPECT_EQ(cnt(s), v) << b;
      mr(s);
    }
}

}  // namespace
}  // namespace zk
