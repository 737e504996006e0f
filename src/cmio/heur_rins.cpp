// RINS: eligibility, the node relaxation on a copy, the fixing from the
// incumbent and the sub-MIP with its bookkeeping.
#include "cmio/heur_rins.h"

#include <algorithm>
#include <cmath>

#include "cmio/lrxi.h"
#include "cmio/lrxicon.h"
#include "cmio/lrxisearch.h"
#include "cmio/noderec.h"
#include "cmio/opti.h"
#include "cmio/optistart.h"
#include "cmio/solpool.h"
#include "cmio/var.h"

// Runs one RINS attempt at a time and keeps the record that decides when the next may start.
// heur_rins_run picks an open node and needs a solution in the main pool; runsteps then builds a
// copy of the problem, solves the node's relaxation on it, fixes variables and hands the rest to a
// sub-MIP. The outcome updates fails and work in the state, which heur_rins_eligible reads on the
// next call. Whatever a run builds is held in one parts record and released on success and failure
// alike.
int32_t heur_rins_create(mem *m, heur_rins_state **out) {
  *out = nullptr;
  heur_rins_state *r = nullptr;
  if (MEM_ALLOCARRAY(m, r, 1)) return 1;
  r->minimprove = 1e-6;
  *out = r;
  return 0;
}

void heur_rins_free(mem *m, heur_rins_state **ps) {
  if (ps && *ps) MEM_FREE(m, *ps);
}

// The work spent so far must not exceed rinsworkfraction of the main search's evaluations. Rounds
// divisible by 10 pass; the first ten rounds pass too while fails is 0, so round 7 is refused
// after one failure but round 20 is not.
int32_t heur_rins_eligible(const heur_rins_state *r, const lrxi_stats *st, const set *s) {
  const int64_t rounds = st->counters->rounds;
  if (s->rinsmaxnodes <= 0) return 0;
  if (s->rinsworkfraction * (double)st->counters->evals < (double)r->work) return 0;
  if (rounds % 10 != 0 && !(rounds <= 10 && r->fails == 0)) return 0;
  return r->fails < s->rinsfailurelimit && s->heuristiclevel > 1;
}

int32_t heur_rins_improves(const heur_rins_state *r, double w, double g) {
  // Positive only when g is below w. The divisor is at least 1, so small objectives are compared
  // absolutely: w 0.5 and g 0.4 give 0.1, while w 200 and g 199 give 0.005.
  return (w - g) / std::max(std::max(1.0, std::fabs(w)), std::fabs(g)) > r->minimprove;
}

