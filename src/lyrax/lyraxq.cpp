// The quadratic terms of a task: puts and gets of the objective's and the
// constraints' Q, the pool capacity, and the status lowering after a change.
#include "lyrax/lyraxq.h"

#include <cmath>
#include <cstring>

#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxsys.h"
#include "math/symmat.h"

namespace {

inline int32_t disp(lyraxtask *task, int64_t i) { return (int32_t)lyraxsys_displayindex(task, i); }

// Read from the task at every put, so a changed tolerance affects later puts only; entries already
// stored are not filtered again.
inline double qtol(const lyraxtask *task) { return task->dpar[LRX_DPAR_DATA_TOL_QIJ]; }

// Entries kept by a put: |v| above the tolerance (a NaN fails the test).
inline bool keep(double v, double tol) { return std::fabs(v) > tol; }

// Constraints that have a block.
inline int32_t numblocks(const lyraxtask *task) {
  // The block arrays may be shorter than numcon when constraints were added after they were
  // allocated, or longer when capacity runs ahead. With numcon 5 and qccap 3 only the first 3 are
  // looked at.
  const lyraxqrec &q = task->dat.q;
  return q.qcstart ? (task->numcon < q.qccap ? task->numcon : q.qccap) : 0;
}

// Entries in live blocks only. Unused stretches between blocks are not counted, so this can be
// less than cap - nfree; the difference is what a compaction wins back.
int64_t usedq(const lyraxtask *task) {
  const lyraxqrec &q = task->dat.q;
  int64_t used = q.objend - q.objstart;
  for (int32_t k = 0, n = numblocks(task); k < n; k++) used += q.qcend[k] - q.qcstart[k];
  return used;
}

// Makes the constraint block arrays cover constraint k (and at least maxnumcon);
// new blocks are empty. 1051 when memory runs out, nothing changed.
int32_t needblocks(lyraxtask *task, int32_t k) {
  lyraxqrec &q = task->dat.q;
  if (q.qcstart && k < q.qccap) return 0;
  // Sized by the largest of maxnumcon, k + 1 and numcon, so that one allocation usually serves
  // later constraints too.
  int64_t cap = task->maxnumcon > k ? task->maxnumcon : (int64_t)k + 1;
  if (cap < task->numcon) cap = task->numcon;
  // Zeroed memory gives each new constraint the block [0, 0), which is empty wherever the pool's
  // entries lie.
  int32_t *s = SYSENV_CALLOC(task->sys, int32_t, cap);
  int32_t *e = SYSENV_CALLOC(task->sys, int32_t, cap);
  if (!s || !e) {
    if (s) SYSENV_FREE(task->sys, s);
    if (e) SYSENV_FREE(task->sys, e);
    return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  // The old arrays are released only after both new ones exist and hold the copied offsets. The
  // pool itself is not touched.
  if (q.qcstart) {
    memcpy(s, q.qcstart, (size_t)q.qccap * sizeof(int32_t));
    memcpy(e, q.qcend, (size_t)q.qccap * sizeof(int32_t));
    SYSENV_FREE(task->sys, q.qcstart);
    SYSENV_FREE(task->sys, q.qcend);
  }
  q.qcstart = s;
  q.qcend = e;
  q.qccap = (int32_t)cap;
  return 0;
}

// Work arrays of the sort-and-merge of a block over numvar subscripts.
struct mergework {
  int32_t *iw = nullptr;
  double *dw = nullptr;
  int64_t n = 0;
};

// Both lengths depend on numvar alone, so one set of work arrays serves blocks of any size. On
// failure, whichever array was obtained stays in w, and the caller must still call dropwork.
int32_t takework(lyraxtask *task, mergework *w) {
  // At least one element, so that a task without variables does not ask for zero bytes, whose null
  // result would look like exhausted memory.
  w->n = task->numvar > 0 ? task->numvar : 1;
  w->iw = SYSENV_ALLOC(task->sys, int32_t, 4 * w->n);
  w->dw = SYSENV_ALLOC(task->sys, double, w->n);
  if (!w->iw || !w->dw) return lrxres_report_err_space(__FILE__, __LINE__, task);
  return 0;
}

// Works on a mergework that was never filled or only half filled, thanks to its null defaults;
// callers use it on their error paths as well.
void dropwork(lyraxtask *task, mergework *w) {
  if (w->iw) SYSENV_FREE(task->sys, w->iw);
  if (w->dw) SYSENV_FREE(task->sys, w->dw);
}

// Sorts and merges [start, end) and returns its new end.
int32_t sortmerge(lyraxtask *task, mergework *w, int32_t start, int32_t end) {
  // An empty block needs no work, for instance when a put dropped all its entries as too small.
  if (end <= start) return start;
  lyraxqrec &q = task->dat.q;
  // The merge can shorten the block. The slots between the new end and the old one become an
  // unused stretch: nfree is not raised for them, and they come back at the next compaction.
  int64_t newend = end;
  symmat_sortmerge(task->sys, task->numvar, start, end, &newend, q.subi, q.subj, q.val, 4 * w->n, w->iw, w->n, w->dw);
  return (int32_t)newend;
}

// Checks one objective or constraint triplet given to a put.
int32_t checkentry(lyraxtask *task, int32_t pos, int32_t i, int32_t j, const char *ni, const char *nj) {
  const int32_t n = task->numvar;
  if (i < 0) return lrxres_report_err_index_arr_is_too_small(__FILE__, __LINE__, task, i, ni, pos, 0);
  if (i >= n) return lrxres_report_err_index_arr_is_too_large(__FILE__, __LINE__, task, i, ni, pos, n);
  if (j < 0) return lrxres_report_err_index_arr_is_too_small(__FILE__, __LINE__, task, j, nj, pos, 0);
  if (j >= n) return lrxres_report_err_index_arr_is_too_large(__FILE__, __LINE__, task, j, nj, pos, n);
  return 0;
}

int32_t checkconindex(lyraxtask *task, int32_t k) {
  if (k < 0) return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, lyraxsys_displayindex(task, k), "k");
  if (k >= task->numcon)
    return lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, lyraxsys_displayindex(task, k), "k");
  return 0;
}

