// Evaluating one node's relaxation in a job: the status rules, the bound
// and estimate bookkeeping, the cut loops with their tolerances, the root
// purge and the separators' hand-over.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cmio/lrxicon.h"
#include "cmio/nodesolve.h"
#include "cmio/separator.h"
#include "cmio/var.h"
#include "lyrax/lyraxsol.h"
#include "support/miosearch.h"

namespace {

using lyraxtest::MioSearch;

TEST(CmioNodeEval, StatusRules) {
  const int32_t U = NODE_STATUS_UNKNOWN;
  struct {
    int32_t solsta, prosta, certok, cutoff, objrange, want;
  } cases[] = {
      {LRX_SOL_STA_OPTIMAL, 0, 0, 1, 0, -1},  // decided by the solution
      {LRX_SOL_STA_DUAL_FEAS, 0, 0, 0, 1, NODE_STATUS_OBJ_CUTOFF},  // stopped by the cutoff, test fails
      {LRX_SOL_STA_DUAL_FEAS, 0, 0, 1, 0, NODE_STATUS_OBJ_CUTOFF},
      {LRX_SOL_STA_DUAL_FEAS, 0, 0, 0, 0, U},
      {LRX_SOL_STA_PRIM_INFEAS_CER, 0, 1, 0, 0, NODE_STATUS_INFEASIBLE},
      {LRX_SOL_STA_PRIM_INFEAS_CER, 0, 0, 0, 0, U},  // a weak certificate is no proof
      {LRX_SOL_STA_DUAL_INFEAS_CER, LRX_PRO_STA_PRIM_AND_DUAL_INFEAS, 0, 0, 0, NODE_STATUS_INFEASIBLE},
      {LRX_SOL_STA_DUAL_INFEAS_CER, LRX_PRO_STA_DUAL_INFEAS, 0, 0, 0, NODE_STATUS_INFEASIBLE_OR_UNBOUNDED},
      {LRX_SOL_STA_DUAL_INFEAS_CER, LRX_PRO_STA_PRIM_INFEAS, 0, 0, 0, U},
      {LRX_SOL_STA_UNKNOWN, 0, 0, 1, 1, U},
      {LRX_SOL_STA_PRIM_FEAS, 0, 0, 1, 0, U},
      {LRX_SOL_STA_PRIM_ILLPOSED_CER, 0, 0, 0, 0, U},
  };
  for (auto &c : cases)
    EXPECT_EQ(opti_nodestatus(c.solsta, c.prosta, c.certok, c.cutoff, c.objrange, U), c.want)
        << c.solsta << " " << c.prosta << " " << c.certok;
  // The retry ladder asks again on an unknown status or the iteration
  // limit; its third solve has ten times the cap.
  EXPECT_TRUE(opti_needsretry(LRX_SOL_STA_UNKNOWN, 0));
  EXPECT_TRUE(opti_needsretry(LRX_SOL_STA_OPTIMAL, LRX_RES_TRM_MAX_ITERATIONS));
  EXPECT_FALSE(opti_needsretry(LRX_SOL_STA_DUAL_FEAS, LRX_RES_TRM_OBJECTIVE_RANGE));
  EXPECT_EQ(opti_retrylimit(10000000), 100000000);
}

TEST(CmioNodeEval, PseudocostUpdateAndEstimate) {
  MioSearch f;
  f.addvar(0, 3, 1, -1);
  f.addvar(0, 3, 1, -1);
  f.addvar(0, 1, 0, 0);
  prob_countinttypes(f.p);
  pseudocost *pc = nullptr;
  ASSERT_EQ(pseudocost_create(f.m, f.p, &pc, nullptr), 0);
  pseudocost_update(f.s, pc, 1, 0, 1.25, 1.5);     // up 0.75: gain 2
  pseudocost_update(f.s, pc, 0, 0, 1.25, 0.5);     // down 0.25: gain 2
  pseudocost_update(f.s, pc, 0, 0, 2.0, -1);       // no rise, distance below the tolerance: gain 0
  EXPECT_DOUBLE_EQ(pc->upsum[0], 2);
  EXPECT_DOUBLE_EQ(pc->downsum[0], 2);
  EXPECT_EQ(pc->downcount[0], 2);
  EXPECT_EQ(pc->uptotalcount, 1);
  // Variable 1 has no observation: the totals' averages (up 2, down 1).
  f.p->vars[0]->relaxval = 0.5;
  f.p->vars[1]->relaxval = 2.75;
  f.p->vars[2]->relaxval = 0.5;  // continuous: not counted
  node *n = nullptr;
  ASSERT_EQ(node_create(f.m, nullptr, &n, nullptr, nullptr, -1, 0, 1), 0);
  pseudocost_estimate(f.p, pc, n);
  EXPECT_FALSE(n->estvalid);  // no valid bound yet
  n->lbvalid = 1;
  n->lowerbound = 10;
  pseudocost_estimate(f.p, pc, n);
  ASSERT_TRUE(n->estvalid);
  EXPECT_DOUBLE_EQ(n->estimate, 10 + std::fmin(2 * 0.5, 1 * 0.5) + std::fmin(2 * 0.25, 1 * 0.75));
  node_destroy(f.m, nullptr, &n);
  pseudocost_free(f.m, &pc);
}

// Two integers under 2 x0 + 2 x1 <= 5 (relaxation optimum -2.5); an
// implied integer fixed to one half by an equality.
struct Job : MioSearch {
  babjob *job = nullptr;
  explicit Job(int32_t implied = 0) {
    addvar(0, 3, 1, -1);
    addvar(0, 3, 1, -1);
    addrow({0, 1}, {2, 2}, -1e30, 5);
    if (implied) {
      addvar(0, 1, 2, 0);
      addrow({2}, {1}, 0.5, 0.5);
    }
    EXPECT_EQ(setup(), 0);
    job = o->jobs[0];
  }
  void incumbent(double x0, double x1) {
    sol *x = nullptr;
    ASSERT_EQ(sol_create(m, job->prob, &x, SOL_ZERO), 0);
    sol_setvalue(x, job->prob->vars[0], x0);
    sol_setvalue(x, job->prob->vars[1], x1);
    ASSERT_EQ(solpool_offer(job->pool, job->mem, job->prob, x), 0);
    sol_free(m, &x);
  }
};

TEST(CmioNodeEval, CutoffByTheParentBoundSolvesNothing) {
  Job f;
  f.incumbent(2, 0);
  f.root->lbvalid = 1;
  f.root->lowerbound = -2;
  int32_t s = NODE_STATUS_UNKNOWN;
  ASSERT_EQ(opti_solvenode(f.root, f.job, 1, 1, 1, &s), 0);
  EXPECT_EQ(s, NODE_STATUS_OBJ_CUTOFF);
  EXPECT_EQ(f.job->roundrelaxs, 0);
}

TEST(CmioNodeEval, OptimalNodeKeepsTheParentBoundAndItsBasis) {
  Job f;
  int32_t s = NODE_STATUS_UNKNOWN;
  ASSERT_EQ(opti_solvenode(f.root, f.job, 1, 0, 1, &s), 0);
  EXPECT_EQ(s, NODE_STATUS_SOLVED_TO_OPTIMALITY);
  ASSERT_TRUE(f.root->lbvalid);
  EXPECT_NEAR(f.root->lowerbound, -2.5, 1e-7);
  EXPECT_TRUE(f.root->estvalid);
  EXPECT_EQ(f.job->roundrelaxs, 1);
  // The child x0 >= 1 has the same relaxation optimum; a parent bound of
  // -2.2 lifts it.
  f.root->lowerbound = -2.2;
  nodepqueue_remove(f.job->tree->queue, f.root);  // the child's discard releases its parent
  node *c = nullptr;
  ASSERT_EQ(node_create(f.m, f.o->mutexes, &c, f.root, f.job->prob->vars[0], 1, 0.5, 1), 0);
  ASSERT_EQ(node_applybranchbound(c, f.job->prob), 0);
  ASSERT_EQ(opti_solvenode(c, f.job, 1, 0, 1, &s), 0);
  EXPECT_EQ(s, NODE_STATUS_SOLVED_TO_OPTIMALITY);
  EXPECT_EQ(c->lowerbound, -2.2);
  // The observation of the child: no rise over the parent.
  EXPECT_EQ(f.job->pseudocosts->upcount[0], 1);
  EXPECT_EQ(f.job->pseudocosts->upsum[0], 0);
  node_discard(&c, f.m, f.o->mutexes);
}

TEST(CmioNodeEval, IntegralRelaxationIsSubmittedDespiteAFractionalImpliedInteger) {
  Job f(1);
  ASSERT_EQ(var_setub(f.job->prob->vars[1], 0), 0);  // x0 <= 3, x1 = 0: optimum x0 = 2.5 ...
  ASSERT_EQ(var_setub(f.job->prob->vars[0], 2), 0);  // ... now x0 = 2, integral
  int32_t s = NODE_STATUS_UNKNOWN;
  ASSERT_EQ(opti_solvenode(f.root, f.job, 1, 0, 1, &s), 0);
  EXPECT_EQ(s, NODE_STATUS_INT_FEAS_CUTOFF);
  double z = 0;
  ASSERT_EQ(solpool_getbest(f.job->pool, &z) > 0, true);
  EXPECT_NEAR(z, -2, 1e-7);
}

// Planted outcomes of the relaxation decide the node through the same step.
TEST(CmioNodeEval, PlantedOutcomes) {
  Job f;
  prob *p = f.job->prob;
  struct {
    int32_t solsta, prosta, response, want;
  } cases[] = {
      {LRX_SOL_STA_DUAL_FEAS, 0, LRX_RES_TRM_OBJECTIVE_RANGE, NODE_STATUS_OBJ_CUTOFF},
      {LRX_SOL_STA_DUAL_FEAS, 0, 0, NODE_STATUS_UNKNOWN},
      {LRX_SOL_STA_DUAL_INFEAS_CER, LRX_PRO_STA_PRIM_AND_DUAL_INFEAS, 0, NODE_STATUS_INFEASIBLE},
      {LRX_SOL_STA_DUAL_INFEAS_CER, LRX_PRO_STA_DUAL_INFEAS, 0, NODE_STATUS_INFEASIBLE_OR_UNBOUNDED},
      {LRX_SOL_STA_DUAL_INFEAS_CER, LRX_PRO_STA_PRIM_INFEAS, 0, NODE_STATUS_UNKNOWN},
      {LRX_SOL_STA_UNKNOWN, 0, 0, NODE_STATUS_UNKNOWN},
  };
  for (auto &c : cases) {
    p->relaxsolsta = c.solsta;
    p->relaxprosta = c.prosta;
    f.job->relax->lastresponse = c.response;
    int32_t s = NODE_STATUS_UNKNOWN;
    ASSERT_EQ(opti_decidenode(f.root, f.job, 0, &s), 0);
    EXPECT_EQ(s, c.want) << c.solsta << " " << c.prosta;
  }
}

// A certificate of primal infeasibility whose dual objective is 1e-9 is
// rejected by the check and the node is branched; one with dual objective 1
// prunes it. The relaxation: x0 fixed at 0 under the row x0 >= r.
// Plants a primal infeasibility certificate as the relaxation's outcome: row
// duals y (taken as lower-bound duals) and upper-bound duals of the columns.
void plantcertificate(babjob *job, std::vector<double> y, std::vector<double> sux) {
  LRXtask_t task = job->relax->task;
  ASSERT_EQ(LRX_deletesolution(task, LRX_SOL_BAS), 0);
  const size_t m = y.size(), n = sux.size();
  std::vector<LRXint32t> skc(m, LRX_SK_LOW), skx(n, LRX_SK_LOW);
  std::vector<double> zc(m, 0.0), zx(n, 0.0);
  ASSERT_EQ(LRX_putsolution(task, LRX_SOL_ITR, skc.data(), skx.data(), nullptr, zc.data(), zx.data(), y.data(),
                            y.data(), zc.data(), zx.data(), sux.data(), zx.data()),
            0);
  lyraxsol_setsolsta(task, LRX_SOL_ITR, LRX_SOL_STA_PRIM_INFEAS_CER);
  lyraxsol_setprosta(task, LRX_SOL_ITR, LRX_PRO_STA_PRIM_INFEAS);
  ASSERT_EQ(opti_storerelaxsol(job->prob, job->relax), 0);
}

TEST(CmioNodeEval, WeakInfeasibilityCertificateDoesNotPrune) {
  for (double r : {1e-9, 1.0}) {
    MioSearch f;
    f.addvar(0, 0, 0, 0);
    f.addvar(0, 1, 1, -1);
    f.addrow({0}, {1}, r, 1e30);
    ASSERT_EQ(f.setup(), 0);
    babjob *job = f.o->jobs[0];
    // Column 0 is the integer (the search orders integers first), column 1 the fixed x0.
    plantcertificate(job, {1}, {0, 1});
    ASSERT_EQ(job->prob->relaxsolsta, LRX_SOL_STA_PRIM_INFEAS_CER);
    int32_t ok = -1;
    ASSERT_EQ(opti_infeascertok(job->relax, &ok), 0);
    EXPECT_EQ(ok, r == 1.0) << r;
    int32_t s = NODE_STATUS_UNKNOWN;
    ASSERT_EQ(opti_decidenode(f.root, job, 0, &s), 0);
    EXPECT_EQ(s, r == 1.0 ? NODE_STATUS_INFEASIBLE : NODE_STATUS_UNKNOWN) << r;
    if (s == NODE_STATUS_UNKNOWN) {
      // Branched by the fallback rule, on the one free integer.
      var *v = nullptr;
      double value = 0;
      ASSERT_EQ(node_choosebranchvar(job, s, &v, &value), 0);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->index, 0);
    }
  }
}

