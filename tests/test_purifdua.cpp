// The dual pivoting loop of basis identification: after the crash and the
// primal phase on planted LPs, it leaves a basis whose basic reduced costs
// are zero and whose nonbasic ones have the signs of their bounds, with the
// planted objective as dual objective; and the loop's edge cases.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "basic/purifdua.h"
#include "basic/purifprf.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lu/lufslv.h"
#include "lyrax.h"
#include "support/lutest.h"
#include "support/ordertest.h"
#include "support/plantedlp.h"
#include "support/purifphase.h"

namespace {

using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;

// The loop's arguments for a basis of m positions over n variables.
struct Duals {
  int32_t m, n;
  std::vector<int32_t> iinv, inew, sbas, iwork, marks;
  std::vector<double> y, d, r, rwork;
  Duals(int32_t m_, int32_t n_) : m(m_), n(n_), sbas(m_), iwork(std::max(7 * m_ + n_, 11 * m_ + 2)),
        marks(std::max(n_, 3 * m_)), y(m_, 0.0), d(n_, 0.0), r(m_, 0.0), rwork(5 * (size_t)m_ + n_, 0.0) {
    for (int32_t i = 0; i < m; i++) iinv.push_back(i), inew.push_back(i);
  }
  // The planted interior duals: y*, reduced costs from s*, and the dual
  // superbasic positions of the head listed; returns their number.
  int32_t start(lyraxtest::Phase &r) {
    const lyraxtest::LpData &lp = r.p.lp;
    y = r.p.ystar;
    std::vector<double> slx(n), sux(n);
    for (int32_t j = 0; j < n; j++) slx[j] = std::max(r.p.sstar[j], 0.0), sux[j] = std::max(-r.p.sstar[j], 0.0);
    purifdua_reducedcosts(r.sys, n, lp.bkx.data(), lp.blx.data(), r.p.iskx.data(), slx.data(), sux.data(),
                          r.xx.data(), d.data());
    return purifdua_collect(r.sys, &r.par, 0, m, nullptr, r.head.data(), r.p.iskx.data(), y.data(), d.data(), 0,
                            sbas.data());
  }
  int32_t run(sysenv *sys, const purifpar *par, int32_t nsbas, const double *c, spmat *arow, const spmat *acol,
              const int32_t *bkx, const double *blx, const double *bux, const int32_t *iskx, purifhead *head,
              int32_t *oskx, double *xx, ludat *lu, purifinf *info) {
    int32_t dim = m;
    purifdua_pivot(sys, par, 0, m, &dim, n, 100.0, iinv.data(), inew.data(), &nsbas, sbas.data(), c, arow, acol,
                   nullptr, nullptr, nullptr, bkx, blx, bux, r.data(), nullptr, iskx, nullptr, nullptr, nullptr,
                   nullptr, nullptr, head, nullptr, oskx, nullptr, xx, nullptr, y.data(), d.data(), lu, info, nullptr,
                   nullptr, (int64_t)iwork.size(), iwork.data(), (int64_t)marks.size(), marks.data(),
                   (int64_t)rwork.size(), rwork.data());
    for (int32_t v : marks) EXPECT_EQ(v, 0);
    return nsbas;
  }
};

// The LU factors the head: solving with it returns a chosen z.
void expectfactors(ludat *lu, const Cols &cols, const std::vector<purifhead> &head) {
  const int32_t m = (int32_t)head.size();
  ASSERT_TRUE(ludat_isfactored(lu));
  std::vector<double> z(m), bz(m, 0.0), back(m);
  for (int32_t k = 0; k < m; k++) {
    z[k] = 1.0 + k;
    if (head[k].kind == PURIF_VAR)
      for (auto [i, v] : cols[head[k].index]) bz[i] += v * z[k];
    else
      bz[head[k].index] += (head[k].kind == PURIF_ART ? 1.0 : -1.0) * z[k];
  }
  lufslv_ftrandense(lu, bz.data(), back.data());
  for (int32_t k = 0; k < m; k++) EXPECT_NEAR(back[k], z[k], 1e-8 * (1.0 + k)) << k;
}

// d agrees with c - A^T y, the basis has reduced cost zero (an artificial
// y = 0) and the nonbasic variables the signs of their bounds. Returns the
// dual objective b^T y plus the bound terms of the nonbasic variables.
double expectdualfeasible(const lyraxtest::LpData &lp, const std::vector<purifhead> &head,
                          const std::vector<int32_t> &oskx, const std::vector<double> &y, const std::vector<double> &d,
                          double tols) {
  std::vector<char> basic(lp.n, 0);
  for (size_t k = 0; k < head.size(); k++) {
    if (head[k].kind == PURIF_VAR)
      basic[head[k].index] = 1;
    else
      EXPECT_LE(std::fabs(y[head[k].index]), tols) << k;
  }
  double dual = 0.0;
  for (int32_t i = 0; i < lp.m; i++) dual += lp.blc[i] * y[i];
  for (int32_t j = 0; j < lp.n; j++) {
    double g = lp.c[j];
    for (auto [i, v] : lp.cols[j]) g -= v * y[i];
    EXPECT_NEAR(d[j], g, 1e-9) << j;
    if (basic[j]) {
      EXPECT_EQ(oskx[j], LRX_SK_BAS) << j;
      EXPECT_LE(std::fabs(g), tols) << j;
    } else if (oskx[j] == LRX_SK_LOW) {
      EXPECT_GE(g, -tols) << j;
      dual += g * lp.blx[j];
    } else if (oskx[j] == LRX_SK_UPR) {
      EXPECT_LE(g, tols) << j;
      dual += g * lp.bux[j];
    } else {
      EXPECT_LE(std::fabs(g), tols) << j;
    }
  }
  return dual;
}

// The whole head factors at full rank: nothing is inserted.
void expectnonsingular(lyraxtest::Phase &r) {
  std::vector<int32_t> iw(20 * (size_t)r.m + 8, 0);
  std::vector<double> dw(4 * (size_t)r.m + 8, 0.0);
  int32_t nart = -1;
  ASSERT_EQ(pivlpext_refactor(r.sys, 0, r.m, r.m, r.n, nullptr, nullptr, r.acol.get(), r.head.data(), nullptr,
                              r.oskx.data(), nullptr, r.xx.data(), nullptr, nullptr, 0, r.lu, &nart,
                              (int64_t)iw.size(), iw.data(), (int64_t)dw.size(), dw.data()),
            0);
  EXPECT_EQ(nart, 0);
}

TEST(Purifdua, PhasesLeaveADualFeasibleBasisAtThePlantedOptimum) {
  const struct {
    uint32_t seed;
    int32_t m, n, np;
    double noise;
  } cases[] = {{1, 20, 50, 8, 0.0}, {4, 20, 50, 8, 1e-10}, {11, 30, 80, 12, 0.0}, {12, 15, 40, 3, 1e-10},
               {13, 25, 60, 0, 0.0}};
  for (auto &cs : cases) {
    SCOPED_TRACE(cs.seed);
    lyraxtest::Phase r(lyraxtest::planted_lp(cs.seed, cs.m, cs.n, cs.np, cs.noise));
    r.go(cs.noise > 0.0);
    r.verify("primal phase");
    const int32_t m = r.m, n = r.n;
    const lyraxtest::LpData &lp = r.p.lp;
    Duals du(m, n);
    const int32_t listed = du.start(r);
    EXPECT_GT(listed, 0);
    EXPECT_EQ(du.run(r.sys, &r.par, listed, lp.c.data(), r.arow.get(), r.acol.get(), lp.bkx.data(), lp.blx.data(),
                     lp.bux.data(), r.p.iskx.data(), r.head.data(), r.oskx.data(), r.xx.data(), r.lu, &r.info),
              0);
    ASSERT_EQ(r.info.stop, 0);
    ASSERT_EQ(r.info.prosta, 0);
    EXPECT_GE(r.info.duiter, 1);
    expectfactors(r.lu, lp.cols, r.head);
    const double dual = expectdualfeasible(lp, r.head, r.oskx, du.y, du.d, r.par.tols);
    EXPECT_NEAR(dual, r.p.optimum, 1e-9 * (1.0 + std::fabs(r.p.optimum)));
    // The statistics of the dual solution agree.
    std::vector<double> rw(2 * (size_t)(m + n), 0.0);
    prf_duainflp(r.sys, &r.par, m, n, lp.c.data(), r.arow.get(), 0.0, r.acol.get(), lp.bkc.data(), lp.blc.data(),
                 lp.buc.data(), lp.bkx.data(), lp.blx.data(), lp.bux.data(), r.head.data(), nullptr, r.oskx.data(),
                 du.y.data(), &r.info, (int64_t)rw.size(), rw.data());
    EXPECT_LE(r.info.dmaxbi, r.par.tols);
    EXPECT_NEAR(r.info.duobj, r.p.optimum, 1e-9 * (1.0 + std::fabs(r.p.optimum)));
  }
}

// One row with a basic artificial of dual y = -1 and one candidate column
// at its lower bound with reduced cost 1e-6 and entry a. Its pivot-row entry
// is a: at tolapiv it is no candidate (the artificial stays, y becomes 0
// exactly), at the pivot threshold 100 tolapiv the step is dropped, above
// it the column enters with reduced cost 0.
struct Tiny {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  Cols cols;
  lyraxtest::SpCols acol, arow;
  ludat *lu = nullptr;
  purifpar par{};
  purifinf info{};
  std::vector<purifhead> head;
  std::vector<int32_t> bkx, iskx, oskx;
  std::vector<double> c, blx, bux, xx;
  Duals du;
  Tiny(int32_t m, const Cols &cs)
      : cols(cs), acol(sys, m, cs), arow(sys, (int32_t)cs.size(), lyraxtest::lu_transpose(m, cs)), head(m),
        bkx(cs.size(), LRX_BK_LO), iskx(cs.size(), LRX_SK_LOW), oskx(cs.size(), LRX_SK_LOW), c(cs.size(), 0.0),
        blx(cs.size(), 0.0), bux(cs.size(), DBL_MAX), xx(cs.size(), 0.0), du(m, (int32_t)cs.size()) {
    purif_setdefaults(&par);
    EXPECT_EQ(ludat_create(sys, m, m, &lu), 0);
    for (int32_t i = 0; i < m; i++) head[i] = {PURIF_ART, i};
  }
  ~Tiny() {
    ludat_destroy(&lu);
    sysenv_delete(&sys);
  }
  void factor() {
    std::vector<double> xb(head.size(), 0.0), dw(4000, 0.0);
    std::vector<int32_t> iw(4000, 0);
    int32_t nart = 0;
    const int32_t m = (int32_t)head.size();
    ASSERT_EQ(pivlpext_refactor(sys, 0, m, m, (int32_t)cols.size(), nullptr, nullptr, acol.get(), head.data(), nullptr,
                                oskx.data(), nullptr, xx.data(), xb.data(), nullptr, 0, lu, &nart, (int64_t)iw.size(),
                                iw.data(), (int64_t)dw.size(), dw.data()),
              0);
  }
  int32_t run(int32_t nsbas) {
    return du.run(sys, &par, nsbas, c.data(), arow.get(), acol.get(), bkx.data(), blx.data(), bux.data(),
                  iskx.data(), head.data(), oskx.data(), xx.data(), lu, &info);
  }
};

TEST(Purifdua, CandidateAndPivotThresholds) {
  const double tolapiv = 1e-8;
  const struct {
    double a;
    int32_t entered, moves;
    double y;
  } cases[] = {{tolapiv, 0, 1, 0.0}, {100 * tolapiv, 0, 0, -1.0}, {200 * tolapiv, 1, 0, -1.0}};
  for (auto &cs : cases) {
    SCOPED_TRACE(cs.a);
    Tiny t(1, Cols{{{0, cs.a}}});
    t.par.tolapiv = tolapiv;
    t.du.d[0] = 0.5 * cs.a;  // the column's reduced cost: y = -1 turns it to zero at step 0.5
    t.du.y[0] = -1.0;
    t.factor();
    t.du.sbas[0] = 0;
    t.run(1);
    EXPECT_EQ(t.info.stop, 0);
    EXPECT_EQ(t.info.duiter, 1);
    EXPECT_EQ(t.info.dumoves, cs.moves);
    EXPECT_EQ(t.head[0].kind, cs.entered ? PURIF_VAR : PURIF_ART);
    EXPECT_EQ(t.oskx[0], cs.entered ? LRX_SK_BAS : LRX_SK_LOW);
    if (cs.entered) {
      EXPECT_NEAR(t.du.y[0], -0.5, 1e-12);  // the column's reduced cost c - a y = 0
      EXPECT_NEAR(t.du.d[0], 0.0, 1e-18);
    } else {
      EXPECT_EQ(t.du.y[0], cs.y);  // exactly
    }
    expectfactors(t.lu, t.cols, t.head);
  }
}

// A basic variable at its lower bound status with reduced cost 0.5 and no
// candidate stays basic with reduced cost exactly 0; a listed position with
// |d| below tols costs no iteration.
TEST(Purifdua, ListedVariableWithoutCandidatesGetsReducedCostZero) {
  Tiny t(1, Cols{{{0, 3.0}}});
  t.head[0] = {PURIF_VAR, 0};
  t.oskx[0] = LRX_SK_BAS;
  t.c[0] = 1.0;
  t.du.y[0] = (1.0 - 0.5) / 3.0;
  t.du.d[0] = 0.5;
  t.factor();
  t.du.sbas[0] = 0;
  t.run(1);
  EXPECT_EQ(t.info.duiter, 1);
  EXPECT_EQ(t.info.dumoves, 1);
  EXPECT_EQ(t.du.d[0], 0.0);
  EXPECT_NEAR(t.du.y[0], 1.0 / 3.0, 1e-15);
  EXPECT_EQ(t.head[0].kind, PURIF_VAR);
  t.du.d[0] = 0.5 * t.par.tols;
  t.du.sbas[0] = 0;
  t.run(1);
  EXPECT_EQ(t.info.duiter, 1);
  EXPECT_EQ(t.du.d[0], 0.5 * t.par.tols);
}

// Ten listed artificials whose pivots the LU refuses as unstable: the head
// keeps them (the factor still holds the old basis), and the tenth refusal
// forces a refactorization with pivot rule 2; nine do not.
TEST(Purifdua, TenUnstableUpdatesForceARefactorizationWithPivotRule2) {
  for (int32_t count : {9, 10}) {
    SCOPED_TRACE(count);
    Cols cols(count);
    for (int32_t i = 0; i < count; i++) cols[i] = {{i, 1e-5}};
    Tiny t(count, cols);
    for (int32_t i = 0; i < count; i++) t.du.y[i] = -1.0, t.du.d[i] = 5e-6, t.du.sbas[i] = i;
    t.factor();
    ludat_settol(t.lu, 1, 1e-3, nullptr);
    t.run(count);
    EXPECT_EQ(t.info.stop, 0);
    EXPECT_EQ(t.info.duiter, count);
    int32_t rule = 0;
    ludat_getlastfactorsettings(t.lu, &rule, nullptr, nullptr);
    EXPECT_EQ(ludat_getpivotrule(t.lu), count == 10 ? 2 : 1);
    EXPECT_EQ(rule, count == 10 ? 2 : 1);
    for (int32_t i = 0; i < count; i++) {
      EXPECT_EQ(t.head[i].kind, PURIF_ART) << i;
      EXPECT_EQ(t.du.y[i], -1.0) << i;
    }
    expectfactors(t.lu, t.cols, t.head);
  }
}

// An LU that asks for a refactorization after every second update: the
// position whose update got that answer is handled again afterwards.
TEST(Purifdua, UpdateAskingForRefactorizationPutsItsPositionBack) {
  Tiny t(2, Cols{{{0, 1.0}}, {{1, 1.0}}});
  t.du.y = {-1.0, -1.0};
  t.du.d = {0.5, 0.5};
  t.du.sbas = {0, 1};
  t.factor();
  ludat_setthreshold(t.lu, 1, 2);
  t.run(2);
  EXPECT_EQ(t.info.stop, 0);
  EXPECT_EQ(t.info.duiter, 3);
  for (int32_t i = 0; i < 2; i++) {
    EXPECT_EQ(t.head[i].kind, PURIF_VAR) << i;
    EXPECT_EQ(t.head[i].index, i) << i;
    EXPECT_NEAR(t.du.y[i], -0.5, 1e-15) << i;
    EXPECT_NEAR(t.du.d[i], 0.0, 1e-15) << i;
  }
  expectfactors(t.lu, t.cols, t.head);
}

// Two planted LPs side by side: rows and columns of b follow those of a.
lyraxtest::PlantedLp sidebyside(const lyraxtest::PlantedLp &a, const lyraxtest::PlantedLp &b) {
  lyraxtest::PlantedLp p = a;
  lyraxtest::LpData &lp = p.lp;
  const int32_t m0 = lp.m, n0 = lp.n;
  lp.m += b.lp.m, lp.n += b.lp.n;
  auto append = [](auto &to, const auto &from) { to.insert(to.end(), from.begin(), from.end()); };
  append(lp.bkc, b.lp.bkc), append(lp.blc, b.lp.blc), append(lp.buc, b.lp.buc), append(lp.cc, b.lp.cc);
  append(lp.bkx, b.lp.bkx), append(lp.blx, b.lp.blx), append(lp.bux, b.lp.bux), append(lp.c, b.lp.c);
  for (auto col : b.lp.cols) {
    for (auto &e : col) e.first += m0;
    lp.cols.push_back(col);
  }
  append(p.xstar, b.xstar), append(p.ystar, b.ystar), append(p.sstar, b.sstar), append(p.x, b.x);
  append(p.iskx, b.iskx);
  for (int32_t j : b.face) p.face.push_back(j + n0);
  p.optimum += b.optimum;
  return p;
}

size_t countof(const std::string &text, const char *what) {
  size_t k = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) k++;
  return k;
}

