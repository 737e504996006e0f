// The layout of the normalized conic problem: which rows, variables, cones and
// semidefinite variables the canonical problem keeps and under which index, the
// order of the cones, and how every cone member is represented (a constant, a
// variable of its own, or a new column tied to its expression by a new row),
// with the bound counts per head and tail of each cone.
#include <cstring>
#include <initializer_list>

#include "cpub/bitvec.h"
#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "optimize/conic.h"

namespace {

// Member kinds of the layout.
enum : int32_t { MEM_CONST = 0, MEM_FREE, MEM_LOWER, MEM_UPPER, MEM_RANGED, MEM_COMPOSITE };

// Null stands for both an empty request and a failed one, so callers test the result only together
// with a positive count.
int32_t *allocints(sysenv *sys, int64_t n) { return n > 0 ? SYSENV_CALLOC(sys, int32_t, n) : nullptr; }
double *allocdbls(mathenv *T, int64_t n) { return n > 0 ? T->allocdbl(T, __FILE__, __LINE__, n) : nullptr; }

// Each variable has three flag bits: 0 for a lower bound, 1 for an upper bound, 2 for fixed. The
// upper-bound bit of variable 4 is therefore bit 3 * 4 + 1 = 13.
bool varflag(const conic_reform *w, int32_t j, int32_t f) { return bitvec_test(w->varflags, 3 * (int64_t)j + f) != 0; }

// Classifies the members of cone k placed from position f: single members get
// their variable's varmember, memscale and memshift, composite ones the next
// extramember number. kind receives one MEM_ value per member.
void classify(conic_reform *w, int32_t k, int32_t f, int32_t marker, int32_t *varmember, double *memscale,
              double *memshift, int32_t *numextra, int32_t *extramember, int32_t *kind) {
  const conerec *cone = conic_getcone(w, k);
  const int64_t *slots = conic_getslots(w, k);
  for (int32_t i = 0; i < cone->size; i++) {
    int32_t v = -1;
    double a = 0.0, g = 0.0;
    // Result 0 is a constant, 1 is a * x_v + g in a single variable, and 2 is any longer
    // expression, for which v, a and g go unused.
    int32_t kd = conic_evalslotexpr(w, slots[i], &v, &a, &g);
    // varmember still holds marker while a variable has no place in a cone. It has room for one
    // position per variable, so a second occurrence, in this cone or an earlier one, is treated as
    // composite and gets its own column.
    if (kd == 1 && varmember[v] != marker) kd = 2;
    if (kd == 0) {
      kind[i] = MEM_CONST;
    } else if (kd == 1) {
      varmember[v] = f + i;
      memscale[v] = a;
      memshift[v] = g;
      bool lo = varflag(w, v, 0), up = varflag(w, v, 1);
      // A negative scale mirrors the bounds, since kind describes the member and not the variable:
      // x >= 1 in the member -2x + 3 makes the member <= 1, so a lower bound counts as an upper
      // one.
      if (a < 0.0) {
        const bool t = lo;
        lo = up;
        up = t;
      }
      kind[i] = lo && up ? MEM_RANGED : (lo ? MEM_LOWER : (up ? MEM_UPPER : MEM_FREE));
    } else {
      kind[i] = MEM_COMPOSITE;
      // The index is the canonical member position, while the value runs on over all cones because
      // numextra is shared. Its final value is the number of rows that conic_layout adds.
      extramember[f + i] = (*numextra)++;
    }
  }
}

// Every array has two entries per canonical cone c: 2c for the head and 2c + 1 for the tail. The
// struct is passed by value, but it holds only pointers, so the counts land in the caller's
// arrays.
struct counts {
  int32_t *lo, *up, *ra, *fx;
};

void zeropair(counts &n, int32_t c) {
  for (int32_t *p : {n.lo, n.up, n.ra, n.fx}) p[2 * c] = p[2 * c + 1] = 0;
}

// Member 0 is the head and the rest are the tail. Only the counts are stored, not which member has
// which kind, so the asserts insist on an order from which the kinds can be read back: in the
// tail, lower-bounded members come before ranged and free ones, and a constant can only be last.
// Tail kinds lower, lower, ranged, free, constant give lo = 2, ra = 1, fx = 1. Returns 1 if the
// scratch array can't be allocated.
int32_t layoutquad(conic_reform *w, int32_t marker, int32_t k, int32_t c, int32_t first, counts n, int32_t *varmember,
                   double *memscale, double *memshift, int32_t *numextra, int32_t *extramember) {
  sysenv *sys = w->sys;
  const int32_t d = conic_getcone(w, k)->size;
  SYSENV_ASSERT(sys, d >= 2);
  zeropair(n, c);
  int32_t *kind = static_cast<int32_t *>(BUFENV_ALLOC(w->bufenv, sizeof(int32_t) * (uint64_t)d));
  if (!kind) return 1;
  classify(w, k, first, marker, varmember, memscale, memshift, numextra, extramember, kind);
  const int32_t h = 2 * c, t = 2 * c + 1;
  switch (kind[0]) {
    case MEM_CONST:
      SYSENV_ASSERT(sys, n.lo[h] == 0 && n.ra[h] == 0 && n.fx[h] == 0);
      n.fx[h]++;
      break;
    case MEM_LOWER:
      SYSENV_ASSERT(sys, n.ra[h] == 0);
      n.lo[h]++;
      break;
    case MEM_RANGED: n.ra[h]++; break;
    // The up counts of a quadratic cone stay zero; only layoutexppow fills them.
    case MEM_UPPER: SYSENV_ASSERT(sys, 0); break;
    default: break;
  }
  int32_t nfree = 0;
  for (int32_t i = 1; i < d; i++) {
    switch (kind[i]) {
      case MEM_CONST:
        SYSENV_ASSERT(sys, i == d - 1);
        n.fx[t]++;
        break;
      case MEM_FREE: nfree++; break;
      case MEM_LOWER:
        SYSENV_ASSERT(sys, nfree == 0 && n.ra[t] == 0);
        n.lo[t]++;
        break;
      case MEM_RANGED: n.ra[t]++; break;
      case MEM_UPPER: SYSENV_ASSERT(sys, 0); break;
      // Composite members appear in no count; they are found through extramember instead.
      default: break;
    }
  }
  BUFENV_FREE(w->bufenv, &kind);
  return 0;
}

// The three members of these cones have distinct roles and can't be sorted by kind. Their
// positions are therefore listed in conemember from q on, grouped as constant, ranged, lower,
// upper. All counts go into the head entry 2c and the tail entry stays zero; free and composite
// members are not listed.
int32_t layoutexppow(conic_reform *w, int32_t marker, int32_t k, int32_t c, int32_t first, counts n,
                     int32_t *varmember, double *memscale, double *memshift, int32_t *numextra, int32_t *extramember,
                     int32_t *conemember, int32_t q) {
  sysenv *sys = w->sys;
  const conerec *cone = conic_getcone(w, k);
  const int32_t d = cone->size;
  SYSENV_ASSERT(sys, d == 3);
  if (cone->type == CONE_PRIMAL_POWER) SYSENV_ASSERT(sys, cone->numalpha == 2);
  zeropair(n, c);
  int32_t kind[3];
  classify(w, k, first, marker, varmember, memscale, memshift, numextra, extramember, kind);
  int32_t nc = 0, nr = 0, nl = 0, nu = 0;
  for (int32_t i = 0; i < d; i++) {
    nc += kind[i] == MEM_CONST;
    nr += kind[i] == MEM_RANGED;
    nl += kind[i] == MEM_LOWER;
    nu += kind[i] == MEM_UPPER;
  }
  if (cone->type == CONE_PRIMAL_EXP)
    SYSENV_ASSERT(sys, nc <= 2);
  else
    SYSENV_ASSERT(sys, nc <= 1 && kind[2] != MEM_CONST);
  // Each kind gets its own write position, placed after the groups before it. With q = 5 and kinds
  // lower, constant, lower, the starts are pc = 5, pr = 6, pl = 6, pu = 8, and the list from 5 on
  // becomes 1, 0, 2.
  int32_t pc = q, pr = q + nc, pl = q + nc + nr, pu = q + nc + nr + nl;
  for (int32_t i = 0; i < d; i++) {
    if (kind[i] == MEM_CONST) conemember[pc++] = i;
    if (kind[i] == MEM_RANGED) conemember[pr++] = i;
    if (kind[i] == MEM_LOWER) conemember[pl++] = i;
    if (kind[i] == MEM_UPPER) conemember[pu++] = i;
  }
  n.fx[2 * c] = nc;
  n.ra[2 * c] = nr;
  n.lo[2 * c] = nl;
  n.up[2 * c] = nu;
  return 0;
}

}  // namespace

