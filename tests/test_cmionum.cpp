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
#include "support/mathfixture.h"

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
  // Coprime denominators whose common multiple does not fit 64 bits: no scale.
  const double wide[] = {1.0 / 4000000000.0, 1.0 / 4000000001.0, 1.0 / 3999999999.0};
  EXPECT_EQ(lrxicon_integralscale(wide, 3, &sc, 5e9, 1e-20), 0);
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

// Extreme activities under given bound arrays: the maximum takes the settings'
// infinity as none, the minimum the literal 1e30; under the variables' own
// bounds both equal what the row keeps incrementally.
TEST(CmioNum, ActivityFromGivenBounds) {
  Model t;
  for (int j = 0; j < 4; j++) t.addvar(-1, 1);
  lrxicon *r = t.addrow({0, 1, 2, 3}, {2, -3, 0, 1}, -1e30, 1e30);
  const double lbs[] = {-1, 0, -1e30, 2}, ubs[] = {4, 1e30, 5, 3};
  double sum = 0;
  int32_t inf = -1;
  uint64_t work = 0;
  lrxicon_maxactfrom(r, lbs, ubs, &sum, &inf, &work);
  EXPECT_EQ(sum, 2 * 4 + -3 * 0 + 3);
  EXPECT_EQ(inf, 0);
  EXPECT_EQ(work, 5u * 4 + 2);
  lrxicon_minactfrom(r, lbs, ubs, &sum, &inf, &work);
  EXPECT_EQ(sum, 2 * -1 + 2);
  EXPECT_EQ(inf, 1);  // -3 x1 with x1 unbounded above
  EXPECT_EQ(work, 2 * (5u * 4 + 2));
  // A bound at the settings' infinity 1e20: none for the maximum only.
  t.s->infinity = 1e20;
  const double ubs2[] = {1e20, 1e30, 5, 3}, lbs2[] = {-1e20, 0, -1e30, 2};
  lrxicon_maxactfrom(r, lbs2, ubs2, &sum, &inf, nullptr);
  EXPECT_EQ(inf, 1);
  EXPECT_EQ(sum, 3);
  lrxicon_minactfrom(r, lbs2, ubs2, &sum, &inf, nullptr);
  EXPECT_EQ(inf, 1);
  EXPECT_EQ(sum, 2 * -1e20 + 2);
  t.s->infinity = 1e30;
  std::vector<double> own(4), ownu(4);
  for (int j = 0; j < 4; j++) {
    own[j] = t.p->vars[j]->lb;
    ownu[j] = t.p->vars[j]->ub;
  }
  lrxicon_maxactfrom(r, own.data(), ownu.data(), &sum, &inf, nullptr);
  EXPECT_EQ(sum, r->maxact);
  EXPECT_EQ(inf, r->maxinf);
  lrxicon_minactfrom(r, own.data(), ownu.data(), &sum, &inf, nullptr);
  EXPECT_EQ(sum, r->minact);
  EXPECT_EQ(inf, r->mininf);
}

// The projection onto the rotated cone: it lies in the cone, the polar part
// is the point minus the projection, lies in the negated cone (the cone is
// self-dual) and is orthogonal to the projection; the distance is its norm.
TEST(CmioNum, RotatedConeProjection) {
  lyraxtest::MathEnv me(lyraxtest::kCblasClass);
  lyraxtest::MioMem c;
  const std::vector<std::vector<double>> points = {
      {1, 1, 3}, {2, 3, 1}, {-1, -2, 0.5}, {4, -1, 2, 2}, {0, 0, 0}, {0.5, 0.5, 1, 0}};
  auto incone = [](const std::vector<double> &x, double tol) {
    double s = 0;
    for (size_t k = 2; k < x.size(); k++) s += x[k] * x[k];
    return x[0] >= -tol && x[1] >= -tol && 2 * x[0] * x[1] - s >= -tol;
  };
  for (const auto &x : points) {
    const int32_t n = (int32_t)x.size();
    std::vector<double> pr(n), po(n);
    double dist = -1;
    ASSERT_EQ(cone_projrquad(me.T, c.m, x.data(), pr.data(), po.data(), n, &dist), 0);
    std::vector<double> neg(n);
    double dot = 0, nrm = 0;
    for (int32_t k = 0; k < n; k++) {
      EXPECT_NEAR(pr[k] + po[k], x[k], 1e-12);
      neg[k] = -po[k];
      dot += pr[k] * po[k];
      nrm += po[k] * po[k];
    }
    EXPECT_TRUE(incone(pr, 1e-12)) << x[0] << " " << x[1];
    EXPECT_TRUE(incone(neg, 1e-12)) << x[0] << " " << x[1];
    EXPECT_NEAR(dot, 0, 1e-12);
    EXPECT_NEAR(dist, std::sqrt(nrm), 1e-12);
    if (incone(x, 0)) EXPECT_EQ(dist, 0);
  }
  double dist = 0;
  const double x[] = {1, 1, 3};
  double pr[3], po[3];
  lyraxtest::MioMem fresh;  // no scratch block cached yet
  fresh.failnext();
  EXPECT_EQ(cone_projrquad(me.T, fresh.m, x, pr, po, 3, &dist), 1);
}

}  // namespace
