// The start solution and the incumbent fixing.
#include "cmio/optistart.h"

#include <algorithm>
#include <cmath>

#include "cmio/lrxi.h"
#include "cmio/lrxisearch.h"
#include "cmio/opti.h"
#include "cmio/solpool.h"
#include "cmio/var.h"

namespace {

double nearest(double v) { return std::floor(v + 0.5); }
double boundviol(const var *x, double v) { return std::max(std::max(x->lb - v, v - x->ub), 0.0); }

// Bounds of the non-implied integers: [v, v] with v the start value (rounded
// when farther than tol from an integer), or [r - tol, r + tol] on the retry.
// *given_up when a value lies outside its bounds by more than tol.
int32_t fixstart(const set *s, const prob *p, opti_relax *r, int32_t widened, int32_t *givenup) {
  const double tol = s->inttol;
  const int32_t n = prob_numbinint(p);
  *givenup = 0;
  for (int32_t j = 0; j < n; j++) {
    const var *x = p->vars[j];
    double v = x->solval;
    if (!widened && std::fabs(v - nearest(v)) > tol) v = nearest(v);
    if (boundviol(x, v) > tol) {
      *givenup = 1;
      return 0;
    }
    const int32_t st = widened ? opti_putvarbound(r, j, nearest(v) - tol, nearest(v) + tol)
                               : opti_putvarbound(r, j, v, v);
    if (st) return st;
  }
  return 0;
}

int32_t constructsteps(lrxi *o, const set *s, prob *p, opti_relax *r) {
  const int32_t conic = p->numcone > 0;
  int32_t st = opti_setbaseparams(r, s, conic);
  if (!st) st = opti_setnodeparams(r, s, conic);
  if (st) return st;
  if (!conic) opti_putbasis(p, r);
  int32_t givenup = 0;
  if ((st = fixstart(s, p, r, 0, &givenup)) || givenup) return st;
  if ((st = opti_optimize(r)) || (st = opti_storerelaxsol(p, r))) return st;
  if (p->relaxsolsta == LRX_SOL_STA_PRIM_INFEAS_CER) {
    if ((st = fixstart(s, p, r, 1, &givenup)) || givenup) return st;
    if ((st = opti_optimize(r)) || (st = opti_storerelaxsol(p, r))) return st;
  }
  if (p->relaxsolsta == LRX_SOL_STA_OPTIMAL) return lrxi_offerconstructsol(o, p);
  return 0;
}

}  // namespace

int32_t opti_constructsol(lrxi *o, mem *m, set *s, prob *p) {
  if (s->startsolution != 1) return 0;
  o->constructed = -1;
  opti_relax *r = nullptr;
  int32_t st = opti_makerelaxfromprob(p, m, s, o->relaxenv, &r);
  if (st) return st;
  // The relaxation values and statuses of the problem are the root's: they
  // are kept for the heuristics that follow.
  const int32_t solsta = p->relaxsolsta, prosta = p->relaxprosta;
  double *saved = nullptr;
  if (p->numvar > 0 && MEM_ALLOCARRAY(m, saved, p->numvar)) {
    opti_freerelax(m, &r);
    return 1;
  }
  for (int32_t j = 0; j < p->numvar; j++) saved[j] = p->vars[j]->relaxval;
  st = constructsteps(o, s, p, r);
  for (int32_t j = 0; j < p->numvar; j++) p->vars[j]->relaxval = saved[j];
  p->relaxsolsta = solsta;
  p->relaxprosta = prosta;
  MEM_FREE(m, saved);
  opti_freerelax(m, &r);
  return st;
}

int32_t opti_fixfromincumbent(const set *s, prob *p, opti_relax *r, const solpool *pool, int32_t *optimal,
                              int32_t *fixed) {
  *fixed = 0;
  *optimal = 0;
  const sol *best = nullptr;
  if (solpool_getbestsol(pool, &best) == 0 || !best) return 0;
  if (p->relaxsolsta != LRX_SOL_STA_OPTIMAL) return 0;
  *optimal = 1;
  int32_t basic = 0;
  int32_t st = opti_basisdefined(r, &basic);
  if (st) return st;
  for (int32_t j = 0; j < p->numint; j++) {
    var *v = p->vars[j];
    if (v->lb == v->ub) continue;
    const double inc = sol_getvalue(best, v);
    if (std::fabs(v->relaxval - inc) > s->inttol) continue;
    if (basic && v->basis == 1) continue;
    const double x = nearest(inc);
    if (v->lb != x && (st = var_setlb(v, x))) return st;
    if (v->ub != x && (st = var_setub(v, x))) return st;
    ++*fixed;
  }
  return 0;
}
