// amend_cost.cpp: the cost net of indexed assignment and amend.  An update
// of one key or row should cost what finding it costs plus the change,
// whatever the container, the key's kind, whether the key is new, and the
// slot that holds the value.  The net times each form as a run of m
// statements on a container of n keys and of 4n keys, beside a run of
// reads of the same keys at 4n (a new key: beside upserting the same keys
// with `,:`), and holds every form to the bounds of its kind in `bounds`:
// at 4n keys an update within 4x the read plus 5 us (the upsert `,:`
// itself too, at a new key as at one present), a new key within 3x the
// upsert plus 1 us, a new key and a key present in one statement (mixed)
// within 4x the upsert and the read plus 5 us, and the 4n time per
// statement within 3x the n time (constant work per statement gives 1x,
// and a little more where the larger key index misses the caches; a copy
// of the value at every statement gives 4x and more: 3.5x to 10x
// measured).  Where finding the
// key scans the keys (the baseline itself grows with n, as a float or
// string key's find does) the growth allowed is 1.5x the baseline's.
//
// The forms are drawn from what the code compiles to.  The amend opcodes
// are those whose listing names a slot and a dyad (MODASN, MODASNG,
// IDXASN, ...), and the amend entries the n-adic verbs of one glyph (`@`
// and `.`; `!` and `?` are listed as not amending).  Each form's statement
// is compiled and must hold the opcode, or apply the verb, that its row
// claims; an opcode or entry that no row claims fails the run, as does a
// row that errs or is over its bound, unless `pending` lists its form.
//
// Insert by name, insert[`X;rows], is held to the append X,:row of one
// row through the same slot, at 64,000 and 256,000 rows (see inserts).
//
// Slots: a lambda's local (the value moved into it, so it holds it once),
// a global in a do loop, a global by name through `@` and `.`, and a
// global one statement per evaluation through the C interface, as a
// host's statement loop runs them.
//
// Timing: this thread's CPU time, which a busy machine's other processes
// barely stretch.  m is chosen per form so that a run takes about 10 ms
// (4 to 2,000 statements).  A round measures n, 4n and the baseline
// together; a form over its bound is measured again, up to five more
// rounds, and the round with the least excess kept (one more only when
// the first is over tenfold, which no jitter explains).
//
//   amend_cost [filter]   one line per form (those whose line holds the
//                         filter text); exits 1 on a failure
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/core.h"
#include "core/diag.h"
#include "cost.h"
#include "eval/eval.h"
#include "eval/parse.h"
#include "eval/tables.h"
#include "eval/vm.h"
#include "list/list.h"
#include "zelko_capi.h"

using namespace zk;
using cost::cpu;
using cost::run;

