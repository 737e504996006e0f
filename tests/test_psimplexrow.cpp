// The primal pivot row over the row copy and the pending columns against a
// dense product, the rebuild of the copy, and the bound perturbation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "cpub/bigint.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"
#include "support/lutest.h"
#include "support/ordertest.h"
#include "support/testsupport.h"

namespace {

using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;

// Leaves one entry per row in each column. Pairs sort by row and then value, so of two entries in
// one row the smaller value stays: (2, 1.0) and (2, -1.0) become (2, -1.0).
Cols sortedcols(std::mt19937 &rng, int32_t m, int32_t n) {
  Cols cols = lyraxtest::lu_randomcols(rng, m, n, 4, true);
  for (auto &c : cols) {
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end(), [](auto &x, auto &y) { return x.first == y.first; }), c.end());
  }
  return cols;
}

// Regions of the row copy as long as the full rows.
Cols fullrows(int32_t m, const Cols &cols) {
  // The index -1 is no column; only the length of each region counts here, and
  // psimplex_buildrowcopy has to fill in real indices before the copy is read.
  Cols rows(m);
  for (const auto &c : cols)
    for (auto [i, v] : c) rows[i].push_back({-1, v});
  return rows;
}

TEST(PrimalPivotRow, AgainstDenseAfterBasisChanges) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  simparam par;
  simplex_initsettings(&par);
  simstat st{};
  simplex_initstate(sys, &st);
  std::mt19937 rng(31);
  for (int32_t trial = 0; trial < 4; trial++) {
    const int32_t m = 15 + 10 * trial, n = 3 * m;
    Cols cols = sortedcols(rng, m, n);
    // Column 0 ends with exactly m entries, one per row; where it already had an entry, the
    // smaller of that value and 0.5 stays.
    for (int32_t i = 0; i < m; i++) cols[0].push_back({i, 0.5});  // dense: listed, not removed
    std::sort(cols[0].begin(), cols[0].end());
    cols[0].erase(std::unique(cols[0].begin(), cols[0].end(), [](auto &x, auto &y) { return x.first == y.first; }),
                  cols[0].end());
    lyraxtest::SpCols A(sys, m, cols), rc(sys, n, fullrows(m, cols));
    std::vector<int32_t> skx(n, LRX_SK_LOW), basic(m);
    for (int32_t j = 3; j < n; j += 7) skx[j] = LRX_SK_FIX;
    // The basis is bookkeeping only: nothing is factored or solved, so the exchanges below need no
    // sound pivot.
    for (int32_t i = 0; i < m; i++) basic[i] = i;
    std::vector<bool> isbasic(m + n, false);
    for (int32_t i = 0; i < m; i++) isbasic[i] = true;
    // Starts at -1 so that a count left unwritten cannot equal want, which is never negative.
    int64_t nz = -1;
    psimplex_buildrowcopy(sys, &st, &par, m, n, A.get(), rc.get(), &nz, skx.data(), 0, 0, nullptr);
    // No column is basic yet, so the fixed ones are the only ones whose entries are missing from
    // the copy.
    int64_t want = 0;
    for (int32_t j = 0; j < n; j++)
      if (skx[j] != LRX_SK_FIX) want += (int64_t)cols[j].size();
    EXPECT_EQ(nz, want);
    std::vector<int32_t> pend(n), pos(n, 0), marks(n, 0), outlist(n);
    std::vector<double> out(n, 0.0), rho(m, 0.0);
    int32_t pendcount = 0;
    for (int32_t step = 0; step < 3 * m; step++) {
      int32_t enter;
      // Fixed columns never enter, so they keep their key for the whole trial.
      do enter = (int32_t)(rng() % (m + n));
      while (isbasic[enter] || (enter >= m && skx[enter - m] == LRX_SK_FIX));
      const int32_t p = (int32_t)(rng() % m), leave = basic[p];
      basic[p] = enter, isbasic[enter] = true, isbasic[leave] = false;
      // The keys change before the call below, which is handed skx. A leaving column gets a
      // nonbasic key and is therefore expected in the product again; row items have no key here.
      if (enter >= m) skx[enter - m] = LRX_SK_BAS;
      if (leave >= m) skx[leave - m] = LRX_SK_UPR;
      // pend, pos and pendcount carry over from step to step, and psimplex_pivotrow needs them
      // beside the row copy, which is not rebuilt inside this loop.
      usimplex_rowcopyremovecol(sys, &par, &st, m, n, skx.data(), A.get(), rc.get(), nz, nullptr, &pendcount,
                                pend.data(), pos.data(), enter, leave);
      std::vector<int32_t> rlist;
      for (int32_t i = 0; i < m; i++) {
        rho[i] = 0.0;
        // Every fifth step keeps a row with chance 1 in m, about one nonzero, and the other steps
        // with 1 in 4, so both very sparse and denser rho occur.
        if (rng() % (step % 5 == 0 ? m : 4) == 0) rho[i] = std::uniform_real_distribution<double>(-2, 2)(rng);
        if (rho[i] != 0.0) rlist.push_back(i);
      }
      int32_t count = 0;
      psimplex_pivotrow(sys, &par, &st, m, A.get(), rc.get(), (int32_t)rlist.size(), rho.data(), rlist.data(),
                        &count, out.data(), outlist.data(), marks.data(), pendcount, pend.data(), 0, 0, nullptr,
                        nullptr);
      if (rlist.size() == 1 && pendcount == 0) {  // one row: its whole active part
        const int32_t i = rlist[0];
        EXPECT_EQ(count, (int32_t)(rc.get()->end[i] - rc.get()->beg[i])) << step;
      }
      for (int32_t j = 0; j < n; j++) {
        if (skx[j] == LRX_SK_BAS || skx[j] == LRX_SK_FIX) continue;
        long double d = 0;
        for (auto [i, v] : cols[j]) d += (long double)v * rho[i];
        // An unmarked column counts as zero, so a column wrongly left out fails here as well as a
        // wrong value does.
        ASSERT_NEAR(marks[j] ? out[j] : 0.0, (double)d, 1e-12) << "column " << j << " step " << step;
      }
      // Only listed columns are cleared, as the next call needs empty marks and values; a mark set
      // without being listed would survive into the next step.
      for (int32_t k = 0; k < count; k++) marks[outlist[k]] = 0, out[outlist[k]] = 0.0;
    }
    // Rebuilt from the keys: basic and fixed columns are not in it, the pending work restarts.
    psimplex_buildrowcopy(sys, &st, &par, m, n, A.get(), rc.get(), &nz, skx.data(), 0, 0, nullptr);
    EXPECT_EQ(bigint_todouble(&st.work[PSIMPLEX_WORK_PENDING]), 0.0);
    for (int32_t i = 0; i < m; i++)
      for (int64_t e = rc.get()->beg[i]; e < rc.get()->end[i]; e++) {
        const int32_t j = rc.get()->sub[e];
        EXPECT_TRUE(skx[j] != LRX_SK_BAS && skx[j] != LRX_SK_FIX) << j;
      }
  }
  sysenv_delete(&sys);
}

