// "Reduce" and initialize: the reductions found on small problems (on the
// reduction stack, in the problem and in the statistics), the reduced
// problem's optimum against known optima, infeasibility certificates, a
// kept solution, the Netlib set and a failing-allocator sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "support/farkas.h"
#include "support/prslvfix.h"

using lyraxtest::LpData;
using lyraxtest::Presolve;

namespace {

double relerr(double a, double b) { return std::fabs(a - b) / std::fmax(1.0, std::fabs(b)); }

// ---------------------------------------------------------------- the table of small LPs

struct TableLp {
  const char *file;
  std::vector<int32_t> rtypes;  // records the presolve must push
  double optimum;               // worked out by hand
  int32_t elimtries = -1;       // 0 keeps the eliminator out, so that the pass named runs
};

const TableLp kTable[] = {
    {"forcing", {5, 1}, 4.0},       {"forcingup", {5}, 1.0},   {"redundant", {1}, 4.0 / 3.0},
    {"rangedside", {3, 14, 13}, 1.0},       {"fixedvar", {30}, 5.0},      {"singletons", {1, 31}, 3.0},
    {"chain", {31, 4}, 5.0},        {"emptyrow", {30, 1}, 4.0},   {"untouched", {}, -14.0 / 5.0},
    {"elimfree", {42}, 8.0},         {"fixside", {9, 8, 10}, -2.5},     {"dominated", {11}, 3.0},
    {"relaxed", {15, 8}, 6.0}, {"emptyfree", {17}, 2.0},   {"forcingvar", {23}, 0.0},
    {"singeq", {29}, 7.0},          {"dchain", {33}, 2.0, 0},      {"elimfill", {8}, 4.0},
    {"dupslack", {19}, 1.0},          {"doubleton", {42}, 4.0},  // "Check initial" takes both equality doubletons first
};

std::string tablepath(const char *name) { return std::string(LYRAX_TEST_DATA_DIR) + "/presolve/" + name + ".mps"; }

TEST(ReduceTable, RecordsAndOptimumOfTheReducedProblem) {
  for (const TableLp &t : kTable) {
    SCOPED_TRACE(t.file);
    LpData d;
    ASSERT_TRUE(lyraxtest::readlp(tablepath(t.file), d));
    // The reference solver agrees with the hand-worked optimum.
    const double ref = lyraxtest::clpoptimum(tablepath(t.file));
    if (!std::isnan(ref)) EXPECT_LT(relerr(ref, t.optimum), 1e-8);
    {
      Presolve p(d);
      p.par.elimmaxtries = t.elimtries;
      ASSERT_EQ(p.run(), 0);
      EXPECT_TRUE(p.stat.prosta == 0 || p.stat.prosta == 1) << p.stat.prosta;  // 1: presolve solved it
      for (int32_t rt : t.rtypes) EXPECT_TRUE(p.pushed(rt)) << "rtype " << rt << " of " << ::testing::PrintToString(p.rtypes());
      if (t.rtypes.empty()) EXPECT_EQ(p.obj->numred, 0);
      prslv_checkcounts(p.obj, &p.stat);
      prslv_checkaij(__FILE__, __LINE__, p.obj, &p.par);
      const double f = p.solvereduced();
      EXPECT_LT(relerr(f, t.optimum), 1e-8) << f;
    }
    {
      // A caller that keeps no solution hands over blocks without arrays; the records are the same.
      Presolve p(d), none(d);
      p.par.elimmaxtries = none.par.elimmaxtries = t.elimtries;
      none.sol = prslvsol{};
      ASSERT_EQ(p.run(), 0);
      ASSERT_EQ(none.run(), 0);
      EXPECT_EQ(none.rtypes(), p.rtypes());
    }
    // The same passes on the direct road keep every count and activity exact; "Reduce" pushes the
    // same records first, then those of the passes after the loop.
    Presolve q(d);
    q.par.elimmaxtries = t.elimtries;
    ASSERT_EQ(q.setup(), 0);
    ASSERT_EQ(q.checkinitial(), 0);
    ASSERT_EQ(q.passloop(), 0);
    q.checks();
    const std::vector<int32_t> all = [&] {
      Presolve p(d);
      p.par.elimmaxtries = t.elimtries;
      p.run();
      return p.rtypes();
    }();
    const std::vector<int32_t> loop = q.rtypes();
    ASSERT_LE(loop.size(), all.size());
    EXPECT_TRUE(std::equal(loop.begin(), loop.end(), all.begin()));
  }
}

// ---------------------------------------------------------------- "Reduce"

TEST(Reduce, EverythingFixedIsSolved) {
  // x1 + x2 = 3 (cost 2 on the row), x1 = 1, and x2 >= 1.5 from a singleton row.
  LpData d(2, 2);
  d.row(0, LRX_BK_FX, 3.0, 3.0, 2.0);
  d.row(1, LRX_BK_LO, 1.5, 0.0);
  d.var(0, LRX_BK_FX, 1.0, 1.0, 1.0);
  d.var(1, LRX_BK_RA, 0.0, 2.0, -4.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 1, 1.0);
  d.entry(1, 1, 1.0);
  Presolve p(d);
  p.bas.attach(p.sol.bas, 2, 2, 1);
  ASSERT_EQ(p.run(), 0);
  EXPECT_EQ(p.stat.prosta, 1);
  prslv_checkcounts(p.obj, &p.stat);
  for (prslvsolblock *b : {&p.sol.itr, &p.sol.bas}) {
    EXPECT_EQ(b->prosta, 1);
    EXPECT_EQ(b->solsta, 1);
    const bool itr = b == &p.sol.itr;
    EXPECT_EQ(b->xx[0], 1.0);
    EXPECT_EQ(b->xx[1], 2.0);
    // Every row is removed: postsolve sums the activities from the records.
    EXPECT_EQ(b->xc[0], 0.0);
    EXPECT_EQ(b->xc[1], 0.0);
    for (int32_t i = 0; i < 2; i++) {
      EXPECT_EQ(b->skc[i], itr ? LRX_SK_SUPBAS : LRX_SK_BAS);
      EXPECT_EQ(b->y[i], -p.cc[i]);
    }
    for (int32_t j = 0; j < 2; j++) {
      EXPECT_EQ(b->skx[j], LRX_SK_FIX);
      EXPECT_EQ(b->slx[j], std::fmax(p.cx[j], 0.0));
      EXPECT_EQ(b->sux[j], std::fmax(-p.cx[j], 0.0));
    }
  }
  // Objective: x1 + (-4) x2 + 2 (x1 + x2) = 1 - 8 + 6.
  EXPECT_NEAR(p.solvereduced(), -1.0, 1e-12);
}

struct Progress {
  std::vector<int32_t> codes;
  int32_t answer38 = 0;
  static int32_t fn(void *h, int32_t code, prslvstat *) {
    auto *me = static_cast<Progress *>(h);
    me->codes.push_back(code);
    return code == 38 ? me->answer38 : 0;
  }
};

TEST(Reduce, ProgressCodesAndStop) {
  LpData d;
  ASSERT_TRUE(lyraxtest::readlp(tablepath("redundant"), d));
  {
    Presolve p(d);
    Progress pr;
    ASSERT_EQ(p.run(&pr, Progress::fn), 0);
    ASSERT_GE(pr.codes.size(), 3u);
    EXPECT_EQ(pr.codes.front(), 31);
    EXPECT_EQ(pr.codes.back(), 39);
    // Between them only the sweeps' 38 and the eliminator's 32 ... 33 brackets.
    const long c32 = std::count(pr.codes.begin(), pr.codes.end(), 32);
    EXPECT_EQ(std::count(pr.codes.begin(), pr.codes.end(), 33), c32);
    EXPECT_EQ(std::count(pr.codes.begin(), pr.codes.end(), 38), (long)pr.codes.size() - 2 - 2 * c32);
  }
  Presolve p(d);
  Progress pr;
  pr.answer38 = 7;
  EXPECT_EQ(p.run(&pr, Progress::fn), 7);
  EXPECT_EQ(pr.codes.back(), 39);
}

TEST(Reduce, ReductionLimit) {
  LpData d;
  ASSERT_TRUE(lyraxtest::readlp(tablepath("redundant"), d));
  Presolve p(d);
  p.par.maxnumred = 0;
  EXPECT_EQ(p.run(), 36);
  EXPECT_EQ(p.obj->numred, 0);
  EXPECT_EQ(p.stat.outofspace, 0);
  // The problem is unchanged and still has its optimum.
  EXPECT_LT(relerr(p.solvereduced(), 4.0 / 3.0), 1e-8);
}

// ---------------------------------------------------------------- initialize

TEST(ReduceInitialize, RangedRows) {
  const double tol = 1e-6;
  {
    LpData d(1, 2);
    d.row(0, LRX_BK_RA, 1.0, 1.0 + 0.5 * tol);
    d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.entry(0, 0, 1.0);
    d.entry(0, 1, 1.0);
    Presolve p(d);
    ASSERT_EQ(p.setup(), 0);
    EXPECT_TRUE(p.pushed(28));
    EXPECT_EQ(p.bkc[0], LRX_BK_FX);
    EXPECT_EQ(p.blc[0], 1.0 + 0.25 * tol);
    EXPECT_EQ(p.buc[0], 1.0 + 0.25 * tol);
    p.checks();
  }
  LpData d(2, 2);
  d.row(0, LRX_BK_RA, 1.0, 1.0 - 2 * tol);
  d.row(1, LRX_BK_LO, 0.0, 0.0);
  d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(1, 1, 1.0);
  Presolve p(d);
  ASSERT_EQ(p.setup(), 0);
  EXPECT_EQ(p.stat.prosta, 4);
  EXPECT_EQ(p.obj->numred, 0);
  EXPECT_EQ(p.sol.itr.prosta, 4);
  EXPECT_EQ(p.sol.itr.solsta, 5);
  EXPECT_EQ(p.itr.skc[0], LRX_SK_INF);
  EXPECT_EQ(p.itr.slc[0], 1.0);
  EXPECT_EQ(p.itr.suc[0], 1.0);
  EXPECT_EQ(p.itr.skc[1], LRX_SK_LOW);
  lyraxtest::expect_farkas_prslv(p);
  p.checks();
}

TEST(ReduceInitialize, SingletonBounds) {
  // 2 x >= 2 and x >= 2 on one variable: x >= 2 remains, 2 x >= 2 is removed.
  LpData d(3, 2);
  d.row(0, LRX_BK_LO, 2.0, 0.0);
  d.row(1, LRX_BK_LO, 2.0, 0.0);
  d.row(2, LRX_BK_LO, 1.0, 0.0);
  d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, 2.0);
  d.entry(1, 0, 1.0);
  d.entry(2, 0, 1.0);
  d.entry(2, 1, 1.0);
  Presolve p(d);
  ASSERT_EQ(p.setup(), 0);
  EXPECT_EQ(p.rtypes(), (std::vector<int32_t>{1, 31}));
  EXPECT_EQ(p.bkx[0], LRX_BK_LO);
  EXPECT_EQ(p.blx[0], 2.0);
  EXPECT_EQ(p.bkc[0], LRX_BK_FR);
  EXPECT_EQ(p.bkc[1], LRX_BK_FR);
  p.checks();
  ASSERT_EQ(p.passloop(), 0);
  p.checks();
}

