// Exponential- and power-cone projections checked against the Moreau
// characterization: p lies in the cone, q in its polar, p + q = w and p.q = 0
// determine the projection uniquely, so these are checks against truth.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "math/mathext.h"
#include "math/mathext_expcone.h"
#include "math/mathext_powcone.h"

namespace {

// The members are built in declaration order, so math is created from a sys that already exists.
// The destructor goes the other way and frees math first, while the sys it was built from is still
// alive.
struct Env {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  mathenv *math = mathenv_create(sys, nullptr);
  ~Env() {
    mathenv_free(&math);
    sysenv_delete(&sys);
  }
};

double norm(const std::vector<double> &v) {
  double s = 0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}

// Membership in K = cl{x >= y e^(z/y), y > 0}, with an absolute slack, in the
// well-conditioned form z <= y log(x/y).
bool inexp(const double *p, double tol) {
  if (p[0] < -tol || p[1] < -tol) return false;
  // Both logarithm arguments are positive here, so the test needs no exponential that could
  // overflow. For (2, 1, 0) it reads 0 <= 1 * log 2 = 0.693, which holds.
  if (p[0] > 0 && p[1] > 0) return p[2] <= p[1] * std::log(p[0] / p[1]) + tol;
  // On the face y = 0 the quotient x/y is undefined, and the closure of the cone leaves only z <=
  // 0.
  return p[2] <= tol;
}
// Membership in the polar cone cl{x <= -z e^(y/z - 1), z > 0}, as
// y <= z (log(-x/z) + 1).
bool inexppolar(const double *q, double tol) {
  if (q[0] > tol || q[2] < -tol) return false;
  // For (-2, 0, 1) the bound is 1 * (log 2 + 1) = 1.693, so y = 0 passes; KnownPoints uses this
  // point as one that projects to the origin.
  if (q[0] < 0 && q[2] > 0) return q[1] <= q[2] * (std::log(-q[0] / q[2]) + 1) + tol;
  return q[1] <= tol;
}

// Checks one projection result: p and q are the two parts returned for w, and d is the returned
// distance, which must equal the norm of w - p.
void checkexpdecomp(const double *w, const double *p, const double *q, double d, double tol) {
  double nw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  // The slack is absolute for short vectors and relative for long ones: a norm of 1000 with tol
  // 1e-7 gives 1e-4.
  double t = tol * std::max(1.0, nw);
  EXPECT_TRUE(inexp(p, t)) << w[0] << " " << w[1] << " " << w[2] << " p " << p[0] << " " << p[1] << " " << p[2];
  EXPECT_TRUE(inexppolar(q, t)) << w[0] << " " << w[1] << " " << w[2] << " q " << q[0] << " " << q[1] << " " << q[2];
  double pq = 0, dd = 0;
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(p[i] + q[i], w[i], t);
    pq += p[i] * q[i];
    dd += (w[i] - p[i]) * (w[i] - p[i]);
  }
  // The product p.q grows with the square of the scale of w, so the norm enters the slack a second
  // time.
  EXPECT_NEAR(pq, 0.0, t * std::max(1.0, nw));
  EXPECT_NEAR(d, std::sqrt(dd), t);
}

