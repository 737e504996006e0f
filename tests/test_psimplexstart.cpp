// The starts of the simplex optimizers in their exact cases: the primal
// set-up by hot-start mode, the simple crash, the sizes of the restricted
// selection and its objective-level heuristic, the split of merged
// duplicate columns, and the auxiliary problems of the dual phase one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "support/dualfix.h"
#include "support/plantedlp.h"

namespace {

using lyraxtest::DualRun;
using lyraxtest::LpData;

// The primal set-up on the loaded problem with the harness's work pools.
struct StartRun {
  DualRun r;
  int32_t target = -1, tpos = -1, superbasic = 0;
  std::vector<int32_t> iw1, iw2;
  std::vector<double> dw1, dw2;
  explicit StartRun(const LpData &d) {
    r.f.load(d);
    r.f.stat.kind = 1;
  }
  void run() {
    int64_t s1, s2, s3, s4;
    simplex_worksizes(r.f.m, r.f.n, &s1, &s2, &s3, &s4);
    iw1.assign(s1 + 1, 0), iw2.assign(s2 + 1, 0), dw1.assign(s3 + 1, 0.0), dw2.assign(s4 + 1, 0.0);
    psimplex_setup(r.f.sys, &r.f.par, &r.f.stat, 0, r.f.m, r.f.n, r.f.cc.data(), r.f.c.data(), r.f.A->get(), &r.f.at,
                   r.f.bkc.data(), r.f.blc.data(), r.f.buc.data(), r.f.bkx.data(), r.f.blx.data(), r.f.bux.data(),
                   &r.prosta, &r.solsta, r.f.skc.data(), r.f.skx.data(), r.f.xc.data(), r.f.xx.data(), r.f.y.data(),
                   r.f.dc.data(), r.f.suc.data(), r.f.dx.data(), r.f.sux.data(), r.f.head.data(), r.f.xb.data(), &target,
                   &tpos, &superbasic, r.f.lu, nullptr, nullptr, s1, iw1.data(), s2, iw2.data(), s3, dw1.data(), s4,
                   dw2.data());
  }
  // The head factors with rank m and B x_B + N x_N = 0 (A xx = xc with
  // x_B scattered) to 1e-12 relative.
  void expectconsistent(const char *what) {
    const int32_t m = r.f.m;
    EXPECT_EQ(r.f.stat.status, 0) << what;
    int32_t basic = 0;
    for (int32_t v = 0; v < m + r.f.n; v++) basic += r.v_status(v) == LRX_SK_BAS;
    EXPECT_EQ(basic, m) << what;
    for (int32_t p = 0; p < m; p++) EXPECT_EQ(r.v_status(r.f.head[p]), LRX_SK_BAS) << what;
    if (m > 0) {
      ludat *lu2 = nullptr;
      ASSERT_EQ(ludat_create(r.f.sys, m, m, &lu2), 0);
      EXPECT_EQ(usimplex_factorbasis(r.f.sys, m, r.f.n, r.f.A->get(), r.f.head.data(), lu2, 0, nullptr, 0, nullptr),
                0)
          << what;
      ludat_destroy(&lu2);
    }
    EXPECT_LT(r.f.primalerror(), 1e-12) << what;
  }
};

LpData smalllp() {
  LpData d(3, 4);
  d.row(0, LRX_BK_RA, -1.0, 4.0), d.row(1, LRX_BK_LO, 0.0, 1e30), d.row(2, LRX_BK_UP, -1e30, 6.0);
  d.var(0, LRX_BK_RA, -2.0, 2.0, 1.0), d.var(1, LRX_BK_LO, 0.0, 1e30, -1.0), d.var(2, LRX_BK_UP, -1e30, 3.0, 2.0);
  d.var(3, LRX_BK_RA, 0.0, 5.0, 1.0);
  d.entry(0, 0, 1.0), d.entry(1, 0, 2.0), d.entry(0, 1, 1.0), d.entry(2, 1, 1.0), d.entry(1, 2, 1.0);
  d.entry(2, 3, 3.0), d.entry(0, 3, 1.0);
  return d;
}

TEST(PsimplexSetup, SlackBasisPutsATieOnTheUpperBound) {
  StartRun s(smalllp());
  s.r.f.par.hotstart = 0;
  s.r.f.par.crash[1] = 0;
  s.run();
  EXPECT_EQ(s.r.f.head, std::vector<int32_t>({0, 1, 2}));
  EXPECT_EQ(s.r.f.skx, std::vector<int32_t>({LRX_SK_UPR, LRX_SK_LOW, LRX_SK_UPR, LRX_SK_LOW}));
  EXPECT_EQ(s.r.f.xx, std::vector<double>({2.0, 0.0, 3.0, 0.0}));
  EXPECT_EQ(s.target, 3 + 4);
  EXPECT_EQ(s.tpos, 3);
  s.expectconsistent("slack");
}

// Hot-start mode 4: basic keys in row-then-column order up to m; the rest
// superbasic (clipped, or on a bound within tolx). With fewer, the repair
// inserts logicals and the rank is m minus their number.
TEST(PsimplexSetup, StatusKeysByMode) {
  {
    StartRun s(smalllp());
    s.r.f.par.hotstart = 4;
    s.r.f.par.crash[1] = 0;
    s.r.f.skc = {LRX_SK_BAS, LRX_SK_LOW, LRX_SK_BAS};
    s.r.f.skx = {LRX_SK_BAS, LRX_SK_BAS, LRX_SK_BAS, LRX_SK_LOW};
    s.r.f.xx = {7.0, 0.5, 3.0 - 1e-9, 0.0};
    s.run();
    EXPECT_EQ(s.r.f.head, std::vector<int32_t>({0, 2, 3}));
    EXPECT_EQ(s.r.f.stat.hotbasics[1], 3);
    // Column 1 superbasic at its value, column 2 clipped onto its upper bound.
    EXPECT_EQ(s.r.f.skx[1], LRX_SK_SUPBAS);
    EXPECT_EQ(s.r.f.skx[2], LRX_SK_UPR);
    EXPECT_EQ(s.r.f.xx[2], 3.0);
    s.expectconsistent("more basics");
  }
  {
    StartRun s(smalllp());
    s.r.f.par.hotstart = 4;
    s.r.f.par.crash[1] = 0;
    s.r.f.skc = {LRX_SK_LOW, LRX_SK_LOW, LRX_SK_BAS};
    s.r.f.skx = {LRX_SK_LOW, LRX_SK_LOW, LRX_SK_UPR, LRX_SK_LOW};
    s.run();
    EXPECT_EQ(s.r.f.stat.hotbasics[1], 1);
    EXPECT_EQ(s.r.f.stat.hotrank[1], 1);
    s.expectconsistent("fewer basics");
  }
  for (int32_t mode : {7, 9, 4}) {
    // A superbasic value within tolx of a bound stays put in modes 7 and 9.
    StartRun s(smalllp());
    s.r.f.par.hotstart = 4;
    s.r.f.par.crash[1] = 0;
    s.r.f.skc = {LRX_SK_BAS, LRX_SK_BAS, LRX_SK_BAS};
    s.r.f.skx = {LRX_SK_SUPBAS, LRX_SK_LOW, LRX_SK_UPR, LRX_SK_LOW};
    s.r.f.xx = {-2.0 + 1e-9, 0.0, 3.0, 0.0};
    s.run();  // builds the head: it is not factored yet
    s.r.f.par.hotstart = mode;
    s.r.f.skx[0] = LRX_SK_SUPBAS, s.r.f.xx[0] = -2.0 + 1e-9;
    s.run();
    EXPECT_EQ(s.r.f.skx[0], mode == 4 ? LRX_SK_LOW : LRX_SK_SUPBAS) << mode;
    EXPECT_EQ(s.r.f.xx[0], mode == 4 ? -2.0 : -2.0 + 1e-9) << mode;
  }
}

// The crash: level 0 swaps nothing; a singleton of cost 1e10 is never used
// by the singleton pass; a row whose entries are all at most 0.01 is never
// crashed, also by the triangular pass; any crash leaves a consistent,
// factored start.
TEST(PsimplexCrash, SingletonsAndLimits) {
  // Rows 0 and 1 fixed at 1 (violated by the zero logicals) with a
  // singleton each, of cost 1 and of cost 1e10; row 2 either satisfied (the
  // triangular pass then does not run at level 1) or fixed at 1 with a
  // single entry of 0.005.
  auto problem = [](bool tinyrow) {
    LpData d(3, 3);
    d.row(0, LRX_BK_FX, 1.0, 1.0), d.row(1, LRX_BK_FX, 1.0, 1.0);
    if (tinyrow) d.row(2, LRX_BK_FX, 1.0, 1.0);
    else d.row(2, LRX_BK_LO, 0.0, 1e30);
    d.var(0, LRX_BK_LO, 0.0, 1e30, 1.0), d.var(1, LRX_BK_LO, 0.0, 1e30, 1e10), d.var(2, LRX_BK_LO, 0.0, 1e30, 1.0);
    d.entry(0, 0, 2.0), d.entry(1, 1, 1.0), d.entry(2, 2, 0.005);
    return d;
  };
  struct Case {
    bool tinyrow;
    int32_t level;
    std::vector<int32_t> head;
  } cases[] = {{false, 0, {0, 1, 2}}, {false, 1, {3, 1, 2}}, {true, 100, {3, 4, 2}}};
  for (const Case &c : cases) {
    StartRun s(problem(c.tinyrow));
    s.r.f.par.hotstart = 0;
    s.r.f.par.crash[1] = c.level;
    s.run();
    EXPECT_EQ(s.r.f.head, c.head) << c.level;
    if (c.level > 0) {
      EXPECT_EQ(s.r.f.xx[0], 0.5);
      EXPECT_EQ(s.r.f.skc[0], LRX_SK_FIX);
    }
    s.expectconsistent("crash");
  }
  // Random problems under every crash level: a consistent start.
  for (int32_t trial = 0; trial < 8; trial++) {
    const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(400 + trial, 20 + trial, 30, 0.15);
    StartRun s(p.lp);
    s.r.f.par.hotstart = 0;
    s.r.f.par.crash[1] = trial % 2 ? 100 : 50;
    s.run();
    s.expectconsistent("random crash");
  }
}

TEST(PsimplexRestricted, Sizes) {
  struct Case {
    int32_t m, n, nf, pct, R, K, coldN;
  } cases[] = {{10, 5000, 5000, 50, 1000, 1000, 274}, {50, 20000, 20000, 50, 1000, 1000, 274},
               {1000, 400000, 400000, 90, 3000, 1500, 1272}};
  for (const Case &c : cases) {
    int32_t R, K, N, W;
    psimplex_restrictsizes(c.m, c.n, c.nf, c.pct, &R, &K, &N, &W);
    EXPECT_EQ(R, c.R) << c.m;
    EXPECT_EQ(K, c.K) << c.m;
    EXPECT_EQ(N, c.coldN) << c.m;
  }
}

// A warm start in the driver's modes 7, 8 and 9 returns at once.
TEST(PsimplexRestricted, DriverModesReturnAtOnce) {
  const lyraxtest::PlantedLp p = lyraxtest::planted_lp(3, 10, 5000, 5, 0.0, true, false, 4);
  for (int32_t mode : {7, 8, 9}) {
    DualRun r;
    r.start(p.lp);
    r.f.stat.kind = 1;
    r.f.par.hotstart = mode;
    const std::vector<int32_t> skx = r.f.skx;
    int32_t done = 0;
    int64_t s1, s2, s3, s4;
    simplex_worksizes(r.f.m, r.f.n, &s1, &s2, &s3, &s4);
    std::vector<int32_t> i1(s1), i2(s2);
    std::vector<double> d1(s3), d2(s4);
    psimplex_restrictedsolve(r.f.sys, nullptr, &r.f.par, &r.f.stat, 0, &done, 1.0, 0.0, r.f.m, r.f.n, nullptr, nullptr,
                             r.f.cc.data(), r.f.c.data(), r.f.A->get(), &r.f.at, r.f.bkc.data(), r.f.blc.data(),
                             r.f.buc.data(), r.f.bkx.data(), r.f.blx.data(), r.f.bux.data(), &r.prosta, &r.solsta,
                             r.f.skc.data(), r.f.skx.data(), r.f.xc.data(), r.f.xx.data(), r.f.y.data(), r.f.dc.data(),
                             r.f.suc.data(), r.f.dx.data(), r.f.sux.data(), r.f.head.data(), r.f.xb.data(), r.f.m + r.f.n,
                             r.f.m + r.f.n, r.f.rowweight.data(), r.f.colweight.data(), r.f.lu, nullptr, nullptr, s1,
                             i1.data(), s2, i2.data(), s3, d1.data(), s4, d2.data());
    EXPECT_EQ(done, 0) << mode;
    EXPECT_EQ(r.f.skx, skx) << mode;
    EXPECT_EQ(r.f.par.hotstart, mode);
    EXPECT_EQ(r.f.stat.restrictphase, 0);
  }
}

// The level of a single negative cost on a column [0, 8] with a feasible
// start, and of its mirror image (bounds [-8, 0], positive cost).
TEST(PsimplexRestricted, ObjectiveLevel) {
  for (int32_t mirror = 0; mirror < 2; mirror++) {
    LpData d(2, 2);
    d.row(0, LRX_BK_UP, -1e30, 100.0), d.row(1, LRX_BK_LO, -100.0, 1e30);
    d.var(0, LRX_BK_RA, mirror ? -8.0 : 0.0, mirror ? 0.0 : 8.0, mirror ? 1.0 : -1.0);
    d.var(1, LRX_BK_LO, 0.0, 1e30, 0.0);
    d.entry(0, 0, 1.0), d.entry(0, 1, 1.0), d.entry(1, 0, 1.0), d.entry(1, 1, -1.0);
    DualRun r;
    r.f.load(d);
    r.f.stat.kind = 1;
    std::vector<int32_t> sbkc = r.f.bkc, sbkx = r.f.bkx, start = {LRX_SK_LOW, LRX_SK_LOW};
    std::vector<double> sblc = r.f.blc, sbuc = r.f.buc, sblx = r.f.blx, sbux = r.f.bux;
    std::fill(r.f.xx.begin(), r.f.xx.end(), 0.0);
    psimplex_level h;
    psimplex_levelsetup(r.f.sys, &r.f.par, &r.f.stat, h, 2 + 0, d.c[0], 2, 2, r.f.A->get(), &r.f.at, r.f.bkc.data(),
                        r.f.blc.data(), r.f.buc.data(), r.f.bkx.data(), r.f.blx.data(), r.f.bux.data(), sbkc.data(),
                        sblc.data(), sbuc.data(), sbkx.data(), sblx.data(), sbux.data(), r.f.skc.data(), r.f.skx.data(),
                        r.f.xc.data(), r.f.xx.data(), r.f.xb.data(), start.data());
    ASSERT_EQ(h.active, 1);
    const double sign = mirror ? -1.0 : 1.0;
    EXPECT_EQ(r.f.xx[0], 2.0 * sign);
    EXPECT_EQ(r.f.bkx[0], LRX_BK_FX);
    EXPECT_EQ(start[0], mirror ? LRX_SK_UPR : LRX_SK_LOW);
    EXPECT_EQ(mirror ? sblx[0] : sbux[0], 8.0 * sign);
    const double want[] = {1.5, 1.125, 0.84375};
    int32_t relaxed = 0;
    while (psimplex_levelrelax(h, 2, 0, r.f.bkc.data(), r.f.blc.data(), r.f.buc.data(), r.f.bkx.data(), r.f.blx.data(),
                               r.f.bux.data(), sbkc.data(), sblc.data(), sbuc.data(), sbkx.data(), sblx.data(),
                               sbux.data(), r.f.skc.data(), r.f.skx.data(), r.f.xc.data(), r.f.xx.data())) {
      if (relaxed < 3) EXPECT_EQ(r.f.xx[0], want[relaxed] * sign) << relaxed;
      EXPECT_EQ(mirror ? sbux[0] : sblx[0], r.f.xx[0]);
      relaxed++;
    }
    EXPECT_EQ(relaxed, 99);
    EXPECT_EQ(sbkx[0], LRX_BK_RA);
    EXPECT_EQ(sblx[0], mirror ? -8.0 : 0.0);
    EXPECT_EQ(sbux[0], mirror ? 0.0 : 8.0);
    EXPECT_EQ(r.f.skx[0], LRX_SK_SUPBAS);
    EXPECT_EQ(h.active, 0);
  }
}

// Two ranged members [0, 1] and [0, 2] of a column group merged at 2.5.
TEST(PsimplexDuplicates, SplitOfAMergedGroup) {
  struct Case {
    int32_t merged;  // status of the merged item
    int32_t s0, s1;
    double x0, x1;
  } cases[] = {{LRX_SK_SUPBAS, LRX_SK_UPR, LRX_SK_SUPBAS, 1.0, 1.5}, {LRX_SK_BAS, LRX_SK_BAS, LRX_SK_UPR, 0.5, 2.0}};
  for (const Case &c : cases) {
    const int32_t m = 1;
    std::vector<int32_t> groupof = {0, 1, 1}, start = {0}, end = {2}, members = {m + 0, m + 1};
    usimplex_dupgroups g{2, 1, groupof.data(), start.data(), end.data(), members.data()};
    std::vector<int32_t> bkc = {LRX_BK_FR}, bkx = {LRX_BK_RA, LRX_BK_RA}, skc = {LRX_SK_BAS};
    std::vector<double> blc = {-1e30}, buc = {1e30}, blx = {0.0, 0.0}, bux = {1.0, 2.0}, xc = {0.0};
    std::vector<int32_t> skx = {c.merged, LRX_SK_FIX};
    std::vector<double> xx = {2.5, 0.0};
    psimplex_dupsplit(nullptr, m, &g, 1e-9, bkc.data(), blc.data(), buc.data(), bkx.data(), blx.data(), bux.data(),
                      skc.data(), skx.data(), xc.data(), xx.data());
    EXPECT_EQ(skx, std::vector<int32_t>({c.s0, c.s1}));
    EXPECT_EQ(xx, std::vector<double>({c.x0, c.x1}));
  }
}

// The auxiliary bounds of the box road: fixed and ranged items at 0, one
// sided ones boxed by the column length (unless the primal simplex solves),
// a free row boxed with a half-width in [10000, 20000).
TEST(DsimplexPhaseOne, AuxiliaryBounds) {
  int32_t seed = 17;
  for (int32_t primal = 0; primal < 2; primal++) {
    for (int32_t trial = 0; trial < 50; trial++) {
      int32_t bk = LRX_BK_FR;
      double lo = -1e30, up = 1e30;
      dsimplex_auxbounds(primal, &bk, &lo, &up, 1.0, &seed);
      if (primal) {
        EXPECT_EQ(bk, LRX_BK_FR);
        continue;
      }
      EXPECT_EQ(bk, LRX_BK_RA);
      EXPECT_GE(-lo, 10000.0);
      EXPECT_LT(-lo, 20000.0);
      EXPECT_GE(up, 10000.0);
      EXPECT_LT(up, 20000.0);
    }
    for (int32_t key : {LRX_BK_FX, LRX_BK_RA}) {
      int32_t bk = key;
      double lo = 3.0, up = 4.0;
      dsimplex_auxbounds(primal, &bk, &lo, &up, 2.0, &seed);
      EXPECT_EQ(bk, LRX_BK_FX);
      EXPECT_EQ(lo, 0.0);
      EXPECT_EQ(up, 0.0);
    }
    int32_t bk = LRX_BK_LO;
    double lo = 3.0, up = 1e30;
    const int32_t before = seed;
    dsimplex_auxbounds(primal, &bk, &lo, &up, 4.0, &seed);
    EXPECT_EQ(lo, 0.0);
    if (primal) {
      EXPECT_EQ(bk, LRX_BK_LO);
      EXPECT_EQ(seed, before);
    } else {
      EXPECT_EQ(bk, LRX_BK_RA);
      EXPECT_GE(up, 1.0);
      EXPECT_LT(up, 5.0);
    }
  }
}

// The dual phase one on its own: empty problems untouched; every column
// ranged, fixed or empty under method 2 runs only the fixing road (no
// random draw); after a road's solve the hot-start mode is 1 and solution
// status 3 only for a basis dual feasible for the real bounds.
TEST(DsimplexPhaseOne, Roads) {
  auto run = [](DualRun &r, int32_t method) {
    int64_t s1, s2, s3, s4;
    simplex_worksizes(r.f.m, r.f.n, &s1, &s2, &s3, &s4);
    r.iw1.assign(s1 + 1, 0), r.iw2.assign(s2 + 1, 0), r.dw1.assign(s3 + 1, 0.0), r.dw2.assign(s4 + 1, 0.0);
    r.f.stat.kind = 2;
    dsimplex_phaseone(1.0, 0.0, r.f.sys, nullptr, &r.f.par, &r.f.stat, 0, 0, 0, method > 1, method > 2, r.f.m, r.f.n,
                      nullptr, nullptr, r.f.cc.data(), r.f.c.data(), r.f.A->get(), &r.f.at, r.f.bkc.data(),
                      r.f.blc.data(), r.f.buc.data(), r.f.bkx.data(), r.f.blx.data(), r.f.bux.data(), &r.prosta,
                      &r.solsta, r.f.skc.data(), r.f.skx.data(), r.f.xc.data(), r.f.xx.data(), r.f.y.data(),
                      r.f.dc.data(), r.f.suc.data(), r.f.dx.data(), r.f.sux.data(), r.f.head.data(), r.f.xb.data(),
                      &r.weightkind, r.f.rowweight.data(), r.f.colweight.data(), r.f.lu, nullptr, nullptr, s1,
                      r.iw1.data(), s2, r.iw2.data(), s3, r.dw1.data(), s4, r.dw2.data());
  };
  for (auto [m, n] : std::vector<std::pair<int32_t, int32_t>>{{0, 3}, {3, 0}}) {
    LpData d(m, n);
    for (int32_t i = 0; i < m; i++) d.row(i, LRX_BK_LO, 1.0, 1e30);
    for (int32_t j = 0; j < n; j++) d.var(j, LRX_BK_LO, 1.0, 1e30, 1.0);
    DualRun r;
    r.start(d);
    const std::vector<double> xx = r.f.xx, blx = r.f.blx;
    run(r, 2);
    EXPECT_EQ(r.f.xx, xx);
    EXPECT_EQ(r.f.blx, blx);
    EXPECT_EQ(r.f.par.hotstart, 0);
    EXPECT_EQ(r.f.stat.phaseoneactive, 0);
  }
  {
    LpData d(2, 3);
    d.row(0, LRX_BK_FR, -1e30, 1e30), d.row(1, LRX_BK_LO, -1.0, 1e30);
    d.var(0, LRX_BK_RA, 0.0, 2.0, -1.0), d.var(1, LRX_BK_FX, 1.0, 1.0, 1.0), d.var(2, LRX_BK_LO, 0.0, 1e30, 1.0);
    d.entry(0, 0, 1.0), d.entry(1, 0, 1.0), d.entry(1, 1, 1.0);
    // Method 1 runs the fixing road alone; method 2 draws nothing more.
    DualRun fixing;
    fixing.start(d);
    run(fixing, 1);
    DualRun r;
    r.start(d);
    run(r, 2);
    EXPECT_EQ(r.f.stat.seed, fixing.f.stat.seed);
    EXPECT_EQ(r.f.skx, fixing.f.skx);
    EXPECT_EQ(r.f.par.hotstart, 1);
    EXPECT_EQ(r.solsta, 3);
    EXPECT_EQ(r.f.bkx, d.bkx);
    EXPECT_EQ(r.f.blx, d.blx);
  }
  for (int32_t method = 1; method <= 3; method++)
    for (int32_t trial = 0; trial < 4; trial++) {
      const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(600 + trial, 12 + 3 * trial, 20, 0.3);
      DualRun r;
      r.start(p.lp);
      const std::vector<double> blx = r.f.blx, bux = r.f.bux, c = r.f.c;
      run(r, method);
      EXPECT_EQ(r.f.par.hotstart, 1) << method;
      EXPECT_EQ(r.f.bkc, p.lp.bkc);
      EXPECT_EQ(r.f.blx, blx);
      EXPECT_EQ(r.f.bux, bux);
      EXPECT_EQ(r.f.c, c);
      bool dualfeasible = true;
      for (int32_t v = 0; v < r.f.m + r.f.n; v++) {
        const int32_t bk = r.f.key(v);
        const double dv = v < r.f.m ? r.f.dc[v] - r.f.suc[v] : r.f.dx[v - r.f.m] - r.f.sux[v - r.f.m];
        const double tols = r.f.par.tols[2];
        if ((bk == LRX_BK_UP || bk == LRX_BK_FR) && dv > tols) dualfeasible = false;
        if ((bk == LRX_BK_LO || bk == LRX_BK_FR) && dv < -tols) dualfeasible = false;
      }
      if (r.solsta == 3) EXPECT_TRUE(dualfeasible) << method << " " << trial;
    }
}

}  // namespace

