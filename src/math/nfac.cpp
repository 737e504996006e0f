// Numeric phase of the supernodal sparse LDL^T factorization: the object, its
// plan and groups, the update kernels, the factorization and the tile kernels.
#include "math/nfac.h"

#include <cstring>

#include "cpub/ivector.h"
#include "cpub/rvector.h"
#include "cpub/sysenv.h"
#include "cpub/threading.h"
#include "math/bufstack.h"
#include "math/mathenv.h"
#include "misc/dupsub.h"

namespace {

// Rounds up to an even count (5 gives 6, 6 stays 6). Gathered panels and product blocks use this
// as their row or column length, so the sizes in needsizes must be computed with the same
// rounding.
inline int64_t even(int64_t x) { return x + (x & 1); }
inline int32_t ceil56(int64_t x) { return (int32_t)((x + NFAC_BLOCK - 1) / NFAC_BLOCK); }

// Every array is requested with room for one more element than it holds, so
// that an empty one is not a request of 0 bytes (answered with NULL).
template <typename X>
X *take(sysenv *sys, int64_t n) {
  return static_cast<X *>(sysenv_alloc(sys, __FILE__, __LINE__, (uint64_t)(n > 0 ? n : 0) + 1, sizeof(X)));
}

// Runs a job over [first, end) on the first T workers of the pool, with
// chunks of one, dynamic or static. A pool with more workers than the object
// has thread slots gets one chunk per worker; the workers with a slot then
// take the real chunks themselves, the others none.
struct Spread {
  threading_jobfn fn;
  void *data;
  int32_t first, end, T, kind;
  // Workers claim chunks by atomically advancing this. It runs past end by up to one step per
  // worker, so it is no count of finished work.
  int32_t next;  // the next chunk of the dynamic kind
};

// The pool's own range says nothing about real chunks here: a non-empty range merely tells worker
// w to start, and its share then follows from w. Workers at or above T leave before they can index
// a per-thread array.
void spreadjob(int32_t w, int32_t first, int32_t end, void *data) {
  auto *s = static_cast<Spread *>(data);
  if (first == end || w >= s->T) return;
  if (s->kind == THREADING_DYNAMIC) {
    for (;;) {
      int32_t k = __atomic_fetch_add(&s->next, 1, __ATOMIC_RELAXED);
      if (k >= s->end) break;
      s->fn(w, k, k + 1, s->data);
    }
  } else {
    // Fixed assignment by worker index: with T = 3 and chunks 0 to 6, worker 1 takes chunks 1 and
    // 4.
    for (int32_t k = s->first + w; k < s->end; k += s->T) s->fn(w, k, k + 1, s->data);
  }
  // A closing call with an empty range. The jobs in this file loop from first to end, so they do
  // nothing on it.
  s->fn(w, s->end, s->end, s->data);
}

// Guarantees that the worker index seen by fn stays below nthreads, which the per-thread buffers
// depend on. The Spread lives on this stack frame, so the pool run has to be finished before this
// function returns.
void runon(nfac *o, threading_jobfn fn, void *data, int32_t first, int32_t end, int32_t kind) {
  int32_t P = threading_getnumthreads(o->pool);
  if (P <= o->nthreads) {
    threading_setschedule(o->pool, kind, 1);
    threading_run(o->pool, fn, data, first, end);
    return;
  }
  Spread s{fn, data, first, end, o->nthreads, kind, first};
  threading_setschedule(o->pool, THREADING_STATIC, 1);
  threading_run(o->pool, spreadjob, &s, 0, P);
}

// Zeroing the recorded sizes together with the frees makes nfac_makebuffers see the thread as
// having nothing, so a later factorization allocates again.
void freethread(nfac *o, int32_t t) {
  sysenv *sys = o->sys;
  SYSENV_FREE(sys, o->panel[t]);
  SYSENV_FREE(sys, o->positions[t]);
  SYSENV_FREE(sys, o->scaled[t]);
  SYSENV_FREE(sys, o->product[t]);
  SYSENV_FREE(sys, o->relmap[t]);
  o->havepanel[t] = o->havepos[t] = o->havescaled[t] = o->haveproduct[t] = 0;
}

// The relative-position map of thread u for target supernode S.
inline void mapfor(nfac *o, int32_t u, int32_t S) {
  // The cache is keyed by supernode index alone, so nfac_factor resets it at the start of a run,
  // when the row structure may have changed.
  if (o->cached[u].super == S) return;
  int32_t f = o->superptr[S];
  const int32_t *r = o->rows + o->rowoff[f];
  int32_t *map = o->relmap[u];
  // Positions refer to the row list of the supernode's first column. Entries for rows outside S
  // keep stale values from earlier supernodes, so a lookup is valid only for rows that S contains.
  for (int32_t p = 0, c = o->count[f]; p < c; p++) map[r[p]] = p;
  o->cached[u].super = S;
}

// One product block: scaled = rows [first, first + bw) of the panel times D,
// product = panel rows [first, first + M) against it, then the scatter into
// the targets named by rows[first ..].
struct Update {
  nfac *o;
  const double *panel;  // q x v, row length vbar
  const double *d;      // D of the v source columns
  const int32_t *rows;  // the panel's rows
  // The first a of the q rows name target columns. Rows from a on still take part as lower entries
  // of those columns, but get no column update of their own.
  int32_t q, v, a;      // panel rows, columns, target rows
  // Indexed with global valoff offsets and column numbers. They are L and D themselves or, for a
  // worker with private copies, pointers shifted so that the same indices work.
  double *lbase, *dbase;
};

// Blocks of one update may run at the same time: the rows in the list are distinct, so each block
// subtracts from its own target columns, and scratch space and map belong to worker u.
void block(const Update *up, int32_t u, int32_t b) {
  nfac *o = up->o;
  const mathenv *M = o->T;
  int32_t first = NFAC_BLOCK * b;
  int32_t bw = up->a - first;
  if (bw > NFAC_BLOCK) bw = NFAC_BLOCK;
  // Reached when a is a multiple of NFAC_BLOCK, because runblocks also counts the block after the
  // last full one.
  if (bw <= 0) return;
  int32_t vbar = (int32_t)even(up->v), Mr = up->q - first, ld = (int32_t)even(Mr);
  double *sc = o->scaled[u], *pr = o->product[u];
  for (int32_t r = 0; r < bw; r++) {
    const double *src = up->panel + (int64_t)(first + r) * vbar;
    double *dst = sc + (int64_t)r * vbar;
    for (int32_t k = 0; k < up->v; k++) dst[k] = src[k] * up->d[k];
  }
  int32_t st = 0;
  M->statusinit(M, 0, &st);
  // The panel is row-major, so read as column-major it is its own transpose; TRANS turns it back
  // into Mr rows by v columns. Column r of the product then holds the panel rows from first on,
  // multiplied by D and by panel row first + r.
  M->dgemm(M, MATHENV_COLMAJOR, MATHENV_TRANS, MATHENV_NOTRANS, Mr, bw, up->v, 1.0,
           up->panel + (int64_t)first * vbar, vbar, sc, vbar, 0.0, pr, ld, &st);
  SYSENV_ASSERT(o->sys, M->statusget(M, &st) == 0);
  const int32_t *rows = up->rows + first;
  for (int32_t r = 0; r < bw; r++) {
    int32_t t = rows[r], S = o->colsuper[t];
    mapfor(o, u, S);
    const double *col = pr + (int64_t)r * ld;
    // Entry r of column r is the diagonal contribution, which goes to D. Entries above it are
    // skipped as the symmetric half.
    up->dbase[t] -= col[r];
    // Column t stores its entries t - superptr[S] places earlier than the first column of S does.
    // Shifting the base by that amount lets map positions, which count from the first column, be
    // used directly.
    double *tl = up->lbase + o->valoff[t] - (t - o->superptr[S]);
    const int32_t *map = o->relmap[u];
    for (int32_t i = r + 1; i < Mr; i++) tl[map[rows[i]]] -= col[i];
  }
}

void blockjob(int32_t w, int32_t first, int32_t end, void *data) {
  for (int32_t b = first; b < end; b++) block(static_cast<const Update *>(data), w, b);
}

// The blocks of one update: on the pool when there are threads and more than
// two blocks, else in order on thread u's buffers (T = 1) or thread 0's.
void runblocks(Update *up, int32_t u, int32_t T, threading_jobfn job) {
  // Blocks 0 to k cover a rows, the last one being partial or empty. With NFAC_BLOCK * 2 + 5
  // target rows, k is 2 and block 2 handles 5 rows.
  int32_t k = up->a / NFAC_BLOCK;
  if (T > 1 && k > 1) {
    runon(up->o, job, up, 0, k + 1, THREADING_DYNAMIC);
  } else {
    // With T == 1 this may run inside a pool job, so worker u must stay on its own buffers. With T
    // > 1 the caller is outside the pool and thread 0's buffers are free.
    int32_t w = T == 1 ? u : 0;
    for (int32_t b = 0; b <= k; b++) block(up, w, b);
  }
}

// Left-looking update of column l (in supernode s) by the one-column
// supernodes listed for it; acc is the thread's accumulator.
void columnupdate(nfac *o, int32_t l, int32_t s, int32_t *links, int32_t *pos, double *acc, int32_t limit) {
  int32_t f = o->superptr[s], cl = o->count[l];
  const int32_t *lr = o->rows + o->rowoff[f] + (l - f);
  double *lv = o->L + o->valoff[l];
  double *D = o->D;
  for (int32_t e = 0; e < cl; e++) acc[lr[e]] = lv[e];
  for (int32_t j = links[l]; j >= 0;) {
    // Read the successor first, since relinking column j below overwrites links[j].
    int32_t nx = links[j];
    int32_t p = pos[j], cj = o->count[j];
    const double *jv = o->L + o->valoff[j];
    const int32_t *jr = o->rows + o->rowoff[j];
    // With L(l,j) = 0.5 and D[j] = 4, ld is 2, so D[l] drops by 1 and each lower entry of column j
    // is subtracted twice over from column l.
    double lam = jv[p], ld = lam * D[j];
    D[l] -= ld * lam;
    pos[j] = p + 1;
    if (p + 1 < cj) {
      int32_t r = jr[p + 1];
      // Rows past the limit end the chain for this phase. In a subtree this keeps a worker from
      // linking into columns that belong to the final part.
      if (r <= limit) {
        links[j] = links[r];
        links[r] = j;
      }
      for (int32_t t = p + 1; t < cj; t++) acc[jr[t]] -= jv[t] * ld;
    }
    j = nx;
  }
  for (int32_t e = 0; e < cl; e++) lv[e] = acc[lr[e]];
}

// count leaves out the diagonal, hence the + 1 rows. Callers treat a result of 1 as success. The
// first column f is passed along so that a supernode-local pivot can be related to a global
// column.
int32_t densefactor(nfac *o, denseldl *rec, int32_t s, int32_t T) {
  int32_t f = o->superptr[s], w = o->superptr[s + 1] - f;
  return denseldl_factor(rec, o->pool, o->count[f] + 1, w, o->D + f, o->L + o->valoff[f], T, o->pivot,
                         o->pivotdata, 0, f);
}

struct SubtreeData {
  // Starts at 1 per worker and drops on a failed factorization. A worker stops after its own
  // failure while others go on, and nfac_factor inspects the values afterwards.
  int32_t status[NFAC_MAXTHREADS];
  nfac *o;
  int32_t *pos;
  int32_t **links;
  // For each column, the number of its rows that lie before the first final column.
  const int32_t *subrows;
};

struct GroupData {
  nfac *o;
  // Passed on as T. The value 1 makes the group update run serially on the worker's own buffers.
  int32_t perthread;
};

void freegroups(sysenv *sys, nfacgroups **pg) {
  nfacgroups *g = *pg;
  if (!g) return;
  SYSENV_FREE(sys, g->start);
  SYSENV_FREE(sys, g->members);
  SYSENV_FREE(sys, g->offsets);
  SYSENV_FREE(sys, *pg);
}

// Buffer sizes the structure needs (per thread).
void needsizes(nfac *o) {
  int64_t panel = 0, pos = 0, scaled = 0, product = 0;
  int32_t cap = 1;
  for (int32_t s = 0; s < o->nsuper; s++) {
    int32_t f = o->superptr[s], w = o->superptr[s + 1] - f;
    if (o->count[f] + 1 > cap) cap = o->count[f] + 1;
    if (s == o->nsuper - 1) continue;
    int64_t r = o->count[f + w - 1], wb = even(w);
    if (r * wb > panel) panel = r * wb;
    if (NFAC_BLOCK * wb > scaled) scaled = NFAC_BLOCK * wb;
    if (NFAC_BLOCK * even(r) > product) product = NFAC_BLOCK * even(r);
    if (w > pos) pos = w;
  }
  const nfacgroups *G = o->groups;
  for (int32_t g = 0; g < G->count; g++) {
    int64_t m = 0;
    for (int32_t k = G->start[g]; k < G->start[g + 1]; k++) {
      int32_t s = G->members[k];
      m += o->superptr[s + 1] - o->superptr[s];
    }
    int32_t s1 = G->members[G->start[g]];
    int64_t q = o->count[o->superptr[s1]] - G->offsets[G->start[g]];
    // Groups are gathered in slices of at most NFAC_PANEL columns, which caps the panel. The
    // position list is made for the whole group at once and therefore needs all m entries.
    int64_t mp = m < NFAC_PANEL ? m : NFAC_PANEL;
    if (q * even(mp) > panel) panel = q * even(mp);
    if (NFAC_BLOCK * even(m) > scaled) scaled = NFAC_BLOCK * even(m);
    if (NFAC_BLOCK * even(q) > product) product = NFAC_BLOCK * even(q);
    if (m > pos) pos = m;
  }
  o->needpanel = panel;
  o->needpos = pos;
  o->needscaled = scaled;
  o->needproduct = product;
  o->needldl = cap;
}

}  // namespace

