// Micro-kernels of the dense block LDL^T factorization. The inner products run
// in independent two-lane partial sums (SSE2, present on every x86-64), so the
// additions of one product do not wait for one another.
#include "math/densekern.h"

#include <emmintrin.h>

namespace {

// Builds its results from dot products of rows, summed in two-lane registers that are folded to
// one value at the end. One template serves the tile products: its operation parameter selects
// subtract, add or store at compile time, and the public wrappers supply shapes and row strides.
// The triangular solve and the 56-wide diagonal update have their own loops, which group rows to
// share loads. Loads are unaligned, so operands need no 16-byte alignment. Product outputs must
// not overlap their inputs, since results are stored while later rows are still to be read.
inline double hsum(__m128d v) { return _mm_cvtsd_f64(_mm_add_sd(v, _mm_unpackhi_pd(v, v))); }

// Start of row t of a row-packed strict triangle.
inline int64_t trirow(int32_t t) { return (int64_t)t * (t - 1) / 2; }

enum class Op { Sub, Add, Set };

// Y(i, j) op= A_i.B_j for i < m, j < n, rows of A and B lda / ldb apart.
template <Op op>
void abt(double *Y, int64_t ldy, const double *A, int64_t lda, const double *B, int64_t ldb, int32_t m, int32_t n,
         int32_t k) {
  for (int32_t i = 0; i < m; ++i) {
    const double *a = A + i * lda;
    double *y = Y + i * ldy;
    int32_t j = 0;
    // Two output columns a pass share the loads of row i of A.
    for (; j + 1 < n; j += 2) {
      const double *b0 = B + j * ldb, *b1 = b0 + ldb;
      // s0 and t0 collect the product with b0, s1 and t1 that with b1; the s sums take elements 0
      // and 1 of every four, the t sums elements 2 and 3.
      __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), t0 = _mm_setzero_pd(), t1 = _mm_setzero_pd();
      int32_t p = 0;
      for (; p + 3 < k; p += 4) {
        __m128d x0 = _mm_loadu_pd(a + p), x1 = _mm_loadu_pd(a + p + 2);
        s0 = _mm_add_pd(s0, _mm_mul_pd(x0, _mm_loadu_pd(b0 + p)));
        t0 = _mm_add_pd(t0, _mm_mul_pd(x1, _mm_loadu_pd(b0 + p + 2)));
        s1 = _mm_add_pd(s1, _mm_mul_pd(x0, _mm_loadu_pd(b1 + p)));
        t1 = _mm_add_pd(t1, _mm_mul_pd(x1, _mm_loadu_pd(b1 + p + 2)));
      }
      double r0 = hsum(_mm_add_pd(s0, t0)), r1 = hsum(_mm_add_pd(s1, t1));
      // Takes the last k mod 4 elements: for k = 7 one vector pass covers 0 to 3 and this loop 4
      // to 6. Reading stops at k, so padding at a row's end never enters the sum.
      for (; p < k; ++p) {
        r0 += a[p] * b0[p];
        r1 += a[p] * b1[p];
      }
      if constexpr (op == Op::Sub) {
        y[j] -= r0;
        y[j + 1] -= r1;
      } else if constexpr (op == Op::Add) {
        y[j] += r0;
        y[j + 1] += r1;
      } else {
        y[j] = r0;
        y[j + 1] = r1;
      }
    }
    // An odd n leaves one column without a partner. Its dot product groups the additions
    // differently from the paired loop, so the same operands may round differently in the last
    // bits.
    if (j < n) {
      double r = densekern_dot(a, B + j * ldb, k);
      if constexpr (op == Op::Sub)
        y[j] -= r;
      else if constexpr (op == Op::Add)
        y[j] += r;
      else
        y[j] = r;
    }
  }
}

// Row stride of the padded layouts: k = 5 gives 6 and k = 56 stays 56.
inline int64_t even(int32_t k) { return (int64_t)k + (k & 1); }

}  // namespace

double densekern_dot(const double *x, const double *y, int32_t n) {
  __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
  int32_t p = 0;
  // For n = 13 one pass takes elements 0 to 7, the pair loop 8 to 11 and the scalar step element
  // 12.
  for (; p + 7 < n; p += 8) {
    s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_loadu_pd(x + p), _mm_loadu_pd(y + p)));
    s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_loadu_pd(x + p + 2), _mm_loadu_pd(y + p + 2)));
    s2 = _mm_add_pd(s2, _mm_mul_pd(_mm_loadu_pd(x + p + 4), _mm_loadu_pd(y + p + 4)));
    s3 = _mm_add_pd(s3, _mm_mul_pd(_mm_loadu_pd(x + p + 6), _mm_loadu_pd(y + p + 6)));
  }
  for (; p + 1 < n; p += 2) s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_loadu_pd(x + p), _mm_loadu_pd(y + p)));
  double s = hsum(_mm_add_pd(_mm_add_pd(s0, s1), _mm_add_pd(s2, s3)));
  if (p < n) s += x[p] * y[p];
  return s;
}

