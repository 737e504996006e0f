// The dense micro-kernels against plain loops in long double on random data:
// the tile products, the row-block triangular solve and the 56 x 56 update.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "math/densekern.h"

namespace {

// Compares the dense micro-kernels with slow loops that accumulate in long double. The products
// compute Y from A * B^T with both factors stored by rows; a table of members wraps each kernel in
// one call signature, and one loop runs the fitting shapes through every member. The triangular
// solve and the 56 x 56 update work on packed strict lower triangles stored by rows. Inputs come
// from generators with fixed seeds, so a failure repeats.
std::vector<double> rnd(std::mt19937 &g, int64_t n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v((size_t)(n > 0 ? n : 0) + 1);  // one spare so data() is never null
  for (auto &x : v) x = u(g);
  return v;
}

// What happens to A * B^T: it is taken from Y, added to Y, or stored over Y, whose old content
// then has no influence.
enum Kind { SUB, ADD, SET };

// One member of the product family: its operation, its fixed shape (0 = free),
// whether rows are even-padded with a leading dimension for Y, and a call.
struct Member {
  const char *name;
  Kind kind;
  int32_t fm, fn, fk;  // fixed m (rows of Y), n (columns), k; 0 = taken from the shape
  bool padded;         // accabt/movabt form: even-padded rows, Y with ldc
  void (*call)(double *Y, const double *A, const double *B, int32_t m, int32_t n, int32_t k, int32_t ldc);
};

// The adapters hide two argument orders: the unpadded kernels take A before B and, where sizes are
// free, n, k, m; the padded ones take B before A and then m, k, n.
const Member kMembers[] = {
    {"subabt56", SUB, 0, 56, 56, false,
     [](double *Y, const double *A, const double *B, int32_t m, int32_t, int32_t, int32_t) {
       densekern_subabt56(Y, A, B, m);
     }},
    {"subabt", SUB, 0, 0, 0, false,
     [](double *Y, const double *A, const double *B, int32_t m, int32_t n, int32_t k, int32_t) {
       densekern_subabt(Y, A, B, n, k, m);
     }},
    {"subabt56full", SUB, 56, 56, 56, false,
     [](double *Y, const double *A, const double *B, int32_t, int32_t, int32_t, int32_t) {
       densekern_subabt56full(Y, A, B);
     }},
    {"addabt", ADD, 0, 0, 0, false,
     [](double *Y, const double *A, const double *B, int32_t m, int32_t n, int32_t k, int32_t) {
       densekern_addabt(Y, A, B, n, k, m);
     }},
    {"setabt", SET, 0, 0, 0, false,
     [](double *Y, const double *A, const double *B, int32_t m, int32_t n, int32_t k, int32_t) {
       densekern_setabt(Y, A, B, n, k, m);
     }},
    {"setabt56", SET, 56, 56, 56, false,
     [](double *Y, const double *A, const double *B, int32_t, int32_t, int32_t, int32_t) {
       densekern_setabt56(Y, A, B);
     }},
    {"accabt", ADD, 0, 0, 0, true,
     [](double *Y, const double *A, const double *B, int32_t m, int32_t n, int32_t k, int32_t ldc) {
       densekern_accabt(Y, B, A, m, k, n, ldc);
     }},
    {"accabt56", ADD, 56, 56, 56, true,
     [](double *Y, const double *A, const double *B, int32_t, int32_t, int32_t, int32_t ldc) {
       densekern_accabt56(Y, B, A, ldc);
     }},
    {"accabt56k", ADD, 56, 56, 0, true,
     [](double *Y, const double *A, const double *B, int32_t, int32_t, int32_t k, int32_t ldc) {
       densekern_accabt56k(Y, B, A, k, ldc);
     }},
    {"movabt", SET, 0, 0, 0, true,
     [](double *Y, const double *A, const double *B, int32_t m, int32_t n, int32_t k, int32_t ldc) {
       densekern_movabt(Y, B, A, m, k, n, ldc);
     }},
    {"movabt56", SET, 56, 56, 56, true,
     [](double *Y, const double *A, const double *B, int32_t, int32_t, int32_t, int32_t ldc) {
       densekern_movabt56(Y, B, A, ldc);
     }},
    {"movabt56k", SET, 56, 56, 0, true,
     [](double *Y, const double *A, const double *B, int32_t, int32_t, int32_t k, int32_t ldc) {
       densekern_movabt56k(Y, B, A, k, ldc);
     }},
};

// Shapes (m, n, k): the tile size, short tiles, odd sizes, zero dimensions.
const int32_t kShapes[][3] = {{56, 56, 56}, {56, 56, 17}, {56, 56, 1}, {13, 56, 56}, {3, 5, 7},  {1, 1, 1},
                              {7, 9, 33},   {1, 56, 56},  {4, 2, 11},  {0, 56, 56},  {5, 6, 0}, {56, 56, 0}};

TEST(DenseKern, TileProductsMatchPlainLoops) {
  std::mt19937 g(11);
  for (const Member &f : kMembers)
    for (const auto &s : kShapes) {
      int32_t m = f.fm ? f.fm : s[0], n = f.fn ? f.fn : s[1], k = f.fk ? f.fk : s[2];
      // Shapes that disagree with a fixed size are skipped: subabt56 runs with 13 x 56 x 56 but
      // not with 56 x 56 x 17.
      if ((f.fm && s[0] != f.fm) || (f.fn && s[1] != f.fn) || (f.fk && s[2] != f.fk)) continue;
      // Padded rows are rounded up to an even length, so k = 17 is stored with stride 18.
      int32_t st = f.padded ? k + (k & 1) : k;
      // Three spare columns per row of Y show whether a padded kernel writes past column n.
      int32_t ldc = f.padded ? n + 3 : n;
      std::vector<double> A = rnd(g, (int64_t)m * st), B = rnd(g, (int64_t)n * st), Y0 = rnd(g, (int64_t)m * ldc);
      std::vector<double> Y = Y0;
      f.call(Y.data(), A.data(), B.data(), m, n, k, ldc);
      for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < ldc; ++j) {
          double y0 = Y0[(size_t)i * ldc + j], got = Y[(size_t)i * ldc + j];
          if (j >= n) {
            ASSERT_EQ(got, y0) << f.name << " wrote outside Y";
            continue;
          }
          long double p = 0, mag = 0;
          for (int32_t q = 0; q < k; ++q) {
            p += (long double)A[(size_t)i * st + q] * B[(size_t)j * st + q];
            // The sum of magnitudes sets the tolerance: terms may cancel in p, but their rounding
            // errors do not.
            mag += std::fabs(A[(size_t)i * st + q] * B[(size_t)j * st + q]);
          }
          long double want = f.kind == SUB ? y0 - p : f.kind == ADD ? y0 + p : p;
          // An empty product must leave Y as it was in the add and subtract forms and clear it in
          // the set form.
          if (k == 0 && f.kind != SET) ASSERT_EQ(got, y0) << f.name;
          if (k == 0 && f.kind == SET) ASSERT_EQ(got, 0.0) << f.name;
          ASSERT_LE(std::fabs((double)(got - want)), 1e-13 * (double)(mag + std::fabs(y0) + 1e-300))
              << f.name << " m=" << m << " n=" << n << " k=" << k << " at " << i << "," << j;
        }
    }
}

