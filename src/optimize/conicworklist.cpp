// The cone reduction worklist: cones with at most two members that still
// depend on free variables, and every one-member cone, are reduced last in
// first out. A variable fixed by a one-member kernel makes the expressions that
// hold it constant once all their terms are fixed, which can make further
// cones eligible; an incidence from variables to expressions and from
// expressions to cones finds them.
#include <cstring>

#include "cpub/bitvec.h"
#include "cpub/sysenv.h"
#include "optimize/conic.h"

namespace {

// Per-cone state: the constant-member counts, the stack (room for two pushes
// of every cone: once when selected, once when its count reaches size - 1) and
// the in-list flags.
struct conestate {
  int32_t *block = nullptr;
  int32_t *constcount = nullptr, *stack = nullptr, *inlist = nullptr;
  int32_t cap = 0, top = 0;
};

// One zeroed block holds all three arrays: cap counts, 2 * cap stack places, then the flag bits.
// With cap 4 the stack starts at int 4 and the flags at int 12. Only block is ever freed; the
// other pointers lead into it.
int32_t allocstate(sysenv *sys, int32_t cap, conestate *s) {
  s->block = SYSENV_CALLOC(sys, int32_t, 3 * (int64_t)cap + bitvec_words(cap) + 1);
  if (!s->block) return 1;
  s->constcount = s->block;
  s->stack = s->block + cap;
  s->inlist = s->block + 3 * (int64_t)cap;
  s->cap = cap;
  return 0;
}

// The flag marks a cone as already queued and is not cleared when the cone is popped, so a rising
// constant count will not queue it again.
void push(sysenv *sys, conestate *s, int32_t k, int32_t flag) {
  SYSENV_ASSERT(sys, s->top < 2 * s->cap);
  s->stack[s->top++] = k;
  if (flag) conic_setflag(s->inlist, k, 1);
}

// Takes the address of a pointer of any type and nulls it after freeing, so a second call on the
// same pointer does nothing.
void freeptr(sysenv *sys, void *pp) {
  void **p = static_cast<void **>(pp);
  if (*p) sysenv_free(sys, __FILE__, __LINE__, *p);
  *p = nullptr;
}

bool constmember(const conic_reform *w, int64_t e) {
  int32_t j;
  double a, g;
  return conic_evalslotexpr(w, e, &j, &a, &g) == 0;
}

// Two compressed lists. The expressions holding variable j are exprlist[termbeg[j]] onward,
// termcount[j] of them; the cones holding expression e are conelist[conebeg[e]] onward,
// conecount[e] of them. nfree[e] counts the terms of e whose variable is not yet fixed, and
// fixedlist receives the variables a reduction fixes.
struct incidence {
  int64_t u = 0;
  int64_t *termcount = nullptr, *termbeg = nullptr, *exprlist = nullptr, *conebeg = nullptr;
  int32_t *nfree = nullptr, *conecount = nullptr, *conelist = nullptr, *fixedlist = nullptr;
};

void freeincidence(sysenv *sys, incidence *c) {
  freeptr(sys, &c->termcount);
  freeptr(sys, &c->termbeg);
  freeptr(sys, &c->exprlist);
  freeptr(sys, &c->conebeg);
  freeptr(sys, &c->nfree);
  freeptr(sys, &c->conecount);
  freeptr(sys, &c->conelist);
  freeptr(sys, &c->fixedlist);
}

// Builds both lists by counting, taking prefix sums, then filling. On failure it returns with some
// arrays possibly allocated, which the caller releases through freeincidence. The arrays are sized
// for the present number of expressions, so none may be added while they are in use.
int32_t buildincidence(conic_reform *w, int64_t sumsize, incidence *c) {
  sysenv *sys = w->sys;
  const int64_t u = w->numexpr;
  const int32_t n = w->numvar;
  c->u = u;
  int64_t nnz = 0;
  for (int64_t e = 0; e < u; e++) {
    const int32_t *sub;
    const double *val;
    double g;
    nnz += conic_getexpr(w, e, &sub, &val, &g);
  }
  c->termcount = SYSENV_CALLOC(sys, int64_t, n);
  c->termbeg = SYSENV_CALLOC(sys, int64_t, n);
  c->exprlist = SYSENV_CALLOC(sys, int64_t, nnz);
  c->conecount = SYSENV_CALLOC(sys, int32_t, u);
  c->conebeg = SYSENV_CALLOC(sys, int64_t, u + 1);
  c->nfree = SYSENV_CALLOC(sys, int32_t, u);
  c->conelist = SYSENV_CALLOC(sys, int32_t, 2 * sumsize);
  c->fixedlist = SYSENV_CALLOC(sys, int32_t, n);
  // A null result is an error only where the requested length was positive; conebeg has at least
  // one element and must exist.
  if ((n > 0 && (!c->termcount || !c->termbeg || !c->fixedlist)) || (nnz > 0 && !c->exprlist) ||
      (u > 0 && (!c->conecount || !c->nfree)) || !c->conebeg || (sumsize > 0 && !c->conelist))
    return 1;
  for (int64_t e = 0; e < u; e++) {
    const int32_t *sub;
    const double *val;
    double g;
    const int32_t len = conic_getexpr(w, e, &sub, &val, &g);
    for (int32_t t = 0; t < len; t++) {
      c->termcount[sub[t]]++;
      // Bit 3 * j + 2 of varflags marks variable j as fixed.
      if (!bitvec_test(w->varflags, 3 * (int64_t)sub[t] + 2)) c->nfree[e]++;
    }
  }
  int64_t run = 0;
  for (int32_t j = 0; j < n; j++) {
    c->termbeg[j] = run;
    run += c->termcount[j];
    // The count is reset to serve as the fill cursor below and ends at its old value. Counts 2, 0,
    // 3 give starts 0, 2, 2.
    c->termcount[j] = 0;
  }
  for (int64_t e = 0; e < u; e++) {
    const int32_t *sub;
    const double *val;
    double g;
    const int32_t len = conic_getexpr(w, e, &sub, &val, &g);
    for (int32_t t = 0; t < len; t++) c->exprlist[c->termbeg[sub[t]] + c->termcount[sub[t]]++] = e;
  }
  for (int32_t k = 0; k < w->numcone; k++) {
    if (bitvec_test(w->coneremoved, k)) continue;
    const int32_t d = conic_getcone(w, k)->size;
    const int64_t *slots = conic_getslots(w, k);
    for (int32_t i = 0; i < d; i++) {
      SYSENV_ASSERT(sys, slots[i] >= 0 && slots[i] < u);
      // An expression used twice in one cone is counted and listed twice, matching the per-member
      // constant counts.
      c->conecount[slots[i]]++;
    }
  }
  run = 0;
  for (int64_t e = 0; e < u; e++) {
    c->conebeg[e] = run;
    // Each expression gets twice the room it needs now, so cones appended later can be entered
    // without reallocating. One used by 3 cones gets 6 places.
    run += 2 * (int64_t)c->conecount[e];
    c->conecount[e] = 0;
  }
  c->conebeg[u] = run;
  SYSENV_ASSERT(sys, run <= 2 * sumsize);
  for (int32_t k = 0; k < w->numcone; k++) {
    if (bitvec_test(w->coneremoved, k)) continue;
    const int32_t d = conic_getcone(w, k)->size;
    const int64_t *slots = conic_getslots(w, k);
    for (int32_t i = 0; i < d; i++) c->conelist[c->conebeg[slots[i]] + c->conecount[slots[i]]++] = k;
  }
  return 0;
}

// The exponential cone in this pass: bounds its first two members imply are dropped.
int32_t expbranch(conic_reform *w, int32_t k) {
  const conerec *cone = conic_getcone(w, k);
  SYSENV_ASSERT(w->sys, cone->type == CONE_PRIMAL_EXP && cone->size == 3);
  const int64_t *slots = conic_getslots(w, k);
  int32_t st = 0;
  // In the cone these two members are nonnegative, while the third may have any sign. A member
  // with one unfixed variable reads a x + g >= 0, so 2 x - 6 already implies x >= 3.
  for (int32_t p = 0; p < 2 && st == 0; p++) {
    int32_t j = -1;
    double a = 0.0, g;
    if (conic_evalslotexpr(w, slots[p], &j, &a, &g) != 1) continue;
    SYSENV_ASSERT(w->sys, !bitvec_test(w->varflags, 3 * (int64_t)j + 2));
    st = conic_dropimplied(w, j, a, g, 1);
  }
  return st;
}

}  // namespace

