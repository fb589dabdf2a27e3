/* What a host does from threads of its own, each with the answer it must
   get, the process alive and the heap check clean at the end:
   - boots on a thread that then ends (its scratch arena goes with it);
   - short-lived threads that only build and release values, no
     evaluation: the address space stays bounded, as for evaluating ones;
   - a native verb that sets a global, run by parallel each: refused
     there as the language's own assignment is, allowed when serial;
   - Arrow exports released outside the host's lock while another thread
     holds it and takes columns of the same table;
   - deep recursion on threads with 512 KiB and 1 MiB stacks, and on a
     main thread started under a 1 MiB stack limit: 'stack, not a crash.
   Run under ThreadSanitizer too: every run is bounded and deterministic
   in its outcome. */
#define _GNU_SOURCE
#include <malloc.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include "zelko_capi.h"
#include "check.h"
#include "heap.h"

int zk_ext_verb(const char *name, zelko_value (*fn)(zelko_value));
zelko_value zelko_symbol(const char *text);

#define ERRHAS(w) (strstr(zelko_last_error(), (w)) != NULL)

static pthread_t spawn(void *(*fn)(void *), void *arg, size_t stack) {
  pthread_attr_t at;
  pthread_attr_init(&at);
  if (stack) pthread_attr_setstacksize(&at, stack);
  pthread_t t;
  int e = pthread_create(&t, &at, fn, arg);
  pthread_attr_destroy(&at);
  CHECK(e == 0);
  return e ? 0 : t;
}

static void join(pthread_t t) {
  if (t) pthread_join(t, NULL);
}

/* ---- boot on a thread that ends ---- */

static void *boot(void *arg) {
  *(int *)arg = zelko_init(NULL);
  return NULL;
}

static size_t malloced(void) {
  struct mallinfo2 m = mallinfo2();
  return m.hblkhd + m.uordblks;
}

static void boot_on_thread(void) {
  size_t held = malloced();
  int r = -1;
  join(spawn(boot, &r, 0));
  CHECK(r == 0);
  /* The 16 MiB arena of the booting thread is freed at its end (the
     sanitizers' allocators report 0 here; their leak check sees it). */
  CHECK(malloced() < held + (8u << 20));
}

/* ---- threads that only build values ---- */

static long vmsize_kb(void) {
  FILE *f = fopen("/proc/self/status", "r");
  char line[256];
  long kb = -1;
  while (f && fgets(line, sizeof line, f))
    if (!strncmp(line, "VmSize:", 7)) kb = atol(line + 7);
  if (f) fclose(f);
  return kb;
}

static atomic_int built_bad;

static void *build(void *arg) {
  (void)arg;
  double d[1000];
  for (int i = 0; i < 1000; i++) d[i] = i * 0.5;
  const char *names[] = {"alpha", "a_longer_symbol_name"};
  zelko_value v[5] = {zelko_from_float64(d, 1000), zelko_int(1LL << 40), zelko_float(2.5),
                      zelko_from_symbols(names, 2), zelko_symbol("sym")};
  zelko_value l = zelko_make_list(v, 5);
  zelko_value l2 = zelko_retain(l);
  int type = 0;
  long long n = 0;
  const double *p = zelko_get_vector_ptr(v[0], &type, &n, NULL);
  if (zelko_count(l) != 5 || type != ZELKO_T_FLOAT || n != 1000 || !p || p[999] != 499.5)
    atomic_fetch_add(&built_bad, 1);
  for (int i = 0; i < 5; i++) zelko_release(v[i]);
  zelko_release(l), zelko_release(l2);
  return NULL;
}

static void builder_threads(void) {
  for (int i = 0; i < 4; i++) join(spawn(build, NULL, 0));
  long before = vmsize_kb();
  /* Each thread that kept its free lists kept a region of 1 GiB. */
  for (int i = 0; i < 48; i++) join(spawn(build, NULL, 0));
  long grown = vmsize_kb() - before;
  CHECK(before > 0 && grown < (1L << 20));
  if (grown >= (1L << 20)) fprintf(stderr, "address space grew by %ld KiB\n", grown);
  CHECK(atomic_load(&built_bad) == 0);
}

/* ---- a native verb setting a global under parallel each ---- */

static atomic_int sg_set, sg_refused, sg_other;

static zelko_value hsg(zelko_value x) {
  if (zelko_set_global("hostshared", x) == 0) atomic_fetch_add(&sg_set, 1);
  else if (ERRHAS("'noupdate")) atomic_fetch_add(&sg_refused, 1);
  else atomic_fetch_add(&sg_other, 1);
  return x;
}

static long long global_int(const char *name) {
  zelko_value g = zelko_get_global(name);
  long long v = g ? zelko_to_int(g, NULL) : -1;
  zelko_release(g);
  return v;
}

