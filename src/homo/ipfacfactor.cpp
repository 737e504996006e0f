// Numeric factorization of the normal equations (slot 12): A D A' plus the
// rank-one terms of the groups and the pair terms, formed straight into the
// panels of the sparse Cholesky object by the Schur product engine, then
// factored with regularized pivots. For the homogeneous linear method the
// tau column rides along as trailing dense columns, and the factor solves
// the first Newton system with the fresh factor.
#include <cmath>
#include <cstring>

#include "cpub/bitvec.h"
#include "cpub/parallel.h"
#include "cpub/spmat.h"
#include "homo/ipfac.h"
#include "homo/ipfacbarschur.h"
#include "homo/ipfacblocks.h"
#include "homo/ipfacdense.h"
#include "homo/ipfacdensenum.h"
#include "homo/ipfacprod.h"
#include "homo/ipfacsolve.h"
#include "math/spaat.h"
#include "math/spchol.h"
#include "math/spm32.h"

namespace {

// spchol statuses of the assembly kernels as the factor reports them.
int32_t mapassembly(sysenv *sys, int32_t st) {
  switch (st) {
  case 0:
  case 1:
    return st;
  case 2:
    return 3;
  case 4:
    return 2;
  default:
    sysenv_fatalerror(sys, "src/homo/ipfacnew", 8175, "spcholr: %d", st);
  }
}

// Entries of A from which the column scaling runs as a parallel loop.
constexpr int64_t kParallelScaleEntries = 32768;

struct scalerec {
  const ipfac *F;
  const spmat *acol;
  const double *dprime;
  double *val;
};

} // namespace

int32_t ipfac_assemblecb(void *data, int32_t numthreads, int32_t b, int32_t n,
                         const int32_t *pull, const int32_t *mask,
                         const int32_t *alen, const int64_t *abeg,
                         const int32_t *asub, const double *aval, int32_t nb,
                         int32_t extracount, const int32_t *extra,
                         const int32_t *p1len, const int64_t *p1beg,
                         const int32_t *p1sub, const double *p1val,
                         const int32_t *p2len, const int64_t *p2beg,
                         const int32_t *p2sub, const double *p2val) {
  ipfac_cbrec *r = static_cast<ipfac_cbrec *>(data);
  return mapassembly(r->sys, spchol_assemblepanel(r->chol, numthreads, b, n,
                                                  pull, mask, alen, abeg, asub,
                                                  aval, nb, extracount, extra,
                                                  p1len, p1beg, p1sub, p1val,
                                                  p2len, p2beg, p2sub, p2val));
}

int32_t ipfac_pushallcb(void *data, int32_t numthreads, int32_t n,
                        int32_t numpush, const int64_t *pushstart,
                        const int32_t *list, const int32_t *mask,
                        const int32_t *alen, const int64_t *abeg,
                        const int32_t *asub, const double *aval) {
  ipfac_cbrec *r = static_cast<ipfac_cbrec *>(data);
  return mapassembly(r->sys,
                     spchol_push(r->chol, numthreads, n, numpush, pushstart,
                                 list, mask, alen, abeg, asub, aval));
}

int32_t ipfac_pushcb(void *data, int32_t numthreads, int32_t kind, int32_t r,
                     int32_t c, int32_t ld, double weight, const int32_t *rows,
                     const double *block, int32_t ldblock) {
  (void)kind;
  (void)ldblock;
  ipfac_cbrec *rec = static_cast<ipfac_cbrec *>(data);
  // The block is column-major r x c: all its columns carry the weight.
  return mapassembly(rec->sys, spchol_pushupdate(rec->chol, numthreads, 1, r, c,
                                                 c, weight, rows, block, ld));
}

void ipfac_scalecolumn(int32_t j, void *data) {
  const scalerec *r = static_cast<const scalerec *>(data);
  const ipfac *F = r->F;
  if (F->extlen[j] <= 0)
    return;
  const double s = std::sqrt(r->dprime[j]);
  const spmat *a = r->acol;
  double *out = r->val + F->extbeg[j];
  for (int64_t p = a->beg[j]; p < a->end[j]; ++p)
    *out++ = a->val[p] * s;
}

