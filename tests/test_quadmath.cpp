// Compensated dot products against exact sums.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "math/quadmath.h"

namespace {

TEST(Quadmath, CancellationIsExact) {
  const double x[3] = {1e16, 1, -1e16}, y[3] = {1, 1, 1};
  EXPECT_EQ(x[0] + x[1] + x[2], 0.0);  // the plain sum loses the 1
  EXPECT_EQ(quadmath_dot2(3, x, y), 1.0);
  const int32_t idx[3] = {2, 0, 1};
  const double yy[3] = {1, 1, 1};
  EXPECT_EQ(quadmath_dot2gather(3, x, idx, yy), 1.0);
  EXPECT_EQ(quadmath_dot2(0, x, y), 0.0);
  EXPECT_EQ(quadmath_dot2gather(-1, x, idx, y), 0.0);
  EXPECT_EQ(quadmath_dotkahan(0, x, y), 0.0);
}

// Products whose exact sum is an integer small enough to hold: the product
// errors must be carried, not only the summation errors.
TEST(Quadmath, ProductErrorsAreCarried) {
  // (2^27 + 1)^2 = 2^54 + 2^28 + 1 is not a double; minus 2^54 + 2^28 leaves 1.
  const double a = 134217729.0;
  const double x[2] = {a, 18014398777917440.0}, y[2] = {a, -1.0};
  EXPECT_EQ(quadmath_dot2(2, x, y), 1.0);
  std::mt19937_64 rng(4);
  std::uniform_int_distribution<int64_t> u(-(1 << 20), 1 << 20);
  for (int t = 0; t < 50; t++) {
    std::vector<double> p(20), q(20);
    int64_t exact = 0;
    for (int i = 0; i < 20; i++) {
      int64_t a1 = u(rng), b1 = u(rng);
      p[i] = (double)a1;
      q[i] = (double)b1;
      exact += a1 * b1;
    }
    EXPECT_EQ(quadmath_dot2(20, p.data(), q.data()), (double)exact);
    EXPECT_NEAR(quadmath_dotkahan(20, p.data(), q.data()), (double)exact, 1e-6 * std::abs((double)exact) + 1);
  }
}

TEST(Quadmath, SelfTestPrints) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(quadmath_selftest(), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("unit test begin\ntest 5.000000e+00\ntest2 1.300000e+01\n"), std::string::npos) << out;
  EXPECT_NE(out.find("unit test End\n"), std::string::npos);
}

}  // namespace
