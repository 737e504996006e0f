// Cone-wise vector kernels of the conic interior-point method: products with
// the Nesterov-Todd scaling of quadratic and rotated quadratic cones, the
// congruence of the semidefinite blocks with their scaling matrices, the bound
// map, and the per-block bodies that parallel_forint runs over the blocks.
#include "homo/intpntco.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "cpub/bufenv.h"
#include "cpub/parallel.h"
#include "cpub/util.h"
#include "math/eig.h"
#include "math/mosm.h"
#include "math/potrf.h"
#include "math/trmm.h"

namespace {

constexpr double kRsqrt2 = 0.7071067811865475;

// One quadratic cone of n members: x := W x (inverse 0) or W^-1 x.
inline void quadone(int32_t n, double eta, const double *w, double *x, int32_t inverse) {
  const double w1 = w[0] + 1.0;
  if (!inverse) {
    double xi;
    if (n == 2)
      xi = x[0] + (w[1] * x[1]) / w1;
    else if (n == 3)
      xi = x[0] + (w[1] * x[1] + w[2] * x[2]) / w1;
    else {
      double sum = x[0];
      for (int32_t i = 0; i < n; i++) sum += w[i] * x[i];
      xi = sum / w1;
    }
    x[0] = (w1 * xi - x[0]) * eta;
    for (int32_t i = 1; i < n; i++) x[i] = (w[i] * xi + x[i]) * eta;
  } else {
    double xi;
    if (n == 2)
      xi = x[0] - (w[1] * x[1]) / w1;
    else if (n == 3)
      xi = x[0] - (w[1] * x[1] + w[2] * x[2]) / w1;
    else {
      double sigma = 0.0;
      for (int32_t i = 1; i < n; i++) sigma += w[i] * x[i];
      xi = (w1 * x[0] - sigma) / w1;
    }
    const double ie = 1.0 / eta;
    x[0] = (w1 * xi - x[0]) * ie;
    for (int32_t i = 1; i < n; i++) x[i] = (x[i] - w[i] * xi) * ie;
  }
}

// One rotated cone of n members in its own coordinates: x := W x (inverse 0)
// or W^-1 x, W = eta (-J + z z^T / (1 + w0)) with J = [0 1; 1 0] + (-I) and
// z = (p, q, w_2..) + (1, 1, 0..) / sqrt 2 (intpntco_rquadpair); W^-1 swaps p and q
// and negates the tail. W and W^-1 are then inverses of each other to
// rounding, however large w0.
inline void rquadone(int32_t n, double eta, const double *w, double *x, int32_t inverse) {
  double p, q;
  intpntco_rquadpair(n, w, &p, &q);
  const double z0 = (inverse ? q : p) + kRsqrt2, z1 = (inverse ? p : q) + kRsqrt2, sg = inverse ? -1.0 : 1.0;
  double t = z0 * x[0] + z1 * x[1];
  for (int32_t i = 2; i < n; i++) t += sg * w[i] * x[i];
  t /= 1.0 + (p + q) * kRsqrt2;
  const double f = inverse ? 1.0 / eta : eta, x0 = x[0];
  x[0] = (z0 * t - x[1]) * f;
  x[1] = (z1 * t - x0) * f;
  for (int32_t i = 2; i < n; i++) x[i] = (x[i] + sg * w[i] * t) * f;
}

// The cones first .. end - 1: the 2-member cones first, then the 3-member
// ones, then the others (the order the cone sort guarantees).
void quadrange(const intpntco *st, const double *eta, const double *w, double *x, int32_t first, int32_t end,
               const int32_t *h, int32_t inverse, int32_t rotated) {
  SYSENV_ASSERT(st->env, h[0] == 0 && h[1] == 0);
  if (first >= end) return;
  const int32_t base = st->conestart[0];
  for (int32_t k = first; k < end; k++) {
    const int32_t off = st->conestart[k] - base;
    const int32_t n = st->conestart[k + 1] - st->conestart[k];
    if (n < 1) continue;  // an empty cone has nothing to scale
    double *xk = x + off;
    // A rotated cone with a fixed head (the objective's cone of a QP, r = 1)
    // in its own coordinates; the others through the quadratic frame.
    if (rotated && n >= 2 && st->numfxcok[2 * k] > 0) {
      rquadone(n, eta[k], w + off, xk, inverse);
      continue;
    }
    if (rotated) {
      const double a = (xk[0] + xk[1]) * kRsqrt2, b = (xk[0] - xk[1]) * kRsqrt2;
      xk[0] = a;
      xk[1] = b;
    }
    quadone(n, eta[k], w + off, xk, inverse);
    if (rotated) {
      const double y0 = xk[0], y1 = xk[1];
      xk[0] = (y0 + y1) * kRsqrt2;
      xk[1] = (y0 - y1) * kRsqrt2;
    }
  }
}

inline int32_t statuspeek(const int32_t *status) {
  return std::atomic_ref<int32_t>(*const_cast<int32_t *>(status)).load(std::memory_order_relaxed);
}

// Lower triangle of a full square: (k, j) for k >= j.
inline void symmetrize(int32_t d, const double *X, double *Y) {
  for (int32_t j = 0; j < d; j++)
    for (int32_t k = j; k < d; k++) Y[k + (int64_t)j * d] = X[k + (int64_t)j * d] + X[j + (int64_t)k * d];
}

inline void halvediag(const mathenv *T, int32_t d, double *A) { T->dscal(d, A, d + 1, 0.5); }

// M := L^T M (transposed) or M L, for L lower triangular and M square, both
// of order d: the triangular half of a congruence by L.
void lowertimes(const mathenv *T, int32_t nt, int32_t d, const double *L, double *M, int32_t transposed,
                int32_t *status) {
  if (transposed)
    T->ptrmm(T, nt, MATHENV_COLMAJOR, MATHENV_LEFT, MATHENV_LOWER, MATHENV_TRANS, MATHENV_NONUNIT, d, d, 1.0, L, d, M,
             d, status);
  else
    T->ptrmm(T, nt, MATHENV_COLMAJOR, MATHENV_RIGHT, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT, d, d, 1.0, L, d,
             M, d, status);
}

// Lower triangle of the square := diag(lambda) + alpha * packed.
void fillshifted(int32_t d, const double *lambda, double alpha, const double *packed, double *A) {
  int64_t p = 0;
  for (int32_t j = 0; j < d; j++)
    for (int32_t k = j; k < d; k++, p++) A[k + (int64_t)j * d] = (k == j ? lambda[j] : 0.0) + alpha * packed[p];
}

}  // namespace

void intpntco_mul3(const double *M, double *x, int32_t transposed) {
  double y[3];
  for (int32_t i = 0; i < 3; i++)
    y[i] = transposed ? M[3 * i] * x[0] + M[3 * i + 1] * x[1] + M[3 * i + 2] * x[2]
                      : M[i] * x[0] + M[i + 3] * x[1] + M[i + 6] * x[2];
  for (int32_t i = 0; i < 3; i++) x[i] = y[i];
}

// Columns of 13 and more entries move as one block each.
constexpr int32_t kBulkColumn = 13;

void intpntco_unpack(int32_t d, const double *packed, double *square, int32_t full) {
  int64_t p = 0;
  for (int32_t j = 0; j < d; j++) {
    double *col = square + j + (int64_t)j * d;
    const int32_t len = d - j;
    if (len >= kBulkColumn)
      std::memcpy(col, packed + p, sizeof(double) * (size_t)len);
    else
      for (int32_t k = 0; k < len; k++) col[k] = packed[p + k];
    if (full)
      for (int32_t k = 1; k < len; k++) col[(int64_t)k * d] = packed[p + k];
    p += len;
  }
}

void intpntco_pack(int32_t d, const double *square, double *packed) {
  int64_t p = 0;
  for (int32_t j = 0; j < d; j++) {
    const double *col = square + j + (int64_t)j * d;
    const int32_t len = d - j;
    if (len >= kBulkColumn)
      std::memcpy(packed + p, col, sizeof(double) * (size_t)len);
    else
      for (int32_t k = 0; k < len; k++) packed[p + k] = col[k];
    p += len;
  }
}

