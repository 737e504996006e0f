// Streams, text sinks and the message formatter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cpub/stream.h"
#include "cpub/sysenv.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::FailAlloc;

// Holds the environment that a test's streams are created from. Tests declare it first, so it is
// destroyed after the other locals, and they free their streams before it goes.
struct Env {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  ~Env() { sysenv_delete(&sys); }
};

// A source handing out its bytes in chunks of at most `chunk`.
struct Source {
  std::string data;
  size_t pos = 0;
  // The default is far larger than the test data, so the caller's capacity is then the limit.
  size_t chunk = 1u << 30;
  int calls = 0;
};
// Read callback: copies the next bytes and returns their number. At the end of the data it returns
// 0, which the stream takes as the end.
uint64_t source_read(void *h, void *dst, uint64_t cap) {
  auto *s = static_cast<Source *>(h);
  s->calls++;
  // `pos` grows by no more than what is left, so it stays within the size and the unsigned
  // subtraction cannot wrap.
  size_t n = std::min<size_t>({cap, s->chunk, s->data.size() - s->pos});
  memcpy(dst, s->data.data() + s->pos, n);
  s->pos += n;
  return n;
}

// A destination that takes at most `take` bytes per call (all when negative).
struct Dest {
  std::string data;
  int64_t take = -1;
  std::vector<uint64_t> calls;
};
// Write callback: a return value below `n` tells the stream that the rest was not taken, and 0
// stands for a destination that refuses everything.
uint64_t dest_write(void *h, const void *src, uint64_t n) {
  auto *d = static_cast<Dest *>(h);
  // Records the size offered, not the size accepted, so tests can see how the stream split its
  // output.
  d->calls.push_back(n);
  uint64_t k = d->take < 0 ? n : std::min<uint64_t>(n, (uint64_t)d->take);
  d->data.append(static_cast<const char *>(src), k);
  return k;
}

