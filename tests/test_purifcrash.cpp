// Initial basis guess of basis identification: the empty guess, the greedy
// fill's magnitude filter and tie rule, the refactorization of a poorly
// conditioned guess, the given head with the flag off, and a failing
// allocator.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "basic/purif.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lyrax.h"
#include "support/lutest.h"
#include "support/ordertest.h"
#include "support/testsupport.h"

namespace {

using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;

struct Crash {
  sysenv *sys;
  int32_t m, n;
  lyraxtest::SpCols acol, arow;
  ludat *lu = nullptr;
  purifpar par{};
  purifinf info{};
  std::vector<int32_t> place, inv, sb, oskx, iwork;
  std::vector<double> dwork;
  std::vector<purifhead> head;
  purif_crashwork w{};
  int32_t created;
  Crash(int32_t rows, const Cols &c, std::vector<int32_t> superbasics, sysenv *s = nullptr)
      : sys(s ? s : lyraxtest::make_fatal_sysenv()), m(rows), n((int32_t)c.size()), acol(sys, rows, c),
        arow(sys, (int32_t)c.size(), lyraxtest::lu_transpose(rows, c)), sb(std::move(superbasics)),
        oskx(c.size(), LRX_SK_LOW), head(rows) {
    created = ludat_create(sys, m, m, &lu);
    purif_setdefaults(&par);
    for (int32_t i = 0; i < m; i++) place.push_back(i), inv.push_back(i), head[i] = {PURIF_ART, i};
    for (int32_t j : sb) oskx[j] = LRX_SK_SUPBAS;
    int64_t is, ds;
    purif_priworksizes(m, n, &is, &ds);
    iwork.assign(is, 0);
    dwork.assign(ds, 0.0);
    w.place = place.data();
    w.inv = inv.data();
    w.nsb = (int32_t)sb.size();
    w.sblist = sb.data();
    w.arow = arow.get();
    w.acol = acol.get();
    w.head = head.data();
    w.oskx = oskx.data();
    w.lu = lu;
    w.info = &info;
    w.isize = (int64_t)iwork.size();
    w.iwork = iwork.data();
    w.dsize = (int64_t)dwork.size();
    w.dwork = dwork.data();
  }
  ~Crash() {
    ludat_destroy(&lu);
    sysenv_delete(&sys);
  }
  void run(int32_t flag = 1) { purif_crashbasis(sys, &par, flag, m, m, n, &w); }
  int32_t rank() {
    int32_t r = -1;
    lufac_getrank(lu, &r);
    return r;
  }
};

TEST(Purifcrash, NoSuperbasicsLeavesTheHeadAllArtificial) {
  Crash c(3, Cols{{{0, 1.0}, {1, 2.0}}, {{2, 1.0}}}, {});
  c.run();
  EXPECT_EQ(c.info.stop, 0);
  for (int32_t i = 0; i < 3; i++) {
    EXPECT_EQ(c.head[i].kind, PURIF_ART);
    EXPECT_EQ(c.head[i].index, i);
  }
  EXPECT_TRUE(ludat_isfactored(c.lu));
  EXPECT_EQ(c.rank(), 3);
  EXPECT_EQ(c.oskx, (std::vector<int32_t>{LRX_SK_LOW, LRX_SK_LOW}));
}

TEST(Purifcrash, GreedyFillSkipsSmallEntriesAndTakesTheFirstOnTies) {
  // Three superbasics over two rows: no triangular part, so the queue fills
  // the rows. Row 1's entries are all below 1e-6: it keeps its artificial.
  // Row 0 has three candidates with equal column counts: x0 comes first.
  Crash c(2, Cols{{{0, 1.0}, {1, 1e-7}}, {{0, 1.0}, {1, 1e-7}}, {{0, 1.0}, {1, 1e-7}}}, {0, 1, 2});
  c.run();
  EXPECT_EQ(c.info.stop, 0);
  EXPECT_EQ(c.head[0].kind, PURIF_VAR);
  EXPECT_EQ(c.head[0].index, 0);
  EXPECT_EQ(c.head[1].kind, PURIF_ART);
  EXPECT_EQ(c.head[1].index, 1);
  EXPECT_EQ(c.oskx, (std::vector<int32_t>{LRX_SK_BAS, LRX_SK_SUPBAS, LRX_SK_SUPBAS}));
  EXPECT_EQ(c.rank(), 2);
}

TEST(Purifcrash, TriangularSuperbasicsEnterTheBasis) {
  Crash c(3, Cols{{{0, 2.0}, {1, 1.0}}, {{1, 3.0}}, {{0, 1.0}, {2, 5.0}}}, {0, 1, 2});
  c.run();
  EXPECT_EQ(c.info.stop, 0);
  for (int32_t i = 0; i < 3; i++) EXPECT_EQ(c.head[i].kind, PURIF_VAR) << i;
  EXPECT_EQ(c.oskx, (std::vector<int32_t>{LRX_SK_BAS, LRX_SK_BAS, LRX_SK_BAS}));
  EXPECT_EQ(c.rank(), 3);
}

TEST(Purifcrash, PoorGuessIsRefactoredWithStrongerPivotingOnce) {
  // The flag off factors the head as given; x1's pivot 1e-7 is below 1e-6,
  // so the refactorization with absolute tolerance 0.01 replaces it.
  Crash c(2, Cols{{{0, 1.0}}, {{1, 1e-7}}}, {});
  c.head = {{PURIF_VAR, 0}, {PURIF_VAR, 1}};
  c.w.head = c.head.data();
  const double apiv = ludat_gettol(c.lu, 1), rpiv = ludat_gettol(c.lu, 2);
  c.run(0);
  EXPECT_EQ(c.info.stop, 0);
  EXPECT_EQ(ludat_gettol(c.lu, 1), apiv);
  EXPECT_DOUBLE_EQ(ludat_gettol(c.lu, 2), std::sqrt(rpiv));
  EXPECT_EQ(c.head[0].kind, PURIF_VAR);
  EXPECT_EQ(c.head[1].kind, PURIF_ART);
  EXPECT_EQ(c.head[1].index, 1);
  EXPECT_EQ(c.rank(), 2);
}

TEST(Purifcrash, FlagOffFactorsTheGivenHead) {
  Crash c(2, Cols{{{0, 1.0}}, {{1, 2.0}}}, {1});
  c.head = {{PURIF_VAR, 0}, {PURIF_ART, 1}};
  c.w.head = c.head.data();
  const double rpiv = ludat_gettol(c.lu, 2);
  c.run(0);
  EXPECT_EQ(c.info.stop, 0);
  EXPECT_EQ(c.head[0].index, 0);
  EXPECT_EQ(c.head[1].kind, PURIF_ART);
  EXPECT_EQ(c.oskx[0], LRX_SK_BAS);
  EXPECT_EQ(c.oskx[1], LRX_SK_SUPBAS);
  EXPECT_EQ(ludat_gettol(c.lu, 2), rpiv);
  EXPECT_EQ(c.rank(), 2);
}

TEST(Purifcrash, FailingAllocatorStopsWithOutOfMemory) {
  // Every failed request either stops with 1 or is one the LU can do
  // without (its fill estimate), and then the guess is the same.
  const Cols cols{{{0, 1.0}, {1, 1e-7}}, {{0, 1.0}, {1, 1e-7}}, {{0, 1.0}, {1, 1e-7}}, {{2, 1.0}}};
  std::vector<std::pair<int32_t, int32_t>> want;
  {
    Crash c(3, cols, {0, 1, 2, 3});
    c.run();
    ASSERT_EQ(c.info.stop, 0);
    for (auto &h : c.head) want.push_back({h.kind, h.index});
  }
  bool reached = false;
  for (int64_t k = 1; k < 200 && !reached; k++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    ASSERT_NE(sys, nullptr);
    sysenv_setfatalhook(sys, nullptr, lyraxtest::orderfatal_tostderr);
    fa.fail_at = fa.count + 1000000;
    {
      Crash c(3, cols, {0, 1, 2, 3}, sys);
      ASSERT_EQ(c.created, 0);
      fa.fail_at = fa.count + k;
      c.run();
      if (!fa.failed) {
        reached = true;
        EXPECT_EQ(c.info.stop, 0);
      } else if (c.info.stop == 0) {
        std::vector<std::pair<int32_t, int32_t>> got;
        for (auto &h : c.head) got.push_back({h.kind, h.index});
        EXPECT_EQ(got, want) << k;
        EXPECT_TRUE(ludat_isfactored(c.lu)) << k;
      } else {
        EXPECT_EQ(c.info.stop, 1) << k;
      }
      c.sys = nullptr;
      ludat_destroy(&c.lu);
    }
    sysenv_delete(&sys);
    EXPECT_EQ(fa.live, 0) << k;
  }
  EXPECT_TRUE(reached);
}

}  // namespace
