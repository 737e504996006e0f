// The trial point of a step along the search direction with its new
// primal-dual scaling, block by block.
#include <cmath>

#include "cpub/parallel.h"
#include "homo/intpntco.h"
#include "math/mathenv.h"

namespace {

constexpr double kRsqrt2 = 0.7071067811865475;

double dot(int32_t n, const double *a, const double *b) {
  double s = 0.0;
  for (int32_t i = 0; i < n; i++) s += a[i] * b[i];
  return s;
}

// w'v over n members. On a rotated cone with a fixed head (rotated 1, n >= 2)
// the first two members go through the rotated pair (p, q) of w: once w0 is
// large, w0 + w1 (or w0 - w1) keeps no digit and w0 v0 + w1 v1 would lose as
// much.
double wdot(int32_t n, const double *w, const double *v, int32_t rotated, double p, double q) {
  if (!rotated) return dot(n, w, v);
  return (p * (v[0] + v[1]) + q * (v[0] - v[1])) * kRsqrt2 + dot(n - 2, w + 2, v + 2);
}

// out := H(w) v = (w'v, v1 + ((w'v + v0) / (1 + w0)) w1) over n members.
void hmul(int32_t n, const double *w, const double *v, double *out, int32_t rotated, double p, double q) {
  const double wv = wdot(n, w, v, rotated, p, q), f = (wv + v[0]) / (1.0 + w[0]);
  for (int32_t i = 1; i < n; i++) out[i] = v[i] + f * w[i];
  out[0] = wv;
}

}  // namespace

