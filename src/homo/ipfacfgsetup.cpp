// First-generation set-up (slot 0): the product patterns A X of W, V and U,
// the protected columns of the pairs, the row index of the constraint blocks,
// the analysis and the work vectors.
#include <initializer_list>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "homo/ipfac.h"
#include "homo/ipfacfg.h"
#include "math/mosm.h"
#include "math/spm32.h"

int32_t ipfac_prodpattern(sysenv *sys, int32_t m, int32_t k, const spm32 *X, const int32_t *skip, const spmat *acol,
                          const void *, int64_t *nnz, int32_t **collen, int64_t **colbeg, int32_t **colsub,
                          int32_t **rowlen, int64_t **rowbeg, int32_t **rowsub) {
  *nnz = 0;
  *collen = *colsub = *rowlen = *rowsub = nullptr;
  *colbeg = *rowbeg = nullptr;
  if (k <= 0) return 0;
  SYSENV_ASSERT(sys, spmat_getvlen(acol) == m);
  ipfac_aw p{};
  p.colcnt = SYSENV_ALLOC(sys, int32_t, k);
  p.colbeg = SYSENV_ALLOC(sys, int64_t, k);
  int32_t st = (!p.colcnt || !p.colbeg) ? 1 : 0;
  // Count, then list the rows reached by each column in order of discovery.
  if (st == 0) st = ipfac_awpattern(sys, m, k, X, acol, nullptr, skip, p.colcnt, p.colbeg, nullptr);
  if (st == 0) {
    for (int32_t c = 0; c < k; c++) p.total += p.colcnt[c];
    p.colrow = SYSENV_ALLOC(sys, int32_t, p.total);
    p.rowcnt = SYSENV_ALLOC(sys, int32_t, m);
    p.rowbeg = SYSENV_ALLOC(sys, int64_t, m);
    p.rowcol = SYSENV_ALLOC(sys, int32_t, p.total);
    if ((p.total > 0 && (!p.colrow || !p.rowcol)) || (m > 0 && (!p.rowcnt || !p.rowbeg))) st = 1;
  }
  if (st == 0) st = ipfac_awpattern(sys, m, k, X, acol, nullptr, skip, p.colcnt, p.colbeg, p.colrow);
  if (st == 0) {
    ipfac_awrows(m, k, &p, nullptr);  // both sides ascending
    *nnz = p.total;
    *collen = p.colcnt, *colbeg = p.colbeg, *colsub = p.colrow;
    *rowlen = p.rowcnt, *rowbeg = p.rowbeg, *rowsub = p.rowcol;
    return 0;
  }
  SYSENV_FREE(sys, p.colcnt);
  SYSENV_FREE(sys, p.colbeg);
  SYSENV_FREE(sys, p.colrow);
  SYSENV_FREE(sys, p.rowcnt);
  SYSENV_FREE(sys, p.rowbeg);
  SYSENV_FREE(sys, p.rowcol);
  return st;
}

