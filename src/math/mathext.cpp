// Scalar helpers and the one-dimensional root finders.
#include "math/mathext.h"

#include <cmath>

#include "cpub/sysenv.h"
#include "math/mathenv.h"

namespace {
constexpr double kMaxDouble = 1.7976931348623157e308;
constexpr double kEps = 2.220446049250313e-16;
}  // namespace

int32_t mathext_isnan(double x) { return x != x ? 1 : 0; }

int32_t mathext_isfinite(double x) { return (x >= -kMaxDouble && x <= kMaxDouble) ? 1 : 0; }

double mathext_pow2i(int32_t n) {
  int64_t m = n < 0 ? -(int64_t)n : (int64_t)n;
  if (m == 0) return 1.0;
  double x = 2.0;
  int64_t b = 1;
  while (b <= m / 2) {
    b += b;
    x *= x;
  }
  while (b < m) {
    b += 1;
    x += x;
  }
  return n < 0 ? 1.0 / x : x;
}

int32_t mathext_log2i(sysenv *sys, double x) {
  SYSENV_ASSERT(sys, !mathext_isnan(x));
  if (x <= 0.0) sysenv_fatalerror(sys, __FILE__, __LINE__, "Error. Taking log 2 of: %e\n", x);
  if (x == 1.0) return 0;
  if (x > 1.0) {
    double a = 1.0;
    int32_t count = 0;
    do {
      a += a;
      count += 1;
    } while (x >= a && count < 2000);
    return count;
  }
  double b = 1.0;
  int32_t c = 0;
  while (x <= b && c > -2000) {
    c -= 1;
    b *= 0.5;
  }
  return c + 1;
}

int32_t mathext_log10i(sysenv *sys, double x) {
  if (x <= 0.0) sysenv_fatalerror(sys, __FILE__, __LINE__, "Error. Taking log 10 of: %e\n", x);
  if (x == 1.0) return 0;
  int32_t count = 0;
  if (x > 1.0) {
    double c = 1.0;
    do {
      c *= 10.0;
      count += 1;
    } while (x >= c && count < 400);
    return count;
  }
  double d = 1.0;
  while (d >= x && count > -400) {
    count -= 1;
    d /= 10.0;
  }
  return count + 1;
}

void mathext_givens(double *c, double *s, double *r, double a, double b) {
  double t = std::sqrt(a * a + b * b);
  *r = t;
  *c = a / t;
  *s = -b / t;
}

double mathext_distance(int32_t n, const double *x, const double *y, int32_t stride) {
  if (n < 1 || stride < 1) return 0.0;
  double s = 0.0;
  for (int64_t i = 0; i < n; i++) {
    double d = x[i * stride] - y[i * stride];
    s += d * d;
  }
  return std::sqrt(s);
}

double mathext_projquadcone(sysenv *sys, const mathenv *math, int32_t n, const double *x, double *proj,
                            double *polar, double f) {
  SYSENV_ASSERT(sys, (proj == nullptr) == (polar == nullptr));
  double t = f * x[0];
  double nu = n > 1 ? math->dnrm2(n - 1, x + 1, 1) : 0.0;
  if (t >= nu) {
    if (proj) {
      math->dcopy(n, x, 1, proj, 1);
      math->dzero(n, polar, 1);
    }
    return 0.0;
  }
  if (-t >= nu) {
    if (proj) {
      math->dcopy(n, x, 1, polar, 1);
      math->dzero(n, proj, 1);
    }
    return std::hypot(t, nu);
  }
  if (proj) {
    proj[0] = 0.5 * (t + nu);
    math->dscalcopy(n - 1, x + 1, 1, proj + 1, 1, proj[0] / nu);
    polar[0] = 0.5 * (t - nu);
    math->dscalcopy(n - 1, x + 1, 1, polar + 1, 1, (nu - t) / (2.0 * nu));
  }
  return (nu - t) / 1.4142135623730951;
}

double mathext_rootbisect(sysenv *sys, mathext_rootfn fn, void *data, double lower, double upper, double start) {
  SYSENV_ASSERT(sys, lower <= upper);
  double x = start;
  // Halving from the widest double interval reaches the stopping test within
  // about 2100 steps; the limit only guards against points that never settle
  // (a NaN start or end).
  for (int32_t it = 0; it < 4200; it++) {
    double v = 0.0;
    (void)fn(data, &v, nullptr, x);
    if (v < 0.0)
      lower = x;
    else
      upper = x;
    double m = 0.5 * (lower + upper);
    double scale = std::fabs(m) > 1.0 ? std::fabs(m) : 1.0;
    if (std::fabs(m - x) <= kEps * scale || m == lower || m == upper) return m;
    x = m;
  }
  return x;
}

double mathext_rootnewton(sysenv *sys, mathext_rootfn fn, void *data, double lower, double upper, double start) {
  SYSENV_ASSERT(sys, lower <= upper);
  double x = start;
  for (int32_t it = 0; it < 20; it++) {
    double v = 0.0, d = 0.0;
    int32_t st = fn(data, &v, &d, x);
    if (v < 0.0)
      lower = x;
    else
      upper = x;
    if (lower >= upper) return lower;
    if (!mathext_isfinite(v) || st != 0 || d < 1e-14) break;
    double xn = x - v / d;
    double scale = std::fabs(xn) > 1.0 ? std::fabs(xn) : 1.0;
    if (std::fabs(xn - x) <= kEps * scale) {
      if (xn < lower) return lower;
      if (xn > upper) return upper;
      return xn;
    }
    if (xn >= upper) {
      x = 0.05 * x + 0.95 * upper;
      if (x > upper) x = upper;
    } else if (xn <= lower) {
      x = 0.05 * x + 0.95 * lower;
      if (x < lower) x = lower;
    } else {
      x = xn;
    }
  }
  return mathext_rootbisect(sys, fn, data, lower, upper, x);
}
