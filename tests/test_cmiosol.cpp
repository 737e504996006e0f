// Solutions of the mixed-integer search: start modes, the objective, the
// strict feasibility test of rows, variables and cones, and the violations.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cmio/cone.h"
#include "cmio/lrxicon.h"
#include "cmio/prob.h"
#include "cmio/sol.h"
#include "cmio/var.h"
#include "support/cmiofix.h"

namespace {

// A problem model with one current solution x. The destructor frees x before the base class
// releases the memory environment and the problem it belongs to.
struct Model : lyraxtest::MioModel {
  sol *x = nullptr;
  ~Model() { sol_free(m, &x); }
  // Replaces x by a new solution with the given values. Only the first numvar variables, the
  // active ones, are set, so v needs at least that many entries and deactivated variables stay at
  // 0.
  void solat(std::vector<double> v) {
    sol_free(m, &x);
    ASSERT_EQ(sol_create(m, p, &x, SOL_ZERO), 0);
    for (int32_t j = 0; j < p->numvar; j++) sol_setvalue(x, p->vars[j], v[j]);
  }
};

TEST(CmioSol, StartModesAndObjective) {
  Model t;
  // The arguments are lower bound, upper bound, type and objective coefficient. Type 0 is
  // continuous, 1 integer and 2 implied integer.
  var *a = t.addvar(0, 5, 1, 2), *b = t.addvar(-1, 1, 0, -3);
  t.p->objconst = 1.5;
  a->relaxval = 1.25, b->relaxval = 0.5;
  a->solval = 2, b->solval = -1;
  struct Case {
    int32_t mode;
    double va, vb;
  } cases[] = {{SOL_FROM_RELAX, 1.25, 0.5}, {SOL_FROM_BEST, 2, -1}, {SOL_ZERO, 0, 0}};
  for (const Case &c : cases) {
    sol *s = nullptr;
    ASSERT_EQ(sol_create(t.m, t.p, &s, c.mode), 0);
    EXPECT_EQ(sol_getvalue(s, a), c.va);
    EXPECT_EQ(sol_getvalue(s, b), c.vb);
    // The objective includes the constant: the relaxation values give 2 * 1.25 - 3 * 0.5 + 1.5 =
    // 2.5, and the zero start gives 1.5.
    EXPECT_DOUBLE_EQ(sol_getobjective(s), 2 * c.va - 3 * c.vb + 1.5);
    // One side is computed from the values and the problem, the other is the sum the solution
    // keeps up to date; they may differ by rounding.
    EXPECT_DOUBLE_EQ(sol_objectiveof(s, t.p), sol_getobjective(s));
    sol_setvalues(s, t.p, 7);  // an unknown mode changes nothing
    EXPECT_EQ(sol_getvalue(s, a), c.va);
    sol *cp = nullptr;
    ASSERT_EQ(sol_copy(s, t.m, t.p, &cp), 0);
    EXPECT_EQ(sol_getvalue(cp, b), c.vb);
    EXPECT_EQ(sol_getobjective(cp), sol_getobjective(s));
    sol_free(t.m, &cp);
    sol_free(t.m, &s);
  }
  // Fails the first and then the second allocation. Each time the call returns 1 and leaves s
  // null, so a half-built solution is not handed out.
  for (int64_t k = 1; k <= 2; k++) {
    sol *s = nullptr;
    t.failnext(k);
    EXPECT_EQ(sol_create(t.m, t.p, &s, SOL_ZERO), 1);
    EXPECT_EQ(s, nullptr);
  }
}

TEST(CmioSol, StrictFeasibilityTest) {
  const double f = 1e-6, it = 1e-5;
  Model t;
  t.s->feastol = f;
  t.s->inttol = it;
  t.addvar(0, 10, 1);  // integer
  t.addvar(0, 2, 0);   // continuous
  t.addrow({}, {}, -0.5, 0.5);  // an empty row: activity 0
  // The tests are strict: 3 + it fails and 3 + it / 2 passes. The value 10 + it / 2 is 5e-6 above
  // its bound, more than f, and still passes, so an integer variable is not held to f. The
  // continuous one is: 2 + 2 * f fails.
  struct Case {
    double x0, x1;
    int32_t ok;
  } cases[] = {{3, 1, 1},           {3 + it, 1, 0},         {3 + it / 2, 1, 1}, {3 - it, 1, 0},
               {10 + it / 2, 1, 1}, {3, 2 + 2 * f, 0},      {3, 2 + f / 2, 1},  {3, -f * 2, 0}};
  for (const Case &c : cases) {
    t.solat({c.x0, c.x1});
    EXPECT_EQ(sol_isfeasible(t.x, t.s, t.p), c.ok) << c.x0 << " " << c.x1;
  }
  // Exactly t from the integer and exactly f over the bound fail (both
  // differences exact in floating point); half of each passes.
  Model x;
  x.s->feastol = f;
  x.s->inttol = it;
  x.addvar(-1, 1, 1);
  // The upper bound is 0 so that x1 = f exceeds it by exactly f. Near 2 or 3 the sum would be
  // rounded and the limit itself could not be tested.
  x.addvar(-1, 0, 0);
  for (const Case &c : {Case{it, 0, 0}, Case{it / 2, 0, 1}, Case{0, f, 0}, Case{0, f / 2, 1}}) {
    x.solat({c.x0, c.x1});
    EXPECT_EQ(sol_checkvars(x.x, x.s, x.p), c.ok) << c.x0 << " " << c.x1;
  }
  Model e;
  e.addvar(0, 1);
  // An empty row has activity 0, which is 1 below its lower bound. Such a row must not be skipped.
  e.addrow({}, {}, 1, 2);
  e.solat({0});
  EXPECT_EQ(sol_checkrows(e.x, e.s, e.p), 0);
  EXPECT_EQ(sol_maxrowviol(e.x, e.p), 1);
}

TEST(CmioSol, ConeDistances) {
  Model t;
  for (int j = 0; j < 3; j++) t.addvar(-10, 10);
  cone *q = t.addcone(CONE_TYPE_QUAD, {0, 1, 2});
  struct Case {
    // The tail norm is 5. At x0 = 0 the distance is (5 - 0) / sqrt(2); at x0 = -5 the nearest
    // point is the origin, at distance sqrt(25 + 9 + 16) = sqrt(50). The last two points lie on
    // the boundary and inside, so d is 0.
    double x0, x1, x2, d;
  } cases[] = {{0, 3, 4, 5 / std::sqrt(2.0)}, {-5, 3, 4, std::sqrt(50.0)}, {5, 3, 4, 0}, {6, 0, 0, 0}};
  for (const Case &c : cases) {
    t.solat({c.x0, c.x1, c.x2});
    EXPECT_NEAR(cone_violation(q, t.x), c.d, 1e-12) << c.x0;
  }
  t.solat({0, 3, 4});
  EXPECT_NEAR(sol_maxconeviol(t.x, t.p), 5 / std::sqrt(2.0), 1e-12);
  EXPECT_EQ(sol_checkcones(t.x, t.s, t.p), 0);
  // The rotated cone 2 x0 x1 >= x2^2: (2, 1, 2) is on its boundary.
  Model r;
  for (int j = 0; j < 3; j++) r.addvar(-10, 10);
  cone *rq = r.addcone(CONE_TYPE_RQUAD, {0, 1, 2});
  r.solat({2, 1, 2});
  EXPECT_NEAR(cone_violation(rq, r.x), 0, 1e-12);
  // Now 2 * 1 * 1 = 2 is less than 2^2 = 4, so the point is outside the cone.
  r.solat({1, 1, 2});
  EXPECT_GT(cone_violation(rq, r.x), 0.1);
  // One member: x0 >= 0.
  Model o;
  o.addvar(-10, 10);
  cone *one = o.addcone(CONE_TYPE_QUAD, {0});
  o.solat({-2});
  EXPECT_EQ(cone_violation(one, o.x), 2);
  o.solat({2});
  EXPECT_EQ(cone_violation(one, o.x), 0);
}

TEST(CmioSol, ViolationMeasures) {
  Model t;
  t.addvar(0, 4, 1);
  t.addvar(-1, 1, 2);
  t.addrow({0, 1}, {1, 1}, 0, 3);
  t.solat({4.5, 0.25});
  EXPECT_EQ(sol_maxboundviol(t.x, t.p), 0.5);
  EXPECT_EQ(sol_maxintviol(t.x, t.p), 0.5);
  // The row activity is 4.5 + 0.25 = 4.75 against an upper bound of 3. The measures are raw
  // distances with no tolerance taken off, and the numbers are exact in binary, so equality can be
  // tested.
  EXPECT_EQ(sol_maxrowviol(t.x, t.p), 1.75);
}

}  // namespace

