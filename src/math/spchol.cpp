// The sparse Cholesky record: construction, parameters, statistics, the small
// value operations, loading, the reach of a sparse solve, the factor dump and
// the printed summaries.
#include "math/spchol.h"

#include "cpub/bitvec.h"
#include "cpub/parallel.h"
#include "cpub/strenv.h"
#include "math/matrixio.h"

// Builds the record in an order that lets spchol_destroy serve as the error path: the fields it
// reads are set before the allocation check. Returns null with *status 1 when memory runs out,
// otherwise the record with *status 0. A numthreads below 1 means the worker count reported by the
// parallel layer. pool, T and sys are borrowed; the destructor does not free them.
spchol *spchol_create(sysenv *sys, bufenv *pool, mathenv *T, int32_t numthreads, int32_t maxn, int32_t extra,
                      int32_t *status) {
  spchol *S = SYSENV_ALLOC(sys, spchol, 1);
  if (!S) {
    *status = 1;
    return nullptr;
  }
  S->sys = sys;
  S->pool = pool;
  S->T = T;
  if (numthreads < 1) numthreads = parallel_getnumworkers();
  S->numthreads = numthreads;
  S->smallkernels = spchol_smallkernelsapply(T);
  SYSENV_ASSERT(sys, numthreads > 0);
  // The sum is formed in 64 bits so that the check itself cannot overflow: maxn 2147483647 with
  // extra 1 gives 2147483648, which is out of range and trips the assertion.
  SYSENV_ASSERT(sys, sysenv_inint32range((int64_t)maxn + extra));
  S->maxn = maxn;
  S->extra = extra;
  S->n = 0;
  S->nc = 0;
  S->numpanels = 0;
  // The per-panel arrays also have maxn entries, because the worst case is one panel for each
  // column.
  S->panelwidth = SYSENV_CALLOC(sys, int32_t, maxn);
  S->panelrows = SYSENV_CALLOC(sys, int32_t, maxn);
  S->colpanel = SYSENV_CALLOC(sys, int32_t, maxn);
  S->subbeg = SYSENV_CALLOC(sys, int64_t, maxn);
  S->valbeg = SYSENV_CALLOC(sys, int64_t, maxn);
  S->subcap = 0;
  S->valcap = 0;
  S->sub = nullptr;
  S->valblock = nullptr;
  S->val = nullptr;
  // Must be null before any call of spchol_destroy, whose release step takes a non-null schedule
  // as something to free.
  S->sched = nullptr;
  S->hookobj = nullptr;
  S->hookfunc = nullptr;

  spchol_ops &op = S->op;
  // Clears the whole table first, so slots not assigned below are null. It has to precede both the
  // assignments and spchol_fillsolveops, which would otherwise be wiped.
  op = spchol_ops{};  // slots 14, 27 and 35 to 37 hold no operation
  op.sethook = spchol_sethook;
  op.setiparam = spchol_setiparam;
  op.getiparam = spchol_getiparam;
  op.setdparam = spchol_setdparam;
  op.getdparam = spchol_getdparam;
  op.analyze = spchol_analyze;
  op.setup = spchol_setup;
  op.zerofactor = spchol_zerofactor;
  op.getstructure = spchol_getstructure;
  op.addcolumn = spchol_addcolumn;
  op.solvereach = spchol_solvereach;
  op.loadmatrix = spchol_loadmatrix;
  op.panelupdate = spchol_panelupdate;
  op.assemblepanel = spchol_assemblepanel;
  op.pushupdate = spchol_pushupdate;
  op.push = spchol_push;
  op.factor = spchol_factor;
  op.factorext = spchol_factorext;
  op.getcounter = spchol_getcounter;
  op.getistat = spchol_getistat;
  op.getlstat = spchol_getlstat;
  op.gettimer = spchol_gettimer;
  op.gettimercount = spchol_gettimercount;
  op.unsupported = spchol_unsupported;
  op.printl = spchol_printl;
  op.writefactor = spchol_writefactor;
  op.printsummary = spchol_printsummary;
  // Set before the allocation check because spchol_destroy calls through this pointer without
  // testing it.
  S->release = spchol_release;
  spchol_fillsolveops(&op);

  // With maxn 0 a null array is not an error, since there is nothing to store in it.
  if (maxn > 0 && (!S->panelwidth || !S->panelrows || !S->colpanel || !S->subbeg || !S->valbeg)) {
    spchol_destroy(&S);
    *status = 1;
    return nullptr;
  }
  // Index 1 is the timing level read by spchol_timerstart and spchol_timerstop; at its default 0
  // only timers of level 0 or lower run.
  S->iparam[0] = 0;
  S->iparam[1] = 0;
  S->iparam[2] = 1;
  S->dparam[0] = 1e-12;
  S->dparam[1] = 0.0;
  S->dparam[2] = 0.0;
  for (bigint &c : S->counters) bigint_zero(&c);
  for (int32_t &v : S->istat) v = 0;
  for (int64_t &v : S->lstat) v = 0;
  for (int32_t k = 0; k < SPCHOL_NUMTIMERS; k++) {
    S->timers[k] = 0.0;
    S->timercount[k] = 0;
  }
  *status = 0;
  return S;
}

