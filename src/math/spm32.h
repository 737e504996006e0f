// Column-compressed sparse matrix of fixed capacity with int32 lengths, int64
// column starts, int32 row indices and double values. The arrays are sized
// once at creation; operations rebuild whole matrices (mostly by
// transposition) or work column by column through the math environment's
// sparse kernels. Column j holds the elements start[j] .. start[j] + nzs[j] - 1;
// every operation that builds a matrix lays the columns out in order without
// gaps, while readers rely only on start and nzs.
#pragma once
#include <cstdint>

#include "cpub/bigint.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "math/mathenv.h"

struct spm32 {
  sysenv *sys;
  mathenv *T;
  int32_t ncol;
  int32_t nrow;
  int64_t capacity;
  int32_t *nzs;
  int64_t *start;
  int32_t *sub;
  double *val;
};

// Life cycle: NULL when memory runs out (nothing left allocated).
spm32 *spm32_create(sysenv *sys, mathenv *T, int32_t ncol, int32_t nrow, int64_t capacity);
void spm32_free(spm32 **pA);
// A new matrix: an exact copy (starts and gaps kept) or, with transpose
// nonzero, the transpose with the same capacity. NULL when memory runs out.
spm32 *spm32_duplicate(int32_t transpose, const spm32 *A);

// Accessors.
int32_t spm32_getnumcol(const spm32 *A);
int32_t spm32_getnumrow(const spm32 *A);
int32_t *spm32_getcollen(const spm32 *A);
int64_t *spm32_getcolbeg(const spm32 *A);
int32_t *spm32_getsub(const spm32 *A);
double *spm32_getval(const spm32 *A);
int32_t spm32_getcolnz(const spm32 *A, int32_t j);
int32_t *spm32_getcolsub(const spm32 *A, int32_t j);
double *spm32_getcolval(const spm32 *A, int32_t j);
int64_t spm32_getnumnz(const spm32 *A);

// Transpositions by counting sort; the target's columns are laid out in order
// and list their elements in the order the source columns were visited. The
// target needs the swapped shape and a capacity at least the source's.
void spm32_transpose(const spm32 *A, spm32 *At);
// Visits A's columns in order[0 .. ncol); an element of column order[k] gets row index k.
void spm32_transposeperm(const spm32 *A, const int32_t *order, spm32 *At);
// Transposes a matrix in plain arrays (values may be NULL: pattern only).
void spm32_transposefrom(int32_t ncol, int32_t nrow, const int32_t *lengths, const int64_t *starts,
                         const int32_t *idx, const double *values, spm32 *At);
// Writes A's transpose to plain arrays, one column per row of A (values may be NULL).
void spm32_transposeto(const spm32 *A, int32_t nrow, int32_t ncol, int32_t *outlengths, int64_t *outstarts,
                       int32_t *outidx, double *outvalues);

// Column kernels.
double spm32_dotcol(const spm32 *A, int32_t j, const double *x);
void spm32_axpycol(const spm32 *A, int32_t j, double *y, double a);
void spm32_gathercol(spm32 *A, int32_t j, const double *y);
void spm32_scattercol(const spm32 *A, int32_t j, double *y);
void spm32_zerocol(spm32 *A, int32_t j);
void spm32_zerovals(spm32 *A);
void spm32_scalecols(spm32 *A, const double *factors);
void spm32_scalerows(spm32 *A, const double *factors);
double spm32_maxabs(const spm32 *A);

// y = beta y + alpha A x (y: one entry per row of A). With A NULL, At holds
// A' and the product is formed through it. beta = 0 overwrites y.
void spm32_mult(const spm32 *A, const spm32 *At, const double *x, double *y, double alpha, double beta);
// y = beta y + alpha A' x (y: one entry per column of A); likewise.
void spm32_multtrans(const spm32 *A, const spm32 *At, const double *x, double *y, double alpha, double beta);

// The number of row pairs (i, r), i < r, that share a column: the strictly
// lower triangle of the pattern of A A'. Row indices must ascend in every
// column. counter receives the sum over columns of len (len + 1).
void spm32_aatcount(const spm32 *A, int64_t *count, bigint *counter, int64_t worksize, int32_t *work);
// Classes of columns with the same sequence of (flagged) rows, as dupsub_classify:
// link is the next array, work the position work (both one per column, worksize
// entries), headwork the zeroed row heads (headsize entries).
void spm32_dupsub(const spm32 *A, const int32_t *mask, int32_t *count, int32_t *list, int32_t *link,
                  int64_t worksize, int32_t *work, int64_t headsize, int32_t *headwork);

// Text output through the system environment's printer.
void spm32_print(const spm32 *A, const char *name);
void spm32_printcol(const spm32 *A, const char *name, int32_t j);
void spm32_printcollens(const spm32 *A, int64_t worksize, int32_t *work);
// Triplet file "nrow ncol nnz" then "row col value" per element (0-based).
// Returns 0, or the file's status when opening, a write or the close failed.
int32_t spm32_writetriplets(const spm32 *A, const char *filename);
// MATLAB statement "name = sparse(I, J, V, m, n);": with rows set the columns
// are taken as rows. 1, or 0 when the work arrays cannot be had.
int32_t spm32_writematlab(const spm32 *A, int32_t rows, sysfile *file, const char *name);
