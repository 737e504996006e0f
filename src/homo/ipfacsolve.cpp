// Set-and-factor and the refined Newton solve of the linear interior-point
// method (slots 4 and 6). The system and the solution's form are described
// in ipfacsolve.h; this road has no symmetric blocks. With a dense part the
// dense columns' x is carried in a block vector db beside xb (whose entries
// at those columns stay 0) and the dense stages of ipfacblocks.h run between
// the sparse solves.
#include "homo/ipfacsolve.h"

#include <cmath>
#include <cstring>

#include "cpub/bufenv.h"
#include "homo/ipfacblocks.h"
#include "homo/ipfacdense.h"
#include "homo/ipfacdensenum.h"
#include "homo/ipfacprod.h"
#include "math/spchol.h"

namespace {

// Asks for at least one element, so a zero length (no rows, or no dense part) still makes a real
// request and the callers' null tests mean a failed allocation, which they report as status 1.
double *takevec(ipfac *F, int64_t len) {
  return static_cast<double *>(
      BUFENV_ALLOC(F->buf, sizeof(double) * (uint64_t)(len > 0 ? len : 1)));
}

// Sparse Cholesky statuses of a solve: 1, 2 and 3 go up, others stop.
int32_t solvestatus(sysenv *sys, int32_t st) {
  // Zero passes this test too and goes back as success.
  if (st < 0 || st > 3)
    sysenv_fatalerror(sys, "src/homo/ipfac", 1432, "sr: %d\n", st);
  return st;
}

// Squared 2-norm. An empty length returns before v is touched, which lets the norm sums below pass
// a null db together with length 0.
double sumsq(const mathenv *T, int32_t n, const double *v) {
  if (n <= 0)
    return 0.0;
  double r = T->dnrm2(n, v, 1);
  return r * r;
}

// Forward phase on y: yb into factor order, then L^-1 yb.
int32_t forwardy(ipfac *F, double *yb, double *work) {
  // work must hold at least m entries, because the gather cannot run in place. With perm = {2, 0,
  // 1}, yb = {a, b, c} becomes {c, a, b} before the triangular solve; ipfac_solveback scatters
  // through the same perm to undo it.
  const int32_t m = F->numrow;
  if (m < 1)
    return 0;
  F->math->dcopy(m, yb, 1, work, 1);
  for (int32_t k = 0; k < m; ++k)
    yb[k] = work[F->perm[k]];
  return solvestatus(F->sys, spchol_solvel(F->chol, F->numtasks, yb));
}

// Forward transform of the x right-hand side: xb <- S xb, yb += A S xb;
// with a dense part db receives the dense columns' entries of xb first.
int32_t forwardx(ipfac *F, double *xb, double *yb, double *db, double *work) {
  const int32_t n = F->numcol, m = F->numrow;
  if (F->numbarvar >= 1) {
    // The symmetric blocks are not carried on this road.
    SYSENV_ASSERT(F->sys, false);
  }
  if (n < 1)
    return 0;
  // This must come before xb is scaled below, since the block stage takes these entries unscaled.
  if (db) {
    // The dense columns' right-hand side goes to the block vector as it is.
    ipfac_densetermprod(F, xb, db, 1.0);
  }
  int32_t st = ipfac_scalecols(F, 0, xb);
  if (st != 0)
    return st;
  // xb has to keep its once-scaled values for the tau step and the back phase, so the second
  // scaling that the product with A needs is done on a copy.
  F->math->dcopy(n, xb, 1, work, 1);
  st = ipfac_scalecols(F, 1, work);
  if (st != 0)
    return st;
  return ipfac_ax(F, F->sfamat, F->sfamatt, 1, work, n, 1.0, 1.0, yb, m);
}

// The dense forward stage of one block vector after the forward solve of yb.
int32_t forwardd(ipfac *F, double *db, const double *yb) {
  // A null db is how every stage here learns that there is no dense part. The y handed in must
  // already have been through forwardy, as the block stage takes the forward-solved values.
  if (!db)
    return 0;
  return ipfac_solveblocks(F, F->numtasks, F->sfamat, 1, db, F->dense->nterm,
                           yb, F->numrow);
}

} // namespace