// Accepts a pointer to null and nulls the caller's pointer at the end, so a second call does
// nothing.
void spchol_destroy(spchol **pS) {
  spchol *S = *pS;
  if (!S) return;
  // Kept in a local because the last free below releases S itself.
  sysenv *sys = S->sys;
  // Goes through the stored pointer and must come first, while S is still valid, because the
  // schedule hangs off it.
  S->release(S);
  SYSENV_FREE(sys, S->panelwidth);
  SYSENV_FREE(sys, S->panelrows);
  SYSENV_FREE(sys, S->colpanel);
  SYSENV_FREE(sys, S->subbeg);
  SYSENV_FREE(sys, S->valbeg);
  SYSENV_FREE(sys, S->sub);
  // The value storage is owned through valblock; val is only the pointer used for access and must
  // not be freed as well.
  SYSENV_FREE(sys, S->valblock);
  SYSENV_FREE(sys, S);
  *pS = nullptr;
}

// Frees the schedule alone. The panel arrays, sub and the values survive, so the structure can
// still be read afterwards, but spchol_zerofactor then no longer clears the values, as it takes
// their size from the schedule.
void spchol_release(spchol *S) {
  spchol_sched *R = S->sched;
  if (!R) return;
  sysenv *sys = S->sys;
  SYSENV_FREE(sys, R->pullbeg);
  SYSENV_FREE(sys, R->pull);
  SYSENV_FREE(sys, R->remaining);
  SYSENV_FREE(sys, R->blockpos);
  // An atomic object rather than a plain array, so it is disposed of by its own function instead
  // of SYSENV_FREE.
  sysatomic_delete(&R->pending);
  SYSENV_FREE(sys, R->parent);
  SYSENV_FREE(sys, R->nchildblocks);
  SYSENV_FREE(sys, R->childbeg);
  SYSENV_FREE(sys, R->childblocks);
  SYSENV_FREE(sys, R->leaves);
  SYSENV_FREE(sys, R->groupbeg);
  SYSENV_FREE(sys, R->groupblocks);
  SYSENV_FREE(sys, R->sgroupbeg);
  SYSENV_FREE(sys, R->sgroupblocks);
  SYSENV_FREE(sys, R->sgroupparent);
  SYSENV_FREE(sys, R->sgroupnchild);
  SYSENV_FREE(sys, R->sgroupchildbeg);
  SYSENV_FREE(sys, R->sgroupchildren);
  SYSENV_FREE(sys, R->updbeg);
  SYSENV_FREE(sys, R->updrel);
  SYSENV_FREE(sys, R);
  // Makes a repeated release return at once, including the one spchol_destroy issues after an
  // explicit call.
  S->sched = nullptr;
}

// ---------------------------------------------------------------------------
// Parameters and statistics; indices are the callers' business.

void spchol_sethook(spchol *S, void *hookobj, spchol_hookfn hookfunc) {
  // Only the pointer is kept; spchol_destroy does not free it, so the caller must keep the object
  // alive as long as the hook is in use.
  S->hookobj = hookobj;
  S->hookfunc = hookfunc;
}
void spchol_setiparam(spchol *S, uint32_t k, int32_t value) { S->iparam[k] = value; }
int32_t spchol_getiparam(spchol *S, uint32_t k) { return S->iparam[k]; }
void spchol_setdparam(spchol *S, uint32_t k, double value) { S->dparam[k] = value; }
double spchol_getdparam(spchol *S, uint32_t k) { return S->dparam[k]; }
// Hands out the address of the live counter, so the caller can update it in place; spchol_gettimer
// does the same for timers.
bigint *spchol_getcounter(spchol *S, uint32_t k) { return &S->counters[k]; }
int32_t spchol_getistat(spchol *S, uint32_t k) { return S->istat[k]; }
int64_t spchol_getlstat(spchol *S, uint32_t k) { return S->lstat[k]; }
double *spchol_gettimer(spchol *S, uint32_t k) { return &S->timers[k]; }
int64_t spchol_gettimercount(spchol *S, uint32_t k) { return S->timercount[k]; }

