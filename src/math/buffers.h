// One aligned work buffer that an owner keeps in a record of its own and lends
// to one user at a time: created with a capacity, taken for a request, given
// back, freed.
#pragma once
#include <cstdint>

struct sysenv;

struct buffers {
  int32_t taken;      // 1 while lent out
  int32_t zero;       // the buffer was zeroed when created
  int64_t alignment;  // bytes
  int64_t capacity;   // usable bytes
  void *base;         // first aligned byte
  void *block;        // as allocated; NULL when there is none
};

// Room for count elements of size bytes at an alignment of align elements,
// zeroed when zero is set. Returns the block, NULL when memory ran out.
void *buffers_create(sysenv *sys, buffers *b, int64_t count, int64_t size, int64_t align, int32_t zero);
// The base for a request of count x size bytes, or NULL (with a message
// through the system's sinks) when that exceeds the capacity: a smaller buffer
// would be overrun by its user.
void *buffers_get(sysenv *sys, int64_t count, int64_t size, buffers *b);
void buffers_release(buffers *b);
// Frees the block; base, capacity and block become NULL and 0. Returns 0.
int32_t buffers_free(sysenv *sys, buffers *b);
