// Real-vector kernels over index lists and sparse matrix products.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cpub/rvecsparse.h"
#include "cpub/sysenv.h"

namespace {

// Checks kernels that work on the entries of dense vectors named by an index list, then products
// with column-compressed matrices, then the check of a sparsity pattern. The vector tests carry
// their arrays from one call to the next, so the expected values depend on the order of the calls.
// The product tests build random matrices that also keep a dense copy; reference() computes the
// answer from that copy and expect_close() compares within a round-off bound. The 32-bit and
// several-vector products must equal the plain product exactly. The death tests route messages to
// stderr, where the expected text is matched.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Comparing bytes tells -0.0 from 0.0, which == does not.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(SparseVector, ScatterGatherAndUpdates) {
  int32_t idx[4] = {3, 0, 3, 1};
  double v[4] = {1, 2, 4, 8};
  std::vector<double> y(5, 10.0);
  // Repeated positions accumulate in list order, for every special scalar.
  for (double a : {0.0, 1.0, -1.0, 0.5}) {
    std::vector<double> want(5, 10.0);
    // Position 3 is listed twice, with values 1 and 4, so for a = 0.5 its entry goes from 10 to
    // 10.5 and then 12.5. A kernel that read all old values first would lose one of the two
    // updates.
    for (int k = 0; k < 4; k++) want[idx[k]] = v[k] * a + want[idx[k]];
    std::vector<double> got(5, 10.0);
    rvector_scatteraxpy(4, v, idx, got.data(), a);
    EXPECT_EQ(got, want) << a;
    std::vector<int64_t> idx64(idx, idx + 4);
    std::vector<double> got64(5, 10.0);
    rvector_scatteraxpylong(4, v, idx64.data(), got64.data(), a);
    EXPECT_EQ(got64, want) << a;
  }
  std::vector<double> r(5, 1.0);
  // The range is half open: list places 1 and 2 are used, giving r[0] = 1 + 2 * 2 = 5 and r[3] = 1
  // + 2 * 4 = 9.
  rvector_scatteraxpyrange(1, 3, v, idx, r.data(), 2.0);
  EXPECT_EQ(r, (std::vector<double>{5, 1, 1, 9, 1}));

  double src[3] = {1.5, -0.0, kNaN};
  int32_t at[3] = {4, 2, 0};
  std::vector<double> d(5, 7.0);
  rvector_scatter(3, src, at, d.data());
  EXPECT_TRUE(sameBits(d[2], -0.0));
  EXPECT_TRUE(std::isnan(d[0]));
  EXPECT_EQ(d[4], 1.5);
  double g[3];
  rvector_gather(3, d.data(), g, at);
  EXPECT_EQ(g[0], 1.5);
  EXPECT_TRUE(std::isnan(g[2]));
  // Gathers like rvector_gather and then stores +0.0 at each position it read; d[1] is not in the
  // list and keeps its 7.
  rvector_gatherzero(3, d.data(), g, at);
  EXPECT_TRUE(sameBits(g[1], -0.0));
  EXPECT_TRUE(sameBits(d[2], 0.0));
  EXPECT_TRUE(sameBits(d[0], 0.0));
  EXPECT_EQ(d[1], 7.0);

  // Overwrites instead of adding: d[4] becomes -1.5 here and 4.5 in the next call, where adding
  // would give 3. The -0.0 in src times -1 lands as +0.0 in d[2].
  rvector_scaledscatter(2, src, at, d.data(), -1.0);
  EXPECT_EQ(d[4], -1.5);
  EXPECT_TRUE(sameBits(d[2], 0.0));
  rvector_scaledscatter(1, src, at, d.data(), 3.0);
  EXPECT_EQ(d[4], 4.5);

