// Store estimate before a retried factorization: the column-singleton part
// of the loaded basis is peeled off, and the rest (the nucleus) is ordered by
// minimum local fill as a bipartite row/column graph, whose predicted factor
// size stands for the nucleus's.
#include <cstring>

#include "cpub/sysenv.h"
#include "lu/lufac.h"
#include "order/minlocf.h"
#include "order/symord.h"

namespace {

// Predicts how large the factor of a loaded square basis will be and enlarges the store to suit
// before another attempt. The prediction peels off column singletons, whose rows bring no fill,
// and lets a fill-reducing ordering count the entries for what remains. lufac_fillcapacity turns
// that number into a capacity, and lufac_estimatefill swaps in larger arrays while keeping the
// triplets. The scratch arrays start zeroed, which the counting relies on, and are freed on every
// return, even after a partly failed allocation.
struct scratch {
  sysenv *sys;
  int32_t *a[13] = {};
  bool alloc(int32_t m, int32_t nz) {
    const int64_t sizes[13] = {m + 1, nz, m + 1, nz, m, m, m, m, m, m, m, m, m};
    for (int32_t k = 0; k < 13; k++) {
      a[k] = SYSENV_CALLOC(sys, int32_t, sizes[k] > 0 ? sizes[k] : 1);
      if (!a[k]) return false;
    }
    return true;
  }
  ~scratch() {
    for (auto *p : a)
      if (p) sysenv_free(sys, __FILE__, __LINE__, p);
  }
};

// The predicted entries of the factor: the assigned rows' entries plus the
// ordering's count for the nucleus; -1 when the store is to be left alone.
int64_t predict(ludat *lu) {
  sysenv *sys = lu->env;
  const int32_t m = lu->nrow, nz = lu->uendc;
  scratch s{sys};
  if (!s.alloc(m, nz)) return -1;
  int32_t *rbeg = s.a[0], *ridx = s.a[1], *cbeg = s.a[2], *cidx = s.a[3], *rcnt = s.a[4], *ccnt = s.a[5];
  int32_t *removed = s.a[6], *stack = s.a[7], *rpos = s.a[8], *cpos = s.a[9], *rinv = s.a[10], *cinv = s.a[11];
  int32_t *fillat = s.a[12];
  for (int32_t p = 0; p < nz; p++) {
    rcnt[lu->subi[p]]++;
    ccnt[lu->subj[p]]++;
  }
  // Prefix sums turn the counts into starts, and fillat then serves as the moving write position,
  // first for the row lists and then for the column lists. Row counts 2, 0, 3 give rbeg = 0, 2, 2,
  // 5.
  for (int32_t i = 0; i < m; i++) {
    rbeg[i + 1] = rbeg[i] + rcnt[i];
    cbeg[i + 1] = cbeg[i] + ccnt[i];
  }
  for (int32_t i = 0; i < m; i++) fillat[i] = rbeg[i];
  for (int32_t p = 0; p < nz; p++) ridx[fillat[lu->subi[p]]++] = lu->subj[p];
  for (int32_t i = 0; i < m; i++) fillat[i] = cbeg[i];
  for (int32_t p = 0; p < nz; p++) cidx[fillat[lu->subj[p]]++] = lu->subi[p];
  // Peel column singletons; rpos/cpos hold positions + 1 (0 = unassigned).
  int32_t top = 0, t = 0;
  for (int32_t j = 0; j < m; j++)
    if (ccnt[j] == 1) stack[top++] = j;
  while (top > 0) {
    const int32_t c = stack[--top];
    // A stacked column may have lost its last row since it was pushed. If two singleton columns
    // share a row, the first popped takes it and the second has 1 - 1 = 0 entries left, so it is
    // skipped and stays in the nucleus.
    if (cpos[c] || ccnt[c] - removed[c] != 1) continue;
    int32_t r = -1;
    for (int32_t p = cbeg[c]; p < cbeg[c + 1]; p++)
      if (!rpos[cidx[p]]) r = cidx[p];
    SYSENV_ASSERT(sys, r >= 0);
    rpos[r] = cpos[c] = ++t;
    rinv[t - 1] = r;
    cinv[t - 1] = c;
    for (int32_t p = rbeg[r]; p < rbeg[r + 1]; p++) {
      const int32_t j = ridx[p];
      if (cpos[j]) continue;
      // Pushes a column at the moment one entry is left. The removed count only rises, so this
      // happens at most once per column and the stack of m places is enough.
      if (++removed[j] + 1 == ccnt[j]) stack[top++] = j;
    }
  }
  // The whole basis peels away, so there is no nucleus to cause fill and the store can stay as it
  // is.
  if (t == m) return -1;
  int64_t pred = 0;
  for (int32_t k = 0; k < t; k++) pred += rcnt[rinv[k]];
  const int32_t u = m - t;
  int32_t tr = t, tc = t;
  // Leftover rows and columns get the positions after t. Peeling assigns them in pairs, so equally
  // many remain and both counters end at m.
  for (int32_t i = 0; i < m; i++) {
    if (!rpos[i]) rpos[i] = ++tr;
    if (!cpos[i]) cpos[i] = ++tc;
  }
  SYSENV_ASSERT(sys, tr == m && tc == m);
  // Bipartite nucleus graph: rows 0 .. u-1, columns u .. 2u-1 in position order.
  int32_t *deg = SYSENV_CALLOC(sys, int32_t, 2 * (int64_t)u);
  // One block for two arrays of 2u: the zeroed first half holds the classes, the second receives
  // the permutation.
  int32_t *cls = SYSENV_CALLOC(sys, int32_t, 4 * (int64_t)u);
  if (!deg || !cls) {
    if (deg) sysenv_free(sys, __FILE__, __LINE__, deg);
    if (cls) sysenv_free(sys, __FILE__, __LINE__, cls);
    return -1;
  }
  int64_t e = 0;
  for (int32_t p = 0; p < nz; p++) {
    const int32_t r = rpos[lu->subi[p]] - 1 - t, c = cpos[lu->subj[p]] - 1 - t;
    // Entries of peeled rows are already in pred. A nucleus row has no entry in a peeled column,
    // so nothing is missed or counted twice.
    if (r < 0 || c < 0) continue;
    deg[r]++;
    deg[u + c]++;
    // Each entry is one edge seen from both of its ends, so e is the sum of all degrees.
    e += 2;
  }
  symord *g = symord_create(sys, 2 * u, e / 10 + 2 * e);
  if (!g) {
    sysenv_free(sys, __FILE__, __LINE__, deg);
    sysenv_free(sys, __FILE__, __LINE__, cls);
    return -1;
  }
  symord_init(g, 2 * u, deg);
  for (int32_t p = 0; p < nz; p++) {
    const int32_t r = rpos[lu->subi[p]] - 1 - t, c = cpos[lu->subj[p]] - 1 - t;
    if (r >= 0 && c >= 0) symord_addedge(g, r, u + c);
  }
  const int64_t ws = minlocf_worksizepriority(g);
  int32_t *work = SYSENV_ALLOC(sys, int32_t, ws > 0 ? ws : 1);
  if (work) {
    int32_t *perm = cls + 2 * (int64_t)u;  // every node in class 0
    int64_t nnzl = 0;
    bigint flops;
    bigint_zero(&flops);
    minlocf_orderpriority(g, cls, perm, &nnzl, &flops, 0, ws, work);
    pred += nnzl;
    sysenv_free(sys, __FILE__, __LINE__, work);
  }
  symord_destroy(&g);
  sysenv_free(sys, __FILE__, __LINE__, deg);
  sysenv_free(sys, __FILE__, __LINE__, cls);
  return pred;
}

}  // namespace

