// The clean-up check: clean solutions, the next optimizer by mode, setting
// and the free rule, the dual slacks by key; the clean-up progress map.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "lyrax.h"
#include "simplex/simplex.h"
#include "support/lutest.h"
#include "support/ordertest.h"

namespace {

// One free basic row carrying the dual Y, and columns without entries
// whose reduced costs are their costs.
struct Check {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  simparam par{};
  simstat stat{};
  int32_t m = 1, n = 0;
  std::vector<int32_t> bkc{LRX_BK_FR}, skc{LRX_SK_BAS}, bkx, skx;
  std::vector<double> cr, blc{-1e30}, buc{1e30}, c, blx, bux;
  std::vector<double> xc{0.0}, xx, y, slc{0.0}, suc{0.0}, slx, sux, exc{0.0}, exx, ey;
  int32_t prosta = -1, solsta = -1, again = 1, primal = 0, dual = 0;
  explicit Check(double Y) : cr{-Y}, y{Y}, ey{Y} {
    simplex_initsettings(&par);
    simplex_initstate(sys, &stat);
  }
  ~Check() { sysenv_delete(&sys); }
  void col(int32_t bk, double lo, double up, int32_t key, double x, double d) {
    n++;
    bkx.push_back(bk), blx.push_back(lo), bux.push_back(up), skx.push_back(key), c.push_back(d);
    xx.push_back(77.0), exx.push_back(x), slx.push_back(0.0), sux.push_back(0.0);
  }
  void run(int32_t mode, int32_t setting = 0) {
    par.hotstart = mode;
    par.cleanoptimizer = setting;
    std::vector<std::vector<std::pair<int32_t, double>>> cols(n);
    lyraxtest::SpCols A(sys, m, cols);
    simplex_cleanchooseoptimizer(sys, &par, &stat, m, n, cr.data(), 0.0, c.data(), A.get(), bkc.data(), blc.data(),
                                 buc.data(), bkx.data(), blx.data(), bux.data(), &prosta, &solsta, skc.data(),
                                 skx.data(), xc.data(), xx.data(), y.data(), slc.data(), suc.data(), slx.data(),
                                 sux.data(), exc.data(), exx.data(), ey.data(), &again, &primal, &dual);
  }
};

TEST(SimplexClean, TheFreeRule) {
  struct Case {
    const char *what;
    double Y, dualinf;     // one dual violation of this size on a LOW column
    bool bounded;          // ... whose other bound exists (F = D)
    int32_t pcount;        // primal violations, each of size pinf
    double pinf;
    int32_t expect;  // 1 primal, 2 dual
  };
  const Case cases[] = {
      {"small, fewer dual violations", 10.0, 0.3, false, 2, 0.1, 2},
      {"no primal violation", 10.0, 0.3, false, 0, 0.0, 1},
      {"removable dual violation", 10.0, 0.3, true, 1, 0.1, 2},
      {"large, cubed counts favour dual", 10.0, 20.0, false, 2, 1.5, 2},
      {"large, dual sum dominates", 10.0, 30.0, false, 2, 1.5, 1},
      {"small, large duals", 2e5, 0.3, false, 2, 0.1, 1},
  };
  for (const Case &k : cases) {
    Check ch(k.Y);
    ch.col(k.bounded ? LRX_BK_RA : LRX_BK_LO, 0.0, 5.0, LRX_SK_LOW, 0.0, -k.dualinf);
    for (int32_t p = 0; p < k.pcount; p++) ch.col(LRX_BK_LO, 0.0, 1e30, LRX_SK_BAS, -k.pinf, 0.0);
    // A fixed item is never a violation, whatever its reduced cost.
    ch.col(LRX_BK_FX, 1.0, 1.0, LRX_SK_FIX, 1.0, 2.0);
    ch.run(9);
    EXPECT_EQ(ch.again, 1) << k.what;
    EXPECT_EQ(ch.par.hotstart, 1) << k.what;
    EXPECT_EQ(ch.primal, k.expect == 1) << k.what;
    EXPECT_EQ(ch.dual, k.expect == 2) << k.what;
    EXPECT_EQ(ch.solsta, 0) << k.what;
    EXPECT_EQ(ch.xx, ch.exx) << k.what;
    // The split reduced costs.
    EXPECT_EQ(ch.slx[0], 0.0) << k.what;
    EXPECT_EQ(ch.sux[0], k.dualinf) << k.what;
  }
}

TEST(SimplexClean, ByModeAndSetting) {
  struct Case {
    int32_t mode, setting;
    bool dirty;
    int32_t primal, dual, modeafter, solsta;
    bool copied;
  };
  const Case cases[] = {
      {7, 0, false, 0, 0, 7, 1, true},  {8, 0, false, 0, 0, 8, 1, true}, {7, 0, true, 1, 0, 1, 0, true},
      {8, 0, true, 0, 1, 1, 0, true},   {9, 1, true, 1, 0, 1, 0, true},  {9, 2, true, 0, 1, 1, 0, true},
      {1, 0, true, 0, 0, 1, 0, false},
  };
  for (const Case &k : cases) {
    Check ch(1.0);
    ch.col(LRX_BK_LO, 0.0, 1e30, LRX_SK_LOW, 0.0, k.dirty ? -1.0 : 1.0);
    ch.col(LRX_BK_FX, 2.0, 2.0, LRX_SK_FIX, 2.0, -3.0);
    ch.run(k.mode, k.setting);
    EXPECT_EQ(ch.primal, k.primal) << k.mode;
    EXPECT_EQ(ch.dual, k.dual) << k.mode;
    EXPECT_EQ(ch.par.hotstart, k.modeafter) << k.mode;
    EXPECT_EQ(ch.solsta, k.solsta) << k.mode;
    EXPECT_EQ(ch.prosta, k.solsta) << k.mode;
    EXPECT_EQ(ch.again, k.dirty ? 1 : 0) << k.mode;
    EXPECT_EQ(ch.xx[0], k.copied ? 0.0 : 77.0) << k.mode;
    // FIX: slx = max(0, d), sux = max(0, -d).
    EXPECT_EQ(ch.slx[1], 0.0);
    EXPECT_EQ(ch.sux[1], 3.0);
  }
  // again 0: nothing happens.
  Check ch(1.0);
  ch.col(LRX_BK_LO, 0.0, 1e30, LRX_SK_LOW, 0.0, -1.0);
  ch.again = 0;
  ch.run(7);
  EXPECT_EQ(ch.par.hotstart, 7);
  EXPECT_EQ(ch.solsta, -1);
}

// min x1 + 2 x2 subject to x1 + x2 >= 1, x >= 0: the optimum x = (1, 0),
// x1 basic, the row at its lower bound with the dual y = 1, the reduced
// costs (0, 1). The read-only check passes it and whatever stays within
// K = 1e-6 and L = 1e-7 of it, and refuses every departure beyond them,
// leaving the solution as it was. The slacks come from the reduced costs
// the check leaves behind its activities.
TEST(SimplexClean, TheReadOnlyCheck) {
  struct Case {
    const char *what;
    double x1, x2, xc, y;
    int32_t key2;
    bool passes;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"the optimum", 1.0, 0.0, 1.0, 1.0, LRX_SK_LOW, true},
      {"within both tolerances", 1.0 - 5e-7, 0.0, 1.0 - 5e-7, 1.0 + 5e-8, LRX_SK_LOW, true},
      {"the row below its bound", 1.0 - 2e-6, 0.0, 1.0 - 2e-6, 1.0, LRX_SK_LOW, false},
      {"a column below its bound", 1.0 + 2e-6, -2e-6, 1.0, 1.0, LRX_SK_LOW, false},
      {"xc not the activity of xx", 1.0 + 2e-6, 0.0, 1.0, 1.0, LRX_SK_LOW, false},
      {"a basic reduced cost", 1.0, 0.0, 1.0, 1.0 + 2e-7, LRX_SK_LOW, false},
      {"a nonbasic reduced cost of the wrong sign", 1.0, 0.0, 1.0, 2.5, LRX_SK_LOW, false},
      {"a bounded superbasic column", 1.0, 0.0, 1.0, 1.0, LRX_SK_SUPBAS, false},
      {"a value that is not finite", nan, 0.0, 1.0, 1.0, LRX_SK_LOW, false},
      {"a dual that is not finite", 1.0, 0.0, 1.0, nan, LRX_SK_LOW, false},
  };
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  std::vector<std::vector<std::pair<int32_t, double>>> cols{{{0, 1.0}}, {{0, 1.0}}};
  lyraxtest::SpCols A(sys, 1, cols);
  const int32_t bkc[] = {LRX_BK_LO}, bkx[] = {LRX_BK_LO, LRX_BK_LO};
  const double cr[] = {0.0}, c[] = {1.0, 2.0}, blc[] = {1.0}, buc[] = {1e30}, blx[] = {0.0, 0.0};
  const double bux[] = {1e30, 1e30};
  for (const Case &k : cases) {
    const int32_t skc[] = {LRX_SK_LOW}, skx[] = {LRX_SK_BAS, k.key2};
    const double xc[] = {k.xc}, xx[] = {k.x1, k.x2}, y[] = {k.y};
    double act[3] = {0.0, 0.0, 0.0};
    EXPECT_EQ(simplex_cleanpasses(1, 2, cr, c, A.get(), bkc, blc, buc, bkx, blx, bux, skc, skx, xc, xx, y, 1e-6,
                                  1e-7, act),
              k.passes)
        << k.what;
  }
  // The slacks the check derives: the row's and x2's reduced cost 1 on
  // their lower bounds, none on the basic x1.
  const int32_t skc[] = {LRX_SK_LOW}, skx[] = {LRX_SK_BAS, LRX_SK_LOW};
  const double y[] = {1.0};
  const double xc[] = {1.0}, xx[] = {1.0, 0.0};
  double act[3] = {0.0, 0.0, 0.0};
  ASSERT_TRUE(simplex_cleanpasses(1, 2, cr, c, A.get(), bkc, blc, buc, bkx, blx, bux, skc, skx, xc, xx, y, 1e-6, 1e-7,
                                  act));
  EXPECT_EQ(act[1], 0.0);
  EXPECT_EQ(act[2], 1.0);
  double slc[1] = {-9.0}, suc[1] = {-9.0}, slx[2] = {-9.0, -9.0}, sux[2] = {-9.0, -9.0};
  simplex_cleanslacks(1, 2, cr, bkc, bkx, skc, skx, y, act + 1, slc, suc, slx, sux);
  EXPECT_EQ(slc[0], 1.0);
  EXPECT_EQ(suc[0], 0.0);
  EXPECT_EQ(slx[0], 0.0);
  EXPECT_EQ(sux[0], 0.0);
  EXPECT_EQ(slx[1], 1.0);
  EXPECT_EQ(sux[1], 0.0);
  sysenv_delete(&sys);
}

