// The conic reformulation workspace: its growth, its destructors, the access to
// cones, slots and expressions, the change-log writer and the own solution arrays.
#include "optimize/conic.h"

#include <cstring>

#include "cpub/bitvec.h"
#include "cpub/bufenv.h"
#include "cpub/stkrec.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "math/mosm.h"

// ---------------------------------------------------------------------------
// Statistics accessors.

bigint *conicstat_getcounter(conicstat *stat, uint32_t k) { return &stat->counter[k]; }
int32_t conicstat_getint(const conicstat *stat, int32_t k) { return stat->istat[k]; }
int64_t conicstat_getlong(const conicstat *stat, int32_t k) { return stat->lstat[k]; }
double *conicstat_gettime(conicstat *stat, int32_t k) { return &stat->time[k]; }

// ---------------------------------------------------------------------------
// Small helpers.

#define CONIC_ALLOCDBL(w, n) ((n) > 0 ? (w)->mathenv->allocdbl((w)->mathenv, __FILE__, __LINE__, (n)) : nullptr)
#define CONIC_FREEDBL(w, p) (w)->mathenv->freedbl((w)->mathenv, __FILE__, __LINE__, &(p))

// Takes the address of a pointer to any element type, hence also the int64 and conerec arrays. The
// pointer is nulled, so a second call does nothing.
static void freeint(sysenv *sys, void *pp) {
  void **p = static_cast<void **>(pp);
  if (*p) sysenv_free(sys, __FILE__, __LINE__, *p);
  *p = nullptr;
}

// Four flags share a word, in its low bits: k = 6 is bit 2 of word 1. Variable j owns flags 3j
// (has a lower bound), 3j + 1 (has an upper bound) and 3j + 2 (fixed at blx).
void conic_setflag(int32_t *words, int64_t k, int32_t on) {
  if (on)
    words[k >> 2] |= (int32_t)(1 << (k & 3));
  else
    words[k >> 2] &= ~(int32_t)(1 << (k & 3));
}

// Bytes to reserve for a change record, where d is the number of repeated items in the types that
// have them: type 2 with d = 3 takes 20 + 36 = 56. A type without an entry gives -1.
int64_t conic_chgrecsize(int32_t type, int32_t d) {
  switch (type) {
    case 0: return 20 + 4 * (int64_t)d;
    case 1: case 19: return type == 1 ? 8 : 30;
    case 2: case 3: return 20 + 12 * (int64_t)d;
    case 4: case 31: return 32;
    case 8: case 10: return 16 + 8 * (int64_t)d;
    case 9: case 11: case 12: case 16: case 17: case 28: case 35: return 16;
    case 13: case 14: return 24;
    case 18: case 22: return 30;
    case 20: case 23: return 22;
    case 21: case 25: return 8;
    case 32: return 28;
    case 5: case 6: case 7: case 15: case 26: case 27: case 29: case 34: return 12;
    default: return -1;
  }
}

// Writes the fields back to back as one record. Status 1 from opening or closing the record is
// passed on to the caller; another nonzero status trips the assertion. A field of zero bytes is
// skipped, so its data pointer is not used.
int32_t conic_writechg(conic_reform *w, int64_t reserved, int32_t nfield, const void *const *data,
                       const int64_t *bytes) {
  int32_t r = stkrec_beginrec(w->chglog, reserved);
  if (r == 1) return 1;
  SYSENV_ASSERT(w->sys, r == 0);
  for (int32_t f = 0; f < nfield; f++)
    if (bytes[f] > 0) stkrec_write(w->chglog, bytes[f], data[f]);
  r = stkrec_endrec(w->chglog);
  if (r == 1) return 1;
  SYSENV_ASSERT(w->sys, r == 0);
  return 0;
}

// The record is the type followed by one int32, eight bytes in all; the reservation is taken with
// d = 0.
int32_t conic_writechg2(conic_reform *w, int32_t type, int32_t a) {
  const void *data[2] = {&type, &a};
  const int64_t bytes[2] = {4, 4};
  return conic_writechg(w, conic_chgrecsize(type, 0), 2, data, bytes);
}

