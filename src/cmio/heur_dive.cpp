// The dive state, the dive loop with its steps, the candidate selection with
// its seeded tie-break, and the scores and directions of the variants.
#include "cmio/heur_dive.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "cmio/domprop.h"
#include "cmio/mioutil.h"
#include "cmio/noderec.h"
#include "cmio/opti.h"
#include "cmio/solpool.h"
#include "cmio/timer.h"

// Returns a nonzero status straight out of the enclosing function, so nothing allocated locally
// may be pending where it is used. The dive's arrays live in the state for that reason, and
// rundive, which owns the selection buffers, avoids the macro.
#define TRYST(call)       \
  do {                    \
    int32_t st_ = (call); \
    if (st_) return st_;  \
  } while (0)

namespace {

double fracabs(double x) {
  const double a = std::fabs(x);
  return a - std::floor(a);
}
// Distance to the nearest integer, between 0 and 0.5. Working on the absolute value does no harm
// because the distance is symmetric: -2.75 has the fraction 0.75 and so the distance 0.25.
double mindist(double x) {
  const double f = fracabs(x);
  return std::min(f, 1 - f);
}

// The relaxation's columns go by variable position j while the working bounds go by variable id,
// so the two indices must not be exchanged here.
int32_t writebounds(heur_divestate *d, const prob *p) {
  for (int32_t j = 0; j < p->numvar; j++) {
    const var *v = p->vars[j];
    TRYST(opti_putvarbound(d->relax, j, d->lower[v->id], d->upper[v->id]));
  }
  return 0;
}

// A working-bound change with the propagation's bookkeeping.
void setbound(heur_divestate *d, const set *s, const var *v, int32_t lower, double value) {
  double *b = lower ? d->lower : d->upper;
  if (b[v->id] == value) return;
  // The notification must come before the store: heur_dive_boundchanged reads the old bound from
  // the same array, and after the store it would see no change and leave the row activities stale.
  heur_dive_boundchanged(d, lower, v, value);
  b[v->id] = value;
}

// Solves under an iteration limit taken from the problem's size. With count 0 the effort is not
// added to the dive's work, which is how heur_dive_startfix calls it.
int32_t solve(heur_divestate *d, const prob *p, int32_t count) {
  TRYST(opti_optimizeitlimit(d->relax, opti_itlimit(p->numcon, p->numvar), nullptr));
  if (count) d->work += (uint64_t)opti_getworkcount(d->relax);
  int32_t sta = 0;
  TRYST(opti_getsolsta(d->relax, &sta));
  // An interior-point solve that ends with an unknown status gets one more attempt. The caller
  // reads the status again, since the second attempt may leave it unknown too.
  if (d->relax->ipm && sta == LRX_SOL_STA_UNKNOWN) {
    TRYST(opti_reoptimize(d->relax));
    if (count) d->work += (uint64_t)opti_getworkcount(d->relax);
  }
  return 0;
}

// Relies on the integer variables taking the first numint positions, so that position j is also
// the index into x.
int32_t anyfractional(const heur_divestate *d, const set *s, const prob *p) {
  for (int32_t j = 0; j < p->numint; j++)
    if (std::fabs(d->x[j] - std::floor(d->x[j] + 0.5)) > s->inttol) return 1;
  return 0;
}

// The offer of the final point (the pool refuses it when it is not feasible).
int32_t offerfinal(heur_divestate *d, solpool *pool, const prob *p) {
  sol *c = nullptr;
  if (sol_create(d->m, p, &c, SOL_ZERO)) return 1;
  for (int32_t j = 0; j < p->numvar; j++) sol_setvalue(c, p->vars[j], d->x[j]);
  // The candidate is freed whatever the pool answers, and the pool's status is handed on only
  // after that.
  const int32_t st = solpool_offer(pool, d->m, p, c);
  sol_free(d->m, &c);
  return st;
}

int32_t freearrays(heur_divestate *d) {
  double **arrays[] = {&d->x, &d->xcopy, &d->lower, &d->upper, &d->baselower, &d->baseupper, &d->savedlower,
                       &d->savedupper};
  for (double **a : arrays) MEM_FREE(d->m, *a);
  return 0;
}

// Shared body of the four variants: it makes selection buffers with room for each integer
// variable, runs the loop and frees them. With no integer variables the buffers stay null from the
// zero initialisation.
int32_t rundive(void *data, mem *m, const set *s, prob *p, node *n, solpool *pool, uint64_t *work,
                heur_divescorefn score, heur_divedirfn dir) {
  heur_divestate *d = static_cast<heur_divestate *>(data);
  heur_diveselect sel{};
  const int32_t k = p->numint;
  if (k > 0 && (MEM_ALLOCARRAY(m, sel.scores, k) || MEM_ALLOCARRAY(m, sel.positions, k) ||
                MEM_ALLOCARRAY(m, sel.flags, k))) {
    // flags is the last array requested, so a failure anywhere in the chain leaves at most the
    // first two to release.
    MEM_FREE(m, sel.scores);
    MEM_FREE(m, sel.positions);
    return 1;
  }
  // The tie-break generator starts from the settings' seed in each dive, so equal inputs draw the
  // same sequence.
  sel.seed = (uint64_t)s->seed;
  sel.score = score;
  const int32_t st = heur_dive_loop(d, m, s, p, n, pool, heur_dive_select, &sel, dir, 0);
  // Work is reported only for a dive that ended without an error.
  if (!st) *work = d->work;
  MEM_FREE(m, sel.scores);
  MEM_FREE(m, sel.positions);
  MEM_FREE(m, sel.flags);
  return st;
}

}  // namespace

