// Store of weighted sums of symmetric matrices, arranged by row and by
// dimension index: entry (i, j) says that the coefficient at row i and
// dimension index j is the sum of w_t times matrix m_t. Entries are only
// added; several may exist for one (i, j) and readers decide which counts.
// Each entry's record (n, then n int64 matrix indices, then n double weights)
// lives in a paged byte store.
#pragma once
#include <cstdint>

struct sysenv;
struct bsto;

enum : int32_t { HYPOSM_OK = 0, HYPOSM_ERR_SPACE = 1, HYPOSM_ERR_ROW = 2, HYPOSM_ERR_DIM = 3 };

struct hyposm {
  sysenv *sys;
  int32_t maxrows;
  int32_t maxdims;      // length of the dimension list's array
  int64_t capacity;     // length of the three entry arrays
  int32_t rows;         // valid rows are [0, rows)
  int32_t dims;         // valid dimension indices are [0, dims)
  int64_t entries;
  int32_t *dimlist;     // order belonging to each dimension index
  int32_t *erow;        // row of each entry
  int32_t *edim;        // dimension index of each entry
  int64_t *eoffset;     // byte position of each entry's record
  bsto *store;
  void *userdata;       // kept for the owner, never read here
};

// NULL (nothing left allocated) when out of memory.
hyposm *hyposm_create(sysenv *sys, void *userdata, int32_t maxrows, int32_t maxdims, int64_t capacity);
void hyposm_delete(hyposm **pstore);
hyposm *hyposm_clone(sysenv *sys, void *userdata, const hyposm *src);
void hyposm_addrows(hyposm *s, int32_t count);
void hyposm_setmaxrows(hyposm *s, int32_t count);
void hyposm_appenddims(hyposm *s, int32_t count, const int32_t *dims);
// Takes over a caller-allocated array of count int32 as the dimension list.
void hyposm_setmaxdims(hyposm *s, int32_t count, int32_t *newarray);
int32_t hyposm_getdim(const hyposm *s, int32_t j);
int32_t hyposm_getnumdims(const hyposm *s);
int32_t hyposm_getnumrows(const hyposm *s);
int64_t hyposm_getnumentries(const hyposm *s);
int32_t hyposm_setmaxentries(hyposm *s, int64_t capacity);
int32_t hyposm_append(hyposm *s, int32_t i, int32_t j, int64_t n, const int64_t *midx, const double *weights);
void hyposm_getentryhead(const hyposm *s, int64_t idx, int32_t *row, int32_t *j, int64_t *n);
void hyposm_getentry(const hyposm *s, int64_t idx, int32_t *row, int32_t *j, int64_t *n, int64_t *midx,
                     double *weights);
void hyposm_getentryrowdim(const hyposm *s, int64_t idx, int32_t *row, int32_t *j);
int64_t hyposm_getmaxnz(const hyposm *s);
// The newest entry of every (row, j) pair, ordered by j, then row: *count of
// them in rows, indices and entrynums. The pool holds 5 entries + 2 max(rows,
// dimensions) int32 words from the offset.
void hyposm_latestentries(const hyposm *s, int64_t *count, int32_t *rows, int32_t *indices, int64_t *entrynums,
                          int64_t pooloffset, int64_t poolsize, int32_t *pool);
void hyposm_removerows(hyposm *s, int32_t count, const int32_t *rows);
int32_t hyposm_putrowlist(hyposm *s, int32_t count, const int32_t *rows, const int64_t *ptrb, const int64_t *ptre,
                          const int32_t *js, const int64_t *termcounts, const int64_t *midx, const double *weights);
void hyposm_droplastrows(hyposm *s, int32_t count);
void hyposm_droplastdims(hyposm *s, int32_t count);
void hyposm_renumberrows(hyposm *s, const int32_t *map);
// Every entry's j becomes map[j] and the order of index j moves to index
// map[j]; map must be a permutation of [0, dims).
void hyposm_renumberdims(hyposm *s, const int32_t *map);
