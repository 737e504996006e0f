// First-generation numeric factorization (slot 3): the sparse part of M
// through the sparse LDL object, the dense columns through L (BV =
// L^-1 P A_d, column by column or by a supernodal push), the capacitance
// matrix C = diag(sign v) + diag(sqrt|v|) BV' D^-1 BV diag(sqrt|v|) by row
// classes, and its dense LDL factorization.
#include <cmath>
#include <cstring>

#include "cpub/rvecsparse.h"
#include "cpub/spmat.h"
#include "cpub/threading.h"
#include "homo/ipfac.h"
#include "homo/ipfacbarschur.h"
#include "homo/ipfacfg.h"
#include "math/deldl.h"
#include "math/mathenv.h"
#include "math/sparseldl.h"
#include "math/spm32.h"

namespace {


// ---- BV column by column ----

struct fwdjob {
  ipfac *F;
  const spm32 *W;
  const spmat *A;
  double *store;  // densenz values, dense column by dense column
  // Worker w takes the denseiwork ints that start at w * denseiwork, so two workers never write
  // the same row list.
  int32_t *ibase;
  // Start of the double scratch, split by worker in the same way with densedwork entries each. It
  // is set once the caller knows whether one area or one per task is needed.
  double *dbase;
};

// Solves the dense columns of block b one at a time: scatter a column into x in factor row order,
// solve with L on the column's known pattern, gather the result into store. The pattern must
// already contain the fill of the solve. At most m row indices go into P, hence the demand on
// denseiwork.
void fwdblock(const fwdjob &J, int32_t b, int32_t worker) {
  ipfac *F = J.F;
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, n = F->numcol;
  SYSENV_ASSERT(sys, F->numdense > 0 && F->denseiwork >= m);
  int32_t *P = J.ibase + (int64_t)worker * F->denseiwork;
  double *dw = J.dbase + (int64_t)worker * F->densedwork;
  int64_t mark = 0;
  // x is not cleared as a whole. Before a column is scattered, just the positions of its pattern
  // are zeroed, which is enough as long as the solve stays inside that pattern.
  double *x = ipfac_fg_slice(T, &mark, dw, m);
  const int32_t *invperm = sparseldl_getinvperm(F->ldl);
  for (int32_t i = F->denseblkbeg[b]; i < F->denseblkbeg[b + 1]; i++) {
    // t is the column in the joint numbering (below n a column of A, from n on a column of A W),
    // while s is its place in the stored patterns. The result must go to the range of s, not of i.
    const int32_t t = F->densecol[i], s = F->denseperm[i], k = F->densecollen[s];
    if (k > 0) memcpy(P, F->densecolsub + F->densecolbeg[s], sizeof(int32_t) * (size_t)k);
    for (int32_t e = 0; e < k; e++) x[P[e]] = 0.0;
    if (t < n) {
      for (int64_t p = J.A->beg[t]; p < J.A->end[t]; p++) x[invperm[J.A->sub[p]]] = J.A->val[p];
    } else {
      SYSENV_ASSERT(sys, t < n + F->numwgroup);
      const int32_t c = t - n;
      for (int32_t q = 0; q < J.W->nzs[c]; q++) {
        const int32_t j = J.W->sub[J.W->start[c] + q];
        const double w = J.W->val[J.W->start[c] + q];
        // Columns of one weight group may meet in a row, so the products are summed. Values 1 and
        // 4 in the same row with weights 2 and 3 give 2 + 12 = 14. This relies on the pattern
        // having been zeroed above.
        for (int64_t p = J.A->beg[j]; p < J.A->end[j]; p++) x[invperm[J.A->sub[p]]] += J.A->val[p] * w;
      }
    }
    // The solve itself is the argument of the assertion, so the macro has to evaluate it in each
    // build. A non-zero return stops the run.
    SYSENV_ASSERT(sys, F->ldl->ops.solvelsub(F->ldl, k, P, x) == 0);
    rvector_gatherzero(k, x, J.store + F->densecolbeg[s], P);
  }
}

// ---- BV by the supernodal push ----

struct pushjob {
  ipfac *F;
  // Row-wise store that is updated in place: on entry to the push it holds P A_d with zeros at the
  // fill positions, afterwards BV.
  spm32 *R;  // denserowpat
  int32_t *ibase;
  double *dbase;
};

// ---- BV' D^-1 BV by row classes ----

struct schurjob {
  ipfac *F;
  // Pivots of the sparse factor, indexed by factor row; they may be negative.
  const double *D;
  // The values of BV times sqrt|v| of their dense column, laid out like the values of denserowpat.
  const double *shat;
  // Three integer areas of m entries per worker: progress in the classes' column lists, the list
  // of classes met, and the marks that keep that list free of duplicates. Positions and marks must
  // start at zero.
  int32_t *posbase, *listbase, *markbase;
  // Per worker, rowclasswork doubles for the packed rows and one row block of rowclassblk *
  // numdense accumulated entries, which must be zero at the start.
  double *workbase, *Bbase;
};

}  // namespace

// Pool callback over the blocks first .. end-1, also called directly as worker 0 in the serial
// case. Blocks can run at the same time because a column gathers into its own range of store.
void ipfac_fg_densefwdjob(int32_t worker, int32_t first, int32_t end, void *data) {
  const fwdjob &J = *static_cast<const fwdjob *>(data);
  for (int32_t b = first; b < end; b++) fwdblock(J, b, worker);
}

