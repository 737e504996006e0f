// Text source, scanner, cursors, token buffers, typed vectors, lists and arenas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cpub/ioutils.h"
#include "cpub/sysenv.h"
#include "support/testsupport.h"

namespace {

// Scan and Tok hold this as their first member, so it is built before what they allocate from it
// and deleted after their destructor bodies have freed those objects.
struct Env {
  // No handle and no allocator functions are passed here; the out-of-memory tests fill these same
  // five arguments with a FailAlloc and its functions.
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  ~Env() { sysenv_delete(&sys); }
};

// The handle behind text_read: pos is the number of bytes already delivered, and chunk caps a
// single read so that tests can force many small ones. The default of 2^30 leaves the reader's own
// buffer size as the limit.
struct Text {
  std::string data;
  size_t pos = 0;
  size_t chunk = 1u << 30;
  int reads = 0;
};
uint64_t text_read(void *h, void *dst, uint64_t cap) {
  auto *t = static_cast<Text *>(h);
  t->reads++;
  // The smallest of buffer room, chunk and remaining text wins. "abcdef" with chunk 3 comes as 3,
  // 3 and then 0 bytes, and 0 marks the end. pos must not pass the size, because the unsigned
  // subtraction would wrap to a huge count.
  size_t n = std::min<size_t>({cap, t->chunk, t->data.size() - t->pos});
  memcpy(dst, t->data.data() + t->pos, n);
  t->pos += n;
  return n;
}

// The source keeps the address of the member t, and the destructor frees raw pointers, so a Scan
// has to stay where it was built and must not be copied.
struct Scan {
  Env e;
  Text t;
  ioutils_source *src = nullptr;
  ioutils_scanner *sc = nullptr;
  explicit Scan(std::string data, size_t chunk = 1u << 30) {
    // The text and chunk size must be in place before the scanner is made: creation already looks
    // at the source, as the end flag on an empty text shows.
    t.data = std::move(data);
    t.chunk = chunk;
    src = ioutils_sourcenew(e.sys, &t, text_read, nullptr, nullptr);
    sc = ioutils_scannercreate(e.sys, src);
  }
  ~Scan() {
    // The scanner goes before the source it reads from, the reverse of the order of creation.
    ioutils_scannerfree(sc);
    ioutils_sourcefree(src);
  }
  std::string readall() {
    std::string r;
    // The result stays an int until it has been tested, since narrowing it to char first would mix
    // up the end mark -1 with a 0xFF byte.
    for (int c; (c = ioutils_scannergetc(sc)) >= 0;) r.push_back((char)c);
    return r;
  }
};

// Gives n reproducible ASCII bytes from ' ' to 'y', with a line feed at 60, 121, 182 and so on.
// The two cycles of 61 and 90 bytes coincide only every 5490 bytes, so lost or repeated stretches
// shorter than that show up when long texts are compared.
std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s.push_back(i % 61 == 60 ? '\n' : (char)(' ' + (i * 7) % 90));
  return s;
}

TEST(Scanner, EmptySourceAndCounters) {
  Scan s("");
  // The flag is checked before any read: an empty source is recognised when the scanner is
  // created.
  EXPECT_EQ(s.sc->end, 1);
  EXPECT_EQ(ioutils_scannergetc(s.sc), -1);
  EXPECT_EQ(ioutils_scannerpeek(s.sc), -1);
  // Starting at -1, a value no counter should have here, exposes a call that leaves its output
  // unwritten.
  int64_t count = -1, line = -1, col = -1;
  ioutils_scannerpos(s.sc, &count, &line);
  ioutils_scannercolumn(s.sc, &col);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(line, 1);
  EXPECT_EQ(col, 1);

  Scan two("ab\ncd");
  EXPECT_EQ(ioutils_scannerpeek(two.sc), 'a');
  for (int i = 0; i < 3; i++) ioutils_scannergetc(two.sc);
  ioutils_scannerpos(two.sc, &count, &line);
  ioutils_scannercolumn(two.sc, &col);
  EXPECT_EQ(line, 2);
  EXPECT_EQ(col, 1);
  ioutils_scannergetc(two.sc);
  ioutils_scannercolumn(two.sc, &col);
  EXPECT_EQ(col, 2);
  // Push back the line feed: the line drops again.
  EXPECT_EQ(ioutils_scannerungetc(two.sc, 'c'), 0);
  // Characters go back in the reverse order of reading, 'c' before the line feed, which takes the
  // count from 4 to 2.
  EXPECT_EQ(ioutils_scannerungetc(two.sc, '\n'), 0);
  ioutils_scannerpos(two.sc, &count, &line);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(line, 1);
  // Matching only looks ahead: the same text is matched twice and then still read in full. A
  // string longer than the remaining text does not match.
  EXPECT_EQ(ioutils_scannermatch(two.sc, "\ncd"), 1);
  EXPECT_EQ(ioutils_scannermatch(two.sc, "\ncde"), 0);
  EXPECT_EQ(two.readall(), "\ncd");
}

