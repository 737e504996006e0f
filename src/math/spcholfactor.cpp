// Numeric factorization of the sparse Cholesky object: the driver that runs
// the task groups, the regularized pivot rule and the dense kernels that
// factor the diagonal part of a panel, and the recursive parallel
// factorization of one block of panels.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "cpub/bitvec.h"
#include "cpub/ivector.h"
#include "cpub/parallel.h"
#include "cpub/util.h"
#include "math/mathenvcpu.h"
#include "math/psyrk.h"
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
  // Where the cap holds h at 1, the band can be narrower than the rounding
  // of a large diagonal: above about 3e14 a candidate a unit of the
  // diagonal's last place below zero, all that the cancellation of a
  // dependent column leaves, would fail as a negative pivot. Within 16
  // rounding units of the diagonal (16 eps |d|), and never beyond the
  // uncapped band |d| t, it is taken for the zero it is; the column then
  // carries nothing of its own, so its pivot takes the size of its diagonal
  // and the solves leave its direction alone.
  const double band = util_minreal(util_maxreal(1.0, std::fabs(d)) * t, 16.0 * DBL_EPSILON * std::fabs(d));
  if (std::isfinite(d) && c >= -band) {  // an infinite diagonal has no rounding to forgive
    const double r = std::fabs(d);
    *p = std::sqrt(r);
    *e = r - c;
    return SPCHOL_OK;
  }
  return SPCHOL_NOTPOSDEF;  // below both bands, or NaN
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
    double p, e, d = save[i];
    save[i] = 0.0;
    if (spchol_pivotrule1(S, *diag, d, &p, &e)) return SPCHOL_NOTPOSDEF;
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
  if (!spchol_smalltrsm(S, k - q, q, A, ld, B, ld))
    T->dtrsm(T, MATHENV_ROWMAJOR, MATHENV_RIGHT, MATHENV_LOWER, MATHENV_TRANS, MATHENV_NONUNIT, k - q, q, 1.0, A, ld,
             B, ld, &own);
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
      double p, e, d = save[k];
      int32_t st;
      save[k] = 0.0;
      if (mode == 2) {
        double a = R - k - 1 > 0 ? T->damax(R - k - 1, diag + w, w) : 0.0;
        st = spchol_pivotrule2(*diag, d, a, &p, &e);
      } else {
        st = spchol_pivotrule1(S, *diag, d, &p, &e);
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

struct grouploop {
  spchol_sched *R;
  spchol_factorwork *work;
  parallel_bodyint task;
};

static void rungrouploop(void *data) {
  const grouploop *g = static_cast<const grouploop *>(data);
  parallel_forint(g->R->parfactor != 0 && g->R->ngroups >= 2, 0, g->R->ngroups, 1, g->task, g->work);
}

// Runs the task groups; returns the first failure of any of them.
static int32_t rungroups(spchol *S, spchol_factorwork *work, parallel_bodyint task) {
  spchol_sched *R = S->sched;
  if (!R) return SPCHOL_OK;
  sysatomic_setrange(R->pending, 0, S->numpanels, R->nchildblocks);
  __atomic_store_n(&R->status, 0, __ATOMIC_SEQ_CST);
  grouploop loop{R, work, task};
  if (R->inlinefactor)
    parallel_runinline(rungrouploop, &loop);
  else
    rungrouploop(&loop);
  int32_t status = __atomic_load_n(&R->status, __ATOMIC_SEQ_CST);
  R->status = 0;
  return status;
}

// Counts the modified pivots and lists the added amounts in column order.
// After a failure the columns the factorization never reached still hold
// their diagonals in the save row: a taken pivot is positive, while the
// diagonal of a column not yet (or not successfully) factored holds only the
// updates subtracted so far (at most 0, or NaN), so those columns are
// reported with nothing added (and their save rows cleared to say so).
static void reportpivots(spchol *S, int32_t status, int32_t *modcount, double *modvalues) {
  if (!modcount && !modvalues && status == SPCHOL_OK) return;
  int32_t count = 0, col = 0;
  for (int32_t p = 0; p < S->numpanels; p++) {
    int32_t w = S->panelwidth[p];
    const double *V = panelval(S, p);
    double *save = saverow(S, p);
    for (int32_t j = 0; j < w; j++, col++) {
      if (status != SPCHOL_OK && !(V[(int64_t)j * w + j] > 0.0)) save[j] = 0.0;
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
  reportpivots(S, status, modcount, modvalues);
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
  status = rungroups(S, &work, J != 0 ? spcholpull_grouptaskrhs : spcholpull_grouptask);
  reportpivots(S, status, modcount, modvalues);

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

// ---------------------------------------------------------------------------
// Assembly of the normal equations M = sum +-a a' + sum (u v' + v u') into the
// factor storage, before the factorization: one panel's share from its
// contribution list, and the pushed dense blocks.

static inline double signof(const int32_t *flags, int32_t c) {
  return flags == nullptr || bitvec_test(flags, c) ? 1.0 : -1.0;
}

// Width-1 panel: the column is spread over a dense vector by row.
static int32_t assemblecolumn(spchol *S, int32_t panel, const int32_t *list, const int32_t *flags,
                              const int32_t *collen, const int64_t *colstart, const int32_t *rowidx,
                              const double *colval, int32_t ntriples, const int32_t *triples, const int32_t *ulen,
                              const int64_t *ustart, const int32_t *urows, const double *uvals, const int32_t *vlen,
                              const int64_t *vstart, const int32_t *vrows, const double *vvals) {
  mathenv *T = S->T;
  sysenv *sys = S->sys;
  int32_t m = S->panelrows[panel];
  const int32_t *s = S->sub + S->subbeg[panel];
  double *v = panelval(S, panel);
  int32_t j = s[0];
  double *x = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)S->n);
  if (!x) return SPCHOL_SPACE;
  T->dsctr(m, v, s, x);
  // adds scale * a_c(e) at row(e) for the entries e >= from of column c
  auto addcol = [&](int32_t c, int32_t from, double scale) {
    int64_t b = colstart[c] + from;
    int32_t cnt = collen[c] - from;
    const int32_t *r = rowidx + b;
    if (cnt > 0 && r[cnt - 1] - r[0] == cnt - 1)
      T->daxpy(cnt, colval + b, 1, x + r[0], 1, scale);
    else
      T->daxpyi(cnt, colval + b, r, x, scale);
  };
  int32_t E = list ? list[0] : 0;
  const int32_t *e = list ? list + 1 : nullptr;
  for (int32_t k = 0; k < E; k++) {
    int32_t kind = *e++;
    if (kind == 0) {
      int32_t cnt = *e++;
      for (int32_t i = 0; i < cnt; i++, e += 2) {
        int32_t c = e[0], pos = e[1];
        addcol(c, pos, signof(flags, c) * colval[colstart[c] + pos]);
      }
    } else if (kind == 1) {
      // the shared rows from the panel's column on (rows above it belong to
      // earlier panels)
      int32_t cnt = e[0], nr = e[1];
      for (int32_t i = 0; i < cnt; i++) {
        int32_t c = e[2 + i], from = collen[c] - nr;
        FASSERT(sys, from >= 0);
        while (from < collen[c] && rowidx[colstart[c] + from] < j) from++;
        if (from < collen[c] && rowidx[colstart[c] + from] == j)
          addcol(c, from, signof(flags, c) * colval[colstart[c] + from]);
      }
      e += 2 + cnt;
    } else {
      FASSERT(sys, 0);  // staircases belong to wider panels
    }
  }
  for (int32_t t = 0; t < ntriples; t++) {
    int32_t i = triples[3 * t], a = triples[3 * t + 1], b = triples[3 * t + 2];
    FASSERT(sys, a < ulen[i] && b < vlen[i]);
    int64_t ua = ustart[i] + a, vb = vstart[i] + b;
    FASSERT(sys, urows[ua] >= j && vrows[vb] >= j);
    if (vrows[vb] == j) T->daxpyi(ulen[i] - a, uvals + ua, urows + ua, x, vvals[vb]);
    if (urows[ua] == j) T->daxpyi(vlen[i] - b, vvals + vb, vrows + vb, x, uvals[ua]);
  }
  T->dgthr(m, x, v, s);
  BUFENV_FREE(S->pool, &x);
  return SPCHOL_OK;
}

int32_t spchol_assemblepanel(spchol *S, int32_t nthreads, int32_t panel, int32_t, const int32_t *list,
                             const int32_t *flags, const int32_t *collen, const int64_t *colstart,
                             const int32_t *rowidx, const double *colval, int32_t, int32_t ntriples,
                             const int32_t *triples, const int32_t *ulen, const int64_t *ustart, const int32_t *urows,
                             const double *uvals, const int32_t *vlen, const int64_t *vstart, const int32_t *vrows,
                             const double *vvals) {
  if ((!list || list[0] == 0) && ntriples < 1) return SPCHOL_OK;
  int32_t w = S->panelwidth[panel];
  if (w == 1)
    return assemblecolumn(S, panel, list, flags, collen, colstart, rowidx, colval, ntriples, triples, ulen, ustart,
                          urows, uvals, vlen, vstart, vrows, vvals);
  mathenv *T = S->T;
  sysenv *sys = S->sys;
  int32_t m = S->panelrows[panel], n = S->n;
  const int32_t *s = S->sub + S->subbeg[panel];
  double *V = panelval(S, panel);
  int32_t f = s[0], bound = f + w;
  int32_t *map = (int32_t *)BUFENV_ALLOC(S->pool, sizeof(int32_t) * (uint64_t)n);
  int32_t *P = (int32_t *)BUFENV_ALLOC(S->pool, sizeof(int32_t) * (uint64_t)n);
  if (!map || !P) {
    BUFENV_FREE(S->pool, &map);
    BUFENV_FREE(S->pool, &P);
    return SPCHOL_SPACE;
  }
  int32_t mstatus;
  T->statusinit(T, nthreads > 1, &mstatus);
  for (int32_t i = 0; i < m; i++) map[s[i]] = i;
  int32_t status = SPCHOL_OK;
  // Positions of the rows R[0 .. nr) in the panel; q of them are panel columns.
  auto positions = [&](int32_t nr, const int32_t *R) {
    int32_t q = 0;
    for (int32_t t = 0; t < nr; t++) {
      P[t] = map[R[t]];
      if (q == t && P[t] < w) q++;
    }
    return q;
  };
  int32_t E = list ? list[0] : 0;
  const int32_t *e = list ? list + 1 : nullptr;
  for (int32_t k = 0; k < E && status == SPCHOL_OK; k++) {
    int32_t kind = *e++;
    if (kind == 1 || kind == 2) {
      // Columns sharing trailing rows: one dense block per sign, one
      // trapezoidal rank update each into S = -(the block's share), then S
      // is subtracted from the panel.
      int32_t nsteps = kind == 1 ? 1 : *e++;
      const int32_t *step = e;
      int32_t c1 = e[2], nfull = e[1];
      FASSERT(sys, nfull > 0 && collen[c1] >= nfull);
      // the shared rows from the panel's first column on
      const int32_t *R = rowidx + colstart[c1] + collen[c1] - nfull;
      int32_t lead = 0;
      while (lead < nfull && R[lead] < f) lead++;
      R += lead;
      int32_t nr = nfull - lead;
      int32_t q = positions(nr, R);
      FASSERT(sys, q <= w && (q == 0 || P[q - 1] < w));
      int32_t maxk = 0;
      for (int32_t i = 0; i < nsteps; i++) {
        maxk = std::max(maxk, step[0]);
        step += 2 + step[0];
      }
      int32_t ldb = T->padld(T, maxk), lds = T->padld(T, q);
      double *B = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)nr * (uint64_t)ldb);
      double *Sm = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)nr * (uint64_t)lds);
      if (!B || !Sm) {
        BUFENV_FREE(S->pool, &B);
        BUFENV_FREE(S->pool, &Sm);
        status = SPCHOL_SPACE;
        break;
      }
      T->dgezero(T, lds, nr, Sm, lds);
      for (int32_t i = 0; i < nsteps; i++) {
        int32_t cnt = e[0], dfull = e[1];
        const int32_t *cols = e + 2;
        if (nfull - dfull < 0)
          sysenv_fatalerror(sys, kmodule, __LINE__,
                            "n: %d panel: %d numstaircases: %d staircase: %d offset: %d ddelta: %d >= dstaircase: %d "
                            "wstaircase: %d",
                            n, panel, nsteps, i, nfull - dfull, nfull, dfull, cnt);
        int32_t di = std::min(dfull, nr), off = nr - di;
        if (off >= q) {  // this step has no row in the panel's columns
          e += 2 + cnt;
          continue;
        }
        // positive columns from the front of B, negative ones from the back
        int32_t kp = 0, kn = 0;
        for (int32_t a = 0; a < cnt; a++) {
          int32_t c = cols[a];
          if (collen[c] < dfull)
            sysenv_fatalerror(sys, kmodule, __LINE__, "panel: %d j: %d dstaircase: %d anzc: %d\n", panel, c, dfull,
                              collen[c]);
          int32_t col = signof(flags, c) > 0 ? kp++ : cnt - 1 - kn++;
          T->dcopy(di, colval + colstart[c] + collen[c] - di, 1, B + col, ldb);
        }
        FASSERT(sys, kp + kn == cnt);
        double *corner = Sm + (int64_t)off * lds + off;
        spchol_trapsyrk(S, nthreads, kp, di, q - off, B, -1.0, ldb, corner, lds, &mstatus);
        spchol_trapsyrk(S, nthreads, kn, di, q - off, B + kp, 1.0, ldb, corner, lds, &mstatus);
        e += 2 + cnt;
      }
      spchol_scattersub(S, q, nr, P, Sm, lds, 0, V, w);
      BUFENV_FREE(S->pool, &B);
      BUFENV_FREE(S->pool, &Sm);
    } else if (kind == 0) {
      int32_t cnt = *e++;
      for (int32_t i = 0; i < cnt; i++, e += 2) {
        int32_t c = e[0], pos = e[1];
        double sg = signof(flags, c);
        int64_t b = colstart[c] + pos;
        int32_t nr = collen[c] - pos;
        const double *x = colval + b;
        int32_t g = positions(nr, rowidx + b);
        for (int32_t r = 0; r < nr; r++) {
          double *row = V + (int64_t)P[r] * w;
          double xr = sg * x[r];
          int32_t end = r < g ? r + 1 : g;
          for (int32_t jj = 0; jj < end; jj++) row[P[jj]] += xr * x[jj];
        }
      }
    } else {
      FASSERT(sys, 0);
    }
  }
  // Rank-2 part: M(r, c) = u(r) v(c) + v(r) u(c) for the panel columns c.
  for (int32_t t = 0; t < ntriples && status == SPCHOL_OK; t++) {
    int32_t i = triples[3 * t], a = triples[3 * t + 1], b = triples[3 * t + 2];
    FASSERT(sys, a < ulen[i] && b < vlen[i]);
    int64_t ua = ustart[i] + a, vb = vstart[i] + b;
    int32_t nu = ulen[i] - a, nv = vlen[i] - b;
    FASSERT(sys, urows[ua] >= f && vrows[vb] >= f);
    for (int32_t y = 0; y < 2; y++) {  // u against the columns of v, then v against those of u
      const int32_t *xr = y ? vrows + vb : urows + ua, *cr = y ? urows + ua : vrows + vb;
      const double *xv = y ? vvals + vb : uvals + ua, *cv = y ? uvals + ua : vvals + vb;
      int32_t nx = y ? nv : nu, ncl = y ? nu : nv;
      for (int32_t l = 0; l < ncl && cr[l] < bound; l++) {
        int32_t col = cr[l] - f;
        for (int32_t r = 0; r < nx; r++)
          if (xr[r] >= cr[l]) V[(int64_t)map[xr[r]] * w + col] += xv[r] * cv[l];
      }
    }
  }
  BUFENV_FREE(S->pool, &map);
  BUFENV_FREE(S->pool, &P);
  if (status == SPCHOL_OK && T->statusget(T, &mstatus)) status = SPCHOL_KERNEL;
  return status;
}

