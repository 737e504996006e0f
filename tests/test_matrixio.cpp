// Matrix files: exact formats, bit-exact round trips and refusal of bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "math/matrixio.h"
#include "support/mathfixture.h"
#include "support/testsupport.h"

namespace {

// Writes small matrices with the matrixio writers, compares the files byte for byte, and reads
// them back in text, binary and gzip form; hand-made files and limited allocators then exercise
// the failure statuses. A Fix supplies the environment, a temporary directory and the captured
// log. Sparse holds the matrix to write, and ReadBack runs a reader and owns the arrays it
// returns. A ReadBack frees through its environment, so it has to be destroyed before that
// environment is deleted; scopes and declaration order see to this.
struct Fix {
  sysenv *sys = sysenv_create(1, 10, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::string dir = lyraxtest::temp_dir("matrixio");
  std::string out;
  Fix() {
    // The sink keeps the address of out, so the Fix must stay in place while sys exists. The
    // destructor body deletes sys before the members go, so out is still there for late messages.
    sysenv_addsink(sys, 0, &out, [](void *h, const char *t) { *static_cast<std::string *>(h) += t; });
  }
  ~Fix() {
    std::filesystem::remove_all(dir);
    EXPECT_EQ(sysenv_delete(&sys), 0);
  }
  std::string path(const char *name) const { return dir + "/" + name; }
};

using lyraxtest::slurp;
using lyraxtest::spit;

// Column j holds len[j] entries starting at start[j] in idx and val. Starts are zero-based
// positions whatever the origin, and gaps between columns are allowed; row indices run from origin
// to origin + nrow - 1.
struct Sparse {
  int32_t origin = 0, nrow = 0, ncol = 0;
  std::vector<int32_t> len, idx;
  std::vector<int64_t> start;
  std::vector<double> val;
};

// What a reader gave back; the arrays are released through sys.
struct ReadBack {
  sysenv *sys;
  // Preset to values a good read cannot give, so a reader that stops early is not taken for one
  // that succeeded.
  int32_t status = -1, origin = -1, nrow = -1, ncol = -1;
  int32_t *len = nullptr, *idx = nullptr;
  int64_t *start = nullptr;
  double *val = nullptr;
  ReadBack(sysenv *s, const std::string &path, bool binary) : sys(s) {
    status = binary ? matrixio_readsparsebin(sys, path.c_str(), &origin, &nrow, &ncol, &len, &start, &idx, &val)
                    : matrixio_readsparse(sys, path.c_str(), &origin, &nrow, &ncol, &len, &start, &idx, &val);
  }
  ~ReadBack() {
    SYSENV_FREE(sys, len);
    SYSENV_FREE(sys, start);
    SYSENV_FREE(sys, idx);
    SYSENV_FREE(sys, val);
  }
  // Bit-exact equality with the written matrix, starts rebuilt from the lengths.
  void expectsame(const Sparse &m) const {
    // A failed ASSERT leaves just this function, not the calling test. It is needed here and for
    // ncol, because the loop below indexes the returned arrays.
    ASSERT_EQ(status, 0);
    EXPECT_EQ(origin, m.origin);
    EXPECT_EQ(nrow, m.nrow);
    ASSERT_EQ(ncol, m.ncol);
    // Counts entries without the gaps of m, since the reader returns the columns packed one after
    // another.
    int64_t p = 0;
    for (int32_t j = 0; j < ncol; j++) {
      EXPECT_EQ(len[j], m.len[j]);
      EXPECT_EQ(start[j], p);
      for (int32_t k = 0; k < m.len[j]; k++, p++) {
        EXPECT_EQ(idx[p], m.idx[m.start[j] + k]);
        // Comparing bytes tells -0.0 from 0.0, which == would accept as equal.
        EXPECT_EQ(0, memcmp(&val[p], &m.val[m.start[j] + k], sizeof(double))) << val[p];
      }
    }
  }
};

// Column 0 holds 4 in row 0 and 1 in row 1; column 1 is empty, so the zero length is covered as
// well.
Sparse example() {
  Sparse m;
  m.nrow = 2;
  m.ncol = 2;
  m.len = {2, 0};
  m.start = {0, 2};
  m.idx = {0, 1};
  m.val = {4.0, 1.0};
  return m;
}

int32_t writetext(Fix &f, const std::string &p, const Sparse &m, const int32_t *perm = nullptr) {
  return matrixio_writesparse(f.sys, p.c_str(), m.origin, m.nrow, m.ncol, m.len.data(), m.start.data(), m.idx.data(),
                              m.val.data(), perm);
}
int32_t writebin(Fix &f, const std::string &p, const Sparse &m) {
  return matrixio_writesparsebin(f.sys, p.c_str(), m.origin, m.nrow, m.ncol, m.len.data(), m.start.data(),
                                 m.idx.data(), m.val.data(), 0);
}

// Compresses a file with gzip through the buffered files.
void gzipcopy(Fix &f, const std::string &from, const std::string &to) {
  std::string data = slurp(from);
  sysfile *g = nullptr;
  int32_t st = 0;
  sysfile_open(f.sys, to.c_str(), 0, 0, 1, 0, SYSFILE_GZIP, 6, &g, &st);
  sysfile_write(g, data.data(), 1, data.size(), &st);
  ASSERT_EQ(st, 0);
  ASSERT_EQ(sysfile_close(&g), 0);
}

TEST(Matrixio, ExampleFormats) {
  Fix f;
  Sparse m = example();
  std::string t = f.path("a.txt"), b = f.path("a.bin");
  ASSERT_EQ(writetext(f, t, m), 0);
  // One number per line: origin 0, nrow 2, ncol 2, the lengths 2 and 0, the row indices 0 and 1,
  // then the values.
  EXPECT_EQ(slurp(t), "0\n2\n2\n2\n0\n0\n1\n4e+0\n1e+0\n");
  EXPECT_NE(f.out.find("Writing path: " + t + "\n"), std::string::npos);
  ASSERT_EQ(writebin(f, b, m), 0);
  // Three header integers, two lengths and two indices take 7 * 4 = 28 bytes, and two doubles add
  // 16, which makes 44.
  EXPECT_EQ(slurp(b).size(), 44u);
  ReadBack(f.sys, t, false).expectsame(m);
  ReadBack(f.sys, b, true).expectsame(m);
  EXPECT_NE(f.out.find("Reading binary sparse symmetric matrix: " + b + "\n  indexorigin: 0 nrow: 2 ncol: 2\n"),
            std::string::npos);

  // A permutation renames the written row indices.
  int32_t perm[3] = {2, 0, 1};
  Sparse p = example();
  p.nrow = 3;
  // Row i is written as perm[i], so 0 becomes 2 and 1 becomes 0. The entries keep their order, and
  // the written column is no longer sorted.
  ASSERT_EQ(writetext(f, t, p, perm), 0);
  EXPECT_EQ(slurp(t), "0\n3\n2\n2\n0\n2\n0\n4e+0\n1e+0\n");
}

TEST(Matrixio, RoundTripsAreBitExact) {
  Fix f;
  // The fixed seed makes each run write the same matrix.
  std::mt19937_64 rng(8);
  Sparse m;
  m.origin = 1;
  m.nrow = 9;
  m.ncol = 6;
  const double specials[] = {1.0 / 3.0, -0.0, 5e-324, std::numeric_limits<double>::max(), -2.2250738585072014e-308,
                             0.1, 1e22};
  for (int32_t j = 0; j < m.ncol; j++) {
    m.start.push_back((int64_t)m.idx.size() + 1);  // one slot of gap before each column
    // The filler index lies below the origin, so a writer that ignored start would produce a file
    // the reader refuses.
    m.idx.push_back(-5);
    m.val.push_back(0);
    // Lengths run from 0 to 4, so empty columns can occur. Rows are drawn independently, so a
    // column may be unsorted or repeat a row, and the reader must return the entries as they
    // stand.
    int32_t l = (int32_t)(rng() % 5);
    m.len.push_back(l);
    for (int32_t k = 0; k < l; k++) {
      m.idx.push_back(m.origin + (int32_t)(rng() % m.nrow));
      double v;
      if (rng() % 3 == 0) {
        v = specials[rng() % 7];
      } else {
        uint64_t bits = rng();
        memcpy(&v, &bits, 8);
        // Random bits can form an infinity or NaN; these are replaced, so the round trip is
        // claimed for finite values alone.
        if (!std::isfinite(v)) v = 1.5;
      }
      m.val.push_back(v);
    }
  }
  ASSERT_EQ(writetext(f, f.path("r.txt"), m), 0);
  ASSERT_EQ(writebin(f, f.path("r.bin"), m), 0);
  ReadBack(f.sys, f.path("r.txt"), false).expectsame(m);
  ReadBack(f.sys, f.path("r.bin"), true).expectsame(m);
  gzipcopy(f, f.path("r.txt"), f.path("r.txt.gz"));
  gzipcopy(f, f.path("r.bin"), f.path("r.bin.gz"));
  ReadBack(f.sys, f.path("r.txt.gz"), false).expectsame(m);
  ReadBack(f.sys, f.path("r.bin.gz"), true).expectsame(m);
  // Only a lower-case ".gz" selects gzip: the same bytes named .GZ are read as plain text.
  gzipcopy(f, f.path("r.txt"), f.path("r.txt.GZ"));
  EXPECT_NE(ReadBack(f.sys, f.path("r.txt.GZ"), false).status, 0);
}

// Hand-made files and the status each must give.
TEST(Matrixio, BadTextIsRefused) {
  Fix f;
  // The lines are origin, nrow, ncol, lengths, indices and values, and each bad case spoils one of
  // them. A bad length gives 1, other malformed or out-of-range numbers give 3, and a file that
  // stops too soon gives the file layer's own status.
  struct Case {
    const char *name, *text;
    int32_t status;
  } cases[] = {
      {"index not a number", "0\n2\n1\n1\n1x\n4e+0\n", 3},
      {"length not a number", "0\n2\n1\nx\n0\n4e+0\n", 1},
      {"header not a number", "0\n2z\n1\n1\n0\n4e+0\n", 3},
      {"negative nrow", "0\n-2\n1\n1\n0\n4e+0\n", 3},
      {"negative ncol", "0\n2\n-1\n", 3},
      {"negative length", "0\n2\n2\n-1\n2\n0\n4e+0\n", 1},
      {"index below origin", "1\n2\n1\n1\n0\n4e+0\n", 3},
      {"index past the rows", "1\n2\n1\n1\n3\n4e+0\n", 3},
      {"value with trailing text", "0\n2\n1\n1\n1\n4e+0z\n", 3},
      {"empty value line", "0\n2\n1\n1\n1\n\n", 3},
      {"file ends in the indices", "0\n2\n1\n2\n1\n", SYSFILE_ERR_EOF},
      {"good", "0\n2\n1\n1\n1\n-2.5e-1\n", 0},
  };
  // Each case overwrites the same file, and r is gone before the next one is written.
  for (auto &c : cases) {
    std::string p = f.path("bad.txt");
    spit(p, c.text);
    ReadBack r(f.sys, p, false);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 0) EXPECT_EQ(r.val[0], -0.25);
  }
  ReadBack missing(f.sys, f.path("none.txt"), false);
  EXPECT_EQ(missing.status, SYSFILE_ERR_OPEN);
  EXPECT_EQ(missing.len, nullptr);
}

TEST(Matrixio, BadBinaryIsRefused) {
  Fix f;
  // Joins the raw bytes in the machine's own byte order: 4-byte integers first, then 8-byte
  // doubles.
  auto file = [](std::vector<int32_t> ints, std::vector<double> vals) {
    std::string s((const char *)ints.data(), ints.size() * 4);
    s.append((const char *)vals.data(), vals.size() * 8);
    return s;
  };
  // The lengths 1 and -1 add up to 0, so a check of the sum alone would miss the negative one.
  // Running out of values gives 3, while a header of 6 bytes instead of 12 gives the short-read
  // status.
  struct Case {
    const char *name;
    std::string bytes;
    int32_t status;
  } cases[] = {
      {"negative ncol", file({0, 2, -1}, {}), 3},
      {"negative length", file({0, 2, 2, 1, -1, 0}, {1.0}), 1},
      {"index outside", file({0, 2, 1, 1, 2}, {1.0}), 3},
      {"values short", file({0, 2, 1, 2, 0, 1}, {1.0}), 3},
      {"header short", std::string(6, '\0'), SYSFILE_ERR_SHORTREAD},
      {"good", file({0, 2, 1, 2, 0, 1}, {1.0, 2.0}), 0},
  };
  for (auto &c : cases) {
    std::string p = f.path("bad.bin");
    spit(p, c.bytes);
    EXPECT_EQ(ReadBack(f.sys, p, true).status, c.status) << c.name;
  }
}

// Memory functions that refuse every request above 64 MiB.
void *smallmalloc(void *, size_t n) { return n > (64u << 20) ? nullptr : malloc(n); }
void *smallcalloc(void *, size_t n, size_t s) { return n * s > (64u << 20) ? nullptr : calloc(n, s); }
void *smallrealloc(void *, void *p, size_t n) { return n > (64u << 20) ? nullptr : realloc(p, n); }
void smallfree(void *, void *p) { free(p); }

// Lengths whose 32-bit sum would wrap: the sum is kept in 64 bits and the
// index array that cannot be had gives 1, never a short array.
TEST(Matrixio, HugeLengthSumIsRefused) {
  Fix f;
  sysenv *small = sysenv_create(1, 0, nullptr, smallmalloc, smallcalloc, smallrealloc, smallfree);
  // Twice 2147483647 is 4294967294, which would wrap to -2 in 32 bits. At 4 bytes each the indices
  // would need about 16 GiB, far above the 64 MiB limit.
  int32_t big = std::numeric_limits<int32_t>::max();
  for (bool binary : {false, true}) {
    std::string p = f.path("huge");
    if (binary) {
      // No indices follow the lengths, so the refusal has to rest on the lengths alone.
      int32_t ints[] = {0, 2, 2, big, big};
      spit(p, std::string((const char *)ints, sizeof ints));
    } else {
      spit(p, "0\n2\n2\n" + std::to_string(big) + "\n" + std::to_string(big) + "\n0\n");
    }
    ReadBack r(small, p, binary);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.idx, nullptr);
  }
  // Each r lived inside the loop body, so its arrays have already been released through small.
  sysenv_delete(&small);
}

