// filev.cpp: the file, socket and process verbs: 0: and 1: read (u0c, u1c)
// and write (v0c, v1c) files, descriptors and TCP sockets, 2: loads a
// native function (v2c), the builtin x runs a program (frk).
//
// Names: o = resolve a file argument to a descriptor, osf = open a path or
// connect a socket address, fr = the common reader, frS = the stream
// reader, fws = the one writer of descriptors (standard output, pipes,
// sockets), fwp = a FIFO's writer (bounded waits), fwm = the
// regular-file writer in place (fwi: the bytes made sure to fit before an
// old one is overwritten; fwu: the old ones put back; reo: a second
// descriptor of a file), fwr = a path's file replaced whole, rpq / rpt =
// the replacement rule shared with wcol and wcq (which path is replaced,
// its temporary), sfd = the process's own stream a path names, dang =
// where a dangling link leads, fip = a path written in place, xpw, xwr,
// xfa, xft, xfs, xrn = the write paths' system calls (wfn: a test's
// fault), tmpo = a temporary file of one write's own, flk = flock with
// retries (wfle: a test's refusal), lck = a log's lock or 'io,
// dle = a dynamic-load failure,
// str0 = NUL after a string's bytes.  Every verb consumes what the
// calling convention gives it and answers a new reference, or 0 with the
// error raised; descriptors opened here are always closed again.
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capi/capi.h"
#include "core/alloc.h"
#include "core/err.h"
#include "core/platform.h"
#include "core/sym.h"
#include "io/io.h"
#include "list/list.h"
#include "shell/ring.h"

