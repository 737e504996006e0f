// The pricing configuration chosen at set-up and the degeneracy control of
// the primal iteration loop: perturbation mode, watch levels, undoing of
// fixings and the removal of the shifts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpub/sysenv.h"
#include "lyrax.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"
#include "support/lutest.h"
#include "support/ordertest.h"

namespace {

// Calls single decisions of the primal simplex with hand-made inputs and compares them with tables
// of expected results, so no LP is solved. The pricing choice turns problem shape and settings
// into a method, a mode and a flag in the state. The degeneracy tests keep working bounds beside
// their originals: the watch moves the working ones outward, and the removal brings them back in
// rounds, both through the shared state and its perturbed flag. The state's kind is set to 1
// before these calls, to match the index 1 used for settings and counters. The last tests cover
// the accuracy check of a pivot, the choice of a replacement position and the loading of a column.
struct MethodCase {
  const char *what;
  int32_t s, r, hotstart, m, n, nfixed, longest, dup, maxiter;
  // Expected results: method and mode come back in the pricing struct, wide in the state's
  // primalwide.
  int32_t method, mode, wide;
};

// With m = 10 and n = 40, rho is (40 + 15) / 10 = 5.5. The first and third case differ only in the
// longest column, 2 against 5, and get methods 1 and 7, so short columns are looked at before the
// rho limits. The wide flag needs rho above 50: n = 485 gives exactly 50 and no flag, n = 495
// gives 51 and, in a hot start, the flag 2.
TEST(PrimalLoopSetup, MethodChoice) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  // rho = ((n - fixed) + 1.5 m) / m.
  const MethodCase cases[] = {
      {"cold, short columns, rho > 3", 0, 50, 0, 10, 40, 0, 2, -1, 10000, 1, 1, 0},
      {"cold, rho < 4", 0, 50, 0, 10, 20, 0, 5, -1, 10000, 5, 10, 0},
      {"cold, rho < 6, r 50", 0, 50, 0, 10, 40, 0, 5, -1, 10000, 7, 10, 0},
      {"cold, rho < 8, r 20", 0, 20, 0, 10, 60, 0, 5, -1, 10000, 3, 10, 0},
      {"cold, rho 50 exactly: no wide flag", 0, 50, 0, 10, 485, 0, 5, -1, 10000, 1, 1, 0},
      {"s 3, r 51", 3, 51, 0, 10, 40, 0, 5, -1, 10000, 7, 7, 0},
      {"s 3, r 50", 3, 50, 0, 10, 40, 0, 5, -1, 10000, 3, 3, 0},
      {"s 12, r 20", 12, 20, 0, 10, 40, 0, 5, -1, 10000, 3, 3, 0},
      {"s 12, r 30", 12, 30, 0, 10, 40, 0, 5, -1, 10000, 7, 7, 0},
      {"s 8 unchanged", 8, 90, 0, 10, 40, 0, 5, -1, 10000, 8, 8, 0},
      {"hot, many duplicates", 0, 50, 1, 10, 40, 0, 5, 13, 10000, 1, 1, 0},
      {"hot, rho < 10, short run", 0, 40, 1, 10, 40, 0, 5, 0, 1000, 3, 3, 0},
      {"hot, rho < 10", 0, 50, 1, 10, 40, 0, 5, 0, 1000, 7, 10, 0},
      {"hot, rho 60: wide", 0, 50, 1, 10, 585, 0, 5, -1, 10000, 1, 1, 2},
      {"hot, rho 51: wide, mode 10", 0, 50, 1, 10, 495, 0, 5, -1, 10000, 1, 10, 2},
  };
  for (const MethodCase &c : cases) {
    // Settings and state are built afresh for each case, defaults first and then the overrides, so
    // nothing carries over from the case before.
    simparam par;
    simplex_initsettings(&par);
    simstat st{};
    simplex_initstate(sys, &st);
    st.kind = 1;
    // Selection 0 leaves the method to the problem's shape. For 3 and 12 the restriction value
    // decides between methods 3 and 7, with different limits: 50 still gives 3 for selection 3,
    // while 30 already gives 7 for selection 12.
    par.selection[1] = c.s, par.primalrestrict = c.r, par.hotstart = c.hotstart, par.maxiter[1] = c.maxiter;
    psimplex_pricing pr{};
    psimplex_choosemethod(&par, &st, c.m, c.n, c.nfixed, c.longest, c.dup, &pr);
    EXPECT_EQ(pr.method, c.method) << c.what;
    EXPECT_EQ(pr.mode, c.mode) << c.what;
    EXPECT_EQ(st.primalwide, c.wide) << c.what;
    EXPECT_EQ(pr.ifmethod, 1) << c.what;
    EXPECT_EQ(pr.devexperiod, 10000) << c.what;
  }
  sysenv_delete(&sys);
}