TEST(PrimalPivotRow, MaintainedColumnsOneByOne) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  simparam par;
  simplex_initsettings(&par);
  simstat st{};
  simplex_initstate(sys, &st);
  // Columns 0: (1, 1), 1: (1, -1), 2: (0, 2); rho = (1, 1): products 2, 0, 2.
  const Cols cols = {{{0, 1.0}, {1, 1.0}}, {{0, 1.0}, {1, -1.0}}, {{1, 2.0}}};
  // The row copy is never built in this test and still holds the index -1 throughout, so the
  // products have to come from the columns of A.
  lyraxtest::SpCols A(sys, 2, cols), rc(sys, 3, fullrows(2, cols));
  const int32_t rlist[2] = {0, 1}, maint[2] = {1, 0}, maintmarks[3] = {1, 1, 0}, pend[3] = {0, 1, 2};
  const double rho[2] = {1, 1};
  std::vector<int32_t> marks(3, 0), outlist(3);
  // The value -9 shows which entries the call wrote, as no product here equals it.
  std::vector<double> out(3, -9.0);
  int32_t count = 0;
  // Restricted, maintained set (2) smaller than the pending set (3).
  psimplex_pivotrow(sys, &par, &st, 2, A.get(), rc.get(), 2, rho, rlist, &count, out.data(), outlist.data(),
                    marks.data(), 3, pend, 1, 2, maint, maintmarks);
  // Column 1 is maintained but its product 1 - 1 is zero, and column 2 has product 2 but is not
  // maintained, which leaves column 0.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(outlist[0], 0);
  EXPECT_EQ(out[0], 2.0);
  EXPECT_EQ(out[1], 0.0);   // written, not listed
  EXPECT_EQ(out[2], -9.0);  // not maintained
  EXPECT_EQ(marks, (std::vector<int32_t>{1, 0, 0}));
  sysenv_delete(&sys);
}

