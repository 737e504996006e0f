// Solve stages of the dense part: the products with dotA and dotA', the
// forward stage of the block vector, the tau step and the post stage.
#include "homo/ipfacblocks.h"

#include <cmath>
#include <cstring>

#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "homo/ipfac.h"
#include "homo/ipfacdense.h"
#include "math/mathenv.h"
#include "math/spchol.h"

namespace {

double *takedbl(bufenv *pool, int64_t n) {
  return static_cast<double *>(BUFENV_ALLOC(pool, sizeof(double) * (uint64_t)(n > 0 ? n : 1)));
}

// Sparse Cholesky statuses of a solve: 1, 2 and 3 go up, others stop.
int32_t cholstatus(sysenv *sys, int32_t st) {
  if (st < 0 || st > 3) sysenv_fatalerror(sys, "src/homo/ipfac", 1432, "sr: %d\n", st);
  return st;
}

// The entries of dotA column i on columns of A (the term's entries on
// non-dense columns).
struct dotacol {
  int32_t len;
  const int32_t *col;
  const double *val;
};
dotacol dotacolumn(const ipfacdense *D, int32_t i) {
  const int32_t t = D->dotaslot[i];
  const int32_t b = D->termentbeg[t];
  return {D->termcnt[2 * t], D->entcol + b, D->entval + b};
}

}  // namespace

int32_t ipfac_dotatmul(ipfac *F, int32_t nthreads, const spmat *A, const double *y, double *out) {
  const ipfacdense *D = F->dense;
  if (!D || D->ndota < 1) return 0;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, n = F->numcol, d = D->ndota;
  double t0 = 0.0;
  ipfac_timerstart(F, &t0);
  int32_t st = 0;
  if (D->dotaexplicit) {
    // The stored dotA: its columns are numbered by fill (dotaorder).
    double *w = takedbl(F->buf, d);
    if (!w) {
      st = 1;
    } else {
      st = T->planmv(T, D->dotaplan, MATHENV_TRANS, D->dotaval, y, w, 1.0, 0.0);
      SYSENV_ASSERT(F->sys, st == 0 || st == 1);
      if (st == 0)
        for (int32_t p = 0; p < d; p++) out[D->dotaorder[p]] = w[p];
      BUFENV_FREE(F->buf, &w);
    }
  } else {
    // dotA' y = B' L^-T y: one backward solve, then the listed columns of A.
    double *t = takedbl(F->buf, n), *z = takedbl(F->buf, m);
    if (!t || !z) {
      st = 1;
    } else {
      T->dcopy(m, y, 1, z, 1);
      st = cholstatus(F->sys, spchol_solvelt(F->chol, nthreads, z));
      if (st == 0) {
        for (int32_t k = 0; k < D->ndotaacol; k++) {
          const int32_t c = D->dotaacol[k];
          double s = 0.0;
          for (int64_t p = A->beg[c]; p < A->end[c]; p++) s += A->val[p] * z[F->rowmap[A->sub[p]]];
          t[c] = s;
        }
        for (int32_t i = 0; i < d; i++) {
          const dotacol v = dotacolumn(D, i);
          out[i] = v.len > 0 ? T->ddoti(v.len, v.val, v.col, t) : 0.0;
        }
      }
    }
    if (t) BUFENV_FREE(F->buf, &t);
    if (z) BUFENV_FREE(F->buf, &z);
  }
  ipfac_timercount(F, 131, &t0);
  return st;
}

int32_t ipfac_dotax(ipfac *F, int32_t nthreads, const spmat *A, const double *z, double *u) {
  const ipfacdense *D = F->dense;
  if (!D || D->ndota < 1) return 0;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, n = F->numcol, d = D->ndota;
  double t0 = 0.0;
  ipfac_timerstart(F, &t0);
  int32_t st = 0;
  if (D->dotaexplicit) {
    double *w = takedbl(F->buf, d);
    if (!w) {
      st = 1;
    } else {
      for (int32_t p = 0; p < d; p++) w[p] = z[D->dotaorder[p]];
      st = T->planmv(T, D->dotaplan, MATHENV_NOTRANS, D->dotaval, w, u, -1.0, 1.0);
      SYSENV_ASSERT(F->sys, st == 0 || st == 1);
      BUFENV_FREE(F->buf, &w);
    }
  } else {
    // v = -P A (sum of z_i times the terms), then L^-1 v, added to u.
    double *w = takedbl(F->buf, n), *v = takedbl(F->buf, m);
    if (!w || !v) {
      st = 1;
    } else {
      for (int32_t k = 0; k < D->ndotaacol; k++) w[D->dotaacol[k]] = 0.0;
      for (int32_t i = 0; i < d; i++) {
        const dotacol c = dotacolumn(D, i);
        if (c.len > 0) T->daxpyi(c.len, c.val, c.col, w, z[i]);
      }
      if (m > 0) memset(v, 0, sizeof(double) * (size_t)m);
      for (int32_t k = 0; k < D->ndotaacol; k++) {
        const int32_t j = D->dotaacol[k];
        const double wj = w[j];
        if (wj == 0.0) continue;
        for (int64_t p = A->beg[j]; p < A->end[j]; p++) v[F->rowmap[A->sub[p]]] -= wj * A->val[p];
      }
      st = cholstatus(F->sys, spchol_solvel(F->chol, nthreads, v));
      if (st == 0) T->daxpy(m, v, 1, u, 1, 1.0);
    }
    if (w) BUFENV_FREE(F->buf, &w);
    if (v) BUFENV_FREE(F->buf, &v);
  }
  ipfac_timercount(F, 130, &t0);
  return st;
}

