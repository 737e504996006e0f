// LU factorization: the exact small cases of the set-up, the driver and the
// completion, the store cycle, and the identity P B Q = L U on random bases
// and on bases of the Netlib constraint matrices.
#include <gtest/gtest.h>

#include <cs.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lu/lubslv.h"
#include "lu/lufslv.h"
#include "lu/lusto.h"
#include "support/lutest.h"
#include "support/ordertest.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::BasisKind;
using lyraxtest::SpBasis;

// A square LU object with a store of cap entries already allocated, so a test can load a basis at
// once. The LU object is destroyed before the environment it was created on.
struct Lu {
  sysenv *sys;
  ludat *lu = nullptr;
  explicit Lu(int32_t m, int32_t cap = 1000) : sys(lyraxtest::make_fatal_sysenv()) {
    EXPECT_EQ(ludat_create(sys, m, m, &lu), 0);
    EXPECT_EQ(ludat_resize(__FILE__, __LINE__, lu, cap), 0);
  }
  ~Lu() {
    ludat_destroy(&lu);
    sysenv_delete(&sys);
  }
  // Resets, loads and factors in the order the LU code needs, so it can be called again on the
  // same object. A loading status, such as a full store, is returned before any factoring is
  // tried. The work arrays live only for the call.
  int32_t factor(const SpBasis &b) {
    lufac_reset(lu);
    int32_t st = lyraxtest::lu_loadcolumns(lu, b);
    if (st) return st;
    lyraxtest::LuWork w(lu->nrow, lu->ncol);
    return lufac_factor(lu, (int64_t)w.iw.size(), w.iw.data(), (int64_t)w.dw.size(), w.dw.data());
  }
};

// Builds the column lists of a square matrix written row by row. Zeros are left out, and since
// rows are the outer loop, each column lists its entries in ascending row order.
SpBasis dense(const std::vector<std::vector<double>> &rows) {
  SpBasis b;
  b.m = (int32_t)rows.size();
  b.cols.assign(b.m, {});
  for (int32_t i = 0; i < b.m; i++)
    for (int32_t j = 0; j < b.m; j++)
      if (rows[i][j] != 0.0) b.cols[j].push_back({i, rows[i][j]});
  return b;
}

void expectidentity(const ludat *lu, const SpBasis &b, const char *what) {
  // The bound scales with the matrix, so bases with large entries are not judged by an absolute
  // error.
  auto id = lyraxtest::lu_identity(lu, b);
  EXPECT_LE(id.resid, 1e-12 * id.scale) << what;
}

TEST(Lufac, PermutedIdentityNeedsNoElimination) {
  for (int32_t rule : {1, 2}) {
    Lu o(5);
    ludat_setpivotrule(o.lu, rule);
    SpBasis b;
    b.m = 5;
    b.cols.assign(5, {});
    const int32_t perm[5] = {3, 0, 4, 1, 2};
    // Column j holds the single value j + 2 in row perm[j], so column 0 has 2.0 in row 3. The
    // values differ, and a mixed-up permutation would show in the residual.
    for (int32_t j = 0; j < 5; j++) b.cols[j] = {{perm[j], j + 2.0}};
    ASSERT_EQ(o.factor(b), 0);
    EXPECT_EQ(o.lu->factormode, 3);
    EXPECT_EQ(o.lu->nzl, 0);
    EXPECT_EQ(o.lu->nzu, 0);
    // With one entry per row and column the set-up alone must find the five pivots; neither the
    // pivot search nor the column build may be entered.
    EXPECT_EQ(ludat_getcallcount(o.lu, LUW_PIVOT, 0), 0);
    EXPECT_EQ(ludat_getcallcount(o.lu, LUW_BUILDCOL, 0), 0);
    // Rule 1 takes them all in the first column pass, rule 2 as column singletons.
    EXPECT_EQ(ludat_getcallcount(o.lu, LUW_SETUPFIRST, 0), rule == 1 ? 1 : 0);
    expectidentity(o.lu, b, "identity");
  }
}

TEST(Lufac, SetupAloneTakesTriangularPivots) {
  Lu o(2);
  // Column 1 has one entry, in row 1, and is taken first. That leaves column 0 with only its 1 in
  // row 0. The 100 lies in the pivot row already taken, so it stays in U and no multiplier is
  // formed.
  SpBasis b = dense({{1, 0}, {100, 1}});
  ASSERT_EQ(o.factor(b), 0);
  EXPECT_EQ(o.lu->factormode, 3);
  EXPECT_EQ(ludat_getcallcount(o.lu, LUW_PIVOT, 0), 0);
  EXPECT_EQ(o.lu->rowperm[0], 1);  // the first column pass took row 1 in column 1
  EXPECT_EQ(o.lu->q[1], 1);
  EXPECT_EQ(o.lu->q[0], 0);
  ASSERT_EQ(o.lu->uuser[1], 1);
  EXPECT_EQ(o.lu->uvalr[o.lu->ufirr[1]], 100.0);
  EXPECT_EQ(o.lu->uuser[0], 0);
  EXPECT_EQ(o.lu->nzl, 0);
  EXPECT_EQ(o.lu->lnz, 0);
  expectidentity(o.lu, b, "triangular");
}