void spchol_unsupported(spchol *S) {
  sysenv_fatalerror(S->sys, __FILE__, __LINE__, "Assertion failed at %s(%d).", __FILE__, __LINE__);
}

// ---------------------------------------------------------------------------
// Small value operations.

void spchol_zerofactor(spchol *S) {
  S->nc = 0;
  // The number of values is known only to the schedule. Without one, or with size 0, val may be
  // null and is left alone.
  if (S->sched && S->sched->valsize > 0) S->T->dzero(S->sched->valsize, S->val, 1);
}

// A null output pointer skips that item, as spchol_loadmatrix does for colpanel. The arrays
// returned are the record's own, not copies: writing through them changes the factor, and the
// caller must not free them.
void spchol_getstructure(spchol *S, int32_t *n, int32_t *numpanels, int32_t **panelwidth, int32_t **panelrows,
                         int32_t **colpanel, int64_t **subbeg, int32_t **sub, int64_t **valbeg, double **val) {
  if (n) *n = S->n;
  if (numpanels) *numpanels = S->numpanels;
  if (panelwidth) *panelwidth = S->panelwidth;
  if (panelrows) *panelrows = S->panelrows;
  if (colpanel) *colpanel = S->colpanel;
  if (subbeg) *subbeg = S->subbeg;
  if (sub) *sub = S->sub;
  if (valbeg) *valbeg = S->valbeg;
  if (val) *val = S->val;
}

// Adds the dense vector x into column j of the factor and zeroes the entries it used, leaving x
// ready for the next column. Only the panel's rows from the diagonal of j down are touched; an
// entry of x at any other row stays as it was.
void spchol_addcolumn(spchol *S, int32_t j, double *x) {
  int32_t k = S->colpanel[j];
  int32_t w = S->panelwidth[k], m = S->panelrows[k];
  const int32_t *s = S->sub + S->subbeg[k];
  // A panel's row list starts with its own columns, so the first row is also the first column, and
  // c is both the position of j in the panel and the position of its diagonal row.
  int32_t c = j - s[0];
  double *v = S->val + S->valbeg[k];
  for (int32_t p = c; p < m; p++) {
    // Panels are stored by rows with stride w: for w = 3 and c = 1, row position 4 lands at 4 * 3
    // + 1 = 13. The product is taken in 64 bits because a panel can exceed the int32 range.
    v[(int64_t)p * w + c] += x[s[p]];
    x[s[p]] = 0.0;
  }
}

// ---------------------------------------------------------------------------
// Loading. Every panel waits in the list of the row it expects next; column i
// of the upper triangle is row i of the lower one, so the panels waiting for
// row i take their w entries of it from the scattered column.

