// The primal ratio test (exact cases and brute force), the step that
// carries out its outcome, and the dual feasibility test.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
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

using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;

// A ratio test whose basic items are the logicals of m rows.
struct Ratio {
  int32_t m;
  std::vector<int32_t> bkc, head, list;
  std::vector<double> blc, buc, cc, xb, alpha;
  int32_t dir = 1, bkq = LRX_BK_LO, mode = 2;
  double cq = 0, xq = 0, lq = 0, uq = 0, epsx = 1e-9, tau = 1e-9, epsp = 1e-9, h = 0, dq = 0;
  int32_t result = -1, leave = -1;
  double theta = -7, sumsq = -1;
  explicit Ratio(int32_t rows)
      : m(rows), bkc(rows, LRX_BK_LO), head(rows), blc(rows, 0.0), buc(rows, 0.0), cc(rows, 0.0), xb(rows, 0.0),
        alpha(rows, 0.0) {
    for (int32_t i = 0; i < m; i++) head[i] = i;
  }
  void run(sysenv *sys, simstat *st) {
    list.clear();
    for (int32_t i = 0; i < m; i++)
      if (alpha[i] != 0.0) list.push_back(i);
    const Cols cols = {{{0, 1.0}}};
    lyraxtest::SpCols A(sys, std::max(m, 1), cols);
    const int32_t bkx[1] = {LRX_BK_LO};
    const double blx[1] = {0}, bux[1] = {0}, c[1] = {0};
    std::vector<int32_t> iwork(6 * (size_t)m + 1);
    std::vector<double> dwork(6 * (size_t)m + 1);
    psimplex_ratiotest(sys, nullptr, A.get(), st, 0, m, epsx, tau, epsp, h, cq, xq, lq, uq, nullptr, cc.data(), c,
                       bkc.data(), blc.data(), buc.data(), bkx, blx, bux, dir, (int32_t)list.size(), alpha.data(),
                       list.data(), bkq, mode, head.data(), xb.data(), &result, &leave, &theta, &dq, &sumsq,
                       (int32_t)iwork.size(), iwork.data(), (int32_t)dwork.size(), dwork.data());
  }
};

struct RatioCase {
  const char *what;
  Ratio r;
  int32_t result, leave;
  double theta;
};

Ratio entering(int32_t dir, int32_t bkq, double xq, double lq, double uq) {
  Ratio r(1);
  r.dir = dir, r.bkq = bkq, r.xq = xq, r.lq = lq, r.uq = uq;
  return r;
}

TEST(PrimalRatioTest, ExactCases) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  std::vector<RatioCase> cases = {
      {"flip up, nothing blocks", entering(1, LRX_BK_RA, 0.5, 0, 2), 1, 1, 1.5},
      {"flip down from below the bound", entering(-1, LRX_BK_LO, 0.5, 1, 0), 0, 1, 0.0},
      {"free toward zero from above", entering(-1, LRX_BK_FR, 2, 0, 0), 0, 1, -2.0},
      {"free toward zero from below", entering(1, LRX_BK_FR, -2, 0, 0), 1, 1, 2.0},
      {"free away from zero", entering(1, LRX_BK_FR, 2, 0, 0), 2, 1, 0.0},
  };
  {  // R + 1e-12 equal to the range: the flip wins; a little more room: the row leaves.
    Ratio r = entering(1, LRX_BK_RA, 0, 0, 1 + 1e-12);
    r.xb[0] = 1, r.alpha[0] = 1;
    cases.push_back({"Harris tie with the range", r, 1, 1, 1 + 1e-12});
    r.uq = 1 + 1e-9;
    cases.push_back({"Harris row first", r, 3, 0, 1.0});
    // Beyond its bound: mode 2 leaves at once, mode 1 passes it over.
    Ratio b = entering(1, LRX_BK_LO, 0, 0, 0);
    b.xb[0] = -0.5, b.alpha[0] = 1;
    cases.push_back({"beyond its bound, mode 2", b, 3, 0, 0.0});
    b.mode = 1;
    cases.push_back({"beyond its bound, mode 1", b, 2, 1, 0.0});
  }
  {  // Phase one: two passable breakpoints; the last group's pivot 0.005
     // fails against the largest preferred pivot 0.03 and the walk back takes
     // the first; 0.01 passes and is taken itself.
    Ratio r(2);
    r.mode = 0, r.dq = -1, r.xb = {0.03, 0.01}, r.alpha = {0.03, 0.005};
    cases.push_back({"phase one, small pivot replaced", r, 3, 0, 1.0});
    r.xb = {0.03, 0.02}, r.alpha = {0.03, 0.01};
    cases.push_back({"phase one, pivot kept", r, 3, 1, 2.0});
  }
  for (RatioCase &c : cases) {
    simstat st{};
    simplex_initstate(sys, &st);
    c.r.run(sys, &st);
    EXPECT_EQ(c.r.result, c.result) << c.what;
    EXPECT_EQ(c.r.leave, c.leave) << c.what;
    EXPECT_DOUBLE_EQ(c.r.theta, c.theta) << c.what;
  }
  sysenv_delete(&sys);
}

