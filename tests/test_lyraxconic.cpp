// The conic road of LRX_optimize on problems with known optima: every cone
// type and a semidefinite variable, each also as the maximization of the
// negated objective and with its cones over new variables tied to the
// members by rows; the statuses, the objective and the stored solution's
// violations as the task measures them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "homo/intpnt.h"
#include "lyrax.h"
#include "lyrax/lyraxcoutil.h"
#include "lyrax/lyraxrec.h"
#include "optimize/optconic.h"
#include "support/intpntfix.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::TestTask;

struct Var {
  int32_t bk;
  double lo, up;
};
Var fr() { return {LRX_BK_FR, -INFINITY, INFINITY}; }
Var fx(double v) { return {LRX_BK_FX, v, v}; }
Var lo(double v) { return {LRX_BK_LO, v, INFINITY}; }

struct Row {
  std::vector<std::pair<int32_t, double>> terms;
  Var bound;
};
struct Cone {
  int32_t type;
  double par;
  std::vector<int32_t> members;
};
// A semidefinite variable: its order, the lower-triangle cost entries and the
// constraint entries (row, lower-triangle entries).
struct Elem {
  int32_t r, c;
  double v;
};
struct Bar {
  int32_t dim;
  std::vector<Elem> cost;
  std::vector<std::pair<int32_t, std::vector<Elem>>> rows;
};
struct Prob {
  std::string name;
  int32_t sense;
  std::vector<Var> vars;
  std::vector<double> c;
  std::vector<Row> rows;
  std::vector<Cone> cones;
  std::vector<Bar> bars;
  double optimum;
};

// Cones over new free variables s with rows s - x = 0.
Prob overrows(Prob p) {
  for (Cone &k : p.cones)
    for (int32_t &j : k.members) {
      const int32_t s = (int32_t)p.vars.size();
      p.vars.push_back(fr());
      p.c.push_back(0.0);
      p.rows.push_back({{{s, 1.0}, {j, -1.0}}, fx(0.0)});
      j = s;
    }
  p.name += "_rows";
  return p;
}

// The maximization of the negated objective (or the minimization of it).
Prob flipped(Prob p) {
  p.sense = p.sense == LRX_OBJECTIVE_SENSE_MINIMIZE ? LRX_OBJECTIVE_SENSE_MAXIMIZE : LRX_OBJECTIVE_SENSE_MINIMIZE;
  for (double &v : p.c) v = -v;
  p.optimum = -p.optimum;
  p.name += "_flipped";
  return p;
}

// All problems side by side, as minimizations.
Prob mixed(const std::vector<Prob> &list) {
  Prob all{"mixed", LRX_OBJECTIVE_SENSE_MINIMIZE, {}, {}, {}, {}, {}, 0.0};
  int32_t rowbase = 0;
  for (Prob p : list) {
    if (p.sense == LRX_OBJECTIVE_SENSE_MAXIMIZE) p = flipped(p);
    const int32_t base = (int32_t)all.vars.size();
    all.vars.insert(all.vars.end(), p.vars.begin(), p.vars.end());
    all.c.insert(all.c.end(), p.c.begin(), p.c.end());
    for (Row r : p.rows) {
      for (auto &t : r.terms) t.first += base;
      all.rows.push_back(r);
    }
    for (Cone k : p.cones) {
      for (int32_t &j : k.members) j += base;
      all.cones.push_back(k);
    }
    for (Bar b : p.bars) {
      for (auto &r : b.rows) r.first += rowbase;
      all.bars.push_back(b);
    }
    rowbase = (int32_t)all.rows.size();
    all.optimum += p.optimum;
  }
  return all;
}

void load(LRXtask_t t, const Prob &p) {
  const int32_t n = (int32_t)p.vars.size(), m = (int32_t)p.rows.size();
  ASSERT_EQ(LRX_appendvars(t, n), 0);
  ASSERT_EQ(LRX_appendcons(t, m), 0);
  for (int32_t j = 0; j < n; j++) {
    ASSERT_EQ(LRX_putvarbound(t, j, p.vars[j].bk, p.vars[j].lo, p.vars[j].up), 0);
    ASSERT_EQ(LRX_putcj(t, j, p.c[j]), 0);
  }
  for (int32_t i = 0; i < m; i++) {
    ASSERT_EQ(LRX_putconbound(t, i, p.rows[i].bound.bk, p.rows[i].bound.lo, p.rows[i].bound.up), 0);
    for (auto [j, a] : p.rows[i].terms) ASSERT_EQ(LRX_putaij(t, i, j, a), 0);
  }
  for (const Cone &k : p.cones)
    ASSERT_EQ(LRX_appendcone(t, k.type, k.par, (int32_t)k.members.size(), k.members.data()), 0);
  for (size_t b = 0; b < p.bars.size(); b++) {
    const Bar &bar = p.bars[b];
    ASSERT_EQ(LRX_appendbarvars(t, 1, &bar.dim), 0);
    auto matrix = [&](const std::vector<Elem> &el) {
      std::vector<int32_t> si, sj;
      std::vector<double> sv;
      for (const Elem &e : el) si.push_back(e.r), sj.push_back(e.c), sv.push_back(e.v);
      int64_t idx = -1;
      EXPECT_EQ(LRX_appendsparsesymmat(t, bar.dim, (int64_t)el.size(), si.data(), sj.data(), sv.data(), &idx), 0);
      return idx;
    };
    const double one = 1.0;
    if (!bar.cost.empty()) {
      const int64_t idx = matrix(bar.cost);
      ASSERT_EQ(LRX_putbarcj(t, (int32_t)b, 1, &idx, &one), 0);
    }
    for (const auto &[row, el] : bar.rows) {
      const int64_t idx = matrix(el);
      ASSERT_EQ(LRX_putbaraij(t, row, (int32_t)b, 1, &idx, &one), 0);
    }
  }
  ASSERT_EQ(LRX_putobjsense(t, p.sense), 0);
}

const double kSqrt8 = 2.8284271247461903;

std::vector<Prob> closedform() {
  const int32_t MIN = LRX_OBJECTIVE_SENSE_MINIMIZE, MAX = LRX_OBJECTIVE_SENSE_MAXIMIZE;
  return {
      {"soc", MIN, {fr(), fx(3), fx(4)}, {1, 0, 0}, {}, {{LRX_CT_QUAD, 0, {0, 1, 2}}}, {}, 5.0},
      {"rsoc", MIN, {fr(), fr(), fx(2)}, {1, 1, 0}, {}, {{LRX_CT_RQUAD, 0, {0, 1, 2}}}, {}, kSqrt8},
      {"pexp", MIN, {fr(), fx(1), fx(0)}, {1, 0, 0}, {}, {{LRX_CT_PEXP, 0, {0, 1, 2}}}, {}, 1.0},
      {"dexp", MIN, {fr(), fx(0), fx(-1)}, {1, 0, 0}, {}, {{LRX_CT_DEXP, 0, {0, 1, 2}}}, {}, 0.36787944117144233},
      {"ppow", MAX, {fx(4), fx(1), fr()}, {0, 0, 1}, {}, {{LRX_CT_PPOW, 0.5, {0, 1, 2}}}, {}, 2.0},
      {"dpow", MIN, {fr(), fr(), fx(1)}, {1, 1, 0}, {}, {{LRX_CT_DPOW, 0.5, {0, 1, 2}}}, {}, 1.0},
      // Power cones of one and two members: their members are non-negative.
      {"pow2", MIN, {fr(), fr()}, {1, 2}, {{{{0, 1.0}, {1, 1.0}}, lo(1)}}, {{LRX_CT_PPOW, 0.3, {0, 1}}}, {}, 1.0},
      {"pow1", MIN, {lo(-5)}, {1}, {}, {{LRX_CT_PPOW, 0.4, {0}}}, {}, 0.0},
      {"zero", MIN, {fr(), fr(), fr()}, {1, 0, 1}, {{{{2, 1.0}, {1, -1.0}}, lo(1)}}, {{LRX_CT_ZERO, 0, {0, 1}}}, {},
       1.0},
      {"psd", MIN, {}, {}, {{{}, fx(1)}, {{}, fx(1)}}, {},
       {{2, {{1, 0, 1.0}}, {{0, {{0, 0, 1.0}}}, {1, {{1, 1, 1.0}}}}}}, -2.0},
  };
}

