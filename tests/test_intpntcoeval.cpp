// Evaluation of a conic iterate: objectives, products and complementarity at
// the standard starting point by their values, and at a random point every
// residual measure against a dense recomputation from the problem data.
#include <gtest/gtest.h>

#include <lapacke.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "homo/intpntco.h"
#include "support/conicipm.h"

using lyraxtest::AcceptFix;
using lyraxtest::conemeasures;
using lyraxtest::DirFix;
using lyraxtest::Direction;
using lyraxtest::EvalFix;
using lyraxtest::holder;
using lyraxtest::Products;
using lyraxtest::runupdate;

namespace {

using lyraxtest::ConeLayout;
using lyraxtest::conelayout;
using Vec = std::vector<double>;

constexpr double kR2 = 0.7071067811865475;


double amax(const Vec &v) {
  double m = 0.0;
  for (double x : v) m = std::fmax(m, std::fabs(x));
  return m;
}

TEST(IntpntcoEval, StartingPointMeasures) {
  std::mt19937 rng(71);
  const int32_t Q = INTPNTCO_CT_QUAD, R = INTPNTCO_CT_RQUAD, E = INTPNTCO_CT_PEXP;
  struct Case {
    std::vector<ConeLayout> cones;
    int32_t m, nloli, nrali;
  } cases[] = {{{conelayout(Q, 3, 0, 0, 0, 0, 0, 0, 0)}, 0, 0, 0},
               {{conelayout(Q, 4, 0, 0, 0, 0, 0, 0, 0), conelayout(R, 3, 0, 0, 0, 0, 0, 0, 0), conelayout(E, 3, 0, 0, 0, 0, 0, 0, 0)},
                3, 2, 1}};
  for (const Case &k : cases) {
    EvalFix f;
    f.setup(k.m, k.cones, k.nloli, k.nrali, 0, -1, -1, rng);
    f.s.st.param.startpoint = 2;
    f.s.st.param.tolpsafe = f.s.st.param.toldsafe = 1.0;
    ASSERT_EQ(f.startpoint(), 0);
    f.arrays();
    f.eval();
    double cx = 0.0, cone = 0.0;
    for (int32_t j = 0; j < f.n; j++) cx += f.c[j] * f.x[j];
    for (int32_t j = 0; j < f.n - f.nl; j++) cone += f.lambda[j] * f.lambda[j];
    EXPECT_NEAR(f.it.pobj, cx, 1e-14);
    EXPECT_EQ(f.it.dobj, 0.0);
    EXPECT_NEAR(f.it.cgap, cone + f.nb + 1.0, 1e-13);
    if (k.m == 0) EXPECT_NEAR(f.it.cgap, 2.0, 1e-14);
  }
}

// At a random point, the residuals against the problem data: A x - tau b,
// slack - M^T x - tau bnd, the fixed members, A^T y - M sd + extradual + s -
// tau c (and the semidefinite part), and each one in the point's scaling.
// A random point over the arrays of the state and the record.
void randompoint(EvalFix &f, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0), pos(0.5, 2.0);
  for (Vec *v : {&f.x, &f.sc, &f.y, &f.slack, &f.sdual, &f.sdual2, &f.xdual, &f.barx, &f.bars, &f.lambda,
                 &f.lambdasdp})
    for (double &a : *v) a = u(rng);
  for (double &a : f.lambdab) a = pos(rng);
  for (double &a : f.sdpr) a = u(rng);
}

// R^T G R of each semidefinite block of the point, packed, with G = sum_i
// ya_i A_i + yc C, by dense products.
Vec densecongruences(EvalFix &f, const Vec &ya, double yc) {
  const intpntco &st = f.s.st;
  Vec out(st.barvarsize);
  for (int32_t j = 0; j < st.numbarvar; j++) {
    const int32_t d = st.barvardim[j];
    const double *Rj = f.it.sdpr + st.barvarsquarestart[j];
    Vec G((size_t)d * d, 0.0), Y((size_t)d * d, 0.0);
    for (size_t q = 0; q < G.size(); q++) {
      for (int32_t i = 0; i < f.m; i++) G[q] += ya[i] * f.densea[(size_t)j * f.m + i][q];
      G[q] += yc * f.densec[j][q];
    }
    for (int32_t a = 0; a < d; a++)
      for (int32_t b = 0; b < d; b++)
        for (int32_t k = 0; k < d; k++)
          for (int32_t l = 0; l < d; l++)
            Y[a + (size_t)b * d] += Rj[k + (size_t)a * d] * G[k + (size_t)l * d] * Rj[l + (size_t)b * d];
    intpntco_pack(d, Y.data(), out.data() + st.barvarpackstart[j]);
  }
  return out;
}

// The semidefinite part of the scaled dual residual, R^T (barA^*(y) - tau
// C) R + Lambda, by dense products.
Vec scaleddualresidual(EvalFix &f) {
  const intpntco &st = f.s.st;
  Vec res = densecongruences(f, Vec(f.y.begin(), f.y.begin() + f.m), -st.tau);
  for (int32_t j = 0; j < st.numbarvar; j++)
    for (int32_t a = 0, q = 0; a < st.barvardim[j]; q += st.barvardim[j] - a, a++)
      res[st.barvarpackstart[j] + q] += f.lambdasdp[st.barvardimstart[j] + a];
  return res;
}

// A random point with tau = lambdatau / dtau (about 1.3), the tau the
// right-hand side and the residual measures read, and kappa 0.6.
void randomiterate(EvalFix &f, std::mt19937 &rng) {
  randompoint(f, rng);
  intpntco &st = f.s.st;
  st.kappa = 0.6;
  f.it.lambdatau = std::sqrt(1.3 * st.kappa);
  f.it.dtau = std::sqrt(st.kappa / 1.3);
  st.tau = f.it.lambdatau / f.it.dtau;
}

