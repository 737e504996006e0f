// The simplex driver on the dual simplex road: problems without rows, the
// dualization choice, planted LPs solved through every transformation
// (reformulation, compression, dualization, scaling) back to an optimal
// basic solution of the problem as given, hot starts with stray keys, and a
// failing-allocator sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/dualfix.h"
#include "support/farkas.h"
#include "support/plantedlp.h"
#include "support/prslvfix.h"
#include "support/simplexlps.h"

namespace {

using lyraxtest::DriverRun;
using lyraxtest::LpData;

TEST(SimplexDriver, NoRows) {
  // x0 in [1, 5] with cost 2 and x1 >= 0 with cost -1: x1 is unbounded, the
  // certificate is xx = (0, 1).
  LpData d(0, 2);
  d.var(0, LRX_BK_RA, 1.0, 5.0, 2.0);
  d.var(1, LRX_BK_LO, 0.0, 1e30, -1.0);
  DriverRun r(d);
  r.run();
  EXPECT_EQ(r.solsta, LRX_SOL_STA_DUAL_INFEAS_CER);
  EXPECT_EQ(r.prosta, LRX_PRO_STA_DUAL_INFEAS);
  EXPECT_EQ(r.xx, (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(r.skx[1], LRX_SK_SUPBAS);
  EXPECT_EQ(r.codes, std::vector<int32_t>{41});
  // With x1 bounded above, every column sits at the bound its cost asks for.
  d.var(1, LRX_BK_RA, 0.0, 3.0, -1.0);
  DriverRun b(d);
  b.run();
  EXPECT_EQ(b.solsta, 1);
  EXPECT_EQ(b.xx, (std::vector<double>{1.0, 3.0}));
  EXPECT_EQ(b.skx, (std::vector<int32_t>{LRX_SK_LOW, LRX_SK_UPR}));
  EXPECT_EQ(b.slx[0], 2.0);
  EXPECT_EQ(b.sux[1], 1.0);
}

TEST(SimplexDriver, DualizationBySize) {
  struct Case {
    int32_t m, n, md, nd, nfix, kind, hot, yes, choice;
  };
  const Case cases[] = {
      {1000, 1000, 650, 680, 0, 2, 0, 1, 1},   // both below 70%
      {1000, 1000, 800, 900, 0, 2, 0, 0, 0},   // both above
      {1000, 1000, 650, 900, 0, 2, 0, 1, 1},   // rows below 70%
      {1000, 1000, 650, 2100, 0, 2, 0, 0, 0},  // ... but many more dual columns
      {1000, 1000, 500, 500, 0, 2, 5, 0, 3},   // the dual simplex from a dual start
      {1000, 1000, 500, 500, 0, 1, 4, 0, 3},   // the primal simplex from a primal start
      {1000, 1000, 500, 500, 0, 2, 1, 1, 1},   // hot: both below 60%
      {1000, 1000, 200, 900, 0, 2, 1, 1, 1},   // hot: rows below 30%
      {1000, 1000, 400, 900, 0, 2, 1, 0, 3},   // hot: undecided stays
  };
  for (const Case &k : cases) {
    int32_t choice = 3;
    EXPECT_EQ(simplex_dualizebysize(k.m, k.n, k.md, k.nd, k.nfix, k.kind, k.hot, &choice), k.yes) << k.md << " " << k.nd;
    EXPECT_EQ(choice, k.choice) << k.md << " " << k.nd;
  }
}

// Row costs delta with column costs c - A'delta: the same objective on
// xc = A x, so the planted optimum stays.
void rowcosts(LpData &d, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (auto &v : d.cc) v = u(g);
  for (int32_t j = 0; j < d.n; j++)
    for (auto [i, v] : d.cols[j]) d.c[j] -= v * d.cc[i];
}

TEST(SimplexDriver, TheWayBackOnPlantedLps) {
  struct Case {
    const char *what;
    int32_t solveform, scaling, method, compress;
    bool costs;
    int32_t presolve = 0;
    int32_t relaxation = 0;
  };
  const Case cases[] = {
      {"as posed", 1, 1, 0, 0, false},          {"compressed", 1, 1, 0, 1, false},
      {"dualized", 2, 1, 0, 1, false},          {"dualized, row costs", 2, 1, 0, 1, true},
      {"scaled, powers of two", 1, 0, 0, 1, true}, {"scaled, free factors", 1, 0, 1, 1, true},
      {"dualized and scaled", 2, 0, 1, 1, true},   {"free form", 0, 0, 0, 1, false},
      {"presolved", 1, 1, 0, 1, false, 1},         {"presolved, row costs, scaled", 1, 0, 1, 1, true, 1},
      {"presolved and dualized", 2, 0, 0, 1, true, 1}, {"presolved, not compressed", 0, 1, 0, 0, true, 1},
      // A relaxation solve of the mixed-integer optimizer ends without the
      // finish on the data as given: the scaled run's optimum, unscaled.
      {"relaxation, scaled", 1, 0, 1, 1, true, 0, 1}, {"relaxation, scaled, dualized", 2, 0, 0, 1, false, 0, 1},
  };
  for (uint32_t seed : {3u, 4u})
    for (const Case &k : cases) {
      LpData d = lyraxtest::planted_everykey(seed, 12, 18).lp;
      d.cfix = 0.625;
      if (k.costs) rowcosts(d, seed);
      DriverRun r(d);
      const double f = lyraxtest::dual_optimum(r.given);
      r.par.optimizer = 2;
      r.par.solveform = k.solveform;
      r.par.scaling = k.scaling;
      r.par.scalingmethod = k.method;
      r.par.compress = k.compress;
      r.par.presolveuse = k.presolve;
      r.par.relaxation = k.relaxation;
      r.run();
      EXPECT_EQ(r.stat.presolveused, k.presolve);
      const std::string what = std::string(k.what) + " seed " + std::to_string(seed);
      r.expect_optimal(f, what.c_str());
      r.expect_given(what.c_str());
      if (k.solveform == 2) EXPECT_TRUE(r.sawdualized()) << what;
      if (k.solveform == 1) EXPECT_FALSE(r.sawdualized()) << what;
      EXPECT_EQ(r.par.hotstart, 0);
    }
}

// A node solve's situation: the optimal keys of an LP as the hot start of the
// LP with some bounds moved. Each column at its lower bound gets that bound
// one lower, so the old duals still bound the new LP (it has an optimum) and
// the start is primal infeasible. A relaxation's start (the driver only sets
// the head of the keys) and any other reach the optimum of a cold solve, and
// the dual simplex starts from a factored basis.
TEST(SimplexDriver, HotStartAfterLowerBoundsMoved) {
  for (uint32_t seed : {5u, 6u, 7u})
    for (int32_t relaxation : {0, 1})
      for (int32_t scaling : {0, 1}) {
        const LpData d = lyraxtest::planted_everykey(seed, 12, 18).lp;
        DriverRun r(d);
        r.par.optimizer = 2;
        r.run();
        ASSERT_EQ(r.solsta, 1);
        LpData e = d;
        int32_t moved = 0;
        for (int32_t j = 0; j < e.n; j++)
          if ((e.bkx[j] == LRX_BK_LO || e.bkx[j] == LRX_BK_RA) && r.skx[j] == LRX_SK_LOW) e.blx[j] -= 1.0, moved++;
        ASSERT_GT(moved, 0);
        const double f = lyraxtest::dual_optimum(e);
        DriverRun h(e);
        h.startfrom(r);
        h.par.optimizer = 2;
        h.par.hotstart = 4;
        h.par.hotstartkeys = 1;
        h.par.relaxation = relaxation;
        h.par.scaling = scaling;
        h.run();
        const std::string what = "seed " + std::to_string(seed) + " relaxation " + std::to_string(relaxation) +
                                 " scaling " + std::to_string(scaling);
        h.expect_optimal(f, what.c_str());
        h.expect_given(what.c_str());
        EXPECT_EQ(h.stat.hotlu[2], 1) << what;
      }
}

// Code 41 ends every return; its stop answer counts only when nothing else
// failed.
TEST(SimplexDriver, TheClosingProgressCode) {
  const LpData d = lyraxtest::planted_everykey(41, 6, 9).lp;
  DriverRun ok(d);
  ok.par.optimizer = 2;
  ok.answer = 7;
  ok.run();
  EXPECT_EQ(ok.stat.status, 7);
  EXPECT_EQ(ok.solsta, 1);
  EXPECT_EQ(ok.codes.back(), 41);
  // A run that fails: the failure stands.
  lyraxtest::FailAlloc fa;
  sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                              lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  {
    DriverRun bad(d, sys);
    bad.par.optimizer = 2;
    bad.answer = 7;
    fa.fail_at = fa.count + 3;
    bad.run();
    fa.fail_at = 0;
    EXPECT_TRUE(fa.failed);
    EXPECT_EQ(bad.stat.status, 1);
    ASSERT_FALSE(bad.codes.empty());
    EXPECT_EQ(bad.codes.back(), 41);
  }
  sysenv_delete(&sys);
}

// A cold dual run perturbs the costs unless the degeneracy setting says
// none, and ends at the optimum of the costs as given either way.
TEST(SimplexDriver, ColdDualRunsOnPerturbedCosts) {
  const LpData d = lyraxtest::planted_everykey(43, 12, 18).lp;
  for (int32_t degen : {LRX_SIM_DEGEN_NONE, LRX_SIM_DEGEN_FREE, LRX_SIM_DEGEN_MINIMUM}) {
    DriverRun r(d);
    const double f = lyraxtest::dual_optimum(r.given);
    r.par.optimizer = 2;
    r.par.degen = degen;
    r.run();
    const std::string what = "degen " + std::to_string(degen);
    EXPECT_EQ(r.stat.dualperturbok, degen != LRX_SIM_DEGEN_NONE ? 1 : 0) << what;
    r.expect_optimal(f, what.c_str());
    r.expect_given(what.c_str());
  }
}

// A ranged row with equal bounds is fixed for the solve and ends LOW or UPR
// by the sign of its dual.
TEST(SimplexDriver, RangedRowWithEqualBounds) {
  for (double sign : {1.0, -1.0}) {
    LpData d(1, 2);
    d.row(0, LRX_BK_RA, 2.0, 2.0);
    d.var(0, LRX_BK_LO, 0.0, 1e30, sign);
    d.var(1, LRX_BK_LO, 0.0, 1e30, 3.0);
    d.entry(0, 0, sign), d.entry(0, 1, 1.0);
    DriverRun r(d);
    r.par.optimizer = 2;
    r.run();
    ASSERT_EQ(r.solsta, 1);
    EXPECT_EQ(r.d.bkc[0], LRX_BK_RA);
    EXPECT_EQ(r.skc[0], r.slc[0] - r.suc[0] > 0.0 ? LRX_SK_LOW : LRX_SK_UPR) << sign;
    r.expect_given("ranged");
  }
}

// A hot start from an optimal basis whose stored keys of some nonbasic
// items lie outside the status range: they are read as unknown and
// repaired, and the solve ends optimal from the basis.
TEST(SimplexDriver, StrayStatusKeys) {
  const LpData d = lyraxtest::planted_everykey(21, 10, 14).lp;
  DriverRun cold(d);
  cold.par.optimizer = 2;
  cold.par.solveform = 1;
  cold.run();
  ASSERT_EQ(cold.solsta, 1);
  const double f = lyraxtest::dual_optimum(cold.given);
  for (int32_t solveform : {1, 2})
    for (int32_t stray : {LRX_SK_INF, 9, -3}) {
      DriverRun r(d);
      r.startfrom(cold);
      int32_t placed = 0;
      for (int32_t j = 0; j < d.n && placed < 2; j++)
        if (r.skx[j] != LRX_SK_BAS) r.skx[j] = stray, placed++;
      for (int32_t i = 0; i < d.m && placed < 3; i++)
        if (r.skc[i] != LRX_SK_BAS) r.skc[i] = stray, placed++;
      r.par.hotstart = 5;
      r.par.optimizer = 2;
      r.par.solveform = solveform;
      r.run();
      const std::string what = "solveform " + std::to_string(solveform) + " key " + std::to_string(stray);
      r.expect_optimal(f, what.c_str());
      r.expect_given(what.c_str());
      EXPECT_EQ(r.par.hotstart, 5);
    }
}

// Every allocation of a run may fail: status 1, the caller's problem as
// given, nothing leaked; with presolve too, cold and from an optimal start.
TEST(SimplexDriver, FailingAllocatorSweep) {
  LpData d = lyraxtest::planted_everykey(31, 8, 11).lp;
  rowcosts(d, 31);
  for (int32_t presolve : {0, 1})
    for (int32_t solveform : {1, 2}) {
      const int32_t failures = lyraxtest::driversweep(d, [&](DriverRun &r) {
        r.par.optimizer = 2;
        r.par.solveform = solveform;
        r.par.scalingmethod = 1;
        r.par.presolveuse = presolve;
      });
      EXPECT_GT(failures, 0);
    }
  LpData t;
  ASSERT_TRUE(lyraxtest::readlp(lyraxtest::presolvetablepath("chain"), t));
  DriverRun cold(t);
  cold.run();
  ASSERT_EQ(cold.solsta, 1);
  const int32_t failures = lyraxtest::driversweep(t, [&](DriverRun &r) {
    r.startfrom(cold);
    r.par.hotstart = 5;
    r.par.presolveuse = 1;
  });
  EXPECT_GT(failures, 0);
}

// Presolve inside the driver, on the small LPs whose every reduction kind
// the presolve tests cover: with each optimizer, presolve on reaches the
// known optimum as an optimal basic solution of the problem as given, with
// the given data bit for bit, also when presolve solves the LP alone; and
// from an optimal start handed to presolve as the kept solution.
TEST(SimplexDriverPresolve, TheWayBackThroughPostsolve) {
  int32_t alone = 0;
  for (const auto &t : lyraxtest::kPresolveTable) {
    LpData d;
    ASSERT_TRUE(lyraxtest::readlp(lyraxtest::presolvetablepath(t.file), d));
    for (int32_t opt : {0, 1, 2})
      for (int32_t use : {0, 1}) {
        const std::string what = std::string(t.file) + " optimizer " + std::to_string(opt) + " presolve " +
                                 std::to_string(use);
        DriverRun r(d);
        r.par.optimizer = opt;
        r.par.presolveuse = use;
        r.run();
        r.expect_optimal(t.optimum, what.c_str());
        r.expect_given(what.c_str());
        EXPECT_EQ(r.stat.presolveused, use) << what;
        alone += use && r.stat.presolvestat.prosta == 1;
        if (use == 0 || opt != 0) continue;
        for (int32_t hot : {4, 5, 1}) {
          DriverRun h(d);
          h.startfrom(r);
          h.par.hotstart = hot;
          h.par.presolveuse = 1;
          h.run();
          const std::string w = what + " hot start " + std::to_string(hot);
          h.expect_optimal(t.optimum, w.c_str());
          h.expect_given(w.c_str());
          EXPECT_EQ(h.par.hotstart, hot);
        }
      }
  }
  EXPECT_GT(alone, 0);
}

// Presolve moves the cost 2 of each slack s_i of a dense equality row
// sum_j a_ij x_j + s_i = 10 onto its row (the row becomes <= 10 with the
// cost -2). Folded into the columns those costs leave every x dual
// infeasible at y = 0, so a cold dual start keeps them on the rows and
// starts from y = 0; every road ends optimal for the problem as given, at
// the optimum of the dual simplex from the slack basis without presolve.
TEST(SimplexDriverPresolve, RowCostsFromCostedSlacks) {
  const int32_t m = 5, n = 7;
  LpData d(m, n + m);
  for (int32_t i = 0; i < m; i++) d.row(i, LRX_BK_FX, 10.0, 10.0);
  for (int32_t j = 0; j < n; j++) d.var(j, LRX_BK_LO, 0.0, 1e30, 1.0 + 0.25 * j);
  for (int32_t i = 0; i < m; i++) {
    d.var(n + i, LRX_BK_LO, 0.0, 1e30, 2.0);
    d.entry(i, n + i, 1.0);
    for (int32_t j = 0; j < n; j++) d.entry(i, j, (double)((3 * i + 5 * j) % 4 + 1));
  }
  const double f = lyraxtest::dual_optimum(d);
  for (int32_t opt : {0, 1, 2})
    for (int32_t use : {0, 1}) {
      const std::string what = "optimizer " + std::to_string(opt) + " presolve " + std::to_string(use);
      DriverRun r(d);
      r.par.optimizer = opt;
      r.par.presolveuse = use;
      r.run();
      r.expect_optimal(f, what.c_str());
      r.expect_given(what.c_str());
    }
}

// Presolve's own proof of infeasibility comes back as a certificate of the
// problem as given: x0 + x1 >= 3 with both in [0, 1], beside a feasible row.
TEST(SimplexDriverPresolve, InfeasibleByPresolve) {
  LpData d(2, 3);
  d.row(0, LRX_BK_LO, 3.0, 1e30);
  d.row(1, LRX_BK_UP, -1e30, 4.0);
  d.var(0, LRX_BK_RA, 0.0, 1.0, 1.0);
  d.var(1, LRX_BK_RA, 0.0, 1.0, -1.0);
  d.var(2, LRX_BK_LO, 0.0, 1e30, 2.0);
  d.entry(0, 0, 1.0), d.entry(0, 1, 1.0), d.entry(1, 1, 1.0), d.entry(1, 2, 1.0);
  for (int32_t use : {0, 1}) {
    DriverRun r(d);
    r.par.presolveuse = use;
    r.run();
    EXPECT_EQ(r.stat.status, 0);
    ASSERT_EQ(r.solsta, LRX_SOL_STA_PRIM_INFEAS_CER) << use;
    lyraxtest::expect_farkas(r.given.bkc, r.given.blc, r.given.buc, r.given.bkx, r.given.blx, r.given.bux,
                             lyraxtest::aty(r.given), r.slc, r.suc, r.slx, r.sux);
    r.expect_given("infeasible");
    if (use) EXPECT_EQ(r.stat.presolvestat.prosta, LRX_PRO_STA_PRIM_INFEAS);
  }
}

// Presolve mode free runs once the solve may take more than 50 iterations;
// a clean-up start is never presolved.
TEST(SimplexDriverPresolve, WhenPresolveRuns) {
  const LpData d = lyraxtest::planted_everykey(5, 6, 9).lp;
  for (int32_t maxiter : {50, 51}) {
    DriverRun r(d);
    r.par.presolveuse = 2;
    r.par.maxiter[0] = maxiter;
    r.run();
    EXPECT_EQ(r.stat.presolveused, maxiter > 50 ? 1 : 0);
  }
  DriverRun cold(d);
  cold.par.presolveuse = 0;
  cold.run();
  ASSERT_EQ(cold.solsta, 1);
  for (int32_t mode : {7, 8, 9}) {
    DriverRun r(d);
    r.startfrom(cold);
    r.par.hotstart = mode;
    r.par.presolveuse = 1;
    r.run();
    EXPECT_EQ(r.stat.presolveused, 0) << mode;
    EXPECT_EQ(r.solsta, 1) << mode;
  }
}

}  // namespace
