// Block-triangular basis ordering.
#include "pivot/basord.h"

#include <cstdio>

#include "cpub/ivector.h"
#include "cpub/sysenv.h"
#include "order/blkord.h"
#include "pivot/pivlpext.h"

namespace {

// Shrinks a square basis to a leading block by moving rows it can do without to the end of perm
// and returning how many there are. basord puts each slack record on its own row, sends the slacks
// outside rset to the end, has blkord separate a block among the other structural records and
// moves that block behind the rest. Records also change rows on the way, so marks follow records,
// and rset is rewritten to the rows that finally carry the marked ones. The two triangle variants
// share one routine, in which recs hides the form of the records.
bool isslack(const purifhead &h) { return h.kind == PURIF_CON || h.kind == PURIF_ART; }

void swappos(int32_t a, int32_t b, int32_t *perm, int32_t *inew) {
  ivector_swapint(a, b, perm);
  inew[perm[a]] = a;
  inew[perm[b]] = b;
}

// Records of either kind: purifhead per row, or a basis list per row.
struct recs {
  purifhead *head;
  int32_t *list;
  int32_t m;
  // In list form m separates the two kinds: with m = 5, entry 3 is a slack and entry 7 is column
  // 2.
  bool slack(int32_t r) const { return head ? isslack(head[r]) : list[r] < m; }
  int32_t column(int32_t r) const { return head ? head[r].index : list[r] - m; }
  void swap(int32_t a, int32_t b) const {
    if (head)
      pivlpext_swaphead(a, b, head);
    else
      ivector_swapint(a, b, list);
  }
};

// Returns the size r of the triangular block, whose rows end in the last r positions. Rows of rset
// with a slack record are no candidates: each one below the boundary is swapped to just under it
// and the boundary shrinks past it. The others become the column and row pairs for
// blkord_trianglepart.
int32_t triangle(sysenv *env, int32_t nrow, int32_t nrowc, int32_t boundary, int32_t *inew, int32_t *perm,
                 int32_t csze, const int32_t *rset, const spmat *acol, const recs &rec, int64_t iwsize,
                 int32_t *iwork, bool listform) {
  if (iwsize < 7 * (int64_t)nrowc) sysenv_fatalerror(env, __FILE__, __LINE__, "Work space");
  if (nrowc < csze) sysenv_fatalerror(env, __FILE__, __LINE__, "norwc<csze");
  int32_t *cols = iwork, *rows = iwork + nrowc, *work = iwork + 2 * (int64_t)nrowc;
  int32_t i = boundary, npairs = 0;
  for (int32_t a = 0; a < csze; a++) {
    const int32_t c = rset[a];
    if (inew[c] > nrowc) {
      if (!listform) {
        printf("\nnorw=%d  i=%d  inew[i]=%d  nrowc=%d", nrow, c, inew[c], nrowc);
        fflush(stdout);
        sysenv_fatalerror(env, __FILE__, __LINE__, "inew[i]>nrowc");
      }
      sysenv_assert(env, __FILE__, __LINE__, 0);
    }
    if (rec.slack(c)) {
      if (inew[c] < i) swappos(inew[c], --i, perm, inew);
    } else {
      cols[npairs] = rec.column(c);
      rows[npairs++] = c;
    }
  }
  // The check on iwsize leaves at least 5 nrowc ints behind the two pair lists, so the minimum
  // comes out as 4 nrowc.
  const int64_t supply = 4 * (int64_t)nrowc < iwsize - 2 * (int64_t)nrowc ? 4 * (int64_t)nrowc
                                                                          : iwsize - 2 * (int64_t)nrowc;
  int32_t maxtran = 0;
  const int32_t r = blkord_trianglepart(env, acol, i, perm, inew, npairs, cols, rows, &maxtran, supply, work);
  if (r > npairs) sysenv_fatalerror(env, __FILE__, __LINE__, "blksze>cszei");
  int32_t *mark = work;
  for (int32_t p = 0; p < nrowc; p++) mark[p] = 0;
  for (int32_t a = 0; a < r; a++) mark[inew[rows[a]]] = 1;
  int32_t l = 0, k = nrowc;
  // Partitions the records, not the rows: marks 0 1 0 1 become 1 1 0 0, and the first r rows then
  // carry the block's columns.
  while (l < k) {
    if (mark[l]) {
      l++;
    } else {
      k--;
      rec.swap(perm[k], perm[l]);
      ivector_swapint(k, l, mark);
    }
  }
  // When r exceeds half of nrowc some pairs are swapped twice, which does no harm because both
  // rows belong to the block.
  for (int32_t d = 0; d < r; d++) swappos(d, nrowc - 1 - d, perm, inew);
  return r;
}

}  // namespace

