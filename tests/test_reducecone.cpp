// The cone pass of presolve: its classification and its member rotations
// called directly on small problems (each ending with the object's debug
// checks, certificates checked by arithmetic), and a table of cone problems
// run through "Reduce" whose optimum before and after presolve comes from an
// independent conic solver.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/conicws.h"
#include "prslv/postsolv.h"
#include "prslv/prselim.h"
#include "support/prslvfix.h"

using namespace lyraxtest;

namespace {

constexpr int32_t LO = LRX_BK_LO, UP = LRX_BK_UP, FX = LRX_BK_FX, FR = LRX_BK_FR, RA = LRX_BK_RA;

// Object made and pass arrays computed from the problem; the cones attached and their members
// marked as not linear.
void ready(Presolve &p, Cones &cones) {
  ASSERT_EQ(p.setup(false), 0);
  p.arrays();
  cones.attach(p.obj);
  for (int32_t j : cones.sub) p.varislinear[j] = 0;
  for (size_t k = 0; k < cones.beg.size(); k++)
    if (cones.type[k] == LRX_CT_QUAD)
      for (int32_t q = cones.beg[k]; q < cones.end[k]; q++) p.lists.quadcone[cones.sub[q]] = (int32_t)k;
}

int32_t conepass(Presolve &p) {
  return checkpro_cones(&p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(), p.varislinear.data(),
                        p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(), p.uax.data(),
                        &p.lists, p.buf);
}

bool has(const std::vector<int32_t> &v, int32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

int32_t postsolve(Presolve &p, SolArrays &s, int32_t solsta) {
  return postsolv_postsolve(&p.par, p.obj, &p.stat, 0, solsta, s.skc.data(), s.skx.data(), s.xc.data(), s.xx.data(),
                            s.y.data(), s.slc.data(), s.suc.data(), s.slx.data(), s.sux.data(), s.snx.data());
}

// A point of the reduced problem (values xx, row activities from the reduced matrix) postsolved
// as a primal solution; returns it over the original variables.
std::vector<double> postsolvepoint(Presolve &p, const std::vector<double> &xr) {
  const int32_t m = p.d.m, n = p.d.n;
  SolArrays s;
  prslvsolblock b{};
  s.attach(b, m, n, 1);
  s.xx = xr;
  for (int32_t i = 0; i < m; i++)
    for (int64_t q = p.acolt->beg[i]; q < p.acolt->end[i]; q++) s.xc[i] += p.acolt->val[q] * xr[p.acolt->sub[q]];
  for (int32_t j = 0; j < n; j++) s.skx[j] = LRX_SK_SUPBAS;
  EXPECT_EQ(postsolve(p, s, 9), 0);
  // The activities postsolve gives the rows are those of the original matrix at the point.
  for (int32_t i = 0; i < m; i++) {
    double a = 0.0;
    for (int32_t j = 0; j < n; j++)
      for (auto [r, v] : p.d.cols[j])
        if (r == i) a += v * s.xx[j];
    EXPECT_NEAR(s.xc[i], a, 1e-12) << "row " << i;
  }
  return s.xx;
}
double dot(const std::vector<double> &a, const std::vector<double> &b) {
  double s = 0.0;
  for (size_t q = 0; q < a.size(); q++) s += a[q] * b[q];
  return s;
}

// ---------------------------------------------------------------- classification

// One cone problem per case through the pass: the problem status, rtypes that must be on the
// stack, and what the case checks beyond the certificates.
TEST(ReduceConePass, Classification) {
  struct Case {
    const char *name;
    std::function<void(LpData &, Cones &)> build;
    int32_t prosta;
    std::vector<int32_t> rtypes;
    std::function<void(const Presolve &, const Cones &)> check;
  };
  auto nothing = [](const Presolve &, const Cones &) {};
  auto gone = [](const Presolve &, const Cones &c) { EXPECT_EQ(c.end[0], c.beg[0]); };
  const Case cases[] = {
      {"head upper bound -1e-5",
       [](LpData &d, Cones &c) {
         d.var(0, UP, 0, -1e-5, 0.0);
         d.entry(0, 1, 1.0);
         c.add(0, {0, 1});
       },
       4, {}, [](const Presolve &p, const Cones &) { EXPECT_EQ(p.itr.skx[0], LRX_SK_INF); }},
      {"head [0, 0] forces the tail",
       [](LpData &d, Cones &c) {
         d.var(0, FX, 0.0, 0.0, 0.0);
         d.var(1, RA, -1.0, 1.0, 1.0);
         d.var(2, RA, -1.0, 1.0, 0.0);
         d.entry(0, 1, 1.0), d.entry(0, 2, 1.0);
         c.add(0, {0, 1, 2});
       },
       0, {41},
       [](const Presolve &p, const Cones &c) {
         EXPECT_EQ(c.end[0], c.beg[0]);
         for (int32_t j = 0; j < 3; j++) EXPECT_TRUE(p.bkx[j] == FX && p.blx[j] == 0.0 && p.bux[j] == 0.0) << j;
       }},
      {"head [2, inf) over a tail in [-1, 1] is redundant",
       [](LpData &d, Cones &c) {
         d.var(0, LO, 2.0, 0, 1.0);
         d.var(1, RA, -1.0, 1.0, 0.0);
         d.var(2, RA, -1.0, 1.0, 0.0);
         d.entry(0, 1, 1.0), d.entry(0, 2, 1.0);
         c.add(0, {0, 1, 2});
       },
       0, {36},
       [](const Presolve &p, const Cones &c) {
         EXPECT_EQ(c.end[0], c.beg[0]);
         EXPECT_TRUE(p.bkx[0] == LO && p.blx[0] == 2.0);
         EXPECT_EQ(p.varislinear[1], 1);
       }},
      {"head fixed at 5, tail member at 3: singleton",
       [](LpData &d, Cones &c) {
         d.var(0, FX, 5.0, 5.0, 0.0);
         d.var(1, FX, 3.0, 3.0, 0.0);
         d.var(2, UP, 0, 3.5, 0.0);
         d.entry(0, 2, 1.0);
         c.add(0, {0, 1, 2});
       },
       0, {39},
       [](const Presolve &p, const Cones &) { EXPECT_TRUE(p.bkx[2] == RA && p.blx[2] == -4.0 && p.bux[2] == 3.5); }},
      {"head fixed at 3 below a tail member fixed at 4",
       [](LpData &d, Cones &c) {
         d.var(0, FX, 3.0, 3.0, 0.0);
         d.var(1, FX, 4.0, 4.0, 0.0);
         d.entry(0, 2, 1.0);
         c.add(0, {0, 1, 2});
       },
       4, {}, nothing},
      {"free empty head with cost -1",
       [](LpData &d, Cones &c) {
         d.var(0, FR, 0, 0, -1.0);
         d.entry(0, 1, 1.0);
         c.add(0, {0, 1});
       },
       5, {}, [](const Presolve &p, const Cones &) { EXPECT_EQ(p.itr.xx[0], 1.0); }},
      {"head rises with an empty tail member of lower cost",
       [](LpData &d, Cones &c) {
         d.var(0, LO, 1.0, 0, 1.0);
         d.var(1, FR, 0, 0, -2.0);
         d.entry(0, 2, 1.0);
         c.add(0, {0, 1, 2});
       },
       5, {}, nothing},
      {"head lower bound -1 is dropped",
       [](LpData &d, Cones &c) {
         d.var(0, LO, -1.0, 0, 1.0);
         d.entry(0, 0, 1.0), d.entry(0, 1, 1.0);
         c.add(0, {0, 1});
       },
       0, {}, [](const Presolve &p, const Cones &) { EXPECT_EQ(p.bkx[0], FR); }},
      {"empty head with an upper bound and cost -1 goes there",
       [](LpData &d, Cones &c) {
         d.var(0, UP, 0, 3.0, -1.0);
         d.var(1, RA, -1.0, 1.0, 0.0);
         d.entry(0, 1, 1.0), d.entry(0, 2, 1.0);
         c.add(0, {0, 1, 2});
       },
       0, {12}, [](const Presolve &p, const Cones &) { EXPECT_TRUE(p.bkx[0] == FX && p.blx[0] == 3.0); }},
      {"rotated: x1 fixed at 2, x2 empty, free and costless",
       [](LpData &d, Cones &c) {
         d.var(0, FX, 2.0, 2.0, 0.0);
         d.entry(0, 2, 1.0);
         c.add(1, {0, 1, 2});
       },
       0, {37}, [](const Presolve &p, const Cones &) { EXPECT_TRUE(p.bkx[1] == FX && p.blx[1] == 0.0); }},
      {"rotated: both heads empty and free with cost -1",
       [](LpData &d, Cones &c) {
         d.var(0, FR, 0, 0, -1.0);
         d.var(1, FR, 0, 0, -1.0);
         c.add(1, {0, 1});
       },
       5, {}, nothing},
      {"rotated: a tail in [-3, -2] above heads at most 1",
       [](LpData &d, Cones &c) {
         d.var(0, RA, 0.0, 1.0, 0.0);
         d.var(1, RA, 0.0, 1.0, 0.0);
         d.var(2, RA, -3.0, -2.0, 0.0);
         d.entry(0, 0, 1.0), d.entry(0, 1, 1.0);
         c.add(1, {0, 1, 2});
       },
       4, {}, nothing},
      {"rotated: empty head with an upper bound and no cost goes there",
       [](LpData &d, Cones &c) {
         d.var(0, UP, 0, 2.0, 0.0);
         d.entry(0, 1, 1.0), d.entry(0, 2, 1.0);
         c.add(1, {0, 1, 2});
       },
       0, {12}, [](const Presolve &p, const Cones &) { EXPECT_TRUE(p.bkx[0] == FX && p.blx[0] == 2.0); }},
      {"rotated forcing: 2 x0 x1 >= 4 with x0 <= 1, x1 <= 2, x2 >= 2",
       [](LpData &d, Cones &c) {
         d.var(0, RA, 0.0, 1.0, 1.0);
         d.var(1, RA, 0.0, 2.0, 0.0);
         d.var(2, LO, 2.0, 0, 0.0);
         d.entry(0, 0, 1.0), d.entry(0, 2, 1.0);
         c.add(1, {0, 1, 2});
       },
       0, {41},
       [](const Presolve &p, const Cones &) {
         EXPECT_TRUE(p.blx[0] == 1.0 && p.blx[1] == 2.0 && p.blx[2] == 2.0);
         EXPECT_EQ(p.blc[0], -3.0);
       }},
      {"rotated redundant: heads from 1 and 2 over a tail in [-1, 1]",
       [](LpData &d, Cones &c) {
         d.var(0, RA, 1.0, 3.0, 1.0);
         d.var(1, RA, 2.0, 4.0, 1.0);
         d.var(2, RA, -1.0, 1.0, 0.0);
         d.var(3, RA, -1.0, 1.0, 0.0);
         d.entry(0, 2, 1.0), d.entry(0, 3, 1.0);
         c.add(1, {0, 1, 2, 3});
       },
       0, {38}, gone},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LpData d(1, 4);
    d.row(0, LO, 0.0, 0.0);
    Cones cones;
    c.build(d, cones);
    Presolve p(d);
    ready(p, cones);
    ASSERT_EQ(conepass(p), 0);
    EXPECT_EQ(p.stat.prosta, c.prosta);
    for (int32_t t : c.rtypes) EXPECT_TRUE(has(p.rtypes(), t)) << "rtype " << t;
    if (c.prosta == 4) expect_cone_farkas(p, cones, p.sol.itr);
    if (c.prosta == 5) expect_cone_ray(p, cones, p.sol.itr);
    c.check(p, cones);
    p.checks();
  }
}

// With a kept solution to update, or a basic one wanted, the cones stay as they are; without cones
// the pass changes nothing.
TEST(ReduceConePass, LeavesConesAlone) {
  for (int32_t mode = 0; mode < 4; mode++) {
    LpData d(1, 3);
    d.row(0, LO, 0.0, 0.0);
    d.var(0, FX, 0.0, 0.0, 0.0);
    d.var(1, RA, -1.0, 1.0, 1.0);
    d.entry(0, 1, 1.0), d.entry(0, 2, 1.0);
    Cones cones;
    if (mode < 3) cones.add(0, {0, 1, 2});
    Presolve p(d);
    ready(p, cones);
    if (mode == 0) p.par.updateprimal = 1;
    if (mode == 1) p.par.updatedual = 1;
    if (mode == 2) p.sol.bas.wanted = 1;
    ASSERT_EQ(conepass(p), 0);
    EXPECT_EQ(p.stat.prosta, 0);
    EXPECT_EQ(p.obj->numred, 0) << mode;
    EXPECT_EQ(p.bkx[1], RA);
    p.checks();
  }
}

// ---------------------------------------------------------------- member rotations

// Free tail members that are column singletons of one row: all but the largest coefficient (the
// first of a tie) leave the row with rotated costs, keep's coefficient grows so that the row's
// image of the tail keeps its norm.
TEST(ReduceConeMerge, RowMembers) {
  struct Case {
    std::vector<double> a;
    int32_t keep;
  } cases[] = {{{1.0, 2.0}, 1}, {{2.0, -2.0}, 0}, {{1.0, 3.0, -2.0}, 1}};
  for (const Case &c : cases) {
    const int32_t k = (int32_t)c.a.size();
    LpData d(2, k + 1);
    d.row(0, LO, 1.0, 0.0);
    d.row(1, UP, 0.0, 10.0);
    d.var(0, FR, 0, 0, 1.0);
    d.entry(1, 0, 1.0);
    std::vector<int32_t> mem = {0};
    std::vector<double> cost;
    for (int32_t q = 0; q < k; q++) {
      cost.push_back(0.5 + q);
      d.var(q + 1, FR, 0, 0, cost.back());
      d.entry(0, q + 1, c.a[q]);
      mem.push_back(q + 1);
    }
    Cones cones;
    cones.add(0, mem);
    Presolve p(d);
    ready(p, cones);
    ASSERT_EQ(conepass(p), 0);
    EXPECT_EQ(p.stat.prosta, 0);
    EXPECT_TRUE(has(p.rtypes(), 49));
    const int32_t keep = c.keep + 1;
    // Row 0 holds keep alone, with coefficient sign(a_keep) times the norm of the coefficients.
    double norm = 0.0, cnorm = 0.0;
    for (int32_t q = 0; q < k; q++) norm += c.a[q] * c.a[q], cnorm += cost[q] * cost[q];
    ASSERT_EQ(p.acolt->end[0] - p.acolt->beg[0], 1);
    EXPECT_EQ(p.acolt->sub[p.acolt->beg[0]], keep);
    EXPECT_NEAR(p.acolt->val[p.acolt->beg[0]], std::copysign(std::sqrt(norm), c.a[c.keep]), 1e-12);
    EXPECT_NEAR(p.acol->val[p.acol->beg[keep]], p.acolt->val[p.acolt->beg[0]], 0.0);
    // The rotation keeps the costs' norm, and keep's cost is their projection on the row.
    double after = 0.0, proj = 0.0;
    for (int32_t q = 0; q < k; q++) after += p.cx[q + 1] * p.cx[q + 1], proj += c.a[q] * cost[q];
    EXPECT_NEAR(after, cnorm, 1e-12);
    EXPECT_NEAR(p.cx[keep], proj / std::copysign(std::sqrt(norm), c.a[c.keep]), 1e-12);
    for (int32_t q = 0; q < k; q++)
      if (q + 1 != keep) EXPECT_EQ(p.varnz[q + 1], 0);
    if (k == 2 && c.keep == 1) {
      EXPECT_NEAR(p.cx[1], 0.894427191 * 0.5 - 0.447213595 * 1.5, 1e-9);
      EXPECT_NEAR(p.cx[2], 0.894427191 * 1.5 + 0.447213595 * 0.5, 1e-9);
      EXPECT_NEAR(p.acolt->val[p.acolt->beg[0]], 2 * std::sqrt(1.25), 1e-12);
    }
    p.checks();
    // Postsolve turns a reduced point back: the row's activity, the tail's norm and the cost stay.
    std::vector<double> xr(k + 1, 0.0);
    xr[0] = 3.0;
    for (int32_t q = 1; q <= k; q++) xr[q] = q == keep ? 2.0 / p.acolt->val[p.acolt->beg[0]] : 0.25 * q - 0.6;
    const std::vector<double> cr = p.cx;
    const std::vector<double> x = postsolvepoint(p, xr);
    double tr = 0.0, tx = 0.0;
    for (int32_t q = 1; q <= k; q++) tr += xr[q] * xr[q], tx += x[q] * x[q];
    EXPECT_NEAR(tx, tr, 1e-12);
    EXPECT_NEAR(dot(d.c, x), dot(cr, xr), 1e-12);
  }
}

// Equality doubletons x1 + s = 1 and 2 x2 - s = 2 share s: the members turn so that s stays in the
// first row only. At any s the rows' solution keeps the tail's norm and the members' cost. A bounded
// member is freed by the normalization first.
TEST(ReduceConeMerge, DoubletonsSharingAVariable) {
  for (int32_t bounded : {0, 1}) {
    LpData d(3, 4);
    d.row(0, FX, 1.0, 1.0);
    d.row(1, FX, 2.0, 2.0);
    d.row(2, UP, 0.0, 10.0);
    d.var(0, FR, 0, 0, 1.0);
    d.var(1, bounded ? RA : FR, -10.0, 10.0, 0.5);
    d.var(2, FR, 0, 0, -1.5);
    d.var(3, RA, -5.0, 5.0, 0.0);
    d.entry(2, 0, 1.0);
    d.entry(0, 1, 1.0), d.entry(0, 3, 1.0);
    d.entry(1, 2, 2.0), d.entry(1, 3, -1.0);
    Cones cones;
    cones.add(0, {0, 1, 2});
    Presolve p(d);
    ready(p, cones);
    ASSERT_EQ(conepass(p), 0);
    EXPECT_EQ(p.stat.prosta, 0);
    EXPECT_TRUE(has(p.rtypes(), 47));
    EXPECT_EQ(has(p.rtypes(), 50), bounded == 1);
    EXPECT_EQ(p.bkx[1], FR);
    // One row holds one member with coefficient 1, the other the other member with 1 and s with r.
    const int32_t ri = p.acolt->end[1] - p.acolt->beg[1] == 1 ? 1 : 0, r0 = 1 - ri;
    ASSERT_EQ(p.acolt->end[ri] - p.acolt->beg[ri], 1);
    EXPECT_EQ(p.acolt->val[p.acolt->beg[ri]], 1.0);
    EXPECT_EQ(p.varnz[3], 1);
    const int32_t mi = p.acolt->sub[p.acolt->beg[ri]], m0 = mi == 1 ? 2 : 1;
    double r0m = 0.0, r0s = 0.0;
    for (int64_t q = p.acolt->beg[r0]; q < p.acolt->end[r0]; q++)
      (p.acolt->sub[q] == 3 ? r0s : r0m) = p.acolt->val[q];
    EXPECT_EQ(r0m, 1.0);
    for (double s : {0.3, -2.0}) {
      const double x1 = 1.0 - s, x2 = (2.0 + s) / 2.0;
      const double y = p.blc[ri], y0 = p.blc[r0] - r0s * s;
      EXPECT_NEAR(y * y + y0 * y0, x1 * x1 + x2 * x2, 1e-12) << s;
      EXPECT_NEAR(p.cx[mi] * y + p.cx[m0] * y0, 0.5 * x1 - 1.5 * x2, 1e-12) << s;
    }
    p.checks();
    // Postsolve of the point at s = 0.3 gives the original rows' solution there, with the tail's
    // norm and the cost kept.
    std::vector<double> xr = {2.0, 0.0, 0.0, 0.3};
    xr[mi] = p.blc[ri], xr[m0] = p.blc[r0] - r0s * 0.3;
    const std::vector<double> cr = p.cx;
    const std::vector<double> x = postsolvepoint(p, xr);
    EXPECT_NEAR(x[3], 0.3, 1e-12);
    EXPECT_NEAR(x[1], 0.7, 1e-12);
    EXPECT_NEAR(x[2], 1.15, 1e-12);
    EXPECT_NEAR(dot(d.c, x), dot(cr, xr), 1e-12);
  }
}

// Empty free tail members with costs 3 and -4: the larger keeps the joint cost -5, the others are
// fixed at 0 by the cost test.
TEST(ReduceConeMerge, ParallelMembers) {
  LpData d(1, 5);
  d.row(0, UP, 0.0, 5.0);
  d.var(0, FR, 0, 0, 1.0);
  d.var(1, FR, 0, 0, 3.0);
  d.var(2, FR, 0, 0, -4.0);
  d.var(3, FR, 0, 0, 0.0);
  d.var(4, LO, 0.0, 0, 1.0);
  d.entry(0, 0, 1.0), d.entry(0, 4, 1.0);
  Cones cones;
  cones.add(0, {0, 1, 2, 3});
  Presolve p(d);
  ready(p, cones);
  ASSERT_EQ(conepass(p), 0);
  EXPECT_EQ(p.stat.prosta, 0);
  EXPECT_TRUE(has(p.rtypes(), 48));
  EXPECT_NEAR(p.cx[2], -5.0, 1e-12);
  EXPECT_EQ(p.bkx[1], FX);
  EXPECT_EQ(p.bkx[3], FX);
  p.checks();
  // Postsolve turns the joint member back into the two parallel ones, keeping its cost and norm.
  const std::vector<double> xr = {1.0, 0.0, 0.7, 0.0, 0.5};
  const std::vector<double> cr = p.cx;
  const std::vector<double> x = postsolvepoint(p, xr);
  EXPECT_NEAR(x[1] * x[1] + x[2] * x[2], 0.49, 1e-12);
  EXPECT_NEAR(3.0 * x[1] - 4.0 * x[2], -5.0 * 0.7, 1e-12);
  EXPECT_EQ(x[3], 0.0);
  EXPECT_NEAR(dot(d.c, x), dot(cr, xr), 1e-12);
}

// min -x2 + x3 with x2 + x3 <= 10, x3 >= 0 and the cone x0 >= |(x1, x2)|, x0 = 5, x1 = 3: the cone
// becomes the bounds [-4, 4] on x2 and the reduced optimum has x2 at 4 with the upper bound dual
// 1. Postsolve moves that dual into the cone: the conic duals lie in the dual cone, are
// complementary to the point, and every column's reduced cost c - A'y - snx is slx - sux.
TEST(ReduceConeMerge, SingletonConeDualsComeBack) {
  LpData d(1, 4);
  d.row(0, UP, 0, 10.0);
  d.var(0, FX, 5.0, 5.0, 0.0);
  d.var(1, FX, 3.0, 3.0, 0.0);
  d.var(2, FR, 0, 0, -1.0);
  d.var(3, LO, 0.0, 0, 1.0);
  d.entry(0, 2, 1.0), d.entry(0, 3, 1.0);
  Cones cones;
  cones.add(0, {0, 1, 2});
  Presolve p(d);
  ready(p, cones);
  ASSERT_EQ(conepass(p), 0);
  ASSERT_TRUE(has(p.rtypes(), 39));
  ASSERT_TRUE(p.bkx[2] == RA && p.blx[2] == -4.0 && p.bux[2] == 4.0);
  SolArrays s;
  prslvsolblock b{};
  s.attach(b, 1, 4, 1);
  s.xx = {5.0, 3.0, 4.0, 0.0};
  s.skx = {LRX_SK_FIX, LRX_SK_FIX, LRX_SK_UPR, LRX_SK_LOW};
  s.skc = {LRX_SK_BAS};
  s.xc = {4.0};
  s.sux[2] = 1.0, s.slx[3] = 1.0;
  ASSERT_EQ(postsolve(p, s, 1), 0);
  EXPECT_GE(s.snx[0], std::hypot(s.snx[1], s.snx[2]) - 1e-12);
  EXPECT_NEAR(s.snx[0] * 5.0 + s.snx[1] * 3.0 + s.snx[2] * 4.0, 0.0, 1e-12);
  const double aty[4] = {0.0, 0.0, s.y[0], s.y[0]};
  for (int32_t j = 0; j < 4; j++) {
    EXPECT_NEAR(d.c[j] - aty[j] - s.snx[j], s.slx[j] - s.sux[j], 1e-12) << j;
    EXPECT_GE(s.slx[j], 0.0) << j;
    EXPECT_GE(s.sux[j], 0.0) << j;
  }
  // x2 is free in the original: no bound duals, and its key leaves the bound.
  EXPECT_EQ(s.slx[2], 0.0);
  EXPECT_EQ(s.sux[2], 0.0);
  EXPECT_EQ(s.skx[2], LRX_SK_SUPBAS);
}

// A head fixed at 0 forces the tail members x1, x2 in [-1, 1] (costs 1 and 0) to 0. Postsolve of
// the fixed point: the conic duals lie in the dual cone and every reduced cost c - A'y - snx is
// slx - sux with bound duals of the right sign.
TEST(ReduceConeMerge, ForcingConeDualsComeBack) {
  LpData d(1, 3);
  d.row(0, UP, 0, 5.0);
  d.var(0, FX, 0.0, 0.0, 0.0);
  d.var(1, RA, -1.0, 1.0, 1.0);
  d.var(2, RA, -1.0, 1.0, 0.0);
  d.entry(0, 1, 1.0), d.entry(0, 2, 1.0);
  Cones cones;
  cones.add(0, {0, 1, 2});
  Presolve p(d);
  ready(p, cones);
  ASSERT_EQ(conepass(p), 0);
  ASSERT_TRUE(has(p.rtypes(), 41));
  SolArrays s;
  prslvsolblock b{};
  s.attach(b, 1, 3, 1);
  for (int32_t j = 0; j < 3; j++) {
    ASSERT_EQ(p.bkx[j], FX);
    s.skx[j] = LRX_SK_FIX, s.xx[j] = p.blx[j];
    s.slx[j] = std::max(p.cx[j], 0.0), s.sux[j] = std::max(-p.cx[j], 0.0);
  }
  s.skc = {LRX_SK_BAS};
  ASSERT_EQ(postsolve(p, s, 1), 0);
  EXPECT_GE(s.snx[0], std::hypot(s.snx[1], s.snx[2]) - 1e-12);
  for (int32_t j = 0; j < 3; j++) {
    EXPECT_EQ(s.xx[j], 0.0) << j;
    EXPECT_NEAR(d.c[j] - (j > 0 ? s.y[0] : 0.0) - s.snx[j], s.slx[j] - s.sux[j], 1e-12) << j;
    EXPECT_GE(s.slx[j], 0.0) << j;
    EXPECT_GE(s.sux[j], 0.0) << j;
  }
  // The tail members are inside their boxes: no bound duals.
  for (int32_t j : {1, 2}) EXPECT_TRUE(s.slx[j] == 0.0 && s.sux[j] == 0.0) << j;
}

// ---------------------------------------------------------------- doubleton rows with a cone member

// 2 x0 + x1 = 6 with the column singleton x0 and x1 in [1, 2] (or free), which also sits in
// x1 + x2 >= 2 and x1 - x2 <= 1; x3, x4 and x5 are free and in no row. In "Check initial" and in
// the eliminator's short rows a cone member x0 takes over x1's rows and bounds (x0 = 3 - x1/2 in
// [2, 2.5]) and a linear one takes part in the doubleton block, except that a member of a
// quadratic cone takes no doubleton block when x1 is free or when x2, in x1's other rows, is a
// member of the same cone (the row and x1 then stay as they are where x1 is bounded); members of
// the other cones, and a quadratic cone member that meets no other member of its cone there, take
// over as before.
TEST(ReduceConeDoubleton, QuadraticConeMemberTakesOverOnlyABoundedColumnOfOtherRows) {
  struct Case {
    const char *what;
    std::vector<std::pair<int32_t, std::vector<int32_t>>> cones;
    bool x1free, kept;
  };
  const Case cases[] = {
      {"linear", {}, false, false},
      {"linear, x1 free", {}, true, false},
      {"exponential cone", {{LRX_CT_PEXP, {0, 4, 5}}}, false, false},
      {"rotated quadratic cone", {{LRX_CT_RQUAD, {3, 4, 0}}}, false, false},
      {"quadratic cone", {{LRX_CT_QUAD, {3, 0}}}, false, false},
      {"quadratic cone, x2 in another one", {{LRX_CT_QUAD, {3, 0}}, {LRX_CT_QUAD, {4, 2}}}, false, false},
      {"quadratic cone, x1 free", {{LRX_CT_QUAD, {3, 0}}}, true, true},
      {"quadratic cone with x2", {{LRX_CT_QUAD, {3, 0, 2}}}, false, true},
  };
  for (int32_t elim : {0, 1}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(elim ? "eliminator, " : "check initial, ") + c.what);
      LpData d(3, 6);
      d.row(0, FX, 6.0, 6.0);
      d.row(1, LO, 2.0, 0.0);
      d.row(2, UP, 0.0, 1.0);
      d.var(0, FR, 0, 0, 1.0);
      if (c.x1free) d.var(1, FR, 0, 0, 3.0);
      else d.var(1, RA, 1.0, 2.0, 3.0);
      d.var(2, RA, 0.0, 10.0, 1.0);
      for (int32_t j : {3, 4, 5}) d.var(j, FR, 0, 0, 1.0);
      d.entry(0, 0, 2.0), d.entry(0, 1, 1.0);
      d.entry(1, 1, 1.0), d.entry(1, 2, 1.0);
      d.entry(2, 1, 1.0), d.entry(2, 2, -1.0);
      Cones cones;
      for (const auto &[type, members] : c.cones) cones.add(type, members);
      Presolve p(d);
      ready(p, cones);
      if (elim)
        ASSERT_EQ(prselim_eliminator(&p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(),
                                     p.varislinear.data(), p.connz.data(), p.varnz.data(), p.ncilax.data(),
                                     p.nciuax.data(), p.lax.data(), p.uax.data(), &p.lists, p.buf, nullptr, nullptr),
                  0);
      else
        ASSERT_EQ(p.checkinitial(), 0);
      EXPECT_EQ(p.stat.prosta, 0);
      EXPECT_EQ(p.pushed(42), !c.kept) << testing::PrintToString(p.rtypes());
      if (!c.x1free && c.kept) {
        EXPECT_EQ(p.bkc[0], FX);
        EXPECT_EQ(p.connz[0], 2);
        EXPECT_EQ(p.bkx[0], FR);
        EXPECT_EQ(p.bkx[1], RA);
      } else if (!c.x1free && !c.cones.empty()) {
        EXPECT_EQ(p.bkx[0], RA);
        EXPECT_NEAR(p.blx[0], 2.0, 1e-12);
        EXPECT_NEAR(p.bux[0], 2.5, 1e-12);
      }
      p.checks();
    }
  }
}

