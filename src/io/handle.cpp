// handle.cpp: handles to other processes and to append-only logs, the
// message transport, the event loop that serves a port and a timer while
// a reader waits for input, and the message log replay.
//
// Names: qho/qhc = open/close a handle (builtins), qlog = create a log,
// hdel = delete a file, qcon = connect and shake hands, qsnd/qrcv = send/
// receive one message, qdrop = close a handle as broken, qsnde = error
// reply frame, qerrp = print an asynchronous error, qhap = apply a handle,
// qpoll = one step of the loop, qrpl = replay a log; sall/rall = all
// bytes to/from a socket, lapp = append to a log, lcut = cut its torn
// tail first, lend/lset = where this process last saw a log end whole,
// rwin/rnext = the replay's window and the next value in it, qacc =
// accept clients, qhs = read a pending handshake, qsrv = serve one
// message; Rb = a connection's read-ahead buffer and reply queue, rfill =
// read into it (blocking), qtake = assemble a message in it (never
// blocking), bstart/bmore/bread = a large message's own vector begun,
// grown, read into, qout = queue a reply, qflush = send what the socket
// takes, qrbf = drop it; qclk = the loop's clock, Away = a scope the loop
// does not watch.
//
// Invariants and traps:
// - Every socket byte goes out with MSG_NOSIGNAL: a peer that has gone
//   fails the write instead of raising the broken-pipe signal, and the
//   host's disposition of that signal is never touched.
// - The loop never waits on one peer.  A handshake or a message is
//   assembled across steps from what has arrived (qhs, qtake) and handled
//   when whole; a peer whose handshake is not whole qbnd ms after it
//   connected, or whose message is not whole qbnd ms after its first byte,
//   is dropped.  Replies go out as the socket takes them, from the
//   connection's queue, in order; a peer that takes nothing for qbnd ms,
//   or asks for more while QMAX bytes wait for it, is dropped.
// - Those deadlines run on the loop's clock (qclk), which stops while the
//   loop does not watch its peers: while a statement runs, whether a
//   handler the loop called or the reader's own between steps.  A peer
//   that was mid-transfer when a long statement began is judged on what
//   it does once the loop watches again, never on poll results from
//   before the statement.
// - What a header declares is never taken at once: a message's vector
//   grows (doubling) with the bytes that arrive, so a peer that declares
//   4 GiB and sends nothing holds a small buffer; a peer whose bytes
//   outgrow what its mapping can be remapped to is dropped.
// - Outside the loop (a synchronous call of a handle, qrcv) a peer may be
//   slow to start a reply but not to finish one: inside a message, qbnd ms
//   without a byte fail it.  Waiting for a reply's first byte is not
//   bounded.
// - A registered connection is read through its own buffer: one recv takes
//   whatever has arrived, which may run past the current message, and the
//   rest waits there for the next one.  So every read of a registered
//   connection goes through qrcv, a buffer is tied to the registration
//   count it was filled under, and the loop counts a connection with a
//   whole message buffered as ready.  A message larger than the buffer is
//   assembled in its own char vector (big), which qrcv also continues.
// - A handler run by the loop may close any handle and open another under
//   its number; the loop serves (and answers) a descriptor only while its
//   kind and registration count are those it polled.
// - Other processes may append to the same log: an append and the
//   take-back of a failed one hold the log's flock, as does a log's reset
//   (qlog) and a whole-file write through a log's handle (1:, 0:), and
//   the cut of a torn tail (a killed append's) before an append.  A reset
//   and a whole write replace the log's file at its path (holding the old
//   file's lock), so a log's file only ever grows or has a torn tail cut;
//   a log handle follows its path to the new file (lfol).  The replay
//   reads the log's size, and each window of it, under the shared lock,
//   so it never takes an append in progress for a torn tail, and finds a
//   replaced log ('reset) before it reads anything of another file.
//   Where the file system refuses the lock, each of these fails 'io with
//   the log as it was (lck): unlocked, two appenders cut each other's
//   acknowledged values.
// - In shared mode (parallel-each workers) one recursive lock is held over
//   handle application and the handle builtins, so two workers' messages
//   on one connection never interleave and their replies never cross.  It
//   is recursive because a handler run during a synchronous wait may apply
//   handles again.
// - The settings qls, qlp, qtp and qtn are written by the port and timer
//   commands (\p through qlisten, \t); the loop only reads qls and qtp
//   and advances qtn.
// - The listener binds the loopback address unless the user names one
//   (anyone who reaches it runs code here).  It is close-on-exec, so a
//   child started by `x` never keeps the port after \p 0, and
//   non-blocking, so a client that resets before accept cannot block the
//   loop in accept.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <mutex>
#include <new>

#include "core/alloc.h"
#include "core/err.h"
#include "eval/eval.h"
#include "io/io.h"
#include "list/list.h"

