// Block-triangular shrinking of a square basis of dimension nrowc to a
// leading block that still holds a given row set: free slack rows and the
// structural rows that the block ordering separates move to the end.
//
// perm (rows in order) and inew (position of each row) stay inverse;
// records are per row (purifhead: PURIF_VAR covered by column index, else a
// slack whose index is its row when normalized). Every inconsistency is fatal.
#pragma once
#include <cstdint>

struct sysenv;
struct spmat;
struct purifhead;

// The number k of positions nrowc - k .. nrowc - 1 the caller may drop.
// iwork: at least 6 nrowc ints; lwork: ncol ints (zero in and out).
int32_t basord(sysenv *env, int32_t ncol, int32_t nrowc, int32_t *inew, int32_t *perm, int32_t rsze, int32_t *rset,
               const spmat *arow, const spmat *acol, purifhead *basrec, int64_t iwsize, int32_t *iwork,
               int64_t lsize, int32_t *lwork);
// Variants on the triangular part instead (nothing in the library calls
// them); iwork at least 7 nrowc ints. trianglelist takes a basis list
// (entry < m a slack of that row, m + j column j).
int32_t basord_trianglepairs(sysenv *env, int32_t nrow, int32_t nrowc, int32_t boundary, int32_t *inew, int32_t *perm,
                             int32_t csze, int32_t *rset, const spmat *acol, purifhead *basrec, int64_t iwsize,
                             int32_t *iwork);
int32_t basord_trianglelist(sysenv *env, int32_t m, int32_t nrowc, int32_t boundary, int32_t *inew, int32_t *perm,
                            int32_t csze, int32_t *rset, const spmat *acol, int32_t *basis, int64_t iwsize,
                            int32_t *iwork);
