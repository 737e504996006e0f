// Special functions and root finders against known values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "cpub/sysenv.h"
#include "math/mathext.h"

namespace {

// Calls each numerical routine on inputs whose answer is known in closed form, or puts the result
// back into the equation it must satisfy. Tests that need an environment hold a Sys, which creates
// one and deletes it when the test's scope ends; the classification, rotation, distance and
// floating-point mode functions are called without one. The root finders are driven by small
// callbacks that write the value through v, write the derivative through d when it is not null,
// and return nonzero when they have no derivative to give.
struct Sys {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  ~Sys() { sysenv_delete(&sys); }
};

TEST(Mathext, NanAndFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(mathext_isnan(nan), 1);
  EXPECT_EQ(mathext_isnan(inf), 0);
  EXPECT_EQ(mathext_isnan(0.0), 0);
  // The largest finite doubles sit right below infinity, so a check that scaled or squared its
  // argument would overflow and misjudge them.
  EXPECT_EQ(mathext_isfinite(1.7976931348623157e308), 1);
  EXPECT_EQ(mathext_isfinite(-1.7976931348623157e308), 1);
  EXPECT_EQ(mathext_isfinite(inf), 0);
  EXPECT_EQ(mathext_isfinite(-inf), 0);
  EXPECT_EQ(mathext_isfinite(nan), 0);
}

TEST(Mathext, PowersAndExponents) {
  Sys s;
  // Powers of two in this range are exact doubles, so equality is required rather than closeness.
  for (int n = -40; n <= 40; n++) EXPECT_EQ(mathext_pow2i(n), std::ldexp(1.0, n)) << n;
  // Above 1 the expected value is the floor of the logarithm plus one: 2 gives 2, and 9.9 (log2
  // about 3.31) gives 4. At 1 and below it is the logarithm truncated toward zero: 0.1 (log2 about
  // -3.32) gives -3.
  const struct {
    double x;
    int l2, l10;
  } cases[] = {{1, 0, 0}, {2, 2, 1}, {1.5, 1, 1}, {0.5, -1, 0}, {0.75, 0, 0}, {10, 4, 2}, {9.9, 4, 1},
               {0.1, -3, -1}, {0.05, -4, -1}};
  for (auto &c : cases) {
    EXPECT_EQ(mathext_log2i(s.sys, c.x), c.l2) << c.x;
    EXPECT_EQ(mathext_log10i(s.sys, c.x), c.l10) << c.x;
  }
  // Zero and negative arguments end the process instead of returning a value; the death test runs
  // them in a child process.
  EXPECT_DEATH(mathext_log2i(s.sys, 0.0), "");
  EXPECT_DEATH(mathext_log10i(s.sys, -1.0), "");
}

TEST(Mathext, GivensAndDistance) {
  double c, s, r;
  mathext_givens(&c, &s, &r, 3.0, 4.0);
  EXPECT_DOUBLE_EQ(r, 5.0);
  EXPECT_DOUBLE_EQ(c * 3.0 - s * 4.0, 5.0);  // the rotation maps (a, b) to (r, 0)
  EXPECT_NEAR(s * 3.0 + c * 4.0, 0.0, 1e-15);
  // With stride 2 the 9s and 0s are skipped: the points are (1, 2) and (4, 6), the differences -3
  // and -4, the distance 5. A zero count or a zero stride gives 0.
  double x[] = {1, 9, 2, 9}, y[] = {4, 0, 6, 0};
  EXPECT_DOUBLE_EQ(mathext_distance(2, x, y, 2), 5.0);
  EXPECT_EQ(mathext_distance(0, x, y, 1), 0.0);
  EXPECT_EQ(mathext_distance(2, x, y, 0), 0.0);
}

int32_t cubic(void *data, double *v, double *d, double x) {
  double a = *static_cast<double *>(data);
  *v = x * x * x - a;
  if (d) *d = 3 * x * x;
  return 0;
}
int32_t positive(void *, double *v, double *d, double x) {
  *v = 1.0 + x * x;
  if (d) *d = 2 * x;
  return 0;
}
int32_t negative(void *, double *v, double *d, double x) {
  *v = -1.0 - std::exp(x);
  if (d) *d = std::exp(x);
  return 0;
}
// Leaves d unwritten and returns 1, so the root finder has to reach 0.3 from function values
// alone.
int32_t novalueder(void *data, double *v, double *d, double x) {
  *v = x - 0.3;
  return 1;  // derivative never available
}

TEST(Mathext, RootFinders) {
  Sys s;
  double a = 2.0;
  EXPECT_NEAR(mathext_rootnewton(s.sys, cubic, &a, 0.0, 10.0, 9.0), std::cbrt(2.0), 1e-14);
  EXPECT_NEAR(mathext_rootbisect(s.sys, cubic, &a, 0.0, 10.0, 5.0), std::cbrt(2.0), 1e-14);
  // With no root in the interval the result is one of its ends, as for an increasing function: the
  // lower end when the values stay positive, the upper end when they stay negative.
  EXPECT_NEAR(mathext_rootnewton(s.sys, positive, nullptr, -1.0, 3.0, 1.0), -1.0, 1e-14);
  EXPECT_NEAR(mathext_rootnewton(s.sys, negative, nullptr, -1.0, 3.0, 1.0), 3.0, 1e-14);
  EXPECT_NEAR(mathext_rootnewton(s.sys, novalueder, nullptr, 0.0, 1.0, 0.9), 0.3, 1e-14);
  // Bounds in reverse order, here 2 above 1, end the process.
  EXPECT_DEATH(mathext_rootbisect(s.sys, cubic, &a, 2.0, 1.0, 1.5), "");
}

}  // namespace

