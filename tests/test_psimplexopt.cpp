// The primal simplex optimizer from its entry against truth: planted optima
// with every bound key and empty dimensions, the structured LPs, the
// Klee-Minty cube by selection method, certificates of infeasible and
// unbounded problems, the roads that must agree, the exact cases of the
// set-up, the crash and the all-zero-bounds road, progress codes and a
// failing-allocator sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "support/dualfix.h"
#include "support/farkas.h"
#include "support/plantedlp.h"
#include "support/simplexlps.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::DualRun;
using lyraxtest::LpData;
using lyraxtest::aty;
using lyraxtest::ax;
using lyraxtest::plantedvalue;




// The problem data as loaded, to compare with what a run hands back.
struct Given {
  std::vector<int32_t> bkc, bkx;
  std::vector<double> blc, buc, blx, bux, cc, c;
  explicit Given(const DualRun &r)
      : bkc(r.f.bkc), bkx(r.f.bkx), blc(r.f.blc), buc(r.f.buc), blx(r.f.blx), bux(r.f.bux), cc(r.f.cc), c(r.f.c) {}
  void expectsame(const DualRun &r, const char *what) const {
    for (size_t j = 0; j < bux.size() && j < r.f.bux.size(); j++)
      if (r.f.bux[j] != bux[j] || r.f.c[j] != c[j] || r.f.blx[j] != blx[j] || r.f.bkx[j] != bkx[j]) {
        ADD_FAILURE() << what << " column " << j << " key " << r.f.bkx[j] << " (" << bkx[j] << ") [" << r.f.blx[j]
                      << ", " << r.f.bux[j] << "] ([" << blx[j] << ", " << bux[j] << "]) cost " << r.f.c[j] << " ("
                      << c[j] << ")";
        break;
      }
    EXPECT_EQ(r.f.bkc, bkc) << what;
    EXPECT_EQ(r.f.bkx, bkx) << what;
    EXPECT_EQ(r.f.blc, blc) << what;
    EXPECT_EQ(r.f.buc, buc) << what;
    EXPECT_EQ(r.f.blx, blx) << what;
    EXPECT_EQ(r.f.bux, bux) << what;
    EXPECT_EQ(r.f.cc, cc) << what;
    EXPECT_EQ(r.f.c, c) << what;
  }
};

// A cold primal run on d with the settings that set() makes.
template <typename F>
void solve(DualRun &r, const LpData &d, F set) {
  r.start(d);
  r.f.par.hotstart = 0;
  set(r.f.par);
  r.poptimize();
}

TEST(PsimplexOptimize, PlantedOptimaWithEveryKey) {
  for (int32_t trial = 0; trial < 12; trial++) {
    const int32_t m = 5 + 7 * trial, n = m + 3 + trial % 4;
    const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(900 + trial, m, n, 0.3);
    DualRun r;
    solve(r, p.lp, [&](simparam &par) { par.crash[1] = trial % 2 ? 90 : 0; });
    const Given g(r);
    r.checkoptimal("planted");
    const double want = plantedvalue(p);
    EXPECT_NEAR(r.objective(), want, 1e-9 * std::fmax(1.0, std::fabs(want))) << trial;
    g.expectsame(r, "planted");
  }
}

TEST(PsimplexOptimize, StandardFormPlanted) {
  for (int32_t trial = 0; trial < 6; trial++) {
    const int32_t m = 20 + 15 * trial, n = 2 * m + 5;
    const lyraxtest::PlantedLp p = lyraxtest::planted_lp(40 + trial, m, n, m / 2);
    DualRun r;
    solve(r, p.lp, [&](simparam &par) { par.crash[1] = trial % 2 ? 100 : 0; });
    r.checkoptimal("standard");
    EXPECT_NEAR(r.objective(), p.optimum, 1e-9 * std::fmax(1.0, std::fabs(p.optimum))) << trial;
  }
}

TEST(PsimplexOptimize, EmptyDimensions) {
  struct Case {
    int32_t m, n;
  } cases[] = {{0, 0}, {0, 3}, {3, 0}};
  for (const Case &c : cases) {
    const LpData d = lyraxtest::emptydims_lp(c.m, c.n);
    DualRun r;
    solve(r, d, [](simparam &) {});
    r.checkoptimal("empty");
    if (c.n == 3) EXPECT_DOUBLE_EQ(r.objective(), lyraxtest::kEmptyDimsOptimum);
  }
}