namespace {

void push(StartRun &s) {
  psimplex_pushsuperbasic(1.0, 0.0, s.r.f.sys, &s.r.f.par, &s.r.f.stat, s.r.f.m, s.r.f.n, s.r.f.cc.data(),
                          s.r.f.c.data(), s.r.f.A->get(), s.r.f.at, s.r.f.bkc.data(), s.r.f.blc.data(),
                          s.r.f.buc.data(), s.r.f.bkx.data(), s.r.f.blx.data(), s.r.f.bux.data(), &s.r.prosta,
                          &s.r.solsta, s.r.f.skc.data(), s.r.f.skx.data(), s.r.f.xc.data(), s.r.f.xx.data(),
                          s.r.f.y.data(), s.r.f.dc.data(), s.r.f.dx.data(), s.r.f.head.data(), s.r.f.xb.data(),
                          s.r.f.lu, nullptr, nullptr, (int64_t)s.iw1.size(), s.iw1.data(), (int64_t)s.iw2.size(),
                          s.iw2.data(), (int64_t)s.dw1.size(), s.dw1.data(), (int64_t)s.dw2.size(), s.dw2.data());
}

// A start with superbasic items strictly inside their bounds: the push
// loop moves each to a bound or into the basis, keeping A xx = xc, and the
// solve reaches the planted optimum.
TEST(PsimplexPush, SuperbasicStartsArePushedOut) {
  for (int32_t trial = 0; trial < 6; trial++) {
    const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(800 + trial, 15 + 5 * trial, 30, 0.3);
    StartRun s(p.lp);
    std::mt19937 g(trial);
    std::uniform_real_distribution<double> u(0.2, 0.8);
    s.r.f.skc.assign(s.r.f.m, LRX_SK_BAS);
    for (int32_t j = 0; j < s.r.f.n; j++) {
      const int32_t bk = s.r.f.bkx[j];
      s.r.f.skx[j] = LRX_SK_LOW;
      if (bk == LRX_BK_RA) s.r.f.skx[j] = LRX_SK_SUPBAS, s.r.f.xx[j] = s.r.f.blx[j] + u(g) * (s.r.f.bux[j] - s.r.f.blx[j]);
      if (bk == LRX_BK_LO) s.r.f.skx[j] = LRX_SK_SUPBAS, s.r.f.xx[j] = s.r.f.blx[j] + 1.0 + u(g);
      if (bk == LRX_BK_UP) s.r.f.skx[j] = LRX_SK_UPR;
      if (bk == LRX_BK_FX) s.r.f.skx[j] = LRX_SK_FIX;
      if (bk == LRX_BK_FR) s.r.f.skx[j] = LRX_SK_SUPBAS, s.r.f.xx[j] = 0.0;
    }
    s.r.f.par.hotstart = 4;
    s.r.f.par.crash[1] = 0;
    s.run();
    ASSERT_EQ(s.superbasic, 1) << trial;
    s.expectconsistent("before the push");
    push(s);
    EXPECT_EQ(s.r.f.stat.status, 0);
    int32_t left = 0;
    for (int32_t j = 0; j < s.r.f.n; j++) left += s.r.f.skx[j] == LRX_SK_SUPBAS && s.r.f.bkx[j] != LRX_BK_FR;
    EXPECT_EQ(left, 0) << trial;
    EXPECT_LT(s.r.f.primalerror(), 1e-9) << trial;
    s.expectconsistent("after the push");
    // The optimizer from the same start keys (no factor of another head).
    DualRun r;
    r.start(p.lp);
    r.f.skc = s.r.f.skc, r.f.skx = s.r.f.skx, r.f.xx = s.r.f.xx;
    ludat_invalidate(r.f.lu);
    r.f.par.hotstart = 4;
    r.poptimize();
    r.checkoptimal("pushed");
  }
}

// No ray behind entries under the pivot tolerance: min -x1 with 4 x1 + x2 = 0 and 1e-5 x1 <= 1e-5,
// x1 >= -10 superbasic at 1, x2 free, basis {x2, row 1}. Raising x1 moves row 1, at its upper bound, by
// 1e-5 per unit, below the push's pivot tolerance 1e-3: the move is blocked at once, and the
// optimum is -1 at x1 = 1. The push must not call the LP unbounded.
TEST(PsimplexPush, SubTolerancePivotOnABoundIsNoRay) {
  LpData d(2, 2);
  d.row(0, LRX_BK_FX, 0.0, 0.0), d.row(1, LRX_BK_UP, -1e30, 1e-5);
  d.var(0, LRX_BK_LO, -10.0, 1e30, -1.0), d.var(1, LRX_BK_FR, -1e30, 1e30, 0.0);
  d.entry(0, 0, 4.0), d.entry(1, 0, 1e-5), d.entry(0, 1, 1.0);
  StartRun s(d);
  s.r.f.skc = {LRX_SK_FIX, LRX_SK_BAS}, s.r.f.skx = {LRX_SK_SUPBAS, LRX_SK_BAS}, s.r.f.xx = {1.0, 0.0};
  s.r.f.par.hotstart = 4;
  s.r.f.par.crash[1] = 0;
  s.run();
  ASSERT_EQ(s.superbasic, 1);
  push(s);
  EXPECT_EQ(s.r.f.stat.status, 0);
  EXPECT_NE(s.r.solsta, 6);
  EXPECT_NE(s.r.prosta, 5);
  s.expectconsistent("after the push");
  DualRun r;
  r.start(d);
  r.f.skc = s.r.f.skc, r.f.skx = s.r.f.skx, r.f.xx = s.r.f.xx;
  ludat_invalidate(r.f.lu);
  r.f.par.hotstart = 4;
  r.poptimize();
  r.checkoptimal("pushed");
  EXPECT_NEAR(r.objective(), -1.0, 1e-9);
}

}  // namespace

