// deepfn_test.cpp: what a user nests deep besides values: an adverb
// applied to a derived verb again and again (each of each of ... of a
// verb), and lists of strings handed to the `js` builtin.  Applying one
// goes a level of calls deeper per level of nesting, so on a thread of
// 256 KiB each must fail 'stack, never end the process.  Each case runs
// in a child of its own (fork, then a thread of that stack), so a crash
// fails that case alone.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "capi/capi_int.h"
#include "core/err.h"
#include "eval/eval.h"
#include "testutil.h"

namespace zk {
namespace {

#ifdef __SANITIZE_ADDRESS__
constexpr size_t SCALE = 4;  // sanitized frames are several times larger
#else
constexpr size_t SCALE = 1;
#endif

struct Case {
  const char *make, *use;
};
// Each made 10^5 levels deep by over, then applied.
const Case CASES[] = {
    {"f:{x'}/[100000;-:]", "f 1"},      // each
    {"f:{x/}/[100000;-:]", "f 1"},      // over
    {"f:{x\\}/[100000;-:]", "f 1"},     // scan
    {"f:{x'}/[100000;+]", "f[1;2]"},    // each of two arguments
    {"f:{x/:}/[100000;+]", "f[1;2]"},   // each-right
    {"f:{x\\:}/[100000;+]", "f[1;2]"},  // each-left
    {"f:{,x}/[100000;,\"1\"]", "`js f"},
};

struct Out {
  char got[256];
  int done;
};

struct Job {
  const Case *c;
  Out *o;
};

void *job(void *p) {
  Job &j = *(Job *)p;
  capi_thread_mine();
  V r = evn(j.c->make, nullptr, 0);
  if (!r) {
    snprintf(j.o->got, sizeof j.o->got, "making: %.*s", (int)elen(), tl.err_text);
    return nullptr;
  }
  mr(r);
  r = evn(j.c->use, nullptr, 0);
  if (r) snprintf(j.o->got, sizeof j.o->got, "a value"), mr(r);
  else snprintf(j.o->got, sizeof j.o->got, "%.*s", (int)elen(), tl.err_text);
  eclr();
  j.o->done = 1;
  return nullptr;
}

// What the use gave on a thread of `stack` bytes, or what ended the child.
std::string fork_case(const Case &c, Out *o, size_t stack) {
  memset(o, 0, sizeof *o);
  fflush(stdout), fflush(stderr);
  pid_t k = zkt::kfork();
  if (!k) {
    alarm(zkt::scaled(60));
    Job j{&c, o};
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setstacksize(&a, stack);
    pthread_t t;
    if (pthread_create(&t, &a, job, &j)) _exit(3);
    pthread_join(t, nullptr);
    _exit(0);
  }
  int st = 0;
  if (k < 0 || waitpid(k, &st, 0) != k) return "no child";
  if (WIFSIGNALED(st)) return "signal " + std::to_string(WTERMSIG(st));
  if (!WIFEXITED(st) || WEXITSTATUS(st)) return "exit " + std::to_string(WEXITSTATUS(st));
  std::string g = o->got;
  return g.substr(0, g.find('\n'));
}

TEST(DeepFunction, NestedDerivedVerbsAndStringListsFailStack) {
  boot_once();
  Out *o = (Out *)mmap(nullptr, sizeof(Out), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(o, MAP_FAILED);
  for (const Case &c : CASES) {
    std::string g = fork_case(c, o, (256 << 10) * SCALE);
    EXPECT_TRUE(g.rfind("making", 0) == std::string::npos && g.find("stack") != std::string::npos)
        << c.make << "; " << c.use << ": " << g;
  }
  munmap(o, sizeof(Out));
}

}  // namespace
}  // namespace zk
