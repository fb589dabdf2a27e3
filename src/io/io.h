// io.h: text and data interchange's face to the rest of the engine.
//
// Text forms of values (srcform.cpp, str.cpp).  Two forms:
//   kst  the source form (builtin `k`): text the parser reads back into an
//        equal value: typed empties, one-item vectors with ",", symbols
//        with backticks, strings quoted, functions as their source.
//   str  monadic `$`: the plain text: digits, temporal text with empty
//        nulls, names without backticks; vectors, lists and dicts item by
//        item.
// Names: kss_ = quote a string, kp = source form parenthesised by type
// letter and count, kl = kp for the left of "!" and of a projection, kT1 =
// the one-item form ",x", tqh = "list of temporal atoms of one type",
// tqs = text of one temporal atom, qstT = builtin `qst` (display numbers,
// nulls empty), out = the result printer (monadic slot 26).
//
// Every operation but tqh consumes its argument and returns a new
// reference, or 0 with the thread's error text set ('limit when a text
// would pass 2^32-1 bytes, 'stack when a value nests too deeply to walk).
#pragma once
#include "core/core.h"
#include <sys/stat.h>
#include <sys/types.h>

namespace zk {

// Values nest this deep at most before a text form gives up with 'stack
// rather than run off the end of the C stack (a list can be nested far
// deeper by code than the parser could ever read back).
inline constexpr int KDEPTH = 2048;

// ---- source form (srcform.cpp) ----
V kst(V x);                    // builtin `k`
V kss_(V s, int mode);         // s a char vector; mode 0 string, 1 symbol
V kp(V x, const char *one, const char *few, const char *all);
V kl(V x);
V kT1(V x);
bool tqh(V x);                 // borrows x
V out(V x);                    // prints; never fails; returns x

// ---- plain text (str.cpp) ----
V str(V x);                    // monadic `$`; a symbol vector gives a list of names
V tqs(V x, int flags);         // temporal atom; flags bit 0: source form
V qstT(V x);                   // builtin `qst`

// ---- handles (handles.cpp) and file verbs (filev.cpp) ----
// qhk: the kind of each descriptor 0..4095 (0 closed, 1 outgoing
// connection, 2 accepted connection, 3 append-only log).  qhg: how many
// times each descriptor has been registered, so the event loop can tell a
// handle it polled from a new one that took its number.  hreg: register
// fd (0..4095) as kind k.  hcl: close descriptor h and clear its byte; the
// system close's result (0 or -1).
extern G qhk[4096];
extern U qhg[4096];
// qhp: the absolute path a log handle (kind 3) was opened at, or 0.
// lfol: under the log's lock on fd, a log handle whose path names another
// file now (the log was reset or written whole since: replaced) is
// reopened there under its number and, with lk, the new file locked;
// false with 'io raised when that fails.
extern char *qhp[4096];
bool lfol(I fd, bool lk = true);
// lrw: the file (dev, ino) is about to be rewritten by this process (a
// log's reset, a whole write): this process's replays of it fail 'reset
// at their next read.
void lrw(UJ dev, UJ ino);
void hreg(I fd, G k);
I hcl(I h);
void qrbf(I fd);  // frees the read-ahead buffer of descriptor fd (handle.cpp)
// Names that come from outside (a peer's message, bytes to deserialise) may
// not take the symbol pool's last qkeep bytes (64 MiB; tests raise it), so
// a peer can never fill the pool and end the process: usq interns as usn
// but fails 'limit there (sym.cpp).
extern UJ qkeep;
bool usq(const char *s, UJ n, I *id);

}  // namespace zk

