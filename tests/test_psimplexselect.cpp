// Primal pricing: the partial scan of method 1, the list selection of
// methods 2 to 9, the superbasic search and the method check.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lyrax.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"
#include "support/lutest.h"
#include "support/ordertest.h"

namespace {

using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;

// m rows, n columns, slack basis; y and the maintained reduced costs d = c - A^T y.
struct Price {
  sysenv *sys;
  int32_t m, n, T;
  Cols cols;
  lyraxtest::SpCols A, rc;
  simparam par;
  simstat st{};
  ludat *lu = nullptr;
  std::vector<int32_t> bkc, bkx, skc, skx, cllist, clmarks, pend, pendmarks, maint, maintmarks, stamps;
  std::vector<double> blc, buc, blx, bux, cc, c, y, y1, d, d1, xc, xx, rw, cw, clvals;
  usimplex_candlist cl{};
  int32_t pendcount = 0, maintsize = 0, restrictsel = 50, sbpos = 0, q = -1, dir = 0;
  int64_t nz = 0;
  double dq = 0;
  static Cols rowsof(int32_t m, const Cols &cols) {
    Cols r(m);
    for (const auto &col : cols)
      for (auto [i, v] : col) r[i].push_back({-1, v});
    return r;
  }
  Price(sysenv *s, int32_t rows, const Cols &cs)
      : sys(s),
        m(rows),
        n((int32_t)cs.size()),
        T(rows + (int32_t)cs.size()),
        cols(cs),
        A(s, rows, cs),
        rc(s, (int32_t)cs.size(), rowsof(rows, cs)),
        bkc(m, LRX_BK_LO),
        bkx(n, LRX_BK_LO),
        skc(m, LRX_SK_BAS),
        skx(n, LRX_SK_LOW),
        cllist(T),
        clmarks(T, 0),
        pend(n),
        pendmarks(n, 0),
        maint(n),
        maintmarks(n, 0),
        stamps(n, 0),
        blc(m, 0),
        buc(m, 0),
        blx(n, 0),
        bux(n, 1),
        cc(m, 0),
        c(n, 0),
        y(m, 0),
        y1(m, 0),
        d(n, 0),
        d1(n, 0),
        xc(m, 0),
        xx(n, 0),
        rw(m, 1),
        cw(n, 1),
        clvals(T, 0) {
    simplex_initsettings(&par);
    simplex_initstate(sys, &st);
    st.kind = 1;
    usimplex_candlistinit(m, n, T, 0, cllist.data(), clmarks.data(), clvals.data(), &cl);
    ludat_create(sys, std::max(m, 1), std::max(m, 1), &lu);
  }
  ~Price() { ludat_destroy(&lu); }
  void setcosts(const std::vector<double> &cost) {
    c = cost;
    for (int32_t j = 0; j < n; j++) {
      d[j] = c[j];
      for (auto [i, v] : cols[j]) d[j] -= v * y[i];
    }
  }
  void select(int32_t method, int32_t mode = 0, double t = 1e-6, int32_t phase = 1) {
    psimplex_select(sys, &par, 1, method, mode, &st, t, nullptr, &cl, m, n, cc.data(), c.data(), A.get(), rc.get(), &nz,
                    bkc.data(), blc.data(), buc.data(), bkx.data(), blx.data(), bux.data(), &pendcount, pend.data(),
                    pendmarks.data(), phase, skc.data(), skx.data(), y1.data(), d1.data(), xc.data(), xx.data(),
                    y.data(), d.data(), lu, rw.data(), cw.data(), &q, &dq, &dir, &sbpos, nullptr, &restrictsel,
                    &maintsize, maint.data(), maintmarks.data(), stamps.data(), 0);
  }
};

Cols identitycols(int32_t m, int32_t n) {
  Cols cols(n);
  for (int32_t j = 0; j < n; j++) cols[j] = {{j % m, 1.0}};
  return cols;
}

TEST(PrimalSelect, PartialScanHorizons) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  {
    // 10 basic logicals, then 990 columns, all attractive (d = -1 at lower
    // bound): T = 1000, capacity 15, first horizon 10: the list is full at
    // position 24, where the scan stops.
    Price p(sys, 10, identitycols(10, 990));
    p.setcosts(std::vector<double>(990, -1.0));
    p.select(1);
    EXPECT_EQ(p.cl.scanpos, 24);
    EXPECT_EQ(p.q >= 10 && p.q < 1000, true);
    EXPECT_EQ(p.dq, -1.0);
    EXPECT_EQ(p.dir, 1);
    EXPECT_LE(p.cl.count, 15);
    // Select mode 10 at iteration 1000 scans everything.
    Price f(sys, 10, identitycols(10, 990));
    f.setcosts(std::vector<double>(990, -1.0));
    f.st.counters[1][PSIMPLEX_CNT_ITER] = 1000;
    f.select(1, 10);
    EXPECT_EQ(f.cl.scanpos, 1000);
    // Nothing attractive: none, and no superbasic either.
    Price z(sys, 10, identitycols(10, 90));
    z.setcosts(std::vector<double>(90, 1.0));
    z.select(1);
    EXPECT_EQ(z.q, z.T);
  }
  sysenv_delete(&sys);
}