TEST(Scanner, PushBackAcrossBlocks) {
  std::string data = pattern(3 * IOUTILS_BLOCKSIZE + 100);
  // The first round lets one read fill a block; the second delivers at most 1000 bytes at a time.
  for (size_t chunk : {(size_t)IOUTILS_BLOCKSIZE, (size_t)1000}) {
    Scan s(data, chunk);
    std::string got;
    // Stopping 50 bytes into the second block means that 200 pushed-back bytes end 150 bytes
    // before the end of the first one.
    size_t n = IOUTILS_BLOCKSIZE + 50;
    for (size_t i = 0; i < n; i++) got.push_back((char)ioutils_scannergetc(s.sc));
    int64_t count, line, line0;
    // Any 200 bytes in a row of the pattern hold at least three line feeds, so the line number has
    // to fall during the push-back and return to line0 after the second reading.
    ioutils_scannerpos(s.sc, &count, &line0);
    // Push back 200 bytes, across the start of the block.
    for (size_t i = 0; i < 200; i++) ASSERT_EQ(ioutils_scannerungetc(s.sc, (unsigned char)got[n - 1 - i]), 0);
    ioutils_scannerpos(s.sc, &count, &line);
    EXPECT_EQ(count, (int64_t)(n - 200));
    std::string again;
    for (size_t i = 0; i < 200; i++) again.push_back((char)ioutils_scannergetc(s.sc));
    EXPECT_EQ(again, got.substr(n - 200));
    ioutils_scannerpos(s.sc, &count, &line);
    EXPECT_EQ(line, line0);
    // A string is pushed back so that it reads forwards, 'x' first, unlike single characters,
    // which the caller must return last one first. It need not be text that was read before.
    EXPECT_EQ(ioutils_scannerungets(s.sc, "xyz"), 0);
    EXPECT_EQ(s.readall(), "xyz" + data.substr(n));
  }
}

TEST(Scanner, SkipDoesNotCount) {
  Scan s(pattern(40000), 5000);
  // This spans six reads of 5000 bytes and 491 line feeds, yet neither counter may move; only the
  // reading position does.
  ioutils_scannerskip(s.sc, 30000);
  int64_t count, line;
  ioutils_scannerpos(s.sc, &count, &line);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(line, 1);
  EXPECT_EQ(s.readall(), pattern(40000).substr(30000));
}

