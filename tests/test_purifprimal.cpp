// The primal phase of basis identification after the crash, on LPs with a
// planted optimal face: no superbasic left but free ones at 0, A x = b, the
// bounds, the planted objective, and an LU that factors the final head; and
// a failing allocator over crash and phase together.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "basic/purifpri.h"
#include "basic/purifprf.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lufslv.h"
#include "lyrax.h"
#include "support/lutest.h"
#include "support/ordertest.h"
#include "support/plantedlp.h"
#include "support/purifphase.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::Phase;

TEST(Purifprimal, PlantedFacesOfEverySize) {
  const struct {
    uint32_t seed;
    int32_t m, n, np;
    double noise;
  } cases[] = {{1, 20, 50, 8, 0.0}, {2, 20, 50, 20, 0.0}, {3, 20, 50, 35, 0.0},
               {4, 20, 50, 8, 1e-10}, {5, 20, 50, 20, 1e-10}, {6, 20, 50, 35, 1e-10}, {7, 30, 45, 0, 0.0}};
  for (auto &c : cases) {
    Phase r(lyraxtest::planted_lp(c.seed, c.m, c.n, c.np, c.noise));
    r.go(c.noise > 0.0);
    r.verify(("seed " + std::to_string(c.seed)).c_str());
  }
}

// 1000 superbasic variables are pushed on the leading block first, 999 on
// the whole basis only; both end at a planted optimal vertex.
TEST(Purifprimal, LargeSuperbasicSetsTakeTheLeadingBlockPath) {
  for (int32_t np : {999, 1000}) {
    Phase r(lyraxtest::planted_lp(40 + np, 30, 1060, np));
    const std::string out = r.direct(4);
    EXPECT_EQ(out.find("--- BEGIN Decompose") != std::string::npos, np >= 1000) << np;
    EXPECT_EQ(out.find("--- BEGIN Triangularization") != std::string::npos, np >= 1000) << np;
    r.verify(("superbasics " + std::to_string(np)).c_str());
  }
}

// The planted LP with extra rows that no superbasic variable touches: each
// holds one column of its own at its lower bound 0 and right-hand side 0.
lyraxtest::PlantedLp withidlerows(lyraxtest::PlantedLp p, int32_t extra) {
  lyraxtest::LpData &lp = p.lp;
  for (int32_t e = 0; e < extra; e++) {
    const int32_t i = lp.m++, j = lp.n++;
    lp.bkc.push_back(LRX_BK_FX), lp.blc.push_back(0.0), lp.buc.push_back(0.0), lp.cc.push_back(0.0);
    lp.bkx.push_back(LRX_BK_LO), lp.blx.push_back(0.0), lp.bux.push_back(1e30), lp.c.push_back(1.0);
    lp.cols.push_back({{i, 1.0}});
    p.xstar.push_back(0.0), p.x.push_back(0.0), p.sstar.push_back(1.0), p.ystar.push_back(0.0);
    p.iskx.push_back(LRX_SK_LOW);
  }
  return p;
}

// The leading block of the touched rows is smaller than the basis: the
// untouched rows' artificials wait behind it, and the result is the same.
TEST(Purifprimal, LeadingBlockLeavesUntouchedRowsBehind) {
  Phase r(withidlerows(lyraxtest::planted_lp(7, 30, 1060, 1000), 12));
  {  // the block the phase pushes on: the 30 touched rows
    std::vector<int32_t> iinv(r.m), inew(r.m), work(7 * (size_t)r.m);
    std::vector<purifhead> head = r.head;
    std::vector<double> xb = r.xb;
    for (int32_t i = 0; i < r.m; i++) iinv[i] = inew[i] = i;
    int32_t dim = r.m;
    purifpri_permutebasis(r.sys, &r.par, r.m, &dim, r.n, iinv.data(), inew.data(), 0, nullptr, (int32_t)r.sb.size(),
                          r.sb.data(), r.arow.get(), r.acol.get(), head.data(), xb.data(), nullptr, r.oskx.data(),
                          &r.info, (int64_t)work.size(), work.data());
    EXPECT_EQ(dim, 30);
    for (int32_t k = 0; k < 30; k++) EXPECT_LT(iinv[k], 30) << k;
  }
  const std::string out = r.direct(4);
  EXPECT_NE(out.find("--- BEGIN Decompose"), std::string::npos);
  r.verify("idle rows");
}

size_t countof(const std::string &text, const char *what) {
  size_t k = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) k++;
  return k;
}

