// The simplex road of LRX_optimize: optimizers, signs of a maximization,
// start modes, stops, information items and a failing-allocator sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsim.h"
#include "support/basischeck.h"
#include "support/farkas.h"
#include "support/lptask.h"
#include "support/prslvfix.h"
#include "support/simplexlps.h"
#include "support/testtask.h"

namespace {

using lyraxtest::TestTask;

constexpr double kInf = 1e30;
const int kSimplex[] = {LRX_OPTIMIZER_PRIMAL_SIMPLEX, LRX_OPTIMIZER_DUAL_SIMPLEX, LRX_OPTIMIZER_FREE_SIMPLEX};

// maximize 2 x0 - x1 + 0.5, x0 in [1, 5], x1 in [0, 3], with `rows` copies
// of the slack row x0 + x1 <= 10: optimum 10.5 at (5, 0).
void loadmax(LRXtask_t t, int rows) {
  ASSERT_EQ(LRX_appendvars(t, 2), 0);
  ASSERT_EQ(LRX_putvarbound(t, 0, LRX_BK_RA, 1.0, 5.0), 0);
  ASSERT_EQ(LRX_putvarbound(t, 1, LRX_BK_RA, 0.0, 3.0), 0);
  ASSERT_EQ(LRX_putcj(t, 0, 2.0), 0);
  ASSERT_EQ(LRX_putcj(t, 1, -1.0), 0);
  ASSERT_EQ(LRX_putcfix(t, 0.5), 0);
  ASSERT_EQ(LRX_putobjsense(t, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
  if (rows) {
    ASSERT_EQ(LRX_appendcons(t, rows), 0);
    for (int i = 0; i < rows; i++) {
      ASSERT_EQ(LRX_putconbound(t, i, LRX_BK_UP, -kInf, 10.0), 0);
      ASSERT_EQ(LRX_putaij(t, i, 0, 1.0), 0);
      ASSERT_EQ(LRX_putaij(t, i, 1, 1.0), 0);
    }
  }
}

// A small LP with every bound key, solved as a maximization with a constant:
// max -(x0 + x1 + x2 - x3 + x4) + 0.25, optimum -0.75 at (0.5, 0.5, 2, 4, 2).
void loadeverykeymax(LRXtask_t t) {
  ASSERT_EQ(LRX_appendcons(t, 6), 0);
  ASSERT_EQ(LRX_appendvars(t, 5), 0);
  const int bkc[] = {LRX_BK_LO, LRX_BK_UP, LRX_BK_FX, LRX_BK_FR, LRX_BK_RA, LRX_BK_RA};
  const double blc[] = {3.0, -kInf, 1.5, -kInf, -10.0, -1.0}, buc[] = {kInf, 0.5, 1.5, kInf, 5.0, 1.0};
  for (int i = 0; i < 6; i++) ASSERT_EQ(LRX_putconbound(t, i, bkc[i], blc[i], buc[i]), 0);
  const int bkx[] = {LRX_BK_LO, LRX_BK_RA, LRX_BK_LO, LRX_BK_UP, LRX_BK_FX};
  const double blx[] = {0.0, 0.0, 2.0, -kInf, 2.0}, bux[] = {kInf, 7.0, kInf, 4.0, 2.0};
  const double c[] = {-1.0, -1.0, -1.0, 1.0, -1.0};
  for (int j = 0; j < 5; j++) {
    ASSERT_EQ(LRX_putvarbound(t, j, bkx[j], blx[j], bux[j]), 0);
    ASSERT_EQ(LRX_putcj(t, j, c[j]), 0);
  }
  const int ai[] = {0, 0, 0, 1, 1, 2, 2, 3, 3, 3, 4}, aj[] = {0, 1, 4, 0, 1, 0, 1, 0, 1, 3, 0};
  const double av[] = {1, 1, 1, 1, -1, 1, 2, 1, 1, 1, 3};
  for (int k = 0; k < 11; k++) ASSERT_EQ(LRX_putaij(t, ai[k], aj[k], av[k]), 0);
  ASSERT_EQ(LRX_putcfix(t, 0.25), 0);
  ASSERT_EQ(LRX_putobjsense(t, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
}

// Everything the caller gave: costs, constant, bounds and A by columns.
struct Given {
  lyraxtest::LpData d;
  explicit Given(LRXtask_t t) { lyraxtest::taskdata(t, d); }
  bool operator==(const Given &o) const {
    return d.bkc == o.d.bkc && d.bkx == o.d.bkx && d.blc == o.d.blc && d.buc == o.d.buc && d.blx == o.d.blx &&
           d.bux == o.d.bux && d.c == o.d.c && d.cols == o.d.cols && d.cfix == o.d.cfix;
  }
};

int iinf(LRXtask_t t, int item) {
  int v = -1;
  EXPECT_EQ(LRX_getintinf(t, item, &v), 0);
  return v;
}

int iterations(LRXtask_t t) { return iinf(t, LRX_IINF_SIM_PRIMAL_ITER) + iinf(t, LRX_IINF_SIM_DUAL_ITER); }

// An LP of the test generators (no row costs) as the task's data.
void puttask(LRXtask_t t, const lyraxtest::LpData &d) {
  ASSERT_EQ(LRX_appendcons(t, d.m), 0);
  ASSERT_EQ(LRX_appendvars(t, d.n), 0);
  for (int32_t i = 0; i < d.m; i++) ASSERT_EQ(LRX_putconbound(t, i, d.bkc[i], d.blc[i], d.buc[i]), 0);
  for (int32_t j = 0; j < d.n; j++) {
    ASSERT_EQ(LRX_putvarbound(t, j, d.bkx[j], d.blx[j], d.bux[j]), 0);
    ASSERT_EQ(LRX_putcj(t, j, d.c[j]), 0);
    for (auto [i, v] : d.cols[j]) ASSERT_EQ(LRX_putaij(t, i, j, v), 0);
  }
  ASSERT_EQ(LRX_putcfix(t, d.cfix), 0);
}

// A 4 x 6 transportation LP (nothing for the simplex to remove); its optimum.
double loadtransport(LRXtask_t t) {
  std::mt19937 g(3);
  double want = 0.0;
  puttask(t, lyraxtest::transportation_lp(g, 4, 6, &want));
  return want;
}


// The maximization comes back in its own sense: costs and constant as given,
// the optimum at the upper bound of x0 and the lower of x1, and the duals of
// the maximization (a maximum pushes against x0's upper bound: sux0 = -2).
TEST(SimplexFrontend, MaximizationKeepsTheTaskAndGivesItsDuals) {
  for (int rows : {0, 1}) {
    for (int opt : kSimplex) {
      SCOPED_TRACE(testing::Message() << "optimizer " << opt << " rows " << rows);
      TestTask t;
      loadmax(t, rows);
      const Given before(t);
      ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, opt), 0);
      ASSERT_EQ(LRX_optimize(t), 0);
      EXPECT_TRUE(Given(t) == before);
      int skx[2] = {-1, -1};
      double xx[2], slx[2], sux[2];
      ASSERT_EQ(LRX_getskx(t, LRX_SOL_BAS, skx), 0);
      ASSERT_EQ(LRX_getxx(t, LRX_SOL_BAS, xx), 0);
      ASSERT_EQ(LRX_getslx(t, LRX_SOL_BAS, slx), 0);
      ASSERT_EQ(LRX_getsux(t, LRX_SOL_BAS, sux), 0);
      EXPECT_EQ(skx[0], LRX_SK_UPR);
      EXPECT_EQ(skx[1], LRX_SK_LOW);
      EXPECT_DOUBLE_EQ(xx[0], 5.0);
      EXPECT_DOUBLE_EQ(xx[1], 0.0);
      EXPECT_NEAR(sux[0], -2.0, 1e-12);
      EXPECT_NEAR(slx[1], -1.0, 1e-12);
      lyraxtest::expect_optimalbasis(t, 10.5, 1e-9, 1e-9, 1e-9);
    }
  }
}

// Each simplex optimizer, and any other optimizer value that reaches the
// front end, solves the small LP of every bound key to its optimum.
TEST(SimplexFrontend, EveryOptimizerValueSolves) {
  for (int opt : {LRX_OPTIMIZER_PRIMAL_SIMPLEX, LRX_OPTIMIZER_DUAL_SIMPLEX, LRX_OPTIMIZER_FREE_SIMPLEX,
                  LRX_OPTIMIZER_FREE, LRX_OPTIMIZER_INTPNT}) {
    SCOPED_TRACE(testing::Message() << "optimizer " << opt);
    TestTask t;
    loadeverykeymax(t);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, opt), 0);
    EXPECT_EQ(simplex_frontend(t.task), 0);
    lyraxtest::expect_optimalbasis(t, -0.75, 1e-9, 1e-9, 1e-9);
    int prosta = -1;
    ASSERT_EQ(LRX_getprosta(t, LRX_SOL_BAS, &prosta), 0);
    EXPECT_EQ(prosta, LRX_PRO_STA_PRIM_AND_DUAL_FEAS);
  }
}

// A cold start factors its slack basis in the optimizer whether or not the
// LU is to be kept: each simplex optimizer reaches the optimum of the small
// LP of every bound key and of a transportation LP in the same number of
// iterations with LRX_IPAR_SIM_SAVE_LU off and on.
TEST(SimplexFrontend, ColdStartSolvesTheSameWithTheLuKeptOrNot) {
  for (int opt : kSimplex) {
    for (int lp : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "optimizer " << opt << " lp " << lp);
      int its[2] = {-1, -1};
      for (int save : {LRX_OFF, LRX_ON}) {
        TestTask t;
        double want = -0.75;
        if (lp == 0)
          loadeverykeymax(t);
        else
          want = loadtransport(t);
        ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, opt), 0);
        ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_SIM_SAVE_LU, save), 0);
        ASSERT_EQ(LRX_optimize(t), 0);
        lyraxtest::expect_optimalbasis(t, want, 1e-9, 1e-9, 1e-9);
        its[save == LRX_ON] = iterations(t);
      }
      EXPECT_EQ(its[0], its[1]);
    }
  }
}

