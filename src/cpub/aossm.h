// Store of sparse symmetric matrices, each given by its dimension and its
// lower-triangle triplets, kept in a paged byte store.
#pragma once
#include <cstdint>

struct sysenv;
struct bsto;

enum : int32_t { AOSSM_OK = 0, AOSSM_ERR_CAPACITY = 2, AOSSM_ERR_SPACE = 3 };

struct aossm {
  sysenv *sys;
  int64_t count;
  int64_t capacity;
  int32_t *dims;      // dimension of each matrix
  int64_t *offsets;   // byte position of each matrix record
  bsto *store;        // created at the first growth
};

// An empty store; NULL when out of memory.
aossm *aossm_create(sysenv *sys);
void aossm_delete(aossm **pstore);
int64_t aossm_getnum(const aossm *s);
int64_t aossm_getcapacity(const aossm *s);
// 0; 2 when the capacity is below the count; 3 when out of memory (store unchanged).
int32_t aossm_setcapacity(aossm *s, int64_t capacity);
// Appends a matrix and gives its index: 0, or 3 when out of memory.
int32_t aossm_append(aossm *s, int32_t dim, int64_t nnz, const int32_t *rows, const int32_t *cols,
                     const double *vals, int64_t *index);
int32_t aossm_getdim(const aossm *s, int64_t index);
int64_t aossm_getnnz(const aossm *s, int64_t index);
void aossm_getmatrix(const aossm *s, int64_t index, int64_t *nnz, int32_t *rows, int32_t *cols, double *vals);
