// Conic terms of solutions and objectives: residuals, objective values and
// matrix-variable violations of a stored solution, with the semidefinite
// coefficients barC and barA built into block matrices on the fly.
#include "lyrax/lyraxco.h"

#include <cmath>
#include <initializer_list>

#include "cpub/hyposm.h"
#include "cpub/sossm.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxa.h"
#include "lyrax/lyraxbarcnbara.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxcoutil.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxparam.h"
#include "lyrax/lyraxq.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxsys.h"
#include "math/mathenv.h"
#include "math/mosm.h"
#include "optimize/optconic.h"

namespace {
// Fixed and ranged keys answer true both here and in hasupper, so an item with such a key
// contributes a lower and an upper term to the dual objective.
bool haslower(int32_t k) { return k == LRX_BK_LO || k == LRX_BK_FX || k == LRX_BK_RA; }
bool hasupper(int32_t k) { return k == LRX_BK_UP || k == LRX_BK_FX || k == LRX_BK_RA; }

// Frees the arrays of the block-matrix builder.
struct buildarrays {
  int32_t *rows = nullptr, *cols = nullptr, *pool = nullptr, *k = nullptr, *l = nullptr;
  int64_t *entnums = nullptr, *midx = nullptr;
  double *weights = nullptr, *val = nullptr;
  // Skips null pointers, so it can run from any exit of the builder, however many of the arrays
  // had been allocated by then.
  void release(sysenv *sys) {
    for (int32_t **a : {&rows, &cols, &pool, &k, &l})
      if (*a) SYSENV_FREE(sys, *a);
    for (int64_t **a : {&entnums, &midx})
      if (*a) SYSENV_FREE(sys, *a);
    for (double **a : {&weights, &val})
      if (*a) SYSENV_FREE(sys, *a);
  }
};

}  // namespace