TEST(Cursor, LookAheadResetAndCommit) {
  std::string data = pattern(50000);
  Scan s(data, 7000);
  ioutils_cursor *c = ioutils_cursorcreate(s.e.sys, s.sc);
  // Made at the same position as c and left unread, it is the reference for the comparison after
  // the reset.
  ioutils_cursor *saved = ioutils_cursorcreate(s.e.sys, s.sc);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ioutils_cursorcreate(s.e.sys, nullptr), nullptr);
  std::string ahead;
  for (int i = 0; i < 20000; i++) ahead.push_back((char)ioutils_cursorgetc(c));
  EXPECT_EQ(ahead, data.substr(0, 20000));
  EXPECT_EQ(ioutils_scannerpeek(s.sc), (unsigned char)data[0]);  // the scanner did not move
  // A reset goes to the scanner's current position, not to the start of the source. The two
  // coincide here because the scanner has consumed nothing yet.
  ioutils_cursorreset(c);
  EXPECT_EQ(ioutils_cursorequal(c, saved), 1);
  std::string again;
  for (int i = 0; i < 20000; i++) again.push_back((char)ioutils_cursorgetc(c));
  EXPECT_EQ(again, ahead);
  // Save, read on, go back to the saved position.
  ioutils_cursorcopy(saved, c);
  for (int i = 0; i < 10; i++) ioutils_cursorgetc(c);
  EXPECT_EQ(ioutils_cursorequal(c, saved), 0);
  ioutils_cursorback(c, 10);
  EXPECT_EQ(ioutils_cursorequal(c, saved), 1);
  EXPECT_EQ(ioutils_cursorgetc(c), (unsigned char)data[20000]);
  // The read above left the cursor at 20001, so going back 5001 lands on 15000.
  ioutils_cursorback(c, 1 + 5000);  // back across a block boundary
  EXPECT_EQ(ioutils_cursorgetc(c), (unsigned char)data[15000]);
  ioutils_cursorback(c, 1000000);  // past the scanner: back at the scanner
  EXPECT_EQ(ioutils_cursorgetc(c), (unsigned char)data[0]);
  // Commit at 20,000: the first block is freed and the counters are the cursor's.
  ioutils_cursorreset(c);
  for (int i = 0; i < 20000; i++) ioutils_cursorgetc(c);
  int64_t cc, cl, sc_, sl, ccol, scol;
  // The cursor's counters are taken before the commit, to be compared with what the scanner
  // reports once it has moved there.
  ioutils_cursorpos(c, &cc, &cl);
  ioutils_cursorcolumn(c, &ccol);
  ioutils_scannercommit(s.sc, c);
  ioutils_scannerpos(s.sc, &sc_, &sl);
  ioutils_scannercolumn(s.sc, &scol);
  EXPECT_EQ(sc_, cc);
  EXPECT_EQ(sl, cl);
  EXPECT_EQ(scol, ccol);
  EXPECT_EQ(cc, 20000);
  EXPECT_EQ(ioutils_blockisfirst(s.sc->block), 1);
  EXPECT_EQ(s.readall(), data.substr(20000));
  // At the end a cursor gives -1.
  ioutils_cursorreset(c);
  // The scanner has been read to its end, so the reset cursor starts there too.
  EXPECT_EQ(ioutils_cursorgetc(c), -1);
  ioutils_cursorfree(saved);
  ioutils_cursorfree(c);
}

// A cursor made at the scanner's position reads what the scanner reads, also
// when the scanner's next look brings in more input: at the end of a partly
// filled block (small reads) and at the end of a full one.
TEST(Cursor, MadeAtTheScannerSeesTheBytesAPeekBringsIn) {
  struct Case {
    std::string data;
    size_t chunk, consumed;
  };
  const size_t B = IOUTILS_BLOCKSIZE;
  // Each case stops the scanner where its next look needs more input. With "abcdef" and chunk 3,
  // the first read gave "abc" and all of it is consumed, so the peek must fetch "def". The last
  // case consumes two full blocks and leaves 5 bytes.
  const Case cases[] = {{"abcdef", 3, 3}, {pattern(2 * B + 5), B, B}, {pattern(2 * B + 5), 1000, B},
                        {pattern(2 * B + 5), B, 2 * B}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.chunk);
    Scan s(k.data, k.chunk);
    for (size_t i = 0; i < k.consumed; i++) ioutils_scannergetc(s.sc);
    // The cursor has to be made before the peek; made afterwards, it would already find the new
    // bytes and the case would not be tested.
    ioutils_cursor *c = ioutils_cursorcreate(s.e.sys, s.sc);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ioutils_scannerpeek(s.sc), (unsigned char)k.data[k.consumed]);
    std::string ahead;
    for (int ch; (ch = ioutils_cursorgetc(c)) >= 0;) ahead.push_back((char)ch);
    EXPECT_EQ(ahead, k.data.substr(k.consumed));
    // The cursor has run to the end of the text, but the scanner still delivers the same bytes
    // because nothing was committed.
    EXPECT_EQ(s.readall(), k.data.substr(k.consumed));
    ioutils_cursorfree(c);
  }
}

// The counters are 64-bit: a scanner that has consumed more than 2^31
// characters still counts correctly.
TEST(Scanner, CountsBeyondThirtyTwoBits) {
  Scan s("ab\n");
  // Setting the counters directly saves reading two billion characters. Three reads give
  // 2147483647 + 3 = 2147483650, and the single line feed takes the line to 2147483648.
  s.sc->count = 2147483647;
  s.sc->line = 2147483647;
  ioutils_scannergetc(s.sc);
  ioutils_scannergetc(s.sc);
  ioutils_scannergetc(s.sc);
  int64_t count, line;
  ioutils_scannerpos(s.sc, &count, &line);
  EXPECT_EQ(count, 2147483650);
  EXPECT_EQ(line, 2147483648);
}