// Adds the lower triangle of the n x n block Sm (column-major, or row-major
// with rowmajor set, leading dimension ld) at the rows idx (ascending) to the
// factor storage: runs of idx in one panel are merged with its subscripts.
static void addlower(spchol *S, int32_t n, const int32_t *idx, const double *Sm, int32_t ld, int32_t rowmajor) {
  auto at = [&](int32_t r, int32_t c) { return rowmajor ? Sm[(int64_t)r * ld + c] : Sm[r + (int64_t)c * ld]; };
  for (int32_t i = 0; i < n;) {
    int32_t p = S->colpanel[idx[i]], w = S->panelwidth[p], m = S->panelrows[p];
    const int32_t *s = S->sub + S->subbeg[p];
    double *V = panelval(S, p);
    int32_t f = s[0], run = 0;
    while (i + run < n && idx[i + run] < f + w) {
      FASSERT(S->sys, idx[i + run] - f >= 0 && s[idx[i + run] - f] == idx[i + run]);
      run++;
    }
    // the run's own triangle
    for (int32_t a = 0; a < run; a++)
      for (int32_t b = 0; b <= a; b++) V[(int64_t)(idx[i + a] - f) * w + (idx[i + b] - f)] += at(i + a, i + b);
    // later rows found by walking the panel's subscripts forward
    int32_t pos = idx[i + run - 1] - f + 1;
    for (int32_t a = i + run; a < n; a++) {
      while (pos < m && s[pos] < idx[a]) pos++;
      if (pos == m) break;
      if (s[pos] != idx[a]) continue;  // not a row of this panel
      double *row = V + (int64_t)pos * w;
      for (int32_t b = 0; b < run; b++) row[idx[i + b] - f] += at(a, i + b);
    }
    i += run;
  }
}