// Back phase: turns the forward-phase values in xb, yb, db and *t into the solution. Tau is
// settled first because y and x both need it, then the dense blocks and y, and x last from A'y. On
// success with n >= 1, q holds ts tau c - A'y, which the refinement residual relies on, and xb is
// still in scaled form.
int32_t ipfac_solveback(ipfac *F, double *xb, double *yb, double *db,
                        double *t, double *q, double *q2) {
  (void)q2;
  const mathenv *T = F->math;
  const int32_t n = F->numcol, m = F->numrow;
  const double ts = F->sftauscale;
  *t = F->taudenom > 0 ? *t / F->taudenom : 0.0;
  // On entry *t is the numerator of tau; a denominator that is not positive gives tau 0. For
  // example *t = 6, taudenom = 3 and ts = 0.5 leave *t = 2 and tt = 1.
  const double tt = *t * ts;
  double *work = takevec(F, n > m ? n : m);
  if (!work)
    return 1;
  int32_t st = 0;
  if (m > 0) {
    // homy is used as consecutive blocks of length m: the second is subtracted and the third
    // added, both times tt. The cast widens 2 * m to 64 bits, as the product could overflow a
    // 32-bit int.
    T->daxpy(m, F->homy + m, 1, yb, 1, -tt);
    T->daxpy(m, F->homy + 2 * (int64_t)m, 1, yb, 1, tt);
    // The dense blocks are solved while yb is still in factor order and before the transposed
    // solve, the reverse of the forward phase.
    if (db)
      st = ipfac_solvebackblocks(F, F->sfamat, tt, db, yb);
    if (st == 0)
      st = solvestatus(F->sys, spchol_solvelt(F->chol, F->numtasks, yb));
    if (st == 0) {
      // Scatter back to the caller's row order. The copy is needed because writing yb in place
      // would overwrite entries not yet moved.
      T->dcopy(m, yb, 1, work, 1);
      for (int32_t k = 0; k < m; ++k)
        yb[F->perm[k]] = work[k];
    }
  } else if (db) {
    // Without rows there is no sparse factor to solve with, but the dense blocks still need their
    // back stage.
    st = ipfac_solvebackblocks(F, F->sfamat, tt, db, yb);
  }
  // x is assembled as -xb + S A'y plus the tau terms from homx. The product must wait until yb is
  // complete and back in row order. q receives the unscaled A'y and work the scaled copy.
  if (st == 0 && n >= 1) {
    T->dscal(n, xb, 1, -1.0);
    double t147 = 0.0;
    ipfac_timerstart(F, &t147);
    ipfac_aty(F, F->sfamat, 1, yb, m, q, n, 1.0, 0.0);
    ipfac_timercount(F, 147, &t147);
    T->dcopy(n, q, 1, work, 1);
    st = ipfac_scalecols(F, 0, work);
  }
  if (st == 0 && n >= 1) {
    T->daxpy(n, work, 1, xb, 1, 1.0);
    T->daxpy(n, F->homx + n, 1, xb, 1, tt);
    // The third block of homx is read only when the sparse vector u has entries; without them its
    // term is skipped.
    if (F->sfextracount > 0)
      T->daxpy(n, F->homx + 2 * (int64_t)n, 1, xb, 1, -tt);
    // Turns q from A'y into ts tau c - A'y, the form xresidual adds in.
    T->dscal(n, q, 1, -1.0);
    T->daxpy(n, F->sfextra, 1, q, 1, tt);
  }
  BUFENV_FREE(F->buf, &work);
  return st;
}

