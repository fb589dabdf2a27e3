// bs.cpp: backslash commands and script loading.
//
// A statement that starts with a backslash is one command line: the text
// after the backslash up to the line feed, at most 254 bytes.  bs_ names
// the built-in commands (cd, trace, disasm, ast, t/ts, p), sends any other
// one-letter line (second byte NUL, blank or ":") through bstab by its
// letter, and offers the rest to the host hook zk_ext_bs and then to
// "/bin/sh".
//
// Names: bs_ = dispatch one line, bstab = the one-letter commands by their
// position in "ltd\\fvm" (bsl load, bst time an expression, bsd namespace,
// bsbs exit, bsf function listing, bsv viewer, bsm heap check, bs0 any
// other letter), bscd = change or show the directory, bsp = the listening
// port, bstm = the timer, bsl = load a script or a database directory,
// zkres = find a script by name, try_rewrite = the query rewrite of a
// line, print_phase = one line of the \trace box, disasm_closure = the
// bytecode listing.
//
// Invariants and traps:
// - A refused \p or \t (a number out of range, a bad address) raises
//   'domain before anything changes: the old listener keeps serving, the
//   old timer keeps its period.
// - Loads nest at most 512 deep per thread, and no deeper than the
//   thread's native stack holds (a script that loads itself fails with
//   'stack there, not with a C stack overflow); each level's
//   record sits on the loader's own stack frame and is linked as `ld` for
//   exactly the time its text is evaluated.
// - A load reads its own copy of the file to its end, never a mapping, so
//   a script rewritten or cut while it loads cannot change under the
//   evaluator.  A NUL byte in a script or in its rewrite is 'domain
//   before any statement runs: evaluation would otherwise stop there and
//   call the load a success.
// - \trace empties the thread's arena: no caller holds arena memory while
//   a statement's language code runs, and \trace is such code.
// - Every command fails 'stack before it starts where the native stack is
//   low (bs_ asks, ahead of any command's frame), and \trace, \disasm and
//   \ast fail 'stack where their parse or compile ran out of stack: only
//   other failures there are printed as a parse or compile error.
#include <sys/stat.h>
#include <sys/time.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "capi/capi.h"
#include "core/err.h"
#include "core/sym.h"
#include "eval/eval.h"
#include "eval/parse.h"
#include "eval/vm.h"
#include "io/io.h"
#include "shell/ring.h"
#include "shell/shell.h"

