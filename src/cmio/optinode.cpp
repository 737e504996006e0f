// The node relaxation solve: bounds, cuts and the parent's basis into the
// job's relaxation, the solve with its retry ladder, the cut loops, and the
// node status with its side effects.
#include <cmath>

#include "cmio/heur_trivial.h"
#include "cmio/lrxi.h"
#include "cmio/lrxicon.h"
#include "cmio/lrxiconnum.h"
#include "cmio/nodesolve.h"
#include "cmio/opti.h"
#include "cmio/pseudocost.h"
#include "cmio/solpool.h"
#include "cmio/var.h"

#define TRYST(call)       \
  do {                    \
    int32_t st_ = (call); \
    if (st_) return st_;  \
  } while (0)

int32_t node_iscutoff(const node *n, babjob *job) {
  double z = 0, cutoff = 0;
  if (!job->pool || solpool_getbest(job->pool, &z) <= 0 || !n->lbvalid) return 0;
  if (sol_cutoff(job->mem, job->owner->settings, job->prob, &cutoff, z)) cutoff = z;
  return n->lowerbound >= cutoff ? 1 : 0;
}

int32_t opti_needsretry(int32_t solsta, int32_t response) {
  return solsta == LRX_SOL_STA_UNKNOWN || response == LRX_RES_TRM_MAX_ITERATIONS;
}

int32_t opti_solverelax(babjob *job, int32_t limit, int32_t secondchance, int32_t usecutoff) {
  opti_relax *r = job->relax;
  TRYST(opti_setitlimit(r, limit));
  job->roundrelaxs++;
  double z = 0;
  if (!usecutoff)
    TRYST(opti_clearobjcut(r));
  else if (job->pool && solpool_getbest(job->pool, &z) > 0)
    TRYST(opti_setobjcut(r, z));
  TRYST(secondchance ? opti_reoptimize(r) : opti_optimize(r));
  int32_t d = 0, p = 0, i = 0;
  TRYST(opti_getdsimiters(r, &d));
  TRYST(opti_getpsimiters(r, &p));
  TRYST(opti_getipmiters(r, &i));
  job->dualiters += d;
  job->primaliters += p;
  job->intpntiters += i;
  job->evaluations += (int64_t)d + p + i + 20;
  return opti_storerelaxsol(job->prob, r);
}

int32_t opti_restorebasis(babjob *job, node *n) {
  opti_relax *r = job->relax;
  const prob *mp = job->owner->problem;
  if (mp->numcone > 0) return 0;
  for (int32_t j = 0; j < mp->numvar; j++) TRYST(opti_putvarkey(r, mp->vars[j]->basis, j));
  for (int32_t i = 0; i < mp->numcon; i++) TRYST(opti_putconkey(r, mp->cons[i]->basis, i));
  const int32_t nc = opti_getnumcon(r);
  int32_t i = mp->numcon;
  const ptrarray *g = job->owner->rootcuts;
  for (int32_t k = 0; g && k < g->count && i < nc; k++, i++)
    TRYST(opti_putconkey(r, static_cast<const cut *>(g->entries[k])->row->basis, i));
  for (int32_t k = 0; k < node_numcuts(n) && i < nc; k++, i++) TRYST(opti_putconkey(r, LRX_SK_BAS, i));
  return 0;
}

int32_t opti_savenodebasis(mem *m, node *n, opti_relax *r) {
  int32_t def = 0;
  TRYST(opti_basisdefined(r, &def));
  if (!def) return 0;
  if (!n->basis) TRYST(nodebasis_create(m, &n->basis));
  return nodebasis_store(n->basis, m, r);
}

// The node's basis record replaced by the relaxation's basis.
static int32_t replacebasis(node *n, babjob *job) {
  nodebasis_release(&n->basis, job->mem, job->owner->mutexes);
  return opti_savenodebasis(job->mem, n, job->relax);
}