// A variable is owned once it is the only variable of some member of a kept cone. count[k] gets
// the number of members that carry neither a bound nor a constant: composite ones, repeats of an
// owned variable, and first uses of an unbounded variable. For members x0, x1, x0 with only x1
// bounded the count is 2. Entries of removed cones are not written, and owned needs room for
// bitvec_words(numvar) words.
void conic_markconevars(conic_reform *w, int32_t *owned, int32_t *count) {
  sysenv *sys = w->sys;
  bitvec_zerowords(0, (int32_t)bitvec_words(w->numvar), owned);
  for (int32_t k = 0; k < w->numcone; k++) {
    if (bitvec_test(w->coneremoved, k)) continue;
    const conerec *cone = conic_getcone(w, k);
    SYSENV_ASSERT(sys, cone->size > 0);
    const int64_t *slots = conic_getslots(w, k);
    int32_t n = 0;
    for (int32_t i = 0; i < cone->size; i++) {
      int32_t v = -1;
      double a, g;
      const int32_t kd = conic_evalslotexpr(w, slots[i], &v, &a, &g);
      if (kd == 0) continue;
      if (kd == 2) {
        n++;
        continue;
      }
      // A repeat counts as unbounded whatever bounds the variable has, because classify makes it
      // composite and the bounds stay with the first occurrence.
      if (bitvec_test(owned, v)) {
        n++;
      } else {
        conic_setflag(owned, v, 1);
        if (!varflag(w, v, 0) && !varflag(w, v, 1)) n++;
      }
    }
    count[k] = n;
  }
}

