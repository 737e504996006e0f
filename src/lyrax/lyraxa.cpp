// The constraint matrix interface of a task.
#include "lyrax/lyraxa.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "cpub/spmat.h"
#include "cpub/sprmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/logmsg.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxbuf.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxnam.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxsys.h"
#include "math/mathext.h"

namespace {

// Index of a row or column in the form messages show it, narrowed to 32 bits. It is used for error
// and warning texts, not for addressing the matrix.
inline int32_t disp(lyraxtask *task, int64_t i) { return (int32_t)lyraxsys_displayindex(task, i); }

// Limits of the coefficient checks, read once per call.
struct aijlimits {
  double huge;
  double large;
};
aijlimits getlimits(lyraxtask *task) {
  return {task->dpar[LRX_DPAR_DATA_TOL_AIJ_HUGE], task->dpar[LRX_DPAR_DATA_TOL_AIJ_LARGE]};
}

// Value check of one coefficient of constraint i, variable j.
int32_t checkvalue(lyraxtask *task, const aijlimits &lim, int32_t i, int32_t j, double a) {
  // Finiteness has to be tested first: a NaN compares false with both limits below and would
  // otherwise pass as an ordinary value.
  if (!mathext_isfinite(a))
    return lrxres_report_err_invalid_aij(__FILE__, __LINE__, task, lyraxnam_getconname(task, i), disp(task, i),
                                         lyraxnam_getvarname(task, j), disp(task, j));
  double m = std::fabs(a);
  // The stronger limit is tried before the weaker one, so a value over both gives one report. With
  // huge at 1e20 and large at 1e10, -3e21 is the error, 3e12 the warning, and 5.0 returns 0.
  if (m >= lim.huge)
    return lrxres_report_err_huge_aij(__FILE__, __LINE__, task, a, lyraxnam_getconname(task, i), disp(task, i),
                                      lyraxnam_getvarname(task, j), disp(task, j));
  if (m >= lim.large)
    return lrxres_report_wrn_large_aij(__FILE__, __LINE__, task, a, lyraxnam_getconname(task, i), disp(task, i),
                                       lyraxnam_getvarname(task, j), disp(task, j));
  return 0;
}

// Counts a possible change of A: copies made before it no longer hold.
inline void changed(lyraxtask *task) { task->achanges++; }

}  // namespace

// The column copy of A that lyraxa_getaspmat makes and its transpose, kept
// while A's change count stays. Only a copy laid out as a fresh one, its
// columns one after the other and each listing its rows in increasing
// order, is kept: the store gives every column in that order once it has
// been turned over, so such a copy is the one a fresh copy would be.
struct lyraxacache {
  int64_t stamp;  // the task's change count when it was made
  // sort and slots are the arguments the copy was made with. A request that differs in either
  // cannot be served from it.
  int32_t sort;
  int32_t slots;
  // This member is what gets lent out: lyraxa_endaspmat recognises the cached copy by its address,
  // and finds the enclosing block of a one-off copy from its offset.
  spmat a;
  // Stays null until a caller of lyraxa_lendaspmat asks for the transpose; after that it is reused
  // together with a.
  spmat *at;
};

