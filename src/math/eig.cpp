// Symmetric eigenvalue and singular value kernels (both builds call LAPACK
// through LAPACKE here).
#include "math/eig.h"

#include <lapacke.h>

#include <cmath>

#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "math/mathenvcpu.h"

namespace {

// Plane rotation (c, s) with s*x + c*z = 0 and c*x - s*z the rotated length.
inline void rotation(double x, double z, double *c, double *s) {
  if (z == 0.0) {
    *c = 1.0;
    *s = 0.0;
  } else if (fabs(z) > fabs(x)) {
    double t = -x / z;
    *s = 1.0 / sqrt(t * t + 1.0);
    *c = t * (*s);
  } else {
    double t = -z / x;
    *c = 1.0 / sqrt(t * t + 1.0);
    *s = t * (*c);
  }
}

inline void rotatecols(double *Z, int j, double c, double s) {
  if (!Z) return;
  for (int r = 0; r < 3; ++r) {
    double a = Z[r + 3 * j], b = Z[r + 3 * (j + 1)];
    Z[r + 3 * j] = c * a - s * b;
    Z[r + 3 * (j + 1)] = s * a + c * b;
  }
}

// The 3 x 3 solver: one rotation to tridiagonal form, then at most 20
// implicit QR steps with Wilkinson shift. Z may be NULL (values only).
int32_t sym3(const double *A, double *Z, double *w) {
  double a11 = A[0], a21 = A[1], a31 = A[2], a22 = A[4], a32 = A[5], a33 = A[8];
  double c, s;
  rotation(a21, a31, &c, &s);
  double d[3], e[2];
  d[0] = a11;
  d[1] = (c * a22 - s * a32) * c - (c * a32 - s * a33) * s;
  d[2] = s * (s * a22 + c * a32) + c * (s * a32 + c * a33);
  e[0] = c * a21 - s * a31;
  e[1] = c * (s * a22 + c * a32) - s * (s * a32 + c * a33);
  if (Z) {
    for (int i = 0; i < 9; ++i) Z[i] = (i % 4 == 0) ? 1.0 : 0.0;
    rotatecols(Z, 1, c, s);
  }
  int l = 0;
  for (int step = 0; step <= 20; ++step) {
    for (int j = l; j < 2; ++j)
      if ((fabs(d[j]) + fabs(d[j + 1])) * 1e-15 > fabs(e[j])) e[j] = 0.0;
    int p = l;
    while (p < 2 && e[p] == 0.0) ++p;
    if (p == 2 || step == 20) break;
    int q = p + 1;
    if (p == 0 && e[1] != 0.0) q = 2;
    double t = d[q], u = e[q - 1], v = (d[q - 1] - t) / 2.0;
    double r = sqrt(v * v + u * u);
    double mu = v < 0.0 ? t - u * u / (v - r) : v > 0.0 ? t - u * u / (v + r) : t - u;
    double x = d[p] - mu, z = e[p];
    for (int j = p; j < q; ++j) {
      rotation(x, z, &c, &s);
      if (j > p) e[j - 1] = c * x - s * z;
      double dj = d[j], ej = e[j], dj1 = d[j + 1];
      d[j] = c * c * dj + s * s * dj1 - 2.0 * c * s * ej;
      e[j] = (c * c - s * s) * ej - c * s * (dj1 - dj);
      d[j + 1] = c * c * dj1 + s * s * dj + 2.0 * c * s * ej;
      if (j + 1 < q) {
        x = e[j];
        z = -s * e[j + 1];
        e[j + 1] = c * e[j + 1];
      }
      rotatecols(Z, j, c, s);
    }
    l = p;
  }
  w[0] = d[0];
  w[1] = d[1];
  w[2] = d[2];
  return (e[0] == 0.0 && e[1] == 0.0) ? 1 : 0;
}

// Orders the eigenvalues of the 3 x 3 solver ascending, with their vectors.
void sortpairs3(double *w, double *Z) {
  for (int i = 1; i < 3; ++i)
    for (int j = i; j > 0 && w[j] < w[j - 1]; --j) {
      double t = w[j];
      w[j] = w[j - 1];
      w[j - 1] = t;
      for (int r = 0; r < 3; ++r) {
        t = Z[r + 3 * j];
        Z[r + 3 * j] = Z[r + 3 * (j - 1)];
        Z[r + 3 * (j - 1)] = t;
      }
    }
}

// Longest Lanczos run that works on the caller's lower triangle.
constexpr int32_t kShortRun = 16;

}  // namespace