TEST(IntpntcoEval, ResidualsMatchADenseRecomputation) {
  const int32_t Q = INTPNTCO_CT_QUAD, R = INTPNTCO_CT_RQUAD, E = INTPNTCO_CT_PEXP, P = INTPNTCO_CT_PPOW;
  std::mt19937 rng(73);
  for (int32_t withblocks : {0, 1}) {
    EvalFix f;
    f.setup(5,
            {conelayout(Q, 3, 0, 0, 0, 0, 0, 0, 0), conelayout(Q, 4, 0, 1, 1, 0, 0, 0, 0), conelayout(R, 3, 0, 0, 0, 0, 0, 0, 0),
             conelayout(R, 4, 1, 0, 1, 0, 0, 0, 0), conelayout(E, 3, 1, 0, 1, 0, 0, 0, 0, {2}), conelayout(P, 3, 0, 0, 0, 0, 1, 0, 0)},
            2, 1, 0, 1, 1, rng, withblocks ? std::vector<int32_t>{2, 3} : std::vector<int32_t>{});
    ASSERT_EQ(f.startpoint(), 0);
    f.arrays();
    intpntco &st = f.s.st;
    randompoint(f, rng);
    st.tau = 1.3;
    st.kappa = 0.6;
    f.it.lambdatau = std::sqrt(st.tau * st.kappa);
    f.it.dtau = std::sqrt(st.kappa / st.tau);
    f.eval();
    const int32_t n = f.n, m = f.m, nb = f.nb, nf = f.nf, nl = f.nl;
    const int64_t Pn = st.numbarvar > 0 ? st.barvarsize : 0;
    const double tau = st.tau;
    // Primal.
    Vec Mt((size_t)nb * n, 0.0);  // M^T, slack by variable
    for (int32_t j = 0; j < n; j++) {
      Vec e(n, 0.0), r(nb, 0.0);
      e[j] = 1.0;
      intpntco_mapaxpy(&st, e.data(), r.data(), 0, -1.0);
      for (int32_t i = 0; i < nb; i++) Mt[i + (size_t)j * nb] = r[i];
    }
    // Semidefinite inner products <A, X> over full blocks.
    auto blockdot = [&](const Vec &full, int32_t j, const double *packed) {
      const int32_t d = st.barvardim[j];
      Vec X((size_t)d * d);
      intpntco_unpack(d, packed + st.barvarpackstart[j], X.data(), 1);
      double t = 0.0;
      for (size_t q = 0; q < X.size(); q++) t += full[q] * X[q];
      return t;
    };
    Vec rp(m), rb(nb), re(nf);
    for (int32_t i = 0; i < m; i++) {
      double t = 0.0;
      for (int32_t j = 0; j < n; j++) t += f.A[i + (size_t)j * m] * f.x[j];
      for (int32_t j = 0; j < st.numbarvar; j++) t += blockdot(f.densea[(size_t)j * m + i], j, f.barx.data());
      EXPECT_NEAR(f.ax[i], t, 1e-13);
      rp[i] = t - tau * f.b[i];
    }
    for (int32_t i = 0; i < nb; i++) {
      double t = f.slack[i];
      for (int32_t j = 0; j < n; j++) t -= Mt[i + (size_t)j * nb] * f.x[j];
      rb[i] = t - tau * f.bnd[i];
    }
    for (int32_t i = 0; i < nf; i++) re[i] = f.x[f.extraindex[i]] - tau * f.extra[i];
    EXPECT_NEAR(f.it.pfeas, std::fmax(amax(rp), std::fmax(amax(rb), amax(re))), 1e-13);
    // Dual, plain and without s for the scaled form.
    Vec rd(n + Pn), rdn(n + Pn);
    for (int32_t j = 0; j < n; j++) {
      double t = -tau * f.c[j];
      for (int32_t i = 0; i < m; i++) t += f.A[i + (size_t)j * m] * f.y[i];
      for (int32_t i = 0; i < nb; i++) t -= Mt[i + (size_t)j * nb] * f.sdual[i];
      for (int32_t i = 0; i < nf; i++)
        if (f.extraindex[i] == j) t += f.xdual[i];
      rdn[j] = t;
      rd[j] = t + (j >= nl ? f.sc[j - nl] : 0.0);
    }
    std::vector<Vec> blockres;  // per block, the full d x d barA^*(y) - tau C
    for (int32_t j = 0; j < st.numbarvar; j++) {
      const int32_t d = st.barvardim[j];
      Vec G((size_t)d * d, 0.0);
      for (size_t q = 0; q < G.size(); q++) {
        for (int32_t i = 0; i < m; i++) G[q] += f.y[i] * f.densea[(size_t)j * m + i][q];
        G[q] -= tau * f.densec[j][q];
      }
      Vec packed((size_t)d * (d + 1) / 2);
      intpntco_pack(d, G.data(), packed.data());
      for (size_t q = 0; q < packed.size(); q++) {
        rdn[n + st.barvarpackstart[j] + q] = packed[q];
        rd[n + st.barvarpackstart[j] + q] = packed[q] + f.bars[st.barvarpackstart[j] + q];
      }
      blockres.push_back(G);
    }
    EXPECT_NEAR(f.it.dfeas, amax(rd), 1e-13);
    double bnd = 0.0, bndsc = 0.0;
    for (int32_t i = 0; i < nb; i++) {
      bnd = std::fmax(bnd, std::fabs(f.sdual[i] + f.sdual2[i]));
      bndsc = std::fmax(bndsc, std::fabs(f.sdual[i] / f.wb[i] + f.lambdab[i]));
    }
    EXPECT_NEAR(f.it.dfeasbnd, bnd, 1e-15);
    EXPECT_NEAR(f.it.dfeasbndsc, bndsc, 1e-13);
    Vec rdinf(rd);
    for (int32_t j = 0; j < n; j++) rdinf[j] += tau * f.c[j];
    for (int32_t j = 0; j < st.numbarvar; j++) {
      const int32_t d = st.barvardim[j];
      Vec packed((size_t)d * (d + 1) / 2);
      intpntco_pack(d, f.densec[j].data(), packed.data());
      for (size_t q = 0; q < packed.size(); q++) rdinf[n + st.barvarpackstart[j] + q] += tau * packed[q];
    }
    EXPECT_NEAR(f.it.dfeasinf, std::fmax(bnd, amax(rdinf)), 1e-13);
    // Scaled: G^T (rd without s) + lambda, G^T = W^-T = inverse transpose of the forward scaling.
    Vec Wf = f.forward();
    std::vector<lapack_int> piv(n);
    ASSERT_EQ(LAPACKE_dgetrf(LAPACK_COL_MAJOR, n, n, Wf.data(), n, piv.data()), 0);
    Vec g(rdn.begin(), rdn.begin() + n);
    ASSERT_EQ(LAPACKE_dgetrs(LAPACK_COL_MAJOR, 'T', n, 1, Wf.data(), n, piv.data(), g.data(), n), 0);
    Vec rsc(n + Pn);
    for (int32_t j = 0; j < n; j++) rsc[j] = g[j] + (j >= nl ? f.lambda[j - nl] : 0.0);
    for (int32_t k = st.conecount[Q]; k < st.conecount[Q] + st.conecount[R]; k++) {
      const int32_t a = st.conestart[k];
      const double l0 = f.lambda[a - nl], l1 = f.lambda[a - nl + 1];
      rsc[a] += (l0 + l1) * kR2 - l0;
      rsc[a + 1] += (l0 - l1) * kR2 - l1;
    }
    for (int32_t j = 0; j < st.numbarvar; j++) {
      const int32_t d = st.barvardim[j];
      const double *Rj = f.it.sdpr + st.barvarsquarestart[j];
      Vec Y((size_t)d * d, 0.0);  // R^T G R
      for (int32_t a = 0; a < d; a++)
        for (int32_t b = 0; b < d; b++)
          for (int32_t k = 0; k < d; k++)
            for (int32_t l = 0; l < d; l++)
              Y[a + (size_t)b * d] += Rj[k + (size_t)a * d] * blockres[j][k + (size_t)l * d] * Rj[l + (size_t)b * d];
      for (int32_t a = 0; a < d; a++) Y[a + (size_t)a * d] += f.lambdasdp[st.barvardimstart[j] + a];
      Vec packed((size_t)d * (d + 1) / 2);
      intpntco_pack(d, Y.data(), packed.data());
      for (size_t q = 0; q < packed.size(); q++) rsc[n + st.barvarpackstart[j] + q] = packed[q];
    }
    EXPECT_NEAR(f.it.dfeassc, amax(rsc), 1e-12 * (1.0 + amax(rsc)));
    // Gap.
    const double gres = (f.it.by - f.it.cx) / f.it.dtau - f.it.lambdatau;
    EXPECT_NEAR(f.it.gfeas, std::fabs(f.it.by - f.it.cx - st.kappa), 1e-14);
    EXPECT_NEAR(f.it.gfeassc, std::fabs(gres), 1e-13);
    // The factor's pivot tolerance follows the residual, but a large residual
    // must not raise it past 1e-10: ordinary pivots would be raised and the
    // directions would miss the primal rows.
    double rp2 = 0.0;
    for (double v : rp) rp2 += v * v;
    const double byresidual = 0.01 * std::sqrt(rp2 + gres * gres * f.it.dtau * f.it.dtau);
    ASSERT_GT(byresidual, 1e-4);
    EXPECT_EQ(f.it.facreg1, 1e-10);
    // Objectives from the data.
    double cx = 0.0, by = 0.0;
    for (int32_t j = 0; j < n; j++) cx += f.c[j] * f.x[j];
    for (int32_t j = 0; j < st.numbarvar; j++) cx += blockdot(f.densec[j], j, f.barx.data());
    for (int32_t i = 0; i < m; i++) by += f.b[i] * f.y[i];
    for (int32_t i = 0; i < nb; i++) by += f.bnd[i] * f.sdual[i];
    for (int32_t i = 0; i < nf; i++) by += f.extra[i] * f.xdual[i];
    EXPECT_NEAR(f.it.cx, cx, 1e-13);
    EXPECT_NEAR(f.it.by, by, 1e-13);
  }
}

// The semidefinite rows of the right-hand side, eta (R^T (barA^*(y) - tau C)
// R + Lambda), against a dense recomputation: taken from the residual
// measures' product (times eta on a centered side) when it belongs to this
// iterate, formed anew when the stored one is not marked as the iterate's
// (as after a refused trial).
TEST(IntpntcoEval, UncenteredRightHandSideIsTheScaledDualResidual) {
  const int32_t Q = INTPNTCO_CT_QUAD, R = INTPNTCO_CT_RQUAD;
  std::mt19937 rng(79);
  EvalFix f;
  f.setup(5, {conelayout(Q, 3, 0, 0, 0, 0, 0, 0, 0), conelayout(R, 4, 1, 0, 1, 0, 0, 0, 0)}, 2, 1, 0, 1, 1, rng,
          std::vector<int32_t>{2, 3});
  ASSERT_EQ(f.startpoint(), 0);
  f.arrays();
  intpntco &st = f.s.st;
  randomiterate(f, rng);
  const int32_t n = f.n, m = f.m;
  const int64_t Pn = st.barvarsize;
  Vec kept(Pn + 1, 0.0);
  f.it.sdpdres = kept.data();
  f.eval();
  EXPECT_EQ(f.it.sdpdrestau, st.tau);
  const Vec truth = scaleddualresidual(f);
  const double tol = 1e-12 * (1.0 + amax(truth));
  for (int64_t k = 0; k < Pn; k++) EXPECT_NEAR(kept[k], truth[k], tol) << k;
  const int32_t nb = f.nb, nf = f.nf;
  Vec rrow(m + 1), rb(nb + 1), rf(nf + 1), rx(n + Pn + 1), wbr(nb + 1);
  auto rhs = [&](double eta) {
    double g = 0.0;
    intpntco_residualrhs(&st, &f.it, rrow.data(), rb.data(), rf.data(), rx.data(), eta, wbr.data(), &g, 0,
                         (int64_t)f.scratch.size(), f.scratch.data());
    return Vec(rx.begin() + n, rx.begin() + n + Pn);
  };
  struct Case {
    double eta;
    bool marked;    // the store is marked as this iterate's
    bool poisoned;  // and holds something else
  };
  for (const Case &c :
       {Case{1.0, true, false}, Case{1.0, false, true}, Case{0.5, true, false}, Case{0.5, false, true}}) {
    for (int64_t k = 0; k < Pn; k++) kept[k] = c.poisoned ? 1e30 : truth[k];
    f.it.sdpdrestau = c.marked ? st.tau : NAN;
    const Vec got = rhs(c.eta);
    for (int64_t k = 0; k < Pn; k++) EXPECT_NEAR(got[k], c.eta * truth[k], tol) << "eta " << c.eta << " at " << k;
  }
}

