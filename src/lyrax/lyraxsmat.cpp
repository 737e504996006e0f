// The task's sparse symmetric matrices: checked on entry, kept in the task's
// store of registered matrices, read back by index.
#include <cmath>
#include <cstring>

#include "cpub/sossm.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxrec.h"
#include "misc/sort.h"

// Validates sparse symmetric matrices given as lower-triangle triplets, registers them in a store
// owned by the task and reads them back by index. Both append calls go through one helper that
// checks a matrix, creates the store on first use, drops tiny entries and hands the rest over. The
// index it reports is what the reading calls later take, after a range check against the number
// registered. A null store stands for no matrices.
sossm *lyraxdat_getsymmatstore(const lyraxtask *task) { return task->dat.symmat; }

// The task takes over the new store and frees the one it held, so the argument must not be that
// same object.
void lyraxdat_setsymmatstore(lyraxtask *task, sossm *store) {
  sossm_free(&task->dat.symmat);
  task->dat.symmat = store;
}

int64_t lyraxdat_getnumsymmat(const lyraxtask *task) {
  return task->dat.symmat ? sossm_getnum(task->dat.symmat) : 0;
}

void lyraxdat_freesymmatstore(lyraxtask *task) { sossm_free(&task->dat.symmat); }

// Works in two passes: ranges, triangle and values entry by entry, then a search for repeated
// pairs, which runs only when the first pass ended with 0. A later index error replaces an earlier
// code, so the last one is returned.
int32_t lyraxdat_checksparsesymmat(lyraxtask *task, int32_t dim, int64_t nz, const int32_t *subi,
                                   const int32_t *subj, const double *valij) {
  const double huge = task->dpar[LRX_DPAR_DATA_SYM_MAT_TOL_HUGE];
  const double large = task->dpar[LRX_DPAR_DATA_SYM_MAT_TOL_LARGE];
  int32_t r = 0;
  // Every entry gets the index checks; values are checked only while no error has been found.
  for (int64_t k = 0; k < nz; k++) {
    int32_t i = subi[k], j = subj[k];
    double v = valij[k];
    if (i < 0 || i >= dim) {
      r = lrxres_report_err_sym_mat_invalid_row_index(__FILE__, __LINE__, task, i, 0, dim);
    } else if (j < 0 || j >= dim) {
      r = lrxres_report_err_sym_mat_invalid_col_index(__FILE__, __LINE__, task, j, 0, dim);
    } else if (i < j) {
      r = lrxres_report_err_sym_mat_not_lower_tringular(__FILE__, __LINE__, task, i, j);
    } else if (r == 0) {
      // This test comes first because comparisons with NaN are false: a NaN would slip past both
      // magnitude limits below.
      if (!std::isfinite(v)) {
        r = lrxres_report_err_sym_mat_invalid_value(__FILE__, __LINE__, task, i, j);
      } else if (std::fabs(v) >= huge) {
        r = lrxres_report_err_sym_mat_huge(__FILE__, __LINE__, task, i, j, v);
      } else if (std::fabs(v) >= large) {
        // A nonzero answer from the warning counts as an error: it ends the value checks and makes
        // the append fail.
        int32_t w = lrxres_report_wrn_sym_mat_large(__FILE__, __LINE__, task, i, j, v);
        if (w) r = w;
      }
    }
  }
  if (r || nz < 2) return r;

  // Strictly increasing keys dim * j + i leave no room for a repeated pair.
  bool increasing = true;
  // With dim 3, the pairs (0,0), (1,0), (2,1) give keys 0, 1, 5 and need no sort. The cast keeps
  // the product from overflowing 32 bits.
  for (int64_t k = 1; k < nz && increasing; k++)
    increasing = (int64_t)dim * subj[k] + subi[k] > (int64_t)dim * subj[k - 1] + subi[k - 1];
  if (increasing) return 0;

  uint64_t poolsize = 5 * (uint64_t)nz + 2 * (uint64_t)dim;
  int32_t *pool = SYSENV_ALLOC(task->sys, int32_t, poolsize);
  int32_t *ki = SYSENV_ALLOC(task->sys, int32_t, nz);
  int32_t *kj = SYSENV_ALLOC(task->sys, int32_t, nz);
  int64_t *pos = SYSENV_ALLOC(task->sys, int64_t, nz);
  if (!pool || !ki || !kj || !pos) {
    r = lrxres_report_err_space(__FILE__, __LINE__, task);
  } else {
    // The sort works on copies, since the caller's arrays are const; pos remembers where each pair
    // stood.
    for (int64_t k = 0; k < nz; k++) {
      ki[k] = subi[k];
      kj[k] = subj[k];
      pos[k] = k;
    }
    // Sorting on both keys puts equal pairs side by side, so comparing neighbours is enough.
    sort_twokeys(task->sys, dim, dim, nz, kj, ki, pos, 0, (int64_t)poolsize, pool);
    for (int64_t k = 1; k < nz; k++) {
      if (ki[k] == ki[k - 1] && kj[k] == kj[k - 1]) {
        // The smaller original position goes first whatever order the sort left: positions 7 and 2
        // are reported as 2 and 7.
        int64_t a = pos[k - 1] < pos[k] ? pos[k - 1] : pos[k], b = pos[k - 1] < pos[k] ? pos[k] : pos[k - 1];
        r = lrxres_report_err_sym_mat_duplicate(__FILE__, __LINE__, task, ki[k], kj[k], a, b);
        break;
      }
    }
  }
  if (pool) SYSENV_FREE(task->sys, pool);
  if (ki) SYSENV_FREE(task->sys, ki);
  if (kj) SYSENV_FREE(task->sys, kj);
  if (pos) SYSENV_FREE(task->sys, pos);
  return r;
}

