// Store of the sparse symmetric matrices registered with a task.
#include "cpub/sossm.h"

#include <cstring>

#include "cpub/bsto.h"
#include "cpub/sysenv.h"

namespace {
// Keeps matrices as variable-length records in one append-only byte store, with three parallel
// arrays giving the dimension, layout tag and byte offset by index. An append first secures both
// array slots and record bytes, then registers the matrix and writes its count, and lastly adds
// the entries. Readers go from index to offset and compute where each array starts from the count
// at the head of the record. Indices stay valid until the store is cleared or freed.
constexpr int64_t kPageSize = 128000;

void free_arrays(sossm *s) {
  if (s->dims) sysenv_free(s->sys, __FILE__, __LINE__, s->dims);
  if (s->tags) sysenv_free(s->sys, __FILE__, __LINE__, s->tags);
  if (s->offsets) sysenv_free(s->sys, __FILE__, __LINE__, s->offsets);
  // Nulling the pointers lets sossm_grow install new arrays and lets a cleared store be freed
  // later without a double free.
  s->dims = nullptr;
  s->tags = nullptr;
  s->offsets = nullptr;
}

void check_index(const sossm *s, int64_t p) { SYSENV_ASSERT(s->sys, p >= 0 && p < s->count); }

// Grows the store when it is full and reserves room for a record of the given size.
int32_t make_room(sossm *s, int64_t bytes) {
  if (s->count == s->capacity) {
    // Capacity runs 0, 512, 1024 and so on, so the copying done by growth stays proportional to
    // the number of appends.
    int32_t r = sossm_grow(s, s->capacity == 0 ? 512 : 2 * s->capacity);
    if (r != SOSSM_OK) return r;
  }
  // If this fails the larger arrays remain, but count is unchanged and no matrix has been
  // registered.
  if (!bsto_reserve(s->store, bytes)) return SOSSM_ERR_SPACE;
  return SOSSM_OK;
}
}  // namespace

sossm *sossm_create(sysenv *sys) {
  sossm *s = SYSENV_CALLOC(sys, sossm, 1);
  if (s) s->sys = sys;
  return s;
}

void sossm_free(sossm **pstore) {
  if (!pstore || !*pstore) return;
  sossm *s = *pstore;
  bsto_delete(&s->store);
  free_arrays(s);
  sysenv_free(s->sys, __FILE__, __LINE__, s);
  *pstore = nullptr;
}

sossm *sossm_clone(sysenv *sys, const sossm *src) {
  sossm *c = sossm_create(sys);
  if (!c) return nullptr;
  if (src->capacity > 0 && sossm_grow(c, src->capacity) != SOSSM_OK) {
    sossm_free(&c);
    return nullptr;
  }
  if (src->store) {
    // sossm_grow has just given the clone an empty byte store; it is dropped here so that the copy
    // of the source's store can take its place without a leak.
    bsto_delete(&c->store);
    c->store = bsto_clone(sys, src->store);
    if (!c->store) {
      sossm_free(&c);
      return nullptr;
    }
    c->count = src->count;
    if (src->count > 0) {
      memcpy(c->dims, src->dims, (size_t)src->count * sizeof *c->dims);
      memcpy(c->tags, src->tags, (size_t)src->count * sizeof *c->tags);
      // Offsets are relative to the start of the byte store, not addresses, so they hold for the
      // cloned store as they are.
      memcpy(c->offsets, src->offsets, (size_t)src->count * sizeof *c->offsets);
    }
  }
  return c;
}

// Keeps sys, so the emptied store can be used again; the next append creates a new byte store and
// arrays of 512.
void sossm_clear(sossm *s) {
  bsto_delete(&s->store);
  free_arrays(s);
  s->count = 0;
  s->capacity = 0;
}

int32_t sossm_grow(sossm *s, int64_t capacity) {
  // A capacity below the present one is accepted as long as the held matrices fit, so this can
  // also shrink the arrays.
  if (capacity < s->count) return SOSSM_ERR_CAPACITY;
  if (capacity == 0) return SOSSM_OK;
  bool made_store = false;
  if (!s->store) {
    s->store = bsto_create(s->sys, kPageSize);
    if (!s->store) return SOSSM_ERR_SPACE;
    made_store = true;
  }
  // All three new arrays are obtained before the old ones are released, so a failure can still
  // return with the old contents intact.
  int32_t *dims = SYSENV_CALLOC(s->sys, int32_t, capacity);
  char *tags = SYSENV_CALLOC(s->sys, char, capacity);
  int64_t *offsets = SYSENV_CALLOC(s->sys, int64_t, capacity);
  if (!dims || !tags || !offsets) {
    if (dims) sysenv_free(s->sys, __FILE__, __LINE__, dims);
    if (tags) sysenv_free(s->sys, __FILE__, __LINE__, tags);
    if (offsets) sysenv_free(s->sys, __FILE__, __LINE__, offsets);
    // Only a byte store created by this call is removed; an existing one holds records.
    if (made_store) bsto_delete(&s->store);
    return SOSSM_ERR_SPACE;
  }
  if (s->count > 0) {
    memcpy(dims, s->dims, (size_t)s->count * sizeof *dims);
    memcpy(tags, s->tags, (size_t)s->count * sizeof *tags);
    memcpy(offsets, s->offsets, (size_t)s->count * sizeof *offsets);
  }
  free_arrays(s);
  s->dims = dims;
  s->tags = tags;
  s->offsets = offsets;
  s->capacity = capacity;
  return SOSSM_OK;
}

