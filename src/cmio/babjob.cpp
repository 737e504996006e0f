// A job's round: processing nodes from its store (select, take, evaluate,
// branch or finish), the exchange of nodes with the global queue between
// rounds, the folding of the jobs' findings into the MIO object, and the
// root node step.
#include "cmio/babjob.h"

#include "cmio/buffer.h"
#include "cmio/cutgen.h"
#include "cmio/heur.h"
#include "cmio/lrxi.h"
#include "cmio/lrxicon.h"
#include "cmio/lrxisearch.h"
#include "cmio/node.h"
#include "cmio/nodesel.h"
#include "cmio/nodesolve.h"
#include "cmio/pseudocost.h"
#include "cmio/solpool.h"
#include "cmio/timer.h"

namespace {

// Every row's activities computed afresh from the bounds.
void recomputeactivities(prob *p) {
  for (int32_t i = 0; i < p->numcon; i++) lrxicon_computeactivities(p->cons[i]);
}

// Ends a deferral of the activity bookkeeping that failed before the rows
// were recomputed. Returns code.
int32_t catchup(prob *p, int32_t code) {
  if (p->deferact) {
    p->deferact = 0;
    recomputeactivities(p);
  }
  return code;
}

}  // namespace

int32_t node_evaluate(node *n, babjob *job, int32_t usecutoff, int32_t *status) {
  *status = NODE_STATUS_UNKNOWN;
  job->evaluations++;
  const set *s = job->owner->settings;
  prob *p = job->prob;
  tree *t = job->tree;
  int32_t st = 0;
  // Node propagation computes every row's activities afresh and marks every
  // row changed, so while no handler listens the bound moves on the way to
  // the node leave the rows alone; on a failure the activities are brought
  // up to date before the error goes back.
  p->deferact = s->nodepropagate && eventdispatcher_numhandlers(p->events, EVENT_KIND_CONCHANGED) == 0 ? 1 : 0;
  if (t->last) {
    const node *a = n;
    while (a && !a->jobmarks[job->index]) a = a->parent;
    st = node_undopath(t->last, p, a, job->index, 1);
    if (!st) st = node_applypath(a, job->mem->scratch, p, n, job->index, 1);
  } else {
    st = node_applypath(nullptr, job->mem->scratch, p, n, job->index, 1);
  }
  if (st) return catchup(p, st);
  buffer *b = job->mem->scratch;
  double *lb = nullptr, *ub = nullptr;
  const uint64_t bytes = (uint64_t)(p->numvar + 1) * sizeof(double);
  if (BUFFER_GET(b, lb, bytes, 0)) return catchup(p, 1);
  if (BUFFER_GET(b, ub, bytes, 0)) {
    BUFFER_RELEASE(b, lb, 0);
    return catchup(p, 1);
  }
  prob_getbounds(p, lb, ub);
  st = node_applybranchbound(n, p);
  if (st) catchup(p, st);
  p->deferact = 0;
  int32_t infeasible = 0;
  if (!st && s->nodepropagate) {
    st = node_propagate(s, p, &infeasible);
    // A propagation that failed may not have reached the recomputation.
    if (st) recomputeactivities(p);
  }
  if (!st && infeasible) *status = NODE_STATUS_INFEASIBLE;
  if (!st && *status == NODE_STATUS_UNKNOWN)
    st = opti_solvenode(n, job, 1, s->heuristiclevel > 0, usecutoff, status);
  double z = 0;
  if (!st && *status == NODE_STATUS_SOLVED_TO_OPTIMALITY && s->nodetighten && solpool_getbest(job->pool, &z) > 0)
    st = node_redcosttighten(job->mem, s, p, job->relax, z);
  if (!st) st = node_recordchanges(job->mem, p, n, lb, ub);
  BUFFER_RELEASE(b, ub, 0);
  BUFFER_RELEASE(b, lb, 0);
  return st;
}

