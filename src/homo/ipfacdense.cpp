// The dense part of the interior-point factorization: block structure,
// row lists of the rank-one groups, the set-up of dotA and the Gram product,
// and the work sizes of the semidefinite Schur step.
#include "homo/ipfacdense.h"

#include <cstring>
#include <type_traits>

#include "cpub/bufenv.h"
#include "cpub/ivector.h"
#include "cpub/parallel.h"
#include "cpub/spmat.h"
#include "homo/ipfac.h"
#include "math/mosm.h"
#include "math/spaat.h"
#include "math/spchol.h"
#include "math/spm32.h"
#include "misc/sort.h"
#include "order/symord.h"

namespace {

// Allocation checks: an empty array may come back NULL without failure.
template <typename T>
bool sysalloc(sysenv *sys, T **p, int64_t n, int32_t line) {
  *p = static_cast<T *>(sysenv_calloc(sys, __FILE__, line, (uint64_t)(n > 0 ? n : 0), sizeof(T)));
  return n <= 0 || *p != nullptr;
}
bool mathalloc(mathenv *math, double **p, int64_t n, int32_t line) {
  *p = math->callocdbl(math, __FILE__, line, n > 0 ? n : 0);
  return n <= 0 || *p != nullptr;
}
template <typename T>
T *poolalloc(bufenv *pool, int64_t n, int32_t line) {
  // An empty request is raised to one element, so a null result means failure whatever n is and
  // the callers can test the pointer alone, unlike with the two helpers above.
  return static_cast<T *>(bufenv_alloc(__FILE__, line, pool, (uint64_t)(n > 0 ? n : 1) * sizeof(T)));
}
template <typename T>
void poolfree(bufenv *pool, T **p) {
  // ipfac_setupdense releases iw and lw early and passes them here again at its done label; a
  // pointer that is null by then is skipped.
  if (*p) bufenv_free(__FILE__, __LINE__, pool, p);
}

// Macros, so that the recorded line is that of the allocating statement. The pointer argument must
// be an lvalue, since its address is taken.
#define SYSALLOC(sys, p, n) sysalloc((sys), &(p), (n), __LINE__)
#define MATHALLOC(math, p, n) mathalloc((math), &(p), (n), __LINE__)
#define POOLALLOC(pool, T, n) poolalloc<T>((pool), (n), __LINE__)

int32_t acount(const spmat *A, int32_t j) { return (int32_t)(A->end[j] - A->beg[j]); }
// Reads the column without testing that it has entries, so the caller must know that acount is at
// least 1; the merge step tests the count before it gets here.
double afirst(const spmat *A, int32_t j) { return A->val[A->beg[j]]; }

}  // namespace

// The record starts zeroed: an array that a set-up has not reached is a null pointer, and counts
// not yet written are 0. ipfacdense_destroy can then be handed a record that was filled only in
// part.
ipfacdense *ipfacdense_create(sysenv *sys) { return SYSENV_CALLOC(sys, ipfacdense, 1); }

// Releases by origin: integer arrays through sysenv, doubles and the plan through the math
// environment, the two factor objects through their own calls. The record itself goes last because
// the lists are read out of it. The caller's pointer is cleared, so a second call returns at once.
void ipfacdense_destroy(sysenv *sys, mathenv *math, ipfacdense **pdense) {
  ipfacdense *D = *pdense;
  if (!D) return;
  int32_t *ints[] = {D->blktype,     D->blkncol,     D->blknterm,    D->blknpar,      D->blkndense,
                     D->blkcolbeg,   D->blktermbeg,  D->blkterm,     D->blkcol,       D->blkparbeg,
                     D->parleader,   D->termcnt,     D->termentbeg,  D->entcol,       D->blkwsbeg,
                     D->termorder,   D->termpos,     D->colpos,      D->auxidx1,      D->auxidx2,
                     D->dotaslot,    D->posdota,     D->dotaorder,   D->bcnt,        D->bidx,         D->dotacolcnt,
                     D->dotacolrow,  D->dotarowcnt,  D->dotarowcol,  D->dotablkidx,   D->dotablkdata,
                     D->dotainplace, D->dotaacol,    D->gramchunksize, D->gramremain, D->gramident,
                     D->extorder,    D->extpos};
  for (int32_t *p : ints) sysenv_free(sys, __FILE__, __LINE__, p);
  int64_t *longs[] = {D->bbeg, D->dotacolbeg, D->dotarowbeg, D->dotainbeg, D->gramchunkbeg};
  for (int64_t *p : longs) sysenv_free(sys, __FILE__, __LINE__, p);
  double **dbls[] = {&D->termwork, &D->parratio, &D->partan,   &D->parquot,  &D->entval,    &D->blkws,
                     &D->dotaval,  &D->dotainval, &D->schurdiag, &D->schurext, &D->extext};
  for (double **p : dbls) math->freedbl(math, __FILE__, __LINE__, p);
  if (D->dotaplan) math->planfree(math, &D->dotaplan);
  spaat_free(&D->gram);
  spchol_destroy(&D->schurchol);
  sysenv_free(sys, __FILE__, __LINE__, D);
  *pdense = nullptr;
}

// ---------------------------------------------------------------------------
// Row lists of the rank-one groups.

int32_t ipfac_grouprows(sysenv *sys, int32_t m, int32_t g, const spm32 *W, const spmat *A, int64_t *total,
                        int32_t **grpcnt, int64_t **grpbeg, int32_t **grprow, int32_t **rowcnt, int64_t **rowbeg,
                        int32_t **rowgrp) {
  *total = 0;
  *grpcnt = *grprow = *rowcnt = *rowgrp = nullptr;
  *grpbeg = *rowbeg = nullptr;
  // Without groups the outputs stay null and the total 0, which counts as success.
  if (g <= 0) return 0;
  // The status stays 1, a failed allocation, until the end clears it. On that path done releases
  // the two scratch arrays alone; output arrays already allocated stay in the caller's pointers,
  // who has to free them.
  int32_t status = 1;
  int32_t *list = nullptr, *mark = nullptr;
  // One walk over the groups: the distinct rows of group k, in order of
  // discovery, into list; the marks are cleared only at the listed rows.
  auto walk = [&](int32_t k) {
    // list and mark have m places and are indexed by the rows of A, so the matrix must have
    // exactly m rows.
    SYSENV_ASSERT(sys, A->vlen == m);
    int32_t len = 0;
    const int32_t *cols = W->sub + W->start[k];
    for (int32_t e = 0; e < W->nzs[k]; e++) {
      const int32_t j = cols[e];
      for (int64_t p = A->beg[j]; p < A->end[j]; p++) {
        const int32_t i = A->sub[p];
        if (!mark[i]) {
          mark[i] = 1;
          list[len++] = i;
        }
      }
    }
    // Undoing just the listed marks keeps a walk's cost in proportion to the group's entries;
    // clearing all of mark would cost m for every group.
    for (int32_t t = 0; t < len; t++) mark[list[t]] = 0;
    return len;
  };
  if (!SYSALLOC(sys, *grpcnt, g) || !SYSALLOC(sys, list, m) || !SYSALLOC(sys, mark, m)) goto done;
  for (int32_t k = 0; k < g; k++) {
    (*grpcnt)[k] = walk(k);
    *total += (*grpcnt)[k];
  }
  if (!SYSALLOC(sys, *grpbeg, g) || !SYSALLOC(sys, *grprow, *total)) goto done;
  // The begins are the sums of the earlier counts, one per group with no closing entry, so a
  // list's end is found as begin plus count. Counts 2, 0, 3 give begins 0, 2, 2.
  ivector_prefixsumi32toi64(g, *grpcnt, *grpbeg);
  // The walk repeats the counting pass step for step, so len equals the count stored for k and the
  // copy fills exactly the group's range.
  for (int32_t k = 0; k < g; k++) {
    const int32_t len = walk(k);
    // With no rows in a group there is nothing to copy, and grprow itself may be null when the
    // total is 0.
    if (len > 0) memcpy(*grprow + (*grpbeg)[k], list, (size_t)len * sizeof(int32_t));
  }
  // Through the rows and back: each row's groups and each group's rows then
  // come out in increasing order.
  if (!SYSALLOC(sys, *rowcnt, m) || !SYSALLOC(sys, *rowbeg, m) || !SYSALLOC(sys, *rowgrp, *total)) goto done;
  // Example of the two transpositions: group 0 found rows 5, 2 and group 1 found row 2. Row 2 then
  // lists groups 0, 1 and row 5 lists group 0; reading the rows upwards gives group 0 the rows 2,
  // 5 and group 1 the row 2.
  for (int64_t p = 0; p < *total; p++) (*rowcnt)[(*grprow)[p]]++;
  ivector_prefixsumi32toi64(m, *rowcnt, *rowbeg);
  // From here the counts serve as fill cursors. They start again at 0 and are back at their old
  // values when the last entry has been placed; the groups' counts are used the same way below.
  for (int32_t i = 0; i < m; i++) (*rowcnt)[i] = 0;
  for (int32_t k = 0; k < g; k++)
    for (int64_t p = (*grpbeg)[k]; p < (*grpbeg)[k] + (*grpcnt)[k]; p++) {
      const int32_t i = (*grprow)[p];
      (*rowgrp)[(*rowbeg)[i] + (*rowcnt)[i]++] = k;
    }
  for (int32_t k = 0; k < g; k++) (*grpcnt)[k] = 0;
  for (int32_t i = 0; i < m; i++)
    for (int64_t p = (*rowbeg)[i]; p < (*rowbeg)[i] + (*rowcnt)[i]; p++) (*grpcnt)[(*rowgrp)[p]]++;
  // The recount gives each group the number of rows it had before, so the begins come out
  // unchanged and grprow can be overwritten in place: its old contents are already held by rowgrp.
  ivector_prefixsumi32toi64(g, *grpcnt, *grpbeg);
  for (int32_t k = 0; k < g; k++) (*grpcnt)[k] = 0;
  for (int32_t i = 0; i < m; i++)
    for (int64_t p = (*rowbeg)[i]; p < (*rowbeg)[i] + (*rowcnt)[i]; p++) {
      const int32_t k = (*rowgrp)[p];
      (*grprow)[(*grpbeg)[k] + (*grpcnt)[k]++] = i;
    }
  status = 0;
done:
  sysenv_free(sys, __FILE__, __LINE__, list);
  sysenv_free(sys, __FILE__, __LINE__, mark);
  return status;
}