namespace zk {
// ---- the message codec (ipc.cpp) and native serialisation (ser.cpp) ----
// Qw: the encoders' growable buffer, a char vector b whose count is its
// capacity (from 256 bytes, doubling), n bytes used, state st (0 good,
// 1 out of memory or no lambda text, 2 not encodable, 3 past qlim, 4 a
// table or dict whose parts differ in count, 5 the native stack ran low);
// appends after a failure do nothing.  qwend gives b cut to n, or frees it
// and raises 'io, 'type, 'limit, 'length or 'stack.  qshp: whether a table's or dict's parts have the
// counts that let it be written and read back.  Qr: a reader of n bytes at b from
// position i, state st (0 good, 1 malformed, 3 unsupported type, 4 remote
// error raised; the first failure is kept).
struct Qw {
  V b;
  UJ n;
  int st;
};
// st: 0 fine, 1 malformed, 3 too large, 4 an error value, 5 'limit raised
// (a received name the symbol pool keeps no room for) or 'stack (nesting
// the native stack cannot hold), 6 'limit raised for memory the items
// could not get (dan, droom: the peer that sent them goes).  loc: the bytes are
// a local file's (a log), whose names intern as local code's do.
struct Qr {
  const G *b;
  UJ n, i;
  int st;
  bool loc = false;
};
extern UJ qlim;  // largest result in bytes (2^32-1; tests lower it)
void qw0(Qw &w, U cap);
void qput(Qw &w, const void *s, UJ n);
G *qroom(Qw &w, UJ n);  // n bytes appended for the caller to fill, or 0
UJ qhint(V x, bool wire, int depth);  // a first capacity for encoding x
V qwend(Qw &w);
bool qshp(V x);
// Names (a symbol vector) over as many columns a table can hold (tfit):
// what the encoders write and their readers take back.
bool qtab(V names, V cols);
V qser(V x, int type);  // borrows x: a message of type 0, 1 or 2
void qenc(Qw &w, V x, int depth);
void qencv(Qw &w, V x, int depth);
// *nomem (when given) is set when a compressed message's expansion could
// not get memory ('limit): the peer that sent it is dropped.
V qdes(V x, bool *nomem = nullptr);  // consumes x
V qdesb(const G *m, U n, bool *nomem = nullptr);  // the message of n bytes at m, borrowed
V qdec(Qr &r, int depth);
bool qrs(Qr &r, I *s);  // a NUL-terminated name, interned
// Where an encoded value ends: 0 whole, QSHORT when the bytes end inside
// it (a torn tail), QBAD when they are no value, QIO when the file could
// not be read.  qskm: the value at *i of the n bytes at b, *i moved past
// it when whole.  qwalk: the values of file fd from offset from to n, one
// after another; *end is where the last whole one ends.
inline constexpr int QSHORT = 1, QBAD = 2, QIO = 3;
int qskm(const G *b, UJ n, UJ *i);
int qwalk(int fd, UJ from, UJ n, UJ *end);
V qunz(const G *m, UJ n, bool *nomem = nullptr);  // the compressed message of n bytes at m, expanded
// What the decoders (messages, `des`) allocate for the counts a message
// claims.  dan: n items of type t at once, for items the bytes at hand
// back: a heap block up to the largest class (a warm one; a fresh mapping
// would fault its pages in on every message), past it a mapping of its
// own, 0 with 'limit when that is refused, where the heap's would end the
// process.  dfirst, droom: a list or symbol vector filled item by item to
// the n items claimed, its room growing with the items decoded, never to
// the claim at once: droom(x, i, n) is x, or x moved to twice the room,
// with room for item i; past QZ0 bytes the room is a mapping of its own,
// and 0 with 'limit (x released with its first i items) when that is
// refused.
inline constexpr UJ QZ0 = 1ull << 20;
V dan(U n, int t);
V dfirst(U n, int t);
V droom(V x, U i, U n);
V ser8(V x);            // builtin `ser`
V des9(V x);            // builtin `des`
void bclr(V x);         // a boolean vector's bits past its count cleared to the word's end

// ---- handles and the event loop (handle.cpp) ----
// Handshake, client to server: credentials (at most 500 bytes), 3, 0;
// server to client: one byte (3).  Error reply frame:
//   01 02 00 00 | u32 total length (10 + n) | 80 | n text bytes | 00
// Message log: ff 01 00 00 00 00 00 00, then encoded values back to back,
// each as it follows a message header.
extern I qls, qlp;  // listening socket (-1 none) and its port
extern J qtp, qtn;  // timer period in ms (0 off), next firing in ms since 1970
extern J qbnd;      // ms a peer may stay silent inside a handshake or message (tests lower it)
// While the process is out of descriptors the loop leaves the listener
// unpolled until qlfull (monotonic ms), or until a handle closes (hcl
// sets it 0): polling it would answer at once, accept fail, and spin.
extern J qlfull;
extern UJ qrwin;    // bytes of a log the replay reads at first (tests lower it)
extern V kc_qvalue; // cached "{qvalue x}" (apply.cpp)
J qnow();           // wall-clock ms since 1970
J qclk();           // the loop's clock in ms, stopped while it does not watch its peers (a statement)
void qerrp();       // prints the pending error with a local timestamp, clears it
// One step of the event loop: 1 when standard input is readable or poll
// failed, 0 otherwise (also when a signal interrupted the wait).
I qpoll();
// The listener: closes the current one, then, unless port is 0, listens on
// the IPv4 address addr (host order) at port (-1: one the system picks)
// and records the socket and the port it got.  false with 'io raised.
bool qlisten(I port, U addr);
I qcon(const char *host, const char *port, const char *cred);  // descriptor or -1
I qsnd(I fd, V x, int type);  // x borrowed: 1 sent, 0 write failed, -1 not encodable (raised)
V qrcv(I fd, int *type);      // one message; *type 255 when the connection ended
void qdrop(I h);              // close a handle; "{z.pc x}" for an accepted one
void qsnde(I fd, const char *text, UJ n);  // error reply frame of an error text
V qhap(I h, V x);             // handle 3..4095 (or negated) applied to x, consumed
V qrpl(V y);                  // the log replay, -11!y; y consumed
V qho(V x);                   // builtins qho, qhc, qlog, hdel
V qhc(V x);
V qlog(V x);
V hdel(V x);
}  // namespace zk