// The state is handed out before its propagation and scratch buffer are made, so after a failure
// the caller still holds the part that exists and can pass it to heur_dive_freestate.
int32_t heur_dive_createstate(mem *m, heur_divestate **out) {
  *out = nullptr;
  heur_divestate *d = nullptr;
  if (MEM_ALLOCARRAY(m, d, 1)) return 1;
  d->m = m;
  *out = d;
  if (domprop_create(m, &d->prop)) return 1;
  d->prop->work = &d->propwork;
  d->prop->enqueue = 1;
  // Bounds tightened by the propagation take the same path as the dive's own changes, so the row
  // activities follow both.
  d->prop->hook = [](void *data, int32_t kind, const var *v, double value) {
    heur_dive_boundchanged(data, kind == DOMPROP_LOWER, v, value);
  };
  d->prop->hookdata = d;
  return buffer_create(m, &d->scratch);
}

// Ties the state to a problem and a relaxation and remakes the arrays. The old arrays go first, so
// one state can serve several problems in turn. After a failed allocation the arrays already made
// stay with the state.
int32_t heur_dive_setupstate(heur_divestate *d, prob *p, opti_relax *r, heur_diveprogress progress, void *data) {
  mem *m = d->m;
  freearrays(d);
  d->prob = p;
  d->relax = r;
  d->backtracked = 0;
  d->progress = progress;
  d->progressdata = data;
  d->numvar = p->numvar;
  // Ids can run past the number of variables, so the arrays indexed by id need nextvarid entries.
  // The maximum with numvar keeps them long enough for the base bounds and node bounds too, which
  // go by position.
  d->numids = std::max(p->nextvarid, p->numvar);
  if (d->numvar > 0 && (MEM_ALLOCARRAY(m, d->x, d->numvar) || MEM_ALLOCARRAY(m, d->xcopy, d->numvar)))
    return 1;
  if (d->numids > 0 &&
      (MEM_ALLOCARRAY(m, d->lower, d->numids) || MEM_ALLOCARRAY(m, d->upper, d->numids) ||
       MEM_ALLOCARRAY(m, d->baselower, d->numids) || MEM_ALLOCARRAY(m, d->baseupper, d->numids) ||
       MEM_ALLOCARRAY(m, d->savedlower, d->numids) || MEM_ALLOCARRAY(m, d->savedupper, d->numids)))
    return 1;
  return 0;
}

void heur_dive_freestate(heur_divestate **pd) {
  heur_divestate *d = *pd;
  if (!d) return;
  mem *m = d->m;
  freearrays(d);
  domprop_free(m, &d->prop);
  buffer_free(m, &d->scratch);
  MEM_FREE(m, *pd);
}

