/* check.h: the C-host tests' one check: counts passes and failures and
   names a failing condition with its line on standard error. */
#pragma once
#include <stdio.h>

static int pass, fail;
#define CHECK(c)                                                       \
  do {                                                                 \
    if (c) pass++;                                                     \
    else {                                                             \
      fail++;                                                          \
      fprintf(stderr, "%s:%d: CHECK(%s) failed\n", __FILE__, __LINE__, #c); \
    }                                                                  \
  } while (0)

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

/* How many times over the cores are asked for: the 1-minute load or the
   threads runnable now, per core, at least 1.  A bound on a wait that
   other processes stretch is multiplied by it.  Read without stdio's
   streams: a child forked from a threaded test calls it. */
static inline double busy(void) {
  double l1 = 0, l5, l15;
  long run = 0;
  char b[128];
  int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  ssize_t got = fd >= 0 ? read(fd, b, sizeof b - 1) : -1;
  if (fd >= 0) close(fd);
  b[got > 0 ? got : 0] = 0;
  if (sscanf(b, "%lf %lf %lf %ld", &l1, &l5, &l15, &run) != 4) run = 0;
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  double x = (l1 > (double)run ? l1 : (double)run) / (double)(n > 0 ? n : 1);
  return x > 1 ? x : 1;
}
/* secs seconds times the load, rounded up: a child's alarm. */
static inline unsigned scaled(double secs) {
  double t = secs * busy();
  unsigned u = (unsigned)t;
  return u + (t > (double)u);
}

/* fork() whose child cannot outlive the test: SIGKILLed when the thread
   that forked it ends, and by SIGALRM after secs seconds times the load
   (the alarm stays through exec; a child may set its own), so a hung
   test leaves no child holding ctest's output pipe open.  The parent
   gone before the child's tie is caught by getppid(). */
static inline pid_t tfork(unsigned secs) {
  unsigned s = scaled(secs);
  pid_t me = getpid(), p = fork();
  if (p == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != me) _exit(127);
    alarm(s);
  }
  return p;
}