int32_t conic_writechg3(conic_reform *w, int32_t type, int32_t a, int32_t b) {
  const void *data[3] = {&type, &a, &b};
  const int64_t bytes[3] = {4, 4, 4};
  return conic_writechg(w, conic_chgrecsize(type, 0), 3, data, bytes);
}

// Cone numbers run through the original cones first and then the added ones, which have their own
// array. A pointer to an added cone goes stale when conic_reservecones grows that array.
conerec *conic_getcone(conic_reform *w, int32_t k) {
  SYSENV_ASSERT(w->sys, k >= 0 && k < w->numcone);
  return k < w->orgnumcone ? &w->orgcone[k] : &w->newcone[k - w->orgnumcone];
}

const int64_t *conic_getslots(conic_reform *w, int32_t k) {
  const conerec *cone = conic_getcone(w, k);
  if (k < w->orgnumcone) return w->orgslotexpr + cone->slotbeg;
  // slotbeg counts from the first original slot, while newslotexpr starts at the first added one.
  // With orgnumslot = 10, a cone at slot 12 begins at newslotexpr[2].
  SYSENV_ASSERT(w->sys, cone->slotbeg - w->orgnumslot >= 0 &&
                            cone->slotbeg + cone->size <= w->orgnumslot + w->maxnumnewslot);
  return w->newslotexpr + (cone->slotbeg - w->orgnumslot);
}

// The limit is the number of expressions in use, not the capacity, so a reserved but unwritten
// entry is rejected too.
static void checkexpr(const conic_reform *w, int64_t e) {
  if (e < 0 || e >= w->numexpr)
    sysenv_fatalerror(w->sys, __FILE__, __LINE__, "i: %lld < %lld\n", (long long)e, (long long)w->numexpr);
}

// Returns the number of terms and points sub and val straight into the workspace, without copying.
// For an added expression these pointers do not survive a conic_reservecones call that grows the
// term arrays, so reserve first and fetch afterwards.
int32_t conic_getexpr(const conic_reform *w, int64_t e, const int32_t **sub, const double **val, double *cst) {
  checkexpr(w, e);
  if (e < w->orgnumexpr) {
    *sub = w->orgtermsub + w->orgexprbeg[e];
    *val = w->orgtermval + w->orgexprbeg[e];
    *cst = w->orgexprconst[e];
    return w->orgexprlen[e];
  }
  const int64_t i = e - w->orgnumexpr;
  *sub = w->newtermsub + w->newexprbeg[i];
  *val = w->newtermval + w->newexprbeg[i];
  *cst = w->newexprconst[i];
  return w->newexprlen[i];
}

// Folds the fixed variables into the constant and classifies the rest: 0 for a constant, 1 for one
// free term, 2 for more. With x fixed at 4, 2x + 3y + 1 gives cst 9, freevar y, freecoef 3 and
// result 1. On 0 freevar and freecoef are not written; on 2 they hold just the last free term. A
// free variable listed twice counts as two terms.
int32_t conic_evalslotexpr(const conic_reform *w, int64_t e, int32_t *freevar, double *freecoef, double *cst) {
  const int32_t *sub;
  const double *val;
  double g;
  const int32_t n = conic_getexpr(w, e, &sub, &val, &g);
  int32_t nfixed = 0;
  for (int32_t t = 0; t < n; t++) {
    const int32_t j = sub[t];
    if (bitvec_test(w->varflags, 3 * (int64_t)j + 2)) {
      g += val[t] * w->blx[j];
      nfixed++;
    } else {
      *freevar = j;
      *freecoef = val[t];
    }
  }
  *cst = g;
  return nfixed == n ? 0 : (nfixed == n - 1 ? 1 : 2);
}

// Adds -t times each coefficient to the variable's bound duals, split by sign so that both arrays
// receive nonnegative amounts: coefficient 2 with t = 3 gives -6, which adds 6 to sux. The
// constant plays no part. If fixedonly is given, it is a flag vector laid out like varflags, and
// variables without their third flag in it are passed over.
void conic_creditslotdual(const conic_reform *w, int64_t e, const int32_t *fixedonly, double *slx, double *sux,
                          double t) {
  const int32_t *sub;
  const double *val;
  double g;
  const int32_t n = conic_getexpr(w, e, &sub, &val, &g);
  for (int32_t i = 0; i < n; i++) {
    if (fixedonly && !bitvec_test(fixedonly, 3 * (int64_t)sub[i] + 2)) continue;
    const double v = -val[i] * t;
    if (v >= 0.0)
      slx[sub[i]] += v;
    else
      sux[sub[i]] += -v;
  }
}

