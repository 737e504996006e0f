// The column-compressed matrix with 32-bit row indices against dense references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cpub/bigint.h"
#include "cpub/sysfile.h"
#include "math/spm32.h"
#include "support/mathfixture.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::FailAlloc;
using Dense = std::vector<std::vector<double>>;  // [row][col]

// The sink holds the address of out, so a Fix has to stay where it was constructed: a copy would
// keep feeding the string of the original.
struct Fix {
  lyraxtest::MathEnv env{lyraxtest::kCblasClass};
  std::string out;
  Fix() {
    sysenv_addsink(env.sys, 0, &out, [](void *h, const char *t) { *static_cast<std::string *>(h) += t; });
  }
  sysenv *sys() { return env.sys; }
  mathenv *T() { return env.T; }
};

// A random m x n matrix with about density of its entries set, rows ascending
// in every column, laid out with a gap of one slot after each column.
spm32 *randmat(Fix &f, std::mt19937 &rng, int32_t m, int32_t n, double density, Dense *d, bool gaps = false) {
  std::uniform_real_distribution<double> u(-2, 2), p(0, 1);
  *d = Dense(m, std::vector<double>(n, 0.0));
  // The entries are collected by column first because the matrix needs its capacity at creation,
  // before anything can be stored.
  std::vector<std::vector<std::pair<int32_t, double>>> cols(n);
  int64_t nz = 0;
  for (int32_t j = 0; j < n; j++)
    for (int32_t i = 0; i < m; i++)
      if (p(rng) < density) {
        double v = u(rng);
        cols[j].push_back({i, v});
        (*d)[i][j] = v;
        nz++;
      }
  // spm32_create takes the number of columns before the number of rows. The spare slot keeps the
  // capacity above zero for an empty matrix; 12 entries in 5 columns with gaps give 12 + 5 + 1 =
  // 18.
  spm32 *A = spm32_create(f.sys(), f.T(), n, m, nz + (gaps ? n : 0) + 1);
  int64_t pos = 0;
  for (int32_t j = 0; j < n; j++) {
    A->start[j] = pos;
    A->nzs[j] = (int32_t)cols[j].size();
    for (auto &e : cols[j]) {
      A->sub[pos] = e.first;
      A->val[pos++] = e.second;
    }
    // The gap holds an invalid row index, so a routine that runs from one start to the next,
    // instead of stopping after nzs elements, meets row -1.
    if (gaps) A->sub[pos++] = -1;
  }
  return A;
}

// Walks each column by start and nzs, so gaps are skipped. Values are added, not assigned, so a
// row stored twice in a column shows up as a wrong sum.
Dense todense(const spm32 *A) {
  Dense d(A->nrow, std::vector<double>(A->ncol, 0.0));
  for (int32_t j = 0; j < A->ncol; j++)
    for (int64_t p = A->start[j]; p < A->start[j] + A->nzs[j]; p++) d[A->sub[p]][j] += A->val[p];
  return d;
}

// The sizes are passed in because a dense matrix without rows cannot tell how many columns it has.
Dense transposed(const Dense &d, int32_t m, int32_t n) {
  Dense t(n, std::vector<double>(m));
  for (int32_t i = 0; i < m; i++)
    for (int32_t j = 0; j < n; j++) t[j][i] = d[i][j];
  return t;
}

// Columns laid out in order without gaps, rows ascending.
void expectlaidout(const spm32 *A) {
  int64_t pos = 0;
  for (int32_t j = 0; j < A->ncol; j++) {
    EXPECT_EQ(A->start[j], pos);
    // The strict comparison also rules out a row that appears twice. Columns with fewer than two
    // elements have nothing to compare, but their start is still checked.
    for (int32_t k = 1; k < A->nzs[j]; k++) EXPECT_LT(A->sub[pos + k - 1], A->sub[pos + k]);
    pos += A->nzs[j];
  }
}

