// Numeric stages of the dense part of the interior-point factorization (the
// record and its block structure: homo/ipfacdense.h).
#pragma once
#include <cstdint>

struct ipfac;
struct spm32;

// Fills the dense-part record for the scaling values p (one per column of A)
// and the group weights q (one per rank-one group of wmat): the entry values
// of every term, each block's dense workspace, the root values of the
// parallel and Schur ranges with parallel dense columns merged into their
// leaders, and the order of the extra terms by their values; clears the
// values of the Schur factor. 0 when done or when there is no dense part,
// 1 when scratch memory cannot be had, 3 on numerical trouble (a block whose
// two-term matrix is singular or whose scaling is negative or not finite, a
// two-vector group that cannot be split, an extra value that is NaN).
int32_t ipfac_densenumeric(ipfac *F, const double *p, const double *q, const spm32 *wmat, const spm32 *wpair1,
                           const spm32 *wpair2);

// y (nterm doubles, in position order) = alpha times the products of the
// dense terms with x (one value per column of A; NULL is the zero vector).
// Nothing without a dense part.
void ipfac_densetermprod(ipfac *F, const double *x, double *y, double alpha);
