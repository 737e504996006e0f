// Termination of the conic interior-point method: the classification of a
// point of the homogeneous model, the test of a full affine step, and the
// dual slacks the solution reports, recomputed from y and projected.
#include <cmath>

#include "cpub/parallel.h"
#include "cpub/util.h"
#include "homo/intpntco.h"
#include "math/mathenv.h"
#include "math/mathext_expcone.h"
#include "math/mathext_powcone.h"
#include "math/mosm.h"

namespace {

constexpr int32_t kTimerCheck = 15, kTimerBarProj = 60;
constexpr double kRsqrt2 = 0.7071067811865475;

double amax(int64_t n, const double *x) {
  double m = 0.0;
  for (int64_t i = 0; i < n; i++) m = util_maxreal(m, std::fabs(x[i]));
  return m;
}

// The largest |a_i - b_i|, NaN when a difference is NaN.
double maxdiff(int64_t n, const double *a, const double *b) {
  double m = 0.0;
  for (int64_t i = 0; i < n; i++) {
    const double d = std::fabs(a[i] - b[i]);
    if (std::isnan(d)) return d;
    m = util_maxreal(m, d);
  }
  return m;
}

inline void rotate(double *x) {
  const double a = (x[0] + x[1]) * kRsqrt2, b = (x[0] - x[1]) * kRsqrt2;
  x[0] = a;
  x[1] = b;
}

// Scratch of the final solution: the slack candidate and its copy (n), the
// semidefinite candidate and its copy (P), and the projection's squares.
struct finalwork {
  double *s, *s0, *S, *S0, *A, *B, *eig;
};

// s := v + M slackdual - extradual at the fixed members (v = tau c - A'y,
// with the linear entries then zeroed, or v = -A'y).
void formslack(intpntco *st, const coiterate *it, int32_t withc, double *s) {
  const int32_t n = st->numvar, nl = st->numloli + st->numrali;
  for (int32_t j = 0; j < n; j++) s[j] = (withc ? st->tau * st->c[j] : 0.0) - it->aty[j];
  intpntco_mapaxpy(st, st->slackdual, s, 1, -1.0);
  for (int32_t i = 0; i < st->numextra; i++) s[st->extraindex[i]] -= st->extradual[i];
  if (withc)
    for (int32_t j = 0; j < nl; j++) s[j] = 0.0;
}

// The cone members of s onto the dual cones.
void projectslack(intpntco *st, double *s) {
  const int32_t K = st->numcone;
  if (K <= 0) return;
  const int32_t nq = st->conecount[INTPNTCO_CT_QUAD], nr = st->conecount[INTPNTCO_CT_RQUAD];
  const int32_t ne = st->conecount[INTPNTCO_CT_PEXP];
  for (int32_t k = 0; k < K; k++) {
    const int32_t a = st->conestart[k], d = st->conestart[k + 1] - a;
    double *v = s + a;
    if (k < nq) {
      intpntco_projquad(d, v);
    } else if (k < nq + nr) {
      rotate(v);
      intpntco_projquad(d, v);
      rotate(v);
    } else {
      double w[3] = {v[0], v[1], v[2]}, q[3];
      if (k < nq + nr + ne) {
        mathext_expcone_projectdual(st->env, w, v, q);
      } else {
        const double alpha[2] = {st->powalpha[k], 1.0 - st->powalpha[k]};
        mathext_projdualpowcone(st->env, st->mathenv, 3, 2, alpha, w, v, q);
      }
    }
  }
}

// Forms and projects the slack candidate; returns its measure.
double slackcandidate(intpntco *st, const coiterate *it, int32_t withc, finalwork &w) {
  const int32_t n = st->numvar, nl = st->numloli + st->numrali;
  formslack(st, it, withc, w.s);
  if (withc) {
    // The linear entries count with their values before the zeroing.
    for (int32_t j = 0; j < n; j++) w.s0[j] = (st->tau * st->c[j]) - it->aty[j];
    intpntco_mapaxpy(st, st->slackdual, w.s0, 1, -1.0);
    for (int32_t i = 0; i < st->numextra; i++) w.s0[st->extraindex[i]] -= st->extradual[i];
    for (int32_t j = nl; j < n; j++) w.s0[j] = w.s[j];
  } else {
    for (int32_t j = 0; j < n; j++) w.s0[j] = w.s[j];
  }
  projectslack(st, w.s);
  if (withc) return maxdiff(n, w.s, w.s0);
  // A linear variable has no slack of its own: a certificate must meet its
  // dual row exactly, so what -A'y leaves there counts as the residual.
  // Measured on the cone members alone, a stalled feasible iterate whose
  // linear rows still carry tau c passed for a certificate.
  return util_maxreal(maxdiff(n - nl, w.s + nl, w.s0 + nl), amax(nl, w.s));
}

// Forms and projects the semidefinite candidate S = tau C - barA*(y) (or
// -barA*(y)); its measure, or -1 when a block's projection failed.
double sdpcandidate(intpntco *st, const coiterate *it, int32_t withc, finalwork &w) {
  const int32_t p = st->numbarvar;
  if (p <= 0) return 0.0;
  const int64_t P = st->barvarsize;
  for (int64_t k = 0; k < P; k++) w.S[k] = 0.0;
  if (withc && st->barc) {
    const double one = 1.0;
    mosm_multtrans(st->barc, w.S, &one, 0.0, st->tau);
  }
  for (int64_t k = 0; k < P; k++) w.S[k] -= it->atys[k];
  for (int64_t k = 0; k < P; k++) w.S0[k] = w.S[k];
  const double t = intpntco_clockstart(st);
  intpntco_sdpprojectdata data{st, w.S, w.A, w.B, w.eig, &st->kernelstatus};
  parallel_forint(st->numtasks > 1, 0, p, 1, intpntco_sdpprojectblock, &data);
  intpntco_clockstop(st, kTimerBarProj, t);
  if (st->kernelstatus != 0) return -1.0;
  return maxdiff(P, w.S, w.S0);
}

}  // namespace

