// The pre-pass that rewrites dual, zero and power cones, and the reduction of
// nearly constant cones: the services they share, the quadratic, rotated
// quadratic, power and one-member kernels, the worklist, the certificates they
// write, and their behaviour when memory runs out. Random nearly constant
// cones are checked against the set their remaining member may take, found by
// bisection on the cone's definition.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "cpub/bitvec.h"
#include "cpub/stkrec.h"
#include "cpub/sysenv.h"
#include "optimize/conic.h"
#include "support/conicws.h"

using namespace lyraxtest;

namespace {

// The expected first member of a rewritten dual exponential cone is this factor times u.
// EXPECT_DOUBLE_EQ accepts a difference of only four units in the last place, so the constant
// needs its full double precision.
const double kE = 2.718281828459045;

// Quadratic and rotated quadratic cones are their own duals, so these two tests also serve for the
// slot duals of a certificate. The slack of 1e-12 is absolute and lets through points on the
// boundary that rounding pushes slightly outside.
bool inquad(const std::vector<double> &s) { return margin_quad(s) >= -1e-12; }
bool inrquad(const std::vector<double> &s) { return margin_rquad(s) >= -1e-12; }
// The dual power cone with exponents a: (s0/a0)^a0 (s1/a1)^a1 >= |s2|, s0, s1 >= 0.
std::function<bool(const std::vector<double> &)> indualpow(double a0, double a1) {
  // The exponents are captured by value because the returned function outlives the parameters. The
  // slack is relative to |s2|, unlike the absolute one in inquad, so with s2 = 0 the signs of s0
  // and s1 alone decide.
  return [a0, a1](const std::vector<double> &s) {
    // This test has to come first: pow of a negative base with a fractional exponent is NaN.
    if (s[0] < 0.0 || s[1] < 0.0) return false;
    return std::pow(s[0] / a0, a0) * std::pow(s[1] / a1, a1) >= std::fabs(s[2]) * (1.0 - 1e-12);
  };
}

conerec *rec(ConicWs &ws, int32_t k) { return conic_getcone(ws.w, k); }

// The one-member cones appended from index first: (type, value) pairs.
std::vector<std::pair<int32_t, double>> appended(ConicWs &ws, int32_t first) {
  std::vector<std::pair<int32_t, double>> out;
  for (int32_t k = first; k < ws.w->numcone; k++) {
    const conerec *c = rec(ws, k);
    // An equal-zero cone is reported with 0.0 whatever its value field holds, so the expected
    // tables can name a number for it without depending on that field.
    out.push_back({c->type, c->type == CONE_EQUAL_ZERO ? 0.0 : c->value});
  }
  return out;
}

// The log must hold at least one record, or the index is -1. That is why runkernelcase asserts a
// positive count before it gets here.
int32_t lasttype(ConicWs &ws) { return chg_type(ws.w->chglog, chg_count(ws.w->chglog) - 1); }

// ---------------------------------------------------------------------------
// Rewrites of the pre-pass.

TEST(ConicRewrite, DualExponentialBecomesPrimal) {
  ConicDesc d;
  d.vars = {fr(), fr(), fr()};
  d.cones = {cone(CONE_DUAL_EXP, {cvar(0), cvar(1), cvar(2)})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  ASSERT_EQ(conic_rewritecones(ws.w), 0);
  // Three expressions of the old members plus three of the new ones: dropping cone 0 marks it as
  // removed but leaves its expressions stored.
  EXPECT_EQ(ws.w->numexpr, 6);
  ASSERT_EQ(ws.w->numcone, 2);
  EXPECT_TRUE(ws.removed(0));
  EXPECT_EQ(rec(ws, 1)->type, CONE_PRIMAL_EXP);
  // With (u, v, w) = (0.3, -1.7, 2.9) the new members are (e u, -w, -v). This follows from the
  // dual inequality: u >= -w e^(v/w - 1) times e gives e u >= (-w) e^((-v)/(-w)), which is the
  // primal x >= y e^(z/y) with x = e u, y = -w and z = -v.
  const std::vector<double> x = {0.3, -1.7, 2.9};
  const std::vector<double> m = ws.members(1, x);
  EXPECT_DOUBLE_EQ(m[0], kE * 0.3);
  EXPECT_DOUBLE_EQ(m[1], -2.9);
  EXPECT_DOUBLE_EQ(m[2], 1.7);
  ChgReader r(ws.w->chglog, 0);
  // The fields are read in the order written: the record type, the index of the old cone, then the
  // index of the new cone.
  EXPECT_EQ(r.i32(), CHG_DUAL_EXP_TO_PRIMAL_EXP);
  EXPECT_EQ(r.i32(), 0);
  EXPECT_EQ(r.i32(), 1);
}

TEST(ConicRewrite, PowerAndZeroCones) {
  struct Case {
    const char *name;
    ConicCone c;
    std::vector<int32_t> records;  // change records in order
    std::vector<int32_t> types;    // types of the cones appended
    // Only the split adds a variable: the t that links its two cones.
    int32_t newvars;
  };
  // Two rows traced. "split" has two exponents and three trailing members, so it becomes the power
  // cone (x0, x1, t) and the quadratic cone (t, x2, x3, x4) with one new variable. "dual half
  // power" takes two steps: record 27 turns it into a primal power cone, and record 29 turns that
  // one into a rotated quadratic cone. A zero cone of four members gives four equal-zero cones but
  // a single record.
  const std::vector<Case> cases = {
      {"dual power", cone(CONE_DUAL_POWER, {cvar(0), cvar(1), cvar(2)}, {0.3, 0.7}), {27}, {CONE_PRIMAL_POWER}, 0},
      {"zero cone", cone(CONE_ZERO, {cvar(0), cvar(1), cvar(2), cvar(3)}), {15},
       {CONE_EQUAL_ZERO, CONE_EQUAL_ZERO, CONE_EQUAL_ZERO, CONE_EQUAL_ZERO}, 0},
      {"half power", cone(CONE_PRIMAL_POWER, {cvar(0), cvar(1), cvar(2)}, {0.5, 0.5}), {29},
       {CONE_ROTATED_QUADRATIC}, 0},
      {"split", cone(CONE_PRIMAL_POWER, {cvar(0), cvar(1), cvar(2), cvar(3), cvar(4)}, {0.4, 0.6}), {28},
       {CONE_PRIMAL_POWER, CONE_QUADRATIC}, 1},
      {"one trailing member", cone(CONE_PRIMAL_POWER, {cvar(0), cvar(1), cvar(2)}, {0.4, 0.6}), {}, {}, 0},
      {"dual half power", cone(CONE_DUAL_POWER, {cvar(0), cvar(1), cvar(2)}, {0.5, 0.5}), {27, 29},
       {CONE_PRIMAL_POWER, CONE_ROTATED_QUADRATIC}, 0},
      // Power cones without a trailing member only say their members are nonnegative.
      {"power of one", cone(CONE_PRIMAL_POWER, {cvar(0)}, {1.0}), {15}, {CONE_GREATER_THAN}, 0},
      {"power of two", cone(CONE_PRIMAL_POWER, {cvar(0), cvar(1)}, {0.3, 0.7}), {15},
       {CONE_GREATER_THAN, CONE_GREATER_THAN}, 0},
      {"dual power of one", cone(CONE_DUAL_POWER, {cvar(0)}, {1.0}), {27, 15}, {CONE_PRIMAL_POWER, CONE_GREATER_THAN},
       0},
      {"dual power of two", cone(CONE_DUAL_POWER, {cvar(0), cvar(1)}, {0.5, 0.5}), {27, 15},
       {CONE_PRIMAL_POWER, CONE_GREATER_THAN, CONE_GREATER_THAN}, 0},
  };
  for (const Case &c : cases) {
    ConicDesc d;
    // Each case gets the same five variables, used or not. The count afterwards can then be
    // compared with 5 + newvars, and the variable made by the split has index 5.
    d.vars = {fr(), fr(), fr(), fr(), fr()};
    d.cones = {c.c};
    ConicWs ws(d);
    ASSERT_EQ(ws.build(), 0);
    ASSERT_EQ(conic_rewritecones(ws.w), 0) << c.name;
    // The counts are asserted, not just expected, because the loops below read records and cones
    // by index up to the expected size.
    ASSERT_EQ(chg_count(ws.w->chglog), (int64_t)c.records.size()) << c.name;
    for (size_t i = 0; i < c.records.size(); i++) EXPECT_EQ(chg_type(ws.w->chglog, (int64_t)i), c.records[i]);
    ASSERT_EQ(ws.w->numcone, 1 + (int32_t)c.types.size()) << c.name;
    for (size_t i = 0; i < c.types.size(); i++) EXPECT_EQ(rec(ws, 1 + (int32_t)i)->type, c.types[i]) << c.name;
    EXPECT_EQ(ws.w->numvar, 5 + c.newvars) << c.name;
    // Every cone but the last appended one is dropped, and one-member cones have the value 0.
    EXPECT_EQ(ws.removed(0), !c.records.empty()) << c.name;
    for (int32_t k = 1; k < ws.w->numcone; k++) {
      // With two records the primal power cone appended first was only an intermediate result and
      // has itself been rewritten, so it must be marked as removed. In the split case there is one
      // record, and its power cone stays.
      const bool pending = rec(ws, k)->type == CONE_PRIMAL_POWER && c.records.size() == 2;
      EXPECT_EQ(ws.removed(k), pending) << c.name << " " << k;
      if (rec(ws, k)->type == CONE_GREATER_THAN) EXPECT_EQ(rec(ws, k)->value, 0.0);
    }
    // The power cone with one trailing member and unequal exponents is left as it is, so there is
    // no record to read.
    if (c.records.empty()) continue;
    ChgReader r(ws.w->chglog, 0);
    EXPECT_EQ(r.i32(), c.records[0]);
    EXPECT_EQ(r.i32(), 0);
    EXPECT_EQ(r.i32(), 1) << c.name;  // the first new cone
    if (c.records[0] == CHG_CONE_SPLIT_IN_TWO) EXPECT_EQ(r.i32(), 5);
  }
}

// The constant of a member has to be divided by the exponent together with its coefficients. Here
// x0 + 0.6 at x0 = 1.5 is 2.1, and 2.1 / 0.3 = 7. Scaling the coefficient alone would give 1.5 /
// 0.3 + 0.6 = 5.6. The trailing member is not scaled.
TEST(ConicRewrite, DualPowerMembersAndExponents) {
  ConicDesc d;
  d.vars = {fr(), fr(), fr()};
  d.cones = {cone(CONE_DUAL_POWER, {cvar(0, 1.0, 0.6), cvar(1), cvar(2)}, {0.3, 0.7})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  ASSERT_EQ(conic_rewritecones(ws.w), 0);
  const conerec *c = rec(ws, 1);
  ASSERT_EQ(c->numalpha, 2);
  EXPECT_EQ(c->alpha[0], 0.3);
  EXPECT_EQ(c->alpha[1], 0.7);
  const std::vector<double> m = ws.members(1, {1.5, 2.1, -4.0});
  EXPECT_NEAR(m[0], 2.1 / 0.3, 1e-14);
  EXPECT_NEAR(m[1], 2.1 / 0.7, 1e-14);
  EXPECT_EQ(m[2], -4.0);
}

// The dual rewrites keep the set: a point lies in the dual cone, by the dual
// cone's own definition, exactly when the rewritten members lie in the primal
// cone. A third of the points lie within 1e-6 of the boundary.
TEST(ConicRewrite, DualRewritesKeepTheSet) {
  std::mt19937 rng(9);
  // The factor f moves a boundary point by at most one part in a million. That is close enough to
  // catch a wrong constant in the rewrite, yet mostly far above rounding error, so that the two
  // definitions can be compared without a tolerance.
  std::uniform_real_distribution<double> u(-3.0, 3.0), f(0.999999, 1.000001);
  // Exponential: dual {u >= -w e^(v/w - 1), u > 0, w < 0} and primal {x >= y e^(z/y), y > 0}.
  auto indualexp = [](double a, double b, double c) { return c < 0.0 && a >= -c * std::exp(b / c - 1.0); };
  // The strict inequalities in both definitions leave out the limit faces with w = 0 or y = 0.
  // Random points practically do not fall there, so the comparison loses nothing.
  auto inexp = [](double x, double y, double z) { return y > 0.0 && x >= y * std::exp(z / y); };
  ConicDesc d;
  d.vars = {fr(), fr(), fr()};
  d.cones = {cone(CONE_DUAL_EXP, {cvar(0), cvar(1), cvar(2)}),
             cone(CONE_DUAL_POWER, {cvar(0), cvar(1), cvar(2)}, {0.3, 0.7})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  ASSERT_EQ(conic_rewritecones(ws.w), 0);
  // Cones 0 and 1 are the dual ones. Their rewrites are appended in the same order, so cone 2 is
  // the primal exponential and cone 3 the primal power cone. The calls to members below rely on
  // these indices.
  ASSERT_EQ(ws.w->numcone, 4);
  int32_t inside[2] = {0, 0}, outside[2] = {0, 0};
  for (int32_t p = 0; p < 3000; p++) {
    std::vector<double> x = {u(rng), u(rng), u(rng)};
    // Sets u to its boundary value times f. When w is positive this makes u negative and the point
    // is outside by the sign of w alone; the rewritten member y = -w is then negative too, so both
    // tests still have to agree.
    if (p % 3 == 0) x[0] = -x[2] * std::exp(x[1] / x[2] - 1.0) * f(rng);
    const bool inold = indualexp(x[0], x[1], x[2]);
    const std::vector<double> m = ws.members(2, x);
    EXPECT_EQ(inold, inexp(m[0], m[1], m[2])) << p;
    (inold ? inside : outside)[0]++;
    // Power: dual {(u0/0.3)^0.3 (u1/0.7)^0.7 >= |w|, u >= 0}.
    std::vector<double> y = {std::fabs(u(rng)), std::fabs(u(rng)), u(rng)};
    const double g = std::pow(y[0] / 0.3, 0.3) * std::pow(y[1] / 0.7, 0.7);
    // g is the largest |w| the dual power cone allows for these two heads, so g times f falls just
    // inside or just outside.
    if (p % 3 == 0) y[2] = g * f(rng);
    const bool inoldp = g >= std::fabs(y[2]);
    const std::vector<double> q = ws.members(3, y);
    // The rewritten heads are u0/0.3 and u1/0.7, so the primal product is the same number as g up
    // to rounding. The sign tests hold for these points because both heads were made nonnegative.
    EXPECT_EQ(inoldp, std::pow(q[0], 0.3) * std::pow(q[1], 0.7) >= std::fabs(q[2]) && q[0] >= 0 && q[1] >= 0) << p;
    (inoldp ? inside : outside)[1]++;
  }
  // Without these counts the test could pass on points that all lie on one side, where a wrong
  // rewrite might agree by accident.
  for (int32_t i = 0; i < 2; i++) {
    EXPECT_GT(inside[i], 500) << i;
    EXPECT_GT(outside[i], 500) << i;
  }
}

// A point (lead, tail) lies in the power cone exactly when (lead, t) lies in
// the new power cone and (t, tail) in the new quadratic cone for t = ||tail||,
// the smallest t the quadratic cone allows.
TEST(ConicRewrite, SplitKeepsTheSet) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  ConicDesc d;
  d.vars = {fr(), fr(), fr(), fr(), fr()};
  d.cones = {cone(CONE_PRIMAL_POWER, {cvar(0), cvar(1), cvar(2), cvar(3), cvar(4)}, {0.4, 0.6})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  ASSERT_EQ(conic_rewritecones(ws.w), 0);
  ASSERT_EQ(ws.w->numvar, 6);
  int32_t inside = 0;
  for (int32_t p = 0; p < 2000; p++) {
    // The sixth entry belongs to the variable made by the split. It starts at 0 and gets the norm
    // of the tail a few lines below, before the members are evaluated.
    std::vector<double> x = {std::fabs(u(rng)), std::fabs(u(rng)), u(rng), u(rng), u(rng), 0.0};
    const double r = std::sqrt(x[2] * x[2] + x[3] * x[3] + x[4] * x[4]);
    const bool inold = std::pow(x[0], 0.4) * std::pow(x[1], 0.6) >= r;
    x[5] = r;
    const std::vector<double> pw = ws.members(1, x), q = ws.members(2, x);
    ASSERT_EQ(pw.size(), 3u);
    ASSERT_EQ(q.size(), 4u);
    // The power part needs no tolerance, as t = r makes it the same comparison as the one for
    // inold. The quadratic part is tight by the choice of t, so its margin is about 0 and rounding
    // may leave it slightly negative; hence the 1e-14.
    const bool innew = std::pow(pw[0], 0.4) * std::pow(pw[1], 0.6) >= std::fabs(pw[2]) && margin_quad(q) >= -1e-14;
    EXPECT_EQ(inold, innew) << p;
    inside += inold;
  }
  EXPECT_GT(inside, 100);
}

// ---------------------------------------------------------------------------
// Services.

TEST(ConicReduceServices, EvaluateDropAndSpread) {
  ConicDesc d;
  d.vars = {fr(), fx(3.0), lo(1.0), lo(2.0), lo(2.5), fr()};
  // The first member is 2 x0 - x1 + 0.5 with x1 fixed at 3, so the fixed term is folded into the
  // constant: 0.5 - 3 = -2.5. The call returns the number of terms that are not fixed, and gives
  // the variable and its coefficient when there is exactly one.
  d.cones = {cone(CONE_QUADRATIC, {ConicMember{{{0, 2.0}, {1, -1.0}}, 0.5}, ConicMember{{{0, 2.0}, {0, 1.0}}, 0.0},
                                   ConicMember{{}, 1.25}})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  int32_t j = -1;
  double a = 0.0, g = 0.0;
  EXPECT_EQ(conic_evalslotexpr(ws.w, 0, &j, &a, &g), 1);
  EXPECT_EQ(j, 0);
  EXPECT_EQ(a, 2.0);
  EXPECT_EQ(g, 0.5 - 3.0);
  EXPECT_EQ(conic_evalslotexpr(ws.w, 1, &j, &a, &g), 2);  // two free terms of one variable
  EXPECT_EQ(conic_evalslotexpr(ws.w, 2, &j, &a, &g), 0);
  EXPECT_EQ(g, 1.25);
  // B1 with a = 2 and g = -4: x >= 2 is implied.
  struct Drop {
    int32_t j;
    bool dropped;
  };
  // The four variables cover a bound below the implied 2 (1, dropped), one equal to it (2,
  // dropped), one above it (2.5, kept because it is tighter), and a variable without a lower
  // bound, where nothing may be written to the log.
  for (const Drop &t : {Drop{2, true}, Drop{3, true}, Drop{4, false}, Drop{5, false}}) {
    // Taken before the call, so that n is the index of the record the call adds.
    const int64_t n = chg_count(ws.w->chglog);
    ASSERT_EQ(conic_dropimplied(ws.w, t.j, 2.0, -4.0, 0), 0);
    EXPECT_EQ(ws.flag(t.j, 0), !t.dropped && t.j != 5) << t.j;
    ASSERT_EQ(chg_count(ws.w->chglog), n + (t.dropped ? 1 : 0));
    if (!t.dropped) continue;
    ChgReader r(ws.w->chglog, n);
    EXPECT_EQ(r.i32(), CHG_VARIABLE_LOWER_DROPPED);
    EXPECT_EQ(r.i32(), t.j);
    // The record is compared with blx after the drop, so dropping the bound is expected to clear
    // the flag and leave the number in the array.
    EXPECT_EQ(r.f64(), ws.w->blx[t.j]);
  }
  // t = -1 on (x, 2), (y, -3).
  ConicDesc d2;
  d2.vars = {fr(), fr()};
  d2.cones = {cone(CONE_QUADRATIC, {ConicMember{{{0, 2.0}, {1, -3.0}}, 0.0}})};
  ConicWs ws2(d2);
  ASSERT_EQ(ws2.build(), 0);
  // The slot dual t adds t times the coefficient to a variable: a negative amount goes to slx and
  // a positive one to sux. For x this is -1 * 2 = -2, so slx grows from 0.5 to 2.5. For y it is -1
  // * -3 = 3, so sux grows from 0.25 to 3.25. The starting values show that the call adds and does
  // not overwrite.
  double slx[2] = {0.5, 0.0}, sux[2] = {0.0, 0.25};
  conic_spreadslotdual(ws2.w, 0, slx, sux, -1.0);
  EXPECT_EQ(slx[0], 2.5);
  EXPECT_EQ(sux[0], 0.0);
  EXPECT_EQ(slx[1], 0.0);
  EXPECT_EQ(sux[1], 3.25);
}

// ---------------------------------------------------------------------------
// Quadratic and rotated quadratic cones.

struct KernelCase {
  const char *name;
  int32_t type;
  std::vector<ConicMember> members;
  std::vector<ConicBound> vars;
  int32_t record;                                // last change record, -1 for none
  std::vector<std::pair<int32_t, double>> cones;  // appended one-member cones
  std::vector<double> duals;                      // certificate slot duals (empty: none)
  // The status key expected for the cone. It is compared only in cases that give duals.
  int32_t skn = 0;
};

// Runs one kernel directly on cone 0, without the worklist, so the one-member cones it appends are
// still there to be compared. A case with duals expects infeasibility and returns early; the other
// cases expect a record, a dropped cone and the listed new cones.
void runkernelcase(const KernelCase &c) {
  ConicDesc d;
  d.vars = c.vars;
  d.cones = {cone(c.type, c.members, c.type == CONE_PRIMAL_POWER ? std::vector<double>{0.3, 0.7}
                                                                 : std::vector<double>{})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  // Whatever is not a quadratic cone goes to the rotated kernel, so only these two types belong in
  // the table of cases.
  const int32_t st = c.type == CONE_QUADRATIC ? conic_reducequad(ws.w, 0) : conic_reducerquad(ws.w, 0);
  ASSERT_EQ(st, 0) << c.name;
  if (!c.duals.empty()) {
    ASSERT_EQ(ws.w->prosta, 4) << c.name;
    EXPECT_EQ(ws.w->skn[0], c.skn) << c.name;
    const std::vector<double> s = slotduals(ws, 0);
    ASSERT_EQ(s.size(), c.duals.size());
    // The tolerance is relative because the expected duals range from 1e-8 to 1e8. For an expected
    // 0 it is 0, so such an entry must be exactly zero.
    for (size_t i = 0; i < s.size(); i++) EXPECT_NEAR(s[i], c.duals[i], 1e-15 * std::fabs(c.duals[i])) << c.name;
    return;
  }
  EXPECT_EQ(ws.w->prosta, 0) << c.name;
  ASSERT_GT(chg_count(ws.w->chglog), 0) << c.name;
  EXPECT_EQ(lasttype(ws), c.record) << c.name;
  EXPECT_TRUE(ws.removed(0)) << c.name;
  const auto got = appended(ws, 1);
  ASSERT_EQ(got.size(), c.cones.size()) << c.name;
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].first, c.cones[i].first) << c.name;
    EXPECT_NEAR(got[i].second, c.cones[i].second, 1e-15) << c.name;
  }
}

TEST(ConicReduceQuad, NearlyConstantCones) {
  const std::vector<ConicBound> v = {fr(), fr()};
  // The quadratic rows traced: (x, 3, 4) needs x >= sqrt(9 + 16) = 5. (5, x, 3) needs |x| <=
  // sqrt(25 - 9) = 4, hence two cones. In (3, x, 3) the radius is 0 and a single equal-zero cone
  // replaces the pair. (3, x, 4) holds for no x, and the duals (0.5, 0, -0.5) prove it: they lie
  // in the cone, put nothing on x, and their product with the constants is 1.5 - 2 = -0.5.
  const std::vector<KernelCase> cases = {
      {"(x, 3, 4)", CONE_QUADRATIC, {cvar(0), cconst(3), cconst(4)}, v, 8, {{CONE_GREATER_THAN, 5.0}}},
      {"(x, 0, 0)", CONE_QUADRATIC, {cvar(0), cconst(0), cconst(0)}, v, 7, {{CONE_GREATER_THAN, 0.0}}},
      {"(x)", CONE_QUADRATIC, {cvar(0)}, v, 7, {{CONE_GREATER_THAN, 0.0}}},
      {"(5, x, 3)", CONE_QUADRATIC, {cconst(5), cvar(0), cconst(3)}, v, 8,
       {{CONE_GREATER_THAN, -4.0}, {CONE_LESS_THAN, 4.0}}},
      {"(3, x, 3)", CONE_QUADRATIC, {cconst(3), cvar(0), cconst(3)}, v, 8, {{CONE_EQUAL_ZERO, 0.0}}},
      {"(3, x, 4)", CONE_QUADRATIC, {cconst(3), cvar(0), cconst(4)}, v, -1, {}, {0.5, 0.0, -0.5}, 8},
      {"rotated (2, 3, x)", CONE_ROTATED_QUADRATIC, {cconst(2), cconst(3), cvar(0)}, v, 10,
       {{CONE_GREATER_THAN, -std::sqrt(12.0)}, {CONE_LESS_THAN, std::sqrt(12.0)}}},
      {"rotated (x, 2, 3)", CONE_ROTATED_QUADRATIC, {cvar(0), cconst(2), cconst(3)}, v, 10,
       {{CONE_GREATER_THAN, 2.25}}},
      {"rotated (x, 2, 0)", CONE_ROTATED_QUADRATIC, {cvar(0), cconst(2), cconst(0)}, v, 12,
       {{CONE_GREATER_THAN, 0.0}}},
      {"rotated (x, 0, 0)", CONE_ROTATED_QUADRATIC, {cvar(0), cconst(0), cconst(0)}, v, 9,
       {{CONE_GREATER_THAN, 0.0}}},
      {"rotated (x, 0, 1)", CONE_ROTATED_QUADRATIC, {cvar(0), cconst(0), cconst(1)}, v, -1, {}, {1e-8, 1e8, -1.0},
       7},
      {"rotated (x, y)", CONE_ROTATED_QUADRATIC, {cvar(0), cvar(1)}, v, 11,
       {{CONE_GREATER_THAN, 0.0}, {CONE_GREATER_THAN, 0.0}}},
      {"rotated (x, y, 0)", CONE_ROTATED_QUADRATIC, {cvar(0), cvar(1), cconst(0)}, v, 11,
       {{CONE_GREATER_THAN, 0.0}, {CONE_GREATER_THAN, 0.0}}},
      // A negative constant head: the slot dual 1 on it proves infeasibility.
      {"rotated (x, -1, 0)", CONE_ROTATED_QUADRATIC, {cvar(0), cconst(-1), cconst(0)}, v, -1, {}, {0.0, 1.0, 0.0},
       8},
      {"rotated (-2, x, 1)", CONE_ROTATED_QUADRATIC, {cconst(-2), cvar(0), cconst(1)}, v, -1, {}, {1.0, 0.0, 0.0},
       8},
  };
  // The rotated rows use 2 a b >= c^2. (2, 3, x) gives x^2 <= 12, and (x, 2, 3) gives 4 x >= 9, so
  // x >= 2.25. (x, 0, 1) holds for no x, but a dual of exactly 0 on x would force the last dual to
  // 0. The duals (1e-8, 1e8, -1) therefore put a tiny amount on x: 2 * 1e-8 * 1e8 = 2 >= 1, and
  // the product with the two constants is -1.
  for (const KernelCase &c : cases) runkernelcase(c);
}

TEST(ConicReduceQuad, RecordsAndCertificates) {
  ConicDesc d;
  d.vars = {fr(), fx(3.0), fx(4.0)};
  d.cones = {cone(CONE_QUADRATIC, {cvar(1), cvar(0), cvar(2)}), cone(CONE_QUADRATIC, {cvar(0), cvar(1), cvar(2)})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  // Cone 1 is reduced before cone 0 because cone 0 is infeasible and sets the problem status and
  // the certificate. Its record is therefore the first in the log.
  ASSERT_EQ(conic_reducequad(ws.w, 1), 0);
  {
    ChgReader r(ws.w->chglog, 0);
    EXPECT_EQ(r.i32(), CHG_QUADRATIC_ALL_FIXED_BUT_ONE);
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 0);
    EXPECT_EQ(r.i32(), 2);
    // This record holds one double for each member in member order. The entry of the free member,
    // here position 0, is read only to move the reader on to the two constants.
    r.f64();
    EXPECT_EQ(r.f64(), 3.0);
    EXPECT_EQ(r.f64(), 4.0);
  }
  // (3, x, 4) over fixed variables: the certificate passes its arithmetic with x at any value.
  ASSERT_EQ(conic_reducequad(ws.w, 0), 0);
  // The certificate can hold for all these values only because its dual on the member with x is 0.
  for (double x : {-2.0, 0.0, 5.0}) {
    ws.w->blx[0] = x;
    expect_certificate(ws, 0, inquad);
  }
  // The rotated cones with a negative head, over fixed variables.
  for (int32_t pos = 0; pos < 2; pos++) {
    // The two passes put the negative head at position 1 and then at position 0. The other head
    // must be nonnegative for a point of the cone, but its value does not matter, since -2 alone
    // rules out membership.
    ConicDesc e;
    e.vars = {fr(), fx(-2.0), fx(1.0)};
    e.cones = {cone(CONE_ROTATED_QUADRATIC, pos == 0 ? std::vector<ConicMember>{cvar(0), cvar(1), cvar(2)}
                                                      : std::vector<ConicMember>{cvar(1), cvar(0), cvar(2)})};
    ConicWs we(e);
    ASSERT_EQ(we.build(), 0);
    ASSERT_EQ(conic_reducerquad(we.w, 0), 0);
    EXPECT_EQ(we.w->skn[0], 8);
    for (double x : {-7.0, 0.0, 3.0}) {
      we.w->blx[0] = x;
      expect_certificate(we, 0, inrquad);
    }
  }
}

// ---------------------------------------------------------------------------
// Power cones.

TEST(ConicReducePower, NearlyConstantCones) {
  struct Case {
    const char *name;
    std::vector<ConicMember> members;
    std::vector<double> alpha;
    int32_t prosta, record;
    std::vector<std::pair<int32_t, double>> cones;
    std::vector<double> duals;
  };
  // The bound for (4, x, 2): 4^0.3 x^0.7 >= 2 solved for x gives (2 / 4^0.3)^(1 / 0.7), about
  // 1.486.
  const double v = std::pow(2.0 / std::pow(4.0, 0.3), 1.0 / 0.7);
  // The radius for (4, 9, x): 4^0.25 * 9^0.75 is about 7.348, so x lies between minus and plus
  // this number.
  const double r = std::pow(4.0, 0.25) * std::pow(9.0, 0.75);
  // A head of exactly 0 gives status 7: for (0, x, 2) the dual (1, 0, 0) has the product 0 with
  // the point, which proves nothing strictly, whereas for the head -1 the same dual gives -1 and
  // status 4. A tiny positive head such as 1e-20 is raised to 1e-14 before the bound is computed.
  // The negative head decides even with two free members, but (x, y, 1) is left untouched. In (1,
  // 8, 1) the product 8^0.7 exceeds 1, so the cone is dropped with nothing in its place.
  const std::vector<Case> cases = {
      {"(4, x, 2)", {cconst(4), cvar(0), cconst(2)}, {0.3, 0.7}, 0, 31, {{CONE_GREATER_THAN, v}}, {}},
      {"(0, x, 2)", {cconst(0), cvar(0), cconst(2)}, {0.3, 0.7}, 7, -1, {}, {1, 0, 0}},
      {"(1e-20, x, 2)", {cconst(1e-20), cvar(0), cconst(2)}, {0.3, 0.7}, 0, 31,
       {{CONE_GREATER_THAN, std::pow(2.0 / std::pow(1e-14, 0.3), 1.0 / 0.7)}}, {}},
      {"(-1, x, y)", {cconst(-1), cvar(0), cvar(1)}, {0.3, 0.7}, 4, -1, {}, {1, 0, 0}},
      {"(4, 9, x)", {cconst(4), cconst(9), cvar(0)}, {0.25, 0.75}, 0, 32,
       {{CONE_GREATER_THAN, -r}, {CONE_LESS_THAN, r}}, {}},
      {"(4, 0, x)", {cconst(4), cconst(0), cvar(0)}, {0.25, 0.75}, 7, -1, {}, {0, 1, 0}},
      {"(x, 0, 0)", {cvar(0), cconst(0), cconst(0)}, {0.3, 0.7}, 0, 31, {{CONE_GREATER_THAN, 0.0}}, {}},
      {"(1, 8, 1) inside", {cconst(1), cconst(8), cconst(1)}, {0.3, 0.7}, 0, 1, {}, {}},
      {"(x, y, 1)", {cvar(0), cvar(1), cconst(1)}, {0.3, 0.7}, 0, -1, {}, {}},
  };
  for (const Case &c : cases) {
    ConicDesc d;
    d.vars = {fr(), fr()};
    d.cones = {cone(CONE_PRIMAL_POWER, c.members, c.alpha)};
    ConicWs ws(d);
    ASSERT_EQ(ws.build(), 0);
    ASSERT_EQ(conic_reduceppow(ws.w, 0), 0) << c.name;
    // Asserted because the rest of the loop body branches on the status and reads either the
    // certificate or the log.
    ASSERT_EQ(ws.w->prosta, c.prosta) << c.name;
    if (c.prosta != 0) {
      EXPECT_EQ(ws.w->solsta, c.prosta == 7 ? 14 : 5);
      EXPECT_EQ(slotduals(ws, 0), c.duals) << c.name;
      continue;
    }
    if (c.record < 0) {
      EXPECT_EQ(chg_count(ws.w->chglog), 0) << c.name;
      EXPECT_FALSE(ws.removed(0));
      continue;
    }
    EXPECT_EQ(lasttype(ws), c.record) << c.name;
    EXPECT_TRUE(ws.removed(0));
    const auto got = appended(ws, 1);
    ASSERT_EQ(got.size(), c.cones.size()) << c.name;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].first, c.cones[i].first);
      EXPECT_NEAR(got[i].second, c.cones[i].second, 1e-12 * std::fabs(c.cones[i].second)) << c.name;
    }
    // Only rows with the free member in the middle fit the fields read here; (x, 0, 0) has it at
    // position 0. The doubles are the two constants without an entry for the free member, and the
    // first is the original one: 1e-20 in that row, not the 1e-14 used for the bound.
    if (c.record == 31 && !c.members[1].terms.empty()) {
      ChgReader rd(ws.w->chglog, 0);
      EXPECT_EQ(rd.i32(), 31);
      EXPECT_EQ(rd.i32(), 0);
      EXPECT_EQ(rd.i32(), 1);  // position of the free member
      EXPECT_EQ(rd.i32(), 1);
      EXPECT_EQ(rd.f64(), c.members[0].constant);
      EXPECT_EQ(rd.f64(), 2.0);
    }
  }
  // All constant outside the cone: the negated polar part, which lies in the dual cone.
  ConicDesc d;
  d.vars = {fx(1.0), fx(1.0), fx(3.0)};
  d.cones = {cone(CONE_PRIMAL_POWER, {cvar(0), cvar(1), cvar(2)}, {0.3, 0.7})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  ASSERT_EQ(conic_reduceppow(ws.w, 0), 0);
  // The power cone is not its own dual in this scaling, so the duals are tested with the exponents
  // divided in, unlike the quadratic certificates above.
  expect_certificate(ws, 0, indualpow(0.3, 0.7));
}

// ---------------------------------------------------------------------------
// One-member cones.

struct OneCase {
  const char *name;
  int32_t type;
  // The right-hand side v of a less-than or greater-than cone. runone writes it into the cone
  // after the build, since the cone helper is given no such value.
  double value;
  ConicMember member;
  ConicBound bound;
  std::vector<int32_t> records;
  int32_t prosta;
  int32_t fixed;  // 1 when x ends fixed (and is listed)
  double lo, up;  // x's bounds afterwards when not infeasible (NaN: not finite)
};

// Runs the kernel for the type of cone 0 and compares the records, the status, the list of newly
// fixed variables and the final bounds of x. An infeasible case stops after its certificate has
// been checked by arithmetic.
void runone(const OneCase &c) {
  ConicDesc d;
  d.vars = {c.bound, fr()};
  d.cones = {cone(c.type, {c.member}), cone(CONE_QUADRATIC, {cvar(1), cvar(1)})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  ws.w->orgcone[0].value = c.value;
  // The starting values of -1 show up in the comparisons if a kernel returns without setting the
  // count. The count must be set to 0 also when nothing is fixed or the problem is infeasible.
  int32_t count = -1, list[2] = {-1, -1};
  const int32_t st = c.type == CONE_EQUAL_ZERO  ? conic_reduceeqzero(ws.w, 0, &count, list)
                     : c.type == CONE_LESS_THAN ? conic_reduceless(ws.w, 0, &count, list)
                                                : conic_reducegreater(ws.w, 0, &count, list);
  ASSERT_EQ(st, 0) << c.name;
  ASSERT_EQ(chg_count(ws.w->chglog), (int64_t)c.records.size()) << c.name;
  for (size_t i = 0; i < c.records.size(); i++) EXPECT_EQ(chg_type(ws.w->chglog, (int64_t)i), c.records[i]) << c.name;
  EXPECT_EQ(ws.w->prosta, c.prosta) << c.name;
  EXPECT_EQ(count, c.fixed) << c.name;
  if (c.fixed) EXPECT_EQ(list[0], 0);
  if (c.prosta != 0) {
    // The dual objective of the certificate: s (g - v) plus the bound duals times the bounds is negative.
    const double s = slotduals(ws, 0)[0];
    double obj = 0.0;
    const double g = c.member.constant;
    // Traced for 2x >= 4 with x <= 1.5: s = 1 gives 1 * (0 - 4) = -4, sux is 2 and adds 2 * 1.5 =
    // 3, so the sum is -1. The tests for a positive dual keep an infinite bound from being
    // multiplied by 0, which would make the sum NaN.
    obj += s * (g - c.value) + (ws.w->sux[0] > 0 ? ws.w->sux[0] * ws.w->bux[0] : 0.0) -
           (ws.w->slx[0] > 0 ? ws.w->slx[0] * ws.w->blx[0] : 0.0);
    if (c.type == CONE_LESS_THAN) EXPECT_LE(s, 0.0);
    if (c.type == CONE_GREATER_THAN) EXPECT_GE(s, 0.0);
    EXPECT_LT(obj, 0.0) << c.name;
    const double a = c.member.terms.empty() ? 0.0 : c.member.terms[0].second;
    // The bound duals must cancel the slot dual in the column of x. Without this, a negative
    // objective would prove nothing.
    EXPECT_EQ(ws.w->slx[0] - ws.w->sux[0], -a * s) << c.name;
    return;
  }
  EXPECT_TRUE(ws.removed(0) || c.records.empty()) << c.name;
  // x must be flagged as fixed when the kernel fixed it, and also when it was fixed from the
  // start; the kernel may not undo that.
  EXPECT_EQ(ws.flag(0, 2), c.fixed == 1 || c.bound.key == 'x') << c.name;
  if (std::isnan(c.lo))
    EXPECT_FALSE(ws.flag(0, 0)) << c.name;
  else
    EXPECT_NEAR(ws.w->blx[0], c.lo, 1e-15) << c.name;
  if (std::isnan(c.up))
    EXPECT_FALSE(ws.flag(0, 1)) << c.name;
  else
    EXPECT_NEAR(ws.w->bux[0], c.up, 1e-15) << c.name;
}

TEST(ConicReduceOneMember, Kernels) {
  const double N = NAN;
  // Some rows traced: 2x >= 4 gives x >= 2, a new lower bound under the upper bound 10 (20) but
  // weaker than the lower bound 3 (25, only the cone goes). With the upper bound 2 + 5e-9 the two
  // bounds are nearly equal, so x is fixed at their midpoint 2 + 2.5e-9 (22). Turning 2x <= ...
  // around for a negative coefficient: -2x >= 4 means x <= -2, so a greater-than cone writes an
  // upper bound (23). A coefficient of 0 counts as a constant, so 0x + 5 >= 4 just drops the cone
  // (21).
  const std::vector<OneCase> cases = {
      {"eq 2x - 6", CONE_EQUAL_ZERO, 0, cvar(0, 2.0, -6.0), rg(0, 10), {18}, 0, 1, 3, 3},
      {"eq 1e-13", CONE_EQUAL_ZERO, 0, cvar(0, 1.0, 0.0), fx(1e-13), {19}, 0, 0, 1e-13, 1e-13},
      {"eq 0.5", CONE_EQUAL_ZERO, 0, cvar(0, 1.0, 0.0), fx(0.5), {}, 4, 0, N, N},
      {"eq -0.5", CONE_EQUAL_ZERO, 0, cvar(0, 1.0, 0.0), fx(-0.5), {}, 4, 0, N, N},
      {"eq out of bounds", CONE_EQUAL_ZERO, 0, cvar(0, 2.0, -30.0), rg(0, 10), {}, 4, 0, N, N},
      {"gt upper 10", CONE_GREATER_THAN, 4, cvar(0, 2.0), up(10), {20}, 0, 0, 2, 10},
      {"gt lower 3", CONE_GREATER_THAN, 4, cvar(0, 2.0), lo(3), {25}, 0, 0, 3, N},
      {"gt upper 1.5", CONE_GREATER_THAN, 4, cvar(0, 2.0), up(1.5), {}, 4, 0, N, N},
      {"gt upper 2 + 5e-9", CONE_GREATER_THAN, 4, cvar(0, 2.0), up(2 + 5e-9), {22}, 0, 1, 2 + 2.5e-9, 2 + 2.5e-9},
      {"gt -3 on -2", CONE_GREATER_THAN, -3, cvar(0), fx(-2), {21}, 0, 0, -2, -2},
      {"gt 0 on -2", CONE_GREATER_THAN, 0, cvar(0), fx(-2), {}, 4, 0, N, N},
      {"lt [1, 10]", CONE_LESS_THAN, 4, cvar(0), rg(1, 10), {23}, 0, 0, 1, 4},
      {"lt [4 - 1e-9, 10]", CONE_LESS_THAN, 4, cvar(0), rg(4 - 1e-9, 10), {23, 14}, 0, 1, 4 - 0.5e-9, 4 - 0.5e-9},
      {"lt [6, 10]", CONE_LESS_THAN, 4, cvar(0), rg(6, 10), {}, 4, 0, N, N},
      {"lt upper 3", CONE_LESS_THAN, 4, cvar(0), up(3), {25}, 0, 0, N, 3},
      {"lt constant inside", CONE_LESS_THAN, 4, cvar(0), fx(3), {25}, 0, 0, 3, 3},
      {"lt constant outside", CONE_LESS_THAN, 4, cvar(0), fx(5), {}, 4, 0, N, N},
      // A negative coefficient turns the bound around.
      {"gt on -2x in [-10, 10]", CONE_GREATER_THAN, 4, cvar(0, -2.0), rg(-10, 10), {23}, 0, 0, -10, -2},
      {"gt on -2x above -1", CONE_GREATER_THAN, 4, cvar(0, -2.0), lo(-1), {}, 4, 0, N, N},
      {"gt on -2x in [-2 - 1e-9, 0]", CONE_GREATER_THAN, 4, cvar(0, -2.0), rg(-2 - 1e-9, 0), {23, 14}, 0, 1,
       -2 - 0.5e-9, -2 - 0.5e-9},
      {"lt on -x + 1 below 10", CONE_LESS_THAN, 4, cvar(0, -1.0, 1.0), up(10), {20}, 0, 0, -3, 10},
      {"lt on -x + 1 below -5", CONE_LESS_THAN, 4, cvar(0, -1.0, 1.0), up(-5), {}, 4, 0, N, N},
      {"gt on 0x + 5", CONE_GREATER_THAN, 4, cvar(0, 0.0, 5.0), fr(), {21}, 0, 0, N, N},
  };
  for (const OneCase &c : cases) runone(c);
  // x + y with both free is left alone.
  ConicDesc d;
  d.vars = {fr(), fr()};
  d.cones = {cone(CONE_GREATER_THAN, {ConicMember{{{0, 1.0}, {1, 1.0}}, 0.0}})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  // A cone with two free terms cannot become a bound on one variable. The kernel must then report
  // a count of 0 and leave both the cone and the log alone.
  int32_t count = -1, list[2];
  ASSERT_EQ(conic_reducegreater(ws.w, 0, &count, list), 0);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(ws.removed(0));
  EXPECT_EQ(chg_count(ws.w->chglog), 0);
}

TEST(ConicReduceOneMember, CertificateKeys) {
  struct Case {
    int32_t type;
    ConicBound b;
    double s;
    int32_t skx, skn;
  };
  // skx names the bound that carries the dual: 4 for the upper bound in the first case, 3 for the
  // lower bound in the second and 5 for the fixed variable. The sign of s for the equal-zero cone
  // is opposite to the sign of the constant, so that their product is negative.
  for (const Case &c : {Case{CONE_GREATER_THAN, up(1.5), 1.0, 4, 8}, Case{CONE_LESS_THAN, rg(6, 10), -1.0, 3, 7},
                        Case{CONE_EQUAL_ZERO, fx(0.5), -1.0, 5, 8}, Case{CONE_EQUAL_ZERO, fx(-0.5), 1.0, 5, 8}}) {
    ConicDesc d;
    d.rows = {fr(), fr()};
    d.vars = {c.b, fr()};
    d.cones = {cone(c.type, {c.type == CONE_GREATER_THAN ? cvar(0, 2.0) : cvar(0)}),
               cone(CONE_QUADRATIC, {cvar(1), cvar(1)})};
    ConicWs ws(d);
    ASSERT_EQ(ws.build(), 0);
    // Set for the equal-zero cases as well, where it must have no effect: their target is 0 and
    // not this 4.
    ws.w->orgcone[0].value = 4.0;
    int32_t count, list[2];
    const int32_t st = c.type == CONE_EQUAL_ZERO  ? conic_reduceeqzero(ws.w, 0, &count, list)
                       : c.type == CONE_LESS_THAN ? conic_reduceless(ws.w, 0, &count, list)
                                                  : conic_reducegreater(ws.w, 0, &count, list);
    ASSERT_EQ(st, 0);
    ASSERT_EQ(ws.w->prosta, 4);
    EXPECT_EQ(ws.w->solsta, 5);
    EXPECT_EQ(slotduals(ws, 0)[0], c.s);
    EXPECT_EQ(ws.w->skx[0], c.skx);
    EXPECT_EQ(ws.w->skn[0], c.skn);
    // The entries that take no part in the proof must be filled in too: 2 for the other variable
    // and both rows, and 7 for the other cone.
    if (c.type == CONE_LESS_THAN) {
      EXPECT_EQ(ws.w->skx[1], 2);
      EXPECT_EQ(ws.w->skc[0], 2);
      EXPECT_EQ(ws.w->skc[1], 2);
      EXPECT_EQ(ws.w->skn[1], 7);
    }
  }
}

// The fields of the records, read back as written: 'i' int32, 's' int16, 'd' double.
TEST(ConicReduceRecords, FieldsAsWritten) {
  struct Field {
    char kind;
    // A double holds any int32 or int16 exactly, so one field type can serve for all three kinds.
    double value;
  };
  struct Case {
    const char *name;
    ConicCone c;
    ConicBound b;
    std::vector<Field> fields;
  };
  // The bound records keep what was there before the change. The int16 is 4 for a variable that
  // had only an upper bound, although it is ranged once the cone is absorbed, and the doubles are
  // the replaced bounds: -infinity for a missing lower bound, 10 for the old upper bound, and both
  // old bounds when x becomes fixed.
  const std::vector<Case> cases = {
      {"rotated (2, 3, x)", cone(CONE_ROTATED_QUADRATIC, {cconst(2), cconst(3), cvar(0)}), fr(),
       {{'i', 10}, {'i', 0}, {'i', 2}, {'i', 1}, {'d', 2}, {'d', 3}, {'d', 0}}},
      {"rotated (x, 0, 0)", cone(CONE_ROTATED_QUADRATIC, {cvar(0), cconst(0), cconst(0)}), fr(),
       {{'i', 9}, {'i', 0}, {'i', 1}, {'i', 1}}},
      {"rotated (x, y)", cone(CONE_ROTATED_QUADRATIC, {cvar(0), cvar(1)}), fr(), {{'i', 11}, {'i', 0}, {'i', 1}}},
      {"quadratic (x, 0, 0)", cone(CONE_QUADRATIC, {cvar(0), cconst(0), cconst(0)}), fr(),
       {{'i', 7}, {'i', 0}, {'i', 1}}},
      {"eq 2x - 6", cone(CONE_EQUAL_ZERO, {cvar(0, 2.0, -6.0)}), rg(0, 10),
       {{'i', 18}, {'i', 0}, {'i', 0}, {'s', 6}, {'d', 0}, {'d', 10}}},
      {"gt 4 on 2x", cone(CONE_GREATER_THAN, {cvar(0, 2.0)}), up(10), {{'i', 20}, {'i', 0}, {'i', 0}, {'s', 4}, {'d', -INFINITY}}},
      {"lt 4 on x", cone(CONE_LESS_THAN, {cvar(0)}), rg(1, 10), {{'i', 23}, {'i', 0}, {'i', 0}, {'s', 6}, {'d', 10}}},
  };
  for (const Case &c : cases) {
    ConicDesc d;
    d.vars = {c.b, fr()};
    d.cones = {c.c};
    ConicWs ws(d);
    ASSERT_EQ(ws.build(), 0);
    ws.w->orgcone[0].value = 4.0;
    int32_t count, list[2];
    switch (c.c.type) {
      case CONE_QUADRATIC: ASSERT_EQ(conic_reducequad(ws.w, 0), 0); break;
      case CONE_ROTATED_QUADRATIC: ASSERT_EQ(conic_reducerquad(ws.w, 0), 0); break;
      case CONE_EQUAL_ZERO: ASSERT_EQ(conic_reduceeqzero(ws.w, 0, &count, list), 0); break;
      case CONE_GREATER_THAN: ASSERT_EQ(conic_reducegreater(ws.w, 0, &count, list), 0); break;
      default: ASSERT_EQ(conic_reduceless(ws.w, 0, &count, list), 0); break;
    }
    ASSERT_EQ(chg_count(ws.w->chglog), 1) << c.name;
    ChgReader r(ws.w->chglog, 0);
    for (const Field &f : c.fields) {
      // Each read moves the reader on, so the kinds must match the record exactly; one wrong kind
      // would shift the fields after it.
      const double v = f.kind == 'i' ? r.i32() : f.kind == 's' ? r.i16() : r.f64();
      EXPECT_EQ(v, f.value) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------
// The worklist.

TEST(ConicWorklist, SelectionOrderAndFixings) {
  {  // Nothing to push.
    // Three free members leave no kernel anything to do, so the cone must come through the
    // worklist unchanged and unrecorded.
    ConicDesc d;
    d.vars = {fr(), fr(), fr()};
    d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1), cvar(2)})};
    ConicWs ws(d);
    ASSERT_EQ(ws.build(), 0);
    ASSERT_EQ(conic_normcone(ws.w), 0);
    EXPECT_EQ(chg_count(ws.w->chglog), 0);
    EXPECT_EQ(ws.w->numcone, 1);
    EXPECT_FALSE(ws.removed(0));
  }
  {  // (5, x, 3): the less-than cone appended last is processed first (23 before 20).
    ConicDesc d;
    d.vars = {fr()};
    d.cones = {cone(CONE_QUADRATIC, {cconst(5), cvar(0), cconst(3)})};
    ConicWs ws(d);
    ASSERT_EQ(ws.build(), 0);
    ASSERT_EQ(conic_normcone(ws.w), 0);
    // One record for the quadratic cone and one for each of the two cones it appended, which the
    // same run of the worklist goes on to absorb.
    ASSERT_EQ(chg_count(ws.w->chglog), 3);
    EXPECT_EQ(chg_type(ws.w->chglog, 1), CHG_LESS_THAN_TO_UPPER);
    EXPECT_EQ(chg_type(ws.w->chglog, 2), CHG_GREATER_THAN_TO_LOWER);
    EXPECT_EQ(ws.w->blx[0], -4.0);
    EXPECT_EQ(ws.w->bux[0], 4.0);
  }
  {  // A size-1 quadratic and a size-2 rotated cone are processed without constants.
    ConicDesc d;
    d.vars = {fr(), fr(), fr()};
    d.cones = {cone(CONE_QUADRATIC, {cvar(0)}), cone(CONE_ROTATED_QUADRATIC, {cvar(1), cvar(2)})};
    ConicWs ws(d);
    ASSERT_EQ(ws.build(), 0);
    ASSERT_EQ(conic_normcone(ws.w), 0);
    for (int32_t j = 0; j < 3; j++) {
      EXPECT_TRUE(ws.flag(j, 0)) << j;
      EXPECT_EQ(ws.w->blx[j], 0.0);
    }
    // The loop covers the appended one-member cones as well, which have to be gone once they have
    // become bounds.
    for (int32_t k = 0; k < ws.w->numcone; k++) EXPECT_TRUE(ws.removed(k)) << k;
  }
  {  // An equal-zero cone fixes y; the quadratic (x, y + 3, 4) is pushed once and becomes x >= 5.
    ConicDesc d;
    d.vars = {fr(), rg(-10, 10), fr()};
    d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1, 1.0, 3.0), cconst(4)}),
               cone(CONE_EQUAL_ZERO, {cvar(1, 2.0, 0.0)}), cone(CONE_QUADRATIC, {cvar(2), cvar(1), cvar(0), cvar(2)})};
    ConicWs ws(d);
    ASSERT_EQ(ws.build(), 0);
    ASSERT_EQ(conic_normcone(ws.w), 0);
    // 2y = 0 fixes y at 0, so y + 3 becomes the constant 3 and the quadratic cone gives x >=
    // sqrt(9 + 16) = 5. The last cone also contains y, but x2 appears in it twice and x has only
    // gained a bound, so it must stay.
    std::vector<int32_t> types;
    for (int64_t i = 0; i < chg_count(ws.w->chglog); i++) types.push_back(chg_type(ws.w->chglog, i));
    EXPECT_EQ(types, (std::vector<int32_t>{CHG_EQUAL_ZERO_TO_FIXED, CHG_QUADRATIC_ALL_FIXED_BUT_ONE,
                                           CHG_GREATER_THAN_TO_LOWER}));
    EXPECT_TRUE(ws.flag(1, 2));
    EXPECT_EQ(ws.w->blx[0], 5.0);
    EXPECT_FALSE(ws.removed(2));
  }
}

