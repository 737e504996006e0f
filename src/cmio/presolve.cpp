/*
 * Shrinks a mixed-integer conic problem in place, by turns over rows, cones, variables, parallel
 * rows and probing, until a pass changes nothing or the deadline passes. presolve_run raises the
 * events and calls stages, whose outer loop wraps presolve_rounds; that in turn repeats the row,
 * cone and cutoff steps before each variable pass. The loops steer by two marks: a row's queued
 * flag, which presolve_reducecon tests, and the problem's conschanged flag, which each round
 * clears first. Locks must match the row sides and coefficients at every step, because the dual
 * reductions decide by them. Infeasibility and a passed time limit travel up as nonzero return
 * values, like errors.
 */
#include "cmio/presolve.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "cmio/clique.h"
#include "cmio/cone.h"
#include "cmio/domprop.h"
#include "cmio/impl.h"
#include "cmio/lrxi.h"
#include "cmio/lrxicon.h"
#include "cmio/lrxiconnum.h"
#include "cmio/lrxisearch.h"
#include "cmio/mioutil.h"
#include "cmio/opti.h"
#include "cmio/probcone.h"
#include "cmio/probing.h"
#include "cmio/solpool.h"
#include "cmio/var.h"
#include "cmio/vb.h"

// Zero coefficients carry no lock: not when linked, not when a side turns
// finite or infinite, and not when the entry goes.
void presolve_entrylocks(const lrxicon *r, double a, int32_t *up, int32_t *down) {
  const double inf = r->prob->set->infinity;
  int32_t lbfin = r->lb != -inf, ubfin = r->ub != inf;
  *up = *down = 0;
  // A lock counts the row sides that can be violated by moving the variable in that direction. In
  // 2x - 3y <= 6 without a lower side, x gets one up-lock and y one down-lock, since raising x or
  // lowering y pushes the activity towards 6.
  if (a > 0) {
    *up = ubfin;
    *down = lbfin;
  } else if (a < 0) {
    *up = lbfin;
    *down = ubfin;
  }
}

namespace {

// Lock moves of every entry when one side turns between finite and infinite.
int32_t sidelocks(lrxicon *r, bool lower, double x) {
  const double inf = r->prob->set->infinity;
  bool oldfin = lower ? r->lb != -inf : r->ub != inf;
  bool newfin = lower ? x != -inf : x != inf;
  // A move between two finite values, or between two infinite ones, leaves every lock as it is.
  if (oldfin == newfin) return 0;
  int32_t d = newfin ? 1 : -1;
  int32_t st = 0;
  for (int32_t e = 0; e < r->len; e++) {
    double a = r->val[e];
    if (a == 0) continue;
    var *v = r->prob->vars[r->var[e]];
    // Lower side: up-lock for a < 0, down-lock for a > 0; upper side the reverse.
    bool up = lower ? a < 0 : a > 0;
    // An error does not end the loop: the remaining entries still get their lock moves, and the
    // first error is what the caller sees.
    int32_t s = var_updatelocks(v, up ? d : 0, up ? 0 : d);
    if (st == 0) st = s;
  }
  return st;
}

}  // namespace

// Both wrappers take the row's current side as the old one, so they have to run before the new
// side is stored.
int32_t presolve_lhslocks(lrxicon *r, double newlb) { return sidelocks(r, true, newlb); }
int32_t presolve_rhslocks(lrxicon *r, double newub) { return sidelocks(r, false, newub); }

// Takes a row out of the columns and gives back its locks. The lock moves are recomputed from the
// row's present sides and coefficients, so these must still be the ones the locks were counted
// with. The row keeps its own entry arrays.
int32_t presolve_detachcon(lrxicon *r) {
  int32_t st = 0;
  for (int32_t e = 0; e < r->len; e++) {
    var *v = r->prob->vars[r->var[e]];
    int32_t up, down;
    presolve_entrylocks(r, r->val[e], &up, &down);
    int32_t s = (up || down) ? var_updatelocks(v, -up, -down) : 0;
    if (st == 0) st = s;
    presolve_dropcolentry(r, e);
  }
  // A negative index marks the row as unlinked: presolve_changecoef then leaves the locks alone
  // and presolve_droprowentry no longer writes to the columns.
  r->index = -1;
  return st;
}

// Moves the locks of v for a coefficient going from b to a, as the difference of two lock pairs.
// In a row with just an upper side, going from 2 to -2 takes away one up-lock and adds one
// down-lock.
int32_t presolve_updatelocks(lrxicon *r, var *v, double b, double a) {
  int32_t ub, db, ua, da;
  presolve_entrylocks(r, b, &ub, &db);
  presolve_entrylocks(r, a, &ua, &da);
  if (ua == ub && da == db) return 0;
  return var_updatelocks(v, ua - ub, da - db);
}

// Here a is the new coefficient and b the old one, the reverse of the argument order in
// presolve_updatelocks. A zero on either side means the term is absent, so the same call adds,
// removes or replaces a term. The cached order and coefficient gcd describe the old terms and are
// cleared before the row is notified.
int32_t presolve_changecoef(lrxicon *r, var *v, double a, double b) {
  int32_t st = r->index >= 0 ? presolve_updatelocks(r, v, b, a) : 0;
  if (b != 0) lrxicon_removeterm(r, v, b);
  if (a != 0) lrxicon_addterm(r, v, a);
  r->order = 0;
  r->coefgcd = 0;
  int32_t st2 = lrxicon_notify(r);
  return st ? st : st2;
}

// Removes the column side of entry k in constant time by moving the column's last entry into the
// gap, so the order of a column is not stable. The row side stays until presolve_droprowentry is
// called.
void presolve_dropcolentry(lrxicon *r, int32_t k) {
  var *v = r->prob->vars[r->var[k]];
  int32_t p = r->colpos[k];
  int32_t last = v->collen - 1;
  if (p != last) {
    v->colval[p] = v->colval[last];
    v->colcon[p] = v->colcon[last];
    v->colpos[p] = v->colpos[last];
    // The moved entry's row still points at the old last position; without this write the row and
    // column links would disagree.
    r->prob->cons[v->colcon[p]]->colpos[v->colpos[p]] = p;
  }
  v->collen--;
}

void presolve_droprowentry(lrxicon *r, int32_t k) {
  // The row's integer count follows its entries.
  if (var_isintegral(r->prob->vars[r->var[k]])) r->numint--;
  // The last entry fills the gap, so a loop that drops entries must either run downwards or look
  // at the same position again.
  int32_t last = r->len - 1;
  if (k != last) {
    r->val[k] = r->val[last];
    r->var[k] = r->var[last];
    r->colpos[k] = r->colpos[last];
    // An unlinked row has no column entries, so there is no back link to correct.
    if (r->index >= 0) r->prob->vars[r->var[k]]->colpos[r->colpos[k]] = k;
  }
  r->len--;
  r->order = 0;
}

