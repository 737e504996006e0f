// The exported readers and writers of stored solutions: whole, by slice, item
// by item, status keys and the semidefinite parts.
//
// The eight double arrays share one slice getter and one slice putter, driven
// by a table row per item (LRX_SOL_ITEM_ order): its dimension and which
// solutions have it.
#include <cstring>

#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxsys.h"
#include "math/mathenv.h"

namespace {

// Selects the task count that bounds an item's index: dimof turns DIMCON into numcon and DIMVAR
// into numvar.
enum : int32_t { DIMCON = 0, DIMVAR = 1 };
// Says which solutions hold an item: INALL all three, NOTITG the basic and interior ones, ONLYITR
// the interior one alone. availability() turns a mismatch into an error code.
enum : int32_t { INALL = 0, NOTITG = 1, ONLYITR = 2 };

// dim is a DIMCON or DIMVAR value, avail one of INALL, NOTITG and ONLYITR, and get returns the
// start of the item's array for a task and solution. Callers add the slice offset themselves and
// call get only after the availability check, and writers also after the allocation.
struct solitem {
  int32_t dim;
  int32_t avail;
  double *(*get)(lyraxtask *, int32_t);
};

// One row per LRX_SOL_ITEM_ value.
const solitem kItems[] = {
    {DIMCON, INALL, lyraxsol_getxc},    {DIMVAR, INALL, lyraxsol_getxx},    {DIMCON, NOTITG, lyraxsol_gety},
    {DIMCON, NOTITG, lyraxsol_getslc},  {DIMCON, NOTITG, lyraxsol_getsuc},  {DIMVAR, NOTITG, lyraxsol_getslx},
    {DIMVAR, NOTITG, lyraxsol_getsux},  {DIMVAR, ONLYITR, lyraxsol_getsnx},
};
// Taken from the table so that a new row widens the bound LRX_getsolutionslice tests against.
constexpr int32_t kNumItems = (int32_t)(sizeof kItems / sizeof kItems[0]);

// Reads the task directly, so the task must have passed lyraxdef_checktask before this is called.
int32_t dimof(lyraxtask *task, int32_t dim) { return dim == DIMCON ? task->numcon : task->numvar; }

// The availability code of an item for a solution, reported.
int32_t availability(lyraxtask *task, int32_t avail, int32_t w) {
  // Tested first, so the integer solution gets the "no dual" code for snx as well, and the next
  // line is left with the basic solution only.
  if (avail != INALL && w == LRX_SOL_ITG) return lrxres_report_err_no_dual_for_itg_sol(__FILE__, __LINE__, task);
  if (avail == ONLYITR && w == LRX_SOL_BAS) return lrxres_report_err_no_snx_for_bas_sol(__FILE__, __LINE__, task);
  return 0;
}

// Checks a half-open range [first, last) against n items, so last == n is valid. The order of the
// two ends is not tested: with n = 5, first = 4 and last = 2 pass, and the callers treat such a
// range as empty and copy nothing.
int32_t checkrange(lyraxtask *task, int32_t first, int32_t last, int32_t n) {
  if (first < 0) return lrxres_report_err_first(__FILE__, __LINE__, task, first);
  if (last > n) return lrxres_report_err_last(__FILE__, __LINE__, task, last);
  return 0;
}

// Checks shared by readers and writers. The task comes first because the later checks use it.
// Readers pass reader = 1 and need a defined solution; writers pass 0 because they allocate the
// solution themselves.
int32_t prologue(lyraxtask *task, int32_t w, int32_t reader) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if ((r = lyraxsys_checkwhichsol(task, w))) return r;
  if (reader && !lyraxsol_isdefined(task, w)) return lrxres_report_err_undef_solution(__FILE__, __LINE__, task, w);
  return 0;
}

// Reads a slice of one item. item indexes kItems unchecked here, so callers pass an LRX_SOL_ITEM_
// constant or a number they have tested. Each check runs only while r is still 0, so the first
// failure decides the code: task, solution, range, then availability.
int32_t getslice(lyraxtask *task, int32_t item, int32_t w, int32_t first, int32_t last, double *out) {
  const solitem &it = kItems[item];
  int32_t r = prologue(task, w, 1);
  if (!r) r = checkrange(task, first, last, dimof(task, it.dim));
  if (!r) r = availability(task, it.avail, w);
  if (r) return r;
  // Element first of the item lands in out[0]: first = 2 and last = 5 copy items 2, 3 and 4 to
  // out[0..2]. An empty range or a null out copies nothing and still returns 0, so a null out
  // merely runs the checks.
  if (first < last && out) task->math->dcopy(last - first, it.get(task, w) + first, 1, out, 1);
  return 0;
}

