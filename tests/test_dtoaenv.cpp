// Correctly rounded number conversion, checked against glibc's exact strtod
// and printf and against exact binary midpoints.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "cpub/dtoaenv.h"
#include "cpub/sysenv.h"
#include "support/testsupport.h"

namespace {

// Comparing bit patterns instead of values tells -0 from 0 and makes a NaN equal to itself, which
// == on doubles does not. The copy through memcpy is the defined way to reinterpret the bytes.
uint64_t bits(double v) {
  uint64_t b;
  memcpy(&b, &v, 8);
  return b;
}
double frombits(uint64_t b) {
  double v;
  memcpy(&v, &b, 8);
  return v;
}

// Each test gets its own environments. Members are initialised in declaration order, so sys has to
// stay above d, which is created from it. The destructor goes the other way, and d must be null
// after its free.
struct Conv : ::testing::Test {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  dtoaenv *d = dtoaenv_create(sys);
  ~Conv() override {
    dtoaenv_free(&d);
    EXPECT_EQ(d, nullptr);
    sysenv_delete(&sys);
  }
  // Value and number of characters used.
  std::pair<double, long> rd(const char *t) {
    // The count e - t includes skipped white space and the sign, and is 0 when no number was
    // found, as for "- 5".
    char *e = nullptr;
    double v = dtoaenv_strtod(d, t, &e);
    return {v, (long)(e - t)};
  }
  // The digits stand for 0.digits times 10^decpt: "123457" with decpt 4 is 1234.57. The sign is
  // reported apart, so the text is a magnitude. The end pointer must reach the terminating NUL,
  // and the result is copied into a string, so callers do not depend on the converter's storage.
  std::string digits(int mode, int nd, double v, int *decpt, int *sign = nullptr) {
    int s;
    char *e;
    char *r = dtoaenv_dtoa(d, mode, nd, decpt, sign ? sign : &s, &e, v);
    EXPECT_EQ(*e, '\0');
    return r;
  }
  // size is only the limit told to the converter, not the real buffer length, so it must not
  // exceed the 128 bytes of buf. A return of 0 becomes "<refused>", which no written number can
  // equal.
  std::string fmte(int n, double v, unsigned size = 64) {
    char buf[128];
    if (!dtoaenv_fmte(d, n, size, buf, v)) return "<refused>";
    return buf;
  }
  std::string fmtf(int n, double v, unsigned size = 64) {
    char buf[400];
    if (!dtoaenv_fmtf(d, n, size, buf, v)) return "<refused>";
    return buf;
  }
};

// The third column shows where reading stops. "  -1.5e3x" uses 2 blanks and 6 characters, so 8. An
// exponent without digits is given back, so "1e+" uses 1, and hexadecimal is not read, so "0x1A"
// stops after the 0. Leading zeros of an exponent do not count towards its size.
TEST_F(Conv, AcceptedSyntax) {
  struct Case {
    const char *text;
    double value;
    long used;
  } cases[] = {
      {"  -1.5e3x", -1500, 8}, {"- 5", 0, 0},     {"+", 0, 0},         {"", 0, 0},
      {".", 0, 0},             {"-.5", -0.5, 3},  {"5.", 5, 2},        {"000", 0, 3},
      {"1e", 1, 1},            {"1e+", 1, 1},     {"1E-2", 0.01, 4},   {"0x1A", 0, 1},
      {"\t\n\v\f\r 7", 7, 7},  {"12abc", 12, 2},  {"1.2.3", 1.2, 3},   {"e5", 0, 0},
      {"0.000001e6", 1, 10},   {"1e0000000000000000000001", 10, 24},
  };
  for (const auto &c : cases) {
    auto r = rd(c.text);
    EXPECT_EQ(r.first, c.value) << c.text;
    EXPECT_EQ(r.second, c.used) << c.text;
  }
  // 0 == -0.0 holds, so the sign of zero needs signbit.
  auto nz = rd("-0");
  EXPECT_TRUE(std::signbit(nz.first));
  EXPECT_EQ(nz.second, 2);
}

// Case does not matter and the longest complete word wins: "infin" is read as "inf" with 3
// characters used, as the rest does not complete "infinity".
TEST_F(Conv, SpecialWords) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(rd("INF"), std::make_pair(inf, 3L));
  EXPECT_EQ(rd("Infinity"), std::make_pair(inf, 8L));
  EXPECT_EQ(rd("-inf"), std::make_pair(-inf, 4L));
  EXPECT_EQ(rd("infin"), std::make_pair(inf, 3L));
  EXPECT_EQ(rd("+infinityx"), std::make_pair(inf, 9L));
  // A zero payload cannot be stored as it is, since an all-ones exponent with a zero mantissa is
  // infinity. These texts therefore give the plain quiet NaN.
  for (const char *t : {"NaN", "nan(0)", "nan( 0x0 )"}) {
    char *e;
    double v = dtoaenv_strtod(d, t, &e);
    EXPECT_EQ(bits(v), 0x7FF8000000000000ull) << t;
    EXPECT_EQ(*e, '\0') << t;
  }
  // A valid payload goes into the low mantissa bits and leaves the quiet bit clear, so the upper
  // half starts with 7FF0 and not 7FF8.
  char *e;
  double v = dtoaenv_strtod(d, "nan(0x123)z", &e);
  EXPECT_EQ(bits(v), 0x7FF0000000000123ull);
  EXPECT_STREQ(e, "z");
  v = dtoaenv_strtod(d, "-nan(12q)", &e);  // a bad payload: plain NaN, end after the word
  EXPECT_EQ(bits(v), 0xFFF8000000000000ull);
  EXPECT_STREQ(e, "(12q)");
}

