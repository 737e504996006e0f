/*
 * Maintains one linear row, lb <= sum of val * var <= ub, and its mirror in the variables'
 * columns. The entries lie in three parallel arrays: coefficient, variable position and place in
 * that variable's column. While index is -1 the row stands alone; once it is 0 or more, each
 * change has to reach the column side too, which lrxicon_linkentry and lrxicon_setcoef do. The
 * smallest and largest activity are cached as a finite sum plus a count of infinite contributions.
 * The record and its entry arrays have separate reference counts.
 */
#include "cmio/lrxicon.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "cmio/mioutil.h"
#include "cmio/presolve.h"
#include "cmio/var.h"

namespace {

void freeblock(mem *m, void *p) {
  if (p) sysenv_free(m->sys, __FILE__, __LINE__, p);
}

const char *nm(const char *s) { return s ? s : ""; }

double infof(const lrxicon *r) { return r->prob->set->infinity; }

void refreshbackindices(lrxicon *r) {
  if (r->index < 0) return;
  // After a reordering the column entries still name the old slots. Here each gets its new one; a
  // row outside the problem has no column entries to correct.
  for (int32_t e = 0; e < r->len; e++) r->prob->vars[r->var[e]]->colpos[r->colpos[e]] = e;
}

}  // namespace

int32_t lrxicon_create(mem *m, lrxicon **out, prob *p) {
  *out = nullptr;
  auto *r = static_cast<lrxicon *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(lrxicon)));
  if (!r) return 1;
  // The counter has a block of its own so that copies sharing the arrays can share it too.
  r->storeref = static_cast<int32_t *>(sysenv_alloc(m->sys, __FILE__, __LINE__, 1, sizeof(int32_t)));
  if (!r->storeref) {
    sysenv_free(m->sys, __FILE__, __LINE__, r);
    return 1;
  }
  *r->storeref = 1;
  r->refcount = 1;
  r->prob = p;
  r->id = p->nextconid++;
  r->lb = -1e30;
  r->ub = 1e30;
  r->maxrange = 1e30;
  // Marks the row as not linked into the columns; its terms can be added without touching them.
  r->index = -1;
  r->basis = 1;
  int32_t st = lrxicon_notify(r);
  if (st) {
    lrxicon_release(m, &r);
    return st;
  }
  *out = r;
  return 0;
}

void lrxicon_free(mem *m, lrxicon **pr) {
  if (!pr || !*pr) return;
  lrxicon *r = *pr;
  // The arrays go with the last record that uses them. The name belongs to a single record and is
  // freed each time.
  if (!r->storeref || --*r->storeref <= 0) {
    freeblock(m, r->val);
    freeblock(m, r->var);
    freeblock(m, r->colpos);
    freeblock(m, r->storeref);
  }
  freeblock(m, r->name);
  sysenv_free(m->sys, __FILE__, __LINE__, r);
  *pr = nullptr;
}

void lrxicon_release(mem *m, lrxicon **pr) {
  if (!pr || !*pr) return;
  // The caller's pointer is cleared in both cases, as its reference is gone even if the row lives
  // on.
  if (--(*pr)->refcount <= 0)
    lrxicon_free(m, pr);
  else
    *pr = nullptr;
}