// The root of a knapsack (maximize 5 x0 + 4 x1 + 3 x2 under 2 x0 + 3 x1 + x2
// <= 5 and x0 + x1 + x2 >= 1e-9, brute-force optimum 9) ends with a
// certificate of dual objective 1e-9 that the check rejects: the root is
// branched by the fallback rule and the search still reaches the optimum.
TEST(CmioNodeEval, SearchGoesOnPastAWeakCertificate) {
  MioSearch f;
  for (double c : {-5.0, -4.0, -3.0}) f.addvar(0, 1, 1, c);
  f.addrow({0, 1, 2}, {2, 3, 1}, -1e30, 5);
  f.addrow({0, 1, 2}, {1, 1, 1}, 1e-9, 1e30);
  ASSERT_EQ(f.setup(), 0);
  babjob *job = f.o->jobs[0];
  tree *t = job->tree;
  ASSERT_EQ(tree_takenode(t, f.root), 0);
  plantcertificate(job, {0, 1}, {0, 0, 0});
  int32_t ok = -1;
  ASSERT_EQ(opti_infeascertok(job->relax, &ok), 0);
  EXPECT_EQ(ok, 0);
  int32_t s = NODE_STATUS_UNKNOWN;
  ASSERT_EQ(opti_decidenode(f.root, job, 0, &s), 0);
  ASSERT_EQ(s, NODE_STATUS_UNKNOWN);
  var *v = nullptr;
  double value = 0;
  ASSERT_EQ(node_choosebranchvar(job, s, &v, &value), 0);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(node_branch(job, f.root, v, value), 0);
  tree_finishnode(t, job->mem, f.o->mutexes, f.root, 0);
  int64_t peak = 1000000;
  while (lrxi_numopennodes(f.o) > 0) ASSERT_EQ(lyraxtest::miodriver_round(f.o, &peak), 0);
  EXPECT_NEAR(f.best(), -9, 1e-7);
}