// Fills denserowpat with L^-1 P A_d by one sparse solve per dense column. The solves produce
// column-wise values, so a transposition into the row-wise store ends the method. Scratch is taken
// behind iused and dused without advancing them for the caller.
void ipfac_fg_densefwd(ipfac *F, const spm32 *W, const spmat *A, int64_t iused, int64_t icap, int32_t *ibuf,
                       int64_t dused, int64_t dcap, double *dbuf) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t nd = F->numdense, t = F->numtasks;
  if (nd < 1) return;
  int64_t mark = dused;
  // The column-wise results come first in the double buffer and the workers' scratch follows, so
  // mark carries the position from this slice to the next one.
  fwdjob J{F, W, A, ipfac_fg_slice(T, &mark, dbuf, F->densenz), ibuf + iused, nullptr};
  // The doubles are checked like the ints before any worker writes: a short
  // buffer must stop here, not be overrun by the column solves.
  if (t > 1 && F->denseblknum > 1) {
    SYSENV_ASSERT(sys, iused + F->denseiwork * t <= icap);
    J.dbase = ipfac_fg_slice(T, &mark, dbuf, F->densedwork * t);
    SYSENV_ASSERT(sys, mark <= dcap);
    threading_setschedule(F->pool, 1, 1);
    threading_run(F->pool, ipfac_fg_densefwdjob, &J, 0, F->denseblknum);
  } else {
    SYSENV_ASSERT(sys, iused + F->denseiwork <= icap);
    J.dbase = ipfac_fg_slice(T, &mark, dbuf, F->densedwork);
    SYSENV_ASSERT(sys, mark <= dcap);
    ipfac_fg_densefwdjob(0, 0, F->denseblknum, &J);
  }
  double t0 = 0.0;
  ipfac_timerstart(F, &t0);
  // Must wait until the blocks are finished: it reads the complete column-wise values and puts
  // them where the scaling and the capacitance matrix read them, row by row.
  spm32_transposefrom(nd, F->numrow, F->densecollen, F->densecolbeg, F->densecolsub, J.store, F->denserowpat);
  ipfac_timercount(F, 29, &t0);
}

