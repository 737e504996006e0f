// The constraint matrix interface: checks, every put and get form, and random
// problems loaded through different paths that must read back identically.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cpub/spmat.h"
#include "lyrax.h"
#include "lyrax/lyraxa.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsol.h"
#include "support/testtask.h"

namespace {

using Task = lyraxtest::TestTask;

// One task is carried through the whole test, so the order of the calls matters: the tolerance of
// 0.5 set near the end still holds for the list puts that follow, whose values 2.0 and 3.0 lie
// above it.
TEST(LyraxA, ElementPutsAndTruncation) {
  Task t;
  ASSERT_EQ(LRX_appendcons(t, 2), 0);
  ASSERT_EQ(LRX_appendvars(t, 3), 0);
  ASSERT_EQ(LRX_putaij(t, 0, 1, 3.0), 0);
  ASSERT_EQ(LRX_putaij(t, 0, 1, 4.0), 0);  // the later value wins
  double a;
  LRX_getaij(t, 0, 1, &a);
  EXPECT_EQ(a, 4.0);
  int32_t nz;
  LRX_getarownumnz(t, 0, &nz);
  EXPECT_EQ(nz, 1);
  ASSERT_EQ(LRX_putaij(t, 0, 1, 1e-13), 0);  // at or below the tolerance: removed
  LRX_getaij(t, 0, 1, &a);
  EXPECT_EQ(a, 0.0);
  LRX_getarownumnz(t, 0, &nz);
  EXPECT_EQ(nz, 0);
  // Two rows and three columns exist, so row 2 is one past the last row and column -1 lies before
  // the first. Each side of the range has its own code.
  EXPECT_EQ(LRX_putaij(t, 2, 0, 1.0), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  EXPECT_EQ(LRX_putaij(t, 0, -1, 1.0), LRX_RES_ERR_INDEX_IS_TOO_SMALL);
  EXPECT_EQ(LRX_putaij(t, 0, 0, std::numeric_limits<double>::quiet_NaN()), LRX_RES_ERR_INVALID_AIJ);
  double huge;
  // The limits are read from the task's own parameters, so the test follows their current values.
  // The huge limit is inclusive: a value equal to it is refused.
  huge = static_cast<lyraxtask *>(t.task)->dpar[LRX_DPAR_DATA_TOL_AIJ_HUGE];
  EXPECT_EQ(LRX_putaij(t, 0, 0, huge), LRX_RES_ERR_HUGE_AIJ);
  double large;
  large = static_cast<lyraxtask *>(t.task)->dpar[LRX_DPAR_DATA_TOL_AIJ_LARGE];
  // A value at the large limit is stored, and the call returns 0; the warning shows only through
  // last(). The minus sign checks that the size of the value is compared, not the signed value.
  ASSERT_EQ(LRX_putaij(t, 0, 0, -large), 0);
  EXPECT_EQ(t.last(), LRX_RES_WRN_LARGE_AIJ);
  LRX_getaij(t, 0, 0, &a);
  EXPECT_EQ(a, -large);
  // Truncation tolerance.
  EXPECT_EQ(LRX_putatruncatetol(t, 9.99e-15), LRX_RES_ERR_TOO_SMALL_A_TRUNCATION_VALUE);
  // NaN compares false with any number, so a plain less-than test on the tolerance would let it
  // through. It must be refused like a value that is too small.
  EXPECT_EQ(LRX_putatruncatetol(t, std::numeric_limits<double>::quiet_NaN()),
            LRX_RES_ERR_TOO_SMALL_A_TRUNCATION_VALUE);
  // The lower limit itself is allowed: 1e-14 is accepted where 9.99e-15 was refused above.
  ASSERT_EQ(LRX_putatruncatetol(t, 1e-14), 0);
  ASSERT_EQ(LRX_putaij(t, 1, 2, 0.5), 0);
  ASSERT_EQ(LRX_putatruncatetol(t, 0.5), 0);  // raising it removes 0.5
  LRX_getaij(t, 1, 2, &a);
  EXPECT_EQ(a, 0.0);
  double tol;
  LRX_getatruncatetol(t, &tol);
  EXPECT_EQ(tol, 0.5);
  // List puts: num = 0 on a null task, a list with a repeated position.
  EXPECT_EQ(LRX_putaijlist(nullptr, 0, nullptr, nullptr, nullptr), 0);
  // Both entries name position (1, 0). As with single puts the later value wins, so 3.0 is read
  // back, not 2.0 or the sum 5.0.
  int32_t si[] = {1, 1}, sj[] = {0, 0};
  double sv[] = {2.0, 3.0};
  ASSERT_EQ(LRX_putaijlist(t, 2, si, sj, sv), 0);
  LRX_getaij(t, 1, 0, &a);
  EXPECT_EQ(a, 3.0);
  // Here sj serves as the row list, so both rows are 0 and valid. Column 1 is valid too, and only
  // column 5 is outside the three variables.
  int32_t bad[] = {1, 5};
  EXPECT_EQ(LRX_putaijlist(t, 2, sj, bad, sv), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
}

TEST(LyraxA, RowPutsChecksAndWarnings) {
  Task t;
  ASSERT_EQ(LRX_appendcons(t, 3), 0);
  ASSERT_EQ(LRX_appendvars(t, 4), 0);
  // Two of the three entries are explicit zeros. They are dropped with a warning, not an error, so
  // row 0 keeps the single entry 5.0 in column 3.
  int32_t sub[] = {0, 3, 1};
  double val[] = {0.0, 5.0, 0.0};
  ASSERT_EQ(LRX_putarow(t, 0, 3, sub, val), 0);
  EXPECT_EQ(t.last(), LRX_RES_WRN_ZEROS_IN_SPARSE_ROW);
  EXPECT_NE(t.lasttext().find("#2 "), std::string::npos) << t.lasttext();
  int32_t nz;
  LRX_getarownumnz(t, 0, &nz);
  EXPECT_EQ(nz, 1);
  // A repeated column in the second row of a slice: the first row is replaced.
  int64_t pb[] = {0, 2}, pe[] = {2, 4};
  // Row 1 takes columns 0 and 1, and row 2 takes column 2 twice. The rows are written in turn and
  // nothing is rolled back, so after the error row 1 holds its two entries while row 2 is empty.
  int32_t s2[] = {0, 1, 2, 2};
  double v2[] = {1, 2, 3, 4};
  EXPECT_EQ(LRX_putarowslice64(t, 1, 3, pb, pe, s2, v2), LRX_RES_ERR_DUPLICATE_AIJ);
  LRX_getarownumnz(t, 1, &nz);
  EXPECT_EQ(nz, 2);
  LRX_getarownumnz(t, 2, &nz);
  EXPECT_EQ(nz, 0);
  // An empty range, first equal to last, is no error.
  EXPECT_EQ(LRX_putarowslice64(t, 1, 1, pb, pe, s2, v2), 0);
  // There are three rows, so the exclusive end 4 is too large. The pointer arrays hold only two
  // ranges, so the check has to come before they are read.
  EXPECT_EQ(LRX_putarowslice64(t, 0, 4, pb, pe, s2, v2), LRX_RES_ERR_LAST);
  int32_t s3[] = {4};
  EXPECT_EQ(LRX_putacol(t, 0, 1, s3, v2), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  // The range is refused before the surplus or the output arrays are touched, which is why null
  // pointers will do here.
  EXPECT_EQ(LRX_getarowslicetrip(t, 0, 4, 10, nullptr, nullptr, nullptr, nullptr), LRX_RES_ERR_LAST);
  // Slice getters: too little room gives 1573 with the earlier rows written.
  int64_t surp = 2, ob[3], oe[3];
  int32_t os[3];
  double ov[3];
  // Writing starts at room minus surplus, 2 - 2 = 0. Row 0 has one entry, so its end is 1 and the
  // surplus falls to 1; row 1 needs two places and no longer fits.
  EXPECT_EQ(LRX_getarowslice64(t, 0, 3, 2, &surp, ob, oe, os, ov), LRX_RES_ERR_NEGATIVE_SURPLUS);
  EXPECT_EQ(oe[0], 1);
  EXPECT_EQ(surp, 1);
  // A surplus above the room is refused rather than writing before the arrays.
  surp = 5;
  // The start would be 3 - 5 = -2.
  EXPECT_EQ(LRX_getarowslice64(t, 0, 3, 3, &surp, ob, oe, os, ov), LRX_RES_ERR_INVALID_SURPLUS);
  // Counts.
  int32_t n32;
  // The ends of both ranges are exclusive. Over the whole matrix this counts one entry of row 0
  // and two of row 1. The next call takes row 1 with columns 1 to 3 and so finds only (1, 1).
  ASSERT_EQ(LRX_getapiecenumnz(t, 0, 3, 0, 4, &n32), 0);
  EXPECT_EQ(n32, 3);
  ASSERT_EQ(LRX_getapiecenumnz(t, 1, 2, 1, 4, &n32), 0);
  EXPECT_EQ(n32, 1);
  EXPECT_EQ(LRX_getapiecenumnz(t, 0, 4, 0, 4, &n32), LRX_RES_ERR_LASTI);
  EXPECT_EQ(LRX_getapiecenumnz(t, 0, 3, -1, 4, &n32), LRX_RES_ERR_FIRSTJ);
  int64_t n64;
  // Columns 1 to 3 hold (1, 1) and (0, 3).
  ASSERT_EQ(LRX_getacolslicenumnz64(t, 1, 4, &n64), 0);
  EXPECT_EQ(n64, 2);
}

TEST(LyraxA, CapacityAndCopy) {
  Task t;
  EXPECT_EQ(LRX_putmaxnumanz(t, 10), 0);  // no constraints or variables: nothing kept
  int64_t m;
  LRX_getmaxnumanz64(t, &m);
  EXPECT_EQ(m, 0);
  EXPECT_EQ(LRX_putmaxnumanz(t, -1), LRX_RES_ERR_TOO_SMALL_MAXNUMANZ);
  ASSERT_EQ(LRX_appendcons(t, 2), 0);
  ASSERT_EQ(LRX_appendvars(t, 2), 0);
  int32_t s[] = {0, 1};
  double v[] = {1, 2};
  ASSERT_EQ(LRX_putarow(t, 0, 2, s, v), 0);
  ASSERT_EQ(LRX_putarow(t, 1, 2, s, v), 0);
  EXPECT_EQ(LRX_putmaxnumanz(t, 2), 0);  // 2 + maxnumcon 2 holds the 4 entries
  lyraxtask *task = t.task;
  int64_t cap, surp, *b, *e;
  int32_t *sub;
  double *val;
  // The 2 asks for spare places after the entries: 4 stored entries plus 2 give capacity 6, and
  // the surplus comes back as 2. Column 1 starts with 2.0 because both rows put that value there.
  ASSERT_EQ(lyraxa_copya(task, 3, 2, &cap, &surp, &b, &e, &sub, &val), 0);
  EXPECT_EQ(cap, 6);
  EXPECT_EQ(surp, 2);
  EXPECT_EQ(e[0] - b[0], 2);
  EXPECT_EQ(val[b[1]], 2.0);
  // The copy's arrays belong to the caller until they are handed back here.
  lyraxa_freeacopy(task, __FILE__, __LINE__, &b, &e, &sub, &val);
}

TEST(LyraxA, SmallCapacityRefused) {
  Task t;
  ASSERT_EQ(LRX_appendcons(t, 2), 0);
  ASSERT_EQ(LRX_appendvars(t, 3), 0);
  int32_t s[] = {0, 1, 2};
  double v[] = {1, 2, 3};
  ASSERT_EQ(LRX_putarow(t, 0, 3, s, v), 0);
  ASSERT_EQ(LRX_putarow(t, 1, 3, s, v), 0);
  EXPECT_EQ(LRX_putmaxnumanz(t, 0), LRX_RES_ERR_INTERNAL);  // 0 + 2 below the 6 entries
  EXPECT_NE(t.lasttext().find(" maxsize is too small"), std::string::npos);
  int32_t n;
  // The refused call must leave the matrix as it was, with both full rows.
  LRX_getnumanz(t, &n);
  EXPECT_EQ(n, 6);
}

// A change of A through any put lowers the statuses of a stored solution.
TEST(LyraxA, ChangesOfALowerSolutionStatuses) {
  Task t;
  ASSERT_EQ(LRX_appendcons(t, 2), 0);
  ASSERT_EQ(LRX_appendvars(t, 2), 0);
  lyraxtask *task = t.task;
  // Sets the statuses directly, without a solve, so that the put which follows is what lowers
  // them. It runs again before each path because the previous path has already reset them to
  // unknown.
  auto optimal = [&]() {
    ASSERT_EQ(lyraxsol_allocsolution(task, LRX_SOL_ITR), 0);
    lyraxsol_setprosta(task, LRX_SOL_ITR, LRX_PRO_STA_PRIM_AND_DUAL_FEAS);
    lyraxsol_setsolsta(task, LRX_SOL_ITR, LRX_SOL_STA_OPTIMAL);
  };
  int32_t si[] = {0}, sj[] = {1};
  double sv[] = {2.0};
  // The four paths write the same entry (0, 1). The first stores 1.0 and the second 2.0; the row
  // and column puts then store 2.0 again, so the statuses must drop even when the value does not
  // change.
  for (int path = 0; path < 4; path++) {
    optimal();
    switch (path) {
      case 0: ASSERT_EQ(LRX_putaij(t, 0, 1, 1.0), 0); break;
      case 1: ASSERT_EQ(LRX_putaijlist(t, 1, si, sj, sv), 0); break;
      case 2: ASSERT_EQ(LRX_putarow(t, 0, 1, sj, sv), 0); break;
      default: ASSERT_EQ(LRX_putacol(t, 1, 1, si, sv), 0);
    }
    EXPECT_EQ(lyraxsol_getsolsta(task, LRX_SOL_ITR), LRX_SOL_STA_UNKNOWN) << path;
    EXPECT_EQ(lyraxsol_getprosta(task, LRX_SOL_ITR), LRX_PRO_STA_UNKNOWN) << path;
  }
}

// The simplex's copy of A and its transpose are kept while A's change count
// stays. Every call that changes A must raise the count, so that the pair
// lent afterwards is A as the task reads it; calls that leave A alone keep
// the pair.
TEST(LyraxA, EveryChangeOfAVoidsTheKeptCopy) {
  // The dense A of the task, read through the interface.
  auto dense = [](LRXtask_t t) {
    int32_t m = 0, n = 0;
    LRX_getnumcon(t, &m);
    LRX_getnumvar(t, &n);
    // Stored by columns: entry (i, j) sits at j * m + i, so with three rows entry (2, 1) is at
    // place 5. The checks of the pair use the same layout, which lets whole vectors be compared.
    std::vector<double> d((size_t)m * n, 0.0);
    for (int i = 0; i < m; i++)
      for (int j = 0; j < n; j++) LRX_getaij(t, i, j, &d[(size_t)j * m + i]);
    return d;
  };
  // The pair as the simplex gets it, checked entry by entry against A.
  auto checkpair = [&](LRXtask_t t, const char *what) {
    lyraxtask *task = static_cast<lyraxtask *>(t);
    const std::vector<double> want = dense(t);
    const int m = task->numcon, n = task->numvar;
    spmat *a = nullptr, *at = nullptr;
    // The 1 asks for the transpose as well. The last argument, which reports whether the pair is
    // kept, may be null.
    ASSERT_EQ(lyraxa_lendaspmat(task, 0, n + 2, 1, &a, &at, nullptr), 0) << what;
    ASSERT_EQ(a->nvec, n) << what;
    ASSERT_EQ(a->vlen, m) << what;
    // Entries are added rather than assigned, so a position that occurs twice gives a wrong sum
    // instead of hiding behind its last value.
    std::vector<double> bycol((size_t)m * n, 0.0), byrow((size_t)m * n, 0.0);
    for (int j = 0; j < n; j++)
      for (int64_t p = a->beg[j]; p < a->end[j]; p++) bycol[(size_t)j * m + a->sub[p]] += a->val[p];
    EXPECT_EQ(bycol, want) << what;
    // A copy with a column out of order comes without a transpose and is not kept.
    bool ascending = true;
    // The order must be strict: two equal row indices in a column also count as out of order.
    for (int j = 0; j < n; j++)
      for (int64_t p = a->beg[j] + 1; p < a->end[j]; p++) ascending &= a->sub[p - 1] < a->sub[p];
    EXPECT_EQ(at != nullptr, ascending) << what;
    if (at) {
      ASSERT_EQ(at->nvec, m) << what;
      // In the transpose the vector number is the row and sub holds the column, so the place is
      // computed the other way round to match the layout of want.
      for (int i = 0; i < m; i++)
        for (int64_t p = at->beg[i]; p < at->end[i]; p++) byrow[(size_t)at->sub[p] * m + i] += at->val[p];
      EXPECT_EQ(byrow, want) << what;
    }
    // Giving the pair back clears the borrower's pointer. With the first flag at 1 the pair stays
    // with the task in acache, provided its columns were ascending.
    lyraxa_endaspmat(task, &a, &at, 1, 0, 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(task->acache != nullptr, ascending) << what;
  };
  int32_t r0[] = {0}, r1[] = {1}, c2[] = {2};
  int32_t rowsub[] = {0, 2}, colsub[] = {0, 1}, downsub[] = {2, 0};
  double vals[] = {7.0, -3.0};
  // The 64-bit and 32-bit pointers describe the same range, entries 0 and 1, so slice and list
  // calls of either width load the same data.
  int64_t b64[] = {0}, e64[] = {2};
  int32_t b32[] = {0}, e32[] = {2};
  struct Case {
    const char *name;
    std::function<LRXrescodee(LRXtask_t)> call;
    // True where the change count must rise. That includes calls which leave the entries as they
    // are, such as the appends and the capacity calls.
    bool changes;
  };
  const std::vector<Case> cases = {
      {"putaij", [&](LRXtask_t t) { return LRX_putaij(t, 1, 2, 5.0); }, true},
      {"putaij to zero", [&](LRXtask_t t) { return LRX_putaij(t, 0, 0, 0.0); }, true},
      {"putaijlist", [&](LRXtask_t t) { return LRX_putaijlist(t, 1, r1, c2, vals); }, true},
      {"putarow", [&](LRXtask_t t) { return LRX_putarow(t, 1, 2, rowsub, vals); }, true},
      {"putacol", [&](LRXtask_t t) { return LRX_putacol(t, 2, 2, colsub, vals); }, true},
      // Rows in decreasing order: a copy that is not handed out again.
      {"putacol unsorted", [&](LRXtask_t t) { return LRX_putacol(t, 0, 2, downsub, vals); }, true},
      {"putarowslice", [&](LRXtask_t t) { return LRX_putarowslice64(t, 0, 1, b64, e64, rowsub, vals); }, true},
      {"putacolslice", [&](LRXtask_t t) { return LRX_putacolslice(t, 1, 2, b32, e32, colsub, vals); }, true},
      {"putarowlist", [&](LRXtask_t t) { return LRX_putarowlist(t, 1, r1, b32, e32, rowsub, vals); }, true},
      {"putacollist", [&](LRXtask_t t) { return LRX_putacollist64(t, 1, c2, b64, e64, colsub, vals); }, true},
      {"appendcons", [&](LRXtask_t t) { return LRX_appendcons(t, 1); }, true},
      {"appendvars", [&](LRXtask_t t) { return LRX_appendvars(t, 1); }, true},
      {"removecons", [&](LRXtask_t t) { return LRX_removecons(t, 1, r0); }, true},
      {"removevars", [&](LRXtask_t t) { return LRX_removevars(t, 1, r0); }, true},
      {"putmaxnumcon", [&](LRXtask_t t) { return LRX_putmaxnumcon(t, 40); }, true},
      {"putmaxnumvar", [&](LRXtask_t t) { return LRX_putmaxnumvar(t, 40); }, true},
      {"putmaxnumanz", [&](LRXtask_t t) { return LRX_putmaxnumanz(t, 500); }, true},
      {"putatruncatetol", [&](LRXtask_t t) { return LRX_putatruncatetol(t, 1.5); }, true},
      {"getarow", [&](LRXtask_t t) {
         int32_t nz = 0, sub[8];
         double val[8];
         return LRX_getarow(t, 0, &nz, sub, val);
       }, false},
      {"putcj", [&](LRXtask_t t) { return LRX_putcj(t, 0, 4.0); }, false},
      {"putconbound", [&](LRXtask_t t) { return LRX_putconbound(t, 0, LRX_BK_UP, -1e30, 3.0); }, false},
      {"commitchanges", [&](LRXtask_t t) { return LRX_commitchanges(t); }, false},
  };
  // Each case starts from its own 3 by 4 task with the same entries and a pair already kept, so no
  // case depends on an earlier one.
  for (const Case &c : cases) {
    Task t(3, 4);
    lyraxtask *task = t.task;
    const int32_t sub0[] = {0, 2}, sub1[] = {0, 1, 2}, sub3[] = {1};
    // Column 2 is left empty, so the pair is also checked with an empty column. The values lie on
    // both sides of the 1.5 used by the truncation case, which leaves only 2.0 and 3.0.
    const double v0[] = {1.0, 2.0}, v1[] = {-1.0, 1.25, 3.0}, v3[] = {1.0};
    ASSERT_EQ(LRX_putacol(t, 0, 2, sub0, v0), 0);
    ASSERT_EQ(LRX_putacol(t, 1, 3, sub1, v1), 0);
    ASSERT_EQ(LRX_putacol(t, 3, 1, sub3, v3), 0);
    checkpair(t, c.name);
    const int64_t before = task->achanges;
    // A call that leaves A alone must keep this very object. For a call that changes A only the
    // count is compared, and the second checkpair shows that the pair lent afterwards matches the
    // new A.
    const lyraxacache *kept = task->acache;
    ASSERT_EQ(c.call(t), 0) << c.name;
    EXPECT_EQ(task->achanges > before, c.changes) << c.name;
    EXPECT_NE(kept, nullptr) << c.name;
    if (!c.changes) EXPECT_EQ(task->acache, kept) << c.name;
    checkpair(t, c.name);
  }
}

// A borrower that leaves the rows of the pair in another order, or unfilled
// as it says, gets them back in order; one that leaves columns elsewhere in
// the storage, or that failed, sends the pair away. Either way the next solve meets the pair a
// fresh copy gives.
TEST(LyraxA, LentPairComesBackAsAFreshCopy) {
  Task t(3, 3);
  lyraxtask *task = t.task;
  const int32_t sub[] = {0, 1, 2};
  const double v[] = {1.0, 2.0, 3.0};
  // Column j holds rows j to 2 with values 1, 2, 3 from the top, a full lower triangle. The
  // columns take 3, 2 and 1 entries, so a fresh copy starts them at 0, 3 and 5.
  for (int j = 0; j < 3; j++) ASSERT_EQ(LRX_putacol(t, j, 3 - j, sub + j, v), 0);
  // Copies the rows out into vectors of their own, since the pair itself is altered and given back
  // before the comparison.
  auto rows = [](const spmat *at) {
    std::vector<std::vector<std::pair<int, double>>> r(at->nvec);
    for (int i = 0; i < at->nvec; i++)
      for (int64_t p = at->beg[i]; p < at->end[i]; p++) r[i].push_back({at->sub[p], at->val[p]});
    return r;
  };
  spmat *a = nullptr, *at = nullptr;
  ASSERT_EQ(lyraxa_lendaspmat(task, 0, 3, 1, &a, &at, nullptr), 0);
  ASSERT_NE(at, nullptr);
  const auto fresh = rows(at);
  // Indices and values are reversed alike, so each value stays with its column and only the order
  // within the row is wrong.
  for (int i = 0; i < at->nvec; i++) std::reverse(at->sub + at->beg[i], at->sub + at->end[i]);
  for (int i = 0; i < at->nvec; i++) std::reverse(at->val + at->beg[i], at->val + at->end[i]);
  lyraxa_endaspmat(task, &a, &at, 1, 0, 0);
  ASSERT_NE(task->acache, nullptr);
  ASSERT_EQ(lyraxa_lendaspmat(task, 0, 3, 1, &a, &at, nullptr), 0);
  EXPECT_EQ(rows(at), fresh);
  // Rows left unfilled: the layout check sees them and lays them out anew.
  for (int i = 0; i < at->nvec; i++) at->end[i] = at->beg[i];
  // The columns are still intact here, so the rows can be made again from them and the pair is
  // kept.
  lyraxa_endaspmat(task, &a, &at, 1, 0, 0);
  ASSERT_NE(task->acache, nullptr);
  ASSERT_EQ(lyraxa_lendaspmat(task, 0, 3, 1, &a, &at, nullptr), 0);
  EXPECT_EQ(rows(at), fresh);
  // Column 2 has one entry, at place 5; after the shift its range covers place 6 instead. The rows
  // could not be rebuilt from such columns, so the pair must not be kept.
  a->beg[2]++;  // the last column one place on
  a->end[2]++;
  lyraxa_endaspmat(task, &a, &at, 1, 0, 0);
  EXPECT_EQ(task->acache, nullptr);
  ASSERT_EQ(lyraxa_lendaspmat(task, 0, 3, 1, &a, &at, nullptr), 0);
  EXPECT_EQ(a->beg[2], 5);  // as a fresh copy lays it out: 3 + 2 entries before
  EXPECT_EQ(rows(at), fresh);
  // The pair is in good order this time, but with the first flag at 0 it is not kept.
  lyraxa_endaspmat(task, &a, &at, 0, 0, 0);
  EXPECT_EQ(task->acache, nullptr);
}

// A kept pair lent without its rows makes them when a later borrower wants
// them: then they are the rows a fresh transpose gives. A one-off copy (a
// column out of order) is not kept and comes without rows either way.
TEST(LyraxA, KeptPairMakesItsRowsOnlyWhenWanted) {
  Task t(3, 3);
  lyraxtask *task = t.task;
  const int32_t sub[] = {0, 1, 2}, rsub[] = {2, 0};
  const double v[] = {1.0, 2.0, 3.0};
  for (int j = 0; j < 3; j++) ASSERT_EQ(LRX_putacol(t, j, 3 - j, sub + j, v), 0);
  spmat *a = nullptr, *at = nullptr;
  // Starts at a value the call does not report, so the check below shows that the flag was really
  // written.
  int32_t kept = -1;
  // With 0 for the transpose only the columns are lent. A null at then means that the rows were
  // not asked for, not that the pair is a one-off, which is what kept tells apart.
  ASSERT_EQ(lyraxa_lendaspmat(task, 0, 3, 0, &a, &at, &kept), 0);
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(at, nullptr);
  lyraxa_endaspmat(task, &a, &at, 1, 0, 0);
  ASSERT_NE(task->acache, nullptr);
  ASSERT_EQ(lyraxa_lendaspmat(task, 0, 3, 1, &a, &at, &kept), 0);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(kept, 1);
  // Row i holds the columns j <= i, each with the value of its entry i - j.
  ASSERT_EQ(at->nvec, 3);
  // Row 2, for example, has columns 0, 1, 2 with values 3, 2, 1: column j starts at row j, so its
  // entry for row i is number i - j.
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(at->end[i] - at->beg[i], i + 1) << i;
    for (int j = 0; j <= i; j++) {
      EXPECT_EQ(at->sub[at->beg[i] + j], j) << i;
      EXPECT_EQ(at->val[at->beg[i] + j], v[i - j]) << i;
    }
  }
  lyraxa_endaspmat(task, &a, &at, 1, 0, 0);
  // Rows 2 and 0 in decreasing order make column 0 unsorted, so from here on a lent copy is a
  // one-off.
  ASSERT_EQ(LRX_putacol(t, 0, 2, rsub, v), 0);
  for (const int32_t want : {0, 1}) {
    ASSERT_EQ(lyraxa_lendaspmat(task, 0, 3, want, &a, &at, &kept), 0) << want;
    EXPECT_EQ(kept, 0) << want;
    EXPECT_EQ(at, nullptr) << want;
    lyraxa_endaspmat(task, &a, &at, 1, 0, 0);
    EXPECT_EQ(task->acache, nullptr) << want;
  }
}

// Hot-started solves after each change of A reach the optimum a fresh task
// of the changed problem reaches: a solve on a stale copy of A would not.
TEST(LyraxA, HotSolvesAfterChangesOfAMatchFreshSolves) {
  std::mt19937 rng(7);
  // Draws lie on a grid of 10001 points that includes both ends. The generator's raw output is the
  // same with every standard library, which is not so for the library's distributions.
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double)(rng() % 10001) / 10000.0; };
  Task t(4, 6);
  for (int j = 0; j < 6; j++) {
    // The box keeps the optimum finite, and the point with all variables at 0 gives each row the
    // value 0, inside its range of -4 to 5. The problem thus stays feasible whatever the changes
    // do to A.
    ASSERT_EQ(LRX_putvarbound(t, j, LRX_BK_RA, 0.0, 10.0), 0);
    ASSERT_EQ(LRX_putcj(t, j, uniform(-3.0, 3.0)), 0);
  }
  // Fills a whole row and sets its bounds. It is used again for the row appended later, which
  // needs both.
  auto row = [&](int i) {
    int32_t sub[6];
    double val[6];
    for (int j = 0; j < 6; j++) sub[j] = j, val[j] = uniform(-2.0, 2.0);
    ASSERT_EQ(LRX_putarow(t, i, 6, sub, val), 0);
    ASSERT_EQ(LRX_putconbound(t, i, LRX_BK_RA, -4.0, 5.0), 0);
  };
  for (int i = 0; i < 4; i++) row(i);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_DUAL_SIMPLEX), 0);
  const int32_t first[] = {0};
  const double minus[] = {-1.5};
  // These run in order on the same task, so solve k sees changes 0 to k. Appending a fifth row and
  // then removing row 0 brings the count back to four, and the last change leaves column 5 with
  // one entry.
  const std::vector<std::function<void()>> changes = {
      [&] { ASSERT_EQ(LRX_putaij(t, 1, 2, 3.5), 0); },
      [&] { ASSERT_EQ(LRX_appendcons(t, 1), 0); row(4); },
      [&] { ASSERT_EQ(LRX_removecons(t, 1, first), 0); },
      [&] { ASSERT_EQ(LRX_putacol(t, 5, 1, first, minus), 0); },
  };
  // This solve leaves the basis that the solves in the loop start from.
  ASSERT_EQ(LRX_optimize(t), 0);
  for (size_t k = 0; k < changes.size(); k++) {
    changes[k]();
    ASSERT_EQ(LRX_optimize(t), 0) << k;
    double hot = 0.0, cold = 0.0;
    ASSERT_EQ(LRX_getprimalobj(t, LRX_SOL_BAS, &hot), 0);
    LRXtask_t fresh = nullptr;
    ASSERT_EQ(LRX_clonetask(t, &fresh), 0);
    // Without a basic solution the clone has no basis to start from, so its result does not rest
    // on the hot-started task.
    ASSERT_EQ(LRX_deletesolution(fresh, LRX_SOL_BAS), 0);
    ASSERT_EQ(LRX_optimize(fresh), 0) << k;
    ASSERT_EQ(LRX_getprimalobj(fresh, LRX_SOL_BAS, &cold), 0);
    // The tolerance is relative with a floor: 1e-8 for an optimum of 0, and 5.1e-7 for one of -50.
    EXPECT_NEAR(hot, cold, 1e-8 * (1.0 + std::fabs(cold))) << k;
    LRX_deletetask(&fresh);
  }
}

