// Residuals of the homogeneous conic model at a point, plain and in the
// point's scaling, and the measures of the current iterate.
#include <cfloat>
#include <cmath>

#include "cpub/util.h"
#include "homo/intpntco.h"
#include "homo/ipfacprod.h"
#include "math/mathenv.h"
#include "math/mathext.h"
#include "math/mosm.h"

namespace {

constexpr int32_t kTimerAx = 48, kTimerBarAx = 49, kTimerAty = 50, kTimerBarAty = 51;
// Units of the magnitudes a residual is formed from that rounding may leave in it.
constexpr double kRoundingUnits = 10.0;
constexpr int32_t kTimerFeas = 61, kTimerEval = 62, kTimerAccept = 57;
constexpr double kRsqrt2 = 0.7071067811865475;
// The share of a lower bound on the current iterate's scaled dual residual
// that the trial's dual test may lean on: it leaves room for the rounding
// of the bound's own columns against the full congruence's.
constexpr double kBoundMargin = 0.99;

// The largest magnitude, a NaN passed over (as fmax does; the comparison,
// new value first, keeps the loop free of the library call on every entry).
double amax(int64_t n, const double *v) {
  double m = 0.0;
  for (int64_t i = 0; i < n; i++) m = util_maxreal(std::fabs(v[i]), m);
  return m;
}

double sumsq(int64_t n, const double *v) {
  double s = 0.0;
  for (int64_t i = 0; i < n; i++) s += v[i] * v[i];
  return s;
}

// rd -= tau (c, C).
void subtractcost(intpntco *st, double tau, double *rd) {
  const int32_t n = st->numvar;
  for (int32_t j = 0; j < n; j++) rd[j] -= tau * st->c[j];
  const double mt = -tau;
  if (st->numbarvar > 0 && st->barc) mosm_multtrans(st->barc, rd + n, &mt, 1.0, 1.0);
}

double dotp(int64_t n, const double *a, const double *b) {
  double s = 0.0;
  for (int64_t i = 0; i < n; i++) s += a[i] * b[i];
  return s;
}

// rd := A^T y - M slackdual + extradual (at the fixed members) + s (on the
// cones, when given) - tau c, and on the semidefinite part barA^*(y) + S
// (when given) - tau C.
void dualresidual(intpntco *st, const double *aty, const double *atys, const double *sd, const double *xd,
                  const double *s, const double *bars, double tau, double *rd) {
  const int32_t n = st->numvar, nl = st->numloli + st->numrali;
  const int64_t P = st->numbarvar > 0 ? st->barvarsize : 0;
  for (int32_t j = 0; j < n; j++) rd[j] = aty[j];
  intpntco_mapaxpy(st, sd, rd, 1, 1.0);
  for (int32_t i = 0; i < st->numextra; i++) rd[st->extraindex[i]] += xd[i];
  if (s)
    for (int32_t j = nl; j < n; j++) rd[j] += s[j - nl];
  for (int64_t k = 0; k < P; k++) rd[n + k] = atys[k] + (bars ? bars[k] : 0.0);
  if (tau != 0.0) subtractcost(st, tau, rd);
}

// The cone part of rd := W^-T rd (eta, w on the quadratic cones, F^-T on the
// others), the semidefinite part := R^T rd R (two full-square slices from
// work at cursor; left as it is without sdpr).
void scaledual(intpntco *st, const double *eta, const double *w, const double *nswinv, const double *sdpr, double *rd,
               int64_t cursor, double *work) {
  if (st->numcone > 0) {
    const double tw = intpntco_clockstart(st);
    const int32_t nq = st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD];
    if (nq > 0) intpntco_quadscaleall(st, eta, w, rd + st->conestart[0], 1);
    for (int32_t k = nq; k < st->numcone; k++) intpntco_mul3(nswinv + 9 * (k - nq), rd + st->conestart[k], 1);
    intpntco_clockstop(st, IPSTAT_TIMER_MULTW, tw);
  }
  if (st->numbarvar > 0 && sdpr)
    intpntco_sdpscale(st, sdpr, rd + st->numvar, rd + st->numvar, 1, cursor, 1.0, 0.0, work);
}

// The largest magnitude in columns a and b of R^T M R for one block of order
// d (M packed by columns, R a full square): R^T (M r_a) and R^T (M r_b), each
// of 4 d^2 operations instead of the congruence's d^3. v takes d doubles.
double congruencecolumns(int32_t d, const double *R, const double *M, int32_t a, int32_t b, double *v) {
  double m = 0.0;
  for (int32_t pass = 0; pass < (a == b ? 1 : 2); pass++) {
    const double *r = R + (int64_t)(pass == 0 ? a : b) * d;
    for (int32_t i = 0; i < d; i++) v[i] = 0.0;
    int64_t q = 0;
    for (int32_t c = 0; c < d; c++) {
      const double rc = r[c];
      double sum = M[q] * rc;
      q++;
      for (int32_t i = c + 1; i < d; i++, q++) {
        v[i] += M[q] * rc;
        sum += M[q] * r[i];
      }
      v[c] += sum;
    }
    for (int32_t c = 0; c < d; c++) {
      const double *rc = R + (int64_t)c * d;
      double sum = 0.0;
      for (int32_t i = 0; i < d; i++) sum += rc[i] * v[i];
      m = util_maxreal(std::fabs(sum), m);
    }
  }
  return m;
}