// Harris modes against brute force on random feasible bases: with no Harris
// allowance the step is exactly the shortest ratio or the entering range;
// with one no basic item ends farther outside its bounds than the allowance.
TEST(PrimalRatioTest, HarrisAgainstBruteForce) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int32_t keys[5] = {LRX_BK_LO, LRX_BK_UP, LRX_BK_RA, LRX_BK_FX, LRX_BK_FR};
  int32_t flips = 0, leaves = 0, unbounded = 0;
  for (int32_t t = 0; t < 400; t++) {
    const int32_t m = 1 + t % 9;
    Ratio r(m);
    r.mode = 1 + t % 2;
    r.h = t % 3 == 0 ? 0.0 : 1e-6 * (1 + t % 5);
    for (int32_t i = 0; i < m; i++) {
      r.bkc[i] = keys[rng() % 5];
      r.blc[i] = -u(rng), r.buc[i] = r.bkc[i] == LRX_BK_FX ? r.blc[i] : u(rng);
      const double lo = usimplex_haslower(r.bkc[i]) ? r.blc[i] : -1, up = usimplex_hasupper(r.bkc[i]) ? r.buc[i] : 1;
      r.xb[i] = rng() % 4 == 0 ? (rng() % 2 ? lo : up) : lo + (up - lo) * u(rng);
      const int32_t kind = rng() % 4;
      r.alpha[i] = kind == 0 ? 0.0 : kind == 1 ? 1e-11 : (u(rng) - 0.5) * 4;
      r.cc[i] = u(rng) - 0.5;
    }
    r.dir = rng() % 2 ? 1 : -1;
    r.bkq = keys[rng() % 5];
    if (r.bkq == LRX_BK_FX) r.bkq = LRX_BK_RA;
    r.lq = -u(rng), r.uq = u(rng) * 3, r.xq = r.bkq == LRX_BK_UP ? r.uq : r.lq;
    if (r.bkq == LRX_BK_FR) r.xq = 0;
    r.cq = u(rng);
    simstat st{};
    simplex_initstate(sys, &st);
    r.run(sys, &st);
    const std::string what = "case " + std::to_string(t);
    // Brute force over the positions that block.
    double best = DBL_MAX, cb = 0, sq = 0;
    for (int32_t i = 0; i < m; i++) {
      const double a = r.dir > 0 ? r.alpha[i] : -r.alpha[i];
      cb += r.cc[i] * r.alpha[i];
      if (r.alpha[i] != 0) sq += a * a;
      if (a > r.epsp && usimplex_haslower(r.bkc[i])) best = std::min(best, (r.xb[i] - r.blc[i]) / a);
      if (a < -r.epsp && usimplex_hasupper(r.bkc[i])) best = std::min(best, (r.buc[i] - r.xb[i]) / -a);
    }
    const bool bounded = r.dir > 0 ? usimplex_hasupper(r.bkq) : usimplex_haslower(r.bkq);
    const double range = bounded ? (r.dir > 0 ? r.uq - r.xq : r.xq - r.lq) : DBL_MAX;
    EXPECT_DOUBLE_EQ(r.dq, r.cq - cb) << what;
    EXPECT_NEAR(r.sumsq, sq, 1e-12) << what;
    if (best == DBL_MAX && range == DBL_MAX) {
      EXPECT_EQ(r.result, 2) << what;
      unbounded++;
      continue;
    }
    ASSERT_NE(r.result, 2) << what;
    const double step = std::fabs(r.theta);
    EXPECT_EQ(r.theta < 0, r.dir < 0 && step > 0) << what;
    if (r.result <= 1) {
      EXPECT_EQ(r.result, r.dir > 0 ? 1 : 0) << what;
      EXPECT_EQ(step, range) << what;
      EXPECT_EQ(r.leave, m) << what;
      flips++;
    } else {
      ASSERT_LT(r.leave, m) << what;
      EXPECT_EQ(r.result, (r.dir > 0 ? r.alpha[r.leave] : -r.alpha[r.leave]) > 0 ? 3 : 4) << what;
      EXPECT_LT(step, range + 1e-12) << what;
      leaves++;
    }
    if (r.h == 0.0) EXPECT_NEAR(step, std::min(best, range), 1e-12) << what;
    // No basic item ends outside its bounds by more than the allowance.
    for (int32_t i = 0; i < m; i++) {
      const double x = r.xb[i] - r.theta * r.alpha[i];
      if (std::fabs(r.alpha[i]) <= r.epsp) continue;
      if (usimplex_haslower(r.bkc[i])) EXPECT_GE(x, r.blc[i] - r.h - 1e-12) << what << " row " << i;
      if (usimplex_hasupper(r.bkc[i])) EXPECT_LE(x, r.buc[i] + r.h + 1e-12) << what << " row " << i;
    }
  }
  EXPECT_GT(flips, 20);
  EXPECT_GT(leaves, 100);
  EXPECT_GT(unbounded, 2);
  sysenv_delete(&sys);
}

