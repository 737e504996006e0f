// A hash table of names that stores no name: the name of index i is the
// NUL-terminated text at pool + offsets[i], both owned by the caller and
// passed to every operation. The table holds a set of indices in
// [0, capacity); equal names are never both in it. The name of an index must
// not change while the index is in the table.
#pragma once
#include <cstdint>

#include "cpub/sysenv.h"

struct hashtabl {
  sysenv *sys;
  int64_t numbuckets;  // a power of two, at least 2
  int64_t mask;
  int64_t capacity;    // also the mark of an empty bucket and of a chain's end
  int64_t *heads;
  int64_t *links;
};

// At least 4 x capacity x factor buckets; NULL when memory is short.
hashtabl *hashtabl_create(sysenv *sys, int64_t capacity, int64_t factor);
void hashtabl_delete(hashtabl **ptable);
// 1 when added; 0 when the index is outside [0, capacity) or its name is there already.
int32_t hashtabl_insert(hashtabl *t, const int64_t *offsets, const char *pool, int32_t index);
// Removes the index (found under its present name); an index outside the range is ignored.
void hashtabl_remove(hashtabl *t, const int64_t *offsets, const char *pool, int32_t index);
int32_t hashtabl_find(const hashtabl *t, const int64_t *offsets, const char *pool, const char *text, int32_t *index);
int32_t hashtabl_contains(const hashtabl *t, const int64_t *offsets, const char *pool, const char *text);
void hashtabl_stats(const hashtabl *t, const int64_t *offsets, const char *pool, int64_t *numbuckets,
                    int64_t *total, int64_t *longest, int64_t *average);
// MurmurHash3, x64 128-bit form, seed 0.
void hashtabl_murmur3(const void *bytes, uint64_t length, uint64_t *h1, uint64_t *h2);
