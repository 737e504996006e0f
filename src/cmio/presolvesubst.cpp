// The substitution engine of the presolve (x = v, or x = v + p y, with the
// record that maps a presolved solution back) and the reductions built on
// it: aggregation and the Diophantine reduction of two-entry equalities, dual
// aggregation of two-entry inequalities, the explicit slack, and the implied
// integers.
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "cmio/buffer.h"
#include "cmio/domprop.h"
#include "cmio/lrxicon.h"
#include "cmio/lrxiconnum.h"
#include "cmio/lrxisearch.h"
#include "cmio/mioutil.h"
#include "cmio/presolve.h"
#include "cmio/var.h"

namespace {

double zerotol(const presolve *pr) { return pr->settings->boundtol; }

// x within t of an integer.
bool integralwithin(double x, double t) { return value_intdist(x) <= t; }

// Removes entry k of a row of the problem: coefficient to 0, out of the
// column and the row.
int32_t dropentry(lrxicon *r, int32_t k) { return lrxicon_changecoef(r, k, 0.0); }

// Takes x out of the active variables (it keeps its record).
void deactivate(prob *p, var *x) {
  // prob_deactivatevar swaps x with the last active variable, so positions read before this call
  // are stale after it.
  p->objchanged = 1;
  x->cost = 0;
  prob_deactivatevar(p, x->index);
}

// A new free variable named from the prefix while it is continuous.
int32_t newvariable(presolve *pr, const char *prefix, var **out) {
  prob *p = pr->problem;
  mem *m = pr->mem;
  var *z = nullptr;
  if (var_create(m, &z, p)) return 1;
  char name[64];
  var_defaultname(z, prefix, name);
  if (var_setname(z, m, name) || prob_addvar(p, z)) {
    var_free(m, &z);
    return 1;
  }
  z->lb = -pr->settings->infinity;
  z->ub = pr->settings->infinity;
  *out = z;
  return 0;
}

// Integer type 2 for a continuous variable, counted under the kind.
int32_t makeimplied(presolve *pr, var *y, int32_t kind) {
  // The type goes first, because presolve_roundintbounds does nothing for a variable that is not
  // integral.
  int32_t st = var_settype(y, 2);
  if (!st) st = presolve_roundintbounds(pr, y);
  if (!st) presolve_count(pr, kind, 1);
  return st;
}

// Every entry of an integer variable has an integral coefficient (1e-14) and
// exactly one entry has a continuous variable: its slot, else -1.
int32_t singlecontinuous(const lrxicon *r) {
  int32_t k = -1;
  for (int32_t e = 0; e < r->len; e++) {
    const var *v = r->prob->vars[r->var[e]];
    if (var_isintegral(v)) {
      if (!integralwithin(r->val[e], 1e-14)) return -1;
    } else {
      if (k >= 0) return -1;
      k = e;
    }
  }
  return k;
}

// Every variable of the row integer and every coefficient over d integral.
bool integralover(const lrxicon *r, double d) {
  for (int32_t e = 0; e < r->len; e++)
    if (!var_isintegral(r->prob->vars[r->var[e]]) || !integralwithin(r->val[e] / d, 1e-15)) return false;
  return true;
}

}  // namespace

int32_t var_setpostsolve(var *x, mem *m, double *coefs, var **vars, int32_t count, double constant) {
  varpostsolve *d = nullptr;
  if (MEM_ALLOCARRAY(m, d, 1)) return 1;
  // The record keeps these pointers without copying the arrays; on failure the arrays are still
  // the caller's to free.
  d->coefs = coefs;
  d->vars = vars;
  d->count = count;
  d->constant = constant;
  x->postsolve = d;
  return 0;
}

int32_t presolve_moveobjective(prob *p, var *x, const double *coefs, var *const *vars, int32_t count,
                               double constant) {
  // With cost 3 and x = 2 - 0.5 y, the objective constant grows by 6 and the cost of y by -1.5.
  const double c = x->cost;
  if (c != 0 && constant != 0) p->objconst += constant * c;
  for (int32_t k = 0; k < count; k++) {
    const int32_t st = var_setcost(vars[k], c * coefs[k] + vars[k]->cost);
    if (st) return st;
  }
  p->objchanged = 1;
  if (c != 0) {
    const int32_t st = var_notifyrows(x);
    if (st) return st;
  }
  x->cost = 0;
  return 0;
}