// Returns 0, or 1 when an allocation fails. The object is handed out before its arrays are made,
// so after a failure a non-null *obj is still the caller's to pass to nfac_destroy. The zeroed
// allocation leaves pointers not yet reached as null.
int32_t nfac_create(sysenv *sys, nfac **obj, int32_t n, int32_t T, bufstack *stack, threading *pool,
                    const mathenv *M) {
  *obj = nullptr;
  nfac *o = SYSENV_CALLOC(sys, nfac, 1);
  if (!o) return 1;
  *obj = o;
  o->sys = sys;
  o->T = M;
  o->pool = pool;
  o->n = n;
  o->nthreads = T < 1 ? 1 : (T > NFAC_MAXTHREADS ? NFAC_MAXTHREADS : T);
  o->stack = stack;
  for (int32_t t = 0; t < NFAC_MAXTHREADS; t++) o->cached[t].super = -1;
  o->groups = SYSENV_CALLOC(sys, nfacgroups, 1);
  if (!o->groups) return 1;
  o->groups->start = take<int32_t>(sys, n);
  o->groups->members = take<int32_t>(sys, n);
  o->groups->offsets = take<int32_t>(sys, n);
  o->partition = take<int32_t>(sys, (int64_t)n + 1);
  o->partition2 = take<int32_t>(sys, (int64_t)n + 1);
  o->saveddiag = take<double>(sys, n);
  bool ok = o->groups->start && o->groups->members && o->groups->offsets && o->partition && o->partition2 &&
            o->saveddiag;
  for (int32_t t = 0; ok && t < o->nthreads; t++) {
    o->links[t] = take<int32_t>(sys, n);
    o->spare[t] = take<int32_t>(sys, n);
    o->accum[t] = take<double>(sys, n);
    o->dgather[t] = take<double>(sys, n);
    ok = o->links[t] && o->spare[t] && o->accum[t] && o->dgather[t];
  }
  if (!ok) return 1;
  // Together with numparts = 0 this makes the partition valid from the start: no subtrees, and
  // every supernode belongs to the final part.
  o->partition[0] = 0;
  return 0;
}