void spchol_addlowerblock(spchol *S, int32_t, int32_t n, const int32_t *idx, const double *Sm, int32_t ldc) {
  addlower(S, n, idx, Sm, ldc, 0);
}

int32_t spchol_pushupdate(spchol *S, int32_t nthreads, int32_t mode, int32_t n, int32_t k, int32_t kpos,
                          double alpha, const int32_t *idx, const double *A, int32_t lda) {
  mathenv *T = S->T;
  FASSERT(S->sys, kpos <= k);
  int32_t rowmajor = mode == 0;
  if (rowmajor) FASSERT(S->sys, n > 0 && k > 0 && kpos == k);
  if (n < 1) return SPCHOL_OK;
  int32_t ldc = T->padld(T, n);
  double *Sm = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)n * (uint64_t)ldc);
  if (!Sm) return SPCHOL_SPACE;
  int32_t mstatus;
  T->statusinit(T, nthreads > 1, &mstatus);
  T->dgezero(T, ldc, n, Sm, ldc);
  double start = rowmajor ? spchol_timerstart(S, 1) : 0.0;
  int32_t layout = rowmajor ? MATHENV_ROWMAJOR : MATHENV_COLMAJOR;
  if (kpos > 0)
    T->psyrk(T, nthreads, layout, MATHENV_LOWER, MATHENV_NOTRANS, n, kpos, alpha, A, lda, 1.0, Sm, ldc, &mstatus);
  if (k - kpos > 0)
    T->psyrk(T, nthreads, layout, MATHENV_LOWER, MATHENV_NOTRANS, n, k - kpos, -alpha,
             A + (int64_t)kpos * (rowmajor ? 1 : lda), lda, 1.0, Sm, ldc, &mstatus);
  if (rowmajor) spchol_timerstop(S, 66, 1, start);
  int32_t status = SPCHOL_OK;
  if (T->statusget(T, &mstatus)) {
    status = SPCHOL_KERNEL;
  } else {
    start = rowmajor ? spchol_timerstart(S, 1) : 0.0;
    addlower(S, n, idx, Sm, ldc, rowmajor);
    if (rowmajor) spchol_timerstop(S, 67, 1, start);
  }
  BUFENV_FREE(S->pool, &Sm);
  return status;
}

