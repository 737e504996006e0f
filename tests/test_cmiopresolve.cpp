// The presolve of the mixed-integer optimizer on small models worked out by
// hand: the row reductions, the substitutions with their records, the
// implied integers, the variable pass, the cones, parallel rows, probing and
// the driver; and a failing allocator swept over the driver on shared
// instances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cmio/buffer.h"
#include "cmio/cut.h"
#include "cmio/heur_trivial.h"
#include "cmio/impl.h"
#include "cmio/lrxi.h"
#include "cmio/noderec.h"
#include "cmio/lrxisearch.h"
#include "cmio/miomain.h"
#include "cmio/presolve.h"
#include "cmio/probing.h"
#include "cmio/solpool.h"
#include "lyrax.h"
#include "support/cmiofix.h"
#include "support/probcheck.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

const double kInf = 1e30;

// A model with a presolve record on it.
struct Fixture : lyraxtest::MioModel {
  presolve *pr = nullptr;
  Fixture() {
    EXPECT_EQ(presolve_create(m, &pr), 0);
    EXPECT_EQ(presolve_init(pr, p, s, m->scratch), 0);
  }
  ~Fixture() { presolve_free(m, &pr); }
  int64_t count(int32_t k) const { return pr->totalcounts[k]; }
  // The row pass on one row; 1 in *removed when it asks for the removal.
  int32_t reduce(lrxicon *r, int32_t *removed) {
    r->queued = 1;
    return presolve_reducecon(pr, r, removed);
  }
  var *byid(int32_t id) { return prob_getvarbyid(p, id); }
};

double coefof(const lrxicon *r, const var *v) {
  for (int32_t e = 0; e < r->len; e++)
    if (r->var[e] == v->index) return r->val[e];
  return 0;
}