TEST(Spm32, TransposesAgainstDense) {
  Fix f;
  std::mt19937 rng(1);
  // Besides an ordinary shape, the list has a single row, a single column, no rows and no columns.
  for (auto [m, n] : std::vector<std::pair<int32_t, int32_t>>{{7, 5}, {1, 9}, {12, 1}, {0, 3}, {4, 0}}) {
    Dense d;
    spm32 *A = randmat(f, rng, m, n, 0.4, &d, true);
    // The target has the sizes swapped and the same capacity as the source; spm32_transpose stops
    // on a target with less.
    spm32 *At = spm32_create(f.sys(), f.T(), m, n, A->capacity);
    spm32_transpose(A, At);
    expectlaidout(At);
    // Exact equality is right here, since a transpose moves values without computing on them.
    EXPECT_EQ(todense(At), transposed(d, m, n));
    spm32 *B = spm32_duplicate(1, At);  // the second transpose gives A back, rows ascending
    ASSERT_NE(B, nullptr);
    expectlaidout(B);
    EXPECT_EQ(todense(B), d);
    EXPECT_EQ(B->capacity, A->capacity);

    // Visit order: the element of column order[k] gets row index k.
    std::vector<int32_t> order(n);
    // Reverses the columns: for n = 5 the order is 4, 3, 2, 1, 0, so row 0 of the result comes
    // from column 4 of A.
    for (int32_t k = 0; k < n; k++) order[k] = n - 1 - k;
    // At still holds the plain transpose, so this also checks that old contents are replaced.
    spm32_transposeperm(A, order.data(), At);
    Dense want(m, std::vector<double>(n));
    for (int32_t i = 0; i < m; i++)
      for (int32_t k = 0; k < n; k++) want[i][k] = d[i][order[k]];
    EXPECT_EQ(todense(At), transposed(want, m, n));
    expectlaidout(At);

    // From plain arrays, with and without values, and to plain arrays.
    spm32 *P = spm32_create(f.sys(), f.T(), m, n, A->capacity);
    spm32_transposefrom(n, m, A->nzs, A->start, A->sub, A->val, P);
    EXPECT_EQ(todense(P), transposed(d, m, n));
    // P still has the values of the call above. They are cleared so that the call with null values
    // must leave zeros behind while it lays out the same pattern again.
    spm32_zerovals(P);
    spm32_transposefrom(n, m, A->nzs, A->start, A->sub, nullptr, P);
    for (int64_t p = 0; p < spm32_getnumnz(P); p++) EXPECT_EQ(P->val[p], 0.0);
    // The lengths start at -1 so that an untouched entry differs from a real length of 0. The
    // extra entry keeps the arrays non-empty when m is 0.
    std::vector<int32_t> len(m + 1, -1), idx(A->capacity);
    std::vector<int64_t> st(m + 1);
    std::vector<double> val(A->capacity);
    spm32_transposeto(A, m, n, len.data(), st.data(), idx.data(), val.data());
    // Without columns only the lengths are checked; no element exists whose start would matter.
    if (n == 0)
      for (int32_t r = 0; r < m; r++) EXPECT_EQ(len[r], 0);
    for (int32_t r = 0; r < m && n > 0; r++)
      for (int32_t k = 0; k < len[r]; k++) EXPECT_EQ(val[st[r] + k], d[r][idx[st[r] + k]]);
    spm32_free(&P);
    spm32_free(&B);
    spm32_free(&At);
    spm32_free(&A);
    // spm32_free takes the address of the pointer and clears it.
    EXPECT_EQ(A, nullptr);
  }
}

TEST(Spm32, EmptyTransposeZeroesTarget) {
  Fix f;
  spm32 *A = spm32_create(f.sys(), f.T(), 3, 4, 2);
  spm32 *At = spm32_create(f.sys(), f.T(), 4, 3, 2);
  // Stale counts and starts are planted in the target, so the zeros checked below must come from
  // the transpose itself, even though the source has no elements to move.
  for (int32_t j = 0; j < 4; j++) {
    At->nzs[j] = 9;
    At->start[j] = 9;
  }
  spm32_transpose(A, At);
  for (int32_t j = 0; j < 4; j++) {
    EXPECT_EQ(At->nzs[j], 0);
    EXPECT_EQ(At->start[j], 0);
  }
  spm32_free(&At);
  spm32_free(&A);
}