// The residual measures of an iterate whose constraints read the diagonal
// alone on its blocks of order above 3 (there being such blocks), or besides
// it the sum of all entries, form R^T barA^*(y) R and R^T C R apart, and keep
// -R^T C R / dtau as the homogeneous column in this scaling, which the
// direction then takes as it is; elsewhere the column is left to the
// direction. Both products against dense recomputations.
TEST(IntpntcoEval, DiagonalAdjointKeepsTheHomogeneousColumn) {
  struct Case {
    std::vector<int32_t> blocks;
    int32_t diagonal;  // 1: the constraint entries lie on the diagonal; 2: but the first reads the sum of all
    bool formed;
  };
  const std::vector<Case> cases = {{{2, 3}, 0, false}, {{2, 3}, 1, false}, {{5, 2}, 1, true},
                                   {{5, 2}, 0, false}, {{5, 2}, 2, true},  {{2, 6}, 2, true}};
  for (const Case &c : cases) {
    std::mt19937 rng(83);
    EvalFix f;
    f.setup(5,
            {conelayout(INTPNTCO_CT_QUAD, 3, 0, 0, 0, 0, 0, 0, 0), conelayout(INTPNTCO_CT_RQUAD, 4, 1, 0, 1, 0, 0, 0, 0)},
            2, 1, 0, 1, 1, rng, c.blocks, -1, c.diagonal);
    ASSERT_EQ(f.startpoint(), 0);
    f.arrays();
    intpntco &st = f.s.st;
    randomiterate(f, rng);
    const int64_t Pn = st.barvarsize;
    Vec kept(Pn + 1, 0.0), h(Pn + 1, 7.0);
    f.it.sdpdres = kept.data();
    f.it.hombarh = h.data();
    f.eval();
    EXPECT_EQ(f.it.hombarhtau == st.tau, c.formed);
    EXPECT_EQ(f.it.sdpdrestau, st.tau);
    const Vec res = scaleddualresidual(f);
    const Vec col = densecongruences(f, Vec(f.m, 0.0), -1.0 / f.it.dtau);
    const double tol = 1e-12 * (1.0 + amax(res));
    for (int64_t k = 0; k < Pn; k++) {
      EXPECT_NEAR(kept[k], res[k], tol) << k;
      EXPECT_NEAR(h[k], c.formed ? col[k] : 7.0, 1e-12 * (1.0 + amax(col))) << k;
    }
  }
}

}  // namespace

namespace {



TEST(IntpntcoAccept, ComplementarityResidualAndCentralityTests) {
  struct Case {
    const char *name;
    double f, gamma, alpha;
    int32_t status;
  } cases[] = {
      {"decrease by 0.5625 against 0.8", 0.75, 0.0, 1.0, 0},
      {"0.81 above theta 0.8 at alpha 1, gamma 0", 0.9, 0.0, 1.0, 2},
      {"pure centering: theta 1", 0.9, 1.0, 1.0, 0},
      {"0.7225 below theta 0.9 at alpha 0.5", 0.85, 0.0, 0.5, 0},
      {"0.9216 above theta 0.9 at alpha 0.5", 0.96, 0.0, 0.5, 2},
  };
  std::mt19937 rng(79);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    AcceptFix f;
    ASSERT_NO_FATAL_FAILURE(f.build(rng));
    const Vec x0 = f.x;
    const double cgap = f.it.cgap;
    f.trial(k.f);
    EXPECT_EQ(f.accept(k.gamma, k.alpha), k.status);
    if (k.status == 0) {
      for (size_t j = 0; j < x0.size(); j++) EXPECT_EQ(f.x[j], k.f * x0[j]);
      EXPECT_NEAR(f.it.cgap, k.f * k.f * cgap, 1e-12 * cgap);
      EXPECT_NEAR(f.it.mu, f.it.cgap / f.it.nu, 1e-15);
      EXPECT_NEAR(f.it.cmes, 1.0, 1e-9);
      EXPECT_EQ(f.s.st.tau, f.tr.tau);
      EXPECT_NEAR(f.it.pobj, (f.it.cx / f.s.st.tau + f.s.st.cfix) * f.s.st.param.objscale, 1e-15);
    } else {
      EXPECT_EQ(f.x, x0);
      EXPECT_EQ(f.it.cgap, cgap);
    }
  }
}

TEST(IntpntcoAccept, ResidualFloorsEmptyConesAndConeCentrality) {
  std::mt19937 rng(83);
  {  // A primal residual that grows: rejected, and accepted under a tolerance floor above it.
    for (double tol : {1e-8, 1e6}) {
      AcceptFix f;
      ASSERT_NO_FATAL_FAILURE(f.build(rng));
      f.s.st.param.tolpfeas = f.s.st.param.tolrelgap = tol;
      f.trial(0.75);
      f.tx[0] += 5.0;
      EXPECT_EQ(f.accept(0.0, 1.0), tol < 1.0 ? 4 : 0) << tol;
    }
  }
  {  // A quadratic cone whose new scaled point is 0.
    AcceptFix f;
    ASSERT_NO_FATAL_FAILURE(f.build(rng));
    f.trial(0.75);
    for (int32_t j = 0; j < 3; j++) f.tl[j] = 0.0;
    EXPECT_EQ(f.accept(0.0, 1.0), 3);
  }
  // An exponential or power cone pulled towards its boundary: its centrality
  // fails with its message (under floors that let the residuals pass).
  for (int32_t power : {0, 1}) {
    AcceptFix f;
    ASSERT_NO_FATAL_FAILURE(f.build(rng));
    f.s.st.param.loglevel = 1;
    f.s.st.param.tolpfeas = f.s.st.param.toldfeas = f.s.st.param.tolrelgap = 1e6;
    f.trial(0.75);
    const int32_t a = f.s.st.conestart[3 + power];
    for (int32_t i = 0; i < 3; i++) f.tx[a + i] *= 1e-4;
    EXPECT_EQ(f.accept(0.0, 1.0), 1);
    EXPECT_NE(f.log.find(power ? "8208: pow-cone centrality failed" : "8187: exp-cone centrality failed"),
              std::string::npos)
        << f.log;
  }
}

}  // namespace