struct Solved {
  int32_t r = -1, solsta = -1;
  double pobj = NAN, viol = NAN;
};

// Tolerances below the accuracy the checks ask for.
void tight(LRXtask_t t) {
  EXPECT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_CONIC), 0);
  for (int32_t par : {LRX_DPAR_INTPNT_CO_TOL_PFEAS, LRX_DPAR_INTPNT_CO_TOL_DFEAS, LRX_DPAR_INTPNT_CO_TOL_REL_GAP})
    EXPECT_EQ(LRX_putdouparam(t, par, 1e-10), 0);
}

Solved solve(const Prob &p) {
  TestTask t;
  load(t, p);
  Solved s;
  if (testing::Test::HasFatalFailure()) return s;
  tight(t);
  s.r = LRX_optimize(t);
  LRX_getsolsta(t, LRX_SOL_ITR, &s.solsta);
  double v[11];
  EXPECT_EQ(LRX_getsolutioninfo(t, LRX_SOL_ITR, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9],
                                &v[10]),
            0);
  s.pobj = v[0];
  s.viol = 0.0;
  for (int32_t k : {1, 2, 3, 4, 7, 8, 9, 10}) s.viol = std::fmax(s.viol, v[k]);
  return s;
}

void expectoptimum(const Prob &p) {
  SCOPED_TRACE(p.name);
  const Solved s = solve(p);
  const double scale = std::fmax(1.0, std::fabs(p.optimum));
  EXPECT_EQ(s.r, 0);
  EXPECT_EQ(s.solsta, LRX_SOL_STA_OPTIMAL);
  EXPECT_NEAR(s.pobj, p.optimum, 1e-8 * scale);
  EXPECT_LE(s.viol, 1e-8 * scale);
}

TEST(LyraxConic, ClosedFormOptima) {
  for (const Prob &p : closedform()) {
    expectoptimum(p);
    expectoptimum(flipped(p));
    expectoptimum(overrows(p));
    expectoptimum(flipped(overrows(p)));
  }
}

TEST(LyraxConic, AllConeTypesInOneProblem) {
  const Prob all = mixed(closedform());
  expectoptimum(all);
  expectoptimum(flipped(overrows(all)));
}

// ---------------------------------------------------------------------------
// The checks in front of the road and its warnings.

int32_t count(const TestTask &t, int32_t code) {
  int32_t k = 0;
  for (const auto &r : t.reports) k += r.first == code;
  return k;
}

TEST(LyraxConicFrontEnd, RefusalsAndWarnings) {
  const Prob soc = closedform()[0];
  struct Case {
    const char *what;
    int32_t optimizer;
    int32_t quadratic;  // 1: an objective term on x0; 2: and no cone
    int32_t head;       // bound key of the cone's first member
    double up;
    int32_t type;       // cone type
    int32_t expect, warning;
    const char *text;
  } cases[] = {
      {"INTPNT with cones", LRX_OPTIMIZER_INTPNT, 0, LRX_BK_FR, 0, LRX_CT_QUAD, LRX_RES_ERR_INV_OPTIMIZER, 0,
       "An invalid optimizer (index=4) has been chosen for the problem."},
      {"quadratic terms with cones", LRX_OPTIMIZER_CONIC, 1, LRX_BK_FR, 0, LRX_CT_QUAD,
       LRX_RES_ERR_MIXED_CONIC_AND_NL, 0, nullptr},
      {"a QP with CONIC", LRX_OPTIMIZER_CONIC, 2, LRX_BK_FR, 0, LRX_CT_QUAD, LRX_RES_ERR_INV_OPTIMIZER, 0,
       "An invalid optimizer (index=0) has been chosen for the problem."},
      {"head at most 1e-13", LRX_OPTIMIZER_CONIC, 0, LRX_BK_UP, 1e-13, LRX_CT_QUAD, 0, 930,
       "1 quadratic cones have their root variable fixed at zero."},
      {"head at most 2e-12", LRX_OPTIMIZER_CONIC, 0, LRX_BK_UP, 2e-12, LRX_CT_QUAD, 0, 0, nullptr},
      {"head bounded below", LRX_OPTIMIZER_FREE, 0, LRX_BK_LO, 0, LRX_CT_QUAD, 0, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestTask t;
    Prob p = soc;
    if (c.quadratic == 2) p.cones.clear();
    p.vars[0] = {c.head, c.head == LRX_BK_UP ? -INFINITY : 0.0, c.head == LRX_BK_UP ? c.up : INFINITY};
    if (c.head != LRX_BK_FR) p.vars[1] = p.vars[2] = fr();
    load(t, p);
    if (c.quadratic) ASSERT_EQ(LRX_putqobjij(t, 0, 0, 1.0), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, c.optimizer), 0);
    EXPECT_EQ(LRX_optimize(t), c.expect);
    if (c.warning) EXPECT_EQ(count(t, c.warning), 1);
    for (int32_t w : {930, 931, 932, 933, 950})
      if (w != c.warning) EXPECT_EQ(count(t, w), 0) << w;
    if (c.text) {
      bool seen = false;
      for (const auto &r : t.reports) seen |= r.second == c.text;
      EXPECT_TRUE(seen) << c.text;
    }
  }
}

TEST(LyraxConicFrontEnd, RootWarningsOfTheOtherCones) {
  struct Case {
    int32_t type, fixed, warning;
  } cases[] = {{LRX_CT_RQUAD, 1, 931}, {LRX_CT_PEXP, 1, 932}, {LRX_CT_DEXP, 0, 932}, {LRX_CT_PPOW, 1, 933},
               {LRX_CT_DPOW, 0, 933}, {LRX_CT_QUAD, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    TestTask t;
    Prob p{"", LRX_OBJECTIVE_SENSE_MINIMIZE, {lo(0), lo(0), fr()}, {1, 1, 0}, {}, {{c.type, 0.4, {0, 1, 2}}}, {}, 0};
    p.vars[c.fixed] = {LRX_BK_RA, 0.0, 0.0};
    load(t, p);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_CONIC), 0);
    LRX_optimize(t);
    for (int32_t w : {930, 931, 932, 933}) EXPECT_EQ(count(t, w), w == c.warning ? 1 : 0) << w;
  }
}

TEST(LyraxConicFrontEnd, NoDualizerForZeroCones) {
  TestTask t;
  load(t, closedform()[8]);
  tight(t);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_SOLVE_FORM, LRX_SOLVE_DUAL), 0);
  EXPECT_EQ(LRX_optimize(t), 0);
  EXPECT_EQ(count(t, 950), 1);
  int32_t solsta = -1, dual = -1;
  LRX_getsolsta(t, LRX_SOL_ITR, &solsta);
  LRX_getintinf(t, LRX_IINF_INTPNT_SOLVE_DUAL, &dual);
  EXPECT_EQ(solsta, LRX_SOL_STA_OPTIMAL);
  EXPECT_EQ(dual, 0);
}

// ---------------------------------------------------------------------------
// The settings of a conic solve from the task's parameters.