// Expects zero and dual cones to be rewritten beforehand, since the asserts reject them. The loop
// ends when the stack is empty, a step fails or prosta becomes nonzero, and both of the latter
// skip the remaining cones.
int32_t conic_normcone(conic_reform *w) {
  sysenv *sys = w->sys;
  if (w->numcone <= 0) return 0;
  conestate s;
  if (allocstate(sys, w->maxnumcone, &s) != 0) return 1;
  int64_t sumsize = 0;
  for (int32_t k = 0; k < w->numcone; k++) {
    if (bitvec_test(w->coneremoved, k)) continue;
    const conerec *cone = conic_getcone(w, k);
    sumsize += cone->size;
    if (cone->size == 0) continue;
    SYSENV_ASSERT(sys, cone->type != CONE_ZERO);
    // These shapes only state sign or equality conditions on their members, so they are queued
    // without counting constants; their count stays 0 and their flag clear.
    if (cone->type == CONE_LESS_THAN || cone->type == CONE_EQUAL_ZERO || cone->type == CONE_GREATER_THAN ||
        (cone->type == CONE_QUADRATIC && cone->size == 1) ||
        (cone->type == CONE_ROTATED_QUADRATIC && cone->size == 2)) {
      push(sys, &s, k, 0);
      continue;
    }
    const int64_t *slots = conic_getslots(w, k);
    int32_t cnt = 0;
    for (int32_t i = 0; i < cone->size; i++) cnt += constmember(w, slots[i]);
    s.constcount[k] = cnt;
    // At most two members still vary, for example size 5 with 3 constants. Other cones wait until
    // a single varying member is left.
    if (cone->size - cnt <= 2) push(sys, &s, k, 1);
  }
  if (s.top == 0) {
    freeptr(sys, &s.block);
    return 0;
  }
  incidence c;
  int32_t st = buildincidence(w, sumsize, &c);
  while (st == 0 && s.top > 0 && w->prosta == 0) {
    const int32_t k = s.stack[--s.top];
    // A cone can be removed by another reduction after it was pushed, so stale stack entries are
    // skipped here.
    if (bitvec_test(w->coneremoved, k)) continue;
    // Cones from oldcount on are those this reduction appends; they are entered into the lists
    // further down.
    const int32_t oldcount = w->numcone, type = conic_getcone(w, k)->type;
    if (type == CONE_LESS_THAN || type == CONE_EQUAL_ZERO || type == CONE_GREATER_THAN) {
      const int32_t maxc = w->maxnumcone;
      int32_t nfixed = 0;
      st = type == CONE_LESS_THAN    ? conic_reduceless(w, k, &nfixed, c.fixedlist)
           : type == CONE_EQUAL_ZERO ? conic_reduceeqzero(w, k, &nfixed, c.fixedlist)
                                     : conic_reducegreater(w, k, &nfixed, c.fixedlist);
      SYSENV_ASSERT(sys, w->maxnumcone == maxc);
      if (st != 0 || w->prosta != 0) break;
      for (int32_t f = 0; f < nfixed; f++) {
        const int32_t j = c.fixedlist[f];
        SYSENV_ASSERT(sys, bitvec_test(w->varflags, 3 * (int64_t)j + 2));
        for (int64_t t = c.termbeg[j]; t < c.termbeg[j] + c.termcount[j]; t++) {
          const int64_t e = c.exprlist[t];
          SYSENV_ASSERT(sys, c.nfree[e] > 0);
          // The list holds one item per term, so an expression that uses j twice is lowered twice.
          // At zero it has become constant and the cones using it are visited.
          if (--c.nfree[e] > 0) continue;
          for (int64_t q = c.conebeg[e]; q < c.conebeg[e] + c.conecount[e]; q++) {
            const int32_t cc = c.conelist[q];
            if (bitvec_test(w->coneremoved, cc)) continue;
            const int32_t size = conic_getcone(w, cc)->size;
            SYSENV_ASSERT(sys, ++s.constcount[cc] <= size);
            if (!bitvec_test(s.inlist, cc) && s.constcount[cc] == size - 1) push(sys, &s, cc, 0);
          }
        }
      }
      continue;
    }
    SYSENV_ASSERT(sys, w->numexpr == c.u);
    switch (type) {
      case CONE_QUADRATIC: st = conic_reducequad(w, k); break;
      case CONE_ROTATED_QUADRATIC: st = conic_reducerquad(w, k); break;
      case CONE_PRIMAL_EXP: st = expbranch(w, k); break;
      case CONE_PRIMAL_POWER: st = conic_reduceppow(w, k); break;
      default: SYSENV_ASSERT(sys, 0);
    }
    SYSENV_ASSERT(sys, w->numexpr == c.u);
    if (st != 0 || w->prosta != 0) break;
    // Offsets inside the block depend on cap, so each array is copied separately to its new place.
    // If the allocation fails, the old state is still intact and is freed at the end.
    if (w->maxnumcone > s.cap) {
      conestate ns;
      if (allocstate(sys, w->maxnumcone, &ns) != 0) {
        st = 1;
        break;
      }
      memcpy(ns.constcount, s.constcount, sizeof(int32_t) * (size_t)oldcount);
      memcpy(ns.stack, s.stack, sizeof(int32_t) * (size_t)s.top);
      ns.top = s.top;
      bitvec_copy(oldcount, s.inlist, ns.inlist);
      freeptr(sys, &s.block);
      s = ns;
    }
    for (int32_t cc = oldcount; cc < w->numcone; cc++) {
      conic_setflag(s.inlist, cc, 0);
      if (bitvec_test(w->coneremoved, cc)) continue;
      const int32_t size = conic_getcone(w, cc)->size;
      const int64_t *slots = conic_getslots(w, cc);
      int32_t cnt = 0;
      for (int32_t i = 0; i < size; i++) {
        const int64_t e = slots[i];
        SYSENV_ASSERT(sys, e >= 0 && e < c.u);
        // Drops removed cones from the list of e before adding cc, which keeps it within its
        // doubled room. With 3 and 7 listed and 7 removed, the list becomes 3, cc.
        int32_t kept = 0;
        for (int64_t q = c.conebeg[e]; q < c.conebeg[e] + c.conecount[e]; q++)
          if (!bitvec_test(w->coneremoved, c.conelist[q])) c.conelist[c.conebeg[e] + kept++] = c.conelist[q];
        SYSENV_ASSERT(sys, c.conebeg[e] + kept + 1 <= c.conebeg[e + 1]);
        c.conelist[c.conebeg[e] + kept] = cc;
        c.conecount[e] = kept + 1;
        cnt += c.nfree[e] == 0;
      }
      s.constcount[cc] = cnt;
      // Stricter than the first pass: an appended cone is queued at once only if at most one
      // member varies, so size 3 needs 2 constants.
      if (cnt + 1 >= size) push(sys, &s, cc, 1);
    }
  }
  // The pointers start out null, so this also works after a build that stopped halfway.
  freeincidence(sys, &c);
  freeptr(sys, &s.block);
  return st;
}
