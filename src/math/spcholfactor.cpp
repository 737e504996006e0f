// Numeric factorization of the sparse Cholesky object: the driver that runs
// the task groups, the regularized pivot rule and the dense kernels that
// factor the diagonal part of a panel, and the recursive parallel
// factorization of one block of panels.
#include <algorithm>
#include <cmath>

#include "cpub/ivector.h"
#include "cpub/parallel.h"
#include "cpub/util.h"
#include "math/mathenvcpu.h"
#include "math/spchol.h"

static const char kmodule[] = "src/math/spchol";
#define FASSERT(sys, cond) sysenv_assert((sys), kmodule, __LINE__, (cond) ? 1 : 0)

static inline double *panelval(const spchol *S, int32_t p) { return S->val + S->valbeg[p]; }
// The diagonal save row of panel p: the row after its rows and extra rows.
static inline double *saverow(const spchol *S, int32_t p) {
  return panelval(S, p) + (int64_t)(S->panelrows[p] + S->nc) * S->panelwidth[p];
}

// ---------------------------------------------------------------------------
// Pivot rule.

int32_t spchol_pivotrule1(const spchol *S, double s, double d, double *p, double *e) {
  double t = S->dparam[0], floor = S->dparam[1], rel = S->dparam[2];
  double c = (s + d) + util_maxreal(rel * d, floor);
  double h = util_minreal(util_maxreal(1.0, std::fabs(d)) * t, 1.0);
  if (c >= h) {
    *p = std::sqrt(c);
    *e = 0.0;
    return SPCHOL_OK;
  }
  if (c >= -h) {
    if (d != 0.0) {  // a NaN d counts as nonzero
      *p = std::sqrt(h);
      *e = h - c;
    } else {
      *p = 1e-4;
      *e = 1e-8 - c;
    }
    return SPCHOL_OK;
  }
  return SPCHOL_NOTPOSDEF;  // c < -h, or NaN
}

int32_t spchol_pivotrule2(double s, double d, double a, double *p, double *e) {
  double c = s + d;
  double g = util_maxreal(util_maxreal(1.0, std::fabs(d)) * 1e-14, 1e-6 * a);
  if (c >= g) {
    *p = std::sqrt(c);
    *e = 0.0;
    return SPCHOL_OK;
  }
  double m = util_maxreal(std::fabs(c), a);
  if (m <= util_maxreal(1.0, d) * 1e-12) {  // a tiny pivot in a tiny column
    *e = util_maxreal(1e4 * a * a, 1.0) - c;
    *p = std::sqrt(c + *e);
    return SPCHOL_OK;
  }
  if (c <= -1e-12 * d) return SPCHOL_NOTPOSDEF;
  *e = g - c;
  *p = std::sqrt(g);
  return SPCHOL_OK;
}

// ---------------------------------------------------------------------------
// Diagonal blocks.

// Base case: left-looking, one column at a time; column i + 1 is brought up
// to date from the finished columns by one matrix-vector product.
static int32_t factorcolumns(spchol *S, int32_t k, double *A, int32_t ld, double *save) {
  mathenv *T = S->T;
  for (int32_t i = 0; i < k; i++) {
    double *diag = A + (int64_t)i * ld + i;
    double p, e;
    if (spchol_pivotrule1(S, *diag, save[i], &p, &e)) return SPCHOL_NOTPOSDEF;
    *diag = p;
    save[i] = e;
    if (i + 1 < k) {
      double *next = A + (int64_t)(i + 1) * ld;
      T->dscal(k - i - 1, next + i, ld, 1.0 / p);
      T->dgemv(T, MATHENV_COLMAJOR, MATHENV_TRANS, i + 1, k - i - 1, -1.0, next, ld, next, 1, 1.0, next + i + 1, ld);
    }
  }
  return SPCHOL_OK;
}

