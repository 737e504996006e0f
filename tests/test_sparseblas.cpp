// Sparse kernels of the math environment against dense references, on both
// builds of the table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "math/sparseblas.h"
#include "support/mathfixture.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::MathEnv;

// Each test body runs once per CPU class in the parameter list. T is borrowed from env, so env
// must be declared first. Every test gets a fresh fixture and thus the same random sequence from
// seed 31.
class SparseTest : public testing::TestWithParam<int32_t> {
 protected:
  MathEnv env{GetParam()};
  const mathenv *T = env.T;
  std::mt19937 rng{31};
};

// A random column-compressed m x n matrix with a gap after every column,
// and its dense copy (column-major).
struct Csc {
  // Column j occupies len[j] entries of idx and val from start[j]; because of the gap, start[j +
  // 1] does not mark its end. Element (i, j) of dense is at i + j * m.
  int32_t m, n;
  std::vector<int32_t> len, idx;
  std::vector<int64_t> start;
  std::vector<double> val, dense;
};

Csc randcsc(std::mt19937 &rng, int32_t m, int32_t n, double density) {
  // The initialisers follow the declaration order of the members, so reordering the fields changes
  // what is set. dense begins as zeros because the loop writes only the positions that are drawn.
  Csc a{m, n, {}, {}, {}, {}, std::vector<double>((size_t)m * n, 0.0)};
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int32_t j = 0; j < n; ++j) {
    // Taken before the column's entries are added, the start counts the slack of the earlier
    // columns: lengths 2 and 1 give starts 0 and 3.
    a.start.push_back((int64_t)a.idx.size());
    int32_t cnt = 0;
    for (int32_t i = m - 1; i >= 0; --i)  // rows in descending order: order must not matter
      if (u(rng) < density) {
        double v = u(rng) - 0.5;
        a.idx.push_back(i);
        a.val.push_back(v);
        a.dense[i + (size_t)j * m] = v;
        ++cnt;
      }
    a.len.push_back(cnt);
    a.idx.push_back(-1);  // slack that no kernel may read
    // A NaN spreads through any sum it enters, so a kernel that runs past len[j] spoils its
    // result.
    a.val.push_back(std::numeric_limits<double>::quiet_NaN());
  }
  return a;
}

