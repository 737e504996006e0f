// The trivial heuristics and the local search that completes their points.
#include "cmio/heur_trivial.h"

#include <algorithm>
#include <cmath>

#include "cmio/heur_feaspump.h"
#include "cmio/solpool.h"
#include "cmio/timer.h"

namespace {

// This tolerance is absolute. Between values of 2 and more, neighbouring doubles lie at least
// 2^-51 apart, so there only an exact match counts as being at the bound.
constexpr double kEps52 = 2.220446049250313e-16;

// With lb <= ub at most one difference is positive. For sides 2 and 5, activity 7 gives 2,
// activity 1 gives 1 and activity 3 gives 0.
double viol(const lrxicon *r, double t) { return std::max(0.0, std::max(r->lb - t, t - r->ub)); }

// The change of the total violation when the variable moves by delta.
double violchange(const prob *p, const var *v, const double *act, double delta, uint64_t *evaluated) {
  // Only the rows in the variable's column can change, so the others are left out of the sum. A
  // negative result means less violation: with ub 4, activity 6, coefficient 1 and delta -3, the
  // row contributes 0 - 2 = -2.
  double d = 0;
  for (int32_t k = 0; k < v->collen; k++) {
    const lrxicon *r = p->cons[v->colcon[k]];
    const double t = act[v->colcon[k]];
    d += viol(r, t + v->colval[k] * delta) - viol(r, t);
  }
  *evaluated += (uint64_t)v->collen;
  return d;
}

void move(const var *v, sol *cand, double *act, double target) {
  // The old value must be read before sol_setvalue replaces it, because the activities are updated
  // by the difference. This keeps act in step with cand without a pass over the rows.
  const double x = sol_getvalue(cand, v);
  for (int32_t k = 0; k < v->collen; k++) act[v->colcon[k]] += v->colval[k] * (target - x);
  sol_setvalue(cand, v, target);
}

int32_t rowsfeasible(const prob *p, const set *s, const double *act) {
  for (int32_t i = 0; i < p->numcon; i++) {
    const lrxicon *r = p->cons[i];
    // Written as a negated conjunction so that a NaN activity, for which both comparisons are
    // false, counts as infeasible. A violation of exactly feastol is refused too.
    if (!(act[i] - r->ub < s->feastol && act[i] - r->lb > -s->feastol)) return 0;
  }
  return 1;
}

}  // namespace

void heur_trivial_activities(const prob *p, double *act, const sol *cand, uint64_t *work) {
  for (int32_t i = 0; i < p->numcon; i++) {
    const lrxicon *r = p->cons[i];
    double a = 0;
    for (int32_t k = 0; k < r->len; k++) a += r->val[k] * sol_getvalue(cand, p->vars[r->var[k]]);
    act[i] = a;
    *work += (uint64_t)r->len;
  }
}

void heur_trivial_repair(const prob *p, const set *s, mem *, sol *cand, double *act, uint64_t *work) {
  const double inf = s->infinity;
  uint64_t entries = 0, visits = 0;
  for (int32_t pass = 0; pass < 6; pass++) {
    int32_t changed = 0;
    for (int32_t j = 0; j < p->numvar; j++) {
      // act must match cand on entry. Later variables in the same pass already see the activities
      // left by earlier moves.
      const var *v = p->vars[j];
      const double x = sol_getvalue(cand, v);
      visits++;
      auto gain = [&](double bound, double none) {
        // An infinite bound yields 1.0, a positive gain that can't pass the negative thresholds
        // below, so no variable is sent to infinity.
        if (bound == none) return 1.0;
        if (std::fabs(x - bound) <= kEps52) return 0.0;
        return violchange(p, v, act, bound - x, &entries);
      };
      const double gu = gain(v->ub, inf), gl = gain(v->lb, -inf);
      double target = x;
      // The upper bound is tested first and wins whenever both would help: gains of -1 for the
      // upper and -3 for the lower still choose the upper.
      if (gu < -s->boundtol)
        target = v->ub;
      else if (gl < -s->boundtol)
        target = v->lb;
      if (std::fabs(x - target) > kEps52) {
        move(v, cand, act, target);
        changed = 1;
      }
    }
    // A pass without a move leaves cand and act as they were, so another pass would decide the
    // same.
    if (!changed) break;
  }
  *work = 7 * entries + 4 * visits;
}