TEST(Matrixio, OtherWritersAndPattern) {
  Fix f;
  std::string p = f.path("o.txt");
  double packed[3] = {1.0, 0.5, 2.0};
  // The order comes first, then the n (n + 1) / 2 packed entries, here 3 for n = 2.
  ASSERT_EQ(matrixio_writepacked(f.sys, p.c_str(), 2, packed), 0);
  EXPECT_EQ(slurp(p), "2\n1e+0\n5e-1\n2e+0\n");

  int32_t lens[3] = {3, 2, 1}, rows[3] = {7, 8, 9};
  int64_t st[3] = {0, 3, 5};
  double v[6] = {1, 2, 3, 4, 5, 6};
  // With the flag at 0 column j takes its rows from rows[j] onward: 7 8 9, then 8 9, then 9.
  ASSERT_EQ(matrixio_writetriangle(f.sys, p.c_str(), 0, 0, rows, 3, 3, lens, st, v), 0);
  EXPECT_EQ(slurp(p), "0\n3\n3\n3\n2\n1\n7\n8\n9\n8\n9\n9\n1e+0\n2e+0\n3e+0\n4e+0\n5e+0\n6e+0\n");
  // With the flag at 1 each column takes its rows from the front of the list: 7 8 9, then 7 8,
  // then 7.
  ASSERT_EQ(matrixio_writetriangle(f.sys, p.c_str(), 0, 1, rows, 3, 3, lens, st, v), 0);
  EXPECT_EQ(slurp(p), "0\n3\n3\n3\n2\n1\n7\n8\n9\n7\n8\n7\n1e+0\n2e+0\n3e+0\n4e+0\n5e+0\n6e+0\n");

  int32_t idx[3] = {4, 1, 0}, l2[2] = {2, 1};
  int64_t s2[2] = {0, 2};
  // This layout has no origin or nrow: the column count is followed directly by lengths, indices
  // and values.
  ASSERT_EQ(matrixio_writecolumns(f.sys, p.c_str(), 2, l2, s2, idx, v), 0);
  EXPECT_EQ(slurp(p), "2\n2\n1\n4\n1\n0\n1e+0\n2e+0\n3e+0\n");

  // The writers above logged their paths into out, and the pattern is compared with the whole
  // text.
  f.out.clear();
  matrixio_printpattern(f.sys, "pat", 2, l2, s2, idx);
  EXPECT_EQ(f.out, "pat\n 4 1\n 0\n");

  // Failures of the file come back as its status.
  Sparse m = example();
  EXPECT_EQ(writetext(f, f.path("no/dir/x"), m), SYSFILE_ERR_OPEN);
  // Linux provides /dev/full, which opens normally and fails writes as a full disk would;
  // elsewhere these checks are skipped.
  if (lyraxtest::file_exists("/dev/full")) {
    EXPECT_EQ(writetext(f, "/dev/full", m), SYSFILE_ERR_WRITE);
    EXPECT_EQ(writebin(f, "/dev/full", m), SYSFILE_ERR_WRITE);
  }
}

