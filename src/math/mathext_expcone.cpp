// Projection onto the exponential cone and its dual.
//
// The projection is found from the root rho of a scalar function h; the
// interval in which the root lies is derived from the heuristic projections.
// Bounds that come out non-finite (extreme points, such as entries of very
// different magnitude) do not stop the process: the bracket is then searched
// for by expansion and the projection finished the same way.
#include "math/mathext_expcone.h"

#include <cmath>
#include <limits>

#include "math/mathext.h"

namespace {

constexpr double kMaxDouble = 1.7976931348623157e308;

double maxreal(double a, double b) { return a > b ? a : b; }
double minreal(double a, double b) { return a < b ? a : b; }

double hval(const double *w, double rho) {
  double h = 0.0;
  mathext_expcone_rootfun(const_cast<double *>(w), &h, nullptr, rho);
  return h;
}

// Interval [L, U] around the root of h; 1 when one was found.
int32_t boundsfromheuristic(const double *w, double dp, double dq, double *Lout, double *Uout) {
  const double x = w[0], y = w[1], z = w[2];
  double a0 = -kMaxDouble, b0 = kMaxDouble, lo = -kMaxDouble, hi = kMaxDouble;
  const double my = minreal(y, 0.0), mz = minreal(z, 0.0);
  const double rp = std::sqrt(maxreal(dp * dp - my * my, 0.0));
  const double rq = std::sqrt(maxreal(dq * dq - mz * mz, 0.0));
  if (x > 0.0 || z > 0.0) {
    double rho0 = (y >= z) ? z / y : (z - y + std::sqrt(z * z + y * y - z * y)) / z;
    double k = (z * (rho0 - 1.0) + y) / ((rho0 - 1.0) * rho0 + 1.0);
    if (x > 0.0) lo = maxreal(a0, std::log(x / k));
    if (z > 0.0) {
      a0 = maxreal(a0, 1.0 - y / z);
      lo = maxreal(lo, a0);
      double t = maxreal(1e-12, minreal(rq, rp + x));
      double rhol = maxreal(lo, std::log(t / k));
      double g = std::exp(rhol) / ((rhol - 1.0) * rhol + 1.0);
      if (rhol < 2.0) g = minreal(g, 2.46301869964355);
      hi = minreal(b0, maxreal(rhol, t / (g * z) + a0));
    }
  }
  if (x < 0.0 || y > 0.0) {
    double rho0 = (z >= y) ? 1.0 - y / z : (z - std::sqrt(z * z + y * y - z * y)) / y;
    double k = (z - y * rho0) / (rho0 * (rho0 - 1.0) + 1.0);
    if (x < 0.0) hi = minreal(hi, std::log(k / (-x)));
    if (y > 0.0) {
      b0 = minreal(b0, z / y);
      hi = minreal(hi, b0);
      double t = maxreal(1e-12, minreal(rp, rq - x));
      double rhou = minreal(hi, std::log(t / k));
      double g = std::exp(-rhou) / ((rhou - 1.0) * rhou + 1.0);
      if (rhou > -1.0) g = minreal(g, 0.9060939428196817);
      lo = maxreal(lo, minreal(rhou, b0 - t / (y * g)));
    }
  }
  double L = minreal(lo, b0), U = maxreal(hi, a0);
  if (!mathext_isfinite(L) || !mathext_isfinite(U)) return 0;
  *Lout = L;
  *Uout = U;
  return 1;
}

// Fallback bracket: h is increasing, so expand [-1, 1] until the signs differ
// or the exponentials overflow (|rho| beyond 745 gives no usable candidate).
void bracketbysearch(const double *w, double *L, double *U) {
  double lo = -1.0, hi = 1.0;
  for (int32_t it = 0; it < 16 && !(hval(w, lo) < 0.0); it++) lo *= 2.0;
  for (int32_t it = 0; it < 16 && !(hval(w, hi) > 0.0); it++) hi *= 2.0;
  *L = lo;
  *U = hi;
}

}  // namespace

int32_t mathext_expcone_rootfun(void *data, double *h, double *dh, double rho) {
  const double *w = static_cast<const double *>(data);
  const double x = w[0], y = w[1], z = w[2];
  const double ep = std::exp(rho), em = std::exp(-rho);
  *h = ((rho - 1.0) * z + y) * ep - (z - rho * y) * em - (rho * (rho - 1.0) + 1.0) * x;
  if (dh) *dh = (rho * z + y) * ep + (z - (rho - 1.0) * y) * em - (2.0 * rho - 1.0) * x;
  return 0;
}