// ---------------------------------------------------------------- cone problems through "Reduce"

const char *keyword(int32_t bk) {
  static const char *w[] = {"\"LO\"", "\"UP\"", "\"FX\"", "\"FR\"", "\"RA\""};
  return w[bk];
}
std::string num(double v, bool present) {
  if (!present) return "null";
  std::ostringstream o;
  o.precision(17);
  o << v;
  return o.str();
}

// The problem as a JSON task: reduced = the problem presolve left (rows that are not free, fixed
// columns outside the rows, constraint costs folded into the columns, the live cones), else the
// original.
std::string tojson(const Presolve &p, const Cones &cones, bool reduced) {
  const LpData &d = p.d;
  const int32_t m = d.m, n = d.n;
  std::vector<int32_t> rmap(m, -1);
  int32_t mr = 0;
  for (int32_t i = 0; i < m; i++)
    if (!reduced || p.bkc[i] != FR) rmap[i] = mr++;
  std::vector<double> c(n);
  std::ostringstream a;
  bool first = true;
  for (int32_t j = 0; j < n; j++) {
    c[j] = reduced ? p.cx[j] : d.c[j];
    if (reduced && p.bkx[j] == FX) continue;
    if (!reduced) {
      for (auto [i, v] : d.cols[j]) {
        c[j] += d.cc[i] * v;
        a << (first ? "" : ",") << "[" << i << "," << j << "," << num(v, true) << "]", first = false;
      }
      continue;
    }
    for (int64_t q = p.acol->beg[j]; q < p.acol->end[j]; q++) {
      const int32_t i = p.acol->sub[q];
      if (rmap[i] < 0) continue;
      c[j] += p.cc[i] * p.acol->val[q];
      a << (first ? "" : ",") << "[" << rmap[i] << "," << j << "," << num(p.acol->val[q], true) << "]", first = false;
    }
  }
  std::ostringstream o;
  o << "{\"sense\":\"MIN\",\"numvar\":" << n << ",\"cfix\":" << num(reduced ? p.obj->cfix : d.cfix, true);
  auto list = [&](const char *name, int32_t cnt, auto &&item) {
    o << ",\"" << name << "\":[";
    for (int32_t q = 0; q < cnt; q++) o << (q ? "," : "") << item(q);
    o << "]";
  };
  const std::vector<int32_t> &bkx = reduced ? p.bkx : d.bkx, &bkc = reduced ? p.bkc : d.bkc;
  const std::vector<double> &blx = reduced ? p.blx : d.blx, &bux = reduced ? p.bux : d.bux;
  const std::vector<double> &blc = reduced ? p.blc : d.blc, &buc = reduced ? p.buc : d.buc;
  auto lo = [](int32_t bk) { return bk == LO || bk == RA || bk == FX; };
  auto up = [](int32_t bk) { return bk == UP || bk == RA || bk == FX; };
  list("c", n, [&](int32_t j) { return num(c[j], true); });
  list("bkx", n, [&](int32_t j) { return std::string(keyword(bkx[j])); });
  list("blx", n, [&](int32_t j) { return num(blx[j], lo(bkx[j])); });
  list("bux", n, [&](int32_t j) { return num(bux[j], up(bkx[j])); });
  std::vector<int32_t> rows;
  for (int32_t i = 0; i < m; i++)
    if (rmap[i] >= 0) rows.push_back(i);
  o << ",\"numcon\":" << mr;
  list("bkc", mr, [&](int32_t q) { return std::string(keyword(bkc[rows[q]])); });
  list("blc", mr, [&](int32_t q) { return num(blc[rows[q]], lo(bkc[rows[q]])); });
  list("buc", mr, [&](int32_t q) { return num(buc[rows[q]], up(bkc[rows[q]])); });
  o << ",\"a\":[" << a.str() << "],\"cones\":[";
  first = true;
  for (size_t k = 0; k < cones.beg.size(); k++) {
    const int32_t b = cones.beg[k], e = reduced ? cones.end[k] : cones.origend[k];
    if (e == b) continue;
    o << (first ? "" : ",") << "[\"" << (cones.type[k] == 0 ? "QUAD" : "RQUAD") << "\",[";
    for (int32_t q = b; q < e; q++) o << (q > b ? "," : "") << cones.sub[q];
    o << "]]";
    first = false;
  }
  o << "]}";
  return o.str();
}