TEST(PsimplexOptimize, AssignmentAndTransportation) {
  std::mt19937 g(7);
  double want = 0.0;
  const LpData a = lyraxtest::assignment_lp(g, 60, &want);
  DualRun r;
  solve(r, a, [](simparam &) {});
  r.checkoptimal("assignment");
  EXPECT_NEAR(r.objective(), want, 1e-9 * std::fabs(want));
  const LpData t = lyraxtest::transportation_lp(g, 40, 60, &want);
  DualRun r2;
  solve(r2, t, [](simparam &) {});
  r2.checkoptimal("transportation");
  EXPECT_NEAR(r2.objective(), want, 1e-9 * std::fabs(want));
}

// Steepest edge and devex take the short way over the cube; every other
// selection reaches the optimum.
TEST(PsimplexOptimize, KleeMintyCubeBySelection) {
  const LpData d = lyraxtest::kleeminty_lp(10);
  for (int32_t sel = 0; sel <= 9; sel++) {
    DualRun r;
    solve(r, d, [&](simparam &par) { par.selection[1] = sel; });
    r.checkoptimal("klee-minty");
    EXPECT_NEAR(-r.objective(), 9765625.0, 1e-9 * 9765625.0) << sel;
    if (sel == 4 || sel == 5) EXPECT_LE(r.f.stat.counters[1][PSIMPLEX_CNT_ITER], 100) << sel;
  }
}

TEST(PsimplexOptimize, FarkasCertificatesAndRays) {
  for (int32_t trial = 0; trial < 6; trial++) {
    const int32_t m = 8 + 4 * trial, n = 2 * m;
    lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(1300 + trial, m, n, 0.3);
    LpData &d = p.lp;
    for (int32_t j = 0; j < n; j++) d.bkx[j] = LRX_BK_RA, d.blx[j] = p.x[j] - 1.0, d.bux[j] = p.x[j] + 1.0;
    const int32_t i0 = trial % m;
    double reach = 0.0;
    for (int32_t j = 0; j < n; j++)
      for (auto [i, v] : d.cols[j])
        if (i == i0) reach += std::fabs(v) * (1.0 + std::fabs(p.x[j]));
    d.row(i0, LRX_BK_FX, reach + 5.0, reach + 5.0, d.cc[i0]);
    DualRun r;
    solve(r, d, [](simparam &) {});
    ASSERT_EQ(r.solsta, 5) << trial;
    EXPECT_EQ(r.prosta, 4) << trial;
    // The certificate lies in y; its dual slacks are those of zero costs.
    std::vector<double> z(d.m + d.n, 0.0), zc(d.m), zu(d.m), zx(d.n), zxu(d.n);
    psimplex_splitduals(r.f.sys, &r.f.par, d.m, d.n, z.data(), z.data() + d.m, r.f.A->get(), r.f.y.data(), zc.data(),
                        zu.data(), zx.data(), zxu.data());
    lyraxtest::expect_farkas(d.bkc, d.blc, d.buc, d.bkx, d.blx, d.bux, aty(d), zc, zu, zx, zxu, 1e-8);
  }
  for (int32_t trial = 0; trial < 4; trial++) {
    const int32_t m = 6 + 3 * trial, n = m + 4;
    lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(1700 + trial, m, n, 0.3);
    LpData &d = p.lp;
    d.n += 1;
    d.bkx.push_back(LRX_BK_LO), d.blx.push_back(0.0), d.bux.push_back(1e30), d.c.push_back(-1.0 - trial);
    d.cols.emplace_back();
    DualRun r;
    solve(r, d, [](simparam &) {});
    ASSERT_EQ(r.solsta, 6) << trial;
    EXPECT_EQ(r.prosta, 5) << trial;
    lyraxtest::expect_ray(d.bkc, d.bkx, d.c, ax(d), r.f.xx, 1e-9);
  }
}

}  // namespace

