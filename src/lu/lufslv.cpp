// Forward solves with a complete LU factor.
#include "lu/lufslv.h"

#include <cmath>

#include "cpub/sysenv.h"
#include "lu/lubas.h"
#include "lu/ludat.h"
#include "lu/lugslv.h"

namespace {

// Solves in three stages: the L columns in lorder, the row etas left by updates, then U from the
// last pivot back to the first. dense runs them on full vectors, while the sparse entry points
// leave L and U to the lugslv kernels and apply the etas through sparseetas. Between the sparse
// stages a list and its marks carry the pattern, and each stage expects the marks in the state the
// one before left. The U order is prepared by lubas_builduorder ahead of each U solve.
int32_t dense(ludat *lu, double *b, double *x, const double *bound) {
  double t0 = ludat_clock(lu);
  SYSENV_ASSERT(lu->env, lu->factormode == 3);
  const int32_t m = lu->nrow;
  for (int32_t i = 0; i < m; i++) {
    const int32_t k = lu->lorder[i];
    const double v = b[k];
    for (int32_t p = lu->lcolbeg[k], e = p + lu->lcollen[k]; p < e; p++) b[lu->subi[p]] += v * lu->uvalc[p];
  }
  // Etas lie downward in the store, so etabeg falls as e grows: with etabeg = {100, 97, 95}, eta 0
  // covers 97 to 99 and eta 1 covers 95 and 96. A later eta may read a row an earlier one changed,
  // so the order matters.
  for (int32_t e = 0; e < lu->lupds; e++) {
    double s = 0.0;
    for (int32_t p = lu->etabeg[e + 1]; p < lu->etabeg[e]; p++) s += lu->uvalr[p] * b[lu->subj[p]];
    b[lu->etarow[e]] += s;
  }
  uint64_t w = (uint64_t)(lu->wsze - lu->lfbeg);
  if (lu->lupds > 0) w += (uint64_t)(lu->etabeg[0] - lu->etabeg[lu->lupds]);
  ludat_charge(lu, LUW_DENSELFW, w, t0);
  lubas_builduorder(__FILE__, __LINE__, lu, 0);
  t0 = ludat_clock(lu);
  int32_t st = LU_OK;
  uint64_t wu = (uint64_t)m;
  for (int32_t i = m - 1; i >= 0; i--) {
    const int32_t r = lu->uorder[i];
    double v = b[r];
    b[r] = 0.0;
    // Going backward, the x values this row needs are already final.
    for (int32_t p = lu->ufirr[r], e = p + lu->uuser[r]; p < e; p++) v -= lu->uvalr[p] * x[lu->subj[p]];
    wu += (uint64_t)lu->uuser[r];
    // The test multiplies instead of dividing, and its negated form also catches a zero diagonal
    // or a NaN. With a diagonal of 2 and a bound of 1000, a |v| of 2000 or more is stored as 0,
    // and the sweep continues with that zero.
    if (bound && !(fabs(lu->udiag[r]) * *bound > fabs(v))) {
      x[lu->q[r]] = 0.0;
      st = LU_BOUND;
    } else {
      x[lu->q[r]] = v / lu->udiag[r];
    }
  }
  ludat_charge(lu, LUW_DENSEUFW, wu, t0);
  return st;
}

// The update etas of the sparse solves on the marked pattern; with drops
// (tol5, tol6) for the dropping solve.
uint64_t sparseetas(ludat *lu, int32_t *nnz, double *x, int32_t *list, int32_t *marks, bool drops) {
  uint64_t w = 0;
  for (int32_t e = 0; e < lu->lupds; e++) {
    // An eta with no marked entry cannot change its row and is skipped.
    const int32_t s = lu->etabeg[e + 1], t = lu->etabeg[e] - 1;
    int32_t p0 = s;
    while (p0 <= t && !marks[lu->subj[p0]]) p0++;
    w += (uint64_t)(p0 - s) / 8 + (uint64_t)(t + 1 - p0) / 4;
    if (p0 > t) continue;
    // x is zero outside the marked pattern, so the unmarked entries of the
    // eta add exact zeros: the rest of the row is summed without a test.
    double sum = 0.0;
    for (int32_t p = p0; p <= t; p++) sum += lu->uvalr[p] * x[lu->subj[p]];
    const int32_t r = lu->etarow[e];
    if (drops) {
      const double nv = x[r] + sum;
      // A result is dropped when it is tiny against the old x[r] or in absolute size. A row
      // already listed stays listed with value 0; an unlisted one is not added.
      if (fabs(nv) <= lu->tol5 * fabs(x[r]) || fabs(nv) <= lu->tol6) {
        x[r] = 0.0;
        continue;
      }
      x[r] = nv;
    } else {
      x[r] += sum;
    }
    // The mark keeps the row from being listed twice and lets later etas see it.
    if (!marks[r]) {
      marks[r] = 1;
      list[(*nnz)++] = r;
    }
  }
  return w;
}

}  // namespace

