/* The C interface as a host sees it: compiled as C against the public
   header and libzelko.so only.  argv[1] is the path of the test plug-in. */
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "zelko_capi.h"
#include "check.h"
#include "heap.h"

zelko_value zelko_symbol(const char *text); /* exported, not in the header */

#define ERR(t) (strcmp(zelko_last_error(), (t)) == 0)

static void before_boot(void) {
  const char *t = "'value: zelko_init() has not been called";
  CHECK(zelko_eval_str("1") == 0 && ERR(t));
  CHECK(zelko_call("f", NULL, 0) == 0 && ERR(t));
  CHECK(zelko_get_global("x") == 0 && ERR(t));
  CHECK(zelko_set_global("x", zelko_null()) == -1 && ERR(t));
  CHECK(zelko_format(zelko_null()) == NULL && ERR(t));
  CHECK(zelko_make_table(NULL, NULL, 0) == 0 && ERR(t));
  /* accessors and constructors need no boot */
  zelko_value v = zelko_from_int64((const int64_t[]){1, 2, 3}, 3);
  CHECK(zelko_type(v) == ZELKO_T_LONG && zelko_count(v) == 3);
  zelko_release(v);
  CHECK(zelko_abi_version() == 1 && strcmp(zelko_version_string(), "2.9.0") == 0);
}

static void boot(void) {
  CHECK(zelko_init(NULL) == 0 && ERR(""));
  CHECK(zelko_init("") == 0);
  char dir[4096];
  snprintf(dir, sizeof dir, "%s/zkhomeXXXXXX", tmpd());
  CHECK(mkdtemp(dir) != NULL);
  CHECK(zelko_init(dir) == -1 &&
        ERR("'io: no Zelko standard-library module could be read from the given home directory"));
  char path[256];
  snprintf(path, sizeof path, "%s/zelko.k", dir);
  FILE *f = fopen(path, "w");
  fputs("zkhomeloaded:1\r\nzkcrlf:`a\r\n", f); /* CRLF line ends load as LF ones */
  fclose(f);
  CHECK(zelko_init(dir) == 0 &&
        ERR("'io: some Zelko standard-library modules were missing from the given home directory"));
  zelko_value g = zelko_get_global("zkhomeloaded");
  CHECK(g != 0 && zelko_to_int(g, NULL) == 1);
  zelko_release(g);
  g = zelko_eval_str("zkcrlf~`a");
  CHECK(g != 0 && zelko_to_int(g, NULL) == 1);
  zelko_release(g);
  const char *mods[] = {"fin.k", "std.k", "qsql.k", "temporal.k", "sys.k", "hdb.k", "ipc.k"};
  for (int i = 0; i < 7; i++) {
    snprintf(path, sizeof path, "%s/%s", dir, mods[i]);
    f = fopen(path, "w");
    fputs("1\n", f); /* printed while loading: standard output is silenced */
    fclose(f);
  }
  CHECK(zelko_init(dir) == 0 && ERR(""));
  for (int i = 0; i < 7; i++) snprintf(path, sizeof path, "%s/%s", dir, mods[i]), remove(path);
  snprintf(path, sizeof path, "%s/zelko.k", dir), remove(path);
  remove(dir);
}

static void types_and_counts(void) {
  CHECK(zelko_type(0) == 0 && zelko_count(0) == -1 && strcmp(zelko_type_name(0), "function") == 0);
  zelko_value i = zelko_int(5), d = zelko_float(2.5), s = zelko_symbol("abc"), n = zelko_null();
  CHECK(zelko_type(i) == ZELKO_T_LONG_ATOM && zelko_is_atom(i) && zelko_count(i) == 1);
  CHECK(zelko_type(d) == ZELKO_T_FLOAT_ATOM && strcmp(zelko_type_name(d), "float") == 0);
  CHECK(zelko_type(s) == ZELKO_T_SYM_ATOM && zelko_is_atom(n));
  zelko_value lam = zelko_eval_str("{x}");
  CHECK(zelko_type(lam) == 18 && strcmp(zelko_type_name(lam), "function") == 0);
  zelko_release(lam);
  zelko_value r = zelko_eval_str("2024.01.01");
  if (r) { /* temporal literals come with the temporal types */
    CHECK(zelko_type(r) == ZELKO_T_DATE);
    zelko_release(r);
  }
  int t = -1, bits = -1;
  long long c = -1;
  zelko_value b = zelko_eval_str("101B");
  if (b) {
    const unsigned char *p = zelko_get_vector_ptr(b, &t, &c, &bits);
    CHECK(t == ZELKO_T_BOOL && bits == 1 && c == 3 && p && (p[0] & 7) == 5);
    zelko_release(b);
  }
  zelko_value l = zelko_eval_str("(1;`a)");
  CHECK(zelko_get_vector_ptr(l, &t, &c, &bits) == NULL && t == ZELKO_T_LIST && c == 0 && bits == 64);
  zelko_release(l);
  zelko_release(i), zelko_release(d);
}

