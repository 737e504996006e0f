// Task scratch memory.
#include "lyrax/lrxres.h"
#include "lyrax/lyraxbuf.h"

#include "cpub/bufenv.h"
#include "cpub/sysenv.h"

namespace {

// Hands out task scratch memory in two ways. lyraxbuf_take and lyraxbuf_release recycle blocks
// through a pool of lists kept per element size: a node moves from the idle to the in-use list
// when taken and back when released. lyraxbuf_alloc and lyraxbuf_alloczeroed instead draw on the
// task's two buffer environments, buf and bufzero, and each has its own matching free. Requests
// pass a status along: once it is nonzero, later requests do nothing, so callers can make several
// and test once.
const char kTag[] = "src/lyrax/lyraxbuf";
constexpr int32_t kSizes = 9;  // element sizes 0 to 8 bytes

// A node owns its block and stays with it until both are freed. count is the size in elements the
// block was allocated with, which can exceed what the current holder asked for.
struct bufnode {
  uint64_t count;
  int32_t freemark;  // free the block on release (set by lyraxbuf_flush)
  int32_t kind;
  void *block;
  bufnode *next;
};

}  // namespace

// Heads 0-8 are the idle lists by element size, 9-17 the in-use lists.
struct lyraxbuf {
  // Just the next pointers of these nodes are used, as list heads; the zeroed allocation in
  // lyraxbuf_create makes all the lists start empty.
  bufnode head[2 * kSizes];
};

namespace {

// Returns a reference so that callers can relink the head itself. For 4-byte elements the idle
// list hangs on head[4] and the in-use list on head[13].
bufnode *&idle(lyraxbuf *pool, int32_t size) { return pool->head[size].next; }
bufnode *&inuse(lyraxbuf *pool, int32_t size) { return pool->head[kSizes + size].next; }

void freenode(lyraxtask *task, bufnode *node) {
  LRX_freedbgtask(task, node->block, kTag, __LINE__);
  LRX_freedbgtask(task, node, kTag, __LINE__);
}

void freeidle(lyraxtask *task, lyraxbuf *pool) {
  for (int32_t s = 0; s < kSizes; s++) {
    bufnode *node = idle(pool, s);
    while (node) {
      // The successor is read first because freenode releases the node that holds it.
      bufnode *next = node->next;
      freenode(task, node);
      node = next;
    }
    idle(pool, s) = nullptr;
  }
}

int32_t reportspace(lyraxtask *task, int32_t *status) {
  *status = lrxres_report_err_space(__FILE__, __LINE__, task);
  return *status;
}

}  // namespace

int32_t lyraxbuf_create(lyraxtask *task) {
  if (task->scratch) return 0;
  task->scratch = static_cast<lyraxbuf *>(LRX_callocdbgtask(task, 1, sizeof(lyraxbuf), kTag, __LINE__));
  return task->scratch ? 0 : LRX_RES_ERR_SPACE;
}

// Blocks still handed out must be released before this call, since lyraxbuf_release asserts that
// the pool exists.
int32_t lyraxbuf_delete(lyraxtask *task) {
  if (!task->scratch) return 0;
  freeidle(task, task->scratch);
  LRX_freedbgtask(task, task->scratch, kTag, __LINE__);
  task->scratch = nullptr;
  return 0;
}

int32_t lyraxbuf_flush(lyraxtask *task) {
  lyraxbuf *pool = task->scratch;
  if (!pool) return 0;
  // Blocks in use stay valid for their holders; the mark makes lyraxbuf_release free them instead
  // of putting them back on the idle list.
  for (int32_t s = 0; s < kSizes; s++)
    for (bufnode *node = inuse(pool, s); node; node = node->next) node->freemark = 1;
  freeidle(task, pool);
  return 0;
}

void lyraxbuf_take(const char *file, int32_t line, lyraxtask *task, uint64_t count, int32_t elemsize, int32_t kind,
                   void **out, int32_t *status) {
  *out = nullptr;
  if (*status != 0) return;
  sysenv_assert(task->sys, file, line, elemsize >= 0 && elemsize < kSizes);
  uint64_t bytes;
  if (__builtin_mul_overflow(count, (uint64_t)elemsize, &bytes)) {
    // A request that does not fit 64 bits cannot be met.
    reportspace(task, status);
    return;
  }
  // An empty request succeeds with a null block, even without a pool, and lyraxbuf_release accepts
  // that null in return.
  if (bytes == 0) return;
  lyraxbuf *pool = task->scratch;
  if (!pool) sysenv_fatalerror(task->sys, file, line, "No buffers is available");
  // The idle list is sorted by count: the first fit of the kind is the smallest.
  for (bufnode **link = &idle(pool, elemsize); *link; link = &(*link)->next) {
    bufnode *node = *link;
    // With idle counts 10, 50 and 200 of the right kind, a request for 40 gets the block of 50,
    // whose node keeps count 50. A reused block is not cleared, so its contents are whatever the
    // last holder left.
    if (node->count >= count && node->kind == kind) {
      *link = node->next;
      node->next = inuse(pool, elemsize);
      inuse(pool, elemsize) = node;
      *out = node->block;
      return;
    }
  }
  auto *node = static_cast<bufnode *>(LRX_callocdbgtask(task, 1, sizeof(bufnode), kTag, __LINE__));
  if (!node) {
    reportspace(task, status);
    return;
  }
  // The node is linked into the in-use list only after this allocation succeeds; on failure it is
  // freed and the pool is unchanged.
  node->block = LRX_callocdbgtask(task, count, (size_t)elemsize, kTag, __LINE__);
  if (!node->block) {
    LRX_freedbgtask(task, node, kTag, __LINE__);
    reportspace(task, status);
    return;
  }
  node->count = count;
  node->freemark = 0;
  node->kind = kind;
  node->next = inuse(pool, elemsize);
  inuse(pool, elemsize) = node;
  *out = node->block;
}

