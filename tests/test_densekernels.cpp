// Dense kernels of the math environment against naive references, the
// split points of the parallel kernels, and the Cholesky factorizations.
// Every case runs on both builds of the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <vector>

#include "math/mathenvcpu.h"
#include "math/potrf.h"
#include "math/psyrk.h"
#include "math/syrk.h"
#include "math/trmm.h"
#include "math/trsm.h"
#include "support/mathfixture.h"

namespace {

using lyraxtest::MathEnv;
using lyraxtest::maxabsdiff;
using lyraxtest::randmat;
using lyraxtest::refgemm;

// Tests the kernels reached through the function table of a math environment, in both table
// builds. Serial kernels are compared with naive loops; parallel ones are compared with such loops
// or with the serial kernels, for several worker counts. A second fixture copies the table and
// replaces six slots with functions that note sizes and output offset and forward to the real
// kernel, which shows where the work is split. Cholesky factors are judged by multiplying them
// back or by comparing blocked with unblocked ones.
constexpr int32_t kLayouts[] = {MATHENV_COLMAJOR, MATHENV_ROWMAJOR};
constexpr int32_t kTrans[] = {MATHENV_NOTRANS, MATHENV_TRANS};
constexpr int32_t kWorkers[] = {1, 2, 4, 8};

// Member order matters: T is initialised from env, so env has to come first. The fixed seed gives
// a test the same data in each run.
class DenseTest : public testing::TestWithParam<int32_t> {
 protected:
  MathEnv env{GetParam()};
  const mathenv *T = env.T;
  std::mt19937 rng{1234};
};

// Reference of a symmetric rank-k update on the uplo triangle of C.
void refsyrk(int32_t layout, int32_t uplo, int32_t trans, int32_t n, int32_t k, double alpha, const double *A,
             int32_t lda, double beta, double *C, int32_t ldc) {
  // Goes through opat and idx, so one loop serves both layouts and both transpositions; entries
  // outside the uplo triangle keep their old value, as the kernel must leave them.
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      if (uplo == MATHENV_LOWER ? i < j : i > j) continue;
      long double s = 0;
      for (int32_t p = 0; p < k; ++p)
        s += (long double)lyraxtest::opat(layout, trans, A, i, p, lda) * lyraxtest::opat(layout, trans, A, j, p, lda);
      double &c = C[lyraxtest::idx(layout, i, j, ldc)];
      c = (double)(alpha * s + beta * c);
    }
}

TEST_P(DenseTest, GemmAndGemvAgainstReference) {
  // Three different sizes make a swapped dimension show up.
  const int32_t m = 13, n = 9, k = 11;
  for (int32_t layout : kLayouts)
    for (int32_t ta : kTrans)
      for (int32_t tb : kTrans) {
        bool col = layout == MATHENV_COLMAJOR;
        // These are stored sizes, before transposition: op(A) is m x k, so a transposed A is
        // stored as k x m = 11 x 13.
        int32_t ar = ta == MATHENV_TRANS ? k : m, ac = ta == MATHENV_TRANS ? m : k;
        int32_t br = tb == MATHENV_TRANS ? n : k, bc = tb == MATHENV_TRANS ? k : n;
        // The leading dimension counts rows in column-major and columns in row-major storage; the
        // additions 2, 1 and 3 leave gaps that catch a kernel assuming dense storage.
        int32_t lda = (col ? ar : ac) + 2, ldb = (col ? br : bc) + 1, ldc = (col ? m : n) + 3;
        auto A = randmat(rng, (int64_t)lda * (col ? ac : ar));
        auto B = randmat(rng, (int64_t)ldb * (col ? bc : br));
        auto C = randmat(rng, (int64_t)ldc * (col ? n : m));
        // Copied before the call, since beta = -0.3 makes the old C part of the result.
        auto R = C;
        int32_t st = 0;
        T->dgemm(T, layout, ta, tb, m, n, k, 0.7, A.data(), lda, B.data(), ldb, -0.3, C.data(), ldc, &st);
        refgemm(layout, ta, tb, m, n, k, 0.7, A.data(), lda, B.data(), ldb, -0.3, R.data(), ldc);
        EXPECT_EQ(st, 0);
        EXPECT_LT(maxabsdiff(C, R), 1e-13) << layout << " " << ta << " " << tb;
      }
  for (int32_t layout : kLayouts)
    for (int32_t t : kTrans)
      for (int32_t inc : {1, 2, -1}) {
        int32_t lda = layout == MATHENV_COLMAJOR ? m + 1 : n + 1;
        auto A = randmat(rng, (int64_t)lda * (layout == MATHENV_COLMAJOR ? n : m));
        int32_t nx = t == MATHENV_TRANS ? m : n, ny = t == MATHENV_TRANS ? n : m;
        int32_t ai = inc < 0 ? -inc : inc;
        auto x = randmat(rng, (int64_t)nx * ai), y = randmat(rng, (int64_t)ny * ai);
        auto r = y;
        // BLAS reads a negative stride from the far end.
        auto el = [&](int32_t i, int32_t len) { return (size_t)(inc > 0 ? i * inc : (len - 1 - i) * ai); };
        for (int32_t i = 0; i < ny; ++i) {
          double s = 0;
          for (int32_t j = 0; j < nx; ++j)
            s += (t == MATHENV_TRANS ? A[lyraxtest::idx(layout, j, i, lda)] : A[lyraxtest::idx(layout, i, j, lda)]) *
                 x[el(j, nx)];
          r[el(i, ny)] = 1.5 * s + 0.5 * r[el(i, ny)];
        }
        T->dgemv(T, layout, t, m, n, 1.5, A.data(), lda, x.data(), inc, 0.5, y.data(), inc);
        EXPECT_LT(maxabsdiff(y, r), 1e-13) << layout << " " << t << " " << inc;
      }
}