TEST(Lufac, ExactTolapivSingletonWaitsForColumnPhase) {
  Lu o(2);
  // The entry 1e-8 equals the default of tolerance 1. The first pass wants a pivot strictly above
  // it and takes only row 1, but a later set-up phase accepts equality, so the rank is still 2
  // without any elimination.
  SpBasis b = dense({{1e-8, 0}, {0, 1}});
  ASSERT_EQ(o.factor(b), 0);
  EXPECT_EQ(o.lu->rank, 2);
  EXPECT_EQ(o.lu->rowperm[0], 1);  // row 0 refused by the strict first pass
  EXPECT_EQ(o.lu->rowperm[1], 0);
  EXPECT_EQ(o.lu->udiag[0], 1e-8);
  EXPECT_EQ(ludat_getcallcount(o.lu, LUW_PIVOT, 0), 0);
}

TEST(Lufac, RankDeficientCompletedWithUnitColumns) {
  Lu o(2);
  // The columns are equal, so one pivot cancels what is left exactly: 2 - 2 * 1 = 0. Factoring
  // still returns 0; the deficiency shows in the rank, in factormode 2 and in the status of
  // lufac_getfactorstat.
  SpBasis b = dense({{1, 1}, {2, 2}});
  ASSERT_EQ(o.factor(b), 0);
  int32_t rank = -1;
  lufac_getrank(o.lu, &rank);
  EXPECT_EQ(rank, 1);
  EXPECT_EQ(o.lu->factormode, 2);
  double a, c;
  EXPECT_EQ(lufac_getfactorstat(o.lu, &a, &c, nullptr, nullptr), LU_RANKDEF);
  std::vector<int32_t> colmap(2, -1);
  // The completion replaces the column without a pivot by a unit column with the given diagonal,
  // 1.0. In colmap a value below the dimension is the row of that unit column, and the kept column
  // holds 2 here.
  ASSERT_EQ(lufac_finalize(o.lu, colmap.data(), 1.0), 0);
  EXPECT_EQ(o.lu->factormode, 3);
  lufac_getrank(o.lu, &rank);
  EXPECT_EQ(rank, 2);
  int32_t pivcol = o.lu->invq[0] == 2 ? 0 : 1;  // not used; find the unit column below
  (void)pivcol;
  // Either column may have been the one left over, so the test finds it from colmap instead of
  // fixing the pivot choice.
  int32_t unit = colmap[0] < 2 ? 0 : 1;
  EXPECT_EQ(colmap[1 - unit], 2);
  const int32_t row = colmap[unit];
  EXPECT_EQ(o.lu->udiag[row], 1.0);
  EXPECT_EQ(o.lu->q[row], unit);
  EXPECT_EQ(lufac_getfactorstat(o.lu, &a, &c, nullptr, nullptr), 0);
  expectidentity(o.lu, lyraxtest::lu_completed(b, colmap, 1.0), "completed");
}

// The handle given to the callback: it records the events in the order they arrive and asks for a
// stop at one of them.
struct StopAt {
  int32_t event;
  std::vector<int32_t> seen;
};
int32_t stopcb(void *h, int32_t event, int32_t, void *) {
  auto *s = static_cast<StopAt *>(h);
  s->seen.push_back(event);
  return event == s->event ? 1 : 0;
}

TEST(Lufac, StopRequests) {
  SpBasis b = dense({{2, 1}, {1, 3}});
  {
    Lu o(2);
    // Event 0 comes before the set-up, so the loaded input stays in mode 1 and no set-up call is
    // counted.
    StopAt s{0, {}};
    ludat_setcallback(o.lu, &s, stopcb);
    EXPECT_EQ(o.factor(b), LU_STOP);
    EXPECT_EQ(o.lu->factormode, 1);
    EXPECT_EQ(ludat_getcallcount(o.lu, LUW_SETUP, 0), 0);
  }
  {
    Lu o(2);
    // Event 3 comes once the factor is finished: the stop is still reported, but factormode is
    // already 3.
    StopAt s{3, {}};
    ludat_setcallback(o.lu, &s, stopcb);
    EXPECT_EQ(o.factor(b), LU_STOP);
    EXPECT_EQ(o.lu->factormode, 3);
    EXPECT_EQ(s.seen.front(), 0);
    EXPECT_EQ(s.seen.back(), 3);
  }
}

// The elimination loop stops at the work limit only when one is set, and a
// limit the factorization stays within changes nothing: a dense nucleus runs
// to the end without one, stops with a limit of one work unit, and gives the
// same factor (L U = P B Q) under a limit it never reaches.
TEST(Lufac, WorkLimitStopsTheEliminationOnlyWhenSet) {
  // Every row and column has four entries, so the set-up finds no singleton and the pivots have to
  // come from the elimination loop, where the limit is tested.
  SpBasis b = dense({{4, 1, 2, 1}, {1, 5, 1, 2}, {2, 1, 6, 1}, {1, 2, 1, 7}});
  struct Case {
    int64_t limit;  // -1: none
    int32_t status;
  } cases[] = {{-1, LU_OK}, {1, LU_WORKLIMIT}, {1000000000, LU_OK}};
  for (const Case &c : cases) {
    Lu o(4);
    bigint lim;
    bigint_setint64(&lim, c.limit);
    // The limit of -1 is never passed on; it selects the null pointer that means no limit.
    ludat_setmaxwork(o.lu, c.limit < 0 ? nullptr : &lim);
    EXPECT_EQ(o.factor(b), c.status) << c.limit;
    if (c.status != LU_OK) {
      // The step counters must add up to less than the dimension, which shows the loop ended
      // early.
      EXPECT_LT(o.lu->stpf + o.lu->stpb, 4) << c.limit;
      continue;
    }
    EXPECT_EQ(o.lu->factormode, 3) << c.limit;
    EXPECT_GT(ludat_getcallcount(o.lu, LUW_PIVOT, 0), 0) << c.limit;
    expectidentity(o.lu, b, "work limit");
  }
}

