/* The engine on the small stacks hosts give their threads: every walk
   that recurses on the native stack, run on threads of 64, 128, 256 and
   512 KiB, answers or fails 'stack or 'limit, never ends the process.
   Each case runs in a child of its own (fork, then a thread of the given
   stack), so a crash fails that case and the sweep goes on.  The deep
   value a case walks is built on the child's main thread, with the
   ordinary 8 MiB stack; only the walk runs on the small one, and after it
   that thread must still evaluate a shallow statement: the error path
   left the thread sound.  Then the same through the example host's
   main thread under `ulimit -s` and through scripts that load themselves
   or each other.  Last, the backslash commands and the shell's builtins
   on the smallest threads and at every depth down to the reserve. */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include "zelko_capi.h"
#include "check.h"

int zk_ext_verb(const char *name, zelko_value (*fn)(zelko_value));

/* Sanitized frames are several times larger (the engine scales its
   reserve by four there): the sweep scales every stack by four too.  A
   sanitized child takes about a second, so there the sweep runs the
   smallest stack alone, each case once, to stay within a minute. */
#if defined(__SANITIZE_ADDRESS__)
#define SCALE 4
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCALE 4
#endif
#endif
#ifndef SCALE
#define SCALE 1
#endif
#define NSIZE (SCALE == 1 ? 4 : 1)

#define PATHN 4096
static char script_a[PATHN], script_b[PATHN], script_c[PATHN];

/* "(((1)))" n deep, and other texts the parser nests in. */
static char *nest(const char *open, const char *mid, const char *close, int n) {
  size_t lo = strlen(open), lc = strlen(close), lm = strlen(mid);
  char *s = malloc(n * (lo + lc) + lm + 1), *p = s;
  for (int i = 0; i < n; i++) memcpy(p, open, lo), p += lo;
  memcpy(p, mid, lm), p += lm;
  for (int i = 0; i < n; i++) memcpy(p, close, lc), p += lc;
  *p = 0;
  return s;
}

/* A native verb that calls back into the engine one level shallower:
   `cbk n goes n host frames and n engine entries deep. */
static zelko_value cbk(zelko_value x) {
  long long n = zelko_to_int(x, NULL);
  zelko_release(x);
  if (n <= 0) return zelko_int(0);
  char t[64];
  snprintf(t, sizeof t, "1+`cbk %lld", n - 1);
  return zelko_eval_str(t);
}

/* zelko_format of a global: the host's printing route. */
static zelko_value fmt_global(const char *name) {
  zelko_value g = zelko_get_global(name);
  if (!g) return 0;
  char *s = zelko_format(g);
  zelko_release(g);
  if (!s) return 0;
  zelko_value r = zelko_from_bytes(s, (long long)strlen(s));
  zelko_free(s);
  return r;
}

typedef struct {
  const char *name;
  const char *setup; /* on the child's main thread, before the walk */
  const char *text;  /* the walk: text to evaluate ... */
  int deep;          /* ... or, when text is 0, a nest() of this depth */
  const char *o, *m, *c;
  const char *fmt;  /* ... or the global zelko_format prints */
  const char *want; /* the answer's form when it answers, or 0 for any */
} Case;

