// The dual simplex iteration loop from a cold slack basis against truth:
// planted optima with every bound key, empty dimensions, degenerate
// assignment and transportation problems and the Klee-Minty cube, Farkas
// certificates of infeasible problems, rays of unbounded ones, repeatable
// runs, the progress codes and the classification at the iteration limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "support/dualfix.h"
#include "support/farkas.h"
#include "support/plantedlp.h"
#include "support/simplexlps.h"

namespace {

using lyraxtest::DualRun;
using lyraxtest::LpData;
using lyraxtest::aty;
using lyraxtest::ax;
using lyraxtest::plantedvalue;



TEST(DsimplexLoop, PlantedOptimaWithEveryKey) {
  // Phase 1 from the slack basis (free and one-sided items are dual
  // infeasible there), then phase 2 to the planted optimum.
  for (int32_t trial = 0; trial < 12; trial++) {
    const int32_t m = 5 + 7 * trial, n = m + 3 + trial % 4;
    const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(900 + trial, m, n, 0.3);
    DualRun r;
    // Full pricing, approximate steepest edge, free (the settings' codes).
    r.f.par.selection[2] = trial % 3 == 0 ? 2 : trial % 3 == 1 ? 3 : 0;
    // The dual crash on every second problem, with the dual-value crash
    // (settings above 40) on the later ones.
    r.f.par.crash[2] = trial % 2 ? (trial > 2 ? 90 : 1) : 0;
    r.start(p.lp);
    // A cold run works on shifted copies of the bounds: the caller's come
    // back as given.
    const auto bkc = r.f.bkc, bkx = r.f.bkx;
    const auto blc = r.f.blc, buc = r.f.buc, blx = r.f.blx, bux = r.f.bux;
    r.optimize();
    r.checkoptimal("planted");
    const double want = plantedvalue(p);
    EXPECT_NEAR(r.objective(), want, 1e-9 * std::fmax(1.0, std::fabs(want))) << trial;
    EXPECT_EQ(r.f.cc, p.lp.cc);
    EXPECT_EQ(r.f.c, p.lp.c);
    EXPECT_TRUE(r.f.bkc == bkc && r.f.bkx == bkx && r.f.blc == blc && r.f.buc == buc && r.f.blx == blx &&
                r.f.bux == bux)
        << trial;
  }
}

// A pass on working bounds that the bound tightening made (tighter than
// the given ones, some created), with the given bounds as the phase-2
// bounds of the basic values, as a run on shifted bounds makes it: the end
// is the planted optimum, the basic values within the given bounds and the
// nonbasic ones on working bounds.
TEST(DsimplexLoop, PassOnTightenedBoundsJudgedByTheGivenOnes) {
  for (int32_t trial = 0; trial < 4; trial++) {
    const int32_t m = 8 + 6 * trial, n = m + 4 + trial % 3;
    const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(960 + trial, m, n, 0.3);
    DualRun r;
    r.start(p.lp);
    lyraxtest::DualBasis &f = r.f;
    std::vector<int32_t> wbkc = f.bkc, wbkx = f.bkx, marks(2 * (m + n), 0), list(2 * (m + n), 0);
    std::vector<double> wblc = f.blc, wbuc = f.buc, wblx = f.blx, wbux = f.bux;
    int32_t changecount = 0, done = 0;
    usimplex_boundblock b{};
    b.m = m, b.n = n, b.head = f.head.data(), b.a = f.A->get(), b.at = &f.at;
    b.bkc = f.bkc.data(), b.blc = f.blc.data(), b.buc = f.buc.data();
    b.bkx = f.bkx.data(), b.blx = f.blx.data(), b.bux = f.bux.data();
    b.wbkc = wbkc.data(), b.wblc = wblc.data(), b.wbuc = wbuc.data();
    b.wbkx = wbkx.data(), b.wblx = wblx.data(), b.wbux = wbux.data();
    b.rowlomark = marks.data(), b.rowupmark = marks.data() + m, b.collomark = marks.data() + 2 * m;
    b.colupmark = marks.data() + 2 * m + n, b.changecount = &changecount, b.changelist = list.data();
    ASSERT_EQ(usimplex_shiftbounds(f.sys, &f.par, &f.stat, 1, 0, &done, &b), 0);
    ASSERT_EQ(done, 1);
    ASSERT_GT(changecount, 0) << trial;
    const dsimplex_bounds given{f.bkc.data(), f.blc.data(), f.buc.data(), f.bkx.data(), f.blx.data(), f.bux.data()};
    int64_t s1, s2, s3, s4;
    simplex_worksizes(m, n, &s1, &s2, &s3, &s4);
    std::vector<int32_t> iw1(s1 + 1, 0), iw2(s2 + 1, 0);
    std::vector<double> dw1(s3 + 1, 0.0), dw2(s4 + 1, 0.0);
    int32_t prosta = 0, solsta = 0, weightkind = 2;
    f.par.hotstart = 0, f.stat.coldstart = 1;
    for (int32_t pass = 0; pass < 4 && f.stat.status == 0 && solsta != 1 && solsta != 5 && solsta != 6; pass++) {
      dsimplex_solve(f.sys, &f.par, &f.stat, 0, m, n, 1.0, 0.0, nullptr, nullptr, f.cc.data(), f.c.data(),
                     f.A->get(), &f.at, wbkc.data(), wblc.data(), wbuc.data(), wbkx.data(), wblx.data(), wbux.data(),
                     &given, &prosta, &solsta, f.skc.data(), f.skx.data(), f.xc.data(), f.xx.data(), f.y.data(),
                     f.dc.data(), f.suc.data(), f.dx.data(), f.sux.data(), f.head.data(), f.xb.data(), &weightkind,
                     f.rowweight.data(), f.colweight.data(), f.lu, nullptr, nullptr, s1, iw1.data(), s2, iw2.data(),
                     s3, dw1.data(), s4, dw2.data());
      f.par.hotstart = 1;
    }
    ASSERT_EQ(f.stat.status, 0) << trial;
    ASSERT_EQ(solsta, 1) << trial;
    const double want = plantedvalue(p);
    EXPECT_NEAR(r.objective(), want, 1e-9 * std::fmax(1.0, std::fabs(want))) << trial;
    const double tol = 1e-7;
    for (int32_t k = 0; k < m; k++) {
      const int32_t v = f.head[k];
      const int32_t bk = v < m ? f.bkc[v] : f.bkx[v - m];
      const double x = v < m ? f.xc[v] : f.xx[v - m], lo = v < m ? f.blc[v] : f.blx[v - m];
      const double up = v < m ? f.buc[v] : f.bux[v - m];
      if (usimplex_haslower(bk)) EXPECT_GE(x, lo - tol) << trial << " basic " << v;
      if (usimplex_hasupper(bk)) EXPECT_LE(x, up + tol) << trial << " basic " << v;
    }
    for (int32_t j = 0; j < n; j++) {
      if (f.skx[j] == LRX_SK_LOW) EXPECT_EQ(f.xx[j], wblx[j]) << trial << " col " << j;
      if (f.skx[j] == LRX_SK_UPR) EXPECT_EQ(f.xx[j], wbux[j]) << trial << " col " << j;
    }
  }
}

TEST(DsimplexLoop, StandardFormPlanted) {
  for (int32_t trial = 0; trial < 6; trial++) {
    const int32_t m = 20 + 15 * trial, n = 2 * m + 5;
    const lyraxtest::PlantedLp p = lyraxtest::planted_lp(40 + trial, m, n, m / 2);
    DualRun r;
    r.f.par.crash[2] = trial % 2 ? (trial > 2 ? 90 : 1) : 0;
    r.start(p.lp);
    r.optimize();
    r.checkoptimal("standard");
    EXPECT_NEAR(r.objective(), p.optimum, 1e-9 * std::fmax(1.0, std::fabs(p.optimum))) << trial;
  }
}

TEST(DsimplexLoop, EmptyDimensions) {
  struct Case {
    int32_t m, n;
  } cases[] = {{0, 0}, {0, 3}, {3, 0}};
  for (const Case &c : cases) {
    const LpData d = lyraxtest::emptydims_lp(c.m, c.n);
    DualRun r;
    r.start(d);
    r.optimize();
    r.checkoptimal("empty");
    if (c.n == 3) EXPECT_DOUBLE_EQ(r.objective(), lyraxtest::kEmptyDimsOptimum);
  }
}

// An assignment problem with a planted permutation and a degenerate
// transportation problem.
TEST(DsimplexLoop, DegenerateAssignmentAndTransportation) {
  std::mt19937 g(7);
  double want = 0.0;
  {
    const LpData d = lyraxtest::assignment_lp(g, 60, &want);
    DualRun r;
    r.start(d);
    r.optimize();
    r.checkoptimal("assignment");
    EXPECT_NEAR(r.objective(), want, 1e-9 * std::fabs(want));
  }
  {
    const LpData d = lyraxtest::transportation_lp(g, 40, 60, &want);
    DualRun r;
    r.start(d);
    r.optimize();
    r.checkoptimal("transportation");
    EXPECT_NEAR(r.objective(), want, 1e-9 * std::fabs(want));
  }
}

TEST(DsimplexLoop, KleeMintyCube) {
  DualRun r;
  r.start(lyraxtest::kleeminty_lp(10));
  r.optimize();
  r.checkoptimal("klee-minty");
  EXPECT_NEAR(-r.objective(), 9765625.0, 1e-9 * 9765625.0);
}

// A planted problem made infeasible: one FX row asks for more than its
// columns can give within their boxes.
TEST(DsimplexLoop, FarkasCertificates) {
  int32_t found = 0;
  for (int32_t trial = 0; trial < 8; trial++) {
    const int32_t m = 8 + 4 * trial, n = 2 * m;
    lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(1300 + trial, m, n, 0.3);
    LpData &d = p.lp;
    for (int32_t j = 0; j < n; j++) {
      // Boxes around the planted point, then a row pushed out of reach.
      d.bkx[j] = LRX_BK_RA, d.blx[j] = p.x[j] - 1.0, d.bux[j] = p.x[j] + 1.0;
    }
    const int32_t i0 = trial % m;
    double reach = 0.0;
    for (int32_t j = 0; j < n; j++)
      for (auto [i, v] : d.cols[j])
        if (i == i0) reach += std::fabs(v) * (1.0 + std::fabs(p.x[j]));
    d.row(i0, LRX_BK_FX, reach + 5.0, reach + 5.0, d.cc[i0]);
    DualRun r;
    r.start(d);
    r.optimize();
    ASSERT_EQ(r.solsta, 5) << trial;
    EXPECT_EQ(r.prosta, 4) << trial;
    lyraxtest::expect_farkas(d.bkc, d.blc, d.buc, d.bkx, d.blx, d.bux, aty(d), r.f.dc, r.f.suc, r.f.dx, r.f.sux,
                             1e-8);
    found++;
  }
  EXPECT_EQ(found, 8);
}

// A free column with a cost and no bound in its way: the cost descends
// along a ray.
TEST(DsimplexLoop, RaysOfUnboundedProblems) {
  for (int32_t trial = 0; trial < 6; trial++) {
    const int32_t m = 6 + 3 * trial, n = m + 4;
    lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(1700 + trial, m, n, 0.3);
    LpData &d = p.lp;
    // A new column without entries and with a negative cost, unbounded
    // above, and one that runs along a free row.
    d.n += 1;
    d.bkx.push_back(LRX_BK_LO), d.blx.push_back(0.0), d.bux.push_back(1e30), d.c.push_back(-1.0 - trial);
    d.cols.emplace_back();
    DualRun r;
    r.start(d);
    r.optimize();
    ASSERT_EQ(r.solsta, 6) << trial;
    EXPECT_EQ(r.prosta, 5) << trial;
    lyraxtest::expect_ray(d.bkc, d.bkx, d.c, ax(d), r.f.xx, 1e-9);
    // The rows follow the ray: A d - d_c = 0.
    const std::vector<double> adx = ax(d)(r.f.xx);
    for (int32_t i = 0; i < m; i++) EXPECT_NEAR(adx[i], r.f.xc[i], 1e-9) << trial << " row " << i;
  }
}

TEST(DsimplexLoop, RepeatableAndSeedIndependentOptimum) {
  const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(77, 40, 55, 0.3);
  std::vector<double> values;
  std::vector<int32_t> head;
  int32_t iterations = -1;
  for (int32_t seed : {1, 1, 2, 3}) {
    DualRun r;
    simplex_setseed(&r.f.stat, seed);
    r.start(p.lp);
    r.run();
    r.checkoptimal("seeds");
    EXPECT_NEAR(r.objective(), plantedvalue(p), 1e-9 * std::fmax(1.0, std::fabs(plantedvalue(p)))) << seed;
    if (seed == 1) {
      if (iterations < 0) {
        iterations = r.f.stat.counters[2][0], values = r.f.xx, head = r.f.head;
      } else {
        EXPECT_EQ(r.f.stat.counters[2][0], iterations);
        EXPECT_EQ(r.f.xx, values);
        EXPECT_EQ(r.f.head, head);
      }
    }
  }
}

TEST(DsimplexLoop, ProgressCodesAndStops) {
  const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(31, 30, 40, 0.3);
  {
    DualRun r;
    r.f.par.logfreq[2] = 0;
    r.start(p.lp);
    r.run(true);
    r.checkoptimal("log 0");
    ASSERT_FALSE(r.codes.empty());
    for (int32_t code : r.codes) EXPECT_EQ(code, 60);
  }
  {
    DualRun r;
    r.f.par.logfreq[2] = 1;
    r.start(p.lp);
    r.run(true);
    EXPECT_NE(std::find(r.codes.begin(), r.codes.end(), 59), r.codes.end());
  }
  {
    // A nonzero answer stops the loop with that status.
    DualRun r;
    r.answer = 6, r.answerat = 3;
    r.start(p.lp);
    r.run(true);
    EXPECT_EQ(r.f.stat.status, 6);
    EXPECT_EQ((int32_t)r.codes.size(), 4);
    EXPECT_EQ(r.f.c, p.lp.c);
  }
  {
    DualRun r;
    r.f.par.maxiter[2] = 3;
    r.start(p.lp);
    r.run();
    EXPECT_EQ(r.f.stat.status, 4);
    EXPECT_EQ(r.f.stat.counters[2][0], 3);
    EXPECT_NE(r.solsta, 1);
  }
}

// Stopped by the iteration limit at a basis whose only violation is 1e-5:
// within the selection's relaxed tolerance, but not within tolx.
TEST(DsimplexLoop, LimitClassifiesWithThePrimalTolerance) {
  LpData d(2, 2);
  d.var(0, LRX_BK_LO, 0.0, 1e30, 1.0), d.var(1, LRX_BK_LO, 0.0, 1e30, 1.0);
  d.entry(0, 0, 1.0), d.entry(1, 1, 1.0);
  d.row(0, LRX_BK_LO, 1.0, 1e30), d.row(1, LRX_BK_LO, 1e-5, 1e30);
  DualRun r;
  r.f.par.maxiter[2] = 1000;
  r.f.stat.counters[2][0] = 999;
  r.start(d);
  r.run();
  EXPECT_EQ(r.f.stat.status, 4);
  EXPECT_EQ(r.solsta, 3);
  EXPECT_EQ(r.prosta, 3);
  EXPECT_NEAR(r.f.xx[0], 1.0, 1e-12);
}

}  // namespace

