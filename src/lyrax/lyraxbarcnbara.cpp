// Semidefinite coefficients barC and barA: puts as weighted sums, as rows and
// as block triplets, the entry and sparsity getters, the expansion into block
// triplets, and the operations that keep both stores in step with the task.
#include "lyrax/lyraxbarcnbara.h"

#include <cstdio>
#include <cstring>

#include "cpub/hyposm.h"
#include "cpub/sossm.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxbuf.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxsys.h"
#include "math/mathext.h"
#include "math/symmat.h"
#include "misc/sort.h"

// --- store operations ---------------------------------------------------------

int32_t lyraxbarcnbara_storestatus(lyraxtask *task, const char *file, int32_t line, int32_t status) {
  // The store's status codes become response codes here, so callers can return the result as it
  // is. A lack of space is reported with the caller's file and line; any status other than these
  // two stops the task and gives the internal error.
  if (status == HYPOSM_OK) return 0;
  if (status == HYPOSM_ERR_SPACE) return lrxres_report_err_space(file, line, task);
  stoptask(task, file, line, "hr: %d", status);
  return LRX_RES_ERR_INTERNAL;
}

hyposm *lyraxbarcnbara_getbarc(const lyraxtask *task) { return task->dat.barc; }
hyposm *lyraxbarcnbara_getbara(const lyraxtask *task) { return task->dat.bara; }

// The task owns its stores, so the old one is deleted before the new one takes its place. When the
// store passed in is the one already held, the delete is skipped, because it would destroy the
// object that is about to be kept.
void lyraxbarcnbara_setbarc(lyraxtask *task, hyposm *store) {
  if (task->dat.barc != store) hyposm_delete(&task->dat.barc);
  task->dat.barc = store;
}

// Takes ownership in the same way as the barC setter: once installed, the store belongs to the
// task and the caller must not delete it.
void lyraxbarcnbara_setbara(lyraxtask *task, hyposm *store) {
  if (task->dat.bara != store) hyposm_delete(&task->dat.bara);
  task->dat.bara = store;
}