// ERANGE is expected for overflow, for underflow to zero and for the inexact subnormal results
// here, but not for a zero mantissa with a huge exponent. Half the smallest subnormal is about
// 2.47032822920623272e-324: the text ending in 328 lies above it and rounds up, the one ending in
// 327 lies below and gives 0.
TEST_F(Conv, RangeErrors) {
  struct Case {
    const char *text;
    double value;
    bool erange;
  } cases[] = {
      {"1e400", HUGE_VAL, true},
      {"-1e400", -HUGE_VAL, true},
      {"1e-400", 0, true},
      {"0e999999999", 0, false},
      {"1.7976931348623157e308", 1.7976931348623157e308, false},
      {"1.7976931348623159e308", HUGE_VAL, true},  // rounds past the largest double
      {"2.2250738585072014e-308", 2.2250738585072014e-308, false},
      {"4.9406564584124654e-324", 4.9406564584124654e-324, true},
      {"2.4703282292062328e-324", 4.9406564584124654e-324, true},
      {"2.4703282292062327e-324", 0, true},
      {"0.0000000000000000000000000000000000001e-287", 0, true},
      {"123456789012345678901234567890e-352", 9.8813129168249309e-324, true},
      {"1e99999999999999999999", HUGE_VAL, true},
      {"1e-99999999999999999999", 0, true},
  };
  for (const auto &c : cases) {
    // A successful conversion need not reset errno, so a value left by the previous case would be
    // mistaken for this one's.
    errno = 0;
    double v = rd(c.text).first;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(errno == ERANGE, c.erange) << c.text;
  }
}

TEST_F(Conv, IgnoresTheCallersRoundingMode) {
  const char *texts[] = {"0.1", "0.3", "1e23", "2.5e-320", "123456789012345678901", "1.7976931348623158e308"};
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    for (const char *t : texts) {
      // The reference is taken while the mode is still to nearest, because glibc's strtod follows
      // the current rounding mode.
      double want = strtod(t, nullptr);
      fesetround(mode);
      double got = rd(t).first;
      // The negated text catches errors that a directed mode would hide for one sign, as upward
      // rounding enlarges positive values but shrinks negative magnitudes.
      double neg = dtoaenv_strtod(d, (std::string("-") + t).c_str(), nullptr);
      EXPECT_EQ(fegetround(), mode);
      // Back to nearest before the next pass, whose reference value depends on it. The check just
      // above has to come first, as it asks whether the reader left the caller's mode in place.
      fesetround(FE_TONEAREST);
      EXPECT_EQ(bits(got), bits(want)) << t << " mode " << mode;
      EXPECT_EQ(bits(neg), bits(-want)) << t << " mode " << mode;
    }
  }
}

// Random doubles over every exponent, subnormals included.
double randomdouble(std::mt19937_64 &g) {
  // Random bits make all exponents equally likely. Only the all-ones exponent, 1 in 2048, is
  // infinite or NaN and is drawn again.
  for (;;) {
    double v = frombits(g());
    if (std::isfinite(v)) return v;
  }
}

