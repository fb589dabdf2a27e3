// shell.h: the interactive shell's face to the engine: the backslash
// command dispatcher, the script loader and the chart builtins; the line
// editor and line reader (ln.cpp) and the scrollback panel with its
// spinner (sb.cpp).
#pragma once
#include <csignal>
#include <cstdio>
#include <string>
#include "core/core.h"

namespace zk {
// ---- backslash commands and script loading (bs.cpp) ----
// Handles one backslash line at *pos (just after the backslash; end: the
// text's counted end or nullptr) and moves *pos past its line feed: the
// command's value, `::`, or 0.
V bs_(const char **pos, const char *end);
// Loads a script (statement by statement, printing each value) or a
// database directory: `::`, the database loader's value, or 0.  A failing
// statement has been printed (and its error cleared) when 0 comes back.
V bsl(const char *path);
// A load in progress: its normalised text, the modules' rewrite of it
// (0 until there is one) and the enclosing load.  ld is the innermost on
// this thread, ldn how many are in progress; the heap check walks ld.
struct Ld {
  V txt, rw;
  Ld *up;
};
extern thread_local Ld *ld;
extern thread_local U ldn;
// The path to open for a script name: path itself, or a per-thread buffer
// holding it joined to ZELKO_HOME or to the executable's directory.
const char *zkres(const char *path);
// The global qrw (root namespace) applied to text: its whole answer as a
// new char vector with a NUL after its bytes, or 0 when the text stands.
V try_rewrite(const char *text);
// One line of the \trace box, appended to o.
void print_phase(std::string &o, const char *name, J ns, J total);
// The bytecode listing of compiled lambda f, constants in source form,
// appended to o: 1 when the decode ended exactly at the bytecode's end.
int disasm_closure(V f, std::string &o);
// The workspace viewer \v and the heap check \m (view.cpp), the AST
// viewer \ast (ast.cpp): each takes the command's argument text.
V bsv(const char *a);
V bsm(const char *a);
V ast_cmd(const char *a);
// astt: releases x, answers the long atom 1 when the AST viewer's fixed
// cases print what they must.  ast_alloc: where display nodes come from
// (the arena; tests swap in one that fails); ast_tmp: the prefix of the
// self-test's scratch file, completed by mkstemp.
V astT(V x);
int ast_selftest();
extern void *(*ast_alloc)(UJ);
extern const char *ast_tmp;
// The chart builtins `plt` and `cdl` (chart.cpp): consume x and return the
// chart as a new char vector.
V plotC(V x);
V candleC(V x);

// ---- self-tests (selftest.cpp) ----
// csv0 / csvx: the builtins; each answers the long atom 1 or 0.
// check_file: the two CSV readers agree on path (csv_cols at `threads`
// chunks, 0 its own rule), else the first difference is written with the
// label.  st_number: one random number text into b; its length.  st_fix:
// the fixture files (bytes and length; some hold NUL bytes); st_odd the
// awkward number texts; st_rng the generator's state.
struct StFix {
  const char *s;
  U n;
};
extern const StFix st_fix[54];
extern const char *const st_odd[54];
extern UJ st_rng;
V csv0(V x);
V csvx(V x);
int check_file(const char *path, int threads, const char *label);
U st_number(char *b);
// The engine self-tests (builtins arn, dgn, simd, vmd, para): each
// releases x and answers the long atom 1 or 0.  dgn_tab: 1 when the n rows
// of a code table t hold the twelve expected names with their codes and
// non-empty titles and helps.  run_i64/run_f64: the task of operation op
// (0 add, 1 multiply, 2 each slice's sum into dst at the slice's start)
// over 600,037 items, one fresh thread per slice.
struct Edrow;
V arnT(V x);
V dgnT(V x);
V simdT(V x);
V vmdT(V x);
V parT(V x);
int dgn_tab(const Edrow *t, U n);
void run_i64(const J *a, const J *b, J *dst, int op);
void run_f64(const F *a, const F *b, F *dst, int op);
// The workspace viewer's rows: name, type, shape and memory texts.
struct GRow {
  char name[64], type[24], shape[64], mem[16];
};
static_assert(sizeof(GRow) == 168);
extern GRow g_rows[4096];
extern U g_nrows;
// Prints the workspace table to standard output: fflush's result.
int iv_render();
// Bytes value x holds, counted from depth levels below a global's value.
UJ iv_deepsize(V x, int depth);
// 1 with the row and column counts when x is shaped like a table, else 0.
int iv_as_table(V x, J *rows, J *cols);
// The heap check's raw writers to descriptor 1: n bytes, a word in 16
// hexadecimal digits, a signed decimal, a text then a decimal, and a
// block's dump line.
void ow(const char *d, UJ n);
void o8(UJ w);
void od(J n);
void osd(const char *s, J n);
void ox(V x);
// Builtin bi (view.cpp): the build and terminal facts, a list of 8.
V binfo(V x);

// ---- line editor and line reader (ln.cpp) ----
// Ln: one physical line being edited.  b holds n bytes of UTF-8 and a NUL,
// c is the cursor as a byte offset, pr/pl the prompt and its byte length,
// w the terminal width at the last redraw, hp the history position
// (g_hist_n is the live line), live the live line saved while browsing.
struct Ln {
  char b[4096];
  I n, c;
  const char *pr;
  I pl, w, hp;
  char live[4096];
};
inline constexpr I LNMAX = 4095;  // bytes a line may hold
inline constexpr I HMAX = 500;    // history entries

extern volatile sig_atomic_t g_winch;  // a resize is pending
extern volatile sig_atomic_t g_raw;    // the terminal is in raw mode
extern double g_mono_start_ms;         // CLOCK_MONOTONIC ms of the last accepted line
extern char *g_hist[HMAX];
extern I g_hist_n;
extern char g_histpath[512];

V rdlC(V x);                   // builtin rdl: the next line and "\n"
char *lnk_cstr(V x);           // malloc'd text of a char vector or symbol atom
I zk_ln_interactive();         // 1 when the editor is used
I zk_ln_under_rlwrap();        // a parent (up to four up) is rlwrap or rlfe
char *zk_ln_readline(const char *prompt);
// history_add: s into this host's list and among its new lines;
// history_save: the new lines added to the history file as it stands now
// (none: nothing written), a lock another host holds waited for ms at
// most, after which the lines wait for the next save (last: the host's
// end, saved without the lock); history_merge: the text of the history file f
// (0: none) with the nn lines nw added, at most HMAX entries: 1 with the
// text in *out (malloc'd, *len bytes), 0 when it holds them already, -1
// out of memory.
void zk_ln_history_add(const char *s);
void zk_ln_history_load();
void zk_ln_history_save(int ms = 2000, bool last = false);
int zk_ln_history_merge(FILE *f, char *const *nw, I nn, char **out, UJ *len);
void refresh(Ln *s);
I u8_wide(const char *p);      // columns of the character at p: 0, 1 or 2
I u8_len(const char *p);       // its bytes: a lead byte and the continuation bytes present
I u8_boxw(const char *p);      // u8_wide, a control character 1: the viewers' boxes
// The shown part of a line after a prompt of P columns in a field: the
// left end *l (the characters from it to the cursor take fewer than f - P
// columns), the end *e (shown while P plus their widths stay below lim),
// and *cx, the columns from *l to the cursor.
void lnwin(const Ln *s, I P, I f, I lim, I *l, I *e, I *cx);
I sb_depth_delta(const char *s);
I rd1(char *c);                // one byte of fd 0, serving the event loop
void wr(const char *d, UJ n);  // all n bytes to fd 1
void wrs(const char *s);       // wr of a NUL-terminated text
I term_rows();                 // rows of fd 1's terminal, 24 in the fallback
I term_cols();                 // columns, 80 in the fallback
double mono_ms();
void on_winch(int sig);
void on_exit_restore();
void paste_preview(Ln *s);
const char *paste_ph();        // the folded paste's placeholder, or nullptr
// The ending and stopping signals' handlers, installed once for those whose
// disposition is the default; sghold holds those signals off (SIGTTIN and
// SIGTTOU excepted) while the terminal's state and its flags change, the
// old mask into *o, which sgfree sets back.
// sgset installs handler h (or SIG_DFL) for sig with the flags; hold: every
// signal but SIGCONT is held while it runs.
void sgonce();
void sgset(int sig, void (*h)(int), int flags, bool hold);
void sghold(sigset_t *o);
void sgfree(const sigset_t *o);

// The key after an ESC byte (kdec), read from a byte source: get puts one
// byte in *c waiting at most ms milliseconds (ms < 0: until one comes) and
// answers 1, 0 when none came in time, -1 at end of input or an error.
// Key: k what the bytes were, n the SGR mouse button or the X10 mouse
// report's first byte, back a byte that cut a sequence short and is the
// next key (-1: none).  prd reads a bracketed paste's text (after
// ESC [ 200 ~) from the source: malloc'd, its length in *len; *cut set
// when it dropped the paste part way, whose rest pdrain then discards.
struct Ksrc {
  I (*get)(Ksrc *s, char *c, I ms);
};
enum : I { K_NONE, K_ALTV, K_UP, K_DOWN, K_RIGHT, K_LEFT, K_HOME, K_END, K_DEL,
           K_PGUP, K_PGDN, K_PASTE, K_MODR, K_MODL, K_MOUSE, K_X10 };
struct Key {
  I k, n, back;
};
inline constexpr I KWAIT = 100;    // ms the next byte of a key may take
inline constexpr I PWAIT = 2000;   // ms the next byte of a paste may take
inline constexpr I KNUM = 999999;  // a key's number saturates here
I kdec(Ksrc *s, Key *k);
char *prd(Ksrc *s, UJ *len, bool *cut = nullptr);
void pdrain(Ksrc *s);

// ---- scrollback panel and spinner (sb.cpp) ----
extern I g_sb_on, g_sb_rows, g_input_plen;
extern volatile sig_atomic_t g_sb_alt;  // the alternate screen and mouse modes are on
// The panel's terminal modes: on (alternate screen, alternate scroll off,
// mouse reports in the SGR form, autowrap off), off again (whole-screen
// scrolling, autowrap, mouse reports off, alternate scroll on), then the
// normal screen and the cursor shown.  g_sb_reg holds the scroll region's
// sequence as last set, g_sb_regn its bytes, for the signal handlers.
inline constexpr char SB_ON[] = "\033[?1049h\033[?1007l\033[?1000h\033[?1006h\033[?7l";
inline constexpr char SB_OFF[] = "\033[r\033[?7h\033[?1006l\033[?1000l\033[?1007h";
inline constexpr char SB_ALT_OFF[] = "\033[?1049l\033[?25h";
extern char g_sb_reg[32];
extern volatile sig_atomic_t g_sb_regn;
extern I g_scroll, g_hscroll;  // lines back from the live end, columns right
extern char g_sb_panel[640];
extern volatile sig_atomic_t g_spin_on;

V sbbC(V x);  // builtin sbb: panel on or off; `::`
V sbtC(V x);  // builtin sbt: ms since the last accepted line
void sb_region();
void sb_chrome();
void sb_border(I row, const char *l, const char *r);
void sb_infoline();
I sb_expand(const char *t, char *buf, I size);
I sb_disp(const char *t);
void sb_input(Ln *s);
void sb_resync();
void sb_scroll_by(I n);
void sb_hscroll_by(I n);
void sb_repaint_region();
void sb_commit_echo(Ln *s);
void sb_teardown();
void spin_start();
void spin_tick(int sig);
}  // namespace zk