namespace {

// The forward-solved tau columns and the tau denominator of the linear
// method's object (no block record on this road).
int32_t taucolumns(ipfac *F, int32_t linear, spmat *acol, spmat *arow,
                   double *E, const double *Fy) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t n = F->numcol, m = F->numrow;
  SYSENV_ASSERT(sys, F->numbarvar == 0);
  double *N0 = F->homx, *N1 = F->homx + n, *N2 = F->homx + 2 * (int64_t)n;
  double *M0 = F->homy, *M1 = F->homy + m, *M2 = F->homy + 2 * (int64_t)m;
  const int32_t nx = F->sfextracount;
  double *X = static_cast<double *>(
      BUFENV_ALLOC(F->buf, sizeof(double) * (uint64_t)(4 * (int64_t)n + 1)));
  if (!X)
    return 1;
  double *X0 = X, *X1 = X + n, *X2 = X + 2 * (int64_t)n;
  // The dense columns' share of the tau column lives in the block vectors
  // z1 (e), z2 (-c) and z3 (the negated extra-row list): their x entries
  // stay 0 here.
  ipfacdense *D = F->dense;
  if (D) {
    const int64_t L = F->homextlen;
    double *z1 = F->homext, *z2 = F->homext + L, *z3 = F->homext + 2 * L;
    if (linear) ipfac_densetermprod(F, E, z1, 1.0);
    ipfac_densetermprod(F, F->sfextra, z2, -1.0);
    if (nx > 0 && n > 0) {
      memset(X, 0, sizeof(double) * (size_t)n);
      T->dsctr(nx, F->sfextraval, F->sfextraidx, X);
      ipfac_densetermprod(F, X, z3, -1.0);
    } else {
      ipfac_densetermprod(F, nullptr, z3, 1.0);
    }
  }
  int32_t st = 0;
  if (linear && n > 0) {
    T->dcopy(n, E, 1, N0, 1);
    st = ipfac_scalecols(F, 0, N0);
  }
  if (linear)
    T->dcopy(m, Fy, 1, M0, 1);
  if (n > 0 && st == 0) {
    for (int32_t j = 0; j < n; ++j)
      N1[j] = -F->sfextra[j];
    st = ipfac_scalecols(F, 0, N1);
    memset(N2, 0, sizeof(double) * (size_t)n);
    if (nx > 0 && st == 0) {
      T->dsctr(nx, F->sfextraval, F->sfextraidx, N2);
      for (int32_t q = 0; q < nx; ++q)
        N2[F->sfextraidx[q]] = -N2[F->sfextraidx[q]];
      st = ipfac_scalecols(F, 0, N2);
    }
  }
  if (m > 0) memset(M1, 0, sizeof(double) * (size_t)m);
  T->dcopy(m, F->sfmvec, 1, M2, 1);
  if (linear && n > 0 && st == 0) {
    T->dcopy(n, N0, 1, X0, 1);
    st = ipfac_scalecols(F, 1, X0);
  }
  if (n > 0 && st == 0) {
    T->dcopy(n, N1, 1, X1, 1);
    st = ipfac_scalecols(F, 1, X1);
    if (nx > 0 && st == 0) {
      T->dcopy(n, N2, 1, X2, 1);
      st = ipfac_scalecols(F, 1, X2);
    }
  }
  double t47 = 0.0;
  ipfac_timerstart(F, &t47);
  if (n > 0 && st == 0) {
    // A X_i added to M_i for the columns that carry a product.
    const int32_t first = linear ? 0 : 1, count = (nx > 0 ? 3 : 2) - first;
    st = ipfac_ax(F, acol, arow, count, X + first * (int64_t)n, n, 1.0, 1.0,
                  F->homy + first * (int64_t)m, m);
  }
  ipfac_timercount(F, 47, &t47);
  // The scaled x part of the tau right-hand side, and the trailing columns
  // in factor order for the factorization.
  if (st == 0 && linear && n > 0)
    T->dcopy(n, N0, 1, E, 1);
  for (int32_t c = linear ? 0 : 1; c < 3 && st == 0 && m > 0; ++c)
    st = ipfac_permute(F, F->homy + c * (int64_t)m);
  BUFENV_FREE(F->buf, &X);
  return st;
}

} // namespace

int32_t ipfac_permute(ipfac *F, double *v) {
  const int32_t m = F->numrow;
  double *w = static_cast<double *>(
      BUFENV_ALLOC(F->buf, sizeof(double) * (uint64_t)(m > 0 ? m : 1)));
  if (!w)
    return 1;
  for (int32_t k = 0; k < m; ++k)
    w[k] = v[F->perm[k]];
  F->math->dcopy(m, w, 1, v, 1);
  BUFENV_FREE(F->buf, &w);
  return 0;
}