uint64_t heur_dive_getwork(const heur_divestate *d) { return d->work; }

// Stores by position, as the base bounds need. The result must not be used as working bounds,
// which go by id.
void heur_dive_readbounds(const prob *p, double *lower, double *upper) {
  for (int32_t j = 0; j < p->numvar; j++) {
    const var *v = p->vars[j];
    lower[v->index] = v->lb;
    upper[v->index] = v->ub;
  }
}

void heur_dive_setbasebounds(heur_divestate *d, const prob *p) { heur_dive_readbounds(p, d->baselower, d->baseupper); }

void heur_dive_copybyindex(const prob *p, const double *src, double *dst, int32_t n) {
  for (int32_t j = 0; j < n; j++) dst[p->vars[j]->index] = src[p->vars[j]->index];
}

void heur_dive_copybasebounds(heur_divestate *d, const prob *p, const double *lower, const double *upper) {
  heur_dive_copybyindex(p, lower, d->baselower, p->numvar);
  heur_dive_copybyindex(p, upper, d->baseupper, p->numvar);
}

// Reports a bound change to the propagation without storing the bound, which is left to the
// caller. The settings pointer must be set by then, which heur_dive_loop does before its first
// propagation.
void heur_dive_boundchanged(void *data, int32_t lower, const var *v, double value) {
  heur_divestate *d = static_cast<heur_divestate *>(data);
  const double old = lower ? d->lower[v->id] : d->upper[v->id];
  if (old == value) return;
  if (lower)
    domprop_lowerchanged(d->prop, d->settings, v, old, value);
  else
    domprop_upperchanged(d->prop, d->settings, v, old, value);
}

// Negated because the selection prefers the largest score: 0.1 from an integer scores -0.1 and
// beats 0.4, which scores -0.4.
double heur_dive_scoreminfrac(const heur_divestate *d, const var *v) { return -mindist(d->x[v->index]); }
double heur_dive_scoreabs(const heur_divestate *d, const var *v) { return std::fabs(d->x[v->index]); }
// The objective loss of rounding in the direction of heur_dive_dircost, spread over the column's
// entries plus one and negated. With cost 2, x 3.25 and 5 entries, rounding up loses 2 * 0.75,
// giving -1.5 / 6 = -0.25. The one added avoids a division by zero for an empty column.
double heur_dive_scorevectorlength(const heur_divestate *d, const var *v) {
  const double x = d->x[v->index], c = v->cost;
  const double per = (double)v->collen + 1;
  return c >= 0 ? -c * (std::ceil(x) - x) / per : c * (x - std::floor(x)) / per;
}
// A tie goes up: 2.5 is equally far from both sides and returns 1.
int32_t heur_dive_dirnearest(const heur_divestate *d, const var *v) {
  const double x = d->x[v->index];
  return std::fabs(std::floor(x) - x) >= std::fabs(std::ceil(x) - x) ? 1 : 0;
}
int32_t heur_dive_dirup(const heur_divestate *, const var *) { return 1; }
int32_t heur_dive_dircost(const heur_divestate *, const var *v) { return v->cost >= 0 ? 1 : 0; }

