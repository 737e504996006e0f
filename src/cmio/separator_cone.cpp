/*
 * Cuts a relaxation point off the cones of the problem that it violates. The exec callback takes
 * the point from the relaxation, skips cones violated by no more than the feasibility tolerance,
 * and has one row built for each other cone. For that, the members' values are gathered, scaled
 * and projected onto the cone, and the polar part of the projection becomes the coefficients of a
 * row with right side 0. A row is checked against the unscaled point before it reaches the
 * separator's list.
 */
#include "cmio/separator_cone.h"

#include <cmath>

#include "cmio/babjob.h"
#include "cmio/buffer.h"
#include "cmio/cone.h"
#include "cmio/lrxi.h"
#include "cmio/lrxicon.h"
#include "cmio/lrxiconnum.h"
#include "cmio/separator.h"
#include "cmio/sol.h"
#include "math/mathext.h"
#include "math/mathext_expcone.h"
#include "math/mathext_powcone.h"

namespace {

// Multiplies v by 2^-e where r = f 2^e, 0.5 <= f < 1: exact, and it brings a
// vector of norm r to a norm in [0.5, 1).
void scaleby(double *v, int32_t n, double r) {
  int32_t e = 0;
  // A norm of 5 is 0.625 * 2^3, so e is 3 and the vector is divided by 8. For a zero, infinite or
  // NaN norm e stays 0 and the vector is left as it is.
  if (r > 0 && std::isfinite(r)) std::frexp(r, &e);
  for (int32_t i = 0; i < n; i++) v[i] = std::ldexp(v[i], -e);
}

double norm2(const double *v, int32_t n) {
  double s = 0;
  for (int32_t i = 0; i < n; i++) s += v[i] * v[i];
  return std::sqrt(s);
}

}  // namespace

double sepcone_rowviolation(const lrxicon *r, const double *byid) {
  const double a = lrxicon_activityat(r, byid);
  return std::fmax(0.0, std::fmax(r->lb - a, a - r->ub));
}

int32_t sepcone_project(lrxi *o, mem *m, int32_t type, double *v, double *proj, double *polar, double alpha,
                        int32_t n, double *dist) {
  const auto *math = static_cast<const mathenv *>(o ? o->mathenv : nullptr);
  const double w[2] = {alpha, 1 - alpha};
  switch (type) {
    case CONE_TYPE_QUAD: *dist = mathext_projquadcone(m->sys, math, n, v, proj, polar, 1.0); return 0;
    case CONE_TYPE_RQUAD: return cone_projrquad(math, m, v, proj, polar, n, dist);
    case CONE_TYPE_PRIMAL_EXP:
    case CONE_TYPE_DUAL_EXP:
      if (n != 3) return 10;
      *dist = type == CONE_TYPE_PRIMAL_EXP ? mathext_expcone_project(m->sys, v, proj, polar)
                                           : mathext_expcone_projectdual(m->sys, v, proj, polar);
      return 0;
    case CONE_TYPE_PRIMAL_POW: *dist = mathext_projpowcone(m->sys, math, n, 2, w, v, proj, polar); return 0;
    case CONE_TYPE_DUAL_POW: *dist = mathext_projdualpowcone(m->sys, math, n, 2, w, v, proj, polar); return 0;
    default: return 10;
  }
}

int32_t sepcone_cutforcone(const cone *c, lrxi *o, mem *m, const set *s, prob *p, const sol *x, lrxicon **out) {
  *out = nullptr;
  if (c->type < CONE_TYPE_QUAD || c->type > CONE_TYPE_DUAL_POW) return 10;
  const int32_t k = cone_nummembers(c);
  if (k == 0) return 0;
  double *v = nullptr, *proj = nullptr, *polar = nullptr;
  const uint64_t bytes = sizeof(double) * (uint64_t)k;
  int32_t st = BUFFER_GET(m->scratch, v, bytes, 0) ? 1 : 0;
  if (!st) st = BUFFER_GET(m->scratch, proj, bytes, 0) ? 1 : 0;
  if (!st) st = BUFFER_GET(m->scratch, polar, bytes, 0) ? 1 : 0;
  double dist = 0;
  if (!st) {
    for (int32_t i = 0; i < k; i++) v[i] = sol_getvalue(x, static_cast<const var *>(c->members->entries[i]));
    // A cone is closed under positive scaling, so the smaller point lies inside exactly when the
    // original does, and the distance compared with the tolerance below is relative to the point's
    // size.
    scaleby(v, k, norm2(v, k));
    st = sepcone_project(o, m, c->type, v, proj, polar, c->param, k, &dist);
  }
  lrxicon *row = nullptr;
  if (!st && dist > s->feastol) {
    st = lrxicon_create(m, &row, p) ? 1 : 0;
    // The distance is the norm of the polar part; bringing that norm near 1 first keeps the 1e-9
    // cutoff below from dropping the coefficients of a short vector.
    if (!st) scaleby(polar, k, dist);
    for (int32_t i = 0; i < k && !st; i++)
      if (std::fabs(polar[i]) > 1e-9)
        st = lrxicon_addcoef(row, m, static_cast<var *>(c->members->entries[i]), polar[i]) ? 1 : 0;
    // A vector of the polar cone has a product of at most 0 with every point of the cone, hence
    // the right side 0.
    if (!st) st = lrxicon_setub(row, 0.0) ? 1 : 0;
    if (!st) {
      const double w = sepcone_rowviolation(row, x->values);
      if (w / std::fmax(1.0, std::fabs(w)) <= s->feastol) lrxicon_release(m, &row);
    }
    if (st && row) lrxicon_release(m, &row);
  }
  if (polar) BUFFER_RELEASE(m->scratch, polar, 0);
  if (proj) BUFFER_RELEASE(m->scratch, proj, 0);
  if (v) BUFFER_RELEASE(m->scratch, v, 0);
  *out = row;
  return st;
}

int32_t separator_cone_exec(separator *sep, babjob *job, int32_t *result) {
  *result = LRXI_SEPARATOR_RES_NOEXEC;
  prob *p = job->prob;
  mem *m = job->mem;
  const set *s = job->owner->settings;
  sol *x = nullptr;
  if (sol_create(m, p, &x, SOL_FROM_RELAX)) return 1;
  int32_t st = 0;
  for (int32_t k = 0; k < p->numcone && !st; k++) {
    *result = LRXI_SEPARATOR_RES_EXEC;
    const cone *c = p->cones[k];
    if (cone_violation(c, x) <= s->feastol) continue;
    lrxicon *row = nullptr;
    st = sepcone_cutforcone(c, job->owner, m, s, p, x, &row);
    if (!st && row) st = separator_addcut(sep, m, row);
    if (row) lrxicon_release(m, &row);
  }
  sol_free(m, &x);
  return st;
}
