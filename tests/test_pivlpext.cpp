// Basis LU with artificials: factoring all-artificial and structurally
// singular heads, the status of every LU answer, the refinements of the
// basic values and the duals against their equations, the work sizes and
// the shared head helpers of basis identification.
#include <gtest/gtest.h>

#include <string>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "basic/purif.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lufslv.h"
#include "lu/lufac.h"
#include "lyrax.h"
#include "pivot/pivlpext.h"
#include "support/lutest.h"
#include "support/ordertest.h"

namespace {

using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;

struct Fix {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  int32_t m, n;
  lyraxtest::SpCols acol, arow;
  ludat *lu = nullptr;
  std::vector<int32_t> iwork, oskc, oskx;
  std::vector<double> dwork;
  Fix(int32_t rows, const Cols &c)
      : m(rows), n((int32_t)c.size()), acol(sys, rows, c), arow(sys, (int32_t)c.size(), lyraxtest::lu_transpose(rows, c)),
        oskc(rows, LRX_SK_LOW), oskx(c.size(), LRX_SK_LOW) {
    EXPECT_EQ(ludat_create(sys, m, m, &lu), 0);
    int32_t a, d;
    lufac_worksizes32(m, m, &a, &d);
    iwork.assign(std::max(a, 2 * m) + 8, 0);
    dwork.assign(std::max(d, 2 * m) + 8, 0.0);
  }
  ~Fix() {
    ludat_destroy(&lu);
    sysenv_delete(&sys);
  }
  int32_t refactor(std::vector<purifhead> &head, std::vector<double> &xb, std::vector<double> &xx, int32_t *nart,
                   const int32_t *iinv = nullptr, const int32_t *inew = nullptr) {
    return pivlpext_refactor(sys, 0, m, m, n, iinv, inew, acol.get(), head.data(), oskc.data(), oskx.data(), nullptr,
                             xx.data(), xb.data(), nullptr, 0, lu, nart, (int64_t)iwork.size(), iwork.data(),
                             (int64_t)dwork.size(), dwork.data());
  }
};

TEST(Pivlpext, AllArtificialBasisFactorsWithFullRankInBothForms) {
  for (int32_t permuted = 0; permuted < 2; permuted++) {
    Fix f(4, Cols{{{0, 1.0}, {2, 3.0}}, {{1, 2.0}}});
    std::vector<purifhead> head(4);
    std::vector<int32_t> id(4);
    for (int32_t i = 0; i < 4; i++) head[i] = {PURIF_ART, i}, id[i] = i;
    std::vector<double> xb(4, 0.0), xx(2, 0.0);
    int32_t nart = -1;
    EXPECT_EQ(f.refactor(head, xb, xx, &nart, permuted ? id.data() : nullptr, permuted ? id.data() : nullptr), 0);
    EXPECT_EQ(nart, 0);
    int32_t rank = 0;
    lufac_getrank(f.lu, &rank);
    EXPECT_EQ(rank, 4);
    EXPECT_TRUE(ludat_isfactored(f.lu));
    for (int32_t i = 0; i < 4; i++) EXPECT_EQ(head[i].kind, PURIF_ART);
  }
}

TEST(Pivlpext, SingularBasisTakesArtificialsOfUncoveredRows) {
  // x0 and x1 both live in row 0 only, x2 covers rows 0 and 2: row 1 is
  // uncovered, so one of x0 and x1 leaves for the artificial of row 1.
  Fix f(3, Cols{{{0, 1.0}}, {{0, 2.0}}, {{0, 1.0}, {2, 4.0}}});
  std::vector<purifhead> head = {{PURIF_VAR, 0}, {PURIF_VAR, 1}, {PURIF_VAR, 2}};
  std::vector<double> xb = {0.5, 0.7, 0.9}, xx(3, 0.0);
  f.oskx = {LRX_SK_BAS, LRX_SK_BAS, LRX_SK_BAS};
  int32_t nart = -1;
  EXPECT_EQ(f.refactor(head, xb, xx, &nart), 0);
  EXPECT_EQ(nart, 1);
  EXPECT_TRUE(ludat_isfactored(f.lu));
  int32_t arts = 0;
  for (int32_t p = 0; p < 3; p++) {
    if (head[p].kind != PURIF_ART) continue;
    arts++;
    EXPECT_EQ(head[p].index, 1);
    EXPECT_TRUE(p == 0 || p == 1);
    EXPECT_EQ(f.oskx[p], LRX_SK_SUPBAS);
    EXPECT_EQ(xx[p], p == 0 ? 0.5 : 0.7);
    EXPECT_EQ(xb[p], 0.0);
  }
  EXPECT_EQ(arts, 1);
  EXPECT_EQ(f.oskx[2], LRX_SK_BAS);
  // The new head is nonsingular: it factors at full rank with nothing inserted.
  EXPECT_EQ(f.refactor(head, xb, xx, &nart), 0);
  EXPECT_EQ(nart, 0);
}

TEST(Pivlpext, EveryLuAnswerGivesAStatus) {
  // 13 (complete but poor) is a factor; 12 and 21 (storage full) and any
  // unknown answer are "no complete factor"; none ends the process.
  const struct {
    int32_t code, status;
  } cases[] = {{LU_OK, 0}, {LU_UNSTABLE, 0}, {LU_NOMEMORY, 1}, {LU_STOP, 6}, {LU_NOSTORE, 10},
               {LU_SOURCEFULL, 10}, {LU_IWORKSHORT, 10}, {LU_BADINDEX, 10}, {99, 10}};
  for (auto &c : cases) EXPECT_EQ(pivlpext_lustatus(c.code), c.status) << c.code;
}

Cols randomcols(std::mt19937 &g, int32_t m, int32_t n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Cols c(n);
  for (int32_t j = 0; j < n; j++) {
    c[j].push_back({j % m, 2.0 + u(g)});
    for (int32_t i = 0; i < m; i++)
      if (i != j % m && u(g) > 0.4) c[j].push_back({i, u(g)});
  }
  return c;
}

// A store of one entry overflows at the load: the overflow grows the store
// and starts over, until the basis is factored, in both the direct and the
// permuted form; the factor solves.
TEST(Pivlpext, StorageOverflowsGrowTheStoreUntilTheFactorFits) {
  for (int32_t permuted = 0; permuted < 2; permuted++) {
    std::mt19937 g(11 + permuted);
    const int32_t m = 8;
    const Cols cols = randomcols(g, m, m);
    Fix f(m, cols);
    ASSERT_EQ(ludat_resize(__FILE__, __LINE__, f.lu, 1), 0);
    std::vector<purifhead> head(m);
    std::vector<int32_t> id(m);
    for (int32_t i = 0; i < m; i++) head[i] = {PURIF_VAR, i}, id[i] = i;
    f.oskx.assign(m, LRX_SK_BAS);
    std::vector<double> xb(m, 0.0), xx(m, 0.0);
    int32_t nart = -1;
    ASSERT_EQ(f.refactor(head, xb, xx, &nart, permuted ? id.data() : nullptr, permuted ? id.data() : nullptr), 0);
    EXPECT_EQ(nart, 0);
    ASSERT_TRUE(ludat_isfactored(f.lu));
    EXPECT_GT(ludat_getcapacity(f.lu), 1);
    std::vector<double> z(m), bz(m, 0.0), back(m);
    for (int32_t k = 0; k < m; k++) {
      z[k] = 1.0 + k;
      for (auto [i, v] : cols[k]) bz[i] += v * z[k];
    }
    lufslv_ftrandense(f.lu, bz.data(), back.data());
    for (int32_t k = 0; k < m; k++) EXPECT_NEAR(back[k], z[k], 1e-10 * (1.0 + k)) << k;
  }
}

TEST(Pivlpext, RefinementsSatisfyTheirEquations) {
  std::mt19937 g(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int32_t m = 6, n = 9;
  Fix f(m, randomcols(g, m, n));
  // Positions 0..3 hold x0..x3, 4 the constraint activity of row 4, 5 the artificial of row 5.
  std::vector<purifhead> head = {{PURIF_VAR, 0}, {PURIF_VAR, 1}, {PURIF_VAR, 2}, {PURIF_VAR, 3}, {PURIF_CON, 4},
                                 {PURIF_ART, 5}};
  std::vector<double> xb(m), xx(n), xc(m), blc(m, 0.0);
  for (auto &v : xb) v = u(g);
  for (auto &v : xx) v = u(g);
  for (auto &v : xc) v = u(g);
  int32_t nart = -1;
  ASSERT_EQ(f.refactor(head, xb, xx, &nart), 0);
  ASSERT_EQ(nart, 0);
  EXPECT_EQ(pivlpext_refineprimal(f.sys, m, n, f.acol.get(), f.arow.get(), nullptr, blc.data(), nullptr, head.data(),
                                  xc.data(), xx.data(), xb.data(), f.lu, (int64_t)f.dwork.size(), f.dwork.data()),
            0);
  // A xx - xc + artificial = 0, and the basic values agree with xx and xc.
  std::vector<double> r(m, 0.0);
  double scale = 1.0;
  for (int32_t j = 0; j < n; j++)
    for (int64_t p = f.acol.a.beg[j]; p < f.acol.a.end[j]; p++) r[f.acol.a.sub[p]] += f.acol.a.val[p] * xx[j];
  for (int32_t i = 0; i < m; i++) r[i] -= xc[i], scale = std::max(scale, std::fabs(xc[i]));
  r[5] += xb[5];
  for (int32_t i = 0; i < m; i++) EXPECT_LE(std::fabs(r[i]), 1e-12 * scale) << i;
  for (int32_t p = 0; p < 4; p++) EXPECT_EQ(xx[p], xb[p]);
  EXPECT_EQ(xc[4], xb[4]);
  for (double v : f.dwork) EXPECT_EQ(v, 0.0);

  // The dual step: at its tolerance nothing moves, above it the basic
  // reduced costs vanish.
  std::vector<double> c(n), y(m), cc(m);
  for (auto &v : c) v = u(g);
  for (auto &v : y) v = u(g);
  for (auto &v : cc) v = u(g);
  auto redcost = [&](const std::vector<double> &yy) {
    double w = 0.0;
    for (int32_t p = 0; p < m; p++) {
      double d;
      if (head[p].kind == PURIF_ART) d = -yy[head[p].index];
      else if (head[p].kind == PURIF_CON) d = cc[head[p].index] + yy[head[p].index];
      else d = c[head[p].index] - spmat_dotvec(f.acol.get(), head[p].index, yy.data());
      w = std::max(w, std::fabs(d));
    }
    return w;
  };
  const double w0 = redcost(y);
  std::vector<double> y0 = y;
  EXPECT_EQ(pivlpext_refinedual(w0, f.sys, m, n, f.acol.get(), cc.data(), c.data(), head.data(), y.data(), f.lu,
                                (int64_t)f.dwork.size(), f.dwork.data()),
            w0);
  EXPECT_EQ(y, y0);
  pivlpext_refinedual(0.0, f.sys, m, n, f.acol.get(), cc.data(), c.data(), head.data(), y.data(), f.lu,
                      (int64_t)f.dwork.size(), f.dwork.data());
  EXPECT_LE(redcost(y), 1e-12 * (1.0 + w0));

  // The iterated form has no constraint costs and a bound scaled by the
  // largest basic cost; from a perturbed y it ends below that bound, and the
  // largest reduced cost it reports is that of the final y.
  std::fill(cc.begin(), cc.end(), 0.0);
  for (auto &v : y) v += 0.1 * u(g);
  double cmax = 0.0, wlast = -1.0;
  for (int32_t p = 0; p < m; p++)
    if (head[p].kind == PURIF_VAR) cmax = std::max(cmax, std::fabs(c[head[p].index]));
  const double bound = pivlpext_refinedualiter(1e-11, 5, f.sys, m, f.acol.get(), c.data(), head.data(), y.data(), f.lu,
                                               &wlast, (int64_t)f.dwork.size(), f.dwork.data());
  EXPECT_DOUBLE_EQ(bound, std::max(1.0, cmax) * 1e-11);
  EXPECT_LE(wlast, bound);
  EXPECT_DOUBLE_EQ(wlast, redcost(y));

  // The basis written as text: dimension, entry count, one line per entry.
  const std::string path = ::testing::TempDir() + "pivlpext_basis.txt";
  ASSERT_EQ(pivlpext_writebasis(path.c_str(), m, m, nullptr, f.acol.get(), head.data()), 0);
  FILE *in = fopen(path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  int32_t dim = -1;
  long long cnt = -1;
  ASSERT_EQ(fscanf(in, "%d %lld", &dim, &cnt), 2);
  EXPECT_EQ(dim, m);
  std::vector<double> bz(m, 0.0), ones(m, 1.0);
  int32_t i, p;
  double v;
  long long lines = 0;
  while (fscanf(in, "%d %d %lf", &i, &p, &v) == 3) bz[i] += v * (1.0 + p), lines++;
  fclose(in);
  std::remove(path.c_str());
  EXPECT_EQ(lines, cnt);
  // Against B z with z_p = 1 + p built from the head.
  std::vector<double> ref(m, 0.0);
  for (int32_t q = 0; q < m; q++) {
    if (head[q].kind == PURIF_VAR)
      for (int64_t t = f.acol.a.beg[head[q].index]; t < f.acol.a.end[head[q].index]; t++)
        ref[f.acol.a.sub[t]] += f.acol.a.val[t] * (1.0 + q);
    else
      ref[head[q].index] += (head[q].kind == PURIF_CON ? -1.0 : 1.0) * (1.0 + q);
  }
  for (int32_t r = 0; r < m; r++) EXPECT_NEAR(bz[r], ref[r], 1e-8 * (1.0 + std::fabs(ref[r]))) << r;
}

TEST(Pivlpext, CompleteBasisFillsUncoveredRowsWithArtificials) {
  Fix f(4, {{{0, 2.0}, {1, 1.0}}, {{1, 3.0}}, {{0, 1.0}}, {{0, 4.0}}});
  for (bool own : {false, true}) {
    std::vector<purifhead> head = {{PURIF_VAR, 0}, {PURIF_VAR, 1}, {PURIF_VAR, 2}, {PURIF_VAR, 3}};
    ASSERT_EQ(pivlpext_completebasis(f.sys, 4, 2, f.acol.get(), head.data(), own ? nullptr : f.lu,
                                     (int64_t)f.iwork.size(), f.iwork.data(), (int64_t)f.dwork.size(),
                                     f.dwork.data()),
              0);
    EXPECT_EQ(head[0].index, 0);
    EXPECT_EQ(head[1].index, 1);
    ASSERT_EQ(head[2].kind, PURIF_ART);
    ASSERT_EQ(head[3].kind, PURIF_ART);
    EXPECT_EQ(std::min(head[2].index, head[3].index), 2);
    EXPECT_EQ(std::max(head[2].index, head[3].index), 3);
    if (!own) {
      // The LU factors the completed head: B z = b is solved back to z.
      ASSERT_TRUE(ludat_isfactored(f.lu));
      std::vector<double> z = {1.0, 2.0, 3.0, 4.0}, bz(4, 0.0), back(4);
      bz[0] = 2.0 * z[0], bz[1] = z[0] + 3.0 * z[1], bz[head[2].index] += z[2], bz[head[3].index] += z[3];
      lufslv_ftrandense(f.lu, bz.data(), back.data());
      for (int32_t k = 0; k < 4; k++) EXPECT_NEAR(back[k], z[k], 1e-12) << k;
    }
  }
  // Two given columns on row 0 only: singular.
  std::vector<purifhead> head = {{PURIF_VAR, 2}, {PURIF_VAR, 3}, {PURIF_ART, 2}, {PURIF_ART, 3}};
  EXPECT_EQ(pivlpext_completebasis(f.sys, 4, 2, f.acol.get(), head.data(), f.lu, (int64_t)f.iwork.size(),
                                   f.iwork.data(), (int64_t)f.dwork.size(), f.dwork.data()),
            26);
}

TEST(Purif, WorkSizes) {
  int64_t i, d;
  purif_priworksizes(1000, 10, &i, &d);
  EXPECT_EQ(i, 16022);
  EXPECT_EQ(d, 7000);
  purif_dualworksizes(1000, 10, &i, &d);
  EXPECT_EQ(i, 20002);
  EXPECT_EQ(d, 6020);
}

TEST(Purif, HeadHelpers) {
  // Unit columns move to their rows; variables stay.
  std::vector<purifhead> head = {{PURIF_ART, 2}, {PURIF_VAR, 5}, {PURIF_CON, 0}, {PURIF_VAR, 1}};
  std::vector<int32_t> list = {0, 1, 2, 3};
  purif_placeunits(4, list.data(), head.data());
  EXPECT_EQ(head[0].kind, PURIF_CON);
  EXPECT_EQ(head[0].index, 0);
  EXPECT_EQ(head[2].kind, PURIF_ART);
  EXPECT_EQ(head[2].index, 2);
  EXPECT_EQ(head[1].index, 5);
  EXPECT_EQ(head[3].index, 1);

  std::vector<int32_t> iskx = {LRX_SK_LOW, LRX_SK_SUPBAS, LRX_SK_BAS, LRX_SK_UPR},
                       oskx = {LRX_SK_SUPBAS, LRX_SK_SUPBAS, LRX_SK_SUPBAS, LRX_SK_BAS};
  purif_restorebound(4, iskx.data(), oskx.data());
  EXPECT_EQ(oskx, (std::vector<int32_t>{LRX_SK_LOW, LRX_SK_SUPBAS, LRX_SK_SUPBAS, LRX_SK_BAS}));

  sysenv *sys = lyraxtest::make_fatal_sysenv();
  {
    lyraxtest::SpCols a(sys, 3, Cols{{{0, 1.0}, {2, 1.0}}, {{1, 1.0}, {2, 1.0}}});
    std::vector<purifhead> h = {{PURIF_VAR, 0}, {PURIF_CON, 1}, {PURIF_VAR, 1}};
    std::vector<int32_t> id = {0, 1, 2}, counts(3, -1);
    purifext_rowcounts(sys, 3, a.get(), h.data(), 3, id.data(), id.data(), counts.data());
    EXPECT_EQ(counts, (std::vector<int32_t>{1, 2, 2}));
    // The leading two places: x0 counts only its row 0; row 2 is outside.
    counts.assign(3, -1);
    purifext_rowcounts(sys, 3, a.get(), h.data(), 2, id.data(), id.data(), counts.data());
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(counts[1], 1);
    EXPECT_EQ(purif_countleadrows(a.get(), 0, 2, id.data()), 1);
    std::vector<int32_t> sk = {LRX_SK_FIX, LRX_SK_BAS, LRX_SK_LOW}, out(2, -1);
    purif_countnonfixed(2, a.get(), sk.data(), 2, nullptr, out.data());
    EXPECT_EQ(out, (std::vector<int32_t>{1, 2}));
  }
  sysenv_delete(&sys);
}

}  // namespace
