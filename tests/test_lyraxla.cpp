// Dense linear algebra for callers: argument checks in their order, status
// mapping and results against references, on both builds of the kernel table.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxrec.h"
#include "math/mathenv.h"
#include "support/mathfixture.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

// An environment whose kernel table is the one of the chosen processor class.
class LaTest : public testing::TestWithParam<int32_t> {
 protected:
  LRXenv_t env = nullptr;
  int32_t native = 0;
  std::mt19937 rng{99};

  // The class has to change between the free and the create, because mathenv_create picks the
  // kernel table for the class it finds in env->sys. The native class is kept so that TearDown can
  // put it back.
  void SetUp() override {
    ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
    native = env->sys->cpu.cpuclass;
    mathenv_free(&env->math);
    env->sys->cpu.cpuclass = GetParam();
    env->math = mathenv_create(env->sys, env->buf);
    ASSERT_NE(env->math, nullptr);
  }
  // Rebuilds the table for the native class, so that LRX_deleteenv gets the environment in the
  // state LRX_makeenv left it in.
  void TearDown() override {
    mathenv_free(&env->math);
    env->sys->cpu.cpuclass = native;
    env->math = mathenv_create(env->sys, env->buf);
    EXPECT_EQ(LRX_deleteenv(&env), 0);
  }
};

// Several rows pass more than one bad argument, and the returned code shows which check comes
// first: gemm with transa 2, transb 5 and sizes of -1 must answer TRANSA. potrf tests uplo before
// the environment, syevd the other way round.
TEST_P(LaTest, ArgumentChecksInOrder) {
  // The four fives in c are a marker: c is the output of most calls below, so a refused call that
  // still computed would change them.
  double a[4] = {1, 0, 0, 1}, b[4] = {1, 2, 3, 4}, c[4] = {5, 5, 5, 5}, w[2];
  struct Case {
    const char *name;
    LRXrescodee got, want;
  } cases[] = {
      {"gemm transa 2", LRX_gemm(env, 2, 5, -1, -1, -1, 1.0, a, b, 0.0, c), LRX_RES_ERR_LAU_ARG_TRANSA},
      {"gemm transa -1", LRX_gemm(env, -1, 0, 1, 1, 1, 1.0, a, b, 0.0, c), LRX_RES_ERR_LAU_ARG_TRANSA},
      {"gemm transb", LRX_gemm(env, 0, 2, -1, -1, -1, 1.0, a, b, 0.0, c), LRX_RES_ERR_LAU_ARG_TRANSB},
      {"gemm m", LRX_gemm(env, 0, 0, -1, -1, 1, 1.0, a, b, 0.0, c), LRX_RES_ERR_LAU_ARG_M},
      {"gemm n", LRX_gemm(env, 0, 0, 1, -1, -1, 1.0, a, b, 0.0, c), LRX_RES_ERR_LAU_ARG_N},
      {"gemm k", LRX_gemm(env, 0, 0, 1, 1, -1, 1.0, a, b, 0.0, c), LRX_RES_ERR_LAU_ARG_K},
      {"gemm null env", LRX_gemm(nullptr, 2, 0, 1, 1, 1, 1.0, a, b, 0.0, c), LRX_RES_ERR_NULL_ENV},
      {"gemv transa", LRX_gemv(env, 3, -1, -1, 1.0, a, b, 0.0, c), LRX_RES_ERR_LAU_ARG_TRANSA},
      {"gemv m", LRX_gemv(env, 0, -1, -1, 1.0, a, b, 0.0, c), LRX_RES_ERR_LAU_ARG_M},
      {"gemv n", LRX_gemv(env, 1, 0, -1, 1.0, a, b, 0.0, c), LRX_RES_ERR_LAU_ARG_N},
      {"gemv null env", LRX_gemv(nullptr, 0, 1, 1, 1.0, a, b, 0.0, c), LRX_RES_ERR_NULL_ENV},
      {"syrk uplo", LRX_syrk(env, 2, 2, -1, -1, 1.0, a, 0.0, c), LRX_RES_ERR_LAU_ARG_UPLO},
      {"syrk trans", LRX_syrk(env, 1, 2, -1, -1, 1.0, a, 0.0, c), LRX_RES_ERR_LAU_ARG_TRANS},
      {"syrk n", LRX_syrk(env, 1, 1, -1, -1, 1.0, a, 0.0, c), LRX_RES_ERR_LAU_ARG_N},
      {"syrk k", LRX_syrk(env, 0, 0, 1, -1, 1.0, a, 0.0, c), LRX_RES_ERR_LAU_ARG_K},
      {"potrf uplo before env", LRX_potrf(nullptr, 2, 2, c), LRX_RES_ERR_LAU_ARG_UPLO},
      {"potrf null env", LRX_potrf(nullptr, 0, 2, c), LRX_RES_ERR_NULL_ENV},
      {"potrf n 0", LRX_potrf(env, 0, 0, nullptr), LRX_RES_OK},
      {"potrf n -3", LRX_potrf(env, 1, -3, nullptr), LRX_RES_OK},
      {"syevd null env", LRX_syevd(nullptr, 5, 2, c, w), LRX_RES_ERR_NULL_ENV},
      {"syevd uplo", LRX_syevd(env, 5, 2, c, w), LRX_RES_ERR_LAU_ARG_UPLO},
      {"syevd n 0", LRX_syevd(env, 0, 0, nullptr, nullptr), LRX_RES_OK},
      {"syeig uplo", LRX_syeig(env, 2, 2, c, w), LRX_RES_ERR_LAU_ARG_UPLO},
      {"axpy null env", LRX_axpy(nullptr, 2, 1.0, a, c), LRX_RES_ERR_NULL_ENV},
      {"dot null env", LRX_dot(nullptr, 2, a, b, w), LRX_RES_ERR_NULL_ENV},
  };
  // The calls already ran while the array was being filled; this loop just compares their results.
  for (const auto &k : cases) EXPECT_EQ(k.got, k.want) << k.name;
  // None of the refused calls computed anything.
  for (double v : c) EXPECT_EQ(v, 5.0);
}