// The first call creates both stores; later calls only change their dimension room. The count must
// be positive and must not fall below the matrix variables the task already has, since their
// dimensions have to keep their place.
int32_t lyraxbarcnbara_putmaxnumbarvar(lyraxtask *task, int32_t count) {
  LYRAXSYS_ASSERT(task, count > 0 && count >= task->numbarvar);
  lyraxdatrec &d = task->dat;
  if (!d.barc || !d.bara) {
    // barC gets room for a single row, the objective, and barA for maxnumcon rows. Both are built
    // before either is installed, so a failed allocation deletes what was made and leaves the
    // task's stores as they were.
    hyposm *c = hyposm_create(task->sys, d.symmat, 1, count, 0);
    hyposm *a = c ? hyposm_create(task->sys, d.symmat, task->maxnumcon, count, 0) : nullptr;
    if (!c || !a) {
      hyposm_delete(&c);
      hyposm_delete(&a);
      return lrxres_report_err_space(__FILE__, __LINE__, task);
    }
    // Creation only reserves room for rows. barC now gets its row 0, and barA one row for each
    // constraint the task already has, so constraints appended before the stores existed have
    // their rows too.
    hyposm_addrows(c, 1);
    hyposm_addrows(a, task->numcon);
    lyraxbarcnbara_setbarc(task, c);
    lyraxbarcnbara_setbara(task, a);
    return 0;
  }
  // Both arrays are allocated before either store is touched. If one allocation fails, the other
  // array is freed and the two stores still agree on their room.
  int32_t *dc = SYSENV_CALLOC(task->sys, int32_t, count);
  int32_t *da = SYSENV_CALLOC(task->sys, int32_t, count);
  if (!dc || !da) {
    if (dc) SYSENV_FREE(task->sys, dc);
    if (da) SYSENV_FREE(task->sys, da);
    return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  // The arrays are handed over to the stores, which is why nothing here frees them after these
  // calls.
  hyposm_setmaxdims(d.barc, count, dc);
  hyposm_setmaxdims(d.bara, count, da);
  return 0;
}

void lyraxbarcnbara_free(lyraxtask *task) {
  hyposm_delete(&task->dat.barc);
  hyposm_delete(&task->dat.bara);
}

// Only barA has a row per constraint. barC keeps its single row whatever happens to the
// constraints, so this and the other constraint operations leave it alone.
void lyraxbarcnbara_putmaxnumcon(lyraxtask *task, int32_t count) {
  if (task->dat.bara) hyposm_setmaxrows(task->dat.bara, count);
}

// Without a barA store there is nothing to extend: when the store is created later, it starts with
// numcon rows.
void lyraxbarcnbara_appendcons(lyraxtask *task, int32_t count) {
  if (task->dat.bara && count > 0) hyposm_addrows(task->dat.bara, count);
}

// Both stores get the same dimensions in the same order, so that an index j means the same matrix
// variable in each. The stores must exist by now, which means that room for matrix variables has
// to be set before the first one is appended.
void lyraxbarcnbara_appendbarvars(lyraxtask *task, int32_t count, const int32_t *dims) {
  if (count <= 0) return;
  LYRAXSYS_ASSERT(task, task->dat.barc && task->dat.bara);
  hyposm_appenddims(task->dat.barc, count, dims);
  hyposm_appenddims(task->dat.bara, count, dims);
}

void lyraxbarcnbara_renumbercons(lyraxtask *task, const int32_t *map) {
  if (task->dat.bara) hyposm_renumberrows(task->dat.bara, map);
}

void lyraxbarcnbara_droplastcons(lyraxtask *task, int32_t count) {
  if (task->dat.bara && count > 0) hyposm_droplastrows(task->dat.bara, count);
}

// The same map goes to both stores; if only one were renumbered, an index j would name different
// variables in barC and barA.
void lyraxbarcnbara_renumberbarvars(lyraxtask *task, const int32_t *map) {
  if (task->dat.barc) hyposm_renumberdims(task->dat.barc, map);
  if (task->dat.bara) hyposm_renumberdims(task->dat.bara, map);
}

void lyraxbarcnbara_droplastbarvars(lyraxtask *task, int32_t count) {
  if (count <= 0) return;
  if (task->dat.barc) hyposm_droplastdims(task->dat.barc, count);
  if (task->dat.bara) hyposm_droplastdims(task->dat.bara, count);
}

namespace {

// A copy of src whose row room and dimension room are the task's own.
int32_t clonestore(lyraxtask *task, const hyposm *src, int32_t maxrows, hyposm **out) {
  *out = nullptr;
  // The task must already have room for everything in the source store, because the clone is then
  // given the task's limits, and these must not cut off used rows or dimensions.
  LYRAXSYS_ASSERT(task, task->maxnumbarvar >= hyposm_getnumdims(src) && maxrows >= hyposm_getnumrows(src));
  // The dimension array comes first, so that the clone is the last step that can fail and a
  // failure has only this array to free. The clone is made with the task's own symmat, not with
  // the source's.
  int32_t *dims = SYSENV_CALLOC(task->sys, int32_t, task->maxnumbarvar);
  hyposm *s = dims ? hyposm_clone(task->sys, task->dat.symmat, src) : nullptr;
  if (!s) {
    if (dims) SYSENV_FREE(task->sys, dims);
    return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  // From here the clone holds the dimension array, so it is not freed in this function.
  hyposm_setmaxdims(s, task->maxnumbarvar, dims);
  hyposm_setmaxrows(s, maxrows);
  *out = s;
  return 0;
}

}  // namespace

// A source without matrix variables or without a barC store gives 0 and leaves the task's own
// store untouched. The matrix variables must have been copied before, since the counts have to
// agree; the old store is replaced only after the clone has succeeded.
int32_t lyraxbarcnbara_clonebarc(lyraxtask *task, const lyraxtask *source) {
  if (source->numbarvar <= 0 || !source->dat.barc) return 0;
  LYRAXSYS_ASSERT(task, task->numbarvar == source->numbarvar);
  hyposm *s;
  int32_t r = clonestore(task, source->dat.barc, 1, &s);
  if (!r) lyraxbarcnbara_setbarc(task, s);
  return r;
}

// Works like the barC clone, but the constraints must have been copied as well, because barA has a
// row for each of them. Its row room is the task's maxnumcon, which may differ from the source's.
int32_t lyraxbarcnbara_clonebara(lyraxtask *task, const lyraxtask *source) {
  if (source->numbarvar <= 0 || !source->dat.bara) return 0;
  LYRAXSYS_ASSERT(task, task->numbarvar == source->numbarvar && task->numcon == source->numcon);
  hyposm *s;
  int32_t r = clonestore(task, source->dat.bara, task->maxnumcon, &s);
  if (!r) lyraxbarcnbara_setbara(task, s);
  return r;
}

int64_t lyraxbarcnbara_getbarcmaxnz(const lyraxtask *task) {
  return task->dat.barc ? hyposm_getmaxnz(task->dat.barc) : 0;
}

int64_t lyraxbarcnbara_getbaramaxnz(const lyraxtask *task) {
  return task->dat.bara ? hyposm_getmaxnz(task->dat.bara) : 0;
}

const int32_t *lyraxbarcnbara_getbarvardims(const lyraxtask *task) { return task->dat.barvardim; }

// The index m is not checked here; the caller must pass the number of a stored matrix.
int32_t lyraxbarcnbara_getsymmatdim(const lyraxtask *task, int64_t m) {
  return sossm_getdim(lyraxdat_getsymmatstore(task), m);
}

int64_t lyraxbarcnbara_getnumsymmat(const lyraxtask *task) { return lyraxdat_getnumsymmat(task); }

// --- newest entries and expansion -----------------------------------------------

namespace {

// The newest entry of every (i, j) of a store, ordered by j, then i.
struct newest {
  int64_t count = 0;
  int32_t *rows = nullptr;
  int32_t *js = nullptr;
  int64_t *idx = nullptr;
};

void freenewest(lyraxtask *task, newest *n) {
  if (n->rows) SYSENV_FREE(task->sys, n->rows);
  if (n->js) SYSENV_FREE(task->sys, n->js);
  if (n->idx) SYSENV_FREE(task->sys, n->idx);
  n->count = 0;
}

// Lets the store pick the newest entries into three parallel arrays: row, variable and entry
// number. An empty store gives count 0 with no arrays allocated. After success the caller releases
// the arrays with freenewest.
int32_t findnewest(lyraxtask *task, const hyposm *s, newest *out) {
  const int64_t n = hyposm_getnumentries(s);
  out->count = 0;
  if (n == 0) return 0;
  // The scratch follows the larger of the two key ranges, because entries are ordered by row and
  // by variable. With 4 entries, 10 rows and 3 variables it is 5 * 4 + 2 * 10 = 40 integers.
  int64_t range = hyposm_getnumrows(s) > hyposm_getnumdims(s) ? hyposm_getnumrows(s) : hyposm_getnumdims(s);
  int64_t poolsize = 5 * n + 2 * range;
  int32_t *pool = SYSENV_ALLOC(task->sys, int32_t, poolsize);
  // n counts all entries, also those replaced by a later put to the same (i, j), so it is an upper
  // bound for the newest ones and the arrays cannot be too short.
  out->rows = SYSENV_ALLOC(task->sys, int32_t, n);
  out->js = SYSENV_ALLOC(task->sys, int32_t, n);
  out->idx = SYSENV_ALLOC(task->sys, int64_t, n);
  int32_t r = 0;
  if (!pool || !out->rows || !out->js || !out->idx) {
    freenewest(task, out);
    r = lrxres_report_err_space(__FILE__, __LINE__, task);
  } else {
    hyposm_latestentries(s, &out->count, out->rows, out->js, out->idx, 0, poolsize, pool);
  }
  if (pool) SYSENV_FREE(task->sys, pool);
  return r;
}

// Total number of triplets of the n matrices.
int64_t totaltriplets(const lyraxtask *task, int64_t n, const int64_t *midx) {
  const sossm *mats = lyraxdat_getsymmatstore(task);
  int64_t total = 0;
  for (int64_t t = 0; t < n; t++) total += sossm_getnnz(mats, midx[t]);
  return total;
}

// Expands into the task's scratch and, when room allows, copies into the
// non-null outputs. Returns 0, 1051 (reported), or -1 when the expansion has
// more triplets than room (not reported; *count then holds their number).
int32_t expand(lyraxtask *task, int64_t n, const int64_t *midx, const double *weights, int64_t room, int64_t *count,
               int32_t *kout, int32_t *lout, double *vout) {
  *count = 0;
  if (n <= 0) return 0;
  const sossm *mats = lyraxdat_getsymmatstore(task);
  // The sum of the matrices' own counts is the most the expansion can need, since merging only
  // makes it shorter. This sizes the scratch, while the test against room waits for the merged
  // count.
  const int64_t total = totaltriplets(task, n, midx);
  if (total == 0) return 0;
  int32_t st = 0;
  auto *k = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, total, sizeof(int32_t), &st));
  auto *l = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, total, sizeof(int32_t), &st));
  auto *v = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, total, sizeof(double), &st));
  int32_t r = st;
  int64_t got = 0;
  if (!r) {
    // The triplets of the matrices are laid one after another, each scaled by the weight of its
    // matrix. With weights 2 and -1, a value 3 in the first matrix becomes 6 and a value 4 in the
    // second becomes -4.
    for (int64_t t = 0; t < n; t++) {
      int64_t nz = 0;
      sossm_gettriplets(mats, midx[t], &nz, k + got, l + got, v + got);
      for (int64_t p = got; p < got + nz; p++) v[p] *= weights[t];
      got += nz;
    }
    // Two or more matrices can hold the same (k, l), so their triplets are sorted and merged, and
    // got may shrink. A single matrix skips this step and its triplets keep the order in which the
    // matrix store gives them.
    if (n >= 2 && !symmat_sortlexmerge(task->sys, task->buf, task->math, 0, got, k, l, v, &got))
      r = lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  if (!r) {
    *count = got;
    // Nothing is copied unless the whole expansion fits, so the outputs never hold part of a sum.
    // The count is set in both cases.
    if (got > room) {
      r = -1;
    } else if (got > 0) {
      if (kout) memcpy(kout, k, (size_t)got * sizeof(int32_t));
      if (lout) memcpy(lout, l, (size_t)got * sizeof(int32_t));
      if (vout) memcpy(vout, v, (size_t)got * sizeof(double));
    }
  }
  // The scratch is released on each path, including a failed allocation, where some of the
  // pointers may be null.
  if (k) lyraxbuf_free(__FILE__, __LINE__, task, (void **)&k);
  if (l) lyraxbuf_free(__FILE__, __LINE__, task, (void **)&l);
  if (v) lyraxbuf_free(__FILE__, __LINE__, task, (void **)&v);
  return r;
}