// Copies [start, end) by the surplus protocol.
int32_t getblock(lyraxtask *task, int32_t start, int32_t end, int64_t max, int64_t *surp, int64_t *num, int32_t *subi,
                 int32_t *subj, double *val) {
  const lyraxqrec &q = task->dat.q;
  int64_t n = end - start;
  // Without a surplus pointer the call only asks for the count, and nothing is copied.
  if (!surp) {
    if (num) *num = n;
    return 0;
  }
  // The surplus is the free room at the end of the caller's arrays, so it can be neither more than
  // max nor less than the block's length.
  if (max < *surp) return lrxres_report_err_invalid_surplus(__FILE__, __LINE__, task);
  if (*surp < n) return lrxres_report_err_negative_surplus(__FILE__, __LINE__, task);
  // Output begins behind what earlier calls wrote. With max 10 and surplus 10, a block of 4 goes
  // to positions 0 to 3 and leaves surplus 6; the next call then starts at position 4.
  int64_t at = max - *surp;
  if (n > 0) {
    if (subi) memcpy(subi + at, q.subi + start, (size_t)n * sizeof(int32_t));
    if (subj) memcpy(subj + at, q.subj + start, (size_t)n * sizeof(int32_t));
    if (val) memcpy(val + at, q.val + start, (size_t)n * sizeof(double));
  }
  *surp -= n;
  if (num) *num = n;
  return 0;
}

// The 32-bit getter form over the 64-bit one.
int32_t narrow2(lyraxtask *task, int32_t r, int32_t *surp, int64_t s64, int32_t *num, int64_t n64) {
  // A failure of the 64-bit call passes through before any output is written, so the caller's
  // surplus and count keep their values.
  if (r) return r;
  if (surp && (r = lyraxsys_int64toint32(task, __FILE__, __LINE__, surp, s64))) return r;
  if (num && (r = lyraxsys_int64toint32(task, __FILE__, __LINE__, num, n64))) return r;
  return 0;
}

}  // namespace

int32_t lyraxdat_getnumqobjnz(const lyraxtask *task) { return task->dat.q.objend - task->dat.q.objstart; }

// Looks for one non-empty block and stops there. Allocated block arrays alone do not count, since
// a block may have been emptied again.
int32_t lyraxdat_hasqcon(const lyraxtask *task) {
  const lyraxqrec &q = task->dat.q;
  for (int32_t k = 0, n = numblocks(task); k < n; k++)
    if (q.qcend[k] != q.qcstart[k]) return 1;
  return 0;
}

int32_t lyraxdat_getmaxnumqnz(const lyraxtask *task) { return task->dat.q.cap; }