namespace {

// Frees the transpose, the copy and the record, and clears the task's pointer. Pointers lent out
// from this record are dead afterwards. The copy goes back through lyraxa_freeaspmat, which needs
// the store to be still in place.
void dropcache(lyraxtask *task) {
  lyraxacache *c = task->acache;
  if (!c) return;
  spmat_free(&c->at);
  lyraxa_freeaspmat(task, &c->a);
  SYSENV_FREE(task->sys, c);
  task->acache = nullptr;
}

// Whether a is laid out as a fresh copy or transpose lays it out: the
// vectors one after the other from the start of the storage, each listing
// its entries in increasing order.
bool freshlayout(const spmat *a) {
  // next is where the coming vector has to start. Vectors at [0,3) and [3,5) with ffree 5 pass;
  // [0,3) and [4,6) fail at the second vector because of the gap at 3.
  int64_t next = 0;
  for (int32_t j = 0; j < a->nvec; j++) {
    if (a->beg[j] != next) return false;
    // Strictly increasing, so a repeated index fails as well. Vectors with no entry or one entry
    // skip this loop, but an empty one must still begin at next.
    for (int64_t p = a->beg[j] + 1; p < a->end[j]; p++)
      if (a->sub[p] <= a->sub[p - 1]) return false;
    next = a->end[j];
  }
  // The storage must also start at 0 and its free part must begin right after the last vector,
  // since the free room decides what a solve can fit in.
  return a->base == 0 && a->ffree == next;
}

// Logs and counts a change of the nonzero capacity.
void notecapacity(lyraxtask *task, int64_t oldcap) {
  if (!task->dat.a) return;
  int64_t newcap = sprmat_getmaxsize(task->dat.a);
  if (newcap > oldcap) logmsg_expandanz(task, oldcap, newcap);
  if (newcap != oldcap) lyraxinfo_addiinf(task, LRX_IINF_STO_NUM_A_REALLOC, 1);
}

// Replaces vectors first..last-1 of A (rows when byrows, else columns); P is
// the caller's pointer type (32 or 64 bits). Every start/end pair and the
// arrays they reach are checked before anything is read or changed.
template <typename P>
int32_t putslice(lyraxtask *task, bool byrows, int32_t first, int32_t last, const P *ptrb, const P *ptre,
                 const int32_t *asub, const double *aval) {
  // Widened before subtracting, because first and last are not range-checked yet: 2147483647 minus
  // -1 does not fit in 32 bits.
  const int64_t n = (int64_t)last - first;
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(ptrb, n), LYRAXDEF_ARRAY(ptre, n)});
  if (r) return r;
  int32_t nmajor = byrows ? task->numcon : task->numvar;
  int32_t nminor = byrows ? task->numvar : task->numcon;
  if (first < 0) return lrxres_report_err_first(__FILE__, __LINE__, task, first);
  if (last > nmajor) return lrxres_report_err_last(__FILE__, __LINE__, task, last);
  // An empty or reversed range is accepted as nothing to do, but only after the two bounds have
  // been checked.
  if (first >= last) return 0;
  // used receives how far the start/end pairs reach into asub and aval, which is the length those
  // arrays are then checked for.
  int64_t used = 0;
  r = lyraxdef_checkptrpairs(task, n, ptrb, ptre, "ptrb", &used);
  if (!r) r = lyraxdef_checkarrays(task, {LYRAXDEF_ARRAY(asub, used), LYRAXDEF_ARRAY(aval, used)});
  if (r) return r;
  // Counted before the first vector is stored, so a cached copy is given up even if a later vector
  // fails.
  changed(task);
  // The buffers are sized by the capacity of the other dimension and hold at least one element. A
  // vector cannot overflow ksub and kval, because the duplicate check lets each index through only
  // once.
  int64_t room = byrows ? task->maxnumvar : task->maxnumcon;
  if (room < 1) room = 1;
  int32_t st = 0;
  int32_t *mark = static_cast<int32_t *>(lyraxbuf_alloczeroed(__FILE__, __LINE__, task, room, sizeof(int32_t), &st));
  int32_t *ksub = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, room, sizeof(int32_t), &st));
  double *kval = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, room, sizeof(double), &st));
  if (!st) {
    aijlimits lim = getlimits(task);
    double tol = task->tolaij;
    // Vectors are checked and stored one at a time. If vector k is rejected, those before it have
    // already been replaced, while k and the ones after it keep their old content.
    for (int32_t k = first; k < last && !r; k++) {
      int32_t t = k - first;
      int64_t b = ptrb[t], e = ptre[t];
      // These indices have not been range-checked yet, so the loop skips those outside 0..nminor-1
      // instead of writing outside mark.
      for (int64_t p = b; p < e; p++)
        if (asub[p] >= 0 && asub[p] < nminor) mark[asub[p]] = 0;
      int32_t kept = 0;
      for (int64_t p = b; p < e && !r; p++) {
        int32_t c = asub[p];
        r = lyraxdef_checkrange(task, c, nminor, byrows ? "j" : "i");
        if (r) break;
        // Value checks and messages want (constraint, variable) whichever way the slice runs, so
        // the pair is swapped for columns.
        int32_t ci = byrows ? k : c, cj = byrows ? c : k;
        r = checkvalue(task, lim, ci, cj, aval[p]);
        if (r) break;
        // The mark is set for entries dropped as too small too, so an index listed twice is a
        // duplicate even when one of its values is 0.
        if (mark[c]) {
          r = lrxres_report_err_duplicate_aij(__FILE__, __LINE__, task, lyraxnam_getconname(task, ci), disp(task, ci),
                                              lyraxnam_getvarname(task, cj), disp(task, cj));
          break;
        }
        mark[c] = 1;
        // An entry whose magnitude equals the tolerance is dropped. With tol 1e-12, the values
        // 2.0, 1e-12 and -3.0 leave kept at 2.
        if (std::fabs(aval[p]) > tol) {
          ksub[kept] = c;
          kval[kept] = aval[p];
          kept++;
        }
      }
      // Marks of this vector go back to zero for the pool and the next vector.
      for (int64_t p = b; p < e; p++)
        if (asub[p] >= 0 && asub[p] < nminor) mark[asub[p]] = 0;
      // Tested only after the marks are cleared: lyraxbuf_freezeroed hands the buffer back as all
      // zero, so that must hold on the failing path as well.
      if (r) break;
      // Five listed entries of which three were kept give 2. If the warning returns a nonzero
      // code, the vector is not stored.
      int64_t dropped = (e - b) - kept;
      if (dropped > 0) {
        r = byrows ? lrxres_report_wrn_zeros_in_sparse_row(__FILE__, __LINE__, task, dropped,
                                                           lyraxnam_getconname(task, k), k, "A")
                   : lrxres_report_wrn_zeros_in_sparse_col(__FILE__, __LINE__, task, dropped,
                                                           lyraxnam_getvarname(task, k), k, "A");
        if (r) break;
      }
      int32_t s = byrows ? sprmat_putrow(task->dat.a, k, kept, ksub, kval) : sprmat_putcol(task->dat.a, k, kept, ksub, kval);
      r = lyraxa_mapstatus(__FILE__, __LINE__, task, s);
    }
  } else {
    r = st;
  }
  // Runs after failures too, since earlier vectors of the slice may already have been replaced.
  lyraxsol_resetstatuses(task);
  if (mark) lyraxbuf_freezeroed(__FILE__, __LINE__, task, (void **)&mark);
  if (ksub) lyraxbuf_free(__FILE__, __LINE__, task, (void **)&ksub);
  if (kval) lyraxbuf_free(__FILE__, __LINE__, task, (void **)&kval);
  return r;
}

// Replaces the vectors named in sub, one putslice call for each. All pointer pairs, array lengths
// and vector indices are checked first; the entries themselves are checked vector by vector, so a
// bad entry in the third vector leaves the first two replaced. A vector named twice ends with its
// later content.
template <typename P>
int32_t putlist(lyraxtask *task, bool byrows, int32_t num, const int32_t *sub, const P *ptrb, const P *ptre,
                const int32_t *asub, const double *aval) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(sub, num), LYRAXDEF_ARRAY(ptrb, num), LYRAXDEF_ARRAY(ptre, num)});
  if (r) return r;
  int64_t used = 0;
  r = lyraxdef_checkptrpairs(task, num, ptrb, ptre, "ptrb", &used);
  if (!r) r = lyraxdef_checkarrays(task, {LYRAXDEF_ARRAY(asub, used), LYRAXDEF_ARRAY(aval, used)});
  if (r) return r;
  int32_t count = byrows ? task->numcon : task->numvar;
  int32_t bad = 0;
  // The row form goes through the whole list, reports each bad index and returns the code of the
  // last one.
  for (int32_t k = 0; k < num; k++) {
    int32_t x = lyraxdef_checkrange(task, sub[k], count, byrows ? "asub" : "sub");
    if (x) {
      bad = x;
      if (!byrows) break;  // the column form stops at the first bad index
    }
  }
  if (bad) return bad;
  for (int32_t k = 0; k < num && !r; k++) {
    // The vector is passed as a slice of length one with its arrays moved to its start: ptrb 4 and
    // ptre 7 become b = 0, e = 3 with asub + 4 and aval + 4. As b and e are 64 bits wide, both
    // pointer types end in the same putslice instance.
    int64_t b = 0, e = (int64_t)ptre[k] - (int64_t)ptrb[k];
    // An empty vector may come with null arrays: nothing is read from them.
    r = putslice(task, byrows, sub[k], sub[k] + 1, &b, &e, e > 0 ? asub + ptrb[k] : asub, e > 0 ? aval + ptrb[k] : aval);
  }
  return r;
}

// Accepts first greater than last as long as both are within bounds; the callers treat that as an
// empty slice.
int32_t checkslicerange(lyraxtask *task, int32_t first, int32_t last, int32_t count) {
  if (first < 0) return lrxres_report_err_first(__FILE__, __LINE__, task, first);
  if (last < 0 || last > count) return lrxres_report_err_last(__FILE__, __LINE__, task, last);
  return 0;
}