void nfac_destroy(nfac **obj) {
  nfac *o = *obj;
  if (!o) return;
  sysenv *sys = o->sys;
  for (int32_t t = 0; t < NFAC_MAXTHREADS; t++) {
    SYSENV_FREE(sys, o->links[t]);
    SYSENV_FREE(sys, o->spare[t]);
    SYSENV_FREE(sys, o->accum[t]);
    SYSENV_FREE(sys, o->dgather[t]);
    freethread(o, t);
    denseldl_destroy(&o->ldl[t]);
  }
  denseldl_destroy(&o->sharedldl);
  SYSENV_FREE(sys, o->partition);
  SYSENV_FREE(sys, o->partition2);
  SYSENV_FREE(sys, o->saveddiag);
  freegroups(sys, &o->groups);
  SYSENV_FREE(sys, *obj);
}

// Hands out the internal array for the caller to fill. Part i covers supernodes partition[i] up
// to, not including, partition[i + 1], and the entry at numparts is the first final supernode. It
// must be set before nfac_plan and nfac_setstructure, which read it.
int32_t *nfac_getpartition(nfac *obj) { return obj->partition; }
void nfac_setnumparts(nfac *obj, int32_t numparts) { obj->numparts = numparts; }
double nfac_getsaveddiag(const nfac *obj, int32_t j) { return obj->saveddiag[j]; }
// During the subtree phase the function and its data go to denseldl_factor from several workers,
// so data must tolerate shared use when there is more than one thread.
void nfac_setpivotfunc(nfac *obj, denseldl_pivotfunc pivot, void *data) {
  obj->pivot = pivot;
  obj->pivotdata = data;
}
double nfac_getstat(const nfac *obj) { return (double)obj->stat; }

