// Blocked parallel form of the triangular kernels.
#include "math/trblock.h"

#include "cpub/ivector.h"
#include "cpub/parallel.h"

namespace {

// Lives in the frame of trblock_parallel and is shared by the leaves, which only read it, so the
// blocks must be finished before that function returns.
struct trblockrec {
  const mathenv *T;
  trkernel kernel;
  int32_t side, uplo, trans, diag, m, n;
  double alpha;
  const double *A;
  int32_t lda;
  double *B;
  int32_t ldb;
  int32_t *status;
};

// One block of B: rows [a, b) for side right, columns [a, b) for side left.
void trblock_leaf(int32_t, int32_t a, int32_t b, void *data) {
  auto *r = static_cast<trblockrec *>(data);
  // With side right a block keeps all n columns and starts a entries down; with side left it takes
  // whole columns, a * ldb entries in. A is passed whole either way.
  if (r->side == MATHENV_RIGHT)
    r->kernel(r->T, MATHENV_COLMAJOR, r->side, r->uplo, r->trans, r->diag, b - a, r->n, r->alpha, r->A, r->lda,
              r->B + a, r->ldb, r->status);
  else
    r->kernel(r->T, MATHENV_COLMAJOR, r->side, r->uplo, r->trans, r->diag, r->m, b - a, r->alpha, r->A, r->lda,
              r->B + (int64_t)a * r->ldb, r->ldb, r->status);
}

}  // namespace

void trblock_parallel(const mathenv *T, trkernel kernel, int32_t nthreads, int32_t side, int32_t uplo, int32_t trans,
                      int32_t diag, int32_t m, int32_t n, double alpha, const double *A, int32_t lda, double *B,
                      int32_t ldb, int32_t *status) {
  int32_t depth = nthreads <= 0 ? parallel_splitdepth() : ivector_ceillog2(nthreads);
  trblockrec rec = {T, kernel, side, uplo, trans, diag, m, n, alpha, A, lda, B, ldb, status};
  // The range must match how the leaf reads a and b: rows of B for side right, columns for side
  // left.
  parallel_splitrange(0, side == MATHENV_RIGHT ? m : n, 64, depth, trblock_leaf, &rec);
}