TEST(ReduceInitialize, FixedVariablesAndSingletonKeys) {
  {
    // Bounds 2 and 2 + 5e-7 fix x at their midpoint; the rows move by a (2 + 2.5e-7).
    LpData d(2, 3);
    d.row(0, LRX_BK_LO, 10.0, 0.0);
    d.row(1, LRX_BK_RA, -5.0, 5.0);
    d.var(0, LRX_BK_RA, 2.0, 2.0 + 5e-7, 1.0);
    d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.var(2, LRX_BK_LO, 0.0, 0.0, 1.0);
    for (int32_t i = 0; i < 2; i++) {
      d.entry(i, 0, i == 0 ? 3.0 : -2.0);
      d.entry(i, 1, 1.0);
      d.entry(i, 2, 1.0 + i);
    }
    Presolve p(d);
    p.par.presolveuse = 0;  // only the bulk steps
    ASSERT_EQ(p.setup(), 0);
    ASSERT_EQ(p.rtypes(), (std::vector<int32_t>{30}));
    const double v = 2.0 + 2.5e-7;
    EXPECT_EQ(p.bkx[0], LRX_BK_FX);
    EXPECT_DOUBLE_EQ(p.blx[0], v);
    EXPECT_DOUBLE_EQ(p.blc[0], 10.0 - 3.0 * v);
    EXPECT_NEAR(p.blc[1], -5.0 + 2.0 * v, 1e-14);
    EXPECT_NEAR(p.buc[1], 5.0 + 2.0 * v, 1e-14);
    p.checks();
  }
  struct Case {
    int32_t bkc;
    double blc, buc, a;
    int32_t bkx;
    double blx, bux;
    int32_t key;
    double lo, up;
  } cases[] = {
      {LRX_BK_UP, 0, 6.0, 3.0, LRX_BK_FR, 0, 0, LRX_BK_UP, -PRSLV_INF, 2.0},    // 3x <= 6 on a free x
      {LRX_BK_LO, -4.0, 0, -1.0, LRX_BK_FR, 0, 0, LRX_BK_UP, -PRSLV_INF, 4.0},  // -x >= -4
      {LRX_BK_UP, 0, 6.0, 3.0, LRX_BK_LO, 2.0, 0, LRX_BK_FX, 2.0, 2.0},         // x >= 2 already
      {LRX_BK_RA, -3.0, 6.0, 3.0, LRX_BK_UP, 0, 1.0, LRX_BK_RA, -1.0, 1.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.a);
    // The singleton row 0 and a second row x + y >= 1 that x keeps when it is not fixed.
    LpData d(2, 2);
    d.row(0, c.bkc, c.blc, c.buc);
    d.row(1, LRX_BK_LO, 1.0, 0.0);
    d.var(0, c.bkx, c.blx, c.bux, 1.0);
    d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.entry(0, 0, c.a);
    d.entry(1, 0, 1.0);
    d.entry(1, 1, 1.0);
    Presolve p(d);
    ASSERT_EQ(p.setup(), 0);
    EXPECT_TRUE(p.pushed(31));
    EXPECT_EQ(p.bkc[0], LRX_BK_FR);
    EXPECT_EQ(p.bkx[0], c.key);
    if (c.key != LRX_BK_UP) EXPECT_EQ(p.blx[0], c.lo);
    EXPECT_EQ(p.bux[0], c.up);
    p.checks();
  }
}

TEST(ReduceInitialize, InfeasibleSingletonPushesNothing) {
  // x <= 3 and 2 x >= 10: no record, a certificate with y = 1/2.
  LpData d(2, 2);
  d.row(0, LRX_BK_LO, 10.0, 0.0);
  d.row(1, LRX_BK_LO, 0.0, 0.0);
  d.var(0, LRX_BK_UP, 0.0, 3.0, 1.0);
  d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, 2.0);
  d.entry(1, 0, 1.0);
  d.entry(1, 1, 1.0);
  Presolve p(d);
  ASSERT_EQ(p.setup(), 0);
  EXPECT_EQ(p.stat.prosta, 4);
  EXPECT_EQ(p.obj->numred, 0);
  EXPECT_EQ(p.bkc[0], LRX_BK_LO);  // the singleton is still there
  EXPECT_EQ(p.itr.y[0], 0.5);
  EXPECT_EQ(p.itr.skc[0], LRX_SK_LOW);
  EXPECT_EQ(p.itr.slc[0], 0.5);
  EXPECT_EQ(p.itr.skx[0], LRX_SK_UPR);
  EXPECT_EQ(p.itr.sux[0], 1.0);
  lyraxtest::expect_farkas_prslv(p);
  p.checks();
}

// An equality singleton that is the source of neither bound of its variable stays: either it
// fixes the variable with the others, or the crossing is reported with a certificate.
TEST(ReduceInitialize, EqualitySingletonBetweenOtherSingletons) {
  struct Case {
    double lo, up;  // x >= lo and x <= up beside x = 5
    int32_t prosta;
  } cases[] = {{6.0, 4.0, 4}, {5.0, 5.0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lo);
    LpData d(3, 1);
    d.row(0, LRX_BK_FX, 5.0, 5.0);
    d.row(1, LRX_BK_LO, c.lo, 0.0);
    d.row(2, LRX_BK_UP, 0.0, c.up);
    d.var(0, LRX_BK_RA, 0.0, 10.0, 1.0);
    for (int32_t i = 0; i < 3; i++) d.entry(i, 0, 1.0);
    Presolve p(d);
    ASSERT_EQ(p.run(), 0);
    EXPECT_EQ(p.stat.prosta, c.prosta == 4 ? 4 : 1);
    if (c.prosta == 4) {
      EXPECT_EQ(p.sol.itr.solsta, 5);
    } else {
      EXPECT_EQ(p.itr.xx[0], 5.0);
    }
    prslv_checkcounts(p.obj, &p.stat);
    Presolve q(d);
    ASSERT_EQ(q.setup(), 0);
    if (q.stat.prosta == 4) lyraxtest::expect_farkas_prslv(q);
    else ASSERT_EQ(q.passloop(), 0);
    q.checks();
  }
}

// ---------------------------------------------------------------- a kept solution

// Residuals and complementarity of a solution on the rows that are not free and the columns that
// are not fixed, with the problem's present bounds and costs.
struct Quality {
  double primal = 0, dual = 0, compl_ = 0;
};
Quality quality(const Presolve &p, const prslvsolblock &b) {
  const int32_t m = p.d.m, n = p.d.n;
  Quality q;
  std::vector<double> ax(m, 0.0), aty(n, 0.0);
  // The columns as they stand: eliminations move entries from one column to another.
  for (int32_t j = 0; j < n; j++) {
    if (p.bkx[j] == LRX_BK_FX) continue;
    for (int64_t q = p.acol->beg[j]; q < p.acol->end[j]; q++) {
      const int32_t i = p.acol->sub[q];
      const double a = p.acol->val[q];
      if (p.bkc[i] == LRX_BK_FR) continue;
      ax[i] += a * b.xx[j];
      aty[j] += a * b.y[i];
    }
  }
  auto side = [&](int32_t bk, double x, double bl, double bu, double sl, double su) {
    if (lyraxtest::bkhaslower(bk)) {
      q.primal = std::max(q.primal, bl - x);
      q.compl_ = std::max(q.compl_, std::fabs(sl * (x - bl)));
    } else {
      q.dual = std::max(q.dual, std::fabs(sl));
    }
    if (lyraxtest::bkhasupper(bk)) {
      q.primal = std::max(q.primal, x - bu);
      q.compl_ = std::max(q.compl_, std::fabs(su * (bu - x)));
    } else {
      q.dual = std::max(q.dual, std::fabs(su));
    }
    q.dual = std::max(q.dual, std::max(-sl, -su));
  };
  for (int32_t i = 0; i < m; i++) {
    if (p.bkc[i] == LRX_BK_FR) continue;
    q.primal = std::max(q.primal, std::fabs(b.xc[i] - ax[i]));
    q.dual = std::max(q.dual, std::fabs(p.cc[i] + b.y[i] - b.slc[i] + b.suc[i]));
    side(p.bkc[i], b.xc[i], p.blc[i], p.buc[i], b.slc[i], b.suc[i]);
  }
  for (int32_t j = 0; j < n; j++) {
    if (p.bkx[j] == LRX_BK_FX) continue;
    q.dual = std::max(q.dual, std::fabs(p.cx[j] - aty[j] - b.slx[j] + b.sux[j]));
    side(p.bkx[j], b.xx[j], p.blx[j], p.bux[j], b.slx[j], b.sux[j]);
  }
  return q;
}

TEST(ReduceKeptSolution, StaysOptimalOnTheReducedProblem) {
  for (const TableLp &t : kTable) {
    SCOPED_TRACE(t.file);
    LpData d;
    ASSERT_TRUE(lyraxtest::readlp(tablepath(t.file), d));
    // An optimal solution of the original problem.
    lyraxtest::TestTask task;
    ASSERT_EQ(LRX_readdata(task, tablepath(t.file).c_str()), 0);
    ASSERT_EQ(LRX_optimize(task), 0);
    Presolve p(d);
    lyraxtest::SolArrays &s = p.itr;
    int32_t prosta = 0, solsta = 0;
    std::vector<int32_t> skn(d.n);
    ASSERT_EQ(LRX_getsolution(task, LRX_SOL_ITR, &prosta, &solsta, s.skc.data(), s.skx.data(), skn.data(),
                              s.xc.data(), s.xx.data(), s.y.data(), s.slc.data(), s.suc.data(), s.slx.data(),
                              s.sux.data(), s.snx.data()),
              0);
    ASSERT_EQ(solsta, LRX_SOL_STA_OPTIMAL);
    p.par.keepprimal = p.par.keepdual = p.par.updateprimal = p.par.updatedual = p.par.remkeybasic = 1;
    ASSERT_TRUE(p.make());
    const Quality before = quality(p, p.sol.itr);
    double norms = 1.0;
    for (int32_t j = 0; j < d.n; j++) {
      norms = std::max({norms, std::fabs(s.xx[j]), std::fabs(s.slx[j]), std::fabs(s.sux[j]), std::fabs(d.c[j])});
      for (auto [i, a] : d.cols[j]) norms = std::max(norms, std::fabs(a));
    }
    for (int32_t i = 0; i < d.m; i++) norms = std::max({norms, std::fabs(s.y[i]), std::fabs(s.xc[i])});
    ASSERT_EQ(p.run(), 0);
    ASSERT_TRUE(p.stat.prosta == 0 || p.stat.prosta == 1) << p.stat.prosta;
    const Quality after = quality(p, p.sol.itr);
    const double slack = 1e-9 * (1.0 + norms);
    EXPECT_LE(after.primal, before.primal + slack);
    EXPECT_LE(after.dual, before.dual + slack);
    EXPECT_LE(after.compl_, before.compl_ + slack);
    // Its objective on the reduced problem is the optimum (rows that are not free may carry a cost).
    double f = p.obj->cfix;
    for (int32_t j = 0; j < d.n; j++) f += p.cx[j] * (p.bkx[j] == LRX_BK_FX ? p.blx[j] : s.xx[j]);
    for (int32_t i = 0; i < d.m; i++)
      if (p.bkc[i] != LRX_BK_FR) f += p.cc[i] * s.xc[i];
    EXPECT_LT(relerr(f, t.optimum), 1e-7);
    prslv_checkcounts(p.obj, &p.stat);
  }
}

// ---------------------------------------------------------------- failing allocations