// Works in passes over the store: pick the newest entries, find the largest term count, find the
// largest and total nonzero counts, then fill M column by column. The sizes must be known first
// because the scratch arrays and M are allocated once and not grown here.
int32_t lyraxco_buildbarmatrix(lyraxtask *task, const hyposm *store, mosm **out) {
  *out = nullptr;
  sysenv *sys = task->sys;
  const int32_t R = hyposm_getnumrows(store), p = task->numbarvar;
  const int64_t E = hyposm_getnumentries(store);
  // Requests at least one element, so that a null result means failure even for an empty store.
  const int64_t e1 = E > 0 ? E : 1;
  buildarrays b;
  mosm *M = nullptr;
  // These are declared ahead of the first goto space because C++ forbids a jump past an
  // initialization into its scope. The inner braces further down keep later initialized locals out
  // of that scope for the same reason.
  int32_t r = 0;
  int64_t L = 0, T = 0, nmax = 0, ntot = 0;
  const sossm *mats = lyraxdat_getsymmatstore(task);
  b.rows = SYSENV_CALLOC(sys, int32_t, e1);
  b.cols = SYSENV_CALLOC(sys, int32_t, e1);
  b.entnums = SYSENV_CALLOC(sys, int64_t, e1);
  if (!b.rows || !b.cols || !b.entnums) goto space;
  {
    int64_t wide = R > p ? R : p;
    if (hyposm_getnumdims(store) > wide) wide = hyposm_getnumdims(store);
    // Workspace for the selection: five integers per entry plus two per index of the widest
    // dimension. With E = 3, R = 2, p = 4 and at most 4 dimensions, wide is 4 and psize is 15 + 8
    // = 23.
    const int64_t psize = 5 * E + 2 * wide;
    if (psize > 0 && !(b.pool = SYSENV_ALLOC(sys, int32_t, psize))) goto space;
    hyposm_latestentries(store, &L, b.rows, b.cols, b.entnums, 0, psize, b.pool);
    SYSENV_ASSERT(sys, L <= E);
    SYSENV_FREE(sys, b.pool);
    // release frees whatever is not null, so the pointer is cleared here to keep the pool from
    // being freed twice.
    b.pool = nullptr;
  }
  // T becomes the longest weighted sum among the selected entries; midx and weights are sized by
  // it and reused for each entry.
  for (int64_t q = 0; q < L; q++) {
    int32_t row, j;
    int64_t n;
    hyposm_getentryhead(store, b.entnums[q], &row, &j, &n);
    if (n > T) T = n;
  }
  b.midx = SYSENV_ALLOC(sys, int64_t, T > 0 ? T : 1);
  b.weights = SYSENV_ALLOC(sys, double, T > 0 ? T : 1);
  if (!b.midx || !b.weights) goto space;
  for (int64_t q = 0; q < L; q++) {
    int32_t row, j;
    int64_t n, size = 0;
    hyposm_getentry(store, b.entnums[q], &row, &j, &n, b.midx, b.weights);
    for (int64_t t = 0; t < n; t++) {
      SYSENV_ASSERT(sys, sossm_hastag(mats, b.midx[t], 'E'));
      // Adds up the nonzeros of the terms without merging positions they share. An entry combining
      // matrices with 3 and 4 nonzeros counts 7, which goes into nmax for the scratch triplets and
      // into ntot for the storage of M.
      size += sossm_getnnz(mats, b.midx[t]);
    }
    if (size > nmax) nmax = size;
    ntot += size;
  }
  b.k = SYSENV_ALLOC(sys, int32_t, nmax > 0 ? nmax : 1);
  b.l = SYSENV_ALLOC(sys, int32_t, nmax > 0 ? nmax : 1);
  b.val = SYSENV_ALLOC(sys, double, nmax > 0 ? nmax : 1);
  if (!b.k || !b.l || !b.val) goto space;
  if (!(M = mosm_create(sys, task->math, R, p, L, ntot, 0, 0))) goto space;
  mosm_addrows(M, R);
  {
    int64_t q = 0;
    // Each matrix variable gets a column, also one without entries, so that column j of M stays
    // matrix variable j. The single cursor q moves forward only, which relies on the selected
    // entries being grouped by ascending column.
    for (int32_t j = 0; j < p && !r; j++) {
      mosm_begincol(M, lyraxsol_barvardim(task, j));
      for (; q < L && b.cols[q] == j && !r; q++) {
        int32_t row, jj;
        int64_t n, cnt = 0;
        hyposm_getentry(store, b.entnums[q], &row, &jj, &n, b.midx, b.weights);
        // The column listed by the selection and the one stored in the entry itself must agree;
        // otherwise the block would be built with the wrong dimension.
        if (jj != j) sysenv_fatalerror(sys, __FILE__, __LINE__, "%lld j: %d jdummy: %d\n", (long long)q, j, jj);
        r = lyraxbarcnbara_expandsum(task, n, b.midx, b.weights, nmax, &cnt, b.k, b.l, b.val);
        // A sum that expands to no nonzeros is left out, so M may hold fewer than the L entries it
        // was created for.
        if (!r && cnt > 0) mosm_addentry(M, row, cnt, b.k, b.l, b.val, 0);
      }
      mosm_endcol(M);
    }
  }
  b.release(sys);
  if (r) {
    // An error from the expansion leaves a partly filled matrix; it is freed and *out stays null
    // as set on entry.
    mosm_free(&M);
    return r;
  }
  *out = M;
  return 0;
space:
  b.release(sys);
  if (M) mosm_free(&M);
  return lrxres_report_err_space(__FILE__, __LINE__, task);
}

namespace {
// The block matrices of barC (which = 0) and barA (which = 1); NULL stores
// (no matrix variables) give an empty matrix of the right shape.
int32_t buildbar(lyraxtask *task, int32_t which, mosm **out) {
  const hyposm *store = which ? lyraxbarcnbara_getbara(task) : lyraxbarcnbara_getbarc(task);
  *out = nullptr;
  if (store) return lyraxco_buildbarmatrix(task, store, out);
  // barC is a single row because it belongs to the objective, while barA has one row per
  // constraint. The empty matrix keeps these shapes so that callers can multiply with it without a
  // special case.
  const int32_t rows = which ? task->numcon : 1;
  mosm *M = mosm_create(task->sys, task->math, rows, task->numbarvar, 0, 0, 0, 0);
  if (!M) return lrxres_report_err_space(__FILE__, __LINE__, task);
  mosm_addrows(M, rows);
  for (int32_t j = 0; j < task->numbarvar; j++) {
    mosm_begincol(M, lyraxsol_barvardim(task, j));
    mosm_endcol(M);
  }
  *out = M;
  return 0;
}
}  // namespace

