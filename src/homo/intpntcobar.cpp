// Primal-dual 3 x 3 scalings of exponential and power cones, and the gradient
// of the power cone's conjugate barrier. Stateless closed-form arithmetic on
// the caller's arrays.
#include <cmath>

#include "cpub/util.h"
#include "homo/intpntco.h"

namespace {

// Builds, for a primal-dual pair x, s in one three-dimensional cone, a matrix W and its inverse
// that take x and s to a common point. Each scaling routine forms c = x's and mu = c/3, fills the
// caller's record with both shadow points and a Hessian factor, then derives the deltas from them.
// The size of rho, the product of the deltas, decides between the Hessian factor alone and the
// rank-three formula. The scalings return 0 on success and 12 on failure, whereas the power
// conjugate gradient returns 1 when its search settles and 0 when it does not.
inline double dot3(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// W = L and W^-1 = L^-1 (column storage) from the row-stored lower L.
void lowerscaling(const double *L, double *W, double *Winv) {
  const double L00 = L[0], L10 = L[3], L11 = L[4], L20 = L[6], L21 = L[7], L22 = L[8];
  // The factor comes in by rows and W goes out by columns, so L[3], the entry in row 1 and column
  // 0, lands in W[1].
  W[0] = L00;
  W[1] = L10;
  W[2] = L20;
  W[3] = 0.0;
  W[4] = L11;
  W[5] = L21;
  W[6] = 0.0;
  W[7] = 0.0;
  W[8] = L22;
  const double i00 = 1.0 / L00;
  const double i10 = -(L10 / L00) / L11;
  // Row 2 of L times column 0 of the inverse must be zero, which gives i20 from i00 and i10; i10
  // therefore has to be computed first.
  const double i20 = -((1.0 / L00) * L20 + i10 * L21) / L22;
  const double i11 = 1.0 / L11;
  const double i21 = -(L21 / L11) / L22;
  const double i22 = 1.0 / L22;
  Winv[0] = i00;
  Winv[1] = i10;
  Winv[2] = i20;
  Winv[3] = 0.0;
  Winv[4] = i11;
  Winv[5] = i21;
  Winv[6] = 0.0;
  Winv[7] = 0.0;
  Winv[8] = i22;
}

// Steps 8 to 11 of both scalings: the general rank-three scaling. p is the
// test vector of the third direction.
int32_t generalscaling(const double *x, const double *s, double c, double rho, double sigma, const double *p,
                       double *W, double *Winv, nsscaling *rec) {
  const double *L = rec->hfac;
  const double L00 = L[0], L10 = L[3], L11 = L[4], L20 = L[6], L21 = L[7], L22 = L[8];
  const double *xs = rec->xshadow;
  const double a[3] = {L00 * x[0], L10 * x[0] + L11 * x[1], L20 * x[0] + L21 * x[1] + L22 * x[2]};
  const double b[3] = {L00 * xs[0], L10 * xs[0] + L11 * xs[1], L20 * xs[0] + L21 * xs[1] + L22 * xs[2]};
  const double w = dot3(a, a), k = dot3(a, b);
  // Removing from b its part along a makes y orthogonal to a, so the two projections of p below
  // can be subtracted independently.
  const double y[3] = {b[0] - (k / w) * a[0], b[1] - (k / w) * a[1], b[2] - (k / w) * a[2]};
  const double n = dot3(y, y);
  // Written as a negated conjunction so that a NaN in w, k or n also fails. W and Winv are still
  // untouched at every return of 12.
  if (!(w > 0.0 && k > 0.0 && n > 0.0)) return 12;
  const double ap = dot3(a, p) / w, yp = dot3(y, p) / n;
  // What is left of p is orthogonal to both L x and L xshadow. If p lies in their span nothing
  // remains, and the next test rejects it.
  double z[3] = {p[0] - a[0] * ap - y[0] * yp, p[1] - a[1] * ap - y[1] * yp, p[2] - a[2] * ap - y[2] * yp};
  const double zz = dot3(z, z);
  if (zz == 0.0 || !(std::sqrt(zz) > 0.0)) return 12;
  if (rho < 0.0 || std::sqrt(rho) == 0.0) return 12;
  const double zn = std::sqrt(zz);
  for (double &v : z) v /= zn;
  double yq[3];
  // Forward substitution solves L yq = z, so row2, which is L'z, has product z'z = 1 with yq.
  yq[0] = z[0] / L00;
  yq[1] = (z[1] - L10 * yq[0]) / L11;
  yq[2] = (z[2] - L20 * yq[0] - L21 * yq[1]) / L22;
  const double k1 = dot3(s, yq) / c, k2 = dot3(rec->sdelta, yq) / rho;
  const double sr = std::sqrt(rho);
  const double row2[3] = {L00 * z[0] + L10 * z[1] + L20 * z[2], L11 * z[1] + L21 * z[2], L22 * z[2]};
  // W gets its rows and Winv its columns. Since s'x = c = sigma^2, W x is (sigma, 0, 0), and so is
  // the transposed inverse applied to s, because exact shadows make s'xdelta and x'sdelta zero.
  for (int32_t j = 0; j < 3; j++) {
    W[3 * j + 0] = s[j] / sigma;
    W[3 * j + 1] = rec->sdelta[j] / sr;
    W[3 * j + 2] = row2[j];
    Winv[0 + j] = x[j] / sigma;
    Winv[3 + j] = rec->xdelta[j] / sr;
    // The k1 and k2 terms make this column orthogonal to s and sdelta; without them Winv would not
    // invert the first two rows of W.
    Winv[6 + j] = yq[j] - k1 * x[j] - k2 * rec->xdelta[j];
  }
  return 0;
}

// Both shadows must already be in the record.
void deltas(const double *x, const double *s, nsscaling *rec) {
  for (int32_t j = 0; j < 3; j++) {
    rec->xdelta[j] = x[j] - rec->xshadow[j];
    rec->sdelta[j] = s[j] - rec->sshadow[j];
  }
}

// -F*'(s) of the power cone, s already scaled.
int32_t powconj(const double *s, double *out, double alpha) {
  // The general path ends by dividing by s[2], so zero needs its own closed form. The products
  // s[j] * out[j] here are 1 + alpha, 2 - alpha and 0, which sum to 3.
  if (s[2] == 0.0) {
    out[0] = (1.0 + alpha) / s[0];
    out[1] = (2.0 - alpha) / s[1];
    out[2] = 0.0;
    return 1;
  }
  const double am = 1.0 - alpha;
  // Strictly inside the dual cone g is below 1, which keeps the search bound below finite and
  // negative.
  const double g = std::fabs(s[2]) * std::pow(alpha / s[0], alpha) * std::pow(am / s[1], am);
  const double g2 = g * g;
  const double c1 = 1.0 / alpha + 1.0, c2 = alpha / am + 2.0;
  auto E = [&](double m) { return std::pow(c1 - m, 2.0 * alpha) * g2 * std::pow(c2 - m, 2.0 * am); };
  // With m = s[2] * out[2], this is the derivative of the barrier along points whose product with
  // s is 3. Its root is the minimiser, that is, the conjugate gradient.
  auto phiat = [&](double m, double e, double *Nout, double *Dout) {
    const double N = (-2.0 * alpha / (c1 - m)) * e - (2.0 * am / (c2 - m)) * e - 2.0 * m;
    const double D = e - m * m;
    *Nout = N;
    *Dout = D;
    return -N / D + am / (c1 - m) + alpha / (c2 - m);
  };
  // The root is not positive, so lo is the upper end and hi the more negative one. For g = 0.5 the
  // interval is 0 to -3, and five halvings leave a width of 3/32 as the start for Newton.
  double lo = 0.0, hi = -3.0 * g / (1.0 - g), m = 0.0;
  for (int32_t t = 0; t < 5; t++) {
    m = 0.5 * (lo + hi);
    double N, D;
    if (phiat(m, E(m), &N, &D) > 0.0)
      lo = m;
    else
      hi = m;
  }
  m = 0.5 * (lo + hi);
  auto write = [&](double mm) {
    // The three products with s add up to 3 for whatever mm is passed, so even an unsettled result
    // keeps that identity.
    out[0] = (1.0 + alpha - alpha * mm) / s[0];
    out[1] = (2.0 - alpha - am * mm) / s[1];
    out[2] = mm / s[2];
  };
  // The starting guess first, so that the output is defined even when the
  // search does not settle.
  write(m);
  double dprev = 1.0;
  for (int32_t it = 0; it < 10; it++) {
    const double e = E(m);
    double N, D;
    const double phi = phiat(m, e, &N, &D);
    const double u1 = c1 - m, u2 = c2 - m;
    const double Np = 2.0 * alpha * (2.0 * alpha - 1.0) / (u1 * u1) * e + 8.0 * alpha * am / (u1 * u2) * e -
                      2.0 * am * (2.0 * alpha - 1.0) / (u2 * u2) * e - 2.0;
    const double dphi = -(Np * D - N * N) / (D * D) + am / (u1 * u1) + alpha / (u2 * u2);
    const double step = -phi / dphi;
    // This is phi squared over its slope, the squared Newton decrement. The loop stops once it
    // grows or drops below 1e-16, and the step just taken is kept.
    const double delta = util_maxreal(0.0, -step * phi);
    m = m + step;
    if (dprev < delta || delta < 1e-16) {
      write(m);
      return 1;
    }
    dprev = delta;
  }
  // After ten steps without settling, out still holds the bisection point, not the last Newton
  // iterate.
  return 0;
}

}  // namespace

// Needs s[0] > 0 and s[2] < 0 for the logarithm. The result is the negated gradient, with s'g = 3.
void intpntco_expconjgrad(const double *s, double *g) {
  const double a = s[0], b = s[2];
  const double beta = s[1] / b;
  const double z = std::log(-a / b) + (2.0 - beta);
  const double om = intpntco_wrightomega(z);
  g[0] = -om / (a * (1.0 - om));
  g[1] = 1.0 / ((1.0 - om) * b);
  g[2] = ((3.0 - beta) - 2.0 * om) / ((1.0 - om) * b);
}

// Returns the negated barrier gradient; x[0], x[1] and m must be positive, which holds in the
// cone's interior.
void intpntco_expgrad(const double *x, double *g) {
  const double p = x[0], q = x[1];
  const double u = std::log(p / q), m = u - x[2] / q;
  g[0] = (1.0 + m) / (p * m);
  g[1] = -((1.0 - 2.0 * u) + x[2] / q) / (m * q);
  g[2] = -1.0 / (m * q);
}

// Also negated. It needs h > 0; with x[2] = 0 it reduces to (1 + alpha)/x[0], (2 - alpha)/x[1] and
// 0.
void intpntco_powgrad(const double *x, double alpha, double *g) {
  const double am = 1.0 - alpha;
  const double gb = std::pow(x[0], alpha) * std::pow(x[1], am);
  const double p2 = gb * gb, h = p2 - x[2] * x[2];
  g[0] = 2.0 * alpha * p2 / (x[0] * h) + am / x[0];
  g[1] = 2.0 * am * p2 / (x[1] * h) + alpha / x[1];
  g[2] = -2.0 * x[2] / h;
}

// The row-stored lower L satisfies L'L = Hessian, not LL', which is why callers use L x to measure
// lengths.
void intpntco_exphessfactor(const double *x, double *L) {
  const double r = x[0], t = x[1];
  const double u = std::log(r / t), m = u - x[2] / t;
  L[0] = std::sqrt((2.0 + m) / (1.0 + m)) / r;
  L[1] = L[2] = L[5] = 0.0;
  L[3] = -(1.0 / std::sqrt(m * (1.0 + m))) / r;
  L[4] = std::sqrt((1.0 + m) / m) / t;
  L[6] = (-1.0 / m) / r;
  L[7] = ((1.0 - u) / m) / t;
  L[8] = (1.0 / m) / t;
}

// Same L'L convention, valid for t > 0. With x[2] = 0 the off-diagonal entries vanish and the
// diagonal is sqrt(1 + alpha)/x[0], sqrt(2 - alpha)/x[1] and sqrt(2/o).
void intpntco_powhessfactor(const double *x, double alpha, double *L) {
  const double am = 1.0 - alpha;
  const double x0 = x[0], x1 = x[1], x2 = x[2];
  const double r = x2 * x2;
  const double ob = std::pow(x0, alpha) * std::pow(x1, am);
  const double o = ob * ob, t = o - r;
  const double P = 4.0 * o / (t * t), Q = 4.0 * o * r / (r + o);
  const double lam = std::sqrt((2.0 - alpha) * o - alpha * r - (alpha - 1.0) * (alpha - 1.0) * Q);
  const double kap = -4.0 * o * r / (r + o) * alpha * am / lam;
  L[1] = L[2] = L[5] = 0.0;
  L[8] = std::sqrt(2.0 / t + 4.0 * r / (t * t));
  L[7] = ((alpha - 1.0) * P * x2 / x1) / L[8];
  L[6] = (-(P * alpha) * x2 / x0) / L[8];
  L[3] = (kap / std::sqrt(t)) / x0;
  L[4] = (lam / std::sqrt(t)) / x1;
  L[0] = (std::sqrt((1.0 + alpha) * o + r * (alpha - 1.0) - Q * alpha * alpha - kap * kap) / std::sqrt(t)) / x0;
}

// Solves w + log(w) = z, from a series around z = 1 or an asymptotic expansion in log(z), followed
// by two correction steps.
double intpntco_wrightomega(double z) {
  double w0;
  if (z >= 1.0 && z <= 4.141592653589793) {
    const double g = z - 1.0;
    w0 = 1.0 + g / 2.0 + g * g / 16.0 - g * g * g / 192.0 - g * g * g * g / 3072.0 + 13.0 * g * g * g * g * g / 61440.0;
  } else {
    const double L = std::log(z);
    w0 = z - L + L / z + (L / (z * z)) * (L / 2.0 - 1.0) + (L / (z * z * z)) * (L * L / 3.0 - 3.0 * L / 2.0 + 1.0);
  }
  const double r = z - w0 - std::log(w0);
  const double q = (0.6666666666666666 * r + (1.0 + w0)) * (1.0 + w0);
  const double w1 = w0 * (1.0 + (r / (1.0 + w0)) * (q - r / 2.0) / (q - r));
  // The second residual is estimated from the first one's fourth power, which saves another
  // logarithm.
  const double r2 = (2.0 * w1 * w1 - 8.0 * w1 - 1.0) / (72.0 * std::pow(1.0 + w1, 6.0)) * (r * r * r * r);
  const double q2 = (0.6666666666666666 * r2 + (1.0 + w1)) * (1.0 + w1);
  double w = w1 * (1.0 + (r2 / (1.0 + w1)) * (q2 - r2 / 2.0) / (q2 - r2));
  // At z = 1 both residuals are 0 and w is exactly 1, which would make the divisor 1 - om in the
  // exponential conjugate gradient zero.
  if (w == 1.0) w = 0.999999999999999;
  return w;
}

int32_t intpntco_expscaling(const double *x, const double *s, double *W, double *Winv, nsscaling *rec) {
  const double c = dot3(x, s);
  const double mu = c / 3.0, d = 1.0 / mu;
  {
    // Gradients are homogeneous of degree -1, so evaluating at a point divided by mu yields mu
    // times the gradient at the point itself.
    const double sd[3] = {s[0] * d, s[1] * d, s[2] * d}, xd[3] = {x[0] * d, x[1] * d, d * x[2]};
    intpntco_expconjgrad(sd, rec->xshadow);
    intpntco_expgrad(xd, rec->sshadow);
  }
  {
    // The Hessian has degree -2, so dividing x by sqrt(mu) gives a factor of mu times the Hessian
    // at x.
    const double e = 1.0 / std::sqrt(mu);
    const double xe[3] = {x[0] * e, x[1] * e, e * x[2]};
    intpntco_exphessfactor(xe, rec->hfac);
  }
  if (!(c > 0.0)) return 12;
  deltas(x, s, rec);
  const double rho = dot3(rec->xdelta, rec->sdelta), sigma = std::sqrt(c);
  if (sigma == 0.0) return 12;
  // Near the central path the deltas vanish and dividing by sqrt(rho) would break down. There s is
  // close to mu times the negated gradient, and the Hessian factor alone nearly maps x and s
  // together.
  if (rho / mu < 1e-10) {
    lowerscaling(rec->hfac, W, Winv);
    return 0;
  }
  static const double p[3] = {1.0, 0.0, 0.0};
  return generalscaling(x, s, c, rho, sigma, p, W, Winv, rec);
}

int32_t intpntco_powscaling(const double *x, const double *s, double *W, double *Winv, nsscaling *rec,
                            double alpha) {
  const double c = dot3(x, s);
  const double mu = c / 3.0, d = 1.0 / mu;
  intpntco_powconjgradscaled(s, rec->xshadow, alpha, d);
  {
    const double xd[3] = {d * x[0], d * x[1], d * x[2]};
    intpntco_powgrad(xd, alpha, rec->sshadow);
  }
  {
    const double e = 1.0 / std::sqrt(mu);
    const double xe[3] = {x[0] * e, x[1] * e, x[2] * e};
    intpntco_powhessfactor(xe, alpha, rec->hfac);
  }
  if (!(c > 0.0)) return 12;
  deltas(x, s, rec);
  const double rho = dot3(rec->xdelta, rec->sdelta);
  // Tiny negative rho is accepted as rounding and goes to the Hessian branch below through the
  // absolute value; anything lower fails.
  if (rho < -1e-16) return 12;
  const double sigma = std::sqrt(c);
  if (sigma == 0.0) return 12;
  if (std::fabs(rho) / mu < 1e-10) {
    lowerscaling(rec->hfac, W, Winv);
    return 0;
  }
  static const double p[3] = {1.0, 1.0, 1.0};
  return generalscaling(x, s, c, rho, sigma, p, W, Winv, rec);
}

int32_t intpntco_powconjgrad(const double *s, double *out, double alpha) { return powconj(s, out, alpha); }

// Scales a local copy, leaving the caller's s unchanged; the scaling above passes 1/mu as factor.
int32_t intpntco_powconjgradscaled(const double *s, double *out, double alpha, double factor) {
  const double fs[3] = {factor * s[0], factor * s[1], factor * s[2]};
  return powconj(fs, out, alpha);
}