// Four rows (bounds [0, 1]), two columns; a slack basis at the lower bounds.
struct Degen {
  // The values are chosen to be degenerate: rows 0 and 1 sit at their lower bound 0, row 2 at its
  // upper bound 1, and only row 3, at 0.5, is strictly inside. Both columns are nonbasic at their
  // lower bounds 0 and 1.
  int32_t m = 4, n = 2;
  std::vector<int32_t> bkc = std::vector<int32_t>(4, LRX_BK_RA), bkx = {LRX_BK_RA, LRX_BK_LO}, head = {0, 1, 2, 3},
                       skc = std::vector<int32_t>(4, LRX_SK_BAS), skx = {LRX_SK_LOW, LRX_SK_LOW};
  std::vector<double> blc = std::vector<double>(4, 0.0), buc = std::vector<double>(4, 1.0), blx = {0, 1},
                      bux = {2, 0}, xb = {0, 0, 1, 0.5}, cc = std::vector<double>(4, 0.0), c = {1, 1},
                      xc = {0, 0, 1, 0.5}, xx = {0, 1};
  // Members are initialized in the order of declaration, so these originals must stay below the
  // working bounds they copy.
  std::vector<double> oblc = blc, obuc = buc, oblx = blx, obux = bux;
};

TEST(PrimalDegeneracy, PerturbationModeAndWatch) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  simparam par;
  simplex_initsettings(&par);
  par.tolx[1] = 1e-6;
  par.maxiter[1] = 1000;
  simstat st{};
  simplex_initstate(sys, &st);
  st.kind = 1;
  // Takes the settings and the state by reference, so each block below changes them first and then
  // calls with a fresh Degen.
  auto mode = [&](Degen &d) {
    return psimplex_perturbmode(sys, &par, &st, d.m, d.n, d.cc.data(), 1.0, d.c.data(), d.blc.data(), d.buc.data(),
                                d.blx.data(), d.bux.data(), d.bkc.data(), d.bkx.data(), d.oblc.data(), d.obuc.data(),
                                d.oblx.data(), d.obux.data(), nullptr, nullptr);
  };
  {  // Degeneracy setting 0: off, the allowed flag cleared, nothing moved.
    Degen d;
    par.degen = 0, st.primalperturbok = 1;
    EXPECT_EQ(mode(d), 0);
    EXPECT_EQ(st.primalperturbok, 0);
    EXPECT_EQ(d.blc, d.oblc);
  }
  {  // Within 40 iterations of the limit: never perturbed.
    Degen d;
    // The limit is 1000, so 961 iterations leave only 39.
    par.degen = 1, st.primalperturbok = 1, st.counters[1][PSIMPLEX_CNT_ITER] = 961;
    EXPECT_EQ(mode(d), 0);
    EXPECT_EQ(d.blc, d.oblc);
    // Put back to zero, or the blocks below would also count as close to the limit.
    st.counters[1][PSIMPLEX_CNT_ITER] = 0;
  }
  {  // A cold start: mode 3; a hot start: mode 2, nothing perturbed yet.
    Degen d;
    // Set again because a call may clear the flag, as the one with setting 0 did.
    st.primalperturbok = 1;
    EXPECT_EQ(mode(d), 3);
    par.hotstart = 1;
    Degen h;
    EXPECT_EQ(mode(h), 2);
    EXPECT_EQ(h.blc, h.oblc);
    par.hotstart = 0;
  }
  // The watch: levels by the share g of degenerate iterations.
  struct WatchCase {
    int32_t mode, degiter;
    bool perturbed;
    int32_t level;
  };
  const WatchCase cases[] = {{3, 251, false, 3}, {3, 151, false, 2}, {3, 101, false, 1}, {3, 25, false, 0},
                             {2, 400, false, 2}, {2, 400, true, 3},  {1, 480, false, 1}, {1, 480, true, 3},
                             {1, 400, true, 2}};
  // Over a window of 500 iterations, 251 degenerate ones are a share of 0.502 and give level 3 in
  // mode 3, while 25 are 0.05 and give level 0. Bounds that are already perturbed raise the level:
  // in mode 2 a share of 0.8 gives 2 without and 3 with perturbation.
  for (const WatchCase &w : cases) {
    Degen d;
    st.primalperturbok = 1, st.primalperturbed = w.perturbed ? 1 : 0;
    st.counters[1][PSIMPLEX_CNT_ITER] = 500, st.counters[1][PSIMPLEX_CNT_DEGITER] = w.degiter;
    psimplex_degen dg{w.mode, 500, 0, 0, 0, 0};
    const int32_t level = psimplex_degenwatch(&par, &st, &dg, 2, 1e-6, 0.0, d.m, d.head.data(), d.xb.data(),
                                              d.cc.data(), d.c.data(), 1.0, nullptr, nullptr, d.bkc.data(),
                                              d.bkx.data(), d.blc.data(), d.buc.data(), d.blx.data(), d.bux.data(),
                                              d.oblc.data(), d.obuc.data(), d.oblx.data(), d.obux.data());
    const std::string what = "mode " + std::to_string(w.mode) + " deg " + std::to_string(w.degiter);
    EXPECT_EQ(level, w.level) << what;
    // The mark takes over the count of degenerate iterations at level 0 too, not only when bounds
    // move.
    EXPECT_EQ(dg.mark, w.degiter) << what;
    // Level 3 also lengthens the window from 500 to 800 iterations.
    EXPECT_EQ(dg.window, level == 3 ? 800 : 500) << what;
    if (level > 0) {
      // Rows 0, 1 sit on their lower bound, row 2 on its upper: those move out.
      EXPECT_LT(d.blc[0], 0.0) << what;
      EXPECT_LT(d.blc[1], 0.0) << what;
      EXPECT_GT(d.buc[2], 1.0) << what;
      // Row 3 is basic but strictly between its bounds, so it does not block a step and neither
      // bound is moved.
      EXPECT_EQ(d.blc[3], 0.0) << what;
      EXPECT_EQ(d.buc[3], 1.0) << what;
      // Any level above 0 sets the flag, also when the case started unperturbed; the later removal
      // of the shifts depends on it.
      EXPECT_EQ(st.primalperturbed, 1) << what;
    } else {
      EXPECT_EQ(d.blc, d.oblc) << what;
    }
  }
  sysenv_delete(&sys);
}

