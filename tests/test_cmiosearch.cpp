// The branch-and-bound search from its own routines: one job from the root step
// through rounds of the job loop, against brute-force optima of small random
// mixed-integer programs, with the incumbent checked on the original task.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cmio/lrxicon.h"
#include "support/miomodel.h"
#include "support/miosearch.h"
#include "support/miotaskcheck.h"

namespace {

using lyraxtest::MioSearch;

using lyraxtest::Model;
using lyraxtest::bruteinteger;

struct Instance {
  Model md;
  double opt;  // 1e300 when infeasible
  std::string kind;
};

// Knapsacks (one or two capacity rows), maximizing value as minimizing its negative.
Instance knapsack(std::mt19937 &rng) {
  Instance in{{}, 0, "knapsack"};
  const int n = 8 + (int)(rng() % 7), rows = 1 + (int)(rng() % 2);
  for (int j = 0; j < n; j++) in.md.addvar(0, 1, -(double)(1 + rng() % 30), 1);
  for (int r = 0; r < rows; r++) {
    std::vector<std::pair<int, double>> t;
    double sum = 0;
    for (int j = 0; j < n; j++) {
      const double w = 1 + rng() % 20;
      t.push_back({j, w});
      sum += w;
    }
    in.md.addrow(t, -1e30, std::floor(sum / 2));
  }
  in.opt = bruteinteger(in.md);
  return in;
}

// General integers in [0, 4] under an equality with small coefficients (its
// right-hand side from a random point, or random and then often infeasible)
// and one inequality.
Instance generalinteger(std::mt19937 &rng) {
  Instance in{{}, 0, "general"};
  const int n = 3 + (int)(rng() % 3);
  for (int j = 0; j < n; j++) in.md.addvar(0, 4, (double)((int)(rng() % 11) - 5), 1);
  std::vector<std::pair<int, double>> eq, le;
  double b = 0;
  for (int j = 0; j < n; j++) {
    double a = (double)((int)(rng() % 7) - 3);
    if (a == 0) a = 2;
    eq.push_back({j, a});
    b += a * (double)(rng() % 5);
    le.push_back({j, (double)(1 + rng() % 3)});
  }
  if (rng() % 4 == 0) b += 1;
  in.md.addrow(eq, b, b);
  in.md.addrow(le, -1e30, 4.0 * n);
  in.opt = bruteinteger(in.md);
  return in;
}

// Fixed charges: binaries x_j open capacity u_j for continuous y_j, demand d
// to be met. For fixed x the best y fills the demand at the cheapest rates.
Instance fixedcharge(std::mt19937 &rng) {
  Instance in{{}, 0, "fixedcharge"};
  const int n = 3 + (int)(rng() % 3);
  std::vector<double> f(n), cy(n), u(n);
  for (int j = 0; j < n; j++) f[j] = 1 + rng() % 20, cy[j] = 1 + rng() % 5, u[j] = 1 + rng() % 6;
  for (int j = 0; j < n; j++) in.md.addvar(0, 1, f[j], 1);
  for (int j = 0; j < n; j++) in.md.addvar(0, u[j], cy[j], 0);
  double total = 0;
  for (int j = 0; j < n; j++) total += u[j];
  const double d = 1 + std::floor((total - 1) * (double)(rng() % 100) / 100.0);
  std::vector<std::pair<int, double>> dem;
  for (int j = 0; j < n; j++) {
    in.md.addrow({{n + j, 1}, {j, -u[j]}}, -1e30, 0);
    dem.push_back({n + j, 1});
  }
  in.md.addrow(dem, d, 1e30);
  double best = 1e300;
  for (int mask = 0; mask < (1 << n); mask++) {
    std::vector<int> order;
    double cap = 0, z = 0;
    for (int j = 0; j < n; j++)
      if (mask >> j & 1) order.push_back(j), cap += u[j], z += f[j];
    if (cap < d) continue;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return cy[a] < cy[b]; });
    double left = d;
    for (int j : order) {
      const double y = std::min(left, u[j]);
      z += y * cy[j];
      left -= y;
    }
    best = std::min(best, z);
  }
  in.opt = best;
  return in;
}