// A separator for the tests: every exec call is counted, the select hands
// over the cuts it was given (or fails after handing over one).
struct TestSep {
  int32_t execs = 0;
  int32_t failafter = -1;
};

int32_t testexec(separator *sep, babjob *, int32_t *result) {
  static_cast<TestSep *>(sep->data)->execs++;
  *result = LRXI_SEPARATOR_RES_EXEC;
  return 0;
}

int32_t testselect(separator *sep, mem *m, const set *, int32_t, const double *, ptrarray *out) {
  TestSep *d = static_cast<TestSep *>(sep->data);
  int32_t moved = 0;
  while (sep->cuts->count > 0) {
    if (d->failafter >= 0 && moved == d->failafter) {
      while (sep->cuts->count > 0) {
        cut *c = static_cast<cut *>(ptrarray_pop(sep->cuts));
        cut_release(m, &c);
      }
      return 3;
    }
    if (ptrarray_push(out, ptrarray_pop(sep->cuts))) return 1;
    moved++;
  }
  return 0;
}

// A test separator appended to a set.
separator *addsep(lrxi *o, mem *m, ptrarray *set, separator_execfn exec, separator_selectfn select, TestSep *data) {
  separator *sep = nullptr;
  EXPECT_EQ(separator_create(o, m, "test", nullptr, nullptr, exec, select, &sep), 0);
  sep->data = data;
  EXPECT_EQ(separator_append(set, m, sep), 0);
  return sep;
}

