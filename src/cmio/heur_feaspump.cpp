// The feasibility pump: the driver with its variants and parameter profiles,
// the stage loop with the stall, cycle and restart rules, the distance
// relaxation, and the rounding with domain propagation in a scratch copy of
// the problem.
#include "cmio/heur_feaspump.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "cmio/domprop.h"
#include "cmio/lrxi.h"
#include "cmio/lrxicon.h"
#include "cmio/mioutil.h"
#include "cmio/opti.h"
#include "cmio/sol.h"
#include "cmio/solpool.h"
#include "cmio/var.h"
#include "lyrax/lyraxsol.h"

namespace {

// The bound tolerance that tells two points apart.
constexpr double kTolSame = 1e-9;

int32_t getiinf(LRXtask_t t, int32_t item, int32_t *out) {
  LRXint32t v = 0;
  const int32_t st = OPTI_MAPRESPONSE(LRX_getintinf(t, item, &v));
  *out = v;
  return st;
}

// Statuses whose primal values can be rounded from; optimality is not required.
int32_t usable(int32_t solsta) {
  return solsta == LRX_SOL_STA_OPTIMAL || solsta == LRX_SOL_STA_PRIM_FEAS || solsta == LRX_SOL_STA_PRIM_AND_DUAL_FEAS;
}

// Reads nothing for a problem without variables.
int32_t readx(LRXtask_t t, int32_t whichsol, int32_t n, double *x) {
  return n > 0 ? OPTI_MAPRESPONSE(LRX_getsolutionslice(t, whichsol, LRX_SOL_ITEM_XX, 0, n, x)) : 0;
}

// Base parameters of the pump's own relaxation, set once. Seed 42 leaves the task's simplex seed
// alone, and other seeds are reduced modulo 32749.
int32_t setparams(const set *s, opti_relax *R) {
  LRXtask_t t = R->task;
  if (s->seed != 42) OPTI_TRY(LRX_putintparam(t, LRX_IPAR_SIM_SEED, (int32_t)(s->seed % 32749)));
  OPTI_TRY(LRX_putintparam(t, LRX_IPAR_TIMING_LEVEL, 0));
  OPTI_TRY(LRX_putintparam(t, LRX_IPAR_MIO_MODE, 0));
  OPTI_TRY(LRX_putintparam(t, LRX_IPAR_AUTO_UPDATE_SOL_INFO, 0));
  OPTI_TRY(LRX_putintparam(t, LRX_IPAR_SIM_HOTSTART, LRX_SIM_HOTSTART_STATUS_KEYS));
  OPTI_TRY(LRX_putintparam(t, LRX_IPAR_NUM_THREADS, s->numthreads));
  OPTI_TRY(LRX_putdouparam(t, LRX_DPAR_BASIS_TOL_S, 1e-9));
  OPTI_TRY(LRX_putdouparam(t, LRX_DPAR_BASIS_REL_TOL_S, 0));
  // The tighter of the two tolerances, so that a basic solution accepted by the solver also suits
  // the integrality and feasibility tests made here.
  OPTI_TRY(LRX_putdouparam(t, LRX_DPAR_BASIS_TOL_X, std::fmin(s->inttol, s->feastol)));
  OPTI_TRY(LRX_putdouparam(t, LRX_DPAR_INTPNT_CO_TOL_PFEAS, 1e-10));
  OPTI_TRY(LRX_putdouparam(t, LRX_DPAR_INTPNT_CO_TOL_DFEAS, 1e-10));
  if (R->log) {
    OPTI_TRY(LRX_putintparam(t, LRX_IPAR_LOG_PRESOLVE, 100000));
    OPTI_TRY(LRX_putintparam(t, LRX_IPAR_LOG_SIM, 1000000));
    OPTI_TRY(LRX_putintparam(t, LRX_IPAR_LOG_CUT_SECOND_OPT, 0));
  }
  return 0;
}

// Switches off basis identification for interior-point solves, as the pump then reads the interior
// solution. Other optimizers are left as they are.
int32_t setipm(opti_relax *R, int32_t optimizer) {
  if (optimizer != LRX_OPTIMIZER_INTPNT) return 0;
  R->ipm = 1;
  return OPTI_MAPRESPONSE(LRX_putintparam(R->task, LRX_IPAR_INTPNT_BASIS, LRX_BI_NEVER));
}

// Settings for the one solve from scratch, with presolve on. setpumpparams replaces them before
// the distance solves begin.
int32_t setsolveparams(opti_relax *R, int32_t optimizer) {
  OPTI_TRY(LRX_putintparam(R->task, LRX_IPAR_PRESOLVE_USE, 1));
  OPTI_TRY(LRX_putintparam(R->task, LRX_IPAR_OPTIMIZER, optimizer));
  return setipm(R, optimizer);
}

// Settings for the repeated distance solves, with presolve off and a simplex iteration limit per
// solve. The ipm mark is cleared first so that setipm sets it only for the optimizer now in use.
int32_t setpumpparams(opti_relax *R, int32_t optimizer) {
  OPTI_TRY(opti_setsimplexresolve(R));
  OPTI_TRY(LRX_putintparam(R->task, LRX_IPAR_SIM_MAX_ITERATIONS, 10000));
  OPTI_TRY(LRX_putintparam(R->task, LRX_IPAR_AUTO_UPDATE_SOL_INFO, 1));
  OPTI_TRY(LRX_putintparam(R->task, LRX_IPAR_PRESOLVE_USE, 0));
  OPTI_TRY(LRX_putintparam(R->task, LRX_IPAR_OPTIMIZER, optimizer));
  R->ipm = 0;
  return setipm(R, optimizer);
}

// The plain rounding: x~ clipped into the bounds, then B and (when asked) G
// rounded at random.
void plainround(heur_feaspump_run *r, int32_t withG) {
  for (int32_t k = 0; k < r->n; k++) r->xt[k] = std::fmin(r->ub[k], std::fmax(r->x[k], r->lb[k]));
  for (int32_t i = 0; i < r->nB; i++) r->xt[r->B[i]] = heur_feaspump_randround(r->xt[r->B[i]], &r->rng);
  for (int32_t i = 0; withG && i < r->nG; i++) r->xt[r->G[i]] = heur_feaspump_randround(r->xt[r->G[i]], &r->rng);
}

// The index heap sort by key: ascending for dir 1, descending for -1 (a NaN
// difference compares equal).
void sortbykey(const double *k, int32_t *idx, int32_t len, uint64_t *work, int32_t dir) {
  mioutil_heapsort(
      len,
      [&](int32_t a, int32_t b) {
        // Positive when a belongs first: for dir 1 and the keys 0.1 and 0.4, d is 0.3 and a stays
        // ahead of b.
        const double d = dir * (k[idx[b]] - k[idx[a]]);
        return (d > 0) - (d < 0);
      },
      [&](int32_t a, int32_t b) { heur_feaspump_swapindex(idx, a, b); }, work);
}

// Moves the rounded value one unit towards the relaxation value: 1 against 0.4 becomes 0, and 0
// against 0.6 becomes 1. Equal values move up.
void flip(double *xt, const double *x, int32_t j) { xt[j] += xt[j] - x[j] > 0 ? -1.0 : 1.0; }

double maxdiff(const double *a, const double *b, int32_t n) {
  double d = 0;
  for (int32_t k = 0; k < n; k++) d = std::fmax(d, std::fabs(a[k] - b[k]));
  return d;
}

// The partial shuffle of an order list from a copy of the run's generator.
void partialshuffle(int32_t *order, int32_t len, uint32_t rng, int32_t *p) {
  if (len <= 0) return;
  for (int32_t j = 0; j < len; j++) p[j] = j;
  for (int32_t j = 0; j < len; j++) std::swap(p[mioutil_xorshift32(&rng) % (uint32_t)len], p[j]);
  // Swaps about 5% of the length as pairs, taken from separate ends of the permutation's head: 100
  // entries give 5 swaps of p[0..4] with p[5..9], and fewer than 10 entries give none.
  const int32_t cnt = (int32_t)std::floor(len * 0.1 * 0.5 + 0.5);
  for (int32_t k = 0; k < cnt; k++) std::swap(order[p[k]], order[p[k + cnt]]);
}

// Works for a run that stopped early too, since the record starts zeroed and its unset pointers
// are null.
void freerun(heur_feaspump_run *r) {
  mem *m = r->m;
  for (double **a : {&r->lb, &r->ub, &r->c, &r->x, &r->xt, &r->xprev, &r->xbest}) MEM_FREE(m, *a);
  MEM_FREE(m, r->B);
  MEM_FREE(m, r->G);
  opti_freerelax(m, &r->R);
  prob_free(m, &r->P);
  prob_free(m, &r->Q);
}

// Steps 2 to 12 of a run, on a run record whose allocations freerun releases.
int32_t pump(heur_feaspump_state *fs, heur_feaspump_run *r, solpool *pool) {
  mem *m = r->m;
  const set *s = r->s;
  prob *p = r->p;
  const int32_t n = r->n;
  opti_relax *root = fs->root;
  int32_t pit = 0, dit = 0, iit = 0;
  if (root) {
    int32_t st = getiinf(root->task, LRX_IINF_SIM_PRIMAL_ITER, &pit);
    if (!st) st = getiinf(root->task, LRX_IINF_SIM_DUAL_ITER, &dit);
    if (!st) st = getiinf(root->task, LRX_IINF_INTPNT_ITER, &iit);
    if (st) return st;
  }
  r->conic = p->numcone > 0;
  int32_t first = LRX_OPTIMIZER_DUAL_SIMPLEX, dist = LRX_OPTIMIZER_PRIMAL_SIMPLEX;
  r->whichsol = LRX_SOL_BAS;
  if (r->conic) {
    first = dist = LRX_OPTIMIZER_CONIC;
    r->whichsol = LRX_SOL_ITR;
  } else if (!(pit + dit > 0 || iit < 1)) {
    first = dist = LRX_OPTIMIZER_INTPNT;
    r->whichsol = LRX_SOL_ITR;
  }
  const int32_t nn = n > 0 ? n : 1;
  if (MEM_ALLOCARRAY(m, r->lb, nn) || MEM_ALLOCARRAY(m, r->ub, nn) || MEM_ALLOCARRAY(m, r->c, nn) ||
      MEM_ALLOCARRAY(m, r->x, nn) || MEM_ALLOCARRAY(m, r->xt, nn) || MEM_ALLOCARRAY(m, r->xprev, nn) ||
      MEM_ALLOCARRAY(m, r->xbest, nn) || MEM_ALLOCARRAY(m, r->B, nn) || MEM_ALLOCARRAY(m, r->G, nn))
    return 1;
  set *ws = const_cast<set *>(s);
  // P feeds the relaxation and later gains the distance rows, while Q is the scratch problem whose
  // bounds are fixed and restored during rounding. The caller's problem p keeps its bounds.
  if (prob_copy(p, m, ws, &r->P, 1, 0, 0, 0) || prob_copy(p, m, ws, &r->Q, 1, 0, 0, 0)) return 1;
  for (int32_t k = 0; k < n; k++) {
    const var *v = p->vars[k];
    r->lb[k] = v->lb;
    r->ub[k] = v->ub;
    if (!var_isintegral(v)) continue;
    // Integer variables with a domain inside 0 to 1 go to B, where the distance is linear in x.
    // Wider ones go to G and need auxiliary columns. Both lists hold positions.
    if (v->lb >= 0 && v->ub <= 1)
      r->B[r->nB++] = k;
    else
      r->G[r->nG++] = k;
  }
  // Row count before the distance rows, which start at this index in stage 2.
  r->m0 = r->P->numcon;
  int32_t st = opti_makerelaxfromprob(r->P, m, ws, fs->relaxenv, &r->R);
  if (!st) st = setparams(s, r->R);
  if (st) return st;
  int32_t def = 0, start = 0;
  if (root) OPTI_TRY(LRX_solutiondef(root->task, r->whichsol, &def));
  if (def) {
    // A root that took more than 20000 iterations suggests distance solves too costly for a
    // heuristic, so a problem without cones is given up.
    if (!r->conic && (int64_t)pit + dit + iit > 20000) return 0;
    OPTI_TRY(readx(root->task, r->whichsol, n, r->x));
    int32_t feasible = 0;
    // The root's point is reused only if it still satisfies p within the tolerance. Otherwise the
    // relaxation is solved from scratch below.
    OPTI_TRY(heur_feaspump_isfeasible(m, r->owner, p, r->x, &feasible, s->feastol));
    if (feasible) {
      if (r->whichsol == LRX_SOL_BAS) OPTI_TRY(opti_copybasis(r->R, root));
      start = 1;
    }
  }
  if (!start) {
    OPTI_TRY(setsolveparams(r->R, first));
    OPTI_TRY(opti_optimize(r->R));
    if (r->whichsol == LRX_SOL_BAS)
      OPTI_TRY(getiinf(r->R->task, LRX_IINF_SIM_DUAL_ITER, &r->simplexits));
    else
      OPTI_TRY(getiinf(r->R->task, LRX_IINF_INTPNT_ITER, &r->ipmits));
    LRXint32t solsta = 0;
    OPTI_TRY(LRX_getsolsta(r->R->task, r->whichsol, &solsta));
    // Without cones the run goes on with whatever values the solve left, as they only serve to
    // start the rounding.
    if (!usable(solsta) && r->conic) return 0;
    OPTI_TRY(readx(r->R->task, r->whichsol, n, r->x));
  }
  OPTI_TRY(setpumpparams(r->R, dist));
  for (int32_t k = 0; k < n; k++) r->c[k] = p->vars[k]->cost;
  double sq = 0;
  for (int32_t k = 0; k < n; k++) sq += r->c[k] * r->c[k];
  r->norm = std::sqrt(sq);
  heur_feaspump_weight(r->norm, s->feaspumpweight, &r->alpha, &r->K);
  // Stage 1 looks at B alone, so G is rounded here only when stage 1 will not run.
  OPTI_TRY(heur_feaspump_propround(r, r->nB == 0 ? r->nG : 0));
  int32_t ran = 0;
  if (r->nB > 0) {
    OPTI_TRY(heur_feaspump_stage(r, 1));
    ran = 1;
    // Status 1 means that a distance solve gave no usable point, so stage 2 is not attempted
    // either.
    if (r->status == 1) return 0;
  }
  if (r->nG > 0) {
    // Rounds again from the latest relaxation point, this time with G. The stage 1 result in xt
    // has continuous or fractional values there and is overwritten.
    if (r->nB > 0) {
      if (r->useprop)
        OPTI_TRY(heur_feaspump_propround(r, r->nG));
      else
        plainround(r, 1);
    }
    OPTI_TRY(prob_adddistancerows(m, r->P, n, r->G, r->nG));
    OPTI_TRY(opti_loadprob(r->P, m, r->R, 0, 0));
    if (r->whichsol == LRX_SOL_BAS && lyraxsol_isdefined(r->R->task, LRX_SOL_BAS)) {
      // Extends the old basis to the new columns and rows. Each G variable adds two rows, and two
      // basic entries to match: its auxiliary column and the slack row. The other row, the one
      // that is tight for the current side of xt, sits at its lower bound.
      for (int32_t i = 0; i < r->nG; i++) {
        const int32_t j = r->G[i], below = r->x[j] < r->xt[j];
        OPTI_TRY(lyraxsol_setvarsolution(r->R->task, n + i, LRX_SOL_BAS, LRX_SK_BAS, 0, 0, 0, 0));
        OPTI_TRY(lyraxsol_setconsolution(r->R->task, r->m0 + i, LRX_SOL_BAS, below ? LRX_SK_BAS : LRX_SK_LOW, 0, 0,
                                         0));
        OPTI_TRY(lyraxsol_setconsolution(r->R->task, r->m0 + r->nG + i, LRX_SOL_BAS, below ? LRX_SK_LOW : LRX_SK_BAS,
                                         0, 0, 0));
      }
    }
    OPTI_TRY(heur_feaspump_stage(r, 2));
    ran = 1;
    if (r->status == 1) return 0;
  }
  // Only outcome 6 leaves a point in xt worth offering; the other outcomes leave a rounding known
  // to fail.
  if (!ran || r->status != 6) return 0;
  sol *cand = nullptr;
  if (sol_create(m, p, &cand, SOL_ZERO)) return 1;
  sol_setvalues(cand, p, SOL_ZERO);
  cand->objconst = p->objconst;
  cand->objsum = 0;
  for (int32_t k = 0; k < n; k++) {
    const var *v = p->vars[k];
    // Starts from the zero solution's objective sum and adds the change per variable, so the sum
    // agrees with the values written next. Values go by id, xt by position.
    cand->objsum += r->c[k] * (r->xt[k] - sol_getvalue(cand, v));
    cand->values[v->id] = r->xt[k];
  }
  st = solpool_offer(pool, m, p, cand);
  sol_free(m, &cand);
  return st;
}

}  // namespace