// Five rows whose basis is block triangular: the artificial of row 0, a
// column on rows 0-1, a 2x2 block on rows 2-3 and a column that alone
// reaches row 4 besides row 2. Four groups of 1000 superbasic variables end
// on rows 0, 1, 3 and 4. Every column has zero reduced cost for y*, so every
// feasible point has the planted objective. The basic columns are free.
lyraxtest::PlantedLp steppedlp(uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0), pos(0.5, 2.0);
  const int32_t m = 5, per = 1000, n = 4 + 4 * per;
  lyraxtest::PlantedLp p;
  p.lp = lyraxtest::LpData(m, n);
  const std::vector<std::vector<std::pair<int32_t, double>>> basic = {
      {{0, 1.0}, {1, 2.0}}, {{2, 1.0}, {3, 3.0}}, {{2, 2.0}, {3, 1.0}}, {{2, 1.0}, {4, 1.5}}};
  const std::vector<std::vector<int32_t>> rows = {{0}, {0, 1}, {2, 3}, {2, 4}};
  p.xstar.assign(n, 0.0);
  p.iskx.assign(n, LRX_SK_SUPBAS);
  for (int32_t j = 0; j < 4; j++) {
    p.lp.cols[j] = basic[j];
    p.lp.var(j, LRX_BK_FR, -1e30, 1e30, 0.0);
    p.xstar[j] = 2.0 * u(g);
  }
  for (int32_t j = 4; j < n; j++) {
    for (int32_t i : rows[(j - 4) / per]) p.lp.entry(i, j, (g() % 2 ? 1.0 : -1.0) * pos(g));
    const double l = u(g);
    p.lp.var(j, LRX_BK_LO, l, 1e30, 0.0);
    p.xstar[j] = l + pos(g);
    p.face.push_back(j);
  }
  p.ystar.resize(m);
  for (double &v : p.ystar) v = u(g);
  p.sstar.assign(n, 0.0);
  std::vector<double> b(m, 0.0);
  for (int32_t j = 0; j < n; j++) {
    double aty = 0.0;
    for (auto [i, v] : p.lp.cols[j]) b[i] += v * p.xstar[j], aty += v * p.ystar[i];
    p.lp.c[j] = aty;
    p.optimum += aty * p.xstar[j];
  }
  for (int32_t i = 0; i < m; i++) p.lp.row(i, LRX_BK_FX, b[i], b[i]);
  p.x = p.xstar;
  return p;
}

// The walk pushes each group as soon as its last row is passed: after the
// first and second place (upper part), at the end of the middle block and
// at the last place (lower part), each time after one factorization of the
// leading block. A head that holds the artificial of row 0 twice has no
// such order: all go in one group, and the factorization mends the head.
TEST(Purifprimal, WalkPushesEachGroupOnTheBlockOfItsLastRow) {
  const struct {
    std::vector<purifhead> head;
    size_t groups;
  } cases[] = {{{{PURIF_VAR, 0}, {PURIF_VAR, 1}, {PURIF_ART, 0}, {PURIF_VAR, 2}, {PURIF_VAR, 3}}, 4},
               {{{PURIF_ART, 0}, {PURIF_ART, 0}, {PURIF_VAR, 1}, {PURIF_VAR, 2}, {PURIF_VAR, 3}}, 1}};
  for (auto &c : cases) {
    Phase r(steppedlp(3));
    r.head = c.head;
    for (const purifhead &h : c.head)
      if (h.kind == PURIF_VAR) r.oskx[h.index] = LRX_SK_BAS;
    const std::string out = r.direct(4);
    EXPECT_EQ(countof(out, "--- BEGIN Decompose"), c.groups);
    EXPECT_EQ(countof(out, "--- BEGIN Last triangular block"), c.groups == 4 ? 1u : 0u);
    r.verify(("groups " + std::to_string(c.groups)).c_str());
  }
}

// A dual infeasible LP: m free columns with a dominant diagonal, kept basic,
// superbasic columns LO or RA (every third), and columns at their lower
// bound. Every superbasic has a reduced cost s of at least 0.1 in size, some
// LO one negative. Nothing blocks with free basic columns, so the push
// (from the end of the list) meets the LO column of negative reduced cost
// with the largest index first, and its direction is unbounded.
struct UnboundedLp {
  lyraxtest::PlantedLp p;
  std::vector<double> s;
  int32_t ray = -1;
};

