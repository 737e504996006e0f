#include "cmio/presolve.h"

#include "cmio/lrxicon.h"
#include "cmio/var.h"

// Zero coefficients carry no lock: not when linked, not when a side turns
// finite or infinite, and not when the entry goes.
void presolve_entrylocks(const lrxicon *r, double a, int32_t *up, int32_t *down) {
  const double inf = r->prob->set->infinity;
  int32_t lbfin = r->lb != -inf, ubfin = r->ub != inf;
  *up = *down = 0;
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
  if (oldfin == newfin) return 0;
  int32_t d = newfin ? 1 : -1;
  int32_t st = 0;
  for (int32_t e = 0; e < r->len; e++) {
    double a = r->val[e];
    if (a == 0) continue;
    var *v = r->prob->vars[r->var[e]];
    // Lower side: up-lock for a < 0, down-lock for a > 0; upper side the reverse.
    bool up = lower ? a < 0 : a > 0;
    int32_t s = var_updatelocks(v, up ? d : 0, up ? 0 : d);
    if (st == 0) st = s;
  }
  return st;
}

}  // namespace

int32_t presolve_lhslocks(lrxicon *r, double newlb) { return sidelocks(r, true, newlb); }
int32_t presolve_rhslocks(lrxicon *r, double newub) { return sidelocks(r, false, newub); }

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
  r->index = -1;
  return st;
}

int32_t presolve_updatelocks(lrxicon *r, var *v, double b, double a) {
  int32_t ub, db, ua, da;
  presolve_entrylocks(r, b, &ub, &db);
  presolve_entrylocks(r, a, &ua, &da);
  if (ua == ub && da == db) return 0;
  return var_updatelocks(v, ua - ub, da - db);
}

int32_t presolve_changecoef(lrxicon *r, var *v, double a, double b) {
  int32_t st = r->index >= 0 ? presolve_updatelocks(r, v, b, a) : 0;
  if (b != 0) lrxicon_removeterm(r, v, b);
  if (a != 0) lrxicon_addterm(r, v, a);
  r->order = 0;
  r->coefgcd = 0;
  int32_t st2 = lrxicon_notify(r);
  return st ? st : st2;
}

void presolve_dropcolentry(lrxicon *r, int32_t k) {
  var *v = r->prob->vars[r->var[k]];
  int32_t p = r->colpos[k];
  int32_t last = v->collen - 1;
  if (p != last) {
    v->colval[p] = v->colval[last];
    v->colcon[p] = v->colcon[last];
    v->colpos[p] = v->colpos[last];
    r->prob->cons[v->colcon[p]]->colpos[v->colpos[p]] = p;
  }
  v->collen--;
}

void presolve_droprowentry(lrxicon *r, int32_t k) {
  // The row's integer count follows its entries.
  if (var_isintegral(r->prob->vars[r->var[k]])) r->numint--;
  int32_t last = r->len - 1;
  if (k != last) {
    r->val[k] = r->val[last];
    r->var[k] = r->var[last];
    r->colpos[k] = r->colpos[last];
    if (r->index >= 0) r->prob->vars[r->var[k]]->colpos[r->colpos[k]] = k;
  }
  r->len--;
  r->order = 0;
}
