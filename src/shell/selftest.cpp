// selftest.cpp: self-test builtins run from inside the engine.
//
// CSV: `csv0` holds the parallel reader (csv_cols) against the reference
// reader (ref_cols) on fixtures and random files, and the cell number
// readers against the C library on random number texts; `csvx` compares
// the two readers on a file the user names.  Both answer 1 or 0 and write
// what failed to standard error.
//
// Names: st_rng the generator's state (SplitMix64, reseeded when the
// random parts start); st_odd awkward number texts; st_fix the fixtures;
// st_number one random number text; st_csv one random CSV file; check_file
// the comparison of one file; scratch files are made afresh with
// O_EXCL|O_NOFOLLOW, so a link planted at their name is never followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/err.h"
#include "eval/eval.h"
#include "io/dec.h"
#include "io/io.h"
#include "shell/shell.h"

namespace zk {

// Generator state read and advanced by rnd; csv0 sets it to a fixed seed after the smoke test, so
// the numbers and random files drawn afterwards are the same on every run.
UJ st_rng;

// Draws use rn(54), so the declared count and every draw must agree. A text appended to one draw
// is copied into buffers of 256 and 512 bytes.
const char *const st_odd[54] = {
    "", "-", "+", ".", "-.", "e5", "1e", "1e+", "1.e3", "-0", "+0", "-0.0", "0e999999", "1e-320",
    "4.9e-324", "2.4703282292062327e-324", "1e308", "1.7976931348623157e308", "1e309", "-1e309",
    "9007199254740993", "9007199254740992", "18014398509481985", "123456789012345678",
    "1234567890123456789", "99999999999999999999", "-99999999999999999999", "9223372036854775807",
    "-9223372036854775808", "9223372036854775808", "0x1p3", "0X10", "nan", "NaN", "inf", "-Infinity",
    " 5", "5 ", "\t7", "1,5", "1_0", "00000000000000000000000001", "0.000000000000000000000000001",
    "1e22", "1e23", "9007199254740993e22", "12345678901234567890e-5", "-0000000000000000000", "0.1",
    "0.3", "2.2250738585072011e-308", "2.2250738585072014e-308", "+.5", "5."};

// sizeof(s) - 1 counts every byte of the literal except its final NUL, so embedded NUL bytes are
// kept where strlen would stop. Where a NUL is followed by a hex digit the literal is split
// ("\x00" "4"), because a hex escape takes every hex digit after it and "\x004" would be a single
// byte.
#define F_(s) {s, sizeof(s) - 1}
const StFix st_fix[54] = {
    F_("a,b,c\n1,2,3\n4,5,6\n"),
    F_("a,b\r\n1,2\r\n3,4\r\n"),
    F_("a,b\n1,2"),
    F_(""),
    F_("\n\n\r\n"),
    F_("a,b,c\n"),
    F_("a,b,c"),
    F_("\xEF\xBB\xBFx,y\n1,2\n"),
    F_("a,b,c\n1\n2,3,4,5,6\n,,\n7,8\n"),
    F_("a,b\n\n1,2\n\n\n3,4\n\r\n5,6\n"),
    F_("a,b\n1,2\r3,4\r\r5,6\n"),
    F_("a\n\r\r\n1\n"),
    F_("q,n\n\"x,y\",1\n\"he said \"\"hi\"\"\",2\n\"multi\nline\",3\n\"\",4\n"),
    F_("q\n\"ab\"cd,ef\n1\n"),
    F_("x,y\n\"a\"b,c\n1,2\n"),
    F_("x,y\n\"1\"2,3\n4,\"5\" \n6,\"7\"\"\"8\"\"9\r\n\"a\"\"b\"c\"\"d,\"e\"f"),
    F_("x,y\n\"a\"\"\"b\n\"\",\"\"\"\n"),
    F_("q,r\n\"unterminated,1\n2,3\n"),
    F_("\"h1\",\"h,2\"\n1,2\n"),
    F_("\"multi\nline header\",b\n1,2\n"),
    F_("f\n-0.0\n0\n"),
    F_("f\n-0\n1.5\n"),
    F_("f\n1e-320\n4.9e-324\n1e308\n1e309\n-1e309\n"),
    F_("i\n9007199254740993\n9223372036854775807\n"),
    F_("i\n99999999999999999999\n-99999999999999999999\n"),
    F_("i\n9223372036854775808\n1\n"),
    F_("i\n1\n-9223372036854775809\n2\n"),
    F_("i\n12345678901234567890\nx\n"),
    F_("i\n1234567890123456789\n-9223372036854775808\n0009223372036854775807\n"),
    F_("i\n0000000000000000000123\n-0000000000000000000000\n-0009223372036854775808\n1.5\n"),
    F_("i\n-9223372036854775808\n1.5\n"),
    F_("i\n-0000000000000000000\n1.5\n"),
    F_("i\n9223372036854775807\n-9223372036854775807\n-0\n"),
    F_("i,f\n+5,+1.5\n-7,-.5\n"),
    F_("a,b\n,\n,\n"),
    F_("m\n1\n2\n3.5\n4\n"),
    F_("m\n1\n2\n3\nx\n"),
    F_("m\n1.5\n2\n\"3\"\nnan\ninf\n0x10\n"),
    F_("m\n 5\n6 \n"),
    F_("m\n\" 7\"\n\"\n8\"\n"),
    F_("a,b\n1,2\n3,\"4\"\"\"\n"),
    F_("a,b\n1,2\n3\x00" "4,5\n6,7\n"),
    F_("a\x00" "b,c\n1,2\n"),
    F_("\x00" "a,b\n"),
    F_("x,y\n1,2\n3,\x00" "4\n5,6\n"),
    F_("x,y\n1,2\n\x00\n5,\"6\x00\"\n7,8\x00"),
    F_("s\nab\x00" "c\nab\nab\x00" "d\n"),
    F_("a,b\n1,2\n3,4\x00\x00\x00"),
    F_("a,b\n1,2\n3,4\n\x00\x00\r\n\x00\n"),
    F_("a,b\n1,2\n\x00\n3,4\n"),
    F_("a\n1\n\r"),
    F_("s\nAAPL\nMSFT\n\nAAPL\n,\n"),
    F_("x,x\n1,2\n"),
    F_("a,b\n1,2,\"3,\n4\"\n5,6\n"),
};
#undef F_

namespace {

// Each call adds the fixed odd increment to st_rng and then mixes the sum with two
// xor-shift-multiply rounds, so the sequence depends only on the seed.
UJ rnd() {
  UJ z = (st_rng += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
UJ rn(UJ n) { return rnd() % n; }

// csv0 checks each fixture once at each of these forced chunk counts.
const int threads[5] = {1, 2, 3, 5, 8};
// A line ending is drawn with rn(9): "\n" comes up 3 times in 9 and "\r\n" 2 times. The doubled
// endings also produce blank lines and lone CRs.
const char *const term[9] = {"\n", "\n", "\n", "\r\n", "\r\n", "\r", "\n\n", "\r\n\r\n", "\r\r\n"};

// Writes n bytes to a scratch path made afresh: whatever is at the name
// (a link planted there included) is unlinked, and the file is created
// exclusively, never through a link.  false when it cannot be written.
bool scratch(const char *path, const char *s, UJ n) {
  // A failed unlink, for example when nothing is at the name, is ignored. Only the exclusive open
  // that follows decides the result.
  unlink(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // write may store fewer bytes than asked, so the loop resends from offset w until all n bytes
  // are written.
  for (UJ w = 0; w < n;) {
    ssize_t r = write(fd, s + w, n - w);
    if (r < 0 && errno == EINTR) continue;
    // An error or a zero-byte write removes the partly written file, so no truncated file stays
    // behind.
    if (r <= 0) {
      close(fd);
      unlink(path);
      return false;
    }
    w += (UJ)r;
  }
  // A failing close also counts as a failed write.
  return !close(fd);
}

// True only when strtoll consumes exactly n bytes and csv_fits accepts the text. "12x" stops at
// the 'x' (e = s+2 against s+3) and is rejected; empty text is rejected before strtoll runs.
bool whole_ll(const char *s, UJ n, J *v) {
  if (!n) return false;
  char *e;
  long long x = strtoll(s, &e, 10);
  if (e != s + n || !csv_fits(s, n)) return false;
  *v = x;
  return true;
}
// The same exact-end rule with strtod: "5." and "+.5" pass, while "5 " stops at the space and
// fails. strtod also reads hex, nan and inf, so "0x1p3" counts as a float here.
bool whole_d(const char *s, UJ n, F *v) {
  if (!n) return false;
  char *e;
  F d = strtod(s, &e);
  if (e != s + n) return false;
  *v = d;
  return true;
}

// Appends f's printf text to the buffer at *o (room up to e).
void ap(char *&o, const char *e, const char *s) {
  UJ n = strlen(s);
  if (n > (UJ)(e - o)) n = (UJ)(e - o);
  memcpy(o, s, n);
  o += n;
}

// One random CSV file into b (cap bytes); its length.
UJ st_csv(char *b, UJ cap) {
  char *o = b, *e = b + cap;
  // The file has 1 to 5 columns and 0 to 59 data rows. Each column keeps the kind drawn here for
  // every row.
  U c = 1 + (U)rn(5), r = (U)rn(60);
  int kind[5];
  for (U j = 0; j < c; j++) kind[j] = (int)rn(7);
  // One file in three allows quoting, in the header names and in the cells.
  bool qf = rn(3) == 0;
  char t[512];
  for (U j = 0; j < c; j++) {
    bool q = qf && rn(2) == 0;
    snprintf(t, sizeof t, "%s%sc%u%s", j ? "," : "", q ? "\"" : "", j, q ? "\"" : "");
    ap(o, e, t);
  }
  ap(o, e, "\n");
  // Rows stop once fewer than 4000 bytes of room remain; ap's clamp bounds anything that still
  // overruns.
  for (U i = 0; i < r && (UJ)(o - b) + 4000 < cap; i++) {
    // One row in eight is ragged, holding 0 to c+3 cells. Cells past column c have no kind and
    // take the default text.
    U m = rn(8) == 0 ? (U)rn(c + 4) : c;
    for (U j = 0; j < m; j++) {
      UJ d = rn(100);
      t[0] = 0;
      // A d below 8 leaves the cell empty, 8 times in 100.
      if (d >= 8) {
        int k = j < c ? kind[j] : -1;
        switch (k) {
          case 0:
            // 2 cells in 100 of an integer column become "N.5", which forces the column to floats.
            if (d >= 98) snprintf(t, sizeof t, "%u.5", (U)rn(9));
            else snprintf(t, sizeof t, "%lld", (long long)rn(2000000) - 1000000);
            break;
          case 1: {
            int pr = (int)rn(10);
            // Integer division before the subtraction. For example, rn gives 1000000, 1000000/997
            // is 1003, minus 50000 gives -48997, and a precision of 2 prints "-48997.00".
            snprintf(t, sizeof t, "%.*f", pr, (double)(rn(100000000) / 997) - 50000.0);
            break;
          }
          case 2: snprintf(t, sizeof t, "%s", st_odd[rn(54)]); break;
          case 3:
            // On the last row, a d from 8 to 49 (42 times in 100) writes text into an otherwise
            // integer column.
            if (i == r - 1 && d < 50) snprintf(t, sizeof t, "late");
            else snprintf(t, sizeof t, "%lld", (long long)rn(100));
            break;
          case 6: {
            U n = st_number(t);
            F v;
            // A random number text is kept only when strtod takes all of it; otherwise an integer
            // below 1000 is used.
            if (!whole_d(t, n, &v)) snprintf(t, sizeof t, "%u", (U)rn(1000));
            break;
          }
          default: snprintf(t, sizeof t, "s%u", (U)rn(20)); break;
        }
      }
      // Cell text never carries separators or quotes itself. Only the quoting step below adds
      // them.
      for (char *p = t; *p; p++)
        if (*p == ',' || *p == '\n' || *p == '\r' || *p == '"') *p = '_';
      if (j) ap(o, e, ",");
      // When quoting is on, one cell in four is quoted. Inside it, each '_' becomes a doubled
      // quote one time in three, and one cell in six gains a line feed and a comma. u holds t's
      // 511 bytes doubled, plus the added bytes.
      if (qf && rn(4) == 0) {
        char u[1100], *w = u;
        *w++ = '"';
        for (char *p = t; *p; p++) {
          if (*p == '_' && rn(3) == 0) *w++ = '"', *w++ = '"';
          else *w++ = *p;
        }
        if (rn(6) == 0) *w++ = '\n', *w++ = ',';
        *w++ = '"';
        *w = 0;
        ap(o, e, u);
      } else {
        ap(o, e, t);
      }
    }
    ap(o, e, term[rn(9)]);
  }
  return (UJ)(o - b);
}

}  // namespace

U st_number(char *b) {
  // 3 times in 10 the text is one of the awkward fixed texts rather than a generated one.
  if (rn(10) < 3) {
    const char *s = st_odd[rn(54)];
    strcpy(b, s);
    return (U)strlen(s);
  }
  char *o = b;
  // Two bits pick no sign (0 or 3), '-' (1) or '+' (2).
  UJ sg = rnd() & 3;
  if (sg == 1) *o++ = '-';
  else if (sg == 2) *o++ = '+';
  // One text in five gets leading zeros: usually 0 to 3, and one time in four up to 23.
  if (rn(5) == 0) {
    U z = (U)(rnd() & 3);
    if ((rnd() & 3) == 0) z = (U)rn(24);
    while (z--) *o++ = '0';
  }
  // 0 to 9 integer digits, and one time in five up to 23, which goes past the 64-bit range. With
  // no digits and no fraction, the text can be empty or a bare sign.
  U nd = rn(5) == 0 ? (U)rn(24) : (U)rn(10);
  while (nd--) *o++ = (char)('0' + rn(10));
  // Half the texts get a point; the fraction may be empty, giving forms like "5." or ".".
  if (rnd() & 1) {
    *o++ = '.';
    U nf = rn(5) == 0 ? (U)rn(24) : (U)rn(12);
    while (nf--) *o++ = (char)('0' + rn(10));
  }
  // One text in four gets an exponent. A width w of 0 leaves a bare 'e' with an optional sign.
  // Otherwise the exponent is zero-padded to w digits: w = 4 and x = 7 give "0007". Exponents up
  // to 399 one time in three go past double range.
  if (rn(4) == 0) {
    *o++ = (rnd() & 1) ? 'E' : 'e';
    UJ s = rn(3);
    if (s == 1) *o++ = '-';
    else if (s == 2) *o++ = '+';
    U x = rn(3) == 0 ? (U)rn(400) : (U)rn(30);
    int w = (int)rn(6);
    if (w) o += sprintf(o, "%0*u", w, x);
  }
  // One text in 40 ends in a stray character from the five shown; most of them make the text
  // unreadable as a number.
  if (rn(40) == 0) *o++ = "x .e-"[rn(5)];
  *o = 0;
  return (U)(o - b);
}

// The reference reader runs first, then csv_cols at the forced chunk count. The count is reset to
// 0 afterwards, so later reads use the reader's own rule.
int check_file(const char *path, int threads, const char *label) {
  V rn_ = 0, rc = 0, fn = 0, fc = 0;
  bool ro = ref_cols(path, &rn_, &rc);
  csv_forced_threads = threads;
  bool fo = csv_cols(path, &fn, &fc);
  csv_forced_threads = 0;
  int ok = 1;
  // The two readers must first agree on success. Names and columns are compared only when both
  // succeeded.
  if (ro != fo) {
    fprintf(stderr, "csvx %s: reference ok=%d, reader ok=%d\n", label, (int)ro, (int)fo);
    ok = 0;
  } else if (ro) {
    // Column names are compared as 4-byte items.
    if (nx(rn_) != nx(fn) || memcmp(P(rn_), P(fn), (UJ)nx(rn_) * 4)) {
      fprintf(stderr, "csvx %s: column names differ\n", label);
      ok = 0;
    }
    for (U j = 0; ok && j < nx(rc); j++) {
      V a = PA(rc)[j], b = PA(fc)[j];
      if (tp(a) != tp(b) || nx(a) != nx(b)) {
        fprintf(stderr, "csvx %s: column %u type %d/%d length %u/%u\n", label, j, tp(a), tp(b), nx(a), nx(b));
        ok = 0;
        break;
      }
      // Symbol columns hold 4-byte items and the others 8-byte items. The byte compare separates
      // -0.0 from 0.0 and NaNs with different bits.
      UJ w = tp(a) == tSYM ? 4 : 8;
      for (U i = 0; i < nx(a); i++)
        if (memcmp(P(a) + i * w, P(b) + i * w, w)) {
          fprintf(stderr, "csvx %s: column %u row %u differs\n", label, j, i);
          ok = 0;
          break;
        }
    }
  }
  // All four results are released on every path; ones left at zero are skipped.
  for (V v : {rn_, rc, fn, fc})
    if (v) mr(v);
  return ok;
}

namespace {

bool truthy(V r) {
  // A null result or GNULL is false. A vector is true when it is non-empty, and an atom when its
  // value is non-zero.
  if (!r || r == GNULL) return false;
  int t = tp(r);
  if (!isatom(t)) return nx(r) > 0;
  if (t == tFLTA) return *PF(r) != 0;
  if (t == tLONGA || t == tTSTAMPA || t == tTSPANA) return *PL(r) != 0;
  return ip(r) != 0;
}

// The smoke test through the language.
bool smoke() {
  static const char csv[] =
      "sym,px,qty,note\nAAPL,187.5,100,\"a note, with a comma\"\nMSFT,410.2,50,plain\n"
      "GOOG,138.9,,\"a \"\"quoted\"\" word\"\n";
  char path[64], src[512];
  // The pid in the name keeps concurrent engines from sharing the scratch file.
  snprintf(path, sizeof path, "/tmp/.zelko_csv_selftest.%d.csv", (int)getpid());
  if (!scratch(path, csv, sizeof csv - 1)) return false;
  // The table is a local of a lambda: a self-test leaves every global as
  // it found it (a global ct, say, was the user's; and a name that starts
  // with an underscore reads as the verb applied to the rest).
  snprintf(src, sizeof src,
           "{t:`csvr x;(3=#t)&(`AAPL`MSFT`GOOG~t`sym)&(187.5 410.2 138.9~t`px)&"
           "(100 50 0N~t`qty)&(@`a`b)~@t`note}\"%s\"",
           path);
  // A zero result means the evaluation failed. The pending error is cleared so it does not reach
  // the caller of csv0.
  V r = evn(src, nullptr, 0);
  bool ok = truthy(r);
  if (r) mr(r);
  else eclr();
  unlink(path);
  return ok;
}

bool numbers() {
  const char *v = getenv("ZELKO_CSV_NUMTEST");
  // 300000 texts by default. ZELKO_CSV_NUMTEST overrides the count, and a value below 1 skips the
  // test as passed.
  long long N = 300000;
  if (v && *v) {
    N = strtoll(v, nullptr, 10);
    if (N < 1) return true;
  }
  char b[256];
  for (long long i = 0; i < N; i++) {
    U n = st_number(b);
    if (!n) continue;
    J rl = 0, ql = 0;
    F rf = 0, qf = 0;
    bool ri = whole_ll(b, n, &rl), rd = whole_d(b, n, &rf);
    G fl = 0;
    bool qi = cell_long(b, b + n, &ql, &fl);
    // Passes when fast_float consumes the whole text, or when strtod does. fast_float therefore
    // may stop early on texts it leaves to the fallback.
    bool qd = fast_float(b, b + n, &qf) == b + n || whole_d(b, n, &qf);
    // The long reader must accept exactly the texts the reference accepts, with the same value.
    if (ri != qi || (ri && rl != ql)) {
      fprintf(stderr, "csv0: Long mismatch on \"%s\"\n", b);
      return false;
    }
    // The float values are compared bit for bit, so a sign of zero or a last-bit rounding
    // difference fails.
    if (rd != qd || (rd && memcmp(&rf, &qf, 8))) {
      fprintf(stderr, "csv0: Float mismatch on \"%s\"\n", b);
      return false;
    }
    // When cell_long succeeds and leaves fl zero, the long converted to double must match strtod's
    // value of the same text bit for bit.
    if (qi && !fl) {
      F d = (F)ql;
      if (!rd || memcmp(&rf, &d, 8)) {
        fprintf(stderr, "csv0: Long->Float mismatch on \"%s\"\n", b);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

V csv0(V x) {
  // Order of the run: smoke test, reseed, numbers, fixtures, random files, then the missing file.
  // Each stage runs only while everything before it has passed.
  mr(x);
  if (!smoke()) return al(0);
  st_rng = 0x5eedcafe;
  // csv_quiet is set for the whole run and cleared before returning.
  csv_quiet = 1;
  char p2[64], lb[64];
  snprintf(p2, sizeof p2, "/tmp/.zelko_csv_selftest2.%d.csv", (int)getpid());
  bool ok = numbers();
  for (U f = 0; ok && f < 54; f++) {
    if (!scratch(p2, st_fix[f].s, st_fix[f].n)) {
      ok = false;
      break;
    }
    for (int t : threads) {
      snprintf(lb, sizeof lb, "fixture %u/%d", f, t);
      if (!check_file(p2, t, lb)) {
        ok = false;
        break;
      }
    }
  }
  // The 64 KiB buffer matches the cap passed to st_csv.
  char *buf = ok ? (char *)malloc(65536) : nullptr;
  if (ok && !buf) ok = false;
  for (int i = 0; ok && i < 300; i++) {
    UJ n = st_csv(buf, 65536);
    // Random files are read at 1 to 9 forced chunks.
    int t = (int)rn(9) + 1;
    if (!scratch(p2, buf, n)) {
      ok = false;
      break;
    }
    snprintf(lb, sizeof lb, "random %d", i);
    ok = check_file(p2, t, lb);
  }
  free(buf);
  if (ok) {
    unlink(p2);
    // Neither reader can open this path, so both report failure; check_file then sees ro == fo and
    // passes.
    ok = check_file("/nonexistent/.zelko_csv_missing.csv", 0, "missing file");
  }
  csv_quiet = 0;
  // The scratch file is removed only after every earlier stage has passed.
  if (!ok) fprintf(stderr, "csv0: failing input kept at %s\n", p2);
  return al(ok ? 1 : 0);
}

V csvx(V x) {
  if (tp(x) != tCHR) return et(x);
  // A NUL inside the text would end the C path early and another file would be read.
  if (memchr(P(x), 0, nx(x))) return ed(x);
  // A longer path would be cut and another file compared.
  if (nx(x) > 1023) return ez(x);
  char path[1024];
  memcpy(path, P(x), nx(x));
  path[nx(x)] = 0;
  // x is released only after its bytes have been copied into path.
  mr(x);
  int ok = check_file(path, 0, path);
  if (!ok) fprintf(stderr, "csvx: '%s' MISMATCH\n", path);
  // 0 passed as the thread count lets csv_cols choose its own chunking.
  return al(ok);
}

}  // namespace zk

// ---- engine self-tests: arena, diagnostics, kernels, compiler, threads ----
//
// arnT the calling thread's scratch arena; dgnT the plain diagnostic
// layout and the code table (dgn_tab checks any copy of it against want);
// simdT the vector kernels against plain loops; vmdT the six CASES through
// parse, compile and disassembly; parT the parallel drivers run_i64 and
// run_f64 (one fresh joinable thread per slice, work_i64/work_f64 the
// thread bodies) against serial results.  Each answers 1 or 0.
#include <pthread.h>
#include <time.h>
#include "core/diag.h"
#include "core/pool.h"
#include "eval/parse.h"
#include "num/num.h"
#include "num/simdf.h"

namespace zk {

namespace {

// Monotonic time, in milliseconds, used for the kernel timings printed to standard error.
double st_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1000 + (double)t.tv_nsec / 1e6;
}

// Category name and expected code pairs, checked by dgn_tab.
const char *const want[12][2] = {{"value", "E0101"}, {"type", "E0102"},   {"length", "E0103"},
                                 {"domain", "E0104"}, {"parse", "E0105"}, {"index", "E0106"},
                                 {"rank", "E0107"},   {"limit", "E0108"}, {"io", "E0109"},
                                 {"stack", "E0110"},  {"compile", "E0111"}, {"nyi", "E0112"}};

const char *const CASES[6] = {"(1+2)*3-4", "{x+y}[1;2]", ":[1;2;3]", "(1;2;3)", "{a:x+1;a*2}[5]",
                              "t:([]a:1 2;b:3 4);t"};

// The count is odd and not a multiple of most thread counts. This exercises the last slice's
// remainder and the two-lane tails.
constexpr U PN = 600037;  // items of the parallel drivers' arrays

// One slice of a parallel-driver task.
struct Task {
  const void *a, *b;
  void *dst;
  // Each slice covers items from i (included) up to e (excluded).
  U i, e;
  int op;
};

// Two 64-bit lanes at a time; the sum with the engine's kernel.
void *work_i64(void *p) {
  Task *t = (Task *)p;
  const J *a = (const J *)t->a, *b = (const J *)t->b;
  J *d = (J *)t->dst;
  U i = t->i, e = t->e;
  if (t->op == 0) {
    for (; i + 2 <= e; i += 2) d[i] = (J)((UJ)a[i] + (UJ)b[i]), d[i + 1] = (J)((UJ)a[i + 1] + (UJ)b[i + 1]);
    for (; i < e; i++) d[i] = (J)((UJ)a[i] + (UJ)b[i]);
  } else if (t->op == 1) {
    for (; i + 2 <= e; i += 2) d[i] = (J)((UJ)a[i] * (UJ)b[i]), d[i + 1] = (J)((UJ)a[i + 1] * (UJ)b[i + 1]);
    for (; i < e; i++) d[i] = (J)((UJ)a[i] * (UJ)b[i]);
  } else if (t->op == 2)
    d[t->i] = simd_sum_i64(a + t->i, e - t->i);
  return nullptr;
}

// Op 2 stores only the slice's sum, at its first index.
void *work_f64(void *p) {
  Task *t = (Task *)p;
  const F *a = (const F *)t->a, *b = (const F *)t->b;
  F *d = (F *)t->dst;
  U n = t->e - t->i;
  if (t->op == 0) simd_add_f64(a + t->i, b + t->i, d + t->i, n);
  else if (t->op == 1) simd_mul_f64(a + t->i, b + t->i, d + t->i, n);
  else if (t->op == 2) d[t->i] = simd_sum_f64(a + t->i, n);
  return nullptr;
}

// Slices of PN items on fresh joinable threads; a slice whose thread
// cannot start runs on the caller.
void drive(void *(*w)(void *), const void *a, const void *b, void *dst, int op) {
  // With one thread or fewer, the whole range runs on the caller as one slice.
  int t = par_thread_count();
  if (t <= 1) {
    Task k{a, b, dst, 0, PN, op};
    w(&k);
    return;
  }
  Task k[PL_MAX];
  pthread_t th[PL_MAX];
  bool up[PL_MAX];
  // Slices have PN/t items each, and the last one takes the remainder. For t = 8: s = 75004, and
  // the last slice runs from 525028 to 600037, which is 75009 items.
  U s = PN / (U)t;
  for (int j = 0; j < t; j++) {
    k[j] = Task{a, b, dst, (U)j * s, j == t - 1 ? PN : (U)(j + 1) * s, op};
    // A thread that fails to start has its slice run on the caller, so every slice is computed
    // either way.
    up[j] = par_create(&th[j], nullptr, w, &k[j]) == 0;
    if (!up[j]) w(&k[j]);
  }
  // Only threads that started are joined.
  for (int j = 0; j < t; j++)
    if (up[j]) pthread_join(th[j], nullptr);
}

// The current error's cleanup for a failed allocation: answers 0.
V st_fail() {
  eclr();
  return al(0);
}

}  // namespace

void run_i64(const J *a, const J *b, J *dst, int op) { drive(work_i64, a, b, dst, op); }
void run_f64(const F *a, const F *b, F *dst, int op) {
  // The serial case runs inline, as drive would.
  if (par_thread_count() <= 1) {
    Task k{a, b, dst, 0, PN, op};
    work_f64(&k);
    return;
  }
  drive(work_f64, a, b, dst, op);
}

// For each expected name, the first row with that name is used. Its code must equal the expected
// code, and its title and help must be non-empty.
int dgn_tab(const Edrow *t, U n) {
  for (auto &w : want) {
    const Edrow *r = nullptr;
    for (U i = 0; i < n && !r; i++)
      if (t[i].name && !strcmp(t[i].name, w[0])) r = &t[i];
    if (!r || !r->code || strcmp(r->code, w[1]) || !r->title || !*r->title || !r->help || !*r->help)
      return 0;
  }
  // A row named "no-such-category" with a non-empty code also fails the table.
  for (U i = 0; i < n; i++)
    if (t[i].name && !strcmp(t[i].name, "no-such-category") && t[i].code && *t[i].code) return 0;
  return 1;
}

V arnT(V x) {
  mr(x);
  // A base block of the arena's own size (arena_boot), rewound and empty.
  arena_boot();
  // base is the arena's block size; the last check requires it to be at least 64 KiB.
  UJ base = tl.a_cap;
  char *p1 = (char *)arena_alloc(100), *p2 = (char *)arena_alloc(200);
  if (p1)
    for (int i = 0; i < 100; i++) p1[i] = (char)i;
  // After 100 + 200 bytes, the arena's reported use must be at least 300.
  UJ use1 = tl.a_ovf + tl.a_off;
  // Rewinding to 0 empties the arena, so the next requests start afresh.
  arena_release(0, nullptr);
  char *m = (char *)arena_alloc(1048576);
  if (m) m[0] = 7, m[1048575] = 9;
  arena_release(0, nullptr);
  // A request larger than the base block. The first and last bytes are written to prove the whole
  // span can be used.
  char *big = (char *)arena_alloc(base + 65536);
  int first = -1;
  if (big) big[0] = 3, big[base + 65535] = 5, first = big[0];
  UJ use2 = tl.a_ovf + tl.a_off;
  arena_release(0, nullptr);
  bool ok = p1 && p2 && p2 >= p1 + 100 && m && use1 >= 300 && big && first == 3 &&
            use2 >= base + 65536 && tl.a_peak >= 1048576 && base >= 65536;
  return al(ok);
}

V dgnT(V x) {
  mr(x);
  static const char src[] = "x:1 2 3\n  prices + sizes\n";
  Dx dx{"test.k", 19, 5, "Conforming operations require vectors of matching lengths.",
        "left operand has 3 elements, right has 2"};
  char b[2048];
  // Formats one "length" diagnostic for the two-line source into b.
  dfmt(b, sizeof b, "length", 6, src, (U)(sizeof src - 1), 10, false, &dx);
  bool ok = true;
  static const char *const need[8] = {"error[E0103]: Vector length mismatch", "--> test.k:2:3",
                                      "prices + sizes", "^^^^^^", "~~~~~",
                                      "operands have different counts", "= help: ", "= note: "};
  for (const char *s : need) ok = ok && strstr(b, s);
  // Byte 27 is ESC; the text must hold no terminal escape sequence.
  ok = ok && !strchr(b, 27);
  // Every gutter bar at the same column.
  long bar = -1;
  // Each line's first '|' must fall at the same offset as the first one found.
  for (const char *l = b; *l;) {
    const char *e = strchr(l, '\n');
    if (!e) e = l + strlen(l);
    const char *v = (const char *)memchr(l, '|', (size_t)(e - l));
    if (v) {
      if (bar < 0) bar = v - l;
      else if (v - l != bar) ok = false;
    }
    l = *e ? e + 1 : e;
  }
  ok = ok && bar >= 0 && dgn_tab(edtab, 16) && (tl.zkdiagshown == 0 || tl.zkdiagshown == 1);
  return al(ok);
}

V simdT(V x) {
  mr(x);
  // n is odd, so the two-lane and eight-lane tails each have one item left over.
  constexpr U n = 400009;
  V a = an(n, tLONG), b = an(n, tLONG);
  // a runs from -200000 to 2600056 and b from 1200028 down to 4, so their sums and products fit in
  // 64 bits.
  for (U i = 0; i < n; i++) PL(a)[i] = 7 * (J)i - 200000, PL(b)[i] = 1200028 - 3 * (J)i;
  double t0 = st_ms();
  V c = add(a, _r(b));  // x borrowed, y consumed
  double t1 = st_ms();
  if (!c) return mr(a), mr(b), st_fail();
  bool ok = tp(c) == tLONG && nx(c) == n;
  for (U i = 0; ok && i < n; i++) ok = PL(c)[i] == PL(a)[i] + PL(b)[i];
  // The arena mark is saved so the scalar scratch space can be given back by arena_release.
  UJ mo = tl.a_off;
  void *mc_ = tl.a_over;
  J *s = (J *)arena_alloc((UJ)n * 8);
  if (!s) return mr(a), mr(b), mr(c), al(0);
  for (U i = 0; i < n; i++) s[i] = PL(a)[i] + PL(b)[i];
  double t2 = st_ms();
  arena_release(mo, mc_);
  mr(c);
  c = mul(a, _r(b));
  if (!c) return mr(a), mr(b), st_fail();
  ok = ok && tp(c) == tLONG && nx(c) == n;
  for (U i = 0; ok && i < n; i++) ok = PL(c)[i] == PL(a)[i] * PL(b)[i];
  J s2[2] = {0, 0}, s4[8] = {};
  // Two-lane and eight-lane reference sums. Both must agree with each other and with simd_sum_i64.
  for (U i = 0; i + 2 <= n; i += 2) s2[0] += PL(a)[i], s2[1] += PL(a)[i + 1];
  U i4 = 0;
  for (; i4 + 8 <= n; i4 += 8)
    for (int j = 0; j < 8; j++) s4[j] += PL(a)[i4 + j];
  J r2 = s2[0] + s2[1] + (n & 1 ? PL(a)[n - 1] : 0), r4 = 0;
  for (int j = 0; j < 8; j++) r4 += s4[j];
  for (; i4 < n; i4++) r4 += PL(a)[i4];
  ok = ok && r2 == r4 && r2 == simd_sum_i64(PL(a), n);
  V C = an(n, tFLT), D = an(n, tFLT), E = an(n, tFLT);
  // The float kernels must match the scalar add and multiply exactly, element by element.
  for (U i = 0; i < n; i++) PF(C)[i] = i * 0.5 - 3, PF(D)[i] = (400009.0 - i) * 0.25;
  simd_add_f64(PF(C), PF(D), PF(E), n);
  for (U i = 0; ok && i < n; i++) ok = PF(E)[i] == PF(C)[i] + PF(D)[i];
  simd_mul_f64(PF(C), PF(D), PF(E), n);
  for (U i = 0; ok && i < n; i++) ok = PF(E)[i] == PF(C)[i] * PF(D)[i];
  mr(a), mr(b), mr(c), mr(C), mr(D), mr(E);
  // The backend label is fixed text, not read from the build.
  fprintf(stderr, "simd: backend=%s n=%u simd_add=%.3fms scalar_add=%.3fms ok=%d\n", "vec128", n,
          t1 - t0, t2 - t1, (int)ok);
  return al(ok);
}

V vmdT(V x) {
  mr(x);
  int dn = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (dn < 0) return al(0);
  // Buffered output is flushed before fd 1 moves, so it is not lost to /dev/null.
  fflush(stdout);
  int sv = dup(1);
  if (sv < 0) return close(dn), al(0);
  // Output printed while the cases compile goes to /dev/null until fd 1 is restored.
  dup2(dn, 1);
  bool ok = true;
  for (const char *src : CASES) {
    const char *p = src;
    bool sh = shared_mode();
    // In shared mode, parsing and compiling happen under g_parse_mx.
    if (sh) g_parse_mx.lock();
    V tree = pk_(&p, '\n');
    V f = tree ? cpl_(aCn(src, (U)(p - src)), tree, 0) : 0;
    if (sh) g_parse_mx.unlock();
    if (!f) {
      eclr();
      ok = false;
      break;
    }
    std::string o;
    int whole = disasm_closure(f, o);
    mr(f);
    // The disassembly goes to /dev/null; the write's result is ignored.
    if (write(dn, o.data(), o.size()) < 0) {}
    if (!whole) {
      ok = false;
      break;
    }
  }
  fflush(stdout);
  // The saved descriptor is restored to fd 1, then both spare descriptors are closed.
  dup2(sv, 1);
  close(sv);
  close(dn);
  return al(ok);
}

V parT(V x) {
  mr(x);
  constexpr U n = PN;
  V l = an(n, tLONG), m = an(n, tLONG), o = an(n, tLONG);
  for (U i = 0; i < n; i++) PL(l)[i] = 5 * (J)i - 300000, PL(m)[i] = 1200077 - 2 * (J)i;
  double t0 = st_ms();
  run_i64(PL(l), PL(m), PL(o), 0);
  double t1 = st_ms();
  bool ok = true;
  for (U i = 0; ok && i < n; i++) ok = PL(o)[i] == PL(l)[i] + PL(m)[i];
  // The engine's add must equal the parallel driver's output item for item; t2 - t1 times the add.
  V so = add(l, _r(m));
  double t2 = st_ms();
  if (!so) eclr(), ok = false;
  else {
    ok = ok && nx(so) == n && !memcmp(PL(so), PL(o), (size_t)n * 8);
    mr(so);
  }
  run_i64(PL(l), PL(m), PL(o), 1);
  for (U i = 0; ok && i < n; i++) ok = PL(o)[i] == PL(l)[i] * PL(m)[i];
  J s2[2] = {0, 0};
  for (U i = 0; i + 2 <= n; i += 2) s2[0] += PL(l)[i], s2[1] += PL(l)[i + 1];
  J ref = s2[0] + s2[1] + (n & 1 ? PL(l)[n - 1] : 0), sum = 0;
  int t = par_thread_count();
  UJ mo = tl.a_off;
  void *mc_ = tl.a_over;
  // The per-slice sums need scratch only when more than one thread runs. Otherwise the serial
  // kernel sums directly.
  J *s = t > 1 ? (J *)arena_alloc((UJ)n * 8) : nullptr;
  if (!s) sum = simd_sum_i64(PL(l), n);
  else {
    run_i64(PL(l), PL(m), s, 2);
    // Sums are read at each slice start k*(n/t), the same places drive uses. For t = 8 these are
    // 0, 75004, and so on up to 525028.
    for (int k = 0; k < t; k++) sum += s[(U)k * (n / (U)t)];
    arena_release(mo, mc_);
  }
  ok = ok && sum == ref;
  V H = an(n, tFLT), I_ = an(n, tFLT), Jv = an(n, tFLT);
  for (U i = 0; i < n; i++) PF(H)[i] = i * 0.25 - 1, PF(I_)[i] = (600037.0 - i) * 0.1;
  run_f64(PF(H), PF(I_), PF(Jv), 0);
  for (U i = 0; ok && i < n; i++) ok = PF(Jv)[i] == PF(H)[i] + PF(I_)[i];
  run_f64(PF(H), PF(I_), PF(Jv), 1);
  for (U i = 0; ok && i < n; i++) ok = PF(Jv)[i] == PF(H)[i] * PF(I_)[i];
  mr(l), mr(m), mr(o), mr(H), mr(I_), mr(Jv);
  fprintf(stderr, "par: threads=%d n=%u par_add=%.3fms serial_simd_add=%.3fms ok=%d\n", t, n, t1 - t0,
          t2 - t1, (int)ok);
  return al(ok);
}

}  // namespace zk