// Eliminations that cancel entries exactly: rows proportional on part of
// their pattern, with every pivot choice of the dense nucleus cancelling
// somewhere. The factor reproduces the basis and keeps no entry at or below
// the zero tolerance in U or L.
TEST(Lufac, ExactCancellationDropsTheEntries) {
  // In the first case, pivoting on the 2 in row 0 gives row 1 the multiplier 2, and its second
  // entry becomes 2 - 2 * 1 = 0. That entry has to leave the row and column structure, not remain
  // as a stored zero.
  const std::vector<std::vector<std::vector<double>>> cases = {
      {{2, 1, 1}, {4, 2, 3}, {2, 3, 5}},
      {{1, 2, 3, 4}, {2, 4, 6, 9}, {3, 6, 10, 12}, {1, 3, 3, 4}},
      {{3, 3, 1, 1, 2}, {3, 3, 2, 2, 1}, {1, 2, 1, 1, 3}, {6, 6, 2, 3, 4}, {1, 1, 1, 4, 4}},
  };
  for (size_t t = 0; t < cases.size(); t++) {
    const int32_t m = (int32_t)cases[t].size();
    for (int32_t rule : {1, 2}) {
      Lu o(m);
      ludat_setpivotrule(o.lu, rule);
      SpBasis b = dense(cases[t]);
      ASSERT_EQ(o.factor(b), 0) << t;
      ASSERT_EQ(o.lu->factormode, 3) << t;
      expectidentity(o.lu, b, ("cancel " + std::to_string(t)).c_str());
      int32_t kept = 0;
      // The U rows are walked through their start and length, and the entries found must add up to
      // nzu, so a dropped entry also has to be taken off the count. The L rows below lie in the
      // same value array.
      for (int32_t i = 0; i < m; i++)
        for (int32_t p = o.lu->ufirr[i], e = p + o.lu->uuser[i]; p < e; p++) {
          EXPECT_GT(std::fabs(o.lu->uvalr[p]), o.lu->tolzero) << t << " U row " << i;
          kept++;
        }
      for (int32_t k = 0; k < m; k++)
        for (int32_t p = o.lu->lrowbeg[k], e = p + o.lu->lrowlen[k]; p < e; p++)
          EXPECT_GT(std::fabs(o.lu->uvalr[p]), o.lu->tolzero) << t << " L row " << k;
      EXPECT_EQ(kept, o.lu->nzu) << t;
    }
  }
}

// Slot and size classes against a plain doubling loop, over every small size,
// around each power of two and at the top of the int32 range.
TEST(Lufac, SlotSizesArePowersOfTwoAtLeastTheCount) {
  // Finds the smallest power of two not below n and its exponent: 5 goes through 1, 2, 4, 8 and
  // gives size 8, class 3. The 64-bit counter lets INT32_MAX reach 2^31, class 31, before the size
  // is cut to INT32_MAX. A count of 0 has class -1.
  auto reference = [](int32_t n, int32_t *size, int32_t *cls) {
    int64_t s = 1;
    int32_t c = 0;
    while (s < n) {
      s <<= 1;
      c++;
    }
    *size = s > INT32_MAX ? INT32_MAX : (int32_t)s;
    *cls = n <= 0 ? -1 : c;
  };
  std::vector<int32_t> ns;
  for (int32_t n = 0; n <= 2100; n++) ns.push_back(n);
  for (int32_t k = 11; k <= 30; k++)
    for (int32_t d : {-1, 0, 1}) ns.push_back((1 << k) + d);
  for (int32_t n : {INT32_MAX - 1, INT32_MAX}) ns.push_back(n);
  Lu o(3);
  // Slots are capped at the dimension (rows at ncol, columns at nrow).
  for (int32_t cap : {INT32_MAX, 1000, 3, 0}) {
    // The row slots are capped by ncol, which is set directly in the object to try several caps
    // without creating it anew.
    o.lu->ncol = cap;
    o.lu->nrow = INT32_MAX;
    for (int32_t n : ns) {
      int32_t want, wantcls, cls, size;
      reference(n, &want, &wantcls);
      lusto_sizeclass(n, &cls);
      EXPECT_EQ(cls, wantcls) << n;
      lusto_slotsize(o.lu, LUSTO_ROWS, n, &size, &cls);
      EXPECT_EQ(size, n <= 0 ? 0 : std::min(want, cap)) << n << " cap " << cap;
      int32_t sizecls;
      // The class belongs to the capped size, not to the count. With a cap of 1000, a count of
      // 2000 would need 2048, gets 1000, and so has class 10 instead of 11.
      reference(size, &want, &sizecls);
      EXPECT_EQ(cls, size <= 0 ? -1 : sizecls) << n << " cap " << cap;
      if (cap == INT32_MAX)
        EXPECT_EQ(lusto_slack(n, INT32_MAX), n <= 0 ? 0 : n == 1 ? 2 : (reference(n, &want, &wantcls), want)) << n;
    }
  }
  // The real dimensions come back before the destructor runs.
  o.lu->ncol = o.lu->nrow = 3;
}

