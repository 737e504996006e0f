// The solution store, its accessors and the quality measures. Violations and
// objective values of random solutions of small random problems are checked
// against plain formulas computed here from the data; cone distances against
// sampled points of the cone and of its polar; matrix-variable violations
// against LAPACK's eigenvalues.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxco.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsol.h"
#include "optimize/optconic.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

// These values also serve as array indices below, so tables indexed by solution must list
// interior, basic, integer in this order.
const int ITR = LRX_SOL_ITR, BAS = LRX_SOL_BAS, ITG = LRX_SOL_ITG;

using Task = lyraxtest::TestTask;

TEST(SolStore, StatusFunctionsOnFreshTask) {
  Task t(2, 3);
  for (int w : {ITR, BAS, ITG}) {
    // The odd starting value shows that the call really writes 0 for an undefined solution.
    int32_t d = 7;
    EXPECT_EQ(LRX_solutiondef(t.task, w, &d), 0);
    EXPECT_EQ(d, 0);
    int32_t s;
    EXPECT_EQ(LRX_getprosta(t.task, w, &s), LRX_RES_ERR_UNDEF_SOLUTION);
    EXPECT_EQ(LRX_getsolsta(t.task, w, &s), LRX_RES_ERR_UNDEF_SOLUTION);
  }
  int32_t d = 7;
  // An unknown solution number is an error, yet the output is still set to 0.
  EXPECT_EQ(LRX_solutiondef(t.task, 3, &d), LRX_RES_ERR_INVALID_WHICHSOL);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(LRX_solutiondef(nullptr, 0, &d), LRX_RES_ERR_NULL_TASK);
  EXPECT_EQ(LRX_deletesolution(t.task, -1), LRX_RES_ERR_INVALID_WHICHSOL);
  // Writing a single entry is enough to make the whole solution defined, and deleting it makes it
  // undefined again.
  ASSERT_EQ(LRX_putxxslice(t.task, ITR, 0, 1, std::vector<double>{1.0}.data()), 0);
  EXPECT_EQ(LRX_solutiondef(t.task, ITR, &d), 0);
  EXPECT_EQ(d, 1);
  EXPECT_EQ(LRX_deletesolution(t.task, ITR), 0);
  EXPECT_EQ(LRX_solutiondef(t.task, ITR, &d), 0);
  EXPECT_EQ(d, 0);
}

// Puts a solution in a chosen state through the internal setters, without solving anything. The
// storage is allocated first. A failed assertion here leaves only this helper, and the calling
// test goes on.
void setstatus(LRXtask_t task, int w, int pro, int sol) {
  ASSERT_EQ(lyraxsol_allocsolution(task, w), 0);
  lyraxsol_setprosta(task, w, pro);
  lyraxsol_setsolsta(task, w, sol);
}

TEST(SolStore, AppendingLowersStatusesAndFillsNewItems) {
  Task t(2, 2);
  setstatus(t.task, BAS, LRX_PRO_STA_PRIM_AND_DUAL_FEAS, LRX_SOL_STA_OPTIMAL);
  setstatus(t.task, ITR, LRX_PRO_STA_PRIM_AND_DUAL_FEAS, LRX_SOL_STA_OPTIMAL);
  const double xc[2] = {1.5, -2.5};
  ASSERT_EQ(LRX_putxc(t.task, BAS, xc), 0);
  // The status is set again after the put, so the append below starts from OPTIMAL whatever the
  // put did to it.
  lyraxsol_setsolsta(t.task, BAS, LRX_SOL_STA_OPTIMAL);
  ASSERT_EQ(LRX_appendcons(t.task, 40), 0);  // beyond the capacity: the arrays grow
  int32_t s;
  LRX_getprosta(t.task, BAS, &s);
  // New constraints may be violated by the old point, so the primal half of both statuses goes,
  // and the dual half stays.
  EXPECT_EQ(s, LRX_PRO_STA_DUAL_FEAS);
  LRX_getsolsta(t.task, BAS, &s);
  EXPECT_EQ(s, LRX_SOL_STA_DUAL_FEAS);
  std::vector<int32_t> skc(42);
  ASSERT_EQ(LRX_getskc(t.task, BAS, skc.data()), 0);
  // In the basic solution a new constraint enters as basic, which keeps the number of basic keys
  // in step with the number of constraints. The interior solution has no basis and gets the
  // unknown key.
  for (int i = 2; i < 42; i++) EXPECT_EQ(skc[i], LRX_SK_BAS);
  ASSERT_EQ(LRX_getskc(t.task, ITR, skc.data()), 0);
  for (int i = 2; i < 42; i++) EXPECT_EQ(skc[i], LRX_SK_UNK);
  std::vector<double> got(42, 9.0);
  ASSERT_EQ(LRX_getxc(t.task, BAS, got.data()), 0);
  EXPECT_EQ(got[0], 1.5);
  EXPECT_EQ(got[1], -2.5);
  // The buffer was filled with 9.0, so the zeros must come from the store. The two old activities
  // survive the growth of the arrays.
  for (int i = 2; i < 42; i++) EXPECT_EQ(got[i], 0.0);

  // A variable: OPTIMAL becomes UNKNOWN and PRIM_AND_DUAL_FEAS PRIM_FEAS; a
  // fixed new variable takes its bound.
  setstatus(t.task, ITG, LRX_PRO_STA_PRIM_AND_DUAL_FEAS, LRX_SOL_STA_OPTIMAL);
  ASSERT_EQ(LRX_appendvars(t.task, 100), 0);
  LRX_getsolsta(t.task, ITG, &s);
  EXPECT_EQ(s, LRX_SOL_STA_UNKNOWN);
  LRX_getprosta(t.task, ITG, &s);
  EXPECT_EQ(s, LRX_PRO_STA_PRIM_FEAS);
}

