// Basic values, residual refinement and reduced costs against dense
// recomputation, and the row-wise copy of the nonbasic columns with the
// pivot row formed from it.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lyrax.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"
#include "support/lutest.h"
#include "support/ordertest.h"
#include "support/testtask.h"
#include "../bench/netlibbasis.h"

namespace {

using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;

Cols randomcols(std::mt19937 &rng, int32_t m, int32_t n, double density) {
  std::uniform_real_distribution<double> u(-1.0, 1.0), p(0.0, 1.0);
  Cols cols(n);
  for (int32_t j = 0; j < n; j++) {
    for (int32_t i = 0; i < m; i++)
      if (p(rng) < density) cols[j].push_back({i, u(rng) * 3.0});
    if (cols[j].empty()) cols[j].push_back({(int32_t)(rng() % m), 1.0 + p(rng)});
  }
  return cols;
}

double maxabs(const std::vector<double> &v) {
  double s = 0;
  for (double x : v) s = std::fmax(s, std::fabs(x));
  return s;
}

// Refinement on the factored basis head of A against dense recomputation.
void refineagainstdense(sysenv *sys, simparam *par, simstat *st, int32_t m, int32_t n, const Cols &cols,
                        lyraxtest::SpCols &A, lyraxtest::SpCols &At, std::vector<int32_t> &head, ludat *lu,
                        std::mt19937 &rng, bool withat) {
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  simparam &par_ = *par;
  simstat &st_ = *st;
    std::vector<double> xc(m), xx(n), xb(m), work(2 * m);
    for (auto &v : xc) v = u(rng);
    for (auto &v : xx) v = u(rng);
    for (auto &v : xb) v = u(rng);
    double resid = -1, corr = -1;
    usimplex_refineprimal(sys, &par_, 1, &st_, m, n, 0.0, A.get(), withat ? At.get() : nullptr, xc.data(),
                          xx.data(), head.data(), xb.data(), lu, &resid, &corr, 2 * m, work.data());
    EXPECT_GT(resid, 0.0);
    EXPECT_GT(corr, 0.0);
    // The basic values sit in xc and xx, and A xx - xc vanishes.
    double anorm = 0;
    for (auto &c : cols) {
      double s = 0;
      for (auto [i, v] : c) s += std::fabs(v);
      anorm = std::fmax(anorm, s);
    }
    std::vector<long double> r(m);
    for (int32_t i = 0; i < m; i++) r[i] = -(long double)xc[i];
    for (int32_t j = 0; j < n; j++)
      for (auto [i, v] : cols[j]) r[i] += (long double)v * xx[j];
    double rmax = 0;
    for (auto x : r) rmax = std::fmax(rmax, (double)std::fabs(x));
    EXPECT_LE(rmax, 1e-12 * (anorm * maxabs(xx) + maxabs(xc))) << m;
    for (int32_t p = 0; p < m; p++) EXPECT_EQ(head[p] < m ? xc[head[p]] : xx[head[p] - m], xb[p]);
    // A tolerance above the residual changes nothing.
    const std::vector<double> xb0 = xb;
    usimplex_refineprimal(sys, &par_, 4, &st_, m, n, 1e300, A.get(), nullptr, xc.data(), xx.data(), head.data(),
                          xb.data(), lu, &resid, &corr, 2 * m, work.data());
    EXPECT_EQ(xb, xb0);
    EXPECT_EQ(corr, 0.0);

    std::vector<double> cr(m), c(n), y(m), dr(m, 0.0), dx(n, 0.0);
    for (auto &v : cr) v = u(rng);
    for (auto &v : c) v = u(rng);
    for (auto &v : y) v = u(rng);
    usimplex_refinedual(sys, &par_, 2, &st_, m, n, 0.0, cr.data(), c.data(), A.get(), nullptr, y.data(), dr.data(),
                        dx.data(), head.data(), lu, &resid, &corr, 2 * m, work.data());
    EXPECT_GT(corr, 0.0);
    const double cn = std::fmax(maxabs(cr), maxabs(c));
    for (int32_t p = 0; p < m; p++) {
      const int32_t k = head[p];
      long double d;
      if (k < m) {
        d = (long double)cr[k] + y[k];
      } else {
        d = c[k - m];
        for (auto [i, v] : cols[k - m]) d -= (long double)v * y[i];
      }
      EXPECT_LE((double)std::fabs(d), 1e-12 * (cn + anorm * maxabs(y))) << m;
    }
    // Reduced costs with and without the row copy.
    std::vector<double> dr1(m), dx1(n), dr2(m), dx2(n);
    usimplex_computereducedcosts(sys, nullptr, m, n, cr.data(), c.data(), A.get(), nullptr, y.data(), dr1.data(),
                                 dx1.data());
    usimplex_computereducedcosts(sys, nullptr, m, n, cr.data(), c.data(), A.get(), At.get(), y.data(), dr2.data(),
                                 dx2.data());
    EXPECT_EQ(dr1, dr2);
    for (int32_t j = 0; j < n; j++) EXPECT_NEAR(dx1[j], dx2[j], 1e-12 * (cn + anorm * maxabs(y)));
    for (int32_t i = 0; i < m; i++) EXPECT_EQ(dr1[i], cr[i] + y[i]);
    double pres = -1;
    usimplex_primalresidual(sys, nullptr, m, 0, A.get(), nullptr, xc.data(), xx.data(), head.data(), xb.data(), &pres,
                            m, work.data());
    EXPECT_LE(pres, 1e-12 * (anorm * maxabs(xx) + maxabs(xc)));
    for (int32_t i = 0; i < m; i++) EXPECT_EQ(work[i], 0.0);
}

TEST(UsimplexRefine, PrimalAndDualAgainstDense) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  simparam par;
  simplex_initsettings(&par);
  par.timing = 1;
  simstat st{};
  simplex_initstate(sys, &st);
  std::mt19937 rng(47);
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  int32_t tried = 0;
  for (int32_t trial = 0; trial < 12; trial++) {
    const int32_t m = 5 + trial * 7, n = 2 * m;
    const Cols cols = randomcols(rng, m, n, 0.2);
    lyraxtest::SpCols A(sys, m, cols);
    // The row-wise copy as a second matrix.
    Cols rows(m);
    for (int32_t j = 0; j < n; j++)
      for (auto [i, v] : cols[j]) rows[i].push_back({j, v});
    lyraxtest::SpCols At(sys, n, rows);
    std::vector<int32_t> head(m);
    std::vector<int32_t> items(m + n);
    for (int32_t k = 0; k < m + n; k++) items[k] = k;
    ludat *lu = nullptr;
    ASSERT_EQ(ludat_create(sys, m, m, &lu), 0);
    // Random heads until one has full rank.
    int32_t rc = 1;
    for (int32_t attempt = 0; attempt < 50 && rc != 0; attempt++) {
      std::shuffle(items.begin(), items.end(), rng);
      for (int32_t p = 0; p < m; p++) head[p] = items[p];
      rc = usimplex_factorbasis(sys, m, n, A.get(), head.data(), lu, 0, nullptr, 0, nullptr);
    }
    if (rc != 0) {
      ludat_destroy(&lu);
      continue;
    }
    tried++;
    refineagainstdense(sys, &par, &st, m, n, cols, A, At, head, lu, rng, trial % 2);
    ludat_destroy(&lu);
  }
  EXPECT_GE(tried, 8);
  EXPECT_GT(st.timers[1][19], 0.0);
  sysenv_delete(&sys);
}