int32_t presolve_substitutevar(presolve *pr, var *x, const double *coefs, var *const *vars, int32_t count,
                               double v) {
  prob *p = pr->problem;
  const set *s = pr->settings;
  const double inf = s->infinity;
  var *y = count == 1 ? vars[0] : nullptr;
  const double pc = count == 1 ? coefs[0] : 0;
  int32_t *map = nullptr;
  if (y) {
    // The map holds, by row id and not position, y's slot in that row plus 1, and 0 for a row
    // without y.
    if (BUFFER_GET(pr->buffers, map, sizeof(int32_t) * (uint64_t)(p->nextconid > 0 ? p->nextconid : 1), 1)) return 1;
    if (var_reservecol(y, pr->mem, y->collen + x->collen)) {
      BUFFER_RELEASE(pr->buffers, map, 1);
      return 1;
    }
    for (int32_t q = 0; q < y->collen; q++) map[p->cons[y->colcon[q]]->id] = y->colpos[q] + 1;
  }
  int32_t st = presolve_moveobjective(p, x, coefs, vars, count, v);
  // Each pass takes slot q, by then the last one, out of x's column, so going from the end keeps
  // the lower slots in place.
  for (int32_t q = x->collen - 1; q >= 0 && !st; q--) {
    lrxicon *r = p->cons[x->colcon[q]];
    const double a = x->colval[q];
    if (v != 0) {
      // The term a x becomes a v + a p y, so a v leaves both finite sides. For 2 x + y <= 10 with
      // x = 3 - y, the side drops by 6 and y gets 1 + 2 (-1) = -1, which gives -y <= 4.
      const double d = mioutil_infprod(a, v, inf);
      if (r->lb != -inf) st = lrxicon_setlb(r, presolve_infsum(s, r->lb, -d));
      if (!st && r->ub != inf) st = lrxicon_setub(r, presolve_infsum(s, r->ub, -d));
      if (st) break;
    }
    if (y && map[r->id] > 0) {
      const int32_t k = map[r->id] - 1;
      map[r->id] = 0;
      const double c = r->val[k] + a * pc;
      st = std::fabs(c) <= zerotol(pr) ? dropentry(r, k) : lrxicon_setcoef(r, k, c);
      // x->colpos[q] is read only after entry k is dealt with, since dropping that entry may move
      // x's entry to another slot.
      if (!st) st = dropentry(r, x->colpos[q]);
    } else {
      st = dropentry(r, x->colpos[q]);
      if (!st && y) {
        lrxicon_updaterange(y, r);
        st = lrxicon_addentry(pr->mem, r, y);
        if (!st) st = lrxicon_setcoef(r, r->len - 1, a * pc);
      }
    }
  }
  if (y) {
    // The marks go back to 0 before the release; the lookup above relies on unmarked rows reading
    // 0.
    for (int32_t q = 0; q < y->collen; q++) map[p->cons[y->colcon[q]]->id] = 0;
    // Rows a failure left behind hold their marks still.
    for (int32_t q = 0; q < x->collen; q++) map[p->cons[x->colcon[q]]->id] = 0;
    BUFFER_RELEASE(pr->buffers, map, 1);
  }
  return st;
}

int32_t presolve_removevar(presolve *pr, var *x, double *coefs, var **vars, int32_t count, double constant) {
  int32_t st = presolve_substitutevar(pr, x, coefs, vars, count, constant);
  if (st) return st;
  double *c = nullptr;
  var **v = nullptr;
  // The term is copied into pr->mem, so callers may pass addresses of locals, as
  // presolve_aggregate does. With count 0 both arrays stay null and the record is the constant
  // alone.
  if (count == 1) {
    if (MEM_ALLOCARRAY(pr->mem, c, 1) || MEM_ALLOCARRAY(pr->mem, v, 1)) {
      MEM_FREE(pr->mem, c);
      return 1;
    }
    c[0] = coefs[0];
    v[0] = vars[0];
  }
  if (var_setpostsolve(x, pr->mem, c, v, count, constant)) {
    MEM_FREE(pr->mem, c);
    MEM_FREE(pr->mem, v);
    return 1;
  }
  // Deactivation leaves x's lb and ub as they are; presolve_diophantine and presolve_impliedint
  // read them after this call.
  deactivate(pr->problem, x);
  return 0;
}