int32_t heur_feasls_improve(const prob *p, const set *s, buffer *b, sol *cand, double *act, const void *,
                            uint64_t *work) {
  const int32_t n = p->numvar;
  const double inf = s->infinity;
  double *key = nullptr;
  int32_t *order = nullptr;
  // One element more than n keeps the request above zero bytes for a problem without variables.
  if (BUFFER_GET(b, key, (uint64_t)(n + 1) * sizeof(double), 0)) return 1;
  if (BUFFER_GET(b, order, (uint64_t)(n + 1) * sizeof(int32_t), 0)) {
    BUFFER_RELEASE(b, key, 0);
    return 1;
  }
  uint64_t w = (uint64_t)n;
  for (int32_t j = 0; j < n; j++) {
    const var *v = p->vars[j];
    const double x = sol_getvalue(cand, v);
    order[j] = j;
    // The key is the better objective change of the two bounds: cost 2, value 3 and bounds [0, 5]
    // give min(-6, 4) = -6. Variables with an infinite bound get 1e30, which puts them behind, but
    // they are still tried. The keys describe the starting point and are not renewed between
    // passes.
    key[j] = v->lb != -inf && v->ub != inf ? std::min(v->cost * (v->lb - x), v->cost * (v->ub - x)) : 1e30;
  }
  heur_feaspump_sortasc(key, order, n, &w);
  for (int32_t pass = 0; pass < 6; pass++) {
    int32_t moved = 0;
    for (int32_t k = 0; k < n; k++) {
      const var *v = p->vars[order[k]];
      const double x = sol_getvalue(cand, v), c = v->cost;
      auto trymove = [&](double bound) {
        uint64_t entries = 0;
        const double d = std::fabs(x - bound) <= kEps52 ? 0.0 : violchange(p, v, act, bound - x, &entries);
        w += 7 * entries;
        // Rejection comes before anything is written, so cand and act stay untouched. A move that
        // lowers the violation or leaves it alone passes as well.
        if (d > s->rctol) return;
        move(v, cand, act, bound);
        moved = 1;
      };
      // For a value within its bounds, a negative cost leads to the upper bound and a positive one
      // to the lower. Zero cost, or a value already at the bound, gives a product of 0 and no
      // move.
      if (v->ub != inf && (v->ub - x) * c < 0)
        trymove(v->ub);
      else if (v->lb != -inf && (v->lb - x) * c < 0)
        trymove(v->lb);
      w += 3;
    }
    if (!moved) break;
  }
  // Scratch goes back in the reverse of the order it was taken.
  BUFFER_RELEASE(b, order, 0);
  BUFFER_RELEASE(b, key, 0);
  *work = w;
  return 0;
}

// Candidates that stay infeasible after the repair are dropped with status 0, so a nonzero return
// means a scratch failure or the deadline, not a poor start.
int32_t heur_trivial_run(mem *m, buffer *b, const set *s, prob *p, solpool *pool, sol *cand, const char *,
                         int64_t *seed, uint64_t *work, timer_deadline *deadline) {
  double *act = nullptr;
  const int32_t st = BUFFER_GET(b, act, (uint64_t)(p->numcon + 1) * sizeof(double), 0);
  if (st) return st;
  // Each step is charged about what it touches: the entries once per pass.
  uint64_t step = (uint64_t)p->numvar;
  for (int32_t i = 0; deadline && i < p->numcon; i++) step += (uint64_t)p->cons[i]->len;
  auto late = [deadline, step] { return deadline && timer_pastdeadline(deadline, step); };
  int32_t res = 0;
  // Relies on the integer variables occupying the first numint positions of vars.
  for (int32_t j = 0; j < p->numint; j++) {
    const var *v = p->vars[j];
    const double x = sol_getvalue(cand, v);
    const double f = std::fabs(x) - std::floor(std::fabs(x));
    // The distance to the nearest integer decides; values closer than inttol are kept as they are.
    // Halves go up: 2.3 becomes 2, 2.5 becomes 3 and -2.5 becomes -2.
    if (std::min(f, 1 - f) >= s->inttol) sol_setvalue(cand, v, std::floor(x + 0.5));
  }
  // Must follow the rounding, which writes cand directly and doesn't maintain act.
  heur_trivial_activities(p, act, cand, work);
  if (!rowsfeasible(p, s, act)) {
    if (late()) {
      BUFFER_RELEASE(b, act, 0);
      return MIO_STATUS_MAX_TIME;
    }
    heur_trivial_repair(p, s, m, cand, act, work);
    if (!rowsfeasible(p, s, act)) {
      BUFFER_RELEASE(b, act, 0);
      return late() ? MIO_STATUS_MAX_TIME : 0;
    }
  }
  // A feasible point found before the deadline is offered without the local
  // search.
  if (late())
    res = MIO_STATUS_MAX_TIME;
  else
    heur_feasls_improve(p, s, b, cand, act, seed, work);
  // The status of the local search is not consulted. It fails only while taking scratch, before
  // its first move, so cand is still the feasible point.
  solpool_offer(pool, m, p, cand);
  BUFFER_RELEASE(b, act, 0);
  return res;
}