  std::vector<double> x{1, -2, 3, -4, 5};
  int32_t sel[2] = {1, 3};
  std::vector<double> z(5, 0.0);
  // Source and target use the same positions: z[1] = -x[1] = 2 and z[3] = -x[3] = 4, with the
  // other entries of z left alone. The calls below keep working on this z.
  rvector_negcopyat(2, x.data(), sel, z.data());
  EXPECT_EQ(z, (std::vector<double>{0, 2, 0, 4, 0}));
  rvector_scaledcopyat(2, x.data(), sel, z.data(), 0.5);
  EXPECT_EQ(z, (std::vector<double>{0, -1, 0, -2, 0}));
  rvector_scaledcopyatrange(1, 2, x.data(), sel, z.data(), -1.0);
  EXPECT_EQ(z, (std::vector<double>{0, -1, 0, 4, 0}));
  rvector_copyatrange(0, 1, x.data(), sel, z.data());
  // A count of 0 changes nothing, so the values checked next come from the range call alone, which
  // set z[1] to x[1] = -2.
  rvector_copyat(0, x.data(), sel, z.data());
  EXPECT_EQ(z, (std::vector<double>{0, -2, 0, 4, 0}));
  rvector_negcopyatrange(1, 2, x.data(), sel, z.data());
  EXPECT_EQ(z[3], 4.0);
  rvector_scaleat(2, z.data(), sel, -2.0);
  EXPECT_EQ(z, (std::vector<double>{0, 4, 0, -8, 0}));
  // Adds -1 times x to {0, 4, 0, -8, 0}: z[1] = 4 + 2 = 6 and z[3] = -8 + 4 = -4.
  rvector_axpyat(2, x.data(), sel, z.data(), -1.0);
  EXPECT_EQ(z, (std::vector<double>{0, 6, 0, -4, 0}));
  rvector_axpyatrange(0, 1, x.data(), sel, z.data(), 3.0);
  EXPECT_EQ(z, (std::vector<double>{0, 0, 0, -4, 0}));
  rvector_setat(2, z.data(), sel, 9.0);
  EXPECT_EQ(z, (std::vector<double>{0, 9, 0, 9, 0}));
  int32_t marks[5] = {1, 1, 1, 1, 1};
  // Clears the value and the mark of each listed position together; the count of 1 limits it to
  // sel[0], which is position 1.
  rvector_zeroatmark(1, z.data(), sel, marks);
  EXPECT_EQ(z[1], 0.0);
  EXPECT_EQ(marks[1], 0);
  rvector_zeroat(2, z.data(), sel);
  EXPECT_EQ(z, std::vector<double>(5, 0.0));
}

