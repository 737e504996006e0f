// First-generation dense-column structure: the rows each dense column reaches
// when it is eliminated with the sparse factor L, by column and by row, the
// blocks of the BV step, the classes of rows met by the same dense columns,
// the dense LDL object of the low-rank part and the work sizes.
#include <cstring>
#include <initializer_list>

#include "cpub/spmat.h"
#include "homo/ipfac.h"
#include "homo/ipfacfg.h"
#include "math/deldl.h"
#include "math/sparseldl.h"
#include "math/spm32.h"

namespace {

// The rows of dense column i (joint index v) in factor order into pat; marks
// and list (m words each) are work, marks zero on entry and on return.
int32_t densepattern(ipfac *F, const spm32 *W, const spmat *acol, int32_t v, const int32_t *invperm, int32_t *marks,
                     int32_t *list, int32_t *pat) {
  // For a column of A the rows are simply mapped; for a W group the result is the union of the
  // rows of its member columns, with marks dropping repeats. pat is not sorted. acol must be in
  // its original numbering here, since invperm is applied to its subscripts.
  const int32_t n = F->numcol;
  int32_t c = 0;
  if (v < n) {
    for (int64_t p = acol->beg[v]; p < acol->end[v]; p++) pat[c++] = invperm[acol->sub[p]];
    return c;
  }
  const int32_t k = v - n;
  SYSENV_ASSERT(F->sys, k >= 0 && k < F->numwgroup);
  const int32_t *vars = W->sub + W->start[k];
  for (int32_t t = 0; t < W->nzs[k]; t++)
    for (int64_t p = acol->beg[vars[t]]; p < acol->end[vars[t]]; p++) {
      int32_t r = acol->sub[p];
      if (!marks[r]) marks[r] = 1, list[c++] = r;
    }
  for (int32_t t = 0; t < c; t++) marks[list[t]] = 0, pat[t] = invperm[list[t]];
  return c;
}

}  // namespace

