// Small lower-trapezoidal rank-k updates of the factorization, in place of the
// kernel table's level-3 calls: most of the factor's updates have a few
// columns and tens of rows, where a level-3 call spends more time in its set-up
// than in its arithmetic. Every entry is summed in the order the BLIS-bound
// table's rank-k update and product sum it, so the factor is the same to the
// last bit; the interior-point iterations that use it are the same too.
#include <immintrin.h>

#include "cpub/sysenv.h"
#include "math/spchol.h"
#include "math/mathenvcpu.h"

namespace {

constexpr int32_t kMaxDepth = 64;      // largest k taken here
constexpr int32_t kMaxTriangle = 32;   // l from which the table's update splits the triangle
constexpr int32_t kPackLen = kMaxDepth * kMaxTriangle;  // doubles of the packed copy of A's first l rows
constexpr int64_t kMaxWork = 1 << 16;  // largest n * l * k taken here
constexpr int32_t kMaxSolveWidth = 128;  // widest panel of a triangular solve taken here
constexpr int64_t kMaxSolveWork = 1 << 19;  // largest m * w * w of a triangular solve taken here
constexpr int64_t kMaxProductLen = 1 << 16;  // largest matrix of a matrix-vector product taken here

// Triangle rows i < l: T(i, j) += sign * sum_c A(i, c) A(j, c) for j <= i, the sum one fused
// multiply-add chain over c in increasing order, as the table's rank-k update forms it. The rows
// of A are packed by column (P(c, j) = A(j, c), row length L, a multiple of 8, zero-padded), and
// blocks of 4 rows by 8 columns are accumulated in registers.
__attribute__((target("avx2,fma"))) void trianglefma(int32_t k, int32_t l, const double *A, int32_t lda, bool add,
                                                      double *Tm, int32_t ldt) {
  alignas(32) double P[kPackLen];
  const int32_t L = (l + 7) & ~7;
  for (int32_t c = 0; c < k; c++) {
    double *row = P + (int64_t)c * L;
    for (int32_t j = 0; j < l; j++) row[j] = A[(int64_t)j * lda + c];
    for (int32_t j = l; j < L; j++) row[j] = 0.0;
  }
  alignas(32) double out[4][8];
  for (int32_t i0 = 0; i0 < l; i0 += 4) {
    const int32_t rows = l - i0 < 4 ? l - i0 : 4;
    // Rows past l repeat row i0; their sums are not stored.
    const double *a[4];
    for (int32_t r = 0; r < 4; r++) a[r] = A + (int64_t)(r < rows ? i0 + r : i0) * lda;
    const int32_t jend = i0 + rows;
    for (int32_t j0 = 0; j0 < jend; j0 += 8) {
      __m256d s00 = _mm256_setzero_pd(), s01 = s00, s10 = s00, s11 = s00, s20 = s00, s21 = s00, s30 = s00,
              s31 = s00;
      const double *p = P + j0;
      for (int32_t c = 0; c < k; c++, p += L) {
        __m256d b0 = _mm256_load_pd(p), b1 = _mm256_load_pd(p + 4);
        __m256d x0 = _mm256_broadcast_sd(a[0] + c), x1 = _mm256_broadcast_sd(a[1] + c);
        __m256d x2 = _mm256_broadcast_sd(a[2] + c), x3 = _mm256_broadcast_sd(a[3] + c);
        s00 = _mm256_fmadd_pd(x0, b0, s00);
        s01 = _mm256_fmadd_pd(x0, b1, s01);
        s10 = _mm256_fmadd_pd(x1, b0, s10);
        s11 = _mm256_fmadd_pd(x1, b1, s11);
        s20 = _mm256_fmadd_pd(x2, b0, s20);
        s21 = _mm256_fmadd_pd(x2, b1, s21);
        s30 = _mm256_fmadd_pd(x3, b0, s30);
        s31 = _mm256_fmadd_pd(x3, b1, s31);
      }
      _mm256_store_pd(out[0], s00);
      _mm256_store_pd(out[0] + 4, s01);
      _mm256_store_pd(out[1], s10);
      _mm256_store_pd(out[1] + 4, s11);
      _mm256_store_pd(out[2], s20);
      _mm256_store_pd(out[2] + 4, s21);
      _mm256_store_pd(out[3], s30);
      _mm256_store_pd(out[3] + 4, s31);
      for (int32_t r = 0; r < rows; r++) {
        const int32_t i = i0 + r;
        double *t = Tm + (int64_t)i * ldt;
        for (int32_t j = j0; j <= i && j < j0 + 8; j++) t[j] = add ? t[j] + out[r][j - j0] : t[j] - out[r][j - j0];
      }
    }
  }
}

// Rectangle rows i in [l, n), columns j < e: T(i, j) += sign * A(i, :) . A(j, :) with the sum as
// the table's small product forms it: four partial sums over c mod 4 (the last k mod 4 terms into
// the first), each a fused multiply-add chain, added as (s0 + s1) + (s2 + s3). Blocks of 3 rows by
// 4 columns.
__attribute__((target("avx2,fma"))) void rectanglefma(int32_t k, int32_t n, int32_t l, int32_t e, const double *A,
                                                       int32_t lda, bool add, double *Tm, int32_t ldt) {
  const int32_t k4 = k & ~3;
  alignas(32) double lanes[4];
  for (int32_t i0 = l; i0 < n; i0 += 3) {
    const int32_t rows = n - i0 < 3 ? n - i0 : 3;
    const double *a[3];
    for (int32_t r = 0; r < 3; r++) a[r] = A + (int64_t)(r < rows ? i0 + r : i0) * lda;
    for (int32_t j0 = 0; j0 < e; j0 += 4) {
      const int32_t cols = e - j0 < 4 ? e - j0 : 4;
      const double *b[4];
      for (int32_t q = 0; q < 4; q++) b[q] = A + (int64_t)(q < cols ? j0 + q : j0) * lda;
      __m256d acc[3][4];
      for (int32_t r = 0; r < 3; r++)
        for (int32_t q = 0; q < 4; q++) acc[r][q] = _mm256_setzero_pd();
      for (int32_t c = 0; c < k4; c += 4) {
        __m256d y0 = _mm256_loadu_pd(b[0] + c), y1 = _mm256_loadu_pd(b[1] + c);
        __m256d y2 = _mm256_loadu_pd(b[2] + c), y3 = _mm256_loadu_pd(b[3] + c);
        for (int32_t r = 0; r < 3; r++) {
          __m256d x = _mm256_loadu_pd(a[r] + c);
          acc[r][0] = _mm256_fmadd_pd(x, y0, acc[r][0]);
          acc[r][1] = _mm256_fmadd_pd(x, y1, acc[r][1]);
          acc[r][2] = _mm256_fmadd_pd(x, y2, acc[r][2]);
          acc[r][3] = _mm256_fmadd_pd(x, y3, acc[r][3]);
        }
      }
      // The last k mod 4 terms go into the first partial sum only.
      for (int32_t c = k4; c < k; c++) {
        __m256d y0 = _mm256_broadcast_sd(b[0] + c), y1 = _mm256_broadcast_sd(b[1] + c);
        __m256d y2 = _mm256_broadcast_sd(b[2] + c), y3 = _mm256_broadcast_sd(b[3] + c);
        for (int32_t r = 0; r < 3; r++) {
          __m256d x = _mm256_broadcast_sd(a[r] + c);
          acc[r][0] = _mm256_blend_pd(acc[r][0], _mm256_fmadd_pd(x, y0, acc[r][0]), 1);
          acc[r][1] = _mm256_blend_pd(acc[r][1], _mm256_fmadd_pd(x, y1, acc[r][1]), 1);
          acc[r][2] = _mm256_blend_pd(acc[r][2], _mm256_fmadd_pd(x, y2, acc[r][2]), 1);
          acc[r][3] = _mm256_blend_pd(acc[r][3], _mm256_fmadd_pd(x, y3, acc[r][3]), 1);
        }
      }
      for (int32_t r = 0; r < rows; r++) {
        // (s0 + s1) + (s2 + s3) of the four columns at once.
        __m256d h01 = _mm256_hadd_pd(acc[r][0], acc[r][1]), h23 = _mm256_hadd_pd(acc[r][2], acc[r][3]);
        __m256d sum = _mm256_add_pd(_mm256_permute2f128_pd(h01, h23, 0x20), _mm256_permute2f128_pd(h01, h23, 0x31));
        double *t = Tm + (int64_t)(i0 + r) * ldt + j0;
        if (cols == 4) {
          __m256d tv = _mm256_loadu_pd(t);
          _mm256_storeu_pd(t, add ? _mm256_add_pd(tv, sum) : _mm256_sub_pd(tv, sum));
        } else {
          _mm256_store_pd(lanes, sum);
          for (int32_t q = 0; q < cols; q++) t[q] = add ? t[q] + lanes[q] : t[q] - lanes[q];
        }
      }
    }
  }
}


// s + a * b with the product rounded first, as the table's scalar loops form it.
__attribute__((target("avx2,fma"))) inline double muladd(double s, double a, double b) {
  return _mm_cvtsd_f64(_mm_add_sd(_mm_set_sd(s), _mm_mul_sd(_mm_set_sd(a), _mm_set_sd(b))));
}

// a . x over n terms as the table's dot product of one row sums it: four sums of four partial sums
// over chunks of 16, added ((c0 + c1) + c2) + c3 lane by lane and then ((s0 + s1) + s2) + s3, then
// the last terms one by one with the product rounded first.
__attribute__((target("avx2,fma"))) double dotsixteen(const double *a, const double *x, int32_t n) {
  const int32_t n16 = n & ~15;
  __m256d c0 = _mm256_setzero_pd(), c1 = c0, c2 = c0, c3 = c0;
  for (int32_t p = 0; p < n16; p += 16) {
    c0 = _mm256_fmadd_pd(_mm256_loadu_pd(a + p), _mm256_loadu_pd(x + p), c0);
    c1 = _mm256_fmadd_pd(_mm256_loadu_pd(a + p + 4), _mm256_loadu_pd(x + p + 4), c1);
    c2 = _mm256_fmadd_pd(_mm256_loadu_pd(a + p + 8), _mm256_loadu_pd(x + p + 8), c2);
    c3 = _mm256_fmadd_pd(_mm256_loadu_pd(a + p + 12), _mm256_loadu_pd(x + p + 12), c3);
  }
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(c0, c1), c2), c3));
  double s = ((lanes[0] + lanes[1]) + lanes[2]) + lanes[3];
  for (int32_t p = n16; p < n; p++) s = muladd(s, a[p], x[p]);
  return s;
}