TEST_P(DenseTest, SymmetricAndTriangularKernelsAgainstReference) {
  const int32_t n = 10, k = 7;
  for (int32_t layout : kLayouts)
    for (int32_t uplo : {MATHENV_LOWER, MATHENV_UPPER})
      for (int32_t t : kTrans) {
        bool col = layout == MATHENV_COLMAJOR;
        int32_t ar = t == MATHENV_TRANS ? k : n, ac = t == MATHENV_TRANS ? n : k;
        int32_t lda = (col ? ar : ac) + 1, ldc = n + 2;
        auto A = randmat(rng, (int64_t)lda * (col ? ac : ar)), B = randmat(rng, (int64_t)lda * (col ? ac : ar));
        auto C = randmat(rng, (int64_t)ldc * n), R = C;
        int32_t st = 0;
        T->dsyrk(T, layout, uplo, t, n, k, -1.1, A.data(), lda, 0.4, C.data(), ldc, &st);
        refsyrk(layout, uplo, t, n, k, -1.1, A.data(), lda, 0.4, R.data(), ldc);
        EXPECT_EQ(st, 0);
        EXPECT_LT(maxabsdiff(C, R), 1e-13);
        // syr2k against two general products on the stored triangle.
        auto C2 = randmat(rng, (int64_t)ldc * n), R2 = C2;
        std::vector<double> P(C2.size(), 0.0);
        // With t transposed the product is A^T * B, so the second factor takes the opposite flag.
        int32_t tb = t == MATHENV_TRANS ? MATHENV_NOTRANS : MATHENV_TRANS;
        T->dsyr2k(T, layout, uplo, t, n, k, 0.5, A.data(), lda, B.data(), lda, 2.0, C2.data(), ldc, &st);
        refgemm(layout, t, tb, n, n, k, 0.5, A.data(), lda, B.data(), lda, 0.0, P.data(), ldc);
        for (int32_t i = 0; i < n; ++i)
          for (int32_t j = 0; j < n; ++j) {
            if (uplo == MATHENV_LOWER ? i < j : i > j) continue;
            size_t ij = lyraxtest::idx(layout, i, j, ldc), ji = lyraxtest::idx(layout, j, i, ldc);
            // The rank-2k update is P + P^T; P is formed in full, and its entry (j, i) supplies
            // the transposed term.
            R2[ij] = 2.0 * R2[ij] + P[ij] + P[ji];
          }
        EXPECT_EQ(st, 0);
        EXPECT_LT(maxabsdiff(C2, R2), 1e-13);
      }
  // Triangular solves undo triangular products, on every side, triangle,
  // transposition, diagonal and layout.
  const int32_t m = 9;
  for (int32_t layout : kLayouts)
    for (int32_t side : {MATHENV_LEFT, MATHENV_RIGHT})
      for (int32_t uplo : {MATHENV_LOWER, MATHENV_UPPER})
        for (int32_t t : kTrans)
          for (int32_t diag : {MATHENV_UNIT, MATHENV_NONUNIT}) {
            int32_t na = side == MATHENV_LEFT ? m : n, lda = na + 1;
            int32_t ldb = (layout == MATHENV_COLMAJOR ? m : n) + 2;
            auto A = randmat(rng, (int64_t)lda * na);
            // A diagonal from 4 upwards keeps the triangle well conditioned, so the solve can
            // recover B to 1e-12. In the unit cases the kernels must ignore these values.
            for (int32_t i = 0; i < na; ++i) A[lyraxtest::idx(layout, i, i, lda)] = 4.0 + i;
            auto B = randmat(rng, (int64_t)ldb * (layout == MATHENV_COLMAJOR ? n : m)), X = B;
            int32_t st = 0;
            // The factor 2.0 here and 0.5 in the solve below cancel, so X must return to B.
            T->dtrmm(T, layout, side, uplo, t, diag, m, n, 2.0, A.data(), lda, X.data(), ldb, &st);
            // Reference product on the full triangular matrix.
            std::vector<double> F((size_t)lda * na, 0.0);
            for (int32_t i = 0; i < na; ++i)
              for (int32_t j = 0; j < na; ++j) {
                // The reference needs an explicit triangle: the half outside uplo stays zero, and
                // the unit case puts ones over the stored diagonal.
                bool in = uplo == MATHENV_LOWER ? i >= j : i <= j;
                if (in) F[lyraxtest::idx(layout, i, j, lda)] = A[lyraxtest::idx(layout, i, j, lda)];
                if (i == j && diag == MATHENV_UNIT) F[lyraxtest::idx(layout, i, j, lda)] = 1.0;
              }
            auto R = B;
            if (side == MATHENV_LEFT)
              refgemm(layout, t, MATHENV_NOTRANS, m, n, m, 2.0, F.data(), lda, B.data(), ldb, 0.0, R.data(), ldb);
            else
              refgemm(layout, MATHENV_NOTRANS, t, m, n, n, 2.0, B.data(), ldb, F.data(), lda, 0.0, R.data(), ldb);
            EXPECT_LT(maxabsdiff(X, R), 1e-12);
            T->dtrsm(T, layout, side, uplo, t, diag, m, n, 0.5, A.data(), lda, X.data(), ldb, &st);
            EXPECT_LT(maxabsdiff(X, B), 1e-12);
            EXPECT_EQ(st, 0);
          }
  // Level 2: syr, trsv, symv.
  auto A = randmat(rng, 11 * 10), x = randmat(rng, 10), y = randmat(rng, 10);
  for (int32_t i = 0; i < 10; ++i) A[i + 11 * i] = 3.0;
  for (int32_t uplo : {MATHENV_LOWER, MATHENV_UPPER}) {
    auto S = A;
    T->dsyr(T, MATHENV_COLMAJOR, uplo, 10, 0.5, x.data(), 1, S.data(), 11);
    for (int32_t i = 0; i < 10; ++i)
      for (int32_t j = 0; j < 10; ++j) {
        bool in = uplo == MATHENV_LOWER ? i >= j : i <= j;
        // Entries outside the triangle are checked too: they must equal the old ones.
        EXPECT_NEAR(S[i + 11 * j], A[i + 11 * j] + (in ? 0.5 * x[i] * x[j] : 0.0), 1e-15);
      }
    auto b = x;
    // Solves in place on a copy, so x stays as the right-hand side; multiplying the triangle by b
    // has to give it back.
    T->dtrsv(T, MATHENV_COLMAJOR, uplo, MATHENV_NOTRANS, MATHENV_NONUNIT, 10, A.data(), 11, b.data(), 1);
    for (int32_t i = 0; i < 10; ++i) {
      double s = 0;
      for (int32_t j = 0; j < 10; ++j)
        if (uplo == MATHENV_LOWER ? i >= j : i <= j) s += A[i + 11 * j] * b[j];
      EXPECT_NEAR(s, x[i], 1e-13);
    }
  }
  for (int32_t inc : {1, 2}) {
    auto xs = randmat(rng, 10 * inc), ys = randmat(rng, 10 * inc), r = ys;
    T->dsymv(10, 1.5, A.data(), 11, xs.data(), inc, -0.5, ys.data(), inc);
    for (int32_t i = 0; i < 10; ++i) {
      double s = 0;
      // The reference reads only the lower triangle, column-major, and takes (j, i) for entries
      // above the diagonal; dsymv is given neither a layout nor a triangle, so this is its fixed
      // convention.
      for (int32_t j = 0; j < 10; ++j) s += A[i >= j ? i + 11 * j : j + 11 * i] * xs[j * inc];
      r[i * inc] = 1.5 * s - 0.5 * r[i * inc];
    }
    EXPECT_LT(maxabsdiff(ys, r), 1e-13);
  }
}