static void globals_under_pe(void) {
  CHECK(zk_ext_verb("hsg", hsg) == 0);
  zelko_value seven = zelko_int(7);
  CHECK(zelko_set_global("hostshared", seven) == 0);
  zelko_release(seven);
  const int rounds = 10;
  for (int k = 0; k < rounds; k++) {
    zelko_value r = zelko_eval_str("+/`pe ({`hsg x};!20000)");
    CHECK(r && zelko_to_int(r, NULL) == 199990000LL);
    zelko_release(r);
  }
  if (sysconf(_SC_NPROCESSORS_ONLN) > 1) {
    CHECK(atomic_load(&sg_set) == 0 && atomic_load(&sg_refused) == rounds * 20000);
    CHECK(global_int("hostshared") == 7);
  }
  CHECK(atomic_load(&sg_other) == 0);
  /* One item runs serially, where assignment is allowed. */
  zelko_value r = zelko_eval_str("`pe ({`hsg x};,5)");
  CHECK(r && zelko_count(r) == 1);
  zelko_release(r);
  CHECK(global_int("hostshared") == 5);
  /* The language's own assignment and the C entry agree. */
  r = zelko_eval_str("`pe ({hostshared::x};!100)");
  CHECK(r == 0 && ERRHAS("noupdate"));
}

/* ---- Arrow releases outside the host's lock ---- */

static pthread_mutex_t host_mx = PTHREAD_MUTEX_INITIALIZER;
static atomic_int cols_stop, cols_bad;

static void *take_columns(void *arg) {
  zelko_value t = *(zelko_value *)arg;
  while (!atomic_load(&cols_stop)) {
    pthread_mutex_lock(&host_mx);
    zelko_value c = zelko_table_column(t, 1);
    if (zelko_count(c) != 1000) atomic_fetch_add(&cols_bad, 1);
    zelko_release(c);
    pthread_mutex_unlock(&host_mx);
  }
  return NULL;
}

static void arrow_release_elsewhere(void) {
  zelko_value t = zelko_eval_str("([]a:!1000;f:0.5*!1000)");
  CHECK(t != 0);
  pthread_t th = spawn(take_columns, &t, 0);
  int bad = 0;
  for (int k = 0; k < 30000 && !bad; k++) {
    struct ArrowSchema *s;
    struct ArrowArray *a;
    pthread_mutex_lock(&host_mx);
    bad = zelko_arrow_export(t, &s, &a) != 0;
    pthread_mutex_unlock(&host_mx);
    if (bad) break;
    /* A consumer may release on any thread, without the host's lock. */
    a->release(a);
    s->release(s);
    zelko_free(s), zelko_free(a);
  }
  atomic_store(&cols_stop, 1);
  join(th);
  CHECK(!bad && atomic_load(&cols_bad) == 0);
  zelko_release(t);
  zelko_value r = zelko_eval_str("1"); /* any entry drops what was released */
  zelko_release(r);
  CHECK(heap_findings() == 0);
}

/* ---- deep recursion on small stacks ---- */

static const char *DEEP = "hostf:{$[x>0;1+hostf x-1;0]}; hostf 1000000";

/* 1 when the deep call fails with 'stack and a shallow one still works. */
static int deep_ok(void) {
  zelko_value r = zelko_eval_str(DEEP);
  int ok = r == 0 && ERRHAS("'stack");
  if (!ok) fprintf(stderr, "deep call: %s\n", r ? "a value" : zelko_last_error());
  zelko_release(r);
  r = zelko_eval_str("hostf 300");
  ok &= r && zelko_to_int(r, NULL) == 300;
  zelko_release(r);
  return ok;
}

static void *deep(void *arg) {
  *(int *)arg = deep_ok();
  return NULL;
}

static void small_stacks(const char *self) {
  size_t sizes[] = {512u << 10, 1u << 20};
  for (int i = 0; i < 2; i++) {
    int ok = 0;
    join(spawn(deep, &ok, sizes[i]));
    CHECK(ok);
  }
  /* The main thread of a process started under `ulimit -s 1024`. */
  pid_t p = tfork(300);
  if (p == 0) {
    struct rlimit rl = {1u << 20, 1u << 20};
    setrlimit(RLIMIT_STACK, &rl);
    execl("/proc/self/exe", self, "--small-main", (char *)NULL);
    _exit(127);
  }
  int st = 0;
  CHECK(p > 0 && waitpid(p, &st, 0) == p);
  CHECK(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st)) fprintf(stderr, "small main stack: status %#x\n", st);
}

int main(int argc, char **argv) {
  if (argc > 1 && !strcmp(argv[1], "--small-main")) {
    zelko_set_diagnostics(0);
    return zelko_init(NULL) || !deep_ok();
  }
  boot_on_thread();
  zelko_set_diagnostics(0);
  builder_threads();
  globals_under_pe();
  arrow_release_elsewhere();
  small_stacks(argv[0]);
  CHECK(heap_findings() == 0);
  printf("%d passed, %d failed\n", pass, fail);
  return fail != 0;
}