// Independent blocks are solved one by one, each after its own
// factorization, and together reach the planted dual optimum.
TEST(Purifdua, DecompositionSolvesIndependentBlocksOneByOne) {
  lyraxtest::Phase r(sidebyside(lyraxtest::planted_lp(21, 12, 30, 5), lyraxtest::planted_lp(22, 9, 25, 3)));
  r.go();
  r.verify("primal phase");
  const int32_t m = r.m, n = r.n;
  const lyraxtest::LpData &lp = r.p.lp;
  Duals du(m, n);
  const int32_t listed = du.start(r);
  ASSERT_GT(listed, 0);
  r.par.loglevel = 5;
  std::string out;
  auto sink = [](void *h, const char *t) { *static_cast<std::string *>(h) += t; };
  sysenv_addsink(r.sys, 0, &out, sink);
  du.iwork.assign(3 * (size_t)m + std::max(7 * m + n, 11 * m + 2), 0);
  purifdua_decompose(r.sys, &r.par, 0, m, m, n, 100.0, du.iinv.data(), du.inew.data(), listed, du.sbas.data(),
                     lp.c.data(), r.arow.get(), r.acol.get(), nullptr, nullptr, nullptr, lp.bkx.data(), lp.blx.data(),
                     lp.bux.data(), du.r.data(), nullptr, r.p.iskx.data(), nullptr, nullptr, nullptr, nullptr,
                     nullptr, r.head.data(), nullptr, r.oskx.data(), nullptr, r.xx.data(), nullptr, du.y.data(),
                     du.d.data(), r.lu, &r.info, nullptr, nullptr, (int64_t)du.iwork.size(), du.iwork.data(),
                     (int64_t)du.marks.size(), du.marks.data(), (int64_t)du.rwork.size(), du.rwork.data());
  sysenv_removesink(r.sys, 0, sink);
  ASSERT_EQ(r.info.stop, 0);
  for (int32_t v : du.marks) EXPECT_EQ(v, 0);
  const size_t at = out.find("Blk. ana.");
  ASSERT_NE(at, std::string::npos) << out;
  const int32_t blocks = std::atoi(out.c_str() + out.find(':', at) + 1);
  EXPECT_GE(blocks, 2);
  EXPECT_EQ(countof(out, "Sub pro."), (size_t)blocks);
  const double dual = expectdualfeasible(lp, r.head, r.oskx, du.y, du.d, r.par.tols);
  EXPECT_NEAR(dual, r.p.optimum, 1e-9 * (1.0 + std::fabs(r.p.optimum)));
  // The whole head still factors (the decomposition's last LU is one block's).
  expectnonsingular(r);
}