int32_t heur_feaspump_create(mem *m, lrxi *owner, heur_feaspump_state **out) {
  *out = nullptr;
  heur_feaspump_state *s = nullptr;
  if (MEM_ALLOCARRAY(m, s, 1)) return 1;
  s->owner = owner;
  *out = s;
  return 0;
}

void heur_feaspump_free(mem *m, heur_feaspump_state **ps) {
  if (!ps || !*ps) return;
  MEM_FREE(m, *ps);
}

// Clamps the objective's weight into 0 to 1 and drops it for a nearly zero cost vector, which also
// keeps the later division by the norm away from zero.
void heur_feaspump_weight(double norm, double alpha0, double *alpha, int32_t *K) {
  const double a0 = std::fmin(1.0, std::fmax(0.0, alpha0));
  *alpha = norm < 0.01 ? 0.0 : a0;
  *K = *alpha > 0 ? (int32_t)std::ceil(std::log(0.005 / (*alpha * 0.09999999999999998)) / -0.10536051565782628 + 1)
                  : 0;
}

// Rounds with a random threshold concentrated around one half, so the nearer integer is favoured
// without being certain. For v = 2.3, u = 0.5 adds 0.5 and gives 2, while u = 0.9 adds 0.82 and
// gives 3.
double heur_feaspump_randround(double v, uint32_t *rng) {
  const double u = mioutil_uniform(rng), t = 2 * u * (1 - u);
  return std::floor(v + (u <= 0.5 ? t : 1 - t));
}