TEST_F(Conv, RandomDoublesRoundTripAndAgreeWithGlibc) {
  std::mt19937_64 g(12345);
  char buf[128];
  for (int i = 0; i < 20000; i++) {
    double x = randomdouble(g);
    // The mask clears the 11 exponent bits and keeps the sign and the 52 mantissa bits. Plain
    // random bits would give a subnormal only about once in 2048 draws.
    if (i % 5 == 0) x = frombits(g() & 0x800FFFFFFFFFFFFFull);  // subnormal
    // Shortest digits read back exactly, and one digit fewer never does.
    int decpt, sign;
    std::string s = digits(0, 0, x, &decpt, &sign);
    std::string text = (sign ? "-0." : "0.") + s + "e" + std::to_string(decpt);
    ASSERT_EQ(bits(rd(text.c_str()).first), bits(x)) << text;
    if (s.size() > 1) {
      int dp2;
      // Mode 2 gives the closest text of that length. Its sign is dropped by digits(), hence the
      // absolute values on both sides of the comparison.
      std::string fewer = digits(2, (int)s.size() - 1, x, &dp2);
      std::string t2 = "0." + fewer + "e" + std::to_string(dp2);
      EXPECT_NE(std::fabs(strtod(t2.c_str(), nullptr)), std::fabs(x)) << text;
    }
    // %.17g text: both readers agree with each other and with x.
    snprintf(buf, sizeof buf, "%.17g", x);
    ASSERT_EQ(bits(rd(buf).first), bits(x)) << buf;
    // Mode 2 equals glibc's exactly rounded %.*e digits.
    int nd = 1 + (int)(g() % 25);
    // printf counts the digits after the point, mode 2 all significant digits, hence nd - 1. Mode
    // 2 also drops trailing zeros, so they are stripped from the expected text, down to a single
    // digit so that zero stays "0".
    snprintf(buf, sizeof buf, "%.*e", nd - 1, std::fabs(x));
    std::string want;
    for (char *p = buf; *p && *p != 'e'; p++)
      if (*p != '.') want += *p;
    while (want.size() > 1 && want.back() == '0') want.pop_back();
    int dp;
    EXPECT_EQ(digits(2, nd, x, &dp), want) << buf;
    // printf puts the point after the first digit and decpt puts it before, so they differ by one:
    // 123 prints as 1.23e+02 and has decpt 3.
    EXPECT_EQ(dp, atoi(strchr(buf, 'e') + 1) + 1) << buf;
  }
}

TEST_F(Conv, RandomDecimalTextsAgreeWithGlibc) {
  std::mt19937_64 g(777);
  for (int i = 0; i < 20000; i++) {
    std::string t;
    if (g() & 1) t += '-';
    int nd = 1 + (int)(g() % 40);
    for (int k = 0; k < nd; k++) t += (char)('0' + g() % 10);
    // The offset from the end is 0 to nd - 1, so the point falls somewhere between just after the
    // first digit and just after the last, never before the first digit or the sign.
    if (g() & 1) t.insert(t.size() - (size_t)(g() % nd), ".");
    // Exponents from -350 to 349 with up to 40 digits reach past both ends of the double range.
    t += "e" + std::to_string((int)(g() % 700) - 350);
    errno = 0;
    double want = strtod(t.c_str(), nullptr);
    int werr = errno;
    errno = 0;
    double got = rd(t.c_str()).first;
    ASSERT_EQ(bits(got), bits(want)) << t;
    // Normal results must leave errno at 0, and infinite ones must set it as glibc does. Subnormal
    // and zero results are compared by value only.
    if (want != 0 && std::isfinite(want) && std::fabs(want) >= 2.2250738585072014e-308) EXPECT_EQ(errno, 0) << t;
    if (std::isinf(want)) EXPECT_EQ(errno, werr) << t;
  }
}