// ---------------------------------------------------------------------------
// Block structure of the dense part.

namespace {

// The environment and sizes the block builder reads from the object.
struct densectx {
  sysenv *sys;
  bufenv *pool;
  mathenv *math;
  // Rows, columns, rank-one groups and two-vector groups, in this order.
  int32_t m, n, g1, g2;
};

// Column k of an spm32 matrix (empty for a missing matrix).
struct colview {
  // Both pointers are borrowed from the matrix and last as long as it does; val is null for a
  // matrix that holds a pattern without values.
  const int32_t *sub;
  const double *val;
  int32_t len;
};
colview spcol(const spm32 *M, int32_t k) {
  // The transposed copies stay null when there are no groups of their kind, so the graph walk can
  // ask for any column without testing first.
  if (!M) return {nullptr, nullptr, 0};
  return {M->sub + M->start[k], M->val ? M->val + M->start[k] : nullptr, M->nzs[k]};
}

// Label of a node that waits on the stack. 0 means not reached, and a positive label is the block
// number plus one.
enum : int32_t { PUSHED = -1 };

// Builds the whole symbolic structure of D. A slot is a term's place in the block-by-block list
// blkterm; a position is its place in the order of the four ranges (parallel columns, Schur,
// extra, single). termorder maps position to slot and termpos maps back. Returns 1 when an
// allocation fails; arrays already stored in D then stay there for ipfacdense_destroy, and just
// the scratch is released.
int32_t densesymbolic(const densectx &c, ipfacdense *D, const int32_t *diag, const spm32 *wmat, const spm32 *wpair1,
                      const spm32 *wpair2, const spmat *A, const int32_t *adense, const int32_t *wdense,
                      const int32_t *wpairdense, const int32_t *colleader) {
  sysenv *sys = c.sys;
  const int32_t n = c.n, g1 = c.g1, g2 = c.g2;
  const int32_t nnode = n + g1 + g2;
  // Graph nodes and term ids agree up to here, then part: a two-vector group is one node but two
  // terms. With n = 10, g1 = 3 and g2 = 2, pair 1 is node 14 and its terms are 13 + 2 = 15 and 16.
  const int32_t idpair = n + g1;  // first term id of the two-vector groups
  int32_t status = 1;
  spm32 *wt = nullptr, *p1t = nullptr, *p2t = nullptr;
  // L[j] is the column that j is merged into, or n when j stands for itself.
  int32_t *L = POOLALLOC(c.pool, int32_t, n);
  int32_t *work = POOLALLOC(c.pool, int32_t, n);   // marks, then Schur position of a column
  int32_t *label = POOLALLOC(c.pool, int32_t, nnode);
  int32_t *stack = POOLALLOC(c.pool, int32_t, nnode);
  int32_t *cur = nullptr;  // three cursors per block
  int32_t nblk = 0;
  if (!L || !work || !label || !stack) goto done;
  // The copies are read as transposes: column v of wt lists the groups that contain column v of
  // the problem, which the graph walk needs to go from a column to its groups.
  if (g1 > 0 && !(wt = spm32_duplicate(1, wmat))) goto done;
  if (g2 > 0 && (!(p1t = spm32_duplicate(1, wpair1)) || !(p2t = spm32_duplicate(1, wpair2)))) goto done;

  // 1. Parallel classes without the columns of flagged groups: a class whose
  // leader lies in a flagged group is led by its first member outside them.
  for (int32_t j = 0; j < n; j++) work[j] = 0;
  for (int32_t k = 0; k < g1; k++)
    if (wdense[k]) {
      colview w = spcol(wmat, k);
      for (int32_t e = 0; e < w.len; e++) work[w.sub[e]] = 1;
    }
  for (int32_t k = 0; k < g2; k++)
    if (wpairdense[k]) {
      colview u = spcol(wpair1, k), v = spcol(wpair2, k);
      for (int32_t e = 0; e < u.len; e++) work[u.sub[e]] = 1;
      for (int32_t e = 0; e < v.len; e++) work[v.sub[e]] = 1;
    }
  // By default a column stands for itself; the loop below enters just the unmarked members of a
  // class.
  for (int32_t j = 0; j < n; j++) L[j] = n;
  for (int32_t j = 0; j < n; j++) label[j] = -1;  // the new leader of a class whose leader is marked
  // Example: columns 4, 7 and 9 have leader 2, and 2 lies in a flagged group. Column 4 comes
  // first, is noted in label[2] and keeps n; 7 and 9 then get L = 4. Increasing j makes the lowest
  // unmarked member the new leader.
  for (int32_t j = 0; j < n; j++) {
    const int32_t l = colleader[j];
    if (l == n || work[j]) continue;
    SYSENV_ASSERT(sys, l >= 0 && l < n);
    if (!work[l]) {
      L[j] = l;
    } else if (label[l] < 0) {
      label[l] = j;  // keeps n
    } else {
      L[j] = label[l];
    }
  }

  // 2. Blocks: connected parts of the graph of columns and groups, grown
  // from the dense columns and the flagged groups.
  for (int32_t v = 0; v < nnode; v++) label[v] = 0;
  // A group that is not flagged starts no block, but it joins one as soon as a dense column or
  // another member brings the walk to it. A part without dense column or flagged group keeps label
  // 0 and stays on the sparse side.
  for (int32_t s = 0; s < nnode; s++) {
    if (label[s] != 0) continue;
    const int32_t seed = s < n ? adense[s] : s < idpair ? wdense[s - n] : wpairdense[s - idpair];
    if (!seed) continue;
    // Numbered from 1 because 0 means not reached; the code after the walk subtracts 1 again.
    const int32_t b = ++nblk;
    int32_t top = 0;
    stack[top++] = s;
    label[s] = PUSHED;
    // A node is labelled when it is pushed, not when it is popped, so it enters the stack once at
    // most and nnode places suffice. Meeting another block's number is fatal: a connected part is
    // exhausted before the next seed is taken, so this would mean that the matrices and their
    // transposes disagree.
    auto reach = [&](int32_t u) {
      if (label[u] == 0) {
        label[u] = PUSHED;
        stack[top++] = u;
      } else if (label[u] != PUSHED && label[u] != b) {
        sysenv_fatalerror(sys, __FILE__, __LINE__, "j=%d nil: %d", u, label[u]);
      }
    };
    while (top > 0) {
      const int32_t v = stack[--top];
      label[v] = b;
      if (v < n) {
        colview x = spcol(wt, v), y = spcol(p1t, v), z = spcol(p2t, v);
        for (int32_t e = 0; e < x.len; e++) reach(n + x.sub[e]);
        for (int32_t e = 0; e < y.len; e++) reach(idpair + y.sub[e]);
        for (int32_t e = 0; e < z.len; e++) reach(idpair + z.sub[e]);
      } else if (v < idpair) {
        colview w = spcol(wmat, v - n);
        for (int32_t e = 0; e < w.len; e++) reach(w.sub[e]);
      } else {
        colview u = spcol(wpair1, v - idpair), w = spcol(wpair2, v - idpair);
        for (int32_t e = 0; e < u.len; e++) reach(u.sub[e]);
        for (int32_t e = 0; e < w.len; e++) reach(w.sub[e]);
      }
    }
  }
  for (int32_t v = 0; v < nnode; v++)
    if (label[v] == PUSHED) sysenv_fatalerror(sys, __FILE__, __LINE__, "j=%d nil: %d", v, label[v]);
  D->nblk = nblk;

  {
    // 3. Counts and lists per block.
    if (!SYSALLOC(sys, D->blktype, nblk) || !SYSALLOC(sys, D->blkncol, nblk) || !SYSALLOC(sys, D->blknterm, nblk) ||
        !SYSALLOC(sys, D->blknpar, nblk) || !SYSALLOC(sys, D->blkndense, nblk) ||
        !SYSALLOC(sys, D->blkcolbeg, nblk) || !SYSALLOC(sys, D->blktermbeg, nblk) ||
        !SYSALLOC(sys, D->blkparbeg, nblk) || !SYSALLOC(sys, D->blkwsbeg, nblk))
      goto done;
    // The product is formed in 64 bits. First each block uses three cursors for its columns; later
    // the first nblk places serve as one cursor per block for its terms.
    if (!(cur = POOLALLOC(c.pool, int32_t, 3 * (int64_t)nblk))) goto done;
    // A dense column counts twice over, as a column of its block and as a term; a non-dense column
    // counts as a column only. The counters start from the zeros of the allocation.
    for (int32_t j = 0; j < n; j++) {
      const int32_t b = label[j] - 1;
      if (b < 0) continue;
      D->blkncol[b]++;
      if (adense[j]) {
        D->blkndense[b]++;
        D->blknterm[b]++;
        if (L[j] != n) D->blknpar[b]++;
      }
    }
    for (int32_t k = 0; k < g1; k++)
      if (label[n + k] > 0) D->blknterm[label[n + k] - 1] += 1;
    // Two terms for a pair, one for each of its vectors.
    for (int32_t k = 0; k < g2; k++)
      if (label[idpair + k] > 0) D->blknterm[label[idpair + k] - 1] += 2;
    ivector_prefixsumi32(nblk, D->blkncol, D->blkcolbeg);
    ivector_prefixsumi32(nblk, D->blknterm, D->blktermbeg);
    ivector_prefixsumi32(nblk, D->blknpar, D->blkparbeg);
    int64_t ncolsum = 0, ntermsum = 0;
    for (int32_t b = 0; b < nblk; b++) ncolsum += D->blkncol[b], ntermsum += D->blknterm[b];
    // The builder must be called with something dense at hand; ipfac_setupdense returns before
    // this when there is neither a dense column nor a flagged group.
    SYSENV_ASSERT(sys, ncolsum > 0 && ntermsum > 0);
    D->nblkcol = (int32_t)ncolsum;
    D->nterm = (int32_t)ntermsum;
    if (!SYSALLOC(sys, D->blkcol, ncolsum) || !SYSALLOC(sys, D->blkterm, ntermsum)) goto done;
    // Columns: dense with a leader, other dense, non-dense, each increasing.
    for (int32_t b = 0; b < nblk; b++) {
      // Example: a block whose columns begin at 10, with 2 merged and 5 dense columns in all, gets
      // the cursors 10, 12 and 15. Later code relies on this order when it takes the first
      // blkndense columns as the dense ones.
      cur[3 * b] = D->blkcolbeg[b];
      cur[3 * b + 1] = D->blkcolbeg[b] + D->blknpar[b];
      cur[3 * b + 2] = D->blkcolbeg[b] + D->blkndense[b];
    }
    for (int32_t j = 0; j < n; j++) {
      const int32_t b = label[j] - 1;
      if (b < 0) continue;
      const int32_t k = adense[j] ? (L[j] != n ? 0 : 1) : 2;
      D->blkcol[cur[3 * b + k]++] = j;
    }
    // Terms: the dense columns in the same order, the rank-one groups, the
    // two-vector groups.
    for (int32_t b = 0; b < nblk; b++) {
      // Term i and column i of a block are therefore the same for i below blkndense, and the group
      // terms start at index blkndense.
      for (int32_t i = 0; i < D->blkndense[b]; i++) D->blkterm[D->blktermbeg[b] + i] = D->blkcol[D->blkcolbeg[b] + i];
      cur[b] = D->blktermbeg[b] + D->blkndense[b];
    }
    for (int32_t k = 0; k < g1; k++)
      if (label[n + k] > 0) D->blkterm[cur[label[n + k] - 1]++] = n + k;
    for (int32_t k = 0; k < g2; k++)
      if (label[idpair + k] > 0) {
        const int32_t b = label[idpair + k] - 1;
        D->blkterm[cur[b]++] = idpair + 2 * k;
        D->blkterm[cur[b]++] = idpair + 2 * k + 1;
      }

    // The dense and non-dense member counts of a column list.
    auto members = [&](colview w, int32_t skip, int32_t *nd, int32_t *dd) {
      *nd = *dd = 0;
      // Only the first occurrence of skip is left out, so that a list naming the column twice
      // still counts it once.
      int32_t skipped = 0;
      for (int32_t e = 0; e < w.len; e++) {
        const int32_t j = w.sub[e];
        if (j == skip && !skipped) {
          skipped = 1;
          continue;
        }
        if (adense[j]) {
          (*dd)++;
        } else {
          (*nd)++;
        }
      }
      SYSENV_ASSERT(sys, skip < 0 || skipped);
    };
    // The one column of a second vector (the entry its first vector leaves out).
    auto secondcol = [&](int32_t k) {
      colview v = spcol(wpair2, k);
      SYSENV_ASSERT(sys, v.len == 1);
      return v.sub[0];
    };
    // True as soon as one member of the group is dense or has an entry in A. A group for which
    // this fails touches no row of A; such a second group makes the difference between types 4 and
    // 5.
    auto structured = [&](int32_t k) {
      colview w = spcol(wmat, k);
      for (int32_t e = 0; e < w.len; e++)
        if (adense[w.sub[e]] || acount(A, w.sub[e]) > 0) return true;
      return false;
    };

    // 4. Block types.
    for (int32_t b = 0; b < nblk; b++) {
      const int32_t ncol = D->blkncol[b], nd = D->blkndense[b], nt = D->blknterm[b];
      const int32_t *cols = D->blkcol + D->blkcolbeg[b];
      const int32_t *terms = D->blkterm + D->blktermbeg[b];
      // The type follows from the terms left after the nd dense columns. A lone column that is its
      // own term gives 6; one rank-one group gives 1 or 2; one pair gives 3; two rank-one groups
      // give 4 or 5. Example: 2 dense columns and 3 terms leave one group, and as nd is not 0 the
      // type is 2.
      int32_t type = 0;
      // A null diag means that every column has a diagonal, so type 7 then arises just for a block
      // without columns. This test comes first because a block without diagonals would otherwise
      // match a case below.
      bool alldiag0 = diag != nullptr;
      for (int32_t s = 0; alldiag0 && s < ncol; s++) alldiag0 = diag[cols[s]] == 0;
      if (ncol == 0 || alldiag0) {
        type = 7;
      } else if (ncol == 1 && nt == 1) {
        SYSENV_ASSERT(sys, terms[0] == cols[0]);
        type = 6;
      } else if (nd + 1 == nt) {
        const int32_t e = terms[nd];
        SYSENV_ASSERT(sys, e >= n && e < idpair);
        // Type 1 needs both: no dense column in the block and no entry of A in any column of the
        // group.
        bool empty = nd == 0;
        colview w = spcol(wmat, e - n);
        for (int32_t t = 0; empty && t < w.len; t++) empty = acount(A, w.sub[t]) == 0;
        type = empty ? 1 : 2;
      } else {
        // The two-term types need a diagonal on every column of the block, so a mixture of columns
        // with and without one stops here.
        if (diag)
          for (int32_t s = 0; s < ncol; s++)
            if (diag[cols[s]] < 1)
              sysenv_fatalerror(sys, __FILE__, __LINE__, "s: %d j: %d diag: %d", s, cols[s], diag[cols[s]]);
        SYSENV_ASSERT(sys, nt == nd + 2);
        const int32_t e1 = terms[nd], e2 = terms[nd + 1];
        SYSENV_ASSERT(sys, e1 >= n && e2 > e1);
        if (e2 < idpair) {
          SYSENV_ASSERT(sys, structured(e1 - n));
          type = structured(e2 - n) ? 5 : 4;
        } else {
          // Two terms of the pair range must be the two vectors of the same pair, whose ids are
          // consecutive.
          SYSENV_ASSERT(sys, e1 >= idpair && e2 == e1 + 1);
          type = 3;
        }
      }
      D->blktype[b] = type;
    }

    // 5. Entry counts of every slot.
    if (!SYSALLOC(sys, D->termcnt, 2 * (int64_t)D->nterm) || !SYSALLOC(sys, D->termentbeg, D->nterm)) goto done;
    int64_t nent = 0;
    for (int32_t b = 0; b < nblk; b++) {
      const int32_t type = D->blktype[b], nt = D->blknterm[b];
      const int32_t *terms = D->blkterm + D->blktermbeg[b];
      // Two counts per slot: first the entries on non-dense columns, then those on dense ones. The
      // first count decides whether the slot gets a column of dotA.
      int32_t *cnt = D->termcnt + 2 * (int64_t)D->blktermbeg[b];
      if (type != 6) SYSENV_ASSERT(sys, D->blknpar[b] == 0);
      if (type == 7) SYSENV_ASSERT(sys, nt == D->blkncol[b]);
      for (int32_t i = 0; i < nt; i++) {
        const int32_t id = terms[i];
        if (type == 7) SYSENV_ASSERT(sys, id >= n && id < idpair);
        if (id < n) {
          // A dense column's slot has itself as its one entry, filed under the first count
          // although the column is dense, so that it gets a dotA column. A merged column has none:
          // its leader's column serves for both.
          cnt[2 * i] = (type == 6 && L[id] != n) ? 0 : 1;
        } else if (id < idpair) {
          if (type == 7) {
            cnt[2 * i] = 1;
          } else {
            members(spcol(wmat, id - n), -1, &cnt[2 * i], &cnt[2 * i + 1]);
          }
        } else {
          const int32_t k = (id - idpair) / 2;
          // The even term of a pair takes the whole first vector, the odd one the same vector
          // without the second vector's column. With 4 members in the first vector, the two terms
          // have 4 and 3 entries.
          members(spcol(wpair1, k), (id - idpair) % 2 ? secondcol(k) : -1, &cnt[2 * i], &cnt[2 * i + 1]);
        }
        nent += cnt[2 * i] + cnt[2 * i + 1];
      }
    }
    // The entry begins are 32-bit, so the total has to fit.
    SYSENV_ASSERT(sys, nent >= 0 && nent <= INT32_MAX);
    D->nent = (int32_t)nent;

    // 6. Workspaces.
    int64_t wslen = 0;
    for (int32_t b = 0; b < nblk; b++) {
      const int64_t ncol = D->blkncol[b];
      const int32_t type = D->blktype[b];
      SYSENV_ASSERT(sys, wslen <= INT32_MAX);
      D->blkwsbeg[b] = (int32_t)wslen;
      // Examples: a type 2 block of 5 columns takes 7 doubles, a type 3 or 5 block of 5 columns
      // 14, and a type 7 block of 3 columns, which has 3 terms, 9 for its square matrix.
      wslen += type == 6 ? 1 : type == 7 ? ncol * D->blknterm[b] : (type == 3 || type == 5) ? ncol + 9 : ncol + 2;
    }
    D->blkwslen = wslen;
    if (!MATHALLOC(c.math, D->blkws, wslen)) goto done;

    // 7. Range sizes.
    int64_t npar = 0, nschur = 0, nextra = 0, nsingle = 0;
    // Each term falls in exactly one range, which the assertion after the loop checks. A type 4
    // block with 3 dense columns has 5 terms: 3 go to the Schur range, 1 to the extra and 1 to the
    // single range.
    for (int32_t b = 0; b < nblk; b++) {
      const int32_t type = D->blktype[b], nd = D->blkndense[b];
      switch (type) {
        case 1: nsingle += 1; break;
        case 2: nschur += nd, nextra += 1; break;
        case 3: case 5: nschur += nd, nextra += 2; break;
        case 4: nschur += nd, nextra += 1, nsingle += 1; break;
        case 6: npar += D->blknpar[b], nschur += 1 - D->blknpar[b]; break;
        case 7: nschur += D->blkncol[b]; break;
        default: SYSENV_ASSERT(sys, 0);
      }
    }
    SYSENV_ASSERT(sys, npar + nschur + nextra + nsingle == D->nterm);
    D->npar = (int32_t)npar;
    D->nschur = (int32_t)nschur;
    D->nextra = (int32_t)nextra;
    D->nsingle = (int32_t)nsingle;

    // 8. Term order and entry lists.
    if (!SYSALLOC(sys, D->termorder, D->nterm) || !SYSALLOC(sys, D->termpos, D->nterm) ||
        !SYSALLOC(sys, D->entcol, D->nent) || !SYSALLOC(sys, D->colpos, n))
      goto done;
    // Positions that no block fills keep -1 and are caught when termpos is built.
    ivector_filli32(D->nterm, -1, D->termorder);
    // One write cursor per range, each starting where the range before it ends, and ec for the
    // entry list.
    int32_t cp = 0, cs = D->npar, ce = D->npar + D->nschur, c1 = ce + D->nextra, ec = 0;
    // Entries of a group vector: its non-dense members, then its dense ones.
    auto putentries = [&](colview w, int32_t skip) {
      // Two passes give the order that the two counts of termcnt describe, so a reader who stops
      // after the first count sees non-dense members alone. skipped starts afresh in each pass, so
      // the same occurrence is left out both times.
      for (int32_t pass = 0; pass < 2; pass++) {
        int32_t skipped = 0;
        for (int32_t e = 0; e < w.len; e++) {
          const int32_t j = w.sub[e];
          if (j == skip && !skipped) {
            skipped = 1;
            continue;
          }
          if ((adense[j] != 0) == (pass == 1)) D->entcol[ec++] = j;
        }
      }
    };
    for (int32_t b = 0; b < nblk; b++) {
      const int32_t type = D->blktype[b], nd = D->blkndense[b], nt = D->blknterm[b];
      const int32_t tb = D->blktermbeg[b];
      const int32_t *terms = D->blkterm + tb;
      const int32_t *cols = D->blkcol + D->blkcolbeg[b];
      if (type == 6) {
        const int32_t j = terms[0];
        // Stored for a merged column too: its list is empty, but its begin is still valid.
        D->termentbeg[tb] = ec;
        if (L[j] != n) {
          D->termorder[cp++] = tb;
        } else {
          D->termorder[cs++] = tb;
          D->entcol[ec++] = j;
        }
        D->colpos[j] = 0;
        continue;
      }
      // Term i of a type 7 block is filed under the block's column i rather than under the members
      // of its group; the counts of 1 set in step 5 match this.
      if (type == 7) {
        for (int32_t i = 0; i < nt; i++) {
          D->termorder[cs++] = tb + i;
          D->termentbeg[tb + i] = ec;
          D->entcol[ec++] = cols[i];
        }
        continue;
      }
      for (int32_t i = 0; i < nd; i++) {
        D->termorder[cs++] = tb + i;
        D->termentbeg[tb + i] = ec;
        D->entcol[ec++] = terms[i];
        D->colpos[terms[i]] = i;
      }
      for (int32_t i = nd; i < nt; i++) {
        const int32_t id = terms[i];
        const bool first = i == nd;
        // The group of a type 1 block and the second group of a type 4 block go to the single
        // range at the end; the other group terms go to the extra range.
        if (type == 1 || (type == 4 && !first)) {
          D->termorder[c1++] = tb + i;
        } else {
          D->termorder[ce++] = tb + i;
        }
        D->termentbeg[tb + i] = ec;
        if (id < idpair) {
          if (type == 1) SYSENV_ASSERT(sys, D->termcnt[2 * (tb + i) + 1] == 0);
          putentries(spcol(wmat, id - n), -1);
        } else {
          const int32_t k = (id - idpair) / 2;
          putentries(spcol(wpair1, k), (id - idpair) % 2 ? secondcol(k) : -1);
        }
      }
    }
    // Every cursor must stop exactly where the next range begins, otherwise the counts of steps 5
    // and 7 and the placement here disagree.
    SYSENV_ASSERT(sys, cp == D->npar && cs == D->npar + D->nschur && ce == D->npar + D->nschur + D->nextra &&
                           c1 == D->nterm && ec == D->nent);
    for (int32_t p = 0; p < D->nterm; p++) {
      const int32_t t = D->termorder[p];
      SYSENV_ASSERT(sys, t >= 0 && t < D->nterm);
      D->termpos[t] = p;
    }

    // 9. Merge data of the parallel columns: every Schur position's column,
    // then each parallel column's leader position and value ratio.
    for (int32_t j = 0; j < n; j++) work[j] = -1;
    // Schur positions are counted again in the same block and column order as cursor cs used in
    // step 8; the two loops must stay in step, or work would name the wrong positions.
    int32_t pos = D->npar;
    for (int32_t b = 0; b < nblk; b++) {
      const int32_t type = D->blktype[b];
      const int32_t *cols = D->blkcol + D->blkcolbeg[b];
      // A merged column gives k = 0 and keeps -1 in work, so it can't be taken for a leader.
      const int32_t k = type == 7 ? D->blkncol[b] : type == 6 ? 1 - D->blknpar[b] : D->blkndense[b];
      for (int32_t i = 0; i < k; i++) work[cols[i]] = pos++;
    }
    SYSENV_ASSERT(sys, pos == D->npar + D->nschur);
    if (!SYSALLOC(sys, D->parleader, D->npar) || !MATHALLOC(c.math, D->parratio, D->npar) ||
        !MATHALLOC(c.math, D->partan, D->npar) || !MATHALLOC(c.math, D->parquot, D->npar))
      goto done;
    for (int32_t b = 0; b < nblk; b++) {
      const int32_t *cols = D->blkcol + D->blkcolbeg[b];
      for (int32_t i = 0; i < D->blknpar[b]; i++) {
        const int32_t j = cols[i], l = L[j];
        // The leader must be dense and must not be merged itself, so one step from a column to its
        // leader is enough.
        SYSENV_ASSERT(sys, l >= 0 && l < n && L[l] == n && adense[j] && adense[l]);
        if (diag) SYSENV_ASSERT(sys, diag[j] == 1 && diag[l] == 1);
        SYSENV_ASSERT(sys, acount(A, j) == acount(A, l) && acount(A, j) >= 1 && afirst(A, j) != 0.0);
        SYSENV_ASSERT(sys, work[l] >= 0);
        D->parleader[D->blkparbeg[b] + i] = work[l];
        // The columns of a class are multiples of each other, so one quotient describes the pair.
        // First entries 6 and 2 give the ratio 3.
        D->parratio[D->blkparbeg[b] + i] = afirst(A, j) / afirst(A, l);
      }
    }

    // 10. Arrays of the numeric stages.
    D->nrow = c.m;
    D->nschurext = D->nschur + D->nextra;
    if (!MATHALLOC(c.math, D->termwork, D->nterm) || !MATHALLOC(c.math, D->entval, D->nent) ||
        !MATHALLOC(c.math, D->schurdiag, (int64_t)D->npar + D->nschur) ||
        !SYSALLOC(sys, D->auxidx1, D->nschurext) || !SYSALLOC(sys, D->auxidx2, D->nschurext) ||
        !SYSALLOC(sys, D->extorder, D->nschurext) || !SYSALLOC(sys, D->extpos, D->nschurext) ||
        !MATHALLOC(c.math, D->schurext, (int64_t)D->nschur * D->nextra) ||
        !MATHALLOC(c.math, D->extext, (int64_t)D->nextra * D->nextra))
      goto done;

    // 11. The dotA columns: the slots with entries on non-dense columns, in
    // position order; the set-up of dotA fills their order.
    int32_t d = 0;
    // The same test as in the filling loop below, so the count and the filling agree. First counts
    // 1, 0, 2 by position give ndota = 2, posdota = 0, -1, 1 and a dotaslot with the slots of
    // positions 0 and 2.
    for (int32_t q = 0; q < D->nterm; q++) d += D->termcnt[2 * D->termorder[q]] > 0;
    D->ndota = d;
    if (!SYSALLOC(sys, D->dotaslot, d) || !SYSALLOC(sys, D->dotaorder, d) ||
        !SYSALLOC(sys, D->posdota, D->nterm))
      goto done;
    d = 0;
    for (int32_t q = 0; q < D->nterm; q++) {
      D->posdota[q] = D->termcnt[2 * D->termorder[q]] > 0 ? d : -1;
      if (D->posdota[q] >= 0) D->dotaslot[d++] = D->termorder[q];
    }
  }
  status = 0;
done:
  poolfree(c.pool, &cur);
  poolfree(c.pool, &L);
  poolfree(c.pool, &work);
  poolfree(c.pool, &label);
  poolfree(c.pool, &stack);
  spm32_free(&wt);
  spm32_free(&p1t);
  spm32_free(&p2t);
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Work sizes of the semidefinite Schur step.

namespace {

// Entries of one block in the order the numeric step treats them.
struct barentry {
  const mosm *mat;
  int32_t k;  // entry index in its column
  int64_t nelem;
};

// The smallest c with 2^c >= x, so 5 and 8 both give 3, and values up to 1 give 0. The bound of 63
// keeps the shift inside the 64-bit type.
int32_t ceillog2(int64_t x) {
  int32_t c = 0;
  while (c < 63 && ((int64_t)1 << c) < x) c++;
  return c;
}

// Finds the work sizes by replaying the numeric step on patterns alone. For each block the entries
// are ordered, their positions united, and the entries taken out one by one while the space and
// operations each would need are noted. The real work size is set by the neediest block, the
// operation count is summed over all blocks. Returns 1 when scratch can't be had, with both sizes
// left at 0.
int32_t barschursizes(sysenv *sys, int32_t m, int32_t c, const mosm *barC, const mosm *barA, int64_t *isize,
                      int64_t *rsize, bigint *flopsout) {
  *isize = *rsize = 0;
  bigint_zero(flopsout);
  if (c <= 0) return 0;
  // barC may be missing, in which case no block has an entry from it.
  auto ncent = [&](int32_t k) { return barC ? mosm_getcolnent(barC, k) : 0; };
  // 1. Largest entry count, dimension and element total of a block.
  int64_t h = 0, o = 0;
  int32_t g = 0;
  // The three maxima are taken separately and may come from different blocks, so the arrays sized
  // by them serve every block.
  for (int32_t k = 0; k < c; k++) {
    int64_t tot = 0;
    const int32_t na = mosm_getcolnent(barA, k), nc = ncent(k);
    for (int32_t e = 0; e < na; e++) tot += barA->entrynelem[barA->colbeg[k] + e];
    for (int32_t e = 0; e < nc; e++) tot += barC->entrynelem[barC->colbeg[k] + e];
    if (na + nc > h) h = na + nc;
    if (mosm_getcoldim(barA, k) > g) g = mosm_getcoldim(barA, k);
    if (tot > o) o = tot;
  }
  // Packed length of the largest block: dimension 4 gives 10. A union of positions can exceed
  // neither this nor the element total o, hence the smaller of the two for the index lists.
  const int64_t t = (int64_t)g * (g + 1) / 2;
  const int64_t mt = t < o ? t : o;
  const int64_t v1 = 2 * (int64_t)m + 4 * (int64_t)g + o + 2 + 2 * mt, v2 = 2 * (int64_t)m + h + 3;
  const int64_t v = v1 > v2 ? v1 : v2;
  // 2. Counters per packed position and the expansion map; the work array
  // holds the expanded columns, the union list and the entry order.
  int32_t *mark = SYSENV_CALLOC(sys, int32_t, g + t);
  int32_t *work = SYSENV_ALLOC(sys, int32_t, v);
  int64_t *colstart = SYSENV_ALLOC(sys, int64_t, g > 0 ? g : 1);
  barentry *order = SYSENV_ALLOC(sys, barentry, h > 0 ? h : 1);
  // A null mark is no failure when g + t is 0; the other three sizes are raised to 1 or are
  // positive anyway.
  if ((g + t > 0 && !mark) || !work || !colstart || !order) {
    SYSENV_FREE(sys, mark);
    SYSENV_FREE(sys, work);
    SYSENV_FREE(sys, colstart);
    SYSENV_FREE(sys, order);
    return 1;
  }
  // One allocation holds the t counters and, behind them, the g places of the map.
  int32_t *counter = mark, *map = mark + t;
  // Consecutive slices of work: g, g, o, mt and mt places. They need 2g + o + 2mt, which v1
  // covers.
  int32_t *collist = work, *colcnt = work + g, *rowsub = work + 2 * (int64_t)g;
  int32_t *subi = rowsub + o, *subj = subi + mt;
  bigint flops;
  bigint_zero(&flops);
  int64_t need = 0;
  for (int32_t k = 0; k < c; k++) {
    const int32_t H = mosm_getcoldim(barA, k);
    const int32_t na = mosm_getcolnent(barA, k), nc = ncent(k);
    SYSENV_ASSERT(sys, nc <= 1);
    // a. Entries by class, densest first; the last added first within a class.
    const int32_t L = na + nc;
    int32_t placed = 0;
    int64_t Q = 0, maxnelem = 0;
    // Each entry has exactly one class from 0 to 63 and is placed once. Element counts 1, 5, 8, 2
    // have the classes 0, 3, 3, 1, so the order is 8, 5, 2, 1. An entry of barC has the last index
    // and comes first in its class.
    for (int32_t cls = 63; cls >= 0; cls--)
      for (int32_t e = L - 1; e >= 0; e--) {
        const mosm *mat = e < na ? barA : barC;
        const int32_t idx = e < na ? e : e - na;
        const int64_t ne = mat->entrynelem[mat->colbeg[k] + idx];
        if (ceillog2(ne) != cls) continue;
        order[placed++] = {mat, idx, ne};
      }
    SYSENV_ASSERT(sys, placed == L);
    // b. Union of the packed positions with the count of entries at each.
    int64_t usize = 0;
    // Each position's counter ends up as the number of entries that have an element there, while
    // the index lists hold the position once. Q is the element total of the entries not yet
    // treated.
    for (int32_t e = 0; e < L; e++) {
      mosm_entrypattern(order[e].mat, k, order[e].k, counter, &usize, subi, subj);
      Q += order[e].nelem;
      if (order[e].nelem > maxnelem) maxnelem = order[e].nelem;
    }
    SYSENV_ASSERT(sys, usize <= o && usize <= t);
    // c. The walk: each entry leaves the union after its own products.
    int64_t ewidest = 0;
    for (int32_t e = 0; e < L; e++) {
      int32_t row, dim, tc;
      mosm_entryexpand(order[e].mat, k, order[e].k, nullptr, &row, &dim, &tc, collist, colstart, colcnt, rowsub,
                       nullptr, 0, H, map);
      // A wrong dimension in barA is an internal error; one in barC is reported with its numbers.
      if (order[e].mat == barA) {
        SYSENV_ASSERT(sys, dim == H);
      } else if (dim != H) {
        sysenv_fatalerror(sys, __FILE__, __LINE__, "i: %d j: %d d: %d dim: %d\n", row, k, H, dim);
      }
      const int64_t HH = (int64_t)H * (H + 1) / 2;
      // The dense tab takes the entry's columns from both triangles: up to
      // min(H, 2 tc) of them, plus a slot per column and the alignment gaps.
      const int64_t nu = tc < H - tc ? 2 * (int64_t)tc : H;
      // Few positions left need just one column and H times tc; otherwise full matrices are
      // counted. Example with H = 10, tc = 2, so HH = 55 and nu = 4: a union of 20 gives 10 + 20 =
      // 30, a union of 30 gives 100 + 90 + 16 = 206.
      const int64_t ework = 2 * usize < HH ? H + (int64_t)H * tc : (int64_t)H * H + (int64_t)H * (2 * nu + 1) + 16;
      if (ework > ewidest) ewidest = ework;
      const mosm *mat = order[e].mat;
      const int64_t eb = mat->entrybeg[mat->colbeg[k] + order[e].k];
      // Done after the size above was taken, so an entry's own positions still count for its
      // product with itself and are gone for the entries that follow.
      for (int64_t x = eb; x < eb + order[e].nelem; x++) counter[mat->elempos[x]] -= 1;
      for (int32_t i = 0; i < tc; i++) bigint_addint64(&flops, 2 * (int64_t)H * colcnt[i]);
      // Each position left costs 2 operations per expanded column on the diagonal and 4 off it,
      // where the element stands for two of the symmetric matrix.
      for (int64_t u = 0; u < usize; u++) bigint_addint64(&flops, (subi[u] == subj[u] ? 2 : 4) * (int64_t)tc);
      bigint_addint64(&flops, 2 * Q);
      Q -= order[e].nelem;
      int64_t kept = 0;
      for (int64_t u = 0; u < usize; u++) {
        // Place of row i, column j in the lower triangle packed by columns. With H = 4, row 2 and
        // column 1 give 4 + 2 - 1 = 5: column 0 fills 0 to 3 and column 1 starts at 4.
        const int64_t p = (int64_t)subj[u] * H + subi[u] - (int64_t)subj[u] * (subj[u] + 1) / 2;
        // Compacts the lists in place; kept never passes u, so no unread pair is overwritten. It
        // advances in the second assignment, after both have used the same index.
        if (counter[p] > 0) subi[kept] = subi[u], subj[kept++] = subj[u];
      }
      usize = kept;
      for (int32_t i = 0; i < tc; i++) colcnt[i] = 0;
    }
    // d. Closing counts of the block.
    SYSENV_ASSERT(sys, Q == 0 && usize == 0);
    bigint_addint64(&flops, (int64_t)L * (L + 1) / 2);
    const int64_t bneed = (int64_t)H * H + m + maxnelem + 2 * (int64_t)L * L + (int64_t)H * (H + 1) / 2 + ewidest + 1;
    if (bneed > need) need = bneed;
  }
  *isize = v + g + t;
  *rsize = need + 24;
  bigint_copy(flopsout, &flops);
  SYSENV_FREE(sys, mark);
  SYSENV_FREE(sys, work);
  SYSENV_FREE(sys, colstart);
  SYSENV_FREE(sys, order);
  return 0;
}

}  // namespace

int32_t ipfac_densesymbolic(ipfac *F, const int32_t *diag, const spm32 *wmat, const spm32 *wpair1,
                            const spm32 *wpair2, const spmat *A, const int32_t *adense, const int32_t *wdense,
                            const int32_t *wpairdense, const int32_t *colleader) {
  // The record must exist already; ipfac_setupdense creates it before it calls this.
  SYSENV_ASSERT(F->sys, F->dense != nullptr);
  const densectx c{F->sys, F->buf, F->math, F->numrow, F->numcol, F->numwgroup, F->numwpair};
  return densesymbolic(c, F->dense, diag, wmat, wpair1, wpair2, A, adense, wdense, wpairdense, colleader);
}

// The operation count goes into the object's statistics, the two sizes to the caller.
int32_t ipfac_barschursizes(ipfac *F, const mosm *barC, const mosm *barA, int64_t *isize, int64_t *rsize) {
  return barschursizes(F->sys, F->numrow, F->numbarvar, barC, barA, isize, rsize, &F->biinf[16]);
}

// ---------------------------------------------------------------------------
// Set-up of the dense part: the second factor, dotA and the Gram product.

namespace {


// Panel or chunk width for the object's tasks: a share of the order per
// worker, in multiples of 64, clamped to [64, 256]; fallback with one task.
int32_t sharewidth(const ipfac *F, int32_t order, int32_t single) {
  if (F->numtasks <= 1) return single;
  const int32_t w = parallel_getnumworkers();
  int32_t h = order / (2 * (w > 0 ? w : 1)) / 64 * 64;
  return h < 64 ? 64 : h > 256 ? 256 : h;
}

// Rows of dotA column i's A columns, as factor rows, each once per call
// (stamp marks the rows already met in this call).
template <typename Visit>
void dotarows(const ipfac *F, const ipfacdense *D, const spmat *A, int32_t i, int32_t *stamp, int32_t mark,
              Visit visit) {
  // Here i counts dotA columns in position order, before the sort by fill. Just the first of the
  // slot's two counts is walked. No stamp may equal mark on entry, or that row would be missed;
  // the callers fill the stamps with -1 and use i as the mark.
  const int32_t t = D->dotaslot[i];
  for (int32_t e = D->termentbeg[t]; e < D->termentbeg[t] + D->termcnt[2 * t]; e++) {
    const int32_t j = D->entcol[e];
    for (int64_t p = A->beg[j]; p < A->end[j]; p++) {
      const int32_t q = F->rowmap[A->sub[p]];
      if (stamp[q] != mark) {
        stamp[q] = mark;
        visit(q);
      }
    }
  }
}

}  // namespace

// Finds the pattern of dotA, the solution X of L X = B, where column i of B covers the rows of the
// A columns behind term i. It needs the blocks, the row map and the analysed sparse factor
// F->chol. Returns 0, 1 when an allocation or the plan fails, or the mapped status of the factor.
int32_t ipfac_setupdota(ipfac *F, const spmat *A) {
  sysenv *sys = F->sys;
  mathenv *T = F->math;
  ipfacdense *D = F->dense;
  const int32_t m = F->numrow, n = F->numcol, d = D->ndota;
  double t0 = 0.0, t1 = 0.0;
  ipfac_timerstart(F, &t0);
  D->dotastep = 0;
  // Without dotA columns there is no pattern to find, but the timer is still closed.
  if (d == 0) {
    ipfac_timercount(F, 117, &t0);
    return 0;
  }
  int32_t status = 1;
  int32_t *stamp = POOLALLOC(F->buf, int32_t, m);
  // Serves first as a cursor per row and at the end as a flag per column, hence the larger of the
  // two lengths.
  int32_t *cur = POOLALLOC(F->buf, int32_t, m > n ? m : n);
  // Split three ways in turn: d sort keys with scratch of d + 2n behind them; then d keys and d
  // new numbers; last, from 2d on, n column numbers and n places of scratch.
  int32_t *keys = POOLALLOC(F->buf, int32_t, 2 * ((int64_t)d + n));
  int32_t *acols = nullptr;
  int64_t nb = 0, nnz = 0, nin = 0;
  if (!stamp || !cur || !keys) goto done;

  // B by rows: the dotA columns touching each factor row, increasing.
  ipfac_timerstart(F, &t1);
  if (!SYSALLOC(sys, D->bcnt, m) || !SYSALLOC(sys, D->bbeg, m)) goto done;
  ivector_filli32(m, -1, stamp);
  for (int32_t i = 0; i < d; i++) dotarows(F, D, A, i, stamp, i, [&](int32_t q) { D->bcnt[q]++, nb++; });
  ivector_prefixsumi32toi64(m, D->bcnt, D->bbeg);
  ipfac_timercount(F, 118, &t1);
  ipfac_timerstart(F, &t1);
  if (!SYSALLOC(sys, D->bidx, nb)) goto done;
  // The filling pass uses the same marks as the counting pass, so the old stamps have to go;
  // otherwise rows last met by column i would be skipped.
  ivector_filli32(m, -1, stamp);
  ivector_filli32(m, 0, cur);
  for (int32_t i = 0; i < d; i++)
    dotarows(F, D, A, i, stamp, i, [&](int32_t q) { D->bidx[D->bbeg[q] + cur[q]++] = i; });
  ipfac_timercount(F, 119, &t1);

  {
    // Counting pass of the symbolic solve L X = B.
    ipfac_timerstart(F, &t1);
    if (!SYSALLOC(sys, D->dotarowcnt, m) || !SYSALLOC(sys, D->dotacolcnt, d)) goto done;
    // Null arrays ask for the counts alone; their sum sizes the arrays that the second call fills.
    int64_t *nobeg = nullptr;
    int32_t *noidx = nullptr;
    int32_t st = F->chol->op.solvesparsestruct(F->chol, 0, d, D->bcnt, D->bbeg, D->bidx,
                          D->dotarowcnt, D->dotacolcnt, nobeg, noidx, &D->dotaflops);
    ipfac_timercount(F, 121, &t1);
    if (st) {
      status = ipfac_factorstatus(sys, st);
      goto done;
    }
    for (int32_t q = 0; q < m; q++) nnz += D->dotarowcnt[q];
    D->dotannz = nnz;
    if (!SYSALLOC(sys, D->dotacolbeg, d) || !SYSALLOC(sys, D->dotacolrow, nnz) || !SYSALLOC(sys, D->dotarowbeg, m) ||
        !SYSALLOC(sys, D->dotarowcol, nnz) || !MATHALLOC(T, D->dotaval, nnz))
      goto done;

    // The dotA columns by increasing fill; B renumbered alike.
    ipfac_timerstart(F, &t1);
    // This overlaps the scratch that the sort gets, so it may be written only after the sort has
    // run.
    int32_t *newidx = keys + d;
    for (int32_t i = 0; i < d; i++) keys[i] = D->dotacolcnt[i], D->dotaorder[i] = i;
    // Fill counts 7, 2, 5 give dotaorder 1, 2, 0 and the inverse newidx 2, 0, 1. From here on dotA
    // column p is the p-th in this order, and dotaorder[p] leads back to the number that dotaslot
    // knows.
    sort_int32key(sys, d, keys, D->dotaorder, 0, (int64_t)d + 2 * (int64_t)n, keys + d);
    for (int32_t p = 0; p < d; p++) newidx[D->dotaorder[p]] = p;
    for (int64_t e = 0; e < nb; e++) D->bidx[e] = newidx[D->bidx[e]];
    for (int32_t p = 0; p < d; p++) D->dotacolcnt[p] = keys[p];
    ipfac_timercount(F, 120, &t1);

    // Filling pass into the row-wise pattern.
    ipfac_timerstart(F, &t1);
    // Run again rather than renumbered, because the columns of B have new numbers now; this time
    // the column indices of each row are stored.
    st = F->chol->op.solvesparsestruct(F->chol, 0, d, D->bcnt, D->bbeg, D->bidx, D->dotarowcnt,
                  D->dotacolcnt, D->dotarowbeg, D->dotarowcol, &D->dotaflops);
    ipfac_timercount(F, 121, &t1);
    if (st) {
      status = ipfac_factorstatus(sys, st);
      goto done;
    }
    F->linf[10] = nb;
    F->linf[11] = nnz;
    bigint_copy(&F->biinf[32], &D->dotaflops);

    // Column-wise and back, so that both forms are sorted.
    ipfac_timerstart(F, &t1);
    // Each transposition reads its lines in increasing order and so writes sorted lists. The
    // search for places below depends on the sorted rows.
    symord_transpose2(sys, d, m, D->dotarowcnt, D->dotarowbeg, D->dotarowcol, D->dotacolcnt, D->dotacolbeg,
                      D->dotacolrow);
    symord_transpose2(sys, m, d, D->dotacolcnt, D->dotacolbeg, D->dotacolrow, D->dotarowcnt, D->dotarowbeg,
                      D->dotarowcol);
    ipfac_timercount(F, 122, &t1);

    // Block unions and runs of the numeric solve.
    ipfac_timerstart(F, &t1);
    st = F->chol->op.solvesparsesym(F->chol, 0, 0, d, D->dotarowcnt, D->dotarowbeg, D->dotarowcol,
                  &D->dotablkidx, &D->dotablkdata);
    ipfac_timercount(F, 123, &t1);
    if (st) {
      status = ipfac_factorstatus(sys, st);
      goto done;
    }

    // The dotA columns that stand for one A column: per row, the place of
    // each entry in the row's list of dotA and its value in A.
    ipfac_timerstart(F, &t1);
    if (!SYSALLOC(sys, D->dotainbeg, (int64_t)m + 1)) goto done;
    // p is a number after the sort, so it goes through dotaorder to the old number and through
    // dotaslot to the slot. One entry under the first count means that the column comes from a
    // single column of A.
    auto single = [&](int32_t p) { return D->termcnt[2 * D->dotaslot[D->dotaorder[p]]] == 1; };
    auto singlecol = [&](int32_t p) {
      const int32_t j = D->entcol[D->termentbeg[D->dotaslot[D->dotaorder[p]]]];
      SYSENV_ASSERT(sys, j >= 0 && j < n);
      return j;
    };
    ivector_filli32(m, 0, cur);
    for (int32_t p = 0; p < d; p++)
      if (single(p)) {
        const int32_t j = singlecol(p);
        for (int64_t e = A->beg[j]; e < A->end[j]; e++) cur[F->rowmap[A->sub[e]]]++;
      }
    D->dotainbeg[0] = 0;
    // One more begin than rows, so that the last one is the total.
    for (int32_t q = 0; q < m; q++) D->dotainbeg[q + 1] = D->dotainbeg[q] + cur[q];
    nin = D->dotainbeg[m];
    if (!SYSALLOC(sys, D->dotainplace, nin) || !MATHALLOC(T, D->dotainval, nin)) goto done;
    ivector_filli32(m, 0, cur);    // place cursor per row
    // stamp has done its work as a marker and now counts the places used in each row.
    ivector_filli32(m, 0, stamp);  // fill count per row
    // p increases and each row's columns are sorted, so the cursor in a row only moves forward.
    // The searches together pass over each row's list once at most, instead of starting anew for
    // every entry.
    for (int32_t p = 0; p < d; p++) {
      if (!single(p)) continue;
      const int32_t j = singlecol(p);
      for (int64_t e = A->beg[j]; e < A->end[j]; e++) {
        const int32_t q = F->rowmap[A->sub[e]];
        const int32_t *row = D->dotarowcol + D->dotarowbeg[q];
        while (cur[q] < D->dotarowcnt[q] && row[cur[q]] != p) cur[q]++;
        // Solving with L can add rows to a column of B but can't take any away, so each entry of
        // the A column must be found in its row. If not, the row's list is printed before the
        // error is raised.
        if (cur[q] == D->dotarowcnt[q]) {
          for (int32_t k = 0; k < D->dotarowcnt[q]; k++) sysenv_printf(sys, " %d", row[k]);
          sysenv_printf(sys, "\n");
          sysenv_fatalerror(sys, __FILE__, __LINE__, "i: %d m: %d j: %d\n", q, m, p);
        }
        const int64_t at = D->dotainbeg[q] + stamp[q]++;
        D->dotainplace[at] = cur[q];
        D->dotainval[at] = A->val[e];
      }
    }
    ipfac_timercount(F, 124, &t1);

    // dotA' y: a solve with L' and a pass over the A columns (mode 0), or one
    // product with the stored dotA (mode 1), whichever counts fewer flops.
    int32_t *flag = cur;  // n entries
    int32_t na = 0;
    int64_t nsum = 0, aent = 0;
    // Behind the keys and the new numbers, with n further places after it for the sort below.
    acols = keys + 2 * (int64_t)d;
    ivector_filli32(n, 0, flag);
    // Collects each A column once, however many terms share it, while nsum counts every term's
    // entries.
    for (int32_t i = 0; i < d; i++) {
      const int32_t t = D->dotaslot[i];
      nsum += D->termcnt[2 * t];
      for (int32_t e = D->termentbeg[t]; e < D->termentbeg[t] + D->termcnt[2 * t]; e++)
        if (!flag[D->entcol[e]]) flag[D->entcol[e]] = 1, acols[na++] = D->entcol[e];
    }
    sort_int32key(sys, na, acols, nullptr, 0, n, acols + n);
    for (int32_t k = 0; k < na; k++) aent += A->end[acols[k]] - A->beg[acols[k]];
    bigint implicit, expl;
    // Two operations per term entry and per entry of the A columns, plus the solve. With nsum =
    // 100, aent = 400 and a solve of 5000 this makes 6000; against 4000 stored entries, 8000
    // operations, mode 0 is taken. Equal counts go to mode 1.
    bigint_setint64(&implicit, 2 * nsum + 2 * aent);
    bigint_add(&implicit, spchol_getcounter(F->chol, 4));
    bigint_setint64(&expl, 2 * nnz);
    if (bigint_compare(&implicit, &expl) < 0) {
      D->dotaexplicit = 0;
      bigint_copy(&F->biinf[33], &implicit);
      if (!SYSALLOC(sys, D->dotaacol, na)) goto done;
      D->ndotaacol = na;
      for (int32_t k = 0; k < na; k++) D->dotaacol[k] = acols[k];
    } else {
      D->dotaexplicit = 1;
      bigint_copy(&F->biinf[33], &expl);
      // The plan is built for mode 1 alone; in mode 0 dotaplan stays null and ipfacdense_destroy
      // passes it over.
      if (T->plancreate(T, F->numtasks, MATHENV_ROWMAJOR, m, d, D->dotarowcnt, D->dotarowbeg, D->dotarowcol,
                        &D->dotaplan) != 0)
        goto done;
    }
  }
  status = 0;
done:
  poolfree(F->buf, &stamp);
  poolfree(F->buf, &cur);
  poolfree(F->buf, &keys);
  ipfac_timercount(F, 117, &t0);
  return status;
}

// Decides whether a dense part is needed and builds it in order: the record, parallel classes,
// blocks, Schur factor, dotA, Gram product and statistics. When nothing is dense it returns 0 with
// F->dense null, which is what the solve tests. On failure the partly built record stays attached
// to F; done releases the scratch only.
int32_t ipfac_setupdense(ipfac *F, const int32_t *diag, const void *, const spm32 *W, const spm32 *U, const spm32 *V,
                         const spmat *A, const spmat *, const mosm *barA, const int32_t *adense, const int32_t *wdense,
                         const int32_t *wpairdense) {
  sysenv *sys = F->sys;
  const int32_t m = F->numrow, n = F->numcol, g1 = F->numwgroup, g2 = F->numwpair;
  if (n < 1) return 0;
  double t0 = 0.0, t1 = 0.0;
  ipfac_timerstart(F, &t0);
  // The set-up runs once per object; a second run would lose the first record.
  SYSENV_ASSERT(sys, F->dense == nullptr);
  // 1. Anything dense at all?
  int32_t nda = 0, g = 0;
  for (int32_t j = 0; j < n; j++)
    if (adense[j]) {
      if (diag) SYSENV_ASSERT(sys, diag[j] == 1);
      nda++;
    }
  for (int32_t k = 0; k < g1; k++) g += wdense[k] != 0;
  // A flagged pair counts as two because it brings two terms.
  for (int32_t k = 0; k < g2; k++) g += 2 * (wpairdense[k] != 0);
  if (nda == 0 && g == 0) {
    ipfac_timercount(F, 115, &t0);
    return 0;
  }
  // The steps below address rows in the factor's order, so that order must have been chosen first.
  SYSENV_ASSERT(sys, m == 0 || F->rowmap);
  int32_t status = 1;
  int32_t *flags = nullptr, *list = nullptr, *map = nullptr, *iw = nullptr;
  int64_t *lw = nullptr;
  ipfacdense *D = nullptr;
  // 2. The record.
  if (!(F->dense = D = ipfacdense_create(sys))) goto done;
  flags = POOLALLOC(F->buf, int32_t, m);
  if (!flags) goto done;
  {
    // 3. Rows that no sparse column, W column or semidefinite block reaches.
    ivector_filli32(m, 0, flags);
    auto markcol = [&](int32_t j) {
      for (int64_t p = A->beg[j]; p < A->end[j]; p++) flags[F->rowmap[A->sub[p]]] = 1;
    };
    // A column without a diagonal reaches the sparse side through its groups only, which the next
    // loop covers.
    for (int32_t j = 0; j < n; j++)
      if ((!diag || diag[j]) && !adense[j]) markcol(j);
    for (int32_t k = 0; k < g1; k++)
      if (!wdense[k]) {
        colview w = spcol(W, k);
        for (int32_t e = 0; e < w.len; e++)
          if (!adense[w.sub[e]]) markcol(w.sub[e]);
      }
    if (barA)
      for (int64_t e = 0; e < mosm_getnumentry(barA); e++) flags[F->rowmap[barA->entrysub[e]]] = 1;
    int32_t empty = 0;
    for (int32_t q = 0; q < m; q++) empty += flags[q] == 0;
    F->iinf[4] = empty;

    // 4. Parallel classes of the dense columns.
    bigint_zero(&D->dotaflops);
    list = POOLALLOC(F->buf, int32_t, n);
    map = POOLALLOC(F->buf, int32_t, n);
    if (!list || !map) goto done;
    int32_t count = 0;
    for (int32_t j = 0; j < n; j++)
      if (adense[j] && (!diag || diag[j])) list[count++] = j;
    if (ipfac_dupcolumns(F, A, count, list, map)) goto done;
    // A column that leads its own class is marked with n, the value by which the block builder
    // knows a column without another leader.
    for (int32_t j = 0; j < n; j++)
      if (map[j] == j) map[j] = n;

    // 5. The blocks.
    ipfac_timerstart(F, &t1);
    const int32_t st5 = ipfac_densesymbolic(F, diag, W, U, V, A, adense, wdense, wpairdense, map);
    ipfac_timercount(F, 116, &t1);
    if (st5) goto done;

    // 6, 7. The factor of the Schur range, analysed as a dense matrix.
    const int32_t aU = D->nschur, aV = D->nextra;
    if (aU >= 1) {
      // The analysis gets the first three slices of aU places and those from 3 aU on, with the
      // offsets 4 aU and 15 aU. The set-up is handed the slices from aU on again, so nothing may
      // reuse iw between the two calls.
      iw = POOLALLOC(F->buf, int32_t, 15 * (int64_t)aU);
      lw = POOLALLOC(F->buf, int64_t, aU);
      if (!iw || !lw) goto done;
      int32_t st = 0;
      D->schurchol = spchol_create(sys, F->buf, F->math, F->numtasks, aU, 0, &st);
      // A factor that was created with an error is dropped, and the null test below then ends the
      // set-up with status 1.
      if (st) spchol_destroy(&D->schurchol);
      if (!D->schurchol) goto done;
      int32_t np = 0;
      st = spchol_analyze(D->schurchol, 0, sharewidth(F, aU, 0), aU, nullptr, nullptr, nullptr, nullptr, iw, &np,
                          iw + aU, iw + 2 * (int64_t)aU, iw + 3 * (int64_t)aU, 4 * (int64_t)aU, 15 * (int64_t)aU, iw,
                          lw);
      if (!st) st = spchol_setup(D->schurchol, aU, nullptr, nullptr, nullptr, np, iw + aU, iw + 2 * (int64_t)aU,
                                 iw + 3 * (int64_t)aU);
      if (st) {
        status = ipfac_factorstatus(sys, st);
        goto done;
      }
    }

    // 8. Operation counts of the dense factor.
    bigint *init = &F->biinf[28];
    bigint_zero(init);
    for (int32_t b = 0; b < D->nblk; b++) {
      const int32_t type = D->blktype[b], nd = D->blkndense[b], nt = D->blknterm[b];
      // For the types with two group terms nt - 2 equals nd, so cnt[2 * (nt - 2) + 1] is the dense
      // member count of the first group term. With 3 dense columns and 5 terms that is index 7.
      const int32_t *cnt = D->termcnt + 2 * (int64_t)D->blktermbeg[b];
      if (type >= 1 && type <= 5) SYSENV_ASSERT(sys, D->blknpar[b] == 0);
      switch (type) {
        case 1: SYSENV_ASSERT(sys, nt - nd == 1); break;
        case 2:
          SYSENV_ASSERT(sys, nt - nd == 1);
          bigint_addint64(init, 3 * (int64_t)cnt[2 * nd + 1]);
          break;
        case 3: case 5: bigint_addint64(init, 6 * (int64_t)cnt[2 * (nt - 2) + 1]); break;
        case 4: bigint_addint64(init, 3 * (int64_t)cnt[2 * (nt - 2) + 1]); break;
        case 6: break;
        case 7: bigint_addint64(init, 2 * (int64_t)aU * D->blkncol[b] * D->blkncol[b]); break;
        default: SYSENV_ASSERT(sys, 0);
      }
    }
    const int64_t u = aU, v = aV;
    // Widened to 64 bits so that the products don't overflow. For u = 3 and v = 2 the sum is 2 *
    // (12 + 9) = 42, and the line below gives 3 * 4 / 3 = 4.
    bigint_setint64(&F->biinf[30], 2 * (u * (u + 1) * v / 2 + u * v * (v + 1) / 2));
    bigint_setint64(&F->biinf[31], (v + 1) * v * v / 3);
    if (D->schurchol) {
      bigint_copy(&F->biinf[29], spchol_getcounter(D->schurchol, 1));
    } else {
      bigint_zero(&F->biinf[29]);
    }
    // Returned to the pool before the dotA set-up, which takes its own scratch from the same pool.
    poolfree(F->buf, &iw);
    poolfree(F->buf, &lw);

    // 9. dotA.
    const int32_t st9 = ipfac_setupdota(F, A);
    if (st9) {
      status = st9;
      goto done;
    }

    // 10. The Gram product dotA' dotA, cut into chunks of columns.
    const int32_t d = D->ndota;
    if (d > 0) {
      ipfac_timerstart(F, &t1);
      bigint *gf = &F->biinf[34];
      bigint_zero(gf);
      // A row with c entries adds c(c + 1) operations: a product and a sum for each of its c(c +
      // 1) / 2 pairs. A row of 4 entries adds 20.
      for (int32_t q = 0; q < m; q++) bigint_addint64(gf, (int64_t)D->dotarowcnt[q] * (D->dotarowcnt[q] + 1));
      const int32_t h = sharewidth(F, d, 64);
      const int32_t nc = (d + h - 1) / h;
      D->gramnchunk = nc;
      const bool ok = SYSALLOC(sys, D->gramchunksize, nc) && SYSALLOC(sys, D->gramremain, nc) &&
                      SYSALLOC(sys, D->gramchunkbeg, nc) && SYSALLOC(sys, D->gramident, d);
      if (ok) {
        for (int32_t c = 0; c < nc; c++) {
          D->gramchunkbeg[c] = (int64_t)c * h;
          // Every chunk has width h except perhaps the last. With d = 150 and h = 64 there are 3
          // chunks of 64, 64 and 22 columns, beginning at 0, 64 and 128.
          D->gramchunksize[c] = c + 1 < nc ? h : d - c * h;
          SYSENV_ASSERT(sys, d - D->gramchunkbeg[c] <= INT32_MAX);
          // Rows from the chunk's first column to the end, 150, 86 and 22 in the example, so a
          // chunk covers its part of one triangle of the symmetric product.
          D->gramremain[c] = (int32_t)(d - D->gramchunkbeg[c]);
        }
        for (int32_t i = 0; i < d; i++) D->gramident[i] = i;
        D->gram = spaat_create(sys, F->math, F->buf, 1, F->numtasks, d, m, D->dotarowcnt, D->dotarowbeg,
                               D->dotarowcol, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nc, D->gramchunksize, D->gramremain,
                               nullptr, nullptr);
      }
      ipfac_timercount(F, 125, &t1);
      // The record started zeroed, so gram is null both when an array could not be had and when
      // the creation failed.
      if (!D->gram) goto done;
      bigint_copy(&F->biinf[25], spaat_getflops(D->gram, 1));
      bigint_copy(&F->biinf[26], spaat_getflops(D->gram, 2));
      bigint_copy(&F->biinf[27], spaat_getflops(D->gram, 3));
    }

    // 11. Statistics.
    F->iinf[5] = g + nda;
    F->iinf[6] = nda;
    int32_t dups = 0;
    for (int32_t b = 0; b < D->nblk; b++) dups += D->blknpar[b];
    F->iinf[7] = dups;
    bigint *solve = &F->biinf[35];
    // Operations of one dense correction: the product with dotA', two triangular solves in the
    // Schur range, and the parts of the extra range. For u = 100 and v = 2 the last two terms are
    // 800 and 12.
    bigint_copy(solve, &F->biinf[33]);
    if (aU > 0) {
      bigint twice;
      bigint_copy(&twice, spchol_getcounter(D->schurchol, 4));
      bigint_mulint32(&twice, 2);
      bigint_add(solve, &twice);
      bigint_addint64(solve, 4 * u * v);
    }
    bigint_addint64(solve, 2 * v * (v + 1));
    bigint_add(&F->biinf[18], &F->biinf[32]);
    bigint_copy(&F->biinf[21], &F->biinf[32]);
    bigint_zero(&F->biinf[23]);
    bigint *total = &F->biinf[22];
    bigint_copy(total, &F->biinf[25]);
    // The Gram count was copied first; this adds the initial work and the counts of the Schur
    // factor, the extra rows and the extra corner.
    for (int32_t k = 28; k <= 31; k++) bigint_add(total, &F->biinf[k]);
  }
  status = 0;
done:
  poolfree(F->buf, &iw);
  poolfree(F->buf, &lw);
  poolfree(F->buf, &list);
  poolfree(F->buf, &map);
  poolfree(F->buf, &flags);
  // Reached by success and failure alike after the early returns, so the timer is closed on both.
  ipfac_timercount(F, 115, &t0);
  return status;
}
