// The second-order corrector term of the conic method: Jordan products of
// quadratic cones and semidefinite blocks by their values, and the
// exponential and power cone term against the third derivative of the
// barrier formed by central differences of its gradient; the Hessian
// factors against the difference Hessian.
#include <gtest/gtest.h>

#include <lapacke.h>

#include <cmath>
#include <random>
#include <vector>

#include "homo/intpntco.h"
#include "support/intpntfix.h"

namespace {

using lyraxtest::ConeLayout;
using lyraxtest::IpEnv;
using lyraxtest::IpState;
using Vec = std::vector<double>;

ConeLayout cone(int32_t type, int32_t dim) {
  ConeLayout c;
  c.type = type;
  c.dim = dim;
  return c;
}

// Gradient of the exponential (power 0) or power barrier.
void gradient(const double *x, double alpha, int32_t power, double *g) {
  if (!power) {
    const double l = std::log(x[0] / x[1]), psi = x[1] * l - x[2];
    g[0] = -(x[1] / x[0]) / psi - 1.0 / x[0];
    g[1] = -(l - 1.0) / psi - 1.0 / x[1];
    g[2] = 1.0 / psi;
  } else {
    const double p = std::pow(x[0], 2 * alpha) * std::pow(x[1], 2 - 2 * alpha), psi = p - x[2] * x[2];
    g[0] = -(2 * alpha * p / x[0]) / psi - (1 - alpha) / x[0];
    g[1] = -((2 - 2 * alpha) * p / x[1]) / psi - alpha / x[1];
    g[2] = 2 * x[2] / psi;
  }
}

// Hessian (column-major) by central differences of the gradient.
Vec fdhessian(const double *x, double alpha, int32_t power) {
  Vec H(9);
  const double h = 1e-5;
  for (int32_t j = 0; j < 3; j++) {
    double xp[3] = {x[0], x[1], x[2]}, xm[3] = {x[0], x[1], x[2]}, gp[3], gm[3];
    xp[j] += h;
    xm[j] -= h;
    gradient(xp, alpha, power, gp);
    gradient(xm, alpha, power, gm);
    for (int32_t i = 0; i < 3; i++) H[i + 3 * j] = (gp[i] - gm[i]) / (2 * h);
  }
  return H;
}

// D^3 Phi(x)[u, z] by the mixed central difference of the gradient.
void fdthird(const double *x, const double *u, const double *z, double alpha, int32_t power, double *out) {
  const double h = 2e-4;
  for (int32_t i = 0; i < 3; i++) out[i] = 0.0;
  for (int32_t a : {1, -1})
    for (int32_t b : {1, -1}) {
      double y[3], g[3];
      for (int32_t i = 0; i < 3; i++) y[i] = x[i] + h * (a * u[i] + b * z[i]);
      gradient(y, alpha, power, g);
      for (int32_t i = 0; i < 3; i++) out[i] += a * b * g[i] / (4 * h * h);
    }
}

double relerr(const double *a, const double *b, int32_t n) {
  double num = 0.0, den = 0.0;
  for (int32_t i = 0; i < n; i++) num += (a[i] - b[i]) * (a[i] - b[i]), den += b[i] * b[i];
  return std::sqrt(num / (den > 0.0 ? den : 1.0));
}

// One cone of each kind over no linear variables, with x, s, F and F^-1.
struct CorrFix {
  IpEnv env;
  IpState s{env};
  coiterate it{};
  Vec x, sc, nsw, nswinv, work;
  explicit CorrFix(const std::vector<ConeLayout> &cones, const std::vector<int32_t> &blocks = {}) {
    s.cones(0, 0, cones);
    s.blocks(blocks);
    const int32_t n = s.st.numvar;
    x.assign(n + 1, 0.0);
    sc.assign(n + 1, 0.0);
    nsw.assign(9 * cones.size() + 1, 0.0);
    nswinv.assign(9 * cones.size() + 1, 0.0);
    s.powalpha.assign(cones.size() + 1, 0.35);
    s.st.powalpha = s.powalpha.data();
    s.st.x = x.data();
    s.st.s = sc.data();
    it.nsw = nsw.data();
    it.nswinv = nswinv.data();
    const int64_t sq = s.st.barvarsquarestart[s.st.numbarvar];
    work.assign(3 * (sq + 2) + 2, 0.0);
  }
  void run(Vec &U, Vec &UX, Vec &G1, double &a1, const Vec &V, const Vec &VX, const Vec &G2, double a2) {
    intpntco_correctorterm(&s.st, &it, U.data(), UX.data(), G1.data(), &a1, V.data(), VX.data(), G2.data(), &a2, 0,
                           (int64_t)work.size(), work.data());
  }
};

TEST(IntpntcoCorrector, JordanProductsOfQuadraticConesBoundsAndBlocks) {
  CorrFix f({cone(INTPNTCO_CT_QUAD, 3), cone(INTPNTCO_CT_RQUAD, 3)}, {1, 2});
  Vec U = {1, 0, 0, 2, 1, 0}, V = {1, 0, 0, 3, 0, 1};
  // Blocks: (2)(5) = 10; [[1, 2], [2, 3]] o [[0, 1], [1, 4]] = sym([[2, 9], [3, 14]]) = [[2, 6], [6, 14]].
  Vec UX = {2, 1, 2, 3}, VX = {5, 0, 1, 4}, G1, G2;
  double a1 = 3.0;
  f.run(U, UX, G1, a1, V, VX, G2, 0.5);
  const Vec wantU = {1, 0, 0, 6, 3, 2}, wantUX = {10, 2, 6, 14};
  EXPECT_EQ(U, wantU);
  EXPECT_EQ(UX, wantUX);
  EXPECT_EQ(a1, 1.5);
  EXPECT_EQ(f.s.st.kernelstatus, 0);
}

TEST(IntpntcoCorrector, NoConesNoBlocksChangeOnlyTheBoundRowsAndTheFactor) {
  IpEnv env;
  IpState s{env};
  s.cones(2, 1, {});
  coiterate it{};
  Vec U = {1, 2, 3}, UX, G1 = {1, 2, 3, 4}, V, VX, G2 = {2, 3, 4, 5}, work(4);
  double a1 = 2.0, a2 = 4.0;
  intpntco_correctorterm(&s.st, &it, U.data(), UX.data(), G1.data(), &a1, V.data(), VX.data(), G2.data(), &a2, 0,
                         4, work.data());
  EXPECT_EQ(U, (Vec{1, 2, 3}));
  EXPECT_EQ(G1, (Vec{2, 6, 12, 20}));
  EXPECT_EQ(a1, 8.0);
}

TEST(IntpntcoCorrector, SymmetrizedProductOfBlocks) {
  CorrFix f({});
  double z = 0.0, w[64];
  const double x1 = 3.0, y1 = -2.5;
  EXPECT_EQ(intpntco_sdpoprod(&f.s.st, &x1, &y1, &z, 1, 0, 64, w), 0);
  EXPECT_EQ(z, -7.5);
  const Vec X = {1, 2, 3, 4, 5, 6}, I = {1, 0, 0, 1, 0, 1};
  Vec Z(6);
  EXPECT_EQ(intpntco_sdpoprod(&f.s.st, X.data(), I.data(), Z.data(), 3, 0, 64, w), 0);
  EXPECT_EQ(Z, X);
}

// (X Y + Y X) / 2 against the dense product in long double for pairs of
// every kind the directions give: general ones, Y = -X off the diagonal
// (the affine direction's dS = D - dX, taken by a rank-k update) with and
// without a diagonal of its own, a diagonal X, and the result over X or Y.
TEST(IntpntcoCorrector, SymmetrizedProductMatchesTheDenseProduct) {
  enum Kind { kGeneral, kOpposite, kOppositeZeroDiag, kOppositeButOne, kDiagonalX };
  struct Case {
    int32_t d;
    Kind kind;
    int32_t over;  // 0 a separate Z, 1 over X, 2 over Y
  };
  // The rank-k update serves the larger orders.
  const Case cases[] = {{3, kGeneral, 0},   {3, kOpposite, 0},          {17, kGeneral, 2},
                        {17, kOpposite, 2}, {40, kDiagonalX, 0},        {200, kOpposite, 1},
                        {200, kGeneral, 0}, {201, kOppositeZeroDiag, 2}, {203, kOppositeButOne, 1},
                        {230, kOpposite, 0}, {230, kDiagonalX, 2}};
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> un(-1.0, 1.0);
  CorrFix f({});
  for (const Case &c : cases) {
    const int32_t d = c.d;
    const int64_t np = (int64_t)d * (d + 1) / 2;
    Vec X(np), Y(np);
    int64_t p = 0;
    for (int32_t j = 0; j < d; j++)
      for (int32_t i = j; i < d; i++, p++) {
        const bool diag = i == j;
        X[p] = c.kind == kDiagonalX && !diag ? 0.0 : un(rng) * (diag ? 3.0 : 1.0);
        Y[p] = un(rng);
        if ((c.kind == kOpposite || c.kind == kOppositeButOne) && !diag) Y[p] = -X[p];
        if (c.kind == kOppositeZeroDiag) Y[p] = diag ? 0.0 : -X[p];
      }
    if (c.kind == kOppositeButOne) Y[d + 1] += 0.25;  // one entry below the diagonal off -X
    auto at = [&](const Vec &M, int32_t i, int32_t j) {
      if (i < j) std::swap(i, j);
      return (long double)M[(int64_t)j * d + i - (int64_t)j * (j + 1) / 2];
    };
    Vec want(np);
    double scale = 0.0;
    p = 0;
    for (int32_t j = 0; j < d; j++)
      for (int32_t i = j; i < d; i++, p++) {
        long double v = 0.0L;
        for (int32_t k = 0; k < d; k++) v += at(X, i, k) * at(Y, k, j) + at(Y, i, k) * at(X, k, j);
        want[p] = (double)(v / 2.0L);
        scale = std::fmax(scale, std::fabs(want[p]));
      }
    Vec Z(np), work(3 * ((int64_t)d * d + 64));
    double *out = c.over == 1 ? X.data() : c.over == 2 ? Y.data() : Z.data();
    ASSERT_EQ(intpntco_sdpoprod(&f.s.st, X.data(), Y.data(), out, d, 0, (int64_t)work.size(), work.data()), 0);
    for (int64_t q = 0; q < np; q++)
      EXPECT_NEAR(out[q], want[q], 1e-14 * d * scale) << "order " << d << " kind " << c.kind << " at " << q;
  }
}

// The exponential and power term equals -1/(2 mu) D^3 Phi(x~)[F^-1 u, H^-1 F^T q],
// is 0 for u = 0 or q = 0 and linear in u; the factors give the Hessian.
TEST(IntpntcoCorrector, ExponentialAndPowerTermIsTheBarrierThirdDerivative) {
  std::mt19937 rng(61);
  std::uniform_real_distribution<double> un(-1.0, 1.0);
  CorrFix f({cone(INTPNTCO_CT_PEXP, 3), cone(INTPNTCO_CT_PPOW, 3)});
  const double px[6] = {2.0, 1.0, 0.3, 1.3, 0.8, 0.4}, ps[6] = {1.1, 0.7, -0.4, 0.9, 1.2, -0.3};
  for (int32_t i = 0; i < 6; i++) f.x[i] = px[i], f.sc[i] = ps[i];
  for (int32_t q = 0; q < 2; q++) {
    double *M = f.nsw.data() + 9 * q, *Mi = f.nswinv.data() + 9 * q;
    for (int32_t i = 0; i < 9; i++) M[i] = Mi[i] = 0.3 * un(rng) + (i % 4 == 0 ? 1.4 : 0.0);
    lapack_int piv[3];
    ASSERT_EQ(LAPACKE_dgetrf(LAPACK_COL_MAJOR, 3, 3, Mi, 3, piv), 0);
    ASSERT_EQ(LAPACKE_dgetri(LAPACK_COL_MAJOR, 3, Mi, 3, piv), 0);
  }
  Vec u(6), qv(6), UX, G;
  for (double &v : u) v = un(rng);
  for (double &v : qv) v = un(rng);
  Vec U = u, U2 = u;
  for (double &v : U2) v *= 2.0;
  double a = 1.0;
  f.run(U, UX, G, a, qv, UX, G, 1.0);
  f.run(U2, UX, G, a, qv, UX, G, 1.0);
  for (int32_t q = 0; q < 2; q++) {
    SCOPED_TRACE(q ? "power" : "exponential");
    const double *x = px + 3 * q, *s = ps + 3 * q;
    const double mu = (x[0] * s[0] + x[1] * s[1] + x[2] * s[2]) / 3.0, xt[3] = {x[0] / mu, x[1] / mu, x[2] / mu};
    const double *F = f.nsw.data() + 9 * q, *Fi = f.nswinv.data() + 9 * q;
    double ub[3], v[3];
    for (int32_t i = 0; i < 3; i++) {
      ub[i] = Fi[i] * u[3 * q] + Fi[i + 3] * u[3 * q + 1] + Fi[i + 6] * u[3 * q + 2];
      v[i] = F[3 * i] * qv[3 * q] + F[3 * i + 1] * qv[3 * q + 1] + F[3 * i + 2] * qv[3 * q + 2];
    }
    Vec H = fdhessian(xt, 0.35, q), Hs = H;
    lapack_int piv[3];
    double z[3] = {v[0], v[1], v[2]};
    ASSERT_EQ(LAPACKE_dgesv(LAPACK_COL_MAJOR, 3, 1, Hs.data(), 3, piv, z, 3), 0);
    double want[3];
    fdthird(xt, ub, z, 0.35, q, want);
    for (double &w : want) w *= -1.0 / (2.0 * mu);
    EXPECT_LT(relerr(U.data() + 3 * q, want, 3), 1e-6);
    for (int32_t i = 0; i < 3; i++)
      EXPECT_NEAR(U2[3 * q + i], 2.0 * U[3 * q + i], 1e-14 * (1 + std::fabs(U[3 * q + i])));
    // The factor's product against the difference Hessian.
    double M[9], P[9];
    if (q == 0) intpntco_exphessfactor(xt, M);
    else intpntco_powhessfactor(xt, 0.35, M);
    for (int32_t i = 0; i < 3; i++)
      for (int32_t j = 0; j < 3; j++) {
        double t = 0.0;
        for (int32_t k = 0; k < 3; k++) t += M[3 * k + i] * M[3 * k + j];  // (L^T L)(i, j), L by rows
        P[i + 3 * j] = t;
      }
    EXPECT_LT(relerr(P, H.data(), 9), 1e-7);
  }
  // A zero direction on either side gives a zero term.
  for (int32_t side = 0; side < 2; side++) {
    Vec U0 = side ? Vec(6, 0.0) : u, V0 = side ? qv : Vec(6, 0.0);
    f.run(U0, UX, G, a, V0, UX, G, 1.0);
    for (double t : U0) EXPECT_EQ(t, 0.0);
  }
}

}  // namespace
