// The starting point of the conic interior-point method, checked against the
// values it must take (complementarity degree, bound and tau/kappa scalings,
// Nesterov-Todd factors of the starting cones, central points of exponential
// and power cones) and by identities: the scaled cost maps back to the cost
// and lambda = W x = W^-T s for every cone. The steps to the boundary are
// checked by cone membership at the step and just beyond it.
#include <gtest/gtest.h>

#include <lapacke.h>

#include <cmath>
#include <random>
#include <vector>

#include "homo/intpnt.h"
#include "homo/intpntco.h"
#include "math/mosm.h"
#include "math/spm32.h"
#include "support/intpntfix.h"

namespace {

using lyraxtest::ConeLayout;
using lyraxtest::IpEnv;
using lyraxtest::IpState;
using Vec = std::vector<double>;

// The iterate vectors and the record's slices of a state set up by IpState.
struct StartFix {
  explicit StartFix(lyraxtest::FailAlloc *fa = nullptr) : env(fa) {}
  // Declared before s because members are built in declaration order and s keeps working on this
  // environment; swapping the two would construct s from an environment that does not exist yet.
  IpEnv env;
  IpState s{env};
  coiterate it{};
  // The storage behind the raw pointers of s.st and it. A test may change elements in place at any
  // time, but resizing a vector after alloc leaves the pointer stale, so a new size needs another
  // alloc.
  Vec c, b, bnd, extra, x, sc, y, slack, sdual, sdual2, xdual, barx, bars;
  Vec lambda, lambdab, lambdasdp, eta, w, nsw, nswinv, nsrec, wb, cbar;
  std::vector<int32_t> slackflag;