// The slice getters share their checks: task, slice range over the rows
// (constraints) or columns (variables), and the surplus, which counts free
// room from the end of the caller's arrays. fetch(store) then copies the slice.
template <typename Int, typename Fetch>
int32_t getslice(lyraxtask *task, int32_t byrows, int32_t first, int32_t last, Int maxnumnz, Int *surp,
                 std::initializer_list<lyraxarray> arrays, Fetch fetch) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = checkslicerange(task, first, last, byrows ? task->numcon : task->numvar);
  if (!r) r = lyraxdef_checkarrays(task, {LYRAXDEF_ARRAY(surp, 1)});
  if (!r) r = lyraxdef_checkarrays(task, arrays);
  if (r) return r;
  // The surplus is read only once surp itself has been checked. With maxnumnz 100 and a surplus of
  // 40, the first 60 places are taken; a surplus of 101 or -1 is refused.
  if (*surp < 0 || *surp > maxnumnz) return lrxres_report_err_invalid_surplus(__FILE__, __LINE__, task);
  // An empty slice succeeds without calling fetch, so the surplus and the output arrays keep their
  // content.
  if (first >= last) return 0;
  return lyraxa_mapstatus(__FILE__, __LINE__, task, fetch(task->dat.a));
}

// Number of entries in the rows (byrows) or columns [first, last).
int32_t slicenumnz(lyraxtask *task, int32_t byrows, int32_t first, int32_t last, int64_t *numnz) {
  // Cleared before any check, so a failing call and an empty slice both leave 0 rather than an old
  // value.
  if (numnz) *numnz = 0;
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = checkslicerange(task, first, last, byrows ? task->numcon : task->numvar);
  if (r || first >= last) return r;
  int64_t n = 0;
  // The full range of the other dimension turns the piece count into a count of whole rows or
  // whole columns.
  r = lyraxa_mapstatus(__FILE__, __LINE__, task,
                       byrows ? sprmat_getpiecenumnz(task->dat.a, first, last, 0, task->numvar, &n)
                              : sprmat_getpiecenumnz(task->dat.a, 0, task->numcon, first, last, &n));
  if (!r && numnz) *numnz = n;
  return r;
}

}  // namespace

// Turns a status of the matrix store into a response code and reports it. Callers pass their own
// file and line, so the report names the place of the store call rather than this function. A
// status not listed here is reported as an unknown error.
int32_t lyraxa_mapstatus(const char *file, int32_t line, lyraxtask *task, int32_t status) {
  switch (status) {
    case SPRMAT_OK: return 0;
    case SPRMAT_ROWCAP: return lrxres_report_err_internal(file, line, task, "append rows");
    case SPRMAT_SIZE: return lrxres_report_err_internal(file, line, task, " maxsize is too small");
    case SPRMAT_SPACE: return lrxres_report_err_space(file, line, task);
    case SPRMAT_SURPLUS: return lrxres_report_err_negative_surplus(file, line, task);
    default: return lrxres_report_err_unknown(file, line, task);
  }
}

// Sets the row capacity and creates the store when it is first needed. With count at 0 or below,
// the store is freed if there is no room for variables either; otherwise it stays and only its row
// capacity goes to 0, so the column side is kept.
int32_t lyraxa_putmaxnumrows(lyraxtask *task, int32_t count) {
  changed(task);
  if (count <= 0) {
    if (task->maxnumvar <= 0) {
      lyraxa_free(task);
      return 0;
    }
    if (!task->dat.a) return 0;
    return lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_setmaxnumrows(task->dat.a, 0));
  }
  if (!task->dat.a) {
    // Created with the limits the task holds now, which may differ from count; the
    // sprmat_setmaxnumrows call below brings the rows to count.
    task->dat.a = sprmat_create(task->sys, task->maxnumcon, task->maxnumvar);
    if (!task->dat.a) return lrxres_report_err_space(__FILE__, __LINE__, task);
    // A request for 0 nonzeros still gives the new store room for maxnumcon entries, because
    // LRX_putmaxnumanz adds that number.
    int32_t r = LRX_putmaxnumanz(task, 0);
    if (r) return r;
  }
  int32_t r = lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_setmaxnumrows(task->dat.a, count));
  // The slack follows the row capacity, so it is set again whenever that changes. The column
  // version has no such step.
  if (!r) sprmat_setslack(task->dat.a, count);
  return r;
}

// Mirror of lyraxa_putmaxnumrows for columns: here the row capacity decides whether a count of 0
// frees the store or only empties the column side.
int32_t lyraxa_putmaxnumcols(lyraxtask *task, int32_t count) {
  changed(task);
  if (count <= 0) {
    if (task->maxnumcon <= 0) {
      lyraxa_free(task);
      return 0;
    }
    if (!task->dat.a) return 0;
    return lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_setmaxnumcols(task->dat.a, 0));
  }
  if (!task->dat.a) {
    task->dat.a = sprmat_create(task->sys, task->maxnumcon, task->maxnumvar);
    if (!task->dat.a) return lrxres_report_err_space(__FILE__, __LINE__, task);
    int32_t r = LRX_putmaxnumanz(task, 0);
    if (r) return r;
  }
  return lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_setmaxnumcols(task->dat.a, count));
}

void lyraxa_free(lyraxtask *task) {
  changed(task);
  // The cached copy has to go before the store, because lyraxa_freeaspmat chooses how to release
  // it by whether the store exists.
  dropcache(task);
  sprmat_delete(&task->dat.a);
}

// Without a store there is nothing to extend and the call succeeds; the same holds for the other
// structural operations below.
int32_t lyraxa_appendrows(lyraxtask *task, int32_t count) {
  changed(task);
  if (count <= 0 || !task->dat.a) return 0;
  return lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_appendrows(task->dat.a, count));
}

int32_t lyraxa_appendcols(lyraxtask *task, int32_t count) {
  changed(task);
  if (count <= 0 || !task->dat.a) return 0;
  return lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_appendcols(task->dat.a, count));
}

int32_t lyraxa_bycolumns(lyraxtask *task) {
  changed(task);
  if (!task->dat.a) return 0;
  return lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_tocols(task->dat.a));
}

// The status is asserted to be 0 instead of being mapped to a response code, so a map the store
// refuses counts as an internal error. lyraxa_permutecols treats its perm the same way.
int32_t lyraxa_renumberrows(lyraxtask *task, const int32_t *map) {
  changed(task);
  if (!task->dat.a) return 0;
  LYRAXSYS_ASSERT(task, sprmat_renumberrows(task->dat.a, map) == 0);
  return 0;
}

