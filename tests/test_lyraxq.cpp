// Quadratic terms of a task: put/get round trips against a record kept here,
// refusals, merging of duplicates, status lowering and out-of-memory paths.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsol.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using Q = std::map<std::pair<int, int>, double>;

// Gives each test its own environment and an empty task with 3 constraints and 4 variables by
// default, so valid constraint indices are 0 to 2 and variable indices 0 to 3. The checks are
// EXPECT rather than ASSERT because a constructor cannot take the plain return that ASSERT makes
// on failure.
struct Fixture {
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  Fixture(int m = 3, int n = 4) {
    EXPECT_EQ(LRX_makeenv(&env, nullptr), 0);
    EXPECT_EQ(LRX_maketask(env, 0, 0, &task), 0);
    EXPECT_EQ(LRX_appendcons(task, m), 0);
    EXPECT_EQ(LRX_appendvars(task, n), 0);
  }
  // The task was made from the environment, so it goes first.
  ~Fixture() {
    LRX_deletetask(&task);
    LRX_deleteenv(&env);
  }
};

// Reads the whole objective back as a map from (row, column) to value, checking on the way that
// the count, the surplus and the lower-triangle form agree.
Q readobj(LRXtask_t task) {
  int32_t n = -1;
  EXPECT_EQ(LRX_getnumqobjnz(task, &n), 0);
  // One element more than needed, so that data() points at real storage even when there are no
  // terms.
  std::vector<int32_t> si(n + 1), sj(n + 1);
  std::vector<double> v(n + 1);
  // The surplus is the free room at the end of the arrays: it starts at n, and writing n entries
  // must bring it to 0.
  int32_t surp = n, got = -1;
  EXPECT_EQ(LRX_getqobj(task, n, &surp, &got, si.data(), sj.data(), v.data()), 0);
  EXPECT_EQ(got, n);
  EXPECT_EQ(surp, 0);
  Q q;
  for (int p = 0; p < n; p++) {
    EXPECT_GE(si[p], sj[p]);
    EXPECT_EQ(q.count({si[p], sj[p]}), 0u) << "duplicate entry";
    q[{si[p], sj[p]}] = v[p];
  }
  return q;
}

// Constraint counterpart of readobj. Repeated positions are added up here instead of being
// reported, so the comparison is on the resulting matrix.
Q readcon(LRXtask_t task, int k) {
  int32_t n = -1;
  EXPECT_EQ(LRX_getnumqconknz(task, k, &n), 0);
  std::vector<int32_t> si(n + 1), sj(n + 1);
  std::vector<double> v(n + 1);
  int32_t surp = n, got = -1;
  EXPECT_EQ(LRX_getqconk(task, k, n, &surp, &got, si.data(), sj.data(), v.data()), 0);
  EXPECT_EQ(got, n);
  Q q;
  for (int p = 0; p < n; p++) {
    EXPECT_GE(si[p], sj[p]);
    q[{si[p], sj[p]}] += v[p];
  }
  return q;
}

struct Trip {
  int k, i, j;
  double v;
};

// Sums duplicates and drops zeros, as the store must.
Q expect(const std::vector<Trip> &t, int k) {
  Q q;
  // For round 0 below, (1,0) becomes 2 + 3 = 5 and (3,3) stays 1. Only zero inputs are skipped; a
  // sum that cancels to zero would keep its key.
  for (auto &e : t)
    if (e.k == k && e.v != 0.0) q[{e.i, e.j}] += e.v;
  return q;
}

