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

lyraxtest::Product aty(const LpData &d) {
  return [&d](const std::vector<double> &y) {
    std::vector<double> r(d.n, 0.0);
    for (int32_t j = 0; j < d.n; j++)
      for (auto [i, v] : d.cols[j]) r[j] += v * y[i];
    return r;
  };
}

lyraxtest::Product ax(const LpData &d) {
  return [&d](const std::vector<double> &x) {
    std::vector<double> r(d.m, 0.0);
    for (int32_t j = 0; j < d.n; j++)
      for (auto [i, v] : d.cols[j]) r[i] += v * x[j];
    return r;
  };
}

double plantedvalue(const lyraxtest::PlantedKeysLp &p) {
  double s = 0.0;
  for (int32_t j = 0; j < p.lp.n; j++) s += p.lp.c[j] * p.x[j];
  for (int32_t i = 0; i < p.lp.m; i++) s += p.lp.cc[i] * p.xc[i];
  return s;
}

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
    LpData d(c.m, c.n);
    for (int32_t i = 0; i < c.m; i++) d.row(i, i == 0 ? LRX_BK_FR : i == 1 ? LRX_BK_LO : LRX_BK_RA, -1.0, 2.0);
    for (int32_t j = 0; j < c.n; j++)
      d.var(j, j == 0 ? LRX_BK_RA : j == 1 ? LRX_BK_LO : LRX_BK_UP, -1.0, 2.0, j == 0 ? -1.0 : j == 1 ? 3.0 : -2.0);
    DualRun r;
    solve(r, d, [](simparam &) {});
    r.checkoptimal("empty");
    if (c.n == 3) EXPECT_DOUBLE_EQ(r.objective(), -1.0 * 2.0 + 3.0 * -1.0 + -2.0 * 2.0);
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
// columns on some rows, each with its own bounds and a proportional cost.
LpData withduplicates(const LpData &d, std::mt19937 &g) {
  LpData e = d;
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
    solve(r, p.lp, [&](simparam &par) { par.primalrestrict = pct; });
    const Given g(r);
    r.checkoptimal("restricted");
    got[pct ? 1 : 0] = r.objective();
    EXPECT_NEAR(r.objective(), p.optimum, 1e-9 * std::fmax(1.0, std::fabs(p.optimum))) << pct;
    // The restricted selection leaves a hot start for the main solve.
    EXPECT_EQ(r.f.par.hotstart != 0, pct != 0) << pct;
  }
  EXPECT_NEAR(got[0], got[1], 1e-9 * std::fmax(1.0, std::fabs(got[0])));
}

}  // namespace
