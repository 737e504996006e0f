// Dense linear algebra and sparse Cholesky for callers: the kernels of an
// environment's math environment and its sparse Cholesky object behind
// argument checks. These functions need no task; they return their response
// codes without a report.
#include <cmath>
#include <cstdint>

#include "lyrax.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsys.h"
#include "math/mathenv.h"
#include "math/spchol.h"
#include "order/symord.h"

namespace {

inline int32_t atleastone(int32_t v) { return v > 1 ? v : 1; }

// Entries of an a-by-b operand; a negative dimension is refused later.
inline int64_t entries(int32_t a, int32_t b) { return a > 0 && b > 0 ? (int64_t)a * b : 0; }

// Only 0 and 1 are valid transposition and triangle arguments.
inline bool badflag(LRXint32t v) { return v != 0 && v != 1; }
inline int32_t transcode(LRXint32t t) { return t == LRX_TRANSPOSE_YES ? MATHENV_TRANS : MATHENV_NOTRANS; }
inline int32_t uplocode(LRXint32t u) { return u == LRX_UPLO_UP ? MATHENV_UPPER : MATHENV_LOWER; }

// Kernel status word to response code.
LRXrescodee statustores(int32_t status) {
  switch (status) {
    case MATHENV_ST_OK:
      return LRX_RES_OK;
    case MATHENV_ST_SPACE:
      return LRX_RES_ERR_SPACE;
    case MATHENV_ST_NOTPOSDEF:
      return LRX_RES_ERR_LAU_NOT_POSITIVE_DEFINITE;
    default:
      return LRX_RES_ERR_LAU_UNKNOWN;
  }
}

// The eigen decomposition of both eigenvalue functions; vectors says
// whether the eigenvectors replace a.
LRXrescodee eigen(LRXenv_t env, LRXint32t uplo, LRXint32t n, LRXrealt *a, LRXrealt *w, bool vectors) {
  LRXrescodee r = lyraxdef_checkenv(env, {LYRAXDEF_ARRAY(a, entries(n, n)), LYRAXDEF_ARRAY(w, n)});
  if (r) return r;
  if (badflag(uplo)) return LRX_RES_ERR_LAU_ARG_UPLO;
  if (n <= 0) return LRX_RES_OK;
  const mathenv *T = env->math;
  int32_t status;
  T->statusinit(T, 1, &status);
  double *work = T->callocdbl(T, __FILE__, __LINE__, (int64_t)n * n);
  if (!work) return LRX_RES_ERR_SPACE;
  T->dsyevd(T, uplocode(uplo), a, work, w, n, &status);
  if (vectors && T->statusget(T, &status) == 0)
    T->dgecopy(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, n, n, work, n, a, n);
  T->freedbl(T, __FILE__, __LINE__, &work);
  return statustores(T->statusget(T, &status));
}

// Status of the sparse Cholesky object to response code.
LRXrescodee spcholtores(int32_t status) {
  switch (status) {
    case 0:
      return LRX_RES_OK;
    case 1:
      return LRX_RES_ERR_SPACE;
    case 3:
      return LRX_RES_ERR_FACTOR;
    default:
      return LRX_RES_ERR_UNKNOWN;
  }
}

// Everything the sparse Cholesky entry allocates besides its outputs; freed
// on every path.
struct cholwork {
  LRXenv_t env;
  spchol *S = nullptr;
  int32_t *width = nullptr, *rows = nullptr, *run = nullptr;  // the panel partition
  int32_t *iw = nullptr;                                       // analysis work, then permutation work
  int64_t *lw = nullptr;
  int32_t *len = nullptr;
  int64_t *beg = nullptr;
  int32_t *idx = nullptr;
  explicit cholwork(LRXenv_t e) : env(e) {}
  void freesymbolic() {
    sysenv *sys = env->sys;
    SYSENV_FREE(sys, iw);
    SYSENV_FREE(sys, lw);
    SYSENV_FREE(sys, len);
    SYSENV_FREE(sys, beg);
    SYSENV_FREE(sys, idx);
  }
  ~cholwork() {
    freesymbolic();
    spchol_destroy(&S);
    SYSENV_FREE(env->sys, width);
    SYSENV_FREE(env->sys, rows);
    SYSENV_FREE(env->sys, run);
  }
};

// The strictly lower pattern of A: a column whose first subscript is its own
// index loses that entry.
void strictlower(LRXint32t n, const LRXint32t *anzc, const LRXint64t *aptrc, const LRXint32t *asubc, int32_t *len,
                 int64_t *beg, int32_t *idx) {
  int64_t pos = 0;
  for (int32_t j = 0; j < n; j++) {
    int64_t e = aptrc[j], end = aptrc[j] + anzc[j];
    if (anzc[j] > 0 && asubc[e] == j) e++;
    beg[j] = pos;
    len[j] = (int32_t)(end - e);
    for (; e < end; e++) idx[pos++] = asubc[e];
  }
}

// Symbolic phase, loading, factorization and extraction of L (the outputs
// perm, diag, lnzc and lptrc exist already).
LRXrescodee sparsecholesky(LRXenv_t env, int32_t numthreads, LRXint32t ordermethod, LRXrealt tolsingular,
                           LRXint32t n, const LRXint32t *anzc, const LRXint64t *aptrc, const LRXint32t *asubc,
                           const LRXrealt *avalc, int64_t m, LRXint32t *perm, LRXrealt *diag, LRXint32t *lnzc,
                           LRXint64t *lptrc, LRXint64t *lensubnval, LRXint32t **lsubc, LRXrealt **lvalc) {
  sysenv *sys = env->sys;
  const mathenv *T = env->math;
  cholwork w(env);
  int64_t s = m + n;
  w.width = SYSENV_ALLOC(sys, int32_t, n);
  w.rows = SYSENV_ALLOC(sys, int32_t, n);
  w.run = SYSENV_ALLOC(sys, int32_t, n);
  if (!w.width || !w.rows || !w.run) return LRX_RES_ERR_SPACE;
  int64_t g = s + 3 * (int64_t)n + (s > 22 * (int64_t)n ? s : 22 * (int64_t)n);
  w.iw = SYSENV_ALLOC(sys, int32_t, g);
  w.lw = SYSENV_ALLOC(sys, int64_t, 2 * (int64_t)n);
  w.len = SYSENV_ALLOC(sys, int32_t, n);
  w.beg = SYSENV_ALLOC(sys, int64_t, n);
  w.idx = SYSENV_ALLOC(sys, int32_t, s);
  if (!w.iw || !w.lw || !w.len || !w.beg || !w.idx) return LRX_RES_ERR_SPACE;
  int32_t status = 0;
  w.S = spchol_create(sys, env->buf, env->math, numthreads, n, 0, &status);
  if (status) return spcholtores(status);
  spchol *S = w.S;
  // A NaN tolerance fails the comparison and gives the floor.
  const double floor = 2.220446049250313e-16;
  spchol_setdparam(S, 0, tolsingular > floor ? tolsingular : floor);

  strictlower(n, anzc, aptrc, asubc, w.len, w.beg, w.idx);
  int32_t np = 0;
  // Without an ordering the natural order is kept exactly: L is the factor of
  // A itself.
  status = spchol_analyze(S, ordermethod ? 2 : -1, 0, n, nullptr, w.len, w.beg, w.idx, perm, &np, w.width, w.rows,
                          w.run, 0, g, w.iw, w.lw);
  if (status) return spcholtores(status);
  // The strictly lower triangle of P A P' by columns, subscripts increasing:
  // the permuted upper triangle, transposed.
  strictlower(n, anzc, aptrc, asubc, w.len, w.beg, w.idx);
  int32_t *inv = w.iw, *plen = w.iw + n, *pidx = w.iw + 2 * (int64_t)n;
  for (int32_t i = 0; i < n; i++) inv[perm[i]] = i;
  symord_permute(sys, n, w.len, w.beg, w.idx, inv, plen, w.lw, pidx);
  symord_transpose(sys, n, n, plen, w.lw, pidx, w.len, w.beg, w.idx);
  status = spchol_setup(S, n, w.len, w.beg, w.idx, np, w.width, w.rows, w.run);
  if (status) return spcholtores(status);
  w.freesymbolic();

  // P A P' as its upper triangle by columns: entry (i, j) of A goes to column
  // max(inv[i], inv[j]), row min(inv[i], inv[j]).
  {
    int32_t *ip = SYSENV_CALLOC(sys, int32_t, n), *cnt = SYSENV_ALLOC(sys, int32_t, n);
    int32_t *ridx = SYSENV_ALLOC(sys, int32_t, s);
    double *rval = T->allocdbl(T, __FILE__, __LINE__, s);
    int64_t *rbeg = SYSENV_ALLOC(sys, int64_t, n);
    if (ip && cnt && ridx && rval && rbeg) {
      for (int32_t i = 0; i < n; i++) ip[perm[i]] = i;
      for (int32_t j = 0; j < n; j++) cnt[j] = 0;
      for (int32_t j = 0; j < n; j++)
        for (int64_t e = aptrc[j]; e < aptrc[j] + anzc[j]; e++) {
          int32_t a = ip[asubc[e]], b = ip[j];
          cnt[a > b ? a : b]++;
        }
      int64_t t = 0;
      for (int32_t j = 0; j < n; j++) {
        rbeg[j] = t;
        t += cnt[j];
        cnt[j] = 0;
      }
      lyraxsys_envassert(env, __FILE__, __LINE__, t <= s);
      for (int32_t j = 0; j < n; j++)
        for (int64_t e = aptrc[j]; e < aptrc[j] + anzc[j]; e++) {
          int32_t a = ip[asubc[e]], b = ip[j];
          int32_t col = a > b ? a : b;
          int64_t q = rbeg[col] + cnt[col]++;
          ridx[q] = a < b ? a : b;
          rval[q] = avalc[e];
        }
      status = spchol_loadmatrix(S, 0, cnt, rbeg, ridx, rval);
    } else {
      status = 1;
    }
    SYSENV_FREE(sys, ip);
    SYSENV_FREE(sys, cnt);
    SYSENV_FREE(sys, ridx);
    T->freedbl(T, __FILE__, __LINE__, &rval);
    SYSENV_FREE(sys, rbeg);
    if (status) return spcholtores(status);
  }
  int32_t modified = 0;
  status = spchol_factor(S, &modified, diag);
  if (status) return spcholtores(status);

  // L by columns, diagonal first, from the panels: column f + c of a panel
  // with first column f, width wd and height h holds h - c entries.
  int32_t npanels, *pw, *ph;
  int32_t *sub;
  int64_t *subbeg, *valbeg;
  double *val;
  spchol_getstructure(S, nullptr, &npanels, &pw, &ph, nullptr, &subbeg, &sub, &valbeg, &val);
  int64_t total = 0;
  for (int32_t k = 0; k < npanels; k++) {
    int32_t f = sub[subbeg[k]];
    for (int32_t c = 0; c < pw[k]; c++) {
      lnzc[f + c] = 0;
      lptrc[f + c] = total;
      total += ph[k] - c;
    }
  }
  *lensubnval = total;
  *lsubc = static_cast<LRXint32t *>(LRX_callocdbgenv(env, (size_t)total, sizeof(LRXint32t), __FILE__, __LINE__));
  *lvalc = static_cast<LRXrealt *>(LRX_callocdbgenv(env, (size_t)total, sizeof(LRXrealt), __FILE__, __LINE__));
  if (total > 0 && (!*lsubc || !*lvalc)) return LRX_RES_ERR_SPACE;
  for (int32_t k = 0; k < npanels; k++) {
    int32_t f = sub[subbeg[k]], wd = pw[k];
    const int32_t *rl = sub + subbeg[k];
    const double *block = val + valbeg[k];
    for (int32_t r = 0; r < ph[k]; r++)
      for (int32_t c = 0; c <= r && c < wd; c++) {
        int64_t q = lptrc[f + c] + lnzc[f + c]++;
        lyraxsys_envassert(env, __FILE__, __LINE__, q < total);
        (*lsubc)[q] = rl[r];
        (*lvalc)[q] = block[(int64_t)r * wd + c];
      }
  }
  return LRX_RES_OK;
}

}  // namespace

