// Extended-precision vector kernels: results a double computation cannot give,
// the two copy paths, the sparse products against plain loops, empty input.
#include <gtest/gtest.h>

#include <vector>

#include "cpub/sysenv.h"
#include "math/lrvector.h"

namespace {

TEST(LrVector, ReductionsAndCopies) {
  lrreal v[2] = {-3, 2};
  EXPECT_EQ(lrvector_maxabs(2, v), 3);
  EXPECT_EQ(lrvector_maxabs(0, v), 0);
  EXPECT_EQ(lrvector_maxabs(-1, v), 0);
  EXPECT_EQ(lrvector_dotreal(0, nullptr, nullptr), 0);

  // 1 + 1e-18 - 1 in extended precision keeps the small term; in double it is lost.
  const double x[3] = {1, 1e-18, -1};
  lrreal ones[3] = {1, 1, 1};
  lrreal r = lrvector_dotreal(3, x, ones);
  EXPECT_NEAR((double)r, 1e-18, 1e-19);
  double plain = (x[0] + x[1]) + x[2];
  EXPECT_EQ(plain, 0.0);

  for (int n : {6, 7}) {  // value by value, and a block copy
    std::vector<lrreal> a(n), b(n, 0);
    for (int i = 0; i < n; ++i) a[i] = (lrreal)i / 3;
    lrvector_copy(n, a.data(), b.data());
    EXPECT_EQ(a, b) << n;
  }

  const double d[5] = {0.1, -2.5, 1e300, 5e-324, 3};
  lrreal e[5];
  double back[5];
  lrvector_fromreal(5, d, e);
  lrvector_toreal(5, e, back);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(back[i], d[i]);
}

TEST(LrVector, ScalingAndAxpys) {
  const double d[5] = {1, 2, 3, 4, 5};
  lrreal x[5], y[5];
  lrvector_fromreal(5, d, x);
  lrvector_scaledcopy(5, x, y, 2);
  lrvector_axpy(5, x, y, -1);          // y = x
  lrvector_axpyreal(5, d, y, 1);       // y = 2x
  lrvector_scale(5, y, 0.5L);          // y = x
  for (int i = 0; i < 5; ++i) EXPECT_EQ(y[i], x[i]);
  lrvector_scaledfromreal(5, d, y, 3);
  EXPECT_EQ(y[4], 15);
  const int32_t idx[5] = {4, 0, 2, 1, 3};
  lrvector_zero(5, y);
  lrvector_sparseaxpyreal(5, d, idx, y, 2);  // y[idx[k]] += 2 d[k]
  EXPECT_EQ(y[4], 2);
  EXPECT_EQ(y[3], 10);
  lrvector_sparseaxpy(5, x, idx, y, -2);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(y[i], 0);
  lrreal ones[5] = {1, 1, 1, 1, 1};
  EXPECT_EQ(lrvector_sparsedotreal(5, d, idx, x), 1 * 5 + 2 * 1 + 3 * 3 + 4 * 2 + 5 * 4);
  EXPECT_EQ(lrvector_sparsedot(5, x, idx, ones), 15);
}

TEST(LrVector, SparseProducts) {
  // A (3 x 3) by columns: col 0 = {0: 1, 2: 2}, col 1 empty, col 2 = {1: 3, 2: 4}.
  const int64_t starts[3] = {0, 2, 2}, ends[3] = {2, 2, 4};
  const int32_t rows[4] = {0, 2, 1, 2};
  const double vals[4] = {1, 2, 3, 4};
  const lrreal x[3] = {1, 10, 100};
  lrreal y[3] = {__builtin_nanl(""), 5, 6};
  lrvector_spmv(3, 3, y, starts, ends, rows, 0, 2, vals, x);  // y = 2 A x, y cleared first
  EXPECT_EQ(y[0], 2);
  EXPECT_EQ(y[1], 600);
  EXPECT_EQ(y[2], 4 + 800);
  lrvector_spmv(3, 3, y, starts, ends, rows, 1, 1, vals, x);  // y += A x
  EXPECT_EQ(y[2], 3 * (4 + 800) / 2);
  lrreal z[3] = {1, 1, 1};
  lrvector_spmvtrans(3, 0, z, starts, ends, rows, 2, 1, vals, x);  // z = 2 z + A^T x
  EXPECT_EQ(z[0], 2 + 1 + 200);
  EXPECT_EQ(z[1], 2);
  EXPECT_EQ(z[2], 2 + 30 + 400);
}

TEST(LrVector, AllocZeroedAndFree) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  lrreal *v = lrvector_alloc(sys, 9);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(lrvector_maxabs(9, v), 0);
  lrvector_free(sys, &v);
  EXPECT_EQ(v, nullptr);
  lrvector_free(sys, &v);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

}  // namespace