namespace {

// The x part of the refinement residual at the scaled point xs: adds the tau row's share of xs
// to *t and writes rx - (-S^-2 xs + A'y + ts tau (u - c)) = rx + S^-2 xs + q - ts tau u into xb.
void xresidual(ipfac *F, const double *xs, const double *rx, const double *q, double st, double *t,
               double *xb) {
  const mathenv *T = F->math;
  const int32_t n = F->numcol;
  const double ts = F->sftauscale;
  void *h = F->sfscalehandle;
  *t += T->ddot(n, F->sfextra, 1, xs, 1);
  // The linear term is split into the full vector c (sfextra) and the sparse vector u given by
  // index and value, so each contributes its own product with xs.
  for (int32_t k = 0; k < F->sfextracount; ++k)
    *t += F->sfextraval[k] * xs[F->sfextraidx[k]];
  // The copy followed by the two scaling calls gives S^-2 xs; xs itself stays unchanged for the
  // caller's later use.
  T->dcopy(n, xs, 1, xb, 1);
  F->sfscale(h, 0, 1, 1, xb);
  F->sfscale(h, 0, 1, 0, xb);
  T->daxpy(n, q, 1, xb, 1, 1.0);
  // st is the saved tau. With st = 2, ts = 0.5 and a u entry of 3 at index 4, xb[4] drops by 3.
  for (int32_t k = 0; k < F->sfextracount; ++k)
    xb[F->sfextraidx[k]] -= st * ts * F->sfextraval[k];
  T->daxpy(n, rx, 1, xb, 1, 1.0);
}

// Refinement step with a dense part: the residual of the saved solution in
// the caller's units, then the forward transform of solverefine. xf is the
// saved x itself (S sx, the dense columns from sd).
int32_t densestep(ipfac *F, const double *rx, const double *ry,
                  const double *rtau, const double *sx, const double *sy,
                  const double *sd, double st, const double *q, double *xb,
                  double *yb, double *db, double *t, double *w) {
  const mathenv *T = F->math;
  const int32_t n = F->numcol, m = F->numrow;
  const double ts = F->sftauscale;
  double *xf = takevec(F, n);
  if (!xf)
    return 1;
  int32_t status = 0;
  if (m > 0)
    T->dcopy(m, ry, 1, yb, 1);
  *t = *rtau;
  if (n >= 1) {
    // sx is scaled first and the dense columns are added from sd afterwards, because sd already
    // holds x in unscaled form while sx has zeros there.
    T->dcopy(n, sx, 1, xf, 1);
    status = ipfac_scalecols(F, 1, xf);
    if (status != 0) {
      BUFENV_FREE(F->buf, &xf);
      return status;
    }
    ipfac_densetox(F, sd, xf, 1.0);
    xresidual(F, xf, rx, q, st, t, xb);
    // Forward transform; y residual ry + ts tau b - A x joins A S^2 xb.
    ipfac_densetermprod(F, xb, db, 1.0);
    status = ipfac_scalecols(F, 0, xb);
    if (status == 0) {
      T->dcopy(n, xb, 1, w, 1);
      status = ipfac_scalecols(F, 1, w);
    }
    if (status == 0) {
      // Subtracting the full x before the multiplication lets one product with A supply both the
      // -A x of the residual and the A S^2 xb of the forward transform.
      T->daxpy(n, xf, 1, w, 1, -1.0);
      if (m > 0)
        T->daxpy(m, F->sfmvec, 1, yb, 1, st * ts);
      status = ipfac_ax(F, F->sfamat, F->sfamatt, 1, w, n, 1.0, 1.0, yb, m);
    }
  } else {
    ipfac_densetermprod(F, nullptr, db, 1.0);
  }
  // Finishes the tau residual by taking off b'y and the tau row's diagonal term. With sfd1 = 2, ts
  // = 0.5 and st = 3 the latter is (4 * 0.25 + 1) * 3 / 0.5 = 12. ts must not be zero.
  if (m > 0)
    *t -= T->ddot(m, F->sfmvec, 1, sy, 1);
  *t -= (F->sfd1 * F->sfd1 * ts * ts + 1.0) * st / ts;
  BUFENV_FREE(F->buf, &xf);
  return status;
}

} // namespace

