// First-generation assembly: fills the sparse LDL factor's D and L with the
// sparse part of the normal matrix for given weights, from the products
// A W, A V, A U, the precomputed groups, the column pass and the dense pass.
#include "cpub/ivector.h"
#include "cpub/rvecsparse.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "homo/ipfac.h"
#include "homo/ipfacfg.h"
#include "math/mathenv.h"
#include "math/sparseldl.h"
#include "math/spm32.h"

#include <cmath>

namespace {

// Rows and values of column c of the factor, all below its diagonal.
inline void factorcol(const ipfac_ldlscatter &R, int32_t c, int32_t *cnt, const int32_t **rows, double **vals) {
  // Columns of a supernode share one row list and are packed one after another, the column at
  // offset k holding fc - k entries. The values of column k therefore start after fc + (fc - 1) +
  // ... = k*fc - k(k-1)/2 entries. With fc = 5 and k = 2, cnt is 3 and the offset is 10 - 1 = 9,
  // which is 5 + 4.
  const int32_t s = R.colsuper[c], k = c - R.superptr[s], fc = R.supercount[s];
  *cnt = fc - k;
  *rows = R.rows + R.rowoff[s] + k;
  *vals = R.L + R.valoff[s] + (int64_t)k * fc - (int64_t)k * (k - 1) / 2;
}


// Values of A X on the stored pattern of A X: w = sum f A(:, i) over the
// entries of column k of X, gathered (and zeroed) at the pattern.
void productvalues(const spmat *acol, const spm32 *X, int32_t cols, const int32_t *len, const int64_t *beg,
                   const int32_t *sub, double *w, double *out) {
  // w must be zero on entry. The gather clears only the positions in sub, so the stored pattern
  // has to cover every row the column can touch; a row left out would leak into the next column's
  // values.
  for (int32_t k = 0; k < cols; k++) {
    if (len[k] <= 0) continue;
    const int32_t nz = spm32_getcolnz(X, k);
    const int32_t *xs = spm32_getcolsub(X, k);
    const double *xv = spm32_getcolval(X, k);
    for (int32_t q = 0; q < nz; q++) spmat_axpyvec(acol, xs[q], w, xv[q]);
    rvector_gatherzero(len[k], w, out + beg[k], sub + beg[k]);
  }
}

}  // namespace

// Rewrites the subscripts of A, A W, A V and A U through map.
void ipfac_fg_renumber(ipfac *F, spmat *acol, const int32_t *map) {
  // The rewrite is in place and keeps the order of the entries, so value arrays laid out on these
  // patterns stay aligned. Calling it with a permutation and then with its inverse restores the
  // original subscripts, which is how ipfac_fg_assemble uses it. Subscripts need not ascend in
  // between.
  const int32_t n = F->numcol, nw = F->numwgroup, e = F->numwpair;
  for (int32_t j = 0; j < n; j++)
    for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) acol->sub[p] = map[acol->sub[p]];
  struct {
    int32_t cols;
    const int32_t *len;
    const int64_t *beg;
    int32_t *sub;
  } pats[] = {{nw, F->awcollen, F->awcolbeg, F->awcolsub},
              {e, F->avcollen, F->avcolbeg, F->avcolsub},
              {e, F->aucollen, F->aucolbeg, F->aucolsub}};
  for (auto &P : pats)
    for (int32_t k = 0; k < P.cols; k++)
      for (int64_t p = P.beg[k]; p < P.beg[k] + P.len[k]; p++) P.sub[p] = map[P.sub[p]];
}

// Adds a dense work vector into factor column c. Entry t of v belongs to row base + t, so base may
// not exceed c. Entries are cleared as they are consumed, which hands v back zero on the column's
// pattern for the next use.
void ipfac_fg_addcolumn(void *data, int32_t c, int32_t base, double *v) {
  const ipfac_ldlscatter &R = *static_cast<const ipfac_ldlscatter *>(data);
  int32_t cnt;
  const int32_t *rows;
  double *vals;
  factorcol(R, c, &cnt, &rows, &vals);
  R.diag[c] += v[c - base];
  v[c - base] = 0.0;
  for (int32_t i = 0; i < cnt; i++) {
    vals[i] += v[rows[i] - base];
    v[rows[i] - base] = 0.0;
  }
}