// A lower bound on the largest magnitude of the semidefinite part of rd in
// the scaling R (rd's part unscaled, packed): on every block, the columns of
// R^T rd R through the row and column of the largest entry of guide (the
// same part of another point in that scaling, packed), whose largest entry
// lies in those columns where the two are near multiples of each other.
double sdpscaledbound(const intpntco *st, const double *R, const double *rd, const double *guide, double *v) {
  double m = 0.0;
  for (int32_t j = 0; j < st->numbarvar; j++) {
    const int32_t d = st->barvardim[j];
    const double *g = guide + st->barvarpackstart[j];
    int32_t a = 0, b = 0;
    double big = -1.0;
    int64_t q = 0;
    for (int32_t c = 0; c < d; c++)
      for (int32_t r = c; r < d; r++, q++)
        if (std::fabs(g[q]) > big) big = std::fabs(g[q]), a = r, b = c;
    if (d > 0)
      m = util_maxreal(congruencecolumns(d, R + st->barvarsquarestart[j], rd + st->barvarpackstart[j], a, b, v), m);
  }
  return m;
}

}  // namespace

// ax := A x + barA(X), timed.
void intpntco_primalproduct(intpntco *st, const double *x, const double *barx, double *ax) {
  const int32_t n = st->numvar, m = st->numcon, p = st->numbarvar;
  double t = intpntco_clockstart(st);
  if (n >= 1) {
    const int32_t status = ipfac_ax(st->ipfac, st->a, st->at, 1, x, n, 1.0, 0.0, ax, m);
    SYSENV_ASSERT(st->env, status == 0);
    intpntco_clockstop(st, kTimerAx, t);
  } else {
    for (int32_t i = 0; i < m; i++) ax[i] = 0.0;
  }
  if (p > 0 && m > 0) {
    t = intpntco_clockstart(st);
    mosm_mult(st->bara, ax, barx, 1.0, 1.0);
    intpntco_clockstop(st, kTimerBarAx, t);
  }
}

namespace {

// ax := A x + barA(X), aty := A^T y, atys := barA^*(y), each timed.
void products(intpntco *st, const double *x, const double *barx, const double *y, double *ax, double *aty,
              double *atys) {
  const int32_t n = st->numvar, m = st->numcon, p = st->numbarvar;
  const int64_t P = p > 0 ? st->barvarsize : 0;
  intpntco_primalproduct(st, x, barx, ax);
  double t = 0.0;
  if (n >= 1) {
    t = intpntco_clockstart(st);
    ipfac_aty(st->ipfac, st->a, 1, y, m, aty, n, 1.0, 0.0);
    intpntco_clockstop(st, kTimerAty, t);
  }
  if (p > 0) {
    t = intpntco_clockstart(st);
    if (m > 0)
      mosm_multtrans(st->bara, atys, y, 0.0, 1.0);
    else
      for (int64_t k = 0; k < P; k++) atys[k] = 0.0;
    intpntco_clockstop(st, kTimerBarAty, t);
  }
}


// The primal residual of a point with products ax: the rows rp, the bound
// rows rb and the fixed members re, each less tau times its data; the largest
// entry before the tau terms in *inf, and the largest after as the result.
double primalresidual(const intpntco *st, const double *ax, const double *x, const double *slack, double tau,
                      double *rp, double *rb, double *re, double *inf) {
  const int32_t m = st->numcon, nf = st->numextra, nb = intpntco_numslack(st);
  for (int32_t i = 0; i < m; i++) rp[i] = ax[i];
  for (int32_t j = 0; j < nb; j++) rb[j] = slack[j];
  intpntco_mapaxpy(st, x, rb, 0, 1.0);
  for (int32_t i = 0; i < nf; i++) re[i] = x[st->extraindex[i]];
  *inf = std::fmax(amax(m, rp), std::fmax(amax(nb, rb), amax(nf, re)));
  for (int32_t i = 0; i < m; i++) rp[i] -= tau * st->b[i];
  for (int32_t j = 0; j < nb; j++) rb[j] -= tau * st->bnd[j];
  for (int32_t i = 0; i < nf; i++) re[i] -= tau * st->extra[i];
  return std::fmax(amax(m, rp), std::fmax(amax(nb, rb), amax(nf, re)));
}

// The acceptance test of a trial's primal residual pfeas (trial tau) at the
// reduction factor theta: true when it refuses the trial.
bool primalrefused(const intpntco *st, const coiterate *it, double theta, double tau, double pfeas) {
  return pfeas > std::fmax(theta * it->pfeas, (1.0 + 1.0 / it->pscale) * st->param.tolpfeas * tau);
}

// The acceptance test's reduction factor at step alpha and centering gamma.
double acceptfactor(double alpha, double gamma) { return 1.0 - 0.2 * alpha * (1.0 - gamma); }

// The complementarity of a trial point but for its semidefinite blocks.
double trialgapoutsidesdp(const intpntco *st, const intpntco_trial *tr) {
  return sumsq(st->numvar - st->numloli - st->numrali, tr->lambda) + sumsq(intpntco_numslack(st), tr->lambdab) +
         tr->lambdatau * tr->lambdatau;
}

// The size of the products the gap residual by - cx - kappa of a trial point
// is formed from: rounding alone leaves a few units of it there.
double gapmagnitude(const intpntco *st, const intpntco_trial *tr) {
  double g = std::fabs(tr->kappa);
  for (int32_t j = 0; j < st->numvar; j++) g += std::fabs(st->c[j] * tr->x[j]);
  for (int32_t i = 0; i < st->numcon; i++) g += std::fabs(st->b[i] * tr->y[i]);
  for (int32_t j = 0; j < intpntco_numslack(st); j++) g += std::fabs(st->bnd[j] * tr->slackdual[j]);
  for (int32_t i = 0; i < st->numextra; i++) g += std::fabs(st->extra[i] * tr->extradual[i]);
  return g;
}

// The primal residual (rows rp, bound rows rb, fixed members re, all less
// tau times their data) in the units of the unscaled problem, over 2 plus
// its largest right-hand side; 0 when the problem is not scaled (pfeas is
// then the measure). Rows are scaled by their largest entry, so a row of
// large coefficients carries, unscaled, a residual that many times larger
// than the one the scaled test admits.
double unscaledpfeas(const intpntco *st, const double *rp, const double *rb, const double *re) {
  if (!st->rowscale) return 0.0;
  double r = amax(st->numextra, re);
  for (int32_t i = 0; i < st->numcon; i++) r = util_maxreal(std::fabs(rp[i]) * st->rowscale[i], r);
  // Bound rows of the bounded variables: one per lower-bounded variable, two
  // per ranged one, in the scaled variable's units; cone members are not scaled.
  const int32_t nl = st->numloli, nr = st->numrali, nb = intpntco_numslack(st);
  for (int32_t j = 0; j < nb; j++) {
    const int32_t v = j < nl ? j : (j < nl + 2 * nr ? nl + (j - nl) / 2 : -1);
    r = util_maxreal(std::fabs(rb[j]) / (v >= 0 && st->colscale ? st->colscale[v] : 1.0), r);
  }
  return r / (2.0 + st->nrmbunscaled);
}

}  // namespace