int32_t heur_feaspump_exec(void *state, mem *m, buffer *, const set *s, prob *p, node *, solpool *pool, uint64_t *) {
  auto *fs = static_cast<heur_feaspump_state *>(state);
  if (!fs || fs->runs >= s->feaspump) return 0;
  double z = 0;
  // The pump looks for a first solution only, so it steps aside once the pool holds one. Such a
  // call does not use up a run.
  if (solpool_getbest(pool, &z) > 0) return 0;
  // Counted before the pump starts, so a run that fails or finds nothing still uses up the
  // allowance.
  fs->runs++;
  heur_feaspump_run r{};
  r.m = m;
  r.s = s;
  r.p = p;
  r.owner = fs->owner;
  r.n = p->numvar;
  r.useprop = 1;
  r.rng = (uint32_t)((uint64_t)s->seed % 4294967295u);
  const int32_t st = pump(fs, &r, pool);
  freerun(&r);
  return st;
}

// Tests bounds, rows and cones but not integrality, which the rounding has to provide. An error
// leaves feasible at 0.
int32_t heur_feaspump_isfeasible(mem *m, lrxi *, const prob *p, const double *v, int32_t *feasible, double tol) {
  *feasible = 0;
  for (int32_t k = 0; k < p->numvar; k++) {
    const var *x = p->vars[k];
    // Written as a negated comparison so that a NaN fails the test. A violation equal to the
    // tolerance counts as infeasible.
    if (!(v[k] - x->ub < tol && v[k] - x->lb > -tol)) return 0;
  }
  for (int32_t i = 0; i < p->numcon; i++) {
    const lrxicon *r = p->cons[i];
    double a = 0;
    for (int32_t t = 0; t < r->len; t++) a += r->val[t] * v[r->var[t]];
    if (!(a - r->ub < tol && a - r->lb > -tol)) return 0;
  }
  if (p->numcone > 0) {
    // The cone test wants a solution object, whose values go by id, so the point is copied over
    // from positions.
    sol *pt = nullptr;
    if (sol_create(m, p, &pt, SOL_ZERO)) return 1;
    sol_setvalues(pt, p, SOL_ZERO);
    for (int32_t k = 0; k < p->numvar; k++) pt->values[p->vars[k]->id] = v[k];
    int32_t st = 0, ok = 1;
    for (int32_t k = 0; k < p->numcone && ok && !st; k++) {
      const double d = cone_violation(p->cones[k], pt);
      if (d < 0)
        st = MIO_STATUS_LIBRARY_ERROR;
      else if (!(d <= tol))
        ok = 0;
    }
    sol_free(m, &pt);
    if (st || !ok) return st;
  }
  *feasible = 1;
  return 0;
}

