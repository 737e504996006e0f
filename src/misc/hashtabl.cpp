// Name hash table over a caller's string pool, and MurmurHash3.
#include "misc/hashtabl.h"

#include <cstring>

#include "cpub/strenv.h"

namespace {

inline const char *name_of(const int64_t *offsets, const char *pool, int64_t i) { return pool + offsets[i]; }
// The mask is one less than a power of two, so the AND keeps the low bits of the hash and the
// result lies in 0 .. numbuckets - 1, even where the cast made the hash negative.
inline int64_t bucket_of(const hashtabl *t, const char *text) { return (int64_t)strenv_hash(text) & t->mask; }

}  // namespace

hashtabl *hashtabl_create(sysenv *sys, int64_t capacity, int64_t factor) {
  if (capacity < 0) capacity = 0;
  hashtabl *t = SYSENV_CALLOC(sys, hashtabl, 1);
  if (!t) return nullptr;
  t->sys = sys;
  // Doubling stops at 2^62 buckets so that a huge request cannot overflow the count.
  int64_t want = capacity > INT64_MAX / 4 ? INT64_MAX : 4 * capacity;
  // The product saturates instead of wrapping. With capacity 10 a factor of 1 wants 40 buckets and
  // gets 64, mask 63; a factor below 1 settles for the minimum of 2 and longer chains.
  if (factor > 1) want = want > INT64_MAX / factor ? INT64_MAX : want * factor;
  else if (factor < 1) want = 0;
  int64_t b = 2;
  for (int k = 0; k < 128 && b < want && b < (INT64_C(1) << 62); k++) b *= 2;
  t->numbuckets = b;
  t->mask = b - 1;
  t->capacity = capacity;
  t->heads = SYSENV_CALLOC(sys, int64_t, b);
  t->links = capacity > 0 ? SYSENV_CALLOC(sys, int64_t, capacity) : nullptr;
  if (!t->heads || (capacity > 0 && !t->links)) {
    // Deletion frees only the arrays that were obtained, so it also serves a half-built table; it
    // needs t->sys, which is why that field is set first.
    hashtabl_delete(&t);
    return nullptr;
  }
  // Index 0 is a valid entry, so a zeroed head would not mean an empty bucket. The links need no
  // such fill, since insertion writes an entry's link before any chain reaches it.
  for (int64_t i = 0; i < b; i++) t->heads[i] = capacity;
  return t;
}

void hashtabl_delete(hashtabl **ptable) {
  hashtabl *t = *ptable;
  if (!t) return;
  sysenv *sys = t->sys;
  if (t->heads) SYSENV_FREE(sys, t->heads);
  if (t->links) SYSENV_FREE(sys, t->links);
  SYSENV_FREE(sys, t);
  *ptable = nullptr;
}

// Walks the whole chain before linking, and puts the new index at the chain's head: with head 3,
// inserting 7 sets links[7] to 3 and the head to 7.
int32_t hashtabl_insert(hashtabl *t, const int64_t *offsets, const char *pool, int32_t index) {
  if (index < 0 || index >= t->capacity) return 0;
  const char *name = name_of(offsets, pool, index);
  int64_t b = bucket_of(t, name);
  // Inserting an index a second time also stops here, on its own name; linking it again would make
  // the chain a loop.
  for (int64_t e = t->heads[b]; e != t->capacity; e = t->links[e])
    if (strcmp(name_of(offsets, pool, e), name) == 0) return 0;
  t->links[index] = t->heads[b];
  t->heads[b] = index;
  return 1;
}

// The entry is found by text, not by number, so the name must still be readable in the pool and
// unchanged since insertion, or the wrong bucket is searched.
void hashtabl_remove(hashtabl *t, const int64_t *offsets, const char *pool, int32_t index) {
  if (index < 0 || index >= t->capacity) return;
  const char *name = name_of(offsets, pool, index);
  int64_t b = bucket_of(t, name);
  int64_t prev = t->capacity;
  for (int64_t e = t->heads[b]; e != t->capacity; prev = e, e = t->links[e]) {
    if (strcmp(name_of(offsets, pool, e), name) != 0) continue;
    // No predecessor means the entry heads its chain, so the bucket itself must be redirected.
    if (prev == t->capacity) t->heads[b] = t->links[e];
    else t->links[prev] = t->links[e];
    return;
  }
  // The index is not in the table under its present name.
  SYSENV_ASSERT(t->sys, 0);
}

// Writes *index only on a hit; after a 0 the caller's variable is as it was.
int32_t hashtabl_find(const hashtabl *t, const int64_t *offsets, const char *pool, const char *text, int32_t *index) {
  int64_t b = bucket_of(t, text);
  for (int64_t e = t->heads[b]; e != t->capacity; e = t->links[e]) {
    if (strcmp(name_of(offsets, pool, e), text) == 0) {
      *index = (int32_t)e;
      return 1;
    }
  }
  return 0;
}

int32_t hashtabl_contains(const hashtabl *t, const int64_t *offsets, const char *pool, const char *text) {
  int32_t index;
  return hashtabl_find(t, offsets, pool, text, &index);
}

