// The presolve log and the reduction primitives, called directly on small
// hand-built problems; every case ends with the object's debug checks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/prslvfix.h"

using lyraxtest::LpData;
using lyraxtest::Presolve;
using lyraxtest::Cones;
using lyraxtest::expect_cone_farkas;
using lyraxtest::expect_cone_ray;

namespace {

const double kTol = 1e-6;

struct Capture {
  std::string text;
  static void sink(void *h, const char *t) { static_cast<Capture *>(h)->text += t; }
};

// A problem ready for direct calls: object made, pass arrays computed from the problem.
void ready(Presolve &p) {
  ASSERT_EQ(p.setup(false), 0);
  p.arrays();
}

// Row entries and column entries as the primitives take them.
struct Row {
  int64_t nz;
  const int32_t *cols;
  const double *vals;
};
Row row(const Presolve &p, int32_t i) {
  const spmat *at = p.acolt;
  return {at->end[i] - at->beg[i], at->sub + at->beg[i], at->val + at->beg[i]};
}
Row col(const Presolve &p, int32_t j) {
  const spmat *a = p.acol;
  return {a->end[j] - a->beg[j], a->sub + a->beg[j], a->val + a->beg[j]};
}

// ---------------------------------------------------------------- log

TEST(PrlogLog, TraceLine) {
  LpData d(1, 1);
  d.row(0, LRX_BK_UP, 0.0, 1e-5);
  d.var(0, LRX_BK_LO, 2.5, 0.0, 1.0);
  d.entry(0, 0, 1.0);
  Presolve p(d);
  ASSERT_TRUE(p.make());
  Capture c;
  sysenv_addsink(p.env.sys, 0, &c, Capture::sink);
  p.par.loglevel = 5;
  prlog_trace(&p.par, p.obj, 0, 1, 0, "current", LRX_BK_LO, 2.5, 0.0);
  EXPECT_EQ(c.text, std::string("0      V 0          ") + std::string(16, ' ') + " current    bk: LO bl: 2.500000" +
                        std::string(10, ' ') + " bu: NONE" + std::string(14, ' ') + " \n");
  struct Case {
    double v;
    const char *printed;
  } cases[] = {{1e-5, "1.000000e-05      "}, {100000.0, "1.000000e+05      "}, {1.5e-5, "0.000015          "},
               {-2.25, "-2.250000         "}, {0.0, "0.000000e+00      "}};
  for (const Case &k : cases) {
    c.text.clear();
    p.par.idxbase = 1;
    prlog_trace(&p.par, p.obj, 1, 0, 0, "modified", LRX_BK_FX, k.v, k.v);
    EXPECT_EQ(c.text.substr(0, 9), "       C ");  // blank count column, index plus idxbase
    EXPECT_NE(c.text.find("C 1 "), std::string::npos);
    EXPECT_NE(c.text.find(std::string(" bk: FX bl: ") + k.printed + " bu: " + k.printed + "\n"), std::string::npos)
        << c.text;
  }
  c.text.clear();
  p.par.loglevel = 0;
  prlog_trace(&p.par, p.obj, 0, 1, 0, "current", LRX_BK_LO, 2.5, 0.0);
  EXPECT_EQ(c.text, "");
  sysenv_removesink(p.env.sys, 0, Capture::sink);
}

TEST(PrlogLog, SummaryWithoutTiming) {
  LpData d;
  ASSERT_TRUE(lyraxtest::readlp(std::string(LYRAX_TEST_DATA_DIR) + "/presolve/forcing.mps", d));
  Presolve p(d);
  ASSERT_TRUE(p.make());
  Capture c;
  sysenv_addsink(p.env.sys, 0, &c, Capture::sink);
  p.par.loglevel = 2;
  p.par.timing = 0;
  ASSERT_EQ(p.run(), 0);
  sysenv_removesink(p.env.sys, 0, Capture::sink);
  EXPECT_EQ(c.text.find("Timing results"), std::string::npos);
  EXPECT_NE(c.text.find("--- END Reduce summary [0]\n"), std::string::npos) << c.text;
  EXPECT_GE(p.stat.time[7], 0.0);
}

TEST(PrlogLog, LevelsOfReduce) {
  LpData d;
  ASSERT_TRUE(lyraxtest::readlp(std::string(LYRAX_TEST_DATA_DIR) + "/presolve/forcing.mps", d));
  struct Case {
    int32_t level;
    bool summary, beginend, table, trace;
  } cases[] = {{0, false, false, false, false},
               {1, true, false, false, false},
               {2, true, true, false, false},
               {3, true, true, true, false},
               {4, true, true, true, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.level);
    Presolve p(d);
    ASSERT_TRUE(p.make());
    Capture c;
    sysenv_addsink(p.env.sys, 0, &c, Capture::sink);
    p.par.loglevel = k.level;
    p.par.maxnumred = 5000000000LL;  // a limit beyond 32 bits prints whole
    ASSERT_EQ(p.run(), 0);
    sysenv_removesink(p.env.sys, 0, Capture::sink);
    EXPECT_EQ(c.text.find("Reduce status : "), k.summary ? c.text.find("Reduce status") : std::string::npos);
    EXPECT_EQ(c.text.find("Number of forcing constraints           : 1       \n") != std::string::npos, k.summary);
    EXPECT_EQ(c.text.find("--- BEGIN Reduce\n") != std::string::npos, k.beginend);
    EXPECT_EQ(c.text.find("--- END Initialize [0]") != std::string::npos, k.beginend);
    EXPECT_EQ(c.text.find("Max num. reductions        : 5000000000\n") != std::string::npos, k.beginend);
    EXPECT_EQ(c.text.find("         Before    After   Before    After\n") != std::string::npos, k.table);
    EXPECT_EQ(c.text.find(" forcing    bk: FX") != std::string::npos, k.trace);
    // The column-singleton and dual steps finish what the forcing constraint leaves.
    if (k.summary) EXPECT_NE(c.text.find("Problem status: PDFEAS\n"), std::string::npos);
    EXPECT_EQ(c.text.find("Timing results\n") != std::string::npos, k.summary);  // timing 1 prints them
    EXPECT_EQ(c.text.find("--- END Reduce summary [0]") != std::string::npos, k.beginend);
  }
}

// ---------------------------------------------------------------- empty and removed constraints

TEST(PrlogRemove, EmptyConstraints) {
  struct Case {
    int32_t bk;
    double bl, bu;
    bool infeasible;
    double y;
  } cases[] = {{LRX_BK_RA, -kTol, kTol, false, 0.0},
               {LRX_BK_LO, 2 * kTol, 0.0, true, 1e6},
               {LRX_BK_FX, 3.0, 3.0, true, 1e6},
               {LRX_BK_UP, 0.0, -1.0, true, -1e6},
               {LRX_BK_FX, 0.0, 0.0, false, 0.0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bl);
    // Row 0 holds only the fixed x0; row 1 keeps x1.
    LpData d(2, 2);
    d.row(0, c.bk, c.bl, c.bu);
    d.row(1, LRX_BK_LO, 0.0, 0.0);
    d.var(0, LRX_BK_FX, 0.0, 0.0, 1.0);
    d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.entry(0, 0, 1.0);
    d.entry(1, 0, 1.0);
    d.entry(1, 1, 1.0);
    Presolve p(d);
    ready(p);
    const lyraxtest::SolArrays before = p.itr;
    ASSERT_EQ(prlog_emptycon(&p.par, p.obj, &p.sol, &p.stat, p.conislinear.data(), p.varislinear.data(),
                             p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(),
                             p.uax.data(), 0),
              0);
    EXPECT_EQ(p.bkc[0], LRX_BK_FR);
    ASSERT_EQ(p.rtypes(), (std::vector<int32_t>{1}));
    EXPECT_EQ(p.stat.prosta, c.infeasible ? 4 : 0);
    if (c.infeasible) {
      EXPECT_EQ(p.itr.y[0], c.y);
      EXPECT_EQ(p.itr.skc[0], c.y > 0 ? LRX_SK_LOW : LRX_SK_UPR);
      // The certificate holds on the row as it was before its removal, read back from its record.
      int32_t rt = 0, *ib = nullptr;
      double *rb = nullptr;
      prslvstk_startpop(p.obj);
      ASSERT_EQ(prslvstk_pop(p.obj, &rt, &ib, &rb), 1);
      EXPECT_EQ(rt, 1);
      EXPECT_EQ(ib[0], 0);
      EXPECT_EQ(ib[2], 0);
      const double value = (c.y > 0 ? rb[0] * p.itr.slc[0] : -rb[1] * p.itr.suc[0]);
      EXPECT_GT(value, 0.0);
      EXPECT_EQ(p.itr.slc[0] - p.itr.suc[0], c.y);
      for (int32_t j = 0; j < 2; j++) EXPECT_EQ(p.itr.slx[j] + p.itr.sux[j], 0.0);
    } else {
      EXPECT_EQ(p.itr.skc, before.skc);  // no report
      EXPECT_EQ(p.sol.itr.solsta, 0);
    }
    p.checks();
  }
}

TEST(PrlogRemove, RedundantSidesAndConstraintCost) {
  // Row 0: 1 <= x0 + 2 x1 <= 100 with cost 3 on the row; x in [0, 10].
  for (int32_t which : {0, 1, 2}) {
    SCOPED_TRACE(which);
    LpData d(2, 2);
    d.row(0, LRX_BK_RA, 1.0, 100.0, 3.0);
    d.row(1, LRX_BK_LO, 1.0, 0.0);
    d.var(0, LRX_BK_RA, 0.0, 10.0, 1.0);
    d.var(1, LRX_BK_RA, 0.0, 10.0, 1.0);
    d.entry(0, 0, 1.0);
    d.entry(0, 1, 2.0);
    d.entry(1, 0, 1.0);
    d.entry(1, 1, 1.0);
    Presolve p(d);
    ready(p);
    const Row r = row(p, 0);
    int32_t refused = 0;
    ASSERT_EQ(prlog_removecon(&p.par, p.obj, &p.sol, &p.stat, p.conislinear.data(), p.varislinear.data(),
                              p.connz.data(), p.varnz.data(), 0, r.nz, r.cols, r.vals, which != 1, which != 0,
                              &refused, &p.lists),
              0);
    EXPECT_EQ(refused, 0);
    if (which == 2) {
      EXPECT_EQ(p.rtypes(), (std::vector<int32_t>{1}));
      EXPECT_EQ(p.bkc[0], LRX_BK_FR);
      EXPECT_EQ(p.cc[0], 0.0);
      EXPECT_EQ(p.cx[0], 1.0 + 3.0);  // the row's cost moved onto its variables
      EXPECT_EQ(p.cx[1], 1.0 + 6.0);
      EXPECT_EQ(p.varnz[0], 1);
    } else {
      EXPECT_EQ(p.rtypes(), (std::vector<int32_t>{which == 0 ? 2 : 3}));
      EXPECT_EQ(p.bkc[0], which == 0 ? LRX_BK_UP : LRX_BK_LO);
      EXPECT_EQ(p.cc[0], 3.0);
      int32_t rt = 0, *ib = nullptr;
      double *rb = nullptr;
      prslvstk_startpop(p.obj);
      ASSERT_EQ(prslvstk_pop(p.obj, &rt, &ib, &rb), 1);
      EXPECT_EQ(rb[0], which == 0 ? 1.0 : 100.0);
    }
    p.checks();
  }
}

// ---------------------------------------------------------------- singletons and fixing

TEST(PrlogSingleton, EqualityFixesAndToleranceEdge) {
  struct Case {
    int32_t bkc;
    double blc, buc, a;
    double blx, bux;
    std::vector<int32_t> rtypes;
    int32_t key;
    double lo, up;
  } cases[] = {
      // 2 x = 4: fixed at 2, a singleton record and then a fixing record.
      {LRX_BK_FX, 4.0, 4.0, 2.0, 0.0, 10.0, {4, 6}, LRX_BK_FX, 2.0, 2.0},
      // -x = -3 fixes at 3 as well.
      {LRX_BK_FX, -3.0, -3.0, -1.0, 0.0, 10.0, {4, 6}, LRX_BK_FX, 3.0, 3.0},
      // x / 2 <= 1/2 - tol on x >= 1 (tol = 2^-10, exact): a violation of exactly tol is
      // feasible, and x is fixed at 1.
      {LRX_BK_UP, 0.0, 0.5 - 1.0 / 1024, 0.5, 1.0, 10.0, {4, 6}, LRX_BK_FX, 1.0, 1.0},
      // x >= 3 tightens the lower bound only.
      {LRX_BK_LO, 3.0, 0.0, 1.0, 0.0, 10.0, {4}, LRX_BK_RA, 3.0, 10.0},
      // x >= -1 and x <= 20 imply nothing: the row goes.
      {LRX_BK_RA, -1.0, 20.0, 1.0, 0.0, 10.0, {1}, LRX_BK_RA, 0.0, 10.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.blc);
    LpData d(2, 2);
    d.row(0, c.bkc, c.blc, c.buc);
    d.row(1, LRX_BK_LO, 1.0, 0.0);
    d.var(0, LRX_BK_RA, c.blx, c.bux, 1.0);
    d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.entry(0, 0, c.a);
    d.entry(1, 0, 1.0);
    d.entry(1, 1, 1.0);
    Presolve p(d);
    p.par.tolx = 1.0 / 1024;
    ready(p);
    const Row k = col(p, 0);
    ASSERT_EQ(prlog_consingleton(&p.par, p.obj, &p.sol, &p.stat, p.conislinear.data(), p.varislinear.data(),
                                 p.connz.data(), p.varnz.data(), 0, 0, k.nz, k.cols, k.vals, p.ncilax.data(),
                                 p.nciuax.data(), p.lax.data(), p.uax.data(), &p.lists),
              0);
    EXPECT_EQ(p.stat.prosta, 0);
    EXPECT_EQ(p.rtypes(), c.rtypes);
    EXPECT_EQ(p.bkc[0], LRX_BK_FR);
    EXPECT_EQ(p.bkx[0], c.key);
    EXPECT_EQ(p.blx[0], c.lo);
    EXPECT_EQ(p.bux[0], c.up);
    if (c.key == LRX_BK_FX) EXPECT_EQ(p.blc[1], 1.0 - c.lo);
    p.checks();
  }
}

TEST(PrlogSingleton, ReductionLimitLeavesProblem) {
  LpData d(2, 2);
  d.row(0, LRX_BK_LO, 3.0, 0.0);
  d.row(1, LRX_BK_LO, 1.0, 0.0);
  d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(1, 0, 1.0);
  d.entry(1, 1, 1.0);
  Presolve p(d);
  ready(p);
  p.par.maxnumred = 0;
  const Row k = col(p, 0);
  EXPECT_EQ(prlog_consingleton(&p.par, p.obj, &p.sol, &p.stat, p.conislinear.data(), p.varislinear.data(),
                               p.connz.data(), p.varnz.data(), 0, 0, k.nz, k.cols, k.vals, p.ncilax.data(),
                               p.nciuax.data(), p.lax.data(), p.uax.data(), &p.lists),
            36);
  EXPECT_EQ(p.bkc[0], LRX_BK_LO);
  EXPECT_EQ(p.bkx[0], LRX_BK_LO);
  EXPECT_EQ(p.blx[0], 0.0);
  p.checks();
}

TEST(PrlogVariable, RemoveAndFixSide) {
  // A free variable in rows 0 and 1 (row 1 free) is removed at 0: rtype 17, first double 0.
  LpData d(2, 2);
  d.row(0, LRX_BK_RA, 1.0, 4.0);
  d.row(1, LRX_BK_FR, 0.0, 0.0);
  d.var(0, LRX_BK_FR, 0.0, 0.0, 0.0);
  d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, 2.0);
  d.entry(1, 0, 1.0);
  d.entry(0, 1, 1.0);
  Presolve p(d);
  ready(p);
  const Row k = col(p, 0);
  ASSERT_EQ(prlog_removevar(&p.par, p.obj, &p.sol, &p.stat, 0, 0, k.nz, k.cols, k.vals, 1, 0, nullptr, nullptr,
                            p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(),
                            p.uax.data(), &p.lists),
            0);
  EXPECT_EQ(p.bkx[0], LRX_BK_FX);
  EXPECT_EQ(p.blx[0], 0.0);
  EXPECT_EQ(p.blc[0], 1.0);
  EXPECT_EQ(p.buc[0], 4.0);
  int32_t rt = 0, *ib = nullptr;
  double *rb = nullptr;
  prslvstk_startpop(p.obj);
  ASSERT_EQ(prslvstk_pop(p.obj, &rt, &ib, &rb), 1);
  EXPECT_EQ(rt, 17);
  EXPECT_EQ(rb[0], 0.0);
  EXPECT_EQ(ib[2], 1);  // only the entry of the row that is not free
  p.checks();
  // The ranged row fixed at its upper bound: rtype 10 with the old lower bound.
  ASSERT_EQ(prlog_fixconatbound(nullptr, 0, &p.par, p.obj, &p.sol, &p.stat, 0, 0, &p.lists), 0);
  EXPECT_EQ(p.bkc[0], LRX_BK_FX);
  EXPECT_EQ(p.blc[0], 4.0);
  prslvstk_startpop(p.obj);
  ASSERT_EQ(prslvstk_pop(p.obj, &rt, &ib, &rb), 1);
  EXPECT_EQ(rt, 10);
  EXPECT_EQ(ib[1], LRX_BK_RA);
  EXPECT_EQ(rb[0], 1.0);
  p.checks();
}