// One step on a 2 x 2 problem: rows 0 (FX) and 1 (LO), columns 0 and 1; the
// logicals basic, column 0 entering.
struct Step {
  sysenv *sys;
  simparam par;
  simstat st{};
  Cols cols = {{{0, 1.0}, {1, 2.0}}, {{1, 1.0}}};
  lyraxtest::SpCols A;
  std::vector<int32_t> bkc = {LRX_BK_FX, LRX_BK_LO}, bkx = {LRX_BK_RA, LRX_BK_FX}, skc = {LRX_SK_BAS, LRX_SK_BAS},
                       skx = {LRX_SK_LOW, LRX_SK_FIX}, head = {0, 1}, list = {0, 1}, pend = {0, 0}, marks = {0, 0};
  std::vector<double> blc = {1, 0}, buc = {1, 0}, blx = {0, 0}, bux = {5, 0}, xc = {1, 3}, xx = {0, 0},
                      xb = {1, 3}, alpha = {-1, -2};
  int32_t pendcount = 0, eq = 1;
  explicit Step(sysenv *s) : sys(s), A(s, 2, cols) {
    simplex_initsettings(&par);
    simplex_initstate(sys, &st);
    st.kind = 1;
  }
  void apply(int32_t result, int32_t r, double theta, int32_t method = 1) {
    psimplex_applystep(sys, &par, &st, method, nullptr, 2, 1e-6, theta, 2, bkc.data(), blc.data(), buc.data(),
                       bkx.data(), blx.data(), bux.data(), skc.data(), skx.data(), xx.data(), xc.data(), head.data(),
                       xb.data(), A.get(), nullptr, 0, 2, 2, alpha.data(), list.data(), result, r, &pendcount,
                       pend.data(), marks.data(), &eq, nullptr, 0, nullptr);
  }
};