int32_t eig_sym3(const double *A, double *Z, double *w) { return sym3(A, Z, w); }
int32_t eig_sym3values(const double *A, double *, double *w) { return sym3(A, nullptr, w); }

void eig_dsyevd(const mathenv *T, int32_t uplo, const double *A, double *Z, double *w, int32_t n, int32_t *status) {
  if (n <= 0) return;
  if (n == 3) {
    double L[9];
    const double *src = A;
    if (uplo != MATHENV_LOWER) {
      for (int i = 0; i < 9; ++i) L[i] = A[i];
      L[1] = A[3];
      L[2] = A[6];
      L[5] = A[7];
      src = L;
    }
    double wz[3], zz[9];
    if (eig_sym3(src, zz, wz)) {
      // Callers read the eigenvalues in ascending order, as LAPACK gives them.
      sortpairs3(wz, zz);
      for (int i = 0; i < 3; ++i) w[i] = wz[i];
      for (int i = 0; i < 9; ++i) Z[i] = zz[i];
      return;
    }
  }
  char ul = uplo == MATHENV_LOWER ? 'L' : 'U';
  double wq = 0.0;
  lapack_int iwq = 0;
  lapack_int info = LAPACKE_dsyevd_work(LAPACK_COL_MAJOR, 'V', ul, n, Z, n, w, &wq, -1, &iwq, -1);
  if (T->statusget(T, status) != 0) return;
  if (info != 0) {
    mathenvcpu_statusset(status, MATHENV_ST_EIGEN);
    return;
  }
  lapack_int lwork = (lapack_int)wq, liwork = iwq;
  sysenv_assert(T->sys, __FILE__, __LINE__, lwork >= 0 && liwork >= 0);
  lapack_int *iwork = static_cast<lapack_int *>(
      sysenv_calloc(T->sys, __FILE__, __LINE__, (uint64_t)(liwork > 0 ? liwork : 1), sizeof(lapack_int)));
  double *work = T->allocdbl(T, __FILE__, __LINE__, lwork > 0 ? lwork : 1);
  if (iwork && work) {
    T->dgecopy(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, n, n, A, n, Z, n);
    info = LAPACKE_dsyevd_work(LAPACK_COL_MAJOR, 'V', ul, n, Z, n, w, work, lwork, iwork, liwork);
    // A failed decomposition is an error, not a result.
    if (info != 0) mathenvcpu_statusset(status, MATHENV_ST_EIGEN);
  } else {
    mathenvcpu_statusset(status, MATHENV_ST_SPACE);
  }
  if (iwork) sysenv_free(T->sys, __FILE__, __LINE__, iwork);
  T->freedbl(T, __FILE__, __LINE__, &work);
}

void mathenvcpu_dsyevr(const mathenv *T, int32_t uplo, double *result, int32_t n, double *A, int32_t lda,
                       int32_t *status) {
  if (n <= 0) return;
  if (lda < n) {
    mathenvcpu_statusset(status, MATHENV_ST_BLAS);
    return;
  }
  if (n == 3) {
    double L[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int j = 0; j < 3; ++j)
      for (int i = j; i < 3; ++i)
        L[i + 3 * j] = uplo == MATHENV_LOWER ? A[i + (int64_t)j * lda] : A[j + (int64_t)i * lda];
    double w3[3];
    int32_t ok = eig_sym3values(L, nullptr, w3);
    double lo = w3[0] < w3[1] ? w3[0] : w3[1];
    *result = w3[2] < lo ? w3[2] : lo;
    if (ok) return;
  }
  char ul = uplo == MATHENV_LOWER ? 'L' : 'U';
  double wq = 0.0, zq = 0.0, wv = 0.0;
  lapack_int iwq = 0, m = 0, isuppz[2] = {0, 0};
  lapack_int info = LAPACKE_dsyevr_work(LAPACK_COL_MAJOR, 'N', 'I', ul, n, A, lda, 0.0, 0.0, 1, 1, 0.0, &m, &wv, &zq,
                                        1, isuppz, &wq, -1, &iwq, -1);
  if (info != 0) {
    mathenvcpu_statusset(status, MATHENV_ST_EIGEN);
    return;
  }
  lapack_int lwork = (lapack_int)wq, liwork = iwq;
  void *iwork = bufenv_alloc(__FILE__, __LINE__, T->pool, (uint64_t)liwork * sizeof(lapack_int));
  void *work = bufenv_alloc(__FILE__, __LINE__, T->pool, (uint64_t)lwork * sizeof(double));
  void *wb = bufenv_alloc(__FILE__, __LINE__, T->pool, (uint64_t)n * sizeof(double));
  void *zb = bufenv_alloc(__FILE__, __LINE__, T->pool, (uint64_t)n * sizeof(double));
  if (iwork && work && wb && zb) {
    double *w = static_cast<double *>(wb);
    info = LAPACKE_dsyevr_work(LAPACK_COL_MAJOR, 'N', 'I', ul, n, A, lda, 0.0, 0.0, 1, 1, 0.0, &m, w,
                               static_cast<double *>(zb), 1, isuppz, static_cast<double *>(work), lwork,
                               static_cast<lapack_int *>(iwork), liwork);
    if (info < 0)
      mathenvcpu_statusset(status, MATHENV_ST_BLAS);
    else if (info > 0 || m < 1)
      mathenvcpu_statusset(status, MATHENV_ST_EIGEN);
    else
      *result = w[0];
  } else {
    mathenvcpu_statusset(status, MATHENV_ST_SPACE);
  }
  bufenv_free(__FILE__, __LINE__, T->pool, &zb);
  bufenv_free(__FILE__, __LINE__, T->pool, &wb);
  bufenv_free(__FILE__, __LINE__, T->pool, &work);
  bufenv_free(__FILE__, __LINE__, T->pool, &iwork);
}