TEST(PrimalDegeneracy, RemovalRestoresAfterThreeRounds) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  simparam par;
  simplex_initsettings(&par);
  simstat st{};
  simplex_initstate(sys, &st);
  st.kind = 1;
  const std::vector<std::vector<std::pair<int32_t, double>>> cols = {{{0, 1.0}}, {{1, 2.0}}};
  lyraxtest::SpCols A(sys, 4, cols);
  Degen d;
  // Shifts of 1e-3 on row 0's lower and column 0's upper bound; row 0 sits
  // at its shifted lower bound.
  d.blc[0] = -1e-3, d.bux[0] = 2 + 1e-3, d.xc[0] = -1e-3;
  // Row 0 becomes nonbasic at its lower bound, so its value has to follow when that bound moves
  // back.
  d.skc[0] = LRX_SK_LOW, d.skc[3] = LRX_SK_BAS;
  // The shifts were made by hand, so the flag that announces them is set by hand as well.
  st.primalperturbed = 1;
  psimplex_degen dg{0, 500, 0, 1, 0, 0};
  double ratiotol = 1e-9;
  // Every call works on the same bounds, counter and tolerance, so each round goes on from where
  // the last one ended.
  auto round = [&]() {
    return psimplex_removeshifts(sys, &par, &st, &dg, d.m, d.n, A.get(), d.skc.data(), d.skx.data(), d.xc.data(),
                                 d.xx.data(), d.blc.data(), d.buc.data(), d.blx.data(), d.bux.data(), d.oblc.data(),
                                 d.obuc.data(), d.oblx.data(), d.obux.data(), 1e-9, &ratiotol);
  };
  // Rounds 1 to 3 halve the shifts; the fourth restores the bounds exactly.
  for (int32_t r = 1; r <= 3; r++) {
    EXPECT_EQ(round(), 1);
    EXPECT_EQ(dg.rounds, r);
    // The lower bound goes from -1e-3 to -5e-4, -2.5e-4 and -1.25e-4, halving the distance to the
    // original each time.
    EXPECT_NEAR(d.blc[0], -1e-3 / (1 << r), 1e-15) << r;
    EXPECT_NEAR(d.bux[0], 2 + 1e-3 / (1 << r), 1e-15) << r;
    // The value may lag at the bound of the round before but not lie below it: in round 1 the
    // limit is -5e-4 - 5e-4 = -1e-3.
    EXPECT_GE(d.xc[0], d.blc[0] - 0.5 * 1e-3 / (1 << (r - 1)) - 1e-15) << r;
    EXPECT_EQ(st.primalperturbed, 1);
  }
  EXPECT_EQ(round(), 1);
  // Compared exactly, unlike the halved bounds: the originals are copied back, with no rounding
  // left over.
  EXPECT_EQ(d.blc, d.oblc);
  EXPECT_EQ(d.buc, d.obuc);
  EXPECT_EQ(d.blx, d.oblx);
  EXPECT_EQ(d.bux, d.obux);
  EXPECT_EQ(d.xc[0], 0.0);  // the nonbasic value is put back onto its bound
  EXPECT_EQ(st.primalperturbed, 0);
  EXPECT_EQ(round(), 0);  // nothing left to remove
  // By the end the ratio test tolerance has also been tightened, from 1e-9 to 1e-12.
  EXPECT_DOUBLE_EQ(ratiotol, 1e-12);
  sysenv_delete(&sys);
}