void intpntco_blockstarts(intpntco *st) {
  st->barvardimstart[0] = st->barvarpackstart[0] = st->barvarsquarestart[0] = 0;
  st->maxbarvardim = 0;
  for (int32_t j = 0; j < st->numbarvar; j++) {
    const int64_t d = st->barvardim[j];
    st->barvardimstart[j + 1] = st->barvardimstart[j] + d;
    st->barvarpackstart[j + 1] = st->barvarpackstart[j] + d * (d + 1) / 2;
    st->barvarsquarestart[j + 1] = st->barvarsquarestart[j] + d * d;
    if (d > st->maxbarvardim) st->maxbarvardim = (int32_t)d;
  }
  st->barvarsize = st->barvarpackstart[st->numbarvar];
}

void intpntco_quadscale(const intpntco *st, const double *eta, const double *w, double *x, int32_t first,
                        int32_t end, const int32_t *h) {
  quadrange(st, eta, w, x, first, end, h, 0, 0);
}

void intpntco_quadscaleinv(const intpntco *st, const double *eta, const double *w, double *x, int32_t first,
                           int32_t end, const int32_t *h) {
  quadrange(st, eta, w, x, first, end, h, 1, 0);
}

void intpntco_rquadscale(const intpntco *st, const double *eta, const double *w, double *x, int32_t first,
                         int32_t end, const int32_t *h) {
  quadrange(st, eta, w, x, first, end, h, 0, 1);
}

void intpntco_rquadscaleinv(const intpntco *st, const double *eta, const double *w, double *x, int32_t first,
                            int32_t end, const int32_t *h) {
  SYSENV_ASSERT(st->env, end - first >= h[0] + h[1] + h[2] + h[3] + h[4]);
  quadrange(st, eta, w, x, first, end, h, 1, 1);
}

void intpntco_quadscaleall(intpntco *st, const double *eta, const double *w, double *x, int32_t inverse) {
  if (st->numcone <= 0) return;
  const double t = intpntco_clockstart(st);
  const int32_t *A = st->conegroup1count, *B = st->conecount;
  if (!inverse) {
    intpntco_quadscale(st, eta, w, x, 0, A[1], st->conesizesa[1]);
    intpntco_quadscale(st, eta, w, x, A[1], B[1], st->conesizesb[1]);
    intpntco_rquadscale(st, eta, w, x, B[1], B[1] + A[2], st->conesizesa[2]);
    intpntco_rquadscale(st, eta, w, x, B[1] + A[2], B[1] + B[2], st->conesizesb[2]);
  } else {
    intpntco_quadscaleinv(st, eta, w, x, 0, A[1], st->conesizesa[1]);
    intpntco_quadscaleinv(st, eta, w, x, A[1], B[1], st->conesizesb[1]);
    intpntco_rquadscaleinv(st, eta, w, x, B[1], B[1] + A[2], st->conesizesa[2]);
    intpntco_rquadscaleinv(st, eta, w, x, B[1] + A[2], B[1] + B[2], st->conesizesb[2]);
  }
  intpntco_clockstop(st, IPSTAT_TIMER_MULTW, t);
}

void intpntco_sdpscale(intpntco *st, const double *R, const double *p, double *q, int32_t transposed,
                       int64_t cursor, double wnew, double wold, double *buffer, const double *skip,
                       const mosm *reads, int32_t sparse) {
  if (st->numbarvar < 1) return;
  const double t0 = intpntco_clockstart(st);
  const mathenv *T = st->mathenv;
  const int64_t sq = st->barvarsquarestart[st->numbarvar] - st->barvarsquarestart[0];
  double *X, *Y;
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, buffer, sq, &X);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, buffer, sq, &Y);
  for (int32_t j = 0; j < st->numbarvar; j++) {
    if (skip && skip[j] != 0.0) continue;
    const int32_t d = st->barvardim[j];
    const double *pj = p + st->barvarpackstart[j];
    double *Xj = X + st->barvarsquarestart[j];
    if (d == 3)
      T->dcopy(6, pj, 1, Xj, 1);
    else
      intpntco_unpack(d, pj, Xj, 0);
  }
  intpntco_sdpscaledata data{st, R, X, Y, transposed, &st->kernelstatus, skip, reads, sparse};
  parallel_forint(st->numtasks > 1, 0, st->numbarvar, 1, intpntco_sdpscaleblock, &data);
  for (int32_t j = 0; j < st->numbarvar; j++) {
    if (skip && skip[j] != 0.0) continue;
    const int32_t d = st->barvardim[j];
    double *qj = q + st->barvarpackstart[j];
    const double *Yj = Y + st->barvarsquarestart[j];
    const int64_t np = (int64_t)d * (d + 1) / 2;
    if (wnew == 1.0 && wold == 0.0) {
      if (d == 3)
        T->dcopy(6, Yj, 1, qj, 1);
      else
        intpntco_pack(d, Yj, qj);
    } else {
      int64_t pp = 0;
      for (int32_t c = 0; c < d; c++)
        for (int32_t r = c; r < d; r++, pp++) {
          const double v = d == 3 ? Yj[pp] : Yj[r + (int64_t)c * d];
          qj[pp] = wnew * v + (wold != 0.0 ? wold * qj[pp] : 0.0);
        }
      (void)np;
    }
  }
  intpntco_clockstop(st, IPSTAT_TIMER_BARW, t0);
}