int32_t spchol_loadmatrix(spchol *S, int32_t mode, const int32_t *collen, const int64_t *colstart,
                          const int32_t *rowidx, const double *colval) {
  if (S->n == 0) return 0;
  spchol_zerofactor(S);
  SYSENV_ASSERT(S->sys, mode == 0);
  int32_t n, np, *width, *rows, *sub;
  int64_t *subbeg, *valbeg;
  double *val;
  spchol_getstructure(S, &n, &np, &width, &rows, nullptr, &subbeg, &sub, &valbeg, &val);
  mathenv *T = S->T;
  bufenv *pool = S->pool;
  // pos[k] counts the rows of panel k already loaded, which is also the position of the row it
  // waits for. head[r] starts the list of panels waiting for row r and next links them, so a panel
  // can be in only one list at a time.
  int32_t *pos = (int32_t *)BUFENV_ALLOC(pool, sizeof(int32_t) * (uint64_t)np);
  int32_t *head = (int32_t *)BUFENV_ALLOC(pool, sizeof(int32_t) * (uint64_t)n);
  int32_t *next = (int32_t *)BUFENV_ALLOC(pool, sizeof(int32_t) * (uint64_t)np);
  double *x = (double *)BUFENV_ALLOC(pool, sizeof(double) * (uint64_t)n);
  if (!pos || !head || !next || !x) {
    BUFENV_FREE(pool, &pos);
    BUFENV_FREE(pool, &head);
    BUFENV_FREE(pool, &next);
    BUFENV_FREE(pool, &x);
    return 1;
  }
  // n marks the end of a list. It cannot clash with a panel index, as there are at most n panels.
  for (int32_t i = 0; i < n; i++) head[i] = n;
  for (int32_t k = 0; k < np; k++) pos[k] = 0;
  // x must be zero throughout before the first scatter, because panels copy whole stretches of w
  // entries, including positions where the matrix has none.
  T->dzero(n, x, 1);
  for (int32_t k = 0; k < np; k++) {
    // Each panel first waits for its own first column, the top row of its diagonal block.
    int32_t r = sub[subbeg[k]];
    next[k] = head[r];
    head[r] = k;
  }
  for (int32_t i = 0; i < n; i++) {
    // The factor's structure must cover the matrix: every entry scattered here has to be picked up
    // by some waiting panel, since only the copied stretches are zeroed again.
    T->dsctr(collen[i], colval + colstart[i], rowidx + colstart[i], x);
    int32_t k = head[i];
    // The list is detached before it is walked; the panels in it are requeued under later rows.
    head[i] = n;
    while (k != n) {
      // Read before the requeue below overwrites next[k].
      int32_t after = next[k];
      // Confirms that the panel still has rows to load and that the one it waits for is this one.
      SYSENV_ASSERT(S->sys, pos[k] < rows[k] && sub[subbeg[k] + pos[k]] == i);
      int32_t w = width[k], c0 = sub[subbeg[k]];
      // Row i of the panel is contiguous, so one copy fills it: with w = 2 and pos = 3 it starts
      // at offset 6. Inside the diagonal block the positions right of the diagonal receive zeros,
      // because column i of the upper triangle has no rows beyond i.
      T->dcopy(w, x + c0, 1, val + valbeg[k] + (int64_t)pos[k] * w, 1);
      // Restores x to zero over the stretch just taken, so that column i does not leak into the
      // next one.
      T->dzero(w, x + c0, 1);
      pos[k]++;
      if (pos[k] < rows[k]) {
        // Row lists ascend, so r is greater than i and the outer loop will still come to it.
        int32_t r = sub[subbeg[k] + pos[k]];
        next[k] = head[r];
        head[r] = k;
      }
      k = after;
    }
  }
  BUFENV_FREE(pool, &pos);
  BUFENV_FREE(pool, &head);
  BUFENV_FREE(pool, &next);
  BUFENV_FREE(pool, &x);
  return 0;
}

// ---------------------------------------------------------------------------
// Reach of a sparse forward solve: from a column, the solution spreads to the
// later columns of its panel and then to the panel's first row below them.

int32_t spchol_solvereach(spchol *S, int32_t count, const int32_t *cols, int64_t *flops, int32_t *outcount,
                          int32_t *outcols, int32_t *flags) {
  int32_t n = S->n, out = 0;
  *flops = 0;
  for (int32_t i = 0; i < count; i++) {
    int32_t a = cols[i];
    while (!bitvec_test(flags, a)) {
      flags[a >> 2] |= 1 << (a & 3);
      outcols[out++] = a;
      if (a == n - 1) break;
      // With panel columns 4 to 6 and rows 4, 5, 6, 9, 12, a start at 5 adds 6 and goes on to 9.
      // Row 12 needs no step of its own: in a Cholesky factor the remaining rows below are reached
      // through the first one.
      int32_t k = S->colpanel[a];
      const int32_t *s = S->sub + S->subbeg[k];
      int32_t c0 = s[0], w = S->panelwidth[k];
      for (int32_t b = a + 1; b < c0 + w; b++)
        if (!bitvec_test(flags, b)) {
          flags[b >> 2] |= 1 << (b & 3);
          outcols[out++] = b;
        }
      // A panel without rows below its diagonal block is a root, and the path ends there.
      if (w >= S->panelrows[k]) break;
      a = s[w];
    }
  }
  bitvec_clearlist(out, flags, outcols);
  int64_t f = 0;
  for (int32_t i = 0; i < out; i++) {
    int32_t a = outcols[i], k = S->colpanel[a];
    // Entries of column a from its diagonal down: column 5 of a panel starting at 4 with 5 rows
    // has 5 - (5 - 4) = 4. Each counts as two operations, a multiplication and an addition.
    f += S->panelrows[k] - (a - S->sub[S->subbeg[k]]);
  }
  *flops = 2 * f;
  *outcount = out;
  return 0;
}