int32_t intpntco_updatescaling(intpntco *st, const coiterate *it, const intpntco_dir *d, double alpha,
                               intpntco_trial *tr, int64_t cursor, int64_t capacity, double *work,
                               int32_t stepped, double screengamma) {
  const mathenv *T = st->mathenv;
  const int32_t n = st->numvar, m = st->numcon, nf = st->numextra, K = st->numcone;
  const int32_t nb = intpntco_numslack(st);
  const int32_t nl = st->numloli + st->numrali;
  const int32_t nq = K > 0 ? st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD] : 0;
  const int32_t ne = K > 0 ? st->conecount[INTPNTCO_CT_PEXP] : 0;

  tr->gap = NAN;
  // The pair tau, kappa.
  {
    const double A = std::sqrt(it->lambdatau + alpha * d->dkappa), B = std::sqrt(it->lambdatau + alpha * d->dtau);
    tr->dtau = (A / B) * it->dtau;
    tr->lambdatau = A * B;
    tr->tau = tr->lambdatau / tr->dtau;
    tr->kappa = tr->dtau * tr->lambdatau;
  }
  // Bound pairs.
  for (int32_t j = 0; j < nb; j++) {
    const double A = std::sqrt(it->lambdab[j] + alpha * d->dslackdual2[j]);
    const double B = std::sqrt(it->lambdab[j] + alpha * d->dslack[j]);
    tr->wb[j] = (A / B) * it->wb[j];
    tr->lambdab[j] = A * B;
    tr->slack[j] = tr->lambdab[j] / tr->wb[j];
    tr->slackdual2[j] = tr->wb[j] * tr->lambdab[j];
  }
  // Quadratic cones: the new scaling from the stepped scaled points.
  for (int32_t k = 0; k < nq; k++) {
    const int32_t a = st->conestart[k], dk = st->conestart[k + 1] - a, o = a - nl;
    if (dk < 1) continue;
    const double *l = it->lambda + o, *wo = it->w + o;
    double *xh = tr->x + a, *sh = tr->s + o, *wn = tr->w + o, *ln = tr->lambda + o;
    for (int32_t i = 0; i < dk; i++) {
      xh[i] = l[i] + alpha * d->dx[a + i];
      sh[i] = l[i] + alpha * d->ds[o + i];
    }
    const double jx = xh[0] * xh[0] - dot(dk - 1, xh + 1, xh + 1);
    const double js = sh[0] * sh[0] - dot(dk - 1, sh + 1, sh + 1);
    if (!(jx > 0.0) || !(js > 0.0)) return 6;
    const double ra = std::sqrt(jx), rb = std::sqrt(js);
    tr->eta[k] = it->eta[k] * std::sqrt(rb / ra);
    const double zeta = std::sqrt(ra * rb);
    for (int32_t i = 0; i < dk; i++) {
      xh[i] /= ra;
      sh[i] /= rb;
    }
    const double g = std::sqrt((1.0 + dot(dk, xh, sh)) / 2.0);
    // wbar into ln (scratch), then the new w = H(w_old) wbar.
    ln[0] = (sh[0] + xh[0]) / (2.0 * g);
    for (int32_t i = 1; i < dk; i++) ln[i] = (sh[i] - xh[i]) / (2.0 * g);
    const int32_t rot = k >= st->conecount[INTPNTCO_CT_QUAD] && dk >= 2 && st->numfxcok[2 * k] > 0;
    double wp = 0.0, wq = 0.0;
    if (rot) intpntco_rquadpair(dk, wo, &wp, &wq);
    hmul(dk, wo, ln, wn, rot, wp, wq);
    // t = (s0 - x0, s1 + x1), sigma, t', and the new lambda = zeta (g, tail of H(w_old) t').
    ln[0] = sh[0] - xh[0];
    for (int32_t i = 1; i < dk; i++) ln[i] = sh[i] + xh[i];
    const double wt = wdot(dk, wo, ln, rot, wp, wq);
    const double sg = wt / (2.0 * g * (wn[0] + 1.0));
    const double p = (1.0 - sg) / 2.0, q = (1.0 + sg) / 2.0;
    ln[0] = p * sh[0] - q * xh[0];
    for (int32_t i = 1; i < dk; i++) ln[i] = p * sh[i] + q * xh[i];
    const double f = (wdot(dk, wo, ln, rot, wp, wq) + ln[0]) / (1.0 + wo[0]);
    for (int32_t i = 1; i < dk; i++) ln[i] = zeta * (ln[i] + f * wo[i]);
    ln[0] = zeta * g;
  }
  // Exponential and power cones: the stepped point in original coordinates and its scaling.
  if (K > nq) {
    double *rec;
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, 50, &rec);
    sysenv_checkspace(st->env, __FILE__, __LINE__, (uint64_t)cursor, (uint64_t)capacity);
    for (int32_t k = nq; k < K; k++) {
      const int32_t a = st->conestart[k], o = a - nl, q = k - nq;
      double dxk[3] = {d->dx[a], d->dx[a + 1], d->dx[a + 2]};
      intpntco_mul3(it->nswinv + 9 * q, dxk, 0);
      for (int32_t i = 0; i < 3; i++) {
        tr->x[a + i] = st->x[a + i] + alpha * dxk[i];
        tr->s[o + i] = st->s[o + i] + alpha * d->dsorig[o + i];
      }
      nsscaling *ns = reinterpret_cast<nsscaling *>(rec);
      const int32_t r = k < nq + ne ? intpntco_expscaling(tr->x + a, tr->s + o, tr->nsw + 9 * q, tr->nswinv + 9 * q, ns)
                                    : intpntco_powscaling(tr->x + a, tr->s + o, tr->nsw + 9 * q,
                                                          tr->nswinv + 9 * q, ns, st->powalpha[k]);
      if (r != 0) return 10;
      for (int32_t i = 0; i < 3; i++) tr->lambda[o + i] = tr->x[a + i];
      intpntco_mul3(tr->nsw + 9 * q, tr->lambda + o, 0);
    }
  }
  // The quadratic cones' trial x = W^-1 lambda and s = W lambda in member
  // coordinates; stepped, the current point plus alpha times the direction
  // unscaled by the current scaling.
  if (nq > 0) {
    const int32_t c0 = st->conestart[0], c1 = st->conestart[nq];
    for (int32_t pass = 0; pass < 2; pass++) {
      double *v = pass == 0 ? tr->x + c0 : tr->s + (c0 - nl);
      const double *from = stepped ? (pass == 0 ? d->dx + c0 : d->ds + (c0 - nl)) : tr->lambda + (c0 - nl);
      for (int32_t j = 0; j < c1 - c0; j++) v[j] = from[j];
      for (int32_t k = st->conecount[INTPNTCO_CT_QUAD]; k < nq; k++) {
        double *u = v + (st->conestart[k] - c0);
        const double a = u[0], b = u[1];
        u[0] = (a + b) * kRsqrt2;
        u[1] = (a - b) * kRsqrt2;
      }
      intpntco_quadscaleall(st, stepped ? it->eta : tr->eta, stepped ? it->w : tr->w, v, pass == 0 ? 1 : 0);
      if (stepped) {
        const double *cur = pass == 0 ? st->x + c0 : st->s + (c0 - nl);
        for (int32_t j = 0; j < c1 - c0; j++) v[j] = cur[j] + alpha * v[j];
      }
    }
  }
  for (int32_t i = 0; i < nl; i++) tr->x[i] = st->x[i] + alpha * d->dx[i];
  for (int32_t j = st->conestart[K]; j < n; j++) {
    // Variables after the cones: plain steps.
    tr->x[j] = st->x[j] + alpha * d->dx[j];
    tr->s[j - nl] = st->s[j - nl] + alpha * d->ds[j - nl];
    tr->lambda[j - nl] = it->lambda[j - nl];
  }
  for (int32_t i = 0; i < m; i++) tr->y[i] = st->y[i] + alpha * d->dy[i];
  for (int32_t j = 0; j < nb; j++) tr->slackdual[j] = st->slackdual[j] + alpha * d->dslackdual[j];
  for (int32_t i = 0; i < nf; i++) tr->extradual[i] = st->extradual[i] + alpha * d->dextradual[i];

  // Semidefinite blocks.
  const int32_t p = st->numbarvar;
  if (p > 0) {
    const int64_t sq = st->barvarsquarestart[p], D = st->barvardimstart[p];
    double *e, *T1, *T2, *T3, *T4;
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, D, &e);
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, sq, &T1);
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, sq, &T2);
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, sq, &T3);
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, sq, &T4);
    sysenv_checkspace(st->env, __FILE__, __LINE__, (uint64_t)cursor, (uint64_t)capacity);
    T->dcopy64(D, it->lambdasdp, 1, tr->lambdasdp, 1);
    T->dcopy64(sq, it->sdpr, 1, tr->sdpr, 1);
    T->dcopy64(sq, it->sdprinv, 1, tr->sdprinv, 1);
    intpntco_sdpupdatedata data{st,  T,  alpha, d->dbarx, d->dbars, tr->lambdasdp, tr->barx, tr->bars, tr->sdprinv,
                                tr->sdpr, e, nullptr, T1, T2, T3, T4, nullptr, 0, &st->kernelstatus};
    if (screengamma >= 0.0 && !stepped) {
      // The trial X with its Cholesky factors and the trial S first: a trial
      // that its complementarity or its primal residual already rules out
      // (tested in the acceptance test's order) needs no eigenvalue
      // decomposition, and most rejected steps fail there.
      for (int32_t mode = 2; mode <= 4; mode += 2) {
        data.mode = mode;
        parallel_forint(st->numtasks > 1, 0, p, 1, intpntco_sdpupdateblock, &data);
        const int32_t s = T->statusreset(T, &st->kernelstatus);
        if (s != 0) return s == 1 ? 8 : 9;
      }
      if (intpntco_trialgaprefused(st, it, tr, screengamma, alpha, &tr->gap)) return 2;
      if (intpntco_trialprimalrefused(st, it, tr, screengamma, alpha, cursor, capacity, work)) return 4;
      data.mode = 5;
    }
    parallel_forint(st->numtasks > 1, 0, p, 1, intpntco_sdpupdateblock, &data);
    const int32_t s = T->statusreset(T, &st->kernelstatus);
    if (s != 0) return s == 1 ? 8 : 9;
  }
  return 0;
}