// Bounds of a perturbation problem: rows with close bounds, zero bounds.
struct Perturb {
  int32_t m = 4, n = 4;
  std::vector<int32_t> bkc = {LRX_BK_LO, LRX_BK_UP, LRX_BK_RA, LRX_BK_FX},
                       bkx = {LRX_BK_LO, LRX_BK_RA, LRX_BK_UP, LRX_BK_LO};
  // The bounds 1.0, 1.0 + 1e-12 and 1.0 + 2e-12 form the close group across rows and columns; 2, 3
  // and 5 stand apart. Sides that a key does not use are 0.
  std::vector<double> blc = {1.0, 0, 1.0 + 1e-12, 3}, buc = {0, 1.0, 5, 3}, blx = {0, 1.0, 0, 2.0},
                      bux = {0, 1.0 + 2e-12, 0, 0}, cc = {0, 0, 0, 0}, c = {1, 2, 1e7, 1};
  // Copies of the given bounds, both passed to the call and compared with afterwards. They must be
  // declared after the arrays they copy, since members are initialized in declaration order.
  std::vector<double> oblc = blc, obuc = buc, oblx = blx, obux = bux;
  void run(sysenv *sys, const simparam &par, simstat &st) {
    psimplex_perturbbounds(sys, &par, &st, m, n, cc.data(), 1.0, c.data(), blc.data(), buc.data(), blx.data(),
                           bux.data(), bkc.data(), bkx.data(), oblc.data(), obuc.data(), oblx.data(), obux.data(),
                           nullptr, nullptr);
  }
};

TEST(PrimalPerturb, CloseAndZeroBoundsMoveOutwards) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  simparam par;
  simplex_initsettings(&par);
  par.tols[1] = 1e-9;
  simstat st{};
  simplex_initstate(sys, &st);
  st.kind = 1;
  {  // Not allowed: nothing.
    // A Perturb of its own, so that the allowed run below starts from untouched bounds.
    Perturb p;
    p.run(sys, par, st);
    EXPECT_EQ(p.blc, p.oblc);
    EXPECT_EQ(st.primalperturbed, 0);
  }
  st.primalperturbok = 1;
  Perturb p;
  p.run(sys, par, st);
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(st.primalperturbed, 1);
  // Lower bounds only go down, upper bounds only up; fixed rows stay.
  for (int32_t i = 0; i < p.m; i++) {
    // Checked for unused sides too, such as the lower bound of the row with only an upper one;
    // equality is accepted.
    EXPECT_LE(p.blc[i], p.oblc[i]);
    EXPECT_GE(p.buc[i], p.obuc[i]);
  }
  for (int32_t j = 0; j < p.n; j++) {
    EXPECT_LE(p.blx[j], p.oblx[j]);
    EXPECT_GE(p.bux[j], p.obux[j]);
  }
  // Moving either side would turn the equation into a range.
  EXPECT_EQ(p.blc[3], 3.0);
  EXPECT_EQ(p.buc[3], 3.0);
  EXPECT_LT(p.blx[0], 0.0);  // zero lower bound moved
  EXPECT_GT(p.bux[2], 0.0);  // zero upper bound moved (cost 1e7: a hundredth of the amount)
  EXPECT_LT(p.bux[2], 1e-12);
  EXPECT_EQ(p.blx[3], 2.0);  // not in a close pair
  sysenv_delete(&sys);
}

TEST(PrimalPerturb, FailingAllocatorLeavesBounds) {
  // Fails the first, second and third allocation in turn, so the call has to make at least three
  // for fa.failed to hold each time.
  for (int64_t k = 1; k <= 3; k++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    ASSERT_NE(sys, nullptr);
    simparam par;
    simplex_initsettings(&par);
    simstat st{};
    simplex_initstate(sys, &st);
    st.primalperturbok = 1;
    Perturb p;
    // Counting from fa.count skips the allocations of the set-up above, so the failure falls
    // inside the perturbation.
    fa.fail_at = fa.count + k;
    p.run(sys, par, st);
    fa.fail_at = 0;
    EXPECT_TRUE(fa.failed) << k;
    EXPECT_EQ(st.status, 1) << k;
    // All or nothing: after a failure the flag stays 0 and the bounds equal the given ones, so
    // there is nothing to undo.
    EXPECT_EQ(st.primalperturbed, 0) << k;
    EXPECT_EQ(p.blc, p.oblc);
    EXPECT_EQ(p.buc, p.obuc);
    EXPECT_EQ(p.blx, p.oblx);
    EXPECT_EQ(p.bux, p.obux);
    // The environment goes first, so that the count of live blocks covers its own memory too.
    sysenv_delete(&sys);
    EXPECT_EQ(fa.live, 0) << k;
  }
}

}  // namespace
