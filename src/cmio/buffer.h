// Two stacks of cached scratch blocks: kind 0 blocks come back as their last
// holder left them, kind 1 blocks are kept all zero between holders.
#pragma once
#include <cstdint>

#include "cmio/mem.h"

struct bufferentry {
  void *block;    // owned by the stack; null until first used
  uint64_t size;  // bytes allocated for the block
  int32_t kind;   // 0 or 1
  int32_t taken;  // 1 while a caller holds the block
};

struct bufferstack {
  bufferentry *table;
  uint64_t capacity;
  uint64_t top;
};

struct buffer {
  mem *owner;
  bufferstack stack[2];  // [0] plain, [1] zeroed
};

int32_t buffer_create(mem *m, buffer **out);
void buffer_free(mem *m, buffer **pb);
int32_t buffer_get(buffer *b, void **out, uint64_t size, int32_t kind, const char *file, int32_t line);
void buffer_release(buffer *b, void **pblock, int32_t kind, const char *file, int32_t line);
int32_t buffer_reserveblock(mem *m, bufferentry *e, uint64_t size, int32_t kind);
int32_t buffer_resize(buffer *b, void **pblock, uint64_t size, int32_t kind);
void buffer_print(const buffer *b);

#define BUFFER_GET(b, p, bytes, kind) buffer_get((b), (void **)&(p), (bytes), (kind), __FILE__, __LINE__)
#define BUFFER_RELEASE(b, p, kind) buffer_release((b), (void **)&(p), (kind), __FILE__, __LINE__)