int32_t lyraxa_permutecols(lyraxtask *task, const int32_t *perm, int64_t *work) {
  changed(task);
  if (!task->dat.a) return 0;
  LYRAXSYS_ASSERT(task, sprmat_permutecols(task->dat.a, perm, work) == 0);
  return 0;
}

int32_t lyraxa_droplastrows(lyraxtask *task, int32_t count) {
  changed(task);
  if (!task->dat.a) return 0;
  return lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_droplastrows(task->dat.a, count));
}

int32_t lyraxa_droplastcols(lyraxtask *task, int32_t count) {
  changed(task);
  if (!task->dat.a) return 0;
  return lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_droplastcols(task->dat.a, count));
}

// Unlike the operations above, this does not raise the change count, so a cached column copy stays
// in use across a commit.
int32_t lyraxa_commit(lyraxtask *task) {
  if (!task->dat.a) return 0;
  return lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_flush(task->dat.a));
}

int64_t lyraxa_getmaxnumanz(lyraxtask *task) { return task->dat.a ? sprmat_getmaxsize(task->dat.a) : 0; }

int32_t lyraxa_checkmaxnumanz(lyraxtask *task, int64_t maxnumanz) {
  // The store keeps maxnumanz + maxnumcon entries and up to one slack entry
  // per row on top, each an int32 index and a double value.
  constexpr int64_t kEntries = INT64_MAX / (int64_t)(sizeof(int32_t) + sizeof(double));
  // Room for maxnumcon and for the slack, each at most INT32_MAX. The largest accepted value is
  // thus 768614336404564650 - 4294967294 = 768614332109597356, and adding maxnumcon later cannot
  // overflow.
  constexpr int64_t kHeadroom = 2 * (int64_t)INT32_MAX;
  if (maxnumanz < 0) return lrxres_report_err_too_small_maxnumanz(__FILE__, __LINE__, task, maxnumanz);
  if (maxnumanz > kEntries - kHeadroom)
    return lrxres_report_err_argument_is_too_large(__FILE__, __LINE__, task, maxnumanz, "maxnumanz");
  return 0;
}

double lyraxa_getatruncatetol(lyraxtask *task) { return task->tolaij; }

// Stores a row as the caller gives it: the range, value and duplicate checks of putslice and its
// dropping of small entries are not repeated here. The solution statuses are reset whatever the
// outcome, even without a store.
int32_t lyraxa_putrow(lyraxtask *task, int32_t i, int32_t count, const int32_t *sub, const double *val) {
  changed(task);
  int32_t r = task->dat.a ? lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_putrow(task->dat.a, i, count, sub, val))
                          : 0;
  lyraxsol_resetstatuses(task);
  return r;
}

// list names the rows to take out and count is its length; a count of 0 or below returns before
// list is looked at. lyraxa_removecols works alike.
int32_t lyraxa_removerows(lyraxtask *task, int32_t count, const int32_t *list) {
  changed(task);
  if (count <= 0 || !task->dat.a) return 0;
  return lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_removerows(task->dat.a, count, list));
}

int32_t lyraxa_removecols(lyraxtask *task, int32_t count, const int32_t *list) {
  changed(task);
  if (count <= 0 || !task->dat.a) return 0;
  return lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_removecols(task->dat.a, count, list));
}

// Empties the matrix but leaves the store in place, whereas lyraxa_free gives it up.
int32_t lyraxa_clear(lyraxtask *task) {
  changed(task);
  if (!task->dat.a) return 0;
  return lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_clearall(task->dat.a));
}

int32_t lyraxa_printcol(lyraxtask *task, int32_t j) {
  if (task->dat.a) sprmat_printcol(task->dat.a, j);
  return 0;
}

// Consistency check that the store and the task agree on the number of rows and columns. A
// mismatch goes to stoptask with the caller's file and line, not into the return value.
int32_t lyraxa_checkdims(lyraxtask *task, const char *file, int32_t line, int32_t full) {
  if (!task->dat.a) return 0;
  int32_t nr, nc;
  sprmat_getnumrows(task->dat.a, &nr);
  sprmat_getnumcols(task->dat.a, &nc);
  if (nr != task->numcon) stoptask(task, file, line, "Mismatch numcon: %d numrow: %d\n", task->numcon, nr);
  if (nc != task->numvar) stoptask(task, file, line, "Mismatch numcol: %d numvar: %d\n", nc, task->numvar);
  // Only on request, the store is also made to check its own structure.
  if (full) sprmat_check(file, line, task->dat.a);
  return 0;
}

// Copies A by columns into new arrays, to be released with lyraxa_freeacopy. The outputs are
// cleared first, so a task without a store gives success with null arrays; callers must take null
// pointers together with a 0 return as an empty matrix.
int32_t lyraxa_copya(lyraxtask *task, int32_t slots, int64_t slack, int64_t *capacity, int64_t *surplus,
                     int64_t **ptrb, int64_t **ptre, int32_t **sub, double **val) {
  *ptrb = *ptre = nullptr;
  *sub = nullptr;
  *val = nullptr;
  if (capacity) *capacity = 0;
  if (surplus) *surplus = 0;
  if (!task->dat.a) return 0;
  int32_t s = sprmat_copybycol(task->dat.a, slots, slack, capacity, surplus, ptrb, ptre, sub, val);
  return lyraxa_mapstatus(__FILE__, __LINE__, task, s);
}

// Gives read access by column through const pointers, with no slots or slack to ask for. As in
// lyraxa_copya, no store means success with null arrays.
int32_t lyraxa_reada(lyraxtask *task, const int64_t **ptrb, const int64_t **ptre, const int32_t **sub,
                     const double **val) {
  *ptrb = *ptre = nullptr;
  *sub = nullptr;
  *val = nullptr;
  if (!task->dat.a) return 0;
  return lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_readbycol(task->dat.a, ptrb, ptre, sub, val));
}

// The arrays go back through the store they were copied from, so this must be called while that
// store exists; without one it does nothing.
int32_t lyraxa_freeacopy(lyraxtask *task, const char *, int32_t, int64_t **ptrb, int64_t **ptre, int32_t **sub,
                         double **val) {
  if (task->dat.a) sprmat_freecopy(task->dat.a, nullptr, ptrb, ptre, sub, val);
  return 0;
}

