// colfile.cpp: column files, one vector per file (builtins wcol, wcq, rcol,
// fsz, ldir).
//
// Native layout: a 4096-byte header (below), then the data from byte 4096,
// so the data are page-aligned and a read maps them (mfile) instead of
// copying them: the vector's header sits in the slot's page before its
// data, and its pages come from the file only when touched.
//
//   0 "ZKBC" | 4 version 1 | 5 kind | 6 public type code | 7 attribute |
//   8 u64 item count | 16 u64 data bytes | 24 u64 symbol-list size | 0...
//
// kind 0 a typed vector as held in memory (booleans packed); 1 32-bit
// indices into a symbol list; 2 any other value in the native
// serialisation (count = bytes); 3 temporal atoms widened to 64 bits.
//
// Alternate layout, told apart by the first bytes:
//   FE 20 code attr | 12 zero bytes | items of the code's width
//   FD 20 ... "sym" at 16 ... FD at 4080, 20 at 4082, attr 4083, u64 count
//         at 4088 | 64-bit indices from 4096
//   FF 01 0B | 5 zero bytes | NUL-terminated names
//   FF 01 other | one value in the message encoding from byte 2
//
// Names: dwt = write one specification to its temporary file, dload = a
// native column's data (mapped, else read), rcqv = an alternate typed
// column, dqf = "this thread writes the alternate layout" (set by wcq),
// dcmp = ldir's name order, Ch = the native header's first 32 bytes, Aw =
// an alternate code's width and internal type, vatt = an attribute as the
// data have it, ixok = enumerated indices a symbol list can have, Pk /
// pkey = what a batch's path names (its key), Pd / pdir = the walk of a
// path's directories, kdup = whether keys clash, bchk = a batch's check
// before anything is written.  Each builtin consumes its argument; a
// failure leaves no file open, nothing allocated and (wcol) no temporary
// file behind.  A batch naming one target twice, under any spelling,
// writes nothing.  A large file that wcol replaces is released on a
// thread of its own (mv), so its descriptor outlives the call briefly.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capi/capi_int.h"
#include "core/err.h"
#include "core/pool.h"
#include "core/sym.h"
#include "io/io.h"
#include "list/list.h"
#include "num/num.h"
#include "order/order.h"
#include "table/table.h"