namespace zk {

inline constexpr UJ GIB = 1ull << 30;
inline constexpr UJ CMAX = 0xFFFFFFFFull;  // most bytes a char vector holds

// ---- the write path's system calls ----
//
// Every call that changes a file on the write paths (1:, 0:, wcol, wcq,
// logs) goes through these, so a test can make the wfn-th of them from
// now fail with errno wfe, or with wfe 0 move only part of its bytes, or
// with wfe -1 kill the process just before it (fault injection); wfh
// says whether that happened.  wfcw makes the file system a full
// copy-on-write one: a reservation succeeds, yet the writes take only
// wfcb more bytes in all, then fail ENOSPC.  Unset, each is the call.
U wfn;
int wfe;
G wfh, wfnr, wfcw;
UJ wfcb;

static bool wfi(int *e) {
  if (!wfn || --wfn) return false;
  if (wfe < 0) kill(getpid(), SIGKILL);  // a kill at exactly this call
  wfh = 1, *e = wfe;
  return true;
}

// The bytes a simulated full copy-on-write disk still takes (wfcw): n
// cut to them; false (ENOSPC) when none are left.
static bool wfc(size_t *n) {
  if (!wfcw || !*n) return true;
  if (!wfcb) return wfh = 1, errno = ENOSPC, false;
  if (*n > wfcb) *n = wfcb;
  wfcb -= *n;
  return true;
}

ssize_t xpw(int fd, const void *s, size_t n, off_t o) {
  int e;
  if (!wfc(&n)) return -1;
  if (wfi(&e)) {
    if (e) return errno = e, -1;
    n = n > 1 ? n / 2 : n;
  }
  return pwrite(fd, s, n, o);
}

ssize_t xwr(int fd, const void *s, size_t n) {
  int e;
  if (!wfc(&n)) return -1;
  if (wfi(&e)) {
    if (e) return errno = e, -1;
    n = n > 1 ? n / 2 : n;
  }
  return write(fd, s, n);
}

// fallocate, ftruncate, fsync, rename, each retried when interrupted (a
// handler without SA_RESTART); a short form passes through, as these move
// no bytes of their own.
static int xfl() {
  int e;
  return wfi(&e) && e ? (errno = e, -1) : 0;
}
static int xfa1(int fd, int m, off_t o, off_t n) {
  return xfl() ? -1 : wfnr ? (errno = EOPNOTSUPP, -1) : fallocate(fd, m, o, n);
}
static int xft1(int fd, off_t n) { return xfl() ? -1 : ftruncate(fd, n); }
static int xfs1(int fd) { return xfl() ? -1 : fsync(fd); }
static int xrn1(const char *a, const char *b) { return xfl() ? -1 : rename(a, b); }
int xfa(int fd, int m, off_t o, off_t n) {
  int r;
  while ((r = xfa1(fd, m, o, n)) && errno == EINTR) {
  }
  return r;
}
int xft(int fd, off_t n) {
  int r;
  while ((r = xft1(fd, n)) && errno == EINTR) {
  }
  return r;
}
int xfs(int fd) {
  int r;
  while ((r = xfs1(fd)) && errno == EINTR) {
  }
  return r;
}
int xrn(const char *a, const char *b) {
  int r;
  while ((r = xrn1(a, b)) && errno == EINTR) {
  }
  return r;
}

// ---- writing ----

// A write that cannot raise the broken-pipe signal: the signal is blocked
// on this thread around it and, when the write raised it, consumed, so a
// pipe or socket whose reader has gone fails with EPIPE and the host's
// disposition and mask stay as they were.
static ssize_t wnp(int fd, const void *s, size_t n) {
  sigset_t ps, old, pend;
  sigemptyset(&ps);
  sigaddset(&ps, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &ps, &old);
  sigpending(&pend);
  bool had = sigismember(&pend, SIGPIPE);
  ssize_t r = xwr(fd, s, n);
  int e = errno;
  if (r < 0 && e == EPIPE && !had) {
    timespec z{0, 0};
    while (sigtimedwait(&ps, nullptr, &z) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = e;
  return r;
}

bool fws(int fd, const char *s, UJ n, UJ *done) {
  if (done) *done = 0;
  if (!n) return true;
  if (fd == 1 && g_sb_capture) rfeed(s, n);
  while (n) {
    ssize_t r = wnp(fd, s, n < GIB ? n : GIB);
    if (r < 0 && errno == EINTR) continue;  // a handler without SA_RESTART
    if (r < 0) return eo0(), false;
    if (!r) break;
    s += r, n -= (UJ)r;
    if (done) *done += (UJ)r;
  }
  return true;
}

// A FIFO opened without blocking: a full pipe is waited on (poll), but
// never more than fwto milliseconds without a byte taken, and a reader
// that leaves fails the write (EPIPE), so no write hangs without end.
// Bytes are counted written only once the pipe took them.
int fwto = 30000;

static bool fwp(int fd, const char *s, UJ n) {
  while (n) {
    ssize_t r = wnp(fd, s, n < GIB ? n : GIB);
    if (r > 0) {
      s += r, n -= (UJ)r;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN) return eo0(), false;
    pollfd q{fd, POLLOUT, 0};
    int k;
    while ((k = poll(&q, 1, fwto)) < 0 && errno == EINTR) {
    }
    if (k <= 0) return errno = k ? errno : ETIMEDOUT, eo0(), false;
    if (q.revents & (POLLERR | POLLHUP) && !(q.revents & POLLOUT)) return errno = EPIPE, eo0(), false;
  }
  return true;
}

// Positional writes of the n bytes at s from offset o, at most 1 GiB a
// call; false with 'io raised when a write fails or writes nothing.
bool fwm(int fd, const void *s, J o, UJ n) {
  UJ d = 0;
  while (d < n) {
    UJ k = n - d < GIB ? n - d : GIB;
    ssize_t r = xpw(fd, (const char *)s + d, k, (off_t)(o + (J)d));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return (r || (errno = ENOSPC)), eo0(), false;
    d += (UJ)r;
  }
  return true;
}

// The file fd's first m bytes, read without raising, for the undo copy
// of fwi: through a second descriptor of the file when fd is open for
// writing only.  0 when they cannot be had.
static bool prd1(int fd, char *b, UJ n) {
  for (UJ d = 0; d < n;) {
    ssize_t g = pread(fd, b + d, n - d < GIB ? n - d : GIB, (off_t)d);
    if (g < 0 && errno == EINTR) continue;
    if (g <= 0) return false;
    d += (UJ)g;
  }
  return true;
}
static int reo(int fd, int fl);
static char *prd(int fd, UJ m) {
  char *u = m ? (char *)malloc(m) : nullptr;
  if (!u || prd1(fd, u, m)) return u;
  int r = reo(fd, O_RDONLY);
  bool ok = r >= 0 && prd1(r, u, m);
  if (r >= 0) close(r);
  if (!ok) free(u), u = nullptr;
  return u;
}

// The old content's first m bytes put back and its size sz, after a
// failed in-place write; the write's own error stays the one raised.  On
// a full copy-on-write disk the blocks a failed overwrite replaced are
// free again only once committed: a put-back short of room commits the
// file system's changes (syncfs) and tries again.
static void fwu(int fd, const char *u, UJ m, UJ sz) {
  int e = errno;
  for (UJ d = 0, t = 0; u && d < m;) {
    ssize_t r = pwrite(fd, u + d, m - d < GIB ? m - d : GIB, (off_t)d);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == ENOSPC && t++ < 3 && !syncfs(fd)) continue;
    if (r <= 0) break;
    d += (UJ)r;
  }
  if (ftruncate(fd, (off_t)sz)) {
  }
  errno = e;
}

// Does fd's file system write every overwrite to new blocks (copy on
// write)?  There a reservation promises no room for an overwrite.
static bool fcow(int fd) {
  struct statfs f;
  if (wfcw) return true;
  if (fstatfs(fd, &f)) return false;
  auto t = (unsigned long)f.f_type;
  return t == 0x9123683eul || t == 0x2fc12fc1ul || t == 0xca451a4eul;  // btrfs, zfs, bcachefs
}

// Has fd's file system room for m more bytes, with a margin (its own
// metadata)?  What a copy-on-write overwrite of m bytes takes; only a
// guess (another writer may take the room meanwhile), so the old bytes
// are kept all the same.
static bool froom(int fd, UJ m) {
  struct statvfs v;
  return fstatvfs(fd, &v) || (UJ)v.f_bavail * v.f_frsize >= m + m / 32 + (4u << 20);
}

// The regular file fd (not appending) of sz bytes gets exactly the n
// bytes at s, in place.  Nothing old is overwritten until the new bytes
// are known to fit, or the old ones are kept to be put back: the
// file-size limit is checked first (a write past it would raise SIGXFSZ),
// the blocks of all n bytes are reserved (a full disk fails here), and
// the bytes past the old end are written before the old ones, the file
// cut back to sz when they fail.  Once reserved, the overwrite cannot run
// out of room, except on a copy-on-write file system, which writes an
// overwrite to new blocks; there, and where the file system reserves
// nothing, the old bytes the new ones cover are kept in memory meanwhile,
// so a failure while overwriting them puts them back (a write whose old
// bytes cannot be kept so fails first; on a copy-on-write file system
// without the free room the overwrite takes too, since putting them back
// needs room as well).  Only a kill (or an I/O error in
// reserved blocks) during the overwrite leaves a mix.
//
// hl (a message log): the first 8 bytes, the log's header, are zeroed
// before anything else is written and written last, so a log killed while
// it is overwritten is no log (its replay refuses it whole) rather than a
// log whose new values run into old bytes, which could decode as values
// nobody logged.  Its old bytes are always kept, so a failure puts the
// old log back whole, header and all.
//
// This process's replays of the file (a log, by path or through its
// handle) are marked first (lrw): whatever its new size, what they would
// read next is another log's.
static bool fwi(int fd, const char *s, UJ n, UJ sz, bool hl = false) {
  rlimit fl;
  if (!getrlimit(RLIMIT_FSIZE, &fl) && fl.rlim_cur != RLIM_INFINITY && n > (UJ)fl.rlim_cur)
    return errno = EFBIG, eo0(), false;
  struct stat st;
  if (!fstat(fd, &st)) lrw((UJ)st.st_dev, (UJ)st.st_ino);
  int r = n ? xfa(fd, FALLOC_FL_KEEP_SIZE, 0, (off_t)n) : 0;
  if (r && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) return eo0(), false;
  char h0[8];  // the old header, put back on failure
  bool hp = false;
  if (char *p = hl && n >= 8 && sz >= 8 ? prd(fd, 8) : nullptr) memcpy(h0, p, 8), free(p), hp = true;
  static const char z8[8] = {};
  if (hp && !fwm(fd, z8, 0, 8)) return fwu(fd, h0, 8, sz), false;
  if (n > sz && !fwm(fd, s + sz, (J)sz, n - sz)) return fwu(fd, hp ? h0 : nullptr, hp ? 8 : 0, sz), false;
  // The undo copy of a shrinking log is all of it: its header is written
  // after the cut, so a failure there must put back the bytes cut too.
  UJ m = n < sz ? n : sz, b = hp ? 8 : 0, um = hp && n < sz ? sz : m;
  bool cw = fcow(fd), uk = r || hp || cw;  // the old bytes must be kept
  if (cw && m > b && !froom(fd, m)) return fwu(fd, hp ? h0 : nullptr, hp ? 8 : 0, sz), errno = ENOSPC, eo0(), false;
  char *u = uk ? prd(fd, um) : nullptr;
  if (uk && um && !u) return fwu(fd, hp ? h0 : nullptr, hp ? 8 : 0, sz), errno = ENOMEM, eo0(), false;
  if (u && hp) memcpy(u, h0, 8);
  bool ok = fwm(fd, s + b, (J)b, m - b) && (n >= sz || !xft(fd, (off_t)n) || (eo0(), false)) &&
            (!hp || fwm(fd, s, 0, 8));
  if (!ok) fwu(fd, u, u ? um : 0, sz);
  free(u);
  return ok;
}

// A second descriptor of the file fd has open, with the access fl (and
// without fd's appending); -1 when none can be had.
static int reo(int fd, int fl) {
  char b[40];
  snprintf(b, sizeof b, "/proc/self/fd/%d", fd);
  int w;
  while ((w = open(b, fl | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  struct stat a, c;
  if (w >= 0 && (fstat(w, &a) || fstat(fd, &c) || a.st_dev != c.st_dev || a.st_ino != c.st_ino)) close(w), w = -1;
  return w;
}

// The file's content becomes exactly the n bytes, in place (fwi).  A
// descriptor that appends (a log's handle) would put every positional
// write at the end, so the bytes go through a second descriptor of the
// file that does not append (else the flag is lifted meanwhile); the
// log's lock is held throughout, so no append of another process lands
// among them.
static bool fwm(int fd, const char *s, UJ n) {
  struct stat st;
  if (fstat(fd, &st)) return eo0(), false;
  int fl = fcntl(fd, F_GETFL);
  bool ap = fl >= 0 && (fl & O_APPEND);
  if (!ap) return fwi(fd, s, n, (UJ)st.st_size);
  if (!lck(fd, LOCK_EX)) return false;
  // A log's handle: the log is replaced whole at its path, as 1: replaces
  // a path, so a kill or a full disk leaves the old log or the new one,
  // never a mix, and a replay reading the old one reads it to its end
  // unchanged (and then finds it replaced); the handle follows to the new
  // file.  In place only where the path cannot be replaced.
  if (const char *lp = (U)fd < 4096 && qhk[fd] == 3 ? qhp[fd] : nullptr) {
    int k = lfol(fd) ? fwrp(lp, s, n) : 0;
    if (k == 1 && !lfol(fd, false)) k = 0;  // written: the handle only follows
    if (k >= 0) {
      flk(fd, LOCK_UN);
      return k;
    }
  }
  int w = reo(fd, O_RDWR);
  if (w < 0) w = reo(fd, O_WRONLY);
  bool cl = w < 0 && !fcntl(fd, F_SETFL, fl & ~O_APPEND);
  // the size as the lock leaves it: another process may have appended
  bool ok = (w >= 0 || cl) && !fstat(fd, &st);
  ok = ok ? fwi(w >= 0 ? w : fd, s, n, (UJ)st.st_size, true) : (eo0(), false);
  if (w >= 0) close(w);
  if (cl) fcntl(fd, F_SETFL, fl);
  flk(fd, LOCK_UN);
  return ok;
}

int wfle;
U wfls;

int flk(int fd, int op) {
  if (wfle && op != LOCK_UN && !(wfls && wfls--)) return errno = wfle, -1;
  int r;
  while ((r = flock(fd, op)) && errno == EINTR) {
  }
  return r;
}

// A log's writers and readers rely on its lock (two appends unlocked cut
// each other's bytes), so a file system that refuses it (ENOLCK: a
// network mount without its lock service; EOPNOTSUPP) fails the
// operation rather than let it go ahead unguarded.
bool lck(int fd, int op) {
  if (!flk(fd, op)) return true;
  char m[96];
  snprintf(m, sizeof m, "the file's lock was refused (flock: %s)", strerror(errno));
  return eom0(m), false;
}

// A name no other write uses, for a new file beside p: "<p>.<12 hex
// digits>.tmp", or ".<12 hex digits>.tmp" in p's directory where the
// longer name is too long.  Two processes (or threads) writing one path
// thus never share a temporary: neither can remove, write or move the
// other's.  The digits mix the process, a counter and the clock; a name
// that exists anyway is passed over, never opened.
int tmpo(const char *p, char *t, int mode) {
  static std::atomic<UJ> ctr;
  size_t k = strlen(p);
  const char *sl = strrchr(p, '/');
  size_t dn = sl ? (size_t)(sl - p) + 1 : 0;
  bool sh = false;
  for (int i = 0; i < 64; i++) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    UJ z = (UJ)getpid() << 40 ^ ctr.fetch_add(1, std::memory_order_relaxed) << 20 ^ (UJ)ts.tv_nsec ^
           (UJ)ts.tv_sec << 30;
    z = (z ^ z >> 30) * 0xbf58476d1ce4e5b9ull, z = (z ^ z >> 27) * 0x94d049bb133111ebull, z ^= z >> 31;
    char h[13];
    for (int j = 0; j < 12; j++) h[j] = "0123456789abcdef"[z >> (4 * j) & 15];
    h[12] = 0;
    if (sh) memcpy(t, p, dn), snprintf(t + dn, TMPX, ".%s.tmp", h);
    else memcpy(t, p, k), snprintf(t + k, TMPX, ".%s.tmp", h);
    int fd;
    while ((fd = open(t, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)) < 0 && errno == EINTR) {
    }
    if (fd >= 0) return fd;
    if (errno == ENAMETOOLONG && !sh) sh = true;
    else if (errno != EEXIST) return -1;
  }
  return -1;
}

// ---- resolving a file argument ----

static bool fdof(V x, int *fd) {
  int t = tp(x);
  if (t == tINTA) return *fd = ip(x), true;
  if (t == tLONGA) return *fd = (int)PL(x)[0], true;
  return false;
}

// The text of a symbol atom or char vector, NUL-terminated in b (a
// heap copy when long; *own set); 0 with 'domain for a NUL inside, 1 for
// text, -1 when x is neither.
int ptxt(V x, char *b, U cap, char **out, bool *own) {
  const char *s;
  UJ n;
  *own = false;
  if (tp(x) == tSYMA) s = su(ip(x)), n = strlen(s);
  else if (tp(x) == tCHR) {
    s = PC(x), n = nx(x);
    if (memchr(s, 0, n)) return ed0(), 0;
  } else
    return -1;
  char *d = b;
  if (n >= cap) {
    d = (char *)malloc(n + 1);
    if (!d) return ez0(), 0;
    *own = true;
  }
  memcpy(d, s, n);
  d[n] = 0;
  *out = d;
  return 1;
}

// Connects a TCP socket to a.b.c.d:port; -1 with the error raised.
static int sock(const char *p) {
  U q[4] = {}, k = 0;
  const char *s = p;
  for (; *s != ':'; s++) {
    if (*s == '.') {
      if (++k > 3) return ed0(), -1;
    } else if (*s >= '0' && *s <= '9')
      q[k] = (q[k] * 10 + (U)(*s - '0')) & 255;
    else
      return ed0(), -1;
  }
  if (k != 3) return ed0(), -1;  // a name, or an empty address
  U port = 0;
  for (s++; *s; s++) {
    if (*s < '0' || *s > '9') return ed0(), -1;
    port = (port * 10 + (U)(*s - '0')) & 65535;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return eo0(), -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(q[0] << 24 | q[1] << 16 | q[2] << 8 | q[3]);
  int r;
  while ((r = connect(fd, (sockaddr *)&a, sizeof a)) < 0 && errno == EINTR) {
  }
  if (r < 0) return close(fd), eo0(), -1;
  return fd;
}

// A plain path opened with the flags: a descriptor 0 to 2 (the standard
// ones were closed) counts as a failure, so the caller never closes them.
static int opn(const char *p, int flags) {
  int fd;
  while ((fd = open(p, flags | O_CLOEXEC, 0666)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return eo0(), -1;
  if (fd <= 2) return close(fd), eo0(), -1;
  return fd;
}

int osf(const char *p, int flags) { return strchr(p, ':') ? sock(p) : opn(p, flags); }

// Resolves x (borrowed) to a descriptor; *opened says it must be closed.
// A symbol starting with a colon names a plain path when `colon`.  -1
// with the error raised.
static int res(V x, int flags, bool colon, bool *opened) {
  int fd;
  *opened = false;
  if (fdof(x, &fd)) return fd;
  if (tp(x) == tSYMA && !ip(x)) return 1;
  char b[256], *p;
  bool own;
  int k = ptxt(x, b, sizeof b, &p, &own);
  if (k < 0) return et0(), -1;
  if (!k) return -1;
  fd = colon && tp(x) == tSYMA && p[0] == ':' ? opn(p + 1, flags) : osf(p, flags);
  if (own) free(p);
  *opened = fd >= 0;
  return fd;
}

int o(V x, int flags) {
  bool op;
  return res(x, flags, false, &op);
}

// ---- reading ----

V frS(int fd, UJ lim, bool end) {
  U cap = 1024, n = 0;
  V r = an(cap, tCHR);
  while (n < lim) {
    if (n + 1024ull > cap) {
      if (cap == CMAX) {
        mr(r);
        return ez0();
      }
      UJ c = (UJ)cap * 2 > CMAX ? CMAX : (UJ)cap * 2;
      r = aa((U)c, r);
      cap = (U)c;
    }
    UJ k = lim - n < 1024 ? lim - n : 1024;
    if (k > cap - n) k = cap - n;
    ssize_t g = read(fd, P(r) + n, k);
    if (g < 0 && errno == EINTR) continue;
    if (g < 0) {
      mr(r);
      return eo0();
    }
    n += (U)g;
    if (!g || (!end && (UJ)g < 1024)) break;
  }
  hd(r)->count = n;
  return r;
}

// Positional reads of n bytes from offset o into b, at most 1 GiB a
// call; false with 'io raised at a failure or an early end.
bool frP(int fd, void *b, J o, UJ n) {
  UJ d = 0;
  while (d < n) {
    UJ k = n - d < GIB ? n - d : GIB;
    ssize_t g = pread(fd, (char *)b + d, k, (off_t)(o + (J)d));
    if (g < 0 && errno == EINTR) continue;
    if (g <= 0) return eo0(), false;
    d += (UJ)g;
  }
  return true;
}

// Positional reads of n bytes from offset o into a new char vector.
V frP(int fd, J o, UJ n) {
  V r = an((U)n, tCHR);
  if (!frP(fd, P(r), o, n)) return mr(r), (V)0;
  return r;
}

// n bytes from offset o mapped copy-on-write (mfile); positional reads
// when the file or the offset does not map.
static V frM(int fd, J o, UJ n, const struct stat &st) {
  bool fb;
  if (V d = mfile(fd, o, tCHR, (U)n, n, (UJ)st.st_dev, (UJ)st.st_ino, &fb)) return d;
  if (fb) return frP(fd, o, n);
  return nreg == NREG ? err0("MMAP") : eo0();
}

static V frD(int fd) {
  int f2 = dup(fd);
  DIR *dr = f2 < 0 ? nullptr : fdopendir(f2);
  if (!dr) {
    if (f2 >= 0) close(f2);
    return ei0();
  }
  V r = an(0, tCHR);
  while (dirent *e = readdir(dr)) {
    U n = (U)strlen(e->d_name), c = nx(r);
    r = aa(c + n + 1, r);
    memcpy(P(r) + c, e->d_name, n);
    P(r)[c + n] = '\n';
  }
  closedir(dr);
  return r;
}

// The stream form: skip o bytes (seeking, else reading), then read.
static V frs(int fd, J o, UJ n, bool end) {
  if (o && lseek(fd, (off_t)o, SEEK_CUR) < 0) {
    V s = frS(fd, (UJ)o, true);
    if (!s) return 0;
    mr(s);
  }
  return frS(fd, n, end);
}

static V frF(int fd, J o, UJ n) {
  struct stat st;
  if (fstat(fd, &st)) return frs(fd, o, n, false);
  if (S_ISDIR(st.st_mode)) return o || n != ~0ull ? en0() : frD(fd);
  if (S_ISREG(st.st_mode) && st.st_size) {
    if (o < 0) return eo0();
    if (lseek(fd, 0, SEEK_END) < 0) return frs(fd, o, n, true);
    UJ av = (J)st.st_size > o ? (UJ)(st.st_size - o) : 0;
    if (n > av) n = av;
    if (n > CMAX) return ez0();
    if (!n) return _r(ce[tCHR]);
    return n < 65536 ? frP(fd, o, n) : frM(fd, o, n, st);
  }
  if (S_ISREG(st.st_mode)) {
    if (o < 0) return lseek(fd, 0, SEEK_END), eo0();
    return frs(fd, o, n, true);
  }
  return frs(fd, o, n, S_ISFIFO(st.st_mode));
}

V fr(V x, J o, UJ n) {
  int fd;
  if (fdof(x, &fd)) return frs(fd, o, n, false);
  bool op;
  fd = res(x, O_RDONLY, true, &op);
  if (fd < 0) return 0;
  if (!op) return frs(fd, o, n, false);
  V r = frF(fd, o, n);
  close(fd);
  return r;
}

static J aJ(V a) { return tp(a) == tINTA ? ip(a) : PL(a)[0]; }

// The argument of both monadic forms: a file argument, or (file; offset
// length).
static V rd(V x) {
  J o = 0;
  UJ n = ~0ull;
  V f = x;
  if (tp(x) == tLIST) {
    if (nx(x) != 2) return el(x);
    V l = PA(x)[1];
    int t = tp(l);
    if (t < tRANGE || t > tLONG || t == tBOOL) return et(x);
    if (_n(l) != 2) return el(x);
    V a = ii(l, 0), b = ii(l, 1);
    o = aJ(a), n = (UJ)aJ(b);
    mr(a), mr(b);
    f = PA(x)[0];
  }
  V r = fr(f, o, n);
  mr(x);
  return r;
}

V u1c(V x) { return rd(x); }

V u0c(V x) {
  V s = rd(x);
  return s ? sc('\n', s) : 0;
}

// ---- writing verbs ----

// The descriptor a path names when it is one of the process's own: the
// standard streams by name (/dev/stdin, /dev/stdout, /dev/stderr), a
// descriptor's entry (/dev/fd/N, /proc/self/fd/N, /proc/<this
// process>/fd/N), or the very file a standard stream has open for
// writing.  Such a
// path is written as its descriptor is, so a redirected standard output
// goes on where it stands, instead of its file being replaced under the
// stream and the stream's later output lost.  -1 for any other path.
int sfd(const char *p) {
  static const char *sn[3] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
  for (int i = 0; i < 3; i++)
    if (!strcmp(p, sn[i])) return i;
  char me[40];
  snprintf(me, sizeof me, "/proc/%d/fd/", (int)getpid());
  const char *q = nullptr;
  for (const char *d : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/", (const char *)me})
    if (!strncmp(p, d, strlen(d))) q = p + strlen(d);
  if (q && *q >= '0' && *q <= '9') {
    long k = 0;
    for (; *q >= '0' && *q <= '9' && k < 1 << 20; q++) k = k * 10 + (*q - '0');
    if (!*q && k < 1 << 20 && fcntl((int)k, F_GETFD) >= 0) return (int)k;
  }
  struct stat st, fs;
  if (stat(p, &st)) return -1;
  for (int i = 0; i < 3; i++) {
    int fl = fcntl(i, F_GETFL);
    if (fl >= 0 && (fl & O_ACCMODE) != O_RDONLY && !fstat(i, &fs) && fs.st_dev == st.st_dev && fs.st_ino == st.st_ino)
      return i;
  }
  return -1;
}

// Where a dangling link leads: the path its chain of links ends at, in a
// new string; 0 with errno set when p is no such link (or loops).
static char *dang(const char *p) {
  char *c = strdup(p);
  struct stat ls;
  for (int i = 0; c && i < 40; i++) {
    if (lstat(c, &ls)) return errno == ENOENT && i ? c : (free(c), nullptr);
    if (!S_ISLNK(ls.st_mode)) return free(c), errno = EEXIST, nullptr;
    char t[4096];
    ssize_t k = readlink(c, t, sizeof t - 1);
    if (k < 0) return free(c), nullptr;
    t[k] = 0;
    const char *sl = strrchr(c, '/');
    size_t dn = t[0] == '/' || !sl ? 0 : (size_t)(sl - c) + 1;
    char *d = (char *)malloc(dn + (size_t)k + 1);
    if (d) memcpy(d, c, dn), memcpy(d + dn, t, (size_t)k + 1);
    free(c), c = d;
  }
  if (c) free(c), errno = ELOOP;
  return nullptr;
}

// The one rule by which 1:, 0:, wcol and wcq replace a path whole.  A
// regular file (through any links: the file a link names is replaced and
// the link stays one; a dangling link's file is made where it points) or
// a path naming nothing yet is replaced; only a user who may write the
// file itself replaces it (judged by the effective ids, as an open for
// writing would be).  1 with r filled, -1 when the path is something else
// (a device, FIFO, directory, or one of the process's own streams: it is
// written in place or refused by the caller), 0 with 'io raised.
int rpq(const char *p, Rpl *r) {
  r->rp = nullptr, r->p = p;
  if (sfd(p) >= 0) return -1;
  r->old = !stat(p, &r->st);
  if (r->old ? !S_ISREG(r->st.st_mode) : errno != ENOENT) return -1;
  struct stat ls;
  if (!lstat(p, &ls) && S_ISLNK(ls.st_mode)) {
    if (!(r->rp = r->old ? realpath(p, nullptr) : dang(p))) return eo0(), 0;
    r->p = r->rp;
  }
  if (r->old && faccessat(AT_FDCWD, r->p, W_OK, AT_EACCESS)) return rpf(r), eo0(), 0;
  return 1;
}

void rpf(Rpl *r) {
  int e = errno;
  free(r->rp), r->rp = nullptr;
  errno = e;
}

// The temporary of one replacement beside r->p (tmpo), its name to t: an
// old file's owner and mode, a new file mode m (the umask applied).  -1
// with errno kept when none is made; *ip set where the file is to be
// written in place instead: the replacement could not be the same user's
// file, or no temporary can be made beside an old file (a directory the
// user may not write) or beside any (a name near the longest a path may
// be).
int rpt(const Rpl *r, char *t, int m, bool *ip) {
  *ip = false;
  int fd = tmpo(r->p, t, m);
  if (fd < 0) {
    // an old file also where the directory has no inode left for one
    *ip = errno == ENAMETOOLONG ||
          (r->old && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENOSPC || errno == EDQUOT));
    return -1;
  }
  if (!r->old) return fd;
  struct stat ts;
  bool ok = !fstat(fd, &ts);
  if (ok && (ts.st_uid != r->st.st_uid || ts.st_gid != r->st.st_gid) && fchown(fd, r->st.st_uid, r->st.st_gid))
    ok = false, *ip = true;
  if (ok && fchmod(fd, r->st.st_mode & 07777)) ok = false;
  if (ok) return fd;
  int e = errno;
  close(fd), unlink(t);
  return errno = e, -1;
}

// The n bytes written to fd in place: a regular file's content becomes
// exactly them, its live mappings first moved to memory of their own (s
// may be one of them); a FIFO opened without blocking is written as one
// (fwp); anything else takes them as a stream.
static bool fwd(int fd, const char *s, UJ n) {
  struct stat st;
  bool ok = !fstat(fd, &st);
  if (ok && S_ISREG(st.st_mode)) return mdetach((UJ)st.st_dev, (UJ)st.st_ino), fwm(fd, s, n);
  int fl = fcntl(fd, F_GETFL);
  if (ok && S_ISFIFO(st.st_mode) && fl >= 0 && fl & O_NONBLOCK) return fwp(fd, s, n);
  return fws(fd, s, n);
}

// The path p written in place (a device, a FIFO, a file that cannot be
// replaced): opened for writing only, made when missing.  A FIFO's open does
// not wait for a reader: with none it fails (ENXIO), since its bytes
// would reach nobody.  Other kinds are written blocking, as opened.
static bool fip(const char *p, const char *s, UJ n) {
  int fd;
  while ((fd = open(p, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return eo0(), false;
  struct stat st;
  if (fstat(fd, &st) || !S_ISFIFO(st.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  bool ok = fwd(fd, s, n);
  close(fd);
  return ok;
}

// A path replaced whole (rpq): the bytes go to a temporary of this
// write's own beside it (rpt), synced, then renamed over the path.  A
// failed write removes that temporary and leaves the old file as it was;
// mappings of the old file keep its bytes, since its inode is untouched.
// 1 for success, 0 with the error raised, -1 when p is not such a path,
// -2 when an old file is to be written in place instead: rpt says so, or
// the temporary cannot take its name (a file bind-mounted over the path:
// EBUSY).
int fwrp(const char *p, const char *s, UJ n) {
  Rpl r;
  int k = rpq(p, &r);
  if (k <= 0) return k;
  char *t = (char *)malloc(strlen(r.p) + TMPX);
  bool ip = false, mem = t;
  int fd = t ? rpt(&r, t, 0666, &ip) : -1;
  bool ok = fd >= 0;
  for (UJ o = 0; ok && o < n;) {
    ssize_t w = xwr(fd, s + o, n - o < GIB ? n - o : GIB);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ok = false, errno = w ? errno : ENOSPC;
    else o += (UJ)w;
  }
  if (ok && xfs(fd)) ok = false;
  if (fd >= 0 && close(fd)) ok = false;
  bool rn = ok;
  if (ok && xrn(t, r.p)) ok = false;
  int e = errno;
  if (!ok && fd >= 0) unlink(t);
  if (rn && !ok && r.old && e == EBUSY) ip = true;
  free(t);
  if (!ip && !mem) ez0();
  else if (!ip && !ok) errno = e, eo0();
  rpf(&r);
  return ip ? -2 : ok;
}

// A path replaced whole (fwrp), or written in place where it must be
// (fip); -1 when p is not a path to replace.
int fwr(const char *p, const char *s, UJ n) {
  int k = fwrp(p, s, n);
  return k == -2 ? fip(p, s, n) : k;
}

V v1c(V x, V y) {
  if (tp(y) != tCHR) return et(y);
  int fd0;
  if (!fdof(x, &fd0) && !(tp(x) == tSYMA && !ip(x))) {
    char b[256], *p;
    bool own;
    int k = ptxt(x, b, sizeof b, &p, &own);
    if (!k) return mr(y), (V)0;
    if (k > 0) {
      const char *q = tp(x) == tSYMA && p[0] == ':' ? p + 1 : strchr(p, ':') ? nullptr : p;
      int sd = q ? sfd(q) : -1;
      int w = !q ? -1 : sd >= 0 ? (sd > 2 ? fwd(sd, PC(y), nx(y)) : fws(sd, PC(y), nx(y)))
                                : fwr(q, PC(y), nx(y));
      if (w < 0 && q) w = fip(q, PC(y), nx(y));
      if (own) free(p);
      if (w >= 0) return mr(y), w ? GNULL : (V)0;
    }
  }
  bool op;
  int fd = res(x, O_RDWR | O_CREAT, true, &op);
  if (fd < 0) return mr(y), (V)0;
  bool ok = fd > 2 ? fwd(fd, PC(y), nx(y)) : fws(fd, PC(y), nx(y));
  if (op) close(fd);
  mr(y);
  return ok ? GNULL : 0;
}

V v0c(V x, V y) {
  int t = tp(y);
  if (t == tLIST) {
    if (!(y = jc('\n', y))) return 0;
  } else if (t != tCHR)
    return et(y);
  U n = nx(y);
  y = aa(n + 1, y);
  P(y)[n] = '\n';
  return v1c(x, y);
}

// ---- loading a native function ----

static V dle() {
  const char *m = dlerror();
  if (!m) m = "";
  fws(1, m, strlen(m));
  fws(1, "\n", 1);
  return eo0();
}

V v2c(V x, V y) {
  if (tp(x) != tSYMA || tp(y) != tLIST) return et(y);
  if (nx(y) != 2) return el(y);
  V s = PA(y)[0], a = PA(y)[1];
  if (tp(s) != tSYMA || tp(a) != tINTA) return et(y);
  I k = ip(a);
  if (k < 1 || k > 8) return ed(y);
  char lib[4096], fn[4096];
  const char *l = su(ip(x));
  if (strlen(l) >= sizeof lib) return eo(y);
  strcpy(lib, l);
  const char *f = su(ip(s));
  if (strlen(f) >= sizeof fn) return eo(y);
  strcpy(fn, f);
  mr(y);
  void *h = dlopen(lib, RTLD_LAZY);
  if (!h) return dle();
  void *p = dlsym(h, fn);
  if (!p) return dle();
  return anat(p, (U)k);
}

// ---- running a program ----

V str0(V s) {
  U n = nx(s);
  s = aa(n + 1, s);
  P(s)[n] = 0;
  hd(s)->count = n;
  return s;
}

// Pumps the input into the child and its output back at once, so a child
// that fills its output before reading all its input never blocks both.
// Returns the output, or 0 with the error raised.
static V pump(int in, int out, const char *s, UJ n) {
  U cap = 192, got = 0;
  V r = an(cap, tCHR);
  fcntl(in, F_SETFL, fcntl(in, F_GETFL) | O_NONBLOCK);
  UJ w = 0;
  if (!n) close(in), in = -1;
  bool ok = true;
  // Input is written to the end even after the output has ended, so a
  // child that never read it fails as a failed write.
  while (out >= 0 || in >= 0) {
    pollfd p[2] = {{out, POLLIN, 0}, {in, POLLOUT, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ok = false, eo0();
      break;
    }
    if (in >= 0 && p[1].revents) {
      UJ k = n - w < GIB ? n - w : GIB;
      ssize_t g = wnp(in, s + w, k);
      if (g < 0 && errno != EINTR && errno != EAGAIN) {
        ok = false, eo0();
        break;
      }
      if (g > 0) w += (UJ)g;
      if (w == n) close(in), in = -1;
    }
    if (p[0].revents) {
      if (got == CMAX) {
        // Full at the most a char vector holds: one more byte is 'limit.
        char c;
        ssize_t g = read(out, &c, 1);
        if (g < 0 && errno == EINTR) continue;
        if (g) {
          ok = false, g < 0 ? eo0() : ez0();
          break;
        }
        out = -1;
        continue;
      }
      if (cap - got < cap / 2 && cap < CMAX) {
        if (hd(r)->cls > 23) {
          // A big block grows by remapping its pages, never by a copy: the
          // peak stays near the output itself.
          V y = bgrow(r, hd(r)->cls + 1);
          if (!y) {
            ok = false, ez0();
            break;
          }
          r = y;
          UJ c = (64ull << hd(r)->cls) - 64;
          cap = c > CMAX ? (U)CMAX : (U)c;
          hd(r)->count = cap;
        } else {
          // Past 32 MiB the output moves to a big block of its own at once
          // (its pages are taken only as written), so no ladder of freed
          // middle-class blocks stays resident beside it.
          UJ c = (UJ)cap * 2 + 64 >= 32ull << 20 ? (1ull << 30) - 64 : (UJ)cap * 2 + 64;
          r = aa((U)c, r);
          cap = (U)c;
        }
      }
      ssize_t g = read(out, P(r) + got, cap - got);
      if (g < 0 && errno == EINTR) continue;
      if (g < 0) {
        ok = false, eo0();
        break;
      }
      if (!g) out = -1;
      got += (U)g;
    }
  }
  if (in >= 0) close(in);
  if (!ok) return mr(r), (V)0;
  hd(r)->count = got;
  return r;
}

V frk(V x) {
  if (tp(x) != tLIST || nx(x) != 2) return et(x);
  V a = PA(x)[0], in = PA(x)[1];
  if (tp(a) != tLIST || !nx(a) || tp(in) != tCHR) return ed(x);
  U n = nx(a);
  for (U i = 0; i < n; i++)
    if (tp(PA(a)[i]) != tCHR || memchr(PC(PA(a)[i]), 0, nx(PA(a)[i]))) return ed(x);
  V *c = (V *)malloc(n * sizeof(V));
  char **av = (char **)malloc((n + 1) * sizeof(char *));
  if (!c || !av) return free(c), free(av), ez(x);
  for (U i = 0; i < n; i++) c[i] = str0(_r(PA(a)[i])), av[i] = PC(c[i]);
  av[n] = nullptr;
  int pi[2], po[2];
  V r = 0;
  if (pipe2(pi, O_CLOEXEC)) {
    eo0();
  } else if (pipe2(po, O_CLOEXEC)) {
    close(pi[0]), close(pi[1]), eo0();
  } else {
    static const char *none[] = {nullptr};
    char *const *ev = (char *const *)(zk_env ? zk_env : none);
    pid_t pid = fork();
    if (!pid) {  // only async-signal-safe calls from here
      if (dup2(pi[0], 0) < 0 || dup2(po[1], 1) < 0) _exit(255);
      // A host that ignores the file-size signal (to see 'io instead)
      // would pass that on through exec: the program gets the default.
      signal(SIGXFSZ, SIG_DFL);
      execve(av[0], av, ev);
      _exit(255);  // no exit handler of the host, no stdio flush
    }
    close(pi[0]), close(po[1]);
    if (pid < 0) {
      close(pi[1]), close(po[0]), eo0();
    } else {
      r = pump(pi[1], po[0], PC(in), nx(in));
      close(po[0]);
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  mrn(n, c);
  free(c), free(av);
  mr(x);
  return r;
}

}  // namespace zk
