// Pull factorization of the sparse Cholesky object. A block (the panels of one
// supernode) is factored once every block below it in the elimination tree is
// finished: each of its panels first gathers (pulls) the updates of all its
// finished updaters, as the panel's pull list names them, and then the block
// takes its pivots. The task groups of the schedule climb the block tree: the
// task that finishes the last child of a block factors the block.
#include <emmintrin.h>

#include <algorithm>

#include "cpub/ivector.h"
#include "cpub/parallel.h"
#include "math/mathenvcpu.h"
#include "math/spchol.h"

static const char kmodule[] = "src/math/spcholpull";
#define PASSERT(sys, cond) sysenv_assert((sys), kmodule, __LINE__, (cond) ? 1 : 0)

static inline double *panelval(const spchol *S, int32_t p) { return S->val + S->valbeg[p]; }
static inline const int32_t *panelsub(const spchol *S, int32_t p) { return S->sub + S->subbeg[p]; }

// ---------------------------------------------------------------------------
// Update kernels.

void spchol_trapsyrk(spchol *S, int32_t W, int32_t k, int32_t n, int32_t l, const double *A, double alpha,
                     int32_t lda, double *Tm, int32_t ldt, int32_t *status) {
  if (k < 1 || n < 1) return;
  PASSERT(S->sys, l <= n && l <= ldt);
  // One and four columns: row[j] += a * A[j] and row[j] += ((a0 aj0 + a1 aj1) + a2 aj2) + a3 aj3,
  // every product rounded, two entries of a row at a time (the base instruction set's paired
  // multiplies and adds, which have nothing to fuse into: the same sums as entry by entry).
  if (k == 1 && lda == 1) {
    for (int32_t i = 0; i < n; i++) {
      double a = alpha * A[i];
      double *row = Tm + (int64_t)i * ldt;
      int32_t end = i < l ? i + 1 : l, j = 0;
      const __m128d av = _mm_set1_pd(a);
      for (; j + 2 <= end; j += 2)
        _mm_storeu_pd(row + j, _mm_add_pd(_mm_loadu_pd(row + j), _mm_mul_pd(av, _mm_loadu_pd(A + j))));
      for (; j < end; j++) row[j] += a * A[j];
    }
    return;
  }
  if (k == 4) {
    for (int32_t i = 0; i < n; i++) {
      const double *ai = A + (int64_t)i * lda;
      double a0 = alpha * ai[0], a1 = alpha * ai[1], a2 = alpha * ai[2], a3 = alpha * ai[3];
      double *row = Tm + (int64_t)i * ldt;
      int32_t end = i < l ? i + 1 : l, j = 0;
      const __m128d v0 = _mm_set1_pd(a0), v1 = _mm_set1_pd(a1), v2 = _mm_set1_pd(a2), v3 = _mm_set1_pd(a3);
      for (; j + 2 <= end; j += 2) {
        const double *aj = A + (int64_t)j * lda, *ak = aj + lda;
        const __m128d l01 = _mm_loadu_pd(aj), h01 = _mm_loadu_pd(ak), l23 = _mm_loadu_pd(aj + 2),
                      h23 = _mm_loadu_pd(ak + 2);
        __m128d s = _mm_mul_pd(v0, _mm_unpacklo_pd(l01, h01));
        s = _mm_add_pd(s, _mm_mul_pd(v1, _mm_unpackhi_pd(l01, h01)));
        s = _mm_add_pd(s, _mm_mul_pd(v2, _mm_unpacklo_pd(l23, h23)));
        s = _mm_add_pd(s, _mm_mul_pd(v3, _mm_unpackhi_pd(l23, h23)));
        _mm_storeu_pd(row + j, _mm_add_pd(_mm_loadu_pd(row + j), s));
      }
      for (; j < end; j++) {
        const double *aj = A + (int64_t)j * lda;
        row[j] += a0 * aj[0] + a1 * aj[1] + a2 * aj[2] + a3 * aj[3];
      }
    }
    return;
  }
  if (spchol_smalltrapsyrk(S, k, n, l, A, alpha, lda, Tm, ldt, status)) return;
  S->T->psyrkdriver(S->T, W, MATHENV_ROWMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, n, k, l, alpha, A, lda, 1.0, Tm, ldt,
                    status);
}

void spchol_scattersub(spchol *, int32_t e, int32_t n, const int32_t *P, const double *D, int32_t ldd, int32_t first,
                       double *Tm, int32_t w) {
  if (e < 1) return;
  if (e + P[0] == P[e - 1] + 1) {  // the columns are one contiguous range
    int32_t c0 = P[0] - first;
    for (int32_t i = 0; i < n; i++) {
      double *row = Tm + (int64_t)(P[i] - first) * w + c0;
      const double *d = D + (int64_t)i * ldd;
      int32_t end = i < e ? i + 1 : e;
      for (int32_t j = 0; j < end; j++) row[j] -= d[j];
    }
    return;
  }
  for (int32_t i = 0; i < n; i++) {
    double *row = Tm + (int64_t)(P[i] - first) * w - first;
    const double *d = D + (int64_t)i * ldd;
    int32_t end = i < e ? i + 1 : e;
    for (int32_t j = 0; j < end; j++) row[P[j]] -= d[j];
  }
}