// Row 0 holds two basic variables and row 2 none: the basic variables of
// the block of row 0 outnumber its positions, so the whole block is
// factored (the artificial of row 2 takes one position) and solved at once.
TEST(Purifdua, DecompositionFallsBackToOnePieceWhenTheBlocksDoNotFit) {
  Tiny t(3, Cols{{{0, 1.0}}, {{0, 2.0}}, {{1, 1.0}, {2, 1.0}}});
  t.head = {{PURIF_VAR, 0}, {PURIF_ART, 1}, {PURIF_VAR, 1}};
  t.oskx = {LRX_SK_BAS, LRX_SK_BAS, LRX_SK_LOW};
  t.c = {0.5, 0.0, 1.0};
  t.du.d = t.c;  // y = 0
  t.du.sbas[0] = 0;
  t.par.loglevel = 5;
  std::string out;
  auto sink = [](void *h, const char *s2) { *static_cast<std::string *>(h) += s2; };
  sysenv_addsink(t.sys, 0, &out, sink);
  t.du.iwork.assign(3 * 3 + std::max(7 * 3 + 3, 11 * 3 + 2), 0);
  purifdua_decompose(t.sys, &t.par, 0, 3, 3, 3, 100.0, t.du.iinv.data(), t.du.inew.data(), 1, t.du.sbas.data(),
                     t.c.data(), t.arow.get(), t.acol.get(), nullptr, nullptr, nullptr, t.bkx.data(), t.blx.data(),
                     t.bux.data(), t.du.r.data(), nullptr, t.iskx.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                     t.head.data(), nullptr, t.oskx.data(), nullptr, t.xx.data(), nullptr, t.du.y.data(),
                     t.du.d.data(), t.lu, &t.info, nullptr, nullptr, (int64_t)t.du.iwork.size(), t.du.iwork.data(),
                     (int64_t)t.du.marks.size(), t.du.marks.data(), (int64_t)t.du.rwork.size(), t.du.rwork.data());
  sysenv_removesink(t.sys, 0, sink);
  ASSERT_EQ(t.info.stop, 0);
  EXPECT_NE(out.find("Blk. ana."), std::string::npos);
  EXPECT_EQ(out.find("Sub pro."), std::string::npos);
  EXPECT_EQ(ludat_getnumrow(t.lu), 3);
  int32_t arts = 0;
  for (auto &h : t.head) arts += h.kind == PURIF_ART;
  EXPECT_EQ(arts, 2);
  expectfactors(t.lu, t.cols, t.head);
  lyraxtest::LpData lp(3, 3);
  lp.cols = t.cols, lp.c = t.c, lp.blx = t.blx, lp.bux = t.bux, lp.blc = {0.0, 0.0, 0.0};
  expectdualfeasible(lp, t.head, t.oskx, t.du.y, t.du.d, t.par.tols);
}