namespace {


int32_t update(AcceptFix &f, const Direction &d, double alpha) {
  return intpntco_updatescaling(&f.s.st, &f.it, &d.d, alpha, &f.tr, 0, (int64_t)f.scratch.size(), f.scratch.data());
}

// Rotated cones' first two members between standard and member coordinates.
void rotate(const intpntco &st, double *v, int32_t nl) {
  for (int32_t k = st.conecount[INTPNTCO_CT_QUAD]; k < st.conecount[INTPNTCO_CT_QUAD] + st.conecount[INTPNTCO_CT_RQUAD];
       k++) {
    double *u = v + st.conestart[k] - nl;
    const double a = u[0], b = u[1];
    u[0] = (a + b) * kR2;
    u[1] = (a - b) * kR2;
  }
}

// The new scaling is the scaling of the new point: for the bound pairs and
// the pair tau, kappa the stepped values; W x = W^-1 s on the quadratic
// cones (the trial x and s being the old scaling's images of the stepped
// scaled points); F^-T s = F x on exponential and power cones; R^-1 X R^-T =
// R^T S R = diag(lambda) on the semidefinite blocks. At alpha 0 nothing moves.
TEST(IntpntcoUpdate, TheNewScalingScalesTheNewPoint) {
  std::mt19937 rng(89);
  for (double alpha : {0.0, 0.4, 0.9}) {
    SCOPED_TRACE(testing::Message() << "alpha " << alpha);
    AcceptFix f;
    ASSERT_NO_FATAL_FAILURE(f.build(rng));
    f.scratch.resize(f.scratch.size() + 6 * 64);
    f.trial(1.0);
    const Direction d(f, rng, 0.2);
    ASSERT_EQ(update(f, d, alpha), 0);
    const intpntco &st = f.s.st;
    const int32_t nl = f.nl, nq = st.conecount[1] + st.conecount[2];
    for (int32_t j = 0; j < f.nb; j++) {
      EXPECT_NEAR(f.tslack[j], (f.lambdab[j] + alpha * d.dslack[j]) / f.wb[j], 1e-14);
      EXPECT_NEAR(f.tsd2[j], (f.lambdab[j] + alpha * d.dsd2[j]) * f.wb[j], 1e-14);
      EXPECT_NEAR(f.tlb[j] * f.tlb[j], f.tslack[j] * f.tsd2[j], 1e-14);
    }
    EXPECT_NEAR(f.tr.tau, (f.it.lambdatau + alpha * d.d.dtau) / f.it.dtau, 1e-14);
    EXPECT_NEAR(f.tr.kappa, (f.it.lambdatau + alpha * d.d.dkappa) * f.it.dtau, 1e-14);
    // Quadratic cones.
    const int32_t c0 = st.conestart[0], c1 = st.conestart[nq];
    Vec ex(f.n - nl), es(f.n - nl), wx, ws;
    for (int32_t j = c0; j < c1; j++) {
      ex[j - nl] = f.lambda[j - nl] + alpha * d.dx[j];
      es[j - nl] = f.lambda[j - nl] + alpha * d.ds[j - nl];
    }
    rotate(st, ex.data(), nl);
    rotate(st, es.data(), nl);
    intpntco_quadscaleall(&f.s.st, f.eta.data(), f.w.data(), ex.data(), 1);
    intpntco_quadscaleall(&f.s.st, f.eta.data(), f.w.data(), es.data(), 0);
    wx.assign(f.tx.begin() + nl, f.tx.end() - 1);
    ws = f.ts;
    intpntco_quadscaleall(&f.s.st, f.teta.data(), f.tw.data(), wx.data(), 0);
    intpntco_quadscaleall(&f.s.st, f.teta.data(), f.tw.data(), ws.data(), 1);
    for (int32_t j = c0; j < c1; j++) {
      EXPECT_NEAR(f.tx[j], ex[j - nl], 1e-12) << j;
      EXPECT_NEAR(f.ts[j - nl], es[j - nl], 1e-12) << j;
      EXPECT_NEAR(wx[j - nl], ws[j - nl], 1e-11) << j;
    }
    // Exponential and power cones: F x = F^-T s = lambda.
    for (int32_t k = nq; k < st.numcone; k++) {
      const int32_t a = st.conestart[k], q = k - nq;
      double fx[3] = {f.tx[a], f.tx[a + 1], f.tx[a + 2]}, fs[3] = {f.ts[a - nl], f.ts[a - nl + 1], f.ts[a - nl + 2]};
      double step[3] = {d.dx[a], d.dx[a + 1], d.dx[a + 2]};
      intpntco_mul3(f.nswinv.data() + 9 * q, step, 0);
      intpntco_mul3(f.tnsw.data() + 9 * q, fx, 0);
      intpntco_mul3(f.tnswinv.data() + 9 * q, fs, 1);
      for (int32_t i = 0; i < 3; i++) {
        EXPECT_NEAR(fx[i], f.tl[a - nl + i], 1e-12);
        EXPECT_NEAR(fx[i], fs[i], 1e-9 * (1.0 + std::fabs(fx[i])));
        EXPECT_NEAR(f.tx[a + i], f.x[a + i] + alpha * step[i], 1e-14);
        EXPECT_NEAR(f.ts[a - nl + i], f.sc[a - nl + i] + alpha * d.dsorig[a - nl + i], 1e-14);
      }
    }
    // Semidefinite blocks.
    for (int32_t j = 0; j < st.numbarvar; j++) {
      const int32_t dd = st.barvardim[j];
      const double *Rn = f.tsdpr.data() + st.barvarsquarestart[j], *Ri = f.sdprinv.data() + st.barvarsquarestart[j];
      Vec X((size_t)dd * dd), S((size_t)dd * dd);
      intpntco_unpack(dd, f.tbarx.data() + st.barvarpackstart[j], X.data(), 1);
      intpntco_unpack(dd, f.tbars.data() + st.barvarpackstart[j], S.data(), 1);
      for (int32_t a = 0; a < dd; a++)
        for (int32_t b = 0; b < dd; b++) {
          double x = 0.0, s = 0.0;  // (R^-1 X R^-T)(a, b) and (R^T S R)(a, b)
          for (int32_t k = 0; k < dd; k++)
            for (int32_t l = 0; l < dd; l++) {
              x += Ri[a + (size_t)k * dd] * X[k + (size_t)l * dd] * Ri[b + (size_t)l * dd];
              s += Rn[k + (size_t)a * dd] * S[k + (size_t)l * dd] * Rn[l + (size_t)b * dd];
            }
          const double want = a == b ? f.tlsdp[st.barvardimstart[j] + a] : 0.0;
          EXPECT_NEAR(x, want, 1e-12);
          EXPECT_NEAR(s, want, 1e-12);
        }
    }
    if (alpha == 0.0) {
      for (int32_t j = 0; j < f.nb; j++) EXPECT_NEAR(f.twb[j], f.wb[j], 1e-15);
      for (int32_t k = 0; k < nq; k++) EXPECT_NEAR(f.teta[k], f.eta[k], 1e-15);
      for (int32_t j = c0; j < c1; j++) {
        EXPECT_NEAR(f.tw[j - nl], f.w[j - nl], 1e-14);
        EXPECT_NEAR(f.tl[j - nl], f.lambda[j - nl], 1e-14);
      }
      for (size_t q = 0; q + 1 < f.nsw.size(); q++) EXPECT_NEAR(f.tnsw[q], f.nsw[q], 1e-12);
    }
  }
}

// Given the acceptance test's centering value, the update stops at once at
// a trial that the test refuses for its complementarity (2, tested first, as
// the packed X.S) or for its primal residual (4), and otherwise gives the
// very trial of the whole update, bit for bit.
TEST(IntpntcoUpdate, ScreeningByTheFirstTestsKeepsTheTrial) {
  std::mt19937 rng(97);
  const double gamma = 0.3, alpha = 0.4;
  struct Case {
    double pfeas, cgap;  // the current primal residual and complementarity
    int32_t want;
  } cases[] = {{1e30, 1e30, 0}, {0.0, 1e30, 4}, {1e30, 0.0, 2}, {0.0, 0.0, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pfeas);
    SCOPED_TRACE(c.cgap);
    AcceptFix f;
    ASSERT_NO_FATAL_FAILURE(f.build(rng, {}, 4, 2, 1, {2, 5}));
    f.scratch.resize(f.scratch.size() + 6 * 64);
    f.s.st.param.tolpfeas = 0.0;
    f.it.pfeas = c.pfeas;
    f.it.cgap = c.cgap;
    const Direction d(f, rng, 0.2);
    Vec rinv;
    auto run = [&](double screen) {
      f.trial(1.0);
      rinv = f.sdprinv;  // the trial's own R^-1: the update reads the current one
      f.tr.sdprinv = rinv.data();
      return intpntco_updatescaling(&f.s.st, &f.it, &d.d, alpha, &f.tr, 0, (int64_t)f.scratch.size(),
                                    f.scratch.data(), 0, screen);
    };
    ASSERT_EQ(run(-1.0), 0);
    double gap = 0.0;
    const bool gaprefused = intpntco_trialgaprefused(&f.s.st, &f.it, &f.tr, gamma, alpha, &gap);
    const bool refused = intpntco_trialprimalrefused(&f.s.st, &f.it, &f.tr, gamma, alpha, 0,
                                                     (int64_t)f.scratch.size(), f.scratch.data());
    EXPECT_EQ(gaprefused, c.cgap == 0.0);
    EXPECT_EQ(refused, c.pfeas == 0.0);
    const std::vector<Vec> whole = {f.tbarx, f.tbars, f.tlsdp, f.tsdpr, rinv};
    ASSERT_EQ(run(gamma), c.want);
    if (c.want != 0) continue;
    const std::vector<Vec> screened = {f.tbarx, f.tbars, f.tlsdp, f.tsdpr, rinv};
    for (size_t v = 0; v < whole.size(); v++)
      for (size_t q = 0; q < whole[v].size(); q++) ASSERT_EQ(screened[v][q], whole[v][q]) << v << " " << q;
  }
}

TEST(IntpntcoUpdate, FailuresOfTheTrialScaling) {
  std::mt19937 rng(97);
  {  // A quadratic cone stepped onto its boundary (x~ = 0 there).
    AcceptFix f;
    ASSERT_NO_FATAL_FAILURE(f.build(rng));
    f.scratch.resize(f.scratch.size() + 6 * 64);
    f.trial(1.0);
    Direction d(f, rng, 0.0);
    for (int32_t j = 0; j < 3; j++) d.dx[f.s.st.conestart[0] + j] = -f.lambda[f.s.st.conestart[0] - f.nl + j];
    EXPECT_EQ(update(f, d, 1.0), 6);
  }
  {  // An exponential scaling that cannot be formed: 10, and the power cone after it is not scaled.
    AcceptFix f;
    ASSERT_NO_FATAL_FAILURE(f.build(rng));
    f.scratch.resize(f.scratch.size() + 6 * 64);
    f.trial(1.0);
    Direction d(f, rng, 0.0);
    const intpntco &st = f.s.st;
    const int32_t a = st.conestart[3] - f.nl;
    for (int32_t i = 0; i < 3; i++) d.dsorig[a + i] = -100.0 * f.sc[a + i];
    const int32_t q = 1;
    for (int32_t i = 0; i < 9; i++) f.tnsw[9 * q + i] = 7.0;
    EXPECT_EQ(update(f, d, 1.0), 10);
    for (int32_t i = 0; i < 9; i++) EXPECT_EQ(f.tnsw[9 * q + i], 7.0);
  }
  for (int32_t ks : {1, 3}) {  // The semidefinite update's kernel status.
    AcceptFix f;
    ASSERT_NO_FATAL_FAILURE(f.build(rng));
    f.scratch.resize(f.scratch.size() + 6 * 64);
    f.trial(1.0);
    const Direction d(f, rng, 0.1);
    f.s.st.kernelstatus = ks;
    EXPECT_EQ(update(f, d, 0.5), ks == 1 ? 8 : 9);
    EXPECT_EQ(f.s.st.kernelstatus, 0);
  }
}

}  // namespace