void intpntco_residuals(intpntco *st, const intpntco_point *p, double cx, double by, intpntco_feas *out,
                        int64_t cursor, int64_t capacity, double *work, bool *sdphformed) {
  const double t0 = intpntco_clockstart(st);
  const mathenv *T = st->mathenv;
  const int32_t n = st->numvar, m = st->numcon, nf = st->numextra;
  const int32_t nb = intpntco_numslack(st);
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
  out->pfeas = primalresidual(st, p->ax, p->x, p->slack, tau, rp, rb, re, &out->pfeasinf);
  out->pfeasunscaled = unscaledpfeas(st, rp, rb, re);
  // First-order objective shifts that would make the point feasible: y'rp
  // for the primal, x'rd for the dual side.
  // Beside each, the size of the products its residuals are formed from:
  // rounding alone leaves residuals of a few units of it, which no further
  // iteration removes.
  double perr = 0.0, derr = 0.0, pmag = 0.0, dmag = 0.0;
  for (int32_t i = 0; i < m; i++) {
    perr += p->y[i] * rp[i];
    pmag += std::fabs(p->y[i]) * (std::fabs(p->ax[i]) + tau * std::fabs(st->b[i]));
  }
  for (int32_t j = 0; j < nb; j++) {
    perr += p->slackdual[j] * rb[j];
    pmag += std::fabs(p->slackdual[j]) * (std::fabs(p->slack[j]) + tau * std::fabs(st->bnd[j]));
  }
  for (int32_t i = 0; i < nf; i++) {
    perr += p->extradual[i] * re[i];
    pmag += std::fabs(p->extradual[i]) * (std::fabs(p->x[st->extraindex[i]]) + tau * std::fabs(st->extra[i]));
  }

  // Dual: A^T y - M slackdual + extradual (fixed) + s (cones), barA^*(y) + S.
  dualresidual(st, p->aty, p->atys, p->slackdual, p->extradual, p->s, p->bars, 0.0, rd);
  double bnddual = 0.0;
  for (int32_t j = 0; j < nb; j++) bnddual = util_maxreal(std::fabs(p->slackdual[j] + p->slackdual2[j]), bnddual);
  out->dfeasbnd = bnddual;
  out->dfeasinf = std::fmax(bnddual, amax(n + P, rd));
  subtractcost(st, tau, rd);
  out->dfeas = amax(n + P, rd);
  for (int32_t j = 0; j < n; j++) {
    derr += p->x[j] * rd[j];
    dmag += std::fabs(p->x[j]) * (std::fabs(p->aty[j]) + tau * std::fabs(st->c[j]));
  }
  for (int32_t j = 0; j < nb; j++) {
    derr += p->slack[j] * (p->slackdual[j] + p->slackdual2[j]);
    dmag += std::fabs(p->slack[j]) * (std::fabs(p->slackdual[j]) + std::fabs(p->slackdual2[j]));
  }
  for (int32_t b = 0; b < st->numbarvar; b++) {
    const int32_t d = st->barvardim[b];
    int64_t q = st->barvarpackstart[b];
    for (int32_t c = 0; c < d; c++)
      for (int32_t r = c; r < d; r++, q++) derr += (r == c ? 1.0 : 2.0) * p->barx[q] * rd[n + q];
  }
  // Only the part of each shift above the rounding of its residuals counts:
  // where the objective is a small difference of large terms, that rounding
  // alone exceeds the gap tolerance, and the test would then hold back an
  // optimum that the method cannot improve until it stalls.
  // A NaN shift stays NaN.
  auto above = [](double e, double mag) {
    const double f = kRoundingUnits * DBL_EPSILON * mag;
    return e > f ? e - f : std::isnan(e) ? e : 0.0;
  };
  out->objerr = std::fmax(above(std::fabs(perr), pmag), above(std::fabs(derr), dmag));

  // The same residual in the point's scaling: W^-T on the cones and the
  // semidefinite congruence, with the scaled point in place of s and S.
  // Where barA^*(y) is diagonal its congruence costs a third of a general
  // one, and R^T C R, which the homogeneous column in this scaling takes
  // too, is formed apart (by the sparse product where C has few entries):
  // R^T barA^*(y) R - tau R^T C R.
  dualresidual(st, p->aty, p->atys, p->slackdual, p->extradual, nullptr, nullptr, tau, rd);
  const bool split = p->sdpdres && p->sdph && P > 0 && st->barc && intpntco_sdpdiagonaladjoint(st);
  if (split) {
    const double one = 1.0;
    for (int64_t k = 0; k < P; k++) {
      rd[n + k] = p->atys[k];
      p->sdph[k] = 0.0;
    }
    mosm_multtrans(st->barc, p->sdph, &one, 0.0, 1.0);
    intpntco_sdpscale(st, p->sdpr, p->sdph, p->sdph, 1, cursor, 1.0, 0.0, work, nullptr, nullptr, 1);
  }
  scaledual(st, p->eta, p->w, p->nswinv, p->sdpr, rd, cursor, work);
  if (split) {
    const double f = -1.0 / p->dtau;
    for (int64_t k = 0; k < P; k++) {
      rd[n + k] -= tau * p->sdph[k];
      p->sdph[k] *= f;
    }
  }
  if (sdphformed) *sdphformed = split;
  for (int32_t j = nl; j < n; j++) rd[j] += p->lambda[j - nl];
  for (int32_t k = st->conecount[INTPNTCO_CT_QUAD];
       st->numcone > 0 && k < st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD]; k++) {
    const int32_t a = st->conestart[k];
    const double l0 = p->lambda[a - nl], l1 = p->lambda[a - nl + 1];
    rd[a] += (l0 + l1) * kRsqrt2 - l0;
    rd[a + 1] += (l0 - l1) * kRsqrt2 - l1;
  }
  for (int32_t j = 0; j < st->numbarvar; j++) {
    const int32_t d = st->barvardim[j];
    int64_t q = n + st->barvarpackstart[j];
    for (int32_t c = 0; c < d; c++) {
      rd[q] += p->lambdasdp[st->barvardimstart[j] + c];
      q += d - c;
    }
  }
  if (p->sdpdres)
    for (int64_t k = 0; k < P; k++) p->sdpdres[k] = rd[n + k];
  out->dfeassc = amax(n + P, rd);
  double sc = 0.0;
  for (int32_t j = 0; j < nb; j++) sc = util_maxreal(std::fabs(p->slackdual[j] / p->wb[j] + p->lambdab[j]), sc);
  out->dfeasbndsc = sc;

  out->gfeas = std::fabs(by - cx - p->kappa);
  const double g = (by - cx) / p->dtau - p->lambdatau;
  out->gfeassc = std::fabs(g);
  out->facreg1 = 0.01 * std::sqrt(sumsq(m, rp) + g * g * p->dtau * p->dtau);
  intpntco_clockstop(st, kTimerFeas, t0);
}