// The size-2 rotated cone is processed first (y loses its implied lower
// bound, both members become greater-than cones); the later fixing of y meets
// the removed cone in y's list and passes over it.
TEST(ConicWorklist, RemovedConesStayListed) {
  ConicDesc d;
  d.vars = {fr(), rg(-10, 10)};
  d.cones = {cone(CONE_EQUAL_ZERO, {cvar(1)}), cone(CONE_ROTATED_QUADRATIC, {cvar(0), cvar(1)})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  ASSERT_EQ(conic_normcone(ws.w), 0);
  // The bounds of y go from [-10, 10] to no lower bound, as the cone itself implies y >= 0, then
  // to [0, 10] through the greater-than cone, and finally to fixed at 0. Dropping the old bound
  // and writing the new one are separate records, in that order.
  std::vector<int32_t> types;
  for (int64_t i = 0; i < chg_count(ws.w->chglog); i++) types.push_back(chg_type(ws.w->chglog, i));
  EXPECT_EQ(types, (std::vector<int32_t>{CHG_VARIABLE_LOWER_DROPPED, CHG_ROTATED_QUADRATIC_ONLY_TWO_LOWER,
                                         CHG_GREATER_THAN_TO_LOWER, CHG_GREATER_THAN_TO_LOWER,
                                         CHG_EQUAL_ZERO_TO_FIXED}));
  EXPECT_EQ(ws.w->blx[0], 0.0);
  EXPECT_TRUE(ws.flag(1, 2));
  EXPECT_EQ(ws.w->blx[1], 0.0);
  for (int32_t k = 0; k < ws.w->numcone; k++) EXPECT_TRUE(ws.removed(k)) << k;
}

TEST(ConicWorklist, ExponentialImpliedBounds) {
  struct Case {
    ConicMember m;
    ConicBound b;
    int32_t record;
  };
  // The first member of the exponential cone must be nonnegative, so 2x - 4 implies x >= 2: a
  // lower bound of 1 is redundant and dropped, one of 3 is tighter and stays. For -x + 4 the
  // implied bound is x <= 4, so the upper bound 5 goes and 3 stays. The cone itself remains.
  for (const Case &c : {Case{cvar(0, 2.0, -4.0), lo(1), CHG_VARIABLE_LOWER_DROPPED}, Case{cvar(0, 2.0, -4.0), lo(3), -1},
                        Case{cvar(0, -1.0, 4.0), up(5), CHG_VARIABLE_UPPER_DROPPED}, Case{cvar(0, -1.0, 4.0), up(3), -1}}) {
    ConicDesc d;
    d.vars = {c.b, fr()};
    d.cones = {cone(CONE_PRIMAL_EXP, {c.m, cconst(1), cvar(1)})};
    ConicWs ws(d);
    ASSERT_EQ(ws.build(), 0);
    ASSERT_EQ(conic_normcone(ws.w), 0);
    EXPECT_FALSE(ws.removed(0));
    ASSERT_EQ(chg_count(ws.w->chglog), c.record < 0 ? 0 : 1);
    if (c.record < 0) continue;
    EXPECT_EQ(chg_type(ws.w->chglog, 0), c.record);
    EXPECT_FALSE(ws.flag(0, c.record == CHG_VARIABLE_LOWER_DROPPED ? 0 : 1));
  }
}

TEST(ConicWorklist, InfeasibilityStopsTheLoop) {
  ConicDesc d;
  d.vars = {fr(), fx(3.0)};
  // The infeasible cone is pushed last and so processed first; the other stays as it is.
  d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1)}), cone(CONE_QUADRATIC, {cconst(3), cvar(0), cconst(4)})};
  ConicWs ws(d);
  ASSERT_EQ(ws.build(), 0);
  // The call returns 0 because infeasibility is a result, told by prosta, and not a failure. It
  // shows in the certificate and not in the change log, which is why the log stays empty below.
  ASSERT_EQ(conic_normcone(ws.w), 0);
  EXPECT_EQ(ws.w->prosta, 4);
  EXPECT_EQ(ws.w->numcone, 2);
  EXPECT_FALSE(ws.removed(0));
  EXPECT_EQ(chg_count(ws.w->chglog), 0);
}