namespace {


TEST(IntpntcoUpdate, NeighbourhoodSearchSteps) {
  std::mt19937 rng(101);
  AcceptFix f;
  ASSERT_NO_FATAL_FAILURE(f.build(rng));
  conemeasures(f);
  const Direction d(f, rng, 0.0);  // every block stays where it is and passes
  const Products p(f, d);
  struct Case {
    double ps, ds, step;
  } cases[] = {{1.0, 1.0, 1.0}, {0.5, 0.8, 0.475}, {1e-4, 1.0, 0.0}, {0.3, 5e-5, 0.0}};
  for (const Case &k : cases)
    EXPECT_EQ(intpntco_neighbourstep(&f.s.st, &f.it, &d.d, &p.p, 0.0, 0.1, k.ps, k.ds), k.step) << k.ps << " " << k.ds;
  EXPECT_EQ(runupdate(f, d, p, 0.0, 1e-4, 1.0, 1), 5);
}

// Counts of a line in the log.
int32_t count(const std::string &log, const char *line) {
  int32_t k = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) k++;
  return k;
}

// Failing trials by input. A dual direction alone makes the dual residual
// grow: with refinement the first trial at 1.5e-4 is retried once at
// 0.75e-4, where a small direction passes and a large one fails again and
// ends at the floor with 5. The zero direction at gamma 0 never lowers the
// complementarity, a centrality-kind failure at every step: without
// refinement one at 0.995 halves the step (a second trial) and one at 0.5
// ends with 7 at once.
TEST(IntpntcoUpdate, RetriesOfResidualAndCentralityFailures) {
  std::mt19937 rng(139);
  struct Residual {
    double size;
    int32_t status, failures;
  } residual[] = {{1e3, 0, 1}, {1e7, 5, 2}};
  for (const Residual &k : residual) {
    SCOPED_TRACE(k.size);
    AcceptFix f;
    ASSERT_NO_FATAL_FAILURE(f.build(rng));
    conemeasures(f);
    f.s.st.param.loglevel = 1;
    Direction d(f, rng, 0.0);
    for (int32_t i = 0; i < f.m; i++) d.dy[i] = k.size * (i + 1);
    const Products p(f, d);
    const double u = 1.5e-4 / 0.95;
    ASSERT_EQ(intpntco_neighbourstep(&f.s.st, &f.it, &d.d, &p.p, 1.0, 0.1, u, u), 1.5e-4);
    const Vec y0 = f.y;
    EXPECT_EQ(runupdate(f, d, p, 1.0, u, u, 1), k.status);
    EXPECT_EQ(count(f.log, "Large residuals.\n"), k.failures) << f.log;
    for (int32_t i = 0; i < f.m; i++) EXPECT_EQ(f.y[i], k.status == 0 ? 0.75e-4 * d.dy[i] : y0[i]);
  }
  struct Centrality {
    double u, low, high;
    int32_t failures;
  } centrality[] = {{0.9975, 0.99, 1.0, 2}, {0.5 / 0.95, 0.5 - 1e-15, 0.5 + 1e-15, 1}};
  for (const Centrality &k : centrality) {
    SCOPED_TRACE(k.u);
    AcceptFix f;
    ASSERT_NO_FATAL_FAILURE(f.build(rng));
    conemeasures(f);
    f.s.st.param.loglevel = 1;
    const Direction d(f, rng, 0.0);
    const Products p(f, d);
    const double t = intpntco_neighbourstep(&f.s.st, &f.it, &d.d, &p.p, 0.0, 0.1, k.u, k.u);
    ASSERT_TRUE(t >= k.low && t <= k.high) << t;
    EXPECT_EQ(runupdate(f, d, p, 0.0, k.u, k.u, 0), 7);
    EXPECT_EQ(count(f.log, "Centrality error.\n"), k.failures) << f.log;
  }
}

// Along -lambda every block shrinks by 1 - alpha (the exponential and power
// cones' centrality bounds the search) and the trial point is accepted.
TEST(IntpntcoUpdate, AStepTowardsTheOriginIsTakenAndAccepted) {
  std::mt19937 rng(103);
  AcceptFix f;
  ASSERT_NO_FATAL_FAILURE(f.build(rng));
  conemeasures(f);
  intpntco &st = f.s.st;
  Direction d(f, rng, 0.0);
  const int32_t nl = f.nl, nq = st.conecount[1] + st.conecount[2];
  for (int32_t j = 0; j < f.nb; j++) d.dslack[j] = d.dsd2[j] = -f.lambdab[j];
  for (int32_t j = st.conestart[0]; j < st.conestart[nq]; j++) d.dx[j] = d.ds[j - nl] = -f.lambda[j - nl];
  for (int32_t k = nq; k < st.numcone; k++)
    for (int32_t i = 0; i < 3; i++) {
      const int32_t a = st.conestart[k] + i;
      d.dx[a] = -f.lambda[a - nl];
      d.dsorig[a - nl] = -f.sc[a - nl];
    }
  for (int32_t i = 0; i < f.nl; i++) d.dx[i] = -f.x[i];
  for (int32_t j = 0; j < st.numbarvar; j++) {
    const int32_t dd = st.barvardim[j];
    int64_t q = st.barvarpackstart[j];
    for (int32_t c = 0; c < dd; c++) {
      for (int32_t r = c; r < dd; r++, q++) d.dbarx[q] = d.dbars[q] = 0.0;
      d.dbarx[q - (dd - c)] = d.dbars[q - (dd - c)] = -f.lambdasdp[st.barvardimstart[j] + c];
    }
  }
  d.d.dtau = d.d.dkappa = -f.it.lambdatau;
  for (Vec *v : {&d.dy, &d.dsd, &d.dxd}) std::fill(v->begin(), v->end(), 0.0);
  const Products p(f, d);
  const Vec x0 = f.x;
  const double mu0 = f.it.mu > 0 ? f.it.mu : f.it.cgap / f.it.nu;
  ASSERT_EQ(runupdate(f, d, p, 0.0, 1.0, 1.0, 0), 0);
  const double shrink = st.tau;  // tau started at 1
  EXPECT_GT(1.0 - shrink, 0.5);
  for (size_t j = 0; j + 1 < x0.size(); j++) EXPECT_NEAR(f.x[j], shrink * x0[j], 1e-10);
  EXPECT_NEAR(f.it.mu, shrink * shrink * mu0, 1e-10 * mu0);
}