void mathenvcpu_dgesdd(const mathenv *T, char jobz, int32_t m, int32_t n, double *A, int32_t lda, double *S,
                       double *U, int32_t ldu, double *VT, int32_t ldvt, int32_t *status) {
  bool jobok = jobz == 'A' || jobz == 'S' || jobz == 'O' || jobz == 'N' || jobz == 'a' || jobz == 's' ||
               jobz == 'o' || jobz == 'n';
  if (!jobok || m < 0 || n < 0 || lda < (m > 1 ? m : 1)) {
    mathenvcpu_statusset(status, MATHENV_ST_BLAS);
    return;
  }
  double wq = 0.0;
  lapack_int iwq = 0;
  lapack_int info = LAPACKE_dgesdd_work(LAPACK_COL_MAJOR, jobz, m, n, A, lda, S, U, ldu, VT, ldvt, &wq, -1, &iwq);
  if (info != 0) {
    mathenvcpu_statusset(status, MATHENV_ST_SPACE);
    return;
  }
  lapack_int lwork = (lapack_int)wq;
  int64_t mn = m < n ? m : n;
  void *work = bufenv_alloc(__FILE__, __LINE__, T->pool, (uint64_t)(lwork > 0 ? lwork : 1) * sizeof(double));
  void *iwork = bufenv_alloc(__FILE__, __LINE__, T->pool, (uint64_t)(8 * mn > 0 ? 8 * mn : 1) * sizeof(lapack_int));
  if (work && iwork) {
    info = LAPACKE_dgesdd_work(LAPACK_COL_MAJOR, jobz, m, n, A, lda, S, U, ldu, VT, ldvt,
                               static_cast<double *>(work), lwork, static_cast<lapack_int *>(iwork));
    if (info < 0)
      mathenvcpu_statusset(status, MATHENV_ST_BLAS);
    else if (info > 0)
      mathenvcpu_statusset(status, MATHENV_ST_SVD);
  } else {
    mathenvcpu_statusset(status, MATHENV_ST_SPACE);
  }
  bufenv_free(__FILE__, __LINE__, T->pool, &iwork);
  bufenv_free(__FILE__, __LINE__, T->pool, &work);
}