static void conversions(void) {
  int ok = -1;
  struct { double d; long long want; } fl[] = {{2.9, 2}, {-2.9, -2}, {NAN, 0}, {1e300, 9223372036854775807LL}};
  for (int k = 0; k < 4; k++) {
    zelko_value v = zelko_float(fl[k].d);
    CHECK(zelko_to_int(v, &ok) == fl[k].want && ok == 1);
    zelko_release(v);
  }
  zelko_value s = zelko_symbol("ab");
  CHECK(zelko_to_symbol_id(s, &ok) == ('a' | 'b' << 8) && ok == 1);
  CHECK(strcmp(zelko_symbol_name(zelko_to_symbol_id(s, NULL)), "ab") == 0);
  zelko_value longsym = zelko_symbol("a_rather_long_symbol");
  int id = zelko_to_symbol_id(longsym, NULL);
  CHECK(id < 0 && strcmp(zelko_symbol_name(id), "a_rather_long_symbol") == 0);
  CHECK(zelko_symbol_name(-2000000000) == NULL); /* outside the pool: refused */
  CHECK(zelko_to_float(s, &ok) == 0.0 && ok == 0);
  CHECK(zelko_to_int(0, &ok) == 0 && ok == 0);
  zelko_value str = zelko_from_bytes("hello", 5);
  char buf[8];
  CHECK(zelko_to_string(str, buf, 1) == 5 && buf[0] == 0);
  CHECK(zelko_to_string(str, buf, 3) == 5 && strcmp(buf, "he") == 0);
  CHECK(zelko_to_string(str, NULL, 0) == 5);
  CHECK(zelko_to_string(s, buf, 8) == -1);
  zelko_release(str);
}

static void constructors(void) {
  CHECK(zelko_from_int32(NULL, -1) == 0 && zelko_make_list(NULL, 2) == 0);
  /* counts beyond 32 bits would truncate: refused */
  CHECK(zelko_from_bytes("x", 4294967296LL) == 0);
  CHECK(zelko_from_int64(NULL, 4294967296LL) == 0);
  zelko_value items[3] = {zelko_eval_str("1"), zelko_eval_str("2"), zelko_eval_str("3")};
  zelko_value l = zelko_make_list(items, 3);
  CHECK(zelko_type(l) != ZELKO_T_LIST && zelko_count(l) == 3); /* squeezed to an integer vector */
  zelko_release(l);
  zelko_value mixed[2] = {zelko_eval_str("1"), zelko_float(2)};
  l = zelko_make_list(mixed, 2);
  CHECK(zelko_type(l) == ZELKO_T_LIST && zelko_count(l) == 2);
  zelko_release(l), zelko_release(mixed[1]);
  l = zelko_make_list(NULL, 0);
  CHECK(zelko_type(l) == ZELKO_T_LIST && zelko_count(l) == 0);
  zelko_release(l);
  const char *names[] = {"a", NULL, "a_long_symbol_name"};
  zelko_value sv = zelko_from_symbols(names, 3);
  CHECK(zelko_type(sv) == ZELKO_T_SYM && zelko_count(sv) == 3);
  const int32_t *ids = zelko_get_vector_ptr(sv, NULL, NULL, NULL);
  CHECK(ids[1] == 0 && strcmp(zelko_symbol_name(ids[2]), "a_long_symbol_name") == 0);
  zelko_release(sv);
}

