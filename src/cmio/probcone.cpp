/*
 * Rewrites cones of a problem in place: the old cone is taken out, and new variables, linking rows
 * and new cones that carry the same restriction are put in. The small helpers each create one
 * object and hand it to the problem. prob_reformulatecones runs two of the rewrites in an order
 * that matters, since the first produces input for the second. prob_perspective stands apart and
 * reads the variable bounds of cone members.
 */
#include "cmio/probcone.h"

#include <cstdio>

#include "cmio/cone.h"
#include "cmio/lrxicon.h"
#include "cmio/var.h"
#include "cmio/vb.h"

namespace {

// A new continuous free variable added to the problem, named by its prefix
// when one is given.
int32_t newvar(mem *m, prob *p, const char *prefix, var **out) {
  var *v = nullptr;
  if (var_create(m, &v, p)) return 1;
  if (prob_addvar(p, v)) {
    var_free(m, &v);
    return 1;
  }
  *out = v;
  // The problem owns v from here on, so a failed naming returns the error without freeing it.
  if (!prefix) return 0;
  char name[64];
  var_defaultname(v, prefix, name);
  return var_setname(v, m, name);
}

// Adds a filled row to the problem with its column links and drops the local
// reference (the row is freed when it could not be added).
int32_t addrow(mem *m, prob *p, lrxicon **pr) {
  int32_t st = prob_addcon(p, *pr, nullptr);
  if (!st) st = lrxicon_activate(*pr, m);
  lrxicon_release(m, pr);
  return st;
}

// The row sum a_i v_i in [lb, ub], added to the problem.
int32_t addrowof(mem *m, prob *p, var *const *v, const double *a, int32_t n, double lb, double ub) {
  lrxicon *r = nullptr;
  if (lrxicon_create(m, &r, p)) return 1;
  int32_t st = 0;
  for (int32_t i = 0; i < n && !st; i++) st = lrxicon_addcoef(r, m, v[i], a[i]);
  if (!st) st = lrxicon_setlb(r, lb);
  if (!st) st = lrxicon_setub(r, ub);
  if (st) {
    lrxicon_release(m, &r);
    return st;
  }
  return addrow(m, p, &r);
}

// A new cone of the type on the given members, added to the problem.
int32_t addconeof(mem *m, prob *p, int32_t type, var *const *members, int32_t n, cone **out) {
  cone *c = nullptr;
  if (cone_create(m, p, type, &c, 0.0, nullptr)) return 1;
  if (prob_addcone(p, c)) {
    cone_free(m, &c);
    return 1;
  }
  // Member order carries meaning: in a rotated cone the first two are the factors of the product,
  // in a quadratic cone the first bounds the norm of the rest.
  for (int32_t i = 0; i < n; i++)
    if (cone_addvar(c, members[i])) return 1;
  if (out) *out = c;
  return 0;
}

var *member(const cone *c, int32_t i) { return static_cast<var *>(c->members->entries[i]); }

}  // namespace

// Rests on 2 x0 x1 = p^2 - q^2, so 2 x0 x1 >= sum x_i^2 turns into p^2 >= q^2 + sum x_i^2. With x0
// = 2 and x1 = 1, p^2 - q^2 is 4.5 - 0.5 = 4 = 2*2*1.
int32_t prob_rquadtoquad(mem *m, prob *p, int32_t k) {
  cone *old = p->cones[k];
  const int32_t n = cone_nummembers(old);
  var *pv = nullptr, *qv = nullptr;
  if (newvar(m, p, nullptr, &pv) || newvar(m, p, nullptr, &qv)) return 1;
  const double h = 0.7071067811865476;
  var *x0 = member(old, 0), *x1 = member(old, 1);
  var *prow[3] = {x0, x1, pv}, *qrow[3] = {x0, x1, qv};
  const double pa[3] = {h, h, -1}, qa[3] = {h, -h, -1};
  if (addrowof(m, p, prow, pa, 3, 0, 0) || addrowof(m, p, qrow, qa, 3, 0, 0)) return 1;
  // The new member list is filled while the old cone still exists, because member() reads from it.
  var **members = nullptr;
  if (MEM_ALLOCARRAY(m, members, n)) return 1;
  members[0] = pv;
  members[1] = qv;
  for (int32_t i = 2; i < n; i++) members[i] = member(old, i);
  prob_removecone(p, k);
  cone_free(m, &old);
  const int32_t st = addconeof(m, p, CONE_TYPE_QUAD, members, n, nullptr);
  MEM_FREE(m, members);
  return st;
}

