// The math environment: life cycle, build choice, memory helpers, status
// words, level-1 kernels, dense helpers and the per-call BLAS argument flag.
// Every case runs on both builds of the table.
#include <cblas.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "math/mathenvcpu.h"
#include "support/mathfixture.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::MathEnv;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class MathEnvTest : public testing::TestWithParam<int32_t> {
 protected:
  // env must stay declared before T: members are initialised in declaration order, and T is read
  // out of env.
  MathEnv env{GetParam()};
  const mathenv *T = env.T;
};

TEST(MathEnvLife, BuildFollowsProcessorClassAndFreeClearsPointer) {
  MathEnv blis(lyraxtest::kBlisClass), cblas(lyraxtest::kCblasClass);
  ASSERT_NE(blis.T, nullptr);
  ASSERT_NE(cblas.T, nullptr);
  // The library-bound slots differ, the shared ones do not.
  EXPECT_NE((void *)blis.T->dgemm, (void *)cblas.T->dgemm);
  EXPECT_NE((void *)blis.T->potrf, (void *)cblas.T->potrf);
  EXPECT_EQ((void *)blis.T->dsort, (void *)cblas.T->dsort);
  EXPECT_EQ(blis.T->alignunit, 2);
  EXPECT_EQ(blis.T->blockunit, 8);
  EXPECT_EQ(blis.T->empty12, nullptr);
  EXPECT_EQ(blis.T->empty60, nullptr);
  mathenv *none = nullptr;
  mathenv_free(&none);  // a NULL table does nothing
  // Every slot is filled in both builds, except the two empty ones.
  for (const mathenv *T : {blis.T, cblas.T}) {
    // Walks the table as raw pointer-sized slots, which holds only while everything from padld to
    // dsytrd is a pointer with no padding between. Adding a slot changes the counts below: slots 3
    // to 105 are 103 in all, 101 filled and 2 empty.
    auto first = reinterpret_cast<const char *>(&T->padld), last = reinterpret_cast<const char *>(&T->dsytrd);
    int32_t filled = 0, empty = 0;
    for (const char *p = first; p <= last; p += sizeof(void *)) {
      void *slot;
      // Copying the bytes reads a function pointer as a void pointer without breaking the aliasing
      // rules.
      memcpy(&slot, p, sizeof slot);
      (slot ? filled : empty) += 1;
    }
    EXPECT_EQ(empty, 2);
    EXPECT_EQ(filled, 101);  // slots 3 to 105
  }
}

