// The cut loops of a node: violated pool cuts and separated cuts attached
// to the node, written into the job's relaxation and re-solved round after
// round; the root purge; cut rows of problems and of a job's working problem.
#include <cmath>

#include "cmio/buffer.h"
#include "cmio/lrxi.h"
#include "cmio/lrxicon.h"
#include "cmio/lrxiconnum.h"
#include "cmio/nodesolve.h"
#include "cmio/opti.h"
#include "cmio/separator.h"
#include "cmio/solpool.h"
#include "cmio/timer.h"
#include "cmio/var.h"
#include "lyrax.h"

#define TRYST(call)       \
  do {                    \
    int32_t st_ = (call); \
    if (st_) return st_;  \
  } while (0)

int32_t prob_addcutrow(prob *p, lrxicon *row) {
  // Every column takes room for its entry before the row joins, so that
  // linking the terms cannot fail halfway.
  for (int32_t e = 0; e < row->len; e++) {
    var *v = p->vars[row->var[e]];
    if (var_reservecol(v, p->mem, v->collen + 1)) return 1;
  }
  TRYST(prob_addcon(p, row, nullptr));
  return lrxicon_activate(row, p->mem);
}

int32_t node_cutstoprob(node *n, prob *p) {
  for (int32_t k = 0; k < node_numcuts(n); k++) {
    lrxicon *row = node_getcut(n, k)->row;
    if (row->index == -1) TRYST(prob_addcutrow(p, row));
  }
  return 0;
}

int32_t node_removecutrows(node *n, prob *p) {
  for (int32_t k = node_numcuts(n) - 1; k >= 0; k--) {
    const lrxicon *row = node_getcut(n, k)->row;
    if (row->prob == p && row->index >= 0) TRYST(prob_removerow(p, row->index));
  }
  return 0;
}

static int32_t findcutrow(const babjob *job, const cut *c) {
  for (int32_t k = 0; k < job->numcutrows; k++)
    if (job->cutrows[k].c == c) return k;
  return -1;
}

lrxicon *babjob_heldrow(const babjob *job, const cut *c) {
  lrxicon *row = c->row;
  if (row->prob == job->prob && row->index >= 0) return row;
  // A row made on the working problem but not in it is held through a copy
  // too, which dropping the cut must find and take out again.
  const int32_t k = findcutrow(job, c);
  if (k >= 0) return job->cutrows[k].row;
  if (row->prob == job->prob) return nullptr;
  // A row of the MIO problem taken into the job's copy with that problem.
  const prob *p = job->prob;
  if (row->prob == job->owner->problem && row->index >= 0 && row->id < p->consbyidcap) return p->consbyid[row->id];
  return nullptr;
}

int32_t babjob_holdcut(babjob *job, cut *c, int32_t *added) {
  *added = 0;
  if (babjob_heldrow(job, c)) return 0;
  prob *p = job->prob;
  if (MEM_GROWARRAY(job->mem, job->cutrows, job->numcutrows + 1, &job->cutrowscap, 0)) return 1;
  lrxicon *copy = nullptr;
  TRYST(lrxicon_copy(c->row, job->mem, p, &copy, 1));
  copy->id = p->nextconid++;
  int32_t st = prob_addcutrow(p, copy);
  if (st && copy->index >= 0) prob_removerow(p, copy->index);
  if (!st) {
    cut_addref(c);
    job->cutrows[job->numcutrows++] = {c, copy};
    *added = 1;
  }
  lrxicon_release(job->mem, &copy);
  return st;
}

// Removes the working problem's row of a cut and the map entry.
static int32_t dropheldrow(babjob *job, const cut *c) {
  lrxicon *row = babjob_heldrow(job, c);
  int32_t st = row ? prob_removerow(job->prob, row->index) : 0;
  const int32_t k = findcutrow(job, c);
  if (k >= 0) {
    cut *held = job->cutrows[k].c;
    job->cutrows[k] = job->cutrows[--job->numcutrows];
    cut_release(job->mem, &held);
  }
  return st;
}

void babjob_freecutrows(babjob *job) {
  for (int32_t k = 0; k < job->numcutrows; k++) cut_release(job->mem, &job->cutrows[k].c);
  job->numcutrows = 0;
  MEM_FREE(job->mem, job->cutrows);
  job->cutrowscap = 0;
}

