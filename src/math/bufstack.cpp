// Work buffer stack.
#include "math/bufstack.h"

#include "cpub/sysenv.h"

namespace {
// Sizes a scratch block from planned requests, then serves them by moving an offset through it.
// Plan, push and pop all round through the same function, which adds 1 to 16 bytes, so that every
// offset stays a multiple of 16 and a pop undoes its push. Plans must be closed before the
// allocation, and the allocation must precede the first push.
inline int64_t rounded(const bufstack *s, int64_t n) { return n + (s->alignment - n % s->alignment); }
}  // namespace

bufstack *bufstack_create(sysenv *sys, int32_t *status) {
  if (*status != 0) return nullptr;
  auto *s = static_cast<bufstack *>(sysenv_allocsticky(sys, __FILE__, __LINE__, sizeof(bufstack), status));
  if (!s) return nullptr;
  s->sys = sys;
  s->maximum = 0;
  s->plantotal = 0;
  s->alignment = 16;
  s->base = nullptr;
  s->block = nullptr;
  s->offset = 0;
  return s;
}

void bufstack_plan(bufstack *s, int64_t n) {
  SYSENV_ASSERT(s->sys, s->plantotal % s->alignment == 0);
  s->plantotal += rounded(s, n);
  SYSENV_ASSERT(s->sys, s->plantotal % s->alignment == 0);
}

void bufstack_planarray(bufstack *s, int64_t count, int64_t size) {
  SYSENV_ASSERT(s->sys, s->plantotal % s->alignment == 0);
  // Each element is rounded by itself, matching count separate pushes: 3 elements of 20 bytes plan
  // 3 * 32 = 96.
  s->plantotal += count * rounded(s, size);
  SYSENV_ASSERT(s->sys, s->plantotal % s->alignment == 0);
}

void bufstack_endplan(bufstack *s) {
  // Plans are alternatives sharing one block, not a sum: totals of 96 and 64 leave a maximum of
  // 96.
  if (s->plantotal > s->maximum) s->maximum = s->plantotal;
  s->plantotal = 0;
}

void bufstack_alloc(bufstack *s, int32_t *status) {
  if (*status != 0) return;
  // A block of an earlier call is given back first: the new one fits the
  // current maximum.
  sysenv_free(s->sys, __FILE__, __LINE__, s->block);
  s->block = nullptr;
  s->base = nullptr;
  s->offset = 0;
  void *raw = nullptr, *base = nullptr;
  if (s->maximum > 0)
    sysenv_allocaligned(s->sys, __FILE__, __LINE__, (uint64_t)s->maximum, 1, (uint64_t)s->alignment, &raw, &base);
  if (!raw) {
    if (s->maximum > 0) *status = 1;
    return;
  }
  s->block = raw;
  s->base = static_cast<char *>(base);
}

void *bufstack_push(bufstack *s, int64_t n) {
  char *p = s->base + s->offset;
  SYSENV_ASSERT(s->sys, reinterpret_cast<uintptr_t>(p) % (uint64_t)s->alignment == 0);
  SYSENV_ASSERT(s->sys, reinterpret_cast<uintptr_t>(p) + (uint64_t)n <= reinterpret_cast<uintptr_t>(s->base) +
                                                                         (uint64_t)s->maximum);
  s->offset += rounded(s, n);
  return p;
}

void bufstack_pop(bufstack *s, int64_t n) {
  // Sizes are not recorded, so n must equal that of the matching push: popping 20 after pushing 40
  // would leave 48 - 32 = 16 bytes taken.
  s->offset -= rounded(s, n);
  SYSENV_ASSERT(s->sys, s->offset >= 0);
}

void bufstack_reset(bufstack *s) { s->offset = 0; }

void bufstack_destroy(bufstack **ps) {
  bufstack *s = *ps;
  if (s) {
    sysenv *sys = s->sys;
    sysenv_free(sys, __FILE__, __LINE__, s->block);
    sysenv_free(sys, __FILE__, __LINE__, s);
  }
  *ps = nullptr;
}