TEST(LyraxConicSettings, FillFromParameters) {
  struct Case {
    const char *what;
    int32_t param, value;
    int32_t conicparam::*field;
    int32_t expect;
  } cases[] = {
      {"experimental order", LRX_IPAR_INTPNT_ORDER_METHOD, LRX_ORDER_METHOD_EXPERIMENTAL, &conicparam::ordermethod, 5},
      {"no order", LRX_IPAR_INTPNT_ORDER_METHOD, LRX_ORDER_METHOD_NONE, &conicparam::ordermethod, 4},
      {"local fill", LRX_IPAR_INTPNT_ORDER_METHOD, LRX_ORDER_METHOD_APPMINLOC, &conicparam::ordermethod, 1},
      {"constant start", LRX_IPAR_INTPNT_STARTING_POINT, LRX_STARTING_POINT_CONSTANT, &conicparam::startpoint, 0},
      {"guessed start", LRX_IPAR_INTPNT_STARTING_POINT, LRX_STARTING_POINT_GUESS, &conicparam::startpoint, 1},
      {"free scaling", LRX_IPAR_INTPNT_SCALING, LRX_SCALING_FREE, &conicparam::scaling, 1},
      {"moderate scaling", LRX_IPAR_INTPNT_SCALING, LRX_SCALING_MODERATE, &conicparam::scaling, 1},
      {"aggressive scaling", LRX_IPAR_INTPNT_SCALING, LRX_SCALING_AGGRESSIVE, &conicparam::scaling, 1},
      {"no scaling", LRX_IPAR_INTPNT_SCALING, LRX_SCALING_NONE, &conicparam::scaling, 0},
      {"dual form", LRX_IPAR_INTPNT_SOLVE_FORM, LRX_SOLVE_DUAL, &conicparam::solveform, -1},
      {"primal form", LRX_IPAR_INTPNT_SOLVE_FORM, LRX_SOLVE_PRIMAL, &conicparam::solveform, 1},
      // A free choice leaves it to the form analysis.
      {"free form", LRX_IPAR_INTPNT_SOLVE_FORM, LRX_SOLVE_FREE, &conicparam::solveform, 0},
      {"automatic purification", LRX_IPAR_INTPNT_PURIFY, LRX_PURIFY_AUTO, &conicparam::purify, 5},
  };
  for (const Case &c : cases) {
    TestTask t(0, 1);
    ASSERT_EQ(LRX_putintparam(t, c.param, c.value), 0);
    conicparam p;
    optconic_setdefaults(&p);
    lyraxcoutil_fillconicparam(t.task, &p, 0);
    EXPECT_EQ(p.*c.field, c.expect) << c.what;
    EXPECT_EQ(p.loglevel, 0) << c.what;
    EXPECT_EQ(p.presolvelog, 0) << c.what;
  }
  // A matrix variable forces the primal form.
  TestTask t(0, 1);
  const int32_t dim = 2;
  ASSERT_EQ(LRX_appendbarvars(t, 1, &dim), 0);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_SOLVE_FORM, LRX_SOLVE_DUAL), 0);
  conicparam p;
  optconic_setdefaults(&p);
  lyraxcoutil_fillconicparam(t.task, &p, 0);
  EXPECT_EQ(p.solveform, 1);
}

TEST(LyraxConicSettings, ConeKeysAndCapacity) {
  const int32_t status[] = {0, 7, 8, 9, 10}, key[] = {LRX_SK_UNK, LRX_SK_SUPBAS, LRX_SK_LOW, LRX_SK_LOW, LRX_SK_LOW};
  for (int32_t k = 0; k < 5; k++) EXPECT_EQ(optconic_conekey(status[k]), key[k]) << status[k];
  EXPECT_EQ(optconic_acapacity(10, 100), 100 + 10 + 33);
}

TEST(LyraxConicSettings, InteriorPointSettings) {
  conicparam c;
  optconic_setdefaults(&c);
  c.tolpfeas = 1e-6;
  c.toldfeas = 1e-9;
  c.startpoint = 0;
  c.ordermethod = 6;
  c.purify = 5;
  intpntparam p;
  optconic_intpntparam(&c, 0, &p);
  EXPECT_EQ(p.startpoint, 1);
  EXPECT_EQ(p.ordermethod, 0);
  EXPECT_EQ(p.purify, 0);
  EXPECT_EQ(p.tolpfeas, 1e-6);
  EXPECT_EQ(p.toldfeas, 1e-9);
  optconic_intpntparam(&c, 1, &p);  // the dual form exchanges the tolerances
  EXPECT_EQ(p.tolpfeas, 1e-9);
  EXPECT_EQ(p.toldfeas, 1e-6);
  c.startpoint = 1;
  optconic_intpntparam(&c, 0, &p);
  EXPECT_EQ(p.startpoint, 2);
}

// ---------------------------------------------------------------------------
// Certificates, checked by arithmetic on the problem's data.

struct Stored {
  int32_t prosta = -1, solsta = -1;
  std::vector<int32_t> skc, skx, skn;
  std::vector<double> xc, xx, y, slc, suc, slx, sux, snx;
  std::vector<std::vector<double>> barx, bars;
};

Stored stored(LRXtask_t t, const Prob &p) {
  Stored s;
  const size_t m = p.rows.size(), n = p.vars.size(), K = p.cones.size();
  s.skc.resize(m + 1);
  s.skx.resize(n + 1);
  s.skn.resize(K + 1);
  for (auto *v : {&s.xc, &s.y, &s.slc, &s.suc}) v->resize(m + 1);
  for (auto *v : {&s.xx, &s.slx, &s.sux, &s.snx}) v->resize(n + 1);
  EXPECT_EQ(LRX_getsolution(t, LRX_SOL_ITR, &s.prosta, &s.solsta, s.skc.data(), s.skx.data(), s.skn.data(),
                            s.xc.data(), s.xx.data(), s.y.data(), s.slc.data(), s.suc.data(), s.slx.data(),
                            s.sux.data(), s.snx.data()),
            0);
  for (size_t b = 0; b < p.bars.size(); b++) {
    const int32_t d = p.bars[b].dim;
    s.barx.emplace_back((size_t)d * (d + 1) / 2);
    s.bars.emplace_back((size_t)d * (d + 1) / 2);
    EXPECT_EQ(LRX_getbarxj(t, LRX_SOL_ITR, (int32_t)b, s.barx.back().data()), 0);
    EXPECT_EQ(LRX_getbarsj(t, LRX_SOL_ITR, (int32_t)b, s.bars.back().data()), 0);
  }
  return s;
}

bool haslo(int32_t bk) { return bk == LRX_BK_LO || bk == LRX_BK_FX || bk == LRX_BK_RA; }
bool hasup(int32_t bk) { return bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA; }

// Packed position of (r, c), r >= c, in a lower triangle of order d stored by columns.
size_t packed(int32_t d, int32_t r, int32_t c) { return (size_t)(c * d - c * (c - 1) / 2 + (r - c)); }

double smallesteig(int32_t d, const std::vector<double> &P) {
  if (d == 1) return P[0];
  const double a = P[0], b = P[1], c = P[2];
  return 0.5 * (a + c) - std::sqrt(0.25 * (a - c) * (a - c) + b * b);
}

// Whether v (the members of one cone) lies in the cone of type t (tol absolute).
bool incone(int32_t t, double alpha, const std::vector<double> &v, double tol) {
  double tail = 0.0;
  switch (t) {
    case LRX_CT_QUAD:
      for (size_t i = 1; i < v.size(); i++) tail += v[i] * v[i];
      return v[0] >= std::sqrt(tail) - tol;
    case LRX_CT_RQUAD:
      for (size_t i = 2; i < v.size(); i++) tail += v[i] * v[i];
      return v[0] >= -tol && v[1] >= -tol && 2 * v[0] * v[1] >= tail - tol;
    case LRX_CT_PEXP:  // x0 >= x1 exp(x2 / x1)
      if (v[1] <= tol) return v[0] >= -tol && v[1] >= -tol && v[2] <= tol;
      return v[0] >= v[1] * std::exp(v[2] / v[1]) - tol;
    case LRX_CT_DEXP:  // u >= -w exp(v / w - 1), w < 0
      if (v[2] >= -tol) return v[0] >= -tol && v[1] >= -tol && v[2] <= tol;
      return v[0] >= -v[2] * std::exp(v[1] / v[2] - 1.0) - tol;
    case LRX_CT_PPOW:
      if (v.size() < 3) return v[0] >= -tol && (v.size() < 2 || v[1] >= -tol);
      return v[0] >= -tol && v[1] >= -tol &&
             std::pow(std::fmax(v[0], 0.0), alpha) * std::pow(std::fmax(v[1], 0.0), 1 - alpha) >= std::fabs(v[2]) - tol;
    case LRX_CT_DPOW:
      return v[0] >= -tol && v[1] >= -tol &&
             std::pow(std::fmax(v[0], 0.0) / alpha, alpha) * std::pow(std::fmax(v[1], 0.0) / (1 - alpha), 1 - alpha) >=
                 std::fabs(v[2]) - tol;
    case LRX_CT_ZERO:
      for (double a : v) if (std::fabs(a) > tol) return false;
      return true;
    default: return false;
  }
}