namespace {

// The objective's share of the tau denominator, |N1|^2 - |M1|^2, without
// the cancellation of the two squares. With S the scaling, N1 = S(-c) and
// M1 = L^-1 A S N1, the difference is |N1 - S A'y|^2 + y'(L L' - A S^2 A')y
// for y = L^-T M1: a least-squares residual, whose error is of second order
// in the error of y, plus the factor's own diagonal shift, of which only
// its floor is counted (the boosted pivots add more), so that the result is
// a lower bound. 1 when a solve or a buffer fails (nothing written).
int32_t objectiveshare(ipfac *F, spmat *acol, double *out) {
  const mathenv *T = F->math;
  const int32_t n = F->numcol, m = F->numrow;
  double *y = static_cast<double *>(BUFENV_ALLOC(F->buf, sizeof(double) * (uint64_t)(2 * (int64_t)m + n + 1)));
  if (!y) return 1;
  double *ya = y + m, *r = y + 2 * (int64_t)m;
  T->dcopy(m, F->homy + m, 1, y, 1);
  int32_t st = spchol_solvelt(F->chol, F->numtasks, y) != 0 ? 1 : 0;
  if (st == 0) {
    for (int32_t k = 0; k < m; ++k) ya[F->perm[k]] = y[k];
    st = ipfac_aty(F, acol, 1, ya, m, r, n, 1.0, 0.0);
  }
  if (st == 0) st = ipfac_scalecols(F, 0, r);
  if (st == 0) {
    const double *N1 = F->homx + n;
    double rr = 0.0;
    for (int32_t j = 0; j < n; ++j) {
      const double d = N1[j] - r[j];
      rr += d * d;
    }
    const double ny = T->dnrm2(m, y, 1);
    *out = rr + F->dparam[2] * ny * ny;
  }
  BUFENV_FREE(F->buf, &y);
  return st;
}

}  // namespace

double ipfac_taudenominator(ipfac *F, spmat *acol) {
  const mathenv *T = F->math;
  const int32_t n = F->numcol, m = F->numrow;
  const double *N1 = F->homx + n, *N2 = F->homx + 2 * (int64_t)n;
  const double *M1 = F->homy + m, *M2 = F->homy + 2 * (int64_t)m;
  auto sq = [](double v) { return v * v; };
  const double nM1 = m > 0 ? T->dnrm2(m, M1, 1) : 0.0,
               nM2 = m > 0 ? T->dnrm2(m, M2, 1) : 0.0;
  const double nN1 = n > 0 ? T->dnrm2(n, N1, 1) : 0.0;
  const double nN2 = F->sfextracount > 0
                         ? T->dnrm2sub(F->sfextracount, N2, F->sfextraidx)
                         : 0.0;
  // The dense part's share, with the signs of its factor: negative on the
  // parallel and Schur ranges, positive on the first nnonpos extras.
  double b1 = 0.0, b2 = 0.0;
  if (const ipfacdense *D = F->dense) {
    const int64_t L = F->homextlen;
    const double *z2 = F->homext + L, *z3 = F->homext + 2 * L;
    const int32_t o = D->npar + D->nschur, P = D->nnonpos, E = D->nextra;
    auto Q = [&](const double *z) {
      return -T->dsumsq(o, z, 1) + T->dsumsq(P, z + o, 1) - T->dsumsq(E - P, z + o + P, 1);
    };
    b1 = Q(z2);
    b2 = Q(z3);
    // The single terms over their own pivots.
    ipfac_singleshare(F, z2, z2, &b1);
    ipfac_singleshare(F, z3, z3, &b2);
  }
  const double tau = F->sftauscale, rho = F->sfd1;
  double q = 1.0 - sq(tau) * ((sq(nM1) - sq(nN1) + b1) -
                              (sq(rho) + sq(nM2) - sq(nN2) + b2));
  // Near the optimum the squares grow with the scaling while q stays
  // moderate, and their difference loses its digits. Without a dense part q
  // has a lower bound formed from sums of squares alone: 1 + tau^2 times the
  // objective's residual share, the bounds' share rho^2 - |N2|^2 (at least
  // the caller's second tau value squared) and |M2|^2. A positive q that fell
  // below that bound is raised to it. A q at or below 0 keeps its meaning (no
  // tau step) unless the factorization boosted pivots: the forward-solved tau
  // columns then carry the boosted rows' noise, divided by their tiny pivots,
  // and the bound, whose residual form A'y removes that noise, takes over.
  double share = 0.0;
  if ((q > 1e-12 || F->iinf[12] > 0) && !F->dense && acol && m > 0 && F->taupart &&
      objectiveshare(F, acol, &share) == 0) {
    const double qa = 1.0 + sq(tau) * (share + sq(F->sfd2) + sq(nM2));
    if (qa > q) q = qa;
  }
  return q <= 1e-12 ? -1.0 : std::sqrt(q);
}

