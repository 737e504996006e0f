// The conic road of LRX_optimize on problems with known optima: every cone
// type and a semidefinite variable, each also as the maximization of the
// negated objective and with its cones over new variables tied to the
// members by rows; the statuses, the objective and the stored solution's
// violations as the task measures them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lyrax.h"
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

Solved solve(const Prob &p) {
  TestTask t;
  load(t, p);
  Solved s;
  if (testing::Test::HasFatalFailure()) return s;
  EXPECT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_CONIC), 0);
  // Tolerances below the accuracy the checks ask for.
  for (int32_t par : {LRX_DPAR_INTPNT_CO_TOL_PFEAS, LRX_DPAR_INTPNT_CO_TOL_DFEAS, LRX_DPAR_INTPNT_CO_TOL_REL_GAP})
    EXPECT_EQ(LRX_putdouparam(t, par, 1e-10), 0);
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

}  // namespace