// a . x over n terms as the table's fused dot products of a group of 8 rows sum each row: four
// partial sums over p mod 4 up to the last multiple of 4, added (s0 + s1) + (s2 + s3), then the
// last terms one by one with the product rounded first.
__attribute__((target("avx2,fma"))) double dotfour(const double *a, const double *x, int32_t n) {
  const int32_t n4 = n & ~3;
  __m256d c = _mm256_setzero_pd();
  for (int32_t p = 0; p < n4; p += 4) c = _mm256_fmadd_pd(_mm256_loadu_pd(a + p), _mm256_loadu_pd(x + p), c);
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, c);
  double s = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  for (int32_t p = n4; p < n; p++) s = muladd(s, a[p], x[p]);
  return s;
}

// L x = b in place for the row-major lower triangular w x w matrix L, as the table's triangular
// solve goes: blocks of 8 rows from the top; a full block first takes the product with the solved
// part by the group sums above, a shorter last block by the row sums; within the block each row
// subtracts its row sum over the block's solved entries and is divided by its pivot.
__attribute__((target("avx2,fma"))) void trsvfma(int32_t w, const double *L, double *x) {
  for (int32_t i0 = 0; i0 < w; i0 += 8) {
    const int32_t end = w - i0 < 8 ? w : i0 + 8;
    if (i0 > 0)
      for (int32_t i = i0; i < end; i++) {
        const double *l = L + (int64_t)i * w;
        x[i] -= end - i0 == 8 ? dotfour(l, x, i0) : dotsixteen(l, x, i0);
      }
    for (int32_t i = i0; i < end; i++) {
      const double *l = L + (int64_t)i * w;
      if (i > i0) x[i] -= dotsixteen(l + i0, x + i0, i - i0);
      x[i] /= l[i];
    }
  }
}

