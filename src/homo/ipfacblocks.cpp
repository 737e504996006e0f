// Solve stages of the dense part: the products with dotA and dotA', the
// forward stage of the block vector, the tau step and the post stage.
#include "homo/ipfacblocks.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "homo/ipfac.h"
#include "homo/ipfacdense.h"
#include "homo/ipfacutil.h"
#include "math/mathenv.h"
#include "math/spchol.h"

namespace {

double *takedbl(bufenv *pool, int64_t n) {
  return static_cast<double *>(BUFENV_ALLOC(pool, sizeof(double) * (uint64_t)(n > 0 ? n : 1)));
}

// c[a] += v_r[a] vb[r] for r = 0 .. G-1 in turn over the entries a of [a, end), sixteen (four
// independent sets of four) and then four at a time; returns the first entry left.
template <int G>
__attribute__((target("avx"))) int32_t gramwide(double *c, int32_t a, int32_t end, const double *const *v,
                                                const double *vb) {
  for (; a + 16 <= end; a += 16) {
    __m256d e0 = _mm256_loadu_pd(c + a), e1 = _mm256_loadu_pd(c + a + 4), e2 = _mm256_loadu_pd(c + a + 8),
            e3 = _mm256_loadu_pd(c + a + 12);
    for (int32_t r = 0; r < G; r++) {
      const __m256d w = _mm256_set1_pd(vb[r]);
      const double *x = v[r] + a;
      e0 = _mm256_add_pd(e0, _mm256_mul_pd(_mm256_loadu_pd(x), w));
      e1 = _mm256_add_pd(e1, _mm256_mul_pd(_mm256_loadu_pd(x + 4), w));
      e2 = _mm256_add_pd(e2, _mm256_mul_pd(_mm256_loadu_pd(x + 8), w));
      e3 = _mm256_add_pd(e3, _mm256_mul_pd(_mm256_loadu_pd(x + 12), w));
    }
    _mm256_storeu_pd(c + a, e0);
    _mm256_storeu_pd(c + a + 4, e1);
    _mm256_storeu_pd(c + a + 8, e2);
    _mm256_storeu_pd(c + a + 12, e3);
  }
  for (; a + 4 <= end; a += 4) {
    __m256d e = _mm256_loadu_pd(c + a);
    for (int32_t r = 0; r < G; r++) e = _mm256_add_pd(e, _mm256_mul_pd(_mm256_loadu_pd(v[r] + a), _mm256_set1_pd(vb[r])));
    _mm256_storeu_pd(c + a, e);
  }
  return a;
}

// Gm(idx[a], idx[b]) += v_r[a] v_r[b] (a >= b, column idx[b] of the d x d Gm) for the G rows
// v_0 .. v_{G-1} of dotA that share the index list idx of cnt entries: each entry loaded once,
// the rows' rounded products added to it in row order, the same sums as row after row. Runs of
// consecutive columns in the list (nruns, run r from runbeg[r]) take several entries at a time:
// sixteen and four where the processor has four-wide registers (wide), then two, with separate
// multiplies and adds (the instruction sets used here have no fused form to contract into).
template <int G>
void gramrows(bool wide, double *Gm, int32_t d, int32_t cnt, const int32_t *idx, const double *const *v,
              int32_t nruns, const int32_t *runbeg) {
  int32_t first = 0;  // the run that holds entry b
  for (int32_t b = 0; b < cnt; b++) {
    while (runbeg[first + 1] <= b) first++;
    double *col = Gm + (int64_t)idx[b] * d;
    double vb[G];
    __m128d vbv[G];
    for (int32_t r = 0; r < G; r++) vb[r] = v[r][b], vbv[r] = _mm_set1_pd(vb[r]);
    for (int32_t k = first; k < nruns; k++) {
      int32_t a = k == first ? b : runbeg[k];
      const int32_t end = runbeg[k + 1];
      double *c = col + (idx[a] - a);  // c[a] is col[idx[a]] within the run
      if (wide && end - a >= 4) a = gramwide<G>(c, a, end, v, vb);
      for (; a + 2 <= end; a += 2) {
        __m128d e = _mm_loadu_pd(c + a);
        for (int32_t r = 0; r < G; r++) e = _mm_add_pd(e, _mm_mul_pd(_mm_loadu_pd(v[r] + a), vbv[r]));
        _mm_storeu_pd(c + a, e);
      }
      if (a < end) {
        double e = c[a];
        for (int32_t r = 0; r < G; r++) e += v[r][a] * vb[r];
        c[a] = e;
      }
    }
  }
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
// classes), rank-one groups with or without dense columns (types 1, 2 and
// 4) and blocks whose two extra terms share a 2x2 pivot (types 3 and 5).
// Blocks of structured groups (7) belong to the conic object only: the
// homogeneous linear object has no use for them.
void checktypes(ipfac *F) {
  const ipfacdense *D = F->dense;
  const int32_t top = F->taupart ? 6 : 7;
  for (int32_t b = 0; b < D->nblk; b++) {
    const int32_t t = D->blktype[b];
    if (t < 1 || t > top)
      sysenv_fatalerror(F->sys, __FILE__, __LINE__, "dense block %d of type %d: not handled by this factorization\n",
                        b, D->blktype[b]);
  }
}

// Schur positions a block takes: its dense columns without a leader, all
// its columns for a type-7 block.
int32_t schurcount(const ipfacdense *D, int32_t b) {
  switch (D->blktype[b]) {
    case 6: return 1 - D->blknpar[b];
    case 7: return D->blkncol[b];
    default: return D->blkndense[b];
  }
}

// The type-7 blocks: fn(b, o, M) with o the block's first position inside
// the Schur range and M its ncol x ncol matrix of group values (term i,
// column position p at i + ncol p).
template <class Fn>
void eachterm7(const ipfacdense *D, Fn fn) {
  int32_t o = 0;
  for (int32_t b = 0; b < D->nblk; b++) {
    if (D->blktype[b] == 7) fn(b, o, D->blkws + D->blkwsbeg[b]);
    o += schurcount(D, b);
  }
}

// The largest type-7 block (0 without one): the scratch its products need.
int32_t term7size(const ipfacdense *D) {
  int32_t h = 0;
  eachterm7(D, [&](int32_t b, int32_t, const double *) { h = D->blkncol[b] > h ? D->blkncol[b] : h; });
  return h;
}

// v over the Schur range (stride inc): every type-7 block's segment s
// becomes M s (trans: M' s); the blocks' terms are the rows of M over their
// columns, so that T = diag(roots) with M on these blocks maps the dotA
// columns of the positions to those of the terms. tmp: term7size doubles.
void term7mul(const ipfac *F, int32_t trans, double *v, int32_t inc, double *tmp) {
  const ipfacdense *D = F->dense;
  const mathenv *T = F->math;
  eachterm7(D, [&](int32_t b, int32_t o, const double *M) {
    const int32_t h = D->blkncol[b];
    double *s = v + (int64_t)o * inc;
    T->dgemv(T, MATHENV_COLMAJOR, trans ? MATHENV_TRANS : MATHENV_NOTRANS, h, h, 1.0, M, h, s, inc, 0.0, tmp, 1);
    T->dcopy(h, tmp, 1, s, inc);
  });
}

// The group terms of the blocks, in block order: fn(b, slot, single, place,
// schur0, r) with single 0 for an extra term (place its index among the
// sorted extras) and 1 for a single term (place its index among the
// singles); schur0 is the block's first Schur position and r the term's
// own pivot (-(1/q + s_d) for an extra, -1/q for a single; for the two
// extras of a type-3 or type-5 block the diagonal of M + S_nd, M and S_nd
// their 2x2 matrices of the block's workspace).
template <class Fn>
void eachgroup(const ipfacdense *D, Fn fn) {
  int32_t cs = D->npar, c1 = 0;
  for (int32_t b = 0; b < D->nblk; b++) {
    const int32_t type = D->blktype[b], s0 = D->blktermbeg[b], nt = D->blknterm[b];
    const double *ws = D->blkws + D->blkwsbeg[b] + D->blkncol[b];
    auto extra = [&](int32_t t, double r) { fn(b, t, 0, D->extpos[D->termpos[t] - D->npar] - D->nschur, cs, r); };
    switch (type) {
      case 1:
        fn(b, s0 + nt - 1, 1, c1++, cs, ws[0] + ws[1]);
        break;
      case 2:
        extra(s0 + nt - 1, ws[0] + ws[1]);
        break;
      case 4:
        extra(s0 + nt - 2, ws[0]);
        fn(b, s0 + nt - 1, 1, c1++, cs, ws[1]);
        break;
      case 3:
      case 5:
        // ws: a, b/a, c - b^2/a, the inverse, S11_nd, S12_nd, S22_nd.
        extra(s0 + nt - 2, ws[0] + ws[6]);
        extra(s0 + nt - 1, ws[2] + ws[1] * ws[1] * ws[0] + ws[8]);
        break;
      default:
        break;
    }
    cs += schurcount(D, b);
  }
}

// The type-3 and type-5 blocks: fn(first, second, ws) with the sorted
// places of their two extras and the workspace after the roots (ws[1] =
// b/a, the multiplier that decouples the pair: the second extra loses b/a
// times the first).
template <class Fn>
void eachpair(const ipfacdense *D, Fn fn) {
  for (int32_t b = 0; b < D->nblk; b++) {
    if (D->blktype[b] != 3 && D->blktype[b] != 5) continue;
    const int32_t t = D->blktermbeg[b] + D->blknterm[b] - 2;
    auto place = [&](int32_t s) { return D->extpos[D->termpos[s] - D->npar] - D->nschur; };
    fn(place(t), place(t + 1), D->blkws + D->blkwsbeg[b] + D->blkncol[b]);
  }
}

// Solves with the dense factor F of the extra terms (lower, column-major,
// F J F' the dense corner, J = diag(I of order nnonpos, -I)).
void densesolvel(const ipfacdense *D, double *v) {
  const int32_t ne = D->nextra;
  const double *L = D->extext;
  for (int32_t k = 0; k < ne; k++) {
    v[k] /= L[(int64_t)k * ne + k];
    for (int32_t i = k + 1; i < ne; i++) v[i] -= L[(int64_t)k * ne + i] * v[k];
  }
}
void densesolvelt(const ipfacdense *D, double *v) {
  const int32_t ne = D->nextra;
  const double *L = D->extext;
  for (int32_t k = ne - 1; k >= 0; k--) {
    double s = v[k];
    for (int32_t i = k + 1; i < ne; i++) s -= L[(int64_t)k * ne + i] * v[i];
    v[k] = s / L[(int64_t)k * ne + k];
  }
}

// The dotA column of the extra term at sorted index i, -1 when it has none.
int32_t extradota(const ipfacdense *D, int32_t i) { return D->posdota[D->npar + D->extorder[D->nschur + i]]; }

}  // namespace

void ipfac_singleshare(ipfac *F, const double *a, const double *b, double *s) {
  const ipfacdense *D = F->dense;
  if (!D || D->nsingle < 1) return;
  const int32_t s0 = D->npar + D->nschur + D->nextra;
  eachgroup(D, [&](int32_t, int32_t, int32_t single, int32_t place, int32_t, double r) {
    if (single) *s += a[s0 + place] * b[s0 + place] / r;
  });
}

int32_t ipfac_scalecols(ipfac *F, int32_t second, double *x) {
  const ipfacdense *D = F->dense;
  void *h = F->sfscalehandle;
  if (!D || D->nblkcol < 1) {
    F->sfscale(h, 1, 0, second, x);
    return 0;
  }
  checktypes(F);
  double *keep = takedbl(F->buf, D->nblkcol);
  if (!keep) return 1;
  // The blocks' non-dense columns take their own roots; the callback sees
  // the blocks' columns as 0.
  for (int32_t b = 0; b < D->nblk; b++) {
    const int32_t *cols = D->blkcol + D->blkcolbeg[b];
    const double *root = D->blkws + D->blkwsbeg[b];
    for (int32_t i = D->blkndense[b]; i < D->blkncol[b]; i++) keep[D->blkcolbeg[b] + i] = root[i] * x[cols[i]];
  }
  ipfac_zeroblockcols(F, x);
  F->sfscale(h, 1, 0, second, x);
  for (int32_t b = 0; b < D->nblk; b++) {
    const int32_t *cols = D->blkcol + D->blkcolbeg[b];
    for (int32_t i = D->blkndense[b]; i < D->blkncol[b]; i++) x[cols[i]] = keep[D->blkcolbeg[b] + i];
  }
  BUFENV_FREE(F->buf, &keep);
  return 0;
}

namespace {

// fn(column, position) for every column of every type-7 block.
template <class Fn>
void eachterm7col(const ipfacdense *D, Fn fn) {
  if (!D) return;
  eachterm7(D, [&](int32_t b, int32_t o, const double *) {
    const int32_t *cols = D->blkcol + D->blkcolbeg[b];
    for (int32_t p = 0; p < D->blkncol[b]; p++) fn(cols[p], D->npar + o + p);
  });
}

}  // namespace

void ipfac_term7gather(ipfac *F, const double *x, double *d) {
  eachterm7col(F->dense, [&](int32_t j, int32_t q) { d[q] = x[j]; });
}

void ipfac_term7scatter(ipfac *F, const double *d, double *x) {
  eachterm7col(F->dense, [&](int32_t j, int32_t q) { x[j] = d[q]; });
}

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
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
        SYSENV_ASSERT(F->sys, D->blknpar[b] == 0);
        for (int32_t i = 0; i < D->blkndense[b]; i++) x[cols[i]] = alpha * d[cs++];
        break;
      case 6:
        x[cols[0]] = alpha * (D->blknpar[b] ? d[cp++] : d[cs++]);
        break;
      case 7:  // its columns take their values apart (ipfac_term7scatter)
        SYSENV_ASSERT(F->sys, !F->taupart);
        cs += D->blkncol[b];
        break;
      default:
        SYSENV_ASSERT(F->sys, false);
    }
  }
  SYSENV_ASSERT(F->sys, cp == D->npar && cs <= D->npar + D->nschur);
  // The group terms on the non-dense columns: x += alpha w zeta.
  const int32_t e0 = D->npar + D->nschur, s0 = e0 + D->nextra;
  eachgroup(D, [&](int32_t, int32_t t, int32_t single, int32_t place, int32_t, double) {
    const double z = alpha * d[(single ? s0 : e0) + place];
    const int32_t beg = D->termentbeg[t];
    for (int32_t e = beg; e < beg + D->termcnt[2 * t]; e++) x[D->entcol[e]] += D->entval[e] * z;
  });
}

