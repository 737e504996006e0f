// The primal simplex iteration loop from a factored slack basis: optima of
// planted LPs for every select method and degeneracy setting, per-iteration
// identities checked against dense recomputation, infeasibility and
// unboundedness certificates, limits, and the judgement at a phase end.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "simplex/psimplex.h"
#include "support/dualfix.h"
#include "support/farkas.h"
#include "support/plantedlp.h"
#include "support/simplexlps.h"
#include "support/prslvfix.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::LpData;
using lyraxtest::aty;
using lyraxtest::ax;
using lyraxtest::plantedvalue;

struct PrimalRun : lyraxtest::DualBasis {
  std::vector<int32_t> iw, iw2;
  std::vector<int32_t> bkc0, bkx0;
  std::vector<double> rw, rw2, y1out, slc, slx, sux2, oblc, obuc, oblx, obux;
  int32_t prosta = 0, solsta = 0, checks = 0;
  double worst = 0.0, worstdual = 0.0, worstinf = 0.0;
  bool percheck = false;

  // Slack basis: logicals basic, columns on a bound (free ones at zero).
  void slackstart(const LpData &d) {
    load(d);
    stat.kind = 1;
    for (int32_t j = 0; j < n; j++) {
      const int32_t k = bkx[j];
      skx[j] = k == LRX_BK_FR ? LRX_SK_SUPBAS : k == LRX_BK_UP ? LRX_SK_UPR : k == LRX_BK_FX ? LRX_SK_FIX : LRX_SK_LOW;
    }
    std::vector<int32_t> h(m);
    std::iota(h.begin(), h.end(), 0);
    ASSERT_EQ(factor(h), 0);
    setprimal();
    oblc = blc, obuc = buc, oblx = blx, obux = bux, bkc0 = bkc, bkx0 = bkx;
  }
  std::vector<int32_t> calls;  // iteration counts of the calls with code 47
  int32_t answer = 0, answerat = -1;
  static int32_t progress(sysenv *, void *data, int32_t code, simstat *st) {
    auto *p = static_cast<PrimalRun *>(data);
    if (code != 47) return 0;
    if (p->percheck) p->check();
    p->calls.push_back(st->counters[1][PSIMPLEX_CNT_ITER]);
    return (int32_t)p->calls.size() == p->answerat ? p->answer : 0;
  }
  // The identities of one pass: A x = xc with x_B scattered; in phase two
  // c_B = B^T y, the maintained d = c - A^T y and the working bounds kept
  // within the Harris allowance; in phase one the same for y1 and d1.
  void check() {
    checks++;
    worst = std::max(worst, primalerror());
    const bool two = solsta == 2;
    const double *yy = two ? y.data() : rw.data();
    const double *dd = two ? rw.data() + m : rw.data() + m + n;
    double scale = 1.0;
    for (int32_t j = 0; j < n; j++) scale = std::max(scale, std::fabs(c[j]));
    for (int32_t p = 0; p < m; p++) {
      const int32_t v = head[p];
      // Phase one (all violations priced): c_B is the cost vector kept
      // by position after the candidate values.
      double s = two ? cost(v) : par.selectifmethod[1] == 2 ? 0.0 : rw2[m + n + p];
      if (v < m) s += yy[v];
      else
        for (auto [i, a] : cols[v - m]) s -= a * yy[i];
      if (two || par.selectifmethod[1] != 2) worstdual = std::max(worstdual, std::fabs(s) / scale);
      if (two) {
        const double x = xb[p];
        if (usimplex_haslower(key(v))) worstinf = std::max(worstinf, lo(v) - x);
        if (usimplex_hasupper(key(v))) worstinf = std::max(worstinf, x - up(v));
      }
    }
    if (par.selection[1] >= 2)
      for (int32_t j = 0; j < n; j++) {
        if (skx[j] == LRX_SK_BAS || bkx[j] == LRX_BK_FX) continue;
        // Methods 7 to 9 keep d on their maintained column set only.
        if (par.selection[1] >= 7 && !iw2[m + n + j]) continue;
        double s = two ? c[j] : 0.0;
        for (auto [i, a] : cols[j]) s -= a * yy[i];
        worstdual = std::max(worstdual, std::fabs(s - dd[j]) / scale);
      }
  }
  const void *duprec = nullptr;
  int32_t exchanges = 0;
  void run() {
    int64_t s1, s2, s3, s4;
    psimplex_worksizes(m, n, &s1, &s2, &s3, &s4);
    iw.assign(s1, 0), iw2.assign(s2, 0), rw.assign(s3, 0.0), rw2.assign(s4, 0.0);
    y1out.assign(m, 7.0), slc.assign(m, 0.0), slx.assign(n, 0.0), sux2.assign(n, 0.0);
    solsta = 0;
    exchanges = psimplex_iterate(sys, &par, &stat, m, n, nullptr, 1.0, 0.0, nullptr, cc.data(), c.data(), A->get(), at,
                     bkc.data(), blc.data(), buc.data(), bkx.data(), blx.data(), bux.data(), &prosta, &solsta,
                     skc.data(), skx.data(), xc.data(), xx.data(), y.data(), y1out.data(), slc.data(), suc.data(),
                     slx.data(), sux2.data(), head.data(), xb.data(), m + n, m, rowweight.data(), colweight.data(), lu,
                     duprec, this, progress, s1, iw.data(), s2, iw2.data(), s3, rw.data(), s4, rw2.data());
  }
  double objective() const {
    double o = 0.0;
    for (int32_t j = 0; j < n; j++) o += c[j] * xx[j];
    for (int32_t i = 0; i < m; i++) o += cc[i] * xc[i];
    return o;
  }
  // End of a run: bounds given back bit for bit, nonbasic values on their
  // bounds (or superbasic), A xx = xc.
  void expectclean() {
    for (int32_t v = 0; v < m + n; v++) {
      const double l0 = v < m ? oblc[v] : oblx[v - m], u0 = v < m ? obuc[v] : obux[v - m];
      if (usimplex_haslower(key(v))) EXPECT_TRUE(lo(v) == l0) << v;
      if (usimplex_hasupper(key(v))) EXPECT_TRUE(up(v) == u0) << v;
    }
    for (int32_t i = 0; i < m; i++) EXPECT_EQ(bkc[i], bkc0[i]);
    for (int32_t j = 0; j < n; j++) EXPECT_EQ(bkx[j], bkx0[j]);
    int32_t basic = 0;
    for (int32_t v = 0; v < m + n; v++) {
      const int32_t s = status(v);
      basic += s == LRX_SK_BAS;
      if (s == LRX_SK_LOW || s == LRX_SK_FIX) EXPECT_EQ(value(v), lo(v)) << v;
      if (s == LRX_SK_UPR) EXPECT_EQ(value(v), up(v)) << v;
    }
    EXPECT_EQ(basic, m);
    EXPECT_LT(primalerror(), 1e-9);
    if (solsta == 1) {
      // Optimal: the reduced costs of y have the signs the statuses ask
      // for, within tols relative to the size of the costs and of A'y.
      setduals();
      double scale = 1.0;
      for (double v : c) scale = std::max(scale, std::fabs(v));
      for (double v : y) scale = std::max(scale, std::fabs(v));
      const double tol = std::max(par.tols[1], 1e-9) * scale;
      for (int32_t v = 0; v < m + n; v++) {
        const double d = dual(v);
        const int32_t s = status(v);
        if (s == LRX_SK_LOW) EXPECT_GE(d, -tol) << v;
        if (s == LRX_SK_UPR) EXPECT_LE(d, tol) << v;
        if (s == LRX_SK_SUPBAS) EXPECT_LE(std::fabs(d), tol) << v;
      }
    }
  }
  void expectfeasible(double tol) {
    for (int32_t v = 0; v < m + n; v++) {
      if (usimplex_haslower(key(v))) EXPECT_GE(value(v), lo(v) - tol) << v;
      if (usimplex_hasupper(key(v))) EXPECT_LE(value(v), up(v) + tol) << v;
    }
  }
};