// Internal inconsistencies stop: a kernel on a cone of another type, a
// half-power cone that the pre-pass should have rewritten, a zero cone left
// for the worklist.
TEST(ConicReduceDeathTest, InconsistenciesStop) {
  struct Case {
    ConicCone c;
    int32_t op;  // 0 reducequad, 1 reduceppow, 2 normcone
  };
  const Case cases[] = {
      {cone(CONE_ROTATED_QUADRATIC, {cvar(0), cconst(1), cconst(2)}), 0},
      {cone(CONE_PRIMAL_POWER, {cconst(1), cvar(0), cconst(2)}, {0.5, 0.5}), 1},
      {cone(CONE_ZERO, {cvar(0), cvar(0)}), 2},
  };
  for (const Case &c : cases) {
    ConicDesc d;
    d.vars = {fr()};
    d.cones = {c.c};
    // The whole setup is inside the statement because it runs in a child process. EXPECT_DEATH
    // matches its pattern against the stderr of that process, so the sink has to forward the
    // message there for "Assertion failed" to be found.
    EXPECT_DEATH(
        {
          ConicWs ws(d);
          sysenv_addsink(ws.sys, 0, nullptr, [](void *, const char *text) { fputs(text, stderr); });
          ws.build();
          if (c.op == 0) conic_reducequad(ws.w, 0);
          if (c.op == 1) conic_reduceppow(ws.w, 0);
          if (c.op == 2) conic_normcone(ws.w);
        },
        "Assertion failed")
        << c.op;
  }
}

