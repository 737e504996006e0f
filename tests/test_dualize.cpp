// Dualization: the reduced dual's shape, the status exchange, hot-start
// translation, and LPs solved through their dual whose mapped-back solution
// is an optimal basic solution of the primal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dualize/dualize.h"
#include "support/dualfix.h"
#include "support/plantedlp.h"

namespace {

using lyraxtest::LpData;

using Primal = lyraxtest::SimlpHolder;
using lyraxtest::installed;

// Walks one LP through the stages in the order they need: dualize predicts the sizes, formdual
// makes the record, getdual puts the dual into p.lp, and getprimal puts the primal back.
// dualize_free comes last.
TEST(Dualize, StandardFormDual) {
  // min c'x, A x = b, x >= 0: one UP row per column at c_j, one free column
  // per row with cost -b_i, constant -cfix, nothing else.
  LpData d(2, 3);
  // These numbers have exact binary forms, so the costs and bounds below can be compared with
  // EXPECT_EQ instead of a tolerance.
  const double b[2] = {4.0, -1.5}, c[3] = {1.0, -2.0, 0.5};
  for (int32_t i = 0; i < 2; i++) d.row(i, LRX_BK_FX, b[i], b[i]);
  for (int32_t j = 0; j < 3; j++) d.var(j, LRX_BK_LO, 0.0, 1e30, c[j]);
  // Row 0 of A is (1, -1, 0) and row 1 is (2, 0, 3). Columns 1 and 2 hold one entry each, so they
  // are the two singletons, and column 1 comes first.
  d.entry(0, 0, 1.0), d.entry(1, 0, 2.0), d.entry(0, 1, -1.0), d.entry(1, 2, 3.0);
  d.cfix = 2.5;
  Primal p(d);
  int32_t nfix = 0, rows = 0, cols = 0;
  int64_t nzp = 0, nz = 0;
  std::vector<int32_t> singles(2);
  // The predicted shape is the transposed one: 3 primal columns give 3 dual rows, 2 primal rows
  // give 2 dual columns, and the 4 entries of A stay 4.
  dualize(p.sys, 0, 2, 3, &nfix, p.A->get(), d.bkc.data(), d.bkx.data(), &rows, &cols, &nzp, &nz, 2, singles.data());
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(cols, 2);
  EXPECT_EQ(nz, 4);
  EXPECT_EQ(singles[0], 1);  // column 1
  dualprob *dp = nullptr;
  ASSERT_EQ(dualize_formdual(p.sys, p.menv, &dp, &p.par, 0, 0, &p.lp), 0);
  int32_t prosta = 0, solsta = 0;
  ASSERT_EQ(dualize_getdual(p.sys, dp, &p.stat, &p.par, 0, &prosta, &solsta, &p.lp), 0);
  ASSERT_EQ(p.lp.m, 3);
  ASSERT_EQ(p.lp.n, 2);
  EXPECT_EQ(p.lp.cfix, -2.5);
  for (int32_t j = 0; j < 3; j++) {
    EXPECT_EQ(p.lp.bkc[j], LRX_BK_UP);
    EXPECT_EQ(p.lp.buc[j], c[j]);
    EXPECT_EQ(p.lp.cr[j], 0.0);
  }
  for (int32_t i = 0; i < 2; i++) {
    EXPECT_EQ(p.lp.bkx[i], LRX_BK_FR);
    EXPECT_EQ(p.lp.c[i], -b[i]);
    // Column y_i is row i of A.
    std::vector<double> col(3, 0.0);
    // Scattering into a dense column makes the check independent of the order of the stored
    // entries. Places without an entry stay 0.0, so a stray nonzero is caught as well as a lost
    // one.
    for (int64_t q = p.lp.a->beg[i]; q < p.lp.a->end[i]; q++) col[p.lp.a->sub[q]] = p.lp.a->val[q];
    for (int32_t j = 0; j < 3; j++) {
      double aij = 0.0;
      for (auto [r, v] : d.cols[j])
        if (r == i) aij = v;
      EXPECT_EQ(col[j], aij);
    }
  }
  ASSERT_EQ(dualize_getprimal(p.sys, dp, &p.par, &p.stat, 0, &prosta, &solsta, &p.lp), 0);
  EXPECT_EQ(p.lp.m, 2);
  // Compares pointers, not contents: getprimal must reinstate the primal's own array in p.lp, not
  // an equal copy.
  EXPECT_EQ(p.lp.bkc, p.d.bkc.data());
  dualize_free(&dp);
}

TEST(Dualize, StatusExchange) {
  const int32_t table[][4] = {// solsta before, solsta after, prosta after (-1: unchanged)
                              {2, 3, 3}, {3, 2, 2}, {5, 6, 5}, {6, 5, 4}, {9, 10, -1}, {10, 9, -1},
                              {12, 13, -1}, {13, 12, -1}, {1, 1, -1}, {0, 0, -1}, {4, 4, -1}};
  for (const auto &t : table) {
    // 77 is a marker that no table row asks for, so a row with -1 proves that prosta was left
    // alone, as in 9 to 10.
    int32_t prosta = 77, solsta = t[0];
    dualize_exchangestatus(&prosta, &solsta);
    EXPECT_EQ(solsta, t[1]) << t[0];
    EXPECT_EQ(prosta, t[2] < 0 ? 77 : t[2]) << t[0];
  }
}

TEST(Dualize, SolvedThroughTheDual) {
  struct Case {
    const char *what;
    uint32_t seed;
    int32_t m, n;
    bool rowcosts;
    int32_t method;
  };
  const Case cases[] = {
      {"every key", 1, 8, 12, false, 0},   {"every key, wide", 2, 6, 20, false, 0},
      {"every key, tall", 3, 14, 9, false, 0}, {"row costs", 4, 8, 12, true, 0},
      {"row costs, tall", 5, 12, 8, true, 0},  {"full dual", 6, 8, 12, true, 1},
  };
  // Each case forms the dual, solves it in p.lp, maps the solution back and judges it against the
  // primal data d, which the solve never sees.
  for (const Case &k : cases) {
    LpData d = lyraxtest::planted_everykey(k.seed, k.m, k.n).lp;
    d.cfix = 1.75;
    if (k.rowcosts) {
      std::mt19937 g(k.seed);
      std::uniform_real_distribution<double> u(-1.0, 1.0);
      // Row costs delta with the column costs c - A'delta: the same
      // objective on xc = A x, so the planted optimum stays.
      for (auto &v : d.cc) v = u(g);
      // With an entry of 2 and a row cost of 0.5, the column cost drops by 1, while the row cost
      // adds 0.5 * 2x = x back to the objective.
      for (int32_t j = 0; j < d.n; j++)
        for (auto [i, v] : d.cols[j]) d.c[j] -= v * d.cc[i];
    }
    const double f = lyraxtest::dual_optimum(d);
    Primal p(d);
    // Data and parameters are copied before formdual, so the checks at the end can show that the
    // round trip restored both exactly.
    const LpData given = d;
    const simparam par0 = p.par;
    dualprob *dp = nullptr;
    ASSERT_EQ(dualize_formdual(p.sys, p.menv, &dp, &p.par, k.method, 0, &p.lp), 0);
    int32_t prosta = 0, solsta = 0;
    dualize_getdual(p.sys, dp, &p.stat, &p.par, 0, &prosta, &solsta, &p.lp);
    // The dual's optimum is minus the primal's.
    const LpData dd = installed(p.lp);
    // The tolerance is relative for large optima and absolute for small ones: f = -250 allows
    // 2.5e-7, f = 0.1 allows 1e-9.
    EXPECT_NEAR(lyraxtest::dual_optimum(dd), -f, 1e-9 * std::fmax(1.0, std::fabs(f))) << k.what;
    lyraxtest::solve_into(p.lp, k.what);
    // Status 1 is its own image in the exchange table, so solsta must still be 1 after getprimal.
    prosta = solsta = 1;
    dualize_getprimal(p.sys, dp, &p.par, &p.stat, 0, &prosta, &solsta, &p.lp);
    // The record has to be read here, before dualize_free gives it up.
    EXPECT_EQ(dp->cleanup, 0) << k.what;
    dualize_free(&dp);
    EXPECT_EQ(solsta, 1);
    EXPECT_EQ(p.lp.m, d.m);
    EXPECT_EQ(p.lp.xx, p.xx.data());
    EXPECT_EQ(std::memcmp(p.par.tolx, par0.tolx, sizeof par0.tolx), 0);
    EXPECT_EQ(std::memcmp(p.par.tols, par0.tols, sizeof par0.tols), 0);
    EXPECT_TRUE(p.d.blc == given.blc && p.d.buc == given.buc && p.d.blx == given.blx && p.d.bux == given.bux &&
                p.d.c == given.c && p.d.cc == given.cc && p.d.bkc == given.bkc && p.d.bkx == given.bkx);
    lyraxtest::expect_optimal_basic(d, p.skc, p.skx, p.xc, p.xx, p.y, p.slc, p.suc, p.slx, p.sux, f, k.what);
  }
}

TEST(Dualize, HotStartTranslation) {
  // Start modes and what getdual makes of them: the translated mode, the
  // hot-start-keys flag and whether any dual item is basic.
  struct Case {
    int32_t mode, translated, keys;
    bool anybasic;
  };
  // Modes 4 and 5 change places, as do 7 and 8, while 1, 6 and 9 map to themselves. Only mode 4
  // must set the hot-start-keys flag.
  const Case cases[] = {{1, 1, 0, true}, {4, 5, 1, true}, {5, 4, 0, true}, {6, 6, 0, true},
                        {7, 8, 0, false}, {8, 7, 0, false}, {9, 9, 0, false}};
  const lyraxtest::PlantedKeysLp pk = lyraxtest::planted_everykey(7, 8, 12);
  for (const Case &k : cases) {
    Primal p(pk.lp);
    p.skc = pk.skc, p.skx = pk.skx;
    // Assigning a vector may move its storage, so p.lp's key pointers are set again. The values
    // below are copied element by element, which keeps the other pointers valid.
    p.lp.skc = p.skc.data(), p.lp.skx = p.skx.data();
    for (int32_t i = 0; i < pk.lp.m; i++) p.xc[i] = pk.xc[i], p.y[i] = pk.y[i], p.slc[i] = pk.slc[i], p.suc[i] = pk.suc[i];
    for (int32_t j = 0; j < pk.lp.n; j++) p.xx[j] = pk.x[j], p.slx[j] = pk.slx[j], p.sux[j] = pk.sux[j];
    dualprob *dp = nullptr;
    ASSERT_EQ(dualize_formdual(p.sys, p.menv, &dp, &p.par, 0, k.mode, &p.lp), 0);
    int32_t prosta = 0, solsta = 0;
    dualize_getdual(p.sys, dp, &p.stat, &p.par, 0, &prosta, &solsta, &p.lp);
    EXPECT_EQ(dp->hotstart, k.translated) << k.mode;
    EXPECT_EQ(p.par.hotstartkeys, k.keys) << k.mode;
    bool basic = false;
    // p.lp holds the dual here, so m and n are the dual's sizes, not those of pk.lp.
    for (int32_t i = 0; i < p.lp.m; i++) basic |= p.lp.skc[i] == LRX_SK_BAS;
    for (int32_t j = 0; j < p.lp.n; j++) basic |= p.lp.skx[j] == LRX_SK_BAS;
    EXPECT_EQ(basic, k.anybasic) << k.mode;
    // Nothing was solved between getdual and getprimal, so there is no result to keep, and solsta
    // must come out as 0.
    p.stat.keepresult = 0;
    dualize_getprimal(p.sys, dp, &p.par, &p.stat, 0, &prosta, &solsta, &p.lp);
    EXPECT_EQ(solsta, 0);
    dualize_free(&dp);
  }
}

TEST(DualizeDeathTest, UntranslatableStarts) {
  // This style runs the test binary afresh for the child process instead of only forking, which
  // matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int32_t mode, key;
    const char *message;
  };
  // The messages are patterns matched against the child's stderr, so their spelling must follow
  // the emitted text. Mode 1 passes with the planted keys above; here the row key alone makes it
  // stop.
  const Case cases[] = {{2, LRX_SK_BAS, "Hotstart not yet implemented"},
                        {10, LRX_SK_BAS, "Hotstart not yet implemented"},
                        {1, LRX_SK_UNK, "Unkown status key 0"}};
  LpData d(1, 1);
  d.row(0, LRX_BK_FX, 1.0, 1.0);
  d.var(0, LRX_BK_LO, 0.0, 1e30, 1.0);
  d.entry(0, 0, 1.0);
  // The whole set-up sits in the lambda so that it runs in the child process, and each case starts
  // from a new Primal.
  auto attempt = [&](const Case &k) {
    Primal p(d);
    p.skc[0] = k.key, p.skx[0] = LRX_SK_BAS;
    dualprob *dp = nullptr;
    dualize_formdual(p.sys, p.menv, &dp, &p.par, 0, k.mode, &p.lp);
    int32_t prosta = 0, solsta = 0;
    dualize_getdual(p.sys, dp, &p.stat, &p.par, 0, &prosta, &solsta, &p.lp);
  };
  for (const Case &k : cases) EXPECT_DEATH(attempt(k), k.message) << k.mode;
}

}  // namespace