// Forward elimination with L on the dense columns first .. last-1, in place in the row-wise
// values. Narrow supernodes are applied row by row through linked lists, wide ones with a dense
// triangular solve and a matrix product. Row patterns must be ascending and include the fill. The
// timers ta, tb and tc may be null. Returns 0, 1 or 3; another status is fatal.
int32_t ipfac_fg_densepushgrp(ipfac *F, int32_t first, int32_t last, const int32_t *len, const int64_t *beg,
                              const int32_t *idx, double *val, double *ta, double *tb, double *tc, int64_t icap,
                              int32_t *iarea, int64_t dcap, double *darea) {
  if (first >= last) return 0;
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, nd = F->numdense, u = T->alignunit;
  auto pad = [&](int64_t k) { return k + k % u; };
  // Five arrays of length m and two of length nd have a fixed place; what lies behind them is laid
  // out anew for each wide supernode and checked there.
  const int64_t base = 5 * (int64_t)m + 2 * (int64_t)nd;
  SYSENV_ASSERT(sys, base <= icap);
  int32_t *lo = iarea, *hi = lo + m, *head = hi + m, *next = head + m, *pos = next + m, *slot = pos + m,
          *blockcol = slot + nd, *startcount = blockcol + nd;
  int32_t S = 0;
  T->statusinit(T, 0, &S);
  // A zero slot means that the dense column has not been met in the current supernode; the array
  // is put back to zero after each wide supernode.
  memset(slot, 0, sizeof(int32_t) * (size_t)nd);
  int64_t dmark = 0;
  double *z = ipfac_fg_slice(T, &dmark, darea, nd);
  // z stays zero between uses. Each scatter into it is paired with a gather that clears the same
  // positions, so a row must contain all columns that an update touches, or remains would leak
  // into the next row.
  T->dzero(nd, z, 1);
  for (int32_t k = 0; k < m; k++) {
    int32_t a = 0;
    while (a < len[k] && idx[beg[k] + a] < first) a++;
    int32_t b = a;
    while (b < len[k] && idx[beg[k] + b] < last) b++;
    // Absolute range of row k that belongs to this group. With beg 20, columns 1 4 6 9 and the
    // group 4 .. 8, lo is 21 and hi is 23. Other groups own the rest of the row, so groups can run
    // side by side.
    lo[k] = (int32_t)beg[k] + a, hi[k] = (int32_t)beg[k] + b;
  }
  int32_t ns, *colsuper, *cnt, *ptr, *rows;
  int64_t *rowoff, *valoff;
  double *L;
  // Fetches the supernodal factor: ptr[s] is the first column of supernode s, cnt[s] the number of
  // off-diagonal rows of that first column.
  SYSENV_ASSERT(sys, F->ldl->ops.getfactor(F->ldl, &ns, &colsuper, &cnt, &ptr, &rowoff, &valoff, &rows, &L) == 0);
  memset(pos, 0, sizeof(int32_t) * (size_t)m);
  for (int32_t j = 0; j < m; j++) head[j] = m;
  // Column k of L: its off-diagonal count, rows and values.
  auto colcount = [&](int32_t k) { const int32_t s = colsuper[k]; return cnt[s] - (k - ptr[s]); };
  // The columns of a supernode share one row list, and each later column starts one place further.
  // A supernode from column 3 with rows 4 5 9 12 gives column 4 the rows 5 9 12.
  auto colrows = [&](int32_t k) { const int32_t s = colsuper[k]; return rows + rowoff[s] + (k - ptr[s]); };
  auto colvals = [&](int32_t k) {
    const int32_t s = colsuper[k];
    // Values are packed as a trapezoid, one entry shorter per column. With cnt 4, column kk = 2
    // starts at 2 * 4 - 2 * 1 / 2 = 7, behind columns of 4 and 3 entries.
    const int64_t kk = k - ptr[s];
    return L + valoff[s] + kk * cnt[s] - kk * (kk - 1) / 2;
  };
  // Column k of L waits in the list of the next row it must update. It is in one list at a time,
  // so a single next array is enough; m ends a list.
  auto link = [&](int32_t k, int32_t r) { next[k] = head[r], head[r] = k; };
  for (int32_t k = 0; k < m; k++)
    if (colcount(k) > 0 && hi[k] > lo[k]) link(k, colrows(k)[0]);
  // Row j takes the updates of the rows on its list (only those below lim).
  auto updaterow = [&](int32_t j, int32_t lim) {
    int32_t k = head[j];
    // The list is detached first, since the loop moves its members to the lists of later rows.
    head[j] = m;
    if (k == m) return;
    T->dsctr(hi[j] - lo[j], val + lo[j], idx + lo[j], z);
    while (k != m) {
      // Saved before link overwrites next[k].
      const int32_t nk = next[k];
      // Two kinds of members drop out here: rows already pushed by a wide supernode, whose range
      // was emptied, and rows at or beyond lim, which belong to the wide supernode being prepared
      // and are covered by its triangular solve.
      if (hi[k] > lo[k] && k < lim) {
        // pos[k] points at the entry of column k in row j, because k was linked under exactly that
        // row.
        const double l = colvals(k)[pos[k]];
        T->daxpyi(hi[k] - lo[k], val + lo[k], idx + lo[k], z, -l);
        pos[k]++;
        if (pos[k] < colcount(k)) link(k, colrows(k)[pos[k]]);
      }
      k = nk;
    }
    rvector_gatherzero(hi[j] - lo[j], z, val + lo[j], idx + lo[j]);
  };
  // Ascending order matters: a row has to be final before it is subtracted from later rows.
  for (int32_t s = 0; s < ns; s++) {
    const int32_t f = ptr[s], l = ptr[s + 1], w = l - f;
    if (w < 2 * u) {
      for (int32_t j = f; j < l; j++) updaterow(j, m);
      continue;
    }
    // With lim = f just the columns left of the supernode are applied; the coupling inside it is
    // left to dtrsm.
    for (int32_t j = f; j < l; j++) updaterow(j, f);
    // Fill makes a dense column that appears in some row of the supernode appear in all later rows
    // of it. The last row therefore lists every column involved, and an empty last row means
    // nothing to do.
    const int32_t dv = hi[l - 1] - lo[l - 1];
    if (dv <= 0) continue;
    double t0 = 0.0;
    if (ta) ipfac_timerstart(F, &t0);
    // Behind the fixed part come w counts, dv offsets of 64 bits (two ints each) and one int that
    // may be lost to alignment.
    if (base + w + 2 * (int64_t)dv + 1 > icap)
      sysenv_fatalerror(sys, __FILE__, __LINE__, "iuse: %llu w: %d dv: %d isize: %llu", (unsigned long long)base, w,
                        dv, (unsigned long long)icap);
    int32_t *after = startcount + w;
    int64_t *colstart = reinterpret_cast<int64_t *>(after + (sysenv_ptrtouint(after) % 8 != 0));
    memset(startcount, 0, sizeof(int32_t) * (size_t)w);
    int32_t nc = 0;
    int64_t off = 0;
    for (int32_t j = f; j < l; j++)
      for (int32_t e = lo[j]; e < hi[j]; e++) {
        const int32_t i = idx[e];
        if (slot[i] != 0) continue;
        // Columns are numbered in order of first appearance, so longer segments come first. With
        // rows 10 .. 13, a column first met in row 12 has length 2 and is counted in
        // startcount[1]. The extra 1 separates column 0 from not seen and is removed below.
        slot[i] = nc + 1;
        blockcol[nc] = i;
        startcount[l - 1 - j]++;
        colstart[nc++] = off;
        off += pad(l - j);
      }
    SYSENV_ASSERT(sys, nc == dv);
    for (int32_t c = 0; c < dv; c++) slot[blockcol[c]] -= 1;
    int64_t bmark = dmark;
    double *B = ipfac_fg_slice(T, &bmark, darea, off);
    // Column c holds its segment, rows j_c .. l-1, from its offset on.
    auto copyblock = [&](bool in) {
      // at aliases colstart, so a copy moves each offset to the end of its segment. Without rewind
      // afterwards the next use would start behind the data.
      int64_t *at = colstart;
      for (int32_t j = f; j < l; j++)
        for (int32_t e = lo[j]; e < hi[j]; e++) {
          const int32_t c = slot[idx[e]];
          double &b = B[at[c]++];
          if (in)
            b = val[e];
          else
            val[e] = b;
        }
    };
    // Segment starts again after a copy.
    auto rewind = [&]() {
      int64_t o = 0;
      int32_t c = 0;
      // Repeats the numbering order, longest segments first, with the same padded lengths as
      // above; a different formula here would shift the columns.
      for (int32_t lenr = w; lenr >= 1; lenr--)
        for (int32_t q = 0; q < startcount[lenr - 1]; q++) colstart[c++] = o, o += pad(lenr);
    };
    copyblock(true);
    rewind();
    // T' = the transpose of the supernode's unit lower diagonal block.
    const int32_t ldt = (int32_t)pad(w);
    int64_t tmark = bmark;
    double *Tt = ipfac_fg_slice(T, &tmark, darea, (int64_t)ldt * w);
    for (int32_t i = 0; i < w; i++) {
      const double *lv = colvals(f + i);
      // The ones are stored explicitly because the solve is called as non-unit. Entry (i, e) is
      // taken from column f + i of L, row f + e.
      for (int32_t e = 0; e < w; e++) Tt[i + (int64_t)e * ldt] = e == i ? 1.0 : e > i ? lv[e - i - 1] : 0.0;
    }
    int32_t done = 0;
    for (int32_t lenr = w; lenr >= 1; lenr--) {
      const int32_t g = startcount[lenr - 1];
      if (g <= 0) continue;
      int32_t s2 = 0;
      T->statusinit(T, 0, &s2);
      // A segment of length lenr is zero above its first row, so just the trailing lenr by lenr
      // triangle acts on it. For w = 8 and lenr = 3 the triangle starts at (5, 5). Segments of
      // equal length lie next to each other and form one matrix.
      T->dtrsm(T, MATHENV_COLMAJOR, MATHENV_LEFT, MATHENV_UPPER, MATHENV_TRANS, MATHENV_NONUNIT, lenr, g, 1.0,
               Tt + (w - lenr) + (int64_t)(w - lenr) * ldt, ldt, B + colstart[done], (int32_t)pad(lenr), &s2);
      SYSENV_ASSERT(sys, T->statusget(T, &s2) == 0);
      done += g;
    }
    SYSENV_ASSERT(sys, done == dv);
    copyblock(false);
    rewind();
    // Rows below the supernode are the same for all its columns, so the off-diagonal count of the
    // last column gives them.
    const int32_t nb = colcount(l - 1);
    if (nb > 0) {
      // Starts right behind B again: the triangle Tt is no longer needed and is overwritten.
      int64_t ymark = bmark;
      const int32_t ldy = (int32_t)pad(nb);
      double *Y = ipfac_fg_slice(T, &ymark, darea, (int64_t)ldy * dv);
      double *Z = ipfac_fg_slice(T, &ymark, darea, (int64_t)ldt * nb);
      const int32_t *below = colrows(l - 1);
      for (int32_t e = 0; e < w; e++) {
        const double *lv = colvals(f + e) + (w - 1 - e);
        // The columns of L go in with their order reversed. A segment always ends at row l - 1, so
        // once it is reversed too, it meets the first lenr rows of Z, and the product can use Z
        // from its start for each length.
        for (int32_t r = 0; r < nb; r++) Z[(w - 1 - e) + (int64_t)r * ldt] = lv[r];
      }
      int32_t c0 = 0;
      for (int32_t lenr = w; lenr >= 1 && T->statuspeek(T, &S) == 0; lenr--) {
        const int32_t g = startcount[lenr - 1];
        if (g <= 0) continue;
        const int32_t ldb = (int32_t)pad(lenr);
        for (int32_t c = c0; c < c0 + g; c++) {
          double *seg = B + colstart[c];
          // Done in place on B, which is allowed because the solved values were already copied
          // back into val.
          for (int32_t a = 0, b2 = lenr - 1; a < b2; a++, b2--) std::swap(seg[a], seg[b2]);
        }
        double t1 = 0.0;
        if (tb) ipfac_timerstart(F, &t1);
        T->dgemm(T, MATHENV_COLMAJOR, MATHENV_TRANS, MATHENV_NOTRANS, nb, g, lenr, 1.0, Z, ldt, B + colstart[c0],
                 ldb, 0.0, Y + (int64_t)c0 * ldy, ldy, &S);
        if (tb) ipfac_timerstop(F, tb, nullptr, &t1);
        c0 += g;
      }
      // After a failed product the update is left out and the status goes back to the caller.
      if (T->statuspeek(T, &S) == 0) {
        SYSENV_ASSERT(sys, c0 == dv);
        double t2 = 0.0;
        if (tc) ipfac_timerstart(F, &t2);
        for (int32_t r = 0; r < nb; r++) {
          const int32_t row = below[r];
          SYSENV_ASSERT(sys, row >= l);
          T->dsctr(hi[row] - lo[row], val + lo[row], idx + lo[row], z);
          // Y holds a column for each of the dv columns of the supernode, so each of them must be
          // present in the pattern of the row below; the gather reads nothing else.
          for (int32_t c = 0; c < dv; c++) z[blockcol[c]] -= Y[r + (int64_t)c * ldy];
          rvector_gatherzero(hi[row] - lo[row], z, val + lo[row], idx + lo[row]);
        }
        if (tc) ipfac_timerstop(F, tc, nullptr, &t2);
      }
    }
    if (ta) ipfac_timerstop(F, ta, nullptr, &t0);
    for (int32_t c = 0; c < dv; c++) slot[blockcol[c]] = 0;
    // Emptying the ranges keeps updaterow from applying these columns a second time when later
    // rows find them in their lists.
    for (int32_t j = f; j < l; j++) lo[j] = hi[j];
  }
  (void)dcap;
  const int32_t st = T->statusget(T, &S);
  if (st != 0 && st != 1 && st != 3) sysenv_fatalerror(sys, __FILE__, __LINE__, "mres: %d\n", st);
  return st;
}

