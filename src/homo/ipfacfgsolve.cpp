// First-generation solves of the homogeneous Newton system: the tau border
// that closes the factorization (slot 3), the bordered normal-equation solve
// and the Newton solve with refinement (slot 5), the multi-right-hand-side
// normal solve (slot 7), the sparse-factor solve (slot 8) and the Newton
// solve refined against a second x matrix (slot 9).
//
// Normal equations: M = A S A' with S = diag(x) + W diag(q) W' + U V' + V U'.
// The sparse factor holds P M_s P' = L D L' (the dense columns left out);
// the dense columns enter through the capacitance matrix C = L_C D_C L_C'
// (dense order densework, scaled by sqrt|v| = densevals) and the half-solved
// rows BV = L^-1 P A_d (values of denserowpat, dense numbers by factor row).
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "cpub/spmat.h"
#include "cpub/util.h"
#include "homo/ipfac.h"
#include "homo/ipfacfg.h"
#include "math/deldl.h"
#include "math/mathenv.h"
#include "math/mosm.h"
#include "math/sparseldl.h"
#include "math/spm32.h"

namespace {

// Sparse dot product of column j of X with a dense vector.
double coldot(const mathenv *T, const spm32 *X, int32_t j, const double *v) {
  return T->ddoti(X->nzs[j], X->val + X->start[j], X->sub + X->start[j], v);
}

// y += X (w .* (X' v)) (w NULL: weights 1, skip: flags > 0 zero the entry),
// or y += Y (X' v) when Y is given; t holds ncol(X) doubles.
void lowrank(const spm32 *X, const spm32 *Y, const double *w, const int32_t *skip, const double *v, double *y,
             double *t) {
  // t receives X'v before it is weighted, so it must not overlap v or y.
  spm32_multtrans(X, nullptr, v, t, 1.0, 0.0);
  for (int32_t j = 0; j < X->ncol; j++)
    if (skip && skip[j] > 0)
      t[j] = 0.0;
    else if (w)
      t[j] *= w[j];
  spm32_mult(Y ? Y : X, nullptr, t, y, 1.0, 1.0);
}

// y = S_s v: the sparse part of S (dense columns of A and flagged W columns
// left out); t holds max(nw, e) doubles.
void sparsescale(ipfac *F, const double *x, const spm32 *W, const double *q, const spm32 *V, const spm32 *U,
                 const double *v, double *y, double *t) {
  const int32_t n = F->numcol;
  for (int32_t j = 0; j < n; j++) y[j] = x[j] * v[j];
  // Zeroed before the low-rank terms are added: a dense column of A loses its diagonal term but
  // keeps what W, V and U add at that index.
  for (int32_t i = 0; i < F->numdensea; i++) y[F->densea[i]] = 0.0;
  if (F->numwgroup > 0) lowrank(W, nullptr, q, F->wdense, v, y, t);
  // The two calls add U (V'v) and V (U'v), which keeps the pair term symmetric.
  if (F->numwpair > 0) lowrank(V, U, nullptr, nullptr, v, y, t), lowrank(U, V, nullptr, nullptr, v, y, t);
}

// d (dense numbers) into the dense order scaled by sqrt|v|, through s.
void todenseorder(const ipfac *F, double *d, double *s) {
  // Goes through s because the reordering cannot be done in place. With densework = {2, 0, 1}, new
  // entry 0 is old entry 2 times its scale.
  for (int32_t k = 0; k < F->numdense; k++) s[k] = d[F->densework[k]] * F->densevals[F->densework[k]];
  memcpy(d, s, sizeof(double) * (size_t)F->numdense);
}
// Transpose of todenseorder: the same scale, but scattered. Placed around a solve with the scaled
// factor, the two give the solution in dense numbers.
void fromdenseorder(const ipfac *F, double *d, double *s) {
  for (int32_t k = 0; k < F->numdense; k++) s[F->densework[k]] = d[k] * F->densevals[F->densework[k]];
  memcpy(d, s, sizeof(double) * (size_t)F->numdense);
}

// Applies P: entry k takes original row perm[k]. scatter undoes it, and neither works in place.
void gather(int32_t m, const int32_t *perm, const double *from, double *to) {
  for (int32_t k = 0; k < m; k++) to[k] = from[perm[k]];
}
void scatter(int32_t m, const int32_t *perm, const double *from, double *to) {
  for (int32_t k = 0; k < m; k++) to[perm[k]] = from[k];
}

}  // namespace

