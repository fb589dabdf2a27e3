/* load.h: how busy the machine is, read by the C host tests and the C++
   test helpers alike, for the bounds on waits that other processes
   stretch. */
#pragma once
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

/* How many times over the cores are asked for: the 1-minute load or the
   threads runnable now, whichever is more, per core, at least 1.  Read
   without stdio's streams: a child forked from a threaded test calls it. */
static inline double tbusy(void) {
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
static inline unsigned tscaled(double secs) {
  double t = secs * tbusy();
  unsigned u = (unsigned)t;
  return u + (t > (double)u);
}
