// UTF-8 reader, writer, cursors, converters and the text builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpub/ioutils.h"
#include "cpub/stream.h"
#include "cpub/sysenv.h"
#include "cpub/unicodeio.h"
#include "cpub/utf8bld.h"
#include "support/testsupport.h"

namespace {

using U32 = std::vector<int32_t>;

// Turns UTF-8 bytes into code points and back by stream, cursor, one-shot converter and text
// builder, and pins down what happens with malformed input and failed allocations. For the stream
// tests an in-memory channel feeds a source, and a unicodeio reads from and writes to that source;
// the tests then inspect its state, because an error stops further calls until recovery. The
// one-shot converters instead carry on after bad input and count it. Objects are freed before the
// environment they were created from.
struct Env {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  ~Env() { sysenv_delete(&sys); }
};

// A source that hands out its bytes in chunks and reports its end when
// they are used up; what is written to it is collected.
struct Chan {
  std::string in;
  size_t pos = 0;
  size_t chunk = 1u << 20;
  std::string out;
  int64_t take = -1;  // bytes a write takes (all when negative)
};
// May return less than cap, and returns 0 once the input is used up. A reader cannot take a short
// read as the end; chan_atend answers that.
uint64_t chan_read(void *h, void *dst, uint64_t cap) {
  auto *c = static_cast<Chan *>(h);
  size_t n = std::min<size_t>({cap, c->chunk, c->in.size() - c->pos});
  memcpy(dst, c->in.data() + c->pos, n);
  c->pos += n;
  return n;
}
int32_t chan_atend(void *h) {
  auto *c = static_cast<Chan *>(h);
  return c->pos >= c->in.size() ? 1 : 0;
}
uint64_t chan_write(void *h, const void *src, uint64_t n) {
  auto *c = static_cast<Chan *>(h);
  uint64_t k = c->take < 0 ? n : std::min<uint64_t>(n, (uint64_t)c->take);
  c->out.append(static_cast<const char *>(src), k);
  return k;
}

// Ties a channel, its source and the stream together. The source is given the address of ch, so a
// Reader must stay where it was built. The destructor frees the stream before the source, and e,
// declared first, is destroyed last.
struct Reader {
  Env e;
  Chan ch;
  ioutils_source *src = nullptr;
  unicodeio *u = nullptr;
  explicit Reader(std::string bytes, size_t chunk = 1u << 20) {
    ch.in = std::move(bytes);
    ch.chunk = chunk;
    src = ioutils_sourcecreate(__FILE__, __LINE__, e.sys, &ch, chan_read, chan_write, chan_atend);
    u = unicodeio_create(e.sys, src);
  }
  ~Reader() {
    unicodeio_free(u);
    ioutils_sourcefree(src);
  }
  U32 read(uint64_t count = 100) {
    U32 v(count);
    v.resize(unicodeio_read(u, v.data(), count));
    return v;
  }
};

TEST(UnicodeReader, DecodesAcrossBufferBoundaries) {
  // Sequences of every length, cut by chunks of 1 to 7 bytes.
  std::string text = "a\xC3\xA9\xE2\x98\xBA\xF0\x9F\x98\x80\xF8\x88\x80\x80\x80\xFD\xBF\xBF\xBF\xBF\xBFz";
  // Includes the five- and six-byte forms: F8 88 80 80 80 carries 8 shifted left by 18 bits, which
  // is 0x200000.
  U32 want = {0x61, 0xE9, 0x263A, 0x1F600, 0x200000, 0x7FFFFFFF, 0x7A};
  for (size_t chunk = 1; chunk <= 7; chunk++) {
    Reader r(text, chunk);
    U32 got;
    // Both conditions are needed, since unicodeio_ateof stays 0 after a decoding error and the
    // loop would not end.
    while (!unicodeio_ateof(r.u) && r.u->state == UTF8STATE_OK) {
      U32 part = r.read(2);
      got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, want) << chunk;
    EXPECT_STREQ(unicodeio_statename(r.u), "UTF8STATE_EOF");
    EXPECT_EQ(r.read().size(), 0u);
  }
  // A buffer of 4,096 bytes ending inside a sequence.
  std::string big(4095, 'x');
  big += "\xE2\x98\xBA";
  Reader r(big);
  U32 got = r.read(5000);
  ASSERT_EQ(got.size(), 4096u);
  EXPECT_EQ(got.back(), 0x263A);
}

TEST(UnicodeReader, ErrorsAndRecovery) {
  {
    // The literal is split because B is a hex digit and would otherwise join the escape. FE cannot
    // start a sequence, but the code point before it is still delivered.
    Reader r("A\xFE" "B");
    EXPECT_EQ(r.read(), U32({0x41}));
    EXPECT_EQ(r.u->state, UTF8STATE_ERR_UTF8);
    EXPECT_EQ(r.read().size(), 0u);
    EXPECT_EQ(unicodeio_ateof(r.u), 0);
    EXPECT_EQ(unicodeio_recover(r.u), UTF8STATE_OK);
    EXPECT_EQ(r.read(), U32({0x42}));
  }
  {
    // A broken sequence: the breaking byte is read again after recovery.
    Reader r("\xC3" "Ab");
    EXPECT_EQ(r.read().size(), 0u);
    EXPECT_EQ(r.u->state, UTF8STATE_ERR_UTF8);
    EXPECT_EQ(unicodeio_recover(r.u), UTF8STATE_OK);
    EXPECT_EQ(r.read(), U32({0x41, 0x62}));
  }
  {
    Reader r("\xC3");
    EXPECT_EQ(r.read().size(), 0u);
    EXPECT_EQ(r.u->state, UTF8STATE_ERR_PREMATURE_END);
    EXPECT_EQ(unicodeio_recover(r.u), UTF8STATE_EOF);
  }
  {
    Reader r("\x80\x80\xBF");  // nothing but continuation bytes
    r.read();
    // Recovery passes over continuation bytes while looking for a start byte, so one call gets to
    // the end.
    EXPECT_EQ(unicodeio_recover(r.u), UTF8STATE_EOF);
  }
}

TEST(UnicodeWriter, EncodesAndReportsFailures) {
  Reader r("");
  U32 cps = {0x41, 0xE9};
  EXPECT_EQ(unicodeio_write(r.u, cps.data(), 2), 2u);
  EXPECT_EQ(r.ch.out, "A\xC3\xA9");
  r.ch.out.clear();
  U32 bad = {0x42, 0x10000000, 0x43};
  EXPECT_EQ(unicodeio_write(r.u, bad.data(), 3), 1u);
  EXPECT_EQ(r.ch.out, "B");
  EXPECT_EQ(r.u->state, UTF8STATE_ERR_ILLEGAL_UNICODE);
  EXPECT_EQ(unicodeio_write(r.u, cps.data(), 2), 0u);
  EXPECT_EQ(unicodeio_recover(r.u), UTF8STATE_OK);
  // Many code points pass through the 4,096-byte buffer in several writes.
  r.ch.out.clear();
  U32 many(5000, 0x263A);
  EXPECT_EQ(unicodeio_write(r.u, many.data(), many.size()), 5000u);
  EXPECT_EQ(r.ch.out.size(), 15000u);
  r.ch.take = 10;
  // The channel accepts 10 bytes of a larger block. A partial write is an I/O error, and recovery
  // does not clear it, unlike the error for a bad code point.
  EXPECT_EQ(unicodeio_write(r.u, many.data(), many.size()), 0u);
  EXPECT_EQ(r.u->state, UTF8STATE_ERR_IO);
  EXPECT_EQ(unicodeio_recover(r.u), UTF8STATE_ERR_IO);
}

TEST(Unicode, LengthsAndSequenceChecks) {
  struct {
    int32_t lead, len;
  } seq[] = {{0x41, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 2}, {0xE0, 3}, {0xF0, 4}, {0xF8, 5}, {0xFC, 6}, {0xFE, 0}, {0xFF, 0}};
  for (auto &s : seq) EXPECT_EQ(unicodeio_seqlen(s.lead), s.len) << s.lead;
  // Rows sit on both sides of each length limit. Clearing bit 28 of -5 leaves a negative number,
  // rated 1, whereas -1 has that bit set and is rated 0 like 0x10000000.
  struct {
    int32_t cp, len;
  } cpl[] = {{0x7F, 1}, {-5 & ~0x10000000, 1}, {0x80, 2}, {0x7FF, 2}, {0x800, 3}, {0xFFFF, 3}, {0x10000, 4},
             {0x1FFFFF, 4}, {0x200000, 5}, {0x3FFFFFF, 5}, {0x4000000, 6}, {0x10000000, 0}, {-1, 0}};
  for (auto &c : cpl) EXPECT_EQ(unicodeio_cplen(c.cp), c.len) << c.cp;
  EXPECT_EQ(unicodeio_isvalidseq("\xE2\x98\xBA"), 1);
  EXPECT_EQ(unicodeio_isvalidseq("a"), 1);
  EXPECT_EQ(unicodeio_isvalidseq("\xE2\x98"), 0);
  EXPECT_EQ(unicodeio_isvalidseq("\xE2\x41\xBA"), 0);
  EXPECT_EQ(unicodeio_isvalidseq("\x98"), 0);
}

TEST(Unicode, Cursors) {
  Env e;
  auto *c = unicodeio_u8cursorcreate(e.sys, "a\xC3\xA9\x80" "b\xC3" "c\xE2\x98");
  U32 got;
  for (int i = 0; i < 8; i++) got.push_back(unicodeio_u8cursornext(c));
  // A broken sequence swallows the byte that breaks it: C3 followed by c gives one -2, and the c
  // does not appear. The cut E2 98 gives the next -2, and the end then repeats as 0.
  EXPECT_EQ(got, U32({0x61, 0xE9, -2, 0x62, -2, -2, 0, 0}));
  unicodeio_u8cursorreset(c);
  EXPECT_EQ(unicodeio_u8cursornext(c), 0x61);
  unicodeio_u8cursorfree(c);

  const int32_t text[] = {0x41, 0x263A, 0x10000000, 0x1F600, 0};
  auto *w = unicodeio_u32cursorcreate(e.sys, text);
  std::vector<int32_t> bytes;
  for (int i = 0; i < 11; i++) bytes.push_back(unicodeio_u32cursornext(w));
  EXPECT_EQ(bytes, std::vector<int32_t>({0x41, 0xE2, 0x98, 0xBA, -2, 0xF0, 0x9F, 0x98, 0x80, 0, 0}));
  unicodeio_u32cursorreset(w);
  EXPECT_EQ(unicodeio_u32cursornext(w), 0x41);
  unicodeio_u32cursorfree(w);
}

TEST(Unicode, Utf8ToCodePoints) {
  struct Case {
    const char *text;
    // Capacity in code points, including the terminating zero: with 2, the first text yields 0x61
    // alone and one byte is consumed.
    uint64_t cap;
    U32 want;
    // Consumed counts input bytes, replaced ones too. In a, C3, b the '.' stands for both C3 and
    // b, so 3 bytes are consumed and 1 sequence is invalid.
    uint64_t consumed, invalid;
  } cases[] = {
      {"a\xC3\xA9" "b", 10, {0x61, 0xE9, 0x62}, 4, 0},
      {"a\xC3\xA9" "b", 2, {0x61}, 1, 0},
      {"a\xC3\xA9" "b", 1, {}, 0, 0},
      {"a\xC3" "b", 10, {0x61, '.'}, 3, 1},
      {"\x80" "a", 10, {'.', 0x61}, 2, 1},
      {"\xFF" "a", 10, {'.', 0x61}, 2, 1},
      {"\xC0\x80", 10, {0}, 2, 0},
      {"\xED\xA0\x80", 10, {0xD800}, 3, 0},
      {"a\xE2\x98", 10, {0x61, '.'}, 3, 1},
  };
  for (const auto &c : cases) {
    int32_t buf[16];
    std::fill(buf, buf + 16, 0x7777);
    uint64_t consumed = 99, invalid = 99;
    uint64_t n = unicodeio_utf8tou32(c.text, buf, &consumed, c.cap, &invalid);
    // Compares by returned length, as C0 80 decodes to a 0 that is part of the result and not its
    // end.
    EXPECT_EQ(U32(buf, buf + n), c.want) << c.text;
    EXPECT_EQ(buf[n], 0) << c.text;
    EXPECT_EQ(consumed, c.consumed) << c.text;
    EXPECT_EQ(invalid, c.invalid) << c.text;
    // A null buffer asks for the length alone; rows with a small capacity are left out because
    // their n was cut.
    if (c.cap == 10) EXPECT_EQ(unicodeio_utf8tou32(c.text, nullptr, nullptr, 0, nullptr), n) << c.text;
  }
  int32_t keep = 5;
  EXPECT_EQ(unicodeio_utf8tou32("abc", &keep, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(keep, 5);
}

TEST(Unicode, CodePointsToUtf8) {
  struct Case {
    U32 text;
    // Here capacity is in bytes with the terminator: 0xE9 needs 2 + 1, so capacity 2 gives an
    // empty text rather than half a sequence.
    uint64_t cap;
    std::string want;
    uint64_t consumed, invalid;
  } cases[] = {
      {{0x1F600}, 10, "\xF0\x9F\x98\x80", 1, 0},
      {{0x800}, 10, "\xE0\xA0\x80", 1, 0},
      {{0xE9}, 3, "\xC3\xA9", 1, 0},
      {{0xE9, 0x41}, 3, "\xC3\xA9", 1, 0},
      {{0xE9}, 2, "", 0, 0},
      {{0x41, -7, 0x42}, 10, "A.B", 3, 1},
      {{0x7FFFFFFF}, 10, "\xFD\xBF\xBF\xBF\xBF\xBF", 1, 0},
  };
  for (const auto &c : cases) {
    U32 t = c.text;
    t.push_back(0);
    char buf[16];
    memset(buf, 'Z', sizeof buf);
    uint64_t consumed = 99, invalid = 99;
    uint64_t n = unicodeio_u32toutf8(t.data(), buf, &consumed, c.cap, &invalid);
    EXPECT_EQ(std::string(buf, n), c.want);
    EXPECT_EQ(buf[n], '\0');
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(invalid, c.invalid);
  }
  const int32_t t[] = {0x41, 0x263A, 0};
  EXPECT_EQ(unicodeio_u32toutf8(t, nullptr, nullptr, 0, nullptr), 4u);
  // Round trip of random code points below 0x7FFFFFFF without bit 28.
  std::mt19937 g(1);
  U32 cps;
  for (int i = 0; i < 2000; i++) {
    // The shift of 1 to 31 bits drops the sign bit and spreads the values over short and long
    // encodings. A zero would end the text early, so it becomes 1.
    int32_t v = (int32_t)(g() >> (1 + g() % 31));
    if (v == 0) v = 1;
    cps.push_back(v);
  }
  cps.push_back(0);
  uint64_t n = unicodeio_u32toutf8(cps.data(), nullptr, nullptr, 0, nullptr);
  std::string s(n + 1, '\0');
  unicodeio_u32toutf8(cps.data(), s.data(), nullptr, n + 1, nullptr);
  U32 back(cps.size());
  uint64_t invalid = 1;
  EXPECT_EQ(unicodeio_utf8tou32(s.c_str(), back.data(), nullptr, back.size(), &invalid), cps.size() - 1);
  EXPECT_EQ(invalid, 0u);
  EXPECT_EQ(back, cps);
}

TEST(Unicode, SysenvConverters) {
  lyraxtest::FailAlloc fa;
  sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                              lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  int32_t *w = nullptr;
  uint64_t n = 0;
  EXPECT_EQ(sysenv_utf8tou32(sys, "x\xE2\x98\xBA", &w, &n), 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(w[1], 0x263A);
  EXPECT_EQ(w[2], 0);
  char *t = nullptr;
  EXPECT_EQ(sysenv_u32toutf8(sys, w, &t, &n), 0);
  EXPECT_STREQ(t, "x\xE2\x98\xBA");
  EXPECT_EQ(n, 4u);
  sysenv_free(sys, __FILE__, __LINE__, t);
  sysenv_free(sys, __FILE__, __LINE__, w);
  // Unlike unicodeio_utf8tou32, which puts in a '.', this converter rejects malformed input. It
  // also sets the output to null, so the pointer freed above does not linger.
  EXPECT_EQ(sysenv_utf8tou32(sys, "a\x80", &w, nullptr), SYSENV_ERR_ENCODING);
  EXPECT_EQ(w, nullptr);
  const int32_t neg[] = {0x41, -1, 0};
  EXPECT_EQ(sysenv_u32toutf8(sys, neg, &t, nullptr), SYSENV_ERR_ENCODING);
  EXPECT_EQ(t, nullptr);
  fa.fail_at = fa.count + 1;
  EXPECT_EQ(sysenv_utf8tou32(sys, "abc", &w, nullptr), SYSENV_ERR_SPACE);
  EXPECT_EQ(w, nullptr);
  sysenv_delete(&sys);
  EXPECT_EQ(fa.live, 0);
}

TEST(Utf8bld, FormatsMessages) {
  Env e;
  utf8bld *b = utf8bld_create(e.sys);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(utf8bld_text(b), "");
  // The braces take integers from the argument list ahead of the number: width 8 pads the seven
  // characters of 1.5e+10 with one blank, and precision 1 gives one decimal.
  EXPECT_EQ(utf8bld_printf(b, "%s(%i): %{wjp}e", "x", 3, 8, 2, 1, 1.5e10), 0);
  EXPECT_STREQ(utf8bld_text(b), "x(3):  1.5e+10");
  // A message longer than the stream's buffer is whole.
  utf8bld_reset(b);
  std::string long300(300, 'm');
  EXPECT_EQ(utf8bld_printf(b, "%s", long300.c_str()), 0);
  EXPECT_EQ(std::string(utf8bld_text(b)), long300);
  // A reset drops what was not yet flushed, so the next message starts clean.
  utf8bld_printf(b, "stale");
  utf8bld_reset(b);
  utf8bld_printf(b, "%ws", std::vector<int32_t>{0x263A, 0}.data());
  EXPECT_STREQ(utf8bld_text(b), "\xE2\x98\xBA");
  // %d is not an accepted conversion; -2 sets this apart from the -1 of a cut message.
  EXPECT_EQ(utf8bld_printf(b, "%d", 1), -2);
  utf8bld_free(b);
  utf8bld_free(nullptr);
  EXPECT_EQ(utf8bld_text(nullptr), nullptr);
}

TEST(Utf8bld, CreationOutOfMemorySweep) {
  for (int64_t n = 1;; n++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    int64_t live = fa.live;
    // Fails the n-th allocation of the three creations. A later call must cope with a null from an
    // earlier one, and freeing must return to the level measured after the environment was built.
    fa.fail_at = fa.count + n;
    utf8bld *b = utf8bld_create(sys);
    ioutils_source *src = ioutils_sourcenew(sys, nullptr, chan_read, nullptr, nullptr);
    unicodeio *u = unicodeio_create(sys, src);
    bool failed = fa.failed;
    unicodeio_free(u);
    ioutils_sourcefree(src);
    utf8bld_free(b);
    EXPECT_EQ(fa.live, live) << n;
    sysenv_delete(&sys);
    if (!failed) break;
  }
}

// A sink that cannot grow cuts the message; after a reset the builder works again.
TEST(Utf8bld, RecoversAfterOutOfMemory) {
  lyraxtest::FailAlloc fa;
  sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                              lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  utf8bld *b = utf8bld_create(sys);
  std::string big(1000, 'b');
  utf8bld_printf(b, "%s", big.substr(0, 255).c_str());
  EXPECT_EQ(std::string(utf8bld_text(b)), big.substr(0, 255));  // the sink is full
  fa.fail_at = fa.count + 1;
  utf8bld_printf(b, "x");
  EXPECT_EQ(std::string(utf8bld_text(b)), big.substr(0, 255));  // cut: it could not grow
  // The failure sticks: this returns -1 although the allocator works again, as the same message
  // succeeds after the reset.
  EXPECT_EQ(utf8bld_printf(b, "%s", big.c_str()), -1);
  utf8bld_reset(b);
  EXPECT_EQ(utf8bld_printf(b, "%s", big.c_str()), 0);
  EXPECT_EQ(std::string(utf8bld_text(b)), big);
  utf8bld_free(b);
  sysenv_delete(&sys);
  EXPECT_EQ(fa.live, 0);
}

TEST(Utf8bldDeath, MissingEnvironmentStops) {
  // A zeroed builder has no environment, and freeing it ends the process with code 255, so the
  // check runs in a child process.
  utf8bld b{};
  EXPECT_EXIT(utf8bld_free(&b), ::testing::ExitedWithCode(255), "");
}

}  // namespace