int32_t opti_solvenoderelax(node *n, babjob *job, int32_t usecutoff, int32_t oaoff) {
  const set *s = job->owner->settings;
  opti_relax *r = job->relax;
  prob *p = job->prob;
  const int32_t linearized = !oaoff && p->numcone > 0;
  if (linearized) TRYST(opti_setnodeparams(r, s, 0));
  const int32_t cap = job->itercap;
  int32_t st = opti_solverelax(job, cap, 0, usecutoff);
  if (!st && opti_needsretry(p->relaxsolsta, r->lastresponse)) st = opti_solverelax(job, cap, 1, usecutoff);
  if (!st && !r->ipm && opti_needsretry(p->relaxsolsta, r->lastresponse)) {
    st = opti_restorebasis(job, n);
    if (!st) st = opti_solverelax(job, opti_retrylimit(cap), 1, usecutoff);
    if (!st && opti_needsretry(p->relaxsolsta, r->lastresponse)) {
      st = opti_restorebasis(job, n);
      if (!st) st = replacebasis(n, job);
    }
  }
  if (!st && (p->relaxsolsta == LRX_SOL_STA_OPTIMAL || p->relaxsolsta == LRX_SOL_STA_DUAL_FEAS)) {
    double bound = 0;
    st = opti_getbound(r, &bound);
    if (!st) {
      const node *q = n->parent;
      if (q && q->lbvalid && bound <= q->lowerbound) bound = q->lowerbound;
      n->lowerbound = bound;
      n->lbvalid = 1;
    }
  }
  if (linearized) {
    const int32_t back = opti_setnodeparams(r, s, 1);
    if (!st) st = back;
  }
  return st;
}

int32_t opti_loadcuts(node *n, babjob *job) {
  opti_relax *r = job->relax;
  prob *p = job->prob;
  const ptrarray *g = job->owner->rootcuts;
  const int32_t ng = g ? g->count : 0;
  const int32_t nk = node_numcuts(n);
  if (ng > 0) {
    const int32_t target = p->numcon + ng + nk;
    int32_t have = opti_getnumcon(r);
    const int32_t first = have < p->numcon + ng ? (have > p->numcon ? have : p->numcon) : p->numcon + ng;
    for (; have > target; have--) {
      const int32_t last = have - 1;
      TRYST(opti_removecons(r, &last, 1));
    }
    if (have < target) TRYST(opti_appendcons(r, target - have));
    // Global rows missing from the task are written once; node rows every time.
    for (int32_t i = first; i < target; i++) {
      const lrxicon *row = i < p->numcon + ng ? static_cast<const cut *>(g->entries[i - p->numcon])->row
                                              : node_getcut(n, i - p->numcon - ng)->row;
      TRYST(opti_putrow(r, i, row->len, row->var, row->val));
      TRYST(opti_putconbound(r, i, row->lb, row->ub));
    }
    return 0;
  }
  int32_t added = 0;
  for (int32_t k = 0; k < nk; k++) {
    int32_t one = 0;
    TRYST(babjob_holdcut(job, node_getcut(n, k), &one));
    added |= one;
  }
  // The rows only change when a cut row came in; the bounds are written by the caller.
  if (!added && opti_getnumcon(r) == p->numcon) return 0;
  return opti_loadprob(p, job->mem, r, 0, 0);
}

int32_t opti_nodestatus(int32_t solsta, int32_t prosta, int32_t certok, int32_t cutoff, int32_t objrange,
                        int32_t preset) {
  switch (solsta) {
    case LRX_SOL_STA_OPTIMAL: return -1;
    case LRX_SOL_STA_DUAL_FEAS: return cutoff || objrange ? NODE_STATUS_OBJ_CUTOFF : preset;
    // A certificate the check calls weak proves nothing: the node is
    // branched by the fallback rule rather than pruned.
    case LRX_SOL_STA_PRIM_INFEAS_CER: return certok ? NODE_STATUS_INFEASIBLE : preset;
    case LRX_SOL_STA_DUAL_INFEAS_CER:
      if (prosta == LRX_PRO_STA_PRIM_AND_DUAL_INFEAS) return NODE_STATUS_INFEASIBLE;
      if (prosta == LRX_PRO_STA_DUAL_INFEAS) return NODE_STATUS_INFEASIBLE_OR_UNBOUNDED;
      return NODE_STATUS_UNKNOWN;
    default: return preset;
  }
}