// With t_i = x0 a small cone gives w_i >= x_i^2 / (2 x0), and the sum row then bounds sum x_i^2 by
// x0^2. For (5, 3, 4) the least w are 0.9 and 1.6, whose sum 2.5 just meets x0 / 2.
int32_t prob_splitcone(mem *m, prob *p, int32_t k) {
  cone *old = prob_removecone(p, k);
  const int32_t n = cone_nummembers(old);
  var *x0 = member(old, 0);
  lrxicon *agg = nullptr;
  char name[64];
  // The sum row gains one w per turn of the loop, so it is created before it and added to the
  // problem only after x0 has its coefficient.
  int32_t st = lrxicon_create(m, &agg, p);
  if (!st) {
    lrxicon_defaultname(agg, "agg", name);
    st = lrxicon_setname(agg, m, name);
  }
  if (!st) st = lrxicon_setub(agg, 0.0);
  for (int32_t i = 1; i < n && !st; i++) {
    var *w = nullptr, *t = nullptr;
    cone *c = nullptr;
    st = newvar(m, p, "w", &w);
    if (!st) st = newvar(m, p, "t", &t);
    var *members[3] = {w, t, member(old, i)};
    if (!st) st = addconeof(m, p, CONE_TYPE_RQUAD, members, 3, &c);
    if (!st) {
      std::snprintf(name, sizeof name, "%s%s_%d", "split", cone_typename(CONE_TYPE_RQUAD), c->id);
      st = cone_setname(c, m, name);
    }
    if (!st) st = lrxicon_addcoef(agg, m, w, 1.0);
    lrxicon *overlap = nullptr;
    if (!st) st = lrxicon_create(m, &overlap, p);
    if (!st) {
      lrxicon_defaultname(overlap, "overlap", name);
      st = lrxicon_setname(overlap, m, name);
      if (!st) st = lrxicon_addcoef(overlap, m, t, 1.0);
      if (!st) st = lrxicon_addcoef(overlap, m, x0, -1.0);
      if (!st) st = lrxicon_setlb(overlap, 0.0);
      if (!st) st = lrxicon_setub(overlap, 0.0);
      if (st) lrxicon_release(m, &overlap);
      else st = addrow(m, p, &overlap);
    }
  }
  if (!st) st = lrxicon_addcoef(agg, m, x0, -0.5);
  if (agg) {
    if (!st) st = addrow(m, p, &agg);
    else lrxicon_release(m, &agg);
  }
  cone_free(m, &old);
  return st;
}

int32_t prob_reformulatecones(mem *m, prob *p) {
  for (int32_t k = p->numcone - 1; k >= 0; k--) {
    const cone *c = p->cones[k];
    if (c->type == CONE_TYPE_RQUAD && cone_nummembers(c) >= 4 && prob_rquadtoquad(m, p, k)) return 1;
  }
  // numcone is read afresh, so this walk also meets the quadratic cones made above. A rotated cone
  // of four members becomes a quadratic one of four, then three rotated cones of three members,
  // too short to qualify again.
  for (int32_t k = p->numcone - 1; k >= 0; k--) {
    const cone *c = p->cones[k];
    if (c->type == CONE_TYPE_QUAD && cone_nummembers(c) >= 4) {
      const int32_t st = prob_splitcone(m, p, k);
      if (st) return st;
    }
  }
  return 0;
}

namespace {

// The binary y that switches x off (x = 0 when y = 0), or NULL.
var *switchof(const var *x) {
  const vb *lo = x->vblb && x->vblb->count > 0 ? static_cast<const vb *>(x->vblb->entries[0]) : nullptr;
  const vb *up = x->vbub && x->vbub->count > 0 ? static_cast<const vb *>(x->vbub->entries[0]) : nullptr;
  if (!lo && !up) return nullptr;
  if (lo && up && lo->y != up->y) return nullptr;
  var *y = lo ? lo->y : up->y;
  // Both sides must be shown to reach zero: through the variable bound, or through a plain bound
  // that is already zero.
  const bool lower = (lo && lo->d == 0) || x->lb == 0;
  const bool upper = (up && up->d == 0) || x->ub == 0;
  if (!lower || !upper) return nullptr;
  if ((y->type != 1 && y->type != 2) || y->lb != 0 || y->ub != 1) return nullptr;
  return y;
}

}  // namespace

int32_t prob_perspective(mem *m, const set *, prob *p) {
  for (int32_t k = p->numcone - 1; k >= 0; k--) {
    cone *c = p->cones[k];
    if (c->type != CONE_TYPE_RQUAD || cone_nummembers(c) != 3) continue;
    var *m0 = member(c, 0), *m1 = member(c, 1), *x = member(c, 2);
    var *f = nullptr, *w = nullptr;
    if (m0->lb == m0->ub) f = m0, w = m1;
    else if (m1->lb == m1->ub) f = m1, w = m0;
    else continue;
    if (x->type == 1 || x->type == 2) continue;
    var *y = switchof(x);
    if (!y) continue;
    const double fv = f->lb;
    var *z = nullptr;
    if (newvar(m, p, "perspective_", &z)) return 1;
    z->solval = fv * y->solval;
    prob_removecone(p, k);
    cone_free(m, &c);
    var *members[3] = {z, w, x};
    if (addconeof(m, p, CONE_TYPE_RQUAD, members, 3, nullptr)) return 1;
    var *row[2] = {z, y};
    // The row makes z equal f at y = 1, which gives back the old cone, and 0 at y = 0, which
    // forces x to 0. In between the bound is tighter: with f = 0.5 and x = y = 0.5 the old cone
    // asks w >= 0.25, the new one w >= 0.5.
    const double a[2] = {1.0, -fv};
    if (addrowof(m, p, row, a, 2, 0, 0)) return 1;
  }
  return 0;
}