namespace zk {

thread_local Ld *ld;
thread_local U ldn;

namespace {

V ksh, kfn, kdb, krw;  // cached lambdas: shell, \f, loaddb, qrwf

// Text past the blanks at s.
const char *skb(const char *s) {
  while (*s == ' ') s++;
  return s;
}

// Does line b start with the name nm, followed by NUL or a blank?  The
// argument (after that one blank) goes to *a.
bool ends(const char *b, const char *nm, const char **a) {
  size_t n = strlen(nm);
  if (strncmp(b, nm, n) || (b[n] && b[n] != ' ')) return false;
  *a = b[n] ? b + n + 1 : b + n;
  return true;
}

// Unsigned decimal digits at *s into *v: false when there are none or
// they pass 2^63-1.  *s moves past them.
bool dgt(const char **s, J *v) {
  const char *p = *s;
  UJ r = 0;
  if (*p < '0' || *p > '9') return false;
  for (; *p >= '0' && *p <= '9'; p++) {
    if (r > ((UJ)LLONG_MAX - (UJ)(*p - '0')) / 10) return false;
    r = r * 10 + (UJ)(*p - '0');
  }
  *s = p;
  *v = (J)r;
  return true;
}

V ij(J v) { return v >= INT_MIN && v <= INT_MAX ? ai((I)v) : al(v); }

J now_ms() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return (J)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

J mono_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (J)t.tv_sec * 1000000000 + t.tv_nsec;
}

// Duration text: ms above 999,999 ns, us from 1000 ns, else ns.
void durt(char *d, size_t n, J ns) {
  if (ns > 999999) snprintf(d, n, "%.2fms", (double)ns / 1000000);
  else if (ns >= 1000) snprintf(d, n, "%.1fus", (double)ns / 1000);
  else snprintf(d, n, "%ldns", (long)ns);
}

void say(int fd, const std::string &s) {
  if (!fws(fd, s.data(), s.size())) eclr();
}

// Parses one statement at src (up to a line feed) and compiles it with
// the text the parser consumed: the lambda, or 0 with *pf telling whether
// the parse (1) or the compile (0) failed.
V pc1(const char *src, int *pf) {
  const char *p = src;
  bool sh = shared_mode();
  if (sh) g_parse_mx.lock();
  V tree = pk_(&p, '\n');
  *pf = !tree;
  V f = tree ? cpl_(aCn(src, (U)(p - src)), tree, 0) : 0;
  if (sh) g_parse_mx.unlock();
  return f;
}

// ---- the one-letter commands ----

// \t expr, \t:n expr: the milliseconds of n runs.
V bst(const char *a) {
  J n = 1;
  if (*a == ':') {
    const char *p = a + 1;
    bool neg = *p == '-';
    if (neg) p++;
    n = 0;
    if (*p >= '0' && *p <= '9' && !dgt(&p, &n)) return ed0();
    if (neg) n = -n;
    a = p;
  }
  int pf;
  V f = pc1(a, &pf);
  if (!f) return 0;
  timeval t0, t1;
  gettimeofday(&t0, nullptr);
  for (J i = 0; i < n; i++) {
    UJ off = tl.a_off;
    void *ch = tl.a_over;
    V r = run(f, nullptr, 0);
    if (!r) return mr(f), (V)0;
    mr(r);
    arena_release(off, ch);  // a million runs must not pile up scratch
  }
  gettimeofday(&t1, nullptr);
  mr(f);
  J us = (J)(t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_usec - t0.tv_usec);
  return ij((us + 500) / 1000);
}

// \d, \d name, \d .name
V bsd(const char *a) {
  if (!*a) return as(gd);
  if (*a == '.') a++;
  gd = us(a);
  return GNULL;
}

V bsbs(const char *) {
  fflush(stdout);
  exit(0);
}

// \f: one line per global holding a function, "name:source".  Only
// functions: listing every global would print whole tables.
V bsf(const char *) {
  return k1(&kfn, "{`0:($!h),'\":\",'`k'. h:(&8>`o`p`q`r`u`v`w`x?@'h)#h:.:0#`}", ai(0));
}

V bs0(const char *) { return en0(); }

using Bsf = V (*)(const char *);
const Bsf bstab[8] = {bsl, bst, bsd, bsbs, bsf, bsv, bsm, bs0};

// ---- named commands ----

// The directory's name in memory the C library sizes to it: a path
// buffer on the stack would take what a small thread does not have.
V bscd(const char *a) {
  if (!*a) {
    char *b = getcwd(nullptr, 0);
    if (!b) return eo0();
    V r = aCz(b);
    free(b);
    return r;
  }
  return chdir(a) ? eo0() : GNULL;
}

// \t with blanks then digits only (and trailing blanks or CRs) sets the
// timer; 0 here means "not that form".
V bstm(const char *a, bool *form) {
  const char *p = skb(a);
  *form = true;
  if (!*p) return ij(qtp);
  J n;
  const char *q = p;
  bool ok = *q >= '0' && *q <= '9';
  if (ok) {
    while (*q >= '0' && *q <= '9') q++;
    const char *r = q;
    while (*r == ' ' || *r == '\r') r++;
    ok = !*r;
  }
  if (!ok) return *form = false, (V)0;
  if (!dgt(&p, &n)) return ed0();
  J now = now_ms();
  if (n > LLONG_MAX - now) return ed0();  // the next firing would wrap
  qtp = n;
  qtn = now + n;
  return GNULL;
}

// \p, \p N, \p N addr, \p word.  Everything is checked before the
// current listener closes.
V bsp(const char *a) {
  const char *p = skb(a);
  if (!*p) return ai(qlp);
  const char *q = p;
  bool neg = *q == '-';
  if (neg) q++;
  if (*q < '0' || *q > '9') return qlisten(-1, INADDR_LOOPBACK) ? GNULL : 0;
  J n;
  if (!dgt(&q, &n)) return ed0();
  if (neg) n = -n;
  if (n < 0 || n > 65535) return ed0();
  // Loopback unless an address is named: anyone reaching a listener runs
  // code here.
  U ad = INADDR_LOOPBACK;
  q = skb(q);
  size_t l = strlen(q);
  while (l && (q[l - 1] == ' ' || q[l - 1] == '\r')) l--;
  if (l) {
    char b[64];
    in_addr ia;
    if (l >= sizeof b) return ed0();
    memcpy(b, q, l);
    b[l] = 0;
    if (inet_pton(AF_INET, b, &ia) != 1) return ed0();
    ad = ntohl(ia.s_addr);
  }
  return qlisten((I)n, ad) ? GNULL : 0;
}

}  // namespace

