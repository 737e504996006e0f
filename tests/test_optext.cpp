// Evaluations on a linear problem record against dense computations.
#include <gtest/gtest.h>

#include <vector>

#include "lyrax.h"
#include "optimize/optext.h"
#include "optimize/opttask.h"
#include "support/lptask.h"

namespace {

using lyraxtest::LpData;
using lyraxtest::LpEnv;

// The bounds a row or variable does not use hold nonzero numbers, such as 9.0 above the
// lower-bounded row 0 and 7.0 and 8.0 on the free row 2. A routine that reads a bound the key
// excludes therefore gives a visibly wrong sum.
LpData sample() {
  LpData d(3, 4);
  d.row(0, LRX_BK_LO, 1.0, 9.0, 0.5);
  d.row(1, LRX_BK_RA, -2.0, 3.0, -1.0);
  d.row(2, LRX_BK_FR, 7.0, 8.0, 2.0);
  d.var(0, LRX_BK_UP, 9.0, 4.0, 1.0);
  d.var(1, LRX_BK_FX, 2.0, 2.0, -3.0);
  d.var(2, LRX_BK_FR, 5.0, 6.0, 0.25);
  d.var(3, LRX_BK_RA, -1.0, 1.0, 2.0);
  d.entry(0, 0, 1.0);
  d.entry(2, 0, -2.0);
  d.entry(1, 1, 3.0);
  d.entry(0, 2, 0.5);
  d.entry(1, 3, -1.0);
  d.entry(2, 3, 4.0);
  d.cfix = 10.0;
  return d;
}

TEST(Optext, Objectives) {
  LpEnv env;
  LpData d = sample();
  opttask *t = lyraxtest::make_task(env, d);
  ASSERT_NE(t, nullptr);
  const double xc[3] = {1, 2, 3}, xx[4] = {1, -1, 2, 0.5};
  // The terms are 0.5 - 2 + 6 + 1 + 3 + 0.5 + 1 = 10, so the status decides between 20 with the
  // constant cfix and 10 without it. Among the three statuses tried here,
  // LRX_SOL_STA_PRIM_INFEAS_CER is the one that drops it.
  const double prim = 0.5 * 1 - 1.0 * 2 + 2.0 * 3 + 1.0 * 1 - 3.0 * -1 + 0.25 * 2 + 2.0 * 0.5;
  double v = 0;
  EXPECT_EQ(optext_primalobj(t, LRX_SOL_STA_OPTIMAL, xc, xx, &v), 0);
  EXPECT_DOUBLE_EQ(v, prim + 10.0);
  optext_primalobj(t, LRX_SOL_STA_PRIM_INFEAS_CER, xc, xx, &v);
  EXPECT_DOUBLE_EQ(v, prim);
  optext_primalobj(t, LRX_SOL_STA_DUAL_INFEAS_CER, xc, xx, &v);
  EXPECT_DOUBLE_EQ(v, prim + 10.0);

  // The free row adds nothing whatever its duals hold; an unused bound is not read.
  const double slc[3] = {1, 2, 100}, suc[3] = {5, 3, 100}, slx[4] = {100, 1, 100, 2}, sux[4] = {2, 1, 100, 3};
  // Lower bounds enter with their dual added and upper bounds with it subtracted: 1 - 13 - 8 + 0 -
  // 5 = -25. The fixed variable 1 uses both duals on the same value 2.0, and they cancel here. On
  // this side LRX_SOL_STA_DUAL_INFEAS_CER is the status without cfix.
  const double dual = 1.0 * 1 + (-2.0 * 2 - 3.0 * 3) + (-4.0 * 2) + (2.0 * 1 - 2.0 * 1) + (-1.0 * 2 - 1.0 * 3);
  EXPECT_EQ(optext_dualobj(t, LRX_SOL_STA_OPTIMAL, nullptr, nullptr, nullptr, slc, suc, slx, sux, &v), 0);
  EXPECT_DOUBLE_EQ(v, dual + 10.0);
  optext_dualobj(t, LRX_SOL_STA_DUAL_INFEAS_CER, nullptr, nullptr, nullptr, slc, suc, slx, sux, &v);
  EXPECT_DOUBLE_EQ(v, dual);
  optext_dualobj(t, LRX_SOL_STA_PRIM_INFEAS_CER, nullptr, nullptr, nullptr, slc, suc, slx, sux, &v);
  EXPECT_DOUBLE_EQ(v, dual + 10.0);
  opttask_destroy(&t);
}

TEST(Optext, ProductsAndResiduals) {
  LpEnv env;
  LpData d = sample();
  const std::vector<double> A = d.dense();
  for (int withrows = 0; withrows < 2; withrows++) {
    opttask *t = lyraxtest::make_task(env, d);
    ASSERT_NE(t, nullptr);
    // The first pass runs with at released and the second with it in place. The expected numbers
    // are the same, so the results must not depend on it.
    if (!withrows) spmat_free(&t->at);
    const double x[4] = {1, -2, 0.5, 3}, y[3] = {2, -1, 4};
    // The 9.0 in r must be overwritten, while the ones in ax are input: they are scaled by 2.0
    // before the product is subtracted.
    std::vector<double> r(3, 9.0), s(3), dd(4), ax(3, 1.0);
    EXPECT_EQ(optext_residuals(t, x, y, r.data(), s.data(), dd.data(), 2.0, 3), 0);
    optext_axpby(t, x, ax.data(), -1.0, 2.0);
    for (int i = 0; i < 3; i++) {
      double want = 0;
      // The dense copy is stored by columns of length 3. Row 0 gives 1 * 1 + 0.5 * 0.5 = 1.25, so
      // r[0] is 1.25 and ax[0] is 0.75.
      for (int j = 0; j < 4; j++) want += A[j * 3 + i] * x[j];
      EXPECT_DOUBLE_EQ(r[i], want);
      EXPECT_DOUBLE_EQ(ax[i], 2.0 - want);
      EXPECT_EQ(s[i], y[i]);
    }
    for (int j = 0; j < 4; j++) {
      // The 2.0 passed to optext_residuals scales the cost. For column 0 this is 2 * 1 - (1 * 2 -
      // 2 * 4) = 8.
      double want = 2.0 * d.c[j];
      for (int i = 0; i < 3; i++) want -= A[j * 3 + i] * y[i];
      EXPECT_DOUBLE_EQ(dd[j], want);
    }
    // All outputs absent: only the space check.
    EXPECT_EQ(optext_residuals(t, x, y, nullptr, nullptr, nullptr, 1.0, 3), 0);
    EXPECT_EQ(optext_ax(t, x, r.data()), 0);
    opttask_destroy(&t);
  }
}

// A death test matches its pattern against what the dying process wrote to stderr, so the hook has
// to put the message there and flush it before the process ends.
void fatal_to_stderr(void *, const char *, int32_t, const char *text, int32_t) {
  fprintf(stderr, "FATAL %s\n", text);
  fflush(stderr);
}

TEST(Optext, ResidualsCheckTheLengthOfY) {
  LpEnv env;
  sysenv_setfatalhook(env.sys, nullptr, fatal_to_stderr);
  opttask *t = lyraxtest::make_task(env, sample());
  const double y[3] = {0, 0, 0};
  // The task has three rows and the call states room for 2. The statement runs in a child process,
  // so t is still valid in the parent and is destroyed below.
  EXPECT_DEATH(optext_residuals(t, nullptr, y, nullptr, nullptr, nullptr, 1.0, 2), "Space");
  opttask_destroy(&t);
}

}  // namespace