static Case cases[] = {
    {"parens 440", 0, 0, 440, "(", "1", ")", 0, "1"},
    {"parens 500", 0, 0, 500, "(", "1", ")", 0, "1"},
    {"minus chain", 0, 0, 450, "1-", "1", "", 0, "0"},
    {"brackets", 0, 0, 400, "1+(2*", "1", ")", 0, 0},
    {"lambdas", 0, 0, 400, "{", "1", "}[]", 0, "1"},
    {"lambda bodies", 0, 0, 300, "{1+", "x", "}[1]", 0, 0},
    {"recursion", "f:{$[x>0;1+f x-1;0]}", "f 100000", 0, 0, 0, 0, 0, 0},
    {"callbacks", 0, "`cbk 100000", 0, 0, 0, 0, 0, 0},
    {"format list", "d:1500 {,x}/1", 0, 0, 0, 0, 0, "d", 0},
    {"format dict", "e:1500 {`a`b!(x;1)}/1", 0, 0, 0, 0, 0, "e", 0},
    {"source form", "d:1500 {,x}/1", "#`k d", 0, 0, 0, 0, 0, "1501"},
    {"json", "d:1500 {,x}/1", "#`j d", 0, 0, 0, 0, 0, "3001"},
    {"json dict", "e:1500 {`a`b!(x;1)}/1", "#`j e", 0, 0, 0, 0, 0, 0},
    {"json read", "s:(1000#\"[\"),\"1\",1000#\"]\"", "#`j?s", 0, 0, 0, 0, 0, "1"},
    /* messages nest 256 deep at most */
    {"message", "d:250 {,x}/1", "#-8!d", 0, 0, 0, 0, 0, 0},
    {"message dict", "e:120 {`a`b!(x;1)}/1", "#-8!e", 0, 0, 0, 0, 0, 0},
    {"message read", "b:-8!250 {,x}/1", "#-9!b", 0, 0, 0, 0, 0, "1"},
    {"serialise", "d:250 {,x}/1", "#`ser d", 0, 0, 0, 0, 0, 0},
    {"serialise dict", "e:120 {`a`b!(x;1)}/1", "#`ser e", 0, 0, 0, 0, 0, 0},
    {"deserialise", "b:`ser 250 {,x}/1", "#`des b", 0, 0, 0, 0, 0, "1"},
    {"enlist dict", "e:1500 {`a`b!(x;1)}/1", "#?(e;e)", 0, 0, 0, 0, 0, 0},
    {"dict over rows", 0, "#1500 {(,`a)!,x}/0", 0, 0, 0, 0, 0, 0},
    {"absent rows", "w:700 {([]a:,x)}/0", "#w@0 1", 0, 0, 0, 0, 0, 0},
    {"match", "d:1500 {,x}/1;d2:1500 {,x}/1", "d~d2", 0, 0, 0, 0, 0, "1"},
    {"match dict", "e:1500 {`a`b!(x;1)}/1;e2:1500 {`a`b!(x;1)}/1", "e~e2", 0, 0, 0, 0, 0, "1"},
    {"amend", "d:1500 {,x}/1", "#.[d;1499#0;:;5]", 0, 0, 0, 0, 0, "1"},
    {"each", "d:1500 {,x}/1", "#d+1", 0, 0, 0, 0, 0, "1"},
    {"compare", "d:1500 {,x}/1;d2:1500 {,x}/2", "d=d2", 0, 0, 0, 0, 0, 0},
    {"grade", "d:1500 {,x}/1;d2:1500 {,x}/2", "<(d2;d)", 0, 0, 0, 0, 0, "1 0"},
    {"distinct", "d:1500 {,x}/1;d2:1500 {,x}/2", "#?(d;d2;d)", 0, 0, 0, 0, 0, "2"},
    {"text eval", "g:{$[x>0;1+. \"g \",($x-1);0]}", "g 100000", 0, 0, 0, 0, 0, 0},
    {"trap", "h:{$[x>0;1+.[h;,x-1;{0}];0]}", "h 100000", 0, 0, 0, 0, 0, 0},
    {"load self", 0, script_a, 0, 0, 0, 0, 0, 0},
    {"load each other", 0, script_b, 0, 0, 0, 0, 0, 0},
};
#define NCASE (int)(sizeof cases / sizeof *cases)

typedef struct {
  const Case *c;
  int st; /* 0 sound, 1 a wrong answer or error */
  char got[200];
} Run;

/* 'stack or 'limit, as the error text or as the coded diagnostic a load
   printed. */
static int allowed_error(const char *e) {
  return !strncmp(e, "'stack", 6) || !strncmp(e, "'limit", 6) || strstr(e, "error[E0110]") ||
         strstr(e, "error[E0108]");
}

/* A load prints its error and clears it, so what it printed is read
   back from standard error, which the child sends to a scratch file. */
static void printed(char *to, size_t cap) {
  fflush(stderr);
  long n = lseek(2, 0, SEEK_CUR);
  if (n <= 0) return;
  n = n > (long)cap - 1 ? (long)cap - 1 : n;
  ssize_t k = pread(2, to, (size_t)n, 0);
  to[k > 0 ? k : 0] = 0;
}