// Builds the objective that pulls x towards xt, mixed with the scaled original costs, and solves
// it. naux is 0 in stage 1 and the number of G variables in stage 2. Any error leaves unusable at
// 1.
int32_t heur_feaspump_solvedist(heur_feaspump_run *r, int32_t naux, int32_t *unusable) {
  mem *m = r->m;
  const int32_t n = r->n;
  *unusable = 1;
  double *w = nullptr;
  if (MEM_ALLOCARRAY(m, w, n + naux + 1)) return 1;
  std::fill(w, w + n + naux, 0.0);
  // A positive weight implies a norm of at least 0.01, so the division is sound.
  if (r->alpha > 0 && n > 0)
    for (int32_t j = 0; j < n; j++) w[j] = r->c[j] * r->alpha * std::sqrt((double)r->nB) / r->norm;
  // Not positive, as the weight is at most 1. A B variable rounded to 1 gets the cost -(1 -
  // alpha), which rewards raising it; one rounded to 0 gets the opposite sign.
  const double d = r->alpha - 1;
  for (int32_t i = 0; i < r->nB; i++) {
    const int32_t j = r->B[i];
    w[j] += r->xt[j] != 0 ? d : -d;
  }
  int32_t st = 0;
  for (int32_t i = 0; i < naux && !st; i++) {
    const int32_t j = r->G[i];
    // Strictly between its bounds the variable may move either way, so the auxiliary column
    // carries the distance, held from below by a pair of rows with the sides -xt and xt.
    if (r->lb[j] < r->xt[j] && r->xt[j] < r->ub[j]) {
      w[n + i] = 1;
      st = opti_putconbound(r->R, r->m0 + i, -r->xt[j], 1e30);
      if (!st) st = opti_putconbound(r->R, r->m0 + naux + i, r->xt[j], 1e30);
    } else {
      // At a bound the distance is linear in x, so the two rows are opened and the cost goes on
      // the variable itself: positive at the lower bound, negative at the upper.
      st = opti_putconbound(r->R, r->m0 + i, -1e30, 1e30);
      if (!st) st = opti_putconbound(r->R, r->m0 + naux + i, -1e30, 1e30);
      w[j] += r->xt[j] != r->lb[j] ? d : -d;
    }
  }
  for (int32_t j = 0; j < n + naux && !st; j++) st = opti_putcj(r->R, j, w[j]);
  MEM_FREE(m, w);
  if (!st) st = opti_optimize(r->R);
  LRXint32t solsta = 0;
  if (!st) st = OPTI_MAPRESPONSE(LRX_getsolsta(r->R->task, r->whichsol, &solsta));
  if (!st) st = readx(r->R->task, r->whichsol, n, r->x);
  if (!st) *unusable = usable(solsta) ? 0 : 1;
  return st;
}

