// Transposed solves with a complete LU factor.
#include "lu/lubslv.h"

#include <cmath>

#include "cpub/sysenv.h"
#include "lu/lubas.h"
#include "lu/ludat.h"
#include "lu/lugslv.h"

namespace {

// Transposed update etas on the pattern (marks 1 at the listed positions):
// applied when their row is in the pattern and above tol.
uint64_t etasback(ludat *lu, int32_t *nnz, double *y, int32_t *list, int32_t *marks, double tol) {
  uint64_t w = 0;
  // An eta e holds the store positions etabeg[e + 1] up to etabeg[e], so begins fall as etas are
  // added. Transposing the product reverses it, hence the walk from the last eta to the first.
  for (int32_t e = lu->lupds - 1; e >= 0; e--) {
    const int32_t r = lu->etarow[e];
    if (!marks[r] || !(fabs(y[r]) > tol)) continue;
    // Work is charged at a quarter of the eta length, rounded down: an eta of 10 entries adds 2,
    // one of 3 adds nothing.
    w += (uint64_t)(lu->etabeg[e] - lu->etabeg[e + 1]) / 4;
    for (int32_t p = lu->etabeg[e + 1]; p < lu->etabeg[e]; p++) {
      const int32_t j = lu->subj[p];
      y[j] += lu->uvalr[p] * y[r];
      // Fill must be listed and marked at once, because the older etas still to come test the mark
      // of their row. The addition above relies on y being zero at unlisted positions.
      if (!marks[j]) {
        marks[j] = 1;
        list[(*nnz)++] = j;
      }
    }
  }
  return w;
}

// How the marks come to and leave the etas and L': Clear, zero on entry and
// on return; Marked, 1 at the listed positions on entry and at the result on
// return; MarkOut, zero on entry and 1 at the result on return, L' run as
// for Clear.
enum class Lmarks { Clear, Marked, MarkOut };

// Etas and L' shared by btransparsel, btransparseltol and btransparsetol.
void lstage(ludat *lu, int32_t *nnz, double *y, int32_t *list, int32_t *iwork, int32_t *marks, double *,
            double tol, Lmarks mode, uint64_t ew0) {
  const double t0 = ludat_clock(lu);
  const int32_t m = lu->nrow;
  const bool marked = mode != Lmarks::Clear;
  uint64_t ew = ew0;
  int64_t sw = 0, nw = 0;
  if (*nnz > 0) {
    // The etas need the pattern marked; for MarkOut those marks stay on for
    // the result when L' does not run.
    if (mode == Lmarks::MarkOut)
      for (int32_t a = 0; a < *nnz; a++) marks[list[a]] = 1;
    if (lu->lupds > 0) {
      if (!marked)
        for (int32_t a = 0; a < *nnz; a++) marks[list[a]] = 1;
      ew += etasback(lu, nnz, y, list, marks, tol);
      // The count is read again here, since the etas may have appended fill. Clearing just the
      // original entries would leave marks behind and break the zero-on-return rule of Clear.
      if (!marked)
        for (int32_t a = 0; a < *nnz; a++) marks[list[a]] = 0;
    }
    ludat_charge(lu, LUW_LBWUPD, ew, t0);
    const bool runl = mode == Lmarks::Marked ? lu->nzl > 0 : lu->lnz > 0;
    if (runl) {
      const int32_t n0 = *nnz;
      // The solve writes its result pattern to list, so the input pattern is first moved to the
      // front of iwork. The solve gets the second stretch, from iwork + m, as its own space, which
      // is why iwork spans 2 * nrow entries.
      lugslv_movelisted(n0, list, iwork, y, y, marked ? marks : nullptr);
      double st, nt;
      if (marked) {
        lugslv_etasolve(lu->env, lu->timing, m, 0, lu->lorder, lu->lnz, tol, lu->lrowbeg, lu->lrowlen, lu->uvalr,
                        lu->subj, n0, y, iwork, nnz, y, list, marks, &sw, &nw, &st, &nt, m, iwork + m);
      } else {
        lugslv_etasolveclr(lu->env, lu->timing, m, 0, lu->lorder, lu->lnz, tol, lu->lrowbeg, lu->lrowlen, lu->uvalr,
                           lu->subj, n0, y, iwork, nnz, y, list, &sw, &nw, &st, &nt, m, iwork + m, m, marks);
      }
      ludat_chargework(lu, LUW_LBWSYM, (uint64_t)sw, st);
      ludat_chargework(lu, LUW_LBWNUM, (uint64_t)nw, nt);
    }
  }
  // The whole stage is charged here once more as the sum of its parts, on top of the separate
  // update, symbolic and numeric slots. An empty input charges just ew0.
  ludat_charge(lu, LUW_SPARSELBW, ew + (uint64_t)(sw + nw), t0);
}

void utstage(ludat *lu, int32_t nnz, double *c, const int32_t *inlist, int32_t *outnnz, double *y, double droptol,
             int32_t *outlist, int32_t *iwork, int32_t *marks, int32_t *reachcount, int32_t *reach) {
  int64_t sw, nw;
  double st, nt;
  // The caller's wish for the reach picks the solver. The reach variant takes the reach array in
  // place of the U order links upermfirst and upermf; c, y, the tolerance and the store are passed
  // alike to both.
  if (reach)
    lugslv_utsolvereach(lu->env, lu->timing, lu->nrow, lu->invq, droptol, lu->udiag, lu->ufirr, lu->uuser, lu->uvalr,
                        lu->subj, nnz, c, inlist, outnnz, y, outlist, &sw, &nw, &st, &nt, iwork, marks, reachcount,
                        lu->nrow, reach);
  else
    lugslv_utsolve(lu->env, lu->timing, lu->nrow, lu->upermfirst, lu->upermf, lu->invq, droptol, lu->udiag,
                   lu->ufirr, lu->uuser, lu->uvalr, lu->subj, nnz, c, inlist, outnnz, y, outlist, &sw, &nw, &st, &nt,
                   lu->nrow, iwork, lu->nrow, marks);
  ludat_chargework(lu, LUW_UBWSYM, (uint64_t)sw, st);
  ludat_chargework(lu, LUW_UBWNUM, (uint64_t)nw, nt);
  ludat_chargework(lu, LUW_SPARSEUBW, (uint64_t)(sw + nw), st + nt);
}

}  // namespace

