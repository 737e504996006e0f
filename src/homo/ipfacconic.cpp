// Newton solve of the conic interior-point method (slot 13): the scaled
// right-hand sides go through A and barA into the y part, two triangular
// solves with the sparse factor (and the dense correction between them)
// give dy, and dx, ds follow from A' dy and barA'(dy).
#include "homo/ipfacconic.h"

#include <cmath>
#include <cstring>

#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "homo/ipfac.h"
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

}  // namespace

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
  if (nrhs >= 1) {
    SYSENV_ASSERT(sys, nrhs == 1);
    SYSENV_ASSERT(sys, F->dense == nullptr);
    double *x = dx[0], *y = dy[0], *s = F->numbarvar >= 1 ? ds[0] : nullptr;
    const double *bx = rx[0], *by = ry[0];
    if (m > 0)
      T->dcopy(m, by, 1, y, 1);
    if (n >= 1) {
      T->dcopy(n, bx, 1, x, 1);
      xscale(handle, 0, 0, 1, &x);
    }
    if (F->numbarvar >= 1) {
      T->dcopy64(nbar, rs[0], 1, s, 1);
      barscale(handle, 0, 1, &s, work, woff, wend);
    }
    if (n >= 1) {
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
      xscale(handle, 0, 1, 1, &x);
      T->daxpy(n, bx, 1, x, 1, -1.0);
    }
    if (st == 0 && F->numbarvar >= 1) {
      mosm_multtrans(barA, s, y, 0.0, 1.0);
      barscale(handle, 1, 1, &s, work, woff, wend);
      T->daxpy64(nbar, rs[0], 1, s, 1, -1.0);
    }
  }
  ipfac_timercount(F, kTimerSolve, &t2);
  return st;
}
