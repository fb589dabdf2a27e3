// csv.cpp: the CSV reader, builtin `csvr`.
//
// Two readers with one dialect and one result.  csv_cols maps the file and
// splits it over the worker pool in three passes: phase 0 counts rows per
// chunk (looking closely only at bytes up to the double quote), phase 1
// parses every cell of a chunk into 64-bit slots while it infers the
// chunk's type per column, phase 2 brings each chunk to the column's final
// type.  Text cells are only located until the end (a slot holds the
// field's offset plus one); phase 2 packs the ids of short texts, which
// need no symbol pool, and the rest are interned on the calling thread in
// row order, so a symbol column costs one interning pass.  ref_cols is the
// sequential reference: it reads the file into the scratch arena, splits
// it into rows of unescaped fields and decides each column with the C
// library alone.  The fast reader falls back to it when its passes
// disagree on a row count; the self-tests hold the two against each other.
//
// Dialect: ',' only; a row ends at LF, CR LF, CR or the end; at a row start
// LF and CR LF are blank lines, a lone CR an empty row.  A field starting
// with '"' is quoted: pairs stand for one quote, the closing quote and
// any tail up to the field end stay in the cell (`"ab"cd` is ab"cd).
//
// Names: Cx the reading context; Fd one field (content span, escaped,
// quoted); lexf lexes one field; rowx skips a row; p0/p1/p2 the passes;
// gen the general case of one cell; refill re-parses a column's earlier
// slots of a chunk for a new type; dvz gives pages behind a pass back;
// memcap the memory a read may ask for (physical memory; tests lower it
// through csv_memlim); image maps or reads the file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/alloc.h"
#include "core/err.h"
#include "core/pool.h"
#include "core/sym.h"
#include "io/dec.h"
#include "io/io.h"
#include "list/list.h"

