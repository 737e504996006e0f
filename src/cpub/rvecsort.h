// Index sorts by key: fill a permutation that lists positions 0 .. n - 1 in
// ascending key order without moving the keys. No recursion and no
// allocation: ranges wait on a caller's int32 stack of 2 * max(n, 1) entries.
#pragma once
#include <cstdint>

// Integer keys, split at the midpoint of each range's key values; equal keys in no defined order.
void rvector_sortintkeys(int32_t n, const int32_t *keys, int32_t *perm, int32_t *stack);
// Real keys, split at the midpoint of each range's key values. NaN keys are
// placed after every other key; infinities and huge keys sort like any other.
void rvector_sortrealkeys(int32_t n, const double *keys, int32_t *perm, int32_t *stack);
// Zero-terminated strings in the byte-wise order of unsigned bytes.
void rvector_sortstrings(int32_t n, const char *const *strings, int32_t *perm, int32_t *stack);
