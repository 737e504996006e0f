// Search directions of the conic method: the right-hand side of the scaled
// Newton system from the residuals, the centering target and the corrector
// terms, its solve, and the dual parts of the direction.
#include <cmath>

#include "homo/intpntco.h"
#include "homo/ipfac.h"
#include "homo/ipfacprod.h"
#include "math/mathenv.h"
#include "math/mosm.h"

namespace {

// Builds and solves one linear system for a step of the homogeneous interior-point iteration, with
// the cone, semidefinite and bound parts in the current scaling. Residuals weighted by a factor
// eta form one half of the right-hand side; complementarity targets, divided by the scaled point,
// form the other. The targets are first stored in the dual fields of the direction, enter the
// right-hand side from there, and become dual steps once the primal solution is subtracted. They
// must therefore be complete before the solve, and the subtraction must follow it.
constexpr int32_t kTimerSearch = 20, kTimerAty = 50;
constexpr double kRsqrt2 = 0.7071067811865475;

// The cone part of v (a variable vector) := G^T v: W^-1 on the quadratic
// cones, F^-T on the others.
void scaledual(intpntco *st, const coiterate *it, double *v) {
  if (st->numcone < 1) return;
  const int32_t nq = st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD];
  if (nq > 0) intpntco_quadscaleall(st, it->eta, it->w, v + st->conestart[0], 1);
  const double t = intpntco_clockstart(st);
  for (int32_t k = nq; k < st->numcone; k++) intpntco_mul3(it->nswinv + 9 * (k - nq), v + st->conestart[k], 1);
  if (st->numcone > nq) intpntco_clockstop(st, IPSTAT_TIMER_MULTW, t);
}

// The first two members of every rotated cone of the cone part c (indexed
// from the first cone) between member and standard coordinates.
void rotate(const intpntco *st, double *c) {
  if (st->numcone < 1) return;
  const int32_t q = st->conecount[INTPNTCO_CT_QUAD];
  for (int32_t k = q; k < q + st->conecount[INTPNTCO_CT_RQUAD]; k++) {
    double *u = c + (st->conestart[k] - st->conestart[0]);
    // Both members are read before either is written. The map is its own inverse, so one routine
    // serves both directions: (3, 1) becomes about (2.828, 1.414), and a second call gives (3, 1)
    // back.
    const double a = u[0], b = u[1];
    u[0] = (a + b) * kRsqrt2;
    u[1] = (a - b) * kRsqrt2;
  }
}

}  // namespace