int32_t ipfac_factor(ipfac *F, const double *diag, spm32 *W,
                     const double *weights, spm32 *U, spm32 *V,
                     const double *bar1, spmat *acol, spmat *arow,
                     const mosm *bar2, int32_t linear, double *taurhs,
                     int32_t unscale, double *e, double *s, double *f,
                     double *g, double *solvearg) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, n = F->numcol, k = F->numwgroup,
                ne = F->numwpair;
  double t1 = 0.0, t3 = 0.0;
  ipfac_timerstart(F, &t1);
  int32_t st = ipfac_report(F, 11);
  if (m > 0) {
    const int32_t mode = F->iparam[6];
    SYSENV_ASSERT(sys, mode == 0 || mode == 1);
    spchol_setiparam(F->chol, 2, mode == 0 ? 1 : 2);
    spchol_zerofactor(F->chol);
  }
  ipfac_timerstart(F, &t1);
  ipfac_timerstart(F, &t3);
  double *E = nullptr, *Fy = nullptr;
  double g0 = g ? *g : 0.0;
  if (st == 0 && m >= 1) {
    double t4 = 0.0;
    ipfac_timerstart(F, &t4);
    const int64_t nsign = bitvec_words(F->extncol);
    double *dprime = static_cast<double *>(
        BUFENV_ALLOC(F->buf, sizeof(double) * (uint64_t)(n + 1)));
    double *val = static_cast<double *>(
        BUFENV_ALLOC(F->buf, sizeof(double) * (uint64_t)(F->extnnz + 1)));
    double *uval = static_cast<double *>(
        BUFENV_ALLOC(F->buf, sizeof(double) * (uint64_t)(F->au.total + 1)));
    double *vval = static_cast<double *>(
        BUFENV_ALLOC(F->buf, sizeof(double) * (uint64_t)(F->av.total + 1)));
    int32_t *sign = static_cast<int32_t *>(
        BUFENV_ALLOC(F->buf, sizeof(int32_t) * (uint64_t)(nsign + 1)));
    if (!dprime || !val || !uval || !vval || !sign)
      st = 1;
    // Pair products A U and A V into the patterns' values.
    if (st == 0 && ne >= 1) {
      double t8 = 0.0;
      ipfac_timerstart(F, &t8);
      double *dv = static_cast<double *>(
          BUFENV_ALLOC(F->buf2, sizeof(double) * (uint64_t)m));
      if (!dv) {
        st = 1;
      } else {
        // The products accumulate into dv and clear their rows after each column, so it must
        // start at zero: a pool block comes back with whatever its last user left in it.
        memset(dv, 0, sizeof(double) * (size_t)m);
        spm32 *X[2] = {U, V};
        const ipfac_aw *P[2] = {&F->au, &F->av};
        double *out[2] = {uval, vval};
        for (int32_t t = 0; t < 2; ++t)
          for (int32_t j = 0; j < ne; ++j) {
            if (P[t]->colcnt[j] == 0)
              continue;
            const int32_t *sub = spm32_getcolsub(X[t], j);
            const double *v = spm32_getcolval(X[t], j);
            for (int32_t q = 0; q < spm32_getcolnz(X[t], j); ++q)
              if (F->uvrowmask == nullptr || F->uvrowmask[sub[q]] == 0)
                spmat_axpyvec(acol, sub[q], dv, v[q]);
            for (int32_t q = 0; q < P[t]->colcnt[j]; ++q) {
              const int32_t r = F->perm[P[t]->colrow[P[t]->colbeg[j] + q]];
              out[t][P[t]->colbeg[j] + q] = dv[r];
              dv[r] = 0.0;
            }
          }
        BUFENV_FREE(F->buf2, &dv);
      }
      ipfac_timercount(F, 8, &t8);
    }
    // Diagonal with the parallel columns merged into their representative.
    if (st == 0) {
      if (n > 0)
        T->dcopy(n, diag, 1, dprime, 1);
      for (int32_t j = 0; j < n; ++j) {
        const int32_t r = F->dupmap[j];
        if (r == n)
          continue;
        const double ratio = acol->val[acol->beg[j]] / acol->val[acol->beg[r]];
        dprime[r] += ratio * ratio * dprime[j];
      }
    }
    int32_t negative = 0;
    if (st == 0) {
      double t5 = 0.0;
      ipfac_timerstart(F, &t5);
      bitvec_setall((uint64_t)F->extncol, sign);
      SYSENV_ASSERT(sys, F->numtasks >= 1);
      scalerec rec = {F, acol, dprime, val};
      // A parallel region costs the wake-up of the workers, tens of microseconds, more than
      // scaling a few thousand entries: below kParallelScaleEntries the caller scales them all.
      int64_t entries = 0;
      for (int32_t j = 0; j < n; ++j)
        entries += acol->end[j] - acol->beg[j];
      parallel_forint(F->numtasks > 1 && entries >= kParallelScaleEntries, 0, n, 1, ipfac_scalecolumn, &rec);
      if (k > 0) {
        double *dv = static_cast<double *>(
            BUFENV_ALLOC(F->buf2, sizeof(double) * (uint64_t)m));
        if (!dv) {
          st = 1;
        } else {
          // Accumulated per group and cleared after it: it must start at zero.
          memset(dv, 0, sizeof(double) * (size_t)m);
          for (int32_t i = 0; i < k; ++i) {
            const int32_t c = n + i;
            if (F->extlen[c] <= 0)
              continue;
            double w = weights[i], scale;
            if (w >= 0) {
              scale = std::sqrt(w);
            } else {
              sign[c >> 2] &= ~(1 << (c & 3));
              ++negative;
              scale = std::sqrt(-w);
            }
            const int32_t *sub = spm32_getcolsub(W, i);
            const double *v = spm32_getcolval(W, i);
            for (int32_t q = 0; q < spm32_getcolnz(W, i); ++q)
              spmat_axpyvec(acol, sub[q], dv, v[q]);
            for (int32_t q = 0; q < F->extlen[c]; ++q) {
              const int32_t r = F->perm[F->extsub[F->extbeg[c] + q]];
              val[F->extbeg[c] + q] = dv[r] * scale;
            }
            for (int32_t q = 0; q < spm32_getcolnz(W, i); ++q) {
              // Clear every row the group touched, also those outside the
              // pattern.
              const int32_t a = sub[q];
              for (int64_t p = acol->beg[a]; p < acol->end[a]; ++p)
                dv[acol->sub[p]] = 0.0;
            }
          }
          BUFENV_FREE(F->buf2, &dv);
        }
      }
      ipfac_timercount(F, 5, &t5);
    }
    if (st == 0) {
      double t6 = 0.0;
      ipfac_timerstart(F, &t6);
      ipfac_cbrec rec = {sys, F->chol};
      const bool x = ne > 0;
      int32_t r =
          spaat_compute(F->hatschur, negative > 0 ? sign : nullptr, F->extlen,
                        F->extbeg, F->extsub, val, x ? F->au.colcnt : nullptr,
                        x ? F->au.colbeg : nullptr, x ? F->au.colrow : nullptr,
                        x ? uval : nullptr, x ? F->av.colcnt : nullptr,
                        x ? F->av.colbeg : nullptr, x ? F->av.colrow : nullptr,
                        x ? vval : nullptr, &rec, ipfac_assemblecb,
                        ipfac_pushallcb, ipfac_pushcb);
      if (r == 1)
        st = 1;
      else if (r != 0)
        sysenv_fatalerror(sys, "src/homo/ipfacnew", 217, "spaar_rese: %d\n", r);
      ipfac_timercount(F, 6, &t6);
    }
    BUFENV_FREE(F->buf, &dprime);
    BUFENV_FREE(F->buf, &val);
    BUFENV_FREE(F->buf, &uval);
    BUFENV_FREE(F->buf, &vval);
    BUFENV_FREE(F->buf, &sign);
    ipfac_timercount(F, 4, &t4);
    if (st == 0 && F->numbarvar > 0)
      st = ipfac_barschur(F, bar1, bar2);
  }
  ipfac_timercount(F, 3, &t3);
  // The dense part's values for this scaling.
  ipfacdense *D = F->dense;
  if (st == 0 && D)
    st = ipfac_densenumeric(F, diag, weights, W, U, V);
  // Tau right-hand side and tau columns.
  if (st == 0 && linear) {
    E = static_cast<double *>(
        BUFENV_ALLOC(F->buf, sizeof(double) * (uint64_t)(n + 1)));
    Fy = static_cast<double *>(
        BUFENV_ALLOC(F->buf, sizeof(double) * (uint64_t)(m + 1)));
    if (!E || !Fy) {
      st = 1;
    } else {
      if (n > 0)
        T->dcopy(n, e, 1, E, 1);
      if (m > 0)
        T->dcopy(m, f, 1, Fy, 1);
    }
  }
  const int32_t tau = (linear || F->taupart) ? 1 : 0;
  if (st == 0 && tau) {
    SYSENV_ASSERT(sys, !linear || F->taupart);
    st = taucolumns(F, linear, acol, arow, E, Fy);
  }
  if (st == 0) {
    double t26 = 0.0;
    ipfac_timerstart(F, &t26);
    double *mod = static_cast<double *>(
        BUFENV_ALLOC(F->buf, sizeof(double) * (uint64_t)(m + 1)));
    if (!mod) {
      st = 1;
    } else {
      spchol_setdparam(F->chol, 0, F->dparam[1]);
      spchol_setdparam(F->chol, 1, F->dparam[2]);
      spchol_setdparam(F->chol, 2, F->dparam[3]);
      int32_t boosts = 0, r = 0;
      const int32_t t = (linear ? 1 : 0) + (F->taupart ? 2 : 0);
      double *dense = t > 0 ? F->homy + (3 - t) * (int64_t)m : nullptr;
      if (m > 0 && D && D->ndota > 0) {
        // The dense columns ride along in the load form and come back as
        // dotA = L^-1 P B.
        double t50 = 0.0;
        ipfac_timerstart(F, &t50);
        ipfac_dotaload(F, acol);
        ipfac_timercount(F, 50, &t50);
        r = spchol_factorext(F->chol, &boosts, mod, 0, 0, D->ndota,
                             D->dotarowcnt, D->dotarowbeg, D->dotarowcol,
                             D->dotaval, &D->dotaflops, D->dotablkidx,
                             D->dotablkdata, 1, 0, t, t, dense, m);
      } else if (m > 0) {
        if (t == 0)
          r = spchol_factor(F->chol, &boosts, mod);
        else
          r = spchol_factorext(F->chol, &boosts, mod, 0, 0, 0, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                               0, t, t, dense, m);
      }
      if (r < 0 || r > 3)
        sysenv_fatalerror(sys, "src/homo/ipfac", 1432, "sr: %d\n", r);
      st = r;
      F->iinf[12] = boosts;
      BUFENV_FREE(F->buf, &mod);
    }
    ipfac_timercount(F, 26, &t26);
  }
  if (st == 0 && D) {
    // The dense low-rank stage: the Gram matrix of dotA and the factor of
    // the Schur range.
    double t48 = 0.0;
    ipfac_timerstart(F, &t48);
    st = ipfac_dotagram(F);
    if (st == 0)
      st = ipfac_dotlfactor(F);
    ipfac_timercount(F, 48, &t48);
  }
  if (st == 0 && tau && D) {
    // The block vectors of the tau column through the dense forward stage.
    const int64_t L = F->homextlen;
    const int32_t first = linear ? 0 : 1;
    st = ipfac_solveblocks(F, F->numtasks, acol, 3 - first,
                           F->homext + first * L, (int32_t)L,
                           F->homy + first * (int64_t)m, m);
  }
  if (st == 0 && tau)
    F->taudenom = ipfac_taudenominator(F, acol);
  if (st == 0 && linear) {
    // The first Newton system: its forward half is the trailing column M0
    // and the block vector z1.
    double *z1 = D ? F->homext : nullptr;
    T->dcopy(m, F->homy, 1, Fy, 1);
    ipfac_taustep(F, E, nullptr, Fy, z1, taurhs, &g0);
    st = ipfac_solvetail(F, e, s, f, g, taurhs, E, Fy, z1, &g0, solvearg,
                         nullptr, unscale);
  }
  BUFENV_FREE(F->buf, &E);
  BUFENV_FREE(F->buf, &Fy);
  ipfac_settimer(F, 27, spchol_gettimer(F->chol, 42));
  ipfac_settimer(F, 28, spchol_gettimer(F->chol, 43));
  F->tinfcount[27] += 1;
  F->tinfcount[28] += 1;
  ipfac_timercount(F, 1, &t1);
  const int32_t answer = ipfac_report(F, 13);
  return st != 0 ? st : answer;
}