// The re-solve inside both loops: the ladder with the cutoff, the conic
// relaxation linearized whatever the outer-approximation setting.
static int32_t resolve(node *n, babjob *job) {
  TRYST(opti_loadcuts(n, job));
  return opti_solvenoderelax(n, job, 1, 0);
}

// After a re-solve: 1 when the loop goes on. An optimal relaxation renews
// the point; a dual infeasible one goes on only in the separator rounds.
static int32_t goeson(node *n, babjob *job, sol *x, int32_t unbounded) {
  const prob *p = job->prob;
  const int32_t resp = job->relax->lastresponse;
  switch (p->relaxsolsta) {
    case LRX_SOL_STA_OPTIMAL: sol_setvalues(x, p, SOL_FROM_RELAX); return !node_iscutoff(n, job);
    case LRX_SOL_STA_DUAL_INFEAS_CER: return unbounded;
    case LRX_SOL_STA_DUAL_FEAS:
      return !node_iscutoff(n, job) && resp != LRX_RES_TRM_OBJECTIVE_RANGE && resp != LRX_RES_TRM_MAX_ITERATIONS;
    default: return 0;
  }
}

int32_t node_addviolatedcuts(node *n, babjob *job, const sol *x, const cutpool *pool, double tol, double threshold) {
  const prob *p = job->prob;
  double *dense = nullptr;
  TRYST(BUFFER_GET(job->mem->scratch, dense, (uint64_t)(p->numvar + 1) * sizeof(double), 0));
  sol_getallvalues(x, p, dense);
  int32_t st = 0;
  const int32_t count = cutpool_count(pool);
  for (int32_t i = 0; i < count && !st; i++) {
    cut *c = cutpool_get(pool, i);
    const lrxicon *row = c->row;
    double act = 0;
    for (int32_t e = 0; e < row->len; e++) act += row->val[e] * dense[row->var[e]];
    const double viol = std::fmax(std::fmax(row->lb - act, act - row->ub), 0.0);
    if (!(viol > tol)) continue;
    if (cut_rowefficacy(row, dense) > threshold && node_findcut(n, c) < 0) st = node_addcut(n, job->mem, c);
  }
  BUFFER_RELEASE(job->mem->scratch, dense, 0);
  return st;
}

int32_t sol_separatepool(node *n, babjob *job) {
  prob *p = job->prob;
  if (p->relaxsolsta != LRX_SOL_STA_OPTIMAL) return 0;
  int32_t have = node_numcuts(n);
  sol *x = nullptr;
  if (sol_create(job->mem, p, &x, SOL_FROM_RELAX)) return 1;
  const double tol = job->owner->settings->feastol + 1e-9;
  int32_t st = 0;
  for (;;) {
    st = node_addviolatedcuts(n, job, x, job->cutpool, tol, 0);
    if (st || node_numcuts(n) == have) break;
    st = resolve(n, job);
    if (st || !goeson(n, job, x, 0)) break;
    have = node_numcuts(n);
  }
  sol_free(job->mem, &x);
  return st;
}

// 1 when a non-implied integer variable of the working problem is fractional.
static int32_t hasfractional(const babjob *job) {
  const prob *p = job->prob;
  const double tol = job->owner->settings->inttol;
  for (int32_t j = 0; j < p->numint - p->numimplint; j++)
    if (value_intdist(p->vars[j]->relaxval) >= tol) return 1;
  return 0;
}

// Drops a list's own reference of every entry, last first, and empties it.
static void releaselist(ptrarray *a, mem *m) {
  while (a && a->count > 0) {
    cut *c = static_cast<cut *>(ptrarray_pop(a));
    cut_release(m, &c);
  }
}

int32_t babjob_separate(babjob *job, int32_t maxcuts, ptrarray *out) {
  opti_relax *r = job->relax;
  mem *m = job->mem;
  const int32_t nv = opti_getnumvar(r);
  double *x = nullptr;
  TRYST(BUFFER_GET(m->scratch, x, (uint64_t)(nv + 1) * sizeof(double), 0));
  int32_t st = opti_getprimalsol(r, x);
  for (int32_t i = 0; !st && job->separators && i < job->separators->count; i++) {
    separator *sep = static_cast<separator *>(job->separators->entries[i]);
    int32_t result = 0;
    st = timer_timedcall(m, {&sep->calls, &sep->lasttime, &sep->totaltime}, 0,
                         [&] { return sep->exec ? sep->exec(sep, job, &result) : 0; });
    if (!st && sep->select) st = sep->select(sep, m, job->owner->settings, maxcuts, x, out);
  }
  BUFFER_RELEASE(m->scratch, x, 0);
  return st;
}

