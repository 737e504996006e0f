// The simplex driver's primal roads: the free choice of the optimizer on a
// cold start and from hot starts, the primal simplex alone, and a dual
// result with superbasic items that the primal simplex finishes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dualfix.h"
#include "support/farkas.h"
#include "support/plantedlp.h"

namespace {

using lyraxtest::DriverRun;
using lyraxtest::LpData;

// Which optimizer the driver chose: the first optimizer progress code, 44
// to 49 for the primal simplex (1), 56 to 61 for the dual simplex (2).
int32_t chosen(const DriverRun &r) {
  for (int32_t c : r.codes) {
    if (c >= 44 && c <= 49) return 1;
    if (c >= 56 && c <= 61) return 2;
  }
  return 0;
}

TEST(SimplexDriverPrimal, TheFreeChoiceOnAColdStart) {
  struct Case {
    int32_t m, n;
    bool primal;
  };
  const Case cases[] = {{10, 2000, true}, {100, 40, false}};
  for (const Case &k : cases) {
    const LpData d = lyraxtest::planted_everykey(51, k.m, k.n, 0.2).lp;
    DriverRun r(d);
    const double f = lyraxtest::dual_optimum(r.given);
    r.par.optimizer = 0;
    r.par.solveform = 1;
    r.par.presolveuse = 0;  // the choice on the problem as posed
    r.run();
    const std::string what = std::to_string(k.m) + " x " + std::to_string(k.n);
    r.expect_optimal(f, what.c_str());
    r.expect_given(what.c_str());
    EXPECT_EQ(chosen(r), k.primal ? 1 : 2) << what;
  }
}

TEST(SimplexDriverPrimal, EveryOptimizerAndForm) {
  for (int32_t optimizer : {0, 1, 2})
    for (int32_t solveform : {1, 2})
      for (int32_t scaling : {1, 0}) {
        const LpData d = lyraxtest::planted_everykey(52, 12, 18).lp;
        DriverRun r(d);
        const double f = lyraxtest::dual_optimum(r.given);
        r.par.optimizer = optimizer;
        r.par.solveform = solveform;
        r.par.scaling = scaling;
        r.par.scalingmethod = 1;
        r.par.exploitdupvec = 2;
        r.run();
        const std::string what = "optimizer " + std::to_string(optimizer) + " form " + std::to_string(solveform) +
                                 " scaling " + std::to_string(scaling);
        r.expect_optimal(f, what.c_str());
        r.expect_given(what.c_str());
      }
}

// Hot starts from the planted point: its keys mark every inside item basic,
// more than a basis holds, so the dual simplex leaves superbasic items
// that the primal simplex finishes in the same run; mode 4 runs the primal
// simplex, mode 5 the dual; stray keys read as unknown under every
// optimizer.
TEST(SimplexDriverPrimal, HotStarts) {
  const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(21, 10, 14);
  for (int32_t mode : {4, 5})
    for (int32_t optimizer : {0, 1, 2})
      for (int32_t solveform : {1, 2}) {
        DriverRun r(p.lp);
        const double f = lyraxtest::dual_optimum(r.given);
        r.skc = p.skc, r.skx = p.skx, r.xc = p.xc, r.xx = p.x, r.slc = p.slc, r.suc = p.suc;
        r.slx = p.slx, r.sux = p.sux;
        r.skc[1] = LRX_SK_INF, r.skx[2] = 9;
        r.par.hotstart = mode;
        r.par.optimizer = optimizer;
        r.par.solveform = solveform;
        r.par.presolveuse = 0;  // presolve solves this LP alone
        r.run();
        const std::string what = "mode " + std::to_string(mode) + " optimizer " + std::to_string(optimizer) +
                                 " form " + std::to_string(solveform);
        r.expect_optimal(f, what.c_str());
        r.expect_given(what.c_str());
        if (optimizer == 0 && solveform == 1) EXPECT_EQ(chosen(r), mode == 4 ? 1 : 2) << what;
        if (mode == 5 && optimizer == 2 && solveform == 1) {
          // The dual simplex leaves a free column superbasic away from
          // zero: the primal simplex finishes.
          bool primal = false;
          for (int32_t c : r.codes) primal = primal || (c >= 44 && c <= 49);
          EXPECT_EQ(chosen(r), 2) << what;
          EXPECT_TRUE(primal) << what;
        }
      }
}

}  // namespace