// Writes a slice of one item with the same checks as getslice, except that the solution need not
// be defined yet.
int32_t putslice(lyraxtask *task, int32_t item, int32_t w, int32_t first, int32_t last, const double *values) {
  const solitem &it = kItems[item];
  int32_t r = prologue(task, w, 0);
  if (!r) r = checkrange(task, first, last, dimof(task, it.dim));
  if (!r) r = availability(task, it.avail, w);
  if (r) return r;
  // An empty slice leaves here, before the allocation and the status change, so it neither creates
  // the solution nor disturbs its status.
  if (first >= last) return 0;
  // Must come before it.get below, which is asked for the array to write into.
  if ((r = lyraxsol_allocsolution(task, w))) return r;
  // New values no longer match whatever status was recorded, so it drops to unknown. This also
  // happens when values is null, although the array itself is then not written.
  lyraxsol_setsolsta(task, w, LRX_SOL_STA_UNKNOWN);
  if (values) task->math->dcopy(last - first, values, 1, it.get(task, w) + first, 1);
  return 0;
}

// Status keys are valid from LRX_SK_UNK to LRX_SK_INF; a key is compared as
// an unsigned number so that negative keys are caught too.
int32_t firstbadkey(int32_t n, const int32_t *keys) {
  // The result is a position in keys, so -1 can stand for "no bad key". A null list has none: the
  // writers accept null and must not be stopped here.
  if (!keys) return -1;
  // A key of -1 becomes 4294967295 in the unsigned comparison and so lies above LRX_SK_INF.
  for (int32_t k = 0; k < n; k++)
    if ((uint32_t)keys[k] > (uint32_t)LRX_SK_INF) return k;
  return -1;
}

// Copies status keys from src, the start of the whole key array, whose length n bounds the range.
// The caller has to look up src before the call, so it must already have run prologue itself; the
// checks are repeated here.
int32_t getkeyslice(lyraxtask *task, int32_t w, int32_t first, int32_t last, int32_t n, const int32_t *src,
                    int32_t *out) {
  int32_t r = prologue(task, w, 1);
  if (!r) r = checkrange(task, first, last, n);
  if (r) return r;
  if (first < last && out) memcpy(out, src + first, (size_t)(last - first) * sizeof(int32_t));
  return 0;
}

// con = 1 for skc (1267), 0 for skx (1268).
int32_t putkeyslice(lyraxtask *task, int32_t w, int32_t first, int32_t last, const int32_t *keys, int32_t con) {
  // Same order of work as putslice, with a key check added between the range check and the
  // allocation. con picks the dimension, the error code and the destination array.
  int32_t r = prologue(task, w, 0);
  if (!r) r = checkrange(task, first, last, con ? task->numcon : task->numvar);
  if (r) return r;
  if (first >= last) return 0;
  // Checked before the allocation, so a bad key leaves the solution as it was. The reported
  // position counts from the start of keys, not from first: with first = 10 and a bad third key,
  // bad is 2.
  const int32_t bad = firstbadkey(last - first, keys);
  if (bad >= 0)
    return con ? lrxres_report_err_inv_skc(__FILE__, __LINE__, task, bad)
               : lrxres_report_err_inv_skx(__FILE__, __LINE__, task, bad);
  if ((r = lyraxsol_allocsolution(task, w))) return r;
  lyraxsol_setsolsta(task, w, LRX_SOL_STA_UNKNOWN);
  // Looked up after lyraxsol_allocsolution, so that it refers to the array the allocation
  // provides.
  int32_t *dst = con ? lyraxsol_getskc(task, w) : lyraxsol_getskx(task, w);
  // Null keys leave the stored keys alone; the solution has still been allocated and its status
  // set to unknown.
  if (keys) memcpy(dst + first, keys, (size_t)(last - first) * sizeof(int32_t));
  return 0;
}

// Semidefinite parts: 0 for the interior solution, else 3915/3916 for the
// basic and integer solutions and 1236 for any other value.
int32_t barprologue(lyraxtask *task, int32_t w, int32_t bars) {
  // Does the solution check itself instead of calling lyraxsys_checkwhichsol, because a valid
  // solution without matrix values needs its own code. bars selects between the codes for the two
  // kinds, 1 for bars and 0 for barx.
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (w == LRX_SOL_BAS || w == LRX_SOL_ITG)
    return bars ? lrxres_report_err_no_bars_for_solution(__FILE__, __LINE__, task, w)
                : lrxres_report_err_no_barx_for_solution(__FILE__, __LINE__, task, w);
  if (w != LRX_SOL_ITR) return lrxres_report_err_whichsol(__FILE__, __LINE__, task, w);
  return 0;
}