namespace {

// The largest (|R|_F |R^-1|_F / d)^2 of a block of order d whose accurate
// map takes the plain products. Their terms then exceed the result at most
// 6.25e5 d^2 times, at most 1e7 on the orders up to 4: no such block takes
// the plain products where the undivided square held to 1e7 would not, while
// a well-conditioned scaling of any order passes. The early iterations stay
// below it. (Held to 1e5 instead, two of the graph partitioning files of
// order 500 end stalled.)
constexpr double kPlainCondition = 6.25e5;

// 1 when the strict lower triangle of the d x d square X is zero.
bool lowerdiagonal(int32_t d, const double *X) {
  for (int32_t c = 0; c < d; c++)
    for (int32_t k = c + 1; k < d; k++)
      if (X[k + (int64_t)c * d] != 0.0) return false;
  return true;
}

// 1 when every entry of the strict lower triangle of the d x d square X
// (d >= 2) is one finite non-zero value, returned in *c.
bool constantbelow(int32_t d, const double *X, double *c) {
  if (d < 2) return false;
  const double v = X[1];
  if (v == 0.0 || !std::isfinite(v)) return false;
  for (int32_t j = 0; j < d; j++)
    for (int32_t k = j + 1; k < d; k++)
      if (X[k + (int64_t)j * d] != v) return false;
  *c = v;
  return true;
}

// The order from which the accurate congruence and the plain one of a
// sparse matrix form only the lower triangles of their products.
constexpr int32_t kLowerProducts = 384;

// The lower triangle of C := A^T B + beta C for d x d column-major matrices
// (with the strict upper triangle of each panel's top square): from order
// kLowerProducts on by column panels of about an eighth of the order, each
// from its diagonal down, by one matrix product each (9/16 of the full
// product's work); below it the whole of C by one product.
void lowerproduct(const mathenv *T, int32_t nthreads, int32_t d, const double *A, const double *B, double beta,
                  double *C, int32_t *status) {
  const int32_t w = d < kLowerProducts ? d : (d + 63) / 64 * 8;
  for (int32_t c0 = 0; c0 < d; c0 += w) {
    const int32_t n = d - c0 < w ? d - c0 : w;
    const int64_t o = (int64_t)c0 * d;
    T->pdgemm(T, nthreads, MATHENV_COLMAJOR, MATHENV_TRANS, MATHENV_NOTRANS, d - c0, n, d, 1.0, A + o, d, B + o, d,
              beta, C + c0 + o, d, status);
  }
}

// The largest share of non-zero entries in X's lower triangle (its size
// d (d + 1) / 2) for which R^T X R takes the sparse product.
constexpr double kSparseShare = 1.0 / 16.0;

// Y := R^T X R for a sparse X (its lower triangle given, overwritten) when
// at most kSparseShare of the triangle's entries are non-zero: G = X R by
// the non-zero entries, d multiplies each, then the lower triangle of
// R^T G, a symmetric product (both triangles of a small block's, averaged).
// The non-zero entries are listed in X's strict upper triangle as value,
// row and column; G goes to Y, R^T G to X, and its lower triangle then to
// Y. False, with X and Y as they were, for a denser X.
bool sparsecongruence(const intpntco *st, int32_t d, const double *R, double *X, double *Y, int32_t *status) {
  const int64_t tri = (int64_t)d * (d + 1) / 2, slots = tri - d;
  int64_t nnz = 0;
  for (int32_t c = 0; c < d; c++)
    for (int32_t r = c; r < d; r++) nnz += X[r + (int64_t)c * d] != 0.0;
  if ((double)nnz > kSparseShare * (double)tri || 3 * nnz > slots) return false;
  // The list in the strict upper triangle, column by column, which the
  // lower triangle does not overlap.
  int32_t ur = 0, uc = 1;
  auto next = [&]() {
    double *slot = X + ur + (int64_t)uc * d;
    if (++ur == uc) ur = 0, uc++;
    return slot;
  };
  for (int32_t c = 0; c < d; c++)
    for (int32_t r = c; r < d; r++) {
      const double v = X[r + (int64_t)c * d];
      if (v == 0.0) continue;
      *next() = v;
      *next() = (double)r;
      *next() = (double)c;
    }
  for (int64_t k = 0; k < (int64_t)d * d; k++) Y[k] = 0.0;
  // Four columns of G for each pass over the list, every entry read once a
  // pass (each entry of G takes its terms in the list's order, as one
  // column a pass would).
  constexpr int32_t kCols = 4;
  for (int32_t j0 = 0; j0 < d; j0 += kCols) {
    const int32_t nj = d - j0 < kCols ? d - j0 : kCols;
    const double *r0 = R + (int64_t)j0 * d;
    double *g0 = Y + (int64_t)j0 * d;
    ur = 0, uc = 1;
    for (int64_t q = 0; q < nnz; q++) {
      const double v = *next();
      const int32_t r = (int32_t)*next(), c = (int32_t)*next();
      for (int32_t t = 0; t < nj; t++) {
        const double *rj = r0 + (int64_t)t * d;
        double *gj = g0 + (int64_t)t * d;
        gj[r] += v * rj[c];
        if (r != c) gj[c] += v * rj[r];
      }
    }
  }
  lowerproduct(st->mathenv, st->numtasks, d, R, Y, 0.0, X, status);
  for (int32_t c = 0; c < d; c++)
    for (int32_t r = c; r < d; r++) {
      const int64_t a = r + (int64_t)c * d, b = c + (int64_t)r * d;
      Y[a] = d >= kLowerProducts ? X[a] : 0.5 * (X[a] + X[b]);
    }
  return true;
}

// Y := R^T X R (transposed) or R X R^T of one block of order d by the
// plain products, X's lower triangle given (overwritten), Y d x d. Order 3
// takes X and gives Y packed, by a closed form.
void plaincongruence(const intpntco *st, int32_t d, const double *R, double *X, double *Y, int32_t transposed,
                     int32_t *status, bool sparse = false) {
  const mathenv *T = st->mathenv;
  if (d < 1) return;
  if (d == 3) {
    const double x00 = X[0], x10 = X[1], x20 = X[2], x11 = X[3], x21 = X[4], x22 = X[5];
    double v[3][3];
    for (int32_t j = 0; j < 3; j++)
      for (int32_t c = 0; c < 3; c++) v[j][c] = transposed ? R[3 * j + c] : R[3 * c + j];
    double xv[3][3];  // X * r_j
    for (int32_t j = 0; j < 3; j++) {
      xv[j][0] = x00 * v[j][0] + x10 * v[j][1] + x20 * v[j][2];
      xv[j][1] = x10 * v[j][0] + x11 * v[j][1] + x21 * v[j][2];
      xv[j][2] = x20 * v[j][0] + x21 * v[j][1] + x22 * v[j][2];
    }
    int32_t p = 0;
    for (int32_t a = 0; a < 3; a++)
      for (int32_t b = a; b < 3; b++)
        Y[p++] = v[a][0] * xv[b][0] + v[a][1] * xv[b][1] + v[a][2] * xv[b][2];
    return;
  }
  const int32_t nt = st->numtasks;
  // X = D + c J with J the matrix of ones (the map back from the multipliers
  // of constraints on the diagonal and of one on the sum of all entries):
  // R^T X R = R^T D R + c w w^T with w = R^T e, D's congruence as below.
  double cst = 0.0;
  const bool rankone = constantbelow(d, X, &cst);
  if (rankone)
    for (int32_t j = 0; j < d; j++) {
      X[j + (int64_t)j * d] -= cst;
      for (int32_t k = j + 1; k < d; k++) X[k + (int64_t)j * d] = 0.0;
    }
  if (rankone || lowerdiagonal(d, X)) {
    // A diagonal X = D (the map back from the multipliers of constraints on
    // the diagonal alone): R^T D R = sum_k d_k r_k r_k^T over the rows r_k
    // of R (the columns for R D R^T) is symmetric, and its lower triangle is
    // the rank-k update of the rows with d_k > 0 scaled by sqrt(d_k), less
    // that of the rows with d_k < 0 scaled by sqrt(-d_k): half the work of
    // the full product. The scaled rows (columns) go to X, positive ones
    // first; the diagonal waits in Y's first column meanwhile.
    for (int32_t k = 0; k < d; k++) Y[k] = X[k + (int64_t)k * d];
    int32_t np = 0, nn = 0;
    for (int32_t k = 0; k < d; k++) np += !(Y[k] <= 0.0), nn += Y[k] < 0.0;  // NaN with the positive ones
    int32_t ip = 0, in = np;
    if (transposed && d > 3) {
      // The rows of R scaled into rows of X, column by column: each scale
      // and destination row (Y's second and third columns) once, then every
      // column of R read in order.
      double *scale = Y + d, *dest = Y + 2 * (int64_t)d;
      for (int32_t k = 0; k < d; k++) {
        const double v = Y[k];
        if (v == 0.0) continue;
        scale[k] = std::sqrt(std::fabs(v));
        dest[k] = (double)(v < 0.0 ? in++ : ip++);
      }
      for (int32_t c = 0; c < d; c++) {
        const double *rc = R + (int64_t)c * d;
        double *xc = X + (int64_t)c * d;
        for (int32_t k = 0; k < d; k++)
          if (Y[k] != 0.0) xc[(int32_t)dest[k]] = scale[k] * rc[k];
      }
    } else {
      for (int32_t k = 0; k < d; k++) {
        const double v = Y[k];
        if (v == 0.0) continue;
        const double s = std::sqrt(std::fabs(v));
        const int32_t to = v < 0.0 ? in++ : ip++;
        if (transposed)
          for (int32_t c = 0; c < d; c++) X[to + (int64_t)c * d] = s * R[k + (int64_t)c * d];
        else
          for (int32_t r = 0; r < d; r++) X[r + (int64_t)to * d] = s * R[r + (int64_t)k * d];
      }
    }
    const int32_t tr = transposed ? MATHENV_TRANS : MATHENV_NOTRANS;
    const int64_t step = transposed ? 1 : d;
    if (np > 0)
      T->psyrk(T, nt, MATHENV_COLMAJOR, MATHENV_LOWER, tr, d, np, 1.0, X, d, 0.0, Y, d, status);
    else
      for (int32_t c = 0; c < d; c++)
        for (int32_t r = c; r < d; r++) Y[r + (int64_t)c * d] = 0.0;
    if (nn > 0)
      T->psyrk(T, nt, MATHENV_COLMAJOR, MATHENV_LOWER, tr, d, nn, -1.0, X + np * step, d, 1.0, Y, d, status);
    if (!rankone) return;
    // w (R's column sums, or its row sums for R X R^T) in X's first column,
    // then the rank-one term on Y's lower triangle.
    double *w = X;
    for (int32_t k = 0; k < d; k++) w[k] = 0.0;
    for (int32_t c = 0; c < d; c++) {
      const double *r = R + (int64_t)c * d;
      if (transposed) {
        double sum = 0.0;
        for (int32_t k = 0; k < d; k++) sum += r[k];
        w[c] = sum;
      } else {
        for (int32_t k = 0; k < d; k++) w[k] += r[k];
      }
    }
    for (int32_t c = 0; c < d; c++) {
      const double f = cst * w[c];
      double *y = Y + (int64_t)c * d;
      for (int32_t r = c; r < d; r++) y[r] += f * w[r];
    }
    return;
  }
  if (sparse && transposed && sparsecongruence(st, d, R, X, Y, status)) return;
  halvediag(T, d, X);
  T->dcopy(d * d, R, 1, Y, 1);
  lowertimes(T, nt, d, X, Y, transposed, status);
  if (transposed)
    T->pdgemm(T, nt, MATHENV_COLMAJOR, MATHENV_TRANS, MATHENV_NOTRANS, d, d, d, 1.0, Y, d, R, d, 0.0, X, d, status);
  else
    T->pdgemm(T, nt, MATHENV_COLMAJOR, MATHENV_NOTRANS, MATHENV_TRANS, d, d, d, 1.0, Y, d, R, d, 0.0, X, d, status);
  symmetrize(d, X, Y);
}

// The diagonal of R X R^T of one block of order d by the plain products, X's
// lower triangle given (overwritten); Y's lower triangle receives it, with
// zeros beside it. With X = L + L^T (L the lower triangle, its diagonal
// halved), the diagonal of R X R^T is twice that of (R L) R^T: one
// triangular product and a row-by-row dot product in place of the full
// product.
void plaindiagonal(const intpntco *st, int32_t d, const double *R, double *X, double *Y, int32_t *status) {
  const mathenv *T = st->mathenv;
  halvediag(T, d, X);
  T->dcopy(d * d, R, 1, Y, 1);
  T->ptrmm(T, st->numtasks, MATHENV_COLMAJOR, MATHENV_RIGHT, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT, d, d,
           1.0, X, d, Y, d, status);
  double *diag = X;  // L is read: X's first column takes the sums
  for (int32_t i = 0; i < d; i++) diag[i] = 0.0;
  for (int32_t k = 0; k < d; k++) {
    const double *y = Y + (int64_t)k * d, *r = R + (int64_t)k * d;
    for (int32_t i = 0; i < d; i++) diag[i] += y[i] * r[i];
  }
  for (int32_t c = 0; c < d; c++) {
    double *y = Y + (int64_t)c * d;
    y[c] = 2.0 * diag[c];
    for (int32_t r = c + 1; r < d; r++) y[r] = 0.0;
  }
}

// How the constraints read block j of A (a block of order d): kReadsDiagonal
// when every element lies on the diagonal; kReadsSum when, besides such
// entries, some hold every position of the lower triangle (in the packed
// order by columns or by rows) with one value: a multiple of the matrix of
// ones, which reads the sum of all entries; kReadsAll otherwise.
constexpr int32_t kReadsAll = 0, kReadsDiagonal = 1, kReadsSum = 2;
int32_t blockreads(const mosm *A, int32_t j, int32_t d) {
  if (j >= A->numcols || A->coldim[j] != d) return kReadsAll;
  const int64_t tri = (int64_t)d * (d + 1) / 2;
  int32_t kind = kReadsDiagonal;
  for (int32_t k = 0; k < A->colnument[j]; k++) {
    const int64_t e = A->colbeg[j] + k, b = A->entrybeg[e], n = A->entrynelem[e];
    bool diagonal = true;
    for (int64_t q = b; q < b + n && diagonal; q++) {
      int32_t r = 0, c = 0;
      mosm_postosub(d, A->elempos[q], &r, &c);
      diagonal = r == c;
    }
    if (diagonal) continue;
    // Every position once, in the packed order by columns or by rows (each
    // a numbering of the triangle: a sequence that follows one holds every
    // position), off-diagonal values doubled as the elements hold them.
    if (d < 2 || n != tri) return kReadsAll;
    const double v = A->elemval[b];
    bool bycols = true, byrows = true;
    int32_t cr = 0, cc = 0, rr = 0, rc = 0;  // the next (row, column) of each order
    for (int64_t q = b; q < b + n; q++) {
      const int64_t pos = A->elempos[q];
      bycols = bycols && pos == q - b;
      byrows = byrows && pos == (int64_t)rc * d + rr - (int64_t)rc * (rc + 1) / 2;
      if (!bycols && !byrows) return kReadsAll;
      if (A->elemval[q] != ((bycols ? cr == cc : rr == rc) ? v : 2.0 * v)) return kReadsAll;
      if (++cr == d) cr = ++cc;
      if (++rc > rr) rr++, rc = 0;
    }
    kind = kReadsSum;
  }
  return kind;
}

// e^T Y e for Y = R X R^T of one block of order d (X's lower triangle
// given): v^T X v with v = R^T e, each sum compensated (twice the working
// precision nearly), as the all-ones rows of the constraints amplify the
// rounding of a sum over d^2 entries. v takes 2 d doubles of scratch.
double plainsum(int32_t d, const double *R, const double *X, double *v) {
  auto twosum = [](double a, double b, double *s, double *err) {
    *s = a + b;
    const double z = *s - a;
    *err = (a - (*s - z)) + (b - z);
  };
  double *vl = v + d;
  for (int32_t c = 0; c < d; c++) {
    const double *rc = R + (int64_t)c * d;
    double sum = 0.0, comp = 0.0;
    for (int32_t k = 0; k < d; k++) {
      double e = 0.0;
      twosum(sum, rc[k], &sum, &e);
      comp += e;
    }
    v[c] = sum;
    vl[c] = comp;
  }
  // sum_c v_c u_c with u_c = X_cc v_c + 2 sum_{r > c} X_rc v_r, the low
  // parts of v to first order.
  double sum = 0.0, comp = 0.0;
  for (int32_t c = 0; c < d; c++) {
    const double *xc = X + (int64_t)c * d;
    double uh = 0.0, ul = 0.0;
    for (int32_t r = c; r < d; r++) {
      const double x = r == c ? xc[r] : 2.0 * xc[r], p = x * v[r], ep = std::fma(x, v[r], -p);
      double e = 0.0;
      twosum(uh, p, &uh, &e);
      ul += e + ep + x * vl[r];
    }
    // v_c u_c, and the low part of v_c times u_c (the terms with r > c
    // stand for both of their symmetric places).
    const double p = v[c] * uh, ep = std::fma(v[c], uh, -p);
    double e = 0.0;
    twosum(sum, p, &sum, &e);
    comp += e + ep + v[c] * ul + vl[c] * uh;
  }
  return sum + comp;
}

// (|R|_F |R^-1|_F / d)^2 of one block of order d. The square without the
// division bounds the ratio of the terms of R^T M R to the result for every
// M, so the relative rounding of the plain products up to a small multiple
// of the unit roundoff; but it is at least d^2 for every R (d^2 for R = I),
// as each Frobenius norm sums d squared singular values. Divided by d^2 it
// lies between cond_2(R)^2 / d^2 and cond_2(R)^2: one for an orthogonal R
// of any order, so the bound means the same on small and large blocks.
double squaredcondition(int32_t d, const double *R, const double *Rinv) {
  const int64_t dd = (int64_t)d * d;
  double a = 0.0, b = 0.0;
  for (int64_t k = 0; k < dd; k++) a += R[k] * R[k], b += Rinv[k] * Rinv[k];
  return a / (double)d * (b / (double)d);
}

// Splits the columns of the d x d matrix U (column-major): U1 holds every
// entry rounded to a multiple of 2^(e - t), 2^e above the column's largest
// magnitude, so to at most t + 1 bits; U2 = U - U1 exactly. Products of such
// parts sum exactly in a matrix product of inner size d <= 2^(51 - 2 (t + 1)).
// The rounding is that of the sum with sigma = 1.5 * 2^(e - t + 52), whose
// binade has the spacing 2^(e - t) and holds sigma + u for every |u| < 2^e:
// (sigma + u) - sigma is u rounded to that spacing, to nearest with ties to
// even as by nearbyint, and exact. Columns whose scale leaves the range of
// normal numbers on either side are rounded by the scaling itself.
void splitcols(int32_t d, int32_t t, const double *U, double *U1, double *U2) {
  for (int32_t c = 0; c < d; c++) {
    const double *u = U + (int64_t)c * d;
    double *u1 = U1 + (int64_t)c * d, *u2 = U2 + (int64_t)c * d;
    double m = 0.0;
    for (int32_t r = 0; r < d; r++) {
      const double a = std::fabs(u[r]);
      m = a > m ? a : m;
    }
    int e = 0;
    if (m > 0.0) std::frexp(m, &e);  // m < 2^e
    if (m > 0.0 && m <= DBL_MAX && e - t >= -1000 && e - t + 53 <= 1000) {
      const double sigma = std::ldexp(1.5, e - t + 52);
      for (int32_t r = 0; r < d; r++) {
        u1[r] = (sigma + u[r]) - sigma;
        u2[r] = u[r] - u1[r];
      }
      continue;
    }
    for (int32_t r = 0; r < d; r++) {
      u1[r] = m > 0.0 ? std::ldexp(std::nearbyint(std::ldexp(u[r], t - e)), e - t) : 0.0;
      u2[r] = u[r] - u1[r];
    }
  }
}

}  // namespace

