// Search directions measured against the scaled iterate: the largest primal
// and dual steps inside every cone, and the inner products of a direction with
// itself and with the scaled point.
#include <cmath>

#include "cpub/parallel.h"
#include "homo/intpntco.h"

namespace {

// Exact step to the boundary of a quadratic cone from lambda along d, or the
// current step when the full-step point stays inside.
double quadstep(int32_t n, const double *lam, const double *d, double det, double jd, double detd, double step) {
  // With det = lam'J lam, jd = 2 lam'J d and detd = d'J d for J = diag(1, -1, ..., -1), the
  // quadratic is the determinant of lam + step d. The head test is needed too, since a point in
  // the opposite cone also has a nonnegative determinant.
  if (!(lam[0] + step * d[0] < 0.0 || (detd * step + jd) * step + det < 0.0)) return step;
  const double r = std::sqrt(det);
  double t = 0.0;
  for (int32_t i = 1; i < n; i++) t += lam[i] * d[i];
  // kap and the loop below map lam to a multiple of the cone's axis, where the tail of the mapped
  // direction has norm sqrt(q)/det.
  const double kap = d[0] - t / (lam[0] + r);
  double q = 0.0;
  for (int32_t i = 1; i < n; i++) {
    const double e = d[i] * r - lam[i] * kap;
    q += e * e;
  }
  // The parenthesis is the smallest eigenvalue of the mapped direction, and the boundary lies at
  // minus its reciprocal. For lam = (2, 0) and d = (-2, 2), det = 4, kap = -2 and q = 16, giving
  // (-4 - 4)/4 = -2 and a = 0.5, where the point (1, 1) is on the boundary.
  const double a = -1.0 / ((d[0] * lam[0] - t - std::sqrt(q)) / det);
  return a > 0.0 ? std::fmin(a, step) : step;
}

// Membership of the exponential cone x0 >= x1 exp(x2 / x1), its dual, and the
// power cone with exponent a and its dual.
bool expinside(const double *x) { return x[1] > 0.0 && x[0] >= x[1] * std::exp(x[2] / x[1]); }
// The exponent equals s1/s2 - 1, so the dual cone's factor 1/e is folded into it. The sign test
// comes first and keeps the division away from s2 = 0.
bool expdualinside(const double *s) { return s[2] < 0.0 && s[0] >= -s[2] * std::exp((s[2] - s[1]) / -s[2]); }
bool powinside(const double *x, double a) {
  // The sign tests keep negative bases out of pow; a NaN member fails the comparisons and counts
  // as outside.
  return x[0] > 0.0 && x[1] > 0.0 && std::pow(x[0], a) * std::pow(x[1], 1.0 - a) >= std::fabs(x[2]);
}
bool powdualinside(const double *s, double a) {
  return s[0] > 0.0 && s[1] > 0.0 && std::pow(s[0] / a, a) * std::pow(s[1] / (1.0 - a), 1.0 - a) >= std::fabs(s[2]);
}

// Largest step of base + step * e inside by bisection to 1e-5; 0 below 1e-5.
template <class Inside>
double bisectstep(const double *base, const double *e, double step, Inside inside) {
  double p[3];
  auto at = [&](double a) {
    for (int32_t i = 0; i < 3; i++) p[i] = base[i] + a * e[i];
    return inside(p);
  };
  // The current step is tried first, so a direction that does not limit it costs a single
  // membership test.
  if (at(step)) return step;
  if (step < 1e-5) return 0.0;
  double lo = 0.0, hi = step;
  // hi is always a step that failed and lo one that passed, or 0, which is not tested itself.
  // Returning lo therefore errs on the short side. From a step of 1 the loop takes 17 halvings, as
  // 2^-16 is still above 1e-5.
  while (hi - lo >= 1e-5) {
    const double mid = (lo + hi) * 0.5;
    if (at(mid))
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace

// Both steps start at 1 and only shrink: each group of cones is tested at the step left by the
// groups before it. dx, ds and the slack directions are in scaled coordinates, dsorig in the
// original ones. The q arrays must hold what intpntco_dirproducts writes for the same direction.
void intpntco_steptoboundary(intpntco *st, const coiterate *it, const double *dx, const double *dbarx,
                             const double *dslack, const double *ds, const double *dsorig, const double *dbars,
                             const double *dslackdual2, const double *dtau, const double *dkappa, const double *qjdx,
                             const double *qjds, const double *qdetdx, const double *qdetds, double *pstep,
                             double *dstep, int64_t cursor, int64_t capacity, double *work) {
  const int32_t L = st->numloli + st->numrali;
  const int32_t nb = intpntco_numslack(st);
  double ap = 1.0, ad = 1.0;
  for (int32_t i = 0; i < nb; i++) {
    // In scaled coordinates a slack and its dual both equal lambdab, so one value bounds both
    // sides. With lambdab = 2 and dslack = -4 the step becomes 0.5. The test passes only for a
    // negative direction, so the division never meets a zero.
    if (ap * dslack[i] < -it->lambdab[i]) ap = std::fmin(ap, it->lambdab[i] / -dslack[i]);
    if (ad * dslackdual2[i] < -it->lambdab[i]) ad = std::fmin(ad, it->lambdab[i] / -dslackdual2[i]);
  }
  if (ap * *dtau + it->lambdatau < 0.0) ap = std::fmin(ap, -it->lambdatau / *dtau);
  if (ad * *dkappa + it->lambdatau < 0.0) ad = std::fmin(ad, -it->lambdatau / *dkappa);
  if (st->numcone > 0) {
    const int32_t base = st->conestart[0];
    const int32_t nq = st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD];
    const int32_t ne = st->conecount[INTPNTCO_CT_PEXP];
    for (int32_t k = 0; k < nq; k++) {
      // dx is indexed by variable, while lambda and ds count from the first cone member, so only
      // dx takes the shift L.
      const int32_t off = st->conestart[k] - base, n = st->conestart[k + 1] - st->conestart[k];
      if (n < 1) continue;
      const double *lam = it->lambda + off;
      ap = quadstep(n, lam, dx + L + off, it->qdet[k], qjdx[k], qdetdx[k], ap);
      ad = quadstep(n, lam, ds + off, it->qdet[k], qjds[k], qdetds[k], ad);
    }
    for (int32_t k = nq; k < st->numcone; k++) {
      const int32_t v = st->conestart[k], q = k - nq;
      // The scaled direction goes back to the cone's own coordinates: lambda = W x, so dx_orig = W^-1 dx.
      const double *M = it->nswinv + 9 * q, *d = dx + v;
      double e[3];
      for (int32_t i = 0; i < 3; i++) e[i] = M[i] * d[0] + M[i + 3] * d[1] + M[i + 6] * d[2];
      // The membership tests hold for unscaled points, so the iterate itself is the base here, not
      // lambda; the dual direction already comes unscaled in dsorig.
      const double *x = st->x + v, *s = st->s + (v - L), *sd = dsorig + (v - L);
      if (k < nq + ne) {
        ap = bisectstep(x, e, ap, expinside);
        ad = bisectstep(s, sd, ad, expdualinside);
      } else {
        const double a = st->powalpha[k];
        ap = bisectstep(x, e, ap, [a](const double *p) { return powinside(p, a); });
        ad = bisectstep(s, sd, ad, [a](const double *p) { return powdualinside(p, a); });
      }
    }
  }
  const int32_t p = st->numbarvar;
  if (p > 0) {
    const mathenv *T = st->mathenv;
    const int64_t P = st->barvarsize, SQ = st->barvarsquarestart[p];
    SYSENV_ASSERT(st->env, work && cursor + 2 * p + 2 * P + 2 * SQ <= capacity);
    double *steps, *dir, *sq;
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, 2 * p, &steps);
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, 2 * P, &dir);
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, 2 * SQ, &sq);
    // Primal blocks fill the first half and dual blocks the second, so one index below 2p names a
    // block and its side.
    for (int64_t i = 0; i < P; i++) {
      dir[i] = dbarx[i];
      dir[P + i] = dbars[i];
    }
    const double limit[2] = {ap, ad};
    // Only the smaller of the two steps is used. The blocks' steps are
    // found in order of their estimates, each large block first tested by
    // one Cholesky factor at the smallest step found so far: only a block
    // that fails it needs its smallest eigenvalue, so that mostly one side
    // of one block pays for the eigenvalue routine.
    intpntco_sdpstepdata data{st, dir, it->lambdasdp, sq, steps, &st->kernelstatus, limit, 1};
    parallel_forint(st->numtasks > 1, 0, 2 * p, 1, intpntco_sdpstepblock, &data);
    if (st->kernelstatus == 0) {
      // Unranked entries are final after the parallel pass and can lower the bound at once; ranked
      // ones are still estimates.
      double least = std::fmin(ap, ad);
      for (int32_t i = 0; i < 2 * p; i++)
        if (!intpntco_sdpstepranked(st, i)) least = std::fmin(least, steps[i]);
      // The ranked entry of the smallest estimate first, then the others.
      int32_t first = -1;
      for (int32_t i = 0; i < 2 * p; i++)
        if (intpntco_sdpstepranked(st, i) && (first < 0 || steps[i] < steps[first])) first = i;
      // The pass k = -1 settles the first entry and later passes skip it: with first = 3 and p = 3
      // the order is 3, 0, 1, 2, 4, 5, less the unranked. It runs serially because each settled
      // step tightens the bound for the next.
      for (int32_t k = -1; k < 2 * p && first >= 0 && st->kernelstatus == 0; k++) {
        const int32_t i = k < 0 ? first : k;
        if (k == first || !intpntco_sdpstepranked(st, i)) continue;
        intpntco_sdpstepsettle(&data, i, least);
        least = std::fmin(least, steps[i]);
      }
    }
    // After a kernel failure the steps returned ignore the semidefinite blocks, so kernelstatus
    // must be checked before they are used.
    if (st->kernelstatus == 0)
      for (int32_t j = 0; j < p; j++) {
        ap = std::fmin(ap, steps[j]);
        ad = std::fmin(ad, steps[p + j]);
      }
  }
  *pstep = ap;
  *dstep = ad;
}

