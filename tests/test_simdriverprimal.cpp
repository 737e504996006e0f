// The simplex driver's primal roads: the free choice of the optimizer on a
// cold start and from hot starts, the primal simplex alone, and a dual
// result with superbasic items that the primal simplex finishes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dualfix.h"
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
