// The dense LDL object: the packed solves by hand, the factorization and
// solves against LAPACK's symmetric solver on quasi-definite matrices (the
// form of the capacitance matrices it serves), singular input, and clean
// construction and destruction.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <random>
#include <vector>

#include "cpub/threading.h"
#include "math/deldl.h"
#include "math/denseldl.h"
#include "support/mathfixture.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::MathEnv;

// Tests the dense LDL^T object. Its factor call turns a matrix held as a diagonal and a packed
// strict lower triangle into D and a unit L in the same arrays; three solves, with L, D and L^T in
// that order, then give the solution. Small solves are checked against hand arithmetic and whole
// solutions against LAPACK. The matrices are quasi-definite, so a factorization without row
// exchanges exists and the pivot signs are known in advance. Create and destroy also run under an
// allocator that fails.
TEST(Deldl, PackedSolvesByHand) {
  MathEnv env(lyraxtest::kCblasClass);
  deldl *o = deldl_create(env.sys, env.T, nullptr, 0, 4);
  ASSERT_NE(o, nullptr);
  // Orders 0 and 1 have no entry below the diagonal, so the 99 must have no effect on x1.
  double x1[1] = {5.0}, L0[1] = {99.0};
  for (int32_t n : {0, 1}) {
    EXPECT_EQ(deldl_packedsolvel(o, n, L0, x1), 0);
    EXPECT_EQ(deldl_packedsolvelt(o, n, L0, x1), 0);
    EXPECT_EQ(x1[0], 5.0);
  }
  // L is packed by columns: a and b lie below the first diagonal entry, c below the second.
  // Forward, the second entry is 4 - 2 = 2 and the third 7 + 3 - 0.5 * 2 = 9. These values are
  // exact in binary, so plain equality holds.
  const double a = 2, b = -3, c = 0.5, L[3] = {a, b, c};
  double x[3] = {1, 4, 7};
  EXPECT_EQ(deldl_packedsolvel(o, 3, L, x), 0);
  double y1 = 4 - a * 1;
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(x[1], y1);
  EXPECT_EQ(x[2], 7 - b * 1 - c * y1);
  double z[3] = {1, 4, 7};
  EXPECT_EQ(deldl_packedsolvelt(o, 3, L, z), 0);
  double z2 = 7, z1 = 4 - c * z2;
  EXPECT_EQ(z[2], z2);
  EXPECT_EQ(z[1], z1);
  EXPECT_EQ(z[0], 1 - a * z1 - b * z2);
  double dd[3] = {2, 4, -8}, w[3] = {1, 2, 3};
  EXPECT_EQ(deldl_packedsolved(o, 3, dd, w), 0);
  EXPECT_EQ(w[0], 0.5);
  EXPECT_EQ(w[1], 0.5);
  EXPECT_EQ(w[2], -0.375);
  deldl_destroy(&o);
  EXPECT_EQ(o, nullptr);
  // The first call set the pointer to null, and a second call on it has to be accepted.
  deldl_destroy(&o);
}

// A quasi-definite n x n matrix (column-major): positive definite leading
// block of p columns, negative definite trailing block, random coupling.
std::vector<double> quasidefinite(std::mt19937 &g, int32_t n, int32_t p) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> C((size_t)n * n);
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = j; i < n; ++i) {
      bool pos = i < p && j < p, neg = i >= p && j >= p;
      double v = u(g) * (pos || neg ? 0.1 : 0.5);
      // The diagonal is at least 2 in size and carries the sign of its block.
      if (i == j) v = pos ? 2.0 + std::fabs(v) * n : -(2.0 + std::fabs(v) * n);
      if (i != j && (pos || neg)) v *= 2.0;
      C[(size_t)j * n + i] = C[(size_t)i * n + j] = v;
    }
  return C;
}

// Splits a full matrix into the form the solves read: for n = 3, lower holds entries (1,0), (2,0)
// and (2,1) in that order. The extra element keeps lower non-empty for n = 1.
void packc(const std::vector<double> &C, int32_t n, std::vector<double> &diag, std::vector<double> &lower) {
  diag.assign(n, 0.0);
  lower.assign((size_t)n * (n - 1) / 2 + 1, 0.0);
  size_t at = 0;
  for (int32_t j = 0; j < n; ++j) {
    diag[j] = C[(size_t)j * n + j];
    for (int32_t i = j + 1; i < n; ++i) lower[at++] = C[(size_t)j * n + i];
  }
}

