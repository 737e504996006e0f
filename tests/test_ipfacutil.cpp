// Packed and full triangular helpers against LAPACK's own conversions and
// triangular product and against dense products written out here.
#include <cblas.h>
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <random>
#include <vector>

#include "homo/ipfacutil.h"

namespace {

using Vec = std::vector<double>;

// Draws len values from [-1, 1) and advances the caller's generator, so successive calls give
// different data while the fixed seed in each test keeps a run repeatable.
Vec randvec(std::mt19937 &rng, size_t len) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec v(len);
  for (auto &x : v) x = u(rng);
  return v;
}

// Counts one triangle with its diagonal: n = 3 gives 3 * 4 / 2 = 6. The cast comes first so that
// the product is formed in size_t, not int.
size_t packlen(int n) { return (size_t)n * (n + 1) / 2; }

// Packed lower triangle of a full matrix through LAPACK.
Vec lapackpack(int n, const Vec &F) {
  Vec P(packlen(n));
  EXPECT_EQ(LAPACKE_dtrttp(LAPACK_COL_MAJOR, 'L', n, F.data(), n, P.data()), 0);
  return P;
}

const int kOrders[] = {1, 2, 3, 7, 16};

TEST(Ipfacutil, ConversionsMatchLapack) {
  std::mt19937 rng(11);
  for (int n : kOrders) {
    SCOPED_TRACE(n);
    Vec P = randvec(rng, packlen(n));
    Vec ref((size_t)n * n, 0.0);
    ASSERT_EQ(LAPACKE_dtpttr(LAPACK_COL_MAJOR, 'L', n, P.data(), ref.data(), n), 0);
    // The strict upper triangle keeps what it held.
    Vec F((size_t)n * n, 7.5);
    ipfacutil_packedtofull(n, F.data(), P.data());
    for (int c = 0; c < n; c++)
      for (int r = 0; r < n; r++) EXPECT_EQ(F[r + (size_t)c * n], r >= c ? ref[r + (size_t)c * n] : 7.5);
    // Q starts as NaN, which compares unequal even to itself, so an entry the conversion leaves
    // unwritten fails the exact comparison below.
    Vec G = randvec(rng, (size_t)n * n), Q(packlen(n), NAN);
    ipfacutil_fulltopacked(n, Q.data(), G.data());
    EXPECT_EQ(Q, lapackpack(n, G));
  }
}

TEST(Ipfacutil, SparseTimesDense) {
  std::mt19937 rng(12);
  // An entry is kept on a draw of 0 out of 0, 1 and 2, so about a third of S is filled and a
  // column may well be empty.
  std::uniform_int_distribution<int> coin(0, 2);
  for (int n : kOrders) {
    SCOPED_TRACE(n);
    // Columns of S with a gap of one unused slot between them, rows unsorted.
    std::vector<int64_t> starts(n);
    std::vector<int32_t> lengths(n), idx;
    Vec val, S((size_t)n * n, 0.0);
    for (int j = 0; j < n; j++) {
      // The slot in front of each column holds row -1 and a NaN, so a kernel that reads across a
      // gap spoils its result. starts[j] is taken after this push and therefore names the first
      // real entry; starts[0] is 1.
      idx.push_back(-1);
      val.push_back(NAN);
      starts[j] = (int64_t)idx.size();
      for (int r = n - 1; r >= 0; r--)
        if (coin(rng) == 0) {
          double v = randvec(rng, 1)[0];
          idx.push_back(r);
          val.push_back(v);
          S[r + (size_t)j * n] = v;
        }
      lengths[j] = (int32_t)(idx.size() - starts[j]);
    }
    // With R full of NaN, a kernel that adds to the old contents instead of overwriting them fails
    // the tolerance check.
    Vec B = randvec(rng, (size_t)n * n), R((size_t)n * n, NAN), ref((size_t)n * n);
    ipfacutil_sparsetimesdense(nullptr, n, R.data(), starts.data(), lengths.data(), idx.data(), val.data(), B.data());
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, S.data(), n, B.data(), n, 0.0, ref.data(), n);
    for (size_t i = 0; i < R.size(); i++) EXPECT_NEAR(R[i], ref[i], 1e-14) << i;
  }
}