UnboundedLp unboundedlp(uint32_t seed, int32_t m, int32_t ns, int32_t nlow) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0), pos(0.5, 2.0), mid(0.2, 0.8);
  const int32_t n = m + ns + nlow;
  UnboundedLp r;
  lyraxtest::PlantedLp &p = r.p;
  p.lp = lyraxtest::LpData(m, n);
  p.x.assign(n, 0.0);
  p.iskx.assign(n, LRX_SK_SUPBAS);
  r.s.assign(n, 0.0);
  for (int32_t j = 0; j < n; j++) {
    for (int32_t i = 0; i < m; i++) {
      if (j < m && i == j)
        p.lp.entry(i, j, (g() % 2 ? 1.0 : -1.0) * (2.0 + pos(g)));
      else if (j < m ? g() % 3 == 0 : g() % 2 == 0)
        p.lp.entry(i, j, j < m ? 0.3 * u(g) : u(g));
    }
    if (p.lp.cols[j].empty()) p.lp.entry((int32_t)(g() % (uint32_t)m), j, pos(g));
    const double l = u(g);
    if (j < m) {
      p.lp.var(j, LRX_BK_FR, -1e30, 1e30, 0.0);
      p.x[j] = 2.0 * u(g);
    } else if (j < m + ns && (j - m) % 3 == 2) {
      p.lp.var(j, LRX_BK_RA, l, l + 1.0 + pos(g), 0.0);
      p.x[j] = l + (p.lp.bux[j] - l) * mid(g);
    } else {
      p.lp.var(j, LRX_BK_LO, l, 1e30, 0.0);
      p.x[j] = j < m + ns ? l + pos(g) : l;
      if (j >= m + ns) p.iskx[j] = LRX_SK_LOW;
    }
    if (j >= m && j < m + ns) r.s[j] = (g() % 2 ? 1.0 : -1.0) * (0.1 + pos(g));
  }
  for (int32_t j = m + ns - 1; j >= m && r.ray < 0; j--)
    if (p.lp.bkx[j] == LRX_BK_LO && r.s[j] < 0) r.ray = j;
  if (r.ray < 0) {
    r.ray = m;  // a LO column (index m is never RA)
    r.s[m] = -0.5;
  }
  std::vector<double> y(m), b(m, 0.0);
  for (double &v : y) v = u(g);
  for (int32_t j = 0; j < n; j++) {
    double aty = 0.0;
    for (auto [i, v] : p.lp.cols[j]) b[i] += v * p.x[j], aty += v * y[i];
    p.lp.c[j] = aty + r.s[j];
  }
  for (int32_t i = 0; i < m; i++) p.lp.row(i, LRX_BK_FX, b[i], b[i]);
  return r;
}

// In primal-only mode the ray is reported with its certificate, and it is
// one: A d = 0, d in the recession cone of the bounds, and c^T d equals the
// column's reduced cost, below zero.
TEST(Purifprimal, DualInfeasibleLpsGiveACheckedRay) {
  const struct {
    uint32_t seed;
    int32_t m, ns, nlow;
  } cases[] = {{1, 4, 6, 3}, {2, 6, 12, 4}, {3, 8, 20, 0}, {4, 5, 9, 5}, {5, 3, 1, 2}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.seed);
    UnboundedLp u = unboundedlp(c.seed, c.m, c.ns, c.nlow);
    Phase r(u.p);
    for (int32_t i = 0; i < r.m; i++) r.head[i] = {PURIF_VAR, i}, r.oskx[i] = LRX_SK_BAS;
    r.par.mode = 1;
    r.direct(0);
    ASSERT_EQ(r.info.stop, 0);
    ASSERT_EQ(r.info.prosta, 5);
    EXPECT_EQ(r.info.solsta, 6);
    EXPECT_EQ(r.info.certdef, 1);
    EXPECT_EQ(r.info.certkind, PURIF_VAR);
    EXPECT_EQ(r.info.certindex, u.ray);
    EXPECT_EQ(r.info.certdir, -1.0);
    const std::vector<double> &d = r.xx;
    EXPECT_EQ(d[u.ray], 1.0);
    double dmax = 0.0, cd = 0.0;
    for (double v : d) dmax = std::max(dmax, std::fabs(v));
    std::vector<double> ad(r.m, 0.0);
    for (int32_t j = 0; j < r.n; j++) {
      for (auto [i, v] : u.p.lp.cols[j]) ad[i] += v * d[j];
      cd += u.p.lp.c[j] * d[j];
      const int32_t bk = u.p.lp.bkx[j];
      if (bk == LRX_BK_LO || bk == LRX_BK_RA) EXPECT_GE(d[j], 0.0) << j;
      if (bk == LRX_BK_RA) EXPECT_LE(d[j], 0.0) << j;
    }
    for (int32_t i = 0; i < r.m; i++) EXPECT_LE(std::fabs(ad[i]), 1e-12 * (1.0 + 4.0 * dmax)) << i;
    EXPECT_NEAR(cd, u.s[u.ray], 1e-10 * (1.0 + dmax));
    EXPECT_LT(cd, 0.0);
  }
}

