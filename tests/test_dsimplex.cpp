// The dual simplex iteration routines against truth: the leaving-row
// selection, the basic values and reduced costs, the basic value update,
// the pivot row against rho'A, the ratio test with bound flips against a
// brute-force piecewise-linear minimisation, steepest-edge weights against
// 1 + |e_p'B^-1|^2, iterations on random problems checked against dense
// recomputation, and the second iteration loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "cpub/bigint.h"
#include "lu/luupd.h"
#include "support/dualfix.h"
#include "support/farkas.h"
#include "support/plantedlp.h"
#include "support/testsupport.h"
#include "../bench/netlibbasis.h"

namespace {

using lyraxtest::DualBasis;
using lyraxtest::RatioList;
using lyraxtest::SVec;

// A candidate list over m positions with its own storage.
struct CandList {
  std::vector<int32_t> list, marks;
  std::vector<double> values;
  usimplex_candlist cl{};
  explicit CandList(int32_t m) : list(m + 1), marks(m + 1, 0), values(m + 1, 0.0) {
    usimplex_candlistinit(0, 0, m, 0, list.data(), marks.data(), values.data(), &cl);
  }
};

// Basic variables of m logical rows with the given keys, bounds and values.
struct SelectCase {
  std::vector<int32_t> bk;
  std::vector<double> lo, up, x;
};

int32_t selectrow(sysenv *sys, simparam *par, simstat *st, int32_t rule, const SelectCase &s, double tol,
                  int32_t phase, const std::vector<double> &w, CandList &cl, int32_t *side, int32_t *count = nullptr,
                  double *sum = nullptr) {
  const int32_t m = (int32_t)s.bk.size();
  std::vector<int32_t> head(m), stamps(m, -1);
  std::iota(head.begin(), head.end(), 0);
  int32_t row = -1, c = 0;
  double su = 0;
  dsimplex_select(sys, par, st, rule, m, tol, s.bk.data(), s.lo.data(), s.up.data(), nullptr, nullptr, nullptr,
                  phase, head.data(), s.x.data(), w.data(), nullptr, stamps.data(), &cl.cl, &row, side, &c, &su);
  if (count) *count = c;
  if (sum) *sum = su;
  return row;
}

TEST(DsimplexSelect, FullAndWeightedPasses) {
  DualBasis f;
  const double tol = 1e-6;
  // Violations: 0 none, 1 below by 3, 2 above by 3 (tie with 1), 3 exactly tol, 4 below by 2.
  SelectCase s{{LRX_BK_RA, LRX_BK_LO, LRX_BK_UP, LRX_BK_LO, LRX_BK_FX},
               {0, 0, 0, 0, 1},
               {1, 0, 0, 0, 1},
               {0.5, -3.0, 3.0, -tol, -1.0}};
  {
    CandList cl(5);
    int32_t side = 0, cnt = 0;
    double sum = 0;
    EXPECT_EQ(selectrow(f.sys, &f.par, &f.stat, 2, s, tol, 3, {1, 1, 1, 1, 1}, cl, &side, &cnt, &sum), 1);
    EXPECT_EQ(side, 1);
    EXPECT_EQ(cnt, 3);  // exactly tol is no violation
    EXPECT_DOUBLE_EQ(sum, 8.0);
  }
  for (int32_t rule : {3, 4}) {
    // Weights 9 at position 1, 0 at position 4 (unscaled): 3/3 = 1, 3/1 = 3, 2.
    CandList cl(5);
    int32_t side = 0;
    EXPECT_EQ(selectrow(f.sys, &f.par, &f.stat, rule, s, tol, 3, {1, 9, 1, 1, 0}, cl, &side), 2) << rule;
    EXPECT_EQ(side, -1);
    CandList cl2(5);
    EXPECT_EQ(selectrow(f.sys, &f.par, &f.stat, rule, s, tol, 3, {1, 9, 4, 1, 0}, cl2, &side), 4) << rule;
    EXPECT_DOUBLE_EQ(cl2.values[4], 2.0);
  }
  // Phase 1 measures against zero on the finite sides: x = 0.5 of the RA row counts.
  CandList cl(5);
  int32_t side = 0;
  EXPECT_EQ(selectrow(f.sys, &f.par, &f.stat, 2, s, tol, 0, {1, 1, 1, 1, 1}, cl, &side), 1);
  EXPECT_EQ(cl.values[0], 0.5);
  // Nothing violated: row m, side 0.
  SelectCase ok{{LRX_BK_RA, LRX_BK_FR}, {0, 0}, {1, 0}, {0.5, 1e9}};
  CandList cl3(2);
  EXPECT_EQ(selectrow(f.sys, &f.par, &f.stat, 2, ok, tol, 3, {1, 1}, cl3, &side), 2);
  EXPECT_EQ(side, 0);
}

// The item timers are read only by the summary of debug level 1 and up: the
// clock is read, and a step's time added, exactly when timing is on and the
// summary will print them.
TEST(DsimplexTimers, ClockReadOnlyWhenTheSummaryPrintsIt) {
  struct Case {
    int32_t timing, debuglevel;
    bool timed;
  };
  const Case cases[] = {{0, 0, false}, {1, 0, false}, {0, 1, false}, {1, 1, true}, {2, 3, true}};
  for (const Case &k : cases) {
    DualBasis f;
    f.par.timing = k.timing;
    f.par.debuglevel = k.debuglevel;
    const double start = dsimplex_clockstart(f.sys, &f.par);
    EXPECT_EQ(start > 0.0, k.timed) << k.timing << " " << k.debuglevel;
    // From a zero start the charged time is the clock itself.
    dsimplex_charge(f.sys, &f.par, &f.stat, 2, 0.0);
    EXPECT_EQ(f.stat.timers[f.stat.kind][2] > 0.0, k.timed) << k.timing << " " << k.debuglevel;
    if (k.timed) EXPECT_GE(f.stat.timers[f.stat.kind][2], start);
  }
}

TEST(DsimplexSelect, PartialRuleKeepsTenAndDropsFeasible) {
  DualBasis f;
  const int32_t m = 600;
  SelectCase s;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(1.0, 2.0);
  for (int32_t i = 0; i < m; i++) {
    s.bk.push_back(LRX_BK_LO);
    s.lo.push_back(0.0);
    s.up.push_back(0.0);
    s.x.push_back(-u(rng));
  }
  CandList cl(m);
  int32_t side = 0;
  const std::vector<double> w(m, 1.0);
  const int32_t r = selectrow(f.sys, &f.par, &f.stat, 1, s, 1e-6, 3, w, cl, &side);
  EXPECT_LT(r, m);
  EXPECT_EQ(side, 1);
  EXPECT_LE(cl.cl.count, 10);
  // The scan stopped early (m/50 positions with a full list), not after a full turn.
  EXPECT_GT(cl.cl.scanpos, 0);
  EXPECT_LT(cl.cl.scanpos, m / 3 + 2);
  // A listed position that became feasible is dropped at the next call.
  ASSERT_GT(cl.cl.count, 0);
  const int32_t gone = cl.cl.list[0];
  s.x[gone] = 0.0;
  selectrow(f.sys, &f.par, &f.stat, 1, s, 1e-6, 3, w, cl, &side);
  EXPECT_EQ(cl.marks[gone], 0);
  for (int32_t k = 0; k < cl.cl.count; k++) EXPECT_NE(cl.cl.list[k], gone);
}

TEST(DsimplexSelect, UnknownRuleStops) {
  DualBasis f;
  SelectCase s{{LRX_BK_LO}, {0}, {0}, {-1.0}};
  CandList cl(1);
  int32_t side;
  EXPECT_DEATH(selectrow(f.sys, &f.par, &f.stat, 6, s, 1e-6, 3, {1}, cl, &side), "");
}

// ---- Problems ----

// planted_everykey with the columns made boxed around the planted point
// (the point stays optimal) when boxedcols is set.
lyraxtest::PlantedKeysLp plantedproblem(uint32_t seed, int32_t m, int32_t n, double density, bool boxedcols) {
  lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(seed, m, n, density);
  if (boxedcols) {
    for (int32_t j = 0; j < n; j++) {
      double &lo = p.lp.blx[j], &up = p.lp.bux[j];
      const int32_t bk = p.lp.bkx[j];
      if (bk == LRX_BK_FX) continue;
      if (bk == LRX_BK_LO || bk == LRX_BK_FR) up = p.x[j] + 20.0;
      if (bk == LRX_BK_UP || bk == LRX_BK_FR) lo = p.x[j] - 20.0;
      p.lp.bkx[j] = LRX_BK_RA;
    }
  }
  return p;
}

TEST(DsimplexWeights, ExactWeightsAndTheAllLogicalBasis) {
  for (int32_t trial = 0; trial < 4; trial++) {
    DualBasis f;
    const int32_t m = 20 + 25 * trial, n = 2 * m;
    f.load(plantedproblem(100 + trial, m, n, 0.1, false).lp);
    std::mt19937 rng(trial);
    ASSERT_TRUE(f.randomhead(rng, 0.6));
    std::vector<int32_t> iw(2 * m, 0), luiw(2 * m);
    std::vector<double> dw(2 * m, 0.0), ludw(m, 0.0);
    int32_t wk = 2;
    dsimplex_initweights(f.sys, &f.par, &f.stat, 4, 0, m, n, f.head.data(), f.skc.data(), f.skx.data(), f.lu, &wk,
                         f.rowweight.data(), f.colweight.data(), iw.data(), dw.data(), 2 * m, luiw.data(), m,
                         ludw.data());
    EXPECT_EQ(wk, 4);
    const std::vector<double> w = f.denseweights();
    for (int32_t p = 0; p < m; p++) {
      const int32_t v = f.head[p];
      const double got = v < m ? f.rowweight[v] : f.colweight[v - m];
      EXPECT_NEAR(got, w[p], 1e-12 * w[p]) << p;
    }
    for (int32_t k = 0; k < m; k++) ASSERT_EQ(iw[k], 0);
    for (int32_t k = 0; k < 2 * m; k++) ASSERT_EQ(dw[k], 0.0);
    // The all-logical basis: 2.0 everywhere, no solve.
    std::vector<int32_t> h(m);
    std::iota(h.begin(), h.end(), 0);
    ASSERT_EQ(f.factor(h), 0);
    const int64_t solves = ludat_getcallcount(f.lu, 18, 0) + ludat_getcallcount(f.lu, 19, 0);
    wk = 2;
    dsimplex_initweights(f.sys, &f.par, &f.stat, 4, 0, m, n, f.head.data(), f.skc.data(), f.skx.data(), f.lu, &wk,
                         f.rowweight.data(), f.colweight.data(), iw.data(), dw.data(), 2 * m, luiw.data(), m,
                         ludw.data());
    for (double x : f.rowweight) EXPECT_EQ(x, 2.0);
    for (double x : f.colweight) EXPECT_EQ(x, 2.0);
    EXPECT_EQ(ludat_getcallcount(f.lu, 18, 0) + ludat_getcallcount(f.lu, 19, 0), solves);
  }
  // The settings' pricing codes (0 free, 1 partial, 2 full, 3 approximate
  // steepest edge, 4 steepest edge, 5 devex), as the task's settings and the
  // driver's full-pricing finishing pass write them.
  const int32_t four = 4, three = 3;
  const struct {
    int32_t selection, hotstart;
    const int32_t *weightkind;
    int32_t rule;
  } rules[] = {{1, 0, nullptr, 1}, {1, 1, &four, 1}, {2, 1, nullptr, 2}, {2, 0, &four, 2}, {3, 0, nullptr, 3},
               {4, 1, &three, 4}, {0, 0, nullptr, 4}, {0, 1, nullptr, 3}, {0, 1, &four, 4}, {5, 0, nullptr, 4},
               {5, 1, &three, 3}, {5, 1, &four, 4}};
  for (const auto &c : rules)
    EXPECT_EQ(dsimplex_selectrule(c.selection, c.hotstart, c.weightkind), c.rule) << c.selection << " " << c.hotstart;
}

// ---- Basic values and reduced costs ----

TEST(DsimplexValues, ComputexbAndReducedCosts) {
  DualBasis f;
  const int32_t m = 40, n = 80;
  f.load(plantedproblem(7, m, n, 0.1, false).lp);
  std::mt19937 rng(1);
  ASSERT_TRUE(f.randomhead(rng, 0.5));
  f.setprimal();
  std::vector<int32_t> iw(3 * m, 0), marks(m, 0);
  std::vector<double> dw(2 * m, 0.0), sw(2 * m, 0.0);
  // A consistent point: the residual is below 1e-18 (or zero): nothing is solved.
  const std::vector<double> xb0 = f.xb;
  const int64_t calls = ludat_getcallcount(f.lu, 0, 0);
  (void)calls;
  for (int32_t i = 0; i < m; i++) f.xc[i] = f.xc[i];
  // Make the residual exactly zero: x_B from the exact equations of the slack rows.
  dsimplex_computexb(f.sys, &f.par, &f.stat, m, n, f.A->get(), f.xc.data(), f.xx.data(), f.head.data(),
                     f.xb.data(), f.lu, 3 * m, iw.data(), m, marks.data(), 2 * m, dw.data(), 2 * m, sw.data());
  EXPECT_LE(f.primalerror(), 1e-13);
  // Perturbed x_B is brought back.
  for (auto &v : f.xb) v += 1e-3;
  dsimplex_computexb(f.sys, &f.par, &f.stat, m, n, f.A->get(), f.xc.data(), f.xx.data(), f.head.data(),
                     f.xb.data(), f.lu, 3 * m, iw.data(), m, marks.data(), 2 * m, dw.data(), 2 * m, sw.data());
  EXPECT_LE(f.primalerror(), 1e-12);
  for (int32_t i = 0; i < m; i++) EXPECT_EQ(marks[i], 0);
  // One changed nonbasic value: the sparse path.
  for (int32_t j = 0; j < n; j++)
    if (f.skx[j] != LRX_SK_BAS) {
      f.xx[j] += 0.5;
      break;
    }
  dsimplex_computexb(f.sys, &f.par, &f.stat, m, n, f.A->get(), f.xc.data(), f.xx.data(), f.head.data(),
                     f.xb.data(), f.lu, 3 * m, iw.data(), m, marks.data(), 2 * m, dw.data(), 2 * m, sw.data());
  EXPECT_LE(f.primalerror(), 1e-12);
  // An all-zero problem point: residual zero, x_B untouched bit for bit.
  DualBasis g;
  lyraxtest::LpData z(3, 2);
  z.entry(0, 0, 1.0), z.entry(1, 1, 2.0), z.entry(2, 0, 1.0);
  for (int32_t i = 0; i < 3; i++) z.row(i, LRX_BK_FR, 0, 0);
  for (int32_t j = 0; j < 2; j++) z.var(j, LRX_BK_LO, 0, 0, 1.0);
  g.load(z);
  ASSERT_EQ(g.factor({0, 1, 2}), 0);
  g.xb = {1e-19, -1e-19, 0.0};
  const std::vector<double> gx = g.xb;
  std::vector<double> xc(3, 0.0);
  g.xc = {1e-19, -1e-19, 0.0};
  std::vector<int32_t> iw3(9, 0), mk3(3, 0);
  std::vector<double> dw3(6, 0.0), sw3(6, 7.0);
  dsimplex_computexb(g.sys, &g.par, &g.stat, 3, 2, g.A->get(), g.xc.data(), g.xx.data(), g.head.data(),
                     g.xb.data(), g.lu, 9, iw3.data(), 3, mk3.data(), 6, dw3.data(), 6, sw3.data());
  EXPECT_EQ(g.xb, gx);
  for (double v : sw3) EXPECT_EQ(v, 7.0);  // the sparse work was not touched: no solve
  (void)xb0;
}

TEST(DsimplexValues, ShiftPerturbAndRestore) {
  DualBasis f;
  const int32_t m = 30, n = 60;
  f.load(plantedproblem(9, m, n, 0.15, true).lp);
  std::vector<int32_t> h(m);
  std::iota(h.begin(), h.end(), 0);
  ASSERT_EQ(f.factor(h), 0);
  f.setduals();
  f.makedualfeasible();
  const double tol = f.par.tols[2];
  const std::vector<double> savedcc = f.cc, savedc = f.c;
  std::vector<double> work(2 * m, 0.0);
  // Two columns at upper with wrong-signed d: 50 tol is shifted, 200 tol is not.
  f.skx[0] = LRX_SK_UPR, f.c[0] = 50 * tol;
  f.skx[1] = LRX_SK_UPR, f.c[1] = 200 * tol;
  for (int32_t j : {0, 1})
    for (auto [i, v] : f.cols[j]) f.c[j] += v * f.y[i];
  const double c1 = f.c[1];
  dsimplex_reducedcosts(f.sys, &f.par, &f.stat, 3, m, n, f.head.data(), f.lu, savedcc.data(), savedc.data(),
                        f.cc.data(), f.c.data(), f.A->get(), f.y.data(), f.skc.data(), f.skx.data(), f.dc.data(),
                        f.dx.data(), 0, 1, 2 * m, work.data());
  EXPECT_EQ(f.dx[0], 0.0);
  EXPECT_NEAR(f.dx[1], 200 * tol, 1e-12);
  EXPECT_EQ(f.c[1], c1);
  EXPECT_EQ(f.stat.dualperturbed, 1);
  EXPECT_LE(f.dualerror(), 1e-12);
  // Perturb at level 3, then again at level 1: the perturbed costs stay.
  const dsimplex_lp lp = f.view();
  f.stat.dualperturbed = 0;
  const std::vector<double> c0 = f.c;
  dsimplex_perturbcosts(f.sys, &f.par, &f.stat, 3, 3, &lp, savedcc.data(), c0.data());
  EXPECT_EQ(f.stat.dualperturbed, 1);
  std::vector<int32_t> moved;
  for (int32_t j = 0; j < n; j++) {
    if (f.skx[j] == LRX_SK_LOW || f.skx[j] == LRX_SK_UPR) {
      EXPECT_NE(f.c[j], c0[j]) << j;
      if (std::fabs(f.c[j] - c0[j]) >= 1e-4) moved.push_back(j);
      // The perturbation keeps the sign of the reduced cost for the status
      // (column 1 was left wrong-signed above).
      if (j != 1)
        EXPECT_TRUE(f.skx[j] == LRX_SK_LOW ? f.dx[j] >= 0.0 : f.dx[j] <= 0.0) << j;
    }
  }
  // Costs already 1e-4 or more from their saved value are left by a later level.
  for (int32_t j = 0; j < n; j++)
    if (f.skx[j] == LRX_SK_LOW) f.c[j] = c0[j] + 1.5e-4, f.dx[j] += 1.5e-4;
  const std::vector<double> c2 = f.c;
  dsimplex_perturbcosts(f.sys, &f.par, &f.stat, 1, 3, &lp, savedcc.data(), c0.data());
  for (int32_t j = 0; j < n; j++)
    if (f.skx[j] == LRX_SK_LOW) EXPECT_EQ(f.c[j], c2[j]) << j;
  // Restore: the saved costs bit for bit, y refined, reduced costs recomputed.
  dsimplex_reducedcosts(f.sys, &f.par, &f.stat, 3, m, n, f.head.data(), f.lu, savedcc.data(), savedc.data(),
                        f.cc.data(), f.c.data(), f.A->get(), f.y.data(), f.skc.data(), f.skx.data(), f.dc.data(),
                        f.dx.data(), 1, 0, 2 * m, work.data());
  EXPECT_EQ(f.cc, savedcc);
  EXPECT_EQ(f.c, savedc);
  EXPECT_EQ(f.stat.dualperturbed, 0);
  EXPECT_LE(f.dualerror(), 1e-12);
}

// ---- Basic value update ----

// A work vector is empty after a clear at every fill: by its list while the
// list is complete (short or long), over all positions once it is dense
// (count dim with only the first few listed, the values set everywhere).
TEST(DsimplexSvec, ClearLeavesNothingAtEveryFill) {
  const int32_t dim = 10;
  struct Fill {
    int32_t listed;
    bool dense;
  };
  for (const Fill c : {Fill{0, false}, Fill{1, false}, Fill{3, false}, Fill{7, false}, Fill{10, false},
                       Fill{2, true}}) {
    SCOPED_TRACE(c.listed + (c.dense ? 100 : 0));
    SVec s(dim);
    for (int32_t k = 0; k < c.listed; k++) {
      const int32_t i = (3 * k + 1) % dim;
      s.idx[k] = i, s.marks[i] = 1, s.val[i] = -0.5 - k;
    }
    s.v.count = c.listed;
    if (c.dense) {
      for (int32_t i = 0; i < dim; i++) s.val[i] = 1.0 + i;
      s.v.count = dim;
    }
    dsimplex_svecclear(&s.v);
    EXPECT_EQ(s.v.count, 0);
    EXPECT_TRUE(s.empty());
  }
}

TEST(DsimplexUpdateXb, RulesAndEdges) {
  DualBasis f;
  const double tol = 1e-6;
  // Four logical basics: LO at 0, FR, UP at 0, RA [0, 1].
  const std::vector<int32_t> bk = {LRX_BK_LO, LRX_BK_FR, LRX_BK_UP, LRX_BK_RA};
  const std::vector<double> lo = {5, 0, 0, 0}, up = {0, 0, 0, 1}, cost = {1, 2, 3, 4}, w = {1, 1, 1, 4};
  const std::vector<int32_t> head = {0, 1, 2, 3};
  for (int32_t sparse = 0; sparse < 2; sparse++) {
    std::vector<double> xb = {0, 0, 0, 0}, val = {0.0, -7.0, -2.0, -3.0};
    std::vector<int32_t> marks = {1, 1, 1, 1}, idx = {0, 1, 2, 3};
    int32_t count = 4;
    CandList cl(4);
    double obj = 10.0;
    // Step -1: x_B += change; position 0 changes by exactly 0.
    auto run = sparse ? dsimplex_update_xbsparse : dsimplex_update_xb;
    run(f.sys, 0, 2, 4, bk.data(), lo.data(), tol, -1.0, up.data(), nullptr, nullptr, nullptr, cost.data(), nullptr,
        w.data(), nullptr, xb.data(), &obj, head.data(), idx.data(), marks.data(), val.data(), &count, nullptr,
        &cl.cl, 16, nullptr, 8, 8);
    EXPECT_EQ(xb, (std::vector<double>{0, 7, 2, 3}));
    EXPECT_DOUBLE_EQ(obj, 10.0 + 14 + 6 + 12);
    for (int32_t k = 0; k < 4; k++) EXPECT_EQ(marks[k], 0);
    // Bound mode 0: UP at 2 and RA at 3 violate the zero bounds; FR never listed.
    EXPECT_EQ(cl.marks[1], 0);
    EXPECT_EQ(cl.values[2], 2.0);
    EXPECT_EQ(cl.values[3], 3.0);
    EXPECT_EQ(cl.marks[0], 0);
    EXPECT_EQ(count, 4);  // the count is the caller's
  }
  // Bound mode 0: x = -2 tol with a lower bound gives 2 tol whatever the bound;
  // rule 3 divides by sqrt(w).
  {
    std::vector<double> xb = {0, 0, 0, -2 * tol}, val = {0, 0, 0, 2 * tol};
    std::vector<int32_t> marks = {0, 0, 0, 1}, idx = {3};
    int32_t count = 1;
    CandList cl(4);
    double obj = 0;
    dsimplex_update_xbsparse(f.sys, 0, 3, 4, bk.data(), lo.data(), tol, -1.0, up.data(), nullptr, nullptr, nullptr,
                             cost.data(), nullptr, w.data(), nullptr, xb.data(), &obj, head.data(), idx.data(),
                             marks.data(), val.data(), &count, nullptr, &cl.cl, 16, nullptr, 8, 8);
    EXPECT_DOUBLE_EQ(xb[3], -4 * tol);
    EXPECT_DOUBLE_EQ(cl.values[3], 4 * tol / 2.0);
    // Phase-2 bounds: position 0 (LO 5) at x = 0 violates by 5; rule 2.
    std::vector<double> v2 = {-1e-300, 0, 0, 0};
    std::vector<int32_t> m2 = {1, 0, 0, 0}, i2 = {0};
    int32_t c2 = 1;
    dsimplex_update_xbsparse(f.sys, 3, 2, 4, bk.data(), lo.data(), tol, 0.0, up.data(), nullptr, nullptr, nullptr,
                             cost.data(), nullptr, w.data(), nullptr, xb.data(), &obj, head.data(), i2.data(),
                             m2.data(), v2.data(), &c2, nullptr, &cl.cl, 16, nullptr, 8, 8);
    EXPECT_EQ(cl.values[0], 5.0);
    EXPECT_EQ(cl.marks[0], 1);
  }
  // Rules 11 and 12 only clear; rule 1 does nothing.
  {
    std::vector<double> xb = {1, 1, 1, 1}, val = {1, 1, 1, 1};
    std::vector<int32_t> marks = {1, 1, 1, 1}, idx = {0, 1, 2, 3};
    int32_t count = 4;
    CandList cl(4);
    double obj = 3;
    dsimplex_update_xb(f.sys, 3, 1, 4, bk.data(), lo.data(), tol, -1, up.data(), nullptr, nullptr, nullptr,
                       cost.data(), nullptr, w.data(), nullptr, xb.data(), &obj, head.data(), idx.data(), marks.data(),
                       val.data(), &count, nullptr, &cl.cl, 16, nullptr, 8, 8);
    EXPECT_EQ(val, (std::vector<double>{1, 1, 1, 1}));
    dsimplex_update_xb(f.sys, 3, 12, 4, bk.data(), lo.data(), tol, -1, up.data(), nullptr, nullptr, nullptr,
                       cost.data(), nullptr, w.data(), nullptr, xb.data(), &obj, head.data(), idx.data(), marks.data(),
                       val.data(), &count, nullptr, &cl.cl, 16, nullptr, 8, 8);
    EXPECT_EQ(xb, (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(val, (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(obj, 3.0);
    EXPECT_EQ(cl.cl.count, 0);
  }
}

TEST(DsimplexUpdateXb, UnknownRulesStop) {
  DualBasis f;
  const std::vector<int32_t> bk = {LRX_BK_LO}, head = {0};
  const std::vector<double> lo = {0}, up = {0}, cost = {1}, w = {1};
  for (int32_t rule : {0, 5, 6, 10, 13, -1}) {
    std::vector<double> xb = {0}, val = {1};
    std::vector<int32_t> marks = {1}, idx = {0};
    int32_t count = 1;
    CandList cl(1);
    double obj = 0;
    EXPECT_DEATH(dsimplex_update_xb(f.sys, 3, rule, 1, bk.data(), lo.data(), 1e-6, -1, up.data(), nullptr, nullptr,
                                    nullptr, cost.data(), nullptr, w.data(), nullptr, xb.data(), &obj, head.data(),
                                    idx.data(), marks.data(), val.data(), &count, nullptr, &cl.cl, 4, nullptr, 2, 2),
                 "Error in dsimplex_update_xb")
        << rule;
  }
}

// ---- Pivot row ----

// rho'A over the nonbasic, non-fixed columns, densely.
std::vector<double> denserow(const DualBasis &f, const std::vector<double> &rho) {
  std::vector<double> r(f.n, 0.0);
  for (int32_t j = 0; j < f.n; j++) {
    if (f.skx[j] == LRX_SK_BAS || f.skx[j] == LRX_SK_FIX) continue;
    long double s = 0;
    for (auto [i, v] : f.cols[j]) s += (long double)v * rho[i];
    r[j] = (double)s;
  }
  return r;
}

// The row copy and pending list of the nonbasic columns kept by basis changes.
struct RowCopy {
  std::vector<int32_t> len, pending, pos;
  int32_t npending = 0;
  int64_t nz = 0;
  explicit RowCopy(DualBasis &f) : len(f.m), pending(f.n), pos(f.n, 0) {
    usimplex_rowcopybuild(f.sys, f.m, f.n, f.A->get(), f.at, len.data(), f.skx.data());
    for (auto &c : f.cols) nz += (int64_t)c.size();
  }
};

void checkpivotrow(DualBasis &f, RowCopy &rc, const dsimplex_svec &rho, SVec &alpha, const char *what) {
  std::vector<double> dr(f.m, 0.0);
  for (int32_t i = 0; i < f.m; i++) dr[i] = rho.val[i];
  dsimplex_pivotrow(f.sys, &f.par, &f.stat, f.m, f.n, f.A->get(), f.at, f.skx.data(), rc.nz, rc.len.data(), rho.idx,
                    rho.val, &rho.count, alpha.v.idx, alpha.v.marks, alpha.v.val, &alpha.v.count, rc.npending,
                    rc.pending.data());
  const std::vector<double> want = denserow(f, dr);
  double scale = 1.0;
  for (int32_t i = 0; i < f.m; i++) scale = std::fmax(scale, std::fabs(dr[i]));
  for (int32_t j = 0; j < f.n; j++) {
    if (f.skx[j] == LRX_SK_BAS || f.skx[j] == LRX_SK_FIX) continue;
    ASSERT_NEAR(alpha.val[j], want[j], 1e-12 * scale) << what << " column " << j;
    if (alpha.v.count < f.n && std::fabs(want[j]) > 1e-9 * scale) ASSERT_EQ(alpha.marks[j], 1) << what << j;
  }
  if (alpha.v.count < f.n)
    for (int32_t k = 0; k < alpha.v.count; k++) ASSERT_EQ(alpha.marks[alpha.idx[k]], 1);
}

TEST(DsimplexPivotRow, AgainstDenseWithPendingAndDenseSwitch) {
  for (int32_t trial = 0; trial < 6; trial++) {
    DualBasis f;
    const int32_t m = 30 + 10 * trial, n = 3 * m;
    f.load(plantedproblem(40 + trial, m, n, trial % 2 ? 0.3 : 0.05, false).lp);
    std::mt19937 rng(trial);
    ASSERT_TRUE(f.randomhead(rng, 0.5));
    for (int32_t j = 0; j < n; j++)
      if (f.skx[j] != LRX_SK_BAS && f.bkx[j] == LRX_BK_FX) f.skx[j] = LRX_SK_FIX;
    RowCopy rc(f);
    std::vector<int32_t> outofcopy;
    // Pending columns: nonbasic columns taken out of the copy and listed.
    for (int32_t j = 0; j < n && rc.npending < 5; j++) {
      if (f.skx[j] == LRX_SK_BAS || f.skx[j] == LRX_SK_FIX || rng() % 3) continue;
      f.skx[j] = LRX_SK_BAS;
      usimplex_rowcopyremovecol(f.sys, &f.par, &f.stat, m, n, f.skx.data(), f.A->get(), f.at, rc.nz,
                                rc.len.data(), &rc.npending, rc.pending.data(), rc.pos.data(), m + j, n + m);
      f.skx[j] = LRX_SK_LOW;
      if (rc.pos[j] == 0) {
        rc.pending[rc.npending++] = j;
        rc.pos[j] = rc.npending;
        outofcopy.push_back(j);
      }
    }
    // No row (pending columns alone), one row (single-row case), a few rows,
    // and all rows (dense walk).
    for (int32_t nrows : {0, 1, 3, m}) {
      SVec rho(m), alpha(n);
      for (int32_t k = 0; k < nrows; k++) {
        const int32_t i = nrows == m ? k : (int32_t)(rng() % m);
        if (rho.marks[i]) continue;
        rho.marks[i] = 1;
        rho.idx[rho.v.count++] = i;
        rho.val[i] = std::uniform_real_distribution<double>(-2, 2)(rng);
      }
      if (nrows == 0) {
        // rho is zero: the pending columns have products of 0 and stay unlisted.
        dsimplex_pivotrow(f.sys, &f.par, &f.stat, m, n, f.A->get(), f.at, f.skx.data(), rc.nz, rc.len.data(),
                          rho.idx.data(), rho.val.data(), &rho.v.count, alpha.idx.data(), alpha.marks.data(),
                          alpha.val.data(), &alpha.v.count, rc.npending, rc.pending.data());
        EXPECT_EQ(alpha.v.count, 0);
        EXPECT_TRUE(alpha.empty());
        continue;
      }
      checkpivotrow(f, rc, rho.v, alpha, nrows == 1 ? "one row" : nrows == m ? "all rows" : "few rows");
      if (nrows == m && trial % 2) EXPECT_EQ(alpha.v.count, n);  // switched to dense at 0.4 n
      if (nrows == 3 && !outofcopy.empty()) {
        // A pending column fixed in the meantime: no value, no mark, no work.
        SVec beta(n);
        const int32_t j = outofcopy[0];
        f.skx[j] = LRX_SK_FIX;
        bigint before = f.stat.work[DSIMPLEX_WORK_PIVOTROW];
        int64_t others = 0;
        for (int32_t k = 0; k < rc.npending; k++)
          if (rc.pending[k] != j) others += (int64_t)f.cols[rc.pending[k]].size();
        dsimplex_pivotrow(f.sys, &f.par, &f.stat, m, n, f.A->get(), f.at, f.skx.data(), rc.nz, rc.len.data(),
                          rho.idx.data(), rho.val.data(), &rho.v.count, beta.idx.data(), beta.marks.data(),
                          beta.val.data(), &beta.v.count, rc.npending, rc.pending.data());
        EXPECT_EQ(beta.val[j], 0.0);
        EXPECT_EQ(beta.marks[j], 0);
        EXPECT_EQ(bigint_todouble(&f.stat.work[DSIMPLEX_WORK_PIVOTROW]) - bigint_todouble(&before), (double)others);
        f.skx[j] = LRX_SK_LOW;
      }
    }
  }
}

// A column that enters the basis with rows too long to search stays in the
// row copy and goes on the pending list. The pivot row leaves its entry as the
// copy's sum gives it; the entries of such columns taken afterwards are their
// products with rho, the value the ray check reads, with the list mark of a
// listed row wherever the product is not zero.
TEST(DsimplexPivotRow, BasicPendingColumnsTakeTheirProducts) {
  const struct {
    int32_t m, nrows;
  } table[] = {{40, 1}, {40, 3}, {60, 5}, {60, 60}, {80, 12}};
  int32_t tested = 0;
  for (const auto &row : table) {
    DualBasis f;
    const int32_t m = row.m, n = 3 * m;
    f.load(plantedproblem(70 + m + row.nrows, m, n, 0.3, false).lp);
    std::mt19937 rng(m + row.nrows);
    ASSERT_TRUE(f.randomhead(rng, 0.5));
    for (int32_t j = 0; j < n; j++)
      if (f.skx[j] != LRX_SK_BAS && f.bkx[j] == LRX_BK_FX) f.skx[j] = LRX_SK_FIX;
    RowCopy rc(f);
    std::vector<int32_t> kept;
    for (int32_t j = 0; j < n && kept.size() < 4; j++) {
      if (f.skx[j] == LRX_SK_BAS || f.skx[j] == LRX_SK_FIX) continue;
      f.skx[j] = LRX_SK_BAS;
      usimplex_rowcopyremovecol(f.sys, &f.par, &f.stat, m, n, f.skx.data(), f.A->get(), f.at, rc.nz, rc.len.data(),
                                &rc.npending, rc.pending.data(), rc.pos.data(), m + j, n + m);
      if (rc.pos[j] != 0) {
        kept.push_back(j);
      } else {
        // Taken out of the copy: back at its bound, a pending column.
        f.skx[j] = LRX_SK_LOW;
        rc.pending[rc.npending++] = j;
        rc.pos[j] = rc.npending;
      }
    }
    ASSERT_FALSE(kept.empty()) << m;
    SVec rho(m), alpha(n);
    std::vector<double> dr(m, 0.0);
    for (int32_t k = 0; k < row.nrows; k++) {
      const int32_t i = row.nrows == m ? k : (int32_t)(rng() % m);
      if (rho.marks[i]) continue;
      rho.marks[i] = 1;
      rho.idx[rho.v.count++] = i;
      rho.val[i] = dr[i] = std::uniform_real_distribution<double>(-2, 2)(rng);
    }
    dsimplex_pivotrow(f.sys, &f.par, &f.stat, m, n, f.A->get(), f.at, f.skx.data(), rc.nz, rc.len.data(),
                      rho.idx.data(), rho.val.data(), &rho.v.count, alpha.idx.data(), alpha.marks.data(),
                      alpha.val.data(), &alpha.v.count, rc.npending, rc.pending.data());
    const int32_t before = alpha.v.count;
    dsimplex_pivotrowbasic(n, f.A->get(), f.skx.data(), rho.val.data(), alpha.idx.data(), alpha.marks.data(),
                           alpha.val.data(), &alpha.v.count, rc.npending, rc.pending.data());
    // Every column the rows reach is listed already: the products add none.
    EXPECT_EQ(alpha.v.count, before) << m;
    for (int32_t j : kept) {
      long double want = 0;
      for (auto [i, v] : f.cols[j]) want += (long double)v * dr[i];
      EXPECT_NEAR(alpha.val[j], (double)want, 1e-13 * (1.0 + std::fabs((double)want))) << m << " column " << j;
      if (alpha.v.count < n && std::fabs((double)want) > 0.0) EXPECT_EQ(alpha.marks[j], 1) << m << " column " << j;
      tested++;
    }
    // The nonbasic entries are rho'A as before.
    const std::vector<double> want = denserow(f, dr);
    for (int32_t j = 0; j < n; j++)
      if (f.skx[j] != LRX_SK_BAS && f.skx[j] != LRX_SK_FIX) ASSERT_NEAR(alpha.val[j], want[j], 1e-12) << m << " " << j;
  }
  EXPECT_GT(tested, 0);
}

// ---- Ratio test ----

// A problem of one row whose pivot row is given directly: the logical 0 is
// the basic leaving variable and the structurals are nonbasic.
struct RatioCase {
  DualBasis f;
  SVec rho, alpha;
  RatioList cl;
  dsimplex_ratio rt{};
  dsimplex_ratioopts o{};
  RatioCase(int32_t n) : rho(1), alpha(n), cl(n) {
    lyraxtest::LpData d(1, n);
    for (int32_t j = 0; j < n; j++) d.entry(0, j, 1.0), d.var(j, LRX_BK_LO, 0, 0, 0);
    d.row(0, LRX_BK_FX, 0, 0);
    f.load(d);
    f.head = {0};
    f.skc = {LRX_SK_BAS};
    rho.val[0] = 1.0, rho.idx[0] = 0, rho.marks[0] = 1, rho.v.count = 1;
    o.tolx = 1e-6, o.tols = 1e-6, o.tolpiv = 1e-7, o.harris = 0.0, o.infeas = 1.0, o.flips = 1;
  }
  void column(int32_t j, int32_t bk, int32_t st, double lo, double up, double d, double a) {
    f.bkx[j] = bk, f.skx[j] = st, f.blx[j] = lo, f.bux[j] = up, f.dx[j] = d;
    f.xx[j] = st == LRX_SK_UPR ? up : st == LRX_SK_SUPBAS ? 0.0 : lo;
    alpha.val[j] = a;
    if (a != 0.0 && !alpha.marks[j]) alpha.marks[j] = 1, alpha.idx[alpha.v.count++] = j;
  }
  void run(int32_t lea_on_low = 0, int32_t solsta = 3) {
    const dsimplex_lp lp = f.view();
    rt.xr = 0.0;
    dsimplex_minratioslack(f.sys, &f.par, &f.stat, &lp, nullptr, solsta, &rho.v, &rt, &o, &cl.l);
    dsimplex_minratio(f.sys, &f.par, &f.stat, &lp, nullptr, solsta, &rho.v, &alpha.v, 0, lea_on_low, &rt, &o, &cl.l);
  }
};

TEST(DsimplexRatio, CasesOfTheTest) {
  {
    // A free column with zero reduced cost: W = 0, an ordinary candidate.
    RatioCase c(3);
    c.column(0, LRX_BK_FR, LRX_SK_SUPBAS, -1e30, 1e30, 0.0, 0.5);
    c.column(1, LRX_BK_RA, LRX_SK_LOW, 0, 1, 1.0, 1.0);
    c.column(2, LRX_BK_LO, LRX_SK_LOW, 0, 1e30, 2.0, 1.0);
    c.run();
    EXPECT_EQ(c.rt.entering, 1 + 0);
    EXPECT_EQ(c.rt.theta, 0.0);
    EXPECT_GE(c.rt.front, 1);
    bool found = false;
    for (int32_t k = 0; k < c.rt.front; k++) found = found || c.cl.index[k] == 1;
    EXPECT_TRUE(found);
    for (int32_t k = 3 - c.rt.back; k < 3; k++) EXPECT_NE(c.cl.index[k], 1);
  }
  {
    // A wrong-signed reduced cost within the Harris tolerance: ratio 0, not skipped.
    RatioCase c(2);
    c.o.harris = 1e-6;
    c.column(0, LRX_BK_LO, LRX_SK_LOW, 0, 1e30, -1e-7, 1.0);
    c.column(1, LRX_BK_LO, LRX_SK_LOW, 0, 1e30, 1.0, 1.0);
    c.run();
    EXPECT_EQ(c.rt.entering, 1);
    EXPECT_EQ(c.rt.theta, 0.0);
    const dsimplex_lp lp = c.f.view();
    (void)lp;
    // V = (d + h)/a > 0 here; a larger wrong sign gives V < 0, clamped: V = W = 0.
    RatioCase c2(1);
    c2.o.harris = 1e-8;
    c2.column(0, LRX_BK_LO, LRX_SK_LOW, 0, 1e30, -1e-7, 1.0);
    c2.run();
    EXPECT_EQ(c2.rt.entering, 1);
    EXPECT_EQ(c2.rt.theta, 0.0);
    EXPECT_EQ(c2.cl.v[0], 0.0);
    EXPECT_EQ(c2.cl.w[0], 0.0);
  }
  {
    // A zero-ratio flip candidate whose range alone exceeds the infeasibility
    // raises the flip stop; a later boxed candidate is ordinary.
    RatioCase c(2);
    c.o.infeas = 0.5;
    c.column(0, LRX_BK_RA, LRX_SK_LOW, 0, 2.0, 0.0, 1.0);
    c.column(1, LRX_BK_RA, LRX_SK_LOW, 0, 2.0, 0.0, 1.0);
    c.run();
    EXPECT_EQ(c.rt.flipstop, 1);
    EXPECT_EQ(c.rt.back, 1);
    EXPECT_EQ(c.rt.front, 1);
    EXPECT_EQ(c.rt.nflip, 0);
  }
  {
    // The leaving-cost test: a reduced cost below theta on the right side
    // ends without a pivot and theta equal to it.
    std::vector<double> dc = {0.25}, dx = {0.0};
    std::vector<int32_t> head = {0};
    double theta = 1.0, newd = 5;
    int32_t q = 1, pivot = -1;
    dsimplex_leavingstep(1, 1, 3, dc.data(), dx.data(), head.data(), 1e-6, 0, 0, &theta, &q, &newd, &pivot, 1);
    EXPECT_EQ(pivot, 0);
    EXPECT_EQ(q, 2);
    EXPECT_EQ(theta, 0.25);
    EXPECT_EQ(newd, 0.0);
    // Without the test: a pivot, d - theta on the upper side, d + theta on the lower.
    theta = 1.0, q = 1;
    dsimplex_leavingstep(1, 1, 3, dc.data(), dx.data(), head.data(), 1e-6, 0, 0, &theta, &q, &newd, &pivot, 0);
    EXPECT_EQ(pivot, 1);
    EXPECT_EQ(newd, -0.75);
    theta = 1.0;
    dsimplex_leavingstep(1, 1, 3, dc.data(), dx.data(), head.data(), 1e-6, 1, 0, &theta, &q, &newd, &pivot, 0);
    EXPECT_EQ(newd, 1.25);
  }
}

TEST(DsimplexRatio, CertificateCheck) {
  // One row x0 - x1 = xc0 (x0 basic). The ray: y = rho, d = -alpha.
  DualBasis f;
  lyraxtest::LpData d(1, 2);
  d.entry(0, 0, 1.0), d.entry(0, 1, -1.0);
  d.row(0, LRX_BK_FX, -1.0, -1.0);
  d.var(0, LRX_BK_LO, 0, 0, 0), d.var(1, LRX_BK_LO, 0, 0, 0);
  f.load(d);
  f.head = {1};
  f.skc = {LRX_SK_FIX}, f.skx = {LRX_SK_BAS, LRX_SK_LOW};
  SVec rho(1), alpha(2);
  // x0 = -1 + x1 < 0 leaves at lower: rho = -B^-T e_0 = -1, alpha_1 = -1 * -1 = 1.
  rho.val[0] = -1.0, rho.idx[0] = 0, rho.marks[0] = 1, rho.v.count = 1;
  alpha.val[1] = 1.0, alpha.idx[0] = 1, alpha.marks[1] = 1, alpha.v.count = 1;
  // v_1 = -1 < -t at lower: fails.
  EXPECT_EQ(dsimplex_checkinfeascert(1, 2, f.A->get(), f.bkc.data(), f.blc.data(), f.buc.data(), 1e-6, f.bkx.data(),
                                     f.blx.data(), f.bux.data(), f.skc.data(), f.skx.data(), f.head.data(), &rho.v,
                                     &alpha.v, 1, 0, 0),
            2);
  // x1 at upper 0 instead: sum = rho*xc + 1*l0 + v1*u1 = 1 + 0 + 0 > 0: accepted.
  f.bkx[1] = LRX_BK_UP, f.skx[1] = LRX_SK_UPR, f.bux[1] = 0.0;
  EXPECT_EQ(dsimplex_checkinfeascert(1, 2, f.A->get(), f.bkc.data(), f.blc.data(), f.buc.data(), 1e-6, f.bkx.data(),
                                     f.blx.data(), f.bux.data(), f.skc.data(), f.skx.data(), f.head.data(), &rho.v,
                                     &alpha.v, 1, 0, 0),
            0);
  // The leaving structural's own bound counts: with the row at 0 and x0 >= 1
  // the sum is 1 * l0 = 1.
  f.blc[0] = f.buc[0] = 0.0;
  f.blx[0] = 1.0;
  EXPECT_EQ(dsimplex_checkinfeascert(1, 2, f.A->get(), f.bkc.data(), f.blc.data(), f.buc.data(), 1e-6, f.bkx.data(),
                                     f.blx.data(), f.bux.data(), f.skc.data(), f.skx.data(), f.head.data(), &rho.v,
                                     &alpha.v, 1, 0, 0),
            0);
  // A right-hand side and bounds of 0 make the bound-weighted sum exactly 0: rejected.
  f.blx[0] = 0.0;
  EXPECT_EQ(dsimplex_checkinfeascert(1, 2, f.A->get(), f.bkc.data(), f.blc.data(), f.buc.data(), 1e-6, f.bkx.data(),
                                     f.blx.data(), f.bux.data(), f.skc.data(), f.skx.data(), f.head.data(), &rho.v,
                                     &alpha.v, 1, 0, 0),
            2);
  // x0 = -1 + x1 with x1 in [0, 1e8] at its lower bound and a coefficient of
  // the wrong sign below the tolerance (v1 = -1e-7): the LP is feasible (x1
  // = 1), and the entry counts at x1's upper bound, so the sum 1 - 10 < 0
  // rejects the ray (at the bound x1 sits on it would pass).
  f.blc[0] = f.buc[0] = -1.0;
  f.bkx[1] = LRX_BK_RA, f.skx[1] = LRX_SK_LOW, f.blx[1] = 0.0, f.bux[1] = 1e8;
  alpha.val[1] = 1e-7;
  EXPECT_EQ(dsimplex_checkinfeascert(1, 2, f.A->get(), f.bkc.data(), f.blc.data(), f.buc.data(), 1e-6, f.bkx.data(),
                                     f.blx.data(), f.bux.data(), f.skc.data(), f.skx.data(), f.head.data(), &rho.v,
                                     &alpha.v, 1, 0, 0),
            2);
  // Without that upper bound the small entry keeps its tolerance.
  f.bkx[1] = LRX_BK_LO, f.bux[1] = 1e30;
  EXPECT_EQ(dsimplex_checkinfeascert(1, 2, f.A->get(), f.bkc.data(), f.blc.data(), f.buc.data(), 1e-6, f.bkx.data(),
                                     f.blx.data(), f.bux.data(), f.skc.data(), f.skx.data(), f.head.data(), &rho.v,
                                     &alpha.v, 1, 0, 0),
            0);
  // The written ray: y = rho, the leaving item's coefficient +1, and x1's
  // reduced cost -alpha_1 of the wrong sign at its lower bound. An entry within the
  // rounding of a_1'y (|a_01 y_0| = 1) is zero in exact arithmetic and
  // comes out 0; one above it is kept as it is.
  for (const auto &[a1, want] : {std::pair{1e-17, 0.0}, std::pair{1e-7, -1e-7}}) {
    alpha.val[1] = a1;
    const dsimplex_lp lp = f.view();
    dsimplex_farkasray(&lp, &rho.v, &alpha.v, 1, 1);
    EXPECT_EQ(f.y[0], -1.0);
    EXPECT_EQ(f.dx[0], 1.0);
    EXPECT_EQ(f.dx[1], want) << a1;
  }
}

// Bound flips against the brute-force minimisation of the piecewise-linear
// dual objective along the step: the slope starts at the leaving
// infeasibility and drops by (u - l)|a| at each breakpoint d/a; the best step
// is the breakpoint where it turns non-positive, and every boxed candidate
// before it flips.
TEST(DsimplexRatio, BoundFlipsAgainstBruteForce) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int32_t checked = 0;
  for (int32_t trial = 0; trial < 200; trial++) {
    const int32_t n = 2 + (int32_t)(rng() % 12);
    RatioCase c(n);
    std::vector<double> ratio(n);
    // Distinct ratios on a grid, unit pivots, boxed candidates with random
    // ranges, the last one unbounded (it ends any walk).
    std::vector<int32_t> order(n);
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), rng);
    c.o.infeas = 0.5 + 4.0 * u(rng);
    c.rt.theta = 1e6;  // wide flip window
    for (int32_t j = 0; j < n; j++) {
      ratio[j] = 0.1 * order[j];
      const double a = rng() % 2 ? 1.0 : -1.0;
      const bool last = order[j] == n;
      const double range = 0.2 + 2.0 * u(rng);
      if (a > 0)
        c.column(j, last ? LRX_BK_LO : LRX_BK_RA, LRX_SK_LOW, 0.0, last ? 1e30 : range, ratio[j] * a, a);
      else
        c.column(j, last ? LRX_BK_UP : LRX_BK_RA, LRX_SK_UPR, last ? -1e30 : -range, 0.0, ratio[j] * a, a);
    }
    // The leaving logical lies above its upper bound by the infeasibility.
    double xr = 0.0;
    for (int32_t j = 0; j < n; j++) xr -= c.alpha.val[j] * c.f.xx[j];
    c.f.bkc[0] = LRX_BK_UP, c.f.blc[0] = -1e30, c.f.buc[0] = xr - c.o.infeas;
    // Brute force over the sorted breakpoints.
    std::vector<int32_t> byratio(n);
    std::iota(byratio.begin(), byratio.end(), 0);
    std::sort(byratio.begin(), byratio.end(), [&](int32_t a, int32_t b) { return ratio[a] < ratio[b]; });
    double slope = c.o.infeas;
    int32_t best = -1;
    std::vector<char> flips(n, 0);
    for (int32_t k : byratio) {
      const double dk = (c.f.bux[k] - c.f.blx[k]) * std::fabs(c.alpha.val[k]);
      if (slope - dk <= 0.0) {
        best = k;
        break;
      }
      slope -= dk;
      flips[k] = 1;
    }
    ASSERT_GE(best, 0);
    c.run();
    ASSERT_EQ(c.rt.entering, 1 + best) << trial;
    EXPECT_NEAR(c.rt.theta, ratio[best], 1e-12);
    std::vector<char> got(n, 0);
    for (int32_t k = 0; k < c.rt.nflip; k++) got[c.cl.index[c.rt.flipbase + k] - 1] = 1;
    EXPECT_EQ(got, flips) << trial;
    checked++;
  }
  EXPECT_EQ(checked, 200);
}

// Long pivot rows (several blocks of the walk, with ends on and off a block
// edge), dense or listed, mixing zeros, basic columns, fixed columns and
// entries of either sign: the entering column is the one of least ratio
// among those that can enter, and the sums of the row (the squared norm, the
// recomputed leaving value) take every nonzero entry, the basic ones only in
// the norm.
TEST(DsimplexRatio, LongRowsAgainstBruteForce) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Columns and the share of zero entries: at most 0.3 of the entries
  // nonzero makes the row a listed one.
  const struct {
    int32_t n;
    double zeros;
  } table[] = {{255, 0.15}, {256, 0.15}, {257, 0.15}, {511, 0.15}, {700, 0.5}, {1300, 0.15},
               {900, 0.8}, {1707, 0.85}, {2560, 0.9}};
  for (const auto &row : table) {
    const int32_t n = row.n;
    for (int32_t trial = 0; trial < 4; trial++) {
      RatioCase c(n);
      c.o.flips = 0;
      double q2 = 0.0, xr = 0.0, bestratio = 1e300;
      int32_t best = -1;
      for (int32_t j = 0; j < n; j++) {
        const int32_t kind = u(rng) < row.zeros ? 0 : 1 + (int32_t)(rng() % 5);
        const double a = (rng() % 2 ? 1.0 : -1.0) * (0.5 + u(rng)), d = 0.1 + u(rng), lo = u(rng) - 0.5;
        if (kind == 0) {
          c.column(j, LRX_BK_LO, LRX_SK_LOW, lo, 1e30, 0.0, 0.0);
          // A listed zero (a product that cancelled) adds nothing.
          if (rng() % 20 == 0) c.alpha.marks[j] = 1, c.alpha.idx[c.alpha.v.count++] = j;
          continue;
        }
        if (kind == 1) {
          // A basic column: its entry counts in the norm only, its value never.
          c.column(j, LRX_BK_LO, LRX_SK_BAS, lo, 1e30, 0.0, a);
          c.f.xx[j] = std::nan("");
          q2 += a * a;
          continue;
        }
        if (kind == 2) {
          c.column(j, LRX_BK_FX, LRX_SK_FIX, lo, lo, d, a);
        } else if (kind == 3 || kind == 4) {
          // At a lower bound the column enters with a positive entry.
          c.column(j, LRX_BK_LO, LRX_SK_LOW, lo, 1e30, d, kind == 3 ? std::fabs(a) : -std::fabs(a));
        } else {
          c.column(j, LRX_BK_UP, LRX_SK_UPR, -1e30, lo, -d, -std::fabs(a));
        }
        const double aj = c.alpha.val[j];
        q2 += aj * aj;
        xr -= c.f.xx[j] * aj;
        if (kind == 2 || kind == 4) continue;
        const double r = c.f.dx[j] / aj;
        if (r < bestratio) bestratio = r, best = j;
      }
      ASSERT_GE(best, 0);
      c.run();
      EXPECT_EQ(c.alpha.v.count < 0.3 * n, row.zeros > 0.75) << n;
      EXPECT_EQ(c.rt.entering, 1 + best) << n << " " << trial;
      EXPECT_NEAR(c.rt.theta, bestratio, 1e-12 * bestratio);
      EXPECT_NEAR(c.rt.q2, q2, 1e-12 * q2);
      EXPECT_NEAR(c.rt.xr, xr, 1e-12 * (1.0 + std::fabs(xr)) * n);
    }
  }
}

// Tied breakpoints form one group whose random leader may be too short to
// absorb the slope; the walk through the group flips short members until
// one can take the rest. Whatever the leader and the walk's start, the
// entering variable must stay inside its box (its decrement covers what is
// left of the slope) and the flips must not overshoot the slope.
TEST(DsimplexRatio, TiedGroupEntersAMemberThatAbsorbsTheSlope) {
  const int32_t n = 6;
  for (int32_t trial = 0; trial < 120; trial++) {
    RatioCase c(n);
    const int32_t big = trial % n;
    c.o.infeas = 1.0;
    c.rt.theta = 1e6;
    for (int32_t j = 0; j < n; j++) c.column(j, LRX_BK_RA, LRX_SK_LOW, 0.0, j == big ? 3.0 : 0.1, 0.1, 1.0);
    double xr = 0.0;
    for (int32_t j = 0; j < n; j++) xr -= c.alpha.val[j] * c.f.xx[j];
    c.f.bkc[0] = LRX_BK_UP, c.f.blc[0] = -1e30, c.f.buc[0] = xr - c.o.infeas;
    c.run();
    ASSERT_GE(c.rt.entering, 1) << trial;
    ASSERT_LE(c.rt.entering, n) << trial;
    EXPECT_NEAR(c.rt.theta, 0.1, 1e-12);
    double flipped = 0.0;
    std::vector<char> seen(n, 0);
    for (int32_t k = 0; k < c.rt.nflip; k++) {
      const int32_t j = c.cl.index[c.rt.flipbase + k] - 1;
      EXPECT_NE(j + 1, c.rt.entering) << trial;
      EXPECT_FALSE(seen[j]) << trial;
      seen[j] = 1;
      flipped += c.f.bux[j] - c.f.blx[j];
    }
    const int32_t q = c.rt.entering - 1;
    EXPECT_LE(flipped, c.o.infeas + c.o.tolx) << trial;
    EXPECT_GE(c.f.bux[q] - c.f.blx[q], c.o.infeas - flipped - c.o.tolx) << "trial " << trial << " entering " << q;
  }
}

// ---- Iterations ----

// One phase-2 iteration of the dual simplex on f: selection, row solve,
// pivot row, ratio test, flips, LU update, dual update. Returns 0 after a
// basis change, 1 at optimality, 2 with a verified infeasibility ray.
struct Phase2 {
  DualBasis &f;
  int32_t m, n, rule;
  RowCopy rc;
  CandList cand;
  std::vector<int32_t> stamps;
  SVec rho, alpha, rhs, spike, scratch, col, flipsum, flipcorr;
  RatioList cl;
  dsimplex_ratio rt{};
  std::vector<int32_t> iw, luiw1, luiw2;
  std::vector<double> dw, ludw;
  int64_t u1, u2, u3;
  double obj = 0.0;
  std::vector<double> fixact;  // the nonbasic fixed columns' activity
  int32_t F = 0;
  Phase2(DualBasis &fx, int32_t r)
      : f(fx), m(fx.m), n(fx.n), rule(r), rc(fx), cand(fx.m), stamps(fx.m, -1), rho(fx.m), alpha(fx.n),
        rhs(fx.m), spike(fx.m), scratch(fx.m), col(fx.m), flipsum(fx.m), flipcorr(fx.m), cl(fx.n),
        iw(8 * fx.m + 8, 0), dw(4 * fx.m + 4, 0.0), fixact(fx.m, 0.0) {
    luupd_worksizes64(m, m, &u1, &u2, &u3);
    luiw1.assign(u1, 0), luiw2.assign(u2, 0), ludw.assign(u3, 0.0);
    for (int32_t j = 0; j < n; j++)
      if (f.skx[j] == LRX_SK_FIX) addfixed(j);
  }
  void addfixed(int32_t j) {
    for (auto [i, v] : f.cols[j]) fixact[i] += v * f.xx[j], F = 1;
  }
  double &weight(int32_t v) { return v < m ? f.rowweight[v] : f.colweight[v - m]; }
  // The weights of the rule for a cold start.
  void initweights() {
    int32_t wk = 2;
    dsimplex_initweights(f.sys, &f.par, &f.stat, rule, 0, m, n, f.head.data(), f.skc.data(), f.skx.data(), f.lu,
                         &wk, f.rowweight.data(), f.colweight.data(), iw.data(), dw.data(), (int64_t)iw.size() - 2 * m,
                         iw.data() + 2 * m, m, dw.data() + 2 * m);
  }
  // rho = B^-T (+-e_r) and the pivot row, checked against rho'A when asked.
  void rowsolve(int32_t r, int32_t lea_on_low, bool check) {
    rhs.val[r] = lea_on_low ? -1.0 : 1.0;
    int32_t in = r;
    ASSERT_EQ(lubslv_btransparsetol(f.lu, 1, rhs.val.data(), &in, &rho.v.count, rho.val.data(), 1e-18, 1e-18,
                                    rho.idx.data(), rho.marks.data(), (int64_t)iw.size(), iw.data(), m, dw.data()),
              0);
    rhs.val[r] = 0.0;
    if (check) {
      checkpivotrow(f, rc, rho.v, alpha, "iteration");
      return;
    }
    dsimplex_pivotrow(f.sys, &f.par, &f.stat, m, n, f.A->get(), f.at, f.skx.data(), rc.nz, rc.len.data(),
                      rho.idx.data(), rho.val.data(), &rho.v.count, alpha.idx.data(), alpha.marks.data(),
                      alpha.val.data(), &alpha.v.count, rc.npending, rc.pending.data());
  }

