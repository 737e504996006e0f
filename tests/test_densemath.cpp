// Block-layout helpers of the dense LDL: the size rule, the converters against
// a known trapezoid, the block drivers against plain loops (through the check
// routine, which must also catch a wrong driver), and the forest postorder.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cpub/sysenv.h"
#include "math/densekern.h"
#include "math/densemath.h"
#include "support/testsupport.h"

namespace {

struct Sys {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  ~Sys() { sysenv_delete(&sys); }
};

TEST(DenseMath, EvenSizes) {
  // a, b, c -> x, y, z
  const int32_t cases[][6] = {{1, 3, 4, 4, 12, 4}, {1, 4, 3, 4, 13, 4}, {2, 5, 5, 7, 26, 7}, {1, 0, 0, 0, 0, 0}};
  for (const auto &c : cases) {
    int32_t x = -1, y = -1, z = -1;
    densemath_evensizes(&x, &y, &z, c[0], c[1], c[2]);
    EXPECT_EQ(x, c[3]);
    EXPECT_EQ(y, c[4]);
    EXPECT_EQ(z, c[5]);
    densemath_evensizes(nullptr, &y, nullptr, c[0], c[1], c[2]);  // NULL outputs are skipped
  }
}

// The m block columns of the n-row lower trapezoid of M (column-major n x n) in tiles.
std::vector<double> tiled(const std::vector<double> &M, int32_t n, int32_t m, int32_t b) {
  int32_t e = (n + b - 1) / b;
  std::vector<double> P;
  for (int32_t i = 0; i * b < m; ++i) {
    int32_t g = std::min(b, m - i * b);
    size_t at = P.size();
    P.resize(at + (size_t)b * b * (e - i), -7.0);
    for (int32_t t = 0; t < n - i * b; ++t)
      for (int32_t c = 0; c < g; ++c) P[at + (size_t)t * g + c] = M[(size_t)(i * b + t) + (size_t)(i * b + c) * n];
  }
  return P;
}

TEST(DenseMath, ConvertersGiveTheTrapezoidsLayouts) {
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(-1, 1);
  Sys s;
  // (n, m, b): several block columns with a short last one, one short block, square, tiny tiles.
  const int32_t shapes[][3] = {{130, 120, 56}, {57, 3, 56}, {112, 112, 56}, {10, 10, 56}, {9, 7, 4}};
  for (const auto &sh : shapes) {
    int32_t n = sh[0], m = sh[1], b = sh[2];
    std::vector<double> M((size_t)n * n);
    for (auto &x : M) x = u(g);
    std::vector<double> P = tiled(M, n, m, b), D(m);
    ASSERT_EQ(densemath_tilestoldl(s.sys, P.data(), D.data(), n, m, b), 0);
    size_t at = 0;
    for (int32_t j = 0; j < m; ++j) {
      ASSERT_EQ(D[j], M[(size_t)j * n + j]);
      for (int32_t i = j + 1; i < n; ++i, ++at) ASSERT_EQ(P[at], M[(size_t)i + (size_t)j * n]) << n << " " << i << " " << j;
    }
    P = tiled(M, n, m, b);
    ASSERT_EQ(densemath_tilestorows(s.sys, P.data(), n, m, b), 0);
    at = 0;
    for (int32_t i = 0; i * b < m; ++i)
      for (int32_t c = 0; c < std::min(b, m - i * b); ++c)
        for (int32_t t = i * b; t < n; ++t, ++at) ASSERT_EQ(P[at], M[(size_t)t + (size_t)(i * b + c) * n]);
  }
}

TEST(DenseMath, ConvertersReportShortMemory) {
  lyraxtest::FailAlloc fa;
  sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                              lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  std::vector<double> M(60 * 60, 1.0), P = tiled(M, 60, 60, 56), P0 = P, D(60);
  fa.fail_at = fa.count + 1;
  EXPECT_EQ(densemath_tilestoldl(sys, P.data(), D.data(), 60, 60, 56), 1);
  fa.fail_at = fa.count + 1;
  EXPECT_EQ(densemath_tilestorows(sys, P.data(), 60, 60, 56), 1);
  EXPECT_EQ(P, P0);
  fa.fail_at = 0;
  EXPECT_EQ(sysenv_delete(&sys), 0);
  EXPECT_EQ(fa.live, 0);
}

TEST(DenseMath, BlockDiagSubMatchesPlainLoops) {
  std::mt19937 g(4);
  std::uniform_real_distribution<double> u(-1, 1);
  const int32_t shapes[][3] = {{120, 112, 56}, {56, 56, 56}, {20, 56, 56}, {9, 8, 4}};
  for (const auto &sh : shapes) {
    int32_t n = sh[0], m = sh[1], b = sh[2];
    std::vector<double> A((size_t)n * m), Y((size_t)n * m), B((size_t)m * b);
    for (auto *v : {&A, &Y, &B})
      for (auto &x : *v) x = u(g);
    std::vector<double> Y1 = Y;
    densemath_blockdiagsub(Y1.data(), A.data(), B.data(), n, m, b);
    for (int32_t p = 0; p * b < n; ++p) {
      int32_t h = std::min(b, n - p * b);
      for (int32_t j = 0; j < m / b; ++j) {
        size_t at = (size_t)p * b * m + (size_t)j * h * b;
        for (int32_t x = 0; x < h; ++x)
          for (int32_t y = 0; y < b; ++y) {
            long double s = Y[at + x * b + y];
            for (int32_t q = 0; q < b; ++q) s -= (long double)A[at + x * b + q] * B[(size_t)j * b * b + y * b + q];
            ASSERT_NEAR(Y1[at + x * b + y], (double)s, 1e-13 * b);
          }
      }
    }
  }
}

TEST(DenseMath, BlockProductsPassTheirCheck) {
  Sys s;
  // (r, n, k): full tiles, short inner length, several tiles each way, one row.
  const int32_t shapes[][3] = {{56, 56, 56}, {56, 56, 30}, {56, 100, 167}, {56, 113, 112}, {1, 56, 57},
                               {25, 25, 3},  {12, 100, 1}, {1, 1, 1},     {7, 3, 60}};
  for (const auto &sh : shapes) EXPECT_LE(densemath_checkone(s.sys, sh[0], sh[1], sh[2], 56), 1e-13 * sh[2]);
}

void wrongset(double *Y, const double *B, const double *A, int32_t r, int32_t n, int32_t k, int32_t b) {
  densemath_blockmulset(Y, B, A, r, n, k, b);
  Y[(n + (n & 1)) * (r - 1) + n - 1] += 1e-6;  // one wrong value in the last place
}
void wrongadd(double *Y, const double *B, const double *A, int32_t r, int32_t n, int32_t k, int32_t b, int32_t ldc) {
  densemath_blockmuladd(Y, B, A, r, n, k - 1, b, ldc);  // drops the last inner term
}

TEST(DenseMath, CheckCatchesAWrongDriver) {
  Sys s;
  EXPECT_GT(densemath_checkwith(s.sys, 56, 60, 70, 56, wrongset, densemath_blockmuladd), 5e-7);
  EXPECT_GT(densemath_checkwith(s.sys, 5, 60, 70, 56, densemath_blockmulset, wrongadd), 1e-6);
  EXPECT_EQ(densemath_checkwith(s.sys, 5, 60, 70, 56, densemath_blockmulset, densemath_blockmuladd) < 1e-12, true);
}

TEST(DenseMath, Postorder) {
  // A single vertex with no children, then the tree 4 -> {1 -> {0}, 3 -> {2}} with children listed 1, 3.
  std::vector<int32_t> verts(8), stamps(8), stack(8);
  std::vector<densemath_child *> heads(5, nullptr);
  densemath_postorderrec rec{verts.data(), stamps.data(), 0, 7, heads.data(), stack.data()};
  densemath_postorder(2, &rec);
  EXPECT_EQ(rec.count, 1);
  EXPECT_EQ(verts[0], 2);
  EXPECT_EQ(stamps[0], 7);
  EXPECT_EQ(rec.stamp, 8);

  densemath_child c0{0, nullptr}, c2{2, nullptr}, c3{3, nullptr}, c1{1, &c3};
  heads = {nullptr, &c0, nullptr, &c2, &c1};
  rec = {verts.data(), stamps.data(), 0, 8, heads.data(), stack.data()};
  densemath_postorder(4, &rec);
  ASSERT_EQ(rec.count, 5);
  EXPECT_EQ(std::vector<int32_t>(verts.begin(), verts.begin() + 5), (std::vector<int32_t>{0, 1, 2, 3, 4}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(stamps[i], 8);
  EXPECT_EQ(rec.stamp, 9);
  for (auto *h : heads) EXPECT_EQ(h, nullptr);  // every child list used up
}

}  // namespace