namespace zk {

int csv_quiet;
int csv_forced_threads;
UJ csv_rowlim = 4294967295ull;
UJ csv_memlim;
int csv_tfail;

namespace {

constexpr UJ SPAN = 0xFFFFFF;  // pages are given back past this many bytes
constexpr int XMAX = 64;

void msg(const char *f, const char *path) {
  if (!csv_quiet) fprintf(stderr, f, path);
}
#define CSV_OOM "csv: out of memory reading '%s'\n"
// A symbol ends at a NUL byte: cells that differ after one would read as
// one symbol, so such a file is refused instead.
#define CSV_NUL "csv: a text in '%s' holds a NUL byte\n"

// The memory a read may ask for: beyond it the read fails with the
// out-of-memory message instead of reaching an allocator that ends the
// process (a small file can ask for columns of petabytes).
UJ memcap() {
  if (csv_memlim) return csv_memlim;
  long pg = sysconf(_SC_PAGESIZE), np = sysconf(_SC_PHYS_PAGES);
  if (pg < 1 || np < 1) return 1ull << 40;
  return (UJ)pg * (UJ)np;
}

// a*b+c in 64 bits, saturating.
UJ mulsat(UJ a, UJ b) {
  UJ r;
  return __builtin_mul_overflow(a, b, &r) ? ~0ull : r;
}
UJ addsat(UJ a, UJ b) { return a + b < a ? ~0ull : a + b; }

ZK_INLINE bool fe(char c) { return c == ',' || c == '\n' || c == '\r'; }

struct Fd {
  const char *s, *e;  // the cell: content of a quoted field (tail included)
  bool esc, q;
};

// One field at p; returns its terminator (',', LF, CR) or E.
const char *lexf(const char *p, const char *E, Fd &f) {
  f.esc = false;
  if (p < E && *p == '"') {
    f.q = true;
    f.s = p + 1;
    for (const char *c = p + 1;;) {
      const char *k = (const char *)memchr(c, '"', (size_t)(E - c));
      if (!k) return f.e = E;  // never closed: the rest of the file
      if (k + 1 < E && k[1] == '"') {
        f.esc = true;
        c = k + 2;
        continue;
      }
      if (k + 1 >= E || fe(k[1])) {
        f.e = k;
        return k + 1;
      }
      const char *t;
      lex_tail(k + 1, E, &t, &f.esc);
      return f.e = t;
    }
  }
  f.q = false;
  f.s = p;
  while (p < E && !fe(*p)) p++;
  return f.e = p;
}

// After a field's terminator t: the next field's start (true) or the next
// row's start (false).
ZK_INLINE bool next(const char *&t, const char *E) {
  if (t >= E) return false;
  if (*t == ',') return t++, true;
  if (*t == '\r' && t + 1 < E && t[1] == '\n') t++;
  t++;
  return false;
}

ZK_INLINE const char *blanks(const char *p, const char *E) {
  while (p < E && (*p == '\n' || (*p == '\r' && p + 1 < E && p[1] == '\n'))) p += *p == '\n' ? 1 : 2;
  return p;
}

// The row at p (a row start, not blank): returns the next row's start.
const char *rowx(const char *p, const char *E) {
  Fd f;
  for (;;) {
    p = lexf(p, E, f);
    if (!next(p, E)) return p;
  }
}

ZK_INLINE bool digits18(const char *p, const char *e, J *v, bool *negz) {
  bool neg = false;
  if (p < e && (*p == '-' || *p == '+')) neg = *p++ == '-';
  UJ n = (UJ)(e - p);
  if (n < 1 || n > 18) return false;
  UJ w = 0;
  for (; p < e; p++) {
    unsigned d = (unsigned)(G)*p - '0';
    if (d > 9) return false;
    w = w * 10 + d;
  }
  *v = neg ? -(J)w : (J)w;
  *negz = neg && !w;
  return true;
}

// A NUL-terminated copy of [s, e) for the C library's readers: on the
// stack below 128 bytes, else on the heap (0 when it cannot be had).
struct Cpy {
  char sb[128];
  char *p = sb;
  bool ok = true;
  Cpy(const char *s, const char *e) {
    UJ n = (UJ)(e - s);
    if (n >= sizeof sb && !(p = (char *)malloc(n + 1))) {
      ok = false;
      return;
    }
    memcpy(p, s, n);
    p[n] = 0;
  }
  ~Cpy() {
    if (p != sb) free(p);
  }
};

// Set when a copy inside a task could not be had: the read then fails
// with the out-of-memory message.  Per thread, gathered by the context.
thread_local bool t_oom;

}  // namespace

void lex_tail(const char *text, const char *end, const char **fieldEnd, bool *escaped) {
  const char *p = text;
  for (; p < end && !fe(*p); p++)
    if (*p == '"' && p + 1 < end && p[1] == '"') *escaped = true, p++;
  *fieldEnd = p;
}

char *field_str(const char *start, const char *end, bool escaped, char **buffer, UJ *capacity) {
  UJ n = (UJ)(end - start);
  if (n + 1 > *capacity || !*buffer) {
    UJ c = *capacity;
    if (!c) {
      c = 256;
      if (n + 1 > c)
        for (c = 512; c < n + 1; c <<= 1) {}
    }
    while (c < n + 1) c <<= 1;
    char *b = (csv_tfail & 32) && c > 256 ? nullptr : (char *)realloc(*buffer, c);
    if (!b) return nullptr;
    *buffer = b, *capacity = c;
  }
  char *b = *buffer;
  if (!escaped) {
    memcpy(b, start, n);
    b[n] = 0;
    return b;
  }
  char *o = b;
  for (const char *p = start; p < end; p++) {
    *o++ = *p;
    if (*p == '"' && p + 1 < end && p[1] == '"') p++;
  }
  *o = 0;
  return b;
}

bool csv_fits(const char *text, UJ length) {
  const char *p = text, *e = text + length;
  while (p < e && (*p == ' ' || (*p >= 9 && *p <= 13))) p++;
  bool neg = false;
  if (p < e && (*p == '-' || *p == '+')) neg = *p++ == '-';
  while (p < e && *p == '0') p++;
  UJ n = (UJ)(e - p);
  if (n < 19) return true;
  if (n > 19) return false;
  return memcmp(p, neg ? "9223372036854775808" : "9223372036854775807", 19) <= 0;
}

bool long19(const char *text, const char *end, J *value, G *flag) {
  const char *p = text;
  bool neg = false;
  if (p < end && (*p == '-' || *p == '+')) neg = *p++ == '-';
  if (p == end) return false;
  while (p < end && *p == '0') p++;
  UJ n = (UJ)(end - p);
  if (n > 19) return false;
  UJ w = 0;
  for (const char *q = p; q < end; q++) {
    unsigned d = (unsigned)(G)*q - '0';
    if (d > 9) return false;
    w = w * 10 + d;  // 19 digits fit in 64 unsigned bits
  }
  if (w > (neg ? 9223372036854775808ull : 9223372036854775807ull)) return false;
  if (neg && (!w || w == 9223372036854775808ull)) *flag = 1;
  *value = neg ? (J)(0 - w) : (J)w;
  return true;
}

bool cell_long(const char *text, const char *end, J *value, G *flag) {
  bool nz;
  if (digits18(text, end, value, &nz)) {
    if (nz) *flag = 1;
    return true;
  }
  if (end - text >= 19 && long19(text, end, value, flag)) return true;
  if (text == end) return false;
  Cpy c(text, end);
  if (!c.ok) return t_oom = true, false;
  char *q;
  errno = 0;
  long long v = strtoll(c.p, &q, 10);
  if (q != c.p + (end - text) || q == c.p) return false;
  if (!csv_fits(text, (UJ)(end - text))) return false;
  *value = v;
  *flag = 1;
  return true;
}

bool cell_float(const char *text, const char *end, F *value) {
  const char *r = fast_float(text, end, value);
  if (r == end) return true;
  if (text == end) return false;
  Cpy c(text, end);
  if (!c.ok) return t_oom = true, false;
  char *q;
  F d = strtod(c.p, &q);
  if (q != c.p + (end - text) || q == c.p) return false;
  *value = d;
  return true;
}

namespace {

// ---- the parallel reader ----

struct Cx {
  const char *b;  // image
  UJ len;
  bool map;
  UJ pg;
  U n;
  int X;
  UJ bd[XMAX + 1];  // chunk starts (offsets into the image); bd[X] the end
  UJ rb[XMAX + 1];  // data rows before each chunk; rb[X] the total
  J q[XMAX];        // first double quote a counting task met, -1 none
  UJ cnt[XMAX];
  G *ty, *fl;       // per chunk and column: type (0 long, 1 float, 2 text), flag
  J **col;          // slots of each column
  G *ft;            // final types
  std::atomic<int> mis{0}, oom{0}, nul{0};  // nul: a text cell holds a NUL byte
};

// Gives the pages between the last release point and p back to the
// system, once a pass is SPAN bytes past it (or at its end, with force).
void dvz(const Cx &c, const char *&rel, const char *p, bool force) {
  if (!c.map || (!force && (UJ)(p - rel) <= SPAN)) return;
  UJ a = ((UJ)(uintptr_t)rel + c.pg - 1) & ~(c.pg - 1), z = (UJ)(uintptr_t)p & ~(c.pg - 1);
  if (z > a) madvise((void *)(uintptr_t)a, z - a, MADV_DONTNEED);
  rel = p;
}

// The first byte at or after p below 35 (LF, CR, the double quote and
// the other control bytes), or e.
ZK_INLINE const char *lo35(const char *p, const char *e) {
  constexpr UJ ONES = 0x0101010101010101ull, HI = 0x8080808080808080ull;
  while (e - p >= 8) {
    UJ w;
    memcpy(&w, p, 8);
    UJ m = (w - ONES * 35) & ~w & HI;
    if (m) return p + (__builtin_ctzll(m) >> 3);
    p += 8;
  }
  while (p < e && (G)*p > 34) p++;
  return p;
}

void p0(void *v, int k) {
  Cx &c = *(Cx *)v;
  const char *p = c.b + c.bd[k], *e = c.b + c.bd[k + 1], *E = c.b + c.len, *rel = p;
  UJ n = 0;
  c.q[k] = -1;
  while (p < e) {
    if (*p == '\n') {
      p++;
      continue;
    }
    if (*p == '\r' && p + 1 < E && p[1] == '\n') {
      p += 2;
      continue;
    }
    n++;
    for (;;) {
      p = lo35(p, e);
      if (p >= e) break;
      char ch = *p++;
      if (ch == '\n') break;
      if (ch == '\r') {
        if (p < E && *p == '\n') p++;
        break;
      }
      if (ch == '"') {
        c.q[k] = (J)(p - 1 - c.b);
        c.cnt[k] = n;
        return;
      }
    }
    dvz(c, rel, p, false);
  }
  c.cnt[k] = n;
  dvz(c, rel, p, true);
}

// A text slot holding a packed symbol id rather than an offset.
constexpr UJ PACKED = 1ull << 62;

ZK_INLINE J nul(int t) { return t == 0 ? NJ : t == 1 ? (J)NF_BITS : 0; }

// Rewrites the slots of column j for the first `rows` rows of chunk k as
// type t.
void refill(Cx &c, int k, U j, UJ rows, int t) {
  const char *p = c.b + c.bd[k], *E = c.b + c.len;
  J *s = c.col[j] + c.rb[k];
  for (UJ r = 0; r < rows; r++) {
    p = blanks(p, E);
    J v = nul(t);
    Fd f;
    for (U i = 0;; i++) {
      const char *st = p;
      p = lexf(p, E, f);
      if (i == j) {
        if (f.s != f.e) {
          if (t == 2) v = (J)(st - c.b) + 1;
          else if (t == 1) {
            F d;
            if (!f.esc && cell_float(f.s, f.e, &d)) memcpy(&v, &d, 8);
          }
        }
      }
      if (!next(p, E)) break;
    }
    s[r] = v;
  }
}

// The general case of cell j of row r (slot row) of chunk k, whose field
// starts at st: the C library's readers, widening the chunk's type.
void gen(Cx &c, int k, U j, UJ r, UJ row, const char *st) {
  Fd f;
  lexf(st, c.b + c.len, f);
  G &t = c.ty[(UJ)k * c.n + j];
  J *s = &c.col[j][row], x;
  F d;
  if (f.s == f.e) *s = nul(t);
  else if (t == 0 && !f.esc && cell_long(f.s, f.e, &x, &c.fl[(UJ)k * c.n + j])) *s = x;
  else if (t <= 1 && !f.esc && cell_float(f.s, f.e, &d)) {
    if (t == 0) t = 1, refill(c, k, j, r, 1);
    memcpy(s, &d, 8);
  } else {
    if (t != 2) t = 2, refill(c, k, j, r, 2);
    *s = (J)(st - c.b) + 1;
  }
}

void p1(void *v, int k) {
  Cx &c = *(Cx *)v;
  const char *p = c.b + c.bd[k], *e = c.b + c.bd[k + 1], *E = c.b + c.len, *rel = p;
  UJ want = c.rb[k + 1] - c.rb[k], r = 0, base = c.rb[k];
  U n = c.n;
  G *ty = c.ty + (UJ)k * n, *fl = c.fl + (UJ)k * n;
  J **col = c.col;
  for (;;) {
    p = blanks(p, e);
    if (p >= e) break;
    if (r == want) {
      c.mis.store(1);
      break;
    }
    UJ row = base + r;
    U j = 0;
    for (;; j++) {
      const char *st = p;
      Fd f;
      if (j >= n) {
        p = lexf(p, E, f);
      } else if (p >= E || fe(*p)) {
        col[j][row] = nul(ty[j]);
      } else if (*p == '"') {
        p = lexf(p, E, f);
        if (ty[j] == 2) col[j][row] = f.s == f.e ? 0 : (J)(st - c.b) + 1;
        else gen(c, k, j, r, row, st);
      } else if (ty[j] == 0) {
        // The common integer: sign and 1 to 18 digits up to the field end.
        const char *q = p;
        bool neg = false;
        if (*q == '-' || *q == '+') neg = *q++ == '-';
        UJ w = 0;
        const char *d0 = q;
        unsigned d;
        while (q < E && (d = (unsigned)(G)*q - '0') <= 9 && q - d0 < 19) w = w * 10 + d, q++;
        if (q > d0 && q - d0 <= 18 && (q >= E || fe(*q))) {
          col[j][row] = neg ? -(J)w : (J)w;
          if (neg && !w) fl[j] = 1;
          p = q;
        } else {
          p = lexf(p, E, f);
          gen(c, k, j, r, row, st);
        }
      } else if (ty[j] == 1) {
        F d;
        const char *q = fast_float(p, E, &d);
        if (q && (q >= E || fe(*q))) {
          memcpy(&col[j][row], &d, 8);
          p = q;
        } else {
          p = lexf(p, E, f);
          gen(c, k, j, r, row, st);
        }
      } else {
        p = lexf(p, E, f);
        col[j][row] = (J)(st - c.b) + 1;
      }
      if (!next(p, E)) break;
    }
    for (U i = j + 1; i < n; i++) col[i][row] = nul(ty[i]);
    r++;
    dvz(c, rel, p, false);
    if (p >= e) break;
  }
  if (r != want) c.mis.store(1);
  if (t_oom) c.oom.store(1), t_oom = false;
  dvz(c, rel, p, true);
}

void p2(void *v, int k) {
  Cx &c = *(Cx *)v;
  UJ rows = c.rb[k + 1] - c.rb[k];
  if (!rows) return;
  U n = c.n;
  for (U j = 0; j < n; j++) {
    int t = c.ty[(UJ)k * n + j], f = c.ft[j];
    if (t == f) continue;
    if (t == 0 && f == 1 && !c.fl[(UJ)k * n + j]) {
      J *s = c.col[j] + c.rb[k];
      for (UJ r = 0; r < rows; r++) {
        F d = s[r] == NJ ? 0 : (F)s[r];
        if (s[r] == NJ) memcpy(&s[r], &NF_BITS, 8);
        else memcpy(&s[r], &d, 8);
      }
    } else {
      refill(c, k, j, rows, f);
    }
  }
  // Short texts have ids that need no pool (their bytes packed), so they
  // are made here, in parallel, and tagged in the slot; only longer texts
  // are left to the calling thread.
  const char *E = c.b + c.len;
  for (U j = 0; j < n; j++) {
    if (c.ft[j] != 2) continue;
    J *s = c.col[j] + c.rb[k];
    for (UJ r = 0; r < rows; r++) {
      if (!s[r]) continue;
      Fd f;
      lexf(c.b + s[r] - 1, E, f);
      UJ m = (UJ)(f.e - f.s);
      if (f.esc || m > 4) continue;
      if (strnlen(f.s, m) < m) {
        c.nul.store(1);
        continue;
      }
      if (m == 4 && (G)f.s[3] >= 0x80) continue;
      s[r] = (J)(PACKED | (U)usn(f.s, m));
    }
  }
  if (t_oom) c.oom.store(1), t_oom = false;
}

// The file's image: mapped, else read.  0 with the message written.
bool image(const char *path, Cx &c) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return msg("csv: cannot open '%s'\n", path), false;
  struct stat st;
  if (fstat(fd, &st) || !S_ISREG(st.st_mode)) {
    close(fd);
    return msg("csv: cannot stat '%s'\n", path), false;
  }
  UJ sz = (UJ)st.st_size;
  c.b = nullptr, c.len = 0, c.map = false;
  if (!sz) return close(fd), true;
  void *m = (csv_tfail & 1) ? MAP_FAILED : vmap(Vq{.len = sz, .prot = PROT_READ, .flags = MAP_PRIVATE, .fd = fd});
  if (m != MAP_FAILED) {
    close(fd);
    c.b = (const char *)m, c.len = sz, c.map = true;
    return true;
  }
  char *b = (char *)malloc(sz);
  if (!b) {
    close(fd);
    return msg(CSV_OOM, path), false;
  }
  UJ got = 0;
  int eintr = csv_tfail & 2;  // a test interrupts the first read
  while (got < sz) {
    ssize_t r = (csv_tfail & 4) ? (errno = EIO, -1) : eintr ? (eintr = 0, errno = EINTR, -1) : read(fd, b + got, sz - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      free(b);
      close(fd);
      return msg("csv: cannot open '%s'\n", path), false;
    }
    if (!r) break;  // the file shrank: what it now holds
    got += (UJ)r;
  }
  close(fd);
  c.b = b, c.len = got;
  return true;
}

void unimage(Cx &c) {
  if (c.map) munmap((void *)c.b, c.len);
  else free((void *)c.b);
  c.b = nullptr;
}

}  // namespace