// Copies the packed triangle of matrix variable j to out. Unlike the slice reader, it takes no
// buffer size, so out must have room for d(d+1)/2 values, where d is the dimension of variable j.
int32_t getbarj(lyraxtask *task, int32_t w, int32_t j, double *out, int32_t bars) {
  int32_t r = barprologue(task, w, bars);
  if (r) return r;
  if (!lyraxsol_isdefined(task, w)) return lrxres_report_err_undef_solution(__FILE__, __LINE__, task, w);
  if (j < 0) return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, lyraxsys_displayindex(task, j), "first");
  // The index is treated as the slice [j, j+1), so the error names "last" and shows j + 1: with 3
  // matrix variables, j = 3 is reported as 4. The sum is formed in 64 bits because j + 1 would
  // overflow for the largest 32-bit j.
  if ((int64_t)j + 1 > task->numbarvar)
    return lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, lyraxsys_displayindex(task, (int64_t)j + 1),
                                                "last");
  // Sizes the matrix storage to the task's current entry count. The pointer is fetched afterwards,
  // so that it refers to the storage as resized.
  if (!lyraxsol_resizebarx(task, lyraxsol_numbarentries(task))) return lrxres_report_err_space(__FILE__, __LINE__, task);
  const int64_t d = lyraxsol_barvardim(task, j);
  const double *src = (bars ? lyraxsol_getbars(task, w) : lyraxsol_getbarx(task, w));
  // A symmetric matrix of dimension d is held as one triangle of d(d+1)/2 values, 6 for d = 3. The
  // 64-bit d matters: d = 70000 gives 2450035000 entries, more than an int32_t can count.
  if (out && d > 0) task->math->dcopy64(d * (d + 1) / 2, src + lyraxsol_barvaroffset(task, j), 1, out, 1);
  return 0;
}

// Stores the packed triangle of matrix variable j. The mirror of getbarj, but the index is tested
// directly, so errors name "j" and show j itself.
int32_t putbarj(lyraxtask *task, int32_t w, int32_t j, const double *values, int32_t bars) {
  int32_t r = barprologue(task, w, bars);
  if (r) return r;
  // Allocation precedes the index checks, as in setitem, so a bad j still leaves the solution
  // allocated.
  if ((r = lyraxsol_allocsolution(task, w))) return r;
  if (j < 0) return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, lyraxsys_displayindex(task, j), "j");
  if (j >= task->numbarvar)
    return lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, lyraxsys_displayindex(task, j), "j");
  const int64_t d = lyraxsol_barvardim(task, j);
  double *dst = (bars ? lyraxsol_getbars(task, w) : lyraxsol_getbarx(task, w));
  if (values && d > 0) task->math->dcopy64(d * (d + 1) / 2, values, 1, dst + lyraxsol_barvaroffset(task, j), 1);
  return 0;
}

// Copies the triangles of matrix variables first to last - 1, one after the other, into one buffer
// of slicesize values.
int32_t getbarslice(lyraxtask *task, int32_t w, int32_t first, int32_t last, int64_t slicesize, double *out,
                    int32_t bars) {
  int32_t r = barprologue(task, w, bars);
  if (r) return r;
  if (!lyraxsol_isdefined(task, w)) return lrxres_report_err_undef_solution(__FILE__, __LINE__, task, w);
  if ((r = checkrange(task, first, last, task->numbarvar))) return r;
  if (first >= last) return 0;
  // The offset of last marks the end of the slice, so lyraxsol_barvaroffset is also called with
  // last == numbarvar. With matrices of dimension 2 and 3 stored back to back, the offsets are 0,
  // 3 and 9, and the slice [1, 2) has from = 3 and total = 6.
  const int64_t from = lyraxsol_barvaroffset(task, first), total = lyraxsol_barvaroffset(task, last) - from;
  // A larger buffer than needed is accepted. The reported size is clamped to -1 or INT32_MAX
  // because the error routine is handed a 32-bit number; a plain cast could turn a huge size into
  // an unrelated one.
  if (slicesize < total)
    return lrxres_report_err_slice_size(__FILE__, __LINE__, task, (int32_t)(slicesize < 0 ? -1 : slicesize > INT32_MAX ? INT32_MAX : slicesize));
  if (!lyraxsol_resizebarx(task, lyraxsol_numbarentries(task))) return lrxres_report_err_space(__FILE__, __LINE__, task);
  const double *src = (bars ? lyraxsol_getbars(task, w) : lyraxsol_getbarx(task, w));
  if (out && total > 0) task->math->dcopy64(total, src + from, 1, out, 1);
  return 0;
}