// L' x = b in place for the row-major lower triangular w x w matrix L (L' read column by column
// from its rows), as the table's triangular solve goes: blocks of 5 columns from the bottom, the
// first of them the w mod 5 last columns when w is no multiple of 5. Within a block, from its last
// column up, each entry is divided by its pivot and then taken times its column off the block's
// earlier entries (product rounded first); then the block's columns update the entries above it,
// column by column in increasing order, by fused multiply-adds up to the last multiple of 4 of
// their number and with the product rounded first after it. In the first block when it is
// narrower than 5 a column whose entry is zero updates nothing.
__attribute__((target("avx2,fma"))) void trsvupperfma(int32_t w, const double *L, double *x) {
  for (int32_t done = 0; done < w;) {
    const int32_t f = done == 0 && w % 5 != 0 ? w % 5 : 5, i = w - done - f;
    for (int32_t l = f - 1; l >= 0; l--) {
      const double *col = L + (int64_t)(i + l) * w + i;
      x[i + l] /= col[l];
      const double mc = -x[i + l];
      for (int32_t j = 0; j < l; j++) x[i + j] = muladd(x[i + j], mc, col[j]);
    }
    const int32_t i4 = i & ~3;
    for (int32_t c = 0; c < f; c++) {
      const double a = -x[i + c];
      if (f < 5 && a == 0.0) continue;
      const double *col = L + (int64_t)(i + c) * w;
      const __m256d av = _mm256_set1_pd(a);
      for (int32_t r = 0; r < i4; r += 4)
        _mm256_storeu_pd(x + r, _mm256_fmadd_pd(_mm256_loadu_pd(col + r), av, _mm256_loadu_pd(x + r)));
      for (int32_t r = i4; r < i; r++) x[r] = muladd(x[r], a, col[r]);
    }
    done += f;
  }
}

