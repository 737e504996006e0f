// Row and cone numerics of the mixed-integer problem model: values and tests
// at a point, the row hash, rational approximation and integral scaling, and
// the redundancy test of a cone.
#include <cmath>
#include <cstdlib>

#include "cmio/buffer.h"
#include "cmio/cone.h"
#include "cmio/lrxicon.h"
#include "cmio/lrxiconnum.h"
#include "cmio/var.h"
#include "math/mathext.h"

// byid is indexed by variable id, so each term goes through prob->vars; lrxicon_activityatpos
// takes an array indexed by position instead.
double lrxicon_activityat(const lrxicon *r, const double *byid) {
  double s = 0;
  for (int32_t e = 0; e < r->len; e++) s += r->val[e] * byid[r->prob->vars[r->var[e]]->id];
  return s;
}

double lrxicon_dotdense(const double *dense, const double *coefs, const int32_t *positions, int32_t n) {
  double s = 0;
  for (int32_t k = 0; k < n; k++) s += coefs[k] * dense[positions[k]];
  return s;
}

double lrxicon_activityatpos(const lrxicon *r, const double *bypos) {
  return lrxicon_dotdense(bypos, r->val, r->var, r->len);
}

int32_t lrxicon_isfeasibleactivity(const lrxicon *r, double s, double tol, double *value) {
  // Written as a negation so that a NaN activity is rejected. Both comparisons are strict, so a
  // violation of exactly tol already fails.
  if (!(s - r->ub < tol)) {
    if (value) *value = s;
    return 0;
  }
  if (value) *value = s - r->lb;
  return s - r->lb > -tol;
}

int32_t lrxicon_isfeasibleat(const lrxicon *r, const double *byid, double tol, double *value) {
  return lrxicon_isfeasibleactivity(r, lrxicon_activityat(r, byid), tol, value);
}

double lrxicon_norm(const lrxicon *r, int64_t *work) {
  double s = 0;
  for (int32_t e = 0; e < r->len; e++) s += r->val[e] * r->val[e];
  if (work) *work += r->len;
  return std::sqrt(s);
}

// Resets just the listed positions, so the cost follows n and not the length of the dense array.
void lrxicon_cleardense(const int32_t *positions, int32_t n, double *dense) {
  for (int32_t k = 0; k < n; k++) dense[positions[k]] = 0;
}

double value_intdist(double x) {
  double a = std::fabs(x);
  // For 2.75 the fraction is 0.75 and the result 0.25; taking the absolute value first treats
  // -2.75 alike.
  double f = a - std::floor(a);
  return f < 1 - f ? f : 1 - f;
}

double var_violation(const var *v, double x) {
  double d = v->lb - x;
  if (x - v->ub > d) d = x - v->ub;
  return d > 0 ? d : 0;
}

int32_t var_isfeasibleat(const var *v, const double *byid, double feastol, double inttol) {
  double x = byid[v->id];
  // Variables of type 1 must be near an integer, and their bounds are tested with inttol rather
  // than feastol.
  if (v->type == 1) return value_intdist(x) < inttol && x - v->ub < inttol && x - v->lb > -inttol;
  return x - v->ub < feastol && x - v->lb > -feastol;
}

void lrxicon_hash(lrxicon *r) {
  uint64_t h = 1;
  // The product wraps modulo 2^64 and does not depend on term order. Odd factors keep it from
  // reaching zero. Coefficients are left out, so equal hashes do not prove equal rows; an empty
  // row hashes to 1.
  for (int32_t e = 0; e < r->len; e++) h *= 2ull * (uint64_t)(int64_t)r->prob->vars[r->var[e]]->id + 1779033703ull;
  r->hash = h;
}