namespace {

TEST(DsimplexEntry, WorkSizes) {
  int64_t a, b, c, d;
  dsimplex_worksizes(0, 0, &a, &b, &c, &d);
  EXPECT_EQ(std::vector<int64_t>({a, b, c, d}), std::vector<int64_t>({2, 0, 0, 0}));
  dsimplex_worksizes(10, 20, &a, &b, &c, &d);
  EXPECT_EQ(std::vector<int64_t>({a, b, c, d}), std::vector<int64_t>({402, 150, 140, 120}));
}

// The cold start: the slack basis, y = 0 for zero row costs, and a ranged
// column at the bound of smaller magnitude.
TEST(DsimplexEntry, ColdStartSlackBasis) {
  LpData d(2, 3);
  d.row(0, LRX_BK_LO, 1.0, 1e30), d.row(1, LRX_BK_RA, -1.0, 4.0);
  d.var(0, LRX_BK_RA, -1000.0, 10.0, 1.0), d.var(1, LRX_BK_RA, -1.0, 10.0, 1.0), d.var(2, LRX_BK_UP, -1e30, 3.0, -1.0);
  d.entry(0, 0, 1.0), d.entry(1, 0, 1.0), d.entry(0, 1, 2.0), d.entry(1, 2, 1.0);
  DualRun r;
  r.f.load(d);
  std::fill(r.f.y.begin(), r.f.y.end(), 5.0);
  int64_t s1, s2, s3, s4;
  simplex_worksizes(2, 3, &s1, &s2, &s3, &s4);
  std::vector<int32_t> i1(s1), i2(s2);
  std::vector<double> d1(s3), d2(s4);
  int32_t runsecond = 0;
  const dsimplex_bounds own{d.bkc.data(), d.blc.data(), d.buc.data(), d.bkx.data(), d.blx.data(), d.bux.data()};
  dsimplex_setup(r.f.sys, &r.f.par, &r.f.stat, 0, 2, 3, r.f.cc.data(), r.f.c.data(), r.f.A->get(), r.f.at,
                 r.f.bkc.data(), r.f.bkx.data(), r.f.blc.data(), r.f.buc.data(), r.f.blx.data(), r.f.bux.data(), &own,
                 &r.prosta, &r.solsta, r.f.skc.data(), r.f.skx.data(), r.f.xc.data(), r.f.xx.data(), r.f.y.data(),
                 r.f.dc.data(), r.f.suc.data(), r.f.dx.data(), r.f.sux.data(), r.f.head.data(), r.f.xb.data(), r.f.lu,
                 &runsecond, nullptr, nullptr, s1, i1.data(), s3, d1.data(), s4, d2.data());
  EXPECT_EQ(r.f.y, std::vector<double>(2, 0.0));
  EXPECT_EQ(r.f.head, std::vector<int32_t>({0, 1}));
  EXPECT_EQ(r.f.skc, std::vector<int32_t>({LRX_SK_BAS, LRX_SK_BAS}));
  EXPECT_EQ(r.f.skx, std::vector<int32_t>({LRX_SK_UPR, LRX_SK_LOW, LRX_SK_UPR}));
  EXPECT_EQ(r.f.xx, std::vector<double>({10.0, -1.0, 3.0}));
  EXPECT_EQ(r.f.dx, r.f.c);
  EXPECT_EQ(runsecond, 0);
  EXPECT_TRUE(ludat_isfactored(r.f.lu));
}

// An optimal basis with its factorization kept is optimal again at once.
TEST(DsimplexEntry, HotStartOnAnOptimalBasis) {
  const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(55, 30, 45, 0.3);
  DualRun r;
  r.start(p.lp);
  r.optimize();
  r.checkoptimal("cold");
  const int32_t iterations = r.f.stat.counters[2][0];
  EXPECT_GT(iterations, 0);
  const std::vector<int32_t> head = r.f.head;
  r.f.par.hotstart = 1;
  r.optimize();
  r.checkoptimal("hot");
  EXPECT_EQ(r.f.stat.counters[2][0], iterations);
  EXPECT_EQ(r.f.head, head);
  // Modes 8 and 9 run one pass of the second loop alone: it finds nothing
  // to push, and no iteration loop follows to call the point optimal.
  for (int32_t mode : {8, 9}) {
    r.f.par.hotstart = mode;
    r.optimize();
    EXPECT_NE(r.solsta, 1) << mode;
    EXPECT_EQ(r.f.stat.counters[2][0], iterations) << mode;
    EXPECT_EQ(r.f.head, head) << mode;
  }
}

// With report and summary: 56 at the start, 57 and 58 around the set-up,
// 59 or 60 per pass, 61 at the end; the first nonzero status stands.
TEST(DsimplexEntry, ReportCodesAndTheFirstStatus) {
  const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(56, 20, 30, 0.3);
  {
    DualRun r;
    r.start(p.lp);
    r.optimize(true, 1);
    r.checkoptimal("report");
    ASSERT_GE(r.codes.size(), 5u);
    EXPECT_EQ(r.codes[0], 56);
    EXPECT_EQ(r.codes[1], 57);
    EXPECT_EQ(r.codes[2], 58);
    EXPECT_EQ(r.codes.back(), 61);
    for (size_t k = 3; k + 1 < r.codes.size(); k++) EXPECT_TRUE(r.codes[k] == 59 || r.codes[k] == 60) << k;
  }
  {
    // A status word set before the run is not overwritten by the start
    // callback's answer, and no pass runs.
    DualRun r;
    r.start(p.lp);
    r.f.stat.status = 4;
    r.answer = 6, r.answerat = 0;
    r.optimize(true, 1);
    EXPECT_EQ(r.f.stat.status, 4);
    EXPECT_EQ(r.f.stat.counters[2][0], 0);
    EXPECT_EQ(r.solsta, 0);
  }
}

}  // namespace