// Splits the columns at F, the first one after the subtrees, and sums entry counts on both sides.
// The sums decide here and again in nfac_factor whether threads get private copies, so plan and
// factorization must see the same partition and counts.
void nfac_plan(nfac *o, const int32_t *count, const int32_t *superptr, int32_t n, int32_t nsuper) {
  int32_t Ns = o->partition[o->numparts];
  int32_t F = Ns < nsuper ? superptr[Ns] : n;
  o->subtreecount = o->finalcount = 0;
  o->subtreesq = o->finalsq = 0;
  for (int32_t j = 0; j < F; j++) {
    o->subtreecount += count[j];
    o->subtreesq += (double)count[j] * count[j];
  }
  for (int32_t j = F; j < n; j++) {
    o->finalcount += count[j];
    o->finalsq += (double)count[j] * count[j];
  }
  int64_t b = 0, c = 0, d = 0, e = 0;
  for (int32_t s = 0; s < nsuper; s++) {
    int64_t w = superptr[s + 1] - superptr[s], last = count[superptr[s + 1] - 1];
    if (s < Ns) {
      if (last > b) b = last;
      if (w > c) c = w;
    }
    if (s < nsuper - 1) {
      if (last > d) d = last;
      if (w > e) e = w;
    }
  }
  int64_t *ps = o->planstat;
  ps[0] = d, ps[1] = e, ps[2] = c, ps[3] = b;
  // The order differs between the halves: slots 2 and 3 hold width then row count of the subtree
  // supernodes, slots 6 and 7 the block counts of rows then width.
  ps[4] = ceil56(d), ps[5] = ceil56(e), ps[6] = ceil56(b), ps[7] = ceil56(c);
  bufstack *st = o->stack;
  bufstack_endplan(st);
  // Copies are planned when the final part is small next to the subtrees: 1000 subtree entries and
  // 90 final ones give 100 > 90. nfac_factor repeats this test, and the two have to agree or its
  // pushes would not match the plan.
  if (0.1 * (double)o->subtreecount > (double)o->finalcount) {
    bufstack_planarray(st, o->nthreads, 8 * o->finalcount);
    bufstack_planarray(st, o->nthreads, 8 * (int64_t)(n - F));
  }
  // Room for the four integer arrays of length n that nfac_factor pushes first.
  for (int32_t k = 0; k < 4; k++) bufstack_plan(st, 4 * (int64_t)n);
  bufstack_endplan(st);
}

// Keeps the pointers without copying, so the arrays must outlive the factorizations. The partition
// has to be final by now because the groups are built from it. If the groups cannot be built, 1 is
// returned and the needed sizes are not updated.
int32_t nfac_setstructure(nfac *o, sysenv *sys, double *D, const int32_t *count, const int32_t *rows, double *L,
                          const int32_t *superptr, int32_t nsuper, int32_t n, const int64_t *valoff,
                          const int64_t *rowoff) {
  o->sys = sys;
  o->D = D;
  o->count = count;
  o->rows = rows;
  o->L = L;
  o->superptr = superptr;
  o->nsuper = nsuper;
  o->n = n;
  o->valoff = valoff;
  o->rowoff = rowoff;
  int32_t st = nfac_buildgroups(o);
  if (st == 0) needsizes(o);
  return st;
}

