/*
 * Keeps scratch blocks after release so that repeated requests can reuse them. buffer_get hands
 * out the entry at top, and buffer_release lowers top past entries nobody holds. A caller must
 * pass the same kind to get, resize and release, because the kind picks the stack that is
 * searched.
 */
#include "cmio/buffer.h"

#include <cstdio>
#include <cstring>

namespace {
bufferstack *stackof(buffer *b, int32_t kind) { return &b->stack[kind == 1 ? 1 : 0]; }
}  // namespace

int32_t buffer_create(mem *m, buffer **out) {
  buffer *b = static_cast<buffer *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(buffer)));
  *out = b;
  if (!b) return 1;
  b->owner = m;
  return 0;
}

void buffer_free(mem *m, buffer **pb) {
  if (!pb || !*pb) return;
  buffer *b = *pb;
  for (bufferstack &s : b->stack) {
    // Runs to capacity rather than top, since entries above top still own blocks from earlier use.
    for (uint64_t i = 0; i < s.capacity; i++)
      if (s.table[i].block) sysenv_free(m->sys, __FILE__, __LINE__, s.table[i].block);
    if (s.table) sysenv_free(m->sys, __FILE__, __LINE__, s.table);
  }
  sysenv_free(m->sys, __FILE__, __LINE__, b);
  *pb = nullptr;
}

int32_t buffer_reserveblock(mem *m, bufferentry *e, uint64_t size, int32_t kind) {
  if (e->size >= size) return 0;
  uint64_t want = size > 1 ? size : 1;
  // Growth at least doubles: a 100-byte block asked for 150 bytes becomes 200, asked for 500 it
  // becomes 500.
  uint64_t nsize = 2 * e->size > want ? 2 * e->size : want;
  void *p = sysenv_realloc(m->sys, __FILE__, __LINE__, e->block, nsize);
  if (!p) return 1;
  // Clearing the added tail is enough, because holders hand a zeroed block back with its old bytes
  // at zero.
  if (kind == 1) std::memset(static_cast<char *>(p) + e->size, 0, nsize - e->size);
  e->block = p;
  e->size = nsize;
  return 0;
}

int32_t buffer_get(buffer *b, void **out, uint64_t size, int32_t kind, const char *file, int32_t line) {
  (void)file;
  (void)line;
  int32_t k = kind == 1 ? 1 : 0;
  bufferstack *s = stackof(b, kind);
  sysenv *sys = b->owner->sys;
  if (s->top == s->capacity) {
    uint64_t ncap = 2 * s->capacity > 10 ? 2 * s->capacity : 10;
    auto *t = static_cast<bufferentry *>(sysenv_reallocn(sys, __FILE__, __LINE__, s->table, ncap, sizeof(bufferentry)));
    if (!t) return 1;
    for (uint64_t i = s->capacity; i < ncap; i++) t[i] = bufferentry{nullptr, 0, k, 0};
    s->table = t;
    s->capacity = ncap;
  }
  bufferentry *e = &s->table[s->top];
  int32_t st = buffer_reserveblock(b->owner, e, size > 1 ? size : 1, k);
  if (st) return st;
  *out = e->block;
  s->top++;
  e->taken = 1;
  return 0;
}

void buffer_release(buffer *b, void **pblock, int32_t kind, const char *file, int32_t line) {
  (void)file;
  (void)line;
  if (!*pblock) return;
  bufferstack *s = stackof(b, kind);
  // An entry released out of order stays until those above it go: with slots 0 to 2 held,
  // releasing 1 leaves top at 3, and releasing 2 then drops it to 1.
  for (uint64_t i = s->top; i-- > 0;) {
    if (s->table[i].block == *pblock) {
      s->table[i].taken = 0;
      while (s->top > 0 && s->table[s->top - 1].taken == 0) s->top--;
      break;
    }
  }
  *pblock = nullptr;
}

// Grows a held block but never shrinks it, and rewrites the caller's pointer since the block may
// move. A pointer that no entry below top holds becomes null and yields 10.
int32_t buffer_resize(buffer *b, void **pblock, uint64_t size, int32_t kind) {
  bufferstack *s = stackof(b, kind);
  for (uint64_t i = s->top; i-- > 0;) {
    if (s->table[i].block == *pblock && *pblock) {
      int32_t st = buffer_reserveblock(b->owner, &s->table[i], size, kind == 1 ? 1 : 0);
      *pblock = s->table[i].block;
      return st;
    }
  }
  *pblock = nullptr;
  return 10;
}

void buffer_print(const buffer *b) {
  const char *heads[2] = {"Zeroed buffers\n", "None zeroed buffers buffers\n"};
  const int order[2] = {1, 0};
  for (int h = 0; h < 2; h++) {
    const bufferstack &s = b->stack[order[h]];
    std::printf("%s", heads[h]);
    std::printf("firstfree %lld\n", (long long)s.top);
    for (uint64_t i = 0; i < s.capacity; i++)
      std::printf("size %llu, data %p, inuse %d\n", (unsigned long long)s.table[i].size, s.table[i].block,
                  s.table[i].taken);
  }
  std::fflush(stdout);
}