TEST(Ipfacutil, LowerTimesDenseIgnoresUpper) {
  std::mt19937 rng(13);
  for (int n : kOrders) {
    SCOPED_TRACE(n);
    Vec L = randvec(rng, (size_t)n * n), B = randvec(rng, (size_t)n * n), R((size_t)n * n, NAN);
    // The copy carries NaN above the diagonal, so one read from there would reach the product; the
    // reference below uses L itself.
    Vec Lnan = L;
    for (int c = 0; c < n; c++)
      for (int r = 0; r < c; r++) Lnan[r + (size_t)c * n] = NAN;
    ipfacutil_lowertimesdense(n, R.data(), Lnan.data(), B.data());
    Vec ref = B;
    // dtrmm replaces its right-hand matrix by the product, which is why ref begins as a copy of B.
    cblas_dtrmm(CblasColMajor, CblasLeft, CblasLower, CblasNoTrans, CblasNonUnit, n, n, 1.0, L.data(), n, ref.data(),
                n);
    for (size_t i = 0; i < R.size(); i++) EXPECT_NEAR(R[i], ref[i], 1e-14) << i;
  }
}

TEST(Ipfacutil, Symmetrize) {
  std::mt19937 rng(14);
  for (int n : kOrders) {
    SCOPED_TRACE(n);
    Vec M = randvec(rng, (size_t)n * n), half((size_t)n * n);
    // The comparisons with half can be exact because a sum of two values does not depend on their
    // order and halving adds no rounding at these magnitudes.
    for (int c = 0; c < n; c++)
      for (int r = 0; r < n; r++) half[r + (size_t)c * n] = (M[r + (size_t)c * n] + M[c + (size_t)r * n]) * 0.5;
    Vec P(packlen(n), NAN);
    ipfacutil_symmetrizepacked(n, P.data(), M.data());
    EXPECT_EQ(P, lapackpack(n, half));
    // Full form: lower triangle as above, strict upper untouched; also in place.
    Vec D((size_t)n * n, -3.0);
    ipfacutil_symmetrizefull(n, D.data(), M.data());
    Vec inplace = M;
    // Entry (r, c) below the diagonal needs its mirror (c, r) above it, so working in place
    // succeeds only while the strict upper triangle stays unwritten.
    ipfacutil_symmetrizefull(n, inplace.data(), inplace.data());
    for (int c = 0; c < n; c++)
      for (int r = 0; r < n; r++) {
        size_t i = r + (size_t)c * n;
        EXPECT_EQ(D[i], r >= c ? half[i] : -3.0);
        EXPECT_EQ(inplace[i], r >= c ? half[i] : M[i]);
      }
    // An upper triangle of zeros halves the strict lower part, keeps the diagonal.
    Vec low = M;
    for (int c = 0; c < n; c++)
      for (int r = 0; r < c; r++) low[r + (size_t)c * n] = 0.0;
    ipfacutil_symmetrizepacked(n, P.data(), low.data());
    Vec Pl = lapackpack(n, low);
    // p follows the packed order, column by column from the diagonal down. For n = 3 it visits
    // (0,0), (1,0), (2,0), (1,1), (2,1), (2,2).
    for (int c = 0, p = 0; c < n; c++)
      for (int r = c; r < n; r++, p++) EXPECT_EQ(P[p], r == c ? Pl[p] : 0.5 * Pl[p]);
  }
}

TEST(Ipfacutil, Scalings) {
  std::mt19937 rng(15);
  for (int n : kOrders) {
    SCOPED_TRACE(n);
    Vec P = randvec(rng, packlen(n)), P0 = P;
    ipfacutil_scalepackeddiag(n, P.data(), -2.5);
    for (int c = 0, p = 0; c < n; c++)
      for (int r = c; r < n; r++, p++) EXPECT_EQ(P[p], r == c ? -2.5 * P0[p] : P0[p]);
    Vec F = randvec(rng, (size_t)n * n), F0 = F;
    ipfacutil_scalestrictlower(n, F.data(), 3.0);
    for (int c = 0; c < n; c++)
      for (int r = 0; r < n; r++) EXPECT_EQ(F[r + (size_t)c * n], (r > c ? 3.0 : 1.0) * F0[r + (size_t)c * n]);
  }
}

TEST(Ipfacutil, NonPositiveOrderTouchesNothing) {
  for (int n : {0, -1}) {
    double a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8}, r[4] = {9, 9, 9, 9};
    int64_t st[1] = {0};
    int32_t len[1] = {1}, ix[1] = {0};
    ipfacutil_packedtofull(n, r, a);
    ipfacutil_fulltopacked(n, r, a);
    ipfacutil_sparsetimesdense(nullptr, n, r, st, len, ix, a, b);
    ipfacutil_lowertimesdense(n, r, a, b);
    ipfacutil_symmetrizepacked(n, r, a);
    ipfacutil_symmetrizefull(n, r, a);
    // The factor zero makes a stray write visible: a scaled entry would become 0 instead of 9.
    ipfacutil_scalepackeddiag(n, r, 0.0);
    ipfacutil_scalestrictlower(n, r, 0.0);
    for (double x : r) EXPECT_EQ(x, 9.0);
  }
}

}  // namespace