// The optimal bases of a few Netlib problems (CLP's dual simplex writes them).
TEST(UsimplexRefine, NetlibOptimalBases) {
  int32_t done = 0;
  for (const char *name : {"afiro", "sc50a", "adlittle", "blend", "share2b"}) {
    const std::string file = lyraxtest::shared_data("netlib") + "/" + name + ".mps.gz";
    int32_t m = 0;
    Cols cols;
    std::vector<int32_t> head;
    if (!benchnetlib_optimalbasis(file, m, cols, head)) continue;
    sysenv *sys = lyraxtest::make_fatal_sysenv();
    simparam par;
    simplex_initsettings(&par);
    simstat st{};
    simplex_initstate(sys, &st);
    const int32_t n = (int32_t)cols.size();
    lyraxtest::SpCols A(sys, m, cols);
    Cols rows(m);
    for (int32_t j = 0; j < n; j++)
      for (auto [i, v] : cols[j]) rows[i].push_back({j, v});
    lyraxtest::SpCols At(sys, n, rows);
    ludat *lu = nullptr;
    ASSERT_EQ(ludat_create(sys, m, m, &lu), 0);
    ASSERT_EQ(usimplex_factorbasis(sys, m, n, A.get(), head.data(), lu, 0, nullptr, 0, nullptr), 0) << name;
    std::mt19937 rng(7);
    refineagainstdense(sys, &par, &st, m, n, cols, A, At, head, lu, rng, true);
    ludat_destroy(&lu);
    sysenv_delete(&sys);
    done++;
  }
  if (done == 0) GTEST_SKIP() << "no Netlib data or no clp";
}

