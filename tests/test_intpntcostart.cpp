// The starting point of the conic interior-point method, checked against the
// values it must take (complementarity degree, bound and tau/kappa scalings,
// Nesterov-Todd factors of the starting cones, central points of exponential
// and power cones) and by identities: the scaled cost maps back to the cost
// and lambda = W x = W^-T s for every cone.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "homo/intpnt.h"
#include "homo/intpntco.h"
#include "support/intpntfix.h"

namespace {

using lyraxtest::ConeSpec;
using lyraxtest::IpEnv;
using lyraxtest::IpState;
using Vec = std::vector<double>;

// The iterate vectors and the record's slices of a state set up by IpState.
struct StartFix {
  IpEnv env;
  IpState s{env};
  coiterate it{};
  Vec c, b, bnd, extra, x, sc, y, slack, sdual, sdual2, xdual, barx, bars;
  Vec lambda, lambdab, lambdasdp, eta, w, nsw, nswinv, nsrec, wb, cbar;
  std::vector<int32_t> slackflag;

  void alloc(int32_t m) {
    intpntco &st = s.st;
    st.numcon = m;
    const int32_t n = st.numvar, nl = st.numloli + st.numrali, nb = s.numslack(), nf = st.numextra;
    const int32_t K = st.numcone;
    const int32_t n3 = st.conecount[INTPNTCO_CT_PEXP] + st.conecount[INTPNTCO_CT_PPOW];
    const int64_t N = st.barvarsize, D = st.barvardimstart[st.numbarvar];
    c.assign(n, 0.0);
    for (int32_t j = 0; j < n; j++) c[j] = 0.5 + 0.25 * ((j * 7) % 5) - 0.6 * (j % 2);
    b.assign(m, 1.0);
    bnd.assign(nb, 0.0);
    extra.assign(nf, 0.0);
    x.assign(n, 7.0);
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
  void settings(int32_t mode, double ps, double ds) {
    s.st.param.startpoint = mode;
    s.st.param.tolpsafe = ps;
    s.st.param.toldsafe = ds;
  }
  int32_t run() { return intpntco_startpoint(&s.st, &it); }
};

ConeSpec cone(int32_t type, int32_t dim, int32_t fh = 0, std::vector<int32_t> fixed = {}) {
  ConeSpec c;
  c.type = type;
  c.dim = dim;
  c.fh = fh;
  c.fixed = fixed;
  return c;
}

TEST(IntpntcoStart, OnlyLinearBoundsInBothModes) {
  struct Case {
    int32_t mode;
    double ps, ds, vp, vd;
  } cases[] = {{1, 4.0, 9.0, 4.0, 9.0}, {2, 4.0, 9.0, 1.0, 9.0}, {2, 1.0, 1.0, 1.0, 1.0}};
  for (const Case &k : cases) {
    StartFix f;
    f.s.cones(3, 2, {}, 1);
    f.alloc(2);
    f.bnd[1] = -5.0;
    f.settings(k.mode, k.ps, k.ds);
    ASSERT_EQ(f.run(), 0);
    const int32_t nb = f.s.numslack();
    ASSERT_EQ(nb, 7);
    EXPECT_EQ(f.it.nu, nb + 1.0);
    const double r = std::sqrt(k.vp * k.vd);
    for (int32_t i = 0; i < nb; i++) {
      EXPECT_EQ(f.slack[i], k.vp);
      EXPECT_EQ(f.sdual[i], k.vd);
      EXPECT_EQ(f.sdual2[i], 0.0);
      EXPECT_DOUBLE_EQ(f.lambdab[i], r);
      EXPECT_DOUBLE_EQ(f.wb[i], std::sqrt(k.vd / k.vp));
      EXPECT_EQ(f.slackflag[i], 3);
    }
    EXPECT_DOUBLE_EQ(f.s.st.tau, r);
    EXPECT_DOUBLE_EQ(f.s.st.kappa, r);
    EXPECT_DOUBLE_EQ(f.it.lambdatau, r);
    EXPECT_DOUBLE_EQ(f.it.dtau, 1.0);
    for (int32_t j = 0; j < 6; j++) {
      EXPECT_EQ(f.x[j], 0.0);
      EXPECT_EQ(f.cbar[j], f.c[j]);
    }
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
  EXPECT_EQ(f.s.st.tau, 6.0);
  EXPECT_EQ(f.lambdab[0], 6.0);
  EXPECT_EQ(f.wb[0], 1.5);
}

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
    EXPECT_EQ(f.it.nu, f.s.numslack() + 1.0 + 5.0);
    const double r2 = 0.7071067811865475;
    for (int32_t k = 0; k < 5; k++) {
      const int32_t a = st.conestart[k], d = st.conestart[k + 1] - a;
      const int32_t o = a - st.conestart[0];
      EXPECT_DOUBLE_EQ(f.eta[k], std::sqrt(vd)) << k;
      for (int32_t i = 0; i < d; i++) {
        EXPECT_DOUBLE_EQ(f.w[o + i], i == 0 ? 1.0 : 0.0) << k;
        EXPECT_NEAR(f.lambda[o + i], i == 0 ? std::sqrt(vd) : 0.0, 1e-15) << k;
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
    intpntco_quadscaleall(&f.s.st, f.it.eta, f.it.w, back.data(), 0);
    for (size_t j = 0; j < back.size(); j++) EXPECT_NEAR(back[j], f.c[j + 1], 1e-14);
    EXPECT_DOUBLE_EQ(f.it.maxabsx, 1.0);
  }
}

// Gradient of -log(x1 log(x0/x1) - x2) - log x0 - log x1.
void expgradient(const double *x, double *g) {
  const double l = std::log(x[0] / x[1]), psi = x[1] * l - x[2];
  g[0] = -x[1] / (x[0] * psi) - 1.0 / x[0];
  g[1] = -(l - 1.0) / psi - 1.0 / x[1];
  g[2] = 1.0 / psi;
}

TEST(IntpntcoStart, ExponentialAndPowerCentralPoints) {
  StartFix f;
  f.s.cones(0, 0,
            {cone(INTPNTCO_CT_PEXP, 3, 2, {0, 2}), cone(INTPNTCO_CT_PPOW, 3), cone(INTPNTCO_CT_PPOW, 3, 1, {1})});
  f.s.powalpha = {0.0, 0.5, 0.3};
  f.s.st.powalpha = f.s.powalpha.data();
  f.alloc(0);
  f.settings(1, 2.0, 3.0);
  ASSERT_EQ(f.run(), 0);
  EXPECT_EQ(f.it.nu, 1.0 + 9.0);
  const double ce[3] = {1.290927709856958, 0.8051020015847954, -0.8278383990656787};
  double g[3];
  expgradient(ce, g);
  for (int32_t i = 0; i < 3; i++) EXPECT_NEAR(ce[i], -g[i], 1e-15);
  for (int32_t i = 0; i < 3; i++) {
    EXPECT_DOUBLE_EQ(f.x[i], 2.0 * ce[i]);
    EXPECT_DOUBLE_EQ(f.sc[i], 3.0 * ce[i]);
  }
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
      const double fx = F[i] * x[0] + F[i + 3] * x[1] + F[i + 6] * x[2];
      const double fis = Fi[3 * i] * s[0] + Fi[3 * i + 1] * s[1] + Fi[3 * i + 2] * s[2];
      EXPECT_NEAR(f.lambda[3 * q + i], fx, 1e-14);
      EXPECT_NEAR(fx, fis, 1e-9);
      // F cbar = c.
      const double *cb = f.it.cbar + 3 * q;
      EXPECT_NEAR(F[i] * cb[0] + F[i + 3] * cb[1] + F[i + 6] * cb[2], f.c[3 * q + i], 1e-12);
    }
  }
}

TEST(IntpntcoStart, SemidefiniteBlocksAndDegree) {
  StartFix f;
  f.s.cones(2, 1, {cone(INTPNTCO_CT_QUAD, 3), cone(INTPNTCO_CT_RQUAD, 3), cone(INTPNTCO_CT_PEXP, 3)});
  f.s.blocks({3, 1});
  f.alloc(2);
  f.settings(1, 2.0, 8.0);
  ASSERT_EQ(f.run(), 0);
  EXPECT_EQ(f.it.nu, f.s.numslack() + 1.0 + 1 + 1 + 3 + 4);
  const double want[7] = {2, 0, 0, 2, 0, 2, 2};
  for (int32_t i = 0; i < 7; i++) {
    EXPECT_EQ(f.barx[i], want[i]);
    EXPECT_EQ(f.bars[i], 4.0 * want[i]);
  }
  for (int32_t i = 0; i < 4; i++) EXPECT_EQ(f.lambdasdp[i], 4.0);
  EXPECT_EQ(f.s.st.tau, 4.0);
}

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

}  // namespace