// The average is taken over non-empty buckets and rounded down: chains of 3, 1, 0 and 0 give total
// 4, longest 3, average 2. A null table reports zeros.
void hashtabl_stats(const hashtabl *t, const int64_t *, const char *, int64_t *numbuckets, int64_t *total,
                    int64_t *longest, int64_t *average) {
  *numbuckets = *total = *longest = *average = 0;
  if (!t) return;
  int64_t used = 0;
  for (int64_t b = 0; b < t->numbuckets; b++) {
    int64_t len = 0;
    for (int64_t e = t->heads[b]; e != t->capacity; e = t->links[e]) len++;
    *total += len;
    if (len > *longest) *longest = len;
    if (len) used++;
  }
  *numbuckets = t->numbuckets;
  *average = *total / (used ? used : 1);
}

namespace {
// Needs r in 1 .. 63, because a shift by 64 is undefined.
inline uint64_t rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
inline uint64_t fmix64(uint64_t k) {
  k ^= k >> 33;
  k *= UINT64_C(0xff51afd7ed558ccd);
  k ^= k >> 33;
  k *= UINT64_C(0xc4ceb9fe1a85ec53);
  k ^= k >> 33;
  return k;
}
// Assembling the value from single bytes gives the same hash on any byte order and allows
// unaligned input: bytes 01 02 followed by six zeros load as 0x0201.
inline uint64_t load64le(const unsigned char *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}
}  // namespace

void hashtabl_murmur3(const void *bytes, uint64_t length, uint64_t *out1, uint64_t *out2) {
  const auto *data = static_cast<const unsigned char *>(bytes);
  const uint64_t nblocks = length / 16;
  uint64_t h1 = 0, h2 = 0;
  const uint64_t c1 = UINT64_C(0x87c37b91114253d5), c2 = UINT64_C(0x4cf5ad432745937f);
  for (uint64_t i = 0; i < nblocks; i++) {
    uint64_t k1 = load64le(data + 16 * i), k2 = load64le(data + 16 * i + 8);
    k1 *= c1;
    k1 = rotl64(k1, 31);
    k1 *= c2;
    h1 ^= k1;
    h1 = rotl64(h1, 27);
    h1 += h2;
    h1 = h1 * 5 + 0x52dce729;
    k2 *= c2;
    k2 = rotl64(k2, 33);
    k2 *= c1;
    h2 ^= k2;
    h2 = rotl64(h2, 31);
    // Adds the h1 already updated by this block, so the two halves cannot be processed
    // independently or in another order.
    h2 += h1;
    h2 = h2 * 5 + 0x38495ab5;
  }
  const unsigned char *tail = data + nblocks * 16;
  uint64_t k1 = 0, k2 = 0;
  // Enters at the last leftover byte and falls through to the first. A length of 21 leaves 5
  // bytes: case 5 is entered and k2 is never mixed in.
  switch (length & 15) {
    case 15: k2 ^= (uint64_t)tail[14] << 48; [[fallthrough]];
    case 14: k2 ^= (uint64_t)tail[13] << 40; [[fallthrough]];
    case 13: k2 ^= (uint64_t)tail[12] << 32; [[fallthrough]];
    case 12: k2 ^= (uint64_t)tail[11] << 24; [[fallthrough]];
    case 11: k2 ^= (uint64_t)tail[10] << 16; [[fallthrough]];
    case 10: k2 ^= (uint64_t)tail[9] << 8; [[fallthrough]];
    case 9:
      // Every tail of 9 to 15 bytes passes here once k2 is complete, so it is mixed exactly once
      // before k1 is gathered.
      k2 ^= (uint64_t)tail[8];
      k2 *= c2;
      k2 = rotl64(k2, 33);
      k2 *= c1;
      h2 ^= k2;
      [[fallthrough]];
    case 8: k1 ^= (uint64_t)tail[7] << 56; [[fallthrough]];
    case 7: k1 ^= (uint64_t)tail[6] << 48; [[fallthrough]];
    case 6: k1 ^= (uint64_t)tail[5] << 40; [[fallthrough]];
    case 5: k1 ^= (uint64_t)tail[4] << 32; [[fallthrough]];
    case 4: k1 ^= (uint64_t)tail[3] << 24; [[fallthrough]];
    case 3: k1 ^= (uint64_t)tail[2] << 16; [[fallthrough]];
    case 2: k1 ^= (uint64_t)tail[1] << 8; [[fallthrough]];
    case 1:
      k1 ^= (uint64_t)tail[0];
      k1 *= c1;
      k1 = rotl64(k1, 31);
      k1 *= c2;
      h1 ^= k1;
      break;
    default: break;
  }
  // Tail bytes of zero leave k1 and k2 unchanged, so the length is what separates inputs differing
  // only in trailing zeros.
  h1 ^= length;
  h2 ^= length;
  h1 += h2;
  h2 += h1;
  h1 = fmix64(h1);
  h2 = fmix64(h2);
  h1 += h2;
  h2 += h1;
  *out1 = h1;
  *out2 = h2;
}
