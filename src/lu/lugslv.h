// Sparse triangular solve kernels of the LU factor: a depth-first symbolic
// phase finds the positions a sparse right-hand side can reach, a numeric
// phase visits them in topological order. The eta kernel and the U column
// kernel fall back to a dense sweep once the reach passes a quarter of the
// dimension. The kernels take plain arrays.
//
// Sparse vectors: input values w (read and cleared; all zero on return), an
// input list and count; output values y written only at the output
// positions, an output list (at least n entries: it is also the search
// stack) and count. marks: n ints, zero on entry; see each kernel for return.
#pragma once
#include <cstdint>

struct sysenv;
struct ludat;

// Column etas: segment k (segbeg[k], seglen[k] entries of segval/segidx)
// adds segval[p] x (value at k) to segidx[p]. direction 1 sweeps order
// forward, 0 backward (dense sweep only). Marks: 1 exactly at the output.
void lugslv_etasolve(sysenv *env, int32_t timing, int32_t n, int32_t direction, const int32_t *order, int32_t lnz,
                     double droptol, const int32_t *segbeg, const int32_t *seglen, const double *segval,
                     const int32_t *segidx, int32_t nnz, double *w, const int32_t *inlist, int32_t *outcount,
                     double *y, int32_t *outlist, int32_t *marks, int64_t *symwork, int64_t *numwork,
                     double *symtime, double *numtime, int64_t stacklen, int32_t *post);
// The same with all marks zero on return.
void lugslv_etasolveclr(sysenv *env, int32_t timing, int32_t n, int32_t direction, const int32_t *order,
                        int32_t lnz, double droptol, const int32_t *segbeg, const int32_t *seglen,
                        const double *segval, const int32_t *segidx, int32_t nnz, double *w, const int32_t *inlist,
                        int32_t *outcount, double *y, int32_t *outlist, int64_t *symwork, int64_t *numwork,
                        double *symtime, double *numtime, int64_t stacklen, int32_t *post, int64_t markslen,
                        int32_t *marks);
// etasolveclr dropping with abstol (reltol and the accumulator are not used).
void lugslv_etasolvedrop(sysenv *env, int32_t timing, int32_t n, int32_t direction, const int32_t *order,
                         int32_t lnz, double reltol, double abstol, const int32_t *segbeg, const int32_t *seglen,
                         const double *segval, const int32_t *segidx, int32_t nnz, double *w,
                         const int32_t *inlist, int32_t *outcount, double *y, int32_t *outlist, int64_t *symwork,
                         int64_t *numwork, double *symtime, double *numtime, int64_t stacklen, int32_t *post,
                         int64_t markslen, int32_t *marks, int64_t acclen, double *acc);
// U by its column file: input rows, output columns; marks zero on return.
// The dense sweep walks uorder (the rows in pivot order) backwards when it is
// given, else the chain from upermlast through upermb; both give the same
// order.
void lugslv_usolve(sysenv *env, int32_t timing, int32_t n, int32_t upermlast, const int32_t *upermb,
                   const int32_t *uorder, const int32_t *q, double droptol, const double *udiag, const int32_t *ufirc,
                   const int32_t *uusec, const double *uvalc, const int32_t *subi, int32_t nnz, double *w,
                   const int32_t *inlist, int32_t *outcount, double *y, int32_t *outlist, int64_t *symwork,
                   int64_t *numwork, double *symtime, double *numtime, int64_t postlen, int32_t *post, int64_t markslen,
                   int32_t *marks);
// usolve whose sparse phase gathers into the accumulator (zero in and out)
// and drops cancellations (reltol) and small results (abstol).
void lugslv_usolvedrop(sysenv *env, int32_t timing, int32_t n, int32_t upermlast, const int32_t *upermb,
                       const int32_t *uorder, const int32_t *q, double reltol, double abstol, const double *udiag,
                       const int32_t *ufirc, const int32_t *uusec, const double *uvalc, const int32_t *subi,
                       int32_t nnz, double *w, const int32_t *inlist, int32_t *outcount, double *y, int32_t *outlist,
                       int64_t *symwork, int64_t *numwork, double *symtime, double *numtime, int64_t postlen,
                       int32_t *post, int64_t markslen, int32_t *marks, int64_t acclen, double *acc);
// U transposed by its row file: input columns, output rows; marks zero on return.
void lugslv_utsolve(sysenv *env, int32_t timing, int32_t n, int32_t upermfirst, const int32_t *upermf,
                    const int32_t *invq, double droptol, const double *udiag, const int32_t *ufirr,
                    const int32_t *uuser, const double *uvalr, const int32_t *subj, int32_t nnz, double *w,
                    const int32_t *inlist, int32_t *outcount, double *y, int32_t *outlist, int64_t *symwork,
                    int64_t *numwork, double *symtime, double *numtime, int64_t postlen, int32_t *post,
                    int64_t markslen, int32_t *marks);
// utsolve that also gives the rows the input reaches, in the order of its
// numeric sweep (reachcount of them, drops or not, at most n): for the
// unit vector of column j the rows of U that a replacement of column j
// touches, in the order the update takes them (row invq[j] first).
void lugslv_utsolvereach(sysenv *env, int32_t timing, int32_t n, const int32_t *invq, double droptol,
                         const double *udiag, const int32_t *ufirr, const int32_t *uuser, const double *uvalr,
                         const int32_t *subj, int32_t nnz, double *w, const int32_t *inlist, int32_t *outcount,
                         double *y, int32_t *outlist, int64_t *symwork, int64_t *numwork, double *symtime,
                         double *numtime, int32_t *post, int32_t *marks, int32_t *reachcount, int64_t reachlen,
                         int32_t *reach);
// Before a kernel: copies the list to copy, moves the listed values from
// `from` to `to` (clearing them in from) and, with marks, clears their marks.
// With to == from the values stay where they are: the eta kernels may read
// and write one vector, since a column (row) of L never reaches its own
// pivot, and a value is final when the sweep takes it.
void lugslv_movelisted(int32_t nnz, const int32_t *list, int32_t *copy, double *from, double *to, int32_t *marks);
void lugslv_printrow(const ludat *lu, int32_t i);
void lugslv_printcol(const ludat *lu, int32_t j);