TEST(Lufac, LoadingRefusals) {
  Lu o(3, 4);
  lufac_reset(o.lu);
  const int32_t rows[5] = {0, 1, 2, 0, 1};
  const double vals[5] = {1, 1e-20, 1, 1, 1};
  // Past the store: nothing is loaded, tiny values included.
  EXPECT_EQ(lufac_addcolumn(o.lu, 0, 5, vals, rows), LU_NOSTORE);
  EXPECT_EQ(o.lu->uendc, 0);
  EXPECT_EQ(ludat_getcallcount(o.lu, LUW_INPUT, 0), 1);
  // Of the three entries the 1e-20 is dropped, so two of the four places are used.
  EXPECT_EQ(lufac_addcolumn(o.lu, 0, 3, vals, rows), 0);
  EXPECT_EQ(o.lu->uendc, 2);
  // A value of exactly tolzero is not loaded.
  EXPECT_EQ(lufac_addentry(o.lu, 1, 1, 1e-13), 0);
  EXPECT_EQ(o.lu->uendc, 2);
  // Bad indices are refused whole.
  struct {
    int32_t i, j;
  } bad[] = {{-1, 0}, {3, 0}, {0, -1}, {0, 3}, {INT32_MAX, 0}};
  for (auto &x : bad) EXPECT_EQ(lufac_addentry(o.lu, x.i, x.j, 1.0), LU_BADINDEX);
  const int32_t badrows[2] = {1, 3};
  EXPECT_EQ(lufac_addcolumn(o.lu, 1, 2, vals, badrows), LU_BADINDEX);
  EXPECT_EQ(lufac_addcolumn(o.lu, 3, 1, vals, rows), LU_BADINDEX);
  EXPECT_EQ(lufac_addcolumn(o.lu, -1, 1, vals, rows), LU_BADINDEX);
  // The refused column had a valid row 1 before the bad row 3. The unchanged counters show that
  // the rows are checked before anything is loaded.
  EXPECT_EQ(o.lu->uendc, 2);
  EXPECT_EQ(o.lu->uusec[1], 0);
  EXPECT_EQ(o.lu->uuser[1], 0);
  EXPECT_EQ(lufac_addentry(o.lu, 1, 1, 1.0), 0);
  EXPECT_EQ(lufac_addentry(o.lu, 2, 2, 1.0), 0);
  // The two entries just added fill the store of four, so the next one is refused.
  EXPECT_EQ(lufac_addentry(o.lu, 2, 1, 1.0), LU_NOSTORE);
  // Mapped rows: skipped at or above the limit before the range test.
  const int32_t map[3] = {2, 5, 0};
  const int32_t mrows[3] = {0, 1, 2};
  const double mv[3] = {1, 1, 1};
  lufac_reset(o.lu);
  EXPECT_EQ(lufac_addcolumnmapped(o.lu, 0, 3, mv, mrows, 3, map), 0);
  EXPECT_EQ(o.lu->uendc, 2);
  lufac_reset(o.lu);
  EXPECT_EQ(lufac_addcolumnmapped(o.lu, 0, 3, mv, mrows, 6, map), LU_BADINDEX);
  EXPECT_EQ(o.lu->uendc, 1);  // the entry before the failure stays
}

struct Source {
  SpBasis b;
};
// Reports the length of each column, with entries below the zero tolerance included, because
// srcfill writes them as well.
void srccount(void *h, int32_t *counts) {
  auto *s = static_cast<Source *>(h);
  for (int32_t j = 0; j < s->b.m; j++) counts[j] = (int32_t)s->b.cols[j].size();
}
// Writes column j from starts[j] on, in the row and value arrays alike. It relies on the starts
// leaving room for the lengths srccount reported.
void srcfill(void *h, const int32_t *starts, int32_t *rows, double *vals, int64_t) {
  auto *s = static_cast<Source *>(h);
  for (int32_t j = 0; j < s->b.m; j++)
    for (size_t k = 0; k < s->b.cols[j].size(); k++) {
      rows[starts[j] + k] = s->b.cols[j][k].first;
      vals[starts[j] + k] = s->b.cols[j][k].second;
    }
}

TEST(Lufac, ColumnSource) {
  Source s;
  s.b = dense({{2, 1e-20, 0}, {1, 3, 0}, {0, 1, 4}});
  const int64_t total = s.b.nnz();
  // The matrix has 6 entries. A store of exactly 6 is refused, so the source needs more room than
  // its own count; 100 is enough.
  for (int32_t cap : {(int32_t)total, 100}) {
    Lu o(3, cap);
    lufac_setcolumnsource(o.lu, &s, srccount, srcfill);
    // Nothing is loaded by hand after the reset; lufac_factor fetches the columns through the two
    // callbacks.
    lufac_reset(o.lu);
    lyraxtest::LuWork w(3, 3);
    int32_t st = lufac_factor(o.lu, (int64_t)w.iw.size(), w.iw.data(), (int64_t)w.dw.size(), w.dw.data());
    if (cap == total) {
      EXPECT_EQ(st, LU_SOURCEFULL);
    } else {
      ASSERT_EQ(st, 0);
      EXPECT_EQ(o.lu->nzbas, total);  // counted before the tolerance drop
      SpBasis kept = s.b;
      // Row 0 comes first in column 1, so this removes the 1e-20 that the factorization is
      // expected to drop.
      kept.cols[1].erase(kept.cols[1].begin());
      expectidentity(o.lu, kept, "source");
    }
  }
}