void conic_spreadslotdual(const conic_reform *w, int64_t e, double *slx, double *sux, double t) {
  conic_creditslotdual(w, e, nullptr, slx, sux, t);
}

// An expression listed twice is counted twice.
int64_t conic_termcount(const conic_reform *w, const int64_t *exprs, int32_t n) {
  int64_t t = 0;
  for (int32_t i = 0; i < n; i++) {
    const int32_t *sub;
    const double *val;
    double c;
    t += conic_getexpr(w, exprs[i], &sub, &val, &c);
  }
  return t;
}

// Appends scale times the expression and returns its number, which counts the original expressions
// as well: with orgnumexpr = 5 and numexpr = 7 it is stored at position 2 and 7 is returned. Room
// must have been reserved before, as nothing grows here. For the same reason sub and val may point
// into the workspace's own term arrays.
int64_t conic_appendexpr(conic_reform *w, int32_t n, const int32_t *sub, const double *val, double cst, double scale) {
  SYSENV_ASSERT(w->sys, w->numexpr < w->maxnumexpr && w->numnewterm + n <= w->maxnumnewterm);
  const int64_t i = w->numexpr - w->orgnumexpr;
  w->newexprlen[i] = n;
  w->newexprbeg[i] = w->numnewterm;
  // With n = 0 the expression is just a constant and shares its start with the next one.
  if (n > 0) {
    memcpy(w->newtermsub + w->numnewterm, sub, sizeof(int32_t) * (size_t)n);
    w->mathenv->dscalcopy(n, val, 1, w->newtermval + w->numnewterm, 1, scale);
  }
  w->newexprconst[i] = cst * scale;
  w->numnewterm += n;
  return w->numexpr++;
}

// Needs room from conic_reservecones for one cone and d slots. exprs holds expression numbers as
// returned by conic_appendexpr. The value is set to 0, so a cone with another value has to have it
// filled in afterwards.
void conic_appendcone(conic_reform *w, int32_t type, int32_t d, const int64_t *exprs) {
  SYSENV_ASSERT(w->sys, w->numcone < w->maxnumcone);
  SYSENV_ASSERT(w->sys, w->numslot + d - w->orgnumslot <= w->maxnumnewslot);
  conerec *cone = &w->newcone[w->numcone - w->orgnumcone];
  cone->type = type;
  cone->size = d;
  cone->slotbeg = w->numslot;
  cone->value = 0.0;
  cone->alpha = nullptr;
  // The removed flags cover original and added cones together, so the index is the full cone
  // number.
  conic_setflag(w->coneremoved, w->numcone, 0);
  if (d > 0) memcpy(w->newslotexpr + (w->numslot - w->orgnumslot), exprs, sizeof(int64_t) * (size_t)d);
  w->numslot += d;
  w->numcone += 1;
}

// Keeps the alpha pointer instead of copying the array, so the workspace becomes its owner:
// conic_reform_free releases it through the math environment, and it must have been allocated
// there.
void conic_appendpowcone(conic_reform *w, int32_t n, int32_t numalpha, double *alpha, const int64_t *slots) {
  SYSENV_ASSERT(w->sys, alpha != nullptr);
  conic_appendcone(w, CONE_PRIMAL_POWER, n, slots);
  // conic_appendcone has already raised numcone, so the new cone is the last one.
  conerec *cone = &w->newcone[w->numcone - 1 - w->orgnumcone];
  cone->numalpha = numalpha;
  cone->alpha = alpha;
  SYSENV_ASSERT(w->sys, w->numslot - w->orgnumslot <= w->maxnumnewslot);
}

// ---------------------------------------------------------------------------
// Growth.