namespace {

// d with copies of some columns scaled (parallel columns) and singleton
// columns on some rows, each with its own bounds and a proportional cost;
// every second column stores its entries in descending row order.
LpData withduplicates(const LpData &d, std::mt19937 &g) {
  LpData e = d;
  for (int32_t j = 0; j < e.n; j += 2) std::reverse(e.cols[j].begin(), e.cols[j].end());
  std::uniform_real_distribution<double> u(0.5, 2.0);
  for (int32_t j = 0; j < d.n; j += 3) {
    const double f = u(g) * (g() % 2 ? 1.0 : -1.0);
    std::vector<std::pair<int32_t, double>> col;
    for (auto [i, v] : d.cols[j]) col.push_back({i, v * f});
    e.cols.push_back(col);
    e.c.push_back(d.c[j] * f + 0.1);
    e.bkx.push_back(LRX_BK_RA), e.blx.push_back(0.0), e.bux.push_back(1.0 + u(g));
    e.n++;
  }
  for (int32_t i = 0; i < d.m; i += 2) {
    e.cols.push_back({{i, u(g)}});
    e.c.push_back(1.0 + u(g));
    e.bkx.push_back(LRX_BK_RA), e.blx.push_back(0.0), e.bux.push_back(i % 4 ? 3.0 : 2.0);
    e.n++;
  }
  return e;
}

// Every road ends at the optimum the dual simplex finds, with the caller's
// keys, bounds and costs handed back.
TEST(PsimplexOptimize, RoadsAgree) {
  std::mt19937 g(11);
  for (int32_t trial = 0; trial < 3; trial++) {
    const int32_t m = 15 + 10 * trial, n = 2 * m;
    lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(2100 + trial, m, n, 0.3);
    const LpData d = withduplicates(p.lp, g);
    DualRun ref;
    ref.start(d);
    ref.optimize();
    ref.checkoptimal("reference");
    const double want = ref.objective();
    auto check = [&](DualRun &r, const char *what, int32_t setting) {
      r.checkoptimal(what);
      EXPECT_NEAR(r.objective(), want, 1e-9 * std::fmax(1.0, std::fabs(want))) << what << " " << setting;
    };
    for (int32_t method = 0; method <= 3; method++) {
      DualRun r;
      solve(r, d, [&](simparam &par) { par.primalphaseone = method; });
      Given(ref).expectsame(r, "primal phase one");
      check(r, "primal phase one", method);
    }
    for (int32_t method = 1; method <= 3; method++) {
      DualRun r;
      r.start(d);
      r.f.par.hotstart = 0;
      r.f.par.dualphaseone = method;
      r.optimize();
      Given(ref).expectsame(r, "dual phase one");
      check(r, "dual phase one", method);
    }
    for (int32_t dupmode : {0, 2, 1}) {
      DualRun r;
      solve(r, d, [&](simparam &par) { par.exploitdupvec = dupmode; });
      Given(ref).expectsame(r, "duplicates");
      check(r, "duplicates", dupmode);
    }
  }
}

// A planted LP of 50 rows and 20000 columns of at least 4 entries: the
// restricted selection runs at 50 percent and reaches the optimum of the
// unrestricted run.
TEST(PsimplexOptimize, RestrictedSelectionAgrees) {
  const lyraxtest::PlantedLp p = lyraxtest::planted_lp(77, 50, 20000, 25, 0.0, true, false, 4);
  double got[2] = {0.0, 0.0};
  for (int32_t pct : {0, 50}) {
    DualRun r;
    r.start(p.lp);
    const Given g(r);
    r.f.par.hotstart = 0;
    r.f.par.primalrestrict = pct;
    r.poptimize();
    g.expectsame(r, "restricted");
    r.checkoptimal("restricted");
    got[pct ? 1 : 0] = r.objective();
    EXPECT_NEAR(r.objective(), p.optimum, 1e-9 * std::fmax(1.0, std::fabs(p.optimum))) << pct;
    // The restricted selection leaves a hot start for the main solve.
    EXPECT_EQ(r.f.par.hotstart != 0, pct != 0) << pct;
  }
  EXPECT_NEAR(got[0], got[1], 1e-9 * std::fmax(1.0, std::fabs(got[0])));
}

}  // namespace

namespace {

TEST(PsimplexOptimize, WorkSizes) {
  for (auto [m, n] : std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {10, 20}, {7, 3}}) {
    int64_t a, b, c, d;
    psimplex_worksizes(m, n, &a, &b, &c, &d);
    EXPECT_EQ(std::vector<int64_t>({a, b, c, d}),
              std::vector<int64_t>({25 * m + 15 * n + 2, 8 * m + 6 * n, 9 * m + 4 * n, 13 * m + 2 * n}));
  }
}