void intpntco_congruence(const mathenv *T, int32_t nthreads, int32_t d, const double *X, const double *B, double *C,
                         double *work, int32_t *status) {
  if (d < 1) return;
  const int64_t dd = (int64_t)d * d;
  double *X1 = work, *X2 = X1 + dd, *B1 = X2 + dd, *B2 = B1 + dd, *P1 = B2 + dd, *P2 = P1 + dd, *Q = P2 + dd;
  int32_t lg = 0;
  while ((int64_t)1 << lg < d) lg++;
  const int32_t t = (51 - lg) / 2 - 1;
  splitcols(d, t, B, B1, B2);
  double cst = 0.0;
  if (constantbelow(d, X, &cst)) {
    // X = D + c J (J the matrix of ones): P = X B = D' B + c e w^T with
    // D' = diag(X) - c in two parts (exactly) and w^T = e^T B by a
    // compensated sum, about twice the working precision; P1 is the rounded
    // sum of the leading products, P2 their rounding errors and the rest.
    double *wh = X1, *wl = X1 + d, *dh = X2, *dl = X2 + d;  // X1, X2 wait for the second stage
    for (int32_t c = 0; c < d; c++) {
      const double *b = B + (int64_t)c * d;
      double sum = 0.0, comp = 0.0;
      for (int32_t k = 0; k < d; k++) {
        const double u = sum + b[k];
        comp += std::fabs(sum) >= std::fabs(b[k]) ? (sum - u) + b[k] : (b[k] - u) + sum;
        sum = u;
      }
      wh[c] = sum;
      wl[c] = comp;
    }
    for (int32_t k = 0; k < d; k++) {
      const double a = X[k + (int64_t)k * d], h = a - cst, v = h - a;
      dh[k] = h;
      dl[k] = (a - (h - v)) + (-cst - v);
    }
    for (int32_t c = 0; c < d; c++) {
      const double q = cst * wh[c], eq = std::fma(cst, wh[c], -q) + cst * wl[c];
      for (int32_t r = 0; r < d; r++) {
        const int64_t k = r + (int64_t)c * d;
        const double b = B[k], pr = dh[r] * b, ep = std::fma(dh[r], b, -pr);
        const double sum = pr + q, v = sum - pr, es = (pr - (sum - v)) + (q - v);
        P1[k] = sum;
        P2[k] = es + ep + eq + dl[r] * b;
      }
    }
  } else if (lowerdiagonal(d, X)) {
    // A diagonal X scales B's rows: P = X B is P1 + P2 exactly, each
    // product with its rounding error (a fused multiply-add) beside it.
    for (int32_t c = 0; c < d; c++)
      for (int32_t r = 0; r < d; r++) {
        const int64_t k = r + (int64_t)c * d;
        const double x = X[r + (int64_t)r * d], b = B[k], v = x * b;
        P1[k] = v;
        P2[k] = std::fma(x, b, -v);
      }
  } else {
    // P = X B = X1^T B1 (exact; X1's columns are its rows as X is symmetric)
    // + X B2 + X2^T B1.
    splitcols(d, t, X, X1, X2);
    T->pdgemm(T, nthreads, MATHENV_COLMAJOR, MATHENV_TRANS, MATHENV_NOTRANS, d, d, d, 1.0, X1, d, B1, d, 0.0, P1, d,
              status);
    T->pdgemm(T, nthreads, MATHENV_COLMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, d, d, d, 1.0, X, d, B2, d, 0.0, P2, d,
              status);
    T->pdgemm(T, nthreads, MATHENV_COLMAJOR, MATHENV_TRANS, MATHENV_NOTRANS, d, d, d, 1.0, X2, d, B1, d, 1.0, P2, d,
              status);
  }
  // B^T P the same way: P1's columns split into X1 (leading) and X2, which
  // joins P2; B1^T X1 is exact, B2^T X1 + B^T (X2 + P2) the rest.
  splitcols(d, t, P1, X1, X2);
  for (int64_t k = 0; k < dd; k++) P2[k] += X2[k];
  // The result is symmetric to the accuracy of the rest: large blocks form
  // only the lower triangles of the products, and mirror them; smaller ones
  // take the mean of both triangles.
  lowerproduct(T, nthreads, d, B1, X1, 0.0, Q, status);
  lowerproduct(T, nthreads, d, B2, X1, 0.0, P1, status);
  lowerproduct(T, nthreads, d, B, P2, 1.0, P1, status);
  for (int32_t c = 0; c < d; c++)
    for (int32_t r = c; r < d; r++) {
      const int64_t a = r + (int64_t)c * d, b = c + (int64_t)r * d;
      C[a] = C[b] = d >= kLowerProducts ? Q[a] + P1[a] : 0.5 * ((Q[a] + P1[a]) + (Q[b] + P1[b]));
    }
}