namespace {

// A pivot tolerance no entry of a pivot row can pass makes every ratio test
// end without an entering item on a feasible problem, so every ray is one
// the check rejects: none may be reported as a certificate.
TEST(DsimplexFaults, RejectedRaysAreNeverReported) {
  for (int32_t trial = 0; trial < 4; trial++) {
    // Boxed columns: the slack basis is dual feasible by its statuses, so
    // every pass is a phase-2 pass.
    lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(2100 + trial, 12 + 4 * trial, 20 + 4 * trial, 0.3);
    for (int32_t j = 0; j < p.lp.n; j++) p.lp.bkx[j] = LRX_BK_RA, p.lp.blx[j] = p.x[j] - 3.0, p.lp.bux[j] = p.x[j] + 3.0;
    for (int32_t i = 0; i < p.lp.m; i++) p.lp.cc[i] = 0.0;
    DualRun r;
    r.f.par.tolpiv[2] = 1e6;
    r.f.par.maxsetbacks[2] = 1000;
    r.start(p.lp);
    r.optimize();
    EXPECT_NE(r.solsta, 5) << trial;
    EXPECT_NE(r.prosta, 4) << trial;
    EXPECT_EQ(r.solsta, 0) << trial;
    EXPECT_EQ(r.f.stat.needprimal, 1) << trial;
    EXPECT_EQ(r.f.c, p.lp.c) << trial;
  }
}

// Refactorizations follow the updates: a short refactorization period on a
// degenerate problem gives about one per period, not one per pass.
TEST(DsimplexFaults, RefactorizationsFollowTheUpdates) {
  const int32_t k = 30;
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(-5.0, 5.0), s(1.0, 3.0);
  LpData d(2 * k, k * k);
  for (int32_t i = 0; i < k; i++)
    for (int32_t j = 0; j < k; j++) {
      const int32_t col = i * k + j;
      d.var(col, LRX_BK_LO, 0.0, 1e30, i == j ? 0.0 : s(g));
      d.entry(i, col, 1.0), d.entry(k + j, col, 1.0);
    }
  for (int32_t i = 0; i < 2 * k; i++) d.row(i, LRX_BK_FX, 1.0, 1.0);
  DualRun r;
  r.f.par.refactorfreq[2] = 8;
  r.start(d);
  r.optimize();
  r.checkoptimal("refactor");
  EXPECT_NEAR(r.objective(), 0.0, 1e-9);
  const int32_t it = r.f.stat.counters[2][0], refac = r.f.stat.counters[2][3];
  EXPECT_GT(it, 16);
  EXPECT_GE(refac, it / 8 - 1);
  EXPECT_LE(refac, it / 8 + 10) << it;
}

}  // namespace

