// The clean-up loop and its dual smart crash: the line-search kernel
// against its table, a row whose move meets no breakpoint on a falling
// slope without being a certificate, clean starts through the driver, and
// certificates handed in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/dualfix.h"
#include "support/farkas.h"
#include "support/plantedlp.h"

namespace {

using lyraxtest::DriverRun;
using lyraxtest::LpData;

// The kernel: one item, moved by a step in direction delta with
// coefficient a (rho = -delta a); the step limit, slope and rate it adds.
TEST(SimplexCleanup, SmartCrashSlopeTable) {
  struct Case {
    int32_t bk, sk;
    double d, delta, a;
    double L, S, R;
  };
  const double lo = 2.0, up = 5.0;
  const Case cases[] = {
      // rho > 0, d >= 0
      {LRX_BK_UP, LRX_SK_BAS, 1.0, -1.0, 1.0, -1.0, 5.0, 1.0},
      {LRX_BK_FR, LRX_SK_LOW, 1.0, -1.0, 1.0, -1.0, 0.0, 1.0},
      {LRX_BK_LO, LRX_SK_LOW, 1.0, -1.0, 1.0, -1.0, 2.0, 0.0},
      {LRX_BK_RA, LRX_SK_UPR, 1.0, -1.0, 1.0, -1.0, 5.0, 1.0},
      {LRX_BK_RA, LRX_SK_SUPBAS, 1.0, -1.0, 1.0, -1.0, 2.0, 1.0},
      // rho > 0, d < 0: breakpoint -d / rho
      {LRX_BK_RA, LRX_SK_LOW, -1.0, -1.0, 2.0, 0.5, 4.0, 2.0},
      {LRX_BK_UP, LRX_SK_BAS, -1.0, -1.0, 2.0, 0.5, 10.0, 0.0},
      {LRX_BK_FX, LRX_SK_SUPBAS, -1.0, -1.0, 2.0, 0.5, 10.0, -2.0},
      {LRX_BK_LO, LRX_SK_BAS, -1.0, -1.0, 2.0, 0.5, 4.0, -2.0},
      // rho < 0, d <= 0: only a missing upper bound blocks
      {LRX_BK_LO, LRX_SK_LOW, -1.0, 1.0, 1.0, 0.0, -2.0, 1.0},
      {LRX_BK_FR, LRX_SK_BAS, -1.0, 1.0, 1.0, 0.0, 0.0, 1.0},
      {LRX_BK_UP, LRX_SK_UPR, -1.0, 1.0, 1.0, -1.0, -5.0, 0.0},
      {LRX_BK_RA, LRX_SK_LOW, -1.0, 1.0, 1.0, -1.0, -2.0, 1.0},
      {LRX_BK_RA, LRX_SK_SUPBAS, -1.0, 1.0, 1.0, -1.0, -5.0, 1.0},
      // rho < 0, d > 0: breakpoint d / -rho
      {LRX_BK_RA, LRX_SK_UPR, 3.0, 1.0, 2.0, 1.5, -10.0, -2.0},
      {LRX_BK_LO, LRX_SK_BAS, 3.0, 1.0, 2.0, 1.5, -4.0, 0.0},
      {LRX_BK_FX, LRX_SK_SUPBAS, 3.0, 1.0, 2.0, 1.5, -4.0, -2.0},
      {LRX_BK_UP, LRX_SK_LOW, 3.0, 1.0, 2.0, 1.5, -10.0, -2.0},
      // no effect: rho 0, or a key outside the table
      {LRX_BK_LO, LRX_SK_BAS, -1.0, 1.0, 0.0, -1.0, 0.0, 0.0},
      {LRX_BK_LO, LRX_SK_FIX, -1.0, -1.0, 1.0, -1.0, 0.0, 0.0},
  };
  int32_t k = 0;
  for (const Case &c : cases) {
    double L = -1.0, S = 0.0, R = 0.0;
    simplex_cleansmartcrashslope(c.bk, c.sk, &L, &S, &R, lo, up, c.d, c.delta, c.a);
    EXPECT_DOUBLE_EQ(L, c.L) << "case " << k;
    EXPECT_DOUBLE_EQ(S, c.S) << "case " << k;
    EXPECT_DOUBLE_EQ(R, c.R) << "case " << k;
    k++;
  }
  // A breakpoint keeps the smaller limit.
  double L = 0.25, S = 0.0, R = 0.0;
  simplex_cleansmartcrashslope(LRX_BK_UP, LRX_SK_BAS, &L, &S, &R, lo, up, -1.0, -1.0, 2.0);
  EXPECT_DOUBLE_EQ(L, 0.25);
}

// min x0 + 2 x1 over x0 + x1 <= 1, x >= 0, started from the slack basis
// with y0 = -0.5: moving y0 down meets no breakpoint and the dual slope
// falls, yet the row is no certificate (x = 0 is feasible).
LpData falling() {
  LpData d(1, 2);
  d.row(0, LRX_BK_UP, -1e30, 1.0);
  d.var(0, LRX_BK_LO, 0.0, 1e30, 1.0);
  d.var(1, LRX_BK_LO, 0.0, 1e30, 2.0);
  d.entry(0, 0, 1.0), d.entry(0, 1, 1.0);
  return d;
}

TEST(SimplexCleanup, AFallingSlopeThatIsNoCertificate) {
  const LpData d = falling();
  {
    // The row analysis does meet the unlimited falling direction.
    lyraxtest::SimplexEnvs env(nullptr);
    std::vector<std::vector<std::pair<int32_t, double>>> rows{{{0, 1.0}, {1, 1.0}}};
    lyraxtest::SpCols at(env.sys, 2, rows);
    simparam par{};
    simplex_initsettings(&par);
    const int32_t skc[] = {LRX_SK_BAS}, skx[] = {LRX_SK_LOW, LRX_SK_LOW};
    const double dr[] = {-0.5}, dx[] = {1.5, 2.5};
    int32_t code = 0;
    double step, slope, rate;
    simplex_cleandualsmartcrashstepvar(&par, 3, at.get(), d.bkc.data(), d.blc.data(), d.buc.data(), d.bkx.data(),
                                       d.blx.data(), d.bux.data(), skc, skx, skx, dr, dx, 0, &code, &step, &slope,
                                       &rate);
    EXPECT_EQ(code, -2);
    EXPECT_LT(slope, -par.tols[2]);
    // The crash records no certificate and leaves the duals where they were.
    lyraxtest::SpCols a(env.sys, 1, d.cols);
    int32_t cskc[] = {LRX_SK_BAS}, cskx[] = {LRX_SK_LOW, LRX_SK_LOW}, head[] = {0}, iwork[32] = {};
    double y[] = {-0.5}, slc[] = {-0.5}, slx[] = {1.5, 2.5};
    int32_t prosta = 0, solsta = 0, changed = 0;
    simstat stat{};
    simplex_cleandualsmartcrash(env.sys, &par, &stat, &prosta, &solsta, 1, 2, a.get(), at.get(), d.bkc.data(),
                                d.blc.data(), d.buc.data(), d.bkx.data(), d.blx.data(), d.bux.data(), cskc, cskx, skc,
                                skx, y, slc, slx, nullptr, nullptr, head, nullptr, nullptr, 32, iwork, 0, nullptr,
                                &changed);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(solsta, 0);
    EXPECT_EQ(prosta, 0);
    EXPECT_EQ(y[0], -0.5);
    EXPECT_EQ(cskc[0], LRX_SK_BAS);
  }
  for (int32_t mode : {8, 9}) {
    DriverRun r(d);
    r.skc = {LRX_SK_BAS};
    r.skx = {LRX_SK_LOW, LRX_SK_LOW};
    r.xc = {0.0}, r.xx = {0.0, 0.0};
    r.y = {-0.5};
    r.slx = {1.5, 2.5};
    r.suc = {0.5};
    r.par.hotstart = mode;
    r.par.solveform = 1;
    r.par.presolveuse = 0;
    r.run();
    const std::string what = "mode " + std::to_string(mode);
    r.expect_optimal(0.0, what.c_str());
    r.expect_given(what.c_str());
  }
}

// Through the driver: an optimal basic solution handed in is clean at once
// in every clean-up mode: no optimizer runs, the crash step reports 62 and
// 63, the values come back. (Perturbed starts: the driver's primal tests.)
TEST(SimplexCleanup, CleanStarts) {
  const LpData d = lyraxtest::planted_everykey(62, 10, 15).lp;
  DriverRun cold(d);
  cold.par.solveform = 1;
  cold.run();
  ASSERT_EQ(cold.solsta, 1);
  const double f = lyraxtest::dual_optimum(cold.given);
  for (int32_t mode : {7, 8, 9}) {
    DriverRun r(d);
    r.startfrom(cold);
    r.par.hotstart = mode;
    r.par.solveform = 1;
    r.par.presolveuse = 0;
    r.par.scaling = 1;  // none: no finishing run on the unscaled data
    r.run();
    const std::string what = "mode " + std::to_string(mode);
    r.expect_optimal(f, what.c_str());
    r.expect_given(what.c_str());
    bool c62 = false, c63 = false;
    for (int32_t c : r.codes) {
      c62 = c62 || c == 62, c63 = c63 || c == 63;
      EXPECT_TRUE(c < 44 || c > 75 || c == 62 || c == 63) << what << " code " << c;
    }
    EXPECT_TRUE(c62 && c63) << what;
    for (int32_t j = 0; j < d.n; j++) EXPECT_NEAR(r.xx[j], cold.xx[j], 1e-9) << what << " var " << j;
  }
}

// The crash exchanges a basic slack of a wrong reduced cost for a column
// of one entry in its row: min x0 + x1 + x2 over x0 + x1 >= 1, x1 + x2 >= 1,
// x >= 0, from the slack basis with y = (1, 0) and x1 saved superbasic
// (which blocks the move of y0). The new basis {x1, slack 1} is factored,
// its keys and values agree with it, and it is optimal with f* = 1.
TEST(SimplexCleanup, SmartCrashExchangesAWrongBasicSlack) {
  LpData d(2, 3);
  d.row(0, LRX_BK_LO, 1.0, 1e30);
  d.row(1, LRX_BK_LO, 1.0, 1e30);
  for (int32_t j = 0; j < 3; j++) d.var(j, LRX_BK_LO, 0.0, 1e30, 1.0);
  d.entry(0, 0, 1.0), d.entry(0, 1, 1.0), d.entry(1, 1, 1.0), d.entry(1, 2, 1.0);
  DriverRun r(d);
  const int32_t m = 2, n = 3;
  std::vector<std::vector<std::pair<int32_t, double>>> rows{{{0, 1.0}, {1, 1.0}}, {{1, 1.0}, {2, 1.0}}};
  lyraxtest::SpCols at(r.sys, n, rows);
  r.skc = {LRX_SK_BAS, LRX_SK_BAS}, r.skx = {LRX_SK_LOW, LRX_SK_LOW, LRX_SK_LOW};
  const std::vector<int32_t> savedskc = r.skc, savedskx = {LRX_SK_LOW, LRX_SK_SUPBAS, LRX_SK_LOW};
  int64_t a1, a2, a3, a4;
  simplex_worksizes(m, n, &a1, &a2, &a3, &a4);
  std::vector<int32_t> iw(a1, 0);
  std::vector<double> dw(a3, 0.0), xb(m, 0.0);
  int32_t bnumcon = 0, *basis = nullptr;
  ludat *lu = nullptr;
  ASSERT_EQ(bsimplex_factor(0, 0, r.bas, 2, 1, m, m, n, r.A->get(), r.skc.data(), r.skx.data(), &bnumcon, &basis, &lu,
                            a1, iw.data(), a3, dw.data()),
            0);
  std::vector<double> y{1.0, 0.0}, slc{1.0, 0.0}, slx{0.0, 0.0, 1.0}, xc{0.0, 0.0}, xx{0.0, 0.0, 0.0};
  int32_t prosta = 0, solsta = 0, changed = 0;
  simplex_cleandualsmartcrash(r.sys, &r.par, &r.stat, &prosta, &solsta, m, n, r.A->get(), at.get(), r.d.bkc.data(),
                              r.d.blc.data(), r.d.buc.data(), r.d.bkx.data(), r.d.blx.data(), r.d.bux.data(),
                              r.skc.data(), r.skx.data(), savedskc.data(), savedskx.data(), y.data(), slc.data(),
                              slx.data(), xc.data(), xx.data(), r.bas->basis, xb.data(), r.bas->lu, a1, iw.data(), a3,
                              dw.data(), &changed);
  ASSERT_EQ(r.stat.status, 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(solsta, 0);
  EXPECT_EQ(y[0], 1.0);
  EXPECT_TRUE(ludat_isfactored(r.bas->lu));
  std::vector<int32_t> head(r.bas->basis, r.bas->basis + m);
  std::sort(head.begin(), head.end());
  EXPECT_EQ(head, (std::vector<int32_t>{1, m + 1}));
  EXPECT_EQ(r.skc, (std::vector<int32_t>{LRX_SK_LOW, LRX_SK_BAS}));
  EXPECT_EQ(r.skx, (std::vector<int32_t>{LRX_SK_LOW, LRX_SK_BAS, LRX_SK_LOW}));
  // The values: A x = xc, the leaving row at its bound, f = 1; the basic
  // values in xb match.
  EXPECT_NEAR(xx[1], 1.0, 1e-12);
  EXPECT_NEAR(xc[0], 1.0, 1e-12);
  EXPECT_NEAR(xc[1], xx[1] + xx[2], 1e-12);
  for (int32_t k = 0; k < m; k++) {
    const int32_t v = r.bas->basis[k];
    EXPECT_NEAR(xb[k], v < m ? xc[v] : xx[v - m], 1e-12);
  }
  // Dual feasible for the new basis: the basic reduced costs are 0.
  EXPECT_NEAR(slc[1], 0.0, 1e-12);
  EXPECT_NEAR(slx[1], 0.0, 1e-12);
}

// Through the driver: starts with too few basic items are completed by the
// clean-up crash over the basic and superbasic items, and every clean-up
// mode ends at the optimum. The cases: an optimal basis with three basic
// columns demoted to superbasic; a point without any basic key (items at a
// bound nonbasic there, the others superbasic), as a point from an interior
// method would be handed in.
TEST(SimplexCleanup, CrashCompletesPartialStarts) {
  const LpData d = lyraxtest::planted_everykey(64, 12, 18).lp;
  DriverRun cold(d);
  cold.par.solveform = 1;
  cold.run();
  ASSERT_EQ(cold.solsta, 1);
  const double f = lyraxtest::dual_optimum(cold.given);
  for (int32_t start : {0, 1})
    for (int32_t mode : {7, 8, 9}) {
      DriverRun r(d);
      r.startfrom(cold);
      if (start == 0) {
        int32_t demoted = 0;
        for (int32_t j = 0; j < d.n && demoted < 3; j++)
          if (r.skx[j] == LRX_SK_BAS) r.skx[j] = LRX_SK_SUPBAS, demoted++;
        ASSERT_EQ(demoted, 3);
      } else {
        auto bykey = [](int32_t &key, double x, double lo, double up) {
          if (key != LRX_SK_BAS) return;
          key = x == lo ? LRX_SK_LOW : x == up ? LRX_SK_UPR : LRX_SK_SUPBAS;
        };
        for (int32_t i = 0; i < d.m; i++) bykey(r.skc[i], r.xc[i], r.d.blc[i], r.d.buc[i]);
        for (int32_t j = 0; j < d.n; j++) bykey(r.skx[j], r.xx[j], r.d.blx[j], r.d.bux[j]);
      }
      r.par.hotstart = mode;
      r.par.solveform = 1;
      r.par.presolveuse = 0;
      r.run();
      const std::string what = "start " + std::to_string(start) + " mode " + std::to_string(mode);
      r.expect_optimal(f, what.c_str());
      r.expect_given(what.c_str());
    }
}

// A certificate handed to the clean-up loop (entry status 5 or 6): the
// optimizer on the modified problem (costs that make the duals dual
// feasible; bounds homogenized) gives a certificate back, and the bounds
// and costs the loop received are as they were.
void entrycertificate(const LpData &p, int32_t entry, int32_t crash) {
  DriverRun r(p);
  r.par.optimizer = entry == LRX_SOL_STA_PRIM_INFEAS_CER ? 2 : 1;
  r.par.solveform = 1;
  r.run();
  ASSERT_EQ(r.solsta, entry);
  const int32_t m = r.d.m, n = r.d.n;
  std::vector<std::vector<std::pair<int32_t, double>>> rows(m);
  for (int32_t j = 0; j < n; j++)
    for (auto [i, v] : r.d.cols[j]) rows[i].push_back({j, v});
  lyraxtest::SpCols at(r.sys, n, rows);
  int64_t a1, a2, a3, a4;
  simplex_worksizes(m, n, &a1, &a2, &a3, &a4);
  a1 = std::max<int64_t>(a1, 3 * (int64_t)n + 3 * m + 2);
  std::vector<int32_t> iw1(a1, 0), iw2(a2, 0);
  std::vector<double> dw1(a3, 0.0), dw2(a4, 0.0), xb(m, 0.0), rw(m, 1.0), cw(n, 1.0);
  int32_t bnumcon = 0, *basis = nullptr, weightkind = 2;
  ludat *lu = nullptr;
  ASSERT_EQ(bsimplex_factor(0, 0, r.bas, 2, 1, m, m, n, r.A->get(), r.skc.data(), r.skx.data(), &bnumcon, &basis, &lu,
                            a1, iw1.data(), a3, dw1.data()),
            0);
  for (int32_t &v : iw1) v = 0;
  simlp lp{m,           n,           r.bas,       r.A->get(),  at.get(),    r.d.bkc.data(), r.skc.data(),
           r.d.blc.data(), r.d.buc.data(), r.d.bkx.data(), r.skx.data(), r.d.blx.data(), r.d.bux.data(),
           r.d.cc.data(), r.d.c.data(), r.d.cfix,   xb.data(),   r.xc.data(), r.xx.data(), r.y.data(),
           r.slc.data(), r.suc.data(), r.slx.data(), r.sux.data(), nullptr,    nullptr};
  simplex_cleanwork w{a1, a2, a3, a4, iw1.data(), iw2.data(), dw1.data(), dw2.data(), xb.data(), rw.data(),
                      cw.data(), &weightkind, 1.0, nullptr, nullptr, 1};
  simplex_progressrecord prog{&r, DriverRun::progress};
  int32_t prosta = -1, solsta = -1;
  r.par.hotstart = 9;
  r.codes.clear();
  simplex_cleanandoptimize(r.sys, &r.par, &r.stat, &lp, &prog, &w, entry, &prosta, &solsta, crash);
  // The crash step's progress codes come with the crash option only.
  int32_t crashcodes = 0;
  for (int32_t c : r.codes) crashcodes += c == 62 || c == 63;
  EXPECT_EQ(crashcodes, crash ? 2 : 0);
  EXPECT_EQ(r.stat.status, 0);
  EXPECT_EQ(solsta, entry);
  const LpData &g = r.given;
  auto times = [&g](bool transpose) {
    return [&g, transpose](const std::vector<double> &v) {
      std::vector<double> out(transpose ? g.n : g.m, 0.0);
      for (int32_t j = 0; j < g.n; j++)
        for (auto [i, a] : g.cols[j]) {
          if (transpose) out[j] += a * v[i];
          else out[i] += a * v[j];
        }
      return out;
    };
  };
  if (entry == LRX_SOL_STA_PRIM_INFEAS_CER) {
    EXPECT_EQ(prosta, LRX_PRO_STA_PRIM_INFEAS);
    lyraxtest::expect_farkas(g.bkc, g.blc, g.buc, g.bkx, g.blx, g.bux, times(true), r.slc, r.suc, r.slx, r.sux);
  } else {
    EXPECT_EQ(prosta, LRX_PRO_STA_DUAL_INFEAS);
    lyraxtest::expect_ray(g.bkc, g.bkx, g.c, times(false), r.xx);
  }
  r.expect_given("entry certificate");
}

TEST(SimplexCleanup, EntryCertificates) {
  // Infeasible: x0 + x1 >= 4 with x0, x1 in [0, 1].
  LpData p(1, 2);
  p.row(0, LRX_BK_LO, 4.0, 1e30);
  p.var(0, LRX_BK_RA, 0.0, 1.0, 1.0);
  p.var(1, LRX_BK_RA, 0.0, 1.0, 2.0);
  p.entry(0, 0, 1.0), p.entry(0, 1, 1.0);
  for (int32_t crash : {0, 2}) entrycertificate(p, LRX_SOL_STA_PRIM_INFEAS_CER, crash);
  // Unbounded: min -x0 - x1 over x0 - x1 <= 1, x1 + x2 >= 1, x >= 0.
  LpData u(2, 3);
  u.row(0, LRX_BK_UP, -1e30, 1.0);
  u.row(1, LRX_BK_LO, 1.0, 1e30);
  u.var(0, LRX_BK_LO, 0.0, 1e30, -1.0);
  u.var(1, LRX_BK_LO, 0.0, 1e30, -1.0);
  u.var(2, LRX_BK_LO, 0.0, 1e30, 2.0);
  u.entry(0, 0, 1.0), u.entry(0, 1, -1.0), u.entry(1, 1, 1.0), u.entry(1, 2, 1.0);
  for (int32_t crash : {0, 2}) entrycertificate(u, LRX_SOL_STA_DUAL_INFEAS_CER, crash);
}

// Every allocation of a clean-up start may fail: status 1, the problem as
// given, nothing leaked; a run that gets all it asks for ends optimal.
TEST(SimplexCleanup, FailingAllocatorSweep) {
  const LpData d = lyraxtest::planted_everykey(63, 8, 11).lp;
  DriverRun cold(d);
  cold.par.solveform = 1;
  cold.run();
  ASSERT_EQ(cold.solsta, 1);
  const int32_t failures = lyraxtest::driversweep(d, [&](DriverRun &r) {
    r.skc = cold.skc, r.skx = cold.skx, r.xc = cold.xc, r.xx = cold.xx, r.y = cold.y;
    for (double &v : r.y) v += 1e-3;
    r.skx[0] = LRX_SK_SUPBAS;
    r.par.hotstart = 9;
    r.par.solveform = 1;
    r.par.presolveuse = 0;
  });
  EXPECT_GT(failures, 0);
}

}  // namespace