TEST_P(SparseTest, VectorKernels) {
  double x[4] = {1, -2, 3, 4}, y[6] = {1, 2, 3, 4, 5, 6};
  // Index 0 appears twice and the indices are unsorted, so y[0] enters two terms of the dot
  // product: 1*6 - 2*1 + 3*3 + 4*1 = 17.
  int32_t ix[4] = {5, 0, 2, 0};
  int64_t ix64[4] = {5, 0, 2, 0};
  EXPECT_EQ(T->ddoti(4, x, ix, y), 6.0 - 2.0 + 9.0 + 4.0);
  EXPECT_EQ(T->ddoti64(4, x, ix64, y), 17.0);
  for (double alpha : {0.0, 1.0, -1.0, 0.5}) {
    double a[6] = {0, 0, 0, 0, 0, 0}, b[6] = {0, 0, 0, 0, 0, 0};
    // Entries with the same index must add up: a[0] receives alpha * (-2 + 4).
    T->daxpyi(4, x, ix, a, alpha);
    T->daxpyi64(4, x, ix64, b, alpha);
    EXPECT_EQ(a[0], alpha * 2.0);
    EXPECT_EQ(a[5], alpha * 1.0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], b[i]);
  }
  // The selected squares are 9 + 16 + 144 = 169 with root 13. Small integers are exact in a
  // double, which permits the exact comparisons below.
  double z[6] = {3, -4, 0, 0, 0, 12};
  int32_t sub[3] = {0, 1, 5};
  int64_t sub64[3] = {0, 1, 5};
  EXPECT_EQ(T->ddotsub(3, z, y, sub), 3.0 - 8.0 + 72.0);
  EXPECT_EQ(T->damaxsub(3, z, sub), 12.0);
  EXPECT_EQ(T->damaxsub(0, z, sub), 0.0);
  EXPECT_EQ(T->dasumsub(3, z, sub), 19.0);
  EXPECT_EQ(T->dsumsqsub(3, z, sub), 169.0);
  EXPECT_EQ(T->dsumsqsub64(3, z, sub64), 169.0);
  EXPECT_EQ(T->dnrm2sub(3, z, sub), 13.0);
  EXPECT_EQ(T->dnrm2sub64(3, z, sub64), 13.0);
  // The square of 3e200 lies beyond the largest double, about 1.8e308, so a plain sum of squares
  // would give infinity. Dividing by the expected norm 5e200 makes the tolerance relative.
  double big[3] = {3e200, 4e200, 1.0};
  int32_t bi[2] = {0, 1};
  EXPECT_NEAR(T->dnrm2sub(2, big, bi) / 5e200, 1.0, 1e-15);
  double g[3];
  T->dgthr(3, z, g, sub);
  EXPECT_EQ(g[2], 12.0);
  T->dgthr64(3, z, g, sub64);
  EXPECT_EQ(g[1], -4.0);
  T->dscalsub(3, z, sub, 2.0);
  EXPECT_EQ(z[5], 24.0);
  T->dzerosub(2, z, sub);
  EXPECT_EQ(z[0], 0.0);
  EXPECT_EQ(z[5], 24.0);
  double s[6] = {0, 0, 0, 0, 0, 0};
  T->dsctr(4, x, ix, s);
  EXPECT_EQ(s[0], 4.0);  // the last write wins
  int a = 1, b = 2, c = 3;
  void *src[3] = {&a, &b, &c}, *dst[2];
  int32_t pi[2] = {2, 0};
  // The gather also clears its source: src[2] and src[0] go to dst in the order of pi and become
  // null, while src[1] is not listed and stays.
  T->ptrgthrz(2, src, dst, pi);
  EXPECT_EQ(dst[0], &c);
  EXPECT_EQ(dst[1], &a);
  EXPECT_EQ(src[0], nullptr);
  EXPECT_EQ(src[1], &b);
  EXPECT_EQ(src[2], nullptr);
}

TEST_P(SparseTest, RowGatherOfDenseMatrix) {
  std::vector<double> Y(5 * 3), X(4 * 3, -1.0);
  for (int i = 0; i < 15; ++i) Y[i] = i;
  int32_t rows[2] = {4, 1};
  // Column c of X receives rows 4 and 1 of Y in that order, so column 0 gets 4 and 1. X has a
  // leading dimension of 4, and the -1 kept in row 2 shows that nothing is written below the
  // gathered rows.
  T->dgthrmat(T, 0, 3, 0, 2, rows, MATHENV_NOTRANS, Y.data(), 5, X.data(), 4);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(X[0 + 4 * c], Y[4 + 5 * c]);
    EXPECT_EQ(X[1 + 4 * c], Y[1 + 5 * c]);
    EXPECT_EQ(X[2 + 4 * c], -1.0);
  }
  if (GetParam() == lyraxtest::kCblasClass)
    EXPECT_DEATH(T->dgthrmat(T, 0, 3, 0, 2, rows, MATHENV_TRANS, Y.data(), 5, X.data(), 4), "Assertion failed");
}

TEST_P(SparseTest, TransposeByCountingSort) {
  // 3 x 2: column 0 = {row 2, row 0}, column 1 = {row 0}.
  int32_t len[2] = {2, 1}, idx[3] = {2, 0, 0}, counts[3], outidx[3];
  int64_t start[2] = {0, 2}, outstart[3];
  double val[3] = {20, 0.5, 1.5}, outval[3];
  // Row 0 occurs in both columns, row 1 in none and row 2 in column 0, hence counts 2, 0, 1 and
  // starts 0, 2, 2. Taking the columns in increasing order leaves the output indices sorted,
  // though column 0 lists its rows backwards.
  T->transpose(T, 3, 2, len, start, idx, val, counts, outstart, outidx, outval);
  EXPECT_EQ(std::vector<int64_t>(outstart, outstart + 3), (std::vector<int64_t>{0, 2, 2}));
  EXPECT_EQ(std::vector<int32_t>(counts, counts + 3), (std::vector<int32_t>{2, 0, 1}));
  EXPECT_EQ(std::vector<int32_t>(outidx, outidx + 3), (std::vector<int32_t>{0, 1, 0}));
  EXPECT_EQ(std::vector<double>(outval, outval + 3), (std::vector<double>{0.5, 1.5, 20}));
}