// ---- loading ----

const char *zkres(const char *path) {
  static thread_local char zb[4096];
  // An empty name stays empty: joined, it would name the base directory
  // itself, and a bare \l would enter it and load it as a database.
  if (!*path || !access(path, F_OK) || strchr(path, '/')) return path;
  char base[4096];
  const char *h = getenv("ZELKO_HOME");
  if (h && *h) {
    size_t l = strlen(h);
    if (l >= sizeof base) return path;
    memcpy(base, h, l + 1);
  } else {
    ssize_t l = readlink("/proc/self/exe", base, sizeof base - 1);
    if (l <= 0) return path;
    base[l] = 0;
    char *s = strrchr(base, '/');
    if (!s) return path;
    *s = 0;
  }
  int k = snprintf(zb, sizeof zb, "%s/%s", base, path);
  if (k < 0 || (size_t)k >= sizeof zb || access(zb, F_OK)) return path;
  return zb;
}

V try_rewrite(const char *text) {
  UJ key = (UJ)(U)us("qrw");
  V f = 0;
  for (U i = 0; i < gn; i++)
    if (gk[i] == key) {
      f = gv[i];
      break;
    }
  if (!f) return 0;
  f = _r(f);  // qrw may redefine itself while it runs
  I q = tl.zkdiagq;
  tl.zkdiagq = 1;  // a failing rewrite is no error: the text stands
  V r = _1(f, aCz(text));
  tl.zkdiagq = q;
  mr(f);
  if (!r) return eclr(), (V)0;
  if (tp(r) != tCHR || memchr(PC(r), 0, nx(r))) return mr(r), (V)0;
  return str0(r);
}

