// Products with A and A' over the product tasks of the interior-point
// factorization object.
#include "homo/ipfacprod.h"

#include "cpub/bufenv.h"
#include "cpub/parallel.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "homo/ipfac.h"
#include "math/mathenv.h"

namespace {

constexpr int32_t kTimerAx = 146;
constexpr int32_t kTimerAty = 147;

// y[i] <- (vector i . x) alpha + y[i] for the vectors [b, e), y first scaled by beta.
void dotrange(const mathenv *T, const int64_t *beg, const int64_t *end, const int32_t *sub, const double *val,
              int32_t b, int32_t e, double alpha, const double *x, double beta, double *y) {
  if (e <= b) return;
  T->dscal(e - b, y + b, 1, beta);
  for (int32_t i = b; i < e; i++) {
    double s = 0.0;
    for (int64_t p = beg[i]; p < end[i]; p++) s += val[p] * x[sub[p]];
    y[i] = s * alpha + y[i];
  }
}

// K vectors in one pass over the rows [b, e): input j at column c is
// x[c * cs + j * vs] (interleaved: cs = K, vs = 1; in place: cs = 1, vs = ldx).
template <int K>
void multirows(const ipfac_axblock *B, int32_t b, int32_t e, int64_t cs, int64_t vs) {
  if (e <= b) return;
  for (int j = 0; j < K; j++) B->math->dscal(e - b, B->y + (int64_t)j * B->ldy + b, 1, B->beta);
  for (int32_t i = b; i < e; i++) {
    double s[K] = {};
    for (int64_t p = B->beg[i]; p < B->end[i]; p++) {
      const double v = B->val[p], *xc = B->x + B->sub[p] * cs;
      for (int j = 0; j < K; j++) s[j] += v * xc[j * vs];
    }
    for (int j = 0; j < K; j++) {
      double *yi = B->y + (int64_t)j * B->ldy + i;
      *yi += s[j] * B->alpha;
    }
  }
}

// k vectors, one after the other, over the rows [b, e).
void axrange(const ipfac_axblock *B, int32_t b, int32_t e) {
  for (int32_t j = 0; j < B->k; j++)
    dotrange(B->math, B->beg, B->end, B->sub, B->val, b, e, B->alpha, B->x + (int64_t)j * B->ldx, B->beta,
             B->y + (int64_t)j * B->ldy);
}

const ipfac_axblock *axblock(void *data) { return static_cast<const ipfac_axblock *>(data); }

// y_j <- y_j beta + w_j with w (m x K, interleaved) = alpha A x over the
// column-wise copy, each entry scattered in column order. beta = 0 takes w
// alone, whatever y held.
template <int K>
void scattercols(const mathenv *T, const spmat *A, int32_t m, const double *x, int32_t ldx, double alpha, double beta,
                 double *y, int32_t ldy, double *w) {
  T->dzero((int64_t)K * m, w, 1);
  for (int32_t c = 0; c < A->nvec; c++) {
    double a[K];
    for (int j = 0; j < K; j++) a[j] = alpha * x[(int64_t)j * ldx + c];
    for (int64_t p = A->beg[c]; p < A->end[c]; p++) {
      double *wr = w + (int64_t)K * A->sub[p];
      for (int j = 0; j < K; j++) wr[j] += a[j] * A->val[p];
    }
  }
  for (int j = 0; j < K; j++) {
    double *yj = y + (int64_t)j * ldy;
    if (beta == 0.0)
      for (int32_t i = 0; i < m; i++) yj[i] = w[(int64_t)K * i + j];
    else
      for (int32_t i = 0; i < m; i++) yj[i] = yj[i] * beta + w[(int64_t)K * i + j];
  }
}

// The scatter form for one vector: y <- beta y, then y[r] += v (alpha x[c]).
void scattercol(const mathenv *T, const spmat *A, int32_t m, const double *x, double alpha, double beta, double *y) {
  T->dscal(m, y, 1, beta);
  for (int32_t c = 0; c < A->nvec; c++) {
    double a = alpha * x[c];
    for (int64_t p = A->beg[c]; p < A->end[c]; p++) y[A->sub[p]] += A->val[p] * a;
  }
}

// Copies k = 2 or 3 vectors of length n into one array, k values per column.
void interleave(int32_t k, int32_t n, const double *x, int32_t ldx, double *out) {
  for (int32_t c = 0; c < n; c++)
    for (int32_t j = 0; j < k; j++) out[(int64_t)k * c + j] = x[(int64_t)j * ldx + c];
}

// The parallel branch of ipfac_ax: the row tasks over the row-wise copy.
int32_t axparallel(ipfac *F, const spmat *arow, int32_t k, const double *x, int32_t ldx, double alpha, double beta,
                   double *y, int32_t ldy) {
  ipfac_axblock B{F->math, F->rowparts, arow->beg, arow->end, arow->sub, arow->val, k, alpha, x, ldx, beta, y, ldy};
  if (k != 2 && k != 3) {
    parallel_forint(1, 0, F->numparts, 1, ipfac_axtask, &B);
    return 0;
  }
  double *inter = static_cast<double *>(BUFENV_ALLOC(F->buf, sizeof(double) * (uint64_t)k * (uint64_t)F->numcol));
  if (inter == nullptr) return 1;
  interleave(k, F->numcol, x, ldx, inter);
  B.x = inter;
  B.ldx = k;
  parallel_forint(1, 0, F->numparts, 1, k == 2 ? ipfac_axtask2i : ipfac_axtask3i, &B);
  BUFENV_FREE(F->buf, &inter);
  return 0;
}

// The serial branch of ipfac_ax: scatter over the column-wise copy when it
// is given, else dot products over the row-wise copy.
int32_t axserial(ipfac *F, const spmat *acol, const spmat *arow, int32_t k, const double *x, int32_t ldx, double alpha,
                 double beta, double *y, int32_t ldy) {
  const mathenv *T = F->math;
  int32_t m = F->numrow;
  if (acol == nullptr) {
    ipfac_axblock B{T, nullptr, arow->beg, arow->end, arow->sub, arow->val, k, alpha, x, ldx, beta, y, ldy};
    if (k == 2)
      multirows<2>(&B, 0, m, 1, ldx);
    else
      axrange(&B, 0, m);
    return 0;
  }
  if (k == 2 || k == 3) {
    double *w = static_cast<double *>(BUFENV_ALLOC(F->buf, sizeof(double) * (uint64_t)k * (uint64_t)m));
    if (w == nullptr) return 1;
    if (k == 2)
      scattercols<2>(T, acol, m, x, ldx, alpha, beta, y, ldy, w);
    else
      scattercols<3>(T, acol, m, x, ldx, alpha, beta, y, ldy, w);
    BUFENV_FREE(F->buf, &w);
    return 0;
  }
  for (int32_t j = 0; j < k; j++) scattercol(T, acol, m, x + (int64_t)j * ldx, alpha, beta, y + (int64_t)j * ldy);
  return 0;
}

}  // namespace

