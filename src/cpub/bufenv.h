// Worker buffer pool: reusable scratch blocks in 65 power-of-two size classes,
// one set of free lists per parallel worker, so that a worker allocates and
// releases without a lock. A block released by a worker other than its owner
// goes to a shared list under the pool's mutex and is taken from there by the
// next worker that needs its class. Blocks go back to the system only when the
// pool is deleted.
#pragma once
#include <pthread.h>

#include <cstdint>

#include "cpub/sysenv.h"

constexpr int32_t BUFENV_NUMCLASSES = 65;
constexpr int32_t BUFENV_MAXWORKERS = 512;

struct bufenv_block;

struct bufenv {
  sysenv *sys;
  int32_t anchor;          // its address is handed out for requests of 0 bytes
  int32_t maxworkers;
  int64_t alignment;
  int16_t zeroed;          // fresh blocks come from zeroed memory
  bufenv_block **workers;  // maxworkers rows of BUFENV_NUMCLASSES list heads
  pthread_mutex_t mutex;   // guards the shared lists
  bufenv_block *shared[BUFENV_NUMCLASSES];
};

// alignment: a power of two of at least 1; zeroed: 1 for zeroed fresh blocks.
bufenv *bufenv_create(sysenv *sys, int64_t alignment, int32_t zeroed);
void bufenv_delete(bufenv **ppool);
void *bufenv_alloc(const char *file, int32_t line, bufenv *pool, uint64_t size);
// pblock: address of the block pointer, set to NULL.
void bufenv_free(const char *file, int32_t line, bufenv *pool, void *pblock);

#define BUFENV_ALLOC(pool, size) bufenv_alloc(__FILE__, __LINE__, (pool), (size))
#define BUFENV_FREE(pool, pblock) bufenv_free(__FILE__, __LINE__, (pool), (pblock))