// A hot solve that takes the fixed columns out and stops on the objective
// range is no failure: the next solve gets the pair back entry for entry as
// A, laid out as a fresh copy and its transpose, and reaches the optimum a
// fresh task of the problem reaches.
TEST(LyraxA, PairComesBackAfterAStoppedSolve) {
  std::mt19937 rng(11);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double)(rng() % 10001) / 10000.0; };
  const int m = 5, n = 9;
  Task t(m, n);
  for (int j = 0; j < n; j++) {
    // Columns 0 and 1 are fixed at 1, which gives the solve columns to take out; the others range
    // over 0 to 10.
    ASSERT_EQ(LRX_putvarbound(t, j, j < 2 ? LRX_BK_FX : LRX_BK_RA, j < 2 ? 1.0 : 0.0, j < 2 ? 1.0 : 10.0), 0);
    ASSERT_EQ(LRX_putcj(t, j, uniform(-3.0, 3.0)), 0);
  }
  for (int i = 0; i < m; i++) {
    int32_t sub[n];
    double val[n];
    // The layout checks below expect full rows and columns, so no draw may be so small that the
    // put drops it. The fixed seed makes the draws repeatable.
    for (int j = 0; j < n; j++) sub[j] = j, val[j] = uniform(-2.0, 2.0);
    ASSERT_EQ(LRX_putarow(t, i, n, sub, val), 0);
    // With the two fixed columns at 1 and the rest at 0 a row's value lies between -4 and 4, since
    // coefficients are at most 2 in size. The problem is feasible, and stays so when another
    // column is fixed at 0.
    ASSERT_EQ(LRX_putconbound(t, i, LRX_BK_RA, -4.0, 5.0), 0);
  }
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_DUAL_SIMPLEX), 0);
  ASSERT_EQ(LRX_optimize(t), 0);
  double first = 0.0;
  ASSERT_EQ(LRX_getprimalobj(t, LRX_SOL_BAS, &first), 0);
  // Fixing the column the optimum uses most at zero cuts it off; the dual
  // objective then starts at the old optimum, above the cut.
  int32_t big = 2;
  double xx[n];
  ASSERT_EQ(LRX_getxx(t, LRX_SOL_BAS, xx), 0);
  for (int j = 2; j < n; j++)
    if (xx[j] > xx[big]) big = j;
  // If the column were already at zero, fixing it there would not cut off the old optimum.
  ASSERT_GT(xx[big], 1e-6);
  ASSERT_EQ(LRX_putvarbound(t, big, LRX_BK_FX, 0.0, 0.0), 0);
  // The cut lies at least 1 below the old optimum whatever its sign: 5 gives -1, and -20 gives
  // -41.
  ASSERT_EQ(LRX_putdouparam(t, LRX_DPAR_UPPER_OBJ_CUT, first - 1.0 - std::fabs(first)), 0);
  ASSERT_EQ(LRX_optimize(t), LRX_RES_TRM_OBJECTIVE_RANGE);
  lyraxtask *task = t.task;
  spmat *a = nullptr, *at = nullptr;
  ASSERT_EQ(lyraxa_lendaspmat(task, 0, n, 1, &a, &at, nullptr), 0);
  ASSERT_NE(at, nullptr);
  // Follows the storage from column to column: each must begin where the one before ended, so a
  // gap or a shifted column fails even if its entries are right.
  int64_t next = 0;
  for (int j = 0; j < n; j++) {
    ASSERT_EQ(a->beg[j], next) << j;
    ASSERT_EQ(a->end[j] - a->beg[j], m) << j;
    for (int64_t p = a->beg[j]; p < a->end[j]; p++) {
      double v = 0.0;
      // The columns are full and ascending, so the place within the column is also the row number.
      ASSERT_EQ(LRX_getaij(t, (int32_t)(p - a->beg[j]), j, &v), 0);
      EXPECT_EQ(a->sub[p], p - a->beg[j]) << j;
      EXPECT_EQ(a->val[p], v) << j;
    }
    next = a->end[j];
  }
  // The same walk over the transpose, where the place within a row is the column number.
  next = 0;
  for (int i = 0; i < m; i++) {
    ASSERT_EQ(at->beg[i], next) << i;
    ASSERT_EQ(at->end[i] - at->beg[i], n) << i;
    for (int64_t p = at->beg[i]; p < at->end[i]; p++) {
      double v = 0.0;
      ASSERT_EQ(LRX_getaij(t, i, (int32_t)(p - at->beg[i]), &v), 0);
      EXPECT_EQ(at->sub[p], p - at->beg[i]) << i;
      EXPECT_EQ(at->val[p], v) << i;
    }
    next = at->end[i];
  }
  lyraxa_endaspmat(task, &a, &at, 1, 0, 0);
  // Lifts the cut, so that the next solve can run on to the optimum. The clone below is taken
  // after this and has no cut either.
  ASSERT_EQ(LRX_putdouparam(t, LRX_DPAR_UPPER_OBJ_CUT, 1e30), 0);
  ASSERT_EQ(LRX_optimize(t), 0);
  double hot = 0.0, cold = 0.0;
  ASSERT_EQ(LRX_getprimalobj(t, LRX_SOL_BAS, &hot), 0);
  LRXtask_t fresh = nullptr;
  ASSERT_EQ(LRX_clonetask(t, &fresh), 0);
  ASSERT_EQ(LRX_deletesolution(fresh, LRX_SOL_BAS), 0);
  ASSERT_EQ(LRX_optimize(fresh), 0);
  ASSERT_EQ(LRX_getprimalobj(fresh, LRX_SOL_BAS, &cold), 0);
  EXPECT_NEAR(hot, cold, 1e-8 * (1.0 + std::fabs(cold)));
  LRX_deletetask(&fresh);
}

