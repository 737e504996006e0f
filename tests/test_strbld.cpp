// String builder: texts, integers and doubles with their padding, the printf
// dialect, flattened copies, growth and out-of-memory behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpub/strbld.h"
#include "cpub/sysenv.h"
#include "support/testsupport.h"

namespace {

// gtest builds a new fixture for each test, so settings and error states do not carry over. `sys`
// must be declared before `b`: members are initialised in declaration order and the builder is
// created from the environment. The destructor releases them in reverse.
struct Fixture : testing::Test {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  strbld *b = strbld_create(sys);
  ~Fixture() override {
    strbld_delete(&b);
    sysenv_delete(&sys);
  }
  // Copies the text into a std::string before the reset, because the pointer belongs to the
  // builder. A builder in error returns a null text, which becomes "<null>" here, so a caller's
  // comparison fails instead of a string being built from a null pointer.
  std::string take() {
    std::string s = strbld_text(b) ? strbld_text(b) : "<null>";
    strbld_reset(b);
    return s;
  }
};

using Strbld = Fixture;

TEST_F(Strbld, TextsAndCodePoints) {
  EXPECT_STREQ(strbld_text(b), "");
  EXPECT_EQ(strbld_length(b), 0);
  strbld_puts(b, "\xc3\xa9x");  // a two-byte letter and an ASCII letter
  EXPECT_EQ(strbld_length(b), 2);
  EXPECT_STREQ(strbld_text(b), "\xc3\xa9x");
  const int32_t *cp = strbld_codepoints(b);
  EXPECT_EQ(cp[0], 0xE9);
  EXPECT_EQ(cp[1], 'x');
  // The code points end with a zero that the length of 2 does not count.
  EXPECT_EQ(cp[2], 0);
  strbld_reset(b);

  // Width counts characters, not bytes; each justification places the fill.
  strbld_setstrfill(b, '.');
  // In width 7 the first text gets 4 dots after it, the centred one 2 before and 3 after, the
  // right-justified one 5 before. The runs of dots are therefore 4 + 2 = 6 and 3 + 5 = 8.
  // Justification 9 adds no fill.
  strbld_putsw(b, "\xe2\x82\xac" "ab", 7, 0);
  strbld_putsw(b, "ab", 7, 1);
  strbld_putsw(b, "ab", 7, 2);
  strbld_putsw(b, "ab", 7, 9);
  EXPECT_EQ(take(), "\xe2\x82\xac" "ab......ab........abab");  // reset restores the blank fill

  // Sequences up to six bytes decode into one code point each and come back.
  const char *wide = "\xf0\x9f\x98\x80|\xfc\x84\x80\x80\x80\x80|\xf8\x88\x80\x80\x80";
  strbld_puts(b, wide);
  // Three wide sequences and two bars make 5 code points, so the wide ones sit at indexes 0, 2 and
  // 4.
  EXPECT_EQ(strbld_length(b), 5);
  EXPECT_EQ(strbld_codepoints(b)[0], 0x1F600);
  EXPECT_EQ(strbld_codepoints(b)[2], 0x4000000);
  EXPECT_EQ(strbld_codepoints(b)[4], 0x200000);
  EXPECT_EQ(take(), wide);

  const int32_t u1[] = {'a', 0x3B1, 0}, u2[] = {'z', 0};
  // The set width pads the two characters of `u1` with two blanks. putu32w brings its own width of
  // 0, and the list calls, which end at a null pointer, write their parts unpadded.
  strbld_setstrwidth(b, 4);
  strbld_putu32(b, u1);
  strbld_putu32w(b, u2, 0);
  strbld_putu32list(b, u2, u1, nullptr);
  strbld_putslist(b, "p", "q", nullptr);
  EXPECT_EQ(take(), "a\xce\xb1  zza\xce\xb1pq");

  strbld_putrepeat(b, 0x263A, 3);
  strbld_putrepeatbyte(b, '-', 2);
  strbld_putnewline(b);
  strbld_putrepeat(b, 'x', 0);
  EXPECT_EQ(take(), "\xe2\x98\xba\xe2\x98\xba\xe2\x98\xba--\n");
}

TEST_F(Strbld, Integers) {
  struct Case {
    int32_t just;
    const char *out;
  } cases[] = {{2, "****42"}, {1, "**42##"}, {0, "42####"}, {7, "42"}};
  for (const Case &c : cases) {
    // After the value come width, base, left fill, right fill and justification. Centring 42 in 6
    // columns uses both fills, two of each, while code 7 gives no padding.
    strbld_putint32(b, 42, 6, 0, '*', '#', c.just);
    EXPECT_EQ(take(), c.out) << c.just;
  }
  // Base 0 is decimal, 1 hexadecimal, 2 octal and 3 binary.
  strbld_putint32(b, 255, 0, 1, ' ', ' ', 2);
  strbld_putint32(b, 5, 0, 3, ' ', ' ', 2);
  EXPECT_EQ(take(), "ff101");
  strbld_putint32(b, 1 << 30, 0, 3, ' ', ' ', 2);
  EXPECT_EQ(take(), "1" + std::string(30, '0'));
  strbld_putint32(b, -1, 0, 1, ' ', ' ', 2);
  // Outside decimal a negative value prints as its 32-bit two's complement pattern: -8 is
  // 0xfffffff8, in octal 37777777770.
  strbld_putint32(b, -8, 0, 2, ' ', ' ', 2);
  strbld_putint32(b, 0, 0, 3, ' ', ' ', 2);
  strbld_putint32(b, 7, 3, 9, '*', '*', 2);  // no text, padding only
  EXPECT_EQ(take(), "ffffffff377777777700***");
  strbld_putint64(b, INT64_MIN, 0, 0, ' ', ' ', 2);
  strbld_putint64(b, -1, 0, 1, ' ', ' ', 2);
  strbld_putuint64(b, UINT64_MAX, 0, 0, ' ', ' ', 2);
  EXPECT_EQ(take(), "-9223372036854775808ffffffffffffffff18446744073709551615");
  // The zeros are plain fill and go before the sign: six characters in width 8 give 00-12345.
  strbld_putint64b(b, -12345, 8, 0, '0', ' ', 2);
  strbld_putuint64b(b, 0, 0, 1, ' ', ' ', 2);
  strbld_putuint64b(b, 0xabcdef, 0, 1, ' ', ' ', 2);
  EXPECT_EQ(take(), "00-123450abcdef");

  // The width stays in force for later putint calls until the reset, so all three numbers below
  // take 5 columns.
  strbld_setintwidth(b, 5);
  strbld_setintfill(b, '0');
  strbld_putint(b, 12);
  strbld_setintfill(b, 7);  // not printable: a blank
  strbld_putint(b, 3);
  // 300 does not fit in a byte and also ends up as a blank, seen in the three blanks before ff.
  strbld_setintfill(b, 300);
  strbld_setintbase(b, 1);
  strbld_putint(b, 255);
  EXPECT_EQ(take(), "00012    3   ff");

  char expect[64];
  int x = 0;
  snprintf(expect, sizeof expect, "%p", (void *)&x);
  // Two columns more than the pointer text, so the padding shows whatever length the platform's %p
  // has.
  strbld_setintwidth(b, (int32_t)strlen(expect) + 2);
  strbld_putpointer(b, &x);
  EXPECT_EQ(take(), std::string("  ") + expect);
}

TEST_F(Strbld, Doubles) {
  struct Case {
    double x;
    // Width, precision, the column where the integer part ends (0 for none), the form (0
    // exponential, 1 fixed, 2 g) and the justification. With `d` set, the column decides the
    // place: -12.25 in width 10 with `d` 4 gives " -12", then ".25" and three blanks. With `d` 0,
    // the justification 5 pads on the right, unlike the integer case above.
    int32_t w, p, d, kind, j;
    const char *out;
  } cases[] = {
      {1.5, 0, 6, 0, 1, 2, "1.5"},
      {1e-25, 0, 6, 0, 0, 2, "0"},
      {150, 0, 6, 0, 0, 2, "1.5e+2"},
      {-0.00125, 0, 3, 0, 0, 2, "-1.25e-3"},
      {100, 0, 6, 0, 0, 2, "1e+2"},
      {1, 0, 6, 0, 0, 2, "1"},
      {2.0, 0, 6, 0, 1, 2, "2"},
      {3.25, 0, 4, 0, 2, 2, "3.25"},    // kind g, |x| in [1, 8): fixed
      {12.5, 0, 4, 0, 2, 2, "1.25e+1"}, // kind g outside: exponential
      {0.0, 8, 6, 0, 1, 2, "       0"},
      {1.5, 8, 6, 0, 1, 2, "     1.5"},
      {1.5, 8, 6, 4, 1, 2, "   1.5  "},  // the rest takes 4 columns
      {-12.25, 10, 6, 4, 1, 0, " -12.25   "},  // integer part ends at column 4
      {1.5, 10, 6, 4, 1, 0, "   1.5    "},
      {1.5, 9, 6, 0, 1, 1, "   1.5   "},
      {1.5, 9, 6, 0, 1, 5, "1.5      "},
      {INFINITY, 5, 6, 0, 1, 2, "  inf"},
      {-INFINITY, 0, 6, 0, 0, 2, "-inf"},
  };
  for (const Case &c : cases) {
    strbld_putdoublew(b, c.w, c.p, c.d, c.kind, c.j, c.x);
    EXPECT_EQ(take(), c.out) << c.x << " w" << c.w << " p" << c.p << " d" << c.d << " k" << c.kind << " j" << c.j;
  }
  strbld_putdoublew(b, 0, 6, 0, 0, 2, NAN);
  std::string nan = take();
  // Whether a NaN prints with a sign depends on the platform, so both spellings pass.
  EXPECT_TRUE(nan == "nan" || nan == "-nan") << nan;

  strbld_setdblkind(b, 1);
  strbld_setdblprecision(b, 2);
  strbld_setdblwidth(b, 6);
  strbld_setdblfill(b, '_');
  strbld_putdouble(b, 3.14159);
  EXPECT_EQ(take(), "__3.14");
  strbld_putdouble(b, 3.14159);  // defaults again after the reset
  EXPECT_EQ(take(), "3.14159");
}

TEST_F(Strbld, Printf) {
  const int32_t wide[] = {'w', 0x3B2, 0};
  // Values for the letters in braces are taken in the order of the letters, ahead of the value to
  // convert: "%{wfg}i" takes width 6, base 1, fill '0' and then 255, giving 0000ff. The casts
  // matter, since a variadic call does not convert an argument to the type that the format
  // expects.
  strbld_printf(b, "a%%b %i|%{wj}i|%{wfg}i|%l|%L|%{wp}f|%e|%{wj}s|%s|%{wj}ws|%u|%I|%U", -7, 5, 0, 3, 6, 1, '0', 255,
                (int64_t)-9000000000, (uint64_t)18000000000ull, 8, 3, 2.5, 150.0, 4, 1, "ab", "t", 9, 9, wide,
                (uint32_t)4000000000u, (int64_t)-5, (uint64_t)6);
  EXPECT_EQ(take(), "a%b -7|3    |0000ff|-9000000000|18000000000|     2.5|1.5e+2| ab |t|w\xce\xb2|4000000000|-5|6");

  const char *ptrtext = "%p!";
  int x;
  char expect[64];
  snprintf(expect, sizeof expect, "%p!", (void *)&x);
  strbld_printf(b, ptrtext, &x);
  EXPECT_EQ(take(), expect);

  // A bad option or conversion stops the call with status 11; what came
  // before stays, and the builder stays in error.
  for (const char *bad : {"ok %{x}i", "ok %q", "ok %{w", "ok %", "ok %{g}f"}) {
    // Each format gets its own builder, because the error outlasts a reset and would hide the
    // result of the next format.
    strbld *c = strbld_create(sys);
    strbld_printf(c, bad, 1, 2);
    EXPECT_EQ(strbld_status(c), STRBLD_EFORMAT) << bad;
    EXPECT_EQ(strbld_text(c), nullptr);
    EXPECT_EQ(strbld_length(c), 0);
    char out[8] = "zz";
    // `out` starts as "zz", so the empty string proves that the terminator is written even when
    // the builder is in error.
    EXPECT_EQ(strbld_copytext(c, sizeof out, out), 0);
    EXPECT_STREQ(out, "");
    strbld_reset(c);
    strbld_puts(c, "more");
    EXPECT_EQ(strbld_status(c), STRBLD_EFORMAT);
    strbld_delete(&c);
    EXPECT_EQ(c, nullptr);
  }
  // From here on `b` is in error for good; the fixture's destructor still has to delete it.
  strbld_printf(b, "ok %{x}i and", 1, 2);
  EXPECT_EQ(strbld_status(b), STRBLD_EFORMAT);
}

TEST_F(Strbld, CopiesAndGrowth) {
  strbld_puts(b, "h\xc3\xa9llo");
  char out[16];
  // The capacity includes the terminator and the returned count does not, so a capacity of 1
  // leaves room for no text.
  EXPECT_EQ(strbld_copytext(b, 1, out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(strbld_copytext(b, 3, out), 2);  // the two-byte letter is cut
  EXPECT_EQ(std::string(out), "h\xc3");
  EXPECT_EQ(strbld_copytext(b, sizeof out, out), 6);
  EXPECT_STREQ(out, "h\xc3\xa9llo");
  out[0] = 'q';
  // With capacity 0 not even a terminator is written, so the 'q' must survive.
  EXPECT_EQ(strbld_copytext(b, 0, out), 0);
  EXPECT_EQ(out[0], 'q');
  int32_t cps[4];
  EXPECT_EQ(strbld_copycodepoints(b, 4, cps), 3);
  EXPECT_EQ(cps[1], 0xE9);
  EXPECT_EQ(cps[3], 0);
  EXPECT_EQ(strbld_copycodepoints(b, 0, cps), 0);
  strbld_reset(b);

  // Many pieces across pages of the store and a piece larger than the scratch.
  std::string expect;
  for (int i = 0; i < 3000; ++i) {
    strbld_printf(b, "%i,", i);
    expect += std::to_string(i) + ",";
  }
  strbld_putrepeat(b, 0x1F600, 5000);
  for (int i = 0; i < 5000; ++i) expect += "\xf0\x9f\x98\x80";
  // The length counts code points. Each of the 5000 repeated characters takes 4 bytes but counts
  // once, so 3 bytes apiece are subtracted.
  EXPECT_EQ(strbld_length(b), (int64_t)(expect.size() - 5000 * 3));
  EXPECT_EQ(strbld_text(b), expect);
  EXPECT_GE(strbld_capacity(b), strbld_length(b) + 1);
  const char *t1 = strbld_text(b);
  // EXPECT_EQ on two char pointers compares addresses, so this checks that the same buffer comes
  // back; the comparison with a std::string above checks the contents.
  EXPECT_EQ(strbld_text(b), t1);  // cached until the next append
  EXPECT_EQ(strbld_status(b), 0);
}

TEST(StrbldMemory, OutOfMemory) {
  bool completed = false;
  // Round `n` makes the nth allocation after the environment's creation fail. The first round in
  // which nothing fails ends the loop, as all earlier allocation points have then been tried. If
  // 39 rounds are not enough, `completed` stays false and the test fails.
  for (int64_t n = 1; n < 40; ++n) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    ASSERT_NE(sys, nullptr);
    int64_t live = fa.live;
    fa.fail_at = fa.count + n;
    strbld *b = strbld_create(sys);
    if (b) {
      for (int i = 0; i < 2000; ++i) strbld_printf(b, "%{w}i", 3, i);
      strbld_putrepeat(b, 'x', 3000);
      const char *t = strbld_text(b);
      // A failure anywhere on the way must still show at the end: the status survives the later
      // appends, and the text is null rather than cut short.
      if (fa.failed) {
        EXPECT_EQ(strbld_status(b), STRBLD_ENOMEM) << n;
        EXPECT_EQ(t, nullptr);
      } else {
        EXPECT_NE(t, nullptr);
        // Width 3 gives 0 to 999 three characters each and 1000 to 1999 take four, so the total is
        // 3000 + 4000 + 3000 = 10000.
        EXPECT_EQ(strbld_length(b), 1000 * 3 + 1000 * 4 + 3000);
      }
    } else {
      EXPECT_TRUE(fa.failed);
    }
    // This also runs with a null `b` when creation failed. The live count must then be back at its
    // earlier value, so a half-built builder has to release its parts.
    strbld_delete(&b);
    EXPECT_EQ(fa.live, live) << n;
    sysenv_delete(&sys);
    if (!fa.failed) {
      completed = true;
      break;
    }
  }
  EXPECT_TRUE(completed);
}

}  // namespace