#include "math/mathenv.h"

namespace {

TEST(Mathext, QuadConeProjection) {
  Sys s;
  mathenv *m = mathenv_create(s.sys, nullptr);
  ASSERT_NE(m, nullptr);
  double p[3], q[3];
  // The cone is p[0] >= norm of the rest. The point (1, 0) lies inside and is its own projection;
  // (-1, 0) lies in the polar cone, so its projection is zero and all of it goes to q.
  double a[] = {1, 0};
  EXPECT_EQ(mathext_projquadcone(s.sys, m, 2, a, p, q, 1.0), 0.0);
  EXPECT_EQ(p[0], 1.0);
  EXPECT_EQ(p[1], 0.0);
  EXPECT_EQ(q[0], 0.0);
  double b[] = {-1, 0};
  EXPECT_DOUBLE_EQ(mathext_projquadcone(s.sys, m, 2, b, p, q, 1.0), 1.0);
  EXPECT_EQ(q[0], -1.0);
  EXPECT_EQ(p[0], 0.0);
  double c[] = {0, 1};
  EXPECT_DOUBLE_EQ(mathext_projquadcone(s.sys, m, 2, c, p, q, 1.0), 1.0 / std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(p[0], 0.5);
  EXPECT_DOUBLE_EQ(p[1], 0.5);
  EXPECT_DOUBLE_EQ(q[0], -0.5);
  EXPECT_DOUBLE_EQ(q[1], 0.5);
  // A general point: projection in the cone's boundary, polar part in the polar cone,
  // orthogonal, adding up to the point, and the distance equal to the polar part's norm.
  double x[] = {0.3, -2.0, 1.5};
  // The tail (-2, 1.5) has norm 2.5, so p[0] = (0.3 + 2.5) / 2 = 1.4, q[0] = 0.3 - 1.4 = -1.1, and
  // the distance is 1.1 times the square root of 2.
  double d = mathext_projquadcone(s.sys, m, 3, x, p, q, 1.0);
  EXPECT_NEAR(p[0], std::hypot(p[1], p[2]), 1e-14);
  EXPECT_NEAR(-q[0], std::hypot(q[1], q[2]), 1e-14);
  EXPECT_NEAR(p[0] * q[0] + p[1] * q[1] + p[2] * q[2], 0.0, 1e-14);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(p[k] + q[k], x[k], 1e-14);
  EXPECT_NEAR(d, std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]), 1e-14);
  // Leaving out both outputs still gives the distance; leaving out just one ends the process.
  EXPECT_DOUBLE_EQ(mathext_projquadcone(s.sys, m, 3, x, nullptr, nullptr, 1.0), d);
  EXPECT_DEATH(mathext_projquadcone(s.sys, m, 3, x, p, nullptr, 1.0), "");
  mathenv_free(&m);
}


// w e^w = z on both branches, relative to |z|, over a spread of arguments
// including the neighbourhood of the branch point. The residual is evaluated
// in extended precision and a correctly rounded w already moves w e^w by
// |1 + w| units of its last place, so that factor is allowed.
double residual(double w, double z) {
  long double r = (long double)w * expl((long double)w) - (long double)z;
  // Dividing by |z| rules out z = 0, which is therefore tested on its own by equality.
  return (double)fabsl(r) / (std::fabs(z) * std::max(1.0, std::fabs(1.0 + w)));
}

TEST(Mathext, LambertBranchesSolveTheirEquation) {
  Sys s;
  const double invE = 0.36787944117144233;
  std::vector<double> zs;
  // Doubles near 0.37 are about 5.6e-17 apart, so adding 1e-18 changes nothing and the first
  // argument is the rounded branch point itself.
  for (double d : {1e-18, 1e-12, 1e-8, 5e-5, 1e-4, 2e-4, 1e-3, 0.01, 0.1, 0.2, 0.3})
    zs.push_back(-invE + d);
  for (double z = -0.3; z < 0; z += 0.0173) zs.push_back(z);
  for (double z : {-1e-3, -1e-6, -2e-6, -1e-7, -1e-12, -1e-100}) zs.push_back(z);
  for (double z : {1e-300, 1e-10, 0.5, 1.0, 2.9, 3.1, 10.0, 1e3, 1e10, 1e100, 1e300}) zs.push_back(z);
  for (double z : zs) {
    double w0 = LambertW(s.sys, z);
    ASSERT_TRUE(std::isfinite(w0)) << z;
    // Both branches solve the same equation, so a small residual cannot tell them apart; the side
    // of -1 on which w lies does.
    EXPECT_GE(w0, -1.0) << z;
    EXPECT_LE(residual(w0, z), 1e-15) << z;
    if (z < 0) {
      double w1 = LambertW1(s.sys, z);
      ASSERT_TRUE(std::isfinite(w1)) << z;
      EXPECT_LE(w1, -1.0) << z;
      EXPECT_LE(residual(w1, z), 1e-15) << z;
    }
  }
  EXPECT_EQ(LambertW(s.sys, 0.0), 0.0);
  EXPECT_NEAR(LambertW(s.sys, 2.718281828459045), 1.0, 1e-15);
  // Near the branch point w is about -1 - sqrt(2 e d); for d = 1e-12 that is 2.3e-6 below -1,
  // hence the wide tolerance.
  EXPECT_NEAR(LambertW1(s.sys, -invE + 1e-12), -1.0, 1e-5);
}