// rrow, rb, rf and wbr receive minus eta times their residuals, rx plus eta times the dual one. rx
// leaves already scaled on the cones and semidefinite blocks; rb, wbr and g stay unscaled, and
// intpntco_searchdir applies wb and dtau to them.
double intpntco_residualrhs(intpntco *st, coiterate *it, double *rrow, double *rb, double *rf, double *rx,
                            double eta, double *wbr, double *g, int64_t cursor, int64_t capacity, double *work) {
  (void)capacity;
  const int32_t n = st->numvar, m = st->numcon, nf = st->numextra, nb = intpntco_numslack(st);
  const int32_t nl = st->numloli + st->numrali;
  // tau and kappa are recovered from their scaled product and ratio: lambdatau = 6 and dtau = 2
  // give tau = 3 and kappa = 12.
  const double v = it->lambdatau, dk = it->dtau, tau = v / dk, kappa = v * dk;
  for (int32_t i = 0; i < m; i++) rrow[i] = eta * tau * st->b[i] - eta * it->ax[i];
  for (int32_t j = 0; j < nb; j++) rb[j] = -eta * (st->slack[j] - tau * st->bnd[j]);
  intpntco_mapaxpy(st, st->x, rb, 0, -eta);
  for (int32_t i = 0; i < nf; i++) rf[i] = -eta * (st->x[st->extraindex[i]] - tau * st->extra[i]);
  for (int32_t j = 0; j < n; j++) rx[j] = -eta * (tau * st->c[j] - it->aty[j]);
  intpntco_mapaxpy(st, st->slackdual, rx, 1, eta);
  for (int32_t i = 0; i < nf; i++) rx[st->extraindex[i]] += eta * st->extradual[i];
  scaledual(st, it, rx);
  if (st->numcone > 0) {
    const int32_t q = st->conecount[INTPNTCO_CT_QUAD], r = st->conecount[INTPNTCO_CT_RQUAD];
    // The dual slack s was left out of rx above, because in this scaling it equals lambda, which
    // can be added without another matrix product.
    for (int32_t j = st->conestart[0]; j < st->conestart[st->numcone]; j++) rx[j] += eta * it->lambda[j - nl];
    // On rotated cones lambda is in standard coordinates but rx in member ones. The loop above
    // added l0 and l1 as they stand; this takes them out and adds their rotated values, so (3, 1)
    // with eta = 1 contributes about (2.828, 1.414) in total.
    for (int32_t k = q; k < q + r; k++) {
      const int32_t a = st->conestart[k];
      const double l0 = it->lambda[a - nl], l1 = it->lambda[a - nl + 1];
      rx[a] += eta * (l0 + l1) / 1.4142135623730951 - eta * l0;
      rx[a + 1] += eta * (l0 - l1) / 1.4142135623730951 - eta * l1;
    }
  }
  // The stored part is reused only when its tau matches exactly. A NaN in sdpdrestau marks it as
  // stale, since NaN equals nothing, and the part is then rebuilt.
  if (st->numbarvar > 0) {
    const int64_t P = st->barvarsize;
    double *rs = rx + n;
    if (it->sdpdres && it->sdpdrestau == tau) {
      // The residual measures of this iterate formed R^T (barA^*(y) - tau C)
      // R + Lambda in the same scaling; the part is eta times it.
      if (eta == 1.0)
        for (int64_t k = 0; k < P; k++) rs[k] = it->sdpdres[k];
      else
        for (int64_t k = 0; k < P; k++) rs[k] = eta * it->sdpdres[k];
    } else {
      for (int64_t k = 0; k < P; k++) rs[k] = eta * it->atys[k];
      const double one = 1.0;
      if (st->barc) mosm_multtrans(st->barc, rs, &one, 1.0, -eta * tau);
      intpntco_sdpscale(st, it->sdpr, rs, rs, 1, cursor, 1.0, 0.0, work);
      for (int32_t j = 0; j < st->numbarvar; j++) {
        const int32_t d = st->barvardim[j];
        int64_t p = st->barvarpackstart[j];
        // Lambda is diagonal, so only the head of each packed column changes; for d = 3 these are
        // offsets 0, 3 and 5.
        for (int32_t c = 0; c < d; c++) {
          rs[p] += eta * it->lambdasdp[st->barvardimstart[j] + c];
          p += d - c;
        }
      }
    }
  }
  for (int32_t j = 0; j < nb; j++) wbr[j] = -eta * (st->slackdual[j] + st->slackdual2[j]);
  *g = -eta * (it->cx - it->by + kappa);
  return kappa;
}