// Pool callback that eliminates one group of dense columns per block. No timers are passed, and
// each worker has its own integer and double area.
void ipfac_fg_densepushjob(int32_t worker, int32_t first, int32_t end, void *data) {
  const pushjob &J = *static_cast<const pushjob *>(data);
  ipfac *F = J.F;
  for (int32_t b = first; b < end; b++)
    SYSENV_ASSERT(F->sys, ipfac_fg_densepushgrp(F, F->denseblkbeg[b], F->denseblkbeg[b + 1], J.R->nzs, J.R->start,
                                                J.R->sub, J.R->val, nullptr, nullptr, nullptr, F->denseiwork,
                                                J.ibase + (int64_t)worker * F->denseiwork, F->densedwork,
                                                J.dbase + (int64_t)worker * F->densedwork) == 0);
}

// Fills denserowpat with L^-1 P A_d by supernodal elimination: first the values of the A W columns
// are summed, then all dense columns are entered row-wise, then each group is eliminated in place.
void ipfac_fg_densepush(ipfac *F, const spm32 *W, const spmat *A, int64_t iused, int64_t icap, int32_t *ibuf,
                        int64_t dused, int64_t dcap, double *dbuf) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, n = F->numcol, nw = F->numwgroup, nd = F->numdense;
  if (nd < 1) return;
  (void)dcap;
  int64_t mark = dused;
  double *aw = ipfac_fg_slice(T, &mark, dbuf, F->awnnz);
  if (m > 0 && nw > 0) {
    // A separate mark makes x temporary: its space is taken again by the groups' work area, while
    // aw stays valid until its values have been entered.
    int64_t xm = mark;
    double *x = ipfac_fg_slice(T, &xm, dbuf, m);
    T->dzero(m, x, 1);
    for (int32_t j = 0; j < nw; j++) {
      if (F->awcollen[j] <= 0) continue;
      for (int32_t q = 0; q < W->nzs[j]; q++) spmat_axpyvec(A, W->sub[W->start[j] + q], x, W->val[W->start[j] + q]);
      // Gathering clears x on the group's pattern, which prepares it for the next group.
      rvector_gatherzero(F->awcollen[j], x, aw + F->awcolbeg[j], F->awcolsub + F->awcolbeg[j]);
    }
  }
  // P A_d into the row-wise store: every entry of a dense column finds its
  // dense number in the (ascending) list of its factor row.
  double t0 = 0.0;
  ipfac_timerstart(F, &t0);
  spm32 *R = F->denserowpat;
  const int32_t *invperm = sparseldl_getinvperm(F->ldl);
  // Fill positions are not written below and have to start at zero.
  spm32_zerovals(R);
  auto put = [&](int32_t i, int32_t row, double v) {
    // Maps the row to its factor row and finds dense number i by bisection. A missing entry stops
    // the run, because the pattern must cover the matrix. The value is assigned, as aw already
    // holds the summed groups.
    const int32_t p = invperm[row];
    const int32_t *lst = R->sub + R->start[p];
    int32_t a = 0, b = R->nzs[p];
    while (a < b) {
      const int32_t c = (a + b) / 2;
      if (lst[c] < i) a = c + 1; else b = c;
    }
    SYSENV_ASSERT(sys, a < R->nzs[p] && lst[a] == i);
    R->val[R->start[p] + a] = v;
  };
  for (int32_t i = 0; i < nd; i++) {
    const int32_t t = F->densecol[i];
    if (t < n) {
      SYSENV_ASSERT(sys, A->end[t] > A->beg[t]);
      for (int64_t p = A->beg[t]; p < A->end[t]; p++) put(i, A->sub[p], A->val[p]);
    } else {
      const int32_t k = t - n;
      SYSENV_ASSERT(sys, F->awcollen[k] > 0);
      for (int64_t p = F->awcolbeg[k]; p < F->awcolbeg[k] + F->awcollen[k]; p++) put(i, F->awcolsub[p], aw[p]);
    }
  }
  ipfac_timercount(F, 30, &t0);
  SYSENV_ASSERT(sys, F->denseblknum <= F->numtasks && iused + F->denseblknum * F->denseiwork <= icap);
  pushjob J{F, R, ibuf + iused, ipfac_fg_slice(T, &mark, dbuf, F->denseblknum * F->densedwork)};
  if (F->numtasks > 1 && F->denseblknum > 1) {
    threading_setschedule(F->pool, 0, 1);
    threading_run(F->pool, ipfac_fg_densepushjob, &J, 0, F->denseblknum);
    return;
  }
  double tm[5];
  for (double &t : tm) sysenv_timezero(&t);
  for (int32_t b = 0; b < F->denseblknum; b++)
    SYSENV_ASSERT(sys, ipfac_fg_densepushgrp(F, F->denseblkbeg[b], F->denseblkbeg[b + 1], R->nzs, R->start, R->sub,
                                             R->val, &tm[1], &tm[3], &tm[4], F->denseiwork, J.ibase, F->densedwork,
                                             J.dbase) == 0);
  // tm[k] goes to counter 31 + k, so the product time tm[3] ends in 34. Entries 0 and 2 are not
  // handed to the elimination and add zero. The threaded path returns before this.
  for (int32_t k = 0; k < 5; k++) {
    F->tinfcount[31 + k]++;
    ipfac_timeradd(F, &F->tinf[31 + k], &tm[k]);
  }
}