TEST(SimplexFrontend, StartModes) {
  struct Case {
    int stored, solsta, hotstart, mode;
  } cases[] = {
      {0, LRX_SOL_STA_OPTIMAL, LRX_SIM_HOTSTART_FREE, 0},
      {0, LRX_SOL_STA_DUAL_FEAS, LRX_SIM_HOTSTART_STATUS_KEYS, 0},
      {1, LRX_SOL_STA_OPTIMAL, LRX_SIM_HOTSTART_NONE, 0},
      {1, LRX_SOL_STA_PRIM_FEAS, LRX_SIM_HOTSTART_FREE, 4},
      {1, LRX_SOL_STA_DUAL_FEAS, LRX_SIM_HOTSTART_FREE, 5},
      {1, LRX_SOL_STA_DUAL_FEAS, LRX_SIM_HOTSTART_STATUS_KEYS, 4},
      {1, LRX_SOL_STA_OPTIMAL, LRX_SIM_HOTSTART_FREE, 6},
      {1, LRX_SOL_STA_UNKNOWN, LRX_SIM_HOTSTART_FREE, 6},
  };
  for (const Case &k : cases)
    EXPECT_EQ(simplex_frontendstartmode(k.stored, k.solsta, k.hotstart), k.mode)
        << k.stored << " " << k.solsta << " " << k.hotstart;
}

