// The arithmetic of the homogeneous linear iteration: termination and certificate tests, step
// lengths, the step choice, the corrector step, the measures of a point, the search direction
// against the linearized equations (solved densely here), the scaling callback, the
// regularization levels, the corrector count, the starting point and the final summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "homo/homoptlpnew.h"
#include "homo/ipfac.h"
#include "math/mathenv.h"
#include "math/spm32.h"
#include "support/mathfixture.h"

namespace {

using Vec = std::vector<double>;

// A linear problem with its iterate, held in vectors, and the record over them.
struct Lp {
  sysenv *sys = nullptr;
  bufenv *buf = nullptr;
  mathenv *math = nullptr;
  std::string out;  // the message sink's text
  int32_t m = 0, n = 0, nl = 0, nu = 0, nc = 0;
  Vec A;  // m x n, column-major
  Vec c, b, u, x, s, xu, su, yu, y, sqrtscale, regsqrtscale, conediag{0, 0};
  std::vector<int32_t> varidx, skx, skxu;
  spmat *a = nullptr, *at = nullptr;
  spm32 *conemat = nullptr, *conetrans = nullptr;
  homoptlpnew r{};

  Lp(int32_t m_, int32_t nl_, int32_t nu_, int32_t nfree) : m(m_), nl(nl_), nu(nu_) {
    nc = nfree > 0 ? nfree + 1 : 0;
    n = nl + nc;
    sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    sysenv_setfatalhook(sys, nullptr, lyraxtest::mathfatal_tostderr);
    sysenv_addsink(sys, 0, this, [](void *h, const char *t) { static_cast<Lp *>(h)->out += t; });
    buf = bufenv_create(sys, 64, 0);
    math = mathenv_create(sys, buf);
    A.assign((size_t)m * n, 0.0);
    c.assign(n, 0.0), b.assign(m, 0.0), u.assign(nu, 0.0);
    x.assign(n, 1.0), s.assign(n, 1.0), xu.assign(nu, 1.0), su.assign(nu, 1.0), yu.assign(nu, 0.0), y.assign(m, 0.0);
    sqrtscale.assign(n, 0.0), regsqrtscale.assign(n, 0.0);
    varidx.resize(n), skx.assign(n, 0), skxu.assign(nu, 0);
    for (int32_t j = 0; j < n; j++) varidx[j] = j;
  }
  ~Lp() {
    spm32_free(&conemat);
    spm32_free(&conetrans);
    spmat_free(&a);
    spmat_free(&at);
    mathenv_free(&math);
    bufenv_delete(&buf);
    sysenv_delete(&sys);
  }
  double &aij(int32_t i, int32_t j) { return A[(size_t)j * m + i]; }

