// Solutions of the mixed-integer search and the feasibility test every
// candidate passes before it may become a solution.
#include "cmio/sol.h"

#include <cmath>
#include <cstdio>

#include "cmio/cone.h"
#include "cmio/lrxicon.h"
#include "cmio/lrxiconnum.h"
#include "cmio/var.h"
#include "math/mathext_expcone.h"
#include "math/mathext_powcone.h"

// Slots are indexed by variable id, so the array covers all ids below nextvarid and not just the
// numvar active positions. Returns 1 on failed allocation, with *out left null.
int32_t sol_create(mem *m, const prob *p, sol **out, int32_t mode) {
  *out = nullptr;
  auto *s = static_cast<sol *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(sol)));
  if (!s) return 1;
  s->count = p->nextvarid;
  // At least one slot is requested, so a null result means failure even when the problem has no
  // ids. The zero fill matters: it agrees with the zeroed objsum, from which sol_setvalue works by
  // differences.
  s->values = static_cast<double *>(
      sysenv_calloc(m->sys, __FILE__, __LINE__, (uint64_t)(s->count > 0 ? s->count : 1), sizeof(double)));
  if (!s->values) {
    sysenv_free(m->sys, __FILE__, __LINE__, s);
    return 1;
  }
  s->objconst = p->objconst;
  sol_setvalues(s, p, mode);
  *out = s;
  return 0;
}

void sol_free(mem *m, sol **ps) {
  if (!ps || !*ps) return;
  sysenv_free(m->sys, __FILE__, __LINE__, (*ps)->values);
  sysenv_free(m->sys, __FILE__, __LINE__, *ps);
  *ps = nullptr;
}

int32_t sol_copy(const sol *src, mem *m, const prob *p, sol **out) {
  // Mode -1 makes sol_setvalues return at once, leaving a zeroed record to be filled here.
  if (sol_create(m, p, out, -1)) return 1;
  sol *s = *out;
  // The two records may differ in size when the problem gained variables after src was made. With
  // 5 values in src and 8 slots here, ids 5 to 7 stay 0.
  int32_t n = src->count < s->count ? src->count : s->count;
  for (int32_t i = 0; i < n; i++) s->values[i] = src->values[i];
  s->objsum = src->objsum;
  s->objconst = src->objconst;
  return 0;
}

void sol_setvalues(sol *s, const prob *p, int32_t mode) {
  // A mode outside 0..2 changes nothing, which sol_copy relies on.
  if (mode < 0 || mode > 2) return;
  for (int32_t j = 0; j < p->numvar; j++) {
    const var *v = p->vars[j];
    sol_setvalue(s, v, mode == SOL_FROM_RELAX ? v->relaxval : (mode == SOL_FROM_BEST ? v->solval : 0.0));
  }
}

double sol_getvalue(const sol *s, const var *v) { return s->values[v->id]; }

void sol_setvalue(sol *s, const var *v, double x) {
  // Only the change is added, so the old value must be read before it is overwritten: going from 2
  // to 5 at cost 4 adds 12. Code that writes values directly must bring objsum up to date itself.
  s->objsum += (x - s->values[v->id]) * v->cost;
  s->values[v->id] = x;
}

double sol_getobjective(const sol *s) { return s->objsum + s->objconst; }

// Sums afresh with the problem's present costs and constant, whereas sol_getobjective returns the
// totals stored in the record. Only active variables count.
double sol_objectiveof(const sol *s, const prob *p) {
  double f = 0;
  for (int32_t j = 0; j < p->numvar; j++) f += p->vars[j]->cost * sol_getvalue(s, p->vars[j]);
  return f + p->objconst;
}

int32_t sol_checkrows(const sol *s, const set *st, const prob *p) {
  for (int32_t i = 0; i < p->numcon; i++)
    if (!lrxicon_isfeasibleat(p->cons[i], s->values, st->feastol, nullptr)) return 0;
  return 1;
}

int32_t sol_checkvars(const sol *s, const set *st, const prob *p) {
  for (int32_t j = 0; j < p->numvar; j++)
    if (!var_isfeasibleat(p->vars[j], s->values, st->feastol, st->inttol)) return 0;
  return 1;
}