int32_t intpntco_sdpdiagonaladjoint(const intpntco *st) {
  int32_t large = 0;
  for (int32_t j = 0; j < st->numbarvar; j++) {
    const int32_t d = st->barvardim[j];
    if (d <= 3) continue;
    if (st->bara && blockreads(st->bara, j, d) == kReadsAll) return 0;
    large = 1;
  }
  return large;
}

int32_t intpntco_sdpplainblock(const intpntco *st, const double *R, const double *Rinv, int32_t j) {
  if (!Rinv) return 0;
  const int32_t d = st->barvardim[j];
  const int64_t off = st->barvarsquarestart[j];
  return squaredcondition(d, R + off, Rinv + off) <= kPlainCondition;
}

void intpntco_sdpplainflags(const intpntco *st, const double *R, const double *Rinv, double *flags) {
  for (int32_t j = 0; j < st->numbarvar; j++) flags[j] = intpntco_sdpplainblock(st, R, Rinv, j) ? 1.0 : 0.0;
}

void intpntco_sdpscaleaccurate(intpntco *st, const double *R, const double *Rinv, const double *p, double *q,
                               int32_t transposed, int64_t cursor, int64_t capacity, double *buffer,
                               const double *plain) {
  if (st->numbarvar < 1) return;
  const double t0 = intpntco_clockstart(st);
  const mathenv *T = st->mathenv;
  const int64_t dd = (int64_t)st->maxbarvardim * st->maxbarvardim;
  sysenv_checkspace(st->env, __FILE__, __LINE__, (uint64_t)(cursor + intpntco_sdpscaleaccuratework(st)),
                    (uint64_t)capacity);
  double *X, *B, *C, *work;
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, buffer, dd, &X);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, buffer, dd, &B);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, buffer, dd, &C);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, buffer, 7 * dd, &work);
  for (int32_t j = 0; j < st->numbarvar; j++) {
    const int32_t d = st->barvardim[j];
    const double *Rj = R + st->barvarsquarestart[j];
    if (d < 1) continue;
    const double *pj = p + st->barvarpackstart[j];
    double *qj = q + st->barvarpackstart[j];
    if (plain ? plain[j] != 0.0 : intpntco_sdpplainblock(st, R, Rinv, j)) {
      // A moderate scaling loses little in the plain products.
      if (d == 3) {
        T->dcopy(6, pj, 1, X, 1);
        plaincongruence(st, d, Rj, X, C, transposed, &st->kernelstatus);
        T->dcopy(6, C, 1, qj, 1);
      } else {
        intpntco_unpack(d, pj, X, 0);
        plaincongruence(st, d, Rj, X, C, transposed, &st->kernelstatus);
        intpntco_pack(d, C, qj);
      }
      continue;
    }
    // B^T X B with B = R (transposed, read in place) or R^T, from X in full.
    intpntco_unpack(d, pj, X, 1);
    if (!transposed)
      for (int32_t c = 0; c < d; c++)
        for (int32_t r = 0; r < d; r++) B[r + (int64_t)c * d] = Rj[c + (int64_t)r * d];
    intpntco_congruence(T, st->numtasks, d, X, transposed ? Rj : B, C, work, &st->kernelstatus);
    intpntco_pack(d, C, qj);
  }
  intpntco_clockstop(st, IPSTAT_TIMER_BARW, t0);
}

int64_t intpntco_sdpscaleaccuratework(const intpntco *st) {
  if (st->numbarvar < 1) return 0;
  const int64_t dd = (int64_t)st->maxbarvardim * st->maxbarvardim;
  return 10 * dd + 4 * st->mathenv->alignunit;
}