// Runs in two stages: the linear part from c and A, then the semidefinite part that adds to rc and
// fills sbar. The linear stage must come first because it clears rc, and the block matrices are
// built afresh on each call that needs them.
int32_t lyraxco_computeresiduals(lyraxtask *task, int32_t w, double *rc, double *ycopy, double *sx, double *sbar,
                                 double sigma) {
  SYSENV_ASSERT(task->sys, lyraxsol_isdefined(task, w));
  const int32_t m = task->numcon, n = task->numvar;
  const mathenv *T = task->math;
  const double *xx = lyraxsol_getxx(task, w), *y = lyraxsol_gety(task, w);
  // Cleared even when there are no variables, since both the loops over A and the barA product add
  // onto rc.
  if (rc) T->dzero(m, rc, 1);
  if (ycopy && y) T->dcopy(m, y, 1, ycopy, 1);
  if (n > 0) {
    // A is read in the task's store: a copy per call costs as much as the
    // products themselves.
    const int64_t *ptrb = nullptr, *ptre = nullptr;
    const int32_t *sub = nullptr;
    const double *val = nullptr;
    int32_t r = lyraxa_reada(task, &ptrb, &ptre, &sub, &val);
    if (r) return r;
    const double *c = lyraxdat_getc(task);
    if (sx) {
      // The start value from which the columns of A are subtracted. With sigma = -1, c[j] = 2 and
      // one entry 3 in a row where y is 4, sx[j] goes from -2 to -2 - 12 = -14. Without c it
      // starts at zero.
      for (int32_t j = 0; j < n; j++) sx[j] = c ? sigma * c[j] : 0.0;
    }
    // One loop for each of: both products in one pass over A, the dual
    // residuals alone, the activities alone (a node relaxation's quality
    // check runs this after every solve). A column's dual residual is summed
    // in a register in the order of its entries, as the store would have
    // summed it.
    if (ptrb && rc && sx && y) {
      for (int32_t j = 0; j < n; j++) {
        const double xj = xx[j];
        double s = sx[j];
        for (int64_t p = ptrb[j]; p < ptre[j]; p++) {
          const int32_t i = sub[p];
          rc[i] += xj * val[p];
          s -= val[p] * y[i];
        }
        sx[j] = s;
      }
    } else if (ptrb && sx && y) {
      for (int32_t j = 0; j < n; j++) {
        double s = sx[j];
        for (int64_t p = ptrb[j]; p < ptre[j]; p++) s -= val[p] * y[sub[p]];
        sx[j] = s;
      }
    } else if (ptrb && rc) {
      // Also taken when sx is wanted but y is null: sx then keeps sigma c, as if y were zero.
      for (int32_t j = 0; j < n; j++) {
        const double xj = xx[j];
        for (int64_t p = ptrb[j]; p < ptre[j]; p++) rc[sub[p]] += xj * val[p];
      }
    }
  }
  // Semidefinite terms: rc += barA(barX), S_bar = sigma barC - barA*(y). Only
  // the interior solution has barX; the others read as X = 0.
  if (task->numbarvar > 0 && (rc || sbar)) {
    // Done before barx is fetched below, so the pointer is read only after the storage has its
    // size for the current matrix variables.
    if (w == LRX_SOL_ITR && !lyraxsol_resizebarx(task, lyraxsol_numbarentries(task)))
      return lrxres_report_err_space(__FILE__, __LINE__, task);
    mosm *C = nullptr, *A = nullptr;
    int32_t r = buildbar(task, 0, &C);
    if (!r) r = buildbar(task, 1, &A);
    if (!r) {
      const double *barx = lyraxsol_getbarx(task, w);
      if (rc && barx) mosm_mult(A, rc, barx, 1.0, 1.0);
      if (sbar) {
        const double one[1] = {sigma};
        // barC has one row, so its multiplier is the one-element vector holding sigma. The factor
        // 0.0 discards the old content of sbar; the next call uses 1.0 to keep this result and
        // -1.0 to subtract the barA terms. The two calls cannot be swapped.
        mosm_multtrans(C, sbar, one, 0.0, 1.0);
        if (y) mosm_multtrans(A, sbar, y, 1.0, -1.0);
      }
    }
    mosm_free(&C);
    mosm_free(&A);
    return r;
  }
  return 0;
}