int32_t firstrow(const LpData &d, int32_t key) {
  for (int32_t i = 0; i < d.m; i++)
    if (d.bkc[i] == key) return i;
  return -1;
}

TEST(PrimalLoop, PlantedOptimaEveryMethodAndDegeneracySetting) {
  for (uint32_t seed : {3u, 11u}) {
    const auto pl = lyraxtest::planted_everykey(seed, 9, 14);
    double opt = 0.0;
    for (int32_t j = 0; j < 14; j++) opt += pl.lp.c[j] * pl.x[j];
    for (int32_t method = 1; method <= 9; method++)
      for (int32_t degen = 0; degen <= 4; degen++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " method " << method << " degen " << degen);
        PrimalRun r;
        r.par.selection[1] = method;
        r.par.degen = degen;
        r.slackstart(pl.lp);
        r.run();
        EXPECT_EQ(r.stat.status, 0);
        EXPECT_EQ(r.solsta, 1);
        EXPECT_EQ(r.prosta, 1);
        EXPECT_NEAR(r.objective(), opt, 1e-9 * std::max(1.0, std::fabs(opt)));
        r.expectclean();
        r.expectfeasible(1e-8);
      }
  }
}

TEST(PrimalLoop, DuplicateColumnGroupsExchangeMembers) {
  // Every third column of a planted LP gets a copy: the same entries, cost
  // above the column's own by more than its planted reduced cost, bounds
  // [0, 1] or [0, inf). The planted point (copies at zero) stays optimal.
  int32_t total = 0;
  for (uint32_t seed : {2u, 6u, 10u, 14u}) {
    const auto pl = lyraxtest::planted_everykey(seed, 20, 30, 0.25);
    LpData d = pl.lp;
    const int32_t n0 = d.n;
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (int32_t j = 0; j < n0; j += 3) {
      const double dj = pl.slx[j] - pl.sux[j];
      d.bkx.push_back(j % 2 ? LRX_BK_RA : LRX_BK_LO), d.blx.push_back(0.0);
      d.bux.push_back(j % 2 ? 1.0 : 1e30), d.c.push_back(d.c[j] + std::fabs(dj) + 0.5);
      d.cols.push_back(d.cols[j]);
      pairs.push_back({j, d.n++});
    }
    double opt = 0.0;
    for (int32_t j = 0; j < n0; j++) opt += pl.lp.c[j] * pl.x[j];
    for (int32_t method : {1, 2, 4, 7}) {
      PrimalRun r;
      r.par.selection[1] = method;
      r.slackstart(d);
      std::vector<int32_t> groupof(r.m + r.n, 0), start, end, members;
      for (auto [j, k] : pairs) {
        start.push_back((int32_t)members.size());
        members.push_back(r.m + j), members.push_back(r.m + k);
        end.push_back((int32_t)members.size());
        groupof[r.m + j] = groupof[r.m + k] = (int32_t)start.size();
      }
      usimplex_dupgroups g{(int32_t)members.size(), (int32_t)start.size(), groupof.data(), start.data(), end.data(),
                           members.data()};
      r.duprec = &g;
      r.par.logfreq[1] = 1;
      r.percheck = true;
      r.run();
      EXPECT_EQ(r.solsta, 1) << seed << " " << method;
      EXPECT_NEAR(r.objective(), opt, 1e-9 * std::max(1.0, std::fabs(opt))) << seed << " " << method;
      EXPECT_LT(r.worst, 1e-9);
      EXPECT_LT(r.worstdual, 1e-9) << seed << " " << method << " " << r.exchanges;
      r.expectclean();
      r.expectfeasible(1e-8);
      total += r.exchanges;
    }
  }
  EXPECT_GT(total, 0);
}