int32_t sol_checkcones(const sol *s, const set *st, const prob *p) {
  for (int32_t k = 0; k < p->numcone; k++)
    if (!cone_isfeasible(p->cones[k], s, st->feastol)) return 0;
  return 1;
}

int32_t sol_isfeasible(const sol *s, const set *st, const prob *p) {
  return sol_checkrows(s, st, p) && sol_checkvars(s, st, p) && sol_checkcones(s, st, p);
}

double sol_maxboundviol(const sol *s, const prob *p) {
  double d = 0;
  // Starting from 0 keeps the result nonnegative when no bound is violated.
  for (int32_t j = 0; j < p->numvar; j++) d = std::fmax(d, var_violation(p->vars[j], sol_getvalue(s, p->vars[j])));
  return d;
}

double sol_maxconeviol(const sol *s, const prob *p) {
  double d = 0;
  // A cone whose violation comes back as -1 leaves the maximum unchanged.
  for (int32_t k = 0; k < p->numcone; k++) d = std::fmax(d, cone_violation(p->cones[k], s));
  return d;
}

double sol_maxrowviol(const sol *s, const prob *p) {
  double d = 0;
  for (int32_t i = 0; i < p->numcon; i++) {
    const lrxicon *r = p->cons[i];
    double a = lrxicon_activityat(r, s->values);
    // At most one side is positive when lb <= ub. With bounds 1 and 4, an activity of 6 gives -5
    // and 2, hence 2; a side with an infinite bound gives minus infinity and drops out.
    d = std::fmax(d, std::fmax(r->lb - a, a - r->ub));
  }
  return d;
}

double sol_maxintviol(const sol *s, const prob *p) {
  double d = 0;
  for (int32_t j = 0; j < p->numvar; j++)
    if (p->vars[j]->type == 1 || p->vars[j]->type == 2) d = std::fmax(d, value_intdist(sol_getvalue(s, p->vars[j])));
  return d;
}

// Distance of (t, x) to the cone t >= ||x||, x given by its norm r.
static double quaddistance(double t, double r) {
  // Here the apex is the nearest cone point, so the distance is the length of the whole vector: t
  // = -4, r = 3 gives 5.
  if (-t >= r) return std::sqrt(r * r + t * t);
  // Otherwise the nearest point lies on the boundary t = r: t = 1, r = 3 gives 2 / sqrt(2), about
  // 1.414. Whatever remains has t >= r and is inside.
  if (r > std::fabs(t)) return (r - t) / std::sqrt(2.0);
  return 0;
}

double cone_violation(const cone *c, const sol *s) {
  int32_t n = cone_nummembers(c);
  auto val = [&](int32_t i) { return sol_getvalue(s, static_cast<const var *>(c->members->entries[i])); };
  switch (c->type) {
    case CONE_TYPE_QUAD:
    case CONE_TYPE_RQUAD: {
      // A one-member quadratic cone still asks x0 >= 0.
      if (n == 0 || (n < 2 && c->type == CONE_TYPE_RQUAD)) return 0;
      if (n == 1) return quaddistance(val(0), 0);
      double t = val(0), x1 = val(1);
      if (c->type == CONE_TYPE_RQUAD) {
        // Rotating the first two members by 45 degrees turns 2*x0*x1 >= sum of squares into the
        // plain quadratic cone. The rotation is orthogonal, so distances are unchanged: 1 and 2
        // give t^2 - x1^2 = 4.5 - 0.5 = 4 = 2*1*2.
        const double r2 = 1.4142135623730951;
        double a = (t + x1) / r2, b = (t - x1) / r2;
        t = a;
        x1 = b;
      }
      double r = x1 * x1;
      for (int32_t i = 2; i < n; i++) r += val(i) * val(i);
      return quaddistance(t, std::sqrt(r));
    }
    case CONE_TYPE_PRIMAL_EXP:
    case CONE_TYPE_DUAL_EXP:
    case CONE_TYPE_PRIMAL_POW:
    case CONE_TYPE_DUAL_POW: {
      // This must come before the reads below, which take exactly three members.
      if (n != 3) return -1;
      double w[3] = {val(0), val(1), val(2)}, pp[3], q[3];
      // No mem is passed in, so the environment is reached through the first member's problem.
      sysenv *sys = static_cast<const var *>(c->members->entries[0])->prob->mem->sys;
      if (c->type == CONE_TYPE_PRIMAL_EXP) return mathext_expcone_project(sys, w, pp, q);
      if (c->type == CONE_TYPE_DUAL_EXP) return mathext_expcone_projectdual(sys, w, pp, q);
      // The two exponents sum to 1, so the cone stores just the first: 0.3 stands for 0.3 and 0.7.
      // The projected points in pp and q are not used, only the returned distance.
      const double alpha[2] = {c->param, 1 - c->param};
      if (c->type == CONE_TYPE_PRIMAL_POW) return mathext_projpowcone(sys, nullptr, 3, 2, alpha, w, pp, q);
      return mathext_projdualpowcone(sys, nullptr, 3, 2, alpha, w, pp, q);
    }
    default: return -1;
  }
}