// Computes the denominator left when theta is eliminated; without semidefinite blocks it is beta +
// r' M^-1 r + c' (S - S A' M^-1 A S) c. It also leaves the half-solved border vectors in dwork1
// (from r) and dwork2 (from c), m row entries followed by the dense ones. ipfac_fg_solvenormal
// reads both and the denominator, so this has to run first.
int32_t ipfac_fg_taustep(ipfac *F, const double *x, const spm32 *W, const double *q, const spm32 *V, const spm32 *U,
                         double beta, const spmat *acol, const spmat *arow, const double *c, const double *r,
                         const double *y, double sigma, int64_t *dused, int64_t dcap, double *dbuf) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, n = F->numcol, nd = F->numdense;
  double t62 = 0.0, t0 = 0.0;
  ipfac_timerstart(F, &t62);
  double *r1 = ipfac_fg_slice(T, dused, dbuf, m), *r2 = ipfac_fg_slice(T, dused, dbuf, m);
  // r1 and r2 advance the caller's offset, while wc and t use a local mark. Their space is reused
  // as scratch by the L solves, after A wc has been stored in d2.
  int64_t mark = *dused;
  double *wc = ipfac_fg_slice(T, &mark, dbuf, n);
  const int32_t a = F->numwgroup > F->numwpair ? F->numwgroup : F->numwpair;
  double *t = a > 0 ? ipfac_fg_slice(T, &mark, dbuf, a) : nullptr;
  SYSENV_ASSERT(sys, mark <= dcap);
  sparsescale(F, x, W, q, V, U, c, wc, t);
  double cwc = n > 0 ? T->ddot(n, c, 1, wc, 1) : 0.0;
  double *d1 = F->dwork1, *d2 = F->dwork2;
  ipfac_timerstart(F, &t0);
  if (m > 0) spmat_mulvec(0, acol, arow, wc, d2, 1.0, 0.0);
  ipfac_timercount(F, 63, &t0);
  if (F->numbarvar > 0) {
    // The semidefinite blocks arrive summed up by the caller: sigma for the quadratic term, y for
    // the right-hand side.
    cwc += sigma;
    if (m > 0) T->daxpy(m, y, 1, d2, 1, 1.0);
  }
  const int32_t *perm = m > 0 ? sparseldl_getperm(F->ldl) : nullptr;
  gather(m, perm, r, r1);
  gather(m, perm, d2, r2);
  ipfac_timerstart(F, &t0);
  sparseldl_solvel(F->ldl, r1, *dused, dcap, dbuf);
  sparseldl_solvel(F->ldl, r2, *dused, dcap, dbuf);
  ipfac_timercount(F, 65, &t0);
  // Copied between the L and the D solve: d1 and d2 keep L^-1 P b while r1 and r2 go on to be
  // divided by D, so their dot product is b' M_s^-1 b. For one row with half-solved value 2 and D
  // = 4 that is 2 * 0.5 = 1.
  if (m > 0) memcpy(d1, r1, sizeof(double) * (size_t)m), memcpy(d2, r2, sizeof(double) * (size_t)m);
  sparseldl_solved(F->ldl, r1);
  sparseldl_solved(F->ldl, r2);
  double s1 = 0.0, s2 = 0.0;
  if (nd > 0) {
    for (int32_t k = 0; k < nd; k++) {
      // The cost of the dense column: an entry of c for a column of A, w'c for a column of A W,
      // whose densecol value is n + j.
      const int32_t tk = F->densecol[k];
      d1[m + k] = 0.0;
      d2[m + k] = tk < n ? c[tk] : coldot(T, W, tk - n, c);
    }
    ipfac_timerstart(F, &t0);
    // Subtracting BV times the D-scaled vector leaves the dense residual once the sparse rows are
    // eliminated.
    spm32_mult(F->denserowpat, nullptr, r1, d1 + m, -1.0, 1.0);
    spm32_mult(F->denserowpat, nullptr, r2, d2 + m, -1.0, 1.0);
    ipfac_timercount(F, 66, &t0);
    ipfac_timerstart(F, &t0);
    int64_t zm = *dused;
    double *z = ipfac_fg_slice(T, &zm, dbuf, nd);
    SYSENV_ASSERT(sys, zm <= dcap);
    for (double *d : {d1 + m, d2 + m}) {
      todenseorder(F, d, z);
      const int32_t st = deldl_packedsolvel(F->densefac, nd, F->denselower, d);
      SYSENV_ASSERT(sys, st >= 0 && st <= 3);
    }
    // The sums over D_C correct for the dense columns missing from M_s. s1 lowers the r term,
    // while s2 raises the c term, because cwc was formed without those columns.
    for (int32_t k = 0; k < nd; k++) s1 += d1[m + k] * d1[m + k] / F->densediag[k];
    for (int32_t k = 0; k < nd; k++) s2 += d2[m + k] * d2[m + k] / F->densediag[k];
    ipfac_timercount(F, 64, &t0);
  }
  const double delta1 = m > 0 ? T->ddot(m, d1, 1, r1, 1) : 0.0, delta2 = m > 0 ? T->ddot(m, d2, 1, r2, 1) : 0.0;
  double tau = ((delta1 + beta) - s1) + ((cwc - delta2) + s2);
  // Guards against cancellation, which can leave a tiny or negative difference. With beta = 1, cwc
  // = 3 and tau = 1e-13, the test holds and tau becomes sqrt(1 + 3) = 2.
  if (1e-12 * beta >= tau) {
    if (beta < 0.0) sysenv_fatalerror(sys, __FILE__, __LINE__, "Negative beta: %e cwc: %e\n", beta, cwc);
    tau = std::sqrt(beta + util_maxreal(cwc, 0.0));
  }
  F->fgtaudenom = tau;
  ipfac_timercount(F, 62, &t62);
  // The solves divide by it: only a positive finite value is served.
  return tau > 0.0 && std::isfinite(tau) ? 0 : 2;
}