namespace {

// x2 = 1 + 2 x0 - x3 and x3 = 0.5 x1 + 4: a definition on another defined
// variable, listed before it.
TEST(CmioSol, DefinedVariablesFollowTheirDefinitions) {
  Model t;
  for (int j = 0; j < 4; j++) t.addvar(-100, 100, 0, 1);
  // Attaches v = constant + sum of coefs[k] * vars[k] as the postsolve record of v. The record and
  // its arrays come from the model's own memory environment and are handed to v; the test does not
  // free them.
  auto define = [&](var *v, std::vector<var *> vars, std::vector<double> coefs, double constant) {
    auto *d = static_cast<varpostsolve *>(sysenv_calloc(t.m->sys, __FILE__, __LINE__, 1, sizeof(varpostsolve)));
    d->count = (int32_t)vars.size();
    d->vars = static_cast<var **>(sysenv_calloc(t.m->sys, __FILE__, __LINE__, vars.size(), sizeof(var *)));
    d->coefs = static_cast<double *>(sysenv_calloc(t.m->sys, __FILE__, __LINE__, vars.size(), sizeof(double)));
    for (size_t k = 0; k < vars.size(); k++) d->vars[k] = vars[k], d->coefs[k] = coefs[k];
    d->constant = constant;
    v->postsolve = d;
  };
  var *x0 = t.p->vars[0], *x1 = t.p->vars[1], *x2 = t.p->vars[2], *x3 = t.p->vars[3];
  define(x2, {x0, x3}, {2, -1}, 1);
  define(x3, {x1}, {0.5}, 4);
  // The index is read at each call, since removing one variable may move the others.
  prob_deactivatevar(t.p, x3->index);
  prob_deactivatevar(t.p, x2->index);
  ASSERT_EQ(t.p->numvar, 2);
  t.solat({3, 2});
  sol *c = nullptr;
  // x3 = 0.5 * 2 + 4 = 5 must be known before x2 = 1 + 2 * 3 - 5 = 2. Evaluating x2 first, with x3
  // still 0, would give 7.
  ASSERT_EQ(sol_completedefined(t.x, t.m, t.p, &c), 0);
  EXPECT_EQ(sol_getvalue(c, x3), 5);
  EXPECT_EQ(sol_getvalue(c, x2), 2);
  EXPECT_EQ(sol_getvalue(c, x0), 3);
  EXPECT_DOUBLE_EQ(sol_getobjective(c), 3 + 2 + 5 + 2);
  EXPECT_EQ(sol_getvalue(t.x, x2), 0);  // the source is unchanged
  sol_free(t.m, &c);
  // Fails each of the first four allocations in turn; every time the result must stay null.
  for (int64_t k = 1; k <= 4; k++) {
    t.failnext(k);
    EXPECT_EQ(sol_completedefined(t.x, t.m, t.p, &c), 1);
    EXPECT_EQ(c, nullptr);
  }
  t.fa.fail_at = 0;
}

TEST(CmioSol, ValueHelpersIntegralityAndResize) {
  Model t;
  var *a = t.addvar(0, 5, 1, 2), *b = t.addvar(-5, 5, 0, -3), *c = t.addvar(0, 5, 2, 1);
  prob_countinttypes(t.p);
  t.p->objconst = 0.5;
  t.solat({1, 2, 3});
  // 2 * 1 - 3 * 2 + 1 * 3 + 0.5 = -0.5.
  EXPECT_EQ(sol_getobjective(t.x), 2 - 6 + 3 + 0.5);
  // A stale sum is rebuilt from the values.
  t.x->objsum = 99;
  t.p->objconst = 1;
  sol_recomputeobjective(t.x, t.p);
  EXPECT_EQ(sol_getobjective(t.x), 2 - 6 + 3 + 1);
  std::vector<double> out(3, -1);
  sol_getallvalues(t.x, t.p, out.data());
  EXPECT_EQ(out, (std::vector<double>{1, 2, 3}));
  // Listed against the problem's order, to show that results follow the given array and not the
  // variable indices.
  var *two[] = {c, a};
  sol_getvalues(t.x, two, 2, out.data());
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 1);
  sol_getvalues(t.x, two, 2, nullptr);  // no array: nothing
  EXPECT_EQ(sol_sumsquares(t.x, two, 2), 10);
  EXPECT_EQ(sol_norm(t.x, two, 2), std::sqrt(10.0));
  EXPECT_EQ(sol_sumsquares(t.x, two, 0), 0);
  sol *y = nullptr;
  ASSERT_EQ(sol_create(t.m, t.p, &y, SOL_ZERO), 0);
  sol_copyinto(t.x, y);
  EXPECT_EQ(sol_getvalue(y, b), 2);
  EXPECT_EQ(sol_getobjective(y), sol_getobjective(t.x));
  // Integrality of the integer (not implied-integer) variables, strict.
  const double tol = t.s->inttol;
  // The implied integer c may sit at 0.5 without failing the test. Bounds play no part either: -2
  // - tol / 2 lies below the lower bound of a and still counts as integral.
  struct {
    double va, vc;
    int32_t integral;
  } ints[] = {{1, 0.5, 1}, {1 + tol / 2, 0.5, 1}, {1 + tol, 0, 0}, {-2 - tol / 2, 0, 1}, {0.5, 0, 0}};
  for (auto &k : ints) {
    sol_setvalue(y, a, k.va);
    sol_setvalue(y, c, k.vc);
    EXPECT_EQ(sol_isintegral(y, t.s, t.p), k.integral) << k.va;
  }
  // Resize keeps what fits and zeroes what is added; 0 frees; failure keeps.
  sol_setvalue(y, a, 4);
  ASSERT_EQ(sol_resize(y, t.sys, 6), 0);
  EXPECT_EQ(y->count, 6);
  // The array is indexed by the variable's id, not by its current index in the problem.
  EXPECT_EQ(y->values[a->id], 4);
  EXPECT_EQ(y->values[5], 0);
  t.failnext();
  EXPECT_EQ(sol_resize(y, t.sys, 100), 1);
  EXPECT_EQ(y->count, 6);
  EXPECT_EQ(y->values[a->id], 4);
  ASSERT_EQ(sol_resize(y, t.sys, 2), 0);
  EXPECT_EQ(y->count, 2);
  // Size 0 releases the value array only; the solution object itself still needs the sol_free
  // below.
  ASSERT_EQ(sol_resize(y, t.sys, 0), 0);
  EXPECT_EQ(y->values, nullptr);
  sol_free(t.m, &y);
  testing::internal::CaptureStdout();
  sol_print(t.x, t.p);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "x0 = 1.000000e+00\nx1 = 2.000000e+00\nx2 = 3.000000e+00\n");
}

}  // namespace
