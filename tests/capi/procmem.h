/* procmem.h: what the C-host tests read of their own process: its
   address space and resident memory (KiB, from /proc/self/status) and the
   monotonic clock in seconds. */
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void status(long *vm, long *rss) {
  FILE *f = fopen("/proc/self/status", "r");
  char line[256];
  *vm = *rss = -1;
  while (f && fgets(line, sizeof line, f)) {
    if (!strncmp(line, "VmSize:", 7)) *vm = atol(line + 7);
    if (!strncmp(line, "VmRSS:", 6)) *rss = atol(line + 6);
  }
  if (f) fclose(f);
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}