TEST(PrimalLoop, SingularHeadIsRepairedIntoAFactoredBasis) {
  // A column and its copy both basic, the factor dropped: the loop's first
  // refactorization repairs the head with a logical and must leave a
  // complete factor for the solves that follow.
  const auto pl = lyraxtest::planted_everykey(5, 9, 14);
  LpData d = pl.lp;
  const int32_t j = 0, k = d.n;
  d.bkx.push_back(LRX_BK_LO), d.blx.push_back(0.0), d.bux.push_back(1e30);
  d.c.push_back(d.c[j] + std::fabs(pl.slx[j] - pl.sux[j]) + 0.5);
  d.cols.push_back(d.cols[j]);
  d.n++;
  ASSERT_GE(d.cols[j].size(), 2u);
  double opt = 0.0;
  for (int32_t t = 0; t < pl.lp.n; t++) opt += pl.lp.c[t] * pl.x[t];
  PrimalRun r;
  r.par.selection[1] = 2;
  r.slackstart(d);
  const int32_t r1 = d.cols[j][0].first, r2 = d.cols[j][1].first;
  for (int32_t i : {r1, r2}) {
    const int32_t key = r.key(i);
    r.status(i) = key == LRX_BK_FR ? LRX_SK_SUPBAS : key == LRX_BK_UP ? LRX_SK_UPR : key == LRX_BK_FX ? LRX_SK_FIX
                                                                                                       : LRX_SK_LOW;
    r.value(i) = key == LRX_BK_FR ? 0.0 : key == LRX_BK_UP ? r.up(i) : r.lo(i);
  }
  r.head[r1] = r.m + j, r.head[r2] = r.m + k;
  r.status(r.m + j) = r.status(r.m + k) = LRX_SK_BAS;
  ludat_invalidate(r.lu);
  r.run();
  EXPECT_EQ(r.stat.status, 0);
  EXPECT_EQ(r.solsta, 1);
  EXPECT_NEAR(r.objective(), opt, 1e-9 * std::max(1.0, std::fabs(opt)));
  r.expectclean();
  r.expectfeasible(1e-8);
}

