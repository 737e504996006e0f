// Newton solve of the conic interior-point method (slot 13) with the factor
// of ipfac_factor.
//
// The system has the unknowns x (n), the packed symmetric blocks s
// (packedlen) and y (m). The iteration scales x and s through two callbacks;
// the factor holds L L' = P (A W^2 A' + barA T^2 barA') P'. Without a dense
// part the solve computes
//   dy = (L L')^-1 (ry + A W rx + barA T rs)      (in the row order of A),
//   dx = W A' dy - rx,   ds = T barA'(dy) - rs,
// with W the x scaling (xscale(0, 0) before, xscale(0, 1) after) and T the
// block scaling (barscale(0, 1) before, barscale(1, 1) after). With a dense
// part the terms that the set-up kept out of L enter through a low-rank
// correction between the two triangular solves; the correction assumes that
// the x scaling is a symmetric root of the factored middle matrix
// (W^2 = diag(D) + the rank-one and pair terms handed to the factor), and
// xscale(1, .) applies W^-1. On a block of columns without a diagonal
// (type 7: unit-weight groups whose vectors are the rows of a square M over
// the block's columns, W^2 = M'M there) W must be M itself, so M symmetric.
#pragma once
#include <cstdint>

#include "homo/ipfac.h"  // the scaling callbacks ipfac_xscalefn, ipfac_sscalefn

struct spmat;
struct mosm;

// Slot 13. One right-hand side (nrhs 1; nrhs < 1 does nothing): rx, rs, ry
// and dx, ds, dy are arrays of one vector pointer each. A by columns, Arows
// A by rows, barA the symmetric blocks (read when numbarvar >= 1). nthreads
// goes to the triangular solves. work holds at least the worksize of slot 2
// from offset woff to wend: two m-slices are carved from it. 0, 1 (no
// scratch: the results are incomplete), 2 or 3 (from a sparse Cholesky solve
// or the dense correction).
int32_t ipfac_solve(ipfac *F, int32_t nthreads, spmat *A, spmat *Arows, const mosm *barA, void *handle,
                    ipfac_xscalefn xscale, ipfac_sscalefn barscale, int32_t nrhs, double *const *rx,
                    double *const *rs, double *const *ry, double *const *dx, double *const *ds, double *const *dy,
                    double *work, int64_t woff, int64_t wend);

// The dense correction between the two triangular solves, applied to u (the
// right-hand side after L^-1): on return u has lost dotA times the dense
// terms' values, and d (nterm doubles, by position) holds those values.
// temp is the x right-hand side W^-1 rx. 0 at once without a dense part;
// 1 without scratch; 2 or 3 from a solve (3 also for a NaN in a two-term
// block). Every block type is handled: on a type-7 block d holds dx of its
// columns.
int32_t ipfac_densesolve(ipfac *F, spmat *A, int32_t nthreads, const double *temp, double *d, double *u);