int32_t spchol_colupdate(spchol *S, int32_t count, int32_t n, const double *v, const int32_t *Q, double *Tm,
                         int32_t w) {
  if (n <= 0) return 0;
  int32_t q0 = Q[0];
  if (n == 1) {
    double c = v[0];
    for (int32_t i = 0; i < count; i++) Tm[(int64_t)Q[i] * w + q0] -= v[i] * c;
    return 0;
  }
  if (Q[n - 1] == q0 + n - 1) {  // consecutive target columns
    S->T->dsyr(S->T, MATHENV_ROWMAJOR, MATHENV_LOWER, n, -1.0, v, 1, Tm + (int64_t)q0 * w + q0, w);
    if (count > n && !spchol_smallaxpyrows(S, count, n, v, Q, Tm, w))
      for (int32_t i = n; i < count; i++) S->T->daxpy(n, v, 1, Tm + (int64_t)Q[i] * w + q0, 1, -v[i]);
    return 0;
  }
  for (int32_t i = 0; i < count; i++) {
    double *row = Tm + (int64_t)Q[i] * w;
    int32_t end = i < n ? i + 1 : n;
    for (int32_t j = 0; j < end; j++) row[Q[j]] -= v[i] * v[j];
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Pulling the updates of one panel.

// One-column target: the column is spread over a dense vector by subscript,
// every source subtracts its contribution there, and the column is gathered
// back.
static int32_t pullcolumn(spchol *S, int32_t t, const int32_t *entry, int32_t E, int32_t contig) {
  mathenv *T = S->T;
  int32_t nc = S->nc, N = S->panelrows[t] + nc;
  int64_t len = (int64_t)S->n + nc;
  const int32_t *St = panelsub(S, t);
  double *Vt = panelval(S, t);
  int32_t f = St[0];
  double *x = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * 2 * (uint64_t)len);
  if (!x) return SPCHOL_SPACE;
  double *y = x + len;
  if (contig)
    T->dcopy(N, Vt, 1, x + f, 1);
  else
    T->dsctr(N, Vt, St, x);
  const int32_t *rem = S->sched->remaining;
  for (int32_t e = 0; e < E; e++) {
    int32_t kind = *entry++;
    if (kind == 2) {
      int32_t G = entry[0];
      const int32_t *g = entry + 1;
      int32_t ref = g[2], t1 = g[1];
      T->dzero(nc + t1, y, 1);
      for (int32_t gi = 0; gi < G; gi++) {
        int32_t m = g[0], tg = g[1];
        for (int32_t hi = 0; hi < m; hi++) {
          int32_t h = g[2 + hi];
          for (int32_t p = h; p < h + rem[h]; p++) {
            int32_t wp = S->panelwidth[p];
            const double *A = panelval(S, p) + (int64_t)(S->panelrows[p] - tg) * wp;
            T->dgemv(T, MATHENV_ROWMAJOR, MATHENV_NOTRANS, nc + tg, wp, 1.0, A, wp, A, 1, 1.0, y + (t1 - tg), 1);
          }
        }
        g += 2 + m;
      }
      T->daxpyi(nc + t1, y, panelsub(S, ref) + S->panelrows[ref] - t1, x, -1.0);
      entry = g;
    } else if (kind == 0) {
      int32_t K = entry[0];
      for (int32_t i = 0; i < K; i++) {
        int32_t m = entry[1 + 2 * i], k = entry[2 + 2 * i];
        const double *v = panelval(S, m) + k;
        T->daxpyi(nc + S->panelrows[m] - k, v, panelsub(S, m) + k, x, -v[0]);
      }
      entry += 1 + 2 * K;
    } else {
      PASSERT(S->sys, 0);
    }
  }
  if (contig)
    T->dcopy(N, x + f, 1, Vt, 1);
  else
    T->dgthr(N, x, Vt, St);
  BUFENV_FREE(S->pool, &x);
  return SPCHOL_OK;
}

int32_t spcholpull_pullpanel(spchol *S, int32_t W, int32_t t, int32_t *status) {
  spchol_sched *R = S->sched;
  const int32_t *list = R->pull + R->pullbeg[t];
  int32_t E = list[0];
  if (E == 0) return SPCHOL_OK;
  mathenv *T = S->T;
  int32_t w = S->panelwidth[t], nc = S->nc, N = S->panelrows[t] + nc;
  int64_t len = (int64_t)S->n + nc;
  const int32_t *St = panelsub(S, t);
  double *Vt = panelval(S, t);
  int32_t f = St[0], bound = f + w;
  int32_t contig = St[0] + N - 1 == St[N - 1];
  if (w == 1) return pullcolumn(S, t, list + 1, E, contig);

  // Target positions: by subtraction when the rows are contiguous, else
  // through a map from subscript to panel row.
  int32_t *Q = (int32_t *)BUFENV_ALLOC(S->pool, sizeof(int32_t) * (uint64_t)len);
  int32_t *map = contig ? nullptr : (int32_t *)BUFENV_ALLOC(S->pool, sizeof(int32_t) * (uint64_t)len);
  if (!Q || (!contig && !map)) {
    BUFENV_FREE(S->pool, &Q);
    BUFENV_FREE(S->pool, &map);
    return SPCHOL_SPACE;
  }
  if (!contig)
    for (int32_t i = 0; i < N; i++) map[St[i]] = i;
  auto translate = [&](int32_t count, const int32_t *P) {
    if (contig)
      for (int32_t i = 0; i < count; i++) Q[i] = P[i] - f;
    else
      for (int32_t i = 0; i < count; i++) Q[i] = map[P[i]];
  };

  const int32_t *rem = R->remaining;
  const int32_t *entry = list + 1;
  int32_t st = SPCHOL_OK;
  for (int32_t e = 0; e < E && st == SPCHOL_OK; e++) {
    int32_t kind = *entry++;
    if (kind == 2) {
      // Sources with nested rows accumulate into one dense block B over the
      // rows of the first group's first block, which is scattered once.
      int32_t G = entry[0];
      const int32_t *g = entry + 1;
      int32_t ref = g[2], t1 = g[1];
      const int32_t *P = panelsub(S, ref) + S->panelrows[ref] - t1;
      int32_t a = 0;
      while (a < t1 && P[a] < bound) a++;
      int32_t lda = T->padld(T, a), rows = nc + t1;
      double *B = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)rows * (uint64_t)lda);
      if (!B) {
        st = SPCHOL_SPACE;
        break;
      }
      T->dgezero(T, lda, rows, B, lda);
      for (int32_t gi = 0; gi < G; gi++) {
        int32_t m = g[0], tg = g[1], off = t1 - tg, rg = nc + tg;
        const int32_t *heads = g + 2;
        g += 2 + m;
        // The last panels of the blocks (the narrow ones only for contiguous
        // targets) are merged into one block N for one wider rank update.
        int32_t ag = 0;
        for (int32_t hi = 0; hi < m; hi++) {
          int32_t last = heads[hi] + rem[heads[hi]] - 1;
          if (!contig || S->panelwidth[last] <= 8) ag += S->panelwidth[last];
        }
        int32_t ldn = T->padld(T, ag);
        double *Nb = nullptr;
        if (ag > 0) {
          Nb = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)rg * (uint64_t)ldn);
          if (!Nb) {
            st = SPCHOL_SPACE;
            continue;
          }
        }
        int32_t col = 0;
        for (int32_t hi = 0; hi < m; hi++) {
          int32_t h = heads[hi], last = h + rem[h] - 1;
          for (int32_t p = h; p <= last; p++) {
            int32_t wp = S->panelwidth[p];
            const double *A = panelval(S, p) + (int64_t)(S->panelrows[p] - tg) * wp;
            if (p == last && (!contig || wp <= 8)) {
              T->dgecopy(T, MATHENV_ROWMAJOR, MATHENV_NOTRANS, rg, wp, A, wp, Nb + col, ldn);
              col += wp;
            } else {
              spchol_trapsyrk(S, W, wp, rg, a - off, A, 1.0, wp, B + (int64_t)off * lda + off, lda, status);
            }
          }
        }
        PASSERT(S->sys, col == ag);
        if (ag > 0) spchol_trapsyrk(S, W, ag, rg, a - off, Nb, 1.0, ldn, B + (int64_t)off * lda + off, lda, status);
        BUFENV_FREE(S->pool, &Nb);
      }
      entry = g;
      translate(rows, P);
      spchol_scattersub(S, a, rows, Q, B, lda, 0, Vt, w);
      BUFENV_FREE(S->pool, &B);
    } else if (kind == 0) {
      int32_t K = entry[0];
      for (int32_t i = 0; i < K; i++) {
        int32_t m = entry[1 + 2 * i], k = entry[2 + 2 * i];
        const int32_t *P = panelsub(S, m) + k;
        int32_t r = S->panelrows[m] - k, c = 0;
        while (c < r && P[c] < bound) c++;
        translate(nc + r, P);
        spchol_colupdate(S, nc + r, c, panelval(S, m) + k, Q, Vt, w);
      }
      entry += 1 + 2 * K;
    } else {
      PASSERT(S->sys, 0);
    }
  }
  BUFENV_FREE(S->pool, &Q);
  BUFENV_FREE(S->pool, &map);
  return st;
}