// No planted face: the crash leaves every position artificial, the whole
// basis is the null block. The dual crash replaces artificials by
// variables of reduced cost zero in triangular order (the head factors
// without artificials), keeps d = c - A^T y and the signs of the bounds;
// the pivoting loop finishes at the planted dual optimum.
TEST(Purifdua, CrashOfTheNullBlockThenPivotsReachTheDualOptimum) {
  for (uint32_t seed : {31u, 32u, 33u}) {
    SCOPED_TRACE(seed);
    lyraxtest::Phase r(lyraxtest::planted_lp(seed, 30, 70, 0));
    r.go();
    r.verify("primal phase");
    const int32_t m = r.m, n = r.n;
    const lyraxtest::LpData &lp = r.p.lp;
    for (auto &h : r.head) ASSERT_EQ(h.kind, PURIF_ART);
    Duals du(m, n);
    du.start(r);
    r.par.loglevel = 4;
    std::string out;
    auto sink = [](void *h, const char *t) { *static_cast<std::string *>(h) += t; };
    sysenv_addsink(r.sys, 0, &out, sink);
    purifdua_crash(r.sys, &r.par, m, m, n, du.iinv.data(), du.inew.data(), lp.c.data(), r.arow.get(), r.acol.get(),
                   nullptr, nullptr, nullptr, lp.bkx.data(), lp.blx.data(), lp.bux.data(), du.r.data(), nullptr,
                   r.p.iskx.data(), r.head.data(), nullptr, r.oskx.data(), nullptr, r.xx.data(), du.y.data(),
                   du.d.data(), &r.info, (int64_t)du.iwork.size(), du.iwork.data());
    sysenv_removesink(r.sys, 0, sink);
    r.par.loglevel = 0;
    ASSERT_EQ(r.info.stop, 0);
    const size_t at = out.find("ncrash");
    ASSERT_NE(at, std::string::npos);
    const int32_t ncrash = std::atoi(out.c_str() + out.find(':', at) + 1);
    int32_t vars = 0;
    for (int32_t k = 0; k < m; k++) {
      EXPECT_EQ(du.inew[du.iinv[k]], k);
      if (r.head[k].kind == PURIF_VAR) {
        vars++;
        EXPECT_LE(std::fabs(du.d[r.head[k].index]), r.par.tols);
        EXPECT_EQ(r.oskx[r.head[k].index], LRX_SK_BAS);
      }
    }
    EXPECT_EQ(vars, ncrash);
    EXPECT_GT(ncrash, 0);
    // d = c - A^T y, and the nonbasic signs hold.
    for (int32_t j = 0; j < n; j++) {
      double g = lp.c[j];
      for (auto [i, v] : lp.cols[j]) g -= v * du.y[i];
      EXPECT_NEAR(du.d[j], g, 1e-9) << j;
      if (r.oskx[j] == LRX_SK_LOW) EXPECT_GE(g, -r.par.tols) << j;
      if (r.oskx[j] == LRX_SK_UPR) EXPECT_LE(g, r.par.tols) << j;
    }
    // The replaced head is nonsingular; the loop finishes the rest.
    expectnonsingular(r);
    for (int32_t i = 0; i < m; i++) du.iinv[i] = du.inew[i] = i;
    const int32_t listed = purifdua_collect(r.sys, &r.par, 0, m, nullptr, r.head.data(), r.p.iskx.data(),
                                            du.y.data(), du.d.data(), 0, du.sbas.data());
    du.run(r.sys, &r.par, listed, lp.c.data(), r.arow.get(), r.acol.get(), lp.bkx.data(), lp.blx.data(),
           lp.bux.data(), r.p.iskx.data(), r.head.data(), r.oskx.data(), r.xx.data(), r.lu, &r.info);
    ASSERT_EQ(r.info.stop, 0);
    const double dual = expectdualfeasible(lp, r.head, r.oskx, du.y, du.d, r.par.tols);
    EXPECT_NEAR(dual, r.p.optimum, 1e-9 * (1.0 + std::fabs(r.p.optimum)));
  }
}

