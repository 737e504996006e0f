// Operations on sparse symmetric matrices kept by the caller as triplets
// (row subscript, column subscript, value) in three parallel arrays, one range
// [start, end) per matrix. Only one triangle is stored: a triplet with i != j
// stands for both Q(i, j) and Q(j, i).
#pragma once
#include <cstdint>

struct sysenv;
struct bufenv;
struct mathenv;

// Moves every triplet to the lower triangle (i >= j) and merges repeated
// (i, j) pairs (values added; without values, repeats dropped). The result is
// the range start .. *newend - 1. iwork: 4 n int32; dwork: n doubles when
// values are given and the range is not empty.
void symmat_sortmerge(sysenv *sys, int32_t n, int64_t start, int64_t end, int64_t *newend, int32_t *subi,
                      int32_t *subj, double *val, int64_t iworkcount, int32_t *iwork, int64_t dworkcount,
                      double *dwork);
// Sorts the triplets by row, then column, and merges equal pairs by summing.
// 1, or 0 when memory is short.
int32_t symmat_sortlexmerge(sysenv *sys, bufenv *pool, const mathenv *math, int64_t start, int64_t end,
                            int32_t *subi, int32_t *subj, double *val, int64_t *newcount);

// factor * x'Qx.
double symmat_quadform(int64_t start, int64_t end, const int32_t *subi, const int32_t *subj, const double *val,
                       const double *x, double factor);
// y = beta y + alpha Q x over n entries.
void symmat_mulvec(int32_t n, int64_t start, int64_t end, const int32_t *subi, const int32_t *subj,
                   const double *val, double alpha, double beta, const double *x, double *y);
// With y and xqx: y += alpha Q x (beta not applied) and *xqx = x'Qx in one
// pass; with only one of them, the product or the value alone.
void symmat_quadmulvec(int32_t n, int64_t start, int64_t end, const int32_t *subi, const int32_t *subj,
                       const double *val, double alpha, double beta, const double *x, double *y, double *xqx);
// y = beta y, then y(i) += alpha q for each diagonal triplet.
void symmat_adddiag(int32_t n, int64_t start, int64_t end, const int32_t *subi, const int32_t *subj,
                    const double *val, double alpha, double beta, double *y);
// Sum of the values of the triplets (k, k).
double symmat_diagsum(int64_t start, int64_t end, const int32_t *subi, const int32_t *subj, const double *val,
                      int32_t k);

int32_t symmat_isdiagonal(int64_t start, int64_t end, const int32_t *subi, const int32_t *subj);
// 1 when both subscripts of every triplet are marked non-zero (always 1 without marks).
int32_t symmat_subsinset(int64_t start, int64_t end, const int32_t *subi, const int32_t *subj,
                         const int32_t *marks);
// Tests the matrix for semidefiniteness (sense 1: positive, -1: negative) on
// its diagonal and its 2 x 2 principal minors. 1 when no test fails; else 0
// with the failing triplet's position. *zero is 1 when the matrix is zero
// within the zero tolerance. dwork holds n doubles indexed by subscript.
int32_t symmat_checkdefinite(int32_t ignored, int32_t sense, int64_t start, int64_t end, const int32_t *subi,
                             const int32_t *subj, double zerotol, double tol, const double *val,
                             const int32_t *mask, int32_t *zero, int64_t *failing, int32_t clean, double *dwork);

// i = map[i], j = map[j] for every triplet.
void symmat_mapsubs(int64_t start, int64_t end, int32_t *subi, int32_t *subj, const int32_t *map);
// Keeps (renumbered through map) the triplets whose mapped subscripts both lie
// below limit; the others end up behind *newend with their old subscripts.
void symmat_restrict(int64_t start, int64_t end, int64_t *newend, int32_t *subi, int32_t *subj, double *val,
                     int32_t limit, const int32_t *map);

void symmat_print(sysenv *sys, const char *name, int64_t begin, int64_t end, const int32_t *subi,
                  const int32_t *subj, const double *val);
void symmat_write(sysenv *sys, const char *filename, const char *name, int64_t begin, int64_t end,
                  const int32_t *subi, const int32_t *subj, const double *val);
