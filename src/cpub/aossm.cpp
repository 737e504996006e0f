// Store of sparse symmetric matrices.
#include "cpub/aossm.h"

#include <cstring>

#include "cpub/bsto.h"
#include "cpub/sysenv.h"

namespace {
// Numbers sparse matrices from 0 in the order they are appended and hands them back by that index.
// Each matrix becomes one record in the byte store, while two arrays indexed alike hold its
// dimension and the record's byte position. An append makes room in the arrays and the store
// before it writes, and the getters only read, so a record keeps its index and position until the
// store is deleted.
constexpr int64_t kPageSize = 128000;
}

aossm *aossm_create(sysenv *sys) {
  aossm *s = SYSENV_CALLOC(sys, aossm, 1);
  if (s) s->sys = sys;
  return s;
}

void aossm_delete(aossm **pstore) {
  if (!pstore || !*pstore) return;
  aossm *s = *pstore;
  bsto_delete(&s->store);
  if (s->offsets) sysenv_free(s->sys, __FILE__, __LINE__, s->offsets);
  if (s->dims) sysenv_free(s->sys, __FILE__, __LINE__, s->dims);
  sysenv_free(s->sys, __FILE__, __LINE__, s);
  *pstore = nullptr;
}

int64_t aossm_getnum(const aossm *s) { return s->count; }

int64_t aossm_getcapacity(const aossm *s) { return s->capacity; }

int32_t aossm_setcapacity(aossm *s, int64_t capacity) {
  // Matrices are never dropped to shrink, so the count is the smallest capacity accepted.
  if (capacity < s->count) return AOSSM_ERR_CAPACITY;
  if (capacity == s->capacity) return AOSSM_OK;
  if (!s->store) {
    s->store = bsto_create(s->sys, kPageSize);
    if (!s->store) return AOSSM_ERR_SPACE;
  }
  // Both arrays stay null when the capacity goes to 0. Otherwise both new ones are obtained before
  // an old one is freed, so running out of memory leaves the old arrays in use.
  int32_t *dims = nullptr;
  int64_t *offsets = nullptr;
  if (capacity > 0) {
    dims = SYSENV_ALLOC(s->sys, int32_t, capacity);
    offsets = SYSENV_ALLOC(s->sys, int64_t, capacity);
    if (!dims || !offsets) {
      if (dims) sysenv_free(s->sys, __FILE__, __LINE__, dims);
      if (offsets) sysenv_free(s->sys, __FILE__, __LINE__, offsets);
      return AOSSM_ERR_SPACE;
    }
    if (s->count > 0) {
      memcpy(dims, s->dims, (size_t)s->count * sizeof *dims);
      memcpy(offsets, s->offsets, (size_t)s->count * sizeof *offsets);
    }
  }
  if (s->dims) sysenv_free(s->sys, __FILE__, __LINE__, s->dims);
  if (s->offsets) sysenv_free(s->sys, __FILE__, __LINE__, s->offsets);
  s->dims = dims;
  s->offsets = offsets;
  s->capacity = capacity;
  return AOSSM_OK;
}

int32_t aossm_append(aossm *s, int32_t dim, int64_t nnz, const int32_t *rows, const int32_t *cols,
                     const double *vals, int64_t *index) {
  SYSENV_ASSERT(s->sys, nnz >= 0);
  if (s->count == s->capacity) {
    int32_t r = aossm_setcapacity(s, s->capacity == 0 ? 512 : 2 * s->capacity);
    if (r != AOSSM_OK) return AOSSM_ERR_SPACE;
  }
  // With the room reserved, the writes below cannot fail.
  if (!bsto_reserve(s->store, 8 + 16 * nnz)) return AOSSM_ERR_SPACE;
  int64_t k = s->count;
  // The record is nnz in 8 bytes, then rows, columns and values. With nnz = 3 the rows start at
  // byte 8, the columns at 20, the values at 32, and the record is 56 bytes long.
  s->offsets[k] = bsto_getsize(s->store);
  s->dims[k] = dim;
  bsto_append(s->store, 8, &nnz);
  bsto_append(s->store, 4 * nnz, rows);
  bsto_append(s->store, 4 * nnz, cols);
  bsto_append(s->store, 8 * nnz, vals);
  s->count = k + 1;
  *index = k;
  return AOSSM_OK;
}

int32_t aossm_getdim(const aossm *s, int64_t index) {
  SYSENV_ASSERT(s->sys, index >= 0 && index < s->count);
  return s->dims[index];
}

int64_t aossm_getnnz(const aossm *s, int64_t index) {
  SYSENV_ASSERT(s->sys, index >= 0 && index < s->count);
  int64_t nnz;
  bsto_read(s->store, s->offsets[index], 8, &nnz);
  return nnz;
}

// The caller's arrays need room for nnz entries each; aossm_getnnz tells the number beforehand.
void aossm_getmatrix(const aossm *s, int64_t index, int64_t *nnz, int32_t *rows, int32_t *cols, double *vals) {
  SYSENV_ASSERT(s->sys, index >= 0 && index < s->count);
  int64_t off = s->offsets[index], n;
  bsto_read(s->store, off, 8, &n);
  *nnz = n;
  bsto_read(s->store, off + 8, 4 * n, rows);
  bsto_read(s->store, off + 8 + 4 * n, 4 * n, cols);
  bsto_read(s->store, off + 8 + 8 * n, 8 * n, vals);
}