// Adds d[j] to the diagonal entry of every column j.
static void adddiagonal(spchol *S, const double *d) {
  int32_t j = 0;
  for (int32_t p = 0; p < S->numpanels; p++) {
    int32_t w = S->panelwidth[p];
    double *V = panelval(S, p);
    for (int32_t t = 0; t < w; t++, j++) V[(int64_t)t * w + t] += d[j];
  }
  FASSERT(S->sys, j == S->n);
}

int32_t spchol_push(spchol *S, int32_t nthreads, int32_t ncolsA, int32_t nrec, const int64_t *offsets,
                    const int32_t *records, const int32_t *flags, const int32_t *collen, const int64_t *colstart,
                    const int32_t *rowidx, const double *colval) {
  mathenv *T = S->T;
  sysenv *sys = S->sys;
  int32_t mstatus;
  T->statusinit(T, nthreads > 1, &mstatus);
  if (nrec < 1) return SPCHOL_OK;
  int32_t status = SPCHOL_OK;
  for (int32_t rec = 0; rec < nrec && status == SPCHOL_OK; rec++) {
    const int32_t *l = records + offsets[rec];
    int32_t kind = l[0];
    if (kind == 1) {
      int32_t k = l[1], nr = l[2];
      const int32_t *cols = l + 3;
      FASSERT(sys, nr <= collen[cols[0]]);
      const int32_t *R = rowidx + colstart[cols[0]] + collen[cols[0]] - nr;
      int32_t kp = 0;
      for (int32_t i = 0; i < k; i++) kp += signof(flags, cols[i]) > 0;
      int32_t ld = T->padld(T, nr);
      double *B = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)ld * (uint64_t)std::max(kp, k - kp));
      if (!B) return SPCHOL_SPACE;
      for (int32_t sg = 1; sg >= 0 && status == SPCHOL_OK; sg--) {
        int32_t cnt = 0;
        for (int32_t i = 0; i < k; i++)
          if ((signof(flags, cols[i]) > 0) == (sg == 1)) {
            int32_t c = cols[i];
            FASSERT(sys, c < ncolsA && collen[c] >= nr);
            T->dcopy(nr, colval + colstart[c] + collen[c] - nr, 1, B + (int64_t)cnt++ * ld, 1);
          }
        FASSERT(sys, cnt == (sg ? kp : k - kp));
        if (cnt > 0) status = spchol_pushupdate(S, nthreads, 1, nr, cnt, cnt, sg ? 1.0 : -1.0, R, B, ld);
      }
      BUFENV_FREE(S->pool, &B);
    } else if (kind == 2 || kind == 3) {
      int32_t G = l[1];
      const int32_t *g = l + 2;
      int32_t c0 = g[2], n0 = g[1];
      FASSERT(sys, n0 <= collen[c0]);
      const int32_t *R = rowidx + colstart[c0] + collen[c0] - n0;
      int32_t per = kind == 2 ? 1 : 2, maxk = 0;
      for (int32_t i = 0; i < G; i++) {
        maxk = std::max(maxk, g[0]);
        g += 2 + per * g[0];
      }
      int32_t ldc = T->padld(T, n0);
      double *B = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)ldc * (uint64_t)maxk);
      double *Sm = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)n0 * (uint64_t)ldc);
      if (!B || !Sm) {
        BUFENV_FREE(S->pool, &B);
        BUFENV_FREE(S->pool, &Sm);
        return SPCHOL_SPACE;
      }
      T->dgezero(T, ldc, n0, Sm, ldc);
      g = l + 2;
      for (int32_t i = 0; i < G; i++) {
        int32_t kg = g[0], ng = g[1], ldg = T->padld(T, ng);
        FASSERT(sys, ng <= n0 && ng <= ldg && ldg <= ldc);
        int32_t kp = 0, kn = 0;
        for (int32_t a = 0; a < kg; a++) kp += signof(flags, g[2 + per * a]) > 0;
        for (int32_t a = 0, pi = 0; a < kg; a++) {  // positive columns first, then the negative ones
          int32_t c = g[2 + per * a];
          FASSERT(sys, c < ncolsA);
          int32_t col = signof(flags, c) > 0 ? pi++ : kp + kn++;
          double *Bc = B + (int64_t)col * ldg;
          if (kind == 2) {
            FASSERT(sys, collen[c] >= ng);
            T->dcopy(ng, colval + colstart[c] + collen[c] - ng, 1, Bc, 1);
          } else {
            int32_t start = g[3 + per * a], cnt = collen[c] - start;
            FASSERT(sys, cnt >= 0 && cnt <= ng);
            T->dzero(ng - cnt, Bc, 1);
            T->dcopy(cnt, colval + colstart[c] + start, 1, Bc + ng - cnt, 1);
          }
        }
        FASSERT(sys, kp + kn == kg);
        double *corner = Sm + (int64_t)(n0 - ng) * ldc + (n0 - ng);
        if (kp >= 2)
          T->psyrk(T, nthreads, MATHENV_COLMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, ng, kp, 1.0, B, ldg, 1.0, corner,
                   ldc, &mstatus);
        else if (kp == 1)
          T->dsyr(T, MATHENV_COLMAJOR, MATHENV_LOWER, ng, 1.0, B, 1, corner, ldc);
        if (kn >= 1)
          T->psyrk(T, nthreads, MATHENV_COLMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, ng, kn, -1.0,
                   B + (int64_t)kp * ldg, ldg, 1.0, corner, ldc, &mstatus);
        g += 2 + per * kg;
      }
      int32_t ms = T->statusget(T, &mstatus);
      if (ms == 0)
        spchol_addlowerblock(S, 0, n0, R, Sm, ldc);
      else if (ms == MATHENV_ST_SPACE)
        status = SPCHOL_SPACE;
      else
        FASSERT(sys, 0);
      BUFENV_FREE(S->pool, &B);
      BUFENV_FREE(S->pool, &Sm);
    } else if (kind == 4) {
      int32_t k = l[1], nr = l[2];
      const int32_t *R = l + 3, *pairs = l + 3 + nr;
      int32_t ld = T->padld(T, nr);
      double *B = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)ld * (uint64_t)k);
      int32_t *map = (int32_t *)BUFENV_ALLOC(S->pool, sizeof(int32_t) * (uint64_t)S->n);
      if (!B || !map) {
        BUFENV_FREE(S->pool, &B);
        BUFENV_FREE(S->pool, &map);
        return SPCHOL_SPACE;
      }
      for (int32_t i = 0; i < nr; i++) map[R[i]] = i;
      T->dgezero(T, ld, k, B, ld);
      int32_t kp = 0, kn = 0;
      for (int32_t a = 0; a < k; a++) {
        int32_t c = pairs[2 * a], start = pairs[2 * a + 1];
        FASSERT(sys, c < ncolsA);
        int32_t col = signof(flags, c) > 0 ? kp++ : k - 1 - kn++;
        double *Bc = B + (int64_t)col * ld;
        for (int32_t e = start; e < collen[c]; e++) Bc[map[rowidx[colstart[c] + e]]] = colval[colstart[c] + e];
      }
      status = spchol_pushupdate(S, nthreads, 1, nr, k, kp, 1.0, R, B, ld);
      BUFENV_FREE(S->pool, &B);
      BUFENV_FREE(S->pool, &map);
    } else if (kind == 5 || kind == 6) {
      double *d = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)S->n);
      if (!d) return SPCHOL_SPACE;
      T->dzero(S->n, d, 1);
      int32_t cnt = l[1];
      const int32_t *pairs = kind == 5 ? l + 2 : l + 3;
      for (int32_t a = 0; a < cnt; a++) {
        int32_t c = pairs[2 * a];
        int64_t at = colstart[c] + pairs[2 * a + 1];
        d[rowidx[at]] += signof(flags, c) * colval[at] * colval[at];
      }
      if (kind == 6) {
        int32_t q = l[2];
        const int32_t *grp = pairs + 2 * cnt;
        for (int32_t gi = 0; gi < q; gi++) {
          int32_t p = grp[0], ge = grp[1], w = S->panelwidth[p];
          const int32_t *s = S->sub + S->subbeg[p];
          double *V = panelval(S, p);
          grp += 2;
          double own = 0.0;
          for (int32_t a = 0; a < ge; a++) {
            int32_t c = grp[0];
            int64_t at = colstart[c] + grp[1];
            double sg = signof(flags, c), x = colval[at], y = colval[at + 1];
            if (w == 1) {
              int32_t r = grp[2];
              d[s[r]] += sg * y * y;
              V[r] += sg * x * y;
              own += sg * x * x;
              grp += 3;
            } else {
              int32_t ra = grp[2], rb = grp[3];
              d[s[rb]] += sg * x * x;
              d[s[ra]] += sg * y * y;
              V[(int64_t)ra * w + rb] += sg * x * y;
              grp += 4;
            }
          }
          if (w == 1) d[s[0]] += own;
        }
      }
      adddiagonal(S, d);
      BUFENV_FREE(S->pool, &d);
    } else {
      FASSERT(sys, 0);
    }
  }
  return status;
}

