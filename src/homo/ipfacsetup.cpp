// The set-up operation of the interior-point factorization: product
// patterns, dense-column detection, the ordering and the sparse factor's
// structure, the sparse Schur product, the dense part, the product tasks and
// the work sizes. Everything structural is done here once per optimizer run.
#include <cstring>

#include "cpub/bitvec.h"
#include "cpub/ivector.h"
#include "cpub/parallel.h"
#include "cpub/spmat.h"
#include "homo/ipfac.h"
#include "homo/ipfacdense.h"
#include "math/flopsum.h"
#include "math/mosm.h"
#include "math/spaat.h"
#include "math/spchol.h"
#include "math/spm32.h"
#include "order/symord.h"

namespace {

using pattern = ipfac_pattern;

// Arguments shared by the steps of the driver.
struct setupargs {
  ipfac *F;
  // Null admits all columns. Otherwise a zero entry j keeps column j of A out of dense detection
  // and out of the sparse product.
  const int32_t *diagmask;
  const int32_t *wlock;
  spm32 *W, *U, *V;
  spmat *acol, *arow;
  mosm *B, *C;
  // These five arrays form the row-wise index of the semidefinite entries. ipfac_setup allocates
  // them when there is at least one semidefinite block, has mosm_rowindex fill them, and frees
  // them once setupfactor returns; without blocks they stay null.
  int64_t *browbeg;
  int32_t *browcnt;
  int32_t *browblk;
  int64_t *bentbeg;
  int64_t *bentnelem;
};

// Counts non-zero entries instead of adding up values, so a flag may hold any non-zero number.
// With n = 0 the array is not touched and may be null.
int32_t countflags(int32_t n, const int32_t *f) {
  int32_t c = 0;
  for (int32_t j = 0; j < n; ++j) c += f[j] != 0;
  return c;
}

// The caller's dense columns (ipfac_setforcedense): each flagged column of
// A with entries whose scaling is diagonal, and every cone column over one
// of them. Returns whether any column was flagged.
bool forcedense(const setupargs &a, int32_t *fA, int32_t *fW) {
  // Flags are added to whatever fA and fW already hold, so the result of the first pass survives.
  // The return value reports columns that qualified here, even ones flagged earlier, and when none
  // does the groups are left alone.
  const ipfac *F = a.F;
  if (!F->forcedense) return false;
  bool any = false;
  for (int32_t j = 0; j < F->numcol; ++j)
    if (F->forcedense[j] && (!a.diagmask || a.diagmask[j]) && a.acol->end[j] > a.acol->beg[j]) fA[j] = 1, any = true;
  if (!any || F->numwgroup == 0) return any;
  const int32_t *len = spm32_getcollen(a.W), *sub = spm32_getsub(a.W);
  const int64_t *beg = spm32_getcolbeg(a.W);
  for (int32_t g = 0; g < F->numwgroup; ++g)
    for (int32_t q = 0; q < len[g] && !fW[g]; ++q) fW[g] = F->forcedense[sub[beg[g] + q]] != 0;
  return true;
}

// A pair counts double. With 3 dense columns, 1 dense group and 2 dense pairs the weight is 3 + 1
// + 4 = 8. secondpass weighs its overlap the same way, which makes the two numbers comparable.
int32_t denseweight(const ipfac *F, const int32_t *fA, const int32_t *fW, const int32_t *fP) {
  return countflags(F->numcol, fA) + countflags(F->numwgroup, fW) + 2 * countflags(F->numwpair, fP);
}

// First dense pass: a bipartite graph of rows and items (columns of A,
// groups, semidefinite blocks); items and rows of highest degree are taken
// out while their degree is far above the average.
int32_t firstpass(const setupargs &a, const int32_t *classmap, int32_t *fA, int32_t *fW, int32_t *fP) {
  // Nodes are numbered rows first (0 to m - 1), then columns from m, groups from m + n and
  // semidefinite blocks from m + n + k. N itself is no node and serves as the end mark of the
  // linked lists.
  ipfac *F = a.F;
  sysenv *sys = F->sys;
  const int32_t m = F->numrow, n = F->numcol, k = F->numwgroup, c = F->numbarvar;
  int32_t st = ipfac_refreshaw(F, a.W, a.U, a.V, a.acol, nullptr, nullptr, nullptr, nullptr);
  if (st != 0) return st;
  const int32_t N = m + n + k + c;
  // One allocation holds deg (N entries), head (N + 1 entries, one per possible degree 0 to N) and
  // link (N entries), which gives 3N + 1 in total.
  int32_t *node = SYSENV_ALLOC(sys, int32_t, 3 * (int64_t)N + 1);
  if (!node) return 1;
  int32_t *deg = node, *head = node + N, *link = node + 2 * (int64_t)N + 1;
  auto allowed = [&](int32_t j) { return !a.diagmask || a.diagmask[j] != 0; };
  for (int32_t i = 0; i < m; ++i) deg[i] = 0;
  for (int32_t j = 0; j < n; ++j) {
    // A column that is not allowed gets degree 0 and adds nothing to its rows. It lands in the
    // list for degree 0, which the elimination below does not visit, so it cannot be flagged.
    deg[m + j] = allowed(j) ? (int32_t)(a.acol->end[j] - a.acol->beg[j]) : 0;
    if (allowed(j))
      for (int64_t p = a.acol->beg[j]; p < a.acol->end[j]; ++p) deg[a.acol->sub[p]]++;
  }
  for (int32_t g = 0; g < k; ++g) deg[m + n + g] = F->aw.colcnt[g];
  for (int32_t i = 0; i < m && k > 0; ++i) deg[i] += F->aw.rowcnt[i];
  for (int32_t b = 0; b < c; ++b) deg[m + n + k + b] = a.B->colnument[b];
  for (int32_t i = 0; i < m && c > 0; ++i) deg[i] += a.browcnt[i];
  for (int32_t d = 0; d <= N; ++d) head[d] = N;
  int64_t sumdeg = 0;
  for (int32_t v = 0; v < N; ++v) sumdeg += deg[v];
  // Bucket lists by degree: head[d] starts the list and link continues it. The blocks are left
  // out, so they raise the row degrees and sumdeg but are not candidates for removal.
  for (int32_t v = 0; v < m + n + k; ++v) {
    link[v] = head[deg[v]];
    head[deg[v]] = v;
  }
  int64_t nleft = N;
  // The single-row items leave without being dense.
  for (int32_t v = N >= 1 ? head[1] : N; v != N; v = link[v]) {
    if (v < m || deg[v] != 1) continue;
    SYSENV_ASSERT(sys, 2 * (int64_t)deg[v] <= sumdeg);
    int32_t r;
    if (v < m + n) {
      SYSENV_ASSERT(sys, allowed(v - m));
      r = a.acol->sub[a.acol->beg[v - m]];
    } else {
      r = F->aw.colrow[F->aw.colbeg[v - m - n]];
    }
    // The item's one edge was counted at both ends, so the row loses one and sumdeg two. The row
    // stays in its old bucket; the sweep below notices that its degree has dropped.
    deg[r]--;
    nleft--;
    sumdeg -= 2;
  }
  bool done = false;
  // Degrees only fall during the sweep, so going from high to low is enough. A node may sit in a
  // bucket above its present degree; it is moved to the right one when it is met, which saves
  // relinking at each change.
  for (int32_t d = N; d >= 2 && !done; --d) {
    while (head[d] != N) {
      int32_t v = head[d];
      head[d] = link[v];
      if (deg[v] == d) {
        SYSENV_ASSERT(sys, 2 * (int64_t)d <= sumdeg);
        int64_t lambda = ivector_ceillog2i64(nleft);
        // Divided by nleft, the test stops once d < 20 lambda + average degree. With nleft = 1000,
        // lambda = 10 and sumdeg = 4000 the bound is 204: degree 204 is still taken out, 203 ends
        // the pass. Later nodes have no higher degree, so the first failure ends the whole sweep.
        if (nleft * d < 20 * nleft * lambda + sumdeg) {
          done = true;
          break;
        }
        nleft--;
        sumdeg -= 2 * (int64_t)d;
        // Taking out a row leaves no flag behind; its effect is to lower the degrees of the
        // columns and groups it touches, which may spare them. Block degrees are not updated,
        // because blocks are not candidates.
        if (v < m) {
          for (int64_t p = a.arow->beg[v]; p < a.arow->end[v]; ++p) deg[m + a.arow->sub[p]]--;
          for (int32_t q = 0; q < (k > 0 ? F->aw.rowcnt[v] : 0); ++q) deg[m + n + F->aw.rowcol[F->aw.rowbeg[v] + q]]--;
        } else if (v < m + n) {
          SYSENV_ASSERT(sys, allowed(v - m));
          fA[v - m] = 1;
          for (int64_t p = a.acol->beg[v - m]; p < a.acol->end[v - m]; ++p) deg[a.acol->sub[p]]--;
        } else {
          int32_t g = v - m - n;
          fW[g] = 1;
          for (int32_t q = 0; q < F->aw.colcnt[g]; ++q) deg[F->aw.colrow[F->aw.colbeg[g] + q]]--;
        }
        deg[v] = 0;  // out of the graph
      } else {
        // A stale entry: the node lost edges since it was linked. With fewer than two left it
        // drops out of the count, otherwise it goes to its true bucket, which lies below d and is
        // reached later in the sweep.
        SYSENV_ASSERT(sys, deg[v] < d);
        if (deg[v] < 2) {
          nleft--;
        } else {
          link[v] = head[deg[v]];
          head[deg[v]] = v;
        }
      }
    }
  }
  st = ipfac_closedense(F, a.diagmask, a.wlock, a.W, a.U, a.V, classmap, fA, fW, fP);
  SYSENV_FREE(sys, node);
  return st;
}

// State of the analysis that the second pass may replace.
struct choice {
  int64_t s = 0;  // Schur count
  bigint sf;      // flops of forming the product
  int64_t L = 0;  // factor count
  bigint Fl;      // factor flops
  // Allocated and freed by setupfactor. An accepted second choice is copied into it, so the
  // address stays the same.
  int32_t *perm = nullptr;
  pattern pat;
};

// Second dense pass: candidates by a length threshold, the graph rule among
// them, and the new choice kept only when it is estimated to be cheaper.
int32_t secondpass(const setupargs &a, const int32_t *classmap, int32_t ndense1, int32_t *fA, int32_t *fW, int32_t *fP,
                   choice &cur) {
  ipfac *F = a.F;
  sysenv *sys = F->sys;
  const int32_t m = F->numrow, n = F->numcol, k = F->numwgroup, c = F->numbarvar, e = F->numwpair;
  int32_t st = 0;
  double t0 = 0.0;
  int64_t estnz = 0;
  bigint estflops;
  bigint_zero(&estflops);
  // With nothing dense, the factor count and the flops of product plus factor already describe the
  // cost. Otherwise the dense part has a price too, and ipfac_estimatecost supplies both figures
  // for comparison with the new choice.
  if (ndense1 == 0) {
    estnz = cur.L;
    bigint_copy(&estflops, &cur.sf);
    bigint_add(&estflops, &cur.Fl);
  } else {
    ipfac_timerstart(F, &t0);
    st = ipfac_estimatecost(F, a.W, a.U, a.V, a.acol, fA, fW, fP, cur.pat.starts, cur.pat.lengths,
                            cur.pat.indices, cur.perm, &estnz, &estflops);
    ipfac_timercount(F, 76, &t0);
    if (st != 0) return st;
  }
  int32_t *perm2 = SYSENV_CALLOC(sys, int32_t, m);
  int32_t *fA2 = SYSENV_CALLOC(sys, int32_t, n);
  int32_t *fW2 = SYSENV_CALLOC(sys, int32_t, k);
  int32_t *fP2 = SYSENV_CALLOC(sys, int32_t, e);
  pattern pat2;
  // A null pointer counts as a failure just for an array that should have entries, so empty
  // dimensions pass.
  if ((m > 0 && !perm2) || (n > 0 && !fA2) || (k > 0 && !fW2) || (e > 0 && !fP2)) st = 1;
  // limit is about the order of a dense triangle with estnz entries: estnz = 5000 gives the root
  // of 10000, so 100. It caps how many candidates the threshold search below may gather.
  int32_t limit = ivector_ceilsqrt(2 * estnz);
  SYSENV_ASSERT(sys, 2 * estnz <= (int64_t)limit * limit);
  auto allowed = [&](int32_t j) { return !a.diagmask || a.diagmask[j] != 0; };
  if (st == 0) {
    ipfac_timerstart(F, &t0);
    if (n + c + k > 0 && m > 0) {
      // hist[l] counts the allowed columns and the groups with l entries. Lengths run from 0 to m,
      // hence m + 1 slots.
      int32_t *hist = SYSENV_CALLOC(sys, int32_t, (int64_t)m + 1);
      int32_t *cand = SYSENV_CALLOC(sys, int32_t, (int64_t)n + c + k);
      if (!hist || !cand) {
        st = 1;
      } else {
        for (int32_t j = 0; j < n; ++j)
          if (allowed(j)) hist[a.acol->end[j] - a.acol->beg[j]]++;
        for (int32_t g = 0; g < k; ++g) hist[F->aw.colcnt[g]]++;
        st = ipfac_refreshaw(F, a.W, a.U, a.V, a.acol, nullptr, nullptr, nullptr, nullptr);
        int32_t thr = m;
        // Walks down from the longest length while the running count stays below m / 2 and within
        // limit. A break at i leaves thr = i, and candidates must be longer than that, so the
        // length that broke the bound is excluded. With m = 100, limit = 20, 15 items of length 90
        // and 10 of length 40, the count reaches 25 at 40: thr is 40 and the 15 longer ones are
        // candidates. thr does not go below 8, and thr = m means no candidate.
        if (m > 8) {
          int64_t cum = 0;
          for (int32_t i = m;; --i) {
            cum += hist[i];
            if (2 * cum >= m || cum > limit) break;
            thr -= 1;
            if (thr <= 8) break;
          }
        }
        int32_t q = 0;
        if (st == 0 && thr < m) {
          // cand records candidates by position, a column as j and a group as n + g. The list
          // returned by ipfac_densesep is read as positions in cand, so the order of filling
          // matters.
          for (int32_t j = 0; j < n; ++j)
            if (allowed(j) && a.acol->end[j] - a.acol->beg[j] > thr) fA2[j] = 1, cand[q++] = j;
          for (int32_t g = 0; g < k; ++g)
            if (F->aw.colcnt[g] > thr) fW2[g] = 1, cand[q++] = n + g;
        }
        if (st == 0 && q > 0) {
          int32_t nlist = 0;
          int32_t *list = nullptr;
          st = ipfac_densesep(F, a.diagmask, fA2, fW2, a.W, a.acol, a.arow, a.B, a.browbeg, a.browcnt, a.browblk,
                              &nlist, &list);
          if (st == 0) {
            // So far the flags meant candidate and served as input to ipfac_densesep. They are
            // wiped here so that just the listed candidates become dense.
            memset(fA2, 0, sizeof(int32_t) * (size_t)n);
            if (k > 0) memset(fW2, 0, sizeof(int32_t) * (size_t)k);
            if (e > 0) memset(fP2, 0, sizeof(int32_t) * (size_t)e);
            for (int32_t t = 0; t < nlist; ++t) {
              int32_t s = list[t];
              // Positions from q on do not belong to a candidate and are ignored.
              if (s >= q) continue;
              int32_t v = cand[s];
              if (v < n) {
                SYSENV_ASSERT(sys, allowed(v));
                fA2[v] = 1;
              } else {
                fW2[v - n] = 1;
              }
            }
            st = ipfac_closedense(F, a.diagmask, a.wlock, a.W, a.U, a.V, classmap, fA2, fW2, fP2);
          }
          SYSENV_FREE(sys, list);
        }
      }
      SYSENV_FREE(sys, hist);
      SYSENV_FREE(sys, cand);
    }
    ipfac_timercount(F, 97, &t0);
  }
  if (st == 0) {
    // A column whose classmap entry is not n follows the column named there: its flag is dropped
    // when that one is not flagged.
    for (int32_t j = 0; j < n; ++j)
      if (fA2[j] && classmap[j] != n && !fA2[classmap[j]]) fA2[j] = 0;
    int32_t ndense2 = denseweight(F, fA2, fW2, fP2);
    int32_t overlap = 0;
    for (int32_t j = 0; j < n; ++j) overlap += fA[j] != 0 && fA2[j] != 0;
    for (int32_t g = 0; g < k; ++g) overlap += fW[g] != 0 && fW2[g] != 0;
    for (int32_t i = 0; i < e; ++i) overlap += 2 * (fP[i] != 0 && fP2[i] != 0);
    // Two sets are equal exactly when both sizes match the size of their intersection. Weights 4
    // and 4 with overlap 3 are different sets and get analysed; 4, 4 and 4 mean the same choice,
    // so the costly analysis is skipped.
    if (ndense1 != ndense2 || ndense2 != overlap) {
      int64_t s2 = 0, L2 = 0;
      bigint sf2, F2;
      bigint_zero(&sf2);
      bigint_zero(&F2);
      st = ipfac_symbolicschur(F, a.diagmask, a.W, a.U, a.V, a.acol, a.arow, a.B, a.browbeg, a.browcnt, a.browblk,
                               fA2, fW2, fP2, &s2, &sf2, &pat2.starts, &pat2.lengths, &pat2.indices);
      if (st == 0) {
        int32_t q2 = 0;
        double el = 0.0;
        st = ipfac_orderml(F, m, pat2.starts, pat2.lengths, pat2.indices, perm2, &q2, &L2, &F2, &el);
        F->tinfcount[102]++;
        ipfac_timeradd(F, &F->tinf[102], &el);
      }
      bool accept = false;
      // A cheap filter first: if the new factor alone costs more than the whole current choice,
      // the full estimate is not worth computing.
      if (st == 0 && bigint_compare(&estflops, &F2) >= 0) {
        int64_t est2nz = 0;
        bigint est2;
        bigint_zero(&est2);
        ipfac_timerstart(F, &t0);
        st = ipfac_estimatecost(F, a.W, a.U, a.V, a.acol, fA2, fW2, fP2, pat2.starts, pat2.lengths, pat2.indices,
                                perm2, &est2nz, &est2);
        ipfac_timercount(F, 76, &t0);
        if (st == 0) {
          accept = ipfac_betterchoice(ndense1, &estflops, ndense2, &est2) != 0;
          // More dense columns must also pay off in the factor. Unless the Schur count grows, the
          // new factor flops must be below 10/11 of the old: against 1100, a value of 1000 gives
          // 11000 >= 11000 and is rejected, while 999 passes.
          if (accept && ndense1 < ndense2) {
            bigint f11, f10;
            bigint_copy(&f11, &F2);
            bigint_mulint32(&f11, 11);
            bigint_copy(&f10, &cur.Fl);
            bigint_mulint32(&f10, 10);
            if (bigint_compare(&f11, &f10) >= 0 && s2 <= cur.s) accept = false;
          }
        }
      }
      // The single place where cur and the caller's flags change. On a rejection or an error
      // before this point the first choice stays complete and consistent.
      if (st == 0 && accept) {
        cur.s = s2;
        bigint_copy(&cur.sf, &sf2);
        cur.L = L2;
        bigint_copy(&cur.Fl, &F2);
        memcpy(cur.perm, perm2, sizeof(int32_t) * (size_t)m);
        memcpy(fA, fA2, sizeof(int32_t) * (size_t)n);
        if (k > 0) memcpy(fW, fW2, sizeof(int32_t) * (size_t)k);
        if (e > 0) memcpy(fP, fP2, sizeof(int32_t) * (size_t)e);
        cur.pat.free(sys);
        cur.pat = pat2;
        // cur now owns the arrays of pat2. The reset keeps the common clean-up below from freeing
        // them a second time.
        pat2 = pattern{};
      }
    }
  }
  pat2.free(sys);
  SYSENV_FREE(sys, perm2);
  SYSENV_FREE(sys, fA2);
  SYSENV_FREE(sys, fW2);
  SYSENV_FREE(sys, fP2);
  return st;
}

// The spchol object of the sparse part: create, analyse (order given by the
// caller; only the supernodes are found) and set up. perm and iperm are
// replaced by the final order.
int32_t sparsefactor(ipfac *F, const spmat *acol, pattern &pat, int32_t *perm, int32_t *iperm) {
  sysenv *sys = F->sys;
  const int32_t m = F->numrow, n = F->numcol;
  F->gen1blocks = 0;
  // Both arrays belong to F, so the early returns leave them there. The temporary arrays are
  // allocated after those returns, and from then on errors travel in st down to the frees at the
  // end.
  F->perm = SYSENV_ALLOC(sys, int32_t, m);
  F->invperm = SYSENV_ALLOC(sys, int32_t, m);
  if (m > 0 && (!F->perm || !F->invperm)) return 1;
  int32_t st = 0;
  F->chol = spchol_create(sys, F->buf, F->math, F->numtasks, m, 3, &st);
  // A missing object must not be reported as success, so a status of 0 is turned into 1.
  if (!F->chol) return ipfac_factorstatus(sys, st != 0 ? st : 1);
  spchol_setiparam(F->chol, 1, F->iparam[2]);
  spchol_sethook(F->chol, F, ipfac_spcholhook);

  // nz is counted before diagonal entries are dropped, so the arrays sized from it are large
  // enough for both permuted patterns. The same count goes to linf[1].
  int64_t nz = 0;
  for (int32_t i = 0; i < m; ++i) nz += pat.lengths[i];
  int32_t *len2 = SYSENV_ALLOC(sys, int32_t, m);
  int64_t *beg2 = SYSENV_ALLOC(sys, int64_t, m);
  int32_t *idx2 = SYSENV_ALLOC(sys, int32_t, nz);
  int32_t *width = SYSENV_ALLOC(sys, int32_t, m);
  int32_t *rows = SYSENV_ALLOC(sys, int32_t, m);
  int32_t *run = SYSENV_ALLOC(sys, int32_t, m);
  int64_t iwcap = 12 * (int64_t)m + nz;
  int32_t *iw = SYSENV_ALLOC(sys, int32_t, iwcap);
  int64_t *lw = SYSENV_ALLOC(sys, int64_t, m);
  if ((m > 0 && (!len2 || !beg2 || !width || !rows || !run || !lw || !iw)) || (nz > 0 && !idx2)) st = 1;
  int32_t numpanels = 0;
  double t0 = 0.0;
  if (st == 0 && m > 0) {
    for (int32_t i = 0; i < m; ++i) iperm[perm[i]] = i;
    // No diagonal in the pattern. Every row lists its coupled rows from its
    // own on in increasing order, so a diagonal entry can only come first.
    for (int32_t i = 0; i < m; ++i) {
      int32_t *list = pat.indices + pat.starts[i];
      // The last entry fills the hole, which costs the list its order: row 3 with 3, 5, 8 becomes
      // 8, 5. A list holding just the diagonal becomes empty. The change stays in pat, so the
      // second permutation below sees it too.
      if (pat.lengths[i] > 0 && list[0] == i) list[0] = list[--pat.lengths[i]];
    }
    ipfac_timerstart(F, &t0);
    symord_permutelower(sys, m, pat.lengths, pat.starts, pat.indices, iperm, len2, beg2, idx2);
    ipfac_timercount(F, 94, &t0);
    // Keys: the non-zeros of the row of A at each position; they order the
    // columns inside a supernode.
    memset(iw, 0, sizeof(int32_t) * (size_t)m);
    // The keys are indexed by position in the order, not by row of A. They occupy the first m
    // entries of iw, which is also handed to spchol_analyze as work space in the same call.
    for (int32_t j = 0; j < n; ++j)
      for (int64_t p = acol->beg[j]; p < acol->end[j]; ++p) iw[iperm[acol->sub[p]]]++;
    ipfac_timerstart(F, &t0);
    st = ipfac_factorstatus(sys, spchol_analyze(F->chol, 0, 0, m, iw, len2, beg2, idx2, iperm, &numpanels, width, rows, run,
                                        m, iwcap, iw, lw));
    ipfac_timercount(F, 95, &t0);
  }
  SYSENV_FREE(sys, iw);
  SYSENV_FREE(sys, lw);
  if (st == 0) {
    if (m > 0) {
      // iperm holds the analysis' column order of the permuted pattern.
      for (int32_t i = 0; i < m; ++i) F->perm[i] = perm[iperm[i]];
      memcpy(perm, F->perm, sizeof(int32_t) * (size_t)m);
      for (int32_t i = 0; i < m; ++i) iperm[perm[i]] = i;
      memcpy(F->invperm, iperm, sizeof(int32_t) * (size_t)m);
      // The pattern made for the analysis follows the old order. spchol_setup needs it in the
      // final one, so it is permuted again from pat with the new inverse.
      symord_permutelower(sys, m, pat.lengths, pat.starts, pat.indices, iperm, len2, beg2, idx2);
    }
    ipfac_timerstart(F, &t0);
    st = ipfac_factorstatus(sys, spchol_setup(F->chol, m, len2, beg2, idx2, numpanels, width, rows, run));
    ipfac_timercount(F, 96, &t0);
  }
  if (st == 0) {
    // An alias of invperm, not a second array.
    F->rowmap = F->invperm;
    F->linf[1] = nz;
    F->linf[4] = spchol_getlstat(F->chol, 2);
    for (int32_t t = 1; t <= 3; ++t) bigint_copy(&F->biinf[17 + t], spchol_getcounter(F->chol, (uint32_t)t));
  }
  SYSENV_FREE(sys, len2);
  SYSENV_FREE(sys, beg2);
  SYSENV_FREE(sys, idx2);
  SYSENV_FREE(sys, width);
  SYSENV_FREE(sys, rows);
  SYSENV_FREE(sys, run);
  return st;
}

// Statistics of the whole set-up and the real work size of a conic solve.
void finalize(ipfac *F, const mosm *B) {
  // Reads linf[4] and biinf[18] as left by sparsefactor and biinf[6] as left by
  // ipfac_setuphatschur, so it has to run after both.
  const int64_t m = F->numrow, n = F->numcol, k = F->numwgroup, e = F->numwpair, T = F->packedlen;
  int64_t nzl = F->linf[4] + F->linf[11] + F->linf[9];
  bigint_copy(&F->biinf[5], &F->biinf[6]);
  bigint_add(&F->biinf[5], &F->biinf[16]);
  bigint_copy(&F->biinf[2], &F->biinf[5]);
  bigint_add(&F->biinf[2], &F->biinf[18]);
  bigint_add(&F->biinf[2], &F->biinf[22]);
  bigint_setint64(&F->biinf[3], 4 * nzl);
  bigint_add(&F->biinf[3], &F->biinf[35]);
  F->linf[14] = F->linf[1] + m + F->linf[10];
  F->linf[15] = nzl;
  int64_t dmax = 0;
  // Finds the largest semidefinite dimension. Its square enters the work size below, where it
  // competes with twice the packed length.
  for (int32_t b = 0; b < F->numbarvar; ++b) {
    int64_t d = mosm_getcoldim(B, b);
    if (d > dmax) dmax = d;
  }
  int64_t a = n + T + ((n + (k > e ? k : e)) > T ? n + (k > e ? k : e) : T);
  if (a < 0) a = 0;
  int64_t u = F->math->alignunit;
  // With n = 10, k = 2, e = 1, m = 5 and one block of dimension 3, T is 6 and a is 16 + 12 = 28.
  // The size is then 28 + 20u + 15 + 16 + 27 = 86 + 20u, the last term being 3 * 9 because it
  // exceeds 2 * 6.
  F->worksize = a + 20 * u + 3 * m + n + T + (2 * T > 3 * dmax * dmax ? 2 * T : 3 * dmax * dmax);
}

// Runs the analysis in a fixed order: choose the dense parts, form the product pattern, order it,
// set up the sparse factor, bring A and the group tables into factor order, then build the sparse
// product, the dense part and the totals. Each step runs while st is 0, so an error falls through
// to the shared clean-up at the end.
int32_t setupfactor(const setupargs &a) {
  ipfac *F = a.F;
  sysenv *sys = F->sys;
  const int32_t m = F->numrow, n = F->numcol, k = F->numwgroup, e = F->numwpair;
  double t69 = 0.0, t70 = 0.0, t0 = 0.0;
  ipfac_timerstart(F, &t69);
  int32_t *fA = SYSENV_CALLOC(sys, int32_t, n);
  int32_t *fW = SYSENV_CALLOC(sys, int32_t, k);
  int32_t *fP = SYSENV_CALLOC(sys, int32_t, e);
  int32_t *classmap = SYSENV_CALLOC(sys, int32_t, n);
  int32_t *iperm = SYSENV_CALLOC(sys, int32_t, m);
  choice cur;
  bigint_zero(&cur.sf);
  bigint_zero(&cur.Fl);
  cur.perm = SYSENV_CALLOC(sys, int32_t, m);
  int32_t st = 0;
  if ((n > 0 && (!fA || !classmap)) || (k > 0 && !fW) || (e > 0 && !fP) || (m > 0 && (!cur.perm || !iperm))) {
    st = 1;
  } else {
    ipfac_timerstart(F, &t70);
    st = ipfac_samepattern(F, a.acol, classmap);
    // The product patterns read the classes while the set-up runs.
    if (st == 0) F->setupclass = classmap;
    if (F->ordermethod == 4) {
      // No dense columns and no ordering: the identity goes to the analysis.
      for (int32_t i = 0; i < m; ++i) cur.perm[i] = iperm[i] = i;
      ipfac_timercount(F, 70, &t70);
      ipfac_timerstart(F, &t0);
      if (st == 0)
        st = ipfac_symbolicschur(F, a.diagmask, a.W, a.U, a.V, a.acol, a.arow, a.B, a.browbeg, a.browcnt,
                                 a.browblk, fA, fW, fP, &cur.s, &cur.sf, &cur.pat.starts, &cur.pat.lengths,
                                 &cur.pat.indices);
      ipfac_timercount(F, 71, &t0);
    } else {
      const bool detect = F->iparam[5] >= 1;
      if (st == 0 && detect) st = firstpass(a, classmap, fA, fW, fP);
      // The caller's flags apply even when automatic detection is switched off. They are merged
      // with those of the first pass, and ipfac_closedense runs on the combined set.
      const bool forced = st == 0 && forcedense(a, fA, fW);
      if (forced) st = ipfac_closedense(F, a.diagmask, a.wlock, a.W, a.U, a.V, classmap, fA, fW, fP);
      const int32_t ndense1 = denseweight(F, fA, fW, fP);
      ipfac_timercount(F, 70, &t70);
      ipfac_timerstart(F, &t0);
      if (st == 0)
        st = ipfac_symbolicschur(F, a.diagmask, a.W, a.U, a.V, a.acol, a.arow, a.B, a.browbeg, a.browcnt,
                                 a.browblk, fA, fW, fP, &cur.s, &cur.sf, &cur.pat.starts, &cur.pat.lengths,
                                 &cur.pat.indices);
      ipfac_timercount(F, 71, &t0);
      double t72 = 0.0;
      int32_t q = 0;
      if (st == 0) {
        ipfac_timerstart(F, &t72);
        SYSENV_ASSERT(sys, m == 0 || cur.pat.lengths != nullptr);
        double el = 0.0;
        st = ipfac_orderml(F, m, cur.pat.starts, cur.pat.lengths, cur.pat.indices, cur.perm, &q, &cur.L, &cur.Fl,
                           &el);
        F->tinfcount[102]++;
        ipfac_timeradd(F, &F->tinf[102], &el);
      }
      if (st == 0) {
        // The second pass is tried for heavy fill or many dense items. With cur.s = 1000 it needs
        // cur.L above 3000 when q is at most 100 and above 2000 otherwise; a dense weight of 100
        // or more triggers it regardless of fill.
        int64_t r = q <= 100 ? 3 : 2;
        // The caller's dense columns stand: no second pass replaces them.
        if (detect && !forced && (ndense1 >= 100 || cur.L > r * cur.s))
          st = secondpass(a, classmap, ndense1, fA, fW, fP, cur);
        // Works on whichever choice is in cur now, the first one or its replacement.
        if (st == 0)
          st = ipfac_orderstep(F, m, cur.pat.starts, cur.pat.lengths, cur.pat.indices, cur.s, q, cur.perm, cur.L,
                               &cur.Fl);
        ipfac_timercount(F, 72, &t72);
      }
    }
  }
  if (st == 0) {
    ipfac_timerstart(F, &t0);
    st = sparsefactor(F, a.acol, cur.pat, cur.perm, iperm);
    cur.pat.free(sys);
    ipfac_timercount(F, 93, &t0);
  }
  if (st == 0) {
    ipfac_timerstart(F, &t0);
    double t75 = 0.0;
    ipfac_timerstart(F, &t75);
    // A by columns again, every column listing its rows in factor order.
    spmat *ac = a.acol;
    // This must follow sparsefactor, which wrote the final order back into cur.perm; with the
    // earlier order the row positions in each column would not rise.
    if (!spmat_transpose(a.arow, cur.perm, 0, 1, &ac)) st = 1;
    ipfac_timercount(F, 75, &t75);
    // The group tables and the semidefinite entries are rebuilt with the same cur.perm as A.
    // ipfac_setuphatschur reads the new A together with iperm, the inverse of that order.
    if (st == 0) st = ipfac_refreshaw(F, a.W, a.U, a.V, a.acol, fA, fW, fP, cur.perm);
    if (st == 0 && F->numbarvar > 0)
      mosm_fromrows(a.B, a.browbeg, a.browcnt, a.browblk, a.bentbeg, a.bentnelem, 0, cur.perm);
    if (st == 0) st = ipfac_setuphatschur(F, a.diagmask, a.W, a.U, a.V, a.acol, fA, fW, iperm);
    if (st == 0) st = ipfac_barschursizes(F, a.C, a.B, &F->barisize, &F->bardsize);
    ipfac_timercount(F, 74, &t0);
  }
  if (st == 0) {
    ipfac_timerstart(F, &t0);
    st = ipfac_setupdense(F, a.diagmask, a.wlock, a.W, a.U, a.V, a.acol, a.arow, a.B, fA, fW, fP);
    ipfac_timercount(F, 77, &t0);
  }
  if (st == 0) {
    ipfac_timerstart(F, &t0);
    finalize(F, a.B);
    ipfac_timercount(F, 78, &t0);
  }
  // Covers the paths on which the pattern was built but sparsefactor did not run.
  cur.pat.free(sys);
  // The flags are copied to F whatever st is, provided the working arrays were allocated.
  if (fA && n > 0) memcpy(F->adense, fA, sizeof(int32_t) * (size_t)n);
  if (fW && k > 0) memcpy(F->wdense, fW, sizeof(int32_t) * (size_t)k);
  if (fP && e > 0) memcpy(F->wpairdense, fP, sizeof(int32_t) * (size_t)e);
  SYSENV_FREE(sys, fA);
  SYSENV_FREE(sys, fW);
  SYSENV_FREE(sys, fP);
  // F merely borrowed classmap for ipfac_setuphatschur. The pointer is cleared before the array is
  // freed so that F does not keep a dangling one.
  F->setupclass = nullptr;
  SYSENV_FREE(sys, classmap);
  SYSENV_FREE(sys, cur.perm);
  SYSENV_FREE(sys, iperm);
  ipfac_timercount(F, 69, &t69);
  return st;
}

}  // namespace