void intpntco_storefeas(coiterate *it, const intpntco_feas *f, double maxpivtol) {
  it->pfeas = f->pfeas;
  it->dfeas = f->dfeas;
  it->dfeassc = f->dfeassc;
  it->dfeasbnd = f->dfeasbnd;
  it->dfeasbndsc = f->dfeasbndsc;
  it->gfeas = f->gfeas;
  it->gfeassc = f->gfeassc;
  it->pfeasinf = f->pfeasinf;
  it->dfeasinf = f->dfeasinf;
  it->objerr = f->objerr;
  it->pfeasunscaled = f->pfeasunscaled;
  // facreg1 is the factor's pivot tolerance: a pivot below it (relative to
  // the diagonal) is raised to it. It follows the residual down, but never
  // exceeds the settings' maxpivtol: a tolerance of a sizeable fraction of
  // the diagonal (as the residual gives far from feasibility) raises ordinary
  // pivots, so the directions miss the primal rows by a fixed share of the
  // residual and the method stalls.
  it->facreg1 = std::fmin(f->facreg1, maxpivtol);
}

void intpntco_evaliterate(intpntco *st, coiterate *it, int64_t cursor, int64_t capacity, double *work) {
  const double t0 = intpntco_clockstart(st);
  const int32_t n = st->numvar, m = st->numcon, nf = st->numextra, p = st->numbarvar;
  const int32_t nb = intpntco_numslack(st);
  const int32_t nl = st->numloli + st->numrali;

  double pobj = 0.0;
  int32_t j = 0;
  for (; j + 1 < n; j += 2) pobj += st->c[j] * st->x[j] + st->c[j + 1] * st->x[j + 1];
  if (j < n) pobj += st->c[j] * st->x[j];
  if (p > 0 && st->barc) mosm_mult(st->barc, &pobj, st->barx, 1.0, 1.0);
  const double dobj = (dotp(m, st->b, st->y) + dotp(nf, st->extra, st->extradual)) + dotp(nb, st->bnd, st->slackdual);
  it->pobj = it->cx = pobj;
  it->dobj = it->by = dobj;

  products(st, st->x, st->barx, st->y, it->ax, it->aty, it->atys);
  intpntco_point pt{st->x,       st->s,         st->barx,     st->bars,   st->slack,  st->slackdual,
                    st->extradual, st->slackdual2, st->y,       st->tau,    st->kappa,  it->lambdatau,
                    it->dtau,    it->lambda,    it->lambdasdp, it->lambdab, it->wb,    it->w,
                    it->eta,     it->nswinv,    it->sdpr,     it->ax,     it->aty,    it->atys,
                    it->sdpdres, it->hombarh};
  intpntco_feas f;
  bool formed = false;
  intpntco_residuals(st, &pt, pobj, dobj, &f, cursor, capacity, work, &formed);
  it->sdpdrestau = it->sdpdres ? st->tau : NAN;
  it->hombarhtau = formed ? st->tau : NAN;
  intpntco_storefeas(it, &f, st->param.maxpivtol);

  const int64_t D = p > 0 ? st->barvardimstart[p] : 0;
  it->cgap = sumsq(n - nl, it->lambda) + sumsq(D, it->lambdasdp) + sumsq(nb, it->lambdab) +
             it->lambdatau * it->lambdatau;
  intpntco_clockstop(st, kTimerEval, t0);
}