// ---------------------------------------------------------------- forcing constraints

TEST(PrlogForcing, ConstraintCostMovesOnce) {
  // Row 0: x0 + x1 in [4, 4 + 1e-7] with x in [0, 2]: forced at its lower bound.
  // Its cost 3 reaches the constant once: 3 (2 + 2); the row keeps no cost.
  LpData d(2, 3);
  d.row(0, LRX_BK_RA, 4.0, 4.0 + 1e-7, 3.0);
  d.row(1, LRX_BK_LO, 5.0, 0.0);
  d.var(0, LRX_BK_RA, 0.0, 2.0, 1.0);
  d.var(1, LRX_BK_RA, 0.0, 2.0, 1.0);
  d.var(2, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 1, 1.0);
  d.entry(1, 1, 1.0);
  d.entry(1, 2, 1.0);
  Presolve p(d);
  ASSERT_EQ(p.setup(), 0);
  // Kept out of the column-singleton and dual steps, so that the forcing rule decides.
  p.varislinear.assign(3, 0);
  ASSERT_EQ(p.passloop(), 0);
  p.checks();
  ASSERT_TRUE(p.pushed(5));
  int32_t rt = 0, *ib = nullptr;
  double *rb = nullptr;
  prslvstk_startpop(p.obj);
  while (prslvstk_pop(p.obj, &rt, &ib, &rb) && rt != 5) {
  }
  ASSERT_EQ(rt, 5);
  EXPECT_EQ(ib[1], 1);  // w: at the lower bound
  EXPECT_EQ(p.bkc[0], LRX_BK_FR);
  EXPECT_EQ(p.cc[0], 0.0);
  EXPECT_EQ(p.blx[0], 2.0);
  EXPECT_EQ(p.blx[1], 2.0);
  // Optimum: x0 = x1 = 2, x2 = 3: 2 + 2 + 3 + 3 * 4.
  EXPECT_NEAR(p.solvereduced(), 19.0, 1e-8);
  Presolve q(d);
  ASSERT_EQ(q.run(), 0);
  if (q.pushed(5)) EXPECT_NEAR(q.obj->cfix, 12.0, 1e-12);
  // Without the forcing rule the row is fixed at its midpoint 4 + 5e-8, within tolx of the optimum's side.
  EXPECT_NEAR(q.solvereduced(), 19.0, 1e-6);
}