TEST(PrimalLoop, PhaseOneWithOneTargetItem) {
  for (uint32_t seed : {4u, 8u, 15u}) {
    const auto pl = lyraxtest::planted_everykey(seed, 25, 40, 0.2);
    double opt = 0.0;
    for (int32_t j = 0; j < 40; j++) opt += pl.lp.c[j] * pl.x[j];
    for (int32_t method : {1, 2, 4, 5}) {
      PrimalRun r;
      r.par.selection[1] = method;
      r.par.selectifmethod[1] = 2;
      r.par.logfreq[1] = 1;
      r.percheck = true;
      r.slackstart(pl.lp);
      r.run();
      EXPECT_EQ(r.solsta, 1) << seed << " " << method;
      EXPECT_NEAR(r.objective(), opt, 1e-9 * std::max(1.0, std::fabs(opt)));
      EXPECT_LT(r.worst, 1e-9);
      EXPECT_LT(r.worstdual, 1e-9);
      r.expectclean();
    }
  }
}

TEST(PrimalLoop, PerIterationIdentitiesOnLargerPlantedLps) {
  for (int32_t method : {1, 2, 3, 4, 5, 7, 9}) {
    SCOPED_TRACE(testing::Message() << "method " << method);
    const auto pl = lyraxtest::planted_everykey(5u + method, 60, 90, 0.1);
    double opt = 0.0;
    for (int32_t j = 0; j < 90; j++) opt += pl.lp.c[j] * pl.x[j];
    PrimalRun r;
    r.par.selection[1] = method;
    r.par.logfreq[1] = 1;
    r.percheck = true;
    r.slackstart(pl.lp);
    r.run();
    EXPECT_EQ(r.solsta, 1);
    EXPECT_NEAR(r.objective(), opt, 1e-9 * std::max(1.0, std::fabs(opt)));
    EXPECT_GT(r.checks, 20);
    EXPECT_GT(r.stat.counters[1][PSIMPLEX_CNT_INFITER], 5);
    EXPECT_GT(r.stat.counters[1][PSIMPLEX_CNT_ITER], r.stat.counters[1][PSIMPLEX_CNT_INFITER] + 5);
    EXPECT_LT(r.worst, 1e-9);
    EXPECT_LT(r.worstdual, 1e-9);
    EXPECT_LT(r.worstinf, 1e-7);
    for (double w : r.rowweight) EXPECT_TRUE(w >= 0.98 && w <= 1e20);
    for (double w : r.colweight) EXPECT_TRUE(w >= 0.98 && w <= 1e20);
    r.expectclean();
  }
}

