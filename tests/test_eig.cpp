// Symmetric eigenvalue, singular value and tridiagonal kernels, checked by
// their identities on both builds of the table.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "math/eig.h"
#include "support/mathfixture.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::MathEnv;

// The parameter is the CPU class that selects a build of the kernel table. GoogleTest constructs a
// new fixture for each test, so each starts with the same random sequence whatever ran before it.
class EigTest : public testing::TestWithParam<int32_t> {
 protected:
  MathEnv env{GetParam()};
  // Members are initialized in declaration order, so env has to stay above T, which is taken from
  // it.
  const mathenv *T = env.T;
  std::mt19937 rng{77};

  std::vector<double> randsym(int32_t n) {
    // Storage is column by column: entry (i, j) is at i + j * n. Copying the lower triangle onto
    // the upper makes the symmetry exact, not just close.
    auto A = lyraxtest::randmat(rng, (int64_t)n * n);
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = 0; i < j; ++i) A[i + (size_t)j * n] = A[j + (size_t)i * n];
    return A;
  }
};

// Checks A*V = V*diag(w), V^T*V = I and ascending w for a full symmetric A.
void checkdecomp(int32_t n, const std::vector<double> &A, const std::vector<double> &V, const std::vector<double> &w) {
  // The scale is the largest entry in size but at least 1, so the tolerance does not shrink to
  // nothing for a tiny matrix.
  double scale = 1.0;
  for (double a : A) scale = std::fmax(scale, std::fabs(a));
  for (int32_t j = 0; j < n; ++j) {
    if (j > 0) EXPECT_LE(w[j - 1], w[j]) << "eigenvalues not ascending at " << j;
    for (int32_t i = 0; i < n; ++i) {
      double av = 0, vv = 0;
      for (int32_t p = 0; p < n; ++p) {
        av += A[i + (size_t)p * n] * V[p + (size_t)j * n];
        vv += V[p + (size_t)i * n] * V[p + (size_t)j * n];
      }
      // For n = 10 and scale 1 this allows about 2.2e-13. The sign of an eigenvector does not
      // matter, because it appears on both sides.
      EXPECT_NEAR(av, V[i + (size_t)j * n] * w[j], 100 * n * DBL_EPSILON * scale);
      EXPECT_NEAR(vv, i == j ? 1.0 : 0.0, 100 * n * DBL_EPSILON);
    }
  }
}

TEST_P(EigTest, DecompositionIdentitiesForEveryOrder) {
  // Covers order 1, the separate 3 x 3 path with its neighbours 2 and 4, and larger orders for the
  // general path.
  for (int32_t n : {1, 2, 3, 4, 10, 57}) {
    auto A = randsym(n);
    for (int32_t uplo : {MATHENV_LOWER, MATHENV_UPPER}) {
      // Only the uplo triangle may be read: spoil the other one.
      auto Ain = A;
      for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < n; ++i)
          if (uplo == MATHENV_LOWER ? i < j : i > j) Ain[i + (size_t)j * n] = 1e30;
      // The copy is taken after the spoiling, so the comparison also shows that the unused
      // triangle was not written.
      auto keep = Ain;
      // The -1.0 fill makes outputs that were never written fail the identities.
      std::vector<double> V((size_t)n * n, -1.0), w(n, -1.0);
      int32_t st = 0;
      T->dsyevd(T, uplo, Ain.data(), V.data(), w.data(), n, &st);
      EXPECT_EQ(st, 0);
      EXPECT_EQ(Ain, keep);  // A is not changed
      checkdecomp(n, A, V, w);
    }
  }
}