namespace {

// The projection of a finite point; search = 1 finds the bracket of the root
// by expansion instead of from the heuristic bounds.
double projectcore(sysenv *sys, const double *w, double *p, double *q, int32_t search) {
  const double x = w[0], y = w[1], z = w[2];

  // Primal heuristic.
  p[0] = maxreal(x, 0.0);
  p[1] = 0.0;
  p[2] = minreal(z, 0.0);
  double dp = mathext_distance(3, w, p, 1);
  if (y > 0.0) {
    double r = maxreal(x, y * std::exp(z / y));
    if (dp > r - x) {
      p[0] = r;
      p[1] = y;
      p[2] = z;
      dp = r - x;
    }
  }
  // Polar heuristic.
  q[0] = minreal(x, 0.0);
  q[1] = minreal(y, 0.0);
  q[2] = 0.0;
  double dq = mathext_distance(3, w, q, 1);
  if (z > 0.0) {
    double r = minreal(x, -z * std::exp(y / z - 1.0));
    if (dq > x - r) {
      q[0] = r;
      q[1] = y;
      q[2] = z;
      dq = x - r;
    }
  }

  if ((y <= 0.0 && z <= 0.0) || dp <= 1e-12 || dq <= 1e-12) return dp;
  {
    double err = 0.0, pq = 0.0;
    for (int32_t i = 0; i < 3; i++) {
      err = maxreal(err, std::fabs(p[i] + q[i] - w[i]));
      pq += p[i] * q[i];
    }
    err = maxreal(err, std::fabs(pq));
    double nw = std::sqrt(x * x + y * y + z * z);
    if (err <= 1e-12 * maxreal(1.0, nw)) return dp;
  }

  double L = 0.0, U = 0.0;
  if (search || !boundsfromheuristic(w, dp, dq, &L, &U)) bracketbysearch(w, &L, &U);

  double hL = hval(w, L), hU = hval(w, U);
  double lower, upper;
  if (hL * hU > 0.0) {
    lower = upper = (hU > -hL) ? L : U;
  } else {
    lower = minreal(L, U);
    upper = maxreal(L, U);
  }
  double rho = mathext_rootnewton(sys, mathext_expcone_rootfun, const_cast<double *>(w), lower, upper,
                                  0.5 * (lower + upper));

  // Primal candidate.
  double a = z * (rho - 1.0) + y;
  double er = std::exp(rho);
  if (a > 0.0 && mathext_isfinite(er)) {
    double k = a / (rho * (rho - 1.0) + 1.0);
    double c[3] = {er * k, k, rho * k};
    double dc = mathext_distance(3, w, c, 1);
    if (dp >= dc) {
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      dp = dc;
    }
  }
  // Polar candidate.
  double b = z - y * rho;
  double emr = std::exp(-rho);
  if (b > 0.0 && mathext_isfinite(emr)) {
    double k = b / (rho * (rho - 1.0) + 1.0);
    double c[3] = {-emr * k, -(rho - 1.0) * k, k};
    if (dq >= mathext_distance(3, w, c, 1)) {
      q[0] = c[0];
      q[1] = c[1];
      q[2] = c[2];
    }
  }
  return dp;
}

// Largest violation of the decomposition w = p + q, p orthogonal to q.
double decomperror(const double *w, const double *p, const double *q) {
  double err = 0.0, pq = 0.0;
  for (int32_t i = 0; i < 3; i++) {
    err = maxreal(err, std::fabs(p[i] + q[i] - w[i]));
    pq += p[i] * q[i];
  }
  return maxreal(err, std::fabs(pq));
}

}  // namespace

double mathext_expcone_project(sysenv *sys, const double *w, double *p, double *q) {
  const double x = w[0], y = w[1], z = w[2];
  if (!mathext_isfinite(x) || !mathext_isfinite(y) || !mathext_isfinite(z)) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int32_t i = 0; i < 3; i++) p[i] = q[i] = nan;
    if (mathext_isnan(x) || mathext_isnan(y) || mathext_isnan(z)) return nan;
    return std::numeric_limits<double>::infinity();
  }
  // Squares of entries beyond about 1e154 overflow, and of entries below
  // about 1e-154 vanish; such points are projected at unit scale (the cone is
  // invariant under positive scaling) and the results scaled back.
  const double amax = maxreal(std::fabs(x), maxreal(std::fabs(y), std::fabs(z)));
  if (amax > 1e100 || (amax > 0.0 && amax < 1e-100)) {
    const double u[3] = {x / amax, y / amax, z / amax};
    double du = mathext_expcone_project(sys, u, p, q);
    for (int32_t i = 0; i < 3; i++) {
      p[i] *= amax;
      q[i] *= amax;
    }
    return du * amax;
  }
  double dp = projectcore(sys, w, p, q, 0);
  // Points of extreme magnitude can defeat the bounds of the root; the cone is
  // invariant under positive scaling, so such a point is projected once more
  // at unit norm with a searched bracket, and the better projection is kept.
  const double nw = std::sqrt(x * x + y * y + z * z);
  if (nw > 0.0 && mathext_isfinite(nw) && decomperror(w, p, q) > 1e-9 * maxreal(1.0, nw)) {
    const double u[3] = {x / nw, y / nw, z / nw};
    double p2[3], q2[3];
    (void)projectcore(sys, u, p2, q2, 1);
    for (int32_t i = 0; i < 3; i++) {
      p2[i] *= nw;
      q2[i] *= nw;
    }
    const double d2 = mathext_distance(3, w, p2, 1);
    if (mathext_isfinite(d2) && d2 <= dp) {
      for (int32_t i = 0; i < 3; i++) {
        p[i] = p2[i];
        q[i] = q2[i];
      }
      dp = d2;
    }
  }
  return dp;
}

double mathext_expcone_projectdual(sysenv *sys, const double *w, double *p, double *q) {
  double mw[3] = {-w[0], -w[1], -w[2]};
  double d = mathext_expcone_project(sys, mw, q, p);
  for (int32_t i = 0; i < 3; i++) {
    p[i] = -p[i];
    q[i] = -q[i];
  }
  if (mathext_isnan(d) || !mathext_isfinite(d)) return d;
  const double amax = maxreal(std::fabs(w[0]), maxreal(std::fabs(w[1]), std::fabs(w[2])));
  if (amax > 1e100 || (amax > 0.0 && amax < 1e-100)) {
    const double u[3] = {w[0] / amax, w[1] / amax, w[2] / amax}, pu[3] = {p[0] / amax, p[1] / amax, p[2] / amax};
    return amax * mathext_distance(3, u, pu, 1);
  }
  return mathext_distance(3, w, p, 1);
}