bool csv_cols(const char *path, V *names, V *columns) {
  Cx c;
  if (!image(path, c)) return false;
  long pg = sysconf(_SC_PAGESIZE);
  c.pg = pg < 1 ? 4096 : (UJ)pg;
  const char *E = c.b + c.len, *p = c.b;
  if (c.len > 2 && !memcmp(p, "\xEF\xBB\xBF", 3)) p += 3;
  p = blanks(p, E);
  if (p >= E) {
    unimage(c);
    return msg("csv: '%s' is empty\n", path), false;
  }
  // The header.
  struct H {
    const char *s, *e;
    bool esc;
  };
  U hn = 0, hc = 16;
  H *h = (H *)malloc(hc * sizeof(H));
  bool bad = !h;
  for (Fd f; !bad;) {
    p = lexf(p, E, f);
    if (hn == hc) {
      H *g = hc > 0x7FFFFFFF ? nullptr : (H *)realloc(h, (UJ)hc * 2 * sizeof(H));
      if (!g) {
        bad = true;
        break;
      }
      h = g, hc *= 2;
    }
    h[hn++] = H{f.s, f.e, f.esc};
    if (!next(p, E)) break;
  }
  if (bad) {
    free(h);
    unimage(c);
    return msg(CSV_OOM, path), false;
  }
  U n = c.n = hn;
  const char *d = p;
  // The chunk plan.
  UJ dl = (UJ)(E - d);
  int X = csv_forced_threads >= 1 ? csv_forced_threads : dl <= 0xFFFFF ? 1 : par_thread_count();
  if (X > XMAX) X = XMAX;
  if (X < 1) X = 1;
  c.X = X;
  UJ cs = dl / (UJ)X, d0 = (UJ)(d - c.b);
  c.bd[0] = d0;
  for (int k = 1; k < X; k++) {
    UJ from = std::max(d0 + (UJ)k * cs, c.bd[k - 1]);
    const char *lf = from < c.len ? (const char *)memchr(c.b + from, '\n', c.len - from) : nullptr;
    c.bd[k] = lf && lf + 1 < E ? (UJ)(lf + 1 - c.b) : c.len;
  }
  c.bd[X] = c.len;
  par_run(X, p0, &c);
  bool quoted = false;
  for (int k = 0; k < X; k++) quoted |= c.q[k] >= 0;
  UJ tot = 0;
  if (!quoted) {
    for (int k = 0; k < X; k++) c.rb[k] = tot, tot += c.cnt[k];
  } else {
    // Line breaks inside quotes do not end rows: place the chunks at row
    // starts found with the whole dialect.
    int k = 1;
    const char *q = d;
    for (;;) {
      q = blanks(q, E);
      if (q >= E) break;
      while (k < X && d0 + (UJ)k * cs <= (UJ)(q - c.b)) c.bd[k] = (UJ)(q - c.b), c.rb[k] = tot, k++;
      tot++;
      q = rowx(q, E);
    }
    for (; k < X; k++) c.bd[k] = c.len, c.rb[k] = tot;
    c.rb[0] = 0;
  }
  c.rb[X] = tot;
  auto fail = [&](const char *m) {
    free(h);
    unimage(c);
    msg(m, path);
    return false;
  };
  if (tot > csv_rowlim) return fail("csv: '%s' has too many rows\n");
  // The names.
  char *fb = nullptr;
  UJ fc = 0;
  V nm = an(n, tSYM);
  for (U j = 0; j < n; j++) {
    char *s = field_str(h[j].s, h[j].e, h[j].esc, &fb, &fc);
    if (!s || memchr(h[j].s, 0, (size_t)(h[j].e - h[j].s))) {
      free(fb);
      mr(nm);
      return fail(s ? CSV_NUL : CSV_OOM);
    }
    PI(nm)[j] = us(s);
  }
  free(h);
  h = nullptr;
  if (!tot) {
    free(fb);
    unimage(c);
    V cl = an(n, tLIST);
    for (U j = 0; j < n; j++) PA(cl)[j] = an(0, tSYM);
    *names = nm, *columns = cl;
    return true;
  }
  // n columns of tot slots and the per-chunk tables, counted in 64 bits
  // before anything is asked of an allocator that cannot fail softly.
  UJ need = addsat(mulsat(n, std::max<UJ>(mulsat(tot, 8), 64)), mulsat((UJ)X * 2, n));
  if (need > memcap()) {
    free(fb);
    mr(nm);
    return fail(CSV_OOM);
  }
  c.ty = (G *)calloc((UJ)X * n * 2 + n, 1);
  c.col = (J **)malloc((UJ)n * sizeof(J *));
  V *cv = (V *)malloc((UJ)n * sizeof(V));
  if (!c.ty || !c.col || !cv) {
    free(c.ty), free(c.col), free(cv), free(fb);
    mr(nm);
    return fail(CSV_OOM);
  }
  c.fl = c.ty + (UJ)X * n;
  c.ft = c.fl + (UJ)X * n;
  for (U j = 0; j < n; j++) cv[j] = an((U)tot, tLONG), c.col[j] = PL(cv[j]);
  par_run(X, p1, &c);
  auto drop = [&]() {
    for (U j = 0; j < n; j++) mr(cv[j]);
    free(cv), free(c.col), free(c.ty);
  };
  if (c.mis.load()) {
    drop();
    free(fb);
    mr(nm);
    unimage(c);
    msg("csv: internal row-count mismatch on '%s', using the reference reader\n", path);
    return ref_cols(path, names, columns);
  }
  for (U j = 0; j < n; j++) {
    int t = 0;
    for (int k = 0; k < X; k++)
      if (c.rb[k + 1] > c.rb[k] && c.ty[(UJ)k * n + j] > t) t = c.ty[(UJ)k * n + j];
    c.ft[j] = (G)t;
  }
  par_run(X, p2, &c);
  bool oom = c.oom.load(), nul = c.nul.load();
  V cl = an(n, tLIST);
  U done = 0;
  for (U j = 0; j < n && !oom && !nul; j++, done++) {
    if (c.ft[j] == 1) hd(cv[j])->type = tFLT;
    if (c.ft[j] != 2) {
      PA(cl)[j] = cv[j];
      continue;
    }
    V s = an((U)tot, tSYM);
    I *o = PI(s);
    const J *sl = c.col[j];
    for (UJ r = 0; r < tot; r++) {
      if (!sl[r]) {
        o[r] = 0;
        continue;
      }
      if ((UJ)sl[r] & PACKED) {
        o[r] = (I)(U)sl[r];
        continue;
      }
      Fd f;
      lexf(c.b + sl[r] - 1, E, f);
      if (memchr(f.s, 0, (size_t)(f.e - f.s))) {
        nul = true;
        break;
      }
      char *t = field_str(f.s, f.e, f.esc, &fb, &fc);
      if (!t) {
        oom = true;
        break;
      }
      o[r] = us(t);
    }
    if (oom || nul) {
      mr(s);
      break;
    }
    mr(cv[j]);
    PA(cl)[j] = s;
  }
  if (csv_tfail & 16 && csv_forced_threads && !oom && !nul)  // a planted fault for the self-test's own test
    for (U j = 0; j < n; j++)
      if (c.ft[j] == 0 && tot) PL(PA(cl)[j])[0] ^= 1;
  free(fb);
  unimage(c);
  if (oom || nul) {
    for (U j = done; j < n; j++) mr(cv[j]);
    hd(cl)->count = done;
    mr(cl);
    free(cv), free(c.col), free(c.ty);
    mr(nm);
    return msg(nul ? CSV_NUL : CSV_OOM, path), false;
  }
  free(cv), free(c.col), free(c.ty);
  *names = nm, *columns = cl;
  return true;
}