namespace {

constexpr long N1 = 16000;  // n; 4n is the 64,000 keys

// Bounds by the kind of form, one row each: the lead's view of what every
// form is held to.  mul/add: against the baseline at 4n keys (seconds per
// statement); grow: 4n time over n time.
struct Bound {
  const char *kind;
  double mul, add, grow;
};
const Bound bounds[] = {
    {"key", 4.0, 5e-6, 3.0},      // against reading the same key
    {"new key", 3.0, 1e-6, 3.0},  // against upserting the same key with ,:
    {"mixed", 4.0, 5e-6, 3.0},    // against the upsert of the new key and the read of the present one
    // held twice: against a plain table's update held twice alike and the
    // read of the key; the columns copied grow with n as that update's one
    // does, and more where two columns leave the caches
    {"shared", 4.0, 20e-6, 8.0},
};

// A container: how to build it at n keys (the global n), its present keys
// (m of them from n) and new keys (the global M of them), the whole value
// at a key (%K) and the path of one cell, a read of that cell, and the
// upsert of the key as one item (0 where the container has no new keys).
// z scales n: a plain table finds a row by its index and a step dict a
// key by a binary search, and a flat column copies so cheaply that at
// 64,000 items a copy at every statement is within a few reads; at
// 256,000 it is not.  (A plain dict's find
// scans its keys, and a copy of its values costs about what that scan
// does at any size: the bounds cannot tell the two apart there.)
// one: the key of an item that is a list as long as the container (the
// others short), grown by a join at that key: an item copied at every
// join costs its length, which 4n keys make 4x.
struct Box {
  const char *name, *build, *pk, *nk, *whole, *cell, *read, *ups;
  int z = 1;
  const char *one = nullptr;
  bool once = false;  // held once only: a general column held twice is copied, n items and their counts, past the bound
};
#define ROW "`p`q!(1.5;i)"
#define KT(k) "([" k "]p:n#0f;q:n#0)"
const Box boxes[] = {
    {"keyed, symbol", KT("s:`$\"k\",'$!n"), "`$\"k\",'$m?n", "`$\"z\",'$!M", ROW, "%K;`q", "%x[%K;`q]",
     "([s:,%K]p:,1.5;q:,i)"},
    {"keyed, long", KT("s:10*!n"), "10*m?n", "1+10*!M", ROW, "%K;`q", "%x[%K;`q]", "([s:,%K]p:,1.5;q:,i)"},
    {"keyed, float", KT("s:0.5*!n"), "0.5*m?n", "0.25+!M", ROW, "%K;`q", "%x[%K;`q]", "([s:,%K]p:,1.5;q:,i)"},
    {"keyed, string", KT("s:\"k\",'$!n"), "\"k\",'$m?n", "\"z\",'$!M", ROW, "%K;`q", "%x[%K;`q]",
     "([s:,%K]p:,1.5;q:,i)"},
    {"keyed, 2 columns", KT("s:`$\"k\",'$!n;t:!n"), "{(`$\"k\",$x;x)}'m?n", "{(`$\"z\",$x;x)}'!M", ROW, "%K;`q",
     "%x[%K;`q]", "(+`s`t!,'%K)!+`p`q!(,1.5;,i)"},
    {"keyed, 3 columns", KT("s:`$\"k\",'$!n;t:!n;u:0.5*!n"), "{(`$\"k\",$x;x;0.5*x)}'m?n",
     "{(`$\"z\",$x;x;0.5*x)}'!M", ROW, "%K;`q", "%x[%K;`q]", "(+`s`t`u!,'%K)!+`p`q!(,1.5;,i)"},
    {"table", "([]p:n#0f;q:n#0)", "m?n", nullptr, ROW, "%K;`q", "%x[%K;`q]", nullptr, 4},
    {"table, by column", "([]p:n#0f;q:n#0)", "m?n", nullptr, nullptr, "`q;%K", "%x[`q;%K]", nullptr, 4},
    // row 0, from which the rows route takes its columns' widths
    {"table, row 0", "([]p:n#0f;q:n#0)", "m#0", nullptr, ROW, "%K;`q", "%x[%K;`q]", nullptr, 4},
    {"dict", "(`$\"k\",'$!n)!n#0", "`$\"k\",'$m?n", "`$\"z\",'$!M", "i", "%K", "%x[%K]", "(,%K)!,i"},
    {"dict of rows", "(`$\"k\",'$!n)!([]p:n#0f;q:n#0)", "`$\"k\",'$m?n", "`$\"z\",'$!M", ROW, "%K;`q",
     "%x[%K;`q]", "(,%K)!([]p:,1.5;q:,i)"},
    // a general column (ints, a float among them) beside a float one:
    // keys present
    {"keyed, general", "([s:`$\"k\",'$!n]p:n#0f;q:@[n#0;1;:;0.5])", "`$\"k\",'$m?n", nullptr, ROW, "%K;`q",
     "%x[%K;`q]", nullptr, 1, nullptr, true},
    {"dict of rows, general", "(`$\"k\",'$!n)!([]p:n#0f;q:@[n#0;1;:;0.5])", "`$\"k\",'$m?n", nullptr, ROW,
     "%K;`q", "%x[%K;`q]", nullptr, 1, nullptr, true},
    // A new key in a step dict is refused ('domain) and stays so.
    {"step dict", "`s#(10*!n)!n#0", "10*m?n", nullptr, "i", "%K", "%x[%K]", nullptr, 4},
    // A general list, and a dict over one, whose first item is long.
    {"list of lists", "(,!n),1_n#,,0", "m?n", nullptr, nullptr, nullptr, "%x[%K]", nullptr, 4, "0"},
    {"dict of lists", "(`$\"k\",'$!n)!(,!n),1_n#,,0", "`$\"k\",'$m?n", nullptr, nullptr, nullptr, "%x[%K]", nullptr, 4,
     "`k0"},
};

// The value held twice at every statement: a global whose snapshot
// another takes first (H:X), and a function that takes the global's value
// and gives it back (X:f[X;i]), so its local holds what the global does.
// Each copies what the update writes, as a plain table's update held
// twice does: that update with the read of the key is their baseline.
enum Slot { kLocal, kGlobal, kStmt, kSnap, kFn, kSlots };
const char *const slotn[] = {"local", "global", "statement", "snapshot", "function"};
enum { PRESENT = 1, NEW = 2, BOTH = 3 };
// The rows of a form: at a key present, at a new key, and mixed: a new
// key and then a key present in each statement, as a last-value cache
// meets them.  A width the update leaves a column at must suit the next
// one, or the loop copies the value at every step.
enum { kPresent, kNew, kMixed, kKeys };
const char *const keyn[] = {"present", "new", "mixed"};
enum { LOCAL = 1 << kLocal, GLOBAL = 1 << kGlobal, STMT = 1 << kStmt };

// A form: its statement (%x the container, %K the key, %W the whole
// value, %P the cell's path, %U the upsert), the entry it claims (an
// opcode for the local slot, its global twin elsewhere, or a verb), what
// it needs of the container ('j': the key of its long item, for %K), its
// key kinds and slots.
struct Form {
  const char *text;
  G op;     // claimed opcode, local form; 0: the verb v
  char v;   // claimed n-adic verb
  char need;  // 'w' whole, 'c' cell, 'u' upsert
  int keys, slots;
};
const Form forms[] = {
    {"%x[%K]:%W", oIDXASN, 0, 'w', BOTH, LOCAL | GLOBAL | STMT},
    {"%x[%P]:i", oIDXASN, 0, 'c', BOTH, LOCAL | GLOBAL | STMT},
    {"%x[%P]+:1", oIDXASN, 0, 'c', PRESENT, LOCAL | GLOBAL | STMT},
    {"r:%x[%K]:%W", oIDXGET, 0, 'w', BOTH, LOCAL | GLOBAL | STMT},
    {"r:%x[%P]+:1", oIDXGET, 0, 'c', PRESENT, LOCAL | GLOBAL | STMT},
    {"%x,:%U", oMODASN, 0, 'u', BOTH, LOCAL | GLOBAL | STMT},
    {"%x[%K],:i", oIDXASN, 0, 'j', PRESENT, LOCAL | GLOBAL | STMT},
    // some of the columns: a dict of them to an op, a list of names
    {"%x[%K]+:(,`q)!,1", oIDXASN, 0, 's', PRESENT, LOCAL | GLOBAL | STMT},
    {"%x[%K;`p`q]+:(1.5;1)", oIDXASN, 0, 's', PRESENT, LOCAL | GLOBAL | STMT},
    {"@[`X;%K;+;(,`q)!,1]", 0, '@', 's', PRESENT, GLOBAL | STMT},
    {".[`X;(%K;`p`q);+;(1.5;1)]", 0, '.', 's', PRESENT, GLOBAL | STMT},
    {"@[`X;%K;:;%W]", 0, '@', 'w', BOTH, GLOBAL | STMT},
    {"@[`X;%K;+;%W]", 0, '@', 'w', PRESENT, GLOBAL | STMT},
    {".[`X;(%P);:;i]", 0, '.', 'c', BOTH, GLOBAL | STMT},
    {".[`X;(%P);+;1]", 0, '.', 'c', PRESENT, GLOBAL | STMT},
    // the value given to the amend, and its answer reassigned
    {"%x:@[%x;%K;:;%W]", 0, '@', 'w', PRESENT, LOCAL | GLOBAL | STMT},
    {"%x:.[%x;(%P);+;1]", 0, '.', 'c', PRESENT, LOCAL | GLOBAL | STMT},
    // a function other than a verb: it runs once on the row or cell read
    // and its answer is stored as by `:`
    {"@[`X;%K;{[r;q]r+q};%W]", 0, '@', 'w', PRESENT, GLOBAL | STMT},
    {".[`X;(%P);{x+y};1]", 0, '.', 'c', PRESENT, GLOBAL | STMT},
    {"%x:@[%x;%K;{[r;q]r+q};%W]", 0, '@', 'w', PRESENT, LOCAL | GLOBAL | STMT},
    // a function of one argument alike
    {".[`X;(%P);{x+1}]", 0, '.', 'c', PRESENT, GLOBAL | STMT},
    {"%x:@[%x;%K;{x}]", 0, '@', 'w', PRESENT, LOCAL | GLOBAL | STMT},
    {"%x:.[%x;(%P);{x+1}]", 0, '.', 'c', PRESENT, LOCAL | GLOBAL | STMT},
};
// Forms a container refuses today, by the start of the form's text: a
// failure of theirs is listed, not counted (a form that runs is timed).
// None today.
struct Refusal {
  const char *box, *form;
};
const std::vector<Refusal> refused = {};
bool refuses(const Box &b, const Form &f) {
  for (auto &r : refused)
    if (!strcmp(b.name, r.box) && !strncmp(f.text, r.form, strlen(r.form))) return true;
  return false;
}

// Forms that still cost a copy of the value, not yet changed in place: an
// update of theirs over its bound is listed as pending, not counted, so the
// net holds every other form while these wait; a pending form within its
// bound is shown as "ok, pending" (a form that holds it steadily comes off
// the list).  A box of 0 is every container.  None today: a function other
// than a verb by name on a plain dict or a dict of rows, planned first as
// on the copying route, finds its keys through their index.
struct Pend {
  const char *box, *form;
  int keys;
};
const std::vector<Pend> pending = {};
bool pends(const Box &b, const Form &f, int nw) {
  for (auto &p : pending)
    if ((!p.box || !strcmp(b.name, p.box)) && !strncmp(f.text, p.form, strlen(p.form)) &&
        (p.keys & (nw == kNew ? NEW : nw == kMixed ? BOTH : PRESENT)))
      return true;
  return false;
}

// n-adic verbs of one glyph that do not amend.
const char *const notamend = "!?";

// s with every %c replaced by what the container gives (%K the key of its
// long item when one); 0 when it lacks a part the text needs.
bool subst(std::string &s, const Box &b, Slot k, bool nw, bool one = false) {
  for (int pass = 0; pass < 3; pass++)
    for (size_t p; (p = s.find('%')) != std::string::npos;) {
      const char *r = nullptr;
      switch (s[p + 1]) {
        case 'x': r = k == kLocal || k == kFn ? "x" : "X"; break;
        case 'K': r = one ? b.one : nw ? "(nk i)" : "(pk i)"; break;
        case 'W': r = b.whole; break;
        case 'P': r = b.cell; break;
        case 'U': r = b.ups; break;
      }
      if (!r) return false;
      s.replace(p, 2, r);
    }
  return true;
}

// The opcodes and constants of a compiled lambda and of the lambdas among
// its constants.
void walk(V f, std::set<int> &ops, std::vector<V> &ks) {
  V bc = PA(f)[1];
  const G *b = (const G *)P(bc);
  for (U p = 1; p < nx(bc); p += 1u + (U)di[orow(b[p])]) ops.insert(b[p]);
  for (U j = 4; j < nx(f); j++) {
    ks.push_back(PA(f)[j]);
    if (tp(PA(f)[j]) == tLAMBDA) walk(PA(f)[j], ops, ks);
  }
}

// Whether the statement compiles to the opcode op, or applies the verb v.
bool holds(const std::string &s, G op, char v) {
  const char *c = s.c_str();
  V t = pk_(&c, 0);
  if (!t) return false;
  V f = tp(t) == tLAMBDA ? t : cpl_(aCz(s.c_str()), t, 0);
  if (!f) return false;
  std::set<int> ops;
  std::vector<V> ks;
  walk(f, ops, ks);
  bool r = op ? ops.count(op) > 0 : false;
  if (!op) {
    // A global's amend given back to it calls the native that hands the
    // amend the global's cell.
    U slot = (U)(strchr(vc, v) - vc);
    V nat = (v == '@' || v == '.') ? samf(v == '.') : mp2(slot);
    r = ops.count(oAPPLY) && (std::count(ks.begin(), ks.end(), mp2(slot)) || std::count(ks.begin(), ks.end(), nat));
  }
  mr(f);
  return r;
}

// The amend opcodes: those whose listing names a slot and a dyad (a
// constant and a dyad is CONSTDYAD's).
std::vector<std::pair<int, std::string>> amendops() {
  std::vector<std::pair<int, std::string>> r;
  for (int op = 0; op <= oCONST; op++) {
    G b[8] = {(G)op, 1, 0, 0, 0, 0, 0, 0};
    std::string o;
    dis1(b, 8, 0, o);
    if (o.find("idx=") == std::string::npos || o.find("dyad=") == std::string::npos) continue;
    size_t a = o.find_first_not_of(' ', o.find_first_not_of(" 0123456789"));
    r.push_back({op, o.substr(a, o.find(' ', a) - a)});
  }
  return r;
}

// CPU seconds per statement of m statements s on X, built from the global
// B with keys pk (and nk), after one untimed statement that leaves X held
// once; -1 when a statement fails.
double once(Slot k, const std::string &s, long m) {
  if (!run("X:B;i:0") || !run(k == kLocal ? "{[i]x:X;X::0;" + s + ";X::x}0" : s)) return -1;
  std::string ms = std::to_string(m);
  double t0 = cpu();
  bool ok = true;
  if (k == kLocal) ok = run("{[m;i]x:X;X::0;do[m;" + s + ";i+:1];X::x}[" + ms + ";1]");
  else if (k != kStmt) ok = run("i:1;do[" + ms + ";" + s + ";i+:1]");
  else ok = run("i:1") && cost::runc(s + ";i+:1", m);
  double t = cpu() - t0;
  return ok ? t / (double)m : -1;
}

// Builds the container at both sizes (B1 and B4, with the keys of 2,001
// statements, pk1 and nk1 and those of B4), once per container.
bool build(const Box &b) {
  for (int z : {1, 4}) {
    std::string n = std::to_string(z), h = "n:" + std::to_string(z * b.z * N1) + ";m:2001;M:m;B" + n + ":" + b.build +
                                       ";pk" + n + ":" + b.pk;
    h += ";nk" + n + ":" + (b.nk ? b.nk : "()") + ";T" + n + ":([]p:n#0f;q:n#0)";
    if (!run(h)) return false;
  }
  return true;
}
// The container at size z (1 or 4) as B, with its keys pk and nk.
bool at(int z) {
  std::string n = std::to_string(z);
  return run("B:B" + n + ";pk:pk" + n + ";nk:nk" + n + ";T0:T" + n);
}

struct Round {
  double t1, t4, b1, base;
};
// One round: s and the baseline s0 at n and 4n keys.
bool round(Slot k, const std::string &s, const std::string &s0, long m, Round &r) {
  r.t1 = at(1) ? once(k, s, m) : -1;
  r.b1 = r.t1 >= 0 ? once(k, s0, m) : -1;
  if (r.b1 < 0 || !at(4)) return false;
  r.base = once(k, s0, m);
  r.t4 = once(k, s, m);
  return r.base >= 0 && r.t4 >= 0;
}
// How far over its bound a round is: at most 1 within it.  Where finding
// the key itself grows (a find that scans the keys) the growth allowed is
// 1.5x the baseline's.  The growth bound has almost no slack: copying a
// vector of 64,000 ints costs only 4 us, and a copy at every statement
// must still show.
double excess(const Round &r, const Bound &q) {
  double g = std::max(q.grow, 1.5 * r.base / r.b1);
  return std::max(r.t4 / (q.mul * r.base + q.add), r.t4 / (g * r.t1 + 2e-7));
}

// Measures a form by rounds of rnd(m, round): m chosen for about 10 ms a
// run (4 to mmax statements, from a probe and once more from the run it
// chose), then measured again while over its bound,
// the round with the least excess kept; false when a statement fails.
template <class F>
bool measure(F rnd, const Bound &q, long mmax, long &m, Round &r) {
  m = 4;
  bool ok = rnd(m, r);
  // m from the probe of 4 statements, then again from a run of that many:
  // a run's first statement carries its one-time costs (a key index built
  // or copied), which the probe's few statements spread as if each paid
  // them, choosing a run too short to spread them in its turn.
  for (int j = 0; ok && j < 2; j++) {
    long m2 = std::clamp((long)(0.01 / std::max(r.t4, 1e-9)), 4l, mmax);
    if (m2 <= m) break;
    m = m2;
    ok = rnd(m, r);
  }
  for (int j = 0; ok && j < (excess(r, q) > 10 ? 1 : 5) && excess(r, q) > 1; j++) {
    Round a{};
    if (!(ok = rnd(m, a))) break;
    if (excess(a, q) < excess(r, q)) r = a;
  }
  return ok;
}

// The line of a form and its verdict; 1 when it failed.
int show(const char *line, bool ok, long m, const Round &r, const char *vd) {
  if (ok)
    std::printf("%s %6ld %9.2f %9.2f %9.2f %5.1fx %4.1fx/%4.1fx  %s\n", line, m, r.t1 * 1e6, r.t4 * 1e6,
                r.base * 1e6, r.t4 / r.base, r.t4 / r.t1, r.base / r.b1, vd);
  else std::printf("%s %6s %9s %9s %9s %6s %11s  %s\n", line, "-", "-", "-", "-", "-", "-", vd);
  std::fflush(stdout);
  return !strncmp(vd, "FAILED", 6);
}

// A form s and its baseline s0 measured by rounds through the slot k, the
// container at n set by the statement at1 and at 4n by at4, each run
// timed by t; its line shown with its verdict (vd, when already failed).
// 1 when it failed.
int pair(const char *line, const char *vd, Slot k, const std::string &s, const std::string &s0,
         const std::string &at1, const std::string &at4, double (*t)(Slot, const std::string &, long),
         const Bound &q, long mmax) {
  Round r{};
  long m = 4;
  auto rnd = [&](long m, Round &a) {
    a.t1 = run(at1) ? t(k, s, m) : -1;
    a.b1 = a.t1 >= 0 ? t(k, s0, m) : -1;
    if (a.b1 < 0 || !run(at4)) return false;
    a.base = t(k, s0, m);
    a.t4 = t(k, s, m);
    return a.base >= 0 && a.t4 >= 0;
  };
  bool ok = !vd && measure(rnd, q, mmax, m, r);
  if (!vd) vd = !ok ? "FAILED (error)" : excess(r, q) > 1 ? "FAILED (over its bound)" : "ok";
  return show(line, ok, m, r, vd);
}

// ---- upserts of many rows ----
// x,:V for a keyed table V of 1,000 rows, half of them keys present and
// half new (and so 500 rows more at every statement), is held to finding
// V's keys in the book, (!x)?!V, at n and at 4n keys: within 4x that find
// plus 100 us at 4n, and the growth bound.  A batch joined onto a copy of
// the book costs its whole length at every statement.  Each statement
// takes the next of the batches V (101 of them, whose new keys are all
// distinct), built at both sizes beside the book.  (String keys are not
// among them: their find hashes the whole book, so that it costs about
// what a copy does, and the net could not tell the two apart.)
struct Bbox {
  const char *name, *book, *pk, *nk;  // the book at n; present keys (m of them), new keys (M from j)
};
const Bbox bboxes[] = {
    {"keyed, symbol", KT("s:`$\"k\",'$!n"), "`$\"k\",'$1+m?n-1", "`$\"z\",'$j+!M"},
    {"keyed, long", KT("s:10*!n"), "10*1+m?n-1", "1+10*j+!M"},
    {"keyed, 2 columns", KT("s:`$\"k\",'$!n;t:!n"), "{(`$\"k\",'$x;x)}1+m?n-1", "{(`$\"z\",'$x;x)}j+!M"},
};
constexpr long BN = 64000, BM = 100;

bool bbuild(const Bbox &b) {
  for (int z : {1, 4}) {
    bool two = b.name == std::string("keyed, 2 columns");
    std::string n = std::to_string(z), keys = two ? "+`s`t!(" : "+(,`s)!,(";
    std::string one = "{[j]m:500;M:500;j*:500;(" + keys + b.pk + ")," + (two ? "'(" : "(") + b.nk +
                      "))!([]p:1000#1.5;q:1000#7)}";
    if (!run("n:" + std::to_string(z * BN) + ";B" + n + ":" + b.book + ";V" + n + ":" + one + "'!" +
             std::to_string(BM + 1)))
      return false;
  }
  return true;
}

int batches(const char *only, int &timed) {
  int fails = 0;
  const Bound q = {"batch", 4.0, 100e-6, 3.0};
  for (const Bbox &b : bboxes) {
    bool built = false;
    for (Slot k : {kLocal, kGlobal}) {
      std::string s = k == kLocal ? "x,:V i" : "X,:V i", s0 = k == kLocal ? "(!x)?!V i" : "(!X)?!V i";
      char line[160];
      snprintf(line, sizeof line, "%-18s %-10s %-7s %-26s", b.name, slotn[k], "1,000", k == kLocal ? "x,:V" : "X,:V");
      if (only && !strstr(line, only)) continue;
      const char *vd = nullptr;
      if (!built && !(built = bbuild(b))) vd = "FAILED (the book cannot be built)";
      timed++;
      fails += pair(line, vd, k, s, s0, "B:B1;V:V1", "B:B4;V:V4", once, q, BM);
    }
  }
  run("V:V1:V4:B1:B4:B:X:0");
  return fails;
}

// ---- several rows or keys in one statement ----
// An update of m rows or keys (m = 1, 2, 1,000) in one statement, each
// form crossed with the index kinds of its container (a vector of rows,
// with repeats; a table of keys), is held to the same m rows updated by
// m statements of one, at n and at 4n rows: within 4x those plus 5 us,
// and no growth with n beyond theirs.  A statement that goes through the
// value's rows (blown into row dicts and squeezed back) costs the whole
// value at any m.  Each statement takes the next of 40 index draws, made
// at both sizes beside the container (%I the draw, its items one by one
// as %i in the baseline, which each runs over them).
struct Mbox {
  const char *name, *build, *draw, *each;  // draw: m indexes from n (j the draw); each: %I's items
  long md = 40;  // draws, taken in turn: new keys need one per statement, or they are present when met again
};
const Mbox mboxes[] = {
    {"table", "([]p:n#0f;q:n#0)", "m?n", "%I"},
    {"table, repeats", "([]p:n#0f;q:n#0)", "(m?n)@m?m", "%I"},
    {"keyed, table of keys", KT("s:`$\"k\",'$!n"), "([]s:`$\"k\",'$m?n)", "%I`s"},
    {"dict, vector of keys", "(`$\"k\",'$!n)!n#0", "`$\"k\",'$m?n", "%I"},
    {"dict of rows, keys", "(`$\"k\",'$!n)!([]p:n#0f;q:n#0)", "`$\"k\",'$m?n", "%I"},
    // values stored long: small ones are stored narrow, which a function's
    // long answers widen through the general route
    {"dict of longs, keys", "(`$\"k\",'$!n)!n#5000000000", "`$\"k\",'$m?n", "%I"},
    // keys present and new in one statement (half each)
    {"dict of longs, mixed", "(`$\"k\",'$!n)!n#5000000000",
     "(`$\"k\",'$(m-_0.5*m)?n),`$\"z\",'$(_0.5*m)?100000000", "%I", 2001},
    // a general-list column (ints, a float among them), and an int column
    // a float cell makes one
    {"table, general", "([]s:n#`a`b;q:@[n#0;1;:;0.5];v:n#0f)", "m?n", "%I"},
    {"table, to general", "([]s:n#`a`b;q:n#0;v:n#0f)", "m?n", "%I"},
    {"keyed, general", "([s:`$\"k\",'$!n]q:@[n#0;1;:;0.5];v:n#0f)", "([]s:`$\"k\",'$m?n)", "%I`s"},
    {"dict of rows, general", "(`$\"k\",'$!n)!([]q:@[n#0;1;:;0.5];v:n#0f)", "`$\"k\",'$m?n", "%I"},
    {"keyed, mixed", KT("s:`$\"k\",'$!n"),
     "([]s:(`$\"k\",'$(m-_0.5*m)?n),`$\"z\",'$(_0.5*m)?100000000)", "%I`s", 2001},
    {"dict of rows, mixed", "(`$\"k\",'$!n)!([]p:n#0f;q:n#0)",
     "(`$\"k\",'$(m-_0.5*m)?n),`$\"z\",'$(_0.5*m)?100000000", "%I", 2001},
};
struct Mform {
  const char *box, *text, *one;  // the form over %I, and one statement of it over %i
};
const Mform mforms[] = {
    {"table", "X[%I;`q]+:1", "X[%i;`q]+:1"},
    {"table", "X[%I;`q]:7", "X[%i;`q]:7"},
    {"table", "X[%I]+:1", "X[%i]+:1"},
    {"table", ".[`X;(%I;`q);+;1]", ".[`X;(%i;`q);+;1]"},
    {"table", "@[`X;%I;+;1]", "@[`X;%i;+;1]"},
    {"table, repeats", "X[%I;`q]+:1", "X[%i;`q]+:1"},
    {"keyed, table of keys", "X[%I;`q]+:1", "X[%i;`q]+:1"},
    {"keyed, table of keys", "@[`X;%I;+;1]", "@[`X;%i;+;1]"},
    {"keyed, table of keys", ".[`X;(%I;`q);+;1]", ".[`X;(%i;`q);+;1]"},
    {"dict, vector of keys", "X[%I]+:1", "X[%i]+:1"},
    {"dict, vector of keys", "@[`X;%I;+;1]", "@[`X;%i;+;1]"},
    {"dict of rows, keys", "X[%I;`q]+:1", "X[%i;`q]+:1"},
    {"dict of rows, keys", "X[%I]+:1", "X[%i]+:1"},
    // a function other than a verb: it runs at each row or key
    {"table", "@[`X;%I;{[a;b]a+b};1]", "@[`X;%i;{[a;b]a+b};1]"},
    {"table", ".[`X;(%I;`q);{x+y};1]", ".[`X;(%i;`q);{x+y};1]"},
    {"table, repeats", "@[`X;%I;{[a;b]a+b};1]", "@[`X;%i;{[a;b]a+b};1]"},
    {"keyed, table of keys", "@[`X;%I;{[a;b]a+b};1]", "@[`X;%i;{[a;b]a+b};1]"},
    {"keyed, table of keys", ".[`X;(%I;`q);{x+y};1]", ".[`X;(%i;`q);{x+y};1]"},
    {"dict of longs, keys", "@[`X;%I;{[a;b]a+b};1]", "@[`X;%i;{[a;b]a+b};1]"},
    {"dict of longs, mixed", "X[%I]+:1", "X[%i]+:1"},
    {"dict of longs, mixed", "X[%I]:1", "X[%i]:1"},
    {"dict of longs, keys", "X[%I]:1", "X[%i]:1"},
    {"dict, vector of keys", "X[%I]:1", "X[%i]:1"},
    {"dict of longs, mixed", "@[`X;%I;+;1]", "@[`X;%i;+;1]"},
    {"dict of rows, keys", "@[`X;%I;{[a;b]a+b};1]", "@[`X;%i;{[a;b]a+b};1]"},
    // a function of one argument
    {"table", ".[`X;(%I;`q);{x+1}]", ".[`X;(%i;`q);{x+1}]"},
    {"table", "X:@[X;%I;{x}]", "X:@[X;%i;{x}]"},
    {"keyed, table of keys", ".[`X;(%I;`q);{x+1}]", ".[`X;(%i;`q);{x+1}]"},
    {"dict of longs, keys", ".[`X;,%I;{x+1}]", ".[`X;,%i;{x+1}]"},
    {"table, general", "X[%I;`q]+:1", "X[%i;`q]+:1"},
    {"table, general", "X[%I;`q`v]+:1", "X[%i;`q`v]+:1"},
    {"table, to general", "X[%I;`q]+:1.5", "X[%i;`q]+:1.5"},
    {"keyed, general", "X[%I;`q]+:1", "X[%i;`q]+:1"},
    {"keyed, general", "X[%I;`q`v]+:1", "X[%i;`q`v]+:1"},
    {"dict of rows, general", "X[%I;`q]+:1", "X[%i;`q]+:1"},
    {"dict of rows, general", "X[%I;`q`v]+:1", "X[%i;`q`v]+:1"},
    {"keyed, mixed", "X[%I;`q]+:1", "X[%i;`q]+:1"},
    {"keyed, mixed", "X[%I;`q]:5", "X[%i;`q]:5"},
    {"keyed, mixed", "X[%I]+:1", "X[%i]+:1"},
    {"keyed, mixed", "@[`X;%I;+;1]", "@[`X;%i;+;1]"},
    {"keyed, mixed", ".[`X;(%I;`q);+;1]", ".[`X;(%i;`q);+;1]"},
    // an op at new keys held to storing at the same keys, as a new key by
    // an op is held to assigning it
    {"dict of rows, mixed", "X[%I;`q]+:1", "X[%i;`q]:1"},
    {"dict of rows, mixed", "X[%I;`q]:5", "X[%i;`q]:5"},
    {"dict of rows, mixed", ".[`X;(%I;`q);+;1]", "X[%i;`q]:1"},
};
constexpr long MN = 64000;
long MD = 40;  // the draws of the container measured

// CPU seconds per statement of k statements s on X made from B (each
// taking the next draw, j counting), after two untimed ones; -1 when one
// fails.
double monce(Slot, const std::string &s, long k) {
  if (!run("X:B;j:0") || !run("do[2;" + s + ";j+:1]")) return -1;
  double t0 = cpu();
  bool ok = run("j:0;do[" + std::to_string(k) + ";" + s + ";j:$[j<" + std::to_string(MD - 1) + ";j+1;0]]");
  double t = cpu() - t0;
  return ok ? t / (double)k : -1;
}

int manyrows(const char *only, int &timed) {
  int fails = 0;
  const Bound q = {"many", 4.0, 5e-6, 3.0};
  for (const Mbox &b : mboxes)
    for (long m : {1L, 2L, 1000L}) {
      bool built = false;
      for (const Mform &f : mforms) {
        if (strcmp(f.box, b.name)) continue;
        auto sub = [&](std::string t) {
          for (size_t p; (p = t.find("%I")) != std::string::npos;) t.replace(p, 2, "(I j)");
          for (size_t p; (p = t.find("%i")) != std::string::npos;) t.replace(p, 2, "x");
          return t;
        };
        std::string each = b.each, s = sub(f.text);
        for (size_t p; (p = each.find("%I")) != std::string::npos;) each.replace(p, 2, "(I j)");
        // The one-statement lambda answers nothing: an amend by name
        // answers the global's whole value, and the each would gather m of
        // them into a table of n columns, timing that instead of the amends.
        std::string s0 = "{" + sub(f.one) + ";}'" + each;
        char line[160], ms[16];
        snprintf(ms, sizeof ms, "m %ld", m);
        snprintf(line, sizeof line, "%-18s %-10s %-7s %-26s", b.name, "global", ms, f.text);
        if (only && !strstr(line, only)) continue;
        const char *vd = nullptr;
        if (!built) {
          std::string h;
          for (int z : {1, 4})
            h += "n:" + std::to_string(z * MN) + ";m:" + std::to_string(m) + ";B" + std::to_string(z) + ":" + b.build +
                 ";I" + std::to_string(z) + ":{" + b.draw + "}'!" + std::to_string(b.md) + (z == 1 ? ";" : "");
          if (!(built = run(h))) vd = "FAILED (the container cannot be built)";
        }
        timed++;
        MD = b.md;
        fails += pair(line, vd, kGlobal, s, s0, "B:B1;I:I1", "B:B4;I:I4", monce, q, 2000);
      }
    }
  run("X:B:B1:B4:I:I1:I4:0");
  return fails;
}

// ---- every row or key ----
// An op over every item of a dict, or every row of a table's column named
// (x[::]+:1, x[::;`c]+:1, their @ and . forms; a keyed table's or a dict
// of rows' too), is the verb over the values or the columns, and a store
// there (x[::;`c]:7, x[::]:row) a fill of each column: held
// to that verb's answer or that fill made beside the value ((. X)+1, X[`q]+1, (#X)#7), at n
// and 4n rows, within 4x it plus 5 us and the growth bound.  A statement
// that makes each item's new value as an atom of its own costs about 50
// to 200 times that.
struct Abox {
  const char *name, *build, *form, *base;
};
const Abox aboxes[] = {
    {"dict", "(`$\"k\",'$!n)!n#0", "X[::]+:1", "r:(. X)+1"},
    {"dict, float", "(`$\"k\",'$!n)!n#0f", "X[::]*:1.5", "r:(. X)*1.5"},
    {"table", "([]p:n#0f;q:n#0)", "X[::;`q]+:1", "r:X[`q]+1"},
    {"table", "([]p:n#0f;q:n#0)", "X[::;`p]-:1.5", "r:X[`p]-1.5"},
    {"keyed, symbol", KT("s:`$\"k\",'$!n"), "X[::;`q]+:1", "r:(. X)[`q]+1"},
    {"dict of rows", "(`$\"k\",'$!n)!([]p:n#0f;q:n#0)", "X[::;`p]*:1.5", "r:(. X)[`p]*1.5"},
    {"table", "([]p:n#0f;q:n#0)", "X[::]+:1", "r:(X[`p]+1;X[`q]+1)"},
    {"table", "([]p:n#0f;q:n#0)", "@[`X;::;+;1]", "r:(X[`p]+1;X[`q]+1)"},
    {"keyed, symbol", KT("s:`$\"k\",'$!n"), ".[`X;(::;`q);+;1]", "r:(. X)[`q]+1"},
    {"keyed, symbol", KT("s:`$\"k\",'$!n"), "X[::]+:1", "r:((. X)[`p]+1;(. X)[`q]+1)"},
    // stores: the columns made as fills of the value
    {"table", "([]p:n#0f;q:n#0)", "X[::;`q]:7", "r:(#X)#7"},
    {"table", "([]p:n#0f;q:n#0)", "X[::]:`p`q!(1.5;7)", "r:((#X)#1.5;(#X)#7)"},
    {"keyed, symbol", KT("s:`$\"k\",'$!n"), ".[`X;(::;`q);:;7]", "r:(#X)#7"},
};

int allrows(const char *only, int &timed) {
  int fails = 0;
  const Bound q = {"all", 4.0, 5e-6, 3.0};
  for (const Abox &b : aboxes) {
    char line[160];
    snprintf(line, sizeof line, "%-18s %-10s %-7s %-26s", b.name, "global", "all", b.form);
    if (only && !strstr(line, only)) continue;
    const char *vd = nullptr;
    std::string h;
    for (int z : {1, 4}) h += "n:" + std::to_string(z * MN) + ";B" + std::to_string(z) + ":" + b.build + ";";
    if (!run(h)) vd = "FAILED (the container cannot be built)";
    timed++;
    fails += pair(line, vd, kGlobal, b.form, b.base, "B:B1", "B:B4", once, q, 2000);
  }
  run("X:B:B1:B4:r:0");
  return fails;
}

// ---- a counter ----
// m events over m/2 names counted into an empty dict, and into an empty
// keyed table, by +: (x[k]+:1) must be linear: at 4m events within 8x the
// time of m (a copy of the dict per new key gives 16x and more, 19x to
// 22x measured; a larger key index missing the caches 3x to 6.5x), and per event
// within 50x a std::unordered_map<int, long> doing the same counts, the
// interpreter's statement included (about 20x measured).
double ctime(const std::string &init, const std::string &s, long m) {
  std::string ms = std::to_string(m);
  if (!run("E:`$\"e\",'$(" + ms + "?" + std::to_string(m / 2) + ");" + init)) return -1;
  double t0 = cpu();
  bool ok = run(s);
  double t = cpu() - t0;
  return ok ? t : -1;
}

double cmap(long m) {
  std::vector<int> e((size_t)m);
  unsigned g = 7;
  for (auto &x : e) x = (int)((g = g * 1103515245u + 12345u) >> 8) % (int)(m / 2);
  double best = 1e9;
  for (int r = 0; r < 3; r++) {
    double t0 = cpu();
    std::unordered_map<int, long> c;
    for (int x : e) c[x] += 1;
    best = std::min(best, cpu() - t0 + (c.size() > (size_t)m ? 1 : 0));
  }
  return best;
}

int counters(const char *only, int &timed) {
  int fails = 0;
  struct C {
    const char *name, *init, *s;
  };
  const C cs[] = {
      {"dict", "C:(0#`)!0#0", "{C[x]+:1}'E"},
      {"keyed", "C:([s:0#`]q:0#0)", "{C[x;`q]+:1}'E"},
  };
  const long m = 20000;
  for (const C &c : cs) {
    char line[160];
    snprintf(line, sizeof line, "%-18s %-10s %-7s %-26s", c.name, "counter", "new", c.s);
    if (only && !strstr(line, only)) continue;
    timed++;
    double t1 = 1e9, t4 = 1e9;
    bool ok = true;
    for (int r = 0; ok && r < 3; r++) {
      double a = ctime(c.init, c.s, m), b = ctime(c.init, c.s, 4 * m);
      ok = a >= 0 && b >= 0;
      t1 = std::min(t1, a), t4 = std::min(t4, b);
      if (ok && t4 < 8 * t1 && t4 < 50 * cmap(4 * m)) break;
    }
    double um = cmap(4 * m);
    const char *vd = !ok ? "FAILED (error)" : t4 >= 8 * t1 || t4 >= 50 * um ? "FAILED (over its bound)" : "ok";
    std::printf("%s %6ld %9.2f %9.2f %9.2f %5.1fx %4.1fx/%4s  %s\n", line, 4 * m, t1 / m * 1e6, t4 / (4 * m) * 1e6,
                um / (4 * m) * 1e6, t4 / um, t4 / t1, "-", vd);
    std::fflush(stdout);
    fails += !strncmp(vd, "FAILED", 6);
  }
  run("C:E:0");
  return fails;
}

// ---- insert by name ----
// insert[`X;rows] joins the rows in the global's cell, as X,:rows does:
// each form of rows (positional, a row dict, a table or keyed table of
// one row, and two rows) on a plain table and on keyed tables of one and
// two key columns, at 64,000 and 256,000 rows, is held to the append of
// one row with ,: through the same slot: within 4x it plus 20 us (the
// rows are checked by the language's own code, a few us), and the growth
// bound (a copy of the table at every insert gives 4x and more).  Eight
// untimed inserts first leave X held once, its keys' index built.
struct Ibox {
  const char *name, *build, *base;
  const char *rows[4];  // one row (positional, dict, table), two rows
  const char *ups[2];   // upserts of two rows, new keys and keys present
};
const Ibox iboxes[] = {
    {"table", "([]p:n#0f;q:n#0)", "X,:`p`q!(1.5;i)", {"(1.5;i)", "`p`q!(1.5;i)", "([]p:,1.5;q:,i)", "(1.5 2.5;i,i)"}},
    {"keyed, long", "([k:2*!n]p:n#0f;q:n#0)", "X,:([k:,1+2*i]p:,1.5;q:,i)",
     {"(1+2*i;1.5;i)", "`k`p`q!(1+2*i;1.5;i)", "([k:,1+2*i]p:,1.5;q:,i)", "(1 3+4*i;1.5 2.5;i,i)"},
     {"X,:([k:1 3+4*i]p:1.5 2.5;q:i,i)", "X,:([k:2*i,i+1]p:1.5 2.5;q:i,i)"}},
    {"keyed, 2 columns", "([k:2*!n;j:n#`a]p:n#0f;q:n#0)", "X,:([k:,1+2*i;j:,`b]p:,1.5;q:,i)",
     {"(1+2*i;`b;1.5;i)", "`k`j`p`q!(1+2*i;`b;1.5;i)", "([k:,1+2*i;j:,`b]p:,1.5;q:,i)",
      "(1 3+4*i;`b`b;1.5 2.5;i,i)"},
     {"X,:([k:1 3+4*i;j:`b`b]p:1.5 2.5;q:i,i)", "X,:([k:2*i,i+1;j:`a`a]p:1.5 2.5;q:i,i)"}},
    // integer keys given rows whose keys are a range (i+!2), found where
    // they lie as any keys are; upserts only
    {"keyed, int+range", "([k:`i$!n;j:n#`a]p:n#0f;q:n#0)", "X,:([k:,i;j:,`a]p:,1.5;q:,i)", {},
     {"X,:([k:i+!2;j:`a`a]p:1.5 2.5;q:i,i)", "X,:([k:i+!2;j:`a`b]p:1.5 2.5;q:i,i)"}},
};
constexpr long IN = 64000;

// CPU seconds per statement of m statements s on X made from B, after
// eight untimed ones; -1 when a statement fails.
double ionce(Slot k, const std::string &s, long m) {
  if (!run("X:B;i:0") || !run("do[8;" + s + ";i+:1]")) return -1;
  double t0 = cpu();
  bool ok = k == kStmt ? cost::runc(s + ";i+:1", m) : run("do[" + std::to_string(m) + ";" + s + ";i+:1]");
  double t = cpu() - t0;
  return ok ? t / (double)m : -1;
}

int inserts(const char *only, int &timed) {
  int fails = 0;
  const Bound q = {"insert", 4.0, 20e-6, 3.0};
  if (!run("insert:`ins 0")) return std::printf("FAILED: insert cannot be bound\n"), 1;
  for (const Ibox &b : iboxes) {
    bool built = false;
    auto mk = [&]() -> const char * {
      std::string h;
      for (int z : {1, 4})
        h += "n:" + std::to_string(z * IN) + ";B" + std::to_string(z) + ":" + b.build + ";";
      return built || (built = run(h)) ? nullptr : "FAILED (the table cannot be built)";
    };
    for (Slot k : {kGlobal, kStmt})
      for (const char *rw : b.rows) {
        if (!rw) continue;
        std::string s = std::string("insert[`X;") + rw + "]", s0 = b.base;
        char line[160];
        snprintf(line, sizeof line, "%-18s %-10s %-7s %-26s", b.name, slotn[k], "new", s.c_str());
        if (only && !strstr(line, only)) continue;
        timed++;
        fails += pair(line, mk(), k, s, s0, "B:B1", "B:B4", ionce, q, 2000);
      }
    // An upsert of a few rows finds them through the keys' index as the
    // insert does, not by hashing every key of the book.
    for (Slot k : {kGlobal, kStmt})
      for (const char *u : b.ups) {
        if (!u) continue;
        char line[160];
        snprintf(line, sizeof line, "%-18s %-10s %-7s %-26s", b.name, slotn[k], "2 rows", u);
        if (only && !strstr(line, only)) continue;
        timed++;
        fails += pair(line, mk(), k, u, b.base, "B:B1", "B:B4", ionce, q, 2000);
      }
  }
  run("X:B:B1:B4:0");
  return fails;
}

}  // namespace

