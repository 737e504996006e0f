// Pattern helpers for sparse symmetric matrices: one triangle of the
// symmetrically permuted pattern P A P' from one triangle of A, two in-place
// bucket sorts and two rotations. Only the caller's arrays are touched.
//
// A pattern of order n is given by columns: column j holds lengths[j] indices
// from starts[j]. inv (n entries, may be NULL) gives the new number of each
// index. The input holds each off-diagonal pair once, in either triangle.
#pragma once
#include <cstdint>

// Writes one triangle of P A P' by columns: with upper set, entry (a, b) of
// the permuted matrix goes to list max(a, b) holding min(a, b) (the upper
// triangle); without, to list min(a, b) holding max(a, b) (the lower one).
// Out starts are exclusive prefix sums of the out lengths (no end marker).
// Within a list the entries follow the visiting order, so a pass without inv
// yields increasing indices in every list.
void sympat_permute(int32_t n, const int32_t *lengths, const int64_t *starts, const int32_t *idx, const int32_t *inv,
                    uint8_t upper, int32_t *outlengths, int64_t *outstarts, int32_t *outidx);
// The same with int32 starts.
void sympat_permute32(int32_t n, const int32_t *starts, const int32_t *lengths, const int32_t *idx,
                      const int32_t *inv, uint8_t upper, int32_t *outstarts, int32_t *outlengths, int32_t *outidx);

// Sorts m triplets (value, key, second) in place by key (0 <= key < n). On
// return bucket j occupies [starts[j], starts[j] + counts[j]).
void sympat_sorttriplets(int32_t n, int32_t m, double *values, int32_t *keys, int32_t *second, int32_t *starts,
                         int32_t *counts);
// Sorts m pairs (first, second) with their payload (may be NULL) in place by
// min(inv[first], inv[second]). On return both bucket arrays hold the bucket ends.
void sympat_sortpairs(int32_t n, int32_t m, void **payload, int32_t *first, int32_t *second, const int32_t *inv,
                      int32_t *bucketpos, int32_t *bucketend);

// a[first .. last - 1] = old a[first + 1 .. last], a[last] = old a[first].
void sympat_rotateleft(int32_t first, int32_t last, int32_t *a);
// a[first + 1 .. last] = old a[first .. last - 1], a[first] = old a[last].
void sympat_rotateright(int32_t first, int32_t last, int32_t *a);