TEST(PrlogForcing, ForcedBothWaysGoesToLowerBound) {
  // x0 + x1 = 4 with x in [2, 2] (not yet fixed): the activity range collapses onto the row.
  LpData d(1, 2);
  d.row(0, LRX_BK_FX, 4.0, 4.0);
  d.var(0, LRX_BK_RA, 2.0, 2.0, 1.0);
  d.var(1, LRX_BK_RA, 2.0, 2.0, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 1, 1.0);
  Presolve p(d);
  ready(p);
  // Both columns are singletons: kept out of the column-singleton steps, so that the forcing rule decides.
  p.varislinear[0] = p.varislinear[1] = 0;
  prslvlist_addcon(&p.lists, 0);
  ASSERT_EQ(checkcon_conpass(&p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(), p.varislinear.data(),
                             p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(),
                             p.uax.data(), &p.lists, p.buf),
            0);
  ASSERT_EQ(p.rtypes(), (std::vector<int32_t>{5}));
  int32_t rt = 0, *ib = nullptr;
  double *rb = nullptr;
  prslvstk_startpop(p.obj);
  ASSERT_EQ(prslvstk_pop(p.obj, &rt, &ib, &rb), 1);
  EXPECT_EQ(ib[0], 2);  // k
  EXPECT_EQ(ib[1], 1);  // w
  EXPECT_EQ(ib[4 + 3 * 2], 0);  // each column block starts with the forcing row
  EXPECT_EQ(p.bkx[0], LRX_BK_FX);
  EXPECT_EQ(p.bkc[0], LRX_BK_FR);
  p.checks();
}

// ---------------------------------------------------------------- parallel constraints

TEST(PrlogDuplicate, NarrowMergeFixes) {
  // Rows x0 + x1 >= 2 and -2 x0 - 2 x1 >= -4 - 1e-7: merged range [2, 2 + 5e-8] fixes row 0.
  {
    LpData d(2, 2);
    d.row(0, LRX_BK_LO, 2.0, 0.0);
    d.row(1, LRX_BK_LO, -4.0 - 1e-7, 0.0);
    d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.var(1, LRX_BK_LO, 0.0, 0.0, 2.0);
    d.entry(0, 0, 1.0);
    d.entry(0, 1, 1.0);
    d.entry(1, 0, -2.0);
    d.entry(1, 1, -2.0);
    Presolve p(d);
    ready(p);
    ASSERT_EQ(prlog_dupcon(&p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(), 1.0, -2.0,
                           p.varislinear.data(), p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(),
                           p.lax.data(), p.uax.data(), 0, 1, 0, 1, &p.lists),
              0);
    EXPECT_EQ(p.rtypes(), (std::vector<int32_t>{18, 28}));
    EXPECT_EQ(p.bkc[0], LRX_BK_FX);
    EXPECT_NEAR(p.blc[0], 2.0 + 2.5e-8, 1e-15);
    EXPECT_EQ(p.bkc[1], LRX_BK_FR);
    p.checks();
    EXPECT_NEAR(p.solvereduced(), 2.0 + 2.5e-8, 1e-8);
  }
  // A column singleton x2 in the equality row 1 as the upper item: x0 + x1 + x2 = 3, x2 in [0, 1e-7];
  // with row 0 (x0 + x1 >= 3, item: x3 in row 0 as the lower item) the range collapses.
  LpData d(2, 4);
  d.row(0, LRX_BK_FX, 3.0, 3.0);
  d.row(1, LRX_BK_FX, 3.0, 3.0);
  d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.var(1, LRX_BK_LO, 0.0, 0.0, 2.0);
  d.var(2, LRX_BK_RA, 0.0, 1e-7, 5.0);
  d.var(3, LRX_BK_RA, 0.0, 1e-7, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 1, 1.0);
  d.entry(0, 3, -1.0);
  d.entry(1, 0, 1.0);
  d.entry(1, 1, 1.0);
  d.entry(1, 2, 1.0);
  Presolve p(d);
  ready(p);
  // Row 0: s = x0 + x1 = 3 + x3 in [3, 3 + 1e-7]; row 1: s = 3 - x2 in [3 - 1e-7, 3].
  ASSERT_EQ(prlog_dupcon(&p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(), 1.0, 1.0,
                         p.varislinear.data(), p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(),
                         p.lax.data(), p.uax.data(), 0, 1, 2 + 3, 2 + 2, &p.lists),
            0);
  EXPECT_EQ(p.rtypes(), (std::vector<int32_t>{18, 6}));
  EXPECT_EQ(p.bkx[3], LRX_BK_FX);
  EXPECT_EQ(p.bkx[2], LRX_BK_FX);
  EXPECT_EQ(p.bkc[1], LRX_BK_FR);
  p.checks();
  // min x0 + 2 x1 + 5 x2 + x3 over both rows: x0 = 3, x2 = x3 = 0.
  EXPECT_NEAR(p.solvereduced(), 3.0, 1e-7);
}

// ---------------------------------------------------------------- infeasibility

TEST(PrlogInfeasible, RangedVariableReport) {
  struct Case {
    double bux;
    bool reported;
  } cases[] = {{5.0 - 5e-7, false}, {4.0, true}};
  for (const Case &c : cases) {
    LpData d(1, 2);
    d.row(0, LRX_BK_LO, 1.0, 0.0);
    d.var(0, LRX_BK_RA, 5.0, c.bux, 1.0);
    d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.entry(0, 0, 1.0);
    d.entry(0, 1, 1.0);
    Presolve p(d);
    ready(p);
    p.bas.attach(p.sol.bas, 1, 2, 1);
    ASSERT_EQ(prlog_varinfeasreport(&p.par, p.obj, &p.stat, &p.sol, 0), 0);
    EXPECT_EQ(p.stat.prosta, c.reported ? 4 : 0);
    if (!c.reported) continue;
    // Every wanted block carries the certificate, the interior one as well.
    for (prslvsolblock *b : {&p.sol.itr, &p.sol.bas}) {
      EXPECT_EQ(b->prosta, 4);
      EXPECT_EQ(b->solsta, 5);
      EXPECT_EQ(b->slx[0], 1.0);
      EXPECT_EQ(b->sux[0], 1.0);
      lyraxtest::expect_farkas_prslv(p, *b);
    }
    p.checks();
  }
}

