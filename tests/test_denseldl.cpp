// The dense block LDL^T factorization against truth: L*D*L^T reproduces the
// trapezoid, D of a positive definite matrix is the squared diagonal of
// LAPACK's Cholesky factor, and the parallel and shifted runs agree with the
// serial aligned one. Both builds of the kernel table run.
#include <cblas.h>
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <random>
#include <vector>

#include "cpub/threading.h"
#include "math/denseldl.h"
#include "support/mathfixture.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::MathEnv;

int64_t colstart(int32_t n, int32_t j) { return (int64_t)j * (n - 1) - (int64_t)j * (j - 1) / 2; }

// A symmetric positive definite n x n matrix (column-major): B*B^T/k + I, B n x k.
std::vector<double> spd(std::mt19937 &g, int32_t n) {
  const int32_t k = 80;
  std::vector<double> B = lyraxtest::randmat(g, (int64_t)n * k), A((size_t)n * n, 0.0);
  cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, n, k, 1.0 / k, B.data(), n, 0.0, A.data(), n);
  for (int32_t j = 0; j < n; ++j) {
    A[(size_t)j * n + j] += 1.0;
    for (int32_t i = j + 1; i < n; ++i) A[(size_t)i * n + j] = A[(size_t)j * n + i];
  }
  return A;
}

// The trapezoid's column-packed strict lower part and diagonal.
void pack(const std::vector<double> &A, int32_t n, int32_t m, std::vector<double> &a, std::vector<double> &d) {
  a.assign((size_t)colstart(n, m) + 1, 0.0);
  d.assign((size_t)m + 1, 0.0);
  for (int32_t j = 0; j < m; ++j) {
    d[j] = A[(size_t)j * n + j];
    for (int32_t i = j + 1; i < n; ++i) a[colstart(n, j) + i - j - 1] = A[(size_t)j * n + i];
  }
}

// max |(L*D*L^T - A)(i, j)| over i >= j, j < m, through a product of L with (L*D)^T.
double residual(const std::vector<double> &A, int32_t n, int32_t m, const std::vector<double> &a,
                const std::vector<double> &d) {
  std::vector<double> L((size_t)n * m, 0.0), LD((size_t)m * m, 0.0), R((size_t)n * m, 0.0);
  for (int32_t j = 0; j < m; ++j) {
    L[(size_t)j * n + j] = 1.0;
    for (int32_t i = j + 1; i < n; ++i) L[(size_t)j * n + i] = a[colstart(n, j) + i - j - 1];
  }
  for (int32_t j = 0; j < m; ++j)
    for (int32_t i = 0; i < m; ++i) LD[(size_t)j * m + i] = L[(size_t)j * n + i] * d[j];  // (L D)(i, j), rows < m
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, n, m, m, 1.0, L.data(), n, LD.data(), m, 0.0, R.data(), n);
  double e = 0.0;
  for (int32_t j = 0; j < m; ++j)
    for (int32_t i = j; i < n; ++i) e = std::fmax(e, std::fabs(R[(size_t)j * n + i] - A[(size_t)j * n + i]));
  return e;
}

class DenseLdlTest : public testing::TestWithParam<int32_t> {
 protected:
  MathEnv env{GetParam()};
  threading *pool = nullptr;
  void SetUp() override {
    int32_t st = 0;
    threading_create(env.sys, &pool, 4, &st);
    ASSERT_EQ(st, 0);
  }
  void TearDown() override { threading_delete(&pool); }
};

// (n, m): the plain path, one block, no full block, one full block and a final
// block of 57, a short final block with rows below, larger trapezoids.
const int32_t kShapes[][2] = {{10, 2},  {56, 56},   {57, 3},     {57, 57},   {113, 113},
                              {200, 100}, {1000, 1000}, {2000, 600}, {169, 168}, {300, 2}};

TEST_P(DenseLdlTest, ReproducesTheTrapezoid) {
  std::mt19937 g(21);
  for (const auto &s : kShapes) {
    const int32_t n = s[0], m = s[1];
    std::vector<double> A = spd(g, n), a0, d0;
    pack(A, n, m, a0, d0);
    const double anorm = *std::max_element(d0.begin(), d0.end());
    denseldl *w = nullptr;
    ASSERT_EQ(denseldl_create(env.sys, env.T, &w, n), 0);

    // Serial and aligned; four threads; and a shifted one double off 16 bytes.
    std::vector<double> a1 = a0, d1 = d0, a4 = a0, d4 = d0, ashift(a0.size() + 2), dshift = d0;
    ASSERT_EQ(reinterpret_cast<uintptr_t>(a1.data()) % 16, 0u);
    ASSERT_EQ(denseldl_factor(w, nullptr, n, m, d1.data(), a1.data(), 1, nullptr, nullptr, 0, 0), 1);
    ASSERT_EQ(denseldl_factor(w, pool, n, m, d4.data(), a4.data(), 4, nullptr, nullptr, 0, 0), 1);
    double *sh = ashift.data() + 1;
    std::copy(a0.begin(), a0.end(), sh);
    ASSERT_EQ(denseldl_factor(w, nullptr, n, m, dshift.data(), sh, 1, nullptr, nullptr, 0, 0), 1);
    denseldl_destroy(&w);
    EXPECT_EQ(w, nullptr);

    EXPECT_LE(residual(A, n, m, a1, d1), 1e-12 * anorm) << n << "x" << m;
    for (size_t i = 0; i < a1.size(); ++i) {
      ASSERT_NEAR(a4[i], a1[i], 1e-13 * (1 + std::fabs(a1[i]))) << "threads " << n << "x" << m << " at " << i;
      ASSERT_NEAR(sh[i], a1[i], 1e-13 * (1 + std::fabs(a1[i]))) << "shifted " << n << "x" << m << " at " << i;
    }
    for (int32_t j = 0; j < m; ++j) {
      ASSERT_NEAR(d4[j], d1[j], 1e-13 * d1[j]);
      ASSERT_NEAR(dshift[j], d1[j], 1e-13 * d1[j]);
    }
    EXPECT_EQ(ashift[0], 0.0);  // nothing written before the array
    EXPECT_EQ(ashift[a0.size() + 1], 0.0);
    if (m == n) {
      std::vector<double> C = A;
      ASSERT_EQ(LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'L', n, C.data(), n), 0);
      for (int32_t j = 0; j < n; ++j) {
        double c = C[(size_t)j * n + j];
        ASSERT_NEAR(d1[j], c * c, 1e-12 * c * c) << n << " column " << j;
      }
    }
  }
}

