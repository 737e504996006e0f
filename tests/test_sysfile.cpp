// Buffered files: plain, gzip and Zstandard; interchange with the gzip and
// zstd tools; line reading; rewind; and every failure as a status.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cpub/sysfile.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::FailAlloc;

// Puts a buffered file layer through its plain, gzip and Zstandard forms, on files in a scratch
// directory made before each fixture test and removed after it. write_all sends bytes in uneven
// pieces and read_all collects them until a status stops it; results are compared with the input,
// the raw file or the output of the command-line tools. The caller's status integer links the
// calls: it must be 0 before an open, or that open does nothing. The out-of-memory test stands
// outside the fixture because it needs an environment with its own allocator.
struct Fixture : ::testing::Test {
  sysenv *sys = nullptr;
  std::string dir;
  void SetUp() override {
    sys = sysenv_create(1, 10, nullptr, nullptr, nullptr, nullptr, nullptr);
    dir = lyraxtest::temp_dir("sysfile");
  }
  void TearDown() override {
    EXPECT_EQ(sysenv_delete(&sys), 0);
    std::filesystem::remove_all(dir);
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }
};

using lyraxtest::slurp;
using lyraxtest::spit;
int sh(const std::string &cmd) { return std::system(cmd.c_str()); }

// Some text lines, CR LF endings and binary bytes, longer than the 1 MiB buffer.
std::string sample() {
  std::string s;
  for (int i = 0; s.size() < 1300000; i++) {
    s += "line " + std::to_string(i) + (i % 3 == 0 ? "\r\n" : "\n");
    // The length 4 has to be given: the literal starts with a NUL, so a string built from the
    // pointer alone would be empty. The final CR and the added newline form another CR LF.
    if (i % 1000 == 0) s += std::string("\0\x01\xff\r", 4) + "\n";
  }
  return s;
}

sysfile *open(sysenv *sys, const std::string &p, int32_t read, int32_t write, int32_t append, int32_t comp,
              int32_t level, int32_t *status) {
  sysfile *f = nullptr;
  sysfile_open(sys, p.c_str(), 0, read, write, append, comp, level, &f, status);
  return f;
}

void write_all(sysenv *sys, const std::string &p, int32_t comp, const std::string &bytes, int32_t append = 0,
               int32_t level = 6) {
  int32_t st = 0;
  sysfile *f = open(sys, p, 0, !append, append, comp, level, &st);
  ASSERT_EQ(st, 0);
  // Pieces of assorted sizes: below, at and beyond the buffer's free room.
  size_t pos = 0, piece = 1;
  // Piece sizes run 1, 10, 73, 514, 3601, 25210, 176473 and 1235314. The first seven add up to
  // 205882 bytes, so for sample() the eighth is cut to the remaining 1.09 million, still more than
  // the 1 MiB buffer holds.
  while (pos < bytes.size()) {
    size_t n = std::min(piece, bytes.size() - pos);
    sysfile_write(f, bytes.data() + pos, 1, n, &st);
    pos += n;
    piece = piece * 7 + 3;
    if (piece > 3000000) piece = 5;
  }
  EXPECT_EQ(st, 0);
  EXPECT_EQ(sysfile_close(&f), 0);
  EXPECT_EQ(f, nullptr);
}

std::string read_all(sysenv *sys, const std::string &p, int32_t comp, int32_t *endstatus = nullptr) {
  int32_t st = 0;
  sysfile *f = open(sys, p, 1, 0, 0, comp, 0, &st);
  EXPECT_EQ(st, 0);
  if (!f) return "";
  std::string out;
  char buf[70000];
  // Only a nonzero status ends the loop, so even a good file must finish with one,
  // SYSFILE_ERR_EOF. Bytes are appended before the status is tested again, which keeps those that
  // arrive together with it.
  while (!st) {
    int64_t n = sysfile_readbytes(f, buf, sizeof buf, &st);
    out.append(buf, (size_t)n);
  }
  if (endstatus) *endstatus = st;
  else EXPECT_EQ(st, SYSFILE_ERR_EOF);
  sysfile_close(&f);
  return out;
}