TEST(SolStore, DataChangesLowerStatuses) {
  struct Case {
    const char *what;
    // The statuses before the edit (0) and those expected after it (1).
    int pro0, sol0, pro1, sol1;
  };
  // Constraint 0 starts ranged [0, 10], its basic activity is 5.
  auto run = [](int which, int pro0, int sol0, int *pro1, int *sol1) {
    // Every run builds its own one-by-one task, applies a single edit and reads both statuses back
    // through the pointers.
    Task t(1, 1);
    ASSERT_EQ(LRX_putconbound(t.task, 0, LRX_BK_RA, 0.0, 10.0), 0);
    setstatus(t.task, BAS, pro0, sol0);
    // The activity is written straight into the store, past the putters, so the statuses set just
    // before stay as given.
    t.task->sol.s[BAS].xc[0] = 5.0;
    const double tol = t.task->dpar[LRX_DPAR_BASIS_TOL_X];
    switch (which) {
      // The new lower bound 6 lies above the activity 5, so primal feasibility is lost and only
      // the dual half remains.
      case 0: ASSERT_EQ(LRX_putconbound(t.task, 0, LRX_BK_RA, 6.0, 10.0), 0); break;         // activity violates
      // The bound moves by half the task's own tolerance and 5 stays inside, so both statuses must
      // survive.
      case 1: ASSERT_EQ(LRX_putconbound(t.task, 0, LRX_BK_RA, 0.5 * tol, 10.0), 0); break;   // within tolerance
      // The point still meets the remaining lower bound, but a dual value on the removed upper
      // side would no longer be allowed. Only the primal half remains.
      case 2: ASSERT_EQ(LRX_putconbound(t.task, 0, LRX_BK_LO, 0.0, 10.0), 0); break;         // upper side removed
      // Primal feasibility does not depend on the cost, so it is kept. A certificate of primal
      // infeasibility does not involve the cost either, so the second case with this edit expects
      // no change.
      case 3: ASSERT_EQ(LRX_putcj(t.task, 0, 3.0), 0); break;
      // A coefficient enters both the activities and the dual residuals, so neither half can be
      // kept.
      case 4: ASSERT_EQ(LRX_putaij(t.task, 0, 0, 2.0), 0); break;
      case 5: ASSERT_EQ(LRX_putvarbound(t.task, 0, LRX_BK_LO, 1.0, 0.0), 0); break;
    }
    LRX_getprosta(t.task, BAS, pro1);
    LRX_getsolsta(t.task, BAS, sol1);
  };
  const Case cases[] = {
      {"raise lower", LRX_PRO_STA_PRIM_AND_DUAL_FEAS, LRX_SOL_STA_OPTIMAL, LRX_PRO_STA_DUAL_FEAS, LRX_SOL_STA_DUAL_FEAS},
      {"within tol", LRX_PRO_STA_PRIM_AND_DUAL_FEAS, LRX_SOL_STA_OPTIMAL, LRX_PRO_STA_PRIM_AND_DUAL_FEAS,
       LRX_SOL_STA_OPTIMAL},
      {"RA to LO", LRX_PRO_STA_PRIM_AND_DUAL_FEAS, LRX_SOL_STA_OPTIMAL, LRX_PRO_STA_PRIM_FEAS, LRX_SOL_STA_PRIM_FEAS},
      {"objective", LRX_PRO_STA_PRIM_AND_DUAL_FEAS, LRX_SOL_STA_INTEGER_OPTIMAL, LRX_PRO_STA_PRIM_FEAS,
       LRX_SOL_STA_PRIM_FEAS},
      {"objective cert", LRX_PRO_STA_PRIM_INFEAS, LRX_SOL_STA_PRIM_INFEAS_CER, LRX_PRO_STA_PRIM_INFEAS,
       LRX_SOL_STA_PRIM_INFEAS_CER},
      {"aij", LRX_PRO_STA_PRIM_AND_DUAL_FEAS, LRX_SOL_STA_OPTIMAL, 0, 0},
      {"var bound", LRX_PRO_STA_PRIM_AND_DUAL_FEAS, LRX_SOL_STA_PRIM_AND_DUAL_FEAS, LRX_PRO_STA_DUAL_FEAS,
       LRX_SOL_STA_DUAL_FEAS},
  };
  // Runs parallel to cases and names the edit for each. Edit 3 appears twice, once from an optimal
  // solution and once from a certificate, so a new case needs an entry in both arrays.
  const int which[] = {0, 1, 2, 3, 3, 4, 5};
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
    int p = -1, s = -1;
    run(which[k], cases[k].pro0, cases[k].sol0, &p, &s);
    EXPECT_EQ(p, cases[k].pro1) << cases[k].what;
    EXPECT_EQ(s, cases[k].sol1) << cases[k].what;
  }
}