// Adds rows start .. end-1 of the product BV' D^-1 BV (scaled values) to diag and to the packed
// strict triangle lower. Rows of one class share their column list, so large classes go through
// dgemm and small remainders through sparse updates. B must be zero on entry and is zero on
// return. Calls that share positions must come with ascending start.
void ipfac_fg_denseschur(sysenv *sys, const mathenv *T, int32_t classmin, int32_t m, int32_t n, const double *D,
                         const int32_t *len, const int64_t *beg, const int32_t *idx, const double *shat,
                         const int32_t *collen, const int64_t *colbeg, const int32_t *colsub, int32_t start,
                         int32_t end, int32_t *positions, const int32_t *classbeg, const int32_t *classrows,
                         const int32_t *classof, double *diag, double *lower, double *const *acc, int64_t iused,
                         int64_t icap, int32_t *ibuf, int64_t markcap, int32_t *marks, int64_t dused, int64_t dcap,
                         double *dbuf, int64_t Bcap, double *B) {
  double tc[8];
  auto start_ = [&](int32_t a) {
    if (acc && acc[a]) sysenv_walltime(sys, &tc[a]);
  };
  auto stop_ = [&](int32_t a) {
    if (acc && acc[a]) sysenv_timeaccum(sys, acc[a], nullptr, &tc[a]);
  };
  start_(0);
  if (end <= start) return stop_(0);
  SYSENV_ASSERT(sys, m <= markcap && iused + m <= icap);
  int32_t *list = ibuf + iused, nl = 0;
  for (int32_t i = start; i < end; i++)
    for (int64_t e = colbeg[i]; e < colbeg[i] + collen[i]; e++) {
      // Collects the classes that touch the requested columns, each once. The marks are cleared
      // straight after, ready for the next call.
      const int32_t c = classof[colsub[e]];
      if (!marks[c]) marks[c] = 1, list[nl++] = c;
    }
  for (int32_t t = 0; t < nl; t++) marks[list[t]] = 0;
  if (nl == 0) return stop_(0);
  const int64_t bw = (int64_t)n;
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)((end - start) * bw), (uint64_t)Bcap);
  int32_t status = 0;
  T->statusinit(T, 0, &status);
  for (int32_t t = 0; t < nl; t++) {
    const int32_t c = list[t], *rows = classrows + classbeg[c], nrows = classbeg[c + 1] - classbeg[c];
    const int32_t k0 = rows[0];
    // Resumes where the previous row block stopped in this class's column list, which avoids
    // scanning it from the front; this is why start may not go backwards.
    int32_t p = positions[k0];
    while (p < len[k0] && idx[beg[k0] + p] < start) p++;
    int32_t cnt = 0;
    while (p + cnt < len[k0] && idx[beg[k0] + p + cnt] < end) cnt++;
    positions[k0] = p + cnt;
    SYSENV_ASSERT(sys, positions[k0] <= len[k0]);
    if (cnt == 0) continue;
    // q counts the columns from p to the end, cnt those inside the row block. The product needs
    // both: cnt rows of the result, q possible columns.
    const int32_t q = len[k0] - p;
    const int32_t *cols = idx + beg[k0] + p;  // the dense columns of every row of the class from p on
    for (int32_t u0 = 0; u0 < nrows;) {
      const int32_t rem = nrows - u0;
      if (rem < classmin) {
        start_(2);
        for (int32_t v = u0; v < nrows; v++) {
          const int32_t k = rows[v];
          for (int32_t e = p; e < p + cnt; e++) {
            const int32_t i = idx[beg[k] + e];
            // Starts at entry e itself, so just columns at or after i are touched and the result
            // stays in the upper triangle of B.
            T->daxpyi(len[k] - e, shat + beg[k] + e, idx + beg[k] + e, B + (i - start) * bw, shat[beg[k] + e] / D[k]);
          }
        }
        stop_(2);
        break;
      }
      start_(1);
      // Even chunks of at most 56 rows. A class of 131 rows with classmin 16 is cut into 56, 56
      // and 18, and the last row goes through the sparse branch.
      const int32_t r = (rem - rem % 2) < 56 ? rem - rem % 2 : 56;
      SYSENV_ASSERT(sys, cnt <= q);
      // The rows' values unscaled (Y) and divided by their pivots (Ys): the
      // pivots of a quasi-definite factor may be negative.
      int64_t mark = dused;
      double *Y = nullptr, *Ys = nullptr, *H = nullptr;
      T->bufslice(T, __FILE__, __LINE__, &mark, 0, dbuf, (int64_t)r * q, &Y);
      T->bufslice(T, __FILE__, __LINE__, &mark, 0, dbuf, (int64_t)r * q, &Ys);
      // 64 by r is the largest tile: at most 64 columns across and at most r rows of the result.
      T->bufslice(T, __FILE__, __LINE__, &mark, 0, dbuf, 64 * (int64_t)r, &H);
      sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)mark, (uint64_t)dcap);
      start_(3);
      for (int32_t v = 0; v < r; v++) {
        const int32_t k = rows[u0 + v];
        const double inv = 1.0 / D[k];
        for (int32_t e = 0; e < q; e++) {
          const double y = shat[beg[k] + p + e];
          Y[v + (int64_t)e * r] = y;
          Ys[v + (int64_t)e * r] = y * inv;
        }
      }
      stop_(3);
      for (int32_t s0 = 0; s0 < cnt; s0 += r) {
        const int32_t s1 = s0 + r < cnt ? s0 + r : cnt, nc = s1 - s0;
        for (int32_t h0 = s0; h0 < q; h0 += 64) {
          const int32_t h1 = h0 + 64 < q ? h0 + 64 : q, hm = h1 - h0;
          start_(6);
          T->dgemm(T, MATHENV_COLMAJOR, MATHENV_TRANS, MATHENV_NOTRANS, hm, nc, r, 1.0, Ys + (int64_t)h0 * r, r,
                   Y + (int64_t)s0 * r, r, 0.0, H, hm, &status);
          stop_(6);
          start_(7);
          for (int32_t uu = 0; uu < nc; uu++) {
            double *Brow = B + (cols[s0 + uu] - start) * bw;
            // A tile on the diagonal also yields values left of it; starting at s0 + uu skips
            // them. For s0 = h0 = 0 and uu = 2 the sum begins at t2 = 2.
            for (int32_t t2 = (h0 > s0 + uu ? h0 : s0 + uu); t2 < h1; t2++)
              Brow[cols[t2]] += H[(t2 - h0) + (int64_t)uu * hm];
          }
          stop_(7);
        }
      }
      SYSENV_ASSERT(sys, T->statusget(T, &status) == 0);
      stop_(1);
      u0 += r;
    }
  }
  for (int32_t i = start; i < end; i++) {
    double *Brow = B + (i - start) * bw;
    diag[i] += Brow[i];
    // Row i of the strict triangle starts at i * n - i * (i + 1) / 2. For n = 4 and i = 2 that is
    // 8 - 3 = 5, behind the 3 and 2 entries of rows 0 and 1.
    if (i + 1 < n) T->daxpy(n - i - 1, Brow + i + 1, 1, lower + (int64_t)i * n - (int64_t)i * (i + 1) / 2, 1, 1.0);
    T->dzero(n, Brow, 1);
  }
  stop_(0);
}