namespace {

// Calls visit(p, j, sign) for every non-zero M[p][j] = sign of the bound map, in order.
template <class F>
void boundmap(const intpntco *st, F &&visit) {
  for (int32_t k = 0; k < st->numloli; k++) visit(k, k, 1.0);
  for (int32_t q = 0; q < st->numrali; q++) {
    const int32_t k = st->numloli + q, i = st->numloli + 2 * q;
    visit(k, i, 1.0);
    visit(k, i + 1, -1.0);
  }
  if (st->numcone <= 0) return;
  const int32_t nq = st->conecount[1], nr = st->conecount[2];
  for (int32_t k = st->conegroup1count[1]; k < nq + nr; k++) {
    int32_t j = st->coneslackstart[k];
    for (int32_t part = 0; part < 2; part++) {
      int32_t p = part == 0 ? st->conestart[k] + st->numfxcok[2 * k] : st->conestart[k] + (k < nq ? 1 : 2);
      for (int32_t t = 0; t < st->numlocok[2 * k + part]; t++, p++) visit(p, j++, 1.0);
      for (int32_t t = 0; t < st->numracok[2 * k + part]; t++, p++) {
        visit(p, j, 1.0);
        visit(p, j + 1, -1.0);
        j += 2;
      }
    }
  }
  const int32_t nend = nq + nr + st->conecount[3] + st->conecount[5];
  for (int32_t k = nq + nr; k < nend; k++) {
    SYSENV_ASSERT(st->env,
                  st->numracok[2 * k + 1] == 0 && st->numlocok[2 * k + 1] == 0 && st->numupcok[2 * k + 1] == 0);
    int32_t j = st->coneslackstart[k];
    const int32_t *list = st->coneslacklist + st->coneslackptr[k];
    int32_t i = st->numfxcok[2 * k];
    for (int32_t t = 0; t < st->numracok[2 * k]; t++, i++) {
      visit(list[i], j, 1.0);
      visit(list[i], j + 1, -1.0);
      j += 2;
    }
    for (int32_t t = 0; t < st->numlocok[2 * k]; t++, i++) visit(list[i], j++, 1.0);
    for (int32_t t = 0; t < st->numupcok[2 * k]; t++, i++) visit(list[i], j++, -1.0);
  }
}

}  // namespace

void intpntco_mapaxpy(const intpntco *st, const double *src, double *dst, int32_t direction, double alpha) {
  if (direction == 1)
    boundmap(st, [&](int32_t p, int32_t j, double sign) { dst[p] -= alpha * (sign * src[j]); });
  else
    boundmap(st, [&](int32_t p, int32_t j, double sign) { dst[j] -= alpha * (sign * src[p]); });
}

// ---- Per-block bodies ----

void intpntco_sdpscaleblock(int32_t i, void *data) {
  intpntco_sdpscaledata *r = static_cast<intpntco_sdpscaledata *>(data);
  if (r->skip && r->skip[i] != 0.0) return;
  const intpntco *st = r->st;
  const int64_t off = st->barvarsquarestart[i];
  const int32_t d = st->barvardim[i];
  const int32_t kind = r->reads && !r->transposed && d > 3 ? blockreads(r->reads, i, d) : kReadsAll;
  if (kind == kReadsSum) {
    // Rows that read the sum of all entries besides rows on the diagonal:
    // the diagonal and that sum are all they need. The sum, less the trace,
    // goes to the entry (1, 0), the rest of the strict lower triangle stays
    // zero, so that every row reads the value of the full map.
    const double *R = r->R + off;
    double *X = r->X + off, *Y = r->Y + off;
    const double sum = plainsum(d, R, X, Y);
    plaindiagonal(st, d, R, X, Y, r->status);
    double trace = 0.0;
    for (int32_t c = 0; c < d; c++) trace += Y[c + (int64_t)c * d];
    Y[1] = 0.5 * (sum - trace);
  } else if (kind == kReadsDiagonal)
    plaindiagonal(st, d, r->R + off, r->X + off, r->Y + off, r->status);
  else
    plaincongruence(st, d, r->R + off, r->X + off, r->Y + off, r->transposed, r->status, r->sparse != 0);
}

void intpntco_sdpprojectblock(int32_t i, void *data) {
  intpntco_sdpprojectdata *r = static_cast<intpntco_sdpprojectdata *>(data);
  const intpntco *st = r->st;
  const mathenv *T = st->mathenv;
  const int32_t d = st->barvardim[i];
  if (d < 1) return;
  const int64_t off = st->barvarsquarestart[i];
  double *A = r->A + off, *B = r->B + off, *lam = r->eig + st->barvardimstart[i];
  double *P = r->packed + st->barvarpackstart[i];
  intpntco_unpack(d, P, A, 1);
  const double t = intpntco_clockstart(st);
  T->dsyevd(T, MATHENV_LOWER, A, B, lam, d, r->status);
  intpntco_clockstop(st, IPSTAT_TIMER_EVD, t);
  if (statuspeek(r->status)) return;
  for (int32_t k = 0; k < d; k++) T->dscal(d, B + (int64_t)k * d, 1, std::sqrt(util_maxreal(0.0, lam[k])));
  T->psyrk(T, st->numtasks, MATHENV_COLMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, d, d, 1.0, B, d, 0.0, A, d,
           r->status);
  intpntco_pack(d, A, P);
}

namespace {

// Blocks of this order and more form the trial X and S of the scaling
// update through the factor of their scaled matrices, factor X by LAPACK's
// blocked Cholesky and form L^T S L in one pass. Smaller blocks keep the
// unblocked factorization and the two triangular products: the end game of
// some problems with blocks of order 500 turns on the last bits of these
// results.
constexpr int32_t LARGEBLOCK = 600;
// Blocks whose constraints read their diagonal alone (the relaxations of
// cut problems) take the factored route from this order: their iterations
// do not turn on those last bits (the cut relaxations of orders 250 and 500
// end with the same iterations and objectives either way, in 3 to 5 % fewer
// instructions this way, most of them saved in the factorization of X).
constexpr int32_t DIAGONALBLOCK = 200;

// The lower triangle of B M B^T (transposed 0) or of B^T M B (transposed
// 1) into C, with M = diag(lambda) + alpha * packed, through the Cholesky
// factor M = Lm Lm^T: F = B Lm (or Lm^T B), then C = F F^T (or F^T F) by
// one symmetric rank-k product: 7/3 d^3 operations where the triangular
// product and the full product of the plain route take 3 d^3, and C comes
// out symmetric and positive semidefinite by construction. A trial point
// outside the cone leaves M without a factor, and the status word says so
// (on the dual side too, where the plain route does not see it). Lm goes
// into A, F into F (both full squares of order d).
void factoredcongruence(const mathenv *T, int32_t nt, int32_t d, const double *lambda, double alpha,
                        const double *packed, const double *B, int32_t transposed, double *A, double *F, double *C,
                        int32_t *status) {
  fillshifted(d, lambda, alpha, packed, A);
  potrf_lapack(T, MATHENV_LOWER, d, A, d, status);
  if (statuspeek(status)) return;
  T->dcopy64((int64_t)d * d, B, 1, F, 1);
  lowertimes(T, nt, d, A, F, transposed, status);
  T->psyrk(T, nt, MATHENV_COLMAJOR, MATHENV_LOWER, transposed ? MATHENV_TRANS : MATHENV_NOTRANS, d, d, 1.0, F, d, 0.0,
           C, d, status);
}

// Blocks of this order and more find the step they limit by the Lanczos
// iteration below, checked by Cholesky; smaller ones by the eigenvalue
// routine, which costs less there.
constexpr int32_t LANCZOSBLOCK = 200;

// 1 when I + alpha*M (M by its lower triangle) has a Cholesky factor, that
// is when the block is strictly inside the cone at the step alpha; 0 when
// not, -1 when no work space could be had.
int32_t insideat(const mathenv *T, int32_t d, const double *M, double alpha) {
  const int64_t dd = (int64_t)d * d;
  void *blk = bufenv_alloc(__FILE__, __LINE__, T->pool, (uint64_t)dd * sizeof(double));
  if (!blk) return -1;
  double *C = static_cast<double *>(blk);
  for (int32_t k = 0; k < d; k++) {
    const double *m = M + (int64_t)k * d;
    double *c = C + (int64_t)k * d;
    c[k] = 1.0 + alpha * m[k];
    for (int32_t l = k + 1; l < d; l++) c[l] = alpha * m[l];
  }
  int32_t local;
  T->statusinit(T, 1, &local);
  potrf_lapack(T, MATHENV_LOWER, d, C, d, &local);
  const int32_t ok = T->statusget(T, &local) == 0;
  bufenv_free(__FILE__, __LINE__, T->pool, &blk);
  return ok;
}

// The same test factored in place: I + alpha*M goes into M's upper
// triangle, whose strict part the caller no longer needs, with M's diagonal
// kept aside and put back, so that M's lower triangle stays as it was.
int32_t insideupper(const mathenv *T, int32_t d, double *M, double alpha) {
  void *blk = bufenv_alloc(__FILE__, __LINE__, T->pool, (uint64_t)d * sizeof(double));
  if (!blk) return -1;
  double *diag = static_cast<double *>(blk);
  for (int32_t k = 0; k < d; k++) {
    diag[k] = M[k + (int64_t)k * d];
    M[k + (int64_t)k * d] = 1.0 + alpha * diag[k];
    for (int32_t l = k + 1; l < d; l++) M[k + (int64_t)l * d] = alpha * M[l + (int64_t)k * d];
  }
  int32_t local;
  T->statusinit(T, 1, &local);
  potrf_lapack(T, MATHENV_UPPER, d, M, d, &local);
  const int32_t ok = T->statusget(T, &local) == 0;
  for (int32_t k = 0; k < d; k++) M[k + (int64_t)k * d] = diag[k];
  bufenv_free(__FILE__, __LINE__, T->pool, &blk);
  return ok;
}

// The step of a large block without a full tridiagonalization. The smallest
// Ritz value theta of M bounds the smallest eigenvalue nu from above and the
// iteration's lower estimate bounds it from below once theta belongs to it;
// the iteration stops when the two are within 1e-12 relative (of theta, or
// of -1/a0 when that is larger: beyond -1/a0 the block does not limit the
// step). When the step -1/lower reaches the step a0 the other cones allow, a
// Cholesky factor of I + a0*M shows that the block allows a0 (written
// unchanged). Otherwise the step is -1/lower, and a Cholesky factor at
// 1 - 1e-8 times it (at the step itself the matrix is singular to rounding)
// shows that no smaller eigenvalue was missed: the step exceeds -1/nu by at
// most that margin. 1 with *result set when the check passed; 0 when the
// caller has to use the full eigenvalue routine.
int32_t lanczosstep(const mathenv *T, int32_t d, const double *M, double a0, double *result) {
  if (!(a0 > 0.0)) return 0;
  double theta = 0.0, lower = 0.0;
  const int32_t maxsteps = d / 2 < 120 ? d / 2 : 120;
  if (!eig_lanczosmin(T, d, M, d, maxsteps, 1e-12, 1.0 / a0, &theta, &lower)) return 0;
  const double est = lower < 0.0 ? -1.0 / lower : HUGE_VAL;
  if (est >= a0) {
    if (insideat(T, d, M, a0) != 1) return 0;
    *result = a0;
    return 1;
  }
  if (insideat(T, d, M, est * (1.0 - 1e-8)) != 1) return 0;
  *result = est;
  return 1;
}

}  // namespace

