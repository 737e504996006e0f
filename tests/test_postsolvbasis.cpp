// Postsolve of a basis: an optimal basis of the reduced problem, found by the dual simplex, is
// replayed through the reduction stack in basis mode and must come back as an optimal basis of
// the original problem: numcon basic items, a nonsingular basis matrix, nonbasic items at their
// bounds, values and duals feasible and complementary, the known optimum.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "prslv/postsolv.h"
#include "support/dualfix.h"
#include "support/prslvfix.h"

using namespace lyraxtest;

namespace {

// The reduced problem as presolve left it: the rows that are not free and the columns that are
// not fixed, row objectives folded into the columns' costs.
struct Reduced {
  LpData d;
  std::vector<int32_t> rmap, cmap;
};

Reduced reducedlp(const Presolve &p) {
  const int32_t m = p.d.m, n = p.d.n;
  Reduced r;
  r.rmap.assign(m, -1), r.cmap.assign(n, -1);
  int32_t mr = 0, nr = 0;
  for (int32_t i = 0; i < m; i++)
    if (p.bkc[i] != LRX_BK_FR) r.rmap[i] = mr++;
  for (int32_t j = 0; j < n; j++)
    if (p.bkx[j] != LRX_BK_FX) r.cmap[j] = nr++;
  r.d = LpData(mr, nr);
  auto lo = [](double v) { return v <= -1e30 ? -kInf : v; };
  auto up = [](double v) { return v >= 1e30 ? kInf : v; };
  for (int32_t i = 0; i < m; i++) {
    const int32_t k = r.rmap[i];
    if (k < 0) continue;
    r.d.bkc[k] = p.bkc[i], r.d.blc[k] = lo(p.blc[i]), r.d.buc[k] = up(p.buc[i]);
  }
  const spmat *a = p.obj->acol;
  for (int32_t j = 0; j < n; j++) {
    const int32_t k = r.cmap[j];
    if (k < 0) continue;
    r.d.bkx[k] = p.bkx[j], r.d.blx[k] = lo(p.blx[j]), r.d.bux[k] = up(p.bux[j]);
    double c = p.cx[j];
    for (int64_t q = a->beg[j]; q < a->end[j]; q++) {
      const int32_t i = a->sub[q];
      if (r.rmap[i] < 0) continue;
      c += p.cc[i] * a->val[q];
      r.d.entry(r.rmap[i], k, a->val[q]);
    }
    r.d.c[k] = c;
  }
  return r;
}

// The reduced basic solution at full size, as the driver expands it: a removed row is free and
// basic with the dual of a free row, a removed column is fixed with its cost as reduced cost.
void expand(const Presolve &p, const Reduced &r, const DualBasis &f, SolArrays &s) {
  const int32_t m = p.d.m, n = p.d.n;
  prslvsolblock b{};
  s.attach(b, m, n, 1);
  for (int32_t i = 0; i < m; i++) {
    const int32_t k = r.rmap[i];
    if (k < 0) {
      s.skc[i] = LRX_SK_BAS, s.y[i] = -p.cc[i];
      continue;
    }
    s.skc[i] = f.skc[k], s.xc[i] = f.xc[k], s.y[i] = f.y[k] - p.cc[i], s.slc[i] = f.dc[k], s.suc[i] = f.suc[k];
  }
  for (int32_t j = 0; j < n; j++) {
    const int32_t k = r.cmap[j];
    if (k < 0) {
      s.skx[j] = LRX_SK_FIX, s.xx[j] = p.blx[j];
      s.slx[j] = std::max(p.cx[j], 0.0), s.sux[j] = std::max(-p.cx[j], 0.0);
      continue;
    }
    s.skx[j] = f.skx[k], s.xx[j] = f.xx[k], s.slx[j] = f.dx[k], s.sux[j] = f.sux[k];
  }
}

// Nonbasic items rest at the bound their key names, and the basis matrix (slack columns for
// basic rows, A's columns for basic variables) has full rank.
void expect_basis(const LpData &d, const SolArrays &s, const std::string &what) {
  const int32_t m = d.m, n = d.n;
  const double tol = 1e-7;
  auto atbound = [&](int32_t sk, int32_t bk, double lo, double up, double x, const char *kind, int32_t k) {
    if (sk == LRX_SK_LOW) EXPECT_NEAR(x, lo, tol * (1 + std::fabs(lo))) << what << kind << k;
    if (sk == LRX_SK_UPR) EXPECT_NEAR(x, up, tol * (1 + std::fabs(up))) << what << kind << k;
    if (sk == LRX_SK_FIX) EXPECT_EQ(bk, LRX_BK_FX) << what << kind << k;
    if (sk == LRX_SK_LOW || sk == LRX_SK_FIX) EXPECT_TRUE(usimplex_haslower(bk)) << what << kind << k;
    if (sk == LRX_SK_UPR) EXPECT_TRUE(usimplex_hasupper(bk)) << what << kind << k;
    EXPECT_TRUE(sk >= LRX_SK_BAS && sk <= LRX_SK_FIX) << what << kind << k << " key " << sk;
  };
  for (int32_t i = 0; i < m; i++) atbound(s.skc[i], d.bkc[i], d.blc[i], d.buc[i], s.xc[i], " row ", i);
  for (int32_t j = 0; j < n; j++) atbound(s.skx[j], d.bkx[j], d.blx[j], d.bux[j], s.xx[j], " col ", j);
  std::vector<double> B;
  int32_t p = 0;
  for (int32_t i = 0; i < m; i++)
    if (s.skc[i] == LRX_SK_BAS) {
      B.resize((size_t)(p + 1) * m, 0.0);
      B[(size_t)p * m + i] = -1.0, p++;
    }
  for (int32_t j = 0; j < n; j++)
    if (s.skx[j] == LRX_SK_BAS) {
      B.resize((size_t)(p + 1) * m, 0.0);
      for (auto [i, v] : d.cols[j]) B[(size_t)p * m + i] += v;
      p++;
    }
  ASSERT_EQ(p, m) << what;
  if (m == 0) return;
  std::vector<lapack_int> piv(m);
  ASSERT_EQ(LAPACKE_dgetrf(LAPACK_COL_MAJOR, m, m, B.data(), m, piv.data()), 0) << what << ": singular basis";
  double big = 0.0, small = INFINITY;
  for (int32_t k = 0; k < m; k++) {
    big = std::max(big, std::fabs(B[(size_t)k * m + k]));
    small = std::min(small, std::fabs(B[(size_t)k * m + k]));
  }
  EXPECT_GT(small, 1e-11 * big) << what << ": numerically singular basis";
}

// Presolve d, solve the reduced problem by the dual simplex, postsolve its basis and check it.
void basistruth(const LpData &d, double optimum, const std::string &what) {
  Presolve p(d);
  ASSERT_EQ(p.run(), 0) << what;
  ASSERT_TRUE(p.stat.prosta == 0 || p.stat.prosta == 1) << what;
  const Reduced r = reducedlp(p);
  DualRun run;
  SolArrays s;
  if (r.d.m > 0 && r.d.n > 0) {
    run.start(r.d);
    run.optimize();
    ASSERT_EQ(run.solsta, 1) << what << ": the dual simplex on the reduced problem";
  } else {
    run.f.load(r.d);
    for (int32_t k = 0; k < r.d.n; k++) {
      // No rows: each column at the bound its cost points to.
      const double c = r.d.c[k];
      run.f.skx[k] = c >= 0 ? LRX_SK_LOW : LRX_SK_UPR;
      run.f.xx[k] = c >= 0 ? r.d.blx[k] : r.d.bux[k];
      run.f.dx[k] = std::max(c, 0.0), run.f.sux[k] = std::max(-c, 0.0);
    }
  }
  expand(p, r, run.f, s);
  ASSERT_EQ(postsolv_postsolvebasis(&p.par, p.obj, &p.stat, 0, 1, s.skc.data(), s.skx.data(), s.xc.data(),
                                    s.xx.data(), s.y.data(), s.slc.data(), s.suc.data(), s.slx.data(),
                                    s.sux.data()),
            0)
      << what << " " << testing::PrintToString(p.rtypes());
  EXPECT_EQ(p.stat.runs[9], 1);
  unreduce_restore(&p.par, p.obj);
  expect_optimal_basic(d, s.skc, s.skx, s.xc, s.xx, s.y, s.slc, s.suc, s.slx, s.sux, optimum, what.c_str());
  expect_basis(d, s, what);
}

// The table LPs of presolve, each holding the records of one family of reductions.
TEST(PostsolveBasis, TableLpsGiveOptimalBases) {
  const struct {
    const char *file;
    double optimum;
  } lps[] = {{"forcing", 4.0},    {"forcingup", 1.0}, {"redundant", 4.0 / 3.0}, {"rangedside", 1.0},
             {"fixedvar", 5.0},   {"singletons", 3.0}, {"chain", 5.0},          {"emptyrow", 4.0},
             {"untouched", -14.0 / 5.0}, {"dominated", 3.0}, {"emptyfree", 2.0},
             {"fixside", -2.5},  {"singeq", 7.0},    {"dupslack", 1.0},
             {"dchain", 2.0},    {"forcingvar", 0.0}, {"relaxed", 6.0},  {"elimfree", 8.0},
             {"doubleton", 4.0}};
  for (const auto &t : lps) {
    LpData d;
    ASSERT_TRUE(readlp(std::string(LYRAX_TEST_DATA_DIR) + "/presolve/" + t.file + ".mps", d));
    basistruth(d, t.optimum, t.file);
  }
}

// Netlib LPs whose stacks hold most kinds presolve records on real data. (On etamacro the dual
// simplex leaves a row 7e-8 dual infeasible, within its tolerance, and the singleton column of
// that row takes it back divided by its coefficient 0.01: past this test's fixed 1e-7.)
TEST(PostsolveBasis, SmallNetlibLpsGiveOptimalBases) {
  const struct {
    const char *name;
    double optimum;
  } lps[] = {{"afiro", -464.7531428571}, {"sc50a", -64.575077059}, {"adlittle", 225494.96316},
             {"blend", -30.812149846}, {"share2b", -415.73224074}, {"kb2", -1749.9001299},
             {"scfxm2", 36660.261565}, {"standata", 1257.6995}, {"stair", -251.26695119},
             {"tuff", 0.29214776509}, {"agg2", -20239252.356}, {"cycle", -5.2263930249}, {"scagr25", -14753433.061},
             {"degen2", -1435.178}, {"ship04s", 1798714.7004}, {"israel", -896644.82186}, {"brandy", 1518.5098965},
             {"capri", 2690.0129138}, {"boeing1", -335.21356751}, {"lotfi", -25.264706062}, {"e226", -11.638929066},
             {"grow7", -47787811.815}, {"sctap1", 1412.25}, {"scsd1", 8.6666666743}, {"bandm", -158.62801845},
             {"beaconfd", 33592.485807}, {"seba", 15711.6}, {"stocfor1", -41131.976219}};
  for (const auto &t : lps) {
    const std::string path = lyraxtest::shared_data((std::string("netlib/") + t.name + ".mps.gz").c_str());
    if (!lyraxtest::file_exists(path)) GTEST_SKIP() << "the Netlib files are not in ../shared/data";
    LpData d;
    ASSERT_TRUE(readlp(path, d, true)) << t.name;
    basistruth(d, t.optimum, t.name);
  }
}

}  // namespace
