// Residuals of the homogeneous conic model at a point, plain and in the
// point's scaling, and the measures of the current iterate.
#include <cmath>

#include "homo/intpntco.h"
#include "homo/ipfacprod.h"
#include "math/mathenv.h"
#include "math/mosm.h"

namespace {

constexpr int32_t kTimerAx = 48, kTimerBarAx = 49, kTimerAty = 50, kTimerBarAty = 51;
constexpr int32_t kTimerFeas = 61, kTimerEval = 62;
constexpr double kRsqrt2 = 0.7071067811865475;

double amax(int64_t n, const double *v) {
  double m = 0.0;
  for (int64_t i = 0; i < n; i++) m = std::fmax(m, std::fabs(v[i]));
  return m;
}

double sumsq(int64_t n, const double *v) {
  double s = 0.0;
  for (int64_t i = 0; i < n; i++) s += v[i] * v[i];
  return s;
}

double dotp(int64_t n, const double *a, const double *b) {
  double s = 0.0;
  for (int64_t i = 0; i < n; i++) s += a[i] * b[i];
  return s;
}

}  // namespace

void intpntco_residuals(intpntco *st, const intpntco_point *p, double cx, double by, intpntco_feas *out,
                        int64_t cursor, int64_t capacity, double *work) {
  const double t0 = intpntco_clockstart(st);
  const mathenv *T = st->mathenv;
  const int32_t n = st->numvar, m = st->numcon, nf = st->numextra;
  const int32_t nb = st->numloli + st->numloco + st->numupco + 2 * (st->numrali + st->numraco);
  const int32_t nl = st->numloli + st->numrali;
  const int64_t P = st->numbarvar > 0 ? st->barvarsize : 0;
  const double tau = p->tau;
  double *rp, *rb, *re, *rd;
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, m, &rp);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, nb, &rb);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, nf, &re);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, n + P, &rd);
  sysenv_checkspace(st->env, __FILE__, __LINE__, (uint64_t)cursor, (uint64_t)capacity);

  // Primal: A x, slack - M^T x, the fixed members; then less tau times the data.
  for (int32_t i = 0; i < m; i++) rp[i] = p->ax[i];
  for (int32_t j = 0; j < nb; j++) rb[j] = p->slack[j];
  intpntco_mapaxpy(st, p->x, rb, 0, 1.0);
  for (int32_t i = 0; i < nf; i++) re[i] = p->x[st->extraindex[i]];
  out->pfeasinf = std::fmax(amax(m, rp), std::fmax(amax(nb, rb), amax(nf, re)));
  for (int32_t i = 0; i < m; i++) rp[i] -= tau * st->b[i];
  for (int32_t j = 0; j < nb; j++) rb[j] -= tau * st->bnd[j];
  for (int32_t i = 0; i < nf; i++) re[i] -= tau * st->extra[i];
  out->pfeas = std::fmax(amax(m, rp), std::fmax(amax(nb, rb), amax(nf, re)));

  // Dual: A^T y - M slackdual + extradual (fixed) + s (cones), barA^*(y) + S.
  auto dualpart = [&](bool withs) {
    for (int32_t j = 0; j < n; j++) rd[j] = p->aty[j];
    intpntco_mapaxpy(st, p->slackdual, rd, 1, 1.0);
    for (int32_t i = 0; i < nf; i++) rd[st->extraindex[i]] += p->extradual[i];
    if (withs)
      for (int32_t j = nl; j < n; j++) rd[j] += p->s[j - nl];
    for (int64_t k = 0; k < P; k++) rd[n + k] = p->atys[k] + (withs ? p->bars[k] : 0.0);
  };
  dualpart(true);
  double bnddual = 0.0;
  for (int32_t j = 0; j < nb; j++) bnddual = std::fmax(bnddual, std::fabs(p->slackdual[j] + p->slackdual2[j]));
  out->dfeasbnd = bnddual;
  out->dfeasinf = std::fmax(bnddual, amax(n + P, rd));
  const double mt = -tau;
  auto subtractcost = [&]() {
    for (int32_t j = 0; j < n; j++) rd[j] -= tau * st->c[j];
    if (P > 0 && st->barc) mosm_multtrans(st->barc, rd + n, &mt, 1.0, 1.0);
  };
  subtractcost();
  out->dfeas = amax(n + P, rd);

  // The same residual in the point's scaling: W^-T on the cones and the
  // semidefinite congruence, with the scaled point in place of s and S.
  dualpart(false);
  subtractcost();
  if (st->numcone > 0) {
    const double tw = intpntco_clockstart(st);
    const int32_t nq = st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD];
    if (nq > 0) intpntco_quadscaleall(st, p->eta, p->w, rd + st->conestart[0], 1);
    for (int32_t k = nq; k < st->numcone; k++) intpntco_mul3(p->nswinv + 9 * (k - nq), rd + st->conestart[k], 1);
    intpntco_clockstop(st, IPSTAT_TIMER_MULTW, tw);
    for (int32_t j = nl; j < n; j++) rd[j] += p->lambda[j - nl];
    for (int32_t k = st->conecount[INTPNTCO_CT_QUAD]; k < nq; k++) {
      const int32_t a = st->conestart[k];
      const double l0 = p->lambda[a - nl], l1 = p->lambda[a - nl + 1];
      rd[a] += (l0 + l1) * kRsqrt2 - l0;
      rd[a + 1] += (l0 - l1) * kRsqrt2 - l1;
    }
  }
  if (P > 0) {
    intpntco_sdpscale(st, p->sdpr, rd + n, rd + n, 1, cursor, 1.0, 0.0, work);
    for (int32_t j = 0; j < st->numbarvar; j++) {
      const int32_t d = st->barvardim[j];
      int64_t q = n + st->barvarpackstart[j];
      for (int32_t c = 0; c < d; c++) {
        rd[q] += p->lambdasdp[st->barvardimstart[j] + c];
        q += d - c;
      }
    }
  }
  out->dfeassc = amax(n + P, rd);
  double sc = 0.0;
  for (int32_t j = 0; j < nb; j++) sc = std::fmax(sc, std::fabs(p->slackdual[j] / p->wb[j] + p->lambdab[j]));
  out->dfeasbndsc = sc;

  out->gfeas = std::fabs(by - cx - p->kappa);
  const double g = (by - cx) / p->dtau - p->lambdatau;
  out->gfeassc = std::fabs(g);
  out->facreg1 = 0.01 * std::sqrt(sumsq(m, rp) + g * g * p->dtau * p->dtau);
  intpntco_clockstop(st, kTimerFeas, t0);
}