// One refinement step: forms the residual of the saved solution (sx, sy, sd, st), then repeats the
// forward phase, tau step and back phase on it. xb, yb, db and *t come back holding the correction
// alone, to be added by the caller, and work1 the correction's q. The q passed in must belong to
// the same saved solution.
int32_t ipfac_refinestep(ipfac *F, const double *rx, const double *rs,
                         const double *ry, const double *rtau,
                         const double *taurhs2, const double *sx,
                         const double *sy, const double *sd, double st,
                         const double *q, double *xb, double *sb, double *yb,
                         double *db, double *t, double *work1, double *work2,
                         double *norm) {
  (void)rs;
  (void)sb;
  const mathenv *T = F->math;
  const int32_t n = F->numcol, m = F->numrow;
  const double ts = F->sftauscale;
  if (F->numbarvar >= 1)
    SYSENV_ASSERT(F->sys, false);
  // w serves as a column vector while the residual is built and as a row vector in forwardy, so it
  // takes the larger length, or packedlen if that is larger still.
  int64_t wl = n > m ? n : m;
  if (F->packedlen > wl)
    wl = F->packedlen;
  double *w = takevec(F, wl);
  if (!w)
    return 1;
  void *h = F->sfscalehandle;
  int32_t status = 0;
  if (db) {
    status = densestep(F, rx, ry, rtau, sx, sy, sd, st, q, xb, yb, db, t, w);
  } else {
    if (n > 0)
      T->dcopy(n, rx, 1, xb, 1);
    if (m > 0)
      T->dcopy(m, ry, 1, yb, 1);
    *t = *rtau;
    if (n >= 1) {
      T->dcopy(n, sx, 1, w, 1);
      F->sfscale(h, 1, 0, 1, w);
      xresidual(F, w, rx, q, st, t, xb);
      F->sfscale(h, 1, 0, 0, xb);
      // Without dense columns x is exactly S sx, so sx can be subtracted before the last scaling.
      // A scaled residual of 5 against sx = 2 leaves 3, and A S 3 equals A S 5 - A x.
      for (int32_t j = 0; j < n; ++j)
        w[j] = xb[j] - sx[j];
      F->sfscale(h, 1, 0, 1, w);
      if (m > 0)
        T->daxpy(m, F->sfmvec, 1, yb, 1, st * ts);
      status = ipfac_ax(F, F->sfamat, F->sfamatt, 1, w, n, 1.0, 1.0, yb, m);
      if (F->iparam[1] > 0)
        sysenv_printf(F->sys, "Refine ||rry||: %e\n",
                      m > 0 ? T->dnrm2(m, yb, 1) : 0.0);
    }
    if (m > 0)
      *t -= T->ddot(m, F->sfmvec, 1, sy, 1);
    *t -= (F->sfd1 * F->sfd1 * ts * ts + 1.0) * st / ts;
  }
  if (status == 0)
    status = forwardy(F, yb, w);
  if (status == 0)
    status = forwardd(F, db, yb);
  if (status == 0) {
    ipfac_taustep(F, xb, nullptr, yb, db, taurhs2, t);
    const int32_t nd = db ? F->dense->nterm : 0;
    // The norm is taken between the tau step and the back phase, the same point where
    // ipfac_solvetail measures fstart, so the two can be compared. The back phase then overwrites
    // these values.
    if (norm)
      *norm = std::sqrt(sumsq(T, n, xb) + sumsq(T, m, yb) + sumsq(T, nd, db) +
                        *t * *t);
    status = ipfac_solveback(F, xb, yb, db, t, work1, work2);
  }
  BUFENV_FREE(F->buf, &w);
  return status;
}