int32_t intpntco_checkterm(const intpntparam *p, int32_t *prosta, int32_t *solsta, double psize, double dsize,
                           double pscale, double dscale, double dscale2, double cx, double by, double pfeas,
                           double dfeas, double dfeasbnd, double pfeasinf, double dfeasinf, double tau,
                           double factor, double objerr, double pfeasunscaled) {
  *prosta = *solsta = 0;
  // A NaN measure fails every tolerance: nothing is concluded from it.
  const double measures[] = {psize,    dsize, cx,  by,     pfeas,        dfeas,
                             dfeasbnd, pfeasinf, dfeasinf, tau, objerr, pfeasunscaled};
  for (double v : measures)
    if (std::isnan(v)) return 1;
  const double tolP = p->tolpfeas, tolD = p->toldfeas, tolG = p->tolrelgap, tolI = p->tolinfeas;
  double ro = 1.0, roopt = 0.0;
  if (tau > 0.0) {
    const double fp = (1.0 + 1.0 / pscale) * tolP * tau;
    if (pfeas > fp && tolP > 0.0) ro = pfeas / fp;
    if (dfeas > (1.0 + 1.0 / dscale) * ro * tolD * tau && tolD > 0.0) ro = dfeas / ((1.0 + 1.0 / dscale) * tolD * tau);
    if (dfeasbnd > ro * tolD * (1.0 + 1.0 / dscale2) * tau && tolD > 0.0)
      ro = dfeasbnd / (tolD * (1.0 + 1.0 / dscale2) * tau);
    // The gap is relative to the caller's objective, its constant included:
    // with c scaled by 1/objscale, the caller's one is 1/objscale here.
    const double pc = cx / tau, db = by / tau;
    const double one = p->objscale != 0.0 ? 1.0 / std::fabs(p->objscale) : 1.0;
    const double den = util_minreal(std::fabs(pc + p->objfix), std::fabs(db + p->objfix)) + one;
    const double relgap = std::fabs(pc - db) / den;
    if (relgap > ro * tolG) ro = relgap / tolG;
    // Objectives that agree are not yet optimal when the residuals, weighed
    // by the values they meet, may still move them by more than the gap
    // tolerance: the feasibility tolerances are relative to the data, not to
    // the solution, and large duals turn a small residual into a large error.
    // The shift only holds optimality back: it is no evidence of infeasibility.
    // It is held to the settings' multiple of the gap tolerance, or in the
    // near test to the near factor's when that is larger: the two do not
    // multiply (qap6 stalled and then passed the near test 2.4e-5 above the
    // optimum's proven bound).
    const double tolE = util_maxreal(1.0, p->objerrfactor / util_maxreal(1.0, factor)) * tolG;
    const double relerr = objerr / (tau * tau) / den;
    if (relerr > ro * tolE) roopt = relerr / tolE;
    // The primal residual in the units of the unscaled problem may not
    // exceed even the near-optimal tolerance: a row of large coefficients is
    // scaled down by its largest entry, and the scaled test then admits that
    // many times the residual in the caller's units (a row of entries up to
    // 6e6 violated by 20, with an objective 4.6e-5 off, passed).
    const double nearp = util_maxreal(1.0, p->nearrel) * tolP * tau;
    if (tolP > 0.0 && pfeasunscaled > nearp) roopt = util_maxreal(roopt, 1e30);
  } else {
    ro = 1e30;
  }
  roopt = util_maxreal(ro, roopt);
  double rp = 1.0, rd = 1.0, ri = 1.0;
  if (by <= 0.0)
    rp = 1e30;
  else if (tolI > 0.0 && dfeasinf > tolI * by)
    rp = dfeasinf / (tolI * by);
  if (cx >= 0.0)
    rd = 1e30;
  else if (tolI > 0.0 && pfeasinf > -tolI * cx)
    rd = pfeasinf / (-tolI * cx);
  const double M = util_maxreal(util_maxreal(util_maxreal(dfeasinf, pfeasinf), std::fabs(by)), std::fabs(cx));
  const double W = util_maxreal(util_maxreal(1.0, psize), dsize), size = util_maxreal(psize, dsize);
  if (M > W * tolI && size > 1e-12) ri = M / (tolI * W);
  auto min3 = [](double a, double b, double c) { return util_minreal(util_minreal(a, b), c); };
  auto set = [&](int32_t a, int32_t b) {
    *prosta = a;
    *solsta = b;
  };
  if (min3(1.0, rp, rd) >= roopt)
    set(1, 1);
  else if (min3(1.0, ro, rd) >= rp)
    set(4, 5);
  else if (min3(1.0, ro, rp) >= rd)
    set(5, 6);
  else if (util_minreal(factor, 0.01 * util_minreal(rp, rd)) >= roopt)
    set(1, 1);
  else if (min3(factor, 0.01 * util_minreal(ro, rd), ri) >= rp)
    set(4, 5);
  else if (min3(factor, 0.01 * util_minreal(ro, rp), ri) >= rd)
    set(5, 6);
  else if (M < factor * tolI * W && size > 1e-10)
    set(7, dsize > psize ? 14 : 15);
  return 0;
}