int32_t dualtype(int32_t t) {
  switch (t) {
    case LRX_CT_PEXP: return LRX_CT_DEXP;
    case LRX_CT_DEXP: return LRX_CT_PEXP;
    case LRX_CT_PPOW: return LRX_CT_DPOW;
    case LRX_CT_DPOW: return LRX_CT_PPOW;
    default: return t;
  }
}

// A certificate of primal infeasibility: A'y + slx - sux + snx = 0,
// barA*(y) + barS = 0, bound duals non-negative and zero on absent sides,
// snx in the dual cones, barS semidefinite, and a positive dual objective
// without the objective's terms.
void expectfarkas(const Prob &p, const Stored &s, double tol) {
  const size_t m = p.rows.size(), n = p.vars.size();
  std::vector<double> r(n, 0.0);
  double value = 0.0;
  for (size_t i = 0; i < m; i++) {
    const double yi = s.slc[i] - s.suc[i];
    EXPECT_NEAR(s.y[i], yi, tol) << "row " << i;
    for (auto [j, a] : p.rows[i].terms) r[j] += a * yi;
    EXPECT_GE(s.slc[i], -tol);
    EXPECT_GE(s.suc[i], -tol);
    if (haslo(p.rows[i].bound.bk)) value += p.rows[i].bound.lo * s.slc[i]; else EXPECT_NEAR(s.slc[i], 0.0, tol);
    if (hasup(p.rows[i].bound.bk)) value -= p.rows[i].bound.up * s.suc[i]; else EXPECT_NEAR(s.suc[i], 0.0, tol);
  }
  for (size_t j = 0; j < n; j++) {
    EXPECT_NEAR(r[j] + s.slx[j] - s.sux[j] + s.snx[j], 0.0, tol) << "var " << j;
    EXPECT_GE(s.slx[j], -tol);
    EXPECT_GE(s.sux[j], -tol);
    if (haslo(p.vars[j].bk)) value += p.vars[j].lo * s.slx[j]; else EXPECT_NEAR(s.slx[j], 0.0, tol);
    if (hasup(p.vars[j].bk)) value -= p.vars[j].up * s.sux[j]; else EXPECT_NEAR(s.sux[j], 0.0, tol);
  }
  for (const Cone &k : p.cones) {
    std::vector<double> v;
    for (int32_t j : k.members) v.push_back(s.snx[j]);
    EXPECT_TRUE(incone(dualtype(k.type), k.par, v, tol)) << "cone type " << k.type;
  }
  for (size_t b = 0; b < p.bars.size(); b++) {
    const int32_t d = p.bars[b].dim;
    std::vector<double> S = s.bars[b];
    for (const auto &[row, el] : p.bars[b].rows) {
      const double yi = s.slc[row] - s.suc[row];
      for (const Elem &e : el) S[packed(d, e.r, e.c)] += yi * e.v;
    }
    for (double v : S) EXPECT_NEAR(v, 0.0, tol) << "barS + barA*(y)";
    EXPECT_GE(smallesteig(d, s.bars[b]), -tol);
  }
  EXPECT_GT(value, tol);
}

// A ray: the members in their cones, A x in the recession cone of the row
// bounds, x in that of the variable bounds, and c'x < 0 (in minimization terms).
void expectray(const Prob &p, const Stored &s, double tol) {
  const double sign = p.sense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? -1.0 : 1.0;
  double cx = 0.0;
  for (size_t j = 0; j < p.vars.size(); j++) {
    cx += sign * p.c[j] * s.xx[j];
    if (haslo(p.vars[j].bk)) EXPECT_GE(s.xx[j], -tol);
    if (hasup(p.vars[j].bk)) EXPECT_LE(s.xx[j], tol);
  }
  for (const Row &r : p.rows) {
    double a = 0.0;
    for (auto [j, v] : r.terms) a += v * s.xx[j];
    if (haslo(r.bound.bk)) EXPECT_GE(a, -tol);
    if (hasup(r.bound.bk)) EXPECT_LE(a, tol);
  }
  for (const Cone &k : p.cones) {
    std::vector<double> v;
    for (int32_t j : k.members) v.push_back(s.xx[j]);
    EXPECT_TRUE(incone(k.type, k.par, v, tol)) << "cone type " << k.type;
  }
  EXPECT_LT(cx, -tol);
}

TEST(LyraxConicCertificates, PrimalInfeasibleEveryConeType) {
  const int32_t MIN = LRX_OBJECTIVE_SENSE_MINIMIZE;
  const Var neg = {LRX_BK_UP, -INFINITY, -1.0};
  std::vector<Prob> list = {
      {"quad", MIN, {neg, fr()}, {1, 0}, {}, {{LRX_CT_QUAD, 0, {0, 1}}}, {}, 0},
      {"rquad", MIN, {neg, fr(), fr()}, {1, 1, 0}, {}, {{LRX_CT_RQUAD, 0, {0, 1, 2}}}, {}, 0},
      {"pexp", MIN, {neg, fr(), fr()}, {1, 0, 0}, {}, {{LRX_CT_PEXP, 0, {0, 1, 2}}}, {}, 0},
      {"dexp", MIN, {neg, fr(), fr()}, {1, 0, 0}, {}, {{LRX_CT_DEXP, 0, {0, 1, 2}}}, {}, 0},
      {"ppow", MIN, {neg, fr(), fr()}, {1, 0, 0}, {}, {{LRX_CT_PPOW, 0.3, {0, 1, 2}}}, {}, 0},
      {"dpow", MIN, {neg, fr(), fr()}, {1, 0, 0}, {}, {{LRX_CT_DPOW, 0.3, {0, 1, 2}}}, {}, 0},
      {"psd", MIN, {}, {}, {{{}, fx(-1)}}, {}, {{2, {{1, 0, 1.0}}, {{0, {{0, 0, 1.0}}}}}}, 0},
  };
  list.push_back(overrows(list[0]));
  for (const Prob &p : list) {
    for (const Prob &q : {p, flipped(p)}) {
      SCOPED_TRACE(q.name);
      TestTask t;
      load(t, q);
      ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_CONIC), 0);
      // The homogenizing tau can fall so fast that the scaling of the next
      // iteration cannot be formed: the solve then ends stalled, and the test
      // after the stall finds the certificate.
      const int32_t r = LRX_optimize(t);
      EXPECT_TRUE(r == 0 || r == LRX_RES_TRM_STALL) << r;
      const Stored s = stored(t, q);
      EXPECT_EQ(s.solsta, LRX_SOL_STA_PRIM_INFEAS_CER);
      EXPECT_EQ(s.prosta, LRX_PRO_STA_PRIM_INFEAS);
      if (s.solsta == LRX_SOL_STA_PRIM_INFEAS_CER) expectfarkas(q, s, 1e-7);
    }
  }
}

TEST(LyraxConicCertificates, Unbounded) {
  const int32_t MIN = LRX_OBJECTIVE_SENSE_MINIMIZE;
  std::vector<Prob> list = {
      {"quad", MIN, {fr(), fr(), fr()}, {-1, 0, 0}, {}, {{LRX_CT_QUAD, 0, {0, 1, 2}}}, {}, 0},
      {"pexp", MIN, {fr(), fr(), fr()}, {-1, 0, 0}, {}, {{LRX_CT_PEXP, 0, {0, 1, 2}}}, {}, 0},
  };
  list.push_back(overrows(list[0]));
  for (const Prob &p : list) {
    for (const Prob &q : {p, flipped(p)}) {
      SCOPED_TRACE(q.name);
      TestTask t;
      load(t, q);
      tight(t);
      EXPECT_EQ(LRX_optimize(t), 0);
      const Stored s = stored(t, q);
      EXPECT_EQ(s.solsta, LRX_SOL_STA_DUAL_INFEAS_CER);
      if (s.solsta == LRX_SOL_STA_DUAL_INFEAS_CER) expectray(q, s, 1e-7);
    }
  }
}