// ---------------------------------------------------------------------------
// Truth: random nearly constant cones against the set of their free member.

struct Truth {
  // When set, lo and up are mere zeros and must not be read.
  bool empty;
  double lo, up;  // of the member value
};

// The set {v : the point with member p = v lies in the cone}: a grid finds a
// point inside, bisection to 1e-12 the ends.
Truth truthinterval(const std::function<bool(double)> &in) {
  // A set without a grid value would be taken for empty. That does not happen for the moderate
  // constants used here: a nonempty set is either an interval around 0 or a half-line upwards from
  // a small bound, so it contains 0 or 1e8.
  std::vector<double> grid = {0.0};
  for (int32_t e = -8; e <= 8; e++) grid.push_back(std::pow(10.0, e)), grid.push_back(-std::pow(10.0, e));
  double inside = NAN;
  for (double g : grid)
    if (in(g)) {
      inside = g;
      break;
    }
  if (std::isnan(inside)) return {true, 0, 0};
  auto end = [&](double dir) {
    // A point still inside at a distance of 1e12 counts as an unbounded side. One probe is enough
    // because the cone is convex, so the set of member values is an interval.
    double a = inside, b = inside + dir * 1e12;
    if (in(b)) return dir * INFINITY;
    // Throughout the loop a is inside and b outside. About 80 halvings bring the width from 1e12
    // down to 1e-12, so the limit of 200 is only a stop. For a large end the tolerance grows with
    // |a|, as doubles there are spaced too widely for 1e-12.
    for (int32_t it = 0; it < 200 && std::fabs(b - a) > 1e-12 * std::fmax(1.0, std::fabs(a)); it++) {
      const double m = 0.5 * (a + b);
      (in(m) ? a : b) = m;
    }
    return a;
  };
  return {false, end(-1.0), end(1.0)};
}