TEST(CmioPresolveRows, ScalingAndGcdBounds) {
  struct Case {
    const char *name;
    double a, b, lb, ub;
    int32_t type;
    double ea, eb, elb, eub;  // expected after scaling and the gcd step
  } cases[] = {
      {"2x+4y in [3,6] scales by 0.5", 2, 4, 3, 6, 0, 1, 2, 1.5, 3},
      {"0.5/1.5 is not scaled", 0.5, 1.5, -kInf, 3, 0, 0.5, 1.5, -kInf, 3},
      {"0.5x+1.5y <= 2.2 gets u = 2", 0.5, 1.5, -kInf, 2.2, 1, 0.5, 1.5, -kInf, 2},
      {"2x+4y <= 5 becomes x+2y <= 2", 2, 4, -kInf, 5, 1, 1, 2, -kInf, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    var *x = f.addvar(0, 10, c.type), *y = f.addvar(0, 10, c.type);
    lrxicon *r = f.addrow({0, 1}, {c.a, c.b}, c.lb, c.ub);
    ASSERT_EQ(presolve_scalecon(f.pr, r), 0);
    ASSERT_EQ(presolve_gcdbounds(f.pr, r), 0);
    EXPECT_DOUBLE_EQ(coefof(r, x), c.ea);
    EXPECT_DOUBLE_EQ(coefof(r, y), c.eb);
    EXPECT_DOUBLE_EQ(r->lb, c.elb);
    EXPECT_DOUBLE_EQ(r->ub, c.eub);
    EXPECT_EQ(lyraxtest::prob_check(f.p), "");
  }
}

TEST(CmioPresolveRows, PassRemovesRedundantAndFixedAndRoundsSides) {
  {
    // Both sides redundant: one count per side, then the removal.
    Fixture f;
    f.addvar(0, 1), f.addvar(0, 1);
    lrxicon *r = f.addrow({0, 1}, {1, 1}, -10, 10);
    int32_t removed = 0;
    ASSERT_EQ(f.reduce(r, &removed), 0);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(f.count(REDUCTION_CON_REDUNDANT_BOUNDS), 2);
    EXPECT_EQ(f.count(REDUCTION_CON_REDUNDANT), 1);
    EXPECT_EQ(f.count(REDUCTION_CON_SINGLETON), 0);
  }
  {
    // A fixed variable's entry leaves first; integral rows get integral
    // sides (costs keep the dual aggregation off).
    Fixture f;
    var *x = f.addvar(2, 2, 1);
    f.addvar(0, 10, 1, 1), f.addvar(0, 10, 1, 1);
    lrxicon *r = f.addrow({0, 1, 2}, {3, 1, 1}, 6.5, 12.5);
    int32_t removed = 0;
    ASSERT_EQ(f.reduce(r, &removed), 0);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(coefof(r, x), 0);
    EXPECT_EQ(r->len, 2);
    EXPECT_EQ(f.count(REDUCTION_CON_REMOVE_FIXED), 1);
    EXPECT_DOUBLE_EQ(r->lb, 1);  // ceil(0.5)
    EXPECT_DOUBLE_EQ(r->ub, 6);  // floor(6.5)
    EXPECT_EQ(lyraxtest::prob_check(f.p), "");
  }
}

TEST(CmioPresolveSubstitutions, AggregationAndDiophantine) {
  {
    // 2x + 4y = 6, both integer: x = 3 - 2y, y's bounds from x's [0, 10].
    Fixture f;
    var *x = f.addvar(0, 10, 1, 1), *y = f.addvar(-5, 5, 1);
    lrxicon *r = f.addrow({0, 1}, {2, 4}, 6, 6);
    int32_t removed = 0;
    ASSERT_EQ(f.reduce(r, &removed), 0);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(f.count(REDUCTION_CON_AGGREGATION), 1);
    ASSERT_NE(x->postsolve, nullptr);
    EXPECT_EQ(x->postsolve->count, 1);
    EXPECT_EQ(x->postsolve->vars[0], y);
    EXPECT_DOUBLE_EQ(x->postsolve->coefs[0], -2);
    EXPECT_DOUBLE_EQ(x->postsolve->constant, 3);
    EXPECT_DOUBLE_EQ(y->lb, -3);  // ceil((10 - 3) / -2 - 1e-6)
    EXPECT_DOUBLE_EQ(y->ub, 1);   // floor((0 - 3) / -2 + 1e-6)
    EXPECT_DOUBLE_EQ(y->cost, -2);
    EXPECT_DOUBLE_EQ(f.p->objconst, 3);
    EXPECT_EQ(f.p->numvar, 1);
  }
  for (int32_t xtype : {1, 0}) {
    // 2x + 3y = 6: h = 1.5 stops an integer x, not a continuous one.
    SCOPED_TRACE(xtype);
    Fixture f;
    var *x = f.addvar(0, 10, xtype), *y = f.addvar(0, 10, 1);
    int32_t done = 0;
    ASSERT_EQ(presolve_aggregate(f.pr, x, y, &done, 2, 3, 6), 0);
    f.addrow({0, 1}, {2, 3}, 6, 6);
    EXPECT_EQ(done, xtype == 0 ? 1 : 0);
  }
  struct Dio {
    double a, b, r;
    int32_t status;
    double a0, ac, b0, bc;  // A = a0 + ac z, B = b0 + bc z
  } cases[] = {{3, 5, 1, 0, 2, -5, -1, 3}, {6, 10, 4, 0, 4, -5, -2, 3}, {6, 10, 3, MIO_STATUS_INFEASIBLE, 0, 0, 0, 0}};
  for (const Dio &c : cases) {
    SCOPED_TRACE(c.b);
    SCOPED_TRACE(c.r);
    Fixture f;
    var *A = f.addvar(-100, 100, 1), *B = f.addvar(-100, 100, 1);
    lrxicon *r = f.addrow({0, 1}, {c.a, c.b}, c.r, c.r);
    int32_t done = 0;
    ASSERT_EQ(presolve_diophantine(f.pr, B, A, &done, c.b, c.a, c.r), c.status);
    if (c.status) continue;
    ASSERT_EQ(done, 1);
    EXPECT_EQ(r->len, 0);
    ASSERT_NE(A->postsolve, nullptr);
    ASSERT_NE(B->postsolve, nullptr);
    var *z = A->postsolve->vars[0];
    EXPECT_EQ(B->postsolve->vars[0], z);
    EXPECT_EQ(std::string(z->name), "diophan_cx" + std::to_string(z->id));
    EXPECT_EQ(z->type, 1);
    EXPECT_DOUBLE_EQ(A->postsolve->constant, c.a0);
    EXPECT_DOUBLE_EQ(A->postsolve->coefs[0], c.ac);
    EXPECT_DOUBLE_EQ(B->postsolve->constant, c.b0);
    EXPECT_DOUBLE_EQ(B->postsolve->coefs[0], c.bc);
    EXPECT_EQ(lyraxtest::prob_check(f.p), "");
  }
  for (int64_t a : {3, -3, 7})
    for (int64_t b : {5, -5, 11}) {
      int64_t s = 0, t = 0;
      presolve_extgcd(a, b, 4, &s, &t);
      EXPECT_EQ(s * a + t * b, 4) << a << " " << b;
    }
}

TEST(CmioPresolveSubstitutions, ExplicitSlackMakesARange) {
  Fixture f;
  var *s = f.addvar(0, 2, 0, 3);
  var *x = f.addvar(0, 10), *y = f.addvar(0, 10);
  f.addrow({1, 2}, {1, -1}, -kInf, 5);  // x and y sit in a second row
  lrxicon *r = f.addrow({0, 1, 2}, {-1, 1, 1}, 4, 4);
  ASSERT_EQ(presolve_explicitslack(f.pr, r), 0);
  EXPECT_EQ(f.count(REDUCTION_CON_EXPLICIT_SLACK), 1);
  EXPECT_DOUBLE_EQ(r->lb, 4);
  EXPECT_DOUBLE_EQ(r->ub, 6);
  EXPECT_EQ(r->len, 2);
  ASSERT_NE(s->postsolve, nullptr);
  EXPECT_EQ(s->postsolve->count, 2);
  EXPECT_DOUBLE_EQ(s->postsolve->constant, -4);  // s = x + y - 4
  EXPECT_DOUBLE_EQ(x->cost, 3);
  EXPECT_DOUBLE_EQ(y->cost, 3);
  EXPECT_DOUBLE_EQ(f.p->objconst, -12);
  EXPECT_EQ(lyraxtest::prob_check(f.p), "");
}

TEST(CmioPresolveImpliedInt, UnitAndScaledContinuousAndTheFractionalSide) {
  {
    Fixture f;
    f.addvar(0, 5, 1), f.addvar(0, 5, 1);
    var *y = f.addvar(0, 10);
    f.addrow({2}, {1}, -kInf, 9);
    lrxicon *r = f.addrow({0, 1, 2}, {1, 2, 1}, 7, 7);
    ASSERT_EQ(presolve_impliedint(f.pr, r), 0);
    EXPECT_EQ(y->type, 2);
    EXPECT_EQ(f.count(REDUCTION_CON_IMPLIED_INTEGER), 1);
    EXPECT_EQ(lyraxtest::prob_check(f.p), "");
  }
  {
    Fixture f;
    f.addvar(0, 5, 1), f.addvar(0, 5, 1);
    var *y = f.addvar(0, 10);
    f.addrow({2}, {1}, -kInf, 9);
    lrxicon *r = f.addrow({0, 1, 2}, {1, 2, 0.5}, 3.25, 3.25);
    ASSERT_EQ(presolve_impliedint(f.pr, r), 0);
    ASSERT_NE(y->postsolve, nullptr);
    var *z = y->postsolve->vars[0];
    EXPECT_EQ(std::string(z->name), "implint_cx" + std::to_string(z->id));
    EXPECT_EQ(z->type, 2);
    EXPECT_DOUBLE_EQ(y->postsolve->constant, 0.5);
    EXPECT_DOUBLE_EQ(y->postsolve->coefs[0], 2);
    EXPECT_DOUBLE_EQ(coefof(r, z), 1);
    EXPECT_DOUBLE_EQ(r->lb, 3);
    EXPECT_DOUBLE_EQ(z->lb, 0);  // y >= 0: z >= ceil(-0.25)
    EXPECT_DOUBLE_EQ(z->ub, 4);  // y <= 9 from the other row: z <= floor(4.25)
    EXPECT_EQ(lyraxtest::prob_check(f.p), "");
  }
  {
    // x + y <= 4.5 with y's only up-lock here: the side is not integral.
    Fixture f;
    f.addvar(0, 5, 1);
    var *y = f.addvar(0, 10, 0, -1);
    lrxicon *r = f.addrow({0, 1}, {1, 1}, -kInf, 4.5);
    ASSERT_EQ(presolve_dualimpliedint(f.pr, r), 0);
    EXPECT_EQ(y->type, 0);
    ASSERT_EQ(lrxicon_setub(r, 4), 0);
    ASSERT_EQ(presolve_dualimpliedint(f.pr, r), 0);
    EXPECT_EQ(y->type, 2);
    EXPECT_EQ(f.count(REDUCTION_CON_DUAL_IMPLIED_INTEGER), 1);
  }
}

TEST(CmioPresolveVars, NearIdenticalRoundingFixingAndUnused) {
  struct Near {
    double lb, ub, fixed;
  } near[] = {{3 - 1e-10, 3 + 1e-10, 3}, {4 - 0.9e-9, 4, 4}, {4, 4 + 0.9e-9, 4 + 0.45e-9}};
  for (const Near &c : near) {
    Fixture f;
    var *x = f.addvar(c.lb, c.ub);
    f.addrow({0}, {1}, -kInf, 100);
    f.addvar(0, 1), f.addrow({0, 1}, {1, 1}, -kInf, 100);
    ASSERT_EQ(presolve_reducevars(f.pr), 0);
    ASSERT_NE(x->postsolve, nullptr);
    EXPECT_DOUBLE_EQ(x->postsolve->constant, c.fixed) << c.lb << " " << c.ub;
    EXPECT_EQ(f.count(REDUCTION_VAR_FIX_NEAR_IDENTICAL), 1);
  }
  struct Status {
    double lb, ub, cost;
    int32_t type, status;
  } statuses[] = {{2.5, 2.5, 0, 1, MIO_STATUS_INFEASIBLE},
                  {2.9999999, 2.9999999, 0, 1, 0},
                  {-kInf, 5, 1, 0, MIO_STATUS_INFEASIBLE_OR_UNBOUNDED},
                  {3, 2, 0, 0, MIO_STATUS_INFEASIBLE},
                  {0.5, 0.7, 0, 1, MIO_STATUS_INFEASIBLE}};
  for (const Status &c : statuses) {
    Fixture f;
    f.addvar(c.lb, c.ub, c.type, c.cost);
    EXPECT_EQ(presolve_reducevars(f.pr), c.status) << c.lb << " " << c.ub;
  }
  struct Unused {
    double lb, ub, fixed;
  } unused[] = {{-kInf, 5, 5}, {-3, kInf, -3}, {-kInf, kInf, 0}};
  for (const Unused &c : unused) {
    Fixture f;
    var *x = f.addvar(c.lb, c.ub);
    ASSERT_EQ(presolve_reducevars(f.pr), 0);
    ASSERT_NE(x->postsolve, nullptr);
    EXPECT_EQ(x->postsolve->constant, c.fixed);
    EXPECT_EQ(f.count(REDUCTION_VAR_REMOVE_UNUSED) + f.count(REDUCTION_VAR_DUAL_FIXING), 1);
  }
}

TEST(CmioPresolveVars, DualBoundNeedsOnePercent) {
  struct Case {
    double side, ub;
  } cases[] = {{99.5, 100}, {50, 50}};
  for (const Case &c : cases) {
    Fixture f;
    var *x = f.addvar(0, 100, 0, 1);
    f.addvar(0, 0.2, 0, -1);
    f.addrow({0, 1}, {1, 1}, c.side, kInf);
    f.addrow({0, 1}, {1, -1}, -kInf, 200);
    ASSERT_EQ(presolve_dualboundreduce(f.pr, x), 0);
    EXPECT_DOUBLE_EQ(x->ub, c.ub) << c.side;
  }
}

TEST(CmioPresolveCones, RedundantQuadraticCone) {
  for (double lb : {5.0, 4.0}) {
    Fixture f;
    f.addvar(lb, 10), f.addvar(-3, 3), f.addvar(-3, 3);
    f.addcone(CONE_TYPE_QUAD, {0, 1, 2});
    presolve_redundantcones(f.pr);
    EXPECT_EQ(f.p->numcone, lb == 5 ? 0 : 1);  // 5 >= sqrt(18) > 4
    EXPECT_EQ(f.p->vars[0]->cone, lb == 5 ? nullptr : f.p->cones[0]);
  }
  {
    // A member fixed at 0 leaves a quadratic cone.
    Fixture f;
    f.addvar(0, 10), f.addvar(0, 0), f.addvar(-1, 1);
    cone *c = f.addcone(CONE_TYPE_QUAD, {0, 1, 2});
    ASSERT_EQ(presolve_cones(f.s, f.pr), 0);
    EXPECT_EQ(cone_nummembers(c), 2);
    EXPECT_EQ(f.p->vars[1]->cone, nullptr);
    EXPECT_EQ(f.count(REDUCTION_VAR_REMOVE_FIXED_CONE_VARS), 1);
  }
  {
    // A rotated cone keeps its heads fixed at 0: one member leaves, then the
    // cone is redundant.
    Fixture f;
    f.addvar(0, 0), f.addvar(0, 0), f.addvar(0, 0);
    f.addcone(CONE_TYPE_RQUAD, {0, 1, 2});
    ASSERT_EQ(presolve_cones(f.s, f.pr), 0);
    EXPECT_EQ(f.count(REDUCTION_VAR_REMOVE_FIXED_CONE_VARS), 1);
    EXPECT_EQ(f.count(REDUCTION_CONE_REDUNDANT), 1);
  }
}

TEST(CmioPresolveCones, CutoffFromTheIncumbent) {
  struct Case {
    int32_t on;
    double z, ub;
  } cases[] = {{1, 1e30, 10}, {0, 5, 10}, {1, 5, 4}};  // integral objective: x + y <= 5 - 1
  for (const Case &c : cases) {
    Fixture f;
    f.s->objpropagate = c.on;
    var *x = f.addvar(0, 10, 1, 1);
    f.addvar(0, 10, 1, 1);
    f.addrow({0, 1}, {1, -1}, -kInf, 20);
    int32_t infeasible = 0, changes = 0;
    ASSERT_EQ(presolve_propagatecutoff(f.m, f.s, f.p, &infeasible, &changes, c.z), 0);
    EXPECT_EQ(infeasible, 0);
    EXPECT_EQ(x->ub, c.ub) << c.on << " " << c.z;
    EXPECT_EQ(changes, c.ub == 10 ? 0 : 2);
  }
}

TEST(CmioPresolvePairs, MergesParallelRows) {
  struct Case {
    const char *name;
    std::vector<double> k, r;
    double klb, kub, rlb, rub;
    int32_t status, rows;
    double lb, ub;  // the kept row's sides over its first coefficient
  } cases[] = {
      {"2 <= 2x + 2y <= 4", {1, 1}, {2, 2}, 0, 3, 2, 4, 0, 1, 1, 2},
      {"-3 <= -x - y <= -1", {1, 1}, {-1, -1}, 0, 5, -3, -1, 0, 1, 1, 3},
      {"contradiction", {1, 1}, {1, 1}, 3, kInf, -kInf, 2, MIO_STATUS_INFEASIBLE, 2, 0, 0},
      {"sides 1e-7 apart meet", {1, 1}, {1, 1}, 3 + 1e-7, kInf, -kInf, 3, 0, 1, 3, 3},
      {"x + y and x + 1.5y", {1, 1}, {1, 1.5}, 0, 3, 0, 3, 0, 2, 0, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.addvar(0, 10), f.addvar(0, 10);
    f.addrow({0, 1}, c.k, c.klb, c.kub);
    f.addrow({0, 1}, c.r, c.rlb, c.rub);
    ASSERT_EQ(presolve_parallelrows(f.pr), c.status);
    EXPECT_EQ(f.p->numcon, c.rows);
    if (c.status || c.rows != 1) continue;
    const lrxicon *r = f.p->cons[0];
    const double a = r->lb / r->val[0], b = r->ub / r->val[0];
    EXPECT_NEAR(std::fmin(a, b), c.lb, 1e-15);
    EXPECT_NEAR(std::fmax(a, b), c.ub, 1e-15);
    EXPECT_LE(r->lb, r->ub);
    EXPECT_EQ(f.count(REDUCTION_PAIRS), 1);
    EXPECT_EQ(lyraxtest::prob_check(f.p), "");
  }
  {
    Fixture f;
    f.addvar(0, 10), f.addvar(0, 10);
    f.addrow({}, {}, -1, 1);
    f.addrow({}, {}, -2, 2);
    ASSERT_EQ(presolve_parallelrows(f.pr), 0);
    EXPECT_EQ(f.p->numcon, 2);
    // Only the first call per record works.
    f.addrow({0, 1}, {1, 1}, 0, 3);
    f.addrow({0, 1}, {2, 2}, 0, 3);
    ASSERT_EQ(presolve_parallelrows(f.pr), 0);
    EXPECT_EQ(f.p->numcon, 4);
  }
}

TEST(CmioPresolveProbing, BoundsBothFixingsImplyAndTheBudget) {
  // The pass runs within the work budget and before the wall-clock deadline
  // (0: none); a spent budget or a passed deadline probes nothing. The whole
  // driver on the same model: a passed deadline ends it at its first step
  // with the time-limit status and the model whole and untouched; a future
  // one leaves what the run without a deadline leaves. The same deadline in
  // the model's intake from arrays (past it: the time-limit status) and in
  // the four fixed patterns of the root (past it: the time-limit status after
  // the first, whose feasible point is still offered).
  const double now = sysenv_walltime(nullptr, nullptr);
  const struct {
    uint64_t budget;
    double deadline;
    bool probes;
  } runs[] = {{uint64_t(1) << 40, 0, true}, {0, 0, false}, {uint64_t(1) << 40, now - 1, false},
              {uint64_t(1) << 40, now + 3600, true}};
  auto model = [](Fixture &f) {
    f.addvar(0, 1, 1);
    var *z = f.addvar(0, 10);
    f.addrow({1, 0}, {1, 2}, -kInf, 5);  // x = 1: z <= 3; x = 0: z <= 5
    f.addrow({1, 0}, {1, -1}, -kInf, 8);
    return z;
  };
  Fixture plain;
  model(plain);
  ASSERT_EQ(presolve_run(plain.pr, nullptr, plain.p), 0);
  for (const auto &c : runs) {
    const uint64_t budget = c.budget;
    Fixture f;
    var *z = model(f);
    probing *pb = nullptr;
    ASSERT_EQ(probing_create(f.m, &pb), 0);
    pb->deadline.at = c.deadline;
    uint64_t used = 0;
    int32_t n = 0, infeasible = 0;
    ASSERT_EQ(probing_run(pb, f.m, f.m->scratch, f.s, f.p, budget, &used, &n, &infeasible, nullptr, 0, 0), 0);
    probing_free(f.m, &pb);
    EXPECT_EQ(infeasible, 0);
    EXPECT_DOUBLE_EQ(z->ub, c.probes ? 5 : 10) << budget << " " << c.deadline;
    EXPECT_EQ(n, c.probes ? 1 : 0);
    EXPECT_EQ(lyraxtest::prob_check(f.p), "");
    const bool passed = c.deadline > 0 && c.deadline < now;
    {
      const double cost[] = {0, 0}, lb[] = {0, 0}, ub[] = {1, 10}, clb[] = {-kInf, -kInf}, cub[] = {5, 8};
      const double vals[] = {1, 2, 1, -1};
      const int64_t starts[] = {0, 2}, ends[] = {2, 4};
      const int32_t cols[] = {0, 1, 0, 1}, ints[] = {1, 0}, none[2] = {};
      timer_deadline at{};
      at.at = c.deadline;
      prob *q = nullptr;
      EXPECT_EQ(prob_fromtask(f.m, &q, f.s, 2, 2, cost, 0, starts, ends, cols, vals, clb, none, cub, none, lb, none,
                              ub, none, 0, nullptr, nullptr, nullptr, nullptr, ints, &at),
                passed ? MIO_STATUS_MAX_TIME : 0);
      if (!passed) EXPECT_EQ(lyraxtest::prob_check(q), "");
      if (q) EXPECT_EQ(prob_free(f.m, &q), 0);
      Fixture t;
      model(t);
      prob_countinttypes(t.p);
      solpool *pool = nullptr;
      ASSERT_EQ(solpool_create(t.m, &pool, 10, nullptr), 0);
      at = timer_deadline{};
      at.at = c.deadline;
      EXPECT_EQ(sol_trivialsetto(t.m, t.m->scratch, t.s, t.p, pool, &at), passed ? MIO_STATUS_MAX_TIME : 0);
      const sol *best = nullptr;
      EXPECT_GT(solpool_getbestsol(pool, &best), 0);
      solpool_free(t.m, &pool);
    }
    Fixture d;
    z = model(d);
    d.pr->deadline.at = c.deadline;
    ASSERT_EQ(presolve_run(d.pr, nullptr, d.p), passed ? MIO_STATUS_MAX_TIME : 0) << c.deadline;
    EXPECT_EQ(lyraxtest::prob_check(d.p), "");
    if (passed) {
      EXPECT_EQ(d.p->numcon, 2);
      EXPECT_EQ(d.p->numvar, 2);
      EXPECT_DOUBLE_EQ(z->ub, 10);
      continue;
    }
    ASSERT_EQ(d.p->numvar, plain.p->numvar);
    ASSERT_EQ(d.p->numcon, plain.p->numcon);
    for (int32_t j = 0; j < d.p->numvar; j++) {
      EXPECT_EQ(d.p->vars[j]->id, plain.p->vars[j]->id);
      EXPECT_EQ(d.p->vars[j]->lb, plain.p->vars[j]->lb);
      EXPECT_EQ(d.p->vars[j]->ub, plain.p->vars[j]->ub);
    }
  }
  struct Fix {
    double lb2, ub2;  // sides of a second row x + y
    int32_t infeasible;
  } fixes[] = {{-kInf, kInf, 0}, {-kInf, 1.5, 1}};
  for (const Fix &c : fixes) {
    // x + y >= 1.5 over binaries: x = 0 fails, so x is fixed at 1 (and y
    // with it); with x + y <= 1.5 as well both choices fail.
    Fixture f;
    f.addvar(0, 1, 1);
    f.addvar(0, 1, 1);
    f.addrow({0, 1}, {1, 1}, 1.5, kInf);
    f.addrow({0, 1}, {1, 1}, c.lb2, c.ub2);
    probing *pb = nullptr;
    ASSERT_EQ(probing_create(f.m, &pb), 0);
    uint64_t used = 0;
    int32_t n = 0, infeasible = 0;
    ASSERT_EQ(probing_run(pb, f.m, f.m->scratch, f.s, f.p, 1 << 30, &used, &n, &infeasible, nullptr, 0, 0), 0);
    probing_free(f.m, &pb);
    EXPECT_EQ(infeasible, c.infeasible);
    if (!c.infeasible) {
      EXPECT_EQ(f.p->vars[0]->lb, 1);
      EXPECT_EQ(f.p->vars[1]->lb, 1);
    }
  }
  for (int32_t level : {4, 2}) {
    Fixture f;
    f.s->probinglevel = level;
    f.pr->probingbudget = 123;
    ASSERT_EQ(presolve_init(f.pr, f.p, f.s, f.m->scratch), 0);
    EXPECT_EQ(f.pr->probingbudget, level == 4 ? 123 : 5000000000LL);
  }
}

TEST(CmioPresolveProbing, KeepsImplicationsOnContinuousVariablesOnly) {
  // x <= 10 z, x = y1 + y2 and w <= z over binaries z, w: z = 0 forces x, y1
  // and y2 to their lower bound 0 (and w to 0), z = 1 leaves them at most 10.
  // With the switch on, z's list for value 0 names the three continuous
  // variables at 0 and never the binary w; nothing else is kept, and with the
  // switch off nothing at all.
  for (int32_t implswitch : {0, 1}) {
    SCOPED_TRACE(implswitch);
    Fixture f;
    var *z = f.addvar(0, 1, 1), *w = f.addvar(0, 1, 1);
    var *x = f.addvar(0, 100), *y1 = f.addvar(0, 100), *y2 = f.addvar(0, 100);
    f.addrow({2, 0}, {1, -10}, -kInf, 0);
    f.addrow({2, 3, 4}, {1, -1, -1}, 0, 0);
    f.addrow({1, 0}, {1, -1}, -kInf, 0);
    probing *pb = nullptr;
    ASSERT_EQ(probing_create(f.m, &pb), 0);
    uint64_t used = 0;
    int32_t n = 0, infeasible = 0;
    ASSERT_EQ(probing_run(pb, f.m, f.m->scratch, f.s, f.p, 1 << 30, &used, &n, &infeasible, nullptr, 0, implswitch),
              0);
    probing_free(f.m, &pb);
    ASSERT_EQ(infeasible, 0);
    for (const var *v : {x, y1, y2}) EXPECT_DOUBLE_EQ(v->ub, 10);
    std::vector<int32_t> ids;
    for (int32_t k = 0; k < z->impl0le->count; k++) {
      const auto *e = static_cast<const impl *>(z->impl0le->entries[k]);
      ids.push_back(e->id);
      EXPECT_DOUBLE_EQ(e->value, 0);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, implswitch ? std::vector<int32_t>({x->id, y1->id, y2->id}) : std::vector<int32_t>());
    for (const mioentrylist *l : {z->impl1le, z->impl0ge, z->impl1ge, w->impl0le, w->impl1le, w->impl0ge, w->impl1ge})
      EXPECT_EQ(l->count, 0);
  }
}

TEST(CmioPresolveDriver, UnchangedProblemRunsOneOuterRound) {
  Fixture f;
  f.addvar(0, 3, 1, -1), f.addvar(0, 3, 1, -1);
  f.addrow({0, 1}, {3, 5}, -kInf, 17);
  f.addrow({0, 1}, {5, 3}, -kInf, 17);
  ASSERT_EQ(presolve_run(f.pr, nullptr, f.p), 0);
  EXPECT_EQ(f.pr->repeatrounds, 0);
  EXPECT_EQ(f.pr->pairscalls, 1);
  EXPECT_EQ(f.p->numcon, 2);
  int32_t v = 0, c = 0;
  int64_t nz = 0;
  presolve_removedcounts(f.pr, &v, &c, &nz);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(nz, 0);
  EXPECT_EQ(lyraxtest::prob_check(f.p), "");
}

// The root's pass: a cut whose row presolve removed leaves the node and the
// job's pool; the other cut rows end last, in the node's order.
TEST(CmioPresolveDriver, RootPassKeepsCutsInStepWithTheRows) {
  lyraxtest::MioModel f;
  f.s->numthreads = 1;
  for (int32_t j = 0; j < 3; j++) f.addvar(0, 10, 1, 1);
  lrxicon *k0 = f.addrow({0, 1}, {1, 1}, 2, kInf);
  lrxicon *k1 = f.addrow({0, 2}, {1, 1}, -kInf, 100);  // redundant
  f.addrow({0, 1, 2}, {1, 1, 1}, 3, kInf);
  lrxicon *k2 = f.addrow({1, 2}, {1, 1}, 4, kInf);
  f.addrow({0, 2}, {1, 2}, 1, kInf);
  lrxi *o = nullptr;
  ASSERT_EQ(lrxi_create(f.m, f.sys, nullptr, nullptr, f.s, &o), 0);
  o->problem = f.p;
  node *root = nullptr;
  ASSERT_EQ(node_create(f.m, o->mutexes, &root, nullptr, nullptr, -1, 0, 1), 0);
  ptrarray *cuts = nullptr;
  ASSERT_EQ(ptrarray_create(f.m, &cuts), 0);
  for (lrxicon *r : {k2, k1, k0}) {
    cut *c = nullptr;
    ASSERT_EQ(cut_create(f.m, r, &c), 0);
    ASSERT_EQ(ptrarray_push(cuts, c), 0);
    ASSERT_EQ(cutpool_add(o->jobs[0]->cutpool, f.m, c), 0);
  }
  ASSERT_EQ(node_addcuts(root, f.m, cuts), 0);
  ASSERT_EQ(miomain_presolvepass(o, o->jobs[0], root, 1), 0);
  ASSERT_EQ(node_numcuts(root), 2);
  EXPECT_EQ(node_getcut(root, 0)->row, k2);
  EXPECT_EQ(node_getcut(root, 1)->row, k0);
  EXPECT_EQ(cutpool_count(o->jobs[0]->cutpool), 2);
  const int32_t n = f.p->numcon;
  EXPECT_EQ(f.p->cons[n - 2], k2);
  EXPECT_EQ(f.p->cons[n - 1], k0);
  EXPECT_EQ(lyraxtest::prob_check(f.p), "");
  for (int32_t i = 0; i < cuts->count; i++) {
    cut *c = static_cast<cut *>(cuts->entries[i]);
    cut_release(f.m, &c);
  }
  ptrarray_free(f.m, &cuts);
  node_discard(&root, f.m, o->mutexes);
  o->problem = nullptr;
  lrxi_free(&o);
}

// The second presolve pass after the root: presolve on, two passes, a repeat
// level other than 1 (whose passes ran before the root) and more than 1% of
// the variables newly fixed at the root.
TEST(CmioPresolveDriver, SecondPassAfterTheRootNeedsOnePercentFixed) {
  lyraxtest::MioModel f;
  struct Row {
    int32_t presolve, passes, level, fixed, numvar;
    bool want;
  };
  for (const Row &r : {Row{1, 2, -1, 11, 1000, true}, Row{1, 2, -1, 10, 1000, false}, Row{1, 2, -1, 1, 99, true},
                       Row{1, 2, -1, 0, 0, false}, Row{1, 1, 0, 500, 1000, false}, Row{1, 2, 1, 500, 1000, false},
                       Row{0, 2, -1, 500, 1000, false}}) {
    SCOPED_TRACE(testing::Message() << r.presolve << " " << r.passes << " " << r.level << " " << r.fixed);
    f.s->presolve = r.presolve;
    f.s->rootrepeatpresolve = r.level;
    EXPECT_EQ(lrxi_wantsrepresolve(f.s, r.passes, r.fixed, r.numvar), r.want);
  }
}

// A failing allocator at every allocation of the driver (in strides on the
// larger instances): out of memory is reported, nothing leaks, the model stays whole.
TEST(CmioPresolveDriver, FailingAllocatorSweep) {
  for (const char *name : {"p0033", "flugpl", "egout"}) {
    SCOPED_TRACE(name);
    lyraxtest::TestTask task;
    ASSERT_EQ(LRX_readdata(task, lyraxtest::shared_data((std::string("miplib3/") + name + ".mps.gz").c_str()).c_str()),
              0);
    int64_t total = 0;
    {
      Fixture f;
      prob_free(f.m, &f.p);
      ASSERT_EQ(miomain_readtask(f.m, f.s, task, &f.p), 0);
      const int64_t before = f.fa.count;
      ASSERT_EQ(presolve_run(f.pr, nullptr, f.p), 0);
      total = f.fa.count - before;
    }
    const int64_t stride = total > 150 ? total / 150 : 1;
    int64_t failures = 0;
    for (int64_t k = 1; k <= total; k += stride) {
      Fixture f;
      prob_free(f.m, &f.p);
      ASSERT_EQ(miomain_readtask(f.m, f.s, task, &f.p), 0);
      f.failnext(k);
      const int32_t st = presolve_run(f.pr, nullptr, f.p);
      f.fa.fail_at = 0;
      if (st == 0) continue;
      ASSERT_EQ(st, 1) << k;
      failures++;
      ASSERT_EQ(lyraxtest::prob_check(f.p), "") << k;
    }
    EXPECT_GT(failures, 0);
  }
}

}  // namespace