namespace {

constexpr int32_t kTimerUpdate = 21;
// Consecutive boundary retries (factor 0.9999) before the step is halved.
constexpr int32_t kBoundaryRetries = 20;

// Block j of the scan (bound pairs, the pair tau, kappa, cones, semidefinite
// blocks) at step a against the target w.
bool blockpasses(intpntco *st, const coiterate *it, const intpntco_dir *d, const intpntco_dirprod *pr, int32_t j,
                 double a, double w) {
  const int32_t nb = intpntco_numslack(st);
  const int32_t nl = st->numloli + st->numrali, K = st->numcone;
  if (j < nb) return (it->lambdab[j] + a * d->dslackdual2[j]) * (it->lambdab[j] + a * d->dslack[j]) >= w;
  j -= nb;
  if (j == 0) return (it->lambdatau + a * d->dtau) * (it->lambdatau + a * d->dkappa) >= w;
  j -= 1;
  if (j < K) {
    const int32_t nq = st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD];
    if (j < nq) {
      const double h = (pr->qdetdx[j] * a + pr->qjdx[j]) * a + it->qdet[j];
      const double g = (pr->qdxds[j] * a + pr->qcross[j]) * a + it->qnorm2[j];
      return h >= 0.0 && g > 0.0 && w * g <= h * h;
    }
    const int32_t c = st->conestart[j], q = j - nq;
    const int32_t power = j >= nq + st->conecount[INTPNTCO_CT_PEXP];
    double x[3] = {d->dx[c], d->dx[c + 1], d->dx[c + 2]}, s[3], g[3], gs[3];
    intpntco_mul3(it->nswinv + 9 * q, x, 0);
    for (int32_t i = 0; i < 3; i++) {
      x[i] = st->x[c + i] + a * x[i];
      s[i] = st->s[c - nl + i] + a * d->dsorig[c - nl + i];
    }
    if (power) {
      intpntco_powgrad(x, st->powalpha[j], g);
      intpntco_powconjgrad(s, gs, st->powalpha[j]);
    } else {
      intpntco_expgrad(x, g);
      intpntco_expconjgrad(s, gs);
    }
    const double cc = (g[0] * gs[0] + g[1] * gs[1] + g[2] * gs[2]) / 3.0;
    return cc > 0.0 && w * cc <= 1.0;
  }
  j -= K;
  const int32_t dim = st->barvardim[j];
  const double *l = it->lambdasdp + st->barvardimstart[j];
  double ss = 0.0;
  for (int32_t i = 0; i < dim; i++) ss += l[i] * l[i];
  return ss + (pr->sdpdxds[j] * a + pr->sdpcross[j]) * a >= w;
}

}  // namespace