int main(int argc, char **argv) {
  const char *only = argc > 1 ? argv[1] : nullptr;
  if (zelko_init(nullptr)) return 2;
  zkdiag = 0;
  int fails = 0, timed = 0;
  std::set<int> claimed_ops;
  std::set<char> claimed_verbs;
  std::printf("%-18s %-10s %-7s %-26s %6s %9s %9s %9s %6s %11s  %s\n", "container", "slot", "key", "form", "m",
              "n us", "4n us", "base us", "x base", "grow", "verdict");
  // base us: the baseline at 4n; grow: 4n over n, and the baseline's.
  for (const Box &b : boxes) {
    bool built = false;
    std::set<std::string> seen;
    for (const Form &f : forms)
      for (int k = 0; k < kSlots; k++)
        for (int nw = 0; nw < kKeys; nw++) {
          // the shared slots: a global's forms, a local's in the function
          int sk = k == kSnap ? kGlobal : k == kFn ? kLocal : k;
          if (!(f.slots >> sk & 1) || !(f.keys & (nw == kNew ? NEW : PRESENT))) continue;
          if (sk != k && nw != kPresent) continue;
          // a list's items held twice copy the list's top level, boxed items and
          // all: no plain table's column is its baseline
          if (sk != k && f.need == 'j') continue;
          if (nw && !b.nk) continue;
          if (nw == kMixed && f.need == 'u') continue;
          const char *part = f.need == 'w'   ? b.whole
                             : f.need == 'c' ? b.cell
                             : f.need == 'j' ? b.one
                             : f.need == 's' ? (b.whole && !strcmp(b.whole, ROW) ? b.whole : nullptr)
                                             : b.ups;
          if (!part) continue;
          // The upsert itself is held to reading the key, new or not.
          bool up = nw == kNew && f.op != oMODASN;
          std::string s = f.text, s0 = up ? "%x,:%U" : b.read;
          bool one = f.need == 'j';
          if (!subst(s, b, (Slot)k, nw == kNew, one) || !subst(s0, b, (Slot)k, nw == kNew, one)) continue;
          if (nw == kMixed) {
            // The new key by the form itself, or where it takes present
            // keys only (an op), by the plain store of the same part.
            std::string a = f.keys & NEW ? f.text : f.need == 'c' ? "%x[%P]:i" : "%x[%K]:%W", a0 = "%x,:%U";
            if (!subst(a, b, (Slot)k, true) || !subst(a0, b, (Slot)k, true)) continue;
            s = a + ";" + s, s0 = a0 + ";" + s0;
          }
          // The answer of an amend of a global's value reassigned to it
          // by a function other than a verb: the amend holds the value
          // twice, as the shared slots do.  By a verb the global's own
          // reference goes to the update, which is held to the read.
          bool twice = sk != k || (k != kLocal && !strncmp(f.text, "%x:", 3) && strchr(f.text, '{'));
          if (twice && (nw != kPresent || b.once)) continue;
          std::string rd = b.read;
          if (twice && !subst(rd, b, kGlobal, false)) continue;
          if (twice) s0 = (k == kFn ? "T0:{[x;i]x[i;`q]+:1;x}[T0;i];" : "H:T0;T0[i;`q]+:1;") + rd;
          if (k == kSnap) s = "H:X;" + s;
          if (k == kFn) s = "X:{[x;i]" + s + ";x}[X;i]";
          // A dict's whole value is its cell: one row for the two forms.
          if (!seen.insert(std::to_string(k) + std::to_string(nw) + s).second) continue;
          char line[160];
          snprintf(line, sizeof line, "%-18s %-10s %-7s %-26s", b.name, slotn[k], keyn[nw], f.text);
          if (only && !strstr(line, only)) continue;
          // The claim: the statement as the slot runs it holds the entry.
          G op = f.op && sk != kLocal ? (G)(f.op + 1) : f.op;
          std::string ran = k == kLocal ? "{[m;i]x:X;do[m;" + s + ";i+:1]}" : s;
          const char *vd = nullptr;
          if (!holds(ran, op, f.v)) vd = "FAILED (does not compile to its entry)";
          else if (op) claimed_ops.insert(op);
          else claimed_verbs.insert(f.v);
          const Bound &q = bounds[twice ? 3 : nw == kMixed ? 2 : up];
          Round r{};
          long m = 4;
          if (!vd && !built && !(built = build(b))) vd = "FAILED (the container cannot be built)";
          bool ok = !vd && measure([&](long m, Round &a) { return round((Slot)k, s, s0, m, a); }, q, 2000, m, r);
          bool pd = pends(b, f, nw);
          if (!vd) vd = !ok ? (refuses(b, f) ? "refused, as today" : "FAILED (error)")
                        : excess(r, q) > 1 ? (pd ? "over its bound, pending" : "FAILED (over its bound)")
                        : pd ? "ok, pending" : "ok";
          timed++;
          fails += show(line, ok, m, r, vd);
        }
  }
  run("X:B:B1:B4:pk:pk1:pk4:nk:nk1:nk4:r:H:T0:T1:T4:0");
  fails += batches(only, timed);
  fails += manyrows(only, timed);
  fails += allrows(only, timed);
  fails += counters(only, timed);
  fails += inserts(only, timed);
  // Every amend opcode and entry has a row (a filtered run checks only
  // that each row claims what it runs).
  if (!only) {
    for (auto &[op, nm] : amendops())
      if (!claimed_ops.count(op)) std::printf("FAILED: the opcode %s has no row\n", nm.c_str()), fails++;
    for (int s = 0; s < 20; s++)
      if (*vn8[s] && !vn8[s][1] && !nyi8(s) && !strchr(notamend, vn8[s][0]) && !claimed_verbs.count(vn8[s][0]))
        std::printf("FAILED: the entry %s has no row\n", vn8[s]), fails++;
  }
  std::printf("%d timed, %d failed\n", timed, fails);
  return fails ? 1 : 0;
}