/* A query whose rewrite fails runs as source once; a
   rewritten query that fails is the answer, its effects had once: the
   text is not run again after it. */
static void qsql_fallback(void) {
  static const struct {
    const char *qrw, *text, *err;
    long long q1;
  } cs[] = {
      {"qrw:{x}", "q1:q1+1;1+`a", "'type", 1},              /* rewritten, fails */
      {"qrw:{x}", "q1:q1+1;q1", NULL, 1},                   /* rewritten, runs */
      {"qrw:{\"q1:q1+10\"}", "q1:q1+1;1+`a", NULL, 10},  /* the rewrite's text runs */
      {"qrw:{'`nope}", "q1:q1+1;1+`a", "'type", 1},         /* the rewrite fails: the text */
      {"qrw:{'`nope}", "q1:q1+1;q1", NULL, 1},
      {"qrw:{0}", "q1:q1+1;1+`a", NULL, 0},                 /* the rewrite's value runs */
      {"qrw:{\"q1:q1+1;\",x}", "1+`a", "'type", 1},         /* rewritten, fails after an effect */
  };
  for (size_t i = 0; i < sizeof cs / sizeof *cs; i++) {
    zelko_release(zelko_eval_str(cs[i].qrw));
    zelko_release(zelko_eval_str("q1:0"));
    zelko_value r = zelko_eval_qsql(cs[i].text);
    CHECK(cs[i].err ? !r && strncmp(zelko_last_error(), cs[i].err, strlen(cs[i].err)) == 0 : r != 0);
    zelko_release(r);
    zelko_value q = zelko_get_global("q1");
    CHECK(q && zelko_to_int(q, NULL) == cs[i].q1);
    if (!q || zelko_to_int(q, NULL) != cs[i].q1) fprintf(stderr, "  qsql case %zu: q1 is %lld\n", i, q ? zelko_to_int(q, NULL) : -1);
    zelko_release(q);
  }
  CHECK(zelko_set_global("qrw", 0) == 0);
}

static void globals_and_calls(void) {
  CHECK(zelko_set_global(NULL, 0) == -1 && ERR("'domain: null global name"));
  CHECK(zelko_get_global("") == 0 && ERR("'domain: null global name"));
  zelko_value v = zelko_int(77);
  CHECK(zelko_set_global("gx", v) == 0);
  zelko_release(v);
  zelko_value g = zelko_get_global("gx");
  CHECK(zelko_to_int(g, NULL) == 77);
  zelko_release(g);
  CHECK(zelko_set_global("gx", 0) == 0);
  CHECK(zelko_get_global("gx") == 0 && ERR("'gx"));
  CHECK(zelko_get_global("nosuchglobal") == 0 && ERR("'nosuchglobal"));

  zelko_value f = zelko_eval_str("first2:{[a;b]a}");
  zelko_release(f);
  zelko_value args[9];
  for (int k = 0; k < 9; k++) args[k] = zelko_int(k);
  CHECK(zelko_call(NULL, args, 1) == 0 && ERR("'domain: null function name"));
  CHECK(zelko_call("first2", args, 9) == 0 && ERR("'rank: zelko_call takes 0..8 arguments"));
  CHECK(zelko_call("first2", args, -1) == 0 && ERR("'rank: zelko_call takes 0..8 arguments"));
  zelko_value r = zelko_call("first2", args + 3, 2);
  CHECK(r && zelko_to_int(r, NULL) == 3);
  zelko_release(r);
  CHECK(zelko_call("undefinedfn", args, 1) == 0 && ERR("'undefinedfn"));
  zelko_release(zelko_eval_str("id0:{x}"));
  r = zelko_call("id0", NULL, 0); /* no arguments: applied to the generic null */
  CHECK(r == zelko_null());
  for (int k = 0; k < 9; k++) zelko_release(args[k]);
  /* the arguments are borrowed: still alive and unchanged */
  zelko_value keep = zelko_from_bytes("abc", 3);
  r = zelko_call("id0", &keep, 1);
  CHECK(r == keep && zelko_count(keep) == 3);
  zelko_release(r), zelko_release(keep);

  zelko_value e = zelko_eval_str("");
  CHECK(e == zelko_null());
  CHECK(zelko_eval_str(NULL) == 0 && ERR("'domain: null source"));
  CHECK(zelko_eval_qsql(NULL) == 0 && ERR("'domain: null source"));
  r = zelko_eval_qsql("first2[5;6]"); /* no rewrite function: evaluated as source */
  CHECK(r && zelko_to_int(r, NULL) == 5);
  zelko_release(r);

  qsql_fallback();
}