// ---------------------------------------------------------------------------
// The reductions of the per-row pass, the variable pass, the cone pass, the
// parallel rows and the driver.

const char *const presolve_kindnames[27] = {"",
                                            "REDUCTION_CONE_REDUNDANT",
                                            "REDUCTION_CON_AGGREGATION",
                                            "REDUCTION_CON_COEF_STRENGTHENING",
                                            "REDUCTION_CON_DIOPHANTINE_REDUCTION",
                                            "REDUCTION_CON_DUAL_AGGREGATION",
                                            "REDUCTION_CON_DUAL_FIXING",
                                            "REDUCTION_CON_DUAL_IMPLIED_INTEGER",
                                            "REDUCTION_CON_EXPLICIT_SLACK",
                                            "REDUCTION_CON_GCD_STRENGTHEN_BOUNDS",
                                            "REDUCTION_CON_IMPLIED_INTEGER",
                                            "REDUCTION_CON_PRIMAL_DOMAIN_PROPAGATION",
                                            "REDUCTION_CON_REDUNDANT",
                                            "REDUCTION_CON_REDUNDANT_BOUNDS",
                                            "REDUCTION_CON_REMOVE_FIXED",
                                            "REDUCTION_CON_ROUND_BOUNDS",
                                            "REDUCTION_CON_SCALE",
                                            "REDUCTION_CON_SINGLETON",
                                            "REDUCTION_PAIRS",
                                            "REDUCTION_PROBING",
                                            "REDUCTION_VAR_DUAL_FIXING",
                                            "REDUCTION_VAR_DUAL_REDUNDANCY_BOUND",
                                            "REDUCTION_VAR_FIX_NEAR_IDENTICAL",
                                            "REDUCTION_VAR_REMOVE_FIXED",
                                            "REDUCTION_VAR_REMOVE_FIXED_CONE_VARS",
                                            "REDUCTION_VAR_REMOVE_UNUSED",
                                            "REDUCTION_VAR_ROUNDING"};

int32_t presolve_isenabled(const presolve *pr, int32_t kind) { return pr->enabled[kind]; }

void presolve_count(presolve *pr, int32_t kind, int64_t n) {
  pr->roundcounts[kind] += n;
  pr->totalcounts[kind] += n;
}

// Adds two values that may be infinite by counting their signs: one infinite argument gives
// exactly inf or -inf, so later equality tests against infinity still hold. Opposite infinities
// cancel in the count and reach the plain sum.
double presolve_infsum(const set *s, double a, double b) {
  const double inf = s->infinity;
  auto sg = [inf](double x) { return x == inf ? 1 : x == -inf ? -1 : 0; };
  const int32_t k = sg(a) + sg(b);
  if (k > 0) return inf;
  if (k < 0) return -inf;
  return a + b;
}