TEST(Lufac, WorkArraysTooShort) {
  Lu o(3);
  SpBasis b = dense({{2, 1, 1}, {1, 3, 1}, {1, 1, 4}});
  lufac_reset(o.lu);
  lyraxtest::lu_loadcolumns(o.lu, b);
  lyraxtest::LuWork w(3, 3);
  // For m = 3 the set-up needs 12 integers and 3 doubles. One short in either array is refused
  // before the input is touched: factormode stays 1, and the next call works on the same load.
  EXPECT_EQ(lufac_factor(o.lu, 2 * 3 + 3 + 3 - 1, w.iw.data(), 3, w.dw.data()), LU_IWORKSHORT);
  EXPECT_EQ(o.lu->factormode, 1);
  EXPECT_EQ(lufac_factor(o.lu, (int64_t)w.iw.size(), w.iw.data(), 2, w.dw.data()), LU_DWORKSHORT);
  EXPECT_EQ(o.lu->factormode, 1);
  // The set-up's share is there, the elimination's is not.
  EXPECT_EQ(lufac_factor(o.lu, 2 * 3 + 3 + 3, w.iw.data(), 6, w.dw.data()), LU_IWORKSHORT);
  EXPECT_EQ(o.lu->factormode, 2);
  EXPECT_EQ(ludat_getcallcount(o.lu, LUW_FACTOR, 0), 2);  // the set-up refusals count, this one not
}

TEST(Lufac, FullStoreDropsLAndReports) {
  // The fixed seed keeps the matrix, and with it the moment the store fills, the same on each run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(1.0, 2.0);
  std::vector<std::vector<double>> rows(8, std::vector<double>(8));
  for (auto &r : rows)
    for (auto &v : r) v = u(rng);
  SpBasis b = dense(rows);
  {
    // The 64 entries fit into 70 places, but there is little room for multipliers. The elimination
    // gives up L and still finds all 8 pivots, then reports the shortage.
    Lu o(8, 70);
    EXPECT_EQ(o.factor(b), LU_NOSTORE);
    EXPECT_EQ(o.lu->rank, 8);
    EXPECT_EQ(o.lu->droplwhilefactor, 1);
  }
  {
    Lu o(8, 70);
    // When dropping L was asked for, the same run is a success. The factor still ends in mode 2,
    // since it has no L to solve with.
    ludat_setdropl(o.lu, 1);
    EXPECT_EQ(o.factor(b), 0);
    EXPECT_EQ(o.lu->rank, 8);
    EXPECT_EQ(o.lu->factormode, 2);
  }
  {
    // The caller's cycle: suggested capacity, reset, reload.
    Lu o(8, 10);
    int32_t attempts = 0;
    ASSERT_EQ(lyraxtest::lu_factorcycle(o.lu, b, &attempts), 0);
    EXPECT_GT(attempts, 1);
    expectidentity(o.lu, b, "cycle");
  }
}

TEST(Lufac, StoreLayoutCases) {
  Lu o(3);
  SpBasis b = dense({{1, 0, 0}, {0, 2, 0}, {0, 0, 3}});
  ASSERT_EQ(o.factor(b), 0);
  // Mode 3: an empty column keeps a slot of 2.
  for (int32_t j = 0; j < 3; j++) EXPECT_EQ(o.lu->uszec[j], 2);
  int32_t s, c;
  // The slot size and the slack differ at both ends: a count of 1 has slot size 1 but slack 2, and
  // a count of 3 is capped at 3 while its slack is 4.
  lusto_slotsize(o.lu, LUSTO_ROWS, 1, &s, &c);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(lusto_slack(1, 3), 2);
  lusto_slotsize(o.lu, LUSTO_COLS, 0, &s, &c);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(c, -1);
  lusto_slotsize(o.lu, LUSTO_ROWS, 3, &s, &c);
  EXPECT_EQ(s, 3);  // capped at the dimension
  EXPECT_EQ(c, 2);
  EXPECT_EQ(lusto_slack(3, 3), 4);
  // A column file one entry beyond lbeg.
  o.lu->lbeg = 5;
  int64_t w;
  // Three empty columns with slots of 2 need 6 places, one more than lbeg allows. The failure also
  // invalidates the factor and raises the out-of-space flag.
  EXPECT_EQ(lusto_buildcols(__FILE__, __LINE__, o.lu, &w), LU_NOSTORE);
  EXPECT_EQ(o.lu->factormode, 0);
  EXPECT_EQ(o.lu->outofspace, 1);
}

TEST(Lufac, ModeTwoColumnsOfRankDeficientFactor) {
  Lu o(2);
  ASSERT_EQ(o.factor(dense({{1, 1}, {2, 2}})), 0);
  ASSERT_EQ(o.lu->factormode, 2);
  int64_t w;
  ASSERT_EQ(lusto_buildcols(__FILE__, __LINE__, o.lu, &w), 0);
  // In mode 2 the columns get no slots, unlike the 2 places an empty column keeps in mode 3.
  for (int32_t j = 0; j < 2; j++) EXPECT_EQ(o.lu->uszec[j], 0);
}