TEST(Spm32DeathTest, SmallerTargetCapacityStops) {
  Fix f;
  sysenv_setfatalhook(f.sys(), nullptr, lyraxtest::mathfatal_tostderr);
  spm32 *A = spm32_create(f.sys(), f.T(), 2, 2, 10);  // holds no element at all
  // One slot less than the source. Both are empty, so the stop depends on the capacities and not
  // on the number of elements.
  spm32 *At = spm32_create(f.sys(), f.T(), 2, 2, 9);
  // The statement runs in a child process that dies, so both matrices are still alive here and
  // have to be freed.
  EXPECT_DEATH(spm32_transpose(A, At), "Assertion failed at .*spm32.cpp");
  spm32_free(&At);
  spm32_free(&A);
}

TEST(Spm32, ProductsAgainstDense) {
  Fix f;
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(-1, 1);
  for (auto [m, n] : std::vector<std::pair<int32_t, int32_t>>{{6, 4}, {3, 8}, {0, 2}, {5, 0}}) {
    Dense d;
    spm32 *A = randmat(f, rng, m, n, 0.5, &d, true);
    spm32 *At = spm32_duplicate(1, A);
    std::vector<double> x(n), xt(m);
    for (auto &v : x) v = u(rng);
    for (auto &v : xt) v = u(rng);
    for (double beta : {0.0, 1.0, -0.5}) {
      const double alpha = 1.5;
      std::vector<double> y0(m), yt0(n);
      // With beta 0 the target must be overwritten, not scaled: 0 * NAN is NAN and would fail the
      // comparison below. The expected values leave out the old ones for the same reason.
      for (auto &v : y0) v = beta == 0.0 ? NAN : u(rng);
      for (auto &v : yt0) v = beta == 0.0 ? NAN : u(rng);
      std::vector<double> want(m), wantt(n);
      for (int32_t i = 0; i < m; i++) {
        double s = 0;
        for (int32_t j = 0; j < n; j++) s += d[i][j] * x[j];
        want[i] = (beta == 0.0 ? 0.0 : beta * y0[i]) + alpha * s;
      }
      for (int32_t j = 0; j < n; j++) {
        double s = 0;
        for (int32_t i = 0; i < m; i++) s += d[i][j] * xt[i];
        wantt[j] = (beta == 0.0 ? 0.0 : beta * yt0[j]) + alpha * s;
      }
      for (int through = 0; through < 2; through++) {  // A itself, or A none and At
        // The products write into their target, so each way starts from a fresh copy of the same
        // vectors.
        std::vector<double> y = y0, yt = yt0;
        spm32_mult(through ? nullptr : A, through ? At : nullptr, x.data(), y.data(), alpha, beta);
        spm32_multtrans(through ? nullptr : A, through ? At : nullptr, xt.data(), yt.data(), alpha, beta);
        // The elements may be summed in another order than in the dense loop, so the results can
        // differ by rounding.
        for (int32_t i = 0; i < m; i++) EXPECT_NEAR(y[i], want[i], 1e-13) << beta << " " << through;
        for (int32_t j = 0; j < n; j++) EXPECT_NEAR(yt[j], wantt[j], 1e-13) << beta << " " << through;
      }
    }
    spm32_free(&At);
    spm32_free(&A);
  }
}