// axpy gives y = 2x + y = {3, 5, 7}, so the dot product with x is 1*3 + 2*5 + 3*7 = 34. A length
// of 0 leaves y alone, but dot still writes 0 over the earlier 34.
TEST_P(LaTest, VectorFunctions) {
  double x[3] = {1, 2, 3}, y[3] = {1, 1, 1}, d = -1;
  EXPECT_EQ(LRX_axpy(env, 3, 2.0, x, y), 0);
  EXPECT_EQ(y[2], 7.0);
  EXPECT_EQ(LRX_axpy(env, 0, 2.0, x, y), 0);
  EXPECT_EQ(y[0], 3.0);
  EXPECT_EQ(LRX_dot(env, 3, x, y, &d), 0);
  EXPECT_EQ(d, 3.0 + 10.0 + 21.0);
  EXPECT_EQ(LRX_dot(env, 0, x, y, &d), 0);
  EXPECT_EQ(d, 0.0);
}

TEST_P(LaTest, ProductsAgainstReference) {
  // Three different sizes, so that a mixed-up dimension or stride changes the result.
  const int32_t m = 7, n = 5, k = 6;
  for (int32_t ta : {0, 1})
    for (int32_t tb : {0, 1}) {
      // The element counts hold for both orientations, since a transposed A is k by m with the
      // same m * k entries.
      auto A = lyraxtest::randmat(rng, m * k), B = lyraxtest::randmat(rng, k * n), C = lyraxtest::randmat(rng, m * n);
      auto R = C;
      int32_t ca = ta ? MATHENV_TRANS : MATHENV_NOTRANS, cb = tb ? MATHENV_TRANS : MATHENV_NOTRANS;
      // LRX_gemm takes no leading dimensions and expects packed columns. The reference needs them
      // spelled out: the row count of A as stored is k when transposed and m otherwise.
      lyraxtest::refgemm(MATHENV_COLMAJOR, ca, cb, m, n, k, 0.5, A.data(), ta ? k : m, B.data(), tb ? n : k, 2.0,
                         R.data(), m);
      EXPECT_EQ(LRX_gemm(env, ta, tb, m, n, k, 0.5, A.data(), B.data(), 2.0, C.data()), 0);
      EXPECT_LT(lyraxtest::maxabsdiff(C, R), 1e-13);
    }
  // Empty products: m = 0 leaves C alone; k = 0 scales C by beta.
  std::vector<double> C(6, 3.0), A(6, 1.0);
  // Beta is 0 in both calls, yet C has to keep its 3.0, because an empty C has no entry to scale.
  EXPECT_EQ(LRX_gemm(env, 0, 0, 0, 3, 2, 1.0, A.data(), A.data(), 0.0, C.data()), 0);
  EXPECT_EQ(LRX_gemm(env, 0, 1, 2, 0, 2, 1.0, A.data(), A.data(), 0.0, C.data()), 0);
  EXPECT_EQ(C, std::vector<double>(6, 3.0));
  // With k = 0 the product term vanishes, and all six entries become 0.5 * 3.0 = 1.5.
  EXPECT_EQ(LRX_gemm(env, 0, 0, 2, 3, 0, 1.0, A.data(), A.data(), 0.5, C.data()), 0);
  EXPECT_EQ(C, std::vector<double>(6, 1.5));

  for (int32_t t : {0, 1}) {
    // m and n describe A2 as stored, so the transposed case takes x of length m and gives y of
    // length n.
    auto A2 = lyraxtest::randmat(rng, m * n), x = lyraxtest::randmat(rng, t ? m : n), y = lyraxtest::randmat(rng, t ? n : m);
    auto r = y;
    for (int32_t i = 0; i < (t ? n : m); ++i) {
      double s = 0;
      // Row i of the operator is column i of A2 when transposed, hence the swapped index.
      for (int32_t j = 0; j < (t ? m : n); ++j) s += (t ? A2[j + i * m] : A2[i + j * m]) * x[j];
      r[i] = -1.0 * s + 0.25 * r[i];
    }
    EXPECT_EQ(LRX_gemv(env, t, m, n, -1.0, A2.data(), x.data(), 0.25, y.data()), 0);
    EXPECT_LT(lyraxtest::maxabsdiff(y, r), 1e-13);
  }
  std::vector<double> yy(3, 2.0);
  // No columns means no product, so y becomes 0.5 * 2.0 = 1.0.
  EXPECT_EQ(LRX_gemv(env, 0, 3, 0, 1.0, A.data(), A.data(), 0.5, yy.data()), 0);
  EXPECT_EQ(yy, std::vector<double>(3, 1.0));

  for (int32_t uplo : {0, 1})
    for (int32_t t : {0, 1}) {
      auto A3 = lyraxtest::randmat(rng, n * k), C3 = lyraxtest::randmat(rng, n * n);
      auto R3 = C3;
      for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
          // uplo 0 updates the lower triangle, 1 the upper. The skipped entries of R3 keep the
          // values of C3, so the full comparison below also proves that syrk leaves the other
          // triangle alone.
          if (uplo == 0 ? i < j : i > j) continue;
          double s = 0;
          // Without t, A3 is n by k and the sum is an entry of A*A'; with t it is k by n and the
          // sum is an entry of A'*A.
          for (int32_t p = 0; p < k; ++p) s += t ? A3[p + i * k] * A3[p + j * k] : A3[i + p * n] * A3[j + p * n];
          R3[i + j * n] = 1.5 * s - R3[i + j * n];
        }
      EXPECT_EQ(LRX_syrk(env, uplo, t, n, k, 1.5, A3.data(), -1.0, C3.data()), 0);
      EXPECT_LT(lyraxtest::maxabsdiff(C3, R3), 1e-13);
    }
}