int32_t spchol_panelupdate(spchol *S, int32_t nthreads, int32_t p, const int32_t *pos, int32_t colmajor, int32_t n,
                           double alpha, int32_t k, const int32_t *idx, const double *A, int32_t lda) {
  if (!colmajor) sysenv_fatalerror(S->sys, kmodule, __LINE__, "Row major is not implemented\n");
  FASSERT(S->sys, alpha == 1.0);
  mathenv *T = S->T;
  int32_t w = S->panelwidth[p];
  double *V = panelval(S, p);
  int32_t q = 0;
  while (q < std::min(w, n) && pos[idx[q]] < w) q++;
  if (k >= 2 && q >= 2) {
    int32_t ld = T->padld(T, n);
    double *Sm = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)ld * (uint64_t)q);
    if (!Sm) return SPCHOL_SPACE;
    T->dgezero(T, ld, q, Sm, ld);
    int32_t mstatus;
    T->statusinit(T, nthreads > 1, &mstatus);
    psyrk_driver(T, nthreads, MATHENV_COLMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, n, k, q, 1.0, A, lda, 1.0, Sm, ld,
                 &mstatus);
    if (T->statusget(T, &mstatus)) {
      BUFENV_FREE(S->pool, &Sm);
      return SPCHOL_KERNEL;
    }
    for (int32_t j = 0; j < q; j++)
      for (int32_t i = j; i < n; i++) V[(int64_t)pos[idx[i]] * w + pos[idx[j]]] += Sm[i + (int64_t)j * ld];
    BUFENV_FREE(S->pool, &Sm);
    return SPCHOL_OK;
  }
  // Few panel columns or one column of A: outer products by direct indexing.
  for (int32_t u = 0; u < k; u++) {
    const double *a = A + (int64_t)u * lda;
    for (int32_t j = 0; j < q; j++)
      for (int32_t i = j; i < n; i++) V[(int64_t)pos[idx[i]] * w + pos[idx[j]]] += a[i] * a[j];
  }
  return SPCHOL_OK;
}

