// ln.cpp: the line reader behind the builtin rdl and the raw-mode line
// editor it uses on a terminal.
//
// The editor keeps one physical line (Ln) on its stack and everything that
// outlives a line in process-wide statics: the raw-mode switch and the
// saved terminal modes, the pending continuation (g_cont, the comment-
// stripped text of an unfinished statement), the history (g_hist, oldest
// first), and the folded paste (g_pq: the statements a multi-line paste
// was split into, shown as the placeholder g_paste_ph).  The terminal is
// never left in raw mode between lines.  While a port or a timer is set the
// wait for every byte serves the event loop, so handlers run between keys.
// In panel mode the input row and the scroll keys go through sb.cpp.
//
// An ending or stopping signal hands the terminal back as it was found
// before the process ends or stops, and a continued process takes it
// again (see "signals" below).
//
// Names: wr/wrs write all bytes to fd 1, rd1 reads one byte of fd 0, rdk
// the same for the key loop (it gives up on a resize or any signal), kdec
// decodes the key after an ESC from a byte source (Ksrc), nx/pv step over
// one UTF-8 character (u8_len bytes), cmt finds a comment, rawon/rawoff
// switch raw mode, sghold/sgfree hold the terminal signals off while the
// modes change; hpush adds to a history list, Hr/hput/hread hold and read
// the history file's entries, hdlock takes the lock file beside it.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include "capi/capi.h"
#include "core/err.h"
#include "core/sym.h"
#include "io/io.h"
#include "shell/ring.h"
#include "shell/shell.h"

namespace zk {

volatile sig_atomic_t g_winch;
volatile sig_atomic_t g_raw;
double g_mono_start_ms;
char *g_hist[HMAX];
I g_hist_n;
char g_histpath[512];

static struct termios g_orig, g_rawt;  // the modes found, and raw mode's
static bool g_atexit;
static bool g_refused;  // the editor refused a line too long to hold ('limit)
static char *g_cont;
static I g_cont_depth;
static char g_cont_prompt[64];
static I g_paste_folded, g_paste_no, g_paste_raw_n, g_preview_shown;
static char g_paste_ph[80];
static char *g_paste_raw, *g_last_paste;
static char **g_pq;
static I g_pq_i, g_pq_n;

// ---- terminal i/o ----

void wr(const char *d, UJ n) {
  while (n) {
    ssize_t r = write(1, d, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;  // gives up silently
    d += r, n -= (UJ)r;
  }
}

void wrs(const char *s) { wr(s, strlen(s)); }

static I tsz(I *r, I *c) {
  struct winsize w;
  if (ioctl(1, TIOCGWINSZ, &w) < 0) return 0;
  *r = w.ws_row, *c = w.ws_col;
  return 1;
}

I term_rows() {
  I r, c;
  return tsz(&r, &c) && r >= 5 ? r : 24;
}

I term_cols() {
  I r, c;
  return tsz(&r, &c) && c >= 5 ? c : 80;
}

double mono_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1000 + (double)t.tv_nsec / 1e6;
}

static bool serving() { return qls >= 0 || qtp > 0; }

// Standard input still has a byte (or its end, or an error) to read: the
// event loop reports input it saw before its handlers ran, and a handler
// may have read it (a nested rdl), so a read would block.
static bool in0() {
  struct pollfd p = {0, POLLIN, 0};
  return poll(&p, 1, 0) != 0;
}

// Serves the event loop until standard input has something to read.
static void serve() {
  while (!qpoll() || !in0()) {
  }
}

I rd1(char *c) {
  for (;;) {
    if (serving()) serve();
    ssize_t r = read(0, c, 1);
    if (r == 1) return 1;
    if (r < 0 && errno == EINTR) continue;
    return 0;
  }
}

// The key loop's read: 1 a byte, 0 end of input or an error, -1 when a
// resize (or any signal) interrupted the wait, so the caller redraws and
// starts the key over instead of blocking in read with clients unserved.
// The wait is a poll, which a handled signal always interrupts: a read
// would be restarted after the stop handlers, which take SA_RESTART so
// that the engine's own reads go on undisturbed.
static I rdk(char *c) {
  if (serving()) {
    for (;;) {
      if (g_winch) return -1;
      if (qpoll() && in0()) break;
    }
  } else {
    struct pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) return errno == EINTR ? -1 : 0;
  }
  ssize_t r = read(0, c, 1);
  if (r == 1) return 1;
  return r < 0 && errno == EINTR ? -1 : 0;
}

void on_winch(int) { g_winch = 1; }

// ---- keys ----