int32_t presolve_removefixedconevar(presolve *pr, var *x, double value) {
  prob *p = pr->problem;
  const set *s = pr->settings;
  const double inf = s->infinity;
  // The sides shift as in presolve_substitutevar, but x stays among the active variables and gets
  // no postsolve record here.
  int32_t st = presolve_moveobjective(p, x, nullptr, nullptr, 0, value);
  for (int32_t q = x->collen - 1; q >= 0 && !st; q--) {
    lrxicon *r = p->cons[x->colcon[q]];
    if (value != 0) {
      const double d = mioutil_infprod(x->colval[q], value, inf);
      if (r->lb != -inf) st = lrxicon_setlb(r, presolve_infsum(s, r->lb, -d));
      if (!st && r->ub != inf) st = lrxicon_setub(r, presolve_infsum(s, r->ub, -d));
    }
    if (!st) st = dropentry(r, x->colpos[q]);
  }
  return st;
}

int32_t presolve_transferbounds(presolve *pr, var *x, var *y, double a, double b) {
  const double inf = pr->settings->infinity, tol = pr->settings->roundtol;
  double lo, hi;
  // Solves x = a y + b for y, with a nonzero; a negative a swaps the roles of the bounds. For x in
  // [0, 5] and x = -2 y + 4, y lies in [-0.5, 2], or [0, 2] when integer. An infinite bound of x
  // yields y's own bound, which the tests below then leave alone.
  if (a > 0) {
    lo = x->lb == -inf ? y->lb : (x->lb - b) / a;
    hi = x->ub == inf ? y->ub : (x->ub - b) / a;
  } else {
    lo = x->ub == inf ? y->lb : (x->ub - b) / a;
    hi = x->lb == -inf ? y->ub : (x->lb - b) / a;
  }
  if (hi < y->ub) {
    if (var_isintegral(y)) hi = std::floor(hi + tol);
    const int32_t st = var_setub(y, hi);
    if (st) return st;
  }
  if (lo > y->lb) {
    if (var_isintegral(y)) lo = std::ceil(lo - tol);
    const int32_t st = var_setlb(y, lo);
    if (st) return st;
  }
  return 0;
}

// Euclid's algorithm, keeping s0 a + t0 b = r0 at each step; a and b must be coprime. For a = 3, b
// = 5, c = 1 it ends with s = 2 and t = -1, as 6 - 5 = 1.
void presolve_extgcd(int64_t a, int64_t b, int64_t c, int64_t *s, int64_t *t) {
  int64_t r0 = a, r1 = b, s0 = 1, s1 = 0, t0 = 0, t1 = 1;
  while (r1 != 0) {
    const int64_t q = r0 / r1, r2 = r0 - q * r1, s2 = s0 - q * s1, t2 = t0 - q * t1;
    r0 = r1;
    r1 = r2;
    s0 = s1;
    s1 = s2;
    t0 = t1;
    t1 = t2;
  }
  // r0 is +-1 for coprime a and b: s0 a + t0 b = r0.
  *s = s0 * c * r0;
  *t = t0 * c * r0;
}