// Lends out the block in place: a negative k selects the objective, any other k that constraint.
// The pointers lead into the pool, so they hold only until a put or a capacity change moves or
// overwrites entries. A constraint without a block, like an empty one, gives 0 and null pointers.
void lyraxq_getblock(const lyraxtask *task, int32_t k, int32_t *num, const int32_t **subi, const int32_t **subj,
                     const double **val) {
  const lyraxqrec &q = task->dat.q;
  int32_t start = 0, end = 0;
  if (k < 0) {
    start = q.objstart;
    end = q.objend;
  } else if (k < numblocks(task)) {
    start = q.qcstart[k];
    end = q.qcend[k];
  }
  *num = end - start;
  *subi = end > start ? q.subi + start : nullptr;
  *subj = end > start ? q.subj + start : nullptr;
  *val = end > start ? q.val + start : nullptr;
}


// Clearing the whole record afterwards puts it back to the state without pool and blocks, so a
// second call frees nothing twice and later puts can start afresh.
void lyraxq_free(lyraxtask *task) {
  lyraxqrec &q = task->dat.q;
  if (q.subi) SYSENV_FREE(task->sys, q.subi);
  if (q.subj) SYSENV_FREE(task->sys, q.subj);
  if (q.val) SYSENV_FREE(task->sys, q.val);
  if (q.qcstart) SYSENV_FREE(task->sys, q.qcstart);
  if (q.qcend) SYSENV_FREE(task->sys, q.qcend);
  memset(&q, 0, sizeof q);
}

// Sets the pool's capacity and always compacts it on success. With grow, at least n slots are free
// at the end afterwards; without it, the capacity becomes exactly n. Every failure comes before
// the first change, which lets callers restore offsets they had altered beforehand. Offsets read
// before a successful call are stale after it.
int32_t lyraxdat_reserveqnz(lyraxtask *task, int32_t grow, int64_t n) {
  lyraxqrec &q = task->dat.q;
  const int64_t used = usedq(task);
  int64_t newcap;
  if (grow) {
    // Growing never shrinks the pool. With cap 100 and 30 entries in use, n = 50 keeps 100 and
    // leaves 70 free after compaction; n = 90 raises the capacity to 120.
    newcap = used + n;
    if (newcap < q.cap) newcap = q.cap;
  } else {
    // An exact capacity below the live entries is refused, because no data may be lost.
    if (n < used) return lrxres_report_err_maxnumqnz(__FILE__, __LINE__, task);
    newcap = n;
  }
  // Block offsets and the capacity are 32-bit, so a larger pool could not be addressed.
  if (newcap > INT32_MAX) return lrxres_report_err_space(__FILE__, __LINE__, task);
  // A capacity of 0 is only reached when no entry is in use, so all blocks may be reset to [0, 0).
  if (newcap == 0) {
    if (q.subi) SYSENV_FREE(task->sys, q.subi);
    if (q.subj) SYSENV_FREE(task->sys, q.subj);
    if (q.val) SYSENV_FREE(task->sys, q.val);
    q.cap = q.nfree = 0;
    q.objstart = q.objend = 0;
    for (int32_t k = 0; k < q.qccap; k++) q.qcstart[k] = q.qcend[k] = 0;
    return 0;
  }
  const bool realloc = newcap != q.cap;
  // When the capacity stays, the new arrays are only a staging area and need room for the live
  // entries alone, but at least one slot.
  const int64_t len = realloc ? newcap : (used > 0 ? used : 1);
  int32_t *si = SYSENV_ALLOC(task->sys, int32_t, len);
  int32_t *sj = SYSENV_ALLOC(task->sys, int32_t, len);
  double *v = SYSENV_ALLOC(task->sys, double, len);
  if (!si || !sj || !v) {
    if (si) SYSENV_FREE(task->sys, si);
    if (sj) SYSENV_FREE(task->sys, sj);
    if (v) SYSENV_FREE(task->sys, v);
    return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  // The objective's block first, then every constraint's in constraint order.
  int32_t at = 0;
  // Copies one block to the next place in the new arrays and rewrites its offsets on the spot.
  // Blocks can lie in the pool in another order than they are visited, so sliding them within the
  // old arrays could overwrite a block not yet moved.
  auto move = [&](int32_t *start, int32_t *end) {
    int32_t m = *end - *start;
    if (m > 0) {
      memcpy(si + at, q.subi + *start, (size_t)m * sizeof(int32_t));
      memcpy(sj + at, q.subj + *start, (size_t)m * sizeof(int32_t));
      memcpy(v + at, q.val + *start, (size_t)m * sizeof(double));
    }
    *start = at;
    at += m;
    *end = at;
  };
  move(&q.objstart, &q.objend);
  for (int32_t k = 0, nb = numblocks(task); k < nb; k++) move(&q.qcstart[k], &q.qcend[k]);
  // Blocks of constraints beyond numcon hold nothing.
  for (int32_t k = numblocks(task); k < q.qccap; k++) q.qcstart[k] = q.qcend[k] = at;
  if (realloc) {
    if (q.subi) SYSENV_FREE(task->sys, q.subi);
    if (q.subj) SYSENV_FREE(task->sys, q.subj);
    if (q.val) SYSENV_FREE(task->sys, q.val);
    q.subi = si;
    q.subj = sj;
    q.val = v;
    q.cap = (int32_t)newcap;
  } else {
    // With an unchanged capacity the packed entries go back into the existing pool, whose arrays
    // keep their addresses.
    if (at > 0) {
      memcpy(q.subi, si, (size_t)at * sizeof(int32_t));
      memcpy(q.subj, sj, (size_t)at * sizeof(int32_t));
      memcpy(q.val, v, (size_t)at * sizeof(double));
    }
    SYSENV_FREE(task->sys, si);
    SYSENV_FREE(task->sys, sj);
    SYSENV_FREE(task->sys, v);
  }
  // All unused stretches are gone now, so everything behind the last block is free.
  q.nfree = q.cap - at;
  return 0;
}

extern "C" {

LRXrescodee LRX_putmaxnumqnz(LRXtask_t task, LRXint64t maxnumqnz) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  int32_t n;
  if (maxnumqnz < 0) return lrxres_report_err_maxnumqnz(__FILE__, __LINE__, task);
  // Counts beyond the 32-bit range are refused here, before the pool is looked at.
  if ((r = lyraxsys_int64toint32(task, __FILE__, __LINE__, &n, maxnumqnz))) return r;
  // An exact request, not growth: it can shrink the pool down to the entries in use, and 0
  // releases an empty one.
  return lyraxdat_reserveqnz(task, 0, n);
}

LRXrescodee LRX_getmaxnumqnz64(LRXtask_t task, LRXint64t *maxnumqnz) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (maxnumqnz) *maxnumqnz = task->dat.q.cap;
  return 0;
}