// Two columns of linear variables that cancel in every row, beside an
// exponential cone whose members meet the rows: presolve finds the ray along
// the pair alone, and the cone's members must stay at 0 in it. Each form of
// the solve meets the pair in its own problem (the dual form meets it through
// the dual of the flipped pair) and must end with a certificate that holds.
TEST(LyraxConicCertificates, RayOfDuplicateColumnsBesideACone) {
  const int32_t MIN = LRX_OBJECTIVE_SENSE_MINIMIZE;
  // min -x4 with x3 - x4 in a row >= 1 over x0 and a row <= 1 over x1, x2;
  // (1, 1, -1, 0, 0) is feasible and x3 = x4 = t leaves every row as it is.
  const Prob p = {"dupcols", MIN, {fr(), fr(), fr(), lo(0), lo(0)}, {0, 0, 0, 0, -1},
                  {{{{0, 1.0}, {3, 1.0}, {4, -1.0}}, lo(1)},
                   {{{1, 1.0}, {2, 1.0}, {3, 1.0}, {4, -1.0}}, {LRX_BK_UP, -INFINITY, 1.0}}},
                  {{LRX_CT_PEXP, 0, {0, 1, 2}}}, {}, 0};
  for (const Prob &q : {p, flipped(p)})
    for (int32_t form : {LRX_SOLVE_PRIMAL, LRX_SOLVE_DUAL}) {
      SCOPED_TRACE(q.name + " form " + std::to_string(form));
      TestTask t;
      load(t, q);
      tight(t);
      ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_SOLVE_FORM, form), 0);
      EXPECT_EQ(LRX_optimize(t), 0);
      const Stored s = stored(t, q);
      EXPECT_EQ(s.solsta, LRX_SOL_STA_DUAL_INFEAS_CER);
      if (s.solsta == LRX_SOL_STA_DUAL_INFEAS_CER) expectray(q, s, 1e-7);
    }
}

// The task's own data as a problem of this file.
Prob fromtask(LRXtask_t t) {
  Prob p{"task", LRX_OBJECTIVE_SENSE_MINIMIZE, {}, {}, {}, {}, {}, 0.0};
  int32_t m = 0, n = 0, K = 0;
  EXPECT_EQ(LRX_getnumcon(t, &m), 0);
  EXPECT_EQ(LRX_getnumvar(t, &n), 0);
  EXPECT_EQ(LRX_getnumcone(t, &K), 0);
  EXPECT_EQ(LRX_getobjsense(t, &p.sense), 0);
  p.vars.resize(n);
  p.c.resize(n);
  p.rows.resize(m);
  EXPECT_EQ(LRX_getc(t, p.c.data()), 0);
  for (int32_t i = 0; i < m; i++)
    EXPECT_EQ(LRX_getconbound(t, i, &p.rows[i].bound.bk, &p.rows[i].bound.lo, &p.rows[i].bound.up), 0);
  for (int32_t j = 0; j < n; j++) {
    EXPECT_EQ(LRX_getvarbound(t, j, &p.vars[j].bk, &p.vars[j].lo, &p.vars[j].up), 0);
    int32_t nz = 0;
    EXPECT_EQ(LRX_getacolnumnz(t, j, &nz), 0);
    std::vector<int32_t> sub(nz + 1);
    std::vector<double> val(nz + 1);
    EXPECT_EQ(LRX_getacol(t, j, &nz, sub.data(), val.data()), 0);
    for (int32_t q = 0; q < nz; q++) p.rows[sub[q]].terms.push_back({j, val[q]});
  }
  for (int32_t k = 0; k < K; k++) {
    Cone c{0, 0.0, {}};
    int32_t d = 0;
    EXPECT_EQ(LRX_getnumconemem(t, k, &d), 0);
    c.members.resize(d);
    EXPECT_EQ(LRX_getcone(t, k, &c.type, &c.par, &d, c.members.data()), 0);
    p.cones.push_back(c);
  }
  return p;
}

// A CBLIB file whose dual has such a pair: whatever the solve ends with, a
// certificate it reports must hold by arithmetic on the file's data, with
// presolve and without it.
TEST(LyraxConicCertificates, ExponentialFileWithDuplicateDualColumns) {
  const std::string path = lyraxtest::shared_data("cblib/exp/isil01.cbf.gz");
  if (!lyraxtest::file_exists(path)) GTEST_SKIP() << "no " << path;
  for (int32_t presolve : {LRX_PRESOLVE_MODE_ON, LRX_PRESOLVE_MODE_OFF}) {
    SCOPED_TRACE(presolve);
    TestTask t;
    ASSERT_EQ(LRX_readdata(t, path.c_str()), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_CONIC), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, presolve), 0);
    const int32_t r = LRX_optimize(t);
    EXPECT_TRUE(r == 0 || r == LRX_RES_TRM_STALL) << r;
    const Prob p = fromtask(t);
    const Stored s = stored(t, p);
    // Relative to the size of the certificate: its objective is scaled to 1.
    if (s.solsta == LRX_SOL_STA_PRIM_INFEAS_CER) {
      double value = 0.0;
      for (size_t i = 0; i < p.rows.size(); i++) {
        if (haslo(p.rows[i].bound.bk)) value += p.rows[i].bound.lo * s.slc[i];
        if (hasup(p.rows[i].bound.bk)) value -= p.rows[i].bound.up * s.suc[i];
      }
      for (size_t j = 0; j < p.vars.size(); j++) {
        if (haslo(p.vars[j].bk)) value += p.vars[j].lo * s.slx[j];
        if (hasup(p.vars[j].bk)) value -= p.vars[j].up * s.sux[j];
      }
      ASSERT_GT(value, 0.0);
      Stored u = s;
      for (auto *v : {&u.y, &u.slc, &u.suc, &u.slx, &u.sux, &u.snx})
        for (double &a : *v) a /= value;
      expectfarkas(p, u, 1e-6);
    }
    if (s.solsta == LRX_SOL_STA_DUAL_INFEAS_CER) expectray(p, s, 1e-6);
  }
}

// ---------------------------------------------------------------------------
// The road's behaviour around the solve.

// Records the callback codes; answers stop once `stopat` codes have been seen
// after the begin event of the conic optimizer (never when negative).
struct Calls {
  std::vector<int32_t> codes;
  int32_t stopat = -1, seen = 0;
  static LRXint32t call(LRXtask_t, void *h, LRXint32t code, const LRXrealt *, const LRXint32t *, const LRXint64t *) {
    Calls *c = static_cast<Calls *>(h);
    c->codes.push_back(code);
    const bool begun = std::find(c->codes.begin(), c->codes.end(), LRX_CALLBACK_BEGIN_CONIC) != c->codes.end();
    if (begun && code != LRX_CALLBACK_BEGIN_CONIC && c->stopat >= 0 && c->seen++ >= c->stopat) return 1;
    return 0;
  }
  int32_t number(int32_t code) const { return (int32_t)std::count(codes.begin(), codes.end(), code); }
};

double dinf(LRXtask_t t, int32_t item) {
  double v = NAN;
  EXPECT_EQ(LRX_getdouinf(t, item, &v), 0);
  return v;
}
int32_t iinf(LRXtask_t t, int32_t item) {
  int32_t v = -1;
  EXPECT_EQ(LRX_getintinf(t, item, &v), 0);
  return v;
}

TEST(LyraxConicRoad, MaximizationLeavesTheObjectiveAsGiven) {
  const Prob p = closedform()[4];  // max x2 over a power cone
  TestTask t;
  load(t, p);
  tight(t);
  EXPECT_EQ(LRX_putcfix(t, 0.5), 0);
  EXPECT_EQ(LRX_optimize(t), 0);
  for (int32_t j = 0; j < 3; j++) {
    double c = NAN;
    EXPECT_EQ(LRX_getcj(t, j, &c), 0);
    EXPECT_EQ(c, p.c[j]);
  }
  double cfix = NAN;
  EXPECT_EQ(LRX_getcfix(t, &cfix), 0);
  EXPECT_EQ(cfix, 0.5);
  EXPECT_NEAR(dinf(t, LRX_DINF_INTPNT_PRIMAL_OBJ), 2.5, 1e-8);
  EXPECT_NEAR(dinf(t, LRX_DINF_INTPNT_DUAL_OBJ), 2.5, 1e-8);
  // The duals carry the maximization's signs: c - A'y - slx + sux - snx = 0
  // gives snx = c = 1 on the free member x2.
  const Stored s = stored(t, p);
  EXPECT_NEAR(s.snx[2], 1.0, 1e-7);
  double dobj = NAN;
  EXPECT_EQ(LRX_getdualobj(t, LRX_SOL_ITR, &dobj), 0);
  EXPECT_NEAR(dobj, 2.5, 1e-7);
}

