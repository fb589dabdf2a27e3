// ast.cpp: the AST viewer (\ast) and its self-test (builtin astt).
//
// The parse tree of one line becomes a tree of display nodes in the
// calling thread's scratch arena, printed as a coloured tree under a
// header box.  Nothing is evaluated apart from the modules' query rewrite;
// the query and join names are recognised by their text only, for display.
//
// Names: AstNode = one display node; ast_new / ast_add_child make and link
// them (ast_oom_node stands in when the arena is short); verb_lookup = a
// primitive's glyph and English name; ast_qsql_kind = the query kind of a
// name; head_ident = a name's last part; ast_from_k_d = a parse-tree value
// to a node; describe_leaf = the node of a constant; fmt_float = float
// text; ast_qsql_block / qsql_clause = the query-text splitter; print_node
// = one node and its subtree; ast_cmd = \ast; ast_selftest / astT = astt.
#include <fcntl.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include "core/core.h"
#include "core/err.h"
#include "core/sym.h"
#include "eval/parse.h"
#include "eval/tables.h"
#include "io/io.h"
#include "shell/shell.h"

namespace zk {

// Turns one line of input into a coloured text tree without evaluating it. The text is first
// passed through try_rewrite, then parsed (under the parse mutex in shared mode). The parse tree
// is mapped by ast_from_k_d into AstNode records allocated through ast_alloc, and print_node
// renders them into one std::string. That string reaches file descriptor 1 in a single write.
// Nodes live in the arena and are valid only until the arena is reset to the caller's mark at the
// end of ast_run. When allocation fails, the shared ast_oom_node stands in, and no children are
// ever attached to it. The self-test runs fixed inputs with stdout redirected to a private
// temporary file and checks the captured text.
void *(*ast_alloc)(UJ) = arena_alloc;
// Prefix of the mkostemp template; the self-test appends XXXXXX.
const char *ast_tmp = "/tmp/.zelko_ast_selftest.";

// kind indexes KNAME and KCOL (0..21; larger values print as kind 0). A positive split is the byte
// length of the verb glyph at the start of label, which print_node colours apart from the adverb
// that follows. A nonzero badge shows note in brackets instead of dimmed. kids is an arena array
// with cap slots, count of them used.
struct AstNode {
  U kind;
  char label[96];
  char note[80];
  I split;
  I badge;
  AstNode **kids;
  I count;
  I cap;
};

// One shared placeholder. oom() zeroes it on every use, and ast_add_child refuses it as a parent,
// so it never collects children.
static AstNode ast_oom_node;

namespace {

// Depth cap for both building and printing; deeper subtrees become a single truncation marker.
constexpr int MAXD = 65;

const char *const KNAME[22] = {"Node",       "Block",       "List",        "Hook",        "Fork",
                               "Verb",       "Verb",        "Adverb",      "Binary Op",   "Projection",
                               "Apply",      "qSQL Select", "qSQL Exec",   "qSQL Update", "qSQL Delete",
                               "Clause",     "Clause",      "Var",         "Scalar",      "Vector",
                               "Lambda",     "Blank"};
#define VERBC "\033[1;38;2;255;176;0m"
#define ADVC "\033[1;38;2;240;185;95m"
#define DIM "\033[2m"
#define RST "\033[0m"
#define FRAME "\033[38;2;150;142;130m"
#define TITLE "\033[1;38;2;245;238;226m"
// Entry 0 is empty, so print_node writes kind-0 labels uncoloured.
const char *const KCOL[22] = {"",
                              "\033[38;2;120;114;104m",
                              "\033[1;38;2;175;185;120m",
                              "\033[1;38;2;150;175;190m",
                              "\033[1;38;2;150;175;190m",
                              VERBC,
                              VERBC,
                              ADVC,
                              VERBC,
                              VERBC,
                              VERBC,
                              "\033[1;38;2;225;150;120m",
                              "\033[1;38;2;225;150;120m",
                              "\033[1;38;2;225;150;120m",
                              "\033[1;38;2;225;150;120m",
                              "\033[1;38;2;210;160;170m",
                              "\033[1;38;2;210;160;170m",
                              "\033[38;2;205;175;135m",
                              "\033[38;2;170;185;135m",
                              "\033[38;2;140;180;170m",
                              "\033[1;38;2;190;150;180m",
                              "\033[2;38;2;205;175;135m"};

// Copies at most cap-1 bytes of s into d, NUL-terminated.
void cpy(char *d, const char *s, size_t cap) {
  // A NULL s gives an empty string. cap must be at least 1, because the terminator is always
  // written.
  size_t n = 0;
  if (s)
    for (; n + 1 < cap && s[n]; n++) d[n] = s[n];
  d[n] = 0;
}

// Appends s to the NUL-terminated d, within cap bytes.
void cat(char *d, const char *s, size_t cap) {
  size_t l = strlen(d);
  // When d already fills cap, s is silently dropped.
  if (l + 1 < cap) cpy(d + l, s, cap - l);
}

AstNode *oom() {
  AstNode *n = &ast_oom_node;
  memset(n, 0, sizeof *n);
  // Kind 18 makes it print as a Scalar labelled "<oom>".
  n->kind = 18;
  cpy(n->label, "<oom>", sizeof n->label);
  return n;
}

struct Vl {
  const char *g, *n;
};

}  // namespace

Vl verb_lookup(V v);

AstNode *ast_new(U kind, const char *label, const char *note) {
  // On allocation failure the placeholder is returned, so callers never see NULL. Labels longer
  // than 95 bytes and notes longer than 79 are cut, and a NULL note becomes empty.
  AstNode *n = (AstNode *)ast_alloc(sizeof(AstNode));
  if (!n) return oom();
  memset(n, 0, sizeof *n);
  n->kind = kind;
  cpy(n->label, label, sizeof n->label);
  cpy(n->note, note, sizeof n->note);
  return n;
}

void ast_add_child(AstNode *n, AstNode *c) {
  // A NULL child is ignored.
  if (!c || n == &ast_oom_node) return;
  if (n->count == n->cap) {
    // Capacity grows 4, 8, 16, …. The old array is not freed, because it lives in the arena. If
    // the allocation fails, the child is lost and the tree prints without it.
    I cap = n->cap ? 2 * n->cap : 4;
    AstNode **k = (AstNode **)ast_alloc(sizeof(AstNode *) * (UJ)cap);
    if (!k) return;  // dropped: the arena is short
    if (n->count) memcpy(k, n->kids, sizeof(AstNode *) * (size_t)n->count);
    n->kids = k, n->cap = cap;
  }
  n->kids[n->count++] = c;
}

Vl verb_lookup(V v) {
  int t = tp(v);
  // A heap value has no glyph index; only immediate values carry one.
  I s = heap(v) ? -1 : (I)(U)v;
  // The monad and dyad tables take indexes 0..26 and the adverb tables 0..5; anything else is
  // shown as "?".
  if (t == tMONAD && s >= 0 && s < 27) return {vn1[s], ve1[s]};
  if (t == tDYAD && s >= 0 && s < 27) return {vn2[s], ve2[s]};
  if (t == tADV && s >= 0 && s < 6) return {adg[s], adn[s]};
  return {"?", "Unknown"};
}

// Kind, keyword and columns-clause note of a query name; kind 0 for none.
U ast_qsql_kind(const char *s, const char **kw, const char **cnote) {
  static const struct {
    const char *n;
    U k;
    const char *kw, *note;
  } Q[] = {{"sel", 11, "select", "(projection list)"},   {"qselect", 11, "select", "(projection list)"},
           {"exq", 12, "exec", "(result expression)"},   {"qexec", 12, "exec", "(result expression)"},
           {"upd", 13, "update", "(column assignments)"}, {"qupd", 13, "update", "(column assignments)"},
           {"del", 14, "delete", "(columns to drop)"},   {"qby", 15, "by", "(projection list)"},
           {"qwhere", 16, "where", "(projection list)"}};
  // Names match whole and exactly, so "select" itself is not a query name here. The returned kinds
  // are KNAME indexes: 11 select through 16 where.
  for (auto &q : Q)
    if (!strcmp(s, q.n)) {
      if (kw) *kw = q.kw;
      if (cnote) *cnote = q.note;
      return q.k;
    }
  return 0;
}

// b needs 96 bytes. For a symbol vector the last element is used, and an empty vector gives 0 with
// b untouched.
int head_ident(V v, char *b) {
  int t = tp(v);
  if (t == tSYMA) return cpy(b, su((I)(U)v), 96), 1;
  if (t == tSYM && nx(v)) return cpy(b, su(PI(v)[nx(v) - 1]), 96), 1;
  return 0;
}

void fmt_float(char *b, size_t n, F x) {
  if (!n) return;
  // NaN and the infinities get the engine's own spellings rather than printf's.
  if (std::isnan(x)) return cpy(b, "0n", n);
  if (std::isinf(x)) return cpy(b, x > 0 ? "0w" : "-0w", n);
  snprintf(b, n, "%g", x);
  size_t l = strlen(b);
  // A result with no '.', exponent or n/N letter looks integral and gets ".0", so 3 prints as
  // "3.0". This happens only when the two extra bytes and the terminator fit.
  if (!strpbrk(b, ".eEnN") && l + 3 <= n) memcpy(b + l, ".0", 3);
}

namespace {

// The text of item i of typed vector v, into a 40-byte b.
void item(V v, int t, U i, char *b) {
  switch (t) {
    // Booleans are packed eight to a byte, low bit first: item 10 is bit 2 of byte 1.
    case tBOOL: snprintf(b, 40, "%d", (P(v)[i >> 3] >> (i & 7)) & 1); break;
    case tBYTE: snprintf(b, 40, "0x%02x", P(v)[i]); break;
    case tSHORT: snprintf(b, 40, "%d", (int)P<int16_t>(v)[i]); break;
    case tINT: snprintf(b, 40, "%d", PI(v)[i]); break;
    case tLONG: snprintf(b, 40, "%lld", (long long)PL(v)[i]); break;
    case tFLT: fmt_float(b, 40, PF(v)[i]); break;
    // Any type not listed is read as an int32 symbol id.
    default: snprintf(b, 40, "`%s", su(PI(v)[i])); break;
  }
}

}  // namespace

AstNode *describe_leaf(V v, int t) {
  char l[96], n[80];
  l[0] = n[0] = 0;
  switch (t) {
    case tLIST: return ast_new(19, "()", "(Empty List)");
    case tBOOL: case tBYTE: case tSHORT: case tINT: case tLONG: case tFLT: case tSYM: {
      static const char *const TN[] = {"Boolean", "Byte", "Short", "Int", "Long", "Float", "", "Symbol"};
      U c = nx(v);
      if (!c) cpy(l, "()", sizeof l);
      // At most eight items go into the label, and " ..." marks more only while the label has
      // room.
      for (U i = 0; i < c && i < 8; i++) {
        char b[40];
        item(v, t, i, b);
        if (i) cat(l, " ", sizeof l);
        cat(l, b, sizeof l);
      }
      if (c > 8 && strlen(l) < 95) cat(l, " ...", sizeof l);
      // The vector's type name is picked by its offset from tBOOL in TN.
      snprintf(n, sizeof n, "(%s Vector[%u])", TN[t - tBOOL], c);
      return ast_new(19, l, n);
    }
    case tCHR: {
      // At most 90 bytes of text are kept, so the opening quote, 90 bytes and the 4-byte "...\""
      // plus terminator fill exactly the 96-byte l.
      U c = nx(v), k = c > 90 ? 90 : c;
      l[0] = '"';
      memcpy(l + 1, PC(v), k);
      cpy(l + 1 + k, c > 90 ? "...\"" : "\"", 5);
      snprintf(n, sizeof n, "(String[%u])", c);
      return ast_new(19, l, n);
    }
    // Int atoms are labelled Int64 like long atoms.
    case tINTA: snprintf(l, sizeof l, "%d", ip(v)); return ast_new(18, l, "(Int64)");
    case tLONGA: snprintf(l, sizeof l, "%lld", (long long)PL(v)[0]); return ast_new(18, l, "(Int64)");
    case tFLTA: fmt_float(l, sizeof l, PF(v)[0]); return ast_new(18, l, "(Float64)");
    case tCHRA: snprintf(l, sizeof l, "\"%c\"", (char)ip(v)); return ast_new(18, l, "(Char)");
    case tSYMA: snprintf(l, sizeof l, "`%s", su((I)(U)v)); return ast_new(18, l, "(Symbol)");
    case tLAMBDA: {
      V s = PA(v)[0];
      // The lambda's first slot is taken as its source text; when that is missing or empty, a
      // fixed "{...}" is shown.
      if (!s || tp(s) != tCHR || !nx(s)) return ast_new(20, "{...}", "(Lambda)");
      U c = nx(s);
      // Longer source keeps 92 bytes plus "...", which is 95 bytes and the terminator.
      if (c > 95) {
        memcpy(l, PC(s), 92);
        cpy(l + 92, "...", 4);
      } else {
        memcpy(l, PC(s), c);
        l[c] = 0;
      }
      return ast_new(20, l, "(Lambda)");
    }
    case tPROJ: return ast_new(6, "f[..]", "(Projection, runtime value)");
    case tCOMP: return ast_new(6, "f|g", "(Composition, runtime value)");
    case tDERIV: return ast_new(6, "f/", "(Derived Verb, runtime value)");
    case tMONAD: case tDYAD: case tADV: {
      Vl p = verb_lookup(v);
      snprintf(n, sizeof n, "(%s)", p.n);
      return ast_new(t == tADV ? 7 : 6, p.g, n);
    }
    case tDATEA: case tTIMEA: case tMINUTEA: case tSECONDA: case tMONTHA: case tTSTAMPA: case tTSPANA: {
      static const char *const TN[] = {"(Date, raw days)",     "(Time, raw ms)",        "(Timestamp, raw ns)",
                                       "(Minute, raw minutes)", "(Second, raw seconds)", "(Month, raw months)",
                                       "(Timespan, raw ns)"};
      // A boxed temporal atom keeps its 64-bit number on the heap; otherwise the number is
      // immediate. Either way the raw count is shown, and the note is picked by offset from
      // tDATEA.
      J r = heap(v) ? PL(v)[0] : (J)ip(v);
      snprintf(l, sizeof l, "%lld", (long long)r);
      return ast_new(18, l, TN[t - tDATEA]);
    }
    default: snprintf(n, sizeof n, "(tag=%d)", t); return ast_new(18, "atom", n);
  }
}

// One clause of a query: text [b, e) trimmed; no child when empty.
void qsql_clause(AstNode *n, U kind, const char *pre, const char *b, const char *e, const char *note) {
  while (b < e && (*b == ' ' || *b == '\t')) b++;
  while (e > b && (e[-1] == ' ' || e[-1] == '\t')) e--;
  if (b == e) return;
  char t[96], l[96];
  // The clause text is kept to 95 bytes, and the prefix can shorten it further through snprintf.
  size_t k = (size_t)(e - b) > 95 ? 95 : (size_t)(e - b);
  memcpy(t, b, k);
  t[k] = 0;
  snprintf(l, sizeof l, "%s%s", pre, t);
  ast_add_child(n, ast_new(kind, l, note));
}

AstNode *ast_qsql_block(U kind, const char *s) {
  // kind 15 is "by", 16 and above "where", and anything unnamed here "select". kind is then
  // clamped to 11..16 so it still indexes a query entry of KNAME.
  const char *kw = kind == 14 ? "delete" : kind == 12 ? "exec" : kind == 13 ? "update" : kind == 15 ? "by"
                   : kind >= 16                                                     ? "where"
                                                                                    : "select";
  if (kind < 11) kind = 11;
  if (kind > 16) kind = 16;
  char note[80];
  snprintf(note, sizeof note, "(qSQL %s query)", kw);
  AstNode *n = ast_new(kind, kw, note);
  const char *cn = "(projection list)";
  // The columns clause's note follows the query's keyword.
  static const char *const NK[] = {"select", "(projection list)",    "exec",   "(result expression)",
                                   "update", "(column assignments)", "delete", "(columns to drop)"};
  for (int i = 0; i < 8; i += 2)
    if (!strcmp(kw, NK[i])) cn = NK[i + 1];
  while (*s == ' ') s++;
  size_t kl = strlen(kw);
  // A query string that repeats its own keyword, as in "select px from t", has it skipped before
  // splitting.
  if (!strncmp(s, kw, kl) && (s[kl] == ' ' || !s[kl])) {
    s += kl;
    while (*s == ' ') s++;
  }
  // The text is split at the first " where ", " from " and " by ". A from after the where, or a by
  // after the from (or the where), is ignored as part of an earlier clause. For "px by sym from t
  // where px>1", the columns clause is "px", by is "sym", from is "t" and where is "px>1".
  // Children come out in the order Columns, From, By, Where.
  const char *end = s + strlen(s), *W = strstr(s, " where "), *F = strstr(s, " from "), *B = strstr(s, " by ");
  const char *E = W ? W : end;
  if (F && F > E) F = nullptr;
  if (B && B > (F ? F : E)) B = nullptr;
  qsql_clause(n, 19, "Columns: ", s, B ? B : F ? F : E, cn);
  if (F) qsql_clause(n, 17, "From: ", F + 6, E, "(source table)");
  if (B) qsql_clause(n, 15, "By: ", B + 4, F ? F : E, "(group-by clause)");
  if (W) qsql_clause(n, 16, "Where: ", W + 7, end, "(row filter predicate)");
  return n;
}

namespace {

bool isfn(V v) {
  int t = tp(v);
  // The range from tLAMBDA to tADV counts as a function, but GNULL is excluded even though its
  // type falls there.
  return t >= tLAMBDA && t <= tADV && v != GNULL;
}

// A Var's label: the parts of a name joined by '.'.
AstNode *var(V v) {
  char l[96];
  l[0] = 0;
  if (tp(v) == tSYMA) {
    cpy(l, su((I)(U)v), sizeof l);
  } else if (!nx(v)) {
    cpy(l, "`", sizeof l);
  } else {
    for (U i = 0; i < nx(v); i++) {
      if (i) cat(l, ".", sizeof l);
      cat(l, su(PI(v)[i]), sizeof l);
    }
  }
  return ast_new(17, l, "(Variable)");
}

}  // namespace

AstNode *ast_from_k_d(V v, int d) {
  if (d >= MAXD) return ast_new(18, "\xe2\x80\xa6", "(max depth exceeded, truncated)");
  if (v == GAP) return ast_new(21, "\xc2\xb7", "(curried / omitted argument)");
  int t = tp(v);
  if (t == tSYMA || t == tSYM) return var(v);
  // Lists of two or more items are applications or literals and are judged by their first item;
  // one-item and empty lists fall through to the leaf cases below.
  if (t == tLIST && nx(v) >= 2) {
    U n = nx(v);
    V *a = PA(v), h = a[0];
    AstNode *r;
    if (h == GAP || h == MKL) {
      bool tac = false;
      // n counts the head, so three items make a two-function Hook and four items make a
      // three-function Fork. Any non-function item makes the list a plain literal.
      if (h == MKL && (n == 3 || n == 4)) {
        tac = true;
        for (U i = 1; i < n; i++) tac = tac && isfn(a[i]);
      }
      r = h == GAP ? ast_new(1, ";", "(Sequence)")
          : !tac   ? ast_new(2, "(...)", "(List Literal)")
          : n == 3 ? ast_new(3, "Hook", "(f g) \xe2\x80\x94 tacit 2-train, unary")
                   : ast_new(4, "Fork", "(f g h) \xe2\x80\x94 tacit 3-train, binary");
      // Children start at 1, which skips the head marker.
      for (U i = 1; i < n; i++) ast_add_child(r, ast_from_k_d(a[i], d + 1));
      return r;
    }
    int ht = tp(h);
    char nt[80];
    if (n == 2 && ht == tMONAD && !heap(h)) {
      Vl p = verb_lookup(h);
      snprintf(nt, sizeof nt, "(%s)", p.n);
      r = ast_new(5, p.g, nt);
      ast_add_child(r, ast_from_k_d(a[1], d + 1));
      return r;
    }
    // A head that is a two-item list (adverb, operand) is a derived verb. The label joins the
    // operand and adverb glyphs, for example "+/", and split = 1 lets print_node colour "+" as a
    // verb and "/" as an adverb.
    if (n == 2 && ht == tLIST && nx(h) == 2 && !heap(PA(h)[0]) && tp(PA(h)[0]) == tADV) {
      V o = PA(h)[1];
      Vl ad = verb_lookup(PA(h)[0]), op = {"?", "Verb"};
      if (!heap(o) && (tp(o) == tMONAD || tp(o) == tDYAD)) op = verb_lookup(o);
      char l[32];
      snprintf(l, sizeof l, "%s%s", op.g, ad.g);
      snprintf(nt, sizeof nt, "(%s %s)", op.n, ad.n);
      r = ast_new(5, l, nt);
      r->split = (I)strlen(op.g);
      ast_add_child(r, ast_from_k_d(a[1], d + 1));
      return r;
    }
    if (n == 3 && ht == tDYAD && !heap(h)) {
      Vl p = verb_lookup(h);
      // A dyad with either argument blank is shown as a curried projection instead of a binary op.
      bool cur = a[1] == GAP || a[2] == GAP;
      snprintf(nt, sizeof nt, cur ? "(%s \xc2\xb7 curried projection)" : "(%s)", p.n);
      r = ast_new(cur ? 9 : 8, p.g, nt);
      ast_add_child(r, ast_from_k_d(a[1], d + 1));
      ast_add_child(r, ast_from_k_d(a[2], d + 1));
      return r;
    }
    // An immediate head that is not a function becomes a generic "Value" node, and the head is one
    // of its children.
    if (!heap(h) && (ht < tLAMBDA || ht > tNATIVE)) {
      r = ast_new(19, "Value", "(Node)");
      for (U i = 0; i < n; i++) ast_add_child(r, ast_from_k_d(a[i], d + 1));
      return r;
    }
    bool gap = false;
    for (U i = 1; i < n; i++) gap = gap || a[i] == GAP;
    char id[96];
    bool named = (ht == tSYM || ht == tSYMA) && head_ident(h, id);
    const char *kw, *cn;
    // A query name counts only when no argument is blank; a blank makes it a projection instead.
    U qk = !gap && named ? ast_qsql_kind(id, &kw, &cn) : 0;
    if (qk) {
      V s = a[1];
      // A string argument, bare or wrapped in a one-item list, is taken as query text and split by
      // ast_qsql_block after being cut to 511 bytes.
      if (n == 2 && tp(s) == tLIST && nx(s) == 1) s = PA(s)[0];
      if (n == 2 && tp(s) == tCHR) {
        char q[512];
        U k = nx(s) > 511 ? 511 : nx(s);
        memcpy(q, PC(s), k);
        q[k] = 0;
        return ast_qsql_block(qk, q);
      }
      snprintf(nt, sizeof nt, "(qSQL %s \xe2\x80\x94 functional form)", kw);
      r = ast_new(qk, kw, nt);
      for (U i = 1; i < n; i++) ast_add_child(r, ast_from_k_d(a[i], d + 1));
      return r;
    }
    r = gap ? ast_new(9, "Projection", "(partial application \xe2\x80\x94 some arguments curried away)")
            : ast_new(10, "Apply", nullptr);
    // The placeholder's note is left alone, because it is shared. Join names add a badge but keep
    // the Apply kind.
    if (named && r != &ast_oom_node) {
      const char *j = !strcmp(id, "aj") || !strcmp(id, "aj0") || !strcmp(id, "ajm") ? "As-Of Time-Series Join"
                      : !strcmp(id, "wj") || !strcmp(id, "wjK")                      ? "Window Join"
                                                                                     : nullptr;
      if (j) cpy(r->note, j, sizeof r->note), r->badge = 1;
    }
    // Unlike the other list forms, the head is listed as the first child here.
    for (U i = 0; i < n; i++) ast_add_child(r, ast_from_k_d(a[i], d + 1));
    return r;
  }
  if (t == tLIST && nx(v) == 1) return describe_leaf(PA(v)[0], tp(PA(v)[0]));
  return describe_leaf(v, t);
}

namespace {

void print_node(std::string &o, const AstNode *n, std::string &pre, bool last, int d) {
  if (d >= MAXD) {
    // Only the marker line is printed, so nothing under it appears.
    o += pre + DIM "... (truncated: too deep)" RST "\n";
    return;
  }
  o += pre + DIM + (last ? "\xe2\x94\x94\xe2\x94\x80\xe2\x94\x80 " : "\xe2\x94\x9c\xe2\x94\x80\xe2\x94\x80 ") + RST;
  U k = n->kind <= 21 ? n->kind : 0;
  o += KNAME[k];
  o += " : ";
  size_t ll = strlen(n->label);
  // A split is honoured only when it falls strictly inside the label; otherwise the whole label
  // takes the kind's colour.
  if (n->split > 0 && (size_t)n->split < ll) {
    o += VERBC;
    o.append(n->label, (size_t)n->split);
    o += RST ADVC;
    o += n->label + n->split;
    o += RST;
  } else if (k >= 1) {
    o += KCOL[k];
    o += n->label;
    o += RST;
  } else {
    o += n->label;
  }
  if (n->note[0]) {
    if (n->badge)
      o += std::string(" " VERBC "[ ") + n->note + " ]" RST;
    else
      o += std::string(" " DIM) + n->note + RST;
  }
  o += '\n';
  size_t pl = pre.size();
  // The prefix is held to 255 bytes by whole cells, so no glyph is cut.
  const char *cell = last ? "    " : "\xe2\x94\x82   ";
  // The prefix is cut back to its old length after the children, so every sibling gets its
  // parent's prefix unchanged.
  if (pl + strlen(cell) <= 255) pre += cell;
  for (I i = 0; i < n->count; i++) print_node(o, n->kids[i], pre, i == n->count - 1, d + 1);
  pre.resize(pl);
}

// Back to the mark (off, chunk); the mark (0, none) empties the arena.
void arena_empty(UJ off = 0, void *ch = nullptr) {
  arena_release(off, ch);
  // Only a full reset also zeroes the overflow flag and the offset; a release to a mark keeps them
  // for the enclosing statement.
  if (!off && !ch) tl.a_ovf = 0, tl.a_off = 0;
}

void header(std::string &o, const char *e) {
  const char *H = "\xe2\x94\x80";
  o += FRAME "\xe2\x94\x8c";
  o += H, o += H;
  o += TITLE " AST Visualization " FRAME;
  for (int i = 0; i < 42; i++) o += H;
  o += "\xe2\x94\x90" RST "\n";
  // Width in terminal columns: a wide character takes 2, a combining mark
  // 0, any other character 1 (a control character too, which the terminal
  // would draw as it likes).  An expression wider than 56 keeps the
  // characters that fit in 55 columns whole and an ellipsis; a wide
  // character that would straddle column 55 goes, and a blank makes up
  // the box's width.
  size_t w = 0, cw = 0, n = strlen(e), cut = 0;
  bool fits = true;
  for (size_t i = 0; i < n;) {
    size_t l = (size_t)u8_len(e + i);
    I c = u8_boxw(e + i);
    w += (size_t)c;
    if (fits && w <= 55) cut = i + l, cw = w;
    else fits = false;
    i += l;
  }
  // The middle row is the frame, a space, "Expr: " (6) and 56 padded columns, 63 inside in all,
  // which matches the 63-column top and bottom rules.
  o += FRAME "\xe2\x94\x82" RST " " DIM "Expr: " RST TITLE;
  if (w > 56) {
    o.append(e, cut);
    o += "\xe2\x80\xa6";
    // After a cut the width is the kept columns plus one for the ellipsis, so the padding below is
    // never negative.
    w = cw + 1;
  } else {
    o += e;
  }
  o += RST;
  o.append(56 - w, ' ');
  o += FRAME "\xe2\x94\x82" RST "\n";
  o += FRAME "\xe2\x94\x94";
  for (int i = 0; i < 63; i++) o += H;
  o += "\xe2\x94\x98" RST "\n";
}

void emit(const std::string &o) {
  // stdio is flushed first so earlier buffered output comes before this raw write to fd 1. A
  // failed write is not returned; eclr is called instead.
  fflush(stdout);
  if (!fws(1, o.data(), o.size())) eclr();
}

}  // namespace

namespace {

// The viewer over the arena above a mark: \ast runs between statements
// and empties it; the self-test runs inside a statement, whose own scratch
// below the mark must live on.
V ast_run(const char *text, UJ moff, void *mch) {
  // The arena is reset before building so the tree starts from the mark.
  arena_empty(moff, mch);
  // try_rewrite may return replacement text as an engine value. It is parsed instead of the input
  // and released once parsing ends.
  V rw = try_rewrite(text);
  const char *src = rw ? PC(rw) : text, *p = src;
  bool sh = shared_mode();
  if (sh) g_parse_mx.lock();
  V tree = pk_(&p, '\n');
  if (sh) g_parse_mx.unlock();
  if (rw) mr(rw);
  if (!tree) {
    arena_empty(moff, mch);
    // When the parser left an error on the stack, 0 passes it on. Otherwise the failure is
    // reported as text, and GNULL is returned.
    if (estk()) return 0;
    eclr();
    emit("\\ast: parse error\n");
    return GNULL;
  }
  // The root's label is the input cut to 95 bytes, and the header box shows that label.
  AstNode *root = ast_new(0, text, nullptr), *top = ast_from_k_d(tree, 0);
  // A top-level sequence is flattened into the root, so each statement shows as its own branch.
  if (top->kind == 1 && top != &ast_oom_node) {
    for (I i = 0; i < top->count; i++) ast_add_child(root, top->kids[i]);
  } else {
    ast_add_child(root, top);
  }
  std::string o, pre;
  // A root that fell back to the placeholder has kind 18, so the header is skipped.
  if (root->kind == 0) header(o, root->label);
  o += "Root\n";
  if (root == &ast_oom_node)  // no root node to hold it: the placeholder shows
    print_node(o, oom(), pre, true, 1);
  for (I i = 0; i < root->count; i++) print_node(o, root->kids[i], pre, i == root->count - 1, 1);
  emit(o);
  mr(tree);
  arena_empty(moff, mch);
  return GNULL;
}

}  // namespace

// The mark (0, none) empties the whole arena afterwards.
V ast_cmd(const char *text) { return ast_run(text, 0, nullptr); }

int ast_selftest() {
  // Each row gives an input and two substrings, and both must appear in its captured output.
  static const char *const CASES[14][3] = {
      {"1+2", "Binary Op", "Add"},
      {"1.5", "Float64", "1.5"},
      {"{x+1}", "Lambda", "{x+1}"},
      {"(+;-)", "Hook", "tacit 2-train"},
      {"(*;+;%)", "Fork", "tacit 3-train"},
      {"1+", "Projection", "curried"},
      {"`a`b`c", "Symbol Vector[3]", "`a"},
      {".ns.sub", "ns.sub", "Value/Eval"},
      {"f:{x+y+z};f[1;;3]", "Blank", "curried"},
      {"1+2", "AST Visualization", "Expr: "},
      {"aj[`sym`time;t;q]", "As-Of Time-Series Join", "Apply"},
      {"wj[w;`sym`time;t;q;a]", "Window Join", "Apply"},
      {"sel\"select px by sym from t where px>1\"", "qSQL Select", "By: sym"},
      {"upd\"update px:px*2 from t\"", "qSQL Update", "column assignments"}};
  fflush(stdout);
  int sv = dup(1);
  if (sv < 0) return 0;
  // A fresh file of our own: created exclusively, mode 0600, so a link
  // planted at a fixed name is never followed and two runs never meet.
  char path[4096];
  int pl = snprintf(path, sizeof path, "%sXXXXXX", ast_tmp);
  int fd = pl > 0 && (size_t)pl < sizeof path ? mkostemp(path, O_CLOEXEC) : -1;
  if (fd < 0) return close(sv), 0;
  int ok = 1;
  for (auto &c : CASES) {
    // The file is emptied for each case so a case never reads an earlier case's text.
    if (lseek(fd, 0, SEEK_SET) < 0 || ftruncate(fd, 0)) {
      ok = 0;
      break;
    }
    fflush(stdout);
    if (dup2(fd, 1) < 0) {
      ok = 0;
      break;
    }
    // The current arena position is passed as the mark, so the calling statement's scratch below
    // it survives.
    ast_run(c[0], tl.a_off, tl.a_over);
    fflush(stdout);
    dup2(sv, 1);
    char b[4096];
    // At most 4095 bytes are read, which leaves room for the terminator.
    ssize_t n = pread(fd, b, 4095, 0);
    b[n > 0 ? n : 0] = 0;
    // The first failing case stops the run, and 0 is returned; 1 means every case passed.
    if (!strstr(b, c[1]) || !strstr(b, c[2])) {
      ok = 0;
      break;
    }
  }
  dup2(sv, 1);
  close(sv);
  close(fd);
  unlink(path);
  return ok;
}

// The argument is released unused, and the pass or fail flag is wrapped by al as the result.
V astT(V x) {
  mr(x);
  return al(ast_selftest());
}

}  // namespace zk