// ---------------------------------------------------------------------------
// Split points: a copy of the table whose leaf slots record their calls.
// ---------------------------------------------------------------------------

struct Recorder {
  // Parallel kernels may call the recording slots from several threads, so additions to calls are
  // serialised.
  std::mutex mu;
  const mathenv *real = nullptr;
  const double *base = nullptr;  // offsets of output blocks are taken from here
  std::vector<std::array<int64_t, 5>> calls;  // kind, m, n, k or nthreads, offset
  mathenv table{};
  void add(int64_t kind, int64_t m, int64_t n, int64_t k, const double *out) {
    std::lock_guard<std::mutex> g(mu);
    // The offset counts doubles from base, so in column-major storage row i of column j reads as i
    // + j * ldc.
    calls.push_back({kind, m, n, k, out - base});
  }
  // The order in which threads arrive varies; sorting by kind, sizes and offset makes the list
  // comparable with a fixed one.
  std::vector<std::array<int64_t, 5>> sorted() {
    auto c = calls;
    std::sort(c.begin(), c.end());
    return c;
  }
};
// The table slots are plain function pointers with nowhere to carry a recorder, hence a global. It
// is set for the length of one test, so two recording tests cannot run at the same time.
Recorder *g_rec = nullptr;
enum : int64_t { kGemv = 1, kGemm, kSyrk, kPdgemm, kPotrf, kTrsm };

void rec_dgemv(const mathenv *, int32_t layout, int32_t trans, int32_t m, int32_t n, double alpha, const double *A,
               int32_t lda, const double *x, int32_t incx, double beta, double *y, int32_t incy) {
  g_rec->add(kGemv, m, n, 0, y);
  // The real table is passed on, so whatever the real kernel calls through it is not recorded.
  g_rec->real->dgemv(g_rec->real, layout, trans, m, n, alpha, A, lda, x, incx, beta, y, incy);
}
void rec_dgemm(const mathenv *, int32_t layout, int32_t ta, int32_t tb, int32_t m, int32_t n, int32_t k, double alpha,
               const double *A, int32_t lda, const double *B, int32_t ldb, double beta, double *C, int32_t ldc,
               int32_t *st) {
  g_rec->add(kGemm, m, n, k, C);
  g_rec->real->dgemm(g_rec->real, layout, ta, tb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc, st);
}
void rec_dsyrk(const mathenv *, int32_t layout, int32_t uplo, int32_t trans, int32_t n, int32_t k, double alpha,
               const double *A, int32_t lda, double beta, double *C, int32_t ldc, int32_t *st) {
  g_rec->add(kSyrk, n, n, k, C);
  g_rec->real->dsyrk(g_rec->real, layout, uplo, trans, n, k, alpha, A, lda, beta, C, ldc, st);
}
void rec_pdgemm(const mathenv *T, int32_t nth, int32_t layout, int32_t ta, int32_t tb, int32_t m, int32_t n, int32_t k,
                double alpha, const double *A, int32_t lda, const double *B, int32_t ldb, double beta, double *C,
                int32_t ldc, int32_t *st) {
  g_rec->add(kPdgemm, m, n, nth, C);
  // Unlike the other slots, this one passes on T, the recording table, so the leaf products of the
  // split are recorded as well. The worker count takes the place of k in the record.
  g_rec->real->pdgemm(T, nth, layout, ta, tb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc, st);
}
void rec_potrf(const mathenv *, int32_t uplo, int32_t n, double *A, int32_t lda, int32_t *st) {
  g_rec->add(kPotrf, n, n, 0, A);
  g_rec->real->potrf(g_rec->real, uplo, n, A, lda, st);
}
void rec_dtrsm(const mathenv *, int32_t layout, int32_t side, int32_t uplo, int32_t trans, int32_t diag, int32_t m,
               int32_t n, double alpha, const double *A, int32_t lda, double *B, int32_t ldb, int32_t *st) {
  g_rec->add(kTrsm, m, n, 0, B);
  g_rec->real->dtrsm(g_rec->real, layout, side, uplo, trans, diag, m, n, alpha, A, lda, B, ldb, st);
}

class SplitTest : public DenseTest {
 protected:
  Recorder rec;
  const mathenv *R = nullptr;
  // The whole table is copied and then six slots are replaced, so the other kernels stay real.
  // g_rec has to be set before R is used, as the replacements read it.
  void SetUp() override {
    rec.real = T;
    rec.table = *T;
    rec.table.dgemv = rec_dgemv;
    rec.table.dgemm = rec_dgemm;
    rec.table.dsyrk = rec_dsyrk;
    rec.table.pdgemm = rec_pdgemm;
    rec.table.potrf = rec_potrf;
    rec.table.dtrsm = rec_dtrsm;
    g_rec = &rec;
    R = &rec.table;
  }
  // rec dies with the fixture, so the global must not keep pointing to it.
  void TearDown() override { g_rec = nullptr; }
};