// Adds the lower triangle of a dense block: column i of the block goes to factor column rows[i],
// its entries to rows[i], rows[i + 1] and so on. The rows must ascend and must lie in the pattern
// of the factor column, since only pattern positions are gathered back.
void ipfac_fg_addblock(void *data, int32_t full, int32_t ncols, int32_t nrows, int32_t ld, const int32_t *rows,
                       double *block, double *scratch) {
  const ipfac_ldlscatter &R = *static_cast<const ipfac_ldlscatter *>(data);
  const mathenv *T = R.math;
  for (int32_t i = 0; i < ncols; i++) {
    const int32_t c = rows[i];
    // p points at the diagonal entry of block column i. In full storage that is i*ld + i; in
    // packed storage column i has ld - i entries, so with ld = 4 the columns start at 0, 4, 7 and
    // 9.
    const double *p = full ? block + (int64_t)i * ld + i : block + (int64_t)i * ld - (int64_t)i * (i - 1) / 2;
    int32_t cnt;
    const int32_t *crows;
    double *vals;
    factorcol(R, c, &cnt, &crows, &vals);
    R.diag[c] += p[0];
    const int32_t below = nrows - i - 1;
    // Column c has m - c - 1 rows below its diagonal. If cnt equals that, row r sits at position r
    // - c - 1 and no scatter is needed.
    if (R.m - c == cnt + 1) {
      // Every row below the diagonal is present: index L directly.
      for (int32_t t = 1; t <= below; t++) vals[rows[i + t] - c - 1] += p[t];
    } else {
      // scratch is indexed by factor row and needs no clearing beforehand, because each position
      // gathered was first overwritten by the scatter. It is left dirty afterwards.
      T->dsctr(cnt, vals, crows, scratch);
      T->daxpyi(below, p + 1, rows + i + 1, scratch, 1.0);
      T->dgthr(cnt, scratch, vals, crows);
    }
  }
}

