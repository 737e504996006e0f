// Second-order corrector term of the conic method: the Jordan product of the
// two scaled affine directions on the symmetric blocks (bound rows, quadratic
// cones, semidefinite blocks), and on exponential and power cones the third
// directional derivative of the cone's logarithmic barrier at the scaled
// point, contracted with the primal direction and the Hessian solve of the
// dual one.
#include <cmath>

#include "homo/intpntco.h"
#include "math/mathenv.h"

namespace {

constexpr int32_t kTimerCorrector = 19;
constexpr int32_t kTimerOprod = 59;

// The pieces of a barrier Phi = -log psi - w0 log x0 - w1 log x1: psi, its
// gradient, Hessian and third derivative tensor, and the two weights.
struct barrierparts {
  double psi;
  double g[3];
  double H[3][3];
  double T[3][3][3];
  double w0, w1;
};

void expparts(const double *x, barrierparts &b) {
  const double l = std::log(x[0] / x[1]);
  b = barrierparts{};
  b.psi = x[1] * l - x[2];
  b.g[0] = x[1] / x[0];
  b.g[1] = l - 1.0;
  b.g[2] = -1.0;
  b.H[0][0] = -x[1] / (x[0] * x[0]);
  b.H[0][1] = b.H[1][0] = 1.0 / x[0];
  b.H[1][1] = -1.0 / x[1];
  b.T[0][0][0] = 2.0 * x[1] / (x[0] * x[0] * x[0]);
  b.T[0][0][1] = b.T[0][1][0] = b.T[1][0][0] = -1.0 / (x[0] * x[0]);
  b.T[1][1][1] = 1.0 / (x[1] * x[1]);
  b.w0 = b.w1 = 1.0;
}

void powparts(const double *x, double alpha, barrierparts &b) {
  b = barrierparts{};
  const double a = 2.0 * alpha, c = 2.0 - 2.0 * alpha;
  const double p = std::pow(x[0], a) * std::pow(x[1], c);
  const double i0 = 1.0 / x[0], i1 = 1.0 / x[1];
  b.psi = p - x[2] * x[2];
  b.g[0] = a * p * i0;
  b.g[1] = c * p * i1;
  b.g[2] = -2.0 * x[2];
  b.H[0][0] = a * (a - 1.0) * p * i0 * i0;
  b.H[0][1] = b.H[1][0] = a * c * p * i0 * i1;
  b.H[1][1] = c * (c - 1.0) * p * i1 * i1;
  b.H[2][2] = -2.0;
  const double t000 = a * (a - 1.0) * (a - 2.0) * p * i0 * i0 * i0, t001 = a * (a - 1.0) * c * p * i0 * i0 * i1;
  const double t011 = a * c * (c - 1.0) * p * i0 * i1 * i1, t111 = c * (c - 1.0) * (c - 2.0) * p * i1 * i1 * i1;
  b.T[0][0][0] = t000;
  b.T[0][0][1] = b.T[0][1][0] = b.T[1][0][0] = t001;
  b.T[0][1][1] = b.T[1][0][1] = b.T[1][1][0] = t011;
  b.T[1][1][1] = t111;
  b.w0 = 1.0 - alpha;
  b.w1 = alpha;
}

// out = D^3 Phi(x)[u, z] for Phi = -log psi - w0 log x0 - w1 log x1.
void thirdcontract(const barrierparts &b, const double *x, const double *u, const double *z, double *out) {
  const double ip = 1.0 / b.psi;
  double gu = 0.0, gz = 0.0, uHz = 0.0, Hu[3] = {0, 0, 0}, Hz[3] = {0, 0, 0};
  for (int32_t i = 0; i < 3; i++) {
    gu += b.g[i] * u[i];
    gz += b.g[i] * z[i];
    for (int32_t j = 0; j < 3; j++) {
      Hu[i] += b.H[i][j] * u[j];
      Hz[i] += b.H[i][j] * z[j];
      uHz += u[i] * b.H[i][j] * z[j];
    }
  }
  for (int32_t i = 0; i < 3; i++) {
    double t = 0.0;
    for (int32_t j = 0; j < 3; j++)
      for (int32_t k = 0; k < 3; k++) t += b.T[i][j][k] * u[j] * z[k];
    out[i] = -t * ip + (Hu[i] * gz + Hz[i] * gu + b.g[i] * uHz) * ip * ip - 2.0 * b.g[i] * gu * gz * ip * ip * ip;
  }
  out[0] -= 2.0 * b.w0 * u[0] * z[0] / (x[0] * x[0] * x[0]);
  out[1] -= 2.0 * b.w1 * u[1] * z[1] / (x[1] * x[1] * x[1]);
}

// The order from which the product of an affine direction's pair takes the
// rank-k update: below it the plain product's rounding, which the smaller
// blocks' corrector terms hold on to (two small files ended unsolved with
// the update on every order).
constexpr int32_t kOprodRankOrder = 200;

// 1 when the packed symmetric Y (order d) is -X off the diagonal.
bool oppositebelow(int32_t d, const double *X, const double *Y) {
  int64_t p = 0;
  for (int32_t j = 0; j < d; j++) {
    p++;
    for (int32_t i = j + 1; i < d; i++, p++)
      if (!(Y[p] == -X[p])) return false;
  }
  return true;
}

}  // namespace