extern "C" {

LRXrescodee LRX_axpy(LRXenv_t env, LRXint32t n, LRXrealt alpha, const LRXrealt *x, LRXrealt *y) {
  LRXrescodee r = lyraxdef_checkenv(env, {LYRAXDEF_ARRAY(x, n), LYRAXDEF_ARRAY(y, n)});
  if (r) return r;
  if (n > 0) env->math->daxpy(n, x, 1, y, 1, alpha);
  return LRX_RES_OK;
}

LRXrescodee LRX_dot(LRXenv_t env, LRXint32t n, const LRXrealt *x, const LRXrealt *y, LRXrealt *xty) {
  LRXrescodee r = lyraxdef_checkenv(env, {LYRAXDEF_ARRAY(x, n), LYRAXDEF_ARRAY(y, n)});
  if (r) return r;
  double d = n > 0 ? env->math->ddot(n, x, 1, y, 1) : 0.0;
  if (xty) *xty = d;
  return LRX_RES_OK;
}

LRXrescodee LRX_gemv(LRXenv_t env, LRXint32t transa, LRXint32t m, LRXint32t n, LRXrealt alpha, const LRXrealt *a,
                     const LRXrealt *x, LRXrealt beta, LRXrealt *y) {
  const bool t = transa == LRX_TRANSPOSE_YES;
  LRXrescodee r = lyraxdef_checkenv(env, {LYRAXDEF_ARRAY(a, entries(m, n)), LYRAXDEF_ARRAY(x, t ? m : n),
                                          LYRAXDEF_ARRAY(y, t ? n : m)});
  if (r) return r;
  if (badflag(transa)) return LRX_RES_ERR_LAU_ARG_TRANSA;
  if (m < 0) return LRX_RES_ERR_LAU_ARG_M;
  if (n < 0) return LRX_RES_ERR_LAU_ARG_N;
  const mathenv *T = env->math;
  T->dgemv(T, MATHENV_COLMAJOR, transcode(transa), m, n, alpha, a, atleastone(m), x, 1, beta, y, 1);
  return LRX_RES_OK;
}

LRXrescodee LRX_gemm(LRXenv_t env, LRXint32t transa, LRXint32t transb, LRXint32t m, LRXint32t n, LRXint32t k,
                     LRXrealt alpha, const LRXrealt *a, const LRXrealt *b, LRXrealt beta, LRXrealt *c) {
  LRXrescodee r = lyraxdef_checkenv(env, {LYRAXDEF_ARRAY(a, entries(m, k)), LYRAXDEF_ARRAY(b, entries(k, n)),
                                          LYRAXDEF_ARRAY(c, entries(m, n))});
  if (r) return r;
  if (badflag(transa)) return LRX_RES_ERR_LAU_ARG_TRANSA;
  if (badflag(transb)) return LRX_RES_ERR_LAU_ARG_TRANSB;
  if (m < 0) return LRX_RES_ERR_LAU_ARG_M;
  if (n < 0) return LRX_RES_ERR_LAU_ARG_N;
  if (k < 0) return LRX_RES_ERR_LAU_ARG_K;
  const mathenv *T = env->math;
  // The leading dimension of an empty operand is 1, as BLAS requires.
  int32_t lda = atleastone(transa == LRX_TRANSPOSE_YES ? k : m);
  int32_t ldb = atleastone(transb == LRX_TRANSPOSE_YES ? n : k);
  int32_t status;
  T->statusinit(T, 1, &status);
  T->dgemm(T, MATHENV_COLMAJOR, transcode(transa), transcode(transb), m, n, k, alpha, a, lda, b, ldb, beta, c,
           atleastone(m), &status);
  return statustores(T->statusget(T, &status));
}

LRXrescodee LRX_syrk(LRXenv_t env, LRXint32t uplo, LRXint32t trans, LRXint32t n, LRXint32t k, LRXrealt alpha,
                     const LRXrealt *a, LRXrealt beta, LRXrealt *c) {
  LRXrescodee r = lyraxdef_checkenv(env, {LYRAXDEF_ARRAY(a, entries(n, k)), LYRAXDEF_ARRAY(c, entries(n, n))});
  if (r) return r;
  if (badflag(uplo)) return LRX_RES_ERR_LAU_ARG_UPLO;
  if (badflag(trans)) return LRX_RES_ERR_LAU_ARG_TRANS;
  if (n < 0) return LRX_RES_ERR_LAU_ARG_N;
  if (k < 0) return LRX_RES_ERR_LAU_ARG_K;
  const mathenv *T = env->math;
  int32_t lda = atleastone(trans == LRX_TRANSPOSE_YES ? k : n);
  int32_t status;
  T->statusinit(T, 1, &status);
  T->dsyrk(T, MATHENV_COLMAJOR, uplocode(uplo), transcode(trans), n, k, alpha, a, lda, beta, c, atleastone(n),
           &status);
  return statustores(T->statusget(T, &status));
}

LRXrescodee LRX_potrf(LRXenv_t env, LRXint32t uplo, LRXint32t n, LRXrealt *a) {
  if (badflag(uplo)) return LRX_RES_ERR_LAU_ARG_UPLO;
  LRXrescodee r = lyraxdef_checkenv(env, {LYRAXDEF_ARRAY(a, entries(n, n))});
  if (r) return r;
  if (n <= 0) return LRX_RES_OK;
  const mathenv *T = env->math;
  int32_t status;
  T->statusinit(T, 1, &status);
  T->potrf(T, uplocode(uplo), n, a, n, &status);
  return statustores(T->statusget(T, &status));
}

LRXrescodee LRX_syevd(LRXenv_t env, LRXint32t uplo, LRXint32t n, LRXrealt *a, LRXrealt *w) {
  return eigen(env, uplo, n, a, w, true);
}

LRXrescodee LRX_syeig(LRXenv_t env, LRXint32t uplo, LRXint32t n, const LRXrealt *a, LRXrealt *w) {
  return eigen(env, uplo, n, const_cast<LRXrealt *>(a), w, false);
}

LRXrescodee LRX_computesparsecholesky(LRXenv_t env, LRXint32t multithread, LRXint32t ordermethod,
                                      LRXrealt tolsingular, LRXint32t n, const LRXint32t *anzc,
                                      const LRXint64t *aptrc, const LRXint32t *asubc, const LRXrealt *avalc,
                                      LRXint32t **perm, LRXrealt **diag, LRXint32t **lnzc, LRXint64t **lptrc,
                                      LRXint64t *lensubnval, LRXint32t **lsubc, LRXrealt **lvalc) {
  LRXrescodee r = lyraxdef_checkenv(env);
  if (r) return r;
  if (n <= 0) return LRX_RES_OK;
  // Every failure from here on leaves each output the caller can reach null
  // (and the length 0), so that a caller who frees them after a failure frees
  // nothing; the arrays made here are freed first.
  bool made = false;
  auto fail = [&](LRXrescodee code) {
    for (void **q : {(void **)perm, (void **)diag, (void **)lnzc, (void **)lptrc, (void **)lsubc, (void **)lvalc})
      if (q) {
        if (made) LRX_freeenv(env, *q);
        *q = nullptr;
      }
    if (lensubnval) *lensubnval = 0;
    return code;
  };
  r = lyraxdef_checkenv(env, {LYRAXDEF_ARRAY(anzc, n), LYRAXDEF_ARRAY(aptrc, n), LYRAXDEF_ARRAY(perm, 1),
                              LYRAXDEF_ARRAY(diag, 1), LYRAXDEF_ARRAY(lnzc, 1), LYRAXDEF_ARRAY(lptrc, 1),
                              LYRAXDEF_ARRAY(lensubnval, 1), LYRAXDEF_ARRAY(lsubc, 1), LYRAXDEF_ARRAY(lvalc, 1)});
  if (r) return fail(r);
  int32_t numthreads = multithread ? 0 : 1;
  r = lyraxsys_setupthreads(env, nullptr, &numthreads, 1, 0);
  if (r) return fail(r);
  made = true;
  *perm = static_cast<LRXint32t *>(LRX_callocdbgenv(env, (size_t)n, sizeof(LRXint32t), __FILE__, __LINE__));
  *diag = static_cast<LRXrealt *>(LRX_callocdbgenv(env, (size_t)n, sizeof(LRXrealt), __FILE__, __LINE__));
  *lnzc = static_cast<LRXint32t *>(LRX_callocdbgenv(env, (size_t)n, sizeof(LRXint32t), __FILE__, __LINE__));
  *lptrc = static_cast<LRXint64t *>(LRX_callocdbgenv(env, (size_t)n, sizeof(LRXint64t), __FILE__, __LINE__));
  *lensubnval = 0;
  *lsubc = nullptr;
  *lvalc = nullptr;
  if (!*perm || !*diag || !*lnzc || !*lptrc) {
    r = LRX_RES_ERR_SPACE;
  } else {
    // Counts and starts first: a negative count or start, or one whose end
    // overflows, is an invalid matrix before any subscript is read.
    int64_t total = 0, m = 0;
    for (int32_t j = 0; j < n && !r; j++) {
      if (anzc[j] < 0 || aptrc[j] < 0 || aptrc[j] > INT64_MAX - anzc[j]) r = LRX_RES_ERR_LAU_INVALID_SPARSE_SYMMETRIC_MATRIX;
      total += anzc[j] > 0 ? anzc[j] : 0;
    }
    if (!r) r = lyraxdef_checkenv(env, {LYRAXDEF_ARRAY(asubc, total), LYRAXDEF_ARRAY(avalc, total)});
    for (int32_t j = 0; j < n && !r; j++) {
      if (anzc[j] == 0) continue;
      const LRXint32t *sj = asubc + aptrc[j];
      bool ok = sj[0] >= j && sj[anzc[j] - 1] < n;
      for (int32_t e = 1; e < anzc[j] && ok; e++) ok = sj[e] > sj[e - 1];
      if (!ok) r = LRX_RES_ERR_LAU_INVALID_SPARSE_SYMMETRIC_MATRIX;
      m += anzc[j] - (sj[0] == j ? 1 : 0);
    }
    if (!r)
      r = sparsecholesky(env, numthreads, ordermethod, tolsingular, n, anzc, aptrc, asubc, avalc, m, *perm, *diag,
                         *lnzc, *lptrc, lensubnval, lsubc, lvalc);
  }
  return r ? fail(r) : r;
}

LRXrescodee LRX_sparsetriangularsolvedense(LRXenv_t env, LRXint32t transposed, LRXint32t n, const LRXint32t *lnzc,
                                           const LRXint64t *lptrc, LRXint64t lensubnval, const LRXint32t *lsubc,
                                           const LRXrealt *lvalc, LRXrealt *b) {
  LRXrescodee r = lyraxdef_checkenv(env);
  if (r) return r;
  if (n <= 0) return LRX_RES_OK;
  r = lyraxdef_checkenv(env, {LYRAXDEF_ARRAY(lnzc, n), LYRAXDEF_ARRAY(lptrc, n), LYRAXDEF_ARRAY(lsubc, n),
                              LYRAXDEF_ARRAY(lvalc, n), LYRAXDEF_ARRAY(b, n)});
  if (r) return r;
  if (lensubnval < 0) return LRX_RES_ERR_LAU_INVALID_LOWER_TRIANGULAR_MATRIX;
  // Every column lies inside the lensubnval entries of lsubc and lvalc, starts
  // with its diagonal, nonzero, and continues with rows increasing below n: a
  // column past the arrays would be read outside them, a zero pivot would
  // divide by zero and a subscript n or more would write outside b.
  for (int32_t j = 0; j < n; j++) {
    if (lnzc[j] < 1 || lptrc[j] < 0 || lptrc[j] > lensubnval - lnzc[j])
      return LRX_RES_ERR_LAU_INVALID_LOWER_TRIANGULAR_MATRIX;
    const LRXint32t *sj = lsubc + lptrc[j];
    if (sj[0] != j || sj[lnzc[j] - 1] >= n || lvalc[lptrc[j]] == 0.0)
      return LRX_RES_ERR_LAU_INVALID_LOWER_TRIANGULAR_MATRIX;
    for (int32_t e = 1; e < lnzc[j]; e++)
      if (sj[e] <= sj[e - 1]) return LRX_RES_ERR_LAU_INVALID_LOWER_TRIANGULAR_MATRIX;
  }
  const mathenv *T = env->math;
  if (transposed == 1) {
    for (int32_t j = n - 1; j >= 0; j--) {
      int64_t p = lptrc[j];
      b[j] = (b[j] - T->ddoti(lnzc[j] - 1, lvalc + p + 1, lsubc + p + 1, b)) / lvalc[p];
    }
  } else {
    for (int32_t j = 0; j < n; j++) {
      int64_t p = lptrc[j];
      b[j] /= lvalc[p];
      T->daxpyi(lnzc[j] - 1, lvalc + p + 1, lsubc + p + 1, b, -b[j]);
    }
  }
  return LRX_RES_OK;
}

}  // extern "C"
