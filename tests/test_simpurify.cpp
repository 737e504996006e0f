// The purification objects (problem, solution, basis and their evaluations) and the dual
// purification: basic dual slacks removed by dual steps, checked against duals worked out by
// hand and against the reduced costs of the final basis.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cpub/sysenv.h"
#include "simplex/sim.h"
#include "support/lptask.h"

namespace {

constexpr double kInf = 1e30;

struct SimEnv {
  lyraxtest::LpEnv env;
  sim *owner = sim_create(env.sys, env.pool, env.menv);
  ~SimEnv() {
    sim_destroy(&owner);
    EXPECT_EQ(env.finish(), 0);
  }
};

TEST(SimObjects, ColumnsBoundsAndEvaluations) {
  SimEnv e;
  simprob *p = sim_probcreate(e.owner, 2, 4, 12);
  ASSERT_NE(p, nullptr);
  const double b[2] = {3.0, -1.0};
  sim_addrows(p, 2, b);
  const int32_t r01[2] = {0, 1}, r0[1] = {0}, r1[1] = {1};
  const double v01[2] = {1.0, 2.0}, one[1] = {1.0}, minus[1] = {-1.0};
  sim_addcol(p, 2, 3, r01, v01, 1, 1.0, 0.0, 4.0, 1, 0);        // ranged, 3 spare slots
  sim_addcol(p, 1, 0, r0, one, 1, 0.0, 2.0, 2.0, 1, 1);         // fixed slack of row 0
  sim_addcol(p, 1, 0, r1, minus, 0, -2.0, -kInf, kInf, 0, 0);   // free
  EXPECT_EQ(p->start[0], 0);
  EXPECT_EQ(p->start[1], 5);  // behind the spare slots
  EXPECT_EQ(p->start[2], 6);
  EXPECT_EQ(p->nzfree, 12 - 7);
  EXPECT_EQ(sim_getflags(p)[0], SIM_HASLOWER | SIM_HASUPPER);
  EXPECT_EQ(sim_getflags(p)[1], SIM_HASLOWER | SIM_HASUPPER | SIM_FIXED);
  EXPECT_EQ(sim_getflags(p)[2], 0);
  EXPECT_EQ(sim_getslackmap(p)[0], 1);
  EXPECT_EQ(sim_getslackmap(p)[1], -1);
  sim_setcfix(p, 0.5);

  simsol *s = sim_solcreate(e.owner, 2, 3);
  ASSERT_NE(s, nullptr);
  // x = (5, 2, 100): column 0 above its upper bound by 1; the free column is never violated.
  sim_setcolsol(s, 0, 0, 1, 0, 5.0, 0.25, 0.5);
  sim_setcolsol(s, 1, 1, 1, 1, 2.0, -0.125, 0.0);
  sim_setcolsol(s, 2, 0, 0, 1, 100.0, 0.0, 0.0);
  sim_setrowdual(s, 0, 1.5);
  sim_setrowdual(s, 1, -0.5);
  EXPECT_EQ(s->flags[0], SIM_ATUPPER);
  EXPECT_EQ(s->flags[1], SIM_ATLOWER | SIM_ATUPPER | SIM_BASIC);
  double bv = -1, res = -1;
  ASSERT_EQ(sim_primalresidual(p, s, &bv, &res), 0);
  EXPECT_EQ(bv, 1.0);
  // Row 0: 3 - 5 - 2 = -4; row 1: -1 - 10 + 100 = 89.
  EXPECT_EQ(res, 89.0);
  ASSERT_EQ(sim_dualresidual(p, s, &bv, &res), 0);
  EXPECT_EQ(bv, 0.125);  // the negative lower-bound dual of column 1
  // Column 0: 1.5 - 1 + 0.25 - 0.5 - 1 = -0.75; column 1: 1.5 - 0.125 - 0 = 1.375; column 2: 0.5 + 2.
  EXPECT_EQ(res, 2.5);
  // b'y 4.5 + 0.5 = 5, bounds: 0.25*0 - 0.5*4 - 0.125*2 - 0*2, cfix 0.5.
  EXPECT_DOUBLE_EQ(sim_dualobj(p, s), 5.0 - 2.0 - 0.25 + 0.5);
  sim_soldestroy(&s);
  sim_probdestroy(&p);

  // No columns: the residual is b itself and the dual residual 0.
  p = sim_probcreate(e.owner, 2, 0, 0);
  ASSERT_NE(p, nullptr);
  sim_addrows(p, 2, b);
  s = sim_solcreate(e.owner, 2, 0);
  ASSERT_EQ(sim_primalresidual(p, s, &bv, &res), 0);
  EXPECT_EQ(res, 3.0);
  EXPECT_EQ(bv, 0.0);
  ASSERT_EQ(sim_dualresidual(p, s, &bv, &res), 0);
  EXPECT_EQ(res, 0.0);
  sim_soldestroy(&s);
  sim_probdestroy(&p);
}

// One row, two columns: column 0 basic, column 1 nonbasic at its lower bound, both bounded
// below by 0; row duals and bound duals worked out by hand.
TEST(SimPurify, DualStepsOnOneRow) {
  struct Case {
    const char *what;
    double a1;              // entry of column 1 in the row (column 0 has 1)
    int32_t flags0;         // column 0's solution flags besides basic
    double s0, s1, y0;      // starting dual slacks (lower-bound duals) and row dual
    int32_t head;           // basic column after
    double y, sl0, sl1;     // row dual and lower-bound duals after
    double viol;            // the dual bound violation left
  } cases[] = {
      // A basic slack within the tolerance: no step, the refinement keeps y.
      {"no step", 1.0, 0, 0.0, 0.2, 0.4, 0, 0.4, 0.0, 0.2, 0.0},
      // Column 1 moves away as the step goes: the slack goes to 0, the basis stays.
      {"no limit", -1.0, SIM_ATLOWER, 0.5, 0.3, 0.2, 0, 0.7, 0.0, 0.8, 0.0},
      // Column 1's slack reaches 0 first: it enters, column 0 leaves at its lower bound.
      {"entering", 1.0, SIM_ATLOWER, 0.5, 0.2, 0.0, 1, 0.2, 0.3, 0.0, 0.0},
      // The limiting column's pivot 5e-9 is too small to enter (it used to stop the process): the
      // step stops there, and the refinement of y leaves that column's dual 2.5e-6 below 0, for
      // the caller's check of the bound violation to refuse.
      {"tiny pivot", 5e-9, SIM_ATLOWER, 500.0, 0.0, 0.0, 0, 500.0, 0.0, -2.5e-6, 2.5e-6},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    SimEnv e;
    simprob *p = sim_probcreate(e.owner, 1, 2, 2);
    const double b[1] = {1.0};
    sim_addrows(p, 1, b);
    const int32_t r0[1] = {0};
    const double v0[1] = {1.0}, v1[1] = {k.a1};
    // Costs consistent with the starting duals: c_j = a_j y0 + s_j.
    sim_addcol(p, 1, 0, r0, v0, 1, k.y0 + k.s0, 0.0, kInf, 0, 0);
    sim_addcol(p, 1, 0, r0, v1, 1, k.a1 * k.y0 + k.s1, 0.0, kInf, 0, 0);
    simsol *s = sim_solcreate(e.owner, 1, 2);
    simbasis *B = sim_basiscreate(e.owner, 1);
    ASSERT_TRUE(p && s && B);
    sim_setcolsol(s, 0, (k.flags0 & SIM_ATLOWER) != 0, 0, 1, 1.0, k.s0, 0.0);
    sim_setcolsol(s, 1, 1, 0, 0, 0.0, k.s1, 0.0);
    sim_setrowdual(s, 0, k.y0);
    const int32_t list[1] = {0};
    ASSERT_EQ(simutil_setbasis(list, p, s, B), 0);
    EXPECT_EQ(s->flags[0] & SIM_BASIC, SIM_BASIC);
    ASSERT_EQ(simpurify_purify(p, s, B, 0, 1), 0);
    EXPECT_EQ(B->head[0], k.head);
    EXPECT_NEAR(s->y[0], k.y, 1e-12);
    EXPECT_NEAR(s->sl[0], k.sl0, 1e-12);
    EXPECT_NEAR(s->sl[1], k.sl1, 1e-12);
    double bv = -1, res = -1;
    sim_dualresidual(p, s, &bv, &res);
    EXPECT_NEAR(bv, k.viol, 1e-12);
    EXPECT_LE(res, 1e-12);
    sim_basisdestroy(&B);
    sim_soldestroy(&s);
    sim_probdestroy(&p);
  }
}

// A planted LP with a slack per row: from the optimal basis and perturbed interior duals the
// purification returns the planted dual vertex, whose basic reduced costs are 0.
TEST(SimPurify, PlantedDualVertex) {
  const int32_t m = 6, n = 10;
  SimEnv e;
  simprob *p = sim_probcreate(e.owner, m, n + m, (int64_t)m * n + m);
  simsol *s = sim_solcreate(e.owner, m, n + m);
  simbasis *B = sim_basiscreate(e.owner, m);
  ASSERT_TRUE(p && s && B);
  // A dense, diagonally heavy block of basic columns 0..m-1, then nonbasic ones.
  std::vector<double> ystar(m), a((size_t)m * n);
  for (int32_t i = 0; i < m; i++) ystar[i] = 0.3 * (i + 1) - 1.0;
  for (int32_t j = 0; j < n; j++)
    for (int32_t i = 0; i < m; i++) a[(size_t)j * m + i] = (i == j % m ? 4.0 : 0.0) + 0.1 * ((i * 7 + j * 3) % 5) - 0.2;
  std::vector<double> b(m, 0.0);
  for (int32_t j = 0; j < m; j++)
    for (int32_t i = 0; i < m; i++) b[i] += a[(size_t)j * m + i];  // x_B = 1
  sim_addrows(p, m, b.data());
  std::vector<int32_t> rows(m);
  for (int32_t i = 0; i < m; i++) rows[i] = i;
  for (int32_t j = 0; j < n; j++) {
    double aty = 0.0;
    for (int32_t i = 0; i < m; i++) aty += a[(size_t)j * m + i] * ystar[i];
    const double d = j < m ? 0.0 : 0.5 + 0.1 * j;  // planted reduced costs
    sim_addcol(p, m, 0, rows.data(), &a[(size_t)j * m], 1, aty + d, 0.0, kInf, 0, 0);
    // Interior duals near the planted ones.
    sim_setcolsol(s, j, j >= m, 0, j < m, j < m ? 1.0 : 0.0, d + 1e-7 * (j % 3), 0.0);
  }
  // Slacks fixed at 0, nonbasic, with reduced cost -y_i split into their two bound duals.
  for (int32_t i = 0; i < m; i++) {
    const int32_t r[1] = {i};
    const double one[1] = {1.0};
    sim_addcol(p, 1, 0, r, one, 1, 0.0, 0.0, 0.0, 1, 1);
    sim_setcolsol(s, n + i, 1, 1, 0, 0.0, std::max(-ystar[i], 0.0), std::max(ystar[i], 0.0));
  }
  for (int32_t i = 0; i < m; i++) sim_setrowdual(s, i, ystar[i] + 1e-7 * (i % 2 ? 1 : -1));
  std::vector<int32_t> list(m);
  for (int32_t k = 0; k < m; k++) list[k] = k;
  ASSERT_EQ(simutil_setbasis(list.data(), p, s, B), 0);
  ASSERT_EQ(simpurify_purify(p, s, B, 0, 1), 0);
  for (int32_t i = 0; i < m; i++) EXPECT_NEAR(s->y[i], ystar[i], 1e-12) << i;
  double bv = -1, res = -1;
  sim_dualresidual(p, s, &bv, &res);
  EXPECT_LE(bv, 1e-12);
  EXPECT_LE(res, 1e-12);
  for (int32_t j = 0; j < m; j++) EXPECT_NEAR(s->sl[j], 0.0, 1e-12);
  sim_basisdestroy(&B);
  sim_soldestroy(&s);
  sim_probdestroy(&p);
}

}  // namespace