void densekern_trsolve(const double *L, double *W, int32_t k, int32_t r) {
  // Rounds down to a multiple of four: r = 10 gives g = 8, leaving rows 8 and 9 to the single-row
  // loop.
  int32_t g = r / 4 * 4;
  for (int32_t i = 0; i < g; i += 4) {
    double *w0 = W + (int64_t)i * k, *w1 = w0 + k, *w2 = w1 + k, *w3 = w2 + k;
    // Columns must go in ascending order, because each entry subtracts products with entries of
    // its row already solved in place. Column 0 needs no work as the diagonal is 1. With L(1,0) =
    // 2, L(2,0) = 1 and L(2,1) = 3, the row (1, 4, 10) becomes 1, then 4 - 2 = 2, then 10 - (1 +
    // 6) = 3.
    for (int32_t c = 1; c < k; ++c) {
      const double *l = L + trirow(c);
      __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
      __m128d t0 = _mm_setzero_pd(), t1 = _mm_setzero_pd(), t2 = _mm_setzero_pd(), t3 = _mm_setzero_pd();
      int32_t u = 0;
      for (; u + 3 < c; u += 4) {
        // Row c of L is loaded once and used for all four rows of W.
        __m128d x = _mm_loadu_pd(l + u), y = _mm_loadu_pd(l + u + 2);
        s0 = _mm_add_pd(s0, _mm_mul_pd(x, _mm_loadu_pd(w0 + u)));
        s1 = _mm_add_pd(s1, _mm_mul_pd(x, _mm_loadu_pd(w1 + u)));
        s2 = _mm_add_pd(s2, _mm_mul_pd(x, _mm_loadu_pd(w2 + u)));
        s3 = _mm_add_pd(s3, _mm_mul_pd(x, _mm_loadu_pd(w3 + u)));
        t0 = _mm_add_pd(t0, _mm_mul_pd(y, _mm_loadu_pd(w0 + u + 2)));
        t1 = _mm_add_pd(t1, _mm_mul_pd(y, _mm_loadu_pd(w1 + u + 2)));
        t2 = _mm_add_pd(t2, _mm_mul_pd(y, _mm_loadu_pd(w2 + u + 2)));
        t3 = _mm_add_pd(t3, _mm_mul_pd(y, _mm_loadu_pd(w3 + u + 2)));
      }
      // Continues in the s sums, so the t sums hold only the upper halves of the four-element
      // passes. At c = 7 the three stages take 4, 2 and 1 elements.
      for (; u + 1 < c; u += 2) {
        __m128d x = _mm_loadu_pd(l + u);
        s0 = _mm_add_pd(s0, _mm_mul_pd(x, _mm_loadu_pd(w0 + u)));
        s1 = _mm_add_pd(s1, _mm_mul_pd(x, _mm_loadu_pd(w1 + u)));
        s2 = _mm_add_pd(s2, _mm_mul_pd(x, _mm_loadu_pd(w2 + u)));
        s3 = _mm_add_pd(s3, _mm_mul_pd(x, _mm_loadu_pd(w3 + u)));
      }
      s0 = _mm_add_pd(s0, t0), s1 = _mm_add_pd(s1, t1), s2 = _mm_add_pd(s2, t2), s3 = _mm_add_pd(s3, t3);
      double r0 = hsum(s0), r1 = hsum(s1), r2 = hsum(s2), r3 = hsum(s3);
      if (u < c) {
        r0 += l[u] * w0[u];
        r1 += l[u] * w1[u];
        r2 += l[u] * w2[u];
        r3 += l[u] * w3[u];
      }
      w0[c] -= r0;
      w1[c] -= r1;
      w2[c] -= r2;
      w3[c] -= r3;
    }
  }
  // The rows of W do not depend on one another, so the leftover ones can be solved singly after
  // the groups.
  for (int32_t i = g; i < r; ++i) {
    double *w = W + (int64_t)i * k;
    for (int32_t c = 1; c < k; ++c) w[c] -= densekern_dot(L + trirow(c), w, c);
  }
}