LRXrescodee LRX_getmaxnumqnz(LRXtask_t task, LRXint32t *maxnumqnz) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (maxnumqnz) *maxnumqnz = task->dat.q.cap;
  return 0;
}

LRXrescodee LRX_getnumqobjnz64(LRXtask_t task, LRXint64t *numqonz) {
  int32_t r = lyraxdef_checktask(task);
  if (r) {
    // An invalid task leaves -1 in the output, a value no real count can have.
    if (numqonz) *numqonz = -1;
    return r;
  }
  if (numqonz) *numqonz = lyraxdat_getnumqobjnz(task);
  return 0;
}

LRXrescodee LRX_getnumqobjnz(LRXtask_t task, LRXint32t *numqonz) {
  // Set before the call, so the output holds -1 when the task is refused.
  if (numqonz) *numqonz = -1;
  int64_t n = -1;
  int32_t r = LRX_getnumqobjnz64(task, &n);
  if (r) return r;
  if (numqonz) return lyraxsys_int64toint32(task, __FILE__, __LINE__, numqonz, n);
  return 0;
}

LRXrescodee LRX_getqobj64(LRXtask_t task, LRXint64t maxnumqonz, LRXint64t *qosurp, LRXint64t *numqonz,
                          LRXint32t *qosubi, LRXint32t *qosubj, LRXrealt *qoval) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(qosubi, maxnumqonz), LYRAXDEF_ARRAY(qosubj, maxnumqonz), LYRAXDEF_ARRAY(qoval, maxnumqonz)});
  if (r) return r;
  return getblock(task, task->dat.q.objstart, task->dat.q.objend, maxnumqonz, qosurp, numqonz, qosubi, qosubj, qoval);
}

LRXrescodee LRX_getqobj(LRXtask_t task, LRXint32t maxnumqonz, LRXint32t *qosurp, LRXint32t *numqonz,
                        LRXint32t *qosubi, LRXint32t *qosubj, LRXrealt *qoval) {
  // The surplus travels through a 64-bit copy. A null pointer is handed on as null, so asking for
  // the count alone works in this form too.
  int64_t s = qosurp ? *qosurp : 0, n = 0;
  int32_t r = LRX_getqobj64(task, maxnumqonz, qosurp ? &s : nullptr, &n, qosubi, qosubj, qoval);
  return narrow2(task, r, qosurp, s, numqonz, n);
}