void intpntco_storefeas(coiterate *it, const intpntco_feas *f) {
  it->pfeas = f->pfeas;
  it->dfeas = f->dfeas;
  it->dfeassc = f->dfeassc;
  it->dfeasbnd = f->dfeasbnd;
  it->dfeasbndsc = f->dfeasbndsc;
  it->gfeas = f->gfeas;
  it->gfeassc = f->gfeassc;
  it->pfeasinf = f->pfeasinf;
  it->dfeasinf = f->dfeasinf;
  it->facreg1 = f->facreg1;
}

void intpntco_evaliterate(intpntco *st, coiterate *it, int64_t cursor, int64_t capacity, double *work) {
  const double t0 = intpntco_clockstart(st);
  const int32_t n = st->numvar, m = st->numcon, nf = st->numextra, p = st->numbarvar;
  const int32_t nb = st->numloli + st->numloco + st->numupco + 2 * (st->numrali + st->numraco);
  const int32_t nl = st->numloli + st->numrali;
  const int64_t P = p > 0 ? st->barvarsize : 0;

  double pobj = 0.0;
  int32_t j = 0;
  for (; j + 1 < n; j += 2) pobj += st->c[j] * st->x[j] + st->c[j + 1] * st->x[j + 1];
  if (j < n) pobj += st->c[j] * st->x[j];
  if (p > 0 && st->barc) mosm_mult(st->barc, &pobj, st->barx, 1.0, 1.0);
  const double dobj = (dotp(m, st->b, st->y) + dotp(nf, st->extra, st->extradual)) + dotp(nb, st->bnd, st->slackdual);
  it->pobj = it->cx = pobj;
  it->dobj = it->by = dobj;

  double t = intpntco_clockstart(st);
  if (n >= 1) {
    const int32_t status = ipfac_ax(st->ipfac, st->a, st->at, 1, st->x, n, 1.0, 0.0, it->ax, m);
    SYSENV_ASSERT(st->env, status == 0);
    intpntco_clockstop(st, kTimerAx, t);
  } else {
    for (int32_t i = 0; i < m; i++) it->ax[i] = 0.0;
  }
  if (p > 0 && m > 0) {
    t = intpntco_clockstart(st);
    mosm_mult(st->bara, it->ax, st->barx, 1.0, 1.0);
    intpntco_clockstop(st, kTimerBarAx, t);
  }
  if (n >= 1) {
    t = intpntco_clockstart(st);
    ipfac_aty(st->ipfac, st->a, 1, st->y, m, it->aty, n, 1.0, 0.0);
    intpntco_clockstop(st, kTimerAty, t);
  }
  if (p > 0) {
    t = intpntco_clockstart(st);
    if (m > 0)
      mosm_multtrans(st->bara, it->atys, st->y, 0.0, 1.0);
    else
      for (int64_t k = 0; k < P; k++) it->atys[k] = 0.0;
    intpntco_clockstop(st, kTimerBarAty, t);
  }

  intpntco_point pt{st->x,       st->s,         st->barx,     st->bars,   st->slack,  st->slackdual,
                    st->extradual, st->slackdual2, st->y,       st->tau,    st->kappa,  it->lambdatau,
                    it->dtau,    it->lambda,    it->lambdasdp, it->lambdab, it->wb,    it->w,
                    it->eta,     it->nswinv,    it->sdpr,     it->ax,     it->aty,    it->atys};
  intpntco_feas f;
  intpntco_residuals(st, &pt, pobj, dobj, &f, cursor, capacity, work);
  intpntco_storefeas(it, &f);

  const int64_t D = p > 0 ? st->barvardimstart[p] : 0;
  it->cgap = sumsq(n - nl, it->lambda) + sumsq(D, it->lambdasdp) + sumsq(nb, it->lambdab) +
             it->lambdatau * it->lambdatau;
  intpntco_clockstop(st, kTimerEval, t0);
}
