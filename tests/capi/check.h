/* check.h: the C-host tests' one check: counts passes and failures and
   names a failing condition with its line on standard error. */
#pragma once
#include <stdio.h>
#include <stdlib.h>

/* The directory for a test's files: TMPDIR (/tmp when unset), which the
   launcher gives each test of its own, where what it leaves is seen. */
static inline const char *tmpd(void) {
  const char *t = getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

static int pass, fail;
#define CHECK(c)                                                       \
  do {                                                                 \
    if (c) pass++;                                                     \
    else {                                                             \
      fail++;                                                          \
      fprintf(stderr, "%s:%d: CHECK(%s) failed\n", __FILE__, __LINE__, #c); \
    }                                                                  \
  } while (0)

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "load.h"

/* fork() whose child cannot outlive the test: SIGKILLed when the thread
   that forked it ends, and by SIGALRM after secs seconds times the load
   (the alarm stays through exec; a child may set its own), so a hung
   test leaves no child holding ctest's output pipe open.  The parent
   gone before the child's tie is caught by getppid(). */
static inline pid_t tfork(unsigned secs) {
  unsigned s = tscaled(secs);
  pid_t me = getpid(), p = fork();
  if (p == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != me) _exit(127);
    alarm(s);
  }
  return p;
}