// Stores one constraint or variable of a solution; allocates first, so that
// a bad index still leaves the solution defined.
int32_t setitem(lyraxtask *task, int32_t index, int32_t w, int32_t key, double x, double sl, double su, double sn,
                int32_t con) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if ((r = lyraxsys_checkwhichsol(task, w))) return r;
  if ((r = lyraxsol_allocsolution(task, w))) return r;
  // The argument name shown in index errors, matching the parameter names of the exported
  // functions.
  const char *name = con ? "i" : "j";
  if (index < 0)
    return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, lyraxsys_displayindex(task, index), name);
  if (index >= (con ? task->numcon : task->numvar))
    return lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, lyraxsys_displayindex(task, index), name);
  // Tested before the status and the arrays are touched, so a bad key stores nothing. The position
  // reported is 0, as there is just one key.
  if ((uint32_t)key > (uint32_t)LRX_SK_INF)
    return con ? lrxres_report_err_inv_skc(__FILE__, __LINE__, task, 0) : lrxres_report_err_inv_skx(__FILE__, __LINE__, task, 0);
  lyraxsol_setsolsta(task, w, LRX_SOL_STA_UNKNOWN);
  if (con) {
    lyraxsol_getskc(task, w)[index] = key;
    lyraxsol_getxc(task, w)[index] = x;
    // The integer solution has no dual values, so sl and su are ignored for it instead of being
    // written.
    if (w != LRX_SOL_ITG) {
      lyraxsol_getslc(task, w)[index] = sl;
      lyraxsol_getsuc(task, w)[index] = su;
    }
  } else {
    lyraxsol_getskx(task, w)[index] = key;
    lyraxsol_getxx(task, w)[index] = x;
    if (w != LRX_SOL_ITG) {
      lyraxsol_getslx(task, w)[index] = sl;
      lyraxsol_getsux(task, w)[index] = su;
    }
    // Only the interior solution has snx; for the other two sn is ignored.
    if (w == LRX_SOL_ITR) lyraxsol_getsnx(task, w)[index] = sn;
  }
  return 0;
}

}  // namespace

// Passes 0.0 for sn, which setitem does not read for a constraint.
int32_t lyraxsol_setconsolution(lyraxtask *task, int32_t i, int32_t w, int32_t key, double x, double sl, double su) {
  return setitem(task, i, w, key, x, sl, su, 0.0, 1);
}

// Variable form of the setter above: the final 0 makes setitem use numvar, skx, xx, slx and sux,
// plus snx for the interior solution.
int32_t lyraxsol_setvarsolution(lyraxtask *task, int32_t j, int32_t w, int32_t key, double x, double sl, double su,
                                double sn) {
  return setitem(task, j, w, key, x, sl, su, sn, 0);
}

extern "C" {

// The eight double arrays, four functions each.
#define LYRAXSOL_ITEMFUNCS(name, item)                                                                          \
  LRXrescodee LRX_get##name##slice(LRXtask_t task, LRXint32t whichsol, LRXint32t first, LRXint32t last,       \
                                   LRXrealt *out) {                                                             \
    return getslice(task, item, whichsol, first, last, out);                                                    \
  }                                                                                                             \
  LRXrescodee LRX_put##name##slice(LRXtask_t task, LRXint32t whichsol, LRXint32t first, LRXint32t last,       \
                                   const LRXrealt *values) {                                                    \
    return putslice(task, item, whichsol, first, last, values);                                                 \
  }                                                                                                             \
  LRXrescodee LRX_get##name(LRXtask_t task, LRXint32t whichsol, LRXrealt *out) {                               \
    int32_t r = lyraxdef_checktask(task);                                                                       \
    if (r) return r;                                                                                            \
    return getslice(task, item, whichsol, 0, dimof(task, kItems[item].dim), out);                               \
  }                                                                                                             \
  LRXrescodee LRX_put##name(LRXtask_t task, LRXint32t whichsol, const LRXrealt *values) {                      \
    int32_t r = lyraxdef_checktask(task);                                                                       \
    if (r) return r;                                                                                            \
    return putslice(task, item, whichsol, 0, dimof(task, kItems[item].dim), values);                            \
  }
// Each use defines four exported functions; y, for example, gives LRX_getyslice, LRX_putyslice,
// LRX_gety and LRX_puty. The whole-array forms check the task first because dimof reads it, then
// pass the range 0 to the item's dimension to the slice routine. The item constant must be the
// index of the matching kItems row.
LYRAXSOL_ITEMFUNCS(xc, LRX_SOL_ITEM_XC)
LYRAXSOL_ITEMFUNCS(xx, LRX_SOL_ITEM_XX)
LYRAXSOL_ITEMFUNCS(y, LRX_SOL_ITEM_Y)
LYRAXSOL_ITEMFUNCS(slc, LRX_SOL_ITEM_SLC)
LYRAXSOL_ITEMFUNCS(suc, LRX_SOL_ITEM_SUC)
LYRAXSOL_ITEMFUNCS(slx, LRX_SOL_ITEM_SLX)
LYRAXSOL_ITEMFUNCS(sux, LRX_SOL_ITEM_SUX)
LYRAXSOL_ITEMFUNCS(snx, LRX_SOL_ITEM_SNX)
#undef LYRAXSOL_ITEMFUNCS