  int32_t step(std::vector<int32_t> *flipped) {
    const double tolx = f.par.tolx[2], tols = f.par.tols[2];
    int32_t r = m, side = 0, cnt = 0;
    double sum = 0;
    dsimplex_select(f.sys, &f.par, &f.stat, rule, m, tolx, f.bkc.data(), f.blc.data(), f.buc.data(), f.bkx.data(),
                    f.blx.data(), f.bux.data(), 3, f.head.data(), f.xb.data(), f.rowweight.data(),
                    f.colweight.data(), stamps.data(), &cand.cl, &r, &side, &cnt, &sum);
    if (r == m) return 1;
    const int32_t lea_on_low = side == 1;
    const int32_t v = f.head[r];
    rowsolve(r, lea_on_low, true);
    const dsimplex_lp lp = f.view();
    dsimplex_ratioopts o{};
    o.tolx = tolx, o.tols = tols, o.tolpiv = f.par.tolpiv[2], o.harris = 0.3 * tols, o.flips = 1;
    o.shift = F, o.f = fixact.data();
    o.infeas = lea_on_low ? std::fabs(f.lo(v) - f.xb[r]) : std::fabs(f.xb[r] - f.up(v));
    rt.xr = 0.0;
    dsimplex_minratioslack(f.sys, &f.par, &f.stat, &lp, nullptr, 3, &rho.v, &rt, &o, &cl.l);
    dsimplex_minratio(f.sys, &f.par, &f.stat, &lp, nullptr, 3, &rho.v, &alpha.v, v, lea_on_low, &rt, &o, &cl.l);
    // The recomputed leaving value agrees with x_B[r].
    EXPECT_NEAR(rt.xr, f.xb[r], 1e-7 * (1.0 + std::fabs(f.xb[r])));
    int32_t q = rt.entering;
    if (q == m + n) {
      EXPECT_EQ(dsimplex_checkinfeascert(m, n, f.A->get(), f.bkc.data(), f.blc.data(), f.buc.data(), tols,
                                         f.bkx.data(), f.blx.data(), f.bux.data(), f.skc.data(), f.skx.data(),
                                         f.head.data(), &rho.v, &alpha.v, lea_on_low ? 1 : -1, r, F),
                0);
      return 2;
    }
    double theta = rt.theta, newd = 0;
    int32_t pivot = 0;
    dsimplex_leavingstep(m, n, 3, f.dc.data(), f.dx.data(), f.head.data(), tols, lea_on_low, r, &theta, &q, &newd,
                         &pivot, 0);
    EXPECT_EQ(pivot, 1);
    dsimplex_ftranentering(f.sys, &f.par, &f.stat, m, n, f.A->get(), &spike.v, &scratch.v, &col.v, q, f.lu, 0,
                           (int64_t)iw.size(), iw.data(), m, dw.data());
    // Flips with the earlier basis.
    flipped->clear();
    for (int32_t k = 0; k < rt.nflip; k++) {
      const int32_t w = cl.index[rt.flipbase + k];
      if (w == q) continue;
      const double old = f.value(w);
      if (f.status(w) == LRX_SK_LOW)
        f.status(w) = LRX_SK_UPR, f.value(w) = f.up(w);
      else
        f.status(w) = LRX_SK_LOW, f.value(w) = f.lo(w);
      const double move = f.value(w) - old;
      flipped->push_back(w);
      dsimplex_addauxcolumn(m, f.A->get(), w, &flipsum.v, move);
    }
    if (flipsum.v.count > 0) {
      EXPECT_EQ(lufslv_ftransparsel(f.lu, &flipsum.v.count, flipsum.val.data(), flipsum.idx.data(),
                                    flipsum.marks.data(), (int64_t)iw.size(), iw.data(), m, dw.data()),
                0);
      for (int32_t k = 0; k < flipsum.v.count; k++) flipsum.marks[flipsum.idx[k]] = 0;
      EXPECT_EQ(lufslv_ftransparseu(f.lu, flipsum.v.count, flipsum.val.data(), flipsum.idx.data(),
                                    &flipcorr.v.count, flipcorr.val.data(), 1e-18, flipcorr.idx.data(),
                                    (int64_t)iw.size(), iw.data(), m, flipsum.marks.data()),
                0);
      for (int32_t k = 0; k < flipsum.v.count; k++) flipsum.val[flipsum.idx[k]] = 0.0;
      flipsum.v.count = 0;
      for (int32_t k = 0; k < flipcorr.v.count; k++) flipcorr.marks[flipcorr.idx[k]] = 1;
      dsimplex_update_xbsparse(f.sys, 3, rule, m, f.bkc.data(), f.blc.data(), tolx, -1.0, f.buc.data(),
                               f.bkx.data(), f.blx.data(), f.bux.data(), f.cc.data(), f.c.data(), f.rowweight.data(),
                               f.colweight.data(), f.xb.data(), &obj, f.head.data(), flipcorr.idx.data(),
                               flipcorr.marks.data(), flipcorr.val.data(), &flipcorr.v.count, nullptr, &cand.cl,
                               4 * m, nullptr, 2 * m, 2 * m);
      flipcorr.v.count = 0;
    }
    const double alpharq = col.val[r];
    const double wr = weight(v);
    const int32_t lr = luupd_replacewithspike(f.lu, r, r, &spike.v.count, spike.val.data(), spike.idx.data(), u1,
                                              luiw1.data(), u2, luiw2.data(), u3, ludw.data());
    std::fill(spike.val.begin(), spike.val.end(), 0.0);
    std::fill(spike.marks.begin(), spike.marks.end(), 0);
    spike.v.count = 0;
    if (lr != 0 && lr != LU_REFACTOR && lr != LU_UPDNOSTORE) {
      ADD_FAILURE() << "LU update " << lr;
      return 3;
    }
    if (lr == LU_UPDNOSTORE) {
      // The store is full: the new head is factored before the update.
      std::vector<int32_t> h = f.head;
      h[r] = q;
      EXPECT_EQ(usimplex_factorbasis(f.sys, m, n, f.A->get(), h.data(), f.lu, 0, nullptr, 0, nullptr), 0);
    }
    dsimplex_step s{};
    s.rule = rule, s.tolx = tolx, s.tols = tols, s.alpharq = alpharq, s.newd = newd;
    s.wr = rule == 4 ? rt.q1 : wr;
    s.rowweight = f.rowweight.data(), s.colweight = f.colweight.data();
    s.r = r, s.q = q, s.lea_on_low = lea_on_low, s.pivot = 1, s.theta = theta, s.shiftcost = 1, s.obj = &obj;
    s.list = &cand.cl;
    s.at = f.at, s.atnz = rc.nz, s.len = rc.len.data(), s.npending = &rc.npending, s.pending = rc.pending.data();
    s.pendpos = rc.pos.data();
    dsimplex_update_feasible(f.sys, &f.par, &f.stat, &lp, &s, &rho.v, &alpha.v, &col.v, f.lu, (int64_t)iw.size(),
                             iw.data(), (int64_t)dw.size(), dw.data());
    EXPECT_TRUE(rho.empty());
    EXPECT_TRUE(alpha.empty());
    EXPECT_TRUE(col.empty());
    if (v >= m && f.skx[v - m] == LRX_SK_FIX) addfixed(v - m);
    if (lr == LU_REFACTOR) EXPECT_EQ(f.factor(f.head), 0);
    return 0;
  }
};

void checkstate(DualBasis &f, const std::vector<int32_t> &flipped, int32_t rule, int32_t it) {
  EXPECT_LE(f.dualerror(), 1e-9) << "rule " << rule << " iteration " << it;
  EXPECT_LE(f.primalerror(), 1e-9) << "rule " << rule << " iteration " << it;
  EXPECT_LE(f.dualinfeasibility(), f.par.tols[2]) << "rule " << rule << " iteration " << it;
  for (int32_t w : flipped) {
    const double d = f.dual(w);
    EXPECT_TRUE(f.status(w) == LRX_SK_LOW ? d >= -f.par.tols[2] : d <= f.par.tols[2]) << w;
  }
  for (double w : f.rowweight) ASSERT_TRUE(w >= 1.0 && w <= 1e20) << w;
  for (double w : f.colweight) ASSERT_TRUE(w >= 1.0 && w <= 1e20) << w;
}

class DsimplexIterate : public ::testing::TestWithParam<int32_t> {};

TEST_P(DsimplexIterate, TwoHundredStepsAgainstDense) {
  const int32_t rule = GetParam();
  int32_t total = 0, optimal = 0;
  for (int32_t trial = 0; trial < 4; trial++) {
    DualBasis f;
    const int32_t m = trial < 3 ? 30 + 30 * trial : 160, n = 2 * m;
    std::mt19937 rng(rule * 7 + trial);
    // The largest problem starts from the slack basis: its iterations stay on
    // bases the ratio test chose.
    ASSERT_TRUE(f.dualfeasiblestart(plantedproblem(300 + 10 * rule + trial, m, n, trial == 1 ? 0.3 : trial == 3 ? 0.03 : 0.08, false).lp, rng, trial < 3 ? 0.4 : 0.0));
    Phase2 it(f, rule);
    it.initweights();
    std::vector<int32_t> flipped;
    for (int32_t k = 0; k < 200; k++) {
      const int32_t out = it.step(&flipped);
      if (out == 1) {
        optimal++;
        break;
      }
      if (out != 0) break;
      total++;
      checkstate(f, flipped, rule, k);
      if (rule == 4 && k % 10 == 0) {
        // The updated weights against recomputed ones, up to the rounding
        // of the update's terms, which grow with the largest weight.
        const std::vector<double> w = f.denseweights();
        const double wmax = *std::max_element(w.begin(), w.end());
        for (int32_t p = 0; p < m; p++)
          ASSERT_NEAR(it.weight(f.head[p]), w[p], 1e-5 * w[p] + 1e-8 * wmax) << k << " " << p;
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GE(total, 200);
  EXPECT_GE(optimal, 1);
  RecordProperty("iterations", total);
}

INSTANTIATE_TEST_SUITE_P(Rules, DsimplexIterate, ::testing::Values(2, 3, 4));

// From the slack basis of a problem with boxed columns (dual feasible by the
// statuses alone), the iterations end at the planted optimum.
// The statistics that the cost test of the exact weights reads, after one
// basis change from the slack basis (B = -I, where the entries of the
// entering column and of the extra solve tau are nonzero exactly on the rows
// of the entering column): one weight update, the positions of the column
// with a nonzero entry of tau (every row of the column, the leaving one
// included), and the solve's nonzeros, which cover them. These positions
// were once not counted at all (the count of update calls stood in for
// them), so that the test judged every dense solve a waste and gave up the
// exact weights.
TEST(DsimplexWeights, CostTestStatisticsOfOneUpdate) {
  const struct {
    uint32_t seed;
    int32_t m;
    double density;
  } cases[] = {{41, 20, 0.3}, {42, 40, 0.15}, {43, 60, 0.08}, {44, 90, 0.05}};
  for (const auto &k : cases) {
    DualBasis f;
    std::mt19937 rng(k.seed);
    ASSERT_TRUE(f.dualfeasiblestart(plantedproblem(k.seed, k.m, 2 * k.m, k.density, false).lp, rng, 0.0));
    for (int32_t p = 0; p < k.m; p++) ASSERT_EQ(f.head[p], p);
    Phase2 it(f, 4);
    it.initweights();
    for (int64_t &u : f.stat.dualweightupdates) u = 0;
    const std::vector<int32_t> before = f.head;
    std::vector<int32_t> flipped;
    ASSERT_EQ(it.step(&flipped), 0) << k.seed;
    int32_t r = -1;
    for (int32_t p = 0; p < k.m; p++)
      if (f.head[p] != before[p]) r = p;
    ASSERT_GE(r, 0);
    const int32_t q = f.head[r];
    int64_t rows = 0;
    if (q >= k.m)
      for (auto [i, a] : f.cols[q - k.m]) rows += a != 0.0 ? 1 : 0;
    EXPECT_EQ(f.stat.dualweightupdates[0], 1) << k.seed;
    EXPECT_EQ(f.stat.dualweightupdates[2], rows) << k.seed << " entering " << q;
    EXPECT_GE(f.stat.dualweightupdates[1], rows) << k.seed;
  }
}

TEST(DsimplexIterateOptimum, PlantedProblems) {
  for (int32_t trial = 0; trial < 6; trial++) {
    DualBasis f;
    const int32_t m = 10 + 8 * trial, n = m + 10;
    const lyraxtest::PlantedKeysLp p = plantedproblem(500 + trial, m, n, 0.25, true);
    f.load(p.lp);
    std::vector<int32_t> h(m);
    std::iota(h.begin(), h.end(), 0);
    ASSERT_EQ(f.factor(h), 0);
    f.setduals();
    f.makedualfeasible();
    EXPECT_EQ(f.c, p.lp.c);  // no shift was needed
    f.setprimal();
    const int32_t rule = 2 + trial % 3;
    Phase2 it(f, rule);
    it.initweights();
    std::vector<int32_t> flipped;
    int32_t out = 0;
    for (int32_t k = 0; k < 2000 && out == 0; k++) out = it.step(&flipped);
    ASSERT_EQ(out, 1) << trial;
    usimplex_scatterbasic(f.sys, m, f.head.data(), f.xc.data(), f.xx.data(), f.xb.data());
    double objective = 0.0, planted = 0.0;
    for (int32_t j = 0; j < n; j++) objective += p.lp.c[j] * f.xx[j], planted += p.lp.c[j] * p.x[j];
    EXPECT_NEAR(objective, planted, 1e-7 * (1.0 + std::fabs(planted))) << trial;
  }
}

// Phase 1 with the auxiliary problem: the incremental count and sum of the
// dual infeasibilities equal a recount after every iteration.
TEST(DsimplexPhaseOne, IncrementalCountsEqualRecount) {
  int32_t iterations = 0;
  for (int32_t trial = 0; trial < 4; trial++) {
    DualBasis f;
    const int32_t m = 25 + 10 * trial, n = 2 * m;
    f.load(plantedproblem(700 + trial, m, n, 0.15, false).lp);
    std::mt19937 rng(trial + 50);
    ASSERT_TRUE(f.randomhead(rng, 0.5));
    f.setduals();
    for (int32_t v = 0; v < m + n; v++) {
      if (f.status(v) == LRX_SK_BAS) continue;
      const int32_t k = f.key(v);
      f.status(v) = k == LRX_BK_FX ? LRX_SK_FIX : k == LRX_BK_FR ? LRX_SK_SUPBAS
                    : usimplex_haslower(k)      ? LRX_SK_LOW
                                                : LRX_SK_UPR;
    }
    const double t = f.par.tols[2];
    std::vector<int32_t> markc(m, 0), markx(n, 0);
    auto recount = [&](int32_t *cnt, double *sum) {
      *cnt = 0, *sum = 0.0;
      for (int32_t v = 0; v < m + n; v++) {
        const int32_t s = f.status(v), k = f.key(v);
        if (s == LRX_SK_BAS || k == LRX_BK_FX || k == LRX_BK_RA) continue;
        const double d = f.dual(v);
        if ((s == LRX_SK_LOW && d < -t) || (s == LRX_SK_UPR && d > t) || (s == LRX_SK_SUPBAS && std::fabs(d) > t))
          (*cnt)++, *sum += std::fabs(d);
      }
    };
    // Marks of the auxiliary problem (boxed left out) and its basic values.
    int32_t numdbi = 0;
    double sumdbi = 0.0;
    for (int32_t v = 0; v < m + n; v++) {
      const int32_t s = f.status(v), k = f.key(v);
      int32_t &g = v < m ? markc[v] : markx[v - m];
      const double d = f.dual(v);
      g = 0;
      if (s == LRX_SK_BAS || k == LRX_BK_FX || k == LRX_BK_RA) continue;
      if ((s == LRX_SK_LOW || s == LRX_SK_SUPBAS) && d < -t) g = 1;
      if ((s == LRX_SK_UPR || s == LRX_SK_SUPBAS) && d > t) g = 2;
      if (g) numdbi++, sumdbi += std::fabs(d);
    }
    auto auxvalues = [&]() {
      for (int32_t v = 0; v < m + n; v++) {
        if (f.status(v) == LRX_SK_BAS) continue;
        const int32_t g = v < m ? markc[v] : markx[v - m];
        f.value(v) = g == 1 ? 1.0 : g == 2 ? -1.0 : 0.0;
      }
      std::vector<double> r(m, 0.0), z(m);
      for (int32_t i = 0; i < m; i++)
        if (f.skc[i] != LRX_SK_BAS) r[i] = f.xc[i];
      for (int32_t j = 0; j < n; j++)
        if (f.skx[j] != LRX_SK_BAS)
          for (auto [i, a] : f.cols[j]) r[i] -= a * f.xx[j];
      ASSERT_EQ(lufslv_ftrandense(f.lu, r.data(), z.data()), 0);
      f.xb = z;
    };
    auxvalues();
    Phase2 it(f, 2);
    SVec aux(m);
    for (int32_t k = 0; k < 60 && numdbi > 0; k++) {
      int32_t r = m, side = 0, cnt = 0;
      double sum = 0;
      dsimplex_select(f.sys, &f.par, &f.stat, 2, m, 1e-9, f.bkc.data(), f.blc.data(), f.buc.data(), f.bkx.data(),
                      f.blx.data(), f.bux.data(), 0, f.head.data(), f.xb.data(), f.rowweight.data(),
                      f.colweight.data(), it.stamps.data(), &it.cand.cl, &r, &side, &cnt, &sum);
      if (r == m) break;
      const int32_t lea_on_low = side == 1, v = f.head[r];
      it.rowsolve(r, lea_on_low, false);
      const dsimplex_lp lp = f.view();
      dsimplex_ratioopts o{};
      o.tolx = 1e-10, o.tols = t, o.tolpiv = f.par.tolpiv[2], o.harris = 0.3 * t, o.flips = 1;
      it.rt.xr = 0.0;
      dsimplex_minratioslack(f.sys, &f.par, &f.stat, &lp, markc.data(), 0, &it.rho.v, &it.rt, &o, &it.cl.l);
      dsimplex_minratio(f.sys, &f.par, &f.stat, &lp, markx.data(), 0, &it.rho.v, &it.alpha.v, v, lea_on_low, &it.rt,
                        &o, &it.cl.l);
      int32_t q = it.rt.entering;
      if (q == m + n) break;
      // The auxiliary value recomputed from the row equals x_B[r].
      EXPECT_NEAR(it.rt.xr, f.xb[r], 1e-8 * (1.0 + std::fabs(f.xb[r])));
      double theta = it.rt.theta, newd = 0;
      int32_t pivot = 0;
      dsimplex_leavingstep(m, n, 0, f.dc.data(), f.dx.data(), f.head.data(), t, lea_on_low, r, &theta, &q, &newd,
                           &pivot, 0);
      if (pivot) {
        dsimplex_ftranentering(f.sys, &f.par, &f.stat, m, n, f.A->get(), &it.spike.v, &it.scratch.v, &it.col.v, q,
                               f.lu, 0, (int64_t)it.iw.size(), it.iw.data(), m, it.dw.data());
        const int32_t lr = luupd_replacewithspike(f.lu, r, r, &it.spike.v.count, it.spike.val.data(),
                                                  it.spike.idx.data(), it.u1, it.luiw1.data(), it.u2,
                                                  it.luiw2.data(), it.u3, it.ludw.data());
        std::fill(it.spike.val.begin(), it.spike.val.end(), 0.0);
        std::fill(it.spike.marks.begin(), it.spike.marks.end(), 0);
        it.spike.v.count = 0;
        if (lr != 0 && lr != LU_REFACTOR) break;
        (void)lr;
      }
      dsimplex_step s{};
      s.rule = 2, s.tolx = 1e-9, s.tols = t, s.alpharq = pivot ? it.col.val[r] : 0.0, s.newd = newd;
      s.rowweight = f.rowweight.data(), s.colweight = f.colweight.data();
      s.r = r, s.q = q, s.lea_on_low = lea_on_low, s.pivot = pivot, s.theta = theta, s.obj = &it.obj;
      s.list = &it.cand.cl;
      s.at = f.at, s.atnz = it.rc.nz, s.len = it.rc.len.data(), s.npending = &it.rc.npending;
      s.pending = it.rc.pending.data(), s.pendpos = it.rc.pos.data();
      int32_t request = 0;
      dsimplex_phase1 p1{&numdbi, &sumdbi, markc.data(), markx.data(), &aux.v, 0, &request, 0, 0};
      dsimplex_update_infeasible(f.sys, &f.par, &f.stat, &lp, &s, &p1, &it.rho.v, &it.alpha.v, &it.col.v, f.lu,
                                 (int64_t)it.iw.size(), it.iw.data(), (int64_t)it.dw.size(), it.dw.data());
      int32_t cnt2;
      double sum2;
      recount(&cnt2, &sum2);
      ASSERT_EQ(numdbi, cnt2) << trial << " " << k;
      ASSERT_NEAR(sumdbi, sum2, 1e-9 * (1.0 + sum2)) << trial << " " << k;
      if (numdbi == 0) {
        EXPECT_EQ(p1.becamefeasible, 1);
        EXPECT_EQ(sumdbi, 0.0);
        EXPECT_EQ(request, 2);
      }
      iterations++;
      if (!pivot) break;
      // Keep the auxiliary basic values exact for the next selection.
      auxvalues();
    }
  }
  EXPECT_GE(iterations, 10);
}

TEST(DsimplexPhaseOne, FreeVariableCrossesTheBand) {
  // One row: logical basic; x0 free nonbasic with d = -1 (mark 1), pivot -1:
  // a step of 2 takes d to +1: mark 2, coefficient +2, numdbi unchanged.
  DualBasis f;
  lyraxtest::LpData d(1, 1);
  d.entry(0, 0, 1.0);
  d.row(0, LRX_BK_FR, 0, 0);
  d.var(0, LRX_BK_FR, 0, 0, -1.0);
  f.load(d);
  ASSERT_EQ(f.factor({0}), 0);
  f.skx = {LRX_SK_SUPBAS};
  f.setduals();
  ASSERT_EQ(f.dx[0], -1.0);
  std::vector<int32_t> markc = {0}, markx = {1};
  int32_t numdbi = 1;
  double sumdbi = 1.0;
  SVec rho(1), alpha(1), col(1), aux(1);
  rho.val[0] = 1.0, rho.idx[0] = 0, rho.marks[0] = 1, rho.v.count = 1;
  alpha.val[0] = -1.0, alpha.idx[0] = 0, alpha.marks[0] = 1, alpha.v.count = 1;
  // The leaving logical (free basic) gets its d back to 0 by newd.
  dsimplex_step s{};
  s.rule = 2, s.tols = 1e-6, s.r = 0, s.q = 2, s.theta = 2.0, s.pivot = 0, s.newd = 0.0;
  double obj = 0;
  s.obj = &obj;
  const dsimplex_lp lp = f.view();
  dsimplex_phase1 p1{&numdbi, &sumdbi, markc.data(), markx.data(), &aux.v, 0, nullptr, 0, 0};
  dsimplex_update_infeasible(f.sys, &f.par, &f.stat, &lp, &s, &p1, &rho.v, &alpha.v, &col.v, f.lu, 0, nullptr, 0,
                             nullptr);
  EXPECT_DOUBLE_EQ(f.dx[0], 1.0);
  EXPECT_EQ(markx[0], 2);
  EXPECT_EQ(numdbi, 1);
  EXPECT_DOUBLE_EQ(sumdbi, 1.0);
  ASSERT_EQ(aux.v.count, 1);
  EXPECT_DOUBLE_EQ(aux.val[0], 2.0);  // +2 times the column (entry 1)
}

TEST(DsimplexPhaseOne, CountReachingZeroReportsDualFeasibility) {
  // One row: a free logical basic; x0 at lower with d = -1 (mark 1). A step
  // of 1 along alpha_0 = -1 takes d to 0.
  DualBasis f;
  lyraxtest::LpData d(1, 1);
  d.entry(0, 0, 1.0);
  d.row(0, LRX_BK_FR, 0, 0);
  d.var(0, LRX_BK_LO, 0, 0, -1.0);
  f.load(d);
  ASSERT_EQ(f.factor({0}), 0);
  f.setduals();
  std::vector<int32_t> markc = {0}, markx = {1};
  int32_t numdbi = 1, request = 0;
  double sumdbi = 1.0, obj = 0.0;
  SVec rho(1), alpha(1), col(1), aux(1);
  rho.val[0] = 1.0, rho.idx[0] = 0, rho.marks[0] = 1, rho.v.count = 1;
  alpha.val[0] = -1.0, alpha.idx[0] = 0, alpha.marks[0] = 1, alpha.v.count = 1;
  dsimplex_step s{};
  s.rule = 2, s.tols = 1e-6, s.r = 0, s.q = 2, s.theta = 1.0, s.pivot = 0, s.newd = 0.0, s.obj = &obj;
  const dsimplex_lp lp = f.view();
  dsimplex_phase1 p1{&numdbi, &sumdbi, markc.data(), markx.data(), &aux.v, 0, &request, 0, 0};
  dsimplex_update_infeasible(f.sys, &f.par, &f.stat, &lp, &s, &p1, &rho.v, &alpha.v, &col.v, f.lu, 0, nullptr, 0,
                             nullptr);
  EXPECT_EQ(f.dx[0], 0.0);
  EXPECT_EQ(markx[0], 0);
  EXPECT_EQ(numdbi, 0);
  EXPECT_EQ(sumdbi, 0.0);
  EXPECT_EQ(p1.becamefeasible, 1);
  EXPECT_EQ(request, 2);
}

TEST(DsimplexUpdateFeasible, ZeroEnteringReducedCostShiftsNoCost) {
  // Logical 0 basic; x0 enters at position 0 with d = 0 exactly (theta 0).
  DualBasis f;
  lyraxtest::LpData d(1, 1);
  d.entry(0, 0, 2.0);
  d.row(0, LRX_BK_FX, 1.0, 1.0);
  d.var(0, LRX_BK_RA, 0, 4, 0.0);
  f.load(d);
  ASSERT_EQ(f.factor({0}), 0);
  f.setduals();
  f.setprimal();
  ASSERT_EQ(f.dx[0], 0.0);
  RowCopy rc(f);
  SVec rho(1), alpha(1), spike(1), scratch(1), col(1);
  rho.val[0] = 1.0, rho.idx[0] = 0, rho.marks[0] = 1, rho.v.count = 1;
  alpha.val[0] = 2.0, alpha.idx[0] = 0, alpha.marks[0] = 1, alpha.v.count = 1;
  std::vector<int32_t> iw(8, 0);
  std::vector<double> dw(4, 0.0);
  dsimplex_ftranentering(f.sys, &f.par, &f.stat, 1, 1, f.A->get(), &spike.v, &scratch.v, &col.v, 1, f.lu, 0, 8,
                         iw.data(), 1, dw.data());
  ASSERT_DOUBLE_EQ(col.val[0], -2.0);  // B = -1: B^-1 a = -2
  const std::vector<double> c0 = f.c, cc0 = f.cc;
  double obj = 0.0;
  CandList cand(1);
  dsimplex_step s{};
  s.rule = 2, s.tolx = 1e-6, s.tols = 1e-6, s.alpharq = col.val[0], s.newd = 0.0, s.r = 0, s.q = 1;
  s.pivot = 1, s.theta = 0.0, s.shiftcost = 1, s.obj = &obj, s.list = &cand.cl;
  s.rowweight = f.rowweight.data(), s.colweight = f.colweight.data();
  const dsimplex_lp lp = f.view();
  dsimplex_update_feasible(f.sys, &f.par, &f.stat, &lp, &s, &rho.v, &alpha.v, &col.v, f.lu, 8, iw.data(), 4,
                           dw.data());
  EXPECT_EQ(f.c, c0);
  EXPECT_EQ(f.cc, cc0);
  EXPECT_EQ(f.stat.dualperturbed, 0);
  EXPECT_EQ(f.head[0], 1);
  EXPECT_EQ(f.skx[0], LRX_SK_BAS);
  EXPECT_EQ(f.skc[0], LRX_SK_FIX);
  EXPECT_DOUBLE_EQ(f.xb[0], 0.5);  // 2 x0 - xc0 = 0 with xc0 = 1
}

// ---- The second loop ----

struct PushWork {
  std::vector<int32_t> w1, w2;
  std::vector<double> r1, r2;
  PushWork(int32_t m, int32_t n) : w1(23 * m + 10 * n + 16), w2(7 * m + 2 * n + 16), r1(3 * m + 3 * n + 16), r2(8 * m + n + 16) {}
};

void push(DualBasis &f, int32_t *prosta, int32_t *solsta, int32_t flips = 1) {
  PushWork w(f.m, f.n);
  const dsimplex_lp lp = f.view();
  int32_t wk = 2;
  dsimplex_dualpush(f.sys, &f.par, &f.stat, &lp, 1.0, 0.0, &f.at, prosta, solsta, f.suc.data(), f.sux.data(), &wk,
                    f.rowweight.data(), f.colweight.data(), f.lu, nullptr, nullptr, nullptr, flips,
                    (int64_t)w.w1.size(), w.w1.data(), (int64_t)w.w2.size(), w.w2.data(), (int64_t)w.r1.size(),
                    w.r1.data(), (int64_t)w.r2.size(), w.r2.data());
}

// The ray of a certificate from the split duals: Farkas arithmetic.
void expectcertificate(DualBasis &f) {
  std::vector<double> slc(f.m), suc(f.m), slx(f.n), sux(f.n);
  for (int32_t i = 0; i < f.m; i++) slc[i] = f.dc[i], suc[i] = f.suc[i];
  for (int32_t j = 0; j < f.n; j++) slx[j] = f.dx[j], sux[j] = f.sux[j];
  // In the internal form the row duals are y: A'y + (slx - sux) = 0 with
  // slc - suc = y for the rows.
  for (int32_t i = 0; i < f.m; i++) EXPECT_NEAR(slc[i] - suc[i], f.y[i], 1e-9) << i;
  const lyraxtest::Product aty = [&](const std::vector<double> &yy) {
    std::vector<double> r(f.n, 0.0);
    for (int32_t j = 0; j < f.n; j++)
      for (auto [i, v] : f.cols[j]) r[j] += v * yy[i];
    return r;
  };
  lyraxtest::expect_farkas(f.bkc, f.blc, f.buc, f.bkx, f.blx, f.bux, aty, slc, suc, slx, sux, 1e-7);
}

TEST(DsimplexDualPush, BasesWithSmallReducedCostsLeaveAtOnce) {
  DualBasis f;
  const int32_t m = 30, n = 60;
  std::mt19937 rng(2);
  ASSERT_TRUE(f.dualfeasiblestart(plantedproblem(31, m, n, 0.1, false).lp, rng, 0.5));
  const std::vector<double> xb = f.xb;
  for (auto &v : f.xb) v = 123.0;
  int32_t prosta = 0, solsta = 3;
  push(f, &prosta, &solsta);
  EXPECT_EQ(f.stat.counters[2][0], 0);
  for (int32_t p = 0; p < m; p++) EXPECT_NEAR(f.xb[p], xb[p], 1e-9 * (1 + std::fabs(xb[p])));
  EXPECT_EQ(solsta, 3);
  EXPECT_EQ(prosta, 3);
}

TEST(DsimplexDualPush, LargeReducedCostFirst) {
  DualBasis f;
  const int32_t m = 20, n = 40;
  std::mt19937 rng(3);
  ASSERT_TRUE(f.dualfeasiblestart(plantedproblem(32, m, n, 0.2, true).lp, rng, 0.7));
  // Basic reduced costs: a logical with 1e9, a dense structural with 1.0.
  int32_t big = -1, other = -1;
  for (int32_t p = 0; p < m; p++) {
    if (f.head[p] < m && big < 0) big = p;
    if (f.head[p] >= m && other < 0) other = p;
  }
  ASSERT_GE(big, 0);
  ASSERT_GE(other, 0);
  f.cost(f.head[big]) += 1e9, f.dual(f.head[big]) = 1e9;
  f.cost(f.head[other]) += 1.0, f.dual(f.head[other]) = 1.0;
  const int32_t vbig = f.head[big], vother = f.head[other];
  f.par.maxiter[2] = 0;  // one iteration
  int32_t prosta = 0, solsta = 3;
  push(f, &prosta, &solsta);
  EXPECT_EQ(f.stat.status, 4);
  EXPECT_EQ(f.stat.counters[2][0], 1);
  // The 1e9 candidate was handled: it left the basis or its d is 0.
  const bool done = f.status(vbig) != LRX_SK_BAS || std::fabs(f.dual(vbig)) < 1e-6;
  EXPECT_TRUE(done);
  EXPECT_TRUE(f.status(vother) == LRX_SK_BAS && std::fabs(f.dual(vother)) > 0.5);
}

TEST(DsimplexDualPush, RandomDualInfeasibleBases) {
  int32_t cleared = 0, certificates = 0;
  for (int32_t trial = 0; trial < 10; trial++) {
    DualBasis f;
    const int32_t m = 15 + 5 * trial, n = 2 * m;
    f.load(plantedproblem(900 + trial, m, n, 0.15, trial % 2 == 0).lp);
    std::mt19937 rng(trial + 9);
    ASSERT_TRUE(f.randomhead(rng, 0.5));
    f.setduals();
    f.makedualfeasible();
    // Disturb the costs of the basic variables: their reduced costs are off.
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    for (int32_t p = 0; p < m; p++) {
      const double delta = u(rng);
      f.cost(f.head[p]) += delta;
      f.dual(f.head[p]) += delta;
    }
    f.setprimal();
    int32_t prosta = 0, solsta = 3;
    push(f, &prosta, &solsta);
    ASSERT_EQ(f.stat.status, 0) << trial;
    if (solsta == 5) {
      EXPECT_EQ(prosta, 4);
      expectcertificate(f);
      certificates++;
    } else {
      for (int32_t p = 0; p < m; p++) EXPECT_LE(std::fabs(f.dual(f.head[p])), f.par.tols[2]) << trial << " " << p;
      EXPECT_LE(f.dualerror(), 1e-9);
      EXPECT_LE(f.primalerror(), 1e-9);
      cleared++;
    }
  }
  EXPECT_GE(cleared, 5);
  (void)certificates;
}

// A cold start hands the main loop steepest-edge weights that it keeps as
// exact: on a head with structurals (a crash's) the push must leave the
// weights of B^-1's rows, not the 2.0 that only an all-logical head has.
TEST(DsimplexDualPush, ColdStartLeavesExactWeights) {
  const struct {
    uint32_t seed;
    int32_t m;
    double structurals;
    bool disturb;
  } cases[] = {{41, 12, 0.5, false}, {42, 25, 0.7, true}, {43, 40, 0.3, true}, {44, 18, 1.0, false}};
  int32_t checked = 0;
  for (const auto &c : cases) {
    DualBasis f;
    const int32_t m = c.m, n = 2 * m;
    f.load(plantedproblem(c.seed, m, n, 0.15, false).lp);
    std::mt19937 rng(c.seed);
    ASSERT_TRUE(f.randomhead(rng, c.structurals));
    bool structural = false;
    for (int32_t p = 0; p < m; p++) structural = structural || f.head[p] >= m;
    ASSERT_TRUE(structural);
    f.setduals();
    f.makedualfeasible();
    if (c.disturb) {
      // Off reduced costs of the basic items: the push pivots, and its
      // updates carry the weights on.
      std::uniform_real_distribution<double> u(-2.0, 2.0);
      for (int32_t p = 0; p < m; p += 3) {
        const double delta = u(rng);
        f.cost(f.head[p]) += delta;
        f.dual(f.head[p]) += delta;
      }
    }
    f.setprimal();
    f.par.hotstart = 0;
    int32_t prosta = 0, solsta = 3;
    push(f, &prosta, &solsta);
    ASSERT_EQ(f.stat.status, 0) << c.seed;
    if (solsta == 5) continue;
    checked++;
    const std::vector<double> w = f.denseweights();
    for (int32_t p = 0; p < m; p++) {
      const int32_t v = f.head[p];
      const double got = v < m ? f.rowweight[v] : f.colweight[v - m];
      EXPECT_NEAR(got, w[p], 1e-6 * w[p]) << c.seed << " " << p;
    }
  }
  EXPECT_GE(checked, 3);
}

// One row x0 + a1 x1 = xc0, xc0 fixed at -1: x0 basic (LO) below its bound,
// d_x0 = 1. Without x1 the ray proves infeasibility; with a small-pivot x1 of
// the wrong sign the ray is rejected, and more rejections than the limit end
// with status 27.
TEST(DsimplexDualPush, CertificateAndSetbackLimit) {
  for (int32_t withx1 = 0; withx1 < 2; withx1++) {
    DualBasis f;
    lyraxtest::LpData d(1, 2);
    d.entry(0, 0, 1.0);
    d.entry(0, 1, withx1 ? -1e-4 : 1.0);
    d.row(0, LRX_BK_FX, -1.0, -1.0);
    d.var(0, LRX_BK_LO, 0, 0, 1.0);
    d.var(1, withx1 ? LRX_BK_LO : LRX_BK_FX, 0, 0, 1.0);
    f.load(d);
    ASSERT_EQ(f.factor({1}), 0);
    f.skc = {LRX_SK_FIX};
    f.skx[1] = withx1 ? LRX_SK_LOW : LRX_SK_FIX;
    f.setduals();
    f.setprimal();
    ASSERT_EQ(f.xb[0], -1.0);
    f.cost(1) += 1.0, f.dual(1) = 1.0;  // d_x0 = 1 > 0 on the basic variable
    f.par.tolpiv[2] = 1e-3;
    f.par.maxsetbacks[2] = 0;
    int32_t prosta = 0, solsta = 3;
    push(f, &prosta, &solsta);
    if (!withx1) {
      EXPECT_EQ(solsta, 5);
      EXPECT_EQ(prosta, 4);
      EXPECT_EQ(f.stat.status, 0);
      expectcertificate(f);
    } else {
      EXPECT_EQ(f.stat.status, 27);
      EXPECT_EQ(solsta, 0);
      EXPECT_EQ(prosta, 0);
    }
  }
}

// The hand-over to the ratio test: its recomputed leaving value equals x_B[r]
// on both sides on random bases.
TEST(DsimplexDualPush, LeavingValueHandedToTheRatioTest) {
  int32_t checked[2] = {0, 0};
  for (int32_t trial = 0; trial < 8; trial++) {
    DualBasis f;
    const int32_t m = 20 + 10 * trial, n = 2 * m;
    std::mt19937 rng(trial);
    ASSERT_TRUE(f.dualfeasiblestart(plantedproblem(1100 + trial, m, n, 0.12, false).lp, rng, 0.5));
    Phase2 it(f, 2);
    for (int32_t p = 0; p < m; p += 3) {
      const int32_t lea_on_low = (p / 3) % 2;
      it.rowsolve(p, lea_on_low, false);
      const double truth = f.xb[p];
      const dsimplex_lp lp = f.view();
      double q1, w1, xr1;
      dsimplex_ratio rt{};
      const double x9 = dsimplex_pushleaving(&lp, 3, p, lea_on_low, &it.rho.v, &it.alpha.v, nullptr, nullptr, it.F,
                                             it.fixact.data(), &q1, &w1, &xr1, &rt);
      const double tol = 1e-9 * (1.0 + std::fabs(truth));
      EXPECT_NEAR(x9, truth, tol);
      dsimplex_ratioopts o{};
      o.tolx = 1e-6, o.tols = 1e-6, o.tolpiv = 1e-7, o.harris = 1e-8, o.shift = it.F, o.f = it.fixact.data();
      dsimplex_minratioslack(f.sys, &f.par, &f.stat, &lp, nullptr, 3, &it.rho.v, &rt, &o, &it.cl.l);
      dsimplex_minratio(f.sys, &f.par, &f.stat, &lp, nullptr, 3, &it.rho.v, &it.alpha.v, f.head[p], lea_on_low, &rt,
                        &o, &it.cl.l);
      EXPECT_NEAR(rt.xr, truth, tol) << (lea_on_low ? "lower" : "upper") << " side";
      EXPECT_NEAR(rt.q1, q1, 1e-12 * (1 + q1));
      checked[lea_on_low]++;
      f.xb[p] = truth;
      it.rho.v.count = it.rho.v.count;
      dsimplex_svecclear(&it.rho.v);
      dsimplex_svecclear(&it.alpha.v);
    }
  }
  EXPECT_GT(checked[0], 10);
  EXPECT_GT(checked[1], 10);
}

TEST(DsimplexSplitDuals, TableBySolutionStatus) {
  // Rows: LOW, UPR, FIX, BAS with LO key, BAS with UP key, SUPBAS with FR key.
  struct Row {
    int32_t sk, bk;
    double d;
    double lower1, upper1;  // solution status 1 (clamped)
    double lower0, upper0;  // solution status 0
  };
  const Row rows[] = {
      {LRX_SK_LOW, LRX_BK_LO, -2.0, 0.0, 0.0, -2.0, 0.0},   {LRX_SK_UPR, LRX_BK_UP, 2.0, 0.0, 0.0, 0.0, -2.0},
      {LRX_SK_FIX, LRX_BK_FX, -3.0, 0.0, 3.0, 0.0, 3.0},    {LRX_SK_BAS, LRX_BK_LO, 1.5, 1.5, 0.0, 1.5, 0.0},
      {LRX_SK_BAS, LRX_BK_UP, 1.5, 0.0, -1.5, 0.0, -1.5},  {LRX_SK_SUPBAS, LRX_BK_FR, -1.0, -1.0, 0.0, -1.0, 0.0},
      {LRX_SK_BAS, LRX_BK_UP, -1.0, 0.0, 1.0, 0.0, 1.0},    {LRX_SK_LOW, LRX_BK_RA, 4.0, 4.0, 0.0, 4.0, 0.0},
  };
  const int32_t m = (int32_t)(sizeof rows / sizeof rows[0]);
  for (int32_t solsta : {0, 1, 2, 3, 5, 6}) {
    DualBasis f;
    lyraxtest::LpData d(m, 0);
    for (int32_t i = 0; i < m; i++) d.row(i, rows[i].bk, -1, 1);
    f.load(d);
    std::iota(f.head.begin(), f.head.end(), 0);
    for (int32_t i = 0; i < m; i++) f.skc[i] = rows[i].sk, f.dc[i] = rows[i].d;
    const dsimplex_lp lp = f.view();
    dsimplex_splitduals(f.sys, solsta, &lp, f.suc.data(), f.sux.data());
    const bool clamp = solsta == 1 || solsta == 3 || solsta == 5;
    for (int32_t i = 0; i < m; i++) {
      EXPECT_EQ(f.dc[i], clamp ? rows[i].lower1 : rows[i].lower0) << solsta << " row " << i;
      EXPECT_EQ(f.suc[i], clamp ? rows[i].upper1 : rows[i].upper0) << solsta << " row " << i;
    }
  }
}

// ---- Netlib bases ----

TEST(DsimplexNetlib, PivotRowsAndWeightsOnOptimalBases) {
  int32_t done = 0;
  for (const char *name : {"afiro", "sc50a", "adlittle", "blend", "share2b"}) {
    const std::string file = lyraxtest::shared_data("netlib") + "/" + name + ".mps.gz";
    int32_t m = 0;
    lyraxtest::DualCols cols;
    std::vector<int32_t> head;
    if (!benchnetlib_optimalbasis(file, m, cols, head)) continue;
    DualBasis f;
    const int32_t n = (int32_t)cols.size();
    lyraxtest::LpData d(m, n);
    d.cols = cols;
    for (int32_t i = 0; i < m; i++) d.row(i, LRX_BK_FR, 0, 0);
    for (int32_t j = 0; j < n; j++) d.var(j, LRX_BK_LO, 0, 0, 1.0);
    f.load(d);
    ASSERT_EQ(f.factor(head), 0) << name;
    std::vector<int32_t> iw(2 * m, 0), luiw(2 * m);
    std::vector<double> dw(2 * m, 0.0), ludw(m, 0.0);
    dsimplex_exactweights(f.sys, &f.par, &f.stat, m, f.head.data(), f.lu, f.rowweight.data(), f.colweight.data(),
                          iw.data(), dw.data(), 2 * m, luiw.data(), m, ludw.data());
    const std::vector<double> w = f.denseweights();
    for (int32_t p = 0; p < m; p++) {
      const int32_t v = f.head[p];
      EXPECT_NEAR(v < m ? f.rowweight[v] : f.colweight[v - m], w[p], 1e-10 * w[p]) << name << " " << p;
    }
    RowCopy rc(f);
    std::mt19937 rng(5);
    for (int32_t k = 0; k < 10; k++) {
      SVec rhs(m), rho(m), alpha(n);
      const int32_t p = (int32_t)(rng() % m);
      rhs.val[p] = 1.0;
      int32_t in = p;
      ASSERT_EQ(lubslv_btransparsetol(f.lu, 1, rhs.val.data(), &in, &rho.v.count, rho.val.data(), 1e-18, 1e-18,
                                      rho.idx.data(), rho.marks.data(), (int64_t)iw.size(), iw.data(), m, dw.data()),
                0);
      checkpivotrow(f, rc, rho.v, alpha, name);
    }
    done++;
  }
  if (done == 0) GTEST_SKIP() << "no Netlib data or no clp";
}

}  // namespace