// Breaks a cycle by a random change to xt. Stage 1 flips some of the candidates; stage 2 redraws
// up to T of the G variables.
int32_t heur_feaspump_restart(heur_feaspump_run *r, const double *cand, const int32_t *candvar, int32_t e,
                              int32_t stage, int32_t T) {
  if (stage == 1) {
    if (e == 0) return 0;
    double dmax = 0;
    for (int32_t i = 0; i < e; i++) dmax = std::fmax(dmax, cand[i]);
    const double thr = dmax > 0.02 ? 0.02 : r->s->inttol;
    for (int32_t i = 0; i < e; i++) {
      const double rho = mioutil_uniform(&r->rng) - 0.3;
      // The draw adds between 0 and 0.7 to the distance. A candidate at 0.2 needs rho above 0.3,
      // so a uniform draw above 0.6, while one beyond 0.5 flips whatever is drawn.
      if (std::fmax(rho, 0.0) + cand[i] > 0.5 && cand[i] > thr) flip(r->xt, r->x, candvar[i]);
    }
    return 0;
  }
  const int32_t nG = r->nG;
  int32_t *g = nullptr;
  if (MEM_DUPARRAY(r->m, g, r->G, nG > 0 ? nG : 1)) return 1;
  // The shuffle uses a copy of the generator, so the run's sequence advances only with the redraws
  // below.
  uint32_t local = r->rng;
  for (int32_t i = 0; i < nG; i++) std::swap(g[mioutil_xorshift32(&local) % (uint32_t)nG], g[i]);
  for (int32_t i = 0; i < std::min(T, nG); i++) {
    const int32_t j = g[i];
    const double lo = std::floor(r->lb[j]), hi = std::ceil(r->ub[j]), width = hi - lo;
    if (width == 0) {
      r->xt[j] = r->ub[j];
      continue;
    }
    double base = lo, span = width;
    // Wide domains are narrowed to a window of about 100 next to a nearby bound or around the
    // current value. With bounds 0 to 1000 and xt = 500, base is 450 and span is 100.
    if (width >= 100) {
      if (std::fabs(r->xt[j] - r->lb[j]) < 100) {
        span = std::ceil(r->lb[j] + 100) - lo;
      } else if (std::fabs(r->ub[j] - r->xt[j]) < 100) {
        base = std::floor(r->ub[j] - 100);
        span = hi - base;
      } else {
        base = std::floor(r->xt[j] - 50);
        span = std::ceil(r->xt[j] + 50) - base;
      }
    }
    const uint32_t draw = mioutil_xorshift32(&r->rng) % (uint32_t)(int64_t)span;
    double v = base + draw;
    // A draw that hits the current value moves up one, so the variable really changes. draw is at
    // most span - 1, so the result stays within the window.
    if ((double)draw == std::floor(r->xt[j] + 0.5) - base) v += 1;
    r->xt[j] = v;
  }
  MEM_FREE(r->m, g);
  return 0;
}

