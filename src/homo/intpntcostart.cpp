// The starting point of the homogeneous conic interior-point method: a fixed
// point interior to every cone, scaled by one primal and one dual start value,
// together with every scaling the first iteration needs at that point.
#include <cmath>

#include "cpub/spmat.h"
#include "math/mosm.h"
#include "cpub/util.h"
#include "homo/intpntco.h"

namespace {

constexpr double kRsqrt2 = 0.7071067811865475;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kExpCentral[3] = {1.290927709856958, 0.8051020015847954, -0.8278383990656787};

double amax(int64_t n, const double *x) {
  double m = 0.0;
  for (int64_t i = 0; i < n; i++) m = std::fmax(m, std::fabs(x[i]));
  return m;
}

// (u, v) -> ((u + v)/sqrt2, (u - v)/sqrt2) on the first two members; its own inverse.
inline void rotate(double *x) {
  const double a = (x[0] + x[1]) * kRsqrt2, b = (x[0] - x[1]) * kRsqrt2;
  x[0] = a;
  x[1] = b;
}

// y := M x for a column-major 3 x 3 matrix.
inline void mul3(const double *M, const double *x, double *y) {
  for (int32_t i = 0; i < 3; i++) y[i] = M[i] * x[0] + M[i + 3] * x[1] + M[i + 6] * x[2];
}

// The point of start values vp and vd with its scalings, the scaled cost and
// the record's factorization settings; the status of the cone scalings.
int32_t buildpoint(intpntco *st, coiterate *it, double vp, double vd) {
  const int32_t n = st->numvar, m = st->numcon;
  const int32_t nl = st->numloli + st->numrali;
  const int32_t nb = intpntco_numslack(st);
  const int32_t nf = st->numextra, K = st->numcone;
  const int32_t nq = st->conecount[INTPNTCO_CT_QUAD], nr = st->conecount[INTPNTCO_CT_RQUAD];
  const int32_t ne = st->conecount[INTPNTCO_CT_PEXP];
  const int32_t p = st->numbarvar;
  const int64_t N = p > 0 ? st->barvarpackstart[p] : 0;

  for (int32_t j = 0; j < nl; j++) st->x[j] = 0.0;
  // Variables after the cones (free ones) start at 0 as the linear ones do.
  for (int32_t j = K > 0 ? st->conestart[K] : nl; j < n; j++) st->x[j] = st->s[j - nl] = 0.0;
  for (int32_t i = 0; i < m; i++) st->y[i] = 0.0;
  // Bound rows: the slack and its complementary dual (slackdual2) start at
  // v_p and v_d, the row multiplier (slackdual) at 0.
  for (int32_t i = 0; i < nb; i++) {
    st->slack[i] = vp;
    st->slackdual2[i] = vd;
    st->slackdual[i] = 0.0;
  }
  for (int32_t i = 0; i < nf; i++) st->extradual[i] = 0.0;

  double *sc = st->s;  // sc[j - nl] belongs to variable j
  int32_t status = 0;
  // Quadratic and rotated cones: the value on the head; fixed heads take minus its dual slack.
  for (int32_t k = 0; k < nq + nr; k++) {
    const int32_t a = st->conestart[k], e = st->conestart[k + 1];
    for (int32_t j = a; j < e; j++) st->x[j] = sc[j - nl] = 0.0;
    if (k < nq) {
      st->x[a] = vp;
      sc[a - nl] = vd;
    } else {
      st->x[a] = st->x[a + 1] = vp * kRsqrt2;
      sc[a - nl] = sc[a + 1 - nl] = vd * kRsqrt2;
    }
    int32_t row = st->coneaux[k];
    if (st->numfxcok[2 * k] == 1) st->extradual[row++] = -sc[a - nl];
    if (st->numfxcok[2 * k + 1] == 1) st->extradual[row] = 0.0;
  }
  // Exponential and power cones: the central point, the 3 x 3 scaling and lambda = F x.
  for (int32_t k = nq + nr; k < K; k++) {
    const int32_t a = st->conestart[k], q = k - nq - nr;
    double c3[3];
    if (k < nq + nr + ne) {
      for (int32_t i = 0; i < 3; i++) c3[i] = kExpCentral[i];
    } else {
      const double al = st->powalpha[k];
      c3[0] = std::sqrt(1.0 + al);
      c3[1] = std::sqrt(2.0 - al);
      c3[2] = 0.0;
    }
    for (int32_t i = 0; i < 3; i++) {
      st->x[a + i] = vp * c3[i];
      sc[a - nl + i] = vd * c3[i];
    }
    double *F = it->nsw + 9 * q, *Fi = it->nswinv + 9 * q;
    nsscaling *rec = reinterpret_cast<nsscaling *>(it->nsrec + 21 * q);
    const int32_t r = k < nq + nr + ne ? intpntco_expscaling(st->x + a, sc + a - nl, F, Fi, rec)
                                       : intpntco_powscaling(st->x + a, sc + a - nl, F, Fi, rec, st->powalpha[k]);
    if (r != 0 && status == 0) status = r;
    mul3(F, st->x + a, it->lambda + a - nl);
    const int32_t row = st->coneaux[k];
    for (int32_t i = 0; i < st->numfxcok[2 * k]; i++) {
      const int32_t mem = st->coneslacklist[st->coneslackptr[k] + i];
      st->extradual[row + i] = -sc[mem - nl];
    }
  }
  for (int32_t i = 0; i < nb; i++) {
    it->lambdab[i] = std::sqrt(st->slack[i] * st->slackdual2[i]);
    it->wb[i] = std::sqrt(st->slackdual2[i] / st->slack[i]);
  }

  // Nesterov-Todd scaling of the quadratic cones (rotated ones in standard coordinates).
  for (int32_t k = nq; k < nq + nr; k++) {
    rotate(st->x + st->conestart[k]);
    rotate(sc + st->conestart[k] - nl);
  }
  for (int32_t k = 0; k < nq + nr; k++) {
    const int32_t a = st->conestart[k], d = st->conestart[k + 1] - a;
    const double *x = st->x + a, *s = sc + a - nl;
    double xx = 0.0, ss = 0.0, q = x[0] * s[0];
    for (int32_t i = 1; i < d; i++) {
      xx += x[i] * x[i];
      ss += s[i] * s[i];
      q += x[i] * s[i];
    }
    const double ax = x[0] * x[0] - xx, g = s[0] * s[0] - ss;
    if (ax < 0.0 || g < 0.0) status = 6;
    if (status != 0) continue;
    const double eta = std::sqrt(std::sqrt(g)) / std::sqrt(std::sqrt(ax));
    const double gam = std::sqrt(q + std::sqrt(ax) * std::sqrt(g));
    double *w = it->w + a - nl, *lam = it->lambda + a - nl;
    it->eta[k] = eta;
    lam[0] = gam * kRsqrt2;
    w[0] = (x[0] * eta + s[0] / eta) / (kSqrt2 * gam);
    const double den = s[0] / eta + kSqrt2 * gam + x[0] * eta;
    for (int32_t i = 1; i < d; i++) {
      w[i] = (s[i] / eta - eta * x[i]) / (kSqrt2 * gam);
      lam[i] = (s[i] * x[0] + x[i] * s[0] + (eta * x[i] + s[i] / eta) * gam * kRsqrt2) / den;
    }
  }
  for (int32_t k = nq; k < nq + nr; k++) {
    rotate(st->x + st->conestart[k]);
    rotate(sc + st->conestart[k] - nl);
  }

  // Semidefinite blocks: X = vp I, S = vd I, whose scaled point has eigenvalues sqrt(vp vd).
  for (int32_t j = 0; j < p; j++) {
    const int32_t d = st->barvardim[j];
    double *X = st->barx + st->barvarpackstart[j], *S = st->bars + st->barvarpackstart[j];
    int64_t pos = 0;
    for (int32_t c = 0; c < d; c++)
      for (int32_t r = c; r < d; r++, pos++) {
        X[pos] = r == c ? vp : 0.0;
        S[pos] = r == c ? vd : 0.0;
      }
    for (int32_t c = 0; c < d; c++) it->lambdasdp[st->barvardimstart[j] + c] = std::sqrt(vp * vd);
    // The scaling R with X = R L R^T and S = R^-T L R^-1, L = sqrt(v_p v_d) I:
    // R = (v_p / v_d)^(1/4) I.
    if (it->sdpr) {
      const double r = std::sqrt(std::sqrt(vp / vd));
      double *R = it->sdpr + st->barvarsquarestart[j], *Ri = it->sdprinv ? it->sdprinv + st->barvarsquarestart[j] : nullptr;
      for (int32_t k = 0; k < d * d; k++) {
        R[k] = k % (d + 1) == 0 ? r : 0.0;
        if (Ri) Ri[k] = k % (d + 1) == 0 ? 1.0 / r : 0.0;
      }
    }
  }

  st->tau = st->kappa = std::sqrt(vp * vd);
  it->lambdatau = std::sqrt(st->tau * st->kappa);
  it->dtau = std::sqrt(st->kappa / st->tau);

  // Scaled cost G^T c, the cost column of the scaled Newton system (G the
  // map from scaled to original coordinates): W^-1 c on the quadratic cones,
  // F^-T c on exponential and power cones.
  for (int32_t j = 0; j < n; j++) it->cbar[j] = st->c[j];
  if (K > 0 && status == 0) {
    if (nq + nr > 0) intpntco_quadscaleall(st, it->eta, it->w, it->cbar + nl, 1);
    for (int32_t k = nq + nr; k < K; k++)
      intpntco_mul3(it->nswinv + 9 * (k - nq - nr), it->cbar + st->conestart[k], 1);
  }
  it->cbarnorm = amax(n, it->cbar);

  it->facreg1 = 1e-14;
  it->regabs = 0.0;
  it->facreg3 = 0.0;
  it->usealtdiag = 0;
  it->maxabsa = 0.0;
  if (st->a)
    for (int32_t j = 0; j < n; j++) it->maxabsa = std::fmax(it->maxabsa, spmat_vecmaxabs(st->a, j));
  it->maxabsx = std::fmax(amax(n, st->x), amax(N, st->barx));
  it->dsize = 0.0;
  return status;
}

// The factor by which the dual start value is raised: with X = vp I the rows
// of a semidefinite problem can start far from their right-hand sides (a row
// <ee^T, X> = 0 starts at vp times the order), while the complementarity of
// the start is vp vd per unit. The method reduces the residuals and the
// complementarity at one rate, so the one that starts larger relative to its
// tolerance sets the number of iterations. When the primal residual exceeds
// (1 + nrm(b)) vp more than tenfold, its ratio to that, raised to the power
// 1.25, lifts vd; a start off by less is left as it is (on the small
// ill-posed problems such a start is as good, and their ends move with it).
// ax is work of m entries.
double dualraise(intpntco *st, const coiterate *it, double vp, double *ax) {
  const int32_t m = st->numcon;
  if (st->numbarvar <= 0 || m <= 0 || !st->bara || !ax) return 1.0;
  intpntco_primalproduct(st, st->x, st->barx, ax);
  double r = 0.0;
  for (int32_t i = 0; i < m; i++) r = std::fmax(r, std::fabs(ax[i] - st->tau * st->b[i]));
  const double q = r / (vp * (1.0 + it->nrmb));
  return q > 10.0 ? std::pow(q, 1.25) : 1.0;
}

}  // namespace

