// ipc_fuzz.cpp: libFuzzer targets for the message decoder (qdes, plain and
// compressed) and the native deserialiser (des).  Built by scripts/fuzz.sh
// like parse_fuzz.cpp (every engine source instrumented), once with
// ZK_FUZZ_DES for des_fuzz and once without for qdes_fuzz:
//
//   build-fuzz/qdes_fuzz -max_total_time=600 -dict=tests/fuzz/ipc.dict \
//     /tmp/qdes_corpus tests/fuzz/corpus/qdes
//
// qdes_fuzz reads the input as it is, then as the body of a plain message
// and as the body of a compressed one (length fields filled in, so the
// decoder gets past the header).  des_fuzz reads it as it is and after the
// "ZKB" version 1 prefix.  Checked besides memory safety: a failure leaves
// 'domain, 'nyi (or, for messages, a remote error's text); a decoded value
// encodes again, and decoding and encoding that once more gives the same
// bytes; the walk that finds where a logged value ends agrees with the
// decoder on the input as it is.  Each input ends as a statement does, with mc(): the mappings of
// large objects freed by it are returned, or they add up across inputs to
// the sandbox's memory budget and end the process.
//
// Counts claim: each target also decodes the input followed by PAD bytes
// that are no value (a type the decoder refuses at once), so a count in
// a small input can claim up to PAD items at any level.  What a decoder
// takes must follow what it decodes, not what is claimed: the targets run
// under a cap (zkfz_cap, CAP beside what boot mapped), past which a
// mapping fails; an input the engine then ends the process for is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "core/core.h"
#include "core/diag.h"
#include "core/err.h"
#include "io/io.h"

using namespace zk;

extern "C" void zkfz_cap(size_t extra);

// The input as the head of PAD bytes of fill (a type neither decoder
// takes) after the header the form needs: one buffer, the input copied in
// and the fill put back after it.
constexpr U PAD = 128u << 20;
constexpr size_t CAP = 384ull << 20;
struct Padded {
  V b;  // a char vector: header, room for the largest input, then PAD bytes
  U h;  // header bytes
  G fill;
};

// A NUL every 4 KiB of the pad ends a name there (a byte neither decoder
// takes as a type or as a name's length either): a name read into the pad
// would otherwise be sought through all of it on every such input.
static Padded padded(const char *hdr, U h, G fill) {
  Padded p{an(h + (1u << 20) + PAD, tCHR), h, fill};
  memset(P(p.b), fill, nx(p.b));
  memcpy(P(p.b), hdr, h);
  for (U i = h + (1u << 20); i < nx(p.b); i += 4096) P(p.b)[i] = 0;
  return p;
}

// The padded buffer's bytes with the input s in place; undone by unpad.
static V pad(Padded &p, const std::string &s) {
  memcpy(P(p.b) + p.h, s.data(), s.size());
  return p.b;
}
static void unpad(Padded &p, const std::string &s) { memset(P(p.b) + p.h, p.fill, s.size()); }

static void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "ipc_fuzz: %s\n", what);
    abort();
  }
}

static bool named(const char *n) {
  U k = (U)strlen(n);
  return elen() > k && !memcmp(tl.err_text, n, k) && tl.err_text[k] == '\n';
}

static bool same(V a, V b) { return nx(a) == nx(b) && !memcmp(P(a), P(b), nx(a)); }

// Whole-word kernels rely on a boolean vector's bits past its count, to the
// end of the last word, being clear.
static void tails(V v, int d) {
  if (!heap(v) || d > 64) return;
  if (tp(v) == tBOOL)
    for (U i = nx(v); i < (nx(v) + 63) / 64 * 64; i++) check(!((P(v)[i >> 3] >> (i & 7)) & 1), "bits past a boolean count");
  if (tp(v) == tLIST)
    for (U i = 0; i < nx(v); i++) tails(PA(v)[i], d + 1);
}

#ifdef ZK_FUZZ_DES
static void one(const std::string &s) {
  tl.err_end = tl.err_text;
  V v = des9(aCn(s.data(), (U)s.size()));
  if (!v) return check(named("'domain"), "des failed without 'domain");
  tails(v, 0);
  V a = ser8(v);
  check(a, "a decoded value does not serialise");
  V w = des9(_r(a));
  check(w, "a serialised value does not decode");
  V b = ser8(w);
  check(b && same(a, b), "second serialisation differs");
  mr(a), mr(b);
}

static Padded *pd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool booted = (kinit(), zkdiag = 0, pd = new Padded(padded("ZKB\1", 4, 0xff)), zkfz_cap(CAP), true);
  (void)booted;
  if (size > 1 << 20) return 0;
  std::string s((const char *)data, size);
  one(s);
  one(std::string("ZKB\1", 4) + s);
  // Only soundness and the cap: the value, when there is one, is left.
  tl.err_end = tl.err_text;
  if (V v = des9(_r(pad(*pd, s)))) mr(v);
  unpad(*pd, s);
  mc();
  return 0;
}
#else
static void one(const std::string &s) {
  tl.err_end = tl.err_text;
  V v = qdes(aCn(s.data(), (U)s.size()));
  if (!v) return check(elen() > 1 && tl.err_text[0] == '\'', "qdes failed without an error");
  tails(v, 0);
  V a = qser(v, 0);
  mr(v);
  check(a, "a decoded value does not encode");
  V w = qdes(_r(a));
  check(w, "an encoded value does not decode");
  V b = qser(w, 0);
  mr(w);
  check(b && same(a, b), "second encoding differs");
  mr(a), mr(b);
}

// The walk that finds where a logged value ends reads the decoder's
// grammar: where the decoder reads a value, the walk finds it whole and
// ends on the same byte.  (Where the decoder reads none, the walk may
// still pass: a logged error inside a list stops the decoder, which
// raises its text, not the walk.)
static void walk(const std::string &s) {
  tl.err_end = tl.err_text;
  const G *b = (const G *)s.data();
  Qr r{b, s.size(), 0, 0, true};
  V v = qdec(r, 0);
  UJ i = 0;
  int k = qskm(b, s.size(), &i);
  if (v) check(!k && i == r.i, "the walk and the decoder end a value apart"), mr(v);
  tl.err_end = tl.err_text;
}

static std::string framed(const std::string &body, bool z) {
  std::string m("\x01\0\0\0\0\0\0\0", 8);
  m[2] = z;
  m += body;
  U n = (U)m.size();
  memcpy(&m[4], &n, 4);
  return m;
}

static Padded *pd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The message's length is the whole buffer's: the fill is its tail.
  static bool booted = (kinit(), zkdiag = 0, pd = new Padded(padded("\x01\0\0\0\0\0\0\0", 8, 2)),
                        memcpy(P(pd->b) + 4, &hd(pd->b)->count, 4), zkfz_cap(CAP), true);
  (void)booted;
  if (size > 1 << 20) return 0;
  std::string s((const char *)data, size);
  one(s);
  one(framed(s, false));
  one(framed(s, true));
  walk(s);
  // Only soundness and the cap: the value, when there is one, is left.
  tl.err_end = tl.err_text;
  V b = pad(*pd, s);
  if (V v = qdesb(P(b), nx(b))) mr(v);
  unpad(*pd, s);
  mc();
  return 0;
}
#endif