int32_t intpntco_sdpoprod(intpntco *st, const double *X, const double *Y, double *Z, int32_t d, int64_t cursor,
                          int64_t capacity, double *work) {
  const double t0 = intpntco_clockstart(st);
  const mathenv *T = st->mathenv;
  const int64_t dd = (int64_t)d * d;
  sysenv_checkspace(st->env, __FILE__, __LINE__, (uint64_t)(cursor + 3 * (dd + T->alignunit)), (uint64_t)capacity);
  double *A, *B, *H;
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, dd, &A);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, dd, &B);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, dd, &H);
  if (d >= kOprodRankOrder && oppositebelow(d, X, Y)) {
    // Y = -X off the diagonal (the affine direction's dS = D - dX, D
    // diagonal): with X = X0 + Dx and Y = -X0 + Dy, X0 zero on the
    // diagonal, X o Y = -X0^2 + (X0 (Dy - Dx) + (Dy - Dx) X0) / 2 + Dx Dy,
    // whose square is one rank-k update: half the general product's work.
    double *e = B, *xd = B + d, *yd = B + 2 * (int64_t)d;
    int64_t p = 0;
    for (int32_t j = 0; j < d; j++) {
      xd[j] = X[p];
      yd[j] = Y[p];
      e[j] = Y[p] - X[p];
      p += d - j;
    }
    intpntco_unpack(d, X, A, 1);
    for (int32_t j = 0; j < d; j++) A[j + (int64_t)j * d] = 0.0;
    T->psyrk(T, st->numtasks, MATHENV_COLMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, d, d, 1.0, A, d, 0.0, H, d,
             &st->kernelstatus);
    p = 0;
    for (int32_t j = 0; j < d; j++)
      for (int32_t i = j; i < d; i++, p++) {
        const double h = H[i + (int64_t)j * d];
        Z[p] = i == j ? xd[j] * yd[j] - h : 0.5 * (A[i + (int64_t)j * d] * (e[i] + e[j])) - h;
      }
    intpntco_clockstop(st, kTimerOprod, t0);
    const int32_t s = T->statusget(T, &st->kernelstatus);
    return s == 0 ? 0 : s == 1 ? 1 : 23;
  }
  intpntco_unpack(d, X, A, 1);
  intpntco_unpack(d, Y, B, 1);
  T->pdgemm(T, st->numtasks, MATHENV_COLMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, d, d, d, 0.5, A, d, B, d, 0.0, H, d,
            &st->kernelstatus);
  int64_t p = 0;
  for (int32_t j = 0; j < d; j++)
    for (int32_t i = j; i < d; i++, p++) Z[p] = H[i + (int64_t)j * d] + H[j + (int64_t)i * d];
  intpntco_clockstop(st, kTimerOprod, t0);
  const int32_t s = T->statusget(T, &st->kernelstatus);
  return s == 0 ? 0 : s == 1 ? 1 : 23;
}

