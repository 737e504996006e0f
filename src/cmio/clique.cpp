/*
 * Finds sets of binary literals of which at most one can be 1 and records them in a table. Each
 * finite side of a row goes from clique_addrow to lrxicon_cliqueknapsack, which rewrites it over
 * binary literals, and then to clique_fromknapsack, which reads cliques off the sorted
 * coefficients. The table owns the cliques while the variables' lists only point to them, so a
 * rebuild empties those lists before it frees the old table.
 */
#include "cmio/clique.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "cmio/buffer.h"
#include "cmio/mioutil.h"
#include "cmio/timer.h"
#include "cmio/var.h"
#include "cmio/vb.h"

void clique_print(const clique *c) {
  for (int32_t i = 0; i < c->count; i++) {
    int32_t j = c->literals[i];
    if (j >= 0)
      std::printf("x%d ", j);
    else
      std::printf("x'%d ", -j - 1);
  }
  std::printf("\n");
}

void cliquelist_print(clique *const *list, int32_t count) {
  for (int32_t i = 0; i < count; i++) clique_print(list[i]);
}

// The capacity only reserves room; count starts at 0 and the caller raises it as it writes
// literals.
int32_t clique_create(mem *m, int32_t capacity, clique **out) {
  *out = static_cast<clique *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(clique)));
  if (!*out) return 1;
  if (capacity > 0) {
    (*out)->literals = static_cast<int32_t *>(sysenv_alloc(m->sys, __FILE__, __LINE__, (uint64_t)capacity, 4));
    if (!(*out)->literals) {
      clique_free(m, out);
      return 1;
    }
  }
  return 0;
}

void clique_free(mem *m, clique **pc) {
  if (!pc || !*pc) return;
  sysenv_free(m->sys, __FILE__, __LINE__, (*pc)->literals);
  sysenv_free(m->sys, __FILE__, __LINE__, *pc);
  *pc = nullptr;
}

int32_t clique_size(const clique *c) { return c->count; }

// Undoes the literal encoding: -4 gives id 3 with complemented 1, and 3 gives id 3 with
// complemented 0.
void clique_getmember(const int32_t *members, int32_t i, int32_t *id, int32_t *complemented) {
  const int32_t l = members[i];
  *complemented = l < 0;
  *id = l < 0 ? ~l : l;
}

int32_t clique_tablecreate(mem *m, cliquetable **out) {
  *out = static_cast<cliquetable *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(cliquetable)));
  return *out ? 0 : 1;
}

void clique_tablefree(mem *m, cliquetable **pt) {
  if (!pt || !*pt) return;
  for (int32_t i = 0; i < (*pt)->count; i++) clique_free(m, &(*pt)->cliques[i]);
  sysenv_free(m->sys, __FILE__, __LINE__, (*pt)->cliques);
  sysenv_free(m->sys, __FILE__, __LINE__, *pt);
  *pt = nullptr;
}

// On success the table owns the clique and frees it later; on failure it still belongs to the
// caller.
int32_t clique_tableappend(mem *m, cliquetable *t, clique *c) {
  if (t->count == t->capacity) {
    const int64_t cap = t->count + 1 > 2 * t->capacity ? t->count + 1 : 2 * t->capacity;
    auto *a = static_cast<clique **>(sysenv_reallocn(m->sys, __FILE__, __LINE__, t->cliques, (uint64_t)cap,
                                                     sizeof(clique *)));
    if (!a) return 1;
    t->cliques = a;
    t->capacity = cap;
  }
  t->cliques[t->count++] = c;
  return 0;
}

int32_t clique_addtovar(var *v, mem *m, int32_t flag, clique *c) {
  void ***list = flag ? &v->cliques1 : &v->cliques0;
  int32_t *n = flag ? &v->numcliques1 : &v->numcliques0;
  auto *a = static_cast<void **>(sysenv_reallocn(m->sys, __FILE__, __LINE__, *list, (uint64_t)*n + 1, sizeof(void *)));
  if (!a) return 1;
  *list = a;
  a[(*n)++] = c;
  return 0;
}

namespace {

// A binary fixed at 0 or 1 fails this test, so the substitution replaces it through its bounds
// like any other variable.
int32_t freebinary(const var *v) { return (v->type == 1 || v->type == 2) && v->lb == 0 && v->ub == 1; }

}  // namespace