// For a prediction of 1000 and 3000 loaded entries the result is 4000 if wsze is 3500, but 0 if
// wsze is 5000. The first test against INT64_MAX / 4 keeps the product from overflowing.
int64_t lufac_fillcapacity(int64_t predicted, int32_t uendc, int32_t wsze) {
  if (predicted < 0) return 0;
  int64_t s = predicted > INT64_MAX / 4 ? INT64_MAX : 4 * predicted;
  if (s < uendc) s = uendc;
  // Store positions are int32: a larger store cannot be addressed.
  if (s <= wsze || s > INT32_MAX) return 0;
  return s;
}

void lufac_estimatefill(ludat *lu) {
  sysenv *sys = lu->env;
  const double t0 = ludat_clock(lu);
  if (lu->nrow == lu->ncol && lu->nrow > 0 && !lu->colfillfunc) {
    const int64_t s = lufac_fillcapacity(predict(lu), lu->uendc, lu->wsze);
    if (s > 0) {
      const uint64_t c = (uint64_t)s;
      double *vr = SYSENV_CALLOC(sys, double, c), *vc = SYSENV_CALLOC(sys, double, c);
      int32_t *si = SYSENV_ALLOC(sys, int32_t, c), *sj = SYSENV_ALLOC(sys, int32_t, c);
      int32_t *pr = SYSENV_ALLOC(sys, int32_t, c), *pc = SYSENV_ALLOC(sys, int32_t, c);
      // The old arrays are released only once all six new ones exist, so a failed allocation
      // leaves the object as it was.
      if (vr && vc && si && sj && pr && pc) {
        const size_t n = (size_t)lu->uendc;
        // In state 1 the triplets occupy only uvalc, subi and subj, so the other three arrays need
        // no copy.
        memcpy(vc, lu->uvalc, n * sizeof(double));
        memcpy(si, lu->subi, n * sizeof(int32_t));
        memcpy(sj, lu->subj, n * sizeof(int32_t));
        void *old[6] = {lu->uvalr, lu->uvalc, lu->subi, lu->subj, lu->posr, lu->posc};
        for (void *p : old)
          if (p) sysenv_free(sys, __FILE__, __LINE__, p);
        lu->uvalr = vr;
        lu->uvalc = vc;
        lu->subi = si;
        lu->subj = sj;
        lu->posr = pr;
        lu->posc = pc;
        lu->wsze = (int32_t)s;
        // L is still empty, so its lower end has to move up with the end of the store.
        lu->lbeg = lu->wsze;
      } else {
        void *fresh[6] = {vr, vc, si, sj, pr, pc};
        for (void *p : fresh)
          if (p) sysenv_free(sys, __FILE__, __LINE__, p);
      }
    }
  }
  if (lu->timing) ludat_addtime(lu, LUW_RESIZE, &t0, nullptr);
}