TEST(Spm32, ColumnKernels) {
  Fix f;
  std::mt19937 rng(3);
  Dense d;
  const int32_t m = 6, n = 5;
  spm32 *A = randmat(f, rng, m, n, 0.6, &d, true);
  std::vector<double> x{1, -2, 3, 0.5, -1, 2};
  double best = 0;
  for (int32_t j = 0; j < n; j++) {
    double s = 0;
    for (int32_t i = 0; i < m; i++) {
      s += d[i][j] * x[i];
      best = std::max(best, std::fabs(d[i][j]));
    }
    EXPECT_NEAR(spm32_dotcol(A, j, x.data()), s, 1e-14);
    std::vector<double> y(m, 1.0);
    spm32_axpycol(A, j, y.data(), 2.0);
    // Starting from ones shows that the column is added to y, and that rows without an element
    // keep their 1.
    for (int32_t i = 0; i < m; i++) EXPECT_DOUBLE_EQ(y[i], 1.0 + 2.0 * d[i][j]);
    std::vector<double> z(m, 7.0);
    spm32_scattercol(A, j, z.data());
    for (int32_t k = 0; k < spm32_getcolnz(A, j); k++) EXPECT_EQ(z[spm32_getcolsub(A, j)[k]], spm32_getcolval(A, j)[k]);
  }
  EXPECT_EQ(spm32_maxabs(A), best);
  std::vector<double> cf{1, 2, 3, 4, 5}, rf{-1, 1, 2, 0.5, 3, 1};
  // From here on the values of A change in place, so the checks against d come first. The element
  // in row 0 of column 1 is multiplied by 2 and then by -1.
  spm32_scalecols(A, cf.data());
  spm32_scalerows(A, rf.data());
  Dense s = todense(A);
  for (int32_t i = 0; i < m; i++)
    for (int32_t j = 0; j < n; j++) EXPECT_DOUBLE_EQ(s[i][j], d[i][j] * cf[j] * rf[i]);
  // The reverse of the scatter: the values of column 0 are taken from x at its row indices, and
  // the pattern stays.
  spm32_gathercol(A, 0, x.data());
  for (int32_t k = 0; k < spm32_getcolnz(A, 0); k++) EXPECT_EQ(spm32_getcolval(A, 0)[k], x[spm32_getcolsub(A, 0)[k]]);
  spm32_zerocol(A, 1);
  for (int32_t k = 0; k < spm32_getcolnz(A, 1); k++) EXPECT_EQ(spm32_getcolval(A, 1)[k], 0.0);
  spm32_free(&A);
}

TEST(Spm32, AatCountIsStrictlyLowerPatternOfAAt) {
  Fix f;
  std::mt19937 rng(4);
  // The single-column case by hand: rows 0, 2, 5.
  {
    // start[0] is not set, so the case relies on spm32_create leaving it at 0.
    spm32 *A = spm32_create(f.sys(), f.T(), 1, 6, 3);
    A->nzs[0] = 3;
    A->sub[0] = 0;
    A->sub[1] = 2;
    A->sub[2] = 5;
    std::vector<int32_t> work(4 * 6 + 2);
    bigint c;
    int64_t count = -1;
    spm32_aatcount(A, &count, &c, (int64_t)work.size(), work.data());
    // The pairs below the diagonal are (2,0), (5,0) and (5,2). The second result adds len * (len +
    // 1) for each column, here 3 * 4 = 12.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(bigint_todouble(&c), 12.0);
    spm32_free(&A);
  }
  for (int trial = 0; trial < 20; trial++) {
    int32_t m = 1 + (int32_t)(rng() % 15), n = 1 + (int32_t)(rng() % 25);  // also wider than tall
    Dense d;
    spm32 *A = randmat(f, rng, m, n, 0.25, &d);
    int64_t want = 0;
    double lensum = 0;
    for (int32_t i = 0; i < m; i++)
      for (int32_t r = i + 1; r < m; r++) {
        // A pair of rows counts once, however many columns they share.
        bool share = false;
        for (int32_t j = 0; j < n; j++) share |= d[i][j] != 0 && d[r][j] != 0;
        want += share;
      }
    for (int32_t j = 0; j < n; j++) lensum += (double)A->nzs[j] * (A->nzs[j] + 1);
    std::vector<int32_t> work(3 * m + 2 * n + 4 * m + n);
    bigint c;
    int64_t count = -1;
    spm32_aatcount(A, &count, &c, (int64_t)work.size(), work.data());
    EXPECT_EQ(count, want);
    EXPECT_EQ(bigint_todouble(&c), lensum);
    spm32_free(&A);
  }
}