// Solves the bordered system in place: zs is in factor row order, zd in dense numbers, and theta
// is the border's entry. The first half eliminates down to theta; the second restarts from the
// saved half-solved vectors with theta known, so no second L solve is needed.
int32_t ipfac_fg_solvenormal(ipfac *F, double *zd, double *zs, double *theta, int64_t used, int64_t cap,
                             double *buf) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, nd = F->numdense;
  int64_t mark = used;
  double *t1 = ipfac_fg_slice(T, &mark, buf, m), *t2 = ipfac_fg_slice(T, &mark, buf, nd);
  SYSENV_ASSERT(sys, mark <= cap);
  const double *d1 = F->dwork1, *d2 = F->dwork2;
  double t0 = 0.0;
  ipfac_timerstart(F, &t0);
  sparseldl_solvel(F->ldl, zs, mark, cap, buf);
  ipfac_timercount(F, 136, &t0);
  if (nd > 0) memcpy(t2, zd, sizeof(double) * (size_t)nd);
  // Taken before the D solve, because the second half adds multiples of d1 and d2, which are also
  // half-solved.
  if (m > 0) memcpy(t1, zs, sizeof(double) * (size_t)m);
  const double theta0 = *theta;
  sparseldl_solved(F->ldl, zs);
  double *s = nullptr;
  if (nd > 0) {
    ipfac_timerstart(F, &t0);
    spm32_mult(F->denserowpat, nullptr, zs, zd, -1.0, 1.0);
    ipfac_timercount(F, 142, &t0);
    int64_t sm = mark;
    // s starts where the finished L solve had its scratch, and it must stay intact until
    // fromdenseorder.
    s = ipfac_fg_slice(T, &sm, buf, nd);
    SYSENV_ASSERT(sys, sm <= cap);
    ipfac_timerstart(F, &t0);
    todenseorder(F, zd, s);
    const int32_t st = deldl_packedsolvel(F->densefac, nd, F->denselower, zd);
    SYSENV_ASSERT(sys, st >= 0 && st <= 3);
    SYSENV_ASSERT(sys, st == 0);
    ipfac_timercount(F, 139, &t0);
    // Replaces the earlier copy: t2 must hold the dense residual after the L_C solve but before
    // D_C is divided out.
    memcpy(t2, zd, sizeof(double) * (size_t)nd);
    T->ddiv(nd, zd, 1, F->densediag, 1);
  }
  const double e1 = m > 0 ? T->ddot(m, d1, 1, zs, 1) : 0.0, e2 = m > 0 ? T->ddot(m, d2, 1, zs, 1) : 0.0;
  const double e3 = nd > 0 ? T->ddot(nd, d1 + m, 1, zd, 1) : 0.0, e4 = nd > 0 ? T->ddot(nd, d2 + m, 1, zd, 1) : 0.0;
  // The d1 terms carry the opposite sign to the d2 terms, and the dense terms the opposite sign to
  // the sparse ones, matching the signs in ipfac_fg_taustep.
  const double th = (theta0 - e1 + e2 + e3 - e4) / F->fgtaudenom;
  *theta = th;
  int32_t st = 0;
  if (nd > 0) {
    memcpy(zd, t2, sizeof(double) * (size_t)nd);
    T->daxpy(nd, d2 + m, 1, zd, 1, th);
    T->daxpy(nd, d1 + m, 1, zd, 1, th);
    // The dense multipliers are minus C^-1 times the residual, finished here by D_C, the sign,
    // L_C' and the return to dense numbers.
    T->ddiv(nd, zd, 1, F->densediag, 1);
    T->dscal(nd, zd, 1, -1.0);
    ipfac_timerstart(F, &t0);
    st = deldl_packedsolvelt(F->densefac, nd, F->denselower, zd);
    if (st == 0) fromdenseorder(F, zd, s);
    ipfac_timercount(F, 140, &t0);
  }
  if (m > 0) {
    memcpy(zs, t1, sizeof(double) * (size_t)m);
    T->daxpy(m, d2, 1, zs, 1, th);
    T->daxpy(m, d1, 1, zs, 1, th);
  }
  if (nd > 0) {
    ipfac_timerstart(F, &t0);
    // Must come before the D and L' solves, since BV is itself half-solved and belongs to the same
    // stage as zs here.
    spm32_multtrans(F->denserowpat, nullptr, zd, zs, -1.0, 1.0);
    ipfac_timercount(F, 141, &t0);
  }
  // On a failed capacitance solve theta is already set, but zd and zs hold intermediate values.
  if (st != 0) return st;
  ipfac_timerstart(F, &t0);
  sparseldl_solved(F->ldl, zs);
  ipfac_timercount(F, 137, &t0);
  ipfac_timerstart(F, &t0);
  sparseldl_solvelt(F->ldl, zs);
  ipfac_timercount(F, 138, &t0);
  return 0;
}