TEST(Stream, CreationNeedsExactlyOneCallback) {
  Env e;
  Source src;
  // Both callbacks or none give a null stream; a stream either reads or writes.
  EXPECT_EQ(stream_create(e.sys, 16, &src, source_read, dest_write), nullptr);
  EXPECT_EQ(stream_create(e.sys, 16, &src, nullptr, nullptr), nullptr);
  stream *s = stream_create(e.sys, 16, &src, source_read, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(stream_canread(s), 1);
  EXPECT_EQ(stream_canwrite(s), 0);
  stream_free(s);
}

TEST(Stream, CreationOutOfMemoryLeavesNothing) {
  for (int64_t n = 1; n <= 3; n++) {
    FailAlloc fa;
    sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    int64_t live = fa.live;
    // The baseline is taken after the environment exists, so the nth allocation from here fails
    // inside one of the three creations below or not at all.
    fa.fail_at = fa.count + n;
    Dest d;
    stream *s = stream_create(sys, 64, &d, nullptr, dest_write);
    strsink *k = stream_strsinkcreate(sys, 0);
    streamfmt *f = stream_fmtcreate(sys, s);
    // A null result is accepted if an allocation really failed. The free calls below then receive
    // null pointers, and stream_fmtcreate may have been given a null stream.
    if (!s || !k || !f) EXPECT_TRUE(fa.failed);
    stream_fmtfree(f);
    stream_strsinkfree(k);
    stream_free(s);
    EXPECT_EQ(fa.live, live) << n;
    sysenv_delete(&sys);
  }
}

TEST(Stream, EveryByteValueIsData) {
  Env e;
  Source src;
  // These bytes are negative where char is signed. They must come back as 128 to 255, above all
  // 0xFF, which would otherwise read as -1, the end marker.
  for (int c = 0x80; c <= 0xFF; c++) src.data.push_back((char)c);
  // Chunks of 7 into a buffer of 16 force many refills, and peeking must work across each of them
  // without consuming the byte.
  src.chunk = 7;
  stream *s = stream_create(e.sys, 16, &src, source_read, nullptr);
  for (int c = 0x80; c <= 0xFF; c++) {
    EXPECT_EQ(stream_peekc(s), c);
    EXPECT_EQ(stream_getc(s), c);
  }
  EXPECT_EQ(stream_peekc(s), -1);
  EXPECT_EQ(stream_getc(s), -1);
  EXPECT_EQ(stream_bytecount(s), 129u);  // the call that met the end counts too
  stream_free(s);
}

TEST(Stream, GetlineCutsLongLinesAndEndsCleanly) {
  Env e;
  Source src;
  src.data = "abcdefgh\nxy";
  stream *s = stream_create(e.sys, 4, &src, source_read, nullptr);
  char buf[8];
  // A size of 5 leaves room for 4 characters and the terminator. The line of 8 therefore arrives
  // in two pieces and its newline, which is kept, as a third.
  EXPECT_EQ(stream_getline(s, buf, 5), 4u);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(stream_getline(s, buf, 5), 4u);
  EXPECT_STREQ(buf, "efgh");
  EXPECT_EQ(stream_getline(s, buf, 5), 1u);
  EXPECT_STREQ(buf, "\n");
  EXPECT_EQ(stream_getline(s, buf, 5), 2u);
  EXPECT_STREQ(buf, "xy");
  // At the end of the data the result is 0 and the buffer holds an empty string, not the previous
  // line.
  EXPECT_EQ(stream_getline(s, buf, 5), 0u);
  EXPECT_STREQ(buf, "");
  buf[0] = 'z';
  // Size 1 has room for the terminator alone, which replaces the 'z'.
  EXPECT_EQ(stream_getline(s, buf, 1), 0u);
  EXPECT_EQ(buf[0], '\0');
  stream_free(s);
}

TEST(Stream, BulkReadsSkipsAndCopies) {
  Env e;
  Source src;
  for (int i = 0; i < 100; i++) src.data.push_back((char)('a' + i % 26));
  src.chunk = 10;
  stream *s = stream_create(e.sys, 8, &src, source_read, nullptr);
  char buf[64];
  EXPECT_EQ(stream_getc(s), 'a');  // buffer now holds 8 bytes, 7 unread
  // The callback delivers 10 bytes although the buffer holds 8, so they go straight to the caller.
  // The read stops at 17 of 20 because it makes no second callback.
  EXPECT_EQ(stream_read(s, buf, 20), 7u + 10u);  // buffered part, then one callback
  EXPECT_EQ(std::string(buf, 17), src.data.substr(1, 17));
  // Unlike stream_read, this one repeats the callback until the count is met: 25 bytes from chunks
  // of 10, at positions 18 to 42.
  EXPECT_EQ(stream_readfull(s, buf, 25), 25u);
  EXPECT_EQ(std::string(buf, 25), src.data.substr(18, 25));
  // Skips positions 43 to 47, so the next byte is number 48.
  EXPECT_EQ(stream_skip(s, 5), 5u);
  EXPECT_EQ(stream_getc(s), (unsigned char)src.data[48]);

  Dest d;
  stream *o = stream_create(e.sys, 16, &d, nullptr, dest_write);
  // Fewer than buffered: exactly that many, the rest stays for the next read.
  EXPECT_EQ(stream_copyn(s, o, 3), 3u);
  EXPECT_EQ(stream_getc(s), (unsigned char)src.data[52]);
  // Positions 49 to 51 went out with the copy above and 52 was taken by getc, so 53 to 99 remain,
  // which is 47 bytes.
  EXPECT_EQ(stream_copyall(s, o), 100u - 53u);
  // The last bytes may still sit in the 16-byte output buffer, so the destination is complete only
  // after this flush.
  EXPECT_EQ(stream_flush(o), 0);
  EXPECT_EQ(d.data, src.data.substr(49, 3) + src.data.substr(53));
  EXPECT_EQ(stream_getc(s), -1);
  stream_free(o);
  stream_free(s);
}

TEST(Stream, PartialAndFailedFlushes) {
  Env e;
  Dest d;
  d.take = 3;
  stream *s = stream_create(e.sys, 8, &d, nullptr, dest_write);
  EXPECT_EQ(stream_write(s, "12345678", 8), 8u);
  // A partial delivery counts as success: 3 of 8 bytes leave and the other 5 stay in the buffer.
  EXPECT_EQ(stream_flush(s), 0);
  EXPECT_EQ(s->fill, 5u);
  EXPECT_EQ(d.data, "123");
  d.take = 0;
  EXPECT_EQ(stream_flush(s), -1);
  EXPECT_EQ(stream_flush(s), -1);
  // The buffer has 3 free places, yet the write is refused: after a failed flush the stream stays
  // in error.
  EXPECT_EQ(stream_write(s, "x", 1), 0u);
  EXPECT_EQ(stream_putc(s, 'x'), -1);
  s->fill = 0;  // nothing left to deliver on free
  stream_free(s);
}

TEST(Stream, LargeWritesBypassTheBuffer) {
  Env e;
  Dest d;
  stream *s = stream_create(e.sys, 8, &d, nullptr, dest_write);
  EXPECT_EQ(stream_write(s, "ab", 2), 2u);
  std::string big(30, 'z');
  // 6 of the 30 bytes fill the buffer to 8, which is flushed; the remaining 24 are no smaller than
  // the buffer and skip it.
  EXPECT_EQ(stream_write(s, big.data(), big.size()), 30u);
  ASSERT_EQ(d.calls.size(), 2u);
  EXPECT_EQ(d.calls[0], 8u);   // the buffer, filled and flushed
  EXPECT_EQ(d.calls[1], 24u);  // the rest in one direct call
  EXPECT_EQ(d.data, "ab" + big);
  EXPECT_EQ(stream_bytecount(s), 32u);
  stream_free(s);
}

TEST(Stream, SinkGrowsAndTerminates) {
  Env e;
  strsink *k = stream_strsinkcreate(e.sys, 0);
  // Capacity 0 asks for the default size.
  EXPECT_EQ(k->capacity, 256u);
  std::string t(300, 'q');
  EXPECT_EQ(stream_strsinkwrite(k, t.data(), t.size()), 300u);
  // The new capacity equals the old 256 plus the 300 bytes written plus 1 for the terminator.
  EXPECT_EQ(k->capacity, 557u);
  EXPECT_EQ(std::string(stream_strsinktext(k)), t);
  stream_strsinkreset(k);
  EXPECT_EQ(stream_strsinklen(k), 0u);
  EXPECT_STREQ(stream_strsinktext(k), "");
  stream_strsinkfree(k);
}

TEST(Stream, SinkGrowthFailureCutsTheText) {
  FailAlloc fa;
  sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                              lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  strsink *k = stream_strsinkcreate(sys, 8);
  // Makes the next allocation fail, which is the growth that the write below needs.
  fa.fail_at = fa.count + 1;
  // Of the 8 bytes of capacity one belongs to the terminator, so 7 characters are kept and
  // reported, and the text stays terminated.
  EXPECT_EQ(stream_strsinkwrite(k, "0123456789", 10), 7u);
  EXPECT_STREQ(stream_strsinktext(k), "0123456");
  stream_strsinkfree(k);
  sysenv_delete(&sys);
  EXPECT_EQ(fa.live, 0);
}

// A formatter writing into a sink.
struct Fmt {
  // The order of these members matters: each is built from those above it, and `e` is destroyed
  // after the destructor body has freed the rest.
  Env e;
  strsink *k = stream_strsinkcreate(e.sys, 0);
  stream *s = stream_create(e.sys, 32, k, nullptr, stream_strsinkwrite);
  streamfmt *f = stream_fmtcreate(e.sys, s);
  // The formatter goes before its stream, and the stream before the sink, since freeing a stream
  // delivers what is still buffered.
  ~Fmt() {
    stream_fmtfree(f);
    stream_free(s);
    stream_strsinkfree(k);
  }
  // Short texts are still in the 32-byte stream buffer, so the flush must come first. The text is
  // copied before the reset empties the sink, which lets one Fmt serve several checks.
  std::string text() {
    stream_flush(s);
    std::string r = stream_strsinktext(k);
    stream_strsinkreset(k);
    return r;
  }
};

// Formats with a new formatter and returns the status with the text, so a failed call also shows
// what was written before it stopped. The arguments reach a variadic function unchanged, so
// callers must pass the exact type that the conversion reads.
template <class... A>
std::pair<int32_t, std::string> fmt(const char *format, A... args) {
  Fmt F;
  int32_t r = stream_fmtprintf(F.f, format, args...);
  // The option marks must be cleared after failures as well, or the next conversion would inherit
  // them.
  EXPECT_EQ(F.f->marks, 0);
  return {r, F.text()};
}

using R = std::pair<int32_t, std::string>;

TEST(Formatter, Integers) {
  EXPECT_EQ(fmt("%{wg}i", 2, 0x30, 7), R(0, "07"));
  // The fill goes before the sign, as with the string builder.
  EXPECT_EQ(fmt("%{wg}i", 4, 0x30, -7), R(0, "00-7"));
  EXPECT_EQ(fmt("%{w}i", 5, 42), R(0, "   42"));
  EXPECT_EQ(fmt("%{wj}i", 5, 0, 42), R(0, "42   "));
  EXPECT_EQ(fmt("%{wj}i", 6, 1, 42), R(0, "  42  "));
  // With an odd rest the extra blank goes on the left: 5 blanks split into 3 and 2. The string
  // builder's centred text splits 2 and 3.
  EXPECT_EQ(fmt("%{wj}i", 7, 1, 42), R(0, "   42  "));
  // An unknown justification is an error for integers: the "a" stays and the "b" is not reached.
  EXPECT_EQ(fmt("a%{wj}ib", 5, 5, 42), R(-1, "a"));
  EXPECT_EQ(fmt("%{f}i", 1, 255), R(0, "ff"));
  EXPECT_EQ(fmt("%{f}i", 3, 42), R(0, "101010"));
  EXPECT_EQ(fmt("%{f}i", 2, 8), R(0, "10"));
  // An unknown base writes no digits but is not an error.
  EXPECT_EQ(fmt("%{f}i", 9, 8), R(0, ""));
  double one = 1.0;
  uint64_t bits;
  // Copies the bits of the double, so the hexadecimal output shows its representation: 1.0 is
  // 3ff0000000000000.
  memcpy(&bits, &one, 8);
  EXPECT_EQ(fmt("%{wfg}L", 16, 1, 0x30, bits), R(0, "3ff0000000000000"));
  EXPECT_EQ(fmt("%{wfg}L", 6, 1, 0x30, (uint64_t)255), R(0, "0000ff"));
  EXPECT_EQ(fmt("%U", ~0ull), R(0, "18446744073709551615"));
  EXPECT_EQ(fmt("%L", ~0ull), R(0, "18446744073709551615"));
  EXPECT_EQ(fmt("%l", std::numeric_limits<int64_t>::min()), R(0, "-9223372036854775808"));
  EXPECT_EQ(fmt("%I", (int64_t)-5000000000), R(0, "-5000000000"));
  EXPECT_EQ(fmt("%u", 4294967295u), R(0, "4294967295"));
  EXPECT_EQ(fmt("%i", (int32_t)0xFFFFFFFFu), R(0, "-1"));
  EXPECT_EQ(fmt("%{+}i %{+}i %{+}i", 3, 0, -3), R(0, "+3 +0 -3"));
  // A base is one-shot: the next conversion is decimal again.
  EXPECT_EQ(fmt("%{f}i %i", 1, 255, 255), R(0, "ff 255"));
  // A fill from 128 on is written as UTF-8 and counts as one character.
  EXPECT_EQ(fmt("%{wg}i", 3, 0xE9, 5), R(0, "\xC3\xA9\xC3\xA9" "5"));
  // G sets the fill on the right, which is the side used by justification 0.
  EXPECT_EQ(fmt("%{wjG}i", 3, 0, 0x2A, 5), R(0, "5**"));
  // A negative fill is refused before anything is written.
  EXPECT_EQ(fmt("%{wg}i", 3, -4, 5), R(-1, ""));
}

TEST(Formatter, Doubles) {
  // Without a precision, trailing zeros are dropped and the exponent has at least two digits; the
  // string builder writes the same value as 1.5e+2.
  EXPECT_EQ(fmt("%e", 150.0), R(0, "1.5e+02"));
  EXPECT_EQ(fmt("%e", 1.0), R(0, "1e+00"));
  EXPECT_EQ(fmt("%e", 0.0), R(0, "0e+00"));
  EXPECT_EQ(fmt("%e", 123.456), R(0, "1.23456e+02"));
  // The slash drops the exponent when it is zero: 1.25e+00 becomes 1.25, while 1e-01 keeps its
  // own.
  EXPECT_EQ(fmt("%{/}e", 1.25), R(0, "1.25"));
  EXPECT_EQ(fmt("%{/}e", 0.1), R(0, "1e-01"));
  EXPECT_EQ(fmt("%{/}e", 1e100), R(0, "1e+100"));
  EXPECT_EQ(fmt("%{p}e", 3, 1.5), R(0, "1.500e+00"));
  EXPECT_EQ(fmt("%{p/}e", 3, 1.5), R(0, "1.500"));
  // Precisions above 15 are cut to 15, so 20 gives the same text.
  EXPECT_EQ(fmt("%{p}e", 20, 1.0 / 3), fmt("%{p}e", 15, 1.0 / 3));
  EXPECT_EQ(fmt("%{p}e", -1, 1.5), R(-1, ""));
  EXPECT_EQ(fmt("%{wjp}e", 8, 2, 1, 1.5e10), R(0, " 1.5e+10"));
  EXPECT_EQ(fmt("%f", 2.5), R(0, "2.50000"));
  EXPECT_EQ(fmt("%{p}f", 2, -2.5), R(0, "-2.50"));
  EXPECT_EQ(fmt("%{+}f", 2.5), R(0, "+2.50000"));
  // Negative zero prints without a sign.
  EXPECT_EQ(fmt("%f", -0.0), R(0, "0.00000"));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(fmt("%e %f", -inf, -inf), R(0, "-inf -inf"));
  EXPECT_EQ(fmt("%e", std::nan("")), R(0, "nan"));
  EXPECT_EQ(fmt("%{w}f", 8, 2.5), R(0, " 2.50000"));
  // Doubles accept an unknown justification and align to the right, where integers return -1.
  EXPECT_EQ(fmt("%{wj}f", 8, 7, 2.5), R(0, " 2.50000"));
  EXPECT_EQ(fmt("%{wj}e", 9, 9, 150.0), R(0, "  1.5e+02"));
  // The largest double fits whole in fixed form.
  auto big = fmt("%{p}f", 15, -std::numeric_limits<double>::max());
  EXPECT_EQ(big.first, 0);
  // Sign, 309 integer digits, point and 15 decimals.
  EXPECT_EQ(big.second.size(), 1u + 309u + 1u + 15u);
}

// The digits are the correctly rounded ones that the C library prints, for values whose 16th
// digit sits on a rounding edge, subnormals and the extremes, in both forms and at every precision.
TEST(Formatter, DigitsMatchTheCLibraryRounding) {
  // 0.125, 1.5 and 2.5 are exact in binary, so dropping their last digit is a true tie, on which
  // the formatter must agree with snprintf.
  const double values[] = {0.1, 1.0 / 3, 2.0 / 3, 0.5, 2.5e-16, 1.0000000000000002, 9.9999999999999995e22,
                           1e23, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 123456789012345678.0,
                           0.125, 1.5, 2.5, 1e-5, 0.9999999999999999, 4.35, 1e15 + 0.5};
  for (double v : values) {
    for (int p = 0; p <= 15; p++) {
      char want[400];
      snprintf(want, sizeof want, "%.*e", p, v);
      EXPECT_EQ(fmt("%{p}e", p, v), R(0, want)) << v << " p " << p;
      // This leaves out just the largest double, whose fixed form is checked by length in the test
      // above.
      if (v < 1e30) {
        snprintf(want, sizeof want, "%.*f", p, v);
        EXPECT_EQ(fmt("%{p}f", p, v), R(0, want)) << v << " p " << p;
      }
    }
  }
}

TEST(Formatter, ExponentFormFollowsTheLastJustification) {
  Fmt F;
  EXPECT_EQ(stream_fmtprintf(F.f, "%{w}e", 10, 150.0), 0);
  // No justification has been given to this formatter yet, and the exponent form then pads on the
  // right.
  EXPECT_EQ(F.text(), "1.5e+02   ");
  // Here j comes before w, so 2 is the justification and 1 the width. The marks are cleared after
  // the call but the justification value remains, and the next "%{w}e" aligns to the right.
  EXPECT_EQ(stream_fmtprintf(F.f, "%{jw}s", 2, 1, "x"), 0);
  EXPECT_EQ(stream_fmtprintf(F.f, "%{w}e", 10, 150.0), 0);
  EXPECT_EQ(F.text(), "x   1.5e+02");
  // A direct call without marks writes the fixed form.
  EXPECT_EQ(stream_fmtdouble(F.f, 2.5), 0);
  EXPECT_EQ(F.text(), "2.50000");
}

TEST(Formatter, StringsPointersAndCodePoints) {
  EXPECT_EQ(fmt("%{w}s|", 6, "ab"), R(0, "ab    |"));
  EXPECT_EQ(fmt("%{wj}s", 6, 2, "ab"), R(0, "    ab"));
  EXPECT_EQ(fmt("%{wj}s", 6, 1, "ab"), R(0, "  ab  "));
  // A width combined with bytes outside ASCII in a plain string is rejected with -2; without a
  // width the same bytes pass through.
  EXPECT_EQ(fmt("x%{w}s", 6, "\xC3\xA9"), R(-2, "x"));
  EXPECT_EQ(fmt("%s", "\xC3\xA9"), R(0, "\xC3\xA9"));
  EXPECT_EQ(fmt("%s", (const char *)nullptr), R(0, "(nil)"));
  EXPECT_EQ(fmt("%p", (void *)0x1234), R(0, "0x0000000000001234"));
  // The pointer text has 18 characters, "0x" and 16 digits, so width 20 adds two blanks.
  EXPECT_EQ(fmt("%{w}p", 20, (void *)0x1), R(0, "  0x0000000000000001"));
  const int32_t w[] = {0x263A, 0x41, 0};
  EXPECT_EQ(fmt("%ws", w), R(0, "\xE2\x98\xBA" "A"));
  // The width counts code points: two of them in width 4 leave two blanks, although the first
  // takes three bytes.
  EXPECT_EQ(fmt("%{w}ws|", 4, w), R(0, "\xE2\x98\xBA" "A  |"));
  EXPECT_EQ(fmt("100%%"), R(0, "100%"));
  {
    Fmt F;
    EXPECT_EQ(stream_fmtputs(F.f, "ab"), 0);
    // Setting the fields by hand pads a direct call. The blanks go before the text here, while
    // "%{w}s" in a new formatter puts them after it.
    F.f->marks = STREAMFMT_WIDTH;
    F.f->width = 4;
    EXPECT_EQ(stream_fmtputs(F.f, "ab"), 0);
    EXPECT_EQ(F.text(), "ab  ab");
    // One value for each encoded length from 1 to 6 bytes; 0x800, 0x200000 and 0x4000000 are the
    // smallest of their lengths. A negative value returns -1 and writes nothing.
    const int32_t cps[] = {0x41, 0xE9, 0x800, 0x1F600, 0x200000, 0x4000000, -1};
    const char *want[] = {"A", "\xC3\xA9", "\xE0\xA0\x80", "\xF0\x9F\x98\x80", "\xF8\x88\x80\x80\x80",
                          "\xFC\x84\x80\x80\x80\x80", ""};
    for (int i = 0; i < 7; i++) {
      EXPECT_EQ(stream_fmtcodepoint(F.f, cps[i]), cps[i] < 0 ? -1 : 0);
      EXPECT_EQ(F.text(), want[i]) << i;
    }
    EXPECT_EQ(stream_wstrlen(w), 2u);
    EXPECT_EQ(stream_wstrlen(nullptr), 0u);
    EXPECT_EQ(stream_fmtnooutput(), -1);
  }
}

TEST(Formatter, BadFormatsStopWithMinusTwo) {
  EXPECT_EQ(fmt("a%db", 1), R(-2, "a"));
  EXPECT_EQ(fmt("a%{q}i", 1), R(-2, "a"));
  EXPECT_EQ(fmt("a%{ w}i", 1, 1), R(-2, "a"));
  // "%%" takes no options, so braces before the second percent sign are a format error.
  EXPECT_EQ(fmt("a%{w}%", 1), R(-2, "a"));
  EXPECT_EQ(fmt("a%"), R(-2, "a"));
  EXPECT_EQ(fmt("a%{w", 1), R(-2, "a"));
  EXPECT_EQ(fmt("a%wx"), R(-2, "a"));
  EXPECT_EQ(fmt("%{}i", 5), R(0, "5"));
  // A repeated option takes an argument each time and the last one counts: 9 is read and then
  // replaced by 3.
  EXPECT_EQ(fmt("%{ww}i", 9, 3, 5), R(0, "  5"));
}

TEST(Formatter, NewlinesFlushInLineMode) {
  Env e;
  Dest d;
  stream *s = stream_create(e.sys, 256, &d, nullptr, dest_write);
  streamfmt *f = stream_fmtcreate(e.sys, s);
  stream_fmtsetflushnl(f, 1);
  EXPECT_EQ(stream_fmtprintf(f, "one\ntwo"), 0);
  // The text up to the newline is delivered at once and "two" waits in the buffer.
  EXPECT_EQ(d.data, "one\n");
  // Newlines inside an argument flush as well, not just those in the format.
  EXPECT_EQ(stream_fmtprintf(f, "%s", "x\ny"), 0);
  EXPECT_EQ(d.data, "one\ntwox\n");
  stream_fmtsetflushnl(f, 0);
  EXPECT_EQ(stream_fmtprintf(f, "\n"), 0);
  EXPECT_EQ(d.data, "one\ntwox\n");
  // Counts what was formatted, delivered or not: 7 + 3 + 1 = 11.
  EXPECT_EQ(stream_fmtbytecount(f), 11u);
  stream_fmtfree(f);
  stream_free(s);
  // Freeing the stream delivers the buffered rest, so the check comes after it.
  EXPECT_EQ(d.data, "one\ntwox\ny\n");
}

TEST(Formatter, FailedStreamReturnsMinusOne) {
  Env e;
  Dest d;
  d.take = 0;
  stream *s = stream_create(e.sys, 4, &d, nullptr, dest_write);
  streamfmt *f = stream_fmtcreate(e.sys, s);
  // Eight characters do not fit in the buffer of 4, so a flush is needed while the text is
  // written, and it fails.
  EXPECT_EQ(stream_fmtprintf(f, "%s", "abcdefgh"), -1);
  EXPECT_EQ(f->marks, 0);
  // One digit is refused too, because the stream remains in error.
  EXPECT_EQ(stream_fmtint32(f, 1), -1);
  stream_fmtfree(f);
  // Empties the buffer by hand so that freeing the stream does not try to deliver to the refusing
  // destination.
  s->fill = 0;
  stream_free(s);
}

}  // namespace