using Calls = std::vector<std::array<int64_t, 5>>;

TEST_P(SplitTest, MatrixVectorSplit) {
  const int32_t m = 1000, n = 1000;
  auto A = randmat(rng, (int64_t)m * n), x = randmat(rng, n);
  std::vector<double> y(m, 0.0);
  rec.base = y.data();
  int32_t st = 0;
  R->pdgemv(R, 8, MATHENV_COLMAJOR, MATHENV_NOTRANS, m, n, 1.0, A.data(), m, x.data(), 1, 0.0, y.data(), 1, &st);
  // In an untransposed column-major product each column contributes to the whole of y; it stays
  // one call even with 8 workers.
  EXPECT_EQ(rec.sorted(), (Calls{{kGemv, 1000, 1000, 0, 0}}));
  rec.calls.clear();
  R->pdgemv(R, 8, MATHENV_ROWMAJOR, MATHENV_NOTRANS, m, n, 1.0, A.data(), n, x.data(), 1, 0.0, y.data(), 1, &st);
  // 496 rows go on splitting with half the workers; the lower 504 rows are one call.
  Calls c = rec.sorted();
  ASSERT_FALSE(c.empty());
  // Sorting puts the largest row count last. 1000 / 2 = 500 is rounded down to 496, a multiple of
  // 8, and the other 504 rows start at y[496].
  EXPECT_EQ(c.back(), (std::array<int64_t, 5>{kGemv, 504, 1000, 0, 496}));
  int64_t rows = 0;
  // The pieces together must have as many rows as y, whatever the number of calls.
  for (auto &k : c) rows += k[1];
  EXPECT_EQ(rows, 1000);
  EXPECT_EQ(c.front(), (std::array<int64_t, 5>{kGemv, 120, 1000, 0, 0}));  // 496 -> 248 -> 120 at 1 worker
  // Small products and transposed row-major products stay serial.
  rec.calls.clear();
  R->pdgemv(R, 8, MATHENV_ROWMAJOR, MATHENV_NOTRANS, 100, 100, 1.0, A.data(), 100, x.data(), 1, 0.0, y.data(), 1, &st);
  R->pdgemv(R, 8, MATHENV_ROWMAJOR, MATHENV_TRANS, 100, 200, 1.0, A.data(), 200, x.data(), 1, 0.0, y.data(), 1, &st);
  // One leaf call for each of the two products.
  EXPECT_EQ(rec.calls.size(), 2u);
}

TEST_P(SplitTest, MatrixProductSplit) {
  auto A = randmat(rng, 40 * 40), B = randmat(rng, 40 * 40);
  std::vector<double> C(40 * 40, 0.0);
  rec.base = C.data();
  int32_t st = 0;
  R->pdgemm(R, 2, MATHENV_COLMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, 32, 32, 32, 1.0, A.data(), 40, B.data(), 40, 0.0,
            C.data(), 40, &st);
  // 32 x 32 x 32 = 32,768 multiply-adds is not above the limit: one serial call.
  EXPECT_EQ(rec.sorted(), (Calls{{kGemm, 32, 32, 32, 0}, {kPdgemm, 32, 32, 2, 0}}));
  rec.calls.clear();
  // 33 * 33 * 33 = 35,937 is above the limit. The 33 columns split at 16, so the second part of C
  // starts 16 columns of 40 later, at 640.
  R->pdgemm(R, 2, MATHENV_COLMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, 33, 33, 33, 1.0, A.data(), 40, B.data(), 40, 0.0,
            C.data(), 40, &st);
  Calls c;
  // Only leaf products matter here; the entry made by the pdgemm slot itself is dropped.
  for (auto &k : rec.sorted())
    if (k[0] == kGemm) c.push_back(k);
  EXPECT_EQ(c, (Calls{{kGemm, 33, 16, 33, 0}, {kGemm, 33, 17, 33, 16 * 40}}));
  // More rows than columns: the rows are split (row-major: by rows of C).
  rec.calls.clear();
  R->pdgemm(R, 2, MATHENV_ROWMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, 40, 33, 33, 1.0, A.data(), 40, B.data(), 40, 0.0,
            C.data(), 40, &st);
  c.clear();
  for (auto &k : rec.sorted())
    if (k[0] == kGemm) c.push_back(k);
  // 40 rows split at 16, not 20: half is rounded down to a multiple of 8, which leaves 24 for the
  // second call.
  EXPECT_EQ(c, (Calls{{kGemm, 16, 33, 33, 0}, {kGemm, 24, 33, 33, 16 * 40}}));
}

TEST_P(SplitTest, RankKSplit) {
  const int32_t n = 100, k = 50;
  auto A = randmat(rng, n * k);
  std::vector<double> C(n * n, 0.0);
  rec.base = C.data();
  int32_t st = 0;
  R->psyrk(R, 4, MATHENV_COLMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, n, k, 1.0, A.data(), n, 0.0, C.data(), n, &st);
  Calls c = rec.sorted();
  // C11 of 52 rows and C22 of 48 rows, serial; the 48 x 52 product gets 2 workers.
  Calls want = {{kGemm, 48, 24, 50, 52}, {kGemm, 48, 28, 50, 52 + 24 * n}, {kSyrk, 48, 48, 50, 52 + 52 * n},
                {kSyrk, 52, 52, 50, 0}, {kPdgemm, 48, 52, 2, 52}};
  // The two parts of the 48 x 52 block start in row 52 at columns 0 and 24: half of 52 is 26,
  // rounded down to 24. Sorting brings this list into the order of the recorded one.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(c, want);
}