// Tests the definitions without any tolerance and without using the kernels, so it can act as an
// independent reference. alpha is read only for the power cone, which is the case left after the
// two quadratic types.
bool pointin(int32_t type, const std::vector<double> &v, const std::vector<double> &alpha) {
  if (type == CONE_QUADRATIC) {
    double s = 0.0;
    for (size_t i = 1; i < v.size(); i++) s += v[i] * v[i];
    return v[0] >= std::sqrt(s);
  }
  if (type == CONE_ROTATED_QUADRATIC) {
    double s = 0.0;
    for (size_t i = 2; i < v.size(); i++) s += v[i] * v[i];
    return v[0] >= 0.0 && v[1] >= 0.0 && 2.0 * v[0] * v[1] >= s;
  }
  return v[0] >= 0.0 && v[1] >= 0.0 && std::pow(v[0], alpha[0]) * std::pow(v[1], alpha[1]) >= std::fabs(v[2]);
}

bool close(double a, double b) {
  // Infinite ends must match exactly; the difference of two equal infinities would be NaN and fail
  // the comparison below.
  if (std::isinf(a) || std::isinf(b)) return a == b;
  // The absolute part matters where a radius is close to 0: an error of 1e-16 under a square root
  // becomes 1e-8 in the end of the interval.
  return std::fabs(a - b) <= 1e-9 * std::fmax(1.0, std::fabs(b)) + 1e-7;
}

