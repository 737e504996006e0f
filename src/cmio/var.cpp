/*
 * Creates, copies, changes and prints a problem's variables. The column, the cliques, the impl
 * lists and the vb lists form four groups, each with its own user counter, so that copies can
 * share a group and its last user frees it. Changes of cost, type and bounds reach the rows
 * through the column's indices into the problem's cons array, and a row's failing notice ends the
 * change before the variable's own field is written. Bound changes also carry the rows' activities
 * along, unless the problem defers them.
 */
#include "cmio/var.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "cmio/lrxicon.h"

namespace {

// The count starts at 1 for the variable that makes the group; var_copy adds one for each sharer.
int32_t *newcounter(mem *m) {
  auto *c = static_cast<int32_t *>(sysenv_alloc(m->sys, __FILE__, __LINE__, 1, sizeof(int32_t)));
  if (c) *c = 1;
  return c;
}

void freeblock(mem *m, void *p) {
  if (p) sysenv_free(m->sys, __FILE__, __LINE__, p);
}

// Drops one user of a shared group; true when the caller must free the group.
bool dropref(mem *m, int32_t **pref) {
  // Without a counter the group was never shared, as after a creation that stopped early, so
  // whatever it holds is the caller's to free.
  if (!*pref) return true;
  if (--**pref > 0) return false;
  sysenv_free(m->sys, __FILE__, __LINE__, *pref);
  *pref = nullptr;
  return true;
}

int32_t sign(double x) { return (x > 0) - (x < 0); }

// On failure the lists made so far stay in v; both callers then run var_free, which releases them.
int32_t newimpl(mem *m, var *v) {
  if (mioentrylist_create(m, &v->impl0ge) || mioentrylist_create(m, &v->impl0le) || mioentrylist_create(m, &v->impl1ge) || mioentrylist_create(m, &v->impl1le))
    return 1;
  return 0;
}

int32_t newvb(mem *m, var *v) { return (mioentrylist_create(m, &v->vblb) || mioentrylist_create(m, &v->vbub)) ? 1 : 0; }

const char *nm(const char *s) { return s ? s : ""; }

}  // namespace

int32_t mioentrylist_create(mem *m, mioentrylist **out) {
  *out = static_cast<mioentrylist *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(mioentrylist)));
  return *out ? 0 : 1;
}

// The list owns its entries and frees them here, but keeps the pointer array for later appends.
void mioentrylist_clear(mem *m, mioentrylist *l) {
  for (int32_t i = 0; i < l->count; i++)
    if (l->entries[i]) sysenv_free(m->sys, __FILE__, __LINE__, l->entries[i]);
  l->count = 0;
}

void mioentrylist_free(mem *m, mioentrylist **pl) {
  mioentrylist *l = *pl;
  if (!l) return;
  mioentrylist_clear(m, l);
  if (l->entries) sysenv_free(m->sys, __FILE__, __LINE__, l->entries);
  sysenv_free(m->sys, __FILE__, __LINE__, l);
  *pl = nullptr;
}

int32_t mioentrylist_append(mem *m, mioentrylist *l, void *entry) {
  if (l->count == l->capacity) {
    // The capacity doubles, and the count + 1 alternative gets an empty list started: 0, 1, 2, 4,
    // 8.
    const int32_t cap = l->count + 1 > 2 * l->capacity ? l->count + 1 : 2 * l->capacity;
    auto *e = static_cast<void **>(sysenv_reallocn(m->sys, __FILE__, __LINE__, l->entries, cap, sizeof(void *)));
    if (!e) return 1;
    l->entries = e;
    l->capacity = cap;
  }
  l->entries[l->count++] = entry;
  return 0;
}

// The last entry fills the gap, so the order is not kept and index i holds an entry the caller may
// not have seen yet. The removed entry is not freed.
void mioentrylist_remove(mioentrylist *l, int32_t i) {
  l->entries[i] = l->entries[l->count - 1];
  l->count--;
}

int32_t var_create(mem *m, var **out, prob *p) {
  *out = nullptr;
  var *v = static_cast<var *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(var)));
  if (!v) return 1;
  v->prob = p;
  // The id is used up even if the creation fails further down.
  v->id = p->nextvarid++;
  v->lb = -1e30;
  v->ub = 1e30;
  // A negative index marks a variable without a position among the active ones; a copy starts the
  // same way.
  v->index = -1;
  v->basis = 2;
  p->objchanged = 1;
  v->colref = newcounter(m);
  v->cliqueref = newcounter(m);
  v->implref = newcounter(m);
  v->vbref = newcounter(m);
  if (!v->colref || !v->cliqueref || !v->implref || !v->vbref || newimpl(m, v) || newvb(m, v)) {
    // The zeroed allocation leaves everything not yet made null, which var_free accepts.
    var_free(m, &v);
    return 1;
  }
  *out = v;
  return 0;
}

