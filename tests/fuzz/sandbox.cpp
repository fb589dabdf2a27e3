// sandbox.cpp: what the fuzz targets put between the engine and the
// system.  scripts/fuzz.sh renames the engine objects' calls to the names
// in sandbox.syms (open becomes zkfz_open, and so on), so these functions
// stand in for them in the engine alone; libFuzzer and the sanitizers keep
// the real ones.
//
// Random statements must not write, delete or run anything, so every call
// that reaches files, processes, libraries or sockets fails as the system
// would refuse it (EACCES), and the engine's own error path is what gets
// tested.  Output to standard output is swallowed; standard error passes.
//
// Mappings: the engine maps its regions and large objects itself, so the
// sanitizers' memory limits do not see them.  Past BUDGET bytes mapped at
// once a mapping fails; the engine then ends the process with "OOM", and
// zkfz__exit ends it quietly with status 0 (an input that asks for that
// much memory is not a fault).  Any other process-ending condition of the
// engine aborts, so libFuzzer keeps the input.  The budget holds the
// 1 GiB region of each of eval_fuzz's three engine threads (the caller and
// parallel each's two workers, which map theirs concurrently) and 2 GiB
// of objects beside them.  A target whose inputs must never take that
// much (the decoders') sets a cap of its own with zkfz_cap: past it a
// mapping fails as past the budget, the engine may answer 'limit, and an
// end of the process after the refusal is a fault.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include "core/core.h"
#include "core/err.h"

namespace {
size_t BUDGET = 5ull << 30;
std::atomic<size_t> mapped;
std::atomic<bool> refused;
bool strict;

int deny() {
  errno = EACCES;
  return -1;
}
}  // namespace