// Works in two passes over the dense columns: the first finds the total size of the reaches, the
// second stores them once the arrays exist. With no dense column it returns 0 with all counters
// zero and F's dense structure untouched. It returns 1 when an allocation fails; whatever was
// already stored in F stays there.
int32_t ipfac_setupbv(ipfac *F, const spm32 *W, const spmat *acol, const int32_t *, const int32_t *wflags,
                      int64_t *K, bigint *reachflops, bigint *rowflops, bigint *smallflops, bigint *largeflops) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, n = F->numcol, nw = F->numwgroup, nd = F->numdense;
  for (bigint *b : {reachflops, rowflops, smallflops, largeflops}) bigint_zero(b);
  *K = 0;
  if (nd < 1) return 0;
  double t0 = 0.0;
  ipfac_timerstart(F, &t0);

  int32_t c = 0;
  // Dense columns of A come first, then the W groups with a positive flag, numbered n + k. This
  // joint index is what densepattern decodes.
  for (int32_t j = 0; j < F->numdensea; j++) F->densecol[c++] = F->densea[j];
  for (int32_t k = 0; k < nw; k++)
    if (wflags[k] > 0) F->densecol[c++] = n + k;
  SYSENV_ASSERT(sys, c == nd);
  for (int32_t i = 0; i < nd; i++) F->denseperm[i] = i;

  // work holds marks, list and pat of m words each, followed by reach with max(nd, m) words. The
  // row classes below reuse the same four areas.
  const int64_t wlen = (nd > m ? nd : m) + 3 * (int64_t)m;
  int32_t *count = SYSENV_CALLOC(sys, int32_t, m);
  // The zero fill matters, since densepattern treats any nonzero mark as a row already listed.
  int32_t *work = SYSENV_CALLOC(sys, int32_t, wlen);
  int64_t *flop = nullptr;
  int32_t st = 0;
  // count may be null when m is 0, but work has at least nd >= 1 words, so a null there is a real
  // failure.
  if ((m > 0 && !count) || !work) {
    SYSENV_FREE(sys, count);
    st = 1;
  } else {
    sysenv_checkspace(sys, __FILE__, __LINE__, 4 * (uint64_t)m, (uint64_t)wlen);
    int32_t *marks = work, *list = work + m, *pat = work + 2 * (int64_t)m, *reach = work + 3 * (int64_t)m;
    sparseldl *ldl = F->ldl;
    SYSENV_ASSERT(sys, ldl != nullptr);
    const int32_t *invperm = sparseldl_getinvperm(ldl);
    int64_t fl = 0;
    int32_t rc = 0;
    // First pass: how many dense columns reach every row.
    for (int32_t i = 0; i < nd; i++) {
      int32_t pc = densepattern(F, W, acol, F->densecol[i], invperm, marks, list, pat);
      // list and marks are lent to the reach as work space. The next densepattern call needs marks
      // zero again, so any reachpath implementation has to hand them back cleared.
      ldl->ops.reachpath(ldl, pc, pat, &fl, &rc, reach, m, list, m, marks);
      for (int32_t t = 0; t < rc; t++) count[reach[t]]++;
    }
    int64_t total = 0;
    for (int32_t r = 0; r < m; r++) total += count[r];
    *K = total;
    SYSENV_FREE(sys, count);
    F->densecollen = SYSENV_ALLOC(sys, int32_t, nd);
    F->densecolbeg = SYSENV_ALLOC(sys, int64_t, nd);
    F->densecolsub = SYSENV_ALLOC(sys, int32_t, total);
    F->denserowpat = spm32_create(sys, F->math, m, nd, total);
    flop = SYSENV_ALLOC(sys, int64_t, nd);
    F->densefac = deldl_create(sys, T, F->pool, F->numtasks, nd);
    F->densediag = T->callocdbl(T, __FILE__, __LINE__, nd);
    // Strict lower triangle of an nd by nd matrix, the diagonal being held apart in densediag. For
    // nd = 4 this is 6 entries; for nd = 1 it is none and denselower stays null without counting
    // as a failure.
    const int64_t nlow = (int64_t)nd * (nd - 1) / 2;
    F->denselower = nlow > 0 ? T->callocdbl(T, __FILE__, __LINE__, nlow) : nullptr;
    if (!F->densecollen || !F->densecolbeg || (total > 0 && !F->densecolsub) || !F->denserowpat || !flop ||
        !F->densefac || !F->densediag || (nlow > 0 && !F->denselower))
      st = 1;
    if (st == 0) {
      // Second pass: the reaches by dense column.
      int64_t off = 0;
      for (int32_t i = 0; i < nd; i++) {
        int32_t pc = densepattern(F, W, acol, F->densecol[i], invperm, marks, list, pat);
        ldl->ops.reachpath(ldl, pc, pat, &fl, &rc, reach, m, list, m, marks);
        // Lengths and starts are stored by position p, while flop stays indexed by the loop order
        // i. The two agree as long as denseperm is the identity set above.
        int32_t p = F->denseperm[i];
        F->densecollen[p] = rc;
        F->densecolbeg[p] = off;
        if (rc > 0) memcpy(F->densecolsub + off, reach, sizeof(int32_t) * (size_t)rc);
        flop[i] = fl;
        off += rc;
      }
      // By rows, and back: every column's rows ascend.
      spm32_transposefrom(nd, m, F->densecollen, F->densecolbeg, F->densecolsub, nullptr, F->denserowpat);
      // Only the order inside the columns changes, so the lengths and starts from the second pass
      // still hold.
      spm32_transposeto(F->denserowpat, nd, m, F->densecollen, F->densecolbeg, F->densecolsub, nullptr);
      for (int32_t i = 0; i < nd; i++) bigint_addint64(reachflops, flop[i]);
      // Fr[r] is the number of dense columns that reach factor row r. The cost estimates, work
      // sizes and row classes below are all built on it.
      const int32_t *Fr = F->denserowpat->nzs;

      // Wide and narrow supernodes' share of the push.
      int32_t ns = 0, *colsuper, *cnt, *ptr, *rows;
      int64_t *rowoff, *valoff;
      double *L;
      SYSENV_ASSERT(sys, ldl->ops.getfactor(ldl, &ns, &colsuper, &cnt, &ptr, &rowoff, &valoff, &rows, &L) == 0);
      int64_t wide = 0, narrow = 0;
      for (int32_t s = 0; s < ns; s++) {
        const int32_t w = ptr[s + 1] - ptr[s];
        for (int32_t k = ptr[s]; k < ptr[s + 1]; k++) {
          SYSENV_ASSERT(sys, ptr[s + 1] - 1 - k <= cnt[s]);
          int64_t a = 2 * (int64_t)Fr[k] * (cnt[s] - (ptr[s + 1] - 1 - k));
          (w > 7 ? wide : narrow) += a;
        }
      }
      // Goes column by column when there are fewer than six dense columns or when supernodes of
      // width 8 or more carry at most twice the work of the narrower ones. With nd = 10, wide =
      // 900 and narrow = 500, 900 <= 1000 selects the column way.
      F->densebycol = (nd < 6 || wide <= 2 * narrow) ? 1 : 0;

      // Blocks of dense columns.
      F->denseblkbeg = SYSENV_CALLOC(sys, int32_t, (int64_t)nd + 1);
      if (!F->denseblkbeg) st = 1;
      if (st == 0) {
        int32_t *beg = F->denseblkbeg;
        int32_t planned;
        if (F->densebycol) {
          for (int32_t j = 0; j <= nd; j++) beg[j] = j;
          F->denseblknum = planned = nd;
        } else {
          const int32_t cap = F->numtasks < nd ? F->numtasks : nd;
          bigint lim;
          int32_t nb = 1;
          if (cap > 1) {
            nb = cap;
            // Picks the smallest j whose 100000*j exceeds the reach work, or cap if there is none,
            // so small problems get fewer blocks. With cap = 8 and a work of 250000, j = 3 is the
            // first to pass and nb becomes 3.
            for (int32_t j = 1; j < cap; j++) {
              bigint_setint64(&lim, 100000 * (int64_t)j);
              if (bigint_compare(&lim, reachflops) > 0) {
                nb = j;
                break;
              }
            }
          }
          int32_t k = 0;
          bigint S, Snb;
          bigint_zero(&S);
          for (int32_t l = 0; k < nb && l < nd; l++) {
            bigint_addint64(&S, flop[l]);
            bigint_copy(&Snb, &S);
            bigint_mulint32(&Snb, nb);
            // Compares S*nb with the total, which avoids dividing to get the share per block. For
            // flops 10, 10, 10, 10 and nb = 2, the test first holds at l = 2 with 60 > 40, giving
            // bounds 0, 2, 4 after the closing step.
            if (bigint_compare(&Snb, reachflops) > 0) {
              k++;
              beg[k] = l;
              bigint_zero(&S);
            }
          }
          // The last bound must be nd so that the blocks cover all dense columns. If nb cuts were
          // already made, the last one is moved to nd instead of opening another block.
          if (beg[k] != nd) {
            if (k < nb) k++;
            beg[k] = nd;
          }
          SYSENV_ASSERT(sys, k > 0 && k <= nb);
          F->denseblknum = k;
          planned = nb;
        }
        SYSENV_ASSERT(sys, planned <= nd && beg[F->denseblknum] == nd);

        // Work sizes of the BV step.
        const int64_t u = T->alignunit;
        if (F->densebycol) {
          F->denseiwork = m;
          F->densedwork = 2 * (u + m);
        } else {
          F->denseiwork = 6 * (int64_t)m + 4 * (int64_t)nd;
          // The buffer is sized for the most demanding supernode, not for the sum, and supernodes
          // narrower than 2u do not enter.
          int64_t big = 0;
          for (int32_t s = 0; s < ns; s++) {
            const int64_t w = ptr[s + 1] - ptr[s];
            if (w < 2 * u) continue;
            const int32_t t = ptr[s + 1] - 1;
            const int64_t I = cnt[s] - (w - 1), J = w + w % u;
            int64_t size = 0;
            for (int32_t k = ptr[s]; k < ptr[s + 1]; k++) size += Fr[k];
            size += 4 * u + (int64_t)Fr[t] * (u - 1);
            int64_t a = w * J, b = (I % u + I) * Fr[t] + I * J;
            size += a > b ? a : b;
            if (size > big) big = size;
          }
          F->densedwork = big + u + nd;
        }

        // Row classes.
        int32_t maxF = 0;
        for (int32_t r = 0; r < m; r++) {
          if (Fr[r] > maxF) maxF = Fr[r];
          bigint_addint64(rowflops, (int64_t)Fr[r] * (Fr[r] + 1));
        }
        ipfac_setiinf(F, 10, maxF);
        F->rowclassrows = SYSENV_ALLOC(sys, int32_t, m);
        F->rowclassbeg = SYSENV_CALLOC(sys, int32_t, (int64_t)m + 1);
        F->rowclassof = SYSENV_CALLOC(sys, int32_t, m);
        F->densenz = total;
        F->rowclassnum = 0;
        if ((m > 0 && (!F->rowclassrows || !F->rowclassof)) || !F->rowclassbeg) {
          st = 1;
        } else if (m > 0) {
          // The reaches have already been copied into F, so work can be overwritten. Every row
          // starts as its own candidate class and head is cleared before the search for equal
          // patterns.
          int32_t *cls = work, *next = work + m, *pos = work + 2 * (int64_t)m, *head = work + 3 * (int64_t)m;
          for (int32_t r = 0; r < m; r++) cls[r] = r;
          memset(head, 0, sizeof(int32_t) * (size_t)(wlen - 3 * (int64_t)m));
          int32_t ncls = m;
          spm32_dupsub(F->denserowpat, nullptr, &ncls, cls, next, m, pos, wlen - 3 * (int64_t)m, head);
          int32_t listed = 0;
          int64_t rwork = 0;
          for (int32_t cl = 0; cl < ncls; cl++) {
            int32_t first = cls[cl];
            int32_t z = 0;
            // A class is a chain through next that starts at cls[cl] and ends at the value m. Its
            // rows are laid out contiguously, from rowclassbeg[cl] up to rowclassbeg[cl + 1].
            for (int32_t r = first; r != m; r = next[r]) {
              F->rowclassrows[listed++] = r;
              F->rowclassof[r] = cl;
              z++;
            }
            F->rowclassbeg[cl + 1] = listed;
            // Rows of a class meet the same dense columns, so the count of the first row holds for
            // all of them. A class of z = 5 rows with f = 3 adds 5*3*4 = 60 to largeflops; with z
            // = 3 it would add 36 to smallflops.
            const int32_t f = Fr[first];
            bigint_addint64(z < 4 ? smallflops : largeflops, (int64_t)z * f * (f + 1));
            if (z >= 4) {
              // One buffer serves any class of four or more rows, so the maximum is kept. For f =
              // 10 the need is 3u + 64*85 = 3u + 5440.
              int64_t need = 3 * u + 64 * (64 + 1 + 2 * (int64_t)f);
              if (need > rwork) rwork = need;
            }
          }
          SYSENV_ASSERT(sys, listed == m);
          F->rowclassthreaded = F->numtasks > 1 ? 1 : 0;
          F->rowclassnum = ncls;
          // The block size 64 and the minimum 4 repeat the constants used for the work size and
          // the flop split above; changing one side alone would leave rowclasswork sized for the
          // wrong blocks.
          F->rowclassblk = 64;
          F->rowclassmin = 4;
          F->rowclasswork = rwork;
        }
      }
    }
  }
  // Failures after the first allocation also run through here, so the temporary arrays are
  // released and the timer is closed on both outcomes.
  SYSENV_FREE(sys, flop);
  SYSENV_FREE(sys, work);
  ipfac_timercount(F, 106, &t0);
  return st;
}
