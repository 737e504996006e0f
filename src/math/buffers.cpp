// Single work buffer.
#include "math/buffers.h"

#include <cstring>

#include "cpub/sysenv.h"

// Keeps one aligned block in a caller-owned record and lends out its base. Creation first sets the
// record empty, so a failed allocation leaves null pointers and capacity 0. A get compares the
// requested bytes with that capacity, marks the record taken and returns the same base each time.
void *buffers_create(sysenv *sys, buffers *b, int64_t count, int64_t size, int64_t align, int32_t zero) {
  void *raw = nullptr, *base = nullptr;
  uint64_t bytes = 0;
  b->taken = 0;
  b->zero = zero;
  b->alignment = align * size;
  b->base = nullptr;
  b->block = nullptr;
  b->capacity = 0;
  if (count >= 0 && size >= 0 && align >= 0 && !__builtin_mul_overflow((uint64_t)count, (uint64_t)size, &bytes))
    sysenv_allocaligned(sys, __FILE__, __LINE__, (uint64_t)count, (uint64_t)size, (uint64_t)align, &raw, &base);
  if (!raw) return nullptr;
  b->block = raw;
  b->base = base;
  b->capacity = (int64_t)bytes;
  // Zeroing happens here only, so a later borrower sees what the previous one wrote.
  if (zero) memset(base, 0, bytes);
  return raw;
}

void *buffers_get(sysenv *sys, int64_t count, int64_t size, buffers *b) {
  uint64_t bytes = 0;
  // The overflow test comes first because a wrapped product could look small enough to fit.
  if (__builtin_mul_overflow((uint64_t)count, (uint64_t)size, &bytes) || bytes > (uint64_t)b->capacity) {
    sysenv_printf(sys, "Buffers of size %llu needed, got buffer of size %lld\n", (unsigned long long)bytes,
                  (long long)b->capacity);
    return nullptr;
  }
  b->taken = 1;
  return b->base;
}

void buffers_release(buffers *b) { b->taken = 0; }

int32_t buffers_free(sysenv *sys, buffers *b) {
  sysenv_free(sys, __FILE__, __LINE__, b->block);
  b->block = nullptr;
  b->base = nullptr;
  b->capacity = 0;
  return 0;
}