int32_t basord(sysenv *env, int32_t ncol, int32_t nrowc, int32_t *inew, int32_t *perm, int32_t rsze, int32_t *rset,
               const spmat *arow, const spmat *acol, purifhead *basrec, int64_t iwsize, int32_t *iwork,
               int64_t lsize, int32_t *lwork) {
  if (iwsize < 6 * (int64_t)nrowc) sysenv_fatalerror(env, __FILE__, __LINE__, "Work space(integer)");
  if (lsize < ncol) sysenv_fatalerror(env, __FILE__, __LINE__, "Work space");
  int32_t *unfin = iwork;
  ivector_zeroi32(nrowc, unfin);
  for (int32_t a = 0; a < rsze; a++) {
    const int32_t r = rset[a];
    if (inew[r] >= nrowc) sysenv_fatalerror(env, __FILE__, __LINE__, "rset inew[rset[k]]>=nrowc ");
    unfin[inew[r]] = 1;
  }
  // Every slack record to its own row.
  for (int32_t p = 0; p < nrowc; p++) {
    const int32_t d = perm[p];
    int32_t e = basrec[d].index;
    // Each exchange settles slack e on row e, so the loop ends as long as no two slacks name the
    // same row. If row 2 holds slack 5, row 5 slack 7 and row 7 a column, two exchanges leave the
    // column on row 2. The mark in unfin travels with the record.
    while (isslack(basrec[d]) && e != d) {
      pivlpext_swaphead(d, e, basrec);
      ivector_swapint(inew[d], inew[e], unfin);
      e = basrec[d].index;
    }
  }
  // Free slacks to the end.
  int32_t n = nrowc;
  // p stays put after a swap because the row brought in from position n has not been examined yet.
  for (int32_t p = 0; p < n;) {
    const int32_t d = perm[p];
    if (unfin[p] == 0 && isslack(basrec[d])) {
      if (basrec[d].index != d) sysenv_fatalerror(env, __FILE__, __LINE__, "i!=j");
      n--;
      swappos(p, n, perm, inew);
      ivector_swapint(p, n, unfin);
      if (unfin[n] != 0) sysenv_fatalerror(env, __FILE__, __LINE__, "unfin[nrowc]");
    } else {
      p++;
    }
  }
  // The structural rows outside rset: rows over unfin, columns after it.
  int32_t *rows = iwork, *cols = iwork + nrowc;
  int32_t c = 0;
  // rows overwrites unfin during this scan. That works because c never exceeds p, so unfin[p] is
  // read before its slot is reused.
  for (int32_t p = 0; p < n; p++) {
    const int32_t d = perm[p];
    if (unfin[p] == 0 && basrec[d].kind == PURIF_VAR) {
      cols[c] = basrec[d].index;
      rows[c++] = d;
    }
  }
  int32_t *work = iwork + 2 * (int64_t)nrowc;
  const int32_t t = blkord_rowtrianglepart(env, ncol, arow, acol, n, perm, inew, c, cols, rows,
                                           iwsize - 2 * (int64_t)nrowc, work, lsize, lwork);
  int32_t *jsta = work;
  ivector_zeroi32(n, jsta);
  for (int32_t q = 0; q < c; q++) {
    const int32_t row = rows[q];
    if (basrec[row].kind != PURIF_VAR) sysenv_fatalerror(env, __FILE__, __LINE__, q < t ? "cmark" : "1. cmark");
    if (basrec[row].index != cols[q]) sysenv_fatalerror(env, __FILE__, __LINE__, "%s", q < t ? "" : "2. cmark");
    // 2 marks a record of the block and 1 another structural record outside rset; 0 remains for
    // the records that were marked in unfin.
    jsta[inew[row]] = q < t ? 2 : 1;
  }
  int32_t l = 0, k = n;
  while (l < k) {
    if (jsta[l] == 2) {
      l++;
    } else {
      k--;
      pivlpext_swaphead(perm[k], perm[l], basrec);
      ivector_swapint(k, l, jsta);
    }
  }
  if (k != t) sysenv_fatalerror(env, __FILE__, __LINE__, "t!=blksze");
  int32_t cnt = 0;
  // A row listed twice in rset was marked only once, so cnt then falls short of rsze and the next
  // check stops the process.
  for (int32_t p = t; p < n; p++)
    if (jsta[p] == 0) rset[cnt++] = perm[p];
  if (cnt != rsze) sysenv_fatalerror(env, __FILE__, __LINE__, "last t!=rsze");
  int32_t m = n;
  for (int32_t d = 0; d < t; d++) {
    if (jsta[d] != 2) sysenv_fatalerror(env, __FILE__, __LINE__, "jsta[k]!=2");
    m--;
    swappos(d, m, perm, inew);
  }
  // Counts free slacks and block together: with nrowc = 10, three free slacks and t = 2, n is 7, m
  // is 5 and the result is 5.
  return nrowc - m;
}

int32_t basord_trianglepairs(sysenv *env, int32_t nrow, int32_t nrowc, int32_t boundary, int32_t *inew, int32_t *perm,
                             int32_t csze, int32_t *rset, const spmat *acol, purifhead *basrec, int64_t iwsize,
                             int32_t *iwork) {
  return triangle(env, nrow, nrowc, boundary, inew, perm, csze, rset, acol, recs{basrec, nullptr, 0}, iwsize, iwork,
                  false);
}

int32_t basord_trianglelist(sysenv *env, int32_t m, int32_t nrowc, int32_t boundary, int32_t *inew, int32_t *perm,
                            int32_t csze, int32_t *rset, const spmat *acol, int32_t *basis, int64_t iwsize,
                            int32_t *iwork) {
  return triangle(env, m, nrowc, boundary, inew, perm, csze, rset, acol, recs{nullptr, basis, m}, iwsize, iwork,
                  true);
}
