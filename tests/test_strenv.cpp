// String helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpub/strenv.h"
#include "cpub/sysenv.h"

namespace {

// The checks share buf, so from the first strcpy on each expectation depends on the text the call
// before it left there. Adding or moving a check changes what the later ones see.
TEST(Strenv, CopiesAndEdits) {
  char buf[32];
  // The first argument is the size of the buffer with its terminator: 4 leaves room for "abc", 1
  // for the terminator alone, and 0 for nothing at all, which is answered with nullptr instead of
  // buf.
  EXPECT_STREQ(strenv_strlcpy(4, buf, "abcdef"), "abc");
  EXPECT_STREQ(strenv_strlcpy(1, buf, "abcdef"), "");
  EXPECT_EQ(strenv_strlcpy(0, buf, "abcdef"), nullptr);
  EXPECT_STREQ(strenv_strlcpy(8, buf, nullptr), "");
  strcpy(buf, "ab");
  // "abcd" and its terminator fill the 5 bytes exactly. Adding "e" would need 6, and then the text
  // must stay as it was rather than be cut.
  strenv_catiffits(5, buf, "cd");
  EXPECT_STREQ(buf, "abcd");
  strenv_catiffits(5, buf, "e");
  EXPECT_STREQ(buf, "abcd");
  strenv_insert(buf, "XY", 1);
  EXPECT_STREQ(buf, "aXYbcd");
  // Both positions are included, so 1 to 2 removes the two characters "XY". An end beyond the
  // text, such as 100, stops at the last character.
  strenv_deleterange(buf, 1, 2);
  EXPECT_STREQ(buf, "abcd");
  strenv_deleterange(buf, 2, 100);
  EXPECT_STREQ(buf, "ab");
  char sub[8];
  // Here the end is excluded, unlike in strenv_deleterange: 1 to 3 gives the characters at 1 and
  // 2. A start after the end gives an empty string.
  EXPECT_STREQ(strenv_substr("hello", 1, 3, sub), "el");
  EXPECT_STREQ(strenv_substr("hello", 3, 1, sub), "");
  strcpy(buf, "xxab");
  EXPECT_EQ(strenv_stripleading(buf, 'x'), 2);
  EXPECT_STREQ(buf, "ab");
  // This case shows that the result is the length that remains: "xxab" loses 2 and keeps 2, but
  // "xxx" loses 3 and returns 0.
  strcpy(buf, "xxx");
  EXPECT_EQ(strenv_stripleading(buf, 'x'), 0);
  EXPECT_STREQ(buf, "");
  strcpy(buf, "ab  ");
  EXPECT_EQ(strenv_striptrailing(buf, ' '), 2);
  strcpy(buf, "a-b-c");
  strenv_removechar(buf, '-');
  EXPECT_STREQ(buf, "abc");
  strenv_toupperbounded(2, buf);
  EXPECT_STREQ(buf, "ABc");
}

TEST(Strenv, SearchAndTokens) {
  EXPECT_EQ(strenv_wildmatch("abc", "a*"), 1);
  EXPECT_EQ(strenv_wildmatch("abc", "a?c"), 1);
  EXPECT_EQ(strenv_wildmatch("abc", "abd"), 0);
  EXPECT_EQ(strenv_wildmatch("abc", "ab"), 0);
  EXPECT_EQ(strenv_isprintable("a b", 1), 1);
  EXPECT_EQ(strenv_isprintable("a b", 0), 0);
  EXPECT_EQ(strenv_isprintable("", 0), 1);
  int64_t pos = 0;
  EXPECT_EQ(strenv_strfind("lo", "hello lo", &pos), 1);
  EXPECT_EQ(pos, 3);
  // The position is also an input. "lo" occurs at 3 and 6, so a search from 4 must pass over the
  // first.
  pos = 4;
  EXPECT_EQ(strenv_strfind("lo", "hello lo", &pos), 1);
  EXPECT_EQ(pos, 6);
  EXPECT_EQ(strenv_strfind("x", nullptr, nullptr), 0);
  EXPECT_EQ(strenv_strfind(nullptr, "x", nullptr), 1);
  const char *t = "a.b.c";
  EXPECT_EQ(strenv_strchrn(t, 2, '.'), t + 3);
  EXPECT_EQ(strenv_strchrn(t, 3, '.'), nullptr);
  EXPECT_STREQ(strenv_skipset("  x", " "), "x");
  EXPECT_EQ(strenv_skipset("   ", " "), nullptr);
  char token[32];
  int64_t start = 0, end = 0;
  strenv_nexttoken("  key = value", " ", "= ", token, &start, &end);
  EXPECT_STREQ(token, "key");
  EXPECT_EQ(start, 2);
  EXPECT_EQ(end, 5);
}

TEST(Strenv, NumberParsing) {
  int32_t v32;
  int64_t v64;
  double d;
  // A bad tail gives status 0 but keeps the leading 12, whereas strenv_parseint32 below leaves 0
  // for "4a2".
  EXPECT_EQ(strenv_strtoint("12x", &v32), 0);
  EXPECT_EQ(v32, 12);
  EXPECT_EQ(strenv_strtoint("", &v32), 1);
  EXPECT_EQ(v32, 0);
  EXPECT_EQ(strenv_strtoint(" -17", &v32), 1);
  EXPECT_EQ(v32, -17);
  EXPECT_EQ(strenv_strtoint("4294967296", &v32), 0);  // overflow is reported
  EXPECT_EQ(strenv_strtoint64("9223372036854775808", &v64), 0);
  EXPECT_EQ(strenv_strtodouble("7", &d), 1);
  EXPECT_EQ(d, 7.0);
  EXPECT_EQ(strenv_strtodouble("x", &d), 0);
  EXPECT_EQ(strenv_strtodouble("2.5e1", &d), 1);
  EXPECT_EQ(d, 25.0);
  EXPECT_EQ(strenv_strtodouble("1.5 ", &d), 1);
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(strenv_strtodouble("12.", &d), 1);
  EXPECT_EQ(d, 12.0);
  EXPECT_EQ(strenv_strtodouble("1.5.", &d), 0);  // not a number, not 0.0
  EXPECT_EQ(strenv_parseint32("-42", &v32, 0), 1);
  EXPECT_EQ(v32, -42);
  EXPECT_EQ(strenv_parseint32("4a2", &v32, 0), 0);
  EXPECT_EQ(v32, 0);
  // The last argument limits how many characters are read, so 3 turns "12345" into 123; the calls
  // with 0 read the whole string.
  EXPECT_EQ(strenv_parseint32("12345", &v32, 3), 1);
  EXPECT_EQ(v32, 123);
  EXPECT_EQ(strenv_parseint32("2147483647", &v32, 0), 1);
  EXPECT_EQ(strenv_parseint32("-2147483648", &v32, 0), 1);
  EXPECT_EQ(v32, INT32_MIN);
  EXPECT_EQ(strenv_parseint32("4294967296", &v32, 0), 0);
  EXPECT_EQ(strenv_parseint32("2147483648", &v32, 0), 0);
  EXPECT_EQ(strenv_parseint64("1234567890123456789012345", &v64, 0), 0);
  EXPECT_EQ(strenv_parseint64("-1234567890123", &v64, 0), 1);
  EXPECT_EQ(v64, -1234567890123LL);
  const char *e;
  EXPECT_EQ(strenv_parselong("  42abc", &e), 42);
  EXPECT_STREQ(e, "abc");
  uint64_t h;
  strenv_hextou64("ff1G", &h, 10);
  EXPECT_EQ(h, 0xff1u);
}

TEST(Strenv, FormattingAndHash) {
  char buf[64];
  strenv_fmtcount(0, sizeof buf, buf, 1048576);
  EXPECT_STREQ(buf, "1048576");
  // The fields are powers of 1024 from the largest down: 1048576 is 1024 * 1024, giving a 1 in the
  // second field.
  strenv_fmtcount(1, sizeof buf, buf, 1048576);
  EXPECT_STREQ(buf, "0:1:0:0");
  strenv_fmtcount(1, sizeof buf, buf, 3ull * (1ull << 30) + 5);
  EXPECT_STREQ(buf, "3:0:0:5");
  strenv_fmtint64(sizeof buf, buf, -5);
  EXPECT_STREQ(buf, "-5");
  EXPECT_EQ(strenv_hash("abc"), 0xD7BDAEF0u);
  EXPECT_EQ(strenv_hash(""), 0u);
}

TEST(Strenv, WideAndArrays) {
  sysenv *sys = sysenv_create(1, 10, nullptr, nullptr, nullptr, nullptr, nullptr);
  int32_t *w = nullptr;
  strenv_dupwiden(sys, &w, "a\xC3");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w[0], 'a');
  // The byte is widened with its sign, so 0xC3 becomes -61 and not 195.
  EXPECT_EQ(w[1], (int32_t)(signed char)0xC3);
  EXPECT_EQ(w[2], 0);
  int32_t *c = nullptr;
  strenv_dupu32(sys, &c, w);
  EXPECT_EQ(c[1], w[1]);
  strenv_free(sys, &w);
  strenv_free(sys, &c);
  EXPECT_EQ(w, nullptr);
  int64_t *a = strenv_alloc64(sys, __FILE__, __LINE__, 20);
  strenv_fill64(20, 7, a);
  int64_t b[20], idx[20], work[20];
  strenv_copy64(20, a, b);
  for (int i = 0; i < 20; i++) {
    b[i] = i * 10;
    // The index list reverses the array, so b[0] receives the old b[19], which is 190.
    idx[i] = 19 - i;
  }
  strenv_permute64(20, b, idx, work);
  EXPECT_EQ(b[0], 190);
  EXPECT_EQ(b[19], 0);
  EXPECT_EQ(a[19], 7);
  strenv_freenull(sys, __FILE__, __LINE__, &a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

}  // namespace