TEST(SparseVector, AddClearAndLists) {
  std::vector<double> w{0, 2, 0, 3, 0}, y{1, 1, 1, 1, 1};
  int32_t idx[3] = {1, 3, 4};
  // A scalar of 0 leaves y as it was, yet w must still be cleared at the listed positions.
  rvector_addclearat(3, w.data(), idx, y.data(), 0.0);
  EXPECT_EQ(y, std::vector<double>(5, 1.0));
  EXPECT_EQ(w, std::vector<double>(5, 0.0));
  w = {0, 2, 0, 3, 0};
  rvector_addclearat(2, w.data(), idx, y.data(), -1.0);
  EXPECT_EQ(y, (std::vector<double>{1, -1, 1, -2, 1}));
  w = {0, 2, 0, 3, 0};
  int32_t marks[5] = {0, 1, 0, 1, 1};
  int32_t out[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int32_t count = 5;
  // Does the update of rvector_addclearat and also appends each position plus the offset 100 to
  // out, starting at the old count of 5. Position 4 is appended though its w is 0. The marks at
  // the three positions come back cleared, and y[1] = -1 + 2 * 2 = 3.
  rvector_addclearatlist(3, w.data(), idx, marks, y.data(), &count, 2.0, out, 100);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(out[4], -1);
  EXPECT_EQ(out[5], 101);
  EXPECT_EQ(out[6], 103);
  EXPECT_EQ(out[7], 104);
  EXPECT_EQ(y, (std::vector<double>{1, 3, 1, 4, 1}));
  EXPECT_EQ(marks[1] + marks[3] + marks[4], 0);
  EXPECT_EQ(w, std::vector<double>(5, 0.0));

  std::vector<double> t(5, 0.0);
  int32_t pos[3] = {0, 3, 1};
  double src[3] = {7, 8, 9};
  // The limit counts as inside: with 2 the entry for position 3 is skipped, and with 3 in the next
  // call it is written.
  rvector_scatterbelow(3, t.data(), src, 2, pos);
  EXPECT_EQ(t, (std::vector<double>{7, 9, 0, 0, 0}));
  rvector_scatterbelow(3, t.data(), src, 3, pos);
  EXPECT_EQ(t, (std::vector<double>{7, 9, 0, 8, 0}));

  std::vector<double> v{0.0, -0.0, kNaN, 1e-20, -2.0};
  int32_t list[5] = {0, 1, 2, 3, 4};
  int32_t mk[5] = {1, 1, 1, 1, 1};
  int32_t n = 5;
  // Tolerance 0 drops both zeros but keeps the NaN. Surviving positions move to the front of the
  // list in their old order, while dropped ones get the value +0.0 and a cleared mark.
  rvector_dropsmall(&n, v.data(), list, mk, 0.0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(list[0], 2);
  EXPECT_EQ(list[1], 3);
  EXPECT_EQ(list[2], 4);
  EXPECT_TRUE(sameBits(v[1], 0.0));
  EXPECT_EQ(mk[0] + mk[1], 0);
  EXPECT_EQ(mk[2] + mk[3] + mk[4], 3);
  // The marks may be null. Of the three positions left, only the 1e-20 falls under the tolerance
  // of 1; the NaN stays again.
  rvector_dropsmall(&n, v.data(), list, nullptr, 1.0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(v[3], 0.0);
}

TEST(SparseVector, Reductions) {
  std::vector<double> x{1, -2, 3, -4, 0.5};
  int32_t idx[4] = {4, 1, 3, 1};
  double vals[4] = {2, 3, -1, 0.25};
  // The products in list order are 2 * 0.5, 3 * -2, -1 * -4 and 0.25 * -2, which add up to -1.5.
  // Position 1 counts twice because it is listed twice.
  EXPECT_EQ(rvector_sparsedot(4, vals, idx, x.data()), 0.0 + 1.0 - 6.0 + 4.0 - 0.5);
  int64_t idx64[4] = {4, 1, 3, 1};
  EXPECT_EQ(rvector_sparsedotlong(4, vals, idx64, x.data()), -1.5);
  EXPECT_EQ(rvector_sparsedotrange(1, 3, vals, idx, x.data()), -2.0);
  EXPECT_EQ(rvector_sparsedot(0, vals, idx, x.data()), 0.0);
  // A negative count acts like an empty list and returns +0.0.
  EXPECT_TRUE(sameBits(rvector_sparsedot(-3, vals, idx, x.data()), 0.0));
  EXPECT_EQ(rvector_dotat(3, x.data(), x.data(), idx), 0.25 + 4 + 16);
  // List places 2 and 3 name positions 3 and 1, so the result is 16 + 4 = 20.
  EXPECT_EQ(rvector_dotatrange(2, 4, x.data(), x.data(), idx), 20.0);
  EXPECT_EQ(rvector_sumat(4, x.data(), idx), 0.5 - 2 - 4 - 2);
  EXPECT_EQ(rvector_sumabsat(4, x.data(), idx), 8.5);
  EXPECT_EQ(rvector_sumsqat(3, x.data(), idx), 20.25);
  EXPECT_EQ(rvector_norm2at(3, x.data(), idx), 4.5);
  EXPECT_EQ(rvector_sumsqatrange(1, 2, x.data(), idx), 4.0);
  EXPECT_EQ(rvector_maxabsat(4, x.data(), idx), 4.0);
  // Only listed entries compete: x[2] = 3 is larger but its position is not in the list.
  EXPECT_EQ(rvector_maxat(4, x.data(), idx), 0.5);
  EXPECT_EQ(rvector_minat(4, x.data(), idx), -4.0);
  // An empty list gives 0 for both extremes, not an infinity, so a caller can't tell it from a
  // true extreme of 0.
  EXPECT_EQ(rvector_maxat(0, x.data(), idx), 0.0);
  EXPECT_EQ(rvector_minat(0, x.data(), idx), 0.0);
  // Sums of -0.0 start from +0.0.
  double mz[1] = {-0.0};
  int32_t z0[1] = {0};
  EXPECT_TRUE(sameBits(rvector_sumat(1, mz, z0), 0.0));
}

// A random column-compressed matrix with gaps between its columns; the gaps
// hold NaN entries that a product must never read.
struct Csc {
  int32_t nrows, ncols;
  // Column j occupies entries begin[j] up to but not including end[j]. Because of the gaps, end[j]
  // may differ from begin[j + 1], so both arrays are needed.
  std::vector<int64_t> begin, end;
  // begin32 and end32 repeat begin and end for the products that take 32-bit pointers.
  std::vector<int32_t> begin32, end32, rowidx;
  std::vector<double> val;
  std::vector<double> dense;  // row-major nrows x ncols
};

// Fills the compressed arrays and the dense copy side by side, so that both hold the same matrix
// and reference() can check a product without using the compressed form.
Csc randomcsc(std::mt19937 &rng, int32_t nrows, int32_t ncols) {
  Csc a{nrows, ncols, {}, {}, {}, {}, {}, {}, std::vector<double>((size_t)nrows * ncols, 0.0)};
  std::uniform_real_distribution<double> u(-2, 2);
  for (int32_t j = 0; j < ncols; j++) {
    int32_t gap = (int32_t)(rng() % 3);
    for (int32_t g = 0; g < gap; g++) {
      // Gap entries carry the valid row 0, so a product that reads one stays inside its vectors
      // and shows the mistake as a NaN in the result.
      a.rowidx.push_back(0);
      a.val.push_back(kNaN);
    }
    a.begin.push_back((int64_t)a.val.size());
    for (int32_t i = 0; i < nrows; i++) {
      // Leaves out about a third of the entries. The first one visited in column 0 is left out in
      // any case, so a matrix with one row has an empty first column.
      if (rng() % 3 == 0 || (j == 0 && i == 0)) continue;
      if (j % 5 == 4) break;  // some empty columns
      double v = u(rng);
      a.rowidx.push_back((nrows - 1 - i));  // rows in descending order: storage order is free
      a.val.push_back(v);
      a.dense[(size_t)(nrows - 1 - i) * ncols + j] = v;
    }
    // Taken before the next column adds its gap, so the gap lies outside both columns.
    a.end.push_back((int64_t)a.val.size());
  }
  for (auto b : a.begin) a.begin32.push_back((int32_t)b);
  for (auto e : a.end) a.end32.push_back((int32_t)e);
  return a;
}

// beta y + alpha op(A) x computed densely in long double; beta = 0 ignores y.
std::vector<double> reference(const Csc &a, int32_t trans, double alpha, double beta, const std::vector<double> &x,
                              const std::vector<double> &y, std::vector<double> *scale) {
  // m is the length of the result and n that of x; transposing swaps them.
  int32_t m = trans ? a.ncols : a.nrows, n = trans ? a.nrows : a.ncols;
  std::vector<double> out(m);
  scale->assign(m, 0.0);
  for (int32_t i = 0; i < m; i++) {
    // mag adds up the absolute products, so the scale stays large when the terms of s cancel and
    // the tolerance follows the size of the terms, not of the result.
    long double s = 0, mag = 0;
    for (int32_t k = 0; k < n; k++) {
      double aik = trans ? a.dense[(size_t)k * a.ncols + i] : a.dense[(size_t)i * a.ncols + k];
      s += (long double)aik * x[k];
      mag += std::fabs((long double)aik * x[k]);
    }
    // With beta = 0 the tests fill y with NaN, and 0 * NaN would be NaN, so y must not enter the
    // sum at all.
    long double base = beta == 0.0 ? 0.0L : (long double)beta * y[i];
    out[i] = (double)(base + (long double)alpha * s);
    (*scale)[i] = (double)(std::fabs(base) + std::fabs((long double)alpha) * mag);
  }
  return out;
}

// Allows each entry an error of 1e-14 (1 + scale), where scale comes from reference(); a scale of
// 9 allows 1e-13.
void expect_close(const std::vector<double> &got, const std::vector<double> &want, const std::vector<double> &scale,
                  const std::string &what) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++)
    ASSERT_NEAR(got[i], want[i], 1e-14 * (1.0 + scale[i])) << what << " entry " << i;
}

TEST(SparseProduct, AgreesWithDenseReference) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(-3, 3);
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  for (int it = 0; it < 40; it++) {
    Csc a = randomcsc(rng, 1 + (int32_t)(rng() % 12), 1 + (int32_t)(rng() % 12));
    for (int32_t trans : {0, 1}) {
      int32_t m = trans ? a.ncols : a.nrows, n = trans ? a.nrows : a.ncols;
      std::vector<double> x(n);
      for (auto &v : x) v = u(rng);
      if (n > 1) x[1] = 0.0;  // zero entries of x are not skipped, and harmless
      for (double alpha : {1.0, -1.0, 0.0, 2.5})
        for (double beta : {0.0, 1.0, -1.0, 0.5}) {
          std::vector<double> y0(m);
          // For beta = 0 the old y is NaN, so a kernel that reads it instead of overwriting it
          // fails the comparison.
          for (auto &v : y0) v = beta == 0.0 ? kNaN : u(rng);
          std::vector<double> scale;
          auto want = reference(a, trans, alpha, beta, x, y0, &scale);
          std::string what = "trans " + std::to_string(trans) + " alpha " + std::to_string(alpha) + " beta " +
                             std::to_string(beta);
          std::vector<double> y = y0;
          rvector_spmv(sys, trans, a.ncols, a.nrows, a.begin.data(), a.end.data(), alpha, beta, a.rowidx.data(),
                       a.val.data(), x.data(), y.data());
          expect_close(y, want, scale, what);
          std::vector<double> y32 = y0;
          // The row indices come before alpha and beta here, but after them in rvector_spmv.
          rvector_spmvi32(trans, a.ncols, a.nrows, a.begin32.data(), a.end32.data(), a.rowidx.data(), alpha, beta,
                          a.val.data(), x.data(), y32.data());
          // Exact equality, not a tolerance: the pointer width must not change the rounding of the
          // result.
          ASSERT_EQ(y32, y) << what;
        }
    }
  }
  sysenv_delete(&sys);
}