// A solved task re-optimizes from its basic solution in no iterations, also
// when its keys were written back without duals; with
// no basic solution stored the hot-start setting has no effect, and the
// basis manager kept in the task is not used as a start.
TEST(SimplexFrontend, HotStartOnlyFromAStoredSolution) {
  for (int opt : kSimplex) {
    SCOPED_TRACE(testing::Message() << "optimizer " << opt);
    TestTask t;
    loadeverykeymax(t);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, opt), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_SIM_HOTSTART, LRX_SIM_HOTSTART_STATUS_KEYS), 0);
    // Presolve would solve this small LP by itself, with no simplex iteration to count.
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF), 0);
    ASSERT_EQ(LRX_optimize(t), 0);
    const int cold = iterations(t);
    EXPECT_GT(cold, 0);
    EXPECT_NE(t.task->bsimplex, nullptr);
    ASSERT_EQ(LRX_optimize(t), 0);
    EXPECT_EQ(iterations(t), 0);
    lyraxtest::expect_optimalbasis(t, -0.75, 1e-9, 1e-9, 1e-9);
    // The keys written back one item at a time with zero duals, as a caller
    // that keeps only the basis does: a start from status keys reads no
    // duals, so the basis still starts at its optimum (zero duals fit every
    // key, but not the basis).
    for (int i = 0; i < 6; i++) {
      int sk = 0;
      double xc = 0.0;
      ASSERT_EQ(LRX_getskcslice(t, LRX_SOL_BAS, i, i + 1, &sk), 0);
      ASSERT_EQ(LRX_getxcslice(t, LRX_SOL_BAS, i, i + 1, &xc), 0);
      ASSERT_EQ(LRX_putconsolutioni(t, i, LRX_SOL_BAS, sk, xc, 0.0, 0.0), 0);
    }
    for (int j = 0; j < 5; j++) {
      int sk = 0;
      double xx = 0.0;
      ASSERT_EQ(LRX_getskxslice(t, LRX_SOL_BAS, j, j + 1, &sk), 0);
      ASSERT_EQ(LRX_getxxslice(t, LRX_SOL_BAS, j, j + 1, &xx), 0);
      ASSERT_EQ(LRX_putvarsolutionj(t, j, LRX_SOL_BAS, sk, xx, 0.0, 0.0, 0.0), 0);
    }
    ASSERT_EQ(LRX_optimize(t), 0);
    EXPECT_EQ(iterations(t), 0);
    lyraxtest::expect_optimalbasis(t, -0.75, 1e-9, 1e-9, 1e-9);
    ASSERT_EQ(LRX_deletesolution(t, LRX_SOL_BAS), 0);
    ASSERT_EQ(LRX_optimize(t), 0);
    EXPECT_EQ(iterations(t), cold);
    EXPECT_EQ(iinf(t, LRX_IINF_SIM_PRIMAL_HOTSTART) + iinf(t, LRX_IINF_SIM_DUAL_HOTSTART), 0);
    lyraxtest::expect_optimalbasis(t, -0.75, 1e-9, 1e-9, 1e-9);
  }
}

