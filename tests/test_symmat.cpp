// Symmetric matrices as lower-triangle triplets, against dense references.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "math/symmat.h"

namespace {

// The members are initialized in the order of their declaration, which matters because pool needs
// sys and math needs both. The destructor releases them in the opposite order for the same reason.
struct Env {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  bufenv *pool = bufenv_create(sys, 64, 0);
  mathenv *math = mathenv_create(sys, pool);
  ~Env() {
    mathenv_free(&math);
    bufenv_delete(&pool);
    sysenv_delete(&sys);
  }
};

using Dense = std::map<std::pair<int32_t, int32_t>, double>;

// The lower-triangle sums of a triplet list.
Dense lower_sums(const std::vector<int32_t> &i, const std::vector<int32_t> &j, const std::vector<double> &v,
                 size_t b, size_t e) {
  Dense d;
  // Putting the larger subscript first makes (0,1) and (1,0) add to the same key. A pair whose
  // values cancel keeps its key with the sum 0, so it still counts as a distinct pair.
  for (size_t t = b; t < e; t++) d[{std::max(i[t], j[t]), std::min(i[t], j[t])}] += v[t];
  return d;
}

TEST(Symmat, SortMergeMatchesDenseSums) {
  Env env;
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; trial++) {
    int32_t n = 1 + (int32_t)(rng() % 8);
    size_t start = rng() % 3, len = rng() % 25;
    // Up to two entries before the range are filled with -1, so the check after the merge can tell
    // whether anything outside the range was written.
    std::vector<int32_t> i(start + len, -1), j(start + len, -1);
    std::vector<double> v(start + len, -1.0);
    for (size_t t = start; t < start + len; t++) {
      i[t] = (int32_t)(rng() % n);
      j[t] = (int32_t)(rng() % n);
      // The values are small integers from -4 to 4. Their sums are exact in a double whatever the
      // order of addition, which lets the two maps be compared with EXPECT_EQ.
      v[t] = (double)(rng() % 9) - 4.0;
    }
    Dense want = lower_sums(i, j, v, start, start + len);
    std::vector<int32_t> iw(4 * n);
    std::vector<double> dw(n);
    auto pi = i, pj = j;
    int64_t ne = -1;
    symmat_sortmerge(env.sys, n, start, start + len, &ne, i.data(), j.data(), v.data(), 4 * n, iw.data(), n,
                     dw.data());
    // The result is an end position and not a count: with start 2 and three distinct pairs it must
    // be 5.
    ASSERT_EQ((size_t)ne, start + want.size());
    Dense got;
    for (size_t t = start; t < (size_t)ne; t++) {
      ASSERT_GE(i[t], j[t]);
      ASSERT_EQ(got.count({i[t], j[t]}), 0u) << "pair repeated";
      got[{i[t], j[t]}] = v[t];
    }
    EXPECT_EQ(got, want);
    for (size_t t = 0; t < start; t++) EXPECT_EQ(i[t], -1);

    // Without values the distinct pairs are kept once.
    int64_t ne2;
    // This run works on the copies pi and pj, because the first call has already merged i and j.
    // With no values to add up, the double work area may be absent.
    symmat_sortmerge(env.sys, n, start, start + len, &ne2, pi.data(), pj.data(), nullptr, 4 * n, iw.data(), 0,
                     nullptr);
    EXPECT_EQ(ne2, ne);
  }
}

TEST(Symmat, SortMergeSmallCases) {
  Env env;
  std::vector<int32_t> i = {0, 1}, j = {1, 0}, iw(8);
  std::vector<double> v = {2.0, 3.0}, dw(2);
  int64_t ne;
  symmat_sortmerge(env.sys, 2, 0, 2, &ne, i.data(), j.data(), v.data(), 8, iw.data(), 2, dw.data());
  ASSERT_EQ(ne, 1);
  EXPECT_EQ(i[0], 1);
  EXPECT_EQ(j[0], 0);
  EXPECT_EQ(v[0], 5.0);
  // An empty range returns its own begin as the end, here 1, and needs no double work area even
  // though values are passed.
  symmat_sortmerge(env.sys, 2, 1, 1, &ne, i.data(), j.data(), v.data(), 8, iw.data(), 0, nullptr);
  EXPECT_EQ(ne, 1);
  // Two rows need 4 * 2 = 8 integers of work, so a supply of 7 has to stop the process.
  EXPECT_DEATH(symmat_sortmerge(env.sys, 2, 0, 2, &ne, i.data(), j.data(), v.data(), 7, iw.data(), 2, dw.data()),
               "");
}

