// Language cases: every tests/lang/*.cases file holds lines of the form
//   source -> expected
// where expected is the source form of the value (builtin k) or, for a
// failure, the first line of the error text ('type).  Blank lines and lines
// starting with "/ " are comments.  Cases run in order in one engine, so a
// file can define globals for the lines below it; at its end the globals
// are put back, as a later file may read one of those names as undefined.
#include <gtest/gtest.h>
#include <dirent.h>
#include <pthread.h>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>
#include "capi/capi_int.h"
#include "core/err.h"
#include "eval/eval.h"
#include "io/io.h"
#include "testutil.h"

#ifndef ZK_LANG_DIR
#define ZK_LANG_DIR "tests/lang"
#endif

using namespace zk;

namespace {

std::string lang_dir() {
  // The tests run from the build directory; the cases live in the source tree.
  for (const char *d : {ZK_LANG_DIR, "../tests/lang", "../../tests/lang", "tests/lang"}) {
    if (DIR *p = opendir(d)) {
      closedir(p);
      return d;
    }
  }
  return "";
}

std::vector<std::string> case_files() {
  std::vector<std::string> r;
  std::string d = lang_dir();
  if (DIR *p = opendir(d.c_str())) {
    while (dirent *e = readdir(p)) {
      std::string n = e->d_name;
      if (n.size() > 6 && n.substr(n.size() - 6) == ".cases") r.push_back(d + "/" + n);
    }
    closedir(p);
  }
  std::sort(r.begin(), r.end());
  return r;
}

// The text of evaluating src: the value's source form or the error's first line.
std::string run(const std::string &src) {
  V r = evn(src.c_str(), nullptr, 0);
  if (!r) {
    std::string e(tl.err_text, elen());
    return e.substr(0, e.find('\n'));
  }
  V s = kst(r);
  if (!s) {
    std::string e(tl.err_text, elen());
    return "<k failed: " + e.substr(0, e.find('\n')) + ">";
  }
  std::string t(PC(s), nx(s));
  mr(s);
  return t;
}

struct Case {
  int no;
  std::string src, want;
};

// The cases of file f; false with *bad saying why when it cannot be read
// or a line is no case.
bool read_cases(const std::string &f, std::vector<Case> *cs, std::string *bad) {
  std::ifstream in(f);
  if (!in) return *bad = f + ": cannot be read", false;
  std::string line;
  int no = 0;
  while (std::getline(in, line)) {
    no++;
    if (line.empty() || line.rfind("/ ", 0) == 0) continue;
    size_t at = line.find(" -> ");
    if (at == std::string::npos) return *bad = f + ":" + std::to_string(no) + ": no ' -> ' in " + line, false;
    cs->push_back({no, line.substr(0, at), line.substr(at + 4)});
  }
  return true;
}

// The file's cases read, with its globals put back at the end.
struct Lang : ::testing::TestWithParam<std::string> {
  std::vector<Case> cs;
  std::optional<zkt::KeepGlobals> keep;
  void SetUp() override {
    boot_once();
    keep.emplace();
    std::string bad;
    ASSERT_TRUE(read_cases(GetParam(), &cs, &bad)) << bad;
  }
};

TEST_P(Lang, Cases) {
  for (const Case &c : cs) EXPECT_EQ(run(c.src), c.want) << GetParam() << ":" << c.no << ": " << c.src;
}

// The same cases on a host thread of 512 KiB of stack, what thread pools
// commonly give their threads: ordinary evaluation stays well within it.
// The cases that probe the nesting limit (values nested a thousand deep
// or more by a lambda that enlists x iterated with /, as {,x}/, or an
// expected 'stack)
// are left out: how deep a small stack lets values nest is the stack
// bound's matter, not ordinary evaluation's.
struct Small {
  const std::vector<Case> *cs;
  std::vector<std::string> got;
};

bool deep(const Case &c) {
  static const std::regex nest("\\{,x\\}/|[0-9]{4,} \\{[^}]*,x[^}]*\\}/");
  return c.want == "'stack" || std::regex_search(c.src, nest);
}

void *small_run(void *p) {
  Small &s = *(Small *)p;
  capi_thread_mine();
  for (const Case &c : *s.cs) s.got.push_back(deep(c) ? c.want : run(c.src));
  return nullptr;
}

TEST_P(Lang, CasesOnASmallStack) {
  Small s{&cs, {}};
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setstacksize(&a, 512u << 10);
  pthread_t t;
  int e = pthread_create(&t, &a, small_run, &s);
  pthread_attr_destroy(&a);
  ASSERT_EQ(e, 0);
  pthread_join(t, nullptr);
  for (size_t i = 0; i < cs.size(); i++)
    EXPECT_EQ(s.got[i], cs[i].want) << GetParam() << ":" << cs[i].no << ": " << cs[i].src;
}

std::string name_of(const ::testing::TestParamInfo<std::string> &i) {
  std::string n = i.param.substr(i.param.rfind('/') + 1);
  n = n.substr(0, n.size() - 6);
  for (char &c : n)
    if (!isalnum((unsigned char)c)) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Files, Lang, ::testing::ValuesIn(case_files()), name_of);

}  // namespace