TEST(LyraxConicRoad, PowerParameterPairOrder) {
  // max x2 with x0 = 1, x1 = 16 in the power cone of 0.25: 1^0.25 16^0.75 = 8.
  const int32_t MAX = LRX_OBJECTIVE_SENSE_MAXIMIZE;
  expectoptimum({"ppow025", MAX, {fx(1), fx(16), fr()}, {0, 0, 1}, {}, {{LRX_CT_PPOW, 0.25, {0, 1, 2}}}, {}, 8.0});
}

TEST(LyraxConicRoad, CallbackEvents) {
  TestTask t;
  load(t, mixed(closedform()));
  tight(t);
  Calls calls;
  ASSERT_EQ(LRX_putcallbackfunc(t, Calls::call, &calls), 0);
  EXPECT_EQ(LRX_optimize(t), 0);
  EXPECT_EQ(calls.number(LRX_CALLBACK_BEGIN_CONIC), 1);
  EXPECT_EQ(calls.number(LRX_CALLBACK_END_CONIC), 1);
  // One per iteration from 0, and one more at the end of the loop.
  EXPECT_EQ(calls.number(LRX_CALLBACK_CONIC), iinf(t, LRX_IINF_INTPNT_ITER) + 2);
  const auto at = [&](int32_t code) { return std::find(calls.codes.begin(), calls.codes.end(), code) - calls.codes.begin(); };
  EXPECT_LT(at(LRX_CALLBACK_BEGIN_CONIC), at(LRX_CALLBACK_CONIC));
  EXPECT_LT(at(LRX_CALLBACK_CONIC), at(LRX_CALLBACK_END_CONIC));
}

TEST(LyraxConicRoad, TimeLimitAndStop) {
  struct Case {
    double maxtime;
    int32_t stopat, expect;
  } cases[] = {{0.0, -1, LRX_RES_TRM_MAX_TIME}, {-1.0, 0, LRX_RES_TRM_USER_CALLBACK},
               {-1.0, 3, LRX_RES_TRM_USER_CALLBACK}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stopat);
    TestTask t;
    std::string log;
    LRX_linkfunctotaskstream(t, LRX_STREAM_LOG, &log, [](void *h, const char *s) { *static_cast<std::string *>(h) += s; });
    load(t, mixed(closedform()));
    tight(t);
    Calls calls;
    calls.stopat = c.stopat;
    ASSERT_EQ(LRX_putcallbackfunc(t, Calls::call, &calls), 0);
    ASSERT_EQ(LRX_putdouparam(t, LRX_DPAR_OPTIMIZER_MAX_TIME, c.maxtime), 0);
    EXPECT_EQ(LRX_optimize(t), c.expect);
    size_t k = 0;
    for (size_t q = log.find("Maximum amount of time"); q != std::string::npos; q = log.find("Maximum amount of time", q + 1))
      k++;
    EXPECT_EQ(k, c.expect == LRX_RES_TRM_MAX_TIME ? 1u : 0u) << log;
    LRXrescodee trm = -1;
    EXPECT_EQ(LRX_optimizetrm(t, &trm), 0);
    EXPECT_EQ(trm, c.expect);
    int32_t solsta = -1, prosta = -1;
    LRX_getsolsta(t, LRX_SOL_ITR, &solsta);
    LRX_getprosta(t, LRX_SOL_ITR, &prosta);
    EXPECT_NE(solsta, LRX_SOL_STA_OPTIMAL);
    // The time limit and the first stop come during the factorization's set-up:
    // the loop never runs and the statuses stay unknown.
    if (c.stopat <= 0) {
      EXPECT_EQ(calls.number(LRX_CALLBACK_CONIC), 0);
      EXPECT_EQ(solsta, LRX_SOL_STA_UNKNOWN);
      EXPECT_EQ(prosta, LRX_PRO_STA_UNKNOWN);
    }
  }
}

// A limit that passes inside an iteration ends the solve there, not at the
// head of the next one: the callback sleeps past the limit at the report of
// iteration 0, and the next report from inside the iteration (the
// factorization's) stops it. Then every report from inside iteration 0 in
// turn answers stop: each ends the solve at once with the point the
// iteration started from (no later iteration is reported).
TEST(LyraxConicRoad, StopsInsideAnIteration) {
  struct Run {
    int32_t r = -1, heads = -1, inside = 0;
    std::vector<double> xx;
  };
  // sleep: seconds to sleep at the first iteration report; stopat: the
  // report from inside iteration 0 that answers stop (-1 none).
  const auto run = [](double limit, double sleep, int32_t stopat) {
    struct Cb {
      double sleep;
      int32_t stopat, heads = 0, inside = 0;
    } cb{sleep, stopat};
    TestTask t;
    load(t, mixed(closedform()));
    tight(t);
    EXPECT_EQ(LRX_putdouparam(t, LRX_DPAR_OPTIMIZER_MAX_TIME, limit), 0);
    EXPECT_EQ(LRX_putcallbackfunc(t,
                                  [](LRXtask_t, void *h, LRXint32t code, const LRXrealt *, const LRXint32t *,
                                     const LRXint64t *) -> LRXint32t {
                                    Cb *c = static_cast<Cb *>(h);
                                    if (code == LRX_CALLBACK_CONIC && c->heads++ == 0 && c->sleep > 0.0)
                                      std::this_thread::sleep_for(std::chrono::duration<double>(c->sleep));
                                    if (code == LRX_CALLBACK_IM_INTPNT && c->heads == 1 && c->inside++ == c->stopat)
                                      return 1;
                                    return 0;
                                  },
                                  &cb),
              0);
    Run out;
    out.r = LRX_optimize(t);
    out.heads = cb.heads;
    out.inside = cb.inside;
    int32_t n = 0;
    EXPECT_EQ(LRX_getnumvar(t, &n), 0);
    out.xx.assign((size_t)n, NAN);
    EXPECT_EQ(LRX_getxx(t, LRX_SOL_ITR, out.xx.data()), 0);
    return out;
  };
  // The head of iteration 0 and the loop's closing report, nothing between.
  const Run timed = run(0.2, 0.3, -1);
  EXPECT_EQ(timed.r, LRX_RES_TRM_MAX_TIME);
  EXPECT_EQ(timed.heads, 2);
  EXPECT_EQ(timed.inside, 1);
  const Run plain = run(-1.0, 0.0, -1);
  ASSERT_EQ(plain.r, 0);
  ASSERT_GT(plain.heads, 3);
  // The reports inside iteration 0 of the plain run (the factorization's and
  // those between the stages of the iteration).
  const Run first = run(-1.0, 0.0, 1 << 30);
  const int32_t inside = first.inside;
  ASSERT_GT(inside, 2);
  // A stop by the callback is not postsolved (a time limit is): the stops
  // are compared with the first of them.
  const Run at0 = run(-1.0, 0.0, 0);
  for (int32_t k = 0; k < inside; k++) {
    SCOPED_TRACE(k);
    const Run s = run(-1.0, 0.0, k);
    EXPECT_EQ(s.r, LRX_RES_TRM_USER_CALLBACK);
    EXPECT_EQ(s.heads, 2);
    ASSERT_EQ(s.xx.size(), at0.xx.size());
    for (size_t j = 0; j < s.xx.size(); j++) EXPECT_EQ(s.xx[j], at0.xx[j]) << j;
  }
}