int32_t ipfac_solveblocks(ipfac *F, int32_t nthreads, const spmat *A, int32_t k, double *v, int32_t ldv,
                          const double *y, int32_t ldy) {
  const ipfacdense *D = F->dense;
  if (!D) return 0;
  SYSENV_ASSERT(F->sys, ldv >= D->nterm);
  checktypes(F);
  const int32_t d = D->ndota, np = D->npar, ns = D->nschur, ne = D->nextra;
  double *Y = takedbl(F->buf, (int64_t)k * d + term7size(D));
  if (!Y) return 1;
  double *tmp = Y + (int64_t)k * d;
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
    term7mul(F, 0, vj + np, 1, tmp);
    // The extra terms lose their dotA' y.
    double *e = vj + np + ns;
    for (int32_t i = 0; i < ne; i++) {
      const int32_t c = extradota(D, i);
      if (c >= 0) e[i] -= Yj[c];
    }
    if (ns > 0) st = cholstatus(F->sys, spchol_solvel(D->schurchol, 1, vj + np));
    if (st == 0 && ne > 0) {
      // The dense pass: minus the coupling times the Schur part, then the
      // dense factor's forward solve.
      for (int32_t i = 0; i < ne; i++) {
        const double *c = D->schurext + (int64_t)i * ns;
        double sum = 0.0;
        for (int32_t h = 0; h < ns; h++) sum += c[h] * vj[np + h];
        e[i] -= sum;
      }
      eachpair(D, [&](int32_t a, int32_t h, const double *ws) { e[h] -= ws[1] * e[a]; });
      densesolvel(D, e);
    }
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
    // The single terms, each over its own pivot.
    ipfac_singleshare(F, w1, v, &s);
    ipfac_singleshare(F, w2, v, &s);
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
  const int32_t np = D->npar, ns = D->nschur, o = np + ns, d = D->ndota, ne = D->nextra, P = D->nnonpos;
  const int64_t L = F->homextlen;
  const double *w1 = F->homext + L, *w2 = F->homext + 2 * L;
  double *va = takedbl(F->buf, d + term7size(D));
  if (!va) return 1;
  // The tau column's share, then the signs of the factor's blocks: -1 on
  // the parallel and Schur ranges and on the extras from nnonpos on, the
  // pivots of the single terms.
  if (F->taupart) {
    const int32_t all = o + ne + D->nsingle;
    T->daxpy(all, w1, 1, v, 1, -tt);
    T->daxpy(all, w2, 1, v, 1, tt);
  }
  T->dscal(o, v, 1, -1.0);
  if (ne > P) T->dscal(ne - P, v + o + P, 1, -1.0);
  eachgroup(D, [&](int32_t, int32_t, int32_t single, int32_t place, int32_t, double r) {
    if (single) v[o + ne + place] /= r;
  });
  int32_t st = 0;
  double *e = v + o;
  if (ne > 0) {
    // The dense factor's backward solve; the Schur part gains the
    // coupling's share.
    densesolvelt(D, e);
    // The pairs back to their own terms; a NaN there is numerical trouble.
    eachpair(D, [&](int32_t a, int32_t h, const double *ws) {
      e[a] -= ws[1] * e[h];
      if (std::isnan(e[a]) || std::isnan(e[h])) st = 3;
    });
    for (int32_t i = 0; i < ne; i++) {
      const double *c = D->schurext + (int64_t)i * ns;
      for (int32_t h = 0; h < ns; h++) v[np + h] -= c[h] * e[i];
    }
  }
  if (st == 0 && ns > 0) st = cholstatus(F->sys, spchol_solvelt(D->schurchol, 1, v + np));
  if (st == 0) {
    for (int32_t i = 0; i < d; i++) va[i] = 0.0;
    for (int32_t q = 0; q < o; q++) v[q] *= D->schurdiag[q];
    for (int32_t q = np; q < o; q++)
      if (D->posdota[q] >= 0) va[D->posdota[q]] = v[q];
    // A type-7 block's values stay those of its terms; its columns take
    // M' times them.
    double *tmp = va + d;
    eachterm7(D, [&](int32_t b, int32_t at, const double *M) {
      const int32_t h = D->blkncol[b];
      T->dgemv(T, MATHENV_COLMAJOR, MATHENV_TRANS, h, h, 1.0, M, h, v + np + at, 1, 0.0, tmp, 1);
      for (int32_t p = 0; p < h; p++) {
        const int32_t i = D->posdota[np + at + p];
        SYSENV_ASSERT(F->sys, i >= 0);
        va[i] = tmp[p];
      }
    });
    for (int32_t i = 0; i < ne; i++) {
      const int32_t c = extradota(D, i);
      if (c >= 0) va[c] = e[i];
    }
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
    // The blocks' columns: x itself from the block vector and, at the
    // non-dense columns, their roots times the scaled x.
    T->dzero(n, t, 1);
    for (int32_t b = 0; b < D->nblk; b++) {
      const int32_t *cols = D->blkcol + D->blkcolbeg[b];
      const double *root = D->blkws + D->blkwsbeg[b];
      for (int32_t i = D->blkndense[b]; i < D->blkncol[b]; i++) t[cols[i]] = root[i] * outx[cols[i]];
    }
    ipfac_densetox(F, v, t, 1.0);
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
    // Scaled like the others when asked.
    if (unscale) F->sfscale(h, 0, 1, 1, t);
    for (int32_t k = 0; k < D->nblkcol; k++) outx[D->blkcol[k]] = t[D->blkcol[k]];
    BUFENV_FREE(F->buf, &t);
  }
  return 0;
}

