// Row and cone numerics of the mixed-integer model: rational approximation,
// integral scales, the order-free row hash, feasibility at a point and the
// redundancy test of cones.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cmio/cone.h"
#include "cmio/lrxicon.h"
#include "cmio/lrxiconnum.h"
#include "cmio/prob.h"
#include "cmio/var.h"
#include "support/cmiofix.h"

namespace {

using Model = lyraxtest::MioModel;

TEST(CmioNum, RationalApproximation) {
  struct Case {
    double b, maxden;
    int32_t ok;
    int64_t p, q;
  } cases[] = {{0.5, 1000, 1, 1, 2}, {3, 1000, 1, 3, 1}, {M_PI, 100, 0, 0, 0},
               {0.75, 1000, 1, 3, 4}, {2.0 / 3, 1000, 1, 2, 3}, {0, 10, 1, 0, 1}};
  for (const Case &c : cases) {
    int64_t p = -7, q = -7;
    ASSERT_EQ(lrxicon_rationalapprox(&p, &q, c.maxden, c.b, 1e-9), c.ok) << c.b;
    if (!c.ok) continue;
    EXPECT_EQ(p, c.p) << c.b;
    EXPECT_EQ(q, c.q) << c.b;
  }
  // A fraction whose denominator is above the limit has no approximation.
  int64_t p = 0, q = 0;
  EXPECT_EQ(lrxicon_rationalapprox(&p, &q, 100, 1.0 / 101, 1e-9), 0);
  EXPECT_EQ(lrxicon_rationalapprox(&p, &q, 101, 1.0 / 101, 1e-9), 1);
  EXPECT_EQ(q, 101);
}

TEST(CmioNum, IntegralScale) {
  double sc = 0;
  const double a[] = {0.5, 0.25, 1e-12};
  ASSERT_EQ(lrxicon_integralscale(a, 3, &sc, 1000, 1e-9), 1);
  EXPECT_EQ(sc, 4);
  const double b[] = {2000, 3000};
  ASSERT_EQ(lrxicon_integralscale(b, 2, &sc, 1000, 1e-9), 1);
  EXPECT_DOUBLE_EQ(sc, 1.0 / 1000);
  EXPECT_EQ(lrxicon_integralscale(b, 2, &sc, 999, 1e-9), 0);
  const double z[] = {0, 1e-13};
  ASSERT_EQ(lrxicon_integralscale(z, 2, &sc, 1000, 1e-9), 1);
  EXPECT_EQ(sc, 1);
  const double neg[] = {-1.0 / 3, 0.5};
  ASSERT_EQ(lrxicon_integralscale(neg, 2, &sc, 1000, 1e-9), 1);
  EXPECT_DOUBLE_EQ(sc, 6);
  const double pi[] = {M_PI};
  EXPECT_EQ(lrxicon_integralscale(pi, 1, &sc, 100, 1e-9), 0);
}

TEST(CmioNum, HashIgnoresTermOrder) {
  Model t;
  for (int j = 0; j < 4; j++) t.addvar(0, 1);
  lrxicon *rows[3] = {t.addrow({0, 2, 3}, {1, 2, 3}, 0, 1), t.addrow({3, 0, 2}, {5, -1, 1}, 0, 1),
                      t.addrow({0, 1, 3}, {1, 2, 3}, 0, 1)};
  for (lrxicon *r : rows) lrxicon_hash(r);
  EXPECT_EQ(rows[0]->hash, rows[1]->hash);
  EXPECT_NE(rows[0]->hash, rows[2]->hash);
  EXPECT_EQ(lrxicon_comparehash(rows, 0, 1), 0);
  int32_t c = lrxicon_comparehash(rows, 0, 2);
  EXPECT_EQ(lrxicon_comparehash(rows, 2, 0), -c);
  EXPECT_EQ(c, rows[0]->hash < rows[2]->hash ? -1 : 1);
}

TEST(CmioNum, FeasibilityAtAPoint) {
  Model t;
  var *x = t.addvar(0, 4, 1);
  var *y = t.addvar(-1, 1, 0);
  lrxicon *r = t.addrow({0, 1}, {2, 1}, 1, 3);
  const double tol = 1e-6;
  struct Case {
    double x, y;
    int32_t row, xok, yok;
  } cases[] = {{1, 0, 1, 1, 1}, {1, 1 + 2e-6, 0, 1, 0}, {1, 1 + 5e-7, 1, 1, 1},
               {1 + 1e-5, 0, 1, 0, 1}, {1 + 5e-6, 0, 1, 1, 1}, {-1, 0, 0, 0, 1}};
  for (const Case &c : cases) {
    const double pt[2] = {c.x, c.y};
    double v = 0;
    EXPECT_EQ(lrxicon_isfeasibleat(r, pt, tol, &v), c.row) << c.x << " " << c.y;
    EXPECT_EQ(var_isfeasibleat(x, pt, tol, 1e-5), c.xok) << c.x;
    EXPECT_EQ(var_isfeasibleat(y, pt, tol, 1e-5), c.yok) << c.y;
  }
  const double over[2] = {2, 0};
  double v = 0;
  EXPECT_EQ(lrxicon_isfeasibleat(r, over, tol, &v), 0);
  EXPECT_EQ(v, 4);  // the upper test failed: the activity itself
  const double in[2] = {1, 0.5};
  EXPECT_EQ(lrxicon_isfeasibleat(r, in, tol, &v), 1);
  EXPECT_EQ(v, 1.5);
  EXPECT_EQ(var_violation(y, 3), 2);
  EXPECT_EQ(var_violation(y, -4), 3);
  EXPECT_EQ(var_violation(y, 0), 0);
  EXPECT_DOUBLE_EQ(lrxicon_norm(r, nullptr), std::sqrt(5.0));
  EXPECT_DOUBLE_EQ(value_intdist(-2.25), 0.25);
  EXPECT_DOUBLE_EQ(value_intdist(3.75), 0.25);
}

TEST(CmioNum, ConeRedundancy) {
  struct Case {
    int32_t type;
    double lb0, lb1, lo, up;
    int32_t redundant;
  } cases[] = {
      {CONE_TYPE_QUAD, 5, 0, -4, 4, 1},     {CONE_TYPE_QUAD, 4.9, 0, -4, 4, 0},
      {CONE_TYPE_RQUAD, 1, 1, -1, 1, 1},    {CONE_TYPE_RQUAD, 0.4, 1, -1, 1, 0},
      // Two negative lower bounds do not make the rotated cone hold.
      {CONE_TYPE_RQUAD, -3, -3, -1, 1, 0},  {CONE_TYPE_PRIMAL_EXP, 9, 9, 0, 0, 0},
  };
  for (const Case &c : cases) {
    Model t;
    t.addvar(c.lb0, 100);
    t.addvar(c.type == CONE_TYPE_QUAD ? -3 : c.lb1, c.type == CONE_TYPE_QUAD ? 3 : 100);
    t.addvar(c.lo, c.up);
    cone *k = t.addcone(c.type, {0, 1, 2});
    EXPECT_EQ(cone_isredundant(k), c.redundant) << c.type << " " << c.lb0 << " " << c.lb1;
  }
}

}  // namespace