// Builds a column-wise copy of A in view, with one vector for each variable and constraint indices
// as entries. slots becomes the number of vectors it has places for. The result is released with
// lyraxa_freeaspmat, also when the task has no store.
int32_t lyraxa_getaspmat(lyraxtask *task, int32_t sort, int32_t slots, spmat *view) {
  *view = spmat{};
  int64_t *beg = nullptr, *end = nullptr, capacity = 0, numanz = 0;
  int32_t *sub = nullptr;
  double *val = nullptr;
  int32_t r = 0;
  if (task->dat.a) {
    r = LRX_getnumanz64(task, &numanz);
    // The slack gives a solve room to grow: 900 entries and 50 constraints ask for 900 / 3 + 50 =
    // 350 extra.
    if (!r) r = lyraxa_copya(task, slots, numanz / 3 + task->numcon, &capacity, nullptr, &beg, &end, &sub, &val);
    if (r) return r;
  } else if (slots > 0) {
    // With no store, zeroed starts and ends make every column the empty range [0,0), and sub and
    // val stay null.
    beg = SYSENV_CALLOC(task->sys, int64_t, slots);
    end = SYSENV_CALLOC(task->sys, int64_t, slots);
    if (!beg || !end) {
      SYSENV_FREE(task->sys, beg);
      SYSENV_FREE(task->sys, end);
      return lrxres_report_err_space(__FILE__, __LINE__, task);
    }
  }
  view->sys = task->sys;
  view->math = task->math;
  view->maxnvec = slots;
  view->maxvlen = task->numcon;
  // The arrays are marked as not the matrix's own; lyraxa_freeaspmat releases them by the way they
  // were obtained.
  view->borrowed = 1;
  view->beg = beg;
  view->end = end;
  spmat_attach(view, task->numvar, task->numcon, 0, 0, capacity, nullptr, nullptr, sub, val);
  if (sort) {
    // Two transpositions leave every column's row indices increasing.
    spmat *rows = nullptr;
    if (!spmat_transpose(view, nullptr, 0, 0, &rows)) {
      lyraxa_freeaspmat(task, view);
      return lrxres_report_err_space(__FILE__, __LINE__, task);
    }
    // Going through the rows in order 0, 1, 2, ... refills each column, so one that listed rows 5,
    // 2 now lists 2, 5. The result is written back into view, and the row form is needed no
    // longer.
    spmat_transpose(rows, nullptr, 0, 1, &view);
    spmat_free(&rows);
  }
  return 0;
}

// Lends the column copy and, with wantat, its transpose; each lend is to be ended with
// lyraxa_endaspmat. kept tells whether the pair comes from the cache. Cached pointers hold only
// until the pair is dropped, which a later lend does after a change of A or for another sort or
// slots, and lyraxa_free does too.
int32_t lyraxa_lendaspmat(lyraxtask *task, int32_t sort, int32_t slots, int32_t wantat, spmat **a, spmat **at,
                          int32_t *kept) {
  *a = *at = nullptr;
  if (kept) *kept = 0;
  lyraxacache *c = task->acache;
  // The dimensions are compared besides the change count, so a copy whose shape no longer matches
  // the task is not lent.
  if (c && (c->stamp != task->achanges || c->sort != sort || c->slots != slots || c->a.nvec != task->numvar ||
            c->a.vlen != task->numcon))
    dropcache(task);
  if (!task->acache) {
    c = SYSENV_CALLOC(task->sys, lyraxacache, 1);
    if (!c) return lrxres_report_err_space(__FILE__, __LINE__, task);
    int32_t r = lyraxa_getaspmat(task, sort, slots, &c->a);
    if (r) {
      SYSENV_FREE(task->sys, c);
      return r;
    }
    // From here on, any step that raises the change count makes the comparison above fail at the
    // next lend.
    c->stamp = task->achanges;
    c->sort = sort;
    c->slots = slots;
    // The record is not hung on the task in this case, so the next lend builds a new copy. *at
    // stays null and kept stays 0.
    if (!task->dat.a || !freshlayout(&c->a)) {
      // A one-off copy: the caller transposes it itself.
      *a = &c->a;
      return 0;
    }
    task->acache = c;
  }
  c = task->acache;
  // The transpose is made at the first request and found ready by later ones. It is handed out
  // even to a caller that did not ask, if it already exists. On failure the whole pair is dropped,
  // and the outputs are still null.
  if (wantat && !c->at && !spmat_transpose(&c->a, nullptr, 0, 0, &c->at)) {
    dropcache(task);
    return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  *a = &c->a;
  *at = c->at;
  if (kept) *kept = 1;
  return 0;
}

// Ends a loan and clears the caller's pointers. intact says the columns hold the same matrix
// again, akept that they were never moved, and refilled that the transpose was rebuilt in its
// usual layout; the last two only save the layout checks.
void lyraxa_endaspmat(lyraxtask *task, spmat **a, spmat **at, int32_t intact, int32_t refilled, int32_t akept) {
  lyraxacache *c = task->acache;
  // The address tells the two kinds of loan apart: the cached copy is kept or dropped, anything
  // else is a one-off copy to be released here.
  if (c && *a == &c->a) {
    // A solve that took columns out and put them back may leave the rows
    // listing their columns in another order, or the vectors elsewhere in
    // their storage. The next solve must meet the pair a fresh copy gives
    // (sums run in the order of the entries, and the free room decides
    // what fits): the transpose is laid out anew from the columns, and
    // columns moved send the pair away.
    // A transpose the solve refilled as transposing lays it out needs no
    // check, nor columns the solve says it left where they were.
    if (!intact || (!akept && !freshlayout(&c->a))) dropcache(task);
    else if (c->at && !refilled && !freshlayout(c->at)) spmat_transpose(&c->a, nullptr, 0, 0, &c->at);
  } else if (*a) {
    // The one-off copy; its record is the first member of the block lent.
    lyraxacache *own = reinterpret_cast<lyraxacache *>(reinterpret_cast<char *>(*a) - offsetof(lyraxacache, a));
    // The matrix lives inside the block, so its arrays are released before the block itself.
    lyraxa_freeaspmat(task, &own->a);
    SYSENV_FREE(task->sys, own);
  }
  *a = *at = nullptr;
}

// Releases by the same route lyraxa_getaspmat took, judged by whether a store exists now. A view
// made from a store must therefore be freed before that store is.
void lyraxa_freeaspmat(lyraxtask *task, spmat *view) {
  if (task->dat.a) {
    lyraxa_freeacopy(task, __FILE__, __LINE__, &view->beg, &view->end, &view->sub, &view->val);
  } else {
    SYSENV_FREE(task->sys, view->beg);
    SYSENV_FREE(task->sys, view->end);
  }
  *view = spmat{};
}

extern "C" {

// Sets one coefficient. Indices and value are checked first, so a rejected call changes neither A
// nor the solutions.
LRXrescodee LRX_putaij(LRXtask_t task, LRXint32t i, LRXint32t j, LRXrealt aij) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = lyraxdef_checkrangedisplay(task, i, task->numcon, "i");
  if (!r) r = lyraxdef_checkrangedisplay(task, j, task->numvar, "j");
  if (!r) r = checkvalue(task, getlimits(task), i, j, aij);
  if (r) return r;
  // Read before the put, which may have to enlarge the store; notecapacity compares the two
  // capacities afterwards.
  int64_t oldcap = lyraxa_getmaxnumanz(task);
  changed(task);
  lyraxsol_achanged(task);
  // Small values are not filtered here: the tolerance goes along and the store applies it.
  r = lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_putaij(task->dat.a, i, j, task->tolaij, aij));
  notecapacity(task, oldcap);
  return r;
}