void intpntco_testfullstep(intpntco *st, coiterate *it, const int32_t *slackstat, const int32_t *conestat,
                           const intpntco_dir *d, double alpha, int64_t cursor, int64_t capacity, double *work) {
  const mathenv *T = st->mathenv;
  const int32_t n = st->numvar, m = st->numcon, nf = st->numextra, K = st->numcone, p = st->numbarvar;
  const int32_t nb = intpntco_numslack(st);
  const int32_t nl = st->numloli + st->numrali;
  const int64_t P = p > 0 ? st->barvarsize : 0;
  intpntco_trial tr{};
  intpntco_carvetrial(st, &tr, &cursor, capacity, work);
  double *ax, *aty, *atys;
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, m, &ax);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, n, &aty);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, P, &atys);
  sysenv_checkspace(st->env, __FILE__, __LINE__, (uint64_t)cursor, (uint64_t)capacity);
  // The stepped point in original coordinates; a point the scaling cannot
  // take (it lies on a cone's boundary) is no candidate. The quadratic
  // cones' members are first rebuilt through their new scaling; near the
  // optimum that scaling is ill-conditioned and the rebuilt point carries
  // residuals of its rounding, orders of magnitude above those of the step
  // (at one thread a dual residual of 1e-4 against 2e-12 stepped), and the
  // method went on to a point it could not factor. A candidate the test
  // refuses is tried once more stepped in the current scaling (the same
  // point in exact arithmetic), as an optimum only: on a weakly infeasible
  // problem the stepped point of a Farkas direction passes the other
  // certificate's test on residuals of 1e-10.
  const int32_t nq = K > 0 ? st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD] : 0;
  double cx = 0.0, by = 0.0, psize = 0.0, dsize = 0.0;
  intpntco_feas f;
  int32_t prosta = 0, solsta = 0;
  for (int32_t stepped = 0; stepped <= (nq > 0 ? 1 : 0) && solsta == 0; stepped++) {
    if (intpntco_updatescaling(st, it, d, alpha, &tr, cursor, capacity, work, stepped) != 0) {
      st->kernelstatus = 0;
      return;
    }
    // A full affine step takes one member of a pair to zero, where the pair's
    // new scaling is 0/0: the slack (or tau) rebuilt through it is NaN, and the
    // test concluded nothing from such a candidate. Such a pair is stepped in
    // the current scaling instead, which stays finite.
    if (!std::isfinite(tr.tau) || !std::isfinite(tr.kappa)) {
      tr.tau = st->tau + alpha * d->dtau / it->dtau;
      tr.kappa = st->kappa + alpha * d->dkappa * it->dtau;
    }
    for (int32_t j = 0; j < nb; j++)
      if (!std::isfinite(tr.slack[j]) || !std::isfinite(tr.slackdual2[j])) {
        tr.slack[j] = st->slack[j] + alpha * d->dslack[j] / it->wb[j];
        tr.slackdual2[j] = st->slackdual2[j] + alpha * d->dslackdual2[j] * it->wb[j];
      }
    intpntco_measuretrial(st, &tr, ax, aty, atys, &cx, &by, &f, cursor, capacity, work);
    psize = util_maxreal(amax(n, tr.x), amax(P, tr.barx));
    dsize = util_maxreal(util_maxreal(amax(m, tr.y), amax(nb, tr.slackdual)), amax(nf, tr.extradual));
    intpntco_checkterm(&st->param, &prosta, &solsta, psize, dsize, it->pscale, it->dscale, it->dscale2, cx, by,
                       f.pfeas, f.dfeas, f.dfeasbnd, f.pfeasinf, f.dfeasinf, tr.tau, 1.0, f.objerr, f.pfeasunscaled);
    if (stepped && solsta != 1) prosta = solsta = 0;
  }
  if (solsta == 0) return;
  auto copy = [](int64_t len, const double *from, double *to) {
    for (int64_t i = 0; i < len; i++) to[i] = from[i];
  };
  intpntco_copytrial(st, &tr);
  copy(m, ax, it->ax);
  copy(n, aty, it->aty);
  copy(P, atys, it->atys);
  it->sdpdrestau = it->hombarhtau = NAN;  // its scaled dual residual and column were not kept
  st->prosta = prosta;
  st->solsta = solsta;
  const double os = st->param.objscale;
  it->cx = cx;
  it->by = by;
  if (prosta == 1) {
    it->pobj = (cx / tr.tau + st->cfix) * os;
    it->dobj = (by / tr.tau + st->cfix) * os;
    it->pfeas = f.pfeas;
    it->dfeas = f.dfeas;
  } else {
    it->pobj = cx * os;
    it->dobj = by * os;
    it->pfeas = f.pfeasinf;
    it->dfeas = f.dfeasinf;
  }
  it->pfeasinf = f.pfeasinf;
  it->dfeasinf = f.dfeasinf;
  it->objerr = f.objerr;
  it->pfeasunscaled = f.pfeasunscaled;
  it->dfeasbnd = f.dfeasbnd;
  it->gfeas = f.gfeas;
  double gap = tr.tau * tr.kappa;
  for (int32_t j = nl; j < n; j++) gap += tr.x[j] * tr.s[j - nl];
  for (int32_t j = 0; j < nb; j++) gap += tr.slack[j] * tr.slackdual2[j];
  for (int32_t b = 0; b < p; b++) {
    const int32_t dd = st->barvardim[b];
    int64_t q = st->barvarpackstart[b];
    for (int32_t c = 0; c < dd; c++)
      for (int32_t r = c; r < dd; r++, q++) gap += (r == c ? 1.0 : 2.0) * tr.barx[q] * tr.bars[q];
  }
  it->cgap = gap;
  it->mu = gap / it->nu;
  it->cmes = -1.0;
  it->psize = psize;
  it->dsize = dsize;
  for (int32_t i = 0; i < nb; i++) st->slackflag[i] = slackstat[i];
  for (int32_t k = 0; k < K; k++) st->coneflag[k] = conestat[k];
  if (st->param.loglevel > 0) sysenv_printf(st->env, "Terminating after full step.\n");
}