// A cut x0 <= ub as a row of the job's working problem's model (not held).
cut *makecut(babjob *job, std::vector<int32_t> pos, std::vector<double> val, double lb, double ub) {
  lrxicon *r = nullptr;
  EXPECT_EQ(lrxicon_fromarrays(job->mem, job->owner->problem, val.data(), pos.data(), (int32_t)pos.size(), &r, lb, ub),
            0);
  cut *c = nullptr;
  EXPECT_EQ(cut_create(job->mem, r, &c), 0);
  lrxicon_release(job->mem, &r);
  return c;
}

TEST(CmioNodeEval, PoolLoopToleranceAndFractionalOptimumSkipsSeparators) {
  Job f;
  babjob *job = f.job;
  TestSep data;
  addsep(f.o, job->mem, job->separators, testexec, testselect, &data);
  int32_t s = NODE_STATUS_UNKNOWN;
  ASSERT_EQ(opti_solvenode(f.root, job, 1, 0, 1, &s), 0);
  EXPECT_EQ(data.execs, 0);  // the optimum is fractional
  // At x0 = tol + 1e-9 (tol the feasibility tolerance) the cut x0 <= 0 is
  // violated by exactly the scan's tolerance and not taken; x0 <= -tol is
  // taken, once; x0 >= 1, violated only on its lower side, has efficacy 0.
  const double tol = f.s->feastol + 1e-9;
  sol *x = nullptr;
  ASSERT_EQ(sol_create(job->mem, job->prob, &x, SOL_ZERO), 0);
  sol_setvalue(x, job->prob->vars[0], tol);
  cut *exact = makecut(job, {0}, {1}, -1e30, 0);
  cut *more = makecut(job, {0}, {1}, -1e30, -tol);
  cut *lower = makecut(job, {0}, {1}, 1, 1e30);
  for (cut *c : {exact, more, lower}) ASSERT_EQ(cutpool_add(job->cutpool, job->mem, c), 0);
  for (int round = 0; round < 2; round++) ASSERT_EQ(node_addviolatedcuts(f.root, job, x, job->cutpool, tol, 0), 0);
  ASSERT_EQ(node_numcuts(f.root), 1);
  EXPECT_EQ(node_getcut(f.root, 0), more);
  EXPECT_EQ(more->refcount, 3);  // ours, the pool's, the node's
  node_dropcuts(f.root, job->mem);
  for (cut *c : {exact, more, lower}) cut_release(job->mem, &c);
  sol_free(job->mem, &x);
  // The pool loop at the relaxation optimum (x0 + x1 = 2.5) with the pool
  // cut x0 + x1 <= 2: taken, written as the job's own row, re-solved to -2.
  while (cutpool_count(job->cutpool) > 0) cutpool_remove(job->cutpool, job->mem, 0);
  cut *cover = makecut(job, {0, 1}, {1, 1}, -1e30, 2);
  ASSERT_EQ(cutpool_add(job->cutpool, job->mem, cover), 0);
  const int64_t solves = job->roundrelaxs;
  ASSERT_EQ(sol_separatepool(f.root, job), 0);
  EXPECT_EQ(job->roundrelaxs, solves + 1);
  ASSERT_EQ(node_numcuts(f.root), 1);
  EXPECT_NEAR(f.root->lowerbound, -2, 1e-7);
  EXPECT_EQ(opti_getnumcon(job->relax), 2);
  EXPECT_EQ(job->prob->numcon, 2);
  lrxicon *held = babjob_heldrow(job, cover);
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, cover->row);  // the job's own copy
  EXPECT_EQ(held->index, 1);
  EXPECT_EQ(cover->row->index, -1);
  EXPECT_EQ(cover->refcount, 4);  // ours, the pool's, the node's, the job's map
  cut_release(job->mem, &cover);
}