double intpntco_neighbourstep(intpntco *st, const coiterate *it, const intpntco_dir *d,
                              const intpntco_dirprod *prod, double gamma, double beta, double pstep, double dstep) {
  const int32_t nb = intpntco_numslack(st);
  const int32_t nblocks = nb + 1 + st->numcone + st->numbarvar;
  double u = std::fmin(pstep, dstep), a = std::fmax(0.95 * u, 2.0 * u - 1.0), t = 0.0;
  int32_t j = 0, i = 0;
  for (;;) {
    if (u <= 1e-4) return 0.0;
    if (t > 1e-4 && ((u <= 2.0 * t && 2.0 * (1.0 - u) >= 1.0 - t) || u - t <= 1e-4)) return t;
    const double w = it->cgap * beta * (1.0 - a * (1.0 - gamma)) / it->nu;
    if (!blockpasses(st, it, d, prod, j, a, w)) {
      u = a;
      a = (t + u) / 2.0;
      i = 0;
      continue;
    }
    i++;
    j = j + 1 == nblocks ? 0 : j + 1;
    if (i == nblocks) {
      t = a;
      a = (t + u) / 2.0;
      i = 0;
    }
  }
}

void intpntco_carvetrial(intpntco *st, intpntco_trial *tr, int64_t *cursor, int64_t capacity, double *work) {
  const mathenv *T = st->mathenv;
  const int32_t n = st->numvar, m = st->numcon, nf = st->numextra, K = st->numcone, p = st->numbarvar;
  const int32_t nb = intpntco_numslack(st);
  const int32_t nl = st->numloli + st->numrali;
  const int32_t nq = K > 0 ? st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD] : 0;
  const int64_t P = p > 0 ? st->barvarsize : 0, D = p > 0 ? st->barvardimstart[p] : 0;
  const int64_t sq = p > 0 ? st->barvarsquarestart[p] : 0;
  double **vec[19] = {&tr->x,   &tr->s,      &tr->slack, &tr->slackdual2, &tr->slackdual, &tr->y,    &tr->extradual,
                      &tr->lambdab, &tr->lambda, &tr->lambdasdp, &tr->wb,   &tr->w,         &tr->eta,  &tr->nsw,
                      &tr->nswinv,  &tr->barx,   &tr->bars,      &tr->sdpr, &tr->sdprinv};
  const int64_t len[19] = {n, n - nl, nb, nb, nb, m, nf, nb, n - nl, D, nb, n - nl, K, 9 * (int64_t)(K - nq),
                           9 * (int64_t)(K - nq), P, P, sq, sq};
  for (int32_t v = 0; v < 19; v++) T->bufslice(T, __FILE__, __LINE__, cursor, 0, work, len[v], vec[v]);
  sysenv_checkspace(st->env, __FILE__, __LINE__, (uint64_t)*cursor, (uint64_t)capacity);
}