TEST(UsimplexRefine, EmptyProblem) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  lyraxtest::SpCols A(sys, 0, {});
  double resid = 5, corr = 5;
  usimplex_refineprimal(sys, nullptr, 4, nullptr, 0, 0, 0.0, A.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, &resid, &corr, 0, nullptr);
  EXPECT_EQ(resid, 0.0);
  EXPECT_EQ(corr, 0.0);
  sysenv_delete(&sys);
}

// A row copy with regions as long as the full rows, in either form.
struct RowCopy {
  int32_t m, n;
  Cols cols;
  lyraxtest::SpCols A;
  Cols rows;
  lyraxtest::SpCols rc;
  std::vector<int32_t> len, pend, pos, skx;
  int32_t pendcount = 0;
  int64_t nz = 0;
  bool lenform;
  static Cols fullrows(int32_t m, const Cols &cols) {
    Cols rows(m);
    for (int32_t j = 0; j < (int32_t)cols.size(); j++)
      for (auto [i, v] : cols[j]) rows[i].push_back({-1, v});
    return rows;
  }
  RowCopy(sysenv *sys, int32_t rows_, const Cols &c, std::vector<int32_t> keys, bool lf)
      : m(rows_), n((int32_t)c.size()), cols(c), A(sys, rows_, c), rows(fullrows(rows_, c)), rc(sys, n, rows),
        len(m, -1), pend(n), pos(n, 0), skx(std::move(keys)), lenform(lf) {
    usimplex_rowcopybuild(sys, m, n, A.get(), rc.get(), len.data(), skx.data());
    if (!lenform) {
      // The end form from the same filler.
      nz = usimplex_rowcopyfill(sys, m, n, A.get(), rc.get(), nullptr, skx.data(),
                                (1u << LRX_SK_BAS) | (1u << LRX_SK_FIX), nullptr);
    } else {
      for (int32_t i = 0; i < m; i++) nz += len[i];
    }
  }
  void change(sysenv *sys, int32_t enter, int32_t leave) {
    usimplex_rowcopyremovecol(sys, nullptr, nullptr, m, n, skx.data(), A.get(), rc.get(), nz,
                              lenform ? len.data() : nullptr, &pendcount, pend.data(), pos.data(), enter, leave);
  }
  int32_t active(int32_t i) const { return lenform ? len[i] : (int32_t)(rc.end[i] - rc.beg[i]); }
  bool incopy(int32_t j) const {
    for (auto [i, v] : cols[j]) {
      for (int32_t k = 0; k < active(i); k++)
        if (rc.sub[rc.beg[i] + k] == j) return true;
    }
    return false;
  }
};

// The filler's cyclic visit from a start, forwards and backwards, in both
// forms and with an order: each row holds its columns' entries in the visit
// order, skipped keys left out, against the visit written out position by
// position.
TEST(UsimplexRowCopy, FillFromEveryStartInBothDirections) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  std::mt19937 rng(77);
  const int32_t m = 4, n = 7;
  const Cols cols = randomcols(rng, m, n, 0.6);
  std::vector<int32_t> keys(n, LRX_SK_LOW);
  keys[2] = LRX_SK_BAS;
  keys[5] = LRX_SK_FIX;
  const uint32_t skip = (1u << LRX_SK_BAS) | (1u << LRX_SK_FIX);
  const std::vector<int32_t> perm = {3, 0, 6, 1, 5, 2, 4};
  lyraxtest::SpCols A(sys, m, cols);
  for (int32_t count : {1, 2, n})
    for (int32_t start = -1; start <= count; start++)
      for (int32_t forward : {0, 1})
        for (bool lenform : {true, false})
          for (bool ordered : {false, true}) {
            SCOPED_TRACE(testing::Message() << "count " << count << " start " << start << " forward " << forward
                                            << " lenform " << lenform << " ordered " << ordered);
            // An out-of-range start begins at 0.
            const int32_t s0 = start < 0 || start >= count ? 0 : start;
            Cols want(m);
            int64_t wantnz = 0;
            for (int32_t q = 0; q < count; q++) {
              const int32_t k = forward ? (s0 + q) % count : (s0 - q + count) % count;
              const int32_t j = ordered ? perm[k] : k;
              if ((skip >> keys[j]) & 1u) continue;
              for (auto [i, v] : cols[j]) want[i].push_back({j, v}), wantnz++;
            }
            Cols full(m);
            for (int32_t j = 0; j < n; j++)
              for (auto [i, v] : cols[j]) full[i].push_back({-1, -1.0});
            lyraxtest::SpCols rc(sys, n, full);
            std::vector<int32_t> len(m, -1);
            const int64_t nz = usimplex_rowcopyfillfrom(sys, m, n, A.get(), rc.get(), lenform ? len.data() : nullptr,
                                                        keys.data(), skip, ordered ? perm.data() : nullptr, count,
                                                        start, forward);
            EXPECT_EQ(nz, wantnz);
            for (int32_t i = 0; i < m; i++) {
              const int64_t b = rc.beg[i], e = lenform ? b + len[i] : rc.end[i];
              ASSERT_EQ(e - b, (int64_t)want[i].size()) << "row " << i;
              for (int64_t p = b; p < e; p++) {
                EXPECT_EQ(rc.sub[p], want[i][p - b].first) << "row " << i;
                EXPECT_EQ(rc.val[p], want[i][p - b].second) << "row " << i;
              }
            }
          }
  sysenv_delete(&sys);
}