TEST(Scanner, OutOfMemory) {
  lyraxtest::FailAlloc fa;
  sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                              lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  // The environment's own memory is the baseline; after each round the live count must be back at
  // exactly this value.
  int64_t live = fa.live;
  Text t;
  t.data = "abc";
  for (int64_t n = 1; n <= 3; n++) {
    t.pos = 0;
    // fail_at is compared with a running total, so it is set relative to the current count: round
    // n aims at the n-th allocation from here.
    fa.fail_at = fa.count + n;
    ioutils_source *src = ioutils_sourcenew(sys, &t, text_read, nullptr, nullptr);
    ioutils_scanner *sc = ioutils_scannercreate(sys, src);
    if (sc) {
      ioutils_scannergetc(sc);
      fa.fail_at = fa.count + 1;
      EXPECT_EQ(ioutils_scannerungetc(sc, 'a'), 0);  // room in the block: no allocation
      // 'a' took back the place its own read had freed. 'z' needs room in front of the block, so
      // it allocates and fails, and the next read shows that the scanner is unchanged.
      EXPECT_EQ(ioutils_scannerungetc(sc, 'z'), 1);
      EXPECT_EQ(ioutils_scannergetc(sc), 'a');
      ioutils_cursor *c = ioutils_cursorcreate(sys, sc);
      if (c) {
        // Arming a failure here shows that a cursor reading up to the end of this short text still
        // gets 'b', 'c' and -1.
        fa.fail_at = fa.count + 1;
        EXPECT_EQ(ioutils_cursorgetc(c), 'b');
        EXPECT_EQ(ioutils_cursorgetc(c), 'c');
        EXPECT_EQ(ioutils_cursorgetc(c), -1);  // the end of the source
      }
      // Called outside the check on purpose: c is null when its allocation failed.
      ioutils_cursorfree(c);
    }
    ioutils_scannerfree(sc);
    ioutils_sourcefree(src);
    EXPECT_EQ(fa.live, live);
  }
  // Without memory for a second block the scanner still reads the whole text.
  t.data = pattern(IOUTILS_BLOCKSIZE + 3);
  t.pos = 0;
  ioutils_source *src = ioutils_sourcenew(sys, &t, text_read, nullptr, nullptr);
  ioutils_scanner *sc = ioutils_scannercreate(sys, src);
  ASSERT_NE(sc, nullptr);
  fa.fail_at = fa.count + 1;
  std::string all;
  for (int c; (c = ioutils_scannergetc(sc)) >= 0;) all.push_back((char)c);
  EXPECT_EQ(all, t.data);
  EXPECT_TRUE(fa.failed);
  ioutils_scannerfree(sc);
  ioutils_sourcefree(src);
  EXPECT_EQ(fa.live, live);
  sysenv_delete(&sys);
}

// Declaration order matters: e must come before t, whose initialiser uses e.sys.
struct Tok {
  Env e;
  ioutils_token *t = ioutils_tokencreate(e.sys);
  ~Tok() { ioutils_tokenfree(t); }
  // Replaces the content and returns the token, so that a call can be nested in the argument of
  // the function under test.
  ioutils_token *set(const char *s) {
    ioutils_tokenclear(t);
    EXPECT_EQ(ioutils_tokenaddstring(t, s), 0);
    return t;
  }
};

