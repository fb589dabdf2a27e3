/* A host's thread pool: threads alive at the same time, each calling the
   engine, then ended and replaced, for a bounded time.  Memory a thread
   took goes back for reuse when it ends, whatever the other threads are
   doing then, so the address space and resident memory stop growing once
   the pool has been full: growth is bounded by the threads alive at once,
   not by the threads ever started.
   - waves: 16 threads each evaluate, meet at a barrier (so all 16 are
     alive, holding their memory), evaluate again and end; the next wave
     starts when all have ended;
   - a pool: 16 places, each thread ends after 1 to 64 jobs (seeded) and
     is replaced at once, so threads end and start while others work.
   The host serialises its calls with a mutex of its own.  The memory is
   read from /proc/self/status after the warm-up and checked after every
   wave or replacement; the run stops at the first overrun. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include "zelko_capi.h"
#include "check.h"
#include "procmem.h"

enum { NT = 16 };
/* Growth allowed after the warm-up: a few threads' worth of blocks split
   where a reused list lacked their class.  Before the mend one wave grew
   the address space by 15 GiB and resident memory by 300 MB. */
static const long VM_SLACK_KB = 4L << 20, RSS_SLACK_KB = 160L << 10;

static pthread_mutex_t host = PTHREAD_MUTEX_INITIALIZER;
static atomic_int bad;

/* Jobs of several sizes, so blocks of small, middle (coloured) and large
   classes are taken and freed, each with its answer. */
static const struct {
  const char *text;
  long long want;
} JOBS[] = {
    {"1+1", 2},
    {"+/!1000", 499500},
    {"+/|!200000", 19999900000LL},
    {"#,/{x#\"ab\"}'!300", 44850},
    {"+/(!40000)*2", 1599960000},
};
enum { NJOBS = sizeof JOBS / sizeof JOBS[0] };

static void job(unsigned k) {
  pthread_mutex_lock(&host);
  zelko_value v = zelko_eval_str(JOBS[k % NJOBS].text);
  int ok = 0;
  long long r = v ? zelko_to_int(v, &ok) : 0;
  if (!ok || r != JOBS[k % NJOBS].want) {
    atomic_fetch_add(&bad, 1);
    fprintf(stderr, "%s: %s\n", JOBS[k % NJOBS].text, v ? "wrong value" : zelko_last_error());
  }
  zelko_release(v);
  /* A value built, released while other threads hold theirs. */
  double d[600];
  for (int i = 0; i < 600; i++) d[i] = i;
  zelko_value f = zelko_from_float64(d, 600);
  if (zelko_count(f) != 600) atomic_fetch_add(&bad, 1);
  zelko_release(f);
  pthread_mutex_unlock(&host);
}

/* The memory after the warm-up, and whether it has grown past it. */
static long vm0, rss0;
static int over(const char *where, long step) {
  long vm, rss;
  status(&vm, &rss);
  if (vm - vm0 <= VM_SLACK_KB && rss - rss0 <= RSS_SLACK_KB) return 0;
  fprintf(stderr, "%s %ld: address space grew %ld MiB, resident memory %ld MiB\n", where, step,
          (vm - vm0) >> 10, (rss - rss0) >> 10);
  return 1;
}

static void mark(void) { status(&vm0, &rss0); }

static void show(const char *what, long n) {
  long vm, rss;
  status(&vm, &rss);
  printf("%s: %ld threads, address space %+ld MiB, resident memory %+ld MiB after the warm-up\n", what, n,
         (vm - vm0) >> 10, (rss - rss0) >> 10);
}

/* ---- waves ---- */

static pthread_barrier_t meet;

static void *wave_thread(void *arg) {
  unsigned i = (unsigned)(size_t)arg;
  job(i);
  pthread_barrier_wait(&meet);
  job(i + 1);
  return NULL;
}

static int wave(unsigned w) {
  pthread_t t[NT];
  int n = 0;
  for (; n < NT; n++)
    if (pthread_create(&t[n], NULL, wave_thread, (void *)(size_t)(w + n))) break;
  if (n < NT) {  /* the barrier would wait for threads that never came */
    fprintf(stderr, "thread %d of a wave not made\n", n);
    exit(1);
  }
  for (int i = 0; i < NT; i++) pthread_join(t[i], NULL);
  return n;
}

static void waves(double secs) {
  pthread_barrier_init(&meet, NULL, NT);
  for (unsigned w = 0; w < 3; w++) wave(w);
  mark();
  double end = now() + secs;
  unsigned w = 3;
  int grew = 0;
  for (; (w < 8 || now() < end) && w < 400 && !grew; w++) {
    wave(w);
    grew = over("wave", w);
  }
  CHECK(!grew);
  show("waves", (long)w * NT);
  pthread_barrier_destroy(&meet);
}

/* ---- a pool that replaces its threads ---- */

static pthread_mutex_t pm = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t pc = PTHREAD_COND_INITIALIZER;
static int ended[NT], nended;

struct Slot {
  pthread_t t;
  int place;
  unsigned seed, jobs;
} slot[NT];

static void *pool_thread(void *arg) {
  struct Slot *s = arg;
  for (unsigned j = 0; j < s->jobs; j++) job(s->seed + j);
  pthread_mutex_lock(&pm);
  ended[nended++] = s->place;
  pthread_cond_signal(&pc);
  pthread_mutex_unlock(&pm);
  return NULL;
}

static unsigned rnd = 12345;
static unsigned next(void) { return rnd = rnd * 1103515245u + 12345u, rnd >> 8; }

static void start(int i) {
  slot[i].place = i;
  slot[i].seed = next();
  slot[i].jobs = 1 + next() % 64;
  if (pthread_create(&slot[i].t, NULL, pool_thread, &slot[i])) {
    fprintf(stderr, "pool thread not made\n");
    exit(1);
  }
}

static void pool(double secs) {
  for (int i = 0; i < NT; i++) start(i);
  long started = NT, warm = 4 * NT;
  double end = 0;
  int grew = 0;
  while (!grew) {
    pthread_mutex_lock(&pm);
    while (!nended) pthread_cond_wait(&pc, &pm);
    int i = ended[--nended];
    pthread_mutex_unlock(&pm);
    pthread_join(slot[i].t, NULL);
    if (started == warm) mark(), end = now() + secs;
    else if (started > warm) grew = over("replacement", started);
    if (started > warm && (now() > end || started > 20000)) break;
    start(i), started++;
  }
  /* The places still running end before the process does. */
  for (int left = NT - 1; left > 0; left--) {
    pthread_mutex_lock(&pm);
    while (!nended) pthread_cond_wait(&pc, &pm);
    int i = ended[--nended];
    pthread_mutex_unlock(&pm);
    pthread_join(slot[i].t, NULL);
  }
  CHECK(!grew);
  show("pool", started);
}

int main(int argc, char **argv) {
  double secs = argc > 2 ? atof(argv[2]) : 3;
  CHECK(zelko_init(NULL) == 0);
  zelko_set_diagnostics(0);
  waves(secs);
  pool(secs);
  CHECK(atomic_load(&bad) == 0);
  printf("%d passed, %d failed\n", pass, fail);
  return fail != 0;
}
