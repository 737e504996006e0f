// Dense real-vector kernels against hand-derived values and plain references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "cpub/md5.h"
#include "cpub/rvector.h"

namespace {

// Checks dense vector kernels: elementwise updates, reductions, step lengths, slices of a shared
// buffer, a digest and a NaN check. Many expectations concern edge values, such as the sign of a
// zero, the place of a NaN, and empty or negative counts. Most arrays and step lengths are reused
// from call to call, so an expected value often rests on the calls above it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Lets a test tell -0.0 from 0.0 and compare NaNs, neither of which == can do.
uint64_t bits(double v) {
  uint64_t b;
  memcpy(&b, &v, 8);
  return b;
}

TEST(Rvector, ElementwiseSpecialScalars) {
  const std::vector<double> x = {1.5, -2.0, kInf, kNaN, 0.0, -0.0, 3.25};
  const int32_t n = (int32_t)x.size();
  std::vector<double> y(n, 9.0);
  rvector_scaledcopy(n, x.data(), y.data(), 0.0);
  for (double v : y) EXPECT_EQ(bits(v), 0u);  // +0.0 even from inf and NaN
  rvector_scaledcopy(n, x.data(), y.data(), -1.0);
  EXPECT_EQ(y[0], -1.5);
  EXPECT_EQ(bits(y[4]), bits(-0.0));
  rvector_scaledcopy(n, x.data(), y.data(), kNaN);  // a NaN scalar takes the general path
  for (double v : y) EXPECT_TRUE(std::isnan(v));

  std::vector<double> z = {1, 2, 3, 4, 5, 6, 7};
  // A scalar of 0 must skip the update, since multiplying would turn the entries facing inf and
  // NaN into NaN.
  rvector_axpy(n, x.data(), z.data(), 0.0);
  EXPECT_EQ(z, (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));
  rvector_axpy(3, x.data(), z.data(), 2.0);
  EXPECT_EQ(z[0], 4.0);
  EXPECT_EQ(z[1], -2.0);
  EXPECT_EQ(z[2], kInf);
  rvector_axpylong(2, x.data(), z.data(), -1.0);
  EXPECT_EQ(z[0], 2.5);

  std::vector<double> neg(n);
  rvector_negcopy(n, x.data(), neg.data());
  // Negation flips only the sign bit, for zeros, infinities and NaN alike.
  for (int32_t i = 0; i < n; i++) EXPECT_EQ(bits(neg[i]), bits(x[i]) ^ (UINT64_C(1) << 63));

  std::vector<double> s = {1, kNaN, -3};
  rvector_scale(3, s.data(), 0.0);
  for (double v : s) EXPECT_EQ(bits(v), 0u);
  s = {1, -2, 4};
  rvector_scale(3, s.data(), 0.5);
  EXPECT_EQ(s, (std::vector<double>{0.5, -1, 2}));

  std::vector<double> m = {2, 3, 4};
  const double f[3] = {5, 6, 7};
  rvector_scaledmul(3, f, m.data(), 1.0);
  EXPECT_EQ(m, (std::vector<double>{10, 18, 28}));
  // Multiplies in place by both the factor and the scalar, so m[0] runs 2 * 5 = 10, then 10 * 5 *
  // -1 = -50, then -50 * 5 * 0.5 = -125.
  rvector_scaledmul(3, f, m.data(), -1.0);
  EXPECT_EQ(m, (std::vector<double>{-50, -108, -196}));
  rvector_scaledmul(1, f, m.data(), 0.5);
  EXPECT_EQ(m[0], -125.0);

  std::vector<double> c(n, 1.0);
  rvector_copy(n, x.data(), c.data());
  for (int32_t i = 0; i < n; i++) EXPECT_EQ(bits(c[i]), bits(x[i]));
  // Takes two positions in one vector, not two vectors: the 1.5 and the NaN change places.
  rvector_swap(0, 3, c.data());
  EXPECT_TRUE(std::isnan(c[0]));
  EXPECT_EQ(c[3], 1.5);
  rvector_fill(2, c.data(), 7.0);
  rvector_zero(1, c.data() + 2);
  EXPECT_EQ(c[1], 7.0);
  EXPECT_EQ(bits(c[2]), 0u);
  std::vector<double> r(50);
  rvector_random(50, r.data());
  for (double v : r) EXPECT_TRUE(v >= 0.0 && v <= 1.0);
}

TEST(Rvector, Reductions) {
  const double a[3] = {1e16, 1, -1e16};
  // 1e16 + 1 rounds back to 1e16, so adding from the left ends at 0; joining the two large terms
  // first would give 1.
  EXPECT_EQ(rvector_sum(3, a), 0.0);  // left to right, no partial sums
  const double v[4] = {3, -4, 0, 12};
  EXPECT_EQ(rvector_sumabs(4, v), 19.0);
  EXPECT_EQ(rvector_sumsq(4, v), 169.0);
  EXPECT_EQ(rvector_norm2(4, v), 13.0);
  EXPECT_EQ(rvector_dot(4, v, v), 169.0);
  EXPECT_EQ(rvector_dot(0, v, v), 0.0);
  EXPECT_EQ(rvector_sum(-1, v), 0.0);
  // The dot product rounds each product before adding: no fused multiply-add.
  const double p = 1.0 + std::ldexp(1.0, -30);
  // The exact square of p is 1 + 2^-29 + 2^-60. Rounded to a double it loses the last term, so the
  // second product cancels it to 0.
  const double x2[2] = {p, -1.0}, y2[2] = {p, 1.0 + std::ldexp(1.0, -29)};
  EXPECT_EQ(rvector_dot(2, x2, y2), (p * p) + (-1.0 * (1.0 + std::ldexp(1.0, -29))));

  const double nan1[2] = {1, kNaN}, nan2[2] = {kNaN, 1}, nn[2] = {kNaN, kNaN};
  // The place of a NaN matters: a later NaN replaces the maximum, but a later number replaces a
  // leading NaN. rvector_maxabsnonan skips NaNs in both places.
  EXPECT_TRUE(std::isnan(rvector_maxabs(2, nan1)));
  EXPECT_EQ(rvector_maxabs(2, nan2), 1.0);
  EXPECT_EQ(rvector_maxabslong(2, nan2), 1.0);
  EXPECT_EQ(rvector_maxabsnonan(2, nan1), 1.0);
  EXPECT_EQ(rvector_maxabsnonan(2, nan2), 1.0);
  // With nothing but NaNs the result is n, which is not a valid index. Ties go to the first
  // position, and an empty vector gives 0.
  EXPECT_EQ(rvector_argmaxabs(2, nn), 2);
  const double tie[3] = {3, -3, 2};
  EXPECT_EQ(rvector_argmaxabs(3, tie), 0);
  EXPECT_EQ(rvector_argmaxabs(0, tie), 0);
  EXPECT_EQ(rvector_minabs(3, tie), 2.0);
  EXPECT_EQ(rvector_minabs(0, tie), 0.0);
  EXPECT_EQ(rvector_max(3, tie), 3.0);
  EXPECT_EQ(rvector_min(3, tie), -3.0);
  const double zz[2] = {0.0, -0.0};
  // -0.0 does not count as zero here. An empty vector is all zero, but a negative count is not.
  EXPECT_EQ(rvector_isallzero(2, zz), 0);
  EXPECT_EQ(rvector_isallzero(1, zz), 1);
  EXPECT_EQ(rvector_isallzero(0, zz), 1);
  EXPECT_EQ(rvector_isallzero(-1, zz), 0);
}

TEST(Rvector, StepLengths) {
  const double x[2] = {1, 1}, dx[2] = {-2, 1}, up[2] = {1, 1};
  EXPECT_EQ(rvector_steplen(2, x, dx, 1.0), 0.5);
  EXPECT_EQ(rvector_steplen(2, x, up, 1.0), 1.0);
  // Against the definition: the largest t <= alpha with x + t dx >= 0.
  const double xs[5] = {2, 0.5, 3, 1, 4}, ds[5] = {-1, -2, 1, -0.25, -8};
  double alpha = 10.0;
  // Only negative directions limit the step: the ratios are 2, 0.25, 4 and 0.5, so 0.25 is
  // returned and also stored in alpha.
  EXPECT_EQ(rvector_steplenat(5, xs, nullptr, ds, &alpha), 0.25);
  EXPECT_EQ(alpha, 0.25);
  const int32_t list[2] = {0, 3};
  alpha = 10.0;
  // With a list the count is its length: positions 0 and 3 allow 2 and 4, and the 0.25 of position
  // 1 is not seen.
  EXPECT_EQ(rvector_steplenat(2, xs, list, ds, &alpha), 2.0);
  double ap = 1.0, ad = 1.0;
  const double z[5] = {1, 1, 1, 1, 1}, dz[5] = {-4, 0, 0, 0, 0};
  rvector_steplenpair(5, xs, z, nullptr, ds, dz, &ap, &ad);
  EXPECT_EQ(ap, 0.25);
  EXPECT_EQ(ad, 0.25);
  ap = ad = 1.0;
  // The pair keeps two separate steps. The listed entries of xs allow 2 and 4, so ap stays at its
  // cap of 1, while z[0] = 1 with dz[0] = -4 cuts ad to 0.25.
  rvector_steplenpair(2, xs, z, list, ds, dz, &ap, &ad);
  EXPECT_EQ(ap, 1.0);
  EXPECT_EQ(ad, 0.25);
  // The step-to-bound names shorten the steps passed in, never lengthen them.
  alpha = 0.1;
  rvector_steptobound(5, xs, nullptr, ds, &alpha);
  EXPECT_EQ(alpha, 0.1);
  alpha = 1.0;
  rvector_steptobound(2, xs, list, ds, &alpha);
  EXPECT_EQ(alpha, 1.0);
  ap = 1.0, ad = 0.2;
  rvector_steptobound2(5, xs, z, nullptr, ds, dz, &ap, &ad);
  EXPECT_EQ(ap, 0.25);
  EXPECT_EQ(ad, 0.2);
}

void fatal_to_stderr(void *, const char *file, int32_t line, const char *text, int32_t) {
  fprintf(stderr, "FATAL[%s:%d] %s\n", file, line, text);
  fflush(stderr);
}

TEST(Rvector, SlicesDigestAndNaNCheck) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  sysenv_setfatalhook(sys, nullptr, fatal_to_stderr);
  alignas(16) double buf[10];
  uint64_t used = 0;
  double *s = nullptr;
  rvector_getslice(__FILE__, __LINE__, sys, &used, 10, buf, nullptr, 1, &s);
  EXPECT_EQ(s, buf);
  EXPECT_EQ(used, 1u);
  // With one double used, the next free place is off the 16-byte boundary, so one double is
  // skipped: the slice starts at 2 and used becomes 2 + 3 = 5.
  rvector_getslice(__FILE__, __LINE__, sys, &used, 10, buf, nullptr, 3, &s);
  EXPECT_EQ(s, buf + 2);
  EXPECT_EQ(used, 5u);
  // With a reference the slice takes the reference's 16-byte phase.
  rvector_getslice(__FILE__, __LINE__, sys, &used, 10, buf, buf + 1, 2, &s);
  // buf + 1 lies 8 bytes past a boundary, and so does buf + 5, so nothing is skipped.
  EXPECT_EQ(s, buf + 5);
  rvector_getslice(__FILE__, __LINE__, sys, &used, 10, nullptr, nullptr, 0, &s);
  EXPECT_EQ(s, nullptr);
  // Seven doubles are in use by now, and 4 more do not fit in 10.
  EXPECT_DEATH(rvector_getslice(__FILE__, __LINE__, sys, &used, 10, buf, nullptr, 4, &s), "use\\[0\\]\\+add");
  EXPECT_DEATH(rvector_getslice(__FILE__, __LINE__, sys, &used, 10, nullptr, nullptr, 2, &s),
               "buf==NULL && slicesize!=0 slicesize: 2");