int32_t conic_growvars(conic_reform *w, int32_t n, int64_t m) {
  // Makes room for n more variables and m more matrix entries without changing the counts. New
  // arrays are complete before the old ones are freed, so on a return of 1 the workspace is still
  // consistent, though the variable arrays may already have grown.
  sysenv *sys = w->sys;
  if ((int64_t)w->maxnumvar < (int64_t)w->numvar + n) {
    // Doubles, or adds just n if that is more: 10 variables and n = 3 give 20, but 2 variables and
    // n = 3 give 5.
    const int64_t cap64 = (int64_t)w->numvar + (w->numvar > n ? w->numvar : n);
    const int32_t cap = sysenv_int64toint32at(__FILE__, __LINE__, sys, cap64);
    int32_t *flags = SYSENV_CALLOC(sys, int32_t, bitvec_words(3 * (int64_t)cap));
    double *c = CONIC_ALLOCDBL(w, cap), *lo = CONIC_ALLOCDBL(w, cap), *up = CONIC_ALLOCDBL(w, cap);
    if (!flags || !c || !lo || !up) {
      freeint(sys, &flags);
      CONIC_FREEDBL(w, c);
      CONIC_FREEDBL(w, lo);
      CONIC_FREEDBL(w, up);
      return 1;
    }
    if (w->numvar > 0) {
      bitvec_copy(3 * (int64_t)w->numvar, w->varflags, flags);
      memcpy(c, w->c, sizeof(double) * (size_t)w->numvar);
      memcpy(lo, w->blx, sizeof(double) * (size_t)w->numvar);
      memcpy(up, w->bux, sizeof(double) * (size_t)w->numvar);
    }
    freeint(sys, &w->varflags);
    CONIC_FREEDBL(w, w->c);
    CONIC_FREEDBL(w, w->blx);
    CONIC_FREEDBL(w, w->bux);
    w->varflags = flags;
    w->c = c;
    w->blx = lo;
    w->bux = up;
    w->maxnumvar = cap;
  }
  if (w->maxnumaij < w->numaij + m) {
    // Twice the entries needed, at least 8: 10 in use and m = 5 give 30.
    int64_t want = 2 * (w->numaij + m);
    if (want < 8) want = 8;
    const int32_t cap = sysenv_int64toint32at(__FILE__, __LINE__, sys, want);
    SYSENV_ASSERT(sys, cap >= w->numaij + m);
    int32_t *si = SYSENV_CALLOC(sys, int32_t, cap), *sj = SYSENV_CALLOC(sys, int32_t, cap);
    double *sv = CONIC_ALLOCDBL(w, cap);
    if (!si || !sj || !sv) {
      freeint(sys, &si);
      freeint(sys, &sj);
      CONIC_FREEDBL(w, sv);
      return 1;
    }
    if (w->numaij > 0) {
      memcpy(si, w->aijsubi, sizeof(int32_t) * (size_t)w->numaij);
      memcpy(sj, w->aijsubj, sizeof(int32_t) * (size_t)w->numaij);
      memcpy(sv, w->aijval, sizeof(double) * (size_t)w->numaij);
    }
    freeint(sys, &w->aijsubi);
    freeint(sys, &w->aijsubj);
    CONIC_FREEDBL(w, w->aijval);
    w->aijsubi = si;
    w->aijsubj = sj;
    w->aijval = sv;
    w->maxnumaij = cap;
  }
  return 0;
}

// Room for three variables, and below for one, each with m matrix entries in total.
int32_t conic_growvars3(conic_reform *w, int64_t m) { return conic_growvars(w, 3, m); }
int32_t conic_reservevars(conic_reform *w, int64_t m) { return conic_growvars(w, 1, m); }