// The head is the first two members, the tail all others. The order asserted here is stricter than
// in layoutquad, as composite members count as free. The head runs constant, lower, ranged, free
// with at most one constant; the tail runs lower, ranged, free, with a constant only in the last
// place. Returns 1 if the scratch array can't be allocated.
int32_t conic_layoutrquad(conic_reform *w, int32_t marker, int32_t k, int32_t c, int32_t first, int32_t *numlocok,
                          int32_t *numupcok, int32_t *numracok, int32_t *numfxcok, int32_t *varmember,
                          double *memscale, double *memshift, int32_t *numextra, int32_t *extramember) {
  sysenv *sys = w->sys;
  const int32_t d = conic_getcone(w, k)->size;
  SYSENV_ASSERT(sys, d >= 3);
  counts n{numlocok, numupcok, numracok, numfxcok};
  zeropair(n, c);
  int32_t *kind = static_cast<int32_t *>(BUFENV_ALLOC(w->bufenv, sizeof(int32_t) * (uint64_t)d));
  if (!kind) return 1;
  classify(w, k, first, marker, varmember, memscale, memshift, numextra, extramember, kind);
  const int32_t h = 2 * c, t = 2 * c + 1;
  int32_t nfree = 0;
  for (int32_t i = 0; i < 2; i++) {
    switch (kind[i]) {
      case MEM_CONST:
        SYSENV_ASSERT(sys, nfree == 0 && n.lo[h] == 0 && n.ra[h] == 0 && n.fx[h] == 0);
        n.fx[h]++;
        break;
      case MEM_FREE: case MEM_COMPOSITE: nfree++; break;
      case MEM_LOWER:
        SYSENV_ASSERT(sys, nfree == 0 && n.ra[h] == 0);
        n.lo[h]++;
        break;
      case MEM_RANGED:
        SYSENV_ASSERT(sys, nfree == 0);
        n.ra[h]++;
        break;
      default: SYSENV_ASSERT(sys, 0); break;
    }
  }
  // The tail has an order of its own, so free members of the head must not count against it.
  nfree = 0;
  const int64_t *slots = conic_getslots(w, k);
  for (int32_t i = 2; i < d; i++) {
    switch (kind[i]) {
      case MEM_CONST:
        SYSENV_ASSERT(sys, i == d - 1);
        n.fx[t]++;
        break;
      case MEM_FREE: case MEM_COMPOSITE: nfree++; break;
      case MEM_RANGED:
        SYSENV_ASSERT(sys, nfree == 0);
        n.ra[t]++;
        break;
      case MEM_LOWER:
        SYSENV_ASSERT(sys, nfree == 0 && n.ra[t] == 0);
        n.lo[t]++;
        break;
      // What remains is a member bounded only from above. classify doesn't hand back the variable,
      // so the expression is evaluated again to name it in the message.
      default: {
        int32_t v = -1;
        double a = 0.0, g;
        conic_evalslotexpr(w, slots[i], &v, &a, &g);
        if (a >= 0.0)
          sysenv_fatalerror(sys, __FILE__, __LINE__, "Variable: %d has an upper bound only rotated conic k: %d\n", v,
                            k);
        SYSENV_ASSERT(sys, 0);
      }
    }
  }
  BUFENV_FREE(w->bufenv, &kind);
  return 0;
}