TEST(ConicReduceTruth, RandomNearlyConstantCones) {
  std::mt19937 rng(11);
  auto u = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  auto pick = [&](int32_t n) { return std::uniform_int_distribution<int32_t>(0, n - 1)(rng); };
  int32_t nbound = 0, ncert = 0, nill = 0;
  for (int32_t trial = 0; trial < 1500; trial++) {
    // One trial in three is a power cone; otherwise the type is 1 or 2, the numbers of the
    // quadratic and the rotated quadratic cone.
    const int32_t type = 1 + pick(3) == 3 ? CONE_PRIMAL_POWER : 1 + pick(2);
    const int32_t d = type == CONE_PRIMAL_POWER ? 3 : (type == CONE_QUADRATIC ? 1 + pick(4) : 2 + pick(3));
    const int32_t p = pick(d);
    const std::vector<double> alpha = pick(2) ? std::vector<double>{0.3, 0.7} : std::vector<double>{0.25, 0.75};
    std::vector<double> g((size_t)d);
    // Rounding to quarters makes the constants exact in binary, so ties between members and exact
    // zeros turn up often and are not blurred by rounding.
    for (int32_t i = 0; i < d; i++) g[(size_t)i] = pick(4) == 0 ? 0.0 : std::round(u(-3.0, 4.0) * 4.0) / 4.0;
    if (pick(3) == 0 && d >= 2) {  // on the boundary: a head equal to another member's size
      const int32_t o = p == 0 ? 1 : 0;
      // Makes the head equal to the size of another constant, as in (3, x, 3), where x can only be
      // 0 if the remaining constants are 0.
      if (type == CONE_QUADRATIC && p != 0 && d >= 3) g[0] = std::fabs(g[(size_t)(p == 1 ? 2 : 1)]);
      // Uses 2 * 2 * 1 = 2^2: with heads 2 and 1 and a constant tail of 2 the point is exactly on
      // the boundary. In a cone of three members the tail entry is the free one itself and is
      // reset just below.
      if (type == CONE_ROTATED_QUADRATIC && p >= 2 && d >= 3) g[0] = 2.0, g[1] = 1.0, g[(size_t)(p == 2 ? (d > 3 ? 3 : 2) : 2)] = 2.0;
      (void)o;
    }
    g[(size_t)p] = 0.0;
    // Both signs, a factor other than 1 and a shift are drawn, so that turning a bound around and
    // moving it by the constant are tested together.
    const double a = (pick(2) ? 1.0 : 2.0) * (pick(2) ? 1.0 : -1.0), c = pick(2) ? 0.0 : 1.0;  // member a x + c
    ConicDesc desc;
    desc.vars = {fr()};
    std::vector<ConicMember> ms;
    for (int32_t i = 0; i < d; i++) ms.push_back(i == p ? cvar(0, a, c) : cconst(g[(size_t)i]));
    desc.cones = {cone(type, ms, type == CONE_PRIMAL_POWER ? alpha : std::vector<double>{})};
    ConicWs ws(desc);
    ASSERT_EQ(ws.build(), 0);
    ASSERT_EQ(conic_normcone(ws.w), 0);
    const Truth t = truthinterval([&](double v) {
      std::vector<double> pt = g;
      pt[(size_t)p] = v;
      return pointin(type, pt, alpha);
    });
    // True when a constant head is exactly 0. Only rotated and power cones have a product of two
    // heads that such a zero can wipe out.
    const bool headzero = (type != CONE_QUADRATIC) && ((p != 0 && g[0] == 0.0) || (p != 1 && g[1] == 0.0));
    std::string what = "type " + std::to_string(type) + " p " + std::to_string(p) + " g";
    for (double x : g) what += " " + std::to_string(x);
    if (ws.w->prosta == 7) {
      nill++;
      // Status 7 is accepted only when a zero head left no interior: the set is empty, as for the
      // power cone (0, x, 2), or a single point, as for (4, 0, x), where x must be 0.
      EXPECT_TRUE(headzero && (t.empty || t.lo == t.up || close(t.lo, t.up))) << what;
      continue;
    }
    if (ws.w->prosta == 4) {
      ncert++;
      EXPECT_TRUE(t.empty) << what;
      // The certificate: duals in the dual cone, no dual on the free member but a near
      // one for the weakly infeasible rotated cone, and a negative product with the constants.
      const std::vector<double> s = slotduals(ws, 0);
      const bool indual = type == CONE_QUADRATIC ? inquad(s)
                          : type == CONE_ROTATED_QUADRATIC ? inrquad(s)
                                                           : indualpow(alpha[0], alpha[1])(s);
      EXPECT_TRUE(indual) << what;
      EXPECT_LE(std::fabs(s[(size_t)p]), ws.w->tolcer) << what;
      double dot = 0.0;
      // The free member is left out because its value is arbitrary. Its dual was just required to
      // be at most tolcer in size.
      for (int32_t i = 0; i < d; i++) dot += i == p ? 0.0 : s[(size_t)i] * g[(size_t)i];
      EXPECT_LT(dot, 0.0) << what;
      EXPECT_EQ(ws.w->slx[0] - ws.w->sux[0], -a * s[(size_t)p]) << what;
      continue;
    }
    nbound++;
    ASSERT_FALSE(t.empty) << what;
    const bool fixed = ws.flag(0, 2);
    const double xlo = fixed || ws.flag(0, 0) ? ws.w->blx[0] : -INFINITY;
    const double xup = fixed || ws.flag(0, 1) ? ws.w->bux[0] : INFINITY;
    // The truth is an interval of the member value, while the worklist leaves bounds on x, so
    // these are mapped through a x + c. A negative a swaps the ends: with a = -2 and c = 1, x <= 3
    // becomes a member of at least -5.
    const double lo = a > 0 ? a * xlo + c : a * xup + c, up = a > 0 ? a * xup + c : a * xlo + c;
    EXPECT_TRUE(close(lo, t.lo)) << what << " lo " << lo << " truth " << t.lo;
    EXPECT_TRUE(close(up, t.up)) << what << " up " << up << " truth " << t.up;
    // With a single variable each cone derived from cone 0 can be turned into a bound, so none may
    // be left when the worklist ends.
    for (int32_t k = 1; k < ws.w->numcone; k++) EXPECT_TRUE(ws.removed(k)) << what;
  }
  // Guards against a change in the random draws that would leave one of the three outcomes almost
  // untested.
  EXPECT_GT(nbound, 500);
  EXPECT_GT(ncert, 100);
  EXPECT_GT(nill, 10);
}