namespace zk {
// ---- small system builtins (sys.cpp); each consumes x ----
V qa(V x);    // argv
V qe(V x);    // env
V qx(V x);    // exit: never returns
V qt(V x);    // t
V qfb(V x);   // fb
V lkT(V x);   // lk
I lkq(const G *t, U n, const G *p, U m);  // glob match, anchored both ends
V qmcT(V x);  // qmc
V qesT(V x);  // qes
V qegT(V x);  // qeg
V nsdT(V x);  // nsd
V ewtT(V x);  // ewt
V md5T(V x);  // md5
V hex(V x);   // hex
V unh(V x);   // hexadecimal decoding of a string, list, dict or table
}  // namespace zk

namespace zk {
// ---- file, socket and process verbs (filev.cpp) ----
// A file argument: an int or long atom is a descriptor (used, not closed),
// the empty symbol descriptor 1, a symbol's name or a char vector's text a
// path or an a.b.c.d:port address (opened and closed by the verb).
V u0c(V x);          // monadic 0: lines
V u1c(V x);          // monadic 1: bytes
V v0c(V x, V y);     // dyadic 0: lines; x borrowed, y consumed
V v1c(V x, V y);     // dyadic 1: bytes
V v2c(V x, V y);     // dyadic 2: a native function from a shared library
V frk(V x);          // builtin x: (arguments; input) to the program's output
int o(V x, int flags);            // x borrowed; -1 with the error raised
int osf(const char *p, int flags);
V fr(V x, J off, UJ len);         // x borrowed; len ~0 = all
V frS(int fd, UJ lim, bool end);  // stream reader
// false with 'io raised; *done (when given) the bytes that went out
bool fws(int fd, const char *s, UJ n, UJ *done = nullptr);
V str0(V s);                      // s consumed; a NUL after its bytes
// The text of a symbol or char vector NUL-terminated in b (cap bytes), or
// in a heap copy (*own) when longer: 1 done, 0 'domain raised (a NUL
// inside), -1 x is neither.
int ptxt(V x, char *b, U cap, char **out, bool *own);
V frP(int fd, J o, UJ n);  // n bytes from offset o; 'io at an early end
// The same into b, and positional writes of the n bytes at s from offset
// o: false with 'io raised; each call moves at most 1 GiB.
bool frP(int fd, void *b, J o, UJ n);
bool fwm(int fd, const void *s, J o, UJ n);
// tmpo: a new file (mode m, the umask applied) created exclusively beside
// the path p under a name of this call's own, written to t (room for
// strlen(p) + TMPX bytes); its descriptor, or -1 with errno kept.  Only
// the writer that made it may write, move or remove it.  flk: flock, an
// interrupted wait retried; while a test sets wfle every lock (not an
// unlock) after the next wfls fails with that errno, as on a file system
// that refuses locks.  lck: flk, or false with 'io raised naming the
// refused lock.
inline constexpr size_t TMPX = 18;
int tmpo(const char *p, char *t, int m);
extern int wfle;
extern U wfls;
int flk(int fd, int op);
bool lck(int fd, int op);
// The one rule by which 1:, 0:, wcol and wcq replace a path (filev.cpp):
// rpq judges the path p: 1 a regular file (through links; a dangling
// link's target) or nothing yet, to be replaced, with r filled (rpf frees
// it); -1 anything else (device, FIFO, directory, a stream of the process
// itself); 0 refused, 'io raised.  rpt makes the replacement's temporary
// with the old owner and mode (a new file: mode m): its descriptor, or -1
// with errno kept and *ip set where the file is to be written in place
// instead.  sfd: the descriptor a path names when it is one of the
// process's own streams, else -1.
struct Rpl {
  char *rp;       // the resolved path, when p went through a link
  const char *p;  // the path replaced
  struct stat st;  // the old file's status, when old
  bool old;
};
int rpq(const char *p, Rpl *r);
// fwrp: the path p replaced whole by the n bytes at s (a temporary renamed
// over it): 1 done, 0 failed with the error raised, -1 p is no path to
// replace (rpq), -2 an old file to be written in place instead (no
// temporary can be made or take its name).
int fwrp(const char *p, const char *s, UJ n);
int rpt(const Rpl *r, char *t, int m, bool *ip);
void rpf(Rpl *r);
int sfd(const char *p);
// fwr: the n bytes at s as the whole new content of the path p, by that
// rule (what 1: does with a path): 1 done, 0 with the error raised and the
// old file as it was, -1 when p is not such a path (nothing written).
int fwr(const char *p, const char *s, UJ n);
// The write paths' system calls (pwrite, write, fallocate, ftruncate,
// fsync, rename), through which a test fails the wfn-th call from now
// with errno wfe (0: the call moves only part of its bytes; -1: the
// process is killed just before it); wfh is set
// when it did; wfnr: no file system reserves blocks (fallocate
// unsupported); wfcw: a full copy-on-write file system (a reservation
// succeeds, the writes take wfcb more bytes, then fail ENOSPC).  fwto:
// the longest wait, in milliseconds, for a FIFO's reader to take a byte.
extern U wfn;
extern int wfe;
extern G wfh, wfnr, wfcw;
extern UJ wfcb;
extern int fwto;
ssize_t xpw(int fd, const void *s, size_t n, off_t o);
ssize_t xwr(int fd, const void *s, size_t n);
int xfa(int fd, int m, off_t o, off_t n);
int xft(int fd, off_t n);
int xfs(int fd);
int xrn(const char *a, const char *b);
}  // namespace zk