// Iterative refinement of a finished solve, at most iparam[4] steps; below 1 it returns at once.
// Each step's correction is judged by the norm of its forward solution against the previous one,
// starting from fstart. q is updated along with the solution so that the next residual is formed
// from matching values.
int32_t ipfac_refine(ipfac *F, const double *rx, const double *rs,
                     const double *ry, const double *rtau,
                     const double *taurhs2, double fstart, double *xb,
                     double *sb, double *yb, double *db, double *t, double *q,
                     double *q2) {
  (void)q2;
  if (F->iparam[4] < 1)
    return 0;
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t n = F->numcol, m = F->numrow;
  const int32_t nd = db ? F->dense->nterm : 0;
  const bool log = F->iparam[1] > 0;
  double t143 = 0.0;
  ipfac_timerstart(F, &t143);
  double *sx = takevec(F, n), *sy = takevec(F, m), *sd = takevec(F, nd),
         *w1 = takevec(F, n), *w2 = takevec(F, n);
  int32_t status = 0;
  if (!sx || !sy || !sd || !w1 || !w2) {
    status = 1;
  } else {
    if (log)
      sysenv_printf(sys,
                    "Refine %3s ||f||_2: %.1e ||rry||_2: %.1e ||rrx||_2: %.1e "
                    "||rrdotx||_2: %.1e rrtau: %.1e "
                    "(scaltau: %.1e)\n",
                    "", fstart, m > 0 ? T->dnrm2(m, ry, 1) : 0.0,
                    n > 0 ? T->dnrm2(n, rx, 1) : 0.0, 0.0,
                    std::fabs(*rtau * F->sftauscale), F->sftauscale);
    const double limit = 1e-10 * fstart;
    double previous = fstart;
    // The counter moves only after a step that was accepted and passed both stopping tests. After
    // a norm of 1e-3, a next norm of 2e-3 is undone, 9.5e-4 is kept but ends the loop, and 5e-4 is
    // kept and allows another step.
    for (int32_t k = 0; k < F->iparam[4];) {
      if (n > 0)
        T->dcopy(n, xb, 1, sx, 1);
      if (m > 0)
        T->dcopy(m, yb, 1, sy, 1);
      if (nd > 0)
        T->dcopy(nd, db, 1, sd, 1);
      // The step overwrites *t with the correction's tau, so the old value is kept for the sum or
      // the restore.
      const double st = *t;
      double f = 0.0;
      status = ipfac_refinestep(F, rx, rs, ry, rtau, taurhs2, sx, sy,
                                db ? sd : nullptr, st, q, xb, sb, yb, db, t,
                                w1, w2, &f);
      if (status != 0)
        break;
      if (log)
        sysenv_printf(sys, "Refine %3d ||f||_2: %.1e\n", k, f);
      // The correction is not smaller than the last one, so the saved solution is put back. q
      // needs no restore, since the step wrote its own into w1 and that has not been added yet.
      if (f >= previous) {
        if (n > 0)
          T->dcopy(n, sx, 1, xb, 1);
        if (m > 0)
          T->dcopy(m, sy, 1, yb, 1);
        if (nd > 0)
          T->dcopy(nd, sd, 1, db, 1);
        *t = st;
        if (log)
          sysenv_printf(sys, "Restore because norm of forward solution is "
                             "increasing and terminate.\n");
        break;
      }
      // The system is linear, so adding the corrections to x, y, db and tau and w1 to q keeps q
      // equal to ts tau c - A'y for the summed solution.
      if (n > 0) {
        T->daxpy(n, sx, 1, xb, 1, 1.0);
        T->daxpy(n, w1, 1, q, 1, 1.0);
      }
      if (m > 0)
        T->daxpy(m, sy, 1, yb, 1, 1.0);
      if (nd > 0)
        T->daxpy(nd, sd, 1, db, 1, 1.0);
      *t += st;
      if (f <= limit) {
        if (log)
          sysenv_printf(sys, "Termination is reached.\n");
        break;
      }
      // This test follows the addition: a correction that shrank by less than a tenth is still
      // kept, but no further step is tried.
      if (f > 0.9 * previous) {
        if (log)
          sysenv_printf(sys,
                        "Terminate due to lack of sufficient improvement\n");
        break;
      }
      previous = f;
      k = k + 1;
    }
    if (log)
      sysenv_printf(
          sys, "||x||: %10.1e ||y||: %10.1e ||dotx||: %10.1e ||tau||: %10.1e\n",
          n > 0 ? T->dnrm2(n, xb, 1) : 0.0, m > 0 ? T->dnrm2(m, yb, 1) : 0.0,
          nd > 0 ? T->dnrm2(nd, db, 1) : 0.0, std::fabs(*t));
  }
  BUFENV_FREE(F->buf, &sx);
  BUFENV_FREE(F->buf, &sy);
  BUFENV_FREE(F->buf, &sd);
  BUFENV_FREE(F->buf, &w1);
  BUFENV_FREE(F->buf, &w2);
  ipfac_timercount(F, 143, &t143);
  return status;
}

// Everything after the tau step: back phase, optional refinement, then ipfac_solvepost. The post
// step runs last and only on success, because the refinement works on the scaled xb and the
// original right-hand sides.
int32_t ipfac_solvetail(ipfac *F, double *rx, double *rs, double *ry,
                        double *rtau, double *taurhs2, double *xb, double *yb,
                        double *db, double *t, double *q, double *q2,
                        int32_t wbflag) {
  const mathenv *T = F->math;
  const int32_t n = F->numcol, m = F->numrow;
  const int32_t nd = db ? F->dense->nterm : 0;
  int32_t st;
  if (F->iparam[4] < 1) {
    st = ipfac_solveback(F, xb, yb, db, t, q, q2);
  } else {
    // Must be measured before ipfac_solveback, which replaces these forward values by the
    // solution.
    const double fstart = std::sqrt(sumsq(T, n, xb) + sumsq(T, m, yb) +
                                    sumsq(T, nd, db) + *t * *t);
    st = ipfac_solveback(F, xb, yb, db, t, q, q2);
    if (st == 0)
      st = ipfac_refine(F, rx, rs, ry, rtau, taurhs2, fstart, xb, nullptr, yb,
                        db, t, q, q2);
  }
  if (st == 0)
    st = ipfac_solvepost(F, xb, nullptr, yb, db, t, wbflag, rx, rs, ry, rtau);
  return st;
}