LRXrescodee LRX_getsolutionslice(LRXtask_t task, LRXint32t whichsol, LRXint32t solitem, LRXint32t first,
                                 LRXint32t last, LRXrealt *values) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  // A number outside the table returns 0 and leaves values unwritten; without this test getslice
  // would index past kItems.
  if (solitem < 0 || solitem >= kNumItems) return 0;
  return getslice(task, solitem, whichsol, first, last, values);
}

// Returns slx[j] - sux[j] for the variables in the slice, computed on the fly and not stored. With
// slx = 3 and sux = 0.5 the result is 2.5.
LRXrescodee LRX_getreducedcosts(LRXtask_t task, LRXint32t whichsol, LRXint32t first, LRXint32t last,
                                LRXrealt *redcosts) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if ((r = lyraxsys_checkwhichsol(task, whichsol))) return r;
  // Placed before the slx and sux lookups because the integer solution has no dual values, and
  // before the defined check, so that it is reported even when the solution is undefined.
  if (whichsol == LRX_SOL_ITG) return lrxres_report_err_no_dual_for_itg_sol(__FILE__, __LINE__, task);
  if (!lyraxsol_isdefined(task, whichsol)) return lrxres_report_err_undef_solution(__FILE__, __LINE__, task, whichsol);
  if ((r = checkrange(task, first, last, task->numvar))) return r;
  const double *slx = lyraxsol_getslx(task, whichsol), *sux = lyraxsol_getsux(task, whichsol);
  // Output starts at redcosts[0] whatever first is. The null test sits in the loop condition, so a
  // null redcosts ends the loop at once.
  for (int32_t j = first; j < last && redcosts; j++) redcosts[j - first] = slx[j] - sux[j];
  return 0;
}

// prologue runs here although getkeyslice runs it again: the key array is looked up as an
// argument, before getkeyslice has checked anything.
LRXrescodee LRX_getskc(LRXtask_t task, LRXint32t whichsol, LRXint32t *skc) {
  int32_t r = prologue(task, whichsol, 1);
  if (r) return r;
  return getkeyslice(task, whichsol, 0, task->numcon, task->numcon, lyraxsol_getskc(task, whichsol), skc);
}

// Same pattern as LRX_getskc, with numvar and skx.
LRXrescodee LRX_getskx(LRXtask_t task, LRXint32t whichsol, LRXint32t *skx) {
  int32_t r = prologue(task, whichsol, 1);
  if (r) return r;
  return getkeyslice(task, whichsol, 0, task->numvar, task->numvar, lyraxsol_getskx(task, whichsol), skx);
}

// Cone keys exist only in the interior solution, so both other solutions are refused, each with
// its own code, before the solution is tested for being defined.
LRXrescodee LRX_getskn(LRXtask_t task, LRXint32t whichsol, LRXint32t *skn) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if ((r = lyraxsys_checkwhichsol(task, whichsol))) return r;
  if (whichsol == LRX_SOL_BAS) return lrxres_report_err_no_snx_for_bas_sol(__FILE__, __LINE__, task);
  if (whichsol == LRX_SOL_ITG) return lrxres_report_err_no_dual_for_itg_sol(__FILE__, __LINE__, task);
  if (!lyraxsol_isdefined(task, whichsol)) return lrxres_report_err_undef_solution(__FILE__, __LINE__, task, whichsol);
  // The copy covers all numcone keys; a task without cones copies nothing and returns 0.
  if (skn && task->numcone > 0)
    memcpy(skn, lyraxsol_getskn(task, whichsol), (size_t)task->numcone * sizeof(int32_t));
  return 0;
}

// The task's numcon is passed as the bound, so last may reach it but not exceed it. As in
// LRX_getskc, the checks must precede the array lookup.
LRXrescodee LRX_getskcslice(LRXtask_t task, LRXint32t whichsol, LRXint32t first, LRXint32t last, LRXint32t *skc) {
  int32_t r = prologue(task, whichsol, 1);
  if (r) return r;
  return getkeyslice(task, whichsol, first, last, task->numcon, lyraxsol_getskc(task, whichsol), skc);
}

LRXrescodee LRX_getskxslice(LRXtask_t task, LRXint32t whichsol, LRXint32t first, LRXint32t last, LRXint32t *skx) {
  int32_t r = prologue(task, whichsol, 1);
  if (r) return r;
  return getkeyslice(task, whichsol, first, last, task->numvar, lyraxsol_getskx(task, whichsol), skx);
}