int32_t presolve_aggregate(presolve *pr, var *x, var *y, int32_t *done, double a, double b, double r) {
  *done = 0;
  if (x->cone) return 0;
  const double h = b / a;
  // The equality gives x = -h y + r / a, and an integer x may go only if integer y keeps it
  // integral. 2 x + 6 y = 4 gives x = -3 y + 2 and passes; 2 x + 3 y = 4 has h = 1.5 and is left
  // alone.
  if (var_isintegral(x) && (!var_isintegral(y) || !integralwithin(h, 1e-15) || !integralwithin(r / a, 1e-15)))
    return 0;
  int32_t st = presolve_transferbounds(pr, x, y, -h, r / a);
  if (st) return st;
  // x had to be integer while y was only implied to be. With x gone, y must carry the requirement
  // itself; its solution value is the equality solved for y.
  if (x->type == 1 && y->type == 2) {
    if ((st = var_settype(y, 1))) return st;
    y->solval = -(a / b) * x->solval + r / b;
  }
  double c = -h;
  if ((st = presolve_removevar(pr, x, &c, &y, 1, r / a))) return st;
  *done = 1;
  return 0;
}

int32_t presolve_diophantine(presolve *pr, var *B, var *A, int32_t *done, double b, double a, double r) {
  *done = 0;
  if (A->cone || B->cone || !var_isintegral(A) || !var_isintegral(B)) return 0;
  const double lim = 9223372036854775808.0;
  for (double x : {a, b, r})
    if (!integralwithin(x, 1e-15) || !(std::fabs(x) <= lim)) return 0;
  int64_t ia = 0, ib = 0, ir = 0;
  if (!mioutil_roundtoint64(&ia, a) || !mioutil_roundtoint64(&ib, b) || !mioutil_roundtoint64(&ir, r)) return 0;
  if (ia == 0 || ib == 0) return 0;
  // The Bezout step needs coprime coefficients: divide by their gcd, which
  // must divide the right-hand side for any integer solution to exist.
  int64_t g = ia < 0 ? -ia : ia, h = ib < 0 ? -ib : ib;
  while (h != 0) {
    const int64_t t = g % h;
    g = h;
    h = t;
  }
  // 4 A + 6 B = 3 has g = 2 and remainder 1, so it has no integer solution, while 6 A + 10 B = 8
  // goes on as 3 A + 5 B = 4.
  if (ir % g != 0) return MIO_STATUS_INFEASIBLE;
  ia /= g;
  ib /= g;
  ir /= g;
  // Products beyond 2^53 lose the exactness the substitution relies on.
  int64_t x0 = 0, y0 = 0;
  presolve_extgcd(ia, ib, 1, &x0, &y0);
  const double lim53 = 9007199254740992.0;
  // Tested in double before the int64 products are formed, since those could overflow.
  if (std::fabs((double)x0 * (double)ir) > lim53 || std::fabs((double)y0 * (double)ir) > lim53) return 0;
  x0 *= ir;
  y0 *= ir;
  // The integer solutions are A = x0 - ib z and B = y0 + ia z for integer z. For 3 A + 5 B = 4 the
  // multipliers 2 and -1 give x0 = 8 and y0 = -4; z = 1 then means A = 3 and B = -1.
  var *z = nullptr;
  int32_t st = newvariable(pr, "diophan_", &z);
  if (st) return st;
  z->type = A->type == 2 && B->type == 2 ? 2 : 1;
  if ((st = presolve_roundintbounds(pr, z))) return st;
  double c = -(double)ib;
  if ((st = presolve_removevar(pr, A, &c, &z, 1, (double)x0))) return st;
  if ((st = presolve_transferbounds(pr, A, z, c, (double)x0))) return st;
  z->solval = ((double)x0 - A->solval) / (double)ib;
  c = (double)ia;
  // In the equality itself the entry of z now cancels, a (-ib) + b ia = 0, and
  // presolve_substitutevar drops it.
  if ((st = presolve_removevar(pr, B, &c, &z, 1, (double)y0))) return st;
  if ((st = presolve_transferbounds(pr, B, z, c, (double)y0))) return st;
  *done = 1;
  return 0;
}

