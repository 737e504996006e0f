// Store of the sparse symmetric matrices registered with a task. Matrices are
// appended once and never changed; their records lie back to back in a paged
// byte store, and per matrix only its dimension, a layout tag and the byte
// offset of its record are kept in ordinary memory.
//
// Record layouts (host byte order, no padding, n = number of entries):
//   'E'  n (int64), row subscripts (n int32), column subscripts (n int32), values (n double)
//   'F'  n (int64), indices (n int32), values (n double)
#pragma once
#include <cstdint>

struct sysenv;
struct bsto;

enum : int32_t { SOSSM_OK = 0, SOSSM_ERR_CAPACITY = 2, SOSSM_ERR_SPACE = 3 };

struct sossm {
  sysenv *sys;
  int64_t count;      // matrices held, indices 0 .. count - 1
  int64_t capacity;   // entries of the three per-matrix arrays
  int32_t *dims;      // order of each matrix
  char *tags;         // layout of each matrix's record
  int64_t *offsets;   // byte offset of each record in the byte store
  bsto *store;        // created at the first growth
};

// An empty store; NULL when memory is short.
sossm *sossm_create(sysenv *sys);
void sossm_free(sossm **pstore);
// A copy of the source; NULL when memory is short (nothing is left allocated).
sossm *sossm_clone(sysenv *sys, const sossm *src);
void sossm_clear(sossm *s);
// 0; 2 when the capacity is below the count; 3 when memory is short (store unchanged).
int32_t sossm_grow(sossm *s, int64_t capacity);
// Appends a matrix in triplet form and gives its index: 0, or 3 when memory is short.
int32_t sossm_appendtriplets(sossm *s, int32_t dim, int64_t n, const int32_t *subi, const int32_t *subj,
                             const double *val, int64_t *index);
// Appends a matrix in the second form: 0, or 3 when memory is short.
int32_t sossm_appendpacked(sossm *s, int32_t dim, int64_t n, const int32_t *idx, const double *val,
                           int64_t *index);
int64_t sossm_getnum(const sossm *s);
int64_t sossm_getcapacity(const sossm *s);
int32_t sossm_getdim(const sossm *s, int64_t p);
int32_t sossm_hastag(const sossm *s, int64_t p, char tag);
int64_t sossm_getnnz(const sossm *s, int64_t p);
// Copies the requested arrays of a triplet-form matrix; each output may be NULL.
void sossm_gettriplets(const sossm *s, int64_t p, int64_t *n, int32_t *subi, int32_t *subj, double *val);
void sossm_getpacked(const sossm *s, int64_t p, int64_t *n, int32_t *idx, double *val);