TEST(Token, TextGrowthAndEditing) {
  Tok k;
  EXPECT_STREQ(ioutils_tokentext(k.t), "");
  EXPECT_EQ(ioutils_tokenpop(k.t), -1);
  std::string big(2000, 'q');
  k.set(big.c_str());
  EXPECT_EQ(ioutils_tokenlen(k.t), 2000u);
  EXPECT_EQ(k.t->cpcap, 2048u);
  EXPECT_EQ(std::string(ioutils_tokentext(k.t)), big);
  // The unused room behind the text must be zero up to the full capacity, not just at the first
  // place after it.
  for (uint64_t i = 2000; i < k.t->cpcap; i++) ASSERT_EQ(k.t->cp[i], 0);
  k.set("\xE9");
  EXPECT_EQ(k.t->cp[0], -23);  // bytes are sign-extended
  // Byte 0xE9 is 233 and is stored as 233 - 256 = -23, so a negative result from pop does not by
  // itself mean an empty token.
  EXPECT_EQ(ioutils_tokenpop(k.t), -23);
  EXPECT_EQ(k.t->cp[0], 0);
  k.set(" \tMiXed 1 ");
  ioutils_tokentrim(k.t);
  EXPECT_STREQ(ioutils_tokentext(k.t), "MiXed 1");
  // The text starts at index 0 again and is 7 characters long, so index 7 must hold the closing
  // zero. The inner blank stays.
  EXPECT_EQ(k.t->cp[7], 0);
  ioutils_tokenupper(k.t);
  EXPECT_STREQ(ioutils_tokentext(k.t), "MIXED 1");
  ioutils_tokenlower(k.t);
  EXPECT_STREQ(ioutils_tokentext(k.t), "mixed 1");
  k.set("   ");
  ioutils_tokentrim(k.t);
  EXPECT_EQ(ioutils_tokenlen(k.t), 0u);
}

TEST(Token, Conversions) {
  Tok k;
  double v = 0;
  int32_t inf = -1;
  // When the flag is 1 the value carries only the sign, -1 or 1. "+inf" does not raise the flag
  // and gives HUGE_VAL, as the overflowing "1e400" does. Text after the number is ignored.
  struct {
    const char *text;
    double value;
    int32_t inf;
  } dcases[] = {{"  -inf", -1.0, 1}, {"Infinity", 1.0, 1}, {"1e400", HUGE_VAL, 0}, {"+inf", HUGE_VAL, 0},
                {" 0.1x", 0.1, 0},   {"abc", 0.0, 0}};
  for (auto &c : dcases) {
    // The result is 1 even for "abc", which yields 0.0, so it does not tell the caller that a
    // number was found.
    EXPECT_EQ(ioutils_tokentodouble(k.set(c.text), &v, &inf), 1);
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(inf, c.inf) << c.text;
  }
  // value is the expected 64-bit result after clamping, and r32 and r64 are the statuses of the
  // two widths. "x" gives 0 with an OK status.
  struct {
    const char *text;
    int64_t value;
    int32_t r32, r64;
  } icases[] = {
      {" 42x", 42, IOUTILS_TOKEN_OK, IOUTILS_TOKEN_OK},
      {"-2147483648", -2147483648LL, IOUTILS_TOKEN_OK, IOUTILS_TOKEN_OK},
      {"2147483647", 2147483647, IOUTILS_TOKEN_OK, IOUTILS_TOKEN_OK},
      {"2147483648", 2147483648LL, IOUTILS_TOKEN_RANGE, IOUTILS_TOKEN_OK},
      {"4294967297", 4294967297LL, IOUTILS_TOKEN_RANGE, IOUTILS_TOKEN_OK},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min(), IOUTILS_TOKEN_RANGE, IOUTILS_TOKEN_OK},
      {"9223372036854775808", std::numeric_limits<int64_t>::max(), IOUTILS_TOKEN_RANGE, IOUTILS_TOKEN_RANGE},
      {"+7", 7, IOUTILS_TOKEN_OK, IOUTILS_TOKEN_OK},
      {"x", 0, IOUTILS_TOKEN_OK, IOUTILS_TOKEN_OK},
  };
  for (auto &c : icases) {
    int32_t i32 = -1;
    int64_t i64 = -1;
    EXPECT_EQ(ioutils_tokentoint32(k.set(c.text), &i32), c.r32) << c.text;
    // No silent narrowing: a value that does not fit is reported and clamped.
    int64_t want32 = std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, c.value));
    // For 4294967297, which is 2^32 + 1, plain narrowing would give 1; the expected result is
    // 2147483647 together with the range status.
    EXPECT_EQ(i32, want32) << c.text;
    EXPECT_EQ(ioutils_tokentoint64(k.set(c.text), &i64), c.r64) << c.text;
    EXPECT_EQ(i64, c.value) << c.text;
  }
  // Empty text, blanks and a lone sign also answer 1, so a 1 does not promise digits. Blanks may
  // stand only at the ends and a sign only in front.
  struct {
    const char *text;
    int32_t is;
  } iscases[] = {{"", 1}, {"-12 ", 1}, {"1 2", 0}, {"1.0", 0}, {"+", 1}, {"  ", 1}, {" +5\t", 1}, {"5-", 0}};
  for (auto &c : iscases) EXPECT_EQ(ioutils_tokenisinteger(k.set(c.text)), c.is) << c.text;
}