namespace {

// Dual aggregation through one side (upper: u) with x at slot ix.
int32_t dualaggregate(presolve *pr, lrxicon *r, int32_t ix, int32_t iy, int32_t upper, int32_t *done) {
  *done = 0;
  const set *s = pr->settings;
  const double inf = s->infinity, zt = zerotol(pr);
  var *x = r->prob->vars[r->var[ix]], *y = r->prob->vars[r->var[iy]];
  if (x->cone || y->cone) return 0;
  const double a = r->val[ix], b = r->val[iy], sv = upper ? r->ub : r->lb, c = x->cost;
  if (sv == (upper ? inf : -inf)) return 0;
  // A single lock in the direction the cost favours means this side alone holds x back. With a > 0
  // and c <= 0, raising x never costs, so the upper side can be taken as tight.
  const bool locks = upper ? ((a > 0 && c <= 0 && x->uplocks == 1) || (a < 0 && c >= 0 && x->downlocks == 1))
                           : ((a > 0 && c >= 0 && x->downlocks == 1) || (a < 0 && c <= 0 && x->uplocks == 1));
  if (!locks) return 0;
  if (var_isintegral(x) && (!integralwithin(sv / a, 1e-15) || !integralover(r, a))) return 0;
  const double t1 = mioutil_infprod(a, x->lb, inf), t2 = mioutil_infprod(a, x->ub, inf);
  const double rmax = lrxicon_maxresidual(r, s, x, a), rmin = lrxicon_minresidual(r, s, x, a);
  // The value x gets from the tight row must respect x's own bounds for every y, because they are
  // not handed to y. For x + 2 y <= 10, y in [0, 3] and x in [0, 20], x runs from 4 to 10 and
  // passes.
  if (!(presolve_infsum(s, sv, -rmax) + zt >= std::fmin(t1, t2) &&
        presolve_infsum(s, sv, -rmin) - zt <= std::fmax(t1, t2)))
    return 0;
  double coef = -(b / a);
  const int32_t st = presolve_removevar(pr, x, &coef, &y, 1, sv / a);
  if (!st) *done = 1;
  return st;
}

}  // namespace

int32_t presolve_dualaggregate(presolve *pr, lrxicon *r, int32_t ix, int32_t iy, int32_t *done) {
  return dualaggregate(pr, r, ix, iy, 1, done);
}

int32_t presolve_dualaggregatelhs(presolve *pr, lrxicon *r, int32_t ix, int32_t iy, int32_t *done) {
  return dualaggregate(pr, r, ix, iy, 0, done);
}

int32_t presolve_explicitslack(presolve *pr, lrxicon *r) {
  prob *p = r->prob;
  const set *s = pr->settings;
  const double inf = s->infinity;
  if (r->lb != r->ub || r->len <= 2) return 0;
  const double rhs = r->lb;
  int32_t k = -1;
  for (int32_t e = 0; e < r->len && k < 0; e++) {
    const var *v = p->vars[r->var[e]];
    // A column of length 1 means v occurs in this row alone, so taking it out touches no other
    // row.
    if (v->collen != 1 || v->cone) continue;
    if (!var_isintegral(v) || (integralwithin(rhs / r->val[e], 1e-15) && integralover(r, r->val[e]))) k = e;
  }
  if (k < 0) return 0;
  presolve_count(pr, REDUCTION_CON_EXPLICIT_SLACK, 1);
  var *sv = p->vars[r->var[k]];
  const double d = r->val[k];
  const int32_t n = r->len - 1;
  double *coefs = nullptr;
  var **vars = nullptr;
  if (MEM_ALLOCARRAY(pr->mem, coefs, n) || MEM_ALLOCARRAY(pr->mem, vars, n)) {
    MEM_FREE(pr->mem, coefs);
    return 1;
  }
  for (int32_t e = 0, j = 0; e < r->len; e++)
    if (e != k) {
      coefs[j] = -r->val[e] / d;
      vars[j++] = p->vars[r->var[e]];
    }
  int32_t st = presolve_moveobjective(p, sv, coefs, vars, n, rhs / d);
  if (st || var_setpostsolve(sv, pr->mem, coefs, vars, n, rhs / d)) {
    MEM_FREE(pr->mem, coefs);
    MEM_FREE(pr->mem, vars);
    return st ? st : 1;
  }
  // The other terms equal rhs - d sv, so the range of d sv turns into the row's sides. For x + y +
  // 2 s = 8 with s in [0, 3], 2 s runs from 0 to 6 and the row becomes 2 <= x + y <= 8.
  const double tl = mioutil_infprod(d, sv->lb, inf), tu = mioutil_infprod(d, sv->ub, inf);
  const double lo = presolve_infsum(s, rhs, -(d > 0 ? tu : tl)), hi = presolve_infsum(s, rhs, -(d > 0 ? tl : tu));
  if ((st = dropentry(r, k))) return st;
  if ((st = lrxicon_setlb(r, lo))) return st;
  if ((st = lrxicon_setub(r, hi))) return st;
  deactivate(p, sv);
  return 0;
}