LRXrescodee LRX_getqobjij(LRXtask_t task, LRXint32t i, LRXint32t j, LRXrealt *qoij) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if ((r = lyraxdat_checkvarindex(task, i, "i")) || (r = lyraxdat_checkvarindex(task, j, "j"))) return r;
  const lyraxqrec &q = task->dat.q;
  double sum = 0.0;
  for (int32_t p = q.objstart; p < q.objend; p++)
    if ((q.subi[p] == i && q.subj[p] == j) || (q.subi[p] == j && q.subj[p] == i)) sum += q.val[p];
  if (qoij) *qoij = sum;
  return 0;
}

LRXrescodee LRX_getnumqconknz64(LRXtask_t task, LRXint32t k, LRXint64t *numqcnz) {
  // Set first, so a refused task or constraint index leaves 0, as does a constraint that has no
  // block.
  if (numqcnz) *numqcnz = 0;
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if ((r = checkconindex(task, k))) return r;
  const lyraxqrec &q = task->dat.q;
  if (numqcnz && q.qcstart && k < q.qccap) *numqcnz = q.qcend[k] - q.qcstart[k];
  return 0;
}

LRXrescodee LRX_getnumqconknz(LRXtask_t task, LRXint32t k, LRXint32t *numqcnz) {
  if (numqcnz) *numqcnz = 0;
  int64_t n = 0;
  int32_t r = LRX_getnumqconknz64(task, k, &n);
  if (r) return r;
  if (numqcnz) return lyraxsys_int64toint32(task, __FILE__, __LINE__, numqcnz, n);
  return 0;
}

LRXrescodee LRX_getqconk64(LRXtask_t task, LRXint32t k, LRXint64t maxnumqcnz, LRXint64t *qcsurp, LRXint64t *numqcnz,
                           LRXint32t *qcsubi, LRXint32t *qcsubj, LRXrealt *qcval) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(qcsubi, maxnumqcnz), LYRAXDEF_ARRAY(qcsubj, maxnumqcnz), LYRAXDEF_ARRAY(qcval, maxnumqcnz)});
  if (r) return r;
  if ((r = checkconindex(task, k))) return r;
  const lyraxqrec &q = task->dat.q;
  // A constraint for which no block exists is an empty one: the count is 0, and the surplus stays
  // as it is because nothing is written.
  if (!q.qcstart || k >= q.qccap) {
    if (numqcnz) *numqcnz = 0;
    return 0;
  }
  return getblock(task, q.qcstart[k], q.qcend[k], maxnumqcnz, qcsurp, numqcnz, qcsubi, qcsubj, qcval);
}

LRXrescodee LRX_getqconk(LRXtask_t task, LRXint32t k, LRXint32t maxnumqcnz, LRXint32t *qcsurp, LRXint32t *numqcnz,
                         LRXint32t *qcsubi, LRXint32t *qcsubj, LRXrealt *qcval) {
  int64_t s = qcsurp ? *qcsurp : 0, n = 0;
  int32_t r = LRX_getqconk64(task, k, maxnumqcnz, qcsurp ? &s : nullptr, &n, qcsubi, qcsubj, qcval);
  return narrow2(task, r, qcsurp, s, numqcnz, n);
}