void intpntco_barrierthird(const double *x, const double *u, const double *z, double alpha, int32_t power,
                           double *out) {
  barrierparts b;
  if (power)
    powparts(x, alpha, b);
  else
    expparts(x, b);
  thirdcontract(b, x, u, z, out);
}

void intpntco_correctorterm(intpntco *st, const coiterate *it, double *U, double *UX, double *G1, double *a1,
                            const double *V, const double *VX, const double *G2, const double *a2, int64_t cursor,
                            int64_t capacity, double *work) {
  const double t0 = intpntco_clockstart(st);
  const int32_t nb = intpntco_numslack(st);
  const int32_t nl = st->numloli + st->numrali;
  for (int32_t i = 0; i < nb; i++) G1[i] *= G2[i];
  if (st->numcone != 0) {
    const int32_t nq = st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD];
    for (int32_t k = 0; k < nq; k++) {
      const int32_t a = st->conestart[k], dk = st->conestart[k + 1] - a;
      if (dk < 1) continue;
      double *u = U + a;
      const double *q = V + (a - nl);
      double t = 0.0;
      for (int32_t i = 0; i < dk; i++) t += u[i] * q[i];
      for (int32_t i = 1; i < dk; i++) u[i] = u[i] * q[0] + q[i] * u[0];
      u[0] = t;
    }
    for (int32_t k = nq; k < st->numcone; k++) {
      const int32_t a = st->conestart[k], q3 = k - nq;
      const int32_t power = k >= nq + st->conecount[INTPNTCO_CT_PEXP];
      const double *x = st->x + a, *s = st->s + (a - nl);
      const double mu = (x[0] * s[0] + x[1] * s[1] + x[2] * s[2]) / 3.0;
      const double xt[3] = {x[0] / mu, x[1] / mu, x[2] / mu};
      double ub[3] = {U[a], U[a + 1], U[a + 2]}, v[3] = {V[a - nl], V[a - nl + 1], V[a - nl + 2]};
      intpntco_mul3(it->nswinv + 9 * q3, ub, 0);
      intpntco_mul3(it->nsw + 9 * q3, v, 1);
      // z = H^-1 v through the factor H = L^T L of the barrier's Hessian at
      // x~ (L lower triangular, by rows): L^T w = v, then L z = w.
      double L[9], w[3], z[3];
      const double alpha = power ? st->powalpha[k] : 0.0;
      if (power)
        intpntco_powhessfactor(xt, alpha, L);
      else
        intpntco_exphessfactor(xt, L);
      w[2] = v[2] / L[8];
      w[1] = (v[1] - L[7] * w[2]) / L[4];
      w[0] = (v[0] - L[3] * w[1] - L[6] * w[2]) / L[0];
      z[0] = w[0] / L[0];
      z[1] = (w[1] - L[3] * z[0]) / L[4];
      z[2] = (w[2] - L[6] * z[0] - L[7] * z[1]) / L[8];
      double out[3];
      intpntco_barrierthird(xt, ub, z, alpha, power, out);
      for (int32_t i = 0; i < 3; i++) U[a + i] = -out[i] / (2.0 * mu);
    }
  }
  for (int32_t j = 0; j < st->numbarvar && st->kernelstatus == 0; j++) {
    const int64_t o = st->barvarpackstart[j];
    st->kernelstatus = intpntco_sdpoprod(st, UX + o, VX + o, UX + o, st->barvardim[j], cursor, capacity, work);
  }
  *a1 *= *a2;
  intpntco_clockstop(st, kTimerCorrector, t0);
}