// Runs in a fixed order: product values, merged weights, precomputed part, column pass, dense
// pass. iused and dused are passed by value, so the caller's work space counts as free again on
// return. A nonzero status from either pass is returned after the subscripts have been restored.
int32_t ipfac_fg_assemble(ipfac *F, const double *x, const spm32 *W, const double *q, const spm32 *V,
                          const spm32 *U, spmat *acol, const spmat *arow, const int32_t *perm, const int32_t *invperm,
                          int64_t iused, int64_t icap, int32_t *ibuf, int64_t dused, int64_t dcap, double *dbuf) {
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  const int32_t m = F->numrow, n = F->numcol, nw = F->numwgroup, e = F->numwpair;
  double t4;
  sysenv_timezero(&t4);
  ipfac_timerstart(F, &t4);
  if (m > 0) {
    SYSENV_ASSERT(sys, F->ldl != nullptr);
    SYSENV_ASSERT(sys, iused >= 0 && iused + F->iworksize <= icap && dused >= 0 && dused + F->dworksize <= dcap);
    double *awval, *avval, *auval, *w;
    T->bufslice(T, __FILE__, __LINE__, &dused, 0, dbuf, F->awnnz, &awval);
    T->bufslice(T, __FILE__, __LINE__, &dused, 0, dbuf, F->avnnz, &avval);
    T->bufslice(T, __FILE__, __LINE__, &dused, 0, dbuf, F->aunnz, &auval);
    double t8;
    sysenv_timezero(&t8);
    ipfac_timerstart(F, &t8);
    if (nw > 0) {
      // w is sliced through a copy of dused, so its space is given back after the products, while
      // awval, avval and auval stay reserved.
      int64_t tmp = dused;
      T->bufslice(T, __FILE__, __LINE__, &tmp, 0, dbuf, m, &w);
      T->dzero(m, w, 1);
      productvalues(acol, W, nw, F->awcollen, F->awcolbeg, F->awcolsub, w, awval);
    }
    if (e > 0) {
      int64_t tmp = dused;
      T->bufslice(T, __FILE__, __LINE__, &tmp, 0, dbuf, m, &w);
      T->dzero(m, w, 1);
      productvalues(acol, V, e, F->avcollen, F->avcolbeg, F->avcolsub, w, avval);
      // The same w serves V and then U without a second clearing, because productvalues leaves it
      // zero.
      productvalues(acol, U, e, F->aucollen, F->aucolbeg, F->aucolsub, w, auval);
    }
    ipfac_timerstop(F, &F->tinf[8], nullptr, &t8);
    SYSENV_ASSERT(sys, dused + m + (n > nw ? n : nw) <= dcap);
    double *X;
    // The weights are copied because merging duplicates changes them, and x must stay as the
    // caller gave it.
    T->bufslice(T, __FILE__, __LINE__, &dused, 0, dbuf, n, &X);
    if (n > 0) T->dcopy(n, x, 1, X, 1);
    if (F->dupof)
      for (int32_t j = 0; j < n; j++) {
        // The value n means that column j duplicates nothing. Otherwise A(:, j) = r A(:, t), so
        // its term x_j A_j A_j' equals r*r*x_j A_t A_t' and can be carried by t. With leading
        // entries 6 and 3, r is 2, and a weight of 0.5 on j adds 2 to X[t].
        const int32_t t = F->dupof[j];
        if (t == n) continue;
        const double r = acol->val[acol->beg[j]] / acol->val[acol->beg[t]];
        X[t] += r * r * X[j];
      }
    ipfac_ldlscatter R{};
    R.m = m;
    R.math = T;
    R.sys = sys;
    int32_t nsuper;
    int32_t *colsuper, *supercount, *superptr, *lrows;
    int64_t *rowoff, *valoff;
    sparseldl_getdiag(F->ldl, &R.diag);
    sparseldl_getfactor(F->ldl, &nsuper, &colsuper, &supercount, &superptr, &rowoff, &valoff, &lrows, &R.L);
    R.supercount = supercount;
    R.superptr = superptr;
    R.rowoff = rowoff;
    R.valoff = valoff;
    R.rows = lrows;
    // The column to supernode map takes m integers and must live as long as R, which is why later
    // users of ibuf start at iused + m.
    int32_t *map = ibuf + iused;
    for (int32_t s = 0; s < nsuper; s++)
      for (int32_t c = superptr[s]; c < superptr[s + 1]; c++) map[c] = s;
    R.colsuper = map;
    if (F->numpcgrp > 0) {
      double *z;
      int64_t tmp = dused;
      T->bufslice(T, __FILE__, __LINE__, &tmp, 0, dbuf, m, &z);
      T->dzero(m, z, 1);
      // Sums the precomputed products of column c, each scaled by the weight of its group, in the
      // dense vector z. D and L are assigned here while the two callbacks add, so this step has to
      // come before both passes.
      for (int32_t c = 0; c < m; c++) {
        for (int64_t t = F->pccolbeg[c]; t < F->pccolbeg[c + 1]; t++)
          z[F->pcrowsub[t]] += X[F->pcgrptag[t]] * F->pcval[t];
        int32_t cnt;
        const int32_t *rows;
        double *vals;
        factorcol(R, c, &cnt, &rows, &vals);
        R.diag[c] = z[c];
        z[c] = 0.0;
        rvector_gatherzero(cnt, z, vals, rows);
      }
    }
    // From here on A and the product patterns are in factor order, as the scatter callbacks
    // expect. The product values were computed in the old numbering but remain valid, since only
    // subscripts change.
    ipfac_fg_renumber(F, acol, invperm);
    double el;
    int32_t st = ipfac_pushnumcols(F, X, q, acol, arow, awval, avval, auval, perm, F->numpushcol, F->pushcol,
                                   F->numpushpanel, F->pushpanelptr, F->numdenblk, F->denblkcol, F->denblkcnt,
                                   F->denblkpair, F->numtailcol, F->tailcol, F->tailpair, &R, ipfac_fg_addcolumn,
                                   &el, iused + m, icap, ibuf, dused, dcap, dbuf);
    ipfac_timeradd(F, &F->tinf[9], &el);
    F->tinfcount[9] += 1;
    if (st == 0) {
      double *Y, *g, *Q;
      T->bufslice(T, __FILE__, __LINE__, &dused, 0, dbuf, F->denblkvals, &Y);
      double t10;
      sysenv_timezero(&t10);
      ipfac_timerstart(F, &t10);
      const int32_t K = ivector_sumi32(F->numdenblk, F->denblkcnt);
      int64_t tmp = dused;
      T->bufslice(T, __FILE__, __LINE__, &tmp, 0, dbuf, K, &g);
      // A joint index below n is a column of A; n + j stands for column j of A W. The latter get
      // zero here and take their weight from q below.
      for (int32_t k = 0; k < K; k++) g[k] = F->denblkcol[k] < n ? X[F->denblkcol[k]] : 0.0;
      int32_t *sign = ibuf + iused + m;
      int64_t k = 0, o = 0, sg = 0;
      for (int32_t b = 0; b < F->numdenblk; b++) {
        const int64_t bend = k + F->denblkcnt[b];
        while (k < bend) {
          // Neighbouring columns of equal height h form a run of r columns, stored side by side in
          // Y.
          const int32_t h = F->denblkpair[2 * k];
          int64_t r = 1;
          while (k + r < bend && F->denblkpair[2 * (k + r)] == h) r++;
          int64_t a = 0, nb = 0;
          for (int64_t i = 0; i < r; i++, k++) {
            const int32_t pad = F->denblkpair[2 * k + 1], v = F->denblkcol[k];
            const double *src;
            double scale;
            double *out;
            if (v < n) {
              SYSENV_ASSERT(sys, g[k] >= 0.0 && F->denvalbeg[k + 1] - F->denvalbeg[k] == h - pad);
              // Columns with nonnegative weight fill the run from the front, those with negative
              // weight from the back. For q signs +, -, + in a run of three, the slots are 0, 2,
              // 1, so equal signs end up contiguous.
              out = Y + o + a * h;
              sign[sg + a] = 1;
              a++;
              src = F->denval + F->denvalbeg[k];
              scale = std::sqrt(g[k]);
            } else {
              SYSENV_ASSERT(sys, v < n + nw);
              const int32_t j = v - n;
              // Only the last h - pad entries of the A W column belong to the block, so the
              // pointer is set back from the column's end.
              src = awval + F->awcolbeg[j] + F->awcollen[j] - (h - pad);
              if (q[j] >= 0.0) {
                out = Y + o + a * h;
                sign[sg + a] = 1;
                a++;
                scale = std::sqrt(q[j]);
              } else {
                nb++;
                out = Y + o + (r - nb) * h;
                sign[sg + r - nb] = -1;
                scale = std::sqrt(-q[j]);
              }
            }
            // The column is padded with zeros at the top to height h and scaled by the root of the
            // absolute weight. The product of the stored column with itself, times its sign, then
            // gives back the weighted term.
            T->dzero(pad, out, 1);
            T->dscalcopy64(h - pad, src, 1, out + pad, 1, scale);
          }
          SYSENV_ASSERT(sys, a + nb == r);
          o += r * h;
          sg += r;
          SYSENV_ASSERT(sys, o <= F->denblkvals);
        }
      }
      ipfac_timeelapsed(F, &el, nullptr, &t10);
      ipfac_timeradd(F, &F->tinf[10], &el);
      F->tinfcount[10] += 1;
      T->bufslice(T, __FILE__, __LINE__, &dused, 0, dbuf, F->numtailcol, &Q);
      int64_t toff = 0;
      for (int32_t j = 0; j < F->numtailcol; j++) {
        // Tail columns keep their signed weight in Q, with no root taken. Only A W columns are
        // copied into tailval, as their values change with W; toff still advances past the A
        // columns to keep the layout.
        const int32_t v = F->tailcol[j], kj = F->tailpair[2 * j];
        if (v < n) {
          Q[j] = X[v];
        } else {
          SYSENV_ASSERT(sys, v < n + nw);
          const int32_t c = v - n;
          Q[j] = q[c];
          T->dcopy64(kj, awval + F->awcolbeg[c] + F->awcollen[c] - kj, 1, F->tailval + toff, 1);
        }
        toff += kj;
      }
      // The trailing rows are the columns of the packed matrix.
      const int32_t c0 = m - F->taildim;
      int32_t *cb = sign + (n + nw);
      int32_t ncb = 0;
      if (F->numtailcol > 0) {
        ncb = F->numtailpanel;
        // Panel bounds are shifted to count from the first trailing row and cut off at zero. With
        // m = 100 and taildim = 30, c0 is 70 and bounds 60, 80, 100 become 0, 10, 30.
        for (int32_t i = 0; i <= ncb; i++) cb[i] = F->tailpanelptr[i] > c0 ? F->tailpanelptr[i] - c0 : 0;
      }
      double tt[5];
      st = ipfac_pushdenseblks(F, F->numdenblk, F->denblkcnt, F->denblkpair, sign, F->denblksub, Y,
                               F->numdenpanel, F->denpanelptr, F->numtailcol, F->taildim, Q, F->tailpair,
                               F->tailsub, F->tailval, ncb, cb, &R, ipfac_fg_addblock, &tt[0], &tt[1], &tt[2],
                               &tt[3], &tt[4], iused + m + (n + nw) + ncb + 1, icap, ibuf, dused, dcap, dbuf);
      for (int32_t i = 0; i < 5; i++) {
        ipfac_timeradd(F, &F->tinf[11 + i], &tt[i]);
        F->tinfcount[11 + i] += 1;
      }
    }
    // Undoes the renumbering before the status is looked at, so A keeps its own row order on
    // failure too.
    ipfac_fg_renumber(F, acol, perm);
    if (st != 0) {
      ipfac_timercount(F, 4, &t4);
      return st;
    }
  }
  ipfac_timercount(F, 4, &t4);
  return 0;
}
