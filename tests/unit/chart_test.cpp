// Charts: the line drawing against a plain Python rendering of the same
// octant rules, nice numbers and axis ranges, axis labels (dates against
// Python's datetime), and the finished charts of `plt` and `cdl` and of
// full chart specifications as golden texts, with descriptor 1 on a pty of
// a set window size or on a pipe (the fallback sizes).  Failures give back
// every byte and the arena offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "eval/eval.h"
#include "io/numtext.h"
#include "shell/chart.h"
#include "shell/shell.h"
#include "testutil.h"

using namespace zk;
using namespace zkt;

namespace {

struct Chart : ::testing::Test {
  void SetUp() override { boot_once(); }
  void TearDown() override { mc(); }
};

// Puts descriptor 1 on a pty of cols x rows (cols 0: on a pipe) for one
// scope.
struct Fd1 {
  int saved = -1, m = -1, s = -1, p[2] = {-1, -1};
  Fd1(int cols, int rows) {
    fflush(stdout);
    saved = dup(1);
    if (cols) {
      m = posix_openpt(O_RDWR | O_NOCTTY);
      grantpt(m), unlockpt(m);
      s = open(ptsname(m), O_RDWR | O_NOCTTY);
      struct winsize w = {};
      w.ws_col = (unsigned short)cols, w.ws_row = (unsigned short)rows;
      ioctl(s, TIOCSWINSZ, &w);
      dup2(s, 1);
    } else {
      if (pipe(p) == 0) dup2(p[1], 1);
    }
  }
  ~Fd1() {
    dup2(saved, 1);
    for (int f : {saved, m, s, p[0], p[1]})
      if (f >= 0) close(f);
  }
};

// The chart text of a builtin applied to x (run) or to the value of src
// (chart), or the error's first line, with descriptor 1 on a pty of cols x
// rows (0: a pipe).  Test failures print on descriptor 1, so it is put
// back before any check.
std::string run(V (*fn)(V), V x, int cols = 0, int rows = 0) {
  V r;
  {
    Fd1 f(cols, rows);
    r = fn(x);
  }
  if (!r) {
    std::string e(tl.err_text, elen());
    return e.substr(0, e.find('\n'));
  }
  std::string t(PC(r), nx(r));
  mr(r);
  return t;
}
std::string chart(V (*fn)(V), const char *src, int cols = 0, int rows = 0) {
  V x = evn(src, nullptr, 0);
  if (!x) return "eval failed: " + std::string(tl.err_text, elen());
  return run(fn, x, cols, rows);
}

struct Gold {
  int cols, rows;  // window of descriptor 1; 0 columns = a pipe
  const char *src, *want;
};

void gold(V (*fn)(V), const std::vector<Gold> &cs) {
  for (const Gold &g : cs) {
    std::string got = chart(fn, g.src, g.cols, g.rows);
    EXPECT_EQ(got, g.want) << g.src << "\n" << got;

  }
}

}  // namespace

// ---------------------------------------------------------------- pieces