// Returns 1 on success and 0 when a variable has no finite bound to stand in for it, the reverse
// of the status codes used elsewhere here. Each replacement can only lower the left side, so every
// point that satisfies the row also satisfies the knapsack.
int32_t lrxicon_cliquesubstitute(const prob *p, int32_t *list, double *coefs, int32_t *complement, int32_t *member,
                                 double *rhs, int32_t *count, uint64_t *work) {
  const double inf = p->set->infinity;
  (void)work;
  // The list grows while it is walked: binaries of variable bounds join it.
  for (int32_t k = 0; k < *count; k++) {
    const int32_t pos = list[k];
    const var *x = p->vars[pos];
    const double b = coefs[pos];
    if (freebinary(x)) {
      // A negative coefficient is moved to the complement: -3x <= 1 becomes 3(1 - x) <= 4.
      complement[pos] = b < 0;
      if (b < 0) {
        *rhs -= b;
        coefs[pos] = -b;
      }
      continue;
    }
    // b x is at least b (c y + d) with the variable bound on the side that b
    // makes the lower one, else at least b times the bound itself.
    const vb *e = b > 0 ? vb_firstlb(x, 1) : vb_firstub(x, 1);
    // With b = 2 and x >= 5y + 1, the right side drops by 2 and y gains 10.
    if (e) {
      *rhs -= b * e->d;
      const int32_t ypos = e->y->index;
      // coefs comes from a plain scratch block and may hold old values, so a variable that joins
      // the list is cleared before anything is added to it.
      if (!member[ypos]) {
        member[ypos] = 1;
        coefs[ypos] = 0;
        complement[ypos] = 0;
        list[(*count)++] = ypos;
      }
      coefs[ypos] += b * e->c;
    } else {
      const double bound = b > 0 ? x->lb : x->ub;
      if (bound == -inf || bound == inf) return 0;
      *rhs -= b * bound;
    }
    coefs[pos] = 0;
  }
  return 1;
}

int32_t lrxicon_cliqueknapsack(const lrxicon *r, buffer *b, int32_t sense, int32_t *list, double *coefs,
                               int32_t *complement, double *rhs, int32_t *count, int32_t *success, uint64_t *work) {
  const prob *p = r->prob;
  *success = 0;
  *count = 0;
  int32_t *member = nullptr;
  // Taken from the zeroed stack because the substitution reads the flag of variables outside the
  // row too.
  if (BUFFER_GET(b, member, sizeof(int32_t) * (uint64_t)(p->numvar > 0 ? p->numvar : 1), 1)) return 1;
  *rhs = sense > 0 ? r->ub : -r->lb;
  // Sense -1 negates the row: x + y >= 1 becomes -x - y <= -1, which the substitution turns into
  // (1 - x) + (1 - y) <= 1.
  for (int32_t e = 0; e < r->len; e++) {
    const int32_t pos = r->var[e];
    member[pos] = 1;
    coefs[pos] = sense * r->val[e];
    complement[pos] = 0;
    list[(*count)++] = pos;
    if (work) *work += 3;
  }
  // Non-binary variables first, so that their substitutes are known before
  // the binaries are taken as they are.
  auto isbin = [&](int32_t k) { return var_isbinary(p->vars[list[k]]); };
  mioutil_heapsort(
      *count, [&](int32_t i, int32_t j) { return isbin(i) == isbin(j) ? 0 : (isbin(i) ? -1 : 1); },
      [&](int32_t i, int32_t j) { std::swap(list[i], list[j]); }, work);
  *success = lrxicon_cliquesubstitute(p, list, coefs, complement, member, rhs, count, work);
  // The block goes back zeroed: every listed position was flagged.
  for (int32_t k = 0; k < *count; k++) member[list[k]] = 0;
  // Drops the positions whose coefficient ended at 0. Going backwards means the entry moved into
  // the gap has already been checked.
  if (*success)
    for (int32_t k = *count - 1; k >= 0; k--)
      if (coefs[list[k]] == 0) list[k] = list[--*count];
  BUFFER_RELEASE(b, member, 1);
  return 0;
}

