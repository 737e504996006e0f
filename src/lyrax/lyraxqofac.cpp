// The factor record of quadratic coefficient matrices. A diagonal matrix is
// factored entry by entry; any other goes through the sparse Cholesky object
// on the variables that occur in its triplets, scaled by the square roots of
// its diagonal so that the pivot tolerance is relative to each entry.
#include "lyrax/lyraxqo.h"

#include <cmath>
#include <cstring>

#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxbuf.h"
#include "lyrax/lyraxsys.h"
#include "math/mathenv.h"
#include "order/symord.h"

namespace {

// Repetitions of a failed factorization with regularized pivots (below).
constexpr int32_t kRegularizations = 2;

// Makes the factor storage hold need entries; it never shrinks.
int32_t growfactor(lyraxqofac *rec, int64_t need) {
  if (rec->faccap >= need) return 0;
  sysenv *sys = lyraxsys_getsysenv(rec->task);
  mathenv *T = lyraxsys_getmathenv(rec->task);
  int32_t *idx = SYSENV_ALLOC(sys, int32_t, need);
  double *val = T->allocdbl(T, __FILE__, __LINE__, need);
  if (!idx || !val) {
    SYSENV_FREE(sys, idx);
    T->freedbl(T, __FILE__, __LINE__, &val);
    return lrxres_report_err_space(__FILE__, __LINE__, rec->task);
  }
  SYSENV_FREE(sys, rec->rowidx);
  T->freedbl(T, __FILE__, __LINE__, &rec->values);
  rec->rowidx = idx;
  rec->values = val;
  rec->faccap = need;
  return 0;
}

// Every triplet is diagonal: one single-entry column per position.
int32_t diagonalfactor(lyraxqofac *rec, int32_t np, const int32_t *posvar, const double *dval, double tol,
                       int32_t *psd, double *perturbation) {
  const int32_t r = growfactor(rec, np);
  if (r) return r;
  rec->columns = np;
  rec->colstart[0] = 0;
  *psd = 1;
  for (int32_t m = 0; m < np && *psd; m++) {
    const double d = dval[m];
    if (d < -tol * std::fmax(1.0, std::fabs(d))) {
      *psd = 0;
      break;
    }
    const double shift = d <= 0.0 ? -d : 0.0;
    *perturbation = std::fmax(*perturbation, shift);
    rec->colvar[m] = posvar[m];
    rec->rowidx[m] = posvar[m];
    rec->values[m] = std::sqrt(d + shift);
    rec->colstart[m + 1] = m + 1;
  }
  return 0;
}

}  // namespace

