// Network detection: the exact cases and scaled incidence matrices with
// random row signs and column scales.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cpub/sysenv.h"
#include "simplex/detectnet.h"
#include "support/lutest.h"
#include "support/ordertest.h"

namespace {

using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;

// Checks that detectnet finds row signs and column scales that turn a matrix into a network, where
// a column holds at most one +1 and one -1. detect() builds the sparse columns, pads the flags and
// fills a Net with marker values before the call, so a test can also see what was left unwritten.
// The hand-made cases pin down what is accepted; the random ones plant known signs and scales and
// ask for them back.
struct Net {
  int32_t rows = 0, cols = 0;
  std::vector<int32_t> netrows, netcols;
  std::vector<double> rowsign, colscale;
};

int32_t detect(int32_t m, const Cols &c, Net &out, std::vector<int32_t> rowflag = {},
               std::vector<int32_t> colflag = {}) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  lyraxtest::SpCols a(sys, m, c);
  const int32_t n = (int32_t)c.size();
  // Missing flags become 0, so a caller lists them only up to the last one that matters.
  rowflag.resize(m, 0);
  colflag.resize(n, 0);
  out.netrows.assign(m + 1, -7);
  out.netcols.assign(n + 1, -7);
  out.rowsign.assign(m + 1, 0.0);
  out.colscale.assign(n + 1, 0.0);
  out.rows = out.cols = -7;
  const int32_t r = detectnet(sys, m, n, a.get(), rowflag.data(), colflag.data(), &out.rows, out.netrows.data(),
                              out.rowsign.data(), &out.cols, out.netcols.data(), out.colscale.data());
  sysenv_delete(&sys);
  return r;
}

TEST(Detectnet, Cases) {
  Net o;
  EXPECT_EQ(detect(0, {{}}, o), 1);
  EXPECT_EQ(o.rows, -7);
  EXPECT_EQ(o.cols, -7);
  EXPECT_EQ(detect(2, {{{0, 3.0}}, {{0, 1.0}, {1, -1.0}}}, o), 1);  // an arc to the outside
  EXPECT_EQ(o.rows, 2);
  EXPECT_EQ(o.colscale[0], 3.0);
  // A same-sign tree: rows 0-1, 1-2, 1-3.
  EXPECT_EQ(detect(4, {{{0, 1.0}, {1, 1.0}}, {{1, 1.0}, {2, 1.0}}, {{1, 2.0}, {3, 2.0}}}, o), 1);
  EXPECT_EQ(o.rows, 4);
  EXPECT_EQ(o.cols, 3);
  // Equal entries in a column need opposite row signs, so row 1 must differ from its neighbours 0,
  // 2 and 3.
  EXPECT_EQ(o.rowsign[0], -o.rowsign[1]);
  EXPECT_EQ(o.rowsign[2], -o.rowsign[1]);
  EXPECT_EQ(o.rowsign[3], -o.rowsign[1]);
  // A same-sign 3-cycle is no network.
  EXPECT_EQ(detect(3, {{{0, 1.0}, {1, 1.0}}, {{1, 1.0}, {2, 1.0}}, {{0, 1.0}, {2, 1.0}}}, o), 1);
  // The columns ask for s0 = -s1, s1 = -s2 and s0 = -s2; the first two give s0 = s2, which
  // contradicts the third.
  EXPECT_EQ(o.rows, 0);
  EXPECT_EQ(o.cols, 0);
  // One column scale cannot bring both 1 and -2 to magnitude 1; the next case is off by only 1e-13
  // and passes.
  EXPECT_EQ(detect(2, {{{0, 1.0}, {1, -2.0}}}, o), 1);
  EXPECT_EQ(o.rows, 0);
  EXPECT_EQ(detect(2, {{{0, 1.0}, {1, -(1.0 - 1e-13)}}}, o), 1);
  EXPECT_EQ(o.rows, 2);
  // Three entries fail, unless a row is ignored; an ignored column is not listed.
  EXPECT_EQ(detect(3, {{{0, 1.0}, {1, -1.0}, {2, 1.0}}, {{0, 5.0}, {1, 5.0}, {2, 5.0}}}, o), 1);
  EXPECT_EQ(o.rows, 0);
  EXPECT_EQ(detect(3, {{{0, 1.0}, {1, -1.0}, {2, 1.0}}, {{0, 5.0}, {1, 5.0}, {2, 5.0}}}, o, {0, 0, 3}, {0, 2}), 1);
  // The ignored row 2 still counts among the 3 rows.
  EXPECT_EQ(o.rows, 3);
  EXPECT_EQ(o.cols, 1);
  EXPECT_EQ(o.netcols[0], 0);
}

TEST(Detectnet, ScaledIncidenceMatrices) {
  std::mt19937 rng(12);
  for (int32_t t = 0; t < 30; t++) {
    const int32_t m = 5 + t, n = 3 * m;
    std::uniform_int_distribution<int32_t> node(0, m - 1);
    std::uniform_real_distribution<double> scale(0.1, 10.0);
    std::vector<double> sign(m), sc(n);
    for (auto &s : sign) s = rng() % 2 ? 1.0 : -1.0;
    Cols c(n);
    for (int32_t j = 0; j < n; j++) {
      sc[j] = scale(rng);
      const int32_t u = node(rng);
      int32_t v = node(rng);
      // Equal draws would put two entries in the same row, so they become a single-entry column,
      // as does about one in five of the rest.
      if (v == u || rng() % 5 == 0) {
        c[j] = {{u, sign[u] * sc[j]}};
      } else {
        c[j] = {{u, sign[u] * sc[j]}, {v, -sign[v] * sc[j]}};
      }
    }
    Net o;
    ASSERT_EQ(detect(m, c, o), 1);
    ASSERT_EQ(o.rows, m) << t;
    ASSERT_EQ(o.cols, n);
    for (int32_t j = 0; j < n; j++) {
      EXPECT_NEAR(o.colscale[j], sc[j], 1e-15 * sc[j]);
      if (c[j].size() == 2) {
        // With a planted sign of -1 and scale of 4 the first entry is -4; dividing by the found
        // scale must leave magnitude 1.
        const double a = o.rowsign[c[j][0].first] * c[j][0].second / o.colscale[j];
        const double b = o.rowsign[c[j][1].first] * c[j][1].second / o.colscale[j];
        EXPECT_NEAR(a + b, 0.0, 1e-14);
        EXPECT_NEAR(std::fabs(a), 1.0, 1e-14);
      }
    }
    // The found signs are the planted ones up to one sign per component.
    for (int32_t j = 0; j < n; j++)
      if (c[j].size() == 2)
        EXPECT_EQ(o.rowsign[c[j][0].first] * sign[c[j][0].first], o.rowsign[c[j][1].first] * sign[c[j][1].first]);
  }
}

}  // namespace
