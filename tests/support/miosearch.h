// A branch-and-bound harness over the search's own pieces: an MIO object
// with its jobs over a problem model, relaxations on the interior-point
// optimizer, the root node evaluated by the root step and rounds of the job
// loop with the synchronisation between them.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cmio/babjob.h"
#include "cmio/lrxi.h"
#include "cmio/noderec.h"
#include "cmio/opti.h"
#include "cmio/pseudocost.h"
#include "cmio/solpool.h"
#include "support/cmiofix.h"
#include "support/testtask.h"

namespace lyraxtest {

struct MioSearch : MioModel {
  TestTask t;
  opti_relaxenv *e = nullptr;
  lrxi *o = nullptr;
  node *root = nullptr;
  int32_t status = 0;  // the search status at the end
  int64_t rounds = 0;

  explicit MioSearch(int32_t jobs = 1) {
    EXPECT_EQ(opti_readparams(t.task, s), 0);
    s->numthreads = jobs;
    s->rootoptimizer = LRX_OPTIMIZER_INTPNT;
    s->nodeoptimizer = LRX_OPTIMIZER_INTPNT;
    EXPECT_EQ(opti_makerelaxenv(m, s, t.env, &e), 0);
  }
  ~MioSearch() {
    fa.fail_at = 0;
    lrxi_free(&o);
    opti_freerelaxenv(m, &e);
  }
  // The model of a shared file in place of the fixture's problem.
  int32_t read(const std::string &path) {
    LRX_putintparam(t.task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
    if (LRX_readdata(t.task, path.c_str()) != 0) return -1;
    prob_free(m, &p);
    return miomain_loadproblem(m, s, t.task, &p);
  }
  // Integer variables first (non-implied, then implied), as the search expects.
  void ordertypes() {
    int32_t k = 0;
    for (int32_t want : {1, 2})
      for (int32_t j = 0; j < p->numvar; j++)
        if (p->vars[j]->type == want) prob_swapvars(p, j, k++);
    prob_countinttypes(p);
  }
  // The object, its jobs' relaxations and copies, and the root node in job 0's queue.
  int32_t setup() {
    ordertypes();
    int32_t st = lrxi_create(m, sys, nullptr, nullptr, s, &o);
    if (st) return st;
    o->problem = p;
    o->relaxenv = e;
    if ((st = pseudocost_create(m, p, &o->pseudocosts, nullptr))) return st;
    if ((st = opti_setupjobs(o))) return st;
    if ((st = prob_setupjobs(o))) return st;
    if ((st = node_create(m, o->mutexes, &root, nullptr, nullptr, -1, 0, o->numjobs))) return st;
    if (nodepqueue_push(o->jobs[0]->tree->queue, root)) {
      node_discard(&root, m, o->mutexes);
      return 1;
    }
    return 0;
  }
  // One round: reclaim, deal out, run every job on the pool, synchronise.
  int32_t round(int64_t &peak) {
    const int64_t open = lrxi_numopennodes(o);
    const int64_t share = std::max<int64_t>(1, open / o->numjobs);
    int32_t st = lrxi_reclaimnodes(o);
    if (st) return st;
    const int64_t allowance = std::min<int64_t>(2 * peak + 1, share);
    if ((st = lrxi_distributenodes(o, o->numjobs * allowance))) return st;
    rounds++;
    const int32_t cap = lrxi_itercap(o);
    for (int32_t j = 0; j < o->numjobs; j++) {
      o->jobs[j]->itercap = cap;
      o->jobs[j]->nodebudget = share;
    }
    threading_run(o->threads, babjob_runround, o->jobs, 0, o->numjobs);
    peak = 0;
    for (int32_t j = 0; j < o->numjobs; j++) {
      if (o->jobs[j]->roundstatus) return o->jobs[j]->roundstatus;
      peak = std::max<int64_t>(peak, o->jobs[j]->roundnodes);
    }
    return lrxi_syncround(o);
  }
  // The root step, then rounds until no node is open or the node limit is passed.
  int32_t solve(int64_t nodelimit = -1) {
    int32_t st = setup();
    if (!st) st = lrxi_solveroot(o, 1, root);
    int64_t peak = 1000000;
    while (!st && lrxi_numopennodes(o) > 0) {
      if (nodelimit >= 0 && o->stats->counters->nodes >= nodelimit) break;
      st = round(peak);
    }
    return status = st;
  }
  // The incumbent's objective (1e300 without one).
  double best() const {
    double z = 1e300;
    return solpool_getbest(o->pool, &z) > 0 ? z : 1e300;
  }
};

}  // namespace lyraxtest