// Reads one entry's terms into scratch owned by the caller (freed with SYSENV_FREE).
int32_t readentry(lyraxtask *task, const hyposm *s, int64_t e, int64_t *n, int64_t **midx, double **w) {
  *midx = nullptr;
  *w = nullptr;
  // The head gives the number of terms, which sizes the arrays for the full read below. An entry
  // without terms is valid and stands for a zero coefficient; it returns 0 with both pointers
  // null.
  hyposm_getentryhead(s, e, nullptr, nullptr, n);
  if (*n == 0) return 0;
  *midx = SYSENV_ALLOC(task->sys, int64_t, *n);
  *w = SYSENV_ALLOC(task->sys, double, *n);
  if (!*midx || !*w) {
    if (*midx) SYSENV_FREE(task->sys, *midx);
    if (*w) SYSENV_FREE(task->sys, *w);
    *midx = nullptr;
    *w = nullptr;
    return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  hyposm_getentry(s, e, nullptr, nullptr, nullptr, *midx, *w);
  return 0;
}

// Walks the newest entries in order of j, then i, and writes each expansion straight behind the
// previous one in the caller's arrays. Any output pointer may be null. After a failure num still
// holds the triplets of the entries completed before it.
int32_t gettriplets(lyraxtask *task, const hyposm *s, int64_t maxnum, int64_t *num, int32_t *subi, int32_t *subj,
                    int32_t *subk, int32_t *subl, double *val) {
  *num = 0;
  if (task->numbarvar == 0 || !s) return 0;
  newest nw;
  int32_t r = findnewest(task, s, &nw);
  for (int64_t t = 0; t < nw.count && !r; t++) {
    int64_t n, *midx;
    double *w;
    r = readentry(task, s, nw.idx[t], &n, &midx, &w);
    if (r) break;
    int64_t at = *num, got = 0;
    // Only the room that is left is offered. With maxnum 5 and entries of 3 and 4 triplets, the
    // first fills positions 0 to 2, the second finds room for 2, and the call fails with num at 3.
    r = expand(task, n, midx, w, maxnum - at, &got, subk ? subk + at : nullptr, subl ? subl + at : nullptr,
               val ? val + at : nullptr);
    if (midx) SYSENV_FREE(task->sys, midx);
    if (w) SYSENV_FREE(task->sys, w);
    // The message names the caller's whole maxnum, not the remainder that the failing entry was
    // offered.
    if (r == -1) r = lrxres_report_err_arg_is_too_small(__FILE__, __LINE__, task, maxnum, "maxnum");
    if (r) break;
    // The expansion yields only k, l and values; the row and the variable are the same for the
    // whole entry and are filled in here.
    for (int64_t p = at; p < at + got; p++) {
      if (subi) subi[p] = nw.rows[t];
      if (subj) subj[p] = nw.js[t];
    }
    *num = at + got;
  }
  freenewest(task, &nw);
  return r;
}

}  // namespace