TEST_P(LaTest, CholeskyFactorAndFailure) {
  const int32_t n = 30;
  auto A = lyraxtest::randspd(rng, n);
  for (int32_t uplo : {0, 1}) {
    // potrf overwrites its input with the factor, and A is still needed as the reference.
    auto F = A;
    ASSERT_EQ(LRX_potrf(env, uplo, n, F.data()), 0);
    double worst = 0;
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j <= i; ++j) {
        double s = 0;
        // The sum stops at j because j <= i and the factor is zero beyond its diagonal. uplo 0
        // rebuilds L*L', uplo 1 U'*U.
        for (int32_t p = 0; p <= j; ++p)
          s += uplo == 0 ? F[i + p * n] * F[j + p * n] : F[p + i * n] * F[p + j * n];
        worst = std::fmax(worst, std::fabs(s - A[i + j * n]));
      }
    // For n = 30 the bound is about 6.7e-13.
    EXPECT_LT(worst, 100 * n * DBL_EPSILON);
    // The other triangle is left as it was.
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = 0; i < j; ++i) {
        // With i < j this is the entry above the diagonal for a lower factor and its mirror below
        // it for an upper one.
        size_t o = uplo == 0 ? i + (size_t)j * n : j + (size_t)i * n;
        EXPECT_EQ(F[o], A[o]);
      }
  }
  // The second pivot is 1 - 2*2 = -3, so the factorization must stop there.
  double bad[4] = {1, 2, 2, 1};
  EXPECT_EQ(LRX_potrf(env, 0, 2, bad), LRX_RES_ERR_LAU_NOT_POSITIVE_DEFINITE);
}

