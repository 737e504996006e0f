// Checks of the basic solution an optimization left in a task: its status, the size of the
// basis and that the task factors it, its objective and its violations.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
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

// Largest magnitude of the finite problem data: c, the bounds and A.
inline double datanorm(LRXtask_t t) {
  int32_t m = 0, n = 0;
  LRX_getnumcon(t, &m);
  LRX_getnumvar(t, &n);
  double v = 0.0;
  auto fin = [&](double x) {
    if (std::isfinite(x) && std::fabs(x) < 1e30) v = std::max(v, std::fabs(x));
  };
  std::vector<double> c(n), bl(std::max(m, n)), bu(std::max(m, n)), val(std::max(m, 1));
  std::vector<int32_t> bk(std::max(m, n)), sub(std::max(m, 1));
  LRX_getc(t, c.data());
  for (double x : c) fin(x);
  if (m > 0) {
    LRX_getconboundslice(t, 0, m, bk.data(), bl.data(), bu.data());
    for (int32_t i = 0; i < m; i++) fin(bl[i]), fin(bu[i]);
  }
  LRX_getvarboundslice(t, 0, n, bk.data(), bl.data(), bu.data());
  for (int32_t j = 0; j < n; j++) fin(bl[j]), fin(bu[j]);
  for (int32_t j = 0; j < n; j++) {
    int32_t nz = 0;
    LRX_getacol(t, j, &nz, sub.data(), val.data());
    for (int32_t k = 0; k < nz; k++) fin(val[k]);
  }
  return v;
}

}  // namespace lyraxtest