void spcholpull_pulltask(int32_t i, void *rec) {
  spcholpull_pullrec *r = static_cast<spcholpull_pullrec *>(rec);
  r->statuses[i] = spcholpull_pullpanel(r->S, r->W, r->first + i, r->status);
}

// ---------------------------------------------------------------------------
// Load form: a coupling block B of J rows, one column per factor column,
// turned into X = B L^-T while L is computed. Column c of X (values at
// colstart[c]) uses the last collen[c] entries of its block's row list; in
// blocks wider than one column the values are in row-list order.

static inline int32_t blockhead(const spchol *S, int32_t p) { return p - (S->sched->blockpos[p] - 1); }

// C += A B for row-major A (m x k), B (k x n) and C. The coupling block's products are mostly a
// few rows times one column of X, thousands per factorization: plain loops (the row-major
// product is the column-major one of the transposes) in place of the table's call, whose set-up
// would cost more than the arithmetic; larger products go to the table.
static void couplingproduct(mathenv *T, int32_t W, int32_t m, int32_t n, int32_t k, const double *A, int32_t lda,
                            const double *B, int32_t ldb, double *C, int32_t ldc, int32_t *status) {
  if (!mathenvcpu_smallgemm(MATHENV_COLMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, n, m, k, 1.0, B, ldb, A, lda, 1.0, C,
                            ldc))
    T->pdgemm(T, W, MATHENV_ROWMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, m, n, k, 1.0, A, lda, B, ldb, 1.0, C, ldc,
              status);
}