TEST(SparseProduct, SeveralVectorsMatchSingleProducts) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> u(-3, 3);
  for (int it = 0; it < 20; it++) {
    Csc a = randomcsc(rng, 1 + (int32_t)(rng() % 9), 1 + (int32_t)(rng() % 9));
    for (int32_t trans : {0, 1})
      for (int32_t m : {1, 2, 3}) {
        int32_t ny = trans ? a.ncols : a.nrows, nx = trans ? a.nrows : a.ncols;
        std::vector<std::vector<double>> xs(m, std::vector<double>(nx)), ys(m, std::vector<double>(ny));
        for (auto &v : xs)
          for (auto &e : v) e = u(rng);
        for (auto &v : ys)
          for (auto &e : v) e = u(rng);
        std::vector<double> alpha(m), beta(m);
        for (int32_t k = 0; k < m; k++) {
          // Vector 0 gets the scalar -1 and vector 1 gets beta = 0, so special and general scalars
          // meet in one call.
          alpha[k] = k == 0 ? -1.0 : u(rng);
          beta[k] = k == 1 ? 0.0 : u(rng);
        }
        std::vector<const double *> xp;
        for (auto &v : xs) xp.push_back(v.data());
        // Round 0 passes null for alpha and beta, which must act as 1 for each vector; round 1
        // passes the arrays.
        for (int with : {0, 1}) {
          auto got = ys;
          if (with && m > 1)
            for (auto &v : got[1]) v = kNaN;  // beta 0 ignores it
          // The pointers are taken once got has its final contents; resizing its vectors after
          // this would leave them dangling.
          std::vector<double *> yp;
          for (auto &v : got) yp.push_back(v.data());
          if (with) {
            rvector_spmvmulti(nullptr, trans, m, alpha.data(), a.ncols, a.nrows, a.begin.data(), a.end.data(),
                              a.rowidx.data(), a.val.data(), xp.data(), beta.data(), yp.data());
          } else {
            rvector_spmvmulti(nullptr, trans, m, nullptr, a.ncols, a.nrows, a.begin.data(), a.end.data(),
                              a.rowidx.data(), a.val.data(), xp.data(), nullptr, yp.data());
          }
          auto got32 = ys;
          if (with && m > 1)
            for (auto &v : got32[1]) v = kNaN;
          std::vector<double *> yp32;
          for (auto &v : got32) yp32.push_back(v.data());
          rvector_spmvmultii32(trans, m, with ? alpha.data() : nullptr, a.ncols, a.nrows, a.begin32.data(),
                               a.end32.data(), a.rowidx.data(), a.val.data(), xp.data(), with ? beta.data() : nullptr,
                               yp32.data());
          for (int32_t k = 0; k < m; k++) {
            double al = with ? alpha[k] : 1.0, be = with ? beta[k] : 1.0;
            // Starts from the original ys[k], not from the NaN copy. For k = 1 with beta = 0 the
            // two must still agree, because neither product may use the old values.
            std::vector<double> single = ys[k];
            rvector_spmv(nullptr, trans, a.ncols, a.nrows, a.begin.data(), a.end.data(), al, be, a.rowidx.data(),
                         a.val.data(), xs[k].data(), single.data());
            ASSERT_EQ(got[k], single) << "m " << m << " k " << k << " with " << with;
            ASSERT_EQ(got32[k], single);
            std::vector<double> scale;
            auto want = reference(a, trans, al, be, xs[k], ys[k], &scale);
            expect_close(got[k], want, scale, "multi");
          }
        }
      }
  }
}