TEST_P(SplitTest, BlockedCholeskySplit) {
  // Half of 40 is 20, which rounds down to 16; the trailing block starts at 16 + 16 * 40 = 656,
  // and the block to be solved at row 16 of column 0.
  const int32_t n = 40;
  auto A = lyraxtest::randspd(rng, n);
  rec.base = A.data();
  int32_t st = 0;
  R->potrfblocked(R, 2, MATHENV_LOWER, n, A.data(), n, &st);
  EXPECT_EQ(st, 0);
  Calls c;
  // The update of the trailing block is left out, so the test pins only where the factorization
  // itself splits.
  for (auto &k : rec.sorted())
    if (k[0] == kPotrf || k[0] == kTrsm) c.push_back(k);
  // Leading block 16, trailing block 24; the solve of the 24 x 16 block below.
  EXPECT_EQ(c, (Calls{{kPotrf, 16, 16, 0, 0}, {kPotrf, 24, 24, 0, 16 + 16 * n}, {kTrsm, 24, 16, 0, 16}}));
}

// ---------------------------------------------------------------------------
// Parallel kernels give the serial result (to rounding) for every worker
// count, and match the references.
// ---------------------------------------------------------------------------

TEST_P(DenseTest, ParallelProductsForEveryWorkerCount) {
  // 150 * 130 * 90 = 1,755,000 multiply-adds lie far above the 32,768 limit, so more than one
  // worker means a split product.
  const int32_t m = 150, n = 130, k = 90;
  for (int32_t layout : kLayouts)
    for (int32_t ta : kTrans)
      for (int32_t tb : kTrans) {
        bool col = layout == MATHENV_COLMAJOR;
        int32_t lda = col ? (ta == MATHENV_TRANS ? k : m) : (ta == MATHENV_TRANS ? m : k);
        int32_t ldb = col ? (tb == MATHENV_TRANS ? n : k) : (tb == MATHENV_TRANS ? k : n);
        int32_t ldc = col ? m : n;
        auto A = randmat(rng, (int64_t)m * k), B = randmat(rng, (int64_t)k * n), C0 = randmat(rng, (int64_t)m * n);
        auto R = C0;
        // One reference serves all worker counts, as the expected result does not depend on them.
        refgemm(layout, ta, tb, m, n, k, 1.0, A.data(), lda, B.data(), ldb, 0.5, R.data(), ldc);
        for (int32_t w : kWorkers) {
          auto C = C0;
          int32_t st = 0;
          T->pdgemm(T, w, layout, ta, tb, m, n, k, 1.0, A.data(), lda, B.data(), ldb, 0.5, C.data(), ldc, &st);
          EXPECT_EQ(st, 0);
          EXPECT_LT(maxabsdiff(C, R), 1e-12) << "workers " << w;
        }
      }
  const int32_t gm = 300, gn = 200;
  auto A = randmat(rng, gm * gn), x = randmat(rng, gm), y0 = randmat(rng, gm);
  for (int32_t layout : kLayouts) {
    auto r = y0;
    // The same buffer is read as a 300 x 200 matrix in both layouts, with a leading dimension of
    // 300 or 200; x has 300 entries, of which 200 are used.
    int32_t lda = layout == MATHENV_COLMAJOR ? gm : gn;
    for (int32_t i = 0; i < gm; ++i) {
      double s = 0;
      for (int32_t j = 0; j < gn; ++j) s += A[lyraxtest::idx(layout, i, j, lda)] * x[j];
      r[i] = 2.0 * s - r[i];
    }
    for (int32_t w : kWorkers) {
      auto y = y0;
      int32_t st = 0;
      T->pdgemv(T, w, layout, MATHENV_NOTRANS, gm, gn, 2.0, A.data(), lda, x.data(), 1, -1.0, y.data(), 1, &st);
      EXPECT_LT(maxabsdiff(y, r), 1e-12) << "workers " << w;
    }
  }
}

TEST_P(DenseTest, ParallelRankKForEveryWorkerCount) {
  const int32_t n = 140, k = 60;
  for (int32_t layout : kLayouts)
    for (int32_t t : kTrans) {
      bool col = layout == MATHENV_COLMAJOR;
      // op(A) is n x k: column-major untransposed and row-major transposed storage both step by n,
      // the other two combinations by k.
      int32_t lda = col == (t == MATHENV_NOTRANS) ? n : k;
      auto A = randmat(rng, (int64_t)n * k), C0 = randmat(rng, (int64_t)n * n), R = C0;
      refsyrk(layout, MATHENV_LOWER, t, n, k, -1.0, A.data(), lda, 1.0, R.data(), n);
      // A worker count of 0 is accepted too and must give the same result.
      for (int32_t w : {1, 2, 4, 8, 0}) {
        auto C = C0;
        int32_t st = 0;
        T->psyrk(T, w, layout, MATHENV_LOWER, t, n, k, -1.0, A.data(), lda, 1.0, C.data(), n, &st);
        EXPECT_EQ(st, 0);
        // C and R both start as C0, so the comparison also covers the upper triangle, which
        // neither may change.
        EXPECT_LT(maxabsdiff(C, R), 1e-12) << layout << " " << t << " workers " << w;
      }
    }
  // The trapezoidal driver and its serial kernel: C is n x l.
  for (auto [nn, kk, l] : {std::array<int32_t, 3>{200, 30, 70}, {50, 3, 20}, {80, 8, 80}}) {
    for (int32_t layout : kLayouts) {
      bool col = layout == MATHENV_COLMAJOR;
      // C has nn rows and l columns, so its leading dimension is nn in column-major but only l in
      // row-major storage.
      int32_t lda = col ? nn : kk, ldc = col ? nn : l;
      auto A = randmat(rng, (int64_t)nn * kk), C0 = randmat(rng, (int64_t)nn * l), Rf = C0;
      // Reference: lower triangle of the top l x l block and the full rectangle below.
      for (int32_t i = 0; i < nn; ++i)
        for (int32_t j = 0; j < l && j <= i; ++j) {
          double s = 0;
          for (int32_t p = 0; p < kk; ++p) s += A[lyraxtest::idx(layout, i, p, lda)] * A[lyraxtest::idx(layout, j, p, lda)];
          Rf[lyraxtest::idx(layout, i, j, ldc)] += 0.5 * s;
        }
      for (int32_t w : kWorkers) {
        auto C = C0;
        int32_t st = 0;
        T->psyrkdriver(T, w, layout, MATHENV_LOWER, MATHENV_NOTRANS, nn, kk, l, 0.5, A.data(), lda, 1.0, C.data(), ldc,
                       &st);
        EXPECT_EQ(st, 0);
        EXPECT_LT(maxabsdiff(C, Rf), 1e-12) << nn << " " << kk << " " << l << " workers " << w;
      }
      auto C = C0;
      int32_t st = 0;
      // The serial kernel takes alpha, beta and l in front of the arrays, unlike the driver; it
      // must give the same trapezoid.
      T->syrkkernel(T, layout, MATHENV_LOWER, MATHENV_NOTRANS, nn, kk, 0.5, 1.0, l, A.data(), lda, C.data(), ldc, &st);
      EXPECT_LT(maxabsdiff(C, Rf), 1e-12);
    }
  }
}