int32_t spcholpull_rhsblockupdate(spchol *S, int32_t W, const int32_t *cnt, const int64_t *beg, const int32_t *idx,
                                  double *val, const int32_t *blockindex, const int32_t *blockdata, int32_t s,
                                  int32_t r, int32_t nr, int32_t Utarget, const int32_t *map, int32_t *status) {
  const int32_t *rem = S->sched->remaining;
  const int32_t *subs = panelsub(S, s);
  if (nr < 1) return SPCHOL_OK;
  if (rem[s] == 1 && S->panelwidth[s] == 1) {
    int32_t cs = subs[0], u = cnt[cs];
    const double *Vs = panelval(S, s);
    for (int32_t i = r; i < r + nr && u > 0; i++) {
      double lam = Vs[i];
      int32_t t = subs[i];
      double *x = val + beg[t] - (Utarget - cnt[t]);
      for (int32_t e = 0; e < u; e++) x[map[idx[beg[cs] + e]]] -= val[beg[cs] + e] * lam;
    }
    return SPCHOL_OK;
  }
  mathenv *T = S->T;
  const int32_t *bd = blockdata + blockindex[s];
  int32_t Us = bd[0], Q = bd[1];
  const int32_t *uni = bd + 2, *runs = bd + 2 + Us;
  double *Tm = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)nr * (uint64_t)Us);
  if (!Tm) return SPCHOL_SPACE;
  T->dzero((int64_t)nr * Us, Tm, 1);
  int32_t F = subs[0], rp = r;
  for (int32_t p = s; p < s + rem[s]; p++) {
    int32_t cp = panelsub(S, p)[0], wp = S->panelwidth[p];
    PASSERT(S->sys, rp >= 0 && rp + nr <= S->panelrows[p]);
    const double *Vp = panelval(S, p) + (int64_t)rp * wp;
    int32_t a = F;
    for (int32_t k = 0; k < Q && a < cp + wp; k++) {
      int32_t len = runs[2 * k], u = runs[2 * k + 1];
      PASSERT(S->sys, len > 0 && u == cnt[a]);
      if (u > 0 && a + len > cp) {
        int32_t skip = std::max(0, cp - a), o = a + skip - cp, ov = std::min(len - skip, wp - o);
        if (ov > 0) couplingproduct(T, W, nr, u, ov, Vp + o, wp, val + beg[a + skip], u, Tm + (Us - u), Us, status);
      }
      a += len;
    }
    rp -= wp;
  }
  for (int32_t i = 0; i < nr; i++) {
    int32_t t = subs[r + i];
    double *x = val + beg[t] - (Utarget - cnt[t]);
    const double *row = Tm + (int64_t)i * Us;
    for (int32_t e = 0; e < Us; e++) x[map[uni[e]]] -= row[e];
  }
  BUFENV_FREE(S->pool, &Tm);
  return SPCHOL_OK;
}