namespace zk {
// ---- JSON (json.cpp) ----
// js1: builtin `j`, x consumed: the JSON text of x as one char vector.
// js0: j?text, text consumed (a char vector or char atom): the value read,
// or 0 with 'parse (caret where reading stopped) or 'type raised.
// qjs: builtin `js`.  jnx / nxe: bytes of x's text / of x written as an
// array (borrowed; *jf set when x cannot be written, error raised); Jx:
// writes them at *s and advances it, nonzero on failure.  jst: the string
// form of a non-numeric atom (borrowed); jkt: a keyed table (consumed) as
// one table.
V js1(V x);
V js0(V x);
V qjs(V x);
UJ jnx(V x, int *jf);
UJ nxe(V x, int *jf);
int Jx(V x, char **s);
V jst(V x);
V jkt(V kt);
}  // namespace zk

namespace zk {
// ---- column files (colfile.cpp) ----
// wcol/wcq: write one column specification (path; data; enumeration
// count; attribute) or a batch of them, each to a temporary file of its
// own beside its path first and moved into place once all are written; rcol: a column file (or the
// value stored in one) back, x a path or (path; symbol list); fsz: a
// file's size, -1 missing, -2 a directory; ldir: a directory's entries as
// (directories; the rest), each sorted.  Each consumes x.
V wcol(V x);
V wcq(V x);
V rcol(V x);
V fsz(V x);
V ldir(V x);
// dwt: writes the specification s (borrowed) to its temporary file, the
// path and the temporary path going to pb (4096 bytes) and tb (TMPX more); false
// with the error raised and no file left.  dload: count n items of type t
// (b bytes) from offset 4096 of fd, mapped when it can be, else read.
// rcqv: n items of alternate code c from offset off, attribute a kept only
// when it holds.  dqf: this thread writes the alternate layout (wcq);
// dlrd: dload always reads (tests); ldfl: ldir's allocation number ldfl
// (from 1, each call counting afresh) fails (tests; 0 none); dcmp: strcmp
// on two names for qsort.
bool dwt(V s, char *pb, char *tb);
V dload(int fd, int t, U n, UJ b);
V rcqv(int fd, int c, int a, UJ n, J off);
extern thread_local G dqf;
extern G dlrd;
extern U ldfl;
// Writes of at least wbig data bytes reserve a new target's blocks first,
// or write a replaced target's behind in pieces of wpc bytes; a replaced
// file of at least wbig bytes is freed on a thread of its own (settable
// for tests).
extern UJ wbig, wpc;
int dcmp(const void *a, const void *b);
}  // namespace zk