  // Builds A's stores and the record; call after the data are set.
  homoptlpnew *rec() {
    spmat_free(&a);
    spmat_free(&at);
    a = spmat_alloc(sys, math, n, m);
    int64_t nz = 0;
    for (double v : A) nz += v != 0.0;
    spmat_allocnz(a, nz + 1);
    spmat_setnvec(a, n);
    spmat_setvlen(a, m);
    for (int32_t j = 0; j < n; j++) {
      int32_t len = 0;
      for (int32_t i = 0; i < m; i++) len += aij(i, j) != 0.0;
      spmat_reservevec(a, j, len);
      int64_t p = a->beg[j];
      for (int32_t i = 0; i < m; i++)
        if (aij(i, j) != 0.0) a->sub[p] = i, a->val[p++] = aij(i, j);
    }
    spmat_transpose(a, nullptr, 0, 0, &at);
    if (nc > 0 && !conemat) {
      conemat = spm32_create(sys, math, 2, n, nc + 1);
      conemat->nzs[0] = nc;
      conemat->start[0] = 0;
      for (int32_t i = 0; i < nc; i++) conemat->sub[i] = nl + i;
      conemat->nzs[1] = 1;
      conemat->start[1] = nc;
      conemat->sub[nc] = n - 1;
      conetrans = spm32_create(sys, math, n, 2, nc + 1);
    }
    r.sys = sys, r.buf = buf, r.math = math, r.mode = 1;
    r.numcon = m, r.numvar = n, r.numlow = nl, r.numupp = nu, r.numcone = nc;
    r.varidx = varidx.data();
    r.c = c.data(), r.b = b.data(), r.u = u.data();
    r.a = a, r.at = at, r.conemat = conemat, r.conetrans = conetrans, r.conediag = conediag.data();
    r.x = x.data(), r.s = s.data(), r.xu = xu.data(), r.su = su.data(), r.yu = yu.data(), r.y = y.data();
    r.skx = skx.data(), r.skxu = skxu.data();
    r.sqrtscale = sqrtscale.data(), r.regsqrtscale = regsqrtscale.data();
    r.objscale = 1.0;
    r.minstep = 1e-10;
    r.tolrpf = r.tolrdf = r.tolinfeas = 1e-8;
    r.tolrgap = 1e-10;
    r.tau = r.kappa = 1.0;
    return &r;
  }
  double ndeg() const { return nl + nu + 1 + (nc > 0 ? 1 : 0); }
  Vec ax(const Vec &v) const {
    Vec out(m, 0.0);
    for (int32_t j = 0; j < n; j++)
      for (int32_t i = 0; i < m; i++) out[i] += A[(size_t)j * m + i] * v[j];
    return out;
  }
  Vec aty(const Vec &v) const {
    Vec out(n, 0.0);
    for (int32_t j = 0; j < n; j++)
      for (int32_t i = 0; i < m; i++) out[j] += A[(size_t)j * m + i] * v[i];
    return out;
  }
  int32_t boundcol(int32_t k) const { return nl - nu + k; }
};

// Random data and an interior point: x, s, xu, su > 0, the cone pair strictly inside the cone.
void randomize(Lp &p, std::mt19937 &rng) {
  std::uniform_real_distribution<double> U(-1, 1), P(0.5, 2.0);
  for (auto &v : p.A) v = std::fabs(U(rng)) < 0.4 ? 0.0 : U(rng);
  for (auto &v : p.c) v = U(rng);
  for (auto &v : p.b) v = U(rng);
  for (auto &v : p.u) v = P(rng) + 1.0;
  for (auto &v : p.y) v = U(rng);
  for (auto &v : p.yu) v = U(rng);
  for (int32_t j = 0; j < p.nl; j++) p.x[j] = P(rng), p.s[j] = P(rng);
  for (int32_t k = 0; k < p.nu; k++) p.xu[k] = P(rng), p.su[k] = P(rng);
  if (p.nc > 0) {
    double xf = 0.0, sf = 0.0;
    for (int32_t i = p.nl; i < p.n - 1; i++) {
      p.x[i] = U(rng), p.s[i] = U(rng);
      xf += p.x[i] * p.x[i], sf += p.s[i] * p.s[i];
    }
    p.x[p.n - 1] = std::sqrt(xf) + P(rng);
    p.s[p.n - 1] = std::sqrt(sf) + P(rng);
  }
  p.r.tau = P(rng);
  p.r.kappa = P(rng);
}

// Dense solve with partial pivoting (the test's reference); a is n x n row-major.
Vec densesolve(std::vector<Vec> a, Vec rhs) {
  size_t n = rhs.size();
  for (size_t k = 0; k < n; k++) {
    size_t piv = k;
    for (size_t i = k + 1; i < n; i++)
      if (std::fabs(a[i][k]) > std::fabs(a[piv][k])) piv = i;
    std::swap(a[k], a[piv]);
    std::swap(rhs[k], rhs[piv]);
    for (size_t i = k + 1; i < n; i++) {
      double f = a[i][k] / a[k][k];
      for (size_t j = k; j < n; j++) a[i][j] -= f * a[k][j];
      rhs[i] -= f * rhs[k];
    }
  }
  Vec sol(n);
  for (size_t k = n; k-- > 0;) {
    double v = rhs[k];
    for (size_t j = k + 1; j < n; j++) v -= a[k][j] * sol[j];
    sol[k] = v / a[k][k];
  }
  return sol;
}

// ------------------------------------------------------------------------------------------------

TEST(HomoptlpnewCheckterm, OptimalityThresholdsAndRelaxation) {
  Lp p(1, 1, 0, 0);
  homoptlpnew *r = p.rec();
  r->nrmbig = r->nrmcbig = 1.0;
  struct Case {
    double tau, pf, df, relgap;
    int32_t gap, relax, optimal;
    double objerr = 0.0;
  } cases[] = {
      {1.0, 2e-8, 2e-8, 1e-10, 0, 0, 1},       // P = D = (1 + 1) 1e-8
      {1.0, 2.1e-8, 2e-8, 1e-10, 0, 0, 0},
      {1.0, 1.9e-6, 1e-9, 1e-10, 0, 1, 1},     // relaxation 1: 100 times looser
      {1.0, 2.1e-6, 1e-9, 1e-10, 0, 1, 0},
      {1e-20, 1e-12, 1e-12, 0.0, 0, 0, 1},     // never below 1e-12 F
      {1e-20, 1.1e-12, 0.0, 0.0, 0, 0, 0},
      {1e-20, 1e-10, 1e-10, 0.0, 0, 1, 1},     // 1e-12 F with F = 100
      {1.0, 1e-9, 1e-9, 1e-10, 0, -1, 0},      // relaxation -1: gap 100 times stricter
      {1.0, 1e-9, 1e-9, 1e-12, 0, -1, 1},
      {1.0, 1e-9, 1e-9, 1e-11, -1, 0, 0},      // gap factors 0.01, 0.001, 100
      {1.0, 1e-9, 1e-9, 1e-12, -1, 0, 1},
      {1.0, 1e-9, 1e-9, 1e-13, -2, 0, 1},
      {1.0, 1e-9, 1e-9, 1e-8, 1, 0, 1},
      {1.0, 1e-9, 1e-9, 1.1e-8, 1, 0, 0},
      // Feasible within the tolerances with agreeing objectives, but the residuals weighed by
      // the point may still move the objectives by more than the gap tolerance: not optimal.
      {1.0, 1e-9, 1e-9, 1e-12, 0, 0, 1, 1e-10},
      {1.0, 1e-9, 1e-9, 1e-12, 0, 0, 0, 1.1e-10},
      {1.0, 1e-9, 1e-9, 1e-13, -2, 0, 1, 1e-10},  // a tighter gap leaves that bound as it is
      {1.0, 1e-9, 1e-9, 1e-12, 1, 0, 1, 1e-8},    // the gap factor 100 loosens it too
      {1.0, 1e-9, 1e-9, 1e-12, 1, 0, 0, 1.1e-8},
  };
  for (const Case &k : cases) {
    r->tau = k.tau;
    r->m = homoptlpnew_meas{};
    r->m.pfeasf = k.pf, r->m.dfeasf = k.df, r->m.relgap = k.relgap, r->m.objerr = k.objerr;
    int32_t got = homoptlpnew_checkterm(r, k.gap, k.relax);
    EXPECT_EQ(got, k.optimal) << k.tau << " " << k.pf << " " << k.gap << " " << k.relax;
    EXPECT_EQ(r->solsta, k.optimal ? 1 : 0);
  }
}

// A trial point is judged by the test at the user's tolerances with its own measures and tau; the
// record's measures, tau and statuses stay as they were.
TEST(HomoptlpnewCheckterm, TrialPointAtTheUserTolerances) {
  Lp p(1, 1, 0, 0);
  homoptlpnew *r = p.rec();
  r->nrmbig = r->nrmcbig = 1.0;
  r->tau = 1.0;
  r->m = homoptlpnew_meas{};
  r->m.pfeasf = r->m.dfeasf = 1e-3, r->m.relgap = 1e-3;
  struct Case {
    double tau, pf, df, relgap, objerr;
    int32_t optimal;
  } cases[] = {
      {2.0, 3e-8, 3e-8, 1e-12, 0.0, 1},     // P = D = (1 + 1) 1e-8 tau: only the trial's tau accepts
      {1.0, 3e-8, 3e-8, 1e-12, 0.0, 0},
      {2.0, 1e-9, 1e-6, 1e-12, 0.0, 0},     // dual feasible only at 100 times the tolerance
      {2.0, 1e-9, 1e-9, 1e-9, 0.0, 0},      // gap above its tolerance
      {2.0, 1e-9, 1e-9, 1e-12, 1e-9, 0},    // the residuals may still move the objective
  };
  for (const Case &k : cases) {
    homoptlpnew_meas t{};
    t.pfeasf = k.pf, t.dfeasf = k.df, t.relgap = k.relgap, t.objerr = k.objerr;
    t.cx = -1.0, t.by = 1.0;  // signs a certificate test reads: never an optimum by themselves
    EXPECT_EQ(homoptlpnew_trialoptimal(r, &t, k.tau), k.optimal) << k.tau << " " << k.pf << " " << k.df;
    EXPECT_EQ(r->tau, 1.0);
    EXPECT_EQ(r->m.pfeasf, 1e-3);
    EXPECT_EQ(r->prosta, 0);
    EXPECT_EQ(r->solsta, 0);
  }
}

// A point a loosened test accepted as optimal ends the iterations only when the test at the
// user's tolerances accepts it too; that test then sets the statuses.
TEST(HomoptlpnewCheckterm, LoosenedEndNeedsTheUserTolerances) {
  Lp p(1, 1, 0, 0);
  homoptlpnew *r = p.rec();
  r->nrmbig = r->nrmcbig = 1.0;
  r->tau = 1.0;
  struct Case {
    double pf, df, relgap;
    int32_t gap, relax, ends, solsta;
  } cases[] = {
      {1e-9, 1e-6, 1e-12, 0, 1, 0, 0},  // dual feasible only at 100 times the tolerance
      {1e-6, 1e-9, 1e-12, 1, 1, 0, 0},  // primal likewise, at the large-regularization end
      {1e-9, 1e-9, 1e-9, 1, 0, 0, 0},   // gap only within 100 times its tolerance
      {1e-9, 1e-9, 1e-12, 0, 1, 1, 1},  // within the user's tolerances
      {1e-9, 1e-9, 1e-12, 1, 1, 1, 1},
      {1e-9, 1e-9, 1e-13, 0, -1, 1, 1},  // no loosened tolerance: the test's own answer stands
  };
  for (const Case &k : cases) {
    r->m = homoptlpnew_meas{};
    r->m.pfeasf = k.pf, r->m.dfeasf = k.df, r->m.relgap = k.relgap;
    ASSERT_EQ(homoptlpnew_checkterm(r, k.gap, k.relax), 1) << k.pf << " " << k.df << " " << k.relax;
    EXPECT_EQ(homoptlpnew_strictend(r, k.gap, k.relax), k.ends) << k.pf << " " << k.df << " " << k.relax;
    EXPECT_EQ(r->solsta, k.solsta);
    EXPECT_EQ(r->prosta, k.solsta);
  }
  // A certificate a loosened test found is kept.
  r->m = homoptlpnew_meas{};
  r->prosta = 4, r->solsta = 5;
  EXPECT_EQ(homoptlpnew_strictend(r, 1, 1), 1);
  EXPECT_EQ(r->solsta, 5);
}

TEST(HomoptlpnewCheckterm, Certificates) {
  Lp p(1, 1, 0, 0);
  homoptlpnew *r = p.rec();
  r->nrmbig = r->nrmcbig = r->nrmc = r->nrmb = r->nrma = 1.0;
  r->tau = 1.0;
  auto run = [&](double cx, double by, double pinf, double dinf) {
    r->m = homoptlpnew_meas{};
    r->m.pfeasf = r->m.dfeasf = 1.0;  // far from optimal
    r->m.cx = cx, r->m.by = by, r->m.pfeasinff = pinf, r->m.dfeasinff = dinf;
    int32_t got = homoptlpnew_checkterm(r, 0, 0);
    return std::make_pair(got, r->solsta);
  };
  // cx >= 0 together with by <= 0 is never a certificate, however small the residuals.
  for (double cx : {0.0, 1.0})
    for (double by : {0.0, -1.0}) EXPECT_EQ(run(cx, by, 0.0, 0.0), std::make_pair(0, 0));
  EXPECT_EQ(run(-1.0, -1.0, 1e-9, 1.0), std::make_pair(1, 6));  // dual: -cx t > q pfeasinff
  EXPECT_EQ(run(-1.0, -1.0, 1e-7, 1.0), std::make_pair(0, 0));
  EXPECT_EQ(run(1.0, 1.0, 1.0, 1e-9), std::make_pair(1, 5));  // primal: t by >= q dfeasinff
  // Both pass: the smaller relative residual wins, the dual one on a tie.
  EXPECT_EQ(run(-1.0, 1.0, 1e-9, 1e-10), std::make_pair(1, 5));
  EXPECT_EQ(run(-1.0, 1.0, 1e-10, 1e-9), std::make_pair(1, 6));
  EXPECT_EQ(run(-1.0, 1.0, 1e-9, 1e-9), std::make_pair(1, 6));
  EXPECT_EQ(r->prosta, 5);
  // A small tau opens the second form: F t >= tau and -cx >= sqrt(F t) tau nrmc.
  r->tau = 1e-9;
  EXPECT_EQ(run(-1e-12, 0.0, 1.0, 1.0), std::make_pair(1, 6));
  r->tau = 1.0;
  EXPECT_EQ(run(-1e-12, 0.0, 1.0, 1.0), std::make_pair(0, 0));
  // A call clears the statuses first.
  EXPECT_EQ(run(0.0, 0.0, 0.0, 0.0), std::make_pair(0, 0));
  EXPECT_EQ(r->prosta, 0);
}

// ------------------------------------------------------------------------------------------------

TEST(HomoptlpnewStep, NonnegativeDirectionsGiveTheCap) {
  Lp p(1, 3, 1, 2);
  std::mt19937 rng(3);
  randomize(p, rng);
  homoptlpnew *r = p.rec();
  Vec dx(p.n, 0.5), ds(p.n, 0.25), dxu(1, 1.0), dsu(1, 2.0);
  // Cone directions along the cone's interior (root only) keep the quadratic growing.
  for (int32_t i = p.nl; i < p.n - 1; i++) dx[i] = ds[i] = 0.0;
  homoptlpnew_meas mm;
  homoptlpnew_point pt = {p.x.data(), p.xu.data(), p.y.data(), p.yu.data(), p.s.data(), p.su.data(), r->tau, r->kappa};
  homoptlpnew_complementarity(r, &pt, &mm);
  double q1x, q2x, q1s, q2s, ap, ad;
  for (double e : {1.0, 0.5, 4.0}) {
    homoptlpnew_steplength(r, dx.data(), dxu.data(), ds.data(), dsu.data(), &q1x, mm.xqx, mm.sqs, 1.0, 0.0, e, &q2x,
                           &q1s, &q2s, &ap, &ad);
    EXPECT_EQ(ap, 1.0 / e);
    EXPECT_EQ(ad, 1.0 / e);
  }
}

TEST(HomoptlpnewStep, ConeStepNeverPassesTheBoundary) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> U(-3, 3);
  int32_t exact = 0, shortened = 0;
  for (int32_t trial = 0; trial < 60; trial++) {
    Lp p(1, 0, 0, 3);
    randomize(p, rng);
    homoptlpnew *r = p.rec();
    Vec dx(p.n), ds(p.n, 0.0);
    for (auto &v : dx) v = U(rng);
    homoptlpnew_meas mm;
    homoptlpnew_point pt = {p.x.data(), nullptr, p.y.data(), nullptr, p.s.data(), nullptr, r->tau, r->kappa};
    homoptlpnew_complementarity(r, &pt, &mm);
    double q1x, q2x, q1s, q2s, ap, ad;
    homoptlpnew_steplength(r, dx.data(), nullptr, ds.data(), nullptr, &q1x, mm.xqx, mm.sqs, 0.0, 0.0, 1.0, &q2x, &q1s,
                           &q2s, &ap, &ad);
    // The true boundary along dx: the first t > 0 where the root or the quadratic hits zero.
    int32_t root = p.n - 1;
    auto q = [&](double t) {
      double f = 0.0;
      for (int32_t i = 0; i < root; i++) f += (p.x[i] + t * dx[i]) * (p.x[i] + t * dx[i]);
      double xr = p.x[root] + t * dx[root];
      return xr * xr - f;
    };
    double tb = 1.0;
    for (int32_t k = 1; k <= 100000; k++) {
      double t = k * 1e-5;
      if (q(t) < 0.0 || p.x[root] + t * dx[root] < 0.0) {
        tb = t;
        break;
      }
    }
    EXPECT_GE(q(ap), 0.0);
    EXPECT_GE(p.x[root] + ap * dx[root], 0.0);
    EXPECT_LE(ap, tb + 1e-12);
    EXPECT_GE(ap, tb - 1e-4 - 2e-5);
    (ap == 1.0 || q(1.0) >= 0.0) ? exact++ : shortened++;
  }
  EXPECT_GT(exact, 0);
  EXPECT_GT(shortened, 0);
}