// y(i) -= A(i, :) . x for the m rows of the row-major m x w matrix A (w >= 2), with the dot
// products summed as the table's matrix-vector product sums them: rows in groups of 8 from the
// first take four partial sums over p mod 4 up to the last multiple of 4, added as
// (s0 + s1) + (s2 + s3), then the last terms one by one; the rows after the last group take four
// sums of four partial sums over chunks of 16, added ((a + b) + c) + d lane by lane and then
// ((s0 + s1) + s2) + s3, then the last terms one by one. With yidx, row i's result goes to
// y(yidx[i]) instead: the same operations on the scattered entries.
__attribute__((target("avx2,fma"))) void rowsfma(int32_t m, int32_t w, const double *A, const double *x, double *y,
                                                  const int32_t *yidx) {
  const int32_t m8 = m & ~7, w4 = w & ~3;
  alignas(32) double lanes[4];
  for (int32_t i0 = 0; i0 < m8; i0 += 8) {
    __m256d acc[8];
    for (int32_t r = 0; r < 8; r++) acc[r] = _mm256_setzero_pd();
    for (int32_t p = 0; p < w4; p += 4) {
      const __m256d xv = _mm256_loadu_pd(x + p);
      for (int32_t r = 0; r < 8; r++)
        acc[r] = _mm256_fmadd_pd(_mm256_loadu_pd(A + (int64_t)(i0 + r) * w + p), xv, acc[r]);
    }
    for (int32_t r = 0; r < 8; r++) {
      const double *a = A + (int64_t)(i0 + r) * w;
      _mm256_store_pd(lanes, acc[r]);
      double s = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
      for (int32_t p = w4; p < w; p++) s = muladd(s, a[p], x[p]);
      y[yidx ? yidx[i0 + r] : i0 + r] -= s;
    }
  }
  for (int32_t i = m8; i < m; i++) y[yidx ? yidx[i] : i] -= dotsixteen(A + (int64_t)i * w, x, w);
}