// A full affine step ends in the boundary of the bound pairs and of the pair
// tau, kappa: bound 0's dual, bound 1's slack and kappa reach 0. The data are
// made so that the point reached is an optimum (primal and dual feasible,
// every pair complementary), so the full-step test must take it; the point is
// the current one stepped in the current scaling, which stays finite where
// the pairs' new scaling would be 0/0.
TEST(IntpntcoFullStep, AStepOntoTheBoundsEndsAtTheOptimumItReaches) {
  std::mt19937 rng(109);
  AcceptFix f;
  ASSERT_NO_FATAL_FAILURE(f.build(rng, {}, 3, 2, 0, {}));
  intpntco &st = f.s.st;
  ASSERT_EQ(f.nb, 2);
  ASSERT_EQ(f.n, f.nl);
  Direction d(f, rng, 0.0);
  const double *wb = f.it.wb, dt = f.it.dtau, tau = st.tau;
  d.dsd2[0] = -f.sdual2[0] / wb[0];
  d.dslack[1] = -f.slack[1] * wb[1];
  d.d.dkappa = -st.kappa / dt;
  // The point the step reaches, by hand.
  Vec slack = f.slack, sd2 = f.sdual2, sd(f.nb);
  slack[1] += d.dslack[1] / wb[1];
  sd2[0] += d.dsd2[0] * wb[0];
  for (int32_t j = 0; j < f.nb; j++) {
    sd[j] = -sd2[j];
    d.dsd[j] = sd[j] - f.sdual[j];
  }
  // Data of which it is an optimum: b = A x / tau, bnd = (slack - M'x) / tau,
  // c = (A'y - M sd) / tau.
  Vec v = slack, aty(f.n, 0.0);
  intpntco_mapaxpy(&st, f.x.data(), v.data(), 0, 1.0);
  for (int32_t j = 0; j < f.nb; j++) f.bnd[j] = v[j] / tau;
  for (int32_t i = 0; i < f.m; i++) {
    double r = 0.0;
    for (int32_t j = 0; j < f.n; j++) r += f.A[i + (size_t)j * f.m] * f.x[j], aty[j] += f.A[i + (size_t)j * f.m] * f.y[i];
    f.b[i] = r / tau;
  }
  intpntco_mapaxpy(&st, sd.data(), aty.data(), 1, 1.0);
  for (int32_t j = 0; j < f.n; j++) f.c[j] = aty[j] / tau;
  f.eval();
  const Vec x0 = f.x, y0 = f.y;
  std::vector<int32_t> slackstat(f.nb + 1, 2), conestat(1, 0);
  f.scratch.assign(40 * (size_t)(f.m + f.n + f.nb + 8) + 1024, 0.0);
  intpntco_testfullstep(&st, &f.it, slackstat.data(), conestat.data(), &d.d, 1.0, 0, (int64_t)f.scratch.size(),
                        f.scratch.data());
  EXPECT_EQ(st.prosta, 1);
  ASSERT_EQ(st.solsta, 1);
  EXPECT_EQ(st.tau, tau);
  EXPECT_NEAR(st.kappa, 0.0, 1e-15);
  for (int32_t j = 0; j < f.nb; j++) {
    EXPECT_NEAR(f.slack[j], slack[j], 1e-15) << j;
    EXPECT_NEAR(f.sdual2[j], sd2[j], 1e-15) << j;
    EXPECT_EQ(f.sdual[j], sd[j]) << j;
  }
  EXPECT_NEAR(f.slack[1], 0.0, 1e-15);
  EXPECT_NEAR(f.sdual2[0], 0.0, 1e-15);
  EXPECT_EQ(f.x, x0);
  EXPECT_EQ(f.y, y0);
  EXPECT_NEAR(f.it.pobj, f.it.dobj, 1e-12 * (1.0 + std::fabs(f.it.pobj)));
}

// A trial point that always leaves a quadratic cone (the search sees no
// direction there): the retries end at the floor, 5 with refinement and 7
// without.
TEST(IntpntcoUpdate, AnAlwaysFailingTrialEndsAtTheFloor) {
  std::mt19937 rng(107);
  for (int32_t refine : {1, 0}) {
    AcceptFix f;
    ASSERT_NO_FATAL_FAILURE(f.build(rng));
    conemeasures(f);
    Direction d(f, rng, 0.0);
    const Products p(f, d);
    d.dx[f.s.st.conestart[0] + 1] = 1e7;  // x~ = (1, 1e7 alpha, 0) leaves the cone for alpha > 1e-7
    f.s.st.param.loglevel = 1;
    EXPECT_EQ(runupdate(f, d, p, 0.0, 1.0, 1.0, refine), refine ? 5 : 7);
    EXPECT_EQ(f.log.find("Stepped to boundary. Reducing alpha from 1.00000 to 0.99990\n."), 0u) << f.log.substr(0, 200);
  }
}

}  // namespace