TEST(HomoptlpnewStep, ChooseStepTriesTwentyOneSteps) {
  Lp p(1, 2, 0, 0);
  homoptlpnew *r = p.rec();
  r->printlevel = 1;
  r->m.cgapf = 3.0;  // x's + tau kappa at the all-ones point
  // A direction that increases the gap: every trial fails the gap check.
  Vec dx(2, 1.0), ds(2, 1.0);
  double ap = 1.0, ad = 1.0;
  int32_t got = homoptlpnew_choosestep(r, 0.0, 0.0, dx.data(), nullptr, ds.data(), 3.0, 0.5, 1.0, 1.0, 1.0, 0.1,
                                       nullptr, 0, 0, 0, 0, 1, &ap, &ad);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(ap, 0.0);
  EXPECT_EQ(ad, 0.0);
  size_t count = 0;
  for (size_t pos = p.out.find("!!!! Decrease in GAP failure"); pos != std::string::npos;
       pos = p.out.find("!!!! Decrease in GAP failure", pos + 1))
    count++;
  EXPECT_EQ(count, 21u);
  // Print level 0 keeps it quiet; a decreasing direction passes at the first fraction.
  p.out.clear();
  r->printlevel = 0;
  Vec dm(2, -0.5);
  ap = 0.8, ad = 0.6;
  got = homoptlpnew_choosestep(r, 0.0, 0.0, dm.data(), nullptr, dm.data(), 3.0, 0.5, -0.5, -0.5, 1.0, 0.1, nullptr,
                               0, 0, 0, 0, 1, &ap, &ad);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(ap, 0.6);
  EXPECT_EQ(ad, 0.6);
  EXPECT_EQ(p.out, "");
}

// ------------------------------------------------------------------------------------------------