void intpntco_measuretrial(intpntco *st, const intpntco_trial *tr, double *ax, double *aty, double *atys, double *cx,
                           double *by, intpntco_feas *f, int64_t cursor, int64_t capacity, double *work,
                           double *sdpdres, double *sdph, bool *sdphformed) {
  const int32_t n = st->numvar, m = st->numcon, nf = st->numextra, p = st->numbarvar;
  const int32_t nb = intpntco_numslack(st);
  products(st, tr->x, tr->barx, tr->y, ax, aty, atys);
  *cx = dotp(n, st->c, tr->x);
  if (p > 0 && st->barc) mosm_mult(st->barc, cx, tr->barx, 1.0, 1.0);
  *by = dotp(m, st->b, tr->y) + dotp(nb, st->bnd, tr->slackdual) + dotp(nf, st->extra, tr->extradual);
  const intpntco_point pt{tr->x,      tr->s,         tr->barx,     tr->bars,    tr->slack, tr->slackdual,
                          tr->extradual, tr->slackdual2, tr->y,     tr->tau,     tr->kappa, tr->lambdatau,
                          tr->dtau,   tr->lambda,    tr->lambdasdp, tr->lambdab, tr->wb,    tr->w,
                          tr->eta,    tr->nswinv,    tr->sdpr,     ax,          aty,       atys,
                          sdpdres,    sdph};
  intpntco_residuals(st, &pt, *cx, *by, f, cursor, capacity, work, sdphformed);
}

bool intpntco_trialgaprefused(const intpntco *st, const coiterate *it, const intpntco_trial *tr, double gamma,
                              double alpha, double *gap) {
  // Each block's squared eigenvalues sum to trace(L' S L) = X.S (X = L L').
  const double gbar = trialgapoutsidesdp(st, tr) + intpntco_packeddot(st, tr->barx, tr->bars);
  *gap = gbar;
  return gbar > acceptfactor(alpha, gamma) * it->cgap;
}

bool intpntco_trialprimalrefused(intpntco *st, const coiterate *it, const intpntco_trial *tr, double gamma,
                                 double alpha, int64_t cursor, int64_t capacity, double *work) {
  const mathenv *T = st->mathenv;
  double *ax, *rp, *rb, *re;
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, st->numcon, &ax);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, st->numcon, &rp);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, intpntco_numslack(st), &rb);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, st->numextra, &re);
  sysenv_checkspace(st->env, __FILE__, __LINE__, (uint64_t)cursor, (uint64_t)capacity);
  intpntco_primalproduct(st, tr->x, tr->barx, ax);
  double inf = 0.0;
  const double pfeas = primalresidual(st, ax, tr->x, tr->slack, tr->tau, rp, rb, re, &inf);
  return primalrefused(st, it, acceptfactor(alpha, gamma), tr->tau, pfeas);
}

void intpntco_copytrial(intpntco *st, const intpntco_trial *tr) {
  const int32_t n = st->numvar, m = st->numcon, nf = st->numextra, p = st->numbarvar;
  const int32_t nb = intpntco_numslack(st), nl = st->numloli + st->numrali;
  const int64_t P = p > 0 ? st->barvarsize : 0;
  auto copy = [](int64_t len, const double *from, double *to) {
    for (int64_t i = 0; i < len; i++) to[i] = from[i];
  };
  copy(n, tr->x, st->x);
  copy(n - nl, tr->s, st->s);
  copy(P, tr->barx, st->barx);
  copy(P, tr->bars, st->bars);
  copy(nb, tr->slack, st->slack);
  copy(nb, tr->slackdual2, st->slackdual2);
  copy(nb, tr->slackdual, st->slackdual);
  copy(nf, tr->extradual, st->extradual);
  copy(m, tr->y, st->y);
  st->tau = tr->tau;
  st->kappa = tr->kappa;
}