// Crash rows by hand (one row each): a row of fixed and basic variables
// only gets y = 0; equal counts on both sides take M; in mode 2 a row with
// a positive gap and no candidate on the P side proves primal infeasibility.
TEST(Purifdua, CrashRowCases) {
  {  // x0 fixed: no candidate, y becomes 0
    Tiny t(1, Cols{{{0, 1.0}}});
    t.oskx[0] = LRX_SK_FIX;
    t.du.y[0] = 0.7;
    purifdua_crash(t.sys, &t.par, 1, 1, 1, t.du.iinv.data(), t.du.inew.data(), t.c.data(), t.arow.get(),
                   t.acol.get(), nullptr, nullptr, nullptr, t.bkx.data(), t.blx.data(), t.bux.data(), t.du.r.data(),
                   nullptr, t.iskx.data(), t.head.data(), nullptr, t.oskx.data(), nullptr, t.xx.data(),
                   t.du.y.data(), t.du.d.data(), &t.info, (int64_t)t.du.iwork.size(), t.du.iwork.data());
    EXPECT_EQ(t.du.y[0], 0.0);
    EXPECT_EQ(t.head[0].kind, PURIF_ART);
  }
  {  // x0 (entry -1, d 1) on P with step 1, x1 (entry 1, d 2) on M with step 2; equal counts: M
    Tiny t(1, Cols{{{0, -1.0}}, {{0, 1.0}}});
    t.du.d = {1.0, 2.0};
    purifdua_crash(t.sys, &t.par, 1, 1, 2, t.du.iinv.data(), t.du.inew.data(), t.c.data(), t.arow.get(),
                   t.acol.get(), nullptr, nullptr, nullptr, t.bkx.data(), t.blx.data(), t.bux.data(), t.du.r.data(),
                   nullptr, t.iskx.data(), t.head.data(), nullptr, t.oskx.data(), nullptr, t.xx.data(),
                   t.du.y.data(), t.du.d.data(), &t.info, (int64_t)t.du.iwork.size(), t.du.iwork.data());
    EXPECT_DOUBLE_EQ(t.du.y[0], 2.0);  // y -= t with t = -2
    EXPECT_DOUBLE_EQ(t.du.d[0], 3.0);
    EXPECT_DOUBLE_EQ(t.du.d[1], 0.0);
    EXPECT_EQ(t.head[0].kind, PURIF_VAR);
    EXPECT_EQ(t.head[0].index, 1);
  }
  {  // mode 2: residual r = -1 gives bdy 1 > 0; x0's entry 1 is on M only
    Tiny t(1, Cols{{{0, 1.0}}});
    t.par.mode = 2;
    t.du.d = {1.0};
    t.du.r = {-1.0};
    purifdua_crash(t.sys, &t.par, 1, 1, 1, t.du.iinv.data(), t.du.inew.data(), t.c.data(), t.arow.get(),
                   t.acol.get(), nullptr, nullptr, nullptr, t.bkx.data(), t.blx.data(), t.bux.data(), t.du.r.data(),
                   nullptr, t.iskx.data(), t.head.data(), nullptr, t.oskx.data(), nullptr, t.xx.data(),
                   t.du.y.data(), t.du.d.data(), &t.info, (int64_t)t.du.iwork.size(), t.du.iwork.data());
    EXPECT_EQ(t.info.prosta, 4);
    EXPECT_EQ(t.info.solsta, 5);
    EXPECT_EQ(t.info.certdir, -1.0);
    EXPECT_EQ(t.info.certkind, PURIF_ART);
    // Farkas: y = -1 on the row, d = -A^T y (= 1 for the LO column) >= 0 and
    // the ray's objective b^T y against the residual is positive.
    EXPECT_EQ(t.du.y[0], -1.0);
    EXPECT_EQ(t.du.d[0], 1.0);
  }
}