TEST(ReduceFailAlloc, SweepEndsCleanly) {
  // chain, and LPs on which the dual pass, the doubleton rules (of "Check initial" and of the
  // doubleton pass), the column-singleton steps, the slack duplicate and the eliminator push.
  for (const char *file : {"chain", "forcingvar", "doubleton", "fixside", "dchain", "dupslack", "elimfill"}) {
    SCOPED_TRACE(file);
    double optimum = NAN;
    for (const TableLp &t : kTable)
      if (std::string(t.file) == file) optimum = t.optimum;
    LpData d;
    ASSERT_TRUE(lyraxtest::readlp(tablepath(file), d));
    for (int64_t n = 1;; n++) {
      SCOPED_TRACE(n);
      lyraxtest::FailAlloc fa;
      int32_t r = 0;
      double f = 0.0;
      {
        Presolve p(d, &fa);
        fa.fail_at = fa.count + n;
        if (!p.make()) {
          EXPECT_TRUE(fa.failed);
          continue;
        }
        r = p.run();
        fa.fail_at = 0;
        EXPECT_TRUE(r == 0 || r == 1) << r;
        EXPECT_EQ(p.stat.outofspace, r == 1 ? 1 : 0);
        if (p.stat.before.numcon == d.m) prslv_checkcounts(p.obj, &p.stat);  // initialize ran
        f = p.solvereduced();
        p.release();
        EXPECT_EQ(p.env.finish(), 0);  // nothing leaked
      }
      EXPECT_LT(relerr(f, optimum), 1e-8);
      if (!fa.failed) break;
    }
  }
}

// ---------------------------------------------------------------- the variable-side passes, called directly

// The pass arrays computed from the problem as it stands (no initialize).
void direct(Presolve &p) {
  ASSERT_EQ(p.setup(false), 0);
  p.arrays();
}
double unreduced(const LpData &d) {
  Presolve q(d);
  EXPECT_TRUE(q.make());
  return q.solvereduced();
}
int32_t singletondual(Presolve &p, int32_t i, int32_t j, double a, int32_t *gly, int32_t *guy, double *bly,
                      double *buy, double *aly, double *auy, int32_t *changed) {
  return checkcon_singletondual(__FILE__, __LINE__, &p.par, p.obj, &p.sol, &p.stat, a, p.acolt, p.conislinear.data(),
                                p.varislinear.data(), p.connz.data(), p.varnz.data(), p.ncilax.data(),
                                p.nciuax.data(), p.lax.data(), p.uax.data(), gly, guy, bly, buy, aly, auy, changed, i,
                                j, &p.lists);
}

TEST(ReduceSingletonDual, TheWeakerOfTwoLowerBoundsIsDominated) {
  // -x0 - x1 + x2 >= -10 with x2 in [0, 5]; x0 and x1 are singletons with costs -1 and -2, so they
  // bound the dual from below by 1 and 2: x0 is fixed at 0 in either order.
  for (int32_t first : {0, 1}) {
    SCOPED_TRACE(first);
    LpData d(1, 3);
    d.row(0, LRX_BK_LO, -10.0, 0.0);
    d.var(0, LRX_BK_LO, 0.0, 0.0, -1.0);
    d.var(1, LRX_BK_LO, 0.0, 0.0, -2.0);
    d.var(2, LRX_BK_RA, 0.0, 5.0, 0.0);
    d.entry(0, 0, -1.0);
    d.entry(0, 1, -1.0);
    d.entry(0, 2, 1.0);
    const double before = unreduced(d);
    Presolve p(d);
    direct(p);
    const int32_t nil = 1 + 3;
    int32_t gly = 0, guy = nil, changed = 0;  // the own bounds of a >= row: y >= -cc = 0
    double bly = 0.0, buy = PRSLV_INF, aly = -1.0, auy = -1.0;
    for (int32_t j : {first, 1 - first})
      ASSERT_EQ(singletondual(p, 0, j, -1.0, &gly, &guy, &bly, &buy, &aly, &auy, &changed), 0);
    EXPECT_EQ(p.bkx[0], LRX_BK_FX);
    EXPECT_EQ(p.bkx[1], LRX_BK_LO);
    EXPECT_EQ(gly, 1 + 1);  // the item of x1
    EXPECT_EQ(bly, 2.0);
    // The slack's reduced cost is then positive: the row also becomes an equality at its bound.
    EXPECT_TRUE(p.pushed(11));
    EXPECT_EQ(p.bkc[0], LRX_BK_FX);
    p.checks();
    EXPECT_NEAR(p.solvereduced(), before, 1e-8);
  }
}

TEST(ReduceSingletonDual, RangedSingletonWithASignedReducedCostGoesToItsBound) {
  // a x0 + x1 >= 2 (y >= 0) or a x0 + x1 <= 10 (y <= 0), x0 in [1, 4] a singleton, x1 >= 0 of cost
  // 1: the reduced cost c0 - a y of x0 has a sign beyond the tolerance in the first four cases, and
  // x0 is fixed at the bound it picks; otherwise x0 stays ranged.
  struct Case {
    int32_t rowkey;
    double a, cost;
    int32_t fixed;  // -1 stays ranged, else the bound it is fixed at (1 lower, 0 upper)
  } cases[] = {{LRX_BK_LO, -1.0, 3.0, 1},  {LRX_BK_LO, 1.0, -2.0, 0},  {LRX_BK_UP, 1.0, 1.0, 1},
               {LRX_BK_UP, -1.0, -1.0, 0}, {LRX_BK_LO, 1.0, 2.0, -1},  {LRX_BK_LO, -1.0, -1.0, -1},
               {LRX_BK_UP, 1.0, -0.5, -1}, {LRX_BK_LO, -1.0, 1e-12, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rowkey << " " << c.a << " " << c.cost);
    LpData d(1, 2);
    const bool lo = c.rowkey == LRX_BK_LO;
    d.row(0, c.rowkey, lo ? 2.0 : 0.0, lo ? 0.0 : 10.0);
    d.var(0, LRX_BK_RA, 1.0, 4.0, c.cost);
    d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.entry(0, 0, c.a);
    d.entry(0, 1, 1.0);
    const double before = unreduced(d);
    Presolve p(d);
    direct(p);
    const int32_t nil = 1 + 2;
    // The own bounds of the row: y >= -cc = 0 for >=, y <= 0 for <=.
    int32_t gly = lo ? 0 : nil, guy = lo ? nil : 0, changed = 0;
    double bly = lo ? 0.0 : -PRSLV_INF, buy = lo ? PRSLV_INF : 0.0, aly = -1.0, auy = -1.0;
    ASSERT_EQ(singletondual(p, 0, 0, c.a, &gly, &guy, &bly, &buy, &aly, &auy, &changed), 0);
    EXPECT_EQ(p.stat.prosta, 0);
    if (c.fixed < 0) {
      EXPECT_EQ(p.bkx[0], LRX_BK_RA);
    } else {
      EXPECT_EQ(p.bkx[0], LRX_BK_FX);
      EXPECT_EQ(p.blx[0], c.fixed ? 1.0 : 4.0);
      EXPECT_EQ(p.bux[0], p.blx[0]);
    }
    p.checks();
    EXPECT_NEAR(p.solvereduced(), before, 1e-8);
  }
}