// Replaces the whole quadratic objective. All triplets are checked before the pool is touched, so
// a refused one leaves the old terms in place. Entries within the tolerance are dropped, and the
// rest are sorted and merged.
LRXrescodee LRX_putqobj(LRXtask_t task, LRXint32t numqonz, const LRXint32t *qosubi, const LRXint32t *qosubj,
                        const LRXrealt *qoval) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(qosubi, numqonz), LYRAXDEF_ARRAY(qosubj, numqonz), LYRAXDEF_ARRAY(qoval, numqonz)});
  if (r) return r;
  lyraxsol_resetstatuses(task);
  if (numqonz < 0) return lrxres_report_err_argument_is_too_large(__FILE__, __LINE__, task, numqonz, "numqonz");
  for (int32_t p = 0; p < numqonz; p++) {
    if ((r = checkentry(task, p, qosubi[p], qosubj[p], "qosubi", "qosubj"))) return r;
    if (qosubj[p] > qosubi[p])
      return lrxres_report_err_qobj_upper_triangle(__FILE__, __LINE__, task, disp(task, qosubi[p]),
                                                   disp(task, qosubj[p]));
    if (std::isnan(qoval[p])) return lrxres_report_err_inv_qobj_val(__FILE__, __LINE__, task, qoval[p], p);
  }
  lyraxqrec &q = task->dat.q;
  if (numqonz == 0) {
    // The old entries are abandoned where they lie; their slots become usable again at the next
    // compaction.
    q.objstart = q.objend = 0;
    return 0;
  }
  mergework w;
  if ((r = takework(task, &w))) {
    dropwork(task, &w);
    return r;
  }
  int32_t start;
  bool atend = false;
  // Fewer triplets than the old block holds are written over it. For the block [10, 20), 6
  // triplets start at 10, since 16 < 20; 10 triplets do not pass the test and go to the end of the
  // pool.
  if (q.objstart + numqonz < q.objend) {
    start = q.objstart;
  } else {
    if (numqonz > q.nfree) {
      const int32_t os = q.objstart, oe = q.objend;
      // The old block is given up before growing, so that its slots do not count as used and
      // compaction can reclaim them. If memory runs out nothing has moved, and the saved offsets
      // are valid again.
      q.objstart = q.objend = 0;
      if ((r = lyraxdat_reserveqnz(task, 1, numqonz))) {
        q.objstart = os;
        q.objend = oe;
        dropwork(task, &w);
        return r;
      }
    }
    // This is the slot behind the last used one, taken only now because growing may have compacted
    // the pool.
    start = q.cap - q.nfree;
    atend = true;
  }
  const double tol = qtol(task);
  int32_t at = start;
  for (int32_t p = 0; p < numqonz; p++)
    if (keep(qoval[p], tol)) {
      q.subi[at] = qosubi[p];
      q.subj[at] = qosubj[p];
      q.val[at] = qoval[p];
      at++;
    }
  // Only entries that were kept use up free slots: of 5 triplets with 2 below the tolerance, nfree
  // falls by 3. In the other case the block was rewritten in place and the end of the pool has not
  // moved.
  if (atend) q.nfree -= at - start;
  q.objstart = start;
  q.objend = sortmerge(task, &w, start, at);
  dropwork(task, &w);
  return 0;
}

// Sets, adds or removes a single term. A value within the tolerance means removal, and the
// statuses are lowered only when something stored was written or removed.
LRXrescodee LRX_putqobjij(LRXtask_t task, LRXint32t i, LRXint32t j, LRXrealt qoij) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if ((r = lyraxdat_checkvarindex(task, i, "i")) || (r = lyraxdat_checkvarindex(task, j, "j"))) return r;
  if (i < j) return lrxres_report_err_qobj_upper_triangle(__FILE__, __LINE__, task, disp(task, i), disp(task, j));
  if (std::isnan(qoij)) return lrxres_report_err_inv_qobj_val(__FILE__, __LINE__, task, qoij, 0);
  lyraxqrec &q = task->dat.q;
  int32_t found = -1;
  for (int32_t p = q.objstart; p < q.objend && found < 0; p++)
    if ((q.subi[p] == i && q.subj[p] == j) || (q.subi[p] == j && q.subj[p] == i)) found = p;
  if (keep(qoij, qtol(task))) {
    if (found >= 0) {
      q.val[found] = qoij;
    } else {
      const int32_t len = q.objend - q.objstart;
      // Room for a copy of the block plus the new entry, with some to spare: for 3 terms at least
      // 8 slots are free afterwards. The call also compacts, so the offsets are read again below.
      if ((r = lyraxdat_reserveqnz(task, 1, 2 * (int64_t)len + 2))) return r;
      // After compaction the objective's block is first; unless nothing
      // follows it, move it behind the last used entry.
      const int32_t end = q.cap - q.nfree;
      // The block can only grow at its own end. Constraint blocks packed behind it would be
      // overwritten, so it moves past them first, and its former place becomes an unused stretch.
      if (q.objend != end) {
        memmove(q.subi + end, q.subi + q.objstart, (size_t)len * sizeof(int32_t));
        memmove(q.subj + end, q.subj + q.objstart, (size_t)len * sizeof(int32_t));
        memmove(q.val + end, q.val + q.objstart, (size_t)len * sizeof(double));
        q.objstart = end;
        q.objend = end + len;
        q.nfree -= len;
      }
      q.subi[q.objend] = i;
      q.subj[q.objend] = j;
      q.val[q.objend] = qoij;
      // The new term stays at the end of the block, which is not sorted again here; readers of a
      // block cannot rely on an order.
      q.objend++;
      q.nfree--;
    }
  } else if (found >= 0) {
    // The last term fills the gap, which avoids shifting the others but changes their order. In a
    // block of 4, removing the term at offset 1 puts the one from offset 3 there. The freed slot
    // is not added to nfree.
    const int32_t last = q.objend - 1;
    q.subi[found] = q.subi[last];
    q.subj[found] = q.subj[last];
    q.val[found] = q.val[last];
    q.objend = last;
  } else {
    // Removing a term that does not exist changes no data, so the stored statuses may stay.
    return 0;
  }
  lyraxsol_resetstatuses(task);
  return 0;
}

