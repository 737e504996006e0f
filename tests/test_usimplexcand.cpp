// Candidate lists, the shared generator, sparse work vectors and the ratio
// test with bound flips.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <vector>

#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

TEST(UsimplexCand, RandomSequence) {
  int32_t seed = 1;
  // The expected values fit next = (10278 * seed + 3) mod 32749, and the function returns the new
  // seed divided by 32749. Seed 1 gives 10281; seed 10281 gives 105668121 mod 32749 = 19847.
  const int32_t want[] = {10281, 19847, 26697, 20647, 29098};
  for (int32_t w : want) {
    EXPECT_EQ(usimplex_rand(&seed), w / 32749.0);
    EXPECT_EQ(seed, w);
  }
  // Without the added 3 a zero seed would reproduce itself for good.
  seed = 0;
  EXPECT_EQ(usimplex_rand(&seed), 3 / 32749.0);
  EXPECT_EQ(seed, 3);
  // The largest seed stays in range and needs no wider arithmetic.
  seed = 32748;
  // The product 10278 * 32748 = 336583944 still fits a signed 32-bit integer.
  const double r = usimplex_rand(&seed);
  EXPECT_GE(r, 0.0);
  EXPECT_LT(r, 1.0);
}

// The candidate list works through raw pointers into these vectors, so they must keep their
// storage while cl is in use; the cl of a copied List would still point into its source.
struct List {
  std::vector<int32_t> list, marks;
  std::vector<double> values;
  usimplex_candlist cl;
  explicit List(int32_t dim) : list(dim + 2), marks(dim), values(dim) {
    usimplex_candlistinit(7, 8, dim, 0, list.data(), marks.data(), values.data(), &cl);
  }
  // Only the first cl.count places are valid; whatever lies behind them is left over from earlier
  // entries.
  std::vector<int32_t> entries() const { return std::vector<int32_t>(list.begin(), list.begin() + cl.count); }
};