// Full solve with an existing factor. It works on copies, as the refinement needs rx, ry and rtau
// unchanged to form residuals; they are handed to ipfac_solvepost at the end.
int32_t ipfac_solverefine(ipfac *F, double *taurhs2, int32_t wbflag, double *rx,
                          double *rs, double *ry, double *rtau, double *q,
                          double *q2) {
  const mathenv *T = F->math;
  const int32_t n = F->numcol, m = F->numrow;
  const int32_t nd = F->dense ? F->dense->nterm : 0;
  int64_t wl = n > m ? n : m;
  if (F->packedlen > wl)
    wl = F->packedlen;
  double *xb = takevec(F, n), *yb = takevec(F, m), *work = takevec(F, wl);
  double *db = F->dense ? takevec(F, nd) : nullptr;
  int32_t st = 0;
  if (!xb || !yb || !work || (F->dense && !db)) {
    st = 1;
  } else {
    if (n > 0)
      T->dcopy(n, rx, 1, xb, 1);
    if (m > 0)
      T->dcopy(m, ry, 1, yb, 1);
    // forwardx returns early when there are no columns, so db gets its values here first.
    if (db)
      ipfac_densetermprod(F, nullptr, db, 1.0);
    double t = *rtau;
    if (n < 1 && F->numbarvar >= 1)
      SYSENV_ASSERT(F->sys, false);
    // The order is fixed: forwardx adds A S xb into yb, forwardy then solves with that sum, and
    // forwardd takes the solved yb.
    st = forwardx(F, xb, yb, db, work);
    if (st == 0)
      st = forwardy(F, yb, work);
    if (st == 0)
      st = forwardd(F, db, yb);
    if (st == 0) {
      ipfac_taustep(F, xb, nullptr, yb, db, taurhs2, &t);
      st = ipfac_solvetail(F, rx, rs, ry, rtau, taurhs2, xb, yb, db, &t, q, q2,
                           wbflag);
    }
  }
  BUFENV_FREE(F->buf, &xb);
  BUFENV_FREE(F->buf, &yb);
  BUFENV_FREE(F->buf, &work);
  if (db)
    BUFENV_FREE(F->buf, &db);
  return st;
}

// Records the scaled system in F and factors it. The vectors, matrices and scaling handle are
// stored as pointers, not copied, so they must stay valid and unchanged for as long as solves with
// this factor follow.
int32_t ipfac_setfactor(ipfac *F, int32_t regflag, double *diag, spm32 *W,
                        double *weights, spm32 *U, spm32 *V, void *arg7,
                        void *scalehandle, ipfac_scalefn scalefunc,
                        ipfac_barscalefn barscalefunc, double taud0,
                        double taud1, double scaltau, spmat *amat, spmat *amatt,
                        void *arg13, double *cvec, void *arg15, int32_t spnz,
                        int32_t *spidx, double *spval, double *bvec,
                        int32_t linear, double *taurhs, int32_t unscale,
                        double *rx, double *rs, double *ry, double *rtau,
                        double *q, void *arg28) {
  (void)U, (void)V, (void)arg7, (void)arg13, (void)arg15, (void)arg28;
  // These fields are set before ipfac_factor is called, because the scaling callbacks, c, u and b
  // are not among its arguments and can reach it only through F.
  F->sfflag = regflag;
  F->sfscalehandle = scalehandle;
  F->sfscale = scalefunc;
  F->sfbarscale = barscalefunc;
  F->sfd1 = taud0;
  F->sfd2 = taud1;
  F->sftauscale = scaltau;
  F->sfamat = amat;
  F->sfamatt = amatt;
  F->sfextra = cvec;
  F->sfextracount = spnz;
  F->sfextraidx = spidx;
  F->sfextraval = spval;
  F->sfmvec = bvec;
  // A by columns is amat: the symmetric-block callback has no place here.
  return ipfac_factor(F, diag, W, weights, nullptr, nullptr, nullptr, amat,
                      amatt, nullptr, linear, taurhs, unscale, rx, rs, ry, rtau,
                      q);
}
