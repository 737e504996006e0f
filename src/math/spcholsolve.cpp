// Solves with the sparse Cholesky factor: forward and backward solves on
// dense vectors (serial, and group-parallel over the tree of solve groups),
// the forward solve of a block of dense vectors and of a vector with a known
// sparse reach, and the solves with sparse right-hand-side matrices (their
// structure and the numeric solves).
#include <algorithm>

#include "cpub/bitvec.h"
#include "cpub/ivector.h"
#include "cpub/parallel.h"
#include "math/spchol.h"
#include "math/trsm.h"

namespace {

// One panel as the solves see it: first column c, width w, rows m, row list
// rows (own columns first), values L (m rows of w, row-major).
struct panelview {
  int32_t c, w, m;
  const int32_t *rows;
  const double *L;
};

inline panelview panel(const spchol *S, int32_t s) {
  panelview p;
  p.rows = S->sub + S->subbeg[s];
  p.c = p.rows[0];
  p.w = S->panelwidth[s];
  p.m = S->panelrows[s];
  p.L = S->val + S->valbeg[s];
  return p;
}

// Panels of the block whose head is h.
inline int32_t blocklen(const spchol *S, int32_t h) { return S->sched->remaining[h]; }
// Total width of the block whose head is h.
inline int32_t blockwidth(const spchol *S, int32_t h) {
  return ivector_sumi32(blocklen(S, h), S->panelwidth + h);
}

inline double *takedoubles(bufenv *pool, int64_t n) {
  return static_cast<double *>(BUFENV_ALLOC(pool, sizeof(double) * (uint64_t)(n > 0 ? n : 0)));
}
inline int32_t *takeints(bufenv *pool, int64_t n) {
  return static_cast<int32_t *>(BUFENV_ALLOC(pool, sizeof(int32_t) * (uint64_t)(n > 0 ? n : 0)));
}

// The shared status word of a parallel walk: the first failure is kept.
inline void setstatus(int32_t *status, int32_t code) {
  int32_t expected = 0;
  __atomic_compare_exchange_n(status, &expected, code, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}
inline int32_t getstatus(int32_t *status) { return __atomic_load_n(status, __ATOMIC_SEQ_CST); }

// ---------------------------------------------------------------------------
// Serial forward and backward solves.

// Forward step of a one-column panel on x in place.
inline void forwardcolumn(const panelview &p, double *x) {
  double xc = x[p.c] / p.L[0];
  x[p.c] = xc;
  for (int32_t k = 1; k < p.m; k++) x[p.rows[k]] -= p.L[k] * xc;
}

// Backward step of a one-column panel; contiguous rows are read directly.
inline void backwardcolumn(const panelview &p, double *x) {
  double d = 0.0;
  if (p.rows[p.m - 1] == p.c + p.m - 1) {
    for (int32_t k = 1; k < p.m; k++) d += p.L[k] * x[p.c + k];
  } else {
    for (int32_t k = 1; k < p.m; k++) d += p.L[k] * x[p.rows[k]];
  }
  x[p.c] = (x[p.c] - d) / p.L[0];
}

int32_t solvelserial(spchol *S, double *x) {
  const mathenv *T = S->T;
  double *work = takedoubles(S->pool, S->n);
  if (!work) return 1;
  for (int32_t s = 0; s < S->numpanels; s++) {
    panelview p = panel(S, s);
    if (p.w == 1) {
      forwardcolumn(p, x);
      continue;
    }
    // The panel's own columns are solved in a copy; the rows below take their products in
    // place where the small product applies (the same operations as on a gathered copy), and
    // the table's product runs on the gathered rows.
    T->dgthr(p.w, x, work, p.rows);
    if (!spchol_smalltrsvlower(S, p.w, p.L, work))
      T->dtrsv(T, MATHENV_ROWMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT, p.w, p.L, p.w, work, 1);
    T->dsctr(p.w, work, p.rows, x);
    if (p.m > p.w &&
        !spchol_smallgemvrows(S, p.m - p.w, p.w, p.L + (int64_t)p.w * p.w, work, x, p.rows + p.w)) {
      T->dgthr(p.m - p.w, x, work + p.w, p.rows + p.w);
      T->dgemv(T, MATHENV_ROWMAJOR, MATHENV_NOTRANS, p.m - p.w, p.w, -1.0, p.L + (int64_t)p.w * p.w, p.w, work, 1,
               1.0, work + p.w, 1);
      T->dsctr(p.m - p.w, work + p.w, p.rows + p.w, x);
    }
  }
  BUFENV_FREE(S->pool, &work);
  return 0;
}

int32_t solveltserial(spchol *S, double *x) {
  const mathenv *T = S->T;
  double *work = takedoubles(S->pool, S->n);
  if (!work) return 1;
  for (int32_t s = S->numpanels - 1; s >= 0; s--) {
    panelview p = panel(S, s);
    if (p.w == 1) {
      backwardcolumn(p, x);
      continue;
    }
    // The own columns in a copy; the small product reads the rows below where they are, the
    // table's product a gathered copy. The row-major off-diagonal block read column-major is its
    // transpose.
    T->dgthr(p.w, x, work, p.rows);
    if (p.m > p.w && !spchol_smallgemvcols(S, p.w, p.m - p.w, p.L + (int64_t)p.w * p.w, x, work, p.rows + p.w)) {
      T->dgthr(p.m - p.w, x, work + p.w, p.rows + p.w);
      T->dgemv(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, p.w, p.m - p.w, -1.0, p.L + (int64_t)p.w * p.w, p.w,
               work + p.w, 1, 1.0, work, 1);
    }
    if (!spchol_smalltrsvupper(S, p.w, p.L, work))
      T->dtrsv(T, MATHENV_COLMAJOR, MATHENV_UPPER, MATHENV_NOTRANS, MATHENV_NONUNIT, p.w, p.L, p.w, work, 1);
    // Only the panel's own columns changed.
    T->dsctr(p.w, work, p.rows, x);
  }
  BUFENV_FREE(S->pool, &work);
  return 0;
}

// ---------------------------------------------------------------------------
// Group-parallel forward solve. Every block passes the contributions of its
// subtree to the rows below it upward through its slice of the update area;
// the parent gathers its children's slices through the relative indices.
// Within a block of several panels each solved panel forks its products
// with the later panels; a later panel is solved by the task that delivers
// its last contribution.

struct lsolverec {
  spchol *S;
  int32_t nthreads;
  double *x;
  double *upd;
  int32_t status;
};

// One block of several panels being solved.
struct lblockrec {
  lsolverec *R;
  int32_t h, c, W, m, cnt;
  int32_t *wait;     // per panel: contributions still missing
  double *contrib;   // cnt rows of m: row k from panel h + k, indexed like h's rows
  double *xc;        // x from the block's first column
  int32_t s;         // the panel whose products are forked
};

void lsolvepanel(lblockrec *B, int32_t s);

void lsolvecontrib(int32_t j, void *data) {
  lblockrec *B = static_cast<lblockrec *>(data);
  spchol *S = B->R->S;
  const mathenv *T = S->T;
  int32_t s = B->s;
  panelview ps = panel(S, s), pj = panel(S, j);
  double *row = B->contrib + (int64_t)(s - B->h) * B->m;
  T->dgemv(T, MATHENV_ROWMAJOR, MATHENV_NOTRANS, pj.w, ps.w, 1.0, ps.L + (int64_t)ps.w * (pj.c - ps.c), ps.w,
           B->xc + (ps.c - B->c), 1, 0.0, row + (pj.c - B->c), 1);
  if (__atomic_sub_fetch(&B->wait[j - B->h], 1, __ATOMIC_SEQ_CST) == 0) lsolvepanel(B, j);
}

void lsolvepanel(lblockrec *B, int32_t s) {
  spchol *S = B->R->S;
  const mathenv *T = S->T;
  panelview p = panel(S, s);
  int32_t off = p.c - B->c;
  double *xs = B->xc + off;
  for (int32_t k = 0; k < s - B->h; k++) {
    const double *row = B->contrib + (int64_t)k * B->m + off;
    for (int32_t t = 0; t < p.w; t++) xs[t] -= row[t];
  }
  if (!spchol_smalltrsvlower(S, p.w, p.L, xs))
    T->dtrsv(T, MATHENV_ROWMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT, p.w, p.L, p.w, xs, 1);
  lblockrec fork = *B;  // the forked products of this panel
  fork.s = s;
  int64_t work = (int64_t)p.w * (B->c + B->W - p.c - p.w);
  parallel_forint(B->R->nthreads > 1 && work >= SPCHOL_SOLVE_PARWORK, s + 1, B->h + B->cnt, 1, lsolvecontrib, &fork);
  if (B->m > B->W) {
    int32_t kst;
    T->statusinit(T, 0, &kst);
    T->pdgemv(T, B->R->nthreads, MATHENV_ROWMAJOR, MATHENV_NOTRANS, B->m - B->W, p.w, 1.0,
              p.L + (int64_t)p.w * (B->c + B->W - p.c), p.w, xs, 1, 0.0,
              B->contrib + (int64_t)(s - B->h) * B->m + B->W, 1, &kst);
    if (T->statusget(T, &kst)) setstatus(&B->R->status, 4);
  }
}

void lsolvegroup(int32_t g, void *data) {
  lsolverec *R = static_cast<lsolverec *>(data);
  spchol *S = R->S;
  const spchol_sched *Q = S->sched;
  const mathenv *T = S->T;
  double *x = R->x;
  double *work = takedoubles(S->pool, S->n);
  if (!work) {
    setstatus(&R->status, 1);
    return;
  }
  for (;;) {
    for (int32_t b = Q->sgroupbeg[g]; b < Q->sgroupbeg[g + 1]; b++) {
      if (getstatus(&R->status)) break;
      int32_t h = Q->sgroupblocks[b];
      panelview p = panel(S, h);
      int32_t W = blockwidth(S, h), m = p.m, c = p.c;
      double *updh = R->upd + Q->updbeg[h];
      T->dzero(m, work, 1);
      for (int32_t i = Q->childbeg[h]; i < Q->childbeg[h] + Q->nchildblocks[h]; i++) {
        int32_t d = Q->childblocks[i];
        int32_t r = S->panelrows[d] - blockwidth(S, d);
        const double *updd = R->upd + Q->updbeg[d];
        const int32_t *rel = Q->updrel + Q->updbeg[d];
        for (int32_t t = 0; t < r; t++) work[rel[t]] += updd[t];
      }
      if (W == 1) {
        double xc = (x[c] - work[0]) / p.L[0];
        x[c] = xc;
        for (int32_t t = 0; t < m - 1; t++) updh[t] = p.L[t + 1] * xc + work[t + 1];
        continue;
      }
      for (int32_t t = 0; t < W; t++) x[c + t] -= work[t];
      if (m > W) T->dcopy(m - W, work + W, 1, updh, 1);
      lblockrec B;
      B.R = R;
      B.h = h;
      B.c = c;
      B.W = W;
      B.m = m;
      B.cnt = blocklen(S, h);
      B.xc = x + c;
      B.wait = takeints(S->pool, B.cnt);
      B.contrib = takedoubles(S->pool, (int64_t)B.cnt * m);
      if (!B.wait || !B.contrib) {
        setstatus(&R->status, 1);
      } else {
        for (int32_t k = 0; k < B.cnt; k++) B.wait[k] = k;
        lsolvepanel(&B, h);
        if (getstatus(&R->status) == 0 && m > W) {
          T->dcopy(m - W, B.contrib + W, 1, work, 1);
          for (int32_t k = 1; k < B.cnt; k++) T->daxpy(m - W, B.contrib + (int64_t)k * m + W, 1, work, 1, 1.0);
        }
      }
      BUFENV_FREE(S->pool, &B.wait);
      BUFENV_FREE(S->pool, &B.contrib);
      for (int32_t t = 0; t < m - W; t++) updh[t] += work[t];
    }
    // The last child group to finish goes on with the parent.
    int32_t parent = Q->sgroupparent[g];
    if (getstatus(&R->status) || parent == Q->nsgroups || sysatomic_dec(Q->pending, parent) != 0) break;
    g = parent;
  }
  BUFENV_FREE(S->pool, &work);
}

// Runs a parallel solve, on the calling thread for a small factor.
void runsolve(const spchol *S, parallel_taskfn run, void *data) {
  if (S->sched->inlinesolve)
    parallel_runinline(run, data);
  else
    run(data);
}

void lsolveleaves(void *data) {
  lsolverec *R = static_cast<lsolverec *>(data);
  parallel_forint(R->nthreads > 1, 0, R->S->sched->nsleaves, 1, lsolvegroup, R);
}

int32_t solvelgroups(spchol *S, int32_t nthreads, double *x) {
  spchol_sched *Q = S->sched;
  lsolverec R;
  R.S = S;
  R.nthreads = nthreads;
  R.x = x;
  R.status = 0;
  R.upd = takedoubles(S->pool, Q->updlen);
  if (!R.upd) return 1;
  sysatomic_setrange(Q->pending, 0, Q->nsgroups, Q->sgroupnchild);
  runsolve(S, lsolveleaves, &R);
  BUFENV_FREE(S->pool, &R.upd);
  return R.status;
}

// ---------------------------------------------------------------------------
// Group-parallel backward solve: nested parallel loops from the root groups
// down; a group's blocks are solved in reverse list order (parents first),
// each block's own triangle by recursive halving over its panels.

struct ltsolverec {
  spchol *S;
  int32_t *status;
  int32_t nthreads;
  const int32_t *list;
  double *x;
};

// work[c_p - c ..] -= L(rows at the given row position, panel p)' work[from ..]
// for the panels of a range: rows are the rows of panel p from row position
// pos (in p's own row list) on, nr of them.
struct ltupdaterec {
  spchol *S;
  double *work;
  int32_t c;      // the block's first column
  int32_t rowcol; // first column (or row) of the rows used
  int32_t nr;
};

void ltsolveupdate(int32_t p, void *data) {
  ltupdaterec *U = static_cast<ltupdaterec *>(data);
  spchol *S = U->S;
  const mathenv *T = S->T;
  panelview q = panel(S, p);
  const double *A = q.L + (int64_t)q.w * (U->rowcol - q.c);
  if (!spchol_smallgemvcols(S, q.w, U->nr, A, U->work + (U->rowcol - U->c), U->work + (q.c - U->c), nullptr))
    T->dgemv(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, q.w, U->nr, -1.0, A, q.w, U->work + (U->rowcol - U->c), 1, 1.0,
             U->work + (q.c - U->c), 1);
}

void ltupdaterange(spchol *S, int32_t nthreads, int32_t lo, int32_t hi, ltupdaterec *U) {
  int64_t cols = S->sub[S->subbeg[hi - 1]] + S->panelwidth[hi - 1] - S->sub[S->subbeg[lo]];
  if (nthreads == 1 || cols * U->nr < SPCHOL_SOLVE_PARWORK) {
    for (int32_t p = lo; p < hi; p++) ltsolveupdate(p, U);
  } else {
    parallel_forint(1, lo, hi, 1, ltsolveupdate, U);
  }
}

void ltsolvegroup(int32_t i, void *data) {
  ltsolverec *R = static_cast<ltsolverec *>(data);
  spchol *S = R->S;
  const spchol_sched *Q = S->sched;
  const mathenv *T = S->T;
  int32_t g = R->list[i];
  if (getstatus(R->status)) return;
  double *work = takedoubles(S->pool, S->n);
  if (!work) {
    setstatus(R->status, 1);
    return;
  }
  double *x = R->x;
  for (int32_t b = Q->sgroupbeg[g + 1] - 1; b >= Q->sgroupbeg[g]; b--) {
    int32_t h = Q->sgroupblocks[b];
    panelview p = panel(S, h);
    if (blocklen(S, h) == 1 && p.w == 1) {
      backwardcolumn(p, x);
      continue;
    }
    int32_t W = blockwidth(S, h), m = p.m, c = p.c, e = h + blocklen(S, h);
    T->dgthr(m, x, work, p.rows);
    ltupdaterec U{S, work, c, 0, 0};
    if (m > W) {
      U.rowcol = c + W;
      U.nr = m - W;
      ltupdaterange(S, R->nthreads, h, e, &U);
    }
    // Stack of (lo, mid, hi): panels mid .. hi - 1 are solved, lo .. mid - 1
    // still take their products and are then split or solved.
    int32_t stack[64][3], depth = 1;
    stack[0][0] = h;
    stack[0][1] = e;
    stack[0][2] = e;
    while (depth > 0) {
      int32_t *top = stack[depth - 1];
      int32_t lo = top[0], mid = top[1], hi = top[2];
      SYSENV_ASSERT(S->sys, hi >= mid && mid > lo);
      if (hi > mid) {
        int32_t cmid = S->sub[S->subbeg[mid]];
        int32_t chi = hi == e ? c + W : S->sub[S->subbeg[hi]];
        U.rowcol = cmid;
        U.nr = chi - cmid;
        ltupdaterange(S, R->nthreads, lo, mid, &U);
      }
      if (mid - lo > 1) {
        int32_t half = (mid - lo) / 2;
        top[1] = lo + half;
        top[2] = mid;
        SYSENV_ASSERT(S->sys, depth < 64);
        stack[depth][0] = lo + half;
        stack[depth][1] = mid;
        stack[depth][2] = mid;
        depth++;
      } else {
        panelview q = panel(S, lo);
        if (!spchol_smalltrsvupper(S, q.w, q.L, work + (q.c - c)))
          T->dtrsv(T, MATHENV_ROWMAJOR, MATHENV_LOWER, MATHENV_TRANS, MATHENV_NONUNIT, q.w, q.L, q.w,
                   work + (q.c - c), 1);
        depth--;
      }
    }
    T->dcopy(W, work, 1, x + c, 1);
  }
  BUFENV_FREE(S->pool, &work);
  if (Q->sgroupnchild[g] > 0) {
    ltsolverec C = *R;  // the children's list; the status word stays shared
    C.list = Q->sgroupchildren + Q->sgroupchildbeg[g];
    parallel_forint(1, 0, Q->sgroupnchild[g], 1, ltsolvegroup, &C);
  }
}

void ltsolveroots(void *data) {
  ltsolverec *R = static_cast<ltsolverec *>(data);
  parallel_forint(1, 0, R->S->sched->nsroots, 1, ltsolvegroup, R);
}

int32_t solveltgroups(spchol *S, int32_t nthreads, double *x) {
  const spchol_sched *Q = S->sched;
  int32_t status = 0;
  ltsolverec R{S, &status, nthreads, Q->sgroupchildren, x};
  runsolve(S, ltsolveroots, &R);
  return status;
}

}  // namespace

int32_t spchol_solvel(spchol *S, int32_t nthreads, double *x) {
  if (S->numpanels < 1) return 0;
  if (nthreads == 1 || !S->sched->parsolvel) return solvelserial(S, x);
  return solvelgroups(S, nthreads, x);
}

int32_t spchol_solvelt(spchol *S, int32_t nthreads, double *x) {
  if (S->numpanels < 1) return 0;
  if (nthreads == 1 || !S->sched->parsolvelt) return solveltserial(S, x);
  return solveltgroups(S, nthreads, x);
}

// The right-hand sides are transposed once so that the rows of every panel
// are contiguous for the level-3 kernels.
int32_t spchol_solvelblock(spchol *S, int32_t nthreads, int32_t flag1, int32_t flag2, int32_t k, double *B,
                           int32_t ldb) {
  if (k < 1) return 0;
  SYSENV_ASSERT(S->sys, flag1 != 0 && flag2 == 0);
  const mathenv *T = S->T;
  int32_t n = S->n;
  double *W = takedoubles(S->pool, (int64_t)n * k);
  double *Tm = takedoubles(S->pool, (int64_t)n * k);
  if (!W || !Tm) {
    BUFENV_FREE(S->pool, &W);
    BUFENV_FREE(S->pool, &Tm);
    return 1;
  }
  int32_t kst;
  T->statusinit(T, 0, &kst);
  if (n > 0) T->dgetranscopy(T, MATHENV_COLMAJOR, n, k, B, ldb, W, k);
  for (int32_t s = 0; s < S->numpanels; s++) {
    panelview p = panel(S, s);
    double *Wc = W + (int64_t)p.c * k;
    if (p.w == 1) {
      T->dscal(k, Wc, 1, 1.0 / p.L[0]);
      for (int32_t r = 1; r < p.m; r++) T->daxpy(k, Wc, 1, W + (int64_t)p.rows[r] * k, 1, -p.L[r]);
      continue;
    }
    trsm_parallel(T, nthreads, MATHENV_COLMAJOR, MATHENV_RIGHT, MATHENV_UPPER, MATHENV_NOTRANS, MATHENV_NONUNIT, k,
                  p.w, 1.0, p.L, p.w, Wc, k, &kst);
    if (p.m > p.w) {
      T->pdgemm(T, nthreads, MATHENV_ROWMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, p.m - p.w, k, p.w, 1.0,
                p.L + (int64_t)p.w * p.w, p.w, Wc, k, 0.0, Tm, k, &kst);
      for (int32_t t = 0; t < p.m - p.w; t++)
        T->daxpy(k, Tm + (int64_t)t * k, 1, W + (int64_t)p.rows[p.w + t] * k, 1, -1.0);
    }
  }
  if (n > 0) T->dgetranscopy(T, MATHENV_COLMAJOR, k, n, W, k, B, ldb);
  BUFENV_FREE(S->pool, &W);
  BUFENV_FREE(S->pool, &Tm);
  return T->statusget(T, &kst) ? 4 : 0;
}

// Columns of a panel before the first listed one are zero and never read.
int32_t spchol_solvelpattern(spchol *S, int32_t count, const int32_t *cols, double *x) {
  if (S->n < 1) return 0;
  const mathenv *T = S->T;
  double *work = takedoubles(S->pool, S->n);
  if (!work) return 1;
  for (int32_t i = 0; i < count;) {
    int32_t c = cols[i], s = S->colpanel[c];
    panelview p = panel(S, s);
    if (p.w == 1) {
      forwardcolumn(p, x);
      i++;
      continue;
    }
    int32_t off = c - p.c, nc = p.w - off;
    SYSENV_ASSERT(S->sys, nc > 0 && i + nc <= count && cols[i + nc - 1] == c + nc - 1);
    T->dtrsv(T, MATHENV_ROWMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT, nc,
             p.L + (int64_t)off * p.w + off, p.w, x + c, 1);
    int32_t below = p.m - p.w;
    if (below > 0) {
      T->dzero(below, work, 1);
      T->dgemv(T, MATHENV_ROWMAJOR, MATHENV_NOTRANS, below, nc, 1.0, p.L + (int64_t)p.w * p.w + off, p.w, x + c, 1,
               1.0, work, 1);
      for (int32_t t = 0; t < below; t++) x[p.rows[p.w + t]] -= work[t];
    }
    i += nc;
  }
  BUFENV_FREE(S->pool, &work);
  return 0;
}

// ---------------------------------------------------------------------------
// Structure of X = L^-1 B for a sparse B.

namespace {

// Work arrays of the structure pass, freed on every path.
struct structwork {
  sysenv *sys;
  int32_t *iw = nullptr;    // 8n
  int32_t *kw = nullptr;    // 2k: list and marks
  int64_t *wstart = nullptr;
  int32_t *widx = nullptr;  // the rows of B, then the stored lists of finished subtrees
  ~structwork() {
    SYSENV_FREE(sys, iw);
    SYSENV_FREE(sys, kw);
    SYSENV_FREE(sys, wstart);
    SYSENV_FREE(sys, widx);
  }
};

}  // namespace

int32_t spchol_solvesparsestruct(spchol *S, int32_t flag, int32_t k, const int32_t *bcnt, const int64_t *bbeg,
                                 const int32_t *bidx, int32_t *xcnt, int32_t *colcnt, int64_t *xbeg, int32_t *xidx,
                                 bigint *opcount) {
  sysenv *sys = S->sys;
  bigint_zero(opcount);
  double t0 = spchol_timerstart(S, 1);
  int32_t n = S->n, np = S->numpanels;
  if (n < 1) return 0;
  SYSENV_ASSERT(sys, flag == 0);
  const bool counting = xbeg == nullptr;
  int64_t nnzb = ivector_sumi32toi64(n, bcnt);
  structwork A{sys};
  A.iw = SYSENV_ALLOC(sys, int32_t, 8 * (int64_t)n);
  A.kw = SYSENV_ALLOC(sys, int32_t, 2 * (int64_t)k);
  A.wstart = SYSENV_ALLOC(sys, int64_t, n);
  A.widx = SYSENV_ALLOC(sys, int32_t, nnzb);
  if (!A.iw || (k > 0 && !A.kw) || !A.wstart || (nnzb > 0 && !A.widx)) return 1;
  int32_t *parent = A.iw, *nchild = parent + n, *childbeg = nchild + n, *child = childbeg + n, *stack = child + n,
          *cursor = stack + n, *post = cursor + n, *wcount = post + n;
  int32_t *list = A.kw, *mark = A.kw + k;
  ivector_filli32(n, n, parent);
  ivector_zeroi32(k, mark);
  if (counting) {
    ivector_zeroi32(n, xcnt);
    ivector_zeroi32(k, colcnt);
  }
  // Column elimination tree of the factor, from the panels.
  for (int32_t h = 0, c0 = 0; h < np; c0 += blockwidth(S, h), h += blocklen(S, h)) {
    int32_t W = blockwidth(S, h);
    for (int32_t t = 0; t + 1 < W; t++) parent[c0 + t] = c0 + t + 1;
    if (W < S->panelrows[h]) parent[c0 + W - 1] = S->sub[S->subbeg[h] + W];
  }
  ivector_zeroi32(n, nchild);
  for (int32_t c = 0; c < n; c++)
    if (parent[c] < n) {
      SYSENV_ASSERT(sys, c < parent[c]);
      nchild[parent[c]]++;
    }
  for (int32_t c = 0, t = 0; c < n; c++) {
    childbeg[c] = t;
    t += nchild[c];
    cursor[c] = 0;
  }
  for (int32_t c = 0; c < n; c++)
    if (parent[c] < n) child[childbeg[parent[c]] + cursor[parent[c]]++] = c;
  // Postorder by depth-first search, children in increasing order.
  int32_t depth = 0, npost = 0;
  for (int32_t c = n - 1; c >= 0; c--)
    if (parent[c] == n) stack[depth++] = c;
  for (int32_t c = 0; c < n; c++) cursor[c] = 0;
  while (depth > 0) {
    int32_t v = stack[depth - 1];
    if (cursor[v] == nchild[v]) {
      post[npost++] = v;
      depth--;
    } else {
      stack[depth++] = child[childbeg[v] + cursor[v]++];
    }
  }
  SYSENV_ASSERT(sys, npost == n);
  // The rows of B in postorder.
  int64_t off = 0;
  for (int32_t i = 0; i < n; i++) {
    int32_t c = post[i];
    A.wstart[c] = off;
    wcount[c] = bcnt[c];
    ivector_copyi32(bcnt[c], bidx + bbeg[c], A.widx + off);
    off += bcnt[c];
  }
  int32_t size = 0;
  int64_t low = 0, xoff = 0;
  // Appends the unmarked entries of a stored list.
  auto merge = [&](int64_t from, int32_t len) {
    for (int64_t e = from; e < from + len; e++) {
      int32_t j = A.widx[e];
      SYSENV_ASSERT(sys, j >= 0 && j < k);
      if (!mark[j]) {
        mark[j] = 1;
        list[size++] = j;
      }
    }
  };
  auto mergechild = [&](int32_t d) {
    if (A.wstart[d] < low) low = A.wstart[d];
    merge(A.wstart[d], wcount[d]);
  };
  // Records the list as column c's row of X.
  auto emit = [&](int32_t c) {
    wcount[c] = size;
    if (counting) {
      xcnt[c] = size;
      ivector_incati32(size, colcnt, list);
    } else {
      SYSENV_ASSERT(sys, size <= xcnt[c]);
      xbeg[c] = xoff;
      xoff += xcnt[c];
      ivector_copyi32(size, list, xidx + xbeg[c]);
    }
  };
  for (int32_t i = 0; i < n; i++) {
    int32_t c = post[i];
    size = 0;
    low = A.wstart[c];
    merge(A.wstart[c], wcount[c]);
    for (int32_t e = childbeg[c]; e < childbeg[c] + nchild[c]; e++) mergechild(child[e]);
    emit(c);
    A.wstart[c] = low;
    ivector_copyi32(size, list, A.widx + low);
    int32_t s = S->colpanel[c];
    int32_t h = s + 1 - S->sched->blockpos[s];
    if (blocklen(S, h) >= 2 || S->panelwidth[s] >= 2) {
      // A block of several columns: its columns follow in the postorder and
      // share one growing list.
      int32_t c0 = S->sub[S->subbeg[h]], W = blockwidth(S, h);
      SYSENV_ASSERT(sys, c == c0 && s == h && W > 1 && parent[c] == c + 1);
      for (int32_t cc = c + 1; cc < c0 + W; cc++) {
        SYSENV_ASSERT(sys, i + (cc - c) < n && post[i + (cc - c)] == cc);
        if (A.wstart[cc] < low) low = A.wstart[cc];
        merge(A.wstart[cc], wcount[cc]);
        for (int32_t e = childbeg[cc]; e < childbeg[cc] + nchild[cc]; e++)
          if (child[e] != cc - 1) mergechild(child[e]);
        emit(cc);
      }
      int32_t last = c0 + W - 1;
      if (!counting) SYSENV_ASSERT(sys, size == xcnt[last]);
      A.wstart[last] = low;
      ivector_copyi32(size, list, A.widx + low);
      // Extension: a row takes the extra entries of the next row of its
      // panel when they are at most a quarter of its own count.
      bool stop = false;
      for (int32_t p = h + blocklen(S, h) - 1; p >= h && !stop; p--) {
        int32_t pc = S->sub[S->subbeg[p]], pw = S->panelwidth[p];
        for (int32_t cc = pc + pw - 1; cc >= pc; cc--) {
          if (wcount[cc] <= 0) {
            stop = true;
            break;
          }
          if (cc == pc + pw - 1) {
            if (counting) xcnt[cc] = wcount[cc];
            continue;
          }
          int32_t extra = xcnt[cc + 1] - wcount[cc];
          SYSENV_ASSERT(sys, extra >= 0 && extra <= k);
          if (4 * (int64_t)extra > wcount[cc]) continue;
          if (counting) {
            xcnt[cc] = wcount[cc] + extra;
            ivector_incati32(extra, colcnt, list + wcount[cc]);
          } else {
            SYSENV_ASSERT(sys, xcnt[cc] == wcount[cc] + extra);
            ivector_copyi32(extra, list + wcount[cc], xidx + xbeg[cc] + wcount[cc]);
          }
        }
      }
      i += W - 1;
    }
    ivector_zeroati32(size, mark, list);
  }
  // Flops of the numeric solve.
  for (int32_t h = 0, c0 = 0; h < np; c0 += blockwidth(S, h), h += blocklen(S, h)) {
    int32_t W = blockwidth(S, h);
    for (int32_t c = c0; c < c0 + W; c++) {
      int64_t u = xcnt[c];
      bigint_addint64(opcount, u + (2 * (int64_t)(S->panelrows[h] - (c - c0)) - 2) * u);
    }
  }
  spchol_timerstop(S, 68, 1, t0);
  return 0;
}

// The union list of a block: rows scanned from the first, entries of a row
// from the last, each new column number appended; the list is then reversed
// so that every row holds the union's suffix of its own length.
int32_t spchol_solvesparsesym(spchol *S, int32_t flag, int32_t, int32_t k, const int32_t *cnt, const int64_t *beg,
                              const int32_t *idx, int32_t **blockindex, int32_t **blockdata) {
  sysenv *sys = S->sys;
  *blockindex = nullptr;
  *blockdata = nullptr;
  if (k < 1) return 0;
  double t0 = spchol_timerstart(S, 1);
  SYSENV_ASSERT(sys, flag == 0);
  int32_t np = S->numpanels;
  int32_t *mark = takeints(S->pool, k), *found = takeints(S->pool, k);
  auto finish = [&](int32_t status) {
    BUFENV_FREE(S->pool, &mark);
    BUFENV_FREE(S->pool, &found);
    if (status == 0) spchol_timerstop(S, 69, 1, t0);
    return status;
  };
  if (!mark || !found) return finish(1);
  int64_t total = 0;
  for (int32_t h = 0, c0 = 0; h < np; c0 += blockwidth(S, h), h += blocklen(S, h)) {
    int32_t W = blockwidth(S, h);
    if (W == 1)
      SYSENV_ASSERT(sys, blocklen(S, h) == 1);
    else
      total += 2 + (int64_t)cnt[c0 + W - 1] + 2 * (int64_t)W;
  }
  *blockindex = SYSENV_CALLOC(sys, int32_t, np);
  *blockdata = SYSENV_CALLOC(sys, int32_t, total);
  if ((np > 0 && !*blockindex) || (total > 0 && !*blockdata)) return finish(1);
  int32_t *bi = *blockindex, *data = *blockdata;
  ivector_zeroi32(k, mark);
  int64_t pos = 0;
  for (int32_t h = 0, c0 = 0; h < np; c0 += blockwidth(S, h), h += blocklen(S, h)) {
    int32_t W = blockwidth(S, h);
    if (W == 1) continue;
    int32_t U = cnt[c0 + W - 1];
    SYSENV_ASSERT(sys, U <= k && pos + 2 + U <= total);
    bi[h] = (int32_t)pos;
    data[pos] = U;
    pos += 2 + U;
    int32_t nruns = 0, nfound = 0;
    for (int32_t c = c0; c < c0 + W;) {
      int32_t u = cnt[c];
      for (int64_t e = beg[c] + u - 1; e >= beg[c]; e--)
        if (!mark[idx[e]]) {
          mark[idx[e]] = 1;
          found[nfound++] = idx[e];
        }
      int32_t l = 0;
      while (c + l < c0 + W && cnt[c + l] == u) l++;
      SYSENV_ASSERT(sys, l > 0 && pos + 2 <= total);
      data[pos] = l;
      data[pos + 1] = u;
      pos += 2;
      nruns++;
      c += l;
    }
    SYSENV_ASSERT(sys, nfound == U);
    data[bi[h] + 1] = nruns;
    ivector_zeroati32(nfound, mark, found);
    for (int32_t e = 0; e < nfound; e++) data[bi[h] + 2 + e] = found[nfound - 1 - e];
  }
  SYSENV_ASSERT(sys, pos <= total);
  return finish(0);
}

// ---------------------------------------------------------------------------
// Products of a source block's solved rows with its columns of L.

namespace {

// The record of a block in the block data.
struct blockrec {
  int32_t U, R;
  const int32_t *uni;   // U right-hand-side column numbers
  const int32_t *runs;  // R pairs (length, count)
};

inline blockrec blockof(const int32_t *blockindex, const int32_t *blockdata, int32_t h) {
  const int32_t *d = blockdata + blockindex[h];
  return blockrec{d[0], d[1], d + 2, d + 2 + d[0]};
}

// Value at union position q of row t of a block with union length U (aligned).
inline double &alignedat(const int32_t *cnt, const int64_t *beg, double *val, int32_t U, int32_t t, int32_t q) {
  return val[beg[t] - (U - cnt[t]) + q];
}

// acc(:, U-u ..) += L(nr rows from position r of the block's panels, run
// columns) X(run rows) over every run and panel of the source block h, acc
// having nr rows of U (leading dimension U).
void blockproducts(spchol *S, int32_t nthreads, const int64_t *beg, const double *val, const blockrec &B, int32_t h,
                   int32_t r, int32_t nr, double *acc, int32_t *kstatus) {
  const mathenv *T = S->T;
  int32_t c0 = S->sub[S->subbeg[h]];
  for (int32_t p = h, rp = r; p < h + blocklen(S, h); rp -= S->panelwidth[p], p++) {
    panelview q = panel(S, p);
    SYSENV_ASSERT(S->sys, rp >= 0 && rp + nr <= q.m);
    for (int32_t i = 0, a = c0; i < B.R && a < q.c + q.w; a += B.runs[2 * i], i++) {
      int32_t l = B.runs[2 * i], u = B.runs[2 * i + 1];
      if (u <= 0 || a + l <= q.c) continue;
      int32_t skip = std::max(0, q.c - a), o = a + skip - q.c, ov = std::min(l - skip, q.w - o);
      if (ov <= 0) continue;
      T->pdgemm(T, nthreads, MATHENV_ROWMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, nr, u, ov, 1.0,
                q.L + (int64_t)rp * q.w + o, q.w, val + beg[a + skip], u, 1.0, acc + (B.U - u), B.U, kstatus);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Sparse solve over the task groups: every block pulls the updates of the
// earlier blocks through the pull lists of its panels, then solves its own
// rows run by run. While it works, every row of a block of several columns
// is in aligned form.

namespace {

struct sparserec {
  spchol *S;
  int32_t nthreads, k;
  const int32_t *cnt;
  const int64_t *beg;
  const int32_t *idx;
  double *val;
  const int32_t *bi, *bd;
  int32_t *kstatus;
};

inline int32_t headof(const spchol *S, int32_t p) { return p + 1 - S->sched->blockpos[p]; }
inline bool onecolumn(const spchol *S, int32_t h) { return blocklen(S, h) == 1 && S->panelwidth[h] == 1; }

// Reorders the values of every row of the blocks of several columns: to the
// union suffix (align) or back to the row's own column numbers.
int32_t alignrows(const sparserec &R, bool align) {
  spchol *S = R.S;
  const mathenv *T = S->T;
  double *v = takedoubles(S->pool, R.k);
  if (!v) return 1;
  for (int32_t h = 0; h < S->numpanels; h += blocklen(S, h)) {
    int32_t W = blockwidth(S, h), c0 = S->sub[S->subbeg[h]];
    if (W == 1) continue;
    blockrec B = blockof(R.bi, R.bd, h);
    for (int32_t c = c0; c < c0 + W; c++) {
      int32_t u = R.cnt[c];
      if (u <= 1) continue;
      const int32_t *own = R.idx + R.beg[c], *suffix = B.uni + B.U - u;
      T->dsctr(u, R.val + R.beg[c], align ? own : suffix, v);
      T->dgthr(u, v, R.val + R.beg[c], align ? suffix : own);
    }
  }
  BUFENV_FREE(S->pool, &v);
  return 0;
}

// Pulls the updates of target panel t into its rows of X.
int32_t solvepullpanel(const sparserec &R, int32_t t) {
  spchol *S = R.S;
  const mathenv *T = S->T;
  const spchol_sched *Q = S->sched;
  const int32_t *pl = Q->pull + Q->pullbeg[t];
  int32_t E = *pl++;
  if (E == 0) return 0;
  panelview pt = panel(S, t);
  int32_t h = headof(S, t), k = R.k;
  const int32_t *cnt = R.cnt, *idx = R.idx;
  const int64_t *beg = R.beg;
  double *val = R.val;
  if (pt.w == 1) {
    double *vec = takedoubles(S->pool, 2 * (int64_t)k);
    if (!vec) return 1;
    int32_t c = pt.c, u = cnt[c];
    const int32_t *order = idx + beg[c];
    if (!onecolumn(S, h)) {
      blockrec B = blockof(R.bi, R.bd, h);
      order = B.uni + B.U - u;
    }
    T->dsctr(u, val + beg[c], order, vec);
    auto column = [&](int32_t p, int32_t r) {
      panelview q = panel(S, p);
      double lambda = q.L[r];
      const int32_t *si = idx + beg[q.c];
      const double *sv = val + beg[q.c];
      for (int32_t e = 0; e < cnt[q.c]; e++) vec[si[e]] -= lambda * sv[e];
    };
    for (int32_t ent = 0; ent < E; ent++) {
      int32_t kind = *pl++;
      if (kind == 0) {
        int32_t K = *pl++;
        for (int32_t i = 0; i < K; i++, pl += 2) column(pl[0], pl[1]);
      } else {
        SYSENV_ASSERT(S->sys, kind == 2);
        int32_t G = *pl++;
        for (int32_t gi = 0; gi < G; gi++) {
          int32_t m = pl[0], tt = pl[1];
          pl += 2;
          for (int32_t bi = 0; bi < m; bi++) {
            int32_t b = *pl++;
            if (onecolumn(S, b)) {
              column(b, S->panelrows[b] - tt);
              continue;
            }
            blockrec Bb = blockof(R.bi, R.bd, b);
            double *acc = vec + k;
            T->dzero(Bb.U, acc, 1);
            blockproducts(S, R.nthreads, beg, val, Bb, b, S->panelrows[b] - tt, 1, acc, R.kstatus);
            for (int32_t e = 0; e < Bb.U; e++) vec[Bb.uni[e]] -= acc[e];
          }
        }
      }
    }
    T->dgthr(u, vec, val + beg[c], order);
    BUFENV_FREE(S->pool, &vec);
    return 0;
  }
  int32_t *map = takeints(S->pool, k), *mapped = takeints(S->pool, k);
  int32_t status = 0;
  if (!map || !mapped) status = 1;
  blockrec B = blockof(R.bi, R.bd, h);
  if (status == 0)
    for (int32_t e = 0; e < B.U; e++) map[B.uni[e]] = e;
  int32_t end = pt.c + pt.w;  // rows of the target lie below this
  for (int32_t ent = 0; ent < E && status == 0; ent++) {
    int32_t kind = *pl++;
    if (kind == 0) {
      int32_t K = *pl++;
      for (int32_t i = 0; i < K; i++, pl += 2) {
        panelview q = panel(S, pl[0]);
        int32_t r = pl[1], nr = 0, u = cnt[q.c];
        while (r + nr < q.m && q.rows[r + nr] < end) nr++;
        const int32_t *si = idx + beg[q.c];
        const double *sv = val + beg[q.c];
        for (int32_t e = 0; e < u; e++) mapped[e] = map[si[e]];
        for (int32_t ii = 0; ii < nr; ii++) {
          double lambda = q.L[r + ii];
          int32_t row = q.rows[r + ii];
          double *tv = val + beg[row] - (B.U - cnt[row]);
          for (int32_t e = 0; e < u; e++) tv[mapped[e]] -= lambda * sv[e];
        }
      }
    } else {
      SYSENV_ASSERT(S->sys, kind == 2);
      int32_t G = *pl++;
      // Rows inside the target from the first group's first head.
      int32_t b0 = pl[2], t0 = pl[1], nr0 = 0;
      const int32_t *s0 = S->sub + S->subbeg[b0];
      for (int32_t p = S->panelrows[b0] - t0; p < S->panelrows[b0] && s0[p] < end; p++) nr0++;
      for (int32_t gi = 0; gi < G; gi++) {
        int32_t m = pl[0], tt = pl[1];
        pl += 2;
        for (int32_t bi = 0; bi < m; bi++, pl++)
          if (status == 0)
            status = spcholpull_rhsblockupdate(S, R.nthreads, cnt, beg, idx, val, R.bi, R.bd, *pl,
                                               S->panelrows[*pl] - tt, nr0 - (t0 - tt), B.U, map, R.kstatus);
      }
    }
  }
  BUFENV_FREE(S->pool, &map);
  BUFENV_FREE(S->pool, &mapped);
  return status;
}

struct pulltaskrec {
  const sparserec *R;
  int32_t h;
  int32_t *status;
};

void solvepulltask(int32_t i, void *data) {
  pulltaskrec *P = static_cast<pulltaskrec *>(data);
  P->status[i] = solvepullpanel(*P->R, P->h + i);
}

int32_t solvesparseblock(const sparserec &R, int32_t h) {
  spchol *S = R.S;
  const mathenv *T = S->T;
  panelview ph = panel(S, h);
  int32_t c0 = ph.c;
  if (onecolumn(S, h)) {
    const spchol_sched *Q = S->sched;
    if (Q->pull[Q->pullbeg[h]] > 0) {
      bool last = h == S->numpanels - 1;
      double t0 = last ? spchol_timerstart(S, 1) : 0.0;
      int32_t status = solvepullpanel(R, h);
      if (status == 0 && T->statusget(T, R.kstatus)) status = 4;
      if (last) spchol_timerstop(S, 42, 1, t0);
      if (status) return status;
    }
    T->dscal(R.cnt[c0], R.val + R.beg[c0], 1, 1.0 / ph.L[0]);
    return 0;
  }
  int32_t np = blocklen(S, h), W = blockwidth(S, h);
  int32_t *sts = takeints(S->pool, np);
  if (!sts) return 1;
  ivector_zeroi32(np, sts);
  pulltaskrec P{&R, h, sts};
  parallel_forint(R.nthreads > 1, 0, np, 1, solvepulltask, &P);
  int32_t status = 0;
  for (int32_t i = 0; i < np && status == 0; i++) status = sts[i];
  BUFENV_FREE(S->pool, &sts);
  if (status) return status;
  if (T->statusget(T, R.kstatus)) return 4;
  SYSENV_ASSERT(S->sys, W > 1);
  blockrec B = blockof(R.bi, R.bd, h);
  int64_t tsize = 0;
  for (int32_t i = 0, a = c0; i < B.R; a += B.runs[2 * i], i++)
    tsize = std::max(tsize, (int64_t)(W - (a - c0)) * B.runs[2 * i + 1]);
  double *Tb = takedoubles(S->pool, tsize);
  if (!Tb) return 1;
  for (int32_t p = h; p < h + np; p++) {
    panelview q = panel(S, p);
    for (int32_t i = 0, a = c0; i < B.R && a < q.c + q.w; a += B.runs[2 * i], i++) {
      int32_t l = B.runs[2 * i], u = B.runs[2 * i + 1];
      if (u <= 0 || a + l <= q.c) continue;
      int32_t skip = std::max(0, q.c - a), o = a + skip - q.c, ov = std::min(l - skip, q.w - o);
      if (ov <= 0) continue;
      SYSENV_ASSERT(S->sys, u == R.cnt[a] && u == R.cnt[a + l - 1]);
      double *X = R.val + R.beg[a + skip];
      trsm_parallel(T, R.nthreads, MATHENV_ROWMAJOR, MATHENV_LEFT, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT,
                    ov, u, 1.0, q.L + (int64_t)o * q.w + o, q.w, X, u, R.kstatus);
      int32_t first = q.c + o + ov, rem = c0 + W - first;
      if (rem <= 0) continue;
      SYSENV_ASSERT(S->sys, (int64_t)rem * u <= tsize);
      T->pdgemm(T, R.nthreads, MATHENV_ROWMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, rem, u, ov, 1.0,
                q.L + (int64_t)(o + ov) * q.w + o, q.w, X, u, 0.0, Tb, u, R.kstatus);
      for (int32_t r = 0; r < rem; r++) {
        int32_t c = first + r;
        SYSENV_ASSERT(S->sys, u <= R.cnt[c]);
        T->daxpy(u, Tb + (int64_t)r * u, 1, R.val + R.beg[c] + R.cnt[c] - u, 1, -1.0);
      }
    }
  }
  BUFENV_FREE(S->pool, &Tb);
  return T->statusget(T, R.kstatus) ? 4 : 0;
}

// A task group: its leaf blocks, each followed up the tree while this task
// is the last child to finish.
void solvesparsegroup(int32_t g, void *data) {
  const sparserec &R = *static_cast<const sparserec *>(data);
  spchol *S = R.S;
  spchol_sched *Q = S->sched;
  SYSENV_ASSERT(S->sys, Q->numworkers > 0);
  for (int32_t b = Q->groupbeg[g]; b < Q->groupbeg[g + 1]; b++) {
    int32_t h = Q->groupblocks[b];
    for (;;) {
      if (getstatus(&Q->status)) return;
      int32_t status = solvesparseblock(R, h);
      if (status) {
        setstatus(&Q->status, status);
        return;
      }
      int32_t p = Q->parent[h];
      if (p == S->n || sysatomic_dec(Q->pending, p) != 0) break;
      h = p;
    }
  }
}

}  // namespace

int32_t spchol_solvesparsetree(spchol *S, int32_t nthreads, int32_t flag, int32_t flag2, int32_t k,
                               const int32_t *cnt, const int64_t *beg, const int32_t *idx, double *val,
                               const int32_t *blockindex, const int32_t *blockdata) {
  double t0 = spchol_timerstart(S, 1);
  int32_t status = 0;
  if (k >= 1) {
    const mathenv *T = S->T;
    spchol_sched *Q = S->sched;
    SYSENV_ASSERT(S->sys, nthreads > 0);
    int32_t kst;
    T->statusinit(T, 0, &kst);
    SYSENV_ASSERT(S->sys, flag == 0 && flag2 == 0);
    sparserec R{S, nthreads, k, cnt, beg, idx, val, blockindex, blockdata, &kst};
    status = alignrows(R, true);
    if (status == 0) {
      sysatomic_setrange(Q->pending, 0, S->numpanels, Q->nchildblocks);
      parallel_forint(Q->parfactor && Q->ngroups > 1, 0, Q->ngroups, 1, solvesparsegroup, &R);
      status = Q->status;
      Q->status = 0;
      if (status == 0) status = alignrows(R, false);
    }
  }
  spchol_timerstop(S, 70, 1, t0);
  return status;
}

// ---------------------------------------------------------------------------
// Serial sparse solve. Blocks are solved in order; single-column sources are
// pulled, while every block of several columns pushes its contribution to
// the rows below it as soon as it is solved. A block's rows are held in a
// staircase of dense cell arrays when its pattern is far from rectangular,
// else in one dense array over the columns of its last row.

namespace {

// Scratch of the serial sparse solve.
struct serialwork {
  bufenv *pool;
  int32_t *src = nullptr, *srcpos = nullptr, *flags = nullptr;  // single-column sources of a block
  int32_t *stairof = nullptr, *posof = nullptr, *placed = nullptr, *swidth = nullptr, *sheight = nullptr;
  int64_t *sbeg = nullptr;
  double *cells = nullptr, *vec = nullptr;
  ~serialwork() {
    BUFENV_FREE(pool, &src);
    BUFENV_FREE(pool, &srcpos);
    BUFENV_FREE(pool, &flags);
    BUFENV_FREE(pool, &stairof);
    BUFENV_FREE(pool, &posof);
    BUFENV_FREE(pool, &placed);
    BUFENV_FREE(pool, &swidth);
    BUFENV_FREE(pool, &sheight);
    BUFENV_FREE(pool, &sbeg);
    BUFENV_FREE(pool, &cells);
    BUFENV_FREE(pool, &vec);
  }
};

// Calls visit(source head, row position) for the single-column sources of
// panel t's pull list; heads of several columns are skipped.
template <class Visit>
void singlesources(const spchol *S, int32_t t, Visit visit) {
  const spchol_sched *Q = S->sched;
  const int32_t *pl = Q->pull + Q->pullbeg[t];
  int32_t E = *pl++;
  for (int32_t ent = 0; ent < E; ent++) {
    int32_t kind = *pl++;
    if (kind == 0) {
      int32_t K = *pl++;
      for (int32_t i = 0; i < K; i++, pl += 2) visit(pl[0], pl[1]);
      continue;
    }
    SYSENV_ASSERT(S->sys, kind == 2);
    int32_t G = *pl++;
    for (int32_t g = 0; g < G; g++) {
      int32_t m = pl[0], tt = pl[1];
      pl += 2;
      for (int32_t b = 0; b < m; b++, pl++)
        if (onecolumn(S, *pl)) visit(*pl, S->panelrows[*pl] - tt);
    }
  }
}

}  // namespace

int32_t spchol_solvesparse(spchol *S, int32_t nthreads, int32_t flag, int32_t, int32_t k, const int32_t *cnt,
                           const int64_t *beg, const int32_t *idx, double *val) {
  if (k < 1) return 0;
  double t0 = spchol_timerstart(S, 1);
  sysenv *sys = S->sys;
  const mathenv *T = S->T;
  SYSENV_ASSERT(sys, nthreads > 0);
  int32_t kst;
  T->statusinit(T, 0, &kst);
  SYSENV_ASSERT(sys, flag == 0);
  int32_t n = S->n, np = S->numpanels;
  int64_t maxblock = 0;
  for (int32_t h = 0, c0 = 0; h < np; c0 += blockwidth(S, h), h += blocklen(S, h))
    maxblock = std::max(maxblock, (int64_t)S->panelrows[h] * cnt[c0 + blockwidth(S, h) - 1]);
  serialwork w{S->pool};
  w.src = takeints(S->pool, n);
  w.srcpos = takeints(S->pool, n);
  w.flags = takeints(S->pool, bitvec_words(np));
  w.stairof = takeints(S->pool, k);
  w.posof = takeints(S->pool, k);
  w.placed = takeints(S->pool, k);
  w.swidth = takeints(S->pool, k);
  w.sheight = takeints(S->pool, k);
  w.sbeg = static_cast<int64_t *>(BUFENV_ALLOC(S->pool, sizeof(int64_t) * (uint64_t)k));
  w.cells = takedoubles(S->pool, maxblock);
  w.vec = takedoubles(S->pool, k);
  if (!w.src || !w.srcpos || !w.flags || !w.stairof || !w.posof || !w.placed || !w.swidth || !w.sheight ||
      !w.sbeg || !w.cells || !w.vec)
    return 1;
  ivector_zeroi32(bitvec_words(np), w.flags);
  ivector_zeroi32(k, w.posof);
  double *vec = w.vec, *cells = w.cells;
  int32_t status = 0;
  for (int32_t h = 0, c0 = 0; h < np && status == 0; c0 += blockwidth(S, h), h += blocklen(S, h)) {
    int32_t W = blockwidth(S, h), last = c0 + W - 1;
    if (cnt[last] == 0) continue;
    panelview ph = panel(S, h);
    if (W == 1) {
      T->dsctr(cnt[c0], val + beg[c0], idx + beg[c0], vec);
      singlesources(S, h, [&](int32_t b, int32_t r) {
        panelview q = panel(S, b);
        double lambda = q.L[r];
        for (int64_t e = beg[q.c]; e < beg[q.c] + cnt[q.c]; e++) vec[idx[e]] -= lambda * val[e];
      });
      T->dgthr(cnt[c0], vec, val + beg[c0], idx + beg[c0]);
      T->dscal(cnt[c0], val + beg[c0], 1, 1.0 / ph.L[0]);
      continue;
    }
    int32_t m = ph.m, f = 0;
    while (cnt[c0 + f] == 0) f++;
    int64_t sumcnt = 0;
    for (int32_t i = f; i < W; i++) sumcnt += cnt[c0 + i];
    int32_t U = cnt[last];
    // The single-column sources of the block, each once, at the row position
    // of its first row in the block.
    int32_t nsrc = 0;
    for (int32_t p = h; p < h + blocklen(S, h); p++)
      singlesources(S, p, [&](int32_t b, int32_t r) {
        if (bitvec_test(w.flags, b)) return;
        w.flags[b >> 2] |= 1 << (b & 3);
        w.src[nsrc] = b;
        w.srcpos[nsrc++] = r;
      });
    // Cell layout: column j of block row i is cell (i - first[j], pos[j]) of
    // the dense array of stair[j]; the rows below the block follow the block
    // rows of every stair. The dense path is one stair over the last row's
    // columns from row f.
    int32_t nstairs = 0;
    const bool staircase = 4 * sumcnt < 3 * (int64_t)U * (W - f);
    if (staircase) {
      int32_t nplaced = 0, first = 0;
      int64_t wastesum = 0;
      for (int32_t i = f; i < W; i++) {
        int32_t c = c0 + i, e0 = 0;
        while (e0 < cnt[c] && w.posof[idx[beg[c] + e0]] != 0) e0++;
        if (e0 >= cnt[c]) continue;
        int32_t fresh = 0;
        for (int32_t e = e0; e < cnt[c]; e++) fresh += w.posof[idx[beg[c] + e]] == 0;
        int64_t waste = nstairs > 0 ? (int64_t)fresh * (i - first) : 0;
        int32_t cur = nstairs - 1;
        if (nstairs == 0 || w.swidth[cur] >= 256 ||
            2 * (wastesum + waste) > (int64_t)w.sheight[cur] * (fresh + w.swidth[cur])) {
          cur = nstairs++;
          wastesum = 0;
          w.swidth[cur] = 0;
          w.sheight[cur] = W - i;
          first = i;
        } else {
          wastesum += waste;
        }
        for (int32_t e = e0; e < cnt[c]; e++) {
          int32_t j = idx[beg[c] + e];
          if (w.posof[j]) continue;
          w.stairof[j] = cur;
          w.posof[j] = ++w.swidth[cur];
          w.placed[nplaced++] = j;
        }
      }
      SYSENV_ASSERT(sys, nplaced == U);
    } else {
      nstairs = 1;
      w.swidth[0] = U;
      w.sheight[0] = W - f;
      for (int32_t e = 0; e < U; e++) {
        int32_t j = idx[beg[last] + e];
        w.stairof[j] = 0;
        w.posof[j] = e + 1;
        w.placed[e] = j;
      }
    }
    int64_t total = 0;
    for (int32_t st = 0; st < nstairs; st++) {
      SYSENV_ASSERT(sys, w.sheight[st] <= m);
      w.sbeg[st] = total;
      total += (int64_t)w.swidth[st] * (w.sheight[st] + m - W);
    }
    SYSENV_ASSERT(sys, total <= maxblock);
    T->dzero(total, cells, 1);
    // Cell of column j in block row i (or head row position i below the block).
    auto cell = [&](int32_t i, int32_t j) -> double & {
      int32_t st = w.stairof[j];
      return cells[w.sbeg[st] + (int64_t)(i - (W - w.sheight[st])) * w.swidth[st] + w.posof[j] - 1];
    };
    for (int32_t i = f; i < W; i++)
      for (int64_t e = beg[c0 + i]; e < beg[c0 + i] + cnt[c0 + i]; e++) cell(i, idx[e]) = val[e];
    for (int32_t q = 0; q < nsrc; q++) {
      panelview b = panel(S, w.src[q]);
      int32_t u = cnt[b.c];
      int32_t r = w.srcpos[q];
      SYSENV_ASSERT(sys, r < b.m && b.rows[r] < c0 + W);
      for (; r < b.m && b.rows[r] < c0 + W; r++) {
        int32_t i = b.rows[r] - c0;
        double lambda = b.L[r];
        for (int64_t e = beg[b.c]; e < beg[b.c] + u; e++) cell(i, idx[e]) -= lambda * val[e];
      }
    }
    bitvec_clearlist(nsrc, w.flags, w.src);
    // Per stair, the panels from the one holding its first row: solve with
    // the panel's own rows, then update all its further rows.
    for (int32_t st = 0; st < nstairs; st++) {
      int32_t i0 = W - w.sheight[st], ws = w.swidth[st];
      double *sc = cells + w.sbeg[st];
      for (int32_t p = h; p < h + blocklen(S, h); p++) {
        panelview q = panel(S, p);
        int32_t op = q.c - c0;
        if (op + q.w <= i0) continue;
        int32_t o = std::max(i0 - op, 0);
        double *rowsat = sc + (int64_t)(op + o - i0) * ws;
        trsm_parallel(T, nthreads, MATHENV_ROWMAJOR, MATHENV_LEFT, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT,
                      q.w - o, ws, 1.0, q.L + (int64_t)o * q.w + o, q.w, rowsat, ws, &kst);
        if (q.m > q.w)
          T->pdgemm(T, nthreads, MATHENV_ROWMAJOR, MATHENV_NOTRANS, MATHENV_NOTRANS, q.m - q.w, ws, q.w - o, -1.0,
                    q.L + (int64_t)q.w * q.w + o, q.w, rowsat, ws, 1.0, sc + (int64_t)(op + q.w - i0) * ws, ws, &kst);
      }
    }
    if (T->statusget(T, &kst)) {
      status = 4;
    } else {
      for (int32_t i = f; i < W; i++)
        for (int64_t e = beg[c0 + i]; e < beg[c0 + i] + cnt[c0 + i]; e++) val[e] = cell(i, idx[e]);
      // The block's contribution to the rows below it.
      for (int32_t i = W; i < m; i++) {
        int32_t r = ph.rows[i];
        T->dsctr(cnt[r], val + beg[r], idx + beg[r], vec);
        for (int32_t e = 0; e < U; e++) vec[w.placed[e]] += cell(i, w.placed[e]);
        T->dgthr(cnt[r], vec, val + beg[r], idx + beg[r]);
      }
    }
    ivector_zeroati32(U, w.posof, w.placed);
  }
  spchol_timerstop(S, 70, 1, t0);
  return status;
}

void spchol_fillsolveops(spchol_ops *op) {
  op->solvel = spchol_solvel;
  op->solvelt = spchol_solvelt;
  op->solvelblock = spchol_solvelblock;
  op->solvelpattern = spchol_solvelpattern;
  op->solvesparsestruct = spchol_solvesparsestruct;
  op->solvesparsesym = spchol_solvesparsesym;
  op->solvesparse = spchol_solvesparse;
  op->solvesparsetree = spchol_solvesparsetree;
}