// ---------------------------------------------------------------------------
// Factor dump: L by columns, each column from its diagonal down.

// Calls visit(column, row, value) for every entry of L kept under dropzeros,
// column by column in increasing row position.
template <class Visit>
static void forfactorentries(spchol *S, int32_t dropzeros, Visit visit) {
  // The entries right of the diagonal in the stored diagonal block are not part of L, so column j
  // starts at row position j.
  for (int32_t k = 0; k < S->numpanels; k++) {
    int32_t w = S->panelwidth[k], m = S->panelrows[k];
    const int32_t *s = S->sub + S->subbeg[k];
    const double *v = S->val + S->valbeg[k];
    for (int32_t j = 0; j < w; j++)
      for (int32_t p = j; p < m; p++) {
        double x = v[(int64_t)p * w + j];
        if (dropzeros && x == 0.0) continue;  // +0.0 and -0.0; NaN compares unequal and stays
        visit(s[0] + j, s[p], x);
      }
  }
}

// Turns the panels into plain compressed columns in two passes, one to count and one to fill, and
// hands them to the matrix writer. Returns 1 when memory runs out, else the writer's status. With
// dropzeros both passes test the values, so the factor must not change in between.
int32_t spchol_writefactor(spchol *S, int32_t dropzeros, int32_t binary, const char *path) {
  sysenv *sys = S->sys;
  int32_t n = S->n;
  // The counts must begin at zero, because the first pass only increments them.
  int32_t *cnt = SYSENV_CALLOC(sys, int32_t, n);
  int64_t *beg = SYSENV_CALLOC(sys, int64_t, n);
  int32_t *idx = nullptr;
  double *vals = nullptr;
  int32_t status = 0;
  if (n > 0 && (!cnt || !beg)) {
    status = 1;
  } else {
    forfactorentries(S, dropzeros, [&](int32_t c, int32_t, double) { cnt[c]++; });
    int64_t total = 0;
    for (int32_t c = 0; c < n; c++) {
      beg[c] = total;
      total += cnt[c];
    }
    // A factor with no entries kept gives total 0, where null arrays are accepted and an empty
    // matrix is still written.
    idx = SYSENV_CALLOC(sys, int32_t, total);
    vals = SYSENV_ALLOC(sys, double, total);
    if (total > 0 && (!idx || !vals)) {
      status = 1;
    } else {
      // An alias, not a copy, which saves a third array. With counts 3 and 2 the starts 0 and 3
      // become 3 and 5 after filling, and subtracting the counts brings back 0 and 3.
      int64_t *fill = beg;  // advanced while filling, rewound below
      forfactorentries(S, dropzeros, [&](int32_t c, int32_t r, double x) {
        idx[fill[c]] = r;
        vals[fill[c]++] = x;
      });
      for (int32_t c = 0; c < n; c++) beg[c] -= cnt[c];
      // The writer's status goes back to the caller: a dump that did not
      // reach the disk must not look written.
      status = binary ? matrixio_writesparsebin(sys, path, 0, n, n, cnt, beg, idx, vals, 0)
                      : matrixio_writesparse(sys, path, 0, n, n, cnt, beg, idx, vals, nullptr);
    }
  }
  SYSENV_FREE(sys, cnt);
  SYSENV_FREE(sys, beg);
  SYSENV_FREE(sys, idx);
  SYSENV_FREE(sys, vals);
  return status;
}

// ---------------------------------------------------------------------------
// Names and printing.

static const char *const istatnames[27] = {nullptr,
                                           "Dimension",
                                           "Max degree",
                                           "# panels w=1",
                                           "# panels w=2",
                                           "# panels w=4",
                                           "# panels w=6",
                                           "# panels w=8",
                                           "# panels w=12",
                                           "# panels w=16",
                                           "# panels w=32",
                                           "# panels w=64",
                                           "# panels w=128",
                                           "# panels w=256",
                                           "# panels",
                                           "# super",
                                           "# super roots",
                                           "# super with one child",
                                           "# super leafs",
                                           "depth of last super",
                                           "idx of last super",
                                           "# groups",
                                           "# root groups",
                                           "# leaf groups",
                                           "# solve groups",
                                           "# solve root groups",
                                           "# solve leaf groups"};

