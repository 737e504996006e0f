// Superbasic push of the primal phase: own-bound moves, a blocking
// artificial, the pivot safety threshold and the clean-up pass, and the
// dual infeasibility certificate with its arithmetic check.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "basic/purifpri.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lyrax.h"
#include "support/lutest.h"
#include "support/ordertest.h"

namespace {

using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;

struct Push {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  int32_t m, n;
  lyraxtest::SpCols acol;
  ludat *lu = nullptr;
  purifpar par{};
  purifinf info{};
  std::vector<int32_t> bkx, iskx, oskx, iinv, inew, iwork;
  std::vector<double> c, blx, bux, xx, xb, dwork;
  std::vector<purifhead> head;
  Push(int32_t rows, const Cols &cols) : m(rows), n((int32_t)cols.size()), acol(sys, rows, cols) {
    purif_setdefaults(&par);
    EXPECT_EQ(ludat_create(sys, m, m, &lu), 0);
    bkx.assign(n, LRX_BK_LO);
    iskx.assign(n, LRX_SK_LOW);
    oskx.assign(n, LRX_SK_LOW);
    c.assign(n, 0.0);
    blx.assign(n, 0.0);
    bux.assign(n, DBL_MAX);
    xx.assign(n, 0.0);
    xb.assign(m, 0.0);
    head.resize(m);
    for (int32_t i = 0; i < m; i++) iinv.push_back(i), inew.push_back(i), head[i] = {PURIF_ART, i};
    int64_t is, ds;
    purif_priworksizes(m, n, &is, &ds);
    iwork.assign(is, 0);
    dwork.assign(ds, 0.0);
  }
  ~Push() {
    ludat_destroy(&lu);
    sysenv_delete(&sys);
  }
  // Sets the basic values from xx and factors the head.
  void factor() {
    for (int32_t p = 0; p < m; p++) xb[p] = head[p].kind == PURIF_VAR ? xx[head[p].index] : 0.0;
    int32_t nart = 0;
    ASSERT_EQ(pivlpext_refactor(sys, 0, m, m, n, nullptr, nullptr, acol.get(), head.data(), nullptr, oskx.data(),
                                nullptr, xx.data(), xb.data(), nullptr, 0, lu, &nart, (int64_t)iwork.size(),
                                iwork.data(), (int64_t)dwork.size(), dwork.data()),
              0);
    ASSERT_EQ(nart, 0);
  }
  void push(std::vector<int32_t> list, int32_t cleanup = 0, double scale = 100.0) {
    double tol = par.tolx;
    int32_t dim = m;
    purifpri_pushsuperbasics(sys, &par, &tol, cleanup, m, &dim, scale, n, iinv.data(), inew.data(), 0, nullptr,
                             (int32_t)list.size(), list.data(), c.data(), acol.get(), nullptr, nullptr, nullptr,
                             bkx.data(), blx.data(), bux.data(), nullptr, iskx.data(), head.data(), nullptr,
                             oskx.data(), xx.data(), xb.data(), lu, &info, nullptr, nullptr, (int64_t)iwork.size(),
                             iwork.data(), (int64_t)dwork.size(), dwork.data());
  }
  void superbasic(int32_t j, int32_t bk, double l, double u, double x) {
    bkx[j] = bk, blx[j] = l, bux[j] = u, xx[j] = x;
    iskx[j] = oskx[j] = LRX_SK_SUPBAS;
  }
  void basicfree(int32_t j, double x) {
    bkx[j] = LRX_BK_FR, blx[j] = -DBL_MAX, bux[j] = DBL_MAX, xx[j] = x;
    iskx[j] = LRX_SK_SUPBAS;
    oskx[j] = LRX_SK_BAS;
    head[0] = {PURIF_VAR, j};
  }
};

// One row: x0 (basic, free) + x1 = const.
const Cols kTwo = {{{0, 1.0}}, {{0, 1.0}}};

TEST(Purifpri, UnblockedBoundedSuperbasicGoesToItsLowerBound) {
  Push p(1, kTwo);
  p.basicfree(0, 1.0);
  p.superbasic(1, LRX_BK_RA, 0.0, 5.0, 4.0);  // nearer its upper bound, still goes down
  p.factor();
  p.push({1});
  EXPECT_EQ(p.info.stop, 0);
  EXPECT_EQ(p.oskx[1], LRX_SK_LOW);
  EXPECT_EQ(p.xx[1], 0.0);
  EXPECT_DOUBLE_EQ(p.xb[0], 5.0);  // x0 + x1 kept at 5
  EXPECT_EQ(p.info.primoves, 1);
}

TEST(Purifpri, FreeSuperbasicGoesToZeroAndStaysSuperbasic) {
  Push p(1, kTwo);
  p.basicfree(0, 1.0);
  p.superbasic(1, LRX_BK_FR, -DBL_MAX, DBL_MAX, 3.0);
  p.factor();
  p.push({1});
  EXPECT_EQ(p.oskx[1], LRX_SK_SUPBAS);
  EXPECT_EQ(p.xx[1], 0.0);
  EXPECT_DOUBLE_EQ(p.xb[0], 4.0);
}

TEST(Purifpri, BasicArtificialBlocksAtStepZero) {
  Push p(1, Cols{{{0, 1.0}}});
  p.superbasic(0, LRX_BK_RA, 0.0, 5.0, 2.0);
  p.factor();
  p.push({0});
  EXPECT_EQ(p.head[0].kind, PURIF_VAR);
  EXPECT_EQ(p.head[0].index, 0);
  EXPECT_EQ(p.oskx[0], LRX_SK_BAS);
  EXPECT_EQ(p.xx[0], 2.0);
  EXPECT_EQ(p.xb[0], 2.0);
}

TEST(Purifpri, SmallPivotIsRefusedExceptInTheCleanUpPass) {
  for (int32_t cleanup = 0; cleanup < 2; cleanup++) {
    Push p(1, Cols{{{0, 5e-7}}});  // above tolapiv, below 100 tolapiv
    p.superbasic(0, LRX_BK_RA, 0.0, 5.0, 2.0);
    p.factor();
    p.push({0}, cleanup, cleanup ? 0.0 : 100.0);
    EXPECT_EQ(p.head[0].kind, cleanup ? PURIF_VAR : PURIF_ART) << cleanup;
    EXPECT_EQ(p.oskx[0], cleanup ? LRX_SK_BAS : LRX_SK_SUPBAS) << cleanup;
    EXPECT_EQ(p.xx[0], 2.0);
  }
}

TEST(Purifpri, UnboundedImprovingDirectionGivesACheckedCertificate) {
  // Primal-only mode: x1 >= 0 with cost -1 and x0 free absorbing it.
  Push p(1, Cols{{{0, 1.0}}, {{0, 1.0}}, {{0, 1.0}}});
  p.par.mode = 1;
  p.basicfree(0, 1.0);
  p.superbasic(1, LRX_BK_LO, 0.0, DBL_MAX, 1.0);
  p.superbasic(2, LRX_BK_FR, -DBL_MAX, DBL_MAX, 0.5);  // stays superbasic under the ray
  p.c[1] = -1.0;
  p.factor();
  // x1 is pushed first (from the end of the list); x2 comes after the ray.
  p.push({2, 1});
  EXPECT_EQ(p.info.prosta, 5);
  EXPECT_EQ(p.info.solsta, 6);
  EXPECT_EQ(p.info.certdef, 1);
  EXPECT_EQ(p.info.certkind, PURIF_VAR);
  EXPECT_EQ(p.info.certindex, 1);
  EXPECT_EQ(p.info.certdir, -1.0);
  // The ray: x1 up by 1, x0 down by 1; the later candidate changed nothing.
  EXPECT_EQ(p.xx[1], 1.0);
  EXPECT_EQ(p.xx[0], -1.0);
  EXPECT_EQ(p.xx[2], 0.0);
  EXPECT_EQ(p.xb[0], -1.0);
  EXPECT_EQ(p.oskx[2], LRX_SK_SUPBAS);
  EXPECT_EQ(p.info.priproc, 1);  // nothing is pushed on the ray
  // A r = 0, r in the recession cone, c^T r < 0.
  EXPECT_EQ(p.xx[0] + p.xx[1] + p.xx[2], 0.0);
  EXPECT_LT(p.c[0] * p.xx[0] + p.c[1] * p.xx[1] + p.c[2] * p.xx[2], 0.0);
}

TEST(Purifpri, RayThatLeavesTheBoundsIsNotReported) {
  // x0 is basic with interior status at its lower bound, so the ratio test
  // does not look at its upper bound 10: raising x1 raises x0 past it.
  Push p(1, Cols{{{0, 1.0}}, {{0, -1.0}}});
  p.par.mode = 1;
  p.bkx[0] = LRX_BK_RA, p.blx[0] = 0.0, p.bux[0] = 10.0, p.xx[0] = 1.0;
  p.iskx[0] = LRX_SK_LOW;
  p.oskx[0] = LRX_SK_BAS;
  p.head[0] = {PURIF_VAR, 0};
  p.superbasic(1, LRX_BK_LO, 0.0, DBL_MAX, 1.0);
  p.c[1] = -1.0;
  p.factor();
  p.push({1});
  EXPECT_EQ(p.info.prosta, 0);
  EXPECT_EQ(p.info.solsta, 0);
  EXPECT_EQ(p.info.certdef, 0);
  EXPECT_EQ(p.xx[1], 1.0);
  EXPECT_EQ(p.xb[0], 1.0);
  EXPECT_EQ(p.oskx[1], LRX_SK_SUPBAS);
}

}  // namespace