// Sequences of puts on several constraints and the objective; after every put
// all blocks are read back and compared with the record.
TEST(LyraxQ, RoundTripsAgainstRecord) {
  Fixture f;
  // All triplets of a round must share one k, since the loop takes the constraint from the first
  // triplet and passes the whole round to it.
  std::vector<std::vector<Trip>> rounds = {
      {{0, 1, 0, 2.0}, {0, 1, 0, 3.0}, {0, 3, 3, 1.0}},
      {{1, 2, 2, 4.0}, {1, 3, 1, -1.0}, {1, 0, 0, 0.0}},
      {{2, 3, 0, 7.0}},
      {{0, 2, 1, 1.5}},  // replaces constraint 0 (moved behind the others)
      {{1, 1, 1, 8.0}, {1, 2, 0, 9.0}, {1, 3, 3, 1.0}, {1, 3, 2, 2.0}, {1, 2, 2, 3.0}},
  };
  std::map<int, Q> rec;
  Q obj;
  for (size_t r = 0; r < rounds.size(); r++) {
    auto &t = rounds[r];
    std::vector<int32_t> si, sj;
    std::vector<double> v;
    for (auto &e : t) si.push_back(e.i), sj.push_back(e.j), v.push_back(e.v);
    int k = t[0].k;
    ASSERT_EQ(LRX_putqconk(f.task, k, (int)t.size(), si.data(), sj.data(), v.data()), 0);
    // Assigned, not merged: a put replaces everything the constraint held before.
    rec[k] = expect(t, k);
    // The objective gets the same triplets with the row and column swapped back to lower.
    ASSERT_EQ(LRX_putqobj(f.task, (int)t.size(), si.data(), sj.data(), v.data()), 0);
    obj = expect(t, k);
    // A constraint not yet put gets an empty map from rec[c], which is just what the task should
    // report for it.
    for (int c = 0; c < 3; c++) EXPECT_EQ(readcon(f.task, c), rec[c]) << "round " << r << " con " << c;
    EXPECT_EQ(readobj(f.task), obj) << "round " << r;
  }
  // Several blocks read into one array by the surplus protocol.
  int64_t n0, n1;
  ASSERT_EQ(LRX_getnumqobjnz64(f.task, &n0), 0);
  ASSERT_EQ(LRX_getnumqconknz64(f.task, 1, &n1), 0);
  // After the last round the objective and constraint 1 hold 5 terms each, so max is 12. The
  // surplus runs 12, 7, 2: the second read starts at max - surp = 5, behind the objective's terms,
  // and position 10 keeps its -1.
  int64_t max = n0 + n1 + 2, surp = max, got;
  std::vector<int32_t> si(max, -1), sj(max, -1);
  std::vector<double> v(max);
  ASSERT_EQ(LRX_getqobj64(f.task, max, &surp, &got, si.data(), sj.data(), v.data()), 0);
  ASSERT_EQ(LRX_getqconk64(f.task, 1, max, &surp, &got, si.data(), sj.data(), v.data()), 0);
  EXPECT_EQ(surp, 2);
  EXPECT_EQ(si[n0 + n1], -1);
  // With no room left, the 5 terms of constraint 1 would drive the surplus below zero.
  int64_t tiny = 0;
  EXPECT_EQ(LRX_getqconk64(f.task, 1, max, &tiny, &got, si.data(), sj.data(), v.data()), LRX_RES_ERR_NEGATIVE_SURPLUS);
  // A surplus of 13 in arrays of 12 would mean a negative start position.
  int64_t big = max + 1;
  EXPECT_EQ(LRX_getqobj64(f.task, max, &big, &got, si.data(), sj.data(), v.data()), LRX_RES_ERR_INVALID_SURPLUS);
  // Capacity: shrinking below the entries in use is refused, to exactly them is fine.
  int32_t cap0;
  ASSERT_EQ(LRX_getmaxnumqnz(f.task, &cap0), 0);
  // Here 5 for the objective plus 1, 5 and 1 for the constraints: 12 in use, so 11 is refused and
  // 12 accepted.
  int64_t used = n0;
  for (int c = 0; c < 3; c++) used += (int64_t)readcon(f.task, c).size();
  EXPECT_EQ(LRX_putmaxnumqnz(f.task, used - 1), LRX_RES_ERR_MAXNUMQNZ);
  int32_t cap1;
  // The refused call must leave the capacity as it was.
  ASSERT_EQ(LRX_getmaxnumqnz(f.task, &cap1), 0);
  EXPECT_EQ(cap1, cap0);
  EXPECT_EQ(LRX_putmaxnumqnz(f.task, used), 0);
  for (int c = 0; c < 3; c++) EXPECT_EQ(readcon(f.task, c), rec[c]);
  EXPECT_EQ(readobj(f.task), obj);
}

