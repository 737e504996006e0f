// The check of a starting solution, the simplex work sizes and the
// objective values, against hand-derived cases and planted optima.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lu/lufac.h"
#include "lu/luupd.h"
#include "lyrax.h"
#include "simplex/dsimplex.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "support/lutest.h"
#include "support/ordertest.h"
#include "support/plantedlp.h"
#include "support/testsupport.h"

namespace {

struct Hot {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  lyraxtest::LpData d;
  lyraxtest::SpCols A;
  simparam par;
  std::vector<int32_t> skc, skx;
  std::vector<double> xc, xx, y, slc, suc, slx, sux, r;
  simplex_hotstats out{};
  explicit Hot(const lyraxtest::LpData &data)
      : d(data), A(sys, data.m, data.cols), skc(d.m, LRX_SK_BAS), skx(d.n, LRX_SK_LOW), xc(d.m), xx(d.n), y(d.m),
        slc(d.m), suc(d.m), slx(d.n), sux(d.n), r(d.m) {
    simplex_initsettings(&par);
    par.tolx[0] = 1e-6;
    par.tols[0] = 1e-6;
  }
  ~Hot() { sysenv_delete(&sys); }
  void run(int32_t repair) {
    simplex_hotstartcheck(&par, d.m, d.n, d.cc.data(), d.c.data(), A.get(), 0.5, d.bkc.data(), d.blc.data(),
                          d.buc.data(), d.bkx.data(), d.blx.data(), d.bux.data(), skc.data(), skx.data(), xc.data(),
                          xx.data(), y.data(), slc.data(), suc.data(), slx.data(), sux.data(), r.data(), repair, &out);
  }
};

TEST(SimHotstart, RepairAndCounts) {
  lyraxtest::LpData d(1, 3);
  d.row(0, LRX_BK_FX, 2.0, 2.0);
  d.var(0, LRX_BK_LO, 1.0, 1e30, 1.0);
  d.var(1, LRX_BK_LO, 1.0, 1e30, 1.0);
  d.var(2, LRX_BK_FR, 0.0, 0.0, 0.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 1, 1.0);
  d.entry(0, 2, 1.0);
  {
    // UPR on LO columns: within K of the bound LOW, else SUPBAS.
    Hot h(d);
    h.skx = {LRX_SK_UPR, LRX_SK_UPR, LRX_SK_BAS};
    h.xx = {1.0 + 1e-7, 1.5, 0.0};
    h.skc[0] = LRX_SK_LOW;
    h.xc[0] = 1.7;
    // A basic free column with d = 2L: counted twice, sum 4L.
    h.slc[0] = 0.0;
    h.d.c[2] = 2e-6;
    h.run(1);
    EXPECT_EQ(h.skx[0], LRX_SK_LOW);
    EXPECT_EQ(h.xx[0], 1.0);
    EXPECT_EQ(h.skx[1], LRX_SK_SUPBAS);
    EXPECT_EQ(h.xx[1], 1.5);
    EXPECT_EQ(h.out.repaired, 2);
    // The fixed row keeps LOW and takes its upper bound.
    EXPECT_EQ(h.skc[0], LRX_SK_LOW);
    EXPECT_EQ(h.xc[0], 2.0);
    EXPECT_EQ(h.out.dualinfcount, 2);
    EXPECT_NEAR(h.out.dualinfsum, 4e-6, 1e-18);
    EXPECT_EQ(h.out.basicdualviolations, 1);
    EXPECT_EQ(h.out.basics, 1);
    EXPECT_EQ(h.out.fixedorranged, 1);
    EXPECT_EQ(h.out.superbasics, 1);
    EXPECT_NEAR(h.out.bounddist, 0.3 + 0.0, 1e-12);
    // r = A xx - xc after the repair.
    EXPECT_NEAR(h.r[0], 1.0 + 1.5 + 0.0 - 2.0, 1e-15);
    EXPECT_NEAR(h.out.residmax, 0.5, 1e-15);
    EXPECT_NEAR(h.out.primalobj, 0.5 + 2.5 + 0.0, 1e-15);
  }
  {
    // Without repair only UNK keys are counted.
    Hot h(d);
    h.skx = {LRX_SK_UNK, LRX_SK_UPR, LRX_SK_UNK};
    h.run(0);
    EXPECT_EQ(h.out.repaired, 2);
    EXPECT_EQ(h.skx[1], LRX_SK_UPR);
  }
}

TEST(SimHotstart, PlantedOptimumHasNoInfeasibilityAndEqualObjectives) {
  for (uint32_t seed = 1; seed <= 10; seed++) {
    const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(seed, 7, 10);
    Hot h(p.lp);
    h.skc = p.skc, h.skx = p.skx, h.xc = p.xc, h.xx = p.x, h.slc = p.slc, h.suc = p.suc;
    h.run(1);
    EXPECT_EQ(h.out.primalinfcount, 0);
    EXPECT_EQ(h.out.dualinfcount, 0);
    EXPECT_LT(h.out.residmax, 1e-12);
    EXPECT_EQ(h.out.repaired, 0);
    EXPECT_NEAR(h.out.primalobj, h.out.dualobj, 1e-10 * (1 + std::fabs(h.out.primalobj)));
    for (int32_t i = 0; i < p.lp.m; i++) EXPECT_NEAR(h.y[i], p.y[i], 1e-15);
    for (int32_t j = 0; j < p.lp.n; j++) EXPECT_NEAR(h.slx[j] - h.sux[j], p.slx[j] - p.sux[j], 1e-12);

    // Both dual objective routines equal the primal objective at the
    // planted optimum (the row reduced cost is y, the column one z).
    simstat st{};
    simplex_initstate(h.sys, &st);
    std::vector<double> dr(p.y), dc(p.lp.n), coldual(p.lp.n);
    for (int32_t j = 0; j < p.lp.n; j++) dc[j] = coldual[j] = p.slx[j] - p.sux[j];
    double pobj = 0, dobj = 0;
    for (int32_t mode : {0, 3}) {
      simplex_dualobjective(h.sys, 2, &h.par, &st, mode, p.lp.m, 1.25, 1.25, p.lp.n, &pobj, &dobj, p.lp.bkc.data(),
                            p.lp.blc.data(), p.lp.buc.data(), p.lp.bkx.data(), p.lp.blx.data(), p.lp.bux.data(),
                            p.skc.data(), p.y.data(), p.skx.data(), coldual.data(), nullptr, nullptr,
                            p.lp.cc.data(), p.lp.c.data(), p.xc.data(), p.x.data());
      EXPECT_NEAR(pobj, dobj, 1e-10 * (1 + std::fabs(pobj)));
    }
    for (int32_t s : {1, 3}) {
      for (bool withx : {false, true}) {
        const double v = simplex_computedualobj(
            h.sys, 2, &h.par, &st, s, p.lp.m, 1e-9, 1.25, p.lp.n, nullptr, p.lp.c.data(), h.A.get(), p.lp.bkc.data(),
            p.lp.blc.data(), p.lp.buc.data(), p.lp.bkx.data(), p.lp.blx.data(), p.lp.bux.data(), p.y.data(),
            p.skc.data(), dr.data(), p.skx.data(), dc.data(), withx ? p.xc.data() : nullptr,
            withx ? p.x.data() : nullptr);
        EXPECT_NEAR(v, pobj, 1e-10 * (1 + std::fabs(pobj)));
      }
    }
  }
}

TEST(SimHotstart, DualObjectiveRules) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  simparam par;
  simplex_initsettings(&par);
  // One column at its lower bound 2 with a negative reduced cost -3.
  lyraxtest::SpCols A(sys, 0, {{}});
  const int32_t bkx = LRX_BK_RA, skx = LRX_SK_LOW;
  const double blx = 2.0, bux = 5.0, dc = -3.0, c = 1.0, xx = 2.0;
  const double s3 = simplex_computedualobj(sys, 4, &par, nullptr, 3, 0, 1e-9, 0.0, 1, nullptr, &c, A.get(), nullptr,
                                           nullptr, nullptr, &bkx, &blx, &bux, nullptr, nullptr, nullptr, &skx, &dc,
                                           nullptr, nullptr);
  const double s1 = simplex_computedualobj(sys, 4, &par, nullptr, 1, 0, 1e-9, 0.0, 1, nullptr, &c, A.get(), nullptr,
                                           nullptr, nullptr, &bkx, &blx, &bux, nullptr, nullptr, nullptr, &skx, &dc,
                                           nullptr, nullptr);
  EXPECT_EQ(s3, 0.0);
  EXPECT_EQ(s1, -6.0);
  // A fixed column off the basis with xx given: (c - a'y) xx, not dc.
  const int32_t fx = LRX_BK_FX, fix = LRX_SK_FIX;
  const double v = simplex_computedualobj(sys, 4, &par, nullptr, 1, 0, 1e-9, 0.0, 1, nullptr, &c, A.get(), nullptr,
                                          nullptr, nullptr, &fx, &blx, &blx, nullptr, nullptr, nullptr, &fix, &dc,
                                          nullptr, &xx);
  EXPECT_EQ(v, 2.0);
  double dobj = 0;
  simplex_dualobjective(sys, 4, &par, nullptr, 3, 0, 0.0, 0.0, 1, nullptr, &dobj, nullptr, nullptr, nullptr, &bkx,
                        &blx, &bux, nullptr, nullptr, &skx, &dc, nullptr, nullptr, nullptr, &c, nullptr, &xx);
  EXPECT_EQ(dobj, 0.0);
  sysenv_delete(&sys);
}