namespace {

// The dense stage handles dense columns (type-6 blocks, with their parallel
// classes); blocks with cone terms are not handled here.
void checktypes(ipfac *F) {
  const ipfacdense *D = F->dense;
  for (int32_t b = 0; b < D->nblk; b++)
    if (D->blktype[b] != 6)
      sysenv_fatalerror(F->sys, __FILE__, __LINE__, "dense block %d of type %d: not handled by this factorization\n",
                        b, D->blktype[b]);
}

}  // namespace

void ipfac_zeroblockcols(ipfac *F, double *x) {
  const ipfacdense *D = F->dense;
  if (D && D->nblkcol > 0) F->math->dzerosub(D->nblkcol, x, D->blkcol);
}

void ipfac_densetox(ipfac *F, const double *d, double *x, double alpha) {
  const ipfacdense *D = F->dense;
  if (!D) return;
  int32_t cs = D->npar, cp = 0;
  for (int32_t b = 0; b < D->nblk; b++) {
    const int32_t *cols = D->blkcol + D->blkcolbeg[b];
    switch (D->blktype[b]) {
      case 3:
      case 4:
      case 5:
        SYSENV_ASSERT(F->sys, D->blknpar[b] == 0);
        for (int32_t i = 0; i < D->blkndense[b]; i++) x[cols[i]] = alpha * d[cs++];
        break;
      case 6:
        x[cols[0]] = alpha * (D->blknpar[b] ? d[cp++] : d[cs++]);
        break;
      default:
        SYSENV_ASSERT(F->sys, false);
    }
  }
  SYSENV_ASSERT(F->sys, cp == D->npar && cs <= D->npar + D->nschur);
}

int32_t ipfac_solveblocks(ipfac *F, int32_t nthreads, const spmat *A, int32_t k, double *v, int32_t ldv,
                          const double *y, int32_t ldy) {
  const ipfacdense *D = F->dense;
  if (!D) return 0;
  SYSENV_ASSERT(F->sys, ldv >= D->nterm);
  checktypes(F);
  const int32_t d = D->ndota, np = D->npar, ns = D->nschur;
  double *Y = takedbl(F->buf, (int64_t)k * d);
  if (!Y) return 1;
  int32_t st = 0;
  for (int32_t j = 0; j < k && st == 0; j++) st = ipfac_dotatmul(F, nthreads, A, y + (int64_t)j * ldy, Y + (int64_t)j * d);
  for (int32_t j = 0; j < k && st == 0; j++) {
    double *vj = v + (int64_t)j * ldv;
    const double *Yj = Y + (int64_t)j * d;
    // Rotations of the parallel columns into their leaders, in order.
    for (int32_t a = 0; a < np; a++) {
      const int32_t s = D->parleader[a];
      const double al = D->partan[a], be = D->parquot[a], dd = vj[a], c = vj[s];
      vj[a] = (dd - (al / be) * c) / (al * al + 1.0);
      vj[s] = (al * be * dd + c) / (al * al + 1.0);
    }
    for (int32_t a = 0; a < np; a++) vj[a] *= D->schurdiag[a];
    for (int32_t q = np; q < np + ns; q++) {
      const int32_t i = D->posdota[q];
      vj[q] = (vj[q] - (i >= 0 ? Yj[i] : 0.0)) * D->schurdiag[q];
    }
    if (ns > 0) st = cholstatus(F->sys, spchol_solvel(D->schurchol, 1, vj + np));
  }
  BUFENV_FREE(F->buf, &Y);
  return st;
}