// y(c) -= sum_j A(c, j) x(j) for the column-major w x n matrix A with leading dimension w
// (w >= 2), one column after the other as the table's product goes: the first entries of y up to
// the last multiple of 4 by fused multiply-adds, the others with the product rounded first. With
// xidx, x(j) is read at x[xidx[j]] (the scattered entries, read where they are).
__attribute__((target("avx2,fma"))) void colsfma(int32_t w, int32_t n, const double *A, const double *x, double *y,
                                                  const int32_t *xidx) {
  const int32_t w4 = w & ~3;
  for (int32_t c0 = 0; c0 < w4; c0 += 4) {
    __m256d acc = _mm256_loadu_pd(y + c0);
    for (int32_t j = 0; j < n; j++)
      acc = _mm256_fmadd_pd(_mm256_set1_pd(-x[xidx ? xidx[j] : j]), _mm256_loadu_pd(A + (int64_t)j * w + c0), acc);
    _mm256_storeu_pd(y + c0, acc);
  }
  for (int32_t c = w4; c < w; c++) {
    double v = y[c];
    for (int32_t j = 0; j < n; j++) v = muladd(v, -x[xidx ? xidx[j] : j], A[(int64_t)j * w + c]);
    y[c] = v;
  }
}

// X L' = B for the m rows of the row-major matrix B (leading dimension ldb), with L lower
// triangular w x w (leading dimension ldl), as the table's triangular solve forms each entry:
// x_j = ((b_j - g_j) - t_j) * (1 / l_jj), where g_j is the fused multiply-add chain over the
// columns before j's block of 6 and t_j the chain over the block's earlier columns. Four rows of B
// at a time.
__attribute__((target("avx2,fma"))) void trsmfma(int32_t m, int32_t w, const double *L, int32_t ldl, double *B,
                                                  int32_t ldb) {
  alignas(32) double X[kMaxSolveWidth][4];
  alignas(32) double inv[kMaxSolveWidth];
  for (int32_t j = 0; j < w; j++) inv[j] = 1.0 / L[(int64_t)j * ldl + j];
  for (int32_t r0 = 0; r0 < m; r0 += 4) {
    const int32_t rows = m - r0 < 4 ? m - r0 : 4;
    double *b[4];
    for (int32_t r = 0; r < 4; r++) b[r] = B + (int64_t)(r < rows ? r0 + r : r0) * ldb;
    for (int32_t j = 0; j < w; j++) {
      const double *l = L + (int64_t)j * ldl;
      const int32_t i0 = j - j % 6;
      __m256d g = _mm256_setzero_pd(), t = g;
      for (int32_t c = 0; c < i0; c++) g = _mm256_fmadd_pd(_mm256_broadcast_sd(l + c), _mm256_load_pd(X[c]), g);
      for (int32_t c = i0; c < j; c++) t = _mm256_fmadd_pd(_mm256_broadcast_sd(l + c), _mm256_load_pd(X[c]), t);
      const __m256d bv = _mm256_set_pd(b[3][j], b[2][j], b[1][j], b[0][j]);
      _mm256_store_pd(X[j], _mm256_mul_pd(_mm256_sub_pd(_mm256_sub_pd(bv, g), t), _mm256_set1_pd(inv[j])));
    }
    for (int32_t r = 0; r < rows; r++)
      for (int32_t j = 0; j < w; j++) b[r][j] = X[j][r];
  }
}

// The sums above are those of the BLIS-bound table; the CBLAS-bound one keeps its own.
bool blistable(const mathenv *T) {
  const sysenv_cpublock *cpu = nullptr;
  return sysenv_getcpuinfo(T->sys, &cpu) && cpu && cpu->cpuclass == MATHENV_CPU_BLIS;
}

bool havefma() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return have;
}

}  // namespace

int32_t spchol_smallkernelsapply(const mathenv *T) {
  return havefma() && blistable(T) && mathenvcpu_blisorderknown() ? 1 : 0;
}