// Gathers the fractional integer variables that are not fixed, sorts them best first and picks
// among the leaders. Returns null when there is none, which the loop answers with a fresh solve.
const var *heur_dive_select(heur_diveselect *sel, const heur_divestate *d) {
  const prob *p = d->prob;
  const double tol = d->settings->inttol;
  int32_t k = 0;
  for (int32_t i = 0; i < p->numint; i++) {
    const var *v = p->vars[i];
    const double x = d->x[v->index], lo = d->lower[v->id], up = d->upper[v->id];
    // Also skips values outside the working bounds by more than the tolerance, for which a
    // rounding could land outside the domain.
    if (mindist(x) <= tol || lo == up || lo - x > tol || x - up > tol) continue;
    sel->scores[k] = sel->score(d, v);
    sel->positions[k] = i;
    // Marks domains at most one unit wide, such as 0 to 1 or 3 to 4, where a single rounding fixes
    // the variable. The sort puts them ahead of wider ones whatever their score.
    sel->flags[k] = up - lo - 1 <= tol ? 1 : 0;
    k++;
  }
  const double *sc = sel->scores;
  const int32_t *fl = sel->flags;
  mioutil_heapsort(
      k,
      [&](int32_t i, int32_t j) {
        // A positive result places i before j, so flag 1 comes before flag 0 and, within equal
        // flags, scores descend.
        if (fl[i] != fl[j]) return fl[i] - fl[j];
        return (sc[i] > sc[j]) - (sc[i] < sc[j]);
      },
      [&](int32_t i, int32_t j) {
        std::swap(sel->scores[i], sel->scores[j]);
        std::swap(sel->positions[i], sel->positions[j]);
        std::swap(sel->flags[i], sel->flags[j]);
      },
      nullptr);
  if (k == 0) return nullptr;
  int32_t e = k;
  for (int32_t i = 0; i < k; i++)
    if (sc[i] + 1e-10 < sc[0]) {
      e = i;
      break;
    }
  // A group of one needs no draw, so the generator advances only on real ties.
  if (e < 2) return p->vars[sel->positions[0]];
  const uint32_t r = (uint32_t)mioutil_lcgnext(&sel->seed);
  return p->vars[sel->positions[r % (uint32_t)e]];
}

// Rounding up raises the lower bound and rounding down lowers the upper one: x = 3.4 gives lower 4
// or upper 3. A value already integral within the tolerance is fixed on both sides.
void heur_dive_fixcand(heur_divestate *d, const set *s, const var *v, int32_t up) {
  const double x = d->x[v->index];
  if (std::fabs(x - std::floor(x + 0.5)) <= s->inttol) {
    const double r = std::floor(x + 0.5);
    setbound(d, s, v, 0, r);
    setbound(d, s, v, 1, r);
  } else if (up) {
    setbound(d, s, v, 1, std::ceil(x));
  } else {
    setbound(d, s, v, 0, std::floor(x));
  }
}

void heur_dive_roundall(heur_divestate *d, const set *s) {
  const prob *p = d->prob;
  for (int32_t j = 0; j < p->numint; j++) {
    const var *v = p->vars[j];
    const double r = std::floor(d->x[j] + 0.5);
    setbound(d, s, v, 0, r);
    setbound(d, s, v, 1, r);
  }
}

// With an incumbent in the pool, solves the relaxation once and fixes the integer variables on
// which both agree, which leaves a smaller problem to dive in. Without an incumbent, or when the
// solve is not optimal, the working bounds stay as they were.
int32_t heur_dive_startfix(heur_divestate *d, solpool *pool) {
  const prob *p = d->prob;
  const sol *best = nullptr;
  if (solpool_getbestsol(pool, &best) == 0 || !best) return 0;
  TRYST(writebounds(d, p));
  TRYST(solve(d, p, 0));
  int32_t sta = 0;
  TRYST(opti_getsolsta(d->relax, &sta));
  if (sta != LRX_SOL_STA_OPTIMAL) return 0;
  if (p->numvar > 0) TRYST(opti_getprimalsol(d->relax, d->x));
  // From here the working bounds start again from the problem's own variable bounds, replacing the
  // node bounds used for the solve.
  for (int32_t j = 0; j < p->numvar; j++) {
    const var *v = p->vars[j];
    d->lower[v->id] = v->lb;
    d->upper[v->id] = v->ub;
  }
  const double tol = d->settings->inttol;
  for (int32_t j = 0; j < p->numint; j++) {
    const var *v = p->vars[j];
    if (v->lb == v->ub) continue;
    const double inc = sol_getvalue(best, v);
    if (std::fabs(d->x[j] - inc) <= tol) d->lower[v->id] = d->upper[v->id] = std::floor(inc + 0.5);
  }
  return writebounds(d, p);
}