int32_t intpntco_startpoint(intpntco *st, coiterate *it) {
  const int32_t n = st->numvar, m = st->numcon;
  const int32_t nb = intpntco_numslack(st);
  const int32_t nf = st->numextra;
  const int32_t nq = st->conecount[INTPNTCO_CT_QUAD], nr = st->conecount[INTPNTCO_CT_RQUAD];
  const int32_t ne = st->conecount[INTPNTCO_CT_PEXP], np = st->conecount[INTPNTCO_CT_PPOW];
  const int32_t p = st->numbarvar;
  int64_t sumd = 0;
  for (int32_t j = 0; j < p; j++) sumd += st->barvardim[j];

  it->nu = (double)nb + 1.0 + nq + nr + 3.0 * ne + 3.0 * np + (double)sumd;
  it->iter = 0;
  it->tkstatus = it->cgap = it->psize = 0.0;
  st->prosta = st->solsta = st->resp = 0;
  if (st->slackflag)
    for (int32_t i = 0; i < nb; i++) st->slackflag[i] = 3;

  it->nrmc = amax(n, st->c);
  if (p > 0 && st->barc) it->nrmc = std::fmax(it->nrmc, mosm_rowmaxabs(st->barc, 0));
  it->nrmb = std::fmax(std::fmax(amax(nb, st->bnd), amax(m, st->b)), amax(nf, st->extra));
  if (st->param.loglevel != 0)
    sysenv_printf(st->env, "%-12s: %-12.4e  %-12s: %-12.4e\n", "nrm(b)", it->nrmb, "nrm(c)", it->nrmc);
  it->pscale = 1.0 / (1.0 + it->nrmb);
  it->dscale = it->dscale2 = 1.0 / (1.0 + it->nrmc);
  it->gscale = 1.0 / (1.0 + std::fmax(it->nrmb, it->nrmc));
  it->cbarnorm = it->nrmc;

  // The standard point is built whatever the hot-start flags: the method has
  // no construction from a given solution, and ignoring the request beats
  // leaving the iterate unset.
  const double vp = st->param.startpoint == 1 ? st->param.tolpsafe : 1.0;
  const double vd = st->param.toldsafe;
  int32_t status = buildpoint(st, it, vp, vd);
  // The primal point does not depend on vd: only the dual side and the
  // scalings are built again.
  const double f = status == 0 ? dualraise(st, it, vp, it->ax) : 1.0;
  if (f > 1.0) status = buildpoint(st, it, vp, f * vd);
  return status;
}