TEST(CmioNodeEval, GlobalSeparatorsAndPurge) {
  Job f;
  lrxi *o = f.o;
  node *n = f.root;
  const double x[] = {0, 0};
  // Without separators nothing changes.
  ASSERT_EQ(lrxi_runseparators(o, n, x, o->problem), 0);
  EXPECT_EQ(node_numcuts(n), 0);
  EXPECT_EQ(f.p->numcon, 1);
  // One that hands over one cut and then fails: no cut reaches the node and
  // both are freed.
  TestSep data;
  data.failafter = 1;
  separator *sep = addsep(o, o->mem, o->separators, testexec, testselect, &data);
  lrxicon *rows[2] = {nullptr, nullptr};
  for (int k = 0; k < 2; k++) {
    const int32_t pos[] = {k};
    const double val[] = {1};
    ASSERT_EQ(lrxicon_fromarrays(o->mem, f.p, val, pos, 1, &rows[k], -1e30, 1), 0);
    ASSERT_EQ(separator_addcut(sep, o->mem, rows[k]), 0);
  }
  EXPECT_EQ(lrxi_runseparators(o, n, x, o->problem), 3);
  EXPECT_EQ(node_numcuts(n), 0);
  EXPECT_EQ(f.p->numcon, 1);
  for (lrxicon *&r : rows) {
    EXPECT_EQ(r->refcount, 1);  // the cuts went: only ours is left
    lrxicon_release(o->mem, &r);
  }
  // Succeeding: the cut reaches the node and becomes a row of the problem.
  data.failafter = -1;
  lrxicon *r = nullptr;
  const int32_t pos[] = {0};
  const double val[] = {1};
  ASSERT_EQ(lrxicon_fromarrays(o->mem, f.p, val, pos, 1, &r, -1e30, 1), 0);
  ASSERT_EQ(separator_addcut(sep, o->mem, r), 0);
  lrxicon_release(o->mem, &r);
  ASSERT_EQ(lrxi_runseparators(o, n, x, o->problem), 0);
  ASSERT_EQ(node_numcuts(n), 1);
  cut *c = node_getcut(n, 0);
  EXPECT_EQ(c->refcount, 1);
  EXPECT_EQ(c->row->index, 1);
  EXPECT_EQ(f.p->numcon, 2);
  EXPECT_EQ(f.p->vars[0]->collen, 2);
  // A cut with a basic slack that is not a row of the problem only leaves
  // the list; one that is a row leaves the problem too.
  cut *loose = makecut(f.job, {1}, {1}, -1e30, 7);
  loose->row->basis = LRX_SK_BAS;
  ASSERT_EQ(node_addcut(n, o->mem, loose), 0);
  c->row->basis = LRX_SK_SUPBAS;
  ASSERT_EQ(node_purgecuts(n, o->mem, f.p), 0);
  EXPECT_EQ(node_numcuts(n), 0);
  EXPECT_EQ(f.p->numcon, 1);
  EXPECT_EQ(f.p->vars[0]->collen, 1);
  EXPECT_EQ(loose->refcount, 1);
  cut_release(o->mem, &loose);
}

TEST(CmioNodeEval, RootCutsPurgeUnlessSelectionLevelOne) {
  for (int level : {1, 0}) {
    Job f;
    f.s->cutselectionlevel = level;
    babjob *job = f.job;
    int32_t s = NODE_STATUS_UNKNOWN;
    ASSERT_EQ(opti_solvenode(f.root, job, 1, 0, 1, &s), 0);
    // A cut far from binding is held as a row of the job's problem.
    cut *c = makecut(job, {0}, {1}, -1e30, 10);
    ASSERT_EQ(node_addcut(f.root, job->mem, c), 0);
    ASSERT_EQ(opti_loadcuts(f.root, job), 0);
    ASSERT_EQ(opti_solverelax(job, 1000, 0, 0), 0);
    int32_t added = -1;
    ASSERT_EQ(opti_rootcuts(job, f.root, &added, nullptr, nullptr), 0);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(node_numcuts(f.root), level == 1 ? 1 : 0) << level;
    EXPECT_EQ(job->prob->numcon, level == 1 ? 2 : 1) << level;
    EXPECT_EQ(opti_getnumcon(job->relax), job->prob->numcon);
    EXPECT_EQ(c->refcount, level == 1 ? 3 : 1);  // ours, the node's, the job's map
    cut_release(job->mem, &c);
  }
}

}  // namespace