// ---------------------------------------------------------------------------
// Out of memory.

ConicDesc everytype() {
  ConicDesc d;
  // The problem has to remain feasible: infeasibility would stop the worklist early and leave
  // later allocations untried. For example, the zero cone fixes x3 at 0.5 and x4 at 0, which fits
  // x4's bounds and the rotated cone (2, 3, x3) with its limit sqrt(12).
  d.vars = {fr(), fr(), fr(), fr(), rg(-1, 1), fx(2.0), fx(3.0), fr()};
  d.cones = {cone(CONE_DUAL_EXP, {cvar(0), cvar(1), cvar(2)}),
             cone(CONE_DUAL_POWER, {cvar(0), cvar(1), cvar(2)}, {0.3, 0.7}),
             cone(CONE_ZERO, {cvar(3, 1.0, -0.5), cvar(4)}),
             cone(CONE_PRIMAL_POWER, {cvar(0), cvar(1), cvar(2), cvar(3), cvar(4)}, {0.4, 0.6}),
             cone(CONE_PRIMAL_POWER, {cvar(0), cvar(1), cvar(2)}, {0.5, 0.5}),
             cone(CONE_PRIMAL_POWER, {cvar(0), cvar(1)}, {0.3, 0.7}),
             cone(CONE_QUADRATIC, {cvar(7), cvar(5), cvar(6)}),
             cone(CONE_ROTATED_QUADRATIC, {cvar(5), cvar(6), cvar(3)}),
             cone(CONE_PRIMAL_POWER, {cvar(5), cvar(6), cvar(2)}, {0.3, 0.7}),
             cone(CONE_PRIMAL_EXP, {cvar(0, 1.0, 1.0), cvar(1), cvar(2)})};
  return d;
}