// --- random problems through different paths --------------------------------

struct Problem {
  int m = 0, n = 0;
  // A position without a key is a zero of A. The keys order the entries by row and then by column.
  std::map<std::pair<int, int>, double> a;  // (row, column) -> value
  std::vector<int32_t> bkc, bkx;
  std::vector<double> blc, buc, blx, bux, c;
  double cfix = 0;
};

// Sizes run from 1 to 12 and about a third of the positions are filled, so empty rows, empty
// columns and even an empty matrix can occur.
Problem randomproblem(std::mt19937 &rng) {
  Problem p;
  p.m = 1 + (int)(rng() % 12);
  p.n = 1 + (int)(rng() % 12);
  for (int i = 0; i < p.m; i++)
    for (int j = 0; j < p.n; j++)
      if (rng() % 3 == 0) {
        // The value closest to zero is 0.25 - 0.3 = -0.05, far above the truncation tolerance. The
        // compiler may take the two draws in either order, which can change the value but not this
        // limit.
        double v = (double)((int)(rng() % 2001) - 1000) / 8.0 + (rng() % 2 ? 0.3 : -0.3);
        p.a[{i, j}] = v;  // never zero: multiples of 1/8 shifted by 0.3
      }
  auto bound = [&](std::vector<int32_t> &bk, std::vector<double> &bl, std::vector<double> &bu, int count) {
    for (int k = 0; k < count; k++) {
      int32_t key = (int32_t)(rng() % 5);
      // The lower bound runs from -10 to 9 and the upper lies 0 to 4 above it, so the two never
      // cross. Both are filled in for each key, even where the key makes no use of one.
      double l = (double)((int)(rng() % 20) - 10), u = l + (double)(rng() % 5);
      if (key == LRX_BK_FX) u = l;
      bk.push_back(key);
      bl.push_back(l);
      bu.push_back(u);
    }
  };
  bound(p.bkc, p.blc, p.buc, p.m);
  bound(p.bkx, p.blx, p.bux, p.n);
  for (int j = 0; j < p.n; j++) p.c.push_back((double)((int)(rng() % 100) - 50));
  p.cfix = 3.25;
  return p;
}

