// Semidefinite coefficients of a task: barC_j (objective) and barA_ij
// (constraints), each a weighted sum of matrices of the task's symmetric
// matrix store, kept in two stores of weighted sums. A put adds an entry and
// never changes an old one; for every (i, j) the newest entry is the
// coefficient and older ones stay, hidden, until their row or matrix variable
// is removed or their row is replaced.
//
// The operations below keep the stores in step with the task's dimensions.
// None of them checks its arguments: the callers (dimension changes, removal,
// cloning) guarantee them.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

struct hyposm;

// Maps a status of the weighted-sum stores to a response code: 0 stays 0, out
// of memory reports 1051; anything else is a consistency failure that stops
// the task.
int32_t lyraxbarcnbara_storestatus(lyraxtask *task, const char *file, int32_t line, int32_t status);

// Capacity for count > 0 matrix variables: creates both stores (barC with one
// row, barA with numcon rows of room maxnumcon) or gives their dimension lists
// room for count entries. 1051 when out of memory, and nothing changed.
int32_t lyraxbarcnbara_putmaxnumbarvar(lyraxtask *task, int32_t count);
// Frees both stores.
void lyraxbarcnbara_free(lyraxtask *task);
// Row room and rows of barA (nothing without stores).
void lyraxbarcnbara_putmaxnumcon(lyraxtask *task, int32_t count);
void lyraxbarcnbara_appendcons(lyraxtask *task, int32_t count);
// Both stores learn count new matrix variables of the given orders.
void lyraxbarcnbara_appendbarvars(lyraxtask *task, int32_t count, const int32_t *dims);

// Removal support. map is a permutation of the current rows (matrix
// variables): old index r becomes map[r], the removed ones mapped to the end;
// the droplast operations then cut the last count rows (matrix variables)
// with every entry that refers to them. The stores' own lists of orders
// follow the renumbering; the task's order and offset arrays are the
// caller's to permute.
void lyraxbarcnbara_renumbercons(lyraxtask *task, const int32_t *map);
void lyraxbarcnbara_droplastcons(lyraxtask *task, int32_t count);
void lyraxbarcnbara_renumberbarvars(lyraxtask *task, const int32_t *map);
void lyraxbarcnbara_droplastbarvars(lyraxtask *task, int32_t count);

// Cloning: when the source has matrix variables, the task's store becomes a
// copy of the source's (every entry, hidden ones too), sized to the task's
// own capacities. The task must already hold the source's constraints and
// matrix variables (same counts and orders). 1051 when out of memory (the
// task's store is then unchanged).
int32_t lyraxbarcnbara_clonebarc(lyraxtask *task, const lyraxtask *source);
int32_t lyraxbarcnbara_clonebara(lyraxtask *task, const lyraxtask *source);

// The stores (NULL while maxnumbarvar = 0); the setters install a store and
// free the one installed before.
hyposm *lyraxbarcnbara_getbarc(const lyraxtask *task);
hyposm *lyraxbarcnbara_getbara(const lyraxtask *task);
void lyraxbarcnbara_setbarc(lyraxtask *task, hyposm *store);
void lyraxbarcnbara_setbara(lyraxtask *task, hyposm *store);
// The largest term count of any entry, 0 without stores.
int64_t lyraxbarcnbara_getbarcmaxnz(const lyraxtask *task);
int64_t lyraxbarcnbara_getbaramaxnz(const lyraxtask *task);
// The orders of the matrix variables (numbarvar valid entries).
const int32_t *lyraxbarcnbara_getbarvardims(const lyraxtask *task);
// Order of stored symmetric matrix m; number of stored matrices.
int32_t lyraxbarcnbara_getsymmatdim(const lyraxtask *task, int64_t m);
int64_t lyraxbarcnbara_getnumsymmat(const lyraxtask *task);

// Expands the weighted sum of n stored matrices into lower-triangle triplets
// (k >= l): each matrix's triplets times its weight, and for n >= 2 triplets
// at one position merged into their sum (sorted by k, then l). *count gets
// their number; 1226 ("maxnum") when it exceeds room, 1051 when scratch
// memory runs out. Null outputs are skipped.
int32_t lyraxbarcnbara_expandsum(lyraxtask *task, int64_t n, const int64_t *midx, const double *weights, int64_t room,
                                 int64_t *count, int32_t *k, int32_t *l, double *val);
// The newest entries of a store expanded in the order j, then i, as block
// triplets from position 0; *num counts what was written (what was written
// before a failure stays). 1226 with maxnum when the room is too small.
int32_t lyraxbarcnbara_getbarctriplets(lyraxtask *task, int64_t maxnum, int64_t *num, int32_t *subj, int32_t *subk,
                                       int32_t *subl, double *val);
int32_t lyraxbarcnbara_getbaratriplets(lyraxtask *task, int64_t maxnum, int64_t *num, int32_t *subi, int32_t *subj,
                                       int32_t *subk, int32_t *subl, double *val);
// The number of block triplets the expansion of a store's newest entries gives.
int32_t lyraxbarcnbara_countblocktriplets(lyraxtask *task, hyposm *store, int64_t *num);