// Runs body on a fresh fixture under an allocator that fails at the k-th
// allocation body arms, for k = 1, 2, ... until a run meets no failure; no
// run may leak. Returns the number of runs that stopped with out of memory.
template <class T, class Body>
int32_t failsweep(const lyraxtest::PlantedLp &lp, Body body) {
  bool reached = false;
  int32_t failures = 0;
  for (int64_t k = 1; k < 400 && !reached; k++) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    EXPECT_NE(sys, nullptr);
    if (!sys) return failures;
    sysenv_setfatalhook(sys, nullptr, lyraxtest::orderfatal_tostderr);
    {
      T r(lp, sys);
      EXPECT_EQ(r.created, 0);
      if (r.created == 0) {
        body(r, fa, k);
        if (!fa.failed) {
          reached = true;
        } else {
          EXPECT_TRUE(r.info.stop == 0 || r.info.stop == 1) << k << " " << r.info.stop;
          failures += r.info.stop == 1;
        }
      }
      r.sys = nullptr;
      ludat_destroy(&r.lu);
    }
    sysenv_delete(&sys);
    EXPECT_EQ(fa.live, 0) << k;
  }
  EXPECT_TRUE(reached);
  return failures;
}

TEST(Purifprimal, FailingAllocatorStopsWithOutOfMemory) {
  failsweep<Phase>(lyraxtest::planted_lp(9, 8, 16, 10), [](Phase &r, lyraxtest::FailAlloc &fa, int64_t k) {
    fa.fail_at = fa.count + k;
    r.go();
    if (!fa.failed)
      r.verify("no failure");
    else if (r.info.stop == 0)
      r.verify("failure the LU can do without");
  });
}

}  // namespace

namespace {

// The dual figures at the planted optimum: y*, the face basic, every other
// column at the bound its reduced cost points to.
TEST(Purifprimal, DualFiguresOfThePlantedOptimum) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  {
    lyraxtest::PlantedLp p = lyraxtest::planted_lp(21, 12, 30, 12);
    const int32_t m = p.lp.m, n = p.lp.n;
    lyraxtest::SpCols acol(sys, m, p.lp.cols), arow(sys, n, lyraxtest::lu_transpose(m, p.lp.cols));
    purifpar par;
    purif_setdefaults(&par);
    purifinf info{};
    std::vector<purifhead> head;
    std::vector<int32_t> oskx = p.iskx;
    for (int32_t j : p.face) head.push_back({PURIF_VAR, j}), oskx[j] = LRX_SK_BAS;
    std::vector<double> rw(n, 0.0);
    prf_duainflp(sys, &par, m, n, p.lp.c.data(), arow.get(), 0.25, acol.get(), p.lp.bkc.data(), p.lp.blc.data(),
                 p.lp.buc.data(), p.lp.bkx.data(), p.lp.blx.data(), p.lp.bux.data(), head.data(), nullptr,
                 oskx.data(), p.ystar.data(), &info, n, rw.data());
    EXPECT_EQ(info.dnumbi, 0);
    EXPECT_LE(info.dmaxbi, 1e-12);
    EXPECT_LE(info.dfeaseq, 1e-12);
    // Strong duality: the dual objective is the planted optimum (plus the constant).
    EXPECT_NEAR(info.duobj, p.optimum + 0.25, 1e-10 * (1.0 + std::fabs(p.optimum)));
    double y1 = 0.0, cb = 0.0;
    for (double v : p.ystar) y1 += std::fabs(v);
    for (int32_t j : p.face) cb += std::fabs(p.lp.c[j]);
    EXPECT_DOUBLE_EQ(info.dynorm1, y1);
    EXPECT_DOUBLE_EQ(info.dcbnorm1, cb);
    for (int32_t j = 0; j < n; j++) EXPECT_NEAR(rw[j], p.sstar[j], 1e-12) << j;

    // A basic reduced cost shows in the dual equations, not in the bound
    // infeasibilities; a free superbasic nonbasic counts |g|; a wrong-signed
    // nonbasic counts once.
    std::vector<double> y = p.ystar;
    const int32_t basic = p.face[0];
    std::vector<double> c = p.lp.c;
    c[basic] += 0.5;
    int32_t lowj = -1;
    for (int32_t j = 0; j < n; j++)
      if (p.iskx[j] == LRX_SK_LOW) lowj = j;
    ASSERT_GE(lowj, 0);
    c[lowj] -= p.sstar[lowj] + 0.25;  // g = -0.25 at its lower bound
    oskx.push_back(LRX_SK_SUPBAS);
    p.lp.bkx.push_back(LRX_BK_FR), p.lp.blx.push_back(-1e30), p.lp.bux.push_back(1e30);
    auto cols = p.lp.cols;
    cols.push_back({{0, 1.0}});
    c.push_back(y[0] + 0.125);  // its g = 0.125
    lyraxtest::SpCols acol2(sys, m, cols), arow2(sys, n + 1, lyraxtest::lu_transpose(m, cols));
    rw.assign(n + 1, 0.0);
    prf_duainflp(sys, &par, m, n + 1, c.data(), arow2.get(), 0.0, acol2.get(), p.lp.bkc.data(), p.lp.blc.data(),
                 p.lp.buc.data(), p.lp.bkx.data(), p.lp.blx.data(), p.lp.bux.data(), head.data(), nullptr,
                 oskx.data(), y.data(), &info, n + 1, rw.data());
    EXPECT_NEAR(info.dfeaseq, 0.5, 1e-12);
    EXPECT_EQ(info.dnumbi, 2);
    EXPECT_NEAR(info.dmaxbi, 0.25, 1e-12);
    EXPECT_NEAR(info.dsumbi, 0.375, 1e-12);
  }
  sysenv_delete(&sys);
}

}  // namespace