void var_free(mem *m, var **pv) {
  if (!pv || !*pv) return;
  var *v = *pv;
  if (v->postsolve) {
    freeblock(m, v->postsolve->vars);
    freeblock(m, v->postsolve->coefs);
    freeblock(m, v->postsolve);
  }
  // The arrays go only with the last user; while another variable still shares the column, just
  // the count drops. The other three groups follow the same pattern.
  if (dropref(m, &v->colref)) {
    freeblock(m, v->colval);
    freeblock(m, v->colcon);
    freeblock(m, v->colpos);
  }
  if (dropref(m, &v->cliqueref)) {
    freeblock(m, v->cliques0);
    freeblock(m, v->cliques1);
  }
  if (dropref(m, &v->vbref)) {
    mioentrylist_free(m, &v->vbub);
    mioentrylist_free(m, &v->vblb);
  }
  if (dropref(m, &v->implref)) {
    mioentrylist_free(m, &v->impl1le);
    mioentrylist_free(m, &v->impl1ge);
    mioentrylist_free(m, &v->impl0le);
    mioentrylist_free(m, &v->impl0ge);
  }
  freeblock(m, v->name);
  sysenv_free(m->sys, __FILE__, __LINE__, v);
  *pv = nullptr;
}

int32_t var_copy(const var *src, mem *m, prob *p, var **out, int32_t copycolumn, int32_t sharecliques,
                 int32_t shareimpl, int32_t sharevb) {
  *out = nullptr;
  var *v = static_cast<var *>(sysenv_alloc(m->sys, __FILE__, __LINE__, 1, sizeof(var)));
  if (!v) return 1;
  *v = *src;
  // The structure copy brought over the source's name pointer. It must go before any failure, or
  // var_free would release the source's name.
  v->name = nullptr;
  v->index = -1;
  v->cone = nullptr;
  v->prob = p;
  // Every group starts unowned, so that a failure frees only what was made.
  v->colref = v->cliqueref = v->implref = v->vbref = nullptr;
  v->colval = nullptr;
  v->colcon = v->colpos = nullptr;
  v->cliques0 = v->cliques1 = nullptr;
  v->vbub = v->vblb = v->impl1le = v->impl1ge = v->impl0le = v->impl0ge = nullptr;
  v->postsolve = nullptr;
  int32_t st = 0;
  if (copycolumn) {
    // A duplicated column is sized to its length, so spare capacity of the source is not carried
    // over.
    v->colcap = src->collen;
    v->colref = newcounter(m);
    if (!v->colref) st = 1;
    if (!st && src->collen > 0) {
      v->colval = static_cast<double *>(sysenv_alloc(m->sys, __FILE__, __LINE__, src->collen, sizeof(double)));
      v->colcon = static_cast<int32_t *>(sysenv_alloc(m->sys, __FILE__, __LINE__, src->collen, sizeof(int32_t)));
      v->colpos = static_cast<int32_t *>(sysenv_alloc(m->sys, __FILE__, __LINE__, src->collen, sizeof(int32_t)));
      if (!v->colval || !v->colcon || !v->colpos) {
        st = 1;
      } else {
        std::memcpy(v->colval, src->colval, src->collen * sizeof(double));
        std::memcpy(v->colcon, src->colcon, src->collen * sizeof(int32_t));
        std::memcpy(v->colpos, src->colpos, src->collen * sizeof(int32_t));
      }
    }
  } else {
    // Both variables now see the same arrays, and the raised counter keeps them alive until the
    // later of the two is freed.
    v->colval = src->colval;
    v->colcon = src->colcon;
    v->colpos = src->colpos;
    v->colref = src->colref;
    ++*v->colref;
  }
  if (!st) {
    if (sharecliques) {
      v->cliques0 = src->cliques0;
      v->cliques1 = src->cliques1;
      v->cliqueref = src->cliqueref;
      ++*v->cliqueref;
    } else {
      // Unlike the column, cliques that are not shared start empty; the counts came with the
      // structure copy and must be reset to match the null arrays.
      v->numcliques0 = v->numcliques1 = 0;
      v->cliqueref = newcounter(m);
      if (!v->cliqueref) st = 1;
    }
  }
  if (!st) {
    if (sharevb) {
      v->vbub = src->vbub;
      v->vblb = src->vblb;
      v->vbref = src->vbref;
      ++*v->vbref;
    } else {
      v->vbref = newcounter(m);
      // Lists that are not shared are new and empty; the source's entries are not duplicated.
      if (!v->vbref || newvb(m, v)) st = 1;
    }
  }
  if (!st) {
    if (shareimpl) {
      v->impl1le = src->impl1le;
      v->impl1ge = src->impl1ge;
      v->impl0le = src->impl0le;
      v->impl0ge = src->impl0ge;
      v->implref = src->implref;
      ++*v->implref;
    } else {
      v->implref = newcounter(m);
      if (!v->implref || newimpl(m, v)) st = 1;
    }
  }
  if (!st) st = var_setname(v, m, src->name);
  // Copies are taken of active variables only, which carry no substitution.
  v->postsolve = src->postsolve;
  if (st) {
    // The record still belongs to the source, so it is detached before var_free, which would
    // release it.
    v->postsolve = nullptr;
    var_free(m, &v);
    return 1;
  }
  *out = v;
  return 0;
}