namespace {

// The whole file at p: a directory's database load, or the text.
V ldtext(const char *p, bool *db) {
  struct stat st;
  bool ok = !stat(p, &st);
  *db = ok && S_ISDIR(st.st_mode);
  if (*db) {
    if (chdir(p)) return eo0();
    return k1(&kdb, "{loaddb x;}", aCz("."));
  }
  int fd;
  while ((fd = open(p, O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return eo0();
  V t = frS(fd, ~0ull, true);
  close(fd);
  return t;
}

// A script's text made writable, ended by a line feed, with every CR
// before a line feed dropped.
V norm(V t) {
  U n = nx(t);
  t = mut(t);
  if (PC(t)[n - 1] != '\n') {
    t = aa(n + 1, t);
    PC(t)[n++] = '\n';
  }
  char *s = PC(t);
  U j = 0;
  for (U i = 0; i < n; i++)
    if (!(s[i] == '\r' && i + 1 < n && s[i + 1] == '\n')) s[j++] = s[i];
  hd(t)->count = j;
  return t;
}

V bsl1(const char *path) {
  const char *p = zkres(path);
  bool db;
  V t = ldtext(p, &db);
  if (!t || db) return t;
  if (!nx(t)) return mr(t), GNULL;
  if (memchr(PC(t), 0, nx(t))) return ed(t);
  t = norm(t);
  const char *s = PC(t), *e = s + nx(t) - 1;  // the final line feed stays out
  if (e - s >= 2 && s[0] == '#' && s[1] == '!') s = (const char *)memchr(s, '\n', (size_t)(e - s + 1)) + 1;
  if (s >= e) return mr(t), GNULL;
  Ld rec{t, 0, ld};
  ld = &rec;
  I q = tl.zkdiagq;
  tl.zkdiagq = 1;
  V w = k1(&krw, "{.[{qrwf x};,x;{`ERR}]}", aCn(s, (U)(e - s)));
  tl.zkdiagq = q;
  if (!w) eclr();
  V r;
  if (w && tp(w) == tCHR) {
    if (memchr(PC(w), 0, nx(w))) {
      r = ed(w);
      w = 0;
    } else {
      rec.rw = w = str0(w);
      r = evn(PC(w), PC(w) + nx(w), 1);
    }
  } else
    r = evn(s, e, 1);
  ld = rec.up;
  if (w) mr(w);
  mr(t);
  return r;
}

}  // namespace

V bsl(const char *path) {
  if (ldn > 511 || stklow()) return es0();
  ldn++;
  V r = bsl1(path);
  ldn--;
  return r;
}

void print_phase(std::string &o, const char *name, J ns, J total) {
  char d[32], bar[20 * 3 + 1], ln[128];
  durt(d, sizeof d, ns);
  J c = 0;
  if (total > 0) {
    double f = (double)ns / (double)total;
    c = (J)(20 * (f < 1 ? f : 1) + 0.5);
  }
  char *b = bar;
  for (J i = 0; i < 20; i++) {
    if (i < c) memcpy(b, "\xe2\x96\xa0", 3), b += 3;  // U+25A0
    else *b++ = ' ';
  }
  *b = 0;
  double pct = total > 0 ? 100.0 * (double)ns / (double)total : 0;
  snprintf(ln, sizeof ln, "%-9s %9s  [%s] %5.1f%%", name, d, bar, pct);
  // The bar's cells are three bytes and one column each: the line is 50
  // columns, and three blanks fill it to the box's 53.
  o += "| ";
  o += ln;
  o += "    |\n";
}

int disasm_closure(V f, std::string &o) {
  return dis(f, o, [](V k, std::string &t) {
    V s = kst(_r(k));
    if (!s) {
      eclr();
      t += "?";
      return;
    }
    t.append(PC(s), nx(s));
    mr(s);
  });
}

namespace {

void arena0() {
  arena_release(0, nullptr);
  tl.a_ovf = 0;
  tl.a_off = 0;
}

// \trace expr: the phases of one evaluation in a box, then the run's
// error if it failed.
V trace(const char *a) {
  V rw = try_rewrite(a);
  const char *src = rw ? PC(rw) : a;
  J t0 = mono_ns();
  const char *p = src;
  bool sh = shared_mode();
  if (sh) g_parse_mx.lock();
  V tree = pk_(&p, '\n');
  if (sh) g_parse_mx.unlock();
  J t1 = mono_ns();
  if (!tree) {
    if (rw) mr(rw);
    if (estk()) return 0;
    eclr();
    say(1, "\\trace: parse error\n");
    return GNULL;
  }
  arena0();
  tl.a_peak = 0;
  J t2 = mono_ns();
  if (sh) g_parse_mx.lock();
  V f = cpl_(aCn(src, (U)(p - src)), tree, 0);
  if (sh) g_parse_mx.unlock();
  if (rw) mr(rw);
  if (!f) {
    arena0();
    if (estk()) return 0;
    eclr();
    say(1, "\\trace: compile error\n");
    return GNULL;
  }
  V r = run(f, nullptr, 0);
  mr(f);
  UJ use = tl.a_ovf + tl.a_off;
  J t3 = mono_ns();
  if (r) mr(out(r));
  J t4 = mono_ns();
  arena0();
  UJ pk = use > tl.a_peak ? use : tl.a_peak;
  J tot = t4 - t0;
  std::string o, bd = "+" + std::string(55, '-') + "+\n";
  o += bd;
  print_phase(o, "Parse", t1 - t0, tot);
  print_phase(o, "Arena", t2 - t1, tot);
  print_phase(o, "Execute", t3 - t2, tot);
  print_phase(o, "Format", t4 - t3, tot);
  o += bd;
  char d[32], m[32], ln[128], row[160];
  durt(d, sizeof d, tot);
  if (pk >= 1048576) snprintf(m, sizeof m, "%.1f MB", (double)pk / 1048576);
  else if (pk >= 1024) snprintf(m, sizeof m, "%.1f KB", (double)pk / 1024);
  else snprintf(m, sizeof m, "%.0f B", (double)pk);
  snprintf(ln, sizeof ln, "Total: %-10s Arena peak: %-10s", d, m);
  int w = (int)strlen(ln);
  snprintf(row, sizeof row, "| %s%*s |\n", ln, w < 53 ? 53 - w : 0, "");
  o += row;
  o += bd;
  say(1, o);
  if (!r) epr();  // the run's error, after its box: shown once, then cleared
  return GNULL;
}

// \disasm expr: the bytecode listing of the expression compiled.
V disasm(const char *a) {
  int pf;
  V f = pc1(a, &pf);
  if (!f) {
    if (estk()) return 0;
    eclr();
    say(1, pf ? "\\disasm: parse error\n" : "\\disasm: compile error\n");
    return GNULL;
  }
  std::string o;
  int ok = disasm_closure(f, o);
  mr(f);
  say(1, o);
  if (!ok)
    say(2, "\\disasm: warning -- decode did not consume the full bytecode array (opcode table in vm.c may be out of sync with b.c)\n");
  return GNULL;
}

// Not a built-in command: the host's hook, then the shell.
V other(const char *b) {
  if (zk_ext_bs)
    if (zelko_value v = zk_ext_bs(b)) return (V)v;
  if (!*b) return en0();  // no shell for an empty line
  return k1(&ksh, "0x0a\\`x(,,\"/bin/sh\"),,:", aCz(b));
}

[[gnu::noinline]] V cmd(char *b) {
  const char *a;
  if (ends(b, "cd", &a)) return bscd(a);
  if (ends(b, "trace", &a)) return trace(a);
  if (ends(b, "disasm", &a)) return disasm(a);
  if (ends(b, "ast", &a)) return ast_cmd(a);
  if (b[0] == 't' && b[1] == 's' && (!b[2] || b[2] == ' ' || b[2] == ':')) memmove(b + 1, b + 2, strlen(b + 2) + 1);
  if (ends(b, "t", &a)) {
    bool form;
    V r = bstm(a, &form);
    return form ? r : bst(a);
  }
  if (ends(b, "p", &a)) return bsp(a);
  if (b[0] == 'p' && b[1] == ':') return en0();
  if (b[0] && (!b[1] || b[1] == ' ' || b[1] == ':')) {
    const char *l = strchr("ltd\\fvm", b[0]);
    a = b + 1;
    if (*a == ' ') a++;
    return bstab[l ? l - "ltd\\fvm" : 7](a);
  }
  return other(b);
}

}  // namespace

V bs_(const char **pos, const char *end) {
  // Asked before any command's frames: a command near the end of a stack
  // fails 'stack here, then each walk below asks again.
  if (stklow()) return es0();
  const char *s = *pos, *e = s;
  while ((!end || e < end) && *e && *e != '\n') e++;
  if (end && e < end && !*e) return ed0();
  if (e - s > 254) return ez0();
  char b[256];
  memcpy(b, s, (size_t)(e - s));
  b[e - s] = 0;
  *pos = (!end || e < end) && *e == '\n' ? e + 1 : e;
  return cmd(b);
}

}  // namespace zk