class DeldlTest : public testing::TestWithParam<int32_t> {
 protected:
  MathEnv env{GetParam()};
};

TEST_P(DeldlTest, SolvesLikeLapack) {
  std::mt19937 g(31);
  threading *pool = nullptr;
  int32_t st = 0;
  threading_create(env.sys, &pool, 4, &st);
  ASSERT_EQ(st, 0);
  // (n, positive columns, threads): the plain path, the blocked path, all one sign.
  const int32_t cases[][3] = {{7, 4, 1}, {60, 30, 1}, {130, 100, 4}, {150, 150, 4}, {90, 0, 1}, {2, 1, 1}};
  for (const auto &c : cases) {
    const int32_t n = c[0], p = c[1];
    std::vector<double> C = quasidefinite(g, n, p), diag, lower, rhs(n);
    for (auto &x : rhs) x = std::uniform_real_distribution<double>(-1, 1)(g);
    packc(C, n, diag, lower);
    deldl *o = deldl_create(env.sys, env.T, c[2] > 1 ? pool : nullptr, 0, n);
    ASSERT_NE(o, nullptr);
    std::vector<double> work(n + 10, 0.0);
    // The factorization overwrites diag with D and lower with L; C stays intact for the reference
    // solve.
    ASSERT_EQ(deldl_factor(o, 0, n, diag.data(), lower.data(), p, 3, (int64_t)work.size(), work.data()), 0);
    std::vector<double> x = rhs;
    deldl_packedsolvel(o, n, lower.data(), x.data());
    deldl_packedsolved(o, n, diag.data(), x.data());
    deldl_packedsolvelt(o, n, lower.data(), x.data());
    deldl_destroy(&o);
    // Without row exchanges, pivot j keeps the sign of its block: the first p are positive, the
    // rest negative.
    for (int32_t j = 0; j < n; ++j) EXPECT_EQ(diag[j] > 0, j < p) << "pivot sign at " << j;

    std::vector<double> A = C, y = rhs;
    std::vector<lapack_int> ipiv(n);
    ASSERT_EQ(LAPACKE_dsysv(LAPACK_COL_MAJOR, 'L', n, 1, A.data(), n, ipiv.data(), y.data(), n), 0);
    double ymax = 0.0;
    for (double v : y) ymax = std::fmax(ymax, std::fabs(v));
    // The tolerance scales with the largest solution entry, since small entries carry the rounding
    // of large ones.
    for (int32_t i = 0; i < n; ++i) ASSERT_NEAR(x[i], y[i], 1e-12 * ymax) << n << " at " << i;
  }
  threading_delete(&pool);
}

TEST_P(DeldlTest, SingularMatrixGivesStatus2) {
  // v*v^T with v0 = 1 and integer entries: the second pivot is exactly 0.
  for (int32_t n : {5, 120}) {
    std::vector<double> C((size_t)n * n), diag, lower;
    // Integers keep the elimination exact: entry (1,1) is 2 * 2 = 4, and taking off 2 * 2 / 1
    // leaves 0.
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = 0; i < n; ++i) C[(size_t)j * n + i] = (double)(1 + i % 7) * (1 + j % 7);
    packc(C, n, diag, lower);
    deldl *o = deldl_create(env.sys, env.T, nullptr, 0, n);
    ASSERT_NE(o, nullptr);
    std::vector<double> work(n);
    EXPECT_EQ(deldl_factor(o, 0, n, diag.data(), lower.data(), n, 0, n, work.data()), 2);
    deldl_destroy(&o);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DeldlTest, testing::Values(lyraxtest::kBlisClass, lyraxtest::kCblasClass),
                         lyraxtest::classname);

TEST(Deldl, CreateUnderFailingAllocator) {
  for (int64_t k = 1; k < 10; ++k) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    fa.fail_at = fa.count + k;
    deldl *o = deldl_create(sys, nullptr, nullptr, 0, 200);
    bool failed = fa.failed;
    // Disarms the allocator so that only the creation is under test; it must have failed exactly
    // when the injected failure was met.
    fa.fail_at = 0;
    EXPECT_EQ(o == nullptr, failed);
    if (o) EXPECT_NE(o->work->block, nullptr);
    deldl_destroy(&o);  // the work record goes before the record (ASan sees any use after free)
    EXPECT_EQ(sysenv_delete(&sys), 0);
    EXPECT_EQ(fa.live, 0);
    if (!failed) break;
  }
}

}  // namespace