// Returns 1 when the second choice wins, with a bias towards fewer dense items. Against est1 =
// 1000, a choice with as many or more dense items needs est2 below 900 (899: 9000 > 8990), while
// one with fewer may cost up to 1111 (10000 > 9999). The products are formed on copies, leaving
// both estimates unchanged.
int32_t ipfac_betterchoice(int32_t ndense1, const bigint *est1, int32_t ndense2, const bigint *est2) {
  bigint lhs, rhs;
  bigint_copy(&lhs, est1);
  bigint_copy(&rhs, est2);
  bigint_mulint32(&lhs, ndense2 < ndense1 ? 10 : 9);
  bigint_mulint32(&rhs, ndense2 < ndense1 ? 9 : 10);
  return bigint_compare(&lhs, &rhs) > 0 ? 1 : 0;
}

int32_t ipfac_splittasks(ipfac *F, const spmat *acol, const spmat *arow) {
  sysenv *sys = F->sys;
  const int32_t m = F->numrow, n = F->numcol;
  // The grain is not below m or n, so one column or row without repeated entries cannot exceed it.
  // The number of tasks is the non-zero count over the grain, rounded up, and at least 1: 600000
  // non-zeros with small m and n give 3.
  int64_t grain = 262144;
  if (m > grain) grain = m;
  if (n > grain) grain = n;
  int64_t nnz = spmat_getnumnz(acol);
  int64_t p64 = (nnz + grain - 1) / grain;
  if (p64 < 1) p64 = 1;
  const int32_t p = sysenv_int64toint32(sys, p64);
  F->numparts = p;
  F->colparts = SYSENV_CALLOC(sys, int32_t, (int64_t)p + 1);
  F->rowparts = SYSENV_CALLOC(sys, int32_t, (int64_t)p + 1);
  if (!F->colparts || !F->rowparts) return 1;
  // Every task but the last closes as soon as its non-zeros reach the grain.
  auto split = [&](const spmat *a, int32_t count, int32_t *b) {
    // b[0] stays 0 from the allocation and b[t] is the open end of task t - 1. With a grain of 4,
    // p = 3 and lengths 3, 2, 1, 4, the first task closes at 2 and the second at 4, giving bounds
    // 0, 2, 4, 4. The condition t < p keeps b[t + 1] inside the array.
    int32_t t = 1;
    int64_t acc = 0;
    for (int32_t j = 0; j < count && t < p; ++j) {
      b[t] += 1;
      acc += a->end[j] - a->beg[j];
      if (acc >= grain) {
        b[t + 1] = b[t];
        acc = 0;
        t += 1;
      }
    }
    SYSENV_ASSERT(sys, t <= p);
    // The last task takes all that remains, and tasks without work get an empty range, which the
    // product code returns from at once.
    for (int32_t i = t; i <= p; ++i) b[i] = count;
  };
  split(acol, n, F->colparts);
  split(arow, m, F->rowparts);
  SYSENV_ASSERT(sys, F->rowparts[p] == m);
  SYSENV_ASSERT(sys, F->colparts[p] == n);
  return 0;
}