// Sets everything but A. The rows and columns are appended first because the later calls refer to
// them by index. With lists the bounds and costs go through the list calls, otherwise through
// slices and single puts.
void loadcommon(LRXtask_t t, const Problem &p, bool lists) {
  ASSERT_EQ(LRX_appendcons(t, p.m), 0);
  ASSERT_EQ(LRX_appendvars(t, p.n), 0);
  ASSERT_EQ(LRX_putcfix(t, p.cfix), 0);
  if (lists) {
    std::vector<int32_t> ci(p.m), vj(p.n);
    for (int i = 0; i < p.m; i++) ci[i] = i;
    for (int j = 0; j < p.n; j++) vj[j] = j;
    ASSERT_EQ(LRX_putconboundlist(t, p.m, ci.data(), p.bkc.data(), p.blc.data(), p.buc.data()), 0);
    ASSERT_EQ(LRX_putvarboundlist(t, p.n, vj.data(), p.bkx.data(), p.blx.data(), p.bux.data()), 0);
    ASSERT_EQ(LRX_putclist(t, p.n, vj.data(), p.c.data()), 0);
  } else {
    ASSERT_EQ(LRX_putconboundslice(t, 0, p.m, p.bkc.data(), p.blc.data(), p.buc.data()), 0);
    for (int j = 0; j < p.n; j++) ASSERT_EQ(LRX_putvarbound(t, j, p.bkx[j], p.blx[j], p.bux[j]), 0);
    ASSERT_EQ(LRX_putcslice(t, 0, p.n, p.c.data()), 0);
  }
}