// One infeasible problem per detection, through "Reduce": the status, and a certificate on the
// problem as presolve left it.
TEST(PrlogInfeasible, CertificatesThroughReduce) {
  struct Case {
    const char *name;
    LpData d;
  };
  std::vector<Case> cases;
  {
    // Empty row after fixing: x0 + x1 >= 5 with x0 = x1 = 1 fixed; x2 keeps row 1. (The empty-row
    // certificate of the constraint pass is tested on the pass itself.)
    LpData d(2, 3);
    d.row(0, LRX_BK_LO, 5.0, 0.0);
    d.row(1, LRX_BK_LO, 1.0, 0.0);
    d.var(0, LRX_BK_FX, 1.0, 1.0, 1.0);
    d.var(1, LRX_BK_FX, 1.0, 1.0, 1.0);
    d.var(2, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.entry(0, 0, 1.0);
    d.entry(0, 1, 1.0);
    d.entry(1, 2, 1.0);
    d.entry(1, 1, 1.0);
    cases.push_back({"empty", d});
  }
  {
    // Activity out of reach: x0 - x1 >= 3 with x0 <= 1, x1 >= 0 (x0 also in row 1, so that no
    // column-singleton step reaches row 0 first).
    LpData d(2, 3);
    d.row(0, LRX_BK_LO, 3.0, 0.0);
    d.row(1, LRX_BK_UP, 0.0, 7.0);
    d.var(0, LRX_BK_RA, 0.0, 1.0, 1.0);
    d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.var(2, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.entry(0, 0, 1.0);
    d.entry(0, 1, -1.0);
    d.entry(1, 0, 1.0);
    d.entry(1, 1, 1.0);
    d.entry(1, 2, 1.0);
    cases.push_back({"reach", d});
  }
  {
    // Crossing singleton found in the pass loop: x1 = 2 fixes x1, then x0 + x1 <= 1 with x0 >= 0.
    LpData d(3, 3);
    d.row(0, LRX_BK_FX, 2.0, 2.0);
    d.row(1, LRX_BK_UP, 0.0, 1.0);
    d.row(2, LRX_BK_LO, 1.0, 0.0);
    d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.var(2, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.entry(0, 1, 1.0);
    d.entry(1, 0, 1.0);
    d.entry(1, 1, 1.0);
    d.entry(2, 0, 1.0);
    d.entry(2, 2, 1.0);
    cases.push_back({"singleton", d});
  }
  {
    // Crossing ranged variable.
    LpData d(1, 2);
    d.row(0, LRX_BK_LO, 1.0, 0.0);
    d.var(0, LRX_BK_RA, 3.0, 2.0, 1.0);
    d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.entry(0, 0, 1.0);
    d.entry(0, 1, 1.0);
    cases.push_back({"ranged variable", d});
  }
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Presolve p(c.d);
    p.bas.attach(p.sol.bas, c.d.m, c.d.n, 1);
    ASSERT_EQ(p.run(), 0);
    EXPECT_EQ(p.stat.prosta, 4);
    // "Check initial" finds the empty row out of reach (0 >= 3) before the constraint pass would
    // remove it, so its certificate is an ordinary one on the row as it stands.
    lyraxtest::expect_farkas_prslv(p);
    EXPECT_EQ(p.sol.bas.prosta, 4);
    EXPECT_EQ(p.sol.bas.solsta, 5);
    lyraxtest::expect_farkas_prslv(p, p.sol.bas);
    prslv_checkcounts(p.obj, &p.stat);
  }
}

TEST(PrlogInfeasible, ParallelPair) {
  // x0 + x1 >= 4 and 2 x0 + 2 x1 <= 6.
  LpData d(2, 2);
  d.row(0, LRX_BK_LO, 4.0, 0.0);
  d.row(1, LRX_BK_UP, 0.0, 6.0);
  d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 1, 1.0);
  d.entry(1, 0, 2.0);
  d.entry(1, 1, 2.0);
  Presolve p(d);
  ready(p);
  p.bas.attach(p.sol.bas, 2, 2, 1);
  ASSERT_EQ(prlog_dupconinfeas(&p.par, p.obj, &p.sol, &p.stat, 1.0, 2.0, p.varislinear.data(), p.connz.data(),
                               p.varnz.data(), 0, 1, 0, 1),
            0);
  EXPECT_EQ(p.stat.prosta, 4);
  EXPECT_EQ(p.itr.y[0], 1.0);
  EXPECT_EQ(p.itr.y[1], -0.5);
  lyraxtest::expect_farkas_prslv(p);
  lyraxtest::expect_farkas_prslv(p, p.sol.bas);
  p.checks();
}

// ---------------------------------------------------------------- facilities without a caller

TEST(PrlogFacilities, FixVariableBlock) {
  // x0 + x1 = 3 (cost 2 on the row) and x0 - x1 = 1 fix x0 = 2, x1 = 1; row 2 keeps x2.
  LpData d(3, 3);
  d.row(0, LRX_BK_FX, 3.0, 3.0, 2.0);
  d.row(1, LRX_BK_FX, 1.0, 1.0);
  d.row(2, LRX_BK_LO, 5.0, 0.0);
  for (int32_t j = 0; j < 3; j++) d.var(j, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 1, 1.0);
  d.entry(1, 0, 1.0);
  d.entry(1, 1, -1.0);
  for (int32_t j = 0; j < 3; j++) d.entry(2, j, 1.0);
  Presolve p(d);
  ready(p);
  const int32_t cons[2] = {0, 1}, vars[2] = {0, 1};
  const double values[2] = {2.0, 1.0};
  ASSERT_EQ(prlog_fixvarblock(&p.par, p.obj, &p.sol, &p.stat, p.connz.data(), p.varnz.data(), p.ncilax.data(),
                              p.nciuax.data(), p.lax.data(), p.uax.data(), 2, cons, vars, values, &p.lists),
            0);
  EXPECT_EQ(p.rtypes(), (std::vector<int32_t>{7}));
  EXPECT_EQ(p.bkc[0], LRX_BK_FR);
  EXPECT_EQ(p.bkc[1], LRX_BK_FR);
  EXPECT_EQ(p.blc[2], 2.0);
  EXPECT_EQ(p.obj->cfix, 6.0);
  p.checks();
  EXPECT_NEAR(p.solvereduced(), 11.0, 1e-8);  // 2 + 1 + 2 (x2) + 2 * 3
}

TEST(PrlogFacilities, AddRowsAndSaves) {
  LpData d(4, 2);
  d.row(0, LRX_BK_FX, 3.0, 3.0, 0.0);
  d.row(1, LRX_BK_LO, 1.0, 0.0, 4.0);
  d.row(2, LRX_BK_RA, -1.0, 5.0);
  d.row(3, LRX_BK_UP, 0.0, 0.0);
  d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.var(1, LRX_BK_LO, 0.0, 0.0, 0.0);
  for (int32_t i = 0; i < 4; i++) d.entry(i, 0, 1.0);
  Presolve p(d);
  ready(p);
  ASSERT_EQ(prlog_savebounds(&p.par, p.obj, &p.stat), 0);
  ASSERT_EQ(prlog_saveobj(&p.par, p.obj, &p.stat), 0);
  const int32_t rows[2] = {1, 2};
  const double mults[2] = {2.0, -1.0};
  ASSERT_EQ(prlog_addconrows(&p.par, p.obj, &p.stat, 0, 2, rows, mults), 0);
  EXPECT_EQ(p.stat.numaddcon, 1);
  EXPECT_EQ(p.blc[1], 7.0);
  EXPECT_EQ(p.blc[2], -4.0);
  EXPECT_EQ(p.buc[2], 2.0);
  EXPECT_EQ(p.rtypes(), (std::vector<int32_t>{20, 21, 24}));
  int32_t rt = 0, *ib = nullptr;
  double *rb = nullptr;
  prslvstk_startpop(p.obj);
  ASSERT_EQ(prslvstk_pop(p.obj, &rt, &ib, &rb), 1);
  EXPECT_EQ(std::vector<int32_t>(ib, ib + 4), (std::vector<int32_t>{0, 2, 1, 2}));
  EXPECT_EQ(std::vector<double>(rb, rb + 2), (std::vector<double>{2.0, -1.0}));
  ASSERT_EQ(prslvstk_pop(p.obj, &rt, &ib, &rb), 1);
  EXPECT_EQ(rt, 21);
  EXPECT_EQ(std::vector<int32_t>(ib, ib + 3), (std::vector<int32_t>{2, 1, 4 + 0}));
  EXPECT_EQ(std::vector<double>(rb, rb + 2), (std::vector<double>{4.0, 1.0}));
  ASSERT_EQ(prslvstk_pop(p.obj, &rt, &ib, &rb), 1);
  EXPECT_EQ(rt, 20);
  // Nonzero finite bounds: row 0 once (fixed), row 1, row 2 twice; row 3's zero is left out.
  EXPECT_EQ(std::vector<int32_t>(ib, ib + 5), (std::vector<int32_t>{4, 0, 1, 2, 2}));
  EXPECT_EQ(std::vector<double>(rb, rb + 4), (std::vector<double>{3.0, 1.0, -1.0, 5.0}));
  p.checks();
}

// x0 in [1, 3] fixed at its upper bound with its column kept: 2 x0 leaves the row's side, the
// row's cost times 2 x0 goes into cfix, and the record holds the bounds and the entry.
TEST(PrlogFacilities, FixKeepingTheColumn) {
  LpData d(1, 2);
  d.row(0, LRX_BK_LO, 1.0, 0.0, 2.0);
  d.var(0, LRX_BK_RA, 1.0, 3.0, 1.0);
  d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, 2.0);
  d.entry(0, 1, 1.0);
  Presolve p(d);
  ready(p);
  ASSERT_EQ(prlog_fixvarkeepcol(&p.par, p.obj, &p.stat, p.connz.data(), p.varnz.data(), p.ncilax.data(),
                                p.nciuax.data(), p.lax.data(), p.uax.data(), 0, 0, 1, &p.lists),
            0);
  EXPECT_TRUE(p.bkx[0] == LRX_BK_FX && p.blx[0] == 3.0 && p.bux[0] == 3.0);
  EXPECT_EQ(p.blc[0], -5.0);
  EXPECT_EQ(p.obj->cfix, 12.0);
  EXPECT_EQ(p.acol->end[0] - p.acol->beg[0], 1);
  EXPECT_EQ(p.rtypes(), std::vector<int32_t>{45});
  const std::vector<int32_t> ints(p.obj->stkint, p.obj->stkint + 6);
  EXPECT_EQ(ints, (std::vector<int32_t>{0, LRX_BK_RA, 1, 0, 1, 0}));
  EXPECT_EQ(std::vector<double>(p.obj->stkreal, p.obj->stkreal + 3), (std::vector<double>{1.0, 3.0, 2.0}));
  p.checks();
}

// Row 0 times 2 and x0 = 4 x0': the sides, the activity bounds, the cost and the bounds follow;
// with the matrix scaled alike the object's checks hold. Negative factors are refused.
TEST(PrlogFacilities, ScaleRowsAndColumns) {
  LpData d(1, 2);
  d.row(0, LRX_BK_RA, 1.0, 6.0);
  d.var(0, LRX_BK_RA, -1.0, 3.0, 1.0);
  d.var(1, LRX_BK_UP, 0.0, 2.0, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 1, -1.0);
  Presolve p(d);
  ready(p);
  const int32_t row = 0, col = 0;
  const double two = 2.0, four = 4.0;
  ASSERT_EQ(prlog_scalerowscols(&p.par, p.obj, &p.stat, p.lax.data(), p.uax.data(), 1, &row, &two, 1, &col, &four), 0);
  EXPECT_TRUE(p.blc[0] == 2.0 && p.buc[0] == 12.0);
  EXPECT_TRUE(p.blx[0] == -0.25 && p.bux[0] == 0.75 && p.cx[0] == 4.0);
  EXPECT_TRUE(p.lax[0] == 2 * (-1.0 - 2.0));
  for (int64_t q = p.acolt->beg[0]; q < p.acolt->end[0]; q++)
    p.acolt->val[q] *= p.acolt->sub[q] == 0 ? 8.0 : 2.0;
  for (int32_t j = 0; j < 2; j++)
    for (int64_t q = p.acol->beg[j]; q < p.acol->end[j]; q++) p.acol->val[q] *= j == 0 ? 8.0 : 2.0;
  EXPECT_EQ(p.rtypes(), std::vector<int32_t>{51});
  p.checks();
  const double neg = -1.0;
  EXPECT_DEATH(prlog_scalerowscols(&p.par, p.obj, &p.stat, p.lax.data(), p.uax.data(), 0, nullptr, nullptr, 1, &col,
                                   &neg),
               "Assertion");
}