// Exact midpoints between neighbouring doubles round to the even one; a
// digit far behind the midpoint tips the result.
TEST_F(Conv, HalfwayCasesRoundToEven) {
  std::mt19937_64 g(99);
  static char buf[1200];
  for (int i = 0; i < 1500; i++) {
    double x = std::fabs(randomdouble(g));
    if (i % 3 == 0) x = frombits(g() & 0x000FFFFFFFFFFFFFull);
    double y = std::nextafter(x, HUGE_VAL);
    if (!std::isfinite(y)) continue;
    long double mid = ((long double)x + (long double)y) / 2;  // exact in 64 bits
    // 780 decimals hold every significant digit of such a midpoint, so the text is exact. With
    // fewer, printf would round it and the text would no longer be a tie.
    snprintf(buf, sizeof buf, "%.780Le", mid);
    std::string t = buf;
    size_t e = t.find('e');
    std::string mant = t.substr(0, e), ex = t.substr(e);
    while (mant.back() == '0') mant.pop_back();
    // Neighbouring doubles have consecutive bit patterns, so exactly one of x and y has a clear
    // last bit.
    double even = (bits(x) & 1) ? y : x;
    std::string exact = mant + ex;
    ASSERT_EQ(bits(rd(exact.c_str()).first), bits(even)) << exact;
    std::string above = mant + "000000000000000000001" + ex;
    ASSERT_EQ(bits(rd(above.c_str()).first), bits(y)) << above;
    // When only the point is left, there is no last decimal to lower. Otherwise stripping has left
    // a digit from 1 to 9, so lowering it needs no borrow: 1.5 becomes 1.4999...
    if (mant.back() != '.') {
      std::string below = mant;
      // Lower the last digit by one and append nines: just below the midpoint.
      size_t k = below.size() - 1;
      below[k] = (char)(below[k] - 1);
      below += "99999999999999999999" + ex;
      ASSERT_EQ(bits(rd(below.c_str()).first), bits(x)) << below;
    }
  }
}

// In mode 2 the count is of significant digits, with 0 taken as 1. In mode 3 it is of places after
// the point, and a negative count rounds to tens, hundreds and so on.
TEST_F(Conv, DigitModes) {
  int dp, sign;
  EXPECT_EQ(digits(0, 0, 0.1, &dp), "1");
  EXPECT_EQ(dp, 0);
  EXPECT_EQ(digits(0, 0, 1e23, &dp), "1");
  EXPECT_EQ(dp, 24);
  EXPECT_EQ(digits(0, 0, -0.0, &dp, &sign), "0");
  EXPECT_EQ(dp, 1);
  EXPECT_EQ(sign, 1);
  EXPECT_EQ(digits(0, 0, -std::numeric_limits<double>::infinity(), &dp, &sign), "Infinity");
  EXPECT_EQ(dp, 9999);
  EXPECT_EQ(sign, 1);
  EXPECT_EQ(digits(2, 3, std::nan(""), &dp), "NaN");
  EXPECT_EQ(dp, 9999);
  EXPECT_EQ(digits(2, 0, 2.5, &dp), "2");  // one digit, tie to even
  EXPECT_EQ(digits(2, 1, 3.5, &dp), "4");
  EXPECT_EQ(digits(2, 5, 1.0 / 3, &dp), "33333");
  EXPECT_EQ(dp, 0);
  // 9.9996 to three digits is 10.0: the carry moves the decimal point to 2 and the trailing zeros
  // are dropped.
  EXPECT_EQ(digits(2, 3, 9.9996, &dp), "1");
  EXPECT_EQ(dp, 2);
  EXPECT_EQ(digits(2, 1000, 5e-324, &dp).size(), 751u);  // the exact expansion
  EXPECT_EQ(digits(3, 2, 1234.5678, &dp), "123457");
  EXPECT_EQ(dp, 4);
  EXPECT_EQ(digits(3, 0, 0.5, &dp), "");  // tie to the even zero
  EXPECT_EQ(dp, 0);
  EXPECT_EQ(digits(3, 0, 0.6, &dp), "1");
  EXPECT_EQ(dp, 1);
  // When everything rounds away, the text is empty and the decimal point is minus the digit count,
  // here -2.
  EXPECT_EQ(digits(3, 2, 0.001, &dp), "");
  EXPECT_EQ(dp, -2);
  EXPECT_EQ(digits(3, -2, 1234.0, &dp), "12");
  EXPECT_EQ(dp, 4);
  EXPECT_EQ(digits(3, -2, 1250.0, &dp), "12");  // 12.5 hundreds: tie to even
  EXPECT_EQ(digits(3, -2, 1350.0, &dp), "14");
  // 600 is rounded to thousands: it becomes one thousand, "1" with the point at 4. 500 is a tie
  // and goes to the even zero.
  EXPECT_EQ(digits(3, -3, 600.0, &dp), "1");
  EXPECT_EQ(dp, 4);
  EXPECT_EQ(digits(3, -3, 500.0, &dp), "");
  EXPECT_EQ(dp, 3);
  EXPECT_EQ(digits(3, -3, 500.0000001, &dp), "1");
  EXPECT_EQ(digits(3, -5, 500.0, &dp), "");
  EXPECT_EQ(dp, 5);
  EXPECT_EQ(digits(4, 10, 0.1, &dp), "1");
  EXPECT_EQ(digits(4, 3, 1.0 / 3, &dp), "333");
  EXPECT_EQ(digits(5, 10, 0.25, &dp), "25");
  EXPECT_EQ(digits(5, 1, 0.25, &dp), "2");
  EXPECT_EQ(digits(6, 5, 1.0 / 3, &dp), "33333");
  EXPECT_EQ(digits(7, 2, 1234.5678, &dp), "123457");
  EXPECT_EQ(digits(42, 0, 0.1, &dp), "1");
}