// Each problem is solved before and after "Reduce"; the optima agree and the rtypes named are on
// the stack. Proven infeasibility or unboundedness agrees with the reference solver's status.
TEST(ReduceConeTable, OptimaAgreeWithTheReference) {
  if (!have_cvxopt()) GTEST_SKIP() << "no cvxopt in /usr/bin/python3";
  struct Case {
    const char *name;
    int32_t m, n;
    std::function<void(LpData &, Cones &)> build;
    std::vector<int32_t> rtypes;
    int32_t prosta;
  };
  const Case cases[] = {
      {"35 eliminated cone", 1, 3,
       [](LpData &d, Cones &c) {
         d.row(0, UP, 0, 10.0);
         d.var(0, FR, 0, 0, 0.0);
         d.var(1, LO, 1.0, 0, 1.0);
         d.var(2, LO, 2.0, 0, 2.0);
         d.entry(0, 1, 1.0), d.entry(0, 2, 1.0);
         c.add(0, {0, 1, 2});
       },
       {35}, 0},
      {"36 redundant cone", 1, 3,
       [](LpData &d, Cones &c) {
         d.row(0, LO, 0.5, 0);
         d.var(0, LO, 2.0, 0, 1.0);
         d.var(1, RA, -1.0, 1.0, -1.0);
         d.var(2, RA, -1.0, 1.0, 0.0);
         d.entry(0, 1, 1.0), d.entry(0, 2, 1.0);
         c.add(0, {0, 1, 2});
       },
       {36}, 0},
      {"37 eliminated rotated cone", 1, 4,
       [](LpData &d, Cones &c) {
         d.row(0, FX, 1.0, 1.0);
         d.var(0, FX, 2.0, 2.0, 0.0);
         d.var(1, FR, 0, 0, 0.0);
         d.var(2, UP, 0, 5.0, 1.0);
         d.var(3, FR, 0, 0, 2.0);
         d.entry(0, 2, 1.0), d.entry(0, 3, 1.0);
         c.add(1, {0, 1, 2, 3});
       },
       {37}, 0},
      {"38 redundant rotated cone", 1, 4,
       [](LpData &d, Cones &c) {
         d.row(0, UP, 0, 1.5);
         d.var(0, RA, 1.0, 3.0, 1.0);
         d.var(1, RA, 2.0, 4.0, 1.0);
         d.var(2, RA, -1.0, 1.0, -1.0);
         d.var(3, RA, -1.0, 1.0, 1.0);
         d.entry(0, 2, 1.0), d.entry(0, 3, -1.0);
         c.add(1, {0, 1, 2, 3});
       },
       {38}, 0},
      {"39 singleton cone", 1, 4,
       [](LpData &d, Cones &c) {
         d.row(0, UP, 0, 10.0);
         d.var(0, FX, 5.0, 5.0, 0.0);
         d.var(1, FX, 3.0, 3.0, 0.0);
         d.var(2, FR, 0, 0, -1.0);
         d.var(3, LO, 0.0, 0, 1.0);
         d.entry(0, 2, 1.0), d.entry(0, 3, 1.0);
         c.add(0, {0, 1, 2});
       },
       {39}, 0},
      {"41 forcing cone", 1, 4,
       [](LpData &d, Cones &c) {
         d.row(0, LO, 1.0, 0);
         d.var(0, FX, 0.0, 0.0, 0.0);
         d.var(1, RA, -1.0, 1.0, 1.0);
         d.var(2, RA, -1.0, 1.0, 0.0);
         d.var(3, LO, 0.0, 0, 1.0);
         d.entry(0, 1, 1.0), d.entry(0, 3, 1.0);
         c.add(0, {0, 1, 2});
       },
       {41}, 0},
      {"41 forcing rotated cone", 1, 4,
       [](LpData &d, Cones &c) {
         d.row(0, LO, 1.0, 0, 0.5);
         d.var(0, RA, 0.0, 1.0, 1.0);
         d.var(1, RA, 0.0, 2.0, 0.0);
         d.var(2, LO, 2.0, 0, 3.0);
         d.var(3, LO, 0.0, 0, 1.0);
         d.entry(0, 0, 1.0), d.entry(0, 2, 1.0), d.entry(0, 3, 1.0);
         c.add(1, {0, 1, 2});
       },
       {41}, 0},
      {"44 every member at 0", 1, 4,
       [](LpData &d, Cones &c) {
         d.row(0, LO, 1.0, 0);
         d.var(0, FR, 0, 0, 1.0);
         d.var(1, FR, 0, 0, 0.0);
         d.var(2, FR, 0, 0, 0.0);
         d.var(3, LO, 0.0, 0, 1.0);
         d.entry(0, 3, 1.0);
         c.add(0, {0, 1, 2});
       },
       {44}, 0},
      {"47 rotated doubletons", 3, 5,
       [](LpData &d, Cones &c) {
         d.row(0, FX, 1.0, 1.0);
         d.row(1, FX, 2.0, 2.0);
         d.row(2, UP, 0, 10.0);
         d.var(0, FR, 0, 0, 1.0);
         d.var(1, FR, 0, 0, 0.5);
         d.var(2, FR, 0, 0, -0.25);
         d.var(3, RA, -5.0, 5.0, 0.0);
         d.var(4, FR, 0, 0, 0.0);
         d.entry(2, 0, 1.0), d.entry(0, 1, 1.0), d.entry(0, 3, 1.0), d.entry(1, 2, 2.0), d.entry(1, 3, -1.0);
         c.add(0, {0, 1, 2});
         c.add(0, {4, 3});  // s in a cone of its own, so that the doubletons reach the cone pass
       },
       {47}, 0},
      {"50 and 47 normalized and rotated doubletons", 3, 5,
       [](LpData &d, Cones &c) {
         d.row(0, FX, 1.0, 1.0);
         d.row(1, FX, 2.0, 2.0);
         d.row(2, UP, 0, 10.0);
         d.var(0, FR, 0, 0, 1.0);
         d.var(1, RA, -0.5, 10.0, 0.5);
         d.var(2, FR, 0, 0, -0.25);
         d.var(3, RA, -5.0, 5.0, 0.0);
         d.var(4, FR, 0, 0, 0.0);
         d.entry(2, 0, 1.0), d.entry(0, 1, 1.0), d.entry(0, 3, 1.0), d.entry(1, 2, 2.0), d.entry(1, 3, -1.0);
         c.add(0, {0, 1, 2});
         c.add(0, {4, 3});  // s in a cone of its own, so that the doubletons reach the cone pass
       },
       {50, 47}, 0},
      {"48 parallel members", 1, 5,
       [](LpData &d, Cones &c) {
         d.row(0, UP, 0, 5.0);
         d.var(0, FR, 0, 0, 1.0);
         d.var(1, FR, 0, 0, 3.0);
         d.var(2, FR, 0, 0, -4.0);
         d.var(3, FR, 0, 0, 0.0);
         d.var(4, LO, 0.0, 0, 1.0);
         d.entry(0, 0, 1.0), d.entry(0, 4, 1.0);
         c.add(0, {0, 1, 2, 3});
       },
       {48}, 0},
      {"49 row members", 2, 3,
       [](LpData &d, Cones &c) {
         d.row(0, LO, 3.0, 0);
         d.row(1, UP, 0, 10.0);
         d.var(0, FR, 0, 0, 1.0);
         d.var(1, FR, 0, 0, 0.5);
         d.var(2, FR, 0, 0, 0.0);
         d.entry(1, 0, 1.0), d.entry(0, 1, 1.0), d.entry(0, 2, 2.0);
         c.add(0, {0, 1, 2});
       },
       {49}, 0},
      {"primal infeasible head", 1, 2,
       [](LpData &d, Cones &c) {
         d.row(0, LO, 0.0, 0);
         d.var(0, UP, 0, -2.0, 0.0);
         d.var(1, FR, 0, 0, 0.0);
         d.entry(0, 1, 1.0);
         c.add(0, {0, 1});
       },
       {}, 4},
      {"dual infeasible head", 1, 2,
       [](LpData &d, Cones &c) {
         d.row(0, LO, 0.0, 0);
         d.var(0, FR, 0, 0, -1.0);
         d.var(1, RA, -1.0, 1.0, 0.0);
         d.entry(0, 1, 1.0);
         c.add(0, {0, 1});
       },
       {}, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LpData d(c.m, c.n);
    Cones cones;
    c.build(d, cones);
    cones.origend = cones.end;
    Presolve p(d);
    ASSERT_TRUE(p.make());
    cones.attach(p.obj);
    std::string before, after;
    const double f0 = cvxopt_solve(tojson(p, cones, false), &before);
    ASSERT_EQ(p.run(), 0);
    // Presolve may solve the whole problem (status 1).
    EXPECT_TRUE(p.stat.prosta == c.prosta || (c.prosta == 0 && p.stat.prosta == 1)) << p.stat.prosta;
    for (int32_t t : c.rtypes) EXPECT_TRUE(has(p.rtypes(), t)) << "rtype " << t << testing::PrintToString(p.rtypes());
    if (c.prosta == 4) {
      EXPECT_EQ(before, "primal infeasible");
      continue;
    }
    if (c.prosta == 5) {
      EXPECT_EQ(before, "dual infeasible");
      continue;
    }
    ASSERT_EQ(before, "optimal");
    bool anyfree = false;
    for (int32_t j = 0; j < d.n; j++) anyfree = anyfree || p.bkx[j] != FX;
    double f1 = p.obj->cfix;
    if (anyfree) {
      f1 = cvxopt_solve(tojson(p, cones, true), &after);
      EXPECT_EQ(after, "optimal");
    } else {
      for (int32_t j = 0; j < d.n; j++) f1 += p.cx[j] * p.blx[j];
    }
    EXPECT_NEAR(f1, f0, 1e-6 * (1 + std::fabs(f0))) << tojson(p, cones, true);
  }
}

}  // namespace
