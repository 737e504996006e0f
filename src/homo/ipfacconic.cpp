// Newton solve of the conic interior-point method (slot 13): the scaled
// right-hand sides go through A and barA into the y part, two triangular
// solves with the sparse factor (and the dense correction between them)
// give dy, and dx, ds follow from A' dy and barA'(dy).
#include "homo/ipfacconic.h"

#include "cpub/bufenv.h"
#include "homo/ipfac.h"
#include "homo/ipfacblocks.h"
#include "homo/ipfacdense.h"
#include "homo/ipfacdensenum.h"
#include "homo/ipfacprod.h"
#include "math/mathenv.h"
#include "math/mosm.h"
#include "math/spchol.h"

namespace {

constexpr int32_t kTimerSolve = 2;
constexpr int32_t kTimerSolveAx = 128;
constexpr int32_t kTimerSolveAty = 129;
constexpr int32_t kTimerSolveL = 136;
constexpr int32_t kTimerSolveLt = 138;

// Sparse Cholesky statuses of a solve: 1, 2 and 3 go up, others stop.
int32_t solvestatus(sysenv *sys, int32_t st) {
  if (st < 0 || st > 3)
    sysenv_fatalerror(sys, "src/homo/ipfac", 1432, "sr: %d\n", st);
  return st;
}

// An m-slice of the caller's work area, which must hold it.
double *slice(ipfac *F, double *work, int64_t *off, int64_t wend) {
  const mathenv *T = F->math;
  const int64_t m = F->numrow;
  sysenv_checkspace(F->sys, __FILE__, __LINE__, (uint64_t)(*off + m + T->alignunit), (uint64_t)wend);
  double *out = nullptr;
  T->bufslice(T, __FILE__, __LINE__, off, 0, work, m, &out);
  return out;
}

// Forward (L) or backward (L') solve of v in place, timed.
int32_t trisolve(ipfac *F, int32_t nthreads, bool forward, double *v) {
  double t0 = 0.0;
  ipfac_timerstart(F, &t0);
  const int32_t st = forward ? spchol_solvel(F->chol, nthreads, v) : spchol_solvelt(F->chol, nthreads, v);
  ipfac_timercount(F, forward ? kTimerSolveL : kTimerSolveLt, &t0);
  return solvestatus(F->sys, st);
}

double *takevec(ipfac *F, int64_t len) {
  return static_cast<double *>(BUFENV_ALLOC(F->buf, sizeof(double) * (uint64_t)(len > 0 ? len : 1)));
}

// The blocks' columns of x: 0 at the dense ones, w_p^2 temp[j] at the
// others (w_p the column's root), as the sparse side sees them. The columns
// of a type-7 block (no diagonal: its groups alone scale them) are 0 in the
// right-hand side (rhs) and left alone otherwise.
void blockcolumns(ipfac *F, double *x, const double *temp, bool rhs) {
  const ipfacdense *D = F->dense;
  for (int32_t b = 0; b < D->nblk; b++) {
    const int32_t type = D->blktype[b];
    SYSENV_ASSERT(F->sys, type >= 1 && type <= 7 && (type == 6 || D->blknpar[b] == 0));
    const int32_t *cols = D->blkcol + D->blkcolbeg[b];
    if (type == 7) {
      if (rhs) F->math->dzerosub(D->blkncol[b], x, cols);
      continue;
    }
    const double *root = D->blkws + D->blkwsbeg[b];
    for (int32_t i = 0; i < D->blkncol[b]; ++i)
      x[cols[i]] = i < D->blkndense[b] ? 0.0 : root[i] * root[i] * temp[cols[i]];
  }
}

// x := barA^T y as hi + lo: every block's entries summed with the rounding
// errors of their products and sums kept in lo, so that hi + lo holds the
// adjoint to about twice the working precision. Near the end of a problem
// without an interior point the multipliers grow large against the
// semidefinite part of the direction that R^T x R makes of them.
void adjointsplit(const mosm *A, const double *y, double *hi, double *lo) {
  int64_t off = 0;
  for (int32_t j = 0; j < A->numcols; j++) {
    const int32_t d = A->coldim[j];
    const int64_t np = (int64_t)d * (d + 1) / 2;
    double *h = hi + off, *l = lo + off;
    for (int64_t k = 0; k < np; k++) h[k] = l[k] = 0.0;
    for (int32_t k = 0; k < A->colnument[j]; k++) {
      const int64_t e = A->colbeg[j] + k;
      const double yv = y[A->entrysub[e]];
      for (int64_t q = A->entrybeg[e]; q < A->entrybeg[e] + A->entrynelem[e]; q++) {
        const int64_t pos = A->elempos[q];
        const double v = A->elemval[q] * yv;
        const double err = (double)((long double)A->elemval[q] * (long double)yv - (long double)v);
        const double sum = h[pos] + v, bv = sum - h[pos];
        l[pos] += ((h[pos] - (sum - bv)) + (v - bv)) + err;
        h[pos] = sum;
      }
    }
    // The stored off-diagonal values are doubled (exact halving).
    int64_t t = 0;
    for (int32_t c = 0; c < d; c++) {
      for (int64_t q = t + 1; q < t + (d - c); q++) h[q] *= 0.5, l[q] *= 0.5;
      t += d - c;
    }
    off += np;
  }
}

}  // namespace