// Arguments outside a branch's domain give NaN instead of stopping the process.
TEST(Mathext, LambertOutsideTheDomainIsNan) {
  Sys s;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double z : {nan, -0.3679, -1.0, -inf}) EXPECT_TRUE(std::isnan(LambertW(s.sys, z))) << z;
  // The lower branch falls to minus infinity as z rises to 0, so zero and positive arguments are
  // outside its domain too.
  for (double z : {nan, -0.3679, 0.0, 1.0, inf, -inf}) EXPECT_TRUE(std::isnan(LambertW1(s.sys, z))) << z;
  EXPECT_EQ(LambertW(s.sys, inf), inf);
}

TEST(Mathext, LambertSolve) {
  Sys s;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Solves t e^(b/t) = a. The outputs are preset to -1 and -7 to reveal what was written, and the
  // library takes the second solution's pair before the first's. With a single solution at b = 0,
  // t2 receives the fallback 42.
  auto solve = [&](double a, double b, int32_t *f1, double *t1, int32_t *f2, double *t2) {
    *f1 = *f2 = -1;
    *t1 = *t2 = -7;
    return mathext_lambertsolve(s.sys, nullptr, f2, t2, f1, t1, a, b, 42.0);
  };
  int32_t f1, f2;
  double t1, t2;
  EXPECT_EQ(solve(1.0, 0.0, &f1, &t1, &f2, &t2), 1);
  EXPECT_EQ(t1, 1.0);
  EXPECT_EQ(t2, 42.0);
  for (double b : {-3.0, -0.5}) {
    EXPECT_EQ(solve(2.0, b, &f1, &t1, &f2, &t2), 1);
    EXPECT_EQ(f1, 1);
    EXPECT_NEAR(t1 * std::exp(b / t1), 2.0, 1e-14);
  }
  // For positive b the left side is smallest at t = b, with value b e. At b = 0.5 that is 1.36,
  // below 2, so one solution lies on each side; at b = 1 it is 2.72, above 2, and there is none.
  EXPECT_EQ(solve(2.0, 0.5, &f1, &t1, &f2, &t2), 1);  // two solutions below a / e
  EXPECT_EQ(f2, 1);
  EXPECT_NEAR(t1 * std::exp(0.5 / t1), 2.0, 1e-14);
  EXPECT_NEAR(t2 * std::exp(0.5 / t2), 2.0, 1e-14);
  EXPECT_NE(t1, t2);
  EXPECT_EQ(solve(2.0, 1.0, &f1, &t1, &f2, &t2), 0);  // b > a / e
  EXPECT_EQ(f1, 0);
  for (auto [a, b] : std::vector<std::pair<double, double>>{{0.0, 1.0}, {-1.0, 1.0}, {nan, 1.0}, {1.0, nan}}) {
    EXPECT_EQ(solve(a, b, &f1, &t1, &f2, &t2), 0);
    EXPECT_EQ(t1, -7.0);  // nothing written
    EXPECT_EQ(t2, -7.0);
  }
}

TEST(Mathext, FloatingPointModeRoundTrip) {
  int32_t ftz0, masks0;
  // The mode outlasts the test, so it is saved here and put back at the end. The checks between
  // are EXPECTs, which let a failing run still reach the restore.
  mathext_getfpmode(&ftz0, &masks0);
  for (int32_t ftz : {0, 0x8000})
    for (int32_t masks : {0x1F80, 0x1F00, 0x0080}) {
      mathext_setfpmode(&ftz, &masks);
      int32_t f, m;
      mathext_getfpmode(&f, &m);
      EXPECT_EQ(f, ftz);
      EXPECT_EQ(m, masks);
      mathext_setfpmode(nullptr, &masks0);  // one part alone leaves the other
      mathext_getfpmode(&f, nullptr);
      EXPECT_EQ(f, ftz);
    }
  // The loop ends with flushing on, so it is cleared first; otherwise the check after
  // mathext_setflushzero would pass without it.
  int32_t off = 0;
  mathext_setfpmode(&off, &masks0);
  mathext_setflushzero();
  int32_t f;
  mathext_getfpmode(&f, nullptr);
  EXPECT_EQ(f, 0x8000);
  mathext_setfpmode(&ftz0, &masks0);
  mathext_yield();
}

}  // namespace