TEST(ExpCone, KnownPoints) {
  Env e;
  double p[3], q[3];
  const double in[3] = {2, 1, 0};
  // The point (2, 1, 0) lies strictly inside, since 1 * exp(0) = 1 < 2. It must come back bit for
  // bit, with a zero residual and distance.
  EXPECT_EQ(mathext_expcone_project(e.sys, in, p, q), 0.0);
  for (int i = 0; i < 3; i++) EXPECT_EQ(p[i], in[i]);
  for (int i = 0; i < 3; i++) EXPECT_EQ(q[i], 0.0);

  const double neg[3] = {-1, -2, -3};
  // With x and y negative and z <= 0 the nearest point is on the face y = 0: x and y are clamped
  // to zero and z is kept. The residual (-1, -2, 0) has length sqrt(5).
  EXPECT_DOUBLE_EQ(mathext_expcone_project(e.sys, neg, p, q), std::sqrt(5.0));
  EXPECT_EQ(p[0], 0.0);
  EXPECT_EQ(p[1], 0.0);
  EXPECT_EQ(p[2], -3.0);
  EXPECT_EQ(q[0], -1.0);
  EXPECT_EQ(q[1], -2.0);
  EXPECT_EQ(q[2], 0.0);

  const double pol[3] = {-2, 0, 1};
  // This point is in the polar cone, so its projection is the origin and the distance is its own
  // norm, sqrt(4 + 0 + 1).
  EXPECT_DOUBLE_EQ(mathext_expcone_project(e.sys, pol, p, q), std::sqrt(5.0));
  for (int i = 0; i < 3; i++) EXPECT_EQ(q[i], pol[i]);
  for (int i = 0; i < 3; i++) EXPECT_EQ(p[i], 0.0);
}

TEST(ExpCone, RandomPointsPrimalAndDual) {
  Env e;
  // The fixed seed repeats the same points on each run, so a failure can be reproduced.
  std::mt19937_64 rng(7);
  std::normal_distribution<double> g(0, 1);
  std::uniform_int_distribution<int> sc(-3, 3);
  for (int t = 0; t < 3000; t++) {
    // Scales run from 1e-3 to 1e3, which exercises both the absolute and the relative side of the
    // tolerance.
    double s = std::pow(10.0, sc(rng));
    double w[3] = {s * g(rng), s * g(rng), s * g(rng)};
    double p[3], q[3];
    double d = mathext_expcone_project(e.sys, w, p, q);
    checkexpdecomp(w, p, q, d, 1e-7);
    // Dual: p in K* = -K°, q in -K.
    double dd = mathext_expcone_projectdual(e.sys, w, p, q);
    double mp[3] = {-p[0], -p[1], -p[2]}, mq[3] = {-q[0], -q[1], -q[2]};
    double mw[3] = {-w[0], -w[1], -w[2]};
    // -w = (-q) + (-p) with -q in K and -p in K°.
    checkexpdecomp(mw, mq, mp, std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1e-7);
    // The dual projection returns the distance from w to its own p, which is the norm of q. The
    // call above takes the norm of p instead, because there -q is the projection of -w.
    EXPECT_NEAR(dd, std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]), 1e-7 * std::max(1.0, dd));
  }
}

TEST(ExpCone, ExtremePointsNeverStop) {
  Env e;
  const double inf = std::numeric_limits<double>::infinity();
  const double big = 1e300, tiny = 1e-300;
  // Squares of these entries overflow or underflow, and some entries are subnormal. That is why
  // the checks below ask for a finite distance and for membership, and not for the full
  // decomposition, whose helper squares the components itself.
  const double pts[][3] = {{big, tiny, big},   {-big, big, big},   {tiny, -big, big}, {big, big, -big},
                           {-tiny, tiny, tiny}, {1e-310, 1e-310, 1e-320}, {-1e308, 1e308, 1e308},
                           {0, 1e200, 1e-200}, {5, 1e-200, 1e200}, {-1e150, 1e-150, 1e150},
                           {1, 0, 1e300},      {-1e300, 1e-5, 1}};
  for (auto &w : pts) {
    double p[3], q[3];
    double d = mathext_expcone_project(e.sys, w, p, q);
    ASSERT_TRUE(std::isfinite(d)) << w[0] << " " << w[1] << " " << w[2];
    EXPECT_TRUE(inexp(p, 1e-6 * std::max(1.0, std::fabs(w[0]) + std::fabs(w[1]) + std::fabs(w[2]))))
        << w[0] << " " << w[1] << " " << w[2];
    d = mathext_expcone_projectdual(e.sys, w, p, q);
    ASSERT_TRUE(std::isfinite(d));
  }
  const double withinf[3] = {inf, 1, 1}, withnan[3] = {1, NAN, 1};
  double p[3], q[3];
  // An infinite entry must give an infinite distance and a NaN entry a NaN distance, so the caller
  // can recognise bad input from the return value.
  EXPECT_EQ(mathext_expcone_project(e.sys, withinf, p, q), inf);
  EXPECT_TRUE(std::isnan(mathext_expcone_project(e.sys, withnan, p, q)));
  EXPECT_TRUE(std::isnan(mathext_expcone_projectdual(e.sys, withnan, p, q)));
}