void lyraxbuf_takedims(const char *file, int32_t line, lyraxtask *task, int32_t m, int32_t n, int32_t elemsize,
                       int32_t kind, void **out, int32_t *status) {
  *out = nullptr;
  if (*status != 0) return;
  // Summed in 64 bits: m x maxnumcon + n x maxnumvar may exceed the int32 range.
  int64_t a, b, sum;
  // For m = 2, n = 1, maxnumcon = 100 and maxnumvar = 50 the request is 250 elements. A negative
  // total is refused here because the cast to unsigned below would turn it into a huge count.
  if (__builtin_mul_overflow((int64_t)m, (int64_t)task->maxnumcon, &a) ||
      __builtin_mul_overflow((int64_t)n, (int64_t)task->maxnumvar, &b) || __builtin_add_overflow(a, b, &sum) ||
      sum < 0) {
    reportspace(task, status);
    return;
  }
  lyraxbuf_take(file, line, task, (uint64_t)sum, elemsize, kind, out, status);
}

// elemsize must be the one the block was taken with, as only that in-use list is searched. The
// caller's pointer is not reset.
int32_t lyraxbuf_release(lyraxtask *task, int32_t elemsize, int32_t kind, void **block) {
  if (!block || !*block) return 0;
  lyraxbuf *pool = task->scratch;
  sysenv_assert(task->sys, __FILE__, __LINE__, pool != nullptr && elemsize >= 0 && elemsize < kSizes);
  bufnode *node = nullptr;
  for (bufnode **link = &inuse(pool, elemsize); *link; link = &(*link)->next) {
    if ((*link)->block == *block) {
      node = *link;
      *link = node->next;
      break;
    }
  }
  // Only a block handed out for this size and not yet released may come back.
  sysenv_assert(task->sys, __FILE__, __LINE__, node != nullptr);
  if (node->freemark) {
    freenode(task, node);
    return 0;
  }
  // The block takes the kind given at release, so a later lyraxbuf_take finds it under that kind,
  // whatever it was taken as.
  node->kind = kind;
  bufnode **link = &idle(pool, elemsize);
  // Keeps the idle list in ascending count, which the first-fit search relies on: releasing 40
  // into 10, 50 gives 10, 40, 50.
  if (node->count != 0)
    while (*link && (*link)->count < node->count) link = &(*link)->next;
  node->next = *link;
  *link = node;
  return 0;
}

void *lyraxbuf_alloc(const char *file, int32_t line, lyraxtask *task, uint64_t count, uint64_t elemsize,
                     int32_t *status) {
  if (*status != 0) return nullptr;
  uint64_t bytes;
  void *p = nullptr;
  // A byte count beyond 64 bits skips the allocation and leaves p null, so it is reported as out
  // of memory like a failed one.
  if (!__builtin_mul_overflow(count, elemsize, &bytes)) p = bufenv_alloc(file, line, task->buf, bytes);
  if (!p) reportspace(task, status);
  return p;
}

// Works as lyraxbuf_alloc does but draws on bufzero, so the block has to go back through
// lyraxbuf_freezeroed and not lyraxbuf_free.
void *lyraxbuf_alloczeroed(const char *file, int32_t line, lyraxtask *task, uint64_t count, uint64_t elemsize,
                           int32_t *status) {
  if (*status != 0) return nullptr;
  uint64_t bytes;
  void *p = nullptr;
  if (!__builtin_mul_overflow(count, elemsize, &bytes)) p = bufenv_alloc(file, line, task->bufzero, bytes);
  if (!p) reportspace(task, status);
  return p;
}

void lyraxbuf_free(const char *file, int32_t line, lyraxtask *task, void **block) {
  bufenv_free(file, line, task->buf, block);
  *block = nullptr;
}

void lyraxbuf_freezeroed(const char *file, int32_t line, lyraxtask *task, void **block) {
  bufenv_free(file, line, task->bufzero, block);
  *block = nullptr;
}