// The same all-octant rules written plainly in Python; dots off a 6 x 3
// canvas (12 x 12 dots) are dropped there too.
TEST_F(Chart, BresMatchesPython) {
  std::vector<F> in;
  std::vector<std::vector<J>> ls;
  std::mt19937 g(7);
  for (int i = 0; i < 200; i++) {
    std::vector<J> l(4);
    for (J &v : l) v = (J)(g() % 20) - 4;  // some ends off the canvas
    ls.push_back(l);
    for (J v : l) in.push_back((F)v);
  }
  // every octant from the middle, steep and shallow
  for (int dx : {-5, -2, 0, 2, 5})
    for (int dy : {-5, -2, 0, 2, 5}) {
      ls.push_back({6, 6, 6 + dx, 6 + dy});
      for (J v : ls.back()) in.push_back((F)v);
    }
  const char *py = R"(
import sys, struct
d = open(sys.argv[1], 'rb').read()
v = struct.unpack('%dd' % (len(d) // 8), d)
out = []
for k in range(0, len(v), 4):
    x0, y0, x1, y1 = map(int, v[k:k + 4])
    dx, dy = abs(x1 - x0), abs(y1 - y0)
    sx = 1 if x0 < x1 else -1
    sy = 1 if y0 < y1 else -1
    err, x, y, pts = dx - dy, x0, y0, []
    while True:
        if 0 <= x < 12 and 0 <= y < 12: pts.append((x, y))
        if x == x1 and y == y1: break
        e2 = 2 * err
        if e2 >= -dy: err -= dy; x += sx
        if e2 <= dx: err += dx; y += sy
    out.append(len(pts))
    for p in pts: out += p
open(sys.argv[2], 'wb').write(struct.pack('%dd' % len(out), *out))
)";
  std::vector<F> want;
  if (!pyf(py, in, "", want)) GTEST_SKIP() << "no python3";
  size_t k = 0;
  for (const auto &l : ls) {
    G d[18] = {}, c[18] = {};
    bres(d, c, 6, 3, l[0], l[1], l[2], l[3], 5);
    G e[18] = {};
    J n = (J)want[k++];
    for (J i = 0; i < n; i++, k += 2) {
      J x = (J)want[k], y = (J)want[k + 1];
      e[(x >> 1) + 6 * (y >> 2)] |= BRA[(y & 3) * 2 + (x & 1)];
    }
    for (int i = 0; i < 18; i++) {
      EXPECT_EQ(d[i], e[i]) << l[0] << "," << l[1] << " " << l[2] << "," << l[3] << " cell " << i;
      EXPECT_EQ(c[i], d[i] ? 5 : 0);
    }
  }
}

namespace {

// The dot-by-dot walk, every step of it, as the clipped drawing must
// reproduce it: the oracle for lines whose ends lie far off the canvas.
void walk(G *d, G *c, J W, J H, J x0, J y0, J x1, J y1, G col) {
  J dx = std::llabs(x1 - x0), dy = std::llabs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  for (J x = x0, y = y0, err = dx - dy;;) {
    if (x >= 0 && x < 2 * W && y >= 0 && y < 4 * H) {
      d[(x >> 1) + W * (y >> 2)] |= BRA[(y & 3) * 2 + (x & 1)];
      c[(x >> 1) + W * (y >> 2)] = col;
    }
    if (x == x1 && y == y1) break;
    J e2 = 2 * err;
    if (e2 >= -dy) err -= dy, x += sx;
    if (e2 <= dx) err += dx, y += sy;
  }
}

}  // namespace

// Lines with ends near, across and far off canvases of every shape, each
// drawn over dots already set: the same dots and colours as the whole
// walk, and not a byte outside the canvas (guard bytes on both sides).
TEST_F(Chart, BresClippedMatchesWalk) {
  std::mt19937_64 g(87);
  auto pick = [&](J span, J lim) { return (J)(g() % (UJ)(2 * span + lim)) - span; };
  for (int rep = 0; rep < 40000; rep++) {
    J W = 1 + (J)(g() % 9), H = 1 + (J)(g() % 5), n = W * H;
    // ends within a few dots of the canvas, then tens, then up to 10^6 away
    J span = rep < 20000 ? 6 : rep < 39800 ? 80 : 1000000;
    J e[4] = {pick(span, 2 * W), pick(span, 4 * H), pick(span, 2 * W), pick(span, 4 * H)};
    if (rep % 7 == 0) e[2] = e[0];  // vertical
    if (rep % 11 == 0) e[3] = e[1];  // horizontal
    if (rep % 13 == 0) e[3] = e[1] + (e[2] - e[0]) * (rep % 2 ? 1 : -1);  // diagonal
    std::vector<G> a(2 * n + 16), b(2 * n + 16);
    for (J i = 0; i < n; i++) a[8 + i] = b[8 + i] = (G)(g() % 3 == 0 ? g() : 0);
    bres(a.data() + 8, a.data() + 8 + n, W, H, e[0], e[1], e[2], e[3], 3);
    walk(b.data() + 8, b.data() + 8 + n, W, H, e[0], e[1], e[2], e[3], 3);
    ASSERT_EQ(a, b) << W << "x" << H << " " << e[0] << "," << e[1] << " " << e[2] << "," << e[3];
  }
}

TEST_F(Chart, NiceAndAxis) {
  struct {
    F x, want;
  } nc[] = {{0.0431, 0.05}, {0.0731, 0.1}, {12, 10}, {2.9, 2}, {7, 10}, {1, 1}, {1.5, 2},
            {3, 5}, {0, 1}, {-4, 1}, {NAN, 1}, {4.5e-7, 5e-7}, {250, 200}};
  for (auto &c : nc) EXPECT_EQ(nicen(c.x), c.want) << c.x;
  EXPECT_GT(nicen(INFINITY), 1e300);
  struct {
    F ticks, a, b, lo, hi, step;
  } ac[] = {
      {5, 0.3, 9.6, 0, 10, 2},      {5, 9.6, 0.3, 0, 10, 2},     {4, 3, 3, 1, 5, 1},
      {4, 0, 0, -0.6, 0.6, 0.5},    {2, -7, 93, -20, 100, 50},   {8, 0.001, 0.0017, 0.001, 0.0017, 0.0001},
  };
  for (auto &c : ac) {
    F lo, hi, st;
    axcalc(c.ticks, &lo, &hi, &st, c.a, c.b);
    EXPECT_DOUBLE_EQ(lo, c.lo) << c.a << " " << c.b;
    EXPECT_DOUBLE_EQ(hi, c.hi) << c.a << " " << c.b;
    EXPECT_DOUBLE_EQ(st, c.step) << c.a << " " << c.b;
  }
}

TEST_F(Chart, Labels) {
  char b[64];
  const J H = 3600000000000;
  struct {
    J ns;
    F step;
    const char *want;
  } ck[] = {{14 * H + 30 * 60000000000 + 5123456789, 1e9, "14:30:05"},
            {14 * H + 5123456789, 1e6, "14:00:05.123"},
            {14 * H + 5123456789, 1e3, "14:00:05.123456"},
            {14 * H + 5123456789, 999, "14:00:05.123456789"},
            {30 * H, 60e9, "30:00:00"}};
  for (auto &c : ck) {
    int n = axclock(b, sizeof b, c.ns, c.step);
    EXPECT_EQ(std::string(b, n), c.want);
  }
  // 2024.03.14 is day 8839; 14:30 on it in nanoseconds.
  const F t = 8839 * 86400e9 + 14.5 * 3600e9;
  struct {
    int kind;
    F v, step, span;
    const char *want;
  } fc[] = {
      {3, t, 30e9, 7200e9, "14:30:00"},
      {3, t - 5 * 3600e9, 3600e9, 10 * 86400e9, "03.14D09:30"},
      {3, t, 86400e9, 365 * 86400e9, "2024.03.14"},
      {3, -1, 1, 10, "23:59:59.999999999"},
      {3, 1e19, 1, 10, "1e+19"},
      {0, 0.25, 0.05, 1, "0.25"},
      {0, 3, 0.5, 1, "3.0"},
      {0, 12345678, 1, 1, "1.235e+07"},
      {0, 0.00001, 0.000001, 1, "1e-05"},
      {0, 0, 0.000001, 1, "0.000000"},
      {7, 2.5, 1, 1, "2"},
      {0, NAN, 1, 1, "nan"},
      {2, 8839, 1, 1, "2024.03.14"},
      {2, -730425, 1, 1, "0000.03.01"},
      {1, 86400000 + 3723004, 1000, 1, "01:02:03"},
      {1, 86400000 + 3723004, 1, 1, "01:02:03.004"},
      {1, -5000, 1000, 1, "00:00:00"},
      {4, 2 * 86400 + 3723, 60, 1, "01:02:03"},
      {4, -1, 1, 1, "00:00:00"},
      {4, 3723.6, 1, 1, "01:02:04"},
      // past the 64-bit range, and NaN, the whole-number kinds write numbers
      {1, 1e19, 1, 1, "1e+19"},
      {2, -9.3e18, 1, 1, "-9.3e+18"},
      {4, NAN, 1, 1, "nan"},
      {2, INFINITY, 1, 1, "inf"},
  };
  for (auto &c : fc) {
    int n = fmtax(b, sizeof b, c.kind, c.v, c.step, c.span);
    EXPECT_EQ(std::string(b, n), c.want) << c.kind << " " << c.v;
  }
  EXPECT_EQ(fmtax(b, 5, 2, 8839, 1, 1), 4);
  EXPECT_STREQ(b, "2024");
}

// Kind 2 over years 1 to 9999, every 97th day, against Python's dates.
TEST_F(Chart, DatesMatchPython) {
  std::vector<F> in;
  for (J d = -730119; d <= 2921575; d += 97) in.push_back((F)d);
  in.push_back(-730119), in.push_back(2921574);  // 0001.01.01, 9999.12.31
  const char *py = R"(
import sys, struct, datetime
d = open(sys.argv[1], 'rb').read()
v = struct.unpack('%dd' % (len(d) // 8), d)
b = datetime.date(2000, 1, 1)
out = []
for x in v:
    t = b + datetime.timedelta(days=int(x))
    out += [t.year, t.month, t.day]
open(sys.argv[2], 'wb').write(struct.pack('%dd' % len(out), *out))
)";
  std::vector<F> want;
  if (!pyf(py, in, "", want)) GTEST_SKIP() << "no python3";
  ASSERT_EQ(want.size(), 3 * in.size());
  char b[64], e[64];
  for (size_t i = 0; i < in.size(); i++) {
    int n = fmtax(b, sizeof b, 2, in[i], 1, 1);
    snprintf(e, sizeof e, "%04d.%02d.%02d", (int)want[3 * i], (int)want[3 * i + 1], (int)want[3 * i + 2]);
    ASSERT_EQ(std::string(b, n), e) << in[i];
  }
}

// ---------------------------------------------------------------- quick charts

TEST_F(Chart, PlotGolden) {
  gold(plotC, {
      // one number: one dot in the middle column, mid-chart: the range is
      // widened by half the value each way, so the labels differ
      {40, 12, "5",
       "     7.5 │                             \n"
       "6.785714 │                             \n"
       "6.071429 │                             \n"
       "5.357143 │                             \n"
       "4.642857 │              ⠈              \n"
       "3.928571 │                             \n"
       "3.214286 │                             \n"
       "     2.5 │                             \n"},
      {0, 0, "5",
       "     7.5 │                                                                      \n"
       "7.142857 │                                                                      \n"
       "6.785714 │                                                                      \n"
       "6.428571 │                                                                      \n"
       "6.071429 │                                                                      \n"
       "5.714286 │                                                                      \n"
       "5.357143 │                                                                      \n"
       "     5.0 │                                   ⠄                                  \n"
       "4.642857 │                                                                      \n"
       "4.285714 │                                                                      \n"
       "3.928571 │                                                                      \n"
       "3.571429 │                                                                      \n"
       "3.214286 │                                                                      \n"
       "2.857143 │                                                                      \n"
       "     2.5 │                                                                      \n"},
      // a constant series: widened the same way, the line mid-chart
      {40, 12, "3 3 3 3",
       "     4.5 │                             \n"
       "4.071429 │                             \n"
       "3.642857 │                             \n"
       "3.214286 │                             \n"
       "2.785714 │⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉\n"
       "2.357143 │                             \n"
       "1.928571 │                             \n"
       "     1.5 │                             \n"},
      // labels that do not fit 8 bytes rounded, never cut (3e8 read 30000000, 2.8571428... 2.857142)
      {0, 0, "(1e8 3e8;20;3)",
       "     3e8 │             ⢀⣀⡠⠤⠒⠒⠉\n"
       "     2e8 │      ⢀⣀⠤⠤⠒⠒⠉⠁      \n"
       "     1e8 │⣀⠤⠤⠒⠊⠉⠁             \n"},
      {0, 0, "(1 2 3;20;4)",
       "     3.0 │               ⢀⣀⠤⠒⠉\n"
       "2.333333 │           ⣀⠤⠒⠊⠁    \n"
       "1.666667 │     ⣀⡠⠤⠒⠊⠉         \n"
       "     1.0 │⣀⠤⠔⠒⠉               \n"},
      {0, 0, "(5 5 5;20;4)",
       "     7.5 │                    \n"
       "5.833333 │                    \n"
       "4.166667 │⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉\n"
       "     2.5 │                    \n"},
      // an infinite item takes no part in the range and is drawn at the edge beyond
      {0, 0, "(0w 1 2;20;4)",
       "     2.0 │⠑⠤⡀              ⢀⠤⠊\n"
       "1.666667 │  ⠈⠒⢄          ⡠⠔⠁  \n"
       "1.333333 │     ⠉⠢⣀    ⢀⠔⠊     \n"
       "     1.0 │        ⠑⠤⡠⠒⠁       \n"},
      {0, 0, "(-0w 1 2;20;4)",
       "     2.0 │                 ⢀⠤⠊\n"
       "1.666667 │               ⡠⠔⠁  \n"
       "1.333333 │            ⢀⠔⠊     \n"
       "     1.0 │⣀⣀⣀⣀⣀⣀⣀⣀⣀⣀⡠⠒⠁       \n"},
      // clamps: 100 columns allow 89 cells; width below 10 and height below 3 raised
      {100, 30, "(1 2 3;200;2)",
       "     3.0 │                                                               ⣀⣀⣀⣀⣀⣀⣀⡠⠤⠤⠤⠤⠤⠤⠔⠒⠒⠒⠒⠒⠒⠒⠉⠉⠉⠉\n"
       "     2.0 │                               ⢀⣀⣀⣀⣀⣀⣀⣀⣀⡠⠤⠤⠤⠤⠤⠤⠤⠔⠒⠒⠒⠒⠒⠒⠊⠉⠉⠉⠉⠉⠉⠉                          \n"
       "     1.0 │⣀⣀⣀⣀⡠⠤⠤⠤⠤⠤⠤⠤⠤⠔⠒⠒⠒⠒⠒⠒⠒⠒⠊⠉⠉⠉⠉⠉⠉⠉⠉⠁                                                         \n"},
      {100, 30, "(1 2 3;3;1)",
       "     3.0 │       ⣀⠔⠊\n"
       "     2.0 │   ⢀⡠⠔⠊   \n"
       "     1.0 │⡠⠔⠊⠁      \n"},
      // a terminal of 20 columns or fewer, and one of 8 rows or fewer, keep the fallback sizes
      {20, 10, "(1 2;300;2)",
       "     2.0 │                                                                                 ⢀⣀⣀⣀⣀⣀⣀⣀⣀⣀⣀⡠⠤⠤⠤⠤⠤⠤⠤⠤⠤⠤⠔⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠊⠉⠉⠉⠉⠉\n"
       "     1.5 │                                      ⢀⣀⣀⣀⣀⣀⣀⣀⣀⣀⣀⠤⠤⠤⠤⠤⠤⠤⠤⠤⠤⠤⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠁                                      \n"
       "     1.0 │⣀⣀⣀⣀⣀⡠⠤⠤⠤⠤⠤⠤⠤⠤⠤⠤⠔⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠊⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠁                                                                                 \n"},
      {40, 8, "(0 1;5;40)",
       "     1.0 │         ⢸\n"
       "0.967742 │         ⡇\n"
       "0.935484 │        ⢀⠇\n"
       "0.903226 │        ⢸ \n"
       "0.870968 │        ⡎ \n"
       " 0.83871 │        ⡇ \n"
       "0.806452 │       ⢸  \n"
       "0.774194 │       ⡸  \n"
       "0.741935 │       ⡇  \n"
       "0.709677 │      ⢰⠁  \n"
       "0.677419 │      ⢸   \n"
       "0.645161 │      ⡇   \n"
       "0.612903 │     ⢀⠇   \n"
       "0.580645 │     ⢸    \n"
       "0.548387 │     ⡎    \n"
       "0.516129 │     ⡇    \n"
       "0.483871 │    ⢸     \n"
       "0.451613 │    ⡸     \n"
       "0.419355 │    ⡇     \n"
       "0.387097 │   ⢰⠁     \n"
       "0.354839 │   ⢸      \n"
       "0.322581 │   ⡇      \n"
       "0.290323 │  ⢀⠇      \n"
       "0.258065 │  ⢸       \n"
       "0.225806 │  ⡎       \n"
       "0.193548 │  ⡇       \n"
       " 0.16129 │ ⢸        \n"
       "0.129032 │ ⡸        \n"
       "0.096774 │ ⡇        \n"
       "0.064516 │⢰⠁        \n"
       "0.032258 │⢸         \n"
       "     0.0 │⡇         \n"},
      // NaN gaps, a series starting with nulls, all nulls, none
      {40, 12, "(1 2 0n 4 5 0n 0n 3 2;10;3)",
       "     5.0 │   ⢀⠔⠁    \n"
       "     3.0 │        ⠠⡀\n"
       "     1.0 │⡰⠁       ⠈\n"},
      {40, 12, "(0n 0n 1 2 3 2;10;3)",
       "     3.0 │      ⢀⠎⢆ \n"
       "     2.0 │     ⡠⠃  ⠣\n"
       "     1.0 │    ⡰⠁    \n"},
      {40, 12, "(0n 0n;10;3)",
       "      0n │          \n"
       "      0n │          \n"
       "      0n │          \n"},
      {40, 12, "!0",
       "(empty)\n"},
      {40, 12, "(0#1.5;10;3)",
       "(empty)\n"},
      // integers, chars, dates and a general list of atoms cast to floats
      {40, 12, "(2024.01.01 2024.01.05 2024.01.03;10;4)",
       "  8770.0 │    ⡰⠑⢄   \n"
       "8768.667 │  ⢀⠜   ⠉⠢⡀\n"
       "8767.333 │ ⢠⠊      ⠈\n"
       "  8766.0 │⡰⠁        \n"},
      {40, 12, "(\"abc\";10;3)",
       "    99.0 │       ⣀⠔⠊\n"
       "    98.0 │   ⢀⡠⠔⠊   \n"
       "    97.0 │⡠⠔⠊⠁      \n"},
      {40, 12, "((1;2.5;3);10;3)",
       "     3.0 │     ⣀⠤⠔⠒⠉\n"
       "     2.0 │  ⢀⠔⠊     \n"
       "     1.0 │⡠⠒⠁       \n"},
  });
}

namespace {

// The model's bounds of a quick chart: over the values strictly within
// +-1e308, widened about a constant by half its magnitude (0.5 about 0).
void mbounds(const std::vector<F> &v, F *plo, F *phi) {
  F lo = NAN, hi = NAN;
  for (F d : v)
    if (d > -1e308 && d < 1e308) lo = std::isnan(lo) ? d : std::fmin(lo, d), hi = std::isnan(hi) ? d : std::fmax(hi, d);
  if (lo == hi) {
    F h = std::fabs(lo) / 2, c = lo;
    lo = c - h, hi = c + h;
    if (!(hi > lo)) lo = c - 0.5, hi = c + 0.5;
  }
  *plo = lo, *phi = hi;
}
// The value of line r of H from hi down to lo.
long double mlabel(F lo, F hi, J r, J H) {
  return r == 0 ? hi : r == H - 1 ? lo : (long double)hi - r * ((long double)hi - lo) / (H - 1);
}
// Does the label read back within half a unit of its last digit of T?
bool near(const std::string &lb, long double T) {
  F back = strtod(lb.c_str(), nullptr);
  size_t m = lb.find_first_of("eE");
  std::string mant = lb.substr(0, m);
  int ex = m == std::string::npos ? 0 : atoi(lb.c_str() + m + 1);
  size_t dot = mant.find('.');
  int frac = dot == std::string::npos ? 0 : (int)(mant.size() - dot - 1);
  return fabsl((long double)back - T) <= powl(10.0L, ex - frac) / 2 * (1 + 1e-9L) + fabsl(T) * 1e-15L;
}

}  // namespace

// Quick charts of constant, one-item, infinite, huge, tiny and random
// series against a model of their labels: the range over the items
// strictly within +-1e308, widened about a constant; line r labelled
// hi - r * (hi - lo) / (H - 1) by its shortest text when that fits 8
// bytes, else by "%.*g" at the most digits that fit; a label reads back
// within half a unit of its last digit of the value (a text cut to 8
// bytes does not).  A constant series is drawn on one cell row about the
// middle, an infinite item at the edge beyond which it lies.  Candles of
// the same prices are labelled near their values too.
TEST_F(Chart, QuickLabelsModel) {
  std::vector<std::vector<F>> ss = {
      {5, 5, 5}, {7}, {0}, {-3e300}, {1e8, 3e8}, {1, 2, 3}, {INFINITY, 1, 2}, {-INFINITY, 1, 2},
      {1, INFINITY, -INFINITY, 2}, {1e308, 1, 2}, {-9e307, 9e307}, {1e-300, 2e-300}, {123456789, 987654321},
      {-2.5, -2.5}, {INFINITY, INFINITY}, {0.1, 0.2, 0.3}, {5e-324}, {1e-310, 3e-310}, {-1.5e307, 1.7e307}};
  std::mt19937_64 g(871);
  for (int i = 0; i < 200; i++) {
    std::vector<F> v(1 + g() % 6);
    int e = (int)(g() % 40) - 20;
    for (F &x : v) {
      x = ((F)(g() % 2000001) - 1000000) * std::pow(10.0, e + (int)(g() % 3));
      if (g() % 17 == 0) x = g() % 2 ? INFINITY : -INFINITY;
    }
    if (g() % 5 == 0) v.assign(v.size(), v[0]);
    ss.push_back(v);
  }
  for (const auto &v : ss)
    for (J H : {3, 4, 7, 15}) {
      V y = an((U)v.size(), tFLT);
      memcpy(PF(y), v.data(), v.size() * 8);
      V x = an(3, tLIST);
      PA(x)[0] = y, PA(x)[1] = al(20), PA(x)[2] = al(H);
      std::string t = run(plotC, x);
      std::ostringstream os;
      for (F d : v) os << d << " ";
      std::string ctx = os.str() + "H " + std::to_string(H) + "\n" + t;
      std::vector<std::string> ls;
      for (size_t p = 0, q; (q = t.find('\n', p)) != std::string::npos; p = q + 1) ls.push_back(t.substr(p, q - p));
      ASSERT_EQ((J)ls.size(), H) << ctx;
      F lo, hi;
      mbounds(v, &lo, &hi);
      for (J row = 0; row < H; row++) {
        std::string lb = ls[row].substr(0, 8);
        lb.erase(0, lb.find_first_not_of(' '));
        if (std::isnan(lo)) {
          EXPECT_EQ(lb, "0n") << ctx;
          continue;
        }
        long double T = mlabel(lo, hi, row, H);
        F t = (F)row * (hi - lo);  // the plain formula where it stays finite
        F d = row == 0 ? hi : row == H - 1 ? lo : std::isinf(t) ? (F)T : hi - t / (F)(H - 1);
        char b[64];
        UJ u;
        memcpy(&u, &d, 8);
        std::string want(b, (size_t)(sf(b, u) - b));
        for (int p = 17; want.size() > 8 && p > 0; p--) {  // "%.*g", its exponent as 3e8, 1e-5
          snprintf(b, sizeof b, "%.*g", p, d);
          want = b;
          size_t e = want.find('e');
          if (e == std::string::npos) continue;
          std::string x = want.substr(e + 1), sg = x[0] == '-' ? "-" : "";
          x = x.substr(1);
          x.erase(0, std::min(x.find_first_not_of('0'), x.size() - 1));
          want = want.substr(0, e + 1) + sg + x;
        }
        EXPECT_EQ(lb, want) << row << "\n" << ctx;
        EXPECT_TRUE(near(lb, T)) << row << " " << lb << "\n" << ctx;
      }
      // a constant series: every dot on the middle cell row
      bool flat = v.size() > 0 && std::all_of(v.begin(), v.end(), [&](F d) { return d == v[0] && std::fabs(d) < 1e308; });
      auto dots = [&](J row) { return ls[row].find("\xe2\xa0", 12) != std::string::npos || ls[row].find("\xe2\xa1", 12) != std::string::npos ||
                                      ls[row].find("\xe2\xa2", 12) != std::string::npos || ls[row].find("\xe2\xa3", 12) != std::string::npos; };
      if (flat) {  // the value lies at dot row 2H - 0.5: either neighbour, as rounding has it
        int rows = 0;
        for (J row = 0; row < H; row++)
          if (dots(row)) {
            rows++;
            EXPECT_TRUE(row == (2 * H - 1) >> 2 || row == (2 * H) >> 2) << row << "\n" << ctx;
          }
        EXPECT_EQ(rows, 1) << ctx;
      }
      bool up = std::count(v.begin(), v.end(), INFINITY) > 0, dn = std::count(v.begin(), v.end(), -INFINITY) > 0;
      if (up && !std::isnan(lo)) {
        EXPECT_TRUE(dots(0)) << ctx;
      }
      if (dn && !std::isnan(lo)) {
        EXPECT_TRUE(dots(H - 1)) << ctx;
      }
    }
  // The same series as candles of equal prices, 15 rows on a pipe: labels
  // by fmtax where they fit 8 bytes, else rounded; each near its value.
  for (const auto &v : ss) {
    V x = an(4, tLIST);
    for (int i = 0; i < 4; i++) {
      PA(x)[i] = an((U)v.size(), tFLT);
      memcpy(PF(PA(x)[i]), v.data(), v.size() * 8);
    }
    std::string t = run(candleC, x);
    F lo, hi;
    mbounds(v, &lo, &hi);
    size_t p = 0;
    for (J row = 0; row < 15; row++, p = t.find('\n', p) + 1) {
      ASSERT_LT(p, t.size()) << t;
      std::string lb = t.substr(p, 8);
      lb.erase(0, lb.find_first_not_of(' '));
      if (std::isnan(lo)) EXPECT_EQ(lb, "nan") << t;
      else EXPECT_TRUE(near(lb, mlabel(lo, hi, row, 15))) << row << " " << lb << " " << v[0] << "\n" << t;
    }
  }
}

TEST_F(Chart, CandleGolden) {
  gold(candleC, {
      // four items: up, down, open equal to close
      {40, 14, "(1 3 2.;3 4 2.5;0.5 1 1.5;2 1.5 2.)",
       "     4.0│  \033[31m│\033[0m   \n"
       "     3.6│  \033[31m│\033[0m   \n"
       "     3.2│  \033[31m│\033[0m   \n"
       "     2.8│\033[32m│\033[0m \033[31m█\033[0m   \n"
       "     2.4│\033[32m│\033[0m \033[31m█\033[0m \033[32m│\033[0m \n"
       "     2.1│\033[32m█\033[0m \033[31m█\033[0m \033[32m█\033[0m \n"
       "     1.7│\033[32m█\033[0m \033[31m█\033[0m \033[32m│\033[0m \n"
       "     1.3│\033[32m█\033[0m \033[31m│\033[0m   \n"
       "     0.9│\033[32m█\033[0m \033[31m│\033[0m   \n"
       "     0.5│\033[32m│\033[0m     \n"},
      // six items with dates: labels every sixth candle, centred, held in the field
      {60, 14, "(20#1 2 3 2 3 4 5 4 3 2.;20#3 4 5 4 5 6 7 6 5 4.;20#0.5 1 2 1 2 3 4 3 2 1.;20#2 3 2.5 2 4 5 4 3 2 3.;2024.01.01+!20;2)",
       "     7.0│            \033[31m│\033[0m                   \033[31m│\033[0m       \n"
       "     6.3│          \033[32m│\033[0m \033[31m│\033[0m \033[31m│\033[0m               \033[32m│\033[0m \033[31m│\033[0m \033[31m│\033[0m     \n"
       "     5.6│          \033[32m│\033[0m \033[31m│\033[0m \033[31m│\033[0m               \033[32m│\033[0m \033[31m│\033[0m \033[31m│\033[0m     \n"
       "     4.8│    \033[31m│\033[0m   \033[32m│\033[0m \033[32m█\033[0m \033[31m█\033[0m \033[31m│\033[0m \033[31m│\033[0m       \033[31m│\033[0m   \033[32m│\033[0m \033[32m█\033[0m \033[31m█\033[0m \033[31m│\033[0m \033[31m│\033[0m   \n"
       "     4.1│  \033[32m│\033[0m \033[31m│\033[0m \033[32m│\033[0m \033[32m█\033[0m \033[32m█\033[0m \033[31m█\033[0m \033[31m█\033[0m \033[31m│\033[0m \033[32m│\033[0m   \033[32m│\033[0m \033[31m│\033[0m \033[32m│\033[0m \033[32m█\033[0m \033[32m█\033[0m \033[31m█\033[0m \033[31m█\033[0m \033[31m│\033[0m \033[32m│\033[0m \n"
       "     3.4│  \033[32m│\033[0m \033[31m│\033[0m \033[32m│\033[0m \033[32m█\033[0m \033[32m│\033[0m   \033[31m█\033[0m \033[31m│\033[0m \033[32m│\033[0m   \033[32m│\033[0m \033[31m│\033[0m \033[32m│\033[0m \033[32m█\033[0m \033[32m│\033[0m   \033[31m█\033[0m \033[31m│\033[0m \033[32m│\033[0m \n"
       "     2.7│\033[32m│\033[0m \033[32m█\033[0m \033[31m█\033[0m \033[32m│\033[0m \033[32m█\033[0m \033[32m│\033[0m   \033[31m█\033[0m \033[31m█\033[0m \033[32m█\033[0m \033[32m│\033[0m \033[32m█\033[0m \033[31m█\033[0m \033[32m│\033[0m \033[32m█\033[0m \033[32m│\033[0m   \033[31m█\033[0m \033[31m█\033[0m \033[32m█\033[0m \n"
       "     1.9│\033[32m█\033[0m \033[32m█\033[0m \033[31m│\033[0m \033[32m█\033[0m \033[32m│\033[0m       \033[31m█\033[0m \033[32m█\033[0m \033[32m█\033[0m \033[32m█\033[0m \033[31m│\033[0m \033[32m█\033[0m \033[32m│\033[0m       \033[31m█\033[0m \033[32m█\033[0m \n"
       "     1.2│\033[32m█\033[0m \033[32m│\033[0m   \033[32m│\033[0m           \033[32m│\033[0m \033[32m█\033[0m \033[32m│\033[0m   \033[32m│\033[0m           \033[32m│\033[0m \n"
       "     0.5│\033[32m│\033[0m                   \033[32m│\033[0m                   \n"
       "         2024.01.01         2024.01.13  2024.01.19 \n"},
      // too few x values: no axis line; kind 0 draws none either
      {40, 14, "(1 2.;3 4.;0 1.;2 3.;2024.01.01;2)",
       "     4.0│  \033[32m│\033[0m \n"
       "     3.6│  \033[32m│\033[0m \n"
       "     3.1│\033[32m│\033[0m \033[32m█\033[0m \n"
       "     2.7│\033[32m│\033[0m \033[32m█\033[0m \n"
       "     2.2│\033[32m│\033[0m \033[32m█\033[0m \n"
       "     1.8│\033[32m█\033[0m \033[32m█\033[0m \n"
       "     1.3│\033[32m█\033[0m \033[32m│\033[0m \n"
       "     0.9│\033[32m█\033[0m \033[32m│\033[0m \n"
       "     0.4│\033[32m│\033[0m   \n"
       "     0.0│\033[32m│\033[0m   \n"},
      {40, 14, "(1 2.;3 4.;0 1.;2 3.;1 2;0)",
       "     4.0│  \033[32m│\033[0m \n"
       "     3.6│  \033[32m│\033[0m \n"
       "     3.1│\033[32m│\033[0m \033[32m█\033[0m \n"
       "     2.7│\033[32m│\033[0m \033[32m█\033[0m \n"
       "     2.2│\033[32m│\033[0m \033[32m█\033[0m \n"
       "     1.8│\033[32m█\033[0m \033[32m█\033[0m \n"
       "     1.3│\033[32m█\033[0m \033[32m│\033[0m \n"
       "     0.9│\033[32m█\033[0m \033[32m│\033[0m \n"
       "     0.4│\033[32m│\033[0m   \n"
       "     0.0│\033[32m│\033[0m   \n"},
      // more candles than fit: the last ones and their x values; kind 9 counts as 0
      {30, 14, "(1+!12;3+!12;0+!12;2+!12;3600*!12;4)",
       "      14│                  \033[32m│\033[0m \n"
       "      13│              \033[32m│\033[0m \033[32m█\033[0m \033[32m█\033[0m \n"
       "      11│            \033[32m│\033[0m \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m \n"
       "      10│          \033[32m│\033[0m \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m   \n"
       "       9│        \033[32m│\033[0m \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m     \n"
       "       7│    \033[32m│\033[0m \033[32m█\033[0m \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m       \n"
       "       6│  \033[32m│\033[0m \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m           \n"
       "       5│\033[32m│\033[0m \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m             \n"
       "       3│\033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m               \n"
       "       2│\033[32m│\033[0m                   \n"
       "         02:00:00              \n"},
      {30, 14, "(1+!12;3+!12;0+!12;2+!12;3600*!12;9)",
       "      14│                  \033[32m│\033[0m \n"
       "      13│              \033[32m│\033[0m \033[32m█\033[0m \033[32m█\033[0m \n"
       "      11│            \033[32m│\033[0m \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m \n"
       "      10│          \033[32m│\033[0m \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m   \n"
       "       9│        \033[32m│\033[0m \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m     \n"
       "       7│    \033[32m│\033[0m \033[32m█\033[0m \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m       \n"
       "       6│  \033[32m│\033[0m \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m           \n"
       "       5│\033[32m│\033[0m \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m             \n"
       "       3│\033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m               \n"
       "       2│\033[32m│\033[0m                   \n"},
      // milliseconds and nanoseconds
      {40, 14, "(1 2 3 4 5 6 7 8.;2 3 4 5 6 7 8 9.;0 1 2 3 4 5 6 7.;2 3 4 5 6 7 8 9.;250*!8;1)",
       "       9│              \033[32m█\033[0m \n"
       "       8│            \033[32m█\033[0m \033[32m█\033[0m \n"
       "       7│          \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m \n"
       "       6│        \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m   \n"
       "       5│      \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m     \n"
       "       4│    \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m       \n"
       "       3│  \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m         \n"
       "       2│\033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m           \n"
       "       1│\033[32m█\033[0m \033[32m│\033[0m             \n"
       "       0│\033[32m│\033[0m               \n"
       "         00:00:00.000      \n"},
      {40, 14, "(1 2 3 4 5 6.;2 3 4 5 6 7.;0 1 2 3 4 5.;2 3 4 5 6 7.;0 86400000000000 172800000000000 259200000000000 345600000000000 432000000000000;3)",
       "     7.0│          \033[32m█\033[0m \n"
       "     6.2│        \033[32m█\033[0m \033[32m█\033[0m \n"
       "     5.4│        \033[32m█\033[0m \033[32m│\033[0m \n"
       "     4.7│      \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m \n"
       "     3.9│    \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m   \n"
       "     3.1│  \033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m     \n"
       "     2.3│\033[32m█\033[0m \033[32m█\033[0m \033[32m│\033[0m       \n"
       "     1.6│\033[32m█\033[0m \033[32m│\033[0m         \n"
       "     0.8│\033[32m█\033[0m \033[32m│\033[0m         \n"
       "     0.0│\033[32m│\033[0m           \n"
       "         01.01D00:00   \n"},
      // NaN prices are skipped; no candles; the fallback sizes on a pipe
      {40, 14, "(1 0n 3.;3 4 0n;0.5 1 1.5;2 1.5 2.)",
       "     4.0│  \033[31m│\033[0m   \n"
       "     3.6│  \033[31m│\033[0m   \n"
       "     3.2│  \033[31m│\033[0m   \n"
       "     2.8│\033[32m│\033[0m \033[31m│\033[0m \033[31m█\033[0m \n"
       "     2.4│\033[32m│\033[0m \033[31m│\033[0m \033[31m█\033[0m \n"
       "     2.1│\033[32m█\033[0m \033[31m│\033[0m \033[31m█\033[0m \n"
       "     1.7│\033[32m█\033[0m \033[31m│\033[0m   \n"
       "     1.3│\033[32m█\033[0m \033[31m│\033[0m   \n"
       "     0.9│\033[32m█\033[0m \033[31m│\033[0m   \n"
       "     0.5│\033[32m│\033[0m     \n"},
      {40, 14, "(0#1.;0#1.;0#1.;0#1.)",
       "(empty)\n"},
      // constant candles: the range widened about the price, the bodies mid-chart
      {40, 14, "(2 2.;2 2.;2 2.;2 2.)",
       "     3.0│    \n"
       "     2.8│    \n"
       "     2.6│    \n"
       "     2.3│    \n"
       "     2.1│    \n"
       "     1.9│\033[32m█\033[0m \033[32m█\033[0m \n"
       "     1.7│    \n"
       "     1.4│    \n"
       "     1.2│    \n"
       "     1.0│    \n"},
      // an infinite high takes no part in the range; its wick runs to the top
      {40, 14, "(1 2.;0w 3.;0.5 1.;2 1.5)",
       "     3.0│\033[32m│\033[0m \033[31m│\033[0m \n"
       "     2.7│\033[32m│\033[0m \033[31m│\033[0m \n"
       "     2.4│\033[32m│\033[0m \033[31m│\033[0m \n"
       "     2.2│\033[32m│\033[0m \033[31m│\033[0m \n"
       "     1.9│\033[32m█\033[0m \033[31m█\033[0m \n"
       "     1.6│\033[32m█\033[0m \033[31m█\033[0m \n"
       "     1.3│\033[32m█\033[0m \033[31m│\033[0m \n"
       "     1.1│\033[32m█\033[0m \033[31m│\033[0m \n"
       "     0.8│\033[32m│\033[0m   \n"
       "     0.5│\033[32m│\033[0m   \n"},
      {0, 0, "(1 2.;3 4.;0 1.;2 3.)",
       "     4.0│  \033[32m│\033[0m \n"
       "     3.7│  \033[32m│\033[0m \n"
       "     3.4│  \033[32m│\033[0m \n"
       "     3.1│  \033[32m│\033[0m \n"
       "     2.9│\033[32m│\033[0m \033[32m█\033[0m \n"
       "     2.6│\033[32m│\033[0m \033[32m█\033[0m \n"
       "     2.3│\033[32m│\033[0m \033[32m█\033[0m \n"
       "     2.0│\033[32m█\033[0m \033[32m█\033[0m \n"
       "     1.7│\033[32m█\033[0m \033[32m│\033[0m \n"
       "     1.4│\033[32m█\033[0m \033[32m│\033[0m \n"
       "     1.1│\033[32m█\033[0m \033[32m│\033[0m \n"
       "     0.9│\033[32m█\033[0m \033[32m│\033[0m \n"
       "     0.6│\033[32m│\033[0m   \n"
       "     0.3│\033[32m│\033[0m   \n"
       "     0.0│\033[32m│\033[0m   \n"},
  });
}

// Bodies lie within wicks whenever low <= open, close <= high.
TEST_F(Chart, CandleBodiesInsideWicks) {
  std::mt19937 g(11);
  std::uniform_real_distribution<F> u(0, 1);
  for (int rep = 0; rep < 40; rep++) {
    int n = 1 + (int)(g() % 30);
    V s[4];
    for (V &v : s) v = an((U)n, tFLT);
    for (int i = 0; i < n; i++) {
      F a = u(g) * 100, b = u(g) * 100, lo = std::fmin(a, b) - u(g) * 7.3, hi = std::fmax(a, b) + u(g) * 3.1;
      PF(s[0])[i] = a, PF(s[1])[i] = hi, PF(s[2])[i] = lo, PF(s[3])[i] = b;
    }
    std::vector<F> hs(PF(s[1]), PF(s[1]) + n), ls(PF(s[2]), PF(s[2]) + n);
    V x = an(4, tLIST);
    for (int i = 0; i < 4; i++) PA(x)[i] = s[i];
    std::string t = run(candleC, x);
    // Per candle column: which rows are drawn, and which as body.
    std::vector<std::string> lines;
    for (size_t p = 0, q; (q = t.find('\n', p)) != std::string::npos; p = q + 1) lines.push_back(t.substr(p, q - p));
    ASSERT_EQ(lines.size(), 15u);
    std::vector<std::vector<int>> drawn(n), body(n);
    for (int r0 = 0; r0 < 15; r0++) {
      const std::string &l = lines[r0];
      size_t p = l.find("\xe2\x94\x82") + 3;  // past the axis
      for (int i = 0; i < n; i++) {
        if (l.compare(p, 2, "\033[") == 0) {
          p += 5;
          drawn[i].push_back(r0);
          if (l.compare(p, 3, "\xe2\x96\x88") == 0) body[i].push_back(r0);
          p += 3 + 4 + 1;
        } else {
          p += 2;
        }
      }
    }
    // The wick's rows from the prices: high to low, top row 0.
    F hi = -INFINITY, lo = INFINITY;
    for (int i = 0; i < n; i++) hi = std::fmax(hi, hs[i]), lo = std::fmin(lo, ls[i]);
    auto row = [&](F v) { return (int)std::trunc(((lo - v) / (hi - lo) + 1) * 14 + 0.5); };
    for (int i = 0; i < n; i++) {
      int top = row(hs[i]), bot = row(ls[i]);
      ASSERT_FALSE(body[i].empty()) << "every candle has a body";
      EXPECT_GE(body[i].front(), top) << rep << " " << i;
      EXPECT_LE(body[i].back(), bot) << rep << " " << i;
      // one unbroken column from the high's row to the low's
      EXPECT_EQ(drawn[i].front(), top);
      EXPECT_EQ(drawn[i].back(), bot);
      EXPECT_EQ((int)drawn[i].size(), bot - top + 1);
    }
  }
}

// ---------------------------------------------------------------- specifications

TEST_F(Chart, SpecGolden) {
  gold(plotC, {
      // envelope: 1000 ascending points on 20 cells; the same points with x descending drawn point by point
      {0, 0, "(,`sin 0.01*!1000;();20 4 0 0 0 0;0n 0n 0n 0n;\"\";\"\";\"\";();();())",
       " ⣠⠞⠉⢳⡀       ⢠⡞⠉⠳⣄  \n"
       "⣰⠏   ⠹⡄     ⢠⠟   ⠘⣆ \n"
       "⠁     ⠹⡄   ⣰⠏     ⠘⣆\n"
       "       ⠙⢦⣀⡴⠋       ⠈\n"},
      {0, 0, "(,`sin 0.01*!1000;,999-!1000;20 4 0 0 0 0;0n 0n 0n 0n;\"\";\"\";\"\";();();())",
       "  ⣠⠞⠉⠳⡄       ⢀⡞⠉⠳⣄ \n"
       " ⣰⠃   ⠹⡄     ⢠⠏   ⠘⣆\n"
       "⣰⠃     ⠙⣄   ⢠⠏     ⠈\n"
       "⠁       ⠘⢦⣀⡴⠃       \n"},
      // a NaN gap in a line series
      {0, 0, "(,1 2 0n 4 5 3.;();20 4 0 1 0 0;0n 0n 0n 0n;\"\";\"\";\"\";();();())",
       "  ┌────────────────────┐\n"
       "  │          ⢀⡠⠒⠑⢄     │\n"
       "4 ┤          ⠁    ⠣⡀   │\n"
       "2 ┤   ⢀            ⠈   │\n"
       "  │⡠⠔⠊⠁                │\n"
       "  └┬───────────────┬───┘\n"
       "   0               5\n"},
      // a fixed y minimum of 5 above the data: 5 to 6
      {0, 0, "(,1 2 3.;();20 6 0 1 0 0;5 0n 0n 0n;\"\";\"\";\"\";();();())",
       "    ┌────────────────────┐\n"
       "6.0 ┤                    │\n"
       "    │                    │\n"
       "    │                    │\n"
       "5.5 ┤                    │\n"
       "    │                    │\n"
       "5.0 ┤                    │\n"
       "    └┬─────────┬────────┬┘\n"
       "     0         1        2\n"},
      // 60 days on a date axis with 4 ticks: 28-day steps
      {0, 0, "(,!61;,2024.01.01+!61;48 4 0 1 0 0 2 0;0n 0n 0n 0n;\"\";\"\";\"\";();();())",
       "   ┌────────────────────────────────────────────────┐\n"
       "50 ┤                               ⣀⣀⠤⠤⠔⠒⠒⠉⠁        │\n"
       "   │                      ⣀⣀⡠⠤⠔⠒⠒⠉⠉                 │\n"
       "   │            ⢀⣀⣀⠤⠤⠒⠒⠊⠉⠉                          │\n"
       " 0 ┤   ⢀⣀⡠⠤⠔⠒⠒⠉⠉⠁                                   │\n"
       "   └──┬────────────────┬───────────────┬────────────┘\n"
       "    2023.12.30    2024.01.27      2024.02.24\n"},
      // two ticks in one cell row: the lower is labelled
      {0, 0, "(,0 10.;();20 2 0 1 0 0;0n 0n 0n 0n;\"\";\"\";\"\";();();())",
       "   ┌────────────────────┐\n"
       "10 ┤          ⣀⣀⣀⠤⠤⠔⠒⠒⠊⠉│\n"
       " 0 ┤⣀⡠⠤⠤⠔⠒⠒⠉⠉⠉          │\n"
       "   └┬─────────┬────────┬┘\n"
       "    0.0      0.5      1.0\n"},
      // a legend shorter than the series, colour on
      {0, 0, "((1 2 3.;3 2 1.;2 2 2.);();20 4 0 0 1 1;0n 0n 0n 0n;\"\";\"\";\"\";(\"up\";\"down\");();())",
       "\033[38;5;208m⠉⠒⠤⢄⡀\033[0m          \033[38;5;39m⢀⣀⠤⠒⠉\033[0m\n"
       "    \033[38;5;208m⠈⠉⠒⠤⢄⡀\033[0m \033[38;5;39m⣀⠤⠒⠊⠁\033[0m    \n"
       "\033[38;5;78m⠉⠉⠉⠉⠉⣉⡩⠭⠛⠋⠉⠛⠫⢍⣉⠉⠉⠉⠉⠉\033[0m\n"
       "\033[38;5;39m⣀⠤⠔⠒⠉\033[0m          \033[38;5;208m⠉⠑⠢⠤⣀\033[0m\n"
       "  \033[38;5;39m──\033[0m up  \033[38;5;208m──\033[0m down\n"},
      // every style (points, steps, stems, lines), grid, frame, legend, titles, own colours
      {0, 0, "((1 3 2 4.;4 1 3 2.;-1 2 -2 1.;0 1 0 2.);();40 10 1 1 1 1;0n 0n 0n 0n;\"Styles\";\"index\";\"value\";(\"pts\";\"steps\";\"stems\";\"lines\");1 2 3 4;1 2 3 0)",
       "                   \033[1mStyles\033[0m\n"
       "\033[38;5;245mvalue\033[0m\n"
       "\033[38;5;240m   ┌────────────────────────────────────────┐\033[0m\n"
       " \033[38;5;245m4\033[0m \033[38;5;240m┤\033[0m\033[38;5;2m⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⠉⡇\033[0m  \033[38;5;237m⠁\033[0m   \033[38;5;237m⠁\033[0m   \033[38;5;237m⠁\033[0m   \033[38;5;237m⠁\033[0m   \033[38;5;237m⠁\033[0m   \033[38;5;237m⠁\033[0m  \033[38;5;1m⠘\033[0m\033[38;5;240m│\033[0m\n"
       "   \033[38;5;240m│\033[0m             \033[38;5;2m⣧\033[0m            \033[38;5;2m⢠⠤⠤⠤⠤⠤⠤⠤⠤⠤⠤⠤⠤⢤\033[0m\033[38;5;240m│\033[0m\n"
       "   \033[38;5;240m│\033[0m             \033[38;5;2m⡇\033[0m            \033[38;5;2m⢸\033[0m            \033[38;5;2m⢸\033[0m\033[38;5;240m│\033[0m\n"
       " \033[38;5;245m2\033[0m \033[38;5;240m┤\033[0m\033[38;5;237m⠂\033[0m   \033[38;5;237m⠂\033[0m   \033[38;5;237m⠂\033[0m   \033[38;5;237m⠂\033[0m\033[38;5;3m⡇\033[0m  \033[38;5;237m⠂\033[0m   \033[38;5;237m⠂\033[0m   \033[38;5;237m⠂\033[0m \033[38;5;2m⢸\033[38;5;1m⠆\033[0m\033[38;5;237m⠂\033[0m   \033[38;5;237m⠂\033[0m   \033[38;5;237m⠂\033[0m\033[38;5;4m⣀⠤⠚\033[0m\033[38;5;240m│\033[0m\n"
       "   \033[38;5;240m│\033[0m             \033[38;5;3m⡇\033[0m            \033[38;5;2m⢸\033[0m      \033[38;5;4m⣀⠤⠒⠉\033[0m   \033[38;5;240m│\033[0m\n"
       "   \033[38;5;240m│\033[0m\033[38;5;1m⠛\033[0m    \033[38;5;4m⢀⣀⣀⠤⠤⠒⠒⠉⡏⠙⠛⠫⠭⠭⣉⣉\033[38;5;2m⠉⠉⠉⠉⠉⠉\033[0m  \033[38;5;4m⣀⠤⠒⠉\033[0m      \033[38;5;3m⢸\033[0m\033[38;5;240m│\033[0m\n"
       " \033[38;5;245m0\033[0m \033[38;5;240m┤\033[0m\033[38;5;4m⡤⠔⠒⠊⠉⠁\033[0m  \033[38;5;237m⠄\033[0m   \033[38;5;237m⠄\033[0m\033[38;5;3m⠇\033[0m  \033[38;5;237m⠄\033[0m   \033[38;5;237m⠄\033[0m\033[38;5;4m⠉⠉⠑⠒⠢⢤⠒⠉\033[0m   \033[38;5;237m⠄\033[0m   \033[38;5;237m⠄\033[0m  \033[38;5;3m⠸\033[0m\033[38;5;240m│\033[0m\n"
       "   \033[38;5;240m│\033[0m\033[38;5;3m⡇\033[0m                         \033[38;5;3m⢸\033[0m             \033[38;5;240m│\033[0m\n"
       "   \033[38;5;240m│\033[0m\033[38;5;3m⠃\033[0m                         \033[38;5;3m⢸\033[0m             \033[38;5;240m│\033[0m\n"
       "\033[38;5;245m-2\033[0m \033[38;5;240m┤\033[0m\033[38;5;237m⡀\033[0m   \033[38;5;237m⡀\033[0m   \033[38;5;237m⡀\033[0m   \033[38;5;237m⡀\033[0m   \033[38;5;237m⡀\033[0m   \033[38;5;237m⡀\033[0m   \033[38;5;237m⡀\033[0m \033[38;5;3m⢸\033[0m \033[38;5;237m⡀\033[0m   \033[38;5;237m⡀\033[0m   \033[38;5;237m⡀\033[0m   \033[38;5;240m│\033[0m\n"
       "\033[38;5;240m   └┬────────────┬────────────┬────────────┬┘\033[0m\n"
       "    \033[38;5;245m0            1            2            3\033[0m\n"
       "                    \033[38;5;245mindex\033[0m\n"
       "    \033[38;5;1m──\033[0m pts  \033[38;5;2m──\033[0m steps  \033[38;5;3m──\033[0m stems  \033[38;5;4m──\033[0m lines\n"},
      // timestamps over two hours on x, times of day in milliseconds on y, grid, no colour
      {0, 0, "(,36000000 37800000 39600000 43200000;,2024.03.14D13:00:00+0 1800000000000 3600000000000 7200000000000;50 8 1 1 0 0 3 1;0n 0n 0n 0n;\"\";\"time\";\"clock\";();();())",
       "clock\n"
       "         ┌──────────────────────────────────────────────────┐\n"
       "12:00:00 ┤⡀   ⡀   ⡀   ⡀   ⡀   ⡀   ⡀   ⡀   ⡀   ⡀   ⡀   ⡀ ⢀⡀⡀ │\n"
       "         │                                        ⣀⡠⠤⠔⠒⠉⠁   │\n"
       "         │                                  ⣀⡠⠤⠒⠊⠉          │\n"
       "         │                           ⢀⣀⠤⠔⠒⠊⠉                │\n"
       "         │                     ⣀⣀⠤⠔⠒⠉⠁                      │\n"
       "         │              ⢀⣀⠤⠤⠒⠊⠉                             │\n"
       "         │        ⣀⣀⠤⠔⠒⠉⠁                                   │\n"
       "10:00:00 ┤⡀ ⢀⡠⠤⠒⠊⠉⡀   ⡀   ⡀   ⡀   ⡀   ⡀   ⡀   ⡀   ⡀   ⡀   ⡀ │\n"
       "         └──┬──────────┬───────────┬──────────┬──────────┬──┘\n"
       "          13:00:00 13:30:00    14:00:00   14:30:00   15:00:00\n"
       "                            time\n"},
      // dates over a year and seconds on y
      {0, 0, "(,0 3600 7200 5400;,2024.01.01 2024.05.01 2024.09.01 2024.12.31;60 6 0 1 0 0 2 4;0n 0n 0n 0n;\"\";\"\";\"\";();();())",
       "         ┌────────────────────────────────────────────────────────────┐\n"
       "02:00:00 ┤                                    ⢀⣀⠤⠤⢄⣀⣀⣀                │\n"
       "         │                             ⢀⣀⡠⠤⠒⠊⠉⠁       ⠉⠉⠉⠑⠒⠒⠒⠢⠤⠤⠤⣀⣀   │\n"
       "         │                       ⣀⣀⠤⠔⠒⠉⠁                              │\n"
       "         │                ⣀⣀⠤⠤⠒⠊⠉                                     │\n"
       "         │         ⣀⣀⠤⠔⠒⠊⠉                                            │\n"
       "00:00:00 ┤  ⢀⡠⠤⠔⠒⠉⠉                                                   │\n"
       "         └───────────┬─────────────┬────────────┬─────────────┬───────┘\n"
       "                2024.03.02    2024.06.01   2024.08.31    2024.11.30\n"},
      // timestamps over ten days
      {0, 0, "(,1 2 3.;,2024.03.14D09:30:00 2024.03.19D09:30:00 2024.03.24D09:30:00;60 4 0 1 0 0 3;0n 0n 0n 0n;\"\";\"\";\"\";();();())",
       "  ┌────────────────────────────────────────────────────────────┐\n"
       "3 ┤                                                ⣀⣀⣀⠤⠤⠤⠔⠒⠒⠊⠉⠁│\n"
       "  │                                   ⣀⣀⣀⠤⠤⠤⠔⠒⠒⠊⠉⠉⠉            │\n"
       "2 ┤                    ⢀⣀⣀⣀⠤⠤⠤⠤⠒⠒⠒⠊⠉⠉⠉                         │\n"
       "1 ┤       ⢀⣀⡠⠤⠤⠤⠒⠒⠒⠒⠉⠉⠉⠁                                       │\n"
       "  └───────────────┬───────────────────────────────────┬────────┘\n"
       "             03.16D00:00                         03.23D00:00\n"},
      // x values per series, an empty x item, an empty series dropped (colours by position), fixed x bounds
      {0, 0, "((1 2 3.;!0;5 4 3 2.);((0 5 10.);();());30 5 0 1 1 1;0n 0n 0 10;\"\";\"\";\"\";(\"aa\";\"bb\";\"cc\");();())",
       "\033[38;5;240m  ┌──────────────────────────────┐\033[0m\n"
       "  \033[38;5;240m│\033[0m\033[38;5;208m⠑⢄⡀\033[0m                           \033[38;5;240m│\033[0m\n"
       "\033[38;5;245m4\033[0m \033[38;5;240m┤\033[0m  \033[38;5;208m⠈⠢⡀\033[0m                         \033[38;5;240m│\033[0m\n"
       "  \033[38;5;240m│\033[0m    \033[38;5;208m⠈⠑⢄⡀\033[0m                \033[38;5;39m⢀⣀⣀⣀⠤⠤\033[0m\033[38;5;240m│\033[0m\n"
       "\033[38;5;245m2\033[0m \033[38;5;240m┤\033[0m       \033[38;5;208m⠈⠒⠄\033[38;5;39m⢀⣀⣀⡠⠤⠤⠤⠒⠒⠒⠊⠉⠉⠉⠁\033[0m     \033[38;5;240m│\033[0m\n"
       "  \033[38;5;240m│\033[0m\033[38;5;39m⣀⡠⠤⠤⠔⠒⠒⠊⠉⠉⠁\033[0m                   \033[38;5;240m│\033[0m\n"
       "\033[38;5;240m  └┬──────────────┬─────────────┬┘\033[0m\n"
       "   \033[38;5;245m0              5            10\033[0m\n"
       "   \033[38;5;39m──\033[0m aa  \033[38;5;208m──\033[0m bb\n"},
      {0, 0, "((1 2 3.;0#1.;5 4 3.);((0 5 10.);(1 2.);(2 4 6.));30 5 0 1 1 1;0n 0n 0 10;\"\";\"\";\"\";(\"aa\";\"bb\";\"cc\");();())",
       "\033[38;5;240m  ┌──────────────────────────────┐\033[0m\n"
       "  \033[38;5;240m│\033[0m      \033[38;5;208m⠉⠒⠤⣀⡀\033[0m                   \033[38;5;240m│\033[0m\n"
       "\033[38;5;245m4\033[0m \033[38;5;240m┤\033[0m          \033[38;5;208m⠈⠑⠒⠤⣀\033[0m               \033[38;5;240m│\033[0m\n"
       "  \033[38;5;240m│\033[0m               \033[38;5;208m⠉⠒⠤\033[0m      \033[38;5;39m⢀⣀⣀⣀⠤⠤\033[0m\033[38;5;240m│\033[0m\n"
       "\033[38;5;245m2\033[0m \033[38;5;240m┤\033[0m          \033[38;5;39m⢀⣀⣀⡠⠤⠤⠤⠒⠒⠒⠊⠉⠉⠉⠁\033[0m     \033[38;5;240m│\033[0m\n"
       "  \033[38;5;240m│\033[0m\033[38;5;39m⣀⡠⠤⠤⠔⠒⠒⠊⠉⠉⠁\033[0m                   \033[38;5;240m│\033[0m\n"
       "\033[38;5;240m  └┬──────────────┬─────────────┬┘\033[0m\n"
       "   \033[38;5;245m0              5            10\033[0m\n"
       "   \033[38;5;39m──\033[0m aa  \033[38;5;208m──\033[0m bb\n"},
      // colour mode 2: escapes on a terminal, none on a pipe
      {60, 20, "((1 2 3.;3 1 2.);();20 4 1 1 1 2;0n 0n 0n 0n;,\"T\";\"\";\"\";(\"pp\";\"qq\");();())",
       "           \033[1mT\033[0m\n"
       "\033[38;5;240m  ┌────────────────────┐\033[0m\n"
       "\033[38;5;245m3\033[0m \033[38;5;240m┤\033[0m\033[38;5;208m⠑⠤⡀\033[0m \033[38;5;237m⠁\033[0m   \033[38;5;237m⠁\033[0m   \033[38;5;237m⠁\033[0m  \033[38;5;39m⢀⣀⠤⠒⠉\033[0m\033[38;5;240m│\033[0m\n"
       "  \033[38;5;240m│\033[0m  \033[38;5;208m⠈⠒⢄\033[0m      \033[38;5;39m⣀⠤⠒⠊⠁\033[0m    \033[38;5;240m│\033[0m\n"
       "\033[38;5;245m2\033[0m \033[38;5;240m┤\033[0m\033[38;5;237m⠁\033[0m   \033[38;5;237m⠁\033[0m\033[38;5;208m⣉⡢⣤\033[38;5;39m⠒⠊⠉\033[0m \033[38;5;237m⠁\033[0m  \033[38;5;208m⣀⡠⠔⠒⠉\033[0m\033[38;5;240m│\033[0m\n"
       "\033[38;5;245m1\033[0m \033[38;5;240m┤\033[0m\033[38;5;39m⣀⠤⠔⠒⠉\033[0m   \033[38;5;208m⠑⠤⣀⠤⠔⠊⠉\033[0m \033[38;5;237m⡀\033[0m   \033[38;5;240m│\033[0m\n"
       "\033[38;5;240m  └┬─────────┬────────┬┘\033[0m\n"
       "   \033[38;5;245m0         1        2\033[0m\n"
       "   \033[38;5;39m──\033[0m pp  \033[38;5;208m──\033[0m qq\n"},
      {0, 0, "((1 2 3.;3 1 2.);();20 4 1 1 1 2;0n 0n 0n 0n;,\"T\";\"\";\"\";(\"pp\";\"qq\");();())",
       "           T\n"
       "  ┌────────────────────┐\n"
       "3 ┤⠑⠤⡀ ⠁   ⠁   ⠁  ⢀⣀⠤⠒⠉│\n"
       "  │  ⠈⠒⢄      ⣀⠤⠒⠊⠁    │\n"
       "2 ┤⠁   ⠁⣉⡢⣤⠒⠊⠉ ⠁  ⣀⡠⠔⠒⠉│\n"
       "1 ┤⣀⠤⠔⠒⠉   ⠑⠤⣀⠤⠔⠊⠉ ⡀   │\n"
       "  └┬─────────┬────────┬┘\n"
       "   0         1        2\n"
       "   ── pp  ── qq\n"},
      // no points at all; settings as a range
      {0, 0, "(,!0;();20 4 0 0 0 0;0n 0n 0n 0n;\"\";\"\";\"\";();();())",
       "(empty)\n"},
      {0, 0, "(,1 2 3.;();8+!6;0n 0n 0n 0n;\"\";\"\";\"\";();();())",
       "    ┌────────┐\n"
       "3.0 ┤⠁   ⠁  ⡜│\n"
       "    │      ⡸ │\n"
       "2.5 ┤⠂   ⠂⢠⠃ │\n"
       "    │    ⢀⠇  │\n"
       "2.0 ┤⠄   ⡎   │\n"
       "    │   ⡜    │\n"
       "1.5 ┤⠄ ⡜ ⠄   │\n"
       "    │ ⡜      │\n"
       "1.0 ┤⡜   ⡀   │\n"
       "    └┬───┬──┬┘\n"
       "     0   1  2\n"},
  });
}

// Is t valid UTF-8 (no overlong forms, no surrogates, at most U+10FFFF)?
bool u8ok(const std::string &t) {
  for (size_t i = 0; i < t.size();) {
    unsigned c = (G)t[i];
    int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (n < 0 || i + n >= t.size() + (n ? 0 : 1)) return false;
    unsigned u = n ? c & (0x3F >> n) : c;
    for (int j = 1; j <= n; j++) {
      if (((G)t[i + j] & 0xC0) != 0x80) return false;
      u = u << 6 | ((G)t[i + j] & 0x3F);
    }
    if ((n == 1 && u < 0x80) || (n == 2 && u < 0x800) || (n == 3 && u < 0x10000) || u > 0x10FFFF ||
        (u >= 0xD800 && u < 0xE000))
      return false;
    i += (size_t)n + 1;
  }
  return true;
}

// Code points of a line: every cell is one, blank or braille.
size_t cps(const std::string &l) {
  size_t n = 0;
  for (unsigned char c : l) n += (c & 0xC0) != 0x80;
  return n;
}

TEST_F(Chart, SpecSizesAndColourOff) {
  std::string t = chart(plotC, "(,1 2 3.;();3 500 0 0 0 0;0n 0n 0n 0n;\"\";\"\";\"\";();();())");
  size_t lines = 0;
  for (size_t p = 0, q; (q = t.find('\n', p)) != std::string::npos; p = q + 1, lines++)
    EXPECT_EQ(cps(t.substr(p, q - p)), 8u);
  EXPECT_EQ(lines, 120u);
  // Everything on but colour: not one escape byte.
  t = chart(plotC,
            "((1 3 2 4.;4 1 3 2.;-1 2 -2 1.;0 1 0 2.);();40 10 1 1 1 0 3 1;0n 0n 0n 0n;\"Styles\";\"index\";"
            "\"value\";(\"pts\";\"steps\";\"stems\";\"lines\");1 2 3 4;1 2 3 0)");
  EXPECT_NE(t.find("Styles"), std::string::npos);
  EXPECT_NE(t.find("steps"), std::string::npos);
  EXPECT_EQ(t.find('\033'), std::string::npos);
}

// Ranges whose step cannot move a tick, and infinite bounds, still return.
TEST_F(Chart, SpecDegenerateBoundsReturn) {
  Watchdog w(60, "degenerate bounds");
  for (const char *s : {
           "(,1 2 3.;();20 6 1 1 0 0;1e17 0n 0n 0n;\"\";\"\";\"\";();();())",
           "(,1 2 3.;();20 6 1 1 0 0;-0w 0n 0n 0n;\"\";\"\";\"\";();();())",
           "(,1 2 3.;();20 6 1 1 0 0;0n 0w 0n 0n;\"\";\"\";\"\";();();())",
           "(,1 2 3.;();20 6 1 1 0 0;0n 0n -0w 0w;\"\";\"\";\"\";();();())",
           "(,1 2 3.;();20 6 1 1 0 0 2;0n 0n 0 1e300;\"\";\"\";\"\";();();())",
           "(,1 2 0w;();20 6 1 1 0 0;0n 0n 0n 0n;\"\";\"\";\"\";();();())",
       }) {
    std::string t = chart(plotC, s);
    EXPECT_NE(t.find("\xe2\x94\x8c"), std::string::npos) << s << "\n" << t;
  }
}

// Series that cross the canvas from far off it at every point: fixed
// bounds far inside the data, values of 1e308 and beyond (out of the
// bounds but drawn), x running backwards (no envelope), and each style.
// Each of 100,000 points is drawn in time of the dots it sets, not of the
// 2,000,000 dots of its line off the canvas.
TEST_F(Chart, SpecOffCanvasInTime) {
  Watchdog w(120, "off-canvas series");
  const char *rest = ";\"\";\"\";\"\";();();";
  struct {
    const char *y, *x, *set, *bounds, *style;
  } cs[] = {
      {"100000#1e9 -1e9", "|1.*!100000", "20 3 0 0 0 0", "0 1 0n 0n", "()"},
      {"100000#1e308 -1e308 0w -0w 0", "|1.*!100000", "20 3 0 1 0 0", "0n 0n 0n 0n", "()"},
      {"100000#1e308 0.5 -1e309", "()", "20 3 0 1 0 0", "0n 0n 0n 0n", "()"},  // the envelope
      {"|1.*!100000", "100000#1e9 -1e9", "20 3 0 0 0 0", "0n 0n 0 1", "()"},
      {"100000#0.2 0.5 0.9", "100000#1e9 -1e9", "20 3 0 1 0 0", "0 1 0 1", "()"},
      {"100000#1e9 -1e9", "|1.*!100000", "20 3 0 0 0 0", "0 1 0n 0n", ",2"},  // steps
      {"100000#1e9 -1e9", "|1.*!100000", "20 3 0 0 0 0", "0 1 0n 0n", ",3"},  // stems
      {"100000#0.2 0.5 0.9", "100000#1e9 -1e9", "20 3 0 0 0 0", "0 1 0 1", ",2"},
  };
  for (auto &c : cs) {
    std::string src = std::string("(,") + c.y + ";" + (strcmp(c.x, "()") ? std::string(",") + c.x : "()") + ";" +
                      c.set + ";" + c.bounds + rest + c.style + ")";
    double t0 = zkt::cpu();  // this thread's work: a busy machine takes no share of it
    std::string t = chart(plotC, src.c_str());
    EXPECT_LT(zkt::cpu() - t0, 1.0) << src;
    EXPECT_EQ(t.find("eval failed"), std::string::npos) << src << "\n" << t;
    bool drawn = false;  // a braille cell: 0xE2, then 0xA0 .. 0xA3
    for (size_t i = 0; i + 1 < t.size(); i++) drawn = drawn || ((G)t[i] == 0xE2 && ((G)t[i + 1] & 0xFC) == 0xA0);
    EXPECT_TRUE(drawn) << src << "\n" << t;
  }
}

// Every item of a specification given every kind of value: the chart or
// the error the item's reading calls for, valid UTF-8, nothing kept and
// the arena given back.  Colours (item 8) are checked against a model:
// too few items or an atom leave the default colours, numbers cast to
// longs are the series' colours, and anything else (a dict, a table, a
// nested list, symbols) is 'type: never the value's words read as numbers.
TEST_F(Chart, SpecItemsOfEveryKind) {
  const char *base[10] = {"(1 2 3.;3 1 2.;2 2 2.)", "()", "24 6 1 1 1 1", "0n 0n 0n 0n", "\"T\"",
                          "\"x\"", "\"y\"", "(\"aa\";\"bb\";\"cc\")", "()", "()"};
  struct Kind {
    const char *v;
    const char *col;  // item 8: the colours drawn ("" the defaults) or the error
  } ks[] = {
      {"`a`b`c!1 2 3", "'type"}, {"([]a:1 2 3)", "'type"}, {"(1 2;3 4;5 6)", "'type"},
      {"(1;2;3.)", "1 2 3"},      {"7", ""},                {"()", ""},
      {"1 2 3", "1 2 3"},         {"`a`b`c", "'type"},      {"(`a`b`c!1 2 3;1;2)", "'type"},
      {"1 2", ""},                {"1+!4", "1 2 3"},        {"0#`a`b!1 2", ""},
  };
  // What every other item answers for each kind, in the order of ks: c a
  // chart, t 'type.
  const char *other[10] = {
      "ttcctttttttt",  // series: a list of them (else the quick chart's triple, here 'type)
      "cccccccctccc",  // x values: a list of as many items as series, each cast, else none
      "tttttttttttt",  // settings: at least 6 longs
      "ttttttttttct",  // bounds: at least 4 floats
      "cccccccccccc", "cccccccccccc", "cccccccccccc", "cccccccccccc",  // texts and legend: chars or nothing
      "", "tttccccttccc",  // styles: as colours
  };
  const std::set<int> fixed = {237, 240, 245}, dfc = {39, 208, 78};
  for (int item = 0; item < 10; item++)
    for (size_t k = 0; k < sizeof ks / sizeof *ks; k++) {
      std::string src = "(";
      for (int i = 0; i < 10; i++) src += std::string(i ? ";" : "") + (i == item ? ks[k].v : base[i]);
      src += ")";
      std::string want = item == 8 ? std::string(ks[k].col) : other[item][k] == 't' ? "'type" : "";
      for (int rep = 0; rep < 2; rep++) {
        UJ fb = freebytes(), off = tl.a_off;
        std::string t = chart(plotC, src.c_str());
        EXPECT_EQ(tl.a_off, off) << src;
        if (rep) {
          EXPECT_EQ(freebytes(), fb) << src;
        }
        if (want == "'type") {
          EXPECT_EQ(t, "'type") << src;
          continue;
        }
        ASSERT_EQ(t.find("'"), std::string::npos) << src << "\n" << t;
        EXPECT_TRUE(u8ok(t)) << src;
        if (item != 8) continue;
        std::set<int> got, exp;
        for (size_t p = 0; (p = t.find("\033[38;5;", p)) != std::string::npos;) got.insert(atoi(t.c_str() + (p += 7)));
        for (int f : fixed) got.erase(f);
        if (want.empty()) exp = dfc;
        else
          for (const char *p = want.c_str(); *p; p++)
            if (*p != ' ') exp.insert(*p - '0');
        EXPECT_EQ(got, exp) << src << "\n" << t;
      }
    }
}

// A legend name longer than 24 bytes keeps the whole characters that fit
// in 24 bytes: a cut never falls inside a character of 2, 3 or 4 bytes.
TEST_F(Chart, LegendCutOnCharacters) {
  for (const char *ch : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"})
    for (int k = 18; k <= 25; k++) {
      std::string name = std::string((size_t)k, 'a') + ch + ch, want;
      for (size_t i = 0; i < name.size();) {  // whole characters while they fit
        size_t n = (G)name[i] < 0x80 ? 1 : strlen(ch);
        if (want.size() + n > 24) break;
        want += name.substr(i, n), i += n;
      }
      std::string src = "(,1 2 3.;();20 4 0 0 1 0;0n 0n 0n 0n;\"\";\"\";\"\";,\"" + name + "\";();())";
      std::string t = chart(plotC, src.c_str());
      EXPECT_TRUE(u8ok(t)) << src;
      size_t p = t.rfind("\xe2\x94\x80 ");
      ASSERT_NE(p, std::string::npos) << t;
      EXPECT_EQ(t.substr(p + 4), want + "\n") << src;
    }
}

// Every failure gives back the arena and every byte it took.
TEST_F(Chart, FailuresLeakNothing) {
  struct {
    V (*fn)(V);
    const char *src, *err;
  } cs[] = {
      {candleC, "(1 2.;3 4.;0 1.)", "'type"},
      {candleC, "(1 2.;3 4.;0 1.;2 3.;4 5)", "'type"},
      {candleC, "(1 2.;3 4.;0 1.;`a`b)", "'type"},
      {candleC, "(1 2.;3 4.;0 1.;2 3.;1 2;`x)", "'type"},
      {candleC, "(1 2.;3 4.;0 1.;2 3 4.)", "'length"},
      {candleC, "1 2 3", "'type"},
      {plotC, "`a`b", "'type"},
      {plotC, "(1 2 3;`w;5)", "'type"},
      {plotC, "((1 2;3 4);5)", "'type"},
      {plotC, "(();();20 6 1 1 0 0;0n 0n 0n 0n;\"\";\"\";\"\";();();())", "'type"},
      {plotC, "((1 2 3;`a`b);();20 6 1 1 0 0;0n 0n 0n 0n;\"\";\"\";\"\";();();())", "'type"},
      {plotC, "((1 2 3;4 5);();20 6 1 1 0;0n 0n 0n 0n;\"\";\"\";\"\";();();())", "'type"},
      {plotC, "((1 2 3;4 5);();20 6 1 1 0 0;0n 0n 0n;\"\";\"\";\"\";();();())", "'type"},
      {plotC, "((1 2 3;4 5);();`a;0n 0n 0n 0n;\"\";\"\";\"\";();();())", "'type"},
      {plotC, "((1 2 3;4 5);(0 1 2;`a`b);20 6 1 1 0 0;0n 0n 0n 0n;\"\";\"\";\"\";();();())", "'type"},
  };
  for (auto &c : cs) {
    for (int rep = 0; rep < 3; rep++) {
      UJ fb = freebytes();
      V x = evn(c.src, nullptr, 0);
      ASSERT_TRUE(x) << c.src;
      UJ off = tl.a_off;
      void *ch = tl.a_over;
      V r;
      {
        Fd1 f(0, 0);
        r = c.fn(x);
      }
      EXPECT_FALSE(r) << c.src;
      EXPECT_EQ(std::string(tl.err_text, elen()).substr(0, strlen(c.err) + 1), std::string(c.err) + "\n") << c.src;
      EXPECT_EQ(tl.a_off, off) << c.src;
      EXPECT_EQ(tl.a_over, ch) << c.src;
      if (rep) {
        EXPECT_EQ(freebytes(), fb) << c.src;
      }
    }
  }
}