TEST(PrimalStep, FlipsBasisChangesAndCounts) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  {  // A bound flip of column 0 to its upper bound 5: no basis change.
    Step s(sys);
    s.apply(1, 2, 5.0);
    EXPECT_EQ(s.skx[0], LRX_SK_UPR);
    EXPECT_EQ(s.xx[0], 5.0);
    EXPECT_EQ(s.xb, (std::vector<double>{6, 13}));
    EXPECT_EQ(s.head, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(s.st.counters[1][PSIMPLEX_CNT_FLIPS], 1);
    EXPECT_EQ(s.st.counters[1][PSIMPLEX_CNT_DEGITER], 1);
  }
  {  // Row 0's logical (fixed row) leaves overshooting by 1e-3: put back at
     // its bound + b with key 5; the equality count drops; the step is not
     // degenerate.
    Step s(sys);
    s.apply(4, 0, 0.001);
    EXPECT_EQ(s.skc[0], LRX_SK_FIX);
    EXPECT_EQ(s.xc[0], 1.0 + 1e-6);
    EXPECT_EQ(s.head[0], 2);
    EXPECT_EQ(s.skx[0], LRX_SK_BAS);
    EXPECT_EQ(s.xb[0], 0.001);
    EXPECT_EQ(s.eq, 0);
    EXPECT_EQ(s.st.counters[1][PSIMPLEX_CNT_DEGITER], 0);
  }
  {  // Row 1 leaves after a tiny step: |alpha_r theta| <= b / 10000 is degenerate.
    Step s(sys);
    s.xb[1] = 0.0, s.xc[1] = 0.0;
    s.apply(3, 1, 5e-11);
    EXPECT_EQ(s.skc[1], LRX_SK_LOW);
    EXPECT_EQ(s.xc[1], 1e-10);
    EXPECT_EQ(s.st.counters[1][PSIMPLEX_CNT_DEGITER], 1);
    EXPECT_EQ(s.eq, 1);
  }
  {  // A free entering variable flipped toward zero stays superbasic.
    Step s(sys);
    s.bkx[0] = LRX_BK_FR, s.skx[0] = LRX_SK_SUPBAS, s.xx[0] = -2;
    s.apply(1, 2, 2.0);
    EXPECT_EQ(s.skx[0], LRX_SK_SUPBAS);
    EXPECT_EQ(s.xx[0], 0.0);
  }
  {
    Step s(sys);
    EXPECT_DEATH(s.apply(2, 2, 1.0), "Unbound model");
  }
  sysenv_delete(&sys);
}