int32_t lubslv_btrandense(ludat *lu, double *c, double *y) {
  double t0 = ludat_clock(lu);
  SYSENV_ASSERT(lu->env, lu->factormode == 3);
  // The loop below needs the U rows as an array in pivot order. With force 0 the list is rebuilt
  // only when it is stale.
  lubas_builduorder(__FILE__, __LINE__, lu, 0);
  const int32_t m = lu->nrow;
  uint64_t w = (uint64_t)lu->nzu + (uint64_t)m;
  // By the time row r is reached, the earlier rows have subtracted their share from c[j], so one
  // division finishes y[r]. With rows (2, 1) and (0, 4) and c = (2, 9): y0 = 2 / 2 = 1, c1 = 9 - 1
  // = 8, y1 = 8 / 4 = 2.
  for (int32_t i = 0; i < m; i++) {
    const int32_t r = lu->uorder[i], j = lu->q[r];
    const double x = c[j] / lu->udiag[r];
    y[r] = x;
    // Zeroing the entry once it is used is what returns c as all zeros. The row itself holds no
    // pivot entry, as the pivot is kept in udiag.
    c[j] = 0.0;
    for (int32_t p = lu->ufirr[r], e = p + lu->uuser[r]; p < e; p++) c[lu->subj[p]] -= x * lu->uvalr[p];
  }
  ludat_charge(lu, LUW_DENSEUBW, w, t0);
  t0 = ludat_clock(lu);
  uint64_t lw = 0;
  // The etas must follow U' and precede L', newest first. Unlike the sparse path there is no
  // pattern or tolerance test here.
  for (int32_t e = lu->lupds - 1; e >= 0; e--) {
    const double v = y[lu->etarow[e]];
    for (int32_t p = lu->etabeg[e + 1]; p < lu->etabeg[e]; p++) y[lu->subj[p]] += lu->uvalr[p] * v;
  }
  if (lu->lupds > 0) lw += (uint64_t)(lu->etabeg[0] - lu->etabeg[lu->lupds]);
  // L' runs against lorder, so y[k] is final when its row is pushed into the other positions.
  // Going forward would spread values that later steps still change.
  for (int32_t i = m - 1; i >= 0; i--) {
    const int32_t k = lu->lorder[i];
    const double v = y[k];
    for (int32_t p = lu->lrowbeg[k], e = p + lu->lrowlen[k]; p < e; p++) y[lu->subj[p]] += v * lu->uvalr[p];
  }
  // L fills the store from lfbeg to its end, so this difference is its entry count, added to the
  // eta entries counted above.
  lw += (uint64_t)(lu->wsze - lu->lfbeg);
  ludat_charge(lu, LUW_DENSELBW, lw, t0);
  return LU_OK;
}