  // Sizes every buffer from the counts in s.st, so cones() and blocks() must have been called
  // first. Outputs are filled with 7.0, a value that stands out when the starting point fails to
  // write an entry, and most get one spare element so that their data pointer is valid even for a
  // count of 0.
  void alloc(int32_t m) {
    intpntco &st = s.st;
    st.numcon = m;
    // The slack count nb differs from the number nl of linear variables: a ranged variable has two
    // slacks and a member of a cone may carry slacks of its own.
    const int32_t n = st.numvar, nl = st.numloli + st.numrali, nb = s.numslack(), nf = st.numextra;
    const int32_t K = st.numcone;
    const int32_t n3 = st.conecount[INTPNTCO_CT_PEXP] + st.conecount[INTPNTCO_CT_PPOW];
    const int64_t N = st.barvarsize, D = st.barvardimstart[st.numbarvar];
    c.assign(n, 0.0);
    // Costs of mixed size and sign without a zero among the first six: 0.5, 0.4, 1.5, 0.15, 1.25,
    // -0.1. A scaled cost with swapped entries or a lost sign then cannot pass by symmetry.
    for (int32_t j = 0; j < n; j++) c[j] = 0.5 + 0.25 * ((j * 7) % 5) - 0.6 * (j % 2);
    b.assign(m, 1.0);
    bnd.assign(nb, 0.0);
    extra.assign(nf, 0.0);
    x.assign(n, 7.0);
    // The vectors of the conic part hold no linear variables: entry i here belongs to variable nl
    // + i, while x and c are indexed by the variable itself. Tests convert with conestart[k] -
    // conestart[0].
    sc.assign(n - nl + 1, 7.0);
    y.assign(m + 1, 7.0);
    slack.assign(nb + 1, 7.0);
    sdual.assign(nb + 1, 7.0);
    sdual2.assign(nb + 1, 7.0);
    xdual.assign(nf + 1, 7.0);
    barx.assign(N + 1, 7.0);
    bars.assign(N + 1, 7.0);
    lambda.assign(n - nl + 1, 7.0);
    w.assign(n - nl + 1, 7.0);
    lambdab.assign(nb + 1, 7.0);
    wb.assign(nb + 1, 7.0);
    lambdasdp.assign(D + 1, 7.0);
    eta.assign(K + 1, 7.0);
    // Three-member cones store a full 3 x 3 factor and its inverse, nine values each by columns,
    // in the order of the exponential and power cones.
    nsw.assign(9 * n3 + 1, 0.0);
    nswinv.assign(9 * n3 + 1, 0.0);
    nsrec.assign(21 * n3 + 1, 0.0);
    cbar.assign(n + 1, 7.0);
    slackflag.assign(nb + 1, 0);
    st.c = c.data();
    st.b = b.data();
    st.bnd = bnd.data();
    st.extra = extra.data();
    st.x = x.data();
    st.s = sc.data();
    st.y = y.data();
    st.slack = slack.data();
    st.slackdual = sdual.data();
    st.slackdual2 = sdual2.data();
    st.extradual = xdual.data();
    st.barx = barx.data();
    st.bars = bars.data();
    st.slackflag = slackflag.data();
    it.lambda = lambda.data();
    it.lambdab = lambdab.data();
    it.lambdasdp = lambdasdp.data();
    it.eta = eta.data();
    it.w = w.data();
    it.nsw = nsw.data();
    it.nswinv = nswinv.data();
    it.nsrec = nsrec.data();
    it.wb = wb.data();
    it.cbar = cbar.data();
  }
  // Sets the start mode and the primal and dual start values. It must come before run; the
  // defaults of the parameters are not used by these tests.
  void settings(int32_t mode, double ps, double ds) {
    s.st.param.startpoint = mode;
    s.st.param.tolpsafe = ps;
    s.st.param.toldsafe = ds;
  }
  // Returns the result code, 0 on success. It can be called again on the same buffers, which the
  // allocation test uses to run it once more after set-up.
  int32_t run() { return intpntco_startpoint(&s.st, &it); }
};

// A cone without bounds. The first fh entries of its member list are fixed; for three-member cones
// the list fixed says which members these are, for example fh = 2 with {0, 2} fixes the first and
// last.
ConeLayout cone(int32_t type, int32_t dim, int32_t fh = 0, std::vector<int32_t> fixed = {}) {
  ConeLayout c;
  c.type = type;
  c.dim = dim;
  c.fh = fh;
  c.fixed = fixed;
  return c;
}

// With linear variables alone each slack starts at vp and its dual at vd, so the scaled point is
// sqrt(vp vd) and the scaling sqrt(vd / vp). For 4 and 9 that is 6 and 1.5, and both sides agree:
// 1.5 * 4 = 9 / 1.5 = 6.
TEST(IntpntcoStart, OnlyLinearBoundsInBothModes) {
  struct Case {
    int32_t mode;
    // Here vp and vd are the values expected in the point. Mode 1 takes both settings as given,
    // while mode 2 starts the primal side at 1 even though ps is 4.
    double ps, ds, vp, vd;
  } cases[] = {{1, 4.0, 9.0, 4.0, 9.0}, {2, 4.0, 9.0, 1.0, 9.0}, {2, 1.0, 1.0, 1.0, 1.0}};
  for (const Case &k : cases) {
    StartFix f;
    f.s.cones(3, 2, {}, 1);
    f.alloc(2);
    // Written after alloc and still seen by the run, since the state points into this vector. It
    // makes the bound data larger than the ones in b.
    f.bnd[1] = -5.0;
    f.settings(k.mode, k.ps, k.ds);
    ASSERT_EQ(f.run(), 0);
    const int32_t nb = f.s.numslack();
    // Three variables with one slack and two ranged ones with two slacks: 3 + 2 * 2 = 7. The
    // degree adds one for the pair tau, kappa, giving 8.
    ASSERT_EQ(nb, 7);
    EXPECT_EQ(f.it.nu, nb + 1.0);
    const double r = std::sqrt(k.vp * k.vd);
    for (int32_t i = 0; i < nb; i++) {
      EXPECT_EQ(f.slack[i], k.vp);
      EXPECT_EQ(f.sdual2[i], k.vd);
      EXPECT_EQ(f.sdual[i], 0.0);
      EXPECT_DOUBLE_EQ(f.lambdab[i], r);
      EXPECT_DOUBLE_EQ(f.wb[i], std::sqrt(k.vd / k.vp));
      EXPECT_EQ(f.slackflag[i], 3);
    }
    EXPECT_DOUBLE_EQ(f.s.st.tau, r);
    EXPECT_DOUBLE_EQ(f.s.st.kappa, r);
    EXPECT_DOUBLE_EQ(f.it.lambdatau, r);
    EXPECT_DOUBLE_EQ(f.it.dtau, 1.0);
    // All six variables, the five linear ones and the free one, start at 0, and with tau's scaling
    // equal to 1 and no cones to scale, the scaled cost is the cost itself.
    for (int32_t j = 0; j < 6; j++) {
      EXPECT_EQ(f.x[j], 0.0);
      EXPECT_EQ(f.cbar[j], f.c[j]);
    }
    // The norm is the largest magnitude, 5 from the bound against 1 from b, and pscale is 1 / (1 +
    // 5).
    EXPECT_EQ(f.it.nrmb, 5.0);
    EXPECT_DOUBLE_EQ(f.it.pscale, 1.0 / 6.0);
    EXPECT_EQ(f.it.facreg1, 1e-14);
  }
  // Mode 1 with 4 and 9: tau = kappa = 6, lambda_b = 6, w_b = 1.5.
  StartFix f;
  f.s.cones(1, 0, {});
  f.alloc(0);
  f.settings(1, 4.0, 9.0);
  ASSERT_EQ(f.run(), 0);
  // Exact comparison works because the square roots involved, of 36 and of 9 / 4, are exact in
  // binary floating point.
  EXPECT_EQ(f.s.st.tau, 6.0);
  EXPECT_EQ(f.lambdab[0], 6.0);
  EXPECT_EQ(f.wb[0], 1.5);
}

// Quadratic cones start at a multiple of their axis, so the scaling vector w is the first unit
// vector, eta is sqrt(vd / vp) and lambda is sqrt(vp vd) on the axis. Mode 2 keeps vp = 1, hence
// both are sqrt(vd): 2 for vd = 4.
TEST(IntpntcoStart, QuadraticAndRotatedCones) {
  for (double vd : {1.0, 4.0}) {
    StartFix f;
    f.s.cones(1, 0,
              {cone(INTPNTCO_CT_QUAD, 2, 1), cone(INTPNTCO_CT_QUAD, 3), cone(INTPNTCO_CT_QUAD, 6),
               cone(INTPNTCO_CT_RQUAD, 3, 1), cone(INTPNTCO_CT_RQUAD, 4)});
    f.alloc(1);
    f.settings(2, 1.0, vd);
    ASSERT_EQ(f.run(), 0);
    const intpntco &st = f.s.st;
    // Each quadratic or rotated cone adds 1 to the degree whatever its dimension, so the five
    // cones add 5.
    EXPECT_EQ(f.it.nu, f.s.numslack() + 1.0 + 5.0);
    const double r2 = 0.7071067811865475;
    for (int32_t k = 0; k < 5; k++) {
      const int32_t a = st.conestart[k], d = st.conestart[k + 1] - a;
      const int32_t o = a - st.conestart[0];
      EXPECT_DOUBLE_EQ(f.eta[k], std::sqrt(vd)) << k;
      for (int32_t i = 0; i < d; i++) {
        EXPECT_DOUBLE_EQ(f.w[o + i], i == 0 ? 1.0 : 0.0) << k;
        EXPECT_NEAR(f.lambda[o + i], i == 0 ? std::sqrt(vd) : 0.0, 1e-15) << k;
        // A rotated cone has its axis along the first two members: with both at 1/sqrt(2), twice
        // their product is 1, the same determinant as a quadratic cone at (1, 0, ..., 0). In
        // scaled coordinates w and lambda use the quadratic form for both types.
        const double head = k < 3 ? (i == 0) : (i < 2) * r2;
        EXPECT_DOUBLE_EQ(f.x[a], k < 3 ? 1.0 : r2);
        EXPECT_DOUBLE_EQ(f.x[a + i], head) << k << " " << i;
        EXPECT_DOUBLE_EQ(f.sc[o + i], vd * head) << k << " " << i;
      }
    }
    // Fixed heads: yf = -sc of the head.
    EXPECT_EQ(f.xdual[0], -vd);
    EXPECT_DOUBLE_EQ(f.xdual[1], -vd * r2);
    // The scaled cost maps back to the cost under W.
    Vec back(f.cbar.begin() + 1, f.cbar.end() - 1);
    // Works in place, which is why it gets a copy. The copy leaves out the linear variable in
    // front and the spare element at the end, so its entry j compares with cost j + 1.
    intpntco_quadscaleall(&f.s.st, f.it.eta, f.it.w, back.data(), 0);
    for (size_t j = 0; j < back.size(); j++) EXPECT_NEAR(back[j], f.c[j + 1], 1e-14);
    EXPECT_DOUBLE_EQ(f.it.maxabsx, 1.0);
  }
}

// Gradient of -log(x1 log(x0/x1) - x2) - log x0 - log x1.
void expgradient(const double *x, double *g) {
  // psi is positive exactly inside the cone x0 > x1 exp(x2 / x1) with x1 > 0, which the point must
  // satisfy. Its partial derivatives are x1 / x0, l - 1 and -1, the numerators of the three terms
  // below.
  const double l = std::log(x[0] / x[1]), psi = x[1] * l - x[2];
  g[0] = -x[1] / (x[0] * psi) - 1.0 / x[0];
  g[1] = -(l - 1.0) / psi - 1.0 / x[1];
  g[2] = 1.0 / psi;
}

// The start of a three-member cone is a multiple of its central point, where the point equals
// minus the barrier gradient: x is vp times it and s is vd times it. Factors and scaled cost are
// then checked through the identities they must meet.
TEST(IntpntcoStart, ExponentialAndPowerCentralPoints) {
  StartFix f;
  f.s.cones(0, 0,
            {cone(INTPNTCO_CT_PEXP, 3, 2, {0, 2}), cone(INTPNTCO_CT_PPOW, 3), cone(INTPNTCO_CT_PPOW, 3, 1, {1})});
  // One exponent for each three-member cone in cone order; the leading 0.0 keeps the place of the
  // exponential cone. The pointer is set again because assigning the vector may move its storage.
  f.s.powalpha = {0.0, 0.5, 0.3};
  f.s.st.powalpha = f.s.powalpha.data();
  f.alloc(0);
  f.settings(1, 2.0, 3.0);
  ASSERT_EQ(f.run(), 0);
  // Three for each three-member cone and one for tau, kappa: 3 * 3 + 1 = 10.
  EXPECT_EQ(f.it.nu, 1.0 + 9.0);
  const double ce[3] = {1.290927709856958, 0.8051020015847954, -0.8278383990656787};
  double g[3];
  expgradient(ce, g);
  for (int32_t i = 0; i < 3; i++) EXPECT_NEAR(ce[i], -g[i], 1e-15);
  for (int32_t i = 0; i < 3; i++) {
    EXPECT_DOUBLE_EQ(f.x[i], 2.0 * ce[i]);
    EXPECT_DOUBLE_EQ(f.sc[i], 3.0 * ce[i]);
  }
  // The central point of a power cone with exponent a is (sqrt(1 + a), sqrt(2 - a), 0). With a =
  // 0.5 both are sqrt(1.5); the second cone's a = 0.3 gives sqrt(1.7) for its middle member, entry
  // 7.
  EXPECT_DOUBLE_EQ(f.x[3], 2.0 * std::sqrt(1.5));
  EXPECT_DOUBLE_EQ(f.x[4], 2.0 * std::sqrt(1.5));
  EXPECT_EQ(f.x[5], 0.0);
  EXPECT_DOUBLE_EQ(f.sc[7], 3.0 * std::sqrt(1.7));
  // Fixed members: yf = -sc of the member.
  EXPECT_DOUBLE_EQ(f.xdual[0], -3.0 * ce[0]);
  EXPECT_DOUBLE_EQ(f.xdual[1], -3.0 * ce[2]);
  EXPECT_DOUBLE_EQ(f.xdual[2], -3.0 * std::sqrt(1.7));
  for (int32_t q = 0; q < 3; q++) {
    const double *F = f.it.nsw + 9 * q, *Fi = f.it.nswinv + 9 * q;
    const double *x = f.x.data() + 3 * q, *s = f.sc.data() + 3 * q;
    for (int32_t i = 0; i < 3; i++) {
      // F is stored by columns, so this is row i of F x. The next line reads column i of the
      // inverse, which is row i of F^-T s; both must give the same lambda.
      const double fx = F[i] * x[0] + F[i + 3] * x[1] + F[i + 6] * x[2];
      const double fis = Fi[3 * i] * s[0] + Fi[3 * i + 1] * s[1] + Fi[3 * i + 2] * s[2];
      EXPECT_NEAR(f.lambda[3 * q + i], fx, 1e-14);
      EXPECT_NEAR(fx, fis, 1e-9);
      // F^T cbar = c: cbar is the cost column G^T c of the scaled Newton system, G = F^-1.
      const double *cb = f.it.cbar + 3 * q;
      EXPECT_NEAR(F[3 * i] * cb[0] + F[3 * i + 1] * cb[1] + F[3 * i + 2] * cb[2], f.c[3 * q + i], 1e-12);
    }
  }
}

TEST(IntpntcoStart, SemidefiniteBlocksAndDegree) {
  StartFix f;
  f.s.cones(2, 1, {cone(INTPNTCO_CT_QUAD, 3), cone(INTPNTCO_CT_RQUAD, 3), cone(INTPNTCO_CT_PEXP, 3)});
  f.s.blocks({3, 1});
  f.alloc(2);
  const int32_t p = f.s.st.numbarvar;
  Vec R(f.s.st.barvarsquarestart[p], 7.0), Ri(f.s.st.barvarsquarestart[p], 7.0);
  f.it.sdpr = R.data();
  f.it.sdprinv = Ri.data();
  f.settings(1, 2.0, 8.0);
  ASSERT_EQ(f.run(), 0);
  // The semidefinite blocks add their orders, 3 + 1 = 4, next to 1 for the quadratic, 1 for the
  // rotated and 3 for the exponential cone.
  EXPECT_EQ(f.it.nu, f.s.numslack() + 1.0 + 1 + 1 + 3 + 4);
  // Two blocks packed one after the other, each as its lower triangle by columns: six values for
  // order 3 with the diagonal at 0, 3 and 5, then the single value of order 1.
  const double want[7] = {2, 0, 0, 2, 0, 2, 2};
  for (int32_t i = 0; i < 7; i++) {
    EXPECT_EQ(f.barx[i], want[i]);
    EXPECT_EQ(f.bars[i], 4.0 * want[i]);
  }
  for (int32_t i = 0; i < 4; i++) EXPECT_EQ(f.lambdasdp[i], 4.0);
  EXPECT_EQ(f.s.st.tau, 4.0);
  // The scaling maps the scaled point L to both sides: X = R L R^T and
  // S = R^-T L R^-1, with R^-1 the inverse of R (the trial points of the
  // update are rebuilt from these, so a scaling of X's side on S's would
  // move the start).
  for (int32_t j = 0; j < p; j++) {
    const int32_t d = f.s.st.barvardim[j];
    const double *r = R.data() + f.s.st.barvarsquarestart[j], *ri = Ri.data() + f.s.st.barvarsquarestart[j];
    const double *l = f.lambdasdp.data() + f.s.st.barvardimstart[j];
    const double *X = f.barx.data() + f.s.st.barvarpackstart[j], *S = f.bars.data() + f.s.st.barvarpackstart[j];
    int64_t q = 0;
    for (int32_t c = 0; c < d; c++)
      for (int32_t w = c; w < d; w++, q++) {
        double x = 0.0, sv = 0.0, id = 0.0;
        for (int32_t k = 0; k < d; k++) {
          x += r[w + k * d] * l[k] * r[c + k * d];
          sv += ri[k + w * d] * l[k] * ri[k + c * d];
          id += r[w + k * d] * ri[k + c * d];
        }
        EXPECT_NEAR(x, X[q], 1e-14) << j << " " << w << " " << c;
        EXPECT_NEAR(sv, S[q], 1e-14) << j << " " << w << " " << c;
        EXPECT_NEAR(id, w == c ? 1.0 : 0.0, 1e-15);
      }
  }
}

// A semidefinite block of order d whose rows read <ee^T, X> (right-hand side
// 0) and the trace (right-hand side b1). The start X = vp I leaves the first
// row at d vp; when the largest row residual exceeds (1 + nrm(b)) vp more
// than tenfold, the dual start value is raised by their ratio to the power
// 1.25, so S = vd f I and tau = kappa = sqrt(vp vd f); otherwise the point is
// the plain one.
TEST(IntpntcoStart, DualStartRisesWithTheRowsResidual) {
  struct Case {
    int32_t mode, d;
    // f is the expected factor on the dual start value. In the first case 12 to the power 1.25 is
    // about 22.3, so tau and kappa rise from 1 to about 4.73.
    double vp, vd, b1, f;
  } cases[] = {
      {2, 24, 1.0, 1.0, 1.0, std::pow(24.0 / 2.0, 1.25)},  // residuals 24 and 23 over 1 + 1
      {2, 4, 1.0, 1.0, 1.0, 1.0},                          // residuals 4 and 3 over 1 + 1: no rise
      {2, 24, 1.0, 1.0, 24.0, 1.0},                        // residuals 24 and 0 over 1 + 24: no rise
      {2, 24, 1.0, 9.0, 1.0, std::pow(24.0 / 2.0, 1.25)},  // tau = 3: residuals 24 and 21
      {1, 24, 2.0, 2.0, 1.0, std::pow(48.0 / 4.0, 1.25)},  // X = 2 I, tau = 2: 48 and 46 over 2 (1 + 1)
  };
  for (const Case &k : cases) {
    StartFix f;
    f.s.cones(0, 0, {});
    f.s.blocks({k.d});
    f.alloc(2);
    f.b[0] = 0.0;
    // The trace row's residual is d vp - tau b1, so b1 decides whether it matters: for order 24,
    // b1 = 1 leaves 23 and b1 = 24 leaves 0, but the latter also enlarges the norm the residual is
    // compared with.
    f.b[1] = k.b1;
    const int64_t P = (int64_t)k.d * (k.d + 1) / 2;
    mosm *A = mosm_create(f.env.sys, f.env.T, 2, 1, 2, P + k.d, 0, 0);
    ASSERT_NE(A, nullptr);
    mosm_addrows(A, 2);
    mosm_begincol(A, k.d);
    std::vector<int32_t> ri, ci, di;
    std::vector<double> ones, dv;
    for (int32_t c = 0; c < k.d; c++) {
      di.push_back(c);
      dv.push_back(1.0);
      // The first row holds a one at every position of the lower triangle. An off-diagonal entry
      // stands for both of its mirror positions, so this is ee^T.
      for (int32_t r = c; r < k.d; r++) ri.push_back(r), ci.push_back(c), ones.push_back(1.0);
    }
    mosm_addentry(A, 0, (int64_t)ri.size(), ri.data(), ci.data(), ones.data(), 0);
    mosm_addentry(A, 1, k.d, di.data(), di.data(), dv.data(), 0);
    mosm_endcol(A);
    // The state borrows the matrix: the test frees it at the end of each case, while the
    // environment that allocated it is still alive.
    f.s.st.bara = A;
    Vec ax(2, 7.0);
    f.it.ax = ax.data();
    f.settings(k.mode, k.vp, k.vd);
    ASSERT_EQ(f.run(), 0);
    const double vd = k.vd * k.f, t = std::sqrt(k.vp * vd);
    int64_t q = 0;
    for (int32_t c = 0; c < k.d; c++)
      for (int32_t r = c; r < k.d; r++, q++) {
        // The rise leaves the primal side alone, so X is compared exactly, while the dual side
        // goes through a power and square roots and gets a relative tolerance.
        EXPECT_EQ(f.barx[q], r == c ? k.vp : 0.0) << k.d << " " << k.b1 << " " << q;
        EXPECT_NEAR(f.bars[q], r == c ? vd : 0.0, 1e-14 * vd) << k.d << " " << k.b1 << " " << q;
      }
    EXPECT_NEAR(f.s.st.tau, t, 1e-14 * t) << k.d << " " << k.b1;
    EXPECT_NEAR(f.s.st.kappa, t, 1e-14 * t) << k.d << " " << k.b1;
    for (int32_t i = 0; i < k.d; i++) EXPECT_NEAR(f.lambdasdp[i], t, 1e-14 * t) << k.d << " " << k.b1;
    mosm_free(&A);
  }
}

// The buffers hold 7.0 when the run begins, so a start that read them as a hot start would differ
// from the reference. Whole vectors are compared exactly, spare elements included.
TEST(IntpntcoStart, HotStartFlagsGiveTheStandardPoint) {
  auto build = [](StartFix &f, uint8_t hp, uint8_t hd) {
    f.s.cones(2, 0, {cone(INTPNTCO_CT_QUAD, 3, 1), cone(INTPNTCO_CT_PEXP, 3)});
    f.alloc(2);
    f.settings(2, 1.0, 2.0);
    f.s.st.param.hotstartprimal = hp;
    f.s.st.param.hotstartdual = hd;
    return f.run();
  };
  StartFix ref;
  ASSERT_EQ(build(ref, 0, 0), 0);
  // Bit 0 is the primal flag and bit 1 the dual one, so 1, 2 and 3 cover primal alone, dual alone
  // and both.
  for (int32_t flags = 1; flags < 4; flags++) {
    StartFix f;
    ASSERT_EQ(build(f, flags & 1, flags >> 1), 0);
    EXPECT_EQ(f.x, ref.x);
    EXPECT_EQ(f.sc, ref.sc);
    EXPECT_EQ(f.slack, ref.slack);
    EXPECT_EQ(f.xdual, ref.xdual);
    EXPECT_EQ(f.lambda, ref.lambda);
    EXPECT_EQ(f.cbar, ref.cbar);
    EXPECT_EQ(f.s.st.tau, ref.s.st.tau);
  }
}


// A direction of the iterate at the starting point and its step lengths.
struct StepFix : StartFix {
  using StartFix::StartFix;
  // dx, ds and the block directions are in scaled coordinates, to be added to lambda; dsorig is
  // the dual direction in original coordinates, which the exponential and power cones are tested
  // in.
  Vec qdet, dx, ds, dsorig, dslack, dslack2, dbarx, dbars, qjdx, qjds, qdetdx, qdetds, qcross, qdxds, scr, sdx,
      work;
  double dtau = 0.0, dkappa = 0.0, ap = -1.0, ad = -1.0;
  // Builds the starting point with both start values 1 and a zero direction, so a test sets just
  // the entries it needs. At this point the scaled slacks, the scaled tau and the scaled
  // eigenvalues are 1, which makes expected steps easy to read off.
  void setup(int32_t m) {
    alloc(m);
    settings(2, 1.0, 1.0);
    ASSERT_EQ(run(), 0);
    const intpntco &st = s.st;
    const int32_t n = st.numvar, nl = st.numloli + st.numrali, nb = s.numslack(), K = st.numcone;
    qdet.assign(K + 1, 0.0);
    for (int32_t k = 0; k < st.conecount[1] + st.conecount[2]; k++) {
      const int32_t o = st.conestart[k] - st.conestart[0], d = st.conestart[k + 1] - st.conestart[k];
      // The determinant lambda0^2 - |lambda1|^2 of quadratic and rotated cones alike, since lambda
      // has the quadratic form for both. It is computed once here: a test that changes lambda of
      // such a cone must renew qdet too.
      double q = lambda[o] * lambda[o];
      for (int32_t i = 1; i < d; i++) q -= lambda[o + i] * lambda[o + i];
      qdet[k] = q;
    }
    it.qdet = qdet.data();
    dx.assign(n + 1, 0.0);
    ds.assign(n - nl + 1, 0.0);
    dsorig.assign(n - nl + 1, 0.0);
    dslack.assign(nb + 1, 0.0);
    dslack2.assign(nb + 1, 0.0);
    dbarx.assign(st.barvarsize + 1, 0.0);
    dbars.assign(st.barvarsize + 1, 0.0);
    for (Vec *v : {&qjdx, &qjds, &qdetdx, &qdetds, &qcross, &qdxds}) v->assign(K + 1, 0.0);
    scr.assign(st.numbarvar + 1, 0.0);
    sdx.assign(st.numbarvar + 1, 0.0);
    work.assign(2 * st.numbarvar + 2 * st.barvarsize + 2 * st.barvarsquarestart[st.numbarvar], 0.0);
  }
  // The products must come first: the step routine takes the per-cone values qjdx, qjds, qdetdx
  // and qdetds that the first call leaves behind. The other products and the two scalars are not
  // looked at here.
  void step() {
    double slope, dp;
    intpntco_dirproducts(&s.st, &it, dx.data(), dbarx.data(), dslack.data(), ds.data(), dbars.data(),
                         dslack2.data(), &dtau, &dkappa, &slope, &dp, qcross.data(), qdxds.data(), qjdx.data(),
                         qjds.data(), qdetdx.data(), qdetds.data(), scr.data(), sdx.data());
    intpntco_steptoboundary(&s.st, &it, dx.data(), dbarx.data(), dslack.data(), ds.data(), dsorig.data(),
                            dbars.data(), dslack2.data(), &dtau, &dkappa, qjdx.data(), qjds.data(), qdetdx.data(),
                            qdetds.data(), &ap, &ad, 0, (int64_t)work.size(), work.data());
  }
};

// One entry at a time is turned against the boundary, starting from a direction that no cone,
// slack or scalar limits. The step is capped at 1, and a primal limit must leave the dual step
// alone and the reverse.
TEST(IntpntcoStep, InwardDirectionsAndBoundSlacks) {
  StepFix f;
  f.s.cones(2, 0, {cone(INTPNTCO_CT_QUAD, 3), cone(INTPNTCO_CT_PEXP, 3), cone(INTPNTCO_CT_PPOW, 3)});
  f.s.powalpha = {0.0, 0.0, 0.4};
  f.s.st.powalpha = f.s.powalpha.data();
  f.s.blocks({2});
  f.setup(1);
  // Index 2 is the quadratic head because two linear variables come first in dx; the same head is
  // entry 0 of ds, which starts at the cones.
  f.dx[2] = 3.0;  // quadratic head grows
  f.ds[0] = 1.0;
  f.dslack[0] = 2.0;
  f.dtau = f.dkappa = 1.0;
  f.dbarx[0] = f.dbarx[2] = 1.0;
  f.step();
  EXPECT_EQ(f.ap, 1.0);
  EXPECT_EQ(f.ad, 1.0);
  f.dslack[1] = -2.0;
  // The slack reaches zero at 0.5 / 2 = 0.25.
  f.lambdab[1] = 0.5;
  f.step();
  EXPECT_EQ(f.ap, 0.25);
  EXPECT_EQ(f.ad, 1.0);
  f.dslack[1] = 0.0;
  // The scaled kappa is 1, so it reaches zero at 1 / 4 and limits the dual step.
  f.dkappa = -4.0;
  f.step();
  EXPECT_EQ(f.ad, 0.25);
  // A semidefinite direction that leaves at 0.5 limits the step unless the kernel status is set.
  f.dkappa = 0.0;
  // Entries 0 and 2 are the diagonal of the packed order 2 block. Its eigenvalues 1 - 2a vanish at
  // a = 0.5.
  f.dbars[0] = f.dbars[2] = -2.0;
  f.step();
  EXPECT_NEAR(f.ad, 0.5, 1e-12);
  f.s.st.kernelstatus = 3;
  f.step();
  EXPECT_EQ(f.ad, 1.0);
}

// A positive tol also accepts points up to tol outside the cone, to allow for rounding at the
// boundary; tol = 0 is the strict test used just beyond it.
bool socinside(const double *x, int32_t n, double tol) {
  double r = 0.0;
  for (int32_t i = 1; i < n; i++) r += x[i] * x[i];
  return x[0] >= std::sqrt(r) - tol;
}

// Smallest eigenvalue of diag(lam) + a P with P packed. Filling the lower triangle is enough
// because dsyev is told to read that one, and it returns the eigenvalues in ascending order.
double mineig(int32_t d, const Vec &lam, const double *P, double a) {
  Vec M((size_t)d * d, 0.0), ev(d);
  int64_t pos = 0;
  for (int32_t c = 0; c < d; c++)
    for (int32_t r = c; r < d; r++, pos++) M[r + (size_t)c * d] = (r == c ? lam[c] : 0.0) + a * P[pos];
  EXPECT_EQ(LAPACKE_dsyev(LAPACK_COL_MAJOR, 'N', 'L', d, M.data(), d, ev.data()), 0);
  return ev[0];
}

TEST(IntpntcoStep, RandomDirectionsStopAtTheBoundary) {
  std::mt19937 rng(7);
  std::normal_distribution<double> g(0.0, 1.0);
  int32_t limited = 0;
  for (int32_t trial = 0; trial < 60; trial++) {
    StepFix f;
    f.s.cones(0, 0, {cone(INTPNTCO_CT_QUAD, 2), cone(INTPNTCO_CT_QUAD, 4), cone(INTPNTCO_CT_RQUAD, 3)});
    f.s.blocks({3});
    f.setup(0);
    // A random interior scaled point of every cone and block.
    for (int32_t k = 0; k < 3; k++) {
      const int32_t o = f.s.st.conestart[k], d = f.s.st.conestart[k + 1] - o;
      double r = 0.0;
      for (int32_t i = 1; i < d; i++) {
        f.lambda[o + i] = g(rng);
        r += f.lambda[o + i] * f.lambda[o + i];
      }
      // The head exceeds the norm of the tail by at least 0.1, so the point lies strictly inside
      // and some positive step exists in any direction.
      f.lambda[o] = std::sqrt(r) + 0.1 + std::fabs(g(rng));
      f.qdet[k] = f.lambda[o] * f.lambda[o] - r;
    }
    for (int32_t i = 0; i < 3; i++) f.lambdasdp[i] = 0.2 + std::fabs(g(rng));
    // Every third trial takes short directions, which may allow the full step 1, and the others
    // long ones that tend to hit a boundary, so both outcomes are exercised.
    const double sc = trial % 3 == 0 ? 0.2 : 3.0;
    for (size_t i = 0; i + 1 < f.dx.size(); i++) f.dx[i] = sc * g(rng);
    for (size_t i = 0; i + 1 < f.ds.size(); i++) f.ds[i] = sc * g(rng);
    for (size_t i = 0; i + 1 < f.dbarx.size(); i++) f.dbarx[i] = sc * g(rng);
    for (size_t i = 0; i + 1 < f.dbars.size(); i++) f.dbars[i] = sc * g(rng);
    f.step();
    ASSERT_GT(f.ap, 0.0);
    ASSERT_GT(f.ad, 0.0);
    for (int32_t side = 0; side < 2; side++) {
      // Both sides start from the same lambda, since the scaling maps the primal and the dual
      // point to one scaled point; they differ just in the direction added.
      const double a = side == 0 ? f.ap : f.ad;
      const Vec &d = side == 0 ? f.dx : f.ds;
      const Vec &D = side == 0 ? f.dbarx : f.dbars;
      bool outside = false;
      for (int32_t k = 0; k < 3; k++) {
        const int32_t o = f.s.st.conestart[k], n = f.s.st.conestart[k + 1] - o;
        double at[4], beyond[4];
        for (int32_t i = 0; i < n; i++) {
          at[i] = f.lambda[o + i] + a * d[o + i];
          beyond[i] = f.lambda[o + i] + 1.000001 * a * d[o + i];
        }
        EXPECT_TRUE(socinside(at, n, 1e-12)) << trial << " cone " << k;
        // One cone or block outside is enough: the step is the smallest over all of them, so a
        // limited step must put at least one past its boundary when lengthened by a millionth.
        outside |= !socinside(beyond, n, 0.0);
      }
      EXPECT_GE(mineig(3, f.lambdasdp, D.data(), a), -1e-12) << trial;
      outside |= mineig(3, f.lambdasdp, D.data(), 1.000001 * a) < 0.0;
      if (a < 1.0) {
        EXPECT_TRUE(outside) << trial << " side " << side;
        limited++;
      }
    }
  }
  // There are 120 sides in 60 trials. More than half must have been limited, or the boundary check
  // above would have been skipped too often to mean much.
  EXPECT_GT(limited, 60);
}

// Smallest eigenvalue of Lambda^-1/2 P Lambda^-1/2 (P packed), for the exact
// step -1/nu of a block.
double scaledmineig(int32_t d, const double *lam, const double *P) {
  // Lambda + a P equals Lambda^1/2 (I + a M) Lambda^1/2, which stays semidefinite while 1 + a nu
  // >= 0. For nu = -2 the step is 0.5; a nonnegative nu sets no limit.
  Vec M((size_t)d * d, 0.0), ev(d);
  int64_t pos = 0;
  for (int32_t c = 0; c < d; c++)
    for (int32_t r = c; r < d; r++, pos++) M[r + (size_t)c * d] = P[pos] / std::sqrt(lam[r] * lam[c]);
  EXPECT_EQ(LAPACKE_dsyev(LAPACK_COL_MAJOR, 'N', 'L', d, M.data(), d, ev.data()), 0);
  return ev[0];
}

// Lambda^1/2 Q diag(ev) Q^T Lambda^1/2, packed, with Q two random
// Householder reflections: a direction whose scaled matrix has the spectrum ev.
Vec withscaledspectrum(std::mt19937 &rng, int32_t d, const double *lam, const Vec &ev) {
  // scaledmineig divides by the same square roots, so applied to this result it gives back the
  // smallest entry of ev up to rounding.
  const Vec M = lyraxtest::reflectedspectrum(rng, d, ev);
  Vec p;
  for (int32_t c = 0; c < d; c++)
    for (int32_t r = c; r < d; r++) p.push_back(M[r + (size_t)c * d] * std::sqrt(lam[r] * lam[c]));
  return p;
}

// Blocks large enough to be ranked by an estimate and settled by a Cholesky
// factor: the smaller of the two steps is the exact boundary step of every
// block and bound slack, and neither step lies below it. In the last case
// the limiting block's smallest eigenvalue is hidden from the short
// estimate (a gap of 2 under a spread of 200), so another block ranks first
// and the limiting one must fail its Cholesky test.
TEST(IntpntcoStep, RankedBlocksGiveTheExactSmallerStep) {
  struct Case {
    const char *what;
    double primal, dual;  // scales of the random directions (0: spectra below)
    double slackstep;     // step the bound slack allows (1: none)
  };
  const Case cases[] = {
      {"primal block limits", 3.0, 1.0, 1.0},   {"dual block limits", 0.5, 4.0, 1.0},
      {"sides close", 2.0, 2.0, 1.0},           {"slack limits more", 2.0, 3.0, 1e-3},
      {"directions far inside", 1e-3, 1e-3, 1.0}, {"limiting block ranked last", 0.0, 0.0, 1.0},
  };
  std::mt19937 rng(31);
  std::normal_distribution<double> g(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.2, 5.0), w(0.0, 1.0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    StepFix f;
    f.s.cones(1, 0, {cone(INTPNTCO_CT_QUAD, 2)});
    f.s.blocks({120, 3, 150});
    f.setup(1);
    const intpntco &st = f.s.st;
    // Eigenvalues spread over 0.2 to 5 make the spectrum of the direction differ from that of its
    // scaled form, so a step computed without the scaling would be wrong.
    for (int64_t k = 0; k < st.barvardimstart[st.numbarvar]; k++) f.lambdasdp[k] = u(rng);
    for (int64_t k = 0; k < st.barvarsize; k++) {
      // A Gaussian symmetric matrix of order 120 to 150 has a spectral radius near 2 sqrt(d), 22
      // to 24, so the division leaves about twice the given scale before the scaling by lambda.
      f.dbarx[k] = c.primal * g(rng) / 12.0;
      f.dbars[k] = c.dual * g(rng) / 12.0;
    }
    if (c.primal == 0.0) {
      // Primal block 0 leaves at 0.5 behind a wide spectrum, dual block 2 at
      // 0.625 in plain sight.
      Vec hidden(120), plain(150);
      // The smallest scaled eigenvalues fix the steps: 1 / 2 = 0.5 for the primal block and 1 /
      // 1.6 = 0.625 for the dual one. Blocks not overwritten keep a zero direction, as both scales
      // are 0 in this case.
      hidden[0] = -2.0;
      for (size_t k = 1; k < hidden.size(); k++) hidden[k] = 200.0 * w(rng);
      plain[0] = -1.6;
      for (size_t k = 1; k < plain.size(); k++) plain[k] = w(rng);
      const Vec p0 = withscaledspectrum(rng, 120, f.lambdasdp.data(), hidden);
      const Vec p2 = withscaledspectrum(rng, 150, f.lambdasdp.data() + st.barvardimstart[2], plain);
      std::copy(p0.begin(), p0.end(), f.dbarx.begin());
      std::copy(p2.begin(), p2.end(), f.dbars.begin() + st.barvarpackstart[2]);
    }
    // The first slack reaches zero exactly at slackstep. With the value 1 this coincides with the
    // cap on the step and so limits nothing.
    f.dslack[0] = -f.lambdab[0] / c.slackstep;
    f.step();
    // The exact steps by a full eigenvalue computation of each block. The slack belongs to the
    // primal side, and the dual side starts from the cap 1.
    double truth[2] = {c.slackstep, 1.0};
    for (int32_t j = 0; j < st.numbarvar; j++) {
      const int32_t d = st.barvardim[j];
      const double *lam = f.lambdasdp.data() + st.barvardimstart[j];
      for (int32_t side = 0; side < 2; side++) {
        const double nu = scaledmineig(d, lam, (side == 0 ? f.dbarx : f.dbars).data() + st.barvarpackstart[j]);
        if (nu < 0.0) truth[side] = std::fmin(truth[side], -1.0 / nu);
      }
    }
    const double least = std::fmin(truth[0], truth[1]);
    // Just the smaller step has to be exact; the other may stop anywhere between it and its own
    // boundary. In the last case the primal step must be 0.5, while the dual one may lie from 0.5
    // to 0.625.
    EXPECT_NEAR(std::fmin(f.ap, f.ad), least, 1e-10 * least);
    EXPECT_GE(f.ap, least * (1.0 - 1e-10));
    EXPECT_GE(f.ad, least * (1.0 - 1e-10));
    EXPECT_LE(f.ap, truth[0] * (1.0 + 1e-10));
    EXPECT_LE(f.ad, truth[1] * (1.0 + 1e-10));
  }
}

// For these cones the step is searched by membership tests, so it need not be exact: it must lie
// inside the cone and within 1e-5 of the boundary. The two lambdas below state membership of the
// primal and the dual cone independently.
TEST(IntpntcoStep, ExponentialAndPowerBisection) {
  for (int32_t type : {INTPNTCO_CT_PEXP, INTPNTCO_CT_PPOW}) {
    StepFix f;
    f.s.cones(0, 0, {cone(type, 3)});
    f.s.powalpha = {0.35};
    f.s.st.powalpha = f.s.powalpha.data();
    f.setup(0);
    // Primal along e = W^-1 dx: choose dx = W e for a known e.
    const double e[3] = {-1.0, 0.3, 2.0};
    for (int32_t i = 0; i < 3; i++)
      f.dx[i] = f.nsw[i] * e[0] + f.nsw[i + 3] * e[1] + f.nsw[i + 6] * e[2];
    const double sd[3] = {-2.0, 0.5, -0.4};
    for (int32_t i = 0; i < 3; i++) f.dsorig[i] = sd[i];
    f.step();
    auto pin = [&](double a) {
      double p[3];
      for (int32_t i = 0; i < 3; i++) p[i] = f.x[i] + a * e[i];
      if (type == INTPNTCO_CT_PEXP) return p[1] > 0.0 && p[0] >= p[1] * std::exp(p[2] / p[1]);
      return p[0] > 0 && p[1] > 0 && std::pow(p[0], 0.35) * std::pow(p[1], 0.65) >= std::fabs(p[2]);
    };
    auto din = [&](double a) {
      double s[3];
      for (int32_t i = 0; i < 3; i++) s[i] = f.sc[i] + a * sd[i];
      // The dual exponential cone has a negative last member; its condition is written with -s[2]
      // so that the factor and the divisor are positive.
      if (type == INTPNTCO_CT_PEXP) return s[2] < 0.0 && s[0] >= -s[2] * std::exp((s[2] - s[1]) / -s[2]);
      return s[0] > 0 && s[1] > 0 &&
             std::pow(s[0] / 0.35, 0.35) * std::pow(s[1] / 0.65, 0.65) >= std::fabs(s[2]);
    };
    ASSERT_LT(f.ap, 1.0);
    ASSERT_LT(f.ad, 1.0);
    EXPECT_TRUE(pin(f.ap));
    EXPECT_FALSE(pin(f.ap + 1e-5));
    EXPECT_TRUE(din(f.ad));
    EXPECT_FALSE(din(f.ad + 1e-5));
    // A current step below 1e-5 that the cone does not admit becomes 0.
    f.dslack.assign(f.dslack.size(), 0.0);
    // The scaled tau and kappa are 1, so these limit both steps to 1e-7 before the cone is tested.
    // The directions grow by 1e9, so even that step moves 100 times the original direction and
    // leaves the cone.
    f.dtau = -1e7;
    f.dkappa = -1e7;
    for (int32_t i = 0; i < 3; i++) f.dx[i] *= 1e9;
    for (int32_t i = 0; i < 3; i++) f.dsorig[i] *= 1e9;
    f.step();
    EXPECT_EQ(f.ap, 0.0);
    EXPECT_EQ(f.ad, 0.0);
  }
}


// Random scalings of a state's cones, the scaling columns laid out as the
// driver does, and the preparation run on them.
struct PrepFix : StartFix {
  Vec D, Dh, qb, qg, qv, qu, fp, pp;
  int32_t *wcolflag = nullptr;
  std::vector<int32_t> inc, grp;
  // The scaling columns come from intpnt_conecolumns and are not held by a vector, so they are
  // released here, while the base part with the state and its environment still exists.
  ~PrepFix() { intpnt_freeconecolumns(&s.st, &wcolflag); }
  // Unlike StepFix this does not run the starting point: the scalings are drawn at random, so the
  // preparation is tested away from the simple values of the start. The columns must be laid out
  // before the preparation fills in their values.
  void setup(std::mt19937 &rng) {
    alloc(0);
    intpntco &st = s.st;
    std::uniform_real_distribution<double> U(0.3, 2.0), N(-1.0, 1.0);
    const int32_t n = st.numvar, K = st.numcone;
    inc.assign(n + 1, 0);
    grp.assign(n + 1, 0);
    ASSERT_EQ(intpnt_conecolumns(&st, &wcolflag, inc.data(), grp.data()), 0);
    // The value -9.0 marks entries that the preparation leaves alone, such as those of free
    // variables.
    D.assign(n + 1, -9.0);
    Dh.assign(n + 1, -9.0);
    qb.assign(2 * K + 2, 0.0);
    qg = qb;
    qv.assign(n + 1, 0.0);
    qu = qv;
    fp.assign(nsw.size(), 0.0);
    pp = fp;
    it.facdiag = D.data();
    it.facdiag2 = Dh.data();
    it.qbeta = qb.data();
    it.qgamma = qg.data();
    it.qv = qv.data();
    it.qu = qu.data();
    it.nsfp = fp.data();
    it.nsp = pp.data();
    for (double &v : wb) v = U(rng);
    const int32_t nq = st.conecount[1] + st.conecount[2];
    for (int32_t k = 0; k < nq; k++) {
      eta[k] = U(rng);
      const int32_t o = st.conestart[k] - st.conestart[0], d = st.conestart[k + 1] - st.conestart[k];
      double r = 0.0;
      for (int32_t i = 1; i < d; i++) {
        w[o + i] = 0.7 * N(rng);
        r += w[o + i] * w[o + i];
      }
      // The scaling vector of a quadratic cone must satisfy w0^2 - |w1|^2 = 1; the head is
      // computed from the random tail to keep this.
      w[o] = std::sqrt(1.0 + r);
    }
    for (int32_t q = 0; q < K - nq; q++) {
      double *F = nsw.data() + 9 * q, *Fi = nswinv.data() + 9 * q;
      // N is uniform on -1 to 1. A diagonal entry is at least 1.5 and the two others in its row
      // add up to at most 1, so the factor is diagonally dominant and can be inverted.
      for (int32_t i = 0; i < 9; i++) F[i] = (i % 4 == 0 ? 2.0 : 0.0) + 0.5 * N(rng);
      Vec A(F, F + 9);
      std::vector<lapack_int> piv(3);
      for (int32_t i = 0; i < 9; i++) Fi[i] = i % 4 == 0 ? 1.0 : 0.0;
      // dgesv overwrites the matrix with its factors, hence the copy A, and turns the identity in
      // Fi into the inverse.
      ASSERT_EQ(LAPACKE_dgesv(LAPACK_COL_MAJOR, 3, 3, A.data(), 3, piv.data(), Fi, 3), 0);
    }
    intpntco_prepscaling(&st, &it);
  }
  // D + sum weight c c^T over the variables a .. a + d - 1, densely.
  Vec lowrank(int32_t a, int32_t d) const {
    // Covers D and the weighted columns of wcols. The pair terms held in wcols2 and wcols3 are not
    // added, so the result is the full inverse for cones without such a pair.
    Vec M((size_t)d * d, 0.0);
    for (int32_t j = 0; j < d; j++) M[j + (size_t)j * d] = D[a + j];
    const spm32 *W = s.st.wcols;
    for (int32_t c = 0; W && c < W->ncol; c++) {
      const int32_t nz = spm32_getcolnz(W, c);
      const int32_t *sub = spm32_getcolsub(W, c);
      const double *val = spm32_getcolval(W, c);
      for (int32_t p = 0; p < nz; p++)
        for (int32_t q = 0; q < nz; q++)
          if (sub[p] >= a && sub[p] < a + d && sub[q] >= a && sub[q] < a + d)
            M[(sub[p] - a) + (size_t)(sub[q] - a) * d] += s.st.wcolval[c] * val[p] * val[q];
    }
    return M;
  }
};

Vec inverse(Vec A, int32_t d) {
  // A is taken by value because dgesv destroys it; X starts as the identity and becomes the
  // inverse.
  Vec X((size_t)d * d, 0.0);
  for (int32_t i = 0; i < d; i++) X[i + (size_t)i * d] = 1.0;
  std::vector<lapack_int> piv(d);
  EXPECT_EQ(LAPACKE_dgesv(LAPACK_COL_MAJOR, d, d, A.data(), d, piv.data(), X.data(), d), 0);
  return X;
}

ConeLayout attached(int32_t type, int32_t dim, int32_t fh, int32_t ft, int32_t lh, int32_t lt, int32_t rh,
                  int32_t rt) {
  ConeLayout c = cone(type, dim, fh);
  c.ft = ft;
  c.lh = lh;
  c.lt = lt;
  c.rh = rh;
  c.rt = rt;
  return c;
}

// The inverse in diagonal plus low-rank form is compared with a dense inverse of M = diag(1 / D) +
// 2 eta^2 (r r^T - f f^T), restricted to the members that are not fixed. Here r is w in original
// coordinates and f the axis of the cone.
TEST(IntpntcoPrep, LowRankFormIsTheInverseOnRandomQuadraticCones) {
  std::mt19937 rng(11);
  const ConeLayout cases[] = {
      cone(INTPNTCO_CT_QUAD, 4),
      attached(INTPNTCO_CT_QUAD, 5, 0, 0, 1, 1, 0, 1),
      attached(INTPNTCO_CT_QUAD, 4, 0, 1, 0, 1, 1, 0),
      attached(INTPNTCO_CT_QUAD, 4, 1, 0, 0, 1, 0, 0),
      cone(INTPNTCO_CT_RQUAD, 4),
      attached(INTPNTCO_CT_RQUAD, 5, 0, 0, 1, 1, 1, 0),
      attached(INTPNTCO_CT_RQUAD, 5, 1, 1, 1, 0, 0, 1),
  };
  for (int32_t trial = 0; trial < 3; trial++)
    for (const ConeLayout &c : cases) {
      PrepFix f;
      f.s.cones(1, 1, {c});
      f.setup(rng);
      ASSERT_EQ(f.s.st.resp, 0);
      EXPECT_DOUBLE_EQ(f.D[0], 1.0 / (f.wb[0] * f.wb[0]));
      // The ranged variable has two slacks, entries 1 and 2, whose squared scalings add up before
      // the inversion.
      EXPECT_DOUBLE_EQ(f.D[1], 1.0 / (f.wb[1] * f.wb[1] + f.wb[2] * f.wb[2]));
      // fh fixed members are cut off the front and ft off the end. For dimension 5 with one at
      // each end, members 1 to 3 remain and d is 3.
      const int32_t a = f.s.st.conestart[0], k0 = c.fh, k1 = c.dim - c.ft, d = k1 - k0;
      const bool rot = c.type == INTPNTCO_CT_RQUAD;
      const double e2 = f.eta[0] * f.eta[0];
      Vec M((size_t)d * d, 0.0);
      auto r = [&](int32_t j) {
        if (!rot || j > 1) return f.w[j];
        // For a rotated cone the first two entries are turned back by the orthogonal map (w0 + w1,
        // w0 - w1) / sqrt(2); the other members are unchanged.
        return j == 0 ? (f.w[0] + f.w[1]) * 0.7071067811865475 : (f.w[0] - f.w[1]) * 0.7071067811865475;
      };
      auto fv = [&](int32_t j) { return rot ? (j < 2 ? 0.7071067811865475 : 0.0) : (j == 0 ? 1.0 : 0.0); };
      for (int32_t p = 0; p < d; p++) {
        M[p + (size_t)p * d] = 1.0 / f.D[a + k0 + p];
        for (int32_t q = 0; q < d; q++)
          M[p + (size_t)q * d] += 2.0 * e2 * (r(k0 + p) * r(k0 + q) - fv(k0 + p) * fv(k0 + q));
      }
      const Vec Minv = inverse(M, d), L = f.lowrank(a, c.dim);
      for (int32_t p = 0; p < d; p++)
        for (int32_t q = 0; q < d; q++)
          EXPECT_NEAR(L[(k0 + p) + (size_t)(k0 + q) * c.dim], Minv[p + (size_t)q * d], 1e-12)
              << trial << " type " << c.type << " dim " << c.dim << " (" << p << "," << q << ")";
    }
}

// For exponential cones the inverse of F^T F + diag(t^2) over the free members sits wholly in the
// scaling columns, and D is 0. The cases vary the fixed members and the number of slacks on the
// others.
TEST(IntpntcoPrep, ThreeConesGiveTheInverseOfTheBoundedFactor) {
  std::mt19937 rng(5);
  struct Case {
    int32_t fh, rh, lh, uh;
    std::vector<int32_t> fixed;
  } cases[] = {{0, 0, 0, 0, {}}, {0, 1, 1, 0, {}}, {0, 0, 2, 1, {}}, {1, 0, 1, 0, {1}}, {1, 1, 0, 0, {0}},
               {2, 0, 0, 0, {0, 2}}, {2, 0, 1, 0, {2, 1}}};
  for (const Case &k : cases) {
    ConeLayout c = cone(INTPNTCO_CT_PEXP, 3, k.fh, k.fixed);
    c.rh = k.rh;
    c.lh = k.lh;
    c.uh = k.uh;
    PrepFix f;
    f.s.cones(0, 0, {c});
    f.setup(rng);
    ASSERT_EQ(f.s.st.resp, 0);
    // The bounded factor's Gram matrix F^T F + diag(t^2).
    double t[3] = {0, 0, 0};
    int32_t slot = 0;
    const int32_t *list = f.s.st.coneslacklist;
    // The member list has the fixed members first, then the rh ones, then those of lh and uh. An
    // rh member owns two consecutive slack entries, combined by hypot, and the others one each.
    for (int32_t i = 0; i < k.rh; i++, slot += 2) t[list[k.fh + i]] = std::hypot(f.wb[slot], f.wb[slot + 1]);
    for (int32_t i = 0; i < k.lh + k.uh; i++, slot++) t[list[k.fh + k.rh + i]] = f.wb[slot];
    std::vector<int32_t> freem;
    for (int32_t i = 0; i < 3; i++) {
      bool fx = false;
      for (int32_t q : k.fixed) fx |= q == i;
      if (!fx) freem.push_back(i);
      EXPECT_EQ(f.D[i], 0.0);
    }
    const int32_t d = (int32_t)freem.size();
    // Rows and columns of fixed members are dropped before the inversion. Inverting the full
    // matrix and dropping them afterwards would give a different result.
    Vec G((size_t)d * d, 0.0);
    for (int32_t p = 0; p < d; p++)
      for (int32_t q = 0; q < d; q++) {
        double acc = 0.0;
        for (int32_t r = 0; r < 3; r++) acc += f.nsw[r + 3 * freem[p]] * f.nsw[r + 3 * freem[q]];
        G[p + (size_t)q * d] = acc + (p == q ? t[freem[p]] * t[freem[p]] : 0.0);
      }
    const Vec Gi = d > 0 ? inverse(G, d) : Vec();
    const Vec L = f.lowrank(0, 3);
    for (int32_t p = 0; p < d; p++)
      for (int32_t q = 0; q < d; q++)
        EXPECT_NEAR(L[freem[p] + 3 * (size_t)freem[q]], Gi[p + (size_t)q * d], 1e-12) << k.fh << " " << p << q;
    // A fixed member still has a unit diagonal from its own column.
    for (int32_t q : k.fixed) EXPECT_EQ(L[q + 3 * (size_t)q], 1.0);
    // P = F'^-1.
    for (int32_t i = 0; i < 3; i++)
      for (int32_t j = 0; j < 3; j++) {
        double acc = 0.0;
        for (int32_t r = 0; r < 3; r++) acc += f.fp[i + 3 * r] * f.pp[r + 3 * j];
        EXPECT_NEAR(acc, i == j ? 1.0 : 0.0, 1e-12);
      }
  }
}

// Layouts where a part of the scaling is empty or degenerate: no cones, a cone with no free
// member, a rotated cone without a scaling column, two fixed members and a zero slack scaling.
TEST(IntpntcoPrep, EdgeCases) {
  std::mt19937 rng(3);
  {
    // No cones: only the linear D and Dh.
    PrepFix f;
    f.s.cones(2, 1, {}, 2);
    f.setup(rng);
    // Variable 2 is the ranged one and owns slack entries 2 and 3, as the two variables before it
    // take one each. Variables 3 and 4 are free and keep the marker -9.0.
    EXPECT_DOUBLE_EQ(f.Dh[2], 1.0 / std::hypot(f.wb[2], f.wb[3]));
    EXPECT_EQ(f.D[3], -9.0);
    EXPECT_EQ(f.D[4], -9.0);
  }
  {
    // A quadratic cone of its fixed head alone: beta = gamma = 0, weight -2 eta^2, no values.
    PrepFix f;
    f.s.cones(0, 0, {cone(INTPNTCO_CT_QUAD, 1, 1), cone(INTPNTCO_CT_QUAD, 3)});
    f.setup(rng);
    ASSERT_EQ(f.s.st.resp, 0);
    EXPECT_EQ(f.qb[0], 0.0);
    EXPECT_EQ(f.qg[0], 0.0);
    EXPECT_EQ(spm32_getcolnz(f.s.st.wcols, 0), 0);
    EXPECT_DOUBLE_EQ(f.s.st.wcolval[0], -2.0 * f.eta[0] * f.eta[0]);
    EXPECT_DOUBLE_EQ(f.s.st.wcolval[1], 2.0 / (f.eta[1] * f.eta[1]));
  }
  {
    // A rotated cone attached only by its fixed first member takes no scaling column.
    PrepFix f;
    f.s.cones(0, 0, {cone(INTPNTCO_CT_RQUAD, 4, 1), cone(INTPNTCO_CT_RQUAD, 3)});
    f.setup(rng);
    ASSERT_EQ(f.s.st.resp, 0);
    EXPECT_EQ(f.s.st.wcols->ncol, 2);
    // Column 0 already belongs to the second cone, which is why eta[1] appears; the first cone
    // shows up through its pair term in wcols3 with 1 / eta[0]^2.
    EXPECT_DOUBLE_EQ(f.s.st.wcolval[0], 2.0 / (f.eta[1] * f.eta[1]));
    EXPECT_DOUBLE_EQ(spm32_getcolval(f.s.st.wcols3, 0)[0], 1.0 / (f.eta[0] * f.eta[0]));
  }
  {
    // Two fixed members: three single-value columns, two of them 1.0; a zero slack entry is skipped.
    PrepFix f;
    ConeLayout c = cone(INTPNTCO_CT_PPOW, 3, 2, {0, 1});
    c.lh = 1;
    f.s.cones(0, 0, {c});
    f.s.powalpha = {0.4};
    f.s.st.powalpha = f.s.powalpha.data();
    f.setup(rng);
    for (int32_t col = 0; col < 3; col++) EXPECT_EQ(spm32_getcolnz(f.s.st.wcols, col), 1);
    EXPECT_EQ(spm32_getcolval(f.s.st.wcols, 0)[0], 1.0);
    EXPECT_EQ(spm32_getcolval(f.s.st.wcols, 1)[0], 1.0);
    PrepFix g;
    ConeLayout e = cone(INTPNTCO_CT_PEXP, 3);
    e.lh = 1;
    g.s.cones(0, 0, {e});
    std::mt19937 r2(9);
    g.setup(r2);
    // Recompute with the slack entry 0: the factor stays F.
    g.wb[0] = 0.0;
    intpntco_prepscaling(&g.s.st, &g.it);
    for (int32_t i = 0; i < 9; i++) EXPECT_EQ(g.fp[i], g.nsw[i]);
  }
}

// The set-up has done its allocations and a first run; from then on the next allocation through
// the environment is made to fail, and both a second starting point and a step must manage without
// one.
TEST(IntpntcoStep, NoAllocationAfterSetUp) {
  lyraxtest::FailAlloc fa;
  StepFix f(&fa);
  f.s.cones(1, 0, {cone(INTPNTCO_CT_QUAD, 3), cone(INTPNTCO_CT_PEXP, 3)});
  // Order 3 takes the closed-form eigenvalues; the general eigenvalue kernel takes its work from the heap.
  f.s.blocks({3});
  f.setup(1);
  fa.fail_at = fa.count + 1;
  ASSERT_EQ(f.run(), 0);
  // All packed entries -1 make the direction -ee^T with eigenvalue -3, so the block leaves its
  // cone at 1/3 and the eigenvalue path really limits the step.
  for (size_t i = 0; i + 1 < f.dbarx.size(); i++) f.dbarx[i] = f.dbars[i] = -1.0;
  f.step();
  EXPECT_FALSE(fa.failed);
  EXPECT_LT(f.ap, 1.0);
  EXPECT_GT(f.ap, 0.0);
  // A nonzero status would make the step routine ignore the blocks, so this confirms that the
  // limit came from a completed eigenvalue computation.
  EXPECT_EQ(f.s.st.kernelstatus, 0);
}

}  // namespace
