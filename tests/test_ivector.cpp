// Integer-array kernels, MD5 and the real minima/maxima.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "cpub/ivector.h"
#include "cpub/md5.h"
#include "cpub/sysenv.h"
#include "cpub/util.h"

namespace {

// Digests the text in a single append and returns 32 lower-case hex digits. PiecesEqualWhole uses
// it as the reference for a message fed in parts.
std::string md5hex(const std::string &s) {
  md5_context c;
  md5_init(&c);
  md5_append(&c, s.data(), (int32_t)s.size());
  unsigned char d[16];
  md5_finish(&c, d);
  char out[33];
  // Each write may use three bytes, two digits and a terminator, and the next write starts on that
  // terminator. The last one lands in out[32], hence the size 33.
  for (int i = 0; i < 16; i++) snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

TEST(Md5, Rfc1321Suite) {
  const struct {
    const char *in, *out;
  } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The two longest inputs have 62 and 80 bytes. The first leaves too little room for the padding
  // in its 64-byte block and the second exceeds a block, so both need a second one.
  for (const auto &c : suite) EXPECT_EQ(md5hex(c.in), c.out) << c.in;
}

TEST(Md5, PiecesEqualWhole) {
  std::string msg(264, '\0');
  // Since 7 is odd, the low byte of i * 7 + 3 takes all 256 values within the first 256 positions,
  // zero bytes and bytes above 127 among them.
  for (size_t i = 0; i < msg.size(); i++) msg[i] = (char)(i * 7 + 3);
  md5_context c;
  md5_init(&c);
  md5_append(&c, msg.data(), 1);
  // The pieces meet the block edges on purpose: 1 + 63 fills a 64-byte block exactly, 200 is three
  // blocks and 8 bytes over, and the empty append must change nothing.
  md5_append(&c, msg.data() + 1, 63);
  md5_append(&c, msg.data() + 64, 200);
  md5_append(&c, msg.data(), 0);
  unsigned char d[16];
  md5_finish(&c, d);
  char out[33];
  for (int i = 0; i < 16; i++) snprintf(out + 2 * i, 3, "%02x", d[i]);
  EXPECT_EQ(std::string(out), md5hex(msg));
}

TEST(Md5, DigestText) {
  int32_t v[3] = {1, 2, 3};
  char buf[64];
  // The text takes 47 characters and a terminator. A stated size of 48 is answered with 0, the 64
  // bytes of buf with 1.
  EXPECT_EQ(ivector_digestint(3, v, 48, buf), 0);
  ASSERT_EQ(ivector_digestint(3, v, sizeof buf, buf), 1);
  EXPECT_EQ(strlen(buf), 47u);
  // The same bytes digested directly, in the 47-character form.
  md5_context c;
  md5_init(&c);
  md5_append(&c, v, sizeof v);
  unsigned char d[16];
  md5_finish(&c, d);
  char expect[64], *w = expect;
  // The format pads with a blank, not a zero, so a byte of value 5 gives " 5-". Fifteen groups of
  // three characters and a last one of two make 47.
  for (int i = 0; i < 16; i++) w += snprintf(w, 4, i < 15 ? "%2X-" : "%2X", d[i]);
  EXPECT_STREQ(buf, expect);
}

TEST(Util, MaxMinRealReturnSecondOnFalseComparison) {
  EXPECT_EQ(util_maxreal(3, 2), 3);
  EXPECT_EQ(util_maxreal(2, 3), 3);
  EXPECT_EQ(util_maxreal(NAN, 1), 1);
  EXPECT_TRUE(std::isnan(util_maxreal(1, NAN)));
  EXPECT_TRUE(std::signbit(util_maxreal(0.0, -0.0)));
  EXPECT_EQ(util_minreal(1, 2), 1);
  EXPECT_TRUE(std::isnan(util_minreal(1, NAN)));
}

// The inline fmin/fmax stand in for the C library's in the ratio tests, so
// they must agree with it bit for bit: on a zero against a zero of the other
// sign (the second is returned), on a NaN (the other argument is) and on
// infinities. The library is reached through volatile pointers so that no
// call is folded at compile time.
TEST(Util, FminFmaxMatchTheLibraryBitForBit) {
  double (*volatile libmin)(double, double) = std::fmin;
  double (*volatile libmax)(double, double) = std::fmax;
  const double vals[] = {-INFINITY, -1.5, -1e-310, -0.0, 0.0, 1e-310, 1.5, INFINITY, NAN};
  // Any two NaNs count as the same, whatever their bits. All other values are compared by bytes,
  // because == would accept -0.0 for 0.0.
  auto same = [](double x, double y) {
    return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0;
  };
  for (double a : vals)
    for (double b : vals) {
      EXPECT_TRUE(same(util_fmin(a, b), libmin(a, b))) << "fmin(" << a << ", " << b << ")";
      EXPECT_TRUE(same(util_fmax(a, b), libmax(a, b))) << "fmax(" << a << ", " << b << ")";
    }
  EXPECT_TRUE(std::signbit(util_fmin(0.0, -0.0)));
  EXPECT_FALSE(std::signbit(util_fmax(-0.0, 0.0)));
  EXPECT_EQ(util_fmin(NAN, 2.0), 2.0);
  EXPECT_EQ(util_fmax(2.0, NAN), 2.0);
}

TEST(Ivector, PrefixSumsAndSums) {
  int32_t x[3] = {3, 1, 4}, out[3];
  // Each output is the sum of the entries before it, so 3, 1, 4 gives 0, 3, 4 and the total of 8
  // is not stored.
  ivector_prefixsumi32(3, x, out);
  EXPECT_EQ(std::vector<int32_t>(out, out + 3), (std::vector<int32_t>{0, 3, 4}));
  int16_t h[3] = {3, 1, 4};
  int64_t o64[3];
  ivector_prefixsumi16toi64(3, h, o64);
  EXPECT_EQ(o64[2], 4);
  // The value 2^32 + 5 keeps only its low 32 bits in the narrow sum, which leaves 5.
  int64_t big[1] = {(1LL << 32) + 5};
  EXPECT_EQ(ivector_sumi64toi32(1, big), 5);
  EXPECT_EQ(ivector_sumi64(1, big), (1LL << 32) + 5);
  // INT32_MAX + 1 must wrap to INT32_MIN in the 32-bit sum, while the 64-bit sum has to widen
  // before it adds.
  int32_t wrap[2] = {INT32_MAX, 1};
  EXPECT_EQ(ivector_sumi32(2, wrap), INT32_MIN);
  EXPECT_EQ(ivector_sumi32toi64(2, wrap), (int64_t)INT32_MAX + 1);
  int32_t idx[3] = {0, 2, 2};
  // A repeated index counts each time: x[0] + x[2] + x[2] = 3 + 4 + 4 = 11.
  EXPECT_EQ(ivector_sumati32(3, x, idx), 11);
  EXPECT_EQ(ivector_sumi32(0, x), 0);
}

TEST(Ivector, IndexListUpdatesApplyPerOccurrence) {
  int32_t x[4] = {0, 0, 0, 0};
  int32_t idx[3] = {1, 3, 1};
  ivector_incati32(3, x, idx);
  EXPECT_EQ(x[1], 2);
  EXPECT_EQ(x[3], 1);
  ivector_decati32(3, x, idx);
  EXPECT_TRUE(ivector_isallzeroi32(4, x));
  ivector_setati32(3, 9, x, idx);
  EXPECT_EQ(ivector_maxati32(3, x, idx), 9);
  // Positions 0 and 2 are not in idx and still hold 0, so the minimum over the whole array is 0
  // although the maximum over the listed entries is 9.
  EXPECT_EQ(ivector_mini32(4, x), 0);
  int32_t g[3];
  ivector_gatheri32(3, x, g, idx);
  EXPECT_EQ(g[1], 9);
  ivector_zeroati32(3, x, idx);
  EXPECT_EQ(ivector_isallzeroi32(0, x), 1);
  EXPECT_EQ(ivector_isallzeroi32(4, x), 1);
}

TEST(Ivector, FindSortUniqueAndPermute) {
  int16_t h[3] = {5, 1, 7};
  // 65537 is 65536 + 1 and becomes 1, found at position 1. A value that does not occur gives the
  // length, as the next two lines show for 3 and 0.
  EXPECT_EQ(ivector_findi16(3, 65537, h), 1);  // the value is cut to 16 bits
  EXPECT_EQ(ivector_findi16(3, 2, h), 3);
  EXPECT_EQ(ivector_findi16(0, 2, h), 0);
  int32_t u[5] = {3, 1, 3, 2, 1};
  EXPECT_EQ(ivector_sortuniquei32(5, u), 3);
  EXPECT_EQ(std::vector<int32_t>(u, u + 3), (std::vector<int32_t>{1, 2, 3}));
  int64_t l[4] = {40, -3, 7, -3};
  ivector_qsortlongi64(4, l);
  EXPECT_EQ(l[0], -3);
  EXPECT_EQ(l[3], 40);
  int32_t p[4] = {10, 20, 30, 40}, perm[4] = {3, 0, 2, 1}, work[4];
  // The new p[i] is the old p[perm[i]]: perm[0] = 3 brings 40 to the front.
  ivector_permutei32(4, p, perm, work);
  EXPECT_EQ(std::vector<int32_t>(p, p + 4), (std::vector<int32_t>{40, 10, 30, 20}));
  int32_t r[5] = {0, 1, 2, 3, 4};
  // Positions 1 to 3, both included, move one step right and the last of them wraps to position 1;
  // the entries outside stay.
  ivector_rotateint(1, 3, r);
  EXPECT_EQ(std::vector<int32_t>(r, r + 5), (std::vector<int32_t>{0, 3, 1, 2, 4}));
}

TEST(Ivector, BucketLinks) {
  int32_t keys[4] = {1, 0, 1, 5}, heads[3], next[4] = {-7, -7, -7, -7};
  // Keys run from 0 to 2 inclusive, so heads needs three entries. Bucket 1 starts at item 2 and
  // continues to item 0, and the value 4, the item count, ends a chain or marks an empty bucket.
  // Key 5 is out of range, so next[3] keeps its -7.
  ivector_bucketlinkint(4, 2, keys, heads, next);
  EXPECT_EQ(std::vector<int32_t>(heads, heads + 3), (std::vector<int32_t>{1, 2, 4}));
  EXPECT_EQ(next[2], 0);
  EXPECT_EQ(next[0], 4);
  EXPECT_EQ(next[1], 4);
  EXPECT_EQ(next[3], -7);
}

TEST(Ivector, ShuffleIsAPermutation) {
  std::vector<int32_t> v(1000);
  std::iota(v.begin(), v.end(), 0);
  ivector_shufflei32((int32_t)v.size(), v.data());
  std::vector<int32_t> s = v;
  std::sort(s.begin(), s.end());
  for (int i = 0; i < 1000; i++) ASSERT_EQ(s[i], i);
  int moved = 0;
  for (int i = 0; i < 1000; i++) moved += v[i] != i;
  // A uniform shuffle leaves about one entry in place on average, so the bound of 900 is very
  // loose and rejects only a shuffle that barely moves anything.
  EXPECT_GT(moved, 900);
}

TEST(Ivector, CopiesAndOverlap) {
  int64_t a[20];
  for (int i = 0; i < 20; i++) a[i] = i;
  // The source is a[0..14] and the target a[5..19]. A copy that allowed for the overlap would
  // leave 5 in a[10] instead of 0.
  ivector_copylong(15, a, a + 5);  // overlapping: entry by entry from the front
  EXPECT_EQ(a[5], 0);
  EXPECT_EQ(a[10], 0);  // the front-to-back copy repeats the first five
  int32_t s[3] = {1, 2, 3}, d[3];
  ivector_copyint(3, s, d);
  EXPECT_EQ(d[2], 3);
  int32_t sc[4] = {0, 0, 0, 0}, src[3] = {7, 8, 9}, id[3] = {3, 1, 0};
  // Only targets below the limit 2 are written: index 3 is skipped, then sc[1] gets 8 and sc[0]
  // gets 9.
  ivector_scatterbelowint(3, sc, src, 2, id);
  EXPECT_EQ(std::vector<int32_t>(sc, sc + 4), (std::vector<int32_t>{9, 8, 0, 0}));
  ivector_scatterbelowint(2, sc, src, 2, id);  // limit >= n: every entry is written
  EXPECT_EQ(sc[3], 7);
  int32_t list[3] = {0, 1, 2}, keys[3] = {5, 1, 9};
  EXPECT_EQ(ivector_countlessint(3, 6, list, keys), 2);
  // With null keys the list entries themselves are compared with the bound: 0 and 1 lie below 2.
  // The call above looks up keys[list[i]] and finds 5 and 1 below 6.
  EXPECT_EQ(ivector_countlessint(3, 2, list, nullptr), 2);
}

TEST(Ivector, IntegerHelpers) {
  struct {
    // In this table the two functions differ only at zero, where the first gives 0 and the strict
    // one -1. Negative input gives -1 from both.
    int32_t a, log2, strict;
  } logs[] = {{0, 0, -1},  {1, 0, 0},          {2, 1, 1},          {3, 2, 2},          {5, 3, 3},
              {8, 3, 3},   {9, 4, 4},          {-7, -1, -1},       {1 << 30, 30, 30},  {(1 << 30) + 1, 31, 31},
              {INT32_MAX, 31, 31}, {INT32_MIN, -1, -1}};
  for (auto c : logs) {
    EXPECT_EQ(ivector_ceillog2(c.a), c.log2) << c.a;
    EXPECT_EQ(ivector_ceillog2strict(c.a), c.strict) << c.a;
  }
  EXPECT_EQ(ivector_ceillog2i64(1LL << 40), 40);
  EXPECT_EQ(ivector_ceillog2u64(1ULL << 63), 63);
  EXPECT_EQ(ivector_ceillog10i64(1000), 3);
  EXPECT_EQ(ivector_ceillog10i64(1001), 4);
  EXPECT_EQ(ivector_ceilsqrt(10), 4);
  EXPECT_EQ(ivector_ceilsqrt(16), 4);
  EXPECT_EQ(ivector_pow2(10), 1024u);
  // 2^31 fits only an unsigned 32-bit result. An exponent of 32 gives 0 and a negative one gives
  // 1.
  EXPECT_EQ(ivector_pow2(31), 2147483648u);
  EXPECT_EQ(ivector_pow2(32), 0u);
  EXPECT_EQ(ivector_pow2(-3), 1u);
  EXPECT_EQ(ivector_negtominus1(-5), -1);
}

TEST(Ivector, AllocAndFree) {
  sysenv *sys = sysenv_create(1, 10, nullptr, nullptr, nullptr, nullptr, nullptr);
  int64_t *a = ivector_alloci64(__FILE__, __LINE__, sys, 16);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ivector_isallzeroi64(16, a), 1);
  // The free call takes the address of the pointer and clears it. It comes before sysenv_delete
  // because the block was obtained through sys.
  ivector_free(__FILE__, __LINE__, sys, &a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

}  // namespace