namespace {


// Block j of the scaled semidefinite direction in original coordinates, R dX R^T (full square).
Vec original(const DirFix &f, const Direction &d, int32_t j) {
  const intpntco &st = f.s.st;
  const int32_t dd = st.barvardim[j];
  const double *R = f.it.sdpr + st.barvarsquarestart[j];
  Vec X((size_t)dd * dd), Y((size_t)dd * dd, 0.0);
  intpntco_unpack(dd, d.dbarx.data() + st.barvarpackstart[j], X.data(), 1);
  for (int32_t a = 0; a < dd; a++)
    for (int32_t b = 0; b < dd; b++)
      for (int32_t k = 0; k < dd; k++)
        for (int32_t l = 0; l < dd; l++)
          Y[a + (size_t)b * dd] += R[a + (size_t)k * dd] * X[k + (size_t)l * dd] * R[b + (size_t)l * dd];
  return Y;
}

// The affine and the centred direction solve the linearized equations of the
// homogeneous model: primal rows, the dual rows in original coordinates (the
// exponential and power cones through dsorig, F^-T dsorig = ds), and the
// complementarity of every block, l o (dx + ds) = sigma mu e - l o l. The
// semidefinite constraints are general on a block of order 2, and on one of
// order 6 they read the diagonal and (the first) the sum of all entries,
// which the solve's map forms alone.
TEST(IntpntcoDirection, DirectionsSolveTheLinearizedModel) {
  std::mt19937 rng(109);
  struct Case {
    int32_t block, diagonalbara;
  };
  for (const Case c : {Case{2, 0}, Case{6, 2}})
  for (int32_t refine : {0, 1})
    for (double sigma : {0.0, 0.3}) {
      SCOPED_TRACE(testing::Message() << "block " << c.block << " refine " << refine << " sigma " << sigma);
      DirFix f;
      ASSERT_NO_FATAL_FAILURE(f.ready(rng, std::vector<ConeLayout>{}, 4, 2, 1, std::vector<int32_t>{c.block}, c.diagonalbara));
      intpntco &st = f.s.st;
      f.it.mu = f.it.cgap / f.it.nu;
      Direction d(f, rng, 0.0);
      f.search(d, sigma, refine, sigma > 0.0, 0, 0);
      ASSERT_EQ(st.resp, 0);
      const double eta = 1.0 - sigma, smu = sigma * f.it.mu, tau = st.tau, dk = f.it.dtau, dtau = d.d.dtau / dk;
      const int32_t n = f.n, m = f.m, nl = f.nl, nq = st.conecount[1] + st.conecount[2];
      // dx in original coordinates: the linear part as it is, the cones by G (W^-1, F^-1) from member coordinates.
      Vec gx(d.dx.begin(), d.dx.begin() + n);
      rotate(st, gx.data() + nl, nl);
      // rotate() works on the cone part indexed from nl; gx + nl is that part.
      intpntco_quadscaleall(&st, f.eta.data(), f.w.data(), gx.data() + st.conestart[0], 1);
      for (int32_t k = nq; k < st.numcone; k++)
        intpntco_mul3(f.nswinv.data() + 9 * (k - nq), gx.data() + st.conestart[k], 0);
      for (int32_t i = 0; i < m; i++) {
        double r = -f.b[i] * dtau;
        for (int32_t j = 0; j < n; j++) r += f.A[i + (size_t)j * m] * gx[j];
        double ax = 0.0;
        for (int32_t j = 0; j < n; j++) ax += f.A[i + (size_t)j * m] * f.x[j];
        // The semidefinite part: A_i . (R dX R^T) with the scaled dX.
        for (int32_t j = 0; j < st.numbarvar; j++) {
          const int32_t dd = st.barvardim[j];
          const Vec X = original(f, d, j);
          Vec XS((size_t)dd * dd);
          intpntco_unpack(dd, f.barx.data() + st.barvarpackstart[j], XS.data(), 1);
          for (size_t q = 0; q < X.size(); q++) {
            r += f.densea[(size_t)j * m + i][q] * X[q];
            ax += f.densea[(size_t)j * m + i][q] * XS[q];
          }
        }
        EXPECT_NEAR(r, -eta * (ax - tau * f.b[i]), 1e-9) << "row " << i;
      }
      // Bound rows: dslack / wb - M^T dx - bnd dtau = -eta (slack - M^T x - tau bnd); fixed rows likewise.
      {
        Vec mx(f.nb, 0.0), mdx(f.nb, 0.0);
        intpntco_mapaxpy(&st, f.x.data(), mx.data(), 0, -1.0);
        intpntco_mapaxpy(&st, gx.data(), mdx.data(), 0, -1.0);
        for (int32_t j = 0; j < f.nb; j++)
          EXPECT_NEAR(d.dslack[j] / f.wb[j] - mdx[j] - f.bnd[j] * dtau,
                      -eta * (f.slack[j] - mx[j] - tau * f.bnd[j]), 1e-9) << "bound row " << j;
        for (int32_t i = 0; i < f.nf; i++)
          EXPECT_NEAR(gx[f.extraindex[i]] - f.extra[i] * dtau, -eta * (f.x[f.extraindex[i]] - tau * f.extra[i]), 1e-9);
      }
      // Dual rows in original coordinates, A^T dy - M dsd + dxd + ds - c dtau = -eta (the dual residual),
      // with ds = W ds~ on the quadratic cones and dsorig on the others, none on the linear variables.
      {
        Vec dsu(n, 0.0), res(n, 0.0), dres(n, 0.0);
        for (int32_t j = nl; j < n; j++) dsu[j] = d.ds[j - nl];
        rotate(st, dsu.data() + nl, nl);
        intpntco_quadscaleall(&st, f.eta.data(), f.w.data(), dsu.data() + st.conestart[0], 0);
        for (int32_t k = nq; k < st.numcone; k++)
          for (int32_t i = 0; i < 3; i++) dsu[st.conestart[k] + i] = d.dsorig[st.conestart[k] - nl + i];
        intpntco_mapaxpy(&st, d.dsd.data(), dres.data(), 1, 1.0);
        intpntco_mapaxpy(&st, f.sdual.data(), res.data(), 1, 1.0);
        for (int32_t i = 0; i < f.nf; i++) {
          dres[f.extraindex[i]] += d.dxd[i];
          res[f.extraindex[i]] += f.xdual[i];
        }
        for (int32_t j = 0; j < n; j++) {
          double a = dres[j] + dsu[j] - f.c[j] * dtau, r = res[j] + (j >= nl ? f.sc[j - nl] : 0.0) - tau * f.c[j];
          for (int32_t i = 0; i < m; i++) a += f.A[i + (size_t)j * m] * d.dy[i], r += f.A[i + (size_t)j * m] * f.y[i];
          EXPECT_NEAR(a, -eta * r, 1e-9) << "dual row " << j;
        }
        // The bound pairs' duals and the gap row.
        for (int32_t j = 0; j < f.nb; j++)
          EXPECT_NEAR(d.dsd[j] + f.wb[j] * d.dsd2[j], -eta * (f.sdual[j] + f.sdual2[j]), 1e-9);
        double gap = -f.wb.size() * 0.0, dgap = 0.0;
        for (int32_t i = 0; i < m; i++) dgap += f.b[i] * d.dy[i];
        for (int32_t j = 0; j < f.nb; j++) dgap += f.bnd[j] * d.dsd[j];
        for (int32_t i = 0; i < f.nf; i++) dgap += f.extra[i] * d.dxd[i];
        for (int32_t j = 0; j < n; j++) dgap -= f.c[j] * gx[j];
        for (int32_t j = 0; j < st.numbarvar; j++) {
          const Vec X = original(f, d, j);
          for (size_t q = 0; q < X.size(); q++) dgap -= f.densec[j][q] * X[q];
        }
        dgap -= dk * d.d.dkappa;
        gap = f.it.by - f.it.cx - st.kappa;
        EXPECT_NEAR(dgap, -eta * gap, 1e-9);
      }
      // Complementarity of the bound pairs, the pair tau, kappa and the quadratic cones (lambda frame).
      for (int32_t j = 0; j < f.nb; j++)
        EXPECT_NEAR(f.lambdab[j] * (d.dslack[j] + d.dsd2[j]), smu - f.lambdab[j] * f.lambdab[j], 1e-9);
      EXPECT_NEAR(f.it.lambdatau * (d.d.dtau + d.d.dkappa), smu - f.it.lambdatau * f.it.lambdatau, 1e-9);
      for (int32_t k = 0; k < nq; k++) {
        const int32_t a = st.conestart[k], dd = st.conestart[k + 1] - a, o = a - nl;
        const double *l = f.lambda.data() + o;
        double u0 = 0.0, ll = 0.0;
        for (int32_t i = 0; i < dd; i++) u0 += l[i] * (d.dx[a + i] + d.ds[o + i]), ll += l[i] * l[i];
        EXPECT_NEAR(u0, smu - ll, 1e-9);
        for (int32_t i = 1; i < dd; i++)
          EXPECT_NEAR(l[0] * (d.dx[a + i] + d.ds[o + i]) + (d.dx[a] + d.ds[o]) * l[i], -2.0 * l[0] * l[i], 1e-9);
      }
      // Exponential and power cones: the scaled dual direction is F^-T dsorig.
      for (int32_t k = nq; k < st.numcone; k++) {
        const int32_t o = st.conestart[k] - nl;
        double t[3] = {d.dsorig[o], d.dsorig[o + 1], d.dsorig[o + 2]};
        intpntco_mul3(f.nswinv.data() + 9 * (k - nq), t, 1);
        for (int32_t i = 0; i < 3; i++) EXPECT_NEAR(t[i], d.ds[o + i], 1e-9) << "cone " << k;
      }
    }
}

// A cone whose weight the factor caps (intpntco::capcone) makes the factor
// a preconditioner only; the refinement must still give a direction that
// solves the rows of the linearized model. The cap takes the given share of
// the cone's weight away.
TEST(IntpntcoDirection, RefinementRecoversTheCappedConeWeight) {
  const int32_t Q = INTPNTCO_CT_QUAD, R = INTPNTCO_CT_RQUAD;
  std::mt19937 rng(337);
  for (double share : {1e2, 1e4, 1e6}) {
    SCOPED_TRACE(testing::Message() << "cap " << share);
    DirFix f;
    f.build(rng, {conelayout(Q, 6, 0, 0, 0, 0, 0, 0, 0), conelayout(Q, 7, 0, 0, 0, 0, 0, 0, 0),
                  conelayout(R, 5, 0, 0, 0, 0, 0, 0, 0)},
            8, 2, 1, {});
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    intpntco &st = f.s.st;
    conemeasures(f);
    st.capcone = 1;
    st.capreg = share * f.it.eta[1] * f.it.eta[1];
    ASSERT_EQ(f.prepare(), 0);
    ASSERT_EQ(f.it.capacts, 1);
    f.dwork.assign(12 * (f.n + f.m + f.nb + f.nf + 4) + intpntco_skewwork(&st) + f.F->worksize, 0.0);
    Direction d(f, rng, 0.0);
    f.search(d, 0.0, 1, 0, 0, 0);
    ASSERT_EQ(st.resp, 0);
    const int32_t n = f.n, m = f.m;
    const double tau = st.tau, dtau = d.d.dtau / f.it.dtau;
    Vec gx(d.dx.begin(), d.dx.begin() + n);
    rotate(st, gx.data() + f.nl, f.nl);
    intpntco_quadscaleall(&st, f.eta.data(), f.w.data(), gx.data() + st.conestart[0], 1);
    for (int32_t i = 0; i < m; i++) {
      double r = -f.b[i] * dtau, ax = 0.0;
      for (int32_t j = 0; j < n; j++) r += f.A[i + (size_t)j * m] * gx[j], ax += f.A[i + (size_t)j * m] * f.x[j];
      EXPECT_NEAR(r, -(ax - tau * f.b[i]), 1e-9) << "row " << i;
    }
  }
}

TEST(IntpntcoDirection, CorrectorModeFlagsAndFailures) {
  std::mt19937 rng(113);
  {  // Corrector mode with a zero corrector term gives the zero direction.
    DirFix f;
    ASSERT_NO_FATAL_FAILURE(f.ready(rng));
    Direction d(f, rng, 0.0);
    f.search(d, 0.5, 0, 1, 1, 1);
    EXPECT_EQ(f.s.st.resp, 0);
    for (const Vec *v : {&d.dx, &d.ds, &d.dslack, &d.dsd2, &d.dy, &d.dsd, &d.dxd, &d.dbarx, &d.dbars})
      for (size_t i = 0; i + 1 < v->size(); i++) EXPECT_EQ((*v)[i], 0.0);
    EXPECT_EQ(d.d.dtau, 0.0);
    EXPECT_EQ(d.d.dkappa, 0.0);
  }
  {  // A NaN in the data: result code 9, no abort.
    DirFix f;
    ASSERT_NO_FATAL_FAILURE(f.ready(rng));
    Direction d(f, rng, 0.0);
    f.it.cx = NAN;
    f.search(d, 0.0, 0, 0, 0, 0);
    EXPECT_EQ(f.s.st.resp, 9);
  }
}

// A work block of exactly the announced size is accepted; one double less stops.
TEST(IntpntcoDirectionDeathTest, TooLittleWorkForTheSolveStops) {
  std::mt19937 rng(127);
  DirFix f;
  ASSERT_NO_FATAL_FAILURE(f.ready(rng));
  const int64_t need = intpntco_searchdirwork(&f.s.st);
  ASSERT_LE(need, (int64_t)f.dwork.size());
  Direction d(f, rng, 0.0);
  f.search(d, 0.0, 1, 0, 0, 0, need);
  EXPECT_EQ(f.s.st.resp, 0);
  Direction e(f, rng, 0.0);
  EXPECT_DEATH(f.search(e, 0.0, 0, 0, 0, 0, need - 1), "rsize is too small for solve");
}

}  // namespace