TEST(SimHotstart, WorkSizes) {
  for (int32_t m : {0, 1, 7, 1000}) {
    for (int32_t n : {0, 3, 5000}) {
      int64_t p[4], d[4], s[4];
      psimplex_worksizes(m, n, &p[0], &p[1], &p[2], &p[3]);
      EXPECT_EQ(p[0], 25LL * m + 15LL * n + 2);
      EXPECT_EQ(p[1], 8LL * m + 6LL * n);
      EXPECT_EQ(p[2], 9LL * m + 4LL * n);
      EXPECT_EQ(p[3], 13LL * m + 2LL * n);
      dsimplex_worksizes(m, n, &d[0], &d[1], &d[2], &d[3]);
      EXPECT_EQ(d[0], 17LL * m + 6LL * n + std::max<int64_t>(11LL * m + 2, 4LL * m));
      EXPECT_EQ(d[1], 11LL * m + 2LL * n);
      EXPECT_EQ(d[2], 6LL * m + 4LL * n);
      EXPECT_EQ(d[3], 10LL * m + n);
      simplex_worksizes(m, n, &s[0], &s[1], &s[2], &s[3]);
      const int64_t ld1 = 2LL * m + 3LL * n + 11LL * m + 2;
      const int64_t ld2 = 3LL * m + 3LL * n + std::max<int64_t>(n, 3LL * m + 2LL * m);
      EXPECT_EQ(s[0], std::max({p[0], d[0], (int64_t)(2LL * m + n), ld1}));
      EXPECT_EQ(s[1], std::max({p[1], d[1], (int64_t)m + n}));
      EXPECT_EQ(s[2], std::max({p[2], d[2], (int64_t)m + n, ld2}));
      EXPECT_EQ(s[3], std::max(p[3], d[3]));
    }
  }
}

}  // namespace