int32_t lrxicon_copy(const lrxicon *src, mem *m, prob *p, lrxicon **out, int32_t copyentries) {
  *out = nullptr;
  auto *r = static_cast<lrxicon *>(sysenv_alloc(m->sys, __FILE__, __LINE__, 1, sizeof(lrxicon)));
  if (!r) return 1;
  *r = *src;
  // The struct copy brought along the source's name pointer, so it is dropped before anything can
  // fail and free it. The id, in contrast, stays that of the source.
  r->name = nullptr;
  r->index = -1;
  r->prob = p;
  r->refcount = 1;
  int32_t st = 0;
  if (copyentries) {
    // Also cleared before the allocations: on failure lrxicon_free must not find the source's
    // arrays here.
    r->val = nullptr;
    r->var = r->colpos = nullptr;
    r->cap = src->len;
    r->storeref = static_cast<int32_t *>(sysenv_alloc(m->sys, __FILE__, __LINE__, 1, sizeof(int32_t)));
    if (!r->storeref) {
      st = 1;
    } else {
      *r->storeref = 1;
      if (src->len > 0) {
        r->val = static_cast<double *>(sysenv_alloc(m->sys, __FILE__, __LINE__, src->len, sizeof(double)));
        r->var = static_cast<int32_t *>(sysenv_alloc(m->sys, __FILE__, __LINE__, src->len, sizeof(int32_t)));
        r->colpos = static_cast<int32_t *>(sysenv_alloc(m->sys, __FILE__, __LINE__, src->len, sizeof(int32_t)));
        if (!r->val || !r->var || !r->colpos) {
          st = 1;
        } else {
          std::memcpy(r->val, src->val, src->len * sizeof(double));
          std::memcpy(r->var, src->var, src->len * sizeof(int32_t));
          // These places refer to the source's column entries. lrxicon_linkentry overwrites them
          // when the copy is activated.
          std::memcpy(r->colpos, src->colpos, src->len * sizeof(int32_t));
        }
      }
    }
  } else {
    // Both records now point to the same arrays, so a coefficient written through one shows in the
    // other.
    ++*r->storeref;
  }
  if (!st) st = lrxicon_setname(r, m, src->name);
  if (st) {
    lrxicon_free(m, &r);
    return 1;
  }
  *out = r;
  return 0;
}

int32_t lrxicon_setname(lrxicon *r, mem *m, const char *text) { return mem_setname(m, &r->name, text); }

void lrxicon_defaultname(const lrxicon *r, const char *prefix, char *buffer) {
  // The buffer must have room for the prefix, the letter, up to 11 characters of number and the
  // terminator. Prefix "p_" and id 7 give "p_c7".
  std::sprintf(buffer, "%sc%d", prefix, r->id);
}

int32_t lrxicon_reserve(lrxicon *r, mem *m, int32_t n) {
  // Capacity grows to exactly n, so callers that know the final length should reserve it at once,
  // as lrxicon_fromarrays does.
  if (r->cap >= n || n <= 0) return 0;
  auto *val = static_cast<double *>(sysenv_reallocn(m->sys, __FILE__, __LINE__, r->val, n, sizeof(double)));
  // Each new pointer is stored immediately, because a successful reallocation invalidates the old
  // one even if the next array fails.
  if (val) r->val = val;
  auto *var = val ? static_cast<int32_t *>(sysenv_reallocn(m->sys, __FILE__, __LINE__, r->var, n, sizeof(int32_t)))
                  : nullptr;
  if (var) r->var = var;
  auto *pos = var ? static_cast<int32_t *>(
                        sysenv_reallocn(m->sys, __FILE__, __LINE__, r->colpos, n, sizeof(int32_t)))
                  : nullptr;
  if (!pos) {
    // The row cannot be completed: its entry arrays go, and the caller
    // abandons the problem.
    freeblock(m, r->val);
    freeblock(m, r->var);
    freeblock(m, r->colpos);
    r->val = nullptr;
    r->var = r->colpos = nullptr;
    r->len = r->cap = 0;
    return 1;
  }
  r->colpos = pos;
  r->cap = n;
  return 0;
}

int32_t lrxicon_addentry(mem *m, lrxicon *r, var *v) {
  if (lrxicon_reserve(r, m, r->len + 1)) return 1;
  int32_t slot = r->len++;
  // The entry starts at zero and lrxicon_setcoef then supplies the value, so the presolve sees an
  // ordinary change from 0 to a.
  r->val[slot] = 0.0;
  r->var[slot] = v->index;
  r->colpos[slot] = -1;
  if (r->index >= 0 && lrxicon_linkentry(m, r, slot)) {
    // Taking the length back hides the half-made entry; numint has not been touched yet.
    r->len--;
    return 1;
  }
  if (v->type != 0) r->numint++;
  // A new entry invalidates the recorded sort order and the cached divisor.
  r->order = 0;
  r->coefgcd = 0;
  return 0;
}