TEST(Matrixio, OutOfMemory) {
  Fix f;
  Sparse m = example();
  std::string t = f.path("m.txt"), b = f.path("m.bin");
  ASSERT_EQ(writetext(f, t, m), 0);
  ASSERT_EQ(writebin(f, b, m), 0);
  // Operations 0 and 1 read the text and binary files, 2 and 3 write them. For each, n moves the
  // failing allocation one further until the call succeeds.
  for (int op = 0; op < 4; op++)
    for (int64_t n = 1;; n++) {
      lyraxtest::FailAlloc fa;
      sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                  lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
      // Counted from here, after the environment exists, so that the failure falls inside the
      // operation and not in sysenv_create.
      fa.fail_at = fa.count + n;
      int32_t st;
      if (op < 2) {
        // The inner block ends r before sysenv_delete, so its arrays are not counted as live
        // below.
        ReadBack r(sys, op ? b : t, op == 1);
        st = r.status;
        if (st == 0) r.expectsame(m);
      } else {
        std::string o = f.path("oom");
        st = op == 2 ? matrixio_writesparse(sys, o.c_str(), 0, 2, 2, m.len.data(), m.start.data(), m.idx.data(),
                                            m.val.data(), nullptr)
                     : matrixio_writesparsebin(sys, o.c_str(), 0, 2, 2, m.len.data(), m.start.data(), m.idx.data(),
                                               m.val.data(), 0);
      }
      // A failed allocation must be reported as 1, not as a file error or a damaged matrix.
      EXPECT_TRUE(st == 0 || st == 1) << op << " " << n << " " << st;
      EXPECT_EQ(sysenv_delete(&sys), 0);
      EXPECT_EQ(fa.live, 0) << op << " " << n;
      if (st == 0) break;
    }
}

}  // namespace