void ipfac_taustep(ipfac *F, const double *x, const double *xbar, const double *y, const double *v,
                   const double *rhs, double *dtau) {
  (void)xbar;
  SYSENV_ASSERT(F->sys, rhs != nullptr);
  const mathenv *T = F->math;
  const int32_t n = F->numcol, m = F->numrow;
  const double *c1 = F->homx + n, *c2 = F->homx + 2 * (int64_t)n;
  const double *b1 = F->homy + m, *b2 = F->homy + 2 * (int64_t)m;
  double s = 0.0;
  if (n > 0) s -= T->ddot(n, c1, 1, x, 1);
  if (m > 0) s += T->ddot(m, b1, 1, y, 1);
  if (n > 0 && F->sfextracount > 0) s -= T->ddot(n, c2, 1, x, 1);
  if (m > 0) s += T->ddot(m, b2, 1, y, 1);
  const ipfacdense *D = F->dense;
  if (D && v) {
    // The dense part's share, with the signs of its factor: negative on the
    // parallel and Schur ranges, positive on the first nnonpos extras.
    const int64_t L = F->homextlen;
    const double *w1 = F->homext + L, *w2 = F->homext + 2 * L;
    const int32_t o = D->npar + D->nschur, P = D->nnonpos, E = D->nextra;
    if (o > 0) s -= T->ddot(o, w1, 1, v, 1) + T->ddot(o, w2, 1, v, 1);
    if (P > 0) s += T->ddot(P, w1 + o, 1, v + o, 1) + T->ddot(P, w2 + o, 1, v + o, 1);
    if (E > P) s -= T->ddot(E - P, w1 + o + P, 1, v + o + P, 1) + T->ddot(E - P, w2 + o + P, 1, v + o + P, 1);
  }
  if (F->taudenom > 0)
    *dtau = F->sftauscale * ((*rhs - s) + *dtau) / F->taudenom;
  else
    *dtau = 0.0;
}

int32_t ipfac_solvebackblocks(ipfac *F, const spmat *A, double tt, double *v, double *u) {
  const ipfacdense *D = F->dense;
  if (!D) return 0;
  checktypes(F);
  const mathenv *T = F->math;
  const int32_t np = D->npar, ns = D->nschur, o = np + ns, d = D->ndota;
  const int64_t L = F->homextlen;
  const double *w1 = F->homext + L, *w2 = F->homext + 2 * L;
  double *va = takedbl(F->buf, d);
  if (!va) return 1;
  // The sign of the factor's block, then the tau column's share.
  T->dscal(o, v, 1, -1.0);
  if (F->taupart) {
    T->daxpy(o, w1, 1, v, 1, tt);
    T->daxpy(o, w2, 1, v, 1, -tt);
  }
  int32_t st = 0;
  if (ns > 0) st = cholstatus(F->sys, spchol_solvelt(D->schurchol, 1, v + np));
  if (st == 0) {
    for (int32_t i = 0; i < d; i++) va[i] = 0.0;
    for (int32_t q = 0; q < o; q++) v[q] *= D->schurdiag[q];
    for (int32_t q = np; q < o; q++)
      if (D->posdota[q] >= 0) va[D->posdota[q]] = v[q];
    // The parallel columns back out of their leaders, in reverse order.
    for (int32_t a = np - 1; a >= 0; a--) {
      const int32_t s = D->parleader[a];
      const double al = D->partan[a], be = D->parquot[a], dd = v[a], c = v[s];
      v[a] = (dd + al * be * c) / (al * al + 1.0);
      v[s] = (c - (al / be) * dd) / (al * al + 1.0);
    }
    st = ipfac_dotax(F, F->numtasks, A, va, u);
  }
  BUFENV_FREE(F->buf, &va);
  return st;
}

int32_t ipfac_solvepost(ipfac *F, const double *x, const double *xbar, const double *y, const double *v,
                        const double *tau, int32_t unscale, double *outx, double *outxbar, double *outy,
                        double *outtau) {
  (void)xbar, (void)outxbar;
  const int32_t n = F->numcol, m = F->numrow;
  const mathenv *T = F->math;
  if (n > 0) T->dcopy(n, x, 1, outx, 1);
  if (m > 0) T->dcopy(m, y, 1, outy, 1);
  *outtau = *tau;
  if (n < 1) return 0;
  const ipfacdense *D = F->dense;
  double *t = nullptr;
  if (D) {
    t = takedbl(F->buf, n);
    if (!t) return 1;
    ipfac_zeroblockcols(F, outx);
  }
  // x = S xb (or xb itself when it is to stay scaled).
  void *h = F->sfscalehandle;
  if (F->sfflag) {
    F->sfscale(h, 1, 0, 1, outx);
    if (unscale) F->sfscale(h, 0, 1, 1, outx);
  } else if (!unscale) {
    F->sfscale(h, 0, 0, 1, outx);
  }
  if (D) {
    // The dense columns hold x itself; scaled like the others when asked.
    T->dzero(n, t, 1);
    ipfac_densetox(F, v, t, 1.0);
    if (unscale) F->sfscale(h, 0, 1, 1, t);
    for (int32_t k = 0; k < D->nblkcol; k++) outx[D->blkcol[k]] = t[D->blkcol[k]];
    BUFENV_FREE(F->buf, &t);
  }
  return 0;
}

