/* fork() from a threaded host: the host's main thread forks while holding
   its own lock, so no thread is inside an entry, while four other threads
   release Arrow exports of a 16-column table (the header lets a consumer
   release on any thread at any time, without the host's lock) and short-
   lived threads start and end (each gives its memory back as it ends).
   Every child must evaluate, export and release, start a thread that
   calls the engine and ends, and exit at once: a lock of the engine held
   at the fork by a thread that does not exist in the child hangs it for
   good (outside the sanitizers, see CHILD_CALLS).  Up to 8 children are in
   flight; one still running 5 s after its fork (both bounds below times
   the machine's load) is killed and counted as hung, and the run stops
   there.  Bounded: at most 400 forks or 12 s, but at least 10 forks
   (within 120 s): under a sanitizer on a busy machine a
   fork of the large process is slow, and ten are the least that counts.
   Before the live-export list's lock was fork-safe, 7-8 of the first 75
   or so children hung. */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include "zelko_capi.h"
#include "check.h"

static pthread_mutex_t host = PTHREAD_MUTEX_INITIALIZER;
static atomic_int stop, bad, forking;

/* The host's lock for a worker, which stands back while the main thread
   waits to fork (a mutex is not fair: busy workers starved it for
   seconds). */
static void host_lock(void) {
  while (atomic_load(&forking)) usleep(50);
  pthread_mutex_lock(&host);
}
static zelko_value table;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

/* Exports under the host's lock, releases outside it. */
static void *releaser(void *arg) {
  (void)arg;
  while (!atomic_load(&stop)) {
    struct ArrowSchema *s[32];
    struct ArrowArray *a[32];
    int n = 0;
    host_lock();
    for (; n < 32; n++)
      if (zelko_arrow_export(table, &s[n], &a[n])) {
        atomic_fetch_add(&bad, 1);
        break;
      }
    pthread_mutex_unlock(&host);
    for (int i = 0; i < n; i++) {
      /* A consumer may move a child out and release it apart. */
      a[i]->children[1]->release(a[i]->children[1]);
      a[i]->release(a[i]);
      s[i]->release(s[i]);
      zelko_free(s[i]), zelko_free(a[i]);
    }
  }
  return NULL;
}

/* A short-lived thread: one call, then it ends and gives its memory back. */
static void *brief(void *arg) {
  (void)arg;
  host_lock();
  zelko_value v = zelko_eval_str("+/!1000");
  if (!v || zelko_to_int(v, NULL) != 499500) atomic_fetch_add(&bad, 1);
  zelko_release(v);
  pthread_mutex_unlock(&host);
  return NULL;
}

static void *replacer(void *arg) {
  (void)arg;
  while (!atomic_load(&stop)) {
    pthread_t t;
    if (pthread_create(&t, NULL, brief, NULL)) continue;
    pthread_join(t, NULL);
  }
  return NULL;
}

/* The sanitizers' runtimes are not fork-safe themselves: a child of a
   threaded process can hang in their allocator, locked at the fork by
   another thread (seen under the thread sanitizer, in its slab allocator
   under malloc).  Under them the child exits at once; what they check is
   the parent's side, the fork handlers beside the releasing threads. */
#ifndef __has_feature
#define __has_feature(f) 0
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || __has_feature(thread_sanitizer) || \
    __has_feature(address_sanitizer)
#define CHILD_CALLS 0
#else
#define CHILD_CALLS 1
#endif

/* The child: the engine answers and exports, a thread of its own calls
   it and ends (taking and giving back a heap, under the lock the parent's
   ending threads take), then the child exits.  The sanitizer's runtime
   does not let a child of a threaded process start threads. */
static void child(void) {
  if (!CHILD_CALLS) _exit(0);
  zelko_value v = zelko_eval_str("+/!100");
  int ok = v && zelko_to_int(v, NULL) == 4950;
  zelko_release(v);
  pthread_mutex_unlock(&host); /* the host's own, taken for the fork */
  pthread_t t;
  int before = atomic_load(&bad);
  ok = ok && pthread_create(&t, NULL, brief, NULL) == 0 && pthread_join(t, NULL) == 0;
  ok = ok && atomic_load(&bad) == before;
  struct ArrowSchema *s;
  struct ArrowArray *a;
  ok = ok && zelko_arrow_export(table, &s, &a) == 0;
  if (ok) {
    a->release(a);
    s->release(s);
    zelko_free(s), zelko_free(a);
    v = zelko_eval_str("#!10"); /* drops the released references */
    ok = v && zelko_to_int(v, NULL) == 10;
    zelko_release(v);
  }
  _exit(ok ? 0 : 3);
}

/* Children in flight: a child still running past its deadline hung (it
   is killed).  reap(wait) checks each once, or with wait until one ends. */
enum { NPEND = 8 };
static struct {
  pid_t pid;
  double end;
} pend[NPEND];
static int npend, hung, failed;

static void reap(int wait) {
  for (;;) {
    int freed = 0;
    for (int i = 0; i < npend; i++) {
      int st = 0;
      pid_t r = waitpid(pend[i].pid, &st, WNOHANG);
      if (r == 0 && now() < pend[i].end) continue;
      if (r == 0) {
        kill(pend[i].pid, SIGKILL);
        waitpid(pend[i].pid, &st, 0);
        hung++;
      } else if (r < 0 || !WIFEXITED(st) || WEXITSTATUS(st)) {
        failed++;
      }
      pend[i--] = pend[--npend];
      freed = 1;
    }
    if (!wait || freed || !npend) return;
    usleep(200);
  }
}

int main(int argc, char **argv) {
  int forks = argc > 2 ? atoi(argv[2]) : 400;
  CHECK(zelko_init(NULL) == 0);
  zelko_set_diagnostics(0);
  /* Many columns: each is a child of its own, released apart. */
  table = zelko_eval_str("([]a:!100;b:!100;c:!100;d:!100;e:!100;f:0.5*!100;g:!100;h:!100;i:!100;j:!100;"
                         "k:!100;l:!100;m:!100;n:!100;o:!100;p:100#`x`yy`zzz)");
  CHECK(table != 0);
  pthread_t th[5];
  int nth = 0;
  for (int i = 0; i < 4; i++)
    if (!pthread_create(&th[nth], NULL, releaser, NULL)) nth++;
  if (!pthread_create(&th[nth], NULL, replacer, NULL)) nth++;
  CHECK(nth == 5);
  int done = 0;
  /* 12 s is the work's length; 120 s and a child's 5 s bound slowness */
  double t0 = now(), end = t0 + 12, last = t0 + 120 * tbusy();
  for (; done < forks && (now() < end || (done < 10 && now() < last)) && !hung; done++) {
    atomic_store(&forking, 1);
    pthread_mutex_lock(&host);
    atomic_store(&forking, 0);
    pid_t p = tfork(60);  /* a child the parent finds hung is killed at 5 s times the load */
    if (p == 0) child();
    pthread_mutex_unlock(&host);
    if (p < 0) {
      failed++;
      break;
    }
    pend[npend].pid = p, pend[npend++].end = now() + 5 * tbusy();
    reap(npend == NPEND);
  }
  while (npend) reap(1);
  atomic_store(&stop, 1);
  for (int i = 0; i < nth; i++) pthread_join(th[i], NULL);
  if (hung || failed) fprintf(stderr, "%d forks: %d children hung, %d failed\n", done, hung, failed);
  CHECK(hung == 0 && failed == 0);
  CHECK(done >= 10);
  CHECK(atomic_load(&bad) == 0);
  zelko_release(table);
  printf("%d forks, %d passed, %d failed\n", done, pass, fail);
  return fail != 0;
}