namespace {

// Writes idx only on success. The check precedes the creation of the store, so a rejected first
// matrix leaves the task without one.
int32_t appendone(lyraxtask *task, int32_t dim, int64_t nz, const int32_t *subi, const int32_t *subj,
                  const double *valij, int64_t *idx) {
  int32_t r = lyraxdat_checksparsesymmat(task, dim, nz, subi, subj, valij);
  if (r) return r;
  if (!task->dat.symmat) {
    task->dat.symmat = sossm_create(task->sys);
    if (!task->dat.symmat) return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  // Entries of magnitude tol or less are dropped: with tol 0.001, the values 2, 0.001, -5 leave
  // kept at 2. Copies are made only when something is dropped.
  const double tol = task->dpar[LRX_DPAR_DATA_SYM_MAT_TOL];
  int64_t kept = 0;
  for (int64_t k = 0; k < nz; k++)
    if (std::fabs(valij[k]) > tol) kept++;
  int32_t *ki = nullptr, *kj = nullptr;
  double *kv = nullptr;
  if (kept < nz) {
    // The extra element keeps the request above zero bytes when all entries are dropped, so a null
    // result means lack of memory.
    ki = SYSENV_ALLOC(task->sys, int32_t, kept + 1);
    kj = SYSENV_ALLOC(task->sys, int32_t, kept + 1);
    kv = SYSENV_ALLOC(task->sys, double, kept + 1);
    if (!ki || !kj || !kv) {
      r = lrxres_report_err_space(__FILE__, __LINE__, task);
    } else {
      int64_t t = 0;
      for (int64_t k = 0; k < nz; k++)
        if (std::fabs(valij[k]) > tol) {
          ki[t] = subi[k];
          kj[t] = subj[k];
          kv[t] = valij[k];
          t++;
        }
      // Only the local pointers move to the filtered copies; the caller's arrays stay as they
      // were.
      subi = ki;
      subj = kj;
      valij = kv;
    }
  }
  if (!r) {
    int64_t index = -1;
    if (sossm_appendtriplets(task->dat.symmat, dim, kept, subi, subj, valij, &index) != SOSSM_OK)
      r = lrxres_report_err_space(__FILE__, __LINE__, task);
    else if (idx)
      *idx = index;
  }
  if (ki) SYSENV_FREE(task->sys, ki);
  if (kj) SYSENV_FREE(task->sys, kj);
  if (kv) SYSENV_FREE(task->sys, kv);
  return r;
}

// With no store the count is 0 and any index is refused, so callers may use the store without a
// null test once this returns 0.
int32_t checkidx(lyraxtask *task, int64_t idx) {
  if (idx < 0) return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, idx, "idx");
  if (idx >= lyraxdat_getnumsymmat(task))
    return lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, idx, "idx");
  return 0;
}

}  // namespace