// What the callback saw when the simplex started, and its answer.
struct Watch {
  int stopat = -1;
  int numcon = -1, numvar = -1;
  double simtime = -1.0;
  std::vector<int> codes;
  static LRXint32t call(LRXtask_t, void *h, LRXint32t code, const LRXrealt *dinf, const LRXint32t *iinf,
                        const LRXint64t *) {
    auto *w = static_cast<Watch *>(h);
    w->codes.push_back(code);
    if (code == LRX_CALLBACK_BEGIN_PRIMAL_SIMPLEX && w->numcon < 0) {
      w->numcon = iinf[LRX_IINF_SIM_NUMCON], w->numvar = iinf[LRX_IINF_SIM_NUMVAR];
      w->simtime = dinf[LRX_DINF_SIM_TIME];
    }
    return code == w->stopat ? 1 : 0;
  }
};

// Stops by the time limit and by the callback end with their termination
// codes, the basic solution and its statuses stored; the start of the primal
// simplex is reported after its sizes are in the information items.
TEST(SimplexFrontend, StopsAndProgress) {
  struct Case {
    double maxtime;
    int stopat, expect;
  } cases[] = {
      {0.0, -1, LRX_RES_TRM_MAX_TIME},
      {-1.0, LRX_CALLBACK_BEGIN_PRIMAL_SIMPLEX, LRX_RES_TRM_USER_CALLBACK},
      {-1.0, -1, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "maxtime " << k.maxtime << " stop at " << k.stopat);
    TestTask t;
    const double want = loadtransport(t);
    Watch w;
    w.stopat = k.stopat;
    ASSERT_EQ(LRX_putcallbackfunc(t, Watch::call, &w), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_PRIMAL_SIMPLEX), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_SIM_SOLVE_FORM, LRX_SOLVE_PRIMAL), 0);
    ASSERT_EQ(LRX_putdouparam(t, LRX_DPAR_OPTIMIZER_MAX_TIME, k.maxtime), 0);
    EXPECT_EQ(LRX_optimize(t), k.expect);
    int defined = 0, prosta = -1, solsta = -1;
    ASSERT_EQ(LRX_solutiondef(t, LRX_SOL_BAS, &defined), 0);
    EXPECT_TRUE(defined);
    ASSERT_EQ(LRX_getprosta(t, LRX_SOL_BAS, &prosta), 0);
    ASSERT_EQ(LRX_getsolsta(t, LRX_SOL_BAS, &solsta), 0);
    if (k.expect == 0) {
      lyraxtest::expect_optimalbasis(t, want, 1e-9 * std::fmax(1.0, std::fabs(want)), 1e-9, 1e-9);
      EXPECT_EQ(w.numcon, iinf(t, LRX_IINF_SIM_NUMCON));
      EXPECT_EQ(w.numvar, iinf(t, LRX_IINF_SIM_NUMVAR));
      EXPECT_GT(w.numcon, 0);
      EXPECT_GT(w.numvar, 0);
      EXPECT_GE(w.simtime, 0.0);
      EXPECT_EQ(iinf(t, LRX_IINF_SIM_SOLVE_DUAL), 0);
      // The primal simplex's time is a span within the optimizer's (it read
      // the clock itself before its start was recorded).
      double primaltime = -1.0, opttime = -1.0;
      ASSERT_EQ(LRX_getdouinf(t, LRX_DINF_SIM_PRIMAL_TIME, &primaltime), 0);
      ASSERT_EQ(LRX_getdouinf(t, LRX_DINF_OPTIMIZER_TIME, &opttime), 0);
      EXPECT_GE(primaltime, 0.0);
      EXPECT_LE(primaltime, opttime);
    } else {
      EXPECT_NE(solsta, LRX_SOL_STA_OPTIMAL);
    }
  }
}

// A dualized solve says so in its information item, and its iterations are
// counted in the iteration items as those of a solve of the primal are.
TEST(SimplexFrontend, SolveFormIsReported) {
  for (int opt : kSimplex) {
    for (int form : {LRX_SOLVE_PRIMAL, LRX_SOLVE_DUAL}) {
      SCOPED_TRACE(testing::Message() << "optimizer " << opt << " form " << form);
      TestTask t;
      const double want = loadtransport(t);
      ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, opt), 0);
      ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_SIM_SOLVE_FORM, form), 0);
      ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF), 0);
      ASSERT_EQ(LRX_optimize(t), 0);
      EXPECT_EQ(iinf(t, LRX_IINF_SIM_SOLVE_DUAL), form == LRX_SOLVE_DUAL ? 1 : 0);
      lyraxtest::expect_optimalbasis(t, want, 1e-9 * std::fmax(1.0, std::fabs(want)), 1e-9, 1e-9);
      EXPECT_GT(iterations(t), 0);
      EXPECT_GE(iinf(t, LRX_IINF_SIM_PRIMAL_ITER), iinf(t, LRX_IINF_SIM_PRIMAL_DEG_ITER));
      EXPECT_GE(iinf(t, LRX_IINF_SIM_DUAL_ITER), iinf(t, LRX_IINF_SIM_DUAL_DEG_ITER));
    }
  }
}

