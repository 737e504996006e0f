// The dual pivoting loop of basis identification: after the crash and the
// primal phase on planted LPs, it leaves a basis whose basic reduced costs
// are zero and whose nonbasic ones have the signs of their bounds, with the
// planted objective as dual objective; and the loop's edge cases.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "basic/purifdua.h"
#include "basic/purifprf.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lu/lufslv.h"
#include "lyrax.h"
#include "support/lutest.h"
#include "support/ordertest.h"
#include "support/plantedlp.h"
#include "support/purifphase.h"

namespace {

using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;

// The loop's arguments for a basis of m positions over n variables.
struct Duals {
  int32_t m, n;
  std::vector<int32_t> iinv, inew, sbas, iwork, marks;
  std::vector<double> y, d, r, rwork;
  Duals(int32_t m_, int32_t n_) : m(m_), n(n_), sbas(m_), iwork(std::max(7 * m_ + n_, 11 * m_ + 2)),
        marks(std::max(n_, 3 * m_)), y(m_, 0.0), d(n_, 0.0), r(m_, 0.0), rwork(5 * (size_t)m_ + n_, 0.0) {
    for (int32_t i = 0; i < m; i++) iinv.push_back(i), inew.push_back(i);
  }
  int32_t run(sysenv *sys, const purifpar *par, int32_t nsbas, const double *c, spmat *arow, const spmat *acol,
              const int32_t *bkx, const double *blx, const double *bux, const int32_t *iskx, purifhead *head,
              int32_t *oskx, double *xx, ludat *lu, purifinf *info) {
    int32_t dim = m;
    purifdua_pivot(sys, par, 0, m, &dim, n, 100.0, iinv.data(), inew.data(), &nsbas, sbas.data(), c, arow, acol,
                   nullptr, nullptr, nullptr, bkx, blx, bux, r.data(), nullptr, iskx, nullptr, nullptr, nullptr,
                   nullptr, nullptr, head, nullptr, oskx, nullptr, xx, nullptr, y.data(), d.data(), lu, info, nullptr,
                   nullptr, (int64_t)iwork.size(), iwork.data(), (int64_t)marks.size(), marks.data(),
                   (int64_t)rwork.size(), rwork.data());
    for (int32_t v : marks) EXPECT_EQ(v, 0);
    return nsbas;
  }
};

// The LU factors the head: solving with it returns a chosen z.
void expectfactors(ludat *lu, const Cols &cols, const std::vector<purifhead> &head) {
  const int32_t m = (int32_t)head.size();
  ASSERT_TRUE(ludat_isfactored(lu));
  std::vector<double> z(m), bz(m, 0.0), back(m);
  for (int32_t k = 0; k < m; k++) {
    z[k] = 1.0 + k;
    if (head[k].kind == PURIF_VAR)
      for (auto [i, v] : cols[head[k].index]) bz[i] += v * z[k];
    else
      bz[head[k].index] += (head[k].kind == PURIF_ART ? 1.0 : -1.0) * z[k];
  }
  lufslv_ftrandense(lu, bz.data(), back.data());
  for (int32_t k = 0; k < m; k++) EXPECT_NEAR(back[k], z[k], 1e-8 * (1.0 + k)) << k;
}

TEST(Purifdua, PhasesLeaveADualFeasibleBasisAtThePlantedOptimum) {
  const struct {
    uint32_t seed;
    int32_t m, n, np;
    double noise;
  } cases[] = {{1, 20, 50, 8, 0.0}, {4, 20, 50, 8, 1e-10}, {11, 30, 80, 12, 0.0}, {12, 15, 40, 3, 1e-10},
               {13, 25, 60, 0, 0.0}};
  for (auto &cs : cases) {
    SCOPED_TRACE(cs.seed);
    lyraxtest::Phase r(lyraxtest::planted_lp(cs.seed, cs.m, cs.n, cs.np, cs.noise));
    r.go(cs.noise > 0.0);
    r.verify("primal phase");
    const int32_t m = r.m, n = r.n;
    const lyraxtest::LpData &lp = r.p.lp;
    Duals du(m, n);
    du.y = r.p.ystar;
    std::vector<double> slx(n), sux(n);
    for (int32_t j = 0; j < n; j++) slx[j] = std::max(r.p.sstar[j], 0.0), sux[j] = std::max(-r.p.sstar[j], 0.0);
    purifdua_reducedcosts(r.sys, n, lp.bkx.data(), lp.blx.data(), r.p.iskx.data(), slx.data(), sux.data(),
                          r.xx.data(), du.d.data());
    const int32_t listed = purifdua_collect(r.sys, &r.par, 0, m, nullptr, r.head.data(), r.p.iskx.data(),
                                            du.y.data(), du.d.data(), 0, du.sbas.data());
    EXPECT_GT(listed, 0);
    EXPECT_EQ(du.run(r.sys, &r.par, listed, lp.c.data(), r.arow.get(), r.acol.get(), lp.bkx.data(), lp.blx.data(),
                     lp.bux.data(), r.p.iskx.data(), r.head.data(), r.oskx.data(), r.xx.data(), r.lu, &r.info),
              0);
    ASSERT_EQ(r.info.stop, 0);
    ASSERT_EQ(r.info.prosta, 0);
    EXPECT_GE(r.info.duiter, 1);
    expectfactors(r.lu, lp.cols, r.head);
    // Reduced costs recomputed from y: the loop's d, zero on the basis,
    // signed by the bounds elsewhere; the dual objective is c^T x*.
    const double tols = r.par.tols;
    std::vector<char> basic(n, 0);
    for (int32_t k = 0; k < m; k++) {
      if (r.head[k].kind == PURIF_VAR)
        basic[r.head[k].index] = 1;
      else
        EXPECT_LE(std::fabs(du.y[r.head[k].index]), tols) << k;
    }
    double dual = 0.0;
    for (int32_t i = 0; i < m; i++) dual += lp.blc[i] * du.y[i];
    for (int32_t j = 0; j < n; j++) {
      double g = lp.c[j];
      for (auto [i, v] : lp.cols[j]) g -= v * du.y[i];
      EXPECT_NEAR(du.d[j], g, 1e-9) << j;
      if (basic[j]) {
        EXPECT_EQ(r.oskx[j], LRX_SK_BAS) << j;
        EXPECT_LE(std::fabs(g), tols) << j;
        continue;
      }
      if (r.oskx[j] == LRX_SK_LOW) {
        EXPECT_GE(g, -tols) << j;
        dual += g * lp.blx[j];
      }
      if (r.oskx[j] == LRX_SK_UPR) {
        EXPECT_LE(g, tols) << j;
        dual += g * lp.bux[j];
      }
      if (r.oskx[j] == LRX_SK_SUPBAS) EXPECT_LE(std::fabs(g), tols) << j;
    }
    EXPECT_NEAR(dual, r.p.optimum, 1e-9 * (1.0 + std::fabs(r.p.optimum)));
    // The statistics of the dual solution agree.
    std::vector<double> rw(2 * (size_t)(m + n), 0.0);
    prf_duainflp(r.sys, &r.par, m, n, lp.c.data(), r.arow.get(), 0.0, r.acol.get(), lp.bkc.data(), lp.blc.data(),
                 lp.buc.data(), lp.bkx.data(), lp.blx.data(), lp.bux.data(), r.head.data(), nullptr, r.oskx.data(),
                 du.y.data(), &r.info, (int64_t)rw.size(), rw.data());
    EXPECT_LE(r.info.dmaxbi, tols);
    EXPECT_NEAR(r.info.duobj, r.p.optimum, 1e-9 * (1.0 + std::fabs(r.p.optimum)));
  }
}

// One row with a basic artificial of dual y = -1 and one candidate column
// at its lower bound with reduced cost 1e-6 and entry a. Its pivot-row entry
// is a: at tolapiv it is no candidate (the artificial stays, y becomes 0
// exactly), at the pivot threshold 100 tolapiv the step is dropped, above
// it the column enters with reduced cost 0.
struct Tiny {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  Cols cols;
  lyraxtest::SpCols acol, arow;
  ludat *lu = nullptr;
  purifpar par{};
  purifinf info{};
  std::vector<purifhead> head;
  std::vector<int32_t> bkx, iskx, oskx;
  std::vector<double> c, blx, bux, xx;
  Duals du;
  Tiny(int32_t m, const Cols &cs)
      : cols(cs), acol(sys, m, cs), arow(sys, (int32_t)cs.size(), lyraxtest::lu_transpose(m, cs)), head(m),
        bkx(cs.size(), LRX_BK_LO), iskx(cs.size(), LRX_SK_LOW), oskx(cs.size(), LRX_SK_LOW), c(cs.size(), 0.0),
        blx(cs.size(), 0.0), bux(cs.size(), DBL_MAX), xx(cs.size(), 0.0), du(m, (int32_t)cs.size()) {
    purif_setdefaults(&par);
    EXPECT_EQ(ludat_create(sys, m, m, &lu), 0);
    for (int32_t i = 0; i < m; i++) head[i] = {PURIF_ART, i};
  }
  ~Tiny() {
    ludat_destroy(&lu);
    sysenv_delete(&sys);
  }
  void factor() {
    std::vector<double> xb(head.size(), 0.0), dw(4000, 0.0);
    std::vector<int32_t> iw(4000, 0);
    int32_t nart = 0;
    const int32_t m = (int32_t)head.size();
    ASSERT_EQ(pivlpext_refactor(sys, 0, m, m, (int32_t)cols.size(), nullptr, nullptr, acol.get(), head.data(), nullptr,
                                oskx.data(), nullptr, xx.data(), xb.data(), nullptr, 0, lu, &nart, (int64_t)iw.size(),
                                iw.data(), (int64_t)dw.size(), dw.data()),
              0);
  }
  int32_t run(int32_t nsbas) {
    return du.run(sys, &par, nsbas, c.data(), arow.get(), acol.get(), bkx.data(), blx.data(), bux.data(),
                  iskx.data(), head.data(), oskx.data(), xx.data(), lu, &info);
  }
};

TEST(Purifdua, CandidateAndPivotThresholds) {
  const double tolapiv = 1e-8;
  const struct {
    double a;
    int32_t entered, moves;
    double y;
  } cases[] = {{tolapiv, 0, 1, 0.0}, {100 * tolapiv, 0, 0, -1.0}, {200 * tolapiv, 1, 0, -1.0}};
  for (auto &cs : cases) {
    SCOPED_TRACE(cs.a);
    Tiny t(1, Cols{{{0, cs.a}}});
    t.par.tolapiv = tolapiv;
    t.du.d[0] = 0.5 * cs.a;  // the column's reduced cost: y = -1 turns it to zero at step 0.5
    t.du.y[0] = -1.0;
    t.factor();
    t.du.sbas[0] = 0;
    t.run(1);
    EXPECT_EQ(t.info.stop, 0);
    EXPECT_EQ(t.info.duiter, 1);
    EXPECT_EQ(t.info.dumoves, cs.moves);
    EXPECT_EQ(t.head[0].kind, cs.entered ? PURIF_VAR : PURIF_ART);
    EXPECT_EQ(t.oskx[0], cs.entered ? LRX_SK_BAS : LRX_SK_LOW);
    if (cs.entered) {
      EXPECT_NEAR(t.du.y[0], -0.5, 1e-12);  // the column's reduced cost c - a y = 0
      EXPECT_NEAR(t.du.d[0], 0.0, 1e-18);
    } else {
      EXPECT_EQ(t.du.y[0], cs.y);  // exactly
    }
    expectfactors(t.lu, t.cols, t.head);
  }
}

// A basic variable at its lower bound status with reduced cost 0.5 and no
// candidate stays basic with reduced cost exactly 0; a listed position with
// |d| below tols costs no iteration.
TEST(Purifdua, ListedVariableWithoutCandidatesGetsReducedCostZero) {
  Tiny t(1, Cols{{{0, 3.0}}});
  t.head[0] = {PURIF_VAR, 0};
  t.oskx[0] = LRX_SK_BAS;
  t.c[0] = 1.0;
  t.du.y[0] = (1.0 - 0.5) / 3.0;
  t.du.d[0] = 0.5;
  t.factor();
  t.du.sbas[0] = 0;
  t.run(1);
  EXPECT_EQ(t.info.duiter, 1);
  EXPECT_EQ(t.info.dumoves, 1);
  EXPECT_EQ(t.du.d[0], 0.0);
  EXPECT_NEAR(t.du.y[0], 1.0 / 3.0, 1e-15);
  EXPECT_EQ(t.head[0].kind, PURIF_VAR);
  t.du.d[0] = 0.5 * t.par.tols;
  t.du.sbas[0] = 0;
  t.run(1);
  EXPECT_EQ(t.info.duiter, 1);
  EXPECT_EQ(t.du.d[0], 0.5 * t.par.tols);
}

// Ten listed artificials whose pivots the LU refuses as unstable: the head
// keeps them (the factor still holds the old basis), and the tenth refusal
// forces a refactorization with pivot rule 2; nine do not.
TEST(Purifdua, TenUnstableUpdatesForceARefactorizationWithPivotRule2) {
  for (int32_t count : {9, 10}) {
    SCOPED_TRACE(count);
    Cols cols(count);
    for (int32_t i = 0; i < count; i++) cols[i] = {{i, 1e-5}};
    Tiny t(count, cols);
    for (int32_t i = 0; i < count; i++) t.du.y[i] = -1.0, t.du.d[i] = 5e-6, t.du.sbas[i] = i;
    t.factor();
    ludat_settol(t.lu, 1, 1e-3, nullptr);
    t.run(count);
    EXPECT_EQ(t.info.stop, 0);
    EXPECT_EQ(t.info.duiter, count);
    int32_t rule = 0;
    ludat_getlastfactorsettings(t.lu, &rule, nullptr, nullptr);
    EXPECT_EQ(ludat_getpivotrule(t.lu), count == 10 ? 2 : 1);
    EXPECT_EQ(rule, count == 10 ? 2 : 1);
    for (int32_t i = 0; i < count; i++) {
      EXPECT_EQ(t.head[i].kind, PURIF_ART) << i;
      EXPECT_EQ(t.du.y[i], -1.0) << i;
    }
    expectfactors(t.lu, t.cols, t.head);
  }
}

// An LU that asks for a refactorization after every second update: the
// position whose update got that answer is handled again afterwards.
TEST(Purifdua, UpdateAskingForRefactorizationPutsItsPositionBack) {
  Tiny t(2, Cols{{{0, 1.0}}, {{1, 1.0}}});
  t.du.y = {-1.0, -1.0};
  t.du.d = {0.5, 0.5};
  t.du.sbas = {0, 1};
  t.factor();
  ludat_setthreshold(t.lu, 1, 2);
  t.run(2);
  EXPECT_EQ(t.info.stop, 0);
  EXPECT_EQ(t.info.duiter, 3);
  for (int32_t i = 0; i < 2; i++) {
    EXPECT_EQ(t.head[i].kind, PURIF_VAR) << i;
    EXPECT_EQ(t.head[i].index, i) << i;
    EXPECT_NEAR(t.du.y[i], -0.5, 1e-15) << i;
    EXPECT_NEAR(t.du.d[i], 0.0, 1e-15) << i;
  }
  expectfactors(t.lu, t.cols, t.head);
}

}  // namespace