// Sets a list of coefficients given as triplets. All row indices are checked first, then all
// column indices, then all values, and only then is A touched, so an error in the last triplet
// leaves the matrix as it was.
LRXrescodee LRX_putaijlist64(LRXtask_t task, LRXint64t num, const LRXint32t *subi, const LRXint32t *subj,
                             const LRXrealt *valij) {
  if (num <= 0) return 0;
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(subi, num), LYRAXDEF_ARRAY(subj, num), LYRAXDEF_ARRAY(valij, num)});
  if (r) return r;
  // Runs to the end of the list, so each bad row index is reported and the last one gives the
  // return code. The column indices and values below stop at the first error.
  for (int64_t k = 0; k < num; k++) {
    int32_t x = lyraxdef_checkrangedisplay(task, subi[k], task->numcon, "subi");
    if (x) r = x;
  }
  if (r) return r;
  for (int64_t k = 0; k < num && !r; k++) r = lyraxdef_checkrangedisplay(task, subj[k], task->numvar, "subj");
  if (r) return r;
  aijlimits lim = getlimits(task);
  for (int64_t k = 0; k < num && !r; k++) r = checkvalue(task, lim, subi[k], subj[k], valij[k]);
  if (r) return r;
  // A change of A voids what the stored solutions claimed, as for a single put.
  changed(task);
  lyraxsol_achanged(task);
  return lyraxa_mapstatus(__FILE__, __LINE__, task,
                          sprmat_putaijlist(task->dat.a, num, subi, subj, valij, task->tolaij));
}

LRXrescodee LRX_putaijlist(LRXtask_t task, LRXint32t num, const LRXint32t *subi, const LRXint32t *subj,
                           const LRXrealt *valij) {
  return LRX_putaijlist64(task, num, subi, subj, valij);
}

// The pointer type selects the putslice instance: the 64-bit forms can address more than
// 2147483647 entries in asub and aval, the 32-bit forms below cannot.
LRXrescodee LRX_putarowslice64(LRXtask_t task, LRXint32t first, LRXint32t last, const LRXint64t *ptrb,
                               const LRXint64t *ptre, const LRXint32t *asub, const LRXrealt *aval) {
  return putslice(task, true, first, last, ptrb, ptre, asub, aval);
}

LRXrescodee LRX_putacolslice64(LRXtask_t task, LRXint32t first, LRXint32t last, const LRXint64t *ptrb,
                               const LRXint64t *ptre, const LRXint32t *asub, const LRXrealt *aval) {
  return putslice(task, false, first, last, ptrb, ptre, asub, aval);
}

LRXrescodee LRX_putarowslice(LRXtask_t task, LRXint32t first, LRXint32t last, const LRXint32t *ptrb,
                             const LRXint32t *ptre, const LRXint32t *asub, const LRXrealt *aval) {
  return putslice(task, true, first, last, ptrb, ptre, asub, aval);
}

LRXrescodee LRX_putacolslice(LRXtask_t task, LRXint32t first, LRXint32t last, const LRXint32t *ptrb,
                             const LRXint32t *ptre, const LRXint32t *asub, const LRXrealt *aval) {
  return putslice(task, false, first, last, ptrb, ptre, asub, aval);
}

// Replaces one row as a slice of length one. With nzi 0 the row ends up empty.
LRXrescodee LRX_putarow(LRXtask_t task, LRXint32t i, LRXint32t nzi, const LRXint32t *subi, const LRXrealt *vali) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(subi, nzi), LYRAXDEF_ARRAY(vali, nzi)});
  // Checked here so that a bad i is reported under its own name rather than as a slice bound, and
  // so that i + 1 below cannot overflow.
  if (!r) r = lyraxdef_checkrange(task, i, task->numcon, "i");
  if (r) return r;
  int64_t b = 0, e = nzi;
  return putslice(task, true, i, i + 1, &b, &e, subi, vali);
}

// Column counterpart of LRX_putarow: entries not listed in subj are gone from the column
// afterwards.
LRXrescodee LRX_putacol(LRXtask_t task, LRXint32t j, LRXint32t nzj, const LRXint32t *subj, const LRXrealt *valj) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(subj, nzj), LYRAXDEF_ARRAY(valj, nzj)});
  if (!r) r = lyraxdef_checkrange(task, j, task->numvar, "j");
  if (r) return r;
  int64_t b = 0, e = nzj;
  return putslice(task, false, j, j + 1, &b, &e, subj, valj);
}

LRXrescodee LRX_putarowlist64(LRXtask_t task, LRXint32t num, const LRXint32t *sub, const LRXint64t *ptrb,
                              const LRXint64t *ptre, const LRXint32t *asub, const LRXrealt *aval) {
  return putlist(task, true, num, sub, ptrb, ptre, asub, aval);
}

LRXrescodee LRX_putarowlist(LRXtask_t task, LRXint32t num, const LRXint32t *sub, const LRXint32t *ptrb,
                            const LRXint32t *ptre, const LRXint32t *asub, const LRXrealt *aval) {
  return putlist(task, true, num, sub, ptrb, ptre, asub, aval);
}

LRXrescodee LRX_putacollist64(LRXtask_t task, LRXint32t num, const LRXint32t *sub, const LRXint64t *ptrb,
                              const LRXint64t *ptre, const LRXint32t *asub, const LRXrealt *aval) {
  return putlist(task, false, num, sub, ptrb, ptre, asub, aval);
}

LRXrescodee LRX_putacollist(LRXtask_t task, LRXint32t num, const LRXint32t *sub, const LRXint32t *ptrb,
                            const LRXint32t *ptre, const LRXint32t *asub, const LRXrealt *aval) {
  return putlist(task, false, num, sub, ptrb, ptre, asub, aval);
}