static void *walk(void *arg) {
  Run *r = arg;
  const Case *c = r->c;
  char *t = c->text ? (char *)c->text : c->fmt ? 0 : nest(c->o, c->m, c->c, c->deep);
  zelko_value v = c->fmt ? fmt_global(c->fmt) : zelko_eval_str(t);
  if (t && !c->text) free(t);
  if (!v) {
    snprintf(r->got, sizeof r->got, "%s", zelko_last_error());
    if (!*r->got) printed(r->got, sizeof r->got);
    r->st = !allowed_error(r->got);
  } else {
    char *s = zelko_format(v);
    snprintf(r->got, sizeof r->got, "%s", s ? s : "(no form)");
    r->st = c->want && (!s || strcmp(s, c->want));
    zelko_free(s);
    zelko_release(v);
  }
  /* The thread is still sound after whatever happened. */
  v = zelko_eval_str("+/!10");
  if (!v || zelko_to_int(v, NULL) != 45) {
    r->st = 1;
    snprintf(r->got + strlen(r->got), sizeof r->got - strlen(r->got), " / then: %s",
             v ? "wrong" : zelko_last_error());
  }
  zelko_release(v);
  return 0;
}

/* fn(arg) on a new thread of `stack` bytes, to its end: 0 when the thread
   could not start. */
static int on_thread(size_t stack, void *(*fn)(void *), void *arg) {
  pthread_attr_t at;
  pthread_attr_init(&at);
  pthread_attr_setstacksize(&at, stack);
  pthread_t th;
  int e = pthread_create(&th, &at, fn, arg);
  pthread_attr_destroy(&at);
  return !e && !pthread_join(th, NULL);
}

/* fn(arg) on a new thread whose stack is `stack` bytes of memory the host
   maps itself, as hosts with stacks of their own do: the thread's
   descriptor and thread-local blocks are then taken from that memory too,
   so a few KiB less is left to the engine than on_thread leaves. */