// Collects subtree supernodes with the same list of final rows, so that their combined update of
// the final part can be done as one product. Supernodes without final rows join no group.
int32_t nfac_buildgroups(nfac *o) {
  sysenv *sys = o->sys;
  nfacgroups *G = o->groups;
  G->count = 0;
  G->start[0] = 0;
  int32_t n = o->n, nsuper = o->nsuper;
  int32_t Ns = o->partition[o->numparts];
  if (nsuper == 0 || Ns >= nsuper) return 0;
  int32_t F = o->superptr[Ns];
  int64_t *fstart = take<int64_t>(sys, n);
  int32_t *fcount = take<int32_t>(sys, n), *list = take<int32_t>(sys, n), *next = take<int32_t>(sys, n);
  int32_t *pos = take<int32_t>(sys, n), *rowhead = SYSENV_CALLOC(sys, int32_t, (uint64_t)n + 1);
  int32_t status = 0;
  if (!fstart || !fcount || !list || !next || !pos || !rowhead) {
    status = 1;
  } else {
    for (int32_t s = 0; s < Ns; s++) {
      int32_t f = o->superptr[s], c = o->count[f];
      const int32_t *r = o->rows + o->rowoff[f];
      int32_t p = 0;  // the first final row (the lists are ascending)
      int32_t lo = 0, hi = c;
      // Binary search for the first row at or beyond F. For rows 3, 7, 12, 15 and F = 10 it ends
      // at 2, leaving two final rows.
      while (lo < hi) {
        int32_t mid = (lo + hi) / 2;
        if (r[mid] >= F) hi = mid;
        else lo = mid + 1;
      }
      p = lo;
      fstart[s] = o->rowoff[f] + p;
      fcount[s] = c - p;
      list[s] = s;
    }
    int32_t cnt = Ns;
    dupsub_classify(sys, Ns, n, fstart, fcount, o->rows, nullptr, &cnt, list, next, n, pos, (int64_t)n + 1,
                    rowhead);
    int32_t at = 0;
    for (int32_t k = 0; k < cnt; k++) {
      int32_t h = list[k];
      if (fcount[h] <= 0) continue;
      int32_t g = G->count++;
      G->start[g] = at;
      // The chain of a class starts at its representative and ends with the value Ns, which is no
      // valid subtree supernode.
      for (int32_t s = h; s != Ns; s = next[s]) G->members[at++] = s;
      // Sorting fixes the order in which member columns are gathered and which supernode supplies
      // the group's row list.
      ivector_qsorti32(at - G->start[g], G->members + G->start[g]);
      for (int32_t q = G->start[g]; q < at; q++) {
        int32_t s = G->members[q];
        // Relative to the row list of the supernode's first column; nfac_groupupdate subtracts the
        // column's place within the supernode.
        G->offsets[q] = (int32_t)(fstart[s] - o->rowoff[o->superptr[s]]);
      }
      G->start[g + 1] = at;
    }
  }
  SYSENV_FREE(sys, fstart);
  SYSENV_FREE(sys, fcount);
  SYSENV_FREE(sys, list);
  SYSENV_FREE(sys, next);
  SYSENV_FREE(sys, pos);
  SYSENV_FREE(sys, rowhead);
  return status;
}

// Subtracts the contribution of a factored supernode from the first a rows' columns below it. The
// supernode must already be factored, since its final L and D values are used.
void nfac_pushupdate(nfac *o, int32_t s, int32_t a, int32_t u, int32_t T, double *lbase, double *dbase,
                     double *panel) {
  int32_t f = o->superptr[s], w = o->superptr[s + 1] - f, c = o->count[f];
  int32_t nb = c - (w - 1);
  int32_t wb = (int32_t)even(w);
  int64_t *pos = o->positions[T == 1 ? u : 0];
  pos[0] = w - 1;
  // Columns are packed one after another, each an entry shorter than the one before. With w = 3
  // and c = 5 the first rows below the supernode sit at 2, 6 and 9.
  for (int32_t i = 1; i < w; i++) pos[i] = pos[i - 1] + c - i;
  const double *base = o->L + o->valoff[f];
  for (int32_t m = 0; m < nb; m++) {
    double *row = panel + (int64_t)m * wb;
    for (int32_t i = 0; i < w; i++) row[i] = base[pos[i] + m];
  }
  Update up{o, panel, o->D + f, o->rows + o->rowoff[f] + (w - 1), nb, w, a, lbase, dbase};
  runblocks(&up, u, T, nfac_pushblockjob);
}

void nfac_pushblockjob(int32_t worker, int32_t first, int32_t end, void *data) { blockjob(worker, first, end, data); }
void nfac_groupblockjob(int32_t worker, int32_t first, int32_t end, void *data) { blockjob(worker, first, end, data); }

// Applies the columns of all members at once; they share the same q final rows, so one row list
// serves them all. Every row is also a target column here, so q is passed for both sizes.
void nfac_groupupdate(nfac *o, int32_t u, int32_t g, int32_t T, double *lbase, double *dbase) {
  const nfacgroups *G = o->groups;
  int32_t bu = T == 1 ? u : 0;
  int32_t g0 = G->start[g], g1 = G->start[g + 1];
  int32_t s1 = G->members[g0];
  int32_t f1 = o->superptr[s1], o1 = G->offsets[g0];
  int32_t q = o->count[f1] - o1;
  const int32_t *grows = o->rows + o->rowoff[f1] + o1;
  int64_t *pos = o->positions[bu];
  double *dg = o->dgather[u];
  int32_t m = 0;
  for (int32_t k = g0; k < g1; k++) {
    int32_t s = G->members[k], f = o->superptr[s], w = o->superptr[s + 1] - f, off = G->offsets[k];
    for (int32_t i = 0; i < w; i++) {
      pos[m] = o->valoff[f + i] + off - i;
      dg[m] = o->D[f + i];
      m++;
    }
  }
  // A single column is cheaper to apply entry by entry than through a panel and a matrix product.
  if (m == 1) {
    // One column j: its final entries one by one.
    int32_t j = o->superptr[s1];
    double d = dg[0];
    const double *jv = o->L + o->valoff[j];
    int32_t cj = o->count[j], last = o->nsuper - 1;
    for (int32_t e = o1; e < cj; e++) {
      int32_t tau = grows[e - o1];
      double lam = jv[e], mu = d * lam;
      dbase[tau] -= lam * mu;
      int32_t S = o->colsuper[tau];
      double *tl;
      if (S == last) {
        // The last supernode is dense down to the final row, so a row number gives the position
        // without a map: for tau = 10, row 13 is entry 2 after rows 11 and 12.
        tl = lbase + o->valoff[tau] - tau - 1;
        for (int32_t e2 = e + 1; e2 < cj; e2++) tl[grows[e2 - o1]] -= jv[e2] * mu;
      } else {
        mapfor(o, u, S);
        tl = lbase + o->valoff[tau] - (tau - o->superptr[S]);
        const int32_t *map = o->relmap[u];
        for (int32_t e2 = e + 1; e2 < cj; e2++) tl[map[grows[e2 - o1]]] -= jv[e2] * mu;
      }
    }
    return;
  }
  double *panel = o->panel[bu];
  // Each slice is scattered in full before the panel buffer is refilled by the next.
  for (int32_t p0 = 0; p0 < m; p0 += NFAC_PANEL) {
    int32_t v = m - p0 < NFAC_PANEL ? m - p0 : NFAC_PANEL, vb = (int32_t)even(v);
    for (int32_t i = 0; i < q; i++) {
      double *row = panel + (int64_t)i * vb;
      for (int32_t k = 0; k < v; k++) row[k] = o->L[pos[p0 + k] + i];
    }
    Update up{o, panel, dg + p0, grows, q, v, q, lbase, dbase};
    runblocks(&up, u, T, nfac_groupblockjob);
  }
}