TEST(LyraxQ, ObjectiveEntriesOneByOne) {
  Fixture f;
  int32_t ci[] = {1, 1};
  int32_t cj[] = {0, 0};
  double cv[] = {2.0, 3.0};
  ASSERT_EQ(LRX_putqconk(f.task, 2, 2, ci, cj, cv), 0);  // a constraint block after the objective's
  Q rec;
  struct Op {
    int i, j;
    double v;
  } ops[] = {{1, 0, 2.0}, {2, 2, 1.0}, {1, 0, 4.0}, {3, 1, -2.0}, {2, 2, 0.0}, {3, 3, 0.0}, {3, 2, 5.0}};
  // A put overwrites: (1,0) goes from 2 to 4, not to 6. A zero removes the entry, as for (2,2),
  // and does nothing where there is none, as for (3,3).
  for (auto &o : ops) {
    ASSERT_EQ(LRX_putqobjij(f.task, o.i, o.j, o.v), 0);
    if (o.v == 0.0)
      rec.erase({o.i, o.j});
    else
      rec[{o.i, o.j}] = o.v;
    EXPECT_EQ(readobj(f.task), rec);
    double x = -1;
    // Read with the indices swapped: the getter takes either triangle, while putqobjij refuses the
    // upper one (see Refusals).
    ASSERT_EQ(LRX_getqobjij(f.task, o.j, o.i, &x), 0);
    EXPECT_EQ(x, o.v);
  }
  // Inserting and removing objective entries must not disturb the constraint's block.
  EXPECT_EQ(readcon(f.task, 2), (Q{{{1, 0}, 5.0}}));
  int32_t si[] = {1, 1}, sj[] = {0, 0};
  double v[] = {2.0, 3.0};
  // The full put discards the entries made one by one, so (1,0) is 2 + 3 = 5 with nothing left of
  // the earlier 4.
  ASSERT_EQ(LRX_putqobj(f.task, 2, si, sj, v), 0);
  double x;
  ASSERT_EQ(LRX_getqobjij(f.task, 0, 1, &x), 0);
  EXPECT_EQ(x, 5.0);
}