// Makes room for a more cones, s slots, e expressions and t terms; the counts stay as they are.
// The four groups grow separately: after a failure the later ones are still tried, each group
// keeps either its old or its new arrays, and the result is 1.
int32_t conic_reservecones(conic_reform *w, int32_t a, int64_t s, int64_t e, int64_t t) {
  sysenv *sys = w->sys;
  int32_t status = 0;
  if ((int64_t)w->numcone + a > w->maxnumcone) {
    int64_t m = 2 * (int64_t)w->maxnumcone;
    if (m < (int64_t)w->numcone + a) m = (int64_t)w->numcone + a;
    const int32_t cap = sysenv_int64toint32at(__FILE__, __LINE__, sys, m);
    int32_t *removed = SYSENV_CALLOC(sys, int32_t, bitvec_words(cap));
    // maxnumcone includes the original cones but this array does not. With 4 original cones and a
    // capacity of 12 it has 8 entries.
    conerec *cones = SYSENV_CALLOC(sys, conerec, cap - w->orgnumcone);
    if (!removed || !cones) {
      freeint(sys, &removed);
      freeint(sys, &cones);
      status = 1;
    } else {
      bitvec_copy(w->numcone, w->coneremoved, removed);
      for (int32_t k = w->orgnumcone; k < w->numcone; k++) {
        SYSENV_ASSERT(sys, k >= 0 && k < w->numcone);
        const conerec *src = &w->newcone[k - w->orgnumcone];
        conerec *dst = &cones[k - w->orgnumcone];
        dst->type = src->type;
        dst->size = src->size;
        dst->slotbeg = src->slotbeg;
        // Copies the fields that the cone's type uses; the rest stay zero from the allocation. The
        // alpha array changes hands by pointer, which is why the old records can be freed below
        // without freeing it.
        if (src->type == CONE_PRIMAL_POWER || src->type == CONE_DUAL_POWER) {
          dst->numalpha = src->numalpha;
          dst->alpha = src->alpha;
        } else if (src->type == CONE_LESS_THAN || src->type == CONE_EQUAL_ZERO || src->type == CONE_GREATER_THAN) {
          dst->value = src->value;
        }
      }
      freeint(sys, &w->coneremoved);
      freeint(sys, &w->newcone);
      w->coneremoved = removed;
      w->newcone = cones;
      w->maxnumcone = cap;
    }
  }
  // Unlike the cone and expression capacities, maxnumnewslot leaves the original slots out, so the
  // comparison is made on added slots alone.
  const int64_t used = w->numslot - w->orgnumslot;
  const int64_t need = used + s;
  if (need > w->maxnumnewslot) {
    int64_t m = 2 * w->maxnumnewslot;
    if (m < need) m = need;
    SYSENV_ASSERT(sys, used >= 0 && used <= w->maxnumnewslot);
    int64_t *slots = SYSENV_ALLOC(sys, int64_t, m);
    if (!slots) {
      status = 1;
    } else {
      if (used > 0) memcpy(slots, w->newslotexpr, sizeof(int64_t) * (size_t)used);
      freeint(sys, &w->newslotexpr);
      w->newslotexpr = slots;
      w->maxnumnewslot = m;
    }
  }
  if (w->numexpr + e > w->maxnumexpr) {
    // Doubles the number in use, original expressions included, and the arrays then get the part
    // beyond orgnumexpr: 8 in use, 5 of them original, and e = 3 give a capacity of 16 and arrays
    // of 11.
    int64_t m = 2 * w->numexpr;
    if (m < w->numexpr + e) m = w->numexpr + e;
    const int64_t cnt = m - w->orgnumexpr, usedx = w->numexpr - w->orgnumexpr;
    int64_t *beg = SYSENV_CALLOC(sys, int64_t, cnt);
    int32_t *len = SYSENV_CALLOC(sys, int32_t, cnt);
    double *cst = CONIC_ALLOCDBL(w, cnt);
    if (!beg || !len || !cst) {
      freeint(sys, &beg);
      freeint(sys, &len);
      CONIC_FREEDBL(w, cst);
      status = 1;
    } else {
      if (usedx > 0) {
        memcpy(beg, w->newexprbeg, sizeof(int64_t) * (size_t)usedx);
        memcpy(len, w->newexprlen, sizeof(int32_t) * (size_t)usedx);
        memcpy(cst, w->newexprconst, sizeof(double) * (size_t)usedx);
      }
      freeint(sys, &w->newexprbeg);
      freeint(sys, &w->newexprlen);
      CONIC_FREEDBL(w, w->newexprconst);
      w->newexprbeg = beg;
      w->newexprlen = len;
      w->newexprconst = cst;
      w->maxnumexpr = m;
    }
  }
  if (w->numnewterm + t > w->maxnumnewterm) {
    int64_t m = 2 * w->maxnumnewterm;
    if (m < w->numnewterm + t) m = w->numnewterm + t;
    int32_t *sub = SYSENV_ALLOC(sys, int32_t, m);
    double *val = CONIC_ALLOCDBL(w, m);
    if (!sub || !val) {
      freeint(sys, &sub);
      CONIC_FREEDBL(w, val);
      return 1;
    }
    // Terms are moved expression by expression to the same offsets, so newexprbeg remains valid
    // for the new arrays.
    for (int64_t i = 0; i < w->numexpr - w->orgnumexpr; i++) {
      const int64_t b = w->newexprbeg[i], n = w->newexprlen[i];
      if (n > 0) {
        memcpy(sub + b, w->newtermsub + b, sizeof(int32_t) * (size_t)n);
        memcpy(val + b, w->newtermval + b, sizeof(double) * (size_t)n);
      }
    }
    freeint(sys, &w->newtermsub);
    CONIC_FREEDBL(w, w->newtermval);
    w->newtermsub = sub;
    w->newtermval = val;
    w->maxnumnewterm = m;
  }
  return status;
}

