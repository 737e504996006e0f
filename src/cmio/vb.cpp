/*
 * Keeps, for a variable x, bounds that are linear in another variable y: x <= c*y + d in vbub and
 * x >= c*y + d in vblb. Entries are added by callers or derived from two-entry rows by
 * vb_fromrows, and the list that takes an entry owns it. The selection functions evaluate entries
 * at a point indexed by the variables' positions in the problem. Entries whose y has since been
 * substituted are dropped by vb_purgeremoved.
 */
#include "cmio/vb.h"

#include <cmath>
#include <cstdio>

#include <initializer_list>

#include "cmio/lrxisearch.h"
#include "cmio/var.h"

int32_t vb_listcreate(mem *m, mioentrylist **out) { return mioentrylist_create(m, out); }

int32_t vb_create(mem *m, vb **out) {
  *out = static_cast<vb *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(vb)));
  return *out ? 0 : 1;
}

int32_t vb_append(mem *m, mioentrylist *l, vb *e) { return mioentrylist_append(m, l, e); }

int32_t vb_add(mioentrylist *l, mem *m, var *y, double c, double d) {
  vb *e = nullptr;
  if (vb_create(m, &e)) return 1;
  e->c = c;
  e->y = y;
  e->d = d;
  if (vb_append(m, l, e)) {
    // The list did not take the entry, so it is still owned here.
    sysenv_free(m->sys, __FILE__, __LINE__, e);
    return 1;
  }
  return 0;
}

int32_t vb_addub(var *x, mem *m, var *y, double c, double d) { return vb_add(x->vbub, m, y, c, d); }
int32_t vb_addlb(var *x, mem *m, var *y, double c, double d) { return vb_add(x->vblb, m, y, c, d); }
void vb_clear(mioentrylist *l, mem *m) { mioentrylist_clear(m, l); }
void vb_freelist(mem *m, mioentrylist **pl) { mioentrylist_free(m, pl); }
int32_t vb_countub(const var *x) { return x->vbub->count; }
int32_t vb_countlb(const var *x) { return x->vblb->count; }

int32_t vb_totalub(const prob *p) {
  int32_t n = 0;
  for (int32_t j = 0; j < p->numvar; j++) n += vb_countub(p->vars[j]);
  return n;
}

int32_t vb_totallb(const prob *p) {
  int32_t n = 0;
  for (int32_t j = 0; j < p->numvar; j++) n += vb_countlb(p->vars[j]);
  return n;
}

vb *vb_listget(const mioentrylist *l, int32_t i) { return static_cast<vb *>(l->entries[i]); }
int32_t vb_listcount(const mioentrylist *l) { return l->count; }
vb *vb_getub(const var *x, int32_t i) { return vb_listget(x->vbub, i); }
vb *vb_getlb(const var *x, int32_t i) { return vb_listget(x->vblb, i); }
// Unlinks without freeing: a caller that wants the entry released must fetch it first. The last
// entry moves to index i.
void vb_listremove(mioentrylist *l, int32_t i) { mioentrylist_remove(l, i); }
void vb_removeub(var *x, int32_t i) { vb_listremove(x->vbub, i); }
void vb_removelb(var *x, int32_t i) { vb_listremove(x->vblb, i); }

double vb_value(const vb *e, const double *bypos, var **y) {
  if (y) *y = e->y;
  // For c = 5, d = 1 and y at 0.4 the bound on x is 3.
  return e->c * bypos[e->y->index] + e->d;
}

namespace {

vb *first(const mioentrylist *l, int32_t binaryonly) {
  for (int32_t i = 0; i < l->count; i++) {
    vb *e = vb_listget(l, i);
    if (!binaryonly || var_isbinary(e->y)) return e;
  }
  return nullptr;
}

// The entry with the extreme value at the point: the smallest (sign 1) or the largest (-1).
vb *tightest(const mioentrylist *l, const double *bypos, double *value, int32_t binaryonly, double limit,
             double start, int32_t sign) {
  vb *best = nullptr;
  *value = start;
  for (int32_t i = 0; i < l->count; i++) {
    vb *e = vb_listget(l, i);
    // Entries with a coefficient or constant beyond the limit are passed over, however tight they
    // are.
    if (std::fabs(e->c) > limit || std::fabs(e->d) > limit) continue;
    if (binaryonly && !var_isbinary(e->y)) continue;
    const double v = vb_value(e, bypos, nullptr);
    // Multiplying by sign turns the search for the largest into one for the smallest: with sign
    // -1, 3 replaces 1 because -3 < -1. Ties keep the earlier entry, and if nothing beats the
    // start value the result is null with *value at that infinity.
    if (sign * v < sign * *value) {
      *value = v;
      best = e;
    }
  }
  return best;
}

// The shift before floor accepts values just below an integer too: 2.9999999995 floors to 3 and
// passes, 2.5 leaves 0.5 and fails.
bool nearinteger(double v) { return v - std::floor(v + 1e-9) <= 1e-9; }

}  // namespace