// The identity on random bases of every family, both rules, two thresholds.
TEST(Lufac, IdentityOnRandomBases) {
  std::mt19937 rng(1234);
  struct Case {
    int32_t m;
    BasisKind kind;
    double slacks;
    bool badscale;
  } cases[] = {{10, BasisKind::Random, 0.0, false},       {60, BasisKind::Random, 0.3, false},
               {200, BasisKind::Random, 0.0, true},       {400, BasisKind::Triangular, 0.1, false},
               {100, BasisKind::Nucleus, 0.2, false},     {300, BasisKind::Nucleus, 0.5, true},
               {1000, BasisKind::Random, 0.6, false},     {3000, BasisKind::Random, 0.9, false},
               {10000, BasisKind::Random, 0.7, false}};
  for (auto &c : cases) {
    // The basis is drawn once per case, so both rules and both thresholds work on the same matrix.
    SpBasis b = lyraxtest::lu_randombasis(rng, c.m, c.kind, c.slacks, c.badscale);
    for (int32_t rule : {1, 2}) {
      for (double tol : {0.01, 0.5}) {
        Lu o(c.m, 100);
        ludat_setpivotrule(o.lu, rule);
        ludat_settol(o.lu, 2, tol, nullptr);
        std::string what = "m " + std::to_string(c.m) + " rule " + std::to_string(rule) + " tol " + std::to_string(tol);
        std::vector<int32_t> colmap;
        ASSERT_EQ(lyraxtest::lu_factorcycle(o.lu, b, nullptr, &colmap), 0) << what;
        // A random basis may turn out singular. The factor is therefore compared with the basis in
        // which colmap has put unit columns for the replaced ones.
        SpBasis ref = lyraxtest::lu_completed(b, colmap, 1.0);
        ASSERT_EQ(o.lu->factormode, 3) << what;
        expectidentity(o.lu, ref, what.c_str());
      }
    }
  }
}

// Random values on a structurally singular pattern: rank = structural rank.
TEST(Lufac, StructurallySingularRankIsSprank) {
  std::mt19937 rng(99);
  for (int32_t m : {20, 200}) {
    SpBasis b = lyraxtest::lu_randombasis(rng, m, BasisKind::Random, 0.0, false);
    // Empty a few rows' worth of structure: columns that all live in a few rows.
    for (int32_t j = 0; j < m / 5; j++) b.cols[j] = {{0, 1.0 + j}, {1, 2.0 - j * 0.1}};
    cs_di *t = cs_di_spalloc(m, m, b.nnz(), 1, 1);
    for (int32_t j = 0; j < m; j++)
      for (auto &e : b.cols[j]) cs_di_entry(t, e.first, j, e.second);
    cs_di *A = cs_di_compress(t);
    cs_di_spfree(t);
    // The first m entries of the matching give the column matched to each row, or a negative value
    // for none; counting the others gives the structural rank.
    int *match = cs_di_maxtrans(A, 0);
    int32_t sprank = 0;
    for (int32_t i = 0; i < m; i++) sprank += match[i] >= 0 ? 1 : 0;
    cs_di_free(match);
    cs_di_spfree(A);
    for (int32_t rule : {1, 2}) {
      Lu o(m, 100);
      ludat_setpivotrule(o.lu, rule);
      // The rank is read after a cycle without colmap, because completing the factor raises it.
      // The second cycle asks for colmap in order to check the identity.
      ASSERT_EQ(lyraxtest::lu_factorcycle(o.lu, b), 0);
      EXPECT_EQ(o.lu->rank, sprank) << m << " rule " << rule;
      std::vector<int32_t> colmap;
      ASSERT_EQ(lyraxtest::lu_factorcycle(o.lu, b, nullptr, &colmap), 0);
      expectidentity(o.lu, lyraxtest::lu_completed(b, colmap, 1.0), "sprank");
    }
  }
}

}  // namespace

namespace {

// A basis of a constraint matrix: the columns of a maximum matching, and the
// slack -e_i of every unmatched row.
SpBasis matchedbasis(int32_t m, const std::vector<std::vector<std::pair<int32_t, double>>> &acols) {
  const std::vector<int32_t> head = lyraxtest::lu_matchedhead(m, acols);
  SpBasis b;
  b.m = m;
  b.cols.assign(m, {});
  // A head below m stands for a slack, and any other value for matrix column head[i] - m: with m =
  // 3, head 5 selects acols[2]. Explicit zeros in the data are left out.
  for (int32_t i = 0; i < m; i++) {
    if (head[i] < m) {
      b.cols[i] = {{i, -1.0}};
      continue;
    }
    for (auto &e : acols[head[i] - m])
      if (e.second != 0.0) b.cols[i].push_back(e);
  }
  return b;
}

TEST(Lufac, IdentityOnNetlibBases) {
  auto files = lyraxtest::netlibfiles();
  if (files.empty()) GTEST_SKIP() << "Netlib data (../shared/data/netlib) is absent";
  int32_t done = 0;
  for (auto &f : files) {
    int32_t m = 0;
    std::vector<std::vector<std::pair<int32_t, double>>> acols;
    // Files that cannot be read or have no rows are passed over without being counted. The check
    // of done at the end keeps the test from passing when that happens to all of them.
    if (!lyraxtest::readacols(f, m, acols) || m == 0) continue;
    SpBasis b = matchedbasis(m, acols);
    {
      Lu small(m, 10);  // a store of 10 entries is too small for any of them
      EXPECT_EQ(small.factor(b), LU_NOSTORE) << f;
    }
    for (int32_t rule : {1, 2}) {
      Lu o(m, 10);
      ludat_setpivotrule(o.lu, rule);
      std::vector<int32_t> colmap;
      ASSERT_EQ(lyraxtest::lu_factorcycle(o.lu, b, nullptr, &colmap), 0) << f;
      SpBasis ref = lyraxtest::lu_completed(b, colmap, 1.0);
      ASSERT_EQ(o.lu->factormode, 3) << f;
      expectidentity(o.lu, ref, f.c_str());
    }
    done++;
  }
  EXPECT_GT(done, 0);
}

}  // namespace

