/*
 * Spreads the fixing of binaries through cliques and implications, driven by a stack that holds
 * each index at most once. indexset_propagatefixings pushes the starting ids, then pops one at a
 * time and lets cliquefixings and implfixings tighten the shared arrays lbs and ubs. Whatever 0-1
 * variable they change is pushed in turn, until the stack is empty or a conflict appears. The
 * set's struct comes from mem and its two blocks from the scratch buffer, so detach has to come
 * before free.
 */
#include "cmio/indexset.h"

#include "cmio/buffer.h"
#include "cmio/clique.h"
#include "cmio/impl.h"
#include "cmio/var.h"

int32_t indexset_create(mem *m, indexset **out) {
  *out = static_cast<indexset *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(indexset)));
  return *out ? 0 : 1;
}

int32_t indexset_attach(buffer *b, indexset *s, int32_t n) {
  // Asks for at least one 4-byte element, so n = 0 still gets real blocks.
  const uint64_t bytes = 4 * (uint64_t)(n > 0 ? n : 1);
  int32_t st = BUFFER_GET(b, s->items, bytes, 0);
  // If this second request fails the items block is still held, so the caller must detach even
  // after an error.
  if (!st) st = BUFFER_GET(b, s->marks, bytes, 1);
  return st;
}

void indexset_add(indexset *s, int32_t i) {
  // The mark means "on the stack now". It prevents duplicates, and so n slots are enough.
  if (s->marks[i]) return;
  s->marks[i] = 1;
  s->items[s->top++] = i;
}

int32_t indexset_pop(indexset *s) {
  // The set must not be empty. Clearing the mark lets the same index be pushed again later.
  const int32_t i = s->items[--s->top];
  s->marks[i] = 0;
  return i;
}

void indexset_clearmarks(const int32_t *items, int32_t *marks, int32_t n) {
  for (int32_t k = 0; k < n; k++) marks[items[k]] = 0;
}

void indexset_detach(buffer *b, indexset *s) {
  // The null tests make this work after a partial attach as well.
  if (s->marks) BUFFER_RELEASE(b, s->marks, 1);
  if (s->items) BUFFER_RELEASE(b, s->items, 0);
}

void indexset_free(mem *m, indexset **ps) {
  if (!ps || !*ps) return;
  sysenv_free(m->sys, __FILE__, __LINE__, *ps);
  *ps = nullptr;
}

namespace {

// The literals of the cliques of b's value: each other variable is forced
// to the value that leaves its literal false. Returns 1 on a conflict.
int32_t cliquefixings(indexset *s, const prob *p, const var *v, int32_t one, double *lbs, double *ubs,
                      domprop_hook hook, void *data) {
  void **list = one ? v->cliques0 : v->cliques1;
  const int32_t n = one ? v->numcliques0 : v->numcliques1;
  for (int32_t c = 0; c < n; c++) {
    const clique *q = static_cast<const clique *>(list[c]);
    for (int32_t k = 0; k < q->count; k++) {
      int32_t id = 0, comp = 0;
      clique_getmember(q->literals, k, &id, &comp);
      // The variable's own literal is the one that holds; the others must become false.
      if (id == v->id) continue;
      const var *x = prob_getvarbyid(p, id);
      if (!comp) {
        // A plain literal is false at 0, so a lower bound above 0 contradicts it. A complemented
        // one is false at 1, tested the same way below.
        if (lbs[id] > 0) return 1;
        // A variable already at 0 is not queued again, which lets the propagation come to an end.
        if (ubs[id] != 0) {
          if (hook) hook(data, DOMPROP_UPPER, x, 0);
          ubs[id] = 0;
          indexset_add(s, id);
        }
      } else {
        if (ubs[id] < 1) return 1;
        if (lbs[id] != 1) {
          if (hook) hook(data, DOMPROP_LOWER, x, 1);
          lbs[id] = 1;
          indexset_add(s, id);
        }
      }
    }
  }
  return 0;
}

// Looks at the variable's own bounds, not the working arrays, so a binary just fixed there still
// counts as one.
int32_t isbinary01(const var *x) { return var_isintegral(x) && x->lb == 0 && x->ub == 1; }

int32_t implfixings(indexset *s, const prob *p, const var *v, int32_t one, double *lbs, double *ubs,
                    domprop_hook hook, void *data) {
  const double tol = p->set->feastol, eps = p->set->boundtol;
  const mioentrylist *up = one ? v->impl1le : v->impl0le, *lo = one ? v->impl1ge : v->impl0ge;
  for (int32_t k = 0; k < up->count; k++) {
    const auto *e = static_cast<const impl *>(up->entries[k]);
    const int32_t id = e->id;
    if (lbs[id] - e->value > tol) return 1;
    if (e->value < ubs[id] - eps) {
      const var *x = prob_getvarbyid(p, id);
      // A value below the lower bound but within the tolerance is clamped, so the two bounds never
      // cross: lower bound 2 and value 1.9999999 give 2.
      const double nb = e->value > lbs[id] ? e->value : lbs[id];
      if (hook) hook(data, DOMPROP_UPPER, x, nb);
      ubs[id] = nb;
      // Other variables keep the tighter bound but are not followed further.
      if (isbinary01(x)) indexset_add(s, id);
    }
  }
  for (int32_t k = 0; k < lo->count; k++) {
    const auto *e = static_cast<const impl *>(lo->entries[k]);
    const int32_t id = e->id;
    if (ubs[id] - e->value < -tol) return 1;
    if (e->value - lbs[id] > eps) {
      const var *x = prob_getvarbyid(p, id);
      const double nb = e->value < ubs[id] ? e->value : ubs[id];
      if (hook) hook(data, DOMPROP_LOWER, x, nb);
      lbs[id] = nb;
      if (isbinary01(x)) indexset_add(s, id);
    }
  }
  return 0;
}

}  // namespace

int32_t indexset_propagatefixings(mem *m, buffer *b, const prob *p, const int32_t *start, int32_t nstart,
                                  double *lbs, double *ubs, int32_t *conflict, domprop_hook hook, void *data) {
  *conflict = 0;
  indexset *s = nullptr;
  if (indexset_create(m, &s)) return 1;
  // Sized by nextvarid because the indices are variable ids, not positions.
  int32_t st = indexset_attach(b, s, p->nextvarid);
  if (st) {
    indexset_detach(b, s);
    indexset_free(m, &s);
    return st;
  }
  for (int32_t k = 0; k < nstart; k++) indexset_add(s, start[k]);
  while (s->top > 0) {
    const int32_t id = indexset_pop(s);
    const var *v = prob_getvarbyid(p, id);
    // The value is read from the arrays, so the starting ids must already be fixed there. Anything
    // but a lower bound of 1 is taken as 0.
    const int32_t one = lbs[id] == 1;
    // On a conflict the rest is popped, which also clears its marks. The function still returns 0
    // then; bounds tightened so far stay in the arrays.
    if (cliquefixings(s, p, v, one, lbs, ubs, hook, data) || implfixings(s, p, v, one, lbs, ubs, hook, data)) {
      *conflict = 1;
      while (s->top > 0) indexset_pop(s);
      break;
    }
  }
  indexset_detach(b, s);
  indexset_free(m, &s);
  return 0;
}