// Pull of a panel in the load form: the values of L as in the plain pull,
// and the panel's columns of X lose the contributions of the sources'
// finished columns of X.
int32_t spcholpull_pullpanelrhs(spchol *S, int32_t W, int32_t t, const spchol_factorwork *rhs, int32_t *status) {
  spchol_sched *R = S->sched;
  const int32_t *list = R->pull + R->pullbeg[t];
  int32_t E = list[0];
  if (E == 0) return SPCHOL_OK;
  int32_t st = spcholpull_pullpanel(S, W, t, status);
  if (st) return st;
  mathenv *T = S->T;
  const int32_t *rem = R->remaining;
  const int32_t *collen = rhs->collen, *rowidx = rhs->rowidx, *rl = rhs->rowlists, *lp = rhs->listpos;
  const int64_t *colstart = rhs->colstart;
  double *colval = rhs->colval;
  int32_t J = rhs->J, w = S->panelwidth[t];
  const int32_t *St = panelsub(S, t);
  int32_t f = St[0], bound = f + w, h = blockhead(S, t);
  // Only blocks wider than one column have a union list; when every block is
  // one column wide there is no list data at all.
  const int32_t *tlist = rl ? rl + lp[h] : nullptr;
  int32_t Lt = tlist ? tlist[0] : 0;

  if (w == 1) {
    // X(:, f) spread over a dense vector by row of B.
    double *x = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)J);
    if (!x) return SPCHOL_SPACE;
    int32_t cnt = collen[f];
    double *xf = colval + colstart[f];
    const int32_t *order = rem[t] == 1 && R->blockpos[t] == 1 ? rowidx + colstart[f] : tlist + 2 + Lt - cnt;
    T->dsctr(cnt, xf, order, x);
    double *work = nullptr;
    const int32_t *entry = list + 1;
    for (int32_t e = 0; e < E && st == SPCHOL_OK; e++) {
      int32_t kind = *entry++;
      if (kind == 2) {
        int32_t G = *entry++;
        for (int32_t gi = 0; gi < G && st == SPCHOL_OK; gi++) {
          int32_t m = entry[0], tg = entry[1];
          for (int32_t hi = 0; hi < m; hi++) {
            int32_t hb = entry[2 + hi], c = panelsub(S, hb)[0];
            if (rem[hb] == 1 && S->panelwidth[hb] == 1) {
              double ljc = panelval(S, hb)[S->panelrows[hb] - tg];
              T->daxpyi(collen[c], colval + colstart[c], rowidx + colstart[c], x, -ljc);
              continue;
            }
            const int32_t *bl = rl + lp[hb];
            int32_t Lh = bl[0], Q = bl[1];
            const int32_t *runs = bl + 2 + Lh;
            BUFENV_FREE(S->pool, &work);
            work = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)Lh);
            if (!work) {
              st = SPCHOL_SPACE;
              break;
            }
            T->dzero(Lh, work, 1);
            for (int32_t p = hb; p < hb + rem[hb]; p++) {
              int32_t cp = panelsub(S, p)[0], wp = S->panelwidth[p], rp = S->panelrows[p] - tg;
              PASSERT(S->sys, rp >= 0 && panelsub(S, p)[rp] == f);
              const double *rowj = panelval(S, p) + (int64_t)rp * wp;
              int32_t a = c;
              for (int32_t k = 0; k < Q && a < cp + wp; k++) {
                int32_t len = runs[2 * k], u = runs[2 * k + 1];
                PASSERT(S->sys, len > 0 && u == collen[a]);
                if (u > 0 && a + len > cp) {
                  int32_t skip = std::max(0, cp - a), o = a + skip - cp, ov = std::min(len - skip, wp - o);
                  if (ov > 0)
                    couplingproduct(T, W, 1, u, ov, rowj + o, wp, colval + colstart[a + skip], u, work + Lh - u, u,
                                    status);
                }
                a += len;
              }
            }
            T->daxpyi(Lh, work, bl + 2, x, -1.0);
          }
          entry += 2 + m;
        }
      } else if (kind == 0) {
        int32_t K = *entry++;
        for (int32_t i = 0; i < K; i++) {
          int32_t m = entry[2 * i], k = entry[2 * i + 1], c = panelsub(S, m)[0];
          T->daxpyi(collen[c], colval + colstart[c], rowidx + colstart[c], x, -panelval(S, m)[k]);
        }
        entry += 2 * K;
      } else {
        PASSERT(S->sys, 0);
      }
    }
    if (st == SPCHOL_OK) T->dgthr(cnt, x, xf, order);
    BUFENV_FREE(S->pool, &work);
    BUFENV_FREE(S->pool, &x);
    return st;
  }

  // Several columns: positions in the target block's row list.
  int32_t *map = (int32_t *)BUFENV_ALLOC(S->pool, sizeof(int32_t) * (uint64_t)J);
  int32_t *pos = (int32_t *)BUFENV_ALLOC(S->pool, sizeof(int32_t) * (uint64_t)J);
  if (!map || !pos) {
    BUFENV_FREE(S->pool, &map);
    BUFENV_FREE(S->pool, &pos);
    return SPCHOL_SPACE;
  }
  for (int32_t k = 0; k < Lt; k++) map[tlist[2 + k]] = k;
  const int32_t *entry = list + 1;
  for (int32_t e = 0; e < E && st == SPCHOL_OK; e++) {
    int32_t kind = *entry++;
    if (kind == 2) {
      int32_t G = *entry++;
      for (int32_t gi = 0; gi < G; gi++) {
        int32_t m = entry[0], tg = entry[1];
        for (int32_t hi = 0; hi < m && st == SPCHOL_OK; hi++) {
          int32_t hb = entry[2 + hi], r0 = S->panelrows[hb] - tg, nr = 0;
          const int32_t *hs = panelsub(S, hb);
          while (nr < tg && hs[r0 + nr] < bound) nr++;
          st = spcholpull_rhsblockupdate(S, W, collen, colstart, rowidx, colval, lp, rl, hb, r0, nr, Lt, map,
                                         status);
        }
        entry += 2 + m;
      }
    } else if (kind == 0) {
      int32_t K = *entry++;
      for (int32_t i = 0; i < K; i++) {
        int32_t m = entry[2 * i], k = entry[2 * i + 1], c = panelsub(S, m)[0], u = collen[c];
        const int32_t *Sm = panelsub(S, m);
        const double *v = panelval(S, m);
        const double *xc = colval + colstart[c];
        for (int32_t q = 0; q < u; q++) pos[q] = map[rowidx[colstart[c] + q]];
        for (int32_t r = k; r < S->panelrows[m] && Sm[r] < bound; r++) {
          int32_t j = Sm[r];
          double *xj = colval + colstart[j] - (Lt - collen[j]);
          for (int32_t q = 0; q < u; q++) xj[pos[q]] -= v[r] * xc[q];
        }
      }
      entry += 2 * K;
    } else {
      PASSERT(S->sys, 0);
    }
  }
  BUFENV_FREE(S->pool, &map);
  BUFENV_FREE(S->pool, &pos);
  return st;
}