// The 3 x 3 path orders its eigenvalues ascending too, vectors alike.
TEST_P(EigTest, DiagonalMatricesGiveAscendingValues) {
  std::vector<double> D3 = {3, 0, 0, 0, 1, 0, 0, 0, 2}, V(9), w(3);
  int32_t st = 0;
  T->dsyevd(T, MATHENV_LOWER, D3.data(), V.data(), w.data(), 3, &st);
  EXPECT_EQ(w, (std::vector<double>{1, 2, 3}));
  // Column j of V starts at 3 * j, so V[1] is row 1 of the first vector, V[5] row 2 of the second
  // and V[6] row 0 of the third. Absolute values are used because an eigenvector's sign is free.
  EXPECT_EQ(std::fabs(V[1]), 1.0);  // eigenvalue 1 belongs to e2
  EXPECT_EQ(std::fabs(V[5]), 1.0);  // eigenvalue 2 belongs to e3
  EXPECT_EQ(std::fabs(V[6]), 1.0);  // eigenvalue 3 belongs to e1
  std::vector<double> D4(16, 0.0), V4(16), w4(4);
  // The diagonal of a 4 x 4 matrix sits at multiples of 5. Order 4 takes the general path, which
  // must sort in the same way.
  D4[0] = 3;
  D4[5] = 1;
  D4[10] = 2;
  D4[15] = 4;
  T->dsyevd(T, MATHENV_LOWER, D4.data(), V4.data(), w4.data(), 4, &st);
  EXPECT_EQ(w4, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(st, 0);
}

TEST_P(EigTest, UpperTriangleOfOrderThreeEqualsMirroredLower) {
  auto A = randsym(3);
  std::vector<double> L = A, U = A, VL(9), VU(9), wl(3), wu(3);
  // Indices 3, 6 and 7 are the entries (0,1), (0,2) and (1,2); 1, 2 and 5 are their mirror images.
  // Results are compared exactly, so both calls have to perform the same arithmetic.
  for (int i : {3, 6, 7}) L[i] = 0.0;  // lower only
  for (int i : {1, 2, 5}) U[i] = 0.0;  // upper only
  int32_t st = 0;
  T->dsyevd(T, MATHENV_LOWER, L.data(), VL.data(), wl.data(), 3, &st);
  T->dsyevd(T, MATHENV_UPPER, U.data(), VU.data(), wu.data(), 3, &st);
  EXPECT_EQ(wl, wu);
  EXPECT_EQ(VL, VU);
}

TEST_P(EigTest, ThreeByThreeSolverDirectly) {
  for (int rep = 0; rep < 20; ++rep) {
    auto A = randsym(3);
    // The special matrices replace a random one that was already drawn, so they do not shift the
    // sequence for later rounds. The identity has a triple eigenvalue, where any orthonormal basis
    // is a correct answer.
    if (rep == 1) A = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (rep == 2) A = {2, 0, 1, 0, 2, 0, 1, 0, 2};  // a21 = 0, a31 != 0
    if (rep == 3) A = {1, 1e-8, 0, 1e-8, 1, 0, 0, 0, 1};  // nearly equal eigenvalues
    std::vector<double> Z(9), w(3), wv(3);
    ASSERT_EQ(eig_sym3(A.data(), Z.data(), w.data()), 1);
    ASSERT_EQ(eig_sym3values(A.data(), nullptr, wv.data()), 1);
    // The variant for values alone must agree bit for bit with the one that also computes vectors.
    EXPECT_EQ(w, wv);
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        double av = 0, vv = 0;
        for (int p = 0; p < 3; ++p) {
          av += A[i + 3 * p] * Z[p + 3 * j];
          vv += Z[p + 3 * i] * Z[p + 3 * j];
        }
        EXPECT_NEAR(av, Z[i + 3 * j] * w[j], 1e-14);
        EXPECT_NEAR(vv, i == j ? 1.0 : 0.0, 1e-14);
      }
  }
}

TEST_P(EigTest, SmallestEigenvalue) {
  // The leading 2 x 2 block has eigenvalues 2 - 1 = 1 and 2 + 1 = 3, and the last diagonal entry
  // adds 5, so the smallest is 1.
  std::vector<double> A = {2, 1, 0, 1, 2, 0, 0, 0, 5};
  double r = 0;
  int32_t st = 0;
  T->dsyevr(T, MATHENV_LOWER, &r, 3, A.data(), 3, &st);
  EXPECT_NEAR(r, 1.0, 1e-15);
  for (int32_t n : {3, 4, 20}) {
    auto S = randsym(n);
    std::vector<double> V((size_t)n * n), w(n);
    T->dsyevd(T, MATHENV_LOWER, S.data(), V.data(), w.data(), n, &st);
    for (int32_t uplo : {MATHENV_LOWER, MATHENV_UPPER}) {
      // Leading dimension larger than n.
      std::vector<double> B((size_t)(n + 2) * n);
      for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < n; ++i) B[i + (size_t)j * (n + 2)] = S[i + (size_t)j * n];
      T->dsyevr(T, uplo, &r, n, B.data(), n + 2, &st);
      EXPECT_NEAR(r, w[0], 1e-13) << n;
    }
  }
  EXPECT_EQ(st, 0);
}

