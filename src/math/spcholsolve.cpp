// Solves with the sparse Cholesky factor: forward and backward solves on
// dense vectors (serial, and group-parallel over the tree of solve groups),
// the forward solve of a block of dense vectors and of a vector with a known
// sparse reach, and the solves with sparse right-hand-side matrices (their
// structure, the block update kernel and the numeric solves).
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
    T->dgthr(p.m, x, work, p.rows);
    T->dtrsv(T, MATHENV_ROWMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT, p.w, p.L, p.w, work, 1);
    if (p.m > p.w)
      T->dgemv(T, MATHENV_ROWMAJOR, MATHENV_NOTRANS, p.m - p.w, p.w, -1.0, p.L + (int64_t)p.w * p.w, p.w, work, 1,
               1.0, work + p.w, 1);
    T->dsctr(p.m, work, p.rows, x);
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
    T->dgthr(p.m, x, work, p.rows);
    // The row-major off-diagonal block read column-major is its transpose.
    if (p.m > p.w)
      T->dgemv(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, p.w, p.m - p.w, -1.0, p.L + (int64_t)p.w * p.w, p.w,
               work + p.w, 1, 1.0, work, 1);
    T->dtrsv(T, MATHENV_COLMAJOR, MATHENV_UPPER, MATHENV_NOTRANS, MATHENV_NONUNIT, p.w, p.L, p.w, work, 1);
    T->dsctr(p.m, work, p.rows, x);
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
  T->dtrsv(T, MATHENV_ROWMAJOR, MATHENV_LOWER, MATHENV_NOTRANS, MATHENV_NONUNIT, p.w, p.L, p.w, xs, 1);
  lblockrec fork = *B;  // the forked products of this panel
  fork.s = s;
  parallel_forint(B->R->nthreads > 1, s + 1, B->h + B->cnt, 1, lsolvecontrib, &fork);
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
  parallel_forint(nthreads > 1, 0, Q->nsleaves, 1, lsolvegroup, &R);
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
  T->dgemv(T, MATHENV_COLMAJOR, MATHENV_NOTRANS, q.w, U->nr, -1.0, q.L + (int64_t)q.w * (U->rowcol - q.c), q.w,
           U->work + (U->rowcol - U->c), 1, 1.0, U->work + (q.c - U->c), 1);
}

void ltupdaterange(spchol *S, int32_t nthreads, int32_t lo, int32_t hi, ltupdaterec *U) {
  if (nthreads == 1) {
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

int32_t solveltgroups(spchol *S, int32_t nthreads, double *x) {
  const spchol_sched *Q = S->sched;
  int32_t status = 0;
  ltsolverec R{S, &status, nthreads, Q->sgroupchildren, x};
  parallel_forint(1, 0, Q->nsroots, 1, ltsolvegroup, &R);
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

void spchol_fillsolveops(spchol_ops *op) {
  op->solvel = spchol_solvel;
  op->solvelt = spchol_solvelt;
  op->solvelblock = spchol_solvelblock;
  op->solvelpattern = spchol_solvelpattern;
}