TEST(Token, OutOfMemoryLeavesTheTokenUnchanged) {
  lyraxtest::FailAlloc fa;
  sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                              lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  int64_t live = fa.live;
  for (int64_t n = 1; n <= 3; n++) {
    fa.fail_at = fa.count + n;
    ioutils_token *t = ioutils_tokencreate(sys);
    ioutils_tokenlist *l = ioutils_tokenlistcreate(sys);
    ioutils_tokenfree(t);
    ioutils_tokenlistfree(l);
    EXPECT_EQ(fa.live, live);
  }
  ioutils_token *t = ioutils_tokencreate(sys);
  // 511 characters and the closing zero fill 512 places, so the next character is the first that
  // needs to grow the token.
  for (int i = 0; i < 511; i++) ioutils_tokenaddchar(t, 'a');
  fa.fail_at = fa.count + 1;
  EXPECT_EQ(ioutils_tokenaddchar(t, 'b'), 1);
  EXPECT_EQ(ioutils_tokenlen(t), 511u);
  fa.fail_at = fa.count + 1;
  // Producing the text takes memory as well, and a failure is reported as null rather than as an
  // empty string.
  EXPECT_EQ(ioutils_tokentext(t), nullptr);
  int32_t v = 9;
  fa.fail_at = fa.count + 1;
  EXPECT_EQ(ioutils_tokentoint32(t, &v), IOUTILS_TOKEN_NOMEM);
  // The 9 stored beforehand is overwritten with 0: a failed conversion still sets its output.
  EXPECT_EQ(v, 0);
  ioutils_tokenfree(t);
  sysenv_delete(&sys);
  // Checked after the environment is deleted, so its own memory has to be gone too, hence 0 and
  // not the baseline.
  EXPECT_EQ(fa.live, 0);
}

TEST(TokenList, ReusesReleasedTokens) {
  Env e;
  ioutils_tokenlist *l = ioutils_tokenlistcreate(e.sys);
  std::vector<ioutils_token *> got(25);
  for (auto &t : got) ASSERT_EQ(ioutils_tokenlistnext(l, &t), 0);
  EXPECT_EQ(l->capacity, 40);
  // Keeps the address, because the release below sets the caller's pointer to null.
  ioutils_token *last = got.back();
  ioutils_tokenaddstring(last, "abc");
  ioutils_tokenlistrelease(l, &got.back());
  EXPECT_EQ(got.back(), nullptr);
  EXPECT_EQ(l->count, 24);
  ioutils_token *again;
  ASSERT_EQ(ioutils_tokenlistnext(l, &again), 0);
  // The released token itself is handed out again, and its old text "abc" has been cleared.
  EXPECT_EQ(again, last);
  EXPECT_EQ(ioutils_tokenlen(again), 0u);
  ioutils_token *none = nullptr;
  // Releasing a null token must leave the count at 25.
  ioutils_tokenlistrelease(l, &none);
  EXPECT_EQ(l->count, 25);
  ioutils_tokenlistfree(l);
}

