// The normalization of a conic problem: the workspace takes copies of what it
// changes, nearly equal bounds are fixed, crossing bounds give a primal
// infeasibility certificate, every cone is reduced and normalized by its
// kernel, row inequalities move into slack variables, free variables outside
// cone members are gathered into one quadratic cone, and semidefinite
// variables of order 1 and 2 are replaced.
#include <cstring>

#include "cpub/bitvec.h"
#include "cpub/bufenv.h"
#include "cpub/stkrec.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "optimize/conic.h"

namespace {

// Null is returned for n <= 0 as well as on failure; conic_normalize tells the two apart by the
// count.
double *copydbl(mathenv *T, int32_t n, const double *src) {
  if (n <= 0) return nullptr;
  double *p = T->allocdbl(T, __FILE__, __LINE__, n);
  if (p) memcpy(p, src, sizeof(double) * (size_t)n);
  return p;
}

// n counts bits, not words. Without src all flags start clear, which is how the removal flags of
// cones and semidefinite variables begin.
int32_t *copyflags(sysenv *sys, int64_t n, const int32_t *src) {
  if (n <= 0) return nullptr;
  int32_t *p = SYSENV_CALLOC(sys, int32_t, bitvec_words(n));
  if (p && src) bitvec_copy(n, src, p);
  return p;
}

bool flag(const int32_t *words, int64_t k) { return bitvec_test(words, k) != 0; }

// The certificate of a crossing pair of bounds on row (isrow) or variable k.
int32_t crossingcert(conic_reform *w, bool isrow, int32_t k) {
  if (conic_allocsol(w) != 0) return 1;
  conic_resetsol(w);
  // A nonzero prosta is what stops the remaining steps, as fixbounds, dispatchcones and
  // conic_normalize all test it. The function itself still returns 0, because a certificate is a
  // result and not a failure.
  w->prosta = 4;
  w->solsta = 5;
  for (int32_t i = 0; i < w->numcon; i++) w->skc[i] = 2;
  for (int32_t j = 0; j < w->numvar; j++) w->skx[j] = 2;
  for (int32_t c = 0; c < w->numcone; c++) w->skn[c] = 7;
  if (isrow) {
    // Equal duals on both bounds cancel in the dual constraints and leave lower minus upper bound
    // as the objective: bounds 3 and 1 give 3 - 1 = 2 > 0, which proves infeasibility.
    w->slc[k] = w->suc[k] = 1.0;
    w->skc[k] = 6;
  } else {
    w->slx[k] = w->sux[k] = 1.0;
    w->skx[k] = 6;
  }
  return 0;
}

// Fixes the elements whose bounds lie within tol of each other; a crossing pair
// ends the loop with its certificate.
int32_t fixbounds(conic_reform *w, bool isrow, int32_t n, int32_t *flags, double *lo, double *up, double tol) {
  for (int32_t i = 0; i < n && w->prosta == 0; i++) {
    const int64_t f = 3 * (int64_t)i;
    if (flag(flags, f + 2) || !flag(flags, f)) continue;
    if (!flag(flags, f + 1)) continue;
    if (lo[i] > up[i] + tol) return crossingcert(w, isrow, i);
    // A crossing no larger than tol also lands here, as the difference is then negative. With tol
    // = 1e-8, bounds 1 and 1 + 5e-9 are fixed just as 1 + 5e-9 and 1 are.
    if (up[i] - lo[i] <= tol) {
      const int32_t type = isrow ? CHG_ROW_FIXED : CHG_VARIABLE_FIXED;
      // The record must take both bounds before they are overwritten below, since the midpoint
      // alone can't give them back.
      const void *data[4] = {&type, &i, &lo[i], &up[i]};
      const int64_t bytes[4] = {4, 4, 8, 8};
      if (conic_writechg(w, conic_chgrecsize(type, 0), 4, data, bytes) != 0) return 1;
      conic_setflag(flags, f + 2, 1);
      // Each bound is halved before adding, so two huge bounds can't overflow in the sum.
      lo[i] = up[i] = 0.5 * lo[i] + 0.5 * up[i];
    }
  }
  return 0;
}

// prosta is read again on each pass, so a kernel that settles the problem ends the loop with st
// still 0. The caller has to look at both.
int32_t dispatchcones(conic_reform *w) {
  sysenv *sys = w->sys;
  int32_t st = 0;
  for (int32_t k = 0; k < w->numcone && w->prosta == 0 && st == 0; k++) {
    if (flag(w->coneremoved, k)) continue;
    const conerec *cone = conic_getcone(w, k);
    switch (cone->type) {
      case CONE_QUADRATIC: st = conic_normalizequad(w, k); break;
      case CONE_ROTATED_QUADRATIC: st = conic_normalizerquad(w, k); break;
      case CONE_PRIMAL_EXP: st = conic_normalizepexp(w, k); break;
      case CONE_PRIMAL_POWER:
        if (cone->size == 0) {
          // The cone is flagged only once its record is in the log, so the flag and the log agree
          // even if the write fails.
          st = conic_writechg2(w, CHG_CONE_REMOVED, k);
          if (st == 0) conic_setflag(w->coneremoved, k, 1);
        } else if (cone->numalpha == 2 && cone->alpha[0] == 0.5) {
          // With two heads and exponent 0.5 the cone says sqrt(x0 * x1) >= |tail|, that is x0 * x1
          // >= |tail|^2, a rotated quadratic cone up to scaling. Other power cones stay as they
          // are.
          st = conic_ppowtorquad(w, k);
        } else {
          SYSENV_ASSERT(sys, cone->size != cone->numalpha);
        }
        break;
      case CONE_ZERO:
        SYSENV_ASSERT(sys, cone->size == 0);
        st = conic_writechg2(w, CHG_CONE_REMOVED, k);
        if (st == 0) conic_setflag(w->coneremoved, k, 1);
        break;
      case CONE_LESS_THAN: sysenv_fatalerror(sys, __FILE__, __LINE__, "normalize less than k: %d\n", k);
      default: sysenv_fatalerror(sys, __FILE__, __LINE__, "type = %d d: %d\n", cone->type, cone->size);
    }
  }
  return st;
}

// Every inequality row becomes an equality with a new slack, which conic_layout later asserts. A
// lower-bounded row turns into ax - s = blc, an upper-bounded one into ax + s = buc, both with s
// >= 0, and a ranged one into ax - s = 0 with s between the old bounds. Fixed rows and rows
// without bounds are left alone.
int32_t rowslacks(conic_reform *w) {
  const int32_t m = w->numcon;
  if (m == 0) return 0;
  int32_t *lists = static_cast<int32_t *>(BUFENV_ALLOC(w->bufenv, sizeof(int32_t) * 3 * (uint64_t)m));
  if (!lists) return 1;
  int32_t *L = lists, *U = lists + m, *R = lists + 2 * m;
  int32_t nl = 0, nu = 0, nr = 0;
  for (int32_t i = 0; i < m; i++) {
    const int64_t f = 3 * (int64_t)i;
    if (flag(w->conflags, f + 2)) continue;
    const bool lo = flag(w->conflags, f), up = flag(w->conflags, f + 1);
    if (lo && up)
      R[nr++] = i;
    else if (lo)
      L[nl++] = i;
    else if (up)
      U[nu++] = i;
  }
  const int32_t t = nl + nu + nr;
  int32_t st = 0;
  // Room for the slacks and the log record come first, because the changes below have no way to
  // report a failure.
  if (t > 0) st = conic_growvars(w, t, t);
  if (t > 0 && st == 0) {
    // nvar is taken before anything is appended, so it is the index of the first slack. The slacks
    // then follow in the order of L, U, R, as in the record.
    const int32_t type = CHG_ROW_BOUNDS_TO_SLACKS, nvar = w->numvar;
    const void *data[8] = {&type, &nvar, &nl, L, &nu, U, &nr, R};
    const int64_t bytes[8] = {4, 4, 4, 4 * (int64_t)nl, 4, 4 * (int64_t)nu, 4, 4 * (int64_t)nr};
    st = conic_writechg(w, conic_chgrecsize(type, t), 8, data, bytes);
  }
  if (t > 0 && st == 0) {
    const double minus = -1.0, plus = 1.0;
    for (int32_t s = 0; s < nl; s++) {
      const int32_t i = L[s];
      // rowaux is a cost on the row's activity and moves to the slack through ax = blc + s. With
      // rowaux 2 and blc 3 the term 2 * (3 + s) adds 6 to cfix and gives the slack cost 2. Only
      // then may rowaux be cleared.
      conic_appendvar(w, 1, &minus, &i, 1, 0, w->rowaux[i], 0.0, 0.0);
      w->cfix += w->rowaux[i] * w->blc[i];
      w->rowaux[i] = 0.0;
      w->buc[i] = w->blc[i];
      conic_setflag(w->conflags, 3 * (int64_t)i + 1, 1);
      conic_setflag(w->conflags, 3 * (int64_t)i + 2, 1);
    }
    for (int32_t s = 0; s < nu; s++) {
      const int32_t i = U[s];
      // Here ax = buc - s, so the cost changes sign: rowaux 2 and buc 3 give 6 - 2s.
      conic_appendvar(w, 1, &plus, &i, 1, 0, -w->rowaux[i], 0.0, 0.0);
      w->cfix += w->rowaux[i] * w->buc[i];
      w->rowaux[i] = 0.0;
      w->blc[i] = w->buc[i];
      conic_setflag(w->conflags, 3 * (int64_t)i, 1);
      conic_setflag(w->conflags, 3 * (int64_t)i + 2, 1);
    }
    for (int32_t s = 0; s < nr; s++) {
      const int32_t i = R[s];
      // This slack is the activity itself, so it takes the whole cost and nothing goes to cfix. It
      // must be appended before the row's bounds are zeroed, since it inherits them.
      conic_appendvar(w, 1, &minus, &i, 1, 1, w->rowaux[i], w->blc[i], w->buc[i]);
      w->rowaux[i] = 0.0;
      w->blc[i] = w->buc[i] = 0.0;
      conic_setflag(w->conflags, 3 * (int64_t)i + 2, 1);
    }
  }
  BUFENV_FREE(w->bufenv, &lists);
  return st;
}

// Gathers the variables that have no bound and are not the only variable of some cone member.
// conic_layout has no linear column for such a variable. One that occurs only in composite members
// is not owned, so it is gathered too.
int32_t freevars(conic_reform *w) {
  const int32_t n = w->numvar, nk = w->numcone;
  const uint64_t words = (uint64_t)bitvec_words((int64_t)n + 1);
  int32_t *block =
      static_cast<int32_t *>(BUFENV_ALLOC(w->bufenv, sizeof(int32_t) * (words + (uint64_t)nk + (uint64_t)n + 1)));
  if (!block) return 1;
  int32_t *owned = block, *count = block + words, *list = count + nk;
  conic_markconevars(w, owned, count);
  int32_t nf = 0;
  for (int32_t j = 0; j < n; j++) {
    const int64_t f = 3 * (int64_t)j;
    if (!flag(w->varflags, f) && !flag(w->varflags, f + 1) && !flag(owned, j)) list[nf++] = j;
  }
  const int32_t st = nf > 0 ? conic_freevarstoquad(w, nf, list) : 0;
  BUFENV_FREE(w->bufenv, &block);
  return st;
}

}  // namespace