namespace zk {
// ---- CSV (csv.cpp) ----
// csvr: builtin `csvr`, a path (char vector, consumed) to a table whose
// columns are long, float or symbol vectors by what their cells hold.
// csv_cols / ref_cols: the parallel and the sequential reference reader of
// the NUL-terminated path: true with a symbol vector of names and a list
// of columns (new references), or false with their message written to
// standard error (unless csv_quiet).  The cell readers take [text, end):
// cell_long sets *flag when the long may differ from the float value of
// its text; lex_tail scans the tail behind a closing quote; field_str a
// field's text NUL-terminated in a reused buffer (pairs of quotes to one
// when escaped), null when the buffer cannot grow.
V csvr(V x);
bool csv_cols(const char *path, V *names, V *columns);
bool ref_cols(const char *path, V *names, V *columns);
bool cell_long(const char *text, const char *end, J *value, G *flag);
bool cell_float(const char *text, const char *end, F *value);
bool csv_fits(const char *text, UJ length);
bool long19(const char *text, const char *end, J *value, G *flag);
void lex_tail(const char *text, const char *end, const char **fieldEnd, bool *escaped);
char *field_str(const char *start, const char *end, bool escaped, char **buffer, UJ *capacity);
// Settings: csv_quiet silences the messages; csv_forced_threads (1 or
// more) fixes csv_cols's chunk count.  Test hooks: csv_rowlim the most
// data rows a read accepts; csv_memlim the bytes a read may ask for (0:
// the physical memory); csv_tfail bits: 1 the mapping fails, 2 the first
// read is interrupted, 4 read fails, 8 the reference reader's fread comes
// up short, 16 csv_cols flips a bit of its first long cell when its
// chunk count is forced (a reader fault for the self-test), 32
// field_str cannot grow past 256 bytes.
extern int csv_quiet, csv_forced_threads, csv_tfail;
extern UJ csv_rowlim, csv_memlim;
}  // namespace zk