TEST(LyraxConicRoad, ThreadsGiveTheSameIterates) {
  struct Run {
    int32_t iter = -1;
    double pobj = NAN, dobj = NAN;
  } runs[2];
  const int32_t threads[2] = {1, 4};
  for (int32_t k = 0; k < 2; k++) {
    TestTask t;
    load(t, mixed(closedform()));
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_CONIC), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_NUM_THREADS, threads[k]), 0);
    EXPECT_EQ(LRX_optimize(t), 0);
    runs[k] = {iinf(t, LRX_IINF_INTPNT_ITER), dinf(t, LRX_DINF_INTPNT_PRIMAL_OBJ), dinf(t, LRX_DINF_INTPNT_DUAL_OBJ)};
  }
  EXPECT_EQ(runs[0].iter, runs[1].iter);
  EXPECT_NEAR(runs[0].pobj, runs[1].pobj, 1e-9 * std::fmax(1.0, std::fabs(runs[0].pobj)));
  EXPECT_NEAR(runs[0].dobj, runs[1].dobj, 1e-9 * std::fmax(1.0, std::fabs(runs[0].dobj)));
}

// ---------------------------------------------------------------------------
// The conic driver on plain arrays: min x0 with (x0, 3, 4) in a quadratic cone.

struct DriverRun {
  int32_t status = -1, prosta = -1, solsta = -1;
  std::vector<double> xx = std::vector<double>(3, NAN);
};

// With a log, the members are bounded below by 3 and 4 instead (the same
// optimum), presolve is off and the method's messages go to *log.
DriverRun rundriver(optconic_progressfn progress, void *handle, double c0 = 1.0, int32_t loglevel = 0,
                    std::string *log = nullptr) {
  lyraxtest::IpEnv env;
  if (log)
    sysenv_addsink(env.sys, 0, log, [](void *h, const char *text) { *static_cast<std::string *>(h) += text; });
  const int32_t key = log ? LRX_BK_LO : LRX_BK_FX;
  const double c[3] = {c0, 0, 0}, bl[3] = {0, 3, 4}, bu[3] = {0, log ? INFINITY : 3, log ? INFINITY : 4}, par[1] = {0};
  const int32_t bkx[3] = {LRX_BK_FR, key, key}, beg[1] = {0}, end[1] = {3}, type[1] = {LRX_CT_QUAD};
  const int32_t mem[3] = {0, 1, 2};
  const int64_t acol[3] = {0, 0, 0};
  int32_t skx[3], skn[1];
  double slx[3], sux[3], snx[3];
  conicparam p;
  optconic_setdefaults(&p);
  p.loglevel = loglevel;
  if (log) p.presolveuse = 0;
  conicstat stat{};
  DriverRun r;
  r.prosta = r.solsta = 0;
  r.status = optconic_optimize(env.sys, env.pool, env.pool, env.T, nullptr, "", 0.0, &p, 0, 3, 0, 1, c, nullptr, acol,
                               acol, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, bkx, bl, bu, beg, end,
                               type, par, mem, nullptr, 0, &r.prosta, &r.solsta, nullptr, skx, skn, nullptr,
                               r.xx.data(), nullptr, nullptr, nullptr, nullptr, slx, sux, snx, nullptr, &stat, handle,
                               progress);
  return r;
}

// Answers *handle to every event after the begin event.
int32_t answer(void *handle, int32_t code, conicstat *) { return code == 4 ? 0 : *static_cast<int32_t *>(handle); }

TEST(LyraxConicDriver, SolvesAndStopsAsTheProgressFunctionSays) {
  const DriverRun solved = rundriver(nullptr, nullptr);
  EXPECT_EQ(solved.status, 0);
  EXPECT_EQ(solved.prosta, 1);
  EXPECT_EQ(solved.solsta, 1);
  EXPECT_NEAR(solved.xx[0], 5.0, 1e-7);
  // A stop asked during the factorization's set-up returns the progress
  // function's own answer: the time limit stays a time limit.
  for (int32_t stop : {5, 6}) {
    const DriverRun r = rundriver(answer, &stop);
    EXPECT_EQ(r.status, stop);
    EXPECT_EQ(r.prosta, 0);
    EXPECT_EQ(r.solsta, 0);
  }
}

// The iteration log of the method's higher levels: above 2 the iterate's
// measures at the head of every iteration that computes a direction, above
// 3 the affine step lengths and the centring of every direction, whose
// values follow the method's rules: aalpha = min(paalpha, daalpha) and
// gamma = max(1e-16, (1 - aalpha) min(0.25, (1 - aalpha)^2)), eta = 1 - gamma.
TEST(LyraxConicDriver, IterationLogFollowsTheStepRules) {
  auto count = [](const std::string &text, const char *key) {
    size_t k = 0;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) k++;
    return k;
  };
  std::string quiet, measures, steps;
  EXPECT_EQ(rundriver(nullptr, nullptr, 1.0, 2, &quiet).solsta, 1);
  EXPECT_EQ(count(quiet, "pfeas       :"), 0u);
  EXPECT_EQ(rundriver(nullptr, nullptr, 1.0, 3, &measures).solsta, 1);
  EXPECT_EQ(count(measures, "paalpha"), 0u);
  const DriverRun r = rundriver(nullptr, nullptr, 1.0, 4, &steps);
  EXPECT_EQ(r.solsta, 1);
  EXPECT_NEAR(r.xx[0], 5.0, 1e-7);
  const size_t heads = count(steps, "pfeas       :");
  EXPECT_GE(heads, 2u);
  EXPECT_EQ(heads, count(measures, "pfeas       :"));
  EXPECT_EQ(count(steps, "relgap"), heads);
  EXPECT_EQ(count(steps, "cmes"), heads);
  EXPECT_GE(count(steps, "paalpha"), heads);
  // Each affine line, then the centring line of the direction built on it.
  double aalpha = NAN;
  int32_t checked = 0;
  for (size_t at = 0; at < steps.size();) {
    const size_t end = steps.find('\n', at);
    const std::string line = steps.substr(at, end - at);
    at = end == std::string::npos ? steps.size() : end + 1;
    double ap, ad, aa, eta, gamma;
    int32_t corr;
    if (std::sscanf(line.c_str(), "paalpha : %lf daalpha : %lf aalpha : %lf", &ap, &ad, &aa) == 3) {
      EXPECT_EQ(aa, std::fmin(ap, ad)) << line;
      EXPECT_GE(aa, 0.0);
      EXPECT_LE(aa, 1.0);
      aalpha = aa;
    } else if (std::sscanf(line.c_str(), "Correc. : %d eta : %lf gamma : %lf", &corr, &eta, &gamma) == 3) {
      ASSERT_FALSE(std::isnan(aalpha)) << "a centring line before any affine step";
      const double t = (1.0 - aalpha) * std::fmin(0.25, (1.0 - aalpha) * (1.0 - aalpha));
      // The logged values carry five digits: aalpha's rounding moves gamma by up to 3 (1 - aalpha)^2 times it.
      const double slack = 1e-4 * gamma + 3.0 * (1.0 - aalpha + 1e-4) * (1.0 - aalpha + 1e-4) * 1e-4 * aalpha + 1e-16;
      EXPECT_NEAR(gamma, std::fmax(1e-16, t), slack) << line;
      EXPECT_NEAR(eta, 1.0 - gamma, 1e-4) << line;
      EXPECT_EQ(corr, 1) << line;
      checked++;
    }
  }
  EXPECT_GE(checked, 1);
}

TEST(LyraxConicDriver, NaNDataNeverEndsOptimal) {
  const DriverRun r = rundriver(nullptr, nullptr, NAN);
  EXPECT_EQ(r.status, 9);
  EXPECT_NE(r.solsta, 1);
}

// ---------------------------------------------------------------------------
// Presolve on the road: with it on and off, in both solve forms where the
// problem allows the dual, the same answer against the truth; a problem that
// presolve settles runs no iteration; the task's bound keys, bounds and
// objective come back bit for bit.

struct Given {
  std::vector<int32_t> bk;
  std::vector<double> lo, up, c;
  bool operator==(const Given &) const = default;
};
Given given(LRXtask_t t, const Prob &p) {
  Given g;
  for (size_t i = 0; i < p.rows.size(); i++) {
    int32_t bk = -1;
    double lo = NAN, up = NAN;
    EXPECT_EQ(LRX_getconbound(t, (int32_t)i, &bk, &lo, &up), 0);
    g.bk.push_back(bk), g.lo.push_back(lo), g.up.push_back(up);
  }
  for (size_t j = 0; j < p.vars.size(); j++) {
    int32_t bk = -1;
    double lo = NAN, up = NAN, c = NAN;
    EXPECT_EQ(LRX_getvarbound(t, (int32_t)j, &bk, &lo, &up), 0);
    EXPECT_EQ(LRX_getcj(t, (int32_t)j, &c), 0);
    g.bk.push_back(bk), g.lo.push_back(lo), g.up.push_back(up), g.c.push_back(c);
  }
  return g;
}

