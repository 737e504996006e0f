// The basis crash: a starting basis from marked logicals, a triangular pivot
// search and a maximum matching over candidate columns, and superbasic
// columns, factorized with the artificial repair; and the quality check of a
// fresh factorization.
#include <algorithm>
#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lyrax.h"
#include "misc/prque.h"
#include "simplex/bsimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

// Builds a basis head of m entries, where a value below m is a row's logical, m + j is column j
// and m + n is an empty place, then factorizes it and brings the status keys into line with it.
// The pivot search and the matching share one convention: rowlist and rowpos are inverse to each
// other, the rows to cover stand at the front, and row and candidate at the same position below
// the returned count belong together. The crash rotates those lists between the two stages, so the
// second works just on what the first left over. Failures inside the factorization travel through
// stat->status, which is checked after each stage.
enum : int32_t { CRASH_TIMER = 25 };

// An empty column gives 0 and so fails the 0.001 threshold that simplex_crash sets for candidates
// and superbasic columns.
double colmaxabs(const spmat *a, int32_t j) {
  double v = 0.0;
  for (int64_t e = a->beg[j]; e < a->end[j]; e++) v = std::max(v, std::fabs(a->val[e]));
  return v;
}

// Keeps rowpos the inverse of rowlist. The searches decide by rowpos alone whether a row is still
// to cover, so a row moved without this update would be counted on the wrong side. p == q is
// harmless.
void swaprows(int32_t *rowlist, int32_t *rowpos, int32_t p, int32_t q) {
  std::swap(rowlist[p], rowlist[q]);
  rowpos[rowlist[p]] = p;
  rowpos[rowlist[q]] = q;
}

// candpos may be null: the matching addresses candidates by position and keeps no inverse list.
void swapcands(int32_t *candlist, int32_t *candpos, int32_t p, int32_t q) {
  std::swap(candlist[p], candlist[q]);
  if (candpos) {
    candpos[candlist[p]] = p;
    candpos[candlist[q]] = q;
  }
}

// Singletons waiting to be pivoted: a stack, or with weights a bucket queue
// keyed by rowweight + colweight of the singleton's entry.
struct Singletons {
  // Null selects the stack; otherwise the queue decides the order and stack and top stay unused.
  prque *q = nullptr;
  int32_t *stack = nullptr;
  int32_t top = 0;
  // An item already waiting in the queue is not inserted again. The stack has no such check and
  // relies on the callers pushing an item just when its count stands at or falls to 1.
  void push(int32_t e, int32_t prio) {
    if (q) {
      if (q->prio[e] == q->noprio) prque_insert(q, e, prio);
    } else {
      stack[top++] = e;
    }
  }
  // Returns false when nothing waits. An item may have gone stale since it was pushed, so the
  // callers test its count again after popping it.
  bool pop(int32_t *e) {
    if (q) {
      int32_t p;
      if (!prque_first(q) || !prque_getcurrent(q, e, &p)) return false;
      prque_remove(q, *e);
      return true;
    }
    if (top == 0) return false;
    *e = stack[--top];
    return true;
  }
};

}  // namespace

// Returns 1 when the pivot rule was switched to 2 and the caller should factorize again, 0 when
// nothing was changed. A factorization that already carries updates is left alone, as is one made
// under rule 2 with rule 2 still set, which is what ends a retry loop.
int32_t simplex_improvelu(sysenv *sys, ludat *lu) {
  if (!ludat_isfactored(lu) || ludat_getnumupdates(lu) > 0) return 0;
  int32_t lastrule = 0;
  ludat_getlastfactorsettings(lu, &lastrule, nullptr, nullptr);
  if (ludat_getpivotrule(lu) == 2 && lastrule == 2) return 0;
  double dmin, dmax, lmax, umax;
  SYSENV_ASSERT(sys, lufac_getfactorstat(lu, &dmin, &dmax, &lmax, &umax) == 0);
  bool poor = dmax > 1e12 || dmin < 1e-10 || umax > 1e12;
  if (!poor && dmin != 0.0) {
    // The divisor is at least 1, so a small dmin does not inflate the ratios. With dmin 0.01 and
    // dmax 5e8 the ratio is 5e8 and counts as poor; with dmin 10 it is 5e7 and passes.
    const double d = std::max(dmin, 1.0);
    poor = dmax / d > 1e8 || umax / d > 1e8 || lmax / d > 1e8;
  }
  if (!poor) return 0;
  ludat_setpivotrule(lu, 2);
  ludat_settol(lu, 2, 0.001, nullptr);
  return 1;
}