TEST_P(SparseTest, MatrixVectorProductAgainstDense) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Csc a = randcsc(rng, 23, 17, 0.3);
  for (int32_t trans : {MATHENV_NOTRANS, MATHENV_TRANS})
    for (double beta : {0.0, 0.5}) {
      int32_t nx = trans == MATHENV_TRANS ? a.m : a.n, ny = trans == MATHENV_TRANS ? a.n : a.m;
      auto x = lyraxtest::randmat(rng, nx), y0 = lyraxtest::randmat(rng, ny);
      if (beta == 0.0) y0.assign(ny, nan);  // never read when beta is 0
      std::vector<double> r(ny);
      for (int32_t i = 0; i < ny; ++i) {
        double s = 0;
        for (int32_t j = 0; j < nx; ++j)
          s += (trans == MATHENV_TRANS ? a.dense[j + (size_t)i * a.m] : a.dense[i + (size_t)j * a.m]) * x[j];
        // The zero is chosen explicitly because 0 * NaN is NaN, which would spoil the reference.
        r[i] = 1.5 * s + (beta == 0.0 ? 0.0 : beta * y0[i]);
      }
      auto y = y0;
      T->dspmv(T, MATHENV_COLMAJOR, trans, a.m, a.n, a.len.data(), 1.5, beta, a.start.data(), a.idx.data(),
               a.val.data(), x.data(), y.data());
      EXPECT_LT(lyraxtest::maxabsdiff(y, r), 1e-14);
      // The same pattern read as row-compressed is the transposed matrix.
      int32_t other = trans == MATHENV_TRANS ? MATHENV_NOTRANS : MATHENV_TRANS;
      y = y0;
      // The dimensions swap to 17 x 23 and trans flips; the two changes cancel, so the same x and
      // r serve again.
      T->dspmv(T, MATHENV_ROWMAJOR, other, a.n, a.m, a.len.data(), 1.5, beta, a.start.data(), a.idx.data(),
               a.val.data(), x.data(), y.data());
      EXPECT_LT(lyraxtest::maxabsdiff(y, r), 1e-14);
    }
}