namespace zk {

// Per thread, so a wcol running beside a wcq (parallel each) still writes
// the native layout.
thread_local G dqf;
G dlrd;
U ldfl;
UJ wbig = 1u << 24, wpc = 1u << 26;

namespace {

inline constexpr UJ CMX = 0xFFFFFFFFull;
inline constexpr U HDR = 4096;

struct Ch {
  char mg[4];
  G ver, kind, type, attr;
  UJ n, nb, ns;
};
static_assert(sizeof(Ch) == 32);

// Alternate codes 0..19: item width in bytes (0 none) and internal type.
struct Aw {
  G w, t;
};
constexpr Aw aw[20] = {{0, 0},     {1, tBOOL},   {0, 0},      {0, 0},       {1, tLONG},
                       {2, tLONG}, {4, tLONG},   {8, tLONG},  {4, tFLT},    {8, tFLT},
                       {1, tCHR},  {0, 0},       {8, tTSTAMP}, {4, tMONTH}, {4, tDATE},
                       {0, 0},     {8, tTSPAN},  {4, tMINUTE}, {4, tSECOND}, {4, tTIME}};
// Alternate code written for internal types 0..17 (0: none).
constexpr G acode[18] = {0, 0, 0, 1, 7, 7, 7, 7, 9, 10, 0, 14, 19, 12, 17, 18, 13, 16};

ZK_INLINE U iw(int t) { return (1u << Tw[t]) >> 3; }  // bytes of an item (0 for booleans)
ZK_INLINE bool tv(int t) { return (t >= tBOOL && t <= tCHR) || (t >= tDATE && t <= tTSPAN); }
ZK_INLINE V efm() { return err0("format"); }
ZK_INLINE V esy() { return err0("sym"); }

// An integer of a specification: an int atom or a long atom's value.
bool sint(V x, J *v) {
  if (tp(x) == tINTA) return *v = ip(x), true;
  if (tp(x) == tLONGA) return *v = PL(x)[0], true;
  return false;
}

// Attribute a (a claim of a file or a caller) as x has it: a when it
// holds, else 0.
G vatt(V x, J a) { return a >= 1 && a <= 4 && atok(x, (int)a) ? (G)a : 0; }

// Whether each of the n indices at v lies in 0..2^31-1.  A wider one
// would wrap in the cast to int onto another symbol; a negative one is
// read back unsigned, past the end of any symbol list.
template <class T> bool ixin(const T *v, U n) {
  for (U i = 0; i < n; i++)
    if (v[i] < 0 || (sizeof(T) > 4 && v[i] > INT32_MAX)) return false;
  return true;
}
bool ixok(V d) {
  U n = nx(d);
  switch (tp(d)) {
    case tBYTE: return ixin((const int8_t *)P(d), n);
    case tSHORT: return ixin((const int16_t *)P(d), n);
    case tINT: return ixin(PI(d), n);
    default: return ixin(PL(d), n);
  }
}

}  // namespace

// Bits past a boolean vector's count, to the end of its last 64-bit word,
// cleared (kernels count whole words); untouched when already clear, so a
// mapped page is not copied for nothing.
void bclr(V x) {
  U n = nx(x);
  if (!(n & 63)) return;
  G *b = P(x) + (n >> 3);
  UJ e = ((UJ)n + 63) / 64 * 8 - (n >> 3);  // bytes from the partial one to the word's end
  G m = (G)((1u << (n & 7)) - 1);
  if (b[0] & ~m) b[0] &= m;
  for (UJ i = 1; i < e; i++)
    if (b[i]) b[i] = 0;
}

namespace {

// ---- writing ----

// Makes every missing directory above the file p, outermost first.
void mkpar(char *p) {
  for (char *s = p + 1; *s; s++)
    if (*s == '/') {
      *s = 0;
      if (mkdir(p, 0777)) {
      }
      *s = '/';
    }
}

// The data d (dn bytes) at offset o of the new file fd, whose target is
// new (nw) or is being replaced.  A new target's blocks are reserved
// first (fallocate): the copy into the page cache then skips the
// per-page delayed allocation, and a full disk fails before anything is
// copied.  A replaced target's are not: reserved blocks are written back
// on the disk's own time, possibly after the rename is committed, so a
// crash could leave zeros where the old file was, while a file system
// that delays allocation writes delayed blocks out at a replacing rename.
// That write-out starts behind the copy, a piece at a time
// (sync_file_range starts it and waits for nothing), so the disk works
// while the rest is copied instead of all of it at the rename.  Both only
// for large data; false with 'io raised.
bool wdat(int fd, const void *d, J o, UJ dn, bool nw) {
  if (dn < wbig) return fwm(fd, d, o, dn);
  if (nw) {
    int r = xfa(fd, 0, 0, (off_t)(o + (J)dn));
    if (r && (errno == ENOSPC || errno == EFBIG)) return eo0(), false;  // others: written unreserved
    return fwm(fd, d, o, dn);
  }
  for (UJ i = 0; i < dn; i += wpc) {
    UJ k = dn - i < wpc ? dn - i : wpc;
    if (!fwm(fd, (const G *)d + i, o + (J)i, k)) return false;
    if (sync_file_range(fd, o + (J)i, (off_t)k, SYNC_FILE_RANGE_WRITE)) {
    }
  }
  return true;
}

// Writes h (hn bytes) then d (dn bytes) as the whole new file that is to
// replace p, by the rule 1: replaces files by (rpq, rpt): through a link
// the file it names is replaced (p becomes that file's path), an old
// file's owner and mode are kept, a file its user may not write is
// refused, and anything but a regular file (a device, a FIFO, a
// directory, a stream of the process) is refused, since a column is read
// back only from a regular file.  Where 1: would write in place, the write
// fails instead: a column is replaced whole or not at all.  The new file
// is a temporary of this write's own (tmpo), its name to tp, made with
// p's missing directories when needed.  Another writer's temporary is
// never touched, nor a file of any other name.  A failed write or close
// removes the file; false with 'io raised.
bool wtmp(char *p, char *tp, const void *h, UJ hn, const void *d, UJ dn) {
  Rpl r;
  int k = rpq(p, &r);
  if (k < 0) return errno = EINVAL, eo0(), false;
  if (!k) return false;
  if (r.rp && strlen(r.rp) >= HDR) return rpf(&r), errno = ENAMETOOLONG, eo0(), false;
  if (r.rp) strcpy(p, r.rp), r.p = p;
  bool ip;
  int fd = rpt(&r, tp, 0644, &ip);
  if (fd < 0 && errno == ENOENT) {
    mkpar(p);
    fd = rpt(&r, tp, 0644, &ip);
  }
  bool nw = !r.old;  // the target is new
  rpf(&r);
  if (fd < 0) return eo0(), false;
  bool ok = wdat(fd, h, 0, hn, nw) && wdat(fd, d, (J)hn, dn, nw);
  if (close(fd) && ok) ok = false, eo0();
  if (!ok) unlink(tp);
  return ok;
}

void *rel(void *h) {
  close((int)(intptr_t)h);
  return nullptr;
}

// rename(tp, p), with the file it replaces freed off the caller's path.
// The rename drops the old file's last name; were that also its last
// reference, the rename itself would free its blocks and cached pages,
// tens of milliseconds a gigabyte.  A reference held across it moves that
// work to its close, on a detached thread (here when none starts).  On
// disk nothing changes: the unlinked inode is an orphan until then, and a
// crash frees it at the next mount.  O_PATH needs no read permission and
// does not block on a FIFO; O_NOFOLLOW, since a symbolic link is itself
// what the rename replaces.  Only large regular files are worth a thread.
int mv(const char *tp, const char *p) {
  int h = open(p, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (h >= 0 && (fstat(h, &st) || !S_ISREG(st.st_mode) || (UJ)st.st_size < wbig)) close(h), h = -1;
  int r = xrn(tp, p);
  pthread_attr_t a;
  pthread_t t;
  if (h >= 0 && !pthread_attr_init(&a)) {
    pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
    if (!par_create(&t, &a, rel, (void *)(intptr_t)h)) h = -1;
    pthread_attr_destroy(&a);
  }
  if (h >= 0) close(h);
  return r;
}

// The path of a specification into pb (4096 bytes); false with 'type or
// 'domain raised.
bool spath(V p, char *pb) {
  if (tp(p) != tCHR || !nx(p) || nx(p) > HDR - 9) return et0(), false;
  U n = nx(p);
  if (memchr(PC(p), 0, n)) return ed0(), false;
  memcpy(pb, PC(p), n);
  pb[n] = 0;
  return true;
}

bool wnat(V d, J en, J at, char *pb, char *tb) {
  G hb[HDR] = {};
  Ch h{{'Z', 'K', 'B', 'C'}, 1, 0, 0, 0, 0, 0, 0};
  int t = tp(d);
  V w = 0;  // a value made for the write
  if (en >= 0) {
    if (t < tBYTE || t > tLONG) return et0(), false;
    if (!ixok(d)) return ed0(), false;
    w = t == tINT ? _r(d) : ct(tINT, _r(d));
    if (!w) return false;
    // Readers trust a native header's attribute without a scan (find,
    // grade and group take it as given), so only one the indices have is
    // stored.
    h.kind = 1, h.type = tINT, h.attr = vatt(w, at), h.ns = (UJ)en;
  } else if (tv(t)) {
    w = _r(d);
    h.type = (G)pubt(t), h.attr = hd(d)->attr;
  } else if (tjk(d) >= tDATEA) {
    h.kind = 3, h.type = (G)pubt(tjk(d));
    w = tjn(d);
  } else {
    if (!(w = ser8(_r(d)))) return false;
    h.kind = 2;
  }
  int wt = tp(w);
  h.n = nx(w);
  h.nb = dbytes(h.n, wt);
  memcpy(hb, &h, sizeof h);
  bool ok = wtmp(pb, tb, hb, HDR, P(w), h.nb);
  mr(w);
  return ok;
}

// The alternate layout; 0 not written (the native layout takes the data),
// 1 written, -1 failed with the error raised.
int walt(V d, J en, char *pb, char *tb) {
  if (!heap(d)) return 0;
  int t = tp(d);
  U n = nx(d);
  if (en >= 0) {
    if (t < tBYTE || t > tLONG) return 0;
    UJ b = HDR + 8ull * n;
    G *m = (G *)calloc(b, 1);
    if (!m) return ez0(), -1;
    m[0] = 0xFD, m[1] = 0x20, memcpy(m + 16, "sym", 3), m[4080] = 0xFD, m[4082] = 20;
    V l = ct(tLONG, _r(d));
    if (!l) return free(m), -1;
    memcpy(m + HDR, P(l), 8ull * n);
    mr(l);
    bool ok = wtmp(pb, tb, m, b, nullptr, 0);
    free(m);
    return ok ? 1 : -1;
  }
  if (t == tSYM) {
    UJ b = 8;
    for (U i = 0; i < n; i++) b += strlen(su(PI(d)[i])) + 1;
    G *m = (G *)calloc(b, 1);
    if (!m) return ez0(), -1;
    m[0] = 0xFF, m[1] = 1, m[2] = 0x0B;
    G *s = m + 8;
    for (U i = 0; i < n; i++) {
      const char *c = su(PI(d)[i]);
      UJ k = strlen(c) + 1;
      memcpy(s, c, k), s += k;
    }
    bool ok = wtmp(pb, tb, m, b, nullptr, 0);
    free(m);
    return ok ? 1 : -1;
  }
  if (t > tTSPAN || !acode[t]) return 0;
  G c = acode[t], h[16] = {0xFE, 0x20, c};
  UJ w = aw[c].w;
  if (w == iw(t)) return wtmp(pb, tb, h, 16, P(d), w * n) ? 1 : -1;
  // Booleans to one byte each, narrow integers sign-extended to 64 bits.
  G *m = (G *)calloc(16 + w * n, 1);
  if (!m) return ez0(), -1;
  memcpy(m, h, 16);
  if (t == tBOOL) {
    for (U i = 0; i < n; i++) m[16 + i] = (P(d)[i >> 3] >> (i & 7)) & 1;
  } else {
    J *o = (J *)(m + 16);
    if (t == tBYTE)
      for (U i = 0; i < n; i++) o[i] = ((const int8_t *)P(d))[i];
    else if (t == tSHORT)
      for (U i = 0; i < n; i++) o[i] = ((const int16_t *)P(d))[i];
    else
      for (U i = 0; i < n; i++) o[i] = PI(d)[i];
  }
  bool ok = wtmp(pb, tb, m, 16 + w * n, nullptr, 0);
  free(m);
  return ok ? 1 : -1;
}

// The names of a batch's written items, one after another in b: each
// item's target (its path, or the file a link of it names) and its
// temporary, NUL-terminated; rmtmp removes the temporaries of the items
// from the one at q to the end e.
struct Bn {
  char *b;
  UJ n, cap;
};
bool bnadd(Bn *x, const char *s) {
  UJ k = strlen(s) + 1;
  if (x->n + k > x->cap) {
    UJ c = (x->cap + k) * 2;
    char *g = (char *)realloc(x->b, c);
    if (!g) return false;
    x->b = g, x->cap = c;
  }
  memcpy(x->b + x->n, s, k), x->n += k;
  return true;
}
void rmtmp(const char *q, const char *e) {
  for (; q < e; q += strlen(q) + 1) q += strlen(q) + 1, unlink(q);
}

// What a batch's path names, found without changing the disk, so that
// two spellings of one target ("d/a", "d/./a", a path through a linked
// directory) are told apart from two targets.  The entry a rename
// replaces is given by the identity of the last directory on its path
// that exists, the components still to be made below it, and its name.
// The path is walked as the system walks it while its directories exist;
// the components to be made are resolved as text, since mkpar makes them
// plain directories: a ".." among them undoes the one before, and once
// none is left the walk is back among existing directories.  Besides,
// the regular file an existing path reaches (links followed): two names
// of one file in one batch would each get their own value and stop
// being one file.
struct Pk {
  UJ dv, in;      // the last existing directory; 0 0 when none exists
  UJ tdv, tin;    // the regular file the path reaches, when tf
  const char *t;  // the rest: components to be made, then the name
  U n, i;         // the rest's length; the item's index in the batch
  bool tf;
  // The write is refused: the target is a directory (no rename replaces
  // one), or a component to be made is an entry that leads nowhere (a
  // link to a missing directory), which only another item's directories
  // could make reachable, under a spelling this key cannot see.
  bool no;
};

// The walk of a directory part, kept for the next path in the same
// directory (a table's columns share one): the part's text, the last
// existing directory on it, and the rest (components to be made) at o.
struct Pd {
  char t[HDR];
  U dn, r;  // the part's length; the rest's
  UJ dv, in;
  const char *o;
  bool no, ok;  // no as in Pk; ok: holds a walk
};

// The walk of p's first dn bytes (a directory part of at most HDR - 9
// bytes) into d, its rest to o (at most dn bytes: components of p).
void pdir(const char *p, U dn, char *o, Pd *d) {
  char a[HDR + 8];  // the existing directories walked so far
  U an = 1, r = 0;
  a[0] = p[0] == '/' ? '/' : '.', a[1] = 0;
  struct stat st, ds, ls;
  d->no = false;
  if (stat(a, &ds)) {
    // Nothing exists (a relative path below a removed working
    // directory): the text itself.
    memcpy(o, p, r = dn);
    ds.st_dev = 0, ds.st_ino = 0;
  } else {
    for (U i = 0; i < dn;) {
      U j = i;
      while (j < dn && p[j] != '/') j++;
      const char *c = p + i;
      U n = j - i;
      i = j + 1;
      if (!n || (n == 1 && c[0] == '.')) continue;  // the directory itself
      if (r) {                                      // below directories to be made
        if (n == 2 && c[0] == '.' && c[1] == '.') {
          while (r && o[r - 1] != '/') r--;
          r -= r > 0;
        } else {
          o[r++] = '/', memcpy(o + r, c, n), r += n;
        }
        continue;
      }
      U m = an;
      if (a[m - 1] != '/') a[m++] = '/';
      memcpy(a + m, c, n), a[m + n] = 0;
      if (!stat(a, &st)) {
        an = m + n, ds = st;
        continue;
      }
      d->no |= !lstat(a, &ls);
      a[an] = 0;
      memcpy(o, c, r = n);
    }
  }
  memcpy(d->t, p, dn);
  d->dn = dn, d->r = r, d->o = o, d->ok = true;
  d->dv = (UJ)ds.st_dev, d->in = (UJ)ds.st_ino;
}

// The key of the NUL-terminated path p (at most HDR - 9 bytes) into k;
// its rest goes to o (at most strlen(p) bytes: components of p).  d: the
// walk of the last directory part, reused when p's is the same.
void pkey(const char *p, Pk *k, char *o, Pd *d) {
  const char *nm = strrchr(p, '/');
  U dn = nm ? (U)(nm - p) : 0;
  nm = nm ? nm + 1 : p;
  if (d->ok && d->dn == dn && !memcmp(d->t, p, dn)) memcpy(o, d->o, d->r);
  else pdir(p, dn, o, d);
  U r = d->r, m = (U)strlen(nm);
  if (r) o[r++] = '/';
  memcpy(o + r, nm, m);
  k->dv = d->dv, k->in = d->in, k->t = o, k->n = r + m, k->no = d->no;
  // The entry itself, then (a link) what it reaches.
  struct stat st;
  k->tf = false;
  if (lstat(p, &st)) return;
  if (S_ISDIR(st.st_mode)) k->no = true;
  if (S_ISLNK(st.st_mode) && stat(p, &st)) return;
  k->tf = S_ISREG(st.st_mode);
  k->tdv = (UJ)st.st_dev, k->tin = (UJ)st.st_ino;
}

// Three-way orders for qsort and bsearch.
template <class T> int o3(T a, T b) { return a < b ? -1 : a > b; }
// Keys by directory, then rest; one text (one path vector named many
// times) is equal to itself without a byte compare.
int kord(const void *x, const void *y) {
  const Pk &a = *(const Pk *)x, &b = *(const Pk *)y;
  if (int c = a.dv != b.dv ? o3(a.dv, b.dv) : o3(a.in, b.in)) return c;
  if (a.t == b.t) return o3(a.n, b.n);
  int c = memcmp(a.t, b.t, a.n < b.n ? a.n : b.n);
  return c ? c : o3(a.n, b.n);
}
// kord, equal keys in item order.
int kcmp(const void *x, const void *y) {
  int c = kord(x, y);
  return c ? c : o3(((const Pk *)x)->i, ((const Pk *)y)->i);
}
// The regular files reached, each (tdv, tin), first.
int fcmp(const void *x, const void *y) {
  const Pk &a = *(const Pk *)x, &b = *(const Pk *)y;
  if (a.tf != b.tf) return a.tf ? -1 : 1;
  return a.tdv != b.tdv ? o3(a.tdv, b.tdv) : o3(a.tin, b.tin);
}

// Whether two of the m keys at k name one entry, one is another's name
// with ".tmp" appended (the name a leftover temporary of it once had, so
// one batch never writes both), or two reach one
// regular file (two names of one file would each get their own value
// and stop being one file).  Sorts k.
bool kdup(Pk *k, U m) {
  qsort(k, m, sizeof(Pk), kcmp);
  for (U i = 1; i < m; i++)
    if (!kord(k + i - 1, k + i)) return true;
  for (U i = 0; i < m; i++) {
    Pk q = k[i];
    if (q.n < 4 || memcmp(q.t + q.n - 4, ".tmp", 4)) continue;
    q.n -= 4;
    if (bsearch(&q, k, m, sizeof(Pk), kord)) return true;
  }
  qsort(k, m, sizeof(Pk), fcmp);
  for (U i = 1; i < m && k[i].tf; i++)
    if (k[i - 1].tdv == k[i].tdv && k[i - 1].tin == k[i].tin) return true;
  return false;
}

// A batch x's targets, before anything is written: true when each item
// names a target of its own; else false with 'domain raised for one
// target named twice (under any spelling) or for one item's target being
// another's temporary file, or 'io for a target no write can replace.
// Only the leading items with a well-formed path are looked at; the
// writes stop at the first other one.  The error is the one of the first
// item that clashes with an earlier one or cannot be written.  Sorted, so
// a large batch is checked in n log n: byte-equal paths first (one spec
// named a million times costs no key of its own and no disk access), then
// the keys of the items before the first of them.
bool bchk(V x) {
  U n = 0;
  for (; n < nx(x) && tp(PA(x)[n]) == tLIST && nx(PA(x)[n]) == 4; n++) {
    V p = PA(PA(x)[n])[0];
    if (tp(p) != tCHR || !nx(p) || nx(p) > HDR - 9 || memchr(PC(p), 0, nx(p))) break;
  }
  Pk *k = (Pk *)malloc((UJ)n * sizeof(Pk) + 1);
  if (!k) return ez0(), false;
  for (U i = 0; i < n; i++) {
    V p = PA(PA(x)[i])[0];
    k[i] = Pk{0, 0, 0, 0, PC(p), nx(p), i, false, false};
  }
  // e: the first item whose path repeats an earlier one's bytes.
  qsort(k, n, sizeof(Pk), kcmp);
  U e = n;
  for (U i = 1; i < n; i++)
    if (!kord(k + i - 1, k + i) && k[i].i < e) e = k[i].i;
  // The key texts of items 0..e-1: distinct paths, so no more bytes than
  // x holds.
  UJ kl = 0;
  for (U i = 0; i < e; i++) kl += nx(PA(PA(x)[i])[0]);
  char *kt = (char *)malloc(kl + 1), pb[HDR];
  if (!kt) return free(k), ez0(), false;
  Pd dw;
  dw.ok = false;
  U m = 0;  // items keyed; m < e: item m cannot be written
  for (char *o = kt; m < e; o += nx(PA(PA(x)[m])[0]), m++) {
    spath(PA(PA(x)[m])[0], pb);
    pkey(pb, k + m, o, &dw);
    k[m].i = m;
    if (k[m].no) break;
  }
  bool d = kdup(k, m);
  free(k), free(kt);
  if (d || (m == e && e < n)) return ed0(), false;
  if (m < e) return eo0(), false;
  return true;
}

}  // namespace

bool dwt(V s, char *pb, char *tb) {
  if (tp(s) != tLIST || nx(s) != 4) return et0(), false;
  if (!spath(PA(s)[0], pb)) return false;
  J en, at;
  if (!sint(PA(s)[2], &en) || !sint(PA(s)[3], &at)) return et0(), false;
  V d = PA(s)[1];
  if (dqf) {
    int r = walt(d, en, pb, tb);
    if (r) return r > 0;
  }
  return wnat(d, en, at, pb, tb);
}

V wcol(V x) {
  if (tp(x) != tLIST || !nx(x)) return et(x);
  char pb[HDR], tb[HDR + TMPX];
  if (tp(PA(x)[0]) == tCHR) {
    if (!dwt(x, pb, tb)) return mr(x), (V)0;
    if (mv(tb, pb)) return unlink(tb), mr(x), eo0();
    V r = _r(PA(x)[0]);
    mr(x);
    return r;
  }
  U n = nx(x);
  if (!bchk(x)) return mr(x), (V)0;
  // Each item's target and temporary name, kept until it is moved into
  // place.
  Bn nm{nullptr, 0, 0};
  for (U i = 0; i < n; i++) {
    UJ at = nm.n;
    if (!dwt(PA(x)[i], pb, tb)) return rmtmp(nm.b, nm.b + at), free(nm.b), mr(x), (V)0;
    if (!bnadd(&nm, pb) || !bnadd(&nm, tb)) return unlink(tb), rmtmp(nm.b, nm.b + at), free(nm.b), mr(x), ez0();
  }
  for (const char *q = nm.b, *e = nm.b + nm.n; q < e; q += strlen(q) + 1) {
    const char *t = q + strlen(q) + 1;
    if (mv(t, q)) return rmtmp(q, e), free(nm.b), mr(x), eo0();
    q = t;
  }
  free(nm.b);
  V r = an(n, tLIST);
  for (U i = 0; i < n; i++) PA(r)[i] = _r(PA(PA(x)[i])[0]);
  mr(x);
  return r;
}

V wcq(V x) {
  dqf = 1;
  V r = wcol(x);
  dqf = 0;
  return r;
}

// ---- reading ----

V dload(int fd, int t, U n, UJ b) {
  if (!n || !b) return an(n, t);
  struct stat st;
  if (!dlrd && !fstat(fd, &st)) {
    bool fb;
    if (V d = mfile(fd, HDR, t, n, b, (UJ)st.st_dev, (UJ)st.st_ino, &fb)) return d;
  }
  V r = an(n, t);
  if (!frP(fd, P(r), HDR, b)) return mr(r), (V)0;
  return r;
}

V rcqv(int fd, int c, int a, UJ n, J off) {
  if (c > 19 || !aw[c].w) return en0();
  if (n > CMX) return ez0();
  int t = aw[c].t;
  UJ w = aw[c].w;
  V r = an((U)n, t);
  if (t != tBOOL && c != 4 && w == iw(t)) {
    if (!frP(fd, P(r), off, n * w)) return mr(r), (V)0;
  } else {
    G *m = (G *)malloc(n * w + 1);
    if (!m) return mr(r), ez0();
    if (!frP(fd, m, off, n * w)) return free(m), mr(r), (V)0;
    J *o = PL(r);
    switch (c) {
      case 1:
        memset(P(r), 0, dbytes(n, tBOOL));
        for (UJ i = 0; i < n; i++) P(r)[i >> 3] |= (G)((m[i] & 1) << (i & 7));
        break;
      case 4:
        for (UJ i = 0; i < n; i++) o[i] = m[i];
        break;
      case 5:
        for (UJ i = 0; i < n; i++) {
          int16_t v;
          memcpy(&v, m + 2 * i, 2);
          o[i] = v == INT16_MIN ? NJ : v;
        }
        break;
      case 6:
        for (UJ i = 0; i < n; i++) {
          I v;
          memcpy(&v, m + 4 * i, 4);
          o[i] = v == NI ? NJ : v;
        }
        break;
      default:  // 8: single floats
        for (UJ i = 0; i < n; i++) {
          float v;
          memcpy(&v, m + 4 * i, 4);
          PF(r)[i] = v;
        }
    }
    free(m);
  }
  if (t == tBOOL) bclr(r);
  hd(r)->attr = vatt(r, a);  // the file's attribute is a claim
  return r;
}

namespace {

// The symbols of list l at the n indices ix (32 or 64 bits wide), each
// below lim (at most l's count); 0 with 'sym raised otherwise.
template <class T> V symix(const T *ix, U n, V l, UJ lim) {
  V r = an(n, tSYM);
  for (U i = 0; i < n; i++) {
    UJ k = (UJ)(std::make_unsigned_t<T>)ix[i];
    if (k >= lim) return mr(r), esy();
    PI(r)[i] = PI(l)[k];
  }
  return r;
}

// Keeps attribute a on x only when it holds.
V satt(V x, int a) {
  hd(x)->attr = vatt(x, a);
  return x;
}

// An enumerated alternate file.
V ralte(int fd, UJ sz, V l) {
  if (sz < HDR) return efm();
  G p[16];
  if (!frP(fd, p, 4080, 16)) return 0;
  int t = p[2], a = p[3];
  UJ n;
  memcpy(&n, p + 8, 8);
  UJ w = t == 0 || t >= 20 || !aw[t].w ? 8 : aw[t].w;
  if (!n && sz > HDR) n = (sz - HDR) / w;
  if (n > CMX || (sz - HDR) / w < n) return efm();
  if (t >= 1 && t <= 19) return rcqv(fd, t, a, n, HDR);
  if (!t) return en0();
  V r = an((U)n, tLONG);
  if (!frP(fd, P(r), HDR, 8 * n)) return mr(r), (V)0;
  if (l) {
    V s = symix(PL(r), (U)n, l, nx(l));
    mr(r);
    if (!s) return 0;
    r = s;
  }
  return satt(r, a);
}

// A symbol-list file: the names from byte 8, each ended by a NUL (bytes
// after the last NUL belong to no name).
V rsyl(int fd, UJ sz) {
  if (sz <= 8) return an(0, tSYM);
  if (sz > CMX) return ez0();
  UJ b = sz - 8;
  char *m = (char *)malloc(b);
  if (!m) return ez0();
  if (!frP(fd, m, 8, b)) return free(m), (V)0;
  U k = 0;
  for (UJ i = 0; i < b; i++) k += !m[i];
  V r = an(k, tSYM);
  const char *s = m;
  for (U i = 0; i < k; i++) {
    UJ e = strlen(s);
    PI(r)[i] = usn(s, e);
    s += e + 1;
  }
  free(m);
  return r;
}

// A file holding one value in the message encoding from byte 2: decoded
// behind a message header of its own.
V ripc(int fd, UJ sz) {
  if (sz + 6 > CMX) return ez0();
  U n = (U)(sz + 6);
  G *m = (G *)malloc(n);
  if (!m) return ez0();
  memset(m, 0, 8);
  m[0] = 1;
  memcpy(m + 4, &n, 4);
  if (!frP(fd, m + 8, 2, sz - 2)) return free(m), (V)0;
  V r = qdesb(m, n);
  free(m);
  return r;
}

// The stored type byte to the internal type: temporal vectors 33..39 to
// 11..17, temporal atoms 26..32 to 33..39, other codes above 10 to 0.
int ityp(int c) { return c >= 33 && c <= 39 ? c - 22 : c >= 26 && c <= 32 ? c + 7 : c > 10 ? 0 : c; }

V rnat(int fd, UJ sz, V l) {
  Ch h;
  if (!frP(fd, &h, 0, sizeof h)) return 0;
  if (memcmp(h.mg, "ZKBC", 4) || h.ver != 1 || h.kind > 3 || h.attr > 4 || sz - HDR < h.nb) return efm();
  int t = ityp(h.type);
  if (h.kind == 0) {
    if (!tv(t)) return efm();
    if (h.n > CMX) return ez0();
    if (h.nb != dbytes(h.n, t)) return efm();
    V r = dload(fd, t, (U)h.n, h.nb);
    if (!r) return 0;
    if (t == tBOOL) bclr(r);
    hd(r)->attr = h.attr;
    return r;
  }
  if (h.kind == 1) {
    if (h.n > CMX) return ez0();
    if (h.nb != 4 * h.n) return efm();
    V r = dload(fd, tINT, (U)h.n, h.nb);
    if (!r) return 0;
    if (!l) return hd(r)->attr = h.attr, r;
    if (h.ns > nx(l)) return mr(r), esy();
    V s = symix(PI(r), (U)h.n, l, h.ns);
    mr(r);
    return s ? satt(s, h.attr) : 0;
  }
  if (h.kind == 2) {
    if (h.n > CMX) return ez0();
    if (h.nb != h.n) return efm();
    V r = dload(fd, tCHR, (U)h.n, h.nb);
    return r ? des9(r) : 0;
  }
  if (t < tDATEA) return efm();
  if (h.n > CMX) return ez0();
  if (h.nb != 8 * h.n) return efm();
  V r = dload(fd, tLONG, (U)h.n, h.nb);
  return r ? mkqv(t, r) : 0;
}

V rcf(int fd, V l) {
  struct stat st;
  if (fstat(fd, &st) || !S_ISREG(st.st_mode)) return eo0();
  UJ sz = (UJ)st.st_size;
  if (sz >= 8) {
    G b[4];
    if (!frP(fd, b, 0, 4)) return 0;
    if (b[0] == 0xFE && b[1] == 0x20) {
      if (sz < 16) return efm();
      int c = b[2];
      UJ w = c >= 20 || !aw[c].w ? 1 : aw[c].w;
      return rcqv(fd, c, b[3], (sz - 16) / w, 16);
    }
    if (b[0] == 0xFD && b[1] == 0x20) return ralte(fd, sz, l);
    if (b[0] == 0xFF && b[1] == 0x01) return b[2] == 0x0B ? rsyl(fd, sz) : ripc(fd, sz);
  }
  if (sz < HDR) return efm();
  return rnat(fd, sz, l);
}

// A path argument of fsz and ldir: a non-empty char vector of fewer than
// lim bytes without NUL, NUL-terminated into b; false with the error
// raised.
bool ppath(V x, U lim, char *b) {
  if (tp(x) != tCHR || !nx(x)) return et0(), false;
  U n = nx(x);
  if (memchr(PC(x), 0, n)) return ed0(), false;
  if (n >= lim) return et0(), false;
  memcpy(b, PC(x), n);
  b[n] = 0;
  return true;
}

// A list of the k names at s as char vectors.
V names(char **s, U k) {
  if (!k) return aA0(0);
  V r = an(k, tLIST);
  for (U i = 0; i < k; i++) PA(r)[i] = aCz(s[i]);
  return r;
}

}  // namespace

V rcol(V x) {
  V p = x, l = 0;
  if (tp(x) == tLIST && nx(x) == 2 && tp(PA(x)[1]) == tSYM) p = PA(x)[0], l = PA(x)[1];
  if (tp(p) != tCHR || !nx(p) || nx(p) > HDR - 1) return et(x);
  char b[HDR];
  U n = nx(p);
  if (memchr(PC(p), 0, n)) return ed(x);
  memcpy(b, PC(p), n);
  b[n] = 0;
  int fd;
  while ((fd = open(b, O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return eo(x);
  V r = rcf(fd, l);
  close(fd);
  mr(x);
  return r;
}

V fsz(V x) {
  char b[HDR];
  bool ok = ppath(x, HDR, b);
  mr(x);
  if (!ok) return 0;
  struct stat st;
  if (stat(b, &st)) return errno == ENOENT || errno == ENOTDIR ? al(-1) : eo0();
  return al(S_ISDIR(st.st_mode) ? -2 : (J)st.st_size);
}

int dcmp(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

namespace {
U ldk;  // ldir's allocations so far (ldfl)
// Whether ldir's next allocation is the one ldfl makes fail.
bool lfl() { return ldfl && ++ldk == ldfl; }
}  // namespace

V ldir(V x) {
  char b[HDR];
  bool ok = ppath(x, 3836, b);
  mr(x);
  if (!ok) return 0;
  int fd;
  while ((fd = open(b, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  DIR *d = fd < 0 ? nullptr : fdopendir(fd);
  if (!d) {
    if (fd >= 0) close(fd);
    return eo0();
  }
  U k = 0, cap = 64;
  ldk = 0;
  char **s = lfl() ? nullptr : (char **)malloc(cap * sizeof(char *));
  bool mem = s;
  while (dirent *e = mem ? readdir(d) : nullptr) {
    const char *m = e->d_name;
    if (!strcmp(m, ".") || !strcmp(m, "..")) continue;
    if (k == cap) {
      char **g = lfl() ? nullptr : (char **)realloc(s, 2 * (UJ)cap * sizeof(char *));
      if (!g) {
        mem = false;
        break;
      }
      s = g, cap *= 2;
    }
    if (!(s[k] = lfl() ? nullptr : strdup(m))) mem = false;
    else k++;
  }
  V r = 0;
  if (mem) {
    qsort(s, k, sizeof(char *), dcmp);
    // Directories first in place, the rest after, each keeping the order.
    char **o = lfl() ? nullptr : (char **)malloc(((UJ)k + 1) * sizeof(char *));
    if (o) {
      U nd = 0, nf = 0;
      for (U i = 0; i < k; i++) {
        struct stat st;
        bool dir = !fstatat(dirfd(d), s[i], &st, 0) && S_ISDIR(st.st_mode);
        if (dir) s[nd++] = s[i];
        else o[nf++] = s[i];
      }
      memcpy(s + nd, o, nf * sizeof(char *));
      free(o);
      r = an(2, tLIST);
      PA(r)[0] = names(s, nd);
      PA(r)[1] = names(s + nd, nf);
    }
  }
  for (U i = 0; i < k; i++) free(s[i]);
  free(s);
  closedir(d);
  return r ? r : ez0();
}

}  // namespace zk