// Propagates pending bound changes, then either clamps the old point or solves anew. infeasible
// means the current bounds admit no point and may be answered by a backtrack; stop means the dive
// cannot gain any more.
int32_t heur_dive_resolve(heur_divestate *d, const set *s, solpool *pool, prob *p, int32_t *infeasible,
                          int32_t *stop) {
  *infeasible = *stop = 0;
  double z = 0;
  const int32_t incumbent = solpool_getbest(pool, &z) > 0;
  if (incumbent) d->prop->cutoff = z;
  int32_t inf = 0;
  TRYST(domprop_propagate(d->prop, s, p, d->lower, d->upper, &inf, nullptr));
  if (inf) {
    *infeasible = 1;
    return 0;
  }
  if (!d->needsolve && !d->alwayssolve) {
    d->solved = 0;
    for (int32_t j = 0; j < p->numvar; j++) {
      const var *v = p->vars[j];
      // The clamped point respects the bounds but need not satisfy the rows, which is why solved
      // is cleared and the loop asks for a real solve before offering anything.
      d->x[j] = std::min(std::max(d->x[j], d->lower[v->id]), d->upper[v->id]);
    }
    return 0;
  }
  d->needsolve = 0;
  d->solved = 1;
  TRYST(writebounds(d, p));
  TRYST(solve(d, p, 1));
  int32_t sta = 0;
  TRYST(opti_getsolsta(d->relax, &sta));
  if (sta == LRX_SOL_STA_OPTIMAL) {
    if (p->numvar > 0) TRYST(opti_getprimalsol(d->relax, d->x));
    double f = p->objconst;
    for (int32_t j = 0; j < p->numvar; j++) f += d->x[j] * p->vars[j]->cost;
    // The relaxation's value bounds what the dive can still reach, so a value above the
    // incumbent's ends it.
    if (incumbent && f > z) *stop = 1;
  } else if (sta == LRX_SOL_STA_PRIM_INFEAS_CER) {
    *infeasible = 1;
  } else {
    *stop = 1;
  }
  return 0;
}