TEST(Vectors, GrowthAndAccess) {
  Env e;
  ioutils_tvector *v = ioutils_i32veccreate(e.sys, 2);
  std::vector<uint64_t> caps;
  for (int32_t i = 1; i <= 5; i++) {
    EXPECT_EQ(ioutils_i32vecpush(v, 10 * i), 1);
    caps.push_back(v->capacity);
  }
  // The capacity doubles only when a push finds the vector full: the third push takes it from 2 to
  // 4 and the fifth from 4 to 8.
  EXPECT_EQ(caps, std::vector<uint64_t>({2, 2, 4, 4, 8}));
  for (int64_t i = 0; i < 5; i++) EXPECT_EQ(ioutils_i32vecget(v, i), 10 * (i + 1));
  // Reads past the length or below zero give 0, which a caller cannot tell from a stored 0.
  EXPECT_EQ(ioutils_i32vecget(v, 5), 0);
  EXPECT_EQ(ioutils_i32vecget(v, -1), 0);
  // Index 9 is beyond both the length 5 and the capacity 8, so this call must not write.
  ioutils_i32vecset(v, 9, 1);
  ioutils_i32vecset(v, 1, 7);
  EXPECT_EQ(ioutils_i32vecdata(v)[1], 7);
  ioutils_i32vecfree(v);

  ioutils_tvector *w = ioutils_i64veccreate(e.sys, 4, __FILE__, __LINE__);
  int64_t three[] = {1, 2, 3}, ten[10];
  for (int i = 0; i < 10; i++) ten[i] = 100 + i;
  EXPECT_EQ(ioutils_i64vecappend(w, 3, three), 1);
  // 3 + 10 = 13 elements do not fit in 4 or 8, so one append doubles the capacity twice, to 16.
  EXPECT_EQ(ioutils_i64vecappend(w, 10, ten), 1);
  EXPECT_EQ(w->capacity, 16u);
  EXPECT_EQ(ioutils_i64veclen(w), 13u);
  EXPECT_EQ(ioutils_i64vecget(w, 2), 3);
  EXPECT_EQ(ioutils_i64vecget(w, 12), 109);
  ioutils_i64vecfree(w);

  ioutils_tvector *c = ioutils_charveccreate(e.sys, 4, __FILE__, __LINE__);
  ioutils_charvecappend(c, 3, "abc");
  EXPECT_EQ(ioutils_charvecresize(c, 6), 1);
  EXPECT_EQ(std::string(ioutils_charvecdata(c), 6), std::string("abc\0\0\0", 6));
  // A 0 is the normal answer when shrinking, not a failure: the length becomes 2 and the capacity
  // is kept. Growing to 6 answered 1 and filled the new bytes with zeros.
  EXPECT_EQ(ioutils_charvecresize(c, 2), 0);
  EXPECT_EQ(ioutils_charveclen(c), 2u);
  EXPECT_EQ(c->capacity, 16u);  // doubled until at least 6 + 4
  ioutils_charvecclear(c);
  EXPECT_EQ(ioutils_charveclen(c), 0u);
  ioutils_charvecfree(c);

  ioutils_tvector *d = ioutils_dblveccreate(e.sys, 0);  // capacity 0 still grows
  for (int i = 0; i < 3; i++) EXPECT_EQ(ioutils_dblvecpush(d, 0.5 * i), 1);
  EXPECT_EQ(ioutils_dblvecget(d, 2), 1.0);
  EXPECT_EQ(ioutils_dblvecget(d, 3), 0.0);
  ioutils_dblvecfree(d);
  // A null vector counts as an empty one that refuses pushes.
  EXPECT_EQ(ioutils_dblvecpush(nullptr, 1.0), 0);
  EXPECT_EQ(ioutils_dblveclen(nullptr), 0u);
  EXPECT_EQ(ioutils_dblvecdata(nullptr), nullptr);
}

TEST(Vectors, OutOfMemoryKeepsTheContainer) {
  lyraxtest::FailAlloc fa;
  sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                              lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  int64_t live = fa.live;
  for (int64_t n = 1; n <= 2; n++) {
    fa.fail_at = fa.count + n;
    // Creation makes two allocations; when the second fails, the first has to be given back before
    // null is returned.
    EXPECT_EQ(ioutils_i32veccreate(sys, 4), nullptr);
    EXPECT_EQ(fa.live, live);
  }
  ioutils_tvector *v = ioutils_i32veccreate(sys, 1);
  ioutils_i32vecpush(v, 5);
  fa.fail_at = fa.count + 1;
  EXPECT_EQ(ioutils_i32vecpush(v, 6), 0);
  EXPECT_EQ(ioutils_i32veclen(v), 1u);
  EXPECT_EQ(ioutils_i32vecget(v, 0), 5);
  ioutils_intlist *l = ioutils_intlistcreate(sys, 1);
  ioutils_intlistpush(l, 1);
  fa.fail_at = fa.count + 1;
  // Lists report failure as 1 and success as 0, the opposite of the vector push, so the two
  // results must not be checked alike.
  EXPECT_EQ(ioutils_intlistpush(l, 2), 1);
  EXPECT_EQ(ioutils_intlistlen(l), 1);
  fa.fail_at = fa.count + 1;
  EXPECT_EQ(ioutils_intlistgrow(l, 10), 1);
  EXPECT_EQ(ioutils_intlistlen(l), 1);
  ioutils_intlistfree(l);
  ioutils_i32vecfree(v);
  sysenv_delete(&sys);
  EXPECT_EQ(fa.live, 0);
}

