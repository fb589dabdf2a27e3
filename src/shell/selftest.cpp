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

UJ st_rng;

const char *const st_odd[54] = {
    "", "-", "+", ".", "-.", "e5", "1e", "1e+", "1.e3", "-0", "+0", "-0.0", "0e999999", "1e-320",
    "4.9e-324", "2.4703282292062327e-324", "1e308", "1.7976931348623157e308", "1e309", "-1e309",
    "9007199254740993", "9007199254740992", "18014398509481985", "123456789012345678",
    "1234567890123456789", "99999999999999999999", "-99999999999999999999", "9223372036854775807",
    "-9223372036854775808", "9223372036854775808", "0x1p3", "0X10", "nan", "NaN", "inf", "-Infinity",
    " 5", "5 ", "\t7", "1,5", "1_0", "00000000000000000000000001", "0.000000000000000000000000001",
    "1e22", "1e23", "9007199254740993e22", "12345678901234567890e-5", "-0000000000000000000", "0.1",
    "0.3", "2.2250738585072011e-308", "2.2250738585072014e-308", "+.5", "5."};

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

UJ rnd() {
  UJ z = (st_rng += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
UJ rn(UJ n) { return rnd() % n; }

const int threads[5] = {1, 2, 3, 5, 8};
const char *const term[9] = {"\n", "\n", "\n", "\r\n", "\r\n", "\r", "\n\n", "\r\n\r\n", "\r\r\n"};

// Writes n bytes to a scratch path made afresh: whatever is at the name
// (a link planted there included) is unlinked, and the file is created
// exclusively, never through a link.  false when it cannot be written.
bool scratch(const char *path, const char *s, UJ n) {
  unlink(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  for (UJ w = 0; w < n;) {
    ssize_t r = write(fd, s + w, n - w);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      close(fd);
      unlink(path);
      return false;
    }
    w += (UJ)r;
  }
  return !close(fd);
}

bool whole_ll(const char *s, UJ n, J *v) {
  if (!n) return false;
  char *e;
  long long x = strtoll(s, &e, 10);
  if (e != s + n || !csv_fits(s, n)) return false;
  *v = x;
  return true;
}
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
  U c = 1 + (U)rn(5), r = (U)rn(60);
  int kind[5];
  for (U j = 0; j < c; j++) kind[j] = (int)rn(7);
  bool qf = rn(3) == 0;
  char t[512];
  for (U j = 0; j < c; j++) {
    bool q = qf && rn(2) == 0;
    snprintf(t, sizeof t, "%s%sc%u%s", j ? "," : "", q ? "\"" : "", j, q ? "\"" : "");
    ap(o, e, t);
  }
  ap(o, e, "\n");
  for (U i = 0; i < r && (UJ)(o - b) + 4000 < cap; i++) {
    U m = rn(8) == 0 ? (U)rn(c + 4) : c;
    for (U j = 0; j < m; j++) {
      UJ d = rn(100);
      t[0] = 0;
      if (d >= 8) {
        int k = j < c ? kind[j] : -1;
        switch (k) {
          case 0:
            if (d >= 98) snprintf(t, sizeof t, "%u.5", (U)rn(9));
            else snprintf(t, sizeof t, "%lld", (long long)rn(2000000) - 1000000);
            break;
          case 1: {
            int pr = (int)rn(10);
            snprintf(t, sizeof t, "%.*f", pr, (double)(rn(100000000) / 997) - 50000.0);
            break;
          }
          case 2: snprintf(t, sizeof t, "%s", st_odd[rn(54)]); break;
          case 3:
            if (i == r - 1 && d < 50) snprintf(t, sizeof t, "late");
            else snprintf(t, sizeof t, "%lld", (long long)rn(100));
            break;
          case 6: {
            U n = st_number(t);
            F v;
            if (!whole_d(t, n, &v)) snprintf(t, sizeof t, "%u", (U)rn(1000));
            break;
          }
          default: snprintf(t, sizeof t, "s%u", (U)rn(20)); break;
        }
      }
      for (char *p = t; *p; p++)
        if (*p == ',' || *p == '\n' || *p == '\r' || *p == '"') *p = '_';
      if (j) ap(o, e, ",");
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
  if (rn(10) < 3) {
    const char *s = st_odd[rn(54)];
    strcpy(b, s);
    return (U)strlen(s);
  }
  char *o = b;
  UJ sg = rnd() & 3;
  if (sg == 1) *o++ = '-';
  else if (sg == 2) *o++ = '+';
  if (rn(5) == 0) {
    U z = (U)(rnd() & 3);
    if ((rnd() & 3) == 0) z = (U)rn(24);
    while (z--) *o++ = '0';
  }
  U nd = rn(5) == 0 ? (U)rn(24) : (U)rn(10);
  while (nd--) *o++ = (char)('0' + rn(10));
  if (rnd() & 1) {
    *o++ = '.';
    U nf = rn(5) == 0 ? (U)rn(24) : (U)rn(12);
    while (nf--) *o++ = (char)('0' + rn(10));
  }
  if (rn(4) == 0) {
    *o++ = (rnd() & 1) ? 'E' : 'e';
    UJ s = rn(3);
    if (s == 1) *o++ = '-';
    else if (s == 2) *o++ = '+';
    U x = rn(3) == 0 ? (U)rn(400) : (U)rn(30);
    int w = (int)rn(6);
    if (w) o += sprintf(o, "%0*u", w, x);
  }
  if (rn(40) == 0) *o++ = "x .e-"[rn(5)];
  *o = 0;
  return (U)(o - b);
}

int check_file(const char *path, int threads, const char *label) {
  V rn_ = 0, rc = 0, fn = 0, fc = 0;
  bool ro = ref_cols(path, &rn_, &rc);
  csv_forced_threads = threads;
  bool fo = csv_cols(path, &fn, &fc);
  csv_forced_threads = 0;
  int ok = 1;
  if (ro != fo) {
    fprintf(stderr, "csvx %s: reference ok=%d, reader ok=%d\n", label, (int)ro, (int)fo);
    ok = 0;
  } else if (ro) {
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
      UJ w = tp(a) == tSYM ? 4 : 8;
      for (U i = 0; i < nx(a); i++)
        if (memcmp(P(a) + i * w, P(b) + i * w, w)) {
          fprintf(stderr, "csvx %s: column %u row %u differs\n", label, j, i);
          ok = 0;
          break;
        }
    }
  }
  for (V v : {rn_, rc, fn, fc})
    if (v) mr(v);
  return ok;
}

namespace {

bool truthy(V r) {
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
  snprintf(path, sizeof path, "/tmp/.zelko_csv_selftest.%d.csv", (int)getpid());
  if (!scratch(path, csv, sizeof csv - 1)) return false;
  // A name that starts with an underscore reads as the verb applied to the
  // rest, so the table goes to the global ct.
  snprintf(src, sizeof src,
           "ct:`csvr\"%s\";(3=#ct)&(`AAPL`MSFT`GOOG~ct`sym)&(187.5 410.2 138.9~ct`px)&"
           "(100 50 0N~ct`qty)&(@`a`b)~@ct`note",
           path);
  V r = evn(src, nullptr, 0);
  bool ok = truthy(r);
  if (r) mr(r);
  else eclr();
  unlink(path);
  return ok;
}

bool numbers() {
  const char *v = getenv("ZELKO_CSV_NUMTEST");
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
    bool qd = fast_float(b, b + n, &qf) == b + n || whole_d(b, n, &qf);
    if (ri != qi || (ri && rl != ql)) {
      fprintf(stderr, "csv0: Long mismatch on \"%s\"\n", b);
      return false;
    }
    if (rd != qd || (rd && memcmp(&rf, &qf, 8))) {
      fprintf(stderr, "csv0: Float mismatch on \"%s\"\n", b);
      return false;
    }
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
  mr(x);
  if (!smoke()) return al(0);
  st_rng = 0x5eedcafe;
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
  char *buf = ok ? (char *)malloc(65536) : nullptr;
  if (ok && !buf) ok = false;
  for (int i = 0; ok && i < 300; i++) {
    UJ n = st_csv(buf, 65536);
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
    ok = check_file("/nonexistent/.zelko_csv_missing.csv", 0, "missing file");
  }
  csv_quiet = 0;
  if (!ok) fprintf(stderr, "csv0: failing input kept at %s\n", p2);
  return al(ok ? 1 : 0);
}

V csvx(V x) {
  if (tp(x) != tCHR) return et(x);
  if (memchr(P(x), 0, nx(x))) return ed(x);
  // A longer path would be cut and another file compared.
  if (nx(x) > 1023) return ez(x);
  char path[1024];
  memcpy(path, P(x), nx(x));
  path[nx(x)] = 0;
  mr(x);
  int ok = check_file(path, 0, path);
  if (!ok) fprintf(stderr, "csvx: '%s' MISMATCH\n", path);
  return al(ok);
}

}  // namespace zk
