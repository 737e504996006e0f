// Column preparation of the primal simplex: parallel groups, normalization
// and its exact way back, duplicate-column groups under a failing allocator.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cpub/spmat.h"
#include "lyrax.h"
#include "optimize/opttask.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"
#include "support/lptask.h"
#include "support/lutest.h"
#include "support/ordertest.h"
#include "support/testsupport.h"

namespace {

// Holds one problem with the working arrays that column preparation overwrites. The bounds, keys
// and costs of the columns are copied out of d, so d keeps the original values for comparison,
// while row data are used from d directly. A test calls group, then normalize, then unnormalize,
// because each step reads what the one before left in list, link, cols and factors.
struct Cols {
  lyraxtest::LpEnv env;
  lyraxtest::LpData d;
  opttask *t = nullptr;
  simparam par;
  simstat st{};
  std::vector<int32_t> bkx, skc, skx, list, link, w1, w2, cols;
  std::vector<double> c, blx, bux, xc, xx, y, slc, suc, slx, sux, dw, factors;
  int32_t ngroups = 0;
  explicit Cols(const lyraxtest::LpData &data, lyraxtest::FailAlloc *fa = nullptr) : env(fa), d(data) {
    t = lyraxtest::make_task(env, d);
    simplex_initsettings(&par);
    simplex_initstate(env.sys, &st);
    const int32_t m = d.m, n = d.n;
    bkx = d.bkx, c = d.c, blx = d.blx, bux = d.bux;
    skc.assign(m, LRX_SK_BAS), skx.assign(n, LRX_SK_LOW), xc.assign(m, 0), xx.assign(n, 0), y.assign(m, 0),
        slc.assign(m, 0), suc.assign(m, 0), slx.assign(n, 0), sux.assign(n, 0);
    // The parallel search is told the lengths of w1, w2 and dw along with the pointers, so these
    // sizes, m + 3n, m and 2n, are what it may use.
    list.assign(n, 0), link.assign(n, 0), w1.assign(m + 3 * n, 0), w2.assign(m, 0), dw.assign(2 * n, 0),
        cols.assign(n, 0), factors.assign(n, 0);
  }
  // The body runs before the members are destroyed, so the task is released while env still
  // exists.
  ~Cols() { opttask_destroy(&t); }
  // On return list[g] is the first column of group g, and link leads from each member to the next
  // until a value of n or more ends the chain.
  void group() {
    usimplex_findparallelvecs(env.sys, d.m, d.n, t->a, t->at, d.bkc.data(), 1e-10, &ngroups, list.data(),
                              link.data(), (int64_t)w1.size(), w1.data(), (int64_t)w2.size(), w2.data(),
                              (int64_t)dw.size(), dw.data());
  }
  // The result holds raw pointers into the vectors, so it must be rebuilt after anything that
  // reallocates one of them.
  usimplex_colarrays arrays() {
    return usimplex_colarrays{t->at,      d.cc.data(), c.data(),   d.bkc.data(), d.blc.data(), d.buc.data(),
                              bkx.data(), blx.data(),  bux.data(), skc.data(),   skx.data(),   xc.data(),
                              xx.data(),  y.data(),    slc.data(), suc.data(),   slx.data(),   sux.data()};
  }
  // The return value is the number of columns rescaled. Their indices and factors stand in the
  // first places of cols and factors, and the way back needs both unchanged.
  int32_t normalize() {
    int32_t count = -1;
    const usimplex_colarrays r = arrays();
    usimplex_normalizecolumns(env.sys, &par, d.n, t->a, &r, nullptr, &count, cols.data(), factors.data(), ngroups,
                              list.data(), link.data());
    return count;
  }
  void unnormalize(int32_t count) {
    usimplex_unnormalizecolumns(env.sys, &st, d.m, d.n, t->a, t->at, c.data(), bkx.data(), skx.data(), blx.data(),
                                bux.data(), xx.data(), slx.data(), sux.data(), nullptr, count, cols.data(),
                                factors.data());
  }
  // The argument k counts stored entries of the column, not rows. The two agree for a column with
  // entries in both rows, but the only entry of column 1 is entry 0 although it lies in row 1.
  double entry(int32_t j, int32_t k) const { return t->a->val[t->a->beg[j] + k]; }
};

TEST(UsimplexCols, SingletonsAndParallelPair) {
  lyraxtest::LpData d(2, 4);
  d.row(0, LRX_BK_LO, 0, 1e30);
  d.row(1, LRX_BK_UP, -1e30, 3);
  d.var(0, LRX_BK_RA, 1.0, 3.0, 2.0);  // singleton -2
  d.var(1, LRX_BK_LO, 0.0, 1e30, 1.0);  // singleton -1: left alone
  d.var(2, LRX_BK_LO, 1.0, 1e30, 1.0);  // (1, 2)
  d.var(3, LRX_BK_LO, 2.0, 1e30, 4.0);  // (-2, -4)
  d.entry(0, 0, -2.0);
  d.entry(1, 1, -1.0);
  d.entry(0, 2, 1.0);
  d.entry(1, 2, 2.0);
  d.entry(0, 3, -2.0);
  d.entry(1, 3, -4.0);
  Cols s(d);
  s.group();
  // Column 0 and one member of the parallel pair are rescaled. Column 1 already has the entry -1
  // and needs no factor.
  EXPECT_EQ(s.normalize(), 2);
  // Entry -2 becomes -1: the entries are halved, so the variable and its
  // bounds are doubled and the cost halved (the problem stays the same).
  EXPECT_EQ(s.entry(0, 0), -1.0);
  EXPECT_EQ(s.blx[0], 2.0);
  EXPECT_EQ(s.bux[0], 6.0);
  EXPECT_EQ(s.c[0], 1.0);
  EXPECT_EQ(s.entry(1, 0), -1.0);
  EXPECT_EQ(s.c[1], 1.0);
  // One of the pair is scaled onto the other by a negative factor; its key
  // LO turns UP with the bound divided by the factor.
  const int32_t j = s.cols[1], o = 5 - j;
  // The singleton fills cols[0], so cols[1] is 2 or 3, and 5 minus it is the partner. The test
  // accepts either choice.
  const double F = s.factors[1];
  // Scaling column 3 takes (-2, -4) * -0.5 to (1, 2); scaling column 2 takes (1, 2) * -2 to (-2,
  // -4).
  EXPECT_EQ(F, j == 3 ? -0.5 : -2.0);
  EXPECT_EQ(s.entry(j, 0), s.entry(o, 0));
  EXPECT_EQ(s.entry(j, 1), s.entry(o, 1));
  EXPECT_EQ(s.bkx[j], LRX_BK_UP);
  // For column 3 the lower bound 2 becomes the upper bound 2 / -0.5 = -4; for column 2 the bound 1
  // becomes -0.5. Both factors are powers of two up to sign, so the comparisons can be exact.
  EXPECT_EQ(s.bux[j], d.blx[j] / F);
  EXPECT_EQ(s.c[j], d.c[j] * F);
  EXPECT_EQ(s.bkx[o], LRX_BK_LO);
  // The row copy follows.
  for (int32_t i = 0; i < 2; i++)
    for (int64_t p = s.t->at->beg[i]; p < s.t->at->end[i]; p++)
      if (s.t->at->sub[p] == j) EXPECT_EQ(s.t->at->val[p], s.entry(o, i));
}

TEST(UsimplexCols, NormalizeRoundTrip) {
  std::mt19937 rng(133);
  std::uniform_real_distribution<double> u(0.5, 3.0);
  for (int32_t trial = 0; trial < 10; trial++) {
    // Random columns, each with a parallel partner or a singleton.
    const int32_t m = 6;
    lyraxtest::LpData d(m, 12);
    const int32_t keys[] = {LRX_BK_LO, LRX_BK_UP, LRX_BK_RA, LRX_BK_FR};
    for (int32_t i = 0; i < m; i++) d.row(i, i % 2 ? LRX_BK_LO : LRX_BK_UP, 0, 1);
    for (int32_t j = 0; j < 12; j += 2) {
      // The factor takes either sign. A negative one makes the scaling swap lower and upper
      // bounds, which the way back has to undo.
      const double f = (rng() % 2 ? 1 : -1) * u(rng);
      const int32_t len = 1 + (int32_t)(rng() % 3);
      // The first row is drawn so that r0 + k stays below m: with length 3 it is at most 3, and
      // the last entry lies in row 5.
      const int32_t r0 = (int32_t)(rng() % (m - len + 1));
      for (int32_t k = 0; k < len; k++) {
        const double v = (rng() % 2 ? 1 : -1) * u(rng);
        d.entry(r0 + k, j, v);
        // With length 1 both columns become singletons of the same row instead of a longer
        // parallel pair.
        d.entry(r0 + k, j + 1, f * v);
      }
      // The lower value is negative and the upper one positive, so a ranged variable has a proper
      // interval whatever is drawn.
      for (int32_t q = 0; q < 2; q++) d.var(j + q, keys[rng() % 4], -u(rng), u(rng), u(rng));
    }
    Cols s(d);
    s.par.hotstart = 1;
    for (int32_t j = 0; j < 12; j++) {
      s.skx[j] = (int32_t)(rng() % 3) + 2;
      s.xx[j] = u(rng);
      s.slx[j] = u(rng);
      s.sux[j] = u(rng);
    }
    // Normalization works in place, so everything compared later has to be saved before it runs.
    const std::vector<int32_t> bkx0 = s.bkx, skx0 = s.skx;
    const std::vector<double> c0 = s.c, blx0 = s.blx, bux0 = s.bux, slx0 = s.slx, sux0 = s.sux;
    std::vector<double> a0(s.t->a->val, s.t->a->val + s.t->a->ffree);
    s.group();
    const int32_t count = s.normalize();
    EXPECT_GT(count, 0);
    // Every member of a group now equals its first column.
    for (int32_t g = 0; g < s.ngroups; g++)
      for (int32_t v = s.link[s.list[g]]; v < 12; v = s.link[v])
        if (s.t->a->end[v] - s.t->a->beg[v] > 1)
          for (int32_t k = 0; k < s.t->a->end[v] - s.t->a->beg[v]; k++)
            EXPECT_NEAR(s.entry(v, k), s.entry(s.list[g], k), 1e-14);
    s.unnormalize(count);
    // Keys and statuses are discrete and must come back exactly, also where a negative factor
    // turned LO into UP and back.
    EXPECT_EQ(s.bkx, bkx0);
    EXPECT_EQ(s.skx, skx0);
    for (int32_t j = 0; j < 12; j++) {
      // Multiplying by a factor and later dividing it out can round, so the numbers are compared
      // with a small relative tolerance. The added 1 keeps it useful near zero.
      const auto near = [](double x, double y) { return std::fabs(x - y) <= 1e-14 * (1 + std::fabs(y)); };
      EXPECT_TRUE(near(s.c[j], c0[j])) << j;
      // A bound is compared only on the side its key uses; the number stored on an unused side has
      // no meaning.
      if (bkx0[j] == LRX_BK_LO || bkx0[j] == LRX_BK_RA) {
        EXPECT_TRUE(near(s.blx[j], blx0[j])) << j;
      }
      if (bkx0[j] == LRX_BK_UP || bkx0[j] == LRX_BK_RA) EXPECT_TRUE(near(s.bux[j], bux0[j])) << j;
      EXPECT_TRUE(near(s.slx[j], slx0[j])) << j;
      EXPECT_TRUE(near(s.sux[j], sux0[j])) << j;
    }
    for (size_t k = 0; k < a0.size(); k++) EXPECT_NEAR(s.t->a->val[k], a0[k], 1e-14 * std::fabs(a0[k]));
  }
}

TEST(UsimplexCols, DupGroupsAndFailingAllocator) {
  lyraxtest::LpData d(2, 5);
  d.row(0, LRX_BK_LO, 0, 1e30);
  d.row(1, LRX_BK_LO, 0, 1e30);
  for (int32_t j = 0; j < 5; j++) d.var(j, LRX_BK_LO, 0, 1e30, 1);
  d.entry(0, 0, 1.0);  // singletons of row 0: columns 0 and 1
  d.entry(0, 1, 3.0);
  d.entry(0, 2, 1.0);  // columns 2 and 3 parallel
  d.entry(1, 2, 2.0);
  d.entry(0, 3, 2.0);
  d.entry(1, 3, 4.0);
  d.entry(1, 4, 5.0);  // a singleton of row 1
  int32_t failures = 0;
  // Round k makes the k-th allocation of the build fail. The first round without a failure checks
  // the result and leaves the loop.
  for (int64_t k = 1; k < 30; k++) {
    // The allocator is declared outside the inner block because it must outlive the environment in
    // Cols and is inspected after that is gone.
    lyraxtest::FailAlloc fa;
    {
      Cols s(d, &fa);
      s.group();
      ASSERT_GE(s.ngroups, 1);
      usimplex_dupgroups g;
      // The groups are initialized before the build so that freeing them is valid even if the
      // build stopped at its first allocation.
      usimplex_dupgroupsinit(&g);
      // The count already includes the setup and the grouping, so only allocations made by the
      // build can fail.
      fa.fail_at = fa.count + k;
      usimplex_builddupgroups(s.env.sys, &s.st, &g, 2, 5, s.t->a, s.t->at, s.d.bkc.data(), s.bkx.data(), s.ngroups,
                              s.list.data(), s.link.data());
      // Disarmed again so that the checks and the teardown run with a working allocator.
      fa.fail_at = 0;
      if (s.st.status == 0) {
        ASSERT_EQ(g.count, 3);
        // Row 0 with its singletons, row 1 with its singleton, the pair in chain order.
        std::vector<int32_t> got(g.members, g.members + g.total);
        // The chain may list the pair in either order, so the last two members are sorted before
        // the comparison.
        if (got.size() == 7 && got[5] > got[6]) std::swap(got[5], got[6]);
        // Rows appear as their index and columns as 2 + j, since there are two rows. The groups
        // are 0 2 3, then 1 6, then 4 5, which is why the third spans places 5 to 7.
        EXPECT_EQ(got, (std::vector<int32_t>{0, 2 + 0, 2 + 1, 1, 2 + 4, 2 + 2, 2 + 3}));
        // The group number is stored counted from one: the group at position 2 is reported as 3.
        EXPECT_EQ(g.groupof[2 + 3], 3);
        EXPECT_EQ(g.start[2], 5);
        EXPECT_EQ(g.end[2], 7);
        usimplex_freedupgroups(s.env.sys, &g);
        break;
      }
      failures++;
      EXPECT_EQ(s.st.status, 1);
      usimplex_freedupgroups(s.env.sys, &g);
    }
    // Checked once Cols and the groups are gone, so a block lost on a failure path would show
    // here.
    EXPECT_EQ(fa.live, 0);
  }
  // Four rounds failed and the fifth succeeded, so the build makes four allocations on this data.
  // A change in that number has to be followed here.
  EXPECT_EQ(failures, 4);
}

}  // namespace