TEST(UsimplexRowCopy, ThresholdAndListing) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  for (bool lf : {true, false}) {
    // Three rows, 200 columns each in every row: a column's removal work is
    // 3 x 200 (or less) against the threshold 100 ((2 nz + 2m + n) / 50 < 100).
    const int32_t m = 3, n = 200;
    Cols cols(n);
    for (int32_t j = 0; j < n; j++)
      for (int32_t i = 0; i < m; i++) cols[j].push_back({i, 1.0 + j});
    std::vector<int32_t> keys(n, LRX_SK_LOW);
    keys[7] = LRX_SK_BAS;
    keys[8] = LRX_SK_FIX;
    RowCopy r(sys, m, cols, keys, lf);
    EXPECT_EQ(r.nz, 3 * 198);
    EXPECT_FALSE(r.incopy(7));
    EXPECT_FALSE(r.incopy(8));
    // A dense entering column is listed, its entries stay.
    r.skx[3] = LRX_SK_BAS;
    r.change(sys, m + 3, m + n);
    EXPECT_EQ(r.pendcount, 1);
    EXPECT_EQ(r.pos[3], 1);
    EXPECT_TRUE(r.incopy(3));
    // A leaving column is listed; a fixed leaving column is not.
    r.skx[7] = LRX_SK_UPR;
    r.change(sys, 0, m + 7);
    EXPECT_EQ(r.pendcount, 2);
    r.skx[9] = LRX_SK_FIX;
    r.change(sys, m + n, m + 9);
    EXPECT_EQ(r.pendcount, 2);
    // Entering while listed: off the list, the copy untouched.
    std::vector<int32_t> sub0(r.rc.sub), len0(r.len);
    std::vector<int64_t> end0(r.rc.end);
    r.skx[7] = LRX_SK_BAS;
    r.change(sys, m + 7, 1);
    EXPECT_EQ(r.pendcount, 1);
    EXPECT_EQ(r.pos[7], 0);
    EXPECT_EQ(r.pend[0], 3);
    EXPECT_EQ(r.pos[3], 1);
    EXPECT_EQ(r.rc.sub, sub0);
    EXPECT_EQ(r.len, len0);
    EXPECT_EQ(r.rc.end, end0);
    // The row-length form never moves the row ends.
    if (lf)
      for (int32_t i = 0; i < m; i++) EXPECT_EQ(r.rc.end[i], r.rc.beg[i] + n);
  }
  {
    // A sparse column is removed at once.
    const Cols cols = {{{0, 1.0}, {1, 2.0}}, {{1, 3.0}}, {{0, 4.0}, {2, 5.0}}};
    for (bool lf : {true, false}) {
      RowCopy r(sys, 3, cols, {LRX_SK_LOW, LRX_SK_LOW, LRX_SK_LOW}, lf);
      r.skx[0] = LRX_SK_BAS;
      r.change(sys, 3 + 0, 3 + 3);
      EXPECT_EQ(r.pendcount, 0);
      EXPECT_FALSE(r.incopy(0));
      EXPECT_TRUE(r.incopy(1));
      EXPECT_TRUE(r.incopy(2));
      EXPECT_EQ(r.active(0), 1);
      EXPECT_EQ(r.active(1), 1);
    }
  }
  sysenv_delete(&sys);
}