// Replaces the quadratic terms of all constraints at once: a constraint that none of the triplets
// names ends up empty. The first pass checks subscripts and counts triplets per constraint, the
// second distributes them into blocks laid out from those counts. Until all memory is obtained the
// old terms stay in place, though they may have been compacted.
LRXrescodee LRX_putqcon(LRXtask_t task, LRXint32t numqcnz, const LRXint32t *qcsubk, const LRXint32t *qcsubi,
                        const LRXint32t *qcsubj, const LRXrealt *qcval) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(qcsubk, numqcnz), LYRAXDEF_ARRAY(qcsubi, numqcnz), LYRAXDEF_ARRAY(qcsubj, numqcnz), LYRAXDEF_ARRAY(qcval, numqcnz)});
  if (r) return r;
  lyraxsol_resetstatuses(task);
  if (numqcnz < 0) return lrxres_report_err_argument_is_too_large(__FILE__, __LINE__, task, numqcnz, "numqcnz");
  const int32_t m = task->numcon, n = task->numvar;
  int32_t *count = nullptr;
  mergework w;
  // Without constraints there is nothing to count; each triplet then fails the test on k before
  // count is used.
  if (m > 0 && !(count = SYSENV_CALLOC(task->sys, int32_t, m))) return lrxres_report_err_space(__FILE__, __LINE__, task);
  for (int32_t p = 0; p < numqcnz && !r; p++) {
    const int32_t k = qcsubk[p], i = qcsubi[p], j = qcsubj[p];
    if (k < 0 || k >= m)
      r = lrxres_report_err_inv_qcon_subk(__FILE__, __LINE__, task, disp(task, k), disp(task, p));
    else if (i < 0)
      r = lrxres_report_err_qcon_subi_too_small(__FILE__, __LINE__, task, disp(task, i), disp(task, p), 0);
    else if (i >= n)
      r = lrxres_report_err_qcon_subi_too_large(__FILE__, __LINE__, task, disp(task, i), disp(task, p), n);
    else if (j < 0 || j >= n)
      r = lrxres_report_err_inv_qcon_subj(__FILE__, __LINE__, task, disp(task, j), disp(task, p));
    else if (i < j)
      r = lrxres_report_err_qcon_upper_triangle(__FILE__, __LINE__, task, disp(task, i), disp(task, j), disp(task, k));
    else
      count[k]++;
  }
  // Covering the last constraint covers all of them, so the loops below can index the block arrays
  // for every k under m.
  if (!r && m > 0) r = needblocks(task, m - 1);
  if (!r) r = takework(task, &w);
  // The old blocks still count as used here, so the new ones go behind them and the old entries
  // are left as an unused stretch.
  if (!r) r = lyraxdat_reserveqnz(task, 1, numqcnz);
  if (!r) {
    lyraxqrec &q = task->dat.q;
    int32_t at = q.cap - q.nfree;
    for (int32_t k = 0; k < m; k++) {
      // Blocks are laid out end to end by their counts. With the first used slot at 10 and counts
      // 2, 0 and 3, they start at 10, 12 and 12, and the last one ends at 15. Each starts empty.
      q.qcstart[k] = q.qcend[k] = at;
      at += count[k];
    }
    // The full number of triplets is taken, because the layout reserves a slot for each of them,
    // including those the tolerance drops.
    q.nfree -= numqcnz;
    const double tol = qtol(task);
    for (int32_t p = 0; p < numqcnz; p++)
      if (keep(qcval[p], tol)) {
        // The block's end serves as its write position. It cannot run into the next block, since
        // no constraint gets more entries than were counted for it.
        int32_t &e = q.qcend[qcsubk[p]];
        q.subi[e] = qcsubi[p];
        q.subj[e] = qcsubj[p];
        q.val[e] = qcval[p];
        e++;
      }
    for (int32_t k = 0; k < m; k++) q.qcend[k] = sortmerge(task, &w, q.qcstart[k], q.qcend[k]);
  }
  dropwork(task, &w);
  if (count) SYSENV_FREE(task->sys, count);
  return r;
}