int32_t intpntco_acceptstep(intpntco *st, coiterate *it, const intpntco_trial *tr, double gamma, double beta,
                            double alpha, int64_t cursor, int64_t capacity, double *work, int32_t unscaled) {
  const double t0 = intpntco_clockstart(st);
  const mathenv *T = st->mathenv;
  const int32_t n = st->numvar, m = st->numcon, nf = st->numextra, p = st->numbarvar, K = st->numcone;
  const int32_t nb = intpntco_numslack(st);
  const int32_t nl = st->numloli + st->numrali;
  const int64_t P = p > 0 ? st->barvarsize : 0, D = p > 0 ? st->barvardimstart[p] : 0;
  auto done = [&](int32_t status) {
    intpntco_clockstop(st, kTimerAccept, t0);
    return status;
  };
  double *qdet, *qnorm2, *ax, *aty, *atys;
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, K, &qdet);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, K, &qnorm2);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, m, &ax);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, n, &aty);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, P, &atys);
  sysenv_checkspace(st->env, __FILE__, __LINE__, (uint64_t)cursor, (uint64_t)capacity);

  // Complementarity.
  const double gbar = trialgapoutsidesdp(st, tr) + sumsq(D, tr->lambdasdp);
  const double theta = acceptfactor(alpha, gamma);
  if (gbar > theta * it->cgap) return done(2);

  // Products, objectives and residuals of the trial point.
  double cx = 0.0, by = 0.0;
  intpntco_feas f;
  // The iterate's scaled dual residual gives way to the trial's, which
  // becomes the iterate's on acceptance.
  it->sdpdrestau = it->hombarhtau = NAN;
  bool hformed = false;
  intpntco_measuretrial(st, tr, ax, aty, atys, &cx, &by, &f, cursor, capacity, work, it->sdpdres, it->hombarh,
                        &hformed);

  const intpntparam &pr = st->param;
  if (primalrefused(st, it, theta, tr->tau, f.pfeas)) return done(4);
  // The current iterate's residuals in the new scaling, the references of
  // the dual tests (taken only when the primal test passed: nothing else
  // reads them). The first is a congruence of every semidefinite block, and
  // a trial whose dual residual is within its floor passes its test
  // whatever it is: it is then not formed.
  double n1 = 0.0, n2 = 0.0;
  const bool dualabovefloor = f.dfeas > (1.0 + 1.0 / it->dscale) * pr.toldfeas * tr->tau;
  if (dualabovefloor) {
    int64_t c = cursor;
    double *rd;
    T->bufslice(T, __FILE__, __LINE__, &c, 0, work, n + P, &rd);
    sysenv_checkspace(st->env, __FILE__, __LINE__, (uint64_t)c, (uint64_t)capacity);
    dualresidual(st, it->aty, it->atys, st->slackdual, st->extradual, st->s, st->bars, st->tau, rd);
    // The test below passes for every n1 not below a bound within the
    // margin of rounding: columns of each block's congruence through the
    // trial's largest scaled entry then settle it at a small share of the
    // congruence's work (the two residuals are near multiples of each other
    // after a full Newton step), and the congruence is formed only when
    // they do not.
    bool settled = false;
    if (p > 0 && it->sdpdres) {
      int64_t cv = c;  // v is done with before the congruence's slices
      double *v;
      T->bufslice(T, __FILE__, __LINE__, &cv, 0, work, st->maxbarvardim, &v);
      sysenv_checkspace(st->env, __FILE__, __LINE__, (uint64_t)cv, (uint64_t)capacity);
      const double bound = kBoundMargin * sdpscaledbound(st, tr->sdpr, rd + n, it->sdpdres, v);
      if (bound > 0.0 && !(f.dfeassc > theta * bound)) {
        scaledual(st, tr->eta, tr->w, tr->nswinv, nullptr, rd, c, work);
        n1 = std::fmax(amax(n, rd), bound);
        settled = true;
      }
    }
    if (!settled) {
      scaledual(st, tr->eta, tr->w, tr->nswinv, tr->sdpr, rd, c, work);
      n1 = amax(n + P, rd);
    }
  }
  for (int32_t j = 0; j < nb; j++) n2 = util_maxreal(std::fabs((st->slackdual[j] + st->slackdual2[j]) / tr->wb[j]), n2);
  if (n1 > 0.0 && f.dfeassc > theta * n1 && dualabovefloor) return done(4);
  if (n2 > 0.0 && f.dfeasbndsc > theta * n2 && f.dfeasbnd > (1.0 + 1.0 / it->dscale2) * pr.toldfeas * tr->tau)
    return done(4);
  // Without semidefinite blocks and rotated cones the gap residual is held
  // to no less than its own rounding: as tau falls towards a certificate
  // its floor falls with it, while the residual stays at the rounding of
  // c'x and b'y, and every step was refused (lpi_ceria3d in the dual form, a
  // gap of 1.7e-13 from terms of 312 against a floor of 9e-30, stalled at a
  // ray residual 2.6e4 times its tolerance). On a semidefinite block, and
  // on a 2 x 2 one solved as a rotated cone, the floor let a Farkas
  // certificate end as a ray, so those problems keep the plain test.
  const bool gaprounding = p == 0 && (K == 0 || st->conecount[INTPNTCO_CT_RQUAD] == 0);
  if (f.gfeassc > theta * it->gfeassc * it->dtau / tr->dtau &&
      f.gfeas > (1.0 + 1.0 / it->gscale) * pr.tolrelgap * tr->tau &&
      (!gaprounding || f.gfeas > kRoundingUnits * DBL_EPSILON * gapmagnitude(st, tr)))
    return done(4);

  // Centrality of every block against beta times the new mu.
  const double mubar = gbar / it->nu, bound = beta * mubar;
  double cm = tr->lambdatau * tr->lambdatau;
  for (int32_t j = 0; j < nb && cm >= bound; j++) cm = std::fmin(cm, tr->lambdab[j] * tr->lambdab[j]);
  const int32_t nq = K > 0 ? st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD] : 0;
  for (int32_t k = 0; k < nq && cm >= bound; k++) {
    const int32_t a = st->conestart[k] - nl, dk = st->conestart[k + 1] - st->conestart[k];
    const double *l = tr->lambda + a;
    const double N = sumsq(dk, l), J = dk > 0 ? l[0] * l[0] - sumsq(dk - 1, l + 1) : 0.0;
    qdet[k] = J;
    qnorm2[k] = N;
    if (!(N > 0.0)) return done(3);
    cm = std::fmin(cm, J * J / N);
  }
  const int32_t ne = K > 0 ? st->conecount[INTPNTCO_CT_PEXP] : 0;
  for (int32_t k = nq; k < K && cm >= bound; k++) {
    const int32_t a = st->conestart[k];
    const int32_t power = k >= nq + ne;
    double g[3], gs[3];
    if (power) {
      intpntco_powgrad(tr->x + a, st->powalpha[k], g);
      intpntco_powconjgrad(tr->s + (a - nl), gs, st->powalpha[k]);
    } else {
      intpntco_expgrad(tr->x + a, g);
      intpntco_expconjgrad(tr->s + (a - nl), gs);
    }
    const double c = 3.0 / (g[0] * gs[0] + g[1] * gs[1] + g[2] * gs[2]);
    cm = std::fmin(cm, c);
    if (c < bound) {
      if (pr.loglevel > 0)
        sysenv_printf(st->env, power ? "%d: pow-cone centrality failed. alpha=%e\n"
                                     : "%d: exp-cone centrality failed. alpha=%e\n",
                      power ? 8208 : 8187, alpha);
      return done(1);
    }
  }
  for (int32_t j = 0; j < p; j++) {
    const int32_t d = st->barvardim[j];
    double e = tr->lambdasdp[st->barvardimstart[j]];
    for (int32_t c = 1; c < d; c++) e = std::fmin(e, tr->lambdasdp[st->barvardimstart[j] + c]);
    if (d > 0) cm = std::fmin(cm, e * e);
  }
  if (cm < bound) return done(1);
  // On the way to an optimum (not a certificate, where tau falls and the
  // residuals need not), the explicit dual residual must not grow.
  if (unscaled && it->tkstatus > 0.5 && f.dfeas > it->dfeas * (tr->tau / st->tau) &&
      f.dfeas > (1.0 + 1.0 / it->dscale) * pr.toldfeas * tr->tau)
    return done(11);

  // Accepted: the trial point and its scaling become the iterate.
  auto copy = [](int64_t len, const double *from, double *to) {
    for (int64_t i = 0; i < len; i++) to[i] = from[i];
  };
  const int32_t n3 = K - nq;
  intpntco_copytrial(st, tr);
  copy(n - nl, tr->lambda, it->lambda);
  copy(n - nl, tr->w, it->w);
  copy(nq, tr->eta, it->eta);
  copy(9 * (int64_t)n3, tr->nsw, it->nsw);
  copy(9 * (int64_t)n3, tr->nswinv, it->nswinv);
  copy(nb, tr->lambdab, it->lambdab);
  copy(nb, tr->wb, it->wb);
  it->lambdatau = tr->lambdatau;
  it->tkscale = it->dtau = tr->dtau;
  copy(nq, qdet, it->qdet);
  copy(nq, qnorm2, it->qnorm2);
  copy(D, tr->lambdasdp, it->lambdasdp);
  if (p > 0) {
    const int64_t sq = st->barvarsquarestart[p];
    copy(sq, tr->sdpr, it->sdpr);
    if (tr->sdprinv && it->sdprinv) copy(sq, tr->sdprinv, it->sdprinv);
  }
  copy(m, ax, it->ax);
  copy(n, aty, it->aty);
  copy(P, atys, it->atys);
  if (it->sdpdres) it->sdpdrestau = tr->tau;
  if (hformed) it->hombarhtau = tr->tau;
  // The cost in the new scaling.
  copy(n, st->c, it->cbar);
  if (K > 0) {
    if (nq > 0) intpntco_quadscaleall(st, it->eta, it->w, it->cbar + st->conestart[0], 1);
    for (int32_t k = nq; k < K; k++) intpntco_mul3(it->nswinv + 9 * (k - nq), it->cbar + st->conestart[k], 1);
  }
  it->cbarnorm = amax(n, it->cbar);
  it->psize = std::fmax(amax(n, st->x), amax(P, st->barx));
  it->dsize = std::fmax(amax(m, st->y), std::fmax(amax(nb, st->slackdual), amax(nf, st->extradual)));
  it->cgap = gbar;
  it->cx = cx;
  it->by = by;
  intpntco_storefeas(it, &f, st->param.maxpivtol);
  it->mu = gbar / it->nu;
  it->cmes = cm / it->mu;
  it->pobj = (cx / st->tau + st->cfix) * pr.objscale;
  it->dobj = (by / st->tau + st->cfix) * pr.objscale;
  return done(0);
}