int32_t intpntco_update(intpntco *st, coiterate *it, const intpntco_dir *d, const intpntco_dirprod *prod,
                        double gamma, double beta, double pstep, double dstep, int32_t refine, int64_t cursor,
                        int64_t capacity, double *work) {
  const double t0 = intpntco_clockstart(st);
  auto done = [&](int32_t status) {
    intpntco_clockstop(st, kTimerUpdate, t0);
    return status;
  };
  const double t = intpntco_neighbourstep(st, it, d, prod, gamma, beta, pstep, dstep);
  if (t <= 1e-4) return done(5);

  // The trial point's vectors.
  intpntco_trial tr{};
  intpntco_carvetrial(st, &tr, &cursor, capacity, work);

  const int32_t log = st->param.loglevel;
  const int32_t nq = st->numcone > 0 ? st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD] : 0;
  double alpha = t, rho = t;
  int32_t boundary = 0, rises = 0;
  for (;;) {
    if (rho <= 1e-4) return done(refine ? 5 : 7);
    // The semidefinite blocks' trial is screened by the acceptance test's
    // first two tests, in its order, before their scaling is rebuilt; not
    // with quadratic cones, where a refused residual earns a second trial.
    const double screen = nq == 0 ? gamma : -1.0;
    int32_t status = intpntco_updatescaling(st, it, d, alpha, &tr, cursor, capacity, work, 0, screen);
    const int32_t unscaled = nq > 0 ? 1 : 0;
    if (status == 0) status = intpntco_acceptstep(st, it, &tr, gamma, beta, alpha, cursor, capacity, work, unscaled);
    if ((status == 4 || status == 11) && nq > 0) {
      // Residuals that grew at the point rebuilt through the new scaling may
      // be the rebuilding's rounding: near the optimum a cone's scaling is
      // ill-conditioned, and rebuilding moves x and s (and with them the
      // objectives and residuals) by more than the acceptance asks the
      // residuals to fall, at every step length, so the method stalled. The
      // same point stepped along the direction in the current scaling is
      // tried before the step is shortened. The test in the scaled
      // coordinates alone does not see it: there the rebuilt point's dual
      // residual kept falling while the one of its explicit s grew by orders
      // of magnitude (from 3e-5 to 2e1 over ten iterations), and the method
      // stalled dual infeasible at the optimal objective.
      const int32_t rebuilt = status;
      status = intpntco_updatescaling(st, it, d, alpha, &tr, cursor, capacity, work, 1);
      if (status == 0) status = intpntco_acceptstep(st, it, &tr, gamma, beta, alpha, cursor, capacity, work, 1);
      if (status == 11) {
        // The stepped point passes every other test: taken as before.
        status = intpntco_acceptstep(st, it, &tr, gamma, beta, alpha, cursor, capacity, work);
      } else if (status != 0 && rebuilt == 11) {
        // Only the rebuilt point passes the other tests: taken as before.
        status = intpntco_updatescaling(st, it, d, alpha, &tr, cursor, capacity, work, 0, screen);
        if (status == 0) status = intpntco_acceptstep(st, it, &tr, gamma, beta, alpha, cursor, capacity, work);
      }
    }
    switch (status) {
      case 0:
      case 8:
      case 9:
        if (status == 9 && log > 0) sysenv_printf(st->env, "UPDATE SDP FAILED.\n");
        return done(status);
      case 1:
      case 2:
      case 3:  // a cone without norm at the new point: shortened like a centrality failure
        if (log > 0) sysenv_printf(st->env, "Centrality error.\n");
        if (!refine && alpha < 0.99) return done(7);
        // A semidefinite trial whose complementarity did not fall at all, at
        // this step and at the one twice as long, is past what shorter steps
        // can mend: the first-order decrease, alpha (1 - gamma) of it, shrinks
        // with the step while the rounding of the trial point, which has
        // swallowed it, does not (near the optimum of gpp250-1 the screened
        // X.S stayed 1e-4 above the iterate's down to the shortest step, and
        // each of three updates halved its step ten times more before it
        // gave up). The update gives up as it would at the shortest step.
        if (status == 2 && tr.gap >= it->cgap) {
          if (++rises >= 2) return done(refine ? 5 : 7);
        } else {
          rises = 0;
        }
        rho = alpha;
        alpha /= 2.0;
        boundary = 0;
        break;
      case 4:
        if (log > 0) sysenv_printf(st->env, "Large residuals.\n");
        if (!refine) return done(7);
        rho = alpha;
        alpha /= 2.0;
        boundary = 0;
        rises = 0;
        break;
      case 6: {
        // Stepped to the boundary: a little shorter, and after a run of such
        // retries half the step, so that the floor is reached.
        const double next = 0.9999 * alpha;
        if (log > 0)
          sysenv_printf(st->env, "Stepped to boundary. Reducing alpha from %1.5f to %1.5f\n.", alpha, next);
        rises = 0;
        if (++boundary >= kBoundaryRetries) {
          rho = alpha;
          alpha /= 2.0;
          boundary = 0;
        } else {
          alpha = next;
        }
        break;
      }
      default:  // 5, 10
        return done(refine ? status : 7);
    }
  }
}