int32_t lrxicon_comparehash(lrxicon *const *rows, int32_t i, int32_t j) {
  uint64_t a = rows[i]->hash, b = rows[j]->hash;
  // Compared rather than subtracted, because a 64-bit difference would not fit the result.
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Expands b as a continued fraction, with h/l the current convergent and o/r the one before. For
// 0.75 it passes 0/1 and 1/1 and ends at 3/4. Returns 0, leaving num and den untouched, if nothing
// within maxden meets tol.
int32_t lrxicon_rationalapprox(int64_t *num, int64_t *den, double maxden, double b, double tol) {
  const double eps = tol < 1e-14 ? tol : 1e-14;
  double a = std::floor(b);
  double h = a, l = 1, o = 1, r = 0, m = b;
  double f = 0, g = 0;
  auto errors = [&]() {
    f = b - h / l;
    // Also tries the neighbouring numerator on the side of the error, which may be closer than h.
    g = f < 0 ? b - (h - 1) / l : b - (h + 1) / l;
  };
  errors();
  while (std::fmin(std::fabs(f), std::fabs(g)) > eps) {
    m = 1 / (m - a);
    // The small shift keeps a quotient just below an integer from being cut to the next lower one.
    a = std::floor(m + 0.5 * eps);
    double w = l * a + r;
    // Stops before the update, so h/l is still the last convergent with an allowed denominator.
    if (!(w <= maxden)) break;
    double hn = h * a + o;
    o = h;
    r = l;
    h = hn;
    l = w;
    errors();
  }
  if (std::fmin(std::fabs(f), std::fabs(g)) > tol) return 0;
  double p = std::fabs(g) > std::fabs(f) ? h : (f < 0 ? h - 1 : h + 1);
  const double lim = 9223372036854775808.0;
  // A double outside this range must not be cast to a 64-bit integer.
  if (!(p >= -lim && p < lim && l >= -lim && l < lim)) return 0;
  *num = (int64_t)std::floor(p + 0.5);
  *den = (int64_t)std::floor(l + 0.5);
  return 1;
}

static int64_t gcd64(int64_t a, int64_t b) {
  // Signs are dropped, and gcd of 0 and b gives the size of b.
  a = a < 0 ? -a : a;
  b = b < 0 ? -b : b;
  while (b) {
    int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// The scale is the common multiple of the denominators over the common divisor of the numerators.
// Values 1.5 and 3 are 3/2 and 3/1, so it is 2/3 and they become 1 and 2. Values within zerotol
// are skipped; if none remain, the scale is 1.
int32_t lrxicon_integralscale(const double *values, int32_t n, double *scale, double maxden, double zerotol) {
  int64_t G = 0, L = 0;
  int32_t first = 1;
  for (int32_t k = 0; k < n; k++) {
    double v = std::fabs(values[k]);
    if (v <= zerotol) continue;
    int64_t p = 0, q = 0;
    if (!lrxicon_rationalapprox(&p, &q, maxden, v, zerotol)) return 0;
    if (first) {
      G = p;
      L = q;
      first = 0;
      continue;
    }
    G = gcd64(G, p);
    int64_t d = gcd64(L, q);
    // The common denominator L·q/d; one that does not fit 64 bits gives no scale.
    int64_t lcm = 0;
    // Dividing before multiplying keeps the intermediate value small.
    if (__builtin_mul_overflow(L / (d ? d : 1), q, &lcm)) return 0;
    L = std::llabs(lcm);
    if ((double)G > maxden) return 0;
  }
  if (first) {
    *scale = 1;
    return 1;
  }
  *scale = (double)L / (double)G;
  return 1;
}

int32_t cone_isredundant(const cone *c) {
  int32_t n = cone_nummembers(c);
  auto mem = [&](int32_t i) { return static_cast<const var *>(c->members->entries[i]); };
  // The largest square over an interval lies at one of its ends: bounds -3 and 2 give 9.
  auto sqmax = [](const var *v) { return std::fmax(v->lb * v->lb, v->ub * v->ub); };
  if (c->type == CONE_TYPE_QUAD && n >= 1) {
    double s = 0;
    for (int32_t i = 1; i < n; i++) s += sqmax(mem(i));
    // The cone is redundant if the smallest first member still covers the largest norm the others
    // can reach within their bounds.
    return mem(0)->lb >= std::sqrt(s);
  }
  if (c->type == CONE_TYPE_RQUAD && n >= 2) {
    // Negative lower bounds give no guarantee: two of them multiply to a
    // positive bound on 2 x1 x2 that the cone does not have.
    double s = 0;
    for (int32_t i = 2; i < n; i++) s += sqmax(mem(i));
    return 2 * std::fmax(mem(0)->lb, 0) * std::fmax(mem(1)->lb, 0) >= s;
  }
  return 0;
}

namespace {

// The finite sum and infinite count of a row's extreme activity under given
// bound arrays by id: hi selects the maximum. Zero entries contribute nothing.
void activityfrom(const lrxicon *r, const double *lbs, const double *ubs, double *sum, int32_t *numinf, uint64_t *work,
                  int32_t hi, double neginf, double posinf) {
  *sum = 0;
  *numinf = 0;
  for (int32_t e = 0; e < r->len; e++) {
    const double a = r->val[e];
    if (a == 0) continue;
    const int32_t id = r->prob->vars[r->var[e]]->id;
    // A maximum takes the upper bound for a positive coefficient and the lower one for a negative:
    // a = -2 with lower bound 3 adds -6. The minimum swaps the two.
    const int32_t useub = (a > 0) == (hi != 0);
    const double b = useub ? ubs[id] : lbs[id];
    if (useub ? b == posinf : b == neginf)
      (*numinf)++;
    else
      *sum += a * b;
  }
  if (work) *work += 5 * (uint64_t)r->len + 2;
}

}  // namespace

void lrxicon_maxactfrom(const lrxicon *r, const double *lbs, const double *ubs, double *sum, int32_t *numinf,
                        uint64_t *work) {
  const double inf = prob_getinfinity(r->prob);
  activityfrom(r, lbs, ubs, sum, numinf, work, 1, -inf, inf);
}

void lrxicon_minactfrom(const lrxicon *r, const double *lbs, const double *ubs, double *sum, int32_t *numinf,
                        uint64_t *work) {
  activityfrom(r, lbs, ubs, sum, numinf, work, 0, -1e30, 1e30);
}

int32_t cone_projrquad(const mathenv *math, mem *m, const double *point, double *proj, double *polar, int32_t n,
                       double *dist) {
  double *y = nullptr;
  // Keeps the request above zero bytes when n is not positive.
  const uint64_t cnt = n > 0 ? (uint64_t)n : 1;
  if (BUFFER_GET(m->scratch, y, sizeof(double) * cnt, 0)) return 1;
  const double s2 = 1.4142135623730951;
  // The rotation ((x1 + x2)/sqrt 2, (x1 - x2)/sqrt 2) maps the rotated cone
  // onto the quadratic one and is its own inverse.
  auto rotate = [s2](double *v) {
    const double a = v[0], b = v[1];
    v[0] = (a + b) / s2;
    v[1] = (a - b) / s2;
  };
  for (int32_t k = 0; k < n; k++) y[k] = point[k];
  // Works on the copy, so point stays unchanged. The rotation preserves lengths, so the distance
  // needs no conversion back, while proj and polar do; either may be null.
  if (n >= 2) rotate(y);
  *dist = mathext_projquadcone(m->sys, math, n, y, proj, polar, 1.0);
  if (n >= 2) {
    if (proj) rotate(proj);
    if (polar) rotate(polar);
  }
  BUFFER_RELEASE(m->scratch, y, 0);
  return 0;
}
