// The search driver: the preparation of the problem model and the jobs, the
// root processing, the rounds of the parallel branch and bound, and a sub-MIP
// solved for a parent object with its events forwarded.
#include <algorithm>
#include <cmath>

#include "cmio/babjob.h"
#include "cmio/cut.h"
#include "cmio/heur.h"
#include "cmio/heur_dive.h"
#include "cmio/heur_feaspump.h"
#include "cmio/heur_rins.h"
#include "cmio/heur_trivial.h"
#include "cmio/optistart.h"
#include "cmio/lrxi.h"
#include "cmio/lrxisearch.h"
#include "cmio/nodesolve.h"
#include "cmio/noderec.h"
#include "cmio/opti.h"
#include "cmio/presolve.h"
#include "cmio/pseudocost.h"
#include "cmio/solpool.h"
#include "cmio/timer.h"
#include "cmio/tree.h"
#include "cmio/var.h"
#include "cmio/vb.h"

int32_t presolve_create(mem *m, presolve **out) {
  presolve *r = nullptr;
  *out = nullptr;
  if (MEM_ALLOCARRAY(m, r, 1)) return 1;
  r->mem = m;
  if (MEM_ALLOCARRAY(m, r->roundcounts, PRESOLVE_NUMKINDS) || MEM_ALLOCARRAY(m, r->totalcounts, PRESOLVE_NUMKINDS) ||
      MEM_ALLOCARRAY(m, r->enabled, PRESOLVE_NUMKINDS)) {
    presolve_free(m, &r);
    return 1;
  }
  for (int32_t k = 0; k < PRESOLVE_NUMKINDS; k++) r->enabled[k] = 1;
  r->enabled[PRESOLVE_CON_DUAL_FIXING] = 0;
  *out = r;
  return 0;
}

void presolve_free(mem *m, presolve **pr) {
  presolve *r = *pr;
  if (!r) return;
  MEM_FREE(m, r->roundcounts);
  MEM_FREE(m, r->totalcounts);
  MEM_FREE(m, r->enabled);
  MEM_FREE(m, r->timer);
  MEM_FREE(m, *pr);
}

int32_t prob_numfixed(const prob *p) {
  int32_t n = 0;
  for (int32_t j = 0; j < p->numvar; j++)
    if (p->vars[j]->lb == p->vars[j]->ub) n++;
  return n;
}

double presolve_fracdist(int32_t direction, double x) {
  return direction == 1 ? std::ceil(x) - x : x - std::floor(x);
}

namespace {

bool isint(const var *v) { return var_isintegral(v) != 0; }

// Brings the variables that `want` accepts to the front of positions [0, end):
// each other variable there is swapped with the next accepted one after it.
int32_t tofront(prob *p, int32_t end, bool (*want)(const var *)) {
  int32_t k = 0;
  for (int32_t j = 0; j < end; j++) {
    if (!want(p->vars[j])) continue;
    if (j != k) prob_swapvars(p, k, j);
    k++;
  }
  return k;
}

}  // namespace

int32_t prob_prepare(mem *m, prob *p) {
  for (int32_t i = 0; i < p->numcon; i++) {
    lrxicon *r = p->cons[i];
    int32_t integral = 1;
    for (int32_t k = 0; k < r->len && integral; k++)
      if (!var_isintegral(p->vars[r->var[k]]) || !prob_isintegralvalue(r->val[k])) integral = 0;
    r->integral = integral;
  }
  const int32_t numint = tofront(p, p->numvar, isint);
  tofront(p, numint, [](const var *v) { return v->type == 1; });
  prob_countinttypes(p);
  prob_checkobjintegral(p);
  p->objchanged = 1;
  return prob_refreshobjrow(m, p);
}

int32_t prob_detectvbs(mem *m, prob *p, int32_t level) {
  for (int32_t j = 0; j < p->numvar; j++) {
    var *x = p->vars[j];
    if (level != 2) {
      mioentrylist_clear(m, x->vbub);
      mioentrylist_clear(m, x->vblb);
    }
    if (level != 0 && vb_fromrows(x, m)) return 1;
  }
  return 0;
}

void cutpool_dropremoved(cutpool *pool, mem *m, prob *) {
  for (cutpool *c = pool; c; c = c->parent) {
    for (int32_t i = c->cuts->count - 1; i >= 0; i--) {
      cut *k = static_cast<cut *>(c->cuts->entries[i]);
      if (k->row && k->row->index != -1) continue;
      c->cuts->entries[i] = c->cuts->entries[c->cuts->count - 1];
      c->cuts->count--;
      cut_release(m, &k);
    }
  }
}