// Memory running out anywhere: 1051, nothing leaked, and the maximization's
// costs, constant, bounds and matrix exactly as given.
TEST(SimplexFrontend, FailingAllocatorKeepsAMaximizationAsGiven) {
  for (int opt : kSimplex) {
    SCOPED_TRACE(testing::Message() << "optimizer " << opt);
    std::vector<Given> given;
    lyraxtest::sweep(
        [&](LRXtask_t t) {
          loadeverykeymax(t);
          ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, opt), 0);
          given.assign(1, Given(t));
        },
        [&](LRXtask_t t) {
          const int32_t r = LRX_optimize(t);
          int solsta = -1;
          double f = 0.0;
          if (r == 0 && LRX_getsolsta(t, LRX_SOL_BAS, &solsta) == 0 && LRX_getprimalobj(t, LRX_SOL_BAS, &f) == 0) {
            EXPECT_EQ(solsta, LRX_SOL_STA_OPTIMAL);
            EXPECT_NEAR(f, -0.75, 1e-9);
          }
          return r;
        },
        [&](LRXtask_t t, int64_t n) { EXPECT_TRUE(Given(t) == given[0]) << n; });
  }
}

// Degenerate assignment and transportation LPs and the Klee-Minty cube end
// optimal under each optimizer; the cube in few iterations under steepest
// edge and devex pricing.
TEST(SimplexFrontend, HardSmallLpsEndOptimal) {
  std::mt19937 g(7);
  double want[3] = {};
  const lyraxtest::LpData lps[] = {lyraxtest::assignment_lp(g, 8, &want[0]),
                                   lyraxtest::transportation_lp(g, 4, 6, &want[1]), lyraxtest::kleeminty_lp(10)};
  want[2] = -std::pow(5.0, 10);
  for (int k = 0; k < 3; k++) {
    for (int opt : kSimplex) {
      for (int sel : {LRX_SIM_SELECTION_SE, LRX_SIM_SELECTION_DEVEX}) {
        SCOPED_TRACE(testing::Message() << "lp " << k << " optimizer " << opt << " selection " << sel);
        TestTask t;
        puttask(t, lps[k]);
        ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, opt), 0);
        ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_SIM_PRIMAL_SELECTION, sel), 0);
        ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_SIM_DUAL_SELECTION, sel), 0);
        ASSERT_EQ(LRX_optimize(t), 0);
        lyraxtest::expect_optimalbasis(t, want[k], 1e-9 * std::fmax(1.0, std::fabs(want[k])), 1e-7, 1e-7);
        if (k == 2) EXPECT_LE(iterations(t), 100);
      }
    }
  }
}