LRXrescodee LRX_getaij(LRXtask_t task, LRXint32t i, LRXint32t j, LRXrealt *aij) {
  // Written before the checks, so a failing call leaves 0.0 and not an old value.
  if (aij) *aij = 0.0;
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = lyraxdef_checkindex(__FILE__, __LINE__, 0, task, "i", LRX_PI_CON, i);
  if (!r) r = lyraxdef_checkindex(__FILE__, __LINE__, 0, task, "j", LRX_PI_VAR, j);
  if (r) return r;
  double v = 0.0;
  sprmat_getaij(task->dat.a, i, j, &v);
  if (aij) *aij = v;
  return 0;
}

// On failure *nzi keeps its old value, unlike the slice counts, which are cleared first.
LRXrescodee LRX_getarownumnz(LRXtask_t task, LRXint32t i, LRXint32t *nzi) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = lyraxdef_checkrange(task, i, task->numcon, "i");
  if (r) return r;
  int32_t n = 0;
  r = lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_getrownumnz(task->dat.a, i, &n));
  if (!r && nzi) *nzi = n;
  return r;
}

LRXrescodee LRX_getacolnumnz(LRXtask_t task, LRXint32t j, LRXint32t *nzj) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = lyraxdef_checkrange(task, j, task->numvar, "j");
  if (r) return r;
  int32_t n = 0;
  r = lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_getcolnumnz(task->dat.a, j, &n));
  if (!r && nzj) *nzj = n;
  return r;
}

// No array length is passed, so subi and vali must already have room for the whole row;
// LRX_getarownumnz gives the number needed.
LRXrescodee LRX_getarow(LRXtask_t task, LRXint32t i, LRXint32t *nzi, LRXint32t *subi, LRXrealt *vali) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = lyraxdef_checkrange(task, i, task->numcon, "i");
  if (r) return r;
  return lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_getrow(task->dat.a, i, nzi, subi, vali));
}

// As for a row, the caller sizes subj and valj beforehand, with LRX_getacolnumnz.
LRXrescodee LRX_getacol(LRXtask_t task, LRXint32t j, LRXint32t *nzj, LRXint32t *subj, LRXrealt *valj) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = lyraxdef_checkrange(task, j, task->numvar, "j");
  if (r) return r;
  return lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_getcol(task->dat.a, j, nzj, subj, valj));
}

LRXrescodee LRX_getarowslice64(LRXtask_t task, LRXint32t first, LRXint32t last, LRXint64t maxnumnz,
                               LRXint64t *surp, LRXint64t *ptrb, LRXint64t *ptre, LRXint32t *sub, LRXrealt *val) {
  // The array lengths are worked out before getslice has checked the bounds, hence the widening of
  // last before the subtraction.
  return getslice(task, 1, first, last, maxnumnz, surp,
                  {LYRAXDEF_ARRAY(ptrb, (int64_t)last - first), LYRAXDEF_ARRAY(ptre, (int64_t)last - first),
                   LYRAXDEF_ARRAY(sub, maxnumnz), LYRAXDEF_ARRAY(val, maxnumnz)},
                  [&](sprmat *a) {
    return sprmat_getrowslice64(a, first, last, maxnumnz, surp, ptrb, ptre, sub, val);
  });
}

LRXrescodee LRX_getacolslice64(LRXtask_t task, LRXint32t first, LRXint32t last, LRXint64t maxnumnz,
                               LRXint64t *surp, LRXint64t *ptrb, LRXint64t *ptre, LRXint32t *sub, LRXrealt *val) {
  return getslice(task, 0, first, last, maxnumnz, surp,
                  {LYRAXDEF_ARRAY(ptrb, (int64_t)last - first), LYRAXDEF_ARRAY(ptre, (int64_t)last - first),
                   LYRAXDEF_ARRAY(sub, maxnumnz), LYRAXDEF_ARRAY(val, maxnumnz)},
                  [&](sprmat *a) {
    return sprmat_getcolslice64(a, first, last, maxnumnz, surp, ptrb, ptre, sub, val);
  });
}

// The 32-bit form has its own store function because surplus, starts and ends are all written in
// the caller's type.
LRXrescodee LRX_getarowslice(LRXtask_t task, LRXint32t first, LRXint32t last, LRXint32t maxnumnz, LRXint32t *surp,
                             LRXint32t *ptrb, LRXint32t *ptre, LRXint32t *sub, LRXrealt *val) {
  return getslice(task, 1, first, last, maxnumnz, surp,
                  {LYRAXDEF_ARRAY(ptrb, (int64_t)last - first), LYRAXDEF_ARRAY(ptre, (int64_t)last - first),
                   LYRAXDEF_ARRAY(sub, maxnumnz), LYRAXDEF_ARRAY(val, maxnumnz)},
                  [&](sprmat *a) {
    return sprmat_getrowslice32(a, first, last, maxnumnz, surp, ptrb, ptre, sub, val);
  });
}

LRXrescodee LRX_getacolslice(LRXtask_t task, LRXint32t first, LRXint32t last, LRXint32t maxnumnz, LRXint32t *surp,
                             LRXint32t *ptrb, LRXint32t *ptre, LRXint32t *sub, LRXrealt *val) {
  return getslice(task, 0, first, last, maxnumnz, surp,
                  {LYRAXDEF_ARRAY(ptrb, (int64_t)last - first), LYRAXDEF_ARRAY(ptre, (int64_t)last - first),
                   LYRAXDEF_ARRAY(sub, maxnumnz), LYRAXDEF_ARRAY(val, maxnumnz)},
                  [&](sprmat *a) {
    return sprmat_getcolslice32(a, first, last, maxnumnz, surp, ptrb, ptre, sub, val);
  });
}

// Returns the slice as triplets, one (subi, subj, val) for each entry. There are no start and end
// arrays, so all three outputs are sized by maxnumnz.
LRXrescodee LRX_getarowslicetrip(LRXtask_t task, LRXint32t first, LRXint32t last, LRXint64t maxnumnz,
                                 LRXint64t *surp, LRXint32t *subi, LRXint32t *subj, LRXrealt *val) {
  return getslice(task, 1, first, last, maxnumnz, surp,
                  {LYRAXDEF_ARRAY(subi, maxnumnz), LYRAXDEF_ARRAY(subj, maxnumnz), LYRAXDEF_ARRAY(val, maxnumnz)},
                  [&](sprmat *a) {
    return sprmat_getrowslicetrip(a, first, last, maxnumnz, surp, subi, subj, val);
  });
}