TEST(Spm32, DupsubGroupsEqualColumns) {
  Fix f;
  spm32 *A = spm32_create(f.sys(), f.T(), 3, 8, 3);
  A->nzs[0] = A->nzs[1] = A->nzs[2] = 1;
  A->start[1] = 1;
  A->start[2] = 2;
  A->sub[0] = 5;
  A->sub[1] = 5;
  A->sub[2] = 7;
  std::vector<int32_t> list{0, 1, 2}, link(3), work(3), head(8, 0);
  int32_t count = 3;
  spm32_dupsub(A, nullptr, &count, list.data(), link.data(), 3, work.data(), 8, head.data());
  EXPECT_EQ(count, 2);
  // Columns 0 and 1 both hold just row 5, so 0 links to 1. The value 3, one past the last column,
  // ends a chain; column 2 is alone and ends at once.
  EXPECT_EQ(link, (std::vector<int32_t>{1, 3, 3}));
  spm32_free(&A);
}

TEST(Spm32, DuplicateKeepsStartsAndGaps) {
  Fix f;
  std::mt19937 rng(5);
  Dense d;
  spm32 *A = randmat(f, rng, 5, 4, 0.5, &d, true);
  // With 0 as first argument the copy keeps the layout, gaps included; with 1 it is the transpose.
  spm32 *B = spm32_duplicate(0, A);
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(B->capacity, A->capacity);
  for (int32_t j = 0; j < 4; j++) {
    EXPECT_EQ(B->start[j], A->start[j]);
    EXPECT_EQ(B->nzs[j], A->nzs[j]);
  }
  EXPECT_EQ(todense(B), d);
  // A matrix without columns and without capacity must still give real copies, since a null result
  // means failure.
  spm32 *E = spm32_create(f.sys(), f.T(), 0, 3, 0), *E2 = spm32_duplicate(0, E), *E3 = spm32_duplicate(1, E);
  ASSERT_NE(E2, nullptr);
  ASSERT_NE(E3, nullptr);
  EXPECT_EQ(spm32_getnumrow(E2), 3);
  EXPECT_EQ(spm32_getnumcol(E3), 3);
  EXPECT_EQ(spm32_getnumrow(E3), 0);
  for (spm32 **p : {&A, &B, &E, &E2, &E3}) spm32_free(p);
}

TEST(Spm32, OutOfMemoryLeavesNothing) {
  Fix f;
  std::mt19937 rng(6);
  Dense d;
  spm32 *src = randmat(f, rng, 4, 6, 0.5, &d, true);
  sysfile *dev = nullptr;
  int32_t st = 0;
  sysfile_open(f.sys(), "/dev/null", 1, 0, 1, 0, SYSFILE_NONE, 0, &dev, &st);
  ASSERT_EQ(st, 0);
  // The operations are create, plain copy, transposed copy and MATLAB output. Each is repeated
  // with the failure one allocation later, until it gets through.
  for (int op = 0; op < 4; op++)
    for (int64_t n = 1;; n++) {
      FailAlloc fa;
      sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                  lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
      ASSERT_NE(sys, nullptr);
      // Counting from the allocations already made keeps the failure out of sysenv_create.
      fa.fail_at = fa.count + n;
      sysenv *keep = src->sys;
      src->sys = sys;  // the source's allocations (copies, work arrays) go through the failing set
      bool ok;
      if (op < 3) {
        spm32 *r = op == 0 ? spm32_create(sys, f.T(), 6, 4, 20) : spm32_duplicate(op == 2, src);
        ok = r != nullptr;
        if (r && op > 0) EXPECT_EQ(op == 2 ? transposed(todense(r), 6, 4) : todense(r), d);
        // r is null after a failed attempt, and the free has to accept that. It must come before
        // sys is deleted, because r was allocated from it.
        spm32_free(&r);
      } else {
        ok = spm32_writematlab(src, 0, dev, "A") == 1;
      }
      // src outlives this environment and is freed at the end through its own, so the pointer is
      // put back before the deletion.
      src->sys = keep;
      EXPECT_EQ(sysenv_delete(&sys), 0);
      // Checked after the deletion, when the environment's own blocks are gone too; whatever is
      // left was leaked by the operation.
      EXPECT_EQ(fa.live, 0) << op << " " << n;
      if (ok) break;
    }
  sysfile_close(&dev);
  spm32_free(&src);
}