// The public form of the expansion: the unreported -1 becomes a reported error. The count is 0
// after any failure, so the number of triplets needed is not passed on.
int32_t lyraxbarcnbara_expandsum(lyraxtask *task, int64_t n, const int64_t *midx, const double *weights, int64_t room,
                                 int64_t *count, int32_t *k, int32_t *l, double *val) {
  int64_t got = 0;
  int32_t r = expand(task, n, midx, weights, room, &got, k, l, val);
  if (r == -1) r = lrxres_report_err_arg_is_too_small(__FILE__, __LINE__, task, room, "maxnum");
  if (count) *count = r ? 0 : got;
  return r;
}

int32_t lyraxbarcnbara_getbarctriplets(lyraxtask *task, int64_t maxnum, int64_t *num, int32_t *subj, int32_t *subk,
                                       int32_t *subl, double *val) {
  return gettriplets(task, task->dat.barc, maxnum, num, nullptr, subj, subk, subl, val);
}

int32_t lyraxbarcnbara_getbaratriplets(lyraxtask *task, int64_t maxnum, int64_t *num, int32_t *subi, int32_t *subj,
                                       int32_t *subk, int32_t *subl, double *val) {
  return gettriplets(task, task->dat.bara, maxnum, num, subi, subj, subk, subl, val);
}

// Counts what the triplet getters would write, so the result can serve as their maxnum. The number
// is set only when all entries have been counted; after a failure it is 0.
int32_t lyraxbarcnbara_countblocktriplets(lyraxtask *task, hyposm *store, int64_t *num) {
  *num = 0;
  if (!store || task->numbarvar == 0) return 0;
  newest nw;
  int32_t r = findnewest(task, store, &nw);
  int64_t sum = 0;
  for (int64_t t = 0; t < nw.count && !r; t++) {
    int64_t n, *midx;
    double *w;
    r = readentry(task, store, nw.idx[t], &n, &midx, &w);
    if (r) break;
    int64_t got = 0;
    // A single matrix is never merged, so its stored count is already the answer. For more terms
    // the merged length is known only after expanding; the unlimited room rules out the -1 result,
    // and null outputs avoid the copies.
    if (n == 1)
      got = sossm_getnnz(lyraxdat_getsymmatstore(task), midx[0]);
    else if (n >= 2)
      r = expand(task, n, midx, w, INT64_MAX, &got, nullptr, nullptr, nullptr);
    if (midx) SYSENV_FREE(task->sys, midx);
    if (w) SYSENV_FREE(task->sys, w);
    sum += got;
  }
  freenewest(task, &nw);
  if (!r) *num = sum;
  return r;
}

// --- checks ---------------------------------------------------------------------

namespace {

// A negative term count would be read as a huge record; refuse it.
int32_t checkcount(lyraxtask *task, int64_t n, const char *name) {
  if (n < 0) return lrxres_report_err_arg_is_too_small(__FILE__, __LINE__, task, n, name);
  return 0;
}

// The matrices of one weighted sum for matrix variable j: each index must
// name a stored matrix of the variable's order.
int32_t checkmatrices(lyraxtask *task, int32_t j, int64_t n, const int64_t *midx, const char *name) {
  const int64_t nummat = lyraxdat_getnumsymmat(task);
  const int32_t dim = task->dat.barvardim[j];
  for (int64_t t = 0; t < n; t++) {
    // The index is checked before the dimension is read, since the matrix store is asked for
    // matrix midx[t].
    int32_t r = lyraxdef_checkrange(task, midx[t], nummat, name);
    if (r) return r;
    int32_t md = sossm_getdim(lyraxdat_getsymmatstore(task), midx[t]);
    if (md != dim) return lrxres_report_err_invalid_sym_mat_dim(__FILE__, __LINE__, task, dim, md);
  }
  return 0;
}

// Weights and values must be finite numbers.
int32_t checkvalues(lyraxtask *task, int64_t n, const double *values, const char *name) {
  for (int64_t t = 0; t < n; t++)
    if (!mathext_isfinite(values[t])) return lrxres_report_err_nan_in_double_data(__FILE__, __LINE__, task, name);
  return 0;
}

// The count goes first because both later checks loop up to n. The variable j must already be
// known to be in range, as checkmatrices uses it to look up the order of the variable.
int32_t checksum(lyraxtask *task, int32_t j, int64_t n, const int64_t *sub, const double *weights,
                 const char *subname, const char *weightname) {
  int32_t r = checkcount(task, n, "num");
  if (!r) r = checkmatrices(task, j, n, sub, subname);
  if (!r) r = checkvalues(task, n, weights, weightname);
  return r;
}

// All arguments are checked before the store is touched, so a refused put changes nothing. The put
// appends a new entry rather than editing an old one; the getters that look for the newest entry
// then see this one.
int32_t putbaraij(lyraxtask *task, int32_t i, int32_t j, int64_t num, const int64_t *sub, const double *weights) {
  int32_t r = lyraxdef_checkrange(task, i, task->numcon, "i");
  if (!r) r = lyraxdef_checkrange(task, j, task->numbarvar, "j");
  if (!r) r = checksum(task, j, num, sub, weights, "sub", "alpha");
  if (r) return r;
  r = lyraxbarcnbara_storestatus(task, __FILE__, __LINE__, hyposm_append(task->dat.bara, i, j, num, sub, weights));
  // The solution side is told of a change in A only after the store has accepted the entry.
  if (!r) lyraxsol_achanged(task);
  return r;
}

// The same steps as for barA, with the fixed row 0 of barC and a change of the objective instead
// of A.
int32_t putbarcj(lyraxtask *task, int32_t j, int64_t num, const int64_t *sub, const double *weights) {
  int32_t r = lyraxdef_checkrange(task, j, task->numbarvar, "j");
  if (!r) r = checksum(task, j, num, sub, weights, "sub", "weights");
  if (r) return r;
  r = lyraxbarcnbara_storestatus(task, __FILE__, __LINE__, hyposm_append(task->dat.barc, 0, j, num, sub, weights));
  if (!r) lyraxsol_objchanged(task);
  return r;
}

// Entry numbers run over all entries in the store, not just the newest ones, so a number obtained
// earlier stays valid after a later put to the same place. With no store, each index is refused.
int32_t checkidx(lyraxtask *task, const hyposm *s, int64_t idx) {
  if (!s || idx < 0 || idx >= hyposm_getnumentries(s))
    return lrxres_report_err_invalid_idx(__FILE__, __LINE__, task, idx);
  return 0;
}

int32_t getnumnz(lyraxtask *task, const hyposm *s, int64_t *num) {
  int32_t r = lyraxdef_checktask(task);
  // With a null output there is nothing to deliver, so the search for the newest entries is
  // skipped.
  if (r || !num) return r;
  if (!s) {
    *num = 0;
    return 0;
  }
  newest nw;
  r = findnewest(task, s, &nw);
  if (!r) *num = nw.count;
  freenewest(task, &nw);
  return r;
}

// Hands out the entry numbers that the idx getters take, ordered by j, then i. The count is set to
// 0 first and gets its value only if the list fits; idx may be null when just the count is wanted,
// but maxnumnz must still be large enough.
int32_t getsparsity(lyraxtask *task, const hyposm *s, int64_t maxnumnz, int64_t *numnz, int64_t *idx) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (!numnz) return lrxres_report_err_null_pointer(__FILE__, __LINE__, task, "numnz");
  *numnz = 0;
  if (!s) return 0;
  newest nw;
  r = findnewest(task, s, &nw);
  if (!r && maxnumnz < nw.count) r = lrxres_report_err_arg_is_too_small(__FILE__, __LINE__, task, maxnumnz, "maxnz");
  if (!r) {
    *numnz = nw.count;
    if (idx && nw.count > 0) memcpy(idx, nw.idx, (size_t)nw.count * sizeof(int64_t));
  }
  freenewest(task, &nw);
  return r;
}