namespace {

int32_t addrow(mem *m, prob *sub, const lrxicon *row) {
  lrxicon *r = nullptr;
  int32_t st = lrxicon_fromarrays(m, sub, row->val, row->var, row->len, &r, row->lb, row->ub);
  if (st) return st;
  st = prob_addcon(sub, r, nullptr);
  if (!st) st = lrxicon_activate(r, m);
  // Reached after a failed add or activation too, so the local reference is dropped on either
  // path.
  lrxicon_release(m, &r);
  return st;
}

// The node's bounds (by position) written into the sub-problem's records.
int32_t setbounds(prob *sub, const double *lb, const double *ub) {
  for (int32_t j = 0; j < sub->numvar; j++) {
    var *v = sub->vars[j];
    int32_t st = 0;
    if (v->lb != lb[j] && (st = var_setlb(v, lb[j]))) return st;
    if (v->ub != ub[j] && (st = var_setub(v, ub[j]))) return st;
  }
  return 0;
}

// The null initial values let freeparts run after an exit from any step of runsteps.
struct parts {
  set *subset = nullptr;
  lrxi *sub = nullptr;
  prob *subprob = nullptr;
  opti_relax *relax = nullptr;
  double *lb = nullptr, *ub = nullptr, *baselb = nullptr, *baseub = nullptr;
};

void freeparts(mem *m, parts &x) {
  // The sub-problem is released separately through subprob, so it is detached before its object
  // goes.
  if (x.sub) x.sub->problem = nullptr;
  lrxi_free(&x.sub);
  if (x.subprob) prob_free(m, &x.subprob);
  opti_freerelax(m, &x.relax);
  set_free(m, &x.subset);
  MEM_FREE(m, x.lb);
  MEM_FREE(m, x.ub);
  MEM_FREE(m, x.baselb);
  MEM_FREE(m, x.baseub);
}

int32_t runsteps(heur_rins_state *r, lrxi *o, mem *m, prob *p, node *n, parts &x) {
  const set *s = o->settings;
  int32_t st = set_create(m, &x.subset);
  if (st) return st;
  set_copytosub(s, x.subset);
  if ((st = lrxi_create(m, o->sys, o->mathenv, o->bufenv, x.subset, &x.sub))) return st;
  if ((st = prob_copy(p, m, x.subset, &x.subprob, 1, 0, 0, 0))) return st;
  prob *q = x.subprob;
  // The cuts must be in before the relaxation is built from q.
  if ((st = heur_rins_copycuts(o, n, q))) return st;
  const int32_t nv = std::max(q->numvar, 1);
  if (MEM_ALLOCARRAY(m, x.lb, nv) || MEM_ALLOCARRAY(m, x.ub, nv) || MEM_ALLOCARRAY(m, x.baselb, nv) ||
      MEM_ALLOCARRAY(m, x.baseub, nv))
    return 1;
  prob_getbounds(q, x.baselb, x.baseub);
  if ((st = node_getbounds(m, n, q, x.baselb, x.baseub, x.lb, x.ub)) || (st = setbounds(q, x.lb, x.ub))) return st;
  const sol *best = nullptr;
  solpool_getbestsol(o->pool, &best);
  for (int32_t j = 0; j < q->numvar; j++) q->vars[j]->solval = sol_getvalue(best, q->vars[j]);
  if ((st = opti_makerelaxfromprob(q, m, const_cast<set *>(s), o->relaxenv, &x.relax))) return st;
  const int32_t conic = s->conicouterapprox == 0 && q->numcone > 0;
  if ((st = opti_setbaseparams(x.relax, s, conic)) || (st = opti_setnodeparams(x.relax, s, conic))) return st;
  if (n->basis && (st = nodebasis_load(n, m, x.relax))) return st;
  if ((st = opti_optimize(x.relax)) || (st = opti_storerelaxsol(q, x.relax))) return st;
  if (q->numcone == 0 && (st = opti_getbasis(q, x.relax))) return st;
  // The node's bounds served only the relaxation; the fixing starts again from the base bounds.
  if ((st = setbounds(q, x.baselb, x.baseub))) return st;
  int32_t optimal = 0, fixed = 0;
  // A relaxation that is not optimal ends the run with status 0 and leaves fails and work as they
  // were.
  if ((st = opti_fixfromincumbent(x.subset, q, x.relax, o->pool, &optimal, &fixed)) || !optimal) return st;
  double w = 0;
  // Read before the sub-MIP runs, because its solutions reach the main pool and g could otherwise
  // be compared with itself.
  solpool_getbest(o->pool, &w);
  // With 0 here heur_rins_eligible refuses, which keeps the sub-MIP from nesting RINS.
  x.subset->rinsmaxnodes = 0;
  st = lrxi_solvesub(o, x.sub, q, 1);
  if (st >= 1 && st <= 11) return st;
  double g = 0;
  const int32_t success = solpool_getbest(x.sub->pool, &g) > 0 && heur_rins_improves(r, w, g);
  r->work += x.sub->stats->counters->evals;
  r->fails = success ? 0 : r->fails + 1;
  return st == MIO_STATUS_MAX_TIME ? st : 0;
}

}  // namespace

int32_t heur_rins_copycuts(lrxi *o, node *n, prob *sub) {
  const ptrarray *g = o->rootcuts;
  for (int32_t k = 0; g && k < g->count; k++) {
    const int32_t st = addrow(o->mem, sub, static_cast<const cut *>(g->entries[k])->row);
    if (st) return st;
  }
  for (int32_t k = 0; n && k < node_numcuts(n); k++) {
    const int32_t st = addrow(o->mem, sub, node_getcut(n, k)->row);
    if (st) return st;
  }
  return 0;
}

int32_t heur_rins_run(heur_rins_state *r, lrxi *o, mem *m, prob *p) {
  nodepqueue *q = o->queue;
  if (!r || nodepqueue_count(q) == 0) return 0;
  // The top of order 1 is preferred where that order exists; order 0 is the fallback.
  node *n = nodepqueue_hasorder(q, 1) ? nodepqueue_top(q, 1) : nullptr;
  if (!n) n = nodepqueue_top(q, 0);
  double z = 0;
  if (!n || solpool_getbest(o->pool, &z) == 0 || !heur_rins_eligible(r, o->stats, o->settings)) return 0;
  parts x;
  const int32_t st = runsteps(r, o, m, p, n, x);
  freeparts(m, x);
  return st;
}