// Digit counts at the ends of the int range: places after the point so far
// left of the value that it rounds to zero give no digits, and the decimal
// point -ndigits is computed without overflow (held to INT32_MAX).
TEST_F(Conv, ExtremeDigitCounts) {
  int dp;
  for (int mode : {3, 5, 7, 9}) {
    SCOPED_TRACE(mode);
    // -INT32_MIN does not fit an int and is held to INT32_MAX, which is also the exact negative of
    // INT32_MIN + 1. The ordinary count -400 rounds at 10^400, beyond every double, and gives 400.
    for (int nd : {INT32_MIN, INT32_MIN + 1, -400}) {
      for (double x : {1234.5, 1.7976931348623157e308, 5e-324}) {
        EXPECT_EQ(digits(mode, nd, x, &dp), "");
        EXPECT_EQ(dp, nd == -400 ? 400 : INT32_MAX);
      }
    }
    EXPECT_EQ(digits(mode, INT32_MAX, 0.25, &dp), "25");
    EXPECT_EQ(dp, 0);
  }
  EXPECT_EQ(digits(2, INT32_MAX, 5e-324, &dp).size(), 751u);
  // A significant-digit count below 1 means one digit, and 0.25 is then a tie that goes to the
  // even 2.
  EXPECT_EQ(digits(2, INT32_MIN, 0.25, &dp), "2");
}

// Mode 1 never gives a text lying exactly halfway to a neighbouring double,
// which mode 0 takes when the mantissa is even (it reads back by ties to even).
TEST_F(Conv, SteeleWhiteMode) {
  int dp;
  EXPECT_EQ(digits(0, 0, 1e23, &dp), "1");
  EXPECT_EQ(dp, 24);
  EXPECT_EQ(digits(1, 0, 1e23, &dp), "9999999999999999");
  EXPECT_EQ(dp, 23);
  EXPECT_EQ(digits(1, 0, 0.1, &dp), "1");
  EXPECT_EQ(dp, 0);
  EXPECT_EQ(digits(1, 0, 5e-324, &dp), "5");
  EXPECT_EQ(digits(1, 0, 1.7976931348623157e308, &dp), "17976931348623157");
  std::mt19937_64 g(17);
  // Counts the cases where the modes differ. If none came up, the midpoint check in the loop would
  // never run, so the test demands at least one.
  int differ = 0;
  for (int i = 0; i < 20000; i++) {
    double x = std::fabs(randomdouble(g));
    if (i % 4 == 0) x = std::pow(10.0, (double)(int)(g() % 600) - 300);  // near powers of ten
    int d0, d1;
    std::string s0 = digits(0, 0, x, &d0), s1 = digits(1, 0, x, &d1);
    std::string t = "0." + s1 + "e" + std::to_string(d1);
    ASSERT_EQ(bits(rd(t.c_str()).first), bits(x)) << t;
    // Mode 1 accepts fewer texts than mode 0, so its shortest one cannot be shorter.
    ASSERT_GE(s1.size(), s0.size());
    if (s0 != s1 || d0 != d1) {
      differ++;
      // Only where the shortest text is exactly the midpoint to a neighbour
      // (midpoints of doubles are exact in a long double).
      std::string t0 = "0." + s0 + "e" + std::to_string(d0);
      long double v0 = strtold(t0.c_str(), nullptr), lx = x;
      long double up = (lx + (long double)std::nextafter(x, HUGE_VAL)) / 2;
      // The gap below a power of two is half the gap above, so the two midpoints are worked out
      // separately.
      long double down = (lx + (long double)std::nextafter(x, 0.0)) / 2;
      EXPECT_TRUE(v0 == up || v0 == down) << t0 << " " << t;
    }
  }
  EXPECT_GT(differ, 0);
}