// Returns the number k of pivots found; rowlist[p] and candlist[p] for p < k are the pairs. Column
// singletons are pivoted first, then row singletons, so the chosen columns form a matrix that is
// triangular up to permutation. On entry rowpos must be set for all m rows, with the rows not to
// cover at nrows or beyond; their entries are ignored. Both lists are reordered in place.
int32_t usimplex_pivotsearch(double tola, double tolb, sysenv *sys, simstat *stat, const spmat *a, const spmat *at,
                             int32_t m, int32_t n, int32_t nrows, int32_t *rowlist, int32_t *rowpos, int32_t ncand,
                             int32_t *candlist, const int32_t *rowweight, const int32_t *colweight, int32_t method,
                             int64_t isize, int32_t *iwork) {
  const int32_t mx = std::max(m, n);
  const bool weighted = rowweight && colweight;
  // Column counts, row counts, candidate positions, then the stack or queue.
  const int64_t fixed = 2 * (int64_t)n + m;
  // The second term leaves 4 * mx + 2 integers behind the count and position arrays. The stack
  // needs at most mx of them: within a phase the counts only fall, so an item reaches 1 and is
  // pushed at most once.
  const int64_t need = std::max<int64_t>(3 * ((int64_t)m + n) + 1 + 2 * (int64_t)mx, fixed + 4 * (int64_t)mx + 2);
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)need, (uint64_t)(isize > 0 ? isize : 0));
  int32_t *ccount = iwork, *rcount = iwork + n, *candpos = iwork + n + m;
  Singletons s;
  if (weighted) {
    s.q = prque_alloc(sys);
    if (!s.q) {
      // Running out of memory is reported through the status; the returned 0 alone would look like
      // a search that found no pivot.
      stat->status = 1;
      return 0;
    }
    if (!prque_attach(s.q, mx, mx, isize - fixed, iwork + fixed))
      sysenv_fatalerror(sys, __FILE__, __LINE__, "error in space requirements\n");
  } else {
    s.stack = iwork + fixed;
  }
  // The -1 marks columns that are not candidates: active() then rejects them for whatever k, so
  // walking a row of at needs no separate membership test.
  for (int32_t j = 0; j < n; j++) candpos[j] = -1, ccount[j] = -1;
  for (int32_t i = 0; i < m; i++) rcount[i] = 0;
  for (int32_t p = 0; p < ncand; p++) candpos[candlist[p]] = p;
  // Both tests depend on k: a row or column placed at a position below k drops out without its
  // entry being erased. A negative ccount takes a column out while it keeps its place in the list.
  auto covering = [&](int32_t r, int32_t k) { return rowpos[r] >= k && rowpos[r] < nrows; };
  auto active = [&](int32_t j, int32_t k) { return candpos[j] >= k && ccount[j] >= 0; };
  for (int32_t p = 0; p < ncand; p++) {
    const int32_t j = candlist[p];
    int32_t c = 0;
    for (int64_t e = a->beg[j]; e < a->end[j]; e++)
      if (rowpos[a->sub[e]] < nrows) c++, rcount[a->sub[e]]++;
    ccount[j] = c;
  }
  // Rows to cover by increasing count; equal counts in reverse order of
  // their previous position.
  std::sort(rowlist, rowlist + nrows, [&](int32_t x, int32_t y) {
    // rowpos still holds the positions from before the sort and is refreshed only after it. As
    // those positions differ, ties are fully decided: of two rows with count 2 at positions 0 and
    // 5, the one from 5 goes first.
    return rcount[x] != rcount[y] ? rcount[x] < rcount[y] : rowpos[x] > rowpos[y];
  });
  for (int32_t p = 0; p < nrows; p++) rowpos[rowlist[p]] = p;
  int32_t k = 0;
  auto colrow = [&](int32_t j, double *val) {  // the one uncovered entry of a singleton column
    for (int64_t e = a->beg[j]; e < a->end[j]; e++)
      if (covering(a->sub[e], k)) {
        *val = a->val[e];
        return a->sub[e];
      }
    return -1;
  };
  auto rowcol = [&](int32_t r, double *val) {  // the one active candidate entry of a singleton row
    for (int64_t e = at->beg[r]; e < at->end[r]; e++)
      if (active(at->sub[e], k)) {
        *val = at->val[e];
        return at->sub[e];
      }
    return -1;
  };
  // Column singletons.
  for (int32_t p = 0; p < ncand; p++) {
    const int32_t j = candlist[p];
    if (ccount[j] != 1) continue;
    double v;
    const int32_t r = colrow(j, &v);
    s.push(j, weighted ? rowweight[r] + colweight[j] : 0);
  }
  int32_t j;
  while (s.pop(&j)) {
    // Two columns whose single uncovered entry lies in the same row are both pushed. Pivoting the
    // first lowers the other's count to 0, and it is discarded here.
    if (!active(j, k) || ccount[j] != 1) continue;
    double v;
    const int32_t r = colrow(j, &v);
    if (r < 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "No pivot element found. pivj: %d\n", j);
    bool ok = std::fabs(v) >= tola;
    // The relative test compares the pivot with the largest active entry of its row, itself
    // included. Method 1 leaves it out for column singletons and accepts them by tola alone.
    if (ok && method != 1) {
      double rmax = 0.0;
      for (int64_t e = at->beg[r]; e < at->end[r]; e++)
        if (active(at->sub[e], k)) rmax = std::max(rmax, std::fabs(at->val[e]));
      ok = std::fabs(v) >= tolb * rmax;
    }
    if (!ok) {  // dropped: its uncovered rows no longer count it
      rcount[r]--;
      ccount[j] = -1;
      continue;
    }
    // The pair moves to position k, and raising k is what retires it. This has to come before the
    // row is walked below, so that the pivot column is no longer active and its own count is not
    // lowered.
    swaprows(rowlist, rowpos, rowpos[r], k);
    swapcands(candlist, candpos, candpos[j], k);
    ccount[j] = 0;
    rcount[r] = 0;
    k++;
    for (int64_t e = at->beg[r]; e < at->end[r]; e++) {
      const int32_t jj = at->sub[e];
      if (!active(jj, k)) continue;
      // The other active columns with an entry in the pivot row lose one uncovered row; one that
      // falls to 1 becomes a new singleton.
      if (--ccount[jj] == 1) {
        double w;
        const int32_t rr = colrow(jj, &w);
        if (rr >= 0) s.push(jj, weighted ? rowweight[rr] + colweight[jj] : 0);
      }
    }
    for (int64_t e = a->beg[j]; e < a->end[j]; e++)
      if (covering(a->sub[e], k)) rcount[a->sub[e]]--;
  }
  // Row singletons; method 1 ends with a pass under the absolute test alone.
  const int32_t passes = method == 1 ? 2 : 1;
  for (int32_t pass = 0; pass < passes && k < m && k < nrows; pass++) {
    // For example, with tola 1e-6 and tolb 1e-4, an entry of 0.001 in a column whose largest
    // uncovered entry is 50 fails the first pass of method 1, as it is below 0.005. The second
    // pass accepts it, as it is above 1e-6.
    const bool reltest = pass == 0 && (method == 1 || method == 2);
    if (pass > 0) {  // recount the rows rejected before
      // Rejected rows were left at -1 and would stay out; counting the active columns afresh lets
      // them compete again.
      for (int32_t p = k; p < nrows; p++) {
        const int32_t r = rowlist[p];
        int32_t c = 0;
        for (int64_t e = at->beg[r]; e < at->end[r]; e++)
          if (active(at->sub[e], k)) c++;
        rcount[r] = c;
      }
    }
    for (int32_t p = k; p < nrows; p++) {
      const int32_t r = rowlist[p];
      if (rcount[r] != 1) continue;
      double v;
      const int32_t jj = rowcol(r, &v);
      if (jj < 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "No pivot element found. i: %d\n", r);
      s.push(r, weighted ? rowweight[r] + colweight[jj] : 0);
    }
    int32_t r;
    while (s.pop(&r)) {
      if (!covering(r, k) || rcount[r] != 1) continue;
      double v;
      const int32_t jc = rowcol(r, &v);
      if (jc < 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "No pivot element found. pivi: %d\n", r);
      bool ok = std::fabs(v) >= tola;
      if (ok && reltest) {
        double cmax = 0.0;
        for (int64_t e = a->beg[jc]; e < a->end[jc]; e++)
          if (covering(a->sub[e], k)) cmax = std::max(cmax, std::fabs(a->val[e]));
        ok = std::fabs(v) >= tolb * cmax;
      }
      if (!ok) {
        // The negative count also keeps the recount after later pivots from pushing this row again
        // in the same pass.
        rcount[r] = -1;  // rejected in this pass
        continue;
      }
      swaprows(rowlist, rowpos, rowpos[r], k);
      swapcands(candlist, candpos, candpos[jc], k);
      ccount[jc] = 0;
      rcount[r] = 0;
      k++;
      // Rows whose only active column was the pivot column now have none.
      for (int64_t e = a->beg[jc]; e < a->end[jc]; e++) {
        // Rows at 0 or below are passed over, so neither exhausted nor rejected rows come back.
        // For the others the pivot column has just become inactive, so a row that had two active
        // columns is now a singleton.
        const int32_t r2 = a->sub[e];
        if (!covering(r2, k) || rcount[r2] <= 0) continue;
        int32_t c = 0;
        for (int64_t f = at->beg[r2]; f < at->end[r2]; f++)
          if (active(at->sub[f], k)) c++;
        rcount[r2] = c;
        if (c == 1) {
          double w;
          const int32_t j2 = rowcol(r2, &w);
          s.push(r2, weighted ? rowweight[r2] + colweight[j2] : 0);
        }
      }
    }
  }
  if (s.q) prque_delete(&s.q);
  return k;
}