namespace {

struct Polished : Phase {
  using Phase::Phase;
  std::string polish(int32_t loglevel) {
    par.loglevel = loglevel;
    std::string out;
    auto sink = [](void *h, const char *t) { *static_cast<std::string *>(h) += t; };
    sysenv_addsink(sys, 0, &out, sink);
    purifpri_polish(sys, &par, m, n, p.lp.c.data(), 0.0, arow.get(), acol.get(), p.lp.bkc.data(), p.lp.blc.data(),
                    p.lp.buc.data(), p.lp.bkx.data(), p.lp.blx.data(), p.lp.bux.data(), nullptr, p.iskx.data(),
                    nullptr, p.x.data(), head.data(), nullptr, oskx.data(), xc.data(), xx.data(), xb.data(), lu, &info,
                    nullptr, nullptr, (int64_t)iwork.size(), iwork.data(), (int64_t)dwork.size(), dwork.data());
    sysenv_removesink(sys, 0, sink);
    return out;
  }
  // A nonbasic variable at its lower bound put back inside as superbasic.
  int32_t leftover() {
    int32_t j = -1;
    for (int32_t k = 0; k < n && j < 0; k++)
      if (oskx[k] == LRX_SK_LOW && p.lp.bkx[k] == LRX_BK_RA) j = k;
    if (j >= 0) oskx[j] = LRX_SK_SUPBAS, xx[j] = p.lp.blx[j] + 1e-3;
    return j;
  }
};

TEST(Purifpolish, NothingToPurifyPrintsOnlyTheStatisticsAndOnlyWhenAsked) {
  Polished r(lyraxtest::planted_lp(31, 15, 40, 15));
  r.go();
  ASSERT_EQ(r.info.stop, 0);
  EXPECT_EQ(r.polish(0), "");
  const std::string out = r.polish(1);
  EXPECT_NE(out.find("Primal obj"), std::string::npos);
  EXPECT_NE(out.find("# to be purified           : 0\n"), std::string::npos);
  EXPECT_NE(out.find("Done primal polish\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Num primal bound errors"), std::string::npos);
  r.verify("after polish");
}

TEST(Purifpolish, LeftoverSuperbasicIsMovedToABound) {
  Polished r(lyraxtest::planted_lp(32, 15, 40, 10));
  r.go();
  ASSERT_EQ(r.info.stop, 0);
  const int32_t j = r.leftover();
  ASSERT_GE(j, 0);
  const std::string out = r.polish(1);
  EXPECT_NE(out.find("# to be purified           : 1\n"), std::string::npos);
  EXPECT_NE(r.oskx[j], LRX_SK_SUPBAS);
  EXPECT_EQ(r.info.stop, 0);
  r.expectresidual();
  for (int32_t k = 0; k < r.n; k++) {
    if (r.p.lp.bkx[k] != LRX_BK_FR) EXPECT_GE(r.xx[k], r.p.lp.blx[k] - r.par.tolx) << k;
    if (r.p.lp.bkx[k] == LRX_BK_RA) EXPECT_LE(r.xx[k], r.p.lp.bux[k] + r.par.tolx) << k;
  }
}

// Bound errors of the basic values and status violations of the nonbasic
// ones, counted from the arrays.
int32_t polisherrors(const Polished &r) {
  int32_t e = 0;
  const double tol = r.par.tolx;
  for (int32_t p = 0; p < r.m; p++) {
    if (r.head[p].kind != PURIF_VAR) continue;
    const int32_t j = r.head[p].index, bk = r.p.lp.bkx[j];
    const double v = r.xx[j];
    e += (bk != LRX_BK_FR && v < r.p.lp.blx[j] - tol) || (bk == LRX_BK_RA && v > r.p.lp.bux[j] + tol);
  }
  for (int32_t j = 0; j < r.n; j++) {
    const int32_t s = r.oskx[j];
    e += (s == LRX_SK_SUPBAS && r.p.lp.bkx[j] != LRX_BK_FR) || (s == LRX_SK_LOW && r.xx[j] > r.p.lp.blx[j] + tol) ||
         (s == LRX_SK_UPR && r.xx[j] < r.p.lp.bux[j] - tol);
  }
  return e;
}

TEST(Purifpolish, BasicVariableBelowItsBoundEndsWithFewerErrors) {
  Polished r(lyraxtest::planted_lp(35, 15, 40, 15));
  r.go();
  ASSERT_EQ(r.info.stop, 0);
  int32_t j0 = -1;
  for (int32_t p = 0; p < r.m && j0 < 0; p++)
    if (r.head[p].kind == PURIF_VAR && r.p.lp.bkx[r.head[p].index] == LRX_BK_LO) j0 = r.head[p].index;
  ASSERT_GE(j0, 0);
  r.p.lp.blx[j0] = r.xx[j0] + 0.05;  // now below its lower bound
  // Every nonbasic variable at its lower bound becomes a candidate.
  for (int32_t j = 0; j < r.n; j++)
    if (r.oskx[j] == LRX_SK_LOW) r.oskx[j] = LRX_SK_UNK;
  const int32_t before = polisherrors(r);
  ASSERT_GE(before, 1);
  r.polish(0);
  EXPECT_EQ(r.info.stop, 0);
  EXPECT_LT(polisherrors(r), before);
  r.expectresidual();
}

TEST(Purifpolish, FailingAllocatorStopsWithOutOfMemory) {
  const int32_t failures = failsweep<Polished>(
      lyraxtest::planted_lp(36, 10, 24, 10), [](Polished &r, lyraxtest::FailAlloc &fa, int64_t k) {
        r.go();
        ASSERT_EQ(r.info.stop, 0);
        // A leftover superbasic on an unfactored LU: the polish refactors.
        const int32_t j = r.leftover();
        ASSERT_GE(j, 0);
        ludat_destroy(&r.lu);
        ASSERT_EQ(ludat_create(r.sys, r.m, r.m, &r.lu), 0);
        fa.fail_at = fa.count + k;
        r.polish(0);
        if (!fa.failed) {
          EXPECT_EQ(r.info.stop, 0);
          EXPECT_NE(r.oskx[j], LRX_SK_SUPBAS);
        }
      });
  EXPECT_GT(failures, 0);
}

TEST(Purifpolish, FreeSuperbasicAtZeroIsNoCandidate) {
  Polished r(lyraxtest::planted_lp(33, 12, 30, 20));
  r.go();
  ASSERT_EQ(r.info.stop, 0);
  int32_t freesb = 0;
  for (int32_t k = 0; k < r.n; k++) freesb += r.oskx[k] == LRX_SK_SUPBAS;
  const std::string out = r.polish(1);
  EXPECT_NE(out.find("# to be purified           : 0\n"), std::string::npos) << freesb << out;
}

}  // namespace