// The Lanczos smallest eigenvalue against the full decomposition: the Ritz
// value never lies below the smallest eigenvalue, the lower estimate not
// above it, and both within the tolerance of it (relative to the eigenvalue
// or to the scale given, whichever is larger); too few steps are reported.
TEST_P(EigTest, LanczosSmallestEigenvalue) {
  struct Case {
    int32_t n, maxsteps;
    double scale;
    int32_t converges;
  };
  // The case with 3 steps for order 300 must report that it did not converge, and the one with 50
  // steps for order 5 allows more steps than the matrix has dimensions.
  const Case cases[] = {{120, 120, 0.0, 1}, {300, 150, 0.0, 1}, {300, 3, 0.0, 0},
                        {200, 100, 1e3, 1}, {5, 50, 0.0, 1},   {16, 16, 0.0, 1}};
  for (const Case &c : cases) {
    const int32_t n = c.n;
    auto S = randsym(n);
    std::vector<double> V((size_t)n * n), w(n);
    int32_t st = 0;
    T->dsyevd(T, MATHENV_LOWER, S.data(), V.data(), w.data(), n, &st);
    ASSERT_EQ(st, 0);
    // Only the lower triangle may be read.
    auto A = S;
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = 0; i < j; ++i) A[i + (size_t)j * n] = 1e30;
    double theta = 7.0, lower = 7.0;
    const int32_t ok = eig_lanczosmin(T, n, A.data(), n, c.maxsteps, 1e-10, c.scale, &theta, &lower);
    EXPECT_EQ(ok, c.converges) << n;
    // Without convergence the two estimates carry no promise, so only the return code is checked.
    if (!ok) continue;
    // tiny covers the rounding in the reference eigenvalues themselves. tol follows the larger of
    // eigenvalue and scale: with scale 1e3 and a smallest eigenvalue of -15 it is 1e-7 instead of
    // 1.5e-9.
    const double tiny = 1e-13 * std::fabs(w[n - 1]), tol = 1e-10 * std::fmax(std::fabs(w[0]), c.scale);
    EXPECT_GE(theta, w[0] - tiny) << n;
    EXPECT_LE(lower, w[0] + tiny) << n;
    EXPECT_LE(theta - lower, tol) << n;
    EXPECT_LE(theta - w[0], tol + tiny) << n;
  }
}

TEST_P(EigTest, EarlierStatusCodeStopsTheGeneralPath) {
  auto A = randsym(5);
  std::vector<double> V(25, -2.0), w(5, -2.0);
  // A nonzero code on entry means an earlier call failed. The general path must then keep that
  // code and leave V and w alone.
  int32_t st = 1;
  T->dsyevd(T, MATHENV_LOWER, A.data(), V.data(), w.data(), 5, &st);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(w, std::vector<double>(5, -2.0));
  EXPECT_EQ(V, std::vector<double>(25, -2.0));
  auto A3 = randsym(3);
  std::vector<double> V3(9), w3(3, -2.0);
  T->dsyevd(T, MATHENV_LOWER, A3.data(), V3.data(), w3.data(), 3, &st);
  EXPECT_NE(w3[0], -2.0);  // the 3 x 3 path still solves
  checkdecomp(3, A3, V3, w3);
}

// A decomposition the routine cannot complete is reported, not returned as
// a result.
TEST_P(EigTest, FailedDecompositionIsReported) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int32_t n : {3, 6}) {
    auto A = randsym(n);
    // Entries (1,0) and (0,1) both become NaN, so the fault lies in whichever triangle is read.
    A[1] = A[n] = nan;
    std::vector<double> V((size_t)n * n), w(n);
    int32_t st = 0;
    T->dsyevd(T, MATHENV_LOWER, A.data(), V.data(), w.data(), n, &st);
    EXPECT_EQ(st, MATHENV_ST_EIGEN) << n;
  }
}