  // Eight slices of odd length, each forced to skip a double, fit in their lengths plus the padding
  // a buffer reserves for them.
  EXPECT_EQ(rvector_slicepad(), 2);
  alignas(16) double big[1 + 8 * 3 + 8 * 2];
  const uint64_t bigsize = 8 * 3 + 8 * (uint64_t)rvector_slicepad();
  used = 0;
  for (int k = 0; k < 8; k++) {
    // big + 1 starts off the boundary, so each slice takes one skipped double and 3 of its own: 8
    // * 4 = 32 of the 40 available.
    rvector_getslice(__FILE__, __LINE__, sys, &used, bigsize, big + 1, nullptr, 3, &s);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 16, 0u);
  }
  EXPECT_LE(used, bigsize);

  const double v[3] = {1.0, -2.5, 1e300};
  char text[49];
  // The text has 16 two-character bytes and 15 dashes, 47 characters in all. A size of 48 is
  // refused with 0, and 49 is accepted.
  EXPECT_EQ(rvector_digest(3, v, 48, text), 0);
  EXPECT_EQ(rvector_digest(3, v, 49, text), 1);
  EXPECT_EQ(strlen(text), 47u);
  md5_context ctx;
  md5_init(&ctx);
  md5_append(&ctx, v, 24);
  unsigned char d[16];
  md5_finish(&ctx, d);
  char want[64], *w = want;
  // %2X pads with a space, not a zero, so byte 10 prints as " A". The size 4 leaves room for two
  // digits, a dash and the terminator, which the next byte overwrites.
  for (int i = 0; i < 16; i++) w += snprintf(w, 4, i < 15 ? "%2X-" : "%2X", d[i]);
  EXPECT_STREQ(text, want);

  EXPECT_EQ(rvector_checknan(__FILE__, __LINE__, nullptr, 3, v), 0);
  const double bad[3] = {1.0, kNaN, 2.0};
  // Without an environment a NaN ends the process with exit code 255; with one, the message goes
  // through the fatal hook and names the index of the NaN.
  EXPECT_EXIT(rvector_checknan("here.cpp", 7, nullptr, 3, bad), ::testing::ExitedWithCode(255), "");
  EXPECT_DEATH(rvector_checknan("here.cpp", 7, sys, 3, bad), "FATAL\\[here.cpp:7\\] Floating point error at x\\[1\\]");
  sysenv_delete(&sys);
}

}  // namespace