TEST(SolAccess, SlicesKeysAndAvailability) {
  Task t(3, 5);
  double buf[8] = {0};
  EXPECT_EQ(LRX_getxcslice(t.task, BAS, 0, 1, buf), LRX_RES_ERR_UNDEF_SOLUTION);
  // A slice putter defines the solution with everything else zero and UNKNOWN.
  const double v2[2] = {4.0, 5.0};
  ASSERT_EQ(LRX_putxcslice(t.task, BAS, 1, 3, v2), 0);
  int32_t s = -1;
  ASSERT_EQ(LRX_getsolsta(t.task, BAS, &s), 0);
  EXPECT_EQ(s, LRX_SOL_STA_UNKNOWN);
  double xc[3] = {9, 9, 9};
  ASSERT_EQ(LRX_getxc(t.task, BAS, xc), 0);
  EXPECT_EQ(xc[0], 0.0);
  EXPECT_EQ(xc[1], 4.0);
  EXPECT_EQ(xc[2], 5.0);
  buf[0] = 42;
  // An empty slice at the very end is valid for three constraints and leaves the buffer alone,
  // while a last index of 4 is out of range.
  EXPECT_EQ(LRX_getxcslice(t.task, BAS, 3, 3, buf), 0);
  EXPECT_EQ(buf[0], 42);
  EXPECT_EQ(LRX_getxcslice(t.task, BAS, 0, 4, buf), LRX_RES_ERR_LAST);
  EXPECT_EQ(LRX_getxcslice(t.task, BAS, -1, 2, buf), LRX_RES_ERR_FIRST);
  // The integer solution has no duals, and this is reported even for an empty slice.
  EXPECT_EQ(LRX_putyslice(t.task, ITG, 0, 0, buf), LRX_RES_ERR_NO_DUAL_FOR_ITG_SOL);
  EXPECT_EQ(LRX_putsnxslice(t.task, BAS, 0, 1, buf), LRX_RES_ERR_NO_SNX_FOR_BAS_SOL);
  EXPECT_EQ(LRX_getskn(t.task, ITG, nullptr), LRX_RES_ERR_NO_DUAL_FOR_ITG_SOL);
  buf[0] = 42;
  // Asking the basic solution for this item succeeds but writes nothing, so a caller can't tell
  // from the return code that the buffer was filled.
  EXPECT_EQ(LRX_getsolutionslice(t.task, BAS, 8, 0, 1, buf), 0);
  EXPECT_EQ(buf[0], 42);
  EXPECT_EQ(LRX_getsolutionslice(t.task, BAS, LRX_SOL_ITEM_XC, 1, 2, buf), 0);
  EXPECT_EQ(buf[0], 4.0);

  // Key slices: a bad key is reported at its position and nothing is stored.
  const int32_t bad[3] = {1, 7, -1};
  EXPECT_EQ(LRX_putskcslice(t.task, BAS, 0, 3, bad), LRX_RES_ERR_INV_SKC);
  int32_t skc[3] = {9, 9, 9};
  ASSERT_EQ(LRX_getskc(t.task, BAS, skc), 0);
  // The first key of the refused slice was valid, so a 0 here shows that the keys are checked
  // before the first one is stored.
  EXPECT_EQ(skc[0], 0);
  const int32_t badx[2] = {2, -3};
  EXPECT_EQ(LRX_putskxslice(t.task, BAS, 0, 2, badx), LRX_RES_ERR_INV_SKX);

  // Reduced costs and single items.
  const double slx[5] = {1, 2, 3, 4, 5}, sux[5] = {0.5, 0.5, 0.5, 0.5, 0.5};
  ASSERT_EQ(LRX_putslx(t.task, BAS, slx), 0);
  ASSERT_EQ(LRX_putsux(t.task, BAS, sux), 0);
  double rc[2];
  // A reduced cost is slx minus sux, and the slice is half open: variables 2 and 3 give 3 - 0.5 =
  // 2.5 and 4 - 0.5 = 3.5.
  ASSERT_EQ(LRX_getreducedcosts(t.task, BAS, 2, 4, rc), 0);
  EXPECT_EQ(rc[0], 2.5);
  EXPECT_EQ(rc[1], 3.5);
  EXPECT_EQ(LRX_getreducedcosts(t.task, ITG, 0, 1, rc), LRX_RES_ERR_NO_DUAL_FOR_ITG_SOL);
  // The single-item putters take the item index before the solution number, the reverse of the
  // other calls. The last of the four values is the conic dual, read back below as snx[4].
  ASSERT_EQ(LRX_putvarsolutionj(t.task, 4, ITR, LRX_SK_LOW, 1.0, 2.0, 3.0, 4.0), 0);
  double snx[5];
  ASSERT_EQ(LRX_getsnx(t.task, ITR, snx), 0);
  EXPECT_EQ(snx[4], 4.0);
  // Status keys of the single-item putters are checked too.
  EXPECT_EQ(LRX_putconsolutioni(t.task, 0, ITG, 9, 1.0, 0, 0), LRX_RES_ERR_INV_SKC);
  EXPECT_EQ(LRX_putvarsolutionj(t.task, 0, ITG, -1, 1.0, 0, 0, 0), LRX_RES_ERR_INV_SKX);
  // A bad index still leaves the solution defined.
  int32_t d = 0;
  EXPECT_EQ(LRX_putconsolutioni(t.task, 3, ITG, LRX_SK_BAS, 1.0, 0, 0), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  LRX_solutiondef(t.task, ITG, &d);
  EXPECT_EQ(d, 1);
  // Unlike the slice putter above, the single-item putter accepts a dual value for the integer
  // solution.
  EXPECT_EQ(LRX_putsolutionyi(t.task, 0, ITG, 3.0), 0);

  // Semidefinite parts: which solutions have them.
  EXPECT_EQ(LRX_getbarxj(t.task, BAS, 0, buf), LRX_RES_ERR_NO_BARX_FOR_SOLUTION);
  EXPECT_EQ(LRX_getbarsj(t.task, ITG, 0, buf), LRX_RES_ERR_NO_BARS_FOR_SOLUTION);
  // The matrix-variable getters report a bad solution number with a different code from the status
  // functions.
  EXPECT_EQ(LRX_getbarxj(t.task, 5, 0, buf), LRX_RES_ERR_WHICHSOL);
  // The task has no matrix variables, so index 0 is already too large, while the empty slice below
  // is fine.
  EXPECT_EQ(LRX_getbarxj(t.task, ITR, 0, buf), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  EXPECT_EQ(LRX_getbarxslice(t.task, ITR, 0, 0, 0, buf), 0);
}

TEST(SolAccess, WholeSolutionAndBasisCounts) {
  Task t(3, 5);
  std::vector<int32_t> skc = {LRX_SK_BAS, LRX_SK_LOW, LRX_SK_UPR}, skx = {LRX_SK_BAS, 3, 3, 3, 3};
  std::vector<double> xc = {1, 2, 3}, xx = {4, 5, 6, 7, 8}, y = {-1, -2, -3};
  EXPECT_EQ(LRX_putsolution(t.task, BAS, skc.data(), skx.data(), nullptr, xc.data(), xx.data(), y.data(), nullptr,
                            nullptr, nullptr, nullptr, nullptr),
            0);  // two basic keys for three constraints: a warning, returned as 0
  EXPECT_EQ(t.task->warncount[LRX_RES_WRN_TOO_FEW_BASIS_VARS], 1);
  // Now one constraint key and three variable keys are basic, four for three constraints, which
  // gives the opposite warning.
  skx = {LRX_SK_BAS, LRX_SK_BAS, LRX_SK_BAS, 3, 3};
  EXPECT_EQ(LRX_putsolution(t.task, BAS, skc.data(), skx.data(), nullptr, xc.data(), xx.data(), y.data(), nullptr,
                            nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(t.task->warncount[LRX_RES_WRN_TOO_MANY_BASIS_VARS], 1);
  // An invalid key is refused and nothing is stored.
  skc[2] = 11;
  // A marker value: if the call stored anything before it refused the key, the read-back below
  // would give 100 and not 1.
  xc[0] = 100;
  EXPECT_EQ(LRX_putsolution(t.task, BAS, skc.data(), skx.data(), nullptr, xc.data(), xx.data(), nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr),
            LRX_RES_ERR_INV_SKC);
  std::vector<double> got(3);
  LRX_getxc(t.task, BAS, got.data());
  EXPECT_EQ(got[0], 1.0);
  // The integer solution: dual outputs untouched.
  ASSERT_EQ(LRX_putsolution(t.task, ITG, nullptr, nullptr, nullptr, xc.data(), xx.data(), y.data(), nullptr, nullptr,
                            nullptr, nullptr, nullptr),
            0);
  // The sevens must survive the read, as the integer solution has no duals to write.
  std::vector<double> yout = {7, 7, 7}, xxout(5);
  int32_t ps, ss;
  ASSERT_EQ(LRX_getsolution(t.task, ITG, &ps, &ss, nullptr, nullptr, nullptr, nullptr, xxout.data(), yout.data(),
                            nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(yout[0], 7.0);
}

// ---------------------------------------------------------------------------
// Quality against plain formulas.

struct RandomLP {
  // The sense is passed on to the task as it is; 1 turns round the signs expected of the bound
  // duals.
  int m, n, sense;
  std::vector<int> bkc, bkx;
  std::vector<double> blc, buc, blx, bux, c;
  double cfix;
  std::vector<std::vector<double>> A;  // dense m x n
};

// Which sides a bound key has: fixed and ranged keys have both, a free one neither. The formulas
// below ignore the stored number of a side that is missing.
bool haslo(int k) { return k == LRX_BK_LO || k == LRX_BK_FX || k == LRX_BK_RA; }
bool hasup(int k) { return k == LRX_BK_UP || k == LRX_BK_FX || k == LRX_BK_RA; }

TEST(SolQuality, RandomSolutionsAgainstPlainFormulas) {
  // A fixed seed makes a failing problem come back on the next run.
  std::mt19937_64 rng(5);
  std::normal_distribution<double> g(0, 1);
  // The key and status ranges are drawn as plain integers, so the bound keys and statuses rely on
  // being numbered from zero without gaps.
  std::uniform_int_distribution<int> key(0, 4), dim(1, 6), st(0, 9), coin(0, 1);
  for (int rep = 0; rep < 60; rep++) {
    RandomLP P;
    P.m = dim(rng);
    P.n = dim(rng);
    P.sense = coin(rng);
    P.cfix = g(rng);
    Task t(P.m, P.n);
    lyraxdat_setobjsense(t.task, P.sense);
    ASSERT_EQ(LRX_putcfix(t.task, P.cfix), 0);
    P.A.assign(P.m, std::vector<double>(P.n, 0.0));
    // Since b is a plus a magnitude, the lower bound never exceeds the upper one. A fixed key gets
    // a on both sides, and a missing side gets 0.
    auto bounds = [&](int k, double *l, double *u) {
      double a = g(rng), b = a + std::fabs(g(rng));
      *l = haslo(k) ? a : 0.0;
      *u = hasup(k) ? (k == LRX_BK_FX ? a : b) : 0.0;
    };
    for (int i = 0; i < P.m; i++) {
      int k = key(rng);
      double l, u;
      bounds(k, &l, &u);
      P.bkc.push_back(k);
      P.blc.push_back(l);
      P.buc.push_back(u);
      ASSERT_EQ(LRX_putconbound(t.task, i, k, l, u), 0);
      for (int j = 0; j < P.n; j++)
        if (coin(rng)) {
          // About half the coefficients are set; the others stay zero both here and in the task.
          P.A[i][j] = g(rng);
          ASSERT_EQ(LRX_putaij(t.task, i, j, P.A[i][j]), 0);
        }
    }
    for (int j = 0; j < P.n; j++) {
      int k = key(rng);
      double l, u;
      bounds(k, &l, &u);
      P.bkx.push_back(k);
      P.blx.push_back(l);
      P.bux.push_back(u);
      ASSERT_EQ(LRX_putvarbound(t.task, j, k, l, u), 0);
      P.c.push_back(g(rng));
      ASSERT_EQ(LRX_putcj(t.task, j, P.c.back()), 0);
    }
    // Bound keys are read back: the task keeps its own normal form of bounds.
    for (int i = 0; i < P.m; i++) {
      int32_t k;
      double l, u;
      ASSERT_EQ(LRX_getconbound(t.task, i, &k, &l, &u), 0);
      P.bkc[i] = k;
      P.blc[i] = l;
      P.buc[i] = u;
    }
    for (int j = 0; j < P.n; j++) {
      int32_t k;
      double l, u;
      ASSERT_EQ(LRX_getvarbound(t.task, j, &k, &l, &u), 0);
      P.bkx[j] = k;
      P.blx[j] = l;
      P.bux[j] = u;
    }
    for (int w : {ITR, BAS, ITG}) {
      std::vector<double> xc(P.m), xx(P.n), y(P.m), slc(P.m), suc(P.m), slx(P.n), sux(P.n), snx(P.n);
      // The values are unrelated to the problem, so violations of all kinds turn up, not just
      // those near a real solution.
      for (auto *v : {&xc, &xx, &y, &slc, &suc, &slx, &sux, &snx})
        for (auto &e : *v) e = g(rng);
      ASSERT_EQ(LRX_putsolution(t.task, w, nullptr, nullptr, nullptr, xc.data(), xx.data(), y.data(), slc.data(),
                                suc.data(), slx.data(), sux.data(), snx.data()),
                0);
      const int sta = st(rng);
      // Set after the values, so that the figures below are computed under this status.
      lyraxsol_setsolsta(t.task, w, sta);
      // The solution status decides whether the bounds, the costs and the fixed term count. With
      // wb = 0 they are replaced by zero, which leaves the homogeneous conditions a certificate
      // has to meet. The factor s turns the dual signs for the other objective sense.
      const double wb = (sta <= 3 || sta == 9) ? 1.0 : 0.0, s = P.sense ? -1.0 : 1.0;
      // The amount by which x lies outside its bounds, 0 when inside. With a range [0, 10], x = 12
      // gives 2 and x = -3 gives 3.
      auto bv = [](double x, int k, double l, double u) {
        double v = 0;
        if (haslo(k)) v = std::max(v, l - x);
        if (hasup(k)) v = std::max(v, x - u);
        return v;
      };
      std::vector<double> pcon(P.m), pvar(P.n), dcon(P.m), dvar(P.n);
      double pobj = wb * P.cfix, dobj = wb * P.cfix;
      // The linear part counts in full under every status; only the fixed term carries the weight.
      for (int j = 0; j < P.n; j++) pobj += P.c[j] * xx[j];
      for (int i = 0; i < P.m; i++) {
        double act = 0;
        for (int j = 0; j < P.n; j++) act += P.A[i][j] * xx[j];
        // A constraint is judged twice: its stored activity against the bounds, and that activity
        // against the one recomputed from xx. The larger figure wins.
        pcon[i] = std::max(bv(xc[i], P.bkc[i], wb * P.blc[i], wb * P.buc[i]), std::fabs(act - xc[i]));
        // The residual of y = slc - suc.
        double r = y[i] - slc[i] + suc[i];
        // On an existing side only the wrong sign is a violation: with s = 1, slc = -0.4 gives
        // 0.4. On a missing side any nonzero dual counts. The value may be negative here, which
        // does no harm since the maximum below includes an absolute value.
        double lo = haslo(P.bkc[i]) ? -s * slc[i] : std::fabs(s * slc[i]);
        double up = hasup(P.bkc[i]) ? -s * suc[i] : std::fabs(s * suc[i]);
        dcon[i] = std::max({std::fabs(r), lo, up});
        // The dual objective uses the unweighted bounds, unlike the primal violations above.
        // Missing sides add nothing.
        if (haslo(P.bkc[i])) dobj += P.blc[i] * slc[i];
        if (hasup(P.bkc[i])) dobj -= P.buc[i] * suc[i];
      }
      for (int j = 0; j < P.n; j++) {
        pvar[j] = bv(xx[j], P.bkx[j], wb * P.blx[j], wb * P.bux[j]);
        double aty = 0;
        for (int i = 0; i < P.m; i++) aty += P.A[i][j] * y[i];
        // The conic dual enters the residual only for the interior solution, although random
        // values for it are handed in every time.
        double r = wb * P.c[j] - aty - slx[j] + sux[j] - (w == ITR ? snx[j] : 0.0);
        double lo = haslo(P.bkx[j]) ? std::max(0.0, -s * slx[j]) : std::fabs(s * slx[j]);
        double up = hasup(P.bkx[j]) ? std::max(0.0, -s * sux[j]) : std::fabs(s * sux[j]);
        dvar[j] = std::max({std::fabs(r), lo, up});
        if (haslo(P.bkx[j])) dobj += P.blx[j] * slx[j];
        if (hasup(P.bkx[j])) dobj -= P.bux[j] * sux[j];
      }
      const double tol = 1e-12;
      std::vector<double> got(std::max(P.m, P.n));
      // All items with a NULL list, and a reversed list.
      ASSERT_EQ(LRX_getpviolcon(t.task, w, P.m, nullptr, got.data()), 0);
      for (int i = 0; i < P.m; i++) EXPECT_NEAR(got[i], pcon[i], tol);
      // With a reversed list, got[j] must belong to variable n - 1 - j: results follow the order
      // of the list, not of the variables.
      std::vector<int32_t> rev(P.n);
      for (int j = 0; j < P.n; j++) rev[j] = P.n - 1 - j;
      ASSERT_EQ(LRX_getpviolvar(t.task, w, P.n, rev.data(), got.data()), 0);
      for (int j = 0; j < P.n; j++) EXPECT_NEAR(got[j], pvar[P.n - 1 - j], tol);
      double v;
      ASSERT_EQ(LRX_getprimalobj(t.task, w, &v), 0);
      EXPECT_NEAR(v, pobj, 1e-12);
      if (w != ITG) {
        ASSERT_EQ(LRX_getdviolcon(t.task, w, P.m, nullptr, got.data()), 0);
        for (int i = 0; i < P.m; i++) EXPECT_NEAR(got[i], dcon[i], tol);
        ASSERT_EQ(LRX_getdviolvar(t.task, w, P.n, nullptr, got.data()), 0);
        for (int j = 0; j < P.n; j++) EXPECT_NEAR(got[j], dvar[j], tol) << w << " " << j;
        ASSERT_EQ(LRX_getdualobj(t.task, w, &v), 0);
        EXPECT_NEAR(v, dobj, 1e-12);
      } else {
        // The output must keep this value when the call is refused.
        v = 5;
        EXPECT_EQ(LRX_getdualobj(t.task, w, &v), LRX_RES_ERR_NO_DUAL_FOR_ITG_SOL);
        EXPECT_EQ(v, 5);
      }
      // The summary and the information items.
      double o[11];
      ASSERT_EQ(LRX_getsolutioninfo(t.task, w, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], &o[8], &o[9],
                                    &o[10]),
                0);
      auto mx = [](const std::vector<double> &a) { return a.empty() ? 0.0 : *std::max_element(a.begin(), a.end()); };
      EXPECT_NEAR(o[0], pobj, 1e-12);
      EXPECT_NEAR(o[1], mx(pcon), tol);
      EXPECT_NEAR(o[2], mx(pvar), tol);
      // These problems have neither cones nor matrix variables, so both figures are exactly zero.
      EXPECT_EQ(o[3], 0.0);
      EXPECT_EQ(o[4], 0.0);
      // For the integer solution the dual figures of the summary are zeros, not an error as in the
      // separate calls.
      EXPECT_EQ(o[6], w == ITG ? 0.0 : dobj);
      EXPECT_NEAR(o[7], w == ITG ? 0.0 : mx(dcon), tol);
      EXPECT_NEAR(o[8], w == ITG ? 0.0 : mx(dvar), tol);
      ASSERT_EQ(LRX_updatesolutioninfo(t.task, w), 0);
      // Both tables are indexed by the solution number, so their order matters.
      const int pv[] = {LRX_DINF_SOL_ITR_PVIOLCON, LRX_DINF_SOL_BAS_PVIOLCON, LRX_DINF_SOL_ITG_PVIOLCON};
      const int nx[] = {LRX_DINF_SOL_ITR_NRM_XX, LRX_DINF_SOL_BAS_NRM_XX, LRX_DINF_SOL_ITG_NRM_XX};
      // The information item must be the very figure the summary gave, hence the exact comparison.
      EXPECT_EQ(lyraxinfo_getdinf(t.task, pv[w]), o[1]);
      double nrm = 0;
      for (double e : xx) nrm = std::max(nrm, std::fabs(e));
      // The norm is the largest absolute entry of xx.
      EXPECT_EQ(lyraxinfo_getdinf(t.task, nx[w]), nrm);
    }
  }
}

TEST(SolQuality, ListChecksAndIntegrality) {
  Task t(2, 3);
  double v[4];
  EXPECT_EQ(LRX_getpviolcon(t.task, ITR, 1, nullptr, v), LRX_RES_ERR_UNDEF_SOLUTION);
  ASSERT_EQ(LRX_putxx(t.task, ITG, std::vector<double>{2.3, 2.7, -1.5}.data()), 0);
  // Index 2 is one past the last of two constraints.
  const int32_t bad[2] = {0, 2};
  EXPECT_EQ(LRX_getpviolcon(t.task, ITG, 2, bad, v), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  const int32_t neg[1] = {-1};
  EXPECT_EQ(LRX_getpviolvar(t.task, ITG, 1, neg, v), LRX_RES_ERR_INDEX_IS_TOO_SMALL);
  // A NULL list longer than the dimension is an error, not a read past it.
  EXPECT_EQ(LRX_getpviolvar(t.task, ITG, 4, nullptr, v), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  // The missing dual is reported even though the list is empty.
  EXPECT_EQ(LRX_getdviolcones(t.task, ITG, 0, nullptr, v), LRX_RES_ERR_NO_DUAL_FOR_ITG_SOL);
  ASSERT_EQ(LRX_putvartype(t.task, 0, LRX_VAR_TYPE_INT), 0);
  ASSERT_EQ(LRX_putvartype(t.task, 1, LRX_VAR_TYPE_INT), 0);
  double pitg = -1, dobj = -1;
  ASSERT_EQ(LRX_getsolutioninfo(t.task, ITG, nullptr, nullptr, nullptr, nullptr, nullptr, &pitg, &dobj, nullptr,
                                nullptr, nullptr, nullptr),
            0);
  // Variables 0 and 1 are both 0.3 from the nearest integer. Variable 2 is 0.5 away but is not of
  // integer type, so it does not count.
  EXPECT_NEAR(pitg, 0.3, 1e-12);
  EXPECT_EQ(dobj, 0.0);
  // A variable whose dual residual is -3, bound duals of the right signs.
  ASSERT_EQ(LRX_putcj(t.task, 0, -3.0), 0);
  ASSERT_EQ(LRX_putxx(t.task, BAS, std::vector<double>{0, 0, 0}.data()), 0);
  // With zero duals the residual is the cost itself, -3, and its absolute value is reported.
  ASSERT_EQ(LRX_getdviolvar(t.task, BAS, 1, nullptr, v), 0);
  EXPECT_DOUBLE_EQ(v[0], 3.0);
}

// The summary's largest violations against their item lists: a NaN item (an
// undefined figure) is passed over, the others give the exact largest.
TEST(SolQuality, SummaryPassesOverNaNItems) {
  Task t(2, 3);
  for (int i = 0; i < 2; i++) ASSERT_EQ(LRX_putconbound(t.task, i, LRX_BK_RA, 0.0, 1.0), 0);
  for (int j = 0; j < 3; j++) ASSERT_EQ(LRX_putvarbound(t.task, j, LRX_BK_RA, 0.0, 1.0), 0);
  const double nan = std::nan("");
  // The NaN items come last, where a maximum that took them would end on them.
  const double xc[2] = {3.5, nan}, xx[3] = {0.5, nan, -2.0}, suc[2] = {0.75, nan}, slx[3] = {0.0, -1.5, 0.0},
               sux[3] = {0.0, 0.0, nan}, zero[3] = {0.0, 0.0, 0.0};
  ASSERT_EQ(LRX_putsolution(t.task, BAS, nullptr, nullptr, nullptr, xc, xx, zero, zero, suc, slx, sux, zero), 0);
  lyraxsol_setsolsta(t.task, BAS, LRX_SOL_STA_OPTIMAL);
  double list[3];
  ASSERT_EQ(LRX_getpviolcon(t.task, BAS, 2, nullptr, list), 0);
  // The item list keeps the NaN; only the maximum in the summary leaves it out.
  EXPECT_TRUE(std::isnan(list[1]));
  ASSERT_EQ(LRX_getdviolcon(t.task, BAS, 2, nullptr, list), 0);
  EXPECT_TRUE(std::isnan(list[1]));
  ASSERT_EQ(LRX_getdviolvar(t.task, BAS, 3, nullptr, list), 0);
  EXPECT_TRUE(std::isnan(list[2]));
  double pc = -1, pv = -1, dc = -1, dv = -1;
  ASSERT_EQ(LRX_getsolutioninfo(t.task, BAS, nullptr, &pc, &pv, nullptr, nullptr, nullptr, nullptr, &dc, &dv, nullptr,
                                nullptr),
            0);
  // The matrix is empty, so the recomputed activity is 0 and the gap to 3.5 outweighs the 2.5 by
  // which the upper bound is exceeded.
  EXPECT_EQ(pc, 3.5);
  // Variable 2 lies at -2, two below its lower bound 0.
  EXPECT_EQ(pv, 2.0);
  // The upper dual 0.75 has the right sign but is not balanced by y, so it shows up as the
  // residual.
  EXPECT_EQ(dc, 0.75);
  // A lower dual of -1.5 has the wrong sign and leaves a residual of the same size.
  EXPECT_EQ(dv, 1.5);
}

// ---------------------------------------------------------------------------
// Cone violations against the definition: the distance to a closed convex
// cone lies between the best sampled polar direction and the nearest sampled
// cone point.

struct Sampler {
  // One generator serves all cone types in turn, so changing the number of draws in one case
  // changes the points of every later case.
  std::mt19937_64 rng{17};
  std::normal_distribution<double> g{0, 1};
};

// Tells whether x is in the cone of the given type, with slack tol. The parameter alpha matters
// only for the power cones, and an unknown type is never inside.
bool inside(int type, const std::vector<double> &x, double alpha, double tol) {
  const int n = (int)x.size();
  double rest = 0;
  switch (type) {
    case LRX_CT_QUAD:
      for (int i = 1; i < n; i++) rest += x[i] * x[i];
      return x[0] >= std::sqrt(rest) - tol;
    case LRX_CT_RQUAD:
      for (int i = 2; i < n; i++) rest += x[i] * x[i];
      return x[0] >= -tol && x[1] >= -tol && 2 * x[0] * x[1] >= rest - tol;
    case LRX_CT_PEXP:
      // The exponential condition in logarithmic form, which avoids overflow in the exponential.
      // The floor of 1e-300 keeps the logarithm defined for x0 <= 0, and the last test then
      // rejects such points.
      if (x[1] > 0) return x[2] <= x[1] * std::log(std::max(x[0], 1e-300) / x[1]) + tol && x[0] > 0;
      // The face with x1 = 0 belongs to the closed cone and needs its own test, as the formula
      // above would divide by zero.
      return x[1] >= -tol && x[0] >= -tol && x[2] <= tol;
    case LRX_CT_DEXP:  // dual: x0 >= -x2 e^(x1/x2 - 1), x0 >= 0, x2 <= 0
      // The inequality is solved for x1; multiplying by the negative x2 turns it round.
      if (x[2] < 0) return x[0] > 0 && x[1] >= x[2] * (std::log(x[0] / -x[2]) + 1) - tol;
      return x[2] <= tol && x[0] >= -tol && x[1] >= -tol;
    case LRX_CT_PPOW:
      for (int i = 2; i < n; i++) rest += x[i] * x[i];
      // The clamps keep pow away from a negative base, which would give NaN for a fractional
      // exponent.
      return x[0] >= -tol && x[1] >= -tol &&
             std::pow(std::max(x[0], 0.0), alpha) * std::pow(std::max(x[1], 0.0), 1 - alpha) >= std::sqrt(rest) - tol;
    case LRX_CT_DPOW:
      for (int i = 2; i < n; i++) rest += x[i] * x[i];
      return x[0] >= -tol && x[1] >= -tol &&
             std::pow(std::max(x[0], 0.0) / alpha, alpha) * std::pow(std::max(x[1], 0.0) / (1 - alpha), 1 - alpha) >=
                 std::sqrt(rest) - tol;
    case LRX_CT_ZERO:
      for (double e : x)
        if (std::fabs(e) > tol) return false;
      return true;
  }
  return false;
}
// The dual cone of each type, as a type (QUAD and RQUAD are self-dual, ZERO's dual is everything).
int dualtype(int type) {
  switch (type) {
    case LRX_CT_PEXP: return LRX_CT_DEXP;
    case LRX_CT_DEXP: return LRX_CT_PEXP;
    case LRX_CT_PPOW: return LRX_CT_DPOW;
    case LRX_CT_DPOW: return LRX_CT_PPOW;
    // The zero cone ends here too, though its dual is another set, so the caller has to deal with
    // it before asking.
    default: return type;
  }
}

TEST(SolQuality, ConeViolationsMatchSampledDistances) {
  Task t;
  Sampler S;
  // The loop relies on the cone types being numbered without gaps from QUAD to ZERO.
  for (int type = LRX_CT_QUAD; type <= LRX_CT_ZERO; type++) {
    for (int rep = 0; rep < 12; rep++) {
      const int n = 3;
      // Keeps alpha between 0.2 and 0.8, away from the ends where the power cone degenerates and 1
      // - alpha or alpha gets close to zero.
      const double alpha = 0.2 + 0.6 * std::uniform_real_distribution<double>(0, 1)(S.rng);
      std::vector<double> x(n);
      for (auto &e : x) e = S.g(S.rng);
      double viol = -1;
      ASSERT_EQ(lyraxsol_coneviolation(t.task, type, n, x.data(), alpha, 1, 1.0, &viol), 0);
      if (type == LRX_CT_ZERO) {
        double mx = 0;
        for (double e : x) mx = std::max(mx, std::fabs(e));
        // For the zero cone the violation is the largest absolute entry, not the Euclidean
        // distance, so it is checked apart from the sampling.
        EXPECT_EQ(viol, mx);
        // In the dual sense the cone is the whole space, so nothing can violate it.
        ASSERT_EQ(lyraxsol_coneviolation(t.task, type, n, x.data(), alpha, 0, 1.0, &viol), 0);
        EXPECT_EQ(viol, 0.0);
        continue;
      }
      // Upper bound: nearest sampled cone point (unit directions d in the
      // cone, the point being the projection of x on the ray of d); lower
      // bound: the best <u, x> over unit u in the polar cone (-dual cone).
      // Both are found by random sampling followed by a shrinking local search.
      const int dt = dualtype(type);
      double nx = 0;
      for (double e : x) nx += e * e;
      double ub = std::sqrt(nx), lb = 0;  // the origin is in every cone
      auto unit = [&](std::vector<double> d) {
        double nd = 0;
        for (double e : d) nd += e * e;
        nd = std::sqrt(nd);
        for (auto &e : d) e /= nd;
        return d;
      };
      // The distance from x to the ray through the unit direction d. With x = (3, 4, 0) and d =
      // (1, 0, 0) the foot is 3d and the distance 4. If the foot would lie behind the origin, the
      // origin is nearest. Directions outside the cone get a value that never wins.
      auto conedist = [&](const std::vector<double> &d) {
        if (!inside(type, d, alpha, 0)) return 1e300;
        double dx = 0;
        for (int i = 0; i < n; i++) dx += d[i] * x[i];
        if (dx <= 0) return std::sqrt(nx);
        double dist2 = 0;
        for (int i = 0; i < n; i++) dist2 += (x[i] - dx * d[i]) * (x[i] - dx * d[i]);
        return std::sqrt(dist2);
      };
      // For u in the polar cone and any cone point p, <u, p> <= 0, so a unit u gives |x - p| >=
      // <u, x - p> >= <u, x>. Each such value is therefore a true lower bound on the distance.
      auto polarval = [&](const std::vector<double> &u) {
        std::vector<double> mu(n);
        for (int i = 0; i < n; i++) mu[i] = -u[i];
        if (!inside(dt, mu, alpha, 0)) return -1e300;
        double ux = 0;
        for (int i = 0; i < n; i++) ux += u[i] * x[i];
        return ux;
      };
      std::vector<double> bd, bu;
      for (int k = 0; k < 10000; k++) {
        std::vector<double> d(n);
        // Half of the samples around x itself, where the polar part points.
        for (int i = 0; i < n; i++) d[i] = (k % 2 ? x[i] : 0.0) + S.g(S.rng) * (k % 4 == 1 ? 0.2 : 1.0);
        d = unit(d);
        double f = conedist(d);
        if (f < ub) ub = f, bd = d;
        double h = polarval(d);
        if (h > lb) lb = h, bu = d;
      }
      double step = 0.5;
      // The step shrinks from 0.5 to about 0.0005 over the 10000 rounds, fine enough for the 1e-3
      // comparison below.
      for (int k = 0; k < 10000; k++, step *= 0.9993) {
        // No direction is kept if none beat the origin, as when x lies in the polar cone. The
        // bound |x| is then already exact.
        if (!bd.empty()) {
          std::vector<double> d = bd;
          for (auto &e : d) e += step * S.g(S.rng);
          d = unit(d);
          double f = conedist(d);
          if (f < ub) ub = f, bd = d;
        }
        // Likewise empty when x is in the cone, where the lower bound stays 0.
        if (!bu.empty()) {
          std::vector<double> u = bu;
          for (auto &e : u) e += step * S.g(S.rng);
          u = unit(u);
          double h = polarval(u);
          if (h > lb) lb = h, bu = u;
        }
      }
      // The two bounds hold for any samples, so only rounding is allowed for; how close they come
      // depends on the search and gets the wider tolerance.
      EXPECT_LE(viol, ub + 1e-9) << type;
      EXPECT_GE(viol, lb - 1e-9) << type;
      EXPECT_NEAR(viol, ub, 1e-3 * (1 + ub)) << type;
      // A polar sample is needed for the lower bound to mean anything.
      if (lb > 0) EXPECT_NEAR(viol, lb, 1e-3 * (1 + ub)) << type;
    }
  }
}

TEST(SolQuality, ConeEdgeCasesAndScaling) {
  Task t;
  double v;
  const double a[3] = {1, 3, 4}, b[3] = {-6, 3, 4}, c[3] = {5, 3, 4};
  lyraxsol_coneviolation(t.task, LRX_CT_QUAD, 3, a, 0, 1, 1.0, &v);
  // The tail (3, 4) has norm 5, so the distance to the cone's surface is (5 - 1) / sqrt(2).
  EXPECT_DOUBLE_EQ(v, 4 / 1.4142135623730951);
  lyraxsol_coneviolation(t.task, LRX_CT_QUAD, 3, b, 0, 1, 1.0, &v);
  // Here -6 is below -5, so the point is in the polar cone, the nearest cone point is the origin
  // and the distance is the norm of the point.
  EXPECT_DOUBLE_EQ(v, std::hypot(-6.0, 5.0));
  lyraxsol_coneviolation(t.task, LRX_CT_QUAD, 3, c, 0, 1, 1.0, &v);
  // The point is on the boundary, 5 against 5, and must give exactly zero.
  EXPECT_EQ(v, 0.0);
  // In the dual sense the members are scaled by the sense factor: -c lies
  // outside, its negation inside.
  lyraxsol_coneviolation(t.task, LRX_CT_QUAD, 3, c, 0, 0, -1.0, &v);
  // The scaled point (-5, -3, -4) is on the boundary of the polar cone, so its distance is its
  // norm, sqrt(50).
  EXPECT_DOUBLE_EQ(v, std::hypot(5.0, 5.0));
  // Extreme points give finite distances.
  const double e[3] = {1e300, 1e-300, 1e300};
  for (int type : {LRX_CT_PEXP, LRX_CT_DEXP}) {
    ASSERT_EQ(lyraxsol_coneviolation(t.task, type, 3, e, 0, 1, 1.0, &v), 0);
    EXPECT_TRUE(std::isfinite(v));
  }
}

// ---------------------------------------------------------------------------
// Matrix-variable violations against LAPACK's eigenvalues.

TEST(SolQuality, MatrixVariableViolationIsNegativeSmallestEigenvalue) {
  Task t;
  std::mt19937_64 rng(23);
  std::normal_distribution<double> g(0, 1);
  // Includes the orders 0 and 1, where there is no matrix at all or just a single number.
  const std::vector<int32_t> dims = {1, 2, 3, 5, 0, 4};
  std::vector<double> packed;
  for (int d : dims)
    for (int k = 0; k < d * (d + 1) / 2; k++) packed.push_back(g(rng));
  // With the factor -1 the largest eigenvalue of the stored matrix decides instead of the
  // smallest.
  for (double scale : {1.0, -1.0}) {
    std::vector<double> viol(dims.size(), -7);
    // The shuffled list shows that each matrix is found by its own offset and that results follow
    // the list.
    std::vector<int32_t> sub = {5, 3, 0, 1, 2, 4};
    ASSERT_EQ(optconic_barvarviolation(t.task->sys, t.task->buf, t.task->math, dims.data(), packed.data(),
                                       (int32_t)sub.size(), scale, sub.data(), viol.data()),
              0);
    for (size_t k = 0; k < sub.size(); k++) {
      const int j = sub[k], d = dims[j];
      size_t off = 0;
      // The matrices lie end to end as packed triangles: number 3 starts after 1 + 3 + 6 = 10
      // values.
      for (int q = 0; q < j; q++) off += dims[q] * (dims[q] + 1) / 2;
      if (d == 0) {
        EXPECT_EQ(viol[k], 0.0);
        continue;
      }
      std::vector<double> A(d * d), w(d);
      size_t p = off;
      // The packed triangle runs down the columns from the diagonal. Each value is written to both
      // halves to give the full matrix.
      for (int c = 0; c < d; c++)
        for (int r = c; r < d; r++, p++) A[c * d + r] = A[r * d + c] = scale * packed[p];
      // LAPACK returns the eigenvalues in ascending order, so w[0] is the smallest. A positive one
      // means no violation.
      ASSERT_EQ(LAPACKE_dsyev(LAPACK_COL_MAJOR, 'N', 'L', d, A.data(), d, w.data()), 0);
      EXPECT_NEAR(viol[k], std::max(0.0, -w[0]), 1e-10) << j;
    }
  }
}

// ---------------------------------------------------------------------------
// Out of memory: every failing allocation gives a clean status and no leak.

TEST(SolStore, OutOfMemorySweep) {
  for (int64_t fail = 1; fail < 400; fail++) {
    lyraxtest::FailAlloc fa;
    LRXenv_t env = nullptr;
    LRXtask_t task = nullptr;
    ASSERT_EQ(lyraxtest::makeenvfailing(&env, &fa), 0);
    ASSERT_EQ(LRX_maketask(env, 0, 0, &task), 0);
    ASSERT_EQ(LRX_appendcons(task, 3), 0);
    ASSERT_EQ(LRX_appendvars(task, 4), 0);
    ASSERT_EQ(LRX_putaij(task, 1, 2, 3.0), 0);
    // Armed only after the set-up, whose calls must all succeed, so the failure falls in the
    // solution calls below.
    fa.fail_at = fa.count + fail;
    int32_t r = 0;
    double xx[4] = {1, 2, 3, 4};
    // After the first error the remaining steps are skipped, so r keeps the code of the call that
    // failed.
    for (int w : {ITR, BAS, ITG})
      if (!r) r = LRX_putsolution(task, w, nullptr, nullptr, nullptr, nullptr, xx, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr);
    double o[11];
    for (int w : {ITR, BAS, ITG})
      if (!r) r = LRX_getsolutioninfo(task, w, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], &o[8], &o[9], &o[10]);
    // Appending after the solutions exist also exercises the growth of their arrays.
    if (!r) r = LRX_appendvars(task, 100);
    // The failure flag is saved and the failure switched off before the checks, so that reading
    // back can't fail for lack of memory.
    const bool failed = fa.failed;
    fa.fail_at = 0;
    EXPECT_TRUE(r == 0 || r == LRX_RES_ERR_SPACE) << fail << " " << r;
    // A run that reports success must have kept the stored values through the later append.
    if (r == 0) {
      double back[4];
      EXPECT_EQ(LRX_getxxslice(task, ITR, 0, 4, back), 0);
      EXPECT_EQ(back[3], 4.0);
    }
    LRX_deletetask(&task);
    LRX_deleteenv(&env);
    EXPECT_EQ(fa.live, 0) << fail;
    // Once a run finishes without reaching its failure point, every allocation has been tried and
    // larger numbers add nothing.
    if (!failed) break;
  }
}

}  // namespace