namespace {

TEST(UsimplexCols, RelaxAndRestoreColumns) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  // Rows: 0 LO >= 2, 1 UP <= -1, 2 LO >= 0. Column 0 (LO at 0): +1 in row 0,
  // -1 in row 1: relaxed upwards. Column 1 (FR): -1 in row 1 only: upwards.
  // Column 2 (LO): -1 in the LO row 2: not relaxed.
  const std::vector<std::vector<std::pair<int32_t, double>>> cols = {
      {{0, 1.0}, {1, -1.0}}, {{1, -1.0}}, {{1, 1.0}, {2, -1.0}}};
  lyraxtest::SpCols A(sys, 3, cols);
  std::vector<int32_t> bkc = {LRX_BK_LO, LRX_BK_UP, LRX_BK_LO}, bkx = {LRX_BK_LO, LRX_BK_FR, LRX_BK_LO};
  const std::vector<int32_t> bkc0 = bkc, bkx0 = bkx;
  std::vector<double> blc = {2, -1e30, 0}, buc = {1e30, -1, 1e30}, blx = {0.5, -1e30, 0}, bux = {1e30, 1e30, 1e30};
  const std::vector<double> blx0 = blx, bux0 = bux;
  std::vector<double> cr = {0, 0, 0.5}, c = {1, 2, 3};
  std::vector<int32_t> list(3), sbkc(3), sbkx(3);
  std::vector<double> slo(3), sup(3), scr(3), sc(3);
  const int32_t count = usimplex_relaxcolumns(sys, 3, 3, A.get(), nullptr, bkc.data(), blc.data(), buc.data(),
                                              bkx.data(), blx.data(), bux.data(), cr.data(), c.data(), list.data(),
                                              slo.data(), sup.data(), scr.data(), sc.data(), sbkc.data(), sbkx.data());
  ASSERT_EQ(count, 2);
  // The columns are stored plus one: 1 and 2 stand for columns 0 and 1.
  EXPECT_EQ(list[0], 1);
  EXPECT_EQ(list[1], 2);
  // A relaxed column is fixed for the first solve, at its lower bound 0.5 if it has one and at 0
  // if it is free.
  EXPECT_EQ(bkx[0], LRX_BK_FX);
  EXPECT_EQ(blx[0], 0.5);
  EXPECT_EQ(bkx[1], LRX_BK_FX);
  EXPECT_EQ(blx[1], 0.0);
  EXPECT_EQ(bkx[2], LRX_BK_LO);
  // Rows 0 and 1 become free because a relaxed column can later repair them. Row 2 contains only
  // column 2, which is not relaxed, so it keeps its bound.
  EXPECT_EQ(bkc, (std::vector<int32_t>{LRX_BK_FR, LRX_BK_FR, LRX_BK_LO}));
  // All costs are cleared, also that of column 2, so restoring only the listed columns would not
  // be enough.
  EXPECT_EQ(c, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(cr, (std::vector<double>{0, 0, 0}));
  // The first solve: every column at its value, rows at their activities.
  simparam par;
  simplex_initsettings(&par);
  // The activities must agree with the columns: row 0 is 0.5 and row 1 is -0.5.
  std::vector<double> xx = {0.5, 0.0, 0.0}, xc = {0.5, -0.5, 0.0};
  std::vector<int32_t> skc(3, LRX_SK_BAS), skx(3, LRX_SK_LOW);
  std::vector<int32_t> head = {0, 1, 2};
  std::vector<double> xb = xc;
  usimplex_restorecolumns(sys, &par, 3, 3, A.get(), bkc.data(), blc.data(), buc.data(), bkx.data(), blx.data(),
                          bux.data(), cr.data(), c.data(), skc.data(), skx.data(), head.data(), xb.data(), xc.data(),
                          xx.data(), count, list.data(), slo.data(), sup.data(), scr.data(), sc.data(), sbkc.data(),
                          sbkx.data());
  EXPECT_EQ(bkc, bkc0);
  EXPECT_EQ(bkx, bkx0);
  EXPECT_EQ(blx, blx0);
  EXPECT_EQ(bux, bux0);
  EXPECT_EQ(c, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(cr, (std::vector<double>{0, 0, 0.5}));
  EXPECT_EQ(par.hotstart, 4);
  // Column 0 moves up by max(2 - 0.5, -0.5 + 1) = 1.5; then row 1 is -2 and
  // column 1 needs no move.
  EXPECT_EQ(xx[0], 2.0);
  EXPECT_EQ(xc[0], 2.0);
  EXPECT_EQ(xc[1], -2.0);
  EXPECT_EQ(xx[1], 0.0);
  // Column 0 now stands at 2.0, away from its only bound 0.5, and is not basic, so it cannot keep
  // the status at lower.
  EXPECT_EQ(skx[0], LRX_SK_SUPBAS);
  // Relaxing nothing leaves the costs untouched, also on the way back.
  std::vector<int32_t> bkc2 = {LRX_BK_RA, LRX_BK_RA, LRX_BK_RA};
  std::vector<double> cr2 = {1, 1, 1}, c2 = {4, 5, 6};
  // A ranged row is bounded on both sides, so no column can move without end and still satisfy it.
  EXPECT_EQ(usimplex_relaxcolumns(sys, 3, 3, A.get(), nullptr, bkc2.data(), blc.data(), buc.data(), bkx.data(),
                                  blx.data(), bux.data(), cr2.data(), c2.data(), list.data(), slo.data(), sup.data(),
                                  scr.data(), sc.data(), sbkc.data(), sbkx.data()),
            0);
  // The save arrays are the ones the first run used, so a restore that ignored the zero count
  // could bring back the costs 1, 2, 3.
  usimplex_restorecolumns(sys, &par, 3, 3, A.get(), bkc2.data(), blc.data(), buc.data(), bkx.data(), blx.data(),
                          bux.data(), cr2.data(), c2.data(), skc.data(), skx.data(), head.data(), xb.data(), xc.data(),
                          xx.data(), 0, list.data(), slo.data(), sup.data(), scr.data(), sc.data(), sbkc.data(),
                          sbkx.data());
  EXPECT_EQ(c2, (std::vector<double>{4, 5, 6}));
  EXPECT_EQ(cr2, (std::vector<double>{1, 1, 1}));
  std::vector<double> out(3);
  // The head lists only the three rows' logicals, so the gathered basic values are the row
  // activities.
  usimplex_gatherbasic(sys, 3, head.data(), xc.data(), xx.data(), out.data());
  EXPECT_EQ(out, xc);
  sysenv_delete(&sys);
}

}  // namespace