// Cones are ordered and laid out first, then rows, then the variables outside the cones. The
// canonical columns run: variables with one bound, ranged variables, then the members of each
// cone. Returns 0 on success and nonzero if an allocation fails; the output arrays allocated up to
// then stay in the caller's pointers and are not released here.
int32_t conic_layout(conic_reform *w, int32_t *numcon, int32_t *numvar, int32_t *numbarvar, int32_t **barvardim,
                     int32_t *numcone, int32_t *numloli, int32_t *numrali, int32_t **rowmap, int32_t **colmap,
                     int32_t **barvarmap, int32_t **conemap, int32_t **conetypecount, int32_t **conebeg,
                     int32_t **conetypeplain, int32_t **numlocok, int32_t **numupcok, int32_t **numracok,
                     int32_t **numfxcok, int32_t **conememberbeg, int32_t **conemember, double **conealpha,
                     int32_t **varmember, double **memscale, double **memshift, int32_t *numextra,
                     int32_t **extramember) {
  sysenv *sys = w->sys;
  mathenv *T = w->mathenv;
  *numcon = *numvar = *numbarvar = *numcone = *numloli = *numrali = *numextra = 0;
  // An early return leaves null in every output that was not reached, so the caller can tell what
  // was allocated.
  for (int32_t **p : {barvardim, rowmap, colmap, barvarmap, conemap, conetypecount, conebeg, conetypeplain, numlocok,
                      numupcok, numracok, numfxcok, conememberbeg, conemember, varmember, extramember})
    *p = nullptr;
  *conealpha = *memscale = *memshift = nullptr;
  *conetypecount = allocints(sys, 11);
  if (!*conetypecount) return 1;
  const int32_t wnk = w->numcone, wn = w->numvar, wm = w->numcon;
  int32_t nk = 0, maxsize = 0;
  for (int32_t k = 0; k < wnk; k++)
    if (!bitvec_test(w->coneremoved, k)) {
      nk++;
      if (conic_getcone(w, k)->size > maxsize) maxsize = conic_getcone(w, k)->size;
    }
  *numcone = nk;
  int32_t nmem = 0;
  if (nk > 0) {
    *conemap = allocints(sys, wnk);
    *conetypeplain = allocints(sys, 11);
    for (int32_t **p : {numlocok, numupcok, numracok, numfxcok, conememberbeg}) *p = allocints(sys, 2 * (int64_t)nk);
    *conebeg = allocints(sys, nk + 1);
    // One block carries count, head, next, order and owned in that sequence. If one of them
    // changes size, both this sum and the pointer offsets below must follow.
    const uint64_t scratch = sizeof(int32_t) * ((uint64_t)wnk * 3 + (uint64_t)maxsize + 1 +
                                                (uint64_t)bitvec_words(wn) + 1);
    int32_t *block = static_cast<int32_t *>(BUFENV_ALLOC(w->bufenv, scratch));
    if (!*conemap || !*conetypeplain || !*numlocok || !*numupcok || !*numracok || !*numfxcok || !*conememberbeg ||
        !*conebeg || !block) {
      if (block) BUFENV_FREE(w->bufenv, &block);
      return 1;
    }
    int32_t *count = block, *head = count + wnk, *next = head + maxsize + 1, *order = next + wnk;
    int32_t *owned = order + wnk;
    conic_markconevars(w, owned, count);
    // The cones are bucketed by size: head[s] starts the list of size s, next links it, and wnk,
    // which is no cone index, ends it.
    for (int32_t s = 0; s <= maxsize; s++) head[s] = wnk;
    // Cones are put in at the front, so walking k downwards leaves each list in ascending k and
    // equal cones keep their order.
    for (int32_t k = wnk - 1; k >= 0; k--) {
      // A removed cone maps to wnk, the value conic_loadcanonicalsol tests for to skip it.
      if (bitvec_test(w->coneremoved, k)) {
        (*conemap)[k] = wnk;
        continue;
      }
      const conerec *cone = conic_getcone(w, k);
      SYSENV_ASSERT(sys, cone->size >= 1 && cone->size <= maxsize);
      SYSENV_ASSERT(sys, cone->type >= 0 && cone->type < 11);
      (*conetypecount)[cone->type]++;
      next[k] = head[cone->size];
      head[cone->size] = k;
    }
    SYSENV_ASSERT(sys, head[0] == wnk);
    int32_t pos = 0;
    for (int32_t type = 0; type < 11; type++) {
      if ((*conetypecount)[type] == 0) continue;
      // Within a type, the cones whose members are all free or composite come first, then the
      // others, each group by ascending size. If cone 0 has size 4 and a bound, and cones 1 and 2
      // are unbounded with sizes 3 and 5, the order is 1, 2, 0.
      for (int32_t plain = 1; plain >= 0; plain--)
        for (int32_t s = 1; s <= maxsize; s++)
          for (int32_t k = head[s]; k != wnk; k = next[k]) {
            const conerec *cone = conic_getcone(w, k);
            if (cone->type != type || (count[k] == cone->size) != (plain == 1)) continue;
            (*conemap)[k] = pos;
            order[pos++] = k;
            if (plain) (*conetypeplain)[type]++;
          }
    }
    SYSENV_ASSERT(sys, pos == nk);
    (*conebeg)[0] = 0;
    // Starts are counted from zero for now, so sizes 3 and 4 give 0, 3, 7. The number of columns
    // ahead of the cones is known only later.
    for (int32_t c = 0; c < nk; c++) (*conebeg)[c + 1] = (*conebeg)[c] + conic_getcone(w, order[c])->size;
    BUFENV_FREE(w->bufenv, &block);
    nmem = (*conebeg)[nk];
    *conemember = SYSENV_ALLOC(sys, int32_t, nmem);
    *conealpha = allocdbls(T, nk);
    *varmember = SYSENV_ALLOC(sys, int32_t, wn > 0 ? wn : 1);
    *memscale = allocdbls(T, wn);
    *memshift = allocdbls(T, wn);
    *extramember = SYSENV_ALLOC(sys, int32_t, nmem);
    if (!*conemember || !*conealpha || !*varmember || (wn > 0 && (!*memscale || !*memshift)) || !*extramember)
      return 1;
    // nmem is one past the last member position, so it can mark a variable outside every cone and,
    // below, a member without an extra row. It is also the marker that classify compares with.
    for (int32_t j = 0; j < wn; j++) (*varmember)[j] = nmem;
    for (int32_t p = 0; p < nmem; p++) (*extramember)[p] = nmem;
    counts n{*numlocok, *numupcok, *numracok, *numfxcok};
    int32_t written = 0;
    // This runs by k and not by canonical position, the same way conic_markconevars does. Both
    // then agree on which occurrence of a shared variable owns it; another order would make the
    // plain counts wrong.
    for (int32_t k = 0; k < wnk; k++) {
      if (bitvec_test(w->coneremoved, k)) continue;
      const int32_t c = (*conemap)[k], f = (*conebeg)[c];
      const conerec *cone = conic_getcone(w, k);
      (*conememberbeg)[c] = written;
      int32_t st = 0;
      switch (cone->type) {
        case CONE_QUADRATIC:
          st = layoutquad(w, nmem, k, c, f, n, *varmember, *memscale, *memshift, numextra, *extramember);
          break;
        case CONE_ROTATED_QUADRATIC:
          st = conic_layoutrquad(w, nmem, k, c, f, n.lo, n.up, n.ra, n.fx, *varmember, *memscale, *memshift, numextra,
                                 *extramember);
          break;
        case CONE_PRIMAL_EXP: case CONE_PRIMAL_POWER:
          st = layoutexppow(w, nmem, k, c, f, n, *varmember, *memscale, *memshift, numextra, *extramember,
                            *conemember, written);
          // Only these two types write to conemember, so written moves on only here.
          written += n.fx[2 * c] + n.ra[2 * c] + n.lo[2 * c] + n.up[2 * c];
          if (cone->type == CONE_PRIMAL_POWER) (*conealpha)[c] = cone->alpha[0];
          break;
        default: SYSENV_ASSERT(sys, 0);
      }
      if (st != 0) return st;
    }
  }
  *rowmap = allocints(sys, wm);
  *colmap = allocints(sys, wn);
  *barvarmap = allocints(sys, w->numbarvar);
  if ((wm > 0 && !*rowmap) || (wn > 0 && !*colmap) || (w->numbarvar > 0 && !*barvarmap)) return 1;
  int32_t m = 0;
  for (int32_t i = 0; i < wm; i++) {
    const int64_t f = 3 * (int64_t)i;
    // rowslacks has turned every bounded row into an equality, hence the assert. A row without
    // bounds is dropped and gets -1 until the final row count is known.
    if (bitvec_test(w->conflags, f) || bitvec_test(w->conflags, f + 1)) {
      SYSENV_ASSERT(sys, bitvec_test(w->conflags, f + 2));
      (*rowmap)[i] = m++;
    } else {
      (*rowmap)[i] = -1;
    }
  }
  // varmember is not allocated when there are no cones, so nk has to be tested first.
  auto outside = [&](int32_t j) { return nk == 0 || (*varmember)[j] == nmem; };
  for (int32_t j = 0; j < wn; j++) {
    (*colmap)[j] = wn;
    // Cone members and fixed variables keep wn, which the loading code reads as no linear column
    // of their own.
    if (!outside(j) || varflag(w, j, 2)) continue;
    // Variables without bounds should have been gathered into a cone by freevars, so one that
    // still turns up here is fatal.
    const bool lo = varflag(w, j, 0), up = varflag(w, j, 1);
    if (lo && up)
      (*numrali)++;
    else if (lo || up)
      (*numloli)++;
    else
      sysenv_fatalerror(sys, __FILE__, __LINE__, "j: %d %d %d\n", j, (int32_t)lo, (int32_t)up);
  }
  const int32_t shift = *numloli + *numrali;
  if (nk > 0) {
    m += *numextra;
    SYSENV_ASSERT(sys, (*conebeg)[0] == 0);
    // The linear columns come before the cones: with 3 single-bounded and 2 ranged variables the
    // first cone starts at column 5.
    for (int32_t c = 0; c <= nk; c++) (*conebeg)[c] += shift;
    for (int32_t k = 0; k < wnk; k++) {
      if (bitvec_test(w->coneremoved, k)) continue;
      const int32_t c = (*conemap)[k];
      const int32_t e = (*numlocok)[2 * c] + (*numupcok)[2 * c] + (*numracok)[2 * c] + (*numfxcok)[2 * c];
      const int32_t type = conic_getcone(w, k)->type;
      // The entries were positions 0 to 2 within the cone and now become column numbers, which
      // needs the shifted conebeg: position 1 of a cone starting at column 5 becomes 6.
      if (type == CONE_PRIMAL_EXP || type == CONE_PRIMAL_POWER)
        for (int32_t q = 0; q < e; q++) (*conemember)[(*conememberbeg)[c] + q] += (*conebeg)[c];
    }
  }
  *numcon = m;
  *numvar = shift + nmem;
  // Dropped rows get m, one past the last row. This has to wait until the rows of the composite
  // members are in m, or the mark would be a valid row index.
  for (int32_t i = 0; i < wm; i++)
    if ((*rowmap)[i] < 0) (*rowmap)[i] = m;
  // Kept semidefinite variables are renumbered without gaps and removed ones map to numbarvar: of
  // three with the middle one removed, the map is 0, 3, 1.
  int32_t nb = 0;
  for (int32_t j = 0; j < w->numbarvar; j++)
    (*barvarmap)[j] = bitvec_test(w->barvarflags, j) ? w->numbarvar : nb++;
  *numbarvar = nb;
  *barvardim = allocints(sys, nb);
  if (nb > 0 && !*barvardim) return 1;
  for (int32_t j = 0; j < w->numbarvar; j++)
    if ((*barvarmap)[j] != w->numbarvar) (*barvardim)[(*barvarmap)[j]] = w->barvardim[j];
  // Single-bounded variables fill the columns from 0 and ranged ones from numloli. The tests must
  // match those of the counting loop above, or the two ranges would overlap.
  int32_t one = 0, two = *numloli;
  for (int32_t j = 0; j < wn; j++) {
    if (!outside(j) || varflag(w, j, 2)) continue;
    (*colmap)[j] = varflag(w, j, 0) && varflag(w, j, 1) ? two++ : one++;
  }
  SYSENV_ASSERT(sys, one == *numloli && two == shift);
  return 0;
}