TEST_P(SparseTest, PartitionPlans) {
  // 10 rows of 10 nonzeros with 4 workers: one chunk.
  Csc small = randcsc(rng, 10, 10, 1.0);  // read as row-compressed: rows of 10
  sparseblas_plan *p = nullptr;
  ASSERT_EQ(T->plancreate(T, 4, MATHENV_ROWMAJOR, 10, 10, small.len.data(), small.start.data(), small.idx.data(), &p),
            0);
  EXPECT_EQ(p->nchunks, 1);
  EXPECT_EQ(p->bounds[0], 0);
  EXPECT_EQ(p->bounds[1], 10);
  T->planfree(T, &p);
  EXPECT_EQ(p, nullptr);
  // 8,000,000 nonzeros evenly over 8,000 rows, 1,000 columns, 4 workers:
  // chunks of at least 2,000,000 nonzeros, four of them.
  std::vector<int32_t> len(8000, 1000);
  // With null starts and indices the partition has to come from the lengths alone: 2,000 rows of
  // 1,000 entries make one chunk.
  ASSERT_EQ(T->plancreate(T, 4, MATHENV_ROWMAJOR, 8000, 1000, len.data(), nullptr, nullptr, &p), 0);
  EXPECT_EQ(p->nchunks, 4);
  EXPECT_EQ(std::vector<int32_t>(p->bounds, p->bounds + 5), (std::vector<int32_t>{0, 2000, 4000, 6000, 8000}));
  T->planfree(T, &p);
  // Products through four chunks equal the dense reference, bit for bit on
  // repeated runs.
  const int32_t rows = 4400, cols = 1000;
  Csc a = randcsc(rng, cols, rows, 1.0);  // each of the 4400 rows holds every column
  ASSERT_EQ(T->plancreate(T, 4, MATHENV_ROWMAJOR, rows, cols, a.len.data(), a.start.data(), a.idx.data(), &p), 0);
  ASSERT_EQ(p->nchunks, 4);
  for (int32_t trans : {MATHENV_NOTRANS, MATHENV_TRANS}) {
    int32_t nx = trans == MATHENV_TRANS ? rows : cols, ny = trans == MATHENV_TRANS ? cols : rows;
    auto x = lyraxtest::randmat(rng, nx), y0 = lyraxtest::randmat(rng, ny);
    std::vector<double> r(ny);
    for (int32_t i = 0; i < ny; ++i) {
      double s = 0;
      for (int32_t j = 0; j < nx; ++j)  // A(row, col) = dense[col + row * cols]
        s += (trans == MATHENV_TRANS ? a.dense[i + (size_t)j * cols] : a.dense[j + (size_t)i * cols]) * x[j];
      r[i] = -2.0 * s + 0.25 * y0[i];
    }
    auto y1 = y0, y2 = y0;
    ASSERT_EQ(T->planmv(T, p, trans, a.val.data(), x.data(), y1.data(), -2.0, 0.25), 0);
    ASSERT_EQ(T->planmv(T, p, trans, a.val.data(), x.data(), y2.data(), -2.0, 0.25), 0);
    EXPECT_LT(lyraxtest::maxabsdiff(y1, r), 1e-11);
    // Floating-point addition is not associative, so bitwise equality relies on both runs
    // combining the partial sums of the chunks in the same order.
    EXPECT_EQ(y1, y2);
  }
  T->planfree(T, &p);
  T->planfree(T, &p);  // a NULL plan does nothing
}

TEST_P(SparseTest, PlanOutOfMemory) {
  lyraxtest::FailAlloc fa;
  sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                              lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  sys->cpu.cpuclass = GetParam();
  bufenv *pool = bufenv_create(sys, 64, 0);
  mathenv *E = mathenv_create(sys, pool);
  std::vector<int32_t> len(8000, 1000);
  for (int k = 1; k <= 2; ++k) {
    sparseblas_plan *p = nullptr;
    // The failure is placed relative to the calls made so far, so k = 1 and k = 2 hit the first
    // and the second allocation inside plancreate.
    fa.fail_at = fa.count + k;
    EXPECT_EQ(E->plancreate(E, 4, MATHENV_ROWMAJOR, 8000, 1000, len.data(), nullptr, nullptr, &p), 1);
    fa.fail_at = 0;
    E->planfree(E, &p);
  }
  // The transposed product needs chunk accumulators from the pool.
  Csc a = randcsc(rng, 30, 50, 0.5);
  sparseblas_plan *p = nullptr;
  ASSERT_EQ(E->plancreate(E, 4, MATHENV_ROWMAJOR, 50, 30, a.len.data(), a.start.data(), a.idx.data(), &p), 0);
  std::vector<double> x(50, 1.0), y(30, 7.0);
  fa.fail_at = fa.count + 1;
  EXPECT_EQ(E->planmv(E, p, MATHENV_TRANS, a.val.data(), x.data(), y.data(), 1.0, 0.0), 1);
  fa.fail_at = 0;
  // With beta = 0 a product would overwrite y, so the 7.0 left everywhere shows that the
  // accumulators are obtained before y is touched.
  EXPECT_EQ(y, std::vector<double>(30, 7.0));
  E->planfree(E, &p);
  mathenv_free(&E);
  bufenv_delete(&pool);
  EXPECT_EQ(sysenv_delete(&sys), 0);
  EXPECT_EQ(fa.live, 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, SparseTest, testing::Values(lyraxtest::kBlisClass, lyraxtest::kCblasClass),
                         lyraxtest::classname);

}  // namespace