// Infeasible ones: an even combination asked to be odd (the relaxation is
// feasible, every integer point is not), or binaries asked for more than
// their count (the relaxation is infeasible already).
Instance infeasible(std::mt19937 &rng) {
  Instance in{{}, 1e300, "infeasible"};
  const int n = 2 + (int)(rng() % 3);
  std::vector<std::pair<int, double>> t;
  if (rng() % 2) {
    for (int j = 0; j < n; j++) in.md.addvar(0, 3, (double)((int)(rng() % 5) - 2), 1), t.push_back({j, 2.0 * (1 + rng() % 2)});
    const double b = 2 * (double)(rng() % 4) + 1;
    in.md.addrow(t, b, b);
  } else {
    for (int j = 0; j < n; j++) in.md.addvar(0, 1, 1, 1), t.push_back({j, 1});
    in.md.addrow(t, n + 0.5, 1e30);
  }
  EXPECT_EQ(bruteinteger(in.md), 1e300);
  return in;
}

// Solves one instance with the harness and checks the result against the brute force.
void prove(const Instance &in, int index, int64_t *nodes, int32_t jobs = 1) {
  MioSearch f(jobs);
  f.s->rootcutrounds = 0;  // the search itself, not the root cut loop
  in.md.write(f.t.task);
  prob_free(f.m, &f.p);  // replaced by the model of the task
  ASSERT_EQ(miomain_loadproblem(f.m, f.s, f.t.task, &f.p), 0);
  const int32_t st = f.solve();
  *nodes += f.o->stats->counters->nodes;
  const std::string what = in.kind + " #" + std::to_string(index);
  if (in.opt >= 1e300) {
    EXPECT_TRUE(st == MIO_STATUS_INFEASIBLE || (st == 0 && f.best() >= 1e300)) << what << " status " << st;
    EXPECT_EQ(f.best(), 1e300) << what;
    return;
  }
  EXPECT_TRUE(st == 0 || st == MIO_STATUS_ABS_GAP) << what << " status " << st;
  EXPECT_NEAR(f.best(), in.opt, 1e-6 * std::max(1.0, std::fabs(in.opt))) << what;
  lyraxtest::expect_incumbent(f, what);
}

TEST(CmioSearch, RandomSmallProgramsReachTheBruteForceOptimum) {
  std::mt19937 rng(20261219);
  Instance (*const kinds[])(std::mt19937 &) = {knapsack, generalinteger, fixedcharge, infeasible};
  int64_t nodes = 0;
  for (int i = 0; i < 200; i++) prove(kinds[i % 4](rng), i, &nodes);
  EXPECT_GT(nodes, 500);  // the search branched, not only at the root
}

// Four jobs on the thread pool: nodes, kept siblings, bases and solutions
// move between them, and the optima are still the brute-force ones.
TEST(CmioSearch, FourJobsReachTheSameOptima) {
  std::mt19937 rng(7);
  Instance (*const kinds[])(std::mt19937 &) = {knapsack, generalinteger, fixedcharge, infeasible};
  int64_t nodes = 0;
  for (int i = 0; i < 24; i++) prove(kinds[i % 4](rng), i, &nodes, 4);
  EXPECT_GT(nodes, 50);
}

}  // namespace