int32_t removedcount(ConicWs &ws) {
  int32_t n = 0;
  for (int32_t k = 0; k < ws.w->numcone; k++) n += ws.removed(k);
  return n;
}

// Every record but the bound drops (16, 17) and the fixing (14) drops one cone.
int64_t droppingrecords(ConicWs &ws, int64_t from) {
  int64_t n = 0;
  for (int64_t i = from; i < chg_count(ws.w->chglog); i++) {
    const int32_t t = chg_type(ws.w->chglog, i);
    n += t != CHG_VARIABLE_LOWER_DROPPED && t != CHG_VARIABLE_UPPER_DROPPED && t != CHG_VARIABLE_FIXED;
  }
  return n;
}

// A failing allocation anywhere gives status 1; the cones dropped so far are
// exactly those the change log records, and nothing leaks.
TEST(ConicReduceOutOfMemory, RewriteAndWorklistFailCleanly) {
  for (int32_t op = 0; op < 2; op++) {
    int32_t failures = 0;
    // Each pass builds the problem afresh and lets a later allocation fail, until one run gets
    // through without a failure and ends the loop.
    for (int64_t n = 1;; n++) {
      ConicWs ws(everytype(), true);
      ASSERT_EQ(ws.build(), 0);
      // For the worklist the pre-pass has to succeed first, because a zero cone left in the
      // problem would stop the program.
      if (op == 1) ASSERT_EQ(conic_rewritecones(ws.w), 0);
      const int64_t nrec = chg_count(ws.w->chglog);
      const int32_t nremoved = removedcount(ws);
      // Counted from the allocations already made, so the setup is past and the failure falls
      // inside the call under test.
      ws.fa.fail_at = ws.fa.count + n;
      const int32_t st = op == 0 ? conic_rewritecones(ws.w) : conic_normcone(ws.w);
      const bool failed = ws.fa.failed;
      // Failures are switched off before the checks and the teardown, so that neither can be hit
      // by the injected one.
      ws.fa.fail_at = 0;
      // Dropping a cone and recording it must succeed or fail together, whatever allocation fails;
      // otherwise the log would not match the problem. Only the changes of this call are compared,
      // hence the two counts taken before it.
      EXPECT_EQ(removedcount(ws) - nremoved, droppingrecords(ws, nrec)) << op << " " << n;
      // Running out of memory may not be mistaken for infeasibility.
      EXPECT_EQ(ws.w->prosta, 0);
      if (!failed) {
        EXPECT_EQ(st, 0);
        EXPECT_GT(chg_count(ws.w->chglog) - nrec, 5);
        EXPECT_EQ(ws.teardown(), 0);
        break;
      }
      failures++;
      EXPECT_EQ(st, 1) << op << " " << n;
      EXPECT_EQ(ws.teardown(), 0) << op << " " << n;
      EXPECT_EQ(ws.fa.live, 0) << op << " " << n;
      // Ends the test if the failures never stop, which would otherwise loop forever.
      ASSERT_LT(n, 400);
    }
    // Shows that failures were really injected; a call that allocated almost nothing would pass
    // the checks above without testing much.
    EXPECT_GT(failures, 3) << op;
  }
}

}  // namespace