const char *ext(int32_t comp) { return comp == SYSFILE_GZIP ? ".gz" : comp == SYSFILE_ZSTD ? ".zst" : ""; }

TEST_F(Fixture, RoundTripAndToolInterchange) {
  // A codec that is wrong in the same way on both sides would survive its own round trip, so the
  // compressed forms are also exchanged with the standard tools in both directions.
  const std::string data = sample();
  for (int32_t comp : {SYSFILE_NONE, SYSFILE_GZIP, SYSFILE_ZSTD}) {
    std::string p = path(std::string("ours") + ext(comp));
    write_all(sys, p, comp, data);
    EXPECT_EQ(read_all(sys, p, comp), data) << comp;
    if (comp == SYSFILE_NONE) {
      EXPECT_EQ(slurp(p), data);
      continue;
    }
    const char *tool = comp == SYSFILE_GZIP ? "gzip" : "zstd -q";
    // Our compressed file through the tool, and the tool's file through us.
    ASSERT_EQ(sh(std::string(tool) + " -dc '" + p + "' > '" + path("plain") + "'"), 0);
    EXPECT_EQ(slurp(path("plain")), data) << comp;
    std::string q = path(std::string("tool") + ext(comp));
    spit(path("plain2"), data);
    ASSERT_EQ(sh(std::string(tool) + " -c '" + path("plain2") + "' > '" + q + "'"), 0);
    EXPECT_EQ(read_all(sys, q, comp), data) << comp;
  }
}

TEST_F(Fixture, AppendAddsFramesAndMembers) {
  for (int32_t comp : {SYSFILE_NONE, SYSFILE_GZIP, SYSFILE_ZSTD}) {
    std::string p = path(std::string("app") + ext(comp));
    write_all(sys, p, comp, "first\n");
    // Appending leaves two gzip members or two Zstandard frames in a row. A reader that stopped
    // after the first would return just "first\n".
    write_all(sys, p, comp, "second\n", 1);
    EXPECT_EQ(read_all(sys, p, comp), "first\nsecond\n") << comp;
    if (comp == SYSFILE_ZSTD) {
      ASSERT_EQ(sh("zstd -q -dc '" + p + "' > '" + path("out") + "'"), 0);
      EXPECT_EQ(slurp(path("out")), "first\nsecond\n");
    }
  }
}

TEST_F(Fixture, GzipLevelDigitIsClamped) {
  std::string data;
  for (int i = 0; i < 20000; i++) data += "abcabcabd" + std::to_string(i % 97);
  // zlib itself takes -1 as its default level, so without the clamp l-1 would differ from l0.
  // Comparing whole files also requires that the differing file names stay out of the output.
  for (int32_t level : {-1, 0, 1, 9, 12}) write_all(sys, path("l" + std::to_string(level)), SYSFILE_GZIP, data, 0, level);
  EXPECT_EQ(slurp(path("l12")), slurp(path("l9")));
  EXPECT_EQ(slurp(path("l-1")), slurp(path("l0")));
  EXPECT_GT(slurp(path("l0")).size(), data.size());  // level 0 stores
  EXPECT_LT(slurp(path("l9")).size(), slurp(path("l1")).size() + 1);
}