// Each round resolves, then backtracks, finishes or decides. It returns 0 for a dive that merely
// ends without a solution; a nonzero status is an error.
int32_t heur_dive_loop(heur_divestate *d, mem *m, const set *s, prob *p, node *n, solpool *pool,
                       heur_diveselectfn select, heur_diveselect *sel, heur_divedirfn direction, int32_t alwayssolve) {
  d->needsolve = 1;
  d->random = 1;
  d->solved = d->nocandidate = d->backtracked = 0;
  d->solves = 0;
  d->work = 0;
  d->settings = s;
  d->prob = p;
  d->alwayssolve = alwayssolve;
  const var *last = nullptr;
  int32_t dir = -1;
  const int32_t conic = p->numcone > 0;
  TRYST(opti_setbaseparams(d->relax, s, conic));
  TRYST(opti_setnodeparams(d->relax, s, conic));
  // Node bounds by position from the base bounds, then by id into the working bounds.
  TRYST(node_getbounds(m, n, p, d->baselower, d->baseupper, d->savedlower, d->savedupper));
  // The saved arrays serve here as scratch space by position. They hold bounds by id only after
  // the first decision, so a backtrack requires last to be set.
  for (int32_t j = 0; j < p->numvar; j++) {
    const var *v = p->vars[j];
    const double lo = d->savedlower[v->index], up = d->savedupper[v->index];
    d->lower[v->id] = lo;
    d->upper[v->id] = up;
  }
  TRYST(writebounds(d, p));
  if (n->basis) TRYST(nodebasis_load(n, m, d->relax));
  TRYST(heur_dive_startfix(d, pool));
  TRYST(domprop_init(d->prop, p, m, const_cast<set *>(s), d->lower, d->upper, 0));
  for (int64_t round = 1;; round++) {
    double z = 0;
    if (solpool_getbest(pool, &z) > 0) TRYST(opti_setobjcut(d->relax, z));
    if (d->relax->owner) TRYST(opti_checktime(d->relax->owner));
    if (round % 50 == 0 && d->progress) TRYST(d->progress(d->progressdata, 11));
    int32_t infeasible = 0, stop = 0;
    TRYST(heur_dive_resolve(d, s, pool, p, &infeasible, &stop));
    if (stop) return 0;
    if (infeasible) {
      // Only the latest decision can be reversed, and only once: a second infeasible result in a
      // row, or one without a decision behind it, ends the dive.
      if (d->backtracked || d->nocandidate || !last) return 0;
      dir = dir == 0 ? 1 : 0;
      for (int32_t j = 0; j < p->numvar; j++) {
        const int32_t id = p->vars[j]->id;
        d->lower[id] = d->savedlower[id];
        d->upper[id] = d->savedupper[id];
      }
      // The propagation's state still reflects the abandoned bounds and must be rebuilt from the
      // restored ones before the opposite rounding is applied. x has not moved since the decision,
      // so the same value is rounded the other way.
      TRYST(domprop_init(d->prop, p, m, const_cast<set *>(s), d->lower, d->upper, 0));
      heur_dive_fixcand(d, s, last, dir);
      d->backtracked = 1;
      continue;
    }
    d->backtracked = 0;
    if (!anyfractional(d, s, p)) {
      // Integral points reached by clamping may be re-solved this often before the dive commits to
      // rounding. The division is integral: 35 variables allow 3 solves, fewer than 10 allow none.
      if (d->solves < p->numint / 10) {
        d->needsolve = 1;
        TRYST(heur_dive_resolve(d, s, pool, p, &infeasible, &stop));
        d->solves++;
        if (infeasible || stop) return 0;
      }
      if (!anyfractional(d, s, p)) {
        // With the integer variables fixed, the last solve chooses the continuous ones. Only a
        // point from that solve is offered.
        heur_dive_roundall(d, s);
        d->needsolve = 1;
        TRYST(heur_dive_resolve(d, s, pool, p, &infeasible, &stop));
        d->solves++;
        if (infeasible || stop || !d->solved) return 0;
        return offerfinal(d, pool, p);
      }
    }
    // A decision: the rounding by locks tried on a copy, then the variant's
    // pick. A fixing does not ask for a solve: the next round propagates it
    // and clamps the old relaxation values into the new bounds, and the
    // relaxation is solved again once that point is integral.
    std::copy(d->x, d->x + p->numvar, d->xcopy);
    int32_t accepted = 0;
    TRYST(sol_tryrounded(m, s, pool, p, d->xcopy, &accepted));
    const var *c = select(sel, d);
    if (c) {
      d->nocandidate = 0;
      for (int32_t j = 0; j < p->numvar; j++) {
        const int32_t id = p->vars[j]->id;
        // Taken before the rounding, so a backtrack undoes this decision together with what its
        // propagation tightened.
        d->savedlower[id] = d->lower[id];
        d->savedupper[id] = d->upper[id];
      }
      dir = direction(d, c);
      heur_dive_fixcand(d, s, c, dir);
      last = c;
    } else {
      // Something is fractional, yet nothing can be picked, so the next round solves the
      // relaxation. If that does not help, the second miss in a row ends the dive.
      d->needsolve = 1;
      if (d->nocandidate) return 0;
      d->nocandidate = 1;
      last = nullptr;
    }
  }
}

int32_t heur_dive_minfracnear(void *data, mem *m, buffer *, const set *s, prob *p, node *n, solpool *pool,
                              uint64_t *work) {
  return rundive(data, m, s, p, n, pool, work, heur_dive_scoreminfrac, heur_dive_dirnearest);
}
int32_t heur_dive_maxabsnear(void *data, mem *m, buffer *, const set *s, prob *p, node *n, solpool *pool,
                             uint64_t *work) {
  return rundive(data, m, s, p, n, pool, work, heur_dive_scoreabs, heur_dive_dirnearest);
}
int32_t heur_dive_maxabsup(void *data, mem *m, buffer *, const set *s, prob *p, node *n, solpool *pool,
                           uint64_t *work) {
  return rundive(data, m, s, p, n, pool, work, heur_dive_scoreabs, heur_dive_dirup);
}
int32_t heur_dive_vectorlength(void *data, mem *m, buffer *, const set *s, prob *p, node *n, solpool *pool,
                               uint64_t *work) {
  return rundive(data, m, s, p, n, pool, work, heur_dive_scorevectorlength, heur_dive_dircost);
}