// n counts digits after the first one: 15 gives 16 significant digits, where 0.1 still prints as
// 1e-1, and 16 gives 17, where its binary error shows. Trailing zeros are dropped.
TEST_F(Conv, ExponentForm) {
  EXPECT_EQ(fmte(15, 1.5), "1.5e+0");
  EXPECT_EQ(fmte(15, 100), "1e+2");
  EXPECT_EQ(fmte(15, -0.001), "-1e-3");
  EXPECT_EQ(fmte(15, 0.0), "0e+0");
  EXPECT_EQ(fmte(15, -0.0), "-0e+0");
  EXPECT_EQ(fmte(15, 0.1), "1e-1");
  EXPECT_EQ(fmte(16, 0.1), "1.0000000000000001e-1");
  EXPECT_EQ(fmte(16, 1.0 / 3), "3.3333333333333331e-1");
  // The text and its NUL take only 22 bytes, yet 23 are refused: the size is checked against n +
  // 8, not against the text written.
  EXPECT_EQ(fmte(16, 1.0 / 3, 23), "<refused>");
  EXPECT_EQ(fmte(16, 1.0 / 3, 24), "3.3333333333333331e-1");
  // "1e+0" would fit easily, and n + 8 is only 10, so small n is also held to a fixed minimum
  // size.
  EXPECT_EQ(fmte(2, 1.0, 15), "<refused>");
  EXPECT_EQ(fmte(15, 1e-300), "1e-300");
  // Minus infinity keeps its sign; NaN is NaN.
  EXPECT_EQ(fmte(15, -std::numeric_limits<double>::infinity()), "-Infinity");
  EXPECT_EQ(fmte(15, std::numeric_limits<double>::infinity()), "Infinity");
  EXPECT_EQ(fmte(15, std::nan("")), "NaN");
  // The text needs n+9 bytes here: refused, never overrun.
  EXPECT_EQ(fmte(16, -1.2345678901234567e-308, 24), "<refused>");
  EXPECT_EQ(fmte(16, -1.2345678901234567e-308, 25), "-1.2345678901234567e-308");
  // Written texts read back to the same value.
  std::mt19937_64 g(5);
  char buf[64];
  for (int i = 0; i < 2000; i++) {
    double x = randomdouble(g);
    ASSERT_EQ(dtoaenv_fmte(d, 16, sizeof buf, buf, x), 1);
    ASSERT_EQ(bits(rd(buf).first), bits(x)) << buf;
  }
  // Infinities are written as words that the reader accepts. NaN is left out, as it never compares
  // equal.
  for (double x : {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()}) {
    dtoaenv_fmte(d, 16, sizeof buf, buf, x);
    EXPECT_EQ(rd(buf).first, x);
  }
}

// n limits the digits after the point. Trailing zeros are dropped but the point stays, so 100
// gives "100.", and the zeros before the first significant digit count as decimals, so 0.0012 cut
// to two gives "0.00".
TEST_F(Conv, FixedForm) {
  EXPECT_EQ(fmtf(5, 1.5), "1.5");
  EXPECT_EQ(fmtf(5, 100), "100.");
  EXPECT_EQ(fmtf(2, 3.14159), "3.14");
  EXPECT_EQ(fmtf(2, 3.999), "3.99");  // cut, not rounded
  EXPECT_EQ(fmtf(5, -0.0012), "-0.0012");
  EXPECT_EQ(fmtf(2, 0.0012), "0.00");
  EXPECT_EQ(fmtf(5, 1.5e20), "150000000000000000000.");
  EXPECT_EQ(fmtf(5, 0.0), "0.");
  EXPECT_EQ(fmtf(5, -std::numeric_limits<double>::infinity()), "-Infinity");
  EXPECT_EQ(fmtf(5, std::nan("")), "NaN");
  EXPECT_EQ(fmtf(5, 1.5, 15), "<refused>");
  // The bound is for the longest possible text: sign, 21 digits, point, 20 decimals and NUL make
  // 44 bytes, although this text needs only 23.
  EXPECT_EQ(fmtf(20, 1.5e20, 43), "<refused>");
  EXPECT_EQ(fmtf(20, 1.5e20, 44), "150000000000000000000.");
  // Decimal point at 0: sign, "0.", n decimals and the NUL need n+4 bytes.
  EXPECT_EQ(fmtf(13, -0.25, 16), "<refused>");
  EXPECT_EQ(fmtf(13, -0.25, 17), "-0.25");
  EXPECT_EQ(fmtf(13, -0.123456789012345, 17), "-0.1234567890123");
}