int32_t cone_isfeasible(const cone *c, const sol *s, double tol) { return cone_violation(c, s) <= tol; }

// Evaluates v's definition after every not yet done variable it uses, by an
// explicit stack (definitions have no cycles).
static void sol_computedefined(sol *s, var *v, uint8_t *done, var **stack) {
  int32_t top = 0;
  stack[top++] = v;
  while (top > 0) {
    // The entry is only looked at here and stays on the stack until all variables it uses are
    // done, then is met again and evaluated.
    var *w = stack[top - 1];
    const varpostsolve *d = w->postsolve;
    int32_t pushed = 0;
    for (int32_t k = 0; d && k < d->count; k++)
      if (!done[d->vars[k]->id]) {
        stack[top++] = d->vars[k];
        pushed = 1;
      }
    if (pushed) continue;
    top--;
    // A variable pushed twice was already evaluated through its upper entry, so the lower one is
    // just dropped.
    if (done[w->id]) continue;
    // A variable without a definition gets 0.
    double x = d ? d->constant : 0;
    for (int32_t k = 0; d && k < d->count; k++) x += d->coefs[k] * sol_getvalue(s, d->vars[k]);
    sol_setvalue(s, w, x);
    done[w->id] = 1;
  }
}

int32_t sol_completedefined(const sol *s, mem *m, const prob *p, sol **out) {
  if (sol_copy(s, m, p, out)) return 1;
  uint64_t n = (uint64_t)(p->nextvarid > 0 ? p->nextvarid : 1);
  // A variable used by several pending definitions may be pushed once for
  // each: the stack holds at most one entry per definition term, plus one.
  uint64_t depth = 1;
  for (int32_t j = p->numvar; j < p->numvarall; j++)
    if (p->vars[j]->postsolve) depth += (uint64_t)p->vars[j]->postsolve->count;
  auto *done = static_cast<uint8_t *>(sysenv_calloc(m->sys, __FILE__, __LINE__, n, 1));
  auto *stack = static_cast<var **>(sysenv_calloc(m->sys, __FILE__, __LINE__, depth, sizeof(var *)));
  if (!done || !stack) {
    sysenv_free(m->sys, __FILE__, __LINE__, done);
    sysenv_free(m->sys, __FILE__, __LINE__, stack);
    // Frees the copy and nulls *out, so the caller has nothing to release after a failure.
    sol_free(m, out);
    return 1;
  }
  // Active variables keep their copied values and serve as the inputs of the definitions; marking
  // them done stops the walk at them.
  for (int32_t j = 0; j < p->numvar; j++) done[p->vars[j]->id] = 1;
  for (int32_t j = p->numvar; j < p->numvarall; j++)
    if (!done[p->vars[j]->id]) sol_computedefined(*out, p->vars[j], done, stack);
  sysenv_free(m->sys, __FILE__, __LINE__, done);
  sysenv_free(m->sys, __FILE__, __LINE__, stack);
  return 0;
}