void spcholpull_pulltaskrhs(int32_t i, void *rec) {
  spcholpull_pullrec *r = static_cast<spcholpull_pullrec *>(rec);
  r->statuses[i] = spcholpull_pullpanelrhs(r->S, r->W, r->first + i, r->work, r->status);
}

// The block's own columns of X, run by run: solved against the diagonal of
// the panel that holds them, then subtracted from the block's later columns.
static int32_t solvecoupling(spchol *S, int32_t W, int32_t b, const spchol_factorwork *rhs, int32_t *status) {
  mathenv *T = S->T;
  int32_t H = S->sched->remaining[b];
  int32_t Wt = ivector_sumi32(H, S->panelwidth + b), F = panelsub(S, b)[0];
  PASSERT(S->sys, Wt > 1);
  const int32_t *collen = rhs->collen;
  const int64_t *colstart = rhs->colstart;
  double *colval = rhs->colval;
  const int32_t *bl = rhs->rowlists + rhs->listpos[b];
  int32_t Lb = bl[0], Q = bl[1];
  const int32_t *runs = bl + 2 + Lb;
  int64_t size = 0;
  for (int32_t k = 0, a = F; k < Q; a += runs[2 * k], k++)
    size = std::max(size, (int64_t)runs[2 * k + 1] * (F + Wt - a));
  double *work = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)size);
  if (!work) return SPCHOL_SPACE;
  for (int32_t n = b; n < b + H; n++) {
    int32_t Fn = panelsub(S, n)[0], wn = S->panelwidth[n];
    const double *Vn = panelval(S, n);
    for (int32_t k = 0, a = F; k < Q && a < Fn + wn; a += runs[2 * k], k++) {
      int32_t O = runs[2 * k], P = runs[2 * k + 1];
      if (a + O <= Fn || P == 0) continue;
      PASSERT(S->sys, O > 0 && collen[a] == P && collen[a + O - 1] == P &&
                          colstart[a + O - 1] - colstart[a] == (int64_t)(O - 1) * P);
      int32_t s = std::max(0, Fn - a), q = a + s - Fn, Op = std::min(O - s, wn - q);
      if (Op <= 0) continue;
      double *Xr = colval + colstart[a + s];
      // One column of X is the row x' of x' L' = b', the narrow panels' solve.
      if (P != 1 || !spchol_smalltrsm(S, 1, Op, Vn + (int64_t)q * wn + q, wn, Xr, Op))
        T->ptrsm(T, W, MATHENV_ROWMAJOR, MATHENV_LEFT, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT, Op, P, 1.0,
                 Vn + (int64_t)q * wn + q, wn, Xr, P, status);
      int32_t Rl = F + Wt - Fn - q - Op;
      if (Rl > 0) {
        PASSERT(S->sys, (int64_t)Rl * P <= size);
        T->pdgemm(T, W, MATHENV_ROWMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, Rl, P, Op, 1.0,
                  Vn + (int64_t)(q + Op) * wn + q, wn, Xr, P, 0.0, work, P, status);
        for (int32_t i = 0; i < Rl; i++) {
          int32_t c = Fn + q + Op + i;
          PASSERT(S->sys, collen[c] >= P);
          T->daxpy(P, work + (int64_t)i * P, 1, colval + colstart[c] + collen[c] - P, 1, -1.0);
        }
      }
    }
  }
  BUFENV_FREE(S->pool, &work);
  return T->statusget(T, status) ? SPCHOL_KERNEL : SPCHOL_OK;
}

// ---------------------------------------------------------------------------
// Factoring one block.

// Subtracts from panel i (a later panel of the same block) the contributions
// of the block's panels b .. i - 1, over all its rows and extra rows.
static void blockupdates(spchol *S, int32_t W, int32_t b, int32_t i, int32_t *status) {
  int32_t wi = S->panelwidth[i], fi = panelsub(S, i)[0];
  for (int32_t k = b; k < i; k++) {
    int32_t wk = S->panelwidth[k], fk = panelsub(S, k)[0];
    PASSERT(S->sys, fk < fi);
    spchol_trapsyrk(S, W, wk, S->panelrows[i] + S->nc, wi, panelval(S, k) + (int64_t)(fi - fk) * wk, -1.0, wk,
                    panelval(S, i), wi, status);
  }
}

