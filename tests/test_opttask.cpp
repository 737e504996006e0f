// Heap records of the linear problem: arrays made zeroed, everything released, no leak when memory
// runs short.
#include <gtest/gtest.h>

#include "cpub/sysenv.h"
#include "optimize/opttask.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::FailAlloc;

TEST(Opttask, CreateAndDestroy) {
  sysenv *sys = sysenv_create(1, 10, nullptr, nullptr, nullptr, nullptr, nullptr);
  opttask *t = opttask_create(sys, 3, 2);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->numcon, 3);
  EXPECT_EQ(t->maxnumvar, 2);
  EXPECT_EQ(t->a, nullptr);
  EXPECT_EQ(t->menv, nullptr);
  EXPECT_EQ(t->cfix, 0.0);
  for (int i = 0; i < 3; i++) EXPECT_EQ(t->buc[i], 0.0);
  for (int j = 0; j < 2; j++) EXPECT_EQ(t->bkx[j], 0);
  opttask_destroy(&t);
  EXPECT_EQ(t, nullptr);
  // The first call set t to null, and a second call on a null record must do nothing.
  opttask_destroy(&t);
  // Sizes of zero must still give a record, since null is the sign of a failed allocation.
  opttask *e = opttask_create(sys, 0, 0);
  ASSERT_NE(e, nullptr);
  opttask_destroy(&e);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

TEST(Opttask, FailingAllocations) {
  for (int64_t k = 1;; k++) {
    FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    // Counting from the requests already made keeps the environment itself out of the failures, so
    // k = 1 hits the first request of opttask_create.
    fa.fail_at = fa.count + k;
    opttask *t = opttask_create(sys, 4, 5);
    EXPECT_EQ(t == nullptr, fa.failed);
    opttask_destroy(&t);
    EXPECT_EQ(sysenv_delete(&sys), 0);
    EXPECT_EQ(fa.live, 0);
    // The first k at which nothing failed lies past the last request, so each one has been made to
    // fail once.
    if (!fa.failed) break;
  }
}

}  // namespace