// The coefficient of the step a in (lambda + a dx)'(lambda + a ds), summed over all pairs:
// lambda'(dx + ds). The full sum goes to slope; the return value is the semidefinite part alone.
double intpntco_gapslope(const intpntco *st, const coiterate *it, const double *dx, const double *dbarx,
                         const double *ds, const double *dbars, double dtau, double dkappa, const double *dslack,
                         const double *dslackdual2, double *slope) {
  const int32_t L = st->numloli + st->numrali, n = st->numvar;
  const int32_t nb = intpntco_numslack(st);
  double g = 0.0, sdp = 0.0;
  // Linear variables, j < L, carry no dual slack of their own and add nothing.
  for (int32_t j = L; j < n; j++) g += it->lambda[j - L] * (ds[j - L] + dx[j]);
  for (int32_t j = 0; j < st->numbarvar; j++) {
    const int32_t d = st->barvardim[j];
    const double *X = dbarx + st->barvarpackstart[j], *S = dbars + st->barvarpackstart[j];
    const double *lam = it->lambdasdp + st->barvardimstart[j];
    int64_t pos = 0;
    for (int32_t c = 0; c < d; c++) {
      sdp += lam[c] * (S[pos] + X[pos]);
      // The scaled block is diagonal, so only diagonal entries count. In packed lower columns they
      // lie d - c apart: 0, 3, 5 for order 3.
      pos += d - c;
    }
  }
  for (int32_t i = 0; i < nb; i++) g += it->lambdab[i] * (dslackdual2[i] + dslack[i]);
  g += sdp + it->lambdatau * dkappa + it->lambdatau * dtau;
  *slope = g;
  return sdp;
}