namespace {

// Guards against reductions that feed each other without end (bounds that
// creep by small steps through a cycle of rows): the passes stop early, which
// leaves a valid, less reduced problem.
constexpr int32_t kMaxRowRepeats = 100;
constexpr int32_t kMaxRounds = 1000;

double ztol(const presolve *pr) { return pr->settings->boundtol; }

int64_t gcd64(int64_t a, int64_t b) {
  while (b != 0) {
    const int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

}  // namespace

// Moves the constant share of fixed variables into the sides: 2x + 3y <= 10 with x fixed at 2
// becomes 3y <= 6. A variable whose equal bounds are infinite is kept, as its share would be no
// number to subtract.
int32_t presolve_removefixedentries(presolve *pr, lrxicon *r) {
  const double inf = pr->settings->infinity;
  for (int32_t e = 0; e < r->len;) {
    const var *v = r->prob->vars[r->var[e]];
    if (v->lb != v->ub || v->lb == inf || v->lb == -inf) {
      e++;
      continue;
    }
    const double d = r->val[e] * v->lb;
    int32_t st = 0;
    // An infinite side is skipped so that it stays exactly infinite. After the entry is zeroed, e
    // is not advanced, because the loop counts on another entry having taken its place.
    if (r->lb != -inf) st = lrxicon_setlb(r, r->lb - d);
    if (!st && r->ub != inf) st = lrxicon_setub(r, r->ub - d);
    if (!st) st = lrxicon_changecoef(r, e, 0.0);
    if (st) return st;
    r->coefgcd = 0;
    presolve_count(pr, REDUCTION_CON_REMOVE_FIXED, 1);
  }
  return 0;
}

// Scales a row down to small integer coefficients. Each size is written as a fraction; g is the
// gcd of the numerators, m the least common multiple of the denominators, and the factor is m / g.
// For 1.5 and 4.5, that is 3/2 and 9/2, g is 3 and m is 2, so the factor 2/3 gives 1 and 3. One
// coefficient without a usable fraction leaves the row untouched.
int32_t presolve_scalecon(presolve *pr, lrxicon *r) {
  const double inf = pr->settings->infinity;
  int64_t g = 0, m = 1;
  for (int32_t e = 0; e < r->len; e++) {
    const double a = std::fabs(r->val[e]);
    if (a <= 1e-14) continue;
    int64_t num = 0, den = 0;
    if (!lrxicon_rationalapprox(&num, &den, 10000, a, 1e-14) || num <= 0 || den <= 0) return 0;
    g = g == 0 ? num : gcd64(g, num);
    m = m / gcd64(m, den) * den;
    // A common denominator this large cannot scale the row down.
    if (g > 10000 || m > (int64_t)1 << 40) return 0;
  }
  // Reached with g at zero when the row is empty or holds nothing but negligible coefficients; the
  // factor is then 1 and the next test leaves the row alone.
  if (g == 0) g = m = 1;
  const double d = (double)m / (double)g;
  if (!(std::fabs(d - 1) > 1e-6 && d >= 1e-6 && d <= 0.999999)) return 0;
  presolve_count(pr, REDUCTION_CON_SCALE, 1);
  // Runs downwards because a coefficient that rounds to zero is removed, and the entry that fills
  // its place has then been scaled already.
  for (int32_t e = r->len - 1; e >= 0; e--) {
    const double a = std::floor(r->val[e] * d + 0.5);
    const int32_t st = std::fabs(a) <= ztol(pr) ? lrxicon_changecoef(r, e, 0.0) : lrxicon_setcoef(r, e, a);
    if (st) return st;
  }
  r->coefgcd = 0;
  int32_t st = 0;
  // The factor is positive, so the sides keep their roles and need no swap.
  if (r->lb != -inf) st = lrxicon_setlb(r, r->lb * d);
  if (!st && r->ub != inf) st = lrxicon_setub(r, r->ub * d);
  return st;
}

// Pulls the sides of an all-integer row to multiples of g, the step in which its activity can
// move. With g = 2 an upper side of 9 becomes floor(9/2 + tol) * 2 = 8. Equalities are left as
// they are.
int32_t presolve_gcdbounds(presolve *pr, lrxicon *r) {
  const double inf = pr->settings->infinity, tol = pr->settings->feastol, zt = ztol(pr);
  if (r->len < 2 || r->numint != r->len || r->lb == r->ub) return 0;
  const double g = lrxicon_objgranularity(r);
  if (g == -1 || !(g > 0)) return 0;
  if (r->lb != -inf) {
    const double l = std::ceil(r->lb / g - tol) * g;
    // The relative gain must reach the bound tolerance, so that rounding noise in l is not stored
    // and counted as a reduction.
    if ((l - r->lb) / std::fmax(1, std::fmax(std::fabs(l), std::fabs(r->lb))) >= zt) {
      presolve_count(pr, REDUCTION_CON_GCD_STRENGTHEN_BOUNDS, 1);
      const int32_t st = lrxicon_setlb(r, l);
      if (st) return st;
    }
  }
  if (r->ub != inf) {
    const double u = std::floor(r->ub / g + tol) * g;
    if ((r->ub - u) / std::fmax(1, std::fmax(std::fabs(u), std::fabs(r->ub))) >= zt) {
      presolve_count(pr, REDUCTION_CON_GCD_STRENGTHEN_BOUNDS, 1);
      const int32_t st = lrxicon_setub(r, u);
      if (st) return st;
    }
  }
  return 0;
}

// Shrinks the coefficient of an integer variable whose move by one unit from its bound already
// makes the row slack, and shifts the side to match. Take 5x + y <= 6 with x binary and y in [0,
// 2]: the largest activity is 7, the new coefficient is 7 - 6 = 1 and the side becomes 6 - 5 + 1 =
// 2. The row x + y <= 2 allows the same points at x = 0 and x = 1 but is tighter between them.
int32_t presolve_strengthencoefs(presolve *pr, lrxicon *r) {
  const double inf = pr->settings->infinity, zt = ztol(pr);
  if (r->lb == r->ub || (r->lb == -inf && r->ub == inf)) return 0;
  for (int32_t e = 0; e < r->len; e++) {
    // The activities follow every change: tests against those from before an
    // earlier change of the same row (with its moved sides) can cut points off.
    const double minact = r->mininf > 0 ? -inf : r->minact, maxact = r->maxinf > 0 ? inf : r->maxact;
    var *v = r->prob->vars[r->var[e]];
    if (!var_isintegral(v)) continue;
    const double a = r->val[e], s = std::fmax(1, std::fabs(a));
    double l = r->lb, u = r->ub, na = a;
    // A side that is infinite gives no term.
    if (a > zt) {
      if (!(l <= a + minact && u >= maxact - a)) continue;
      // With two finite sides each asks for its own coefficient; the larger one, nearest to a,
      // suits both. The negative case below takes the smaller one for the same reason.
      na = std::fmax(l == -inf ? -inf : l - minact, u == inf ? -inf : maxact - u);
      if (!(std::fabs(a - na) / s > 1e-6)) continue;
      if (l != -inf) l = l - a * v->lb + na * v->lb;
      if (u != inf) u = u - a * v->ub + na * v->ub;
    } else if (a < -zt) {
      if (!(l <= minact - a && u >= maxact + a)) continue;
      na = std::fmin(l == -inf ? inf : minact - l, u == inf ? inf : u - maxact);
      if (!(std::fabs(a - na) / s > 1e-6)) continue;
      if (l != -inf) l = l - a * v->ub + na * v->ub;
      if (u != inf) u = u - a * v->lb + na * v->lb;
    } else {
      continue;
    }
    // An infinite activity or bound makes the new coefficient meaningless.
    if (!std::isfinite(na) || std::fabs(na) >= inf || !std::isfinite(l) || !std::isfinite(u)) continue;
    const bool drop = std::fabs(na) <= zt;
    int32_t st = drop ? lrxicon_changecoef(r, e, 0.0) : lrxicon_setcoef(r, e, na);
    r->coefgcd = 0;
    if (!st) st = lrxicon_setlb(r, l);
    if (!st) st = lrxicon_setub(r, u);
    if (!st) st = lrxicon_notify(r);
    if (st) return st;
    presolve_count(pr, REDUCTION_CON_COEF_STRENGTHENING, 1);
    // The dropped entry's place holds another entry now, which must be looked at too.
    if (drop) e--;
  }
  return 0;
}

// Tells whether an inequality may be turned into an equality at side b through one continuous
// variable. This row must hold the sole lock against pushing the variable towards b, and its cost
// must not speak against that push.
int32_t presolve_candualfix(const presolve *pr, lrxicon *r, int32_t entry, int32_t upper, double b) {
  const set *s = pr->settings;
  const double inf = s->infinity, zt = ztol(pr);
  const var *v = r->prob->vars[r->var[entry]];
  if (var_isintegral(v) || v->cone) return 0;
  const double a = r->val[entry], c = v->cost;
  const bool locks = upper ? ((a > 0 && c <= 0 && v->uplocks == 1) || (a < 0 && c >= 0 && v->downlocks == 1))
                           : ((a > 0 && c >= 0 && v->downlocks == 1) || (a < 0 && c <= 0 && v->uplocks == 1));
  if (!locks) return 0;
  const double t1 = mioutil_infprod(a, v->lb, inf), t2 = mioutil_infprod(a, v->ub, inf);
  const double rmax = lrxicon_maxresidual(r, s, v, a), rmin = lrxicon_minresidual(r, s, v, a);
  // For every activity of the other terms the variable must be able to fill the gap up to b. In x
  // + y <= 8 with y in [0, 5] the gap runs from 3 to 8, so x in [0, 10] qualifies while x in [0,
  // 6] does not.
  return std::fmin(t1, t2) <= presolve_infsum(s, b, -rmax) + zt && presolve_infsum(s, b, -rmin) - zt <= std::fmax(t1, t2);
}

int32_t presolve_reducecon(presolve *pr, lrxicon *r, int32_t *remove) {
  *remove = 0;
  if (!r->queued) return 0;
  const set *s = pr->settings;
  const double inf = s->infinity, zt = ztol(pr);
  auto on = [pr](int32_t k) { return pr->enabled[k] != 0; };
  int32_t st = 0, done = 0, repeats = 0;
  // The mark is cleared before the steps, so a step that queues the row again causes another turn.
  // The order matters: entries and sides are tidied first, the reductions that consume the row
  // return at once, and the activity tests come after propagation.
  do {
    r->queued = 0;
    if (on(REDUCTION_CON_REMOVE_FIXED) && (st = presolve_removefixedentries(pr, r))) return st;
    if (on(REDUCTION_CON_SCALE) && (st = presolve_scalecon(pr, r))) return st;
    if (on(REDUCTION_CON_GCD_STRENGTHEN_BOUNDS) && (st = presolve_gcdbounds(pr, r))) return st;
    if (on(REDUCTION_CON_ROUND_BOUNDS) && r->lb != r->ub) {
      r->integral = 1;
      for (int32_t e = 0; e < r->len && r->integral; e++)
        if (!var_isintegral(r->prob->vars[r->var[e]]) || !prob_isintegralvalue(r->val[e])) r->integral = 0;
      if (r->integral) {
        const double tol = s->roundtol;
        // The tolerance keeps a side such as 6.9999999999 from falling to 6 when it stands for 7,
        // while 7.5 becomes 7.
        if (r->ub != inf && std::floor(r->ub + tol) != r->ub) {
          if ((st = lrxicon_setub(r, std::floor(r->ub + tol)))) return st;
          presolve_count(pr, REDUCTION_CON_ROUND_BOUNDS, 1);
        }
        if (r->lb != -inf && std::ceil(r->lb - tol) != r->lb) {
          if ((st = lrxicon_setlb(r, std::ceil(r->lb - tol)))) return st;
          presolve_count(pr, REDUCTION_CON_ROUND_BOUNDS, 1);
        }
      }
    }
    // An equality in two variables can express one through the other. Both orders are tried, as
    // one variable may be suited to elimination where the other is not. On success the row is used
    // up: *remove tells the caller to delete it, and no later step may read it.
    if (r->lb == r->ub && r->len == 2) {
      prob *p = r->prob;
      if (on(REDUCTION_CON_AGGREGATION)) {
        for (int32_t k = 0; k < 2 && !done; k++) {
          var *x = p->vars[r->var[k]], *y = p->vars[r->var[1 - k]];
          if ((st = presolve_aggregate(pr, x, y, &done, r->val[k], r->val[1 - k], r->lb))) return st;
        }
        if (done) {
          presolve_count(pr, REDUCTION_CON_AGGREGATION, 1);
          *remove = 1;
          return 0;
        }
      }
      if (on(REDUCTION_CON_DIOPHANTINE_REDUCTION)) {
        for (int32_t k = 1; k >= 0 && !done; k--) {
          var *B = p->vars[r->var[k]], *A = p->vars[r->var[1 - k]];
          if ((st = presolve_diophantine(pr, B, A, &done, r->val[k], r->val[1 - k], r->lb))) return st;
        }
        if (done) {
          presolve_count(pr, REDUCTION_CON_DIOPHANTINE_REDUCTION, 1);
          *remove = 1;
          return 0;
        }
      }
    }
    if (on(REDUCTION_CON_EXPLICIT_SLACK) && (st = presolve_explicitslack(pr, r))) return st;
    if (on(REDUCTION_CON_PRIMAL_DOMAIN_PROPAGATION)) {
      int32_t infeasible = 0, changes = 0;
      if ((st = domprop_propagateprobrow(r, s, &infeasible, &changes, 1, nullptr))) return st;
      if (infeasible) return MIO_STATUS_INFEASIBLE;
      presolve_count(pr, REDUCTION_CON_PRIMAL_DOMAIN_PROPAGATION, changes);
    }
    if (on(REDUCTION_CON_IMPLIED_INTEGER) && (st = presolve_impliedint(pr, r))) return st;
    if (on(REDUCTION_CON_DUAL_IMPLIED_INTEGER) && (st = presolve_dualimpliedint(pr, r))) return st;
    // The steps above may have changed entries, sides and variable bounds, so the activities are
    // computed afresh before the redundancy tests and the coefficient strengthening read them.
    lrxicon_computeactivities(r);
    if (on(REDUCTION_CON_REDUNDANT_BOUNDS)) {
      const double minact = r->mininf > 0 ? -inf : r->minact, maxact = r->maxinf > 0 ? inf : r->maxact;
      // A side that the variable bounds enforce anyway is made infinite, which also releases its
      // locks for the dual reductions. When both sides go, the next test removes the row in the
      // same turn.
      if (r->lb != -inf && r->lb <= minact + zt) {
        if ((st = lrxicon_setlb(r, -inf))) return st;
        presolve_count(pr, REDUCTION_CON_REDUNDANT_BOUNDS, 1);
      }
      if (r->ub != inf && r->ub >= maxact - zt) {
        if ((st = lrxicon_setub(r, inf))) return st;
        presolve_count(pr, REDUCTION_CON_REDUNDANT_BOUNDS, 1);
      }
    }
    if (on(REDUCTION_CON_REDUNDANT) && r->lb == -inf && r->ub == inf) {
      presolve_count(pr, REDUCTION_CON_REDUNDANT, 1);
      *remove = 1;
      return 0;
    }
    if (on(REDUCTION_CON_COEF_STRENGTHENING) && (st = presolve_strengthencoefs(pr, r))) return st;
    if (on(REDUCTION_CON_DUAL_AGGREGATION) && r->len == 2 && r->lb != r->ub) {
      // Four attempts, each side with either variable first; done stops the rest after the first
      // success.
      if (r->ub != inf && !done) st = presolve_dualaggregate(pr, r, 0, 1, &done);
      if (!st && r->ub != inf && !done) st = presolve_dualaggregate(pr, r, 1, 0, &done);
      if (!st && r->lb != -inf && !done) st = presolve_dualaggregatelhs(pr, r, 0, 1, &done);
      if (!st && r->lb != -inf && !done) st = presolve_dualaggregatelhs(pr, r, 1, 0, &done);
      if (st) return st;
      if (done) {
        presolve_count(pr, REDUCTION_CON_DUAL_AGGREGATION, 1);
        *remove = 1;
        return 0;
      }
    }
    if (on(REDUCTION_CON_DUAL_FIXING) && r->lb != r->ub) {
      for (int32_t e = 0; e < r->len; e++) {
        // Raising the lower side to the upper one makes the row an equality. The sides are
        // compared again for each entry and in the second test, since an earlier hit has already
        // settled the row.
        if (r->ub != inf && r->lb != r->ub && presolve_candualfix(pr, r, e, 1, r->ub)) {
          if ((st = lrxicon_setlb(r, r->ub))) return st;
          presolve_count(pr, REDUCTION_CON_DUAL_FIXING, 1);
        }
        if (r->lb != -inf && r->lb != r->ub && presolve_candualfix(pr, r, e, 0, r->lb)) {
          if ((st = lrxicon_setub(r, r->lb))) return st;
          presolve_count(pr, REDUCTION_CON_DUAL_FIXING, 1);
        }
      }
    }
  } while (r->queued && ++repeats < kMaxRowRepeats);
  // A row that is still queued after the last permitted repeat keeps its mark, so a later row pass
  // takes it up again.
  return 0;
}

// ---------------------------------------------------------------------------
// The variable pass.

void presolve_impliedbounds(const presolve *pr, const var *x, double *low, double *high) {
  // Finds the value low from which on no row can stop x from being lowered, whatever the other
  // variables do, and its mirror image high. These are not bounds that x must obey. In x + y >= 4
  // with y in [1, 3] the rest is at least 1, so low is 3. A side without a finite residual gives
  // an infinite low or high and thus no reduction.
  const double inf = pr->settings->infinity, zt = ztol(pr);
  const prob *p = x->prob;
  *low = -inf;
  *high = inf;
  auto sgn = [](double a) { return a > 0 ? 1.0 : -1.0; };
  for (int32_t q = 0; q < x->collen; q++) {
    const lrxicon *r = p->cons[x->colcon[q]];
    const double a = x->colval[q];
    double rmin = 0, rmax = 0;
    if (std::fabs(a) > zt) {
      const double bmin = a > 0 ? x->lb : x->ub, bmax = a > 0 ? x->ub : x->lb;
      // minact and maxact hold the finite part of the activity. If the single infinite term is x's
      // own, that finite part is already the residual without x.
      const bool ownmin = bmin == inf || bmin == -inf, ownmax = bmax == inf || bmax == -inf;
      if (r->mininf == 0)
        rmin = r->minact - a * bmin;
      else if (r->mininf == 1 && ownmin)
        rmin = r->minact;
      else
        rmin = -inf;
      if (r->maxinf == 0)
        rmax = r->maxact - a * bmax;
      else if (r->maxinf == 1 && ownmax)
        rmax = r->maxact;
      else
        rmax = inf;
    }
    double vl, vu;
    if (r->lb != -inf)
      vl = rmin != -inf ? (r->lb - rmin) / a : -sgn(a) * rmin;
    else
      vl = r->lb * sgn(a);
    if (r->ub != inf)
      vu = rmax != inf ? (r->ub - rmax) / a : -sgn(a) * rmax;
    else
      vu = r->ub * sgn(a);
    if (a > 0) {
      *low = std::fmax(*low, vl);
      *high = std::fmin(*high, vu);
    } else {
      *low = std::fmax(*low, vu);
      *high = std::fmin(*high, vl);
    }
  }
}

// With a cost that is not negative, nothing is gained by x above low, so the upper bound can come
// down to it; the second half mirrors this for high. With x + y >= 4, y in [1, 3] and x in [0,
// 10], the upper bound of x falls from 10 to 3. Cone members are skipped because the cone also
// restricts them, which the rows do not show.
int32_t presolve_dualboundreduce(presolve *pr, var *x) {
  if (x->cone) return 0;
  const double inf = pr->settings->infinity, zt = ztol(pr), eps = 4.440892098500626e-16;
  double low = 0, high = 0;
  presolve_impliedbounds(pr, x, &low, &high);
  const bool isint = var_isintegral(x);
  if (x->cost >= 0) {
    double d = std::fmax(x->lb, std::fmin(x->ub, low));
    // An integer has to reach low, hence the rounding up; eps absorbs a rounding error that would
    // otherwise cost a whole unit. The relative gain of one percent asked for below keeps bounds
    // from creeping in small steps.
    if (isint) d = std::ceil(d - eps);
    if (x->ub <= d) d = x->ub;
    if (std::fabs(d) < inf && d < x->ub - zt &&
        (x->ub - d) / std::fmax(zt, std::fmax(std::fabs(x->ub), std::fabs(d))) > 0.01) {
      const int32_t st = var_setub(x, d);
      if (st) return st;
      presolve_count(pr, REDUCTION_VAR_DUAL_REDUNDANCY_BOUND, 1);
    }
  }
  if (x->cost <= 0) {
    double d = std::fmin(x->ub, std::fmax(x->lb, high));
    if (isint) d = std::floor(d + eps);
    if (x->lb >= d) d = x->lb;
    if (std::fabs(d) < inf && d - x->lb > zt &&
        (d - x->lb) / std::fmax(zt, std::fmax(std::fabs(d), std::fabs(x->lb))) > 0.01) {
      const int32_t st = var_setlb(x, d);
      if (st) return st;
      presolve_count(pr, REDUCTION_VAR_DUAL_REDUNDANCY_BOUND, 1);
    }
  }
  return 0;
}

int32_t presolve_reducevars(presolve *pr) {
  prob *p = pr->problem;
  const set *s = pr->settings;
  const double inf = s->infinity, zt = ztol(pr), tol = s->feastol, rt = s->roundtol;
  auto on = [pr](int32_t k) { return pr->enabled[k] != 0; };
  // Runs downwards because variables are removed on the way, and tests j again in case the count
  // has dropped below it.
  for (int32_t j = p->numvar - 1; j >= 0; j--) {
    if (j >= p->numvar) continue;
    var *x = p->vars[j];
    // Returning 0 here is not completion: callers have to look at the deadline's passed flag to
    // tell the two apart.
    if (timer_pastdeadline(&pr->deadline, (uint64_t)x->collen + 16)) return 0;
    int32_t st = 0;
    const bool isint = var_isintegral(x);
    if (on(REDUCTION_VAR_FIX_NEAR_IDENTICAL) && x->lb != x->ub && std::fabs(x->lb - x->ub) <= zt) {
      const double h = (x->lb + x->ub) / 2;
      int32_t e = 0;
      const double m = std::frexp(h, &e);
      // Prefers a power of two over the midpoint if it lies within the bounds. For bounds
      // 0.9999999999 and 1, frexp gives exponent 0, so pw is 1 and the variable is fixed at
      // exactly 1.
      const double pw = h == 0 ? 0 : std::copysign(std::ldexp(1.0, e), m);
      const double v = x->lb <= pw && pw <= x->ub ? pw : h;
      if ((st = var_setlb(x, v)) || (st = var_setub(x, v))) return st;
      presolve_count(pr, REDUCTION_VAR_FIX_NEAR_IDENTICAL, 1);
    }
    // An integer fixed at a fractional value has no solution; values within the tolerance of an
    // integer pass.
    if (x->lb == x->ub && isint && !(x->lb - std::floor(x->lb + tol) <= tol)) return MIO_STATUS_INFEASIBLE;
    if (x->lb - x->ub > tol) return MIO_STATUS_INFEASIBLE;
    if (on(REDUCTION_VAR_ROUNDING) && isint && x->lb != x->ub) {
      if (x->lb != -inf && std::ceil(x->lb - rt) != x->lb) {
        if ((st = var_setlb(x, std::ceil(x->lb - rt)))) return st;
        presolve_count(pr, REDUCTION_VAR_ROUNDING, 1);
      }
      if (x->ub != inf && std::floor(x->ub + rt) != x->ub) {
        if ((st = var_setub(x, std::floor(x->ub + rt)))) return st;
        presolve_count(pr, REDUCTION_VAR_ROUNDING, 1);
      }
      // Rounding can cross the bounds; nothing below may fix such a variable.
      if (x->lb > x->ub) return MIO_STATUS_INFEASIBLE;
    }
    if (x->lb == x->ub) {
      if (!on(REDUCTION_VAR_REMOVE_FIXED)) continue;
      if (x->cone) {
        // Such a variable has no row entry and no cost left to take out, so it stays in its cone
        // and is not counted again on each pass.
        if (x->collen == 0 && x->cost == 0) continue;
        if ((st = presolve_removefixedconevar(pr, x, x->lb))) return st;
      } else if ((st = presolve_removevar(pr, x, nullptr, nullptr, 0, x->lb))) {
        return st;
      }
      presolve_count(pr, REDUCTION_VAR_REMOVE_FIXED, 1);
      continue;
    }
    // Bounds that cross by no more than the tolerance arrive here; none of the reductions below is
    // meant for an empty interval.
    if (x->lb > x->ub) continue;
    if (on(REDUCTION_VAR_DUAL_FIXING) && !x->cone) {
      // No row resists lowering x and the cost does not reward raising it, so the lower bound is
      // an optimal value. If that bound is infinite and the cost positive, the objective falls
      // without end unless the problem is infeasible, and the status names both. The branch below
      // mirrors this for the upper bound.
      if (x->cost >= 0 && x->downlocks == 0) {
        if (x->cost > 0 && x->lb == -inf) return MIO_STATUS_INFEASIBLE_OR_UNBOUNDED;
        if (x->lb != -inf) {
          if ((st = presolve_removevar(pr, x, nullptr, nullptr, 0, x->lb))) return st;
          presolve_count(pr, REDUCTION_VAR_DUAL_FIXING, 1);
          continue;
        }
      } else if (x->cost <= 0 && x->uplocks == 0) {
        if (x->cost < 0 && x->ub == inf) return MIO_STATUS_INFEASIBLE_OR_UNBOUNDED;
        if (x->ub != inf) {
          if ((st = presolve_removevar(pr, x, nullptr, nullptr, 0, x->ub))) return st;
          presolve_count(pr, REDUCTION_VAR_DUAL_FIXING, 1);
          continue;
        }
      }
    }
    if (on(REDUCTION_VAR_DUAL_REDUNDANCY_BOUND) && (st = presolve_dualboundreduce(pr, x))) return st;
    if (on(REDUCTION_VAR_REMOVE_UNUSED) && !x->cone && x->collen == 0 && x->cost == 0) {
      // Any value within the bounds serves, as neither rows nor cost depend on it; zero is used
      // when both bounds are infinite.
      const double v = x->ub != inf ? x->ub : x->lb != -inf ? x->lb : 0;
      if ((st = presolve_removevar(pr, x, nullptr, nullptr, 0, v))) return st;
      presolve_count(pr, REDUCTION_VAR_REMOVE_UNUSED, 1);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Cones and the objective cutoff.

void presolve_redundantcones(presolve *pr) {
  prob *p = pr->problem;
  for (int32_t k = p->numcone - 1; k >= 0; k--) {
    if (!cone_isredundant(p->cones[k])) continue;
    // Removal hands the cone over to this function, which has to free it. The loop runs downwards
    // so that a removal does not disturb the positions still to come.
    cone *c = prob_removecone(p, k);
    cone_free(pr->mem, &c);
    presolve_count(pr, REDUCTION_CONE_REDUNDANT, 1);
  }
}

int32_t presolve_cones(const set *s, presolve *pr) {
  prob *p = pr->problem;
  const double zt = ztol(pr);
  int32_t infeasible = 0;
  for (int32_t k = 0; k < p->numcone && !infeasible; k++) {
    cone *c = p->cones[k];
    const int32_t st = domprop_propagatecone(c, s, &infeasible);
    if (st) return st;
    if (c->type != CONE_TYPE_QUAD && c->type != CONE_TYPE_RQUAD) continue;
    // The leading one or two members are the cone's heads and stay even when fixed at zero. The
    // others enter as squares, so one fixed at zero adds nothing and can leave the cone.
    const int32_t heads = c->type == CONE_TYPE_QUAD ? 1 : 2;
    for (int32_t i = cone_nummembers(c) - 1; i >= heads; i--) {
      const var *v = static_cast<const var *>(c->members->entries[i]);
      if (std::fabs(v->lb) <= zt && std::fabs(v->ub) <= zt) {
        cone_removemember(c, i);
        presolve_count(pr, REDUCTION_VAR_REMOVE_FIXED_CONE_VARS, 1);
      }
    }
  }
  presolve_redundantcones(pr);
  return infeasible ? MIO_STATUS_INFEASIBLE : 0;
}

int32_t presolve_propagatecutoff(mem *m, const set *s, prob *p, int32_t *infeasible, int32_t *changes, double z) {
  *infeasible = 0;
  *changes = 0;
  // The value 1e30 stands for having no objective value to cut off with.
  if (!s->objpropagate || z == 1e30) return 0;
  double cutoff = z;
  int32_t st = sol_cutoff(m, s, p, &cutoff, z);
  if (st) return st;
  lrxicon *r = p->objrow;
  // The objective row does not contain the constant, so it is subtracted: a cutoff of 12 with a
  // constant of 2 gives the row an upper side of 10. The side is moved just when that tightens it.
  const double d = cutoff - p->objconst;
  if (r->ub > d && (st = lrxicon_setub(r, d))) return st;
  lrxicon_computeactivities(r);
  return domprop_propagateprobrow(r, s, infeasible, changes, 1, nullptr);
}

// ---------------------------------------------------------------------------
// Parallel rows.

int32_t presolve_parallelrows(presolve *pr) {
  prob *p = pr->problem;
  mem *m = pr->mem;
  const double inf = pr->settings->infinity, tol = pr->settings->feastol;
  ptrarray *list = nullptr;
  if (ptrarray_createreserved(m, p->numcon > 0 ? p->numcon : 1, &list)) return 1;
  // The pass does its work on the first call for a presolve record; later outer rounds come back
  // from here with nothing done.
  if (pr->pairscalls++ > 0) {
    ptrarray_free(m, &list);
    return 0;
  }
  for (int32_t i = 0; i < p->numcon; i++) {
    lrxicon *r = p->cons[i];
    lrxicon_hash(r);
    ptrarray_push(list, r);
  }
  // Parallel rows share a hash, so after sorting each row needs comparing just with its neighbours
  // down to the first different hash.
  ptrarray_sort(list, [](void **e, int32_t i, int32_t j) {
    return lrxicon_comparehash(reinterpret_cast<lrxicon *const *>(e), i, j);
  });
  int32_t st = 0;
  for (int32_t d = list->count - 1; d >= 0 && !st; d--) {
    lrxicon *R = static_cast<lrxicon *>(list->entries[d]);
    int32_t failures = 0;
    for (int32_t c = d - 1; c >= 0; c--) {
      lrxicon *K = static_cast<lrxicon *>(list->entries[c]);
      if (K->hash != R->hash) break;
      bool fail = K->len != R->len || K->len == 0;
      double g = 0;
      if (!fail) {
        uint64_t work = 0;
        lrxicon_sorttermsbyvar(K, &work);
        lrxicon_sorttermsbyvar(R, &work);
        fail = K->var[0] != R->var[0];
        if (!fail) g = K->val[0] / R->val[0];
        for (int32_t j = 1; j < K->len && !fail; j++)
          fail = K->var[j] != R->var[j] || std::fabs(K->val[j] - g * R->val[j]) > 2.220446049250313e-16;
      }
      if (fail) {
        // Caps the cost of a long run of equal hashes whose rows are not parallel.
        if (++failures > 300) break;
        continue;
      }
      double l, u;
      // Here K equals g times R, and a negative g swaps R's sides. With R as x - y <= 2 and K as
      // -2x + 2y <= 6, g is -2 and K becomes -4 <= -2x + 2y <= 6.
      if (g < 0) {
        l = std::fmax(K->lb, mioutil_infprod(g, R->ub, inf));
        u = std::fmin(K->ub, mioutil_infprod(g, R->lb, inf));
      } else {
        l = std::fmax(K->lb, mioutil_infprod(g, R->lb, inf));
        u = std::fmin(K->ub, mioutil_infprod(g, R->ub, inf));
      }
      if (l - u > tol) {
        st = MIO_STATUS_INFEASIBLE;
        break;
      }
      // Sides crossing by no more than the tolerance meet at the upper one:
      // the relaxations must never see a lower side above the upper.
      if (l > u) l = u;
      st = lrxicon_setlb(K, l);
      if (!st) st = lrxicon_setub(K, u);
      // The list is in hash order, so the row number has to come from R itself. R is not read
      // after this: the inner loop ends and d moves on, while K stays in the list and can later be
      // merged into another row.
      if (!st) st = prob_removerow(p, R->index);
      if (!st) presolve_count(pr, REDUCTION_PAIRS, 1);
      break;
    }
  }
  ptrarray_free(m, &list);
  return st;
}

// ---------------------------------------------------------------------------
// The driver.

namespace {

double now() { return sysenv_walltime(nullptr, nullptr); }

int32_t rowpass(presolve *pr) {
  prob *p = pr->problem;
  for (int32_t i = p->numcon - 1; i >= 0; i--) {
    if (i >= p->numcon) continue;
    lrxicon *r = p->cons[i];
    // The row's length is charged to the deadline's work count. As in the variable pass, an early
    // end returns 0 and shows in the passed flag.
    if (timer_pastdeadline(&pr->deadline, (uint64_t)r->len + 16)) return 0;
    int32_t remove = 0;
    int32_t st = presolve_reducecon(pr, r, &remove);
    if (st) return st;
    if (remove && (st = prob_removerow(p, i))) return st;
  }
  return 0;
}

}  // namespace

int32_t presolve_init(presolve *pr, prob *p, set *s, buffer *b) {
  pr->problem = p;
  pr->settings = s;
  // The timer is allocated once and reused if the record is initialised again.
  if (!pr->timer && MEM_ALLOCARRAY(pr->mem, pr->timer, 1)) return 1;
  *pr->timer = now();
  pr->initvars = p->numvar;
  pr->initcons = p->numcon;
  pr->initnz = 0;
  for (int32_t i = 0; i < p->numcon; i++) pr->initnz += p->cons[i]->len;
  pr->buffers = b;
  // The budget covers all probing runs together, as runprobing subtracts what each one used. A
  // level outside the listed ones leaves the budget as it was.
  switch (s->probinglevel) {
    case -1:
    case 0:
    case 1: pr->probingbudget = 500000000; break;
    case 2: pr->probingbudget = 5000000000LL; break;
    case 3: pr->probingbudget = 50000000000LL; break;
    default: break;
  }
  return 0;
}

// Compares with the sizes taken in presolve_init. That runs before the cone reformulation, which
// adds variables, so the number of removed variables can come out negative.
void presolve_removedcounts(const presolve *pr, int32_t *vars, int32_t *cons, int64_t *nz) {
  const prob *p = pr->problem;
  int64_t n = 0;
  for (int32_t i = 0; i < p->numcon; i++) n += p->cons[i]->len;
  *vars = pr->initvars - p->numvar;
  *cons = pr->initcons - p->numcon;
  *nz = pr->initnz - n;
}

void presolve_purgeimplications(prob *p) {
  for (int32_t j = 0; j < p->numvar; j++) {
    var *x = p->vars[j];
    for (mioentrylist *l : {x->impl1le, x->impl1ge, x->impl0le, x->impl0ge})
      if (l) impl_purge(l, p->mem, p);
  }
}

int32_t presolve_writestats(const presolve *pr, set *s) {
  // Kind 0 has an empty name and is left out. The names are looked up by kind, so the table and
  // the enumeration must keep the same order.
  for (int32_t k = 1; k < PRESOLVE_NUMKINDS; k++) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld", (long long)pr->totalcounts[k]);
    const int32_t st = set_writestat(s, presolve_kindnames[k], text);
    if (st) return st;
  }
  return 0;
}

int32_t presolve_rounds(lrxi *o, presolve *pr) {
  prob *p = pr->problem;
  const set *s = pr->settings;
  for (int32_t round = 0; round < kMaxRounds; round++) {
    p->conschanged = 0;
    int32_t st = rowpass(pr);
    // Checked before the other steps because a row pass cut short also returns 0, and conschanged
    // would then say nothing about the rows not visited.
    if (pr->deadline.passed) return st;
    if (!st) st = presolve_cones(s, pr);
    double z = 0;
    if (!st && o && o->pool && solpool_getbest(o->pool, &z) > 0) {
      int32_t infeasible = 0, changes = 0;
      st = presolve_propagatecutoff(pr->mem, s, p, &infeasible, &changes, z);
      if (!st && infeasible) st = MIO_STATUS_INFEASIBLE;
    }
    if (st) return st;
    pr->singlecalls++;
    // The row, cone and cutoff steps repeat until they leave the rows unchanged; the variable pass
    // comes after that. If it changes rows, the whole sequence starts over.
    if (p->conschanged) continue;
    if ((st = presolve_reducevars(pr))) return st;
    pr->singlecalls++;
    if (!p->conschanged || pr->deadline.passed) return 0;
  }
  return 0;
}

namespace {

// The clique table goes to the MIO object, or, without one, to a table of
// the caller's that lives until the driver ends.
int32_t buildcliques(presolve *pr, lrxi *o, prob *p, cliquetable **local) {
  uint64_t work = 0;
  return clique_buildtableuntil(p->mem, p, o ? &o->cliquetable : local, &work, &pr->deadline);
}

void droplocalcliques(prob *p, cliquetable **local) {
  if (!*local) return;
  // The counts refer to the table about to be freed, so they are cleared, over numvarall rather
  // than just the numvar variables in use.
  for (int32_t j = 0; j < p->numvarall; j++) p->vars[j]->numcliques0 = p->vars[j]->numcliques1 = 0;
  clique_tablefree(p->mem, local);
}

int32_t runprobing(presolve *pr, lrxi *o, prob *p, int32_t *infeasible) {
  *infeasible = 0;
  mem *m = pr->mem;
  const set *s = pr->settings;
  probing *pb = nullptr;
  int32_t st = probing_create(m, &pb);
  // Probing works on its own copy of the deadline. The copy is written back below even after an
  // error, so that stages sees whether time ran out inside probing.
  if (!st) pb->deadline = pr->deadline;
  if (!st && s->probinglevel != 0) {
    uint64_t used = 0;
    int32_t n = 0;
    double *slot = o && o->stats ? &o->stats->times->probing : nullptr;
    const uint64_t budget = pr->probingbudget > 0 ? (uint64_t)pr->probingbudget : 0;
    st = probing_run(pb, m, pr->buffers, pr->settings, p, budget, &used, &n, infeasible, slot,
                     s->vbdetectionlevel == 2, s->impldetection == 2);
    // What was used comes off the shared budget, which is held at zero if a run overshoots.
    pr->probingbudget -= (int64_t)used;
    if (pr->probingbudget < 0) pr->probingbudget = 0;
    presolve_count(pr, REDUCTION_PROBING, n);
  }
  if (pb) pr->deadline = pb->deadline;
  probing_free(m, &pb);
  return st;
}

int32_t stages(presolve *pr, lrxi *o, prob *p, cliquetable **local) {
  set *s = o ? o->settings : p->set;
  int32_t st = presolve_init(pr, p, s, o ? o->mem->scratch : p->mem->scratch);
  if (st) return st;
  // The time limit counts from the start of the optimizer's clock; without
  // the optimizer the record's own deadline holds.
  if (o && o->relaxenv) pr->deadline = timer_deadlinefrom(o->relaxenv->start, s->timelimit);
  // A step that the deadline ended leaves the problem whole; presolve ends
  // there as the time limit would at the next event.
  auto stopped = [pr] { return pr->deadline.passed != 0; };
  // Under the outer approximation rotated cones of four members or more become
  // quadratic ones and quadratic cones of four members or more are split into
  // three-member rotated ones, whose cuts are tighter. The variables they add
  // have ids past the task's and are left out of the reported solution.
  if (s->conicouterapprox == 1 && (st = prob_reformulatecones(pr->mem, p))) return st;
  *pr->timer = now();
  // presolve_reducecon skips rows that are not queued, so every row is notified before the first
  // round.
  for (int32_t i = 0; i < p->numcon; i++)
    if ((st = lrxicon_notify(p->cons[i]))) return st;
  for (int32_t outer = 0; outer < kMaxRounds; outer++) {
    p->conschanged = 0;
    if ((st = presolve_rounds(o, pr))) return st;
    if (stopped()) return MIO_STATUS_MAX_TIME;
    if (o && (st = lrxi_raiseevent(o, 5))) return st;
    if (pr->enabled[REDUCTION_PAIRS] && (st = presolve_parallelrows(pr))) return st;
    if ((st = presolve_reducevars(pr))) return st;
    if (stopped()) return MIO_STATUS_MAX_TIME;
    if (o && (st = lrxi_raiseevent(o, 5))) return st;
    // presolve_rounds clears the flag itself, so at this point it reflects the parallel rows and
    // the variable pass after it. Probing is costly and waits until these find nothing more.
    if (p->conschanged) continue;
    presolve_purgeimplications(p);
    if (pr->enabled[REDUCTION_PROBING]) {
      // At detection level 2 the variable bounds are detected before the first probing and not
      // again on repeats; at other levels they are detected each time.
      if (!(s->vbdetectionlevel == 2 && pr->repeatrounds > 0) && (st = vb_detect(pr))) return st;
      if ((st = buildcliques(pr, o, p, local))) return st;
      int32_t infeasible = 0;
      if (!stopped() && (st = runprobing(pr, o, p, &infeasible))) return st;
      if (infeasible) return MIO_STATUS_INFEASIBLE;
      if (stopped()) return MIO_STATUS_MAX_TIME;
    }
    // Changes made by probing send the problem through the cheaper reductions again, at most four
    // times by the record's counter.
    if (p->conschanged && pr->repeatrounds < 4) {
      pr->repeatrounds++;
      continue;
    }
    break;
  }
  if ((st = prob_prepare(pr->mem, p))) return st;
  if (s->vbdetectionlevel == 2)
    vb_purgeremoved(p, pr->mem);
  else if ((st = vb_detect(pr)))
    return st;
  presolve_purgeimplications(p);
  // Built again because the problem may have changed since the table used for probing, and because
  // no table exists yet when probing is disabled.
  if ((st = buildcliques(pr, o, p, local))) return st;
  if (stopped()) return MIO_STATUS_MAX_TIME;
  // Squares switched off by a binary take its perspective form (after the
  // variable bounds are known); the variable it adds is dropped like those above.
  return s->perspective == 1 ? prob_perspective(pr->mem, s, p) : 0;
}

}  // namespace

int32_t presolve_run(presolve *pr, lrxi *o, prob *p) {
  int32_t st = o ? lrxi_raiseevent(o, 4) : 0;
  cliquetable *local = nullptr;
  if (!st) st = stages(pr, o, p, &local);
  // Runs after failures too, since stages can return early with the local table already built.
  droplocalcliques(p, &local);
  if (o && o->stats) {
    if (pr->timer) o->stats->times->rootpresolve += now() - *pr->timer;
    if (st == MIO_STATUS_INFEASIBLE) o->stats->counters->presolveinfeasible = 1;
  }
  // The closing event is raised whatever happened before, even if the opening event stopped
  // presolve. Its answer counts when presolve itself returned 0; otherwise the earlier status
  // wins.
  const int32_t answer = o ? lrxi_raiseevent(o, 6) : 0;
  return st ? st : answer;
}