// An LP whose slack basis is dual infeasible on every structural: two
// columns with a negative cost and only a lower bound, one with a positive
// cost and only an upper bound, a free one with a cost.
//   min -x0 - 2 x1 + x2 + 3 x3
//   x0 + x1 <= 4,  x0 + 3 x1 <= 6,  x2 + x3 >= 1,  -10 <= x0 - x2 <= 10
//   x0, x1 >= 0,  x2 <= 4,  x3 free
// Optimum -10 at (3, 1, 4, -3), with duals (-0.5, -0.5, 3) on the first three
// rows (by hand: the first two rows price x0 and x1 to zero, the third x3).
// The dual simplex must reach it from that start whatever its crash and
// phase one, with and without presolve.
TEST(SimplexFrontend, DualSimplexFromADualInfeasibleSlackBasis) {
  constexpr double want = -10.0;
  const struct {
    int crash, phaseone, presolve;
  } runs[] = {{0, 0, LRX_PRESOLVE_MODE_OFF}, {90, 0, LRX_PRESOLVE_MODE_OFF}, {0, 1, LRX_PRESOLVE_MODE_OFF},
              {0, 2, LRX_PRESOLVE_MODE_OFF}, {0, 3, LRX_PRESOLVE_MODE_OFF}, {90, 0, LRX_PRESOLVE_MODE_FREE},
              {0, 0, LRX_PRESOLVE_MODE_FREE}};
  for (const auto &r : runs) {
    SCOPED_TRACE(testing::Message() << "crash " << r.crash << " phase one " << r.phaseone << " presolve "
                                    << r.presolve);
    TestTask t;
    ASSERT_EQ(LRX_appendcons(t, 4), 0);
    ASSERT_EQ(LRX_appendvars(t, 4), 0);
    const int bkc[] = {LRX_BK_UP, LRX_BK_UP, LRX_BK_LO, LRX_BK_RA};
    const double blc[] = {-kInf, -kInf, 1.0, -10.0}, buc[] = {4.0, 6.0, kInf, 10.0};
    for (int i = 0; i < 4; i++) ASSERT_EQ(LRX_putconbound(t, i, bkc[i], blc[i], buc[i]), 0);
    const int bkx[] = {LRX_BK_LO, LRX_BK_LO, LRX_BK_UP, LRX_BK_FR};
    const double blx[] = {0.0, 0.0, -kInf, -kInf}, bux[] = {kInf, kInf, 4.0, kInf}, c[] = {-1.0, -2.0, 1.0, 3.0};
    for (int j = 0; j < 4; j++) {
      ASSERT_EQ(LRX_putvarbound(t, j, bkx[j], blx[j], bux[j]), 0);
      ASSERT_EQ(LRX_putcj(t, j, c[j]), 0);
    }
    const int ai[] = {0, 0, 1, 1, 2, 2, 3, 3}, aj[] = {0, 1, 0, 1, 2, 3, 0, 2};
    const double av[] = {1, 1, 1, 3, 1, 1, 1, -1};
    for (int k = 0; k < 8; k++) ASSERT_EQ(LRX_putaij(t, ai[k], aj[k], av[k]), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_DUAL_SIMPLEX), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, r.presolve), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_SIM_DUAL_CRASH, r.crash), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_SIM_DUAL_PHASEONE_METHOD, r.phaseone), 0);
    ASSERT_EQ(LRX_optimize(t), 0);
    lyraxtest::expect_optimalbasis(t, want, 1e-9, 1e-9, 1e-9);
    double xx[4] = {}, y[4] = {};
    ASSERT_EQ(LRX_getxx(t, LRX_SOL_BAS, xx), 0);
    ASSERT_EQ(LRX_gety(t, LRX_SOL_BAS, y), 0);
    const double wantx[] = {3.0, 1.0, 4.0, -3.0}, wanty[] = {-0.5, -0.5, 3.0, 0.0};
    for (int k = 0; k < 4; k++) {
      EXPECT_NEAR(xx[k], wantx[k], 1e-9) << "x" << k;
      EXPECT_NEAR(y[k], wanty[k], 1e-9) << "y" << k;
    }
  }
}

// Infeasible and unbounded maximizations end with certificates that hold on
// the task's data: the Farkas certificate keeps its signs, which do not
// depend on the objective.
TEST(SimplexFrontend, CertificatesOfInfeasibility) {
  // x0 + x1 >= 4 with x in [0, 1]^2; and max x0 + x1 over x0 - x1 <= 1, x >= 0.
  lyraxtest::LpData infeas(1, 2), unbounded(1, 2);
  infeas.row(0, LRX_BK_LO, 4.0, kInf);
  unbounded.row(0, LRX_BK_UP, -kInf, 1.0);
  for (int j = 0; j < 2; j++) {
    infeas.var(j, LRX_BK_RA, 0.0, 1.0, 1.0);
    unbounded.var(j, LRX_BK_LO, 0.0, kInf, 1.0);
    infeas.entry(0, j, 1.0);
  }
  unbounded.entry(0, 0, 1.0), unbounded.entry(0, 1, -1.0);
  for (bool primalinf : {true, false}) {
    for (int opt : kSimplex) {
      SCOPED_TRACE(testing::Message() << (primalinf ? "infeasible" : "unbounded") << " optimizer " << opt);
      const lyraxtest::LpData &d = primalinf ? infeas : unbounded;
      TestTask t;
      puttask(t, d);
      ASSERT_EQ(LRX_putobjsense(t, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
      ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, opt), 0);
      ASSERT_EQ(LRX_optimize(t), 0);
      int solsta = -1;
      ASSERT_EQ(LRX_getsolsta(t, LRX_SOL_BAS, &solsta), 0);
      std::vector<double> slc(1), suc(1), slx(2), sux(2), xx(2);
      if (primalinf) {
        ASSERT_EQ(solsta, LRX_SOL_STA_PRIM_INFEAS_CER);
        LRX_getslc(t, LRX_SOL_BAS, slc.data()), LRX_getsuc(t, LRX_SOL_BAS, suc.data());
        LRX_getslx(t, LRX_SOL_BAS, slx.data()), LRX_getsux(t, LRX_SOL_BAS, sux.data());
        lyraxtest::expect_farkas(d.bkc, d.blc, d.buc, d.bkx, d.blx, d.bux, lyraxtest::aty(d), slc, suc, slx, sux);
      } else {
        ASSERT_EQ(solsta, LRX_SOL_STA_DUAL_INFEAS_CER);
        LRX_getxx(t, LRX_SOL_BAS, xx.data());
        // The ray improves the maximization: it decreases the negated costs.
        std::vector<double> negc = {-d.c[0], -d.c[1]};
        lyraxtest::expect_ray(d.bkc, d.bkx, negc, lyraxtest::ax(d), xx);
      }
    }
  }
}