int32_t lrxicon_linkentry(mem *m, lrxicon *r, int32_t slot) {
  var *v = r->prob->vars[r->var[slot]];
  // Room is made before any count changes, so a failure leaves both row and column as they were.
  if (var_reservecol(v, m, v->collen + 1)) return 1;
  int32_t p = v->collen++;
  v->colval[p] = r->val[slot];
  v->colcon[p] = r->index;
  // The two back indices must agree: the column entry names the row slot, and the row slot names
  // the place in the column.
  v->colpos[p] = slot;
  r->colpos[slot] = p;
  int32_t up, down;
  presolve_entrylocks(r, r->val[slot], &up, &down);
  v->uplocks += up;
  v->downlocks += down;
  return 0;
}

// Holds only if all variables and all coefficients are integral; 2x + 3y with x continuous fails.
// An empty row counts as integral.
void lrxicon_checkintegral(lrxicon *r) {
  r->integral = 1;
  for (int32_t e = 0; e < r->len; e++)
    if (!var_isintegral(r->prob->vars[r->var[e]]) || !prob_isintegralvalue(r->val[e])) {
      r->integral = 0;
      return;
    }
}

int32_t lrxicon_activate(lrxicon *r, mem *m) {
  // The row's index must be set beforehand, since it is written into each column entry. If a link
  // fails, the earlier ones stay.
  for (int32_t e = 0; e < r->len; e++)
    if (lrxicon_linkentry(m, r, e)) return 1;
  lrxicon_checkintegral(r);
  return 0;
}

int32_t lrxicon_setcoef(lrxicon *r, int32_t slot, double a) {
  var *v = r->prob->vars[r->var[slot]];
  // The old value is saved before both copies are overwritten, because presolve_changecoef needs
  // new and old.
  double b = r->val[slot];
  if (r->index >= 0) v->colval[r->colpos[slot]] = a;
  r->val[slot] = a;
  return presolve_changecoef(r, v, a, b);
}

int32_t lrxicon_changecoef(lrxicon *r, int32_t slot, double a) {
  // A coefficient within the bound tolerance removes the entry: with a tolerance of 1e-9, 1e-10
  // does.
  if (std::fabs(a) <= r->prob->set->boundtol) {
    var *v = r->prob->vars[r->var[slot]];
    double b = r->val[slot];
    // The change to zero is reported while the entry still exists. Then the column side is
    // dropped, which needs the row's slot, and the row side last. Both removals happen even if the
    // report fails, and afterwards the slot no longer stands for this entry.
    int32_t st = presolve_changecoef(r, v, 0.0, b);
    r->val[slot] = 0.0;
    if (r->index >= 0) {
      v->colval[r->colpos[slot]] = 0.0;
      presolve_dropcolentry(r, slot);
    }
    presolve_droprowentry(r, slot);
    r->coefgcd = 0;
    return st;
  }
  int32_t st = lrxicon_setcoef(r, slot, a);
  r->coefgcd = 0;
  return st;
}

int32_t lrxicon_addcoef(lrxicon *r, mem *m, var *v, double a) {
  lrxicon_updaterange(v, r);
  // Appends without looking for an earlier entry of the same variable.
  if (lrxicon_addentry(m, r, v)) return 1;
  return lrxicon_setcoef(r, r->len - 1, a);
}

int32_t lrxicon_addentries(lrxicon *r, mem *m, const double *dense, const int32_t *positions, int32_t count) {
  for (int32_t k = 0; k < count; k++) {
    // dense is indexed by variable position and positions lists the ones to take: {4, 9} adds
    // dense[4] and dense[9].
    int32_t st = lrxicon_addcoef(r, m, r->prob->vars[positions[k]], dense[positions[k]]);
    if (st) return st;
  }
  return 0;
}

int32_t lrxicon_fromarrays(mem *m, prob *p, const double *values, const int32_t *positions, int32_t count,
                           lrxicon **out, double lb, double ub) {
  lrxicon *r = nullptr;
  int32_t st = lrxicon_create(m, &r, p);
  // Room for every term at once, not one reallocation per appended term.
  if (st == 0) st = lrxicon_reserve(r, m, count);
  // A failure ends the loop and skips the sides. The half-built row is released and *out is not
  // written.
  for (int32_t k = 0; st == 0 && k < count; k++) st = lrxicon_addcoef(r, m, p->vars[positions[k]], values[k]);
  if (st == 0) st = lrxicon_setlb(r, lb);
  if (st == 0) st = lrxicon_setub(r, ub);
  if (st) {
    lrxicon_release(m, &r);
    return st;
  }
  *out = r;
  return 0;
}