vb *vb_firstub(const var *x, int32_t binaryonly) { return first(x->vbub, binaryonly); }
vb *vb_firstlb(const var *x, int32_t binaryonly) { return first(x->vblb, binaryonly); }

vb *vb_tightestub(const var *x, const double *bypos, double *value, int32_t binaryonly, double limit) {
  return tightest(x->vbub, bypos, value, binaryonly, limit, x->prob->set->infinity, 1);
}

vb *vb_tightestlb(const var *x, const double *bypos, double *value, int32_t binaryonly, double limit) {
  return tightest(x->vblb, bypos, value, binaryonly, limit, -x->prob->set->infinity, -1);
}

vb *vb_best(const var *x, const set *s, const double *bypos, int32_t lower, double *slack, uint64_t *work) {
  (void)s;
  const mioentrylist *l = lower ? x->vblb : x->vbub;
  vb *best = nullptr;
  *slack = 1e300;
  const double xv = bypos[x->index];
  for (int32_t i = 0; i < l->count; i++) {
    vb *e = vb_listget(l, i);
    if (work) *work += 4;
    // Only a y placed before x qualifies, so going from x to its y and on to that one's y lowers
    // the index each time and cannot run in a circle.
    if (e->y->index >= x->index) continue;
    // For two integer variables c and d must be integer as well, which keeps c*y + d integer at
    // integer y.
    if (var_isintegral(x) && var_isintegral(e->y) && !(nearinteger(e->c) && nearinteger(e->d))) continue;
    const double v = vb_value(e, bypos, nullptr);
    // A bound that the point violates counts as slack 0. The first entry with the least slack
    // wins; without a candidate *slack stays 1e300.
    const double sl = std::fmax(0.0, lower ? xv - v : v - xv);
    if (sl < *slack) {
      *slack = sl;
      best = e;
    }
  }
  return best;
}

int32_t vb_fromrows(var *x, mem *m) {
  const double inf = x->prob->set->infinity;
  for (int32_t p = 0; p < x->collen; p++) {
    const lrxicon *r = x->prob->cons[x->colcon[p]];
    if (r->len != 2) continue;
    // Finds which of the row's two entries is y; a and b then are the coefficients of x and y.
    const int32_t other = r->var[0] == x->index ? 1 : 0;
    var *y = x->prob->vars[r->var[other]];
    if (!var_isintegral(y)) continue;
    const double a = r->val[1 - other], b = r->val[other];
    // A zero coefficient of x bounds nothing.
    if (a == 0) continue;
    // Dividing by a negative a flips the side, so the row's lower bound then gives an upper bound
    // on x. For 2x - 6y <= 4, handled below, c = -6 / -2 = 3 and d = 2, hence x <= 3y + 2.
    if (r->lb > -inf) {
      const int32_t st = -a >= 0 ? vb_addub(x, m, y, b / -a, r->lb / a) : vb_addlb(x, m, y, b / -a, r->lb / a);
      if (st) return st;
    }
    if (r->ub < inf) {
      const int32_t st = a >= 0 ? vb_addub(x, m, y, b / -a, r->ub / a) : vb_addlb(x, m, y, b / -a, r->ub / a);
      if (st) return st;
    }
  }
  return 0;
}

void vb_print(const vb *e, int32_t direction) {
  if (!e) return;
  std::printf("x_j %s %e x_%d + %e", direction == 1 ? ">=" : "<=", e->c, e->y->id, e->d);
}

void vb_printvar(const var *x, const double *bypos) {
  std::printf("vbs of x_%d:\n", x->id);
  for (int32_t side = 0; side < 2; side++) {
    const mioentrylist *l = side == 0 ? x->vbub : x->vblb;
    for (int32_t i = 0; i < l->count; i++) {
      const vb *e = vb_listget(l, i);
      std::printf(" ");
      vb_print(e, side == 0 ? 0 : 1);
      if (bypos) {
        const double v = vb_value(e, bypos, nullptr), xv = bypos[x->index];
        std::printf(" [slack = %e]\n", std::fmax(0.0, side == 0 ? v - xv : xv - v));
      } else {
        std::printf("\n");
      }
    }
  }
}

int32_t vb_detect(presolve *pr) { return prob_detectvbs(pr->mem, pr->problem, pr->settings->vbdetectionlevel); }

void vb_purgeremoved(prob *p, mem *m) {
  for (int32_t j = 0; j < p->numvar; j++)
    for (mioentrylist *l : {p->vars[j]->vbub, p->vars[j]->vblb})
      for (int32_t i = l ? l->count - 1 : -1; i >= 0; i--) {
        vb *e = static_cast<vb *>(l->entries[i]);
        if (!e->y->postsolve) continue;
        // The scan runs from the end because the removal moves the last entry into i, and that one
        // has been checked already. Removal does not free, so the entry is released separately.
        mioentrylist_remove(l, i);
        sysenv_free(m->sys, __FILE__, __LINE__, e);
      }
}
