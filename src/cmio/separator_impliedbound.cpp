// The implied-bound separator: an implication z = 1 (or 0) => x <= b (or
// >= b) of a binary z becomes the inequality that ties x's bound to z, when
// the relaxation point violates it by the tolerance, unless a row of the
// problem already ties x to z alone.
#include <algorithm>
#include <cmath>

#include "cmio/babjob.h"
#include "cmio/cut.h"
#include "cmio/impl.h"
#include "cmio/lrxi.h"
#include "cmio/lrxicon.h"
#include "cmio/lrxiconnum.h"
#include "cmio/separator.h"
#include "cmio/separator_cmir.h"

int32_t sepimpliedbound_init(separator *sep, mem *m) { return separator_initdata(sep, m, 0); }
void sepimpliedbound_free(separator *sep, mem *m) { separator_freedata(sep, m); }

// Each cut is x + c z <= r (or -x + c z <= r) with |c| the part of x's range
// that z switches. Its norm is |c| nearly, so the framework's efficacy
// measures mostly that range, and any two cuts on the same z are nearly
// parallel by its test, which keeps about one cut per binary and round. The
// selection measures a cut instead by the fraction of the switched range it
// cuts off, (a x* - r) / |c|, takes the cuts where it reaches a tenth,
// largest first, up to maxcuts, with no parallelism test: in x's range
// scaled to one, two different cuts share at most one variable and are at
// most half parallel. Weaker cuts moved the root bound little and mostly
// moved the vertex that the later rounds and the heuristics start from.
int32_t sepimpliedbound_select(separator *sep, mem *m, const set *, int32_t maxcuts, const double *x, ptrarray *out) {
  ptrarray *list = sep->cuts;
  sep->selected = 0;
  for (int32_t i = 0; i < list->count; i++) {
    cut *c = static_cast<cut *>(list->entries[i]);
    const lrxicon *r = c->row;
    cut_computeefficacy(c, x);
    c->score = (lrxicon_activityatpos(r, x) - r->ub) / std::fabs(r->val[r->len - 1]);
  }
  std::stable_sort(list->entries, list->entries + list->count, [](void *a, void *b) {
    return static_cast<cut *>(a)->score > static_cast<cut *>(b)->score;
  });
  const double threshold = 0.1;
  int32_t st = 0;
  for (int32_t i = 0; i < list->count; i++) {
    cut *c = static_cast<cut *>(list->entries[i]);
    if (!st && c->score >= threshold && sep->selected < maxcuts) {
      if (!ptrarray_push(out, c)) {
        sep->selected++;
        continue;
      }
      st = 1;
    }
    cut_release(m, &c);
  }
  list->count = 0;
  return st;
}

// 1 when a row of p holds x and z alone. Such a row (x <= U z, say) is the
// implication itself; the cut would only restate it with the coefficient
// that x's bound allows, a row nearly parallel to one the relaxation has,
// which cuts off little and moves the vertex the later rounds and the
// heuristics start from.
static int32_t tiedbyrow(const prob *p, const var *x, const var *z) {
  for (int32_t q = 0; q < x->collen; q++) {
    const lrxicon *r = p->cons[x->colcon[q]];
    if (r->len == 2 && (r->var[0] == z->index || r->var[1] == z->index)) return 1;
  }
  return 0;
}

int32_t sepimpliedbound_separatevar(separator *sep, mem *m, prob *cutprob, const prob *p, const var *z,
                                    double tol) {
  const double inf = p->set->infinity;
  const mioentrylist *lists[4] = {z->impl1le, z->impl1ge, z->impl0le, z->impl0ge};
  const double zs = z->relaxval;
  for (int32_t l = 0; l < 4; l++) {
    for (int32_t k = 0; lists[l] && k < lists[l]->count; k++) {
      const impl *e = static_cast<const impl *>(lists[l]->entries[k]);
      const var *x = prob_getvarbyid(p, e->id);
      if (!x || x->index < 0) continue;
      const double b = e->value, lo = x->lb, up = x->ub, xs = x->relaxval;
      double cx = 1, cz = 0, rhs = 0;
      switch (l) {
        case 0:
          if (up == inf) continue;
          cz = up - b;
          rhs = up;
          break;
        case 1:
          if (lo == -inf) continue;
          cx = -1;
          cz = b - lo;
          rhs = -lo;
          break;
        case 2:
          if (up == inf) continue;
          cz = b - up;
          rhs = b;
          break;
        default:
          if (lo == -inf) continue;
          cx = -1;
          cz = lo - b;
          rhs = -b;
          break;
      }
      if (!(cx * xs + cz * zs - rhs >= tol) || tiedbyrow(p, x, z)) continue;
      lrxicon *row = nullptr;
      int32_t st = lrxicon_create(m, &row, cutprob);
      if (!st) st = lrxicon_addcoef(row, m, cutprob->vars[x->index], cx);
      if (!st) st = lrxicon_addcoef(row, m, cutprob->vars[z->index], cz);
      if (!st) st = lrxicon_setub(row, rhs);
      if (!st) st = separator_addcut(sep, m, row);
      lrxicon_release(m, &row);
      if (st) return st;
    }
  }
  return 0;
}

int32_t sepimpliedbound_exec(separator *sep, babjob *job, int32_t *result) {
  *result = LRXI_SEPARATOR_RES_EXEC;
  const prob *p = job->prob;
  lrxi *o = job->owner;
  for (int32_t j = 0; j < p->numint && j < p->numvar; j++) {
    const var *z = p->vars[j];
    if (z->lb != 0 || z->ub != 1) continue;
    const double zs = z->relaxval;
    if (!(zs - std::floor(zs + 0.001) > 0.001)) continue;
    const int32_t st = sepimpliedbound_separatevar(sep, o->mem, o->problem, p, z, 0.001);
    if (st) return st;
  }
  return 0;
}