// Optimum of max b1 subject to b1 <= 1 and every (r, p, q) with r f + p b1 + q b2 >= 0, by
// enumerating the vertices; -inf when infeasible.
double bruteforce(const std::vector<std::array<double, 3>> &cons, double f) {
  std::vector<std::array<double, 3>> all = cons;
  all.push_back({1.0, -1.0, 0.0});
  double best = -INFINITY;
  for (size_t i = 0; i < all.size(); i++)
    for (size_t j = i + 1; j < all.size(); j++) {
      double det = all[i][1] * all[j][2] - all[i][2] * all[j][1];
      if (std::fabs(det) < 1e-14) continue;
      double ri = all[i][0] * f, rj = all[j][0] * f;
      double b1 = (-ri * all[j][2] + all[i][2] * rj) / det;
      double b2 = (-all[i][1] * rj + all[j][1] * ri) / det;
      bool ok = true;
      for (auto &c : all) ok = ok && c[0] * f + c[1] * b1 + c[2] * b2 >= -1e-9;
      if (ok) best = std::max(best, b1);
    }
  return best;
}

TEST(HomoptlpnewCorrstep, OptimalOverTheBoundsOrInfeasible) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> U(-2, 2);
  int32_t feasible = 0, infeasible = 0;
  for (int32_t trial = 0; trial < 300; trial++) {
    Lp p(1, 4, 2, 0);
    randomize(p, rng);
    homoptlpnew *r = p.rec();
    r->m.cgapf = 1.0;
    Vec dx(p.n), ds(p.n), dxc(p.n), dsc(p.n), dxu(2), dsu(2), dxuc(2), dsuc(2);
    for (Vec *v : {&dx, &ds, &dxc, &dsc, &dxu, &dsu, &dxuc, &dsuc})
      for (auto &e : *v) e = U(rng);
    double dtau = U(rng), dkappa = U(rng), dtauc = U(rng), dkappac = U(rng);
    double b1, b2;
    homoptlpnew_corrstep(r, 0, nullptr, dx.data(), dxu.data(), ds.data(), dsu.data(), dtau, dkappa, dxc.data(),
                         dxuc.data(), dsc.data(), dsuc.data(), dtauc, dkappac, p.ndeg(), 0.5, 0.1, &b1, &b2);
    std::vector<std::array<double, 3>> cons;
    for (int32_t j = 0; j < p.nl; j++) {
      cons.push_back({p.x[j], dx[j], dxc[j]});
      cons.push_back({p.s[j], ds[j], dsc[j]});
    }
    for (int32_t k = 0; k < p.nu; k++) {
      cons.push_back({p.xu[k], dxu[k], dxuc[k]});
      cons.push_back({p.su[k], dsu[k], dsuc[k]});
    }
    cons.push_back({r->tau, dtau, dtauc});
    cons.push_back({r->kappa, dkappa, dkappac});
    cons.push_back({0.0, 1.0, 0.0});
    cons.push_back({0.0, 0.0, 1.0});
    // The program is solved on exact bounds and checked with the relative slack 1e-6: its optimum
    // lies between the two brute-force optima.
    double exact = bruteforce(cons, 1.0), slack = bruteforce(cons, 1.000001);
    if (b1 == 0.0 && b2 == 0.0) {
      infeasible++;
      EXPECT_LE(exact, 1e-9) << trial;
      continue;
    }
    feasible++;
    for (auto &c : cons) EXPECT_GE(c[0] * 1.000001 + c[1] * b1 + c[2] * b2, -1e-9) << trial;
    EXPECT_GE(b1, exact - 1e-9) << trial;
    EXPECT_LE(b1, slack + 1e-9) << trial;
  }
  EXPECT_GT(feasible, 50);
}

TEST(HomoptlpnewCorrstep, ListedPairsEndAndKeepTheNeighbourhood) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> U(-1, 1);
  for (int32_t trial = 0; trial < 200; trial++) {
    Lp p(1, 5, 2, 0);
    randomize(p, rng);
    homoptlpnew *r = p.rec();
    homoptlpnew_point pt = {p.x.data(), p.xu.data(), p.y.data(), p.yu.data(), p.s.data(), p.su.data(), r->tau,
                            r->kappa};
    homoptlpnew_complementarity(r, &pt, &r->m);
    Vec dx(p.n), ds(p.n), dxc(p.n), dsc(p.n), dxu(2), dsu(2), dxuc(2), dsuc(2);
    for (Vec *v : {&dx, &ds, &dxc, &dsc, &dxu, &dsu, &dxuc, &dsuc})
      for (auto &e : *v) e = U(rng);
    std::vector<int32_t> pairs = {0, 2, 4, p.nl + 1};
    double b1 = -1, b2 = -1, beta = 0.05, gamma = 0.3, mu = r->m.cgapf / p.ndeg();
    homoptlpnew_corrstep(r, (int32_t)pairs.size(), pairs.data(), dx.data(), dxu.data(), ds.data(), dsu.data(), 0.1,
                         0.1, dxc.data(), dxuc.data(), dsc.data(), dsuc.data(), 0.0, 0.0, p.ndeg(), gamma, beta, &b1,
                         &b2);
    EXPECT_GE(b1, 0.0);
    EXPECT_GE(b2, 0.0);
    if (b1 == 0.0 && b2 == 0.0) continue;
    // Every simple bound holds at the end (phase 2 visits them all without a pivot).
    for (int32_t j = 0; j < p.nl; j++) {
      EXPECT_GE(p.x[j] * 1.000001 + b1 * dx[j] + b2 * dxc[j], -1e-9);
      EXPECT_GE(p.s[j] * 1.000001 + b1 * ds[j] + b2 * dsc[j], -1e-9);
    }
    (void)mu;
  }
}

// ------------------------------------------------------------------------------------------------