/* Resident bytes of the process. */
static long long resident(void) {
  long long v[2] = {0, 0};
  FILE *f = fopen("/proc/self/statm", "r");
  if (f && fscanf(f, "%lld %lld", v, v + 1) != 2) v[1] = 0;
  if (f) fclose(f);
  return v[1] * sysconf(_SC_PAGESIZE);
}

#ifndef __has_feature
#define __has_feature(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
#define ASAN_SHADOW(n) ((n) / 8)
#else
#define ASAN_SHADOW(n) 0
#endif

/* A large object freed is kept for the calls that follow, which reuse its
   pages, and given back to the system within 2 s of idle, at the first
   call past them.  Freed by an assignment inside one evaluation, by a
   later evaluation or by releasing a result: a 560 MB object has a
   mapping of its own, which the next of its size takes again (before,
   each call faulted a fresh one in, and earlier still the mapping stayed
   resident until a later large allocation took it); 200 MB ones are
   blocks of the free lists, which stayed resident for the process's life
   once freed.  The sanitizer keeps an eighth of the blocks it poisons in
   its shadow. */
static void freed_unmapped(void) {
  const long long M = 1 << 20, big = 560 * M;
  long long slack = 100 * M + ASAN_SHADOW(1024 * M);
  long long r0 = resident();
  for (int i = 0; i < 3; i++) {
    zelko_release(zelko_eval_str("bx:70000000#1.5; bx:0; 1+1"));
    zelko_value v = zelko_eval_str("70000000#3.5");
    CHECK(v && resident() > r0 + big - 100 * M && resident() < r0 + big + slack);
    zelko_release(v);
  }
  zelko_release(zelko_eval_str("bx:70000000#2.5"));
  CHECK(resident() > r0 + big - 100 * M);
  zelko_release(zelko_eval_str("bx:0"));
  zelko_release(zelko_eval_str("b1:25000000#1.5; b2:25000000#2.5; b3:25000000#3.5; b4:25000000#4.5; b1:b2:b3:b4:0; 1+1"));
  zelko_release(zelko_eval_str("b1:25000000#1.5; b2:25000001#1.5; b3:25000002#1.5; b4:3000000#1.5"));
  CHECK(resident() > r0 + 600 * M);
  zelko_release(zelko_eval_str("b1:b2:b3:b4:0"));
  sleep(2);
  zelko_release(zelko_eval_str("1+1"));
  CHECK(resident() < r0 + slack);
}

static void format(void) {
  zelko_value v = zelko_from_int64((const int64_t[]){1, 2, 3}, 3);
  char *s = zelko_format(v);
  if (s) CHECK(strcmp(s, "1 2 3") == 0);
  zelko_free(s);
  zelko_release(v);
  CHECK(zelko_format(0) == NULL);
}