int32_t miomain_processroot(lrxi *o, int32_t passes, int32_t) {
  mem *m = o->mem;
  babjob *job = o->jobs[0];
  node *root = nullptr;
  if (node_create(m, o->mutexes, &root, nullptr, nullptr, -1, 0, o->numjobs)) return 1;
  if (nodepqueue_push(job->tree->queue, root)) {
    node_discard(&root, m, o->mutexes);
    return 1;
  }
  // Shared cuts join the root node; none exist before the root cut rounds run.
  int32_t st = 0;
  job->prob = o->problem;
  if (o->settings->presolve) {
    // Without a root solve between the passes nothing new is fixed, so only
    // the unconditional repeat level runs the second pass.
    const int32_t n = o->settings->rootrepeatpresolve == 1 ? passes : 1;
    for (int32_t pass = 1; pass <= n && !st; pass++) st = miomain_presolvepass(o, job, root, pass);
    job->prob = nullptr;
    return st;
  }
  timer *t = nullptr;
  if (timer_create(m, &t)) st = 1;
  if (!st) timer_start(t);
  if (!st) st = prob_prepare(m, o->problem);
  if (!st) st = prob_detectvbs(m, o->problem, o->settings->vbdetectionlevel);
  if (t) {
    o->stats->times->rootpresolve += timer_elapsed(t);
    timer_free(m, &t);
  }
  if (!st) st = lrxi_raiseevent(o, 6);
  job->prob = nullptr;
  return st;
}

int32_t miomain_presolvepass(lrxi *o, babjob *job, node *root, int32_t pass) {
  mem *m = o->mem;
  prob *p = o->problem;
  presolve *pr = nullptr;
  if (presolve_create(m, &pr)) return 1;
  if (root->cuts && root->cuts->count > 0) pr->enabled[PRESOLVE_PAIRS] = 0;
  if (pass > 1) pr->enabled[PRESOLVE_PROBING] = 0;
  const sol *best = nullptr;
  if (solpool_getbestsol(o->pool, &best) > 0 && best)
    for (int32_t j = 0; j < p->numvar; j++) p->vars[j]->solval = sol_getvalue(best, p->vars[j]);
  int32_t st = presolve_run(pr, o, p);
  if (!st && pass == 1) st = presolve_writestats(pr, o->settings);
  presolve_free(m, &pr);
  if (st) return st;
  // Cuts whose row presolve removed leave the node and the pool; the rows of
  // the others end last in the row list, in the node's order.
  if (root->cuts) {
    for (int32_t i = root->cuts->count - 1; i >= 0; i--) {
      cut *k = static_cast<cut *>(root->cuts->entries[i]);
      if (k->row && k->row->index >= 0 && p->consbyid[k->row->id] == k->row) continue;
      ptrarray_removeat(root->cuts, i);
      cut_release(m, &k);
    }
  }
  if (job->cutpool) cutpool_dropremoved(job->cutpool, m, p);
  if (root->cuts && root->cuts->count > 0) {
    lrxicon **rows = nullptr;
    if (MEM_ALLOCARRAY(m, rows, root->cuts->count)) return 1;
    for (int32_t i = 0; i < root->cuts->count; i++) rows[i] = static_cast<cut *>(root->cuts->entries[i])->row;
    prob_movecutrows(rows, root->cuts->count, p);
    MEM_FREE(m, rows);
  }
  if (best) st = lrxi_recheckincumbent(o);
  return st;
}

int32_t lrxi_recheckincumbent(lrxi *o) {
  double z = 0;
  if (solpool_getbest(o->pool, &z) == 0) return 0;
  // The incumbent stays when its image is not feasible here (the root's
  // reduced-cost fixings, made below its objective, exclude it); it then
  // needs values for the variables this presolve made.
  if (solpool_fitproblem(o->pool, o->mem, o->problem)) return 1;
  sol *s = nullptr;
  if (sol_create(o->mem, o->problem, &s, SOL_FROM_BEST)) return 1;
  const int32_t st = solpool_offer(o->pool, o->mem, o->problem, s);
  sol_free(o->mem, &s);
  return st;
}

int32_t lrxi_offerconstructsol(lrxi *o, prob *p) {
  sol *s = nullptr;
  if (sol_create(o->mem, p, &s, SOL_FROM_RELAX)) return 1;
  if (!sol_isintegral(s, o->settings, p)) {
    sol_free(o->mem, &s);
    return 0;
  }
  o->constructed = 1;
  o->constructedobj = s->objsum + s->objconst;
  const int32_t st = solpool_offer(o->pool, o->mem, p, s);
  sol_free(o->mem, &s);
  return st;
}