int32_t sol_trivialsetto(mem *m, buffer *b, const set *s, prob *p, solpool *pool, timer_deadline *deadline) {
  sol *cand = nullptr;
  if (sol_create(m, p, &cand, SOL_ZERO)) return 1;
  int64_t seed = 42;
  uint64_t work = 0;
  static const char *const names[] = {"heur_trivial(set_to_zero)", "heur_trivial(set_to_lb)",
                                      "heur_trivial(set_to_ub)", "heur_trivial(set_to_min_varlock)"};
  int32_t st = 0;
  for (int32_t pattern = 0; pattern < 4 && !st; pattern++) {
    // One candidate serves all four patterns. Each pattern writes every variable, so nothing of
    // the previous run's moves survives.
    for (int32_t j = 0; j < p->numvar; j++) {
      const var *v = p->vars[j];
      double x = v->lb;
      // Zero is used only if the bounds admit it; [2, 5] starts at 2. In the last pattern 1 up
      // lock against 3 down locks picks the upper bound, and a tie keeps the lower.
      if (pattern == 0 && v->lb <= 0 && 0 <= v->ub) x = 0;
      if (pattern == 2 || (pattern == 3 && v->uplocks < v->downlocks)) x = v->ub;
      sol_setvalue(cand, v, x);
    }
    st = heur_trivial_run(m, b, s, p, pool, cand, names[pattern], &seed, &work, deadline);
  }
  sol_free(m, &cand);
  return st;
}

int32_t sol_heurtrivial(void *, mem *m, buffer *b, const set *s, prob *p, node *, solpool *pool, uint64_t *) {
  sol *cand = nullptr;
  if (sol_create(m, p, &cand, SOL_ZERO)) return 1;
  sol_setvalues(cand, p, SOL_FROM_RELAX);
  int32_t st = 0;
  // A zero return from the rounding skips the run and still ends with status 0.
  if (sol_roundintbylocks(cand, s, p)) {
    int64_t seed = 42;
    uint64_t work = 0;
    st = heur_trivial_run(m, b, s, p, pool, cand, "heur_trivial(varlock_round)", &seed, &work);
  }
  sol_free(m, &cand);
  return st;
}

int32_t sol_heurlocalimprove(void *, mem *m, buffer *b, const set *s, prob *p, node *, solpool *pool, uint64_t *) {
  sol *cand = nullptr;
  // The relaxation values go in unrounded, since heur_trivial_run rounds the integer variables
  // itself.
  if (sol_create(m, p, &cand, SOL_FROM_RELAX)) return 1;
  int64_t seed = s->seed;
  uint64_t work = 0;
  const int32_t st = heur_trivial_run(m, b, s, p, pool, cand, "LRXI_heur_trivial_local_improve_run", &seed, &work);
  sol_free(m, &cand);
  return st;
}

// Offers the relaxation point as it stands, without rounding, repair or a row check here.
int32_t sol_heurtestrelax(void *, mem *m, buffer *, const set *s, prob *p, node *, solpool *pool, uint64_t *) {
  sol *cand = nullptr;
  if (sol_create(m, p, &cand, SOL_FROM_RELAX)) return 1;
  // As in the trivial run, a failed offer only loses this candidate.
  solpool_offer(pool, m, p, cand);
  sol_free(m, &cand);
  return 0;
}
