// Solution pools of the mixed-integer search: strict improvement, the ring
// of slots, local pools over the global one, the rounding polish, the
// objective granularity and the cutoff, and out-of-memory sweeps.
#include <gtest/gtest.h>

#include <vector>

#include "cmio/solpool.h"
#include "cmio/var.h"
#include "support/cmiofix.h"

namespace {

struct Pool : lyraxtest::MioModel {
  solpool *global = nullptr;
  Pool() { EXPECT_EQ(solpool_create(m, &global, 10, nullptr), 0); }
  ~Pool() { solpool_free(m, &global); }
  // Offers the point (values by position) to the pool.
  int32_t offer(solpool *pool, std::vector<double> x) {
    sol *s = nullptr;
    EXPECT_EQ(sol_create(m, p, &s, SOL_ZERO), 0);
    for (int32_t j = 0; j < p->numvar; j++) sol_setvalue(s, p->vars[j], x[j]);
    int32_t st = solpool_offer(pool, m, p, s);
    sol_free(m, &s);
    return st;
  }
  double best(const solpool *pool) {
    double z = 0;
    EXPECT_GT(solpool_getbest(pool, &z), 0);
    return z;
  }
};

TEST(CmioPool, OnlyStrictImprovementsAndTheRing) {
  Pool t;
  t.addvar(0, 100, 0, 1);
  double z = 0;
  EXPECT_EQ(solpool_getbest(t.global, &z), 0);
  EXPECT_TRUE(solpool_isimproving(t.global, 1e30));
  ASSERT_EQ(t.offer(t.global, {50}), 0);
  EXPECT_EQ(solpool_getbest(t.global, &z), 1);
  EXPECT_EQ(z, 50);
  ASSERT_EQ(t.offer(t.global, {50}), 0);  // equal: rejected
  EXPECT_EQ(solpool_getbest(t.global, nullptr), 1);
  ASSERT_EQ(t.offer(t.global, {60}), 0);
  EXPECT_EQ(t.global->count, 1);
  for (int k = 1; k <= 10; k++) ASSERT_EQ(t.offer(t.global, {50.0 - k}), 0);
  EXPECT_EQ(t.global->count, 11);
  // The 11th solution overwrote slot 0.
  EXPECT_EQ(sol_getobjective(t.global->slots[0]), 40);
  EXPECT_EQ(sol_getobjective(t.global->slots[1]), 49);
  EXPECT_EQ(t.best(t.global), 40);
  EXPECT_FALSE(solpool_isimproving(t.global, 40));
  EXPECT_TRUE(solpool_isimproving(t.global, 39.5));
}

TEST(CmioPool, LocalPoolSeesTheGlobalIncumbentUntilFlushed) {
  Pool t;
  t.addvar(0, 100, 0, 1);
  solpool *local = nullptr;
  ASSERT_EQ(solpool_create(t.m, &local, 10, t.global), 0);
  ASSERT_EQ(t.offer(t.global, {30}), 0);
  EXPECT_EQ(t.best(local), 30);
  ASSERT_EQ(t.offer(local, {35}), 0);  // not better than the global incumbent
  EXPECT_EQ(local->count, 0);
  ASSERT_EQ(t.offer(local, {20}), 0);
  EXPECT_EQ(t.best(local), 20);
  EXPECT_EQ(t.best(t.global), 30);
  const sol *b = nullptr;
  EXPECT_EQ(solpool_getbestsol(local, &b), 2);  // local 1 plus its parent's 1
  ASSERT_EQ(solpool_flush(local, t.m, t.p, t.global), 0);
  EXPECT_EQ(local->count, 0);
  EXPECT_EQ(t.best(t.global), 20);
  EXPECT_EQ(t.best(local), 20);
  solpool_free(t.m, &local);
}

// A presolve of the root after the first solutions may add variables. A
// pool record made before keeps every value of a later candidate stored in
// it (a ring of one slot reuses it at once), and the incumbent kept through
// that presolve takes the value it derived for the new variable.
TEST(CmioPool, RecordsCoverVariablesAddedLater) {
  Pool t;
  solpool *one = nullptr;
  ASSERT_EQ(solpool_create(t.m, &one, 1, nullptr), 0);
  t.addvar(0, 100, 0, 1);
  ASSERT_EQ(t.offer(one, {50}), 0);
  const var *y = t.addvar(0, 100, 0, 1);
  ASSERT_EQ(t.offer(one, {10, 20}), 0);
  const sol *b = nullptr;
  ASSERT_EQ(solpool_getbestsol(one, &b), 2);
  ASSERT_GE(b->count, t.p->nextvarid);
  EXPECT_EQ(sol_getvalue(b, y), 20);
  EXPECT_EQ(sol_getobjective(b), 30);
  solpool_free(t.m, &one);

  Pool r;
  r.addvar(0, 100, 0, 1);
  ASSERT_EQ(r.offer(r.global, {40}), 0);
  var *z = r.addvar(-10, 10, 0, 0);
  z->solval = 7;
  ASSERT_EQ(solpool_fitproblem(r.global, r.m, r.p), 0);
  ASSERT_EQ(solpool_getbestsol(r.global, &b), 1);
  ASSERT_GE(b->count, r.p->nextvarid);
  EXPECT_EQ(sol_getvalue(b, z), 7);
  EXPECT_EQ(sol_getvalue(b, r.p->vars[0]), 40);
  EXPECT_EQ(r.best(r.global), 40);
}

// An integer within the integrality tolerance of 2 is rounded where that
// lowers the cost, and the rounded copy is stored after the candidate.
TEST(CmioPool, PolishedCopyIsStoredToo) {
  Pool t;
  t.addvar(0, 5, 1, 1);
  prob_countinttypes(t.p);
  ASSERT_EQ(t.offer(t.global, {2.000004}), 0);
  ASSERT_EQ(t.global->count, 2);
  EXPECT_DOUBLE_EQ(sol_getobjective(t.global->slots[0]), 2.000004);
  EXPECT_EQ(sol_getobjective(t.global->slots[1]), 2.0);
  // A row that the rounded copy violates beyond the tolerance keeps only the candidate.
  Pool r;
  r.addvar(0, 5, 1, 1);
  prob_countinttypes(r.p);
  r.addrow({0}, {1}, 2.000003, 5);
  ASSERT_EQ(r.offer(r.global, {2.000004}), 0);
  EXPECT_EQ(r.global->count, 1);
}

// The pool refuses a strictly improving candidate that is off its rows,
// bounds, integrality or cones beyond the tolerances (1e-6 absolute for rows,
// continuous bounds and the distance to a cone, 1e-5 for integrality), and
// takes one just within them. The model: x0 integer in [0, 5] with cost 1,
// x2 <= 3, x0 + x1 <= 8, and the quadratic cone x1 >= ||(x2, x3)||.
TEST(CmioPool, OfferRefusesCandidatesOffTheTolerances) {
  const struct {
    const char *what;
    std::vector<double> x;
    int32_t accepted;
  } cases[] = {
      {"feasible", {2, 5, 3, 4}, 1},
      {"integer 2e-5 off", {2.00002, 5, 3, 4}, 0},
      {"integer 5e-6 off", {2.000005, 5, 3, 4}, 1},
      {"row 1.5e-6 over", {3, 5.0000015, 3, 4}, 0},
      {"row 5e-7 over", {3, 5.0000005, 3, 4}, 1},
      {"bound 2e-6 over", {2, 5, 3.000002, 4}, 0},
      {"bound 5e-7 over", {2, 5, 3.0000005, 4}, 1},
      {"cone 5.7e-6 away", {2, 5, 3, 4.00001}, 0},
      {"cone 5.7e-7 away", {2, 5, 3, 4.000001}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Pool t;
    t.addvar(0, 5, 1, 1);
    t.addvar(0, 1e30, 0, 0);
    t.addvar(-10, 3, 0, 0);
    t.addvar(-1e30, 1e30, 0, 0);
    prob_countinttypes(t.p);
    t.addrow({0, 1}, {1, 1}, -1e30, 8);
    t.addcone(CONE_TYPE_QUAD, {1, 2, 3});
    ASSERT_EQ(t.offer(t.global, c.x), 0);
    EXPECT_EQ(t.global->count > 0, c.accepted == 1);
    // Through the values helper and a local pool's flush as well.
    solpool *local = nullptr, *target = nullptr;
    ASSERT_EQ(solpool_create(t.m, &local, 10, nullptr), 0);
    ASSERT_EQ(solpool_create(t.m, &target, 10, nullptr), 0);
    ASSERT_EQ(sol_offervalues(t.m, local, c.x.data(), t.p), 0);
    EXPECT_EQ(local->count > 0, c.accepted == 1);
    ASSERT_EQ(solpool_flush(local, t.m, t.p, target), 0);
    EXPECT_EQ(target->count > 0, c.accepted == 1);
    solpool_free(t.m, &local);
    solpool_free(t.m, &target);
  }
}

TEST(CmioPool, GranularityAndCutoff) {
  Pool t;
  t.addvar(0, 10, 1, 2);
  t.addvar(0, 10, 1, 4);
  prob_countinttypes(t.p);
  double c = 0;
  ASSERT_EQ(sol_cutoff(t.m, t.s, t.p, &c, 10), 0);
  EXPECT_DOUBLE_EQ(c, 8 + t.s->rctol);
  EXPECT_EQ(lrxicon_objgranularity(t.p->objrow), 2);
  // A continuous term: no granularity.
  var *y = t.addvar(0, 1, 0, 1);
  ASSERT_EQ(sol_cutoff(t.m, t.s, t.p, &c, 10), 0);
  EXPECT_EQ(c, 10);
  ASSERT_EQ(sol_cutoff(t.m, t.s, t.p, &c, 10), 0);
  EXPECT_EQ(c, 10);
  // The term turned integer: the costs 2, 4, 1 step by 1 again.
  ASSERT_EQ(var_settype(y, 1), 0);
  ASSERT_EQ(sol_cutoff(t.m, t.s, t.p, &c, 10), 0);
  EXPECT_DOUBLE_EQ(c, 9 + t.s->rctol);
  Pool f;
  f.addvar(0, 10, 1, 0.5);
  f.addvar(0, 10, 1, 0.75);
  ASSERT_EQ(sol_cutoff(f.m, f.s, f.p, &c, 10), 0);
  EXPECT_DOUBLE_EQ(c, 10 - 0.25 + f.s->rctol);
  Pool one;
  one.addvar(0, 10, 1, -3);
  lrxicon *row = nullptr;
  ASSERT_EQ(prob_getobjrow(one.p, one.m, &row), 0);
  EXPECT_EQ(lrxicon_objgranularity(row), -3);
}

TEST(CmioPool, OfferOutOfMemorySweep) {
  Pool t;
  t.addvar(0, 5, 1, 1);
  prob_countinttypes(t.p);
  sol *s = nullptr;
  ASSERT_EQ(sol_create(t.m, t.p, &s, SOL_ZERO), 0);
  sol_setvalue(s, t.p->vars[0], 2.000004);
  int32_t done = 0;
  for (int64_t k = 1; k < 20 && !done; k++) {
    solpool *pl = nullptr;
    ASSERT_EQ(solpool_create(t.m, &pl, 10, nullptr), 0);
    t.failnext(k);
    int32_t st = solpool_offer(pl, t.m, t.p, s);
    t.fa.fail_at = 0;
    if (st == 0) {
      done = pl->count == 2;
    } else {
      EXPECT_EQ(st, 1);
      EXPECT_LE(pl->count, 1);
    }
    solpool_free(t.m, &pl);
  }
  EXPECT_EQ(done, 1);
  sol_free(t.m, &s);
}

// Rounding by locks: x0 is held only from above (floor), x1 only from below
// (ceil); x3 sits in an equality and cannot be rounded. Feasibility of every
// accepted point is checked by arithmetic on the rows.
TEST(CmioPool, RoundingByLocks) {
  struct Case {
    std::vector<double> x;
    int32_t accepted;
    std::vector<double> after;
  } cases[] = {
      {{2.5, 1.5, 1, 1}, 1, {2, 2, 1, 1}},      // rounded, feasible, improving
      {{2.5, 1.5, 1, 1}, 0, {2, 2, 1, 1}},      // the same objective again: not strictly better
      {{2.2, 0.2, 3.8, 1}, 0, {2, 1, 3.8, 1}},  // x0 + x2 = 5.8 > 4 after rounding
      {{1.5, 0.5, 0.5, 2.5}, 0, {1, 1, 0.5, 2.5}},  // x3 has both locks: stops there
      {{0.5, 0.5, 1, 2}, 1, {0, 1, 1, 2}},
  };
  Pool t;
  t.addvar(0, 5, 1, 1);
  t.addvar(0, 5, 1, 1);
  t.addvar(0, 10, 0, 0);
  t.addvar(0, 5, 1, 0.5);
  prob_countinttypes(t.p);
  t.addrow({0, 2}, {1, 1}, -1e30, 4);
  t.addrow({1, 2}, {-1, 1}, -1e30, 6);
  t.addrow({3, 2}, {1, 1}, 0, 3);  // ranged: x3 locked both ways
  EXPECT_EQ(t.p->vars[0]->uplocks, 1);
  EXPECT_EQ(t.p->vars[0]->downlocks, 0);
  EXPECT_EQ(t.p->vars[1]->uplocks, 0);
  for (const Case &c : cases) {
    std::vector<double> x = c.x;
    int32_t acc = -1;
    const int32_t before = t.global->count;
    ASSERT_EQ(sol_tryrounded(t.m, t.s, t.global, t.p, x.data(), &acc), 0);
    EXPECT_EQ(acc, c.accepted) << c.x[0] << " " << c.x[1];
    EXPECT_EQ(x, c.after);
    EXPECT_EQ(t.global->count > before, c.accepted == 1);
    if (acc) {
      const double z = x[0] + x[1] + 0.5 * x[3];
      EXPECT_EQ(t.best(t.global), z);
      EXPECT_LE(x[0] + x[2], 4);
      EXPECT_LE(-x[1] + x[2], 6);
      EXPECT_LE(x[3] + x[2], 3);
    }
  }
  // The incumbent's values become the best known values; the debugging
  // check passes it.
  solpool_storeincumbent(t.p, t.global);
  EXPECT_EQ(t.p->vars[1]->solval, 1);
  EXPECT_EQ(t.p->vars[3]->solval, 2);
  EXPECT_EQ(lrxi_checkincumbent(t.global, t.p), 1);
  // Values offered unchanged: an infeasible improving point is refused; stored
  // directly, the check reports its violations.
  const double bad[] = {-1, 0, 0, 0};
  ASSERT_EQ(sol_offervalues(t.m, t.global, bad, t.p), 0);
  EXPECT_EQ(t.best(t.global), 2);
  sol *direct = nullptr;
  ASSERT_EQ(sol_create(t.m, t.p, &direct, SOL_ZERO), 0);
  sol_setvalue(direct, t.p->vars[0], -1);
  ASSERT_EQ(solpool_add(t.m, t.global, t.p, direct), 0);
  sol_free(t.m, &direct);
  EXPECT_EQ(t.best(t.global), -1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(lrxi_checkincumbent(t.global, t.p), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Max violation. con : 0.000e+00 var : 1.000e+00 int : 0.000e+00 ");
  solpool *empty = nullptr;
  ASSERT_EQ(solpool_create(t.m, &empty, 10, nullptr), 0);
  EXPECT_EQ(lrxi_checkincumbent(empty, t.p), 0);
  double z = 7;
  EXPECT_EQ(solpool_hasbest(empty, &z), 0);
  solpool *local = nullptr;
  ASSERT_EQ(solpool_create(t.m, &local, 10, t.global), 0);
  EXPECT_EQ(solpool_hasbest(local, &z), 1);
  EXPECT_EQ(z, -1);
  t.p->vars[0]->solval = 99;
  solpool_storeincumbent(t.p, empty);  // no incumbent: nothing
  EXPECT_EQ(t.p->vars[0]->solval, 99);
  solpool_free(t.m, &local);
  solpool_free(t.m, &empty);
  // The objective row is made only while the objective is not marked changed.
  Pool o;
  o.addvar(0, 1, 1, 3);
  o.p->objchanged = 1;
  ASSERT_EQ(prob_ensureobjrow(o.m, o.p), 0);
  EXPECT_EQ(o.p->objrow, nullptr);
  o.p->objchanged = 0;
  ASSERT_EQ(prob_ensureobjrow(o.m, o.p), 0);
  ASSERT_NE(o.p->objrow, nullptr);
  EXPECT_EQ(o.p->objrow->len, 1);
}

TEST(CmioPool, TryRoundedOutOfMemorySweep) {
  Pool t;
  t.addvar(0, 5, 1, 1);
  prob_countinttypes(t.p);
  int32_t done = 0;
  for (int64_t k = 1; k < 40 && !done; k++) {
    solpool *pl = nullptr;
    ASSERT_EQ(solpool_create(t.m, &pl, 10, nullptr), 0);
    double x[] = {2.5};
    int32_t acc = -1;
    t.failnext(k);
    int32_t st = sol_tryrounded(t.m, t.s, pl, t.p, x, &acc);
    t.fa.fail_at = 0;
    if (st == 0) {
      done = 1;
      EXPECT_EQ(acc, 1);
      EXPECT_EQ(x[0], 3);  // no locks: up
    } else {
      EXPECT_EQ(st, 1);
    }
    solpool_free(t.m, &pl);
  }
  EXPECT_EQ(done, 1);
}

}  // namespace