int32_t lubslv_btransparsel(ludat *lu, int32_t *nnz, double *y, int32_t *list, int64_t iworklen, int32_t *iwork,
                            int64_t markslen, int32_t *marks, int64_t dworklen, double *dwork) {
  SYSENV_ASSERT(lu->env, lu->factormode == 3);
  sysenv_checkspace(lu->env, __FILE__, __LINE__, (uint64_t)lu->ncol, (uint64_t)(markslen > 0 ? markslen : 0));
  // The workspaces are needed only if L' has something to do; an empty input or an L without
  // entries passes with shorter ones.
  if (*nnz > 0 && lu->lnz > 0)
    SYSENV_ASSERT(lu->env, iworklen >= lu->nrow && markslen >= lu->nrow && dworklen >= lu->nrow);
  lstage(lu, nnz, y, list, iwork, marks, dwork, lu->tol6, Lmarks::Clear, 0);
  return LU_OK;
}

int32_t lubslv_btransparseltol(ludat *lu, int32_t *nnz, double *y, int32_t *list, int32_t *marks, int64_t iworklen,
                               double droptol, int32_t *iwork, int64_t dworklen, double *dwork) {
  SYSENV_ASSERT(lu->env, lu->factormode == 3);
  SYSENV_ASSERT(lu->env, iworklen >= lu->nrow && dworklen >= lu->nrow);
  // The starting work stands for walking the eta list itself, a quarter per eta rounded down: 10
  // etas give 2, even if none of them applies.
  lstage(lu, nnz, y, list, iwork, marks, dwork, droptol, Lmarks::Marked, (uint64_t)lu->lupds / 4);
  return LU_OK;
}

namespace {

void btrantol(ludat *lu, int32_t nnz, double *c, const int32_t *inlist, int32_t *outnnz, double *y, double droptol,
              int32_t *outlist, int32_t *marks, int64_t iworklen, int32_t *iwork, int64_t dworklen, double *dwork,
              int32_t *reachcount, int32_t *reach) {
  SYSENV_ASSERT(lu->env, lu->factormode == 3);
  SYSENV_ASSERT(lu->env, iworklen >= lu->nrow);
  // The caller's droptol acts in the U' stage only; the etas and L' below use tol6. The U' stage
  // has to hand back zero marks, because MarkOut expects them so on entry.
  utstage(lu, nnz, c, inlist, outnnz, y, droptol, outlist, iwork, marks, reachcount, reach);
  // The L' stage as btransparsel runs it, marking its result as it goes.
  sysenv_checkspace(lu->env, __FILE__, __LINE__, (uint64_t)lu->ncol, (uint64_t)lu->nrow);
  // This can be tested only now, since outnnz is a result of the U' stage.
  if (*outnnz > 0 && lu->lnz > 0) SYSENV_ASSERT(lu->env, iworklen >= lu->nrow && dworklen >= lu->nrow);
  lstage(lu, outnnz, y, outlist, iwork, marks, dwork, lu->tol6, Lmarks::MarkOut, 0);
}

}  // namespace

// The second tolerance is unnamed and has no effect on the result.
int32_t lubslv_btransparsetol(ludat *lu, int32_t nnz, double *c, const int32_t *inlist, int32_t *outnnz, double *y,
                              double droptol, double, int32_t *outlist, int32_t *marks, int64_t iworklen,
                              int32_t *iwork, int64_t dworklen, double *dwork) {
  btrantol(lu, nnz, c, inlist, outnnz, y, droptol, outlist, marks, iworklen, iwork, dworklen, dwork, nullptr,
           nullptr);
  return LU_OK;
}

int32_t lubslv_btransparsetolreach(ludat *lu, int32_t nnz, double *c, const int32_t *inlist, int32_t *outnnz,
                                   double *y, double droptol, int32_t *outlist, int32_t *marks, int64_t iworklen,
                                   int32_t *iwork, int64_t dworklen, double *dwork, int32_t *reachcount,
                                   int64_t reachlen, int32_t *reach) {
  // The reach can hold as many as nrow rows, so its length is tested before the solve writes to
  // it.
  SYSENV_ASSERT(lu->env, reachlen >= lu->nrow);
  btrantol(lu, nnz, c, inlist, outnnz, y, droptol, outlist, marks, iworklen, iwork, dworklen, dwork, reachcount,
           reach);
  return LU_OK;
}

int32_t lubslv_btransparse(ludat *lu, int32_t nnz, double *c, const int32_t *inlist, int32_t *outnnz, double *y,
                           int32_t *outlist, int64_t iworklen, int32_t *iwork, int64_t markslen, int32_t *marks,
                           int64_t dworklen, double *dwork) {
  SYSENV_ASSERT(lu->env, lu->factormode == 3);
  SYSENV_ASSERT(lu->env, iworklen >= lu->nrow && markslen >= lu->nrow);
  utstage(lu, nnz, c, inlist, outnnz, y, 0.0, outlist, iwork, marks, nullptr, nullptr);
  // The second half runs in Clear mode on the U' output in place, which is how the marks end up
  // zero here, where btransparsetol leaves them set.
  lubslv_btransparsel(lu, outnnz, y, outlist, iworklen, iwork, markslen, marks, dworklen, dwork);
  return LU_OK;
}