namespace {

// The order from which a block's step may be ranked by a short Lanczos
// estimate and, once a smaller step is known, settled by one Cholesky
// factor: below it the eigenvalue routine costs little more than those.
constexpr int32_t RANKEDBLOCK = 100;
// Lanczos steps of the estimate that ranks the blocks.
constexpr int32_t RANKSTEPS = 12;

// Entry i of the step loop: its block's order, M (its work slice) and the
// step the other cones allow on its side.
struct stepentry {
  int32_t d;
  double *M;
  double a0;
};

stepentry entryof(const intpntco_sdpstepdata *r, int32_t i) {
  const intpntco *st = r->st;
  const int32_t nb = st->numbarvar, j = i < nb ? i : i - nb;
  return {st->barvardim[j], r->work + (i < nb ? 0 : st->barvarsquarestart[nb]) + st->barvarsquarestart[j],
          r->limit ? r->limit[i < nb ? 0 : 1] : 1.0};
}

// The exact step of entry i from its filled M (consumed): the Lanczos road
// for large blocks, else the smallest eigenvalue nu, giving -1/nu or 1.
void exactstep(intpntco_sdpstepdata *r, int32_t i) {
  const intpntco *st = r->st;
  const mathenv *T = st->mathenv;
  const stepentry e = entryof(r, i);
  const double t = intpntco_clockstart(st);
  if (e.d >= LANCZOSBLOCK && lanczosstep(T, e.d, e.M, e.a0, &r->result[i]))
    return intpntco_clockstop(st, IPSTAT_TIMER_EVD, t);
  T->dsyevr(T, MATHENV_LOWER, &r->result[i], e.d, e.M, e.d, r->status);
  intpntco_clockstop(st, IPSTAT_TIMER_EVD, t);
  if (statuspeek(r->status)) return;
  const double nu = r->result[i];
  r->result[i] = nu < 0.0 ? -1.0 / nu : 1.0;
}

}  // namespace

void intpntco_sdpstepblock(int32_t i, void *data) {
  intpntco_sdpstepdata *r = static_cast<intpntco_sdpstepdata *>(data);
  const intpntco *st = r->st;
  const int32_t nb = st->numbarvar;
  const int32_t j = i < nb ? i : i - nb;
  const int32_t d = st->barvardim[j];
  if (d < 1) {
    r->result[i] = 1.0;
    return;
  }
  const double *P = r->dir + (i < nb ? 0 : st->barvarsize) + st->barvarpackstart[j];
  const double *lam = r->lambda + st->barvardimstart[j];
  double *M = entryof(r, i).M;
  // The roots of lambda, taken once per row: rows 0 .. d-2 in the last
  // column's strict upper part (which the eigenvalue routine does not read,
  // and which the fill below reaches only at its last diagonal entry).
  double *root = M + (int64_t)(d - 1) * d;
  const double lastroot = std::sqrt(lam[d - 1]);
  for (int32_t l = 0; l < d - 1; l++) root[l] = std::sqrt(lam[l]);
  int64_t p = 0;
  for (int32_t k = 0; k < d; k++) {
    const double rk = k < d - 1 ? root[k] : lastroot;
    M[k + (int64_t)k * d] = P[p++] / lam[k];
    for (int32_t l = k + 1; l < d - 1; l++, p++) M[l + (int64_t)k * d] = P[p] / (root[l] * rk);
    if (k < d - 1) M[d - 1 + (int64_t)k * d] = P[p++] / (lastroot * rk);
  }
  if (r->ranked && d >= RANKEDBLOCK) {
    // Only an estimate for the ranking: the smallest Ritz value theta of a
    // short Lanczos run bounds nu from above, so -1/theta is at least the
    // step; no estimate ranks last.
    const double t = intpntco_clockstart(st);
    double theta = 0.0, lower = 0.0;
    eig_lanczosmin(st->mathenv, d, M, d, RANKSTEPS, 1e-12, 1.0, &theta, &lower);
    r->result[i] = theta < 0.0 ? -1.0 / theta : HUGE_VAL;
    return intpntco_clockstop(st, IPSTAT_TIMER_EVD, t);
  }
  exactstep(r, i);
}

int32_t intpntco_sdpstepranked(const intpntco *st, int32_t i) {
  const int32_t nb = st->numbarvar;
  return st->barvardim[i < nb ? i : i - nb] >= RANKEDBLOCK;
}

void intpntco_sdpstepsettle(intpntco_sdpstepdata *r, int32_t i, double least) {
  const stepentry e = entryof(r, i);
  if (statuspeek(r->status)) return;
  if (!(least > 0.0)) {
    r->result[i] = least;
    return;
  }
  // The estimate (in result) bounds the step from above: below least, the
  // block limits the step and the factor would fail.
  if (r->result[i] < least * (1.0 - 1e-10)) return exactstep(r, i);
  const double t = intpntco_clockstart(r->st);
  const int32_t inside = insideupper(r->st->mathenv, e.d, e.M, least);
  intpntco_clockstop(r->st, IPSTAT_TIMER_EVD, t);
  if (inside == 1) {
    r->result[i] = least;
    return;
  }
  exactstep(r, i);
}