int32_t eig_lanczosmin(const mathenv *T, int32_t n, const double *A, int32_t lda, int32_t maxsteps, double tol,
                       double scale, double *theta, double *lower) {
  if (n < 1 || lda < n || maxsteps < 1) return 0;
  const int32_t m = maxsteps < n ? maxsteps : n;
  // A run of more steps than this forms the full matrix F, so that the
  // products go through the general matrix-vector kernel, the fastest on
  // either table; a shorter one takes the symmetric kernel on A's lower
  // triangle and needs no square of work.
  const bool full = m > kShortRun;
  // F, the basis Q (n x (m + 1)), the product w, the recurrence (alpha,
  // beta), their copies for the tridiagonal solver, its two vectors and its
  // work array.
  const uint64_t ndbl = (full ? (uint64_t)n * n : 0) + (uint64_t)n * (m + 1) + n + 4 * (uint64_t)m +
                        2 * (uint64_t)m + 20 * (uint64_t)m + 2;
  void *blk = bufenv_alloc(__FILE__, __LINE__, T->pool, ndbl * sizeof(double));
  void *iblk = bufenv_alloc(__FILE__, __LINE__, T->pool, (uint64_t)(10 * m + 4) * sizeof(lapack_int));
  int32_t done = 0;
  if (blk && iblk) {
    double *F = static_cast<double *>(blk), *Q = F + (full ? (int64_t)n * n : 0), *w = Q + (int64_t)n * (m + 1),
           *al = w + n, *be = al + m;
    if (full)
      for (int32_t k = 0; k < n; k++)
        for (int32_t i = k; i < n; i++) F[i + (int64_t)k * n] = F[k + (int64_t)i * n] = A[i + (int64_t)k * lda];
    double *td = be + m, *te = td + m, *z = te + m, *work = z + 2 * m;
    lapack_int *isuppz = static_cast<lapack_int *>(iblk), *iwork = isuppz + 4;
    // A fixed start with every component nonzero and of varied size, so that
    // no eigenvector is missed by symmetry and the result does not depend on
    // the run.
    uint32_t h = 2463534242u;
    for (int32_t i = 0; i < n; i++) {
      h ^= h << 13, h ^= h >> 17, h ^= h << 5;
      Q[i] = 0.5 + (double)(h >> 8) * (1.0 / 16777216.0);
    }
    T->dscal(n, Q, 1, 1.0 / T->dnrm2(n, Q, 1));
    for (int32_t j = 0; j < m && !done; j++) {
      double *q = Q + (int64_t)j * n;
      if (full)
        T->dgemv(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, n, n, 1.0, F, n, q, 1, 0.0, w, 1);
      else
        T->dsymv(n, 1.0, A, lda, q, 1, 0.0, w, 1);
      al[j] = T->ddot(n, q, 1, w, 1);
      // Full reorthogonalization against the basis, twice (classical
      // Gram-Schmidt), which also removes the alpha and beta terms.
      for (int32_t pass = 0; pass < 2; pass++) {
        T->dgemv(T, MATHENV_COLMAJOR, MATHENV_TRANS, n, j + 1, 1.0, Q, n, w, 1, 0.0, z, 1);
        T->dgemv(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, n, j + 1, -1.0, Q, n, z, 1, 1.0, w, 1);
      }
      be[j] = T->dnrm2(n, w, 1);
      const int32_t k = j + 1;
      const bool invariant = !(be[j] > 1e-14 * std::fabs(al[j])) || k == n;
      if (k % 4 == 0 || invariant || k == m) {
        for (int32_t i = 0; i < k; i++) td[i] = al[i];
        for (int32_t i = 0; i + 1 < k; i++) te[i] = be[i];
        const lapack_int want = k > 1 ? 2 : 1;
        lapack_int found = 0;
        double val[2] = {0.0, 0.0};
        const lapack_int info = LAPACKE_dstevr_work(LAPACK_COL_MAJOR, 'V', 'I', k, td, te, 0.0, 0.0, 1, want, 0.0,
                                                    &found, val, z, k, isuppz, work, 20 * m, iwork, 10 * m);
        if (info != 0 || found != want) break;
        // The residual of a Ritz pair is beta_j times the last component of
        // its tridiagonal eigenvector. With the second Ritz value (less its
        // residual) as the estimate of the next eigenvalue, the Kato-Temple
        // bound theta - r^2/gap is sharper than theta - r.
        const double r = invariant ? 0.0 : be[j] * std::fabs(z[k - 1]);
        double low = val[0] - r;
        if (want == 2) {
          const double gap = val[1] - (invariant ? 0.0 : be[j] * std::fabs(z[2 * k - 1])) - val[0];
          if (gap > 0.0 && r * r / gap < r) low = val[0] - r * r / gap;
        }
        *theta = val[0];
        *lower = low;
        if (invariant || val[0] - low <= tol * std::fmax(std::fabs(val[0]), scale)) done = 1;
      }
      if (!done && !invariant) {
        double *qn = Q + (int64_t)(j + 1) * n;
        for (int32_t i = 0; i < n; i++) qn[i] = w[i] / be[j];
      }
      if (invariant) break;
    }
  }
  bufenv_free(__FILE__, __LINE__, T->pool, &iblk);
  bufenv_free(__FILE__, __LINE__, T->pool, &blk);
  return done;
}