namespace {

TEST(SimHotstart, TwoPassRatioTest) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  const int32_t m = 2;
  const std::vector<int32_t> bkc = {LRX_BK_LO, LRX_BK_UP}, head = {0, 1}, cand = {0, 1};
  const std::vector<double> blc = {0.0, -1e30}, buc = {1e30, 1.0}, xc = {0.3, 0.0};
  std::vector<int32_t> list(m);
  std::vector<double> vals(m);
  auto run = [&](int32_t bkx, double bux, std::vector<double> xb, std::vector<double> alpha, int32_t dir,
                 double *step) {
    const double blx = 0.0, xx = 0.0;
    int32_t leave = -1, code = -1;
    simplex_ratiotest(sys, m, bkc.data(), blc.data(), buc.data(), &bkx, 0.1, 1e-9, &blx, &bux, xc.data(), &xx,
                      head.data(), xb.data(), m, 2, cand.data(), alpha.data(), dir, &leave, step, &code, m,
                      list.data(), m, vals.data());
    return std::make_pair(leave, code);
  };
  double step = 0;
  // Position 1 has the smaller ratio (0.09 against 0.1), but position 0 with
  // the larger pivot lies within the relaxed bound 0.1 + 0.1 / 3.
  EXPECT_EQ(run(LRX_BK_LO, 0.0, {0.3, 0.91}, {3.0, -1.0}, 1, &step), std::make_pair(0, 3));
  EXPECT_DOUBLE_EQ(step, 0.1);
  // The same against the direction: the step is negated.
  EXPECT_EQ(run(LRX_BK_FR, 0.0, {0.3, 0.91}, {-3.0, 1.0}, -1, &step), std::make_pair(0, 3));
  EXPECT_DOUBLE_EQ(step, -0.1);
  // A lower bound of the entering variable blocks a decrease at once.
  EXPECT_EQ(run(LRX_BK_LO, 0.0, {0.3, 0.91}, {-3.0, 1.0}, -1, &step), std::make_pair(m, 0));
  EXPECT_EQ(step, 0.0);
  // An upper bound of the entering variable nearer than the bound: a flip.
  EXPECT_EQ(run(LRX_BK_RA, 0.05, {0.3, 0.91}, {3.0, -1.0}, 1, &step), std::make_pair(m, 1));
  EXPECT_EQ(step, 0.05);
  // The upper-bounded row leaves alone when its pivot is the larger one.
  EXPECT_EQ(run(LRX_BK_LO, 0.0, {0.3, 0.95}, {1.0, -4.0}, 1, &step), std::make_pair(1, 4));
  EXPECT_NEAR(step, 0.05 / 4.0, 1e-15);
  // No candidate and no bound: unbounded.
  EXPECT_EQ(run(LRX_BK_LO, 0.0, {0.3, 0.91}, {-3.0, 1.0}, 1, &step), std::make_pair(m, 2));
  int32_t s1, s2, s3, s4;
  int64_t t1, t2, t3, t4;
  simplex_worksizes32(sys, 100, 200, &s1, &s2, &s3, &s4);
  simplex_worksizes(100, 200, &t1, &t2, &t3, &t4);
  EXPECT_EQ(s1, t1);
  EXPECT_EQ(s4, t4);
  sysenv_delete(&sys);
}

}  // namespace