int32_t spchol_factordiagblock(spchol *S, int32_t k, double *A, int32_t ld, double *save, int32_t *status) {
  if (k <= 0) return SPCHOL_OK;
  mathenv *T = S->T;
  int32_t u = T->blockunit;
  if (k <= 2 * u) return factorcolumns(S, k, A, ld, save);
  int32_t q = u * (k / (2 * u));
  int32_t own;
  T->statusinit(T, 0, &own);
  int32_t st = spchol_factordiagblock(S, q, A, ld, save, status);
  if (st) return st;
  double *B = A + (int64_t)q * ld;
  T->dtrsm(T, MATHENV_ROWMAJOR, MATHENV_RIGHT, MATHENV_LOWER, MATHENV_TRANS, MATHENV_NONUNIT, k - q, q, 1.0, A, ld, B,
           ld, &own);
  if (T->statusget(T, &own)) {
    mathenvcpu_statusset(status, own);
    return SPCHOL_KERNEL;
  }
  T->dsyrk(T, MATHENV_ROWMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, k - q, q, -1.0, B, ld, 1.0, B + q, ld, &own);
  if (T->statusget(T, &own)) {
    mathenvcpu_statusset(status, own);
    return SPCHOL_KERNEL;
  }
  return spchol_factordiagblock(S, k - q, B + q, ld, save + q, status);
}

int32_t spchol_factorpanelcols(spchol *S, int32_t first, int32_t end) {
  mathenv *T = S->T;
  int32_t mode = S->iparam[2];
  FASSERT(S->sys, mode == 1 || mode == 2);
  for (int32_t pnl = first; pnl < end; pnl++) {
    int32_t w = S->panelwidth[pnl], R = S->panelrows[pnl];
    double *A = panelval(S, pnl), *save = saverow(S, pnl);
    for (int32_t k = 0; k < w; k++) {
      double *diag = A + (int64_t)k * w + k;
      double p, e;
      int32_t st;
      if (mode == 2) {
        double a = R - k - 1 > 0 ? T->damax(R - k - 1, diag + w, w) : 0.0;
        st = spchol_pivotrule2(*diag, save[k], a, &p, &e);
      } else {
        st = spchol_pivotrule1(S, *diag, save[k], &p, &e);
      }
      if (st) return st;
      *diag = p;
      save[k] = e;
      if (R - k - 1 > 0) T->dscal(R - k - 1, diag + w, w, 1.0 / p);
      if (k + 1 < w) {
        double *next = A + (int64_t)(k + 1) * w;
        T->dgemv(T, MATHENV_COLMAJOR, MATHENV_TRANS, k + 1, R - k - 1, -1.0, next, w, next, 1, 1.0, next + k + 1, w);
      }
    }
  }
  return SPCHOL_OK;
}

// ---------------------------------------------------------------------------
// Parallel factorization of a block by recursive halving over its panels.
// Panel p stores the block rows from prefix(p) on, so block row x of panel p
// is its stored row x - prefix(p).

static inline int32_t bpos(const spchol_blockrec *r, int32_t p) { return r->prefix[p - r->b]; }

// L(rows x .. y-1, columns of t) -= L(rows, columns of s) L(columns of t, columns of s)'
// for every target t in [t0, t1) and source s in [s0, s1).
static void gemmband(const spchol_blockrec *r, int32_t t0, int32_t t1, int32_t x, int32_t y) {
  if (y <= x) return;
  spchol *S = r->S;
  mathenv *T = S->T;
  for (int32_t t = t0; t < t1; t++) {
    int32_t wt = S->panelwidth[t];
    double *C = panelval(S, t) + (int64_t)(x - bpos(r, t)) * wt;
    for (int32_t s = r->s0; s < r->s1; s++) {
      int32_t ws = S->panelwidth[s];
      const double *Vs = panelval(S, s);
      T->dgemm(T, MATHENV_COLMAJOR, MATHENV_TRANS, MATHENV_NOTRANS, wt, y - x, ws, -1.0,
               Vs + (int64_t)(bpos(r, t) - bpos(r, s)) * ws, ws, Vs + (int64_t)(x - bpos(r, s)) * ws, ws, 1.0, C, wt,
               r->status);
    }
  }
}