TEST(PrimalLoop, InfeasibleLpGivesFarkasCertificate) {
  // A planted LP with a copy of a fixed row fixed one unit higher.
  const auto pl = lyraxtest::planted_everykey(7, 10, 15);
  LpData d = pl.lp;
  const int32_t r0 = firstrow(d, LRX_BK_FX);
  ASSERT_GE(r0, 0);
  LpData e(d.m + 1, d.n);
  e.bkc = d.bkc, e.blc = d.blc, e.buc = d.buc, e.cc = d.cc;
  e.bkc.push_back(LRX_BK_FX), e.blc.push_back(d.blc[r0] + 1.0), e.buc.push_back(d.blc[r0] + 1.0), e.cc.push_back(0);
  e.bkx = d.bkx, e.blx = d.blx, e.bux = d.bux, e.c = d.c, e.cols = d.cols;
  for (int32_t j = 0; j < d.n; j++)
    for (auto [i, v] : d.cols[j])
      if (i == r0) e.cols[j].push_back({d.m, v});
  for (int32_t method : {1, 4, 7})
    for (int32_t ifmethod : {1, 2}) {
    PrimalRun r;
    r.par.selection[1] = method;
    r.par.selectifmethod[1] = ifmethod;
    r.slackstart(e);
    r.run();
    ASSERT_EQ(r.solsta, 5);
    EXPECT_EQ(r.prosta, 4);
    for (int32_t i = 0; i < r.m; i++) EXPECT_EQ(r.y[i], r.y1out[i]);
    std::vector<double> zc(r.m, 0.0), zx(r.n, 0.0), sl(r.m), su(r.m), sx(r.n), ux(r.n);
    psimplex_splitduals(r.sys, &r.par, r.m, r.n, zc.data(), zx.data(), r.A->get(), r.y.data(), sl.data(), su.data(),
                        sx.data(), ux.data());
    lyraxtest::expect_farkas(e.bkc, e.blc, e.buc, e.bkx, e.blx, e.bux, aty(e), sl, su, sx, ux, 1e-8);
    EXPECT_EQ(psimplex_farkas(r.m, r.n, r.A->get(), r.bkc.data(), r.blc.data(), r.buc.data(), r.bkx.data(),
                              r.blx.data(), r.bux.data(), r.y.data(), 1e-9),
              1);
    // Half of it, or its negation, certifies nothing more or nothing.
    std::vector<double> neg(r.y);
    for (double &v : neg) v = -v;
    EXPECT_EQ(psimplex_farkas(r.m, r.n, r.A->get(), r.bkc.data(), r.blc.data(), r.buc.data(), r.bkx.data(),
                              r.blx.data(), r.bux.data(), neg.data(), 1e-9),
              0);
  }
}

TEST(PrimalLoop, UnboundedLpGivesRay) {
  // A planted LP plus a column of cost -1, bounded below only, that moves a
  // free row alone; and a hand-made one: min -x1 with x1 - x2 <= 1.
  const auto pl = lyraxtest::planted_everykey(9, 10, 15);
  LpData d = pl.lp;
  const int32_t fr = firstrow(d, LRX_BK_FR);
  ASSERT_GE(fr, 0);
  d.n++;
  d.bkx.push_back(LRX_BK_LO), d.blx.push_back(0.0), d.bux.push_back(1e30), d.c.push_back(-1.0);
  d.cols.push_back({{fr, 2.0}});
  LpData h(1, 2);
  h.row(0, LRX_BK_UP, -1e30, 1.0);
  h.var(0, LRX_BK_LO, 0, 1e30, -1.0), h.var(1, LRX_BK_LO, 0, 1e30, 0.0);
  h.entry(0, 0, 1.0), h.entry(0, 1, -1.0);
  for (const LpData *lp : {&d, &h})
    for (int32_t method : {1, 2, 8}) {
      PrimalRun r;
      r.par.selection[1] = method;
      r.slackstart(*lp);
      r.run();
      ASSERT_EQ(r.solsta, 6);
      EXPECT_EQ(r.prosta, 5);
      lyraxtest::expect_ray(lp->bkc, lp->bkx, lp->c, ax(*lp), r.xx, 1e-9);
      // The ray: A xx = xc.
      const auto axx = ax(*lp)(r.xx);
      for (int32_t i = 0; i < r.m; i++) EXPECT_NEAR(axx[i], r.xc[i], 1e-9);
    }
}

TEST(PrimalLoop, SameSeedRepeatsRunExactly) {
  const auto pl = lyraxtest::planted_everykey(21, 30, 45, 0.2);
  std::vector<double> first;
  int32_t iters = -1;
  for (int32_t k = 0; k < 2; k++) {
    PrimalRun r;
    r.par.selection[1] = 4;
    r.slackstart(pl.lp);
    r.run();
    if (k == 0) {
      first = r.xx, iters = r.stat.counters[1][PSIMPLEX_CNT_ITER];
    } else {
      EXPECT_EQ(first, r.xx);
      EXPECT_EQ(iters, r.stat.counters[1][PSIMPLEX_CNT_ITER]);
    }
  }
}