int32_t ipfac_fg_setup(ipfac *F, const int32_t *colfilter, const int32_t *grpkey, void *, spm32 *W, spm32 *V,
                       spm32 *U, spmat *acol, spmat *arow, mosm *B, mosm *C) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, n = F->numcol, nw = F->numwgroup, e = F->numwpair, c = F->numbarvar;
  // The analysis hands the ordering to a sparse LDL object, which runs on the
  // object's thread pool: without one nothing is done.
  if (!F->pool) return IPFAC_FG_NOPOOL;
  // A repeated set-up replaces every structure of the previous one. It also
  // forgets the previous dense flags of A W: a flag left set would empty
  // that column's product pattern, and the column would then be missing
  // from the normal matrix whenever the new analysis does not make it dense.
  if (F->ldl || F->work || F->awcollen) {
    for (int32_t k = 0; k < nw; k++) F->wdense[k] = 0;
  }
  ipfac_fgfree(F);
  double t67 = 0.0;
  ipfac_timerstart(F, &t67);
  int32_t st = ipfac_report(F, 0);
  SYSENV_ASSERT(sys, colfilter == nullptr);
  int32_t *colmark = SYSENV_ALLOC(sys, int32_t, n);
  int32_t *dupmap = SYSENV_ALLOC(sys, int32_t, n);
  int64_t *rowbeg = nullptr, *ent1 = nullptr, *ent2 = nullptr;
  int32_t *rowcnt = nullptr, *entblk = nullptr;
  if (n > 0 && (!colmark || !dupmap)) {
    if (st == 0) st = 1;
  } else if (st == 0) {
    st = ipfac_samepattern(F, acol, dupmap);
  }
  if (st == 0)
    st = ipfac_prodpattern(sys, m, nw, W, F->wdense, acol, nullptr, &F->awnnz, &F->awcollen, &F->awcolbeg,
                           &F->awcolsub, &F->awrowlen, &F->awrowbeg, &F->awrowsub);
  if (st == 0)
    st = ipfac_prodpattern(sys, m, e, V, nullptr, acol, nullptr, &F->avnnz, &F->avcollen, &F->avcolbeg,
                           &F->avcolsub, &F->avrowlen, &F->avrowbeg, &F->avrowsub);
  if (st == 0)
    st = ipfac_prodpattern(sys, m, e, U, nullptr, acol, nullptr, &F->aunnz, &F->aucollen, &F->aucolbeg,
                           &F->aucolsub, &F->aurowlen, &F->aurowbeg, &F->aurowsub);
  if (st == 0) {
    // Protected columns: the variables of a pair whose V and U sides both
    // reach rows of A.
    for (int32_t j = 0; j < n; j++) colmark[j] = 0;
    if (e > 0) {
      int32_t *mark = SYSENV_CALLOC(sys, int32_t, m);
      int32_t *list = SYSENV_ALLOC(sys, int32_t, m);
      if (m > 0 && (!mark || !list)) {
        st = 1;
      } else {
        auto reaches = [&](const spm32 *X, int32_t k) {
          int32_t cnt = 0;
          for (int32_t t = 0; t < X->nzs[k]; t++) {
            const int32_t j = X->sub[X->start[k] + t];
            for (int64_t p = acol->beg[j]; p < acol->end[j]; p++)
              if (!mark[acol->sub[p]]) mark[acol->sub[p]] = 1, list[cnt++] = acol->sub[p];
          }
          for (int32_t t = 0; t < cnt; t++) mark[list[t]] = 0;
          return cnt;
        };
        for (int32_t k = 0; k < e; k++)
          if (reaches(V, k) > 0 && reaches(U, k) > 0) {
            for (const spm32 *X : {V, U})
              for (int32_t t = 0; t < X->nzs[k]; t++) colmark[X->sub[X->start[k] + t]] = 2;
          }
      }
      SYSENV_FREE(sys, mark);
      SYSENV_FREE(sys, list);
    }
  }
  if (st == 0 && c > 0) {
    int64_t tri = 0;
    for (int32_t b = 0; b < c; b++) {
      const int64_t d = mosm_getcoldim(B, b);
      tri += d * (d + 1) / 2;
    }
    F->barvartrilen = tri;
    const int64_t ne = mosm_getnumentry(B);
    rowbeg = SYSENV_ALLOC(sys, int64_t, m);
    rowcnt = SYSENV_CALLOC(sys, int32_t, m);
    entblk = SYSENV_ALLOC(sys, int32_t, ne);
    ent1 = SYSENV_ALLOC(sys, int64_t, ne);
    ent2 = SYSENV_ALLOC(sys, int64_t, ne);
    if ((m > 0 && (!rowbeg || !rowcnt)) || (ne > 0 && (!entblk || !ent1 || !ent2)))
      st = 1;
    else
      mosm_rowindex(B, rowbeg, rowcnt, entblk, ent1, ent2);
  }
  if (st == 0) {
    F->workused = 0;
    F->fgworksize = 24 * (int64_t)F->numtasks;
    F->work = SYSENV_CALLOC(sys, int64_t, F->fgworksize);
    if (F->fgworksize > 0 && !F->work) st = 1;
  }
  if (st == 0)
    st = ipfac_fg_analyze(F, colfilter, grpkey, W, V, U, dupmap, colmark, C, acol, arow, B, rowbeg, rowcnt, entblk,
                          ent1, ent2);
  SYSENV_FREE(sys, rowbeg);
  SYSENV_FREE(sys, rowcnt);
  SYSENV_FREE(sys, entblk);
  SYSENV_FREE(sys, ent1);
  SYSENV_FREE(sys, ent2);
  SYSENV_FREE(sys, colmark);
  SYSENV_FREE(sys, dupmap);
  if (st == 0) {
    // The work sizes slot 1 reports: the integer pool of slot 3 (its own
    // work, the capacitance step's marks and positions per task, the BV
    // step's), and its double buffer (its work, the capacitance step's
    // blocks and scratch per task, the BV step's, the dense matrix, the tau
    // border's and the semidefinite step's slices) or a solve's worklen.
    const int64_t t = F->numtasks, nd = F->numdense, mm = m;
    F->gen1blocks = 0;
    F->gen1f1 = F->iworksize + 3 * mm * t + F->denseiwork * t + F->barvarnnz + 64;
    const int64_t f2 = F->dworksize + 3 * F->densenz + (F->rowclassblk * nd + 8) * t + F->rowclasswork * t +
                       F->densedwork * t + nd * nd + 4 * mm + F->barvarwork + 4096;
    F->gen1f2 = f2 > F->worklen + 1 ? f2 : F->worklen + 1;
  }
  if (st == 0) {
    const int64_t len = (int64_t)m + F->numdense;
    F->dwork1 = T->callocdbl(T, __FILE__, __LINE__, len);
    F->dwork2 = T->callocdbl(T, __FILE__, __LINE__, len);
    if (len > 0 && (!F->dwork1 || !F->dwork2)) st = 1;
  }
  ipfac_timercount(F, 67, &t67);
  const int32_t answer = ipfac_report(F, 1);
  return st == 0 ? answer : st;
}