static const char *const lstatnames[3] = {nullptr, "A nz", "L nz"};

static const char *const counternames[6] = {nullptr,
                                            "Factor flops",
                                            "Update of last super flops",
                                            "Potrf of last super flops",
                                            "Solve flops",
                                            "Factor flops total"};

// The position is the timer number passed to spchol_timerstop, so entries must not be moved. A
// null entry is printed as its number.
static const char *const timernames[SPCHOL_NUMTIMERS] = {
    nullptr,
    "Analyze",
    "Setup",
    "Factor last",
    "Factor all",
    ".Analyze transpose",
    ".Analyze order",
    ".Analyze permute and swap",
    ".Analyze etree",
    ".Analyze postorder",
    ".Analyze col counts",
    ".Analyze panel setup",
    ".. find and split",
    "... merge",
    ". symbolic L",
    ". sort L sub",
    nullptr,  // 16
    ". pull",
    ".. L merge level",
    ".. pull list for panels",
    nullptr,  // 20
    "Pull to panel pull",
    ".pull column",
    ".pull super",
    "..continous",
    "...sparse single",
    "...staircase",
    "..noncontinous",
    "...init",
    "...sparse",
    "...init",
    "...one stair",
    "...multiple stair",
    "....update",
    "..pull super col. B",
    "..pull super super B",
    "..pull super B internal",
    "Factor sub. panel diag",
    "Factor sub. panel trs",
    "Factor sub. partial syrk",
    nullptr,  // 40
    "Factor mt sub. factor final tree",
    "Factor update last super",
    "Factor potrf last super",
    "Update column",
    "Update pull ext",
    "Update pull ext last super",
    nullptr,  // 47
    ". col",
    ". panel",
    ".. sparse",
    "... con",
    ".... ws=1 store",
    ".... ws=1 wt=1",
    ".... ws=1 wt>1",
    ".... other",
    "... dcon.",
    ".... setup",
    ".... update",
    "..... ws=1 ",
    "...... wt=1",
    "...... wt>1",
    "..... other",
    ".. dense",
    ".. stair case",
    "Update push",
    ". push syrk",
    ". push store",
    "Solve symbolic sparse matrix",
    "Solve snalayze solve sparse matrix",
    "Solve sparse matrix",
    "Solve sparse matrix pull update for w=1",
    nullptr,  // 72
    "Solve sparse matrix block load",
    nullptr,  // 74
    "Solve sparse matrix pull block update",
    "Solve sparse matrix trsm",
    "Solve sparse matrix gemm",
    "Solve sparse matrix store",
    "L solve",
    "L solve with last super",
    "LT solve",
    "LT solve with last super"};

// Writes the name, or the number k when there is none, into the caller's buffer and returns that
// buffer, so it can stand directly in a print call. A second call with the same buffer overwrites
// the first result.
static char *itemname(const char *name, int32_t k, int32_t size, char *buffer) {
  if (name)
    strenv_strlcpy((size_t)size, buffer, name);
  else
    strenv_snprintf((size_t)size, buffer, "%d", k);
  return buffer;
}

char *spchol_timername(int32_t k, int32_t size, char *buffer) {
  // The range test guards the table, so a number outside it is printed as a number too.
  return itemname(k > 0 && k < SPCHOL_NUMTIMERS ? timernames[k] : nullptr, k, size, buffer);
}

