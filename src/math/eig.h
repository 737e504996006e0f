// Symmetric eigenvalue and singular value kernels of the math environment:
// the full eigen decomposition, the smallest eigenvalue, the singular value
// decomposition, and a direct solver for 3 x 3 symmetric matrices (the order
// of the smallest semidefinite blocks) that the first two try before LAPACK.
#pragma once
#include <cstdint>

#include "math/mathenv.h"

// Eigenvalues of the symmetric n x n matrix A (one triangle, leading
// dimension n; A is not changed) into w in ascending order, the matching
// eigenvectors into the columns of Z (n x n, leading dimension n). Status 1
// when work space cannot be had, 5 when the eigenvalue routine fails.
void eig_dsyevd(const mathenv *T, int32_t uplo, const double *A, double *Z, double *w, int32_t n, int32_t *status);

// The smallest eigenvalue of the symmetric matrix A into *result; A serves as
// work space and is overwritten. Status 1 for work space, 5 for a failure.
void mathenvcpu_dsyevr(const mathenv *T, int32_t uplo, double *result, int32_t n, double *A, int32_t lda,
                       int32_t *status);

// The smallest eigenvalue of the symmetric n x n matrix A (lower triangle,
// not changed) by a Lanczos iteration of at most maxsteps steps with full
// reorthogonalization from a fixed start; a run of at most 16 steps works on
// A's lower triangle itself, a longer one on a full copy. *theta gets the
// smallest Ritz value, never below the smallest eigenvalue, and *lower an
// estimate from below: the Kato-Temple bound with the second Ritz value
// standing in for the next eigenvalue, or theta less the residual norm.
// Returns 1 once theta - lower <= tol * max(|theta|, scale) (or the Krylov
// space is invariant), 0 when the steps run out, work space cannot be had
// or the tridiagonal solve fails. Neither bound is proven (the start may
// miss the smallest eigenvector): the caller verifies what it uses.
int32_t eig_lanczosmin(const mathenv *T, int32_t n, const double *A, int32_t lda, int32_t maxsteps, double tol,
                       double scale, double *theta, double *lower);

// LAPACK's divide-and-conquer singular value decomposition with the caller's
// job character; A is overwritten as LAPACK describes. Status 1 for work
// space, 4 when it does not converge, 7 for arguments LAPACK refuses.
void mathenvcpu_dgesdd(const mathenv *T, char jobz, int32_t m, int32_t n, double *A, int32_t lda, double *S,
                       double *U, int32_t ldu, double *VT, int32_t ldvt, int32_t *status);

// Eigenvalues (w[0..2], in the order the iteration leaves them) and
// eigenvectors (columns of Z, leading dimension 3) of the 3 x 3 symmetric
// matrix whose lower triangle is A[0], A[1], A[2], A[4], A[5], A[8]. 1 when
// the iteration converged, else 0.
int32_t eig_sym3(const double *A, double *Z, double *w);
int32_t eig_sym3values(const double *A, double *ignored, double *w);
