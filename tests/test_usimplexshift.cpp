// Bound shifting: the worked example, contradictions, the random draws, the
// planted feasible point inside every working bound, the way back, and a
// failing allocator.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cpub/spmat.h"
#include "lyrax.h"
#include "optimize/opttask.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"
#include "support/lptask.h"
#include "support/plantedlp.h"
#include "support/farkas.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::bkhaslower;
using lyraxtest::bkhasupper;

// The arrays of a shift on an LpData.
struct Shift {
  // Holds the given bounds in d, working copies of them in the w arrays, and the block b of raw
  // pointers that the shift calls work through. env is declared first, so it outlives the task
  // freed in the destructor.
  lyraxtest::LpEnv env;
  lyraxtest::LpData d;
  opttask *t = nullptr;
  simparam par;
  simstat st{};
  std::vector<int32_t> wbkc, wbkx, marks[4], skc, skx, list, head;
  std::vector<double> wblc, wbuc, wblx, wbux, xc, xx, y, slc, suc, slx, sux;
  int32_t count = -1, solsta = LRX_SOL_STA_OPTIMAL;
  usimplex_boundblock b{};
  explicit Shift(const lyraxtest::LpData &data, lyraxtest::FailAlloc *fa = nullptr, bool withat = true) : env(fa), d(data) {
    t = lyraxtest::make_task(env, d);
    // With a failing allocator the task may not come about. Everything below is then left unset,
    // so such a test must look at t before using the object.
    if (!t) return;
    if (!withat) spmat_free(&t->at);
    simplex_initsettings(&par);
    par.tolx[0] = 1e-8;
    par.tols[0] = 1e-8;
    simplex_initstate(env.sys, &st);
    const int32_t m = d.m, n = d.n;
    // The working bounds start equal to the given ones; the shift changes the copies, and d stays
    // for comparison.
    wbkc = d.bkc, wblc = d.blc, wbuc = d.buc, wbkx = d.bkx, wblx = d.blx, wbux = d.bux;
    marks[0].assign(m, 0), marks[1].assign(m, 0), marks[2].assign(n, 0), marks[3].assign(n, 0);
    // The starting basis consists of the rows alone, with the columns at their lower bounds; head
    // lists row i at position i.
    skc.assign(m, LRX_SK_BAS), skx.assign(n, LRX_SK_LOW), list.assign(2 * (m + n), 0), head.assign(m, 0);
    for (int32_t i = 0; i < m; i++) head[i] = i;
    xc.assign(m, 0), xx.assign(n, 0), y.assign(m, 0), slc.assign(m, 0), suc.assign(m, 0), slx.assign(n, 0),
        sux.assign(n, 0);
    // b points into the vectors above, so none of them may be resized, and the object must not be
    // copied, once it is filled. The row copy goes in by address, so the call can set it.
    b = usimplex_boundblock{m, n, head.data(), t->a, &t->at, d.bkc.data(), d.blc.data(), d.buc.data(),
                            d.bkx.data(), d.blx.data(), d.bux.data(), wbkc.data(), wblc.data(), wbuc.data(),
                            wbkx.data(), wblx.data(), wbux.data(), &solsta, skc.data(), skx.data(), xc.data(),
                            xx.data(), y.data(), slc.data(), suc.data(), slx.data(), sux.data(), marks[0].data(),
                            marks[1].data(), marks[2].data(), marks[3].data(), &count, list.data()};
  }
  ~Shift() { opttask_destroy(&t); }
  int32_t shift(int32_t on, int32_t *done) { return usimplex_shiftbounds(env.sys, &par, &st, 1, on, done, &b); }
};

lyraxtest::LpData example() {
  lyraxtest::LpData d(1, 2);
  d.row(0, LRX_BK_UP, -1e30, 4.0);
  d.var(0, LRX_BK_LO, 0.0, 1e30, 1.0);
  d.var(1, LRX_BK_LO, 0.0, 1e30, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 1, 1.0);
  return d;
}

