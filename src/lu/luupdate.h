// The core of the basis update: one column of a complete LU factor replaced
// in place (the spike takes the leaving column's place in U, the row that
// pivoted on it is eliminated against the rows it reaches, the multipliers
// become one row eta and the row moves to the end of the pivot order), and
// the advice whether to factorize afresh.
//
// Status: 0 applied; 23 applied, refactorization recommended; 14 applied and
// the eta file is full, or the store ran out (factor state 0 then); 13 the
// new pivot failed the stability test and nothing changed. The spike values
// x are zero on return in every outcome; entries of magnitude <= 1e-14 have
// been removed from list.
#pragma once
#include <cstdint>

struct ludat;

// rowlist (n rows) starts with the row that pivots on column p and lists
// every row its elimination reaches, each after the rows that reach it.
// etaidx: size1 >= 2 nrow ints; work2: size2 >= nrow + 2 ncol ints (zero in
// and out); work3: size3 >= 2 ncol doubles (zero in and out).
int32_t luupdate_replace(ludat *lu, int32_t p, int32_t pnew, int32_t n, const int32_t *rowlist, int32_t *nz,
                         double *x, int32_t *list, int64_t size1, int32_t *etaidx, int64_t size2, int32_t *work2,
                         int64_t size3, double *work3);
// The same update through a depth-first search for the non-triangular part
// of the row list, eliminated as a core; work arrays may be absent (then
// allocated for the call; 14 when that fails). Nothing in the library calls it.
int32_t luupdate_replacefull(ludat *lu, int32_t p, int32_t pnew, int32_t n, const int32_t *rowlist, int32_t *nz,
                             double *x, int32_t *list, int64_t size1, int32_t *etaidx, int64_t size2,
                             int32_t *work2, int64_t size3, double *work3);
// After nupd has been raised: 1 when a fresh factorization is recommended
// (the count threshold, or the work rule when the threshold is 0).
int32_t luupdate_refactorcheck(const ludat *lu);