namespace {

void verify(DualRun &r) {
  dsimplex_verifyprimalinfeas(r.f.sys, &r.f.par, &r.f.stat, r.f.m, r.f.n, 1.0, 0.0, nullptr, nullptr, r.f.A->get(),
                              &r.f.at, r.f.bkc.data(), r.f.blc.data(), r.f.buc.data(), r.f.bkx.data(), r.f.blx.data(),
                              r.f.bux.data(), &r.prosta, &r.solsta, r.f.skc.data(), r.f.skx.data(), r.f.xc.data(),
                              r.f.xx.data(), r.f.y.data(), r.f.dc.data(), r.f.suc.data(), r.f.dx.data(),
                              r.f.sux.data(), r.f.head.data(), r.f.xb.data(), &r.weightkind, r.f.rowweight.data(),
                              r.f.colweight.data(), r.f.lu, nullptr, nullptr, (int64_t)r.iw1.size(), r.iw1.data(),
                              (int64_t)r.iw2.size(), r.iw2.data(), (int64_t)r.dw1.size(), r.dw1.data(),
                              (int64_t)r.dw2.size(), r.dw2.data());
}

// A certificate the second loop reproduces on zero costs stands; one that
// no run reproduces is withdrawn.
TEST(DsimplexVerify, CertificatesOnZeroCosts) {
  for (int32_t trial = 0; trial < 3; trial++) {
    lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(1300 + trial, 8 + 4 * trial, 16 + 8 * trial, 0.3);
    LpData &d = p.lp;
    for (int32_t j = 0; j < d.n; j++) d.bkx[j] = LRX_BK_RA, d.blx[j] = p.x[j] - 1.0, d.bux[j] = p.x[j] + 1.0;
    double reach = 0.0;
    for (int32_t j = 0; j < d.n; j++)
      for (auto [i, v] : d.cols[j])
        if (i == 0) reach += std::fabs(v) * (1.0 + std::fabs(p.x[j]));
    d.row(0, LRX_BK_FX, reach + 5.0, reach + 5.0, d.cc[0]);
    DualRun r;
    r.start(d);
    r.optimize();
    ASSERT_EQ(r.solsta, 5) << trial;
    verify(r);
    EXPECT_EQ(r.solsta, 5) << trial;
    EXPECT_EQ(r.prosta, 4) << trial;
    EXPECT_EQ(r.f.par.hotstart, 8) << trial;
    lyraxtest::expect_farkas(d.bkc, d.blc, d.buc, d.bkx, d.blx, d.bux, aty(d), r.f.dc, r.f.suc, r.f.dx, r.f.sux,
                             1e-8);
  }
  {
    const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(1400, 20, 30, 0.3);
    DualRun r;
    r.start(p.lp);
    r.optimize();
    r.checkoptimal("feasible");
    r.solsta = 5;
    verify(r);
    EXPECT_EQ(r.solsta, 0);
    EXPECT_EQ(r.prosta, 0);
    EXPECT_EQ(r.f.stat.status, 9);
  }
}

}  // namespace

namespace {

// An upper cut-off below the optimum: the dual objective passes it, the
// first hit restarts on recomputed values, the second stops with 15; above
// the optimum it changes nothing.
TEST(DsimplexLoop, ObjectiveCutOff) {
  const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(61, 25, 35, 0.3);
  const double fstar = plantedvalue(p);
  for (double shift : {-1.0, 1.0}) {
    DualRun r;
    r.f.par.uppercutactive = 1;
    r.f.par.uppercut = fstar + shift;
    r.start(p.lp);
    r.optimize();
    if (shift < 0) {
      EXPECT_EQ(r.f.stat.status, 15);
      EXPECT_NE(r.solsta, 1);
    } else {
      EXPECT_EQ(r.f.stat.status, 0);
      r.checkoptimal("cut above");
    }
    EXPECT_EQ(r.f.c, p.lp.c);
  }
}

}  // namespace