// From x1 + x2 <= 4 and both columns >= 0 follows an upper bound of 4 on each column, and from the
// columns a lower bound of 0 on the row. marks[3] flags created upper bounds of columns, marks[0]
// created lower bounds of rows.
TEST(UsimplexShift, WorkedExample) {
  for (int32_t on : {0, 1}) {
    Shift s(example());
    const int32_t seed0 = s.st.seed;
    int32_t done = -1;
    ASSERT_EQ(s.shift(on, &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.list[0], 1);
    for (int32_t j = 0; j < 2; j++) {
      EXPECT_EQ(s.wbkx[j], LRX_BK_RA);
      EXPECT_EQ(s.marks[3][j], 1);
      EXPECT_EQ(s.marks[2][j], 0);
      EXPECT_EQ(s.wblx[j], 0.0);
      // Moved outward by max(100 tol, 0.04) (1 + r) only with the shift.
      if (on) {
        // 100 tol is 1e-6 here, so 0.04 is the larger: with r between 0 and 1 the bound 4 moves to
        // between 4.04 and 4.08.
        EXPECT_GT(s.wbux[j], 4.04);
        EXPECT_LT(s.wbux[j], 4.08);
      } else {
        EXPECT_EQ(s.wbux[j], 4.0);
      }
    }
    EXPECT_EQ(s.wbkc[0], LRX_BK_RA);
    EXPECT_EQ(s.marks[0][0], 1);
    // The given upper bound of the row is not moved; only the created lower one may lie further
    // out.
    EXPECT_EQ(s.wbuc[0], 4.0);
    EXPECT_LE(s.wblc[0], 0.0);
    if (!on) {
      // The seed moves on only when random numbers are drawn, so a run without the shift leaves
      // later draws unchanged.
      EXPECT_EQ(s.st.seed, seed0);
    } else {
      EXPECT_NE(s.st.seed, seed0);
    }
    // Back: x1 on the created upper bound of an optimal run becomes superbasic.
    s.skx[0] = LRX_SK_UPR;
    // The value is put on the bound that the shift created, which the given problem does not have,
    // so the status at upper cannot remain.
    s.xx[0] = s.wbux[0];
    s.skx[1] = LRX_SK_LOW;
    s.skc[0] = LRX_SK_BAS;
    int32_t result = -5;
    ASSERT_EQ(usimplex_unshiftbounds(s.env.sys, &s.par, &s.st, 1, &result, &s.b), 0);
    EXPECT_EQ(s.skx[0], LRX_SK_SUPBAS);
    EXPECT_EQ(s.skx[1], LRX_SK_LOW);
    EXPECT_EQ(result, 1);
  }
  {
    // run 0: only the change count is touched.
    Shift s(example());
    // Values no call would produce by chance show which outputs were written: done keeps its -1,
    // while the count goes from 9 to 0.
    int32_t done = -1;
    s.count = 9;
    EXPECT_EQ(usimplex_shiftbounds(s.env.sys, &s.par, &s.st, 0, 1, &done, &s.b), 0);
    EXPECT_EQ(done, -1);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.wbkx, s.d.bkx);
  }
}