int32_t solpool_transferchild(lrxi *child, lrxi_parentlink *link) {
  lrxi *parent = link->parent;
  const sol *best = nullptr;
  const int32_t g = solpool_getbestsol(child->pool, &best);
  int32_t st = 0;
  if (g > link->transferred) {
    sol *copy = nullptr;
    st = sol_completedefined(best, child->mem, child->problem, &copy);
    if (!st) st = sol_resize(copy, parent->sys, parent->problem->nextvarid);
    if (!st) st = solpool_offer(parent->pool, parent->mem, parent->problem, copy);
    sol_free(child->mem, &copy);
    if (st) return st;
  }
  // The sums go to the parent once: the sub-MIP raises several events
  // between two of its synchronisations (one after each root heuristic and
  // around its root step), and each would hand the root's sums over again,
  // counting its relaxations, iterations and work units several times.
  lrxi_counters *c = child->stats->counters;
  lrxi_counters *pc = parent->stats->counters;
  pc->nodes += c->roundnodes;
  pc->evals += c->roundevals;
  pc->heurcharge += c->roundheurcharge;
  pc->relaxs += c->roundrelaxs;
  pc->dualiters += c->rounddualiters;
  pc->primaliters += c->roundprimaliters;
  pc->intpntiters += c->roundintpntiters;
  c->roundnodes = c->roundevals = c->roundheurcharge = c->roundrelaxs = 0;
  c->rounddualiters = c->roundprimaliters = c->roundintpntiters = 0;
  st = lrxi_raiseevent(parent, 0);
  if (!st) link->transferred = g;
  return st;
}

int32_t lrxi_forwardevent(void *data, int32_t) {
  lrxi_eventrecord *r = static_cast<lrxi_eventrecord *>(data);
  return r->exchange(r->child, r->link);
}

int32_t babjob_firststatus(babjob *const *jobs, int32_t count) {
  for (int32_t j = 0; j < count; j++)
    if (jobs[j]->roundstatus) return jobs[j]->roundstatus;
  return 0;
}

int32_t lrxi_runround(lrxi *o, int64_t *peak) {
  const int64_t share = lrxi_share(lrxi_numopennodes(o), o->numjobs);
  int32_t st = lrxi_reclaimnodes(o);
  if (!st) st = heur_rins_run(static_cast<heur_rins_state *>(o->rins), o, o->mem, o->problem);
  if (st) return st;
  const int64_t allowance = std::min<int64_t>(2 * *peak + 1, share);
  if ((st = lrxi_distributenodes(o, o->numjobs * allowance))) return st;
  o->stats->counters->rounds++;
  const int32_t cap = lrxi_itercap(o);
  for (int32_t j = 0; j < o->numjobs; j++) {
    o->jobs[j]->itercap = cap;
    o->jobs[j]->nodebudget = share;
  }
  threading_run(o->threads, babjob_runround, o->jobs, 0, o->numjobs);
  if ((st = babjob_firststatus(o->jobs, o->numjobs))) return st;
  *peak = 0;
  for (int32_t j = 0; j < o->numjobs; j++) *peak = std::max<int64_t>(*peak, o->jobs[j]->roundnodes);
  return lrxi_syncround(o);
}

int32_t lrxi_search(lrxi *o) {
  set *s = o->settings;
  for (int32_t j = 0; j < o->numjobs; j++) {
    if (o->jobs[j]->divestate) heur_dive_setbasebounds(o->jobs[j]->divestate, o->problem);
    const int32_t st = babjob_setbranchrule(o->jobs[j], s->branchdir);
    if (st) return st;
  }
  if (lrxi_numopennodes(o) == 0) return 0;
  int64_t peak = 1000000;
  while (s->branchlimit == -1 || o->stats->counters->nodes < s->branchlimit) {
    int32_t st = lrxi_runround(o, &peak);
    if (!st) st = lrxi_raiseevent(o, 0);
    if (st) return st;
    if (lrxi_numopennodes(o) == 0) return 0;
  }
  return 0;
}

int64_t lrxi_share(int64_t open, int32_t numjobs) { return std::max<int64_t>(1, open / numjobs); }