void spchol_gemmpanelstask(int32_t depth, int32_t first, int32_t end, void *rec) {
  const spchol_blockrec *r = static_cast<const spchol_blockrec *>(rec);
  if (depth >= 1) {
    spchol_blockrec rows = *r;
    rows.t0 = first;
    rows.t1 = end;
    parallel_splitrange(r->x, r->y, 64, depth, spchol_gemmrowstask, &rows);
    return;
  }
  gemmband(r, first, end, r->x, r->y);
}

void spchol_gemmrowstask(int32_t, int32_t first, int32_t end, void *rec) {
  const spchol_blockrec *r = static_cast<const spchol_blockrec *>(rec);
  FASSERT(r->S->sys, r->x <= first && first < end && end <= r->y);
  gemmband(r, r->t0, r->t1, first, end);
}

void spchol_syrkpaneltask(int32_t t, void *rec) {
  const spchol_blockrec *r = static_cast<const spchol_blockrec *>(rec);
  spchol *S = r->S;
  int32_t wt = S->panelwidth[t];
  for (int32_t s = r->s0; s < r->s1; s++) {
    int32_t ws = S->panelwidth[s];
    S->T->psyrkdriver(S->T, r->tw, MATHENV_ROWMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, bpos(r, r->e) - bpos(r, t), ws,
                      wt, -1.0, panelval(S, s) + (int64_t)(bpos(r, t) - bpos(r, s)) * ws, ws, 1.0, panelval(S, t), wt,
                      r->status);
  }
}

void spchol_trsmpanelrange(spchol *S, int32_t W, int32_t b, int32_t s, int32_t e, const int32_t *prefix,
                           int32_t r0, int32_t r1, int32_t *status) {
  if (s >= e || r1 <= r0) return;
  if (e == s + 1) {
    int32_t w = S->panelwidth[s];
    double *V = panelval(S, s);
    S->T->ptrsm(S->T, W, MATHENV_COLMAJOR, MATHENV_LEFT, MATHENV_UPPER, MATHENV_TRANS, MATHENV_NONUNIT, w, r1 - r0,
                1.0, V, w, V + (int64_t)(r0 - prefix[s - b]) * w, w, status);
    return;
  }
  int32_t g = s + (e - s) / 2;
  spchol_trsmpanelrange(S, W, b, s, g, prefix, r0, r1, status);
  spchol_blockrec rec{S, W, b, prefix, s, g, g, e, r0, r1, 1, e, status};
  parallel_splitrange(g, e, 1, ivector_ceillog2(W), spchol_gemmpanelstask, &rec);
  spchol_trsmpanelrange(S, W, b, g, e, prefix, r0, r1, status);
}

int32_t spchol_factorpanelrange(spchol *S, int32_t W, int32_t b, int32_t s, int32_t e, const int32_t *prefix,
                                int32_t r, int32_t *status) {
  mathenv *T = S->T;
  auto P = [&](int32_t p) { return prefix[p - b]; };
  int32_t st = SPCHOL_OK;
  if (e == s + 1) {
    int32_t w = S->panelwidth[s];
    st = spchol_factordiagblock(S, w, panelval(S, s), w, saverow(S, s), status);
  } else {
    int32_t m = s + (e - s) / 2;
    st = spchol_factorpanelrange(S, W, b, s, m, prefix, P(m), status);
    if (st) return st;
    if (!T->statusget(T, status)) spchol_trsmpanelrange(S, W, b, s, m, prefix, P(m), P(e), status);
    if (!T->statusget(T, status)) {
      int32_t tw = std::max(1, std::min(W, W / (e - m)));
      spchol_blockrec rec{S, W, b, prefix, s, m, m, e, 0, 0, tw, e, status};
      parallel_forint(W > 1, m, e, 1, spchol_syrkpaneltask, &rec);
    }
    if (!T->statusget(T, status)) st = spchol_factorpanelrange(S, W, b, m, e, prefix, P(e), status);
  }
  if (st == SPCHOL_OK && !T->statusget(T, status) && r > P(e))
    spchol_trsmpanelrange(S, W, b, s, e, prefix, P(e), r, status);
  return st;
}