TEST(SparseProduct, EmptyColumnsAndBetaZero) {
  // 2 x 2 with an empty second column.
  int64_t b[2] = {0, 2}, e[2] = {2, 2};
  int32_t r[2] = {0, 1};
  double v[2] = {2, 3}, x[2] = {1, 1}, y[2] = {kNaN, 5};
  // Transposed, y[0] = 2 * (2 * 1 + 3 * 1) = 10. Column 1 has no entries, so y[1] must become +0.0
  // and not keep its 5.
  rvector_spmv(nullptr, 1, 2, 2, b, e, 2.0, 0.0, r, v, x, y);
  EXPECT_EQ(y[0], 10.0);
  EXPECT_TRUE(sameBits(y[1], 0.0));
  double y2[2] = {kNaN, kNaN};
  // Without transposing, row i gets -1 * v[i] * x[0], which gives -2 and -3; x[1] belongs to the
  // empty column and adds nothing.
  rvector_spmv(nullptr, 0, 2, 2, b, e, -1.0, 0.0, r, v, x, y2);
  EXPECT_EQ(y2[0], -2.0);
  EXPECT_EQ(y2[1], -3.0);
}

// EXPECT_DEATH matches its pattern against the stderr of the child process, so the hook prints
// file, line and text there and flushes before the process ends.
void fatal_hook(void *, const char *file, int32_t line, const char *text, int32_t) {
  fprintf(stderr, "FATAL[%s:%d] %s\n", file, line, text);
  fflush(stderr);
}

