// Forward solves B x = b with a complete LU factor: L (column etas in
// factorization order), the update etas, then U backward in the U order.
// b is indexed by rows, x by columns (basis positions).
#pragma once
#include <cstdint>

struct ludat;

// Dense: b consumed (zero on return), x fully written.
int32_t lufslv_ftrandense(ludat *lu, double *b, double *x);
// The same; a result of magnitude >= bound is stored as 0 and gives 17.
int32_t lufslv_ftrandensebound(ludat *lu, double *b, double *x, double bound);
// Sparse L and update etas in place on (x, list, nnz); marks 1 exactly at the
// listed positions on entry and on return; iwork >= 2 nrow; dwork zero in and out.
int32_t lufslv_ftransparsel(ludat *lu, int32_t *nnz, double *x, int32_t *list, int32_t *marks, int64_t iworklen,
                            int32_t *iwork, int64_t dworklen, double *dwork);
// Sparse U: input (w, inlist, nnz) by rows consumed; output by columns; marks zero in and out.
int32_t lufslv_ftransparseu(ludat *lu, int32_t nnz, double *w, const int32_t *inlist, int32_t *outnnz, double *y,
                            double droptol, int32_t *outlist, int64_t iworklen, int32_t *iwork, int64_t markslen,
                            int32_t *marks);
// Complete sparse solve dropping with tol5 (relative) and tol6 (absolute).
int32_t lufslv_ftransparsedrop(ludat *lu, int32_t nnz, double *x, int32_t *list, int32_t *outnnz, double *y,
                               int32_t *outlist, int64_t iworklen, int32_t *iwork, int64_t markslen, int32_t *marks,
                               int64_t dworklen, double *dwork);