extern "C" {

// The budget from now on: what is mapped now and extra bytes beside it.
void zkfz_cap(size_t extra) {
  BUDGET = mapped + extra;
  strict = true;
}

void *zkfz_mmap(void *a, size_t n, int prot, int flags, int fd, off_t off) {
  if (mapped.fetch_add(n) + n > BUDGET) {
    mapped -= n;
    refused = true;
    errno = ENOMEM;
    return MAP_FAILED;
  }
  void *p = mmap(a, n, prot, flags, fd, off);
  if (p == MAP_FAILED) mapped -= n;
  return p;
}
int zkfz_munmap(void *a, size_t n) {
  int r = munmap(a, n);
  for (size_t m = mapped.load(); !r && !mapped.compare_exchange_weak(m, m - (n < m ? n : m));) {
  }
  return r;
}

[[noreturn]] void zkfz__exit(int status) {
  if (refused && strict) {
    fprintf(stderr, "fuzz: the input took more than the cap, and the engine ended the process\n");
    abort();
  }
  if (refused) {
    fprintf(stderr, "eval_fuzz: the input reached the memory budget\n");
    _exit(0);
  }
  fprintf(stderr, "eval_fuzz: the engine ended the process (status %d)\n", status);
  abort();
}
// The language's exit: the input asked the process to end, which is no
// fault, but the run ends with it.
[[noreturn]] void zkfz_exit(int) {
  fprintf(stderr, "eval_fuzz: the input ended the process through exit\n");
  _exit(0);
}

// One file may be opened for reading: the scratch file a target names in
// zkfz_rd (rcol_fuzz and csv_fuzz write each input there).  Its
// descriptors are the only ones read and zkfz_close pass through.
const char *zkfz_rd;
static bool rdfd[1024];
static int rdopen(const char *p, int fl) {
  if (!zkfz_rd || strcmp(p, zkfz_rd) || (fl & (O_ACCMODE | O_CREAT | O_TRUNC)) != O_RDONLY) return deny();
  int fd = open(p, fl);
  if (fd >= 1024) return close(fd), deny();
  if (fd >= 0) rdfd[fd] = true;
  return fd;
}

// Standard output swallowed, standard error passed; no other descriptor
// but the scratch file's can have come from the engine.
ssize_t zkfz_write(int fd, const void *p, size_t n) {
  if (fd == 1) return (ssize_t)n;
  if (fd == 2) return write(fd, p, n);
  errno = EBADF;
  return -1;
}
size_t zkfz_fwrite(const void *p, size_t s, size_t n, FILE *f) {
  if (f == stdout) return n;
  return fwrite(p, s, n, f);
}
int zkfz_close(int fd) {
  if (fd >= 0 && fd < 1024 && rdfd[fd]) return rdfd[fd] = false, close(fd);
  return errno = EBADF, -1;
}
// Standard input is at its end: a statement must never wait on a reader.
ssize_t zkfz_read(int fd, void *p, size_t n) {
  if (fd == 0) return 0;
  if (fd > 0 && fd < 1024 && rdfd[fd]) return read(fd, p, n);
  errno = EBADF;
  return -1;
}
int zkfz_dup(int) { return deny(); }
int zkfz_dup2(int, int) { return deny(); }

int zkfz_open(const char *p, int fl, ...) { return rdopen(p, fl); }
int zkfz_open64(const char *p, int fl, ...) { return rdopen(p, fl); }
int zkfz_openat(int, const char *, int, ...) { return deny(); }
int zkfz_creat(const char *, mode_t) { return deny(); }
FILE *zkfz_fopen(const char *, const char *) { return errno = EACCES, nullptr; }
FILE *zkfz_fopen64(const char *, const char *) { return errno = EACCES, nullptr; }
FILE *zkfz_popen(const char *, const char *) { return errno = EACCES, nullptr; }
void *zkfz_dlopen(const char *, int) { return nullptr; }
char *zkfz_dlerror() { return (char *)"the fuzz sandbox loads no library"; }
int zkfz_system(const char *) { return deny(); }
pid_t zkfz_fork() { return deny(); }
pid_t zkfz_vfork() { return deny(); }
int zkfz_execve(const char *, char *const[], char *const[]) { return deny(); }
int zkfz_execv(const char *, char *const[]) { return deny(); }
int zkfz_execvp(const char *, char *const[]) { return deny(); }
int zkfz_execl(const char *, const char *, ...) { return deny(); }
int zkfz_execlp(const char *, const char *, ...) { return deny(); }
int zkfz_posix_spawn(pid_t *, const char *, const void *, const void *, char *const[],
                     char *const[]) {
  return EACCES;
}
int zkfz_posix_spawnp(pid_t *, const char *, const void *, const void *, char *const[],
                      char *const[]) {
  return EACCES;
}
int zkfz_kill(pid_t, int) { return deny(); }
int zkfz_unlink(const char *) { return deny(); }
int zkfz_remove(const char *) { return deny(); }
int zkfz_rename(const char *, const char *) { return deny(); }
int zkfz_mkdir(const char *, mode_t) { return deny(); }
int zkfz_rmdir(const char *) { return deny(); }
int zkfz_chdir(const char *) { return deny(); }
int zkfz_truncate(const char *, off_t) { return deny(); }
int zkfz_ftruncate(int, off_t) { return deny(); }
int zkfz_socket(int, int, int) { return deny(); }
// Signals and timers belong to libFuzzer (its -timeout is SIGALRM); the
// terminal is not the engine's either.
int zkfz_sigaction(int, const void *, void *) { return deny(); }
void *zkfz_signal(int, void *) { return errno = EACCES, (void *)-1; }  // SIG_ERR
int zkfz_setitimer(int, const void *, void *) { return deny(); }
unsigned zkfz_alarm(unsigned) { return 0; }
int zkfz_atexit(void (*)()) { return 0; }
int zkfz_ioctl(int, unsigned long, ...) { return deny(); }
int zkfz_tcsetattr(int, int, const void *) { return deny(); }
int zkfz_connect(int, const void *, unsigned) { return deny(); }
int zkfz_bind(int, const void *, unsigned) { return deny(); }
// The builtin table's entry for aim (which reads Arrow records at the two
// addresses it is given, so any other pair of numbers is a wild read) is
// renamed to this refusal (scripts/fuzz.sh): a random statement can name
// it, directly or through a symbol it builds.
zk::V zkfz_aim(zk::V x) {
  zk::mr(x);
  return zk::en0();
}
}