// ---------------------------------------------------------------------------
// Self-scheduling tree factorization of one block of panels (no caller in the
// system). The block is cut into tiles: tile (r, k), r >= k, is the part of
// panel base + k in the columns of panel base + r (r < npanels), or in all
// its rows below the block's columns, trailing dense rows included
// (r = npanels). Nodes: kind 0 factors the diagonal tile (k, k); kind 1
// solves tile (r, k) against it; kind 2 subtracts the contribution of source
// panel a from tile (r, c): offsets (a, r, c), a diagonal contribution when
// r = c. A node runs when its last predecessor finishes; contributions
// that find their target's earlier contributions all applied write into it
// directly, the others leave an update block that the target applies.

namespace {
struct tile {
  double *v;
  int32_t rows, ld;
};
}  // namespace

static tile treetile(const spchol_treerec *R, int32_t r, int32_t k) {
  spchol *S = R->S;
  int32_t base = *R->base, H = *R->npanels, p = base + k;
  int32_t off = 0;
  for (int32_t i = k; i < r && i < H; i++) off += S->panelwidth[base + i];
  int32_t rows = r < H ? S->panelwidth[base + r] : S->panelrows[p] - off + *R->ncrows;
  int32_t w = S->panelwidth[p];
  return tile{panelval(S, p) + (int64_t)off * w, rows, w};
}