// putkeyslice does all the checking, so nothing on the task is read before it.
LRXrescodee LRX_putskcslice(LRXtask_t task, LRXint32t whichsol, LRXint32t first, LRXint32t last,
                            const LRXint32t *skc) {
  return putkeyslice(task, whichsol, first, last, skc, 1);
}

LRXrescodee LRX_putskxslice(LRXtask_t task, LRXint32t whichsol, LRXint32t first, LRXint32t last,
                            const LRXint32t *skx) {
  return putkeyslice(task, whichsol, first, last, skx, 0);
}

// numcon is read to form the range, which is why the task is checked here before putkeyslice
// checks it again.
LRXrescodee LRX_putskc(LRXtask_t task, LRXint32t whichsol, const LRXint32t *skc) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  return putkeyslice(task, whichsol, 0, task->numcon, skc, 1);
}

// As LRX_putskc, with numvar as the end of the range.
LRXrescodee LRX_putskx(LRXtask_t task, LRXint32t whichsol, const LRXint32t *skx) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  return putkeyslice(task, whichsol, 0, task->numvar, skx, 0);
}

// Reads a whole solution except its matrix parts, which have their own functions. Every output may
// be null and is then skipped. Outputs that the chosen solution lacks are left unwritten, not
// zeroed, so a caller must not read them afterwards.
LRXrescodee LRX_getsolution(LRXtask_t task, LRXint32t whichsol, LRXint32t *problemsta, LRXint32t *solutionsta,
                            LRXint32t *skc, LRXint32t *skx, LRXint32t *skn, LRXrealt *xc, LRXrealt *xx, LRXrealt *y,
                            LRXrealt *slc, LRXrealt *suc, LRXrealt *slx, LRXrealt *sux, LRXrealt *snx) {
  int32_t r = prologue(task, whichsol, 1);
  if (r) return r;
  const int32_t m = task->numcon, n = task->numvar, k = task->numcone, w = whichsol;
  const mathenv *T = task->math;
  if (problemsta) *problemsta = lyraxsol_getprosta(task, w);
  if (solutionsta) *solutionsta = lyraxsol_getsolsta(task, w);
  if (skc && m > 0) memcpy(skc, lyraxsol_getskc(task, w), (size_t)m * sizeof(int32_t));
  if (skx && n > 0) memcpy(skx, lyraxsol_getskx(task, w), (size_t)n * sizeof(int32_t));
  // Cone keys are copied for the interior solution only; for the others skn keeps its old
  // contents.
  if (skn && k > 0 && w == LRX_SOL_ITR) memcpy(skn, lyraxsol_getskn(task, w), (size_t)k * sizeof(int32_t));
  if (xc) T->dcopy(m, lyraxsol_getxc(task, w), 1, xc, 1);
  if (xx) T->dcopy(n, lyraxsol_getxx(task, w), 1, xx, 1);
  // The integer solution ends here: the arrays below are dual values, which it does not have.
  if (w == LRX_SOL_ITG) return 0;
  if (y) T->dcopy(m, lyraxsol_gety(task, w), 1, y, 1);
  if (slc) T->dcopy(m, lyraxsol_getslc(task, w), 1, slc, 1);
  if (suc) T->dcopy(m, lyraxsol_getsuc(task, w), 1, suc, 1);
  if (slx) T->dcopy(n, lyraxsol_getslx(task, w), 1, slx, 1);
  if (sux) T->dcopy(n, lyraxsol_getsux(task, w), 1, sux, 1);
  if (snx && w == LRX_SOL_ITR) T->dcopy(n, lyraxsol_getsnx(task, w), 1, snx, 1);
  return 0;
}