int32_t lyraxqo_faccreate(lyraxtask *task, int32_t dimension, int64_t tripcap, lyraxqofac **out) {
  *out = nullptr;
  sysenv *sys = lyraxsys_getsysenv(task);
  lyraxqofac *rec = static_cast<lyraxqofac *>(LRX_calloctask(task, 1, sizeof(lyraxqofac)));
  if (!rec) return lrxres_report_err_space(__FILE__, __LINE__, task);
  rec->task = task;
  rec->dim = dimension;
  rec->tripcap = tripcap;
  bool ok = true;
  if (dimension > 0) {
    // A record of dimension 0 can only be asked for empty matrices: no object.
    int32_t st = 0;
    rec->chol = spchol_create(sys, lyraxsys_getbufenv(task), lyraxsys_getmathenv(task), 1, dimension, 0, &st);
    if (st) spchol_destroy(&rec->chol);
    ok = rec->chol != nullptr;
  }
  if (ok && dimension > 0) {
    rec->colvar = SYSENV_CALLOC(sys, int32_t, dimension);
    rec->colstart = SYSENV_CALLOC(sys, int64_t, (int64_t)dimension + 1);
    ok = rec->colvar && rec->colstart;
  }
  if (!ok) {
    lyraxqo_facdestroy(task, &rec);
    return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  *out = rec;
  return 0;
}

void lyraxqo_facdestroy(lyraxtask *task, lyraxqofac **prec) {
  lyraxqofac *rec = *prec;
  if (!rec) return;
  sysenv *sys = lyraxsys_getsysenv(task);
  mathenv *T = lyraxsys_getmathenv(task);
  spchol_destroy(&rec->chol);
  SYSENV_FREE(sys, rec->colvar);
  SYSENV_FREE(sys, rec->colstart);
  SYSENV_FREE(sys, rec->rowidx);
  T->freedbl(T, __FILE__, __LINE__, &rec->values);
  LRX_freetask(task, rec);
  *prec = nullptr;
}

void lyraxqo_facget(lyraxqofac *rec, int32_t *columns, const int32_t **colvar, const int64_t **colstart,
                    const int32_t **rowidx, const double **values) {
  if (columns) *columns = rec->columns;
  if (colvar) *colvar = rec->colvar;
  if (colstart) *colstart = rec->colstart;
  if (rowidx) *rowidx = rec->rowidx;
  if (values) *values = rec->values;
}

int32_t lyraxqo_factorize(lyraxqofac *rec, int32_t n, int64_t nnz, const int32_t *subi, const int32_t *subj,
                          const double *val, double tol, double droptol, int32_t *psd, double *perturbation) {
  *psd = 0;
  *perturbation = 0.0;
  rec->columns = 0;
  if (n < 1) return 0;
  lyraxtask *task = rec->task;
  sysenv *sys = lyraxsys_getsysenv(task);
  SYSENV_ASSERT(sys, n <= rec->dim);
  SYSENV_ASSERT(sys, nnz <= rec->tripcap);
  const int32_t dim = rec->dim;
  const int64_t cap = rec->tripcap > 0 ? rec->tripcap : 1;

  int32_t st = 0;
  int32_t *pos = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, dim, 4, &st));
  int32_t *posvar = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, dim, 4, &st));
  double *dval = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, dim, 8, &st));
  int32_t *len = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, dim, 4, &st));
  int64_t *beg = static_cast<int64_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)dim + 1, 8, &st));
  int32_t *idx = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, cap, 4, &st));
  int32_t *len2 = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, dim, 4, &st));
  int64_t *beg2 = static_cast<int64_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)dim + 1, 8, &st));
  int32_t *idx2 = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, cap, 4, &st));
  int32_t *perm = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)dim + 1, 4, &st));
  int32_t *iperm = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, dim, 4, &st));
  int32_t *part = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, 3 * (uint64_t)dim + 3, 4, &st));
  const int64_t iwcap = 12 * (int64_t)dim + cap + 8;
  int32_t *iw = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, iwcap, 4, &st));
  int64_t *lw = static_cast<int64_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)dim + 1, 8, &st));
  double *scale = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, dim, 8, &st));
  double *mod = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, dim, 8, &st));
  double *x = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, dim, 8, &st));
  double *cval = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, cap, 8, &st));

  int32_t np = 0;
  if (!st) {
    for (int32_t j = 0; j < dim; j++) {
      dval[j] = 0.0;
      mod[j] = 0.0;
      x[j] = 0.0;
    }
    // Positions in order of first occurrence, the smaller subscript first.
    for (int32_t j = 0; j < dim; j++) pos[j] = -1;
    bool diagonal = true;
    for (int64_t t = 0; t < nnz; t++) {
      const int32_t a = subi[t] < subj[t] ? subi[t] : subj[t], b = subi[t] < subj[t] ? subj[t] : subi[t];
      SYSENV_ASSERT(sys, a >= 0 && b < n);
      if (pos[a] < 0) posvar[pos[a] = np++] = a;
      if (pos[b] < 0) posvar[pos[b] = np++] = b;
      if (a != b) diagonal = false;
    }
    if (diagonal) {
      for (int64_t t = 0; t < nnz; t++) dval[pos[subi[t]]] = val[t];
      st = diagonalfactor(rec, np, posvar, dval, tol, psd, perturbation);
      goto done;
    }

    // The strictly lower pattern by columns (row = the later position).
    for (int32_t m = 0; m < np; m++) len[m] = 0;
    for (int64_t t = 0; t < nnz; t++) {
      const int32_t a = pos[subi[t]], b = pos[subj[t]];
      if (a != b) len[a < b ? a : b]++;
    }
    beg[0] = 0;
    for (int32_t m = 0; m < np; m++) beg[m + 1] = beg[m] + len[m];
    for (int32_t m = 0; m < np; m++) len[m] = 0;
    for (int64_t t = 0; t < nnz; t++) {
      const int32_t a = pos[subi[t]], b = pos[subj[t]];
      if (a == b) continue;
      const int32_t c = a < b ? a : b, r = a < b ? b : a;
      idx[beg[c] + len[c]++] = r;
    }
    // The analysis overwrites its pattern arrays: it gets a copy.
    for (int32_t m = 0; m < np; m++) {
      len2[m] = len[m];
      beg2[m] = beg[m];
    }
    std::memcpy(idx2, idx, sizeof(int32_t) * (size_t)beg[np]);
    int32_t numpanels = 0;
    int32_t *width = part, *rows = part + dim + 1, *run = part + 2 * (int64_t)dim + 2;
    const int32_t sa = spchol_analyze(rec->chol, 1, 0, np, nullptr, len2, beg2, idx2, perm, &numpanels, width, rows,
                                      run, 0, iwcap, iw, lw);
    if (sa == 1) {
      st = lrxres_report_err_space(__FILE__, __LINE__, task);
      goto done;
    }
    SYSENV_ASSERT(sys, sa == 0);
    for (int32_t k = 0; k < np; k++) iperm[perm[k]] = k;
    symord_permutelower(sys, np, len, beg, idx, iperm, len2, beg2, idx2);
    const int32_t ss = spchol_setup(rec->chol, np, len2, beg2, idx2, numpanels, width, rows, run);
    if (ss == 1) {
      st = lrxres_report_err_space(__FILE__, __LINE__, task);
      goto done;
    }
    SYSENV_ASSERT(sys, ss == 0);
    int64_t size = 0;
    for (int32_t k = 0; k < numpanels; k++)
      size += (int64_t)width[k] * rows[k] - (int64_t)width[k] * (width[k] - 1) / 2;
    st = growfactor(rec, size > 0 ? size : 1);
    if (st) goto done;

    // The numeric lower triangle in factor order, by columns (len/beg/idx
    // are reused), with the diagonal of each column apart.
    for (int32_t m = 0; m < np; m++) {
      len[m] = 0;
      dval[m] = 0.0;
      x[m] = 0.0;
    }
    for (int64_t t = 0; t < nnz; t++) {
      const int32_t a = iperm[pos[subi[t]]], b = iperm[pos[subj[t]]];
      if (a != b) len[a < b ? a : b]++;
    }
    beg[0] = 0;
    for (int32_t m = 0; m < np; m++) beg[m + 1] = beg[m] + len[m];
    for (int32_t m = 0; m < np; m++) len[m] = 0;
    // iw marks the columns that have a diagonal triplet.
    for (int32_t m = 0; m < np; m++) iw[m] = 0;
    for (int64_t t = 0; t < nnz; t++) {
      const int32_t a = iperm[pos[subi[t]]], b = iperm[pos[subj[t]]];
      if (a == b) {
        dval[a] = val[t];
        iw[a] = 1;
        continue;
      }
      const int32_t c = a < b ? a : b, r = a < b ? b : a;
      idx[beg[c] + len[c]] = r;
      cval[beg[c] + len[c]++] = val[t];
    }
    int32_t dimout = 0;
    spchol_getstructure(rec->chol, &dimout, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    SYSENV_ASSERT(sys, dimout == np);
    for (int32_t m = 0; m < np; m++) {
      const double s2 = iw[m] ? std::fmax(std::fabs(dval[m]), tol) : tol;
      scale[m] = s2 > 0.0 ? std::sqrt(s2) : 1.0;  // tol 0 and an empty diagonal: left unscaled
    }
    // The pivot band is tol on the scaled matrix. A semidefinite Q of rank
    // below n leaves pivots that are zero in exact arithmetic, and the
    // elimination's rounding puts them near eps times the condition of the
    // block eliminated before them: one can end just below -tol. A failed
    // factorization is repeated with every scaled pivot raised by rel (rel =
    // tol, then 10 tol: the factor is then one of Q + rel diag(Q)), so that
    // only a pivot negative beyond about ten times the band makes Q
    // indefinite. Widening the band instead would empty the columns of
    // genuine small pivots and lose their part of Q.
    int32_t modcount = 0, sf = SPCHOL_NOTPOSDEF;
    double rel = 0.0;
    for (int32_t attempt = 0; attempt <= kRegularizations && sf == SPCHOL_NOTPOSDEF; attempt++) {
      rel = attempt == 0 ? 0.0 : attempt == 1 ? tol : 10.0 * tol;
      spchol_zerofactor(rec->chol);
      for (int32_t m = 0; m < np; m++) {
        x[m] = dval[m] / (scale[m] * scale[m]);
        for (int64_t e = beg[m]; e < beg[m + 1]; e++) x[idx[e]] = cval[e] / (scale[idx[e]] * scale[m]);
        spchol_addcolumn(rec->chol, m, x);
        x[m] = 0.0;
        for (int64_t e = beg[m]; e < beg[m + 1]; e++) x[idx[e]] = 0.0;
      }
      spchol_setdparam(rec->chol, 0, tol);
      spchol_setdparam(rec->chol, 2, rel);
      modcount = 0;
      sf = spchol_factor(rec->chol, &modcount, mod);
    }
    spchol_setdparam(rec->chol, 2, 0.0);
    if (sf == SPCHOL_NOTPOSDEF) goto done;
    if (sf == 1) {
      st = lrxres_report_err_space(__FILE__, __LINE__, task);
      goto done;
    }
    SYSENV_ASSERT(sys, sf == 0);
    *psd = 1;
    // What was added to each diagonal entry of Q: the regularization and
    // the raise of a pivot within the band.
    for (int32_t m = 0; m < np && (modcount > 0 || rel > 0.0); m++)
      *perturbation = std::fmax(*perturbation, mod[m] * scale[m] * scale[m] + std::fmax(rel * dval[m], 0.0));

    // F = S L, column by column in factor order; a perturbed column stays empty.
    int32_t npan = 0, *pw = nullptr, *prows = nullptr, *sub = nullptr;
    int64_t *subbeg = nullptr, *valbeg = nullptr;
    double *lval = nullptr;
    spchol_getstructure(rec->chol, nullptr, &npan, &pw, &prows, nullptr, &subbeg, &sub, &valbeg, &lval);
    int64_t stored = 0;
    int32_t col = 0;
    rec->colstart[0] = 0;
    for (int32_t k = 0; k < npan; k++) {
      const int32_t w = pw[k], r = prows[k];
      const int32_t *s = sub + subbeg[k];
      const double *v = lval + valbeg[k];
      for (int32_t j = 0; j < w; j++, col++) {
        const int32_t m = s[0] + j;
        rec->colvar[col] = posvar[perm[m]];
        if (mod[m] <= 0.0)
          for (int32_t p = j; p < r; p++) {
            const double f = v[(int64_t)p * w + j] * scale[s[p]];
            if (std::fabs(f) > droptol) {
              rec->rowidx[stored] = posvar[perm[s[p]]];
              rec->values[stored++] = f;
            }
          }
        rec->colstart[col + 1] = stored;
      }
    }
    SYSENV_ASSERT(sys, col == np);
    rec->columns = np;
  }
done:
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&pos));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&posvar));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&dval));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&len));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&beg));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&idx));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&len2));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&beg2));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&idx2));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&perm));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&iperm));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&part));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&iw));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&lw));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&scale));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&mod));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&x));
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&cval));
  return st;
}