TEST_F(Fixture, LinesAndShortReads) {
  // The capacity counts the terminator: with 3, "abcdef\n" comes two characters at a time. A full
  // buffer is returned without consuming what follows, so the newline after "ef" forms an empty
  // line of its own. A CR is dropped before LF or at the end of the file, but kept inside a line.
  struct Case {
    std::string bytes;
    int64_t capacity;
    std::vector<std::string> lines;  // then status 4
  } cases[] = {
      {"ab\r\ncd", 10, {"ab", "cd"}},
      {"abcdef\n", 3, {"ab", "cd", "ef", ""}},
      {"x\r", 10, {"x"}},
      {"\n\r\n", 10, {"", ""}},
      {"a\rb\n", 10, {"a\rb"}},
      {"", 10, {}},
  };
  for (int32_t comp : {SYSFILE_NONE, SYSFILE_GZIP, SYSFILE_ZSTD}) {
    for (const auto &c : cases) {
      std::string p = path(std::string("lines") + ext(comp));
      write_all(sys, p, comp, c.bytes);
      int32_t st = 0;
      sysfile *f = open(sys, p, 1, 0, 0, comp, 0, &st);
      ASSERT_EQ(st, 0);
      char buf[16];
      int64_t len = -1;
      for (const auto &want : c.lines) {
        sysfile_getline(f, c.capacity, &len, buf, &st);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(std::string(buf), want);
        EXPECT_EQ(len, (int64_t)want.size());
      }
      sysfile_getline(f, c.capacity, &len, buf, &st);
      EXPECT_EQ(st, SYSFILE_ERR_EOF) << comp << " " << c.bytes;
      // Rewind and read again, this time with the newline kept.
      EXPECT_EQ(sysfile_rewind(f), 0);
      // sysfile_rewind does not get st, which still holds the end-of-file status and would block
      // the next reads.
      st = 0;
      if (!c.lines.empty()) {
        // The newline is supplied by the call, not copied. With capacity 3 the call gets 4 bytes
        // and yields "ab\n", though "c" comes next in the file; "x\r" yields "x\n", though its
        // file has no LF.
        sysfile_getlinenl(f, c.capacity + 1, buf, &st);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(std::string(buf), c.lines[0] + "\n");
      }
      sysfile_getlinenl(f, 2, buf, &st);
      EXPECT_STREQ(buf, "\n");
      sysfile_close(&f);
    }
    // Ten bytes wanted, four left: the four bytes and a short read.
    std::string p = path(std::string("short") + ext(comp));
    write_all(sys, p, comp, "0123456789abcd");
    int32_t st = 0;
    sysfile *f = open(sys, p, 1, 0, 0, comp, 0, &st);
    char buf[16] = {0};
    sysfile_read(f, buf, 1, 10, &st);
    EXPECT_EQ(st, 0);
    sysfile_read(f, buf, 2, 5, &st);
    EXPECT_EQ(st, SYSFILE_ERR_SHORTREAD);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    sysfile_read(f, buf, 1, 1, &st);  // sticky
    EXPECT_EQ(st, SYSFILE_ERR_SHORTREAD);
    sysfile_close(&f);
  }
}

