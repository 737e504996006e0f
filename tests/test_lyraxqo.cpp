// The factor record of quadratic coefficient matrices: the exact small cases,
// and F F' = Q on random matrices whose semidefiniteness LAPACK's eigenvalues
// decide.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <random>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxqo.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::TestTask;

struct Trip {
  std::vector<int32_t> i, j;
  std::vector<double> v;
  void add(int32_t a, int32_t b, double x) {
    i.push_back(a);
    j.push_back(b);
    v.push_back(x);
  }
};

struct Result {
  int32_t psd = -1;
  double pert = -1.0;
  int32_t columns = 0;
  std::vector<int32_t> colvar;
  std::vector<std::vector<std::pair<int32_t, double>>> cols;
};

Result factor(lyraxqofac *rec, int32_t n, const Trip &t, double tol = 1e-12, double drop = 0.0) {
  Result res;
  EXPECT_EQ(lyraxqo_factorize(rec, n, (int64_t)t.v.size(), t.i.data(), t.j.data(), t.v.data(), tol, drop, &res.psd,
                              &res.pert),
            0);
  const int32_t *cv, *ri;
  const int64_t *cs;
  const double *vals;
  lyraxqo_facget(rec, &res.columns, &cv, &cs, &ri, &vals);
  if (res.psd)
    for (int32_t k = 0; k < res.columns; k++) {
      res.colvar.push_back(cv[k]);
      res.cols.emplace_back();
      for (int64_t e = cs[k]; e < cs[k + 1]; e++) res.cols.back().push_back({ri[e], vals[e]});
    }
  return res;
}

// F F' as a dense n x n matrix.
std::vector<double> product(const Result &r, int32_t n) {
  std::vector<double> M((size_t)n * n, 0.0);
  for (const auto &c : r.cols)
    for (auto [a, x] : c)
      for (auto [b, y] : c) M[(size_t)a * n + b] += x * y;
  return M;
}

struct Record : TestTask {
  lyraxqofac *rec = nullptr;
  Record(int32_t dim, int64_t cap) { EXPECT_EQ(lyraxqo_faccreate(task, dim, cap, &rec), 0); }
  ~Record() {
    lyraxqo_facdestroy(task, &rec);
    EXPECT_EQ(rec, nullptr);
  }
};