namespace {

// A separator whose first exec call cuts x0 <= 2 off the point x0 = 3.
int32_t cutoncce(separator *sep, babjob *job, int32_t *result) {
  TestSep *d = static_cast<TestSep *>(sep->data);
  *result = LRXI_SEPARATOR_RES_EXEC;
  if (d->execs++ > 0) return 0;
  lrxicon *r = nullptr;
  const int32_t pos[] = {0};
  const double val[] = {1};
  int32_t st = lrxicon_fromarrays(job->mem, job->prob, val, pos, 1, &r, -1e30, 2);
  if (!st) st = separator_addcut(sep, job->mem, r);
  lrxicon_release(job->mem, &r);
  return st;
}

// An integral relaxation optimum asks the separators; a new cut is attached,
// written as the job's own row and re-solved until a round adds none.
TEST(CmioNodeEval, SeparatorRoundsOnAnIntegralOptimum) {
  MioSearch f;
  f.addvar(0, 3, 1, -1);
  f.addrow({0}, {2}, -1e30, 6);
  ASSERT_EQ(f.setup(), 0);
  babjob *job = f.o->jobs[0];
  TestSep data;
  separator *sep = addsep(f.o, job->mem, job->separators, cutoncce, separator_selectcuts, &data);
  int32_t s = NODE_STATUS_UNKNOWN;
  ASSERT_EQ(opti_solvenode(f.root, job, 1, 0, 1, &s), 0);
  EXPECT_EQ(data.execs, 2);
  EXPECT_EQ(sep->calls, 2);
  EXPECT_EQ(sep->cuts->count, 0);
  ASSERT_EQ(node_numcuts(f.root), 1);
  EXPECT_EQ(node_getcut(f.root, 0)->row->index, -1);
  EXPECT_EQ(job->numcutrows, 1);
  EXPECT_EQ(opti_getnumcon(job->relax), 2);
  EXPECT_NEAR(f.root->lowerbound, -2, 1e-7);
  EXPECT_EQ(s, NODE_STATUS_INT_FEAS_CUTOFF);
  double z = 0;
  ASSERT_GT(solpool_getbest(job->pool, &z), 0);
  EXPECT_NEAR(z, -2, 1e-7);
}

// The stored basis of the search's problem for its rows and columns, the
// stored statuses of the global cuts and basic slacks for the node's cuts,
// as far as the relaxation has rows.
TEST(CmioNodeEval, RestoredBasisKeys) {
  Job f;
  babjob *job = f.job;
  f.p->vars[0]->basis = LRX_SK_UPR;
  f.p->vars[1]->basis = LRX_SK_BAS;
  f.p->cons[0]->basis = LRX_SK_LOW;
  cut *g = makecut(job, {0}, {1}, -1e30, 2);
  g->row->basis = LRX_SK_UPR;
  ASSERT_EQ(ptrarray_push(f.o->rootcuts, g), 0);  // the object's list takes our reference
  cut *k = makecut(job, {1}, {1}, -1e30, 2);
  ASSERT_EQ(node_addcut(f.root, job->mem, k), 0);
  cut_release(job->mem, &k);
  ASSERT_EQ(opti_loadcuts(f.root, job), 0);
  ASSERT_EQ(opti_getnumcon(job->relax), 3);  // the problem's row, the global cut, the node's cut
  for (int32_t i = 1; i < 3; i++) ASSERT_EQ(opti_putconkey(job->relax, LRX_SK_UNK, i), 0);
  ASSERT_EQ(opti_restorebasis(job, f.root), 0);
  std::vector<LRXint32t> skc(3), skx(2);
  ASSERT_EQ(LRX_getskc(job->relax->task, LRX_SOL_BAS, skc.data()), 0);
  ASSERT_EQ(LRX_getskx(job->relax->task, LRX_SOL_BAS, skx.data()), 0);
  EXPECT_EQ(skx, (std::vector<LRXint32t>{LRX_SK_UPR, LRX_SK_BAS}));
  EXPECT_EQ(skc, (std::vector<LRXint32t>{LRX_SK_LOW, LRX_SK_UPR, LRX_SK_BAS}));
  // The node's rows follow the global one and carry its terms.
  LRXint32t nz = 0, sub[2];
  double val[2];
  ASSERT_EQ(LRX_getarow(job->relax->task, 2, &nz, sub, val), 0);
  ASSERT_EQ(nz, 1);
  EXPECT_EQ(sub[0], 1);
  // A node without cuts: the surplus row goes.
  node_dropcuts(f.root, job->mem);
  ASSERT_EQ(opti_loadcuts(f.root, job), 0);
  EXPECT_EQ(opti_getnumcon(job->relax), 2);
}

}  // namespace