int32_t node_process(babjob *job) {
  lrxi_mutexpair *mx = job->owner->mutexes;
  tree *t = job->tree;
  node *n = nullptr;
  int32_t st = nodesel_select(job->selector, job->mem, job, &n);
  if (st) return st;
  if (!n) return MIO_STATUS_INTERNAL;  // open nodes the selector does not see
  st = tree_takenode(t, n);
  if (st) {
    tree_removenode(t, n);
    t->current = nullptr;
    node_discard(&n, job->mem, mx);
    return st;
  }
  int32_t s = NODE_STATUS_UNKNOWN;
  st = node_evaluate(n, job, 1, &s);
  if (st) {
    t->current = nullptr;
    node_discard(&n, job->mem, mx);
    return st;
  }
  job->roundnodes++;
  int32_t finished = s == NODE_STATUS_INFEASIBLE || s == NODE_STATUS_OBJ_CUTOFF || s == NODE_STATUS_INT_FEAS_CUTOFF;
  if (!finished) {
    var *v = nullptr;
    double value = 1e30;
    st = node_choosebranchvar(job, s, &v, &value);
    if (st) {
      // The node leaves as finished so that its store still releases it.
      tree_finishnode(t, job->mem, mx, n, 1);
      return st;
    }
    if (v) {
      st = node_branch(job, n, v, value);
      if (st) {
        t->current = nullptr;
        return st;
      }
    } else {
      finished = 1;
    }
  }
  tree_finishnode(t, job->mem, mx, n, finished);
  return 0;
}

int32_t babjob_loop(babjob *job) {
  job->roundstatus = 0;
  const set *s = job->owner->settings;
  if (s->heuristiclevel >= 3 && (job->roundstatus = babjob_runheuristic(job))) return job->roundstatus;
  if (tree_numopen(job->tree) == 0) return 0;
  while (job->roundstatus == 0 && job->roundnodes < job->nodebudget && job->evaluations < s->jobevallimit) {
    job->roundstatus = node_process(job);
    if (tree_numopen(job->tree) == 0) break;
  }
  return job->roundstatus;
}

void babjob_runround(int32_t, int32_t first, int32_t end, void *data) {
  babjob **jobs = static_cast<babjob **>(data);
  for (int32_t i = first; i < end; i++) jobs[i]->roundstatus = babjob_loop(jobs[i]);
}

int32_t lrxi_reclaimnodes(lrxi *o) {
  for (int32_t j = 0; j < o->numjobs; j++) {
    nodepqueue *q = o->jobs[j]->tree->queue;
    while (nodepqueue_count(q) > 0) {
      node *n = nodepqueue_poptop(q, 0);
      if (nodepqueue_push(o->queue, n)) {
        node_discard(&n, o->mem, o->mutexes);
        return 1;
      }
    }
  }
  return 0;
}

int32_t lrxi_distributenodes(lrxi *o, int64_t visits) {
  nodepqueue *g = o->queue;
  int32_t i = 0;
  while (nodepqueue_count(g) > 0 && i < visits) {
    babjob *job = o->jobs[i % o->numjobs];
    i++;
    for (int32_t k = 0; k < 3 && nodepqueue_count(g) > 0; k++) {
      if (!nodepqueue_hasorder(g, k)) continue;
      node *n = nodepqueue_poptop(g, k);
      if (nodepqueue_push(job->tree->queue, n)) {
        node_discard(&n, o->mem, o->mutexes);
        return 1;
      }
    }
  }
  for (int32_t b = 0; b < o->numjobs && i < o->numjobs; b++) {
    tree *t = o->jobs[b]->tree;
    if (tree_numkept(t) == 0) continue;
    const int32_t st = tree_flushkept(t, o->jobs[i]->tree->queue);
    if (st) return st;
    i++;
  }
  return 0;
}

void babjob_resetstats(babjob *job) {
  job->roundnodes = 0;
  job->evaluations = 0;
  job->heurcharge = 0;
  job->roundrelaxs = 0;
  job->dualiters = 0;
  job->primaliters = 0;
  job->intpntiters = 0;
}