namespace {

// The dense columns' part of step "X = S v" that the sparse scaling leaves
// out, and their residuals: for a dense column of A (or of A W) with
// multiplier z, X gains (v_k a_k' fx - z) a_k and Rd_k = z / v_k + a_k' g.
void densepart(ipfac *F, const double *x, const spm32 *W, const double *q, const double *fx, const double *g,
               const double *Zd, double *Rd, double *X) {
  const mathenv *T = F->math;
  for (int32_t i = 0; i < F->numdensea; i++) {
    const int32_t t = F->densea[i];
    // At the exact multiplier z = -x_t g_t the residual is 0 and X[t] gains the full x_t (fx_t +
    // g_t). With x_t = 2, g_t = 3 and fx_t = 1, z = -6 adds 2 + 6 = 8. The division needs a
    // nonzero x_t.
    Rd[i] = Zd[i] / x[t] + g[t];
    X[t] += x[t] * fx[t] - Zd[i];
  }
  // Dense W columns by their dense numbers (densecol holds n + j).
  for (int32_t i = F->numdensea; i < F->numdense; i++) {
    const int32_t j = F->densecol[i] - F->numcol;
    const double a = coldot(T, W, j, fx), b = coldot(T, W, j, g);
    Rd[i] = Zd[i] / q[j] + b;
    // Same rule with weight q[j], spread over the rows of the W column.
    T->daxpyi(W->nzs[j], W->val + W->start[j], W->sub + W->start[j], X, q[j] * a - Zd[i]);
  }
}

// One correction of the refinements: the residual (Rs unpermuted, Rd, taur)
// through the bordered normal equations into (Zs unpermuted, Zd, theta); Rs
// is overwritten.
double normalstep(ipfac *F, double *Rs, const double *Rd, double taur, double *Zs, double *Zd, int64_t mark,
                  int64_t cap, double *buf) {
  // The change to factor order and back stays inside this function. Rs serves as the temporary for
  // the way back, so the caller must rebuild it before the next correction.
  const int32_t m = F->numrow, nd = F->numdense;
  const int32_t *perm = m > 0 ? sparseldl_getperm(F->ldl) : nullptr;
  gather(m, perm, Rs, Zs);
  if (nd > 0) memcpy(Zd, Rd, sizeof(double) * (size_t)nd);
  double theta = taur;
  const int32_t st = ipfac_fg_solvenormal(F, Zd, Zs, &theta, mark, cap, buf);
  SYSENV_ASSERT(F->sys, st == 0);
  if (m > 0) memcpy(Rs, Zs, sizeof(double) * (size_t)m);
  scatter(m, perm, Rs, Zs);
  return theta;
}

}  // namespace