// Replaces the running sum, needed after values were written without sol_setvalue; it also clears
// rounding error gathered by many small updates.
void sol_recomputeobjective(sol *s, const prob *p) {
  s->objsum = 0;
  for (int32_t j = 0; j < p->numvar; j++) s->objsum += p->vars[j]->cost * sol_getvalue(s, p->vars[j]);
  s->objconst = p->objconst;
}

// Allocates nothing, unlike sol_copy.
void sol_copyinto(const sol *src, sol *dst) {
  for (int32_t i = 0; i < src->count; i++) dst->values[i] = src->values[i];
  dst->objsum = src->objsum;
  dst->objconst = src->objconst;
  dst->count = src->count;
}

void sol_getvalues(const sol *s, var *const *vars, int32_t n, double *out) {
  if (!out) return;
  for (int32_t i = 0; i < n; i++) out[i] = sol_getvalue(s, vars[i]);
}

void sol_getallvalues(const sol *s, const prob *p, double *out) { sol_getvalues(s, p->vars, p->numvar, out); }

double sol_sumsquares(const sol *s, var *const *vars, int32_t n) {
  double f = 0;
  for (int32_t i = 0; i < n; i++) f += sol_getvalue(s, vars[i]) * sol_getvalue(s, vars[i]);
  return f;
}

double sol_norm(const sol *s, var *const *vars, int32_t n) { return std::sqrt(sol_sumsquares(s, vars, n)); }

int32_t sol_isintegral(const sol *s, const set *st, const prob *p) {
  // Relies on the order of vars: integer variables come first, with the implied integer ones last
  // among them. With numint 10 and numimplint 3, positions 0 to 6 are tested.
  for (int32_t j = 0; j < p->numint - p->numimplint; j++)
    if (!(value_intdist(sol_getvalue(s, p->vars[j])) < st->inttol)) return 0;
  return 1;
}

int32_t sol_resize(sol *s, sysenv *sys, int32_t count) {
  if (count <= 0) {
    sysenv_free(sys, __FILE__, __LINE__, s->values);
    s->values = nullptr;
    s->count = 0;
    return 0;
  }
  auto *v = static_cast<double *>(sysenv_realloc(sys, __FILE__, __LINE__, s->values, (uint64_t)count * sizeof(double)));
  // The record still holds its old array and count at this point, so it remains usable after a
  // failure.
  if (!v) return 1;
  // Growing from 3 to 5 zeroes slots 3 and 4; when shrinking the loop does not run. objsum is not
  // adjusted for values that are cut off.
  for (int32_t i = s->count; i < count; i++) v[i] = 0;
  s->values = v;
  s->count = count;
  return 0;
}

void sol_print(const sol *s, const prob *p) {
  for (int32_t j = 0; j < p->numvar; j++) std::printf("x%d = %e\n", p->vars[j]->id, sol_getvalue(s, p->vars[j]));
}

void sol_printmaxviol(const sol *s, const prob *p) {
  std::printf("Max violation. ");
  std::printf("con : %.3e ", sol_maxrowviol(s, p));
  std::printf("var : %.3e ", sol_maxboundviol(s, p));
  if (p->numcone > 0) std::printf("cone : %.3e ", sol_maxconeviol(s, p));
  std::printf("int : %.3e ", sol_maxintviol(s, p));
}

void sol_printviolations(const sol *s, const prob *p, double rowtol, double vartol) {
  sol_printmaxviol(s, p);
  for (int32_t i = 0; i < p->numcon; i++) {
    const lrxicon *r = p->cons[i];
    const double a = lrxicon_activityat(r, s->values);
    const double viol = std::fmax(std::fmax(r->lb - a, a - r->ub), 0.0);
    // A violation exactly equal to the tolerance is not listed.
    if (!(viol > rowtol)) continue;
    std::printf("Violation %e:\n", viol);
    lrxicon_printvars(r, s->values);
  }
  for (int32_t j = 0; j < p->numvar; j++) {
    const var *v = p->vars[j];
    const double viol = var_violation(v, sol_getvalue(s, v));
    if (!(viol > vartol)) continue;
    std::printf("Violation %e:\n", viol);
    var_printline(v, var_suffix(v));
    std::printf("\n");
  }
}