namespace {

// A relaxation that stays unknown through the whole ladder (the optimizer
// stopped after one iteration, the relaxation taken as a simplex one so
// that every rung runs): three solves, the third with ten times the cap,
// status 5, and the node keeps the restored basis.
TEST(CmioNodeEval, RetryLadderEndsUnknownWithTheRestoredBasis) {
  Job f(1);
  babjob *job = f.job;
  ASSERT_EQ(LRX_putintparam(job->relax->task, LRX_IPAR_INTPNT_MAX_ITERATIONS, 1), 0);
  // Basis identification's simplex clean-up would finish the stopped interior
  // point's basis to the optimum: without clean-up pivots it stays unknown.
  ASSERT_EQ(LRX_putintparam(job->relax->task, LRX_IPAR_BI_MAX_ITERATIONS, 0), 0);
  job->relax->ipm = 0;
  f.p->vars[0]->basis = LRX_SK_UPR;
  f.p->vars[1]->basis = LRX_SK_BAS;
  f.p->vars[2]->basis = LRX_SK_LOW;
  f.p->cons[0]->basis = LRX_SK_LOW;
  f.p->cons[1]->basis = LRX_SK_BAS;
  int32_t s = NODE_STATUS_UNKNOWN;
  ASSERT_EQ(opti_solvenode(f.root, job, 1, 0, 1, &s), 0);
  EXPECT_EQ(s, NODE_STATUS_UNKNOWN);
  EXPECT_EQ(job->prob->relaxsolsta, LRX_SOL_STA_UNKNOWN);
  EXPECT_EQ(job->roundrelaxs, 3);
  LRXint32t limit = 0;
  ASSERT_EQ(LRX_getintparam(job->relax->task, LRX_IPAR_SIM_MAX_ITERATIONS, &limit), 0);
  EXPECT_EQ(limit, 100000000);
  EXPECT_FALSE(f.root->lbvalid);
  ASSERT_NE(f.root->basis, nullptr);
  int32_t keys[3];
  nodebasis_unpack(f.root->basis->varcodes, keys, 3);
  EXPECT_EQ(keys[0], LRX_SK_UPR);
  EXPECT_EQ(keys[1], LRX_SK_BAS);
  EXPECT_EQ(keys[2], LRX_SK_LOW);
  nodebasis_unpack(f.root->basis->concodes, keys, 2);
  EXPECT_EQ(keys[0], LRX_SK_LOW);
  EXPECT_EQ(keys[1], LRX_SK_BAS);
}

}  // namespace

#include "support/probcheck.h"

namespace {

// Every failure point of writing a node's pool cut into the job's working
// problem and relaxation: status 1, the working problem consistent, no
// reference lost, and a later attempt succeeds.
TEST(CmioNodeEval, HoldingCutRowsOutOfMemory) {
  for (int fail = 1;; fail++) {
    Job f;
    babjob *job = f.job;
    cut *c = makecut(job, {0, 1}, {1, 1}, -1e30, 2);
    ASSERT_EQ(node_addcut(f.root, job->mem, c), 0);
    f.failnext(fail);
    const int32_t st = opti_loadcuts(f.root, job);
    f.fa.fail_at = 0;
    EXPECT_EQ(lyraxtest::prob_check(job->prob), "") << fail;
    EXPECT_EQ(c->refcount, 2 + (job->numcutrows > 0 ? 1 : 0)) << fail;
    EXPECT_EQ(job->prob->numcon, 1 + job->numcutrows) << fail;
    if (st) {
      ASSERT_EQ(st, 1) << fail;
      ASSERT_EQ(opti_loadcuts(f.root, job), 0);
    }
    EXPECT_EQ(job->numcutrows, 1);
    EXPECT_EQ(opti_getnumcon(job->relax), 2);
    cut_release(job->mem, &c);
    if (!st) break;
  }
}

}  // namespace