TEST(PrimalSelect, ListMethodsReturnAttractiveCandidates) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  std::mt19937 rng(5);
  for (int32_t method = 2; method <= 9; method++) {
    for (int32_t t = 0; t < 5; t++) {
      const int32_t m = 6, n = 30;
      Price p(sys, m, lyraxtest::lu_randomcols(rng, m, n, 3, true));
      for (int32_t i = 0; i < m; i++) p.y[i] = std::uniform_real_distribution<double>(-1, 1)(rng);
      std::vector<double> cost(n);
      for (auto &v : cost) v = std::uniform_real_distribution<double>(-1, 1)(rng);
      for (int32_t j = 0; j < n; j++) p.skx[j] = j % 3 == 0 ? LRX_SK_UPR : LRX_SK_LOW;
      p.setcosts(cost);
      p.select(method);
      const std::string what = "method " + std::to_string(method) + " case " + std::to_string(t);
      ASSERT_GE(p.q, m) << what;  // every logical is basic
      ASSERT_LT(p.q, p.T) << what;
      const int32_t j = p.q - m;
      long double dj = cost[j];
      for (auto [i, v] : p.cols[j]) dj -= (long double)v * p.y[i];
      EXPECT_NEAR(p.dq, (double)dj, 1e-12) << what;
      EXPECT_EQ(p.dir, p.skx[j] == LRX_SK_LOW ? 1 : -1) << what;
      EXPECT_TRUE(p.skx[j] == LRX_SK_LOW ? p.dq < 0 : p.dq > 0) << what;
      if (method >= 6) EXPECT_EQ(p.maintmarks[j], 1) << what;
    }
  }
  sysenv_delete(&sys);
}

TEST(PrimalSelect, SuperbasicSearchAndMethodCheck) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  {
    // Nothing attractive by reduced cost; a free superbasic column near zero is
    // passed over; a ranged one half-way between its bounds moves down.
    Price p(sys, 2, identitycols(2, 3));
    p.setcosts({0, 0, 0});
    p.bkx = {LRX_BK_FR, LRX_BK_RA, LRX_BK_LO};
    p.skx = {LRX_SK_SUPBAS, LRX_SK_SUPBAS, LRX_SK_LOW};
    p.xx = {1e-12, 0.5, 0};
    p.blx = {0, 0, 0}, p.bux = {0, 1, 0};
    p.select(2);
    EXPECT_EQ(p.q, 3);
    EXPECT_EQ(p.dir, -2);
    EXPECT_EQ(p.sbpos, 3);
    // A reduced cost beyond the tolerance decides the direction.
    p.c[1] = -1.0, p.d[1] = -1.0;
    p.select(1);
    EXPECT_EQ(p.q, 3);
    EXPECT_EQ(p.dir, 2);
    EXPECT_DEATH(p.select(10), "select_method: 10");
  }
  sysenv_delete(&sys);
}