// The settings, the LU threshold and the update rule after a call; a solve
// stopped by the iteration limit gets the duals of the basis it left.
TEST(PsimplexOptimize, EntryStateAndDualsOfAnUnfinishedSolve) {
  const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(31, 20, 30, 0.3);
  DualRun r;
  r.start(p.lp);
  r.f.par.hotstart = 0;
  r.f.par.debuglevel = 0;
  r.f.par.maxiter[1] = 3;
  r.f.par.refactorfreq[1] = 7;
  int32_t before = 0;
  ludat_getthreshold(r.f.lu, 1, &before);
  ludat_setpivotrule(r.f.lu, 2);
  r.poptimize();
  EXPECT_EQ(r.f.stat.status, 4);
  EXPECT_EQ(r.solsta, 0);
  EXPECT_EQ(r.f.par.debuglevel, 0);
  int32_t after = 0;
  ludat_getthreshold(r.f.lu, 1, &after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(ludat_getpivotrule(r.f.lu), 1);
  const LpData &d = p.lp;
  for (int32_t i = 0; i < d.m; i++) EXPECT_NEAR(r.f.dc[i] - r.f.suc[i], d.cc[i] + r.f.y[i], 1e-12) << i;
  for (int32_t j = 0; j < d.n; j++) {
    double s = d.c[j];
    for (auto [i, v] : d.cols[j]) s -= v * r.f.y[i];
    EXPECT_NEAR(r.f.dx[j] - r.f.sux[j], s, 1e-9) << j;
    EXPECT_TRUE(r.f.dx[j] == 0.0 || r.f.sux[j] == 0.0);
  }
  for (int32_t q = 0; q < d.m; q++) {
    const int32_t v = r.f.head[q];
    const double dv = v < d.m ? r.f.dc[v] - r.f.suc[v] : r.f.dx[v - d.m] - r.f.sux[v - d.m];
    EXPECT_NEAR(dv, 0.0, 1e-9) << q;
  }
}

// Progress codes in order; none of the entry's own without report and
// summary.
TEST(PsimplexOptimize, ProgressCodes) {
  const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(32, 20, 30, 0.3);
  DualRun r;
  r.start(p.lp);
  r.f.par.hotstart = 0;
  r.f.par.logfreq[1] = 1;
  r.poptimize(true, 1);
  r.checkoptimal("codes");
  ASSERT_GE(r.codes.size(), 5u);
  EXPECT_EQ(r.codes[0], 44);
  EXPECT_EQ(r.codes[1], 45);
  EXPECT_EQ(r.codes[2], 46);
  EXPECT_EQ(r.codes.back(), 49);
  for (size_t k = 3; k + 1 < r.codes.size(); k++) EXPECT_TRUE(r.codes[k] == 47 || r.codes[k] == 48) << k;
  // On the dualized problem the same codes arrive as 56 to 61.
  DualRun t;
  t.start(p.lp);
  t.f.par.hotstart = 0;
  t.f.par.logfreq[1] = 1;
  t.f.stat.kindswap = 1;
  t.poptimize(true, 1);
  ASSERT_EQ(t.codes.size(), r.codes.size());
  for (size_t k = 0; k < r.codes.size(); k++) EXPECT_EQ(t.codes[k], r.codes[k] + 12) << k;
  DualRun q;
  q.start(p.lp);
  q.f.par.hotstart = 0;
  q.f.par.logfreq[1] = 0;
  q.poptimize(true, 0);
  q.checkoptimal("silent");
  // Only the iteration loop's phase-end code remains.
  for (int32_t code : q.codes) EXPECT_EQ(code, 48);
  // The first nonzero status stands: a start answer of 0 after a set
  // status leaves it.
  DualRun s;
  s.start(p.lp);
  s.f.par.hotstart = 0;
  s.f.stat.status = 1;
  s.poptimize(true, 1);
  EXPECT_EQ(s.f.stat.status, 1);
  EXPECT_EQ(s.solsta, 0);
}

// Finite bounds all zero: min -x0 + 3 x1 + 2 x2 + x3 + cfix over x >= 0
// with x0 <= x1, x1 = x2 and x3 <= 2 x0: bounded, the zero point optimal,
// the slack basis dual infeasible.
LpData zerobounds() {
  LpData d(3, 4);
  d.row(0, LRX_BK_UP, -1e30, 0.0), d.row(1, LRX_BK_FX, 0.0, 0.0), d.row(2, LRX_BK_UP, -1e30, 0.0);
  const double cost[] = {-1.0, 3.0, 2.0, 1.0};
  for (int32_t j = 0; j < 4; j++) d.var(j, LRX_BK_LO, 0.0, 1e30, cost[j]);
  d.entry(0, 0, 1.0), d.entry(0, 1, -1.0), d.entry(1, 1, 1.0), d.entry(1, 2, -1.0), d.entry(2, 3, 1.0);
  d.entry(2, 0, -2.0);
  return d;
}

TEST(PsimplexOptimize, AllZeroBoundsRoad) {
  struct Case {
    int32_t cut;      // 0 none, 1 lower cut active
    double lowercut;  // in the loop's terms (the objective with cfix)
    int32_t maxiter;
    int32_t status, solsta;
  } cases[] = {
      {0, 0.0, 100, 0, 1},   // the dual simplex proves the zero point optimal
      {1, 3.0, 100, 0, 1},   // a cut below cfix = 5 does not stop the solve
      {1, 6.0, 100, 15, 2},  // a cut above the zero point's objective does
      {0, 0.0, 0, 4, 2},     // a solution status left at 0 becomes 2
  };
  for (const Case &c : cases) {
    DualRun r;
    r.start(zerobounds());
    r.f.par.hotstart = 0;
    r.f.par.lowercutactive = c.cut, r.f.par.lowercut = c.lowercut;
    r.f.par.maxiter[1] = r.f.par.maxiter[2] = c.maxiter;
    r.poptimize(false, 0, 5.0);
    EXPECT_EQ(r.f.stat.status, c.status) << c.lowercut;
    EXPECT_EQ(r.solsta, c.solsta) << c.lowercut;
    if (c.solsta == 1) r.checkoptimal("zero bounds");
    EXPECT_EQ(r.objective() + 5.0, 5.0);
    for (double v : r.f.xx) EXPECT_EQ(v, 0.0);
    if (c.status == 15) EXPECT_EQ(r.f.stat.counters[2][0] + r.f.stat.counters[1][0], 0);
  }
}

}  // namespace