TEST(LyraxqoFactor, ExactCases) {
  Record r(4, 16);
  {  // diagonal, columns in order of first appearance
    Trip t;
    t.add(1, 1, 9.0);
    t.add(0, 0, 4.0);
    Result f = factor(r.rec, 2, t);
    EXPECT_EQ(f.psd, 1);
    EXPECT_EQ(f.pert, 0.0);
    ASSERT_EQ(f.columns, 2);
    EXPECT_EQ(f.colvar, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(f.cols[0], (std::vector<std::pair<int32_t, double>>{{1, 3.0}}));
    EXPECT_EQ(f.cols[1], (std::vector<std::pair<int32_t, double>>{{0, 2.0}}));
  }
  {  // slightly negative within the tolerance: psd, entry 0, lifted by 1e-13
    Trip t;
    t.add(0, 0, -1e-13);
    Result f = factor(r.rec, 1, t);
    EXPECT_EQ(f.psd, 1);
    EXPECT_DOUBLE_EQ(f.pert, 1e-13);
    ASSERT_EQ(f.columns, 1);
    EXPECT_EQ(f.cols[0][0].second, 0.0);
  }
  {  // clearly negative
    Trip t;
    t.add(0, 0, -1.0);
    EXPECT_EQ(factor(r.rec, 1, t).psd, 0);
  }
  {  // [[1, 1], [1, 1]]: rank one, the second pivot is perturbed and its column stays empty
    Trip t;
    t.add(0, 0, 1.0);
    t.add(1, 0, 1.0);
    t.add(1, 1, 1.0);
    Result f = factor(r.rec, 2, t);
    ASSERT_EQ(f.psd, 1);
    EXPECT_GT(f.pert, 0.0);
    ASSERT_EQ(f.columns, 2);
    EXPECT_TRUE(f.cols[0].empty() != f.cols[1].empty());
    std::vector<double> M = product(f, 2);
    for (double x : M) EXPECT_NEAR(x, 1.0, 1e-12);
  }
  {  // [[1, 2], [2, 1]]: indefinite
    Trip t;
    t.add(0, 0, 1.0);
    t.add(0, 1, 2.0);  // the upper triangle is accepted too
    t.add(1, 1, 1.0);
    EXPECT_EQ(factor(r.rec, 2, t).psd, 0);
  }
  {  // variables 0 and 2 unused: columns only for 1 and 3
    Trip t;
    t.add(3, 1, 0.5);
    t.add(1, 1, 2.0);
    t.add(3, 3, 2.0);
    Result f = factor(r.rec, 4, t);
    ASSERT_EQ(f.psd, 1);
    ASSERT_EQ(f.columns, 2);
    for (int32_t v : f.colvar) EXPECT_TRUE(v == 1 || v == 3);
    std::vector<double> M = product(f, 4);
    EXPECT_NEAR(M[1 * 4 + 1], 2.0, 1e-14);
    EXPECT_NEAR(M[3 * 4 + 1], 0.5, 1e-14);
    EXPECT_NEAR(M[3 * 4 + 3], 2.0, 1e-14);
    EXPECT_EQ(M[0], 0.0);
  }
  {  // n = 0
    Trip t;
    int32_t psd = 7;
    double pert = 7.0;
    EXPECT_EQ(lyraxqo_factorize(r.rec, 0, 0, nullptr, nullptr, nullptr, 1e-12, 0.0, &psd, &pert), 0);
    EXPECT_EQ(psd, 0);
    EXPECT_EQ(pert, 0.0);
  }
}

// Random symmetric Q of several kinds; the record is reused, its storage only grows.
TEST(LyraxqoFactor, RandomMatricesAgainstEigenvalues) {
  std::mt19937 rng(11);
  std::normal_distribution<double> g(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int32_t nmax = 200;
  Record r(nmax, (int64_t)nmax * (nmax + 1) / 2);
  int64_t lastcap = 0;
  int checkedpsd = 0, checkednot = 0;
  for (int trial = 0; trial < 24; trial++) {
    const int32_t n = trial < 4 ? 200 : 5 + (int32_t)(u(rng) * 60);
    const int kind = trial % 4;  // 0 dense B B', 1 sparse B B', 2 rank deficient, 3 indefinite
    const int32_t k = kind == 2 ? n / 3 : kind == 3 ? n : n + 2;
    const double density = kind == 1 ? 2.0 / n : 1.0;
    std::vector<double> B((size_t)n * k, 0.0), d(n, 1.0);
    for (auto &x : B)
      if (u(rng) < density) x = g(rng);
    if (kind == 1)
      for (int32_t i = 0; i < n; i++) B[(size_t)i * k + (i % k)] += 1.0;  // no empty rows
    for (int32_t i = 0; i < n; i++) d[i] = std::pow(10.0, 3.0 * (u(rng) - 0.5));  // badly scaled
    std::vector<double> Q((size_t)n * n, 0.0);
    for (int32_t a = 0; a < n; a++)
      for (int32_t b = 0; b <= a; b++) {
        double s = 0.0;
        for (int32_t c = 0; c < k; c++) s += B[(size_t)a * k + c] * B[(size_t)b * k + c] * (kind == 3 && c == 0 ? -1.0 : 1.0);
        Q[(size_t)a * n + b] = Q[(size_t)b * n + a] = s * d[a] * d[b];
      }
    Trip t;
    double norm = 0.0;
    for (int32_t a = 0; a < n; a++)
      for (int32_t b = 0; b <= a; b++) {
        norm = std::fmax(norm, std::fabs(Q[(size_t)a * n + b]));
        if (Q[(size_t)a * n + b] != 0.0) t.add(a, b, Q[(size_t)a * n + b]);
      }
    std::vector<double> E(Q), w(n);
    ASSERT_EQ(LAPACKE_dsyevd(LAPACK_ROW_MAJOR, 'N', 'L', n, E.data(), n, w.data()), 0);
    const double minev = w[0];
    // The task's default tolerance; a rank-deficient Q leaves pivots at
    // rounding level, which the band must take.
    Result f = factor(r.rec, n, t, 1e-10);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " n " << n << " kind " << kind << " min eig " << minev);
    if (minev < -1e-6 * norm) {
      EXPECT_EQ(f.psd, 0);
      checkednot++;
    } else if (minev >= 0.0 || kind == 2) {
      ASSERT_EQ(f.psd, 1);
      std::vector<double> M = product(f, n);
      double err = 0.0;
      for (size_t e = 0; e < M.size(); e++) err = std::fmax(err, std::fabs(M[e] - Q[e]));
      EXPECT_LE(err, (kind == 2 ? 1e-8 : 1e-12) * norm);
      checkedpsd++;
    }
    EXPECT_GE(r.rec->faccap, lastcap);
    lastcap = r.rec->faccap;
  }
  EXPECT_GE(checkedpsd, 12);
  EXPECT_GE(checkednot, 4);
}

// CVXQP1_L's objective (Maros-Meszaros, 10000 variables): Q is a weighted
// sum of squares in integer coefficients, semidefinite of rank below n, and
// its elimination leaves the zero pivots at rounding level: one scaled pivot
// ended at -1.07e-10, past the default band of 1e-10, and the problem was
// refused as not convex. F F' must reproduce x'Qx at random points.
TEST(LyraxqoFactor, RankDeficientSumOfSquaresAtTheDefaultTolerance) {
  TestTask T;
  ASSERT_EQ(LRX_readdata(T, lyraxtest::shared_data("maros/CVXQP1_L.qps.gz").c_str()), 0);
  int32_t n = 0;
  int64_t nq = 0, surp = 0, got = 0;
  ASSERT_EQ(LRX_getnumvar(T, &n), 0);
  ASSERT_EQ(LRX_getnumqobjnz64(T, &nq), 0);
  Trip t;
  t.i.resize(nq);
  t.j.resize(nq);
  t.v.resize(nq);
  surp = nq;
  ASSERT_EQ(LRX_getqobj64(T, nq, &surp, &got, t.i.data(), t.j.data(), t.v.data()), 0);
  ASSERT_EQ(got, nq);
  Record r(n, nq);
  Result f = factor(r.rec, n, t, 1e-10, 0.0);
  ASSERT_EQ(f.psd, 1);
  EXPECT_GT(f.pert, 0.0);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 3; trial++) {
    std::vector<double> xv(n);
    for (auto &x : xv) x = u(rng);
    double xqx = 0.0, ff = 0.0;
    for (int64_t e = 0; e < nq; e++) xqx += (t.i[e] == t.j[e] ? 1.0 : 2.0) * t.v[e] * xv[t.i[e]] * xv[t.j[e]];
    for (const auto &c : f.cols) {
      double s = 0.0;
      for (auto [a, x] : c) s += x * xv[a];
      ff += s * s;
    }
    EXPECT_NEAR(ff, xqx, 1e-9 * xqx);
  }
}

TEST(LyraxqoFactor, FailingAllocatorSweep) {
  lyraxtest::sweep([](LRXtask_t) {},
                   [](LRXtask_t task) {
                     lyraxqofac *rec = nullptr;
                     int32_t r = lyraxqo_faccreate(task, 3, 6, &rec);
                     if (r) return r;
                     const int32_t i[4] = {0, 1, 1, 2}, j[4] = {0, 0, 1, 2};
                     const double v[4] = {4.0, 1.0, 3.0, 2.0};
                     int32_t psd = 0;
                     double pert = 0.0;
                     r = lyraxqo_factorize(rec, 3, 4, i, j, v, 1e-12, 0.0, &psd, &pert);
                     if (!r && psd != 1) r = -1;
                     lyraxqo_facdestroy(task, &rec);
                     return r;
                   });
}

}  // namespace