// dx, dbarx, dslack and dtau of d carry data both ways: with corrector set they enter holding the
// second-order terms, which the targets below subtract, and the solve then overwrites them with
// the step.
void intpntco_searchdir(intpntco *st, coiterate *it, intpntco_dir *d, double gamma, int32_t refine, int32_t centering,
                        int32_t corrector, int32_t cormode, int32_t computeh, int64_t cursor, int64_t capacity,
                        double *work) {
  const double t0 = intpntco_clockstart(st);
  const mathenv *T = st->mathenv;
  const int32_t n = st->numvar, m = st->numcon, nf = st->numextra, nb = intpntco_numslack(st);
  const int32_t nl = st->numloli + st->numrali, K = st->numcone, p = st->numbarvar;
  const int64_t P = p > 0 ? st->barvarsize : 0;
  const int32_t nq = K > 0 ? st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD] : 0;
  const int32_t ne = K > 0 ? st->conecount[INTPNTCO_CT_PEXP] : 0;
  double *rrow, *rb, *rf, *rx, *wbr, *hx, *rhsx, *hb, *rhsb, *hf, *hrow;
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, m, &rrow);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, nb, &rb);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, nf, &rf);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, n + P, &rx);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, nb, &wbr);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, n + P, &hx);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, n + P, &rhsx);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, nb, &hb);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, nb, &rhsb);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, nf, &hf);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, m, &hrow);
  if (capacity - cursor < intpntco_skewwork(st) + st->ipfac->worksize)
    sysenv_fatalerror(st->env, "src/homo/intpntco", __LINE__, "rsize is too small for solve");
  // (intpntco_searchdirwork counts these slices and this reserve.)

  if (!corrector) {
    // Without a corrector the same target formulas run with zero second-order terms, so whatever
    // an earlier direction left here must be cleared. Only the cone members of dx are read as such
    // terms.
    d->dtau = 0.0;
    for (int32_t j = nl; j < n; j++) d->dx[j] = 0.0;
    for (int64_t k = 0; k < P; k++) d->dbarx[k] = 0.0;
    for (int32_t j = 0; j < nb; j++) d->dslack[j] = 0.0;
  }
  // Centering and residual reduction are tied together: gamma = 0.1 aims at a tenth of mu and
  // removes 0.9 of the residuals. Without centering, sigma is 0 and eta is 1, the pure affine
  // step.
  const double sigma = centering ? gamma : 0.0, smu = sigma * it->mu, eta = 1.0 - sigma;
  const double v = it->lambdatau, dk = it->dtau;
  double g = 0.0;
  if (!cormode) {
    intpntco_residualrhs(st, it, rrow, rb, rf, rx, eta, wbr, &g, cursor, capacity, work);
    d->dkappa = (smu - d->dtau) / v - v;
  } else {
    // In cormode the system is solved for the second-order terms alone, so the residuals, the
    // centering target and the current point all drop out of the right-hand side.
    for (int32_t i = 0; i < m; i++) rrow[i] = hrow[i] = 0.0;
    for (int32_t j = 0; j < nb; j++) rb[j] = wbr[j] = 0.0;
    for (int32_t i = 0; i < nf; i++) rf[i] = 0.0;
    for (int64_t k = 0; k < n + P; k++) rx[k] = 0.0;
    d->dkappa = -d->dtau / v;
  }
  // Scaled dual directions: l o (ds + dx) = target cone by cone.
  for (int32_t k = 0; k < nq; k++) {
    const int32_t a = st->conestart[k], dkm = st->conestart[k + 1] - a, o = a - nl;
    if (dkm < 1) continue;
    const double *l = it->lambda + o;
    double *t = d->ds + o;
    // Only the first entry gets smu, as the identity of the cone's Jordan product is (1, 0, ...,
    // 0).
    for (int32_t i = 0; i < dkm; i++) t[i] = -d->dx[a + i];
    if (!cormode) t[0] += smu;
    // Solves l o z = t in closed form. With l = (2, 1) and t = (3, 0), num = 6 and den = 3 give z0
    // = 2, and the tail is (0 - 2) / 2 = -1. den is positive only while lambda is strictly inside
    // the cone. Subtracting l afterwards accounts for the current product l o l.
    double num = t[0] * l[0], den = l[0] * l[0];
    for (int32_t i = 1; i < dkm; i++) num -= l[i] * t[i], den -= l[i] * l[i];
    const double z0 = num / den;
    t[0] = cormode ? z0 : z0 - l[0];
    for (int32_t i = 1; i < dkm; i++) t[i] = (t[i] - z0 * l[i]) / l[0] - (cormode ? 0.0 : l[i]);
  }
  // The division above was done in lambda's standard coordinates, while the right-hand side takes
  // rotated cones in member coordinates.
  rotate(st, d->ds);
  if (!cormode)
    for (int32_t k = nq; k < K; k++) {
      const int32_t a = st->conestart[k], o = a - nl;
      double gr[3];
      if (k < nq + ne)
        intpntco_expgrad(st->x + a, gr);
      else
        intpntco_powgrad(st->x + a, st->powalpha[k], gr);
      // t = -smu grad F - dx with -grad F = gr, mapped by F^-T, less lambda.
      double t[3];
      for (int32_t i = 0; i < 3; i++) t[i] = smu * gr[i] - d->dx[a + i];
      intpntco_mul3(it->nswinv + 9 * (k - nq), t, 1);
      for (int32_t i = 0; i < 3; i++) d->ds[o + i] = t[i] - it->lambda[o + i];
    }
  for (int32_t j = 0; j < p; j++) {
    const int32_t dd = st->barvardim[j];
    const double *e = it->lambdasdp + st->barvardimstart[j];
    const double *c = d->dbarx + st->barvarpackstart[j];
    double *s = d->dbars + st->barvarpackstart[j];
    // Inverts the symmetrized product with the diagonal Lambda entry by entry: an off-diagonal
    // term of 2 between eigenvalues 1 and 3 gives -2 * 2 / (1 + 3) = -1. The centering target
    // touches the diagonal only. q follows the packed lower columns.
    int64_t q = 0;
    for (int32_t kc = 0; kc < dd; kc++)
      for (int32_t l = kc; l < dd; l++, q++)
        s[q] = l == kc ? (cormode ? -c[q] / e[kc] : (smu - c[q]) / e[kc] - e[kc]) : -2.0 * c[q] / (e[l] + e[kc]);
  }
  for (int32_t j = 0; j < nb; j++)
    d->dslackdual2[j] = cormode ? -d->dslack[j] / it->lambdab[j]
                                : (smu - d->dslack[j]) / it->lambdab[j] - it->lambdab[j];

  // Minus the scalar column of the Newton system. Its semidefinite part, a
  // congruence with the scaling, is formed with the column's solution and
  // kept with it for the later directions in the same scaling.
  for (int32_t j = 0; j < n; j++) hx[j] = -it->cbar[j] / dk;
  // The column depends on the scaling but not on the right-hand side, so with computeh zero the
  // stored h is taken as it is and must belong to the current scaling.
  if (p > 0) {
    double *h = it->hombarh;
    // The residual measures may have formed it in this scaling.
    if (computeh && !(it->hombarhtau == st->tau)) {
      const double one = 1.0;
      for (int64_t k = 0; k < P; k++) h[k] = 0.0;
      if (st->barc) mosm_multtrans(st->barc, h, &one, 0.0, -1.0 / dk);
      intpntco_sdpscale(st, it->sdpr, h, h, 1, cursor, 1.0, 0.0, work);
    }
    for (int64_t k = 0; k < P; k++) hx[n + k] = h[k];
  }
  for (int32_t j = 0; j < nb; j++) hb[j] = st->bnd[j] * it->wb[j] / dk;
  for (int32_t i = 0; i < nf; i++) hf[i] = st->extra[i] / dk;
  for (int32_t i = 0; i < m; i++) hrow[i] = st->b[i] / dk;

  // The right-hand side.
  for (int32_t j = 0; j < nb; j++) wbr[j] -= it->wb[j] * d->dslackdual2[j];
  for (int32_t j = 0; j < n; j++) rhsx[j] = 0.0;
  intpntco_mapaxpy(st, wbr, rhsx, 1, 1.0);
  // Scaling has to come before rx is added, because rx is already scaled and would otherwise be
  // scaled twice.
  scaledual(st, it, rhsx);
  for (int32_t j = 0; j < n; j++) rhsx[j] += rx[j];
  for (int32_t j = nl; j < n; j++) rhsx[j] += d->ds[j - nl];
  for (int64_t k = 0; k < P; k++) rhsx[n + k] = rx[n + k] + d->dbars[k];
  double gsum = 0.0;
  for (int32_t j = 0; j < nb; j++) {
    rhsb[j] = it->wb[j] * rb[j];
    gsum += st->bnd[j] * wbr[j];
  }
  // gsum is the bound data against the constant part of dslackdual; the part proportional to
  // dslack is carried by hb.
  const double rhstau = (gsum + g) / dk - d->dkappa;

  intpntco_solveskew(st, it, d->dx, d->dbarx, d->dslack, d->dextradual, d->dy, &d->dtau, hx, hb, hf, hrow, rhsx, rhsb,
                     rf, rrow, &rhstau, computeh, refine, cursor, capacity, work);
  if (st->resp != 0) return intpntco_clockstop(st, kTimerSearch, t0);
  // The second test also catches dkappa and dtau being infinite with the same sign, where dtau
  // alone is not NaN.
  if (std::isnan(d->dtau) || std::isnan(d->dkappa - d->dtau)) {
    // A breakdown (or NaN data): a numerical problem for the loop to report.
    st->resp = 9;
    return intpntco_clockstop(st, kTimerSearch, t0);
  }

  // The dual parts of the direction.
  for (int32_t j = nl; j < n; j++) d->ds[j - nl] -= d->dx[j];
  for (int64_t k = 0; k < P; k++) d->dbars[k] -= d->dbarx[k];
  for (int32_t j = 0; j < nb; j++) {
    d->dslackdual2[j] -= d->dslack[j];
    d->dslackdual[j] = it->wb[j] * d->dslack[j] + wbr[j];
  }
  d->dkappa -= d->dtau;
  if (K > 0) {
    // Hands the rotated cones back in standard coordinates, the ones lambda uses.
    rotate(st, d->dx + st->conestart[0]);
    rotate(st, d->ds + (st->conestart[0] - nl));
  }
  intpntco_clockstop(st, kTimerSearch, t0);

  // The dual direction of exponential and power cones in original coordinates.
  if (!cormode && K > nq) {
    // Solves the linearized dual equation for the step in s instead of unscaling ds. dtau / dk is
    // the unscaled change of tau, and the eta terms remove that share of the present dual
    // residual. rx is free as scratch by now, and all n entries are needed because the products
    // write beyond the cones.
    const double tau = st->tau;
    double *t = rx;
    for (int32_t j = 0; j < n; j++)
      t[j] = st->c[j] * (d->dtau / dk + eta * tau) - eta * (it->aty[j] + (j >= nl ? st->s[j - nl] : 0.0));
    const double ta = intpntco_clockstart(st);
    if (n > 0 && m > 0) ipfac_aty(st->ipfac, st->a, 1, d->dy, m, t, n, -1.0, 1.0);
    intpntco_clockstop(st, kTimerAty, ta);
    intpntco_mapaxpy(st, d->dslackdual, t, 1, -1.0);
    for (int32_t i = 0; i < nf; i++) t[st->extraindex[i]] -= d->dextradual[i];
    intpntco_mapaxpy(st, st->slackdual, t, 1, -eta);
    for (int32_t i = 0; i < nf; i++) t[st->extraindex[i]] -= eta * st->extradual[i];
    for (int32_t j = nl; j < n; j++) d->dsorig[j - nl] = t[j];
  }
}

int64_t intpntco_searchdirwork(const intpntco *st) {
  const int64_t n = st->numvar, m = st->numcon, nf = st->numextra, nb = intpntco_numslack(st);
  const int64_t P = st->numbarvar > 0 ? st->barvarsize : 0, a = st->mathenv->alignunit;
  // The lengths repeat the slices of intpntco_searchdir in order, so a slice added there needs an
  // entry here. Each is rounded up to the alignment unit: 13 with a unit of 8 counts as 16.
  const int64_t len[11] = {m, nb, nf, n + P, nb, n + P, n + P, nb, nb, nf, m};
  int64_t s = 0;
  for (int64_t l : len) s += (l + a - 1) / a * a;
  return s + intpntco_skewwork(st) + st->ipfac->worksize;
}