namespace {

lyraxtest::Product times(const LpData &d, bool transpose) {
  return [&d, transpose](const std::vector<double> &v) {
    std::vector<double> out(transpose ? d.n : d.m, 0.0);
    for (int32_t j = 0; j < d.n; j++)
      for (auto [i, a] : d.cols[j]) {
        if (transpose) out[j] += a * v[i];
        else out[i] += a * v[j];
      }
    return out;
  };
}

// Certificates through the way back: the values a restoration takes from
// bounds or costs are multiplied by 0, so the fixed columns of a ray come
// back at 0, and a certificate of the dual maps to one of the primal.
TEST(SimplexDriverPrimal, Certificates) {
  // Unbounded: min -x0 - x1 over x0 - x1 <= 1, x2 fixed at 3 (compressed
  // away), x0, x1 >= 0.
  LpData u(2, 3);
  u.row(0, LRX_BK_UP, -1e30, 1.0);
  u.row(1, LRX_BK_LO, 0.0, 1e30);
  u.var(0, LRX_BK_LO, 0.0, 1e30, -1.0);
  u.var(1, LRX_BK_LO, 0.0, 1e30, -1.0);
  u.var(2, LRX_BK_FX, 3.0, 3.0, 2.0);
  u.entry(0, 0, 1.0), u.entry(0, 1, -1.0), u.entry(1, 1, 1.0), u.entry(1, 2, 1.0);
  // Infeasible: x0 + x1 >= 4 with x0, x1 in [0, 1], x2 fixed at 1 in the row.
  LpData p(1, 3);
  p.row(0, LRX_BK_LO, 4.0, 1e30);
  p.var(0, LRX_BK_RA, 0.0, 1.0, 1.0);
  p.var(1, LRX_BK_RA, 0.0, 1.0, 1.0);
  p.var(2, LRX_BK_FX, 1.0, 1.0, 0.0);
  p.entry(0, 0, 1.0), p.entry(0, 1, 1.0), p.entry(0, 2, 1.0);
  for (int32_t optimizer : {0, 1, 2})
    for (int32_t solveform : {1, 2}) {
      const std::string what = "optimizer " + std::to_string(optimizer) + " form " + std::to_string(solveform);
      {
        DriverRun r(u);
        r.par.optimizer = optimizer;
        r.par.solveform = solveform;
        r.run();
        EXPECT_EQ(r.stat.status, 0) << what;
        EXPECT_EQ(r.solsta, LRX_SOL_STA_DUAL_INFEAS_CER) << what;
        EXPECT_EQ(r.prosta, LRX_PRO_STA_DUAL_INFEAS) << what;
        EXPECT_EQ(r.xx[2], 0.0) << what;
        lyraxtest::expect_ray(r.given.bkc, r.given.bkx, r.given.c, times(r.given, false), r.xx);
        r.expect_given(what.c_str());
      }
      {
        DriverRun r(p);
        r.par.optimizer = optimizer;
        r.par.solveform = solveform;
        r.run();
        EXPECT_EQ(r.stat.status, 0) << what;
        EXPECT_EQ(r.solsta, LRX_SOL_STA_PRIM_INFEAS_CER) << what;
        EXPECT_EQ(r.prosta, LRX_PRO_STA_PRIM_INFEAS) << what;
        lyraxtest::expect_farkas(r.given.bkc, r.given.blc, r.given.buc, r.given.bkx, r.given.blx, r.given.bux,
                                 times(r.given, true), r.slc, r.suc, r.slx, r.sux);
        r.expect_given(what.c_str());
      }
    }
}

}  // namespace

namespace {

// An optimal basis perturbed into a near-optimal start (a few keys moved,
// values off by 1e-3) comes back optimal in the clean-up modes.
TEST(SimplexDriverPrimal, CleanUpStarts) {
  const LpData d = lyraxtest::planted_everykey(61, 12, 18).lp;
  DriverRun cold(d);
  cold.par.solveform = 1;
  cold.run();
  ASSERT_EQ(cold.solsta, 1);
  const double f = lyraxtest::dual_optimum(cold.given);
  for (int32_t mode : {7, 8, 9})
    for (int32_t solveform : {1, 2}) {
      DriverRun r(d);
      r.startfrom(cold);
      int32_t moved = 0;
      for (int32_t j = 0; j < d.n && moved < 3; j++)
        if (r.skx[j] == LRX_SK_LOW || r.skx[j] == LRX_SK_UPR) r.skx[j] = LRX_SK_SUPBAS, moved++;
      for (double &v : r.xx) v += 1e-3;
      for (double &v : r.y) v -= 1e-3;
      r.par.hotstart = mode;
      r.par.solveform = solveform;
      r.run();
      const std::string what = "mode " + std::to_string(mode) + " form " + std::to_string(solveform);
      r.expect_optimal(f, what.c_str());
      r.expect_given(what.c_str());
      EXPECT_EQ(r.par.hotstart, mode) << what;
    }
}

}  // namespace

namespace {

// L1 regressions through the driver with the reformulation on and off, by
// every optimizer: the same optimum, the posed problem's basic solution.
TEST(SimplexDriverPrimal, ReformulationOnAndOff) {
  for (uint32_t seed : {71u, 72u})
    for (int32_t reformulation : {0, 2})
      for (int32_t optimizer : {0, 1, 2}) {
        const LpData d = lyraxtest::l1_regression(seed, 14, 4, seed == 72);
        DriverRun r(d);
        const double f = lyraxtest::dual_optimum(r.given);
        r.par.reformulation = reformulation;
        r.par.optimizer = optimizer;
        r.par.solveform = 1;
        r.par.presolveuse = 0;  // the rows the solve sees are the conversion's
        r.run();
        const std::string what = "seed " + std::to_string(seed) + " reformulation " + std::to_string(reformulation) +
                                 " optimizer " + std::to_string(optimizer);
        r.expect_optimal(f, what.c_str());
        r.expect_given(what.c_str());
        // The rows the solve saw: two fewer per pair when converted.
        if (seed == 71) EXPECT_EQ(r.stat.numcon, reformulation == 0 ? d.m - 2 * 14 : d.m) << what;
      }
}

}  // namespace