int32_t ipfac_densesolve(ipfac *F, spmat *A, int32_t nthreads, const double *temp, double *d, double *u) {
  const ipfacdense *D = F->dense;
  if (D == nullptr)
    return 0;
  // The small system's right-hand side: the dense columns' values, the
  // group terms over the non-dense columns and the columns of the type-7
  // blocks (the forward stage turns those into their terms' values).
  F->math->dzero(D->nterm, d, 1);
  ipfac_densetermprod(F, temp, d, 1.0);
  ipfac_term7gather(F, temp, d);
  // Forward through the Schur range, back, and dotA times the values off u.
  int32_t st = ipfac_solveblocks(F, nthreads, A, 1, d, D->nterm, u, F->numrow);
  if (st == 0)
    st = ipfac_solvebackblocks(F, A, 0.0, d, u);
  return st;
}

int32_t ipfac_solve(ipfac *F, int32_t nthreads, spmat *A, spmat *Arows, const mosm *barA, void *handle,
                    ipfac_xscalefn xscale, ipfac_sscalefn barscale, int32_t nrhs, double *const *rx,
                    double *const *rs, double *const *ry, double *const *dx, double *const *ds, double *const *dy,
                    double *work, int64_t woff, int64_t wend) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, n = F->numcol;
  const int64_t nbar = F->packedlen;
  double t2 = 0.0;
  ipfac_timerstart(F, &t2);
  int32_t st = 0;
  double *temp = nullptr, *d = nullptr;  // with a dense part
  if (nrhs >= 1) {
    SYSENV_ASSERT(sys, nrhs == 1);
    const ipfacdense *D = F->dense;
    double *x = dx[0], *y = dy[0], *s = F->numbarvar >= 1 ? ds[0] : nullptr;
    const double *bx = rx[0], *by = ry[0];
    if (D) {
      temp = takevec(F, n);
      d = takevec(F, D->nterm);
      if (!temp || !d)
        st = 1;
    }
    if (st == 0 && m > 0)
      T->dcopy(m, by, 1, y, 1);
    if (st == 0 && n >= 1) {
      T->dcopy(n, bx, 1, x, 1);
      if (D) {
        // The blocks' dense columns leave the sparse side, their other
        // columns keep only their own roots; the correction takes them
        // from W^-1 rx.
        T->dcopy(n, bx, 1, temp, 1);
        xscale(handle, 1, 1, 1, &temp);
        xscale(handle, 0, 0, 1, &x);
        blockcolumns(F, x, temp, true);
      } else {
        xscale(handle, 0, 0, 1, &x);
      }
    }
    if (st == 0 && F->numbarvar >= 1) {
      T->dcopy64(nbar, rs[0], 1, s, 1);
      barscale(handle, 0, 1, &s, work, woff, wend);
    }
    if (st == 0 && n >= 1) {
      double t0 = 0.0;
      ipfac_timerstart(F, &t0);
      st = ipfac_ax(F, A, Arows, 1, x, n, 1.0, 1.0, y, m);
      ipfac_timercount(F, kTimerSolveAx, &t0);
    }
    if (st == 0 && F->numbarvar >= 1)
      mosm_mult(barA, y, s, 1.0, 1.0);
    if (st == 0 && m > 0) {
      // Into the factor's row order, then the two triangular solves.
      int64_t off = woff;
      double *p = slice(F, work, &off, wend);
      for (int32_t k = 0; k < m; ++k)
        p[k] = y[F->perm[k]];
      T->dcopy(m, p, 1, y, 1);
      st = trisolve(F, nthreads, true, y);
      if (st == 0)
        st = ipfac_densesolve(F, A, nthreads, temp, d, y);
      if (st == 0)
        st = trisolve(F, nthreads, false, y);
      if (st == 0) {
        double *q = slice(F, work, &off, wend);
        T->dcopy(m, y, 1, q, 1);
        for (int32_t k = 0; k < m; ++k)
          y[F->perm[k]] = q[k];
      }
    }
    if (st == 0 && n >= 1) {
      double t0 = 0.0;
      ipfac_timerstart(F, &t0);
      ipfac_aty(F, A, 1, y, m, x, n, 1.0, 0.0);
      ipfac_timercount(F, kTimerSolveAty, &t0);
      if (D) {
        // The sparse columns: W (A' dy - W^-1 rx). The blocks' columns take
        // their roots' share and the correction's values (dense columns and
        // group terms) through W^-1.
        T->daxpy(n, temp, 1, x, 1, -1.0);
        T->dcopy(n, x, 1, temp, 1);
        xscale(handle, 0, 1, 1, &x);
        blockcolumns(F, temp, temp, false);
        ipfac_densetox(F, d, temp, 1.0);
        xscale(handle, 1, 0, 1, &temp);
        for (int32_t k = 0; k < D->nblkcol; ++k)
          x[D->blkcol[k]] = temp[D->blkcol[k]];
        // A type-7 block's terms are its columns' W-rows: their values are
        // dx there.
        ipfac_term7scatter(F, d, x);
      } else {
        xscale(handle, 0, 1, 1, &x);
        T->daxpy(n, bx, 1, x, 1, -1.0);
      }
    }
    if (st == 0 && F->numbarvar >= 1) {
      // ds = T'(barA^T dy) - r_s with the adjoint in two parts, each mapped
      // (the high part accurately, the low part by the plain products);
      // the low part takes a slice of the caller's work before the map's.
      int64_t off = woff;
      sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)(off + nbar + T->alignunit), (uint64_t)wend);
      double *lo = nullptr;
      T->bufslice(T, __FILE__, __LINE__, &off, 0, work, nbar, &lo);
      adjointsplit(barA, y, s, lo);
      barscale(handle, 1, 1, &s, work, off, wend);
      bool exact = true;  // a low part of zeros (exact sums) needs no map
      for (int64_t k = 0; k < nbar && exact; k++) exact = lo[k] == 0.0;
      if (!exact) {
        barscale(handle, 2, 1, &lo, work, off, wend);  // plain products: lo is small
        T->daxpy64(nbar, lo, 1, s, 1, 1.0);
      }
      T->daxpy64(nbar, rs[0], 1, s, 1, -1.0);
    }
  }
  BUFENV_FREE(F->buf, &temp);
  BUFENV_FREE(F->buf, &d);
  ipfac_timercount(F, kTimerSolve, &t2);
  return st;
}