// Power cone membership with weights alpha on the m leading members.
bool inpow(const std::vector<double> &p, int m, const std::vector<double> &al, double tol) {
  double lg = 0, t = 0;
  for (int i = 0; i < m; i++) {
    if (p[i] < -tol) return false;
    // A member within the slack below zero counts as zero: its logarithm is minus infinity, and
    // exp turns the sum back into a product of 0.
    lg += al[i] * std::log(std::max(p[i], 0.0));
  }
  for (size_t i = m; i < p.size(); i++) t += p[i] * p[i];
  return std::exp(lg) >= std::sqrt(t) - tol;
}
bool inpowpolar(const std::vector<double> &q, int m, const std::vector<double> &al, double tol) {
  double lg = 0, t = 0;
  for (int i = 0; i < m; i++) {
    if (q[i] > tol) return false;
    // Polar membership divides each leading member by its weight. With weights 0.5 and 0.5, q =
    // (-1, -1, t) gives sqrt(2 * 2) = 2, so |t| may be at most 2.
    lg += al[i] * std::log(std::max(-q[i] / al[i], 0.0));
  }
  for (size_t i = m; i < q.size(); i++) t += q[i] * q[i];
  return std::exp(lg) >= std::sqrt(t) - tol;
}

TEST(PowCone, KnownPoints) {
  Env e;
  const double al[2] = {0.5, 0.5};
  double v[3] = {4, 1, 1}, p[3], q[3];
  // sqrt(4 * 1) = 2 exceeds the tail 1, so the point is inside and nothing moves.
  EXPECT_EQ(mathext_projpowcone(e.sys, e.math, 3, 2, al, v, p, q), 0.0);
  for (int i = 0; i < 3; i++) EXPECT_DOUBLE_EQ(p[i], v[i]);
  for (int i = 0; i < 3; i++) EXPECT_EQ(q[i], 0.0);
  double v2[3] = {1, -2, 0};
  // The tail is zero, so clamping -2 to 0 is the whole projection and the distance is 2. This call
  // passes no math environment.
  EXPECT_DOUBLE_EQ(mathext_projpowcone(e.sys, nullptr, 3, 2, al, v2, p, q), 2.0);
  EXPECT_EQ(p[0], 1.0);
  EXPECT_EQ(p[1], 0.0);
  EXPECT_EQ(q[0], 0.0);
  EXPECT_EQ(q[1], -2.0);
}