static void tables(void) {
  CHECK(zelko_make_table(NULL, NULL, 1) == 0 && ERR("'domain: zelko_make_table got a null argument"));
  CHECK(zelko_make_dict(NULL, NULL, 1) == 0 && ERR("'domain: zelko_make_dict got a null argument"));
  const char *names[] = {"px", "a_longer_column_name"};
  zelko_value cols[2] = {zelko_from_float64((const double[]){1.5, 2.5, 3.5}, 3),
                         zelko_eval_str("0 1 2")};
  zelko_value t = zelko_make_table(names, cols, 2);
  CHECK(t && zelko_is_table(t) && zelko_type(t) == ZELKO_T_TABLE);
  CHECK(zelko_count(t) == 3 && zelko_table_ncols(t) == 2);
  CHECK(strcmp(zelko_table_colname(t, 1), "a_longer_column_name") == 0);
  CHECK(zelko_table_colname(t, 2) == NULL && zelko_table_colname(t, -1) == NULL);
  zelko_value c = zelko_table_column(t, 0);
  const double *px = zelko_get_vector_ptr(c, NULL, NULL, NULL);
  CHECK(px && px[2] == 3.5);
  zelko_release(c);
  CHECK(zelko_table_column(t, 5) == 0 && ERR("'index: column index out of range"));
  CHECK(zelko_table_ncols(cols[0]) == -1);
  zelko_value d = zelko_make_dict(names, cols, 2);
  CHECK(d && zelko_is_dict(d) && zelko_count(d) == 2);
  zelko_value k = zelko_dict_keys(d), v = zelko_dict_values(d);
  CHECK(zelko_type(k) == ZELKO_T_SYM && zelko_count(v) == 2);
  zelko_release(k), zelko_release(v);
  CHECK(zelko_dict_keys(t) == 0 && ERR("'type: not a dictionary"));
  zelko_value uneven[2] = {cols[0], zelko_eval_str("1 2")};
  /* the engine's text: the class, then the cached lambda's line with a caret */
  CHECK(zelko_make_table(names, uneven, 2) == 0 && strncmp(zelko_last_error(), "'length\n", 8) == 0);
  zelko_release(uneven[1]);
  zelko_value r = zelko_eval_str("2+til:3");
  zelko_release(r);
  zelko_value rng = zelko_eval_str("!3");
  if (rng && zelko_type(rng) == ZELKO_T_RANGE) { /* til gives a lazy range */
    zelko_value f = zelko_flatten(rng);
    CHECK(zelko_type(f) != ZELKO_T_RANGE && zelko_count(f) == 3);
    zelko_release(f);
  }
  zelko_release(rng);
  zelko_release(t), zelko_release(d), zelko_release(cols[0]), zelko_release(cols[1]);
  zelko_value ll = zelko_eval_str("(1;`a)");
  char *s = zelko_format_plain(ll);
  CHECK(s && strcmp(s, "(1;`a)") == 0);
  zelko_free(s);
  zelko_release(ll);
}

/* A 0 among the values (what a failed constructor gives) is refused
   wherever it stands, with no reference to the others left behind. */
static void zero_values(void) {
  const char *names[] = {"a", "b", "c"};
  int where[] = {0, 1, 2};
  zelko_release(zelko_eval_str("zpair:{[a;b]a}"));
  for (int w = 0; w < 3; w++) {
    zelko_value v[3];
    for (int i = 0; i < 3; i++) v[i] = i == where[w] ? 0 : zelko_from_int64((const int64_t[]){i, i}, 2);
    CHECK(zelko_make_list(v, 3) == 0 && ERR("'domain: zelko_make_list got a null value"));
    CHECK(zelko_make_table(names, v, 3) == 0 && ERR("'domain: zelko_make_table got a null argument"));
    CHECK(zelko_make_dict(names, v, 3) == 0 && ERR("'domain: zelko_make_dict got a null argument"));
    CHECK(zelko_call("zpair", v + (w == 2), 2) == 0 && ERR("'domain: zelko_call got a null argument"));
    for (int i = 0; i < 3; i++) zelko_release(v[i]);
  }
  CHECK(zelko_call("zpair", NULL, 2) == 0 && ERR("'domain: zelko_call got a null argument"));
  CHECK(heap_findings() == 0);
}

/* Global names as paths: an empty part after the first is refused by all
   three entries that take a name; a path set here is the one the
   language reads; parts longer than 255 bytes stay apart. */