int32_t getidxinfo(lyraxtask *task, const hyposm *s, int64_t idx, int64_t *num) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = checkidx(task, s, idx);
  if (r) return r;
  hyposm_getentryhead(s, idx, nullptr, nullptr, num);
  return 0;
}

int32_t getnumtriplets(lyraxtask *task, hyposm *s, int64_t *num) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  int64_t n = 0;
  r = lyraxbarcnbara_countblocktriplets(task, s, &n);
  if (!r && num) *num = n;
  return r;
}

// Key arrays of the block triplets: i (barA only), j, k, l.
struct blocktriplets {
  int64_t num;
  const int32_t *subi;  // NULL for barC
  const int32_t *subj;
  const int32_t *subk;
  const int32_t *subl;
  const double *val;
  const char *iname, *vname;
};

int32_t checkblocktriplets(lyraxtask *task, const blocktriplets &b) {
  int32_t r = 0;
  if (b.subi) {
    // Every constraint index is checked; the last error stands.
    for (int64_t t = 0; t < b.num; t++) {
      int32_t x = lyraxdef_checkrangedisplay(task, b.subi[t], task->numcon, b.iname);
      if (x) r = x;
    }
    if (r) return r;
  }
  // The variables are checked before the loop below, because that loop uses each subj[t] to look
  // up a dimension.
  for (int64_t t = 0; t < b.num; t++) {
    r = lyraxdef_checkrangedisplay(task, b.subj[t], task->numbarvar, "subj");
    if (r) return r;
  }
  char name[48];
  for (int64_t t = 0; t < b.num; t++) {
    const int32_t dim = task->dat.barvardim[b.subj[t]], k = b.subk[t], l = b.subl[t];
    snprintf(name, sizeof name, "subk[%lld]", (long long)t);
    r = lyraxdef_checkrange(task, k, dim, name);
    if (r) return r;
    snprintf(name, sizeof name, "subl[%lld]", (long long)t);
    r = lyraxdef_checkrange(task, l, dim, name);
    if (r) return r;
    // Only the lower triangle is accepted, so k must be at least l: (2, 1) passes, while (1, 2) is
    // refused and not mirrored.
    if (k < l) return lrxres_report_err_upper_triangle(__FILE__, __LINE__, task, k, l);
  }
  return checkvalues(task, b.num, b.val, b.vname);
}