int32_t var_setname(var *v, mem *m, const char *text) { return mem_setname(m, &v->name, text); }

// The tag follows type and current bounds: with prefix "p_" and id 7, type 1 gives p_bx7 on bounds
// 0 to 1 and p_gx7 on 0 to 5. The length is not checked, so the buffer must have room for the
// prefix, the tag and the id.
void var_defaultname(const var *v, const char *prefix, char *buffer) {
  const char *fmt = "%scx%d";
  bool bin = v->ub <= 1 && v->lb >= 0;
  if (v->type == 1) fmt = bin ? "%sbx%d" : "%sgx%d";
  if (v->type == 2) fmt = bin ? "%sbix%d" : "%sgix%d";
  std::sprintf(buffer, fmt, prefix, v->id);
}

// Stops at the first row that fails; the rows before it have been told already.
int32_t var_notifyrows(var *v) {
  for (int32_t p = 0; p < v->collen; p++) {
    int32_t st = lrxicon_notify(v->prob->cons[v->colcon[p]]);
    if (st) return st;
  }
  return 0;
}

int32_t var_setcost(var *v, double c) {
  // Rows hear of a cost change only when its sign changes: 3 to 5 is silent, 3 to 0 or to -1 is
  // not.
  if (sign(c) != sign(v->cost)) {
    int32_t st = var_notifyrows(v);
    if (st) return st;
  }
  v->cost = c;
  v->prob->objchanged = 1;
  return 0;
}

int32_t var_settype(var *v, int32_t t) {
  // The rows count their non-continuous entries, taking type 0 as continuous: 0 to 1 gives +1, 2
  // to 0 gives -1, and 1 to 2 gives 0.
  int32_t delta = (v->type == 0) - (t == 0);
  for (int32_t p = 0; p < v->collen; p++) {
    lrxicon *r = v->prob->cons[v->colcon[p]];
    // The count moves before the notice, so a handler sees the new count while the variable still
    // has its old type.
    r->numint += delta;
    int32_t st = lrxicon_notify(r);
    if (st) {
      // The type stays; so do the rows' integer counts.
      for (int32_t q = 0; q <= p; q++) v->prob->cons[v->colcon[q]]->numint -= delta;
      return st;
    }
  }
  v->type = t;
  return 0;
}

namespace {

// Moves the activity bookkeeping of every row of the column for a bound
// change from old to x; lower selects the lower bound.
void movebound(var *v, double old, double x, bool lower) {
  const double inf = v->prob->set->infinity;
  bool oldinf = lower ? old == -inf : old == inf;
  bool newinf = lower ? x == -inf : x == inf;
  for (int32_t p = 0; p < v->collen; p++) {
    lrxicon *r = v->prob->cons[v->colcon[p]];
    double a = v->colval[p];
    if (a == 0) continue;
    // a > 0: the lower bound moves the minimum activity; a < 0 the maximum.
    bool min = (a > 0) == lower;
    // An infinite bound is counted instead of summed. With a = 2 and the lower bound going from
    // -inf to 3, the minimum activity loses one infinite term and gains 6.
    int32_t dinf = (newinf ? 1 : 0) - (oldinf ? 1 : 0);
    double d = (newinf ? 0.0 : a * x) - (oldinf ? 0.0 : a * old);
    if (min)
      lrxicon_addminact(r, dinf, d);
    else
      lrxicon_addmaxact(r, dinf, d);
  }
}

int32_t setbound(var *v, double x, bool lower) {
  double old = lower ? v->lb : v->ub;
  if (old == x) return 0;
  // With deferact set only the field changes; rows are neither told nor updated.
  if (!v->prob->deferact) {
    // All rows are told before anything moves, so that a handler's failure
    // leaves the bound and every activity as they were.
    int32_t st = var_notifyrows(v);
    if (st) return st;
    movebound(v, old, x, lower);
  }
  if (lower)
    v->lb = x;
  else
    v->ub = x;
  return 0;
}

}  // namespace