TEST(Lists, PushAndGrow) {
  Env e;
  ioutils_intlist *l = ioutils_intlistcreate(e.sys, 10);
  for (int i = 0; i < 5; i++) EXPECT_EQ(ioutils_intlistpush(l, i), 0);
  // Growing adds to the length as well as to the capacity: 5 + 100 = 105 elements in 10 + 100 =
  // 110 places.
  EXPECT_EQ(ioutils_intlistgrow(l, 100), 0);
  EXPECT_EQ(l->capacity, 110);
  EXPECT_EQ(ioutils_intlistlen(l), 105);
  ioutils_intlistset(l, 104, 9);
  EXPECT_EQ(ioutils_intlistget(l, 104), 9);
  EXPECT_EQ(ioutils_intlistget(l, 4), 4);
  EXPECT_EQ(ioutils_intlistclear(l), 0);
  EXPECT_EQ(ioutils_intlistlen(l), 0);
  ioutils_intlistfree(l);
  ioutils_dbllist *d = ioutils_dbllistcreate(e.sys, 1);
  for (int i = 0; i < 9; i++) EXPECT_EQ(ioutils_dbllistpush(d, i * 0.5), 0);
  // Nine pushes from a capacity of 1 double it through 2, 4 and 8 to 16.
  EXPECT_EQ(d->capacity, 16);
  EXPECT_EQ(ioutils_dbllistget(d, 8), 4.0);
  EXPECT_EQ(ioutils_dbllistdata(d)[2], 1.0);
  ioutils_dbllistfree(d);
}

TEST(Arena, TakeAndReadBack) {
  Env e;
  ioutils_arena *a = ioutils_arenacreate(e.sys, 4, 8);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ((uintptr_t)a->data % 8, 0u);
  int64_t *r1 = ioutils_arenatake64(a, 2);
  int64_t *r2 = ioutils_arenatake64(a, 2);
  ASSERT_TRUE(r1 && r2);
  // Four elements of 8 bytes make 32 bytes, all used by the two takes. The arena does not grow; it
  // answers null.
  EXPECT_EQ(ioutils_arenatake64(a, 1), nullptr);
  EXPECT_EQ(ioutils_arenaremaining(a), 0u);
  r1[0] = 1, r1[1] = 2, r2[0] = 3, r2[1] = 4;
  ioutils_arenareader rd;
  ioutils_arenareaderinit(&rd, a);
  // The reader replays the takes in their order and returns the same addresses, not copies.
  EXPECT_EQ(ioutils_arenaread64(&rd, 2), r1);
  EXPECT_EQ(ioutils_arenaread64(&rd, 2), r2);
  EXPECT_EQ(ioutils_arenaread64(&rd, 1), nullptr);
  // The offset is in bytes, so 16 is the third element. From 24, two elements would end at byte
  // 40, past the 32 available.
  EXPECT_EQ(ioutils_arenaat64(&rd, 16, 2), r2);
  EXPECT_EQ(ioutils_arenaat64(&rd, 24, 2), nullptr);
  ioutils_arenafree(&a);
  EXPECT_EQ(a, nullptr);
  ioutils_arenafree(&a);

  ioutils_arena held;
  ASSERT_EQ(ioutils_arenainit(&held, e.sys, 5, 4), 0);
  // 5 elements of 4 bytes need 20 bytes; the capacity is rounded up to 24, but only the requested
  // 20 can be taken.
  EXPECT_EQ(held.capacity, 24u);
  EXPECT_EQ(held.remaining, 20u);
  int32_t *p = ioutils_arenatake32(&held, 3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[2], 0);
  // The first take used 12 of the 20 bytes, and the 8 left are too few for another 12.
  EXPECT_EQ(ioutils_arenatake32(&held, 3), nullptr);
  ioutils_arenareaderinit(&rd, &held);
  EXPECT_EQ(ioutils_arenaread32(&rd, 3), p);
  EXPECT_EQ(ioutils_arenaat32(&rd, 4, 2), p + 1);
  // The reader stops after the 12 bytes that were taken, although the arena still has 8 to give.
  EXPECT_EQ(ioutils_arenaread32(&rd, 1), nullptr);
  // The struct is the caller's own, so release gives up only its data, whereas ioutils_arenafree
  // also clears the caller's pointer.
  EXPECT_EQ(ioutils_arenarelease(&held), 0);
  EXPECT_EQ(held.data, nullptr);
}

}  // namespace