TEST(HomoptlpnewMeasure, AgainstADenseComputation) {
  std::mt19937 rng(21);
  for (int32_t nfree : {0, 3}) {
    Lp p(4, 6, 2, nfree);
    randomize(p, rng);
    homoptlpnew *r = p.rec();
    r->cf = 0.5;
    homoptlpnew_point pt = {p.x.data(), p.xu.data(), p.y.data(), p.yu.data(), p.s.data(), p.su.data(), r->tau,
                            r->kappa};
    homoptlpnew_meas mm;
    homoptlpnew_complementarity(r, &pt, &mm);
    Vec ax = p.ax(p.x), aty = p.aty(p.y);
    homoptlpnew_measure(r, &pt, ax.data(), aty.data(), p.ndeg(), &mm);
    double tau = r->tau, kappa = r->kappa;
    double sum = tau * kappa, mn = sum, cx = 0, by = 0, pf = 0, df = 0, pinf = 0, dinf = 0, s2 = 0, perr = 0, derr = 0;
    for (int32_t j = 0; j < p.nl; j++) sum += p.x[j] * p.s[j], mn = std::min(mn, p.x[j] * p.s[j]);
    for (int32_t k = 0; k < p.nu; k++) sum += p.xu[k] * p.su[k], mn = std::min(mn, p.xu[k] * p.su[k]);
    if (p.nc > 0) {
      double xq = 0, sq = 0, xs = 0;
      for (int32_t i = p.nl; i < p.n; i++) {
        double sg = i == p.n - 1 ? 1.0 : -1.0;
        xq += sg * p.x[i] * p.x[i], sq += sg * p.s[i] * p.s[i], xs += p.x[i] * p.s[i];
      }
      sum += xs, mn = std::min(mn, std::sqrt(xq * sq));
      EXPECT_NEAR(mm.xqx, xq, 1e-12);
    }
    for (int32_t j = 0; j < p.n; j++) cx += p.c[j] * p.x[j];
    for (int32_t i = 0; i < p.m; i++) by += p.b[i] * p.y[i];
    for (int32_t k = 0; k < p.nu; k++) by += p.u[k] * p.yu[k];
    for (int32_t i = 0; i < p.m; i++) {
      double v = ax[i] - tau * p.b[i];
      pf = std::max(pf, std::fabs(v)), pinf = std::max(pinf, std::fabs(ax[i])), s2 += v * v, perr += p.y[i] * v;
    }
    Vec rd(p.n);
    for (int32_t j = 0; j < p.n; j++) rd[j] = aty[j] + p.s[j];
    for (int32_t k = 0; k < p.nu; k++) {
      int32_t j = p.boundcol(k);
      rd[j] += p.yu[k];  // each bound's dual only in its own column
      double v = p.x[j] + p.xu[k] - tau * p.u[k];
      pf = std::max(pf, std::fabs(v)), pinf = std::max(pinf, std::fabs(p.x[j] + p.xu[k])), s2 += v * v;
      double d = p.su[k] + p.yu[k];
      df = std::max(df, std::fabs(d)), dinf = std::max(dinf, std::fabs(d)), s2 += d * d;
      perr += p.yu[k] * v, derr += p.xu[k] * d;
    }
    for (int32_t j = 0; j < p.n; j++) {
      double v = rd[j] - tau * p.c[j];
      df = std::max(df, std::fabs(v)), dinf = std::max(dinf, std::fabs(rd[j])), s2 += v * v, derr += p.x[j] * v;
    }
    double rg = by - cx - kappa;
    EXPECT_NEAR(mm.cgapf, sum, 1e-12);
    EXPECT_NEAR(mm.minprod, mn, 1e-12);
    EXPECT_NEAR(mm.cx, cx, 1e-12);
    EXPECT_NEAR(mm.by, by, 1e-12);
    EXPECT_NEAR(mm.pfeasf, pf, 1e-12);
    EXPECT_NEAR(mm.dfeasf, df, 1e-12);
    EXPECT_NEAR(mm.gfeasf, std::fabs(rg), 1e-12);
    EXPECT_NEAR(mm.pfeasinff, pinf, 1e-12);
    EXPECT_NEAR(mm.dfeasinff, dinf, 1e-12);
    EXPECT_NEAR(mm.meritfeas2f, std::sqrt(s2 + tau * rg * rg / kappa), 1e-12);
    EXPECT_NEAR(mm.pobj, cx / tau + 0.5, 1e-12);
    EXPECT_NEAR(mm.dobj, by / tau + 0.5, 1e-12);
    EXPECT_NEAR(mm.mu, sum / p.ndeg(), 1e-12);
    EXPECT_NEAR(mm.lpval, mn / (sum / p.ndeg()), 1e-12);
    double pobj = cx / tau + 0.5, dobj = by / tau + 0.5;
    const double den = std::max(1.0, std::min(std::fabs(pobj), std::fabs(dobj)));
    EXPECT_NEAR(mm.relgap, std::min(std::max(sum - tau * kappa, 0.0) / (tau * tau), std::fabs(pobj - dobj)) / den,
                1e-12);
    // The objective shifts the residuals may still cause: y'rp + yu'ru and x'rd + xu'rdu.
    EXPECT_NEAR(mm.objerr, std::max(std::fabs(perr), std::fabs(derr)) / (tau * tau) / den, 1e-12);
    EXPECT_GT(mm.objerr, 0.0);
  }
}

TEST(HomoptlpnewMeasure, AllOnesPoint) {
  Lp p(2, 3, 1, 0);
  homoptlpnew *r = p.rec();
  homoptlpnew_point pt = {p.x.data(), p.xu.data(), p.y.data(), p.yu.data(), p.s.data(), p.su.data(), 1.0, 1.0};
  homoptlpnew_meas mm;
  homoptlpnew_complementarity(r, &pt, &mm);
  Vec ax(2, 0.0), aty(p.n, 0.0);
  homoptlpnew_measure(r, &pt, ax.data(), aty.data(), p.ndeg(), &mm);
  EXPECT_EQ(mm.cgapf, 5.0);  // numlow + numupp + 1
  EXPECT_EQ(mm.minprod, 1.0);
  EXPECT_EQ(mm.lpval, p.ndeg() / 5.0);
}

// The acceptance merit weighs each residual group by the tolerance the termination test holds it
// to: a point exactly at the three tolerances scores sqrt(3) whatever its residuals were at the
// start, every residual scaled by t scales the merit by t, a gap residual far inside its
// tolerance does not outweigh a primal residual outside it, and zero tolerances give finite
// weights.
TEST(HomoptlpnewMerit, WeightsFromTheTolerances) {
  std::mt19937 rng(5);
  Lp p(4, 6, 2, 3);
  randomize(p, rng);
  homoptlpnew *r = p.rec();
  r->nrmbig = 9.0, r->nrmcbig = 4.0, r->tau = 2.0;
  r->tolrpf = 1e-8, r->tolrdf = 2e-8, r->tolrgap = 1e-9;
  homoptlpnew_point pt = {p.x.data(), p.xu.data(), p.y.data(), p.yu.data(), p.s.data(), p.su.data(), r->tau,
                          r->kappa};
  homoptlpnew_meas start;
  homoptlpnew_complementarity(r, &pt, &start);
  Vec ax = p.ax(p.x), aty = p.aty(p.y);
  homoptlpnew_measure(r, &pt, ax.data(), aty.data(), p.ndeg(), &start);
  start.pobj = -300.0;
  homoptlpnew_meritweights(r, &start);
  const double tp = 10.0 * 1e-8, td = 5.0 * 2e-8, tg = 1e-9 * 300.0 * 2.0;
  homoptlpnew_meas m = start;
  m.sp = tp * tp, m.sd = td * td, m.rgsq = tg * tg;
  EXPECT_NEAR(homoptlpnew_merit(r, &m), std::sqrt(3.0), 1e-12);
  EXPECT_NEAR(homoptlpnew_merit(r, &start),
              std::sqrt(start.sp / (tp * tp) + start.sd / (td * td) + start.rgsq / (tg * tg)),
              1e-12 * homoptlpnew_merit(r, &start));
  homoptlpnew_meas t = m;
  t.sp *= 0.01, t.sd *= 0.01, t.rgsq *= 0.01;
  EXPECT_NEAR(homoptlpnew_merit(r, &t), 0.1 * std::sqrt(3.0), 1e-12);
  // The gap residual 10 times larger but still 1e-3 of its tolerance, the primal one 10 times
  // smaller from twice its tolerance: better.
  t = m;
  t.rgsq = 1e-6 * tg * tg, t.sp = 4.0 * tp * tp;
  homoptlpnew_meas u = t;
  u.rgsq *= 100.0, u.sp *= 0.01;
  EXPECT_LT(homoptlpnew_merit(r, &u), homoptlpnew_merit(r, &t));
  // A start at objective 0 measures the gap at the tolerance itself; zero tolerances stay finite.
  start.pobj = 0.0;
  homoptlpnew_meritweights(r, &start);
  EXPECT_NEAR(r->meritwg, 1.0 / (2e-9 * 2e-9), 1e-6 * r->meritwg);
  r->tolrpf = r->tolrdf = r->tolrgap = 0.0;
  homoptlpnew_meritweights(r, &start);
  EXPECT_TRUE(std::isfinite(r->meritwp) && std::isfinite(r->meritwd) && std::isfinite(r->meritwg));
}

// The object's product slots filled with the test's dense products, and one that fails.
Lp *g_lp = nullptr;
int32_t denseax(ipfac *, spmat *, spmat *, int32_t, const double *x, int32_t, double, double, double *y, int32_t) {
  Vec v(x, x + g_lp->n), out = g_lp->ax(v);
  std::copy(out.begin(), out.end(), y);
  return 0;
}
int32_t denseaty(ipfac *, spmat *, int32_t, const double *x, int32_t, double *y, int32_t, double, double) {
  Vec v(x, x + g_lp->m), out = g_lp->aty(v);
  std::copy(out.begin(), out.end(), y);
  return 0;
}
int32_t failingax(ipfac *, spmat *, spmat *, int32_t, const double *, int32_t, double, double, double *, int32_t) {
  return 1;
}