void ipfac_gramrows(int32_t m, int32_t d, const int32_t *rowcnt, const int64_t *rowbeg, const int32_t *rowcol,
                    const double *rowval, int32_t *runbeg, double *G) {
  if (d > 0) std::memset(G, 0, sizeof(double) * (size_t)d * (size_t)d);
  const bool wide = ipfacutil_cpuavx();
  // Consecutive rows with one index list (the rows of equal count of a run) go up to eight at a
  // time.
  for (int32_t q = 0; q < m;) {
    const int32_t cnt = rowcnt[q];
    const int32_t *idx = rowcol + rowbeg[q];
    const double *rows[8] = {rowval + rowbeg[q]};
    int32_t g = 1;
    while (cnt > 0 && g < 8 && q + g < m && rowcnt[q + g] == cnt &&
           std::memcmp(rowcol + rowbeg[q + g], idx, sizeof(int32_t) * (size_t)cnt) == 0) {
      rows[g] = rowval + rowbeg[q + g];
      g++;
    }
    if (cnt > 0) {
      int32_t nruns = 0;
      runbeg[0] = 0;
      for (int32_t a = 1; a < cnt; a++)
        if (idx[a] != idx[a - 1] + 1) runbeg[++nruns] = a;
      runbeg[++nruns] = cnt;
      switch (g) {
        case 8: gramrows<8>(wide, G, d, cnt, idx, rows, nruns, runbeg); break;
        case 7: gramrows<7>(wide, G, d, cnt, idx, rows, nruns, runbeg); break;
        case 6: gramrows<6>(wide, G, d, cnt, idx, rows, nruns, runbeg); break;
        case 5: gramrows<5>(wide, G, d, cnt, idx, rows, nruns, runbeg); break;
        case 4: gramrows<4>(wide, G, d, cnt, idx, rows, nruns, runbeg); break;
        case 3: gramrows<3>(wide, G, d, cnt, idx, rows, nruns, runbeg); break;
        case 2: gramrows<2>(wide, G, d, cnt, idx, rows, nruns, runbeg); break;
        default: gramrows<1>(wide, G, d, cnt, idx, rows, nruns, runbeg); break;
      }
    }
    q += g;
  }
}