int32_t spchol_smalltrapsyrk(const spchol *S, int32_t k, int32_t n, int32_t l, const double *A, double alpha,
                             int32_t lda, double *Tm, int32_t ldt, int32_t *status) {
  if (l >= kMaxTriangle || k > kMaxDepth || (int64_t)n * l * k > kMaxWork) return 0;
  if ((alpha != 1.0 && alpha != -1.0) || !S->smallkernels) return 0;
  const mathenv *T = S->T;
  const bool add = alpha > 0.0;
  trianglefma(k, l, A, lda, add, Tm, ldt);
  if (n == l) return 1;
  // The table's product takes the last columns of the rectangle in narrower blocks than four, and
  // a rectangle with no more rows than columns whole: those columns stay with it.
  const int32_t m = n - l, rem = m <= l ? l : l % 4 == 1 ? (l >= 5 ? 5 : 1) : l % 4 == 3 ? 3 : 0;
  rectanglefma(k, n, l, l - rem, A, lda, add, Tm, ldt);
  if (rem > 0)
    T->dgemm(T, MATHENV_ROWMAJOR, MATHENV_NOTRANS, MATHENV_TRANS, m, rem, k, alpha, A + (int64_t)l * lda, lda,
             A + (int64_t)(l - rem) * lda, lda, 1.0, Tm + (int64_t)l * ldt + (l - rem), ldt, status);
  return 1;
}

int32_t spchol_smallgemvrows(const spchol *S, int32_t m, int32_t w, const double *A, const double *x, double *y,
                             const int32_t *yidx) {
  if (w < 2 || w > kMaxDepth || (int64_t)m * w > kMaxProductLen || !S->smallkernels) return 0;
  rowsfma(m, w, A, x, y, yidx);
  return 1;
}

int32_t spchol_smallgemvcols(const spchol *S, int32_t w, int32_t n, const double *A, const double *x, double *y,
                             const int32_t *xidx) {
  if (w < 2 || w > kMaxDepth || (int64_t)n * w > kMaxProductLen || !S->smallkernels) return 0;
  colsfma(w, n, A, x, y, xidx);
  return 1;
}

int32_t spchol_smalltrsm(const spchol *S, int32_t m, int32_t w, const double *L, int32_t ldl, double *B,
                         int32_t ldb) {
  if (w < 1 || w > kMaxSolveWidth || (int64_t)m * w * w > kMaxSolveWork || !S->smallkernels) return 0;
  trsmfma(m, w, L, ldl, B, ldb);
  return 1;
}

// Rows [n, count) of a single-column update with consecutive target columns, each row as the
// table's vector update goes: fused multiply-adds up to the last multiple of 4 entries, the
// product rounded first after it.
__attribute__((target("avx2,fma"))) static void axpyrowsfma(int32_t count, int32_t n, const double *v,
                                                             const int32_t *Q, double *Tm, int32_t w) {
  const int32_t q0 = Q[0], n4 = n & ~3;
  for (int32_t i = n; i < count; i++) {
    double *row = Tm + (int64_t)Q[i] * w + q0;
    const double a = -v[i];
    const __m256d av = _mm256_set1_pd(a);
    for (int32_t j = 0; j < n4; j += 4)
      _mm256_storeu_pd(row + j, _mm256_fmadd_pd(av, _mm256_loadu_pd(v + j), _mm256_loadu_pd(row + j)));
    for (int32_t j = n4; j < n; j++) row[j] = muladd(row[j], a, v[j]);
  }
}

int32_t spchol_smallaxpyrows(const spchol *S, int32_t count, int32_t n, const double *v, const int32_t *Q,
                             double *Tm, int32_t w) {
  if (!S->smallkernels) return 0;
  axpyrowsfma(count, n, v, Q, Tm, w);
  return 1;
}

int32_t spchol_smalltrsvlower(const spchol *S, int32_t w, const double *L, double *x) {
  if (w < 2 || w > kMaxDepth || !S->smallkernels) return 0;
  trsvfma(w, L, x);
  return 1;
}

int32_t spchol_smalltrsvupper(const spchol *S, int32_t w, const double *L, double *x) {
  if (w < 2 || w > kMaxDepth || !S->smallkernels) return 0;
  trsvupperfma(w, L, x);
  return 1;
}