// Finds a maximum matching between the first nrows rows and the candidates by the pattern of a
// alone; values are not looked at. Returns its size J, with rowlist[p] paired with candlist[p] for
// p < J. The greedy and singleton passes merely bring rows and candidates into a promising order:
// the matching itself is built from position 0 by the augmenting search. rowpos must be the
// inverse of rowlist on entry, with the other rows at nrows or beyond.
int32_t usimplex_matchcandidates(sysenv *sys, const spmat *a, int32_t m, int32_t n, int32_t nrows,
                                 int32_t *rowlist, int32_t *rowpos, int32_t ncand, int32_t *candlist,
                                 const void *reserved1, const void *reserved2, int64_t isize, int32_t *iwork) {
  (void)n, (void)reserved1, (void)reserved2;
  // One integer per candidate (bucket links, then the greedy positions, then
  // the look-ahead offsets), m + 1 per row (bucket heads, then search marks)
  // and 4 per row to cover (greedy mates, then the search stack).
  const int64_t need = (int64_t)ncand + m + 1 + 4 * (int64_t)nrows;
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)need, (uint64_t)(isize > 0 ? isize : 0));
  if (nrows <= 0 || ncand <= 0) return 0;
  int32_t *percand = iwork, *perrow = iwork + ncand, *mate = perrow + m + 1;
  int32_t *spos = mate + nrows, *soff = spos + nrows;
  auto covers = [&](int32_t r, int32_t lo) { return rowpos[r] >= lo && rowpos[r] < nrows; };

  // Greedy pass: fewest entries in the rows to cover first, each count's
  // bucket last in first out; a candidate takes its first entry in a row not
  // yet matched (rows at positions w and beyond).
  int32_t *next = percand, *bucket = perrow;
  // There are nrows + 1 buckets, for counts 0 to nrows; bucket 0 is filled but not visited, as
  // such a candidate can cover nothing.
  for (int32_t c = 0; c <= nrows; c++) bucket[c] = -1;
  for (int32_t c = 0; c < ncand; c++) {
    int32_t cnt = 0;
    for (int64_t e = a->beg[candlist[c]]; e < a->end[candlist[c]]; e++) cnt += covers(a->sub[e], 0);
    cnt = std::min(cnt, nrows);
    next[c] = bucket[cnt], bucket[cnt] = c;
  }
  int32_t w = 0;
  for (int32_t cnt = 1; cnt <= nrows && w < nrows; cnt++)
    for (int32_t c = bucket[cnt]; c >= 0 && w < nrows; c = next[c]) {
      const int32_t j = candlist[c];
      for (int64_t e = a->beg[j]; e < a->end[j]; e++)
        if (covers(a->sub[e], w)) {
          swaprows(rowlist, rowpos, w, rowpos[a->sub[e]]);
          mate[w++] = c;
          break;
        }
    }
  // The candidate matched at row position q moves to candidate position q
  // (following the cycles of the permutation).
  int32_t *at = percand;
  for (int32_t c = 0; c < ncand; c++) at[c] = -1;
  for (int32_t q = 0; q < w; q++) at[mate[q]] = q;
  // Each swap puts one candidate in its final place. With mate = {2, 0} and candidates A, B, C, at
  // starts as {1, -1, 0}: swapping 0 and 1 gives B, A, C, then swapping 2 and 0 gives C, A, B. An
  // unmatched candidate has -1 and ends up wherever the swaps leave it.
  for (int32_t c = 0; c < ncand; c++)
    while (at[c] >= 0 && at[c] != c) {
      const int32_t q = at[c];
      std::swap(candlist[c], candlist[q]);
      std::swap(at[c], at[q]);
    }

  // Singleton pass: a candidate with exactly one entry in the rows not yet
  // taken is matched to it; when the candidates run out first, a cheap pass
  // matches the remaining ones to their first such entry.
  int32_t i = 0, c = 0;
  // i never exceeds c, so the candidate swapped from i to c has already been looked at and none is
  // skipped. Counting stops at 2, which is enough to rule a candidate out.
  for (; c < ncand && i < nrows; c++) {
    const int32_t j = candlist[c];
    int32_t cnt = 0, p = -1;
    for (int64_t e = a->beg[j]; e < a->end[j] && cnt < 2; e++)
      if (covers(a->sub[e], i)) cnt++, p = rowpos[a->sub[e]];
    if (cnt != 1) continue;
    swaprows(rowlist, rowpos, i, p);
    swapcands(candlist, nullptr, i, c);
    i++;
  }
  if (c == ncand)
    for (c = i; c < ncand && i < nrows; c++) {
      const int32_t j = candlist[c];
      for (int64_t e = a->beg[j]; e < a->end[j]; e++)
        if (covers(a->sub[e], i)) {
          swaprows(rowlist, rowpos, i, rowpos[a->sub[e]]);
          swapcands(candlist, nullptr, i, c);
          i++;
          break;
        }
    }

  // Augmenting paths. Positions below J pair rowlist[p] with candlist[p];
  // rows at positions J .. nrows - 1 are free. Look-ahead offsets only grow:
  // a row once below J stays below J.
  int32_t *ahead = percand, *mark = perrow;
  for (int32_t t = 0; t < ncand; t++) ahead[t] = 0;
  for (int32_t r = 0; r < m; r++) mark[r] = -1;
  int32_t J = 0, live = ncand, search = 0;
  // Returns the position of a free row in the column of candidate t, or -1 when the column has no
  // further one. The offset moves past the row returned; that loses nothing, because the row is
  // matched at once and lands below J.
  auto lookahead = [&](int32_t t) {
    const int32_t j = candlist[t];
    const int64_t b = a->beg[j], len = a->end[j] - b;
    while (ahead[t] < len) {
      const int32_t r = a->sub[b + ahead[t]++];
      if (covers(r, J)) return rowpos[r];
    }
    return -1;
  };
  auto movecand = [&](int32_t to, int32_t from) { candlist[to] = candlist[from], ahead[to] = ahead[from]; };
  // Candidates at positions live and beyond have been given up. The loop ends when the rows are
  // all covered or no untried candidate is left.
  while (J < nrows && J < live) {
    search++;
    // A depth-first search from the candidate at J. spos holds the positions along the path and
    // soff the next entry to follow in each column, so that a step back resumes where it left off.
    int32_t top = 0, free = lookahead(J);
    spos[0] = J, soff[0] = 0;
    while (free < 0 && top >= 0) {
      const int32_t j = candlist[spos[top]];
      const int64_t b = a->beg[j], len = a->end[j] - b;
      bool pushed = false;
      while (soff[top] < len) {
        const int32_t r = a->sub[b + soff[top]++], q = rowpos[r];
        // The look-ahead has already exhausted the free rows of this column, so a row at J or
        // beyond is one that need not be covered. The mark admits a row once per search, which
        // bounds the work by the entries of a.
        if (q >= J || mark[r] == search) continue;
        mark[r] = search;
        // At most J distinct rows lie below J, so the path holds at most J + 1 positions and, with
        // J < nrows, fits the nrows places of spos and soff.
        if (top + 1 > J) sysenv_fatalerror(sys, __FILE__, __LINE__, "t>=k");
        spos[++top] = q, soff[top] = 0;
        free = lookahead(q);
        pushed = true;
        break;
      }
      if (!pushed) top--;
    }
    if (free < 0) {  // no augmenting path: give the candidate up
      // A candidate with no augmenting path now will have none after later augmentations either,
      // so it is swapped behind the live ones for good, together with its look-ahead offset.
      live--;
      const int32_t tc = candlist[J], ta = ahead[J];
      movecand(J, live);
      candlist[live] = tc, ahead[live] = ta;
      continue;
    }
    // The candidate on top takes the free row, every other one on the path
    // the row of the next: shift them one step along the path.
    const int32_t tc = candlist[spos[top]], ta = ahead[spos[top]];
    // Runs from the top down so that each candidate is read before its place is overwritten. With
    // J = 2, path {2, 0} and free row position 4, the candidate at 0 goes to 2, the one at 2 goes
    // to 0, and rows 2 and 4 trade places.
    for (int32_t t = top; t > 0; t--) movecand(spos[t], spos[t - 1]);
    candlist[J] = tc, ahead[J] = ta;
    swaprows(rowlist, rowpos, J, free);
    J++;
  }
  return J;
}

