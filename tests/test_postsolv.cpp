// Postsolve: hand-pushed records with known outcomes, and the truth tests on
// the table LPs and Netlib LPs: presolve, solve the reduced problem, postsolve,
// and the result is an optimal primal-dual pair, or an optimal basis, of the
// original problem.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "prslv/dupcon.h"
#include "prslv/dupvar.h"
#include "prslv/linblk.h"
#include "prslv/postsolv.h"
#include "support/dualfix.h"
#include "support/prslvfix.h"

using namespace lyraxtest;

namespace {

constexpr int32_t LO = LRX_BK_LO, UP = LRX_BK_UP, FX = LRX_BK_FX, FR = LRX_BK_FR, RA = LRX_BK_RA;

int32_t postsolve(Presolve &p, SolArrays &s, int32_t solsta = 1) {
  return postsolv_postsolve(&p.par, p.obj, &p.stat, 0, solsta, s.skc.data(), s.skx.data(), s.xc.data(), s.xx.data(),
                            s.y.data(), s.slc.data(), s.suc.data(), s.slx.data(), s.sux.data(), s.snx.data());
}

int32_t postsolvebasis(Presolve &p, SolArrays &s) {
  return postsolv_postsolvebasis(&p.par, p.obj, &p.stat, 0, 1, s.skc.data(), s.skx.data(), s.xc.data(), s.xx.data(),
                                 s.y.data(), s.slc.data(), s.suc.data(), s.slx.data(), s.sux.data());
}

void push(Presolve &p, int32_t rtype, const std::vector<int32_t> &ints, const std::vector<double> &reals) {
  int32_t *ib = nullptr;
  double *rb = nullptr;
  ASSERT_EQ(prslvstk_push(p.obj, &p.par, &p.stat, rtype, (int64_t)ints.size(), (int64_t)reals.size(), 0, 0, &ib, &rb),
            0);
  std::copy(ints.begin(), ints.end(), ib);
  std::copy(reals.begin(), reals.end(), rb);
  prslvstk_commit(p.obj, &p.par, &p.stat, &ib, &rb);
}

// ---------------------------------------------------------------- hand-pushed records

TEST(PostsolveSetup, FactorsByStatusAndAnEmptyStack) {
  LpData d(1, 1);
  d.row(0, LO, 1.0, 0.0);
  d.var(0, LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, 1.0);
  Presolve p(d);
  ASSERT_TRUE(p.make());
  struct Case {
    int32_t solsta;
    double ptau, dtau;
  } cases[] = {{1, 1, 1}, {9, 1, 0}, {10, 0, 1}, {5, 0, 0}, {6, 0, 0}, {3, 0, 1}};
  for (const Case &c : cases) {
    postsolvwork w{};
    ASSERT_EQ(prslv_postsetup(p.obj, c.solsta, &w), 0);
    EXPECT_EQ(w.ptau, c.ptau) << c.solsta;
    EXPECT_EQ(w.dtau, c.dtau) << c.solsta;
    prslv_postfree(p.obj, &w);
    EXPECT_EQ(w.cx, nullptr);
  }
  // A status without postsolve is refused, not fatal.
  postsolvwork w{};
  EXPECT_EQ(prslv_postsetup(p.obj, 7, &w), 24);
  prslv_postfree(p.obj, &w);
  SolArrays s;
  prslvsolblock b{};
  s.attach(b, 1, 1, 1);
  s.xx[0] = 3.0, s.y[0] = 0.5;
  EXPECT_EQ(postsolve(p, s), 0);
  EXPECT_EQ(s.xx[0], 3.0);
  EXPECT_EQ(s.y[0], 0.5);
  EXPECT_EQ(p.stat.runs[8], 1);
}

// Kind 51 stops the replay with 24 and leaves the older records alone.
TEST(PostsolveSetup, ReservedKindStops) {
  LpData d(1, 1);
  d.row(0, FR, 0.0, 0.0, 2.0);
  d.var(0, LO, 0.0, 0.0, 1.0);
  Presolve p(d);
  ASSERT_TRUE(p.make());
  push(p, 1, {0, LO, 0}, {1.0, 0.0, 2.0});
  push(p, 51, {0, 0}, {});
  SolArrays s;
  prslvsolblock b{};
  s.attach(b, 1, 1, 1);
  EXPECT_EQ(postsolve(p, s), 24);
  EXPECT_EQ(s.y[0], 0.0);
  // Without it the dropped row gets the dual of a free row.
  Presolve q(d);
  ASSERT_TRUE(q.make());
  push(q, 1, {0, LO, 0}, {1.0, 0.0, 2.0});
  EXPECT_EQ(postsolve(q, s), 0);
  EXPECT_EQ(s.y[0], -2.0);
}

// Constraint singleton -2 x >= -4 (x <= 2 from the row) with x at that bound: for a < 0 the upper
// column bound is the row's lower side, so sux moves into slc divided by |a| and the row takes x's
// place at its bound; -2 x <= 4 (x >= -2) moves slx into suc alike.
TEST(PostsolveHandlers, SingletonWithNegativeCoefficient) {
  for (int32_t kb : {UP, LO}) {
    LpData d(1, 1);
    Presolve p(d);
    ASSERT_TRUE(p.make());
    // Row i = 0 was LO -4 (kb UP: x <= 2) or UP 4 (kb LO: x >= -2); x free before.
    const int32_t bkc = kb == UP ? LO : UP;
    push(p, 4, {0, 0, kb, bkc, FR}, {kb == UP ? -4.0 : -1e30, kb == UP ? 1e30 : 4.0, -1e30, 1e30, -2.0, 0.0});
    p.bkx[0] = kb;
    SolArrays s;
    prslvsolblock b{};
    s.attach(b, 1, 1, 1);
    s.xx[0] = kb == UP ? 2.0 : -2.0;
    s.skx[0] = kb == UP ? LRX_SK_UPR : LRX_SK_LOW;
    (kb == UP ? s.sux : s.slx)[0] = 3.0;
    ASSERT_EQ(postsolve(p, s), 0);
    EXPECT_EQ(s.slx[0], 0.0);
    EXPECT_EQ(s.sux[0], 0.0);
    EXPECT_EQ(s.xc[0], kb == UP ? -4.0 : 4.0);
    if (kb == UP) {
      EXPECT_EQ(s.slc[0], 1.5);
      EXPECT_EQ(s.skc[0], LRX_SK_LOW);
    } else {
      EXPECT_EQ(s.suc[0], 1.5);
      EXPECT_EQ(s.skc[0], LRX_SK_UPR);
    }
    EXPECT_EQ(s.y[0], s.slc[0] - s.suc[0]);
    EXPECT_EQ(s.skx[0], LRX_SK_SUPBAS);
  }
}

// Forcing row x0 + x1 >= 2 with both columns fixed at their upper bound 1. With costs -1 and -3 no
// column beats g0 = -cc = 0: the row itself becomes basic with y = 0. With costs 1 and 3 the row's
// dual is the largest cost, 3, and that column becomes basic; either way the columns' reduced
// costs have the sign of their bound.
TEST(PostsolveHandlers, ForcingRow) {
  struct Case {
    double c0, c1;
    double y;
    int32_t basic;  // -1 the row, else the column
  } cases[] = {{-1.0, -3.0, 0.0, -1}, {1.0, 3.0, 3.0, 1}};
  for (const Case &c : cases) {
    LpData d(1, 2);
    Presolve p(d);
    ASSERT_TRUE(p.make());
    push(p, 5, {2, 1, 0, LO, 0, 1, RA, 1, 1, RA, 0, 0}, {0.0, 2.0, 1e30, 0.0, 1.0, 0.0, 1.0, 1.0, 1.0});
    SolArrays s;
    prslvsolblock b{};
    s.attach(b, 1, 2, 1);
    // Both columns removed: their reduced costs are their costs.
    for (int32_t j = 0; j < 2; j++) {
      const double cj = j ? c.c1 : c.c0;
      s.slx[j] = std::max(cj, 0.0), s.sux[j] = std::max(-cj, 0.0);
    }
    ASSERT_EQ(postsolve(p, s), 0);
    EXPECT_EQ(s.y[0], c.y);
    EXPECT_EQ(s.xx[0], 1.0);
    EXPECT_EQ(s.xx[1], 1.0);
    EXPECT_EQ(s.xc[0], 2.0);
    if (c.basic < 0) EXPECT_EQ(s.skc[0], LRX_SK_SUPBAS);
    else EXPECT_EQ(s.skx[c.basic], LRX_SK_SUPBAS);
    // Dual feasibility: at the upper bound the reduced cost c - y a is at most 0.
    for (int32_t j = 0; j < 2; j++) {
      const double dj = (j ? c.c1 : c.c0) - s.y[0];
      EXPECT_LE(dj, 1e-12);
      EXPECT_NEAR(s.slx[j] - s.sux[j], dj, 1e-12);
      EXPECT_GE(s.sux[j], 0.0);
    }
    EXPECT_GE(s.slc[0], 0.0);
    EXPECT_NEAR(s.slc[0] - s.suc[0], s.y[0], 1e-12);
  }
  // A removed forcing row must come without duals, and an equality needs a column to give its
  // dual: a solution that breaks either is refused (24), not fatal.
  for (int32_t kind = 0; kind < 2; kind++) {
    LpData d(1, 2);
    Presolve p(d);
    ASSERT_TRUE(p.make());
    if (kind == 0) push(p, 5, {2, 1, 0, LO, 0, 1, RA, 1, 1, RA, 0, 0}, {0.0, 2.0, 1e30, 0.0, 1.0, 0.0, 1.0, 1.0, 1.0});
    else push(p, 5, {0, 1, 0, FX}, {0.0, 2.0, 2.0});
    SolArrays s;
    prslvsolblock b{};
    s.attach(b, 1, 2, 1);
    s.y[0] = kind == 0 ? 0.5 : 0.0;
    EXPECT_EQ(postsolve(p, s), 24) << kind;
  }
}

// A forcing column j whose equality row 2 = x_j + 2 x_jb is bounded by the singleton column jb with
// cost 3: the row's dual is 3 / 2 for a solution, but a certificate (no objective part) carries no
// objective term, so its row dual stays 0.
TEST(PostsolveHandlers, ForcingColumnKeepsCertificatesFreeOfCosts) {
  for (int32_t solsta : {1, 5}) {
    LpData d(1, 2);
    Presolve p(d);
    ASSERT_TRUE(p.make());
    push(p, 23, {0, RA, 1, 0, FX, 1 + 1, LO, 2, 0, 1}, {0.0, 1.0, 0.0, 2.0, 2.0, 0.0, 1e30, 3.0, 1.0, 2.0});
    SolArrays s;
    prslvsolblock b{};
    s.attach(b, 1, 2, 1);
    ASSERT_EQ(postsolve(p, s, solsta), 0);
    EXPECT_EQ(s.y[0], solsta == 1 ? 1.5 : 0.0) << solsta;
    EXPECT_EQ(s.slc[0] - s.suc[0], s.y[0]);
    EXPECT_EQ(s.xc[0], solsta == 1 ? 2.0 : 0.0);
  }
}

// The kinds no step records yet: 20 and 21 change nothing; 24 takes the equality 0 (rhs 2) out of
// the row it was added to (3 times into row 1) and gives row 0 its dual share; 26 hands column 0's
// data and solution to row 2 and fixes the column again.
TEST(PostsolveHandlers, KindsWithoutARecorder) {
  LpData d(3, 1);
  d.row(0, FX, 2.0, 2.0);
  d.row(1, LO, 1.0, 0.0);
  d.var(0, LO, 0.0, 0.0, 1.0);
  Presolve p(d);
  ASSERT_TRUE(p.make());
  push(p, 26, {2, 0}, {4.0, 0.5, 0.5});
  push(p, 24, {0, 1, 1}, {3.0});
  push(p, 20, {}, {});
  push(p, 21, {}, {});
  SolArrays s;
  prslvsolblock b{};
  s.attach(b, 3, 1, 1);
  s.xc[1] = 10.0, s.y[1] = 0.5, s.xx[0] = 1.5, s.slx[0] = 0.25, s.skx[0] = LRX_SK_LOW;
  ASSERT_EQ(postsolve(p, s), 0);
  EXPECT_EQ(s.xc[1], 4.0);
  EXPECT_EQ(s.y[0], 1.5);
  EXPECT_EQ(s.slc[0], 1.5);
  EXPECT_EQ(s.xc[2], 1.5);
  EXPECT_EQ(s.slc[2], 0.25);
  EXPECT_EQ(s.skc[2], LRX_SK_LOW);
  EXPECT_EQ(s.skx[0], LRX_SK_FIX);
  EXPECT_EQ(s.xx[0], 0.5);
  EXPECT_EQ(s.slx[0], 4.0);
}

// Row 0 had stood for column 0 of a duplicate-variable transformation (column 1 recorded with
// coefficient 2): the column takes the row's value, key and bound duals, and the row is emptied.
// In basis mode the emptied row is basic and the recorded basic column becomes superbasic.
TEST(PostsolveHandlers, RowStandingForATransformedColumn) {
  for (int32_t basis : {0, 1}) {
    SCOPED_TRACE(basis);
    LpData d(1, 2);
    Presolve p(d);
    ASSERT_TRUE(p.make());
    push(p, 27, {0, 0, LO, 0, 1, 1}, {0.0, 1e30, 2.0});
    SolArrays s;
    prslvsolblock b{};
    s.attach(b, 1, 2, 1);
    s.xc[0] = 3.0, s.skc[0] = LRX_SK_LOW, s.slc[0] = 0.5, s.y[0] = 0.5;
    s.skx = {LRX_SK_FIX, LRX_SK_BAS};
    ASSERT_EQ(basis ? postsolvebasis(p, s) : postsolve(p, s), 0);
    EXPECT_EQ(s.xx[0], 3.0);
    EXPECT_EQ(s.slx[0], 0.5);
    EXPECT_EQ(s.skx[0], LRX_SK_LOW);
    EXPECT_EQ(s.skx[1], basis ? LRX_SK_SUPBAS : LRX_SK_BAS);
    EXPECT_EQ(s.skc[0], basis ? LRX_SK_BAS : LRX_SK_SUPBAS);
    EXPECT_TRUE(s.xc[0] == 0.0 && s.y[0] == 0.0 && s.slc[0] == 0.0 && s.suc[0] == 0.0);
  }
}

// Column 0 in [1, 5] (cost 3, entries 2 and -1) had been fixed at its lower bound and kept in A:
// the rows' activities take back 2 and -1, and the reduced cost 3 - (2 y0 - y1) = 2.25 is the
// dual of the lower bound it rests at.
TEST(PostsolveHandlers, ColumnFixedInPlace) {
  LpData d(2, 1);
  d.row(0, LO, 0.0, 0.0), d.row(1, UP, 0.0, 4.0);
  d.var(0, FX, 1.0, 1.0, 3.0);
  Presolve p(d);
  ASSERT_TRUE(p.make());
  push(p, 45, {0, RA, 2, 1, 0, 0, 1}, {1.0, 5.0, 2.0, -1.0});
  SolArrays s;
  prslvsolblock b{};
  s.attach(b, 2, 1, 1);
  s.xx[0] = 1.0, s.skx[0] = LRX_SK_FIX, s.y = {0.5, 0.25};
  ASSERT_EQ(postsolve(p, s), 0);
  EXPECT_EQ(s.xc, (std::vector<double>{2.0, -1.0}));
  EXPECT_EQ(s.skx[0], LRX_SK_LOW);
  EXPECT_EQ(s.slx[0], 2.25);
  EXPECT_EQ(s.sux[0], 0.0);
  EXPECT_EQ(s.xx[0], 1.0);
}

// Cone records. 35: the head comes back as the tail's norm (at least its lower bound). 37 with the
// fixed head at 0: x1 = 0 for a solution, sigma / (2 tolx) for a certificate. 43 newer than 35
// is undone first, so the head sees the rotated-back tail. 36: the head's lower-bound dual that
// stood in for the cone moves into snx.
TEST(PostsolveHandlers, ConeRecords) {
  struct Case {
    const char *name;
    int32_t solsta;
    std::function<void(Presolve &)> records;
    std::function<void(SolArrays &)> reduced;
    std::function<void(const Presolve &, const SolArrays &)> check;
  };
  const Case cases[] = {
      {"35 head at the tail's norm", 1,
       [](Presolve &p) { push(p, 35, {0, 3, LO, 0, 1, 2}, {0.0, 1.0, 1e30}); },
       [](SolArrays &s) { s.xx[1] = 3.0, s.xx[2] = -4.0, s.snx[1] = 7.0; },
       [](const Presolve &, const SolArrays &s) {
         EXPECT_EQ(s.xx[0], 5.0);
         EXPECT_EQ(s.snx[1], 0.0);
         EXPECT_EQ(s.skx[0], LRX_SK_SUPBAS);
       }},
      {"35 head at its lower bound", 1,
       [](Presolve &p) { push(p, 35, {0, 3, LO, 0, 1, 2}, {0.0, 6.0, 1e30}); },
       [](SolArrays &s) { s.xx[1] = 3.0, s.xx[2] = -4.0; },
       [](const Presolve &, const SolArrays &s) { EXPECT_EQ(s.xx[0], 6.0); }},
      {"37 other head at 0, solution", 1,
       [](Presolve &p) {
         p.bkx[1] = FX, p.blx[1] = p.bux[1] = 0.0;
         push(p, 37, {0, 3, FR, 0, 1, 2}, {0.0, -1e30, 1e30});
       },
       [](SolArrays &s) { s.xx[2] = 2.0; },
       [](const Presolve &, const SolArrays &s) {
         EXPECT_EQ(s.xx[0], 0.0);
         EXPECT_EQ(s.skx[1], LRX_SK_FIX);
       }},
      {"37 other head at 0, certificate", 5,
       [](Presolve &p) {
         p.bkx[1] = FX, p.blx[1] = p.bux[1] = 0.0;
         push(p, 37, {0, 3, FR, 0, 1, 2}, {0.0, -1e30, 1e30});
       },
       [](SolArrays &s) { s.xx[2] = 2.0; },
       [](const Presolve &p, const SolArrays &s) { EXPECT_DOUBLE_EQ(s.xx[0], 4.0 / (2 * p.par.tolx)); }},
      {"43 undone before an older 35", 1,
       [](Presolve &p) {
         push(p, 35, {0, 3, FR, 0, 1, 2}, {0.0, -1e30, 1e30});
         push(p, 43, {1, 2}, {3.0, 4.0});
       },
       // After the rotation member 1 carried cost 5 and member 2 none: x1' = 5, x2' = 0 are the
       // rotated values of x1 = 3, x2 = 4.
       [](SolArrays &s) { s.xx[1] = 5.0, s.xx[2] = 0.0; },
       [](const Presolve &p, const SolArrays &s) {
         EXPECT_NEAR(s.xx[1], 3.0, 1e-12);
         EXPECT_NEAR(s.xx[2], 4.0, 1e-12);
         EXPECT_NEAR(s.xx[0], 5.0, 1e-12);
         EXPECT_EQ(p.cx[1], 0.0);  // the object's own costs are not the work copies
       }},
      {"36 the head's bound dual goes into the cone", 1,
       [](Presolve &p) {
         p.bkx[0] = LO, p.blx[0] = 0.0;
         push(p, 36, {0, 3, FR, 0, 1, 2}, {-1e30, 1e30});
       },
       [](SolArrays &s) { s.slx[0] = 2.0, s.snx[1] = 1.0; },
       [](const Presolve &, const SolArrays &s) {
         EXPECT_EQ(s.snx[0], 2.0);
         EXPECT_EQ(s.slx[0], 0.0);
         EXPECT_EQ(s.snx[1], 0.0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LpData d(1, 3);
    Presolve p(d);
    ASSERT_TRUE(p.make());
    c.records(p);
    SolArrays s;
    prslvsolblock b{};
    s.attach(b, 1, 3, 1);
    c.reduced(s);
    ASSERT_EQ(postsolve(p, s, c.solsta), 0);
    c.check(p, s);
  }
}

// ---------------------------------------------------------------- truth on the table LPs

// The table LPs whose reductions are all undone here, with their hand-worked optima.
const auto &kTableLps = lyraxtest::kPresolveTable;

TEST(PostsolveTruth, TableLpsPostsolveToOptimalPairs) {
  for (const auto &t : kTableLps) {
    SCOPED_TRACE(t.file);
    LpData d;
    ASSERT_TRUE(readlp(std::string(LYRAX_TEST_DATA_DIR) + "/presolve/" + t.file + ".mps", d));
    Presolve p(d);
    ASSERT_EQ(p.run(), 0);
    ASSERT_TRUE(p.stat.prosta == 0 || p.stat.prosta == 1);
    SolArrays s;
    const double f = p.solvereduced(nullptr, nullptr, nullptr, &s);
    EXPECT_NEAR(f, t.optimum, 1e-7 * (1 + std::fabs(t.optimum)));
    ASSERT_EQ(postsolve(p, s), 0) << testing::PrintToString(p.rtypes());
    unreduce_restore(&p.par, p.obj);
    EXPECT_EQ(p.obj->numred, 0);
    EXPECT_EQ(p.bkx, d.bkx);
    EXPECT_EQ(p.obj->cfix, d.cfix);
    expect_optimal(d, s, t.optimum, 1e-7);
  }
}

// ---------------------------------------------------------------- basis mode

// An optimal basis of the reduced problem, found by the dual simplex, is replayed in basis mode
// and must come back as an optimal basis of the original problem: numcon basic items, a
// nonsingular basis matrix, nonbasic items at their bounds, values and duals feasible and
// complementary, the known optimum.

// The reduced problem as presolve left it: the rows that are not free and the columns that are
// not fixed, row objectives folded into the columns' costs.
struct Reduced {
  LpData d;
  std::vector<int32_t> rmap, cmap;
};

Reduced reducedlp(const Presolve &p) {
  const int32_t m = p.d.m, n = p.d.n;
  Reduced r;
  r.rmap.assign(m, -1), r.cmap.assign(n, -1);
  int32_t mr = 0, nr = 0;
  for (int32_t i = 0; i < m; i++)
    if (p.bkc[i] != LRX_BK_FR) r.rmap[i] = mr++;
  for (int32_t j = 0; j < n; j++)
    if (p.bkx[j] != LRX_BK_FX) r.cmap[j] = nr++;
  r.d = LpData(mr, nr);
  auto lo = [](double v) { return v <= -1e30 ? -kInf : v; };
  auto up = [](double v) { return v >= 1e30 ? kInf : v; };
  for (int32_t i = 0; i < m; i++) {
    const int32_t k = r.rmap[i];
    if (k < 0) continue;
    r.d.bkc[k] = p.bkc[i], r.d.blc[k] = lo(p.blc[i]), r.d.buc[k] = up(p.buc[i]);
  }
  const spmat *a = p.obj->acol;
  for (int32_t j = 0; j < n; j++) {
    const int32_t k = r.cmap[j];
    if (k < 0) continue;
    r.d.bkx[k] = p.bkx[j], r.d.blx[k] = lo(p.blx[j]), r.d.bux[k] = up(p.bux[j]);
    double c = p.cx[j];
    for (int64_t q = a->beg[j]; q < a->end[j]; q++) {
      const int32_t i = a->sub[q];
      if (r.rmap[i] < 0) continue;
      c += p.cc[i] * a->val[q];
      r.d.entry(r.rmap[i], k, a->val[q]);
    }
    r.d.c[k] = c;
  }
  return r;
}

// The reduced basic solution at full size, as the driver expands it: a removed row is free and
// basic with the dual of a free row, a removed column is fixed with its cost as reduced cost.
void expand(const Presolve &p, const Reduced &r, const DualBasis &f, SolArrays &s) {
  const int32_t m = p.d.m, n = p.d.n;
  prslvsolblock b{};
  s.attach(b, m, n, 1);
  for (int32_t i = 0; i < m; i++) {
    const int32_t k = r.rmap[i];
    if (k < 0) {
      s.skc[i] = LRX_SK_BAS, s.y[i] = -p.cc[i];
      continue;
    }
    s.skc[i] = f.skc[k], s.xc[i] = f.xc[k], s.y[i] = f.y[k] - p.cc[i], s.slc[i] = f.dc[k], s.suc[i] = f.suc[k];
  }
  for (int32_t j = 0; j < n; j++) {
    const int32_t k = r.cmap[j];
    if (k < 0) {
      s.skx[j] = LRX_SK_FIX, s.xx[j] = p.blx[j];
      s.slx[j] = std::max(p.cx[j], 0.0), s.sux[j] = std::max(-p.cx[j], 0.0);
      continue;
    }
    s.skx[j] = f.skx[k], s.xx[j] = f.xx[k], s.slx[j] = f.dx[k], s.sux[j] = f.sux[k];
  }
}

// Nonbasic items rest at the bound their key names, and the basis matrix (slack columns for
// basic rows, A's columns for basic variables) has full rank.
void expect_basis(const LpData &d, const SolArrays &s, const std::string &what) {
  const int32_t m = d.m, n = d.n;
  const double tol = 1e-7;
  auto atbound = [&](int32_t sk, int32_t bk, double lo, double up, double x, const char *kind, int32_t k) {
    if (sk == LRX_SK_LOW) EXPECT_NEAR(x, lo, tol * (1 + std::fabs(lo))) << what << kind << k;
    if (sk == LRX_SK_UPR) EXPECT_NEAR(x, up, tol * (1 + std::fabs(up))) << what << kind << k;
    if (sk == LRX_SK_FIX) EXPECT_EQ(bk, LRX_BK_FX) << what << kind << k;
    if (sk == LRX_SK_LOW || sk == LRX_SK_FIX) EXPECT_TRUE(usimplex_haslower(bk)) << what << kind << k;
    if (sk == LRX_SK_UPR) EXPECT_TRUE(usimplex_hasupper(bk)) << what << kind << k;
    EXPECT_TRUE(sk >= LRX_SK_BAS && sk <= LRX_SK_FIX) << what << kind << k << " key " << sk;
  };
  for (int32_t i = 0; i < m; i++) atbound(s.skc[i], d.bkc[i], d.blc[i], d.buc[i], s.xc[i], " row ", i);
  for (int32_t j = 0; j < n; j++) atbound(s.skx[j], d.bkx[j], d.blx[j], d.bux[j], s.xx[j], " col ", j);
  std::vector<double> B;
  int32_t p = 0;
  for (int32_t i = 0; i < m; i++)
    if (s.skc[i] == LRX_SK_BAS) {
      B.resize((size_t)(p + 1) * m, 0.0);
      B[(size_t)p * m + i] = -1.0, p++;
    }
  for (int32_t j = 0; j < n; j++)
    if (s.skx[j] == LRX_SK_BAS) {
      B.resize((size_t)(p + 1) * m, 0.0);
      for (auto [i, v] : d.cols[j]) B[(size_t)p * m + i] += v;
      p++;
    }
  ASSERT_EQ(p, m) << what;
  if (m == 0) return;
  std::vector<lapack_int> piv(m);
  ASSERT_EQ(LAPACKE_dgetrf(LAPACK_COL_MAJOR, m, m, B.data(), m, piv.data()), 0) << what << ": singular basis";
  double big = 0.0, small = INFINITY;
  for (int32_t k = 0; k < m; k++) {
    big = std::max(big, std::fabs(B[(size_t)k * m + k]));
    small = std::min(small, std::fabs(B[(size_t)k * m + k]));
  }
  EXPECT_GT(small, 1e-11 * big) << what << ": numerically singular basis";
}

// Presolve d, solve the reduced problem by the dual simplex, postsolve its basis and check it.
void basistruth(const LpData &d, double optimum, const std::string &what) {
  Presolve p(d);
  ASSERT_EQ(p.run(), 0) << what;
  ASSERT_TRUE(p.stat.prosta == 0 || p.stat.prosta == 1) << what;
  const Reduced r = reducedlp(p);
  DualRun run;
  SolArrays s;
  if (r.d.m > 0 && r.d.n > 0) {
    run.start(r.d);
    run.optimize();
    ASSERT_EQ(run.solsta, 1) << what << ": the dual simplex on the reduced problem";
  } else {
    run.f.load(r.d);
    for (int32_t k = 0; k < r.d.n; k++) {
      // No rows: each column at the bound its cost points to.
      const double c = r.d.c[k];
      run.f.skx[k] = c >= 0 ? LRX_SK_LOW : LRX_SK_UPR;
      run.f.xx[k] = c >= 0 ? r.d.blx[k] : r.d.bux[k];
      run.f.dx[k] = std::max(c, 0.0), run.f.sux[k] = std::max(-c, 0.0);
    }
  }
  expand(p, r, run.f, s);
  ASSERT_EQ(postsolv_postsolvebasis(&p.par, p.obj, &p.stat, 0, 1, s.skc.data(), s.skx.data(), s.xc.data(),
                                    s.xx.data(), s.y.data(), s.slc.data(), s.suc.data(), s.slx.data(),
                                    s.sux.data()),
            0)
      << what << " " << testing::PrintToString(p.rtypes());
  EXPECT_EQ(p.stat.runs[9], 1);
  unreduce_restore(&p.par, p.obj);
  expect_optimal_basic(d, s.skc, s.skx, s.xc, s.xx, s.y, s.slc, s.suc, s.slx, s.sux, optimum, what.c_str());
  expect_basis(d, s, what);
}

// Hand-pushed records in basis mode. Dropped and fixed sides (kinds 2, 3, 9, 10) change no key but
// put a nonbasic row at the side that comes back; a basic row stays basic. States that no basis
// can hand in return 24 and stop the replay: a cone record, a singleton row whose column was
// fixed by its own bounds, a forcing row that enters with a dual.
TEST(PostsolveBasis, HandPushedRecords) {
  struct Case {
    const char *name;
    std::function<void(Presolve &)> records;
    std::function<void(SolArrays &)> reduced;
    int32_t result;
    std::function<void(const SolArrays &)> check;
  } cases[] = {
      {"sides",
       [](Presolve &p) {
         push(p, 2, {0}, {0.0});
         push(p, 3, {1}, {4.0});
         push(p, 9, {2, RA}, {5.0});
         push(p, 10, {3, RA}, {-1.0});
       },
       [](SolArrays &s) {
         s.skc = {LRX_SK_BAS, LRX_SK_LOW, LRX_SK_BAS, LRX_SK_FIX};
         s.skx = {LRX_SK_BAS, LRX_SK_BAS, LRX_SK_LOW};
       },
       0,
       [](const SolArrays &s) {
         EXPECT_EQ(s.skc, (std::vector<int32_t>{LRX_SK_BAS, LRX_SK_LOW, LRX_SK_BAS, LRX_SK_UPR}));
         EXPECT_EQ(s.skx, (std::vector<int32_t>{LRX_SK_BAS, LRX_SK_BAS, LRX_SK_LOW}));
       }},
      {"cone record",
       [](Presolve &p) {
         push(p, 1, {0, LO, 0}, {1.0, 0.0, 2.0});
         push(p, 36, {0, 2, LO, 0, 1}, {0.0, 1e30});
       },
       [](SolArrays &) {}, 24, [](const SolArrays &s) { EXPECT_EQ(s.y[0], 0.0); }},
      {"singleton on a fixed column",
       [](Presolve &p) { push(p, 4, {0, 0, LO, LO, FX}, {1.0, 1e30, 2.0, 2.0, 1.0, 0.0}); },
       [](SolArrays &s) { s.skx[0] = LRX_SK_FIX; }, 24, [](const SolArrays &) {}},
      {"forcing row with a dual",
       [](Presolve &p) { push(p, 5, {1, 1, 0, LO, 0, 1, LO, 0}, {0.0, 1.0, 1e30, 0.0, 1.0, 1.0}); },
       [](SolArrays &s) { s.y[0] = 0.5; }, 24, [](const SolArrays &) {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LpData d(4, 3);
    for (int32_t i = 0; i < 4; i++) d.row(i, FR, 0.0, 0.0);
    Presolve p(d);
    ASSERT_TRUE(p.make());
    c.records(p);
    SolArrays s;
    prslvsolblock b{};
    s.attach(b, 4, 3, 1);
    c.reduced(s);
    EXPECT_EQ(postsolvebasis(p, s), c.result);
    c.check(s);
  }
}

// A fixed square block: x0 + x1 = 3 and x0 - x1 = -1 fixed at x = (1, 2), costs (1, 3). The rows
// come back fixed at their sides and the columns basic, with duals y = B^-T c = (2, -1) that give
// both columns a zero reduced cost. A singular block (x0 + x1 twice) returns 10 with the columns
// left superbasic. Solution mode ends alike with superbasic columns.
TEST(PostsolveBasis, FixedBlock) {
  for (int32_t singular : {0, 1}) {
    for (int32_t basis : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "singular " << singular << " basis " << basis);
      LpData d(2, 2);
      d.row(0, FR, 0.0, 0.0), d.row(1, FR, 0.0, 0.0);
      d.var(0, FX, 1.0, 1.0, 1.0), d.var(1, FX, 2.0, 2.0, 3.0);
      Presolve p(d);
      ASSERT_TRUE(p.make());
      const double a11 = singular ? 1.0 : -1.0;
      push(p, 7, {2, 0, FX, 1, FX, 0, RA, 2, 1, RA, 2, 0, 1, 0, 1},
           {3.0, -1.0, 0.0, 10.0, 1.0, 0.0, 10.0, 2.0, 1.0, 1.0, 1.0, a11});
      SolArrays s;
      prslvsolblock b{};
      s.attach(b, 2, 2, 1);
      s.skc = {LRX_SK_BAS, LRX_SK_BAS}, s.skx = {LRX_SK_FIX, LRX_SK_FIX};
      s.xx = {1.0, 2.0}, s.slx = {1.0, 3.0};
      const int32_t r = basis ? postsolvebasis(p, s) : postsolve(p, s);
      if (singular) {
        EXPECT_EQ(r, 10);
        EXPECT_EQ(s.skx, (std::vector<int32_t>{LRX_SK_SUPBAS, LRX_SK_SUPBAS}));
        continue;
      }
      ASSERT_EQ(r, 0);
      const int32_t col = basis ? LRX_SK_BAS : LRX_SK_SUPBAS;
      EXPECT_EQ(s.skc, (std::vector<int32_t>{LRX_SK_FIX, LRX_SK_FIX}));
      EXPECT_EQ(s.skx, (std::vector<int32_t>{col, col}));
      EXPECT_NEAR(s.y[0], 2.0, 1e-12);
      EXPECT_NEAR(s.y[1], -1.0, 1e-12);
      EXPECT_EQ(s.xc, (std::vector<double>{3.0, -1.0}));
      EXPECT_EQ(s.slc[0], 2.0);
      EXPECT_EQ(s.suc[1], 1.0);
      for (int32_t j = 0; j < 2; j++) EXPECT_TRUE(s.slx[j] == 0.0 && s.sux[j] == 0.0) << j;
    }
  }
}

// The table LPs of presolve, each holding the records of one family of reductions.
TEST(PostsolveBasis, TableLpsGiveOptimalBases) {
  for (const auto &t : kTableLps) {
    LpData d;
    ASSERT_TRUE(readlp(std::string(LYRAX_TEST_DATA_DIR) + "/presolve/" + t.file + ".mps", d));
    basistruth(d, t.optimum, t.file);
  }
}

// Netlib LPs whose stacks hold most kinds presolve records on real data. (On etamacro the dual
// simplex leaves a row 7e-8 dual infeasible, within its tolerance, and the singleton column of
// that row takes it back divided by its coefficient 0.01: past this test's fixed 1e-7.)
TEST(PostsolveBasis, NetlibLpsGiveOptimalBases) {
  const struct {
    const char *name;
    double optimum;
  } lps[] = {{"afiro", -464.7531428571}, {"sc50a", -64.575077059}, {"adlittle", 225494.96316},
             {"blend", -30.812149846}, {"share2b", -415.73224074}, {"kb2", -1749.9001299},
             {"scfxm2", 36660.261565}, {"standata", 1257.6995}, {"stair", -251.26695119},
             {"tuff", 0.29214776509}, {"agg2", -20239252.356}, {"cycle", -5.2263930249}, {"scagr25", -14753433.061},
             {"degen2", -1435.178}, {"ship04s", 1798714.7004}, {"israel", -896644.82186}, {"brandy", 1518.5098965},
             {"capri", 2690.0129138}, {"boeing1", -335.21356751}, {"lotfi", -25.264706062}, {"e226", -11.638929066},
             {"grow7", -47787811.815}, {"sctap1", 1412.25}, {"scsd1", 8.6666666743}, {"bandm", -158.62801845},
             {"beaconfd", 33592.485807}, {"seba", 15711.6}, {"stocfor1", -41131.976219}};
  for (const auto &t : lps) {
    const std::string path = lyraxtest::shared_data((std::string("netlib/") + t.name + ".mps.gz").c_str());
    if (!lyraxtest::file_exists(path)) GTEST_SKIP() << "the Netlib files are not in ../shared/data";
    LpData d;
    ASSERT_TRUE(readlp(path, d, true)) << t.name;
    basistruth(d, t.optimum, t.name);
  }
}


}  // namespace

namespace {

// Duplicate columns: y = 2 x in both rows of 1 <= x + 2 y <= 10 with x, y >= 0. Costs 1 and 2
// merge them; cost 3 for y fixes y at 0; a free x beside y = x with costs 1 and 0 proves dual
// infeasibility by lowering x. Feasible cases postsolve to an optimal pair.
TEST(DupVarStep, MergeFixAndRay) {
  struct Case {
    double cy, ratio;
    int32_t bkx0;
    int32_t rtype, prosta;
  } cases[] = {{2.0, 2.0, LO, 16, 0}, {3.0, 2.0, LO, 11, 0}, {0.0, 1.0, FR, 0, 5}};
  // The same cases as two columns over two rows, and as two column singletons of one row.
  for (const Case &c : cases) for (int32_t single : {0, 1}) {
    SCOPED_TRACE(testing::Message() << c.cy << " single " << single);
    LpData d(2 - single, 2);
    d.row(0, LO, 1.0, 0.0);
    if (!single) d.row(1, UP, 0.0, 10.0);
    d.var(0, c.bkx0, 0.0, 0.0, 1.0);
    d.var(1, LO, 0.0, 0.0, c.cy);
    for (int32_t i = 0; i < 2 - single; i++) d.entry(i, 0, 1.0), d.entry(i, 1, c.ratio);
    Presolve p(d);
    ASSERT_EQ(p.setup(false), 0);
    p.arrays();
    if (single) {
      const int32_t cols[] = {0, 1};
      const double coef[] = {1.0, c.ratio};
      int32_t removed = -1;
      ASSERT_EQ(dupvar_rowsingletons(&p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(),
                                     p.varislinear.data(), p.connz.data(), p.varnz.data(), p.ncilax.data(),
                                     p.nciuax.data(), p.lax.data(), p.uax.data(), 2, cols, coef, &removed, &p.lists,
                                     p.buf),
                0);
      EXPECT_EQ(removed, c.prosta ? 0 : 1);
    } else {
      ASSERT_EQ(dupvar_duplicatevars(&p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(),
                                     p.varislinear.data(), p.connz.data(), p.varnz.data(), p.ncilax.data(),
                                     p.nciuax.data(), p.lax.data(), p.uax.data(), &p.lists, p.buf),
                0);
    }
    EXPECT_EQ(p.stat.prosta, c.prosta);
    p.checks();
    if (c.prosta == 5) {
      expect_ray_prslv(p, p.sol.itr);
      EXPECT_LT(p.itr.xx[0], 0.0);
      continue;
    }
    EXPECT_EQ(p.rtypes(), std::vector<int32_t>{c.rtype});
    // The merge keeps either column (equal normalized costs sort in either order); the fix takes y.
    EXPECT_TRUE((p.bkx[0] == FX) != (p.bkx[1] == FX));
    if (c.rtype == 11) EXPECT_EQ(p.bkx[1], FX);
    SolArrays s;
    const double f = p.solvereduced(nullptr, nullptr, nullptr, &s);
    EXPECT_NEAR(f, 1.0, 1e-7);
    ASSERT_EQ(postsolve(p, s), 0);
    unreduce_restore(&p.par, p.obj);
    expect_optimal(d, s, 1.0, 1e-7);
  }
}

}  // namespace

namespace {

// Runs the duplicate-constraint step alone on the problem as given, with the entries of every
// row stored in reverse column order when asked.
void dupcons(Presolve &p, bool reversed) {
  ASSERT_EQ(p.setup(false), 0);
  p.arrays();
  for (int32_t i = 0; reversed && i < p.d.m; i++) {
    std::reverse(p.acolt->sub + p.acolt->beg[i], p.acolt->sub + p.acolt->end[i]);
    std::reverse(p.acolt->val + p.acolt->beg[i], p.acolt->val + p.acolt->end[i]);
  }
  ASSERT_EQ(dupcon_duplicatecons(&p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(), p.varislinear.data(),
                                 p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(),
                                 p.uax.data(), &p.lists, p.buf),
            0);
}

// A duplicate search the presolve loop skips still orders its vectors: the matrix is left as a
// search that finds nothing leaves it. Three rows and three columns, no two parallel, with every
// column stored in decreasing row order and every row in decreasing column order; the skipped
// search and the full one, each on its own copy, leave the same entries in the same places, all
// in order, and reduce nothing.
TEST(DupSearchOrder, SkippedSearchOrdersAsAnEmptySearch) {
  const double a[3][3] = {{1.0, 2.0, 3.0}, {4.0, 1.0, 5.0}, {2.0, 7.0, 1.0}};
  LpData d(3, 3);
  d.row(0, LO, 1.0, 0.0);
  d.row(1, UP, 0.0, 10.0);
  d.row(2, RA, 0.0, 20.0);
  for (int32_t j = 0; j < 3; j++) d.var(j, LO, 0.0, 0.0, 1.0 + j);
  for (int32_t i = 2; i >= 0; i--)
    for (int32_t j = 0; j < 3; j++) d.entry(i, j, a[i][j]);
  for (const bool rows : {false, true}) {
    SCOPED_TRACE(rows ? "rows" : "columns");
    Presolve skipped(d), full(d);
    for (Presolve *p : {&skipped, &full}) {
      ASSERT_EQ(p->setup(false), 0);
      p->arrays();
      for (int32_t i = 0; i < d.m; i++) {
        std::reverse(p->acolt->sub + p->acolt->beg[i], p->acolt->sub + p->acolt->end[i]);
        std::reverse(p->acolt->val + p->acolt->beg[i], p->acolt->val + p->acolt->end[i]);
      }
    }
    if (rows) {
      dupcon_orderrows(&skipped.par, skipped.obj, &skipped.stat, skipped.acolt, skipped.conislinear.data(),
                       skipped.varislinear.data(), skipped.connz.data(), skipped.varnz.data(), skipped.buf);
      ASSERT_EQ(dupcon_duplicatecons(&full.par, full.obj, &full.sol, &full.stat, full.acolt, full.conislinear.data(),
                                     full.varislinear.data(), full.connz.data(), full.varnz.data(),
                                     full.ncilax.data(), full.nciuax.data(), full.lax.data(), full.uax.data(),
                                     &full.lists, full.buf),
                0);
    } else {
      dupvar_ordercolumns(&skipped.par, skipped.obj, &skipped.stat, skipped.varislinear.data(),
                          skipped.varnz.data(), skipped.buf);
      ASSERT_EQ(dupvar_duplicatevars(&full.par, full.obj, &full.sol, &full.stat, full.acolt, full.conislinear.data(),
                                     full.varislinear.data(), full.connz.data(), full.varnz.data(),
                                     full.ncilax.data(), full.nciuax.data(), full.lax.data(), full.uax.data(),
                                     &full.lists, full.buf),
                0);
    }
    EXPECT_TRUE(full.rtypes().empty());
    EXPECT_EQ(full.stat.prosta, 0);
    const spmat *x = rows ? skipped.acolt : skipped.acol, *y = rows ? full.acolt : full.acol;
    for (int32_t k = 0; k < 3; k++) {
      ASSERT_EQ(x->end[k] - x->beg[k], 3);
      ASSERT_EQ(y->beg[k], x->beg[k]);
      ASSERT_EQ(y->end[k], x->end[k]);
      for (int64_t q = x->beg[k]; q < x->end[k]; q++) {
        const int32_t s = x->sub[q];
        EXPECT_EQ(s, (int32_t)(q - x->beg[k]));
        EXPECT_EQ(y->sub[q], s);
        EXPECT_EQ(x->val[q], rows ? a[k][s] : a[s][k]);
        EXPECT_EQ(y->val[q], x->val[q]);
      }
    }
  }
}

// Parallel rows over x, y >= 0: the tightest sides merge into one row, the rows they imply go
// (an equality with the singleton z that stands for its slack goes with z), and disjoint sides
// prove the problem infeasible. Each reduced problem postsolves to an optimal pair. Rows stored
// out of column order group as sorted ones.
TEST(DupConStep, MergeDropEliminateAndInfeasible) {
  struct Row {
    int32_t bk;
    double lo, up, a, z;  // sides, coefficient of x and y, coefficient of z
  };
  struct Case {
    const char *name;
    std::vector<Row> rows;
    double cx, cy, cz;
    std::vector<int32_t> rtypes;
    int32_t dropped, prosta;
    double optimum;
  } cases[] = {
      // x + y >= 1 and 2x + 2y <= 6 become 1 <= x + y <= 3; the optimum lies on either side.
      {"merge at lower", {{LO, 1, 0, 1, 0}, {UP, 0, 6, 2, 0}}, 1, 2, 0, {18}, 0, 0, 1.0},
      {"merge at upper", {{LO, 1, 0, 1, 0}, {UP, 0, 6, 2, 0}}, -1, -2, 0, {18}, 0, 0, -6.0},
      // Lower sides 1, 2 and 0 of x + y: only the second row stays.
      {"drop weaker", {{LO, 1, 0, 1, 0}, {LO, 4, 0, 2, 0}, {LO, 0, 0, 3, 0}}, 1, 2, 0, {1, 1}, 2, 0, 2.0},
      // x + y + z = 4 with z in [0, 10] allows every x + y in [1, 3].
      {"eliminate with slack",
       {{FX, 4, 4, 1, 1}, {UP, 0, 3, 1, 0}, {LO, 1, 0, 1, 0}},
       1,
       2,
       0.5,
       {8, 18},
       0,
       0,
       2.5},
      {"disjoint", {{LO, 3, 0, 1, 0}, {UP, 0, 2, 2, 0}}, 1, 2, 0, {}, 0, LRX_PRO_STA_PRIM_INFEAS, 0.0},
      // x + y = 2 twice: no row may go with a slack, but the first implies both sides of the second.
      {"implied equality", {{FX, 2, 2, 1, 0}, {FX, 4, 4, 2, 0}}, 1, 2, 0, {1}, 0, 0, 2.0},
      // With right-hand sides 2 and 3 the sides are not implied and nothing changes.
      {"conflicting equalities", {{FX, 2, 2, 1, 0}, {FX, 6, 6, 2, 0}}, 1, 2, 0, {}, 0, 0, NAN},
  };
  for (const Case &c : cases)
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (reversed ? " reversed" : ""));
      const int32_t m = (int32_t)c.rows.size();
      LpData d(m, 3);
      d.var(0, LO, 0.0, 0.0, c.cx);
      d.var(1, LO, 0.0, 0.0, c.cy);
      d.var(2, RA, 0.0, 10.0, c.cz);
      for (int32_t i = 0; i < m; i++) {
        const Row &r = c.rows[i];
        d.row(i, r.bk, r.lo, r.up);
        d.entry(i, 0, r.a), d.entry(i, 1, r.a);
        if (r.z != 0) d.entry(i, 2, r.z);
      }
      if (c.cz == 0) d.var(2, FX, 0.0, 0.0, 0.0);
      Presolve p(d);
      dupcons(p, reversed);
      EXPECT_EQ(p.stat.prosta, c.prosta);
      if (c.prosta) {
        expect_farkas_prslv(p);
        continue;
      }
      p.checks();
      EXPECT_EQ(p.rtypes(), c.rtypes);
      EXPECT_EQ(p.stat.numdupcondrop, c.dropped);
      if (std::isnan(c.optimum)) continue;
      if (c.rtypes.back() == 18) {
        // The kept row carries both sides of x + y.
        int32_t kept = -1;
        for (int32_t i = 0; i < m; i++)
          if (p.bkc[i] != FR) kept = kept < 0 ? i : m;
        ASSERT_TRUE(kept >= 0 && kept < m);
        EXPECT_EQ(p.bkc[kept], RA);
        EXPECT_NEAR(p.blc[kept] / c.rows[kept].a, 1.0, 1e-12);
        EXPECT_NEAR(p.buc[kept] / c.rows[kept].a, 3.0, 1e-12);
      }
      SolArrays s;
      const double f = p.solvereduced(nullptr, nullptr, nullptr, &s);
      EXPECT_NEAR(f, c.optimum, 1e-7);
      ASSERT_EQ(postsolve(p, s), 0);
      unreduce_restore(&p.par, p.obj);
      expect_optimal(d, s, c.optimum, 1e-7);
    }
}

}  // namespace

namespace {

// The dependency step alone on x + y = 2 beside a multiple 2x + 2y = 2 h, x, y in [0, 5], with
// costs 1 and 2: an equal right-hand side (h = 2) removes one row and postsolves to the optimum
// 2; h = 3 proves infeasibility with a Farkas certificate of y = +1 and -1 on the two rows and
// removes nothing, also when memory runs out on the way (then the step fails with 1).
TEST(LinDepStep, RedundantAndConflictingEqualities) {
  for (double h : {2.0, 3.0}) {
    SCOPED_TRACE(h);
    LpData d(2, 2);
    d.row(0, FX, 2.0, 2.0);
    d.row(1, FX, 2 * h, 2 * h);
    d.var(0, RA, 0.0, 5.0, 1.0);
    d.var(1, RA, 0.0, 5.0, 2.0);
    for (int32_t j = 0; j < 2; j++) d.entry(0, j, 1.0), d.entry(1, j, 2.0);
    for (int64_t k = 1;; k++) {
      SCOPED_TRACE(k);
      FailAlloc fa;
      Presolve p(d, &fa);
      ASSERT_EQ(p.setup(false), 0);
      p.arrays();
      fa.fail_at = fa.count + k;
      const int32_t r = linblk_check(&p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(),
                                     p.varislinear.data(), p.connz.data(), p.varnz.data(), &p.lists, p.buf);
      const bool failed = fa.failed;
      fa.fail_at = 0;
      EXPECT_EQ(p.stat.numlindeprun, 1);
      if (h == 3.0) {
        // Either the certificate or a failure; never a removed row.
        EXPECT_EQ(p.bkc, (std::vector<int32_t>{FX, FX}));
        EXPECT_EQ(p.stat.numlindep, 0);
        if (!failed) {
          ASSERT_EQ(r, 0);
          expect_farkas_prslv(p);
          EXPECT_EQ(std::fabs(p.itr.y[0]) + std::fabs(p.itr.y[1]) > 0, true);
        } else {
          EXPECT_TRUE(r == 0 || r == 1) << r;
          EXPECT_TRUE(p.stat.prosta == 0 || p.stat.prosta == LRX_PRO_STA_PRIM_INFEAS);
        }
      } else if (!failed) {
        ASSERT_EQ(r, 0);
        EXPECT_EQ(p.stat.prosta, 0);
        EXPECT_EQ(p.stat.numlindep, 1);
        EXPECT_EQ(p.rtypes(), std::vector<int32_t>{1});
        p.checks();
        SolArrays s;
        EXPECT_NEAR(p.solvereduced(nullptr, nullptr, nullptr, &s), 2.0, 1e-7);
        ASSERT_EQ(postsolve(p, s), 0);
        unreduce_restore(&p.par, p.obj);
        expect_optimal(d, s, 2.0, 1e-7);
      }
      if (!failed) break;
    }
  }
}

// With duals kept up to date, the dual of the removed row passes onto the row it depends on: A'y
// stays, the removed row's y is -cc, and the kept equality's bound duals follow its y.
TEST(LinDepStep, DualsPassOnToTheRowsKept) {
  LpData d(3, 3);
  d.row(0, FX, 2.0, 2.0, 0.5);
  d.row(1, FX, 4.0, 4.0);
  d.row(2, FX, 1.0, 1.0);
  for (int32_t j = 0; j < 3; j++) d.var(j, RA, 0.0, 5.0, 1.0);
  for (int32_t j = 0; j < 2; j++) d.entry(0, j, 1.0), d.entry(1, j, 2.0);
  d.entry(2, 1, 1.0), d.entry(2, 2, 1.0);
  Presolve p(d);
  p.par.updatedual = 1;
  ASSERT_EQ(p.setup(false), 0);
  p.arrays();
  p.itr.y = {1.0, 2.0, 3.0};
  auto aty = [&]() {
    std::vector<double> v(3, 0.0);
    for (int32_t j = 0; j < 3; j++)
      for (auto [i, a] : d.cols[j])
        if (p.bkc[i] != FR) v[j] += a * p.itr.y[i];
    return v;
  };
  const std::vector<double> before = aty();
  ASSERT_EQ(linblk_check(&p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(), p.varislinear.data(),
                         p.connz.data(), p.varnz.data(), &p.lists, p.buf),
            0);
  ASSERT_EQ(p.stat.numlindep, 1);
  const int32_t gone = p.bkc[0] == FR ? 0 : 1, kept = 1 - gone;
  ASSERT_EQ(p.bkc[gone], FR);
  EXPECT_EQ(p.bkc[2], FX);
  const std::vector<double> after = aty();
  for (int32_t j = 0; j < 3; j++) EXPECT_NEAR(after[j], before[j], 1e-12) << j;
  EXPECT_NEAR(p.itr.y[2], 3.0, 1e-12);
  EXPECT_NEAR(p.itr.y[gone], -d.cc[gone], 1e-12);
  EXPECT_NEAR(p.itr.slc[kept] - p.itr.suc[kept], p.itr.y[kept] + d.cc[kept], 1e-12);
}

// A removal the primitive declines is not counted: with free columns and kept row duals of 1, no
// dependent row may go without making a reduced cost infeasible.
TEST(LinDepStep, DeclinedRemovalIsNotCounted) {
  LpData d(2, 2);
  d.row(0, FX, 2.0, 2.0);
  d.row(1, FX, 4.0, 4.0);
  for (int32_t j = 0; j < 2; j++) d.var(j, FR, 0.0, 0.0, 0.0), d.entry(0, j, 1.0), d.entry(1, j, 2.0);
  Presolve p(d);
  p.par.keepdual = 1;
  ASSERT_EQ(p.setup(false), 0);
  p.arrays();
  p.itr.slc = {1.0, 1.0};
  ASSERT_EQ(linblk_check(&p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(), p.varislinear.data(),
                         p.connz.data(), p.varnz.data(), &p.lists, p.buf),
            0);
  EXPECT_EQ(p.stat.prosta, 0);
  EXPECT_EQ(p.bkc, (std::vector<int32_t>{FX, FX}));
  EXPECT_EQ(p.stat.numlindep, 0);
}

}  // namespace