namespace {

// The crash on a slack basis: setting 0 changes nothing; otherwise a
// singleton column of zero reduced cost replaces the slack of its row.
TEST(DsimplexCrash, SettingAndSingletons) {
  LpData d(3, 3);
  d.row(0, LRX_BK_FX, 1.0, 1.0), d.row(1, LRX_BK_LO, 0.0, 1e30), d.row(2, LRX_BK_UP, -1e30, 4.0);
  d.var(0, LRX_BK_LO, 0.0, 1e30, 0.0), d.var(1, LRX_BK_LO, 0.0, 1e30, 1.0), d.var(2, LRX_BK_RA, 0.0, 5.0, 2.0);
  d.entry(0, 0, 2.0), d.entry(0, 1, 1.0), d.entry(1, 1, 1.0), d.entry(2, 2, 1.0), d.entry(1, 2, -1.0);
  for (int32_t setting : {0, 1}) {
    DualRun r;
    r.f.par.crash[2] = setting;
    r.start(d);
    r.f.setduals();
    int64_t s1, s2, s3, s4;
    simplex_worksizes(3, 3, &s1, &s2, &s3, &s4);
    std::vector<int32_t> i1(s1), skc0 = r.f.skc, skx0 = r.f.skx;
    std::vector<double> d1(s3), d2(s4);
    int32_t changed = -1;
    dsimplex_crash(1e-6, 1e-6, 1e-7, r.f.sys, &r.f.par, &r.f.stat, 3, 3, r.f.cc.data(), r.f.c.data(), r.f.A->get(),
                   r.f.at, nullptr, r.f.bkc.data(), r.f.blc.data(), r.f.buc.data(), r.f.bkx.data(), r.f.blx.data(),
                   r.f.bux.data(), r.f.skc.data(), r.f.skx.data(), r.f.y.data(), r.f.dc.data(), r.f.suc.data(),
                   r.f.dx.data(), r.f.sux.data(), r.f.xc.data(), r.f.xx.data(), r.f.head.data(), r.f.xb.data(), r.f.lu,
                   0, &changed, s1, i1.data(), s3, d1.data(), s4, d2.data());
    if (setting == 0) {
      EXPECT_EQ(changed, 0);
      EXPECT_EQ(r.f.skc, skc0);
      EXPECT_EQ(r.f.skx, skx0);
      EXPECT_EQ(r.f.head, std::vector<int32_t>({0, 1, 2}));
    } else {
      EXPECT_EQ(changed, 1);
      EXPECT_EQ(r.f.skx[0], LRX_SK_BAS);
      EXPECT_EQ(std::count(r.f.head.begin(), r.f.head.end(), 3), 1);
    }
  }
}

// The dual-value crash, called alone on the fixture's slack basis; rwork
// is m doubles.
void crashduals(DualRun &r) {
  std::vector<double> w(std::max(r.f.m, 1));
  dsimplex_crashduals(1e-9, r.f.sys, &r.f.par, &r.f.stat, r.f.m, r.f.n, r.f.cc.data(), r.f.c.data(), r.f.A->get(),
                      r.f.at, r.f.bkc.data(), r.f.bkx.data(), r.f.blx.data(), r.f.bux.data(), r.f.y.data(),
                      r.f.dc.data(), r.f.suc.data(), r.f.dx.data(), r.f.sux.data(), w.data());
}

// Count and sum of the dual infeasibilities of the columns under their
// keys, from y recomputed densely.
std::pair<int32_t, double> dualinfeas(const LpData &d, const std::vector<double> &y, double tol) {
  const std::vector<double> dense = d.dense();
  int32_t count = 0;
  double sum = 0.0;
  for (int32_t j = 0; j < d.n; j++) {
    double dj = d.c[j];
    for (int32_t i = 0; i < d.m; i++) dj -= dense[(size_t)j * d.m + i] * y[i];
    const int32_t k = d.bkx[j];
    const double f = k == LRX_BK_LO ? (dj < -tol ? -dj : 0.0)
                     : k == LRX_BK_UP ? (dj > tol ? dj : 0.0)
                     : k == LRX_BK_FR ? (std::fabs(dj) > tol ? std::fabs(dj) : 0.0) : 0.0;
    count += f > 0.0, sum += f;
  }
  return {count, sum};
}

// One row, columns -x_j with cost -1 (reduced cost y - 1): a dual step to
// y = 1 makes every column dual feasible. Ranged columns are never dual
// infeasible, except on the wide road, where they count as lower-bounded
// and y starts from 0. Setting 40 or a hot start changes nothing at all.
TEST(DsimplexCrashDuals, DualStepWideRoadAndSettings) {
  struct Case {
    int32_t n, key, setting, hotstart;
    double y;
  } cases[] = {{5, LRX_BK_LO, 41, 0, 1.0},  {29, LRX_BK_RA, 90, 0, 0.0}, {30, LRX_BK_RA, 90, 0, 1.0},
               {29, LRX_BK_LO, 90, 0, 1.0}, {5, LRX_BK_LO, 40, 0, -7.0}, {5, LRX_BK_LO, 90, 1, -7.0}};
  for (const Case &cs : cases) {
    LpData d(1, cs.n);
    d.row(0, LRX_BK_LO, 0.0, 1e30, 0.0);
    for (int32_t j = 0; j < cs.n; j++) d.var(j, cs.key, 0.0, cs.key == LRX_BK_RA ? 1.0 : 1e30, -1.0), d.entry(0, j, -1.0);
    DualRun r;
    r.start(d);
    r.f.par.crash[2] = cs.setting, r.f.par.hotstart = cs.hotstart;
    const bool untouched = cs.y == -7.0;
    r.f.y[0] = untouched ? -7.0 : 0.0;
    std::fill(r.f.dc.begin(), r.f.dc.end(), 3.0);
    std::fill(r.f.dx.begin(), r.f.dx.end(), 3.0);
    std::fill(r.f.suc.begin(), r.f.suc.end(), 0.0);
    std::fill(r.f.sux.begin(), r.f.sux.end(), 0.0);
    crashduals(r);
    SCOPED_TRACE(testing::Message() << "n " << cs.n << " key " << cs.key << " setting " << cs.setting);
    EXPECT_EQ(r.f.stat.status, 0);
    EXPECT_EQ(r.f.y[0], cs.y);
    for (int32_t j = 0; j < cs.n; j++) EXPECT_EQ(r.f.dx[j], untouched ? 3.0 : -1.0 + r.f.y[0]) << j;
    EXPECT_EQ(r.f.dc[0], untouched ? 3.0 : r.f.y[0]);
    EXPECT_EQ(r.f.suc[0], 0.0);
    for (int32_t j = 0; j < cs.n; j++) EXPECT_EQ(r.f.sux[j], 0.0);
  }
}

// Rows that cannot be graded (each holds a free column) leave the dual
// values to the line search alone: it never ends with more dual infeasible
// columns, nor a larger sum, than it started with, and it does improve
// some; the reduced costs returned are c - A'y and cc + y.
TEST(DsimplexCrashDuals, LineSearchNeverWorsens) {
  int32_t improved = 0;
  const int32_t keys[] = {LRX_BK_LO, LRX_BK_UP, LRX_BK_FR, LRX_BK_RA, LRX_BK_FX, LRX_BK_LO, LRX_BK_UP};
  for (int32_t seed = 0; seed < 60; seed++) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int32_t m = 4 + seed % 5, n = m + 6 + seed % 7;
    LpData d(m, n);
    std::vector<double> y0(m);
    for (int32_t i = 0; i < m; i++) {
      y0[i] = u(g);
      d.row(i, keys[g() % 5], -1.0, 1.0, -y0[i]);
      if (d.bkc[i] == LRX_BK_FR) d.bkc[i] = LRX_BK_LO;
    }
    for (int32_t j = 0; j < n; j++) {
      const int32_t k = j < m ? LRX_BK_FR : keys[g() % 7];
      d.var(j, k, -1.0, 2.0, u(g));
      if (j < m) {
        d.entry(j, j, 1.0 + u(g) * 0.5);
      } else {
        for (int32_t i = 0; i < m; i++)
          if (g() % 3 == 0) d.entry(i, j, u(g));
      }
    }
    DualRun r;
    r.start(d);
    r.f.par.crash[2] = 90, r.f.par.hotstart = 0;
    r.f.y = y0;
    crashduals(r);
    ASSERT_EQ(r.f.stat.status, 0);
    const auto before = dualinfeas(d, y0, 1e-9), after = dualinfeas(d, r.f.y, 1e-9);
    EXPECT_LE(after.first, before.first) << seed;
    EXPECT_LE(after.second, before.second + 1e-12) << seed;
    improved += after.first < before.first || after.second < before.second - 1e-9;
    const std::vector<double> dense = d.dense();
    for (int32_t j = 0; j < n; j++) {
      double dj = d.c[j];
      for (int32_t i = 0; i < m; i++) dj -= dense[(size_t)j * m + i] * r.f.y[i];
      EXPECT_NEAR(r.f.dx[j], dj, 1e-12) << seed;
    }
    for (int32_t i = 0; i < m; i++) EXPECT_EQ(r.f.dc[i], d.cc[i] + r.f.y[i]);
  }
  EXPECT_GT(improved, 0);
}

