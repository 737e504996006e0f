// The task's interface to its constraint matrix A: the exported put, get and
// count functions with their checks, the nonzero capacity and truncation
// tolerance, the operations through which the dimension functions keep A in
// step with the constraints and variables, and the column copy of A for the
// optimizers. The coefficients live in the task's `sprmat` store.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

struct spmat;

// Maps a store status to a response code, reporting it once.
int32_t lyraxa_mapstatus(const char *file, int32_t line, lyraxtask *task, int32_t status);

int32_t lyraxa_putmaxnumrows(lyraxtask *task, int32_t count);
int32_t lyraxa_putmaxnumcols(lyraxtask *task, int32_t count);
void lyraxa_free(lyraxtask *task);
int32_t lyraxa_appendrows(lyraxtask *task, int32_t count);
int32_t lyraxa_appendcols(lyraxtask *task, int32_t count);
int32_t lyraxa_bycolumns(lyraxtask *task);
int32_t lyraxa_renumberrows(lyraxtask *task, const int32_t *map);
int32_t lyraxa_permutecols(lyraxtask *task, const int32_t *perm, int64_t *work);
int32_t lyraxa_droplastrows(lyraxtask *task, int32_t count);
int32_t lyraxa_droplastcols(lyraxtask *task, int32_t count);
int32_t lyraxa_commit(lyraxtask *task);
int64_t lyraxa_getmaxnumanz(lyraxtask *task);
// A nonzero capacity the store can hold: not negative (1252) and, with the
// constraint capacity and the store's slack added, within what its index
// and value arrays can address in 64 bits (5005 naming maxnumanz).
int32_t lyraxa_checkmaxnumanz(lyraxtask *task, int64_t maxnumanz);
double lyraxa_getatruncatetol(lyraxtask *task);
int32_t lyraxa_putrow(lyraxtask *task, int32_t i, int32_t count, const int32_t *sub, const double *val);
int32_t lyraxa_removerows(lyraxtask *task, int32_t count, const int32_t *list);
int32_t lyraxa_removecols(lyraxtask *task, int32_t count, const int32_t *list);
int32_t lyraxa_clear(lyraxtask *task);
int32_t lyraxa_printcol(lyraxtask *task, int32_t j);
int32_t lyraxa_checkdims(lyraxtask *task, const char *file, int32_t line, int32_t full);

// A by columns in new arrays: slots column slots, room for `slack` more
// entries; without a store every output is NULL or 0.
int32_t lyraxa_copya(lyraxtask *task, int32_t slots, int64_t slack, int64_t *capacity, int64_t *surplus,
                     int64_t **ptrb, int64_t **ptre, int32_t **sub, double **val);
// A by columns read in the task's store (no copy); the arrays hold until the
// next change of A. Without a store every output is NULL.
int32_t lyraxa_reada(lyraxtask *task, const int64_t **ptrb, const int64_t **ptre, const int32_t **sub,
                     const double **val);
int32_t lyraxa_freeacopy(lyraxtask *task, const char *file, int32_t line, int64_t **ptrb, int64_t **ptre,
                         int32_t **sub, double **val);
// A by columns as a view over a fresh copy: `slots` column slots, numvar columns of length numcon,
// room for a third more entries plus numcon; with `sort` the row indices of every column increase.
// 0 or 1051 (the view then holds nothing).
int32_t lyraxa_getaspmat(lyraxtask *task, int32_t sort, int32_t slots, spmat *view);
// The view of lyraxa_getaspmat and its transpose as spmat_transpose makes
// it, lent for one solve: node after node of a branch and bound solves one
// matrix, so the task keeps the pair while A is unchanged (see achanges) and
// lends the pair itself. The borrower may change both on the way but must
// leave them entry for entry as lent, and says at the end whether it did;
// a transpose left otherwise is laid out anew, unless the borrower says it
// refilled it as spmat_transpose lays it out (refilled). A lent pair is a
// fresh copy and its transpose as spmat_transpose lays it out; a borrower
// that says it left A's vectors and entries where they were (akept) spares
// the check of A's layout.
// A copy laid out otherwise than a fresh copy (columns out of order, or
// apart) is not kept, as the store's next copy need not be alike: it comes
// with *at NULL and goes at the end. Without wantat a kept pair is lent
// with *at NULL too, and its transpose is made only when a later borrower
// wants it (a solve that presolves reads only the copy by columns); *kept
// (may be NULL) tells a kept pair from the one-off copy. 0 or 1051 (nothing
// is lent).
int32_t lyraxa_lendaspmat(lyraxtask *task, int32_t sort, int32_t slots, int32_t wantat, spmat **a, spmat **at,
                          int32_t *kept);
void lyraxa_endaspmat(lyraxtask *task, spmat **a, spmat **at, int32_t intact, int32_t refilled, int32_t akept);
// Frees what lyraxa_getaspmat allocated and zeroes the view.
void lyraxa_freeaspmat(lyraxtask *task, spmat *view);