TEST(PrimalLoop, IterationLimitSplitsDualsOfY) {
  // Started one below its limit: exactly one pass; the interrupted run
  // gives slx - sux = c - A^T y and slc - suc = cc + y.
  const auto pl = lyraxtest::planted_everykey(13, 20, 30, 0.2);
  for (int32_t method : {1, 4}) {
    PrimalRun r;
    r.par.selection[1] = method;
    r.par.maxiter[1] = 6;
    r.stat.counters[1][PSIMPLEX_CNT_ITER] = 5;
    r.slackstart(pl.lp);
    r.run();
    EXPECT_EQ(r.stat.status, 4);
    EXPECT_EQ(r.stat.counters[1][PSIMPLEX_CNT_ITER], 6);
    EXPECT_NE(r.solsta, 1);
    const auto ay = aty(pl.lp)(r.y);
    for (int32_t j = 0; j < r.n; j++) EXPECT_NEAR(r.slx[j] - r.sux2[j], r.c[j] - ay[j], 1e-12) << j;
    for (int32_t i = 0; i < r.m; i++) EXPECT_NEAR(r.slc[i] - r.suc[i], r.cc[i] + r.y[i], 1e-12) << i;
    r.expectclean();
  }
  {
    PrimalRun r;
    r.par.maxiter[1] = 4;
    r.stat.counters[1][PSIMPLEX_CNT_ITER] = 4;
    r.slackstart(pl.lp);
    const std::vector<double> x0 = r.xx;
    r.run();
    EXPECT_EQ(r.stat.status, 4);
    EXPECT_EQ(r.stat.counters[1][PSIMPLEX_CNT_ITER], 4);
  }
}

TEST(PrimalLoop, PhaseEndReportsOnlyPassedTests) {
  struct Case {
    int32_t phase, dualok, certok, count, limit;
    int32_t how, solsta, prosta, status, needdual;
  };
  const Case cases[] = {
      {2, 1, 0, 0, 5, 1, 1, 1, 0, 0},  // passed: optimal
      {2, 0, 0, 1, 0, 2, 2, 2, 0, 1},  // failed past the limit: left to the dual simplex
      {2, 0, 0, 0, 0, 0, 2, 0, 0, 0},  // failed within the limit: no decision
      {0, 1, 1, 0, 5, 1, 5, 4, 0, 0},  // passed with a certificate
      {0, 1, 0, 0, 5, 0, 0, 0, 0, 0},  // passed, y1 no certificate: no decision
      {0, 0, 1, 1, 0, 1, 0, 0, 9, 0},  // failed past the limit: unsettled
      {0, 1, 0, 6, 5, 1, 0, 0, 9, 0},
  };
  for (const Case &t : cases) {
    simstat st{};
    int32_t prosta = 0, solsta = t.phase;
    EXPECT_EQ(psimplex_phaseend(&st, t.dualok, t.certok, t.count, t.limit, &prosta, &solsta), t.how);
    EXPECT_EQ(solsta, t.solsta);
    EXPECT_EQ(prosta, t.prosta);
    EXPECT_EQ(st.status, t.status);
    EXPECT_EQ(st.needdual, t.needdual);
  }
}

