// Big-integer counter.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "cpub/bigint.h"

namespace {

// Checks a signed integer of up to 256 bits, held as a sign, a state and 16-bit limbs. Small
// operands go through the arithmetic calls and are compared, as decimal text, with the compiler's
// 128-bit results; wider ones are checked by identities and by the exact limbs. The operations
// overwrite their first operand, so the tests copy a value before each call that would destroy it.
// The remaining tests pin rounding, the limit where a value becomes infinite, how the special
// states combine, and the conversions to text, double and 64 bits.
bigint I(int64_t v) {
  bigint x;
  bigint_setint64(&x, v);
  return x;
}

// 2^k as a big integer.
bigint pow2(int k) {
  bigint x = I(1);
  // k doublings from 1. k up to 255 stays finite; the 256th doubling would give an infinity.
  for (int i = 0; i < k; i++) bigint_mulint32(&x, 2);
  return x;
}

// The default len equals the size of buf, so a caller may pass less but not more. The largest
// value has 78 decimal digits, which leaves room for a sign and the terminator.
std::string dec(const bigint &x, int64_t len = 200, int32_t *res = nullptr) {
  char buf[200];
  int32_t r = bigint_print(1, len, buf, &x);
  if (res) *res = r;
  return buf;
}

// Reference text of a 128-bit value.
std::string ref(__int128 v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  // The negation is done on the unsigned type because -2^127 has no positive counterpart in the
  // signed one.
  unsigned __int128 m = neg ? -(unsigned __int128)v : (unsigned __int128)v;
  std::string s;
  while (m) {
    // Digits come out lowest first, so each goes in front: 120 builds "0", "20", "120".
    s.insert(s.begin(), char('0' + (int)(m % 10)));
    m /= 10;
  }
  return neg ? "-" + s : s;
}

__int128 floordiv(__int128 a, __int128 b) {
  __int128 q = a / b;
  // C++ division truncates toward zero. For -7 / 2 it gives -3 with remainder -1; the signs
  // differ, so q drops to -4, the floor.
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

TEST(Bigint, ArithmeticAgreesWith128BitIntegers) {
  // A fixed seed repeats the same operands on each run, so a failing case can be reproduced.
  std::mt19937_64 rng(7);
  for (int it = 0; it < 3000; it++) {
    int shift = it % 63;
    // The shift cycles through 0 to 62, so the operands range from full 64-bit values down to 0..3
    // and cover different limb counts.
    int64_t a = (int64_t)(rng() >> shift) * ((rng() & 1) ? -1 : 1);
    int64_t b = (int64_t)(rng() >> (rng() % 63)) * ((rng() & 1) ? -1 : 1);
    // Equal and opposite operands force differences and sums of zero, which random values would
    // rarely give.
    if (it % 17 == 0) b = a;
    if (it % 19 == 0) b = -a;
    if (it % 23 == 0) a = 4294967295LL - (b & 0xFFFF);  // a sum across 2^32
    bigint x = I(a), y = I(b);
    bigint s = x;
    bigint_add(&s, &y);
    ASSERT_EQ(dec(s), ref((__int128)a + b)) << a << " + " << b;
    bigint d = x;
    bigint_sub(&d, &y);
    ASSERT_EQ(dec(d), ref((__int128)a - b)) << a << " - " << b;
    // The counters' addition of a machine word, in place or through the
    // general sum: the same value and the same trimmed limbs.
    const uint64_t ub = b < 0 ? 0 - (uint64_t)b : (uint64_t)b;
    // u takes the machine word directly, while w goes through a big integer built from the same
    // word.
    bigint u = x, w = x, ubig;
    bigint_setuint64(&ubig, ub);
    bigint_adduint64(&u, ub);
    bigint_add(&w, &ubig);
    ASSERT_EQ(dec(u), ref((__int128)a + (__int128)ub)) << a << " + " << ub;
    // Equal text would not reveal a leading zero limb, so the count, the sign and each limb are
    // compared too.
    ASSERT_EQ(u.count, w.count) << a << " + " << ub;
    ASSERT_EQ(u.sign, w.sign);
    for (int k = 0; k < u.count; k++) ASSERT_EQ(u.limbs[k], w.limbs[k]);
    bigint p = x;
    bigint_mul(&p, &y);
    ASSERT_EQ(dec(p), ref((__int128)a * b)) << a << " * " << b;
    ASSERT_EQ(bigint_compare(&x, &y), a < b ? -1 : a > b ? 1 : 0);
    // Horner's rule in double: within a few roundings of the exact value.
    double exact = (double)((__int128)a * b);
    // The tolerance is relative, so a product of zero must convert to exactly 0.
    ASSERT_NEAR(bigint_todouble(&p), exact, std::fabs(exact) * 1e-15);
    if (b > 0) {
      bigint q = x;
      bigint_div(&q, &y);
      ASSERT_EQ(dec(q), ref(floordiv(a, b))) << a << " / " << b;
    }
    // A product of two 64-bit values divided by a third, through the multi-limb division.
    if (b != 0) {
      bigint big = x, r;
      bigint_mul(&big, &y);
      // Adding x makes a nonzero remainder likely. The magnitude stays at or below 2^126 + 2^63,
      // inside the 128-bit reference.
      bigint_add(&big, &x);
      __int128 pv = (__int128)a * b + a;
      bigint quo, num = big;
      // The quotient goes to quo, and num is overwritten with the remainder.
      bigint_longdiv(&quo, &num, &y);
      // The long division works on magnitudes, so the reference drops the signs: a = 3, b = -4
      // gives pv = -9, and 9 / 4 leaves quotient 2 and remainder 1.
      unsigned __int128 ua = pv < 0 ? -(unsigned __int128)pv : pv, ub = b < 0 ? -(unsigned __int128)b : b;
      ASSERT_EQ(dec(quo), ref((__int128)(ua / ub)));
      ASSERT_EQ(dec(num), ref((__int128)(ua % ub)));
      (void)r;
    }
  }
}

TEST(Bigint, LimbsSignsAndOverflow) {
  bigint x = I(65535);
  // 65535 fills one limb; the carry clears it and appends a second, so the least significant limb
  // comes first.
  bigint_adduint64(&x, 1);
  EXPECT_EQ(x.count, 2);
  EXPECT_EQ(x.limbs[0], 0u);
  EXPECT_EQ(x.limbs[1], 1u);

  // The magnitude 2^31 is 32768 * 65536, hence limbs 0 and 32768. It does not fit in an int32_t,
  // so negating the argument directly would overflow.
  bigint m = I(INT32_MIN);
  EXPECT_EQ(m.count, 2);
  EXPECT_EQ(m.limbs[0], 0u);
  EXPECT_EQ(m.limbs[1], 32768u);
  EXPECT_EQ(m.sign, -1);
  EXPECT_EQ(dec(I(INT64_MIN)), "-9223372036854775808");

  // 2^256 - 1 is the largest value; one more is infinite.
  bigint top = pow2(255), t2 = pow2(255);
  bigint_add(&top, &t2);
  EXPECT_EQ(top.state, BIGINT_INFINITY);
  top = pow2(255);
  // One is taken off before the two halves are added, because 2^255 + 2^255 would already have
  // become infinite.
  bigint_subuint64(&top, 1);
  bigint_add(&top, &t2);  // 2^256 - 1
  EXPECT_EQ(top.state, BIGINT_NORMAL);
  EXPECT_EQ(top.count, 16);
  EXPECT_EQ(bigint_highbit(&top), 255);
  bigint_adduint64(&top, 1);
  EXPECT_EQ(top.state, BIGINT_INFINITY);
  EXPECT_EQ(top.sign, 1);

  bigint a = I(-7), b = I(2);
  bigint_add(&a, &b);
  EXPECT_EQ(dec(a), "-5");
  a = I(-7);
  b = I(-2);
  bigint_sub(&a, &b);
  EXPECT_EQ(dec(a), "-5");
  a = I(-5);
  b = I(5);
  bigint_add(&a, &b);
  // Zero has no limbs and a positive sign, even when the left operand was negative, so it has a
  // single form.
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.sign, 1);

  bigint big = pow2(200), f = pow2(60);
  bigint_mul(&big, &f);
  EXPECT_EQ(big.state, BIGINT_INFINITY);
  // A value of exactly 2^255 times 2 overflows; 2^254 times 2 does not.
  big = pow2(254);
  bigint_mulint32(&big, 2);
  EXPECT_EQ(big.state, BIGINT_NORMAL);
  // 2^255 times -2 has magnitude 2^256 and overflows; the infinity keeps the product's sign. big
  // stays a negative infinity for the checks below.
  bigint_mulint32(&big, -2);
  EXPECT_EQ(big.state, BIGINT_INFINITY);
  EXPECT_EQ(big.sign, -1);
  bigint z = I(0);
  // Zero times an infinity is zero in either operand order, not NAN.
  bigint_mul(&z, &big);
  EXPECT_EQ(z.state, BIGINT_NORMAL);
  EXPECT_EQ(z.count, 0);
  bigint inf = big;
  z = I(0);
  bigint_mul(&inf, &z);
  EXPECT_EQ(inf.state, BIGINT_NORMAL);
  EXPECT_EQ(inf.count, 0);
  inf = big;
  bigint_mulint32(&inf, -3);
  EXPECT_EQ(inf.state, BIGINT_INFINITY);
  EXPECT_EQ(inf.sign, 1);
  a = I(-3);
  bigint_mulint32(&a, 4);
  EXPECT_EQ(dec(a), "-12");

  bigint p = I(10);
  // The product of the two factors is 2^62, which needs more than 32 bits; adding 10 gives the
  // expected text.
  bigint_addmulint32(&p, INT32_MIN, INT32_MIN);
  EXPECT_EQ(dec(p), "4611686018427387914");
  bigint_submulint32(&p, INT32_MAX, -3);
  EXPECT_EQ(dec(p), ref((__int128)4611686018427387914LL + (__int128)INT32_MAX * 3));

  // Identities at full width: (x * y + r) / y == x.
  bigint xx = pow2(130), yy = pow2(90);
  bigint_addint64(&xx, 987654321);
  bigint_addint64(&yy, 12345);
  bigint prod = xx;
  bigint_mul(&prod, &yy);
  // 777 is smaller than both factors, so it comes back as the remainder and does not disturb
  // either quotient. The product is near 2^220 and fits.
  bigint_adduint64(&prod, 777);
  bigint quo, num = prod;
  bigint_longdiv(&quo, &num, &yy);
  EXPECT_EQ(bigint_compare(&quo, &xx), 0);
  EXPECT_EQ(dec(num), "777");
  bigint_div(&prod, &xx);
  EXPECT_EQ(bigint_compare(&prod, &yy), 0);
}

// Quotients round toward minus infinity: -7 / 2 is -3.5 and gives -4, while the exact -8 / 2 stays
// -4. A zero or negative divisor gives NAN.
TEST(Bigint, DivisionRounding) {
  struct Case {
    int64_t a, b;
    const char *want;
  } cases[] = {{7, 2, "3"}, {-7, 2, "-4"}, {-8, 2, "-4"}, {-5, 7, "-1"}, {0, 3, "0"}, {7, -2, "NAN"}, {7, 0, "NAN"}};
  for (const auto &c : cases) {
    bigint a = I(c.a), b = I(c.b);
    bigint_div(&a, &b);
    EXPECT_EQ(dec(a), c.want) << c.a << " / " << c.b;
  }
  bigint a = I(-1);
  bigint_divuint64(&a, 3);
  EXPECT_EQ(dec(a), "-1");
}

// An error outranks NAN, NAN outranks an infinity, and an infinity outranks a finite value, except
// where two infinities cancel into NAN.
TEST(Bigint, StatesPropagate) {
  bigint pinf = pow2(255), ninf, nan, err, one = I(1);
  bigint_mulint32(&pinf, 2);
  ASSERT_EQ(pinf.state, BIGINT_INFINITY);
  ninf = pinf;
  // The sign field also counts for an infinity, so flipping it is enough to get the negative one.
  ninf.sign = -1;
  nan = pinf;
  bigint_add(&nan, &ninf);
  EXPECT_EQ(nan.state, BIGINT_NAN);
  err = one;
  err.state = BIGINT_ERROR;

  bigint t = one;
  bigint_add(&t, &nan);
  EXPECT_EQ(t.state, BIGINT_NAN);
  t = nan;
  bigint_add(&t, &err);
  EXPECT_EQ(t.state, BIGINT_ERROR);
  t = pinf;
  bigint_add(&t, &one);
  EXPECT_EQ(t.state, BIGINT_INFINITY);
  t = one;
  bigint_sub(&t, &pinf);
  EXPECT_EQ(t.state, BIGINT_INFINITY);
  EXPECT_EQ(t.sign, -1);
  t = pinf;
  bigint_sub(&t, &ninf);
  EXPECT_EQ(t.state, BIGINT_INFINITY);
  t = pinf;
  bigint_sub(&t, &pinf);
  EXPECT_EQ(t.state, BIGINT_NAN);
  t = one;
  bigint_mul(&t, &nan);
  EXPECT_EQ(t.state, BIGINT_NAN);
  t = nan;
  bigint_mul(&t, &err);
  EXPECT_EQ(t.state, BIGINT_ERROR);

  // Division with infinite operands.
  t = I(5);
  bigint_div(&t, &pinf);
  EXPECT_EQ(dec(t), "0");
  t = pinf;
  bigint_div(&t, &one);
  EXPECT_EQ(t.state, BIGINT_INFINITY);
  t = pinf;
  bigint_div(&t, &pinf);
  EXPECT_EQ(t.state, BIGINT_NAN);

  EXPECT_EQ(bigint_todouble(&pinf), HUGE_VAL);
  EXPECT_EQ(bigint_todouble(&ninf), -HUGE_VAL);
  // NAN and error both convert to 0.0, so a caller must look at the state to tell them from a real
  // zero.
  EXPECT_EQ(bigint_todouble(&nan), 0.0);
  EXPECT_EQ(bigint_todouble(&err), 0.0);
  bigint s;
  bigint_sum(&s, &one, &pinf);
  EXPECT_EQ(s.state, BIGINT_INFINITY);
  bigint c;
  bigint_copy(&c, &ninf);
  EXPECT_EQ(c.state, BIGINT_INFINITY);
  EXPECT_EQ(c.sign, -1);
}

TEST(Bigint, HighbitAndDouble) {
  // The cast turns the temporary into an lvalue whose address can be taken; it lives until the end
  // of the statement. Zero has no set bit and yields -1.
  EXPECT_EQ(bigint_highbit(&(const bigint &)I(0)), -1);
  EXPECT_EQ(bigint_highbit(&(const bigint &)I(1)), 0);
  EXPECT_EQ(bigint_highbit(&(const bigint &)I(3)), 1);
  EXPECT_EQ(bigint_highbit(&(const bigint &)I(65536)), 16);
  bigint x = pow2(200);
  EXPECT_EQ(bigint_todouble(&x), std::ldexp(1.0, 200));
  EXPECT_EQ(bigint_highbit(&x), 200);
}

TEST(Bigint, ToUint64OnlyBelowTwoToThe64) {
  bigint top;
  bigint_setuint64(&top, UINT64_MAX);
  bigint inf = pow2(200);
  // The same object serves as both operands, so this also exercises a product that overwrites its
  // own factor.
  bigint_mul(&inf, &inf);  // 2^400 does not fit in 256 bits: an infinity
  const bigint zero = I(0), limb = I(65535), twolimbs = I(65536), over = pow2(64), neg = I(-1);
  struct { const bigint *x; int32_t fits; uint64_t v; } cases[] = {
      {&zero, 1, 0}, {&limb, 1, 65535}, {&twolimbs, 1, 65536}, {&top, 1, UINT64_MAX},
      {&over, 0, 7}, {&neg, 0, 7}, {&inf, 0, 7}};
  for (const auto &c : cases) {
    // The preset 7 shows that a refused conversion leaves the output untouched.
    uint64_t v = 7;
    EXPECT_EQ(bigint_touint64(c.x, &v), c.fits);
    EXPECT_EQ(v, c.v);
  }
}

TEST(Bigint, Print) {
  // Format 0 is hexadecimal, 1 decimal, and 2 splits the value at 16 bits, so 65536 * 12 + 7 reads
  // "12:7". The result is the text length, or 0 if it did not fit. Cut decimal text keeps its last
  // digits: 74565 in 5 bytes leaves "4565" and the terminator.
  struct Case {
    int64_t v;
    int32_t format;
    int64_t len;
    const char *text;
    int32_t result;
  } cases[] = {
      {255, 0, 20, "FF", 2},     {255, 1, 20, "255", 3},   {-10, 0, 20, "-A", 2},   {0, 1, 20, "0", 1},
      {74565, 1, 5, "4565", 0},  {74565, 1, 6, "74565", 5}, {74565, 0, 20, "12345", 5},
      {65536 * 12 + 7, 2, 20, "12:7", 4}, {65536 * 12 + 7, 2, 4, "12", 0}, {-65536, 2, 20, "-1:0", 4},
      {5, 1, 1, "", 0},
  };
  for (const auto &c : cases) {
    bigint x = I(c.v);
    char buf[64];
    // Filling the buffer first means the terminator found below must have been written by the
    // call.
    memset(buf, 'x', sizeof buf);
    int32_t r = bigint_print(c.format, c.len, buf, &x);
    EXPECT_EQ(r, c.result) << c.v << " " << c.format;
    EXPECT_EQ(std::string(buf, strnlen(buf, c.len)), c.text) << c.v << " " << c.format;
    EXPECT_LT(strnlen(buf, c.len), (size_t)c.len);
  }
  bigint u;
  bigint_setuint64(&u, UINT64_MAX);
  int32_t r = 0;
  EXPECT_EQ(dec(u, 200, &r), "18446744073709551615");
  EXPECT_EQ(r, 20);
  char buf[16];
  EXPECT_EQ(bigint_print(1, 0, buf, &u), 0);

  bigint pinf = pow2(255);
  bigint_mulint32(&pinf, 2);
  bigint ninf = pinf;
  ninf.sign = -1;
  bigint nan = pinf;
  nan.state = BIGINT_NAN;
  bigint err = pinf;
  err.state = BIGINT_ERROR;
  // For the special states the result counts the terminator as well: 9 for the eight letters here,
  // against 3 for "255".
  EXPECT_EQ(bigint_print(1, 16, buf, &pinf), 9);
  EXPECT_STREQ(buf, "Infinity");
  EXPECT_EQ(bigint_print(1, 16, buf, &ninf), 10);
  EXPECT_STREQ(buf, "-Infinity");
  EXPECT_EQ(bigint_print(1, 16, buf, &nan), 4);
  EXPECT_STREQ(buf, "NAN");
  EXPECT_EQ(bigint_print(1, 16, buf, &err), 6);
  EXPECT_STREQ(buf, "Error");
  // "-Infinity" needs 10 bytes with its terminator. With 9 the text becomes empty instead of being
  // cut.
  EXPECT_EQ(bigint_print(1, 9, buf, &ninf), 0);
  EXPECT_STREQ(buf, "");
  // The largest value in full.
  bigint top = pow2(255), t2 = pow2(255);
  bigint_subuint64(&top, 1);
  bigint_add(&top, &t2);
  EXPECT_EQ(dec(top), "115792089237316195423570985008687907853269984665640564039457584007913129639935");
  char hex[80];
  // 256 set bits are 64 hexadecimal digits, all F.
  EXPECT_EQ(bigint_print(0, 80, hex, &top), 64);
  EXPECT_EQ(std::string(hex), std::string(64, 'F'));
}

}  // namespace
