// Worker buffer pool: size classes, alignment, reuse, the shared list and
// concurrent use from the parallel workers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/parallel.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::FailAlloc;

sysenv *make(FailAlloc *fa = nullptr, int32_t debug = 10) {
  if (fa)
    return sysenv_create(1, debug, fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                         lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  return sysenv_create(1, debug, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Header fields before a block: class (int16), zero flag (int16), owner (int32).
int16_t class_of(void *p) {
  int16_t k;
  memcpy(&k, static_cast<char *>(p) - 24, 2);
  return k;
}

TEST(Bufenv, ClassesAlignmentAndReuse) {
  sysenv *sys = make();
  bufenv *pool = bufenv_create(sys, 64, 0);
  ASSERT_NE(pool, nullptr);
  void *z1 = bufenv_alloc(__FILE__, __LINE__, pool, 0);
  void *z2 = bufenv_alloc(__FILE__, __LINE__, pool, 0);
  EXPECT_NE(z1, nullptr);
  EXPECT_EQ(z1, z2);
  bufenv_free(__FILE__, __LINE__, pool, &z1);
  EXPECT_EQ(z1, nullptr);
  void *none = nullptr;
  bufenv_free(__FILE__, __LINE__, pool, &none);

  struct Case {
    uint64_t size;
    int16_t k;
  } cases[] = {{1, 7}, {40, 7}, {41, 8}, {168, 8}, {169, 9}, {1000, 11}, {1 << 20, 21}};
  for (auto c : cases) {
    void *p = bufenv_alloc(__FILE__, __LINE__, pool, c.size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    EXPECT_EQ(class_of(p), c.k) << c.size;
    memset(p, 0x5A, c.size);
    // Freed and asked again for any size of the same class: the same block, without a new allocation.
    uint64_t cur0, cur1, mx;
    sysenv_getmemusage(sys, &cur0, &mx);
    void *keep = p;
    bufenv_free(__FILE__, __LINE__, pool, &p);
    EXPECT_EQ(p, nullptr);
    p = bufenv_alloc(__FILE__, __LINE__, pool, c.size);
    sysenv_getmemusage(sys, &cur1, &mx);
    EXPECT_EQ(p, keep);
    EXPECT_EQ(cur0, cur1);
    bufenv_free(__FILE__, __LINE__, pool, &p);
  }
  // Sizes beyond every class fail cleanly.
  EXPECT_EQ(bufenv_alloc(__FILE__, __LINE__, pool, UINT64_MAX - 10), nullptr);
  bufenv_delete(&pool);
  EXPECT_EQ(pool, nullptr);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Bufenv, ZeroedPoolAndSharedList) {
  sysenv *sys = make();
  bufenv *pool = bufenv_create(sys, 64, 1);
  ASSERT_NE(pool, nullptr);
  auto *p = static_cast<unsigned char *>(bufenv_alloc(__FILE__, __LINE__, pool, 300));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 300; i++) ASSERT_EQ(p[i], 0);
  memset(p, 7, 300);
  // A block whose owner is another worker goes to the shared list, and the
  // next request of its class takes it over from there (contents kept).
  int32_t other = 1;
  memcpy(p - 24 + 4, &other, 4);
  void *vp = p;
  bufenv_free(__FILE__, __LINE__, pool, &vp);
  int k = class_of(p);
  EXPECT_EQ(static_cast<void *>(pool->shared[k]), static_cast<void *>(p - 24));
  EXPECT_EQ(pool->workers[1 * BUFENV_NUMCLASSES + k], nullptr);
  auto *q = static_cast<unsigned char *>(bufenv_alloc(__FILE__, __LINE__, pool, 290));
  EXPECT_EQ(q, p);
  EXPECT_EQ(pool->shared[k], nullptr);
  EXPECT_EQ(q[0], 7);
  EXPECT_EQ(q[299], 7);
  vp = q;
  bufenv_free(__FILE__, __LINE__, pool, &vp);
  EXPECT_EQ(static_cast<void *>(pool->workers[k]), static_cast<void *>(q - 24));
  bufenv_delete(&pool);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Bufenv, OutOfMemorySweep) {
  for (int64_t n = 1;; n++) {
    FailAlloc fa;
    sysenv *sys = make(&fa);
    ASSERT_NE(sys, nullptr);
    fa.fail_at = fa.count + n;
    bufenv *pool = bufenv_create(sys, 64, n % 2);
    void *a = nullptr, *b = nullptr;
    if (pool) {
      a = bufenv_alloc(__FILE__, __LINE__, pool, 100);
      b = bufenv_alloc(__FILE__, __LINE__, pool, 5000);
      bufenv_free(__FILE__, __LINE__, pool, &a);
      bufenv_free(__FILE__, __LINE__, pool, &b);
      bufenv_delete(&pool);
    }
    EXPECT_EQ(sysenv_delete(&sys), 0) << n;
    EXPECT_EQ(fa.live, 0) << n;
    if (!fa.failed) break;
  }
}

// Many workers allocate, fill, check and free blocks; half of the blocks are
// released by another iteration (often another worker) than the one that made them.
struct Shared {
  bufenv *pool;
  std::vector<void *> handoff;
  std::vector<uint64_t> sizes;
  std::atomic<int> bad{0};
};
void churn(int32_t i, void *d) {
  auto *s = static_cast<Shared *>(d);
  for (int r = 0; r < 20; r++) {
    uint64_t size = 1 + (uint64_t)((i * 37 + r * 101) % 3000);
    auto *p = static_cast<unsigned char *>(bufenv_alloc(__FILE__, __LINE__, s->pool, size));
    if (!p) {
      s->bad++;
      return;
    }
    memset(p, i & 0xFF, size);
    for (uint64_t j = 0; j < size; j += 97)
      if (p[j] != (i & 0xFF)) s->bad++;
    void *vp = p;
    bufenv_free(__FILE__, __LINE__, s->pool, &vp);
  }
  s->sizes[i] = 64 + (uint64_t)i % 500;
  s->handoff[i] = bufenv_alloc(__FILE__, __LINE__, s->pool, s->sizes[i]);
  memset(s->handoff[i], 1, s->sizes[i]);
}
void release(int32_t i, void *d) {
  auto *s = static_cast<Shared *>(d);
  int32_t j = (i * 7 + 3) % (int32_t)s->handoff.size();
  auto *p = static_cast<unsigned char *>(s->handoff[j]);
  if (p[0] != 1 || p[s->sizes[j] - 1] != 1) s->bad++;
  bufenv_free(__FILE__, __LINE__, s->pool, &s->handoff[j]);
}

TEST(Bufenv, ConcurrentWorkers) {
  for (int32_t workers : {1, 4, 8}) {
    ASSERT_EQ(parallel_setnumworkers(workers), 1);
    sysenv *sys = make(nullptr, 10);
    Shared s;
    s.pool = bufenv_create(sys, 64, 0);
    ASSERT_NE(s.pool, nullptr);
    for (int round = 0; round < 2; round++) {
      s.handoff.assign(400, nullptr);
      s.sizes.assign(400, 0);
      parallel_forint(1, 0, 400, 1, churn, &s);
      parallel_forint(1, 0, 400, 1, release, &s);  // 7 is prime to 400: every block once
      for (void *p : s.handoff) EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(s.bad.load(), 0);
    bufenv_delete(&s.pool);
    EXPECT_EQ(sysenv_delete(&sys), 0) << workers;
  }
}

}  // namespace