// fx, fy and ftau bring the right-hand side in and take the solution out; g returns theta c - A'y.
// A pass solves for a correction, adds the accepted totals, recomputes x and the residuals, and
// keeps the result if the residual norm did not grow. With K = iparam[4], at most K + 1 passes
// run, and K = 0 takes the first one without a residual test.
int32_t ipfac_fg_solve(ipfac *F, const double *x, spm32 *W, const double *q, spm32 *V, spm32 *U, double beta, void *,
                       spmat *acol, spmat *arow, mosm *, const double *c, mosm *, const double *r, double *fx,
                       double *, double *fy, double *ftau, double *g, double *, int64_t dused, int64_t dcap,
                       double *dbuf) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, n = F->numcol, nd = F->numdense;
  // Semidefinite blocks are not served by this solve.
  if (F->numbarvar > 0) return IPFAC_FG_UNSERVED;
  double t2 = 0.0, t0 = 0.0;
  ipfac_timerstart(F, &t2);
  SYSENV_ASSERT(sys, F->worklen < dcap - dused);
  // The scratch is confined to worklen doubles from dused, even if dcap allows more.
  const int64_t cap = dused + F->worklen;
  int64_t mark = dused;
  double *y0 = ipfac_fg_slice(T, &mark, dbuf, m), *dacc = ipfac_fg_slice(T, &mark, dbuf, nd);
  double *R = ipfac_fg_slice(T, &mark, dbuf, (int64_t)m + nd), *Z = ipfac_fg_slice(T, &mark, dbuf, (int64_t)m + nd);
  // The accepted x is kept apart because fx must remain the original right-hand side until the
  // loop ends.
  double *xacc = ipfac_fg_slice(T, &mark, dbuf, n);
  SYSENV_ASSERT(sys, mark + n + F->barvartrilen <= cap);
  double *Rs = R, *Rd = R + m, *Zs = Z, *Zd = Z + m;
  const int32_t a = F->numwgroup > F->numwpair ? F->numwgroup : F->numwpair;
  if (n > 0) T->dzero(n, xacc, 1);
  if (m > 0) memcpy(y0, fy, sizeof(double) * (size_t)m), memcpy(Rs, fy, sizeof(double) * (size_t)m);
  if (nd > 0) T->dzero(nd, Rd, 1);
  const double tau0 = *ftau;
  // g = S fx with the full S.
  ipfac_timerstart(F, &t0);
  {
    int64_t tm = mark;
    double *t = a > 0 ? ipfac_fg_slice(T, &tm, dbuf, a) : nullptr;
    SYSENV_ASSERT(sys, tm <= cap);
    for (int32_t j = 0; j < n; j++) g[j] = x[j] * fx[j];
    // No skip list is passed, so flagged W columns count here, unlike in sparsescale.
    if (F->numwgroup > 0) lowrank(W, nullptr, q, nullptr, fx, g, t);
    if (F->numwpair > 0) lowrank(V, U, nullptr, nullptr, fx, g, t), lowrank(U, V, nullptr, nullptr, fx, g, t);
  }
  ipfac_timercount(F, 126, &t0);
  ipfac_timerstart(F, &t0);
  // Eliminates x from the right-hand side: Rs becomes fy + A S fx, and the border row loses c' S
  // fx below. g is scratch here and is rebuilt in the loop.
  if (m > 0) spmat_mulvec(0, acol, arow, g, Rs, 1.0, 1.0);
  ipfac_timercount(F, 128, &t0);
  double taur = tau0 - (n > 0 ? T->ddot(n, c, 1, g, 1) : 0.0);
  if (nd > 0) T->dzero(nd, dacc, 1);
  if (m > 0) T->dzero(m, fy, 1);
  *ftau = 0.0;
  const int32_t K = F->iparam[4];
  double rho0 = 0.0;
  // The first pass is judged against this norm; Rd is zero at this point and adds nothing.
  if (K > 0) rho0 = std::sqrt((m > 0 ? T->dsumsq(m, Rs, 1) : 0.0) + taur * taur);
  int32_t st = 0;
  for (int32_t it = 1;; it++) {
    ipfac_timerstart(F, &t0);
    double theta = normalstep(F, Rs, Rd, taur, Zs, Zd, mark, cap, dbuf);
    ipfac_timercount(F, 127, &t0);
    ipfac_timerstart(F, &t0);
    int64_t xm = mark;
    double *X = ipfac_fg_slice(T, &xm, dbuf, n);
    // The solve returned corrections; from here Zd, Zs and theta are totals. The residuals can
    // then be measured from the original data, so update errors do not pile up.
    if (nd > 0) T->daxpy(nd, dacc, 1, Zd, 1, 1.0);
    if (m > 0) T->daxpy(m, fy, 1, Zs, 1, 1.0);
    theta += *ftau;
    // Rs and taur are built in two stages: the terms in theta and y here, those in x once X is
    // known.
    if (m > 0) memcpy(Rs, y0, sizeof(double) * (size_t)m), T->daxpy(m, r, 1, Rs, 1, theta);
    taur = tau0 - (beta * theta + (m > 0 ? T->ddot(m, r, 1, Zs, 1) : 0.0));
    if (n > 0) T->dscalcopy(n, c, 1, g, 1, theta);
    ipfac_timercount(F, 134, &t0);
    ipfac_timerstart(F, &t0);
    if (n > 0 && m > 0) spmat_mulvec(1, acol, arow, Zs, g, -1.0, 1.0);
    ipfac_timercount(F, 129, &t0);
    ipfac_timerstart(F, &t0);
    double *Xp = ipfac_fg_slice(T, &xm, dbuf, n);
    double *t = a > 0 ? ipfac_fg_slice(T, &xm, dbuf, a) : nullptr;
    SYSENV_ASSERT(sys, xm <= cap);
    // x is S (g + fx). sparsescale supplies the sparse part, and densepart adds the columns left
    // out and sets Rd.
    for (int32_t j = 0; j < n; j++) Xp[j] = g[j] + fx[j];
    sparsescale(F, x, W, q, V, U, Xp, X, t);
    densepart(F, x, W, q, fx, g, Zd, Rd, X);
    ipfac_timercount(F, 135, &t0);
    if (K == 0) {
      if (n > 0) memcpy(fx, X, sizeof(double) * (size_t)n);
      if (nd > 0) memcpy(dacc, Zd, sizeof(double) * (size_t)nd);
      if (m > 0) memcpy(fy, Zs, sizeof(double) * (size_t)m);
      *ftau = theta;
      break;
    }
    ipfac_timerstart(F, &t0);
    if (m > 0) spmat_mulvec(0, acol, arow, X, Rs, 1.0, 1.0);
    ipfac_timercount(F, 128, &t0);
    taur -= n > 0 ? T->ddot(n, c, 1, X, 1) : 0.0;
    const double rho = std::sqrt((nd > 0 ? T->dsumsq(nd, Rd, 1) : 0.0) + (m > 0 ? T->dsumsq(m, Rs, 1) : 0.0) +
                                 taur * taur);
    // A tie is accepted; a NaN norm fails the comparison and is rejected.
    if (rho <= rho0) {
      if (nd > 0) memcpy(dacc, Zd, sizeof(double) * (size_t)nd);
      if (n > 0) memcpy(xacc, X, sizeof(double) * (size_t)n);
      if (m > 0) memcpy(fy, Zs, sizeof(double) * (size_t)m);
      *ftau = theta;
      // Stops at the tolerance, at the pass limit, or when the norm fell by no more than half.
      // From rho0 = 8, rho = 5 stops (a drop of 3 against 4), while rho = 3 goes on.
      if (rho <= F->dparam[5] || 0.5 * rho0 >= rho0 - rho || it == K + 1) {
        if (n > 0) memcpy(fx, xacc, sizeof(double) * (size_t)n);
        break;
      }
      // Rs, Rd and taur already hold the accepted residual and become the next right-hand side.
      rho0 = rho;
      continue;
    }
    // Rejected: the accepted iterate stays; g is made to match it.
    if (n > 0) {
      // The rejected pass overwrote g, so it is rebuilt from the accepted fy and ftau. After a
      // rejected first pass these and xacc are still zero.
      T->dscalcopy(n, c, 1, g, 1, *ftau);
      if (m > 0) spmat_mulvec(1, acol, arow, fy, g, -1.0, 1.0);
      memcpy(fx, xacc, sizeof(double) * (size_t)n);
    }
    // A first solve that does not improve on the right-hand side leaves the
    // zero solution: a failed solve, not a zero step.
    if (it == 1) st = IPFAC_FG_NOIMPROVE;
    break;
  }
  ipfac_timercount(F, 2, &t2);
  return st;
}

