// Work buffer stack: scratch memory planned once and taken without allocating.
// In the planning phase a caller lists every sequence of buffers it will take
// (each closed by bufstack_endplan); the stack keeps the largest total, and one
// aligned block of that size is allocated. In the use phase slices are pushed
// and popped in last-in-first-out order; only the offset moves.
//
// A request of n bytes occupies n + (16 - n mod 16) bytes, in the plan and in
// use alike, so a plan listing the same requests reserves exactly enough (a
// multiple of 16 takes one whole extra unit: 32 bytes take 48).
#pragma once
#include <cstdint>

struct sysenv;

struct bufstack {
  sysenv *sys;
  int64_t maximum;    // largest plan total seen, the size of the block
  int64_t plantotal;  // bytes of the plan being built
  int64_t alignment;  // 16
  char *base;         // first aligned byte of the block; NULL until the block exists
  void *block;        // the block as allocated
  int64_t offset;     // bytes handed out
};

// NULL without doing anything when *status is non-zero; sets it to 1 when
// memory runs out.
bufstack *bufstack_create(sysenv *sys, int32_t *status);
void bufstack_plan(bufstack *s, int64_t n);
void bufstack_planarray(bufstack *s, int64_t count, int64_t size);
void bufstack_endplan(bufstack *s);
// Allocates the block of the planned maximum (nothing when *status is
// non-zero; a maximum of 0 makes no block and is no failure). A block of an
// earlier call is freed first.
void bufstack_alloc(bufstack *s, int32_t *status);
void *bufstack_push(bufstack *s, int64_t n);
void bufstack_pop(bufstack *s, int64_t n);
void bufstack_reset(bufstack *s);
void bufstack_destroy(bufstack **s);