namespace {

// Iterations by hand from the standard start, in the main loop's order:
// prepare and factor, affine direction, its step, the corrector term, the
// combined direction, its step, the update. Every iterate stays inside its
// cones and mu falls by a factor 0.9 or more per iteration.
struct IterCase {
  const char *name;
  std::vector<ConeLayout> cones;
  int32_t m, nloli, nrali;
  std::vector<int32_t> blocks;
  bool feasible = false;
};

std::vector<IterCase> itercases() {
  const int32_t Q = INTPNTCO_CT_QUAD, R = INTPNTCO_CT_RQUAD, E = INTPNTCO_CT_PEXP, P = INTPNTCO_CT_PPOW;
  const std::vector<ConeLayout> every = {conelayout(Q, 3, 0, 0, 0, 0, 0, 0, 0), conelayout(Q, 4, 0, 0, 1, 0, 0, 0, 0),
                                       conelayout(R, 3, 0, 0, 0, 0, 0, 0, 0), conelayout(E, 3, 0, 0, 0, 0, 0, 0, 0),
                                       conelayout(P, 3, 0, 0, 0, 0, 0, 0, 0)};
  return {{"mixed", {}, 4, 2, 1, {2}},
          {"mixed and feasible", every, 4, 2, 1, {}, true},
          {"linear bounds", {}, 3, 4, 2, {}},
          {"quadratic", {conelayout(Q, 4, 0, 0, 0, 0, 0, 0, 0), conelayout(Q, 2, 0, 0, 0, 0, 0, 0, 0)}, 3, 1, 0, {}},
          {"rotated", {conelayout(R, 4, 0, 0, 0, 0, 0, 0, 0)}, 2, 1, 0, {}},
          {"exponential", {conelayout(E, 3, 0, 0, 0, 0, 0, 0, 0), conelayout(E, 3, 0, 0, 0, 0, 0, 0, 0)}, 3, 1, 0, {}},
          {"power", {conelayout(P, 3, 0, 0, 0, 0, 0, 0, 0)}, 2, 1, 0, {}},
          {"semidefinite", {}, 3, 0, 0, {1, 2, 3, 4}},
          {"semidefinite of orders 5 to 8", {}, 4, 1, 0, {5, 6, 7, 8}},
          {"fixed members", {conelayout(Q, 4, 0, 1, 0, 0, 0, 0, 0), conelayout(E, 3, 1, 0, 0, 0, 0, 0, 0, {2})}, 3, 1, 0, {}}};
}

// With semidefinite blocks the iterates are the same, bit for bit, with one
// task and with four (the blocks' bodies then run in parallel).
TEST(IntpntcoIterate, IterationsByHandReduceMu) {
  std::vector<Vec> finals;
  for (const IterCase &c : itercases())
    for (int32_t tasks : {1, 4}) {
      if (tasks > 1 && c.blocks.empty()) continue;
      SCOPED_TRACE(testing::Message() << c.name << " tasks " << tasks);
      std::mt19937 rng(131);
      DirFix f;
      f.feasible = c.feasible;
      ASSERT_NO_FATAL_FAILURE(f.ready(rng, c.cones, c.m, c.nloli, c.nrali, c.blocks));
      const double mu0 = f.it.cgap / f.it.nu;
      intpntco &st = f.s.st;
      st.numtasks = tasks;
      f.it.mu = f.it.cgap / f.it.nu;
      for (int32_t iter = 0; iter < 8; iter++) {
        SCOPED_TRACE(testing::Message() << "iteration " << iter);
        const double mu = f.it.mu;
        if (mu < 1e-12 * mu0) break;  // where the termination tests of the loop end it
        ASSERT_EQ(f.iterate(rng), 0);
        EXPECT_LE(f.it.mu, 0.9 * mu);
        f.expectinside();
      }
      if (!c.blocks.empty()) {
        Vec all = f.x;
        all.insert(all.end(), f.barx.begin(), f.barx.end());
        all.insert(all.end(), f.bars.begin(), f.bars.end());
        all.push_back(st.tau);
        if (tasks == 1)
          finals.push_back(all);
        else
          EXPECT_EQ(all, finals.back());
      }
    }
}

}  // namespace

namespace {


// Extra correctors: none without a maximum or with refinement (one solve, no
// statistics); otherwise each one kept lengthens the step, one not kept
// leaves the combined direction, and the iterate still moves.
TEST(IntpntcoMultcorr, CorrectorsLengthenTheStepOrLeaveTheDirection) {
  const int32_t Q = INTPNTCO_CT_QUAD, R = INTPNTCO_CT_RQUAD;
  std::mt19937 rng(137);
  for (int32_t iter = 0; iter < 3; iter++) {
    DirFix f;
    const std::vector<ConeLayout> cones = {conelayout(Q, 3, 0, 0, 0, 0, 0, 0, 0), conelayout(Q, 4, 0, 0, 1, 0, 0, 0, 0),
                                         conelayout(R, 3, 0, 0, 0, 0, 0, 0, 0)};
    ASSERT_NO_FATAL_FAILURE(f.ready(rng, cones, 4, 2, 1, std::vector<int32_t>{2}));
    intpntco &st = f.s.st;
    f.it.mu = f.it.cgap / f.it.nu;
    Direction aff(f, rng, 0.0);
    f.search(aff, 0.0, 0, 0, 0, 0);
    ASSERT_EQ(st.resp, 0);
    Products pa(f, aff);
    double ap = 0.0, ad = 0.0;
    f.step(aff, pa, ap, ad);
    const double aalpha = std::fmin(ap, ad);
    const double gamma = std::fmax(1e-16, (1.0 - aalpha) * std::fmin(0.25, (1.0 - aalpha) * (1.0 - aalpha)));
    // The corrector term in the primal slots, once per run of the combined direction.
    auto run = [&](Direction &d, Products &p, int32_t maxcorr, int32_t refine, double &pp, double &pd) {
      intpntco_products h = holder(p);
      intpntco_multcorr(&st, &f.it, &d.d, gamma, &pp, &pd, maxcorr, refine, 1, 1, &h, 0, (int64_t)f.dwork.size(),
                        f.dwork.data());
      EXPECT_EQ(st.resp, 0);
    };
    auto plain = f.corrected(rng, aff);
    Products p0(f, *plain);
    double p0p = 0.0, p0d = 0.0;
    run(*plain, p0, 0, 0, p0p, p0d);
    EXPECT_EQ(f.s.stat.ipints[31], 0);
    EXPECT_EQ(f.s.stat.ipints[32], 0);
    {
      auto r = f.corrected(rng, aff);
      Products pr(f, *r);
      double a = 0.0, b = 0.0;
      run(*r, pr, 3, 1, a, b);
      EXPECT_EQ(f.s.stat.ipints[31], 0);
      EXPECT_EQ(f.s.stat.ipints[32], 0);
    }
    auto d = f.corrected(rng, aff);
    Products pd(f, *d);
    double cp = 0.0, cd = 0.0;
    run(*d, pd, 3, 0, cp, cd);
    const int32_t computed = f.s.stat.ipints[31], employed = f.s.stat.ipints[32];
    EXPECT_GE(computed, 1);
    EXPECT_LE(computed, 3);
    EXPECT_LE(employed, computed);
    if (employed == 0) {
      EXPECT_EQ(computed, 1);
      EXPECT_EQ(d->dx, plain->dx);
      EXPECT_EQ(d->d.dtau, plain->d.dtau);
    } else {
      EXPECT_GT(std::fmin(cp, cd), std::fmin(p0p, p0d));
    }
    const double mu = f.it.mu;
    ASSERT_EQ(runupdate(f, *d, pd, gamma, cp, cd, 1), 0);
    EXPECT_LT(f.it.mu, mu);
  }
}

}  // namespace