TEST(PrimalDegeneracy, UndoFixings) {
  const int32_t m = 1;
  // All four columns are fixed at their current value, with both working bounds equal to it.
  std::vector<int32_t> bkx = {LRX_BK_FX, LRX_BK_FX, LRX_BK_FX, LRX_BK_FX}, skx(4, LRX_SK_FIX);
  std::vector<double> blx = {3, 1, 0.5, 7}, bux = blx, oblx = {2, 0, -1e300, 0}, obux = {3, 4, 1e300, 0},
                      xx = {3, 1, 0.5, 7};
  // Items below m are rows and the others are columns, shifted by m; the key beside each is the
  // bound type to give back. Item 0 is a row, yet it counts in the result of 5 although no row
  // array is passed.
  const std::vector<int32_t> items = {0, m + 0, m + 1, m + 2, m + 3}, keys = {LRX_BK_FX, LRX_BK_RA, LRX_BK_LO,
                                                                              LRX_BK_FR, LRX_BK_FX};
  int32_t count = 5;
  EXPECT_EQ(psimplex_undofixings(m, &count, items.data(), keys.data(), bkx.data(), blx.data(), bux.data(),
                                 oblx.data(), obux.data(), skx.data(), xx.data()),
            5);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(bkx, (std::vector<int32_t>{LRX_BK_RA, LRX_BK_LO, LRX_BK_FR, LRX_BK_FX}));
  // The status follows from the value and the restored bounds. Column 0 has 3 in [2, 3] and is at
  // its upper bound, column 1 has 1 above its lower bound 0 and becomes superbasic, as does the
  // free column 2, and column 3 stays fixed.
  EXPECT_EQ(skx, (std::vector<int32_t>{LRX_SK_UPR, LRX_SK_SUPBAS, LRX_SK_SUPBAS, LRX_SK_FIX}));
  EXPECT_EQ(blx, (std::vector<double>{2, 0, 0, 0}));
  EXPECT_EQ(bux, (std::vector<double>{3, 0, 0, 0}));
  // A side that the restored type does not have is set to zero in the originals too: here 4
  // becomes 0 for a column with only a lower bound.
  EXPECT_EQ(obux[1], 0.0);
  EXPECT_EQ(oblx[2], 0.0);
}

}  // namespace