TEST(Symmat, SortLexMerge) {
  Env env;
  std::vector<int32_t> i = {2, 1, 2}, j = {1, 0, 1};
  std::vector<double> v = {1.0, 4.0, 2.0};
  int64_t cnt = -1;
  // The two entries at (2,1) become one with 1.0 + 2.0 = 3.0, and (1,0) moves in front because
  // rows are sorted before columns.
  ASSERT_EQ(symmat_sortlexmerge(env.sys, env.pool, env.math, 0, 3, i.data(), j.data(), v.data(), &cnt), 1);
  ASSERT_EQ(cnt, 2);
  EXPECT_EQ(std::vector<int32_t>(i.begin(), i.begin() + 2), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(std::vector<int32_t>(j.begin(), j.begin() + 2), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(v[0], 4.0);
  EXPECT_EQ(v[1], 3.0);

  std::mt19937 rng(3);
  for (int trial = 0; trial < 50; trial++) {
    size_t len = rng() % 40;
    std::vector<int32_t> a(len), b(len);
    std::vector<double> w(len);
    for (size_t t = 0; t < len; t++) {
      a[t] = (int32_t)(rng() % 6);
      b[t] = (int32_t)(rng() % (a[t] + 1));
      w[t] = (double)(rng() % 5);
    }
    Dense want = lower_sums(a, b, w, 0, len);
    ASSERT_EQ(symmat_sortlexmerge(env.sys, env.pool, env.math, 0, len, a.data(), b.data(), w.data(), &cnt), 1);
    ASSERT_EQ((size_t)cnt, want.size());
    size_t t = 0;
    for (auto &kv : want) {  // map order is row, then column
      EXPECT_EQ(a[t], kv.first.first);
      EXPECT_EQ(b[t], kv.first.second);
      EXPECT_EQ(w[t], kv.second);
      t++;
    }
  }
}

TEST(Symmat, ProductsAgreeWithDense) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 50; trial++) {
    int32_t n = 1 + (int32_t)(rng() % 6);
    size_t len = rng() % 12;
    std::vector<int32_t> i(len), j(len);
    std::vector<double> v(len), x(n), y0(n);
    std::vector<std::vector<double>> Q(n, std::vector<double>(n, 0.0));
    for (size_t t = 0; t < len; t++) {
      i[t] = (int32_t)(rng() % n);
      j[t] = (int32_t)(rng() % (i[t] + 1));
      v[t] = (double)(rng() % 7) - 3.0;
      Q[i[t]][j[t]] += v[t];
      // The triplets hold one triangle, so an off-diagonal value is mirrored into the dense
      // matrix. Mirroring a diagonal value as well would count it twice.
      if (i[t] != j[t]) Q[j[t]][i[t]] += v[t];
    }
    for (int32_t k = 0; k < n; k++) {
      x[k] = (double)(rng() % 5) - 2.0;
      y0[k] = (double)(rng() % 3);
    }
    double xqx = 0.0;
    std::vector<double> qx(n, 0.0);
    for (int32_t r = 0; r < n; r++)
      for (int32_t c = 0; c < n; c++) {
        qx[r] += Q[r][c] * x[c];
        xqx += x[r] * Q[r][c] * x[c];
      }
    EXPECT_DOUBLE_EQ(symmat_quadform(0, len, i.data(), j.data(), v.data(), x.data(), 0.5), 0.5 * xqx);
    auto y = y0;
    // The expected result is 3 * y0 + 2 * Qx: the first factor belongs to the product and the
    // second to the old y.
    symmat_mulvec(n, 0, len, i.data(), j.data(), v.data(), 2.0, 3.0, x.data(), y.data());
    for (int32_t k = 0; k < n; k++) EXPECT_DOUBLE_EQ(y[k], 3.0 * y0[k] + 2.0 * qx[k]);
    y = y0;
    double q = 0;
    // Both results come from one call: y becomes y0 - Qx, while q is x'Qx without the factor -1.
    symmat_quadmulvec(n, 0, len, i.data(), j.data(), v.data(), -1.0, 5.0, x.data(), y.data(), &q);
    EXPECT_DOUBLE_EQ(q, xqx);
    for (int32_t k = 0; k < n; k++) EXPECT_DOUBLE_EQ(y[k], y0[k] - qx[k]);
    y = y0;
    symmat_adddiag(n, 0, len, i.data(), j.data(), v.data(), 2.0, 0.0, y.data());
    for (int32_t k = 0; k < n; k++) {
      EXPECT_DOUBLE_EQ(y[k], 2.0 * Q[k][k]);
      EXPECT_DOUBLE_EQ(symmat_diagsum(0, len, i.data(), j.data(), v.data(), k), Q[k][k]);
    }
  }
  int32_t i1 = 1, j1 = 0;
  double one = 1.0, x2[2] = {1, 2};
  // The single entry stands for (1,0) and (0,1), so x'Qx is 2 * 1 * 1 * 2 = 4, and half of it is
  // 2.
  EXPECT_EQ(symmat_quadform(0, 1, &i1, &j1, &one, x2, 0.5), 2.0);
  int32_t ii[2] = {0, 1}, jj[2] = {0, 0};
  double vv[2] = {2.0, 1.0}, xo[2] = {1, 1}, yo[2] = {9, 9};
  // The factor 0 must wipe out the 9s in yo. The matrix is {2, 1; 1, 0}, so the vector of ones
  // gives 3 and 1.
  symmat_mulvec(2, 0, 2, ii, jj, vv, 1.0, 0.0, xo, yo);
  EXPECT_EQ(yo[0], 3.0);
  EXPECT_EQ(yo[1], 1.0);
}