static int on_own_stack(size_t stack, void *(*fn)(void *), void *arg) {
  void *m = mmap(NULL, stack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return 0;
  pthread_attr_t at;
  pthread_attr_init(&at);
  pthread_attr_setstack(&at, m, stack);
  pthread_t th;
  int e = pthread_create(&th, &at, fn, arg);
  pthread_attr_destroy(&at);
  int ok = !e && !pthread_join(th, NULL);
  munmap(m, stack);
  return ok;
}

/* In a child: the case on a thread of `stack` bytes; exit 0 when sound. */
static void child(const Case *c, size_t stack, int diag) {
  alarm(tscaled(60));
  zelko_set_diagnostics(diag);
  int err = dup(2);
  FILE *tf = tmpfile();
  if (!tf || err < 0) _exit(5);
  dup2(fileno(tf), 2);
  if (c->setup) {
    zelko_value s = zelko_eval_str(c->setup);
    if (!s) {
      fprintf(stderr, "  setup of %s: %s\n", c->name, zelko_last_error());
      _exit(3);
    }
    zelko_release(s);
  }
  Run r = {c, 0, ""};
  if (!on_thread(stack, walk, &r)) _exit(4);
  dup2(err, 2);
  if (r.st || getenv("ZK_STACK_VERBOSE"))
    fprintf(stderr, "  %s on %zu KiB: %.150s\n", c->name, stack >> 10, r.got);
  _exit(r.st);
}

static int run_case(const Case *c, size_t stack, int diag) {
  fflush(NULL);
  pid_t p = tfork(300);
  if (p == 0) child(c, stack, diag);
  int st = 0;
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  if (p < 0 || waitpid(p, &st, 0) != p) return 0;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  if (getenv("ZK_STACK_VERBOSE"))
    fprintf(stderr, "  %s on %zu KiB: %.3fs\n", c->name, stack >> 10,
            (double)(t1.tv_sec - t0.tv_sec) + 1e-9 * (double)(t1.tv_nsec - t0.tv_nsec));
  if (WIFSIGNALED(st))
    fprintf(stderr, "  %s on %zu KiB: signal %d\n", c->name, stack >> 10, WTERMSIG(st));
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

/* The example host's main thread under a stack limit: a script that
   loads itself must stop with 'stack and the host end normally. */
static int host_main(const char *host, size_t stack) {
  fflush(NULL);
  pid_t p = tfork(300);
  if (p == 0) {
    struct rlimit rl = {stack, stack};
    setrlimit(RLIMIT_STACK, &rl);
    int dn = open("/dev/null", 1);
    dup2(dn, 1), dup2(dn, 2);
    execl(host, host, script_c, (char *)NULL);
    _exit(127);
  }
  int st = 0;
  if (p < 0 || waitpid(p, &st, 0) != p) return 0;
  if (!WIFEXITED(st)) fprintf(stderr, "  host under ulimit -s %zu: signal %d\n", stack >> 10, WTERMSIG(st));
  return WIFEXITED(st) && WEXITSTATUS(st) != 127;
}

/* Every entry that fails names why, on a thread too small for the
   engine's walks as on any other: each call below either answers or
   fails with a text of its own in zelko_last_error (the text set before
   it, which entries that do not clear it would leave, does not count).
   Two plain dicts made a list become a table, which the engine builds. */
static zelko_value d1, d2;
static const char *const nm2[] = {"a", "b"};
static zelko_value e_list(void) { return zelko_make_list((zelko_value[]){d1, d2}, 2); }
static zelko_value e_dict(void) { return zelko_make_dict(nm2, (zelko_value[]){d1, d2}, 2); }
static zelko_value e_table(void) { return zelko_make_table(nm2, (zelko_value[]){d1, d2}, 2); }
static zelko_value e_eval(void) { return zelko_eval_str("(`a`b!1 2;`a`b!3 4)"); }
static zelko_value e_call(void) { return zelko_call("stkf", (zelko_value[]){d1}, 1); }
static zelko_value e_global(void) { return zelko_get_global("stkd1"); }
static zelko_value e_format(void) {
  char *s = zelko_format(d1);
  zelko_value r = s ? zelko_from_bytes(s, (long long)strlen(s)) : 0;
  zelko_free(s);
  return r;
}
static zelko_value e_badcount(void) { return zelko_make_list(NULL, 2); }
static zelko_value e_negative(void) { return zelko_from_int64(NULL, -1); }
static zelko_value e_nosyms(void) { return zelko_from_symbols(NULL, 3); }
static zelko_value e_nullfmt(void) { return zelko_format(0) ? zelko_null() : 0; }
static struct {
  const char *name;
  zelko_value (*fn)(void);
  int fails; /* 1: must fail, on any stack */
} entries[] = {
    {"make_list", e_list, 0},        {"make_dict", e_dict, 0},     {"make_table", e_table, 0},
    {"eval", e_eval, 0},             {"call", e_call, 0},          {"get_global", e_global, 0},
    {"format", e_format, 0},         {"null items", e_badcount, 1}, {"negative count", e_negative, 1},
    {"null symbols", e_nosyms, 1},   {"null format", e_nullfmt, 1},
};
#define NENTRY (int)(sizeof entries / sizeof *entries)
static int entry_bad[NENTRY];
static char entry_got[NENTRY][120];

static void *named_failures(void *u) {
  (void)u;
  for (int i = 0; i < NENTRY; i++) {
    zelko_release(zelko_table_column(0, -1)); /* a known text, to tell a stale one */
    char before[200];
    snprintf(before, sizeof before, "%s", zelko_last_error());
    zelko_value v = entries[i].fn();
    const char *e = zelko_last_error();
    snprintf(entry_got[i], sizeof entry_got[i], "%s", v ? "answered" : e);
    entry_bad[i] = v ? entries[i].fails : !*e || !strcmp(e, before);
    zelko_release(v);
  }
  return 0;
}

static int named_report(size_t stack) {
  int ok = 1;
  for (int i = 0; i < NENTRY; i++)
    if (entry_bad[i] || getenv("ZK_STACK_VERBOSE")) {
      ok &= !entry_bad[i];
      fprintf(stderr, "  %s on %zu KiB: %s\n", entries[i].name, stack >> 10, entry_got[i]);
    }
  return ok;
}

static void named_setup(void) {
  zelko_release(zelko_eval_str("stkf:{(x;x)}"));
  d1 = zelko_eval_str("stkd1:`a`b!1 2");
  d2 = zelko_eval_str("`a`b!3 4");
}

static int failures_named(size_t stack) {
  return on_thread(stack, named_failures, 0) && named_report(stack);
}

/* The same on a stack of the host's own memory (on_own_stack), in a child
   of a host that left the coded diagnostics as it found them (the first
   failure asks the environment whether to render them, the process's
   first on the small thread): such a thread of 24 KiB ended in SIGSEGV
   where the diagnostic's frame was taken before its stack check. */
static int failures_named_own(size_t stack) {
  fflush(stderr);
  pid_t p = tfork(300);
  if (!p) {
    int err = dup(2), nul = open("/dev/null", O_WRONLY);
    dup2(nul, 2);
    if (zelko_init(NULL)) _exit(2);
    named_setup();
    int ok = on_own_stack(stack, named_failures, 0);
    dup2(err, 2);
    _exit(ok && named_report(stack) ? 0 : 1);
  }
  int st = 0;
  waitpid(p, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st))
    fprintf(stderr, "  entries on %zu KiB of the host's own memory: %s\n", stack >> 10,
            WIFSIGNALED(st) ? strsignal(WTERMSIG(st)) : "failed");
  return WIFEXITED(st) && !WEXITSTATUS(st);
}

/* The backslash commands and the shell's builtins, as a host's user types
   them.  Each answers on the child's main thread.  On a thread of 24, 26
   or 32 KiB (the smallest a host makes, sanitized or not) each answers or
   fails 'stack; so it does when run at every
   depth of a recursion down to the reserve (`stkg`, on 64 and 128 KiB),
   whose trap passes 'stack and raises anything else, and the thread then
   still evaluates.  A load that fails has printed its error and fails
   with none: every error printed must be 'stack.  Never a signal, and no
   command prints that its parse or compile failed where the stack ran
   out. */
static char sh_load[PATHN + 8], sh_ast[160], sh_trace[160], sh_disasm[160];
static const char *const shell_cmds[] = {
    "\\cd", "\\cd .", "\\ast 1", sh_ast, "\\trace 1+1", sh_trace, "\\disasm 1+1", sh_disasm,
    "\\t 1+1", "\\t:3 1+1", "\\ts 1+1", "\\t", "\\t 0", "\\f", sh_load, "\\v", "\\d", "\\p",
    "\\m", "\\true", "`astt 0", "#`plt 1 2 3 4", "#`cdl (1 2.;2 3.;0 1.;1.5 2.5)", "#`bi 0",
};
#define NSHELL (int)(sizeof shell_cmds / sizeof *shell_cmds)

typedef struct {
  const char *cmd;
  int near, st;
} ShRun;

static int is_stack(void) { return !strncmp(zelko_last_error(), "'stack", 6); }

static void *shell_walk(void *arg) {
  ShRun *r = arg;
  zelko_value v = zelko_eval_str(r->near ? "stkg 1500" : r->cmd);
  r->st = !v && !is_stack() && *zelko_last_error();
  zelko_release(v);
  if (r->near) {
    v = zelko_eval_str("+/!10");
    r->st |= !v || zelko_to_int(v, NULL) != 45;
    zelko_release(v);
  }
  if (r->st) fprintf(stderr, "[%s]\n", zelko_last_error());
  return 0;
}

/* In a child with standard output and error in scratch files: 1 when
   sound. */
static int shell_case(const char *cmd, size_t stack, int near) {
  fflush(NULL);
  pid_t p = tfork(300);
  if (p == 0) {
    alarm(tscaled(60));
    int err = dup(2);
    FILE *o = tmpfile(), *e = tmpfile();
    if (!o || !e || err < 0) _exit(5);
    dup2(fileno(o), 1), dup2(fileno(e), 2);
    ShRun r = {cmd, near, 0};
    zelko_value v = zelko_from_bytes(cmd, (long long)strlen(cmd));
    if (zelko_set_global("stks", v)) _exit(3);
    zelko_release(v);
    if (!on_thread(stack, shell_walk, &r)) _exit(4);
    fflush(NULL);
    char out[1 << 16];
    ssize_t n = pread(1, out, sizeof out - 1, 0);
    out[n > 0 ? n : 0] = 0;
    if (strstr(out, "parse error") || strstr(out, "compile error")) r.st = 1;
    n = pread(2, out, sizeof out - 1, 0);
    out[n > 0 ? n : 0] = 0;
    for (char *l = out; l; l = strchr(l, '\n'), l = l ? l + 1 : 0)
      if (*l == '\'' && strncmp(l, "'stack\n", 7)) r.st = 1;
    if (r.st) {
      dup2(err, 2);
      fprintf(stderr, "  %s on %zu KiB%s: %.200s\n", cmd, stack >> 10, near ? " at depth" : "", out);
    }
    _exit(r.st);
  }
  int st = 0;
  if (p < 0 || waitpid(p, &st, 0) != p) return 0;
  if (WIFSIGNALED(st))
    fprintf(stderr, "  %s on %zu KiB%s: signal %d\n", cmd, stack >> 10, near ? " at depth" : "", WTERMSIG(st));
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

static void shell_sweep(const char *loadable) {
  char *n = nest("(", "1", ")", 60);
  snprintf(sh_load, sizeof sh_load, "\\l %s", loadable);
  snprintf(sh_ast, sizeof sh_ast, "\\ast %s", n);
  snprintf(sh_trace, sizeof sh_trace, "\\trace %s", n);
  snprintf(sh_disasm, sizeof sh_disasm, "\\disasm %s", n);
  free(n);
  zelko_release(zelko_eval_str("stkg:{.[{. x};,stks;{$[(x~\"stack\")|x~\"\";0;`err x]}]; $[x>0;0+stkg x-1;0]}"));
  size_t small[] = {24, 26, 32}, deep[] = {64, 128};
  for (int i = 0; i < NSHELL; i++) {
    /* On an ordinary stack it answers: the table tests what it means to. */
    fflush(NULL);
    pid_t p = tfork(300);
    if (p == 0) {
      int dn = open("/dev/null", O_WRONLY);
      dup2(dn, 1);
      _exit(!zelko_eval_str(shell_cmds[i]));
    }
    int st = 0;
    CHECK(p > 0 && waitpid(p, &st, 0) == p && WIFEXITED(st) && !WEXITSTATUS(st));
    for (int k = 0; k < 3; k++) CHECK(shell_case(shell_cmds[i], small[k] << 10, 0));
    for (int k = 0; k < (SCALE == 1 ? 2 : 1); k++) CHECK(shell_case(shell_cmds[i], deep[k] * SCALE << 10, 1));
  }
}

/* A thread whose first call comes on a coroutine's stack, which the
   engine does not watch: its own stack is still watched after, and a deep
   recursion there fails 'stack. */
static ucontext_t co_main, co_ctx;
static int co_ok;
static void co_body(void) {
  zelko_value v = zelko_eval_str("1+1");
  co_ok = v && zelko_to_int(v, NULL) == 2;
  zelko_release(v);
}
static void *co_walk(void *u) {
  (void)u;
  size_t n = 256 << 10;
  char *st = malloc(n);
  if (!st || getcontext(&co_ctx)) return 0;
  co_ctx.uc_stack.ss_sp = st, co_ctx.uc_stack.ss_size = n, co_ctx.uc_link = &co_main;
  makecontext(&co_ctx, co_body, 0);
  if (swapcontext(&co_main, &co_ctx)) return 0;
  free(st);
  zelko_value v = zelko_eval_str("f 100000");
  co_ok &= !v && is_stack();
  zelko_release(v);
  return 0;
}
/* walk on a thread of `stack` bytes in a child of its own, then the
   child's verdict (0 sound); 1 when the child ended so. */
static int walk_child(size_t stack, void *(*walk)(void *), int (*verdict)(void), const char *what) {
  fflush(NULL);
  pid_t p = tfork(300);
  if (p == 0) {
    alarm(tscaled(60));
    if (!on_thread(stack, walk, 0)) _exit(4);
    _exit(verdict());
  }
  int st = 0;
  if (p < 0 || waitpid(p, &st, 0) != p) return 0;
  if (WIFSIGNALED(st)) fprintf(stderr, "  %s: signal %d\n", what, WTERMSIG(st));
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}
static int co_verdict(void) { return !co_ok; }

/* A producer's release that imports the next array from inside it: a
   cycle through the host as deep as it likes.  Once the stack runs low an
   import fails 'stack before it takes the structs, which the host then
   releases itself; every array imported before is released once. */
static long rel_left, rel_made, rel_freed, rel_refused;
static void rel_schema(struct ArrowSchema *s) { s->release = NULL; }
static void rel_array(struct ArrowArray *a);
static void rel_next(void) {
  struct ArrowSchema s = {.format = "+s", .release = rel_schema};
  struct ArrowArray a = {.release = rel_array};
  rel_made++;
  zelko_value v = zelko_arrow_import(&s, &a);
  if (v) {
    zelko_release(v);
    return;
  }
  rel_refused += is_stack() && s.release && a.release;
  rel_left = 0;  /* the chain ends here: these two are still ours */
  if (s.release) s.release(&s);
  if (a.release) a.release(&a);
}
static void rel_array(struct ArrowArray *a) {
  a->release = NULL;
  rel_freed++;
  if (rel_left-- > 0) rel_next();
}
static void *rel_walk(void *u) {
  (void)u;
  rel_left = 1L << 30;
  rel_next();
  return 0;
}
static int rel_verdict(void) {
  zelko_value v = zelko_eval_str("1+1");
  int ok = v && zelko_to_int(v, NULL) == 2;
  zelko_release(v);
  if (rel_refused != 1 || rel_freed != rel_made || rel_made < 10)
    fprintf(stderr, "  release that imports: %ld made, %ld released, %ld refused\n", rel_made, rel_freed,
            rel_refused);
  return !(ok && rel_refused == 1 && rel_freed == rel_made && rel_made >= 10);
}

static void script(char *path, const char *tag, const char *body_fmt, const char *arg) {
  snprintf(path, PATHN, "%s/zkstk_%d_%s.zk", tmpd(), (int)getpid(), tag);
  FILE *f = fopen(path, "wx");
  if (!f) {
    CHECK(0);
    return;
  }
  fprintf(f, body_fmt, arg);
  fclose(f);
}

int main(void) {
  size_t small[] = {24, 32, 40, 64, 8192};
  for (int k = 0; k < 3; k++) CHECK(failures_named_own(small[k] * SCALE << 10));
  zelko_set_diagnostics(0);
  if (zelko_init(NULL)) return 1;
  CHECK(zk_ext_verb("cbk", cbk) == 0);
  /* a loads itself; b loads c and c loads b; the host's script loads
     itself after a statement that prints. */
  char self[PATHN], other[PATHN];
  snprintf(self, PATHN, "%s/zkstk_%d_a.zk", tmpd(), (int)getpid());
  snprintf(other, PATHN, "%s/zkstk_%d_c.zk", tmpd(), (int)getpid());
  char la[PATHN + 8], lb[PATHN + 8];
  script(script_a, "a", "\\l %s\n", self);
  script(script_b, "b", "\\l %s\n", other);
  script(script_c, "c", "\\l %s\n", script_b);
  snprintf(la, sizeof la, "\\l %s", script_a), snprintf(lb, sizeof lb, "\\l %s", script_b);
  /* the cases name the load commands, not the paths */
  for (int i = 0; i < NCASE; i++)
    if (cases[i].text == script_a) cases[i].text = la;
    else if (cases[i].text == script_b) cases[i].text = lb;

  named_setup();
  for (int k = 0; k < 5; k++) CHECK(failures_named(small[k] * SCALE << 10));
  zelko_release(d1), zelko_release(d2);

  time_t t0 = time(NULL);
  size_t kib[] = {64, 128, 256, 512};
  for (int k = 0; k < NSIZE; k++)
    for (int i = 0; i < NCASE; i++)
      for (int diag = 0; diag < 2; diag++)
        /* Coded diagnostics (rendered on the error path) on and off on
           the smallest stack; on larger ones, one or the other in turn. */
        if ((k == 0 && SCALE == 1) || diag == ((i + k) & 1))
          CHECK(run_case(&cases[i], kib[k] * SCALE << 10, diag));
  /* The example host sits beside this test in the build. */
  char host[4096];
  ssize_t n = readlink("/proc/self/exe", host, sizeof host - 8);
  char *sl = n > 0 ? memrchr(host, '/', (size_t)n) : 0;
  if (sl && SCALE == 1) {
    strcpy(sl + 1, "zelko");
    if (!access(host, X_OK))
      for (int k = 0; k < 4; k++) CHECK(host_main(host, kib[k] << 10));
  }
  char plain[PATHN];
  script(plain, "d", "%s\n", "1+1");
  shell_sweep(plain);
  zelko_release(zelko_eval_str("f:{$[x>0;1+f x-1;0]}"));
  CHECK(walk_child(256 * SCALE << 10, co_walk, co_verdict, "own stack after a coroutine's"));
  CHECK(walk_child(256 * SCALE << 10, rel_walk, rel_verdict, "release that imports"));
  unlink(plain);
  unlink(script_a), unlink(script_b), unlink(script_c);
  printf("%d passed, %d failed (%lds)\n", pass, fail, (long)(time(NULL) - t0));
  return fail != 0;
}