// Rows without terms prove infeasibility or go; free rows with terms go.
int32_t lrxi_cleanrows(prob *p) {
  const double inf = p->set->infinity;
  for (int32_t i = p->numcon - 1; i >= 0; i--) {
    const lrxicon *r = p->cons[i];
    if (r->len == 0) {
      if (r->lb > 0 || r->ub < 0) return MIO_STATUS_INFEASIBLE;
    } else if (!(r->lb == -inf && r->ub == inf)) {
      continue;
    }
    const int32_t st = prob_removerow(p, i);
    if (st) return st;
  }
  return 0;
}

int32_t lrxi_roottrivial(lrxi *o) {
  // The four runs read the time limit, which events alone would read late.
  timer_deadline d = timer_deadlinefrom(o->relaxenv ? o->relaxenv->start : nullptr, o->settings->timelimit);
  int32_t st = sol_trivialsetto(o->mem, o->mem->scratch, o->settings, o->problem, o->pool, &d);
  if (!st) st = lrxi_raiseevent(o, 0);
  return st;
}

int32_t lrxi_rootstart(lrxi *o) {
  int32_t st = opti_constructsol(o, o->mem, o->settings, o->problem);
  if (!st) st = lrxi_raiseevent(o, 0);
  babjob *job = o->jobs[0];
  if (!st && o->settings->heuristiclevel > 1) st = lrxi_rootheuristics(o, job->prob, job->relax);
  return st;
}

bool lrxi_wantsrepresolve(const set *s, int32_t passes, int32_t fixed, int32_t numvar) {
  return s->presolve && passes >= 2 && s->rootrepeatpresolve != 1 && fixed > 0.01 * numvar;
}

