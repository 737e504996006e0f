// Task scratch memory: reuse by size and kind, flush, sticky status,
// 64-bit sizing, buffer-pool forwarding and out-of-memory handling.
#include <gtest/gtest.h>

#include <cstdint>

#include "lyrax.h"
#include "lyrax/lyraxbuf.h"
#include "lyrax/lyraxrec.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LRX_makeenv(&env, ""), 0);  // tracked memory: leaks show in the deletion status
    ASSERT_EQ(LRX_makeemptytask(env, &task), 0);
  }
  void TearDown() override {
    EXPECT_EQ(LRX_deletetask(&task), 0);
    EXPECT_EQ(LRX_deleteenv(&env), 0);
  }
  void *take(uint64_t count, int32_t size, int32_t kind, int32_t *status) {
    void *p = nullptr;
    lyraxbuf_take(__FILE__, __LINE__, task, count, size, kind, &p, status);
    return p;
  }
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
};

TEST_F(Scratch, ReuseBySizeAndKind) {
  int32_t st = 0;
  void *a = take(10, 4, 0, &st);
  ASSERT_NE(a, nullptr);
  lyraxbuf_release(task, 4, 0, &a);
  void *b = take(5, 4, 0, &st);
  EXPECT_EQ(b, a);  // the idle 10-element block serves 5
  void *c = take(5, 4, 1, &st);
  EXPECT_NE(c, a);  // other kind: a new block
  void *d = take(5, 8, 0, &st);
  EXPECT_NE(d, a);  // other size: a new block
  EXPECT_EQ(st, 0);
  lyraxbuf_release(task, 4, 0, &b);
  lyraxbuf_release(task, 4, 1, &c);
  lyraxbuf_release(task, 8, 0, &d);
}

TEST_F(Scratch, SmallestAdequateBlockAndZeroCount) {
  int32_t st = 0;
  void *b8 = take(8, 4, 0, &st), *b20 = take(20, 4, 0, &st);
  lyraxbuf_release(task, 4, 0, &b20);
  lyraxbuf_release(task, 4, 0, &b8);
  void *got = take(9, 4, 0, &st);
  EXPECT_EQ(got, b20);
  void *got2 = take(3, 4, 0, &st);
  EXPECT_EQ(got2, b8);
  EXPECT_EQ(take(0, 4, 0, &st), nullptr);
  EXPECT_EQ(take(10, 0, 0, &st), nullptr);
  EXPECT_EQ(st, 0);
  void *none = nullptr;
  EXPECT_EQ(lyraxbuf_release(task, 4, 0, &none), 0);
  lyraxbuf_release(task, 4, 0, &got);
  lyraxbuf_release(task, 4, 0, &got2);
}

TEST_F(Scratch, FlushFreesIdleAndMarksInUse) {
  int32_t st = 0;
  void *idle = take(16, 8, 0, &st), *busy = take(32, 8, 0, &st);
  lyraxbuf_release(task, 8, 0, &idle);
  lyraxbuf_flush(task);
  // The busy block is freed on release, not kept: a new request gets fresh memory.
  lyraxbuf_release(task, 8, 0, &busy);
  LRXint64t inuse = 0, before = 0;
  LRX_getmemusagetask(task, &before, nullptr);
  void *again = take(32, 8, 0, &st);
  LRX_getmemusagetask(task, &inuse, nullptr);
  EXPECT_GT(inuse, before);  // a fresh allocation was needed
  lyraxbuf_release(task, 8, 0, &again);
}

TEST_F(Scratch, StickyStatusAndOverflow) {
  int32_t st = 0;
  // The sum of the dimension sizes is computed in 64 bits.
  task->maxnumcon = 2000000000;
  task->maxnumvar = 2000000000;
  void *p = nullptr;
  lyraxbuf_takedims(__FILE__, __LINE__, task, 1, 1, 0, 0, &p, &st);
  EXPECT_EQ(st, 0);  // size 0: nothing to allocate, but the count did not wrap to an error
  EXPECT_EQ(take(UINT64_MAX / 2, 8, 0, &st), nullptr);
  EXPECT_EQ(st, LRX_RES_ERR_SPACE);  // an overflowing size is out of space
  st = 0;
  lyraxbuf_takedims(__FILE__, __LINE__, task, INT32_MAX, INT32_MAX, 8, 0, &p, &st);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(st, LRX_RES_ERR_SPACE);
  task->maxnumcon = 0;
  task->maxnumvar = 0;
  // A set status makes every request hand out NULL without touching the pool.
  EXPECT_EQ(take(4, 4, 0, &st), nullptr);
  EXPECT_EQ(lyraxbuf_alloc(__FILE__, __LINE__, task, 4, 4, &st), nullptr);
  EXPECT_EQ(st, LRX_RES_ERR_SPACE);
  LRXrescodee last = 0;
  LRX_getlasterror(task, &last, 0, nullptr, nullptr);
  EXPECT_EQ(last, LRX_RES_ERR_SPACE);
}

TEST_F(Scratch, BufferPoolForwarding) {
  int32_t st = 0;
  auto *z = static_cast<int64_t *>(lyraxbuf_alloczeroed(__FILE__, __LINE__, task, 100, 8, &st));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 100; i++) ASSERT_EQ(z[i], 0);
  auto *p = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, 50, 8, &st));
  ASSERT_NE(p, nullptr);
  p[49] = 1.0;
  EXPECT_EQ(st, 0);
  void *pz = z, *pp = p;
  lyraxbuf_freezeroed(__FILE__, __LINE__, task, &pz);
  lyraxbuf_free(__FILE__, __LINE__, task, &pp);
  EXPECT_EQ(pz, nullptr);
  EXPECT_EQ(pp, nullptr);
}

TEST(ScratchOom, TakeUnderFailingAllocations) {
  for (int64_t n = 1; n <= 4; n++) {
    lyraxtest::FailAlloc fa;
    LRXenv_t env = nullptr;
    LRXtask_t task = nullptr;
    ASSERT_EQ(lyraxtest::makeenvfailing(&env, &fa), 0);
    ASSERT_EQ(LRX_makeemptytask(env, &task), 0);
    fa.fail_at = fa.count + n;
    int32_t st = 0;
    void *a = nullptr, *b = nullptr;
    lyraxbuf_take(__FILE__, __LINE__, task, 10, 4, 0, &a, &st);
    lyraxbuf_take(__FILE__, __LINE__, task, 10, 8, 0, &b, &st);
    if (n <= 4) EXPECT_EQ(st, LRX_RES_ERR_SPACE) << n;
    lyraxbuf_release(task, 4, 0, &a);
    lyraxbuf_release(task, 8, 0, &b);
    fa.fail_at = 0;
    EXPECT_EQ(LRX_deletetask(&task), 0);
    EXPECT_EQ(LRX_deleteenv(&env), 0);
    EXPECT_EQ(fa.live, 0);
  }
}

}  // namespace