namespace {

// Every allocation of a run made to fail in turn: status 1, nothing leaked,
// the caller's keys, bounds and costs as given (the relaxation and the
// duplicate-column scaling undone). The dual phase one's primal road with
// reporting on: a failure at its compression is not turned into a solve by
// the start report's answer.
TEST(PsimplexOptimize, FailingAllocatorSweep) {
  std::mt19937 g(5);
  const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(91, 12, 18, 0.3);
  const LpData d = withduplicates(p.lp, g);
  struct Setting {
    int32_t dupvec, phaseone, dualroad;
  } settings[] = {{2, 0, 0}, {0, 1, 0}, {0, 3, 0}, {0, 0, 3}};
  for (const Setting &st : settings) {
    int32_t failures = 0;
    for (int64_t k = 1; k < 2000; k++) {
      lyraxtest::FailAlloc fa;
      sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                  lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
      ASSERT_NE(sys, nullptr);
      {
        DualRun r(sys);
        r.start(d);
        const Given given(r);
        r.f.par.hotstart = 0;
        r.f.par.exploitdupvec = st.dupvec, r.f.par.primalphaseone = st.phaseone, r.f.par.dualphaseone = st.dualroad;
        fa.fail_at = fa.count + k;
        if (st.dualroad) r.optimize(true, 1);
        else r.poptimize(true, 1);
        fa.fail_at = 0;
        given.expectsame(r, "sweep");
        if (fa.failed) {
          EXPECT_EQ(r.f.stat.status, 1) << k;
          failures++;
        } else {
          r.checkoptimal("sweep");
        }
      }
      sysenv_delete(&sys);
      EXPECT_EQ(fa.live, 0) << k;
      if (!fa.failed) break;
    }
    EXPECT_GT(failures, 0);
  }
}

}  // namespace