namespace {

struct Block {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  int32_t m, n;
  lyraxtest::SpCols acol;
  std::vector<purifhead> head;
  std::vector<int32_t> oskx, iinv, inew, iwork;
  std::vector<double> xb;
  purifpar par{};
  purifinf info{};
  Block(int32_t m_, const std::vector<std::vector<std::pair<int32_t, double>>> &cols)
      : m(m_), n((int32_t)cols.size()), acol(sys, m_, cols), head(m_), oskx(n, LRX_SK_LOW), iinv(m_), inew(m_),
        iwork(8 * (size_t)m_ + 4 * (size_t)n + 64), xb(m_) {
    purif_setdefaults(&par);
    for (int32_t i = 0; i < m; i++) head[i] = {PURIF_ART, i}, iinv[i] = inew[i] = i, xb[i] = 10.0 + i;
  }
  ~Block() { sysenv_delete(&sys); }
  int32_t permute(std::vector<int32_t> sb) {
    int32_t dim = m;
    purifpri_permutebasis(sys, &par, m, &dim, n, iinv.data(), inew.data(), 0, nullptr, (int32_t)sb.size(), sb.data(),
                          nullptr, acol.get(), head.data(), xb.data(), nullptr, oskx.data(), &info,
                          (int64_t)iwork.size(), iwork.data());
    return dim;
  }
};

TEST(Purifpermute, UntouchedUnitColumnsGoBehindAndTouchedBlocksStay) {
  {  // every row touched: nothing moves
    Block b(3, {{{0, 1.0}, {1, 1.0}}, {{2, 1.0}}});
    b.oskx = {LRX_SK_SUPBAS, LRX_SK_SUPBAS};
    EXPECT_EQ(b.permute({0, 1}), 3);
    EXPECT_EQ(b.iinv, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(b.inew, (std::vector<int32_t>{0, 1, 2}));
  }
  {  // rows 0 and 2 touched: the artificials of rows 1 and 3 go behind
    Block b(4, {{{0, 1.0}, {2, 3.0}}});
    b.oskx = {LRX_SK_SUPBAS};
    EXPECT_EQ(b.permute({0}), 2);
    EXPECT_EQ(b.iinv, (std::vector<int32_t>{0, 2, 3, 1}));
    for (int32_t k = 0; k < 4; k++) EXPECT_EQ(b.inew[b.iinv[k]], k);
    for (int32_t i = 0; i < 4; i++) {
      EXPECT_EQ(b.head[i].index, i);
      EXPECT_EQ(b.xb[i], 10.0 + i);
    }
  }
  {  // row 0 touched; position 0 holds the artificial of the untouched row
     // 1: it trades places with the artificial of row 0, xb along
    Block b(2, {{{0, 1.0}}});
    b.head[0] = {PURIF_ART, 1}, b.head[1] = {PURIF_ART, 0};
    b.oskx = {LRX_SK_SUPBAS};
    EXPECT_EQ(b.permute({0}), 1);
    EXPECT_EQ(b.iinv, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(b.head[0].index, 0);
    EXPECT_EQ(b.head[1].index, 1);
    EXPECT_EQ(b.xb, (std::vector<double>{11.0, 10.0}));
  }
  {  // a basic column alone reaches row 1 (and row 0): it stays behind with
     // its row, and so does the artificial of the untouched row 2
    Block b(3, {{{0, 1.0}}, {{1, 2.0}, {0, 1.0}}});
    b.head[1] = {PURIF_VAR, 1};
    b.oskx = {LRX_SK_SUPBAS, LRX_SK_BAS};
    EXPECT_EQ(b.permute({0}), 1);
    EXPECT_EQ(b.iinv, (std::vector<int32_t>{0, 2, 1}));
    for (int32_t k = 0; k < 3; k++) EXPECT_EQ(b.inew[b.iinv[k]], k);
    EXPECT_EQ(b.head[1].kind, PURIF_VAR);
    EXPECT_EQ(b.xb, (std::vector<double>{10.0, 11.0, 12.0}));
  }
}

TEST(Purifpermute, InconsistentMarksAreUndoneExactly) {
  // Two basic columns on row 1 only: place of row 0 is untouched but no unit
  // column can fill it.
  Block b(2, {{{1, 1.0}}, {{1, 2.0}}});
  b.head[0] = {PURIF_VAR, 0}, b.head[1] = {PURIF_VAR, 1};
  b.oskx = {LRX_SK_BAS, LRX_SK_BAS};
  b.iinv = {1, 0}, b.inew = {1, 0};
  EXPECT_EQ(b.permute({}), 2);
  EXPECT_EQ(b.iinv, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(b.inew, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(b.head[0].index, 0);
  EXPECT_EQ(b.head[1].index, 1);
  EXPECT_EQ(b.xb, (std::vector<double>{10.0, 11.0}));
}

TEST(Purifpermute, AnEmptyBlockFactorsNothing) {
  Block b(3, {{{0, 1.0}}, {{1, 1.0}}});
  b.oskx = {LRX_SK_SUPBAS, LRX_SK_SUPBAS};
  ludat *lu = nullptr;
  ASSERT_EQ(ludat_create(b.sys, 3, 3, &lu), 0);
  std::vector<int32_t> sb = {0, 1}, iskx = {LRX_SK_SUPBAS, LRX_SK_SUPBAS};
  std::vector<double> c = {1.0, 1.0}, blx = {0.0, 0.0}, bux = {1e30, 1e30}, xx = {0.5, 0.5}, xc(3, 0.0);
  std::vector<int32_t> bkx = {LRX_BK_LO, LRX_BK_LO};
  std::vector<double> rw(1000, 0.0);
  double tol = b.par.tolx;
  purifpri_decompose(b.sys, &b.par, &tol, 3, 0, 2, 100.0, b.iinv.data(), b.inew.data(), 0, nullptr, 2, sb.data(),
                     c.data(), nullptr, b.acol.get(), nullptr, nullptr, nullptr, bkx.data(), blx.data(), bux.data(),
                     nullptr, iskx.data(), nullptr, xx.data(), b.head.data(), nullptr, b.oskx.data(), xc.data(),
                     xx.data(), b.xb.data(), lu, &b.info, nullptr, nullptr, (int64_t)b.iwork.size(), b.iwork.data(),
                     (int64_t)rw.size(), rw.data());
  EXPECT_EQ(b.info.stop, 0);
  EXPECT_FALSE(ludat_isfactored(lu));
  EXPECT_EQ(b.oskx, (std::vector<int32_t>{LRX_SK_SUPBAS, LRX_SK_SUPBAS}));
  EXPECT_EQ(xx, (std::vector<double>{0.5, 0.5}));
  ludat_destroy(&lu);
}

// Two independent blocks, rows 0-1 and 2-3, each with a basic column, a
// unit column and one superbasic. The unit columns go to their own rows,
// each block's column onto the block's structural position, and both
// superbasics replace the artificials they meet at step 0.
TEST(Purifpermute, SeveralBlocksGetTheirOwnColumnsBeforeOneFactorization) {
  // x0, x2, u, v
  Block b(4, {{{0, 1.0}, {1, 1.0}}, {{2, 1.0}, {3, 2.0}}, {{0, 1.0}, {1, -1.0}}, {{2, 1.0}, {3, 1.0}}});
  b.head = {{PURIF_ART, 1}, {PURIF_VAR, 1}, {PURIF_ART, 3}, {PURIF_VAR, 0}};
  b.xb = {0.0, 3.0, 0.0, 3.0};
  b.oskx = {LRX_SK_BAS, LRX_SK_BAS, LRX_SK_SUPBAS, LRX_SK_SUPBAS};
  const std::vector<double> rhs = {4.0, 2.0, 4.0, 7.0};
  b.iwork.assign(4000, 0);
  ludat *lu = nullptr;
  ASSERT_EQ(ludat_create(b.sys, 4, 4, &lu), 0);
  lyraxtest::SpCols arow(b.sys, 4, lyraxtest::lu_transpose(4, {{{0, 1.0}, {1, 1.0}}, {{2, 1.0}, {3, 2.0}},
                                                               {{0, 1.0}, {1, -1.0}}, {{2, 1.0}, {3, 1.0}}}));
  std::vector<int32_t> sb = {2, 3}, bkx(4, LRX_BK_LO), iskx(4, LRX_SK_SUPBAS);
  std::vector<double> c(4, 0.0), blx(4, 0.0), bux(4, 1e30), xx = {3.0, 3.0, 1.0, 1.0}, xc(4, 0.0);
  std::vector<double> rw(4000, 0.0);
  double tol = b.par.tolx;
  b.par.loglevel = 0;
  purifpri_decompose(b.sys, &b.par, &tol, 4, 4, 4, 100.0, b.iinv.data(), b.inew.data(), 0, nullptr, 2, sb.data(),
                     c.data(), arow.get(), b.acol.get(), nullptr, nullptr, nullptr, bkx.data(), blx.data(), bux.data(),
                     nullptr, iskx.data(), nullptr, xx.data(), b.head.data(), nullptr, b.oskx.data(), xc.data(),
                     xx.data(), b.xb.data(), lu, &b.info, nullptr, nullptr, (int64_t)b.iwork.size(), b.iwork.data(),
                     (int64_t)rw.size(), rw.data());
  ASSERT_EQ(b.info.stop, 0);
  ASSERT_TRUE(ludat_isfactored(lu));
  // Each block's rows hold its own columns: x0 and u on rows 0-1, x2 and v on 2-3.
  for (int32_t k = 0; k < 4; k++) {
    ASSERT_EQ(b.head[k].kind, PURIF_VAR) << k;
    EXPECT_EQ(b.head[k].index >= 2 ? b.head[k].index - 2 : b.head[k].index, k < 2 ? 0 : 1) << k;
    EXPECT_EQ(b.oskx[b.head[k].index], LRX_SK_BAS);
  }
  // The basic values solve B xb = b.
  std::vector<double> res = rhs;
  for (int32_t k = 0; k < 4; k++)
    for (int64_t p = b.acol.get()->beg[b.head[k].index]; p < b.acol.get()->end[b.head[k].index]; p++)
      res[b.acol.get()->sub[p]] -= b.acol.get()->val[p] * b.xb[k];
  for (double v : res) EXPECT_NEAR(v, 0.0, 1e-12);
  for (int32_t k = 0; k < 4; k++) EXPECT_NEAR(b.xb[k], b.head[k].index < 2 ? 3.0 : 1.0, 1e-12) << k;
  ludat_destroy(&lu);
}

}  // namespace