TEST(ReduceSingletonDual, FreeSingletonsFixTheDual) {
  // x0 + x1 + x2 >= 1 with free singletons x0 (cost 2) and x1: the first fixes y = 2; the second
  // agrees within tols, or proves dual infeasibility.
  struct Case {
    double cost;
    int32_t prosta;
  } cases[] = {{2.0 + 0.5e-6, 0}, {3.0, 5}, {1.0, 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cost);
    LpData d(1, 3);
    d.row(0, LRX_BK_LO, 1.0, 0.0);
    d.var(0, LRX_BK_FR, 0, 0, 2.0);
    d.var(1, LRX_BK_FR, 0, 0, c.cost);
    d.var(2, LRX_BK_LO, 0.0, 0.0, 5.0);
    for (int32_t j = 0; j < 3; j++) d.entry(0, j, 1.0);
    Presolve p(d);
    direct(p);
    p.bas.attach(p.sol.bas, 1, 3, 1);
    const int32_t nil = 4;
    int32_t gly = 0, guy = nil, changed = 0;
    double bly = 0.0, buy = PRSLV_INF, aly = -1.0, auy = -1.0;
    ASSERT_EQ(singletondual(p, 0, 0, 1.0, &gly, &guy, &bly, &buy, &aly, &auy, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(bly, 2.0);
    EXPECT_EQ(buy, 2.0);
    EXPECT_EQ(gly, 1);
    EXPECT_EQ(guy, 1);
    ASSERT_EQ(singletondual(p, 0, 1, 1.0, &gly, &guy, &bly, &buy, &aly, &auy, &changed), 0);
    EXPECT_EQ(p.stat.prosta, c.prosta);
    if (c.prosta == 5) {
      lyraxtest::expect_ray_prslv(p, p.sol.itr);
      lyraxtest::expect_ray_prslv(p, p.sol.bas);
    }
    p.checks();
  }
}

TEST(ReduceEmptyVariables, CostsAndKeys) {
  // Variable 1 has no entries; variable 0 keeps the row x0 >= 1 alive.
  struct Case {
    const char *name;
    int32_t bk;
    double bl, bu, cost;
    int32_t prosta, rtype;
    double value, ray;
  } cases[] = {
      {"free, no cost", LRX_BK_FR, 0, 0, 0.5e-6, 0, 17, 0.0, 0},
      {"free, cost", LRX_BK_FR, 0, 0, 1.0, 5, 0, 0, -1.0},
      {"free, negative cost", LRX_BK_FR, 0, 0, -1.0, 5, 0, 0, 1.0},
      {"lower, cost", LRX_BK_LO, 2.0, 0, 1.0, 0, 11, 2.0, 0},
      {"lower, negative cost", LRX_BK_LO, 2.0, 0, -1.0, 5, 0, 0, 1.0},
      {"upper, negative cost", LRX_BK_UP, 0, 3.0, -1.0, 0, 12, 3.0, 0},
      {"upper, no cost", LRX_BK_UP, 0, 3.0, 0.0, 0, 12, 3.0, 0},
      {"ranged, negative cost", LRX_BK_RA, 1.0, 3.0, -1.0, 0, 12, 3.0, 0},
      {"ranged, crossing", LRX_BK_RA, 3.0, 2.0, 1.0, 4, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LpData d(1, 2);
    d.row(0, LRX_BK_LO, 1.0, 0.0);
    d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.var(1, c.bk, c.bl, c.bu, c.cost);
    d.entry(0, 0, 1.0);
    Presolve p(d);
    direct(p);
    p.bas.attach(p.sol.bas, 1, 2, 1);
    ASSERT_EQ(checkpro_checkemptyvars(&p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(),
                                      p.varislinear.data(), p.connz.data(), p.varnz.data(), p.ncilax.data(),
                                      p.nciuax.data(), p.lax.data(), p.uax.data(), &p.lists, p.buf),
              0);
    EXPECT_EQ(p.stat.prosta, c.prosta);
    p.checks();
    if (c.prosta == 0) {
      EXPECT_EQ(p.rtypes(), (std::vector<int32_t>{c.rtype}));
      EXPECT_EQ(p.bkx[1], LRX_BK_FX);
      EXPECT_EQ(p.blx[1], c.value);
    } else if (c.prosta == 5) {
      // The ray of an empty variable moves it alone.
      for (prslvsolblock *b : {&p.sol.itr, &p.sol.bas}) {
        EXPECT_EQ(b->xx[1], c.ray);
        EXPECT_EQ(b->xx[0], 0.0);
        EXPECT_EQ(b->xc[0], 0.0);
        lyraxtest::expect_ray_prslv(p, *b);
      }
    } else {
      lyraxtest::expect_farkas_prslv(p);
      lyraxtest::expect_farkas_prslv(p, p.sol.bas);
    }
  }
}

// A crossing empty ranged variable reaches "Check empty variables" when "Reduce" runs with
// presolveuse 0 (initialize then skips its ranged-bound test); the problem is primal infeasible
// with a certificate.
TEST(ReduceEmptyVariables, CrossingRangedVariableWithoutTheInitialTest) {
  LpData d(1, 2);
  d.row(0, LRX_BK_LO, 1.0, 0.0);
  d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.var(1, LRX_BK_RA, 3.0, 2.0, 1.0);
  d.entry(0, 0, 1.0);
  Presolve p(d);
  p.par.presolveuse = 0;
  ASSERT_EQ(p.run(), 0);
  EXPECT_EQ(p.stat.prosta, 4);
  lyraxtest::expect_farkas_prslv(p);
  prslv_checkcounts(p.obj, &p.stat);
}

// ---------------------------------------------------------------- column singletons

int32_t colsingleton(Presolve &p, int32_t i, int32_t j, double a) {
  return checkpro_colsingleton(a, &p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(), p.varislinear.data(),
                               p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(),
                               p.uax.data(), i, j, &p.lists);
}

TEST(ReduceColumnSingleton, ImpliedBoundsFreeItAndItGoesWithItsEquality) {
  // x0 + x1 = 4 with x0 in [0, 10] a singleton and x1 in [1, 3]: x0's bounds are implied, it
  // becomes free and is eliminated with the row in the same call.
  LpData d(2, 3);
  d.row(0, LRX_BK_FX, 4.0, 4.0);
  d.row(1, LRX_BK_LO, 1.0, 0.0);
  d.var(0, LRX_BK_RA, 0.0, 10.0, 1.0);
  d.var(1, LRX_BK_RA, 1.0, 3.0, 2.0);
  d.var(2, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 1, 1.0);
  d.entry(1, 1, 1.0);
  d.entry(1, 2, 1.0);
  const double before = unreduced(d);
  Presolve p(d);
  direct(p);
  ASSERT_EQ(colsingleton(p, 0, 0, 1.0), 0);
  EXPECT_EQ(p.rtypes(), (std::vector<int32_t>{15, 8}));
  EXPECT_EQ(p.bkc[0], LRX_BK_FR);
  EXPECT_EQ(p.bkx[0], LRX_BK_FX);
  p.checks();
  EXPECT_NEAR(p.solvereduced(), before, 1e-8);
}

TEST(ReduceColumnSingleton, FreeSingletonFixesARangedRow) {
  // 1 <= x0 + x1 <= 3 with x0 free: d = cx/a + cc decides the side; within tols the lower one.
  struct Case {
    double cost;
    int32_t rtype;
  } cases[] = {{0.5e-6, 9}, {-0.5e-6, 9}, {1.0, 9}, {-1.0, 10}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cost);
    LpData d(2, 3);
    d.row(0, LRX_BK_RA, 1.0, 3.0);
    d.row(1, LRX_BK_LO, 0.0, 0.0);
    d.var(0, LRX_BK_FR, 0, 0, c.cost);
    d.var(1, LRX_BK_RA, 0.0, 1.0, 1.0);
    d.var(2, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.entry(0, 0, 1.0);
    d.entry(0, 1, 1.0);
    d.entry(1, 1, 1.0);
    d.entry(1, 2, 1.0);
    const double before = unreduced(d);
    Presolve p(d);
    direct(p);
    ASSERT_EQ(colsingleton(p, 0, 0, 1.0), 0);
    EXPECT_EQ(p.rtypes(), (std::vector<int32_t>{c.rtype, 8}));
    p.checks();
    // A dual within tols of 0 may pick the side that costs up to tols times the row's range.
    EXPECT_NEAR(p.solvereduced(), before, 1e-8 + 2 * std::fabs(c.cost) * (std::fabs(c.cost) < 1e-5));
  }
}

TEST(ReduceColumnSingleton, SingletonVariablesSmallestFirstAndTheOnesRemovalsMake) {
  // Row 0: x0 + x2 = 2 with x0 a free singleton; row 1: x2 + x3 = 5. Removing x0 with row 0 makes
  // x2 a singleton of the equality row 1, which the same run substitutes out.
  LpData d(2, 4);
  d.row(0, LRX_BK_FX, 2.0, 2.0);
  d.row(1, LRX_BK_FX, 5.0, 5.0);
  d.var(0, LRX_BK_FR, 0, 0, 1.0);
  d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);  // an empty column, left to "Check empty variables"
  d.var(2, LRX_BK_LO, 0.0, 0.0, 3.0);
  d.var(3, LRX_BK_RA, 0.0, 10.0, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 2, 1.0);
  d.entry(1, 2, 1.0);
  d.entry(1, 3, 1.0);
  const double before = unreduced(d);
  Presolve p(d);
  direct(p);
  ASSERT_EQ(checkpro_singletonvars(&p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(),
                                   p.varislinear.data(), p.connz.data(), p.varnz.data(), p.ncilax.data(),
                                   p.nciuax.data(), p.lax.data(), p.uax.data(), &p.lists, p.buf),
            0);
  const std::vector<int32_t> rt = p.rtypes();
  ASSERT_GE(rt.size(), 2u);
  EXPECT_EQ(rt[0], 8);
  EXPECT_EQ(rt[1], 29);
  EXPECT_EQ(p.bkx[0], LRX_BK_FX);
  EXPECT_EQ(p.bkx[2], LRX_BK_FX);
  p.checks();
  EXPECT_NEAR(p.solvereduced(), before, 1e-8);
}

// ---------------------------------------------------------------- relaxation

int32_t relaxing(Presolve &p, int32_t *count) {
  return checkcon_relaxing(&p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(), p.varislinear.data(),
                           p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(),
                           p.uax.data(), 1, count, &p.lists, p.buf);
}

TEST(ReduceRelax, ABestSourceIsNotRedundant) {
  // x0 + x1 >= 2 with x0, x1 in [0, 1] implies x0 >= 1 and x1 >= 1; with those bounds the row looks
  // redundant, but it is their source and stays.
  LpData d(2, 2);
  d.row(0, LRX_BK_LO, 2.0, 0.0);
  d.row(1, LRX_BK_UP, 0.0, 5.0);
  d.var(0, LRX_BK_RA, 0.0, 1.0, 1.0);
  d.var(1, LRX_BK_RA, 0.0, 1.0, 2.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 1, 1.0);
  d.entry(1, 0, 1.0);
  d.entry(1, 1, -1.0);
  const double before = unreduced(d);
  Presolve p(d);
  direct(p);
  int32_t count = 0;
  ASSERT_EQ(relaxing(p, &count), 0);
  EXPECT_EQ(p.bkc[0], LRX_BK_LO);
  for (int32_t rt : p.rtypes()) EXPECT_TRUE(rt == 13 || rt == 14 || rt == 15 || rt == 1) << rt;
  p.checks();
  EXPECT_NEAR(p.solvereduced(), before, 1e-8);
}

TEST(ReduceRelax, PhaseTwoDropsOnlyLargeOneSidedBounds) {
  // x0 - x1 >= 0 with x1 in [0, 5] implies x0 >= 0; x0 + x1 <= 10 keeps x0 in two rows.
  for (double L : {-1e5, -1e7}) {
    SCOPED_TRACE(L);
    LpData d(2, 2);
    d.row(0, LRX_BK_LO, 0.0, 0.0);
    d.row(1, LRX_BK_UP, 0.0, 10.0);
    d.var(0, LRX_BK_LO, L, 0.0, 1.0);
    d.var(1, LRX_BK_RA, 0.0, 5.0, -1.0);
    d.entry(0, 0, 1.0);
    d.entry(0, 1, -1.0);
    d.entry(1, 0, 1.0);
    d.entry(1, 1, 1.0);
    const double before = unreduced(d);
    Presolve p(d);
    direct(p);
    int32_t count = 0;
    ASSERT_EQ(relaxing(p, &count), 0);
    EXPECT_EQ(p.bkx[0], L == -1e5 ? LRX_BK_LO : LRX_BK_FR);
    EXPECT_EQ(p.pushed(13), L != -1e5);
    p.checks();
    EXPECT_NEAR(p.solvereduced(), before, 1e-8);
  }
}

TEST(ReduceRelax, SingletonWithTheWrongDualSignIsSkipped) {
  // x0 + x1 >= 1, x1 in [0, 1], x0 a free singleton: its dual y = cx0 must not be negative for a
  // >= row; with cost -1 nothing happens, with cost 1 the row becomes an equality and x0 goes.
  for (double cost : {-1.0, 1.0}) {
    SCOPED_TRACE(cost);
    LpData d(1, 2);
    d.row(0, LRX_BK_LO, 1.0, 0.0);
    d.var(0, LRX_BK_FR, 0, 0, cost);
    d.var(1, LRX_BK_RA, 0.0, 1.0, 0.0);
    d.entry(0, 0, 1.0);
    d.entry(0, 1, 1.0);
    Presolve p(d);
    direct(p);
    int32_t count = 0;
    ASSERT_EQ(relaxing(p, &count), 0);
    EXPECT_EQ(p.rtypes(), (cost < 0 ? std::vector<int32_t>{} : std::vector<int32_t>{9, 8}));
    p.checks();
  }
}

TEST(ReduceRelax, SimpleRelaxDropsOneBound) {
  // x0 + x1 = q with x1's range implying both bounds of x0.
  struct Case {
    double q, bl, bu;
    int32_t key;
  } cases[] = {{4.0, 1.0, 3.0, LRX_BK_LO}, {-2.0, -3.0, 1.0, LRX_BK_UP}, {1000.0, 0.0, 1000.0, LRX_BK_LO}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.q);
    LpData d(2, 3);
    d.row(0, LRX_BK_FX, c.q, c.q);
    d.row(1, LRX_BK_UP, 0.0, 5000.0);
    d.var(0, LRX_BK_RA, c.bl, c.bu, 1.0);
    d.var(1, LRX_BK_RA, c.bl, c.bu, 1.0);
    d.var(2, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.entry(0, 0, 1.0);
    d.entry(0, 1, 1.0);
    d.entry(1, 0, 1.0);
    d.entry(1, 2, 1.0);
    const double before = unreduced(d);
    Presolve p(d);
    direct(p);
    ASSERT_EQ(checkcon_simplerelax(&p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(),
                                   p.varislinear.data(), p.connz.data(), p.varnz.data(), p.ncilax.data(),
                                   p.nciuax.data(), p.lax.data(), p.uax.data(), &p.lists),
              0);
    EXPECT_EQ(p.bkx[0], c.key);
    p.checks();
    EXPECT_NEAR(p.solvereduced(), before, 1e-8);
  }
}

// ---------------------------------------------------------------- the dual pass

int32_t checkdual(Presolve &p) {
  return checkpro_checkdual(1, &p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(), p.varislinear.data(),
                            p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(),
                            p.uax.data(), &p.lists, p.buf);
}

TEST(ReduceDualPass, NoRowsOrNoColumns) {
  for (int32_t m : {0, 1}) {
    LpData d(m, 1 - m);
    if (m) d.row(0, LRX_BK_LO, 1.0, 0.0);
    else d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
    Presolve p(d);
    direct(p);
    ASSERT_EQ(checkdual(p), 0);
    EXPECT_EQ(p.obj->numred, 0);
    EXPECT_EQ(p.stat.runs[15], 1);
    p.checks();
  }
}

// x0 (cost c0) in rows 0 and 1 with coefficients a0, a1; both rows are >= 1 with cost -1, so their
// duals are at least 1; x1 and x2 are singletons of rows 0 and 1 with cost 3.
LpData forcingown(double c0, double a0 = 1.0, double a1 = 1.0) {
  LpData d(2, 3);
  d.row(0, LRX_BK_LO, 1.0, 0.0, -1.0);
  d.row(1, LRX_BK_LO, 1.0, 0.0, -1.0);
  d.var(0, LRX_BK_LO, 0.0, 0.0, c0);
  d.var(1, LRX_BK_LO, 0.0, 0.0, 3.0);
  d.var(2, LRX_BK_LO, 0.0, 0.0, 3.0);
  d.entry(0, 0, a0);
  d.entry(1, 0, a1);
  d.entry(0, 1, 1.0);
  d.entry(1, 2, 1.0);
  return d;
}

TEST(ReduceDualPass, ForcingVariableWithRowsBoundedByTheirSlacks) {
  // z0 = c0 - (y0 + y1) is at most 0 for every dual in the bounds: x0 is forcing, both rows are
  // only freed (no equality first), and -cc moves into the costs of their variables.
  const LpData d = forcingown(2.0);
  const double before = unreduced(d);
  Presolve p(d);
  direct(p);
  ASSERT_EQ(checkdual(p), 0);
  EXPECT_EQ(p.rtypes(), (std::vector<int32_t>{23}));
  EXPECT_EQ(p.stat.numforcevar, 1);
  EXPECT_EQ(p.bkc[0], LRX_BK_FR);
  EXPECT_EQ(p.bkc[1], LRX_BK_FR);
  EXPECT_EQ(p.bkx[0], LRX_BK_FX);
  EXPECT_EQ(p.blx[0], 0.0);
  EXPECT_EQ(p.cx[0], 0.0);
  EXPECT_EQ(p.cx[1], 2.0);
  EXPECT_EQ(p.cx[2], 2.0);
  EXPECT_EQ(p.obj->cfix, 0.0);
  p.checks();
  EXPECT_NEAR(p.solvereduced(), before, 1e-8);
}

TEST(ReduceDualPass, ForcingVariableWithARowBoundedByASingleton) {
  // Row 0: 2 <= x0 + x1 <= 5 with x1 a free singleton of cost 1 (so y0 = 1); row 1: x0 + x2 >= 1
  // with cost -1 (y1 >= 1). x0 costs 2 = y0 + y1: forcing. Row 0 first becomes an equality at 2,
  // x1 ends fixed at 0 with cost 0, and cfix grows by 2 (cc0 + cx1 / a) = 2.
  LpData d(2, 3);
  d.row(0, LRX_BK_RA, 2.0, 5.0);
  d.row(1, LRX_BK_LO, 1.0, 0.0, -1.0);
  d.var(0, LRX_BK_LO, 0.0, 0.0, 2.0);
  d.var(1, LRX_BK_FR, 0, 0, 1.0);
  d.var(2, LRX_BK_LO, 0.0, 0.0, 3.0);
  d.entry(1, 0, 1.0);  // x0's entries: row 1 first, so the lists must be reordered
  d.entry(0, 0, 1.0);
  d.entry(0, 1, 1.0);
  d.entry(1, 2, 1.0);
  const double before = unreduced(d);
  Presolve p(d);
  direct(p);
  ASSERT_EQ(checkdual(p), 0);
  const std::vector<int32_t> rt = p.rtypes();
  ASSERT_EQ(rt, (std::vector<int32_t>{9, 23}));
  EXPECT_EQ(p.obj->cfix, 2.0);
  EXPECT_EQ(p.bkx[1], LRX_BK_FX);
  EXPECT_EQ(p.blx[1], 0.0);
  EXPECT_EQ(p.cx[1], 0.0);
  EXPECT_EQ(p.cx[0], 0.0);
  p.checks();
  EXPECT_NEAR(p.solvereduced(), before, 1e-8);
  // The record: head j, key, c; then per constraint index, key, item, item key, count; the entry
  // lists begin with j, and with the bounding singleton second.
  int32_t t = 0, *ib = nullptr;
  double *rb = nullptr;
  prslvstk_startpop(p.obj);
  ASSERT_EQ(prslvstk_pop(p.obj, &t, &ib, &rb), 1);
  ASSERT_EQ(t, 23);
  EXPECT_EQ(ib[0], 0);
  const int32_t c = ib[2];
  ASSERT_EQ(c, 2);
  const int32_t *idx = ib + 3, *item = ib + 3 + 2 * c, *cnt = ib + 3 + 4 * c, *ent = ib + 3 + 5 * c;
  int32_t pos = 0;
  for (int32_t q = 0; q < c; q++) {
    EXPECT_EQ(ent[pos], 0) << "constraint " << idx[q];
    if (idx[q] == 0) {
      EXPECT_EQ(item[q], 2 + 1);  // x1's item
      ASSERT_EQ(cnt[q], 2);
      EXPECT_EQ(ent[pos + 1], 1);
    } else {
      EXPECT_EQ(item[q], 1);  // the row's own slack
    }
    pos += cnt[q];
  }
}

TEST(ReduceDualPass, ForcingNeedsTheToleranceTimesTheSmallestCoefficient) {
  // Coefficients 0.01: a reduced-cost bound of 5e-7 is within tols but not within tols * 0.01.
  for (double excess : {0.0, 5e-7}) {
    SCOPED_TRACE(excess);
    Presolve p(forcingown(0.02 + excess, 0.01, 0.01));
    direct(p);
    ASSERT_EQ(checkdual(p), 0);
    EXPECT_EQ(p.pushed(23), excess == 0.0);
    p.checks();
  }
}

TEST(ReduceDualPass, NotRunAfterMaxpassRuns) {
  Presolve p(forcingown(2.0));
  direct(p);
  p.stat.runs[15] = p.par.maxpass;
  ASSERT_EQ(checkdual(p), 0);
  EXPECT_EQ(p.obj->numred, 0);
  EXPECT_EQ(p.stat.runs[15], p.par.maxpass);
}

TEST(ReduceDualPass, KeptPrimalGuardsDominatedVariables) {
  // x0 + x1 <= 4 and x0 + x2 <= 4: the duals are at most 0, so x0 (cost 1) is dominated at 0;
  // with a kept solution only when its value already is 0.
  for (double x0 : {0.0, 0.5}) {
    SCOPED_TRACE(x0);
    LpData d(2, 3);
    d.row(0, LRX_BK_UP, 0.0, 4.0);
    d.row(1, LRX_BK_UP, 0.0, 4.0);
    for (int32_t j = 0; j < 3; j++) d.var(j, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.entry(0, 0, 1.0);
    d.entry(1, 0, 1.0);
    d.entry(0, 1, 1.0);
    d.entry(1, 2, 1.0);
    Presolve p(d);
    p.par.keepprimal = 1;
    direct(p);
    p.itr.xx = {x0, 0.0, 0.0};
    p.itr.xc = {x0, x0};
    ASSERT_EQ(checkdual(p), 0);
    EXPECT_EQ(p.bkx[0] == LRX_BK_FX, x0 == 0.0);
    EXPECT_EQ(p.bkx[1], LRX_BK_FX);
    p.checks();
  }
}

// Rows 0, 1: x0 + x1 >= 1 and x0 + x2 >= 1 with x0 of cost -1 (unbounded), x1, x2 singletons of
// cost 1. With forcing, rows 2, 3: the singleton-bounded forcing variable x3 of the test above.
LpData unboundedrows(bool forcing) {
  LpData d(forcing ? 4 : 2, forcing ? 6 : 3);
  d.row(0, LRX_BK_LO, 1.0, 0.0);
  d.row(1, LRX_BK_LO, 1.0, 0.0);
  d.var(0, LRX_BK_LO, 0.0, 0.0, -1.0);
  d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.var(2, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(1, 0, 1.0);
  d.entry(0, 1, 1.0);
  d.entry(1, 2, 1.0);
  if (forcing) {
    d.row(2, LRX_BK_RA, 2.0, 5.0);
    d.row(3, LRX_BK_LO, 1.0, 0.0, -1.0);
    d.var(3, LRX_BK_LO, 0.0, 0.0, 2.0);
    d.var(4, LRX_BK_FR, 0, 0, 1.0);
    d.var(5, LRX_BK_LO, 0.0, 0.0, 3.0);
    d.entry(2, 3, 1.0);
    d.entry(3, 3, 1.0);
    d.entry(2, 4, 1.0);
    d.entry(3, 5, 1.0);
  }
  return d;
}

TEST(ReduceDualPass, ForcingVariablesChosenFirstAreReducedBeforeTheReport) {
  // x3 is chosen (the stack gives the larger index first); x0's infeasibility is met after it in
  // the same cycle, so x3 is reduced and the cycle recomputed before the report.
  Presolve p(unboundedrows(true));
  direct(p);
  p.bas.attach(p.sol.bas, 4, 6, 1);
  ASSERT_EQ(checkdual(p), 0);
  EXPECT_TRUE(p.pushed(23));
  EXPECT_EQ(p.stat.prosta, 5);
  lyraxtest::expect_ray_prslv(p, p.sol.itr);
  lyraxtest::expect_ray_prslv(p, p.sol.bas);
  EXPECT_EQ(p.itr.xx[0], 1.0);
}

// ---------------------------------------------------------------- unbounded problems

TEST(ReduceUnbounded, EveryDetectionGivesARay) {
  struct Case {
    const char *name;
    LpData d;
    bool direct;  // through initialize and the dual pass instead of "Reduce"
  };
  std::vector<Case> cases;
  {
    // An empty free variable with a cost.
    LpData d(1, 2);
    d.row(0, LRX_BK_LO, 1.0, 0.0);
    d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.var(1, LRX_BK_FR, 0, 0, 1.0);
    d.entry(0, 0, 1.0);
    cases.push_back({"empty free variable", d, false});
  }
  {
    // Two free singletons of one row with different duals (1 and 2); the constraint pass would
    // first take one of them out with the row, so the dual pass meets them here.
    LpData d(1, 3);
    d.row(0, LRX_BK_LO, 1.0, 0.0);
    d.var(0, LRX_BK_FR, 0, 0, 1.0);
    d.var(1, LRX_BK_FR, 0, 0, 2.0);
    d.var(2, LRX_BK_LO, 0.0, 0.0, 5.0);
    for (int32_t j = 0; j < 3; j++) d.entry(0, j, 1.0);
    cases.push_back({"two free singletons", d, true});
  }
  {
    // A free singleton of cost -1 in a >= row: its dual -1 crosses the row's bound y >= 0.
    LpData d(2, 3);
    d.row(0, LRX_BK_LO, 1.0, 0.0);
    d.row(1, LRX_BK_LO, 1.0, 0.0);
    d.var(0, LRX_BK_FR, 0, 0, -1.0);
    d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.var(2, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.entry(0, 0, 1.0);
    d.entry(0, 1, 1.0);
    d.entry(1, 1, 1.0);
    d.entry(1, 2, 1.0);
    cases.push_back({"free singleton crossing", d, false});
  }
  cases.push_back({"dual pass variable", unboundedrows(false), false});
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Presolve p(c.d);
    p.bas.attach(p.sol.bas, c.d.m, c.d.n, 1);
    if (c.direct) {
      ASSERT_EQ(p.setup(), 0);
      ASSERT_EQ(checkdual(p), 0);
      p.checks();
    } else {
      ASSERT_EQ(p.run(), 0);
      prslv_checkcounts(p.obj, &p.stat);
    }
    EXPECT_EQ(p.stat.prosta, 5);
    lyraxtest::expect_ray_prslv(p, p.sol.itr);
    lyraxtest::expect_ray_prslv(p, p.sol.bas);
  }
}

// ---------------------------------------------------------------- entries at most tolaij

// With LRX_DPAR_PRESOLVE_TOL_AIJ raised to 0.1, entries of 0.05 reach presolve. They give no dual
// bound: a forcing candidate with one is not chosen, and a free singleton with one bounds nothing.
TEST(ReduceSmallEntries, GiveNoDualBound) {
  {
    // The forcing candidate x0 of the rows bounded by their slacks, with 0.05 in row 1.
    const LpData d = forcingown(1.05, 1.0, 0.05);
    const double before = unreduced(d);
    Presolve p(d);
    p.par.tolaij = 0.1;
    ASSERT_EQ(p.run(), 0);
    EXPECT_EQ(p.stat.prosta == 0 || p.stat.prosta == 1, true) << p.stat.prosta;
    EXPECT_FALSE(p.pushed(23));
    prslv_checkcounts(p.obj, &p.stat);
    EXPECT_NEAR(p.solvereduced(), before, 1e-7);
  }
  // A free singleton x0 with 0.05 in the <= row 0.05 x0 + x1 <= 1 beside the singleton x2 in
  // x1 + x2 >= 1. With cost 1 for x0 the problem is unbounded: presolve leaves that to the
  // optimizer, which finds it on the reduced problem as on the original.
  for (double cost : {1.0, 0.0}) {
    SCOPED_TRACE(cost);
    LpData d(2, 3);
    d.row(0, LRX_BK_UP, 0.0, 1.0);
    d.row(1, LRX_BK_LO, 1.0, 0.0);
    d.var(0, LRX_BK_FR, 0, 0, cost);
    d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.var(2, LRX_BK_LO, 0.0, 0.0, 2.0);
    d.entry(0, 0, 0.05);
    d.entry(0, 1, 1.0);
    d.entry(1, 1, 1.0);
    d.entry(1, 2, 1.0);
    const double before = unreduced(d);
    Presolve p(d);
    p.par.tolaij = 0.1;
    ASSERT_EQ(p.run(), 0);
    EXPECT_NE(p.stat.prosta, 5);
    prslv_checkcounts(p.obj, &p.stat);
    const double after = p.solvereduced();
    if (std::isnan(before)) EXPECT_TRUE(std::isnan(after)) << after;
    else EXPECT_NEAR(after, before, 1e-7);
  }
}

}  // namespace

// ---------------------------------------------------------------- doubleton variables

int32_t doubletons(Presolve &p) {
  return checkpro_doubletonvars(&p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(), p.varislinear.data(),
                                p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(),
                                p.uax.data(), &p.lists, p.buf);
}
// The live entries of row i in the row copy, and the matching entries of the column copy.
std::vector<std::pair<int32_t, double>> liverow(const Presolve &p, int32_t i) {
  std::vector<std::pair<int32_t, double>> out;
  for (int64_t q = p.acolt->beg[i]; q < p.acolt->end[i]; q++)
    if (p.bkx[p.acolt->sub[q]] != LRX_BK_FX) out.push_back({p.acolt->sub[q], p.acolt->val[q]});
  std::sort(out.begin(), out.end());
  for (auto [j, a] : out) {
    int32_t found = 0;
    for (int64_t q = p.acol->beg[j]; q < p.acol->end[j]; q++)
      if (p.acol->sub[q] == i) {
        found++;
        EXPECT_EQ(p.acol->val[q], a);
      }
    EXPECT_EQ(found, 1) << "column " << j;
  }
  return out;
}

// Root x0 + x1 + x3 = 4 (tried first) and the link g x0 + x2 {= 6, >= 6, ...}, x0 free with cost 1,
// x1 .. x3 in [0, 10] with cost 1; costs cc of the rows 0.5 and 0.25. The row x1 + x2 + 2 x3 <= 30
// keeps the root's columns from becoming singletons after a merge, and x1 and x3 from becoming
// duplicates.
LpData doubletonlp(int32_t linkkey, double g, double rhs) {
  LpData d(3, 4);
  d.row(0, LRX_BK_FX, 4.0, 4.0, 0.5);
  d.row(1, linkkey, rhs, rhs, 0.25);
  d.row(2, LRX_BK_UP, 0.0, 30.0);
  d.var(0, LRX_BK_FR, 0, 0, 1.0);
  for (int32_t j = 1; j < 4; j++) d.var(j, LRX_BK_RA, 0.0, 10.0, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 1, 1.0);
  d.entry(0, 3, 1.0);
  d.entry(1, 0, g);
  d.entry(1, 2, 1.0);
  for (int32_t j = 1; j < 4; j++) d.entry(2, j, j == 3 ? 2.0 : 1.0);
  return d;
}

TEST(ReduceDoubleton, EqualityLinkMergesAndShiftsTheRoot) {
  const LpData d = doubletonlp(LRX_BK_FX, 2.0, 6.0);
  const double before = unreduced(d);
  Presolve p(d);
  direct(p);
  ASSERT_EQ(doubletons(p), 0);
  EXPECT_EQ(p.rtypes(), std::vector<int32_t>{33});
  EXPECT_EQ(p.bkc[1], LRX_BK_FR);
  EXPECT_EQ(p.bkx[0], LRX_BK_FX);
  // rho = 1/2, mid = 6: the root's sides move by 3 and x2 enters with -1/2.
  EXPECT_EQ(p.blc[0], 1.0);
  EXPECT_EQ(p.buc[0], 1.0);
  const std::vector<std::pair<int32_t, double>> want = {{1, 1.0}, {2, -0.5}, {3, 1.0}};
  EXPECT_EQ(liverow(p, 0), want);
  // cfix gains cx_j mid/g + cc_k mid + cc_r rho mid = 3 + 1.5 + 1.5; x2 pays cx_j a/g less.
  EXPECT_DOUBLE_EQ(p.obj->cfix, 6.0);
  EXPECT_DOUBLE_EQ(p.cx[2], 0.5);
  p.checks();
  EXPECT_NEAR(p.solvereduced(), before, 1e-8);
}

TEST(ReduceDoubleton, InequalityLinkKeepsTheVariableAsItsActivity) {
  struct Case {
    double g, rhs, coef, lower, cost;
  } cases[] = {{2.0, 6.0, 1.0, 3.0, 1.5}, {-2.0, -6.0, -1.0, -3.0, -0.5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.g);
    const LpData d = doubletonlp(LRX_BK_LO, c.g, c.rhs);
    {
      // The chain primitive alone: x0 keeps its index with coefficient F (-F for g < 0), the
      // link's bounds over |g|, its key, and cost cc_k |g| +- cx_j.
      Presolve p(d);
      direct(p);
      prslventryctx ctx{p.env.sys, p.connz.data(), p.varnz.data(), p.bkc.data(), p.bkx.data(), p.acol, p.acolt};
      std::vector<int32_t> out(4), flags(4, 0);
      std::vector<double> dense(4, 0.0);
      const int32_t link = 1, var = 0;
      int32_t refused = 1, cnt = 0;
      ASSERT_EQ(prlog_doubletonchain(&p.par, p.obj, &p.sol, &p.stat, p.connz.data(), p.varnz.data(), p.ncilax.data(),
                                     p.nciuax.data(), p.lax.data(), p.uax.data(), &ctx, checkpro_listconentries, 0,
                                     1, &link, &var, &refused, &cnt, out.data(), dense.data(), flags.data(),
                                     &p.lists, p.buf),
                0);
      EXPECT_EQ(refused, 0);
      EXPECT_EQ(p.rtypes(), std::vector<int32_t>{33});
      EXPECT_EQ(p.bkc[1], LRX_BK_FR);
      EXPECT_EQ(p.bkx[0], LRX_BK_LO);
      EXPECT_EQ(p.blx[0], c.lower);
      EXPECT_EQ(p.bux[0], PRSLV_INF);
      EXPECT_DOUBLE_EQ(p.cx[0], c.cost);
      EXPECT_EQ(p.blc[0], 4.0);
      ASSERT_EQ(cnt, 4);
      EXPECT_EQ(p.connz[0], 4);
      EXPECT_EQ(dense[0], c.coef);
      EXPECT_EQ(dense[2], -1.0 / c.g);
      EXPECT_EQ(p.varnz[0], 1);
      EXPECT_EQ(p.varnz[2], 2);
      EXPECT_EQ(flags, std::vector<int32_t>(4, 0));
      prslv_checkcounts(p.obj, &p.stat);
    }
    // The pass, with both copies of A, keeps the optimum.
    const double before = unreduced(d);
    Presolve p(d);
    direct(p);
    ASSERT_EQ(doubletons(p), 0);
    EXPECT_EQ(p.rtypes().front(), 33);
    p.checks();
    EXPECT_NEAR(p.solvereduced(), before, 1e-8);
  }
}

// (root, first chain constraint) of every chain record, oldest first.
std::vector<std::pair<int32_t, int32_t>> chainlinks(Presolve &p) {
  std::vector<std::pair<int32_t, int32_t>> out;
  prslvstk_startpop(p.obj);
  int32_t rt = 0, *ib = nullptr;
  double *rb = nullptr;
  while (prslvstk_pop(p.obj, &rt, &ib, &rb))
    if (rt == 33) out.insert(out.begin(), {ib[1], ib[2]});
  return out;
}

TEST(ReduceDoubleton, NumericalSafeguards) {
  // The link g x0 + a x1 + x2 = 6 against the root x0 + x1 + x3 = 4. Merging the root into the
  // link instead (rho = g) is another chain and is allowed where it passes the same tests.
  struct Case {
    const char *what;
    double g, a, doumaxaij;
    bool merged, reverse;  // root 0 takes link 1; root 1 may take row 0
  } cases[] = {
      {"rho above 1e4", 1e-5, 0.0, 1e6, false, true},
      {"merged entry of 1e6", 1e-3, 1001.0, 1e6, false, true},  // s = 1 - 1000 * 1001
      {"merged entry between 1e-12 and 1e-6", 1.0, 1.0 + 1e-8, 1e6, false, false},
      {"merged entry below tolaij cancels", 1.0, 1.0, 1e6, true, true},
      {"doumaxaij 0 with another entry", 1.0, 0.0, 0.0, false, false},
      {"rho of 50 is taken", 0.02, 0.0, 1e6, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LpData d = doubletonlp(LRX_BK_FX, c.g, 6.0);
    if (c.a != 0.0) d.entry(1, 1, c.a);
    const double before = unreduced(d);
    Presolve p(d);
    direct(p);
    p.par.doumaxaij = c.doumaxaij;
    ASSERT_EQ(doubletons(p), 0);
    p.checks();
    EXPECT_NEAR(p.solvereduced(), before, 1e-7);
    const auto links = chainlinks(p);
    const bool forward = links.size() == 1 && links[0] == std::make_pair(0, 1);
    const bool backward = links.size() == 1 && links[0] == std::make_pair(1, 0);
    if (c.merged) EXPECT_TRUE(forward || (c.reverse && backward));
    else EXPECT_TRUE(links.empty() || (c.reverse && backward));
    if (c.merged && c.a == 1.0) {
      // x1 cancels from the root and keeps only its entry in the third row.
      const int32_t root = links[0].first;
      EXPECT_EQ(liverow(p, root).size(), 2u);
      for (auto [j, a] : liverow(p, root)) EXPECT_NE(j, 1);
      EXPECT_EQ(p.varnz[1], 1);
    }
  }
}

TEST(ReduceDoubleton, BoundedVariableOnlyWhenItsBoundsAreImplied) {
  // x0 in [lo, 100]: the root gives x0 = 4 - x1 - x3 in [-16, 4] and the link x0 = 3 - x2/2 in
  // [-2, 3]; the bounds are implied when lo <= -2 (within tolx) and not otherwise.
  for (double lo : {-5.0, -2.0 - 0.5e-6, -1.0}) {
    SCOPED_TRACE(lo);
    LpData d = doubletonlp(LRX_BK_FX, 2.0, 6.0);
    d.var(0, LRX_BK_RA, lo, 100.0, 1.0);
    Presolve p(d);
    direct(p);
    ASSERT_EQ(doubletons(p), 0);
    EXPECT_EQ(p.pushed(33), lo < -1.5);
    p.checks();
  }
}

TEST(ReduceDoubleton, ChainOfThreeRowsThroughTheLoop) {
  // Rows linked by free doubletons: 0-1 through x0 and 1-2 through x1, then "Reduce" end to end.
  LpData d(3, 5);
  d.row(0, LRX_BK_UP, 0.0, 8.0);
  d.row(1, LRX_BK_FX, 2.0, 2.0);
  d.row(2, LRX_BK_LO, 1.0, 0.0);
  d.var(0, LRX_BK_FR, 0, 0, 1.0);
  d.var(1, LRX_BK_FR, 0, 0, -1.0);
  for (int32_t j = 2; j < 5; j++) d.var(j, LRX_BK_RA, 0.0, 4.0, 1.0 + j);
  d.entry(0, 0, 1.0), d.entry(0, 2, 1.0), d.entry(0, 3, 2.0), d.entry(0, 4, -1.0);
  d.entry(1, 0, 1.0), d.entry(1, 1, -1.0), d.entry(1, 3, 1.0);
  d.entry(2, 1, 3.0), d.entry(2, 2, 1.0), d.entry(2, 4, 1.0);
  const double before = unreduced(d);
  ASSERT_FALSE(std::isnan(before));
  Presolve p(d);
  direct(p);
  ASSERT_EQ(doubletons(p), 0);
  EXPECT_TRUE(p.pushed(33));
  p.checks();
  EXPECT_NEAR(p.solvereduced(), before, 1e-8);
  Presolve q(d);
  ASSERT_EQ(q.run(), 0);
  EXPECT_NEAR(q.solvereduced(), before, 1e-8);
}

// ---------------------------------------------------------------- "Check initial" and doubleton blocks

// The equality 2 x0 + aN x1 = 6 with the free column singleton x0 and x1 in [1, 2], which also
// sits in x1 + x2 >= 2 and x1 - x2 <= 1 (x2 in [0, 10]).
LpData blocklp(double aN) {
  LpData d(3, 3);
  d.row(0, LRX_BK_FX, 6.0, 6.0, 0.5);
  d.row(1, LRX_BK_LO, 2.0, 0.0);
  d.row(2, LRX_BK_UP, 0.0, 1.0, 0.25);
  d.var(0, LRX_BK_FR, 0, 0, 1.0);
  d.var(1, LRX_BK_RA, 1.0, 2.0, 3.0);
  d.var(2, LRX_BK_RA, 0.0, 10.0, 1.0);
  d.entry(0, 0, 2.0);
  d.entry(0, 1, aN);
  d.entry(1, 1, 1.0);
  d.entry(1, 2, 1.0);
  d.entry(2, 1, 1.0);
  d.entry(2, 2, -1.0);
  return d;
}

TEST(ReduceCheckInitial, EqualityDoubletonGivesTheSingletonItsPartnersBounds) {
  // x0 = (6 - aN x1)/2: [2, 2.5] for aN = 1 from x1's upper and lower bound, [3.5, 4] for aN = -1
  // with the two swapped.
  struct Case {
    double aN, lower, upper;
  } cases[] = {{1.0, 2.0, 2.5}, {-1.0, 3.5, 4.0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.aN);
    const LpData d = blocklp(c.aN);
    const double before = unreduced(d);
    Presolve p(d);
    ASSERT_EQ(p.setup(), 0);
    ASSERT_EQ(p.checkinitial(), 0);
    EXPECT_EQ(p.rtypes(), std::vector<int32_t>{42});
    EXPECT_EQ(p.stat.numdoublock, 1);
    EXPECT_EQ(p.stat.numdoucon, 1);
    EXPECT_EQ(p.bkc[0], LRX_BK_FR);
    EXPECT_EQ(p.bkx[1], LRX_BK_FX);
    EXPECT_EQ(p.bkx[0], LRX_BK_RA);
    EXPECT_DOUBLE_EQ(p.blx[0], c.lower);
    EXPECT_DOUBLE_EQ(p.bux[0], c.upper);
    // x0 takes x1's rows with -a_KN aR/aN, and the rows move by a_KN mid/aN.
    const std::vector<std::pair<int32_t, double>> row1 = {{0, -2.0 / c.aN}, {2, 1.0}};
    EXPECT_EQ(liverow(p, 1), row1);
    EXPECT_DOUBLE_EQ(p.blc[1], 2.0 - 6.0 / c.aN);
    EXPECT_DOUBLE_EQ(p.buc[2], 1.0 - 6.0 / c.aN);
    // cx0 = 1 - 2 * 3 / aN; cfix = cc_M mid + cx1 t + cc_K2 t a_K2N.
    EXPECT_DOUBLE_EQ(p.cx[0], 1.0 - 6.0 / c.aN);
    EXPECT_DOUBLE_EQ(p.obj->cfix, 3.0 + 18.0 / c.aN + 0.25 * 6.0 / c.aN);
    p.checks();
    EXPECT_NEAR(p.solvereduced(), before, 1e-8);
  }
}

TEST(ReduceCheckInitial, SmallPivotIsNotTaken) {
  // 2 x0 + 1e-5 x1 = 6: the pivot of x1 is below 1e-4 times that of x0.
  LpData d = blocklp(1e-5);
  const double before = unreduced(d);
  Presolve p(d);
  ASSERT_EQ(p.setup(), 0);
  ASSERT_EQ(p.checkinitial(), 0);
  EXPECT_FALSE(p.pushed(42));
  EXPECT_EQ(p.stat.numdoucon, 0);
  p.checks();
  EXPECT_NEAR(p.solvereduced(), before, 1e-8);
}

TEST(ReduceCheckInitial, ConstraintSweep) {
  // Row 0: x0 + x1 in [1, 1 + tol] becomes FX at 1. Row 1: x0 - x1 in [-3, 3] with both variables
  // in [0, 2] holds on both sides and goes. Row 2: x0 + x1 <= 5 with x0 + 2 x1 >= 1 is kept.
  LpData d(4, 2);
  d.row(0, LRX_BK_RA, 1.0, 1.0 + 1e-6);
  d.row(1, LRX_BK_RA, -3.0, 3.0);
  d.row(2, LRX_BK_UP, 0.0, 5.0);
  d.row(3, LRX_BK_LO, 1.0, 0.0);
  for (int32_t j = 0; j < 2; j++) d.var(j, LRX_BK_RA, 0.0, 2.0, 1.0 + j);
  d.entry(0, 0, 1.0), d.entry(0, 1, 1.0);
  d.entry(1, 0, 1.0), d.entry(1, 1, -1.0);
  d.entry(2, 0, 1.0), d.entry(2, 1, 1.0);
  d.entry(3, 0, 1.0), d.entry(3, 1, 2.0);
  const double before = unreduced(d);
  Presolve p(d);
  p.par.elimmaxtries = 0;  // the eliminator would take the doubleton equation row 0 becomes
  direct(p);  // initialize would fix row 0 at its midpoint already
  ASSERT_EQ(p.checkinitial(), 0);
  EXPECT_EQ(p.bkc[0], LRX_BK_FX);
  EXPECT_EQ(p.blc[0], 1.0);
  EXPECT_EQ(p.buc[0], 1.0);
  EXPECT_EQ(p.bkc[1], LRX_BK_FR);
  EXPECT_EQ(p.bkc[2], LRX_BK_FR);  // x0 + x1 <= 4 < 5 as well
  EXPECT_EQ(p.bkc[3], LRX_BK_LO);
  p.checks();
  EXPECT_NEAR(p.solvereduced(), before, 1e-8);
  // Out of reach: x0 + 2 x1 >= 7 with both in [0, 2] gives a certificate.
  LpData e = d;
  e.row(3, LRX_BK_LO, 7.0, 0.0);
  Presolve q(e);
  direct(q);
  ASSERT_EQ(q.checkinitial(), 0);
  EXPECT_EQ(q.stat.prosta, 4);
  lyraxtest::expect_farkas_prslv(q, q.sol.itr);
}

TEST(ReduceCheckInitial, NoRows) {
  LpData d(0, 2);
  d.var(0, LRX_BK_RA, 0.0, 2.0, 1.0);
  d.var(1, LRX_BK_LO, 1.0, 0.0, 2.0);
  Presolve p(d);
  ASSERT_EQ(p.setup(), 0);
  ASSERT_EQ(p.checkinitial(), 0);
  EXPECT_EQ(p.stat.prosta, 0);
  p.checks();
}

// ---------------------------------------------------------------- duplicate columns

TEST(ReduceDupSlack, RangedRowWidensAndFreeColumnFreesTheRow) {
  // x0 + x1 + 2 x2 in [1, 5] (cost cc 1) with the singleton x2 costing -2 = -a cc: x2 duplicates the
  // slack. Bounded x2 in [0, 1] widens the row to [1 - 2, 5]; a free x2 frees it, and its cost
  // moves onto x0 and x1. The row x0 - x1 <= 2 keeps both in a second row.
  for (bool freecol : {false, true}) {
    SCOPED_TRACE(freecol);
    LpData d(2, 3);
    d.row(0, LRX_BK_RA, 1.0, 5.0, 1.0);
    d.row(1, LRX_BK_UP, 0.0, 2.0);
    d.var(0, LRX_BK_RA, 0.0, 3.0, 1.0);
    d.var(1, LRX_BK_RA, 0.0, 3.0, -1.0);
    d.var(2, freecol ? LRX_BK_FR : LRX_BK_RA, 0.0, 1.0, -2.0);
    d.entry(0, 0, 1.0), d.entry(0, 1, 1.0), d.entry(0, 2, 2.0);
    d.entry(1, 0, 1.0), d.entry(1, 1, -1.0);
    const double before = unreduced(d);
    Presolve p(d);
    direct(p);
    const spmat *at = p.acolt, *ac = p.acol;
    ASSERT_EQ(prlog_dupslack(__FILE__, __LINE__, &p.par, p.obj, &p.sol, &p.stat, 2.0, p.conislinear.data(),
                             p.varislinear.data(), p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(),
                             p.lax.data(), p.uax.data(), 0, 2, at->end[0] - at->beg[0], at->sub + at->beg[0],
                             at->val + at->beg[0], ac->end[2] - ac->beg[2], ac->sub + ac->beg[2],
                             ac->val + ac->beg[2], &p.lists),
              0);
    EXPECT_EQ(p.rtypes(), std::vector<int32_t>{19});
    EXPECT_EQ(p.bkx[2], LRX_BK_FX);
    if (freecol) {
      EXPECT_EQ(p.bkc[0], LRX_BK_FR);
      EXPECT_EQ(p.cx[0], 2.0);
      EXPECT_EQ(p.cx[1], 0.0);
      prslvstk_startpop(p.obj);
      int32_t rt = 0, *ib = nullptr;
      double *rb = nullptr;
      ASSERT_EQ(prslvstk_pop(p.obj, &rt, &ib, &rb), 1);
      EXPECT_EQ(ib[4], 2);  // the row's two other entries are recorded
      EXPECT_EQ(rb[7] + rb[8], 2.0);
    } else {
      EXPECT_EQ(p.bkc[0], LRX_BK_RA);
      EXPECT_EQ(p.blc[0], -1.0);
      EXPECT_EQ(p.buc[0], 5.0);
      EXPECT_EQ(p.cx[0], 1.0);
    }
    p.checks();
    EXPECT_NEAR(p.solvereduced(), before, 1e-8);
  }
}

TEST(ReduceDupVar, MergeJoinsTheBoundsOfBothColumns) {
  // Column 1 is m times column 0 with the same cost ratio: z = x0 + m x1 takes x0's place.
  struct Case {
    const char *what;
    double m;
    int32_t k0, k1;
    double l0, u0, l1, u1;
    int32_t key;
    double lower, upper, w;
  } cases[] = {
      // m < 0: x0's lower bound with m times x1's upper bound, and the other pair.
      {"m below 0", -2.0, LRX_BK_RA, LRX_BK_RA, 0.0, 3.0, 1.0, 2.0, LRX_BK_RA, -4.0, 1.0, 0.0},
      // x0 >= 1 and x1 <= 2 with m = 2: z is free and x1 leaves at 1/2 + 2.
      {"free", 2.0, LRX_BK_LO, LRX_BK_UP, 1.0, 0.0, 0.0, 2.0, LRX_BK_FR, -PRSLV_INF, PRSLV_INF, 2.5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LpData d(2, 3);
    d.row(0, LRX_BK_LO, -1.0, 0.0);
    d.row(1, LRX_BK_UP, 0.0, 3.0);
    d.var(0, c.k0, c.l0, c.u0, 1.0);
    d.var(1, c.k1, c.l1, c.u1, c.m);
    d.var(2, LRX_BK_RA, 0.0, 5.0, 1.0);
    d.entry(0, 0, 1.0), d.entry(0, 1, c.m), d.entry(0, 2, 1.0);
    d.entry(1, 0, 2.0), d.entry(1, 1, 2.0 * c.m), d.entry(1, 2, 1.0);
    const double before = unreduced(d);
    ASSERT_FALSE(std::isnan(before));
    Presolve p(d);
    direct(p);
    ASSERT_EQ(prlog_dupvarmerge(c.m, &p.par, p.obj, &p.sol, &p.stat, p.conislinear.data(), p.varislinear.data(),
                                p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(),
                                p.uax.data(), 0, 1, &p.lists),
              0);
    EXPECT_EQ(p.rtypes(), std::vector<int32_t>{16});
    EXPECT_EQ(p.stat.numdupvar, 1);
    EXPECT_EQ(p.bkx[0], c.key);
    EXPECT_EQ(p.blx[0], c.lower);
    EXPECT_EQ(p.bux[0], c.upper);
    EXPECT_EQ(p.bkx[1], LRX_BK_FX);
    EXPECT_EQ(p.blx[1], c.w);
    // The rows hold x1's part at w.
    EXPECT_DOUBLE_EQ(p.blc[0], -1.0 - c.m * c.w);
    EXPECT_DOUBLE_EQ(p.buc[1], 3.0 - 2.0 * c.m * c.w);
    p.checks();
    EXPECT_NEAR(p.solvereduced(), before, 1e-8);
  }
}

TEST(ReduceDupVar, DominatedColumnGoesToItsBound) {
  // Column 1 = column 0, cost 3 against 1: x1 is dominated and goes to its lower bound 0.5.
  LpData d(1, 2);
  d.row(0, LRX_BK_LO, 2.0, 0.0);
  d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.var(1, LRX_BK_RA, 0.5, 4.0, 3.0);
  d.entry(0, 0, 1.0), d.entry(0, 1, 1.0);
  const double before = unreduced(d);
  Presolve p(d);
  direct(p);
  ASSERT_EQ(prlog_dupvardominated(1.0, &p.par, p.obj, &p.sol, &p.stat, p.conislinear.data(), p.varislinear.data(),
                                  p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(),
                                  p.uax.data(), 0, 1, 1, &p.lists),
            0);
  EXPECT_EQ(p.bkx[1], LRX_BK_FX);
  EXPECT_EQ(p.blx[1], 0.5);
  EXPECT_EQ(p.blc[0], 1.5);
  p.checks();
  EXPECT_NEAR(p.solvereduced(), before, 1e-8);
}

// ---------------------------------------------------------------- doubletons sharing a variable

TEST(ReduceSharedDoubleton, PartnersBoundsMoveOntoTheSharedVariable) {
  // x_j + x1 = rhs and x_j - x2 = 0 with x1, x2 in [0, 1] and x_j free (x_j is variable 0).
  // rhs 2: [1, 2] and [0, 1] give x_j [1, 1]; rhs 2 + tol/2: the bounds cross within tolx and
  // meet at their midpoint; rhs 3: lower 2 above upper 1 is infeasible.
  struct Case {
    double rhs;
    int32_t prosta;
    double lower, upper;
  } cases[] = {{2.0, 0, 1.0, 1.0}, {2.0 + 0.5e-6, 0, 1.0 + 0.25e-6, 1.0 + 0.25e-6}, {3.0, 4, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rhs);
    LpData d(3, 4);
    d.row(0, LRX_BK_FX, c.rhs, c.rhs);
    d.row(1, LRX_BK_FX, 0.0, 0.0);
    d.row(2, LRX_BK_UP, 0.0, 4.0);
    d.var(0, LRX_BK_FR, 0, 0, 1.0);
    d.var(1, LRX_BK_RA, 0.0, 1.0, 1.0);
    d.var(2, LRX_BK_RA, 0.0, 1.0, 1.0);
    d.var(3, LRX_BK_RA, 0.0, 1.0, -1.0);
    d.entry(0, 0, 1.0), d.entry(0, 1, 1.0);
    d.entry(1, 0, 1.0), d.entry(1, 2, -1.0);
    d.entry(2, 0, 1.0), d.entry(2, 1, 1.0), d.entry(2, 2, 1.0), d.entry(2, 3, 1.0);
    const double before = unreduced(d);
    Presolve p(d);
    direct(p);
    prslventryctx ctx{p.env.sys, p.connz.data(), p.varnz.data(), p.bkc.data(), p.bkx.data(), p.acol, p.acolt};
    const int32_t rows[2] = {0, 1}, parts[2] = {1, 2};
    const double av[2] = {1.0, -1.0}, aj[2] = {1.0, 1.0};
    std::vector<int32_t> iw(3);
    std::vector<double> rw(3);
    ASSERT_EQ(prlog_normdoubletonshared(&p.par, p.obj, &p.sol, &p.stat, 0, 2, rows, parts, av, aj,
                                        p.conislinear.data(), p.varislinear.data(), p.connz.data(), p.varnz.data(),
                                        p.ncilax.data(), p.nciuax.data(), p.lax.data(), p.uax.data(), &ctx,
                                        checkpro_listentries, &p.lists, 0, 3, iw.data(), 0, 3, rw.data()),
              0);
    EXPECT_EQ(p.stat.prosta, c.prosta);
    if (c.prosta == 4) {
      EXPECT_EQ(p.obj->numred, 0);
      EXPECT_EQ(p.bkx[0], LRX_BK_FR);
      lyraxtest::expect_farkas_prslv(p, p.sol.itr);
      continue;
    }
    EXPECT_EQ(p.rtypes(), std::vector<int32_t>{50});
    EXPECT_EQ(p.bkx[0], LRX_BK_RA);
    EXPECT_DOUBLE_EQ(p.blx[0], c.lower);
    EXPECT_DOUBLE_EQ(p.bux[0], c.upper);
    EXPECT_LE(p.blx[0], p.bux[0]);
    EXPECT_EQ(p.bkx[1], LRX_BK_FR);
    EXPECT_EQ(p.bkx[2], LRX_BK_FR);
    prslvstk_startpop(p.obj);
    int32_t rt = 0, *ib = nullptr;
    double *rb = nullptr;
    ASSERT_EQ(prslvstk_pop(p.obj, &rt, &ib, &rb), 1);
    EXPECT_EQ(ib[1], 0);  // lower bound from the first doubleton
    EXPECT_EQ(ib[2], 1);  // upper bound from the second
    p.checks();
    if (c.rhs == 2.0) EXPECT_NEAR(p.solvereduced(), before, 1e-8);
  }
}

TEST(ReduceDoubletonBlock, SimplifyMovesThePartnersEntriesOntoTheRoot) {
  // The block 2 x0 + x1 = 6 with root x0 and partner x1, whose other entries (rows 1 and 2) move
  // onto x0: x1 is left a singleton of row 0. With a kept solution to update, nothing changes.
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    const LpData d = blocklp(1.0);
    Presolve p(d);
    direct(p);
    p.par.updateprimal = keep;
    prslventryctx ctx{p.env.sys, p.connz.data(), p.varnz.data(), p.bkc.data(), p.bkx.data(), p.acol, p.acolt};
    const int32_t M = 0, N = 1;
    double aN = 0.0;
    std::vector<int32_t> out(3), touched(3), listed(bitvec_words(3), 0), roots(bitvec_words(3), 0),
        tflags(bitvec_words(3), 0);
    std::vector<double> dense(3, 0.0);
    int32_t cnt = 0, nt = 0, refused = 0;
    ASSERT_EQ(prlog_simpdoubletonblock(&p.par, p.obj, &p.sol, &p.stat, 0, 1, &M, &N, p.conislinear.data(),
                                       p.varislinear.data(), p.connz.data(), p.varnz.data(), p.ncilax.data(),
                                       p.nciuax.data(), p.lax.data(), p.uax.data(), &ctx, checkpro_columnentries,
                                       &aN, &cnt, out.data(), dense.data(), listed.data(), &nt, touched.data(),
                                       roots.data(), tflags.data(), &refused, &p.lists),
              0);
    EXPECT_EQ(refused, keep ? 1 : 0);
    if (keep) {
      EXPECT_EQ(p.obj->numred, 0);
      EXPECT_EQ(p.varnz[1], 3);
      p.checks();
      continue;
    }
    EXPECT_EQ(p.rtypes(), std::vector<int32_t>{46});
    EXPECT_EQ(aN, 1.0);
    EXPECT_EQ(p.varnz[1], 1);
    EXPECT_EQ(p.stat.numdousimp, 1);
    // x0's new column: row 0 (2), rows 1 and 2 (-2 each); the rows move by a_KN mid/aN = 6.
    ASSERT_EQ(cnt, 3);
    EXPECT_EQ(dense[0], 2.0);
    EXPECT_EQ(dense[1], -2.0);
    EXPECT_EQ(dense[2], -2.0);
    EXPECT_EQ(p.blc[1], -4.0);
    EXPECT_EQ(p.buc[2], -5.0);
    EXPECT_EQ(p.obj->cfix, 0.25 * 6.0);
    EXPECT_EQ(nt, 3);
    EXPECT_EQ(tflags, std::vector<int32_t>(bitvec_words(3), 0));
    EXPECT_EQ(roots, std::vector<int32_t>(bitvec_words(3), 0));
    prslv_checkcounts(p.obj, &p.stat);
  }
}

// ---------------------------------------------------------------- bounds of cone members

TEST(ReduceConeBounds, FixingAccountsLikeTheColumnFixer) {
  // x0 in [-1, 3] sits in 2 x0 + x1 >= 1 (cost cc 0.5) and x0 - x1 <= 2; fixed at 2 the optimum is
  // 2 + x1 + 0.5 (4 + x1) with x1 >= 0, so 4. A bound change first keeps the activities.
  LpData d(2, 2);
  d.row(0, LRX_BK_LO, 1.0, 0.0, 0.5);
  d.row(1, LRX_BK_UP, 0.0, 2.0);
  d.var(0, LRX_BK_RA, -1.0, 3.0, 1.0);
  d.var(1, LRX_BK_RA, 0.0, 4.0, 1.0);
  d.entry(0, 0, 2.0), d.entry(0, 1, 1.0);
  d.entry(1, 0, 1.0), d.entry(1, 1, -1.0);
  Presolve p(d);
  direct(p);
  prlog_setvarbounds(p.cx[0], 0.0, 3.0, &p.par, p.obj, &p.stat, p.connz.data(), p.ncilax.data(), p.nciuax.data(),
                     p.lax.data(), p.uax.data(), 0, LRX_BK_RA, &p.lists);
  EXPECT_EQ(p.blx[0], 0.0);
  p.checks();
  prlog_setvarbounds(p.cx[0], 2.0, 2.0, &p.par, p.obj, &p.stat, p.connz.data(), p.ncilax.data(), p.nciuax.data(),
                     p.lax.data(), p.uax.data(), 0, LRX_BK_FX, &p.lists);
  p.varnz[0] = 0;
  EXPECT_EQ(p.bkx[0], LRX_BK_FX);
  EXPECT_EQ(p.blc[0], 1.0 - 4.0);
  EXPECT_EQ(p.buc[1], 2.0 - 2.0);
  EXPECT_EQ(p.obj->cfix, 0.5 * 4.0);
  EXPECT_EQ(p.connz[0], 1);
  p.checks();
  EXPECT_NEAR(p.solvereduced(), 4.0, 1e-8);
}
