// Sparse LU factorization P B Q = L U of the basis held by an ludat object:
// loading (entries, columns or a column source), the triangular set-up that
// takes every pivot needing no arithmetic, the Markowitz elimination of the
// nucleus, the completion into the form the solves use, completion of a
// rank-deficient factor with unit columns, statistics and the store estimate.
#pragma once
#include <cstdint>

#include "lu/ludat.h"

int32_t lufac_reset(ludat *lu);
// Status 0, 12 (store full) or 16 (index out of range; nothing stored).
int32_t lufac_addentry(ludat *lu, int32_t i, int32_t j, double value);
int32_t lufac_addcolumn(ludat *lu, int32_t j, int32_t count, const double *values, const int32_t *rows);
// Row r = rowmap[rows[k]]; entries with r >= limit are skipped; r >= nrow is 16.
int32_t lufac_addcolumnmapped(ludat *lu, int32_t j, int32_t count, const double *values, const int32_t *rows,
                              int32_t limit, const int32_t *rowmap);
int32_t lufac_setcolumnsource(ludat *lu, void *handle, ludat_colcountfn count, ludat_colfillfn fill);

// Triangular set-up (state 1 -> 2); used by lufac_factor.
int32_t lufac_setup(ludat *lu, int64_t a, int32_t *p, int64_t d);
// a ints of p, d doubles of x (sizes from lufac_worksizes32/64).
int32_t lufac_factor(ludat *lu, int64_t a, int32_t *p, int64_t d, double *x);
// Completes a rank-deficient factor (state 2) with unit columns of value x;
// colmap[j] = the row whose unit column replaced column j, or ncol.
int32_t lufac_finalize(ludat *lu, int32_t *colmap, double x);
void lufac_worksizes32(int32_t nrow, int32_t ncol, int32_t *ints, int32_t *doubles);
void lufac_worksizes64(int32_t nrow, int32_t ncol, int64_t *ints, int64_t *doubles);
// Enlarges the store to a predicted factor size before a retry (square basis
// loaded as entries, state 1); keeps the loaded entries and the state.
void lufac_estimatefill(ludat *lu);
// The store capacity for a predicted factor size: max(4 predicted, uendc),
// or 0 when the store stays (no prediction, not above wsze, or beyond the
// int32 positions of the store).
int64_t lufac_fillcapacity(int64_t predicted, int32_t uendc, int32_t wsze);

int32_t lufac_getrank(const ludat *lu, int32_t *rank);
int32_t lufac_getpivot(const ludat *lu, int32_t i, int32_t *col, double *value);
int32_t lufac_getdiagstat(const ludat *lu, double *mindiag, double *maxdiag, double *maxl, double *maxu);
int32_t lufac_getfactorstat(const ludat *lu, double *mindiag, double *maxdiag, double *maxl, double *maxu);