// Every bad argument is refused with its code and leaves the stored terms alone.
TEST(LyraxQ, Refusals) {
  Fixture f;
  int32_t gi[] = {1}, gj[] = {0};
  double gv[] = {1.0};
  ASSERT_EQ(LRX_putqobj(f.task, 1, gi, gj, gv), 0);
  ASSERT_EQ(LRX_putqconk(f.task, 0, 1, gi, gj, gv), 0);
  const double nan = std::nan("");
  // Expected codes for putqobj, putqconk and putqcon; 0 means the call is skipped for that row.
  // The objective has no k to be wrong, and constraint terms accept a NaN, which is tested after
  // the loop.
  struct Case {
    const char *what;
    int32_t k, i, j;
    double v;
    int32_t objcode, concode, qconcode;
  } cases[] = {
      {"upper", 0, 0, 1, 1.0, LRX_RES_ERR_QOBJ_UPPER_TRIANGLE, LRX_RES_ERR_QCON_UPPER_TRIANGLE,
       LRX_RES_ERR_QCON_UPPER_TRIANGLE},
      {"i<0", 0, -1, 0, 1.0, LRX_RES_ERR_INDEX_ARR_IS_TOO_SMALL, LRX_RES_ERR_INDEX_ARR_IS_TOO_SMALL,
       LRX_RES_ERR_QCON_SUBI_TOO_SMALL},
      {"i>=n", 0, 4, 0, 1.0, LRX_RES_ERR_INDEX_ARR_IS_TOO_LARGE, LRX_RES_ERR_INDEX_ARR_IS_TOO_LARGE,
       LRX_RES_ERR_QCON_SUBI_TOO_LARGE},
      {"j<0", 0, 1, -1, 1.0, LRX_RES_ERR_INDEX_ARR_IS_TOO_SMALL, LRX_RES_ERR_INDEX_ARR_IS_TOO_SMALL,
       LRX_RES_ERR_INV_QCON_SUBJ},
      {"nan", 0, 1, 0, nan, LRX_RES_ERR_INV_QOBJ_VAL, 0, 0},
      {"k<0", -1, 1, 0, 1.0, 0, LRX_RES_ERR_INDEX_IS_TOO_SMALL, LRX_RES_ERR_INV_QCON_SUBK},
      {"k>=m", 3, 1, 0, 1.0, 0, LRX_RES_ERR_INDEX_IS_TOO_LARGE, LRX_RES_ERR_INV_QCON_SUBK},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.objcode) EXPECT_EQ(LRX_putqobj(f.task, 1, &c.i, &c.j, &c.v), c.objcode);
    if (c.concode) EXPECT_EQ(LRX_putqconk(f.task, c.k, 1, &c.i, &c.j, &c.v), c.concode);
    if (c.qconcode) EXPECT_EQ(LRX_putqcon(f.task, 1, &c.k, &c.i, &c.j, &c.v), c.qconcode);
    // Checked after each case, so a refused call that had already changed something shows up under
    // its own trace.
    EXPECT_EQ(readobj(f.task), (Q{{{1, 0}, 1.0}}));
    EXPECT_EQ(readcon(f.task, 0), (Q{{{1, 0}, 1.0}}));
  }
  // A NaN in constraint terms is dropped; a negative count is refused.
  double nv[] = {nan};
  ASSERT_EQ(LRX_putqconk(f.task, 1, 1, gi, gj, nv), 0);
  EXPECT_TRUE(readcon(f.task, 1).empty());
  EXPECT_NE(LRX_putqconk(f.task, 0, -1, gi, gj, gv), 0);
  EXPECT_EQ(readcon(f.task, 0), (Q{{{1, 0}, 1.0}}));
  // The constraint index is checked even when there are no terms to store.
  EXPECT_NE(LRX_putqconk(f.task, 5, 0, gi, gj, gv), 0);
  EXPECT_EQ(LRX_putqobjij(f.task, 0, 1, 1.0), LRX_RES_ERR_QOBJ_UPPER_TRIANGLE);
  EXPECT_EQ(LRX_putqobjij(f.task, 4, 1, 1.0), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  double x;
  EXPECT_EQ(LRX_getqobjij(f.task, 0, 4, &x), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  int32_t n;
  EXPECT_EQ(LRX_getnumqconknz(f.task, 3, &n), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
}

TEST(LyraxQ, ProblemTypeAndStatusLowering) {
  Fixture f;
  int32_t t = -1;
  ASSERT_EQ(LRX_getprobtype(f.task, &t), 0);
  EXPECT_EQ(t, LRX_PROBTYPE_LO);
  int32_t si[] = {1}, sj[] = {0};
  double v[] = {1.0};
  ASSERT_EQ(LRX_putqobj(f.task, 1, si, sj, v), 0);
  ASSERT_EQ(LRX_getprobtype(f.task, &t), 0);
  EXPECT_EQ(t, LRX_PROBTYPE_QO);
  ASSERT_EQ(LRX_putqconk(f.task, 1, 1, si, sj, v), 0);
  ASSERT_EQ(LRX_getprobtype(f.task, &t), 0);
  EXPECT_EQ(t, LRX_PROBTYPE_QCQO);

  // A stored optimal solution must not stay optimal after any quadratic put.
  auto setoptimal = [&] {
    ASSERT_EQ(lyraxsol_allocsolution(f.task, LRX_SOL_BAS), 0);
    lyraxsol_setprosta(f.task, LRX_SOL_BAS, LRX_PRO_STA_PRIM_AND_DUAL_FEAS);
    lyraxsol_setsolsta(f.task, LRX_SOL_BAS, LRX_SOL_STA_OPTIMAL);
  };
  // Puts without terms count as well, since they clear what was stored. The last one empties all
  // constraints, including the term the third put gave constraint 0, which the final check relies
  // on.
  std::vector<std::function<int()>> puts = {
      [&] { return LRX_putqobj(f.task, 1, si, sj, v); },
      [&] { return LRX_putqobjij(f.task, 2, 2, 3.0); },
      [&] { return LRX_putqconk(f.task, 0, 1, si, sj, v); },
      [&] { return LRX_putqconk(f.task, 1, 0, si, sj, v); },
      [&] { return LRX_putqcon(f.task, 0, nullptr, nullptr, nullptr, nullptr); },
  };
  for (size_t p = 0; p < puts.size(); p++) {
    setoptimal();
    ASSERT_EQ(puts[p](), 0) << p;
    EXPECT_EQ(lyraxsol_getsolsta(f.task, LRX_SOL_BAS), LRX_SOL_STA_UNKNOWN) << "put " << p;
  }
  EXPECT_TRUE(readcon(f.task, 0).empty());
}

// Lets the n-th allocation after the setup fail, for n = 1, 2, and so on, until a pass gets
// through all steps without a failure.
TEST(LyraxQ, OutOfMemorySweep) {
  for (int64_t n = 1; n < 300; n++) {
    lyraxtest::FailAlloc fa;
    LRXenv_t env = nullptr;
    if (lyraxtest::makeenvfailing(&env, &fa) != 0)
      continue;
    LRXtask_t task = nullptr;
    ASSERT_EQ(LRX_maketask(env, 0, 0, &task), 0);
    ASSERT_EQ(LRX_appendcons(task, 3), 0);
    ASSERT_EQ(LRX_appendvars(task, 4), 0);
    // Counted from the allocations made so far, so the setup above is not hit.
    fa.fail_at = fa.count + n;
    int32_t si[] = {1, 3, 2}, sj[] = {0, 1, 2}, sk[] = {0, 2, 2};
    double v[] = {1.0, 2.0, 3.0};
    // What must read back after each step; a failing step leaves the previous state.
    Q obj, con1;
    // Each step runs only if r is still 0, and the record changes only after a success; at the
    // first failure obj and con1 hold what the task must still contain.
    int32_t r = LRX_putqobj(task, 3, si, sj, v);
    if (!r) obj = {{{1, 0}, 1.0}, {{3, 1}, 2.0}, {{2, 2}, 3.0}};
    if (!r && !(r = LRX_putqconk(task, 1, 3, si, sj, v))) con1 = obj;
    if (!r && !(r = LRX_putqobjij(task, 3, 3, 4.0))) obj[{3, 3}] = 4.0;
    // Replaces the terms of all constraints at once; sk names only 0 and 2, so constraint 1 ends
    // empty.
    if (!r && !(r = LRX_putqcon(task, 3, sk, si, sj, v))) con1.clear();
    if (!r) r = LRX_putmaxnumqnz(task, 50);
    EXPECT_TRUE(r == 0 || r == LRX_RES_ERR_SPACE) << n << " " << r;
    // Reset before reading back, so the checks see the state the failed step left and meet no
    // injected failure themselves.
    fa.fail_at = 0;
    EXPECT_EQ(readobj(task), obj) << n;
    EXPECT_EQ(readcon(task, 1), con1) << n;
    bool failed = fa.failed;
    EXPECT_EQ(LRX_deletetask(&task), 0) << n;
    EXPECT_EQ(LRX_deleteenv(&env), 0) << n;
    // Whatever a failing step had allocated must be released by now too.
    EXPECT_EQ(fa.live, 0) << n;
    if (!failed) break;
  }
}

}  // namespace