int32_t node_separate(node *n, babjob *job) {
  prob *p = job->prob;
  if (p->relaxsolsta != LRX_SOL_STA_OPTIMAL && p->relaxsolsta != LRX_SOL_STA_DUAL_INFEAS_CER) return 0;
  mem *m = job->mem;
  int32_t have = node_numcuts(n);
  ptrarray *fresh = nullptr;
  sol *x = nullptr;
  if (ptrarray_create(m, &fresh)) return 1;
  int32_t st = sol_create(m, p, &x, SOL_FROM_RELAX) ? 1 : 0;
  while (!st) {
    if (p->relaxsolsta == LRX_SOL_STA_DUAL_INFEAS_CER || !hasfractional(job)) {
      st = babjob_separate(job, 10000, fresh);
      if (!st) st = node_addcuts(n, m, fresh);
      releaselist(fresh, m);
      if (st) break;
    }
    if (node_numcuts(n) == have) break;
    st = resolve(n, job);
    if (st || !goeson(n, job, x, 1)) break;
    have = node_numcuts(n);
  }
  releaselist(fresh, m);
  ptrarray_free(m, &fresh);
  sol_free(m, &x);
  return st;
}

int32_t babjob_dropcutrows(babjob *job, node *n) {
  int32_t st = 0;
  for (int32_t k = node_numcuts(n) - 1; k >= 0; k--) {
    const int32_t s = dropheldrow(job, node_getcut(n, k));
    if (!st) st = s;
  }
  return st;
}

int32_t lrxi_runseparators(lrxi *o, node *n, const double *x, prob *p) {
  mem *m = o->mem;
  for (int32_t i = 0; o->separators && i < o->separators->count; i++) {
    separator *sep = static_cast<separator *>(o->separators->entries[i]);
    ptrarray *fresh = nullptr;
    if (ptrarray_create(m, &fresh)) return 1;
    int32_t st = sep->select ? sep->select(sep, m, o->settings, 1000, x, fresh) : 0;
    if (!st && node_addcuts(n, m, fresh)) st = 1;
    if (!st && p) st = node_cutstoprob(n, p);
    releaselist(fresh, m);
    ptrarray_free(m, &fresh);
    if (st) return st;
  }
  return 0;
}

// The purge of node_purgecuts; with a job, the rows are the job's own.
static int32_t purge(node *n, mem *m, prob *p, babjob *job) {
  for (int32_t k = node_numcuts(n) - 1; k >= 0; k--) {
    const cut *c = node_getcut(n, k);
    const lrxicon *held = job ? babjob_heldrow(job, c) : (p && c->row->prob == p && c->row->index >= 0 ? c->row : nullptr);
    const int32_t basis = held ? held->basis : c->row->basis;
    if (basis != LRX_SK_BAS && basis != LRX_SK_SUPBAS) continue;
    if (job)
      TRYST(dropheldrow(job, c));
    else if (held)
      TRYST(prob_removerow(p, held->index));
    node_removecut(n, m, k);
  }
  return 0;
}

int32_t node_purgecuts(node *n, mem *m, prob *p) { return purge(n, m, p, nullptr); }

int32_t opti_rootcuts(babjob *job, node *n, int32_t *newcuts, opti_cutroundsfn rounds, void *arg) {
  const set *s = job->owner->settings;
  prob *p = job->prob;
  opti_relax *r = job->relax;
  const int32_t before = node_numcuts(n);
  if (rounds) TRYST(rounds(job, n, s->rootcutrounds, arg));
  *newcuts = node_numcuts(n) - before;
  TRYST(opti_getbasis(p, r));
  TRYST(opti_storerelaxsol(p, r));
  if (s->cutselectionlevel != 1) TRYST(purge(n, job->mem, p, job));
  TRYST(opti_loadprob(p, job->mem, r, 0, 0));
  opti_putbasis(p, r);
  return opti_savenodebasis(job->mem, n, r);
}