namespace {

// The largest distance of the quadratic and rotated quadratic cones' members
// of v (v[j - first] holds variable j) to their cones.
double quadconeviolation(const intpntco *st, const double *v, int32_t first) {
  double worst = 0.0;
  const int32_t nq = st->numcone > 0 ? st->conecount[INTPNTCO_CT_QUAD] : 0;
  const int32_t nr = st->numcone > 0 ? st->conecount[INTPNTCO_CT_RQUAD] : 0;
  for (int32_t k = 0; k < nq + nr; k++) {
    const int32_t a = st->conestart[k], e = st->conestart[k + 1];
    const double *x = v + (a - first);
    const int32_t d = e - a;
    if (d <= 0) continue;
    double q = 0.0;
    for (int32_t i = k < nq ? 1 : 2; i < d; i++) q = std::hypot(q, x[i]);
    worst = std::fmax(worst, k < nq ? mathext_quadconedist(x[0], q) : mathext_rquadconedist(x[0], d > 1 ? x[1] : 0.0, q));
  }
  return worst;
}

}  // namespace

void intpntco_checkprimal(intpntco *st, double *obj, double *bi, double *cni, double *maxeqi, int64_t cursor,
                          int64_t capacity, double *work, double t) {
  sysenv *env = st->env;
  const mathenv *T = st->mathenv;
  const int32_t n = st->numvar, m = st->numcon, nf = st->numextra, nb = intpntco_numslack(st);
  const int32_t nl = st->numloli + st->numrali;
  const int64_t P = st->numbarvar > 0 ? st->barvarsize : 0;
  double *ax, *aty, *atys, *rb;
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, m, &ax);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, n, &aty);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, P, &atys);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, nb, &rb);
  sysenv_checkspace(env, __FILE__, __LINE__, (uint64_t)cursor, (uint64_t)capacity);
  sysenv_printf(env, "\nChecking primal solution\n");
  *obj = dotp(n, st->c, st->x) + st->cfix * t;
  if (P > 0 && st->barc) mosm_mult(st->barc, obj, st->barx, 1.0, 1.0);
  sysenv_printf(env, "primal obj   : %.6e unscaled: %.6e\n", *obj, *obj * st->param.objscale);
  double v = 0.0;
  for (int32_t j = 0; j < nl; j++) v = std::fmax(v, -st->x[j]);
  for (int32_t j = 0; j < nb; j++) v = std::fmax(v, -st->slack[j]);
  *bi = v;
  sysenv_printf(env, "primal bi    : %.1e\n", *bi);
  *cni = quadconeviolation(st, st->x, 0);
  sysenv_printf(env, "primal cni   : %.1e\n", *cni);
  products(st, st->x, st->barx, st->y, ax, aty, atys);
  double ra = 0.0, rbnd = 0.0, rfx = 0.0;
  for (int32_t i = 0; i < m; i++) ra = std::fmax(ra, std::fabs(st->b[i] * t - ax[i]));
  for (int32_t j = 0; j < nb; j++) rb[j] = st->slack[j];
  intpntco_mapaxpy(st, st->x, rb, 0, 1.0);
  for (int32_t j = 0; j < nb; j++) rbnd = std::fmax(rbnd, std::fabs(rb[j] - t * st->bnd[j]));
  for (int32_t i = 0; i < nf; i++) rfx = std::fmax(rfx, std::fabs(st->x[st->extraindex[i]] - t * st->extra[i]));
  *maxeqi = std::fmax(ra, std::fmax(rbnd, rfx));
  sysenv_printf(env, "primal maxeqi: %.1e (%.1e,%.1e,%.1e)\n", *maxeqi, ra, rbnd, rfx);
}