// A block of one column: pull, then the pivot rule inline.
static int32_t factorcolumnblock(spchol *S, int32_t W, int32_t b, const spchol_factorwork *rhs, int32_t *status) {
  mathenv *T = S->T;
  spchol_sched *R = S->sched;
  int32_t Rb = S->panelrows[b], nc = S->nc;
  if (R->pull[R->pullbeg[b]] != 0) {
    int32_t last = b + 1 == S->numpanels;
    double start = last ? spchol_timerstart(S, 1) : 0.0;
    int32_t s = rhs ? spcholpull_pullpanelrhs(S, W, b, rhs, status) : spcholpull_pullpanel(S, W, b, status);
    if (s == SPCHOL_OK && T->statusget(T, status)) s = SPCHOL_KERNEL;
    if (last) spchol_timerstop(S, 42, 1, start);
    if (s) return s;
  }
  double *v = panelval(S, b);
  double d = v[nc + Rb], p, e;
  v[nc + Rb] = 0.0;
  int32_t mode = S->iparam[2];
  if (mode == 1) {
    if (spchol_pivotrule1(S, v[0], d, &p, &e)) return SPCHOL_NOTPOSDEF;
    v[0] = p;
    double inv = 1.0 / p;
    for (int32_t i = 1; i < nc + Rb; i++) v[i] *= inv;
    v[nc + Rb] = e;
  } else if (mode == 2) {
    PASSERT(S->sys, nc == 0);
    double a = Rb > 1 ? T->damax(Rb - 1, v + 1, 1) : 0.0;
    if (spchol_pivotrule2(v[0], d, a, &p, &e)) return SPCHOL_NOTPOSDEF;
    v[Rb] = e;
    v[0] = p;
    if (Rb > 1) T->dscal(Rb - 1, v + 1, 1, 1.0 / p);
  } else {
    PASSERT(S->sys, 0);
  }
  if (rhs) {  // the block's column of X is finished by the pivot
    int32_t j = panelsub(S, b)[0];
    T->dscal(rhs->collen[j], rhs->colval + rhs->colstart[j], 1, 1.0 / p);
  }
  return SPCHOL_OK;
}

// Serial path: panel by panel, each brought up to date from the block's
// earlier panels, its diagonal block factored and its other rows solved.
static int32_t factorserial(spchol *S, int32_t W, int32_t b, int32_t H, int32_t *status) {
  mathenv *T = S->T;
  for (int32_t i = b; i < b + H; i++) {
    int32_t wi = S->panelwidth[i], Ri = S->panelrows[i], nc = S->nc;
    double *Vi = panelval(S, i);
    blockupdates(S, W, b, i, status);
    if (T->statusget(T, status)) return SPCHOL_KERNEL;
    int32_t st = spchol_factordiagblock(S, wi, Vi, wi, Vi + (int64_t)(Ri + nc) * wi, status);
    if (st) return st;
    if (wi < nc + Ri && !spchol_smalltrsm(S, nc + Ri - wi, wi, Vi, wi, Vi + (int64_t)wi * wi, wi)) {
      T->dtrsm(T, MATHENV_ROWMAJOR, MATHENV_RIGHT, MATHENV_LOWER, MATHENV_TRANS, MATHENV_NONUNIT, nc + Ri - wi, wi,
               1.0, Vi, wi, Vi + (int64_t)wi * wi, wi, status);
      if (T->statusget(T, status)) return SPCHOL_KERNEL;
    }
  }
  return SPCHOL_OK;
}

// Parallel path: the block in one piece by recursive halving, then its extra
// rows panel by panel.
static int32_t factorparallel(spchol *S, int32_t W, int32_t b, int32_t H, int32_t *prefix, int32_t *status) {
  mathenv *T = S->T;
  prefix[0] = 0;
  for (int32_t i = 0; i < H; i++) prefix[i + 1] = prefix[i] + S->panelwidth[b + i];
  int32_t s = spchol_factorpanelrange(S, W, b, b, b + H, prefix, S->panelrows[b], status);
  int32_t nc = S->nc;
  if (s || nc == 0 || T->statusget(T, status)) return s;
  int32_t Wsum = prefix[H];
  double *work = (double *)BUFENV_ALLOC(S->pool, sizeof(double) * (uint64_t)nc * (uint64_t)Wsum);
  if (!work) return SPCHOL_SPACE;
  for (int32_t i = b; i < b + H; i++) {
    int32_t wi = S->panelwidth[i], Ri = S->panelrows[i];
    double *Vi = panelval(S, i), *Xi = Vi + (int64_t)Ri * wi;
    int32_t f = Wsum - prefix[i - b + 1];
    if (!spchol_smalltrsm(S, nc, wi, Vi, wi, Xi, wi))
      T->dtrsm(T, MATHENV_ROWMAJOR, MATHENV_RIGHT, MATHENV_LOWER, MATHENV_TRANS, MATHENV_NONUNIT, nc, wi, 1.0, Vi, wi,
               Xi, wi, status);
    if (f > 0) {
      T->pdgemm(T, W, MATHENV_ROWMAJOR, MATHENV_NOTRANS, MATHENV_TRANS, nc, f, wi, 1.0, Xi, wi,
                Vi + (int64_t)wi * wi, wi, 0.0, work, f, status);
      int32_t off = 0;
      for (int32_t j = i + 1; j < b + H; j++) {
        int32_t wj = S->panelwidth[j];
        T->dgeadd(T, MATHENV_ROWMAJOR, MATHENV_NOTRANS, nc, wj, -1.0, work + off, f,
                  panelval(S, j) + (int64_t)S->panelrows[j] * wj, wj);
        off += wj;
      }
    }
  }
  BUFENV_FREE(S->pool, &work);
  return SPCHOL_OK;
}