// Relative improvement of the best distance over the last ten entries. A short history returns
// 0.7, which the caller's strict comparison does not treat as a stall. Falling from 10 to 2 gives
// 0.8 and goes on; falling to 4 gives 0.6 and stops.
double heur_feaspump_stallratio(const double *hist, int32_t nhist) {
  if (nhist < 11) return 0.7;
  const double h = hist[nhist - 11], best = hist[nhist - 1];
  return (h - best) / h;
}

int32_t heur_feaspump_matches(const double *stored, const double *xt, int32_t n, double alpha) {
  // A stored point has n values followed by the weight it was tried with. The same rounding under
  // a clearly different weight is no cycle, since the solve would have another objective.
  return std::fabs(stored[n] - alpha) < 0.005 && maxdiff(xt, stored, n) <= kTolSame;
}

// Used when the rounding repeats the previous one: flips the candidates farthest from the
// relaxation, at most 10 to 29 of them by a random draw, and returns how many were flipped.
int32_t heur_feaspump_perturb(heur_feaspump_run *r, const double *cand, const int32_t *candvar, int32_t e,
                              int32_t *idx) {
  for (int32_t i = 0; i < e; i++) idx[i] = i;
  heur_feaspump_sortdesc(cand, idx, e, nullptr);
  const int32_t TT = (int32_t)(mioutil_xorshift32(&r->rng) % 20) + 10;
  const double thr = e > 0 && cand[idx[0]] > 0.02 ? 0.02 : r->s->inttol;
  int32_t flipped = 0;
  for (int32_t i = 0; i < e && flipped < TT; i++) {
    // The order is descending, so the first distance below the threshold ends the scan.
    if (cand[idx[i]] < thr) break;
    flip(r->xt, r->x, candvar[idx[i]]);
    flipped++;
  }
  return flipped;
}