void spchol_printsummary(spchol *S) {
  sysenv *sys = S->sys;
  const spchol_ops &op = S->op;
  char name[256];
  sysenv_printf(sys, "\n*spchol summary.\n");
  sysenv_printf(sys, "\n* iinf summary.\n");
  // Starts at 1 because slot 0 has no name in these tables and is not reported.
  for (uint32_t i = 1; i <= 26; i++) {
    int32_t v = op.getistat(S, i);
    // Zero statistics are left out, while the two groups after this one are printed whatever their
    // value.
    if (v > 0) sysenv_printf(sys, "%-45s: %-12d\n", itemname(istatnames[i], (int32_t)i, 256, name), v);
  }
  sysenv_printf(sys, "\n* liinf summary.\n");
  for (uint32_t i = 1; i <= 2; i++)
    sysenv_printf(sys, "%-45s: %-lld\n", itemname(lstatnames[i], (int32_t)i, 256, name),
                  (long long)op.getlstat(S, i));
  sysenv_printf(sys, "\n* biinf summary.\n");
  for (uint32_t i = 1; i <= 5; i++)
    sysenv_printf(sys, "%-45s: %-12.2e\n", itemname(counternames[i], (int32_t)i, 256, name),
                  bigint_todouble(op.getcounter(S, i)));
  sysenv_printf(sys, "\n* tiinf summary.\n");
  for (uint32_t j = 1; j < SPCHOL_NUMTIMERS; j++) {
    int64_t runs = op.gettimercount(S, j);
    // Skips timers that never ran; in the rate lines further down the same test also avoids
    // dividing by an empty timer.
    if (runs > 0)
      sysenv_printf(sys, "%-45s: %-12.3f (%lld)\n", spchol_timername((int32_t)j, 256, name),
                    sysenv_timetodouble(op.gettimer(S, j)), (long long)runs);
  }
  sysenv_printf(sys, "\n* Giga Flops per second summary.\n");
  // The counter holds the work of a single run while the timer adds up all runs, hence the factor
  // runs: 2e9 operations, 3 runs and 1.5 seconds give 4 Gflops.
  static const uint32_t pertimer[2][2] = {{42, 2}, {43, 3}};  // timer, flop counter of one run
  for (const auto &tc : pertimer) {
    int64_t runs = op.gettimercount(S, tc[0]);
    if (runs > 0)
      sysenv_printf(sys, "%-45s: %-12.2e (Gflops)\n", spchol_timername((int32_t)tc[0], 256, name),
                    bigint_todouble(op.getcounter(S, tc[1])) * (double)runs /
                        sysenv_timetodouble(op.gettimer(S, tc[0])) * 1e-9);
  }
  // Here the counter is used as it stands, without the run count, against the summed time of timer
  // 4.
  if (op.gettimercount(S, 4) > 0)
    sysenv_printf(sys, "%-45s: %-12.2e\n", spchol_timername(4, 256, name),
                  bigint_todouble(op.getcounter(S, 5)) / sysenv_timetodouble(op.gettimer(S, 4)) * 1e-9);
}

// Debug print of the factor by columns, each from its diagonal down as value[row], preceded by its
// column and panel number.
void spchol_printl(spchol *S) {
  sysenv *sys = S->sys;
  sysenv_printf(sys, "L. numpanels: %d nc: %d\n", S->numpanels, S->nc);
  int32_t c = 0;
  for (int32_t p = 0; p < S->numpanels; p++) {
    int32_t w = S->panelwidth[p], m = S->panelrows[p];
    for (int32_t j = 0; j < w; j++, c++) {
      sysenv_printf(sys, "%d,%d:", c, p);
      // Goes nc rows past the panel's own, so sub and val must hold those rows when nc is not
      // zero; spchol_zerofactor resets nc to 0.
      for (int32_t k = j; k < m + S->nc; k++)
        sysenv_printf(sys, " %e[%d]", S->val[S->valbeg[p] + (int64_t)k * w + j], S->sub[S->subbeg[p] + k]);
      sysenv_printf(sys, "\n");
    }
  }
}

// ---------------------------------------------------------------------------
// Timers.

double spchol_timerstart(spchol *S, int32_t level) {
  // A timer runs when its level does not exceed integer parameter 1: at 2, levels 0 to 2 are timed
  // and 3 is not. The 0.0 returned otherwise is a placeholder, not a time.
  return S->op.getiparam(S, 1) >= level ? sysenv_walltime(S->sys, nullptr) : 0.0;
}

void spchol_timerstop(spchol *S, int32_t k, int32_t level, double start) {
  // Needs the same level as the matching start, and parameter 1 unchanged in between; otherwise
  // the placeholder 0.0 would be taken as a start time.
  if (S->op.getiparam(S, 1) < level) return;
  // Accumulates in the clock's own unit; spchol_printsummary converts it with sysenv_timetodouble.
  S->timers[k] += sysenv_walltime(S->sys, nullptr) - start;
  S->timercount[k]++;
}