// The maintained column set of the restricted methods: emptied when nothing
// is attractive; sized by the restrict percentage (60 gives 0.4 times the
// target of 45); free nonbasic columns always members with the true costs.
TEST(PrimalSelect, MaintainedSetRecomputation) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  {
    Price p(sys, 10, identitycols(10, 60));
    p.setcosts(std::vector<double>(60, 1.0));  // d = 1 at lower bounds: none attractive
    p.maintsize = 3, p.maint[0] = 4, p.maint[1] = 5, p.maint[2] = 6,
    p.maintmarks[4] = p.maintmarks[5] = p.maintmarks[6] = 1;
    psimplex_selectrecompute(sys, &p.par, 6, &p.st, &p.cl, p.m, 1e-6, p.n, p.cc.data(), p.c.data(), p.A.get(),
                             p.rc.get(), &p.nz, p.bkx.data(), &p.pendcount, p.pend.data(), p.pendmarks.data(), 1,
                             p.skc.data(), p.skx.data(), p.y1.data(), p.d1.data(), p.y.data(), p.d.data(), p.lu,
                             p.rw.data(), p.cw.data(), &p.restrictsel, &p.maintsize, p.maint.data(),
                             p.maintmarks.data(), p.stamps.data(), 0);
    EXPECT_EQ(p.maintsize, 0);
    EXPECT_EQ(p.cl.count, 0);
    EXPECT_EQ(p.nz, 60);  // the row copy over all columns
    for (int32_t j = 0; j < 60; j++) EXPECT_EQ(p.maint[j], j);
    EXPECT_DEATH(psimplex_selectrecompute(sys, &p.par, 5, &p.st, &p.cl, p.m, 1e-6, p.n, p.cc.data(), p.c.data(),
                                          p.A.get(), p.rc.get(), &p.nz, p.bkx.data(), &p.pendcount, p.pend.data(),
                                          p.pendmarks.data(), 1, p.skc.data(), p.skx.data(), p.y1.data(), p.d1.data(),
                                          p.y.data(), p.d.data(), p.lu, p.rw.data(), p.cw.data(), &p.restrictsel,
                                          &p.maintsize, p.maint.data(), p.maintmarks.data(), p.stamps.data(), 0),
                 "select_method: 5");
  }
  int32_t sizes[2] = {0, 0};
  for (int32_t k = 0; k < 2; k++) {
    // 50 attractive columns of 5000 (target min(5 max(50, 100), 0.1 T) = 500),
    // two free nonbasic columns among the others.
    const int32_t n = 5000;
    Price p(sys, 10, identitycols(10, n));
    std::vector<double> cost(n, 1.0);
    for (int32_t j = 0; j < 50; j++) cost[j] = -1.0;
    p.setcosts(cost);
    p.bkx[100] = p.bkx[200] = LRX_BK_FR;
    p.skx[100] = p.skx[200] = LRX_SK_SUPBAS;
    p.d[100] = p.d[200] = 0.0, p.c[100] = p.c[200] = 0.0;
    p.restrictsel = k == 0 ? 45 : 60;
    p.st.counters[1][PSIMPLEX_CNT_ITER] = 1000;  // every other column's stamp is old: the set fills to its size
    psimplex_selectrecompute(sys, &p.par, 7, &p.st, &p.cl, p.m, 1e-6, p.n, p.cc.data(), p.c.data(), p.A.get(),
                             p.rc.get(), &p.nz, p.bkx.data(), &p.pendcount, p.pend.data(), p.pendmarks.data(), 1,
                             p.skc.data(), p.skx.data(), p.y1.data(), p.d1.data(), p.y.data(), p.d.data(), p.lu,
                             p.rw.data(), p.cw.data(), &p.restrictsel, &p.maintsize, p.maint.data(),
                             p.maintmarks.data(), p.stamps.data(), 0);
    sizes[k] = p.maintsize;
    for (int32_t j = 0; j < 50; j++) EXPECT_EQ(p.maintmarks[j], 1) << j;
    EXPECT_EQ(p.maintmarks[100], 1);
    EXPECT_EQ(p.maintmarks[200], 1);
    EXPECT_EQ(p.cl.count, 50);
    // The list holds the members first, then the other columns in order.
    std::vector<int32_t> seen(n, 0);
    for (int32_t e = 0; e < n; e++) seen[p.maint[e]]++;
    for (int32_t j = 0; j < n; j++) EXPECT_EQ(seen[j], 1);
    for (int32_t e = p.maintsize + 1; e < n; e++) EXPECT_LT(p.maint[e - 1], p.maint[e]);
  }
  // Forced members (50 listed, 2 free) on top of the targets 500 and 200.
  EXPECT_EQ(sizes[0], 552);
  EXPECT_EQ(sizes[1], 252);
  sysenv_delete(&sys);
}

}  // namespace