void nfac_groupjob(int32_t worker, int32_t first, int32_t end, void *data) {
  auto *gd = static_cast<GroupData *>(data);
  nfac *o = gd->o;
  for (int32_t g = first; g < end; g++)
    nfac_groupupdate(o, worker, g, gd->perthread, o->lbase[worker], o->dbase[worker]);
}

// Factors whole parts, one worker per part. Updates to columns of the final part are left out
// here, as other workers would write to them too; the group phase applies them later.
void nfac_subtreejob(int32_t worker, int32_t first, int32_t end, void *data) {
  auto *sd = static_cast<SubtreeData *>(data);
  nfac *o = sd->o;
  int32_t *links = sd->links[worker];
  double *acc = o->accum[worker];
  for (int32_t i = first; i < end && sd->status[worker] == 1; i++) {
    int32_t s0 = o->partition[i], s1 = o->partition[i + 1];
    if (s0 >= s1) continue;
    int32_t limit = o->superptr[s1] - 1;
    int32_t result = 1;
    for (int32_t s = s0; s < s1; s++) {
      int32_t f = o->superptr[s], w = o->superptr[s + 1] - f;
      // Updates from one-column supernodes are pulled in when their target is reached. Wider
      // supernodes push theirs right after being factored, so both have arrived before densefactor
      // runs.
      for (int32_t l = f; l < f + w; l++) columnupdate(o, l, s, links, sd->pos, acc, limit);
      if (w == 1 && o->count[f] > 0) {
        int32_t r = o->rows[o->rowoff[f]];
        if (r <= limit) {
          links[f] = links[r];
          links[r] = f;
        }
      }
      result = densefactor(o, o->ldl[worker], s, 1);
      if (result != 1) break;
      int32_t lastc = f + w - 1;
      // The number of rows before F limits the targets to subtree columns. Their entries in final
      // rows are still updated, because the product covers the whole panel.
      if (w > 1 && o->count[lastc] > 0)
        nfac_pushupdate(o, s, sd->subrows[lastc], worker, 1, o->L, o->D, o->panel[worker]);
    }
    sd->status[worker] &= result;
  }
}

// Returns 0, or 1 when memory runs out. Buffers only grow: one that is large enough from an
// earlier structure is kept.
int32_t nfac_makebuffers(nfac *o) {
  sysenv *sys = o->sys;
  int32_t n = o->n, T = o->nthreads, status = 0;
  // Per-thread buffers, made anew when the structure needs larger ones.
  for (int32_t t = 0; t < T && status == 0; t++) {
    // The relmap test covers a first call in which all needed sizes are 0 and the comparisons
    // alone would allocate nothing.
    if (o->havepanel[t] < o->needpanel || o->havepos[t] < o->needpos || o->havescaled[t] < o->needscaled ||
        o->haveproduct[t] < o->needproduct || !o->relmap[t]) {
      freethread(o, t);
      o->panel[t] = take<double>(sys, o->needpanel);
      o->positions[t] = take<int64_t>(sys, o->needpos);
      o->scaled[t] = take<double>(sys, o->needscaled);
      o->product[t] = take<double>(sys, o->needproduct);
      o->relmap[t] = take<int32_t>(sys, n);
      if (!o->panel[t] || !o->positions[t] || !o->scaled[t] || !o->product[t] || !o->relmap[t]) {
        freethread(o, t);
        status = 1;
        break;
      }
      o->havepanel[t] = o->needpanel;
      o->havepos[t] = o->needpos;
      o->havescaled[t] = o->needscaled;
      o->haveproduct[t] = o->needproduct;
    }
  }
  // The shared record's capacity stands for those of the per-thread records, so all are replaced
  // together. A failure destroys them all, and the missing shared record triggers another attempt
  // next time.
  if (status == 0 && (!o->sharedldl || o->sharedldl->capacity < o->needldl)) {
    denseldl_destroy(&o->sharedldl);
    for (int32_t t = 0; t < NFAC_MAXTHREADS; t++) denseldl_destroy(&o->ldl[t]);
    if (denseldl_create(sys, o->T, &o->sharedldl, o->needldl) != 0) status = 1;
    for (int32_t t = 0; t < T && status == 0; t++)
      if (denseldl_create(sys, o->T, &o->ldl[t], o->needldl) != 0) status = 1;
    if (status) {
      denseldl_destroy(&o->sharedldl);
      for (int32_t t = 0; t < T; t++) denseldl_destroy(&o->ldl[t]);
    }
  }
  return status;
}