int32_t lyraxco_getprimalobj(lyraxtask *task, int32_t w, double *value) {
  const int32_t n = task->numvar;
  const double *c = lyraxdat_getc(task), *xx = lyraxsol_getxx(task, w);
  // The fixed term is scaled by the solution's bound weight, while c'x is added unscaled.
  double v = lyraxsol_boundweight(task, w) * lyraxdat_getcfix(task);
  if (c && n > 0) v += task->math->ddot(n, c, 1, xx, 1);
  *value = v;
  if (task->numbarvar > 0 && w == LRX_SOL_ITR) {
    if (!lyraxsol_resizebarx(task, lyraxsol_numbarentries(task)))
      return lrxres_report_err_space(__FILE__, __LINE__, task);
    const double *barx = lyraxsol_getbarx(task, w);
    mosm *C = nullptr;
    int32_t r = buildbar(task, 0, &C);
    if (r) return r;
    // barC has one row, so value serves as a result vector of length one. It must already hold the
    // linear part, because the product is added to it.
    if (barx) mosm_mult(C, value, barx, 1.0, 1.0);
    mosm_free(&C);
  }
  return 0;
}

// Sums lower bound times lower dual minus upper bound times upper dual. A ranged constraint with
// bounds 1 and 5 and duals 2 and 0.5 gives 2 - 2.5 = -0.5. A bound is used only if its key has
// that side, so placeholder values on absent sides do not enter. Matrix variables add no term.
int32_t lyraxco_getdualobj(lyraxtask *task, int32_t w, double *value) {
  double v = lyraxsol_boundweight(task, w) * lyraxdat_getcfix(task);
  const int32_t *bkc = lyraxdat_getbkc(task), *bkx = lyraxdat_getbkx(task);
  const double *blc = lyraxdat_getblc(task), *buc = lyraxdat_getbuc(task);
  const double *blx = lyraxdat_getblx(task), *bux = lyraxdat_getbux(task);
  const double *slc = lyraxsol_getslc(task, w), *suc = lyraxsol_getsuc(task, w);
  const double *slx = lyraxsol_getslx(task, w), *sux = lyraxsol_getsux(task, w);
  for (int32_t i = 0; i < task->numcon; i++) {
    if (haslower(bkc[i])) v += blc[i] * slc[i];
    if (hasupper(bkc[i])) v -= buc[i] * suc[i];
  }
  for (int32_t j = 0; j < task->numvar; j++) {
    if (haslower(bkx[j])) v += blx[j] * slx[j];
    if (hasupper(bkx[j])) v -= bux[j] * sux[j];
  }
  *value = v;
  return 0;
}