// opti_decidenode, with the node's pseudocost observation taken when
// `observe` is 1.
static int32_t decide(node *n, babjob *job, int32_t heuristics, int32_t observe, int32_t *status) {
  prob *p = job->prob;
  opti_relax *r = job->relax;
  const int32_t sta = p->relaxsolsta;
  if (sta == LRX_SOL_STA_OPTIMAL || sta == LRX_SOL_STA_DUAL_FEAS) {
    if (sta == LRX_SOL_STA_OPTIMAL) {
      *status = NODE_STATUS_SOLVED_TO_OPTIMALITY;
      if (job->pseudocosts) pseudocost_estimate(p, job->pseudocosts, n);
    }
    TRYST(replacebasis(n, job));
    if (observe) pseudocost_updatenode(n, job);
  }
  int32_t certok = 0;
  if (sta == LRX_SOL_STA_PRIM_INFEAS_CER) TRYST(opti_infeascertok(r, &certok));
  const int32_t cutoff = node_iscutoff(n, job);
  const int32_t decided = opti_nodestatus(sta, p->relaxprosta, certok, cutoff,
                                          r->lastresponse == LRX_RES_TRM_OBJECTIVE_RANGE, *status);
  if (decided >= 0) {
    *status = decided;
    return 0;
  }
  if (cutoff) {
    *status = NODE_STATUS_OBJ_CUTOFF;
    return 0;
  }
  int32_t found = 0;
  TRYST(sol_checkintegral(job, &found));
  if (found) {
    *status = NODE_STATUS_INT_FEAS_CUTOFF;
    return 0;
  }
  if (heuristics) TRYST(sol_roundrelax(n, job, nullptr));
  if (node_iscutoff(n, job)) *status = NODE_STATUS_OBJ_CUTOFF;
  return 0;
}

int32_t opti_decidenode(node *n, babjob *job, int32_t heuristics, int32_t *status) {
  return decide(n, job, heuristics, 1, status);
}

int32_t opti_redecidenode(node *n, babjob *job, int32_t *status) {
  *status = NODE_STATUS_UNKNOWN;
  return decide(n, job, 0, 0, status);
}

// Under outer approximation the cuts may run out before an integral point
// satisfies its cones: such a node is solved once more with its cones, so that
// no cone-infeasible point is submitted as a solution. The test is a hundred
// times stricter than the feasibility tolerance: a point the cuts leave at the
// tolerance's distance from a cone still moves the objective by about as much.
static int32_t solvewithcones(node *n, babjob *job, int32_t usecutoff) {
  prob *p = job->prob;
  const set *s = job->owner->settings;
  if (s->conicouterapprox == 0 || p->numcone == 0 || p->relaxsolsta != LRX_SOL_STA_OPTIMAL) return 0;
  sol *x = nullptr;
  if (sol_create(job->mem, p, &x, SOL_FROM_RELAX)) return 1;
  const int32_t again = sol_isintegral(x, s, p) && sol_maxconeviol(x, p) > 1e-2 * s->feastol;
  sol_free(job->mem, &x);
  return again ? opti_solvenoderelax(n, job, usecutoff, 1) : 0;
}

int32_t opti_solvenode(node *n, babjob *job, int32_t loadbasis, int32_t heuristics, int32_t usecutoff,
                       int32_t *status) {
  if (node_iscutoff(n, job)) {
    *status = NODE_STATUS_OBJ_CUTOFF;
    return 0;
  }
  prob *p = job->prob;
  opti_relax *r = job->relax;
  TRYST(opti_putvarbounds(r, p->vars, p->numvar));
  TRYST(opti_loadcuts(n, job));
  if (loadbasis && n->basis) TRYST(nodebasis_load(n, job->mem, r));
  TRYST(opti_solvenoderelax(n, job, usecutoff, job->owner->settings->conicouterapprox == 0));
  if (!node_iscutoff(n, job)) TRYST(sol_separatepool(n, job));
  if (!node_iscutoff(n, job)) TRYST(node_separate(n, job));
  if (!node_iscutoff(n, job)) TRYST(solvewithcones(n, job, usecutoff));
  return opti_decidenode(n, job, heuristics, status);
}