TEST(HomoptlpnewEvaluate, ConeFiguresAndAFailedProduct) {
  Lp p(2, 2, 1, 2);
  g_lp = &p;
  homoptlpnew *r = p.rec();
  // A cone point with x_F = s_F = 0.
  p.x[p.n - 1] = 4.0, p.s[p.n - 1] = 1.0;
  for (int32_t i = p.nl; i < p.n - 1; i++) p.x[i] = p.s[i] = 0.0;
  ipfac *F = ipfac_create(p.sys, p.buf, p.buf, p.math, nullptr, 0, p.m, p.n, 0, 2, 0, 1);
  ASSERT_NE(F, nullptr);
  F->op.ax = denseax;
  F->op.aty = denseaty;
  r->fac = F;
  Vec theta(p.n), g(p.nc), h(p.nc), ax(p.m), aty(p.n), uterm(p.nu);
  double xqx, sqs, bnorm, bnorm2, eta, lpval;
  homoptlpnew_evaluate(r, &xqx, &sqs, theta.data(), &bnorm, p.ndeg(), &bnorm2, &eta, g.data(), h.data(), ax.data(),
                       aty.data(), uterm.data(), &lpval);
  EXPECT_EQ(r->resp, 0);
  EXPECT_EQ(xqx, 16.0);
  EXPECT_EQ(sqs, 1.0);
  EXPECT_DOUBLE_EQ(eta, std::sqrt(1.0 / 4.0));
  EXPECT_DOUBLE_EQ(theta[p.n - 1], 4.0);  // c0 = x_r / s_r
  EXPECT_DOUBLE_EQ(g[p.nc - 1], 1.0);
  for (int32_t i = 0; i < p.nc - 1; i++) EXPECT_EQ(g[i], 0.0);
  EXPECT_EQ(r->numax, 1);
  EXPECT_EQ(r->numaty, 1);
  EXPECT_DOUBLE_EQ(ipfac_getdparam(F, 5), 0.01 * std::sqrt(r->m.rpsq + r->m.rgsq));
  // A failed product with A ends as out of memory, not as a fatal stop.
  F->op.ax = failingax;
  homoptlpnew_evaluate(r, &xqx, &sqs, theta.data(), &bnorm, p.ndeg(), &bnorm2, &eta, g.data(), h.data(), ax.data(),
                       aty.data(), uterm.data(), &lpval);
  EXPECT_EQ(r->resp, 1);
  ipfac_destroy(&F);
  g_lp = nullptr;
}

// ------------------------------------------------------------------------------------------------

// The cone corrector term V(q) from its definition.
Vec conev(const Vec &g, const Vec &h, const Vec &q) {
  size_t nc = q.size(), nf = nc - 1;
  double hr = h[nf], hq = 0, hh = 0;
  for (size_t i = 0; i < nf; i++) hq += h[i] * q[i], hh += h[i] * h[i];
  Vec v(nc);
  v[nf] = (hr * q[nf] - hq) / (hr * hr - hh);
  for (size_t i = 0; i < nf; i++) v[i] = (q[i] - v[nf] * h[i]) / hr;
  double gv = 0;
  for (size_t i = 0; i < nf; i++) gv += g[i] * v[i];
  for (size_t i = 0; i < nf; i++) v[i] += (gv / (1 + g[nf]) + v[nf]) * g[i];
  v[nf] = g[nf] * v[nf] + gv;
  return v;
}

struct DirCase {
  int32_t m, nl, nu, nfree, corr;
};

class HomoptlpnewDirection : public testing::TestWithParam<DirCase> {};