void ipfac_dottask(int32_t t, void *data) {
  const ipfac_dotblock *B = static_cast<const ipfac_dotblock *>(data);
  dotrange(B->math, B->beg, B->end, B->sub, B->val, B->bound[t], B->bound[t + 1], B->alpha, B->x, B->beta, B->y);
}

void ipfac_axtask(int32_t t, void *data) {
  const ipfac_axblock *B = axblock(data);
  axrange(B, B->bound[t], B->bound[t + 1]);
}

void ipfac_axtask2i(int32_t t, void *data) {
  const ipfac_axblock *B = axblock(data);
  multirows<2>(B, B->bound[t], B->bound[t + 1], 2, 1);
}

void ipfac_axtask3i(int32_t t, void *data) {
  const ipfac_axblock *B = axblock(data);
  multirows<3>(B, B->bound[t], B->bound[t + 1], 3, 1);
}

void ipfac_axtask2(int32_t t, void *data) {
  const ipfac_axblock *B = axblock(data);
  multirows<2>(B, B->bound[t], B->bound[t + 1], 1, B->ldx);
}

void ipfac_axtask3(int32_t t, void *data) {
  const ipfac_axblock *B = axblock(data);
  multirows<3>(B, B->bound[t], B->bound[t + 1], 1, B->ldx);
}

int32_t ipfac_ax(ipfac *F, spmat *acol, spmat *arow, int32_t k, const double *x, int32_t ldx, double alpha, double beta,
                 double *y, int32_t ldy) {
  double start = 0.0;
  ipfac_timerstart(F, &start);
  int32_t status = 0;
  if (k >= 1) {
    if (F->numtasks > 1)
      status = axparallel(F, arow, k, x, ldx, alpha, beta, y, ldy);
    else
      status = axserial(F, acol, arow, k, x, ldx, alpha, beta, y, ldy);
  }
  F->tinfcount[kTimerAx] += k > 0 ? k : 0;
  ipfac_timerstop(F, &F->tinf[kTimerAx], nullptr, &start);
  return status;
}

int32_t ipfac_aty(ipfac *F, spmat *acol, int32_t k, const double *x, int32_t ldx, double *y, int32_t ldy, double alpha,
                  double beta) {
  double start = 0.0;
  ipfac_timerstart(F, &start);
  for (int32_t j = 0; j < k; j++) {
    ipfac_dotblock B{F->math, F->colparts,          acol->beg, acol->end,           acol->sub, acol->val,
                     alpha,   x + (int64_t)j * ldx, beta,      y + (int64_t)j * ldy};
    parallel_forint(F->numtasks > 1, 0, F->numparts, 1, ipfac_dottask, &B);
  }
  F->tinfcount[kTimerAty] += k > 0 ? k : 0;
  ipfac_timerstop(F, &F->tinf[kTimerAty], nullptr, &start);
  return 0;
}

void ipfac_axlist(ipfac *F, spmat *arow, int32_t k, const double *const *x, double *const *y, double alpha,
                  double beta) {
  double start = 0.0;
  ipfac_timerstart(F, &start);
  for (int32_t j = 0; j < k; j++) {
    ipfac_dotblock B{F->math, F->rowparts, arow->beg, arow->end, arow->sub, arow->val, alpha, x[j], beta, y[j]};
    parallel_forint(F->numtasks > 1, 0, F->numparts, 1, ipfac_dottask, &B);
  }
  F->tinfcount[kTimerAx] += 1;
  ipfac_timerstop(F, &F->tinf[kTimerAx], nullptr, &start);
}