// x L^T = w row by row, in long double.
std::vector<double> refsolve(const std::vector<double> &L, std::vector<double> W, int32_t k, int32_t r) {
  for (int32_t i = 0; i < r; ++i)
    for (int32_t c = 0; c < k; ++c) {
      long double s = W[(size_t)i * k + c];
      // Row c of the triangle starts at c(c-1)/2, so row 3 starts at index 3. The diagonal of ones
      // is not stored, so there is no division.
      for (int32_t u = 0; u < c; ++u) s -= (long double)L[(size_t)c * (c - 1) / 2 + u] * W[(size_t)i * k + u];
      W[(size_t)i * k + c] = (double)s;
    }
  return W;
}

TEST(DenseKern, TriangularSolveMatchesSubstitution) {
  std::mt19937 g(12);
  // (k, r): the tile size, groups of four with and without a rest, r < 4, k = 1.
  const int32_t shapes[][2] = {{56, 56}, {56, 3}, {56, 9}, {17, 4}, {5, 1}, {1, 6}, {2, 7}, {57, 13}, {3, 0}};
  for (const auto &s : shapes) {
    int32_t k = s[0], r = s[1];
    std::vector<double> L = rnd(g, (int64_t)k * (k - 1) / 2), W = rnd(g, (int64_t)k * r);
    for (auto &x : L) x *= 0.2;  // keeps the solution of moderate size
    std::vector<double> want = refsolve(L, W, k, r), got = W;
    densekern_trsolve(L.data(), got.data(), k, r);
    // Order 1 has no entry below the diagonal: the solution is W itself and must come back
    // unchanged.
    if (k == 1) {
      EXPECT_EQ(got, W);
      continue;
    }
    for (size_t i = 0; i < (size_t)k * r; ++i)
      ASSERT_NEAR(got[i], want[i], 1e-13 * (1.0 + std::fabs(want[i]))) << "k=" << k << " r=" << r << " at " << i;
  }
}

TEST(DenseKern, Update56MatchesPlainLoops) {
  std::mt19937 g(13);
  // T holds the 1540 strict lower entries; the diagonal is kept apart in d.
  std::vector<double> T = rnd(g, 56 * 55 / 2), L = rnd(g, 56 * 56), W = rnd(g, 56 * 56), d = rnd(g, 56);
  std::vector<double> T1 = T, d1 = d;
  densekern_update56(T1.data(), L.data(), W.data(), d1.data());
  for (int32_t x = 0; x < 56; ++x)
    for (int32_t y = 0; y <= x; ++y) {
      // Entry (x, y) loses the product of row x of L and row y of W. Only y <= x is formed, and
      // the case y = x belongs to d.
      long double s = 0;
      for (int32_t q = 0; q < 56; ++q) s += (long double)L[x * 56 + q] * W[y * 56 + q];
      double want = (double)((y == x ? d[x] : T[x * (x - 1) / 2 + y]) - s);
      double got = y == x ? d1[x] : T1[x * (x - 1) / 2 + y];
      // 56 terms of size at most 1 are summed, hence the factor in the bound.
      ASSERT_NEAR(got, want, 1e-13 * 56) << x << "," << y;
    }
}

}  // namespace