namespace {

TEST(PrimalPivotChecks, DigitTest) {
  struct DigitCase {
    double dref, dsel;
    int32_t sincedual, updates, level, recompute, late;
  };
  const DigitCase cases[] = {
      {1.0, 0.005, 100, 100, 0, 0, 0},     // |d_sel| <= 0.01: no test
      {1.0, 2.0, 11, 0, 0, 1, 0},          // no digit: duals recomputed
      {1.0, 2.0, 5, 15, 0, 0, 1},          // late refactorization
      {1.0, 2.0, 5, 21, 2, 0, 1},          // and refused with many updates
      {1.0, 1.1, 16, 0, 0, 1, 0},          // 2 digits, N > 15
      {1.0, 1.01, 20, 60, 0, 0, 1},        // 3 digits, U > 50
      {1.0, 1.0001, 101, 0, 0, 1, 0},      // 5 digits, N > 100
      {1.0, 1.0 + 1e-5, 101, 0, 0, 0, 0},  // 6 digits: N 101 is not above 150
      {1.0, 1.0 + 1e-9, 1000, 1000, 0, 0, 0},
  };
  // The more digits the two values share, the more work since the last refresh is tolerated. At 5
  // digits 101 iterations are over the limit of 100 and ask for new duals, while at 6 digits the
  // same 101 pass the limit of 150.
  for (const DigitCase &c : cases) {
    // Cleared for each case, so a flag left from the case before cannot be taken for a result.
    int32_t recompute = 0, late = 0;
    EXPECT_EQ(psimplex_digittest(c.dref, c.dsel, c.sincedual, c.updates, &recompute, &late), c.level) << c.dsel;
    EXPECT_EQ(recompute, c.recompute) << c.dsel;
    EXPECT_EQ(late, c.late) << c.dsel;
  }
}

TEST(PrimalPivotChecks, SingularExchangeAndColumnLoad) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  {
    // Columns 0: rows (2, 0); 1: rows (1, 2); 2: (1); basis: logical 0, cols 0, 1, 2.
    const std::vector<std::vector<std::pair<int32_t, double>>> cols = {
        {{2, 1.0}, {0, 2.0}}, {{1, 3.0}, {2, 4.0}}, {{1, 5.0}}};
    lyraxtest::SpCols A(sys, 4, cols);
    // Entries below 4 are logicals, the others columns shifted by 4, so positions 1 to 3 hold
    // columns 0 to 2. The search skips position r, which is why the second call passes over
    // position 2 and finds 3. A result equal to m means that no position fits.
    const int32_t head[4] = {0, 4, 5, 6};
    EXPECT_EQ(psimplex_singularexchange(4, 0, 1, head, A.get()), 2);  // first entry in row 1
    EXPECT_EQ(psimplex_singularexchange(4, 2, 1, head, A.get()), 3);  // not at r
    EXPECT_EQ(psimplex_singularexchange(4, 0, 0, head, A.get()), 4);  // row 0 is never first: none
    // Loads: a logical is -1 at its row; a column's entries all once.
    simstat st{};
    simplex_initstate(sys, &st);
    std::vector<double> v(4, 0.0);
    std::vector<int32_t> marks(4, 0), list(4);
    int32_t count = 0;
    psimplex_loadcolumn(&st, 4, A.get(), 3, v.data(), marks.data(), list.data(), &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(v[3], -1.0);
    // The caller cleans up: a load expects the values and marks to be zero on entry, while the
    // count is set anew.
    v[3] = 0, marks[3] = 0;
    for (int32_t rep = 0; rep < 6; rep++) {
      psimplex_loadcolumn(&st, 4, A.get(), 4, v.data(), marks.data(), list.data(), &count);
      ASSERT_EQ(count, 2);
      EXPECT_EQ(v, (std::vector<double>{2.0, 0.0, 1.0, 0.0}));
      EXPECT_EQ(marks, (std::vector<int32_t>{1, 0, 1, 0}));
      // Clears through the list only, which also tests it: a row missing there would keep its
      // value and mark and spoil the next repetition.
      for (int32_t k = 0; k < count; k++) v[list[k]] = 0, marks[list[k]] = 0;
    }
  }
  sysenv_delete(&sys);
}

}  // namespace