TEST(Bdtoaenv, CachedPrintingAndReading) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  bdtoaenv *b = bdtoaenv_create(sys);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(bdtoaenv_fmtdouble(b, 2.0), "2");
  EXPECT_STREQ(bdtoaenv_fmtdouble(b, 1e-5), "1e-5");
  EXPECT_STREQ(bdtoaenv_fmtdouble(b, 1.5), "1.5");
  EXPECT_STREQ(bdtoaenv_fmtdouble(b, 0.25), "2.5e-1");
  EXPECT_STREQ(bdtoaenv_fmtdouble(b, 1e10), "1e+10");
  // Unlike fmte, this printer drops the sign of zero and writes short values without an exponent.
  EXPECT_STREQ(bdtoaenv_fmtdouble(b, -0.0), "0");
  EXPECT_STREQ(bdtoaenv_fmtdouble(b, 1.0 / 3), "3.33333333333333e-1");
  // No data is lost silently: NaN and minus infinity are written as such.
  EXPECT_STREQ(bdtoaenv_fmtdouble(b, std::nan("")), "NaN");
  EXPECT_STREQ(bdtoaenv_fmtdouble(b, -std::numeric_limits<double>::infinity()), "-Infinity");
  char *e;
  // The second pass repeats the same texts, so values and end pointers must also be right when a
  // result is already cached. Leading blanks are not skipped here: " 1" gives 0 with the end at
  // its start.
  for (int pass = 0; pass < 2; pass++) {
    EXPECT_EQ(bdtoaenv_strtod(b, "1.25e2,", &e), 125.0);
    EXPECT_STREQ(e, ",");
    EXPECT_EQ(bdtoaenv_strtod(b, "1e", &e), 1.0);
    EXPECT_STREQ(e, "e");
    EXPECT_EQ(bdtoaenv_strtod(b, " 1", &e), 0.0);
    EXPECT_STREQ(e, " 1");
    EXPECT_EQ(bdtoaenv_strtod(b, "-7", &e), -7.0);
    EXPECT_EQ(bdtoaenv_strtod(b, "0.1000000000000000000000000000000000001", &e), 0.1);
    EXPECT_EQ(*e, '\0');
  }
  // Printing and reading share the slots without mixing them up.
  std::mt19937_64 g(3);
  for (int i = 0; i < 20000; i++) {
    // Multiples of 1/64 below 1563 have at most ten significant digits, so the printed text is
    // exact and must read back to x.
    double x = (double)(int64_t)(g() % 100000) / 64;
    const char *t = bdtoaenv_fmtdouble(b, x);
    // The text is copied first so that the later calls on b cannot change what is compared.
    std::string copy = t;
    EXPECT_EQ(bdtoaenv_strtod(b, copy.c_str(), &e), x) << copy;
    EXPECT_EQ(bdtoaenv_strtod(b, std::to_string(i).c_str(), &e), (double)i);
    EXPECT_EQ(std::string(bdtoaenv_fmtdouble(b, x)), copy);
  }
  bdtoaenv_free(&b);
  EXPECT_EQ(b, nullptr);
  // Freeing again through the pointer that is now null must do nothing.
  bdtoaenv_free(&b);
  sysenv_delete(&sys);
}

TEST(Bdtoaenv, CreationOutOfMemory) {
  for (int64_t n = 1; n <= 3; n++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    int64_t live = fa.live;
    // Counting from the allocations already made lets the n-th one after the system environment
    // fail.
    fa.fail_at = fa.count + n;
    bdtoaenv *b = bdtoaenv_create(sys);
    dtoaenv *d = dtoaenv_create(sys);
    // Either the planned failure happened, or both objects must exist. The frees that follow
    // therefore also have to cope with whatever a failed creation returned.
    EXPECT_TRUE(fa.failed || (b && d));
    bdtoaenv_free(&b);
    dtoaenv_free(&d);
    // Checked before sys is deleted, since the starting count was taken with sys alive.
    EXPECT_EQ(fa.live, live);
    sysenv_delete(&sys);
  }
}

}  // namespace
