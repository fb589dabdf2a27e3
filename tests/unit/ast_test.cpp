// ast_test.cpp: the AST viewer \ast (plain-text goldens with the escapes
// stripped, the colours of a split label, the header box's width, depth and
// arena limits) and its self-test astt (a private scratch file).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "shell/shell.h"
#include "vmutil.h"

using namespace zk;

namespace {

// What ast_cmd writes to descriptor 1.
std::string run(const char *src) {
  fflush(nullptr);
  FILE *f = tmpfile();
  int saved = dup(1);
  dup2(fileno(f), 1);
  V r = ast_cmd(src);
  fflush(nullptr);
  dup2(saved, 1);
  close(saved);
  std::string s;
  char b[4096];
  rewind(f);
  size_t n;
  while ((n = fread(b, 1, sizeof b, f))) s.append(b, n);
  fclose(f);
  EXPECT_EQ(r, GNULL) << src;
  return s;
}

// The tree under "Root", escapes stripped.
std::string tree(const char *src) {
  std::string p = unesc(run(src));
  size_t r = p.find("Root\n");
  return r == std::string::npos ? "NO ROOT: " + p : p.substr(r + 5);
}

size_t chars(const std::string &s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

TEST(Ast, TreeGoldens) {
  vmt::boot();
  const char *cases[][2] = {
      {"a:1;b:2",
       "├── Binary Op : : (Right)\n│   ├── Var : a (Variable)\n│   └── Scalar : 1 (Int64)\n"
       "└── Binary Op : : (Right)\n    ├── Var : b (Variable)\n    └── Scalar : 2 (Int64)\n"},
      {"+/x", "└── Verb : +/ (Add Over/Reduce)\n    └── Var : x (Variable)\n"},
      {"(+;-)",
       "└── Hook : Hook (f g) — tacit 2-train, unary\n    ├── Verb : + (Add)\n    └── Verb : - (Subtract)\n"},
      {"(*;+;%)",
       "└── Fork : Fork (f g h) — tacit 3-train, binary\n    ├── Verb : * (Multiply)\n    ├── Verb : + (Add)\n"
       "    └── Verb : % (Divide)\n"},
      {"(+;a)", "└── List : (...) (List Literal)\n    ├── Verb : + (Add)\n    └── Var : a (Variable)\n"},
      {"f[1;;3]",
       "└── Projection : Projection (partial application — some arguments curried away)\n"
       "    ├── Var : f (Variable)\n    ├── Scalar : 1 (Int64)\n"
       "    ├── Blank : · (curried / omitted argument)\n    └── Scalar : 3 (Int64)\n"},
      {"1+", "└── Projection : + (Add · curried projection)\n    ├── Scalar : 1 (Int64)\n"
             "    └── Blank : · (curried / omitted argument)\n"},
      {"sel\"select px by sym from t where px>1\"",
       "└── qSQL Select : select (qSQL select query)\n    ├── Vector : Columns: px (projection list)\n"
       "    ├── Var : From: t (source table)\n    ├── Clause : By: sym (group-by clause)\n"
       "    └── Clause : Where: px>1 (row filter predicate)\n"},
      {"upd\"update px:px*2 from t\"",
       "└── qSQL Update : update (qSQL update query)\n    ├── Vector : Columns: px:px*2 (column assignments)\n"
       "    └── Var : From: t (source table)\n"},
      // not a query text: the functional form, its argument built as usual
      {"sel 5", "└── qSQL Select : select (qSQL select — functional form)\n    └── Scalar : 5 (Int64)\n"},
      {"aj[`sym`time;t;q]",
       "└── Apply : Apply [ As-Of Time-Series Join ]\n    ├── Var : aj (Variable)\n"
       "    ├── Vector : `sym `time (Symbol Vector[2])\n    ├── Var : t (Variable)\n    └── Var : q (Variable)\n"},
      {".ns.sub", "└── Verb : . (Value/Eval)\n    └── Var : ns.sub (Variable)\n"},
      {"{x+1}", "└── Lambda : {x+1} (Lambda)\n"},
      {"1.5 100 -0w 0n", "└── Vector : 1.5 100.0 -0w 0n (Float Vector[4])\n"},
      {"1 2 3 4 5 6 7 8", "└── Vector : 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 (Byte Vector[8])\n"},
      {"1 2 3 4 5 6 7 8 9", "└── Vector : 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 ... (Byte Vector[9])\n"},
      {"1000 2000 3000 4000 5000 6000 7000 8000 9000",
       "└── Vector : 1000 2000 3000 4000 5000 6000 7000 8000 ... (Short Vector[9])\n"},
      {"2000.01.02", "└── Scalar : 1 (Date, raw days)\n"},
  };
  for (auto &c : cases) EXPECT_EQ(tree(c[0]), c[1]) << c[0];
}

TEST(Ast, ColoursAndHeaderBox) {
  vmt::boot();
  std::string s = run("+/x");
  // the operand in the verb colour, the adverb in the adverb colour
  EXPECT_NE(s.find("\033[1;38;2;255;176;0m+\033[0m\033[1;38;2;240;185;95m/\033[0m"), std::string::npos) << s;
  EXPECT_NE(s.find("\033[38;2;205;175;135mx\033[0m \033[2m(Variable)\033[0m"), std::string::npos) << s;
  EXPECT_NE(s.find("\033[2m└── \033[0mVar : "), std::string::npos) << s;
  // every header line is 65 columns wide; an expression of 56 characters
  // (one of them two bytes) fits whole, one of 57 keeps 55 and an ellipsis
  std::string hb = unesc(run(("`" + std::string(54, 'b') + "é").c_str()));
  std::string lines[3];
  size_t at = 0;
  for (auto &l : lines) {
    size_t nl = hb.find('\n', at);
    l = hb.substr(at, nl - at);
    at = nl + 1;
  }
  for (auto &l : lines) EXPECT_EQ(chars(l), 65u) << l;
  EXPECT_EQ(lines[0], "┌── AST Visualization " + [] {
    std::string h;
    for (int i = 0; i < 42; i++) h += "─";
    return h;
  }() + "┐");
  EXPECT_EQ(lines[1], "│ Expr: `" + std::string(54, 'b') + "é│");
  std::string l57 = std::string(56, 'c') + "é";  // 57 characters, 58 bytes
  std::string h57 = unesc(run(l57.c_str()));
  EXPECT_NE(h57.find("│ Expr: " + std::string(55, 'c') + "…│\n"), std::string::npos) << h57;
  EXPECT_EQ(chars(h57.substr(h57.find("│ Expr"), h57.find('\n', h57.find("│ Expr")) - h57.find("│ Expr"))), 65u);
}

// The header's expression line by terminal columns: a wide character takes
// two, a combining mark none; a cut never splits a wide character or drops
// a base from its mark, and blanks make up the 65 columns.
TEST(Ast, HeaderBoxColumns) {
  vmt::boot();
  auto rep = [](const char *s, int n) {
    std::string r;
    while (n--) r += s;
    return r;
  };
  const std::string cjk30 = rep("数", 30), ell = "…";
  const std::string acute = "e\xcc\x81";  // e and a combining acute accent
  struct {
    std::string src, shown;
    int pad;
  } cases[] = {
      {"a:1", "a:1", 53},
      {"s:\"数据分析\"", "s:\"数据分析\"", 44},
      {"t:(\"价格\";\"caf" + acute + "\")", "t:(\"价格\";\"caf" + acute + "\")", 39},
      // exactly 56 columns: whole
      {"x:\"" + rep("数", 26) + "\"", "x:\"" + rep("数", 26) + "\"", 0},
      // 57 columns: 55 and the ellipsis
      {"x:\"" + rep("数", 26) + "a\"", "x:\"" + rep("数", 26) + ell, 0},
      // the 28th wide character would take columns 55 and 56: it goes
      {"(\"" + cjk30 + "\")", "(\"" + rep("数", 26) + ell, 1},
      {"\"" + cjk30 + "\"", "\"" + rep("数", 27) + ell, 0},
      // a mark stays with its base; one past the cut goes with it
      {"x:\"" + rep("数", 25) + acute + "ab\"", "x:\"" + rep("数", 25) + acute + "a" + ell, 0},
      {"x:\"" + rep("数", 26) + acute + "\"", "x:\"" + rep("数", 26) + ell, 0},
      // a long narrow line as before: 55 characters
      {"`" + std::string(70, 'q'), "`" + std::string(54, 'q') + ell, 0},
  };
  for (auto &c : cases) {
    std::string h = unesc(run(c.src.c_str()));
    std::string want = "│ Expr: " + c.shown + std::string((size_t)c.pad, ' ') + "│\n";
    size_t at = h.find('\n') + 1;
    EXPECT_EQ(h.substr(at, h.find('\n', at) + 1 - at), want) << c.src;
    EXPECT_NE(h.find("\nRoot\n└── "), std::string::npos) << h;
  }
}

TEST(Ast, DepthParseErrorAndArenaFailure) {
  vmt::boot();
  // 70 nested negations: the tree stops at the depth limit, the prefix
  // never passes 255 bytes and never cuts a glyph.
  std::string src(70, '-');
  src += "1";
  std::string t = tree(src.c_str());
  EXPECT_NE(t.find("... (truncated: too deep)\n"), std::string::npos);
  size_t verbs = 0, at = 0;
  while ((at = t.find("Verb : - (Negate)", at)) != std::string::npos) verbs++, at++;
  EXPECT_EQ(verbs, 64u);
  EXPECT_EQ(t.find("Scalar"), std::string::npos);
  for (size_t b = 0, e; (e = t.find('\n', b)) != std::string::npos; b = e + 1) EXPECT_LE(e - b, 255u + 80);
  EXPECT_EQ(run("(1"), "\\ast: parse error\n");
  EXPECT_EQ(tl.a_off, 0u);
  // An arena that fails: the root and every node are the placeholder.
  auto keep = ast_alloc;
  ast_alloc = [](UJ) -> void * { return nullptr; };
  std::string o = unesc(run("1+2"));
  ast_alloc = keep;
  EXPECT_NE(o.find("Root"), std::string::npos) << o;
  EXPECT_NE(o.find("<oom>"), std::string::npos) << o;
  EXPECT_EQ(o.find("AST Visualization"), std::string::npos) << o;
  // Children arrays that fail after the nodes: the children are dropped.
  static int left;
  left = 3;
  ast_alloc = [](UJ n) -> void * { return n == sizeof(void *) * 4 && left-- <= 0 ? nullptr : arena_alloc(n); };
  o = unesc(run("1+2"));
  ast_alloc = keep;
  EXPECT_NE(o.find("Root"), std::string::npos) << o;
  EXPECT_EQ(tree("1+2"), "└── Binary Op : + (Add)\n    ├── Scalar : 1 (Int64)\n    └── Scalar : 2 (Int64)\n");
}

TEST(Ast, SelfTestScratchFile) {
  vmt::boot();
  V r = vmt::ev("`astt 0");
  ASSERT_TRUE(r);
  EXPECT_EQ(tp(r), tLONGA);
  EXPECT_EQ(gl(r), 1);  // releases r
  // The scratch file is the runner's own: a private directory is left empty.
  std::string dir = tmpath("zkastXXXXXX");
  ASSERT_TRUE(mkdtemp(dir.data()));
  std::string pre = std::string(dir) + "/.zelko_ast_selftest.";
  const char *keep = ast_tmp;
  ast_tmp = pre.c_str();
  EXPECT_EQ(ast_selftest(), 1);
  DIR *d = opendir(dir.c_str());
  int n = 0;
  while (dirent *e = readdir(d)) n += e->d_name[0] != '.' || strlen(e->d_name) > 2;
  closedir(d);
  EXPECT_EQ(n, 0);
  // A link planted at the old fixed name is never followed.
  std::string victim = std::string(dir) + "/victim", link = std::string(dir) + "/.zelko_ast_selftest.out";
  FILE *v = fopen(victim.c_str(), "w");
  fputs("keep me", v);
  fclose(v);
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  EXPECT_EQ(ast_selftest(), 1);
  char b[32] = {0};
  v = fopen(victim.c_str(), "r");
  fread(b, 1, sizeof b - 1, v);
  fclose(v);
  EXPECT_STREQ(b, "keep me");
  unlink(link.c_str());
  unlink(victim.c_str());
  rmdir(dir.c_str());
  // No place for a scratch file: 0, and standard output still works.
  ast_tmp = "/nonexistent-zelko-dir/x.";
  r = vmt::ev("`astt 0");
  ast_tmp = keep;
  ASSERT_TRUE(r);
  EXPECT_EQ(gl(r), 0);
}