// w must arrive with sys, bufenv and mathenv set. A nonzero return means a step failed;
// infeasibility returns 0 with w->prosta set, so callers check both. Inputs that are not copied,
// such as the column arrays, cones and expressions, are only pointed to and must outlive w.
int32_t conic_normalize(int32_t numcon, int32_t numvar, int32_t numbarvar, const int32_t *barvardim, int32_t numcone,
                        const double *rowaux, double cfix, const double *c, const mosm *barc, const int64_t *acolbeg,
                        const int32_t *acollen, const int32_t *acolsub, const double *acolval, const mosm *bara,
                        const int32_t *conflags, const double *blc, const double *buc, const int32_t *varflags,
                        const double *blx, const double *bux, conerec *cones, const int64_t *slotexpr,
                        int64_t numexpr, const int64_t *exprbeg, const int32_t *exprlen, const int32_t *termsub,
                        const double *termval, const double *exprconst, conic_reform *w) {
  sysenv *sys = w->sys;
  bufenv *pool = w->bufenv;
  mathenv *T = w->mathenv;
  // This drops every pointer w held, so w must not still own arrays from an earlier run.
  memset(static_cast<void *>(w), 0, sizeof(*w));
  w->sys = sys;
  w->bufenv = pool;
  w->mathenv = T;
  // 1. Set-up.
  int64_t nslot = 0, blen = 0;
  // The slot count is the furthest end of any cone: a cone with slotbeg 4 and size 3 needs 7
  // slots.
  for (int32_t k = 0; k < numcone; k++)
    if (cones[k].slotbeg + cones[k].size > nslot) nslot = cones[k].slotbeg + cones[k].size;
  // A symmetric matrix is stored as one triangle, so order 3 takes 3 * 4 / 2 = 6 entries.
  for (int32_t j = 0; j < numbarvar; j++) blen += (int64_t)barvardim[j] * (barvardim[j] + 1) / 2;
  w->tolcon = w->tolvar = w->tolcer = 1e-8;
  w->tolzero = 1e-12;
  // The org fields keep the sizes of the input while the num fields grow with the slacks; the
  // loading code still walks the input columns by orgnumvar.
  w->orgnumcon = w->numcon = w->maxnumcon = numcon;
  w->orgnumvar = w->numvar = w->maxnumvar = numvar;
  w->orgnumbarvar = w->numbarvar = w->maxnumbarvar = numbarvar;
  w->orgbarxlen = w->barxlen = blen;
  w->orgnumcone = w->numcone = w->maxnumcone = numcone;
  w->orgnumexpr = w->numexpr = w->maxnumexpr = numexpr;
  w->orgnumslot = w->numslot = nslot;
  w->barc = barc;
  w->bara = bara;
  w->acollen = acollen;
  w->acolbeg = acolbeg;
  w->acolsub = acolsub;
  w->acolval = acolval;
  w->barvardim = barvardim;
  w->orgcone = cones;
  w->orgslotexpr = slotexpr;
  w->orgexprlen = exprlen;
  w->orgexprbeg = exprbeg;
  w->orgtermsub = termsub;
  w->orgtermval = termval;
  w->orgexprconst = exprconst;
  w->cfix = cfix;
  w->rowaux = copydbl(T, numcon, rowaux);
  w->blc = copydbl(T, numcon, blc);
  w->buc = copydbl(T, numcon, buc);
  w->c = copydbl(T, numvar, c);
  w->blx = copydbl(T, numvar, blx);
  w->bux = copydbl(T, numvar, bux);
  w->conflags = copyflags(sys, 3 * (int64_t)numcon, conflags);
  w->varflags = copyflags(sys, 3 * (int64_t)numvar, varflags);
  w->barvarflags = copyflags(sys, numbarvar, nullptr);
  w->coneremoved = copyflags(sys, numcone, nullptr);
  w->chglog = stkrec_create(sys);
  if ((numcon > 0 && (!w->rowaux || !w->blc || !w->buc || !w->conflags)) ||
      (numvar > 0 && (!w->c || !w->blx || !w->bux || !w->varflags)) || (numbarvar > 0 && !w->barvarflags) ||
      (numcone > 0 && !w->coneremoved) || !w->chglog)
    return 1;
  // 2. Pre-pass over dual, zero and power cones.
  int32_t st = conic_rewritecones(w);
  if (st != 0) return st;
  // 3, 4. Row and variable bounds.
  st = fixbounds(w, true, w->numcon, w->conflags, w->blc, w->buc, w->tolcon);
  // The variables are looked at only if no row has crossing bounds, so a row's certificate is not
  // overwritten.
  if (st == 0 && w->prosta == 0) st = fixbounds(w, false, w->numvar, w->varflags, w->blx, w->bux, w->tolvar);
  if (st != 0 || w->prosta != 0) return st;
  // 5. Cones.
  if (w->numcone > 0) {
    st = conic_normcone(w);
    if (st == 0 && w->prosta == 0) st = dispatchcones(w);
    if (st != 0) return st;
  }
  // 6. Row slacks.
  if (w->prosta == 0) st = rowslacks(w);
  // 7. Free variables.
  if (st == 0 && w->prosta == 0) st = freevars(w);
  // 8. Small semidefinite variables.
  for (int32_t j = 0; st == 0 && w->prosta == 0 && j < w->numbarvar; j++) {
    if (flag(w->barvarflags, j)) continue;
    SYSENV_ASSERT(sys, w->barvardim[j] > 0);
    // Order 1 is a nonnegative scalar, and order 2 means x11 * x22 >= x21^2 with a nonnegative
    // diagonal, so neither needs a matrix variable.
    if (w->barvardim[j] <= 2) st = conic_smallbarvar(w, j);
  }
  return st;
}