// The dual phase after the crash and the primal phase, from the planted
// interior duals; returns the output the phase printed.
struct DualPhase {
  std::vector<double> y, slx, sux;
  std::vector<int32_t> iwork, codes;
  std::vector<double> rwork, xb;
  std::string out;
  std::string run(lyraxtest::Phase &r, int32_t loglevel, int32_t stopat = 0, int32_t statflag = 0) {
    const int32_t m = r.m, n = r.n;
    const lyraxtest::LpData &lp = r.p.lp;
    y.assign(m, 0.0);
    slx.assign(n, 0.0);
    sux.assign(n, 0.0);
    xb.assign(m, 0.0);
    for (int32_t j = 0; j < n && !r.p.sstar.empty(); j++)
      slx[j] = std::max(r.p.sstar[j], 0.0), sux[j] = std::max(-r.p.sstar[j], 0.0);
    const std::vector<double> iy = r.p.ystar.empty() ? y : r.p.ystar;
    int64_t is, ds;
    purif_dualworksizes(m, n, &is, &ds);
    iwork.assign(is, 0);
    rwork.assign(ds, 0.0);
    r.par.loglevel = loglevel;
    auto sink = [](void *h, const char *t) { *static_cast<std::string *>(h) += t; };
    sysenv_addsink(r.sys, 0, &out, sink);
    stop = stopat;
    auto cb = [](void *h, int32_t code, purifinf *) -> int32_t {
      DualPhase *self = static_cast<DualPhase *>(h);
      self->codes.push_back(code);
      return code == self->stop ? 1 : 0;
    };
    purifdua_dualphase(r.sys, &r.par, statflag, m, n, lp.c.data(), 0.0, r.arow.get(), r.acol.get(), lp.bkc.data(),
                       lp.blc.data(), lp.buc.data(), lp.bkx.data(), lp.blx.data(), lp.bux.data(), nullptr,
                       r.p.iskx.data(), iy.data(), nullptr, nullptr, slx.data(), sux.data(), r.head.data(), nullptr,
                       r.oskx.data(), r.xc.data(), r.xx.data(), xb.data(), y.data(), r.lu, &r.info, this, cb,
                       (int64_t)iwork.size(), iwork.data(), (int64_t)rwork.size(), rwork.data());
    sysenv_removesink(r.sys, 0, sink);
    r.par.loglevel = 0;
    return out;
  }
  int32_t stop = 0;
};

