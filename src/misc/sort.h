// In-place ascending sorts that move an optional satellite array with the
// keys, a two-key sort for pairs of bounded integers and a stable grouping of
// records by several bounded integer keys. Nothing here allocates: work space
// comes from a caller's pool (array, start offset, total size) or stack array,
// and a pool that is too small stops the process.
//
// The quicksorts keep the boundaries of the ranges still to sort on an
// explicit stack (never more than n of them) and do not recurse.
#pragma once
#include <cstdint>

#include "cpub/sysenv.h"

// Middle-entry pivot; int32 boundaries in pool[offset ..]; needs size >= offset + n.
void sort_int32key(sysenv *sys, int32_t n, int32_t *keys, int32_t *satellite, int64_t offset, int64_t size,
                   int32_t *pool);
// The same for real keys. NaN keys sort after every number.
void sort_realkey(sysenv *sys, int32_t n, double *keys, int32_t *satellite, int64_t offset, int64_t size,
                  int32_t *pool);
// Median-of-three pivot; int64 boundaries in pool[offset ..]; needs 2 n words there.
void sort_int32key64(sysenv *sys, int64_t n, int32_t *keys, int64_t *satellite, int64_t offset, int64_t size,
                     int32_t *pool);
// Median-of-three pivot; boundaries in the caller's stack of at least n entries.
void sort_int32keystack(sysenv *sys, int64_t n, int32_t *keys, int64_t *satellite, int64_t *stack);
void sort_int64key(sysenv *sys, int64_t n, int64_t *keys, int32_t *satellite, int64_t *stack);
void sort_int64key64(sysenv *sys, int64_t n, int64_t *keys, int64_t *satellite, int64_t *stack);

// Sorts n pairs by key1 in [0, r1), then key2 in [0, r2). pos must hold
// 0 .. n - 1 on entry and holds each sorted entry's position on entry after.
// Needs 5 n + 2 max(r1, r2) words of pool from the offset.
void sort_twokeys(sysenv *sys, int32_t r1, int32_t r2, int64_t n, int32_t *key1, int32_t *key2, int64_t *pos,
                  int64_t offset, int64_t size, int32_t *pool);

// Groups records 0 .. n - 1 by key 0 (values in [0, ranges[0])), then key 1
// and so on: perm lists the records, groups in the order of first appearance
// of their key values, records of a group in their relative order. The key
// arrays are read, not moved. Pools: int32 list (range entries), int32
// counters (range entries, zero on entry and on return), int64 positions
// (n + range entries).
void sort_groupkeys(sysenv *sys, int64_t n, int32_t m, const int32_t *const *keys, const int32_t *ranges,
                    int64_t *perm, int64_t listoffset, int64_t listsize, int32_t *listpool, int64_t cntoffset,
                    int64_t cntsize, int32_t *cntpool, int64_t posoffset, int64_t possize, int64_t *pospool);
// One level of the grouping on the n records listed in perm, recursing to the next key.
void sort_groupkeyslevel(sysenv *sys, int64_t n, int32_t m, const int32_t *const *keys, const int32_t *ranges,
                         int64_t *perm, int64_t listoffset, int64_t listsize, int32_t *listpool, int64_t cntoffset,
                         int64_t cntsize, int32_t *cntpool, int64_t posoffset, int64_t possize, int64_t *pospool);