TEST(PrimalLoop, HandMadeEveryBoundKey) {
  // min -x0 + x1 - x2 + 0 x3 + x4 with rows of every key; optimum by hand:
  // x0 <= 4 (UP key at 4 via row), x1 FX 1, x2 RA [0, 2], x3 FR, x4 LO 0.
  LpData d(5, 5);
  d.var(0, LRX_BK_LO, 0, 1e30, -1.0);
  d.var(1, LRX_BK_FX, 1, 1, 1.0);
  d.var(2, LRX_BK_RA, 0, 2, -1.0);
  d.var(3, LRX_BK_FR, -1e30, 1e30, 0.0);
  d.var(4, LRX_BK_UP, -1e30, 3, -0.5);
  d.row(0, LRX_BK_UP, -1e30, 4);  // x0 <= 4
  d.entry(0, 0, 1.0);
  d.row(1, LRX_BK_FX, 2, 2);  // x3 - x2 = 2
  d.entry(1, 3, 1.0), d.entry(1, 2, -1.0);
  d.row(2, LRX_BK_RA, -1, 5);  // x3 in [-1, 5]
  d.entry(2, 3, 1.0);
  d.row(3, LRX_BK_LO, -10, 1e30);  // x0 + x4 >= -10
  d.entry(3, 0, 1.0), d.entry(3, 4, 1.0);
  d.row(4, LRX_BK_FR, -1e30, 1e30);  // free row
  d.entry(4, 1, 1.0), d.entry(4, 0, 1.0);
  // x0 = 4, x1 = 1, x2 = 2 (x3 = 4 <= 5), x4 = 3: -4 + 1 - 2 - 1.5.
  for (int32_t method = 1; method <= 9; method++) {
    PrimalRun r;
    r.par.selection[1] = method;
    r.slackstart(d);
    r.run();
    EXPECT_EQ(r.solsta, 1) << method;
    EXPECT_NEAR(r.objective(), -6.5, 1e-12) << method;
    r.expectclean();
  }
}

TEST(PrimalLoop, DegenerateStandardFormOptima) {
  for (uint32_t seed = 1; seed <= 6; seed++)
    for (int32_t method : {0, 1, 2, 4, 5, 6, 8}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " method " << method);
      const auto pl = lyraxtest::planted_lp(seed, 30, 70, 10, 0.0, true, seed % 2 == 0);
      PrimalRun r;
      r.par.selection[1] = method;
      r.par.degen = (int32_t)(seed % 5);
      r.slackstart(pl.lp);
      r.run();
      EXPECT_EQ(r.solsta, 1);
      EXPECT_NEAR(r.objective(), pl.optimum, 1e-9 * std::max(1.0, std::fabs(pl.optimum)));
      r.expectclean();
      r.expectfeasible(1e-8);
    }
}

TEST(PrimalLoop, ProgressCallsAndAnswers) {
  const auto pl = lyraxtest::planted_everykey(17, 40, 60, 0.15);
  for (int32_t f : {-1, 0, 3}) {
    PrimalRun r;
    r.par.logfreq[1] = f;
    r.slackstart(pl.lp);
    r.run();
    EXPECT_EQ(r.solsta, 1);
    if (f <= 0) EXPECT_TRUE(r.calls.empty());
    if (f > 0) EXPECT_FALSE(r.calls.empty());
    int32_t last = -1;
    for (int32_t it : r.calls) {
      EXPECT_TRUE(it > 0 && it % f == 0) << it;
      EXPECT_GT(it, last);
      last = it;
    }
  }
  // A nonzero answer ends the loop with that status word.
  PrimalRun r;
  r.par.logfreq[1] = 2;
  r.answer = 33, r.answerat = 2;
  r.slackstart(pl.lp);
  r.run();
  EXPECT_EQ(r.stat.status, 33);
  EXPECT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.stat.counters[1][PSIMPLEX_CNT_ITER], 4);
  r.expectclean();
}

TEST(PrimalLoop, ObjectiveCutOnlyOnFeasibleTrueBounds) {
  // Any objective is below the cut: the run stops at the first feasible
  // basis, on the given bounds even when it started perturbed.
  const auto pl = lyraxtest::planted_everykey(19, 30, 45, 0.2);
  for (int32_t degen : {0, 1, 4}) {
    PrimalRun r;
    r.par.degen = degen;
    r.par.lowercutactive = 1;
    r.par.lowercut = 1e20;
    r.slackstart(pl.lp);
    r.run();
    EXPECT_EQ(r.stat.status, 15) << degen;
    r.expectclean();
    r.expectfeasible(1e-7);
  }
  // An upper cut is never tested when minimizing.
  PrimalRun r;
  r.par.uppercutactive = 1;
  r.par.uppercut = -1e20;
  r.slackstart(pl.lp);
  r.run();
  EXPECT_EQ(r.stat.status, 0);
  EXPECT_EQ(r.solsta, 1);
}