// Crash, primal and dual phase on planted LPs, with a null block of
// uncovered rows (no planted face, 97 and 98 rows: the pass runs from 98)
// and without: every basic reduced cost is zero, the nonbasic ones have the
// signs of their bounds, the dual objective is c^T x*, the LU factors the
// head in natural order and xb holds the basic values.
TEST(Purifdua, DualPhaseReachesThePlantedDualOptimum) {
  const struct {
    uint32_t seed;
    int32_t m, n, np;
    double noise;
    bool nullblock;
  } cases[] = {{1, 20, 50, 8, 0.0, false}, {4, 20, 50, 8, 1e-10, false}, {12, 15, 40, 3, 1e-10, false},
               {41, 97, 200, 0, 0.0, false}, {42, 98, 200, 0, 0.0, true},  {43, 200, 420, 1, 0.0, true}};
  for (auto &cs : cases) {
    SCOPED_TRACE(cs.seed);
    lyraxtest::Phase r(lyraxtest::planted_lp(cs.seed, cs.m, cs.n, cs.np, cs.noise));
    r.go(cs.noise > 0.0);
    r.verify("primal phase");
    DualPhase dp;
    const std::string out = dp.run(r, 4);
    ASSERT_EQ(r.info.stop, 0);
    ASSERT_EQ(r.info.prosta, 0);
    EXPECT_EQ(out.find("--- BEGIN Null block") != std::string::npos, cs.nullblock);
    EXPECT_EQ(out.find("--- BEGIN Dual triangularize") != std::string::npos, cs.nullblock);
    EXPECT_EQ(out.find("ncrash") != std::string::npos, cs.nullblock);
    EXPECT_EQ(dp.codes, (std::vector<int32_t>{14, 17}));
    const lyraxtest::LpData &lp = r.p.lp;
    const double dual = expectdualfeasible(lp, r.head, r.oskx, dp.y, dp.rwork, r.par.tols);
    EXPECT_NEAR(dual, r.p.optimum, 1e-9 * (1.0 + std::fabs(r.p.optimum)));
    expectfactors(r.lu, lp.cols, r.head);
    for (int32_t p = 0; p < r.m; p++)
      EXPECT_EQ(dp.xb[p], r.head[p].kind == PURIF_VAR ? r.xx[r.head[p].index] : 0.0) << p;
    std::vector<double> rw(2 * (size_t)(r.m + r.n), 0.0);
    prf_duainflp(r.sys, &r.par, r.m, r.n, lp.c.data(), r.arow.get(), 0.0, r.acol.get(), lp.bkc.data(), lp.blc.data(),
                 lp.buc.data(), lp.bkx.data(), lp.blx.data(), lp.bux.data(), r.head.data(), nullptr, r.oskx.data(),
                 dp.y.data(), &r.info, (int64_t)rw.size(), rw.data());
    EXPECT_LE(r.info.dmaxbi, r.par.tols);
    EXPECT_NEAR(r.info.duobj, r.p.optimum, 1e-9 * (1.0 + std::fabs(r.p.optimum)));
  }
}

// With the statistics flag the phase measures its duals itself (after one
// correction of y): the figures are those of the planted optimum.
TEST(Purifdua, DualPhaseMeasuresItsDualsWhenAsked) {
  lyraxtest::Phase r(lyraxtest::planted_lp(4, 20, 50, 8, 1e-10));
  r.go(1);
  DualPhase dp;
  r.info.duobj = r.info.dmaxbi = -1.0;
  dp.run(r, 0, 0, 1);
  ASSERT_EQ(r.info.stop, 0);
  EXPECT_LE(r.info.dmaxbi, r.par.tols);
  EXPECT_GE(r.info.dmaxbi, 0.0);
  EXPECT_NEAR(r.info.duobj, r.p.optimum, 1e-9 * (1.0 + std::fabs(r.p.optimum)));
}

// A callback answering 1 at the start skips every pass; the end is still sent.
TEST(Purifdua, StopAtTheStartSkipsEveryPass) {
  lyraxtest::Phase r(lyraxtest::planted_lp(1, 20, 50, 8));
  r.go();
  const std::vector<purifhead> head = r.head;
  DualPhase dp;
  dp.run(r, 0, 14);
  EXPECT_EQ(r.info.stop, 1);
  EXPECT_EQ(dp.codes, (std::vector<int32_t>{14, 17}));
  EXPECT_EQ(r.info.duiter, 0);
  for (int32_t p = 0; p < r.m; p++) EXPECT_EQ(r.head[p].index, head[p].index);
}

