// Scalar helpers, the one-dimensional root finders, Lambert W and the SSE
// control register.
#include "math/mathext.h"

#include <sched.h>
#include <xmmintrin.h>

#include <cmath>

#include "cpub/sysenv.h"
#include "math/mathenv.h"

namespace {
constexpr double kMaxDouble = 1.7976931348623157e308;
constexpr double kEps = 2.220446049250313e-16;
}  // namespace

int32_t mathext_isnan(double x) { return x != x ? 1 : 0; }

// A NaN fails both comparisons and an infinity lies outside the range, so both return 0.
int32_t mathext_isfinite(double x) { return (x >= -kMaxDouble && x <= kMaxDouble) ? 1 : 0; }

// Squares x while the exponent b can still double without passing m, then makes up the remainder
// by plain doublings. For n = 10, b runs 1, 2, 4, 8 with x = 256, and two doublings give 1024. A
// negative n takes the reciprocal at the end.
double mathext_pow2i(int32_t n) {
  // Widened before the negation, because the magnitude of the smallest int32_t does not fit in 32
  // bits.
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

// Above 1 the result is the first count whose power of two strictly exceeds x, so 5 gives 3 and 8
// gives 4. Below 1 it is the logarithm rounded up: 0.3 gives -1 and 0.25 gives -2.
int32_t mathext_log2i(sysenv *sys, double x) {
  SYSENV_ASSERT(sys, !mathext_isnan(x));
  if (x <= 0.0) sysenv_fatalerror(sys, __FILE__, __LINE__, "Error. Taking log 2 of: %e\n", x);
  if (x == 1.0) return 0;
  if (x > 1.0) {
    double a = 1.0;
    int32_t count = 0;
    do {
      a += a;
      // The cap ends the loop for an infinite x, which stays >= a even once a has overflowed.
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

// Same counting as mathext_log2i with powers of ten: 1000 gives 4 and 0.05 gives -1.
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

// The rotation satisfies c*a - s*b = r and s*a + c*b = 0; a = 3, b = 4 gives r = 5, c = 0.6, s =
// -0.8. Since t is a divisor, a and b must not both be zero.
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

// q is the norm of the tail, so it must be nonnegative. Inside the cone the distance is 0; when r
// < -q the nearest point is the origin; otherwise it lies on the boundary, e.g. r = 1, q = 3 gives
// 2/sqrt(2).
double mathext_quadconedist(double r, double q) {
  if (r >= q) return 0.0;
  if (r >= -q) return (q - r) / 1.4142135623730951;
  return std::hypot(r, q);
}

double mathext_rquadconedist(double x1, double x2, double q) {
  // This change of variables is orthogonal, so it keeps distances while turning 2*x1*x2 >= q^2
  // into the ordinary quadratic cone.
  return mathext_quadconedist((x1 + x2) / 1.4142135623730951, std::hypot((x1 - x2) / 1.4142135623730951, q));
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
  // Here |t| < nu, so nu is positive and the divisions are defined. With f = 1 and x = (1, 3, 4),
  // nu is 5, proj becomes (3, 1.8, 2.4) and polar (-2, 1.2, 1.6), which add up to x. The tail of x
  // is read again for polar after proj is written, so proj must not overlap x.
  if (proj) {
    proj[0] = 0.5 * (t + nu);
    math->dscalcopy(n - 1, x + 1, 1, proj + 1, 1, proj[0] / nu);
    polar[0] = 0.5 * (t - nu);
    math->dscalcopy(n - 1, x + 1, 1, polar + 1, 1, (nu - t) / (2.0 * nu));
  }
  return (nu - t) / 1.4142135623730951;
}

// Expects fn to be negative left of the root and nonnegative right of it. The start point is
// evaluated first, then midpoints; fn must accept a null derivative pointer, and its status is
// ignored.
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
    // A midpoint equal to an end means that no double is left between the two ends.
    if (std::fabs(m - x) <= kEps * scale || m == lower || m == upper) return m;
    x = m;
  }
  return x;
}

// Newton steps kept inside a bracket that shrinks with the sign of each value. After 20 steps, or
// when a step cannot be trusted, bisection finishes from the narrowed bracket.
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
    // A failed evaluation or a slope that is flat or negative gives no usable Newton step.
    if (!mathext_isfinite(v) || st != 0 || d < 1e-14) break;
    double xn = x - v / d;
    double scale = std::fabs(xn) > 1.0 ? std::fabs(xn) : 1.0;
    if (std::fabs(xn - x) <= kEps * scale) {
      if (xn < lower) return lower;
      if (xn > upper) return upper;
      return xn;
    }
    // A step that leaves the bracket goes 95% of the way to that end instead: x = 1 with upper = 3
    // moves to 2.9.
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

// ---------------------------------------------------------------------------
// Lambert W.

namespace {

constexpr double kE = 2.718281828459045;
constexpr double kInvE = 0.36787944117144233;

// Start of both branches near the branch point: the cubic in p = +-sqrt(2 (e z + 1)).
double branchstart(double p) { return ((0.1527777777777778 * p - 0.3333333333333333) * p + 1) * p - 1; }

// At most 10 Halley steps from w. Close to the branch point the steps stall
// above the stopping test because w e^w is flat there, while the iterate
// already solves the equation to working precision: the last iterate is
// returned then; NaN only when the iteration left the numbers.
double halley(double z, double w) {
  for (int k = 0; k < 10; k++) {
    double ew = std::exp(w);
    double f = w * ew - z, w1 = w + 1;
    double step = f / (ew * w1 - (w1 + 1) * f / (2 * w1));
    w -= step;
    if ((std::fabs(w) + 1) * 4e-16 > std::fabs(step)) return w;
  }
  return std::isfinite(w) ? w : NAN;
}

}  // namespace

double LambertW(sysenv *, double z) {
  if (!(z >= -kInvE)) return NAN;  // NaN included
  if (z == 0.0) return 0.0;
  // The logarithmic start below would compute infinity minus infinity.
  if (std::isinf(z)) return z;
  if (z < -0.36777944117144235) {
    // Within 1e-4 of the branch point the series is exact to working precision.
    double q = z + kInvE, p = std::sqrt(q);
    return 2.331643981597124 * p - 1 - 1.8121878856393634 * q + 1.9366311144923598 * p * q -
           2.3535512018816145 * q * q + 3.0668589010506317 * p * q * q - 4.175335600258177 * q * q * q +
           5.858023729874774 * p * q * q * q - 8.401032217523978 * q * q * q * q;
  }
  double w;
  if (z < 1) {
    w = branchstart(std::sqrt(2 * (kE * z + 1)));
  } else {
    w = std::log(z);
    // The correction waits until z > 3, where log(z) exceeds 1; at z = 1 it would take the
    // logarithm of zero.
    if (z > 3) w -= std::log(w);
  }
  return halley(z, w);
}

double LambertW1(sysenv *, double z) {
  if (!(z >= -kInvE && z < 0)) return NAN;
  if (z < -1e-6) {
    // The negative root selects the lower branch, w <= -1; LambertW passes the positive one.
    double p = -std::sqrt(2 * (kE * z + 1));
    double w = branchstart(p);
    // The terms the cubic drops are of order p^4, about 1e-16 here, while Halley steps would
    // stall.
    if (std::fabs(p) < 1e-4) return w;
    return halley(z, w);
  }
  // Near zero from below, w tends to minus infinity, so the start comes from its logarithmic
  // expansion.
  double l1 = std::log(-z), l2 = std::log(-l1);
  return halley(z, l2 / l1 + (l1 - l2));
}

// Solves t * exp(b / t) = a for t > 0 by substituting w = -b / t, which gives w * exp(w) = -b / a.
// The larger or only root goes to t1 and the smaller to t2, which otherwise holds c. The return
// value is 1 when a root exists; flag2 is written only when both branches are used.
int32_t mathext_lambertsolve(sysenv *sys, void *, int32_t *flag2, double *t2, int32_t *flag1, double *t1, double a,
                             double b, double c) {
  if (std::isnan(a) || std::isnan(b) || std::isnan(c) || a <= 0) return 0;
  *t2 = c;
  if (b == 0) {
    *flag1 = 1;
    *t1 = a;
    return 1;
  }
  if (b < 0) {
    *flag1 = 1;
    *t1 = -b / LambertW(sys, -b / a);
    return 1;
  }
  // For b > 0 the left side is smallest at t = b, with value e * b, so no root exists once b
  // exceeds a / e. Up to that limit the roots satisfy t2 <= b <= t1.
  if (b > kInvE * a) {
    *flag1 = 0;
    return 0;
  }
  *flag2 = 1;
  *flag1 = 1;
  *t2 = -b / LambertW1(sys, -b / a);
  *t1 = -b / LambertW(sys, -b / a);
  return 1;
}

// ---------------------------------------------------------------------------
// Floating-point mode and yielding.

void mathext_getfpmode(int32_t *flushzero, int32_t *masks) {
  // The bits are returned in their register positions, so mathext_setfpmode can OR them back
  // unshifted.
  uint32_t csr = _mm_getcsr();
  if (flushzero) *flushzero = (int32_t)(csr & 0x8000u);
  if (masks) *masks = (int32_t)(csr & 0x1F80u);
}

void mathext_setfpmode(const int32_t *flushzero, const int32_t *masks) {
  // Clears just the one field before merging; the value must carry no other bits, or they would
  // enter the register too.
  if (flushzero) _mm_setcsr((_mm_getcsr() & ~0x8000u) | (uint32_t)*flushzero);
  if (masks) _mm_setcsr((_mm_getcsr() & ~0x1F80u) | (uint32_t)*masks);
}

// Affects the calling thread only; save the mode with mathext_getfpmode first if it has to be
// restored.
void mathext_setflushzero() { _mm_setcsr(_mm_getcsr() | 0x8000u); }

void mathext_yield() { sched_yield(); }
