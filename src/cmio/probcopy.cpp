// Copies of the mixed-integer problem model and the rewrites that drop empty
// rows, split long power cones and add the distance rows of the pump.
#include "cmio/cone.h"
#include "cmio/lrxicon.h"
#include "cmio/prob.h"
#include "cmio/var.h"

int32_t prob_copyvars(mem *m, const prob *src, prob *copy, int32_t copycolumns, int32_t sharecliques,
                      int32_t shareimpl, int32_t sharevb) {
  // The id counter starts from the source's value instead of that of an empty problem; prob_copy
  // does the same for row ids before it copies rows.
  copy->nextvarid = src->nextvarid;
  for (int32_t j = 0; j < src->numvar; j++) {
    var *v = nullptr;
    if (var_copy(src->vars[j], m, copy, &v, copycolumns, sharecliques, shareimpl, sharevb)) return 1;
    // A variable belongs to this function until prob_addvar succeeds. Those added earlier stay in
    // the copy on failure, and prob_copy frees them with it.
    if (prob_addvar(copy, v)) {
      var_free(m, &v);
      return 1;
    }
  }
  return 0;
}

int32_t prob_copycones(mem *m, const prob *src, prob *copy) {
  for (int32_t k = 0; k < src->numcone; k++) {
    cone *c = nullptr;
    if (cone_copy(m, src->cones[k], copy, &c)) return 1;
    if (prob_addcone(copy, c)) {
      cone_free(m, &c);
      return 1;
    }
  }
  return 0;
}

// Variables go first because rows and cones refer to them. The first failure skips the remaining
// steps and frees the half-built copy, so *out is either a complete problem or null.
int32_t prob_copy(const prob *src, mem *m, set *s, prob **out, int32_t copycolumns, int32_t sharecliques,
                  int32_t shareimpl, int32_t sharevb) {
  *out = nullptr;
  prob *c = nullptr;
  if (prob_create(m, &c, s)) {
    prob_free(m, &c);
    return 1;
  }
  int32_t st = prob_copyvars(m, src, c, copycolumns, sharecliques, shareimpl, sharevb);
  if (!st) c->nextconid = src->nextconid;
  for (int32_t i = 0; !st && i < src->numcon; i++) {
    lrxicon *r = nullptr;
    st = lrxicon_copy(src->cons[i], m, c, &r, copycolumns);
    if (!st) st = prob_addcon(c, r, nullptr);
    lrxicon_release(m, &r);
  }
  if (!st) st = prob_copycones(m, src, c);
  if (st) {
    prob_free(m, &c);
    return st;
  }
  prob_countinttypes(c);
  c->objconst = src->objconst;
  *out = c;
  return 0;
}

// A new continuous variable with default bounds, added to the problem.
static int32_t addfreevar(mem *m, prob *p, var **out) {
  if (var_create(m, out, p)) return 1;
  if (prob_addvar(p, *out)) {
    var_free(m, out);
    return 1;
  }
  return 0;
}

// The cone (x0, x1, x2..) becomes the power cone (x0, x1, t) with the same type and parameter, the
// row t - s = 0 and the quadratic cone (s, x2..). Five members give a power cone of three and a
// quadratic cone of four, neither of which would be split again here.
int32_t prob_splitpowcones(mem *m, prob *p) {
  for (int32_t k = p->numcone - 1; k >= 0; k--) {
    cone *old = p->cones[k];
    int32_t n = cone_nummembers(old);
    if ((old->type != CONE_TYPE_PRIMAL_POW && old->type != CONE_TYPE_DUAL_POW) || n < 4) continue;
    prob_removecone(p, k);
    var *t = nullptr, *s = nullptr;
    if (addfreevar(m, p, &t) || addfreevar(m, p, &s)) {
      cone_free(m, &old);
      return 1;
    }
    // The row names its variables by position, so t and s must already be in the problem.
    const double coefs[2] = {1, -1};
    const int32_t pos[2] = {t->index, s->index};
    lrxicon *r = nullptr;
    int32_t st = lrxicon_fromarrays(m, p, coefs, pos, 2, &r, 0, 0);
    if (!st) st = prob_addcon(p, r, nullptr);
    if (!st) st = lrxicon_activate(r, m);
    lrxicon_release(m, &r);
    cone *a = nullptr, *b = nullptr;
    if (!st) st = cone_create(m, p, old->type, &a, old->param, nullptr);
    for (int32_t i = 0; !st && i < 2; i++) st = cone_addvar(a, static_cast<var *>(old->members->entries[i]));
    if (!st) st = cone_addvar(a, t);
    if (!st) st = prob_addcone(p, a);
    if (st) cone_free(m, &a);
    if (!st) st = cone_create(m, p, CONE_TYPE_QUAD, &b, 0, nullptr);
    if (!st) st = cone_addvar(b, s);
    for (int32_t i = 2; !st && i < n; i++) st = cone_addvar(b, static_cast<var *>(old->members->entries[i]));
    if (!st) st = prob_addcone(p, b);
    // Only b is freed here; once prob_addcone has taken the power cone, a later failure must leave
    // it alone.
    if (st) cone_free(m, &b);
    cone_free(m, &old);
    if (st) return st;
  }
  return 0;
}

int32_t prob_dropemptycons(mem *m, prob *p) {
  double inf = prob_getinfinity(p);
  // Going from the last row down keeps a removal from disturbing the positions still to be
  // visited.
  for (int32_t i = p->numcon - 1; i >= 0; i--) {
    const lrxicon *r = p->cons[i];
    if (r->len > 0) {
      if (r->lb <= -inf && r->ub >= inf) {
        int32_t st = prob_removerow(p, i);
        if (st) return st;
      }
    } else {
      // An empty row sums to 0, so it holds only if lb <= 0 <= ub; lb = 1 proves the problem
      // infeasible, and the function returns before any cone is split.
      if (r->lb > 0 || r->ub < 0) return MIO_STATUS_INFEASIBLE;
      int32_t st = prob_removerow(p, i);
      if (st) return st;
    }
  }
  return prob_splitpowcones(m, p);
}

// Adds n variables, then 2n rows: first those with coefficient -1 on the given variable, then
// those with +1. The rows address the new variables as first + k, so first must be the position
// the first of them receives.
int32_t prob_adddistancerows(mem *m, prob *p, int32_t first, const int32_t *positions, int32_t n) {
  for (int32_t k = 0; k < n; k++) {
    var *v = nullptr;
    if (addfreevar(m, p, &v)) return 1;
  }
  for (int32_t sign = -1; sign <= 1; sign += 2)
    for (int32_t k = 0; k < n; k++) {
      const double coefs[2] = {(double)sign, 1};
      const int32_t pos[2] = {positions[k], first + k};
      lrxicon *r = nullptr;
      int32_t st = lrxicon_fromarrays(m, p, coefs, pos, 2, &r, 0, 0);
      if (!st) st = prob_addcon(p, r, nullptr);
      if (!st) st = lrxicon_activate(r, m);
      lrxicon_release(m, &r);
      if (st) return st;
    }
  return 0;
}