TEST(UsimplexRowCopy, PivotRowAfterBasisChanges) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  std::mt19937 rng(4711);
  for (bool lf : {true, false}) {
    for (int32_t trial = 0; trial < 4; trial++) {
      const int32_t m = 20 + 10 * trial, n = 3 * m;
      Cols cols = randomcols(rng, m, n, 0.08);
      // Two dense columns that are listed instead of removed.
      for (int32_t i = 0; i < m; i++) {
        cols[0].push_back({i, 0.5});
        cols[1].push_back({i, -0.25});
      }
      for (auto &c : cols) {
        std::sort(c.begin(), c.end());
        c.erase(std::unique(c.begin(), c.end(), [](auto &x, auto &y) { return x.first == y.first; }), c.end());
      }
      // Every variable: rows basic at start, some columns fixed (a few basic).
      std::vector<int32_t> keys(n, LRX_SK_LOW);
      std::vector<int32_t> basic;
      for (int32_t i = 0; i < m; i++) basic.push_back(i);
      std::vector<bool> fixed(n, false);
      for (int32_t j = 2; j < n; j += 9) fixed[j] = true, keys[j] = LRX_SK_FIX;
      for (int32_t j = 5; j < n; j += 18) {
        keys[j] = LRX_SK_BAS;
        basic[j % m] = m + j;
      }
      RowCopy r(sys, m, cols, keys, lf);
      std::vector<bool> isbasic(m + n, false);
      for (int32_t k : basic) isbasic[k] = true;
      std::vector<int32_t> marks(n, 0), pattern(n);
      std::vector<double> alpha(n, 0.0), y(m, 0.0);
      for (int32_t step = 0; step < 3 * m; step++) {
        int32_t enter;
        do enter = (int32_t)(rng() % (m + n));
        while (isbasic[enter] || (enter >= m && r.skx[enter - m] == LRX_SK_FIX));
        const int32_t p = (int32_t)(rng() % m);
        const int32_t leave = basic[p];
        basic[p] = enter;
        isbasic[enter] = true;
        isbasic[leave] = false;
        if (enter >= m) r.skx[enter - m] = LRX_SK_BAS;
        if (leave >= m) r.skx[leave - m] = fixed[leave - m] ? LRX_SK_FIX : LRX_SK_UPR;
        r.change(sys, enter, leave);
        // A sparse y with a listed pattern.
        std::vector<int32_t> ylist;
        for (int32_t i = 0; i < m; i++) {
          y[i] = 0.0;
          if (rng() % 4 == 0) {
            y[i] = std::uniform_real_distribution<double>(-2, 2)(rng);
            ylist.push_back(i);
          }
        }
        int32_t count = -1;
        usimplex_pivotrow(nullptr, nullptr, nullptr, r.A.get(), r.rc.get(), lf ? r.len.data() : nullptr,
                          (int32_t)ylist.size(), y.data(), ylist.data(), &count, alpha.data(), pattern.data(),
                          marks.data(), r.pendcount, r.pend.data());
        for (int32_t j = 0; j < n; j++) {
          if (r.skx[j] == LRX_SK_BAS || r.skx[j] == LRX_SK_FIX) continue;
          long double d = 0;
          for (auto [i, v] : cols[j]) d += (long double)v * y[i];
          const double got = marks[j] ? alpha[j] : 0.0;
          ASSERT_NEAR(got, (double)d, 1e-12 * 10) << "column " << j << " step " << step;
        }
        for (int32_t k = 0; k < count; k++) {
          marks[pattern[k]] = 0;
          alpha[pattern[k]] = 0.0;
        }
      }
    }
  }
  sysenv_delete(&sys);
}

TEST(UsimplexRowCopy, AccumulateSwitchesToDense) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  const Cols cols = {{{0, 1.0}}, {{0, 2.0}, {1, 1.0}}, {{1, 3.0}}, {{2, 4.0}}, {{2, 5.0}, {0, 1.0}}};
  RowCopy r(sys, 3, cols, std::vector<int32_t>(5, LRX_SK_LOW), true);
  std::vector<int32_t> marks(5, 0), pattern(5);
  std::vector<double> alpha(5, 0.0), y = {1.0, -1.0, 2.0};
  int32_t count = 0;
  // Start at row 1: rows 1, 2, 0; after row 1 two columns are touched.
  EXPECT_EQ(usimplex_rowaccumulate(r.rc.get(), r.len.data(), 3, nullptr, 1, y.data(), 0.0, 2, marks.data(),
                                   alpha.data(), pattern.data(), &count),
            1);
  EXPECT_EQ(count, 2);
  const double want[] = {1.0, 1.0, -3.0, 8.0, 11.0};
  for (int32_t j = 0; j < 5; j++) EXPECT_EQ(alpha[j], want[j]);
  sysenv_delete(&sys);
}

}  // namespace