// ---- the reference reader ----

namespace {
struct Cl {
  char *t;
  UJ n;
};
struct Rw {
  Cl *f;
  U n;
};

// Rewrites the field at p in place (quotes removed, pairs unescaped,
// NUL-terminated at its terminator) and returns the terminator.
char *rfield(char *p, char *E, Cl &out, char *term) {
  if (p < E && *p == '"') {
    char *o = p, *s = p + 1;
    bool closed = false;
    while (s < E) {
      if (*s == '"') {
        if (s + 1 < E && s[1] == '"') {
          *o++ = '"';
          s += 2;
          continue;
        }
        closed = true;
        break;
      }
      *o++ = *s++;
    }
    if (closed) {
      *o++ = '"';  // the closing quote stays before a tail
      s++;
      if (s >= E || *s == ',' || *s == '\n' || *s == '\r') o--;  // no tail: it goes
      while (s < E && *s != ',' && *s != '\n' && *s != '\r') {
        if (*s == '"' && s + 1 < E && s[1] == '"') s++;
        *o++ = *s++;
      }
    }
    *term = s < E ? *s : 0;
    out.t = p, out.n = (UJ)(o - p);
    *o = 0;
    return s;
  }
  char *s = p;
  while (s < E && *s != ',' && *s != '\n' && *s != '\r') s++;
  *term = s < E ? *s : 0;
  out.t = p, out.n = (UJ)(s - p);
  *s = 0;  // the terminator was saved; the byte after the image is 0 too
  return s;
}

bool rlong(const Cl &f, J *v) {
  if (!f.n || strlen(f.t) != f.n) return false;
  char *q;
  long long x = strtoll(f.t, &q, 10);
  if (q != f.t + f.n || !csv_fits(f.t, f.n)) return false;
  *v = x;
  return true;
}
bool rfloat(const Cl &f, F *v) {
  if (!f.n || strlen(f.t) != f.n) return false;
  char *q;
  F x = strtod(f.t, &q);
  if (q != f.t + f.n) return false;
  *v = x;
  return true;
}
}  // namespace