// Solves k right-hand sides with one factorization, without the tau border or refinement. Inputs
// are copied to ox, os and oy and worked on there. twice selects how the scaling is applied, both
// on the way in and in the back substitution.
int32_t ipfac_fg_solvemulti(ipfac *F, int32_t twice, spmat *acol, spmat *arow, mosm *sdp, void *handle,
                            ipfac_xscalefn scalex, ipfac_fgscalefn scales, int32_t k, double *const *fx,
                            double *const *fs, double *const *fy, double *const *ox, double *const *os,
                            double *const *oy, void *, void *, void *, int64_t dused, int64_t dcap, double *dbuf) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, n = F->numcol, nd = F->numdense;
  const int64_t Tt = F->barvartrilen;
  const bool bar = F->numbarvar > 0;
  double t2 = 0.0, t0 = 0.0;
  ipfac_timerstart(F, &t2);
  if (k < 1) {
    ipfac_timercount(F, 2, &t2);
    return 0;
  }
  for (int32_t i = 0; i < k; i++) {
    if (m > 0) memcpy(oy[i], fy[i], sizeof(double) * (size_t)m);
    if (n > 0) memcpy(ox[i], fx[i], sizeof(double) * (size_t)n);
    if (bar) memcpy(os[i], fs[i], sizeof(double) * (size_t)Tt);
  }
  for (int32_t pass = 0; pass < (twice ? 2 : 1); pass++) {
    if (n > 0) scalex(handle, 0, 0, k, ox);
    if (bar) scales(handle, 0, k, os, dused, dcap, dbuf);
  }
  for (int32_t i = 0; i < k; i++) {
    // Completes the reduced right-hand side fy + A (scaled fx), plus the semidefinite part.
    if (n > 0 && m > 0) spmat_mulvec(0, acol, arow, ox[i], oy[i], 1.0, 1.0);
    if (bar) mosm_mult(sdp, oy[i], os[i], 1.0, 1.0);
  }
  SYSENV_ASSERT(sys, F->ldl != nullptr);
  int64_t mark = dused;
  double *t = ipfac_fg_slice(T, &mark, dbuf, m);
  const int32_t *perm = m > 0 ? sparseldl_getperm(F->ldl) : nullptr;
  // t lies below mark, so the scratch of the L solves does not touch it, and it can serve again
  // for the way back.
  for (int32_t i = 0; i < k && m > 0; i++) gather(m, perm, oy[i], t), memcpy(oy[i], t, sizeof(double) * (size_t)m);
  ipfac_timerstart(F, &t0);
  for (int32_t i = 0; i < k; i++) sparseldl_solvel(F->ldl, oy[i], mark, dcap, dbuf);
  ipfac_timercount(F, 136, &t0);
  for (int32_t i = 0; i < k; i++) sparseldl_solved(F->ldl, oy[i]);
  if (nd > 0) {
    int64_t zm = mark;
    double *z = ipfac_fg_slice(T, &zm, dbuf, nd), *s = ipfac_fg_slice(T, &zm, dbuf, nd);
    double *w = ipfac_fg_slice(T, &zm, dbuf, m);
    SYSENV_ASSERT(sys, zm <= dcap);
    for (int32_t i = 0; i < k; i++) {
      ipfac_timerstart(F, &t0);
      // Corrects for the dense columns left out of the factor: z = C^-1 BV y, then y loses D^-1
      // BV' z.
      spm32_mult(F->denserowpat, nullptr, oy[i], z, 1.0, 0.0);
      ipfac_timercount(F, 142, &t0);
      ipfac_timerstart(F, &t0);
      todenseorder(F, z, s);
      SYSENV_ASSERT(sys, deldl_packedsolvel(F->densefac, nd, F->denselower, z) == 0);
      T->ddiv(nd, z, 1, F->densediag, 1);
      ipfac_timercount(F, 139, &t0);
      ipfac_timerstart(F, &t0);
      if (deldl_packedsolvelt(F->densefac, nd, F->denselower, z) == 0) fromdenseorder(F, z, s);
      ipfac_timercount(F, 140, &t0);
      ipfac_timerstart(F, &t0);
      spm32_multtrans(F->denserowpat, nullptr, z, w, 1.0, 0.0);
      // oy has already been divided by D, so w must be as well before it is subtracted.
      sparseldl_solved(F->ldl, w);
      T->daxpy(m, w, 1, oy[i], 1, -1.0);
      ipfac_timercount(F, 141, &t0);
    }
  }
  ipfac_timerstart(F, &t0);
  // L' comes after the dense correction because BV refers to half-solved rows.
  for (int32_t i = 0; i < k; i++) sparseldl_solvelt(F->ldl, oy[i]);
  ipfac_timercount(F, 138, &t0);
  for (int32_t i = 0; i < k && m > 0; i++) scatter(m, perm, oy[i], t), memcpy(oy[i], t, sizeof(double) * (size_t)m);
  // Back substitution: x = scaled (A' dy - fx).
  for (int32_t i = 0; i < k; i++) {
    // With twice set, fx is subtracted before the final scaling, otherwise after it. If the
    // scaling were a factor 2, with A'y = 5 and fx = 3, the first way gives 2 * (5 - 3) = 4 and
    // the second 2 * 5 - 3 = 7.
    if (twice) {
      if (n > 0) memcpy(ox[i], fx[i], sizeof(double) * (size_t)n);
      if (bar) memcpy(os[i], fs[i], sizeof(double) * (size_t)Tt);
      if (n > 0 && m > 0) spmat_mulvec(1, acol, arow, oy[i], ox[i], 1.0, -1.0);
      else if (n > 0) T->dscal(n, ox[i], 1, -1.0);
      if (bar) mosm_multtrans(sdp, os[i], oy[i], -1.0, 1.0);
    } else {
      if (n > 0 && m > 0) spmat_mulvec(1, acol, arow, oy[i], ox[i], 1.0, 0.0);
      else if (n > 0) T->dzero(n, ox[i], 1);
      if (bar) mosm_multtrans(sdp, os[i], oy[i], 0.0, 1.0);
    }
  }
  if (n > 0) scalex(handle, 0, 1, k, ox);
  if (bar) scales(handle, 1, k, os, dused, dcap, dbuf);
  if (!twice)
    for (int32_t i = 0; i < k; i++) {
      if (n > 0) T->daxpy(n, fx[i], 1, ox[i], 1, -1.0);
      if (bar) T->daxpy64(Tt, fs[i], 1, os[i], 1, -1.0);
    }
  ipfac_timercount(F, 2, &t2);
  return 0;
}