// Replaces a whole solution except its matrix parts. In contrast to the slice writers, a null
// input means zeros and not "leave as is", so passing null erases the stored array.
LRXrescodee LRX_putsolution(LRXtask_t task, LRXint32t whichsol, const LRXint32t *skc, const LRXint32t *skx,
                            const LRXint32t *skn, const LRXrealt *xc, const LRXrealt *xx, const LRXrealt *y,
                            const LRXrealt *slc, const LRXrealt *suc, const LRXrealt *slx, const LRXrealt *sux,
                            const LRXrealt *snx) {
  int32_t r = prologue(task, whichsol, 0);
  if (r) return r;
  const int32_t m = task->numcon, n = task->numvar, k = task->numcone, w = whichsol;
  // Keys are checked before anything is stored.
  int32_t bad = firstbadkey(m, skc);
  if (bad >= 0) return lrxres_report_err_inv_skc(__FILE__, __LINE__, task, bad);
  if ((bad = firstbadkey(n, skx)) >= 0) return lrxres_report_err_inv_skx(__FILE__, __LINE__, task, bad);
  // skn is looked at for the interior solution only, matching the store further down; for other
  // solutions its contents do not matter.
  if (w == LRX_SOL_ITR && (bad = firstbadkey(k, skn)) >= 0)
    return lrxres_report_err_inv_skn(__FILE__, __LINE__, task, bad);
  if ((r = lyraxsol_allocsolution(task, w))) return r;
  const mathenv *T = task->math;
  // Copies cnt keys, or writes key 0 throughout when src is null. A null dst or an empty count is
  // skipped.
  auto ints = [](int32_t cnt, const int32_t *src, int32_t *dst) {
    if (cnt <= 0 || !dst) return;
    if (src)
      memcpy(dst, src, (size_t)cnt * sizeof(int32_t));
    else
      memset(dst, 0, (size_t)cnt * sizeof(int32_t));
  };
  // The same rule for doubles, using the math environment's copy and zero routines.
  auto dbls = [T](int32_t cnt, const double *src, double *dst) {
    if (cnt <= 0 || !dst) return;
    if (src)
      T->dcopy(cnt, src, 1, dst, 1);
    else
      T->dzero(cnt, dst, 1);
  };
  ints(m, skc, lyraxsol_getskc(task, w));
  dbls(m, xc, lyraxsol_getxc(task, w));
  // Dual arrays are skipped for the integer solution, so inputs given for them are ignored without
  // an error.
  if (w != LRX_SOL_ITG) {
    dbls(m, y, lyraxsol_gety(task, w));
    dbls(m, slc, lyraxsol_getslc(task, w));
    dbls(m, suc, lyraxsol_getsuc(task, w));
  }
  if (w == LRX_SOL_ITR) ints(k, skn, lyraxsol_getskn(task, w));
  ints(n, skx, lyraxsol_getskx(task, w));
  dbls(n, xx, lyraxsol_getxx(task, w));
  if (w != LRX_SOL_ITG) {
    dbls(n, slx, lyraxsol_getslx(task, w));
    dbls(n, sux, lyraxsol_getsux(task, w));
  }
  if (w == LRX_SOL_ITR) dbls(n, snx, lyraxsol_getsnx(task, w));
  // The caller's values carry no status, so the solution is marked unknown once the arrays are
  // stored.
  lyraxsol_setsolsta(task, w, LRX_SOL_STA_UNKNOWN);
  // A basis needs as many basic constraints and variables together as there are constraints. Both
  // key arrays are read back from the task and counted: with m = 3, two basic keys give the "too
  // few" warning and four the "too many" one. The values are stored by then, so the solution stays
  // in place although the return code is nonzero.
  if (w == LRX_SOL_BAS) {
    int32_t nbas = 0;
    const int32_t *sc = lyraxsol_getskc(task, w), *sx = lyraxsol_getskx(task, w);
    for (int32_t i = 0; i < m; i++) nbas += sc[i] == LRX_SK_BAS;
    for (int32_t j = 0; j < n; j++) nbas += sx[j] == LRX_SK_BAS;
    if (nbas < m) return lrxres_report_wrn_too_few_basis_vars(__FILE__, __LINE__, task, m, nbas);
    if (nbas > m) return lrxres_report_wrn_too_many_basis_vars(__FILE__, __LINE__, task, nbas, m);
  }
  return 0;
}

// Exported name for lyraxsol_setconsolution, which goes through setitem and does all the checks
// there.
LRXrescodee LRX_putconsolutioni(LRXtask_t task, LRXint32t i, LRXint32t whichsol, LRXint32t sk, LRXrealt x,
                                LRXrealt sl, LRXrealt su) {
  return lyraxsol_setconsolution(task, i, whichsol, sk, x, sl, su);
}

LRXrescodee LRX_putvarsolutionj(LRXtask_t task, LRXint32t j, LRXint32t whichsol, LRXint32t sk, LRXrealt x,
                                LRXrealt sl, LRXrealt su, LRXrealt sn) {
  return lyraxsol_setvarsolution(task, j, whichsol, sk, x, sl, su, sn);
}

// Stores one y value. The index is checked before the solution number and before the allocation,
// so unlike in setitem a bad i does not create the solution.
LRXrescodee LRX_putsolutionyi(LRXtask_t task, LRXint32t i, LRXint32t whichsol, LRXrealt y) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (i < 0) return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, lyraxsys_displayindex(task, i), "i");
  if (i >= task->numcon)
    return lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, lyraxsys_displayindex(task, i), "i");
  if ((r = lyraxsys_checkwhichsol(task, whichsol))) return r;
  if ((r = lyraxsol_allocsolution(task, whichsol))) return r;
  double *ya = lyraxsol_gety(task, whichsol);
  // When lyraxsol_gety gives no array for the solution, the value is dropped and the call still
  // returns 0.
  if (ya) ya[i] = y;
  return 0;
}