// A relaxation point whose integers are integral only within the integrality
// tolerance lets its continuous values draw on their fractional parts, so that
// its objective can lie below that of every integer point (a sum of squares
// ended 2e-6 relative below its optimum with an integer at 1.000004). Such a
// point gives way to the relaxation's optimum with every integer that is not
// implied fixed at its rounded value (with the cones, under outer
// approximation); *fixed is that point, or none when every integer was exact to
// 1e-9 or the fixed solve was not optimal. The relaxation's bounds, values and
// status are restored.
static int32_t solvefixedintegers(babjob *job, const sol *s, sol **fixed) {
  *fixed = nullptr;
  prob *p = job->prob;
  opti_relax *r = job->relax;
  const int32_t k = p->numint - p->numimplint;
  int32_t exact = 1;
  for (int32_t j = 0; j < k && exact; j++) exact = value_intdist(sol_getvalue(s, p->vars[j])) <= 1e-9;
  if (exact) return 0;
  const int32_t solsta = p->relaxsolsta, prosta = p->relaxprosta;
  int32_t st = 0;
  for (int32_t j = 0; j < k && !st; j++) {
    const double v = std::floor(sol_getvalue(s, p->vars[j]) + 0.5);
    st = opti_putvarbound(r, j, v, v);
  }
  if (!st) st = opti_solverelax(job, job->itercap, 0, 0);
  if (!st && p->relaxsolsta == LRX_SOL_STA_OPTIMAL) st = sol_create(job->mem, p, fixed, SOL_FROM_RELAX);
  for (int32_t j = 0; j < k; j++) {
    const int32_t back = opti_putvarbound(r, j, p->vars[j]->lb, p->vars[j]->ub);
    if (!st) st = back;
  }
  for (int32_t j = 0; j < p->numvar; j++) p->vars[j]->relaxval = sol_getvalue(s, p->vars[j]);
  p->relaxsolsta = solsta;
  p->relaxprosta = prosta;
  if (st) sol_free(job->mem, fixed);
  return st;
}

int32_t sol_checkintegral(babjob *job, int32_t *found) {
  *found = 0;
  prob *p = job->prob;
  sol *s = nullptr, *fixed = nullptr;
  if (sol_create(job->mem, p, &s, SOL_FROM_RELAX)) return 1;
  int32_t st = 0;
  if (sol_isintegral(s, job->owner->settings, p)) {
    st = solvefixedintegers(job, s, &fixed);
    if (!st) st = solpool_offer(job->pool, job->mem, p, fixed ? fixed : s);
    *found = st == 0;
  }
  sol_free(job->mem, &fixed);
  sol_free(job->mem, &s);
  return st;
}

int32_t sol_roundrelax(node *n, babjob *job, int32_t *found) {
  if (found) *found = 0;
  const set *st = job->owner->settings;
  const prob *mp = job->owner->problem;
  sol *s = nullptr;
  if (sol_create(job->mem, job->prob, &s, SOL_FROM_RELAX)) return 1;
  int32_t res = 0;
  // At the root the rounded point goes through the trivial repair and local search first.
  if (sol_roundintbylocks(s, st, job->prob) && n && n->depth == 0) {
    int64_t seed = st->seed;
    uint64_t work = 0;
    res = heur_trivial_run(job->mem, job->mem->scratch, st, job->prob, job->pool, s, "heur_trivial(varlock_round)",
                           &seed, &work);
    if (res) {
      sol_free(job->mem, &s);
      return res;
    }
  }
  // Only a point better than the incumbent goes to the pool: without a
  // caller that asks whether the point was feasible, the objective (one pass
  // over the values) is compared before the feasibility test reads every row.
  double z = 0;
  const bool better = !solpool_getbest(job->pool, &z) || z > sol_objectiveof(s, mp);
  if ((better || found) && sol_isfeasible(s, st, mp)) {
    if (better) {
      res = solpool_offer(job->pool, job->mem, mp, s);
      if (found) *found = res == 0;
    } else {
      *found = 1;
    }
  }
  sol_free(job->mem, &s);
  return res;
}