// Two tasks of one environment solved at once on two threads take the same
// iterations to the same solutions as when solved alone.
TEST(SimplexFrontend, TwoTasksOnTwoThreads) {
  std::mt19937 g(11);
  double want[2];
  const lyraxtest::LpData lps[2] = {lyraxtest::transportation_lp(g, 6, 9, &want[0]),
                                    lyraxtest::assignment_lp(g, 9, &want[1])};
  LRXenv_t env = nullptr;
  ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
  LRXtask_t task[2] = {nullptr, nullptr};
  struct Result {
    int iter = -1;
    std::vector<double> xx;
  } alone[2], both[2];
  auto solve = [&](int k, Result *out) {
    LRX_optimize(task[k]);
    out->iter = iterations(task[k]);
    out->xx.assign(lps[k].n, 0.0);
    LRX_getxx(task[k], LRX_SOL_BAS, out->xx.data());
  };
  for (int k = 0; k < 2; k++) {
    ASSERT_EQ(LRX_maketask(env, 0, 0, &task[k]), 0);
    puttask(task[k], lps[k]);
    ASSERT_EQ(LRX_putintparam(task[k], LRX_IPAR_OPTIMIZER, k ? LRX_OPTIMIZER_DUAL_SIMPLEX
                                                              : LRX_OPTIMIZER_PRIMAL_SIMPLEX), 0);
    ASSERT_EQ(LRX_putintparam(task[k], LRX_IPAR_SIM_HOTSTART, LRX_SIM_HOTSTART_NONE), 0);
    solve(k, &alone[k]);
  }
  std::thread a(solve, 0, &both[0]), b(solve, 1, &both[1]);
  a.join(), b.join();
  for (int k = 0; k < 2; k++) {
    EXPECT_GT(alone[k].iter, 0);
    EXPECT_EQ(both[k].iter, alone[k].iter) << k;
    EXPECT_TRUE(both[k].xx == alone[k].xx) << k;
    lyraxtest::expect_optimalbasis(task[k], want[k], 1e-9 * std::fmax(1.0, std::fabs(want[k])), 1e-7, 1e-7);
    EXPECT_EQ(LRX_deletetask(&task[k]), 0);
  }
  EXPECT_EQ(LRX_deleteenv(&env), 0);
}

}  // namespace

namespace {

// The basic solution's statuses, objective and column values.
struct Basic {
  int prosta = -1, solsta = -1;
  double obj = 0.0;
  std::vector<double> xx;
};

Basic basicof(LRXtask_t t) {
  int32_t m = 0, n = 0;
  EXPECT_EQ(LRX_getnumcon(t, &m), 0);
  EXPECT_EQ(LRX_getnumvar(t, &n), 0);
  std::vector<int32_t> skc(m + 1), skx(n + 1), skn(1);
  std::vector<double> xc(m + 1), y(m + 1), slc(m + 1), suc(m + 1), slx(n + 1), sux(n + 1), snx(n + 1);
  Basic b;
  b.xx.assign(n + 1, 0.0);
  EXPECT_EQ(LRX_getsolution(t, LRX_SOL_BAS, &b.prosta, &b.solsta, skc.data(), skx.data(), skn.data(), xc.data(),
                            b.xx.data(), y.data(), slc.data(), suc.data(), slx.data(), sux.data(), snx.data()),
            0);
  EXPECT_EQ(LRX_getprimalobj(t, LRX_SOL_BAS, &b.obj), 0);
  b.xx.resize(n);
  return b;
}

}  // namespace

