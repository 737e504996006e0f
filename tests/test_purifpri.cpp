// Superbasic push of the primal phase: own-bound moves, a blocking
// artificial, the pivot safety threshold and the clean-up pass, and the
// dual infeasibility certificate with its arithmetic check.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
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

// Every exchange is refused by the LU as unstable (its absolute pivot
// tolerance is far above the entries the push accepts): the head stays and
// the LU keeps its factor. The tenth such answer forces a refactorization
// with pivot rule 2; nine leave the rule alone.
TEST(Purifpri, TenUnstableUpdatesForceARefactorizationWithPivotRule2) {
  for (int32_t count : {9, 10}) {
    Push p(1, Cols(count, {{0, 1e-5}}));
    for (int32_t j = 0; j < count; j++) p.superbasic(j, LRX_BK_LO, 0.0, DBL_MAX, 1.0);
    p.factor();
    ASSERT_EQ(ludat_getpivotrule(p.lu), 1);
    ludat_settol(p.lu, 1, 1e-3, nullptr);
    std::vector<int32_t> list(count);
    for (int32_t j = 0; j < count; j++) list[j] = j;
    p.par.loglevel = 1;
    std::string out;
    auto sink = [](void *h, const char *t) { *static_cast<std::string *>(h) += t; };
    sysenv_addsink(p.sys, 0, &out, sink);
    p.push(list);
    sysenv_removesink(p.sys, 0, sink);
    SCOPED_TRACE(count);
    EXPECT_EQ(p.info.stop, 0);
    size_t refused = 0;
    for (size_t at = out.find("LU update was unstable but no refactor."); at != std::string::npos;
         at = out.find("LU update was unstable but no refactor.", at + 1))
      refused++;
    EXPECT_EQ(refused, (size_t)count);
    int32_t rule = 0;
    ludat_getlastfactorsettings(p.lu, &rule, nullptr, nullptr);
    EXPECT_EQ(ludat_getpivotrule(p.lu), count == 10 ? 2 : 1);
    EXPECT_EQ(rule, count == 10 ? 2 : 1);
    EXPECT_TRUE(ludat_isfactored(p.lu));
    EXPECT_EQ(p.head[0].kind, PURIF_ART);
    for (int32_t j = 0; j < count; j++) {
      EXPECT_EQ(p.oskx[j], LRX_SK_SUPBAS) << j;
      EXPECT_EQ(p.xx[j], 1.0) << j;
    }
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

// Checks: a two-row problem with rows FX, x0 and x1 basic, x2 at its lower
// bound 1, x3 superbasic at 0.5: A = [1 0 1 2; 0 1 1 0].
struct Check {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  lyraxtest::SpCols acol;
  purifpar par{};
  purifinf info{};
  std::vector<int32_t> bkx{LRX_BK_LO, LRX_BK_LO, LRX_BK_LO, LRX_BK_RA},
      oskx{LRX_SK_BAS, LRX_SK_BAS, LRX_SK_LOW, LRX_SK_SUPBAS};
  std::vector<double> blx{0, 0, 1, 0}, bux{DBL_MAX, DBL_MAX, DBL_MAX, 1}, c{1, 2, 3, 4}, xx{2, 3, 1, 0.5},
      blc{4, 4}, xc{4, 4}, xb{2, 3}, rwork = std::vector<double>(4, 0.0);
  std::vector<purifhead> head{{PURIF_VAR, 0}, {PURIF_VAR, 1}};
  Check() : acol(sys, 2, Cols{{{0, 1.0}}, {{1, 1.0}}, {{0, 1.0}, {1, 1.0}}, {{0, 2.0}}}) { purif_setdefaults(&par); }
  ~Check() { sysenv_delete(&sys); }
  void run(double cfix) {
    purifpri_checkprimal(sys, &par, 2, 4, c.data(), cfix, nullptr, acol.get(), nullptr, blc.data(), nullptr,
                         bkx.data(), blx.data(), bux.data(), nullptr, nullptr, nullptr, nullptr, head.data(), nullptr,
                         oskx.data(), xc.data(), xx.data(), xb.data(), &info, (int64_t)rwork.size(), rwork.data());
  }
};

TEST(Purifpri, CheckOfAnExactSolution) {
  Check k;
  k.run(0.5);
  EXPECT_EQ(k.info.pres1, 0.0);
  EXPECT_EQ(k.info.pfeaseq, 0.0);
  EXPECT_EQ(k.info.pnumbi, 0);
  EXPECT_DOUBLE_EQ(k.info.probj, 2 + 6 + 3 + 2 + 0.5);
  // rhs = blc - A (nonbasic part) = (4 - 1 - 1, 4 - 1) = (2, 3).
  EXPECT_DOUBLE_EQ(k.info.prhssum, 5.0);
  EXPECT_DOUBLE_EQ(k.info.pscale, 3.0);
  EXPECT_DOUBLE_EQ(k.info.pxbsum, 5.0);
  // A wrong basic value shows in the residual and, below its bound, as a violation.
  k.xb[1] = -0.5;
  k.run(0.5);
  EXPECT_DOUBLE_EQ(k.info.pres1, 3.5);
  EXPECT_DOUBLE_EQ(k.info.pfeaseq, 3.5);
  EXPECT_EQ(k.info.pnumbi, 1);
  EXPECT_DOUBLE_EQ(k.info.pmaxbi, 0.5);
}

TEST(Purifpri, CheckCountsAnArtificialAboveTolx) {
  Check k;
  k.par.tolx = 1e-8;
  k.head[1] = {PURIF_ART, 1};
  k.xb[1] = 1e-7;
  k.oskx[1] = LRX_SK_LOW;
  k.xx[1] = 0.0;
  k.blc[1] = 1.0 + 1e-7;  // x2 = 1 plus the artificial
  k.run(0.0);
  EXPECT_EQ(k.info.pnumbi, 1);
  EXPECT_DOUBLE_EQ(k.info.pmaxbi, 1e-7);
  EXPECT_NEAR(k.info.pres1, 0.0, 1e-15);
}

TEST(Purifpri, CheckOfARayLeavesOutCfix) {
  Check k;
  k.info.prosta = 5;
  k.oskx = {LRX_SK_BAS, LRX_SK_BAS, LRX_SK_LOW, LRX_SK_LOW};
  // A r = 0, but x0 = -1 leaves the cone of x0 >= 0 and x3 = 0.5 that of
  // 0 <= x3 <= 1: bounds count as 0 for a ray.
  k.xx = {-1, 0, 0, 0.5};
  k.xb = {-1, 0};
  k.run(100.0);
  EXPECT_DOUBLE_EQ(k.info.probj, -1 + 2);
  EXPECT_EQ(k.info.prhssum, 0.0);
  EXPECT_EQ(k.info.pscale, 0.0);
  EXPECT_EQ(k.info.pres1, 0.0);
  EXPECT_EQ(k.info.pnumbi, 2);
  EXPECT_DOUBLE_EQ(k.info.pmaxbi, 1.0);
  EXPECT_DOUBLE_EQ(k.info.psumbi, 1.5);
}

TEST(Purifpri, ResetOfNonbasics) {
  purifpar par;
  purif_setdefaults(&par);
  std::vector<int32_t> bkx{LRX_BK_RA, LRX_BK_RA, LRX_BK_FR, LRX_BK_UP, LRX_BK_LO},
      oskx{LRX_SK_SUPBAS, LRX_SK_SUPBAS, LRX_SK_SUPBAS, LRX_SK_SUPBAS, LRX_SK_UPR};
  std::vector<double> blx{0, 0, -DBL_MAX, -DBL_MAX, 0}, bux{2, 2, DBL_MAX, 3, 7}, xx{1.0, 1.5, 4.0, 0.0, 1.0};
  bkx[4] = LRX_BK_RA;
  purifpri_resetnonbasics(nullptr, &par, 1, 5, bkx.data(), blx.data(), bux.data(), oskx.data(), xx.data());
  EXPECT_EQ(xx, (std::vector<double>{0.0, 2.0, 0.0, 3.0, 7.0}));
  EXPECT_EQ(oskx, (std::vector<int32_t>{LRX_SK_LOW, LRX_SK_UPR, LRX_SK_SUPBAS, LRX_SK_UPR, LRX_SK_UPR}));
}

TEST(Purifpri, RecomputedBasicsSolveTheSystem) {
  Check k;
  ludat *lu = nullptr;
  ASSERT_EQ(ludat_create(k.sys, 2, 2, &lu), 0);
  std::vector<int32_t> iw(64, 0);
  std::vector<double> dw(64, 0.0);
  int32_t nart = 0;
  std::vector<double> xb = k.xb;
  ASSERT_EQ(pivlpext_refactor(k.sys, 0, 2, 2, 4, nullptr, nullptr, k.acol.get(), k.head.data(), nullptr, nullptr,
                              nullptr, nullptr, xb.data(), nullptr, 0, lu, &nart, 64, iw.data(), 64, dw.data()),
            0);
  std::vector<double> rw(5, 0.0);
  k.blc = {0.0, 4.0};  // x0 = 0 - 1 - 1 = -2 breaks its bound by 2
  EXPECT_DOUBLE_EQ(purifpri_recomputebasics(k.sys, 2, 4, k.acol.get(), nullptr, k.blc.data(), nullptr, k.bkx.data(),
                                            k.blx.data(), k.bux.data(), lu, k.oskx.data(), k.xx.data(), k.head.data(),
                                            1, 5, rw.data()),
                   2.0);
  EXPECT_DOUBLE_EQ(rw[3], -2.0);
  EXPECT_DOUBLE_EQ(rw[4], 3.0);
  ludat_destroy(&lu);
}

}  // namespace