void intpntco_sdpupdateblock(int32_t i, void *data) {
  intpntco_sdpupdatedata *r = static_cast<intpntco_sdpupdatedata *>(data);
  const intpntco *st = r->st;
  const mathenv *T = r->math;
  const int32_t d = st->barvardim[i];
  if (d < 1) return;
  const int32_t nt = st->numtasks;
  int32_t *status = r->status;
  const double t0 = intpntco_clockstart(st);
  const int64_t sq = st->barvarsquarestart[i], pk = st->barvarpackstart[i];
  double *lam = r->lambda + st->barvardimstart[i];
  double *R = r->R + sq, *Rinv = r->Rinv + sq;
  double *T1 = r->T1 + sq, *T2 = r->T2 + sq, *T3 = r->T3 + sq, *T4 = r->T4 + sq;
  double *X = r->X + pk, *S = r->S + pk;
  const int64_t dd = (int64_t)d * d;
  if (statuspeek(status)) return;
  const bool factored =
      d >= LARGEBLOCK || (d >= DIAGONALBLOCK && st->bara && blockreads(st->bara, i, d) == kReadsDiagonal);
  // Modes: 0 the update from the old scaling and the step; 2 only its first
  // part, X and its Cholesky factor (in T1), which mode 3 then goes on from;
  // 4 only the stepped S, after which mode 5 goes on from T1 and that S; any
  // other mode starts from the given X and S.
  const int32_t mode = r->mode;
  const bool stepx = mode == 0 || mode == 2, steps = mode == 0 || mode == 3 || mode == 4;
  if (mode != 3 && mode != 4 && mode != 5) {
    // X from the old scaling and the step, or as given.
    if (stepx && factored) {
      factoredcongruence(T, nt, d, lam, r->alpha, r->dx + pk, R, 0, T2, T3, T1, status);
      if (statuspeek(status)) return;
      intpntco_pack(d, T1, X);
    } else if (stepx) {
      fillshifted(d, lam, r->alpha, r->dx + pk, T2);
      halvediag(T, d, T2);
      T->dcopy64(dd, R, 1, T1, 1);
      T->ptrmm(T, nt, MATHENV_COLMAJOR, MATHENV_RIGHT, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT, d, d, 1.0, T2,
               d, T1, d, status);
      T->pdgemm(T, nt, MATHENV_COLMAJOR, MATHENV_NOTRANS, MATHENV_TRANS, d, d, d, 1.0, T1, d, R, d, 0.0, T2, d, status);
      symmetrize(d, T2, T1);
      intpntco_pack(d, T1, X);
    } else {
      intpntco_unpack(d, X, T1, 1);
    }
    if (statuspeek(status)) return;
    if (factored)
      potrf_lapack(T, MATHENV_LOWER, d, T1, d, status);
    else
      potrf_unblocked(T, MATHENV_LOWER, d, T1, d, status);
    if (statuspeek(status)) return;
    if (mode == 2) return intpntco_clockstop(st, IPSTAT_TIMER_NTUPDATE, t0);
  }
  if (steps && factored) {
    factoredcongruence(T, nt, d, lam, r->alpha, r->ds + pk, Rinv, 1, T2, T3, T4, status);
    if (statuspeek(status)) return;
    intpntco_pack(d, T4, S);
    if (mode == 4) return intpntco_clockstop(st, IPSTAT_TIMER_NTUPDATE, t0);
  } else if (steps) {
    fillshifted(d, lam, r->alpha, r->ds + pk, T2);
    halvediag(T, d, T2);
    T->dcopy64(dd, Rinv, 1, T3, 1);
    T->ptrmm(T, nt, MATHENV_COLMAJOR, MATHENV_LEFT, MATHENV_LOWER, MATHENV_TRANS, MATHENV_NONUNIT, d, d, 1.0, T2, d,
             T3, d, status);
    T->pdgemm(T, nt, MATHENV_COLMAJOR, MATHENV_TRANS, MATHENV_NOTRANS, d, d, d, 1.0, T3, d, Rinv, d, 0.0, T2, d,
              status);
    symmetrize(d, T2, T3);
    intpntco_pack(d, T3, S);
    if (mode == 4) return intpntco_clockstop(st, IPSTAT_TIMER_NTUPDATE, t0);
  }
  // The factored route left the lower triangle of S in T4 (in this call or
  // in the S-only call before it), and the one-pass L^T S L reads no more:
  // it works there in place. The plain route's two triangular products
  // need S in full.
  double *A = T3;
  if (factored && (steps || mode == 5))
    A = T4;
  else
    intpntco_unpack(d, S, T3, 1);
  if (statuspeek(status)) return;
  if (factored) {
    // L^T S L by its lower triangle, which is all the decomposition reads.
    trmm_lowercongruence(T, d, T1, d, A, d, status);
  } else {
    lowertimes(T, nt, d, T1, T3, 1, status);
    lowertimes(T, nt, d, T1, T3, 0, status);
  }
  if (statuspeek(status)) return;
  // The eigenvectors V straight into R, whose old value the trial X has
  // used up; R is then formed from them in place.
  const double te = intpntco_clockstart(st);
  T->dsyevd(T, MATHENV_LOWER, A, R, lam, d, status);
  intpntco_clockstop(st, IPSTAT_TIMER_EVD, te);
  if (statuspeek(status)) return;
  for (int32_t k = 0; k < d; k++) lam[k] = std::sqrt(util_maxreal(0.0, lam[k]));
  // R^-1 = Lambda^1/2 V^T L^-1. Its rows are scaled by walking the columns
  // in order, with the roots of lambda taken once into T2 (free by now):
  // the same products as a scaling row by row, without its strided walk.
  for (int32_t k = 0; k < d; k++)
    for (int32_t l = 0; l < d; l++) Rinv[l + (int64_t)k * d] = R[k + (int64_t)l * d];
  T->ptrsm(T, nt, MATHENV_COLMAJOR, MATHENV_RIGHT, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT, d, d, 1.0, T1, d,
           Rinv, d, status);
  double *root = T2;
  for (int32_t k = 0; k < d; k++) root[k] = std::sqrt(lam[k]);
  for (int32_t l = 0; l < d; l++) {
    double *col = Rinv + (int64_t)l * d;
    for (int32_t k = 0; k < d; k++) col[k] = root[k] == 0.0 ? 0.0 : col[k] * root[k];
  }
  // R = L V Lambda^-1/2.
  T->ptrmm(T, nt, MATHENV_COLMAJOR, MATHENV_LEFT, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT, d, d, 1.0, T1, d,
           R, d, status);
  for (int32_t k = 0; k < d; k++) T->dscal(d, R + (int64_t)k * d, 1, 1.0 / root[k]);
  intpntco_clockstop(st, IPSTAT_TIMER_NTUPDATE, t0);
}

void intpntco_correctorblock(int32_t i, void *data) {
  intpntco_correctordata *r = static_cast<intpntco_correctordata *>(data);
  const intpntco *st = r->st;
  const mathenv *T = st->mathenv;
  const int32_t d = st->barvardim[i];
  if (d < 1) return;
  const int64_t off = st->barvarsquarestart[i];
  double *A = r->A + off, *B = r->B + off, *Q = r->Q + off, *om = r->eig + st->barvardimstart[i];
  double *P = r->P + st->barvarpackstart[i];
  intpntco_unpack(d, P, A, 1);
  const double t = intpntco_clockstart(st);
  T->dsyevd(T, MATHENV_LOWER, A, B, om, d, r->status);
  intpntco_clockstop(st, IPSTAT_TIMER_EVD, t);
  if (statuspeek(r->status)) return;
  T->dcopy64((int64_t)d * d, B, 1, Q, 1);
  for (int32_t k = 0; k < d; k++) {
    om[k] = (r->low - util_minreal(r->low, om[k])) + r->high - util_maxreal(r->high, om[k]);
    T->dscal(d, B + (int64_t)k * d, 1, om[k]);
  }
  T->pdgemm(T, st->numtasks, MATHENV_COLMAJOR, MATHENV_NOTRANS, MATHENV_TRANS, d, d, d, 1.0, B, d, Q, d, 0.0, A, d,
            r->status);
  intpntco_pack(d, A, P);
}

void intpntco_projquad(int32_t n, double *y) {
  double r = 0.0;
  for (int32_t i = 1; i < n; i++) r += y[i] * y[i];
  r = std::sqrt(r);
  if (r < 1e-16) {
    y[0] = util_maxreal(y[0], 0.0);
  } else if (y[0] < r) {
    const double f = util_maxreal(0.0, (y[0] + r) / (2.0 * r));
    y[0] = r * f;
    for (int32_t i = 1; i < n; i++) y[i] *= f;
  }
}
