// Matrix files for inspecting the factorizations' matrices outside the
// library: dense packed and column-compressed sparse matrices as text or
// binary files, and the MATLAB statement of a sparse matrix.
//
// Text files hold one number a line: integers "%d", doubles in the shortest
// exponent form that reads back to the same double (4e+0, 3.3333333333333331e-1).
// The sparse file: origin, nrow, ncol, the ncol lengths, the row indices
// column after column, then the values in the same order. The binary sparse
// file holds the same in native int32 and IEEE doubles without padding.
//
// Every routine returns 0 or a status: the buffered file's status (2 cannot
// open, 3 short read, 4 end of file, 5 short write, 6 not readable, 9 a name
// that is not UTF-8), 1 when memory runs out, and from the readers 3 for a bad
// header or index section and 1 for a bad length section.
#pragma once
#include <cstdint>

#include "cpub/sysenv.h"
#include "cpub/sysfile.h"

int32_t matrixio_writepacked(sysenv *sys, const char *path, int32_t n, const double *values);
// perm (may be NULL) renames the row indices: perm[index] is written.
int32_t matrixio_writesparse(sysenv *sys, const char *path, int32_t origin, int32_t nrow, int32_t ncol,
                             const int32_t *lengths, const int64_t *starts, const int32_t *indices,
                             const double *values, const int32_t *perm);
// A nonzero perm flag is an internal error (no permuted binary form exists).
int32_t matrixio_writesparsebin(sysenv *sys, const char *path, int32_t origin, int32_t nrow, int32_t ncol,
                                const int32_t *lengths, const int64_t *starts, const int32_t *indices,
                                const double *values, int32_t permflag);
// The sparse text layout with the row indices of column j taken from rowlist
// (nrow entries): its last lengths[j] entries when upper is 0, its first ones otherwise.
int32_t matrixio_writetriangle(sysenv *sys, const char *path, int32_t origin, int32_t upper, const int32_t *rowlist,
                               int32_t nrow, int32_t ncol, const int32_t *lengths, const int64_t *starts,
                               const double *values);
// ncol, the lengths, the indices and the values.
int32_t matrixio_writecolumns(sysenv *sys, const char *path, int32_t ncol, const int32_t *lengths,
                              const int64_t *starts, const int32_t *indices, const double *values);

// Readers of the text and binary sparse files ("*.gz" is read through gzip).
// The outputs are set to NULL first; arrays made before a failure stay in the
// outputs and belong to the caller like the others (free them through sys).
// A negative count or length, a length sum beyond int64, a row index outside
// [origin, origin + nrow) and a text line that is not wholly a number are
// refused with the status of their section.
int32_t matrixio_readsparse(sysenv *sys, const char *path, int32_t *origin, int32_t *nrow, int32_t *ncol,
                            int32_t **lengths, int64_t **starts, int32_t **indices, double **values);
int32_t matrixio_readsparsebin(sysenv *sys, const char *path, int32_t *origin, int32_t *nrow, int32_t *ncol,
                               int32_t **lengths, int64_t **starts, int32_t **indices, double **values);

// The title, then one line of row indices per column, through the system printer.
void matrixio_printpattern(sysenv *sys, const char *title, int32_t ncol, const int32_t *lengths,
                           const int64_t *starts, const int32_t *indices);

// Writes "name = sparse([I],[J],[V],m,n);\n" for nnz triplets: four numbers a
// line with " ...\n" after every full group that more follow; integers as
// "%d", values in valueformat (a printf conversion of one double, "%e" or "%.16e").
void matrixio_writematlab(sysfile *file, const char *name, int64_t nnz, const int32_t *I, const int32_t *J,
                          const double *V, const char *valueformat, int32_t m, int32_t n);