// Entry point of the set-up. It builds the row index and the group tables that setupfactor reads,
// then allocates the vectors whose sizes depend on the dense part, and splits the products into
// tasks. An error skips the later steps, but the temporary arrays are still freed and the closing
// report is still made.
int32_t ipfac_setup(ipfac *F, const int32_t *diagmask, const int32_t *spare, const int32_t *wlock, spm32 *W,
                    spm32 *U, spm32 *V, spmat *acol, spmat *arow, mosm *B, mosm *C) {
  (void)spare;
  sysenv *sys = F->sys;
  const int32_t m = F->numrow, n = F->numcol, c = F->numbarvar, k = F->numwgroup, e = F->numwpair;
  double t67 = 0.0, t0 = 0.0;
  ipfac_timerstart(F, &t67);
  // A non-zero answer from the opening report acts like an error and stops the set-up before the
  // real work.
  int32_t st = ipfac_report(F, 0);
  setupargs a{F, diagmask, wlock, W, U, V, acol, arow, B, C, nullptr, nullptr, nullptr, nullptr, nullptr};
  if (c >= 1) {
    // The semidefinite row index: per row of A the blocks that touch it.
    int64_t T = 0;
    // Each block counts with its packed triangle: dimensions 3 and 4 give 6 + 10 = 16.
    for (int32_t j = 0; j < c; ++j) {
      int64_t d = mosm_getcoldim(B, j);
      T += d * (d + 1) / 2;
    }
    F->packedlen = T;
    int64_t E = mosm_getnumentry(B);
    a.browbeg = SYSENV_CALLOC(sys, int64_t, m);
    a.browcnt = SYSENV_CALLOC(sys, int32_t, m);
    a.browblk = SYSENV_CALLOC(sys, int32_t, E);
    a.bentbeg = SYSENV_CALLOC(sys, int64_t, E);
    a.bentnelem = SYSENV_CALLOC(sys, int64_t, E);
    if ((m > 0 && (!a.browbeg || !a.browcnt)) || (E > 0 && (!a.browblk || !a.bentbeg || !a.bentnelem))) {
      // This block also runs after a non-zero report, so an earlier status is kept in preference
      // to the allocation failure.
      if (st == 0) st = 1;
    } else {
      mosm_rowindex(B, a.browbeg, a.browcnt, a.browblk, a.bentbeg, a.bentnelem);
    }
  }
  if (st == 0) {
    ipfac_timerstart(F, &t0);
    SYSENV_ASSERT(sys, spmat_getvlen(acol) == m);
    // The same grouping is made three times: once for the k groups of W and once each for the e
    // pairs in U and V. setupfactor depends on these tables, so they have to be complete before it
    // is called.
    ipfac_aw *pats[3] = {&F->aw, &F->au, &F->av};
    spm32 *mats[3] = {W, U, V};
    int32_t counts[3] = {k, e, e};
    for (int32_t t = 0; t < 3 && st == 0; ++t) {
      ipfac_aw *p = pats[t];
      st = ipfac_grouprows(sys, m, counts[t], mats[t], acol, &p->total, &p->colcnt, &p->colbeg, &p->colrow,
                           &p->rowcnt, &p->rowbeg, &p->rowcol);
    }
    ipfac_timercount(F, 68, &t0);
  }
  if (st == 0) st = setupfactor(a);
  SYSENV_FREE(sys, a.browbeg);
  SYSENV_FREE(sys, a.browcnt);
  SYSENV_FREE(sys, a.browblk);
  SYSENV_FREE(sys, a.bentbeg);
  SYSENV_FREE(sys, a.bentnelem);
  if (st == 0) {
    const mathenv *T = F->math;
    if (F->taupart) {
      ipfacdense *D = F->dense;
      // The extra length comes from F->dense, so this has to wait until setupfactor is done.
      // Without a dense object X is 0 and a null homext is no error.
      int64_t X = D ? (int64_t)D->npar + D->nschur + D->nextra + D->nsingle : 0;
      F->homextlen = X;
      F->homx = T->allocdbl(T, __FILE__, __LINE__, 3 * (int64_t)n);
      F->hombar = T->allocdbl(T, __FILE__, __LINE__, 3 * F->packedlen);
      F->homy = T->allocdbl(T, __FILE__, __LINE__, 3 * (int64_t)m);
      F->homext = T->allocdbl(T, __FILE__, __LINE__, 3 * X);
      if ((n > 0 && !F->homx) || (F->packedlen > 0 && !F->hombar) || (m > 0 && !F->homy) || (X > 0 && !F->homext))
        st = 1;
    } else {
      F->homx = F->hombar = F->homy = F->homext = nullptr;
      F->homextlen = 0;
      F->homspare = 0;
    }
  }
  if (st == 0) st = ipfac_splittasks(F, acol, arow);
  ipfac_timercount(F, 67, &t67);
  int32_t answer = ipfac_report(F, 1);
  // A set-up error takes precedence; the answer of the closing report counts only after success.
  return st != 0 ? st : answer;
}

