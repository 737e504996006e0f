// Checks of the basic solution an optimization left in a task: its status, the size of the
// basis and that the task factors it, its objective and its violations.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "lyrax.h"

namespace lyraxtest {

struct BasicFigures {
  double pobj = 0.0, dobj = 0.0;
  double pviol[5] = {}, dviol[4] = {};
};

// Objectives and violations of solution `whichsol` by LRX_getsolutioninfo.
inline BasicFigures solutionfigures(LRXtask_t t, int32_t whichsol) {
  BasicFigures f;
  EXPECT_EQ(LRX_getsolutioninfo(t, whichsol, &f.pobj, &f.pviol[0], &f.pviol[1], &f.pviol[2], &f.pviol[3],
                                &f.pviol[4], &f.dobj, &f.dviol[0], &f.dviol[1], &f.dviol[2], &f.dviol[3]),
            0);
  return f;
}

// The basic solution is OPTIMAL with exactly numcon basic items, LRX_initbasissolve factors
// its basis (unless `factor` is false), both objectives lie within objtol of `optimum`, and
// the primal and dual violations within ptol and dtol.
inline void expect_optimalbasis(LRXtask_t t, double optimum, double objtol, double ptol, double dtol,
                                bool factor = true) {
  int32_t m = 0, n = 0, solsta = -1;
  ASSERT_EQ(LRX_getnumcon(t, &m), 0);
  ASSERT_EQ(LRX_getnumvar(t, &n), 0);
  ASSERT_EQ(LRX_getsolsta(t, LRX_SOL_BAS, &solsta), 0);
  ASSERT_EQ(solsta, LRX_SOL_STA_OPTIMAL);
  std::vector<int32_t> skc(m + 1), skx(n + 1), basis(m + 1);
  ASSERT_EQ(LRX_getskc(t, LRX_SOL_BAS, skc.data()), 0);
  ASSERT_EQ(LRX_getskx(t, LRX_SOL_BAS, skx.data()), 0);
  int32_t basic = 0;
  for (int32_t i = 0; i < m; i++) basic += skc[i] == LRX_SK_BAS;
  for (int32_t j = 0; j < n; j++) basic += skx[j] == LRX_SK_BAS;
  EXPECT_EQ(basic, m);
  if (factor) EXPECT_EQ(LRX_initbasissolve(t, basis.data()), 0);
  const BasicFigures f = solutionfigures(t, LRX_SOL_BAS);
  EXPECT_NEAR(f.pobj, optimum, objtol);
  EXPECT_NEAR(f.dobj, optimum, objtol);
  for (double v : f.pviol) EXPECT_LE(v, ptol);
  for (double v : f.dviol) EXPECT_LE(v, dtol);
}

}  // namespace lyraxtest
