// The work buffer stack: rounding of plans, the largest plan, LIFO slices,
// an empty plan, out of memory, and the fatal checks of push and pop.
#include <gtest/gtest.h>

#include <cstdio>

#include "cpub/sysenv.h"
#include "math/bufstack.h"
#include "support/mathfixture.h"
#include "support/testsupport.h"

namespace {

// Tests a work buffer stack that is used in two phases: plans are added up and closed by endplan,
// which keeps the largest total, and then alloc makes one block of that size for push and pop to
// slice. The fixture owns a sysenv with a fatal hook that prints to stderr, and destroys the stack
// before the sysenv it was created on. Failures in create and alloc are reported through a status
// that the caller passes along.
struct Stack {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  int32_t status = 0;
  bufstack *s = nullptr;
  Stack() {
    sysenv_setfatalhook(sys, nullptr, lyraxtest::mathfatal_tostderr);
    s = bufstack_create(sys, &status);
  }
  ~Stack() {
    bufstack_destroy(&s);
    sysenv_delete(&sys);
  }
};

TEST(BufStack, PlanRounding) {
  // bytes -> reserved
  const int64_t cases[][2] = {{0, 16}, {16, 32}, {17, 32}, {1, 16}, {32, 48}, {47, 48}};
  // The reserved size is (bytes / 16 + 1) * 16, so an exact multiple still gains 16: 16 gives 32,
  // and 47 gives 48.
  for (const auto &c : cases) {
    Stack t;
    ASSERT_EQ(t.status, 0);
    bufstack_plan(t.s, c[0]);
    EXPECT_EQ(t.s->plantotal, c[1]) << c[0];
  }
  Stack t;
  bufstack_planarray(t.s, 3, 17);
  // Each element is rounded by itself: 17 becomes 32, times 3 is 96. Rounding the product 51 would
  // give only 64.
  EXPECT_EQ(t.s->plantotal, 96);
}

TEST(BufStack, LargestPlanAndSlices) {
  Stack t;
  bufstack_plan(t.s, 80);  // 96
  bufstack_endplan(t.s);
  bufstack_plan(t.s, 40);
  bufstack_plan(t.s, 0);  // 48 + 16
  bufstack_endplan(t.s);
  // The second plan came to 64, so the first one stays the largest; endplan also starts the next
  // total from 0.
  EXPECT_EQ(t.s->maximum, 96);
  EXPECT_EQ(t.s->plantotal, 0);
  bufstack_alloc(t.s, &t.status);
  ASSERT_EQ(t.status, 0);
  ASSERT_NE(t.s->block, nullptr);
  // Each push of 40 takes 48, so the two fill the 96 bytes exactly.
  char *p = static_cast<char *>(bufstack_push(t.s, 40)), *q = static_cast<char *>(bufstack_push(t.s, 40));
  EXPECT_EQ(p, t.s->base);
  EXPECT_EQ(q, t.s->base + 48);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  EXPECT_EQ(t.s->offset, 96);
  // Pop is given the same byte count as its push, because the offset goes back by the rounded
  // size.
  bufstack_pop(t.s, 40);
  bufstack_pop(t.s, 40);
  EXPECT_EQ(t.s->offset, 0);
  bufstack_push(t.s, 8);
  bufstack_reset(t.s);
  EXPECT_EQ(t.s->offset, 0);
  // A second block for a larger plan.
  bufstack_plan(t.s, 200);
  bufstack_endplan(t.s);
  // The new plan reserves 208 bytes, so the push below would not fit in the old block of 96.
  bufstack_alloc(t.s, &t.status);
  ASSERT_EQ(t.status, 0);
  bufstack_push(t.s, 200);
}

TEST(BufStack, NoPlanNoBlock) {
  Stack t;
  bufstack_endplan(t.s);
  bufstack_alloc(t.s, &t.status);
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.s->block, nullptr);
  // A non-zero status on entry stops create and alloc.
  int32_t st = 1;
  EXPECT_EQ(bufstack_create(t.sys, &st), nullptr);
  bufstack_plan(t.s, 10);
  bufstack_endplan(t.s);
  bufstack_alloc(t.s, &st);
  EXPECT_EQ(t.s->block, nullptr);
  bufstack *none = nullptr;
  bufstack_destroy(&none);
  EXPECT_EQ(none, nullptr);
}

TEST(BufStack, OutOfMemory) {
  // k = 1 fails the allocation in create, k = 2 the one for the block in alloc.
  for (int64_t k = 1; k <= 2; ++k) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    fa.fail_at = fa.count + k;
    int32_t st = 0;
    bufstack *s = bufstack_create(sys, &st);
    if (k == 1) {
      EXPECT_EQ(st, 1);
      EXPECT_EQ(s, nullptr);
    } else {
      ASSERT_EQ(st, 0);
      bufstack_plan(s, 100);
      bufstack_endplan(s);
      bufstack_alloc(s, &st);
      EXPECT_EQ(st, 1);
      EXPECT_EQ(s->block, nullptr);
    }
    fa.fail_at = 0;
    // For k = 1 the pointer is null here, which destroy has to accept.
    bufstack_destroy(&s);
    EXPECT_EQ(sysenv_delete(&sys), 0);
    EXPECT_EQ(fa.live, 0);
  }
}

TEST(BufStackDeath, PushPastTheEndAndPopBelowZero) {
  // The plan of 40 reserves 48 and the first push uses all of it, so even 8 more bytes, rounded to
  // 16, go past the end.
  EXPECT_DEATH(
      {
        Stack t;
        bufstack_plan(t.s, 40);
        bufstack_endplan(t.s);
        bufstack_alloc(t.s, &t.status);
        bufstack_push(t.s, 40);
        bufstack_push(t.s, 8);
      },
      "Assertion failed");
  // The push took 16 bytes but the pop returns 48, which would bring the offset to -32.
  EXPECT_DEATH(
      {
        Stack t;
        bufstack_plan(t.s, 40);
        bufstack_endplan(t.s);
        bufstack_alloc(t.s, &t.status);
        bufstack_push(t.s, 8);
        bufstack_pop(t.s, 40);
      },
      "Assertion failed");
}

}  // namespace