void ipfac_dotaload(ipfac *F) {
  ipfacdense *D = F->dense;
  const mathenv *T = F->math;
  const int32_t m = F->numrow;
  checktypes(F);
  if (D->dotannz > 0) T->dzero(D->dotannz, D->dotaval, 1);
  // Columns that stand for one A column: the stored coefficients times the
  // term's weight.
  for (int32_t q = 0; q < m; q++)
    for (int64_t e = D->dotainbeg[q]; e < D->dotainbeg[q + 1]; e++) {
      const int64_t at = D->dotarowbeg[q] + D->dotainplace[e];
      const int32_t p = D->dotarowcol[at];
      const int32_t t = D->dotaslot[D->dotaorder[p]];
      D->dotaval[at] = D->entval[D->termentbeg[t]] * D->dotainval[e];
    }
}

int32_t ipfac_dotagram(ipfac *F) {
  ipfacdense *D = F->dense;
  const int32_t m = F->numrow, d = D->ndota, np = D->npar, ns = D->nschur;
  double t53 = 0.0;
  ipfac_timerstart(F, &t53);
  int32_t st = 0;
  if (d > 0) {
    double *G = takedbl(F->buf, (int64_t)d * d + ns);
    int32_t *newidx = static_cast<int32_t *>(BUFENV_ALLOC(F->buf, sizeof(int32_t) * (uint64_t)d));
    if (!G || !newidx) {
      st = 1;
    } else {
      // Gram = dotA' dotA, lower triangle by columns, from the rows of dotA.
      F->math->dzero((int64_t)d * d, G, 1);
      for (int32_t q = 0; q < m; q++) {
        const int32_t cnt = D->dotarowcnt[q];
        const int32_t *idx = D->dotarowcol + D->dotarowbeg[q];
        const double *val = D->dotaval + D->dotarowbeg[q];
        for (int32_t b = 0; b < cnt; b++) {
          double *col = G + (int64_t)idx[b] * d;
          const double vb = val[b];
          for (int32_t a = b; a < cnt; a++) col[idx[a]] += val[a] * vb;
        }
      }
      for (int32_t p = 0; p < d; p++) newidx[D->dotaorder[p]] = p;
      // I + S Gram S on the Schur range, column by column into its factor.
      double *x = G + (int64_t)d * d;
      for (int32_t h = 0; h < ns; h++) {
        const int32_t i = D->posdota[np + h];
        const double sh = D->schurdiag[np + h];
        for (int32_t h2 = h; h2 < ns; h2++) {
          const int32_t i2 = D->posdota[np + h2];
          double g = 0.0;
          if (i >= 0 && i2 >= 0) {
            const int32_t p = newidx[i], p2 = newidx[i2];
            g = p >= p2 ? G[(int64_t)p2 * d + p] : G[(int64_t)p * d + p2];
          }
          x[h2] = sh * D->schurdiag[np + h2] * g + (h2 == h ? 1.0 : 0.0);
        }
        spchol_addcolumn(D->schurchol, h, x);
      }
    }
    if (G) BUFENV_FREE(F->buf, &G);
    if (newidx) BUFENV_FREE(F->buf, &newidx);
  } else if (ns > 0) {
    double *x = takedbl(F->buf, ns);
    if (!x) {
      st = 1;
    } else {
      for (int32_t h = 0; h < ns; h++) {
        for (int32_t h2 = h; h2 < ns; h2++) x[h2] = h2 == h ? 1.0 : 0.0;
        spchol_addcolumn(D->schurchol, h, x);
      }
      BUFENV_FREE(F->buf, &x);
    }
  }
  ipfac_timercount(F, 53, &t53);
  return st;
}

int32_t ipfac_dotlfactor(ipfac *F) {
  ipfacdense *D = F->dense;
  double t58 = 0.0;
  ipfac_timerstart(F, &t58);
  int32_t st = 0;
  if (D->nschur > 0) {
    st = spchol_factor(D->schurchol, nullptr, nullptr);
    if (st < 0 || st > 3) sysenv_fatalerror(F->sys, "src/homo/ipfac", 1432, "sr: %d\n", st);
  }
  ipfac_timercount(F, 58, &t58);
  return st;
}
