// The root cut loop and its separators case by case: the rounding core on
// rows worked out by hand, the Gomory and CMIR separators' limits and
// progress codes, clique and implied-bound cuts at chosen points,
// reduced-cost strengthening's preconditions, the registration table, the
// loop's stall test, round limit, infeasible rounds and callback codes, and a
// failing-allocator sweep over the loop on shared instances.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cmio/clique.h"
#include "cmio/cutgen.h"
#include "cmio/heur_feaspump.h"
#include "cmio/impl.h"
#include "cmio/lrxicon.h"
#include "cmio/lrxisearch.h"
#include "cmio/nodesolve.h"
#include "cmio/separator.h"
#include "cmio/separator_cmir.h"
#include "cmio/solpool.h"
#include "cmio/vb.h"
#include "support/miosearch.h"
#include "support/probcheck.h"

namespace {

using lyraxtest::MioSearch;

struct Fix : MioSearch {
  // Simplex relaxations (a basis for the tableau rows); no rounding
  // heuristic, which would close these small gaps at the first solve.
  Fix() {
    s->rootoptimizer = LRX_OPTIMIZER_DUAL_SIMPLEX;
    s->nodeoptimizer = LRX_OPTIMIZER_DUAL_SIMPLEX;
    s->heuristiclevel = 0;
  }
  babjob *job() { return o->jobs[0]; }
  // Solves the root once (no cut loop) and reads nothing else.
  int32_t solveroot() {
    EXPECT_EQ(setup(), 0);
    int32_t status = -1;
    EXPECT_EQ(node_evaluate(root, job(), 1, &status), 0);
    return status;
  }
  separator *makesep(const char *name) {
    separator *sep = nullptr;
    EXPECT_EQ(separator_create(o, m, name, nullptr, nullptr, nullptr, separator_selectcuts, &sep), 0);
    return sep;
  }
  void nocuts() { s->cutcmir = s->cutgmi = s->cutclique = s->cutimpliedbound = s->cutknapsackcover = 0; }
};

// The rows of a separator's cut list as (coefficients by position, rhs).
std::vector<std::pair<std::vector<double>, double>> cutsof(const separator *sep, int32_t n) {
  std::vector<std::pair<std::vector<double>, double>> out;
  for (int32_t k = 0; k < sep->cuts->count; k++) {
    const lrxicon *r = static_cast<const cut *>(sep->cuts->entries[k])->row;
    std::vector<double> a(n, 0.0);
    for (int32_t e = 0; e < r->len; e++) a[r->var[e]] = r->val[e];
    out.push_back({a, r->ub});
  }
  return out;
}

// A working row over the data's columns from (column, value) pairs.
cmirrow *rowof(cmirdata *d, std::vector<std::pair<int32_t, double>> terms, double rhs) {
  cmirrow *r = nullptr;
  EXPECT_EQ(sepcmir_rowget(d, &r), 0);
  for (auto &t : terms) {
    sepcmir_rowlist(r, t.first, 1);
    r->values[t.first] = t.second;
  }
  r->rhs = rhs;
  return r;
}

TEST(CmioCutGen, RoundingCore) {
  // x0, x1 integer in [0, 10], y continuous in [0, 10], x3 with no finite bound.
  Fix f;
  f.addvar(0, 10, 1, 0);
  f.addvar(0, 10, 1, 0);
  f.addvar(0, 10, 0, 0);
  f.addvar(-1e30, 1e30, 0, 0);
  f.addvar(-1e30, 5, 0, 0);
  f.addrow({0, 1}, {1, 1}, -1e30, 100);
  f.s->rootcutrounds = 0;
  ASSERT_EQ(f.setup(), 0);
  cmirdata d;
  ASSERT_EQ(cmirdata_create(f.o, f.job()->prob, f.o->problem, &d), 0);
  const double point[] = {0, 1.5, 0.2, 0, 0, 0};
  for (int32_t j = 0; j < 6; j++) d.x[j] = point[j];
  sepcmir_choosebounds(&d, 0);
  EXPECT_EQ(d.bounds[0].direction, 1);
  EXPECT_EQ(d.bounds[3].kind, 2);  // no finite bound
  // 2 x0 + 3 x1 <= 4.5 rounds to 2 x0 + 3 x1 <= 4.
  {
    cmirrow *r = rowof(&d, {{0, 2}, {1, 3}}, 4.5);
    int32_t ok = 0;
    sepcmir_round(&d, r, 0.01, 0.99, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(r->values[0], 2);
    EXPECT_EQ(r->values[1], 3);
    EXPECT_EQ(r->rhs, 4);
    sepcmir_rowrelease(&d, &r);
  }
  // 0.5 x0 - y <= 0.7: x0's coefficient rounds to 0 and is dropped, y's is -1/0.3.
  {
    cmirrow *r = rowof(&d, {{0, 0.5}, {2, -1}}, 0.7);
    int32_t ok = 0;
    sepcmir_round(&d, r, 0.01, 0.99, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(r->count, 1);
    EXPECT_EQ(r->cols[0], 2);
    EXPECT_NEAR(r->values[2], -1 / 0.3, 1e-12);
    EXPECT_NEAR(r->rhs, 0, 1e-12);
    sepcmir_rowrelease(&d, &r);
  }
  // One attempt per factor: a right-hand side within 1e-6 of an integer, a
  // factor tried before (within 1e-9), a column without usable bound.
  struct Try {
    std::vector<std::pair<int32_t, double>> terms;
    double rhs, delta;
    int32_t found;
  } tries[] = {
      {{{0, 2}, {1, 3}}, 4.5, 1, 1},
      {{{0, 2}, {1, 3}}, 3.0000005, 1, 0},
      {{{0, 2}, {1, 3}, {3, 1}}, 4.5, 1, 0},
  };
  for (const Try &t : tries) {
    cmirrow *a = rowof(&d, t.terms, t.rhs), *cut = nullptr;
    double best = 0, bestdelta = 0;
    int32_t found = 0;
    ASSERT_EQ(sepcmir_tryscale(&d, a, t.delta, 0.01, 0.99, &bestdelta, nullptr, nullptr, &cut, &best, &found), 0);
    EXPECT_EQ(found, t.found) << t.rhs;
    EXPECT_EQ(cut != nullptr, t.found == 1);
    if (cut) EXPECT_EQ(cut->rhs, 4);
    sepcmir_rowrelease(&d, &cut);
    sepcmir_rowrelease(&d, &a);
  }
  {
    cmirrow *a = rowof(&d, {{0, 2}, {1, 3}}, 4.5), *cut = nullptr;
    double tried[4], best = 0, bestdelta = 0;
    int32_t ntried = 0, found = 0;
    for (double delta : {0.5, 0.5000000001}) {
      ASSERT_EQ(sepcmir_tryscale(&d, a, delta, 0.01, 0.99, &bestdelta, tried, &ntried, &cut, &best, &found), 0);
      sepcmir_rowrelease(&d, &cut);
    }
    EXPECT_EQ(ntried, 1);
    sepcmir_rowrelease(&d, &a);
  }
  // A small coefficient on a column without lower bound cannot be moved to
  // the right-hand side: the aggregation is unusable.
  {
    lrxicon *row = f.job()->prob->cons[0];
    ASSERT_EQ(lrxicon_addcoef(row, f.m, f.job()->prob->vars[4], 5e-7), 0);
    d.lb[4] = -1e30;
    const double mult[] = {1};
    const int32_t rows[] = {0};
    cmirrow *a = nullptr;
    ASSERT_EQ(sepcmir_aggregate(&d, mult, rows, 1, &a, 1), 0);
    EXPECT_EQ(a->rhs, 1e30);
    sepcmir_rowrelease(&d, &a);
  }
  // Equal distances to two simple bounds: the lower bound.
  d.x[1] = 5;
  sepcmir_choosebounds(&d, 0);
  EXPECT_EQ(d.bounds[1].direction, 1);
  d.x[1] = 5 + 1e-6;
  sepcmir_choosebounds(&d, 0);
  EXPECT_EQ(d.bounds[1].direction, -1);
  cmirdata_free(&d);
}

// Complementation through variable bounds and back: rows whose mixed-integer
// rounding cut was worked out by hand. y binary, x1 <= 4 y, x2 >= 5 y (x2 in
// [0, 10]), z continuous at 0.
TEST(CmioCutGen, RoundingThroughVariableBounds) {
  Fix f;
  f.addvar(0, 1, 1, 0);
  f.addvar(0, 1e30, 0, 0);
  f.addvar(0, 10, 0, 0);
  f.addvar(0, 1e30, 0, 0);
  f.addrow({1, 3}, {1, 1}, 3, 1e30);
  f.s->rootcutrounds = 0;
  ASSERT_EQ(f.setup(), 0);
  prob *p = f.job()->prob;
  ASSERT_EQ(vb_addub(p->vars[1], f.m, p->vars[0], 4, 0), 0);
  ASSERT_EQ(vb_addlb(p->vars[2], f.m, p->vars[0], 5, 0), 0);
  struct Case {
    const char *what;
    std::vector<double> point;  // y, x1, x2, z
    std::vector<std::pair<int32_t, double>> terms;
    double rhs, delta;
    int32_t vbcol, direction;   // the column complemented through its variable bound
    std::vector<double> cut;    // coefficients of y, x1, x2, z
    double cutrhs;
  } cases[] = {
      // x1 + z >= 3 with x1 = 4 y - x1': z >= 3 (1 - y).
      {"upper", {0.75, 3, 0, 0}, {{1, -1}, {3, -1}}, -3, 0.25, 1, -1, {-1, 0, 0, -1.0 / 3}, -1},
      // x1 <= 2 with x1 = 4 y - x1': x1 <= 2 y, the variable bound back in y.
      {"upper, kept", {0.5, 2, 0, 0}, {{1, 1}}, 2, 0.25, 1, -1, {-1, 0.5, 0, 0}, 0},
      // x2 <= 2 with x2 = 5 y + x2': y <= 0.
      {"lower", {0.4, 0, 2, 0}, {{2, 1}}, 2, 0.2, 2, 1, {1, 0, 0, 0}, 0},
  };
  for (const Case &c : cases) {
    cmirdata d;
    ASSERT_EQ(cmirdata_create(f.o, p, f.o->problem, &d), 0);
    for (int32_t j = 0; j < 4; j++) d.x[j] = c.point[j];
    sepcmir_choosebounds(&d, 1);
    EXPECT_EQ(d.bounds[c.vbcol].kind, 0) << c.what;
    EXPECT_EQ(d.bounds[c.vbcol].direction, c.direction) << c.what;
    EXPECT_EQ(d.bounds[c.vbcol].var, 0) << c.what;
    cmirrow *a = rowof(&d, c.terms, c.rhs), *cut = nullptr;
    double best = 0, bestdelta = 0;
    int32_t found = 0;
    ASSERT_EQ(sepcmir_tryscale(&d, a, c.delta, 0.01, 0.99, &bestdelta, nullptr, nullptr, &cut, &best, &found), 0);
    ASSERT_TRUE(found) << c.what;
    ASSERT_NE(cut, nullptr);
    for (int32_t j = 0; j < 4; j++) EXPECT_NEAR(cut->values[j], c.cut[j], 1e-12) << c.what << " column " << j;
    EXPECT_NEAR(cut->rhs, c.cutrhs, 1e-12) << c.what;
    double act = 0, norm = 0;
    for (int32_t j = 0; j < 4; j++) {
      act += c.cut[j] * c.point[j];
      norm += c.cut[j] * c.cut[j];
    }
    EXPECT_NEAR(best, (act - c.cutrhs) / std::fmax(1.0, std::sqrt(norm)), 1e-12) << c.what;
    sepcmir_rowrelease(&d, &cut);
    sepcmir_rowrelease(&d, &a);
    cmirdata_free(&d);
  }
}

// The Gomory separator on the relaxation of job 0 (solved, no cut loop).
struct Gmi : Fix {
  separator *sep = nullptr;
  int32_t codes9 = 0;
  static int32_t count(void *data, int32_t code) {
    if (code == 9) ++*static_cast<int32_t *>(data);
    return 0;
  }
  int32_t exec() {
    if (!sep) {
      EXPECT_EQ(separator_create(o, m, "GMI", sepgmi_init, sepgmi_free, sepgmi_exec, separator_selectcuts, &sep), 0);
      auto *d = static_cast<sepgmi_private *>(sep->data);
      d->fmin = 1e-6;
      d->fmax = 0.999999;
    }
    lrxi_setcallback(o, &codes9, count);
    int32_t result = -1;
    const int32_t st = sepgmi_exec(sep, job(), &result);
    EXPECT_EQ(result, LRXI_SEPARATOR_RES_EXEC);
    return st;
  }
  ~Gmi() { separator_free(m, &sep); }
};

TEST(CmioCutGen, GomoryCuts) {
  // 2 x0 + 2 x1 - y = 5 with integers in [0, 10], minimizing y - x0 - x1: a
  // basic 2.5 over integer nonbasics at 0, whose tableau row
  // x0 + x1 - y / 2 = 2.5 has the fractional part 0.5 and rounds to
  // x0 + x1 - y <= 2.
  {
    Gmi f;
    f.addvar(0, 10, 1, -1);
    f.addvar(0, 10, 1, -1);
    f.addvar(0, 10, 1, 1);
    f.addrow({0, 1, 2}, {2, 2, -1}, 5, 5);
    ASSERT_EQ(f.solveroot(), NODE_STATUS_SOLVED_TO_OPTIMALITY);
    ASSERT_EQ(f.exec(), 0);
    const auto cuts = cutsof(f.sep, 3);
    ASSERT_EQ(cuts.size(), 1u);
    const double s = cuts[0].first[0];
    ASSERT_GT(s, 0);
    EXPECT_NEAR(cuts[0].first[1] / s, 1, 1e-9);
    EXPECT_NEAR(cuts[0].first[2] / s, -1, 1e-9);
    EXPECT_NEAR(cuts[0].second / s, 2, 1e-9);
    EXPECT_EQ(f.codes9, 1);
  }
  // An integral optimum gives none.
  {
    Gmi f;
    f.addvar(0, 10, 1, -1);
    f.addvar(0, 10, 1, 1);
    f.addrow({0, 1}, {2, -1}, 6, 6);
    ASSERT_EQ(f.solveroot(), NODE_STATUS_INT_FEAS_CUTOFF);
    ASSERT_EQ(f.exec(), 0);
    EXPECT_EQ(f.sep->cuts->count, 0);
  }
  // 60 basic structurals: code 9 before positions 0, 25 and 50.
  {
    Gmi f;
    for (int32_t j = 0; j < 60; j++) f.addvar(0, 10, 0, 1);
    for (int32_t j = 0; j < 60; j++) f.addrow({j, (j + 1) % 60}, {1, 0.5}, 1, 1);  // every x = 2/3
    f.solveroot();  // continuous: the relaxation's optimum ends the node
    ASSERT_EQ(f.job()->prob->relaxsolsta, LRX_SOL_STA_OPTIMAL);
    ASSERT_EQ(f.exec(), 0);
    EXPECT_EQ(f.codes9, 3);
  }
  // A singular basis: no cut and no failure.
  {
    Gmi f;
    f.addvar(0, 10, 1, 1);
    f.addvar(0, 10, 1, 1);
    f.addrow({0, 1}, {1, 1}, 2.5, 1e30);
    f.addrow({0, 1}, {2, 2}, 5, 1e30);
    ASSERT_EQ(f.solveroot(), NODE_STATUS_SOLVED_TO_OPTIMALITY);
    for (int32_t j = 0; j < 2; j++) ASSERT_EQ(opti_putvarkey(f.job()->relax, LRX_SK_BAS, j), 0);
    for (int32_t i = 0; i < 2; i++) ASSERT_EQ(opti_putconkey(f.job()->relax, LRX_SK_LOW, i), 0);
    ASSERT_EQ(f.exec(), 0);
    EXPECT_EQ(f.sep->cuts->count, 0);
  }
}

struct Cmir : Fix {
  separator *sep = nullptr;
  int32_t codes9 = 0;
  int32_t exec() {
    EXPECT_EQ(separator_create(o, m, "CMIR", sepcmir_init, sepcmir_free, sepcmir_exec, separator_selectcuts, &sep), 0);
    auto *d = static_cast<sepcmir_private *>(sep->data);
    *d = {0.01, 0.99, o->problem->numcon, SEPCMIR_DEFAULT_WORKLIMIT};
    lrxi_setcallback(o, &codes9, Gmi::count);
    int32_t result = -1;
    return sepcmir_exec(sep, job(), &result);
  }
  ~Cmir() { separator_free(m, &sep); }
};

TEST(CmioCutGen, CmirStartRowsAndProgress) {
  // 2 x0 + 3 x1 <= 4.5 maximizing 2 x0 + 3 x1 + x2 with x2 <= 1 outside the
  // row: the tight row starts a path and gives its rounded cut; the same row
  // holding every variable starts none.
  for (bool allvars : {false, true}) {
    Cmir f;
    f.addvar(0, 10, 1, -2);
    f.addvar(0, 10, 1, -3);
    if (!allvars) f.addvar(0, 1, 0, -1);
    f.addrow({0, 1}, {2, 3}, -1e30, 4.5);
    ASSERT_EQ(f.solveroot(), NODE_STATUS_SOLVED_TO_OPTIMALITY);
    ASSERT_EQ(f.exec(), 0);
    EXPECT_EQ(f.sep->cuts->count, allvars ? 0 : 1) << allvars;
    EXPECT_EQ(f.codes9, 1);
  }
  // 250 rows: code 9 before rows 0, 100 and 200.
  Cmir f;
  f.addvar(0, 10, 1, -1);
  f.addvar(0, 10, 0, -1);
  for (int32_t i = 0; i < 250; i++) f.addrow({0, 1}, {1, 1 + i * 0.01}, -1e30, 20 + i);
  f.solveroot();
  ASSERT_EQ(f.job()->prob->relaxsolsta, LRX_SOL_STA_OPTIMAL);
  ASSERT_EQ(f.exec(), 0);
  EXPECT_EQ(f.codes9, 3);
}

TEST(CmioCutGen, CliqueCuts) {
  Fix f;
  for (int32_t j = 0; j < 3; j++) f.addvar(0, 1, 1, 0);
  f.s->rootcutrounds = 0;
  ASSERT_EQ(f.setup(), 0);
  separator *sep = f.makesep("CLIQUE");
  struct Case {
    std::vector<int32_t> literals;
    std::vector<double> x;
    std::vector<double> coef;  // by variable
    double rhs;                // 1e30: no cut
  } cases[] = {
      {{0, 1, 2}, {0.6, 0.5, 0}, {1, 1, 0}, 1},
      {{0, ~1, 2}, {0.6, 0.5, 0}, {1, -1, 0}, 0},
      {{0, 1}, {0.75, 0.25 + 1e-6}, {}, 1e30},  // the sum 1 + 1e-6 is not violated
  };
  for (const Case &c : cases) {
    clique *q = nullptr;
    ASSERT_EQ(clique_create(f.m, (int32_t)c.literals.size(), &q), 0);
    for (int32_t l : c.literals) q->literals[q->count++] = l;
    std::vector<double> byid(3, 0.0);
    for (size_t j = 0; j < c.x.size(); j++) byid[f.p->vars[j]->id] = c.x[j];
    ASSERT_EQ(sepclique_separate(sep, f.m, f.o->problem, f.job()->prob, q, byid.data(), 1e-6), 0);
    const auto cuts = cutsof(sep, 3);
    if (c.rhs >= 1e30) {
      EXPECT_TRUE(cuts.empty());
    } else {
      ASSERT_EQ(cuts.size(), 1u);
      EXPECT_EQ(cuts[0].first, c.coef);
      EXPECT_EQ(cuts[0].second, c.rhs);
    }
    while (sep->cuts->count > 0) {
      cut *k = static_cast<cut *>(ptrarray_pop(sep->cuts));
      cut_release(f.m, &k);
    }
    clique_free(f.m, &q);
  }
  // No clique table: NOEXEC, and the relaxation is not read (none was solved).
  ASSERT_EQ(f.o->cliquetable, nullptr);
  int32_t result = -1;
  EXPECT_EQ(sepclique_exec(sep, f.job(), &result), 0);
  EXPECT_EQ(result, LRXI_SEPARATOR_RES_NOEXEC);
  separator_free(f.m, &sep);
  // The object's table on a solved root: the pairwise rows over three
  // binaries leave 1/2 each, which the clique x0 + x1 + x2 <= 1 cuts off.
  Fix g;
  for (int32_t j = 0; j < 3; j++) g.addvar(0, 1, 1, -1);
  g.addrow({0, 1}, {1, 1}, -1e30, 1);
  g.addrow({1, 2}, {1, 1}, -1e30, 1);
  g.addrow({0, 2}, {1, 1}, -1e30, 1);
  g.s->rootcutrounds = 0;
  ASSERT_EQ(g.solveroot(), NODE_STATUS_SOLVED_TO_OPTIMALITY);
  if (!g.o->cliquetable) ASSERT_EQ(clique_tablecreate(g.m, &g.o->cliquetable), 0);
  clique *q = nullptr;
  ASSERT_EQ(clique_create(g.m, 3, &q), 0);
  for (int32_t j = 0; j < 3; j++) q->literals[q->count++] = g.job()->prob->vars[j]->id;
  ASSERT_EQ(clique_tableappend(g.m, g.o->cliquetable, q), 0);
  sep = g.makesep("CLIQUE");
  EXPECT_EQ(sepclique_exec(sep, g.job(), &result), 0);
  EXPECT_EQ(result, LRXI_SEPARATOR_RES_EXEC);
  const auto cuts = cutsof(sep, 3);
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(cuts[0].first, (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(cuts[0].second, 1);
  separator_free(g.m, &sep);
}

TEST(CmioCutGen, ImpliedBoundCuts) {
  // z binary with z = 1 => x <= 2, x in [0, 10] (or [0, inf)).
  struct Case {
    double z, x, xub;
    size_t cuts;
  } cases[] = {{0.5, 6, 10, 0}, {0.5, 7, 10, 1}, {0.0005, 7, 10, 0}, {0.9995, 9.9, 10, 0}, {0.5, 7, 1e30, 0}};
  for (const Case &c : cases) {
    Fix f;
    f.addvar(0, 1, 1, 0);
    f.addvar(0, c.xub, 0, 0);
    f.s->rootcutrounds = 0;
    ASSERT_EQ(f.setup(), 0);
    prob *p = f.job()->prob;
    var *z = p->vars[0], *x = p->vars[1];
    ASSERT_EQ(impl_add(z->impl1le, f.m, x->id, 2), 0);
    z->relaxval = c.z;
    x->relaxval = c.x;
    separator *sep = f.makesep("Implied Bound");
    int32_t result = -1;
    ASSERT_EQ(sepimpliedbound_exec(sep, f.job(), &result), 0);
    EXPECT_EQ(result, LRXI_SEPARATOR_RES_EXEC);
    const auto cuts = cutsof(sep, 2);
    ASSERT_EQ(cuts.size(), c.cuts) << c.z << " " << c.x;
    if (c.cuts) {
      EXPECT_EQ(cuts[0].first, (std::vector<double>{8, 1}));  // x + 8 z <= 10
      EXPECT_EQ(cuts[0].second, 10);
    }
    separator_free(f.m, &sep);
  }
}

TEST(CmioCutGen, ImpliedBoundCutsLeaveARowOfTheTwoVariablesAlone) {
  // z binary, x in [0, 10], w in [0, 10], z = 0 => x <= 0, at z = 0.2, x = 5
  // the cut x - 10 z <= 0 is violated by 3. A row on x and z alone already
  // says what the cut says (with a looser coefficient on z): no cut. A row
  // with a third variable or one on x and w does not tie x to z alone.
  struct Case {
    std::vector<int32_t> cols;
    std::vector<double> vals;
    double rhs;
    size_t cuts;
  } cases[] = {{{}, {}, 0, 1},
               {{1, 0}, {1, -20}, 0, 0},
               {{0, 1}, {-20, 1}, 0, 0},
               {{1, 0, 2}, {1, -20, 1}, 10, 1},
               {{1, 2}, {1, 1}, 20, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cols.size() * 10 + c.rhs);
    Fix f;
    f.addvar(0, 1, 1, 0);
    f.addvar(0, 10, 0, 0);
    f.addvar(0, 10, 0, 0);
    if (!c.cols.empty()) f.addrow(c.cols, c.vals, -1e30, c.rhs);
    f.s->rootcutrounds = 0;
    ASSERT_EQ(f.setup(), 0);
    prob *p = f.job()->prob;
    var *z = p->vars[0], *x = p->vars[1];
    ASSERT_EQ(impl_add(z->impl0le, f.m, x->id, 0), 0);
    z->relaxval = 0.2;
    x->relaxval = 5;
    separator *sep = f.makesep("Implied Bound");
    int32_t result = -1;
    ASSERT_EQ(sepimpliedbound_exec(sep, f.job(), &result), 0);
    const auto cuts = cutsof(sep, 3);
    ASSERT_EQ(cuts.size(), c.cuts);
    if (c.cuts) {
      EXPECT_EQ(cuts[0].first, (std::vector<double>{-10, 1, 0}));  // x - 10 z <= 0
      EXPECT_EQ(cuts[0].second, 0);
    }
    separator_free(f.m, &sep);
  }
}

TEST(CmioCutGen, ImpliedBoundSelectionMeasuresTheSwitchedRange) {
  // z = 0 switches off x1, x3 in [0, 1000] and x2 in [0, 10]; at z = 0.5 the
  // cuts xi - ui z <= 0 cut off 200 of x1's range (0.2), 4 of x2's (0.4) and
  // 50 of x3's (0.05). Measured in the ranges, x2's cut comes first, x1's
  // second, x3's falls below a tenth; x1's cut stays although its z
  // coefficient makes it nearly parallel to x2's.
  struct Case {
    int32_t maxcuts;
    std::vector<int32_t> xs;  // the continuous variable of each selected cut, in order
  } cases[] = {{1000, {2, 1}}, {1, {2}}, {0, {}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.maxcuts);
    Fix f;
    f.addvar(0, 1, 1, 0);
    f.addvar(0, 1000, 0, 0);
    f.addvar(0, 10, 0, 0);
    f.addvar(0, 1000, 0, 0);
    f.s->rootcutrounds = 0;
    ASSERT_EQ(f.setup(), 0);
    prob *p = f.job()->prob;
    const double at[4] = {0.5, 700, 9, 550};
    for (int32_t j = 1; j < 4; j++) ASSERT_EQ(impl_add(p->vars[0]->impl0le, f.m, p->vars[j]->id, 0), 0);
    std::vector<double> x(4);
    for (int32_t j = 0; j < 4; j++) x[p->vars[j]->index] = p->vars[j]->relaxval = at[j];
    separator *sep = nullptr;
    ASSERT_EQ(separator_create(f.o, f.m, "Implied Bound", nullptr, nullptr, nullptr, sepimpliedbound_select, &sep), 0);
    int32_t result = -1;
    ASSERT_EQ(sepimpliedbound_exec(sep, f.job(), &result), 0);
    ASSERT_EQ(sep->cuts->count, 3);
    ptrarray *out = nullptr;
    ASSERT_EQ(ptrarray_create(f.m, &out), 0);
    ASSERT_EQ(sep->select(sep, f.m, f.s, c.maxcuts, x.data(), out), 0);
    EXPECT_EQ(sep->cuts->count, 0);
    EXPECT_EQ(sep->selected, out->count);
    std::vector<int32_t> got;
    for (int32_t k = 0; k < out->count; k++) {
      cut *q = static_cast<cut *>(out->entries[k]);
      ASSERT_EQ(q->row->len, 2);
      got.push_back(q->row->var[0]);
      EXPECT_EQ(q->row->var[1], p->vars[0]->index);
      EXPECT_GT(cut_rowefficacy(q->row, x.data()), 0);
      cut_release(f.m, &q);
    }
    std::vector<int32_t> want;
    for (int32_t j : c.xs) want.push_back(p->vars[j]->index);
    EXPECT_EQ(got, want);
    ptrarray_free(f.m, &out);
    separator_free(f.m, &sep);
  }
}

TEST(CmioCutGen, ReducedCostStrengtheningNeedsAnIncumbentAndAnOptimum) {
  for (int with : {0, 1}) {
    Fix f;
    f.addvar(0, 3, 1, -5);
    f.addvar(0, 3, 1, -4);
    f.addrow({0, 1}, {6, 4}, -1e30, 24);
    f.s->rootcutrounds = 0;
    ASSERT_EQ(f.setup(), 0);
    if (with) {  // an incumbent, but the relaxation is not solved
      sol *x = nullptr;
      ASSERT_EQ(sol_create(f.m, f.job()->prob, &x, SOL_ZERO), 0);
      ASSERT_EQ(solpool_offer(f.job()->pool, f.m, f.job()->prob, x), 0);
      sol_free(f.m, &x);
    }
    separator *sep = f.makesep("REDUCEDCOSTSTR");
    int32_t result = -1;
    ASSERT_EQ(sepredcost_exec(sep, f.job(), &result), 0);
    EXPECT_EQ(result, LRXI_SEPARATOR_RES_EXEC);
    for (int32_t j = 0; j < 2; j++) {
      EXPECT_EQ(f.job()->prob->vars[j]->lb, 0);
      EXPECT_EQ(f.job()->prob->vars[j]->ub, 3);
    }
    separator_free(f.m, &sep);
  }
}

TEST(CmioCutGen, RegistrationTable) {
  struct Case {
    int32_t cmir, gmi, clique, implied, redcost, cone, outer;
    std::vector<std::string> names;
  } cases[] = {
      {1, 1, 1, 0, 0, 0, 0, {"CMIR", "GMI", "CLIQUE"}},
      {1, 1, 1, 1, 1, 0, 0, {"CMIR", "GMI", "CLIQUE", "Implied Bound", "REDUCEDCOSTSTR"}},
      {2, 1, 0, 0, 0, 1, 0, {}},  // a switch counts at 1 only; GMI needs no cones or outer approximation
      {0, 1, 0, 0, 0, 1, 1, {"GMI", "cone"}},  // the conic separator comes last, under the outer approximation
  };
  for (const Case &c : cases) {
    Fix f;
    f.addvar(0, 1, 1, 0);
    f.addvar(0, 1, 0, 0);
    f.addvar(0, 1, 0, 0);
    if (c.cone) f.addcone(CONE_TYPE_QUAD, {1, 2});
    f.s->cutcmir = c.cmir;
    f.s->cutgmi = c.gmi;
    f.s->cutclique = c.clique;
    f.s->cutimpliedbound = c.implied;
    f.s->rcstrengthen = c.redcost;
    f.s->conicouterapprox = c.outer;
    ASSERT_EQ(lrxi_create(f.m, f.sys, nullptr, nullptr, f.s, &f.o), 0);
    f.o->problem = f.p;
    ASSERT_EQ(separator_registerall(f.o), 0);
    std::vector<std::string> names;
    for (int32_t k = 0; k < f.o->separators->count; k++)
      names.push_back(static_cast<separator *>(f.o->separators->entries[k])->name);
    EXPECT_EQ(names, c.names);
  }
}

// ---- The loop ----

// A separator whose exec hands over the cut given by its data (coef (x0 +
// x1) <= rhs), or nothing.
struct LoopSep {
  double coef = 0, rhs = 0;
  bool cut = false;
  int32_t execs = 0;
};
int32_t loopexec(separator *sep, babjob *job, int32_t *result) {
  LoopSep *d = static_cast<LoopSep *>(sep->data);
  d->execs++;
  *result = LRXI_SEPARATOR_RES_EXEC;
  if (!d->cut) return 0;
  lrxicon *r = nullptr;
  const int32_t pos[] = {0, 1};
  const double val[] = {d->coef, d->coef};
  int32_t st = lrxicon_fromarrays(job->mem, job->owner->problem, val, pos, 2, &r, -1e30, d->rhs);
  if (!st) st = separator_addcut(sep, job->mem, r);
  lrxicon_release(job->mem, &r);
  return st;
}

struct Loop : Fix {
  LoopSep data;
  std::vector<int32_t> codes;
  static int32_t record(void *p, int32_t code) {
    static_cast<Loop *>(p)->codes.push_back(code);
    return 0;
  }
  // x0 + x1 maximized over integers in [0, 3] under 2 x0 + 2 x1 <= 5 (bound -2.5).
  // A shift other than 0 adds a column fixed at it with cost 1.
  explicit Loop(bool withsep, double shift = 0) {
    addvar(0, 3, 1, -1);
    addvar(0, 3, 1, -1);
    if (shift != 0) addvar(shift, shift, 0, 1);
    addrow({0, 1}, {2, 2}, -1e30, 5);
    nocuts();
    EXPECT_EQ(setup(), 0);
    lrxi_setcallback(o, this, record);
    if (withsep) {
      separator *sep = nullptr;
      EXPECT_EQ(separator_create(o, m, "test", nullptr, nullptr, loopexec, separator_selectcuts, &sep), 0);
      sep->data = &data;
      EXPECT_EQ(separator_append(o->separators, m, sep), 0);
    }
  }
  int32_t run(int32_t rounds, int32_t *cutoff) { return cutgen_run(job(), root, rounds, cutoff); }
};

TEST(CmioCutGen, LoopRoundsAndStall) {
  // No separator: solve, select nothing, solve again at the same bound, stop.
  {
    Loop f(false);
    int32_t cutoff = -1;
    ASSERT_EQ(f.run(100, &cutoff), 0);
    EXPECT_EQ(cutoff, 0);
    EXPECT_EQ(f.o->stats->counters->relaxs, 2);
    EXPECT_EQ(f.codes, (std::vector<int32_t>{7, 8, 10}));
  }
  // One round allowed: two solves and one separation, even with a cut that
  // moves the bound.
  {
    Loop f(true);
    f.data = {1, 2, true, 0};
    int32_t cutoff = -1;
    ASSERT_EQ(f.run(1, &cutoff), 0);
    EXPECT_EQ(f.data.execs, 1);
    EXPECT_EQ(f.o->stats->counters->relaxs, 2);
    EXPECT_EQ(node_numcuts(f.root), 1);
    EXPECT_NEAR(f.root->lowerbound, -2, 1e-7);
    EXPECT_EQ(f.codes, (std::vector<int32_t>{7, 8, 10}));
  }
  // A cut that leaves the bound where it was: the stall test ends the loop
  // before a second separation.
  {
    Loop f(true);
    f.data = {1, 2.75, true, 0};
    int32_t cutoff = -1;
    ASSERT_EQ(f.run(100, &cutoff), 0);
    EXPECT_EQ(f.data.execs, 1);
  }
  // The relative improvement test itself.
  struct Stall {
    double before, after;
    bool stops;
  } stalls[] = {{0, 0.0005, true}, {100, 100.2, false}, {-2.5, -2.5, true}, {0, 0.002, false}};
  for (const Stall &c : stalls) EXPECT_EQ(cutgen_stalls(c.before, c.after, 0.001), c.stops) << c.after;
  // A stalled round that still pays: half the first gain and 1 % of the gap
  // to the incumbent, both needed.
  struct Gain {
    double first, before, after, incumbent;
    bool goes;
  } gains[] = {
      {1, 100, 101, 150, true},     // 1 against 0.5 and 0.5
      {1, 100, 100.4, 150, false},  // under half the first gain
      {1, 100, 100.6, 200, false},  // under 1 % of a gap of 100
      {1, 100, 101, 101, false},    // the incumbent is reached
      {0, 100, 101, 150, false},    // a first round that gained nothing
      {1, 100, 101, NAN, false},
  };
  for (const Gain &c : gains)
    EXPECT_EQ(cutgen_keepsgaining(c.first, c.before, c.after, c.incumbent), c.goes) << c.after << " " << c.incumbent;
}

TEST(CmioCutGen, StalledRoundGoesOnAgainstTheIncumbentsGap) {
  // A fixed column of cost 1 at 1000 lifts the bound to 997.5; the cut
  // x0 + x1 <= 2.4 raises it by 0.1, 1e-4 of |bound|: a stall, but a fifth of
  // the gap to the incumbent at 998 (x0 = 2). With that incumbent a second
  // round runs, finds nothing new and ends the loop; without one the loop
  // ends after the first.
  for (const bool incumbent : {false, true}) {
    Loop f(true, 1000);
    f.data = {1, 2.4, true, 0};
    if (incumbent) {
      sol *x = nullptr;
      ASSERT_EQ(sol_create(f.m, f.job()->prob, &x, SOL_ZERO), 0);
      sol_setvalue(x, f.job()->prob->vars[0], 2);
      sol_setvalue(x, f.job()->prob->vars[2], 1000);
      ASSERT_EQ(solpool_add(f.m, f.o->pool, f.job()->prob, x), 0);
      sol_free(f.m, &x);
      double z = 0;
      ASSERT_GT(solpool_getbest(f.o->pool, &z), 0);
      ASSERT_NEAR(z, 998, 1e-9);
    }
    int32_t cutoff = -1;
    ASSERT_EQ(f.run(100, &cutoff), 0);
    EXPECT_EQ(f.data.execs, incumbent ? 2 : 1);
    EXPECT_NEAR(f.root->lowerbound, 997.6, 1e-7);
  }
}

TEST(CmioCutGen, InfeasibleRoundTakesTheRowsOutAndKeepsTheCuts) {
  Loop f(true);
  f.data = {1, -1, true, 0};  // x0 <= -1 against x0 >= 0
  const int32_t rows = f.job()->prob->numcon;
  int32_t cutoff = -1;
  ASSERT_EQ(f.run(100, &cutoff), 0);
  EXPECT_EQ(f.data.execs, 1);
  EXPECT_EQ(node_numcuts(f.root), 1);
  EXPECT_EQ(f.job()->prob->numcon, rows);
  EXPECT_EQ(opti_getnumcon(f.job()->relax), rows);
  EXPECT_EQ(lyraxtest::prob_check(f.job()->prob), "");
}

TEST(CmioCutGen, OutOfMemorySweepOverTheLoop) {
  for (const char *name : {"p0033", "flugpl", "gt2"}) {
    int32_t done = 0;
    for (int64_t k = 1; !done && k < 100000; k += k < 60 ? 1 : k / 4) {
      Fix f;
      ASSERT_EQ(f.read(lyraxtest::shared_data(("miplib3/" + std::string(name) + ".mps.gz").c_str())), 0);
      ASSERT_EQ(prob_prepare(f.m, f.p), 0);
      ASSERT_EQ(f.setup(), 0);
      int32_t status = 0;
      ASSERT_EQ(node_evaluate(f.root, f.job(), 1, &status), 0);
      f.failnext(k);
      int32_t cutoff = 0;
      const int32_t st = cutgen_run(f.job(), f.root, 3, &cutoff);
      f.fa.fail_at = 0;
      ASSERT_TRUE(st == 0 || st == 1) << name << " " << k << " " << st;
      done = st == 0;
      // The rows' activity sums are refreshed at every propagation; the
      // links between rows and columns must hold as they are.
      ASSERT_EQ(heur_feaspump_initactivities(f.job()->prob), 0);
      EXPECT_EQ(lyraxtest::prob_check(f.job()->prob), "") << name << " " << k;
      // Every cut of the node is whole: a row with its terms, held by the
      // job or by nothing.
      for (int32_t c = 0; c < node_numcuts(f.root); c++) {
        const cut *q = node_getcut(f.root, c);
        ASSERT_NE(q->row, nullptr);
        EXPECT_GE(q->refcount, 1);
        const lrxicon *held = babjob_heldrow(f.job(), q);
        if (held) EXPECT_EQ(held->len, q->row->len);
      }
    }
    EXPECT_TRUE(done) << name;
  }
}

}  // namespace