TEST(PrlogFacilities, PrintDominated) {
  LpData d(2, 1);
  d.row(0, LRX_BK_LO, 1.0, 0.0, 0.5);
  d.row(1, LRX_BK_FR, 0.0, 0.0);
  d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, 2.0);
  d.entry(1, 0, 3.0);
  Presolve p(d);
  ready(p);
  Capture c;
  sysenv_addsink(p.env.sys, 0, &c, Capture::sink);
  const std::vector<int32_t> gly = {7, 0}, guy = {8, 0};
  const std::vector<double> buy = {1.5, 0.0};
  prlog_printdominated(42, p.obj, p.varnz.data(), 0, gly.data(), guy.data(), buy.data());
  sysenv_removesink(p.env.sys, 0, Capture::sink);
  EXPECT_EQ(c.text,
            "Line: 42 Dominated j: 0 varnz: 1\ncx: 1.000000e+00\na[0,j] = 2.000000e+00\ngly: 7\n"
            "guy: 8 cc: 5.000000e-01 buy: 1.500000e+00\n");
}

TEST(PrlogFacilitiesDeath, PrintersCheckCounts) {
  LpData d(1, 2);
  d.row(0, LRX_BK_LO, 1.0, 0.0);
  d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.var(1, LRX_BK_FR, 0.0, 0.0, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 1, 1.0);
  Presolve p(d);
  ready(p);
  Capture c;
  sysenv_addsink(p.env.sys, 0, &c, Capture::sink);
  prlog_printcon(p.obj, p.acolt, p.varislinear.data(), p.connz.data(), p.varnz.data(), p.ncilax.data(),
                 p.nciuax.data(), p.lax.data(), p.uax.data(), 0);
  prlog_printvar(p.obj, p.varnz.data(), 1);
  EXPECT_NE(c.text.find("Constraint: 0  connz: 2  ncilax: 1  nciuax: 2"), std::string::npos) << c.text;
  EXPECT_NE(c.text.find("Variable: j=1 varnz=1 cx: 1.000000e+00\n"), std::string::npos) << c.text;
  sysenv_removesink(p.env.sys, 0, Capture::sink);
  p.connz[0] = 3;
  EXPECT_DEATH(prlog_printcon(p.obj, p.acolt, p.varislinear.data(), p.connz.data(), p.varnz.data(),
                              p.ncilax.data(), p.nciuax.data(), p.lax.data(), p.uax.data(), 0),
               "connz error itemp=2 ncil: 1 nciu: 2");
  p.varnz[1] = 0;
  EXPECT_DEATH(prlog_printvar(p.obj, p.varnz.data(), 1), "varnz error itemp=1");
}

// ---------------------------------------------------------------- equality doubleton with a column singleton

// The optimum of a problem as it stands (no reduction made), for comparison with the reduced one.
double unreduced(const LpData &d) {
  Presolve q(d);
  EXPECT_TRUE(q.make());
  return q.solvereduced();
}