// Gathers the coefficients that give complementarity and cone determinants at any step length
// without another pass over the vectors. dirprod is the quadratic term that goes with the linear
// term in slope.
int32_t intpntco_dirproducts(const intpntco *st, const coiterate *it, const double *dx, const double *dbarx,
                             const double *dslack, const double *ds, const double *dbars, const double *dslackdual2,
                             const double *dtau, const double *dkappa, double *slope, double *dirprod, double *qcross,
                             double *qdxds, double *qjdx, double *qjds, double *qdetdx, double *qdetds,
                             double *sdpcross, double *sdpdxds) {
  const int32_t L = st->numloli + st->numrali, n = st->numvar;
  const int32_t nb = intpntco_numslack(st);
  intpntco_gapslope(st, it, dx, dbarx, ds, dbars, *dtau, *dkappa, dslack, dslackdual2, slope);
  double dp = 0.0;
  for (int32_t j = L; j < n; j++) dp += dx[j] * ds[j - L];
  for (int32_t i = 0; i < nb; i++) dp += dslack[i] * dslackdual2[i];
  dp += *dtau * *dkappa;
  for (int32_t j = 0; j < st->numbarvar; j++) {
    const int32_t d = st->barvardim[j];
    const double *X = dbarx + st->barvarpackstart[j], *S = dbars + st->barvarpackstart[j];
    const double *lam = it->lambdasdp + st->barvardimstart[j];
    double xs = 0.0, cr = 0.0;
    int64_t pos = 0;
    for (int32_t c = 0; c < d; c++)
      for (int32_t r = c; r < d; r++, pos++) {
        // An off-diagonal entry is stored once but occurs twice in the matrix. For X = S packed as
        // (1, 2, 3) the product is 1 + 2*4 + 9 = 18.
        xs += (r == c ? 1.0 : 2.0) * X[pos] * S[pos];
        if (r == c) cr += lam[c] * (X[pos] + S[pos]);
      }
    sdpdxds[j] = xs;
    sdpcross[j] = cr;
    // Only the second-order part is added; the cross term cr is already in slope through
    // intpntco_gapslope.
    dp += xs;
  }
  *dirprod = dp;
  if (st->numcone > 0) {
    const int32_t base = st->conestart[0];
    const int32_t nq = st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD];
    // The per-cone results cover quadratic and rotated cones only; exponential and power cones
    // enter just the totals above.
    for (int32_t k = 0; k < nq; k++) {
      const int32_t off = st->conestart[k] - base, m = st->conestart[k + 1] - st->conestart[k];
      const double *lam = it->lambda + off, *x = dx + L + off, *s = ds + off;
      double cr = 0.0, xs = 0.0, jx = 0.0, js = 0.0, xx = 0.0, ss = 0.0;
      for (int32_t i = 0; i < m; i++) {
        cr += lam[i] * x[i] + lam[i] * s[i];
        xs += x[i] * s[i];
        const double sg = i == 0 ? 1.0 : -1.0;
        jx += sg * lam[i] * x[i];
        js += sg * lam[i] * s[i];
        xx += sg * x[i] * x[i];
        ss += sg * s[i] * s[i];
      }
      qcross[k] = cr;
      qdxds[k] = xs;
      // With the factor 2, the determinant at step a is qdet + a qjdx + a^2 qdetdx, the form
      // quadstep evaluates. For lam = (2, 1) and dx = (1, 1) this is 3 + 2a + 0, and at a = 1 the
      // point (3, 2) has determinant 5.
      qjdx[k] = 2.0 * jx;
      qjds[k] = 2.0 * js;
      qdetdx[k] = xx;
      qdetds[k] = ss;
    }
  }
  return 1;
}