// Runs the L, D and L' solves of the sparse factor in turn and overwrites v, which is in original
// row order on entry and on return.
int32_t ipfac_fg_solveldl(ipfac *F, double *v, void *, void *, void *, int64_t dused, int64_t dcap, double *dbuf) {
  // The dense columns' correction is not part of this solve.
  if (F->numdense > 0) return IPFAC_FG_UNSERVED;
  SYSENV_ASSERT(F->sys, F->worklen < dcap - dused);
  const int32_t m = F->numrow;
  const int64_t cap = dused + F->worklen;
  int64_t mark = dused;
  double *y = ipfac_fg_slice(F->math, &mark, dbuf, m);
  SYSENV_ASSERT(F->sys, mark <= cap);
  const int32_t *perm = m > 0 ? sparseldl_getperm(F->ldl) : nullptr;
  gather(m, perm, v, y);
  sparseldl_solvel(F->ldl, y, mark, cap, dbuf);
  sparseldl_solved(F->ldl, y);
  sparseldl_solvelt(F->ldl, y);
  scatter(m, perm, y, v);
  return 0;
}

// Takes corrections from the factorization for x, W and q, but measures the x residual with H =
// diag(h) + W2 diag(q2) W2'. Candidates live in G, X, Zs and Zd, and the outputs take them over
// when a pass is accepted.
int32_t ipfac_fg_solverefine(ipfac *F, const double *h, spm32 *W2, const double *q2, const double *x, spm32 *W,
                             double beta, const double *q, spmat *acol, spmat *arow, const double *c, const double *r,
                             double *fx, double *fy, double *ftau, double *g, void *, void *, void *, int64_t dused,
                             int64_t dcap, double *dbuf) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, n = F->numcol, nd = F->numdense, nw = F->numwgroup;
  double t2 = 0.0;
  ipfac_timerstart(F, &t2);
  int64_t mark = dused;
  double *X0 = ipfac_fg_slice(T, &mark, dbuf, n), *Y0 = ipfac_fg_slice(T, &mark, dbuf, m);
  double *dacc = ipfac_fg_slice(T, &mark, dbuf, nd), *Xp = ipfac_fg_slice(T, &mark, dbuf, n);
  double *R = ipfac_fg_slice(T, &mark, dbuf, (int64_t)m + nd), *X = ipfac_fg_slice(T, &mark, dbuf, n);
  double *Z = ipfac_fg_slice(T, &mark, dbuf, (int64_t)m + nd);
  SYSENV_ASSERT(sys, mark <= dcap);
  double *Rs = R, *Rd = R + m, *Zs = Z, *Zd = Z + m;
  // The solution starts at zero, so the x residual Xp starts as fx itself. X0 and Y0 keep the
  // originals, because fx and fy are reused for the accepted totals.
  if (n > 0) memcpy(X0, fx, sizeof(double) * (size_t)n), memcpy(Xp, fx, sizeof(double) * (size_t)n);
  if (m > 0) memcpy(Y0, fy, sizeof(double) * (size_t)m), memcpy(Rs, fy, sizeof(double) * (size_t)m);
  const double tau0 = *ftau;
  if (nd > 0) T->dzero(nd, Rd, 1);
  // g = S_W X' (dense columns included).
  {
    int64_t tm = mark;
    double *t = nw > 0 ? ipfac_fg_slice(T, &tm, dbuf, nw) : nullptr;
    SYSENV_ASSERT(sys, tm <= dcap);
    for (int32_t j = 0; j < n; j++) g[j] = x[j] * Xp[j];
    if (nw > 0) lowrank(W, nullptr, q, nullptr, Xp, g, t);
  }
  if (m > 0) spmat_mulvec(0, acol, arow, g, Rs, 1.0, 1.0);
  double taur = tau0 - (n > 0 ? T->ddot(n, c, 1, g, 1) : 0.0);
  // g has served as scratch; from here g, fx, fy, dacc and ftau hold the accepted totals, starting
  // at zero.
  if (n > 0) T->dzero(n, g, 1), T->dzero(n, fx, 1);
  if (nd > 0) T->dzero(nd, dacc, 1);
  if (m > 0) T->dzero(m, fy, 1);
  *ftau = 0.0;
  double rho0 = std::sqrt((n > 0 ? T->dsumsq(n, Xp, 1) : 0.0) + (m > 0 ? T->dsumsq(m, Rs, 1) : 0.0) + taur * taur);
  const int32_t K = F->iparam[4];
  int32_t st = 0;
  for (int32_t it = 1;; it++) {
    double theta = normalstep(F, Rs, Rd, taur, Zs, Zd, mark, dcap, dbuf);
    int64_t gm = mark;
    double *G = ipfac_fg_slice(T, &gm, dbuf, n), *Tw = nw > 0 ? ipfac_fg_slice(T, &gm, dbuf, nw) : nullptr;
    SYSENV_ASSERT(sys, gm <= dcap);
    if (n > 0) {
      // theta, Zs and G are still increments here; the accepted totals are added after X has been
      // formed from them.
      T->dscalcopy(n, c, 1, G, 1, theta);
      if (m > 0) spmat_mulvec(1, acol, arow, Zs, G, -1.0, 1.0);
      for (int32_t j = 0; j < n; j++) Xp[j] = G[j] + Xp[j];
    }
    // X = S_W (G + X'), then the dense columns through their multipliers.
    for (int32_t j = 0; j < n; j++) X[j] = x[j] * Xp[j];
    if (nw > 0) lowrank(W, nullptr, q, nullptr, Xp, X, Tw);
    for (int32_t i = 0; i < F->numdensea; i++) {
      const int32_t t = F->densea[i];
      // X[t] holds x_t (G + X'); this exchanges its part x_t G for -Zd. With x_t = 2, G = 3, X' =
      // 1 and Zd = -6 it is 8 - (6 - 6) = 8, so an exact multiplier changes nothing.
      X[t] -= x[t] * G[t] + Zd[i];
    }
    for (int32_t i = F->numdensea; i < nd; i++) {
      const int32_t j = F->densecol[i] - n;
      const double a = coldot(T, W, j, G);
      T->daxpyi(W->nzs[j], W->val + W->start[j], W->sub + W->start[j], X, -(q[j] * a + Zd[i]));
    }
    // Totals.
    if (n > 0) T->daxpy(n, g, 1, G, 1, 1.0), T->daxpy(n, fx, 1, X, 1, 1.0);
    if (nd > 0) T->daxpy(nd, dacc, 1, Zd, 1, 1.0);
    if (m > 0) T->daxpy(m, fy, 1, Zs, 1, 1.0);
    theta += *ftau;
    // x residual X' = X0 + G - H X.
    for (int32_t j = 0; j < n; j++) Xp[j] = -X[j];
    if (nw > 0) {
      // Must precede the scaling of Xp by h below, because both terms of H act on the same -X.
      spm32_multtrans(W2, nullptr, Xp, Tw, 1.0, 0.0);
      for (int32_t j = 0; j < nw; j++) Tw[j] *= q2[j];
    }
    for (int32_t j = 0; j < n; j++) Xp[j] *= h[j];
    if (nw > 0) spm32_mult(W2, nullptr, Tw, Xp, 1.0, 1.0);
    if (n > 0) T->daxpy(n, G, 1, Xp, 1, 1.0), T->daxpy(n, X0, 1, Xp, 1, 1.0);
    if (m > 0) {
      memcpy(Rs, Y0, sizeof(double) * (size_t)m);
      T->daxpy(m, r, 1, Rs, 1, theta);
      if (n > 0) spmat_mulvec(0, acol, arow, X, Rs, 1.0, 1.0);
    }
    // Border residual of the totals, tau0 - beta theta - r'y - c'x, again from the original data.
    taur = tau0 - (theta * beta + (m > 0 ? T->ddot(m, r, 1, Zs, 1) : 0.0) + (n > 0 ? T->ddot(n, c, 1, X, 1) : 0.0));
    const double rho = std::sqrt((n > 0 ? T->dsumsq(n, Xp, 1) : 0.0) + (nd > 0 ? T->dsumsq(nd, Rd, 1) : 0.0) +
                                 (m > 0 ? T->dsumsq(m, Rs, 1) : 0.0) + taur * taur);
    // The outputs have not been touched by this pass, so leaving here keeps the last accepted
    // iterate, and g needs no rebuilding as it does in ipfac_fg_solve.
    if (rho > rho0) {
      // A first solve that does not improve leaves the zero solution: a
      // failed solve, not a zero step.
      if (it == 1) st = IPFAC_FG_NOIMPROVE;
      break;
    }
    if (n > 0) memcpy(g, G, sizeof(double) * (size_t)n), memcpy(fx, X, sizeof(double) * (size_t)n);
    if (nd > 0) memcpy(dacc, Zd, sizeof(double) * (size_t)nd);
    if (m > 0) memcpy(fy, Zs, sizeof(double) * (size_t)m);
    *ftau = theta;
    // The pass limit is K here, not K + 1: K = 3 allows three passes, and K = 0 still runs one,
    // with its residual tested.
    if (rho <= F->dparam[5] || rho0 - rho <= 0.5 * rho0 || it >= K) break;
    rho0 = rho;
  }
  ipfac_timercount(F, 2, &t2);
  return st;
}