TEST(Symmat, TestsAndRenumbering) {
  int32_t i[3] = {0, 1, 2}, j[3] = {0, 1, 0};
  EXPECT_EQ(symmat_isdiagonal(0, 2, i, j), 1);
  EXPECT_EQ(symmat_isdiagonal(0, 3, i, j), 0);
  EXPECT_EQ(symmat_isdiagonal(1, 1, i, j), 1);
  int32_t marks[3] = {1, 1, 0};
  EXPECT_EQ(symmat_subsinset(0, 2, i, j, marks), 1);
  EXPECT_EQ(symmat_subsinset(0, 3, i, j, marks), 0);
  EXPECT_EQ(symmat_subsinset(0, 3, i, j, nullptr), 1);

  // Drop subscript 1, move 2 to 1.
  double v[3] = {1, 2, 3};
  // With 2 as the new size, the target 5 is out of range and drops the pair (1,1), while (2,0)
  // becomes (1,0).
  int32_t map[3] = {0, 5, 1};
  int64_t ne;
  symmat_restrict(0, 3, &ne, i, j, v, 2, map);
  ASSERT_EQ(ne, 2);
  Dense got;
  for (int t = 0; t < 2; t++) got[{i[t], j[t]}] = v[t];
  EXPECT_EQ(got, (Dense{{{0, 0}, 1.0}, {{1, 0}, 3.0}}));
  // The dropped entry is not lost: it ends up behind the kept ones with its old subscript 1 and
  // its value 2.0.
  EXPECT_EQ(i[2], 1);
  EXPECT_EQ(v[2], 2.0);
  int32_t none[3] = {9, 9, 9};
  symmat_restrict(0, 3, &ne, i, j, v, 2, none);
  EXPECT_EQ(ne, 0);
  symmat_mapsubs(0, 3, i, j, map);
}

TEST(Symmat, CheckDefinite) {
  // The field sense is 1 to test for positive and -1 for negative definiteness; ok and zero are
  // the expected answers. In the second case the minor is 1 * 1 - 3 * 3 = -8, so the positive
  // diagonal alone does not decide.
  struct Case {
    std::vector<int32_t> i, j;
    std::vector<double> v;
    int32_t sense, ok, zero;
  } cases[] = {
      {{0, 1, 1}, {0, 1, 0}, {2.0, 2.0, 1.0}, 1, 1, 0},     // positive definite
      {{0, 1, 1}, {0, 1, 0}, {1.0, 1.0, 3.0}, 1, 0, 0},     // indefinite 2 x 2 minor
      {{0, 1}, {0, 1}, {1.0, -1.0}, 1, 0, 0},               // negative diagonal
      {{0, 1, 1}, {0, 1, 0}, {-2.0, -2.0, 1.0}, -1, 1, 0},  // negative definite
      {{0, 1, 1}, {0, 1, 0}, {-1.0, -1.0, 3.0}, -1, 0, 0},
      {{1, 0}, {0, 0}, {1.0, 0.0}, 1, 0, 0},                // off-diagonal over a zero diagonal
      {{0}, {0}, {0.0}, 1, 1, 1},
  };
  for (auto &c : cases) {
    // The work vector goes in as zeros and must come back as zeros on failure too, which the last
    // check of the loop verifies.
    std::vector<double> w(2, 0.0);
    int32_t zero = -1;
    int64_t fail = -1;
    int32_t ok = symmat_checkdefinite(0, c.sense, 0, (int64_t)c.i.size(), c.i.data(), c.j.data(), 1e-12, 1e-9,
                                      c.v.data(), nullptr, &zero, &fail, 1, w.data());
    EXPECT_EQ(ok, c.ok);
    // The zero flag is compared just for matrices that pass.
    if (ok) EXPECT_EQ(zero, c.zero);
    EXPECT_EQ(w, std::vector<double>(2, 0.0)) << "work not cleaned";
  }
}

void capture(void *h, const char *t) { *static_cast<std::string *>(h) += t; }

TEST(Symmat, Print) {
  std::string out;
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  // The sink receives the address of out, so out has to stay alive until sys is deleted.
  sysenv_addsink(sys, 0, &out, capture);
  int32_t i = 1, j = 0;
  double v = 2.5;
  symmat_print(sys, "Q", 0, 1, &i, &j, &v);
  EXPECT_EQ(out, "Symmetric matrix: Q  begin=0  end=1\n1      0      2.5000e+00\n");
  sysenv_delete(&sys);
}

}  // namespace