// The last argument of the shared matrix routines chooses the array: 0 is barx and 1 is bars, for
// the six functions from here on.
LRXrescodee LRX_getbarxj(LRXtask_t task, LRXint32t whichsol, LRXint32t j, LRXrealt *barxj) {
  return getbarj(task, whichsol, j, barxj, 0);
}
LRXrescodee LRX_getbarsj(LRXtask_t task, LRXint32t whichsol, LRXint32t j, LRXrealt *barsj) {
  return getbarj(task, whichsol, j, barsj, 1);
}
LRXrescodee LRX_putbarxj(LRXtask_t task, LRXint32t whichsol, LRXint32t j, const LRXrealt *barxj) {
  return putbarj(task, whichsol, j, barxj, 0);
}
LRXrescodee LRX_putbarsj(LRXtask_t task, LRXint32t whichsol, LRXint32t j, const LRXrealt *barsj) {
  return putbarj(task, whichsol, j, barsj, 1);
}
LRXrescodee LRX_getbarxslice(LRXtask_t task, LRXint32t whichsol, LRXint32t first, LRXint32t last,
                             LRXint64t slicesize, LRXrealt *barxslice) {
  return getbarslice(task, whichsol, first, last, slicesize, barxslice, 0);
}
LRXrescodee LRX_getbarsslice(LRXtask_t task, LRXint32t whichsol, LRXint32t first, LRXint32t last,
                             LRXint64t slicesize, LRXrealt *barsslice) {
  return getbarslice(task, whichsol, first, last, slicesize, barsslice, 1);
}

}  // extern "C"

// Makes the three solutions of dst equal to those of src, including matrix parts and statuses. An
// error returns at once, so dst may then hold some solutions already copied and others not yet.
int32_t lyraxsol_copysolutions(lyraxtask *dst, lyraxtask *src) {
  // LRX_putsolution takes its array lengths from dst but is given the arrays of src, so the counts
  // have to agree or it would read past their ends.
  SYSENV_ASSERT(dst->sys, dst->numcon == src->numcon && dst->numvar == src->numvar && dst->numcone == src->numcone);
  for (int32_t w = 0; w < 3; w++) {
    if (!lyraxsol_isdefined(src, w)) {
      // A solution src does not have is removed from dst, so that no old values survive the copy.
      lyraxsol_freesolution(dst, w);
      continue;
    }
    int32_t r = lyraxsol_allocsolution(dst, w);
    if (!r)
      r = LRX_putsolution(dst, w, lyraxsol_getskc(src, w), lyraxsol_getskx(src, w), lyraxsol_getskn(src, w),
                          lyraxsol_getxc(src, w), lyraxsol_getxx(src, w), lyraxsol_gety(src, w),
                          lyraxsol_getslc(src, w), lyraxsol_getsuc(src, w), lyraxsol_getslx(src, w),
                          lyraxsol_getsux(src, w), lyraxsol_getsnx(src, w));
    if (r) return r;
    if (w == LRX_SOL_ITR && src->numbarvar > 0) {
      // Finds the largest triangle so that one buffer serves every matrix variable: dimensions 2
      // and 4 need 3 and 10 values, so 10 are allocated.
      int64_t big = 0;
      for (int32_t j = 0; j < src->numbarvar; j++) {
        const int64_t d = lyraxsol_barvardim(src, j);
        if (d * (d + 1) / 2 > big) big = d * (d + 1) / 2;
      }
      // With no entries at all tmp stays null, and the calls below then copy nothing.
      double *tmp = big > 0 ? SYSENV_ALLOC(dst->sys, double, big) : nullptr;
      if (big > 0 && !tmp) return lrxres_report_err_space(__FILE__, __LINE__, dst);
      // The test on r ends the loop at the first failure without leaving the function, so the
      // buffer is still freed below.
      for (int32_t j = 0; j < src->numbarvar && !r; j++) {
        r = LRX_getbarxj(src, w, j, tmp);
        if (!r) r = LRX_putbarxj(dst, w, j, tmp);
        if (!r) r = LRX_getbarsj(src, w, j, tmp);
        if (!r) r = LRX_putbarsj(dst, w, j, tmp);
      }
      SYSENV_FREE(dst->sys, tmp);
      if (r) return r;
    }
  }
  // Putting a solution marks its status unknown; the copy reports what the
  // source reports.
  int32_t r = lyraxsol_copyprosta(dst, src);
  if (!r) r = lyraxsol_copysolsta(dst, src);
  return r;
}