// The columns reach at most 2 + 3 = 5, but the row asks for 10. This is no failure of the call: it
// returns 0 and reports the contradiction by done = 0.
TEST(UsimplexShift, Contradiction) {
  lyraxtest::LpData d(1, 2);
  d.row(0, LRX_BK_LO, 10.0, 1e30);
  d.var(0, LRX_BK_RA, 0.0, 2.0, 1.0);
  d.var(1, LRX_BK_RA, 0.0, 3.0, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 1, 1.0);
  Shift s(d);
  int32_t done = -1;
  ASSERT_EQ(s.shift(1, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(s.count, 0);
}

// Which rows imply bounds: a free row whose columns are bounded bounds
// itself by its activity range [0, 5]; a bounded row whose only column is
// free implies nothing, and the column stays free.
TEST(UsimplexShift, FreeRowsAndRowsOfFreeColumns) {
  lyraxtest::LpData d(2, 3);
  d.row(0, LRX_BK_FR, -1e30, 1e30);
  d.row(1, LRX_BK_UP, -1e30, 4.0);
  d.var(0, LRX_BK_RA, 0.0, 2.0, 1.0);
  d.var(1, LRX_BK_RA, 0.0, 3.0, 1.0);
  d.var(2, LRX_BK_FR, -1e30, 1e30, 0.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 1, 1.0);
  d.entry(1, 2, 1.0);
  Shift s(d);
  int32_t done = -1;
  ASSERT_EQ(s.shift(0, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(s.wbkc[0], LRX_BK_RA);
  EXPECT_EQ(s.wblc[0], 0.0);
  EXPECT_EQ(s.wbuc[0], 5.0);
  ASSERT_EQ(s.count, 1);
  EXPECT_EQ(s.list[0], 1);
  EXPECT_EQ(s.wbkx[2], LRX_BK_FR);
  EXPECT_EQ(s.marks[2][2], 0);
  EXPECT_EQ(s.marks[3][2], 0);
  // The free column puts no lower limit on the activity of row 1, so the row gains no lower bound
  // and keeps its key.
  EXPECT_EQ(s.wbkc[1], LRX_BK_UP);
}

TEST(UsimplexShift, PlantedPointInsideWorkingBounds) {
  for (uint32_t seed = 1; seed <= 30; seed++) {
    const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(seed, 6 + seed % 7, 9 + seed % 5);
    for (int32_t on : {0, 1}) {
      Shift s(p.lp);
      // Every fourth seed runs as a hot start, so both settings meet the same checks.
      s.par.hotstart = seed % 4 == 0;
      int32_t done = -1;
      ASSERT_EQ(s.shift(on, &done), 0);
      ASSERT_EQ(done, 1) << seed;
      // Takes the working key and bounds, the planted value, then the given bounds and key. The
      // planted value may miss a bound by rounding only, but the comparison with given bounds has
      // no tolerance: the shift may tighten them, never loosen them.
      auto inside = [&](int32_t key, double lo, double up, double v, double gl, double gu, int32_t k0) {
        const double tol = 1e-9 * (1.0 + std::fabs(v));
        if (bkhaslower(key)) EXPECT_LE(lo, v + tol) << seed;
        if (bkhasupper(key)) EXPECT_GE(up, v - tol) << seed;
        // A given bound is never lost, and a kept one is never loosened past it.
        if (bkhaslower(key) && bkhaslower(k0)) EXPECT_GE(lo, gl);
        if (bkhasupper(key) && bkhasupper(k0)) EXPECT_LE(up, gu);
        if (bkhaslower(k0)) EXPECT_TRUE(bkhaslower(key));
        if (bkhasupper(k0)) EXPECT_TRUE(bkhasupper(key));
      };
      for (int32_t i = 0; i < p.lp.m; i++)
        inside(s.wbkc[i], s.wblc[i], s.wbuc[i], p.xc[i], p.lp.blc[i], p.lp.buc[i], p.lp.bkc[i]);
      for (int32_t j = 0; j < p.lp.n; j++)
        inside(s.wbkx[j], s.wblx[j], s.wbux[j], p.x[j], p.lp.blx[j], p.lp.bux[j], p.lp.bkx[j]);
      // The list was allocated with 2 (m + n) places, so the count stays below its length.
      EXPECT_LE(s.count, 2 * (p.lp.m + p.lp.n) - 1);
    }
  }
}

TEST(UsimplexShift, FailingAllocator) {
  // Without a row copy the shift makes one; every failure gives status 1.
  const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(3, 8, 10);
  int32_t failures = 0;
  // Round k lets the k-th allocation within the shift fail. The loop ends at the first k beyond
  // the number of allocations, where the shift succeeds.
  for (int64_t k = 1; k < 200; k++) {
    lyraxtest::FailAlloc fa;
    {
      // The inner block destroys the Shift before the live allocations are counted, and fa is
      // declared outside because it must outlive it.
      Shift s(p.lp, &fa, false);
      if (!s.t) continue;
      // Counting from fa.count leaves out the allocations made while setting up.
      fa.fail_at = fa.count + k;
      int32_t done = -1;
      const int32_t rc = s.shift(1, &done);
      fa.fail_at = 0;
      if (rc == 0) {
        EXPECT_EQ(done, 1);
        break;
      }
      failures++;
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(s.st.status, 1);
      // A failed shift leaves no half-done state in what is checked: done and the working column
      // keys are as before, and no row copy is left behind.
      EXPECT_EQ(done, -1);
      EXPECT_EQ(s.wbkx, p.lp.bkx);
      EXPECT_EQ(s.t->at, nullptr);
    }
    EXPECT_EQ(fa.live, 0);
  }
  // Shows that at least one allocation really failed, so the checks above have run.
  EXPECT_GT(failures, 0);
}

}  // namespace