static void global_names(void) {
  const char *bad[] = {".", "x.", "a..b", "..a", "a.b.", "ns.."};
  const char *e = "'domain: empty part in a dotted name";
  zelko_value one = zelko_int(1);
  for (int i = 0; i < (int)(sizeof bad / sizeof *bad); i++) {
    CHECK(zelko_set_global(bad[i], one) == -1 && ERR(e));
    CHECK(zelko_get_global(bad[i]) == 0 && ERR(e));
    CHECK(zelko_call(bad[i], &one, 1) == 0 && ERR(e));
  }
  /* good paths: set through the interface, read by the language */
  const char *good[] = {"nsq.v", "nsq.deep.v"};
  for (int i = 0; i < 2; i++) {
    zelko_value v = zelko_int(10 + i);
    CHECK(zelko_set_global(good[i], v) == 0);
    zelko_value r = zelko_eval_str(good[i]), g = zelko_get_global(good[i]);
    CHECK(r && g && zelko_to_int(r, NULL) == 10 + i && zelko_to_int(g, NULL) == 10 + i);
    zelko_release(r), zelko_release(g), zelko_release(v);
  }
  char a[600], b[600];
  memset(a, 'p', 299), memcpy(a, "lp.", 3), a[299] = 0;
  memcpy(b, a, 300), b[290] = 'q';
  zelko_value va = zelko_int(1), vb = zelko_int(2);
  CHECK(zelko_set_global(a, va) == 0 && zelko_set_global(b, vb) == 0);
  zelko_value ga = zelko_get_global(a), gb = zelko_get_global(b);
  CHECK(ga && gb && zelko_to_int(ga, NULL) == 1 && zelko_to_int(gb, NULL) == 2);
  zelko_release(ga), zelko_release(gb), zelko_release(va), zelko_release(vb);
  zelko_release(one);
}

/* Arrow string columns by hand: every string empty with no bytes buffer
   at all (the format allows it), and a string holding a NUL byte, which a
   symbol cannot: refused rather than cut at the NUL. */
static int released;
static void rel_schema(struct ArrowSchema *s) { s->release = NULL, released++; }
static void rel_array(struct ArrowArray *a) { a->release = NULL, released++; }

static zelko_value import_strings(const int32_t *offsets, const char *bytes, int64_t n) {
  static struct ArrowSchema kid, *kids[1];
  static struct ArrowArray akid, *akids[1];
  static const void *kbuf[3], *tbuf[1];
  kid = (struct ArrowSchema){.format = "u", .name = "s", .release = rel_schema};
  akid = (struct ArrowArray){.length = n, .n_buffers = 3, .buffers = kbuf, .release = rel_array};
  kbuf[0] = NULL, kbuf[1] = offsets, kbuf[2] = bytes;
  kids[0] = &kid, akids[0] = &akid;
  struct ArrowSchema s = {.format = "+s", .n_children = 1, .children = kids, .release = rel_schema};
  struct ArrowArray a = {.length = n, .n_buffers = 1, .buffers = tbuf, .n_children = 1, .children = akids,
                         .release = rel_array};
  released = 0;
  zelko_value t = zelko_arrow_import(&s, &a);
  CHECK(released == 2); /* both tops consumed, whatever the outcome */
  return t;
}

static void arrow_strings(void) {
  static const int32_t none[] = {3, 3, 3, 3};
  zelko_value t = import_strings(none, NULL, 3);
  CHECK(t && zelko_count(t) == 3);
  zelko_value c = zelko_table_column(t, 0);
  const int32_t *ids = zelko_get_vector_ptr(c, NULL, NULL, NULL);
  CHECK(zelko_type(c) == ZELKO_T_SYM && ids && ids[0] == 0 && ids[2] == 0);
  zelko_release(c), zelko_release(t);
  static const int32_t of[] = {0, 2, 5};
  CHECK(import_strings(of, "ab\0cd", 2) == 0 && strncmp(zelko_last_error(), "'domain", 7) == 0);
  t = import_strings(of, "abxcd", 2); /* the same strings without the NUL */
  c = t ? zelko_table_column(t, 0) : 0;
  ids = zelko_get_vector_ptr(c, NULL, NULL, NULL);
  CHECK(ids && strcmp(zelko_symbol_name(ids[1]), "xcd") == 0);
  zelko_release(c), zelko_release(t);
  CHECK(heap_findings() == 0);
}

/* A load of the plug-in at path on this thread: 1 when it failed 'stack
   (the error text is the thread's own). */
static void *load_on(void *path) {
  return (void *)(long)(zelko_plugin_load((const char *)path) == -1 && ERR("'stack"));
}