bool ref_cols(const char *path, V *names, V *columns) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return msg("csv: cannot open '%s'\n", path), false;
  struct stat st;
  if (fstat(fd, &st) || !S_ISREG(st.st_mode)) {
    close(fd);
    return msg("csv: cannot stat '%s'\n", path), false;
  }
  FILE *fp = fdopen(fd, "rb");
  if (!fp) {
    close(fd);
    return msg("csv: cannot open '%s'\n", path), false;
  }
  long sz = fseek(fp, 0, SEEK_END) ? -1 : ftell(fp);
  if (sz < 0) {
    fclose(fp);
    return msg("csv: cannot stat '%s'\n", path), false;
  }
  rewind(fp);
  arena_release(0, nullptr);
  UJ cap = memcap();
  auto oom = [&]() {
    arena_release(0, nullptr);
    return msg(CSV_OOM, path), false;
  };
  char *b = (UJ)sz + 1 > cap ? nullptr : (char *)arena_alloc((UJ)sz + 1);
  if (!b) return fclose(fp), oom();
  size_t got = sz ? fread(b, 1, (size_t)sz, fp) : 0;
  bool rerr = got != (size_t)sz || (csv_tfail & 8);
  fclose(fp);
  if (rerr) {
    arena_release(0, nullptr);
    return msg("csv: cannot open '%s'\n", path), false;
  }
  b[sz] = 0;
  // The rows the file can hold: the first, and one a line break that is
  // not followed by a blank line (LF or CRLF) or the end, as the row loop
  // below skips those.  Counting every break would let a run of blank
  // lines under a wide header look like terabytes of cells.
  UJ maxr = 1;
  for (long i = 0; i + 1 < sz; i++)
    maxr += (b[i] == '\n' || b[i] == '\r') && b[i + 1] != '\n' &&
            !(b[i + 1] == '\r' && i + 2 < sz && b[i + 2] == '\n');
  char *p = b, *E = b + sz;
  if (sz > 2 && !memcmp(p, "\xEF\xBB\xBF", 3)) p += 3;
  UJ used = (UJ)sz + 1;
  Rw *rw = mulsat(maxr, sizeof(Rw)) > cap - used ? nullptr : (Rw *)arena_alloc(maxr * sizeof(Rw));
  if (!rw) return oom();
  used += maxr * sizeof(Rw);
  UJ nr = 0;
  U n = 0;
  for (;;) {
    while (p < E && (*p == '\n' || (*p == '\r' && p + 1 < E && p[1] == '\n'))) p += *p == '\n' ? 1 : 2;
    if (p >= E) break;
    U room = nr ? (n ? n : 1) : 32, k = 0;
    if (mulsat(room, sizeof(Cl)) > cap - std::min(cap, used)) return oom();
    Cl *f = (Cl *)arena_alloc((UJ)room * sizeof(Cl));
    if (!f) return oom();
    used += (UJ)room * sizeof(Cl);
    for (;;) {
      char term;
      char *t = rfield(p, E, f[k], &term);
      if (++k == room) {
        if (mulsat(room, 2 * sizeof(Cl)) > cap - std::min(cap, used)) return oom();
        Cl *g = (Cl *)arena_alloc((UJ)room * 2 * sizeof(Cl));
        if (!g) return oom();
        used += (UJ)room * 2 * sizeof(Cl);
        memcpy(g, f, (UJ)k * sizeof(Cl));
        f = g, room *= 2;
      }
      p = t < E ? t + 1 : E;
      if (term == ',' && t < E) continue;
      if (term == '\r' && p < E && *p == '\n') p++;
      break;
    }
    if (!nr) {
      n = k;
      // Every later row has room for n fields and makes n cells: the rows
      // the line breaks allow bound what the read can ask for (a header
      // of a million fields over a file of carriage returns asks for
      // terabytes), so refuse before the first of them is taken.
      if (addsat(used, mulsat(maxr - 1, mulsat(n, sizeof(Cl) + 8))) > cap) return oom();
    }
    rw[nr++] = Rw{f, k};
    // Rows beyond the limit, and the columns they would take.
    if (nr - 1 > csv_rowlim) {
      arena_release(0, nullptr);
      return msg("csv: '%s' has too many rows\n", path), false;
    }
  }
  if (!nr) {
    arena_release(0, nullptr);
    return msg("csv: '%s' is empty\n", path), false;
  }
  UJ tot = nr - 1;
  if (addsat(used, mulsat(n, std::max<UJ>(mulsat(tot, 8), 64))) > cap) return oom();
  // The cells a column takes (fields past the header's are dropped).
  for (UJ r = 0; r < nr; r++)
    for (U j = 0; j < rw[r].n && j < n; j++)
      if (memchr(rw[r].f[j].t, 0, rw[r].f[j].n)) {
        arena_release(0, nullptr);
        return msg(CSV_NUL, path), false;
      }
  V nm = an(n, tSYM);
  for (U j = 0; j < n; j++) PI(nm)[j] = us(rw[0].f[j].t);
  V cl = an(n, tLIST);
  static Cl none{(char *)"", 0};
  for (U j = 0; j < n; j++) {
    if (!tot) {
      PA(cl)[j] = an(0, tSYM);
      continue;
    }
    auto cell = [&](UJ r) -> const Cl & { return j < rw[r + 1].n ? rw[r + 1].f[j] : none; };
    int t = 0;
    for (UJ r = 0; r < tot && t < 2; r++) {
      const Cl &f = cell(r);
      if (!f.n) continue;
      J x;
      F d;
      if (t == 0 && rlong(f, &x)) continue;
      if (rfloat(f, &d)) t = 1;
      else t = 2;
    }
    V v = an((U)tot, t == 0 ? tLONG : t == 1 ? tFLT : tSYM);
    for (UJ r = 0; r < tot; r++) {
      const Cl &f = cell(r);
      if (t == 0) {
        J x = NJ;
        if (f.n) rlong(f, &x);
        PL(v)[r] = x;
      } else if (t == 1) {
        F d;
        memcpy(&d, &NF_BITS, 8);
        if (f.n) rfloat(f, &d);
        PF(v)[r] = d;
      } else {
        PI(v)[r] = us(f.t);
      }
    }
    PA(cl)[j] = v;
  }
  arena_release(0, nullptr);
  *names = nm, *columns = cl;
  return true;
}

V csvr(V x) {
  if (tp(x) != tCHR) return et(x);
  if (nx(x) > 4095) return ez(x);
  if (memchr(P(x), 0, nx(x))) return ed(x);
  char path[4096];
  memcpy(path, P(x), nx(x));
  path[nx(x)] = 0;
  mr(x);
  V nm, cl;
  if (!csv_cols(path, &nm, &cl)) return eo0();
  V d = exc(nm, cl);
  mr(nm);
  return d ? flp(d) : 0;
}

}  // namespace zk