void intpntco_checkdual(intpntco *st, double *obj, double *bi, double *maxcni, double *maxeqi, int64_t cursor,
                        int64_t capacity, double *work, double t) {
  sysenv *env = st->env;
  const mathenv *T = st->mathenv;
  const int32_t n = st->numvar, m = st->numcon, nf = st->numextra, nb = intpntco_numslack(st);
  const int32_t nl = st->numloli + st->numrali;
  const int64_t P = st->numbarvar > 0 ? st->barvarsize : 0;
  double *ax, *aty, *atys, *rd;
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, m, &ax);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, n, &aty);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, P, &atys);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, n + P, &rd);
  sysenv_checkspace(env, __FILE__, __LINE__, (uint64_t)cursor, (uint64_t)capacity);
  sysenv_printf(env, "\nChecking dual solution\n");
  const double by = dotp(m, st->b, st->y), bz = dotp(nb, st->bnd, st->slackdual);
  const double bf = dotp(nf, st->extra, st->extradual), cf = st->cfix * t;
  *obj = by + bz + bf + cf;
  sysenv_printf(env, "(%e,%e,%e,%e)\n", by, bz, bf, cf);
  sysenv_printf(env, "dual obj     : %.6e unscaled: %.6e\n", *obj, *obj * st->param.objscale);
  double v = 0.0;
  // The bound slacks' duals are slackdual2 (slackdual is their negative in the dual residual).
  for (int32_t j = 0; j < nb; j++) v = std::fmax(v, -st->slackdual2[j]);
  *bi = v;
  sysenv_printf(env, "dual bi      : %.1e\n", *bi);
  *maxcni = n > nl ? quadconeviolation(st, st->s, nl) : 0.0;
  sysenv_printf(env, "dual maxcni  : %.1e\n", *maxcni);
  // t c - A'y less the bound duals, the fixed members' duals and the cones' dual slacks.
  products(st, st->x, st->barx, st->y, ax, aty, atys);
  dualresidual(st, aty, atys, st->slackdual, st->extradual, st->s, st->bars, t, rd);
  *maxeqi = amax(n + P, rd);
  sysenv_printf(env, "dual maxeqi  : %.1e\n", *maxeqi);
}