namespace zk {

I qls = -1, qlp;
J qtp, qtn;
J qbnd = 10000;
J qlfull;
UJ qrwin = 4u << 20;

namespace {

std::recursive_mutex g_hmx;

// The handle lock is held across a peer's reply, so a fork does not wait
// for it (that could be for ever); a fork child, whose one thread is the
// forking one, makes it anew, so its own calls never wait on a thread it
// does not have.
void hmx_fresh() { new (&g_hmx) std::recursive_mutex; }
[[maybe_unused]] const int hmx_forkreg = pthread_atfork(nullptr, nullptr, hmx_fresh);

// The handle lock, taken only by threads in shared mode.
struct Hlk {
  bool on;
  Hlk() : on(shared_mode()) {
    if (on) g_hmx.lock();
  }
  ~Hlk() {
    if (on) g_hmx.unlock();
  }
};


V kpg, kps, kpo, kpc, kts, kw;  // the cached handler lambdas

// ---- socket bytes ----

inline constexpr UJ GIB = 1ull << 30;

bool sall(I fd, const void *s, UJ n) {
  const G *p = (const G *)s;
  while (n) {
    ssize_t r = send(fd, p, n < GIB ? n : GIB, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r, n -= (UJ)r;
  }
  return true;
}

// After a recv inside a unit that gave nothing (r <= 0): whether to try
// again, having waited up to qbnd ms for a byte when none was there.
bool rmore(I fd, ssize_t r) {
  if (!r) return false;
  if (errno == EINTR) return true;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  pollfd p{fd, POLLIN, 0};
  int k = poll(&p, 1, qbnd > INT_MAX ? INT_MAX : (int)qbnd);
  return k > 0 || (k < 0 && errno == EINTR);
}

// n bytes into b.  Until the first byte (unless `in`, already inside a
// unit) the read blocks; after it, a silence of qbnd ms is a failure.
bool rall(I fd, G *b, UJ n, bool in) {
  while (n) {
    ssize_t r = recv(fd, b, n < GIB ? n : GIB, in ? MSG_DONTWAIT : 0);
    if (r > 0) {
      b += r, n -= (UJ)r, in = true;
      continue;
    }
    if (!rmore(fd, r)) return false;
  }
  return true;
}

// ---- read-ahead ----

// Bytes [i, n) of p are unread; cap is p's size.  gen is the registration
// count the bytes came under: any other count means they belong to a
// connection that has gone.  big: a message larger than p being
// assembled, want bytes long, got of them there (big's count is its room
// so far, grown as they come); dl: when the unit being assembled must be
// whole.  The reply queue: oq[0..on) messages, the first sent up to oo,
// ob bytes left in all; ot: when the socket must have taken more; dead: a
// send failed or the queue overflowed, to be dropped by the loop.  dl and
// ot are on the loop's clock.
struct Rb {
  G *p;
  U cap, i, n, gen;
  V big;
  U got, want;
  J dl;
  V *oq;
  U on, ocap;
  UJ oo, ob;
  J ot;
  bool dead, fin;  // fin: the peer's side has ended; dropped once the queue is out
};
Rb rbs[4096];
inline constexpr U RBCAP = 1u << 16;  // messages larger than this are assembled apart
inline constexpr UJ QMAX = 64ull << 20;  // most reply bytes a peer may leave waiting

// The loop's clock in ms: monotonic, stopped while the loop does not
// watch its peers (away: since qaway; qoff: all the time it did not).
// Away marks a scope the loop does not watch (a statement); qpoll watches
// while it runs.  Both nest: a step run from inside a handler watches,
// and the handler's rest does not.
J qoff, qaway;
bool away;
J mono() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (J)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}
}  // namespace

J qclk() { return (away ? qaway : mono()) - qoff; }

namespace {
void qwatch() {
  if (away) qoff += mono() - qaway, away = false;
}
void qleave() {
  if (!away) qaway = mono(), away = true;
}
struct Away {
  bool was = !away;  // watching when the scope began
  Away() { qleave(); }
  ~Away() {
    if (was) qwatch();
  }
};

// Handshakes being read: deadline, bytes so far.  A connection here is not
// yet registered.
struct Hs {
  J dl;
  U n;
};
Hs hss[4096];

// The buffer of a registered connection, allocated on first use; 0 for a
// descriptor that is not registered (nor 1..4095), read without one.
Rb *rbuf(I fd) {
  if ((U)fd >= 4096 || !qhk[fd]) return nullptr;
  Rb &b = rbs[fd];
  if (b.gen != qhg[fd]) qrbf(fd), b.gen = qhg[fd];
  if (!b.p) {
    b.p = (G *)malloc(RBCAP);
    if (!b.p) return nullptr;
    b.cap = RBCAP;
  }
  return &b;
}

// At least want (<= cap) unread bytes in b, each recv taking as much as
// fits.  The wait for the first byte blocks unless a unit is already
// begun (`in`, or bytes of it buffered); after that qbnd ms of silence
// fail, as in rall.
bool rfill(I fd, Rb &b, U want) {
  if (b.n - b.i >= want) return true;
  if (b.cap - b.i < want) {
    memmove(b.p, b.p + b.i, b.n - b.i);
    b.n -= b.i, b.i = 0;
  }
  bool in = b.n > b.i;
  while (b.n - b.i < want) {
    ssize_t r = recv(fd, b.p + b.n, b.cap - b.n, in ? MSG_DONTWAIT : 0);
    if (r > 0) {
      b.n += (U)r, in = true;
      continue;
    }
    if (!rmore(fd, r)) return false;
  }
  return true;
}

// ---- a message larger than the buffer ----

// Its vector holds its first k bytes (at h) and room for more; the rest
// of its n bytes come into it as they arrive.
inline constexpr int BK0 = 11;   // the class it starts at (128 KiB, above RBCAP)
inline constexpr int BKMID = 19;  // the largest heap class it grows through (32 MiB)
void bstart(Rb &b, const G *h, U k, U n) {
  b.want = n;
  b.big = an0(n < kbytes(BK0) ? n : (U)kbytes(BK0), tCHR);
  memcpy(P(b.big), h, k);
  b.got = k;
}

// Room for more of b's message, whose vector is full: one class larger,
// or the whole message when that is less.  Past BKMID it moves to a
// region of its own with room for twice the bytes come so far or the
// whole message, which then doubles by remapping its pages, without a
// copy: the address space a message takes stays within twice what has
// arrived, however many peers are midway, and no ladder of large freed
// blocks stays behind.  False when the region cannot be had or grow (b
// unchanged): the caller drops the peer.
bool bmore(Rb &b) {
  V x = b.big;
  int k = hd(x)->cls;
  if (k && k < BKMID) {
    UJ m = kbytes(k + 1) < b.want ? kbytes(k + 1) : b.want;
    b.big = aa((U)m, x);
    return true;
  }
  UJ m = 2 * (UJ)b.got < b.want ? 2 * (UJ)b.got : b.want;
  V y = k ? amap(m, tCHR, b.got) : mgrow(x, m);
  if (!y) return false;
  if (k) memcpy(P(y), P(x), b.got), mr(x);
  hd(y)->count = (U)m;
  b.big = y;
  return true;
}

// Reads what has come of b's message, growing its vector as bytes
// arrive.  1 when it is whole; 0 when, not waiting, nothing more is
// there; -1, its vector released, when the connection ended or failed,
// the vector could not grow or, waiting, qbnd ms passed without a byte.
int bread(I fd, Rb &b, bool wait) {
  while (b.got < b.want) {
    if (b.got == nx(b.big) && !bmore(b)) break;
    UJ k = nx(b.big) - b.got;
    ssize_t r = recv(fd, P(b.big) + b.got, k < GIB ? k : GIB, MSG_DONTWAIT);
    if (r > 0) {
      b.got += (U)r;
      continue;
    }
    if (wait ? rmore(fd, r) : r < 0 && errno == EINTR) continue;
    if (!wait && r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    break;
  }
  if (b.got == b.want) return 1;
  mr(b.big);
  b.big = 0;
  return -1;
}

// b's whole message decoded, *ty its type; *nomem as for qdes.
V bdone(Rb &b, int *ty, bool *nomem = nullptr) {
  V m = b.big;
  b.big = 0;
  *ty = P(m)[1];
  return qdes(m, nomem);
}

// Whether registered connection fd has a whole message (or a bad header)
// in its buffer, to be served without waiting for the socket.
bool rbheld(I fd) {
  const Rb &b = rbs[fd];
  if (b.gen != qhg[fd] || b.big || b.n - b.i < 8) return false;
  const G *h = b.p + b.i;
  U n;
  memcpy(&n, h + 4, 4);
  return h[0] != 1 || n < 9 || (n <= b.cap && b.n - b.i >= n);
}

// Whether fd's buffer holds part of a unit not yet whole.
bool rbpart(const Rb &b) { return b.big || b.n > b.i; }

// One non-blocking step of assembling fd's next message: 1 with *v (0,
// error pending, when it does not decode; *nomem set when its expansion
// could not get memory) and *ty once one is whole, 0 while it is not, -1
// when the connection ended inside one or sent a bad header.  What came
// whole before an end is still delivered first.
int qtake(I fd, Rb &b, V *v, int *ty, bool *nomem) {
  bool end = false;
  if (!b.big) {
    if (b.n == b.cap && b.i) {
      memmove(b.p, b.p + b.i, b.n - b.i);
      b.n -= b.i, b.i = 0;
    }
    if (!rbheld(fd) && b.n < b.cap) {
      ssize_t r = recv(fd, b.p + b.n, b.cap - b.n, MSG_DONTWAIT);
      if (r > 0) {
        if (b.n == b.i) b.dl = qclk() + qbnd;
        b.n += (U)r;
      } else if (!r || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        end = true;
    }
    if (b.n - b.i >= 8) {
      const G *h = b.p + b.i;
      U n;
      memcpy(&n, h + 4, 4);
      if (h[0] != 1 || n < 9) return b.i = b.n = 0, -1;
      if (n <= b.cap) {
        if (b.n - b.i >= n) {
          *ty = h[1];
          *v = qdesb(h, n, nomem);
          b.i += n;
          if (b.i == b.n) b.i = b.n = 0;
          else b.dl = qclk() + qbnd;  // the next one has begun
          return 1;
        }
        if (b.cap - b.i < n) {
          memmove(b.p, b.p + b.i, b.n - b.i);
          b.n -= b.i, b.i = 0;
        }
      } else {
        bstart(b, h, b.n - b.i, n);
        b.i = b.n = 0;
      }
    }
  }
  if (b.big && !end) {
    int s = bread(fd, b, false);
    if (s > 0) return *v = bdone(b, ty, nomem), 1;
    end = s < 0;
  }
  return end ? -1 : 0;
}

// Sends what the socket takes of fd's queue; a failed send marks it dead.
void qflush(I fd, Rb &b) {
  while (b.on) {
    V m = b.oq[0];
    UJ k = nx(m) - b.oo;
    ssize_t r = send(fd, P(m) + b.oo, k < GIB ? k : GIB, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) b.dead = true;
      return;
    }
    b.oo += (UJ)r, b.ob -= (UJ)r;
    b.ot = qclk() + qbnd;
    if (b.oo == nx(m)) {
      mr(m);
      memmove(b.oq, b.oq + 1, (--b.on) * sizeof(V));
      b.oo = 0;
    }
  }
}

// Message m (consumed) to go out on fd after what is queued there.  A
// descriptor the loop does not hold is written at once.
void qout(I fd, V m) {
  Rb *b = rbuf(fd);
  if (!b) {
    sall(fd, P(m), nx(m));
    mr(m);
    return;
  }
  if (b->dead || b->ob > QMAX) {
    b->dead = true;
    mr(m);
    return;
  }
  if (b->on == b->ocap) {
    U c = b->ocap ? 2 * b->ocap : 4;
    V *q = (V *)realloc(b->oq, c * sizeof(V));
    if (!q) {
      b->dead = true;
      mr(m);
      return;
    }
    b->oq = q, b->ocap = c;
  }
  if (!b->on) b->ot = qclk() + qbnd;
  b->oq[b->on++] = m;
  b->ob += nx(m);
  qflush(fd, *b);
}

void nodelay(I fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// ---- handlers ----

// A handler of the modules applied to x; its result released.  False
// with the error pending when it failed.
bool hcall(V *slot, const char *text, V x, bool quiet) {
  Away a;
  I q = tl.zkdiagq;
  if (quiet) tl.zkdiagq = 1;
  V r = k1(slot, text, x);
  tl.zkdiagq = q;
  if (r) mr(r);
  return r != 0;
}

void setw(I h) {
  if (!hcall(&kw, "{z.w::x}", ai(h), false)) eclr();
}

// ---- message logs ----

// Where each log this process wrote or replayed last ended on a whole
// value, by file (a few logs; the oldest entry gives way).  Only a hint:
// an append walks from it to the file's end, and never cuts a log on a
// walk that did not start at the log's first value.
// With the end, the file's change time then: a file of that size whose
// change time moved was written since (another process reset the log and
// wrote it back to that size, a kill tearing its last value), and must be
// walked.
struct Lend {
  UJ dev, ino, end;
  J ct;
};
Lend g_lend[8];
U g_lnx;
std::mutex g_lmx;

J ctns(const struct stat &st) { return (J)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec; }

// The end this process saw; *same: the file unchanged since.
UJ lend(const struct stat &st, bool *same) {
  std::lock_guard<std::mutex> g(g_lmx);
  *same = false;
  for (auto &e : g_lend)
    if (e.end && e.dev == (UJ)st.st_dev && e.ino == (UJ)st.st_ino) return *same = e.ct == ctns(st), e.end;
  return 0;
}
// st: the file as it is now (its change time), end: where it ends whole.
void lset(const struct stat &st, UJ end) {
  std::lock_guard<std::mutex> g(g_lmx);
  Lend *f = nullptr;
  for (auto &e : g_lend)
    if (e.end && e.dev == (UJ)st.st_dev && e.ino == (UJ)st.st_ino) f = &e;
  if (!f) f = &g_lend[g_lnx++ % 8];
  *f = {(UJ)st.st_dev, (UJ)st.st_ino, end, ctns(st)};
}

// The replays running in this process, by file.  A log this process
// rewrites (its reset, a whole write through 1:) marks those of its file
// before the first byte changes, and a replay's read fails 'reset once
// it finds itself marked: written in place, the log's new size (as long
// as the old, or longer) cannot show that the bytes are another log's.
// A replay looks after each read, so a read that overlapped the rewrite
// (a replay on another thread) is refused too.
struct Rpy {
  UJ dev, ino;
  std::atomic<bool> gone{false};
  Rpy *nx = nullptr;
};
Rpy *g_rpy;  // under g_lmx

void rpyon(Rpy &r) {
  std::lock_guard<std::mutex> g(g_lmx);
  r.nx = g_rpy, g_rpy = &r;
}
void rpyoff(Rpy &r) {
  std::lock_guard<std::mutex> g(g_lmx);
  for (Rpy **q = &g_rpy; *q; q = &(*q)->nx)
    if (*q == &r) {
      *q = r.nx;
      break;
    }
}

// 1 when the file's first n bytes start with the log header, 0 when not,
// 2 when the handle cannot read them, -1 with 'io raised when a read
// fails.
int loghdr(int fd, UJ n) {
  G h[2];
  ssize_t r;
  while ((r = pread(fd, h, 2, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0 && errno == EBADF) return 2;  // a handle its user may not read (below)
  if (n < 8) return 0;
  if (r != 2) return eo0(), -1;
  return h[0] == 0xff && h[1] == 1;
}

// Under the log's lock, before an append: the log (a regular file of
// st.st_size bytes) is cut back to its last whole value, so an append
// never lands after a torn one (a killed appender's, or the rest of a
// write whose take-back failed), where the replay would stop at the torn
// value and never reach it, or read across it values nobody logged.  The
// walk starts where this process last saw the log end whole; it cuts only
// after a walk from the first value agrees, since a hint another process
// made stale (a reset) may fall inside a value.  A file that is no log (no
// header, empty or a part of one: a log whose making was killed, or one
// written over by 1: and killed) takes no append ('badtail): the replay
// refuses it whole, so an append to it would be acknowledged and never
// replayed.  Bytes that are no value refuse the append too: the replay
// stops there.  0: the handle cannot read the file, so the append goes
// on blindly.
int lcut(int fd, struct stat &st) {
  bool same;
  UJ n = (UJ)st.st_size, e = lend(st, &same), at;
  if (e >= 8 && e == n && same) return 1;  // as this process left it: nothing to walk, no read
  int h = loghdr(fd, n);
  if (h < 0) return h;
  if (h == 2) return 0;
  if (!h) return err0("badtail"), -1;
  // From the hint only where the file grew past it (other appenders); at
  // the same size but changed it was written over, and walks whole.
  int r = e > 8 && e < n ? qwalk(fd, e, n, &at) : -1;
  if (r) r = qwalk(fd, 8, n, &at);
  if (r == QIO) return eo0(), -1;
  if (r == QBAD) return err0("badtail"), -1;
  if (r == QSHORT) {
    mdetach((UJ)st.st_dev, (UJ)st.st_ino);  // no mapping of ours reads past the new end
    if (xft(fd, (off_t)at)) return eo0(), -1;
    st.st_size = (off_t)at;
  }
  return 1;
}

// A log handle's file opened at p: a regular file (or a new one) readable
// too, so an append can find a torn tail and cut it (lcut); write-only
// where its user may not read it, and anything else (a FIFO, whose
// opening for writing waits for a reader, a device) write-only as ever.
int lopn(const char *p) {
  struct stat st;
  bool rf = stat(p, &st) || S_ISREG(st.st_mode);
  int fd = -1;
  for (int m : {rf ? O_RDWR : O_WRONLY, O_WRONLY}) {
    while ((fd = open(p, m | O_CREAT | O_APPEND | O_CLOEXEC, 0666)) < 0 && errno == EINTR) {
    }
    if (fd >= 0 || errno != EACCES) break;
  }
  return fd;
}

}  // namespace

void lrw(UJ dev, UJ ino) {
  std::lock_guard<std::mutex> g(g_lmx);
  for (Rpy *r = g_rpy; r; r = r->nx)
    if (r->dev == dev && r->ino == ino) r->gone = true;
}

bool lfol(I fd, bool lk) {
  const char *p = (U)fd < 4096 && qhk[fd] == 3 ? qhp[fd] : nullptr;
  for (int t = 0; p && t < 16; t++) {
    struct stat a, b;
    if (fstat(fd, &a)) return eo0(), false;
    // gone (deleted, or a directory on the way not searchable), no
    // regular file, or still this one: the handle stays as it is
    if (stat(p, &b) || !S_ISREG(b.st_mode) || (a.st_dev == b.st_dev && a.st_ino == b.st_ino)) return true;
    int n = lopn(p);
    if (n < 0) return eo0(), false;
    int r;
    while ((r = dup3(n, fd, O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    close(n);
    if (r < 0) return eo0(), false;
    if (lk && !lck(fd, LOCK_EX)) return false;
  }
  return true;
}

namespace {

// The items of x, each encoded as it follows a message header, in one
// buffer, then one write: a value that cannot be encoded logs nothing.
V lapp(I fd, V x) {
  int t = tp(x);
  if (t < tLIST || t >= tTABLE) return et(x);
  J n = _n(x);
  Qw w;
  qw0(w, 256);
  for (J i = 0; i < n && !w.st; i++) {
    V v = ii(x, i);
    qenc(w, v, 0);
    mr(v);
  }
  mr(x);
  V b = qwend(w);
  if (!b) return 0;
  // A write cut short (a full disk, the file-size limit) is taken back,
  // so a log never ends inside a value and replays whole.  Other
  // processes may append to the same log: the lock keeps their appends
  // out from the size read to the take-back, and only this append's own
  // bytes are taken back (the file must be exactly that size plus them,
  // so a writer that ignores the lock loses nothing and the file never
  // grows).  A kill leaves no take-back: the next append cuts (lcut).
  if (!lck(fd, LOCK_EX)) return mr(b), (V)0;
  struct stat st;
  bool rf = !fstat(fd, &st) && S_ISREG(st.st_mode);
  // The append goes to the log the path names now: the log may have been
  // replaced there (a reset, a whole write) or rolled away by a rename or
  // a link moved, leaving this handle's own file untouched, so the path
  // is looked at every time (a stat: small beside the write).
  if (rf && qhp[fd] && (!lfol(fd) || fstat(fd, &st))) {
    flk(fd, LOCK_UN);
    return mr(b), (V)0;
  }
  rf = rf && S_ISREG(st.st_mode);
  int lg = rf ? lcut(fd, st) : 0;
  if (lg < 0) {
    flk(fd, LOCK_UN);
    return mr(b), (V)0;
  }
  UJ d;
  bool ok = fws(fd, PC(b), w.n, &d);
  struct stat now;
  if (!ok && rf && d && !fstat(fd, &now) && (UJ)now.st_size == (UJ)st.st_size + d && ftruncate(fd, st.st_size)) {
    // the write's own error is the one reported
  }
  if (lg && !fstat(fd, &now)) lset(now, (UJ)st.st_size + (ok ? w.n : 0));
  flk(fd, LOCK_UN);
  mr(b);
  return ok ? GNULL : 0;
}

// A path argument of the builtins, NUL-terminated, one leading colon
// dropped; s is 0 with the error raised when x is not usable text.
struct Pth {
  char b[256], *p = nullptr;
  bool own = false;
  const char *s = nullptr;
  explicit Pth(V x) {
    int k = ptxt(x, b, sizeof b, &p, &own);
    if (k < 0) et0();
    if (k > 0) s = *p == ':' ? p + 1 : p;
  }
  ~Pth() {
    if (own) free(p);
  }
};

// ---- the loop's pieces ----

// The big blocks a served message, a failed read or a timer call released
// are unmapped at once: the loop runs between statements, and a serving
// process would otherwise keep every one it ever freed.  Never in shared
// mode, where another thread may still read them.
void qmc() {
  if (!shared_mode()) mc();
}

// How long (ms) the listener rests after accept ran out of descriptors,
// unless a handle closes first.
inline constexpr J QLREST = 100;

// Clients waiting on the listener, at most 64 a step: each starts its
// handshake, read by qhs as its bytes come.
void qacc() {
  for (int k = 0; k < 64; k++) {
    // The listener may block: after the first, only clients already there.
    pollfd p{qls, POLLIN, 0};
    if (k && poll(&p, 1, 0) <= 0) return;
    int c;
    while ((c = accept4(qls, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) < 0 && errno == EINTR) {
    }
    if (c < 0) {
      // Out of descriptors (or kernel memory): the client stays queued
      // and the listener stays readable; rest it a while.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) qlfull = mono() + QLREST;
      return;
    }
    // Blocking again: the loop's own reads and sends never wait, and a
    // handler's synchronous call on the connection waits as a client does.
    fcntl(c, F_SETFL, fcntl(c, F_GETFL) & ~O_NONBLOCK);
    if (c > 4095) {
      close(c);
      continue;
    }
    hss[c] = {qclk() + qbnd, 0};
  }
}

// A client whose handshake failed goes: its descriptor frees, so the
// listener may accept again.
void hsend(I c) {
  hss[c] = {};
  hcl(c);
}

// The bytes of c's handshake that have come, up to its NUL (no further:
// what follows is the first message); when whole, the answer, the
// registration and "{z.po x}".
void qhs(I c) {
  Hs &h = hss[c];
  for (;;) {
    G b;
    ssize_t r = recv(c, &b, 1, MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (r <= 0) {
      hsend(c);
      return;
    }
    if (!b || ++h.n > 1024) break;
  }
  h = {};
  G b = 3;
  if (send(c, &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL) != 1) {
    hsend(c);
    return;
  }
  nodelay(c);
  hreg(c, 2);
  if (!hcall(&kpo, "{z.po x}", ai(c), false)) eclr();
}

// The text of the pending error as a reply: without its apostrophe, cut
// before the first line feed; dflt when that leaves nothing.
void qrep(I fd, const char *dflt) {
  const char *e = tl.err_text, *z = e + elen();
  if (e < z && *e == '\'') e++;
  const char *nl = (const char *)memchr(e, '\n', (size_t)(z - e));
  if (nl) z = nl;
  if (e == z) e = dflt, z = dflt + strlen(dflt);
  qsnde(fd, e, (UJ)(z - e));
  eclr();
}

// Connection fd is done: dropped once the replies still queued are out
// (a peer may end its side and read on), at once when none are.
void qend(I fd, Rb &b) {
  if (b.on) b.fin = true, b.i = b.n = 0;
  else qdrop(fd);
}

// The next message on connection fd, polled as kind k, registration g,
// when it is whole.
void qsrv(I fd, G k, U g) {
  Rb *b = rbuf(fd);
  if (!b) {
    qdrop(fd);
    return;
  }
  int ty = 255;
  V v = 0;
  bool nomem = false;
  int st = qtake(fd, *b, &v, &ty, &nomem);
  if (!st) return;
  if (st < 0) {
    eclr();
    qend(fd, *b);
    return;
  }
  if (!v) {
    if (ty == 1) qrep(fd, "type");
    eclr();
    // A compressed message whose expansion cannot be had: the peer goes,
    // as one whose large message cannot get its mapping, after the
    // reply ('limit) to a request.
    if (nomem) qend(fd, *b);
    return;
  }
  setw(fd);
  if (ty == 1) {
    I q = tl.zkdiagq;
    tl.zkdiagq = 1;
    V r;
    {
      Away a;
      r = k1(&kpg, "{z.pg x}", v);
    }
    tl.zkdiagq = q;
    // The handler may have closed this handle and another taken its
    // number: the reply goes only to the connection that asked.
    bool same = qhk[fd] == k && qhg[fd] == g;
    if (!r) {
      if (same) qrep(fd, "error");
      eclr();
    } else {
      V m = qser(r, 2);
      mr(r);
      if (m) {
        if (same) qout(fd, m);
        else mr(m);
      } else {
        eclr();
        if (same) qsnde(fd, "type", 4);
      }
    }
  } else if (ty == 0) {
    if (!hcall(&kps, "{z.ps x}", v, true)) qerrp();
  } else
    mr(v);
  setw(0);
}

void qtick() {
  J now = qnow();
  if (now < qtn) return;
  qtn = now + qtp;
  V a = an(1, tTSTAMPA);
  PL(a)[0] = now * 1000000 - 946684800000000000LL;
  if (!hcall(&kts, "{z.ts x}", a, true)) qerrp();
  qmc();
}

// The poll set of one step, with the kind and registration count of each
// connection as polled.  The loop runs on the thread that reads input.
pollfd ps[4098];
G pkd[4098];
U pgn[4098];

}  // namespace

J qnow() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (J)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

void qerrp() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm t;
  time_t s = tv.tv_sec;
  localtime_r(&s, &t);
  char b[64];
  int n = snprintf(b, sizeof b, "'%04d.%02d.%02dT%02d:%02d:%02d.%03d ", t.tm_year + 1900,
                   t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, (int)(tv.tv_usec / 1000));
  if (write(1, b, (size_t)n) == n) {
    const char *e = tl.err_text, *z = e + elen();
    if (e < z && *e == '\'') e++;
    const char *nl = (const char *)memchr(e, '\n', (size_t)(z - e));
    if (nl) z = nl;
    ssize_t r = write(1, e, (size_t)(z - e));
    r = write(1, "\n", 1);
    (void)r;
  }
  eclr();
}

// ---- transport ----

I qcon(const char *host, const char *port, const char *cred) {
  addrinfo hi{}, *ai0 = nullptr;
  hi.ai_family = AF_INET;
  hi.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(*host ? host : "127.0.0.1", port, &hi, &ai0) || !ai0) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int r = -1;
  if (fd >= 0) {
    r = connect(fd, ai0->ai_addr, ai0->ai_addrlen);
    // An interrupted connect goes on by itself: wait for its outcome.
    if (r < 0 && errno == EINTR) {
      pollfd p{fd, POLLOUT, 0};
      int e = 0;
      socklen_t l = sizeof e;
      while (poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      r = getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &l) || e ? -1 : 0;
    }
  }
  freeaddrinfo(ai0);
  if (r < 0 || fd > 4095) {
    if (fd >= 0) close(fd);
    return -1;
  }
  nodelay(fd);
  G b[502];
  size_t n = strnlen(cred, 500);
  memcpy(b, cred, n);
  b[n] = 3, b[n + 1] = 0;
  if (!sall(fd, b, n + 2) || !rall(fd, b, 1, false)) {
    close(fd);
    return -1;
  }
  hreg(fd, 1);
  return fd;
}

I qsnd(I fd, V x, int type) {
  V m = qser(x, type);
  if (!m) return -1;
  Rb *b = (U)fd < 4096 && qhk[fd] == 2 ? rbuf(fd) : nullptr;
  // Behind replies still queued for a client: an asynchronous message
  // joins the queue, so order holds and nothing waits; a synchronous call
  // waits for the queue to go out first, as a client waits for its reply.
  if (b && type == 0) {
    qout(fd, m);
    return !b->dead;
  }
  if (b && b->on) {
    V *q = b->oq;
    bool ok = true;
    for (U i = 0; i < b->on && ok; i++) ok = sall(fd, P(q[i]) + (i ? 0 : b->oo), nx(q[i]) - (i ? 0 : b->oo));
    for (U i = 0; i < b->on; i++) mr(q[i]);
    b->on = 0, b->oo = b->ob = 0;
    if (!ok) return mr(m), 0;
  }
  bool ok = sall(fd, P(m), nx(m));
  mr(m);
  return ok;
}

V qrcv(I fd, int *type) {
  *type = 255;
  // An unregistered descriptor is read exactly: header, then body.
  G h8[8];
  Rb one{}, *b = rbuf(fd);
  one.p = h8, one.cap = 8;
  if (!b) b = &one;
  if (b->big)  // a message the loop began: its rest, then it
    return bread(fd, *b, true) > 0 ? bdone(*b, type) : (V)0;
  if (!rfill(fd, *b, 8)) return b->i = b->n = 0, (V)0;
  const G *h = b->p + b->i;
  I n;
  memcpy(&n, h + 4, 4);
  if (h[0] != 1 || n < 9) {
    // The connection is dropped: what is buffered is of no use.
    b->i = b->n = 0;
    return ed0();
  }
  int ty = h[1];
  if ((U)n <= b->cap) {
    if (!rfill(fd, *b, (U)n)) return b->i = b->n = 0, (V)0;
    *type = ty;
    const G *m = b->p + b->i;
    b->i += (U)n;
    if (b->i == b->n) b->i = b->n = 0;
    return qdesb(m, (U)n);
  }
  // Too large for the buffer: what is there goes first, the rest is read
  // straight into the message.
  bstart(*b, h, b->n - b->i, (U)n);
  b->i = b->n = 0;
  return bread(fd, *b, true) > 0 ? bdone(*b, type) : (V)0;
}

void qdrop(I h) {
  if ((U)h - 1 >= 4095 || !qhk[h]) return;
  G k = qhk[h];
  hcl(h);
  if (k == 2 && !hcall(&kpc, "{z.pc x}", ai(h), false)) eclr();
}

void qsnde(I fd, const char *s, UJ n) {
  U t = (U)(10 + n);
  G h[9] = {1, 2, 0, 0, 0, 0, 0, 0, 0x80};
  memcpy(h + 4, &t, 4);
  V m = an(t, tCHR);
  memcpy(P(m), h, 9);
  memcpy(P(m) + 9, s, n);
  P(m)[9 + n] = 0;
  qout(fd, m);
}

void qrbf(I fd) {
  if ((U)fd >= 4096) return;
  Rb &b = rbs[fd];
  free(b.p);
  if (b.big) mr(b.big);
  for (U i = 0; i < b.on; i++) mr(b.oq[i]);
  free(b.oq);
  b = {};
}

// ---- handle application ----

V qhap(I h, V x) {
  Hlk l;
  I a = h < 0 ? -h : h;
  G k = qhk[a];
  if (!k) return et(x);
  if (k == 3) return lapp(a, x);
  if (h < 0) {
    I s = qsnd(a, x, 0);
    mr(x);
    if (s == 1) return GNULL;
    if (s == 0) qdrop(a), eo0();
    return 0;
  }
  bool next = x == GNULL;
  if (!next) {
    I s = qsnd(a, x, 1);
    mr(x);
    if (s != 1) {
      if (s == 0) qdrop(a), eo0();
      return 0;
    }
  }
  for (;;) {
    int ty;
    V v = qrcv(a, &ty);
    if (ty == 255) {
      if (v) return v;
      qdrop(a);
      return eo0();
    }
    if (next || ty == 2) return v;
    // A message from the peer while we wait for our reply.  One that does
    // not decode is reported like a failing handler: failing the call
    // would leave the reply unread for the next call to take.
    if (!v) qerrp();
    else if (!hcall(&kps, "{z.ps x}", v, true)) qerrp();
  }
}

// ---- builtins ----

// p made absolute (against the working directory now), in a new string;
// 0 when it cannot be had.
static char *apath(const char *p) {
  if (*p == '/') return strdup(p);
  char w[4096];
  if (!getcwd(w, sizeof w)) return nullptr;
  size_t a = strlen(w), b = strlen(p);
  char *r = (char *)malloc(a + b + 2);
  if (r) memcpy(r, w, a), r[a] = '/', memcpy(r + a + 1, p, b + 1);
  return r;
}

V qho(V x) {
  Hlk l;
  int t = tp(x);
  if (t == tINTA || t == tLONGA) {
    char p[24];
    snprintf(p, sizeof p, "%lld", (long long)gl_(x));
    mr(x);
    I fd = qcon("", p, "");
    return fd < 0 ? eo0() : ai(fd);
  }
  Pth q(x);
  mr(x);
  const char *p = q.s;
  if (!p) return 0;
  const char *c = strchr(p, ':');
  I fd;
  if (c && c[1] >= '0' && c[1] <= '9') {
    char host[256], port[32];
    size_t hn = (size_t)(c - p) < 255 ? (size_t)(c - p) : 255, pn = 0;
    memcpy(host, p, hn);
    host[hn] = 0;
    const char *d = c + 1;
    while (*d >= '0' && *d <= '9') {
      if (pn < 31) port[pn++] = *d;
      d++;
    }
    port[pn] = 0;
    char cred[512] = {0};
    if (*d == ':') strncpy(cred, d + 1, 511);
    fd = qcon(host, port, cred);
  } else {
    fd = lopn(p);
    if (fd > 4095) close(fd), fd = -1;
    if (fd >= 0) hreg(fd, 3), qhp[fd] = apath(p);
  }
  return fd < 0 ? eo0() : ai(fd);
}

V qhc(V x) {
  Hlk l;
  int t = tp(x);
  if (t != tINTA && t != tLONGA) return et(x);
  J h = gl_(x);
  mr(x);
  if (h < 1 || h > 4095 || !qhk[h]) return ed0();
  hcl((I)h);
  return GNULL;
}

// A regular file (or a new path) becomes a log by a new file of just the
// header renamed over it (fwrp), so a kill leaves the old file or the new
// log, never an empty file or a part of a header.  The old file's lock is
// held meanwhile: an append waiting on it then finds it replaced and goes
// to the new log (lfol), and a replay reading it reads the old log
// unchanged and finds it replaced.  Where the path cannot be replaced (a
// directory its user may not write, a bind-mounted file, no inode left)
// the log is made in place: a log is cut back to its header in one step;
// anything else is emptied, then given the header, so a kill between
// leaves an empty file, which no append is taken into.  A device or FIFO
// is given the header as a stream.
V qlog(V x) {
  Hlk l;
  Pth q(x);
  mr(x);
  if (!q.s) return 0;
  // A header the file-size limit (which binds regular files only) would
  // cut short is refused before an old log is emptied.
  struct stat st;
  rlimit fl;
  bool rf = stat(q.s, &st) || S_ISREG(st.st_mode);
  if (rf && !getrlimit(RLIMIT_FSIZE, &fl) && fl.rlim_cur < 8) return eo0();
  static const G hdr[8] = {0xff, 1, 0, 0, 0, 0, 0, 0};
  int fd = -1;
  if (rf) {
    // Writable first: where locks are kept as record locks (a network
    // mount) an exclusive one needs a descriptor that may write.
    for (int m : {O_RDWR, O_RDONLY, O_WRONLY})
      if ((fd = open(q.s, m | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) >= 0 || errno != EACCES) break;
    if (fd >= 0 && !lck(fd, LOCK_EX)) return close(fd), (V)0;
    int k = fwrp(q.s, (const char *)hdr, 8);
    if (k == 1 && !stat(q.s, &st)) lset(st, 8);
    if (fd >= 0) close(fd), fd = -1;  // the lock goes with it
    if (k >= 0) return k ? GNULL : 0;
  }
  for (int m : {O_RDWR, O_WRONLY})
    if ((fd = open(q.s, m | O_CREAT | O_CLOEXEC, 0666)) >= 0 || errno != EACCES) break;
  if (fd < 0) return eo0();
  // Cut only once no mapping of it shares its pages, and never in the
  // middle of another process's append (appenders hold the lock).
  if (!lck(fd, LOCK_EX)) return close(fd), (V)0;
  bool ok = true;
  if (!fstat(fd, &st) && S_ISREG(st.st_mode)) {
    mdetach((UJ)st.st_dev, (UJ)st.st_ino);
    lrw((UJ)st.st_dev, (UJ)st.st_ino);
    G h[8];
    bool lg = st.st_size >= 8 && pread(fd, h, 8, 0) == 8 && !memcmp(h, hdr, 8);
    ok = !xft(fd, lg ? 8 : 0) && (lg || fws(fd, (const char *)hdr, 8));
    if (ok && !fstat(fd, &st)) lset(st, 8);
  } else {
    ok = fws(fd, (const char *)hdr, 8);
  }
  if (!ok) eo0();
  close(fd);  // the lock goes with it
  return ok ? GNULL : 0;
}

V hdel(V x) {
  Hlk l;
  Pth q(x);
  mr(x);
  if (!q.s) return 0;
  return unlink(q.s) ? eo0() : GNULL;
}

// ---- the event loop ----

namespace {
U qla;  // the current listener's address

// A non-blocking listening socket on addr:port (0: the system picks), its
// real port in *got; -1 with errno kept when it cannot be had.
int lsock(I port, U addr, I *got) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int one = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(addr);
  a.sin_port = htons((uint16_t)port);
  socklen_t l = sizeof a;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) || bind(fd, (sockaddr *)&a, sizeof a) ||
      listen(fd, 64) || getsockname(fd, (sockaddr *)&a, &l)) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  *got = ntohs(a.sin_port);
  return fd;
}
}  // namespace

// The new listener is bound before the old one closes, so a port that
// cannot be had (in use, an address not on this machine) leaves the
// process serving where it was.  Only the current port itself must be let
// go first (a port takes one listener); should it then still fail, the
// old listener is bound again.
bool qlisten(I port, U addr) {
  if (!port) {
    if (qls >= 0) close(qls);
    qls = -1, qlp = 0;
    return true;
  }
  I got = 0;
  int fd = lsock(port < 0 ? 0 : port, addr, &got);
  if (fd < 0 && errno == EADDRINUSE && qls >= 0 && port == qlp) {
    close(qls);
    qls = -1;
    if ((fd = lsock(port, addr, &got)) < 0) {
      int e = errno;
      I op = 0;
      if ((qls = lsock(qlp, qla, &op)) < 0) qlp = 0;
      errno = e;
    }
  }
  if (fd < 0) return eo0(), false;
  if (qls >= 0) close(qls);
  qls = fd, qlp = got, qla = addr;  // the real port, also when the system chose it
  return true;
}

namespace {
// The loop watches its peers for the scope of one step.
struct Watch {
  Watch() { qwatch(); }
  ~Watch() { qleave(); }
};
}  // namespace

I qpoll() {
  Watch w;
  int n = 0;
  ps[n++] = {0, POLLIN, 0};
  I ls = qls;
  J rest = qlfull ? qlfull - mono() : 0;  // ms the listener still rests
  if (rest <= 0) qlfull = 0;
  if (ls >= 0 && !qlfull) ps[n++] = {ls, POLLIN, 0};
  int c0 = n;
  // Peers' deadlines are on the loop's clock, the timer on the wall clock.
  J now = qclk(), due = LLONG_MAX;
  bool held = false;  // a connection to serve or drop without waiting
  for (int fd = 0; fd < 4096; fd++) {
    if (hss[fd].dl) {
      pkd[n] = 0, pgn[n] = 0, ps[n++] = {fd, POLLIN, 0};
      due = hss[fd].dl < due ? hss[fd].dl : due;
    } else if (qhk[fd] == 1 || qhk[fd] == 2) {
      const Rb &b = rbs[fd];
      bool cur = b.gen == qhg[fd];
      short ev = cur && b.fin ? 0 : POLLIN;
      if (cur && b.on) {
        ev |= POLLOUT;
        due = b.ot < due ? b.ot : due;
      }
      if (cur && rbpart(b)) due = b.dl < due ? b.dl : due;
      held |= (cur && (b.dead || (b.fin && !b.on))) || rbheld(fd);
      pkd[n] = qhk[fd], pgn[n] = qhg[fd], ps[n++] = {fd, ev, 0};
    }
  }
  J wait = due == LLONG_MAX ? LLONG_MAX : due - now, tick = qtn - qnow();
  if (qtp > 0 && tick < wait) wait = tick;
  if (ls >= 0 && qlfull && rest < wait) wait = rest;
  int to = wait == LLONG_MAX ? -1 : wait <= 0 ? 0 : wait > INT_MAX ? INT_MAX : (int)wait;
  if (held) to = 0;
  int r = poll(ps, (nfds_t)n, to);
  // A signal (a resize) interrupting the wait is no news about standard
  // input: the caller looks at its flags and polls again.
  if (r < 0) return errno == EINTR ? 0 : 1;
  if (qtp > 0) qtick();
  I in = ps[0].revents ? 1 : 0;
  if (ls >= 0 && c0 == 2 && ps[1].revents && qls == ls) qacc();
  for (int i = c0; i < n; i++) {
    I fd = ps[i].fd;
    short re = ps[i].revents;
    if (!pkd[i]) {
      if (!hss[fd].dl) continue;
      if (re) qhs(fd);
      if (hss[fd].dl && qclk() >= hss[fd].dl) hsend(fd);
      continue;
    }
    auto same = [&] { return qhk[fd] == pkd[i] && qhg[fd] == pgn[i]; };
    if (!same()) continue;
    if ((re & POLLOUT) && rbs[fd].gen == qhg[fd]) qflush(fd, rbs[fd]);
    if (((re & ~POLLOUT) && !rbs[fd].fin) || rbheld(fd)) qsrv(fd, pkd[i], pgn[i]), qmc();
    if (!same()) continue;
    const Rb &b = rbs[fd];
    J t = qclk();
    if (b.gen == qhg[fd] &&
        (b.dead || (b.fin && !b.on) || (b.on && t >= b.ot) || (rbpart(b) && t >= b.dl)))
      qdrop(fd), qmc();
  }
  return in;
}

// ---- log replay ----

namespace {

// The replay's window on the log: the bytes from file offset o, n of them
// at b (capacity c); the log's whole size z.  It starts at 4 MiB and grows
// only to hold a value larger than that, so a log of any size replays in
// little memory.  ct: the log's change time at the last read; r: the
// replay as this process's rewrites of the log mark it.
struct Rw {
  int fd;
  UJ z, o = 0, n = 0, c = 0;
  J ct;
  G *b = nullptr;
  Rpy r;
  ~Rw() {
    rpyoff(r);
    free(b);
  }
};
// The window moved on to start at i (an offset in it) and filled from
// the file, grown when what it keeps fills it; false with the error
// raised.  Each read is made under the log's shared lock, so it holds no
// part of an append, nor of a cut or a whole write made meanwhile, and
// first looks at the log as it is now: a log replaced at its path (reset
// or written whole: its file unlinked), cut short of the value the
// replay is at (reset in place by another process) or rewritten by this
// process (marked, whatever its size) is no longer the log the replay's
// values came from ('reset); a log cut short of the window's end had a torn
// tail cut (by another process's append), and is read on to its new end.
// Changed since the last read, the bytes the window keeps are read again:
// a torn tail they held may have been cut and appended over.
bool rwin(Rw &w, UJ i) {
  UJ k = w.n - i;
  if (k) memmove(w.b, w.b + i, k);
  w.o += i, w.n = k;
  if (!lck(w.fd, LOCK_SH)) return false;
  struct stat st;
  bool ok = !fstat(w.fd, &st);
  if (!ok) eo0();
  else if (!st.st_nlink || (UJ)st.st_size < w.o || w.r.gone) ok = false, err0("reset");
  if (ok && (UJ)st.st_size < w.z) w.z = (UJ)st.st_size;
  bool gr = k == w.c || !w.b;  // what it keeps fills it
  if (ok && ctns(st) != w.ct) w.n = k = 0, w.ct = ctns(st);
  if (ok && gr) {
    UJ c = w.c ? w.c * 2 : qrwin < 16 ? 16 : qrwin;
    if (c > w.z - w.o) c = w.z - w.o;
    G *b = c > w.c || !w.b ? (G *)realloc(w.b, c ? c : 1) : w.b;
    if (!b) ok = false, eo0();
    else if (c > w.c || !w.b) w.b = b, w.c = c;
  }
  UJ m = !ok || w.o + k > w.z ? 0 : w.c - k < w.z - w.o - k ? w.c - k : w.z - w.o - k;
  ok = ok && frP(w.fd, w.b + k, (J)(w.o + k), m);
  flk(w.fd, LOCK_UN);
  if (w.r.gone) ok = false, err0("reset");  // marked while it read
  if (ok) w.n += m;
  return ok;
}

// The value at offset i of the window, i moved past it; 0 with the error
// raised.  Decoded first where it lies: a value the window holds whole
// decodes as it would from the whole file (an encoding is prefix-free).
// Only when that fails does the walk say why: a value the window's end
// cuts is read on (walked again, not decoded, as the window grows), one
// the file's end cuts is torn, and bytes that are no value are no log's.
V rnext(Rw &w, UJ &i) {
  for (int t = 0;; t++) {
    Qr r{w.b + i, w.n - i, 0, 0, true};
    V v = qdec(r, 0);
    if (v) return i += r.i, v;
    // a logged error raises its text, a name the pool cannot hold or
    // items memory cannot hold 'limit
    if (r.st >= 4) return 0;
    UJ j = i;
    int k;
    while ((k = qskm(w.b, w.n, &j)) == QSHORT && w.o + w.n < w.z) {
      if (!rwin(w, i)) return 0;
      i = j = 0;
    }
    // whole the second time, yet no value: a meaning the shape cannot show
    if (k || t) return err0(k == QSHORT ? "torn" : "badtail");
  }
}

}  // namespace

// The log is read value by value through a window, never whole, so its
// size is not bounded by what one vector holds.  Its size is read under
// the log's lock, so an append in progress is either all in or all out;
// the lock is not kept while values are evaluated (a qvalue may append to
// the same log).  A value the log ends inside is a torn tail ('torn); bytes
// that are no value stop the replay too ('badtail): decoding on would
// evaluate values nobody logged, and stopping quietly would drop every
// value after them unseen.
V qrpl(V y) {
  J lim = -1;
  V nm = y;
  if (tp(y) == tLIST) {
    V a = nx(y) == 2 ? PA(y)[0] : 0;
    if (!a || (tp(a) != tINTA && tp(a) != tLONGA)) return et(y);
    lim = gl_(a), nm = PA(y)[1];
  }
  int fd;
  {
    Pth q(nm);
    mr(y);
    if (!q.s) return 0;
    while ((fd = open(q.s, O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
  }
  if (fd < 0) return eo0();
  struct stat st;
  // Unlocked, the size read could end inside an append in progress and
  // the replay stop there 'torn: a replay refused its lock fails instead.
  if (!lck(fd, LOCK_SH)) return close(fd), (V)0;
  bool sz = !fstat(fd, &st) && S_ISREG(st.st_mode);
  flk(fd, LOCK_UN);
  Rw w{fd, sz ? (UJ)st.st_size : 0, 0, 0, 0, sz ? ctns(st) : 0};
  w.r.dev = sz ? (UJ)st.st_dev : 0, w.r.ino = sz ? (UJ)st.st_ino : 0;
  rpyon(w.r);
  V e = !sz ? eo0() : w.z < 8 ? err0("badtail") : rwin(w, 0) ? (V)GNULL : (V)0;
  if (e && (w.b[0] != 0xff || w.b[1] != 1)) e = err0("badtail");
  UJ i = 8;
  J c = 0;
  while (e && w.o + i < w.z && (lim < 0 || c < lim)) {
    V v = rnext(w, i);
    if (!v) {
      e = 0;
      break;
    }
    if (lim == -2) {
      mr(v), c++;
      continue;
    }
    V f = k1(&kc_qvalue, "{qvalue x}", v);
    if (!f) e = 0;
    else mr(f), c++;
  }
  close(fd);
  if (!e) return 0;
  if (lim < 0 && w.o + i == w.z) lset(st, w.z);
  return c > INT_MAX ? al(c) : ai((I)c);
}

}  // namespace zk