int32_t var_setlb(var *v, double x) { return setbound(v, x, true); }
int32_t var_setub(var *v, double x) { return setbound(v, x, false); }

int32_t var_updatelocks(var *v, int32_t dup, int32_t ddown) {
  v->uplocks += dup;
  v->downlocks += ddown;
  // Rows are told when a decrease leaves at most one lock on that side: 3 to 2 is silent, 2 to 1
  // is not. The new counts stay even if a notice fails.
  if ((ddown < 0 && v->downlocks < 2) || (dup < 0 && v->uplocks <= 1)) return var_notifyrows(v);
  return 0;
}

// Each array is stored as soon as it has grown, so a failure halfway leaves valid pointers.
int32_t var_reservecol(var *v, mem *m, int32_t n) {
  if (v->colcap >= n || n <= 0) return 0;
  auto *val = static_cast<double *>(sysenv_reallocn(m->sys, __FILE__, __LINE__, v->colval, n, sizeof(double)));
  if (!val) return 1;
  v->colval = val;
  auto *con = static_cast<int32_t *>(sysenv_reallocn(m->sys, __FILE__, __LINE__, v->colcon, n, sizeof(int32_t)));
  if (!con) return 1;
  v->colcon = con;
  auto *pos = static_cast<int32_t *>(sysenv_reallocn(m->sys, __FILE__, __LINE__, v->colpos, n, sizeof(int32_t)));
  if (!pos) return 1;
  v->colpos = pos;
  // Set last: until all three arrays have grown, the old capacity is the one they all cover.
  v->colcap = n;
  return 0;
}

void var_deactivate(var *v) { prob_deactivatevar(v->prob, v->index); }

int32_t var_isintegral(const var *v) { return v->type == 1 || v->type == 2; }
// Judged by the current bounds, so an integer variable tightened to 0 to 1 becomes binary, and one
// fixed at 0 or 1 still counts.
int32_t var_isbinary(const var *v) { return v->ub <= 1 && v->lb >= 0 && var_isintegral(v); }
int32_t var_isfixed(const var *v) { return v->lb == v->ub; }
// An exact comparison with the settings' infinity; any other value, however large, counts as a
// bound.
int32_t var_haslb(const var *v) { return v->lb != -v->prob->set->infinity; }
int32_t var_hasub(const var *v) { return v->ub != v->prob->set->infinity; }
int32_t var_incone(const var *v) { return v->cone != nullptr; }
int32_t var_isaggregated(const var *v) { return v->postsolve != nullptr; }
lrxicon *var_getcolrow(const var *v, int32_t p) { return v->prob->cons[v->colcon[p]]; }

const char *var_suffix(const var *v) { return var_isintegral(v) ? "integer" : ""; }

void var_printline(const var *v, const char *suffix) {
  // A substituted variable is shown by its defining combination, without its bounds or the suffix.
  if (v->postsolve) {
    std::printf("aggregated variable %s = ", nm(v->name));
    for (int32_t k = 0; k < v->postsolve->count; k++)
      std::printf("%e %s ", v->postsolve->coefs[k], nm(v->postsolve->vars[k]->name));
    std::printf("+ %e ", v->postsolve->constant);
    return;
  }
  if (v->lb != v->ub)
    std::printf("%e <= %s <= %e %s", v->lb, nm(v->name), v->ub, suffix);
  else
    std::printf("%s = %e %s", nm(v->name), v->ub, suffix);
}

void var_printone(const var *v) { var_printline(v, var_suffix(v)); }

void var_printcolumn(const var *v) {
  var_printline(v, var_suffix(v));
  std::printf("\nobjcoef: %e\ndownlocks = %d, uplocks = %d\n", v->cost, v->downlocks, v->uplocks);
  for (int32_t p = 0; p < v->collen; p++)
    std::printf("c%d: %e %s (%d)\n", var_getcolrow(v, p)->id, v->colval[p], nm(v->name), v->colpos[p]);
}

void var_printrows(const var *v) {
  var_printline(v, var_suffix(v));
  std::printf("\nobjcoef: %e\ndownlocks = %d, uplocks = %d\n", v->cost, v->downlocks, v->uplocks);
  for (int32_t p = 0; p < v->collen; p++) lrxicon_print(var_getcolrow(v, p));
}
