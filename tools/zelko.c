/* zelko: a minimal host.  With a script file it evaluates the file
   statement by statement and prints each result in its source form; lines
   whose brackets, string or block comment are still open continue onto
   the next line, so a lambda may span several lines (a backslash line is
   always one command).  Without one it is interactive: it reads each
   line with the engine's line reader (`rdl`: the editor on a terminal),
   and with -p it shows the scrollback panel (`sbb`).  Uses only the public
   C interface. */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include "zelko_capi.h"

/* One script line into b (cap bytes, with its line feed and a NUL): its
   length; -1 at end of input; -2 for a line longer than cap - 1 bytes,
   read and dropped through its line feed, so no tail of it is ever taken
   for a statement; -3 for a line holding a NUL byte, which a C string
   would silently cut. */
static long rdline(FILE *in, char *b, size_t cap) {
  size_t n = 0;
  int c, nul = 0;
  while ((c = getc(in)) != EOF) {
    if (n + 1 >= cap) {
      while (c != EOF && c != '\n') c = getc(in);
      return -2;
    }
    nul |= !c;
    b[n++] = (char)c;
    if (c == '\n') break;
  }
  b[n] = 0;
  if (!n) return -1;
  return nul ? -3 : (long)n;
}

/* What a script line leaves open for the next: brackets, a string, a
   block comment.  The rules are the engine's own, so that the host splits
   a script into the statements that loading it (\l) runs: strings may
   span lines; a "/" at a line's start or after a blank begins a comment,
   and one with nothing after it on its line opens a block comment, which
   ends at the next line holding a single backslash. */
typedef struct {
  int d, str, cm;
} Open;

static void scan(const char *s, Open *o) {
  if (o->cm) {
    o->cm = strcmp(s, "\\\n") && strcmp(s, "\\");
    return;
  }
  for (const char *p = s; *p; p++) {
    if (o->str) {
      if (*p == '\\' && p[1]) p++;
      else if (*p == '"') o->str = 0;
    } else if (*p == '"') o->str = 1;
    else if (*p == '/' && (p == s || p[-1] == ' ' || p[-1] == '\t' || p[-1] == '\r')) {
      o->cm = p[1] == '\n' || !p[1];
      break;
    } else if (*p == '(' || *p == '[' || *p == '{') o->d++;
    else if (*p == ')' || *p == ']' || *p == '}') o->d--;
  }
}

/* An error line on standard error: what was printed before it goes out
   first, so that one pipe holding both streams keeps their order, and the
   text and its line feed go in one write, so that no other output lands
   inside it. */
static void eput(const char *s) {
  fflush(stdout);
  struct iovec v[2] = {{(void *)s, strlen(s)}, {"\n", 1}};
  ssize_t r = writev(2, v, 2);
  (void)r;
}

/* A failure is reported once: the engine has already printed it when it
   showed a coded diagnostic, else its plain text goes to standard error. */
static void report(void) {
  if (!zelko_error_shown()) eput(zelko_last_error());
}

/* Ends the host as its own printing would (SIGPIPE) once the reader of
   standard output has gone: the engine's writes to it fail 'io instead
   of raising the signal, and a script would otherwise run to its end
   failing at every write.  A pipe or socket whose reader has gone polls
   as an error or a hang-up. */
static void gone(void) {
  struct pollfd p = {1, 0, 0};
  if (poll(&p, 1, 0) != 1 || !(p.revents & (POLLERR | POLLHUP))) return;
  signal(SIGPIPE, SIG_DFL);
  raise(SIGPIPE);
  _exit(141);
}

static int run(const char *stmt) {
  zelko_value v = zelko_eval_str(stmt);
  if (!v) {
    gone();
    report();
    return 1;
  }
  /* the generic null (a statement with no value) prints nothing */
  if (v != zelko_null()) {
    char *s = zelko_format_plain(v);
    /* flushed at once: the engine writes to descriptor 1 itself (the file
       verbs), and a result held in stdio's buffer would come after that */
    if (s) printf("%s\n", s), fflush(stdout);
    zelko_free(s);
  }
  zelko_release(v);
  return 0;
}

/* Writes text through the engine's handle h (1 or 2), so that the panel's
   output ring sees it as it sees every other console write. */
static void put(int h, const char *s, size_t n) {
  zelko_value t = zelko_from_bytes(s, (long long)n);
  zelko_value r = t ? zelko_call(h == 1 ? "zh.o" : "zh.e", &t, 1) : 0;
  zelko_release(t);
  zelko_release(r);
}