// Works on coefficients in descending order, where two neighbours that together exceed rhs prove
// the same for every pair before them. With 5, 4, 3, 3 and rhs 6, the sums 9 and 7 exceed it but 3
// + 3 does not, so d is 2. The loop then emits the first three literals, and also the first two
// with the fourth, as 4 + 3 exceeds 6.
int32_t clique_fromknapsack(mem *m, prob *p, const double *coefs, int32_t *list, const int32_t *complement,
                            int32_t count, double rhs, cliquetable *t, uint64_t *work) {
  mioutil_heapsort(
      count,
      [&](int32_t i, int32_t j) {
        const double d = coefs[list[i]] - coefs[list[j]];
        return (d > 0) - (d < 0);
      },
      [&](int32_t i, int32_t j) { std::swap(list[i], list[j]); }, work);
  auto c = [&](int32_t k) { return coefs[list[k]]; };
  int32_t d = 0;
  while (d < count - 1 && rhs < c(d) + c(d + 1) - 1e-6) d++;
  // Not even the two largest coefficients exceed rhs together, so no two literals exclude each
  // other.
  if (d == 0) return 0;
  for (int32_t j = d; j < count; j++) {
    // The candidate is tested against the smallest of the d shared literals, which covers the
    // larger ones as well.
    if (!(rhs < c(d - 1) + c(j) - 1e-6)) continue;
    clique *q = nullptr;
    if (clique_create(m, d + 1, &q)) return 1;
    for (int32_t k = 0; k <= d; k++) {
      const int32_t pos = list[k < d ? k : j];
      // Literals store variable ids, whereas list, coefs and complement work with positions.
      const int32_t id = p->vars[pos]->id;
      q->literals[q->count++] = complement[pos] ? ~id : id;
    }
    // Once appended, the clique belongs to the table, so the error return further down must not
    // free it.
    if (clique_tableappend(m, t, q)) {
      clique_free(m, &q);
      return 1;
    }
    for (int32_t k = 0; k < q->count; k++) {
      int32_t id = 0, comp = 0;
      clique_getmember(q->literals, k, &id, &comp);
      if (clique_addtovar(prob_getvarbyid(p, id), m, comp, q)) return 1;
    }
  }
  return 0;
}

int32_t clique_addrow(buffer *b, mem *m, prob *p, lrxicon *r, cliquetable *t, uint64_t *work) {
  const double inf = p->set->infinity;
  const uint64_t n = (uint64_t)(p->numvar > 0 ? p->numvar : 1);
  int32_t *list = nullptr, *comp = nullptr;
  double *coefs = nullptr;
  int32_t st = 0;
  if (BUFFER_GET(b, list, 4 * n, 0)) return 1;
  if (BUFFER_GET(b, comp, 4 * n, 0)) st = 1;
  if (!st && BUFFER_GET(b, coefs, 8 * n, 0)) st = 1;
  for (int32_t side = 0; side < 2 && !st; side++) {
    const int32_t sense = side == 0 ? 1 : -1;
    // An infinite side restricts nothing and is skipped.
    if (sense > 0 ? r->ub >= inf : r->lb <= -inf) continue;
    double rhs = 0;
    int32_t count = 0, ok = 0;
    st = lrxicon_cliqueknapsack(r, b, sense, list, coefs, comp, &rhs, &count, &ok, work);
    // A side that could not be relaxed is no error: it adds no cliques and the other side is still
    // tried.
    if (!st && ok && count > 1) st = clique_fromknapsack(m, p, coefs, list, comp, count, rhs, t, work);
  }
  // Released in the reverse order of the requests, so that the scratch stack shrinks at once.
  if (coefs) BUFFER_RELEASE(b, coefs, 0);
  if (comp) BUFFER_RELEASE(b, comp, 0);
  BUFFER_RELEASE(b, list, 0);
  return st;
}

int32_t clique_buildtable(mem *m, prob *p, cliquetable **pt, uint64_t *work) {
  return clique_buildtableuntil(m, p, pt, work, nullptr);
}

int32_t clique_buildtableuntil(mem *m, prob *p, cliquetable **pt, uint64_t *work, timer_deadline *deadline) {
  // Only the counts are reset; the arrays stay with the variables and clique_addtovar reallocates
  // them when it appends.
  for (int32_t j = 0; j < p->numvar; j++) p->vars[j]->numcliques0 = p->vars[j]->numcliques1 = 0;
  clique_tablefree(m, pt);
  if (clique_tablecreate(m, pt)) return 1;
  for (int32_t i = 0; i < p->numcon; i++) {
    if (deadline && timer_pastdeadline(deadline, (uint64_t)p->cons[i]->len + 16)) break;
    const int32_t st = clique_addrow(m->scratch, m, p, p->cons[i], *pt, work);
    // The partly built table stays in *pt, so the caller still has to free it.
    if (st) return st;
  }
  return 0;
}