void loadpath(LRXtask_t t, const Problem &p, int path, std::mt19937 &rng) {
  // Taken from the map, the entries are sorted by row and then column, so path 5 gets ascending
  // rows in each column. The other paths shuffle them first.
  std::vector<std::pair<std::pair<int, int>, double>> entries(p.a.begin(), p.a.end());
  if (path == 5) {  // one call, by columns
    std::vector<int32_t> pb(p.n), pe(p.n), sub;
    std::vector<double> val;
    for (int j = 0; j < p.n; j++) {
      // Start and end are offsets into sub and val. Columns with 2 and 0 entries give starts 0, 2
      // and ends 2, 2, so an empty column has equal offsets.
      pb[j] = (int32_t)sub.size();
      for (auto &e : entries)
        if (e.first.second == j) {
          sub.push_back(e.first.first);
          val.push_back(e.second);
        }
      pe[j] = (int32_t)sub.size();
    }
    // This call sets the dimensions, costs and bounds itself, so the path returns before
    // loadcommon, which would append the rows and columns again.
    ASSERT_EQ(LRX_inputdata(t, p.m, p.n, p.m, p.n, p.c.data(), p.cfix, pb.data(), pe.data(), sub.data(),
                            val.data(), p.bkc.data(), p.blc.data(), p.buc.data(), p.bkx.data(), p.blx.data(),
                            p.bux.data()),
              0);
    return;
  }
  loadcommon(t, p, path % 2 == 0);
  // The filters below keep this shuffled order within each row or column, so the puts receive
  // unsorted indices.
  std::shuffle(entries.begin(), entries.end(), rng);
  switch (path) {
    case 0:  // single elements, with decoys overwritten and removed later
      for (auto &e : entries) {
        ASSERT_EQ(LRX_putaij(t, e.first.first, e.first.second, 99.0), 0);
        ASSERT_EQ(LRX_putaij(t, e.first.first, e.first.second, e.second), 0);
      }
      // Writes (0, 0) once more with the value it should have. Where the problem has no entry
      // there, putting 0.0 must not create one, which the count of nonzeros would show.
      ASSERT_EQ(LRX_putaij(t, 0, 0, p.a.count({0, 0}) ? p.a.at({0, 0}) : 0.0), 0);
      break;
    case 1: {  // one list
      std::vector<int32_t> si, sj;
      std::vector<double> sv;
      for (auto &e : entries) {
        si.push_back(e.first.first);
        sj.push_back(e.first.second);
        sv.push_back(e.second);
      }
      // The matrix may have no entries; the list is then empty and the call must still succeed.
      ASSERT_EQ(LRX_putaijlist64(t, (int64_t)si.size(), si.data(), sj.data(), sv.data()), 0);
      break;
    }
    case 2:  // row by row (shuffled entries within each row)
      for (int i = 0; i < p.m; i++) {
        std::vector<int32_t> s;
        std::vector<double> v;
        for (auto &e : entries)
          if (e.first.first == i) {
            s.push_back(e.first.second);
            v.push_back(e.second);
          }
        ASSERT_EQ(LRX_putarow(t, i, (int32_t)s.size(), s.data(), v.data()), 0);
      }
      break;
    case 3: {  // a column slice with 32-bit pointers
      std::vector<int32_t> pb(p.n), pe(p.n), sub;
      std::vector<double> val;
      for (int j = 0; j < p.n; j++) {
        pb[j] = (int32_t)sub.size();
        for (auto &e : entries)
          if (e.first.second == j) {
            sub.push_back(e.first.first);
            val.push_back(e.second);
          }
        pe[j] = (int32_t)sub.size();
      }
      ASSERT_EQ(LRX_putacolslice(t, 0, p.n, pb.data(), pe.data(), sub.data(), val.data()), 0);
      break;
    }
    default: {  // a row list in reverse order, 64-bit pointers
      std::vector<int32_t> rows(p.m), sub;
      std::vector<int64_t> pb(p.m), pe(p.m);
      std::vector<double> val;
      for (int k = 0; k < p.m; k++) {
        // The first range belongs to the last row: with three rows the list is 2, 1, 0. Range k
        // therefore describes row rows[k], not row k.
        int i = p.m - 1 - k;
        rows[k] = i;
        pb[k] = (int64_t)sub.size();
        for (auto &e : entries)
          if (e.first.first == i) {
            sub.push_back(e.first.second);
            val.push_back(e.second);
          }
        pe[k] = (int64_t)sub.size();
      }
      ASSERT_EQ(LRX_putarowlist64(t, p.m, rows.data(), pb.data(), pe.data(), sub.data(), val.data()), 0);
      break;
    }
  }
}