// Re-solves from the kept basis and factor, as a branch-and-bound search makes
// them: after each bound change (a branch on a fractional basic column) and
// after changes of A's coefficients in basic columns, which the kept factor
// must not survive, the hot re-solve reaches the optimum of a cold solve of a
// copy, or the same infeasibility.
TEST(SimplexFrontend, ResolvesAfterChangesReachTheColdOptimum) {
  std::mt19937 g(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0), p(0.0, 1.0);
  const int m = 14, n = 24;
  TestTask t(m, n);
  std::vector<double> x0(n);
  for (int j = 0; j < n; j++) {
    x0[j] = 8.0 * p(g);
    ASSERT_EQ(LRX_putvarbound(t, j, LRX_BK_RA, 0.0, 8.0), 0);
    ASSERT_EQ(LRX_putcj(t, j, u(g)), 0);
  }
  for (int i = 0; i < m; i++) {
    double act = 0.0;
    for (int j = 0; j < n; j++)
      if (p(g) < 0.4) {
        const double v = std::round(4.0 * u(g)) / 2.0;
        if (v == 0.0) continue;
        ASSERT_EQ(LRX_putaij(t, i, j, v), 0);
        act += v * x0[j];
      }
    ASSERT_EQ(LRX_putconbound(t, i, LRX_BK_UP, -kInf, act + p(g)), 0);
  }
  // The node relaxations' settings: the dual simplex from the status keys.
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_DUAL_SIMPLEX), 0);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_SIM_HOTSTART, LRX_SIM_HOTSTART_STATUS_KEYS), 0);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_SIM_DUAL_SELECTION, LRX_SIM_SELECTION_SE), 0);
  ASSERT_EQ(LRX_optimize(t), 0);
  int hot = 0, changes = 0;
  for (int step = 0; step < 12; step++) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    const Basic before = basicof(t);
    if (before.solsta != LRX_SOL_STA_OPTIMAL) break;
    int frac = -1;
    for (int j = 0; j < n && frac < 0; j++)
      if (std::fabs(before.xx[j] - std::round(before.xx[j])) > 1e-6) frac = j;
    if (frac < 0) break;
    if (step % 3 == 2) {
      // A coefficient of a basic column changes: the factor kept is stale.
      for (int i = 0; i < m; i++) {
        double v = 0.0;
        ASSERT_EQ(LRX_getaij(t, i, frac, &v), 0);
        if (v != 0.0) {
          ASSERT_EQ(LRX_putaij(t, i, frac, v + 0.25), 0);
          break;
        }
      }
      changes++;
    } else {
      int bk = 0;
      double bl = 0.0, bu = 0.0;
      ASSERT_EQ(LRX_getvarbound(t, frac, &bk, &bl, &bu), 0);
      if (step % 2 == 0) bu = std::floor(before.xx[frac]);
      else bl = std::ceil(before.xx[frac]);
      ASSERT_EQ(LRX_putvarbound(t, frac, bl == bu ? LRX_BK_FX : LRX_BK_RA, bl, bu), 0);
    }
    LRXtask_t cold = nullptr;
    ASSERT_EQ(LRX_clonetask(t, &cold), 0);
    ASSERT_EQ(LRX_putintparam(cold, LRX_IPAR_SIM_HOTSTART, LRX_SIM_HOTSTART_NONE), 0);
    ASSERT_EQ(LRX_optimize(cold), 0);
    ASSERT_EQ(LRX_optimize(t), 0);
    hot += iinf(t, LRX_IINF_SIM_DUAL_HOTSTART);
    const Basic want = basicof(cold), got = basicof(t);
    EXPECT_EQ(got.solsta, want.solsta);
    EXPECT_EQ(got.prosta, want.prosta);
    if (want.solsta == LRX_SOL_STA_OPTIMAL) {
      EXPECT_NEAR(got.obj, want.obj, 1e-8 * (1.0 + std::fabs(want.obj)));
      lyraxtest::expect_optimalbasis(t, want.obj, 1e-7, 1e-8, 1e-8);
    }
    EXPECT_EQ(LRX_deletetask(&cold), 0);
  }
  EXPECT_GE(hot, 6);
  EXPECT_GE(changes, 2);
}

// A node relaxation of a mixed-integer search (1987 rows, 6270 columns), saved
// with its parameters and the stored basis its dual simplex starts from. From
// that basis the dual simplex reaches the optimum within some 300 iterations,
// then found a primal feasible point, restarted on the recomputed values,
// repaired their rounding in a pivot or two and rechecked again, at the same
// objective, until the time limit. The optimum is the one the primal simplex
// and a cold dual start find; the hot start's iteration limit stands far
// above what its run needs, so the loop shows as the limit's code.
TEST(SimplexFrontend, DualHotStartEndsOnTheRechecks) {
  const std::string file = std::string(LYRAX_TEST_DATA_DIR) + "/lp/dualhot_recheck.task.zst";
  const double optimum = -57397105.8706;
  struct Run {
    int optimizer, hotstart, maxiter;
  } runs[] = {{LRX_OPTIMIZER_DUAL_SIMPLEX, LRX_SIM_HOTSTART_STATUS_KEYS, 3000},
              {LRX_OPTIMIZER_DUAL_SIMPLEX, LRX_SIM_HOTSTART_NONE, 100000},
              {LRX_OPTIMIZER_PRIMAL_SIMPLEX, LRX_SIM_HOTSTART_NONE, 100000}};
  for (const Run &r : runs) {
    SCOPED_TRACE(testing::Message() << "optimizer " << r.optimizer << " hot start " << r.hotstart);
    TestTask t;
    ASSERT_EQ(LRX_readdata(t, file.c_str()), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, r.optimizer), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_SIM_HOTSTART, r.hotstart), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_SIM_MAX_ITERATIONS, r.maxiter), 0);
    ASSERT_EQ(LRX_optimize(t), 0);
    lyraxtest::expect_optimalbasis(t, optimum, 1e-4, 1e-6, 1e-6);
  }
}