LRXrescodee LRX_getacolslicetrip(LRXtask_t task, LRXint32t first, LRXint32t last, LRXint64t maxnumnz,
                                 LRXint64t *surp, LRXint32t *subi, LRXint32t *subj, LRXrealt *val) {
  return getslice(task, 0, first, last, maxnumnz, surp,
                  {LYRAXDEF_ARRAY(subi, maxnumnz), LYRAXDEF_ARRAY(subj, maxnumnz), LYRAXDEF_ARRAY(val, maxnumnz)},
                  [&](sprmat *a) {
    return sprmat_getcolslicetrip(a, first, last, maxnumnz, surp, subi, subj, val);
  });
}

LRXrescodee LRX_getarowslicenumnz64(LRXtask_t task, LRXint32t first, LRXint32t last, LRXint64t *numnz) {
  return slicenumnz(task, 1, first, last, numnz);
}

LRXrescodee LRX_getacolslicenumnz64(LRXtask_t task, LRXint32t first, LRXint32t last, LRXint64t *numnz) {
  return slicenumnz(task, 0, first, last, numnz);
}

// Counts in 64 bits and narrows at the end. A slice of 3000000000 entries is beyond the int32
// limit of 2147483647 and needs the 64-bit form.
LRXrescodee LRX_getarowslicenumnz(LRXtask_t task, LRXint32t first, LRXint32t last, LRXint32t *numnz) {
  int64_t n = 0;
  int32_t r = LRX_getarowslicenumnz64(task, first, last, &n);
  if (!r) r = lyraxsys_int64toint32(task, __FILE__, __LINE__, numnz, n);
  return r;
}

LRXrescodee LRX_getacolslicenumnz(LRXtask_t task, LRXint32t first, LRXint32t last, LRXint32t *numnz) {
  int64_t n = 0;
  int32_t r = LRX_getacolslicenumnz64(task, first, last, &n);
  if (!r) r = lyraxsys_int64toint32(task, __FILE__, __LINE__, numnz, n);
  return r;
}

// Counts the entries in the block of rows [firsti, lasti) and columns [firstj, lastj); rows 2 to 5
// and columns 1 to 4 cover 3 x 3 = 9 positions.
LRXrescodee LRX_getapiecenumnz(LRXtask_t task, LRXint32t firsti, LRXint32t lasti, LRXint32t firstj,
                               LRXint32t lastj, LRXint32t *numnz) {
  if (numnz) *numnz = 0;
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (firsti < 0) return lrxres_report_err_firsti(__FILE__, __LINE__, task, firsti);
  if (lasti > task->numcon) return lrxres_report_err_lasti(__FILE__, __LINE__, task, lasti);
  if (firstj < 0) return lrxres_report_err_firstj(__FILE__, __LINE__, task, firstj);
  if (lastj > task->numvar) return lrxres_report_err_lastj(__FILE__, __LINE__, task, lastj);
  // Empty or reversed ranges and a task without a store count as 0, which was written at the
  // start. Bounds outside the matrix have been refused by then.
  if (firsti >= lasti || firstj >= lastj || !task->dat.a) return 0;
  int64_t n = 0;
  r = lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_getpiecenumnz(task->dat.a, firsti, lasti, firstj, lastj, &n));
  if (!r) r = lyraxsys_int64toint32(task, __FILE__, __LINE__, numnz, n);
  return r;
}

LRXrescodee LRX_getnumanz64(LRXtask_t task, LRXint64t *numanz) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  int64_t n = 0;
  r = lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_getnumnz(task->dat.a, &n));
  if (!r && numanz) *numanz = n;
  return r;
}

LRXrescodee LRX_getnumanz(LRXtask_t task, LRXint32t *numanz) {
  int64_t n = 0;
  int32_t r = LRX_getnumanz64(task, &n);
  if (!r) r = lyraxsys_int64toint32(task, __FILE__, __LINE__, numanz, n);
  return r;
}

// Reports the capacity of the store, not the number of entries in use, and 0 as long as no store
// exists.
LRXrescodee LRX_getmaxnumanz64(LRXtask_t task, LRXint64t *maxnumanz) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (maxnumanz) *maxnumanz = lyraxa_getmaxnumanz(task);
  return 0;
}

LRXrescodee LRX_getmaxnumanz(LRXtask_t task, LRXint32t *maxnumanz) {
  int64_t n = 0;
  int32_t r = LRX_getmaxnumanz64(task, &n);
  if (!r) r = lyraxsys_int64toint32(task, __FILE__, __LINE__, maxnumanz, n);
  return r;
}

// Sets the nonzero capacity of the store. Without a store the value is only checked and not
// remembered, so it has to be given again once rows or columns have room.
LRXrescodee LRX_putmaxnumanz(LRXtask_t task, LRXint64t maxnumanz) {
  int32_t r = lyraxdef_checktask(task);
  if (!r) r = lyraxa_checkmaxnumanz(task, maxnumanz);
  if (r) return r;
  if ((task->maxnumcon <= 0 && task->maxnumvar <= 0) || !task->dat.a) return 0;
  changed(task);
  int64_t oldcap = sprmat_getmaxsize(task->dat.a);
  // One extra place for each possible constraint: 1000 nonzeros and maxnumcon 50 ask for 1050.
  // lyraxa_checkmaxnumanz has made sure that the sum fits.
  r = lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_setmaxsize(task->dat.a, maxnumanz + task->maxnumcon));
  notecapacity(task, oldcap);
  return r;
}

LRXrescodee LRX_putatruncatetol(LRXtask_t task, LRXrealt tolzero) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  // NaN needs its own test, because comparing it with 1e-14 is false and would let it through.
  if (mathext_isnan(tolzero) || tolzero < 1e-14)
    return lrxres_report_err_too_small_a_truncation_value(__FILE__, __LINE__, task, tolzero, 1e-14);
  // Entries already stored were filtered with the old tolerance, so a higher one has to be applied
  // to them now. A lower one affects later puts only, as dropped entries cannot come back.
  if (tolzero > task->tolaij && task->dat.a) {
    changed(task);
    r = lyraxa_mapstatus(__FILE__, __LINE__, task, sprmat_truncate(task->dat.a, tolzero));
    if (r) return r;
  }
  // Set last, so a failed truncation leaves the old tolerance in force.
  task->tolaij = tolzero;
  return 0;
}

LRXrescodee LRX_getatruncatetol(LRXtask_t task, LRXrealt *tolzero) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (tolzero) *tolzero = task->tolaij;
  return 0;
}

LRXrescodee LRX_commitchanges(LRXtask_t task) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  return lyraxa_commit(task);
}

}  // extern "C"