TEST(UsimplexCand, InsertPopTrimSetClear) {
  List l(10);
  EXPECT_EQ(l.cl.param0, 7);
  EXPECT_EQ(l.cl.count, 0);
  // The arguments after the index are the length limit, the value and the threshold. The list
  // stays sorted by falling value.
  usimplex_candlistinsert(&l.cl, 4, 3, 2.0, 0.0);
  usimplex_candlistinsert(&l.cl, 5, 3, 5.0, 0.0);
  usimplex_candlistinsert(&l.cl, 6, 3, 2.0, 0.0);  // equal value: behind 4
  EXPECT_EQ(l.entries(), (std::vector<int32_t>{5, 4, 6}));
  usimplex_candlistinsert(&l.cl, 7, 3, 1.0, 0.0);  // full, below the last: no change
  EXPECT_EQ(l.entries(), (std::vector<int32_t>{5, 4, 6}));
  EXPECT_EQ(l.marks[7], 0);
  usimplex_candlistinsert(&l.cl, 8, 3, 3.0, 0.0);  // enters, the last drops
  EXPECT_EQ(l.entries(), (std::vector<int32_t>{5, 8, 4}));
  // A candidate pushed out loses its mark and its value together, so no trace of it is left
  // behind.
  EXPECT_EQ(l.marks[6], 0);
  EXPECT_EQ(l.values[6], 0.0);
  // A threshold above the new last value drops it in the same call.
  usimplex_candlistinsert(&l.cl, 9, 4, 0.5, 1.0);
  // The limit was 4 here with three entries listed, so 9 had room; its value 0.5 fails only
  // against the threshold 1.0.
  EXPECT_EQ(l.entries(), (std::vector<int32_t>{5, 8, 4}));
  int32_t i;
  double v;
  usimplex_candlistpop(&l.cl, &i, &v);
  EXPECT_EQ(i, 5);
  EXPECT_EQ(v, 5.0);
  EXPECT_EQ(l.entries(), (std::vector<int32_t>{5, 8}));
  usimplex_candlistclear(&l.cl);
  EXPECT_EQ(l.cl.count, 0);
  // One sum can check both arrays because the marks are 0 or 1 and the values inserted so far were
  // positive, so they cannot cancel.
  for (int32_t k = 0; k < 10; k++) EXPECT_EQ(l.marks[k] + l.values[k], 0.0);

  // Trim with -0.5 on merits (-1, 3, 2).
  usimplex_candlistset(&l.cl, 1, -1.0);
  // Set appends in call order and does not sort, so the list reads 1, 2, 3 before the trim.
  usimplex_candlistset(&l.cl, 2, 3.0);
  usimplex_candlistset(&l.cl, 3, 2.0);
  usimplex_candlistset(&l.cl, 2, 3.0);  // already listed: not appended twice
  EXPECT_EQ(l.cl.count, 3);
  usimplex_candlisttrim(&l.cl, -0.5);
  EXPECT_EQ(l.entries(), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(l.marks[1], 0);
  // Trim clears the mark but leaves the value, unlike the drop inside insert. An unlisted index
  // can therefore hold an old value, and readers must go by the list or the marks.
  EXPECT_EQ(l.values[1], -1.0);
  // setif below the threshold zeroes the value only.
  usimplex_candlistsetif(nullptr, &l.cl, 3, 0.1, 0.5);
  EXPECT_EQ(l.values[3], 0.0);
  // The entry stays listed with value zero until a compact removes it.
  EXPECT_EQ(l.marks[3], 1);
  usimplex_candlistsetif(nullptr, &l.cl, 4, 0.7, 0.5);
  EXPECT_EQ(l.entries(), (std::vector<int32_t>{2, 3, 4}));
  int32_t best;
  // The listed values are 3.0, 0.0 and 0.7. Compact drops index 3 against 0.5, keeps the order of
  // the others and returns the largest value with its index.
  EXPECT_EQ(usimplex_candlistcompact(0, &l.cl, &best, 0.5), 3.0);
  EXPECT_EQ(best, 2);
  EXPECT_EQ(l.entries(), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(l.marks[3], 0);
  EXPECT_EQ(usimplex_candlistcompact(0, &l.cl, &best, 10.0), 0.0);
  // When nothing is left, the index returned is the dimension, 10, which is one past the last
  // valid candidate.
  EXPECT_EQ(best, 10);
  EXPECT_EQ(l.cl.count, 0);
}

TEST(UsimplexCand, ZeroSparseVectorAndSortedInsert) {
  std::vector<int32_t> idx = {1, 4, 7}, marks(10, 1);
  // Unlisted places hold nonzeros too, which tells a walk over idx (3 of 10 listed) from a fill of
  // the whole range.
  std::vector<double> vals(10, 2.0);
  int32_t count = 3;
  usimplex_zerosparsevec(idx.data(), marks.data(), vals.data(), &count, 10);
  EXPECT_EQ(count, 0);
  for (int32_t k = 0; k < 10; k++) {
    const bool listed = k == 1 || k == 4 || k == 7;
    EXPECT_EQ(marks[k], listed ? 0 : 1);
    EXPECT_EQ(vals[k], listed ? 0.0 : 2.0);
  }
  std::fill(vals.begin(), vals.end(), 2.0);
  count = 3;
  usimplex_zerosparsevec(idx.data(), nullptr, vals.data(), &count, 8);  // 37.5 percent: dense
  EXPECT_EQ(count, 3);  // only one array given: the count stays
  for (int32_t k = 0; k < 8; k++) EXPECT_EQ(vals[k], 0.0);
  // Place 8 lies outside the dimension passed, 8, so even the dense fill must stop before it.
  EXPECT_EQ(vals[8], 2.0);

  int32_t si[4], sc = 0;
  double sv[4];
  const double in[] = {5, 1, 4, 1, 0.5, 9};
  // The three smallest values are kept in rising order: 5; 1 5; 1 4 5; then the second 1 pushes
  // out 5, 0.5 pushes out 4, and 9 is refused.
  for (int32_t k = 0; k < 6; k++) usimplex_sortedinsert(si, sv, &sc, k, 3, in[k]);
  EXPECT_EQ(sc, 3);
  EXPECT_EQ(sv[0], 0.5);
  EXPECT_EQ(si[0], 4);
  EXPECT_EQ(si[1], 1);  // equal values keep the earlier one in front
  EXPECT_EQ(si[2], 3);
}

TEST(UsimplexCand, VectorKernels) {
  // Sparse (2 of 10) and dense (5 of 10) vectors.
  for (int32_t cnt : {2, 5}) {
    std::vector<int32_t> idx = {3, 6, 0, 1, 2}, marks(10, 0);
    std::vector<double> v(10, 0.0), y1(10, 1.0), y2(10, 2.0), q(10);
    for (int32_t k = 0; k < cnt; k++) {
      v[idx[k]] = k + 1.0;
      marks[idx[k]] = 1;
    }
    for (int32_t k = 0; k < 10; k++) q[k] = k;
    // The data are small integers, so exact comparison holds: 3*1 + 6*2 = 15 in the sparse case,
    // and 4*1 + 5*2 more, 29, in the dense one.
    double want = 0;
    for (int32_t k = 0; k < 10; k++) want += q[k] * v[k];
    EXPECT_EQ(usimplex_sparsedot(idx.data(), marks.data(), v.data(), cnt, 10, q.data()), want);
    usimplex_axpy2(idx.data(), marks.data(), v.data(), cnt, 10, y1.data(), 0.0, y2.data());
    EXPECT_EQ(y1[3], 1.0);
    usimplex_axpy2(idx.data(), marks.data(), v.data(), cnt, 10, y1.data(), 2.0, y2.data());
    for (int32_t k = 0; k < 10; k++) {
      EXPECT_EQ(y1[k], 1.0 + 2.0 * v[k]);
      EXPECT_EQ(y2[k], 2.0 + 2.0 * v[k]);
    }
    int32_t c2 = cnt;
    usimplex_axpy2clear(idx.data(), marks.data(), v.data(), &c2, 10, y1.data(), -2.0, y2.data());
    // A nonzero factor clears the values and marks but leaves the count, whereas the zero factor
    // below also resets the count.
    EXPECT_EQ(c2, cnt);
    for (int32_t k = 0; k < 10; k++) {
      EXPECT_EQ(y1[k], 1.0);
      EXPECT_EQ(v[k], 0.0);
      EXPECT_EQ(marks[k], 0);
    }
    v[3] = 1.0;
    usimplex_axpy2clear(idx.data(), marks.data(), v.data(), &c2, 10, y1.data(), 0.0, y2.data());
    EXPECT_EQ(c2, 0);
    EXPECT_EQ(v[3], 0.0);
  }
  // The test is one-sided: the distance from the next lower integer must be below the tolerance.
  // 2.9999 lies 0.9999 above 2, so being close to 3 does not count.
  EXPECT_EQ(usimplex_fracbelow(2.9999, 1e-3), 0);
  EXPECT_EQ(usimplex_fracbelow(3.0004, 1e-3), 1);
  EXPECT_EQ(usimplex_fracbelow(-1.0, 1e-3), 1);
}

// Breakpoint data of a ratio test run.
struct Breaks {
  std::vector<double> r1, r2, s;
  std::vector<int32_t> index;
  // The starting values -1 and -7 cannot come from a run on this data, so a field still holding
  // one was not written. The caller must set slope and step before each run.
  int32_t starts[16], ends[16], passed = -1, nclusters = -1;
  double slope, pivot = -7.0, step;
  void add(double ratio, double slopechange, int32_t var) {
    r1.push_back(ratio);
    r2.push_back(ratio);
    s.push_back(slopechange);
    index.push_back(var);
  }
};

TEST(UsimplexCand, RatioClusters) {
  simstat st;
  memset(static_cast<void *>(&st), 0, sizeof st);
  st.seed = 1;
  std::vector<double> rowpiv(4, 1.0), colpiv(4, 1.0);
  {
    // Every ratio above the cutoff: nothing is written.
    Breaks b;
    b.add(5.0, 1.0, 0);
    b.add(6.0, 1.0, 1);
    b.slope = 10.0;
    b.step = 3.0;
    usimplex_dualratioclusters(nullptr, &st, 4, 0, 2, b.r1.data(), 1e-9, 0.001, 0.0, 0.0, 1.0, b.r2.data(),
                               rowpiv.data(), colpiv.data(), b.index.data(), b.s.data(), &b.slope, &b.pivot, &b.step,
                               &b.passed, &b.nclusters, b.starts, b.ends);
    // Both counts are written even when no ratio qualifies, going from -1 to 0; pivot, step and
    // slope keep the caller's values.
    EXPECT_EQ(b.nclusters, 0);
    EXPECT_EQ(b.passed, 0);
    EXPECT_EQ(b.pivot, -7.0);
    EXPECT_EQ(b.step, 3.0);
    EXPECT_EQ(b.slope, 10.0);
  }
  {
    // A slope that every breakpoint leaves positive: unbounded.
    Breaks b;
    b.add(1.0, 1.0, 0);
    b.add(2.0, 1.0, 5);
    b.add(3.0, 1.0, 6);
    b.slope = 10.0;
    b.step = 0.5;
    usimplex_dualratioclusters(nullptr, &st, 4, 0, 3, b.r1.data(), 1e-9, 0.001, 0.0, 0.0, 1e30, b.r2.data(),
                               rowpiv.data(), colpiv.data(), b.index.data(), b.s.data(), &b.slope, &b.pivot, &b.step,
                               &b.passed, &b.nclusters, b.starts, b.ends);
    // The slope changes add up to 3, so 7 of the slope 10 remains after the last breakpoint and
    // nothing limits the step.
    EXPECT_EQ(b.step, DBL_MAX);
    EXPECT_EQ(b.passed, 3);
    EXPECT_GE(b.nclusters, 1);
    EXPECT_EQ(b.ends[b.nclusters - 1], 3);
  }
  // Two small pivots at one ratio: the larger wins for any seed.
  for (int32_t seed = 0; seed < 50; seed++) {
    st.seed = seed;
    Breaks b;
    b.add(1.0, 5.0, 2);
    b.add(1.0, 5.0, 3);
    // The pivots are looked up by variable number, so only places 2 and 3 are used.
    std::vector<double> piv = {0, 0, 0.0005, 0.0002};
    b.slope = 1.0;
    b.step = 1.0;
    usimplex_primalratioclusters(nullptr, &st, 2, b.r1.data(), b.r2.data(), piv.data(), 1e-9, 0.001, 0.0, 0.0, 1e30,
                                 b.index.data(), b.s.data(), &b.slope, &b.pivot, &b.step, &b.passed, &b.nclusters,
                                 b.starts, b.ends);
    ASSERT_EQ(b.nclusters, 1);
    // The winner is placed first in its cluster, so callers read the entering candidate at starts.
    EXPECT_EQ(b.index[b.starts[0]], 2);
    EXPECT_EQ(b.pivot, 0.0005);
    EXPECT_EQ(b.step, 1.0);
  }
  {
    // Slope 3 used up by the second of breakpoints with slope change 2 each:
    // the first cluster is passed, the step stops at the second ratio.
    st.seed = 3;
    Breaks b;
    b.add(1.0, 2.0, 0);
    b.add(2.0, 2.0, 1);
    b.add(4.0, 2.0, 2);
    b.slope = 3.0;
    b.step = 1.0;
    usimplex_dualratioclusters(nullptr, &st, 4, 0, 3, b.r1.data(), 1e-9, 0.001, 0.0, 0.0, 1e30, b.r2.data(),
                               rowpiv.data(), colpiv.data(), b.index.data(), b.s.data(), &b.slope, &b.pivot, &b.step,
                               &b.passed, &b.nclusters, b.starts, b.ends);
    EXPECT_EQ(b.nclusters, 2);
    EXPECT_EQ(b.passed, 1);
    EXPECT_EQ(b.step, 2.0);
    // The slope handed back is what remains after the passed cluster, 3 - 2 = 1. The blocking
    // breakpoint would take it to -1 and is not subtracted.
    EXPECT_EQ(b.slope, 1.0);
    EXPECT_EQ(b.index[b.starts[1]], 1);
  }
}

}  // namespace