namespace {

// Reserves the room of a record of n entries (both forms take at most 16
// bytes per entry after the 8-byte count), registers it under the next
// index and writes its count; with the room reserved, the appends of the
// entries that follow cannot fail.
int32_t beginrecord(sossm *s, int32_t dim, int64_t n, char tag, int64_t *index) {
  SYSENV_ASSERT(s->sys, n >= 0);
  // For n = 3 this reserves 56 bytes: an 'E' record fills them with 8 + 12 + 12 + 24, an 'F'
  // record needs 8 + 12 + 24 = 44.
  int32_t r = make_room(s, 16 * n + 8);
  if (r != SOSSM_OK) return r;
  int64_t k = s->count;
  *index = k;
  // The size must be read before the count is appended, since it is where the new record begins.
  s->offsets[k] = bsto_getsize(s->store);
  s->dims[k] = dim;
  s->tags[k] = tag;
  s->count = k + 1;
  bsto_append(s->store, 8, &n);
  return SOSSM_OK;
}

}  // namespace

int32_t sossm_appendtriplets(sossm *s, int32_t dim, int64_t n, const int32_t *subi, const int32_t *subj,
                             const double *val, int64_t *index) {
  int32_t r = beginrecord(s, dim, n, 'E', index);
  if (r != SOSSM_OK) return r;
  // The order of these appends fixes the layout that sossm_gettriplets computes, so the two must
  // change together.
  bsto_append(s->store, 4 * n, subi);
  bsto_append(s->store, 4 * n, subj);
  bsto_append(s->store, 8 * n, val);
  return SOSSM_OK;
}

int32_t sossm_appendpacked(sossm *s, int32_t dim, int64_t n, const int32_t *idx, const double *val,
                           int64_t *index) {
  int32_t r = beginrecord(s, dim, n, 'F', index);
  if (r != SOSSM_OK) return r;
  bsto_append(s->store, 4 * n, idx);
  bsto_append(s->store, 8 * n, val);
  return SOSSM_OK;
}

int64_t sossm_getnum(const sossm *s) { return s->count; }

int64_t sossm_getcapacity(const sossm *s) { return s->capacity; }

int32_t sossm_getdim(const sossm *s, int64_t p) {
  check_index(s, p);
  return s->dims[p];
}

int32_t sossm_hastag(const sossm *s, int64_t p, char tag) {
  check_index(s, p);
  return s->tags[p] == tag ? 1 : 0;
}

// Serves both layouts, since each record begins with its count.
int64_t sossm_getnnz(const sossm *s, int64_t p) {
  check_index(s, p);
  int64_t n;
  bsto_read(s->store, s->offsets[p], 8, &n);
  return n;
}

// Calling with only n set gives the length needed to size the other arrays for a second call.
void sossm_gettriplets(const sossm *s, int64_t p, int64_t *n, int32_t *subi, int32_t *subj, double *val) {
  check_index(s, p);
  SYSENV_ASSERT(s->sys, s->tags[p] == 'E');
  int64_t off = s->offsets[p], nz;
  bsto_read(s->store, off, 8, &nz);
  if (n) *n = nz;
  if (subi) bsto_read(s->store, off + 8, 4 * nz, subi);
  // With n = 3 the row subscripts start at off + 8, the columns at off + 20 and the values at off
  // + 32.
  if (subj) bsto_read(s->store, off + 8 + 4 * nz, 4 * nz, subj);
  if (val) bsto_read(s->store, off + 8 + 8 * nz, 8 * nz, val);
}

void sossm_getpacked(const sossm *s, int64_t p, int64_t *n, int32_t *idx, double *val) {
  check_index(s, p);
  // The tag must match because the layouts differ after the indices: with n = 3 the values start
  // at off + 20 here, where an 'E' record holds column subscripts.
  SYSENV_ASSERT(s->sys, s->tags[p] == 'F');
  int64_t off = s->offsets[p], nz;
  bsto_read(s->store, off, 8, &nz);
  if (n) *n = nz;
  if (idx) bsto_read(s->store, off + 8, 4 * nz, idx);
  if (val) bsto_read(s->store, off + 8 + 4 * nz, 8 * nz, val);
}