static void plugin(const char *path) {
  CHECK(zelko_plugin_load(NULL) == -1 && ERR("'domain: null plugin path"));
  CHECK(zelko_plugin_load("/nonexistent/plugin.so") == -1 && strlen(zelko_last_error()) > 0);
  if (!path) return;
  CHECK(zelko_plugin_load(path) == 17);
  zelko_value r = zelko_eval_str("`dbl 5");
  CHECK(r && zelko_count(r) == 2);
  zelko_release(r);
  r = zelko_eval_str("`k 1"); /* the native verb is found before the builtin */
  CHECK(r && zelko_to_int(r, NULL) == 4242);
  zelko_release(r);
  /* an init that loads its own plug-in again ends in 'stack, neither a
     crash nor a loop (its last call, compiled as a jump, once looped in
     one frame for ever); on a thread of 256 KiB, where the levels stay few */
  setenv("ZK_PLUGIN_AGAIN", path, 1);
  pthread_attr_t at;
  pthread_t t;
  void *ok = 0;
  pthread_attr_init(&at);
  pthread_attr_setstacksize(&at, 256 << 10);
  CHECK(pthread_create(&t, &at, load_on, (void *)path) == 0 && pthread_join(t, &ok) == 0);
  pthread_attr_destroy(&at);
  CHECK((long)ok == 1);
  unsetenv("ZK_PLUGIN_AGAIN");
}

/* Standard error of f(), read back: the engine's diagnostics go there. */
static char errout[8192];
static void capture(void (*f)(void)) {
  char path[4096];
  snprintf(path, sizeof path, "%s/zkerrXXXXXX", tmpd());
  int fd = mkstemp(path), saved = dup(2);
  fflush(stderr);
  dup2(fd, 2);
  f();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  ssize_t n = pread(fd, errout, sizeof errout - 1, 0);
  errout[n > 0 ? n : 0] = 0;
  close(fd);
  unlink(path);
}

static int count(const char *s, const char *w) {
  int n = 0;
  for (const char *p = s; (p = strstr(p, w)); p += strlen(w)) n++;
  return n;
}

/* zelko_error_shown tells whether the failure now in zelko_last_error()
   already went to standard error as a coded diagnostic. */
static void shown_on(void) {
  zelko_set_diagnostics(1);
  CHECK(zelko_eval_str("1+`a") == 0 && strncmp(zelko_last_error(), "'type", 5) == 0);
  CHECK(zelko_error_shown() == 1);
  zelko_value r = zelko_eval_str("1");
  CHECK(r && zelko_error_shown() == 0); /* a success clears it */
  zelko_release(r);
  CHECK(zelko_eval_str("1+`a") == 0 && zelko_error_shown() == 1);
  /* a failure of the interface itself is never shown by the engine */
  CHECK(zelko_call(NULL, NULL, 0) == 0 && zelko_error_shown() == 0);
  /* a failing call of a lambda is shown from its frame */
  zelko_release(zelko_eval_str("shf:{1+x}"));
  zelko_value a = zelko_symbol("a");
  CHECK(zelko_call("shf", &a, 1) == 0 && zelko_error_shown() == 1);
  zelko_release(a);
  /* inside a trap nothing is shown, and the trap's value is no failure */
  r = zelko_eval_str(".[{1+`a};();{x}]");
  CHECK(r != 0 && zelko_error_shown() == 0);
  zelko_release(r);
}

static void shown_off(void) {
  zelko_set_diagnostics(0);
  CHECK(zelko_eval_str("1+`a") == 0 && strncmp(zelko_last_error(), "'type", 5) == 0);
  CHECK(zelko_error_shown() == 0);
}

static void errors_shown(void) {
  int prev = zelko_set_diagnostics(1);
  capture(shown_on);
  CHECK(count(errout, "error[E0102]") == 3 && count(errout, "'type") == 0);
  capture(shown_off);
  CHECK(errout[0] == 0);
  zelko_set_diagnostics(prev);
}

int main(int argc, char **argv) {
  before_boot();
  boot();
  types_and_counts();
  conversions();
  constructors();
  globals_and_calls();
  freed_unmapped();
  format();
  tables();
  zero_values();
  global_names();
  arrow_strings();
  plugin(argc > 1 ? argv[1] : NULL);
  errors_shown();
  zelko_shutdown();
  zelko_shutdown();
  zelko_value r = zelko_eval_str("1"); /* a new arena after shutdown */
  CHECK(r != 0);
  zelko_release(r);
  printf("%d passed, %d failed\n", pass, fail);
  return fail != 0;
}
