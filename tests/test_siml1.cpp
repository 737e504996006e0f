// The L1 reformulation: which row pairs are converted, the shape of the
// converted problem, and L1-regression LPs solved converted and as posed to
// the same optimum, with the solution mapped back onto the posed problem.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "support/dualfix.h"
#include "support/plantedlp.h"

namespace {

using lyraxtest::LpData;

struct L1 {
  lyraxtest::SimlpHolder h;
  simplex_l1map map{};
  std::vector<int32_t> iw1, iw2;
  std::vector<double> dw1;
  explicit L1(const LpData &d, sysenv *sys = nullptr) : h(d, sys) {
    const int32_t big = std::max(d.m, d.n);
    iw1.assign(2 * big + d.n + 3 * d.m + 1, 0);
    iw2.assign(2 * d.m + d.n + 1, 0);
    dw1.assign(2 * d.m + 1, 0.0);
  }
  int32_t convert() {
    h.par.reformulation = 0;
    return simplex_converttoL1(h.sys, h.menv, &h.stat, &h.par, &map, &h.lp, (int64_t)iw1.size(), iw1.data(),
                               (int64_t)iw2.size(), iw2.data(), (int64_t)dw1.size(), dw1.data());
  }
};

// min t: -t + r <= 0, -t - r <= 0, r + x = 3 with x in [0, 2]; t >= 0, r
// free without cost. Optimum t = |3 - x| = 1.
LpData absolute() {
  LpData d(3, 3);  // columns t, r, x
  d.row(0, LRX_BK_UP, -1e30, 0.0);
  d.row(1, LRX_BK_UP, -1e30, 0.0);
  d.row(2, LRX_BK_FX, 3.0, 3.0);
  d.var(0, LRX_BK_LO, 0.0, 1e30, 1.0);
  d.var(1, LRX_BK_FR, -1e30, 1e30, 0.0);
  d.var(2, LRX_BK_RA, 0.0, 2.0, 0.0);
  d.entry(0, 0, -1.0), d.entry(1, 0, -1.0);
  d.entry(0, 1, 1.0), d.entry(1, 1, -1.0), d.entry(2, 1, 1.0);
  d.entry(2, 2, 1.0);
  return d;
}

TEST(SimplexL1, ThePairBecomesTwoHalfBoundedColumns) {
  const LpData d = absolute();
  L1 l(d);
  ASSERT_EQ(l.convert(), 1);
  const simlp &c = l.h.lp;
  EXPECT_EQ(l.map.npairs, 1);
  EXPECT_EQ(c.m, 1);
  EXPECT_EQ(c.n, 3);
  // r's replacements come first (w+, w-), then x.
  EXPECT_EQ(c.bkx[0], LRX_BK_LO);
  EXPECT_EQ(c.blx[0], 0.0);
  EXPECT_EQ(c.bkx[1], LRX_BK_UP);
  EXPECT_EQ(c.bux[1], 0.0);
  EXPECT_EQ(c.c[0], 1.0);
  EXPECT_EQ(c.c[1], -1.0);
  // Row 2 reads -w+ - w- + x = 3 (beta = 0: no shift).
  EXPECT_EQ(c.blc[0], 3.0);
  EXPECT_EQ(c.a->val[c.a->beg[0]], -1.0);
  EXPECT_EQ(c.a->val[c.a->beg[1]], -1.0);
  lyraxtest::solve_into(l.h.lp, "absolute");
  EXPECT_EQ(usimplex_l1restore(l.h.sys, &l.h.stat, &l.h.par, &l.map, &l.h.lp, 1), 0);
  EXPECT_EQ(l.h.lp.m, 3);
  EXPECT_EQ(l.h.lp.bkc, l.h.d.bkc.data());
  lyraxtest::expect_optimal_basic(d, l.h.skc, l.h.skx, l.h.xc, l.h.xx, l.h.y, l.h.slc, l.h.suc, l.h.slx, l.h.sux,
                                  1.0, "absolute");
  EXPECT_NEAR(l.h.xx[0], 1.0, 1e-12);
  EXPECT_NEAR(l.h.xx[1], 1.0, 1e-12);
}

TEST(SimplexL1, PairsThatAreNotConverted) {
  struct Case {
    const char *what;
    void (*edit)(LpData &);
  };
  const Case cases[] = {
      {"bounds differ by more than 1e-10",
       [](LpData &d) { d.buc[0] = 1.0, d.buc[1] = -1.0 - 2e-10, d.blc[2] = d.buc[2] = 3.0; }},
      {"t at lower bound 0.5", [](LpData &d) { d.blx[0] = 0.5; }},
      {"r with a cost", [](LpData &d) { d.c[1] = 0.25; }},
      {"t in a third row", [](LpData &d) { d.entry(2, 0, 1.0); }},
      {"three parallel rows",
       [](LpData &d) {
         d.m = 4;
         d.bkc.push_back(LRX_BK_UP), d.blc.push_back(-1e30), d.buc.push_back(0.0), d.cc.push_back(0.0);
         d.entry(3, 0, -1.0), d.entry(3, 1, 1.0);
       }},
      // The rows say |r - 1| >= ... the other way round: -t + r <= -1 and
      // -t - r <= 1 (t >= |r + 1|) are of the kind whose cost of t the
      // conversion would lose.
      {"reversed bounds", [](LpData &d) { d.buc[0] = -1.0, d.buc[1] = 1.0; }},
  };
  for (const Case &k : cases) {
    LpData d = absolute();
    k.edit(d);
    L1 l(d);
    EXPECT_EQ(l.convert(), 0) << k.what;
    EXPECT_EQ(l.h.lp.m, d.m) << k.what;
    EXPECT_EQ(l.h.lp.a, l.h.A->get()) << k.what;
    EXPECT_EQ(l.h.stat.status, 0) << k.what;
  }
  // A column may serve one pair only: rows 3 and 4 bound |r| by a second
  // column t2 and are skipped once r is taken.
  LpData d = absolute();
  d.n = 4;
  d.bkx.push_back(LRX_BK_LO), d.blx.push_back(0.0), d.bux.push_back(1e30), d.c.push_back(2.0);
  d.cols.emplace_back();
  d.m = 5;
  for (int32_t k = 0; k < 2; k++)
    d.bkc.push_back(LRX_BK_UP), d.blc.push_back(-1e30), d.buc.push_back(0.0), d.cc.push_back(0.0);
  d.entry(3, 3, -1.0), d.entry(4, 3, -1.0), d.entry(3, 1, 1.0), d.entry(4, 1, -1.0);
  std::sort(d.cols[1].begin(), d.cols[1].end());
  L1 l(d);
  EXPECT_EQ(l.convert(), 1);
  EXPECT_EQ(l.map.npairs, 1);
  EXPECT_EQ(l.h.lp.m, 3);
  lyraxtest::solve_into(l.h.lp, "shared r");
  EXPECT_EQ(usimplex_l1restore(l.h.sys, &l.h.stat, &l.h.par, &l.map, &l.h.lp, 1), 0);
  lyraxtest::expect_optimal_basic(d, l.h.skc, l.h.skx, l.h.xc, l.h.xx, l.h.y, l.h.slc, l.h.suc, l.h.slx, l.h.sux,
                                  lyraxtest::dual_optimum(d), "shared r");
}

using lyraxtest::l1_regression;

TEST(SimplexL1, RegressionsConvertedAndAsPosed) {
  struct Case {
    uint32_t seed;
    int32_t k, p;
    bool shifted;
  };
  const Case cases[] = {{1, 12, 4, false}, {2, 20, 6, false}, {3, 15, 3, true}, {4, 25, 5, true}};
  for (const Case &c : cases) {
    const LpData d = l1_regression(c.seed, c.k, c.p, c.shifted);
    const double f = lyraxtest::dual_optimum(d);
    L1 l(d);
    ASSERT_EQ(l.convert(), 1) << c.seed;
    // A negative shift gives the reversed kind of pair, which stays.
    int32_t pairs = 0;
    for (int32_t i = 0; i < c.k; i++) pairs += d.buc[3 * i + 1] >= 0.0;
    EXPECT_EQ(l.map.npairs, pairs);
    EXPECT_EQ(l.h.lp.m, d.m - 2 * pairs);
    EXPECT_EQ(l.h.lp.n, d.n);
    lyraxtest::solve_into(l.h.lp, "converted");
    const int32_t cleanup = usimplex_l1restore(l.h.sys, &l.h.stat, &l.h.par, &l.map, &l.h.lp, 1);
    EXPECT_EQ(cleanup, 0) << c.seed;
    const std::string what = "seed " + std::to_string(c.seed);
    lyraxtest::expect_optimal_basic(d, l.h.skc, l.h.skx, l.h.xc, l.h.xx, l.h.y, l.h.slc, l.h.suc, l.h.slx, l.h.sux,
                                    f, what.c_str());
    // The posed data is back as given.
    EXPECT_TRUE(l.h.d.blc == d.blc && l.h.d.buc == d.buc && l.h.d.c == d.c && l.h.d.bkc == d.bkc);
    EXPECT_EQ(l.h.lp.a, l.h.A->get());
  }
}

}  // namespace

namespace {

// Every allocation of the conversion may fail: status 1, the problem as
// given (every slot), nothing leaked.
TEST(SimplexL1, FailingAllocatorSweep) {
  const LpData d = l1_regression(7, 6, 3, false);
  int32_t failures = 0;
  for (int64_t k = 1; k < 200; k++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    ASSERT_NE(sys, nullptr);
    {
      L1 l(d, sys);
      const simlp given = l.h.lp;
      fa.fail_at = fa.count + k;
      const int32_t rc = l.convert();
      fa.fail_at = 0;
      if (fa.failed) {
        failures++;
        EXPECT_EQ(rc, 0) << k;
        EXPECT_EQ(l.h.stat.status, 1) << k;
      } else {
        ASSERT_EQ(rc, 1);
        usimplex_l1restore(l.h.sys, &l.h.stat, &l.h.par, &l.map, &l.h.lp, 0);
      }
      EXPECT_EQ(std::memcmp(&l.h.lp, &given, sizeof given), 0) << k;
    }
    sysenv_delete(&sys);
    EXPECT_EQ(fa.live, 0) << k;
    if (!fa.failed) break;
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