void densekern_update56(double *T, const double *L, const double *W, double *d) {
  constexpr int32_t b = DENSEKERN_TILE;
  // Two rows of L against two rows of W at a time: four products share every
  // load. The diagonal pair also yields the unused product L_x.W_{x+1}.
  for (int32_t x = 0; x < b; x += 2) {
    const double *l0 = L + (int64_t)x * b, *l1 = l0 + b;
    // Rows 0 and 1 both start at offset 0, because row 0 of a strict triangle is empty.
    double *t0 = T + trirow(x), *t1 = T + trirow(x + 1);
    // Both indices step by two, so y < x implies y + 1 < x and such a 2 x 2 group lies wholly
    // below the diagonal.
    for (int32_t y = 0; y <= x; y += 2) {
      const double *w0 = W + (int64_t)y * b, *w1 = w0 + b;
      // Two partial sums per product, so that the additions overlap.
      __m128d s00 = _mm_setzero_pd(), s01 = _mm_setzero_pd(), s10 = _mm_setzero_pd(), s11 = _mm_setzero_pd();
      __m128d u00 = _mm_setzero_pd(), u01 = _mm_setzero_pd(), u10 = _mm_setzero_pd(), u11 = _mm_setzero_pd();
      // There is no tail loop: the tile width must stay a multiple of 4, as 56 = 14 * 4 is, and
      // the row pairing needs it even.
      for (int32_t p = 0; p < b; p += 4) {
        __m128d a0 = _mm_loadu_pd(l0 + p), a1 = _mm_loadu_pd(l1 + p);
        __m128d b0 = _mm_loadu_pd(w0 + p), b1 = _mm_loadu_pd(w1 + p);
        s00 = _mm_add_pd(s00, _mm_mul_pd(a0, b0));
        s01 = _mm_add_pd(s01, _mm_mul_pd(a0, b1));
        s10 = _mm_add_pd(s10, _mm_mul_pd(a1, b0));
        s11 = _mm_add_pd(s11, _mm_mul_pd(a1, b1));
        a0 = _mm_loadu_pd(l0 + p + 2), a1 = _mm_loadu_pd(l1 + p + 2);
        b0 = _mm_loadu_pd(w0 + p + 2), b1 = _mm_loadu_pd(w1 + p + 2);
        u00 = _mm_add_pd(u00, _mm_mul_pd(a0, b0));
        u01 = _mm_add_pd(u01, _mm_mul_pd(a0, b1));
        u10 = _mm_add_pd(u10, _mm_mul_pd(a1, b0));
        u11 = _mm_add_pd(u11, _mm_mul_pd(a1, b1));
      }
      s00 = _mm_add_pd(s00, u00), s01 = _mm_add_pd(s01, u01), s10 = _mm_add_pd(s10, u10), s11 = _mm_add_pd(s11, u11);
      if (y < x) {
        t0[y] -= hsum(s00);
        t0[y + 1] -= hsum(s01);
        t1[y] -= hsum(s10);
        t1[y + 1] -= hsum(s11);
      } else {
        // On the diagonal, the two products of equal row index go to d, since the triangle has no
        // room for them; only entry (x + 1, x) belongs to T.
        d[x] -= hsum(s00);
        t1[x] -= hsum(s10);
        d[x + 1] -= hsum(s11);
      }
    }
  }
}

void densekern_subabt56(double *Y, const double *A, const double *B, int32_t r) {
  abt<Op::Sub>(Y, 56, A, 56, B, 56, r, 56, 56);
}
void densekern_subabt(double *Y, const double *A, const double *B, int32_t nb, int32_t k, int32_t na) {
  // The rows of B become the columns of Y: na = 2, nb = 3, k = 4 reads 8 values of A and 12 of B
  // to update a 2 x 3 result.
  abt<Op::Sub>(Y, nb, A, k, B, k, na, nb, k);
}
void densekern_addabt(double *Y, const double *A, const double *B, int32_t nb, int32_t k, int32_t na) {
  abt<Op::Add>(Y, nb, A, k, B, k, na, nb, k);
}
void densekern_setabt(double *Y, const double *A, const double *B, int32_t nb, int32_t k, int32_t na) {
  abt<Op::Set>(Y, nb, A, k, B, k, na, nb, k < 0 ? 0 : k);
}
void densekern_subabt56full(double *Y, const double *A, const double *B) { densekern_subabt(Y, A, B, 56, 56, 56); }
void densekern_setabt56(double *Y, const double *A, const double *B) { densekern_setabt(Y, A, B, 56, 56, 56); }

void densekern_accabt(double *Y, const double *B, const double *A, int32_t m, int32_t k, int32_t n, int32_t ldc) {
  // This family receives B before A, while the template expects A first, hence the swap. The
  // strides are padded but the inner length remains k.
  abt<Op::Add>(Y, ldc, A, even(k), B, even(k), m, n, k);
}
void densekern_accabt56(double *Y, const double *B, const double *A, int32_t ldc) {
  densekern_accabt(Y, B, A, 56, 56, 56, ldc);
}
void densekern_accabt56k(double *Y, const double *B, const double *A, int32_t k, int32_t ldc) {
  densekern_accabt(Y, B, A, 56, k, 56, ldc);
}
void densekern_movabt(double *Y, const double *B, const double *A, int32_t m, int32_t k, int32_t n, int32_t ldc) {
  // Clamping keeps a negative k out of the stride as well; with k = 0 no products are summed and
  // the zero sums are stored over Y.
  if (k < 0) k = 0;
  abt<Op::Set>(Y, ldc, A, even(k), B, even(k), m, n, k);
}
void densekern_movabt56(double *Y, const double *B, const double *A, int32_t ldc) {
  densekern_movabt(Y, B, A, 56, 56, 56, ldc);
}
void densekern_movabt56k(double *Y, const double *B, const double *A, int32_t k, int32_t ldc) {
  densekern_movabt(Y, B, A, 56, k, 56, ldc);
}