void babjob_addstats(const babjob *job, lrxi_counters *c) {
  c->roundnodes += job->roundnodes;
  c->ownnodes += job->roundnodes;
  c->nodes += job->roundnodes;
  c->roundevals += job->evaluations;
  c->evals += job->evaluations;
  c->roundheurcharge += job->heurcharge;
  c->heurcharge += job->heurcharge;
  c->roundrelaxs += job->roundrelaxs;
  c->ownrelaxs += job->roundrelaxs;
  c->relaxs += job->roundrelaxs;
  // Kept in 64 bits: the iteration cap is an average over all of them.
  c->rounddualiters += job->dualiters;
  c->owndualiters += job->dualiters;
  c->dualiters += job->dualiters;
  c->roundprimaliters += job->primaliters;
  c->ownprimaliters += job->primaliters;
  c->primaliters += job->primaliters;
  c->roundintpntiters += job->intpntiters;
  c->intpntiters += job->intpntiters;
}

int32_t lrxi_syncround(lrxi *o) {
  lrxi_counters *c = o->stats->counters;
  c->roundnodes = c->roundevals = c->roundheurcharge = c->roundrelaxs = 0;
  c->rounddualiters = c->roundprimaliters = c->roundintpntiters = 0;
  for (int32_t j = 0; j < o->numjobs; j++) {
    babjob *job = o->jobs[j];
    if (job->pool) {
      const int32_t st = solpool_flush(job->pool, o->mem, o->problem, o->pool);
      if (st) return st;
    }
    if (job->pseudocosts && job->pseudocosts->shared) pseudocost_merge(job->pseudocosts, o->problem);
    cutpool *own = job->cutpool;
    while (own && own->parent && own->cuts->count > 0) {
      cut *k = static_cast<cut *>(ptrarray_pop(own->cuts));
      if (ptrarray_push(own->parent->cuts, k)) cut_release(o->mem, &k);
    }
    babjob_addstats(job, c);
    babjob_resetstats(job);
  }
  heur_syncsuccesses(o->jobs, o->numjobs);
  return 0;
}

int32_t lrxi_itercap(const lrxi *o) {
  const set *s = o->settings;
  const lrxi_counters *c = o->stats->counters;
  if (c->ownrelaxs <= 100) return s->initialiterationcap;
  const int64_t average = (c->owndualiters + c->ownprimaliters) / c->ownrelaxs;
  const int64_t cap = average * s->iterationcapfactor;
  if (cap > INT32_MAX) return INT32_MAX;
  return cap > s->miniterationcap ? (int32_t)cap : s->miniterationcap;
}

int32_t lrxi_rootopen(int32_t s) {
  return s != NODE_STATUS_INFEASIBLE && s != NODE_STATUS_OBJ_CUTOFF && s != NODE_STATUS_INT_FEAS_CUTOFF &&
         s != NODE_STATUS_INFEASIBLE_OR_UNBOUNDED;
}

int32_t lrxi_solveroot(lrxi *o, int32_t flag, node *root) {
  timer *t = nullptr;
  if (timer_create(o->mem, &t)) return 1;
  timer_start(t);
  babjob *job = o->jobs[0];
  int32_t s = NODE_STATUS_UNKNOWN;
  int32_t st = node_evaluate(root, job, flag, &s);
  if (!st) st = lrxi_syncround(o);
  // The start solution and the root heuristics, then the cut rounds (with the
  // heuristics once more after them when they added cuts).
  if (!st && lrxi_rootopen(s)) st = lrxi_rootstart(o);
  if (!st) st = lrxi_rootcutstep(o, root, flag, &s);
  if (!st) st = lrxi_raiseevent(o, 0);
  if (!st) {
    if (s == NODE_STATUS_INFEASIBLE) {
      st = MIO_STATUS_INFEASIBLE;
    } else if (s == NODE_STATUS_OBJ_CUTOFF || s == NODE_STATUS_INT_FEAS_CUTOFF) {
      tree_clearlists(job->tree, job->mem, o->mutexes);
      st = MIO_STATUS_ABS_GAP;
    } else if (s == NODE_STATUS_INFEASIBLE_OR_UNBOUNDED) {
      st = MIO_STATUS_INFEASIBLE_OR_UNBOUNDED;
    }
  }
  o->stats->times->rootoptimizer += timer_elapsed(t);
  timer_free(o->mem, &t);
  return st;
}
