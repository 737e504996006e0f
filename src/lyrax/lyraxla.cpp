// Dense linear algebra for callers: the kernels of an environment's math
// environment behind argument checks. These functions need no task; they
// return their response codes without a report.
#include "lyrax.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxrec.h"
#include "math/mathenv.h"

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

}  // extern "C"