namespace {

// Rounding by locks at the relaxation point (0.5, 0.5) of two binaries: under
// x0 + x1 <= 1 both round down to a feasible point that is offered; under
// x0 + x1 = 1 the first variable has locks both ways, the rounding stops and
// the partly rounded point is rejected. At the root the rounded point goes
// through the trivial run first, whose local search lifts one binary (-1);
// elsewhere it is offered as rounded (0). A caller that does not ask whether
// the point was feasible (null) sees the same offers.
TEST(CmioNodeEval, RoundingByLocks) {
  for (int ask : {1, 0}) {
    for (int equality : {0, 1}) {
      MioSearch f;
      f.addvar(0, 1, 1, -1);
      f.addvar(0, 1, 1, -1);
      f.addrow({0, 1}, {1, 1}, equality ? 1 : -1e30, 1);
      ASSERT_EQ(f.setup(), 0);
      for (int32_t depth : {1, 0}) {
        babjob *job = f.o->jobs[0];
        job->prob->vars[0]->relaxval = job->prob->vars[1]->relaxval = 0.5;
        f.root->depth = depth;
        int32_t found = -1;
        ASSERT_EQ(sol_roundrelax(f.root, job, ask ? &found : nullptr), 0);
        f.root->depth = 0;
        double z = 1;
        const int32_t have = solpool_getbest(job->pool, &z);
        if (ask) EXPECT_EQ(found, equality ? 0 : 1) << equality;
        EXPECT_EQ(have > 0, !equality) << equality;
        if (have) EXPECT_EQ(z, depth == 1 ? 0 : -1) << depth;
      }
    }
  }
}

// Strong branching on a solved node whose variables have no history, with
// blocks whose children's optima are worked out by hand: a in 2a - s <= 1
// (cost -a + 0.6 s) sits at 1/2, its up child rises by 0.1 and its down child
// by 0.5; b in 5b - t <= 1 (cost -b + 0.3 t) sits at 1/5 and rises by 0.4 up
// and 0.2 down. The pseudocost score prefers a (1/4 against 4/25), the
// product of the rises b (0.08 against 0.05). With c in 2c <= 1 (cost -c)
// the up child of c is infeasible: c is fixed at 0 in the node, the node is
// solved again (its bound rises from -1.2 to -0.7) and b is still chosen by
// a second pass that keeps the scores the first found for a and b (their
// values stay in the same unit interval) without trying them again. With d
// in 2d = 1 both children of d are infeasible and the node closes without a
// variable. Below the root (the same node at depth 1) c is chosen as soon
// as it is tried, and nothing is fixed.
TEST(CmioNodeEval, StrongBranchingTakesTheLargestProductOfTheChildrensRises) {
  struct {
    int32_t withc, withd, depth;
    int64_t passes;  // observations per direction of a and b
  } cases[] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 0}, {1, 0, 1, 1}};
  for (const auto &cs : cases) {
    const int32_t withc = cs.withc, withd = cs.withd;
    const int32_t below = cs.depth > 0;
    MioSearch f;
    f.s->nodeoptimizer = LRX_OPTIMIZER_DUAL_SIMPLEX;
    f.addvar(0, 1, 1, withd ? 0 : -1);  // d first when present, else a
    const int32_t d = withd ? 0 : -1, a = withd ? 1 : 0;
    if (withd) f.addvar(0, 1, 1, -1);  // a
    if (withc) f.addvar(0, 1, 1, -1);  // c
    const int32_t c = withc ? a + 1 : -1, b = a + 1 + withc;
    f.addvar(0, 1, 1, -1);  // b
    f.addvar(0, 10, 0, 0.6);  // s
    f.addvar(0, 10, 0, 0.3);  // t
    f.addrow({a, b + 1}, {2, -1}, -1e30, 1);
    f.addrow({b, b + 2}, {5, -1}, -1e30, 1);
    if (withc) f.addrow({c}, {2}, -1e30, 1);
    if (withd) f.addrow({d}, {2}, 1, 1);
    ASSERT_EQ(f.setup(), 0);
    babjob *job = f.o->jobs[0];
    prob *p = job->prob;
    int32_t st = NODE_STATUS_UNKNOWN;
    ASSERT_EQ(opti_solvenode(f.root, job, 1, 0, 1, &st), 0);
    ASSERT_EQ(st, NODE_STATUS_SOLVED_TO_OPTIMALITY);
    EXPECT_NEAR(f.root->lowerbound, withc ? -1.2 : -0.7, 1e-7);
    EXPECT_NEAR(p->vars[a]->relaxval, 0.5, 1e-9);
    EXPECT_NEAR(p->vars[b]->relaxval, 0.2, 1e-9);
    job->tree->current = f.root;
    f.root->depth = cs.depth;
    var *v = nullptr;
    double x = 1e30;
    ASSERT_EQ(node_choosebranchvar(job, 0, &v, &x), 0);
    f.root->depth = 0;
    if (below) {
      ASSERT_EQ(v, p->vars[c]);
      EXPECT_EQ(p->vars[c]->ub, 1);
      EXPECT_EQ(f.root->numubchanges, 0);
      EXPECT_NEAR(f.root->lowerbound, -1.2, 1e-7);
      EXPECT_EQ(job->pseudocosts->upcount[a], 1);
      EXPECT_EQ(job->pseudocosts->upcount[b], 0);  // never tried: c ended the search
      job->tree->current = nullptr;
      continue;
    }
    if (withd) {
      EXPECT_EQ(v, nullptr);
      job->tree->current = nullptr;
      continue;
    }
    ASSERT_NE(v, nullptr) << withc;
    EXPECT_EQ(v, p->vars[b]) << withc;
    EXPECT_EQ(x, v->relaxval);
    EXPECT_NEAR(f.root->lowerbound, -0.7, 1e-7);
    // The rises per unit of distance became observations, once per variable;
    // c's infeasible child gives none.
    const pseudocost *pc = job->pseudocosts;
    ASSERT_EQ(pc->upcount[a], cs.passes);
    ASSERT_EQ(pc->downcount[a], cs.passes);
    EXPECT_NEAR(pc->upsum[a], cs.passes * 0.1 / 0.5, 1e-6);
    EXPECT_NEAR(pc->downsum[a], cs.passes * 0.5 / 0.5, 1e-6);
    ASSERT_EQ(pc->upcount[b], cs.passes);
    EXPECT_NEAR(pc->upsum[b], cs.passes * 0.4 / 0.8, 1e-6);
    EXPECT_NEAR(pc->downsum[b], cs.passes * 0.2 / 0.2, 1e-6);
    if (withc) {
      EXPECT_EQ(pc->upcount[c], 0);
      EXPECT_EQ(p->vars[c]->ub, 0);
      EXPECT_NEAR(p->vars[c]->relaxval, 0, 1e-9);
      // The fix is the node's own change, so its descendants keep it.
      ASSERT_EQ(f.root->numubchanges, 1);
      EXPECT_EQ(f.root->ubchanges[0].var, c);
      EXPECT_EQ(f.root->ubchanges[0].oldval, 1);
      EXPECT_EQ(f.root->ubchanges[0].newval, 0);
    } else {
      EXPECT_EQ(f.root->numubchanges, 0);
    }
    // The relaxation holds the node's bounds again, and the working problem's
    // values are the node's.
    for (int32_t j = 0; j < p->numvar; j++) {
      LRXint32t bk = 0;
      double lo = 0, up = 0;
      ASSERT_EQ(LRX_getvarbound(job->relax->task, j, &bk, &lo, &up), 0);
      EXPECT_EQ(lo, p->vars[j]->lb) << j;
      EXPECT_EQ(up, p->vars[j]->ub) << j;
    }
    EXPECT_NEAR(p->vars[a]->relaxval, 0.5, 1e-9);
    job->tree->current = nullptr;
  }
}

}  // namespace