// Block triplets into new matrices: triplets grouped by (i, j) in increasing
// order, each group sorted by (k, l); a repeated (i, j, k, l) stores nothing.
int32_t putblocktriplets(lyraxtask *task, const blocktriplets &b) {
  // For barC, iname is null, so subi is declared with length 0 and may be null. For barA it must
  // cover all num triplets like the other arrays.
  int32_t r = lyraxdef_checktask(task, {{"subi", b.subi, b.iname ? b.num : 0}, {"subj", b.subj, b.num},
                                        {"subk", b.subk, b.num}, {"subl", b.subl, b.num}, {b.vname, b.val, b.num}});
  if (r || b.num <= 0) return r;
  r = checkblocktriplets(task, b);
  if (r) return r;
  sysenv *sys = task->sys;
  const int64_t n = b.num;
  int32_t maxdim = 1;
  for (int32_t j = 0; j < task->numbarvar; j++)
    if (task->dat.barvardim[j] > maxdim) maxdim = task->dat.barvardim[j];
  const int32_t numkeys = b.subi ? 2 : 1;
  const int32_t ranges[2] = {b.subi ? task->numcon : task->numbarvar, task->numbarvar};
  const int32_t range = ranges[0] > ranges[1] ? ranges[0] : ranges[1];
  // One pool serves both two-key sorts, the first over dimensions and the second over constraint
  // and variable indices, so it takes the larger range. At 5n it also has room for the column list
  // of a group later on.
  const int64_t sortpool = 5 * n + 2 * (int64_t)(range > maxdim ? range : maxdim);
  int32_t *pool = SYSENV_ALLOC(sys, int32_t, sortpool);
  int32_t *k = SYSENV_ALLOC(sys, int32_t, n);
  int32_t *l = SYSENV_ALLOC(sys, int32_t, n);
  int64_t *pos = SYSENV_ALLOC(sys, int64_t, n);
  int64_t *perm = SYSENV_ALLOC(sys, int64_t, n);
  int32_t *outer[2] = {SYSENV_ALLOC(sys, int32_t, n), b.subi ? SYSENV_ALLOC(sys, int32_t, n) : nullptr};
  int32_t *list = SYSENV_ALLOC(sys, int32_t, range);
  int32_t *cnt = SYSENV_CALLOC(sys, int32_t, range);
  int64_t *gpos = SYSENV_ALLOC(sys, int64_t, n + range);
  int32_t *gk = SYSENV_ALLOC(sys, int32_t, n);
  double *gv = SYSENV_ALLOC(sys, double, n);
  int64_t *gstart = SYSENV_ALLOC(sys, int64_t, n + 1);
  int32_t *g1 = SYSENV_ALLOC(sys, int32_t, n);
  int32_t *g2 = SYSENV_ALLOC(sys, int32_t, n);
  int64_t *gorder = SYSENV_ALLOC(sys, int64_t, n);
  if (!pool || !k || !l || !pos || !perm || !outer[0] || (b.subi && !outer[1]) || !list || !cnt || !gpos || !gk ||
      !gv || !gstart || !g1 || !g2 || !gorder) {
    r = lrxres_report_err_space(__FILE__, __LINE__, task);
  } else {
    // Ascending (k, l) first; the stable grouping by the outer keys keeps
    // that order inside each group.
    for (int64_t t = 0; t < n; t++) {
      k[t] = b.subk[t];
      l[t] = b.subl[t];
      pos[t] = t;
    }
    // pos travels with the keys and leads back to the caller's triplet. For (i, j, k, l) =
    // (1,0,1,0), (0,0,0,0), (1,0,1,1) the order by (k, l) gives pos = 1, 0, 2 and the outer i keys
    // 0, 1, 1.
    sort_twokeys(sys, maxdim, maxdim, n, k, l, pos, 0, sortpool, pool);
    // Outer keys in that order: (i, j) for barA, j for barC.
    for (int64_t t = 0; t < n; t++) {
      if (b.subi) {
        outer[0][t] = b.subi[pos[t]];
        outer[1][t] = b.subj[pos[t]];
      } else {
        outer[0][t] = b.subj[pos[t]];
      }
    }
    const int32_t *keys[2] = {outer[0], outer[1]};
    // perm lists positions in the (k, l) order with equal outer keys side by side. In the example
    // above the groups have 1 and 2 triplets, so if i = 0 comes first the group starts are 0 and
    // 1, with the end mark 3.
    sort_groupkeys(sys, n, numkeys, keys, ranges, perm, 0, range, list, 0, range, cnt, 0, n + range, gpos);
    // Groups of equal outer keys and the first repeated position.
    auto same = [&](int64_t a, int64_t c) {
      return outer[0][a] == outer[0][c] && (!b.subi || outer[1][a] == outer[1][c]);
    };
    int64_t groups = 0;
    for (int64_t t = 0; t < n && !r; t++) {
      int64_t p = perm[t];
      if (t == 0 || !same(perm[t - 1], p)) {
        gstart[groups] = t;
        g1[groups] = outer[0][p];
        g2[groups] = b.subi ? outer[1][p] : 0;
        gorder[groups] = groups;
        // Inside a group the triplets are sorted by (k, l), so equal ones are neighbours and a
        // comparison with the previous triplet is enough. Any duplicate ends the loop before the
        // first matrix is stored.
        groups++;
      } else if (k[perm[t - 1]] == k[p] && l[perm[t - 1]] == l[p]) {
        int64_t a = pos[perm[t - 1]], c = pos[p];
        // The positions reported are those in the caller's arrays, the smaller one first.
        r = lrxres_report_err_sym_mat_duplicate(__FILE__, __LINE__, task, k[p], l[p], a < c ? a : c, a < c ? c : a);
      }
    }
    // The end mark lets the last group find its end in the same way as the others, through the
    // start of the group after it.
    gstart[groups] = n;
    if (!r) {
      // Groups in increasing (i, j) or j.
      sort_twokeys(sys, ranges[0], b.subi ? ranges[1] : 1, groups, g1, g2, gorder, 0, sortpool, pool);
      for (int64_t g = 0; g < groups && !r; g++) {
        // The sort moved g1, g2 and gorder together but not gstart, so the bounds must be looked
        // up through gorder[g], while g1[g] and g2[g] are already in the new order.
        int64_t first = gstart[gorder[g]], last = gstart[gorder[g] + 1];
        int32_t j = b.subi ? g2[g] : g1[g];
        int32_t *cols = pool;  // the sorts are done: their pool is free scratch
        for (int64_t t = first; t < last; t++) {
          int64_t p = perm[t];
          gk[t - first] = k[p];
          cols[t - first] = l[p];
          gv[t - first] = b.val[pos[p]];
        }
        int64_t m = -1, size = last - first;
        // Each group becomes one new symmetric matrix, and its index m is then put as a sum of one
        // term with weight 1. The put makes this the newest entry for (i, j), so it takes the
        // place of an earlier coefficient and is not added to it.
        r = LRX_appendsparsesymmat(task, task->dat.barvardim[j], size, gk, cols, gv, &m);
        // The first failure ends the loop; groups put before it remain in the store.
        if (r) break;
        const double one = 1.0;
        r = b.subi ? LRX_putbaraij(task, g1[g], j, 1, &m, &one) : LRX_putbarcj(task, j, 1, &m, &one);
      }
    }
  }
  // All the scratch is released here for success and failure alike. The list includes outer[1],
  // which is null for barC, and any block whose allocation failed.
  void *blocks[] = {pool, k, l, pos, perm, outer[0], outer[1], list, cnt, gpos, gk, gv, gstart, g1, g2, gorder};
  for (void *p : blocks)
    if (p) sysenv_free(sys, __FILE__, __LINE__, p);
  return r;
}

}  // namespace

