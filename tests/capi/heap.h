/* heap.h: the engine's heap check (\m) as a host runs it.  The check
   compares every live block's count with the references it finds from
   containers and roots (globals, caches, Arrow exports), so a reference
   lost or taken twice shows up, and so does a value the host still holds:
   call it with nothing held.  Returns the number of findings, each shown
   on standard error. */
#pragma once
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include "zelko_capi.h"

static int heap_findings(void) {
  FILE *t = tmpfile();
  if (!t) return -1;
  fflush(stdout);
  int saved = dup(1);
  dup2(fileno(t), 1);
  zelko_value r = zelko_eval_str("\\m");
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  if (!r) {
    fprintf(stderr, "heap check failed: %s\n", zelko_last_error());
    fclose(t);
    return -1;
  }
  zelko_release(r);
  int n = 0;
  char line[512];
  rewind(t);
  while (fgets(line, sizeof line, t))
    if (line[0] == '!') n++, fprintf(stderr, "heap check: %s", line);
  fclose(t);
  return n;
}