void lrxicon_updaterange(const var *v, lrxicon *r) {
  const double inf = infof(r);
  if (v->lb != -inf && v->ub != inf) {
    // Can only raise the value: 3 becomes 5 for bounds [0, 5], while a narrower variable changes
    // nothing. lrxicon_computerange finds the exact maximum.
    if (v->ub - v->lb > r->maxrange) r->maxrange = v->ub - v->lb;
  } else {
    r->maxrange = 1e30;
  }
}

void lrxicon_computerange(lrxicon *r, double infinity) {
  // An empty row keeps -infinity as its range.
  r->maxrange = -infinity;
  for (int32_t e = 0; e < r->len; e++) {
    const var *v = r->prob->vars[r->var[e]];
    if (v->lb == -infinity || v->ub == infinity) {
      r->maxrange = infinity;
      return;
    }
    if (v->ub - v->lb > r->maxrange) r->maxrange = v->ub - v->lb;
  }
}

int32_t lrxicon_setlb(lrxicon *r, double x) {
  // The locks are adjusted while r->lb still holds the old side. The new side is set and announced
  // even if that fails, and the first error is the one returned.
  int32_t st = r->index >= 0 ? presolve_lhslocks(r, x) : 0;
  r->lb = x;
  int32_t st2 = lrxicon_notify(r);
  return st ? st : st2;
}

int32_t lrxicon_setub(lrxicon *r, double x) {
  int32_t st = r->index >= 0 ? presolve_rhslocks(r, x) : 0;
  r->ub = x;
  int32_t st2 = lrxicon_notify(r);
  return st ? st : st2;
}

// A side at -1e30 absorbs ordinary shifts: doubles there are about 1.4e14 apart, so adding 5
// changes nothing.
int32_t lrxicon_shiftlb(lrxicon *r, double d) { return lrxicon_setlb(r, r->lb + d); }
int32_t lrxicon_shiftub(lrxicon *r, double d) { return lrxicon_setub(r, r->ub + d); }

namespace {
// Infinite contributions are counted instead of summed, so one can be taken out again. With a = -2
// and bounds [1, 4], the minimum gains -8 and the maximum -2.
void term(lrxicon *r, const var *v, double a, int32_t s) {
  const double inf = infof(r);
  double lo = a > 0 ? v->lb : v->ub;  // the bound that gives the minimum
  double hi = a > 0 ? v->ub : v->lb;
  if (lo == -inf || lo == inf)
    r->mininf += s;
  else
    r->minact += s * a * lo;
  if (hi == inf || hi == -inf)
    r->maxinf += s;
  else
    r->maxact += s * a * hi;
}
}  // namespace

void lrxicon_addterm(lrxicon *r, const var *v, double a) { term(r, v, a, 1); }
// Undoes lrxicon_addterm only for the same coefficient and bounds, so call it before either
// changes.
void lrxicon_removeterm(lrxicon *r, const var *v, double a) { term(r, v, a, -1); }

void lrxicon_computeminact(lrxicon *r) {
  const double inf = infof(r);
  r->minact = 0;
  r->mininf = 0;
  for (int32_t e = 0; e < r->len; e++) {
    double a = r->val[e];
    // A zero coefficient contributes nothing, even when its variable is unbounded.
    if (a == 0) continue;
    const var *v = r->prob->vars[r->var[e]];
    double lo = a > 0 ? v->lb : v->ub;
    if (lo == -inf || lo == inf)
      r->mininf++;
    else
      r->minact += a * lo;
  }
}

void lrxicon_computemaxact(lrxicon *r) {
  const double inf = infof(r);
  r->maxact = 0;
  r->maxinf = 0;
  for (int32_t e = 0; e < r->len; e++) {
    double a = r->val[e];
    if (a == 0) continue;
    const var *v = r->prob->vars[r->var[e]];
    double hi = a > 0 ? v->ub : v->lb;
    if (hi == inf || hi == -inf)
      r->maxinf++;
    else
      r->maxact += a * hi;
  }
}