void ipfac_dotaload(ipfac *F, const spmat *A) {
  ipfacdense *D = F->dense;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, d = D->ndota;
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
  // Group terms over several columns: A w on the non-dense columns, each
  // entry found in its row's sorted list.
  for (int32_t p = 0; p < d; p++) {
    const int32_t t = D->dotaslot[D->dotaorder[p]];
    if (D->termcnt[2 * t] == 1) continue;
    for (int32_t k = D->termentbeg[t]; k < D->termentbeg[t] + D->termcnt[2 * t]; k++) {
      const int32_t j = D->entcol[k];
      const double w = D->entval[k];
      for (int64_t e = A->beg[j]; e < A->end[j]; e++) {
        const int32_t q = F->rowmap[A->sub[e]];
        const int32_t *row = D->dotarowcol + D->dotarowbeg[q];
        int32_t lo = 0, hi = D->dotarowcnt[q];
        while (lo < hi) {
          const int32_t mid = (lo + hi) / 2;
          if (row[mid] < p)
            lo = mid + 1;
          else
            hi = mid;
        }
        SYSENV_ASSERT(F->sys, lo < D->dotarowcnt[q] && row[lo] == p);
        D->dotaval[D->dotarowbeg[q] + lo] += w * A->val[e];
      }
    }
  }
}