TEST_P(EigTest, SingularValueDecomposition) {
  const int32_t m = 7, n = 4;
  // The kernel gets the working copy W, so A stays intact for the product check and for the second
  // run.
  auto A = lyraxtest::randmat(rng, m * n), W = A;
  std::vector<double> S(n), U(m * m), VT(n * n);
  int32_t st = 0;
  T->dgesdd(T, 'A', m, n, W.data(), m, S.data(), U.data(), m, VT.data(), n, &st);
  ASSERT_EQ(st, 0);
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = 0; j < n; ++j) {
      double s = 0;
      // U is 7 x 7, but only its first 4 columns have a singular value to go with them, so the sum
      // stops at n.
      for (int32_t p = 0; p < n; ++p) s += U[i + p * m] * S[p] * VT[p + j * n];
      EXPECT_NEAR(s, A[i + j * m], 1e-13);
    }
  for (int32_t p = 1; p < n; ++p) EXPECT_GE(S[p - 1], S[p]);
  // A pool that cannot give work space: code 1, outputs untouched.
  lyraxtest::FailAlloc fa;
  sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                              lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  // The class is set before mathenv_create so that E is made for the same build as the fixture's
  // table.
  sys->cpu.cpuclass = GetParam();
  bufenv *pool = bufenv_create(sys, 64, 0);
  mathenv *E = mathenv_create(sys, pool);
  // Makes the very next allocation fail. The count moves on with each call, so the trap is set
  // again before each kernel.
  fa.fail_at = fa.count + 1;
  std::vector<double> S2(n, -3.0);
  W = A;
  E->dgesdd(E, 'A', m, n, W.data(), m, S2.data(), U.data(), m, VT.data(), n, &st);
  EXPECT_EQ(st, MATHENV_ST_SPACE);
  EXPECT_EQ(S2, std::vector<double>(n, -3.0));
  // The smallest-eigenvalue kernel reports the same shortage.
  fa.fail_at = fa.count + 1;
  auto B = randsym(6);
  double r = -9.0;
  // The code from the previous shortage must be cleared, or the next kernel would start with an
  // error already set.
  st = 0;
  E->dsyevr(E, MATHENV_LOWER, &r, 6, B.data(), 6, &st);
  EXPECT_EQ(st, MATHENV_ST_SPACE);
  EXPECT_EQ(r, -9.0);
  // And the full decomposition, whose work space comes from the sysenv.
  fa.fail_at = fa.count + 1;
  std::vector<double> V(36), w(6, -4.0);
  st = 0;
  E->dsyevd(E, MATHENV_LOWER, B.data(), V.data(), w.data(), 6, &st);
  EXPECT_EQ(st, MATHENV_ST_SPACE);
  EXPECT_EQ(w, std::vector<double>(6, -4.0));
  // The trap is removed before the teardown, which runs in reverse order of creation: the table,
  // then its pool, then the environment.
  fa.fail_at = 0;
  mathenv_free(&E);
  bufenv_delete(&pool);
  sysenv_delete(&sys);
}

// The reduction is an orthogonal similarity transform, which preserves the trace and the sum of
// squared entries. Both can therefore be checked without rebuilding the matrix from the
// reflectors.
TEST_P(EigTest, TridiagonalReductionKeepsTraceAndNorm) {
  const int32_t n = 12;
  auto A = randsym(n);
  double tr = 0, fro = 0;
  for (int32_t j = 0; j < n; ++j) {
    tr += A[j + (size_t)j * n];
    for (int32_t i = 0; i < n; ++i) fro += A[i + (size_t)j * n] * A[i + (size_t)j * n];
  }
  for (int32_t uplo : {MATHENV_LOWER, MATHENV_UPPER}) {
    auto W = A;
    std::vector<double> d(n), e(n - 1), tau(n - 1);
    ASSERT_EQ(T->dsytrd(T, uplo, n, W.data(), n, d.data(), e.data(), tau.data()), 0);
    double t2 = 0, f2 = 0;
    for (int32_t i = 0; i < n; ++i) {
      t2 += d[i];
      // Each off-diagonal value stands for two entries of the symmetric matrix and counts twice: d
      // = {1, 2} with e = {3} gives 1 + 4 + 18 = 23.
      f2 += d[i] * d[i] + (i < n - 1 ? 2 * e[i] * e[i] : 0.0);
    }
    EXPECT_NEAR(t2, tr, 1e-13);
    EXPECT_NEAR(f2, fro, 1e-12);
  }
}

// Runs every test above once for each of the two classes, with classname supplying the suffix of
// the test name.
INSTANTIATE_TEST_SUITE_P(Builds, EigTest, testing::Values(lyraxtest::kBlisClass, lyraxtest::kCblasClass),
                         lyraxtest::classname);

}  // namespace