extern "C" {

LRXrescodee LRX_appendsparsesymmat(LRXtask_t task, LRXint32t dim, LRXint64t nz, const LRXint32t *subi,
                                   const LRXint32t *subj, const LRXrealt *valij, LRXint64t *idx) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(subi, nz), LYRAXDEF_ARRAY(subj, nz), LYRAXDEF_ARRAY(valij, nz)});
  if (r) return r;
  return appendone(task, dim, nz, subi, subj, valij, idx);
}

// Appends in order and stops at the first failure; matrices appended before it stay registered.
LRXrescodee LRX_appendsparsesymmatlist(LRXtask_t task, LRXint32t num, const LRXint32t *dims, const LRXint64t *nz,
                                       const LRXint32t *subi, const LRXint32t *subj, const LRXrealt *valij,
                                       LRXint64t *idx) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(dims, num), LYRAXDEF_ARRAY(nz, num)});
  if (r || num <= 0) return r;
  // The triplets of all matrices follow one another: their total must be
  // there before any matrix is appended.
  int64_t total = 0;
  // The sum stops at INT64_MAX instead of overflowing.
  for (int32_t k = 0; k < num; k++)
    if (nz[k] > 0) total = nz[k] > INT64_MAX - total ? INT64_MAX : total + nz[k];
  r = lyraxdef_checkarrays(task, {LYRAXDEF_ARRAY(subi, total), LYRAXDEF_ARRAY(subj, total), LYRAXDEF_ARRAY(valij, total)});
  if (r) return r;
  int64_t off = 0;
  for (int32_t k = 0; k < num && !r; k++) {
    // With nz of 3 and 2, the second matrix starts at offset 3.
    r = appendone(task, dims[k], nz[k], subi + off, subj + off, valij + off, idx ? idx + k : nullptr);
    off += nz[k];
  }
  return r;
}

LRXrescodee LRX_getnumsymmat(LRXtask_t task, LRXint64t *num) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (num) *num = lyraxdat_getnumsymmat(task);
  return 0;
}

LRXrescodee LRX_getsymmatinfo(LRXtask_t task, LRXint64t idx, LRXint32t *dim, LRXint64t *nz, LRXint32t *type) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = checkidx(task, idx);
  if (r) return r;
  if (dim) *dim = sossm_getdim(task->dat.symmat, idx);
  if (nz) *nz = sossm_getnnz(task->dat.symmat, idx);
  if (type) *type = LRX_SYMMAT_TYPE_SPARSE;
  return 0;
}

// Here maxlen is the room in the output arrays; if it is below the stored count, nothing is
// written. That count can be smaller than the nz appended, because tiny entries were dropped.
LRXrescodee LRX_getsparsesymmat(LRXtask_t task, LRXint64t idx, LRXint64t maxlen, LRXint32t *subi,
                                LRXint32t *subj, LRXrealt *valij) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(subi, maxlen), LYRAXDEF_ARRAY(subj, maxlen), LYRAXDEF_ARRAY(valij, maxlen)});
  if (!r) r = checkidx(task, idx);
  if (r) return r;
  int64_t n = sossm_getnnz(task->dat.symmat, idx);
  if (maxlen < n) return lrxres_report_err_max_len_is_too_small(__FILE__, __LINE__, task, maxlen, "maxlen");
  sossm_gettriplets(task->dat.symmat, idx, nullptr, subi, subj, valij);
  return 0;
}

}  // extern "C"