TEST(Spm32, PrintsAndFiles) {
  Fix f;
  spm32 *A = spm32_create(f.sys(), f.T(), 1, 2, 2);
  A->nzs[0] = 1;
  A->sub[0] = 1;
  A->val[0] = 3.0;
  std::string dir = lyraxtest::temp_dir("spm32");
  std::string path = dir + "/t.txt";
  ASSERT_EQ(spm32_writetriplets(A, path.c_str()), 0);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  char line[64];
  // Triplets count from zero: row 1, column 0.
  snprintf(line, sizeof line, "1 0 %24.15e\n", 3.0);
  EXPECT_EQ(ss.str(), std::string("2 1 1\n") + line);
  // Failures are reported: an open that cannot succeed, and a write to a full device.
  EXPECT_EQ(spm32_writetriplets(A, (dir + "/no/such/dir").c_str()), SYSFILE_ERR_OPEN);
  // Opening this device works and only writing fails, which separates the two error codes. Systems
  // without it skip the check.
  if (lyraxtest::file_exists("/dev/full")) EXPECT_EQ(spm32_writetriplets(A, "/dev/full"), SYSFILE_ERR_WRITE);

  f.out.clear();
  spm32_print(A, "A");
  spm32_printcol(A, "A", 0);
  // One counter for each possible column length, 0 to 2. Lengths that no column has are not
  // printed, so one line is expected.
  std::vector<int32_t> work(3);
  spm32_printcollens(A, 3, work.data());
  char want[256];
  snprintf(want, sizeof want, "A. nvec: 1 vlen: 2\n0: %24.16e[1]\nA[0]: %e[1]\n%-8d: %-8d\n", 3.0, 3.0, 1, 1);
  EXPECT_EQ(f.out, want);

  // MATLAB statement: five elements break the arrays after four.
  spm32 *B = spm32_create(f.sys(), f.T(), 2, 3, 5);
  int32_t rows[5] = {0, 2, 0, 1, 2};
  for (int k = 0; k < 5; k++) {
    B->sub[k] = rows[k];
    B->val[k] = k + 1;
  }
  B->nzs[0] = 2;
  B->nzs[1] = 3;
  B->start[1] = 2;
  std::string mpath = dir + "/m.m";
  for (int32_t byrows = 0; byrows < 2; byrows++) {
    sysfile *file = nullptr;
    int32_t st = 0;
    sysfile_open(f.sys(), mpath.c_str(), 1, 0, 1, 0, SYSFILE_NONE, 0, &file, &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(spm32_writematlab(B, byrows, file, "B"), 1);
    // The file is closed before it is read back, so that text still buffered reaches it.
    EXPECT_EQ(sysfile_close(&file), 0);
    std::ifstream mi(mpath);
    std::stringstream ms;
    ms << mi.rdbuf();
    const char *cols = "[1,1,2,2, ...\n2],";
    const char *subs = "[1,3,1,2, ...\n3],";
    // Indices are one-based in the statement, so rows 0, 2, 0, 1, 2 become 1, 3, 1, 2, 3. With
    // byrows set the two index arrays and the sizes trade places, which describes the 2 x 3
    // transpose.
    std::string w = std::string("B = sparse(") + (byrows ? cols : subs) + (byrows ? subs : cols) +
                    "[1.000000e+00,2.000000e+00,3.000000e+00,4.000000e+00, ...\n5.000000e+00]," +
                    (byrows ? "2,3" : "3,2") + ");\n";
    EXPECT_EQ(ms.str(), w);
  }
  std::remove(path.c_str());
  std::remove(mpath.c_str());
  // The directory goes last, since it can only be removed once it is empty.
  std::remove(dir.c_str());
  spm32_free(&B);
  spm32_free(&A);
}

}  // namespace