// The editor's byte source: fd 0, the wait bounded by a poll.
static I kget(Ksrc *, char *c, I ms) {
  if (ms < 0) return rd1(c) ? 1 : -1;
  double end = mono_ms() + ms;
  for (;;) {
    struct pollfd p = {0, POLLIN, 0};
    double left = end - mono_ms();
    int r = poll(&p, 1, left > 0 ? (int)left + 1 : 0);
    if (r > 0) return rd1(c) ? 1 : -1;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

static Ksrc g_tty = {kget};

static bool ctl(char c) { return (unsigned char)c < 0x20 || c == 0x7F; }

// A key number with one more digit, saturating at KNUM.
static I knum(I n, char d) { return n > KNUM / 10 ? KNUM : n * 10 + (d - '0'); }

// Only the "[" and "O" introducers have further bytes; ESC followed by any
// other byte is an Alt key, dropped whole, and ESC with nothing after it
// within KWAIT is a lone Esc, dropped alone.  A CSI runs through its
// parameter and intermediate bytes (0x20..0x3F) to a final byte
// (0x40..0x7E): a control byte before it cuts the sequence short and is
// handed back as the next key, so an Enter is never eaten.  Alt with a
// character of several UTF-8 bytes is dropped whole.
I kdec(Ksrc *s, Key *k) {
  k->k = K_NONE, k->n = 0, k->back = -1;
  char a, b;
  do {
    if (s->get(s, &a, KWAIT) <= 0) return K_NONE;
  } while (a == '\033');  // Esc Esc: the first goes alone
  if (a == 'V' || a == 'v') return k->k = K_ALTV;
  if ((unsigned char)a >= 0xC0) {
    // Alt and a character of several bytes: its continuation bytes go
    // with it; a byte that is none is the next key
    I m = (unsigned char)a >= 0xF0 ? 3 : (unsigned char)a >= 0xE0 ? 2 : 1;
    while (m-- > 0 && s->get(s, &b, KWAIT) > 0)
      if (((unsigned char)b & 0xC0) != 0x80) return k->back = (unsigned char)b, K_NONE;
    return K_NONE;
  }
  if (a != '[' && a != 'O') return K_NONE;
  if (s->get(s, &b, KWAIT) <= 0) return K_NONE;
  if (a == 'O') {
    if (ctl(b)) k->back = (unsigned char)b;
    return k->k = b == 'H' ? K_HOME : b == 'F' ? K_END : K_NONE;
  }
  if (b == 'M') {  // X10 mouse report: three raw bytes
    char m[3];
    for (char &x : m)
      if (s->get(s, &x, KWAIT) <= 0) return K_NONE;
    k->n = (unsigned char)m[0];
    return k->k = K_X10;
  }
  bool sgr = b == '<', semi = false, priv = false;
  I n = 0, nd = 0;
  if (sgr && s->get(s, &b, KWAIT) <= 0) return K_NONE;
  while (b >= 0x20 && b <= 0x3F) {
    if (b >= '0' && b <= '9') {
      if (!semi) n = knum(n, b), nd++;
    } else if (b == ';') {
      semi = true;
    } else {
      priv = true;
    }
    if (s->get(s, &b, KWAIT) <= 0) return K_NONE;
  }
  if (b < 0x40 || b > 0x7E) {
    if (ctl(b)) k->back = (unsigned char)b;
    return K_NONE;
  }
  if (priv) return K_NONE;
  if (sgr) {
    if (b != 'M' && b != 'm') return K_NONE;
    k->n = n;
    return k->k = K_MOUSE;
  }
  if (!nd && !semi) {
    const char *f = "ABCDHF", *p = strchr(f, b);
    static const I ks[] = {K_UP, K_DOWN, K_RIGHT, K_LEFT, K_HOME, K_END};
    return k->k = p ? ks[p - f] : K_NONE;
  }
  if (semi) return k->k = b == 'C' ? K_MODR : b == 'D' ? K_MODL : K_NONE;
  if (b != '~') return K_NONE;
  switch (n) {
  case 1:
  case 7: return k->k = K_HOME;
  case 4:
  case 8: return k->k = K_END;
  case 3: return k->k = K_DEL;
  case 5: return k->k = K_PGUP;
  case 6: return k->k = K_PGDN;
  case 200: return k->k = K_PASTE;
  default: return K_NONE;
  }
}

// ---- signals ----
// A signal that ends or stops the process would otherwise leave the
// terminal raw, in the panel's alternate screen with mouse reports on: the
// atexit handler does not run.  The handlers take only the signals whose
// disposition is still the default when the editor or the panel first
// changes the terminal (a host's own handler, or an ignored signal, stays
// as it is).  In the handler only write, tcsetattr and the signal calls
// run, from the prepared strings and modes; the flags g_raw and g_sb_alt
// say what is set, and are set before the terminal is changed and cleared
// after it is restored, with the signals held off meanwhile (sghold).
// Only the terminal's foreground process touches it: a stopped job that
// was sent on in the background has nothing to hand back and must not set
// the modes of the job that holds the terminal.

static volatile sig_atomic_t g_gone;  // the stop handler handed the terminal back
static const int g_ends[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static const int g_stops[] = {SIGTSTP, SIGTTIN, SIGTTOU};

static bool fg() {
  pid_t p = tcgetpgrp(0);
  return p > 0 && p == getpgrp();
}

// The terminal as found: the panel's modes off and its screen left, then
// bracketed paste off, autowrap on (the paste preview switches it off while
// it draws) and the saved modes.
static void hand_back() {
  if (!fg()) return;
  if (g_sb_alt) wrs(SB_OFF), wrs(SB_ALT_OFF);
  if (g_raw) wrs("\033[?2004l\033[?7h"), tcsetattr(0, TCSANOW, &g_orig);
}

// The editor's and the panel's state again, and a redraw requested: the
// alternate screen comes back empty.
static void take_again() {
  if (!fg() || !(g_raw || g_sb_alt)) return;
  if (g_raw) tcsetattr(0, TCSANOW, &g_rawt);
  if (g_sb_alt) wrs(SB_ON), wr(g_sb_reg, (UJ)g_sb_regn);
  if (g_raw) wrs("\033[?2004h");
  g_winch = 1;
}

void sgset(int sig, void (*h)(int), int flags, bool hold) {
  struct sigaction a;
  memset(&a, 0, sizeof a);
  a.sa_handler = h;
  a.sa_flags = flags;
  if (hold) sigfillset(&a.sa_mask), sigdelset(&a.sa_mask, SIGCONT);
  else sigemptyset(&a.sa_mask);
  sigaction(sig, &a, nullptr);
}

// The signal's own action: the default disposition, the signal raised
// again and let through.
static void act(int sig) {
  sgset(sig, SIG_DFL, 0, false);
  raise(sig);
  sigset_t m;
  sigemptyset(&m);
  sigaddset(&m, sig);
  pthread_sigmask(SIG_UNBLOCK, &m, nullptr);
}

static void on_end(int sig) {
  g_spin_on = 0;  // no spinner frame after the terminal is handed back
  hand_back();
  act(sig);
  _exit(128 + sig);  // not reached: the default action ends the process
}

static void take(int sig, void (*h)(int), bool any);

static void on_stop(int sig) {
  int e = errno;
  g_winch = 1;  // keeps the spinner quiet until the panel is redrawn
  hand_back();
  g_gone = 1;
  act(sig);
  // Continued: on_cont has run and taken the terminal.  Still gone when no
  // stop happened: a process group without a parent in the session (an
  // orphan) is not stopped by these signals.
  take(sig, on_stop, true);
  if (__atomic_exchange_n(&g_gone, 0, __ATOMIC_SEQ_CST)) take_again();
  errno = e;
}

// Also after a stop the handlers never saw (SIGSTOP): the shell may have
// set its own modes meanwhile.
static void on_cont(int) {
  int e = errno;
  g_gone = 0;
  take_again();
  errno = e;
}

// Installs h for sig when its disposition is the default (or always: any).
// The handler runs with every signal but SIGCONT held, so a continue
// reaches on_cont while on_stop waits.
static void take(int sig, void (*h)(int), bool any) {
  struct sigaction o;
  if (!any && (sigaction(sig, nullptr, &o) || (o.sa_flags & SA_SIGINFO) || o.sa_handler != SIG_DFL)) return;
  sgset(sig, h, SA_RESTART, true);
}

void sgonce() {
  static bool done;
  if (done) return;
  done = true;
  for (int s : g_ends) take(s, on_end, false);
  for (int s : g_stops) take(s, on_stop, false);
  take(SIGCONT, on_cont, false);
}

// SIGTTIN and SIGTTOU are never held: a process in the background must
// still stop at its first change of the terminal, not make it.
void sghold(sigset_t *o) {
  sigset_t m;
  sigemptyset(&m);
  for (int s : g_ends) sigaddset(&m, s);
  sigaddset(&m, SIGTSTP);
  sigaddset(&m, SIGCONT);
  pthread_sigmask(SIG_BLOCK, &m, o);
}

void sgfree(const sigset_t *o) { pthread_sigmask(SIG_SETMASK, o, nullptr); }

// ---- raw mode ----

void on_exit_restore() {
  if (g_sb_alt) {
    // Autowrap comes back on too: the panel switched it off, and a host
    // leaving through exit would otherwise hand the shell a terminal that
    // no longer wraps.
    wrs(SB_OFF), wrs(SB_ALT_OFF);
    g_sb_alt = 0;
  }
  if (g_raw) {
    wrs("\033[?2004l");
    tcsetattr(0, TCSADRAIN, &g_orig);
    g_raw = 0;
  }
}

// Mode changes wait for output to drain but keep the input queue: a
// flushing change would throw away whatever was typed (or piped in)
// while the previous line was being evaluated.
static I rawon() {
  if (!isatty(0)) return 0;
  sigset_t o;
  sghold(&o);
  if (tcgetattr(0, &g_orig) < 0) return sgfree(&o), 0;
  if (!g_atexit) atexit(on_exit_restore), g_atexit = true;
  sgonce();
  struct termios t = g_orig;
  t.c_iflag &= ~(tcflag_t)(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  t.c_oflag &= ~(tcflag_t)OPOST;
  t.c_cflag |= CS8;
  t.c_lflag &= ~(tcflag_t)(ECHO | ICANON | IEXTEN | ISIG);
  t.c_cc[VMIN] = 1, t.c_cc[VTIME] = 0;
  g_rawt = t;
  g_raw = 1;
  if (tcsetattr(0, TCSADRAIN, &t) < 0) {
    g_raw = 0;
    sgfree(&o);
    return 0;
  }
  wrs("\033[?2004h");
  sgfree(&o);
  return 1;
}

static void rawoff() {
  if (!g_raw) return;
  sigset_t o;
  sghold(&o);
  wrs("\033[?2004l");
  tcsetattr(0, TCSADRAIN, &g_orig);
  g_raw = 0;
  sgfree(&o);
}

// ---- characters, comments, depth ----

I u8_wide(const char *p) {
  const unsigned char *s = (const unsigned char *)p;
  unsigned c = s[0];
  if (c < 0x80) return c >= 1 && c < 0x20 ? 0 : 1;
  I k = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (k < 0 || c >= 0xF8) return 1;
  unsigned u = c & (0x3F >> k);
  for (I i = 1; i <= k; i++) {
    if ((s[i] & 0xC0) != 0x80) return 1;
    u = u << 6 | (s[i] & 0x3F);
  }
  if (u == 0) return 1;
  if (u < 0x80) return u < 0x20 ? 0 : 1;
  if ((u >= 0x300 && u <= 0x36F) || (u >= 0x200B && u <= 0x200F) || u == 0x2060 ||
      (u >= 0xFE00 && u <= 0xFE0F) || u == 0xFEFF)
    return 0;
  if ((u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF && u != 0x303F) ||
      (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) ||
      (u >= 0xFE10 && u <= 0xFE19) || (u >= 0xFE30 && u <= 0xFE6F) ||
      (u >= 0xFF00 && u <= 0xFF60) || (u >= 0xFFE0 && u <= 0xFFE6) ||
      (u >= 0x1F300 && u <= 0x1F64F) || (u >= 0x1F680 && u <= 0x1F6FF) ||
      (u >= 0x1F900 && u <= 0x1F9FF) || (u >= 0x20000 && u <= 0x3FFFD))
    return 2;
  return 1;
}

// Columns of the character at p in a viewer's box: u8_wide's, but a control
// character counts 1, as the byte it is.
I u8_boxw(const char *p) {
  I w = u8_wide(p);
  return w || (unsigned char)*p >= 0x20 ? w : 1;
}

// Byte length of the character at p (at most the bytes before the NUL): a
// lead byte takes only the continuation bytes that are really there.
I u8_len(const char *p) {
  unsigned c = (unsigned char)*p;
  I k = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC0 && c < 0xE0 ? 1 : 0;
  I i = 1;
  while (i <= k && ((unsigned char)p[i] & 0xC0) == 0x80) i++;
  return i;
}

static I nx(const Ln *s, I p) { return p < s->n ? p + u8_len(s->b + p) : p; }

static I pv(const Ln *s, I p) {
  I q = 0, r = 0;
  while (q < p) r = q, q += u8_len(s->b + q);
  return r;
}

// The comment's "/" in s, or nullptr: a "/" first or after a blank or tab,
// outside a double-quoted string.
static char *cmt(char *s) {
  bool str = false;
  for (char *p = s; *p; p++) {
    if (str) {
      if (*p == '\\' && p[1]) p++;
      else if (*p == '"') str = false;
    } else if (*p == '"') {
      str = true;
    } else if (*p == '/' && (p == s || p[-1] == ' ' || p[-1] == '\t')) {
      return p;
    }
  }
  return nullptr;
}

static void strip(char *s) {
  char *c = cmt(s);
  if (c) *c = 0;
}

I sb_depth_delta(const char *s) {
  I d = 0;
  bool str = false;
  for (const char *p = s; *p; p++) {
    if (str) {
      if (*p == '\\' && p[1]) p++;
      else if (*p == '"') str = false;
    } else if (*p == '"') {
      str = true;
    } else if (*p == '/' && (p == s || p[-1] == ' ' || p[-1] == '\t')) {
      break;
    } else if (*p == '(' || *p == '[' || *p == '{') {
      d++;
    } else if (*p == ')' || *p == ']' || *p == '}') {
      d--;
    }
  }
  return d;
}

// ---- history ----
//
// The file is shared by every host of one HOME, so it is never written
// from this host's list: each host keeps the lines it accepted since its
// last save (g_hnew) and adds them to the file as it stands
// (zk_ln_history_save).

static char *g_hnew[HMAX];  // lines accepted since the last save, oldest first
static I g_hnew_n;

// t as the newest of the n strings at a (at most HMAX, oldest first,
// the oldest dropped when full), unless it equals the newest.
static void hpush(char **a, I *n, const char *t) {
  if (*n && !strcmp(a[*n - 1], t)) return;
  char *c = strdup(t);
  if (!c) return;
  if (*n == HMAX) {
    free(a[0]);
    memmove(a, a + 1, sizeof(char *) * (HMAX - 1));
    --*n;
  }
  a[(*n)++] = c;
}

// Into this host's list (what ^P and ^N browse) and among its new lines:
// the file keeps no more than the newest HMAX anyway.
// Lines a busy lock kept back are saved as the host ends.
static void hlast() { zk_ln_history_save(10000, true); }

void zk_ln_history_add(const char *t) {
  static bool reg;
  if (!reg) atexit(hlast), reg = true;
  hpush(g_hist, &g_hist_n, t);
  hpush(g_hnew, &g_hnew_n, t);
}

namespace {
// A history as the file keeps it: the newest HMAX entries, oldest first,
// none equal to the one before it; a ring (h the oldest), so a file of
// any length is read in one pass.
struct Hr {
  char *e[HMAX];
  I h, n;
};
}  // namespace

static void hrfree(Hr *r) {
  for (I i = 0; r && i < r->n; i++) free(r->e[(r->h + i) % HMAX]);
  free(r);
}

// s as the newest entry: 1, 0 when it equals the newest, -1 out of memory.
static int hput(Hr *r, const char *s) {
  if (r->n && !strcmp(r->e[(r->h + r->n - 1) % HMAX], s)) return 0;
  char *c = strdup(s);
  if (!c) return -1;
  if (r->n < HMAX) r->e[(r->h + r->n++) % HMAX] = c;
  else free(r->e[r->h]), r->e[r->h] = c, r->h = (r->h + 1) % HMAX;
  return 1;
}

// The lines of a history file put in r: a line holding a NUL byte cannot
// be a line of text and is dropped alone; a line longer than the editor
// holds keeps its first 4,095 bytes; trailing CRs and empty lines go.
// False out of memory.
static bool hread(FILE *f, Hr *r) {
  char b[LNMAX + 1];
  UJ n = 0;
  bool nul = false;
  for (int ch; (ch = getc(f)) != EOF || n || nul;) {
    if (ch != EOF && ch != '\n') {
      if (!ch) nul = true;
      else if (n < (UJ)LNMAX) b[n++] = (char)ch;
      continue;
    }
    while (n && b[n - 1] == '\r') n--;
    b[n] = 0;
    if (n && !nul && hput(r, b) < 0) return false;
    n = 0, nul = false;
    if (ch == EOF) break;
  }
  return true;
}

int zk_ln_history_merge(FILE *f, char *const *nw, I nn, char **out, UJ *len) {
  *out = nullptr, *len = 0;
  Hr *r = (Hr *)calloc(1, sizeof(Hr));
  int k = r && (!f || hread(f, r)) ? 0 : -1;
  for (I i = 0; i < nn && k >= 0; i++) {
    int a = hput(r, nw[i]);
    k = a < 0 ? -1 : k | a;
  }
  UJ n = 0;
  for (I i = 0; k > 0 && i < r->n; i++) n += strlen(r->e[(r->h + i) % HMAX]) + 1;
  char *b = k > 0 ? (char *)malloc(n + 1) : nullptr;
  if (k > 0 && !b) k = -1;
  for (I i = 0; b && i < r->n; i++) {
    const char *e = r->e[(r->h + i) % HMAX];
    UJ m = strlen(e);
    memcpy(b + *len, e, m), *len += m, b[(*len)++] = '\n';
  }
  *out = b;
  hrfree(r);
  return k;
}

// The history file is read only when it is a regular file: opened
// without blocking and judged by fstat, so a FIFO or a device in its
// place never holds the host before its first prompt; nor is such a path
// ever written.
void zk_ln_history_load() {
  int fd = open(g_histpath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) || !S_ISREG(st.st_mode))) close(fd), fd = -1, g_histpath[0] = 0;
  FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
  if (!f) {
    if (fd >= 0) close(fd);
    return;
  }
  Hr *r = (Hr *)calloc(1, sizeof(Hr));
  if (r) hread(f, r);
  fclose(f);
  for (I i = 0; r && i < r->n; i++) hpush(g_hist, &g_hist_n, r->e[(r->h + i) % HMAX]);
  hrfree(r);
}

// The same file, unchanged since a was taken (a rewrite or a rename
// changes its inode, size or times).
static bool hsame(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether the lock file lp was left by a host that is gone: it names a
// process of this machine ("<pid> <host>") that no longer runs, or it is
// a minute old (a host of another machine, or killed before it wrote its
// name).  Looked at through one descriptor and removed only while the
// path still names that file, unchanged (another host that removed it
// may have made a new one, on the same inode).
static bool hdstale(const char *lp, const char *me) {
  int fd = open(lp, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat a, b;
  if (fd < 0 || fstat(fd, &a)) return fd >= 0 && close(fd), false;
  char t[320];
  ssize_t n = read(fd, t, sizeof t - 1);
  close(fd);
  t[n > 0 ? n : 0] = 0;
  long pid = 0;
  char h[300] = "";
  bool gone = sscanf(t, "%ld %299s", &pid, h) == 2 && pid > 0 && !strcmp(h, me) &&
              kill((pid_t)pid, 0) && errno == ESRCH;
  if (!gone && time(nullptr) - a.st_mtime <= 60) return false;
  return !lstat(lp, &b) && hsame(a, b) && !unlink(lp);
}

// Where the file system refuses flock, a lock file beside the history
// (lp: "<path>.lock") made exclusively, which network mounts honour too,
// holding this host's process and machine; waited for ms at most, and
// one a host that is gone left (hdstale) is removed at once, so a host
// killed while it saved costs the others no wait.  False when it cannot
// be had.
static bool hdlock(char *lp, int ms) {
  snprintf(lp, sizeof g_histpath + 8, "%s.lock", g_histpath);
  char me[256] = "";
  gethostname(me, sizeof me - 1);
  for (int i = 0; i < ms / 5; i++) {
    int fd = open(lp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      char t[300];
      int n = snprintf(t, sizeof t, "%ld %s\n", (long)getpid(), me);
      if (write(fd, t, (size_t)n) != n) {
        // unnamed, it is taken for stale only once a minute old
      }
      return close(fd), true;
    }
    if (errno != EEXIST) return false;
    if (!hdstale(lp, me)) usleep(5000);
  }
  return false;
}

// One try of zk_ln_history_save: 1 done (the new lines are in the file), 0 the file
// changed meanwhile (try again), -1 failed (the lines stay new).  A lock
// another host holds is waited for ms at most; then the lines wait for
// the next save, unless this is the last (last: saved without it).
static int hsave1(int ms, bool last) {
  int fd = -1;
  // writable first: a network mount's lock is a record lock, which wants it
  for (int m : {O_RDWR | O_CREAT, O_RDONLY})
    if ((fd = open(g_histpath, m | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666)) >= 0 || errno != EACCES) break;
  struct stat a, b;
  if (fd < 0) return -1;
  if (fstat(fd, &a) || !S_ISREG(a.st_mode)) return close(fd), -1;
  // A host stopped while it holds the lock is waited for ms at most.
  int r = -1;
  for (int i = 0; i < ms / 5 && (r = flk(fd, LOCK_EX | LOCK_NB)) && errno == EWOULDBLOCK; i++) usleep(5000);
  char lp[sizeof g_histpath + 8];
  bool busy = r && errno == EWOULDBLOCK, dl = r && !busy && hdlock(lp, ms);
  // Saving beside a host that holds a lock could drop its lines: they are
  // kept for the next save instead, and only the last saves without one.
  if (r && !dl && !last) return close(fd), -1;
  int d = dup(fd), k = -1;
  FILE *f = d >= 0 ? fdopen(d, "r") : nullptr;
  if (!f && d >= 0) close(d);
  char *t = nullptr;
  UJ n = 0;
  if (f && !fstat(fd, &a)) k = zk_ln_history_merge(f, g_hnew, g_hnew_n, &t, &n);
  if (f) fclose(f);
  // The file the path names, as it was read: else another host replaced
  // it meanwhile (this one waited for its lock, or had none), and its
  // lines would be lost.  Without any lock only the time between this
  // look and the rename below is left open.
  if (k >= 0 && (stat(g_histpath, &b) || !hsame(a, b))) k = 0;
  else if (k > 0 && fwr(g_histpath, t, n) != 1) k = -1, eclr();
  else if (k >= 0) k = 1;
  free(t);
  if (dl) unlink(lp);
  close(fd);  // the lock goes with it
  return k;
}

// This host's new lines added to the history file as it stands, under the
// file's lock (a host waiting for it finds the file replaced, and reads
// the new one), keeping the newest HMAX: the file is replaced whole (fwr:
// a temporary beside it, renamed over it), so a full disk or a size limit
// leaves the old file, never a cut.  Nothing new, nothing written.  A
// failure leaves no error behind and keeps the lines for the next save:
// the line that was read stands.
void zk_ln_history_save(int ms, bool last) {
  if (!g_histpath[0] || !g_hnew_n) return;
  int k = 0;
  for (int t = 0; t < 16 && !k; t++) k = hsave1(ms, last);
  if (k < 1) return;
  for (I i = 0; i < g_hnew_n; i++) free(g_hnew[i]);
  g_hnew_n = 0;
}

static void lset(Ln *s, const char *t) {
  UJ n = strlen(t);
  if (n > LNMAX) n = LNMAX;
  memcpy(s->b, t, n);
  s->b[n] = 0;
  s->n = s->c = (I)n;
}

static void hmove(Ln *s, I d) {
  if (!g_hist_n) return;
  if (s->hp == g_hist_n) memcpy(s->live, s->b, sizeof s->b);
  I p = s->hp + d;
  p = p < 0 ? 0 : p > g_hist_n ? g_hist_n : p;
  s->hp = p;
  lset(s, p == g_hist_n ? s->live : g_hist[p]);
}

// ---- drawing ----

// lim is f for the plain line and f + 1 for the panel's box, whose bound
// is inclusive.
void lnwin(const Ln *s, I P, I f, I lim, I *l, I *e, I *cx) {
  I L = s->c, sum = 0;
  while (L > 0) {
    I q = pv(s, L), w = u8_wide(s->b + q);
    if (sum + w >= f - P) break;
    sum += w, L = q;
  }
  I x = P, p = L;
  while (p < s->n) {
    I w = u8_wide(s->b + p);
    if (x + w >= lim) break;
    x += w, p = nx(s, p);
  }
  *l = L, *e = p, *cx = sum;
}

void refresh(Ln *s) {
  g_input_plen = s->pl;
  if (g_sb_on) {
    sb_input(s);
    return;
  }
  // the width read afresh: the terminal may have been resized while the
  // process was stopped, when no resize reached the editor
  s->w = term_cols();
  I W = s->w, P = s->pl <= W - 2 ? s->pl : 0, l, e, cx;
  lnwin(s, P, W - 1, W - 1, &l, &e, &cx);
  // one write of the prompt, the text and the tail; a prompt too long for
  // the buffer (a very wide terminal) goes first on its own
  static char t[8192 + 64];
  UJ k = 0;
  t[k++] = '\r';
  if (P > 4096) wr(t, k), wr(s->pr, (UJ)P), k = 0;
  else memcpy(t + k, s->pr, (UJ)P), k += (UJ)P;
  memcpy(t + k, s->b + l, (UJ)(e - l)), k += (UJ)(e - l);
  memcpy(t + k, "\033[0K\r", 5), k += 5;
  // a zero count would still move one column in most terminals
  if (P + cx) k += (UJ)snprintf(t + k, 32, "\033[%dC", P + cx);
  wr(t, k);
}

// The redraw step: any key that gets here brings the panel back to live.
static void redraw(Ln *s) {
  if (g_scroll || g_hscroll) {
    g_scroll = g_hscroll = 0;
    sb_repaint_region();
  }
  refresh(s);
}

// ---- paste folding ----

static void pqfree() {
  for (I i = g_pq_i; i < g_pq_n; i++) free(g_pq[i]);
  free(g_pq);
  g_pq = nullptr, g_pq_i = g_pq_n = 0;
}

void paste_preview(Ln *s) {
  if (!g_paste_raw || !g_paste_raw_n) {
    wr("\a", 1);
    return;
  }
  I R, W, r, c;
  tsz(&r, &c) ? (R = r >= 5 ? r : 24, W = c >= 5 ? c : 80) : (R = 24, W = 80);
  char t[512];
  I lim;
  if (g_sb_on) {
    snprintf(t, sizeof t, "\033[%d;1H", R - 4), wrs(t);
    lim = R < 9 ? 3 : R - 6;
  } else {
    wrs("\r\n");
    lim = R - 2;
  }
  wrs("\033[?7l\033[1;38;2;255;176;0m");
  snprintf(t, sizeof t, "── Pasted text #%d  (%d lines) ", g_paste_no, g_paste_raw_n);
  wrs(t);
  for (I w = sb_disp(t); w < W; w++) wrs("─");
  wrs("\033[0m\r\n");
  I show = g_paste_raw_n > lim ? lim - 1 : g_paste_raw_n;
  if (show < 0) show = 0;
  const char *p = g_paste_raw;
  for (I i = 0; i < show; i++) {
    const char *q = strchr(p, '\n');
    UJ n = q ? (UJ)(q - p) : strlen(p);
    snprintf(t, sizeof t, "\033[38;2;150;142;130m%4d \033[0m", i + 1), wrs(t);
    wr(p, n > (UJ)(W - 6) ? (UJ)(W > 6 ? W - 6 : 0) : n);
    wrs("\r\n");
    p = q ? q + 1 : p + n;
  }
  if (show < g_paste_raw_n) {
    I m = g_paste_raw_n - show;
    snprintf(t, sizeof t, "\033[38;2;150;142;130m  … %d more line%s\033[0m\r\n", m, m == 1 ? "" : "s");
    wrs(t);
  }
  wrs("\033[?7h");
  if (g_sb_on) sb_chrome();
  refresh(s);
  g_preview_shown = 1;
}

// Appends n bytes to the malloc'd buffer *b of *n bytes and capacity *k.
static bool grow(char **b, UJ *n, UJ *k, const char *s, UJ m) {
  if (*n + m + 1 > *k) {
    UJ nk = *k ? *k : 1024;
    while (*n + m + 1 > nk) nk *= 2;
    char *nb = (char *)realloc(*b, nk);
    if (!nb) return false;
    *b = nb, *k = nk;
  }
  memcpy(*b + *n, s, m);
  (*b)[*n += m] = 0;
  return true;
}

// Reads the bracketed paste after ESC [ 200 ~ from s: the text, CR made LF,
// with stray escape sequences dropped; nullptr when memory runs out.  A
// paste is dropped (nullptr, *cut set) at a ^C, or when no byte of it
// comes for PWAIT ms (its end may never come); what is left of it is
// still to be read and discarded (pdrain).
char *prd(Ksrc *s, UJ *len, bool *cut) {
  char *b = nullptr;
  UJ n = 0, k = 0;
  bool ok = grow(&b, &n, &k, "", 0);
  char c;
  I r;
  // bh: c already holds the next byte, one that ended a stray sequence
  // (an escape, or a ^C, is read again as itself: a lone ESC pasted just
  // before the end marker would otherwise hide the marker, and the keys
  // typed after the paste would be taken into it)
  bool bh = false;
  while ((bh || (r = s->get(s, &c, PWAIT)) > 0) && c != 0x03) {
    bh = false;
    if (c == '\033') {
      char d;
      if ((r = s->get(s, &d, PWAIT)) <= 0) break;
      if (d == '[') {
        char num[16];
        I m = 0;
        while ((r = s->get(s, &d, PWAIT)) > 0 && d >= '0' && d <= '9')
          if (m < 15) num[m++] = d;
        num[m] = 0;
        if (r <= 0) break;
        if (d == '~' && !strcmp(num, "201")) break;
      }
      if (d == '\033' || d == 0x03) c = d, bh = true;
      continue;
    }
    if (c == '\r') c = '\n';
    if (ok) ok = grow(&b, &n, &k, &c, 1);
  }
  bool dr = r == 0 || (r > 0 && c == 0x03);
  if (cut) *cut = dr;
  if (dr || !ok) {
    free(b);
    return nullptr;
  }
  *len = n;
  return b;
}

// The rest of a dropped paste read and discarded through its end marker,
// ESC [ 201 ~, so none of it runs as keys: the lines after a ^C it holds,
// or after a pause, which a terminal relaying a paste over a slow link
// may make.  A paste whose end never comes gives the keys back once no
// byte has come for PWAIT ms more.
void pdrain(Ksrc *s) {
  static const char e[] = "\033[201~";
  char c;
  for (I m = 0; e[m] && s->get(s, &c, PWAIT) > 0;) m = c == e[m] ? m + 1 : c == '\033';
}

// A pasted line with its comment stripped and, for a continuation line,
// its leading blanks and tabs removed.
static const char *pln(char *l, bool lead) {
  strip(l);
  if (lead)
    while (*l == ' ' || *l == '\t') l++;
  return l;
}

// Appends to the statement *st the pasted lines from ln[*i] on, each after
// a blank, while its depth d stays at 1 or more.
static bool more(char **st, UJ *sn, UJ *sk, char **ln, I L, I *i, I d) {
  bool ok = true;
  while (ok && d >= 1 && *i < L) {
    const char *x = pln(ln[(*i)++], true);
    d += sb_depth_delta(x);
    ok = grow(st, sn, sk, " ", 1) && grow(st, sn, sk, x, strlen(x));
  }
  return ok;
}

// The paste after ESC [ 200 ~.  False when it makes one line longer than
// the editor holds: the line is refused whole, as the plain reader
// refuses one, instead of being cut at a byte no one chose and run.  At
// a continuation prompt the pasted lines continue the pending statement,
// as the same lines typed would.
static bool paste(Ln *s) {
  UJ pn;
  bool cut;
  char *t = prd(&g_tty, &pn, &cut);
  // a dropped paste: the bell, and its rest discarded before any key is
  // read again (the line is redrawn after)
  if (!t && cut) wr("\a", 1), pdrain(&g_tty);
  if (!t) return true;
  if (g_paste_folded && !strcmp(s->b, g_paste_ph) && g_last_paste && !strcmp(t, g_last_paste)) {
    free(t);
    paste_preview(s);
    return true;
  }
  free(g_last_paste);
  g_last_paste = t;
  char *all = nullptr;
  UJ an_ = 0, ak = 0;
  if (!grow(&all, &an_, &ak, s->b, (UJ)s->n) || !grow(&all, &an_, &ak, t, pn)) {
    free(all);
    return true;
  }
  free(g_paste_raw);
  g_paste_raw = all, g_paste_raw_n = 0;
  pqfree();
  I L = 0;
  for (UJ i = 0; i < an_; i++)
    if (all[i] == '\n') L++;
  if (an_ && all[an_ - 1] != '\n') L++;
  if (L < 2) {
    char *nl = strchr(all, '\n');
    UJ m = nl ? (UJ)(nl - all) : an_;
    if (m <= LNMAX) {
      memcpy(s->b, all, m);
      s->b[m] = 0;
      s->n = s->c = (I)m;
    }
    free(g_paste_raw);
    g_paste_raw = nullptr, g_paste_raw_n = 0;
    return m <= LNMAX;
  }
  // split a scratch copy into its L lines
  char *w = strdup(all);
  char **ln = (char **)malloc(sizeof(char *) * (UJ)L);
  char **q = (char **)malloc(sizeof(char *) * (UJ)L);
  if (!w || !ln || !q) goto fail;
  {
    char *p = w;
    for (I i = 0; i < L; i++) {
      ln[i] = p;
      char *e = strchr(p, '\n');
      if (e) *e = 0, p = e + 1;
    }
    I m = 0;
    for (I i = 0; i < L;) {
      I d = sb_depth_delta(ln[i]);
      char *st = nullptr;
      UJ sn = 0, sk = 0;
      bool ok;
      if (!i && g_cont) {
        // the first lines finish the pending statement, which the queue
        // then holds (accept drops it when the queue is taken)
        ok = grow(&st, &sn, &sk, g_cont, strlen(g_cont)) && more(&st, &sn, &sk, ln, L, &i, g_cont_depth);
      } else if (d < 1) {
        ok = grow(&st, &sn, &sk, ln[i], strlen(ln[i]));
        i++;
      } else {
        const char *h = pln(ln[i++], false);
        ok = grow(&st, &sn, &sk, h, strlen(h)) && more(&st, &sn, &sk, ln, L, &i, d);
      }
      if (!ok) {
        free(st);
        for (I j = 0; j < m; j++) free(q[j]);
        goto fail;
      }
      q[m++] = st;
    }
    g_pq = q, g_pq_i = 0, g_pq_n = m;
  }
  free(w);
  free(ln);
  g_paste_no++;
  g_paste_raw_n = L;
  g_paste_folded = 1;
  snprintf(g_paste_ph, sizeof g_paste_ph, "[Pasted text #%d +%d lines]", g_paste_no, L);
  lset(s, g_paste_ph);
  return true;
fail:
  // the paste is abandoned and the line left as it was
  free(w);
  free(ln);
  free(q);
  free(g_paste_raw);
  g_paste_raw = nullptr, g_paste_raw_n = 0;
  return true;
}

const char *paste_ph() { return g_paste_folded ? g_paste_ph : nullptr; }

// The queued statements joined by 0x1E; the queue is freed.
static char *pqjoin() {
  char *b = nullptr;
  UJ n = 0, k = 0;
  bool ok = grow(&b, &n, &k, "", 0);
  for (I i = g_pq_i; ok && i < g_pq_n; i++)
    ok = (i == g_pq_i || grow(&b, &n, &k, "\x1e", 1)) && grow(&b, &n, &k, g_pq[i], strlen(g_pq[i]));
  pqfree();
  if (!ok) free(b), b = nullptr;
  return b;
}

// ---- the editor ----

static void contdrop() {
  free(g_cont);
  g_cont = nullptr, g_cont_depth = 0;
}

static void cprompt(const char *p) {
  UJ n = strlen(p);
  if (n > 63) n = 63;
  memset(g_cont_prompt, ' ', n);
  if (n > 4) memcpy(g_cont_prompt + n - 5, "...> ", 5);
  g_cont_prompt[n] = 0;
}

static void del(Ln *s, I a, I b) {
  memmove(s->b + a, s->b + b, (UJ)(s->n - b + 1));
  s->n -= b - a;
  if (s->c > b) s->c -= b - a;
  else if (s->c > a) s->c = a;
}

// Inserts the m bytes at t (one character) at the cursor, or nothing
// when they would pass the bytes a line holds: a character is never
// stored in part.
static void ins(Ln *s, const char *t, I m) {
  if (s->n + m > LNMAX) return;
  memmove(s->b + s->c + m, s->b + s->c, (UJ)(s->n - s->c + 1));
  memcpy(s->b + s->c, t, (UJ)m);
  s->c += m, s->n += m;
}

// A typed character from its first byte c: a UTF-8 lead byte takes the
// continuation bytes that follow within KWAIT; a byte that is none is
// handed back (*back) as the next key.  Its length.
static I key8(char c, char *t, I *back) {
  unsigned char u = (unsigned char)c;
  I k = u >= 0xF0 && u < 0xF8 ? 3 : u >= 0xE0 && u < 0xF0 ? 2 : u >= 0xC0 && u < 0xE0 ? 1 : 0, m = 1;
  t[0] = c;
  for (char d; k-- > 0 && g_tty.get(&g_tty, &d, KWAIT) > 0;) {
    if (((unsigned char)d & 0xC0) != 0x80) {
      *back = (unsigned char)d;
      break;
    }
    t[m++] = d;
  }
  return m;
}

static void page(I dir) {
  I r = term_rows();
  sb_scroll_by(dir * (r >= 6 ? r - 5 : 1));
}

// The panel's input row emptied under s's prompt, and the cursor on the
// last output row, where what the line runs will print.
static void blank(Ln *s) {
  static Ln e;
  e.n = e.c = 0, e.b[0] = 0, e.pr = s->pr, e.pl = s->pl, e.w = s->w;
  sb_input(&e);
  char t[32];
  snprintf(t, sizeof t, "\033[%d;1H", term_rows() - 4), wrs(t);
}

// Accept: 0 when the line only continued a statement (start a new
// physical line), 1 with *out set (nullptr when memory ran out).
static I accept(Ln *s, char **out) {
  char *res;
  if (!g_paste_folded) {
    char *cp = strdup(s->b);
    if (!cp) {
      contdrop();
      res = nullptr;
      goto done;
    }
    strip(cp);
    I D = g_cont_depth + sb_depth_delta(cp);
    if (D > 0) {
      UJ a = g_cont ? strlen(g_cont) : 0, b = strlen(cp);
      char *j = (char *)realloc(g_cont, a + b + 2);
      if (j) {
        if (a) j[a++] = ' ';
        memcpy(j + a, cp, b + 1);
        g_cont = j, g_cont_depth = D;
        free(cp);
        rawoff();
        if (g_sb_on) sb_commit_echo(s);
        else wrs("\r\n");
        return 0;
      }
      // no memory to continue: the current line is returned alone
      contdrop();
      free(cp);
      res = strdup(s->b);
    } else if (g_cont) {
      UJ a = strlen(g_cont), b = strlen(cp);
      res = (char *)malloc(a + b + 2);
      if (res) memcpy(res, g_cont, a), res[a] = ' ', memcpy(res + a + 1, cp, b + 1);
      else res = strdup(s->b);
      contdrop();
      free(cp);
    } else {
      free(cp);
      res = strdup(s->b);
    }
  } else {
    res = strdup(s->b);
  }
done:
  g_mono_start_ms = mono_ms();
  rawoff();
  if (g_sb_on) {
    if (g_preview_shown) sb_repaint_region(), g_preview_shown = 0;
    sb_commit_echo(s);
    blank(s);
    g_input_plen = s->pl;
    spin_start();
  } else {
    wrs("\r\n");
  }
  if (g_paste_folded) {
    if (strcmp(s->b, g_paste_ph)) {
      pqfree();
      g_paste_folded = 0;
    } else if (g_pq_n > g_pq_i) {
      free(res);
      g_paste_folded = 0;
      contdrop();  // a pending statement is the queue's first
      *out = pqjoin();
      return 1;
    }
  }
  if (res && *res) zk_ln_history_add(res);
  *out = res;
  return 1;
}

// A ^V or Alt-V: the second in a row shows the paste preview.
static void arm(Ln *s, bool *armed) {
  if (*armed) paste_preview(s);
  *armed = !*armed;
}

// Leaves a line the editor refuses (a paste longer than it holds): nothing
// of it is kept, a pending statement is dropped with it, and rdl fails
// 'limit as the plain reader does.
static char *refuse(Ln *s) {
  pqfree();  // a folded paste on the line goes with it
  g_paste_folded = 0;
  contdrop();
  rawoff();
  if (g_sb_on) {
    if (g_preview_shown) sb_repaint_region(), g_preview_shown = 0;
    blank(s);
  } else {
    wrs("\r\n");
  }
  g_refused = true;
  return nullptr;
}

static char *edit(const char *prompt) {
  Ln s;
  bool armed = false;  // a ^V or Alt-V was the last key
  I back = -1;         // a byte that cut an escape sequence short: the next key
newline:
  memset(&s, 0, sizeof s);
  if (g_cont) {
    cprompt(prompt);
    s.pr = g_cont_prompt;
  } else {
    s.pr = prompt;
  }
  s.pl = (I)strlen(s.pr);
  s.w = term_cols();
  s.hp = g_hist_n;
  if (!g_raw && !rawon()) return nullptr;
  if (g_sb_on) sb_region(), sb_chrome();
  refresh(&s);
  for (;;) {
    if (g_winch) {
      g_winch = 0;
      if (g_sb_on) sb_resync();
      refresh(&s);
    }
    char c;
    I r = back < 0 ? rdk(&c) : (c = (char)back, back = -1, 1);
    if (r < 0) continue;
    if (r == 0) {
      rawoff();
      contdrop();
      if (s.n) {
        char *o;
        accept(&s, &o);
        return o;
      }
      if (g_sb_on) g_sb_on = 0, sb_teardown();
      return nullptr;
    }
    unsigned char u = (unsigned char)c;
    switch (u) {
    case 0x01: s.c = 0; break;
    case 0x02: s.c = pv(&s, s.c); break;
    case 0x03:
      s.n = s.c = 0, s.b[0] = 0;
      contdrop();
      wrs("^C\r\n");
      rawoff();
      return strdup("");
    case 0x04:
      if (!s.n) {
        contdrop();
        rawoff();
        wrs("\r\n");
        // the user ends the session: the panel goes as at end of input
        if (g_sb_on) g_sb_on = 0, sb_teardown();
        return nullptr;
      }
      if (s.c < s.n) del(&s, s.c, nx(&s, s.c));
      break;
    case 0x05: s.c = s.n; break;
    case 0x06: s.c = nx(&s, s.c); break;
    case 0x08:
    case 0x7F:
      if (s.c) del(&s, pv(&s, s.c), s.c);
      break;
    case 0x09: armed = false; continue;
    case 0x0A:
    case 0x0D: {
      char *o;
      if (accept(&s, &o)) return o;
      goto newline;
    }
    case 0x0B: s.b[s.n = s.c] = 0; break;
    case 0x0C:
      wrs("\033[H\033[2J\033[3J");
      rclr();
      g_scroll = g_hscroll = 0;
      if (g_sb_on) sb_region(), sb_chrome();
      break;
    case 0x0E: hmove(&s, 1); break;
    case 0x10: hmove(&s, -1); break;
    case 0x15: del(&s, 0, s.c); break;
    case 0x16: arm(&s, &armed); continue;
    case 0x17: {
      I p = s.c;
      while (p > 0 && s.b[p - 1] == ' ') p--;
      while (p > 0 && s.b[p - 1] != ' ') p--;
      del(&s, p, s.c);
      break;
    }
    case 0x1B: {
      Key k;
      kdec(&g_tty, &k);
      back = k.back;
      // The panel's keys: lines up, columns right; they redraw only
      // through the scroll and leave the panel scrolled.
      I up = 0, rt = 0, m = (k.n - 32) & 0x43;
      bool pan = false;
      switch (k.k) {
      case K_ALTV: arm(&s, &armed); continue;
      case K_UP: hmove(&s, -1); break;
      case K_DOWN: hmove(&s, 1); break;
      case K_RIGHT: s.c = nx(&s, s.c); break;
      case K_LEFT: s.c = pv(&s, s.c); break;
      case K_HOME: s.c = 0; break;
      case K_END: s.c = s.n; break;
      case K_DEL:
        if (s.c < s.n) del(&s, s.c, nx(&s, s.c));
        break;
      case K_PASTE:
        if (!paste(&s)) return refuse(&s);
        break;
      case K_PGUP:
      case K_PGDN: pan = true; break;
      case K_MODR:
      case K_MODL: rt = k.k == K_MODR ? 8 : -8, pan = true; break;
      case K_MOUSE:
        up = k.n == 64 ? 3 : k.n == 65 ? -3 : 0;
        rt = k.n == 66 ? -6 : k.n == 67 ? 6 : 0;
        pan = true;
        break;
      case K_X10: up = m == 64 ? 3 : m == 65 ? -3 : 0, pan = true; break;
      default: break;
      }
      if (!pan || !g_sb_on) break;
      if (k.k == K_PGUP || k.k == K_PGDN) page(k.k == K_PGUP ? 1 : -1);
      if (up) sb_scroll_by(up);
      if (rt) sb_hscroll_by(rt);
      refresh(&s);
      armed = false;
      continue;
    }
    default:
      if (u >= 0x20) {
        char t[4];
        I m = key8(c, t, &back);
        ins(&s, t, m);
      }
      break;
    }
    armed = false;
    redraw(&s);
  }
}

// A read while the editor already waits for a line (rdl from a timer's or
// a port's handler that runs between keys) edits a line of its own: the
// outer line's pending statement is put aside meanwhile, and raw mode and
// a redraw of the outer line come back after it, since the nested line
// hands the terminal back as any finished line does.
char *zk_ln_readline(const char *prompt) {
  if (!g_raw) return edit(prompt);
  char *c = g_cont, *r;
  I d = g_cont_depth;
  g_cont = nullptr, g_cont_depth = 0;
  if (!g_sb_on) wrs("\r\n");
  r = edit(prompt);
  contdrop();
  g_cont = c, g_cont_depth = d;
  if (!g_raw) rawon();
  g_winch = 1;
  return r;
}

// ---- choosing the editor ----

I zk_ln_under_rlwrap() {
  long me = (long)getpid(), p = (long)getppid();
  if (p <= 1) return 0;
  for (I k = 1;; k++) {
    char path[64], b[1024];
    snprintf(path, sizeof path, "/proc/%ld/comm", p);
    FILE *f = fopen(path, "r");
    if (!f) return 0;
    char nm[128];
    bool got = fgets(nm, sizeof nm, f);
    fclose(f);
    if (!got) return 0;
    UJ n = strlen(nm);
    while (n && (nm[n - 1] == '\n' || nm[n - 1] == '\r')) nm[--n] = 0;
    long pp = 0;
    snprintf(path, sizeof path, "/proc/%ld/stat", p);
    if ((f = fopen(path, "r"))) {
      if (fgets(b, sizeof b, f)) {
        char *e = strrchr(b, ')');
        if (!e || sscanf(e + 1, " %*c %ld", &pp) != 1) pp = 0;
      }
      fclose(f);
    }
    const char *base = strrchr(nm, '/');
    base = base ? base + 1 : nm;
    if (!strcmp(base, "rlwrap") || !strcmp(base, "rlfe")) return 1;
    if (pp < 2 || pp == me || k == 4) return 0;
    me = p, p = pp;
  }
}

I zk_ln_interactive() {
  static I rl = -1;
  static bool told;
  if (getenv("ZELKO_NO_EDIT")) return 0;
  if (!isatty(0) || !isatty(1)) return 0;
  const char *t = getenv("TERM");
  if (t && (!strcmp(t, "dumb") || !strcmp(t, "cons25") || !strcmp(t, "emacs"))) return 0;
  if (rl < 0) {
    const char *e = getenv("ZELKO_RLWRAP");
    rl = e && *e ? *e != '0' : zk_ln_under_rlwrap();
  }
  if (!rl) return 1;
  if (!told && qls < 0 && qtp <= 0) {
    told = true;
    fputs("zelko: started under rlwrap -- leaving line editing to it.\n"
          "       zelko has had its own editor since 1.9.5: start it with ./z (no rlwrap) to use that instead.\n",
          stderr);
    fflush(stderr);
  }
  return 0;
}

// ---- the builtin ----

char *lnk_cstr(V x) {
  const char *s;
  UJ n;
  if (tp(x) == tCHR) s = PC(x), n = nx(x);
  else if (tp(x) == tSYMA) s = su(ip(x)), n = strlen(s);
  else return nullptr;
  char *c = (char *)malloc(n + 1);
  if (!c) return nullptr;
  memcpy(c, s, n);
  c[n] = 0;
  return c;
}

// The plain reader: the prompt, then bytes up to a line feed.  A line
// longer than 4094 bytes is refused whole: the rest of it is read and
// dropped through its line feed and the call fails 'limit, so no tail of
// a line is ever taken for the next one.
static V plain(const char *pr) {
  if (pr && *pr) wrs(pr);
  char b[4096];
  I n = 0;
  while (n < 4094) {
    char c;
    if (serving()) serve();
    ssize_t r = read(0, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (!n) exit(0);
      break;
    }
    b[n++] = c;
    if (c == '\n') break;
  }
  if (n == 4094 && b[n - 1] != '\n') {
    for (;;) {
      char c;
      if (serving()) serve();
      ssize_t r = read(0, &c, 1);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || c == '\n') break;
    }
    g_mono_start_ms = mono_ms();
    return ez0();
  }
  if (b[n - 1] != '\n') b[n++] = '\n';
  g_mono_start_ms = mono_ms();
  return aCn(b, (U)n);
}

V rdlC(V x) {
  char *p = lnk_cstr(x);
  mr(x);
  static bool first = true;
  if (first) {
    first = false;
    zk_ext_startup_once();
    const char *h = getenv("HOME");
    if (h && *h && strlen(h) + 20 < 512) {
      snprintf(g_histpath, sizeof g_histpath, "%s/.zelko_history", h);
      zk_ln_history_load();
    }
  }
  if (!zk_ln_interactive()) {
    V r = plain(p);
    free(p);
    return r;
  }
  char *l = zk_ln_readline(p ? p : "");
  free(p);
  if (!l && g_refused) {
    g_refused = false;
    g_mono_start_ms = mono_ms();
    return ez0();
  }
  if (!l) exit(0);
  zk_ln_history_save();
  UJ n = strlen(l);
  V r = an((U)n + 1, tCHR);
  memcpy(PC(r), l, n);
  PC(r)[n] = '\n';
  free(l);
  return r;
}

}  // namespace zk