void lrxicon_computeactivities(lrxicon *r) {
  // Both activities in one pass over the terms; each sum runs in the same
  // order as in the one-sided routines above, so the values are the same.
  // A bound is infinite when its magnitude equals the infinity, which is
  // neither zero nor NaN: equal exactly when the bit patterns without the
  // sign agree, an integer test in place of two floating compares.
  const double inf = infof(r);
  uint64_t infbits;
  // memcpy reads the bits without breaking the aliasing rules.
  std::memcpy(&infbits, &inf, sizeof infbits);
  // Clears the sign bit, so both infinities match the one pattern. That requires the setting
  // itself to be positive.
  const uint64_t nosign = ~(uint64_t{1} << 63);
  double minact = 0, maxact = 0;
  int32_t mininf = 0, maxinf = 0;
  const double *val = r->val;
  const int32_t *idx = r->var;
  var *const *vars = r->prob->vars;
  const int32_t len = r->len;
  for (int32_t e = 0; e < len; e++) {
    const double a = val[e];
    if (a == 0) continue;
    const var *v = vars[idx[e]];
    const double lo = a > 0 ? v->lb : v->ub, hi = a > 0 ? v->ub : v->lb;
    uint64_t lobits, hibits;
    std::memcpy(&lobits, &lo, sizeof lobits);
    std::memcpy(&hibits, &hi, sizeof hibits);
    if ((lobits & nosign) == infbits)
      mininf++;
    else
      minact += a * lo;
    if ((hibits & nosign) == infbits)
      maxinf++;
    else
      maxact += a * hi;
  }
  r->minact = minact;
  r->mininf = mininf;
  r->maxact = maxact;
  r->maxinf = maxinf;
}

// Takes the difference worked out by the caller. If a lower bound goes from infinite to 3 under
// coefficient 2, dinf is -1 and d is 6.
void lrxicon_addminact(lrxicon *r, int32_t dinf, double d) {
  r->mininf += dinf;
  r->minact += d;
}

void lrxicon_addmaxact(lrxicon *r, int32_t dinf, double d) {
  r->maxinf += dinf;
  r->maxact += d;
}

// One infinite contribution is enough to make the whole activity infinite; the finite sum is then
// ignored.
double lrxicon_minact(const lrxicon *r, double infinity) { return r->mininf > 0 ? -infinity : r->minact; }
double lrxicon_maxact(const lrxicon *r, double infinity) { return r->maxinf > 0 ? infinity : r->maxact; }

int32_t lrxicon_vartypechanged(lrxicon *r, const var *v, int32_t t) {
  // Must run before v->type is overwritten, as it compares the old type with the new one t. Type 0
  // to a nonzero type gives +1.
  r->numint += (v->type == 0) - (t == 0);
  return lrxicon_notify(r);
}

int32_t lrxicon_setqueued(lrxicon *r, int32_t v) {
  if (v == 0) {
    r->queued = 0;
    return 0;
  }
  r->prob->conschanged = 1;
  int32_t st = eventdispatcher_notifychanged(r->prob->events, r);
  // The flag is set only after the event went through, so a failed notification leaves it as it
  // was.
  if (st == 0) r->queued = v;
  return st;
}

int32_t lrxicon_isequality(const lrxicon *r) { return r->lb == r->ub; }

const int32_t *lrxicon_getentries(const lrxicon *r, const double **coefs) {
  *coefs = r->val;
  return r->var;
}

int32_t lrxicon_isnonincreasing(const lrxicon *r) {
  for (int32_t e = 1; e < r->len; e++)
    if (std::fabs(r->val[e]) > std::fabs(r->val[e - 1])) return 0;
  return 1;
}

void lrxicon_addref(lrxicon *r) { r->refcount++; }

var *lrxicon_getvar(const lrxicon *r, int32_t slot) { return r->prob->vars[r->var[slot]]; }

void lrxicon_scatter(const lrxicon *r, double *dense) {
  // Writes only the row's own positions; the rest of dense keeps its contents.
  for (int32_t e = 0; e < r->len; e++) dense[r->var[e]] = r->val[e];
}