// Runs in three phases: parts in parallel, then the grouped updates from parts to final columns,
// then the final supernodes in order with threads inside each one. Returns 0 on success, 1 when
// buffers cannot be made and 2 when a dense factorization fails. L and D are overwritten in place.
int32_t nfac_factor(nfac *o) {
  int32_t n = o->n, nsuper = o->nsuper, T = o->nthreads;
  bufstack *stk = o->stack;
  for (int32_t t = 0; t < NFAC_MAXTHREADS; t++) o->cached[t].super = -1;
  if (n == 0) {
    o->stat = 0;
    return 0;
  }
  int64_t slice = 4 * (int64_t)n;
  o->colsuper = static_cast<int32_t *>(bufstack_push(stk, slice));
  int32_t *finallinks = static_cast<int32_t *>(bufstack_push(stk, slice));
  int32_t *pos = static_cast<int32_t *>(bufstack_push(stk, slice));
  int32_t *subrows = static_cast<int32_t *>(bufstack_push(stk, slice));
  int32_t pushed = 4;

  int32_t status = nfac_makebuffers(o);
  int32_t Ns = o->partition[o->numparts];
  int32_t F = Ns < nsuper ? o->superptr[Ns] : n;
  int32_t copies = status == 0 && T > 1 && 0.1 * (double)o->subtreecount > (double)o->finalcount;
  int64_t lcopylen = 8 * o->finalcount, dcopylen = 8 * (int64_t)(n - F);
  // Worker 0 writes straight into the factor, so private copies are needed for the other workers
  // only.
  o->lbase[0] = o->L;
  o->dbase[0] = o->D;
  if (copies) {
    for (int32_t t = 1; t < T; t++) o->lcopy[t] = static_cast<double *>(bufstack_push(stk, lcopylen));
    for (int32_t t = 1; t < T; t++) o->dcopy[t] = static_cast<double *>(bufstack_push(stk, dcopylen));
    for (int32_t t = 1; t < T; t++) {
      rvector_zero(o->finalcount, o->lcopy[t]);
      rvector_zero(n - F, o->dcopy[t]);
      // Shifts the base so that global offsets from valoff[F] on land at the start of the copy,
      // which holds just the final columns.
      o->lbase[t] = o->lcopy[t] - (F < n ? o->valoff[F] : 0);
      o->dbase[t] = o->dcopy[t] - F;
    }
  }

  if (status == 0) {
    ivector_filli32(n, -1, finallinks);
    // D restarts from zero and collects the updates, while the input diagonal stays readable
    // through nfac_getsaveddiag. Until its supernode is factored, D[j] is therefore a correction
    // and not a pivot.
    rvector_copy(n, o->D, o->saveddiag);
    rvector_zero(n, o->D);
    ivector_filli32(n, 0, pos);
    for (int32_t s = 0; s < nsuper; s++)
      for (int32_t j = o->superptr[s]; j < o->superptr[s + 1]; j++) o->colsuper[j] = s;

    if (o->numparts > 0) {
      for (int32_t j = 0; j < n; j++) {
        const int32_t *r = o->rows + o->rowoff[j];
        int32_t c = o->count[j], k = 0;
        while (k < c && r[k] < F) k++;
        subrows[j] = k;
      }
      SubtreeData sd;
      sd.o = o;
      sd.pos = pos;
      sd.links = o->links;
      sd.subrows = subrows;
      for (int32_t t = 0; t < T; t++) {
        ivector_filli32(n, -1, o->links[t]);
        sd.status[t] = 1;
      }
      if (T > 1) {
        runon(o, nfac_subtreejob, &sd, 0, o->numparts, THREADING_DYNAMIC);
      } else {
        nfac_subtreejob(0, 0, o->numparts, &sd);
      }
      // Puts each column's position at its first final row. Final columns get 0, since their rows
      // all lie beyond F, and that is where the final loop must start them.
      for (int32_t j = 0; j < n; j++) pos[j] = subrows[j];
      for (int32_t t = 0; t < T; t++)
        if (sd.status[t] != 1) status = 2;
    }
    ivector_filli32(n, -1, finallinks);

    const nfacgroups *G = o->groups;
    if (copies) {
      GroupData gd{o, 1};
      runon(o, nfac_groupjob, &gd, 0, G->count, THREADING_STATIC);
      for (int32_t t = 1; t < T && F < n; t++) {
        // Adds the copies one after another on the calling thread. They started from zero, so they
        // hold pure corrections and can simply be summed into L and D.
        rvector_axpylong(o->finalcount, o->lcopy[t], o->L + o->valoff[F], 1.0);
        rvector_axpylong(n - F, o->dcopy[t], o->D + F, 1.0);
      }
    } else {
      // Without copies the groups run one by one, since they share target columns; the threads
      // work on the blocks inside a group.
      for (int32_t g = 0; g < G->count; g++) nfac_groupupdate(o, 0, g, T, o->L, o->D);
    }

    // A failure in the subtrees leaves status nonzero and skips this loop.
    for (int32_t s = Ns; s < nsuper && status == 0; s++) {
      int32_t f = o->superptr[s], w = o->superptr[s + 1] - f;
      // The limit n lies above every row, so a column stays linked until its last row is used.
      for (int32_t l = f; l < f + w; l++) columnupdate(o, l, s, finallinks, pos, o->accum[0], n);
      if (w == 1 && o->count[f] > 0) {
        int32_t r = o->rows[o->rowoff[f]];
        finallinks[f] = finallinks[r];
        finallinks[r] = f;
      }
      if (densefactor(o, o->sharedldl, s, T) != 1) {
        status = 2;
        break;
      }
      int32_t lastc = f + w - 1;
      if (w > 1 && o->count[lastc] > 0) nfac_pushupdate(o, s, o->count[lastc], 0, T, o->L, o->D, o->panel[0]);
    }
  }

  o->stat = 0;
  if (copies) {
    // Pops mirror the pushes in reverse, copies of D first, then of L, then the integer arrays.
    for (int32_t t = 1; t < T; t++) bufstack_pop(stk, dcopylen);
    for (int32_t t = 1; t < T; t++) bufstack_pop(stk, lcopylen);
  }
  for (int32_t k = 0; k < pushed; k++) bufstack_pop(stk, slice);
  // The array lived on the stack just released, so the pointer must not survive the call.
  o->colsuper = nullptr;
  return status;
}