// Adds one column with its cost, bounds and nnz matrix entries. Space must have been reserved with
// conic_growvars or one of its short forms.
void conic_appendvar(conic_reform *w, int32_t nnz, const double *values, const int32_t *rows, int32_t haslower,
                     int32_t hasupper, double cost, double lower, double upper) {
  sysenv *sys = w->sys;
  SYSENV_ASSERT(sys, w->numvar < w->maxnumvar);
  SYSENV_ASSERT(sys, w->numaij + nnz <= w->maxnumaij);
  const int32_t j = w->numvar;
  w->c[j] = cost;
  conic_setflag(w->varflags, 3 * (int64_t)j, haslower);
  conic_setflag(w->varflags, 3 * (int64_t)j + 1, hasupper);
  // A new variable starts as not fixed, even if lower equals upper.
  conic_setflag(w->varflags, 3 * (int64_t)j + 2, 0);
  w->blx[j] = lower;
  w->bux[j] = upper;
  // The matrix additions are kept as (row, column, value) triplets in order of arrival.
  for (int32_t k = 0; k < nnz; k++) {
    w->aijsubi[w->numaij] = rows[k];
    w->aijsubj[w->numaij] = j;
    w->aijval[w->numaij] = values[k];
    w->numaij++;
  }
  w->numvar += 1;
  SYSENV_ASSERT(sys, w->numvar <= w->maxnumvar);
}

// ---------------------------------------------------------------------------
// The own solution arrays.

static void freesol(conic_reform *w) {
  // Leaves hassol alone: conic_allocsol calls this before setting it, and conic_reform_free is
  // about to discard the workspace.
  sysenv *sys = w->sys;
  freeint(sys, &w->barxbeg);
  CONIC_FREEDBL(w, w->y);
  freeint(sys, &w->skc);
  CONIC_FREEDBL(w, w->xc);
  CONIC_FREEDBL(w, w->slc);
  CONIC_FREEDBL(w, w->suc);
  freeint(sys, &w->skx);
  CONIC_FREEDBL(w, w->xx);
  CONIC_FREEDBL(w, w->slx);
  CONIC_FREEDBL(w, w->sux);
  CONIC_FREEDBL(w, w->barx);
  CONIC_FREEDBL(w, w->bars);
  freeint(sys, &w->skn);
  CONIC_FREEDBL(w, w->slotdual);
}