// Records the columns offered; stops at one of them.
struct Offered {
  std::vector<int32_t> cols;
  int32_t stopat = -1;
};
int32_t recordpivot(double *p, int32_t j, void *data) {
  auto *o = static_cast<Offered *>(data);
  o->cols.push_back(j);
  (void)p;
  return j == o->stopat ? 0 : 1;
}

TEST_P(DenseLdlTest, PivotFunctionSeesEveryColumnAndStops) {
  std::mt19937 g(22);
  // (n, m, stop column): plain path, inside the first diagonal block, inside a
  // later one, in the final block column, at the last column; -1 never stops.
  const int32_t cases[][3] = {{10, 10, 4}, {200, 100, 30}, {300, 200, 60}, {200, 100, 80}, {113, 113, 112},
                              {200, 150, -1}, {40, 40, -1}};
  for (const auto &c : cases) {
    const int32_t n = c[0], m = c[1], stop = c[2], offset = 1000;
    std::vector<double> A = spd(g, n), a, d;
    pack(A, n, m, a, d);
    denseldl *w = nullptr;
    ASSERT_EQ(denseldl_create(env.sys, env.T, &w, n), 0);
    Offered o;
    o.stopat = stop < 0 ? -1 : offset + stop;
    int32_t r = denseldl_factor(w, pool, n, m, d.data(), a.data(), 4, recordpivot, &o, 0, offset);
    denseldl_destroy(&w);
    EXPECT_EQ(r, stop < 0 ? 1 : 0);
    int32_t last = stop < 0 ? m - 1 : stop;
    ASSERT_EQ((int32_t)o.cols.size(), last + 1) << n << "x" << m;
    for (int32_t j = 0; j <= last; ++j) EXPECT_EQ(o.cols[j], offset + j);
    if (stop < 0) EXPECT_LE(residual(A, n, m, a, d), 1e-12 * 10);
  }
}

int32_t replacepivot(double *p, int32_t, void *) {
  *p = 2.0;  // the factor then belongs to the matrix whose pivots are all 2
  return 1;
}

TEST_P(DenseLdlTest, ReplacedPivotsAreUsed) {
  // Identity input; every pivot replaced by 2 gives D = 2 and L = I on both paths.
  for (int32_t n : {20, 130}) {
    std::vector<double> a((size_t)colstart(n, n) + 1, 0.0), d(n, 1.0);
    denseldl *w = nullptr;
    ASSERT_EQ(denseldl_create(env.sys, env.T, &w, n), 0);
    ASSERT_EQ(denseldl_factor(w, pool, n, n, d.data(), a.data(), 2, replacepivot, nullptr, 0, 0), 1);
    denseldl_destroy(&w);
    for (double x : d) EXPECT_EQ(x, 2.0);
    for (double x : a) EXPECT_EQ(x, 0.0);
  }
}

TEST_P(DenseLdlTest, NothingToFactor) {
  denseldl *w = nullptr;
  ASSERT_EQ(denseldl_create(env.sys, env.T, &w, 5), 0);
  double d[2] = {3, 4}, a[2] = {5, 6};
  EXPECT_EQ(denseldl_factor(w, nullptr, 5, 0, d, a, 1, recordpivot, nullptr, 0, 0), 1);
  EXPECT_EQ(denseldl_factor(w, nullptr, 5, -3, d, a, 1, recordpivot, nullptr, 0, 0), 1);
  EXPECT_EQ(d[0] + d[1] + a[0] + a[1], 18.0);
  denseldl_destroy(&w);
  denseldl_destroy(&w);  // a NULL record is left alone
}

INSTANTIATE_TEST_SUITE_P(Builds, DenseLdlTest, testing::Values(lyraxtest::kBlisClass, lyraxtest::kCblasClass),
                         lyraxtest::classname);

TEST(DenseLdl, CreateUnderFailingAllocator) {
  for (int64_t k = 1; k < 10; ++k) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    fa.fail_at = fa.count + k;
    denseldl *w = nullptr;
    int32_t st = denseldl_create(sys, nullptr, &w, 300);
    bool failed = fa.failed;
    fa.fail_at = 0;
    if (st != 0) {
      EXPECT_EQ(st, 1);
      EXPECT_TRUE(w == nullptr || w->block == nullptr);
    } else {
      EXPECT_NE(w->block, nullptr);
    }
    denseldl_destroy(&w);
    EXPECT_EQ(sysenv_delete(&sys), 0);
    EXPECT_EQ(fa.live, 0);
    if (!failed) break;
  }
}

}  // namespace