// The trapezoidal driver honours beta on its serial path as on its parallel
// one, and stops on an inconsistent panel.
TEST_P(DenseTest, TrapezoidalDriverBetaAndBadPanels) {
  for (auto [nn, kk, l] : {std::array<int32_t, 3>{40, 3, 10}, {120, 16, 40}}) {
    auto A = randmat(rng, (int64_t)nn * kk), C0 = randmat(rng, (int64_t)nn * l), Rf = C0;
    for (int32_t i = 0; i < nn; ++i)
      for (int32_t j = 0; j < l && j <= i; ++j) {
        double s = 0;
        for (int32_t p = 0; p < kk; ++p) s += A[i + (size_t)p * nn] * A[j + (size_t)p * nn];
        // Alpha 2 and beta 0.5 both differ from 1, so a path that drops either one fails.
        Rf[i + (size_t)j * nn] = 2.0 * s + 0.5 * Rf[i + (size_t)j * nn];
      }
    auto C = C0;
    int32_t st = 0;
    T->psyrkdriver(T, 4, MATHENV_COLMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, nn, kk, l, 2.0, A.data(), nn, 0.5, C.data(),
                   nn, &st);
    EXPECT_LT(maxabsdiff(C, Rf), 1e-12) << nn;
  }
  if (GetParam() != lyraxtest::kCblasClass) return;  // the checks are shared code: once is enough
  std::vector<double> A(100 * 10, 1.0), C(100 * 100, 0.0);
  int32_t st = 0;
  // Row-major C needs a leading dimension of at least l = 20, and 10 is too small; the second call
  // asks for more columns than rows, 80 against 70. Both have to stop with the sizes in the
  // message.
  EXPECT_DEATH(T->psyrkdriver(T, 2, MATHENV_ROWMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, 100, 10, 20, 1.0, A.data(), 10,
                              1.0, C.data(), 10, &st),
               "n: 100 k: 10 l: 20 ldC: 10");
  EXPECT_DEATH(T->psyrkdriver(T, 2, MATHENV_COLMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, 70, 10, 80, 1.0, A.data(), 100,
                              1.0, C.data(), 100, &st),
               "n: 70 k: 10 l: 80");
}

// L^T A L by the one-pass congruence against a long-double product of the
// full matrices, for orders below, at and above LAPACK's block size; the
// strict upper triangle of A (spoiled here) is neither read nor written.
TEST_P(DenseTest, LowerCongruenceAgainstReference) {
  for (int32_t n : {1, 2, 7, 64, 65, 150}) {
    auto A = randmat(rng, (int64_t)n * n), L = randmat(rng, (int64_t)n * n);
    // Makes A symmetric from its lower triangle for the reference, which reads all of it, and
    // keeps the diagonal of L at 2 or more.
    for (int32_t j = 0; j < n; ++j) {
      L[j + (size_t)j * n] = 2.0 + std::fabs(L[j + (size_t)j * n]);
      for (int32_t i = 0; i < j; ++i) A[i + (size_t)j * n] = A[j + (size_t)i * n];
    }
    auto W = A;
    // Only the copy W is spoiled, so A stays good for the reference; a kernel that read 1e30 would
    // miss the tolerance, and one that wrote there would miss the equality below.
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = 0; i < j; ++i) W[i + (size_t)j * n] = 1e30;
    int32_t st = 0;
    trmm_lowercongruence(T, n, L.data(), n, W.data(), n, &st);
    EXPECT_EQ(st, 0);
    // L is random above the diagonal as well; the reference has to treat that part as zero.
    auto Lat = [&](int32_t i, int32_t j) { return i >= j ? (long double)L[i + (size_t)j * n] : 0.0L; };
    double worst = 0.0, scale = 0.0;
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = 0; i < n; ++i) {
        if (i < j) {
          EXPECT_EQ(W[i + (size_t)j * n], 1e30);
          continue;
        }
        long double s = 0;
        // Entry (i, j) of L^T A L is the double sum of L(p, i) A(p, q) L(q, j).
        for (int32_t p = 0; p < n; ++p)
          for (int32_t q = 0; q < n; ++q) s += Lat(p, i) * A[p + (size_t)q * n] * Lat(q, j);
        worst = std::fmax(worst, std::fabs((double)s - W[i + (size_t)j * n]));
        scale = std::fmax(scale, std::fabs((double)s));
      }
    // The bound follows the order and the largest entry of the result, as rounding does.
    EXPECT_LE(worst, 1e-13 * std::fmax(1.0, scale) * n) << n;
  }
}