// Reads everything back through every getter and checks it against the problem.
void expectproblem(LRXtask_t t, const Problem &p, const char *where) {
  SCOPED_TRACE(where);
  int32_t m, n;
  LRX_getnumcon(t, &m);
  LRX_getnumvar(t, &n);
  // The sizes must agree before going on, because the loops below use m and n to index the vectors
  // of the problem.
  ASSERT_EQ(m, p.m);
  ASSERT_EQ(n, p.n);
  int64_t nnz;
  ASSERT_EQ(LRX_getnumanz64(t, &nnz), 0);
  EXPECT_EQ(nnz, (int64_t)p.a.size());
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++) {
      // Starts at -1, which no entry can equal, so a getter that leaves the value unwritten fails
      // even at a zero position.
      double a = -1;
      ASSERT_EQ(LRX_getaij(t, i, j, &a), 0);
      EXPECT_EQ(a, p.a.count({i, j}) ? p.a.at({i, j}) : 0.0);
    }
  // Rows and columns, single and sliced (64 and 32 bits), and triplets.
  std::map<std::pair<int, int>, double> rows, cols, rslice, cslice, rtrip, ctrip;
  for (int i = 0; i < m; i++) {
    int32_t nz;
    LRX_getarownumnz(t, i, &nz);
    // One place more than needed, so that the pointer passed on is valid for an empty row too.
    std::vector<int32_t> s(nz + 1);
    std::vector<double> v(nz + 1);
    int32_t nz2;
    ASSERT_EQ(LRX_getarow(t, i, &nz2, s.data(), v.data()), 0);
    ASSERT_EQ(nz, nz2);
    for (int k = 0; k < nz; k++) rows[{i, s[k]}] = v[k];
  }
  for (int j = 0; j < n; j++) {
    int32_t nz;
    LRX_getacolnumnz(t, j, &nz);
    std::vector<int32_t> s(nz + 1);
    std::vector<double> v(nz + 1);
    ASSERT_EQ(LRX_getacol(t, j, &nz, s.data(), v.data()), 0);
    for (int k = 0; k < nz; k++) cols[{s[k], j}] = v[k];
  }
  {
    int64_t total;
    ASSERT_EQ(LRX_getarowslicenumnz64(t, 0, m, &total), 0);
    EXPECT_EQ(total, nnz);
    std::vector<int64_t> pb(m), pe(m);
    std::vector<int32_t> s(total + 1);
    std::vector<double> v(total + 1);
    // The surplus goes in as the whole room and comes back as what is left. The room is exactly
    // the number of entries, so 0 must remain. It has to be set again before each further call.
    int64_t surp = total;
    ASSERT_EQ(LRX_getarowslice64(t, 0, m, total, &surp, pb.data(), pe.data(), s.data(), v.data()), 0);
    EXPECT_EQ(surp, 0);
    for (int i = 0; i < m; i++)
      for (int64_t k = pb[i]; k < pe[i]; k++) rslice[{i, s[k]}] = v[k];
    std::vector<int32_t> ti(total + 1), tj(total + 1);
    surp = total;
    ASSERT_EQ(LRX_getarowslicetrip(t, 0, m, total, &surp, ti.data(), tj.data(), v.data()), 0);
    for (int64_t k = 0; k < total; k++) rtrip[{ti[k], tj[k]}] = v[k];
    surp = total;
    ASSERT_EQ(LRX_getacolslicetrip(t, 0, n, total, &surp, ti.data(), tj.data(), v.data()), 0);
    for (int64_t k = 0; k < total; k++) ctrip[{ti[k], tj[k]}] = v[k];
    int32_t tot32;
    ASSERT_EQ(LRX_getacolslicenumnz(t, 0, n, &tot32), 0);
    EXPECT_EQ(tot32, total);
    std::vector<int32_t> cb(n), ce(n);
    int32_t surp32 = tot32;
    ASSERT_EQ(LRX_getacolslice(t, 0, n, tot32, &surp32, cb.data(), ce.data(), s.data(), v.data()), 0);
    for (int j = 0; j < n; j++)
      for (int32_t k = cb[j]; k < ce[j]; k++) cslice[{s[k], j}] = v[k];
  }
  // Comparing whole maps checks positions and values at once and exactly, since the values are
  // stored and read back without arithmetic.
  std::map<std::pair<int, int>, double> want(p.a.begin(), p.a.end());
  EXPECT_EQ(rows, want);
  EXPECT_EQ(cols, want);
  EXPECT_EQ(rslice, want);
  EXPECT_EQ(cslice, want);
  EXPECT_EQ(rtrip, want);
  EXPECT_EQ(ctrip, want);
  // The column copy for the optimizers.
  lyraxtask *task = t;
  int64_t cap, surp, *b, *e;
  int32_t *sub;
  double *val;
  ASSERT_EQ(lyraxa_copya(task, n, 3, &cap, &surp, &b, &e, &sub, &val), 0);
  std::map<std::pair<int, int>, double> copy;
  for (int j = 0; j < n; j++)
    for (int64_t k = b[j]; k < e[j]; k++) copy[{sub[k], j}] = val[k];
  EXPECT_EQ(copy, want);
  EXPECT_EQ(surp, 3);
  lyraxa_freeacopy(task, __FILE__, __LINE__, &b, &e, &sub, &val);
  // Bounds and objective.
  std::vector<int32_t> bk(m);
  std::vector<double> bl(m), bu(m);
  ASSERT_EQ(LRX_getconboundslice(t, 0, m, bk.data(), bl.data(), bu.data()), 0);
  for (int i = 0; i < m; i++) {
    // A side that the key does not use reads back as infinite, and a fixed key takes its upper
    // bound from the lower. For example, a lower-bound key with -4 and -2 reads back as -4 and
    // 1e30.
    int32_t k = p.bkc[i];
    EXPECT_EQ(bk[i], k);
    EXPECT_EQ(bl[i], (k == LRX_BK_LO || k == LRX_BK_FX || k == LRX_BK_RA) ? p.blc[i] : -1e30);
    EXPECT_EQ(bu[i], (k == LRX_BK_UP || k == LRX_BK_RA) ? p.buc[i] : k == LRX_BK_FX ? p.blc[i] : 1e30);
  }
  for (int j = 0; j < n; j++) {
    int32_t k;
    double l, u, c;
    ASSERT_EQ(LRX_getvarbound(t, j, &k, &l, &u), 0);
    EXPECT_EQ(k, p.bkx[j]);
    ASSERT_EQ(LRX_getcj(t, j, &c), 0);
    EXPECT_EQ(c, p.c[j]);
  }
  double cfix;
  LRX_getcfix(t, &cfix);
  EXPECT_EQ(cfix, p.cfix);
}

TEST(LyraxA, RandomProblemsReadBackIdenticallyOnEveryPath) {
  // The one generator supplies both the problems and the shuffles, so adding a draw anywhere
  // changes the problems that follow.
  std::mt19937 rng(20261217);
  for (int round = 0; round < 25; round++) {
    Problem p = randomproblem(rng);
    for (int path = 0; path < 6; path++) {
      // Each path needs an empty task, since loading appends rows and columns to whatever is
      // there.
      Task t;
      loadpath(t, p, path, rng);
      std::string where = "round " + std::to_string(round) + " path " + std::to_string(path);
      expectproblem(t, p, where.c_str());
      // A failed ASSERT leaves only the helper it stands in. Without this check the loop would go
      // on after a load or read-back that broke off.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