// One pass measures the distance, applies the stall and cycle rules, tests xt, solves towards it
// and rounds again. Iteration and effort counters and the weight live in the run and carry over
// from stage 1 to stage 2, so their limits hold for both together.
int32_t heur_feaspump_stage(heur_feaspump_run *r, int32_t stage) {
  mem *m = r->m;
  const set *s = r->s;
  const int32_t n = r->n, naux = stage == 2 ? r->nG : 0;
  const int32_t len = r->nB + naux;
  double best = 1e30;
  const int32_t iter0 = r->iter;
  uint64_t histcap = 1000;
  int32_t nhist = 0;
  double *hist = nullptr, *cand = nullptr;
  int32_t *candvar = nullptr, *idx = nullptr;
  ptrarray *F = nullptr;
  // Number of G variables redrawn at a restart, a quarter of them at first. It grows by 5 per
  // restart and shrinks by a tenth on passes without a cycle, down to about a tenth of them: 20
  // becomes 18.
  int32_t T = (int32_t)std::floor(0.25 * r->nG + 0.5);
  const double Tmin = 0.1 * r->nG + 0.5;
  int32_t restarts = 0;
  int32_t st = MEM_ALLOCARRAY(m, hist, histcap) || MEM_ALLOCARRAY(m, cand, n + 1) ||
                       MEM_ALLOCARRAY(m, candvar, n + 1) || MEM_ALLOCARRAY(m, idx, n + 1) ||
                       ptrarray_createreserved(m, 1000, &F)
                   ? 1
                   : 0;
  auto listat = [&](int32_t i) { return i < r->nB ? r->B[i] : r->G[i - r->nB]; };
  // Outcomes: 1 no usable solve, 2 stalled, 3 iteration limit, 4 effort limit, 5 too many
  // restarts, 6 success. A given point replaces xt; null keeps the current one.
  auto finish = [&](int32_t outcome, const double *point) {
    r->status = outcome;
    if (point) std::memcpy(r->xt, point, sizeof(double) * n);
  };
  while (!st) {
    int32_t e = 0;
    double sum = 0;
    for (int32_t i = 0; i < len; i++) {
      const int32_t j = listat(i);
      const double d = std::fabs(r->xt[j] - r->x[j]);
      sum += d;
      if (d > s->inttol) {
        cand[e] = d;
        candvar[e++] = j;
      }
    }
    if (sum < best) {
      best = sum;
      std::memcpy(r->xbest, r->xt, sizeof(double) * n);
    }
    // Skipped on the stage's first pass, when xprev holds no rounding of this stage and the
    // history is empty.
    if (r->iter > iter0) {
      if ((st = MEM_GROWARRAY(m, hist, (uint64_t)nhist + 1, &histcap, 0))) break;
      hist[nhist++] = best;
      if (heur_feaspump_stallratio(hist, nhist) < 0.7) {
        finish(2, r->xbest);
        break;
      }
      if (maxdiff(r->xt, r->xprev, n) <= kTolSame) heur_feaspump_perturb(r, cand, candvar, e, idx);
      // Before iteration K the weights still differ by more than the matching tolerance, so points
      // are neither stored nor compared until then.
      if (r->iter >= r->K) {
        int32_t matched = 0;
        for (int32_t k = 0; k < F->count && !matched; k++)
          matched = heur_feaspump_matches(static_cast<const double *>(F->entries[k]), r->xt, n, r->alpha);
        if (matched) {
          restarts++;
          if (stage == 2 && restarts > 50) {
            finish(5, nullptr);
            break;
          }
          if ((st = heur_feaspump_restart(r, cand, candvar, e, stage, T))) break;
          if (stage == 2) T = std::min(T + 5, r->nG);
        } else if (stage == 2) {
          T = std::max((int32_t)std::floor(0.9 * T + 0.5), (int32_t)std::floor(Tmin));
        }
      }
    }
    int32_t feasible = 0;
    if ((st = heur_feaspump_isfeasible(m, r->owner, r->p, r->xt, &feasible, s->feastol))) break;
    if (feasible) {
      finish(6, nullptr);
      break;
    }
    r->iter++;
    if (r->iter >= r->K) {
      double *pt = nullptr;
      // A failed allocation or push only leaves this point out of the cycle check; the pump
      // carries on.
      if (!MEM_ALLOCARRAY(m, pt, n + 1)) {
        std::memcpy(pt, r->xt, sizeof(double) * n);
        pt[n] = r->alpha;
        if (ptrarray_push(F, pt)) MEM_FREE(m, pt);
      }
    }
    // The original objective fades by a tenth per iteration and is dropped below 1e-4, after which
    // only the distance counts.
    r->alpha *= 0.9;
    if (r->alpha < 1e-4) r->alpha = 0;
    if (r->iter > 100) {
      finish(3, r->xbest);
      break;
    }
    int32_t unusable = 0;
    if ((st = heur_feaspump_solvedist(r, naux, &unusable))) break;
    int32_t its = 0;
    if (r->whichsol == LRX_SOL_BAS) {
      if ((st = getiinf(r->R->task, LRX_IINF_SIM_PRIMAL_ITER, &its))) break;
      r->simplexits += its;
    } else {
      if ((st = getiinf(r->R->task, LRX_IINF_INTPNT_ITER, &its))) break;
      r->ipmits += its;
    }
    // Checked before the usability of the point, so a solve that exhausts the effort ends with
    // outcome 4 rather than 1.
    if (r->simplexits > 100000 || r->ipmits > 500) {
      finish(4, r->xbest);
      break;
    }
    if (unusable) {
      finish(1, r->xbest);
      break;
    }
    // A relaxation point that is already integral on the stage's list is taken as it stands,
    // without another rounding.
    int32_t integral = 1;
    for (int32_t i = 0; i < len && integral; i++) {
      const int32_t j = listat(i);
      integral = std::fabs(r->x[j] - std::floor(r->x[j] + 0.5)) <= s->inttol;
    }
    if (integral) {
      finish(6, r->x);
      break;
    }
    // Must precede the rounding, which overwrites xt and is compared with this copy on the next
    // pass.
    std::memcpy(r->xprev, r->xt, sizeof(double) * n);
    if (r->useprop) {
      if ((st = heur_feaspump_propround(r, naux))) break;
    } else {
      plainround(r, stage == 2);
    }
  }
  // The array holds bare pointers, so the stored points are freed before it.
  for (int32_t k = 0; F && k < F->count; k++) {
    double *pt = static_cast<double *>(F->entries[k]);
    MEM_FREE(m, pt);
  }
  if (F) ptrarray_free(m, &F);
  MEM_FREE(m, hist);
  MEM_FREE(m, cand);
  MEM_FREE(m, candvar);
  MEM_FREE(m, idx);
  return st;
}