TEST(SparsePattern, CheckAcceptsAndClears) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  int64_t b[3] = {0, 3, 3}, e[3] = {2, 3, 5};
  // The 99 is at entry 2, between the end of column 0 and the start of column 2, so the check must
  // not look at it. Row 2 appears in two columns, which is allowed; only a repeat within one
  // column counts as a duplicate.
  int32_t r[5] = {2, 0, 99, 2, 1};
  std::vector<int32_t> work(4, 7);
  rvector_checkpattern(__FILE__, __LINE__, sys, 3, 3, b, e, r, nullptr, 4, work.data());
  // The first three work entries, one per row, come back as 0 although they started at 7. The
  // fourth lies beyond the rows and is untouched.
  EXPECT_EQ(work, (std::vector<int32_t>{0, 0, 0, 7}));
  sysenv_delete(&sys);
}

TEST(SparsePatternDeath, DuplicatesAndBadRowsStop) {
  std::string printed;
  auto run = [](const int32_t *rows, int32_t nrows, int32_t worksize) {
    sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    sysenv_setfatalhook(sys, nullptr, fatal_hook);
    // The row list "sub: 2 5 2" is logged text, so the sink has to send it to stderr as well for
    // the pattern to find it.
    sysenv_addsink(sys, 0, nullptr, [](void *, const char *t) { fputs(t, stderr); });
    int64_t b[1] = {0}, e[1] = {3};
    std::vector<int32_t> work(8, 0);
    rvector_checkpattern("caller.c", 77, sys, 1, nrows, b, e, rows, nullptr, worksize, work.data());
  };
  // With 6 rows the valid indices are 0 to 5: dup repeats row 2, neg has a row below the range,
  // and big has row 6, just past it.
  const int32_t dup[3] = {2, 5, 2}, neg[3] = {0, -1, 1}, big[3] = {0, 6, 1};
  EXPECT_DEATH(run(dup, 6, 8), "sub: 2 5 2\n(.|\n)*FATAL\\[caller.c:77\\] duplicate elememt in 0 at 2 ptr: 0 3");
  EXPECT_DEATH(run(neg, 6, 8), "Assertion failed at src/cpub/rvector\\(1593\\)");
  EXPECT_DEATH(run(big, 6, 8), "Assertion failed at src/cpub/rvector\\(1594\\)");
  // A work size of 5 is below the 6 rows. The rows hold a duplicate too, so this check must come
  // before the search for duplicates.
  EXPECT_DEATH(run(dup, 6, 5), "Assertion failed at src/cpub/rvector\\(1584\\)");
}

}  // namespace
