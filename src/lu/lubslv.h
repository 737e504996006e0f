// Transposed solves B' y = c with a complete LU factor: U' in the U order,
// the update etas transposed from the last back, then L' by the row-wise
// copy of L. c is indexed by columns (basis positions), y by rows.
#pragma once
#include <cstdint>

struct ludat;

// Dense: c consumed (zero on return), y fully written.
int32_t lubslv_btrandense(ludat *lu, double *c, double *y);
// Sparse: input (c, inlist, nnz) consumed; output (y, outlist, outnnz);
// results with |v| <= |pivot| droptol dropped in U'; marks 1 exactly at the
// output on return; iwork >= 2 nrow; dwork zero in and out.
int32_t lubslv_btransparsetol(ludat *lu, int32_t nnz, double *c, const int32_t *inlist, int32_t *outnnz, double *y,
                              double droptol, double droptol2, int32_t *outlist, int32_t *marks, int64_t iworklen,
                              int32_t *iwork, int64_t dworklen, double *dwork);
// btransparsetol that also gives the rows its U' stage reached from the
// input (reachcount, in solve order, at most nrow): for the unit vector of
// column j the row list a replacement of column j needs
// (luupd_replacewithreach) while U stays as it is.
int32_t lubslv_btransparsetolreach(ludat *lu, int32_t nnz, double *c, const int32_t *inlist, int32_t *outnnz,
                                   double *y, double droptol, int32_t *outlist, int32_t *marks, int64_t iworklen,
                                   int32_t *iwork, int64_t dworklen, double *dwork, int32_t *reachcount,
                                   int64_t reachlen, int32_t *reach);
// The same with droptol 0 and the marks zero on return.
int32_t lubslv_btransparse(ludat *lu, int32_t nnz, double *c, const int32_t *inlist, int32_t *outnnz, double *y,
                           int32_t *outlist, int64_t iworklen, int32_t *iwork, int64_t markslen, int32_t *marks,
                           int64_t dworklen, double *dwork);
// The transposed etas and L' in place on (y, list, nnz); marks zero in and out.
int32_t lubslv_btransparsel(ludat *lu, int32_t *nnz, double *y, int32_t *list, int64_t iworklen, int32_t *iwork,
                            int64_t markslen, int32_t *marks, int64_t dworklen, double *dwork);
// U' on the unit vector of column j: the reach (rows in solve order) and,
// when outnnz is given, the values; dwork by columns, zero in and out.
int32_t lubslv_btranunitu(ludat *lu, int32_t j, int32_t *reachcount, int32_t *reach, int32_t *outnnz, double *y,
                          int32_t *outlist, int64_t reachlen, int32_t *stack, int64_t stacklen, int32_t *marks,
                          int64_t markslen, double *dwork);
// btransparsel with the caller's drop tolerance; marks 1 at the listed
// positions on entry and at the result on return.
int32_t lubslv_btransparseltol(ludat *lu, int32_t *nnz, double *y, int32_t *list, int32_t *marks, int64_t iworklen,
                               double droptol, int32_t *iwork, int64_t dworklen, double *dwork);