// Builds the sparse Schur product over n + k lists of factor positions: the columns of A first,
// then the row union of each group. Skipped columns and dense groups keep their slot with length
// 0, so numbering does not shift. The sparse factor must already be set up, and acol must list its
// rows in factor order.
int32_t ipfac_setuphatschur(ipfac *F, const int32_t *diagmask, const spm32 *W, const spm32 *U, const spm32 *V,
                            const spmat *acol, const int32_t *fA, const int32_t *fW, const int32_t *rowmap) {
  (void)U;
  (void)V;
  sysenv *sys = F->sys;
  const int32_t m = F->numrow, n = F->numcol, k = F->numwgroup, e = F->numwpair;
  if (m < 1) return 0;
  double t81 = 0.0, t0 = 0.0;
  ipfac_timerstart(F, &t81);
  F->pcblocks = 0;
  const int64_t nw = bitvec_words(m) > n ? bitvec_words(m) : n;
  int32_t *flags = static_cast<int32_t *>(BUFENV_ALLOC(F->buf, sizeof(int32_t) * (uint64_t)nw));
  // Used twice, first for the rows of one group (up to m), later for the candidate columns (up to
  // n), hence the larger of the two.
  int32_t *list = static_cast<int32_t *>(BUFENV_ALLOC(F->buf, sizeof(int32_t) * (uint64_t)(m > n ? m : n)));
  int32_t *work = nullptr;
  int32_t st = 0;
  if (!flags || !list) {
    st = 1;
    // Everything declared after this jump sits in the block below, because C++ does not allow a
    // goto to skip an initialisation and land in its scope.
    goto done;
  }
  memset(flags, 0, sizeof(int32_t) * (size_t)bitvec_words(m));
  {
    // Sizes: A, then the row union of every non-dense group.
    int64_t total = 0;
    for (int32_t j = 0; j < n; ++j) total += acol->end[j] - acol->beg[j];
    // Collects each position once, in the order first met, so the result is unsorted. Four flags
    // share a word: position 13 is bit 1 of word 3. The flags must be zero on entry; clearing just
    // the listed positions restores that for the next group without a sweep over all m.
    auto groupunion = [&](int32_t g, int32_t *out) {
      int32_t cnt = 0;
      const int32_t *members = spm32_getcolsub(W, g);
      for (int32_t q = 0; q < spm32_getcolnz(W, g); ++q) {
        int32_t aj = members[q];
        for (int64_t p = acol->beg[aj]; p < acol->end[aj]; ++p) {
          int32_t r = rowmap[acol->sub[p]];
          if (!bitvec_test(flags, r)) {
            flags[r >> 2] |= 1 << (r & 3);
            out[cnt++] = r;
          }
        }
      }
      bitvec_clearlist(cnt, flags, out);
      return cnt;
    };
    // A counting run: the lists go to scratch and just their lengths are used, so that extsub can
    // be allocated in one piece. The filling run below repeats the same unions, and the assertion
    // on pos checks that both agree.
    for (int32_t g = 0; g < k; ++g)
      if (fW[g] == 0) total += groupunion(g, list);
    const int32_t ncol = n + k;
    F->extncol = ncol;
    F->extnnz = total;
    F->extlen = SYSENV_ALLOC(sys, int32_t, ncol);
    F->extbeg = SYSENV_ALLOC(sys, int64_t, ncol);
    F->extsub = SYSENV_ALLOC(sys, int32_t, total);
    if ((ncol > 0 && (!F->extlen || !F->extbeg)) || (total > 0 && !F->extsub)) {
      st = 1;
      goto done;
    }
    int64_t pos = 0;
    for (int32_t j = 0; j < n; ++j) {
      F->extbeg[j] = pos;
      for (int64_t p = acol->beg[j]; p < acol->end[j]; ++p) F->extsub[pos++] = rowmap[acol->sub[p]];
      F->extlen[j] = (int32_t)(pos - F->extbeg[j]);
    }
    for (int32_t g = 0; g < k; ++g) {
      F->extbeg[n + g] = pos;
      F->extlen[n + g] = 0;
      if (fW[g] != 0) continue;
      const int32_t *members = spm32_getcolsub(W, g);
      // A group over a dense column must itself be dense. If the flags break this rule the program
      // stops, as the dense column would otherwise enter the sparse product through the group.
      for (int32_t q = 0; q < spm32_getcolnz(W, g); ++q)
        if (fA[members[q]] != 0)
          sysenv_fatalerror(sys, __FILE__, __LINE__, "k: %d j: %d checking adense => imply wdense", g, n + g);
      F->extlen[n + g] = groupunion(g, F->extsub + pos);
      pos += F->extlen[n + g];
    }
    SYSENV_ASSERT(sys, pos == total);
    // Sort the group lists: through their row-wise form and back.
    if (k > 0) {
      ipfac_timerstart(F, &t0);
      int64_t wt = 0;
      for (int32_t g = 0; g < k; ++g) wt += F->extlen[n + g];
      int32_t *rcnt = SYSENV_ALLOC(sys, int32_t, m);
      int64_t *rbeg = SYSENV_ALLOC(sys, int64_t, m);
      int32_t *rcol = SYSENV_ALLOC(sys, int32_t, wt);
      if (!rcnt || !rbeg || (wt > 0 && !rcol)) {
        st = 1;
      } else {
        symord_transpose2(sys, m, k, F->extlen + n, F->extbeg + n, F->extsub, rcnt, rbeg, rcol);
        // The lengths restart at 0 and act as write cursors. Rows are visited in increasing order,
        // so each group receives its positions sorted: lists 5, 2 and 2 become 2, 5 and 2. Starts
        // stay as they are, and the lengths end at their former values.
        for (int32_t g = 0; g < k; ++g) F->extlen[n + g] = 0;
        for (int32_t i = 0; i < m; ++i)
          for (int32_t q = 0; q < rcnt[i]; ++q) {
            int32_t g = rcol[rbeg[i] + q];
            F->extsub[F->extbeg[n + g] + F->extlen[n + g]++] = i;
          }
      }
      SYSENV_FREE(sys, rcnt);
      SYSENV_FREE(sys, rbeg);
      SYSENV_FREE(sys, rcol);
      ipfac_timercount(F, 82, &t0);
      if (st != 0) goto done;
    }
    // Columns the product skips: dense, inactive, and parallel to another one.
    F->dupmap = SYSENV_ALLOC(sys, int32_t, n);
    work = SYSENV_ALLOC(sys, int32_t, 5 * (int64_t)m + 3 * (int64_t)n);
    if ((n > 0 && !F->dupmap) || !work) {
      st = 1;
      goto done;
    }
    int32_t numpanels = 0;
    int32_t *panelwidth = nullptr, *panelrows = nullptr, *sub = nullptr;
    int64_t *subbeg = nullptr;
    // Fetches the panel layout of the sparse factor, which is passed on to spaat_create so that
    // the product matches it. Nothing here frees these arrays.
    spchol_getstructure(F->chol, nullptr, &numpanels, &panelwidth, &panelrows, nullptr, &subbeg, &sub, nullptr,
                        nullptr);
    int32_t *skip = work;  // one flag per column of A
    memset(skip, 0, sizeof(int32_t) * (size_t)n);
    for (int32_t j = 0; j < n; ++j) {
      bool active = !diagmask || diagmask[j] != 0;
      if (fA[j] != 0) SYSENV_ASSERT(sys, active);
      if (fA[j] != 0 || !active) skip[j] = 1;
    }
    // Parallel columns share their pattern: with the set-up's same-pattern
    // classes at hand, only the members of classes of two or more are
    // candidates (in increasing order, as all columns would be).
    const int32_t *cls = F->setupclass;
    int32_t *inclass = work + n;
    if (cls) {
      memset(inclass, 0, sizeof(int32_t) * (size_t)n);
      // An entry other than n marks both the column and the one it refers to. For n = 4 and
      // classes 4, 0, 4, 4, columns 0 and 1 become candidates while 2 and 3 have no partner.
      for (int32_t j = 0; j < n; ++j)
        if (cls[j] != n) inclass[j] = inclass[cls[j]] = 1;
    }
    int32_t cnt = 0;
    for (int32_t j = 0; j < n; ++j)
      if (!skip[j] && (!cls || inclass[j])) list[cnt++] = j;
    st = ipfac_dupcolumns(F, acol, cnt, list, F->dupmap);
    if (st != 0) goto done;
    bigint_zero(&F->biinf[11]);
    bigint_zero(&F->biinf[12]);
    flopsum dups{&F->biinf[11]}, dupsaved{&F->biinf[12]};
    for (int32_t q = 0; q < cnt; ++q) {
      int32_t j = list[q];
      // n in dupmap means the column stands for itself and stays in the product. Any other value
      // makes it a skipped one; L has to be read here, before the loop below sets the lengths of
      // skipped columns to 0.
      if (F->dupmap[j] == n) continue;
      skip[j] = 1;
      int32_t L = F->extlen[j];
      dups.add(2, 1);
      dupsaved.add(L, (int64_t)L + 1);
    }
    dups.flush();
    dupsaved.flush();
    for (int32_t j = 0; j < n; ++j)
      if (skip[j]) F->extlen[j] = 0;
    for (int32_t g = 0; g < k; ++g)
      if (fW[g] != 0) F->extlen[n + g] = 0;
    bigint *hat = &F->biinf[6];
    bigint_zero(hat);
    flopsum hatsum{hat};
    // Runs after the lengths of skipped columns were set to 0, so the estimate covers what the
    // product really works on.
    for (int32_t j = 0; j < n + k; ++j) hatsum.add(F->extlen[j], (int64_t)F->extlen[j] + 1);
    for (int32_t i = 0; i < e; ++i) {
      int32_t pa = F->au.colcnt[i], pb = F->av.colcnt[i];
      hatsum.add(pa, (int64_t)pb + 1);
      hatsum.add(pb, (int64_t)pa + 1);
    }
    hatsum.flush();
    bigint_add(hat, &F->biinf[11]);
    bigint_zero(&F->biinf[4]);
    for (int32_t t = 13; t <= 15; ++t) bigint_zero(&F->biinf[t]);
    // The pairs' patterns as factor positions, in both forms, sorted.
    if (e > 0) {
      // The first transpose turns row numbers into factor positions, and going back leaves both
      // forms sorted. The tables in F are overwritten, so from here on colrow of au and av holds
      // factor positions, not rows of A.
      ipfac_aw *uv[2] = {&F->au, &F->av};
      for (ipfac_aw *p : uv) {
        symord_transposemap(sys, m, e, p->colcnt, p->colbeg, p->colrow, rowmap, p->rowcnt, p->rowbeg, p->rowcol);
        symord_transpose(sys, e, m, p->rowcnt, p->rowbeg, p->rowcol, p->colcnt, p->colbeg, p->colrow);
      }
    }
    ipfac_timerstart(F, &t0);
    const bool x = e > 0;
    F->hatschur = spaat_create(
        sys, F->math, F->buf, 0, F->numtasks, m, n + k, F->extlen, F->extbeg, F->extsub, e,
        x ? F->au.colcnt : nullptr, x ? F->au.colbeg : nullptr, x ? F->au.colrow : nullptr,
        x ? F->au.rowcnt : nullptr, x ? F->au.rowbeg : nullptr, x ? F->au.rowcol : nullptr,
        x ? F->av.colcnt : nullptr, x ? F->av.colbeg : nullptr, x ? F->av.colrow : nullptr,
        x ? F->av.rowcnt : nullptr, x ? F->av.rowbeg : nullptr, x ? F->av.rowcol : nullptr, numpanels, panelwidth,
        panelrows, subbeg, sub);
    ipfac_timercount(F, 91, &t0);
    if (!F->hatschur) st = 1;
  }
// Common exit once the scratch has been requested, on success and on error. The ext arrays and
// dupmap are not released here; they stay with F even when st is non-zero.
done:
  SYSENV_FREE(sys, work);
  BUFENV_FREE(F->buf, &flags);
  BUFENV_FREE(F->buf, &list);
  ipfac_timercount(F, 81, &t81);
  return st;
}

// Passes 0 to 3 through unchanged and stops the program on any other value, so callers can return
// the result directly as their own status.
int32_t ipfac_factorstatus(sysenv *sys, int32_t st) {
  if (st < 0 || st > 3) sysenv_fatalerror(sys, __FILE__, __LINE__, "sr: %d\n", st);
  return st;
}