int32_t ipfac_dotagram(ipfac *F) {
  ipfacdense *D = F->dense;
  const int32_t m = F->numrow, d = D->ndota, np = D->npar, ns = D->nschur, ne = D->nextra;
  double t53 = 0.0;
  ipfac_timerstart(F, &t53);
  int32_t st = 0;
  if (ne > 0) {
    if (ns > 0) F->math->dzero((int64_t)ne * ns, D->schurext, 1);
    F->math->dzero((int64_t)ne * ne, D->extext, 1);
  }
  if (d > 0) {
    const int32_t h7 = term7size(D);
    double *G = takedbl(F->buf, (int64_t)d * d + (int64_t)ns * ns + h7);
    int32_t *newidx = static_cast<int32_t *>(BUFENV_ALLOC(F->buf, sizeof(int32_t) * (uint64_t)d));
    int32_t *runbeg = static_cast<int32_t *>(BUFENV_ALLOC(F->buf, sizeof(int32_t) * (uint64_t)(d + 1)));
    if (!G || !newidx || !runbeg) {
      st = 1;
    } else {
      // Gram = dotA' dotA, lower triangle by columns, from the rows of dotA.
      ipfac_gramrows(m, d, D->dotarowcnt, D->dotarowbeg, D->dotarowcol, D->dotaval, runbeg, G);
      for (int32_t p = 0; p < d; p++) newidx[D->dotaorder[p]] = p;
      auto gram = [&](int32_t i, int32_t i2) {
        if (i < 0 || i2 < 0) return 0.0;
        const int32_t p = newidx[i], p2 = newidx[i2];
        return p >= p2 ? G[(int64_t)p2 * d + p] : G[(int64_t)p * d + p2];
      };
      // I + T Gram T' on the Schur range, T the roots with the type-7
      // blocks' matrices (full and symmetric, then column by column into
      // the Schur factor).
      double *S = G + (int64_t)d * d, *tmp = S + (int64_t)ns * ns;
      for (int32_t h = 0; h < ns; h++) {
        const int32_t i = D->posdota[np + h];
        const double sh = D->schurdiag[np + h];
        for (int32_t h2 = h; h2 < ns; h2++)
          S[(int64_t)h * ns + h2] = S[(int64_t)h2 * ns + h] =
              sh * D->schurdiag[np + h2] * gram(i, D->posdota[np + h2]);
      }
      if (h7 > 0) {
        for (int32_t h = 0; h < ns; h++) term7mul(F, 0, S + (int64_t)h * ns, 1, tmp);
        for (int32_t h = 0; h < ns; h++) term7mul(F, 0, S + h, ns, tmp);
      }
      for (int32_t h = 0; h < ns; h++) {
        S[(int64_t)h * ns + h] += 1.0;
        spchol_addcolumn(D->schurchol, h, S + (int64_t)h * ns);
      }
      // The extras: the coupling T (Gram - W) by rows, W holding w_j / p_j
      // of the group's dense columns, and minus their Gram block.
      for (int32_t a = 0; a < ne; a++) {
        const int32_t ia = extradota(D, a);
        double *c = D->schurext + (int64_t)a * ns;
        for (int32_t h = 0; h < ns; h++) c[h] = D->schurdiag[np + h] * gram(ia, D->posdota[np + h]);
        if (h7 > 0) term7mul(F, 0, c, 1, tmp);
        for (int32_t a2 = a; a2 < ne; a2++) D->extext[(int64_t)a * ne + a2] = -gram(ia, extradota(D, a2));
      }
    }
    if (G) BUFENV_FREE(F->buf, &G);
    if (newidx) BUFENV_FREE(F->buf, &newidx);
    if (runbeg) BUFENV_FREE(F->buf, &runbeg);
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
  const int32_t np = D->npar, ns = D->nschur, ne = D->nextra, P = D->nnonpos;
  double t58 = 0.0;
  ipfac_timerstart(F, &t58);
  int32_t st = 0;
  if (D->nschur > 0) {
    st = spchol_factor(D->schurchol, nullptr, nullptr);
    if (st < 0 || st > 3) sysenv_fatalerror(F->sys, "src/homo/ipfac", 1432, "sr: %d\n", st);
  }
  if (st == 0 && ne > 0) {
    double *L = D->extext;
    // The coupling loses w_j / p_j of the group's dense columns (scaled by
    // S: w_j / root_j), the extras' own pivots join the dense corner.
    eachgroup(D, [&](int32_t b, int32_t t, int32_t single, int32_t place, int32_t schur0, double r) {
      if (single) return;
      L[(int64_t)place * ne + place] += r;
      double *c = D->schurext + (int64_t)place * ns;
      const int32_t beg = D->termentbeg[t] + D->termcnt[2 * t];
      for (int32_t e = beg; e < beg + D->termcnt[2 * t + 1]; e++) {
        const int32_t h = schur0 - np + D->colpos[D->entcol[e]];
        SYSENV_ASSERT(F->sys, h >= 0 && h < ns && D->blktype[b] != 6);
        c[h] -= D->entval[e] / D->schurdiag[np + h];
      }
    });
    // A pair's own 2x2 block M + S_nd: its off-diagonal (b = (b/a) a).
    auto at = [&](int32_t i, int32_t j) -> double & {
      return i <= j ? L[(int64_t)i * ne + j] : L[(int64_t)j * ne + i];
    };
    eachpair(D, [&](int32_t a, int32_t h, const double *ws) { at(a, h) += ws[1] * ws[0] + ws[7]; });
    // Y = Lh^-1 (coupling rows); the corner gains Y' Y.
    for (int32_t a = 0; a < ne && st == 0 && ns > 0; a++)
      st = cholstatus(F->sys, spchol_solvel(D->schurchol, 1, D->schurext + (int64_t)a * ns));
    if (st == 0 && ns > 0)
      for (int32_t a = 0; a < ne; a++)
        for (int32_t a2 = a; a2 < ne; a2++)
          L[(int64_t)a * ne + a2] += F->math->ddot(ns, D->schurext + (int64_t)a * ns, 1, D->schurext + (int64_t)a2 * ns, 1);
    // Each pair decoupled: row and column of its second extra lose b/a
    // times those of the first (E K E', E unit lower with -b/a), so that
    // the pair's pivots are those of M's LDL' factors.
    if (st == 0)
      eachpair(D, [&](int32_t a, int32_t h, const double *ws) {
        const double f = ws[1];
        const double kaa = at(a, a), kah = at(a, h);
        for (int32_t j = 0; j < ne; j++)
          if (j != h) at(h, j) -= f * at(a, j);
        at(h, h) += -2.0 * f * kah + f * f * kaa;
      });
    // The quasi-definite factor F J F' of the corner, J = diag(I of order
    // P, -I): positive pivots on the first P columns, negative after.
    for (int32_t k = 0; k < ne && st == 0; k++) {
      const double sg = k < P ? 1.0 : -1.0;
      double dk = L[(int64_t)k * ne + k];
      for (int32_t l = 0; l < k; l++) dk -= (l < P ? 1.0 : -1.0) * L[(int64_t)l * ne + k] * L[(int64_t)l * ne + k];
      if (!(sg * dk > 0.0)) {
        st = 3;
        break;
      }
      const double fk = std::sqrt(sg * dk);
      L[(int64_t)k * ne + k] = fk;
      for (int32_t i = k + 1; i < ne; i++) {
        double v = L[(int64_t)k * ne + i];
        for (int32_t l = 0; l < k; l++) v -= (l < P ? 1.0 : -1.0) * L[(int64_t)l * ne + i] * L[(int64_t)l * ne + k];
        L[(int64_t)k * ne + i] = v / (sg * fk);
      }
    }
  }
  ipfac_timercount(F, 58, &t58);
  return st;
}
