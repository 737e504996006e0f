// Projection onto the power cone and its dual.
//
// Heuristic projections onto the cone and onto its polar are found first by a
// scaling loop; when neither is exact, the projection follows from the root
// of a scalar function on [0, ||t||]. The trailing parts of both results are
// multiples of t.
#include "math/mathext_powcone.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "math/mathext.h"

namespace {

double maxreal(double a, double b) { return a > b ? a : b; }
double minreal(double a, double b) { return a < b ? a : b; }

// The scaling loops shrink the step until it reaches the ratio; each pass
// multiplies s by g <= 1. Points of extreme dynamic range could make them
// creep, so they stop after this many passes with what they have.
constexpr int32_t kMaxScalingPasses = 1000;

}  // namespace

int32_t mathext_powcone_rootfun(void *data, double *value, double *derivative, double rho) {
  const mathext_powconedata *d = static_cast<const mathext_powconedata *>(data);
  const double Q = (d->nu - rho) * rho;
  double logprod = 0.0, sum = 0.0;
  for (int32_t i = 0; i < d->m; i++) {
    double ri = d->r[i];
    double di = std::sqrt(4.0 * d->alpha[i] * Q + ri * ri);
    double bi = 0.5 * (ri + di);
    if (!(bi > 0.0) || !(di * bi > 0.0)) {
      *value = rho;
      return 1;
    }
    logprod += d->alpha[i] * std::log(bi);
    sum += d->alpha[i] * d->alpha[i] / (di * bi);
  }
  double prod = std::exp(logprod);
  *value = rho - prod;
  if (derivative) *derivative = 1.0 - prod * (d->nu - 2.0 * rho) * sum;
  return 0;
}

namespace {

// The scaling heuristic of one side: the cone itself (sign 1: the point p and
// its factor beta) or its polar (sign -1: q and gamma). On the polar side an
// entry r is compared as -r/alpha and a point w there stands for -alpha*w,
// so both sides run one loop. Returns the distance of r to the point found.
double heuristic(int32_t m, const double *alpha, const double *r, double nu, double sign, double *x,
                 double *factor) {
  auto mag = [&](int32_t i) { return sign > 0 ? 1.0 : alpha[i]; };
  auto side = [&](int32_t i) { return sign * r[i] / mag(i); };
  double s = 1.0, ratio = 0.0, g = 1.0;
  for (int32_t pass = 0; pass < kMaxScalingPasses; pass++) {
    double prod = 1.0, S = 0.0;
    for (int32_t i = 0; i < m; i++) {
      const double kappa = std::pow(alpha[i], 1.0 / (2.0 - alpha[i]));
      const double u = kappa * s, ri = side(i);
      prod *= std::pow(maxreal(ri, u), alpha[i]);
      if (u > ri) {
        S += alpha[i];
        ratio = maxreal(ratio, ri / u);
      }
    }
    if (S == 0.0) {
      // Inside: the leading part is r itself.
      for (int32_t i = 0; i < m; i++) x[i] = r[i];
      *factor = minreal(1.0, prod / nu);
      return (1.0 - *factor) * nu;
    }
    g = minreal(1.0, std::pow(nu / prod, 1.0 / S));
    s *= g;
    if (!(g < ratio)) break;
  }
  double logprod = 0.0, s2 = 0.0, corner = 0.0;
  for (int32_t i = 0; i < m; i++) {
    const double kappa = std::pow(alpha[i], 1.0 / (2.0 - alpha[i]));
    x[i] = sign * maxreal(DBL_MIN, mag(i) * maxreal(side(i), kappa * s));
    logprod += alpha[i] * std::log(std::fabs(x[i]) / mag(i));
    s2 += (x[i] - r[i]) * (x[i] - r[i]);
    const double away = maxreal(0.0, -sign * r[i]);
    corner += away * away;
  }
  *factor = minreal(1.0, std::exp(logprod) / nu);
  const double d = std::sqrt(s2 + ((1.0 - *factor) * nu) * ((1.0 - *factor) * nu));
  const double dcorner = std::sqrt(corner + nu * nu);
  if (d <= dcorner) return d;
  // The corner (the leading part clipped to the side, no trailing part) is nearer.
  for (int32_t i = 0; i < m; i++) x[i] = sign > 0 ? maxreal(r[i], 0.0) : minreal(r[i], 0.0);
  *factor = 0.0;
  return dcorner;
}

double powcore(sysenv *sys, const mathenv *math, int32_t n, int32_t m, const double *alpha, const double *v,
               double *p, double *q) {
  const double *r = v;
  const int32_t nt = n - m;
  double nu;
  if (math) {
    nu = nt > 0 ? math->dnrm2(nt, v + m, 1) : 0.0;
  } else {
    double s = 0.0;
    for (int32_t i = m; i < n; i++) s += v[i] * v[i];
    nu = std::sqrt(s);
  }

  double beta = 1.0, gamma = 1.0, dp = 0.0, dq = 0.0;
  if (nu == 0.0) {
    double s = 0.0;
    for (int32_t i = 0; i < m; i++) {
      p[i] = maxreal(r[i], 0.0);
      q[i] = minreal(r[i], 0.0);
      s += (p[i] - r[i]) * (p[i] - r[i]);
    }
    dp = std::sqrt(s);
  } else {
    dp = heuristic(m, alpha, r, nu, 1.0, p, &beta);
    dq = heuristic(m, alpha, r, nu, -1.0, q, &gamma);
    // Root finding when neither heuristic is exact.
    if (dp > 1e-12 && dq > 1e-12) {
      mathext_powconedata data = {m, alpha, r, nu};
      double rho = mathext_rootnewton(sys, mathext_powcone_rootfun, &data, 0.0, nu, 0.5 * nu);
      double Q = (nu - rho) * rho;
      // Both candidates are measured first and stored only when they improve.
      double lp = 0.0, sp = 0.0, lq = 0.0, sq = 0.0;
      for (int32_t i = 0; i < m; i++) {
        double root = std::sqrt(r[i] * r[i] + 4.0 * alpha[i] * Q);
        double pi = maxreal(DBL_MIN, 0.5 * (r[i] + root));
        double qi = minreal(-DBL_MIN, 0.5 * (r[i] - root));
        lp += alpha[i] * std::log(pi);
        sp += (pi - r[i]) * (pi - r[i]);
        lq += alpha[i] * std::log(-qi / alpha[i]);
        sq += (qi - r[i]) * (qi - r[i]);
      }
      double bp = minreal(1.0, std::exp(lp) / nu);
      double dpc = std::sqrt(sp + ((1.0 - bp) * nu) * ((1.0 - bp) * nu));
      if (dp >= dpc) {
        for (int32_t i = 0; i < m; i++) p[i] = maxreal(DBL_MIN, 0.5 * (r[i] + std::sqrt(r[i] * r[i] + 4.0 * alpha[i] * Q)));
        beta = bp;
        dp = dpc;
      }
      double gq = minreal(1.0, std::exp(lq) / nu);
      double dqc = std::sqrt(sq + ((1.0 - gq) * nu) * ((1.0 - gq) * nu));
      if (dq >= dqc) {
        for (int32_t i = 0; i < m; i++) q[i] = minreal(-DBL_MIN, 0.5 * (r[i] - std::sqrt(r[i] * r[i] + 4.0 * alpha[i] * Q)));
        gamma = gq;
      }
    }
  }
  for (int32_t i = m; i < n; i++) {
    p[i] = beta * v[i];
    q[i] = gamma * v[i];
  }
  return dp;
}

}  // namespace