// The direction solves the reduced system (here densely) and then satisfies every linearized
// equation of the model.
TEST_P(HomoptlpnewDirection, SatisfiesTheLinearizedEquations) {
  DirCase dc = GetParam();
  std::mt19937 rng(31 + dc.nfree + 7 * dc.corr);
  std::uniform_real_distribution<double> U(-1, 1);
  Lp p(dc.m, dc.nl, dc.nu, dc.nfree);
  randomize(p, rng);
  homoptlpnew *r = p.rec();
  int32_t n = p.n, m = p.m, nu = p.nu, nc = p.nc, off = n - nc;
  Vec theta(n), g(std::max(nc, 1)), h(std::max(nc, 1)), uterm(nu);
  double bnorm, bnorm2, eta = 1.0;
  homoptlpnew_scaling(r, theta.data(), &bnorm, &bnorm2, &eta, g.data(), h.data(), uterm.data());
  homoptlpnew_point pt = {p.x.data(), p.xu.data(), p.y.data(), p.yu.data(), p.s.data(), p.su.data(), r->tau,
                          r->kappa};
  homoptlpnew_complementarity(r, &pt, &r->m);
  Vec ax = p.ax(p.x), aty = p.aty(p.y);
  homoptlpnew_measure(r, &pt, ax.data(), aty.data(), p.ndeg(), &r->m);
  double xqx = r->m.xqx;

  double gamma = 0.3, w = dc.corr ? 0.0 : 1.0 - gamma, a = dc.corr ? 0.0 : 1.0;
  double t = dc.corr ? U(rng) * 0.1 : gamma * r->m.mu;
  Vec q(n, 0.0), qu(nu, 0.0);
  double qtk = 0.0;
  if (dc.corr) {
    for (auto &v : q) v = U(rng);
    for (auto &v : qu) v = U(rng);
    qtk = U(rng);
  }
  Vec dx(n), pu(nu), dy(m), dyu(nu), ds(n), dsu(nu), dxu(nu), work(std::max(nc, 1));
  double H, Usum;
  homoptlpnew_dirrhs(r, dc.corr, xqx, g.data(), h.data(), ax.data(), t, w, a, eta, aty.data(), q.data(), qu.data(),
                     qtk, dx.data(), pu.data(), dy.data(), dyu.data(), ds.data(), &H, &Usum, work.data());

  // Reduced system in (dx, dy, dtau): A'dy - c dtau - D dx + (su/xu) u dtau e_j = dx array;
  // A dx - b dtau = dy array; b'dy - c'dx - sum u (su/xu) dx_j + (sum u^2 su/xu + kappa/tau) dtau = H - U.
  int32_t N = n + m + 1;
  std::vector<Vec> K(N, Vec(N, 0.0));
  Vec rhs(N);
  for (int32_t j = 0; j < n; j++) {
    for (int32_t i = 0; i < m; i++) K[j][n + i] = p.aij(i, j);
    K[j][n + m] = -p.c[j];
    if (j < p.nl) K[j][j] = -p.s[j] / p.x[j];
    rhs[j] = dx[j];
  }
  for (int32_t k = 0; k < nu; k++) {
    int32_t j = p.boundcol(k);
    K[j][j] -= p.su[k] / p.xu[k];
    K[j][n + m] += p.su[k] / p.xu[k] * p.u[k];
  }
  for (int32_t i = 0; i < nc; i++)
    for (int32_t l = 0; l < nc; l++) {
      double J = i == l ? (i == nc - 1 ? 1.0 : -1.0) : 0.0;
      K[off + i][off + l] = -eta * eta * (2.0 * g[i] * g[l] - J);
    }
  for (int32_t i = 0; i < m; i++) {
    for (int32_t j = 0; j < n; j++) K[n + i][j] = p.aij(i, j);
    K[n + i][n + m] = -p.b[i];
    rhs[n + i] = dy[i];
  }
  double gd = r->kappa / r->tau;
  for (int32_t i = 0; i < m; i++) K[n + m][n + i] = p.b[i];
  for (int32_t j = 0; j < n; j++) K[n + m][j] = -p.c[j];
  for (int32_t k = 0; k < nu; k++) {
    int32_t j = p.boundcol(k);
    K[n + m][j] -= p.u[k] * p.su[k] / p.xu[k];
    gd += p.u[k] * p.u[k] * p.su[k] / p.xu[k];
  }
  K[n + m][n + m] = gd;
  rhs[n + m] = H - Usum;
  Vec sol = densesolve(K, rhs);
  std::copy(sol.begin(), sol.begin() + n, dx.begin());
  std::copy(sol.begin() + n, sol.begin() + n + m, dy.begin());
  double dtau = sol[n + m], dkappa;
  homoptlpnew_dirback(r, dc.corr, xqx, g.data(), h.data(), t, w, a, eta, q.data(), qu.data(), qtk, dx.data(),
                      pu.data(), dtau, dxu.data(), dyu.data(), ds.data(), dsu.data(), &dkappa, work.data());

  // The rows of the data model through the check's residual arithmetic.
  Vec v(n);
  for (int32_t j = 0; j < n; j++) v[j] = dx[j] + w * p.x[j];
  Vec axw = p.ax(v), wk(n);
  homoptlpnew_dirresid res;
  homoptlpnew_dirres(r, axw.data(), aty.data(), dx.data(), dxu.data(), dy.data(), dyu.data(), ds.data(), dsu.data(),
                     w, dtau, dkappa, wk.data(), &res);
  EXPECT_LT(res.presi, 1e-10);
  EXPECT_LT(res.dresi, 1e-10);
  EXPECT_LT(res.gresi, 1e-10);
  EXPECT_LT(res.presupi, 1e-10);
  EXPECT_LT(res.dresupi, 1e-10);
  // The complementarity rows.
  for (int32_t j = 0; j < p.nl; j++)
    EXPECT_NEAR(p.s[j] * dx[j] + p.x[j] * ds[j], -a * p.x[j] * p.s[j] + t - q[j], 1e-10);
  for (int32_t k = 0; k < nu; k++)
    EXPECT_NEAR(p.su[k] * dxu[k] + p.xu[k] * dsu[k], -a * p.xu[k] * p.su[k] + t - qu[k], 1e-10);
  EXPECT_NEAR(r->kappa * dtau + r->tau * dkappa, -a * r->tau * r->kappa + t - qtk, 1e-10);
  if (nc > 0) {
    Vec qc(q.begin() + off, q.end()), gc(g.begin(), g.begin() + nc), hc(h.begin(), h.begin() + nc);
    Vec V = dc.corr ? conev(gc, hc, qc) : Vec(nc, 0.0);
    double gdx = 0;
    for (int32_t i = 0; i < nc; i++) gdx += g[i] * dx[off + i];
    for (int32_t i = 0; i < nc; i++) {
      double J = i == nc - 1 ? 1.0 : -1.0;
      double lhs = eta * eta * (2.0 * g[i] * gdx - J * dx[off + i]) + ds[off + i];
      double rhsv = -a * p.s[off + i] + t / xqx * J * p.x[off + i] - eta * V[i];
      EXPECT_NEAR(lhs, rhsv, 1e-10) << i;
    }
  }
  if (!dc.corr) {
    // For a full direction the complementarity rows sum to -cgapf + ndeg t.
    double xdssdx = r->tau * dkappa + r->kappa * dtau;
    for (int32_t j = 0; j < n; j++) xdssdx += p.x[j] * ds[j] + p.s[j] * dx[j];
    for (int32_t k = 0; k < nu; k++) xdssdx += p.xu[k] * dsu[k] + p.su[k] * dxu[k];
    EXPECT_NEAR(xdssdx + r->m.cgapf - p.ndeg() * t, 0.0, 1e-10);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HomoptlpnewDirection,
                         testing::Values(DirCase{3, 5, 0, 0, 0}, DirCase{3, 5, 2, 0, 0}, DirCase{4, 5, 2, 3, 0},
                                         DirCase{4, 5, 2, 3, 1}, DirCase{0, 3, 1, 2, 0}));

TEST(HomoptlpnewScaling, InverseUndoesTheScaling) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> U(-1, 1);
  Lp p(2, 4, 2, 3);
  randomize(p, rng);
  homoptlpnew *r = p.rec();
  Vec theta(p.n), g(p.nc), h(p.nc), uterm(p.nu);
  double bn, bn2, eta;
  homoptlpnew_scaling(r, theta.data(), &bn, &bn2, &eta, g.data(), h.data(), uterm.data());
  for (int32_t j = 0; j < p.n; j++) p.regsqrtscale[j] = 0.5 + 0.1 * j;
  r->conereg = 0.7;
  for (int32_t level : {0, 2})
    for (int32_t reg : {0, 1}) {
      r->regulevel = level;
      Vec v(p.n), w;
      for (auto &e : v) e = U(rng);
      w = v;
      homoptlpnew_applyscaling(r, reg, 0, 0, w.data());
      double moved = 0;
      for (int32_t j = 0; j < p.n; j++) moved += std::fabs(w[j] - v[j]);
      EXPECT_GT(moved, 1e-3);
      homoptlpnew_applyscaling(r, reg, 1, 0, w.data());
      for (int32_t j = 0; j < p.n; j++) EXPECT_NEAR(w[j], v[j], 1e-12) << level << reg << j;
    }
  // The diagonal part is x/s: sqrtscale^2 = theta on the nonnegative block.
  for (int32_t j = 0; j < p.nl; j++) EXPECT_NEAR(p.sqrtscale[j] * p.sqrtscale[j], theta[j], 1e-14);
}

// ------------------------------------------------------------------------------------------------

TEST(HomoptlpnewRegularization, LevelsAndRelativeSequence) {
  double ux, uy;
  homoptlpnew_regvalues(0, &ux, &uy);
  EXPECT_EQ(ux, 0.0);
  EXPECT_EQ(uy, 0.0);
  homoptlpnew_regvalues(1, &ux, &uy);
  EXPECT_DOUBLE_EQ(ux, 1e-4);
  EXPECT_EQ(uy, 0.0);
  homoptlpnew_regvalues(2, &ux, &uy);
  EXPECT_NEAR(ux, 3.16e-4, 0.01e-4);
  EXPECT_NEAR(uy, 3.16e-6, 0.01e-6);
  homoptlpnew_regvalues(3, &ux, &uy);
  EXPECT_DOUBLE_EQ(ux, 1e-3);
  EXPECT_DOUBLE_EQ(uy, 1e-5);
  // Failures at level 0 from a relative regularization of 0: 1e-14, 1e-12, 1e-10, 1e-8, then a level.
  double reg = 0.0;
  const double expect[] = {1e-14, 1e-12, 1e-10, 1e-8};
  for (double e : expect) {
    EXPECT_EQ(homoptlpnew_relreg(1, 0, 1e-14, &reg), 1);
    EXPECT_NEAR(reg, e, e * 1e-12);
  }
  EXPECT_EQ(homoptlpnew_relreg(1, 0, 1e-14, &reg), 0);
  EXPECT_NEAR(reg, 1e-8, 1e-20);
  reg = 0.0;
  EXPECT_EQ(homoptlpnew_relreg(0, 0, 1e-14, &reg), 0);  // without the merit mark
  EXPECT_EQ(homoptlpnew_relreg(1, 1, 1e-14, &reg), 0);  // above level 0
}

TEST(HomoptlpnewStatus, FactorizationAndSolveStatuses) {
  struct Case {
    int32_t status, stopped, insolve, resp;
  } cases[] = {
      {0, 0, 0, 0},  {1, 0, 0, 1},  {1, 1, 1, 1},   {2, 1, 0, 6},  {2, 1, 1, 6},  // a stop asked by the caller
      {2, 0, 0, 10}, {2, 0, 1, 12}, {3, 0, 0, 10},  {3, 1, 0, 10}, {3, 0, 1, 12}, {5, 0, 1, 12},
  };
  for (const Case &c : cases)
    EXPECT_EQ(homoptlpnew_facresp(c.status, c.stopped, c.insolve), c.resp) << c.status << c.stopped << c.insolve;
}

