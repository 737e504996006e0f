// The scaled Newton system of the homogeneous conic method: its product with a
// candidate direction and its residual against a right-hand side. This is the
// operator the iterative refinement of the search directions checks itself
// against, so it uses the very scaling kernels of the direction solve.
#include <cstdint>

#include "homo/intpntco.h"
#include "homo/ipfac.h"
#include "homo/ipfacprod.h"
#include "math/mosm.h"

namespace {

// The cone members of u (from the first cone on) mapped by the scaled-to-original
// map: W^-1 on the quadratic and rotated cones, F^-1 (or its transpose) on the
// exponential and power cones.
void conemap(intpntco *st, const coiterate *it, double *u, int32_t transposed) {
  if (st->numcone <= 0) return;
  const int32_t nq = st->conecount[INTPNTCO_CT_QUAD], nr = st->conecount[INTPNTCO_CT_RQUAD];
  const int32_t n3 = st->conecount[INTPNTCO_CT_PEXP] + st->conecount[INTPNTCO_CT_PPOW];
  if (nq + nr > 0) intpntco_quadscaleall(st, it->eta, it->w, u + st->conestart[0], 1);
  for (int32_t q = 0; q < n3; q++) intpntco_mul3(it->nswinv + 9 * q, u + st->conestart[nq + nr + q], transposed);
}

}  // namespace

void intpntco_newtonresidual(double d, intpntco *st, coiterate *it, const double *xt, const double *Xt,
                             const double *sl, const double *y, const double *z, const double *rhsx,
                             const double *rhss, const double *rhsf, const double *rhsy, const double *rhsd,
                             double *ry, double *rs, double *rf, double *rx, double *rd, int32_t residual,
                             int64_t *cursor, int64_t size, double *work) {
  (void)size;
  const mathenv *T = st->mathenv;
  const int32_t n = st->numvar, m = st->numcon, nf = st->numextra, p = st->numbarvar;
  const int32_t nb = intpntco_numslack(st);
  const int32_t nl = st->numloli + st->numrali;
  const int64_t N = p > 0 ? st->barvarsize : 0;
  // The scalar is the scaled direction of tau, dk * dtau with dk = sqrt(kappa / tau).
  const double dk = it->dtau, delta = d / dk;
  double *tw;
  T->bufslice(T, __FILE__, __LINE__, cursor, 0, work, nb, &tw);
  double *U = rx, *Ubar = rx + n;

  // Primal image of the variable blocks.
  for (int32_t j = 0; j < n; j++) U[j] = xt[j];
  conemap(st, it, U, 0);
  if (p > 0) intpntco_sdpscale(st, it->sdpr, Xt, Ubar, 0, *cursor, 1.0, 0.0, work);

  for (int32_t i = 0; i < nf; i++) rf[i] = U[st->extraindex[i]] - st->extra[i] * delta;

  for (int32_t i = 0; i < m; i++) ry[i] = 0.0;
  if (n > 0 && m > 0) {
    const int32_t status = ipfac_ax(st->ipfac, st->a, st->at, 1, U, n, 1.0, 0.0, ry, m);
    SYSENV_ASSERT(st->env, status == 0);
  }
  if (p > 0 && m > 0) mosm_mult(st->bara, ry, Ubar, 1.0, 1.0);
  for (int32_t i = 0; i < m; i++) ry[i] -= st->b[i] * delta;

  for (int32_t j = 0; j < nb; j++) {
    tw[j] = it->wb[j] * sl[j];
    rs[j] = -st->bnd[j] * delta;
  }
  intpntco_mapaxpy(st, U, rs, 0, 1.0);
  for (int32_t j = 0; j < nb; j++) rs[j] = it->wb[j] * rs[j] + sl[j];

  double g = 0.0;
  for (int32_t j = 0; j < n; j++) g += st->c[j] * U[j];
  for (int32_t i = 0; i < m; i++) g -= st->b[i] * y[i];
  for (int32_t j = 0; j < nb; j++) g -= st->bnd[j] * tw[j];
  for (int32_t i = 0; i < nf; i++) g -= st->extra[i] * z[i];
  if (p > 0 && st->barc) {
    double cb = 0.0;
    mosm_mult(st->barc, &cb, Ubar, 0.0, 1.0);
    g += cb;
  }
  *rd = g / dk - d;

  // Dual image, over the primal one.
  for (int32_t j = 0; j < n; j++) U[j] = st->c[j] * delta;
  intpntco_mapaxpy(st, tw, U, 1, -1.0);
  for (int32_t i = 0; i < nf; i++) U[st->extraindex[i]] -= z[i];
  if (n > 0 && m > 0) ipfac_aty(st->ipfac, st->a, 1, y, m, U, n, -1.0, 1.0);
  conemap(st, it, U, 1);
  for (int32_t j = nl; j < n; j++) U[j] += xt[j];
  if (p > 0) {
    for (int64_t k = 0; k < N; k++) Ubar[k] = 0.0;
    if (m > 0) mosm_multtrans(st->bara, Ubar, y, 1.0, -1.0);
    if (st->barc) mosm_multtrans(st->barc, Ubar, &delta, 1.0, 1.0);
    intpntco_sdpscale(st, it->sdpr, Ubar, Ubar, 1, *cursor, 1.0, 0.0, work);
    for (int64_t k = 0; k < N; k++) Ubar[k] += Xt[k];
  }

  if (residual) {
    for (int64_t j = 0; j < n + N; j++) rx[j] -= rhsx[j];
    for (int32_t j = 0; j < nb; j++) rs[j] -= rhss[j];
    for (int32_t i = 0; i < nf; i++) rf[i] -= rhsf[i];
    for (int32_t i = 0; i < m; i++) ry[i] -= rhsy[i];
    *rd -= *rhsd;
  }
}