// The start perturbation on one small problem with every key: all nonzero
// costs equal s, so the base magnitude is J = 0.05 s (costed columns are
// more than 0.4 n, with no distinct steps). Moderate perturbs by J; free
// perturbs tenfold with the same draws and, above s = 0.01, switches the
// setting to aggressive. Rows move by [0.05 J, 0.1 J], costed columns by
// [0.005 J, J], the zero-cost one by [0.0005 J, J], each toward dual
// feasibility; basic, fixed and free items never move.
TEST(DsimplexPerturbCosts, BaseMagnitudeFreeSwitchAndKeys) {
  for (double scale : {1.0, 0.005}) {
    LpData d(3, 8);
    d.row(0, LRX_BK_LO, 0.0, 1e30, scale), d.row(1, LRX_BK_UP, -1e30, 0.0, scale), d.row(2, LRX_BK_LO, 0.0, 1e30, scale);
    const int32_t keys[8] = {LRX_BK_LO, LRX_BK_UP, LRX_BK_RA, LRX_BK_RA, LRX_BK_FX, LRX_BK_FR, LRX_BK_LO, LRX_BK_LO};
    const double lo[8] = {0, -1e30, 0, -5, 1, -1e30, 0, 0}, up[8] = {1e30, 0, 5, 1, 1, 1e30, 1e30, 1e30};
    for (int32_t j = 0; j < 8; j++) d.var(j, keys[j], lo[j], up[j], j == 7 ? 0.0 : scale), d.entry(j % 3, j, 1.0);
    d.entry(1, 2, 2.0);
    std::vector<double> delta[2];
    const int32_t settings[2] = {LRX_SIM_DEGEN_MODERATE, LRX_SIM_DEGEN_FREE};
    for (int32_t t = 0; t < 2; t++) {
      DualRun r;
      r.start(d);
      r.f.skc = {LRX_SK_LOW, LRX_SK_UPR, LRX_SK_BAS};
      r.f.skx[6] = LRX_SK_BAS;
      r.f.par.degen = settings[t];
      r.f.stat.seed = 12345;
      dsimplex_perturbcosts(r.f.sys, &r.f.par, &r.f.stat, 3, 8, r.f.bkc.data(), 1.0, r.f.blc.data(), r.f.buc.data(),
                            r.f.bkx.data(), r.f.blx.data(), r.f.bux.data(), nullptr, nullptr, nullptr, r.f.skc.data(),
                            r.f.skx.data(), r.f.cc.data(), r.f.c.data(), nullptr, r.f.A->get());
      EXPECT_EQ(r.f.stat.status, 0);
      EXPECT_EQ(r.f.stat.dualperturbed, 1);
      EXPECT_EQ(r.f.par.degen, t == 1 && scale > 0.01 ? LRX_SIM_DEGEN_AGGRESSIVE : settings[t]);
      for (int32_t i = 0; i < 3; i++) delta[t].push_back(r.f.cc[i] - d.cc[i]);
      for (int32_t j = 0; j < 8; j++) delta[t].push_back(r.f.c[j] - d.c[j]);
    }
    const double J = 0.05 * scale;
    const std::vector<double> &m0 = delta[0];
    SCOPED_TRACE(testing::Message() << "scale " << scale);
    EXPECT_GE(m0[0], 0.05 * J * (1 - 1e-9));
    EXPECT_LE(m0[0], 0.1 * J);
    EXPECT_LE(m0[1], -0.05 * J * (1 - 1e-9));
    EXPECT_GE(m0[1], -0.1 * J);
    EXPECT_EQ(m0[2], 0.0);
    const double sign[8] = {1, -1, 1, -1, 0, 0, 0, 1};
    for (int32_t j = 0; j < 8; j++) {
      const double v = m0[3 + j] * sign[j];
      if (sign[j] == 0.0) {
        EXPECT_EQ(m0[3 + j], 0.0) << j;
      } else {
        EXPECT_GE(v, (j == 7 ? 0.0005 : 0.005) * J * (1 - 1e-9)) << j;
        EXPECT_LE(v, J * (1 + 1e-9)) << j;
      }
    }
    for (size_t k = 0; k < m0.size(); k++) EXPECT_NEAR(delta[1][k], 10.0 * m0[k], 1e-12 * scale) << k;
  }
}