TEST(HomoptlpnewSetup, CorrectorCount) {
  // S = s0 + 3 (4 m + 14 n + 18 numupp); here m = n = numupp = 0, so S = s0 and T = f + s0.
  struct Case {
    double f, s0;
    int32_t set, count;
  } cases[] = {{1, 3, -1, 0}, {1.5, 2.5, -1, 1}, {6, 4, -1, 2}, {7, 3, -1, 3}, {8, 1.5, -1, 5},
               {18, 1.5, -1, 7}, {100, 1, -1, 10}, {100, 1, 0, 0}, {1, 3, 12, 12}, {1, 3, 4, 4}};
  for (const Case &c : cases) EXPECT_EQ(homoptlpnew_corrcount(c.f, c.s0, 0, 0, 0, c.set), c.count) << c.f;
  EXPECT_EQ(homoptlpnew_corrcount(0.0, 0.0, 1, 1, 1, -1), 0);  // S = 108, T = S
}

TEST(HomoptlpnewSetup, StartingPoint) {
  Lp p(2, 3, 1, 2);
  homoptlpnew *r = p.rec();
  homoptlpnew_norms(r);
  EXPECT_EQ(r->nrmbig, 1.0);
  EXPECT_EQ(r->nrma, 1.0);  // raised to 1 with upper bounds
  r->sptype = 0;
  homoptlpnew_startpoint(r);
  EXPECT_EQ(r->psafe, 1.0);
  EXPECT_EQ(r->dsafe, 1.0);
  EXPECT_EQ(r->tau, 1.0);
  EXPECT_EQ(r->kappa, 1.0);
  for (int32_t j = 0; j < p.nl; j++) EXPECT_EQ(p.x[j], 1.0);
  for (int32_t j = p.nl; j < p.n - 1; j++) EXPECT_EQ(p.x[j], 0.0);
  EXPECT_EQ(p.x[p.n - 1], 1.0);
  for (int32_t k : p.skx) EXPECT_EQ(k, 2);
  // min(1000, sqrt((1 + |b|)(1 + |c|))) and the settings' values with type 2.
  p.b[0] = 3.0, p.c[1] = -8.0;
  homoptlpnew_norms(r);
  homoptlpnew_startpoint(r);
  EXPECT_DOUBLE_EQ(r->psafe, 6.0);
  p.b[0] = 1e7;
  homoptlpnew_norms(r);
  homoptlpnew_startpoint(r);
  EXPECT_EQ(r->psafe, 1000.0);
  r->sptype = 2, r->psafe = 4.0, r->dsafe = 9.0;
  homoptlpnew_startpoint(r);
  EXPECT_EQ(r->tau, 6.0);
  EXPECT_EQ(p.s[0], 9.0);
}

TEST(HomoptlpnewOutput, SummaryGatesAndExtremes) {
  Lp p(1, 3, 1, 0);
  homoptlpnew *r = p.rec();
  for (auto &k : p.skx) k = 2;
  p.skxu[0] = 2;
  p.x = {1.0, 5.0, 0.5}, p.xu = {2.0};
  r->printlevel = 0;
  homoptlpnew_printsummary(r, 0.5);
  EXPECT_EQ(p.out, "");
  r->printlevel = 1;
  homoptlpnew_printsummary(r, 0.5);
  EXPECT_NE(p.out.find("smax       : 0.000000e+00"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("smin       : 1.000000e+30"), std::string::npos);
  EXPECT_NE(p.out.find("xmax       : 5.000000e+00"), std::string::npos);
  EXPECT_NE(p.out.find("xmin       : 5.000000e-01"), std::string::npos);
  EXPECT_NE(p.out.find("#sbas      : 4"), std::string::npos);
  EXPECT_NE(p.out.find("numdropcor : 0\n"), std::string::npos);
  // Keys 3 take their s values.
  p.out.clear();
  p.skx[1] = 3, p.s[1] = 7.0;
  homoptlpnew_printsummary(r, 0.5);
  EXPECT_NE(p.out.find("smin       : 7.000000e+00"), std::string::npos);
}

}  // namespace

namespace {

// The loop's entry: the starting point, the iteration limit and a stop at the first report. The
// factorization object carries the test's dense products; no factorization is reached.
struct Reports {
  int32_t calls = 0;
  int32_t answer = 0;
  int32_t lastiter = -1;
};
int32_t report(void *h, const double *, int32_t iter, double, double, double, double, double, double, double,
               double) {
  Reports *r = static_cast<Reports *>(h);
  r->calls++;
  r->lastiter = iter;
  return r->answer;
}

TEST(HomoptlpnewLoop, IterationLimitAndStopAtTheFirstReport) {
  for (int32_t printlevel : {0, 3})
    for (int32_t answer : {0, 7}) {
      Lp p(2, 3, 1, 0);
      g_lp = &p;
      std::mt19937 rng(4);
      randomize(p, rng);
      homoptlpnew *r = p.rec();
      ipfac *F = ipfac_create(p.sys, p.buf, p.buf, p.math, nullptr, 0, p.m, p.n, 0, 0, 0, 1);
      ASSERT_NE(F, nullptr);
      F->op.ax = denseax;
      F->op.aty = denseaty;
      r->fac = F;
      r->printlevel = printlevel;
      r->maxiter = answer ? 5 : 0;  // with the limit already reached the answer does not replace resp 4
      r->sptype = 0;
      r->maxncorset = -1;
      Reports rep;
      rep.answer = answer;
      homoptlpnew_optimize(r, &rep, report);
      // One report, then the limit (resp 4) or the answer of the progress function.
      EXPECT_EQ(rep.calls, 1);
      EXPECT_EQ(rep.lastiter, 0);
      EXPECT_EQ(r->resp, answer ? answer : 4);
      EXPECT_EQ(r->iter, 0);
      EXPECT_EQ(r->tau, r->kappa);
      if (printlevel == 0) EXPECT_EQ(p.out, "");
      if (printlevel > 0) EXPECT_NE(p.out.find("resp       : "), std::string::npos);
      ipfac_destroy(&F);
      g_lp = nullptr;
    }
}

}  // namespace

namespace {

// Degenerate and badly scaled programs end (the pivots are bounded) with a point that keeps the
// simple bounds, or with the infeasible answer (0, 0).
TEST(HomoptlpnewCorrstep, DegenerateProgramsEnd) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int32_t> pick(0, 4);
  const double vals[5] = {0.0, 1e-300, -1e-300, 1e150, -1e150};
  for (int32_t trial = 0; trial < 100; trial++) {
    Lp p(1, 4, 1, 0);
    homoptlpnew *r = p.rec();
    r->m.cgapf = 1.0;
    for (auto &v : p.x) v = trial % 2 ? 1e-300 : 1.0;
    Vec dx(p.n), ds(p.n), dxc(p.n), dsc(p.n), dxu(1), dsu(1), dxuc(1), dsuc(1);
    for (Vec *v : {&dx, &ds, &dxc, &dsc, &dxu, &dsu, &dxuc, &dsuc})
      for (auto &e : *v) e = vals[pick(rng)];
    std::vector<int32_t> pairs = {0, 1, 2, 3, 4, 0, 0};
    double b1 = -1, b2 = -1;
    homoptlpnew_corrstep(r, (int32_t)pairs.size(), pairs.data(), dx.data(), dxu.data(), ds.data(), dsu.data(), 0.0,
                         0.0, dxc.data(), dxuc.data(), dsc.data(), dsuc.data(), 0.0, 0.0, p.ndeg(), 0.5, 0.1, &b1, &b2);
    EXPECT_FALSE(std::isnan(b1) || std::isnan(b2)) << trial;
    if (b1 == 0.0 && b2 == 0.0) continue;
    for (int32_t j = 0; j < p.nl; j++)
      EXPECT_GE(p.x[j] * 1.000001 + b1 * dx[j] + b2 * dxc[j], -1e-9 * std::fabs(b1 * dx[j]) - 1e-300);
  }
}

}  // namespace