double mathext_projpowcone(sysenv *sys, const mathenv *math, int32_t n, int32_t m, const double *alpha,
                           const double *v, double *p, double *q) {
  const double qnan = std::numeric_limits<double>::quiet_NaN();
  int32_t bad = 0, nan = 0;
  double amax = 0.0;
  for (int32_t i = 0; i < n; i++) {
    if (!mathext_isfinite(v[i])) bad = 1;
    if (mathext_isnan(v[i])) nan = 1;
    amax = maxreal(amax, std::fabs(v[i]));
  }
  if (bad) {
    for (int32_t i = 0; i < n; i++) p[i] = q[i] = qnan;
    return nan ? qnan : std::numeric_limits<double>::infinity();
  }
  if (!(amax > 1e100 || (amax > 0.0 && amax < 1e-100))) return powcore(sys, math, n, m, alpha, v, p, q);
  // Squares of entries beyond about 1e154 overflow and below about 1e-154
  // vanish: such a point is projected at unit scale and the results scaled
  // back (the cone is invariant under positive scaling).
  double *u = SYSENV_ALLOC(sys, double, n);
  if (!u) {
    for (int32_t i = 0; i < n; i++) p[i] = q[i] = qnan;
    return qnan;
  }
  for (int32_t i = 0; i < n; i++) u[i] = v[i] / amax;
  double d = powcore(sys, math, n, m, alpha, u, p, q);
  for (int32_t i = 0; i < n; i++) {
    p[i] *= amax;
    q[i] *= amax;
  }
  SYSENV_FREE(sys, u);
  return d * amax;
}

double mathext_projdualpowcone(sysenv *sys, const mathenv *math, int32_t n, int32_t m, const double *alpha,
                               double *v, double *p, double *q) {
  for (int32_t i = 0; i < m; i++) v[i] = -v[i];
  double d = mathext_projpowcone(sys, math, n, m, alpha, v, q, p);
  for (int32_t i = 0; i < m; i++) {
    v[i] = -v[i];
    p[i] = -p[i];
    q[i] = -q[i];
  }
  if (mathext_isnan(d) || !mathext_isfinite(d)) return d;
  double amax = 0.0, s = 0.0;
  for (int32_t i = 0; i < n; i++) amax = maxreal(amax, std::fabs(v[i]));
  if (!(amax > 1e100 || (amax > 0.0 && amax < 1e-100))) return mathext_distance(n, v, p, 1);
  for (int32_t i = 0; i < n; i++) {
    const double t = (v[i] - p[i]) / amax;
    s += t * t;
  }
  return amax * std::sqrt(s);
}