namespace {

// Frees what a job built on the problem for the search: its relaxation, its
// working copy with the cut rows it took in, its pseudocosts, dives and
// heuristic list (opti_setupjob and prob_setupjobs make them anew).
void babjob_freesearchside(babjob *j) {
  mem *jm = j->mem;
  babjob_freecutrows(j);
  heur_dive_freestate(&j->divestate);
  heurlist_free(jm, &j->heuristics);
  pseudocost_free(jm, &j->pseudocosts);
  if (j->prob) prob_free(jm, &j->prob);
  opti_freerelax(jm, &j->relax);
}

// Bounds, basis statuses and the root's cut rows of the first job's working
// problem into the MIO problem: 0 and nothing changed when the two do not
// hold the same variables and rows in the same places.
int32_t takerootstate(lrxi *o, babjob *job, node *root, int32_t *taken) {
  prob *p = o->problem;
  const prob *w = job->prob;
  *taken = 0;
  if (!w || w->numvar != p->numvar || w->numcon < p->numcon) return 0;
  for (int32_t j = 0; j < p->numvar; j++)
    if (w->vars[j]->id != p->vars[j]->id) return 0;
  for (int32_t i = 0; i < p->numcon; i++)
    if (w->cons[i]->id != p->cons[i]->id) return 0;
  for (int32_t k = 0; k < node_numcuts(root); k++) {
    const lrxicon *row = node_getcut(root, k)->row;
    if (row->prob != p || row->index >= 0) return 0;
  }
  for (int32_t j = 0; j < p->numvar; j++) {
    var *v = p->vars[j];
    const var *x = w->vars[j];
    int32_t st = var_setlb(v, x->lb);
    if (!st) st = var_setub(v, x->ub);
    if (st) return st;
    v->basis = x->basis;
  }
  for (int32_t i = 0; i < p->numcon; i++) p->cons[i]->basis = w->cons[i]->basis;
  for (int32_t k = 0; k < node_numcuts(root); k++) {
    cut *c = node_getcut(root, k);
    const lrxicon *held = babjob_heldrow(job, c);
    c->row->basis = held ? held->basis : LRX_SK_BAS;
  }
  *taken = 1;
  return 0;
}

// The second presolve pass of the root: when the root's evaluation, its
// heuristics and its cut rounds fixed more than 1% of the variables, the
// problem is presolved again with the root's bounds and its cuts as rows,
// with probing off; the jobs are then set up anew on the result and the root
// node, its cuts kept, is evaluated again by the search. Runs while the root
// is the only node, before the search.
int32_t lrxi_rootrepresolve(lrxi *o, node *root, int32_t passes) {
  set *s = o->settings;
  prob *p = o->problem;
  babjob *job = o->jobs[0];
  if (!job->prob || job->tree->children->count > 0 || job->tree->kept->count > 0 || job->tree->last ||
      nodepqueue_count(job->tree->queue) != 1 || nodepqueue_top(job->tree->queue, 0) != root)
    return 0;
  if (!lrxi_wantsrepresolve(s, passes, prob_numfixed(job->prob) - prob_numfixed(p), p->numvar)) return 0;
  int32_t taken = 0;
  if (int32_t st = takerootstate(o, job, root, &taken)) return st;
  if (!taken) return 0;
  for (int32_t j = 0; j < o->numjobs; j++) babjob_freesearchside(o->jobs[j]);
  pseudocost_free(o->mem, &o->pseudocosts);
  // The pump ran at the root, if at all; the relaxation it read is gone.
  if (o->feaspump) static_cast<heur_feaspump_state *>(o->feaspump)->root = nullptr;
  node_releasebasis(root, o->mem, o->mutexes);
  for (int32_t j = 0; j < o->numjobs; j++) root->jobmarks[j] = 0;
  for (int32_t k = 0; k < node_numcuts(root); k++)
    if (int32_t st = prob_addcutrow(p, node_getcut(root, k)->row)) return st;
  timer *t = nullptr;
  if (timer_create(o->mem, &t)) return 1;
  timer_start(t);
  job->prob = p;
  int32_t st = miomain_presolvepass(o, job, root, 2);
  job->prob = nullptr;
  o->stats->times->rootpresolve += timer_elapsed(t);
  timer_free(o->mem, &t);
  // The cut rows leave the problem again: the jobs take them into their
  // working problems from the root node's list.
  for (int32_t k = node_numcuts(root) - 1; k >= 0; k--) {
    const lrxicon *row = node_getcut(root, k)->row;
    if (row->prob == p && row->index >= 0) {
      const int32_t r = prob_removerow(p, row->index);
      if (!st) st = r;
    }
  }
  if (st) return st;
  // The root's recorded bound changes named the old variables; its bounds
  // are the problem's own now.
  node_dropchanges(root, o->mem);
  if (!st) st = pseudocost_create(o->mem, p, &o->pseudocosts, nullptr);
  if (!st) st = opti_setupjobs(o);
  if (!st) prob_sortrowterms(p);
  if (!st) st = prob_setupjobs(o);
  return st;
}

int32_t solvesteps(lrxi *o) {
  set *s = o->settings;
  prob *p = o->problem;
  int32_t st = lrxi_raiseevent(o, 1);
  if (st) return st;
  int32_t numint = 0;
  for (int32_t j = 0; j < p->numvar; j++) numint += p->vars[j]->type != 0;
  lrxi_resolveauto(s, p->numcone, numint);
  if ((st = lrxi_cleanrows(p))) return st;
  // Power cones of four members or more become a three-member power cone and a
  // quadratic cone, which the feasibility test, the projections and the conic
  // cuts handle.
  if ((st = prob_splitpowcones(o->mem, p))) return st;
  if ((st = miomain_processroot(o, s->rootrepeatpresolve != 0 ? 2 : 1, 1))) return st;
  if ((st = pseudocost_create(o->mem, p, &o->pseudocosts, nullptr))) return st;
  if ((st = opti_setupjobs(o))) return st;
  prob_sortrowterms(p);
  if ((st = prob_setupjobs(o))) return st;
  // The root node's evaluation: on the first job's relaxation, made above.
  node *root = nodepqueue_count(o->jobs[0]->tree->queue) > 0 ? nodepqueue_top(o->jobs[0]->tree->queue, 0) : nullptr;
  if (root && (st = lrxi_roottrivial(o))) return st;
  if (root && (st = lrxi_solveroot(o, 1, root))) return st;
  const int32_t passes = s->rootrepeatpresolve != 0 ? 2 : 1;
  if (root && (st = lrxi_rootrepresolve(o, root, passes))) return st;
  return lrxi_search(o);
}

}  // namespace

int32_t lrxi_solve(lrxi *o) {
  int32_t st = solvesteps(o);
  double z = 0;
  if (st == MIO_STATUS_INFEASIBLE && solpool_getbest(o->pool, &z) > 0) st = MIO_STATUS_ABS_GAP;
  return st;
}

int32_t lrxi_solvesub(lrxi *parent, lrxi *sub, prob *p, int32_t) {
  if (parent->submip == 1) return 0;
  sub->settings->debugoptions = parent->settings->debugoptions;
  sub->settings->numdebugoptions = parent->settings->numdebugoptions;
  sub->problem = p;
  sub->relaxenv = parent->relaxenv;
  sub->submip = 1;
  lrxi_parentlink link{parent, 0, nullptr};
  lrxi_eventrecord record{sub, &link, solpool_transferchild};
  lrxi_setcallback(sub, &record, lrxi_forwardevent);
  const int32_t st = lrxi_solve(sub);
  lrxi_setcallback(sub, nullptr, nullptr);
  return st;
}