// One costed column among eight (few costed columns): the base magnitude is
// the absolute min(100 t, s), which the free setting raises tenfold for
// equal costs. The raise stops at a hundredth of the cost: a shift larger
// than the only cost would change the problem (s = 1e-4: 1e-3 before). The
// zero-cost columns move by [0.0005 J, J], the costed one by [0.005 J, J].
TEST(DsimplexPerturbCosts, OneSmallCostBoundsTheEqualCostRaise) {
  for (double s : {1e-4, 0.02, 0.3}) {
    LpData d(3, 8);
    for (int32_t i = 0; i < 3; i++) d.row(i, LRX_BK_LO, 0.0, 1e30, 0.0);
    for (int32_t j = 0; j < 8; j++) d.var(j, LRX_BK_LO, 0.0, 1e30, j == 0 ? s : 0.0), d.entry(j % 3, j, 1.0 + j);
    DualRun r;
    r.start(d);
    r.f.par.degen = LRX_SIM_DEGEN_FREE;
    r.f.stat.seed = 777;
    const double t = r.f.par.tols[2];
    const double J = std::min(std::max(10.0 * t, 10.0 * std::min(100.0 * t, std::max(1e-8, s))), 0.01 * s);
    dsimplex_perturbcosts(r.f.sys, &r.f.par, &r.f.stat, 3, 8, r.f.bkc.data(), 1.0, r.f.blc.data(), r.f.buc.data(),
                          r.f.bkx.data(), r.f.blx.data(), r.f.bux.data(), nullptr, nullptr, nullptr, r.f.skc.data(),
                          r.f.skx.data(), r.f.cc.data(), r.f.c.data(), nullptr, r.f.A->get());
    ASSERT_EQ(r.f.stat.status, 0);
    SCOPED_TRACE(testing::Message() << "cost " << s);
    for (int32_t i = 0; i < 3; i++) EXPECT_EQ(r.f.cc[i], d.cc[i]);
    for (int32_t j = 0; j < 8; j++) {
      const double v = r.f.c[j] - d.c[j];
      EXPECT_LE(v, 0.01 * s * (1 + 1e-9)) << j;
      EXPECT_LE(v, J * (1 + 1e-9)) << j;
      EXPECT_GE(v, (j == 0 ? 0.005 : 0.0005) * J * (1 - 1e-9)) << j;
    }
    EXPECT_EQ(r.f.par.degen, s > 0.01 ? LRX_SIM_DEGEN_AGGRESSIVE : LRX_SIM_DEGEN_FREE);
  }
}

// With the start perturbation on (free setting), planted and degenerate
// problems still end at their known optima, with the costs as given.
TEST(DsimplexPerturbCosts, PerturbedRunsReachTheOptima) {
  for (int32_t trial = 0; trial < 6; trial++) {
    const int32_t m = 6 + 9 * trial, n = m + 4 + trial % 3;
    const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(700 + trial, m, n, 0.3);
    DualRun r;
    r.f.stat.dualperturbok = 1;
    r.f.par.crash[2] = trial % 2 ? 90 : 0;
    r.start(p.lp);
    r.optimize();
    r.checkoptimal("perturbed planted");
    const double want = plantedvalue(p);
    EXPECT_NEAR(r.objective(), want, 1e-9 * std::fmax(1.0, std::fabs(want))) << trial;
    EXPECT_EQ(r.f.cc, p.lp.cc);
    EXPECT_EQ(r.f.c, p.lp.c);
  }
  // The assignment problem of 30 x 30: every cost equal on the planted
  // permutation's support and 1 above elsewhere.
  const int32_t k = 30;
  LpData d(2 * k, k * k);
  for (int32_t i = 0; i < k; i++)
    for (int32_t j = 0; j < k; j++) {
      const int32_t col = i * k + j;
      d.var(col, LRX_BK_LO, 0.0, 1e30, (j == (7 * i + 3) % k) ? 1.0 : 2.0);
      d.entry(i, col, 1.0), d.entry(k + j, col, 1.0);
    }
  for (int32_t i = 0; i < 2 * k; i++) d.row(i, LRX_BK_FX, 1.0, 1.0);
  DualRun r;
  r.f.stat.dualperturbok = 1;
  r.start(d);
  r.optimize();
  r.checkoptimal("perturbed assignment");
  EXPECT_NEAR(r.objective(), (double)k, 1e-9 * k);
  EXPECT_EQ(r.f.c, d.c);
}