TEST(LyraxConicPresolve, OnAndOffInBothForms) {
  const int32_t MIN = LRX_OBJECTIVE_SENSE_MINIMIZE;
  const Var le1 = {LRX_BK_UP, -INFINITY, 1.0};
  struct Case {
    Prob p;
    bool infeasible, settled;  // settled: presolve decides it alone
  } cases[] = {
      // x0 + x1 >= 5 with x0, x1 <= 1: the row's activity bounds decide.
      {{"boundsinfeasible", MIN, {le1, le1, fr()}, {0, 0, 1}, {{{{0, 1.0}, {1, 1.0}}, lo(5)}},
        {{LRX_CT_QUAD, 0, {2, 0, 1}}}, {}, 0.0},
       true, true},
      // The tail members are fixed through rows, which presolve removes.
      {overrows(closedform()[0]), false, true},
      // A rotated cone whose members presolve fixes from singleton rows,
      // next to an exponential cone that stays.
      {mixed({overrows(closedform()[1]), closedform()[2]}), false, false},
      // The semidefinite rows pass through; the linear part (a singleton row
      // on a variable of its own) becomes a bound.
      {mixed({closedform()[9], {"lin", MIN, {fr()}, {1}, {{{{0, 2.0}}, lo(2)}}, {}, {}, 1.0}}), false, false},
  };
  // At one thread and at two, whatever the cores: the last bits of the
  // iterates depend on the thread count (at one thread the semidefinite case
  // without presolve, in the primal form, stalled 1.8e-8 off its optimum).
  for (int32_t threads : {1, 2}) {
    for (const Case &k : cases) {
      const bool semidefinite = !k.p.bars.empty();
      for (int32_t form : {LRX_SOLVE_PRIMAL, LRX_SOLVE_DUAL}) {
        if (semidefinite && form == LRX_SOLVE_DUAL) continue;
        for (int32_t use : {LRX_PRESOLVE_MODE_FREE, LRX_PRESOLVE_MODE_OFF}) {
          SCOPED_TRACE(testing::Message() << k.p.name << " form " << form << " presolve " << use << " threads "
                                          << threads);
          TestTask t;
          load(t, k.p);
          tight(t);
          ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_NUM_THREADS, threads), 0);
          ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_SOLVE_FORM, form), 0);
          ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, use), 0);
          const Given before = given(t, k.p);
          EXPECT_EQ(LRX_optimize(t), 0);
          EXPECT_TRUE(given(t, k.p) == before);
          const Stored s = stored(t, k.p);
          const int32_t iters = iinf(t, LRX_IINF_INTPNT_ITER);
          if (use == LRX_PRESOLVE_MODE_FREE && k.settled) EXPECT_EQ(iters, 0);
          if (use == LRX_PRESOLVE_MODE_OFF) EXPECT_GT(iters, 0);
          if (k.infeasible) {
            EXPECT_EQ(s.prosta, LRX_PRO_STA_PRIM_INFEAS);
            EXPECT_EQ(s.solsta, LRX_SOL_STA_PRIM_INFEAS_CER);
            if (s.solsta == LRX_SOL_STA_PRIM_INFEAS_CER) expectfarkas(k.p, s, 1e-7);
          } else {
            double v[11];
            EXPECT_EQ(LRX_getsolutioninfo(t, LRX_SOL_ITR, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
                                          &v[9], &v[10]),
                      0);
            const double scale = std::fmax(1.0, std::fabs(k.p.optimum));
            EXPECT_EQ(s.solsta, LRX_SOL_STA_OPTIMAL);
            EXPECT_NEAR(v[0], k.p.optimum, 1e-8 * scale);
            for (int32_t q : {1, 2, 3, 4, 7, 8, 9, 10}) EXPECT_LE(v[q], 1e-8 * scale) << q;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Out of memory anywhere on the road: 1051 or the optimum, nothing leaked,
// the data as given, and a stored solution's duals never with flipped signs.

TEST(LyraxConicSweep, MaximizedEveryConeTypeAndMatrixVariable) {
  const Prob p = flipped(overrows(mixed(closedform())));
  std::vector<double> before;  // the duals of the first solve
  auto duals = [&](LRXtask_t t) {
    const Stored s = stored(t, p);
    std::vector<double> v;
    for (const auto *a : {&s.y, &s.slc, &s.suc, &s.slx, &s.sux, &s.snx}) v.insert(v.end(), a->begin(), a->end());
    for (const auto &b : s.bars) v.insert(v.end(), b.begin(), b.end());
    return v;
  };
  auto load = [&](LRXtask_t t) {
    ::load(t, p);
    EXPECT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_CONIC), 0);
    EXPECT_EQ(LRX_putintparam(t, LRX_IPAR_NUM_THREADS, 1), 0);
    EXPECT_EQ(LRX_optimize(t), 0);
    before = duals(t);
  };
  auto run = [&](LRXtask_t t) { return LRX_optimize(t); };
  int64_t runs = 0;
  Given first;
  auto failed = [&](LRXtask_t t, int64_t) {
    if (runs++ == 0) first = given(t, p);
    EXPECT_TRUE(given(t, p) == first);
    for (size_t j = 0; j < p.c.size(); j++) {
      double c = NAN;
      EXPECT_EQ(LRX_getcj(t, (int32_t)j, &c), 0);
      EXPECT_EQ(c, p.c[j]);
    }
    // The old solution, or the new one where the driver wrote it: the same
    // duals. A run whose presolve object cannot be made solves without
    // presolve, on another path to the same optimum: at the default
    // tolerances the duals of the exponential cones agree to 3e-5 (a sign
    // flip moves them by twice their size).
    const std::vector<double> after = duals(t);
    for (size_t k = 0; k < after.size(); k++) EXPECT_NEAR(after[k], before[k], 1e-4 * (1 + std::fabs(before[k]))) << k;
  };
  // The factorization's name copy may fail without harm: the solve goes on.
  lyraxtest::sweep(load, run, failed, true);
  EXPECT_GT(runs, 0);
}

// ---------------------------------------------------------------------------
// The CBF file written from a task solves to the task's own optimum.

TEST(LyraxConicRoad, WrittenCbfSolvesToTheSameOptimum) {
  const std::string dir = lyraxtest::temp_dir("coniccbf");
  // CBF power cones have three members or more: the short ones stay out.
  std::vector<Prob> list;
  for (const Prob &p : closedform())
    if (p.name != "pow1" && p.name != "pow2") list.push_back(p);
  for (const Prob &p : {mixed(list), flipped(overrows(mixed(list)))}) {
    SCOPED_TRACE(p.name);
    const std::string path = dir + "/" + p.name + ".cbf";
    double first = NAN, second = NAN;
    {
      TestTask t;
      load(t, p);
      tight(t);
      // The file is compared, not presolve: with presolve the first problem
      // ends stalled (10006) at its optimum, as the primal exponential and
      // dual power cones alone do with or without presolve.
      ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF), 0);
      ASSERT_EQ(LRX_optimize(t), 0);
      ASSERT_EQ(LRX_getprimalobj(t, LRX_SOL_ITR, &first), 0);
      ASSERT_EQ(LRX_writedata(t, path.c_str()), 0);
    }
    TestTask t;
    ASSERT_EQ(LRX_readdata(t, path.c_str()), 0);
    tight(t);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF), 0);
    ASSERT_EQ(LRX_optimize(t), 0);
    int32_t solsta = -1;
    LRX_getsolsta(t, LRX_SOL_ITR, &solsta);
    EXPECT_EQ(solsta, LRX_SOL_STA_OPTIMAL);
    ASSERT_EQ(LRX_getprimalobj(t, LRX_SOL_ITR, &second), 0);
    EXPECT_NEAR(second, first, 1e-8 * std::fmax(1.0, std::fabs(first)));
    EXPECT_NEAR(second, p.optimum, 1e-8 * std::fmax(1.0, std::fabs(p.optimum)));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
