// Sparse symmetric matrices handed to a task: checks, dropping of small
// entries, read-back by index, and out-of-memory sweeps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lyrax.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using Task = lyraxtest::TestTask;

// Indices are handed out in append order from zero, so after the two appends 0 and 1 are valid,
// while -1 and 2 give the two range errors.
TEST(LyraxSymMat, AppendAndReadBack) {
  Task t;
  int32_t si[2] = {0, 1}, sj[2] = {0, 0};
  double sv[2] = {1.0, 0.5};
  int64_t idx = -1, num = -1;
  ASSERT_EQ(LRX_getnumsymmat(t.task, &num), 0);
  EXPECT_EQ(num, 0);
  ASSERT_EQ(LRX_appendsparsesymmat(t.task, 2, 2, si, sj, sv, &idx), 0);
  EXPECT_EQ(idx, 0);
  // A matrix without entries may come with null arrays, and it still takes up an index of its own.
  ASSERT_EQ(LRX_appendsparsesymmat(t.task, 3, 0, nullptr, nullptr, nullptr, &idx), 0);
  EXPECT_EQ(idx, 1);
  int32_t dim = -1, type = -1;
  int64_t nz = -1;
  ASSERT_EQ(LRX_getsymmatinfo(t.task, 0, &dim, &nz, &type), 0);
  EXPECT_EQ(dim, 2);
  EXPECT_EQ(nz, 2);
  EXPECT_EQ(type, LRX_SYMMAT_TYPE_SPARSE);
  int32_t gi[2], gj[2];
  double gv[2];
  ASSERT_EQ(LRX_getsparsesymmat(t.task, 0, 2, gi, gj, gv), 0);
  EXPECT_EQ(gi[1], 1);
  EXPECT_EQ(gj[1], 0);
  EXPECT_EQ(gv[1], 0.5);
  // Matrix 0 holds two entries, so room for one is refused with an error instead of a shortened
  // list.
  EXPECT_EQ(LRX_getsparsesymmat(t.task, 0, 1, gi, gj, gv), LRX_RES_ERR_MAX_LEN_IS_TOO_SMALL);
  EXPECT_EQ(LRX_getsymmatinfo(t.task, -1, &dim, &nz, &type), LRX_RES_ERR_INDEX_IS_TOO_SMALL);
  EXPECT_EQ(LRX_getsymmatinfo(t.task, 2, &dim, &nz, &type), LRX_RES_ERR_INDEX_IS_TOO_LARGE);

  // An entry at or below the drop tolerance is accepted and not stored.
  double tiny[2] = {1e-30, 2.0};
  // Entry (0,0) with 1e-30 is dropped, so the surviving (1,0) entry with 2.0 moves up to position
  // 0 on read-back.
  ASSERT_EQ(LRX_appendsparsesymmat(t.task, 2, 2, si, sj, tiny, &idx), 0);
  ASSERT_EQ(LRX_getsymmatinfo(t.task, idx, nullptr, &nz, nullptr), 0);
  EXPECT_EQ(nz, 1);
  ASSERT_EQ(LRX_getsparsesymmat(t.task, idx, 1, gi, gj, gv), 0);
  EXPECT_EQ(gi[0], 1);
  EXPECT_EQ(gv[0], 2.0);
}