TEST(PrimalStep, DualFeasibilityTest) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  // min x0 - x1 over one row x0 + x1 (LO 1); basis: column 0; column 1 at
  // its upper bound 2 (key RA), the logical at its lower bound.
  Cols cols = {{{0, 1.0}}, {{0, 1.0}}};
  lyraxtest::SpCols A(sys, 1, cols);
  simparam par;
  simplex_initsettings(&par);
  par.tols[1] = 1e-9, par.tolx[1] = 1e-9;
  simstat st{};
  simplex_initstate(sys, &st);
  st.kind = 1;
  const int32_t bkc[1] = {LRX_BK_LO}, bkx[2] = {LRX_BK_LO, LRX_BK_RA}, head[1] = {1};
  int32_t skc[1] = {LRX_SK_LOW}, skx[2] = {LRX_SK_BAS, LRX_SK_UPR};
  const double cc[1] = {0}, c[2] = {1, -1}, xb[1] = {0}, y1[1] = {0};
  double xc[1] = {1}, xx[2] = {0, 2}, y[1] = {1}, slc[1], suc[1], slx[2], sux[2], tol = 0;
  // y = 1: row reduced cost 1 (at lower: fine), column 1: -1 - 1 = -2 at its upper bound: fine.
  EXPECT_EQ(psimplex_checkdualfeasible(sys, &par, &st, 1, 2, cc, 1.0, 0.5, c, A.get(), bkc, bkx, 2, skc, skx, xc,
                                       xx, y, slc, suc, slx, sux, head, xb, y1, &tol),
            1);
  EXPECT_EQ(slc[0], 1.0);
  EXPECT_EQ(sux[1], 2.0);
  EXPECT_EQ(slx[0], 0.0);
  EXPECT_EQ(sux[0], 0.0);
  EXPECT_EQ(tol, 1e-9);
  EXPECT_DOUBLE_EQ(st.primalobj, 0.5 + 0 - 2);
  // Column 1 at its lower bound with d = -2: not dual feasible.
  skx[1] = LRX_SK_LOW;
  EXPECT_EQ(psimplex_checkdualfeasible(sys, &par, &st, 1, 2, cc, 1.0, 0.0, c, A.get(), bkc, bkx, 2, skc, skx, xc,
                                       xx, y, slc, suc, slx, sux, head, xb, y1, &tol),
            0);
  // A superbasic column spoils the basis even with zero reduced costs,
  // unless it is free and near zero.
  const double c2[2] = {1, 1};
  skx[1] = LRX_SK_SUPBAS;
  xx[1] = 0.5;
  EXPECT_EQ(psimplex_checkdualfeasible(sys, &par, &st, 1, 2, cc, 1.0, 0.0, c2, A.get(), bkc, bkx, 2, skc, skx, xc,
                                       xx, y, slc, suc, slx, sux, head, xb, y1, &tol),
            0);
  const int32_t bkxfree[2] = {LRX_BK_LO, LRX_BK_FR};
  xx[1] = 1e-12;
  EXPECT_EQ(psimplex_checkdualfeasible(sys, &par, &st, 1, 2, cc, 1.0, 0.0, c2, A.get(), bkc, bkxfree, 2, skc, skx,
                                       xc, xx, y, slc, suc, slx, sux, head, xb, y1, &tol),
            1);
  sysenv_delete(&sys);
}

// The split of the reduced costs of y (the dual slacks of an interrupted
// run and of the final duals): slc - suc = cc + y, slx - sux = c - A^T y,
// both parts non-negative, a zero reduced cost split as 0 and -0.
TEST(PrimalStep, SplitDuals) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  const Cols cols = {{{0, 1.0}, {1, 2.0}}, {{1, -1.0}}, {}};
  lyraxtest::SpCols A(sys, 2, cols);
  const double cc[2] = {0.5, 0}, c[3] = {1, -3, 0}, y[2] = {-1, 2};
  double slc[2], suc[2], slx[3], sux[3];
  psimplex_splitduals(sys, nullptr, 2, 3, cc, c, A.get(), y, slc, suc, slx, sux);
  // rows: 0.5 - 1 = -0.5, 0 + 2 = 2; columns: 1 - (-1 + 4) = -2, -3 - (-2) = -1, 0.
  const double dr[2] = {-0.5, 2}, dx[3] = {-2, -1, 0};
  for (int32_t i = 0; i < 2; i++) {
    EXPECT_EQ(slc[i] - suc[i], dr[i]);
    EXPECT_GE(slc[i], 0.0);
    EXPECT_GE(suc[i], 0.0);
  }
  for (int32_t j = 0; j < 3; j++) {
    EXPECT_EQ(slx[j] - sux[j], dx[j]);
    EXPECT_GE(slx[j], 0.0);
    EXPECT_GE(sux[j], 0.0);
  }
  EXPECT_TRUE(std::signbit(sux[2]));
  sysenv_delete(&sys);
}

}  // namespace