namespace {

// Every allocation of the forming may fail: the forming then returns 1,
// no record exists, the primal slots are as given and nothing leaks.
TEST(Dualize, FailingAllocatorSweep) {
  const LpData d = lyraxtest::planted_everykey(11, 8, 12).lp;
  int32_t failures = 0;
  // Each round fails a later allocation, and the first round without a failure ends the sweep. The
  // limit of 200 only bounds the loop.
  for (int64_t k = 1; k < 200; k++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    ASSERT_NE(sys, nullptr);
    {
      // The inner scope destroys the Primal before sysenv_delete, since it was built on this
      // environment.
      Primal p(d, sys);
      const simlp given = p.lp;
      dualprob *dp = nullptr;
      // Counting starts after the set-up: if that took 30 allocations, k = 2 aims at number 32, so
      // only the forming is hit.
      fa.fail_at = fa.count + k;
      const int32_t rc = dualize_formdual(p.sys, p.menv, &dp, &p.par, 0, 0, &p.lp);
      fa.fail_at = 0;
      if (fa.failed) {
        failures++;
        EXPECT_EQ(rc, 1) << k;
        EXPECT_EQ(dp, nullptr) << k;
      } else {
        ASSERT_EQ(rc, 0);
        int32_t prosta = 0, solsta = 0;
        dualize_getdual(p.sys, dp, &p.stat, &p.par, 0, &prosta, &solsta, &p.lp);
        p.stat.keepresult = 0;
        dualize_getprimal(p.sys, dp, &p.par, &p.stat, 0, &prosta, &solsta, &p.lp);
        dualize_free(&dp);
      }
      // Holds on both branches: a failed forming must not have touched p.lp, and a finished round
      // trip must restore it byte for byte, pointers included.
      EXPECT_EQ(std::memcmp(&p.lp, &given, sizeof given), 0) << k;
      EXPECT_TRUE(p.d.c == d.c && p.d.blc == d.blc && p.d.bkx == d.bkx) << k;
    }
    sysenv_delete(&sys);
    EXPECT_EQ(fa.live, 0) << k;
    if (!fa.failed) break;
  }
  // Guards against a sweep that proves nothing because no allocation was ever made to fail.
  EXPECT_GT(failures, 0);
}

}  // namespace
