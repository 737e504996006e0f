// Network detection in a constraint matrix (rows that, after signs, form a
// network matrix, split into connected components) and two services on basic
// solutions: scattering basic values and the primal objective after it.
#pragma once
#include <cstdint>

#include "pivot/pivlpext.h"

struct sysenv;

// Matrix as +-1 patterns by columns (start, count, rows, coefficients) and
// by rows (start, count, columns, coefficients). Writes sign (+1/-1 per row),
// the components (starts, ncomp + 1 entries, and their rows). Integer work:
// 7m entries from offset within wsize.
void network_detect(sysenv *sys, int32_t m, int32_t unused, const int64_t *colstart, const int32_t *colcount,
                    const int32_t *rowidx, const int16_t *colcoef, const int64_t *rowstart, const int32_t *rowcount,
                    const int32_t *colidx, const int16_t *rowcoef, int32_t *ncomp, int32_t *compstart,
                    int32_t *comprows, int32_t *sign, int64_t offset, int64_t wsize, int32_t *iwork);

// xc_r = xb_i for a constraint entry of row r, xx_j = xb_i for variable j;
// artificials are skipped.
void network_scatterbasic(int32_t m, const purifhead *head, double *xc, double *xx, const double *xb);

// Scatters and returns cfix + rowcost . xc + c . xx (rowcost may be absent).
double network_primalobj(int32_t m, int32_t n, const double *rowcost, const double *c, const purifhead *head,
                         double *xc, double cfix, double *xx, const double *xb);

// Dual objective from the bounds, the status keys, the duals y and the
// reduced costs g: constant + sum of y_i times the row's active bound + sum
// of g_j times the variable's active bound (so that at an optimum it equals
// the primal objective). Absent bkc makes
// every row FX; absent blc/blx count as 0, absent buc as 0, absent bux as the
// largest double.
double network_dualobj(int32_t m, int32_t n, const int32_t *bkc, const double *blc, const double *buc,
                       const int32_t *bkx, double cfix, const double *blx, const double *bux, const int32_t *oskc,
                       const int32_t *oskx, const double *y, const double *g);