namespace {

// Two integers in [0, 3] maximizing 5 x0 + 4 x1 under 6 x0 + 4 x1 <= 24
// and x0 + 2 x1 <= 6: relaxation optimum 21 at (3, 1.5), integer optimum 19
// at (3, 1), which rounding by locks finds, and the gap stays open.
void smallmodel(MioSearch &f) {
  f.addvar(0, 3, 1, -5);
  f.addvar(0, 3, 1, -4);
  f.addrow({0, 1}, {6, 4}, -1e30, 24);
  f.addrow({0, 1}, {1, 2}, -1e30, 6);
}

node *freenode(MioSearch &f, double bound) {
  node *n = nullptr;
  EXPECT_EQ(node_create(f.m, f.o->mutexes, &n, nullptr, nullptr, -1, 0, f.o->numjobs), 0);
  n->lbvalid = 1;
  n->lowerbound = bound;
  return n;
}

TEST(CmioSearch, TakingNodesMovesTheListsAsADiveNeeds) {
  MioSearch f;
  smallmodel(f);
  ASSERT_EQ(f.setup(), 0);
  tree *t = f.o->jobs[0]->tree;
  node *q = f.root;  // queued
  node *a = freenode(f, 1), *b = freenode(f, 2), *c = freenode(f, 3), *d = freenode(f, 4);
  // Diving into a fresh child keeps its sibling out of the queue.
  ASSERT_EQ(tree_addchild(t, a), 0);
  ASSERT_EQ(tree_addchild(t, b), 0);
  ASSERT_EQ(tree_takenode(t, a), 0);
  EXPECT_EQ(tree_getcurrent(t), a);
  EXPECT_EQ(tree_numchildren(t), 0);
  ASSERT_EQ(tree_numkept(t), 1);
  EXPECT_EQ(t->kept->entries[0], b);
  EXPECT_EQ(nodepqueue_count(t->queue), 1);
  // Taking a kept sibling sends the fresh children to the queue.
  ASSERT_EQ(tree_addchild(t, c), 0);
  ASSERT_EQ(tree_takenode(t, b), 0);
  EXPECT_EQ(tree_numkept(t), 0);
  EXPECT_EQ(tree_numchildren(t), 0);
  EXPECT_EQ(nodepqueue_count(t->queue), 2);
  // Taking a queued node sends both lists to the queue.
  ASSERT_EQ(tree_addchild(t, d), 0);
  ASSERT_EQ(ptrarray_push(t->kept, a), 0);
  ASSERT_EQ(tree_takenode(t, q), 0);
  EXPECT_FALSE(node_isqueued(q));
  EXPECT_EQ(tree_numkept(t) + tree_numchildren(t), 0);
  EXPECT_EQ(nodepqueue_count(t->queue), 3);  // a, c, d
  EXPECT_EQ(tree_removenode(t, q), 0);
  EXPECT_EQ(tree_removenode(t, c), 1);
  EXPECT_EQ(nodepqueue_count(t->queue), 2);
  // A finished node stays as the last node until the next one is finished.
  tree_finishnode(t, f.m, f.o->mutexes, q, 1);
  tree_finishnode(t, f.m, f.o->mutexes, c, 1);  // releases q
  EXPECT_EQ(tree_getlast(t), c);
  node_discard(&b, f.m, f.o->mutexes);
}

TEST(CmioSearch, NodeProcessing) {
  // An empty store does nothing.
  {
    MioSearch f(2);
    smallmodel(f);
    ASSERT_EQ(f.setup(), 0);
    babjob *idle = f.o->jobs[1];
    idle->nodebudget = 10;
    EXPECT_EQ(babjob_loop(idle), 0);
    EXPECT_EQ(idle->roundnodes, 0);
    EXPECT_EQ(idle->evaluations, 0);
    EXPECT_EQ(idle->roundrelaxs, 0);
  }
  // Depth first: after the root is branched the next pick is a fresh child
  // and the other child is kept.
  {
    MioSearch f;
    smallmodel(f);
    f.s->nodeselection = 2;
    ASSERT_EQ(f.setup(), 0);
    babjob *job = f.o->jobs[0];
    ASSERT_EQ(node_process(job), 0);
    EXPECT_EQ(tree_numchildren(job->tree), 2);
    EXPECT_EQ(tree_getlast(job->tree), f.root);
    ASSERT_EQ(node_process(job), 0);
    EXPECT_EQ(tree_getcurrent(job->tree)->parent, f.root);
    EXPECT_EQ(tree_numkept(job->tree), 1);
    EXPECT_EQ(nodepqueue_count(job->tree->queue), 0);
    EXPECT_EQ(job->roundnodes, 2);
  }
  // Propagation proves the down child of x0 infeasible (x0 + x1 >= 2 over
  // binaries): status 1 without a solve, the branching bound recorded.
  {
    MioSearch f;
    f.addvar(0, 1, 1, 1);
    f.addvar(0, 1, 1, 1);
    f.addrow({0, 1}, {1, 1}, 2, 1e30);
    ASSERT_EQ(f.setup(), 0);
    babjob *job = f.o->jobs[0];
    nodepqueue_remove(job->tree->queue, f.root);
    node *down = nullptr;
    ASSERT_EQ(node_create(f.m, f.o->mutexes, &down, f.root, job->prob->vars[0], 0, 0.5, 1), 0);
    int32_t s = -1;
    ASSERT_EQ(node_evaluate(down, job, 1, &s), 0);
    EXPECT_EQ(s, NODE_STATUS_INFEASIBLE);
    EXPECT_EQ(job->roundrelaxs, 0);
    ASSERT_GE(down->numubchanges, 1);
    EXPECT_EQ(down->ubchanges[0].var, 0);
    EXPECT_EQ(down->ubchanges[0].oldval, 1);
    EXPECT_EQ(down->ubchanges[0].newval, 0);
    node_discard(&down, f.m, f.o->mutexes);
  }
  // An integral optimum is finished without children.
  {
    MioSearch f;
    f.addvar(0, 3, 1, -1);
    f.addrow({0}, {2}, -1e30, 4);
    ASSERT_EQ(f.setup(), 0);
    babjob *job = f.o->jobs[0];
    ASSERT_EQ(node_process(job), 0);
    EXPECT_EQ(tree_numchildren(job->tree), 0);
    EXPECT_EQ(tree_getlast(job->tree), f.root);
    EXPECT_EQ(job->tree->lastfinished, 1);
    EXPECT_NEAR(f.best(), 1e300, 0);  // the job's pool has it until the round is synchronised
    ASSERT_EQ(lrxi_syncround(f.o), 0);
    EXPECT_NEAR(f.best(), -2, 1e-7);
  }
}

// After every node, with node propagation on and off, each row's activities
// are those of its terms over the working problem's bounds: the infinite
// counts exactly, the sums within rounding of the sum written out.
TEST(CmioSearch, RowActivitiesFollowTheBoundsFromNodeToNode) {
  for (int32_t propagate : {1, 0}) {
    SCOPED_TRACE(propagate);
    MioSearch f;
    f.addvar(0, 4, 1, -5);
    f.addvar(0, 4, 1, -4);
    f.addvar(0, 3, 1, -3);
    f.addvar(-1e30, 1e30, 0, 0.5);
    f.addrow({0, 1, 2}, {6, 4, 3}, -1e30, 24.5);
    f.addrow({0, 1, 3}, {1, 2, -1}, -1e30, 6.3);
    f.addrow({1, 2, 3}, {3, -2, 1}, -2.7, 1e30);
    f.s->nodepropagate = propagate;
    f.s->nodeselection = 2;
    ASSERT_EQ(f.setup(), 0);
    babjob *job = f.o->jobs[0];
    const prob *p = job->prob;
    int32_t nodes = 0;
    for (; nodes < 40 && tree_numopen(job->tree) > 0; nodes++) {
      ASSERT_EQ(node_process(job), 0);
      EXPECT_EQ(p->deferact, 0);
      for (int32_t i = 0; i < p->numcon; i++) {
        const lrxicon *r = p->cons[i];
        double mn = 0, mx = 0;
        int32_t ni = 0, xi = 0;
        for (int32_t e = 0; e < r->len; e++) {
          const var *v = p->vars[r->var[e]];
          const double a = r->val[e], lo = a > 0 ? v->lb : v->ub, hi = a > 0 ? v->ub : v->lb;
          if (std::fabs(lo) >= 1e30) ni++; else mn += a * lo;
          if (std::fabs(hi) >= 1e30) xi++; else mx += a * hi;
        }
        ASSERT_EQ(r->mininf, ni) << "node " << nodes << " row " << i;
        ASSERT_EQ(r->maxinf, xi) << "node " << nodes << " row " << i;
        EXPECT_NEAR(r->minact, mn, 1e-9 * (1 + std::fabs(mn))) << "node " << nodes << " row " << i;
        EXPECT_NEAR(r->maxact, mx, 1e-9 * (1 + std::fabs(mx))) << "node " << nodes << " row " << i;
      }
    }
    EXPECT_GT(nodes, 3);
  }
}

TEST(CmioSearch, DealingNodesOut) {
  // Three visits per job with enough nodes: two orders, six nodes each.
  {
    MioSearch f(4);
    smallmodel(f);
    ASSERT_EQ(f.setup(), 0);
    nodepqueue_remove(f.o->jobs[0]->tree->queue, f.root);
    for (int k = 0; k < 30; k++) ASSERT_EQ(nodepqueue_push(f.o->queue, freenode(f, k)), 0);
    ASSERT_EQ(lrxi_distributenodes(f.o, 3 * 4), 0);
    for (int j = 0; j < 4; j++) EXPECT_EQ(nodepqueue_count(f.o->jobs[j]->tree->queue), 6) << j;
    EXPECT_EQ(nodepqueue_count(f.o->queue), 6);
    // Taken back: every queued node returns to the global queue.
    ASSERT_EQ(lrxi_reclaimnodes(f.o), 0);
    EXPECT_EQ(nodepqueue_count(f.o->queue), 30);
    node_discard(&f.root, f.m, f.o->mutexes);
  }
  // One job and fewer queued nodes than orders: one visit empties the queue.
  {
    MioSearch f;
    smallmodel(f);
    ASSERT_EQ(f.setup(), 0);
    ASSERT_EQ(lrxi_reclaimnodes(f.o), 0);
    ASSERT_EQ(lrxi_distributenodes(f.o, 1), 0);
    EXPECT_EQ(nodepqueue_count(f.o->queue), 0);
    EXPECT_EQ(nodepqueue_count(f.o->jobs[0]->tree->queue), 1);
  }
  // The queue runs empty after two of four jobs: jobs 2 and 3 get the kept
  // siblings of jobs 0 and 1.
  {
    MioSearch f(4);
    smallmodel(f);
    ASSERT_EQ(f.setup(), 0);
    ASSERT_EQ(lrxi_reclaimnodes(f.o), 0);
    for (int k = 0; k < 2; k++) ASSERT_EQ(nodepqueue_push(f.o->queue, freenode(f, k)), 0);
    node *k0 = freenode(f, 10), *k1 = freenode(f, 11);
    ASSERT_EQ(ptrarray_push(f.o->jobs[0]->tree->kept, k0), 0);
    ASSERT_EQ(ptrarray_push(f.o->jobs[1]->tree->kept, k1), 0);
    ASSERT_EQ(lrxi_distributenodes(f.o, 4), 0);
    EXPECT_EQ(nodepqueue_count(f.o->jobs[0]->tree->queue), 2);
    EXPECT_EQ(nodepqueue_count(f.o->jobs[1]->tree->queue), 1);
    EXPECT_EQ(nodepqueue_top(f.o->jobs[2]->tree->queue, 0), k0);
    EXPECT_EQ(nodepqueue_top(f.o->jobs[3]->tree->queue, 0), k1);
    EXPECT_EQ(tree_numkept(f.o->jobs[0]->tree) + tree_numkept(f.o->jobs[1]->tree), 0);
  }
}

// A point with the given values offered to a job's local pool.
void offer(MioSearch &f, babjob *job, double x0, double x1) {
  sol *x = nullptr;
  ASSERT_EQ(sol_create(f.m, job->prob, &x, SOL_ZERO), 0);
  sol_setvalue(x, job->prob->vars[0], x0);
  sol_setvalue(x, job->prob->vars[1], x1);
  ASSERT_EQ(solpool_offer(job->pool, job->mem, job->prob, x), 0);
  sol_free(f.m, &x);
}

// The cut x0 <= 3 on a new row of the model, held by the pool alone.
void poolcut(MioSearch &f, cutpool *pool) {
  lrxicon *r = nullptr;
  const int32_t pos[] = {0};
  const double val[] = {1};
  ASSERT_EQ(lrxicon_fromarrays(f.m, f.p, val, pos, 1, &r, -1e30, 3), 0);
  cut *c = nullptr;
  ASSERT_EQ(cut_create(f.m, r, &c), 0);
  lrxicon_release(f.m, &r);
  ASSERT_EQ(cutpool_add(pool, f.m, c), 0);
  cut_release(f.m, &c);
}

TEST(CmioSearch, RoundSynchronisation) {
  MioSearch f(2);
  smallmodel(f);
  ASSERT_EQ(f.setup(), 0);
  babjob *a = f.o->jobs[0], *b = f.o->jobs[1];
  // The second job's solution enters only when strictly better.
  offer(f, a, 1, 0);
  offer(f, b, 1, 0);
  ASSERT_EQ(lrxi_syncround(f.o), 0);
  EXPECT_EQ(f.o->pool->count, 1);
  EXPECT_EQ(a->pool->count, 0);
  EXPECT_EQ(b->pool->count, 0);  // an equal one is dropped, the count still reset
  offer(f, a, 1, 1);  // -9 enters
  offer(f, b, 0, 2);  // -8 does not
  ASSERT_EQ(lrxi_syncround(f.o), 0);
  EXPECT_EQ(f.o->pool->count, 2);
  EXPECT_EQ(f.best(), -9);
  offer(f, b, 2, 1);
  ASSERT_EQ(lrxi_syncround(f.o), 0);
  EXPECT_EQ(f.o->pool->count, 3);
  EXPECT_EQ(f.best(), -14);
  // Pseudocosts and cuts reach the shared records; counters are folded.
  a->pseudocosts->upsum[1] = 2;
  a->pseudocosts->upcount[1] = 1;
  b->pseudocosts->upsum[1] = 4;
  b->pseudocosts->upcount[1] = 1;
  poolcut(f, b->cutpool);
  a->roundnodes = 3, b->roundnodes = 4, a->roundrelaxs = 5, b->intpntiters = 7;
  ASSERT_EQ(lrxi_syncround(f.o), 0);
  EXPECT_EQ(f.o->pseudocosts->upsum[1], 6);
  EXPECT_EQ(f.o->pseudocosts->upcount[1], 2);
  EXPECT_EQ(b->pseudocosts->upcount[1], 0);
  EXPECT_EQ(f.o->cuts->cuts->count, 1);
  EXPECT_EQ(b->cutpool->cuts->count, 0);
  const lrxi_counters *k = f.o->stats->counters;
  EXPECT_EQ(k->roundnodes, 7);
  EXPECT_EQ(k->nodes, 7);
  EXPECT_EQ(k->ownrelaxs, 5);
  EXPECT_EQ(k->roundintpntiters, 7);
  EXPECT_EQ(a->roundnodes + b->roundnodes + a->roundrelaxs + b->intpntiters, 0);
  ASSERT_EQ(lrxi_syncround(f.o), 0);
  EXPECT_EQ(k->roundnodes, 0);
  EXPECT_EQ(k->nodes, 7);
}

// Job counters that sum past 2^31 iterations over 10^5 relaxations: the
// totals stay exact and the cap is 25 times the true average.
TEST(CmioSearch, IterationTotalsDoNotWrap) {
  MioSearch f(2);
  smallmodel(f);
  ASSERT_EQ(f.setup(), 0);
  EXPECT_EQ(lrxi_itercap(f.o), 10000000);  // too few relaxations yet
  for (babjob *j : {f.o->jobs[0], f.o->jobs[1]}) {
    j->dualiters = 1500000000;
    j->primaliters = 700000000;
    j->roundrelaxs = 50000;
  }
  ASSERT_EQ(lrxi_syncround(f.o), 0);
  EXPECT_EQ(f.o->stats->counters->owndualiters, 3000000000LL);
  EXPECT_EQ(f.o->stats->counters->ownprimaliters, 1400000000LL);
  EXPECT_EQ(lrxi_itercap(f.o), 25 * (4400000000LL / 100000));
  // A small average gives the floor.
  f.o->stats->counters->owndualiters = 1000;
  f.o->stats->counters->ownprimaliters = 0;
  EXPECT_EQ(lrxi_itercap(f.o), 2000);
}

TEST(CmioSearch, RootStep) {
  // A root cut off by the incumbent's objective ends the search with 14.
  {
    MioSearch f;
    smallmodel(f);
    ASSERT_EQ(f.setup(), 0);
    offer(f, f.o->jobs[0], 5, 5);  // objective -45, below the relaxation's -21
    ASSERT_EQ(lrxi_syncround(f.o), 0);
    EXPECT_EQ(lrxi_solveroot(f.o, 1, f.root), MIO_STATUS_ABS_GAP);
    EXPECT_GE(f.o->stats->times->rootoptimizer, 0);
  }
  // An infeasible root gives 17; a fractional one lets the search go on.
  {
    MioSearch f;
    f.addvar(0, 1, 1, 1);
    f.addrow({0}, {1}, 2, 1e30);
    ASSERT_EQ(f.setup(), 0);
    EXPECT_EQ(lrxi_solveroot(f.o, 1, f.root), MIO_STATUS_INFEASIBLE);
  }
  {
    MioSearch f;
    smallmodel(f);
    f.s->rootcutrounds = 0;  // one relaxation without the root cut loop
    ASSERT_EQ(f.setup(), 0);
    EXPECT_EQ(lrxi_solveroot(f.o, 1, f.root), 0);
    EXPECT_EQ(f.o->stats->counters->relaxs, 1);
  }
}

TEST(CmioSearch, ViolationPrinters) {
  MioSearch f;
  smallmodel(f);
  sol *x = nullptr;
  ASSERT_EQ(sol_create(f.m, f.p, &x, SOL_ZERO), 0);
  sol_setvalue(x, f.p->vars[0], 2);
  testing::internal::CaptureStdout();
  sol_printmaxviol(x, f.p);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Max violation. con : 0.000e+00 var : 0.000e+00 int : 0.000e+00 ");
  sol_setvalue(x, f.p->vars[1], 4.5);  // rows 30 > 24 and 11 > 6, bound 3, integrality 0.5
  testing::internal::CaptureStdout();
  sol_printviolations(x, f.p, 1e-6, 1e-6);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Max violation. con : 6.000e+00 var : 1.500e+00 int : 5.000e-01 "), 0u) << out;
  EXPECT_NE(out.find("Violation 6.000000e+00:\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Violation 5.000000e+00:\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Violation 1.500000e+00:\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" (4.500000e+00)\n"), std::string::npos) << out;
  sol_free(f.m, &x);
}

}  // namespace

#include "support/probcheck.h"

namespace {

// Every failure point of processing the root and then its first child, and
// of a synchronisation with a solution and a cut to move: status 1, the
// working problem still consistent, and nothing left once the object goes.
TEST(CmioSearch, OutOfMemorySweeps) {
  for (int step = 0; step < 2; step++)
    for (int fail = 1;; fail++) {
      MioSearch f;
      smallmodel(f);
      ASSERT_EQ(f.setup(), 0);
      babjob *job = f.o->jobs[0];
      if (step == 1) ASSERT_EQ(node_process(job), 0);
      f.failnext(fail);
      const int32_t st = node_process(job);
      f.fa.fail_at = 0;
      EXPECT_EQ(lyraxtest::prob_check(job->prob), "") << step << " " << fail;
      if (st == 0) break;
      ASSERT_EQ(st, 1) << step << " " << fail;
    }
  for (int fail = 1;; fail++) {
    MioSearch f(2);
    smallmodel(f);
    ASSERT_EQ(f.setup(), 0);
    offer(f, f.o->jobs[0], 1, 1);
    offer(f, f.o->jobs[1], 3, 1);
    poolcut(f, f.o->jobs[1]->cutpool);
    f.failnext(fail);
    const int32_t st = lrxi_syncround(f.o);
    f.fa.fail_at = 0;
    EXPECT_EQ(lyraxtest::prob_check(f.p), "") << fail;
    if (st == 0) {
      EXPECT_EQ(f.best(), -19);
      break;
    }
    ASSERT_EQ(st, 1) << fail;
  }
}

// Eight jobs in one round on the thread pool, each on its own node over
// the same pool cuts (no global cuts): every job's relaxation holds exactly
// its working problem's rows with its own copies of the cut rows, the
// shared rows stay out of every problem, and nothing is freed early or
// left behind.
TEST(CmioSearch, EightJobsShareThePoolCuts) {
  MioSearch f(8);
  smallmodel(f);
  ASSERT_EQ(f.setup(), 0);
  // Valid cuts violated by the relaxation optimum (3, 1.5): x1 <= 1 and
  // 5 x0 + 4 x1 <= 19 (both hold at every integer point).
  std::vector<cut *> cuts;
  for (auto &row : std::vector<std::pair<std::vector<double>, double>>{{{0, 1}, 1}, {{5, 4}, 19}}) {
    lrxicon *r = nullptr;
    const int32_t pos[] = {0, 1};
    ASSERT_EQ(lrxicon_fromarrays(f.m, f.p, row.first.data(), pos, 2, &r, -1e30, row.second), 0);
    cut *c = nullptr;
    ASSERT_EQ(cut_create(f.m, r, &c), 0);
    lrxicon_release(f.m, &r);
    ASSERT_EQ(cutpool_add(f.o->cuts, f.m, c), 0);
    cuts.push_back(c);
  }
  // The root goes to job 0 and a copy of it (no parent, same bounds) to every other job.
  for (int32_t j = 1; j < 8; j++) {
    node *n = nullptr;
    ASSERT_EQ(node_create(f.m, f.o->mutexes, &n, nullptr, nullptr, -1, 0, 8), 0);
    ASSERT_EQ(nodepqueue_push(f.o->jobs[j]->tree->queue, n), 0);
  }
  for (int32_t j = 0; j < 8; j++) f.o->jobs[j]->nodebudget = 1;
  threading_run(f.o->threads, babjob_runround, f.o->jobs, 0, 8);
  for (int32_t j = 0; j < 8; j++) {
    babjob *job = f.o->jobs[j];
    EXPECT_EQ(job->roundstatus, 0) << j;
    EXPECT_EQ(job->roundnodes, 1) << j;
    EXPECT_EQ(opti_getnumcon(job->relax), job->prob->numcon) << j;
    EXPECT_EQ(job->prob->numcon, 2 + job->numcutrows) << j;
    EXPECT_GE(job->numcutrows, 1) << j;
    for (int32_t k = 0; k < job->numcutrows; k++) {
      const lrxicon *row = job->cutrows[k].row;
      EXPECT_EQ(row->prob, job->prob);
      EXPECT_EQ(job->prob->cons[row->index], row);
      EXPECT_EQ(row->refcount, 1);  // the working problem's
    }
    EXPECT_EQ(lyraxtest::prob_check(job->prob), "") << j;
  }
  int64_t held = 0;
  for (int32_t j = 0; j < 8; j++) held += f.o->jobs[j]->numcutrows;
  for (cut *c : cuts) {
    EXPECT_EQ(c->row->index, -1);
    EXPECT_EQ(c->row->refcount, 1);  // the cut's only
    held += 2;                       // ours and the pool's
  }
  int64_t counted = 0;
  for (cut *c : cuts) counted += c->refcount;
  // Node lists hold the rest: the cut references add up.
  int64_t innodes = 0;
  for (int32_t j = 0; j < 8; j++) {
    tree *t = f.o->jobs[j]->tree;
    for (const ptrarray *a : {t->children, t->kept})
      for (int32_t i = 0; i < a->count; i++)
        for (cut *c : cuts) innodes += node_findcut(static_cast<node *>(a->entries[i]), c) >= 0;
    if (t->last)
      for (cut *c : cuts) innodes += node_findcut(t->last, c) >= 0;
  }
  EXPECT_EQ(counted, held + innodes);
  for (cut *&c : cuts) cut_release(f.m, &c);
}

}  // namespace