namespace {

// The bound-tightening trial of a cold start (level 1, no singleton
// columns, fewer than 99 percent of the rows violated: no swap runs): the
// infeasibility of the basic items never grows by more than tolx; a trial
// that was undone leaves the slack start's values bit for bit.
TEST(PsimplexCrash, BoundTrialNeverWorsens) {
  int32_t kept = 0, undone = 0;
  for (int32_t trial = 0; trial < 40; trial++) {
    const lyraxtest::PlantedKeysLp p = lyraxtest::planted_everykey(1900 + trial, 8 + trial % 5, 12, 0.4);
    bool singleton = false;
    for (const auto &col : p.lp.cols) singleton = singleton || col.size() == 1;
    if (singleton) continue;
    StartRun s(p.lp);
    s.r.f.par.hotstart = 0;
    s.r.f.par.crash[1] = 1;
    s.run();
    ASSERT_EQ(s.r.f.stat.status, 0);
    s.expectconsistent("trial");
    // The slack start by its rule, and its row violations.
    const int32_t m = s.r.f.m, n = s.r.f.n;
    std::vector<double> x0(n, 0.0), act(m, 0.0);
    for (int32_t j = 0; j < n; j++) {
      const int32_t k = s.r.f.bkx[j];
      const double l = s.r.f.blx[j], u = s.r.f.bux[j];
      x0[j] = k == LRX_BK_FR ? 0.0 : k == LRX_BK_UP ? u : k == LRX_BK_RA && std::fabs(u) <= std::fabs(l) ? u : l;
      for (auto [i, v] : s.r.f.cols[j]) act[i] += v * x0[j];
    }
    auto violation = [&](int32_t i, double v) {
      double w = 0.0;
      if (usimplex_haslower(s.r.f.bkc[i])) w = std::fmax(w, s.r.f.blc[i] - v);
      if (usimplex_hasupper(s.r.f.bkc[i])) w = std::fmax(w, v - s.r.f.buc[i]);
      return w > s.r.f.par.tolx[1] ? w : 0.0;
    };
    double before = 0.0, after = 0.0;
    int32_t rows = 0;
    for (int32_t i = 0; i < m; i++) before += violation(i, act[i]), rows += violation(i, act[i]) > 0.0;
    if (rows == 0 || rows >= 0.99 * m) continue;
    for (int32_t pos = 0; pos < m; pos++)
      if (s.r.f.head[pos] < m) after += violation(s.r.f.head[pos], s.r.f.xb[pos]);
    EXPECT_LE(after, before + s.r.f.par.tolx[1]) << trial;
    if (s.superbasic) {
      kept++;
    } else {
      EXPECT_EQ(s.r.f.xx, x0) << trial;
      undone++;
    }
  }
  EXPECT_GT(kept + undone, 10);
  std::printf("bound trial: %d kept, %d without a move kept\n", kept, undone);
}

}  // namespace
