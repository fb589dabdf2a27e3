/* Threads that go quiet give their memory back.  A host's pool: six
   threads each make one statement over 8,000,000 floats (64 MB
   temporaries, kept for reuse when freed) and then stay alive waiting for
   work that never comes, while the main thread goes on making small
   statements.  Two seconds after, what the six kept is given back though
   none of them made a statement since: resident memory is under 250 MB
   (it held 1 GB before, each thread's blocks until its own next
   statement).  Then the main thread too goes quiet after a statement over
   a 560 MB temporary (a mapping of its own, kept as a spare) and 64 MB
   ones: the whole process is quiet, and its resident memory and address
   space come back down to where they were before the statement.
   The host serialises its calls with a mutex of its own.  Under a
   sanitizer the figures are printed, not checked: its shadow of the
   memory written stays resident. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include "zelko_capi.h"
#include "check.h"
#include "procmem.h"

#ifndef __has_feature
#define __has_feature(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || __has_feature(address_sanitizer) || \
    __has_feature(thread_sanitizer)
enum { SANITIZED = 1 };
#else
enum { SANITIZED = 0 };
#endif

enum { NT = 6 };
static const long RSS_BOUND_KB = 250L << 10;

static pthread_mutex_t host = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t pm = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t pc = PTHREAD_COND_INITIALIZER;
static int done, go, bad;

/* Evaluates text under the host's lock; its answer, rounded, or -1. */
static long long eval(const char *text) {
  pthread_mutex_lock(&host);
  zelko_value v = zelko_eval_str(text);
  int ok = 0;
  double d = v ? zelko_to_float(v, &ok) : 0;
  if (!ok) fprintf(stderr, "%s: %s\n", text, v ? "not a number" : zelko_last_error());
  zelko_release(v);
  pthread_mutex_unlock(&host);
  return ok ? (long long)(d + 0.5) : -1;
}

static void *quiet(void *arg) {
  (void)arg;
  /* 8M floats each way: a sum of two 64 MB temporaries. */
  if (eval("+/(8000000#1.0)+8000000#2.0") != 24000000) __atomic_add_fetch(&bad, 1, __ATOMIC_RELAXED);
  pthread_mutex_lock(&pm);
  done++;
  pthread_cond_broadcast(&pc);
  while (!go) pthread_cond_wait(&pc, &pm);
  pthread_mutex_unlock(&pm);
  return NULL;
}

/* Polls until resident memory is under rss_kb and the address space
   under vm_kb (either -1: any), the main thread evaluating `text` at each
   poll when given; the seconds it took, or -1 past `secs` times the
   load (the purge, a low-priority thread, stretches on a busy machine). */
static double wait_down(long rss_kb, long vm_kb, const char *text, double secs) {
  double t0 = now();
  for (;;) {
    if (text && eval(text) < 0) bad++;
    long vm, rss;
    status(&vm, &rss);
    if ((rss_kb < 0 || rss < rss_kb) && (vm_kb < 0 || vm < vm_kb)) return now() - t0;
    if (now() - t0 > secs * tbusy()) return -1;
    usleep(100 * 1000);
  }
}

int main(void) {
  CHECK(zelko_init(NULL) == 0);
  zelko_set_diagnostics(0);
  long vm0, rss0, vm, rss;
  eval("+/!1000");
  status(&vm0, &rss0);

  pthread_t t[NT];
  for (int i = 0; i < NT; i++) CHECK(pthread_create(&t[i], NULL, quiet, NULL) == 0);
  pthread_mutex_lock(&pm);
  while (done < NT) pthread_cond_wait(&pc, &pm);
  pthread_mutex_unlock(&pm);
  status(&vm, &rss);
  printf("six threads quiet: resident %ld MiB (%ld MiB before them)\n", rss >> 10, rss0 >> 10);
  /* Two seconds of the main thread's statements, then the bound. */
  double t0 = now();
  while (now() - t0 < 2) eval("+/!1000"), usleep(100 * 1000);
  status(&vm, &rss);
  printf("2 s later: resident %ld MiB\n", rss >> 10);
  double more = wait_down(SANITIZED ? -1 : RSS_BOUND_KB, -1, "+/!1000", 8);
  printf("under %ld MiB after 2 s and %.1f s more\n", RSS_BOUND_KB >> 10, more);
  CHECK(more >= 0);

  /* The whole process quiet after a statement on the main thread. */
  long vm1, rss1;
  status(&vm1, &rss1);
  CHECK(eval("(+/1.0*!70000000)++/8000000#1.0") > 0);
  status(&vm, &rss);
  printf("after a statement over 560 MB: resident %+ld MiB, address space %+ld MiB\n", (rss - rss1) >> 10,
         (vm - vm1) >> 10);
  double q = SANITIZED ? wait_down(-1, -1, NULL, 0)
                       : wait_down(rss1 + (64L << 10), vm1 + (64L << 10), NULL, 10);
  status(&vm, &rss);
  printf("quiet: resident %+ld MiB, address space %+ld MiB after %.1f s\n", (rss - rss1) >> 10, (vm - vm1) >> 10, q);
  CHECK(q >= 0);

  pthread_mutex_lock(&pm);
  go = 1;
  pthread_cond_broadcast(&pc);
  pthread_mutex_unlock(&pm);
  for (int i = 0; i < NT; i++) pthread_join(t[i], NULL);
  CHECK(bad == 0);
  printf("%d passed, %d failed\n", pass, fail);
  return fail != 0;
}