TEST(PowCone, RandomPointsPrimalAndDual) {
  Env e;
  std::mt19937_64 rng(11);
  std::normal_distribution<double> g(0, 1);
  std::uniform_real_distribution<double> ua(0.05, 0.95);
  std::uniform_int_distribution<int> sc(-2, 2), dim(3, 6), lead(1, 3);
  for (int t = 0; t < 3000; t++) {
    // The cap n - 1 leaves at least one tail member.
    int n = dim(rng), m = std::min(lead(rng), n - 1);
    std::vector<double> al(m);
    if (m == 1) {
      al[0] = 1.0;
    } else {
      double s = 0;
      for (auto &a : al) s += (a = ua(rng));
      // The weights of a power cone must sum to one, so the random draws are divided by their sum.
      for (auto &a : al) a /= s;
    }
    double s = std::pow(10.0, sc(rng));
    std::vector<double> v(n), p(n), q(n);
    for (auto &x : v) x = s * g(rng);
    double tol = 1e-7 * std::max(1.0, norm(v));
    for (int dual = 0; dual < 2; dual++) {
      std::vector<double> v0 = v;
      double d = dual ? mathext_projdualpowcone(e.sys, e.math, n, m, al.data(), v.data(), p.data(), q.data())
                      : mathext_projpowcone(e.sys, e.math, n, m, al.data(), v.data(), p.data(), q.data());
      // The input vector is passed through a non-const pointer here; it must come back unchanged,
      // also because the second round reuses it.
      ASSERT_EQ(v, v0);
      double pq = 0, dd = 0;
      for (int i = 0; i < n; i++) {
        EXPECT_NEAR(p[i] + q[i], v[i], tol);
        pq += p[i] * q[i];
        dd += (v[i] - p[i]) * (v[i] - p[i]);
      }
      EXPECT_NEAR(pq, 0.0, tol * std::max(1.0, norm(v)));
      EXPECT_NEAR(d, std::sqrt(dd), tol);
      std::vector<double> pp = p, qq = q;
      if (dual) {
        // p in -P°, q in -P.
        for (auto &x : pp) x = -x;
        for (auto &x : qq) x = -x;
        EXPECT_TRUE(inpowpolar(pp, m, al, tol));
        EXPECT_TRUE(inpow(qq, m, al, tol));
      } else {
        EXPECT_TRUE(inpow(pp, m, al, tol)) << t;
        EXPECT_TRUE(inpowpolar(qq, m, al, tol)) << t;
      }
    }
  }
}

TEST(PowCone, ExtremePointsEnd) {
  Env e;
  // Weights this lopsided make the cone nearly degenerate in its first member. Only termination
  // with a finite distance is required here.
  const double al[2] = {1e-9, 1 - 1e-9};
  const double pts[][3] = {{1e300, 1e-300, 1e300}, {-1e300, 1e-300, 1e-300}, {1e-300, 1e300, 1e300},
                           {1e-310, -1e-310, 1e200}, {0, 0, 1}, {-1, -1, 1e-300}};
  for (auto &w : pts) {
    double v[3] = {w[0], w[1], w[2]}, p[3], q[3];
    double d = mathext_projpowcone(e.sys, e.math, 3, 2, al, v, p, q);
    EXPECT_TRUE(std::isfinite(d));
    d = mathext_projdualpowcone(e.sys, e.math, 3, 2, al, v, p, q);
    EXPECT_TRUE(std::isfinite(d));
  }
  double v[3] = {NAN, 1, 1}, p[3], q[3];
  EXPECT_TRUE(std::isnan(mathext_projpowcone(e.sys, e.math, 3, 2, al, v, p, q)));
}

}  // namespace

namespace {
// Reports success while producing NaN, so a root finder gets no usable sign from it.
int32_t nanfn(void *, double *v, double *, double) {
  *v = NAN;
  return 0;
}
int32_t linfn(void *, double *v, double *d, double x) {
  *v = x - 0.3;
  // The derivative pointer may be null, for callers that need the value alone.
  if (d) *d = 1.0;
  return 0;
}
}  // namespace

TEST(RootFinders, BisectionEndsOnPointsThatNeverSettle) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  // A NaN start makes every midpoint NaN: the loop must still end.
  double r = mathext_rootbisect(sys, linfn, nullptr, 0.0, 1.0, NAN);
  (void)r;
  // The width of this bracket overflows to infinity if computed as upper minus lower. The result
  // must still be a number, although each function value is NaN.
  r = mathext_rootbisect(sys, nanfn, nullptr, -1.7976931348623157e308, 1.7976931348623157e308, 0.0);
  EXPECT_FALSE(std::isnan(r));
  EXPECT_NEAR(mathext_rootbisect(sys, linfn, nullptr, 0.0, 1.0, 0.5), 0.3, 1e-15);
  sysenv_delete(&sys);
}