void ipfac_fg_denseschurjob(int32_t worker, int32_t first, int32_t end, void *data) {
  const schurjob &J = *static_cast<const schurjob *>(data);
  ipfac *F = J.F;
  const int32_t m = F->numrow, nd = F->numdense, blk = F->rowclassblk;
  const spm32 *R = F->denserowpat;
  for (int32_t b = first; b < end; b++) {
    // The last block may be shorter. Blocks cover disjoint rows of the result, so workers add to
    // densediag and denselower without a lock.
    const int32_t s = b * blk, e = s + blk < nd ? s + blk : nd;
    ipfac_fg_denseschur(F->sys, F->math, F->rowclassmin, m, nd, J.D, R->nzs, R->start, R->sub, J.shat,
                        F->densecollen, F->densecolbeg, F->densecolsub, s, e, J.posbase + (int64_t)worker * m,
                        F->rowclassbeg, F->rowclassrows, F->rowclassof, F->densediag, F->denselower, nullptr, 0, m,
                        J.listbase + (int64_t)worker * m, m, J.markbase + (int64_t)worker * m, 0, F->rowclasswork,
                        J.workbase + (int64_t)worker * F->rowclasswork, (int64_t)blk * nd,
                        J.Bbase + (int64_t)worker * blk * nd);
  }
}