// Moves the three arrays together but leaves the columns' back indices stale. The sorts below
// repair them in one go with refreshbackindices.
void lrxicon_swapterms(lrxicon *r, int32_t i, int32_t j) {
  double a = r->val[i];
  r->val[i] = r->val[j];
  r->val[j] = a;
  int32_t t = r->var[i];
  r->var[i] = r->var[j];
  r->var[j] = t;
  t = r->colpos[i];
  r->colpos[i] = r->colpos[j];
  r->colpos[j] = t;
}

int32_t lrxicon_compareabscoef(const lrxicon *r, int32_t i, int32_t j) {
  double a = std::fabs(r->val[i]), b = std::fabs(r->val[j]);
  return (a > b) - (a < b);
}

int32_t lrxicon_comparecoef(const lrxicon *r, int32_t i, int32_t j) {
  double a = r->val[i], b = r->val[j];
  return (a > b) - (a < b);
}

int32_t lrxicon_comparevarindex(const lrxicon *r, int32_t i, int32_t j) {
  int32_t a = r->prob->vars[r->var[i]]->id, b = r->prob->vars[r->var[j]]->id;
  // Subtracting as unsigned avoids signed overflow. The order follows the variables' ids, not
  // their positions.
  int32_t d = (int32_t)((uint32_t)a - (uint32_t)b);
  return (d > 0) - (d < 0);
}

void lrxicon_sortterms(lrxicon *r) {
  mioutil_heapsort(
      r->len, [r](int32_t i, int32_t j) { return lrxicon_compareabscoef(r, i, j); },
      [r](int32_t i, int32_t j) { lrxicon_swapterms(r, i, j); }, nullptr);
  refreshbackindices(r);
  // Records the order by magnitude; 2 stands for the order by variable id, and lrxicon_addentry
  // resets it to 0.
  r->order = 1;
}

void lrxicon_sorttermsbycoef(lrxicon *r) {
  mioutil_heapsort(
      r->len, [r](int32_t i, int32_t j) { return lrxicon_comparecoef(r, i, j); },
      [r](int32_t i, int32_t j) { lrxicon_swapterms(r, i, j); }, nullptr);
  refreshbackindices(r);
}

void lrxicon_sorttermsbyvar(lrxicon *r, uint64_t *work) {
  // A row still in id order is left alone and no work is charged.
  if (r->order == 2) return;
  mioutil_heapsort(
      r->len, [r](int32_t i, int32_t j) { return lrxicon_comparevarindex(r, i, j); },
      [r](int32_t i, int32_t j) { lrxicon_swapterms(r, i, j); }, work);
  refreshbackindices(r);
  r->order = 2;
}

namespace {
void rowline(const lrxicon *r) {
  const double inf = infof(r);
  std::printf("%s: ", nm(r->name));
  auto entries = [r] {
    for (int32_t e = 0; e < r->len; e++) std::printf("%e %s ", r->val[e], nm(r->prob->vars[r->var[e]]->name));
  };
  // An equality prints its entries and one "==" side; otherwise infinite sides are left out. The
  // activities shown are the cached ones, so they must have been computed.
  if (r->lb != r->ub) {
    if (r->lb != -inf) std::printf("%e <=", r->lb);
    entries();
    if (r->ub != inf) std::printf("<= %e", r->ub);
  } else {
    entries();
    std::printf("== %e", r->ub);
  }
  std::printf(" (minactivity = %e,maxactivity %e)", lrxicon_minact(r, inf), lrxicon_maxact(r, inf));
}
}  // namespace

void lrxicon_print(const lrxicon *r) {
  rowline(r);
  std::printf("\n");
}

void lrxicon_printvars(const lrxicon *r, const double *values) {
  lrxicon_print(r);
  for (int32_t e = 0; e < r->len; e++) {
    const var *v = r->prob->vars[r->var[e]];
    var_printline(v, var_suffix(v));
    // values is indexed by variable id, unlike the entries, which hold positions. It may be null.
    if (values) std::printf(" (%e)", values[v->id]);
    std::printf("\n");
  }
}