// Primal infeasible LPs in dual-only mode: row k has positive entries only
// on columns x >= 0 and a negative right-hand side. The certificate passes
// the Farkas check: d = -A^T y is >= 0 on the columns, b^T y > 0.
TEST(Purifdua, PrimalInfeasibleLpsGiveAFarkasCertificate) {
  for (uint32_t seed : {51u, 52u, 53u}) {
    SCOPED_TRACE(seed);
    lyraxtest::PlantedLp p = lyraxtest::planted_lp(seed, 12, 30, 0, 0.0, false, true);
    const int32_t k = (int32_t)(seed % 12);
    for (int32_t j = 0; j < p.lp.n; j++) {
      auto &col = p.lp.cols[j];
      bool has = false;
      for (auto &e : col)
        if (e.first == k) e.second = std::fabs(e.second) + 0.1, has = true;
      if (!has && j % 2 == 0) col.push_back({k, 0.5});
    }
    p.lp.blc[k] = p.lp.buc[k] = -1.0;
    p.ystar.assign(12, 0.0);
    p.ystar[k] = 1.0;
    p.sstar.assign(p.lp.n, 0.0);
    lyraxtest::Phase r(p);
    r.par.mode = 2;
    r.go();
    ASSERT_EQ(r.info.stop, 0);
    DualPhase dp;
    dp.run(r, 0);
    ASSERT_EQ(r.info.prosta, 4);
    EXPECT_EQ(r.info.solsta, 5);
    EXPECT_EQ(r.info.certdef, 1);
    const lyraxtest::LpData &lp = r.p.lp;
    double by = 0.0, ymax = 0.0;
    for (int32_t i = 0; i < r.m; i++) by += lp.blc[i] * dp.y[i], ymax = std::max(ymax, std::fabs(dp.y[i]));
    EXPECT_GT(by, 1e-9 * (1.0 + ymax));
    for (int32_t j = 0; j < r.n; j++) {
      double g = 0.0;
      for (auto [i, v] : lp.cols[j]) g -= v * dp.y[i];
      EXPECT_GE(g, -1e-12 * (1.0 + ymax)) << j;
    }
  }
}

// m rows, each with a basic x_i (interior status at its lower bound,
// reduced cost 1) and a z_i at its lower bound (reduced cost 2): m dual
// superbasic positions and no uncovered row. The triangular sweep runs
// from 1001 of them, not at 1000; either way each x_i stays basic at
// reduced cost zero.
TEST(Purifdua, TriangularSweepStartsAbove1000Positions) {
  for (int32_t m : {1000, 1001}) {
    SCOPED_TRACE(m);
    lyraxtest::PlantedLp p;
    p.lp = lyraxtest::LpData(m, 2 * m);
    p.x.assign(2 * m, 0.0), p.iskx.assign(2 * m, LRX_SK_LOW), p.sstar.assign(2 * m, 0.0);
    for (int32_t i = 0; i < m; i++) {
      p.lp.entry(i, i, 1.0), p.lp.entry(i, m + i, 1.0);
      p.lp.var(i, LRX_BK_LO, 0.0, 1e30, 1.0), p.lp.var(m + i, LRX_BK_LO, 0.0, 1e30, 2.0);
      p.lp.row(i, LRX_BK_FX, 1.0, 1.0);
      p.x[i] = 1.0, p.sstar[i] = 1.0, p.sstar[m + i] = 2.0;
    }
    p.ystar.assign(m, 0.0);
    lyraxtest::Phase r(p);
    for (int32_t i = 0; i < m; i++) r.head[i] = {PURIF_VAR, i}, r.oskx[i] = LRX_SK_BAS;
    DualPhase dp;
    const std::string out = dp.run(r, 4);
    ASSERT_EQ(r.info.stop, 0);
    EXPECT_EQ(out.find("--- BEGIN Dual triangularize") != std::string::npos, m > 1000);
    const double dual = expectdualfeasible(r.p.lp, r.head, r.oskx, dp.y, dp.rwork, r.par.tols);
    EXPECT_NEAR(dual, (double)m, 1e-9 * m);  // y = 1 on every row: the primal objective sum of x_i
    expectfactors(r.lu, r.p.lp.cols, r.head);
  }
}

// Singleton insertion: the artificial of row 0 gives its position to the
// column whose only row it is with the smallest |d / a| (entries below
// 0.001 never count); a candidate that is already basic stops with 26.
TEST(Purifdua, InsertSingletonsPicksTheSmallestRatio) {
  {
    Tiny t(1, Cols{{{0, 0.0009}}, {{0, 2.0}}, {{0, 1.0}}});
    t.du.d = {0.0, 1.0, 0.8};  // ratios: never, 0.5, 0.8
    purifdua_insertsingletons(t.sys, &t.par, 1, 1, 3, t.du.iinv.data(), t.du.inew.data(), t.arow.get(),
                              t.head.data(), nullptr, t.oskx.data(), t.du.y.data(), t.du.d.data(), &t.info,
                              (int64_t)t.du.iwork.size(), t.du.iwork.data());
    EXPECT_EQ(t.info.stop, 0);
    EXPECT_EQ(t.head[0].kind, PURIF_VAR);
    EXPECT_EQ(t.head[0].index, 1);
    EXPECT_EQ(t.oskx[1], LRX_SK_BAS);
  }
  {
    Tiny t(2, Cols{{{0, 1.0}}});
    t.head[1] = {PURIF_VAR, 0};
    t.oskx[0] = LRX_SK_BAS;
    purifdua_insertsingletons(t.sys, &t.par, 2, 2, 1, t.du.iinv.data(), t.du.inew.data(), t.arow.get(),
                              t.head.data(), nullptr, t.oskx.data(), t.du.y.data(), t.du.d.data(), &t.info,
                              (int64_t)t.du.iwork.size(), t.du.iwork.data());
    EXPECT_EQ(t.info.stop, 26);
  }
}

}  // namespace