TEST_P(DenseTest, ParallelTriangularForEveryWorkerCount) {
  const int32_t m = 200, n = 150;
  for (int32_t side : {MATHENV_LEFT, MATHENV_RIGHT})
    for (int32_t uplo : {MATHENV_LOWER, MATHENV_UPPER})
      for (int32_t t : kTrans) {
        int32_t na = side == MATHENV_LEFT ? m : n;
        auto A = randmat(rng, (int64_t)na * na);
        for (int32_t i = 0; i < na; ++i) A[i + (size_t)i * na] = 8.0;
        auto B = randmat(rng, (int64_t)m * n);
        auto X1 = B, P1 = B;
        int32_t st = 0;
        // The serial kernels, checked against naive loops above, give the reference here.
        T->dtrsm(T, MATHENV_COLMAJOR, side, uplo, t, MATHENV_NONUNIT, m, n, 1.5, A.data(), na, X1.data(), m, &st);
        T->dtrmm(T, MATHENV_COLMAJOR, side, uplo, t, MATHENV_NONUNIT, m, n, 1.5, A.data(), na, P1.data(), m, &st);
        for (int32_t w : {2, 4, 8, 0}) {
          auto X = B, P = B;
          T->ptrsm(T, w, MATHENV_COLMAJOR, side, uplo, t, MATHENV_NONUNIT, m, n, 1.5, A.data(), na, X.data(), m, &st);
          T->ptrmm(T, w, MATHENV_COLMAJOR, side, uplo, t, MATHENV_NONUNIT, m, n, 1.5, A.data(), na, P.data(), m, &st);
          EXPECT_LT(maxabsdiff(X, X1), 1e-12) << "workers " << w;
          EXPECT_LT(maxabsdiff(P, P1), 1e-12) << "workers " << w;
        }
        EXPECT_EQ(st, 0);
      }
  // Row-major: the left-side untransposed solve is done as a column-major one.
  auto A = randmat(rng, 100 * 100), B = randmat(rng, 100 * 80);
  // Steps of 101 through a 100 x 100 array hit the diagonal.
  for (int32_t i = 0; i < 100; ++i) A[i * 101] = 8.0;
  auto X1 = B, X2 = B;
  int32_t st = 0;
  T->dtrsm(T, MATHENV_ROWMAJOR, MATHENV_LEFT, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT, 100, 80, 1.0, A.data(),
           100, X1.data(), 80, &st);
  T->ptrsm(T, 2, MATHENV_ROWMAJOR, MATHENV_LEFT, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT, 100, 80, 1.0,
           A.data(), 100, X2.data(), 80, &st);
  EXPECT_LT(maxabsdiff(X1, X2), 1e-12);
  if (GetParam() == lyraxtest::kCblasClass) {  // shared code: once is enough
  // Of the row-major cases tried with two workers, only the left untransposed solve is taken; the
  // right-side solve and the product have to stop in an assertion.
  EXPECT_DEATH(T->ptrsm(T, 2, MATHENV_ROWMAJOR, MATHENV_RIGHT, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT, 100,
                        80, 1.0, A.data(), 100, X2.data(), 80, &st),
               "Assertion failed");
  EXPECT_DEATH(T->ptrmm(T, 2, MATHENV_ROWMAJOR, MATHENV_LEFT, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT, 100,
                        80, 1.0, A.data(), 100, X2.data(), 80, &st),
               "Assertion failed");
  }
  // One worker: any side goes straight to the serial solve, row-major included.
  auto X3 = B, X4 = B;
  T->dtrsm(T, MATHENV_ROWMAJOR, MATHENV_RIGHT, MATHENV_LOWER, MATHENV_TRANS, MATHENV_NONUNIT, 80, 100, 1.0, A.data(),
           100, X3.data(), 100, &st);
  T->ptrsm(T, 1, MATHENV_ROWMAJOR, MATHENV_RIGHT, MATHENV_LOWER, MATHENV_TRANS, MATHENV_NONUNIT, 80, 100, 1.0,
           A.data(), 100, X4.data(), 100, &st);
  // Exact equality is asked for, as with one worker both names end in the same serial solve.
  EXPECT_EQ(X3, X4);
}

// ---------------------------------------------------------------------------
// Cholesky.
// ---------------------------------------------------------------------------

// max |L*L^T - A| / max |A| over the uplo triangle, L taken from F.
double cholresidual(int32_t uplo, int32_t n, const std::vector<double> &A, const std::vector<double> &F) {
  // Rows i and j of L meet only up to column j, as L is zero beyond its diagonal. For the upper
  // form F holds L^T, so L(i, p) is read at F[p + i * n].
  double num = 0, den = 0;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      long double s = 0;
      for (int32_t p = 0; p <= j; ++p) {
        double lip = uplo == MATHENV_LOWER ? F[i + (size_t)p * n] : F[p + (size_t)i * n];
        double ljp = uplo == MATHENV_LOWER ? F[j + (size_t)p * n] : F[p + (size_t)j * n];
        s += (long double)lip * ljp;
      }
      num = std::fmax(num, std::fabs((double)s - A[i + (size_t)j * n]));
      den = std::fmax(den, std::fabs(A[i + (size_t)j * n]));
    }
  return num / den;
}

TEST_P(DenseTest, CholeskyReproducesTheMatrix) {
  for (int32_t n : {1, 5, 33, 120}) {
    auto A = lyraxtest::randspd(rng, n);
    for (int32_t uplo : {MATHENV_LOWER, MATHENV_UPPER}) {
      auto F = A;
      int32_t st = 0;
      T->potrf(T, uplo, n, F.data(), n, &st);
      EXPECT_EQ(st, 0);
      // The bound grows with the order: for n = 120 it is 2400 epsilon, about 5.3e-13.
      EXPECT_LT(cholresidual(uplo, n, A, F), 20 * n * DBL_EPSILON) << n;
      // The other triangle is not touched.
      for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < j; ++i) {
          // i < j runs over the triangle opposite to uplo: entry (i, j) for the lower form, (j, i)
          // for the upper one.
          size_t o = uplo == MATHENV_LOWER ? i + (size_t)j * n : j + (size_t)i * n;
          EXPECT_EQ(F[o], A[o]);
        }
    }
    for (int32_t w : kWorkers) {
      auto F = A;
      int32_t st = 0;
      T->potrfblocked(T, w, MATHENV_LOWER, n, F.data(), n, &st);
      EXPECT_EQ(st, 0);
      EXPECT_LT(cholresidual(MATHENV_LOWER, n, A, F), 20 * n * DBL_EPSILON) << n << " workers " << w;
    }
  }
  // Blocked and unblocked factors agree to rounding for every worker count.
  const int32_t n = 300;
  auto A = lyraxtest::randspd(rng, n), F1 = A;
  int32_t st = 0;
  T->potrf(T, MATHENV_LOWER, n, F1.data(), n, &st);
  for (int32_t w : {2, 4, 8, 0}) {
    auto F = A;
    T->potrfblocked(T, w, MATHENV_LOWER, n, F.data(), n, &st);
    double d = 0;
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = j; i < n; ++i) d = std::fmax(d, std::fabs(F[i + (size_t)j * n] - F1[i + (size_t)j * n]));
    // Different worker counts may split at other places and so round differently; hence a
    // tolerance, not equality.
    EXPECT_LT(d, 1e-12) << "workers " << w;
  }
  EXPECT_EQ(st, 0);
}

