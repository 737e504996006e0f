/*
 * Stores and derives bounds on one variable that hold once a binary takes the value 0 or 1.
 * impl_fromrow works them out from a row and passes them through impl_addbyflags, which picks one
 * of the binary's four lists, to impl_add, which allocates and appends the entry. Entries name the
 * implied variable by id rather than by position, and impl_purge looks them up that way. The four
 * lists must exist before anything is added; impl_reset replaces them all.
 */
#include "cmio/impl.h"

#include <cmath>
#include <cstdio>

#include "cmio/domprop.h"
#include "cmio/lrxicon.h"
#include "cmio/var.h"

int32_t impl_listcreate(mem *m, mioentrylist **out) { return mioentrylist_create(m, out); }
void impl_freelist(mem *m, mioentrylist **pl) { mioentrylist_free(m, pl); }

int32_t impl_create(mem *m, impl **out, int32_t id, double value) {
  *out = static_cast<impl *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(impl)));
  if (!*out) return 1;
  (*out)->id = id;
  (*out)->value = value;
  return 0;
}

int32_t impl_append(mem *m, mioentrylist *l, impl *e) { return mioentrylist_append(m, l, e); }

int32_t impl_add(mioentrylist *l, mem *m, int32_t id, double value) {
  impl *e = nullptr;
  if (impl_create(m, &e, id, value)) return 1;
  if (impl_append(m, l, e)) {
    // The list holds the entry only after a successful append, so a failed one has to be freed
    // here.
    sysenv_free(m->sys, __FILE__, __LINE__, e);
    return 1;
  }
  return 0;
}

int32_t impl_addbyflags(var *x, mem *m, int32_t yid, int32_t valueflag, int32_t dirflag, double value) {
  mioentrylist *l = valueflag ? (dirflag ? x->impl0ge : x->impl0le) : (dirflag ? x->impl1ge : x->impl1le);
  return impl_add(l, m, yid, value);
}

void impl_getlists(var *x, int32_t valueflag, mioentrylist **le, mioentrylist **ge) {
  *le = valueflag ? x->impl0le : x->impl1le;
  *ge = valueflag ? x->impl0ge : x->impl1ge;
}

int32_t impl_reset(var *x, mem *m) {
  mioentrylist **lists[] = {&x->impl0ge, &x->impl0le, &x->impl1ge, &x->impl1le};
  for (mioentrylist **l : lists) impl_freelist(m, l);
  for (mioentrylist **l : lists)
    if (impl_listcreate(m, l)) return 1;
  return 0;
}

void impl_purge(mioentrylist *l, mem *m, const prob *p) {
  // Runs backwards so that removing entry i doesn't shift those still to be visited.
  for (int32_t i = l->count - 1; i >= 0; i--) {
    auto *e = static_cast<impl *>(l->entries[i]);
    const var *y = prob_getvarbyid(p, e->id);
    // An id that no longer resolves to a variable is kept; only a variable with a postsolve mark
    // loses its entry.
    if (!y || !y->postsolve) continue;
    mioentrylist_remove(l, i);
    sysenv_free(m->sys, __FILE__, __LINE__, e);
  }
}

int32_t impl_fromrow(mem *m, const set *s, lrxicon *r) {
  // Needs at least one non-integer entry, and more than ten integer ones end the work early, which
  // limits the pairs tried below.
  if (r->numint > 10 || r->numint == r->len) return 0;
  const double eps = s->boundtol, inf = s->infinity;
  for (int32_t i = 0; i < r->len; i++) {
    var *x = r->prob->vars[r->var[i]];
    if (!var_isbinary(x) || x->lb == x->ub) continue;
    const double mx = r->val[i];
    for (int32_t j = 0; j < r->len; j++) {
      const var *y = r->prob->vars[r->var[j]];
      // Only binaries are passed over, so a general integer y can receive bounds too. It also
      // ensures that x and y differ.
      if (var_isbinary(y)) continue;
      const double a = r->val[j], ly = y->lb, uy = y->ub;
      for (int32_t side = 0; side < 2; side++) {
        // side 0: the lower side L with the others' maximum; 1: the upper side U with their minimum.
        const double rhs = side == 0 ? r->lb : r->ub;
        if (side == 0 ? rhs <= -inf : rhs >= inf) continue;
        const double res = side == 0 ? lrxicon_maxresidual(r, s, y, a) : lrxicon_minresidual(r, s, y, a);
        if (res <= -inf || res >= inf) continue;
        for (int32_t k = 0; k < 2; k++) {
          // The residual covers all terms but y, with x at its extreme. Adding max(0, mx) or
          // min(0, mx) takes x out again, and k * mx puts it back at the value k. For y - 10x <=
          // 0: rhs 0, residual -10, mx -10, so b = 0 + 10 - 10 + 10k, giving y <= 0 for x = 0 and
          // y <= 10 for x = 1.
          const double b = (rhs - res + (side == 0 ? std::fmax(0.0, mx) : std::fmin(0.0, mx)) - k * mx) / a;
          // a y >= rhs - ... on the lower side, <= on the upper; dividing by a < 0 turns it round.
          const bool ge = (side == 0) == (a > 0);
          int32_t st = 0;
          // The quotient is used only past this test, so a zero or tiny divisor does no harm.
          if (a > eps || a < -eps) {
            // Stored only when tighter than y's own bound; otherwise the implication says nothing
            // new.
            if (ge && b > ly) st = impl_addbyflags(x, m, y->id, k == 0, 1, b);
            if (!ge && b < uy) st = impl_addbyflags(x, m, y->id, k == 0, 0, b);
          }
          // Implications appended before the failure stay in their lists.
          if (st) return st;
        }
      }
    }
  }
  return 0;
}

void impl_printlist(const mioentrylist *l, int32_t direction) {
  for (int32_t i = 0; i < l->count; i++) {
    const auto *e = static_cast<const impl *>(l->entries[i]);
    std::printf(direction <= 0 ? "y_%d <= %e\n" : "y_%d >= %e\n", e->id, e->value);
  }
}

void impl_print(const var *x, int32_t valueflag) {
  const mioentrylist *ge = valueflag ? x->impl0ge : x->impl1ge, *le = valueflag ? x->impl0le : x->impl1le;
  // Nothing is printed, not even the heading, when both lists for this value are empty.
  if (ge->count == 0 && le->count == 0) return;
  std::printf(valueflag ? "%s = 0 =>\n" : "%s = 1 =>\n", x->name ? x->name : "");
  impl_printlist(ge, 1);
  impl_printlist(le, 0);
}