// Applies the buffered update blocks of the node's children to tile t.
static void applychildren(const spchol_treerec *R, int32_t node, const tile &t, int32_t diagonal) {
  spchol *S = R->S;
  for (int32_t i = R->childbeg[node]; i < R->childbeg[node + 1]; i++) {
    int32_t c = R->child[i];
    const int32_t *d = R->node + 4 * c;
    FASSERT(S->sys, d[0] == 2 && (d[2] == d[3]) == (diagonal != 0));
    if (!R->update[c]) continue;
    S->T->dgeadd(S->T, MATHENV_ROWMAJOR, MATHENV_NOTRANS, t.rows, t.ld, -1.0, R->update[c], t.ld, t.v, t.ld);
    BUFENV_FREE(S->pool, &R->update[c]);
  }
}

// Processes one node; 0 or the failure status.
static int32_t treenode(const spchol_treerec *R, int32_t node) {
  spchol *S = R->S;
  mathenv *T = S->T;
  const int32_t *d = R->node + 4 * node;
  int32_t kstatus;
  T->statusinit(T, 0, &kstatus);
  if (d[0] == 0) {
    tile t = treetile(R, d[1], d[1]);
    applychildren(R, node, t, 1);
    int32_t p = *R->base + d[1];
    int32_t st = spchol_factordiagblock(S, t.ld, t.v, t.ld, saverow(S, p), &kstatus);
    if (st) return st == SPCHOL_KERNEL && T->statuspeek(T, &kstatus) ? T->statuspeek(T, &kstatus) : st;
  } else if (d[0] == 1) {
    tile t = treetile(R, d[2], d[1]), diag = treetile(R, d[1], d[1]);
    FASSERT(S->sys, d[2] > d[1]);
    applychildren(R, node, t, 0);
    T->dtrsm(T, MATHENV_ROWMAJOR, MATHENV_RIGHT, MATHENV_LOWER, MATHENV_TRANS, MATHENV_NONUNIT, t.rows, t.ld, 1.0,
             diag.v, diag.ld, t.v, t.ld, &kstatus);
  } else if (d[0] == 2) {
    int32_t a = d[1], r = d[2], c = d[3];
    FASSERT(S->sys, R->depbeg[node + 1] - R->depbeg[node] == 1);
    int32_t target = R->dep[R->depbeg[node]];
    tile A1 = treetile(R, r, a), A2 = treetile(R, c, a), dst = treetile(R, r, c);
    int32_t direct = __atomic_load_n(&R->ready[target], __ATOMIC_SEQ_CST) == a;
    double *out = dst.v, beta = 1.0, alpha = -1.0;
    if (!direct) {
      out = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)dst.rows * (uint64_t)dst.ld);
      if (!out) return SPCHOL_SPACE;
      T->dzero((int64_t)dst.rows * dst.ld, out, 1);
      beta = 0.0;
      alpha = 1.0;
    }
    if (r == c)
      T->dsyrk(T, MATHENV_ROWMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, dst.rows, A1.ld, alpha, A1.v, A1.ld, beta, out,
               dst.ld, &kstatus);
    else
      T->dgemm(T, MATHENV_ROWMAJOR, MATHENV_NOTRANS, MATHENV_TRANS, dst.rows, dst.ld, A1.ld, alpha, A1.v, A1.ld,
               A2.v, A2.ld, beta, out, dst.ld, &kstatus);
    if (direct)
      __atomic_add_fetch(&R->ready[target], 1, __ATOMIC_SEQ_CST);
    else
      R->update[node] = out;
  } else {
    FASSERT(S->sys, 0);
  }
  int32_t code = T->statusget(T, &kstatus);
  return code ? code : SPCHOL_OK;
}

void spchol_treenodetask(int32_t index, void *rec) {
  const spchol_treerec *R = static_cast<const spchol_treerec *>(rec);
  int32_t node = R->map[index];
  FASSERT(R->S->sys, node >= 0 && node < *R->nnodes);
  if (__atomic_sub_fetch(&R->pending[node], 1, __ATOMIC_SEQ_CST) != 0) return;  // not the last predecessor
  if (__atomic_load_n(R->status, __ATOMIC_SEQ_CST)) return;                       // another node failed
  int32_t st = treenode(R, node);
  if (st) {
    // The first failure is kept for the starter; the node's dependents never start.
    mathenvcpu_statusset(R->status, st);
    return;
  }
  spchol_treerec next = *R;
  next.map = R->dep + R->depbeg[node];
  parallel_forint(1, 0, R->depbeg[node + 1] - R->depbeg[node], 1, spchol_treenodetask, &next);
}

void spchol_treenodeclear(const spchol_treerec *R) {
  for (int32_t v = 0; v < *R->nnodes; v++) BUFENV_FREE(R->S->pool, &R->update[v]);
}