// Tile layout kernels.

namespace {

// The tiled layout: calls put(i, k, offset) for every panel entry with its
// offset in the destination; rowlen(w) gives a tile's row length.
template <class Put, class RowLen>
void tiles(int32_t a, int32_t b, int32_t cr, int32_t cc, RowLen rowlen, Put put) {
  int64_t at = 0;
  for (int32_t i0 = 0; i0 < a; i0 += cr) {
    int32_t h = a - i0 < cr ? a - i0 : cr;
    for (int32_t k0 = 0; k0 < b; k0 += cc) {
      int32_t w = b - k0 < cc ? b - k0 : cc, rl = rowlen(w);
      for (int32_t i = 0; i < h; i++)
        for (int32_t k = 0; k < w; k++) put(i0 + i, k0 + k, at + (int64_t)i * rl + k);
      at += (int64_t)h * rl;
    }
  }
}

inline int32_t plainlen(int32_t w) { return w; }
inline int32_t evenlen(int32_t w) { return w + (w & 1); }

}  // namespace

void nfac_tilegather(const double *values, int32_t a, int32_t b, const int64_t *pos, double *dest, int32_t c) {
  // A tile size of 0 would keep the loops in tiles from advancing.
  if (c <= 0) return;
  tiles(a, b, c, c, evenlen, [&](int32_t i, int32_t k, int64_t at) { dest[at] = values[pos[k] + i]; });
}

// As nfac_tilegather, but with separate tile height and width, 32-bit column positions and rows
// packed without padding.
void nfac_tilegather32(const double *values, int32_t a, int32_t b, const int32_t *pos, double *dest, int32_t cr,
                       int32_t cc) {
  if (cr <= 0 || cc <= 0) return;
  tiles(a, b, cr, cc, plainlen, [&](int32_t i, int32_t k, int64_t at) { dest[at] = values[pos[k] + i]; });
}

// The panel of the scaling kernels is row-major with rows of even length, as
// the update kernels gather it.
void nfac_tilescale(const double *panel, const double *D, double *dest, int32_t a, int32_t b, int32_t c) {
  nfac_tilescale2(panel, D, dest, a, b, c, c);
}

// Differs from nfac_tilescale in the destination: rows of an odd-width tile get one unused slot,
// so the offsets of the two layouts diverge after such a tile.
void nfac_tilescaleeven(const double *panel, const double *D, double *dest, int32_t a, int32_t b, int32_t c) {
  if (b <= 0 || c <= 0) return;
  int64_t ld = even(b);
  tiles(a, b, c, c, evenlen, [&](int32_t i, int32_t k, int64_t at) { dest[at] = panel[i * ld + k] * D[k]; });
}

void nfac_tilescale2(const double *panel, const double *D, double *dest, int32_t a, int32_t b, int32_t cr,
                     int32_t cc) {
  if (b <= 0 || cr <= 0 || cc <= 0) return;
  int64_t ld = even(b);
  tiles(a, b, cr, cc, plainlen, [&](int32_t i, int32_t k, int64_t at) { dest[at] = panel[i * ld + k] * D[k]; });
}

// Source and destination are both cut into column tiles, with stride rows per source tile and rows
// per destination tile. Tile starts advance by c per row while rows inside are evenlen(w) long, so
// c should be even for full tiles to fit.
void nfac_coltilescale(const double *panel, const double *D, double *dest, int64_t stride, int32_t b, int32_t rows,
                       int32_t c) {
  if (c <= 0) return;
  for (int32_t t = 0, k0 = 0; k0 < b; t++, k0 += c) {
    int32_t w = b - k0 < c ? b - k0 : c, rl = evenlen(w);
    const double *src = panel + (int64_t)t * stride * c;
    double *dst = dest + (int64_t)t * rows * c;
    for (int32_t i = 0; i < rows; i++)
      for (int32_t k = 0; k < w; k++) dst[(int64_t)i * rl + k] = src[(int64_t)i * rl + k] * D[k0 + k];
  }
}

// The source is column-major with rows as its leading dimension. Tiles go down a column of tiles
// first and are column-major inside, without padding: for 3 by 3 and c = 2 they start at 0, 4, 6
// and 8.
void nfac_tilecopy(const double *matrix, int32_t cols, int32_t rows, double *dest, int32_t c) {
  if (c <= 0) return;
  int64_t at = 0;
  for (int32_t k0 = 0; k0 < cols; k0 += c) {
    int32_t w = cols - k0 < c ? cols - k0 : c;
    for (int32_t i0 = 0; i0 < rows; i0 += c) {
      int32_t h = rows - i0 < c ? rows - i0 : c;
      for (int32_t k = 0; k < w; k++) {
        const double *src = matrix + (int64_t)(k0 + k) * rows + i0;
        // Short runs are copied in a plain loop, which spares the cost of a library call per
        // column.
        if (h < 13)
          for (int32_t i = 0; i < h; i++) dest[at + i] = src[i];
        else
          memcpy(dest + at, src, sizeof(double) * (size_t)h);
        at += h;
      }
    }
  }
}

// Handles exactly one full NFAC_BLOCK square, so partial blocks at an edge must not be passed. The
// source is column-major with leading dimension ld, and dest is packed and must not overlap it.
void nfac_transpose56(const double *matrix, int32_t ld, double *dest) {
  for (int32_t i = 0; i < NFAC_BLOCK; i++)
    for (int32_t j = 0; j < NFAC_BLOCK; j++) dest[NFAC_BLOCK * i + j] = matrix[i + (int64_t)j * ld];
}