TEST(LyraxSymMat, RejectsBadTriplets) {
  struct Case {
    int32_t dim;
    std::vector<int32_t> i, j;
    std::vector<double> v;
    int32_t want;
  } cases[] = {
      {2, {0}, {1}, {1.0}, LRX_RES_ERR_SYM_MAT_NOT_LOWER_TRINGULAR},
      {2, {2}, {0}, {1.0}, LRX_RES_ERR_SYM_MAT_INVALID_ROW_INDEX},
      {2, {1}, {-1}, {1.0}, LRX_RES_ERR_SYM_MAT_INVALID_COL_INDEX},
      {2, {1, 1}, {0, 0}, {1.0, 2.0}, LRX_RES_ERR_SYM_MAT_DUPLICATE},
      {3, {2, 1, 2}, {0, 1, 0}, {1.0, 2.0, 3.0}, LRX_RES_ERR_SYM_MAT_DUPLICATE},
      {2, {0}, {0}, {NAN}, LRX_RES_ERR_SYM_MAT_INVALID_VALUE},
      {2, {0}, {0}, {INFINITY}, LRX_RES_ERR_SYM_MAT_INVALID_VALUE},
      {2, {0}, {0}, {1e300}, LRX_RES_ERR_SYM_MAT_HUGE},
      // After the first error the later entries still get the index checks.
      {2, {0, 0}, {0, 1}, {NAN, 1.0}, LRX_RES_ERR_SYM_MAT_NOT_LOWER_TRINGULAR},
  };
  // Each case gets a fresh task, so a count of 0 proves that the refused matrix left nothing
  // behind.
  for (auto &c : cases) {
    Task t;
    int64_t idx = -7, num = -1;
    EXPECT_EQ(LRX_appendsparsesymmat(t.task, c.dim, (int64_t)c.i.size(), c.i.data(), c.j.data(), c.v.data(), &idx),
              c.want);
    // The output index keeps its starting value when the append is refused.
    EXPECT_EQ(idx, -7);
    LRX_getnumsymmat(t.task, &num);
    EXPECT_EQ(num, 0);
  }
}

TEST(LyraxSymMat, ListStopsAtTheFirstBadMatrix) {
  Task t;
  int32_t dims[2] = {2, 2};
  int64_t nz[2] = {1, 1}, idx[2] = {-1, -1}, num;
  // The triplets of all matrices lie end to end, cut up by nz: matrix 0 takes (1,0), matrix 1
  // takes (0,1), which is above the diagonal. Matrix 0 stays appended with its index written, and
  // idx[1] is untouched.
  int32_t si[2] = {1, 0}, sj[2] = {0, 1};
  double sv[2] = {1.0, 1.0};
  EXPECT_EQ(LRX_appendsparsesymmatlist(t.task, 2, dims, nz, si, sj, sv, idx), LRX_RES_ERR_SYM_MAT_NOT_LOWER_TRINGULAR);
  EXPECT_EQ(idx[0], 0);
  EXPECT_EQ(idx[1], -1);
  LRX_getnumsymmat(t.task, &num);
  EXPECT_EQ(num, 1);
}

TEST(LyraxSymMat, OutOfMemorySweep) {
  for (int64_t n = 1; n < 200; n++) {
    lyraxtest::FailAlloc fa;
    LRXenv_t env = nullptr;
    LRXtask_t task = nullptr;
    if (lyraxtest::makeenvfailing(&env, &fa) == 0 &&
        LRX_maketask(env, 0, 0, &task) == 0) {
      // The failure point counts on from the allocations already made, so it falls in the appends
      // and not in the set-up.
      fa.fail_at = fa.count + n;
      int32_t si[3] = {1, 0, 1}, sj[3] = {0, 0, 0};
      double sv[3] = {1.0, 2.0, 3.0};
      int64_t idx = -1, num = -1;
      int32_t r = LRX_appendsparsesymmat(task, 2, 2, si, sj, sv, &idx);
      EXPECT_TRUE(r == 0 || r == LRX_RES_ERR_SPACE) << r;
      // The same arrays read to length 3 repeat entry (1,0). Memory may run out before the
      // duplicate is found, so both codes are accepted.
      r = LRX_appendsparsesymmat(task, 2, 3, si, sj, sv, &idx);
      EXPECT_TRUE(r == LRX_RES_ERR_SYM_MAT_DUPLICATE || r == LRX_RES_ERR_SPACE) << r;
      LRX_getnumsymmat(task, &num);
      // Only the first append can succeed, hence at most one matrix.
      EXPECT_LE(num, 1);
    }
    LRX_deletetask(&task);
    LRX_deleteenv(&env);
    // The live count is meaningful only after both the task and the environment are gone.
    EXPECT_EQ(fa.live, 0) << "fail at " << n;
  }
}

}  // namespace
