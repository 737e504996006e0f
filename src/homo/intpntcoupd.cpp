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

// out := H(w) v = (w'v, v1 + ((w'v + v0) / (1 + w0)) w1) over n members.
void hmul(int32_t n, const double *w, const double *v, double *out) {
  const double wv = dot(n, w, v), f = (wv + v[0]) / (1.0 + w[0]);
  for (int32_t i = 1; i < n; i++) out[i] = v[i] + f * w[i];
  out[0] = wv;
}

}  // namespace

int32_t intpntco_updatescaling(intpntco *st, const coiterate *it, const intpntco_dir *d, double alpha,
                               intpntco_trial *tr, int64_t cursor, int64_t capacity, double *work) {
  const mathenv *T = st->mathenv;
  const int32_t n = st->numvar, m = st->numcon, nf = st->numextra, K = st->numcone;
  const int32_t nb = st->numloli + st->numloco + st->numupco + 2 * (st->numrali + st->numraco);
  const int32_t nl = st->numloli + st->numrali;
  const int32_t nq = K > 0 ? st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD] : 0;
  const int32_t ne = K > 0 ? st->conecount[INTPNTCO_CT_PEXP] : 0;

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
    hmul(dk, wo, ln, wn);
    // t = (s0 - x0, s1 + x1), sigma, t', and the new lambda = zeta (g, tail of H(w_old) t').
    double wt = wo[0] * (sh[0] - xh[0]);
    for (int32_t i = 1; i < dk; i++) wt += wo[i] * (sh[i] + xh[i]);
    const double sg = wt / (2.0 * g * (wn[0] + 1.0));
    const double p = (1.0 - sg) / 2.0, q = (1.0 + sg) / 2.0;
    ln[0] = p * sh[0] - q * xh[0];
    for (int32_t i = 1; i < dk; i++) ln[i] = p * sh[i] + q * xh[i];
    const double f = (dot(dk, wo, ln) + ln[0]) / (1.0 + wo[0]);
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
  // The quadratic cones' trial x = W^-1 lambda and s = W lambda in member coordinates.
  if (nq > 0) {
    const int32_t c0 = st->conestart[0], c1 = st->conestart[nq];
    for (int32_t pass = 0; pass < 2; pass++) {
      double *v = pass == 0 ? tr->x + c0 : tr->s + (c0 - nl);
      for (int32_t j = 0; j < c1 - c0; j++) v[j] = tr->lambda[c0 - nl + j];
      for (int32_t k = st->conecount[INTPNTCO_CT_QUAD]; k < nq; k++) {
        double *u = v + (st->conestart[k] - c0);
        const double a = u[0], b = u[1];
        u[0] = (a + b) * kRsqrt2;
        u[1] = (a - b) * kRsqrt2;
      }
      intpntco_quadscaleall(st, tr->eta, tr->w, v, pass == 0 ? 1 : 0);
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
    parallel_forint(st->numtasks > 1, 0, p, 1, intpntco_sdpupdateblock, &data);
    const int32_t s = T->statusreset(T, &st->kernelstatus);
    if (s != 0) return s == 1 ? 8 : 9;
  }
  return 0;
}