TEST(PrimalLoop, SetbacksBeyondLimitEndTheRun) {
  const auto pl = lyraxtest::planted_everykey(23, 20, 30, 0.2);
  PrimalRun r;
  r.par.maxsetbacks[1] = -1;
  r.slackstart(pl.lp);
  r.run();
  EXPECT_EQ(r.stat.status, 27);
  EXPECT_EQ(r.solsta, 0);
  EXPECT_EQ(r.prosta, 0);
  EXPECT_EQ(r.stat.counters[1][PSIMPLEX_CNT_ITER], 1);
}

void solvenetlib(const std::vector<std::pair<const char *, int32_t>> &cases) {
  std::map<std::string, double> optima;
  {
    std::ifstream in(lyraxtest::shared_data("netlib/optima.tsv"));
    std::string line, name;
    double v;
    std::getline(in, line);
    while (std::getline(in, line))
      if (std::istringstream(line) >> name >> v) optima[name] = v;
  }
  if (optima.empty()) return;
  for (const auto &t : cases) {
    SCOPED_TRACE(testing::Message() << t.first << " method " << t.second);
    LpData d;
    ASSERT_TRUE(lyraxtest::readlp(lyraxtest::shared_data("netlib") + "/" + t.first + ".mps.gz", d, true));
    PrimalRun r;
    r.par.selection[1] = t.second;
    r.slackstart(d);
    r.run();
    EXPECT_EQ(r.solsta, 1);
    const double opt = optima[t.first];
    EXPECT_NEAR(r.objective() + d.cfix, opt, 1e-8 * std::max(1.0, std::fabs(opt)));
    r.expectclean();
    r.expectfeasible(1e-7);
  }
}

// Netlib LPs from a slack basis, in four groups of about equal work so
// that the shards of this program stay short.
TEST(PrimalLoop, NetlibSmallFromSlackBasis) {
  if (!std::ifstream(lyraxtest::shared_data("netlib/optima.tsv"))) GTEST_SKIP() << "no Netlib data";
  solvenetlib({{"afiro", 1}, {"afiro", 4}, {"sc50a", 2}, {"sc50b", 5}, {"adlittle", 3}, {"blend", 7},
               {"share2b", 4}, {"sc105", 9}, {"kb2", 8}, {"stocfor1", 6}, {"scagr25", 0}, {"israel", 4},
               {"brandy", 0}, {"e226", 3}, {"degen2", 0}, {"share1b", 1}, {"bandm", 5}, {"capri", 0},
               {"sctap1", 7}, {"boeing2", 0}, {"scsd1", 2}, {"lotfi", 4}, {"agg", 0}, {"agg3", 0},
               {"beaconfd", 0}, {"boeing1", 0}, {"scrs8", 0}, {"standata", 0}, {"grow7", 0}});
}

TEST(PrimalLoop, NetlibMediumFromSlackBasis) {
  if (!std::ifstream(lyraxtest::shared_data("netlib/optima.tsv"))) GTEST_SKIP() << "no Netlib data";
  solvenetlib({{"25fv47", 0}, {"bnl1", 0}, {"ship04s", 0}, {"scfxm2", 0}, {"sctap2", 0}, {"stocfor2", 0},
               {"etamacro", 0}, {"fffff800", 0}, {"seba", 0}, {"gfrd-pnc", 0}, {"tuff", 0}, {"nesm", 0}});
}

TEST(PrimalLoop, NetlibHarderFromSlackBasis) {
  if (!std::ifstream(lyraxtest::shared_data("netlib/optima.tsv"))) GTEST_SKIP() << "no Netlib data";
  solvenetlib({{"perold", 0}, {"pilot4", 0}, {"degen3", 0}, {"czprob", 0}, {"cycle", 0}, {"modszk1", 0},
               {"wood1p", 0}, {"sierra", 0}, {"stair", 0}});
}

// The largest Netlib LPs (ship12s, grow22, woodw, fit2d, d6cube and beyond) run
// through the primal simplex in the Netlib matrix of the Release test build.
TEST(PrimalLoop, NetlibLargerFromSlackBasis) {
  if (!std::ifstream(lyraxtest::shared_data("netlib/optima.tsv"))) GTEST_SKIP() << "no Netlib data";
  solvenetlib({{"ship08l", 0}, {"sctap3", 0}, {"scfxm3", 0}, {"grow15", 0}, {"standmps", 0}, {"agg2", 0},
               {"fit1d", 0}});
}

}  // namespace