// Rounds B and then the first nG entries of G one variable at a time. Each value is fixed in Q and
// propagated through the queued rows, so later variables are rounded within the tightened bounds.
// Q has its original bounds again after a successful return.
int32_t heur_feaspump_propround(heur_feaspump_run *r, int32_t nG) {
  mem *m = r->m;
  prob *p = r->p, *Q = r->Q;
  const int32_t n = r->n, nB = r->nB;
  double *key = nullptr;
  int32_t *oB = nullptr, *oG = nullptr, *perm = nullptr;
  ptrqueue *q = nullptr;
  eventhandler *h = nullptr;
  const int32_t most = std::max(nB, nG) + 1;
  int32_t st = MEM_ALLOCARRAY(m, key, most) || MEM_ALLOCARRAY(m, oB, nB + 1) || MEM_ALLOCARRAY(m, oG, nG + 1) ||
                       MEM_ALLOCARRAY(m, perm, most)
                   ? 1
                   : 0;
  if (!st) st = ptrqueue_create(m, &q);
  if (!st) st = eventhandler_create(m, heur_feaspump_onconchange, q, "Rounding propagation event handler", &h);
  int32_t added = 0;
  if (!st) {
    // Registered before the activities are initialised, so that the notifications sent there reach
    // the queue.
    st = eventdispatcher_addhandler(Q->events, h, EVENT_KIND_CONCHANGED);
    added = st == 0;
  }
  if (!st) {
    for (int32_t k = 0; k < n; k++) r->xt[k] = std::fmin(r->ub[k], std::fmax(r->x[k], r->lb[k]));
    auto order = [&](const int32_t *list, int32_t len, int32_t *o) {
      for (int32_t i = 0; i < len; i++) {
        const double v = r->x[list[i]];
        // Distance from the nearest integer: nearly integral variables are fixed first and guide
        // the propagation for the doubtful ones.
        key[i] = std::fabs(v - std::floor(v + 0.5));
        o[i] = i;
      }
      uint64_t w = 0;
      heur_feaspump_sortasc(key, o, len, &w);
    };
    order(r->B, nB, oB);
    order(r->G, nG, oG);
    // On every tenth iteration the order is slightly shuffled, so that the same relaxation point
    // can lead to another rounding.
    if (r->iter >= 1 && r->iter % 10 == 0) {
      partialshuffle(oB, nB, r->rng, perm);
      partialshuffle(oG, nG, r->rng, perm);
    }
    st = heur_feaspump_initactivities(Q);
  }
  for (int32_t i = 0; i < nB + nG && !st; i++) {
    const int32_t j = i < nB ? r->B[oB[i]] : r->G[oG[i - nB]];
    var *qv = Q->vars[j];
    const var *pv = p->vars[j];
    const double ql = qv->lb, qu = qv->ub;
    // Propagation may have crossed the bounds, and taking the smaller and the larger still gives
    // an interval: lower 3 and upper 2 become 2 to 3. Infeasibility is not acted on, since the
    // rounding only needs some value to try.
    const double low = std::floor(std::fmax(pv->lb, std::fmin(ql, qu)) + 0.5);
    const double high = std::floor(std::fmin(std::fmax(ql, qu), pv->ub) + 0.5);
    const double v = r->xt[j];
    // Random rounding applies only while the relaxation value lies inside the tightened interval;
    // outside it the nearer end is taken.
    if (low <= v && v <= high)
      r->xt[j] = heur_feaspump_randround(v, &r->rng);
    else
      r->xt[j] = v < low ? low : high;
    const double f = r->xt[j];
    if (f != ql) st = var_setlb(qv, f);
    if (!st && f != qu) st = var_setub(qv, f);
    while (!st && r->useprop && ptrqueue_size(q) > 0) {
      void *top = nullptr;
      if ((st = ptrqueue_pop(q, &top))) break;
      lrxicon *row = static_cast<lrxicon *>(top);
      // Cleared before the propagation, so that the row can be queued again by changes made from
      // here on.
      row->queued = 0;
      int32_t infeasible = 0, changes = 0;
      st = domprop_propagateprobrow(row, r->s, &infeasible, &changes, 0, nullptr);
      r->work += row->len / 1000.0;
      // Past this effort propagation is off for the rest of the run. The rows still queued are
      // dropped, and the stage loop switches to plainround.
      if (r->work > 1000000) r->useprop = 0;
    }
  }
  // Removed before the bounds are restored, as those changes would otherwise fill the queue again.
  if (added) eventdispatcher_removehandler(Q->events, h, EVENT_KIND_CONCHANGED);
  if (!st) st = heur_feaspump_restorebounds(p, Q);
  eventhandler_free(m, &h);
  ptrqueue_free(m, &q);
  MEM_FREE(m, key);
  MEM_FREE(m, oB);
  MEM_FREE(m, oG);
  MEM_FREE(m, perm);
  return st;
}

// Matches variables by id and writes only bounds that differ, so untouched variables cause no
// bound change. A variable absent from the target is skipped.
int32_t heur_feaspump_restorebounds(const prob *source, prob *target) {
  for (int32_t k = 0; k < source->numvar; k++) {
    const var *v = source->vars[k];
    var *t = prob_getvarbyid(target, v->id);
    if (!t) continue;
    int32_t st = t->ub != v->ub ? var_setub(t, v->ub) : 0;
    if (!st && t->lb != v->lb) st = var_setlb(t, v->lb);
    if (st) return st;
  }
  return 0;
}

void heur_feaspump_swapindex(int32_t *idx, int32_t i, int32_t j) { std::swap(idx[i], idx[j]); }

void heur_feaspump_sortdesc(const double *k, int32_t *idx, int32_t len, uint64_t *work) {
  sortbykey(k, idx, len, work, -1);
}

// Queues the changed row unless it is waiting already. The queued mark itself is not set here.
int32_t heur_feaspump_onconchange(const event *ev, void *queue) {
  auto *r = static_cast<lrxicon *>(ev->object);
  if (r->queued) return 0;
  // A row waits at most once, so an empty input stack is given room for every
  // row of the problem at its first push instead of doubling up from nothing
  // in every propagation.
  ptrarray *in = static_cast<ptrqueue *>(queue)->in;
  if (in->capacity == 0 && ptrarray_reserve(in, r->prob->numcon)) return 1;
  return ptrqueue_push(static_cast<ptrqueue *>(queue), r) ? 1 : 0;
}

// Gives a rounding a fresh start: marks left from an earlier one are cleared, activities are
// computed from Q's restored bounds, and each row is announced so that it can be propagated once.
int32_t heur_feaspump_initactivities(prob *p) {
  for (int32_t i = 0; i < p->numcon; i++) {
    lrxicon *r = p->cons[i];
    r->queued = 0;
    lrxicon_computeactivities(r);
    const int32_t st = lrxicon_notify(r);
    if (st) return st;
  }
  return 0;
}

void heur_feaspump_sortasc(const double *k, int32_t *idx, int32_t len, uint64_t *work) {
  sortbykey(k, idx, len, work, 1);
}