extern "C" {

LRXrescodee LRX_putbaraij(LRXtask_t task, LRXint32t i, LRXint32t j, LRXint64t num, const LRXint64t *sub,
                          const LRXrealt *weights) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(sub, num), LYRAXDEF_ARRAY(weights, num)});
  if (r) return r;
  return putbaraij(task, i, j, num, sub, weights);
}

LRXrescodee LRX_putbarcj(LRXtask_t task, LRXint32t j, LRXint64t num, const LRXint64t *sub, const LRXrealt *weights) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(sub, num), LYRAXDEF_ARRAY(weights, num)});
  if (r) return r;
  return putbarcj(task, j, num, sub, weights);
}

LRXrescodee LRX_putbaraijlist(LRXtask_t task, LRXint32t num, const LRXint32t *subi, const LRXint32t *subj,
                              const LRXint64t *alphaptrb, const LRXint64t *alphaptre, const LRXint64t *matidx,
                              const LRXrealt *weights) {
  // An empty list succeeds at once, before the task itself is checked.
  if (num <= 0) return 0;
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(subi, num), LYRAXDEF_ARRAY(subj, num),
                                        LYRAXDEF_ARRAY(alphaptrb, num), LYRAXDEF_ARRAY(alphaptre, num)});
  int64_t used = 0;
  // The pointer pairs are checked first because they determine how much of matidx and weights is
  // used; only then can the lengths of those two arrays be checked.
  if (!r) r = lyraxdef_checkptrpairs(task, num, alphaptrb, alphaptre, "alphaptrb", &used);
  if (!r) r = lyraxdef_checkarrays(task, {LYRAXDEF_ARRAY(matidx, used), LYRAXDEF_ARRAY(weights, used)});
  // The entries are checked and stored one at a time, so those before a failing entry stay in the
  // store.
  for (int32_t k = 0; k < num && !r; k++) {
    const int64_t n = alphaptre[k] - alphaptrb[k];
    // An empty entry gets the unshifted pointers, since its start need not lie within the arrays
    // and nothing is read through them.
    r = putbaraij(task, subi[k], subj[k], n, n > 0 ? matidx + alphaptrb[k] : matidx,
                  n > 0 ? weights + alphaptrb[k] : weights);
  }
  return r;
}

LRXrescodee LRX_putbararowlist(LRXtask_t task, LRXint32t num, const LRXint32t *subi, const LRXint64t *ptrb,
                               const LRXint64t *ptre, const LRXint32t *subj, const LRXint64t *nummat,
                               const LRXint64t *matidx, const LRXrealt *weights) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(subi, num), LYRAXDEF_ARRAY(ptrb, num), LYRAXDEF_ARRAY(ptre, num)});
  int64_t used = 0;
  if (!r) r = lyraxdef_checkptrpairs(task, num, ptrb, ptre, "ptrb", &used);
  if (!r) r = lyraxdef_checkarrays(task, {LYRAXDEF_ARRAY(subj, used), LYRAXDEF_ARRAY(nummat, used)});
  if (r) return r;
  // The matrices of all entries follow one another in matidx and weights.
  int64_t total = 0;
  // Adds up the matrices of the entries that the rows really cover. With ranges [0,1) and [2,3)
  // and nummat = 2, 5, 1 the total is 3, as entry 1 belongs to no row. The sum stops at INT64_MAX
  // instead of overflowing, and negative counts are passed over here because the loop below
  // refuses them.
  for (int32_t k = 0; k < num; k++)
    for (int64_t e = ptrb[k]; e < ptre[k]; e++)
      if (nummat[e] > 0) total = nummat[e] > INT64_MAX - total ? INT64_MAX : total + nummat[e];
  r = lyraxdef_checkarrays(task, {LYRAXDEF_ARRAY(matidx, total), LYRAXDEF_ARRAY(weights, total)});
  if (r) return r;
  // at moves on by nummat[e] after each entry, so matidx and weights are read in the order in
  // which the rows visit their entries. In the example above entry 0 reads positions 0 and 1, and
  // entry 2 reads position 2.
  int64_t at = 0;
  for (int32_t k = 0; k < num && !r; k++) {
    r = lyraxdef_checkrange(task, subi[k], task->numcon, "subi");
    for (int64_t e = ptrb[k]; e < ptre[k] && !r; e++) {
      r = lyraxdef_checkrange(task, subj[e], task->numbarvar, "subj");
      if (!r) r = checkcount(task, nummat[e], "nummat");
      if (!r) r = checkmatrices(task, subj[e], nummat[e], matidx + at, "matidx");
      if (!r) r = checkvalues(task, nummat[e], weights + at, "weights");
      if (!r) at += nummat[e];
    }
  }
  // Unlike the (i, j) list, all rows have been checked by now and go to the store in one call, so
  // an invalid argument anywhere in the list means that nothing is stored.
  if (!r && num > 0 && task->dat.bara) {
    r = lyraxbarcnbara_storestatus(task, __FILE__, __LINE__,
                                   hyposm_putrowlist(task->dat.bara, num, subi, ptrb, ptre, subj, nummat, matidx,
                                                     weights));
    if (!r) lyraxsol_achanged(task);
  }
  LRX_checkmemtask(task, __FILE__, __LINE__);
  return r;
}

