// Worker buffer pool: per-worker free lists by power-of-two size class.
#include "cpub/bufenv.h"

#include "cpub/parallel.h"

// The header directly before every block handed out (24 bytes).
struct bufenv_block {
  int16_t sizeclass;   // the underlying allocation has 2^sizeclass bytes
  int16_t zeroed;      // the pool's zero flag when the block was made
  int32_t owner;       // worker whose list the block returns to
  void *raw;           // the underlying allocation
  bufenv_block *next;  // next block on a free list, null while handed out
};
static_assert(sizeof(bufenv_block) == 24, "block header must be 24 bytes");

namespace {

constexpr uint64_t kHeader = sizeof(bufenv_block);

// Smallest k with 2^k >= alignment + size + header; -1 when no class fits.
int32_t class_of(const bufenv *pool, uint64_t size) {
  uint64_t total;
  if (__builtin_add_overflow(size, (uint64_t)pool->alignment + kHeader, &total)) return -1;
  if (total > (UINT64_C(1) << 63)) return -1;
  // The bit length of total - 1 (total is at least the header, so above 1):
  // the solver's factorizations ask for a block per supernode, and a loop
  // over the classes was a tenth of the pool's cost there.
  return 64 - __builtin_clzll(total - 1);
}

bufenv_block *header_of(void *p) { return reinterpret_cast<bufenv_block *>(static_cast<char *>(p) - kHeader); }

void lock(bufenv *pool) { SYSENV_ASSERT(pool->sys, pthread_mutex_lock(&pool->mutex) == 0); }
void unlock(bufenv *pool) { SYSENV_ASSERT(pool->sys, pthread_mutex_unlock(&pool->mutex) == 0); }

void release_list(sysenv *sys, bufenv_block *b) {
  while (b) {
    bufenv_block *next = b->next;
    sysenv_free(sys, __FILE__, __LINE__, b->raw);
    b = next;
  }
}

}  // namespace

bufenv *bufenv_create(sysenv *sys, int64_t alignment, int32_t zeroed) {
  // Headers hold pointers, so blocks are at least 8-byte aligned.
  if (alignment < 8) alignment = 8;
  if ((alignment & (alignment - 1)) != 0 || alignment > (INT64_C(1) << 40)) return nullptr;
  bufenv *pool = SYSENV_CALLOC(sys, bufenv, 1);
  if (!pool) return nullptr;
  pool->sys = sys;
  pool->alignment = alignment;
  pool->zeroed = zeroed ? 1 : 0;
  pool->maxworkers = BUFENV_MAXWORKERS;
  SYSENV_ASSERT(sys, pthread_mutex_init(&pool->mutex, nullptr) == 0);
  for (int32_t k = 0; k < BUFENV_NUMCLASSES; k++) pool->shared[k] = nullptr;
  pool->workers = SYSENV_CALLOC(sys, bufenv_block *, (uint64_t)BUFENV_MAXWORKERS * BUFENV_NUMCLASSES);
  if (!pool->workers) {
    pool->maxworkers = 0;
    bufenv_delete(&pool);
    return nullptr;
  }
  return pool;
}

void bufenv_delete(bufenv **ppool) {
  bufenv *pool = *ppool;
  if (!pool) return;
  sysenv *sys = pool->sys;
  for (int32_t k = 0; k < BUFENV_NUMCLASSES; k++) release_list(sys, pool->shared[k]);
  if (pool->workers) {
    for (int64_t i = 0; i < (int64_t)pool->maxworkers * BUFENV_NUMCLASSES; i++) release_list(sys, pool->workers[i]);
    SYSENV_FREE(sys, pool->workers);
  }
  pthread_mutex_destroy(&pool->mutex);
  SYSENV_FREE(sys, pool);
  *ppool = nullptr;
}

void *bufenv_alloc(const char *file, int32_t line, bufenv *pool, uint64_t size) {
  if (size == 0) return &pool->anchor;
  int32_t k = class_of(pool, size);
  if (k < 0) return nullptr;
  int32_t w = parallel_getworkerid();
  if (w < 0 || w >= pool->maxworkers)
    sysenv_fatalerror(pool->sys, file, line, "Invalid worker id. wid: %d max_num_workers: %d\n", w,
                      BUFENV_MAXWORKERS);
  bufenv_block **head = &pool->workers[(int64_t)w * BUFENV_NUMCLASSES + k];
  if (!*head) {
    lock(pool);
    bufenv_block *b = pool->shared[k];
    if (b) pool->shared[k] = b->next;
    unlock(pool);
    if (b) {
      b->owner = w;
      b->next = nullptr;
      *head = b;
    }
  }
  if (!*head) {
    uint64_t bytes = UINT64_C(1) << k;
    void *raw = pool->zeroed ? sysenv_calloc(pool->sys, file, line, 1, bytes) : sysenv_alloc(pool->sys, file, line, 1, bytes);
    if (!raw) return nullptr;
    uintptr_t r = reinterpret_cast<uintptr_t>(raw);
    uintptr_t a = (uintptr_t)pool->alignment;
    auto *b = reinterpret_cast<bufenv_block *>(r + a - ((r + kHeader) % a));
    b->sizeclass = (int16_t)k;
    b->zeroed = pool->zeroed;
    b->owner = w;
    b->raw = raw;
    b->next = nullptr;
    *head = b;
  }
  bufenv_block *b = *head;
  // The checks call the reporter only when one fails: the factorizations
  // take a block per supernode, and the calls were a quarter of the pool's
  // cost there.
  if ((pool->zeroed && !b->zeroed) || b->sizeclass != k || b->owner != w) SYSENV_ASSERT(pool->sys, false);
  *head = b->next;
  b->next = nullptr;
  return reinterpret_cast<char *>(b) + kHeader;
}

void bufenv_free(const char *file, int32_t line, bufenv *pool, void *pblock) {
  void **pp = static_cast<void **>(pblock);
  void *p = *pp;
  if (!p || p == &pool->anchor) {
    *pp = nullptr;
    return;
  }
  int32_t w = parallel_getworkerid();
  bufenv_block *b = header_of(p);
  if ((b->zeroed != 0) != (pool->zeroed != 0) || b->sizeclass < 0 || b->sizeclass >= BUFENV_NUMCLASSES)
    sysenv_assert(pool->sys, file, line, 0);
  if (b->owner == w && w >= 0 && w < pool->maxworkers) {
    bufenv_block **head = &pool->workers[(int64_t)w * BUFENV_NUMCLASSES + b->sizeclass];
    b->next = *head;
    *head = b;
  } else {
    lock(pool);
    b->next = pool->shared[b->sizeclass];
    pool->shared[b->sizeclass] = b;
    unlock(pool);
  }
  *pp = nullptr;
}