namespace {
// Shared by the primal and dual versions; dual selects bars instead of barx. For any solution but
// the interior one it succeeds without touching viol, so the caller must not expect zeros there.
int32_t barviol(lyraxtask *task, int32_t w, int32_t num, const int32_t *sub, double *viol, int32_t dual) {
  if (w != LRX_SOL_ITR) return 0;
  if (!lyraxsol_resizebarx(task, lyraxsol_numbarentries(task))) return lrxres_report_err_space(__FILE__, __LINE__, task);
  const int32_t p = task->numbarvar;
  if (num <= 0) return 0;
  int32_t *dims = SYSENV_ALLOC(task->sys, int32_t, p > 0 ? p : 1);
  if (!dims) return lrxres_report_err_space(__FILE__, __LINE__, task);
  // Dimensions are collected for all p matrix variables, not just the num requested, because sub
  // can name any of them and the blocks lie packed one after another.
  for (int32_t j = 0; j < p; j++) dims[j] = lyraxsol_barvardim(task, j);
  // The dual matrices of a maximization carry the opposite sign, so they are multiplied by -1
  // before being measured against the cone. The primal ones need no such change.
  const double scale = dual && lyraxdat_getobjsense(task) == LRX_OBJECTIVE_SENSE_MAXIMIZE ? -1.0 : 1.0;
  const double *packed = dual ? lyraxsol_getbars(task, w) : lyraxsol_getbarx(task, w);
  int32_t st = optconic_barvarviolation(task->sys, task->buf, task->math, dims, packed, num, scale, sub, viol);
  SYSENV_FREE(task->sys, dims);
  // Status 1 is the driver's out-of-memory code and is reported on the task; other nonzero codes
  // are translated to response codes.
  if (st == 1) return lrxres_report_err_space(__FILE__, __LINE__, task);
  if (st != 0) return lyraxdef_internaltores(__FILE__, __LINE__, task, st);
  return 0;
}
}  // namespace

int32_t lyraxco_getpviolbarvar(lyraxtask *task, int32_t w, int32_t num, const int32_t *sub, double *viol) {
  return barviol(task, w, num, sub, viol, 0);
}

int32_t lyraxco_getdviolbarvar(lyraxtask *task, int32_t w, int32_t num, const int32_t *sub, double *viol) {
  return barviol(task, w, num, sub, viol, 1);
}

// v must have room for the packed entries of all matrix variables. If the solution has no barx, v
// is left as it is.
int32_t lyraxco_addbarx(lyraxtask *task, int32_t w, double *v, double a) {
  const int64_t n = lyraxsol_numbarentries(task);
  const double *barx = lyraxsol_getbarx(task, w);
  if (n > 0 && barx) task->math->daxpy64(n, barx, 1, v, 1, a);
  return 0;
}

int32_t lyraxco_barcadjoint(lyraxtask *task, double *v, double a) {
  if (task->numbarvar <= 0) return 0;
  mosm *C = nullptr;
  int32_t r = buildbar(task, 0, &C);
  if (r) return r;
  const double one[1] = {1.0};
  // The factor 1.0 keeps what v already holds, in contrast to the 0.0 used for the dual residual.
  mosm_multtrans(C, v, one, 1.0, a);
  mosm_free(&C);
  return 0;
}

namespace {

// Negates n entries of v (NULL or n < 1: nothing).
void negate(int64_t n, double *v) {
  if (!v) return;
  for (int64_t i = 0; i < n; i++) v[i] = -v[i];
}

// The arrays the front end makes for one call.
struct coarrays {
  lyraxtask *task;
  int32_t *types = nullptr;
  double *pars = nullptr;
  int64_t *ptrb = nullptr, *ptre = nullptr;
  int32_t *sub = nullptr;
  double *val = nullptr;
  mosm *barc = nullptr, *bara = nullptr;
  // Runs at each return of lyraxco_optimize after arr is created, so the error exits there need no
  // cleanup of their own. The members start null, and most are tested because an early exit may
  // precede their allocation.
  ~coarrays() {
    if (barc) mosm_free(&barc);
    if (bara) mosm_free(&bara);
    lyraxa_freeacopy(task, __FILE__, __LINE__, &ptrb, &ptre, &sub, &val);
    if (types) sysenv_free(task->sys, __FILE__, __LINE__, types);
    if (pars) task->math->freedbl(task->math, __FILE__, __LINE__, &pars);
  }
};

bool fixedatzero(const lyraxtask *t, int32_t j) {
  const int32_t bk = t->dat.bkx[j];
  // Only keys with an upper bound qualify, and the bound counts as zero within 1e-12. An upper
  // bound of 0 or a fixing at 1e-13 matches; a variable with just a lower bound of 0 does not.
  return (bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA) && std::fabs(t->dat.bux[j]) <= 1e-12;
}

}  // namespace