// ---------------------------------------------------------------------------
// Driver.

// Moves every diagonal entry into its panel's save row and zeroes it there.
static void savediagonals(spchol *S) {
  for (int32_t p = 0; p < S->numpanels; p++) {
    int32_t w = S->panelwidth[p];
    double *V = panelval(S, p), *save = saverow(S, p);
    for (int32_t j = 0; j < w; j++) {
      save[j] = V[(int64_t)j * w + j];
      V[(int64_t)j * w + j] = 0.0;
    }
  }
}

// Runs the task groups; returns the first failure of any of them.
static int32_t rungroups(spchol *S, spchol_factorwork *work, parallel_bodyint task) {
  spchol_sched *R = S->sched;
  if (!R) return SPCHOL_OK;
  sysatomic_setrange(R->pending, 0, S->numpanels, R->nchildblocks);
  __atomic_store_n(&R->status, 0, __ATOMIC_SEQ_CST);
  parallel_forint(R->parfactor != 0 && R->ngroups >= 2, 0, R->ngroups, 1, task, work);
  int32_t status = __atomic_load_n(&R->status, __ATOMIC_SEQ_CST);
  R->status = 0;
  return status;
}

// Counts the modified pivots and lists the added amounts in column order.
static void reportpivots(spchol *S, int32_t *modcount, double *modvalues) {
  if (!modcount && !modvalues) return;
  int32_t count = 0, col = 0;
  for (int32_t p = 0; p < S->numpanels; p++) {
    int32_t w = S->panelwidth[p];
    const double *save = saverow(S, p);
    for (int32_t j = 0; j < w; j++, col++) {
      if (save[j] != 0.0 || save[j] != save[j]) count++;
      if (modvalues) modvalues[col] = save[j];
    }
  }
  if (modcount) *modcount = count;
}

static void factortimes(spchol *S, double start) {
  if (S->op.getiparam(S, 1) > 0) {
    double elapsed = sysenv_walltime(S->sys, nullptr) - start;
    S->timers[3] = elapsed;
    S->timercount[3] = 1;
    S->timers[4] += elapsed;
    S->timercount[4]++;
  }
  bigint_add(&S->counters[5], &S->counters[1]);
}

int32_t spchol_factor(spchol *S, int32_t *modcount, double *modvalues) {
  double start = spchol_timerstart(S, 1);
  if (modcount) *modcount = 0;
  FASSERT(S->sys, S->nc <= S->extra);
  savediagonals(S);
  spchol_factorwork work{S, S->sched ? S->sched->pending : nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr};
  int32_t status = rungroups(S, &work, spcholpull_grouptask);
  reportpivots(S, modcount, modvalues);
  factortimes(S, start);
  return status;
}

// Moves every column of the coupling block of a block wider than one column
// between rowidx order (toList 1: into row-list order) and back.
static int32_t permutecoupling(spchol *S, int32_t toList, int32_t J, const int32_t *collen, const int64_t *colstart,
                               const int32_t *rowidx, double *colval, const int32_t *listpos,
                               const int32_t *rowlists) {
  mathenv *T = S->T;
  double *x = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)J);
  if (!x) return SPCHOL_SPACE;
  const int32_t *rem = S->sched->remaining;
  for (int32_t p = 0; p < S->numpanels; p += rem[p]) {
    int32_t W = ivector_sumi32(rem[p], S->panelwidth + p);
    if (W <= 1) continue;
    int32_t c0 = S->sub[S->subbeg[p]];
    const int32_t *list = rowlists + listpos[p];
    int32_t L = list[0];
    const int32_t *rows = list + 2;
    for (int32_t c = c0; c < c0 + W; c++) {
      int32_t P = collen[c];
      if (P <= 1) continue;
      double *v = colval + colstart[c];
      const int32_t *tail = rows + L - P;
      if (toList) {
        T->dsctr(P, v, rowidx + colstart[c], x);
        T->dgthr(P, x, v, tail);
      } else {
        T->dsctr(P, v, tail, x);
        T->dgthr(P, x, v, rowidx + colstart[c]);
      }
    }
  }
  BUFENV_FREE(S->pool, &x);
  return SPCHOL_OK;
}