TEST(PrlogDoubleton, BoundsOfTheSingletonMoveOntoTheOtherVariable) {
  // a x_e + b x_f = q (row 0) with f a column singleton; e also in row 1: x_e + x_2 >= 1.
  struct Case {
    const char *name;
    double a, b, q;
    int32_t bke;
    double ble, bue;
    double blf, buf;
    int32_t refused, key;
    double lo, up;
    std::vector<int32_t> rtypes;
    int32_t prosta;
  } cases[] = {
      {"tiny pivot", 1.0, 0.9e-6, 4.0, LRX_BK_FR, 0, 0, 1.0, 3.0, 1, LRX_BK_FR, 0, 0, {}, 0},
      {"free e, boxed f", 1.0, 1.0, 4.0, LRX_BK_FR, 0, 0, 1.0, 3.0, 0, LRX_BK_RA, 1.0, 3.0, {34}, 0},
      {"opposite signs", 1.0, -1.0, 0.0, LRX_BK_FR, 0, 0, 1.0, 3.0, 0, LRX_BK_RA, 1.0, 3.0, {34}, 0},
      {"equal signs, negative", -1.0, -2.0, -4.0, LRX_BK_FR, 0, 0, 0.5, 1.0, 0, LRX_BK_RA, 2.0, 3.0, {34}, 0},
      {"only tighter", 1.0, 1.0, 4.0, LRX_BK_RA, 0.0, 2.0, 1.0, 3.0, 0, LRX_BK_RA, 1.0, 2.0, {34}, 0},
      {"meeting", 1.0, 1.0, 4.0, LRX_BK_RA, 3.0 - 0.4e-6, 10.0, 1.0, 3.0, 0, LRX_BK_FX, 3.0 - 0.2e-6, 3.0 - 0.2e-6,
       {34, 6}, 0},
      {"crossing", 1.0, 1.0, 4.0, LRX_BK_RA, 3.5, 10.0, 1.0, 3.0, 0, LRX_BK_RA, 3.5, 3.0, {34}, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LpData d(2, 3);
    d.row(0, LRX_BK_FX, c.q, c.q, 0.5);
    d.row(1, LRX_BK_LO, 1.0, 0.0);
    d.var(0, c.bke, c.ble, c.bue, 1.0);
    d.var(1, LRX_BK_RA, c.blf, c.buf, 2.0);
    d.var(2, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.entry(0, 0, c.a);
    d.entry(0, 1, c.b);
    d.entry(1, 0, 1.0);
    d.entry(1, 2, 1.0);
    const double before = unreduced(d);
    Presolve p(d);
    ready(p);
    int32_t refused = -1;
    const Row e = col(p, 0);
    ASSERT_EQ(prlog_doubletonsingleton(c.a, c.b, &p.par, p.obj, &p.sol, &p.stat, p.conislinear.data(),
                                       p.varislinear.data(), p.connz.data(), p.varnz.data(), p.ncilax.data(),
                                       p.nciuax.data(), p.lax.data(), p.uax.data(), 0, 0, 1, e.nz, e.cols, e.vals,
                                       &refused, &p.lists),
              0);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(p.rtypes(), c.rtypes);
    EXPECT_EQ(p.stat.prosta, c.prosta);
    p.checks();
    if (c.refused) {
      EXPECT_EQ(p.bkc[0], LRX_BK_FX);
      EXPECT_EQ(p.bkx[1], LRX_BK_RA);
      continue;
    }
    EXPECT_EQ(p.bkc[0], LRX_BK_FR);
    EXPECT_EQ(p.bkx[1], LRX_BK_FX);
    EXPECT_EQ(p.bkx[0], c.key);
    if (c.key != LRX_BK_FR) {
      EXPECT_NEAR(p.blx[0], c.lo, 1e-15);
      EXPECT_NEAR(p.bux[0], c.up, 1e-15);
    }
    if (c.prosta == 4) {
      lyraxtest::expect_farkas_prslv(p);
      continue;
    }
    // Bounds that meet within tolx fix e at their midpoint: the optimum moves by that much.
    EXPECT_NEAR(p.solvereduced(), before, (c.key == LRX_BK_FX ? 1e-6 : 1e-8) * (1 + std::fabs(before)));
  }
}

// ---------------------------------------------------------------- elimination through one row

TEST(PrlogEliminate, FreeSingletonThroughAnEquality) {
  // Row 0: x0 + 2 x1 = 6 (cost 1 on the row); x0 free, cost 3. Row 1: x1 + x2 >= 1.
  LpData d(2, 3);
  d.row(0, LRX_BK_FX, 6.0, 6.0, 1.0);
  d.row(1, LRX_BK_LO, 1.0, 0.0);
  d.var(0, LRX_BK_FR, 0, 0, 3.0);
  d.var(1, LRX_BK_RA, 0.0, 2.0, 1.0);
  d.var(2, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 1, 2.0);
  d.entry(1, 1, 1.0);
  d.entry(1, 2, 1.0);
  const double before = unreduced(d);
  Presolve p(d);
  ready(p);
  int32_t refused = -1, i = 0;
  double a = 1.0;
  const Row r = row(p, 0);
  ASSERT_EQ(prlog_eliminatevar(&p.par, p.obj, &p.sol, &p.stat, p.conislinear.data(), p.varislinear.data(),
                               p.connz.data(), p.varnz.data(), 0, 0, r.nz, r.cols, r.vals, 1, &i, &a, &refused,
                               &p.lists),
            0);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(p.rtypes(), (std::vector<int32_t>{8}));
  EXPECT_EQ(p.obj->cfix, (1.0 + 3.0) * 6.0);  // (cc + cx/a) mid
  EXPECT_EQ(p.cx[1], 1.0 - 2.0 * 3.0);
  EXPECT_EQ(p.bkc[0], LRX_BK_FR);
  EXPECT_EQ(p.bkx[0], LRX_BK_FX);
  p.varnz[1]--;  // the caller's part
  p.checks();
  EXPECT_NEAR(p.solvereduced(), before, 1e-8);
}

TEST(PrlogEliminate, ThroughAnInequalityTheVariableBecomesTheRow) {
  // Row 0: -2 x0 + x1 in [-2, 6] (cost 1); x0 free, cost 3, a singleton. Row 1: x1 + x2 >= 1.
  LpData d(2, 3);
  d.row(0, LRX_BK_RA, -2.0, 6.0, 1.0);
  d.row(1, LRX_BK_LO, 1.0, 0.0);
  d.var(0, LRX_BK_FR, 0, 0, 3.0);
  d.var(1, LRX_BK_RA, 0.0, 2.0, 1.0);
  d.var(2, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, -2.0);
  d.entry(0, 1, 1.0);
  d.entry(1, 1, 1.0);
  d.entry(1, 2, 1.0);
  Presolve p(d);
  ready(p);
  int32_t refused = -1, i = 0;
  double a = -2.0;
  const Row r = row(p, 0);
  ASSERT_EQ(prlog_eliminatevar(&p.par, p.obj, &p.sol, &p.stat, p.conislinear.data(), p.varislinear.data(),
                               p.connz.data(), p.varnz.data(), 0, 0, r.nz, r.cols, r.vals, 1, &i, &a, &refused,
                               &p.lists),
            0);
  EXPECT_EQ(p.bkx[0], LRX_BK_RA);
  EXPECT_EQ(p.blx[0], -1.0);
  EXPECT_EQ(p.bux[0], 3.0);
  EXPECT_EQ(p.cx[0], (3.0 / -2.0 + 1.0) * 2.0);
  EXPECT_EQ(p.cx[1], 1.0 - 1.0 * (3.0 / -2.0));
  EXPECT_EQ(p.bkc[0], LRX_BK_FR);
  p.varnz[0] = 0;  // the caller's part
  p.varnz[1]--;
  p.checks();
}

TEST(PrlogEliminate, SingletonInEquality) {
  // 2 x0 + x1 = 10 with x0 in [1, 3]: the rest becomes 10 - 6 <= x1 <= 10 - 2. The numerical rule
  // declines a = 0.005 with cost 1 and accepts a = 0.02.
  struct Case {
    double a, cost;
    int32_t done;
  } cases[] = {{2.0, 1.0, 1}, {0.005, 1.0, 0}, {0.02, 1.0, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.a);
    LpData d(2, 3);
    d.row(0, LRX_BK_FX, 10.0, 10.0, 0.5);
    d.row(1, LRX_BK_UP, 0.0, 100.0);
    d.var(0, LRX_BK_RA, 1.0, 3.0, c.cost);
    d.var(1, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.var(2, LRX_BK_LO, 0.0, 0.0, -1.0);
    d.entry(0, 0, c.a);
    d.entry(0, 1, 1.0);
    d.entry(1, 1, 1.0);
    d.entry(1, 2, 1.0);
    const double before = unreduced(d);
    Presolve p(d);
    ready(p);
    ASSERT_EQ(prlog_singletonineq(c.a, &p.par, p.obj, &p.sol, &p.stat, p.conislinear.data(), p.varislinear.data(),
                                  p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(),
                                  p.uax.data(), 0, 0, &p.lists),
              0);
    p.checks();
    if (!c.done) {
      EXPECT_EQ(p.obj->numred, 0);
      continue;
    }
    EXPECT_EQ(p.rtypes(), (std::vector<int32_t>{29}));
    EXPECT_EQ(p.bkc[0], LRX_BK_RA);
    EXPECT_NEAR(p.blc[0], 10.0 - 3.0 * c.a, 1e-14);
    EXPECT_NEAR(p.buc[0], 10.0 - 1.0 * c.a, 1e-14);
    EXPECT_EQ(p.bkx[0], LRX_BK_FX);
    EXPECT_NEAR(p.solvereduced(), before, 1e-8 * (1 + std::fabs(before)));
  }
}

// ---------------------------------------------------------------- dual infeasibility reports

TEST(PrlogDualInfeasible, ReportsWithoutBlocksAndEmptyRays) {
  LpData d(1, 2);
  d.row(0, LRX_BK_LO, 1.0, 0.0);
  d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.var(1, LRX_BK_FR, 0, 0, 2.0);
  d.entry(0, 0, 1.0);
  {
    Presolve p(d);
    ready(p);
    p.sol.itr.wanted = 0;
    p.itr.xx.assign(2, 7.0);
    ASSERT_EQ(prlog_vardualinfeas(__FILE__, __LINE__, &p.par, p.obj, &p.sol, &p.stat, -1.0, 1, 0, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(p.stat.prosta, 5);
    EXPECT_EQ(p.sol.itr.prosta, 0);
    EXPECT_EQ(p.itr.xx[1], 7.0);  // untouched
  }
  Presolve p(d);
  ready(p);
  p.bas.attach(p.sol.bas, 1, 2, 1);
  ASSERT_EQ(prlog_vardualinfeas(__FILE__, __LINE__, &p.par, p.obj, &p.sol, &p.stat, -1.0, 1, 0, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  for (prslvsolblock *b : {&p.sol.itr, &p.sol.bas}) {
    EXPECT_EQ(b->xx[0], 0.0);
    EXPECT_EQ(b->xx[1], -1.0);
    EXPECT_EQ(b->xc[0], 0.0);
    lyraxtest::expect_ray_prslv(p, *b);
  }
}

TEST(PrlogDualInfeasible, DuplicateVariables) {
  // Column 1 is 2 times column 0; both free, costs 1 and 1: x1 = 1, x0 = -2 keeps every row and
  // lowers the cost by 1.
  LpData d(2, 3);
  d.row(0, LRX_BK_LO, 1.0, 0.0);
  d.row(1, LRX_BK_UP, 0.0, 5.0);
  d.var(0, LRX_BK_FR, 0, 0, 1.0);
  d.var(1, LRX_BK_FR, 0, 0, 1.0);
  d.var(2, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(1, 0, 1.0);
  d.entry(0, 1, 2.0);
  d.entry(1, 1, 2.0);
  d.entry(1, 2, 1.0);
  Presolve p(d);
  ready(p);
  p.bas.attach(p.sol.bas, 2, 3, 1);
  const int32_t rows[2] = {0, 1};
  ASSERT_EQ(prlog_dupvardualinfeas(__FILE__, __LINE__, &p.par, p.obj, &p.sol, &p.stat, 2.0, 1.0, p.varislinear.data(),
                                   p.varnz.data(), 1, 0, 2, rows),
            0);
  EXPECT_EQ(p.stat.prosta, 5);
  for (prslvsolblock *b : {&p.sol.itr, &p.sol.bas}) {
    EXPECT_EQ(b->xx[1], 1.0);
    EXPECT_EQ(b->xx[0], -2.0);
    lyraxtest::expect_ray_prslv(p, *b);
  }
  EXPECT_EQ(p.bas.skx[1], LRX_SK_BAS);
  EXPECT_EQ(p.bas.skc[0], LRX_SK_LOW);
  p.checks();
}

// ---------------------------------------------------------------- cone infeasibility reports

// Head t <= -2 of the cone (t, x1): the member certificate (0, 1/2, 1/2) at the head; without an
// interior block only the problem status is set.
TEST(PrlogConeInfeasible, HeadBelowZero) {
  LpData d(1, 2);
  d.row(0, LRX_BK_LO, 0.0, 0.0);
  d.var(0, LRX_BK_UP, 0, -2.0, 0.0);
  d.var(1, LRX_BK_FR, 0, 0, 1.0);
  d.entry(0, 1, 1.0);
  for (int32_t wanted : {1, 0}) {
    Presolve p(d);
    ready(p);
    Cones cones;
    cones.add(0, {0, 1});
    cones.attach(p.obj);
    p.sol.itr.wanted = wanted;
    p.itr.skx.assign(2, LRX_SK_BAS);
    const double u = -1.0 / p.bux[0];
    ASSERT_EQ(prlog_coneprimalinfeas(0.0, u, u, __FILE__, __LINE__, &p.par, p.obj, &p.sol, &p.stat, 0, 0), 0);
    EXPECT_EQ(p.stat.prosta, LRX_PRO_STA_PRIM_INFEAS);
    if (!wanted) {
      EXPECT_EQ(p.sol.itr.prosta, 0);
      EXPECT_EQ(p.itr.skx[0], LRX_SK_BAS);
      continue;
    }
    EXPECT_EQ(p.itr.skx[0], LRX_SK_INF);
    EXPECT_EQ(p.itr.skx[1], LRX_SK_SUPBAS);
    EXPECT_EQ(p.itr.slx[0], 0.0);
    EXPECT_EQ(p.itr.sux[0], 0.5);
    EXPECT_EQ(p.itr.snx[0], 0.5);
    expect_cone_farkas(p, cones, p.sol.itr);
    p.checks();
  }
}

// Tail member x1 >= 2 and x2 <= -1 against the head t <= 1 (S = 5 > 1): the certificate over all
// variables sets the keys from the bounds and the certificate's signs.
TEST(PrlogConeInfeasible, CertificateOverAllVariables) {
  LpData d(1, 4);
  d.row(0, LRX_BK_UP, 0.0, 3.0);
  d.var(0, LRX_BK_UP, 0, 1.0, 0.0);
  d.var(1, LRX_BK_LO, 2.0, 0, 0.0);
  d.var(2, LRX_BK_UP, 0, -1.0, 0.0);
  d.var(3, LRX_BK_FX, 1.0, 1.0, 0.0);
  d.entry(0, 3, 1.0);
  Presolve p(d);
  ready(p);
  Cones cones;
  cones.add(0, {0, 1, 2});
  cones.attach(p.obj);
  const double s = std::sqrt(5.0);
  const std::vector<double> L = {0, 2, 0, 0}, U = {s, 0, 1, 0}, N = {s, -2, 1, 0};
  ASSERT_EQ(prlog_coneinfeascert(__FILE__, __LINE__, &p.par, p.obj, &p.sol, &p.stat, L.data(), U.data(), N.data()),
            0);
  EXPECT_EQ(p.stat.prosta, LRX_PRO_STA_PRIM_INFEAS);
  const std::vector<int32_t> keys = {LRX_SK_UPR, LRX_SK_LOW, LRX_SK_UPR, LRX_SK_FIX};
  EXPECT_EQ(p.itr.skx, keys);
  EXPECT_EQ(p.itr.slx, L);
  EXPECT_EQ(p.itr.sux, U);
  EXPECT_EQ(p.itr.snx, N);
  expect_cone_farkas(p, cones, p.sol.itr);
  p.checks();
}

// The ray d of the head t of (t, x2) through the row t + x1 >= 0: entries at most tolx are not
// written and add nothing to xc; both blocks carry the ray.
TEST(PrlogConeInfeasible, DualRay) {
  LpData d(1, 3);
  d.row(0, LRX_BK_LO, 0.0, 0.0);
  d.var(0, LRX_BK_FR, 0, 0, -1.0);
  d.var(1, LRX_BK_LO, 0.0, 0, 0.0);
  d.var(2, LRX_BK_FR, 0, 0, 0.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 1, 2.0);
  Presolve p(d);
  ready(p);
  Cones cones;
  cones.add(0, {0, 2});
  cones.attach(p.obj);
  p.bas.attach(p.sol.bas, 1, 3, 1);
  const std::vector<double> ray = {1.0, 5e-7, 0.0};
  ASSERT_EQ(prlog_dualinfeasray(__FILE__, __LINE__, &p.par, p.obj, &p.sol, &p.stat, ray.data()), 0);
  EXPECT_EQ(p.stat.prosta, LRX_PRO_STA_DUAL_INFEAS);
  for (prslvsolblock *b : {&p.sol.itr, &p.sol.bas}) {
    EXPECT_EQ(b->xx[0], 1.0);
    EXPECT_EQ(b->xx[1], 0.0);
    EXPECT_EQ(b->xc[0], 1.0);
    EXPECT_EQ(b->skx[0], LRX_SK_SUPBAS);
    EXPECT_EQ(b->skx[1], LRX_SK_LOW);
    expect_cone_ray(p, cones, *b);
  }
  EXPECT_EQ(p.bas.skc[0], LRX_SK_BAS);
  p.checks();
}

// ---------------------------------------------------------------- cone reductions

// Rotated cone (x0, x1, x2) with x0 in [0, 1], x1 in [0, 2] and x2 >= 2: 2 x0 x1 >= 4 leaves only
// x0 = 1, x1 = 2, x2 = 2. The fixed values leave the row's activity and move into its side and,
// through the row's cost, into cfix; x3 stays. With a kept solution to update, nothing changes.
TEST(PrlogConeReduce, ForcingConeFixesWithAccounting) {
  LpData d(1, 4);
  d.row(0, LRX_BK_LO, 1.0, 0.0, 0.5);
  d.var(0, LRX_BK_RA, 0.0, 1.0, 1.0);
  d.var(1, LRX_BK_RA, 0.0, 2.0, 0.0);
  d.var(2, LRX_BK_LO, 2.0, 0, 3.0);
  d.var(3, LRX_BK_LO, 0.0, 0, 1.0);
  for (int32_t j = 0; j < 4; j++) d.entry(0, j, 1.0);
  for (int32_t update : {1, 0}) {
    Presolve p(d);
    ready(p);
    Cones cones;
    cones.add(1, {0, 1, 2});
    cones.attach(p.obj);
    std::fill(p.varislinear.begin(), p.varislinear.begin() + 3, 0);
    p.par.updateprimal = update;
    ASSERT_EQ(prlog_forcingcone(&p.par, p.obj, &p.sol, &p.stat, 0, p.conislinear.data(), p.varislinear.data(),
                                p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(),
                                p.uax.data(), &p.lists),
              0);
    p.checks();
    if (update) {
      EXPECT_EQ(cones.end[0], 3);
      EXPECT_TRUE(p.rtypes().empty());
      EXPECT_EQ(p.bkx[0], LRX_BK_RA);
      continue;
    }
    EXPECT_EQ(cones.end[0], cones.beg[0]);
    EXPECT_EQ(p.rtypes(), std::vector<int32_t>{41});
    const double v[3] = {1.0, 2.0, 2.0};
    for (int32_t j = 0; j < 3; j++) {
      EXPECT_EQ(p.bkx[j], LRX_BK_FX);
      EXPECT_EQ(p.blx[j], v[j]);
      EXPECT_EQ(p.bux[j], v[j]);
      EXPECT_EQ(p.varnz[j], 0);
      EXPECT_EQ(p.varislinear[j], 1);
    }
    EXPECT_EQ(p.connz[0], 1);
    EXPECT_DOUBLE_EQ(p.blc[0], 1.0 - 5.0);
    EXPECT_DOUBLE_EQ(p.obj->cfix, 0.5 * 5.0);
    EXPECT_EQ(p.lax[0], 0.0);
    EXPECT_EQ(p.ncilax[0], 0);
    EXPECT_EQ(p.nciuax[0], 1);
  }
}

// All members of (x0, x1) empty and free: fixed at 0 with the costs recorded as duals (record 44).
TEST(PrlogConeReduce, FixConeRecordsDuals) {
  LpData d(1, 3);
  d.row(0, LRX_BK_LO, 1.0, 0.0);
  d.var(0, LRX_BK_FR, 0, 0, 2.0);
  d.var(1, LRX_BK_FR, 0, 0, 0.0);
  d.var(2, LRX_BK_LO, 0.0, 0, 1.0);
  d.entry(0, 2, 1.0);
  Presolve p(d);
  ready(p);
  Cones cones;
  cones.add(0, {0, 1});
  cones.attach(p.obj);
  p.varislinear[0] = p.varislinear[1] = 0;
  const std::vector<double> x(3, 0.0);
  ASSERT_EQ(prlog_fixcone(&p.par, p.obj, &p.sol, &p.stat, 0, p.conislinear.data(), p.varislinear.data(),
                          p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(), p.uax.data(),
                          x.data(), p.cx.data(), &p.lists),
            0);
  EXPECT_EQ(cones.end[0], cones.beg[0]);
  EXPECT_EQ(p.rtypes(), std::vector<int32_t>{44});
  for (int32_t j = 0; j < 2; j++) EXPECT_EQ(p.bkx[j], LRX_BK_FX);
  p.checks();
  int32_t *ib = nullptr, rt = 0;
  double *rb = nullptr;
  prslvstk_startpop(p.obj);
  ASSERT_EQ(prslvstk_pop(p.obj, &rt, &ib, &rb), 1);
  EXPECT_EQ(rt, 44);
  const std::vector<int32_t> ints(ib, ib + 9);
  EXPECT_EQ(ints, (std::vector<int32_t>{0, 0, 2, 0, 1, LRX_BK_FR, LRX_BK_FR, 0, 0}));
  EXPECT_EQ(rb[4], 2.0);
  EXPECT_EQ(rb[5], 0.0);
}

// A redundant cone leaves its members as ordinary variables, its head kept non-negative by its own
// bounds: LO and RA raise a negative lower bound to 0, UP becomes RA from 0, FR becomes LO from 0.
TEST(PrlogConeReduce, RedundantConesKeepHeadsNonNegative) {
  struct Case {
    int32_t bk;
    double bl, bu;
    int32_t key;
    double lo, up;
  } cases[] = {{LRX_BK_LO, 2.0, 0, LRX_BK_LO, 2.0, PRSLV_INF},
               {LRX_BK_RA, -1.0, 4.0, LRX_BK_RA, 0.0, 4.0},
               {LRX_BK_UP, 0, 3.0, LRX_BK_RA, 0.0, 3.0},
               {LRX_BK_FR, 0, 0, LRX_BK_LO, 0.0, PRSLV_INF}};
  for (int32_t rotated : {0, 1})
    for (const Case &c : cases) {
      LpData d(1, 4);
      d.row(0, LRX_BK_UP, 0.0, 5.0);
      d.var(0, c.bk, c.bl, c.bu, 1.0);
      d.var(1, c.bk, c.bl, c.bu, 1.0);
      d.var(2, LRX_BK_RA, -1.0, 1.0, 0.0);
      d.var(3, LRX_BK_RA, -1.0, 1.0, 0.0);
      for (int32_t j = 0; j < 4; j++) d.entry(0, j, 1.0);
      Presolve p(d);
      ready(p);
      Cones cones;
      cones.add(rotated, rotated ? std::vector<int32_t>{0, 1, 2, 3} : std::vector<int32_t>{0, 2, 3});
      cones.attach(p.obj);
      for (int32_t j : cones.sub) p.varislinear[j] = 0;
      const auto fn = rotated ? prlog_redundantrquadcone : prlog_redundantquadcone;
      ASSERT_EQ(fn(&p.par, p.obj, &p.stat, p.conislinear.data(), p.varislinear.data(), p.connz.data(),
                   p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(), p.uax.data(), 0, &p.lists),
                0);
      EXPECT_EQ(cones.end[0], cones.beg[0]);
      EXPECT_EQ(p.rtypes(), std::vector<int32_t>{rotated ? 38 : 36});
      for (int32_t h = 0; h <= rotated; h++) {
        EXPECT_EQ(p.bkx[h], c.key) << c.bk;
        EXPECT_EQ(p.blx[h], c.lo) << c.bk;
        EXPECT_EQ(p.bux[h], c.up) << c.bk;
      }
      if (!rotated) EXPECT_EQ(p.bkx[1], c.bk);
      for (int32_t j : cones.sub) EXPECT_EQ(p.varislinear[j], 1);
      EXPECT_EQ(p.blx[2], -1.0);
      p.checks();
    }
}

// An empty, costless head without an upper bound takes the cone with it: the head is fixed at 0
// (postsolve computes it) and the tail stays in its row. Rotated: x0 fixed at 2, x1 eliminated.
TEST(PrlogConeReduce, EliminatedCones) {
  for (int32_t rotated : {0, 1}) {
    LpData d(1, 3);
    d.row(0, LRX_BK_UP, 0.0, 5.0);
    d.var(0, rotated ? LRX_BK_FX : LRX_BK_FR, 2.0, 2.0, 0.0);
    d.var(1, rotated ? LRX_BK_FR : LRX_BK_RA, -1.0, 1.0, 0.0);
    d.var(2, LRX_BK_RA, -1.0, 1.0, 1.0);
    d.entry(0, 2, 1.0);
    if (!rotated) d.entry(0, 1, 1.0);
    Presolve p(d);
    ready(p);
    Cones cones;
    cones.add(rotated, {0, 1, 2});
    cones.attach(p.obj);
    for (int32_t j : cones.sub) p.varislinear[j] = 0;
    p.par.updatedual = 1;
    const int32_t e = rotated ? 1 : 0;
    auto call = [&]() {
      return rotated ? prlog_elimrquadcone(&p.par, p.obj, &p.stat, 0, 1, p.conislinear.data(), p.varislinear.data(),
                                           p.connz.data(), p.varnz.data(), &p.lists)
                     : prlog_elimquadcone(&p.par, p.obj, &p.stat, 0, p.conislinear.data(), p.varislinear.data(),
                                          p.connz.data(), p.varnz.data(), &p.lists);
    };
    ASSERT_EQ(call(), 0);
    EXPECT_EQ(cones.end[0], 3);  // a kept solution to update: untouched
    EXPECT_TRUE(p.rtypes().empty());
    p.par.updatedual = 0;
    ASSERT_EQ(call(), 0);
    EXPECT_EQ(cones.end[0], cones.beg[0]);
    EXPECT_EQ(p.rtypes(), std::vector<int32_t>{rotated ? 37 : 35});
    EXPECT_EQ(p.bkx[e], LRX_BK_FX);
    EXPECT_EQ(p.blx[e], 0.0);
    EXPECT_EQ(p.bux[e], 0.0);
    EXPECT_EQ(p.bkx[2], LRX_BK_RA);
    for (int32_t j : cones.sub) EXPECT_EQ(p.varislinear[j], 1);
    p.checks();
  }
}

// One member not fixed: the cone becomes bounds on it, intersected with its own; a cone that the
// fixed members already break is left alone. Member 0 (and 1 when rotated) heads the cone.
TEST(PrlogConeReduce, SingletonCones) {
  const double inf = PRSLV_INF;
  struct Member {
    int32_t bk;
    double bl, bu;
  };
  struct Case {
    int32_t type;
    std::vector<Member> mem;
    int32_t j;  // the member that gets bounds, -1: no reduction
    int32_t key;
    double lo, up;
  } cases[] = {
      {0, {{LRX_BK_FX, 5, 5}, {LRX_BK_FX, 3, 3}, {LRX_BK_RA, -10, 10}}, 2, LRX_BK_RA, -4, 4},
      {0, {{LRX_BK_FX, 5, 5}, {LRX_BK_FX, 3, 3}, {LRX_BK_RA, -1, 10}}, 2, LRX_BK_RA, -1, 4},
      {0, {{LRX_BK_FR, 0, 0}, {LRX_BK_FX, 3, 3}, {LRX_BK_FX, 4, 4}}, 0, LRX_BK_LO, 5, inf},
      {0, {{LRX_BK_FX, 3, 3}, {LRX_BK_FX, 4, 4}, {LRX_BK_FR, 0, 0}}, -1, 0, 0, 0},
      {0, {{LRX_BK_FX, 5, 5}, {LRX_BK_FX, 5, 5}, {LRX_BK_FR, 0, 0}}, 2, LRX_BK_FX, 0, 0},
      {1, {{LRX_BK_FX, 2, 2}, {LRX_BK_FX, 1, 1}, {LRX_BK_FX, 1, 1}, {LRX_BK_FR, 0, 0}}, 3, LRX_BK_RA,
       -std::sqrt(3.0), std::sqrt(3.0)},
      {1, {{LRX_BK_LO, 0, 0}, {LRX_BK_FX, 2, 2}, {LRX_BK_FX, 2, 2}}, 0, LRX_BK_LO, 1, inf},
      {1, {{LRX_BK_RA, 0, 1}, {LRX_BK_FX, 2, 2}, {LRX_BK_FX, 3, 3}}, -1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    const int32_t d = (int32_t)c.mem.size();
    LpData data(1, d + 1);
    data.row(0, LRX_BK_UP, 0.0, 5.0);
    std::vector<int32_t> members;
    for (int32_t q = 0; q < d; q++) {
      data.var(q, c.mem[q].bk, c.mem[q].bl, c.mem[q].bu, 0.0);
      members.push_back(q);
    }
    data.var(d, LRX_BK_LO, 0.0, 0, 1.0);
    for (int32_t q = 0; q <= d; q++) data.entry(0, q, 1.0);
    Presolve p(data);
    ready(p);
    Cones cones;
    cones.add(c.type, members);
    cones.attach(p.obj);
    for (int32_t j : members) p.varislinear[j] = 0;
    const std::vector<int32_t> bkx0 = p.bkx;
    ASSERT_EQ(prlog_singletoncone(&p.par, p.obj, &p.sol, &p.stat, p.conislinear.data(), p.varislinear.data(),
                                  p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(),
                                  p.uax.data(), 0, &p.lists, p.buf),
              0);
    EXPECT_EQ(p.stat.prosta, 0);
    p.checks();
    if (c.j < 0) {
      EXPECT_EQ(cones.end[0], d);
      EXPECT_TRUE(p.rtypes().empty());
      EXPECT_EQ(p.bkx, bkx0);
      continue;
    }
    EXPECT_EQ(cones.end[0], cones.beg[0]);
    EXPECT_EQ(p.rtypes().at(0), 39);
    EXPECT_EQ(p.bkx[c.j], c.key) << "case of member " << c.j;
    EXPECT_NEAR(p.blx[c.j], c.lo, 1e-12);
    EXPECT_NEAR(p.bux[c.j], c.up, 1e-12);
    EXPECT_EQ(p.stat.numzerocone, c.key == LRX_BK_FX ? 1 : 0);
  }
}

// Rotated cone with x1 fixed at 0.5e-6 and the tail at 1: 2 x0 x1 >= 1 needs x0 >= 1e6, which the
// cone pass takes as infeasible. The certificate N[x0] = tols, N[x1] = 1/(2 tols) holds up to the
// residual tols at x0 against a bound term of 0.75.
TEST(PrlogConeInfeasible, RotatedSingletonWithSmallHead) {
  LpData d(1, 3);
  d.row(0, LRX_BK_UP, 0.0, 5.0);
  d.var(0, LRX_BK_LO, 0.0, 0, 0.0);
  d.var(1, LRX_BK_FX, 0.5e-6, 0.5e-6, 0.0);
  d.var(2, LRX_BK_FX, 1.0, 1.0, 0.0);
  d.entry(0, 0, 1.0);
  Presolve p(d);
  ready(p);
  Cones cones;
  cones.add(1, {0, 1, 2});
  cones.attach(p.obj);
  for (int32_t j : cones.sub) p.varislinear[j] = 0;
  ASSERT_EQ(prlog_singletoncone(&p.par, p.obj, &p.sol, &p.stat, p.conislinear.data(), p.varislinear.data(),
                                p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(),
                                p.uax.data(), 0, &p.lists, p.buf),
            0);
  EXPECT_EQ(p.stat.prosta, LRX_PRO_STA_PRIM_INFEAS);
  EXPECT_EQ(p.stat.numzerocone, 1);
  EXPECT_EQ(p.itr.snx[0], p.par.tols);
  EXPECT_DOUBLE_EQ(p.itr.snx[1], 1.0 / (2 * p.par.tols));
  EXPECT_TRUE(p.rtypes().empty());
  expect_cone_farkas(p, cones, p.sol.itr, p.par.tols);
  p.checks();
}

// The cost test on members free and in no constraint. All of them: fixed at 0 when the costs lie in
// the dual cone; the rotated cone with both head costs -1 is not (the objective falls along the
// heads). Otherwise costless tail members go at 0 and the rest merge into one with the joint cost.
TEST(PrlogConeReduce, ConeCosts) {
  struct Case {
    int32_t type;
    std::vector<double> c;
    bool headinrow;
    std::vector<int32_t> rtypes;
  } cases[] = {
      {1, {-1.0, -1.0}, false, {}},
      {1, {1.0, 1.0}, false, {44}},
      {0, {1.0, 0.0, 0.0}, false, {44}},
      {0, {1.0, 0.5, 0.0}, false, {}},
      {0, {1.0, 0.0, 3.0, -4.0}, true, {}},
  };
  for (const Case &c : cases) {
    const int32_t d = (int32_t)c.c.size();
    LpData data(1, d + 1);
    data.row(0, LRX_BK_UP, 0.0, 5.0);
    std::vector<int32_t> members;
    for (int32_t q = 0; q < d; q++) data.var(q, LRX_BK_FR, 0, 0, c.c[q]), members.push_back(q);
    data.var(d, LRX_BK_LO, 0.0, 0, 1.0);
    data.entry(0, d, 1.0);
    if (c.headinrow) data.entry(0, 0, 1.0);
    Presolve p(data);
    ready(p);
    Cones cones;
    cones.add(c.type, members);
    cones.attach(p.obj);
    for (int32_t j : members) p.varislinear[j] = 0;
    ASSERT_EQ(checkpro_conecosts(&p.par, p.obj, &p.sol, &p.stat, p.conislinear.data(), p.varislinear.data(),
                                 p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(),
                                 p.uax.data(), 0, &p.lists, p.buf),
              0);
    EXPECT_EQ(p.stat.prosta, 0);
    p.checks();
    if (!c.headinrow) {
      EXPECT_EQ(p.rtypes(), c.rtypes);
      EXPECT_EQ(cones.end[0] == cones.beg[0], !c.rtypes.empty());
      continue;
    }
    // x1 costless: fixed. x3 (the larger cost) keeps the joint cost 5, x2 is fixed at 0.
    const std::vector<int32_t> rt = p.rtypes();
    EXPECT_NE(std::find(rt.begin(), rt.end(), 43), rt.end());
    EXPECT_EQ(p.bkx[1], LRX_BK_FX);
    EXPECT_EQ(p.bkx[2], LRX_BK_FX);
    EXPECT_EQ(p.bkx[3], LRX_BK_FR);
    EXPECT_NEAR(std::fabs(p.cx[3]), 5.0, 1e-12);
    EXPECT_EQ(p.cx[2], 0.0);
  }
}

}  // namespace