// A large case, checked through the identity L*(L^T*x) = A*x on random x.
TEST_P(DenseTest, CholeskyOfOrder2000) {
  const int32_t n = 2000;
  // Symmetric and diagonally dominant, hence positive definite.
  std::vector<double> A = randmat(rng, (int64_t)n * n);
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = 0; i < j; ++i) A[i + (size_t)j * n] = A[j + (size_t)i * n];
    A[j + (size_t)j * n] = n;
  }
  auto F = A;
  int32_t st = 0;
  T->potrfblocked(T, 8, MATHENV_LOWER, n, F.data(), n, &st);
  ASSERT_EQ(st, 0);
  // Products with a vector cost order n^2 each, where forming L * L^T would cost order n^3.
  for (int rep = 0; rep < 2; ++rep) {
    auto x = randmat(rng, n);
    std::vector<double> t(n, 0.0), lt(n, 0.0), ax(n, 0.0);
    // Row i of L^T is column i of F from the diagonal down; what lies above the diagonal of F is
    // no part of L and is not read.
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = i; j < n; ++j) t[i] += F[j + (size_t)i * n] * x[j];  // L^T x
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j <= i; ++j) lt[i] += F[i + (size_t)j * n] * t[j];
    double num = 0, anorm = 0, xnorm = 0;
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < n; ++j) ax[i] += A[i + (size_t)j * n] * x[j];
      xnorm = std::fmax(xnorm, std::fabs(x[i]));
    }
    for (int32_t i = 0; i < n; ++i) {
      num = std::fmax(num, std::fabs(lt[i] - ax[i]));
      double row = 0;
      for (int32_t j = 0; j < n; ++j) row += std::fabs(A[i + (size_t)j * n]);
      anorm = std::fmax(anorm, row);
    }
    // Dividing by the largest row sum of |A| and the largest |x| makes the error relative to the
    // size A * x can reach.
    EXPECT_LT(num / (anorm * xnorm), 100 * DBL_EPSILON);
  }
}

TEST_P(DenseTest, CholeskyFailures) {
  // A zero pivot in column 20 gives code 3 whatever the worker count.
  const int32_t n = 60;
  auto A = lyraxtest::randspd(rng, n);
  // With row 20 zero, L has zeros there left of the diagonal, so the pivot is exactly 0 in
  // whichever block the column falls.
  for (int32_t i = 0; i < n; ++i) A[20 + (size_t)i * n] = A[i + 20 * (size_t)n] = 0.0;
  for (int32_t w : {1, 2, 4, 8}) {
    auto F = A;
    int32_t st = 0;
    T->potrfblocked(T, w, MATHENV_LOWER, n, F.data(), n, &st);
    EXPECT_EQ(st, MATHENV_ST_NOTPOSDEF) << "workers " << w;
  }
  for (int32_t uplo : {MATHENV_LOWER, MATHENV_UPPER}) {
    auto F = A;
    int32_t st = 0;
    T->potrf(T, uplo, n, F.data(), n, &st);
    EXPECT_EQ(st, MATHENV_ST_NOTPOSDEF);
  }
  double N[4] = {1.0, std::nan(""), std::nan(""), 1.0};
  int32_t st = 0;
  // The NaN reaches the second pivot through 1 - NaN * NaN. Comparisons with NaN are false, so the
  // pivot test has to be one that passes only for a positive pivot.
  T->potrf(T, MATHENV_LOWER, 2, N, 2, &st);
  EXPECT_EQ(st, MATHENV_ST_NOTPOSDEF);
  // An earlier code stays; the factorization still runs.
  auto B = lyraxtest::randspd(rng, 100), F = B;
  st = 1;
  T->potrfblocked(T, 2, MATHENV_LOWER, 100, F.data(), 100, &st);
  EXPECT_EQ(st, 1);
  EXPECT_LT(cholresidual(MATHENV_LOWER, 100, B, F), 2000 * DBL_EPSILON);
  // Illegal sizes: code 2, nothing touched.
  st = 0;
  // A leading dimension of 2 cannot hold columns of length 3.
  T->potrf(T, MATHENV_LOWER, 3, F.data(), 2, &st);
  EXPECT_EQ(st, MATHENV_ST_ARGUMENT);
  // 7 is neither of the two triangle flags, and this ends in an assertion, not in a status.
  EXPECT_DEATH(T->potrf(T, 7, 3, F.data(), 3, &st), "Assertion failed");
}

// Runs each DenseTest case once per table build; classname supplies the suffix of the test names.
INSTANTIATE_TEST_SUITE_P(Builds, DenseTest, testing::Values(lyraxtest::kBlisClass, lyraxtest::kCblasClass),
                         lyraxtest::classname);
// SplitTest inherits the fixture of DenseTest but not its cases, so it needs an instantiation of
// its own.
INSTANTIATE_TEST_SUITE_P(Builds, SplitTest, testing::Values(lyraxtest::kBlisClass, lyraxtest::kCblasClass),
                         lyraxtest::classname);

}  // namespace