void intpntco_finalsolution(intpntco *st, coiterate *it, int32_t flag, double factor, int64_t cursor,
                            int64_t capacity, double *work) {
  const double t0 = intpntco_clockstart(st);
  const mathenv *T = st->mathenv;
  const int32_t n = st->numvar, p = st->numbarvar, nl = st->numloli + st->numrali;
  const int64_t P = p > 0 ? st->barvarsize : 0, sq = p > 0 ? st->barvarsquarestart[p] : 0;
  const int64_t D = p > 0 ? st->barvardimstart[p] : 0;
  finalwork w{};
  double **slots[7] = {&w.s, &w.s0, &w.S, &w.S0, &w.A, &w.B, &w.eig};
  const int64_t lens[7] = {n, n, P, P, sq, sq, D};
  for (int32_t i = 0; i < 7; i++) T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, lens[i], slots[i]);
  sysenv_checkspace(st->env, __FILE__, __LINE__, (uint64_t)cursor, (uint64_t)capacity);
  auto done = [&]() { intpntco_clockstop(st, kTimerCheck, t0); };
  auto store = [&](int32_t prosta, int32_t solsta) {
    for (int32_t j = nl; j < n; j++) st->s[j - nl] = w.s[j];
    for (int64_t k = 0; k < P; k++) st->bars[k] = w.S[k];
    st->prosta = prosta;
    st->solsta = solsta;
  };

  double e = it->dfeasinf;
  if (flag != 0) {
    const double es = slackcandidate(st, it, 0, w), eS = sdpcandidate(st, it, 0, w);
    if (eS < 0.0) return done();
    e = util_maxreal(util_maxreal(it->dfeasbnd, es), eS);
  }
  const double d = slackcandidate(st, it, 1, w);
  int32_t prosta = 0, solsta = 0;
  auto test = [&](double dfeas) {
    intpntco_checkterm(&st->param, &prosta, &solsta, it->psize, it->dsize, it->pscale, it->dscale, it->dscale2,
                       it->cx, it->by, it->pfeas, dfeas, it->dfeasbnd, it->pfeasinf, e, st->tau, factor, it->objerr,
                       it->pfeasunscaled);
  };
  test(d);
  // Each semidefinite candidate is formed and projected once: only the
  // slack candidates pass through the work between its measure and its
  // storing, and the blocks' eigenvalue decompositions are most of the cost.
  if (solsta == 5 || solsta == 14) {
    slackcandidate(st, it, 0, w);
    if (flag == 0 && sdpcandidate(st, it, 0, w) < 0.0) return done();
    store(prosta, solsta);
    if (st->param.loglevel >= 1) sysenv_printf(st->env, "Using -Aty as final s\n");
    return done();
  }
  if (prosta == 0) return done();
  const double dS = sdpcandidate(st, it, 1, w);
  if (dS < 0.0) return done();
  test(util_maxreal(d, dS));
  if (solsta == 0) return done();
  slackcandidate(st, it, 1, w);
  store(prosta, solsta);
  if (st->param.loglevel >= 1) sysenv_printf(st->env, "Using c-Aty as final s\n");
  done();
}