int32_t record(sysenv *, void *data, int32_t code, simstat *) {
  static_cast<std::vector<int32_t> *>(data)->push_back(code);
  return 3;
}

TEST(SimplexClean, ProgressCodes) {
  std::vector<int32_t> seen;
  simplex_progressrecord r{&seen, record};
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  const int32_t from[] = {44, 45, 46, 47, 48, 49, 56, 57, 58, 59, 60, 61, 92, 95};
  for (int32_t code : from) EXPECT_EQ(simplex_cleanlog(sys, &r, code, nullptr), 3);
  EXPECT_EQ(seen, (std::vector<int32_t>{64, 68, 69, 65, 66, 67, 70, 74, 75, 71, 72, 73, 62, 63}));
  simplex_presolverecord pr{&seen, record, sys, nullptr};
  EXPECT_EQ(simplex_presolveprogress(&pr, 33), 3);
  EXPECT_EQ(seen.back(), 33);
  pr.func = nullptr;
  EXPECT_EQ(simplex_presolveprogress(&pr, 34), 0);
  sysenv_delete(&sys);
}

TEST(SimplexCleanDeathTest, UnknownCodesAndSettings) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto badcode = []() {
    sysenv *sys = lyraxtest::make_fatal_sysenv();
    simplex_progressrecord r{nullptr, record};
    simplex_cleanlog(sys, &r, 50, nullptr);
  };
  EXPECT_DEATH(badcode(), "Key not accounted for in simplex_cleanlog : 50");
  auto badsetting = []() {
    Check ch(1.0);
    ch.col(LRX_BK_LO, 0.0, 1e30, LRX_SK_LOW, 0.0, -1.0);
    ch.run(9, 5);
  };
  EXPECT_DEATH(badsetting(), "BiOptimizer : 5");
}

}  // namespace