int32_t lubslv_btranunitu(ludat *lu, int32_t j, int32_t *reachcount, int32_t *reach, int32_t *outnnz, double *y,
                          int32_t *outlist, int64_t reachlen, int32_t *stack, int64_t stacklen, int32_t *marks,
                          int64_t markslen, double *dwork) {
  double t0 = ludat_clock(lu);
  const int32_t m = lu->nrow;
  SYSENV_ASSERT(lu->env, lu->ncol == m && reachlen >= m && stacklen >= m && stacklen >= lu->ncol && markslen >= m);
  // The search starts at the row whose pivot lies in column j, the one row the unit vector touches
  // directly.
  const int32_t r0 = lu->invq[j];
  // Finished rows are written from the end of reach downward. A row finishes after the rows it
  // leads to, so reading upward from c gives an order in which a row comes before those it
  // updates.
  int32_t c = m, top = 0;
  int64_t sw = 0;
  marks[r0] = 1;
  stack[top++] = r0;
  while (top > 0) {
    const int32_t t = stack[top - 1];
    const int32_t b = lu->ufirr[t], len = lu->uuser[t];
    // A mark is 0 for an unseen row, otherwise one more than the offset at which its scan resumes.
    // A new row has mark 1 and starts at offset 0.
    int32_t off = marks[t] - 1;
    int32_t s = -1;
    for (; off < len; off++) {
      const int32_t cand = lu->invq[lu->subj[b + off]];
      if (!marks[cand]) {
        s = cand;
        break;
      }
    }
    if (s >= 0) {
      // The scan resumes at this same entry, finds its row marked by then and moves on. With off =
      // 2 the mark is 3, and the next visit starts at 3 - 1 = 2.
      marks[t] = off + 1;
      marks[s] = 1;
      // A row without entries leads nowhere, so it is finished at once and never goes on the
      // stack.
      if (lu->uuser[s] > 0) {
        stack[top++] = s;
      } else {
        reach[--c] = s;
      }
    } else {
      marks[t] = len + 1;
      reach[--c] = t;
      top--;
      sw += len;
    }
  }
  const int32_t cnt = m - c;
  // The list slides to the front. Source positions are never below the target ones, so the upward
  // copy is sound when they overlap. Marks return to zero in the same pass.
  for (int32_t a = 0; a < cnt; a++) {
    reach[a] = reach[c + a];
    marks[reach[a]] = 0;
  }
  // The start row is the last to finish and therefore first in the solve order.
  SYSENV_ASSERT(lu->env, reach[0] == r0);
  *reachcount = cnt;
  double tsym = lu->timing ? sysenv_walltime(lu->env, nullptr) - t0 : 0.0;
  ludat_chargework(lu, LUW_UBWSYM, (uint64_t)sw, tsym);
  ludat_chargework(lu, LUW_SPARSEUBW, (uint64_t)sw, tsym);
  // A caller that passes no outnnz wants the reach alone; y, outlist and dwork are then left
  // untouched.
  if (!outnnz) return LU_OK;
  t0 = ludat_clock(lu);
  dwork[j] = 1.0;
  int32_t out = 0;
  uint64_t nw = 0;
  for (int32_t a = 0; a < cnt; a++) {
    const int32_t r = reach[a], qc = lu->q[r];
    const double v = dwork[qc];
    // The columns that receive updates belong to reached rows, so clearing at each reached row
    // restores dwork to zero, for dropped values too.
    dwork[qc] = 0.0;
    // The test compares the quotient with 1e-14 without dividing. For a pivot of 2, a v of 1e-14
    // is below 2e-14 and is dropped: no output entry, no update, and y[r] is not written.
    if (fabs(v) > fabs(lu->udiag[r]) * 1e-14) {
      outlist[out++] = r;
      const double x = v / lu->udiag[r];
      y[r] = x;
      nw += (uint64_t)lu->uuser[r];
      for (int32_t p = lu->ufirr[r], e = p + lu->uuser[r]; p < e; p++) dwork[lu->subj[p]] -= lu->uvalr[p] * x;
    }
  }
  *outnnz = out;
  const double tn = lu->timing ? sysenv_walltime(lu->env, nullptr) - t0 : 0.0;
  ludat_chargework(lu, LUW_UBWNUM, nw, tn);
  if (lu->timing) ludat_addduration(lu, LUW_SPARSEUBW, tn);
  return LU_OK;
}