namespace {

// The seed is an argument, so a test gets the same basis on every run.
SpBasis nucleusbasis(int32_t m, uint32_t seed) {
  std::mt19937 rng(seed);
  return lyraxtest::lu_randombasis(rng, m, BasisKind::Nucleus, 0.2, false);
}

// Loads entry by entry, so that the input arrays can be examined before any factoring. A failed
// ASSERT leaves only this helper.
void loadentries(ludat *lu, const SpBasis &b) {
  lufac_reset(lu);
  for (int32_t j = 0; j < b.m; j++)
    for (auto &e : b.cols[j]) ASSERT_EQ(lufac_addentry(lu, e.first, j, e.second), 0);
}

TEST(Lufac, EstimateFillEnlargesAndKeepsTheInput) {
  SpBasis b = nucleusbasis(120, 5);
  Lu o(120, (int32_t)b.nnz() + 5);
  loadentries(o.lu, b);
  // The input is copied out because enlarging the store may move the arrays. The comparisons below
  // take the pointers from the object again.
  const std::vector<int32_t> si(o.lu->subi, o.lu->subi + o.lu->uendc), sj(o.lu->subj, o.lu->subj + o.lu->uendc);
  const std::vector<double> sv(o.lu->uvalc, o.lu->uvalc + o.lu->uendc);
  const int32_t before = o.lu->wsze, uendc = o.lu->uendc;
  lufac_estimatefill(o.lu);
  EXPECT_GT(o.lu->wsze, before);
  EXPECT_EQ(o.lu->uendc, uendc);
  EXPECT_EQ(o.lu->factormode, 1);
  EXPECT_EQ(std::vector<int32_t>(o.lu->subi, o.lu->subi + uendc), si);
  EXPECT_EQ(std::vector<int32_t>(o.lu->subj, o.lu->subj + uendc), sj);
  EXPECT_EQ(std::vector<double>(o.lu->uvalc, o.lu->uvalc + uendc), sv);
  lyraxtest::LuWork w(120, 120);
  // There is no retry here: the enlarged store has to be enough at the first attempt.
  ASSERT_EQ(lufac_factor(o.lu, (int64_t)w.iw.size(), w.iw.data(), (int64_t)w.dw.size(), w.dw.data()), 0);
  ASSERT_EQ(o.lu->factormode, 3);
  expectidentity(o.lu, b, "estimated");
}

TEST(Lufac, EstimateFillLeavesTheseAlone) {
  std::mt19937 rng(8);
  SpBasis tri = lyraxtest::lu_randombasis(rng, 50, BasisKind::Triangular, 0.0, false);
  SpBasis nuc = nucleusbasis(60, 9);
  struct Case {
    const SpBasis *b;
    int32_t extra;  // store beyond the input
    bool source, wide;
  } cases[] = {{&tri, 3, false, false}, {&nuc, 100000, false, false}, {&nuc, 3, true, false}, {&nuc, 3, false, true}};
  for (auto &c : cases) {
    const int32_t m = c.b->m;
    sysenv *sys = lyraxtest::make_fatal_sysenv();
    ludat *lu;
    ASSERT_EQ(ludat_create(sys, m, m + (c.wide ? 1 : 0), &lu), 0);
    ludat_resize(__FILE__, __LINE__, lu, (int32_t)c.b->nnz() + c.extra);
    // The handle is null and srccount would dereference it, so the estimate may notice that a
    // source is set but must not call it.
    if (c.source) lufac_setcolumnsource(lu, nullptr, srccount, srcfill);
    loadentries(lu, *c.b);
    const double *store = lu->uvalr;
    const int32_t before = lu->wsze;
    lufac_estimatefill(lu);
    EXPECT_EQ(lu->wsze, before);
    // An unchanged pointer adds to the unchanged size: the store was not replaced by another of
    // the same capacity.
    EXPECT_EQ(lu->uvalr, store);
    ludat_destroy(&lu);
    sysenv_delete(&sys);
  }
}

TEST(Lufac, FillCapacityStaysWithinStorePositions) {
  // The wish is four times the prediction but at least uendc, and 0 means no change. A prediction
  // of 100 gives 400; 10 gives 40, which 100 places already hold; 1 with 50 entries loaded gives
  // 50. 536870911 gives 2147483644, which still fits int32, but 600000000 does not and gives 0.
  struct {
    int64_t predicted;
    int32_t uendc, wsze;
    int64_t want;
  } cases[] = {{10, 5, 100, 0},          {100, 5, 100, 400},        {1, 50, 10, 50},
               {-1, 50, 10, 0},          {536870911, 5, 100, 2147483644},
               {600000000, 5, 100, 0},   {INT64_MAX / 2, 5, 100, 0}};
  for (auto &c : cases) EXPECT_EQ(lufac_fillcapacity(c.predicted, c.uendc, c.wsze), c.want) << c.predicted;
}

// Once the object and its store exist, factorizations and solves allocate nothing.
TEST(Lufac, NothingAllocatesAfterSetup) {
  lyraxtest::FailAlloc fa;
  sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                              lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
  ludat *lu;
  SpBasis b = nucleusbasis(300, 11);
  const int32_t m = b.m;
  ASSERT_EQ(ludat_create(sys, m, m, &lu), 0);
  ASSERT_EQ(ludat_resize(__FILE__, __LINE__, lu, 100), 0);
  ludat_settiming(lu, 1);
  // After both rules have run, the store is large enough for either, so the measured loop below
  // needs no retry.
  for (int32_t rule : {2, 1}) {  // grows the store to what both rules need
    ludat_setpivotrule(lu, rule);
    ASSERT_EQ(lyraxtest::lu_factorcycle(lu, b), 0);
  }
  lyraxtest::LuWork w(m, m);
  std::vector<double> rhs(m, 1.0), x(m), y(m, 0.0), dwork(m, 0.0);
  std::vector<int32_t> list(m), marks(m, 0), iwork(2 * m), outlist(m);
  // Arms the very next request to fail. The vectors do not use this allocator, so only requests
  // made through sysenv would change the count.
  fa.fail_at = fa.count + 1;
  const int64_t count = fa.count;
  for (int32_t rule : {1, 2}) {
    ludat_setpivotrule(lu, rule);
    lufac_reset(lu);
    ASSERT_EQ(lyraxtest::lu_loadcolumns(lu, b), 0);
    int32_t st = lufac_factor(lu, (int64_t)w.iw.size(), w.iw.data(), (int64_t)w.dw.size(), w.dw.data());
    ASSERT_EQ(st, 0);
    // Makes sure rows or columns really were resized during the elimination, so the claim covers
    // that work too.
    EXPECT_GT(lu->nrowresizes + lu->ncolresizes, 0);
    std::vector<double> bb = rhs;
    lufslv_ftrandense(lu, bb.data(), x.data());
    bb = rhs;
    lubslv_btrandense(lu, bb.data(), x.data());
    bb = rhs;
    int32_t nnz = m, out = 0;
    // The list names every row, which sends a full right-hand side through the sparse solves.
    for (int32_t i = 0; i < m; i++) list[i] = i;
    lufslv_ftransparsedrop(lu, nnz, bb.data(), list.data(), &out, y.data(), outlist.data(), 2 * m, iwork.data(), m,
                           marks.data(), m, dwork.data());
    bb = rhs;
    lubslv_btransparse(lu, nnz, bb.data(), list.data(), &out, y.data(), outlist.data(), 2 * m, iwork.data(), m,
                       marks.data(), m, dwork.data());
  }
  EXPECT_EQ(fa.count, count);
  EXPECT_FALSE(fa.failed);
  // Disarms the failure before the objects are taken down.
  fa.fail_at = 0;
  ludat_destroy(&lu);
  EXPECT_EQ(sysenv_delete(&sys), 0);
}

}  // namespace