int32_t presolve_roundintbounds(presolve *pr, var *v) {
  if (!var_isintegral(v)) return 0;
  const double zt = zerotol(pr);
  // Rounds inward, [0.3, 4.7] to [1, 4], while zt keeps a bound that misses an integer by a tiny
  // error at that integer.
  int32_t st = var_setub(v, std::floor(v->ub + zt));
  if (!st) st = var_setlb(v, std::ceil(v->lb - zt));
  return st;
}

int32_t presolve_impliedint(presolve *pr, lrxicon *r) {
  if (r->lb != r->ub || r->len < 1) return 0;
  const int32_t k = singlecontinuous(r);
  if (k < 0) return 0;
  var *y = r->prob->vars[r->var[k]];
  const double a = r->val[k], rhs = r->lb;
  if (integralwithin(rhs, 1e-14) && (std::fabs(a - 1) <= 1e-14 || std::fabs(a + 1) <= 1e-14))
    return makeimplied(pr, y, REDUCTION_CON_IMPLIED_INTEGER);
  if (y->cone) return 0;
  // a y differs from an integer by the fraction of rhs, so z = a (y - e) is integer. For 3 x + 2 y
  // = 7.5, e is 0.25, y = 0.5 z + 0.25, and the row becomes 3 x + z = 7.
  const double e = (rhs - std::floor(rhs)) / a;
  var *z = nullptr;
  int32_t st = newvariable(pr, "implint_", &z);
  if (st) return st;
  z->solval = (y->solval - e) * a;
  double c = 1 / a;
  if ((st = presolve_removevar(pr, y, &c, &z, 1, e))) return st;
  if ((st = presolve_transferbounds(pr, y, z, c, e))) return st;
  return makeimplied(pr, z, REDUCTION_CON_IMPLIED_INTEGER);
}

int32_t presolve_dualimpliedint(presolve *pr, lrxicon *r) {
  if (r->lb == r->ub || r->len < 1) return 0;
  const int32_t k = singlecontinuous(r);
  if (k < 0) return 0;
  var *y = r->prob->vars[r->var[k]];
  if (y->cone) return 0;
  const double inf = pr->settings->infinity, zt = zerotol(pr), eps = 2.220446049250313e-16;
  const double a = r->val[k], c = y->cost;
  const int32_t up = y->uplocks, down = y->downlocks;
  auto sideint = [&](double x) { return x != inf && x != -inf && x - std::floor(x + eps) <= eps; };
  auto boundint = [&](double b) { return b - std::floor(b + zt) <= zt; };
  bool make = false;
  // The cost lets y move until this side or its own bound stops it, so both must be integral. For
  // y - x <= 3 with x integer, cost -1 and y <= 10, the best y is min(3 + x, 10).
  if (std::fabs(a - 1) <= zt)
    make = (c <= 0 && sideint(r->ub) && up == 1 && boundint(y->ub)) ||
           (c >= 0 && sideint(r->lb) && down == 1 && boundint(y->lb));
  // With coefficient -1 the row's upper side limits y from below, so locks, cost signs and bounds
  // trade places.
  if (!make && std::fabs(a + 1) <= zt)
    make = (c >= 0 && sideint(r->ub) && down == 1 && boundint(y->lb)) ||
           (c <= 0 && sideint(r->lb) && up == 1 && boundint(y->ub));
  return make ? makeimplied(pr, y, REDUCTION_CON_DUAL_IMPLIED_INTEGER) : 0;
}