static void show(const char *stmt) {
  zelko_value v = zelko_eval_str(stmt);
  if (!v) {
    gone();
    if (zelko_error_shown()) return;
    /* one write, so the error and its line feed stay together */
    const char *e = zelko_last_error();
    size_t n = strlen(e);
    char *b = malloc(n + 1);
    if (b) memcpy(b, e, n), b[n] = '\n', put(2, b, n + 1);
    else put(2, e, n), put(2, "\n", 1);
    free(b);
    return;
  }
  if (v != zelko_null()) {
    char *s = zelko_format(v);
    if (s) put(1, s, strlen(s)), put(1, "\n", 1);
    zelko_free(s);
  }
  zelko_release(v);
}

/* The read-eval-print loop: rdl ends the process at end of input. */
static int repl(int panel) {
  zelko_value d = zelko_eval_str(".zh.o:{1 x;};.zh.e:{2 x;}");
  zelko_release(d);
  const char *sbb = "`sbb (1;\"\001zelko\001 \002 MB\003interactive\";0)";
  if (panel) zelko_release(zelko_eval_str(sbb));
  for (;;) {
    zelko_value l = zelko_eval_str("`rdl \"z) \"");
    long n = l ? zelko_to_string(l, NULL, 0) : -1;
    char *b = n >= 0 ? malloc((size_t)n + 1) : NULL;
    if (!b) {
      zelko_release(l);
      /* a line too long was refused whole: say so and read the next */
      if (!l && !strncmp(zelko_last_error(), "'limit", 6)) {
        if (!zelko_error_shown()) put(2, "'limit\n", 7);
        continue;
      }
      report();
      return 1;
    }
    zelko_to_string(l, b, n + 1);
    zelko_release(l);
    if (memchr(b, 0, (size_t)n)) {
      put(2, "'domain\n", 8);
      free(b);
      continue;
    }
    if (n && b[n - 1] == '\n') b[--n] = 0;
    /* a folded paste brings several statements joined by 0x1E */
    for (char *p = b, *e; p; p = e) {
      if ((e = strchr(p, 0x1E))) *e++ = 0;
      if (*p) show(p);
    }
    free(b);
    if (panel) zelko_release(zelko_eval_str(sbb));
  }
}

int main(int argc, char **argv) {
  FILE *in = stdin;
  /* A write past the file-size limit (ulimit -f) then fails with EFBIG,
     which the engine reports as 'io after removing its temporary file,
     instead of ending the process and leaving that file behind. */
  signal(SIGXFSZ, SIG_IGN);
  int panel = argc > 1 && !strcmp(argv[1], "-p");
  if (argc == 1 || (panel && argc == 2)) {
    if (zelko_init(getenv("ZELKO_HOME")) != 0) eput(zelko_last_error());
    return repl(panel);
  }
  struct stat st;
  if (!(in = fopen(argv[1], "r")) || (fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode))) {
    if (in) fclose(in), errno = EISDIR;
    perror(argv[1]);
    return 1;
  }
  if (zelko_init(getenv("ZELKO_HOME")) != 0) eput(zelko_last_error());
  static char line[65537], buf[1 << 20];
  size_t n = 0;
  Open o = {0, 0, 0};
  int bad = 0, kept = 0;
  long k;
  while ((k = rdline(in, line, sizeof line)) != -1) {
    /* a refused line drops the statement it belonged to, and only it */
    if (k < 0) {
      eput(k == -2 ? "'limit" : "'domain");
      n = 0, o = (Open){0, 0, 0}, bad = 1;
      continue;
    }
    size_t l = (size_t)k;
    /* a carriage return before the line feed goes, as loading drops it */
    if (l >= 2 && line[l - 2] == '\r' && line[l - 1] == '\n') line[--l - 1] = '\n', line[l] = 0;
    if (n + l + 2 > sizeof buf) {
      eput("'limit: statement too long");
      n = 0, o = (Open){0, 0, 0}, bad = 1;
      continue;
    }
    memcpy(buf + n, line, l + 1);
    n += l;
    /* a backslash line is one command: its text is no expression, so
       brackets in it (a shell line, a path) never open a statement */
    kept = o.cm;
    if (n != l || line[0] != '\\') scan(line, &o);
    kept |= o.cm;
    /* the engine finds a block comment by the line feeds around its two
       lines, and loading ends a script's last line with one: a statement
       ending in a comment keeps its line feed */
    if (kept && buf[n - 1] != '\n') buf[n++] = '\n', buf[n] = 0;
    if (o.d > 0 || o.str || o.cm) continue;
    while (n && !kept && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = 0;
    if (n) bad |= run(buf);
    n = 0, o = (Open){0, 0, 0};
  }
  if (ferror(in)) {
    fflush(stdout);
    perror(argv[1]);
    return 1;
  }
  /* an unclosed block comment goes as it stands: the engine refuses it */
  if (n) bad |= run(buf);
  zelko_shutdown();
  return bad;
}