// Everything that can fail with an early return comes before the signs of the objective are
// changed. From that point to the end there is a single path, so the task's own c and cfix are
// restored whatever the driver returns.
int32_t lyraxco_optimize(lyraxtask *t) {
  double start = 0.0;
  sysenv_walltime(t->sys, &start);
  const int32_t K = t->numcone, m = t->numcon, n = t->numvar, p = t->numbarvar;
  const int32_t opt = lyraxparam_getipar(t, LRX_IPAR_OPTIMIZER);
  if (opt != LRX_OPTIMIZER_CONIC && opt != LRX_OPTIMIZER_FREE)
    return lrxres_report_err_inv_optimizer(__FILE__, __LINE__, t, opt);
  // Quadratic terms are not handled on this road. Together with conic data they give the
  // mixed-problem error, otherwise the optimizer choice is reported as invalid.
  if (lyraxdat_getnumqobjnz(t) != 0 || lyraxdat_hasqcon(t)) {
    if (lyraxdat_hasconicdata(t)) return lrxres_report_err_mixed_conic_and_nl(__FILE__, __LINE__, t);
    return lrxres_report_err_inv_optimizer(__FILE__, __LINE__, t, 0);
  }
  if (lyraxparam_getipar(t, LRX_IPAR_REMOVE_UNUSED_SOLUTIONS) != 0) {
    lyraxsol_freesolution(t, LRX_SOL_BAS);
    lyraxsol_freesolution(t, LRX_SOL_ITG);
  }
  int32_t counts[7] = {0, 0, 0, 0, 0, 0, 0};
  lyraxdat_countconetypes(t, counts);
  int32_t r = 0;
  // A nonzero code from the warning call ends the optimization, and zero lets it go on; the cone
  // warnings below follow the same rule.
  if (lyraxparam_getipar(t, LRX_IPAR_INTPNT_SOLVE_FORM) == LRX_SOLVE_DUAL && (p > 0 || counts[LRX_CT_ZERO] > 0))
    r = lrxres_report_wrn_no_dualizer(__FILE__, __LINE__, t);
  if (r) return r;

  // Threads.
  const int32_t mt = lyraxparam_getipar(t, LRX_IPAR_INTPNT_MULTI_THREAD);
  int32_t numthreads = mt != 0 ? lyraxparam_getipar(t, LRX_IPAR_NUM_THREADS) : 1;
  // numthreads is passed by address, so the count recorded and tested below is the one left by
  // this call, not necessarily the parameter.
  r = lyraxsys_setupthreads(t->env, t, &numthreads, 1, 0);
  if (r) return r;
  lyraxinfo_putiinf(t, LRX_IINF_INTPNT_NUM_THREADS, numthreads);
  const int32_t multithread = mt != 0 && numthreads > 1 ? 1 : 0;

  coarrays arr{t};
  // Cone types, parameters and the root warnings.
  if (K > 0) {
    arr.types = SYSENV_ALLOC(t->sys, int32_t, K);
    arr.pars = t->math->callocdbl(t->math, __FILE__, __LINE__, K);
    if (!arr.types || !arr.pars) return lrxres_report_err_space(__FILE__, __LINE__, t);
    int32_t fixed[4] = {0, 0, 0, 0};
    for (int32_t k = 0; k < K; k++) {
      const int32_t ct = t->dat.conetype[k];
      // The seven types 0 to 6 match the size of counts above; anything else means corrupted task
      // data and stops the program.
      if (ct < 0 || ct > 6) sysenv_fatalerror(t->sys, __FILE__, __LINE__, "ct=%d\n", ct);
      arr.types[k] = ct;
      arr.pars[k] = ct == LRX_CT_PPOW || ct == LRX_CT_DPOW ? t->dat.conepar[k] : 0.0;
      const int32_t *mem = t->dat.conepool + t->dat.conestart[k];
      const int32_t d = t->dat.coneend[k] - t->dat.conestart[k];
      // The size tests come first so that a cone with no or one member is not read past its end.
      const bool first = d > 0 && fixedatzero(t, mem[0]), second = d > 1 && fixedatzero(t, mem[1]);
      // A quadratic cone has one root, its first member; the other kinds look at the first two. A
      // cone with both of them at zero is still counted once.
      if (ct == LRX_CT_QUAD && first) fixed[0]++;
      if (ct == LRX_CT_RQUAD && (first || second)) fixed[1]++;
      if ((ct == LRX_CT_PEXP || ct == LRX_CT_DEXP) && (first || second)) fixed[2]++;
      if ((ct == LRX_CT_PPOW || ct == LRX_CT_DPOW) && (first || second)) fixed[3]++;
    }
    // Each warning is issued only while r is zero, so the first nonzero code is the one returned.
    if (fixed[0] > 0 && r == 0) r = lrxres_report_wrn_quad_cones_with_root_fixed_at_zero(__FILE__, __LINE__, t, fixed[0]);
    if (fixed[1] > 0 && r == 0) r = lrxres_report_wrn_rquad_cones_with_root_fixed_at_zero(__FILE__, __LINE__, t, fixed[1]);
    if (fixed[2] > 0 && r == 0)
      r = lrxres_report_wrn_exp_cones_with_variables_fixed_at_zero(__FILE__, __LINE__, t, fixed[2]);
    if (fixed[3] > 0 && r == 0) r = lrxres_report_wrn_pow_cones_with_root_fixed_at_zero(__FILE__, __LINE__, t, fixed[3]);
    if (r) return r;
  }
  // The column copy of A and the semidefinite block matrices.
  int64_t capacity = 0, surplus = 0;
  // The driver gets its own copy of A together with its capacity, rather than the task's store;
  // arr owns the copy and frees it.
  r = lyraxa_copya(t, t->maxnumvar + t->maxnumcon, t->maxnumcon, &capacity, &surplus, &arr.ptrb, &arr.ptre, &arr.sub,
                   &arr.val);
  if (r) return r;
  if (p > 0) {
    r = lyraxco_buildbarmatrix(t, lyraxbarcnbara_getbarc(t), &arr.barc);
    if (r == 0) r = lyraxco_buildbarmatrix(t, lyraxbarcnbara_getbara(t), &arr.bara);
    if (r) return r;
  }
  // The interior solution and its statuses as the driver's internal codes.
  r = lyraxsol_allocsolution(t, LRX_SOL_ITR);
  if (r) return r;
  if (p > 0 && !lyraxsol_resizebarx(t, lyraxsol_numbarentries(t))) return lrxres_report_err_space(__FILE__, __LINE__, t);
  int32_t prosta = lyraxsys_prostatointernal(lyraxsol_getprosta(t, LRX_SOL_ITR));
  int32_t solsta = lyraxsys_solstatointernal(t, lyraxsol_getsolsta(t, LRX_SOL_ITR));
  int32_t *skc = lyraxsol_getskc(t, LRX_SOL_ITR), *skx = lyraxsol_getskx(t, LRX_SOL_ITR);
  int32_t *skn = lyraxsol_getskn(t, LRX_SOL_ITR);
  double *xc = lyraxsol_getxc(t, LRX_SOL_ITR), *xx = lyraxsol_getxx(t, LRX_SOL_ITR);
  double *y = lyraxsol_gety(t, LRX_SOL_ITR), *slc = lyraxsol_getslc(t, LRX_SOL_ITR);
  double *suc = lyraxsol_getsuc(t, LRX_SOL_ITR), *slx = lyraxsol_getslx(t, LRX_SOL_ITR);
  double *sux = lyraxsol_getsux(t, LRX_SOL_ITR), *snx = lyraxsol_getsnx(t, LRX_SOL_ITR);
  double *barx = lyraxsol_getbarx(t, LRX_SOL_ITR), *bars = lyraxsol_getbars(t, LRX_SOL_ITR);
  const int64_t P = p > 0 ? lyraxsol_numbarentries(t) : 0;

  conicparam par;
  optconic_setdefaults(&par);
  lyraxcoutil_fillconicparam(t, &par, multithread);
  // The hot start is not evaluated yet; the flags are kept for the driver.
  const int32_t hot = lyraxparam_getipar(t, LRX_IPAR_INTPNT_HOTSTART);
  par.hotstartprimal = hot == LRX_INTPNT_HOTSTART_PRIMAL || hot == LRX_INTPNT_HOTSTART_PRIMAL_DUAL;
  par.hotstartdual = hot == LRX_INTPNT_HOTSTART_DUAL || hot == LRX_INTPNT_HOTSTART_PRIMAL_DUAL;

  // A maximization is solved as the minimization of the negated objective.
  const bool maximize = t->objsense == LRX_OBJECTIVE_SENSE_MAXIMIZE;
  bool negated = false;
  // Flips exactly the dual arrays; xc, xx and barx do not depend on the sense of the objective.
  // Applying it twice restores the original values.
  auto negateduals = [&]() {
    negate(m, y);
    negate(m, slc);
    negate(m, suc);
    negate(n, slx);
    negate(n, sux);
    negate(n, snx);
    negate(P, bars);
  };
  if (maximize) {
    // Maximizing 3x + 5 becomes minimizing -3x - 5, so x = 2 has value -11 instead of 11. c and
    // cfix belong to the task and are negated back after the solve, whereas the barC matrix is a
    // private copy and is not.
    t->cfix = -t->cfix;
    negate(n, t->dat.c);
    if (arr.barc) mosm_scale(arr.barc, -1.0);
    if (hot != 0) {
      // The stored duals follow the user's maximization, so they are converted to the minimization
      // before the driver sees them. This happens for any nonzero hot start setting.
      negateduals();
      negated = true;
    }
  }
  conicstat stat{};
  lyraxcoutil_progressrec rec{t, 0, &start};
  const int32_t status = optconic_optimize(
      t->sys, t->buf, t->bufzero, t->math, t->pool, t->taskname ? t->taskname : "", t->cfix, &par, m, n, p, K,
      t->dat.c, arr.barc, arr.ptrb, arr.ptre, arr.sub, arr.val, 0, capacity, arr.bara, t->dat.bkc, t->dat.blc,
      t->dat.buc, t->dat.bkx, t->dat.blx, t->dat.bux, K > 0 ? t->dat.conestart : nullptr,
      K > 0 ? t->dat.coneend : nullptr, arr.types, arr.pars, K > 0 ? t->dat.conepool : nullptr, t->dat.barvardim, 0,
      &prosta, &solsta, skc, skx, skn, xc, xx, barx, y, slc, suc, slx, sux, snx, bars, &stat, &rec,
      lyraxcoutil_progress);
  // A failure does not return here, because the statuses and the signs below must still be written
  // back.
  r = lyraxdef_internaltores(__FILE__, __LINE__, t, status);
  if (r == LRX_RES_ERR_SPACE) lrxres_report_err_space(__FILE__, __LINE__, t);
  lyraxsol_setprosta(t, LRX_SOL_ITR, lyraxsys_internaltoprosta(prosta));
  lyraxsol_setsolsta(t, LRX_SOL_ITR, lyraxsys_internaltosolsta(solsta));
  if (maximize) {
    t->cfix = -t->cfix;
    negate(n, t->dat.c);
    // Only arrays the driver wrote (or the hot start negated) change sign; a
    // certificate of primal infeasibility does not depend on the objective.
    const bool written = stat.solwritten != 0;
    // If the driver wrote a solution, its duals are in minimization terms and are flipped, except
    // for the infeasibility certificate. If it wrote nothing, the flip only undoes the hot start:
    // y = 2 became -2 and returns to 2. With neither, the arrays are untouched.
    if ((written && solsta != 5) || (negated && !written)) negateduals();
  }
  return r;
}
