// Reduction of a symmetric matrix to tridiagonal form.
#pragma once
#include <cstdint>

#include "math/mathenv.h"

// LAPACK dsytrd in column-major storage on the uplo triangle of A: the
// diagonal into d, the off-diagonal into e, the reflector factors into tau.
// 0, or 1 when work space cannot be had.
int32_t sytrd_dsytrd(const mathenv *T, int32_t uplo, int32_t n, double *A, int32_t lda, double *d, double *e,
                     double *tau);