int32_t lufslv_ftrandense(ludat *lu, double *b, double *x) { return dense(lu, b, x, nullptr); }

int32_t lufslv_ftrandensebound(ludat *lu, double *b, double *x, double bound) { return dense(lu, b, x, &bound); }

int32_t lufslv_ftransparsel(ludat *lu, int32_t *nnz, double *x, int32_t *list, int32_t *marks, int64_t iworklen,
                            int32_t *iwork, int64_t, double *) {
  SYSENV_ASSERT(lu->env, lu->factormode == 3);
  const double t0 = ludat_clock(lu);
  const int32_t m = lu->nrow;
  int64_t sw = 0, nw = 0;
  uint64_t ew = 0;
  bool go = true;
  if (lu->lnz > 0) {
    if (*nnz <= 0) {
      go = false;
    } else {
      SYSENV_ASSERT(lu->env, iworklen >= m);
      const int32_t n0 = *nnz;
      // In place: x is zero off its list, as the kernel's input must be.
      lugslv_movelisted(n0, list, iwork, x, x, marks);
      double st, nt;
      // The kernel uses list as search stack and output, so it reads its input from the copy in
      // iwork and puts the postorder in the next m places. It leaves marks set on the output, as
      // sparseetas needs.
      lugslv_etasolve(lu->env, lu->timing, m, 1, lu->lorder, lu->lnz, 0.0, lu->lcolbeg, lu->lcollen, lu->uvalc,
                      lu->subi, n0, x, iwork, nnz, x, list, marks, &sw, &nw, &st, &nt, m, iwork + m);
      ludat_chargework(lu, LUW_LFWSYM, (uint64_t)sw, st);
      ludat_chargework(lu, LUW_LFWNUM, (uint64_t)nw, nt);
    }
  }
  if (go && *nnz > 0) {
    const double te = ludat_clock(lu);
    ew = sparseetas(lu, nnz, x, list, marks, false);
    ludat_charge(lu, LUW_LFWUPD, ew, te);
  }
  ludat_charge(lu, LUW_SPARSELFW, (uint64_t)(sw + nw) + ew, t0);
  return LU_OK;
}

namespace {
void chargeu(ludat *lu, int64_t sw, int64_t nw, double st, double nt) {
  ludat_chargework(lu, LUW_UFWSYM, (uint64_t)sw, st);
  ludat_chargework(lu, LUW_UFWNUM, (uint64_t)nw, nt);
  ludat_chargework(lu, LUW_SPARSEUFW, (uint64_t)(sw + nw), st + nt);
}
}  // namespace