// Mode 0 starts from the logicals, 2 uses the pivot search, 3 the matching, 6 both in turn; other
// modes factorize the head as the caller gives it. Returns 1 when its own arrays or the superbasic
// queue cannot be allocated; other failures are in stat->status, so a caller must look at both.
int32_t simplex_crash(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n, const spmat *a,
                      const spmat *at, const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                      const double *blx, const double *bux, int32_t *head, const void *reserved15, int32_t *skc,
                      int32_t *skx, const void *reserved18, const double *xx, const int32_t *rowmark,
                      const int32_t *colmark, const int32_t *rowweight, const int32_t *colweight, ludat *lu,
                      int64_t isize, int32_t *iwork, int64_t dsize, double *dwork, int32_t mode) {
  (void)reserved15, (void)reserved18;
  double start = 0.0;
  if (par->timing) sysenv_walltime(sys, &start);
  int32_t rc = 0;
  int32_t *rowlist = (int32_t *)sysenv_alloc(sys, __FILE__, __LINE__, (uint64_t)m + 1, sizeof(int32_t));
  int32_t *rowpos = (int32_t *)sysenv_alloc(sys, __FILE__, __LINE__, (uint64_t)m + 1, sizeof(int32_t));
  int32_t *candlist = (int32_t *)sysenv_alloc(sys, __FILE__, __LINE__, (uint64_t)n + 1, sizeof(int32_t));
  int32_t *skc0 = (int32_t *)sysenv_alloc(sys, __FILE__, __LINE__, (uint64_t)m + 1, sizeof(int32_t));
  int32_t *skx0 = (int32_t *)sysenv_alloc(sys, __FILE__, __LINE__, (uint64_t)n + 1, sizeof(int32_t));
  int32_t *trial = (int32_t *)sysenv_alloc(sys, __FILE__, __LINE__, (uint64_t)m + 1, sizeof(int32_t));
  if (!rowlist || !rowpos || !candlist || !skc0 || !skx0 || !trial) {
    rc = 1;
    goto done;
  }
  // The keys as given are kept because the crash and the factorization work on skc and skx
  // directly; restorekeys puts back those that did not end up basic.
  std::copy(skc, skc + m, skc0);
  std::copy(skx, skx + n, skx0);
  {
    int32_t count = 0;
    bool slack = mode == 0;
    bool asgiven = !(mode == 0 || mode == 2 || mode == 3 || mode == 6);
    if (!slack && !asgiven) {
      for (int32_t p = 0; p < m; p++) head[p] = m + n;
      int32_t a0 = 0, back = m - 1;
      for (int32_t i = 0; i < m; i++) {
        // A marked row is covered by its own logical. It goes to the back of rowlist, beyond the
        // a0 rows to cover, where the searches ignore it.
        if (rowmark[i] == 2) {
          head[count++] = i;
          skc[i] = LRX_SK_BAS;
          rowlist[back] = i, rowpos[i] = back--;
        } else {
          rowlist[a0] = i, rowpos[i] = a0++;
        }
      }
      int32_t ncand = 0;
      if (a0 > 0) {
        // Spreads the candidates over the matrix instead of taking neighbouring columns together:
        // with n = 1200 the order is 0, 500, 1000, 1, 501, 1001 and so on.
        const int32_t stride = n >= 500 ? 500 : 1;
        for (int32_t s0 = 0; s0 < stride; s0++)
          for (int32_t j = s0; j < n; j += stride)
            if (colmark[j] == 2 && colmaxabs(a, j) >= 0.001) candlist[ncand++] = j;
      }
      // The basic key doubles as the mark that a column has been entered, and the test on count
      // keeps the head within its m places.
      auto enter = [&](int32_t j) {
        if (skx[j] != LRX_SK_BAS && count < m) {
          head[count++] = m + j;
          skx[j] = LRX_SK_BAS;
        }
      };
      if (a0 == 0 || ncand == 0) {
        slack = true;
      } else {
        int32_t k = 0, k2 = 0;
        if (mode == 2 || mode == 6) {
          static const double tols[3][2] = {{1e-6, 1e-4}, {0.01, 0.001}, {1.0, 0.01}};
          // Tries the search under growing tolerances until the trial basis has a condition
          // estimate below 1e8. If none does, the result of the third and strictest attempt is
          // used.
          for (int32_t t = 0; t < 3; t++) {
            for (int32_t p = 0; p < a0; p++) rowpos[rowlist[p]] = p;
            k = usimplex_pivotsearch(tols[t][0], tols[t][1], sys, stat, a, at, m, n, a0, rowlist, rowpos, ncand,
                                     candlist, rowweight, colweight, 1, isize, iwork);
            if (stat->status) break;
            // The trial head holds the pivot columns with the other places empty. head and skx
            // stay untouched until a result has been settled on.
            for (int32_t p = 0; p < m; p++) trial[p] = p < k ? m + candlist[p] : m + n;
            usimplex_checklufactor(sys, par, 0, stat, m, n, a, nullptr, bkc, nullptr, blc, buc, bkx, nullptr, blx,
                                   bux, nullptr, nullptr, nullptr, nullptr, nullptr, trial, nullptr, 0, 0, lu, 14,
                                   nullptr, 1, nullptr, nullptr, nullptr, nullptr, isize, iwork, 3 * (int64_t)m,
                                   dwork);
            if (stat->status) break;
            double nrm = 0.0, nrminv = 0.0;
            const int32_t ce = bsimplex_basiscond(sys, lu, m, trial, a, &nrm, &nrminv, dsize, dwork);
            if (ce == 0 && nrm * nrminv < 1e8) break;
          }
          if (stat->status) goto tail;
          for (int32_t p = 0; p < k; p++) enter(candlist[p]);
        }
        if (mode == 3 || mode == 6) {
          // The matching expects its rows and candidates at the front, so the k pairs already
          // pivoted are moved behind the remaining ones, where their rows count as not to cover.
          std::rotate(rowlist, rowlist + k, rowlist + a0);
          std::rotate(candlist, candlist + k, candlist + ncand);
          for (int32_t p = 0; p < a0; p++) rowpos[rowlist[p]] = p;
          k2 = usimplex_matchcandidates(sys, a, m, n, a0 - k, rowlist, rowpos, ncand - k, candlist, nullptr, nullptr,
                                        isize, iwork);
          // Brings the pivoted rows up behind the matched ones. With a0 = 10, k = 4 and k2 = 3 the
          // list then holds 3 matched, 4 pivoted and 3 uncovered rows, so uncovered rows start at
          // k + k2 = 7.
          std::rotate(rowlist + k2, rowlist + a0 - k, rowlist + a0);
          std::rotate(candlist + k2, candlist + ncand - k, candlist + ncand);
          for (int32_t p = 0; p < a0; p++) rowpos[rowlist[p]] = p;
          for (int32_t p = 0; p < k2; p++) enter(candlist[p]);
          // Superbasic columns row by row, fewest superbasic entries first.
          if (k + k2 != ncand && k + k2 != m) {
            const int64_t room = 3 * (int64_t)m + n + 2;
            sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)room, (uint64_t)std::max<int64_t>(isize - m, 0));
            prque *q = prque_alloc(sys);
            if (!q) {
              rc = 1;
              goto tail;
            }
            if (!prque_attach(q, m, n + 1, std::min(isize - m, room), iwork + m))
              sysenv_fatalerror(sys, __FILE__, __LINE__, "error in space requirements\n");
            const int32_t lo = k + k2;
            // Covers the rest of rowlist up to m, marked rows included; those are already basic
            // and are skipped.
            for (int32_t p = lo; p < m; p++) {
              const int32_t r = rowlist[p];
              if (skc[r] == LRX_SK_BAS) continue;
              int32_t c = 0;
              for (int64_t e = at->beg[r]; e < at->end[r]; e++)
                if (skx[at->sub[e]] == LRX_SK_SUPBAS) c++;
              prque_insert(q, r, c);
            }
            int32_t r, pr;
            while (prque_first(q) && prque_getcurrent(q, &r, &pr)) {
              prque_remove(q, r);
              if (pr <= 0) continue;
              int32_t best = -1;
              double bestscore = -1.0;
              for (int64_t e = at->beg[r]; e < at->end[r]; e++) {
                const int32_t j = at->sub[e];
                if (skx[j] != LRX_SK_SUPBAS || colmaxabs(a, j) < 0.001) continue;
                double d;
                // The distance from the value to its nearest finite-kind bound, or to zero for a
                // free column, capped at 1e30.
                switch (bkx[j]) {
                  case LRX_BK_RA:
                  case LRX_BK_FX: d = std::min(std::fabs(xx[j] - blx[j]), std::min(std::fabs(xx[j] - bux[j]), 1e30)); break;
                  case LRX_BK_LO: d = std::min(std::fabs(xx[j] - blx[j]), 1e30); break;
                  case LRX_BK_UP: d = std::min(std::fabs(xx[j] - bux[j]), 1e30); break;
                  default: d = std::min(std::fabs(xx[j]), 1e30); break;
                }
                // Favours columns far from their bounds and with few entries: a value of 3 in [0,
                // 10] with 2 entries scores 3 / 3 = 1. A column at its bound scores 0 and can
                // still win, since the best score starts at -1.
                const double score = d / (double)(a->end[j] - a->beg[j] + 1);
                if (score > bestscore) bestscore = score, best = j;
              }
              if (best >= 0 && count < m) {
                head[count++] = m + best;
                skx[best] = LRX_SK_BAS;
                // The column is no longer superbasic, so the waiting rows it meets lose one from
                // their priority; the queue's priorities stay equal to the rows' counts of
                // superbasic columns.
                for (int64_t e = a->beg[best]; e < a->end[best]; e++) {
                  const int32_t r2 = a->sub[e];
                  if (rowpos[r2] >= lo && q->prio[r2] != q->noprio) prque_decrease(q, r2, 1);
                }
              }
            }
            prque_delete(&q);
            if (stat->status) goto tail;
          }
        }
      }
    } else if (stat->status) {
      goto tail;
    }
    if (slack) {
      for (int32_t i = 0; i < m; i++) head[i] = i, skc[i] = LRX_SK_BAS;
    }
    // LU set-up: a first factorization under tightened tolerances, improved once.
    auto restorekeys = [&]() {
      for (int32_t i = 0; i < m; i++)
        if (skc[i] != LRX_SK_BAS) skc[i] = skc0[i];
      for (int32_t j = 0; j < n; j++)
        if (skx[j] != LRX_SK_BAS) skx[j] = skx0[j];
    };
    // Factorizes at most twice. A second round runs only when simplex_improvelu has switched the
    // pivot rule, and it uses 0.3 for tolerance 2 in place of the value set there.
    auto factorloop = [&](const char *msg) {
      for (int32_t t = 0; t < 2 && stat->status == 0; t++) {
        usimplex_checklufactor(sys, par, 0, stat, m, n, a, nullptr, bkc, nullptr, blc, buc, bkx, nullptr, blx, bux,
                               skc, skx, nullptr, nullptr, nullptr, head, nullptr, 0, 0, lu, 14, nullptr, 1, nullptr,
                               nullptr, nullptr, nullptr, isize, iwork, dsize, dwork);
        if (stat->status || simplex_improvelu(sys, lu) == 0) break;
        ludat_settol(lu, 2, 0.3, nullptr);
        sysenv_printf(sys, "%s", msg);
      }
    };
    const double tol1 = ludat_gettol(lu, 1), tol2 = ludat_gettol(lu, 2);
    ludat_settol(lu, 1, 10.0 * tol1, nullptr);
    ludat_settol(lu, 2, 10.0 * tol2, nullptr);
    // The logicals' basis is not factorized here but below, after the caller's two tolerances are
    // back; the other heads are factorized now, under the raised ones.
    if (slack) {
      if (stat->status == 0) restorekeys();
    } else if (stat->status == 0) {
      SYSENV_ASSERT(sys, usimplex_luspaceshort(sys, m, isize, dsize, nullptr, nullptr) == 0);
      factorloop("simplex_crash 1 : simplex_improvelu failed\n");
      if (stat->status == 0) restorekeys();
    }
    SYSENV_ASSERT(sys, usimplex_luspaceshort(sys, m, isize, dsize, nullptr, nullptr) == 0);
    ludat_settol(lu, 1, tol1, nullptr);
    ludat_settol(lu, 2, tol2, nullptr);
    if (slack) {
      factorloop("simplex_crash 2 : simplex_improvelu failed\n");
      if (stat->status == 0) restorekeys();
    }
    // A variable given as basic that did not enter the head is made
    // superbasic, so that head and status keys agree.
    if (stat->status == 0) {
      // skc0 and skx0 have served their purpose as saved keys and are reused as flags for the
      // variables found in the head. Head entries of m + n or more name no variable and are passed
      // over.
      for (int32_t i = 0; i < m; i++) skc0[i] = 0;
      for (int32_t j = 0; j < n; j++) skx0[j] = 0;
      for (int32_t p = 0; p < m; p++) {
        if (head[p] < m) skc0[head[p]] = 1;
        else if (head[p] < m + n) skx0[head[p] - m] = 1;
      }
      for (int32_t i = 0; i < m; i++)
        if (skc[i] == LRX_SK_BAS && !skc0[i]) skc[i] = LRX_SK_SUPBAS;
      for (int32_t j = 0; j < n; j++)
        if (skx[j] == LRX_SK_BAS && !skx0[j]) skx[j] = LRX_SK_SUPBAS;
    }
  }
tail:
done:
  sysenv_free(sys, __FILE__, __LINE__, rowlist);
  sysenv_free(sys, __FILE__, __LINE__, rowpos);
  sysenv_free(sys, __FILE__, __LINE__, candlist);
  sysenv_free(sys, __FILE__, __LINE__, skc0);
  sysenv_free(sys, __FILE__, __LINE__, skx0);
  sysenv_free(sys, __FILE__, __LINE__, trial);
  if (stat->status) stat->keepresult = 0;
  if (par->timing) usimplex_timerstop(sys, par, stat, 0, CRASH_TIMER, start);
  return rc;
}