TEST_F(Fixture, BufferBoundary) {
  int32_t st = 0;
  sysfile *f = open(sys, path("edge"), 0, 1, 0, SYSFILE_NONE, 0, &st);
  ASSERT_EQ(st, 0);
  // The next calls go round the edge of the buffer, with fill showing what is still pending. One
  // byte short stays pending, and so does an exactly full buffer; the byte after that forces the
  // write. A block as large as the free room then bypasses the empty buffer.
  std::string big(SYSFILE_BUFFERSIZE, 'q');
  sysfile_write(f, big.data(), 1, big.size() - 1, &st);
  EXPECT_EQ(f->stream->fill, SYSFILE_BUFFERSIZE - 1);
  EXPECT_EQ(sysfile_putc(f, 'r'), 0);  // fills the buffer
  EXPECT_EQ(f->stream->fill, SYSFILE_BUFFERSIZE);
  EXPECT_EQ(sysfile_putc(f, 's'), 0);  // writes it out, then the byte directly
  EXPECT_EQ(f->stream->fill, 0);
  sysfile_write(f, big.data(), 1, big.size(), &st);  // exactly the free room
  EXPECT_EQ(f->stream->fill, 0);
  EXPECT_EQ(sysfile_writestring(f, "a\nb"), 0);
  EXPECT_EQ(sysfile_printf(f, "%d-%s", 42, "x"), 0);
  sysfile_puts(f, "!", &st);
  sysfile_writecstring(f, "?", &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(sysfile_close(&f), 0);
  std::string got = slurp(path("edge"));
  EXPECT_EQ(got.size(), 2 * SYSFILE_BUFFERSIZE + 1 + 9);
  EXPECT_EQ(got.substr(SYSFILE_BUFFERSIZE - 1, 2), "rs");
  EXPECT_EQ(got.substr(got.size() - 9), "a\nb42-x!?");
}

TEST_F(Fixture, FailuresAreStatuses) {
  int32_t st = 0;
  // A marker, not a file. An open entered with a status already set must leave it in place, while
  // the first failing open of the table below must replace it with null.
  sysfile *f = reinterpret_cast<sysfile *>(0x8);
  // A status already set: nothing happens, the out file is not touched.
  st = 3;
  sysfile_open(sys, path("x").c_str(), 0, 1, 0, 0, 0, 0, &f, &st);
  EXPECT_EQ(f, reinterpret_cast<sysfile *>(0x8));
  // The bytes c0 af are an overlong UTF-8 form of "/" and are refused like the invalid ff fe.
  // Reading and writing together, or no direction at all, gives the same status as a path that
  // cannot be opened.
  struct Case {
    const char *name;
    int32_t read, write, append, want;
  } cases[] = {
      {nullptr, 1, 0, 0, SYSFILE_ERR_OPEN},        {"bad\xff\xfe", 0, 1, 0, SYSFILE_ERR_NAME},
      {"over\xc0\xaf", 0, 1, 0, SYSFILE_ERR_NAME}, {"ok", 1, 1, 0, SYSFILE_ERR_OPEN},
      {"ok", 0, 0, 0, SYSFILE_ERR_OPEN},           {"missing/none", 1, 0, 0, SYSFILE_ERR_OPEN},
      {"nodir/x", 0, 1, 0, SYSFILE_ERR_OPEN},
  };
  for (const auto &c : cases) {
    for (int32_t comp : {SYSFILE_NONE, SYSFILE_GZIP, SYSFILE_ZSTD}) {
      st = 0;
      std::string p = c.name ? path(c.name) : "";
      sysfile_open(sys, c.name ? p.c_str() : nullptr, 0, c.read, c.write, c.append, comp, 6, &f, &st);
      EXPECT_EQ(st, c.want) << (c.name ? c.name : "null");
      EXPECT_EQ(f, nullptr);
    }
  }
  EXPECT_FALSE(lyraxtest::file_exists(path("bad\xff\xfe")));
  // A file name with valid non-ASCII UTF-8 works.
  write_all(sys, path("caf\xc3\xa9"), SYSFILE_NONE, "ok");
  EXPECT_EQ(slurp(path("caf\xc3\xa9")), "ok");

  // Wrong direction.
  write_all(sys, path("w"), SYSFILE_NONE, "abc");
  st = 0;
  f = open(sys, path("w"), 1, 0, 0, SYSFILE_NONE, 0, &st);
  sysfile_write(f, "x", 1, 1, &st);
  EXPECT_EQ(st, SYSFILE_ERR_WRITE);
  sysfile_close(&f);
  st = 0;
  f = open(sys, path("w"), 0, 1, 0, SYSFILE_ZSTD, 0, &st);
  char buf[8];
  int64_t len;
  sysfile_getline(f, 8, &len, buf, &st);
  EXPECT_EQ(st, SYSFILE_ERR_NOTREAD);
  EXPECT_EQ(sysfile_rewind(f), SYSFILE_ERR_REWIND);
  EXPECT_EQ(sysfile_close(&f), 0);
}

// A write that cannot reach the disk is reported by the flush and by the close.
TEST_F(Fixture, FailedFinalWriteIsReported) {
  if (!lyraxtest::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (int32_t comp : {SYSFILE_NONE, SYSFILE_GZIP, SYSFILE_ZSTD}) {
    int32_t st = 0;
    sysfile *f = open(sys, "/dev/full", 0, 1, 0, comp, 6, &st);
    ASSERT_EQ(st, 0);
    sysfile_writecstring(f, "lost bytes", &st);
    EXPECT_EQ(st, 0);  // still in the buffer
    EXPECT_EQ(sysfile_close(&f), SYSFILE_ERR_WRITE) << comp;
    st = 0;
    f = open(sys, "/dev/full", 0, 1, 0, comp, 6, &st);
    sysfile_writecstring(f, "lost bytes", &st);
    // zlib keeps small output in its own buffer until the close; the others write at the flush.
    if (comp != SYSFILE_GZIP) EXPECT_EQ(sysfile_flush(f), SYSFILE_ERR_WRITE) << comp;
    // The flush may already have reported the failure, yet the close must report it again rather
    // than return 0.
    EXPECT_EQ(sysfile_close(&f), SYSFILE_ERR_WRITE) << comp;
  }
}

TEST_F(Fixture, DamagedCompressedInputEndsCleanly) {
  const std::string data = sample();
  for (int32_t comp : {SYSFILE_GZIP, SYSFILE_ZSTD}) {
    std::string p = path(std::string("cut") + ext(comp));
    write_all(sys, p, comp, data);
    std::string bytes = slurp(p);
    // Cut in the middle, in the last bytes (gzip's length field, Zstandard's
    // checksum) and by its very last byte.
    for (size_t keep : {bytes.size() / 2, bytes.size() - 3, bytes.size() - 1}) {
      spit(p, bytes.substr(0, keep));
      int32_t st = 0;
      std::string got = read_all(sys, p, comp, &st);
      EXPECT_EQ(st, SYSFILE_ERR_EOF);
      // What comes is a true prefix, never the whole: an unfinished stream is
      // damage even when all of its data could be decoded.
      EXPECT_LT(got.size(), data.size()) << comp << " " << keep;
      EXPECT_EQ(got, data.substr(0, got.size()));
      if (keep != bytes.size() / 2) continue;
      // A short read of the whole is reported as such.
      sysfile *f = open(sys, p, 1, 0, 0, comp, 0, &(st = 0));
      std::string buf(data.size(), '\0');
      sysfile_read(f, buf.data(), 1, buf.size(), &st);
      EXPECT_EQ(st, SYSFILE_ERR_SHORTREAD);
      sysfile_close(&f);
    }
    // Garbage in the middle.
    std::string bad = bytes;
    for (size_t i = bad.size() / 3; i < bad.size() / 3 + 64; i++) bad[i] ^= 0x5A;
    spit(p, bad);
    int32_t st = 0;
    std::string got = read_all(sys, p, comp, &st);
    EXPECT_NE(st, 0);
    EXPECT_NE(got, data);
  }
}

TEST(Sysfile, OutOfMemorySweep) {
  std::string dir = lyraxtest::temp_dir("sysfileoom");
  for (int32_t comp : {SYSFILE_NONE, SYSFILE_GZIP, SYSFILE_ZSTD}) {
    // Round k lets the k-th allocation after the environment's creation fail. The loop has no
    // upper bound: it stops at the first round without a failed allocation, when open, write and
    // close have run with enough memory.
    for (int64_t k = 1;; k++) {
      FailAlloc fa;
      sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                  lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
      ASSERT_NE(sys, nullptr);
      // Counting on from fa.count spares the allocations that sysenv_create has already made.
      fa.fail_at = fa.count + k;
      int32_t st = 0;
      sysfile *f = nullptr;
      std::string p = dir + "/f" + std::to_string(comp);
      sysfile_open(sys, p.c_str(), 0, 0, 1, 0, comp, 6, &f, &st);
      if (st) EXPECT_EQ(st, SYSFILE_ERR_SPACE);
      if (f) {
        sysfile_writecstring(f, "hello\n", &st);
        sysfile_close(&f);
      }
      EXPECT_EQ(sysenv_delete(&sys), 0);
      EXPECT_EQ(fa.live, 0) << comp << " " << k;
      if (!fa.failed) break;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