// Copies the trailing dense columns into the extra rows (in 1) or back.
static void copydense(spchol *S, int32_t in, int32_t nc, double *dense, int32_t ld) {
  mathenv *T = S->T;
  for (int32_t p = 0; p < S->numpanels; p++) {
    int32_t w = S->panelwidth[p], r0 = S->sub[S->subbeg[p]];
    double *rows = panelval(S, p) + (int64_t)S->panelrows[p] * w;
    if (w == 1) {
      if (in)
        T->dcopy(nc, dense + r0, ld, rows, 1);
      else
        T->dcopy(nc, rows, 1, dense + r0, ld);
    } else {
      for (int32_t k = 0; k < nc; k++) {
        if (in)
          T->dcopy(w, dense + r0 + (int64_t)k * ld, 1, rows + (int64_t)k * w, 1);
        else
          T->dcopy(w, rows + (int64_t)k * w, 1, dense + r0 + (int64_t)k * ld, 1);
      }
    }
  }
}

int32_t spchol_factorext(spchol *S, int32_t *modcount, double *modvalues, int32_t reserved1, int32_t reserved2,
                         int32_t J, const int32_t *collen, const int64_t *colstart, const int32_t *rowidx,
                         double *colval, const bigint *loadflops, const int32_t *listpos, const int32_t *rowlists,
                         int32_t denseflag, int32_t reserved3, int32_t nc, int32_t ncfactor, double *dense,
                         int32_t ld) {
  sysenv *sys = S->sys;
  double start = spchol_timerstart(S, 1);
  FASSERT(sys, reserved1 == 0 && reserved2 == 0 && ncfactor >= 0 && nc >= ncfactor);
  if (modcount) *modcount = 0;
  int32_t status = SPCHOL_OK;
  if (J >= 1) status = permutecoupling(S, 1, J, collen, colstart, rowidx, colval, listpos, rowlists);
  if (nc >= 1) {
    FASSERT(sys, denseflag != 0 && reserved3 == 0);
    if (nc > S->extra) sysenv_fatalerror(sys, kmodule, __LINE__, "nc: %d maxnc: %d\n", nc, S->extra);
    S->nc = nc;
    copydense(S, 1, nc, dense, ld);
  }
  if (status) return status;

  FASSERT(sys, S->nc <= S->extra);
  savediagonals(S);
  spchol_factorwork work{S,      S->sched ? S->sched->pending : nullptr,
                         J,      collen,
                         colstart, rowidx,
                         colval, listpos,
                         rowlists};
  FASSERT(sys, J == 0);
  status = rungroups(S, &work, spcholpull_grouptask);
  reportpivots(S, modcount, modvalues);

  if (status == SPCHOL_OK && J >= 1) {
    FASSERT(sys, reserved1 == 0 && reserved2 == 0);
    status = permutecoupling(S, 0, J, collen, colstart, rowidx, colval, listpos, rowlists);
  }
  if (status) return status;
  FASSERT(sys, denseflag != 0 && reserved3 == 0 && nc <= S->extra && ncfactor == nc);
  S->nc = nc;
  if (nc >= 1) copydense(S, 0, nc, dense, ld);
  factortimes(S, start);
  if (J >= 1 && loadflops) bigint_add(&S->counters[1], loadflops);
  if (nc >= 1) {
    bigint solve;
    bigint_copy(&solve, &S->counters[4]);
    bigint_mulint32(&solve, nc);
    bigint_add(&S->counters[1], &solve);
  }
  return SPCHOL_OK;
}