// Replaces the terms of one constraint and leaves the others' terms unchanged, though their blocks
// may move when the pool grows.
LRXrescodee LRX_putqconk(LRXtask_t task, LRXint32t k, LRXint32t numqcnz, const LRXint32t *qcsubi,
                         const LRXint32t *qcsubj, const LRXrealt *qcval) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(qcsubi, numqcnz), LYRAXDEF_ARRAY(qcsubj, numqcnz), LYRAXDEF_ARRAY(qcval, numqcnz)});
  if (r) return r;
  // A bad constraint index or a negative count is refused before anything changes.
  if ((r = checkconindex(task, k))) return r;
  if (numqcnz < 0) return lrxres_report_err_argument_is_too_large(__FILE__, __LINE__, task, numqcnz, "numqcnz");
  lyraxqrec &q = task->dat.q;
  if (numqcnz == 0) {
    // Emptying the block is a data change too: no stored status may outlive it.
    if (q.qcstart && k < q.qccap) q.qcend[k] = q.qcstart[k];
    lyraxsol_resetstatuses(task);
    return 0;
  }
  // The whole input is checked before statuses, blocks or pool change, so a refused triplet leaves
  // the task as it was.
  for (int32_t p = 0; p < numqcnz; p++) {
    if ((r = checkentry(task, p, qcsubi[p], qcsubj[p], "qcsubi", "qcsubj"))) return r;
    if (qcsubj[p] > qcsubi[p])
      return lrxres_report_err_qcon_upper_triangle(__FILE__, __LINE__, task, disp(task, qcsubi[p]),
                                                   disp(task, qcsubj[p]), disp(task, k));
  }
  lyraxsol_resetstatuses(task);
  mergework w;
  // The block arrays must cover k before its offsets are read below. takework is not reached when
  // they cannot be made, and dropwork then finds nothing to free.
  if ((r = needblocks(task, k)) || (r = takework(task, &w))) {
    dropwork(task, &w);
    return r;
  }
  int32_t start;
  // Reuses the old place only when the block shrinks: for [4, 9), 3 triplets pass since 7 < 9,
  // while 5 go to the end of the pool.
  if (q.qcstart[k] + numqcnz < q.qcend[k]) {
    start = q.qcstart[k];
  } else {
    if (numqcnz > q.nfree) {
      const int32_t os = q.qcstart[k], oe = q.qcend[k];
      // Marks the old block empty so that compaction drops its entries; the saved offsets bring it
      // back if no memory is left.
      q.qcend[k] = q.qcstart[k];
      // Growth at least doubles the pool so that puts of many constraints one
      // by one take few compactions.
      if ((r = lyraxdat_reserveqnz(task, 1, q.cap > numqcnz ? q.cap : numqcnz))) {
        q.qcstart[k] = os;
        q.qcend[k] = oe;
        dropwork(task, &w);
        return r;
      }
    }
    start = q.cap - q.nfree;
    // Takes a slot for every triplet given; those left over by dropped or merged entries stay
    // unused until the next compaction.
    q.nfree -= numqcnz;
  }
  const double tol = qtol(task);
  int32_t at = start;
  for (int32_t p = 0; p < numqcnz; p++)
    if (keep(qcval[p], tol)) {
      q.subi[at] = qcsubi[p];
      q.subj[at] = qcsubj[p];
      q.val[at] = qcval[p];
      at++;
    }
  q.qcstart[k] = start;
  q.qcend[k] = sortmerge(task, &w, start, at);
  dropwork(task, &w);
  return 0;
}

// Classifies the problem by the data it holds now, not by a stored type. The tests go from the
// most general class down: conic data wins over quadratic terms and becomes mixed when both exist,
// and quadratic constraints win over a quadratic objective. A task with none of them is linear.
LRXrescodee LRX_getprobtype(LRXtask_t task, LRXint32t *probtype) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  const bool q = lyraxdat_getnumqobjnz(task) > 0, qc = lyraxdat_hasqcon(task) != 0;
  const bool k = lyraxdat_hasconicdata(task) != 0;
  int32_t t = LRX_PROBTYPE_LO;
  if (k)
    t = (q || qc) ? LRX_PROBTYPE_MIXED : LRX_PROBTYPE_CONIC;
  else if (qc)
    t = LRX_PROBTYPE_QCQO;
  else if (q)
    t = LRX_PROBTYPE_QO;
  if (probtype) *probtype = t;
  return 0;
}

}  // extern "C"