int32_t conic_allocsol(conic_reform *w) {
  sysenv *sys = w->sys;
  // Later calls keep the arrays of the first one. Variables, constraints and cones may therefore
  // not outgrow the capacities of that moment, and no slots may be added after it, since slotdual
  // is sized by the slots in use.
  if (w->hassol == 1) return 0;
  SYSENV_ASSERT(sys, w->orgnumbarvar == w->maxnumbarvar);
  w->barxbeg = SYSENV_ALLOC(sys, int64_t, w->orgnumbarvar + 1);
  if (!w->barxbeg) return 1;
  w->barxbeg[0] = 0;
  for (int32_t j = 0; j < w->orgnumbarvar; j++) {
    const int64_t d = w->barvardim[j];
    // A symmetric matrix of dimension d takes d(d + 1)/2 entries for one triangle. Dimensions 3
    // and 2 give starts 0, 6 and 9, the last being the total length.
    w->barxbeg[j + 1] = w->barxbeg[j] + d * (d + 1) / 2;
  }
  const int64_t nbar = w->barxbeg[w->orgnumbarvar];
  const int32_t m = w->maxnumcon, n = w->maxnumvar, nk = w->maxnumcone;
  w->y = CONIC_ALLOCDBL(w, m);
  w->skc = m > 0 ? SYSENV_ALLOC(sys, int32_t, m) : nullptr;
  w->xc = CONIC_ALLOCDBL(w, m);
  w->slc = CONIC_ALLOCDBL(w, m);
  w->suc = CONIC_ALLOCDBL(w, m);
  w->skx = n > 0 ? SYSENV_ALLOC(sys, int32_t, n) : nullptr;
  w->xx = CONIC_ALLOCDBL(w, n);
  w->slx = CONIC_ALLOCDBL(w, n);
  w->sux = CONIC_ALLOCDBL(w, n);
  w->barx = CONIC_ALLOCDBL(w, nbar);
  w->bars = CONIC_ALLOCDBL(w, nbar);
  w->skn = nk > 0 ? SYSENV_ALLOC(sys, int32_t, nk) : nullptr;
  w->slotdual = CONIC_ALLOCDBL(w, w->numslot);
  // An array of length zero is legitimately null, so a null pointer counts as failure just in a
  // group with a nonzero length.
  const bool ok = (m == 0 || (w->y && w->skc && w->xc && w->slc && w->suc)) &&
                  (n == 0 || (w->skx && w->xx && w->slx && w->sux)) && (nbar == 0 || (w->barx && w->bars)) &&
                  (nk == 0 || w->skn) && (w->numslot == 0 || w->slotdual);
  if (!ok) {
    freesol(w);
    return 1;
  }
  w->hassol = 1;
  return 0;
}

// Clears the entries in use, not the whole capacity. The arrays must exist unless there are no
// constraints.
void conic_resetsol(conic_reform *w) {
  SYSENV_ASSERT(w->sys, w->hassol == 1 || w->numcon == 0);
  for (int32_t i = 0; i < w->numcon; i++) {
    w->skc[i] = 0;
    w->y[i] = w->xc[i] = w->slc[i] = w->suc[i] = 0.0;
  }
  for (int32_t j = 0; j < w->numvar; j++) {
    w->xx[j] = w->slx[j] = w->sux[j] = 0.0;
    // Fixed variables get status key 5 instead of 0.
    w->skx[j] = bitvec_test(w->varflags, 3 * (int64_t)j + 2) ? 5 : 0;
  }
  for (int64_t p = 0; p < w->barxlen; p++) w->barx[p] = w->bars[p] = 0.0;
  for (int32_t k = 0; k < w->numcone; k++) {
    const conerec *cone = conic_getcone(w, k);
    w->skn[k] = 0;
    // slotdual covers original and added slots alike, so slotbeg indexes it without the shift that
    // conic_getslots needs.
    for (int32_t i = 0; i < cone->size; i++) w->slotdual[cone->slotbeg + i] = 0.0;
  }
}

// ---------------------------------------------------------------------------
// Destructors.