// Pulls and factors block b; with rhs, the coupling block's columns of the
// block are pulled and solved too.
static int32_t factorblock(spchol *S, int32_t W, int32_t b, const spchol_factorwork *rhs, int32_t *scratch,
                           int64_t len, int32_t *status) {
  mathenv *T = S->T;
  int32_t H = S->sched->remaining[b];
  if (H == 1 && S->panelwidth[b] == 1) return factorcolumnblock(S, W, b, rhs, status);

  int32_t *st = (int32_t *)BUFENV_ALLOC(S->pool, sizeof(int32_t) * (uint64_t)H);
  if (!st) return SPCHOL_SPACE;
  for (int32_t i = 0; i < H; i++) st[i] = 0;
  spcholpull_pullrec rec{S, W, b, rhs, st, status};
  parallel_forint(W > 1, 0, H, 1, rhs ? spcholpull_pulltaskrhs : spcholpull_pulltask, &rec);
  int32_t s = SPCHOL_OK;
  for (int32_t i = 0; i < H && !s; i++) s = st[i];
  BUFENV_FREE(S->pool, &st);
  if (!s && T->statusget(T, status)) s = SPCHOL_KERNEL;
  if (s) return s;

  int32_t last = b + H == S->numpanels;
  double start = last ? spchol_timerstart(S, 1) : 0.0;
  int32_t mode = S->iparam[2];
  if (mode == 1 && (H == 1 || W == 1)) {
    s = factorserial(S, W, b, H, status);
  } else if (mode == 1) {
    PASSERT(S->sys, len >= H + 1);
    s = factorparallel(S, W, b, H, scratch, status);
  } else if (mode == 2) {
    PASSERT(S->sys, S->nc == 0);
    // Each panel gets the updates of the block's earlier panels before its
    // pivots, as on the serial path.
    for (int32_t i = b; i < b + H && !s; i++) {
      blockupdates(S, W, b, i, status);
      if (T->statusget(T, status)) s = SPCHOL_KERNEL;
      if (!s) s = spchol_factorpanelcols(S, i, i + 1);
    }
  } else {
    PASSERT(S->sys, 0);
  }
  if (last) spchol_timerstop(S, 43, 1, start);
  if (s) return s;
  if (T->statusget(T, status)) return SPCHOL_KERNEL;
  return rhs ? solvecoupling(S, W, b, rhs, status) : SPCHOL_OK;
}

int32_t spcholpull_factorblock(spchol *S, int32_t W, int32_t b, int32_t *scratch, int64_t len, int32_t *status) {
  return factorblock(S, W, b, nullptr, scratch, len, status);
}

int32_t spcholpull_factorblockrhs(spchol *S, int32_t W, int32_t b, const spchol_factorwork *rhs, int32_t *scratch,
                                  int64_t len, int32_t *status) {
  return factorblock(S, W, b, rhs, scratch, len, status);
}

// ---------------------------------------------------------------------------
// Task groups.

// The status a failed step leaves in the shared word: a dense kernel's own
// code rather than the internal 4.
static int32_t failurecode(const mathenv *T, int32_t s, const int32_t *kstatus) {
  if (s == SPCHOL_KERNEL) {
    int32_t code = T->statuspeek(T, kstatus);
    if (code) return code;
  }
  return s;
}

// Factors the group's leaf blocks and climbs to every parent whose last
// pending child this task finished. step(b) factors block b.
template <class Step>
static void grouptask(spchol *S, sysatomic *pending, int32_t g, Step step) {
  spchol_sched *R = S->sched;
  mathenv *T = S->T;
  PASSERT(S->sys, R->numworkers > 0);
  int64_t len = 2 * (int64_t)S->n + S->numpanels;
  int32_t *scratch = (int32_t *)BUFENV_ALLOC(S->pool, sizeof(int32_t) * (uint64_t)len);
  if (!scratch && len > 0) {
    mathenvcpu_statusset(&R->status, SPCHOL_SPACE);
    return;
  }
  int32_t kstatus;
  T->statusinit(T, 0, &kstatus);
  for (int32_t i = R->groupbeg[g]; i < R->groupbeg[g + 1]; i++) {
    if (__atomic_load_n(&R->status, __ATOMIC_SEQ_CST)) break;  // another task failed
    int32_t h = R->groupblocks[i];
    int32_t s = step(h, scratch, len, &kstatus);
    for (int32_t p = R->parent[h]; s == SPCHOL_OK && p != S->n; p = R->parent[p]) {
      if (sysatomic_dec(pending, p) != 0) break;  // another task still has a child of p
      s = step(p, scratch, len, &kstatus);
    }
    if (s) {
      mathenvcpu_statusset(&R->status, failurecode(T, s, &kstatus));
      break;
    }
  }
  T->statuspeek(T, &kstatus);
  BUFENV_FREE(S->pool, &scratch);
}

void spcholpull_grouptask(int32_t g, void *data) {
  spchol_factorwork *work = static_cast<spchol_factorwork *>(data);
  spchol *S = work->S;
  grouptask(S, work->pending, g, [&](int32_t b, int32_t *scratch, int64_t len, int32_t *kstatus) {
    return spcholpull_factorblock(S, S->sched->numworkers, b, scratch, len, kstatus);
  });
}

void spcholpull_grouptaskrhs(int32_t g, void *data) {
  spchol_factorwork *work = static_cast<spchol_factorwork *>(data);
  spchol *S = work->S;
  grouptask(S, work->pending, g, [&](int32_t b, int32_t *scratch, int64_t len, int32_t *kstatus) {
    return spcholpull_factorblockrhs(S, S->sched->numworkers, b, work, scratch, len, kstatus);
  });
}