TEST_P(LaTest, EigenDecompositions) {
  for (int32_t n : {1, 3, 8}) {
    auto A = lyraxtest::randmat(rng, n * n);
    // Copies the lower triangle onto the upper one, so that both values of uplo describe the same
    // matrix.
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = 0; i < j; ++i) A[i + j * n] = A[j + i * n];
    for (int32_t uplo : {0, 1}) {
      auto V = A, keep = A;
      std::vector<double> w(n), w2(n);
      // syevd replaces the matrix in V by the eigenvectors, one per column, so syeig gets a copy
      // of its own.
      ASSERT_EQ(LRX_syevd(env, uplo, n, V.data(), w.data()), 0);
      ASSERT_EQ(LRX_syeig(env, uplo, n, keep.data(), w2.data()), 0);
      EXPECT_EQ(keep, A);  // syeig leaves a as it was
      // Compared without a tolerance: both functions must deliver identical eigenvalues.
      EXPECT_EQ(w, w2);
      for (int32_t j = 0; j < n; ++j) {
        // Eigenvalues come in ascending order.
        if (j > 0) EXPECT_LE(w[j - 1], w[j]);
        for (int32_t i = 0; i < n; ++i) {
          double av = 0, vv = 0;
          for (int32_t p = 0; p < n; ++p) {
            av += A[i + p * n] * V[p + j * n];
            vv += V[p + i * n] * V[p + j * n];
          }
          // Checks A*v = w*v for column j, then that the columns are orthonormal.
          EXPECT_NEAR(av, w[j] * V[i + j * n], 1e-13);
          EXPECT_NEAR(vv, i == j ? 1.0 : 0.0, 1e-13);
        }
      }
    }
  }
  // A triple eigenvalue: the identity has no gap between its eigenvalues.
  double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, w[3];
  ASSERT_EQ(LRX_syevd(env, 0, 3, I, w), 0);
  for (double v : w) EXPECT_NEAR(v, 1.0, 1e-15);
}

// Out of memory at every allocation of the eigen functions: 1051, the input
// untouched, nothing leaked.
TEST(LaMemory, OutOfMemorySweep) {
  lyraxtest::FailAlloc fa;
  LRXenv_t env = nullptr;
  ASSERT_EQ(lyraxtest::makeenvfailing(&env, &fa), 0);
  ASSERT_NE(env->math, nullptr);
  const int32_t n = 6;
  std::mt19937 rng(3);
  auto A = lyraxtest::randmat(rng, n * n);
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < j; ++i) A[i + j * n] = A[j + i * n];
  // The environment holds memory of its own, so leaks are measured against this level and not
  // against zero.
  int64_t live = fa.live;
  bool finished = false;
  // k moves the failure one allocation further each round until a call gets through; the bound of
  // 20 keeps a call that never succeeds from looping forever.
  for (int64_t k = 1; k < 20 && !finished; ++k) {
    for (int which = 0; which < 2; ++which) {
      auto V = A;
      std::vector<double> w(n, 0.0);
      // Counted from the allocations made so far, so k = 1 fails the next one.
      fa.fail_at = fa.count + k;
      LRXrescodee r = which ? LRX_syeig(env, 0, n, V.data(), w.data()) : LRX_syevd(env, 0, n, V.data(), w.data());
      bool failed = fa.failed;
      // Disarmed before the checks, so that the next call starts with a clear record.
      fa.failed = false;
      fa.fail_at = 0;
      EXPECT_EQ(fa.live, live) << "allocation " << k;
      if (failed) {
        EXPECT_EQ(r, LRX_RES_ERR_SPACE) << "allocation " << k;
        // Holds for syevd too, which overwrites its input on success: on failure the matrix must
        // come back as passed.
        EXPECT_EQ(V, A);
      } else {
        EXPECT_EQ(r, 0);
        finished = true;
      }
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(LRX_deleteenv(&env), 0);
  EXPECT_EQ(fa.live, 0);
}

// Runs each TEST_P above once per processor class; the memory sweep is a plain TEST and runs once.
INSTANTIATE_TEST_SUITE_P(Builds, LaTest, testing::Values(lyraxtest::kBlisClass, lyraxtest::kCblasClass),
                         lyraxtest::classname);

}  // namespace