// BLIS exports CBLAS and Fortran BLAS names too; the CBLAS-bound build and
// LAPACK must reach OpenBLAS, not BLIS's compatibility layer.
TEST(MathEnvLife, CblasNamesResolveToOpenBlas) {
  // The Fortran names go through dlsym because the default search order decides which library wins
  // when several export the same name, so this result depends on how the program is linked.
  for (void *f : {(void *)&cblas_dgemm, dlsym(RTLD_DEFAULT, "dgemm_"), dlsym(RTLD_DEFAULT, "dtrsm_")}) {
    Dl_info info{};
    // Unlike most calls of its kind, dladdr returns 0 on failure.
    ASSERT_NE(dladdr(f, &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    EXPECT_NE(std::string(info.dli_fname).find("openblas"), std::string::npos) << info.dli_fname;
  }
}

TEST(MathEnvLife, OutOfMemoryGivesNullAndNoLeak) {
  for (int32_t cls : {lyraxtest::kBlisClass, lyraxtest::kCblasClass}) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    ASSERT_NE(sys, nullptr);
    sys->cpu.cpuclass = cls;
    // The failure is armed only after sysenv_create has succeeded, so it hits the allocation made
    // inside mathenv_create. Setting fail_at back to 0 lets the second attempt with the same
    // sysenv succeed, which shows that the failed one left it usable.
    fa.fail_at = fa.count + 1;
    EXPECT_EQ(mathenv_create(sys, nullptr), nullptr);
    fa.fail_at = 0;
    mathenv *T = mathenv_create(sys, nullptr);
    ASSERT_NE(T, nullptr);
    mathenv_free(&T);
    EXPECT_EQ(T, nullptr);
    // The zero result is this test's leak check, so the table has to be freed before it.
    EXPECT_EQ(sysenv_delete(&sys), 0);
  }
}

TEST_P(MathEnvTest, PaddedLeadingDimension) {
  // Small sizes are rounded up (7 to 8) but 1 stays 1. A size that lands on 2048 or 4096 is pushed
  // 2 further, so 2047 goes through 2048 to 2050.
  const int32_t cases[][2] = {{0, 0}, {1, 1}, {7, 8}, {8, 8}, {2047, 2050}, {2048, 2050}, {4096, 4098}, {4095, 4098}};
  for (auto &c : cases) EXPECT_EQ(T->padld(T, c[0]), c[1]) << c[0];
}

TEST_P(MathEnvTest, AlignedWorkBufferSlices) {
  // Slices start at even offsets, which is 16 bytes for doubles, so the buffer itself must be
  // 16-byte aligned for the expected pointers to hold.
  alignas(16) double buf[64];
  int64_t off = 0;
  double *p = nullptr;
  T->bufslice(T, __FILE__, __LINE__, &off, 0, buf, 5, &p);
  EXPECT_EQ(p, buf);
  EXPECT_EQ(off, 5);
  // The offset is rounded up before the slice is taken, not after: 5 becomes 6, the slice starts
  // at buf + 6, and the offset ends at 6 + 3 = 9.
  T->bufslicedbl(T, __FILE__, __LINE__, &off, 0, buf, 3, &p);
  EXPECT_EQ(p, buf + 6);
  EXPECT_EQ(off, 9);
  // The m by n form takes 2 * 3 = 6 elements: 9 rounds up to 10, and 10 + 6 = 16.
  T->bufslicemn(T, __FILE__, __LINE__, &off, 0, buf, 2, 3, &p);
  EXPECT_EQ(p, buf + 10);
  EXPECT_EQ(off, 16);
  // An empty slice of a null buffer is allowed. It gives a null pointer and leaves the offset
  // alone.
  int64_t o2 = 4;
  T->bufslice(T, __FILE__, __LINE__, &o2, 0, nullptr, 0, &p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(o2, 4);
}

TEST_P(MathEnvTest, SliceOfNullBufferIsFatal) {
  if (GetParam() != lyraxtest::kCblasClass) GTEST_SKIP() << "shared code, checked once";
  // The block runs in a child process, so the abort does not end the test run. The child's error
  // output must match the text given last.
  EXPECT_DEATH(
      {
        int64_t off = 0;
        double *p = nullptr;
        T->bufslice(T, __FILE__, __LINE__, &off, 0, nullptr, 1, &p);
      },
      "buf==NULL && slicesize!=0 slicesize: 1");
}

TEST_P(MathEnvTest, MemoryHelpers) {
  double *a = T->callocdbl(T, __FILE__, __LINE__, 10);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[9], 0.0);
  double *b = T->callocdblsys(T, __FILE__, __LINE__, 4);  // the table holds its sysenv first
  ASSERT_NE(b, nullptr);
  double *c = T->allocdbl(T, __FILE__, __LINE__, 3);
  ASSERT_NE(c, nullptr);
  // One release function serves all three ways of allocating. It takes the address of the pointer
  // so that it can clear it, which is what makes the repeated call on a harmless.
  T->freedbl(T, __FILE__, __LINE__, &a);
  T->freedbl(T, __FILE__, __LINE__, &b);
  T->freedbl(T, __FILE__, __LINE__, &c);
  EXPECT_EQ(a, nullptr);
  T->freedbl(T, __FILE__, __LINE__, &a);  // NULL is ignored
}

TEST_P(MathEnvTest, StatusWordFirstCodeWins) {
  // Starting from 99 proves that statusinit writes the word instead of relying on the caller to
  // clear it.
  int32_t st = 99;
  T->statusinit(T, 1, &st);
  EXPECT_EQ(T->statusget(T, &st), 0);
  mathenvcpu_statusset(&st, 3);
  // The second code is dropped because the word already holds 3. A status word therefore has to be
  // cleared before it can report a new failure.
  mathenvcpu_statusset(&st, 7);
  EXPECT_EQ(T->statusget(T, &st), 3);
  EXPECT_EQ(T->statuspeek(T, &st), 3);
  // The reset returns the old code and clears the word in one step, so the value must be taken
  // from the result.
  EXPECT_EQ(T->statusreset(T, &st), 3);
  EXPECT_EQ(st, 0);
}

TEST_P(MathEnvTest, LevelOneShortcutsAndNaN) {
  std::vector<double> x = {1.0, kNaN, 3.0, 4.0}, y(4, 5.0);
  T->dscalcopy(4, x.data(), 1, y.data(), 1, 0.0);  // unit stride: zeroes, NaN ignored
  for (double v : y) EXPECT_EQ(v, 0.0);
  std::vector<double> y2(4, 5.0);
  T->dscalcopy(2, x.data(), 2, y2.data(), 2, 0.0);  // stride 2: every element is alpha*x
  EXPECT_EQ(y2[0], 0.0);
  EXPECT_EQ(y2[2], 0.0);
  // The zeroing shortcut needs unit stride in x as well as in y. Here x has stride 2, so xs[0] and
  // xs[2] are read, and 0 * NaN puts a NaN into y2[1].
  std::vector<double> xs = {1.0, 2.0, kNaN, 4.0};
  T->dscalcopy(2, xs.data(), 2, y2.data(), 1, 0.0);
  EXPECT_TRUE(std::isnan(y2[1]));

  std::vector<double> z = {kNaN, 2.0};
  T->dscal(2, z.data(), 1, 0.0);
  EXPECT_EQ(z[0], 0.0);
  // The 64-bit variant has no such shortcut: it multiplies, so the NaN survives a zero factor. The
  // two are not interchangeable when the data may hold NaN.
  z = {kNaN, 2.0};
  T->dscal64(2, z.data(), 1, 0.0);
  EXPECT_TRUE(std::isnan(z[0]));

  // An empty vector counts as finite, but a negative length answers 0. In the last pair only the
  // length decides whether the infinity at index 2 is seen.
  EXPECT_EQ(T->allfinite64(0, x.data()), 1);
  EXPECT_EQ(T->allfinite64(-1, x.data()), 0);
  std::vector<double> f = {1.0, 2.0, kInf};
  EXPECT_EQ(T->allfinite64(2, f.data()), 1);
  EXPECT_EQ(T->allfinite64(3, f.data()), 0);

  // The largest magnitude skips NaN, so {NaN, -3} gives 3. An empty vector and a zero stride both
  // give 0.
  std::vector<double> a = {kNaN, -3.0};
  EXPECT_EQ(T->damax(2, a.data(), 1), 3.0);
  EXPECT_EQ(T->damax(0, a.data(), 1), 0.0);
  EXPECT_EQ(T->damax64(2, a.data(), 0), 0.0);
}

TEST_P(MathEnvTest, LevelOneAgainstPlainLoops) {
  std::mt19937 rng(11);
  const int32_t n = 37;
  // The vectors hold 3n and 2n elements so that strides 3 and 2 stay in range for n steps.
  std::vector<double> x = lyraxtest::randmat(rng, 3 * n), y = lyraxtest::randmat(rng, 2 * n);
  double dot = 0, asum = 0, sum = 0, ssq = 0;
  for (int32_t i = 0; i < n; ++i) {
    dot += x[3 * i] * y[2 * i];
    asum += std::fabs(x[i]);
    sum += x[i];
    ssq += x[i] * x[i];
  }
  // The kernels may add in another order than the loop above, so the sums agree only up to
  // rounding.
  EXPECT_NEAR(T->ddot(n, x.data(), 3, y.data(), 2), dot, 1e-13);
  EXPECT_NEAR(T->ddot64(n, x.data(), 3, y.data(), 2), dot, 1e-13);
  EXPECT_NEAR(T->dasum(n, x.data(), 1), asum, 1e-13);
  EXPECT_NEAR(T->dsum(n, x.data(), 1), sum, 1e-13);
  EXPECT_NEAR(T->dsumsq(n, x.data(), 1), ssq, 1e-13);
  EXPECT_NEAR(T->dnrm2(n, x.data(), 1), std::sqrt(ssq), 1e-13);
  // Exact equality is sound here: x[0] + x[0] is exact, so adding the third copy rounds once, just
  // as 3 * x[0] does.
  EXPECT_EQ(T->dsum(3, x.data(), 0), 3 * x[0]);  // a zero stride adds x[0] n times
  EXPECT_EQ(T->dnrm2(3, x.data(), 0), 0.0);

  for (double alpha : {0.0, 1.0, -1.0, 2.5}) {
    for (int32_t inc : {1, 2}) {
      // Whole vectors are compared afterwards, so with stride 2 a write to one of the skipped
      // elements is caught as well.
      std::vector<double> y1 = y, y2 = y, y3 = y;
      T->daxpy(n / 2, x.data(), inc, y1.data(), inc, alpha);
      T->daxpy64(n / 2, x.data(), inc, y2.data(), inc, alpha);
      for (int32_t i = 0; i < n / 2; ++i) y3[i * inc] += alpha * x[i * inc];
      // A BLAS build may fuse the multiply and add, which rounds once instead of twice.
      EXPECT_NEAR(lyraxtest::maxabsdiff(y1, y3), 0.0, 1e-15);
      EXPECT_NEAR(lyraxtest::maxabsdiff(y2, y3), 0.0, 1e-15);
      for (double beta : {0.0, 1.0, -0.5}) {
        std::vector<double> b1 = y, b2 = y;
        T->daxpby(n / 2, x.data(), inc, b1.data(), inc, alpha, beta);
        for (int32_t i = 0; i < n / 2; ++i) b2[i * inc] = beta * b2[i * inc] + alpha * x[i * inc];
        EXPECT_NEAR(lyraxtest::maxabsdiff(b1, b2), 0.0, 1e-15);
      }
    }
  }
  std::vector<double> c(4, 0.0);
  T->dcopy(4, x.data(), 1, c.data(), 0);  // a zero stride leaves the last element
  EXPECT_EQ(c[0], x[3]);
  std::vector<double> zz = {1, 2, 3, 4};
  // With a zero stride all four writes land on zz[0], so zz[1] keeps its 2.
  T->dzero(4, zz.data(), 0);
  EXPECT_EQ(zz[0], 0.0);
  EXPECT_EQ(zz[1], 2.0);
  // An empty range counts as all zero. The next call sees {0, 2} and answers 0.
  EXPECT_EQ(T->alldzero64(0, zz.data(), 1), 1);
  EXPECT_EQ(T->alldzero64(2, zz.data(), 1), 0);
  T->dfill64(2, zz.data(), 2, 7.0);
  EXPECT_EQ(zz[2], 7.0);
  EXPECT_EQ(zz[1], 2.0);
  // The first vector is overwritten and the second is the operand: 8 / 2 = 4, and then 4 * 2 * -1
  // = -8.
  std::vector<double> q = {2, 4}, r = {8, 2};
  T->ddiv(2, r.data(), 1, q.data(), 1);
  EXPECT_EQ(r[0], 4.0);
  T->dmulscal(2, r.data(), 1, q.data(), 1, -1.0);
  EXPECT_EQ(r[0], -8.0);
  EXPECT_EQ(T->dmax(T, 2, q.data(), 1), 4.0);
  EXPECT_EQ(T->dmin(T, 2, q.data(), 1), 2.0);
  // The first two arguments are zero-based positions, not values.
  int64_t ia[3] = {1, 2, 3};
  T->swapi64(0, 2, ia);
  EXPECT_EQ(ia[0], 3);
}

// The norm must not overflow when the squares do, nor vanish when they
// underflow.
TEST_P(MathEnvTest, NormScalesAgainstOverflowAndUnderflow) {
  // Squaring 3e200 overflows and squaring 3e-200 gives zero, so a plain sum of squares fails for
  // both. The values near 1e-320 are subnormal: even their reciprocal overflows, and they carry
  // only a few digits, hence the loose tolerance of 1e-2.
  std::vector<double> big = {3e200, 4e200}, tiny = {3e-200, 4e-200}, sub = {3e-320, 4e-320};
  EXPECT_NEAR(T->dnrm2(2, big.data(), 1) / 5e200, 1.0, 1e-15);
  EXPECT_NEAR(T->dnrm264(2, tiny.data(), 1) / 5e-200, 1.0, 1e-15);
  EXPECT_NEAR(T->dnrm2(2, sub.data(), 1) / 5e-320, 1.0, 1e-2);
  // The sign of an infinity is dropped, while a NaN must win even beside 1e300, whose square
  // overflows.
  std::vector<double> inf = {1.0, -kInf}, nan = {1.0, kNaN, 1e300};
  EXPECT_EQ(T->dnrm2(2, inf.data(), 1), kInf);
  EXPECT_TRUE(std::isnan(T->dnrm2(3, nan.data(), 1)));
  std::vector<double> zero(3, 0.0);
  EXPECT_EQ(T->dnrm2(3, zero.data(), 1), 0.0);
}

TEST_P(MathEnvTest, SortAscending) {
  std::vector<double> a = {3, 1, 2, 1, 3};
  EXPECT_EQ(T->dsort(T, 5, a.data()), 0);
  EXPECT_EQ(a, (std::vector<double>{1, 1, 2, 3, 3}));
  // Fifty equal keys are the extreme case for partitioning, where no element separates the rest.
  std::vector<double> e(50, 4.0);
  EXPECT_EQ(T->dsort(T, 50, e.data()), 0);
  std::mt19937 rng(5);
  for (int32_t n : {2, 3, 17, 1000}) {
    std::vector<double> v = lyraxtest::randmat(rng, n);
    for (int32_t i = 0; i < n; i += 3) v[i] = 0.25;  // many duplicates
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    EXPECT_EQ(T->dsort(T, n, v.data()), 0);
    // Sorting only moves values, so the result must match std::sort exactly, without a tolerance.
    EXPECT_EQ(v, s) << n;
  }
}

TEST_P(MathEnvTest, PermuteAndItsOutOfMemoryPath) {
  std::vector<double> x = {10, 20, 30};
  // Entry i of the result is the old x[perm[i]]: {2, 0, 1} turns {10, 20, 30} into {30, 10, 20}.
  // perm64 is the inverse, so the second call restores the start.
  int32_t perm[3] = {2, 0, 1};
  int64_t perm64[3] = {1, 2, 0};
  int32_t st = 0;
  T->dpermute(T, 3, x.data(), perm, &st);
  EXPECT_EQ(x, (std::vector<double>{30, 10, 20}));
  T->dpermute64(T, 3, x.data(), perm64, &st);
  EXPECT_EQ(x, (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(st, 0);

  // A pool whose system environment fails every further allocation.
  lyraxtest::FailAlloc fa;
  sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                              lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  sys->cpu.cpuclass = GetParam();
  bufenv *pool = bufenv_create(sys, 64, 0);
  mathenv *U = mathenv_create(sys, pool);
  ASSERT_NE(U, nullptr);
  // Armed only once pool and table exist, so the failure falls on the workspace that the
  // permutation asks for. The failure is reported through st, and x must stay as it was.
  fa.fail_at = fa.count + 1;
  U->dpermute(U, 3, x.data(), perm, &st);
  EXPECT_EQ(st, MATHENV_ST_SPACE);
  EXPECT_EQ(x, (std::vector<double>{10, 20, 30}));
  fa.fail_at = fa.count + 1;
  // An earlier code must survive the new failure, so st stays 3 and does not become the space
  // code.
  st = 3;
  U->dpermute(U, 3, x.data(), perm, &st);
  EXPECT_EQ(st, 3);
  fa.fail_at = fa.count + 1;
  std::vector<double> s = {2, 1};
  // The sort has no status word and reports a failed allocation by returning 1. Even two elements
  // need workspace, and the input stays unsorted.
  EXPECT_EQ(U->dsort(U, 2, s.data()), 1);
  EXPECT_EQ(s[0], 2.0);
  fa.fail_at = 0;
  // Released in reverse order of creation: the table was made from the pool and the sysenv, and
  // the pool from the sysenv.
  mathenv_free(&U);
  bufenv_delete(&pool);
  sysenv_delete(&sys);
}

TEST_P(MathEnvTest, DenseHelpers) {
  // Row-major copy with m = lda = ldb = 4, n = 2 copies row by row.
  std::vector<double> A(16), B(16, -1.0);
  for (int i = 0; i < 16; ++i) A[i] = i;
  // In column-major order m equal to both leading dimensions would allow one solid copy of 8
  // elements. In row-major order that would also overwrite B[2] and B[3], so rows of two must be
  // copied one at a time.
  T->dgecopy(T, MATHENV_ROWMAJOR, MATHENV_NOTRANS, 4, 2, A.data(), 4, B.data(), 4);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(B[r * 4], A[r * 4]);
    EXPECT_EQ(B[r * 4 + 1], A[r * 4 + 1]);
    EXPECT_EQ(B[r * 4 + 2], -1.0);
  }
  // Transposed copy and add: B (n x m) := A^T, then B += 2 A^T.
  std::vector<double> C(6, 0.0);
  // m and n describe A, not the result: A is 2 by 3 with leading dimension 2, so C is 3 by 2 and
  // needs 3. Copying once and adding twice gives the factor 3, for example C[1] = 3 * A[2] = 6.
  T->dgecopy(T, MATHENV_COLMAJOR, MATHENV_TRANS, 2, 3, A.data(), 2, C.data(), 3);
  T->dgeadd(T, MATHENV_COLMAJOR, MATHENV_TRANS, 2, 3, 2.0, A.data(), 2, C.data(), 3);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(C[j + 3 * i], 3.0 * A[i + 2 * j]);
  std::vector<double> D(6, 1.0);
  T->dgeadd(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, 2, 3, -1.0, A.data(), 2, D.data(), 2);
  EXPECT_EQ(D[5], 1.0 - A[5]);
  std::vector<double> E(6, 0.0);
  T->dgetranscopy(T, MATHENV_COLMAJOR, 2, 3, A.data(), 2, E.data(), 3);
  EXPECT_EQ(E, (std::vector<double>{0, 2, 4, 1, 3, 5}));
  // Unpack a packed lower triangle of order 3 with a scale.
  double P[6] = {1, 2, 3, 4, 5, 6};
  // The packed columns are {1, 2, 3}, {4, 5} and {6}, each doubled. The -7 entries show that the
  // part above the diagonal is not written.
  std::vector<double> L(9, -7.0);
  T->dunpackl(T, MATHENV_NOTRANS, 3, P, L.data(), 3, 2.0);
  EXPECT_EQ(L, (std::vector<double>{2, 4, 6, -7, 8, 10, -7, -7, 12}));
  std::vector<double> Z(12, 1.0);
  // Only the first 2 rows of each column of 4 are cleared: Z[9] is row 1 of the last column, while
  // Z[2] lies in the gap.
  T->dgezero(T, 2, 3, Z.data(), 4);
  EXPECT_EQ(Z[0], 0.0);
  EXPECT_EQ(Z[2], 1.0);
  EXPECT_EQ(Z[9], 0.0);
}

TEST_P(MathEnvTest, SparseGatherScatterAxpy) {
  double x[3] = {1, 2, 3}, y[5] = {0, 0, 0, 0, 0};
  int32_t ix[3] = {4, 0, 2};
  // Element i goes to y[ix[i]], so y becomes {2, 0, 3, 0, 1}. Subtracting x gives zeros, adding it
  // twice leaves {4, 0, 6, 0, 2}, and the gather then reads y[4] = 2 first and y[0] = 4 second.
  T->dsctr(3, x, ix, y);
  EXPECT_EQ(y[4], 1.0);
  EXPECT_EQ(y[0], 2.0);
  T->daxpyi(3, x, ix, y, -1.0);
  EXPECT_EQ(y[2], 0.0);
  T->daxpyi(3, x, ix, y, 2.0);
  double g[3];
  T->dgthr(3, y, g, ix);
  EXPECT_EQ(g[0], 2.0);
  EXPECT_EQ(g[1], 4.0);
}

// One refused call records code 7 for that call only; later sound calls of
// the same kernel run normally.
TEST_P(MathEnvTest, BlasArgumentErrorIsPerCall) {
  std::vector<double> A(4, 1.0), B(4, 1.0), C(4, 0.0);
  int32_t st = 0;
  // The leading dimension 1 of A is smaller than its 2 rows, so the call is refused before C is
  // touched. That holds even though beta is 0, which would otherwise overwrite C.
  T->dgemm(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, 2, 2, 2, 1.0, A.data(), 1, B.data(), 2, 0.0,
           C.data(), 2, &st);
  EXPECT_EQ(st, MATHENV_ST_BLAS);
  EXPECT_EQ(mathenv_blaserror(), 1);
  EXPECT_EQ(C[0], 0.0);
  // Cleared by hand before each call, since the status word keeps its first code. The flag behind
  // mathenv_blaserror needs no such reset: the next sound call brings it back to 0.
  st = 0;
  T->dgemm(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, 2, 2, 2, 1.0, A.data(), 2, B.data(), 2, 0.0,
           C.data(), 2, &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(mathenv_blaserror(), 0);
  EXPECT_EQ(C[3], 2.0);
  // The other library kernels refuse bad arguments the same way.
  st = 0;
  T->dsyrk(T, MATHENV_COLMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, 2, 2, 1.0, A.data(), 1, 0.0, C.data(), 2, &st);
  EXPECT_EQ(st, MATHENV_ST_BLAS);
  st = 0;
  T->dtrsm(T, MATHENV_COLMAJOR, MATHENV_LEFT, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT, 2, 2, 1.0, A.data(), 1,
           B.data(), 2, &st);
  EXPECT_EQ(st, MATHENV_ST_BLAS);
  st = 0;
  // On the right side the triangle has order n = 3, so a leading dimension of 2 is too small
  // although it would do for m = 2.
  T->dtrmm(T, MATHENV_COLMAJOR, MATHENV_RIGHT, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT, 2, 3, 1.0, A.data(),
           2, B.data(), 2, &st);
  EXPECT_EQ(st, MATHENV_ST_BLAS);
  st = 0;
  // With the transposed form B has k = 2 rows, so its leading dimension of 1 is refused.
  T->dsyr2k(T, MATHENV_COLMAJOR, MATHENV_LOWER, MATHENV_TRANS, 2, 2, 1.0, A.data(), 2, B.data(), 1, 0.0, C.data(), 2,
            &st);
  EXPECT_EQ(st, MATHENV_ST_BLAS);
  std::vector<double> y = {5, 5};
  // This kernel takes no status word, so mathenv_blaserror is the only sign of a refusal and has
  // to be read before another kernel call changes it.
  T->dgemv(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, 2, 2, 1.0, A.data(), 1, B.data(), 1, 0.0, y.data(), 1);
  EXPECT_EQ(mathenv_blaserror(), 1);
  EXPECT_EQ(y[0], 5.0);
  // m = 0 leaves C and the status word untouched.
  st = 0;
  C.assign(4, 9.0);
  // Leading dimensions of 0 are below the BLAS minimum of 1, so the empty case has to return
  // before any argument check.
  T->dgemm(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, 0, 2, 2, 1.0, A.data(), 0, B.data(), 0, 0.0,
           C.data(), 0, &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(C[0], 9.0);
  // k = 0 scales C by beta.
  T->dgemm(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, 2, 2, 0, 1.0, A.data(), 2, B.data(), 1, 0.5,
           C.data(), 2, &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(C[3], 4.5);
}

// The level-3 kernels against plain sums, in every side, triangle, transpose
// and diagonal setting, at sizes the tables do in their own loops (a few
// thousand multiply-adds) and at sizes they hand to the library; leading
// dimensions exceed the row counts. A solve is checked by its residual.
TEST_P(MathEnvTest, LevelThreeProductsAgreeWithPlainSums) {
  std::vector<double> pool(64 * 64);
  uint32_t seed = 7;
  // A small generator keeps the data the same on every run. Unsigned wrap-around is well defined,
  // and ten bits of the seed give multiples of 1/1024 from -0.5 up to just below 0.5.
  for (double &v : pool) v = (seed = seed * 1103515245u + 12345u, (int32_t)(seed >> 9 & 1023) / 1024.0 - 0.5);
  for (int32_t big = 0; big < 2; big++) {
    // Big: just above the tables' own-loop limit of 4096 multiply-adds.
    const int32_t m = big ? 17 : 3, n = big ? 16 : 5, k = big ? 16 : 4, ld = 19;
    std::vector<double> A(pool.begin(), pool.begin() + ld * ld), B(pool.begin() + 100, pool.begin() + 100 + ld * ld);
    auto at = [&](const std::vector<double> &M, bool t, int32_t i, int32_t j) {
      return t ? M[j + i * ld] : M[i + j * ld];
    };
    for (int32_t ta = 0; ta < 2; ta++)
      for (int32_t tb = 0; tb < 2; tb++) {
        // With beta 0 the old C must be overwritten, not scaled: 0 * NaN would leave NaN in the
        // result and fail each comparison.
        std::vector<double> C(ld * n, kNaN);
        int32_t st = 0;
        T->dgemm(T, MATHENV_COLMAJOR, ta ? MATHENV_TRANS : MATHENV_NOTRANS, tb ? MATHENV_TRANS : MATHENV_NOTRANS, m, n,
                 k, 1.5, A.data(), ld, B.data(), ld, 0.0, C.data(), ld, &st);
        ASSERT_EQ(st, 0);
        for (int32_t j = 0; j < n; j++)
          for (int32_t i = 0; i < m; i++) {
            long double acc = 0.0L;
            for (int32_t l = 0; l < k; l++) acc += (long double)at(A, ta, i, l) * at(B, tb, l, j);
            EXPECT_NEAR(C[i + j * ld], 1.5 * (double)acc, 1e-13) << big << ta << tb << " " << i << "," << j;
          }
        // In the own loops alpha 0 reads neither factor (as reference BLAS).
        std::vector<double> Anan(A.size(), kNaN), D = C;
        T->dgemm(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, m, n, k, 0.0, Anan.data(), ld, B.data(), ld,
                 2.0, D.data(), ld, &st);
        if (!big) EXPECT_EQ(D[1], 2.0 * C[1]);
      }
    for (int32_t side = 0; side < 2; side++)
      for (int32_t lower = 0; lower < 2; lower++)
        for (int32_t tr = 0; tr < 2; tr++)
          for (int32_t unit = 0; unit < 2; unit++) {
            // The triangle multiplies from the left with order m, or from the right with order n.
            const int32_t na = side ? n : m;
            std::vector<double> L = A;
            for (int32_t j = 0; j < na; j++) {
              // A stored diagonal lies between 1.5 and 2.5, and the other entries are divided by
              // the order, so a row or column of them sums to less than 0.5 in magnitude. That
              // keeps the solve well conditioned enough for the 1e-13 residual.
              L[j + j * ld] = unit ? kNaN : 2.0 + L[j + j * ld];  // a unit diagonal is never read
              for (int32_t i = 0; i < na; i++)
                if (lower ? i < j : i > j) L[i + j * ld] = kNaN;  // nor the other triangle
                else if (i != j) L[i + j * ld] /= na;
            }
            // Reads op(L) as a full matrix: indexes are swapped first for a transpose, then tested
            // against the stored triangle. Entries outside it count as 0 without being read, since
            // they hold NaN.
            auto op = [&](int32_t i, int32_t j) {
              if (tr) std::swap(i, j);
              if (i == j) return unit ? 1.0 : L[i + j * ld];
              return (lower ? i > j : i < j) ? L[i + j * ld] : 0.0;
            };
            const int32_t s = side ? MATHENV_RIGHT : MATHENV_LEFT, u = lower ? MATHENV_LOWER : MATHENV_UPPER,
                          t = tr ? MATHENV_TRANS : MATHENV_NOTRANS, dg = unit ? MATHENV_UNIT : MATHENV_NONUNIT;
            // product(X)(i, j) = alpha * (op(L)*X or X*op(L))(i, j).
            auto product = [&](const std::vector<double> &X, int32_t i, int32_t j) {
              long double acc = 0.0L;
              for (int32_t l = 0; l < na; l++)
                acc += side ? (long double)X[i + l * ld] * op(l, j) : (long double)op(i, l) * X[l + j * ld];
              return (double)acc;
            };
            // Both kernels overwrite X in place, so each starts from a fresh copy and B stays
            // intact as the reference.
            std::vector<double> X = B;
            int32_t st = 0;
            T->dtrmm(T, MATHENV_COLMAJOR, s, u, t, dg, m, n, -0.5, L.data(), ld, X.data(), ld, &st);
            ASSERT_EQ(st, 0);
            for (int32_t j = 0; j < n; j++)
              for (int32_t i = 0; i < m; i++)
                EXPECT_NEAR(X[i + j * ld], -0.5 * product(B, i, j), 1e-13) << "trmm " << big << side << lower << tr
                                                                             << unit << " " << i << "," << j;
            X = B;
            T->dtrsm(T, MATHENV_COLMAJOR, s, u, t, dg, m, n, -0.5, L.data(), ld, X.data(), ld, &st);
            ASSERT_EQ(st, 0);
            for (int32_t j = 0; j < n; j++)
              for (int32_t i = 0; i < m; i++)
                EXPECT_NEAR(product(X, i, j), -0.5 * B[i + j * ld], 1e-13) << "trsm " << big << side << lower << tr
                                                                            << unit << " " << i << "," << j;
          }
  }
}

TEST_P(MathEnvTest, BadArgumentCodesAreFatal) {
  if (GetParam() != lyraxtest::kCblasClass) GTEST_SKIP() << "shared code, checked once";
  double a[4] = {0, 0, 0, 0}, b[4];
  // In turn: an unknown storage order, a transpose that unpacking does not accept, 3 rows with a
  // leading dimension of 2, and the maximum of an empty vector. The last differs from damax, which
  // returns 0 for length 0.
  EXPECT_DEATH(T->dgecopy(T, 3, MATHENV_NOTRANS, 2, 2, a, 2, b, 2), "Assertion failed");
  EXPECT_DEATH(T->dunpackl(T, MATHENV_TRANS, 2, a, b, 2, 1.0), "Assertion failed");
  EXPECT_DEATH(T->dgezero(T, 3, 1, b, 2), "Assertion failed");
  EXPECT_DEATH(T->dmax(T, 0, a, 1), "Assertion failed");
}

// Each TEST_P case runs once per processor class, and that class picks the build of the table in
// the fixture. The MathEnvLife cases stay outside because they create their own tables.
INSTANTIATE_TEST_SUITE_P(Builds, MathEnvTest, testing::Values(lyraxtest::kBlisClass, lyraxtest::kCblasClass),
                         lyraxtest::classname);

}  // namespace