// Dual feasible from the slack basis with boxed columns: the dual steps flip
// bounds, and the objective the loop reports is always that of its point
// (the flips' move of the basic values was once left out of it).
TEST(DsimplexLoop, ReportedObjectiveFollowsTheFlips) {
  std::mt19937 g(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int32_t m = 15, n = 40;
  LpData d(m, n);
  for (int32_t j = 0; j < n; j++) {
    d.var(j, LRX_BK_RA, 0.0, 1.0, 1.0 + u(g));
    for (int32_t i = 0; i < m; i++)
      if (u(g) < 0.4) d.entry(i, j, 0.5 + u(g));
  }
  for (int32_t i = 0; i < m; i++) d.row(i, LRX_BK_LO, 2.0 + 2.0 * u(g), 1e30);
  DualRun r;
  r.trackobjective = true;
  r.start(d);
  r.run(true);
  ASSERT_GT(r.codes.size(), 3u);
  EXPECT_LT(r.objgap, 1e-9);
  // The loop ends at the optimum of its perturbed costs and puts the given
  // costs back; here they leave a reduced cost of the wrong sign, so the
  // end is primal feasible (it once went on iterating on the given costs
  // inside the loop). The optimizer's next pass goes on from there.
  ASSERT_EQ(r.solsta, 2);
  for (int32_t j = 0; j < n; j++) EXPECT_EQ(r.f.c[j], d.c[j]);
  double worst = 0.0;
  for (int32_t i = 0; i < m; i++) worst = std::fmax(worst, -std::fmin(r.f.dc[i], r.f.suc[i]));
  for (int32_t j = 0; j < n; j++) worst = std::fmax(worst, -std::fmin(r.f.dx[j], r.f.sux[j]));
  EXPECT_GT(worst, r.f.par.tols[2]);
  r.f.par.hotstart = 1;
  r.optimize(true);
  EXPECT_LT(r.objgap, 1e-9);
  r.checkoptimal("boxed");
}

// The switch from exact to approximate steepest-edge weights by the cost
// figures A (solve nonzeros per iteration and row, in percent), B (extra
// updates) and C (extra listed updates), per size band of m.
TEST(DsimplexControl, SteepestEdgeCostTest) {
  struct Case {
    int32_t m;
    double A, B, C;
    int32_t want;
  };
  const Case cases[] = {
      {100, 41, 29, 5, 1},    {100, 41, 31, 0.5, 1},  {100, 41, 31, 2, 0},      {100, 39, 4, 0, 1},
      {100, 19, 0, 0, 0},     {100, 35, 10, 0, 0},    {20000, 35, 10, 0, 1},    {20000, 25, 10, 0, 0},
      {20000, 21, 4, 0, 1},   {100000, 25, 10, 0, 1}, {100000, 11, 4, 0, 1},    {100000, 9, 4, 0, 0},
      {300000, 16, 29, 0, 1}, {300000, 14, 29, 0, 0}, {300000, 9, 4, 0, 1},     {300000, 7, 4, 0, 0},
  };
  const double W = 100.0;
  for (const Case &k : cases) {
    const double F = k.A * W * k.m / 100.0, U = W + k.B * (F + 1.0) / 100.0, L = W + k.C * (F + 1.0) / 100.0;
    EXPECT_EQ(dsimplex_secosttest(k.m, W, F, U, L), k.want) << k.m << " " << k.A << " " << k.B << " " << k.C;
  }
  // The thresholds themselves do not switch; an empty window never does.
  EXPECT_EQ(dsimplex_secosttest(100, 100, 4000, 1100, 100), 0);  // A = 40, B = 25
  EXPECT_EQ(dsimplex_secosttest(100, 100, 4000, 100, 100), 1);   // A = 40 > 20, B = 0 < 5
  EXPECT_EQ(dsimplex_secosttest(100, 100, 2000, 100, 100), 0);  // A = 20
  EXPECT_EQ(dsimplex_secosttest(100, 0, 4000, 0, 0), 0);
}

// The level the degeneracy monitor picks from the requested level, the
// degenerate fraction and whether the costs are already perturbed.
TEST(DsimplexControl, DegeneracyMonitorLevels) {
  struct Case {
    int32_t requested;
    double f;
    int32_t perturbed, pending, want;
  };
  const Case cases[] = {
      {3, 0.05, 0, 2, 0}, {3, 0.51, 0, 0, 3}, {3, 0.31, 0, 0, 2}, {3, 0.21, 0, 0, 1}, {3, 0.19, 0, 2, 2},
      {2, 0.71, 1, 0, 3}, {2, 0.71, 0, 0, 2}, {2, 0.41, 0, 0, 2}, {2, 0.31, 0, 0, 1}, {2, 0.29, 0, 1, 1},
      {1, 0.91, 1, 0, 3}, {1, 0.91, 0, 0, 1}, {1, 0.71, 1, 0, 2}, {1, 0.41, 0, 0, 1}, {1, 0.39, 0, 3, 3},
      {1, 0.04, 1, 3, 0},
  };
  for (const Case &k : cases)
    EXPECT_EQ(dsimplex_degenlevel(k.requested, k.f, k.perturbed, k.pending), k.want)
        << k.requested << " " << k.f << " " << k.perturbed << " " << k.pending;
}

// The loop head asks for a perturbation again once a run has gone on for
// more than 1000 iterations since its last restart without one; from the
// fourth restart on it also stops testing the objective cut-offs.
TEST(DsimplexControl, PerturbationRequestedAgainAfterARestart) {
  struct Case {
    int32_t requested, restartiter, iter, restarts, want, nocut;
  };
  const Case cases[] = {
      {0, -1, 5000, 0, 0, 0},   // no restart yet
      {0, 0, 5000, 1, 0, 0},    // a restart at iteration 0 is not recorded
      {0, 10, 1010, 1, 0, 0},   // exactly 1000 since
      {0, 10, 1011, 1, 2, 0},   {0, 10, 1011, 2, 3, 0}, {0, 10, 1011, 3, 3, 0},
      {0, 10, 1011, 4, 2, 1},   {0, 10, 1011, 9, 2, 1},
      {1, 10, 5000, 4, 1, 0},   // a level already requested stays
      {3, 10, 5000, 1, 3, 0},
  };
  for (const Case &k : cases) {
    int32_t nocut = 0;
    EXPECT_EQ(dsimplex_autolevel(k.requested, k.restartiter, k.iter, k.restarts, &nocut), k.want)
        << k.requested << " " << k.restartiter << " " << k.iter << " " << k.restarts;
    EXPECT_EQ(nocut, k.nocut) << k.requested << " " << k.restartiter << " " << k.iter << " " << k.restarts;
  }
}

// A run that starts on the tighter dual tolerance 1e-6 goes back to the
// parameter in phase 1 once its dual infeasibilities sum to less than the
// tolerance, and only at a recompute after the first.
TEST(DsimplexControl, DualToleranceRestoredInPhaseOne) {
  struct Case {
    double told, tols;
    int32_t solsta, recomputed;
    double sumdbi, want;
  };
  const Case cases[] = {
      {1e-6, 1e-5, 0, 1, 5e-7, 1e-5},  {1e-6, 1e-5, 0, 1, 2e-6, 1e-6},  // sum above the tolerance
      {1e-6, 1e-5, 0, 1, 1e-6, 1e-6},                                   // not strictly above
      {1e-6, 1e-5, 0, 0, 0.0, 1e-6},                                    // the first recompute
      {1e-6, 1e-5, 3, 1, 0.0, 1e-6},                                    // phase 2 keeps it
      {1e-5, 1e-5, 0, 1, 0.0, 1e-5},
  };
  for (const Case &k : cases)
    EXPECT_EQ(dsimplex_phase1tol(k.told, k.tols, k.solsta, k.recomputed, k.sumdbi), k.want)
        << k.told << " " << k.solsta << " " << k.recomputed << " " << k.sumdbi;
}

// Close to the iteration limit a perturbed run goes on with the true costs:
// the perturbation touched most column costs before the 80%-mark; from it
// on only the few costs the dual steps shift differ, and the costs come
// back as given.
TEST(DsimplexControl, PerturbationDroppedNearTheLimit) {
  std::mt19937 g(11);
  double want = 0.0;
  const LpData d = lyraxtest::assignment_lp(g, 60, &want);
  DualRun r;
  r.f.stat.dualperturbok = 1;
  r.f.par.maxiter[2] = 200;
  r.watch = &d.c;
  r.start(d);
  r.run(true);
  ASSERT_FALSE(r.iterat.empty());
  ASSERT_GT(r.iterat.back(), 170) << "the run ends before the mark";
  int32_t before = 0, after = d.n;
  for (size_t k = 0; k < r.iterat.size(); k++) {
    if (r.iterat[k] < 150) before = std::max(before, r.costsmoved[k]);
    if (r.iterat[k] > 162) after = std::min(after, r.costsmoved[k]);
  }
  EXPECT_GT(before, d.n / 2);
  EXPECT_LT(after, 20);
  EXPECT_EQ(r.f.c, d.c);
  EXPECT_EQ(r.f.stat.dualperturbed, 0);
}

}  // namespace

namespace {

// Every allocation of a run (the crash's grades, the saved costs around the
// second loop, the factorizations) may fail: the run then ends with status
// 1, the caller's costs and bounds as given, and nothing leaks.
TEST(DsimplexEntry, FailingAllocatorSweep) {
  const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(91, 15, 22, 0.3);
  for (int32_t setting : {1, 90}) {
  int32_t failures = 0;
  for (int64_t k = 1; k < 300; k++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    ASSERT_NE(sys, nullptr);
    {
      DualRun r(sys);
      r.f.par.crash[2] = setting;
      r.start(p.lp);
      fa.fail_at = fa.count + k;
      r.optimize();
      fa.fail_at = 0;
      EXPECT_EQ(r.f.c, p.lp.c) << k;
      EXPECT_EQ(r.f.cc, p.lp.cc) << k;
      EXPECT_EQ(r.f.bkx, p.lp.bkx) << k;
      if (fa.failed) {
        EXPECT_EQ(r.f.stat.status, 1) << k;
        failures++;
      } else {
        r.checkoptimal("sweep");
      }
    }
    sysenv_delete(&sys);
    EXPECT_EQ(fa.live, 0) << k;
    if (!fa.failed) break;
  }
  EXPECT_GT(failures, 0) << setting;
  }
}

}  // namespace