LRXrescodee LRX_putbarcblocktriplet(LRXtask_t task, LRXint64t num, const LRXint32t *subj, const LRXint32t *subk,
                                    const LRXint32t *subl, const LRXrealt *valjkl) {
  blocktriplets b = {num, nullptr, subj, subk, subl, valjkl, nullptr, "valjkl"};
  return putblocktriplets(task, b);
}

LRXrescodee LRX_putbarablocktriplet(LRXtask_t task, LRXint64t num, const LRXint32t *subi, const LRXint32t *subj,
                                    const LRXint32t *subk, const LRXint32t *subl, const LRXrealt *valijkl) {
  blocktriplets b = {num, subi, subj, subk, subl, valijkl, "subi", "valijkl"};
  return putblocktriplets(task, b);
}

// The store is read from the task only when the task is not null; a null task is thus passed on to
// the helper, whose task check comes before any use of the store.
LRXrescodee LRX_getnumbarcnz(LRXtask_t task, LRXint64t *nz) { return getnumnz(task, task ? task->dat.barc : nullptr, nz); }

LRXrescodee LRX_getnumbaranz(LRXtask_t task, LRXint64t *nz) { return getnumnz(task, task ? task->dat.bara : nullptr, nz); }

LRXrescodee LRX_getbarcsparsity(LRXtask_t task, LRXint64t maxnumnz, LRXint64t *numnz, LRXint64t *idxj) {
  return getsparsity(task, task ? task->dat.barc : nullptr, maxnumnz, numnz, idxj);
}

LRXrescodee LRX_getbarasparsity(LRXtask_t task, LRXint64t maxnumnz, LRXint64t *numnz, LRXint64t *idxij) {
  return getsparsity(task, task ? task->dat.bara : nullptr, maxnumnz, numnz, idxij);
}

LRXrescodee LRX_getbarcidxinfo(LRXtask_t task, LRXint64t idx, LRXint64t *num) {
  return getidxinfo(task, task ? task->dat.barc : nullptr, idx, num);
}

LRXrescodee LRX_getbaraidxinfo(LRXtask_t task, LRXint64t idx, LRXint64t *num) {
  return getidxinfo(task, task ? task->dat.bara : nullptr, idx, num);
}

LRXrescodee LRX_getbarcidxj(LRXtask_t task, LRXint64t idx, LRXint32t *j) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = checkidx(task, task->dat.barc, idx);
  if (r) return r;
  hyposm_getentryhead(task->dat.barc, idx, nullptr, j, nullptr);
  return 0;
}

LRXrescodee LRX_getbaraidxij(LRXtask_t task, LRXint64t idx, LRXint32t *i, LRXint32t *j) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = checkidx(task, task->dat.bara, idx);
  if (r) return r;
  hyposm_getentryhead(task->dat.bara, idx, i, j, nullptr);
  return 0;
}

LRXrescodee LRX_getbarcidx(LRXtask_t task, LRXint64t idx, LRXint64t maxnum, LRXint32t *j, LRXint64t *num,
                           LRXint64t *sub, LRXrealt *weights) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = checkidx(task, task->dat.barc, idx);
  if (r) return r;
  int64_t n;
  hyposm_getentryhead(task->dat.barc, idx, nullptr, j, &n);
  // The number of terms is set before the size test, so a caller whose maxnum is too small still
  // learns how much room the entry needs.
  if (num) *num = n;
  if (n > maxnum) return lrxres_report_err_invalid_max_num(__FILE__, __LINE__, task, maxnum);
  hyposm_getentry(task->dat.barc, idx, nullptr, nullptr, nullptr, sub, weights);
  return 0;
}

LRXrescodee LRX_getbaraidx(LRXtask_t task, LRXint64t idx, LRXint64t maxnum, LRXint32t *i, LRXint32t *j,
                           LRXint64t *num, LRXint64t *sub, LRXrealt *weights) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = checkidx(task, task->dat.bara, idx);
  if (r) return r;
  int64_t n;
  hyposm_getentryhead(task->dat.bara, idx, i, j, &n);
  // i and j have been set by this point, while num is set only after the terms have been copied.
  if (n > maxnum) return lrxres_report_err_invalid_max_num(__FILE__, __LINE__, task, maxnum);
  hyposm_getentry(task->dat.bara, idx, nullptr, nullptr, nullptr, sub, weights);
  if (num) *num = n;
  return 0;
}

LRXrescodee LRX_getnumbarcblocktriplets(LRXtask_t task, LRXint64t *num) {
  return getnumtriplets(task, task ? task->dat.barc : nullptr, num);
}

LRXrescodee LRX_getnumbarablocktriplets(LRXtask_t task, LRXint64t *num) {
  return getnumtriplets(task, task ? task->dat.bara : nullptr, num);
}

LRXrescodee LRX_getbarcblocktriplet(LRXtask_t task, LRXint64t maxnum, LRXint64t *num, LRXint32t *subj,
                                    LRXint32t *subk, LRXint32t *subl, LRXrealt *valjkl) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  int64_t got = 0;
  r = lyraxbarcnbara_getbarctriplets(task, maxnum, &got, subj, subk, subl, valjkl);
  // The count is passed on after a failure too; it then covers the entries that were written
  // completely before the room ran out.
  if (num) *num = got;
  return r;
}

LRXrescodee LRX_getbarablocktriplet(LRXtask_t task, LRXint64t maxnum, LRXint64t *num, LRXint32t *subi,
                                    LRXint32t *subj, LRXint32t *subk, LRXint32t *subl, LRXrealt *valijkl) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  int64_t got = 0;
  r = lyraxbarcnbara_getbaratriplets(task, maxnum, &got, subi, subj, subk, subl, valijkl);
  if (num) *num = got;
  return r;
}

}  // extern "C"