// Runs the numeric factorization in order: assembly, semidefinite part, sparse LDL, dense columns,
// capacitance matrix, and the step of ipfac_fg_taustep unless factoronly is set. A non-zero status
// skips the stages after it and is returned.
int32_t ipfac_fg_factor(ipfac *F, int32_t factoronly, const double *x, spm32 *W, const double *q, spm32 *V,
                        double beta, spm32 *U, const double *scaling, spmat *acol, spmat *arow, mosm *B,
                        const double *c, mosm *C, const double *r, int64_t iused, int64_t icap, int32_t *ibuf,
                        int64_t *dused, int64_t dcap, double *dbuf) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, n = F->numcol, nw = F->numwgroup, nd = F->numdense, t = F->numtasks;
  double t1 = 0.0, t0 = 0.0;
  ipfac_timerstart(F, &t1);
  SYSENV_ASSERT(sys, F->ldl != nullptr);
  for (int32_t k = 2; k >= 0; k--) sparseldl_setdparam(F->ldl, k, F->dparam[k]);
  if (iused + F->iworksize > icap)
    sysenv_fatalerror(sys, __FILE__, __LINE__, "%llu %llu %llu", (unsigned long long)iused,
                      (unsigned long long)F->iworksize, (unsigned long long)icap);
  SYSENV_ASSERT(sys, beta >= 0.0);
  double *D = nullptr;
  if (m > 0) {
    sparseldl_getdiag(F->ldl, &D);
    // Pivots and factor values are cleared so that nothing of the previous factorization remains
    // under the new matrix.
    T->dzero(m, D, 1);
    T->dzero(F->ldl->factor->lsize, F->ldl->factor->L, 1);
  }
  const int32_t *perm = sparseldl_getperm(F->ldl), *invperm = sparseldl_getinvperm(F->ldl);
  ipfac_timerstart(F, &t1);
  ipfac_timerstart(F, &t0);
  int32_t st = ipfac_fg_assemble(F, x, W, q, V, U, acol, arow, perm, invperm, iused, icap, ibuf, *dused, dcap, dbuf);
  double *y = nullptr, sigma = 0.0;
  if (st == 0 && F->numbarvar > 0) {
    // Taken through dused itself, so the slice stays reserved: sdpschur fills y and taustep reads
    // it at the end.
    y = ipfac_fg_slice(T, dused, dbuf, m);
    st = ipfac_fg_sdpschur(F, scaling, C, B, &sigma, y, iused, icap, ibuf, *dused, dcap, dbuf);
  }
  ipfac_timercount(F, 3, &t0);
  if (st == 0) {
    ipfac_timerstart(F, &t0);
    st = ipfac_factorstatus(sys, F->ldl->ops.factor(F->ldl, nullptr));
    ipfac_timercount(F, 26, &t0);
  }
  if (st == 0 && nd > 0) {
    // Dense order: the columns of A, then those of A W of weight >= 0, then
    // the others (NaN among them).
    int32_t c = 0;
    for (int32_t i = 0; i < F->numdensea; i++) F->densework[c++] = i;
    int32_t num = F->numdensea;
    for (int32_t j = 0; j < nw; j++)
      if (F->wdense[j] > 0) {
        // With numdensea = 2 and dense groups of weight 1, -3, 2 the order becomes 0 1 2 4 3 and
        // numdensepos is 4.
        if (q[j] >= 0.0) F->densework[c++] = num;
        num++;
      }
    F->numdensepos = c;
    num = F->numdensea;
    for (int32_t j = 0; j < nw; j++)
      if (F->wdense[j] > 0) {
        if (!(q[j] >= 0.0)) F->densework[c++] = num;
        num++;
      }
    SYSENV_ASSERT(sys, c == nd);
    // BV into the values of the row-wise pattern.
    ipfac_timerstart(F, &t0);
    if (F->densebycol)
      ipfac_fg_densefwd(F, W, acol, iused, icap, ibuf, *dused, dcap, dbuf);
    else
      ipfac_fg_densepush(F, W, acol, iused, icap, ibuf, *dused, dcap, dbuf);
    ipfac_timercount(F, 49, &t0);
    // Scaling by sqrt|v| and the signs.
    ipfac_timerstart(F, &t0);
    spm32 *R = F->denserowpat;
    int64_t mark = *dused;
    double *shat = ipfac_fg_slice(T, &mark, dbuf, F->densenz);
    for (int32_t k = 0; k < nd; k++) {
      const int32_t tj = F->densecol[k];
      const double v = tj < n ? x[tj] : q[tj - n];
      F->densevals[k] = std::sqrt(std::fabs(v));
      // C starts as the sign diagonal; the product is added to it. The magnitude is kept apart in
      // densevals.
      F->densediag[k] = v >= 0.0 ? 1.0 : -1.0;
    }
    for (int32_t k = 0; k < m; k++)
      for (int64_t e = R->start[k]; e < R->start[k] + R->nzs[k]; e++) shat[e] = F->densevals[R->sub[e]] * R->val[e];
    ipfac_timercount(F, 36, &t0);
    const int64_t nlow = (int64_t)nd * (nd - 1) / 2;
    if (nlow > 0) T->dzero(nlow, F->denselower, 1);
    sparseldl_getdiag(F->ldl, &D);
    double t53 = 0.0;
    ipfac_timerstart(F, &t53);
    if (nd == 1) {
      // One column: the sum of its squared scaled entries over the pivots
      // (always divided by D, whatever other factor the object holds).
      double s = 0.0;
      for (int32_t e = 0; e < F->densecollen[0]; e++) {
        const int32_t p = F->densecolsub[F->densecolbeg[0] + e];
        // With a single dense column a row of the pattern holds at most one entry, so its value
        // sits at the start of the row.
        const double v = shat[R->start[p]];
        s += v * v / D[p];
      }
      F->densediag[0] += s;
    } else if (!F->rowclassthreaded) {
      SYSENV_ASSERT(sys, iused + 2 * (int64_t)m <= icap);
      int32_t *marks = ibuf + iused, *positions = marks + m;
      // marks and positions are adjacent, so one call clears both.
      memset(marks, 0, sizeof(int32_t) * 2 * (size_t)m);
      const int64_t bsize = (int64_t)F->rowclassblk * nd;
      double *Bm = ipfac_fg_slice(T, &mark, dbuf, bsize);
      sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)mark, (uint64_t)dcap);
      T->dzero(bsize, Bm, 1);
      double acc[8], *accp[8];
      for (int32_t k = 0; k < 8; k++) sysenv_timezero(&acc[k]), accp[k] = F->iparam[2] > 0 && k != 4 ? &acc[k] : nullptr;
      // Ascending row blocks, as the shared positions require.
      for (int32_t s0 = 0; s0 < nd; s0 += F->rowclassblk)
        ipfac_fg_denseschur(sys, T, F->rowclassmin, m, nd, D, R->nzs, R->start, R->sub, shat, F->densecollen,
                            F->densecolbeg, F->densecolsub, s0, s0 + F->rowclassblk < nd ? s0 + F->rowclassblk : nd,
                            positions, F->rowclassbeg, F->rowclassrows, F->rowclassof, F->densediag, F->denselower,
                            F->iparam[2] > 0 ? accp : nullptr, iused + 2 * (int64_t)m, icap, ibuf, m, marks, mark,
                            dcap, dbuf, bsize, Bm);
      const int32_t stat[8] = {37, 38, 39, 40, 41, 43, 44, 45};
      for (int32_t k = 0; k < 8; k++) {
        F->tinfcount[stat[k]]++;
        ipfac_timeradd(F, &F->tinf[stat[k]], &acc[k]);
      }
    } else {
      SYSENV_ASSERT(sys, iused + 3 * (int64_t)m * t <= icap);
      // The slice of the workers' row blocks, its alignment and the scratch
      // behind it must fit together.
      const int64_t u = T->alignunit, per = (int64_t)F->rowclassblk * nd;
      const int64_t needed = (u + per) * t + F->rowclasswork * t + 2 * u;
      if (mark + needed > dcap)
        sysenv_fatalerror(sys, __FILE__, __LINE__, "truse: %llu  Avilable: %llu Needed: %llu",
                          (unsigned long long)mark, (unsigned long long)(dcap - mark), (unsigned long long)needed);
      double *Bm = ipfac_fg_slice(T, &mark, dbuf, (u + per) * t);
      T->dzero((u + per) * t, Bm, 1);
      int32_t *marks = ibuf + iused, *positions = marks + (int64_t)m * t, *lists = positions + (int64_t)m * t;
      // Clears the marks and positions of all workers; the lists are written before they are read.
      memset(marks, 0, sizeof(int32_t) * 2 * (size_t)m * (size_t)t);
      double *work = nullptr;
      T->bufslice(T, __FILE__, __LINE__, &mark, 0, dbuf, F->rowclasswork * t, &work);
      SYSENV_ASSERT(sys, mark <= dcap);
      schurjob J{F, D, shat, positions, lists, marks, work, Bm};
      threading_setschedule(F->pool, 0, 1);
      // Number of row blocks rounded up: 70 dense columns in blocks of 32 give 3.
      threading_run(F->pool, ipfac_fg_denseschurjob, &J, 0, (nd + F->rowclassblk - 1) / F->rowclassblk);
    }
    ipfac_timerstop(F, &F->tinf[53], nullptr, &t53);
    // The capacitance matrix in the dense order, then its factorization.
    ipfac_timerstart(F, &t0);
    int64_t pm = mark;
    // The reordering goes through copies, since permuting the packed triangle in place would
    // overwrite entries still to be read.
    double *dg = ipfac_fg_slice(T, &pm, dbuf, nd), *lw = ipfac_fg_slice(T, &pm, dbuf, nlow);
    SYSENV_ASSERT(sys, pm <= dcap);
    for (int32_t k = 0; k < nd; k++) dg[k] = F->densediag[F->densework[k]];
    int64_t o = 0;
    for (int32_t k = 0; k < nd; k++)
      for (int32_t l = k + 1; l < nd; l++) {
        int32_t a = F->densework[k], b = F->densework[l];
        if (a > b) std::swap(a, b);
        // Position of (a, b), a < b, in the packed strict triangle. For nd = 4, a = 1, b = 3: 3 -
        // 0 + 2 - 1 = 4, the last entry of row 1. The swap above uses symmetry.
        const int64_t at = (int64_t)a * (nd - 1) - (int64_t)a * (a - 1) / 2 + (b - a) - 1;
        SYSENV_ASSERT(sys, at >= 0 && at < nlow);
        lw[o++] = F->denselower[at];
      }
    memcpy(F->densediag, dg, sizeof(double) * (size_t)nd);
    if (nlow > 0) memcpy(F->denselower, lw, sizeof(double) * (size_t)nlow);
    // numdensepos tells the dense factorization how many leading rows belong to columns of
    // non-negative weight, which is why the order was built that way.
    st = deldl_factor(F->densefac, t, nd, F->densediag, F->denselower, F->numdensepos, mark, dcap, dbuf);
    SYSENV_ASSERT(sys, st >= 0 && st <= 3);
    ipfac_timercount(F, 56, &t0);
  }
  if (st == 0 && !factoronly)
    st = ipfac_fg_taustep(F, x, W, q, V, U, beta, acol, arow, c, r, y, sigma, dused, dcap, dbuf);
  ipfac_timercount(F, 1, &t1);
  return st;
}