int32_t lufslv_ftransparseu(ludat *lu, int32_t nnz, double *w, const int32_t *inlist, int32_t *outnnz, double *y,
                            double droptol, int32_t *outlist, int64_t iworklen, int32_t *iwork, int64_t markslen,
                            int32_t *marks) {
  SYSENV_ASSERT(lu->env, lu->factormode == 3);
  SYSENV_ASSERT(lu->env, iworklen >= lu->nrow && markslen >= lu->nrow);
  int64_t sw, nw;
  double st, nt;
  lubas_builduorder(__FILE__, __LINE__, lu, 0);
  // outlist serves as the search stack and y is indexed by columns, so neither may share storage
  // with inlist or w.
  lugslv_usolve(lu->env, lu->timing, lu->nrow, lu->upermlast, lu->upermb, lu->uorder, lu->q, droptol, lu->udiag,
                lu->ufirc, lu->uusec, lu->uvalc, lu->subi, nnz, w, inlist, outnnz, y, outlist, &sw, &nw, &st, &nt,
                iworklen, iwork, markslen, marks);
  chargeu(lu, sw, nw, st, nt);
  return LU_OK;
}

int32_t lufslv_ftransparsedrop(ludat *lu, int32_t nnz, double *x, int32_t *list, int32_t *outnnz, double *y,
                               int32_t *outlist, int64_t iworklen, int32_t *iwork, int64_t markslen, int32_t *marks,
                               int64_t dworklen, double *dwork) {
  SYSENV_ASSERT(lu->env, lu->factormode == 3);
  const double t0 = ludat_clock(lu);
  const int32_t m = lu->nrow;
  int64_t sw = 0, nw = 0;
  uint64_t ew = 0;
  bool go = true;
  if (lu->lnz > 0) {
    if (nnz <= 0) {
      // The U solve below still runs on the empty list and sets *outnnz to 0.
      go = false;
    } else {
      SYSENV_ASSERT(lu->env, iworklen >= m && dworklen >= m);
      lugslv_movelisted(nnz, list, iwork, x, x, nullptr);
      double st, nt;
      const int32_t n0 = nnz;
      lugslv_etasolvedrop(lu->env, lu->timing, m, 1, lu->lorder, lu->lnz, lu->tol5, lu->tol6, lu->lcolbeg,
                          lu->lcollen, lu->uvalc, lu->subi, n0, x, iwork, &nnz, x, list, &sw, &nw, &st, &nt, m,
                          iwork + m, markslen, marks, dworklen, dwork);
      ludat_chargework(lu, LUW_LFWSYM, (uint64_t)sw, st);
      ludat_chargework(lu, LUW_LFWNUM, (uint64_t)nw, nt);
    }
  }
  if (go && nnz > 0) {
    const double te = ludat_clock(lu);
    SYSENV_ASSERT(lu->env, markslen >= lu->ncol);
    // This L kernel leaves marks zero, so they are set just for the etas. Clearing uses the grown
    // nnz and thus covers rows the etas added, since the U search needs zero marks.
    for (int32_t a = 0; a < nnz; a++) marks[list[a]] = 1;
    ew = sparseetas(lu, &nnz, x, list, marks, true);
    for (int32_t a = 0; a < nnz; a++) marks[list[a]] = 0;
    ludat_charge(lu, LUW_LFWUPD, ew, te);
  }
  ludat_charge(lu, LUW_SPARSELFW, (uint64_t)(sw + nw) + ew, t0);
  SYSENV_ASSERT(lu->env, lu->factormode == 3);
  SYSENV_ASSERT(lu->env, iworklen >= m && markslen >= m);
  int64_t usw, unw;
  double ust, unt;
  lubas_builduorder(__FILE__, __LINE__, lu, 0);
  // dwork gathers the subtractions apart from x, so a result can be compared with the value it
  // started from: 1 reduced to 1e-12 is dropped under a tol5 of 1e-9.
  lugslv_usolvedrop(lu->env, lu->timing, m, lu->upermlast, lu->upermb, lu->uorder, lu->q, lu->tol5, lu->tol6,
                    lu->udiag, lu->ufirc, lu->uusec, lu->uvalc, lu->subi, nnz, x, list, outnnz, y, outlist, &usw,
                    &unw, &ust, &unt, iworklen, iwork, markslen, marks, dworklen, dwork);
  chargeu(lu, usw, unw, ust, unt);
  return LU_OK;
}
