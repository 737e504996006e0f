// The rounds of a branch-and-bound search driven from the search's own
// routines, without a test framework (the tests' harness and the node bench
// share it): the MIO object over a problem, the root node in job 0's queue,
// the root step and rounds of the job loop with the synchronisation between.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>

#include "cmio/babjob.h"
#include "cmio/cut.h"
#include "cmio/lrxi.h"
#include "cmio/lrxisearch.h"
#include "cmio/noderec.h"
#include "cmio/nodesolve.h"
#include "cmio/opti.h"
#include "cmio/pseudocost.h"
#include "cmio/separator.h"

namespace lyraxtest {

// Integer variables first (non-implied, then implied), as the search expects.
inline void miodriver_ordertypes(prob *p) {
  int32_t k = 0;
  for (int32_t want : {1, 2})
    for (int32_t j = 0; j < p->numvar; j++)
      if (p->vars[j]->type == want) prob_swapvars(p, j, k++);
  prob_countinttypes(p);
}

// The object, its jobs' relaxations and copies, and the root node in job
// 0's queue. On failure *out may hold a partly built object for lrxi_free.
inline int32_t miodriver_setup(mem *m, sysenv *sys, set *s, prob *p, opti_relaxenv *e, lrxi **out, node **root) {
  miodriver_ordertypes(p);
  int32_t st = lrxi_create(m, sys, nullptr, nullptr, s, out);
  if (st) return st;
  lrxi *o = *out;
  o->problem = p;
  o->relaxenv = e;
  if ((st = pseudocost_create(m, p, &o->pseudocosts, nullptr))) return st;
  if ((st = opti_setupjobs(o))) return st;
  if ((st = prob_setupjobs(o))) return st;
  if ((st = node_create(m, o->mutexes, root, nullptr, nullptr, -1, 0, o->numjobs))) return st;
  if (nodepqueue_push(o->jobs[0]->tree->queue, *root)) {
    node_discard(root, m, o->mutexes);
    return 1;
  }
  return 0;
}

// An MIO object over the problem of a file, as the benches open one: the
// task, the settings read from it, the problem model, the relaxation
// environment and the object with the root node in job 0's queue.
struct miodriver_run {
  LRXtask_t task = nullptr;
  mem *m = nullptr;
  set *s = nullptr;
  prob *p = nullptr;
  opti_relaxenv *e = nullptr;
  lrxi *o = nullptr;
  node *root = nullptr;
};

// Reads the file (strict MPS when asked), lets adjust(s) change the settings
// before the problem is built and, with prepare, runs the light preparation
// of the root processing (types in order, variable bounds from two-entry
// rows). Non-zero on failure; miodriver_close frees what was made.
template <typename Adjust>
inline int32_t miodriver_open(LRXenv_t env, sysenv *sys, const std::string &path, int32_t strict, int32_t prepare,
                              Adjust adjust, miodriver_run *r) {
  if (LRX_maketask(env, 0, 0, &r->task)) return -1;
  LRX_putintparam(r->task, LRX_IPAR_LOG, 0);
  if (strict) LRX_putintparam(r->task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  int32_t st = LRX_readdata(r->task, path.c_str()) ? -1 : 0;
  if (!st) st = mem_create(&r->m, sys) || set_create(r->m, &r->s) ? 1 : 0;
  if (!st) st = opti_readparams(r->task, r->s);
  if (!st) {
    adjust(r->s);
    st = miomain_loadproblem(r->m, r->s, r->task, &r->p);
  }
  if (!st && prepare) st = prob_prepare(r->m, r->p) || prob_detectvbs(r->m, r->p, 1) ? 1 : 0;
  if (!st) st = opti_makerelaxenv(r->m, r->s, env, &r->e);
  if (!st) st = miodriver_setup(r->m, sys, r->s, r->p, r->e, &r->o, &r->root);
  return st;
}

inline void miodriver_close(miodriver_run *r) {
  lrxi_free(&r->o);
  if (r->m) {
    opti_freerelaxenv(r->m, &r->e);
    if (r->p) prob_free(r->m, &r->p);
    set_free(r->m, &r->s);
    mem_free(&r->m);
  }
  LRX_deletetask(&r->task);
}

// One round: reclaim, deal out, run every job on the pool, synchronise.
inline int32_t miodriver_round(lrxi *o, int64_t *peak) { return lrxi_runround(o, peak); }

// The root step, then rounds until no node is open or the node limit (-1: none) is passed.
inline int32_t miodriver_solve(lrxi *o, node *root, int64_t nodelimit, int64_t *rounds) {
  int32_t st = lrxi_solveroot(o, 1, root);
  int64_t peak = 1000000;
  while (!st && lrxi_numopennodes(o) > 0) {
    if (nodelimit >= 0 && o->stats->counters->nodes >= nodelimit) break;
    st = miodriver_round(o, &peak);
    if (rounds) ++*rounds;
  }
  return st;
}

// One separation round of a separator at the root node, whose relaxation
// job 0 holds: the exec call, check(row) on each cut it made, the standard
// selection into the root node and the re-solve with the cuts. *made is the
// number of cuts of the call, -1 when the relaxation was not optimal.
template <typename Check>
inline int32_t miodriver_separateroot(lrxi *o, node *root, separator *sep, Check check, int32_t *made) {
  babjob *job = o->jobs[0];
  *made = -1;
  if (job->prob->relaxsolsta != LRX_SOL_STA_OPTIMAL) return 0;
  int32_t result = 0;
  int32_t st = sep->exec(sep, job, &result);
  sep->calls++;
  if (st) return st;
  *made = sep->cuts->count;
  for (int32_t k = 0; k < *made; k++) check(static_cast<const cut *>(sep->cuts->entries[k])->row);
  mem *m = job->mem;
  double *x = nullptr;
  ptrarray *fresh = nullptr;
  if (MEM_ALLOCARRAY(m, x, opti_getnumvar(job->relax) + 1) || ptrarray_create(m, &fresh)) st = 1;
  if (!st) st = opti_getprimalsol(job->relax, x);
  if (!st) st = separator_selectcuts(sep, m, o->settings, 10000, x, fresh);
  if (!st) st = node_addcuts(root, m, fresh);
  while (fresh && fresh->count > 0) {
    cut *c = static_cast<cut *>(ptrarray_pop(fresh));
    cut_release(m, &c);
  }
  ptrarray_free(m, &fresh);
  MEM_FREE(m, x);
  if (!st) st = opti_loadcuts(root, job);
  if (!st) st = opti_solvenoderelax(root, job, 1, 0);
  return st;
}

}  // namespace lyraxtest