void conic_reform_free(conic_reform **pw) {
  // Frees what the workspace owns. The original cones, slots and expressions are not touched, as
  // they are only referred to. A null argument or a null workspace is accepted, and the caller's
  // pointer is null afterwards.
  if (!pw || !*pw) return;
  conic_reform *w = *pw;
  sysenv *sys = w->sys;
  freeint(sys, &w->aijsubi);
  freeint(sys, &w->aijsubj);
  CONIC_FREEDBL(w, w->aijval);
  CONIC_FREEDBL(w, w->rowaux);
  CONIC_FREEDBL(w, w->c);
  freeint(sys, &w->conflags);
  CONIC_FREEDBL(w, w->blc);
  CONIC_FREEDBL(w, w->buc);
  freeint(sys, &w->varflags);
  CONIC_FREEDBL(w, w->blx);
  CONIC_FREEDBL(w, w->bux);
  freeint(sys, &w->barvarflags);
  freeint(sys, &w->coneremoved);
  if (w->newcone)
    for (int32_t k = w->orgnumcone; k < w->numcone; k++) {
      // The alpha arrays hang on the cone records, so they have to go before newcone does.
      conerec *cone = &w->newcone[k - w->orgnumcone];
      if (cone->type == CONE_PRIMAL_POWER || cone->type == CONE_DUAL_POWER) CONIC_FREEDBL(w, cone->alpha);
    }
  freeint(sys, &w->newcone);
  freeint(sys, &w->newslotexpr);
  freeint(sys, &w->newexprbeg);
  freeint(sys, &w->newexprlen);
  freeint(sys, &w->newtermsub);
  CONIC_FREEDBL(w, w->newtermval);
  CONIC_FREEDBL(w, w->newexprconst);
  if (w->chglog) stkrec_delete(&w->chglog);
  // Without hassol there is nothing to free here, because a failed conic_allocsol has already
  // released its partial set.
  if (w->hassol == 1) freesol(w);
  sysenv_free(sys, __FILE__, __LINE__, w);
  *pw = nullptr;
}

void conic_canonical_free(canonical **pc) {
  if (!pc || !*pc) return;
  canonical *cn = *pc;
  // Both environments are read out first because they are needed until the structure itself is
  // freed.
  sysenv *sys = cn->sys;
  mathenv *T = cn->mathenv;
  // The tables hold addresses of the pointer fields, split by allocator: real arrays go back to
  // the math environment, integer arrays to the system environment. A new array field has to be
  // entered in the table that matches its allocation.
  double **dbl[] = {&cn->varscale, &cn->conealpha, &cn->c,    &cn->acolval, &cn->b,       &cn->bndval,
                    &cn->fxval,    &cn->xx,        &cn->barx, &cn->xbnd,    &cn->y,       &cn->sbnd,
                    &cn->sfx,      &cn->sx,        &cn->bars, &cn->ybnd,    &cn->memscale, &cn->memshift};
  for (double **p : dbl)
    if (*p) T->freedbl(T, __FILE__, __LINE__, p);
  void *ints[] = {&cn->conebeg,   &cn->numlocok,  &cn->numupcok,   &cn->numracok,      &cn->numfxcok,
                  &cn->conebndbeg, &cn->conefxbeg, &cn->colbnd,     &cn->fxcol,         &cn->conememberbeg,
                  &cn->conemember, &cn->barvardim, &cn->acollen,    &cn->acolbeg,       &cn->acolsub,
                  &cn->skbnd,      &cn->skcone,    &cn->rowmap,     &cn->colmap,        &cn->barvarmap,
                  &cn->conemap,    &cn->varmember};
  for (void *p : ints) freeint(sys, p);
  if (cn->barc) mosm_free(&cn->barc);
  if (cn->bara) mosm_free(&cn->bara);
  sysenv_free(sys, __FILE__, __LINE__, cn);
  *pc = nullptr;
}

// Stores a certificate resting on cone k alone: duals[i] becomes the dual of its slot i and is
// carried over to the bound duals of the variables in exprs[i]. d must not exceed the cone's size,
// or the duals of the next cone's slots would be overwritten.
int32_t conic_writecert(conic_reform *w, int32_t k, int32_t key, int32_t d, const int64_t *exprs,
                        const double *duals) {
  if (conic_allocsol(w) != 0) return 1;
  // The bound duals are accumulated below, so values left from an earlier solution would be added
  // in.
  conic_resetsol(w);
  const conerec *cone = conic_getcone(w, k);
  // A negative key means that none is supplied, and the 0 from the reset stays.
  if (key >= 0) w->skn[k] = key;
  for (int32_t i = 0; i < d; i++) {
    w->slotdual[cone->slotbeg + i] = duals[i];
    conic_spreadslotdual(w, exprs[i], w->slx, w->sux, duals[i]);
  }
  // Both statuses are set at the end, so a failed allocation leaves the previous ones in place.
  w->prosta = 4;
  w->solsta = 5;
  return 0;
}
