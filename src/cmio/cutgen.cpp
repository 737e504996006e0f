#include "cmio/cutgen.h"

#include <cmath>

#include "cmio/babjob.h"
#include "cmio/buffer.h"
#include "cmio/heur.h"
#include "cmio/lrxi.h"
#include "cmio/nodesolve.h"
#include "cmio/opti.h"
#include "cmio/separator.h"
#include "cmio/solpool.h"
#include "cmio/timer.h"

namespace {

// One separation round: every separator runs at the relaxation point, the
// selection hands the chosen cuts to the node, code 8, synchronisation.
int32_t separate(babjob *job, node *n, int32_t *cutoff) {
  lrxi *o = job->owner;
  mem *m = job->mem;
  *cutoff = 0;
  for (int32_t k = 0; o->separators && k < o->separators->count; k++) {
    separator *sep = static_cast<separator *>(o->separators->entries[k]);
    if (!sep->exec) continue;
    int32_t result = LRXI_SEPARATOR_RES_NOEXEC;
    const int32_t st = timer_timedcall(m, {&sep->calls, &sep->lasttime, &sep->totaltime}, 0,
                                       [&] { return sep->exec(sep, job, &result); });
    if (st) return st;
    if (result == LRXI_SEPARATOR_RES_CUTOFF) *cutoff = 1;
  }
  const int32_t nv = opti_getnumvar(job->relax);
  double *x = nullptr;
  if (BUFFER_GET(m->scratch, x, (uint64_t)(nv + 1) * sizeof(double), 0)) return 1;
  // A point that cannot be read separates nothing: the round's cuts are
  // released unselected.
  int32_t st = 0;
  if (opti_getprimalsol(job->relax, x) == 0) {
    st = lrxi_runseparators(o, n, x, nullptr);
  } else {
    for (int32_t k = 0; o->separators && k < o->separators->count; k++)
      separator_releasecuts(static_cast<separator *>(o->separators->entries[k]), m);
  }
  BUFFER_RELEASE(m->scratch, x, 0);
  if (!st) st = lrxi_raiseevent(o, 8);
  if (!st) st = lrxi_syncround(o);
  return st;
}

}  // namespace

bool cutgen_stalls(double before, double after, double tol) {
  return (after - before) / std::fmax(1.0, std::fmax(std::fabs(before), std::fabs(after))) <= tol;
}

bool cutgen_keepsgaining(double firstgain, double before, double after, double incumbent) {
  const double gain = after - before;
  return firstgain > 0 && gain >= 0.5 * firstgain && incumbent > after && gain >= 0.01 * (incumbent - before);
}

int32_t cutgen_run(babjob *job, node *n, int32_t maxrounds, int32_t *cutoff) {
  lrxi *o = job->owner;
  const set *s = o->settings;
  prob *p = job->prob;
  *cutoff = 0;
  timer *t = nullptr;
  if (timer_create(job->mem, &t)) return 1;
  timer_start(t);
  int32_t st = separator_registerall(o);
  if (!st) st = lrxi_raiseevent(o, 7);
  const double tol = s->reldualboundimprove != 0 ? s->reldualboundimprove : 0.001;
  double b = 0, first = 0;
  int32_t optimal = 0;
  // Every solve counts against the round limit, whatever its status, so
  // that the loop ends after at most maxrounds + 1 solves.
  for (int32_t i = 1; !st; i++) {
    st = opti_setnodeparams(job->relax, s, p->numcone > 0);
    int32_t status = NODE_STATUS_UNKNOWN;
    if (!st) st = node_evaluate(n, job, 1, &status);
    if (st) break;
    if (status == NODE_STATUS_SOLVED_TO_OPTIMALITY) {
      const double z = n->lowerbound;
      if (++optimal == 2) first = z - b;
      // Measured against |bound| alone, a round that closes a good part of
      // a gap that is small beside the bound looks stalled: such a round
      // does not end the loop while it gains at least half as much as the
      // first round and 1 % of the gap to the incumbent.
      if (i > 1 && cutgen_stalls(b, z, tol)) {
        double incumbent = 0;
        if (!o->pool || solpool_getbest(o->pool, &incumbent) <= 0 || !cutgen_keepsgaining(first, b, z, incumbent))
          break;
      }
      b = z;
      if (i > maxrounds) break;
      st = separate(job, n, cutoff);
    } else if (status == NODE_STATUS_INFEASIBLE || status == NODE_STATUS_UNKNOWN) {
      babjob_dropcutrows(job, n);
      st = opti_loadprob(p, job->mem, job->relax, 0, 0);
      break;
    } else if (status == NODE_STATUS_OBJ_CUTOFF || status == NODE_STATUS_INT_FEAS_CUTOFF) {
      break;
    } else {
      st = lrxi_syncround(o);
      if (i > maxrounds) break;
    }
  }
  if (!st) st = lrxi_raiseevent(o, 10);
  if (!st) st = lrxi_syncround(o);
  timer_free(job->mem, &t);
  return st;
}

int32_t cutgen_rounds(babjob *job, node *n, int32_t maxrounds, void *arg) {
  return cutgen_run(job, n, maxrounds, static_cast<int32_t *>(arg));
}

int32_t lrxi_rootcutstep(lrxi *o, node *root, int32_t usecutoff, int32_t *status) {
  const int32_t s = *status;
  if (o->settings->rootcutrounds == 0 || !lrxi_rootopen(s)) return 0;
  babjob *job = o->jobs[0];
  int32_t added = 0, cutoff = 0;
  int32_t st = opti_rootcuts(job, root, &added, cutgen_rounds, &cutoff);
  if (st) return st;
  if (cutoff) {
    *status = NODE_STATUS_INFEASIBLE;
    return 0;
  }
  if (added > 0 && o->settings->heuristiclevel > 0) st = lrxi_rootheuristics(o, job->prob, job->relax);
  if (!st) st = node_evaluate(root, job, usecutoff, status);
  if (!st) st = lrxi_syncround(o);
  return st;
}