namespace {

TEST(Lufac, FactorStatistics) {
  {
    Lu o(0);
    lufac_reset(o.lu);
    // Each start value differs from the expected one, so the outputs must be written even for an
    // empty factor. The minimum over no pivots is DBL_MAX, and the maxima are 0.
    double mn = 0, mx = 1, ml = 1, mu = 1;
    EXPECT_EQ(lufac_getdiagstat(o.lu, &mn, &mx, &ml, &mu), 0);
    EXPECT_EQ(mn, DBL_MAX);
    EXPECT_EQ(mx, 0.0);
    EXPECT_EQ(ml, 0.0);
    EXPECT_EQ(mu, 0.0);
  }
  // [4 2; 2 0]: the first column pass takes 2 in row 0, column 1; then row 1
  // in column 0; U keeps 4 in row 0; no L.
  Lu o(2);
  SpBasis b = dense({{4, 2}, {2, 0}});
  ASSERT_EQ(o.factor(b), 0);
  double mn, mx, ml, mu;
  ASSERT_EQ(lufac_getdiagstat(o.lu, &mn, &mx, &ml, &mu), 0);
  EXPECT_EQ(mn, 2.0);
  EXPECT_EQ(mx, 2.0);
  EXPECT_EQ(ml, 0.0);
  EXPECT_EQ(mu, 4.0);
  ASSERT_EQ(lufac_getfactorstat(o.lu, &mn, &mx, nullptr, &mu), 0);
  // The 4 in row 0 is divided by that row's pivot 2, whereas lufac_getdiagstat gave the entry
  // itself.
  EXPECT_EQ(mu, 2.0);  // each entry over its row's pivot
  int32_t rule;
  double tr, ta;
  EXPECT_EQ(ludat_getlastfactorsettings(o.lu, &rule, &tr, &ta), 0);
  EXPECT_EQ(rule, 1);
  EXPECT_EQ(tr, 0.01);
  int32_t nzl, nzu;
  ludat_getnzstat(o.lu, &nzl, &nzu);
  // Only the sum is compared, so the test does not fix how the entries are divided between L and
  // U.
  EXPECT_EQ(nzl + nzu, o.lu->nzl + o.lu->nzu);
  expectidentity(o.lu, b, "stat");
}

}  // namespace
