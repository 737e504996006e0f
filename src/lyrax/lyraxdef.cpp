// Handle checks, status mapping, response classes and optimizer names.
#include "lyrax/lyraxdef.h"

#include <cstring>

#include "cpub/strenv.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxsymb.h"
#include "lyrax/lyraxsys.h"

// Turns bad arguments into response codes before they are used, and translates internal statuses,
// response codes and optimizer numbers into what a caller sees. A handle is checked first, because
// the reports made by the later checks are written on the task. Null arrays come next, and the
// walk over start/end pairs yields the extent with which the arrays behind them can be checked in
// turn. A bad handle or a null array of an environment function gives a bare code, while null
// arrays and bad indices on a task are reported there.
int32_t lyraxdef_checkenv(const lyraxenv *env) { return env ? 0 : LRX_RES_ERR_NULL_ENV; }

int32_t lyraxdef_checktask(const lyraxtask *task) {
  if (!task) return LRX_RES_ERR_NULL_TASK;
  // A task without an environment gets a code of its own, so code after this check may follow
  // task->env.
  if (!task->env) return LRX_RES_ERR_INVALID_TASK;
  return 0;
}

namespace {

// The result points into the caller's initializer list and is usable only while that list lives;
// both callers are done with it before they return.
const lyraxarray *firstnull(std::initializer_list<lyraxarray> arrays) {
  for (const lyraxarray &a : arrays)
    if (a.n > 0 && !a.p) return &a;
  return nullptr;
}

// Both pointer widths share this walk. The first bad pair ends it and leaves *used unwritten, so a
// caller may read *used only after a return of 0.
template <typename P>
int32_t checkpairs(lyraxtask *task, int64_t n, const P *ptrb, const P *ptre, const char *bname, int64_t *used) {
  int64_t reach = 0;
  for (int64_t t = 0; t < n; t++) {
    int64_t b = ptrb[t], e = ptre[t];
    if (b < 0) return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, b, bname);
    if (e < b) return lrxres_report_err_inv_aptre(__FILE__, __LINE__, task, (int32_t)lyraxsys_displayindex(task, t));
    // Empty vectors do not count, since nothing is read through them: the pairs (0,2), (9,9),
    // (2,4) give a reach of 4, not 9.
    if (e > b && e > reach) reach = e;
  }
  *used = reach;
  return 0;
}

}  // namespace

int32_t lyraxdef_checkarrays(lyraxtask *task, std::initializer_list<lyraxarray> arrays) {
  const lyraxarray *a = firstnull(arrays);
  return a ? lrxres_report_err_null_pointer(__FILE__, __LINE__, task, a->name) : 0;
}

// The order matters: the array check reports on the task, so the handle has to be good by then.
int32_t lyraxdef_checktask(lyraxtask *task, std::initializer_list<lyraxarray> arrays) {
  int32_t r = lyraxdef_checktask(task);
  return r ? r : lyraxdef_checkarrays(task, arrays);
}

int32_t lyraxdef_checkenv(const lyraxenv *env, std::initializer_list<lyraxarray> arrays) {
  int32_t r = lyraxdef_checkenv(env);
  if (r) return r;
  return firstnull(arrays) ? LRX_RES_ERR_NULL_POINTER : 0;
}

int32_t lyraxdef_checkptrpairs(lyraxtask *task, int64_t n, const int32_t *ptrb, const int32_t *ptre,
                               const char *bname, int64_t *used) {
  return checkpairs(task, n, ptrb, ptre, bname, used);
}

int32_t lyraxdef_checkptrpairs(lyraxtask *task, int64_t n, const int64_t *ptrb, const int64_t *ptre,
                               const char *bname, int64_t *used) {
  return checkpairs(task, n, ptrb, ptre, bname, used);
}

// The file, line and passthrough arguments are ignored; reports carry the position in this file.
// An unknown item kind is reported before the index is looked at.
int32_t lyraxdef_checkindex(const char *, int32_t, int32_t, lyraxtask *task, const char *argname, int32_t itemkind,
                            int32_t index) {
  int32_t count;
  switch (itemkind) {
    case 0: count = task->numvar; break;
    case 1: count = task->numcon; break;
    case 2: count = task->numcone; break;
    default: return lrxres_report_err_pro_item(__FILE__, __LINE__, task, itemkind);
  }
  return lyraxdef_checkrange(task, index, count, argname);
}

// With a count of 0 no index passes: 0 is already too large.
int32_t lyraxdef_checkrange(lyraxtask *task, int64_t index, int64_t count, const char *argname) {
  if (index < 0) return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, index, argname);
  if (index >= count) return lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, index, argname);
  return 0;
}

// The comparison uses the index as given and only the message is shifted: with an index base of 1,
// index 5 against a count of 5 is reported as 6.
int32_t lyraxdef_checkrangedisplay(lyraxtask *task, int64_t index, int64_t count, const char *argname) {
  if (index < 0)
    return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, lyraxsys_displayindex(task, index), argname);
  if (index >= count)
    return lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, lyraxsys_displayindex(task, index), argname);
  return 0;
}

// A count of 0 or less reads nothing from the list and returns 0.
int32_t lyraxdef_checkindexlist(lyraxtask *task, const char *argname, int32_t first, int32_t end, int32_t count,
                                const int32_t *list) {
  for (int32_t k = 0; k < count; k++) {
    int32_t v = list[k];
    if (v >= first && v < end) continue;
    if (v < 0) return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, (int64_t)v, argname);
    return lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, (int64_t)v, argname);
  }
  return 0;
}

int32_t lyraxdef_internaltores(const char *, int32_t, lyraxtask *, int32_t status) {
  static const struct {
    int32_t status, code;
  } kTable[] = {
      {0, 0},
      {1, LRX_RES_ERR_SPACE},
      {4, LRX_RES_TRM_MAX_ITERATIONS},
      {5, LRX_RES_TRM_MAX_TIME},
      {6, LRX_RES_TRM_USER_CALLBACK},
      {8, LRX_RES_TRM_STALL},
      {9, LRX_RES_TRM_NUMERICAL_PROBLEM},
      {10, LRX_RES_ERR_FACTOR},
      {12, LRX_RES_ERR_INTERNAL},
      {23, LRX_RES_ERR_INTERNAL},
      {36, LRX_RES_ERR_INTERNAL},
      {15, LRX_RES_TRM_OBJECTIVE_RANGE},
      {18, LRX_RES_ERR_INV_PROBLEM},
      {20, LRX_RES_ERR_BASIS},
      {21, LRX_RES_ERR_BASIS},
      {24, LRX_RES_ERR_POSTSOLVE},
      {25, LRX_RES_ERR_NONCONVEX},
      {26, LRX_RES_ERR_BASIS_SINGULAR},
      {27, LRX_RES_TRM_MAX_NUM_SETBACKS},
      {29, LRX_RES_ERR_LU_MAX_NUM_TRIES},
      {31, LRX_RES_ERR_UNB_STEP_SIZE},
      {33, LRX_RES_TRM_INTERNAL_STOP},
  };
  // The rows are not sorted by status, hence the plain search. Several statuses share a code, so
  // the mapping cannot be reversed, and a status without a row, such as 2, becomes the unknown
  // error.
  for (const auto &row : kTable)
    if (row.status == status) return row.code;
  return LRX_RES_ERR_UNKNOWN;
}

int32_t lyraxdef_symmatstatus(const char *file, int32_t line, lyraxtask *task, int32_t status) {
  if (status == 0) return 0;
  if (status == 3) return LRX_RES_ERR_SPACE;
  // The caller's file and line are passed on, so the assertion refers to the place where the store
  // was called.
  lyraxsys_assert(task, file, line, 0);
  return LRX_RES_ERR_INTERNAL;
}

void lyraxdef_optimizername(int32_t optimizer, int64_t size, char *buffer) {
  static const char *const kNames[] = {"conic", "dual simplex", "free", "free simplex",
                                       "interior-point", "mixed integer", "primal simplex"};
  // The optimizer number is the position in kNames, so a new name must keep that order and raise
  // the limit of 7.
  const char *name = (optimizer >= 0 && optimizer < 7) ? kNames[optimizer] : "unknown";
  if (size > 0) strenv_strlcpy((size_t)size, buffer, name);
}

extern "C" {

LRXrescodee LRX_getresponseclass(LRXrescodee code, LRXint32t *rclass) {
  // As an unsigned number a negative code becomes very large and lands in the last class: -1
  // counts as a termination code, 1204 as an error, 999 as a warning.
  uint32_t c = (uint32_t)code;
  int32_t k;
  if (c == 0)
    k = LRX_RESPONSE_OK;
  else if (c <= 999)
    k = LRX_RESPONSE_WRN;
  else if (c <= 9999)
    k = LRX_RESPONSE_ERR;
  else
    k = LRX_RESPONSE_TRM;
  if (rclass) *rclass = k;
  return 0;
}

LRXrescodee LRX_getsymbcondim(LRXenv_t env, LRXint32t *num, size_t *maxlen) {
  // Cleared before the handle check, so that a failed call leaves zeros in the outputs.
  if (num) *num = 0;
  if (maxlen) *maxlen = 0;
  int32_t r = lyraxdef_checkenv(env);
  if (r) return r;
  if (num) *num = lyraxsymb_count();
  if (maxlen) *maxlen = (size_t)lyraxsymb_maxnamelen();
  return 0;
}

LRXrescodee LRX_getsymbcon(LRXtask_t task, LRXint32t i, LRXint32t sizevalue, char *name, LRXint32t *value) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (i < 0) return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, (int64_t)i, "i");
  const lyraxsymbentry *e = lyraxsymb_entry(i);
  if (!e) return lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, (int64_t)i, "i");
  if (name && sizevalue > 0) strenv_strlcpy((size_t)sizevalue, name, e->name);
  if (value) *value = e->value;
  int64_t len = (int64_t)strlen(e->name);
  // The length excludes the terminator, so a name of 10 characters needs a size of 11 and a size
  // of 10 gives the warning. By then the value is stored, and the warning also comes when name is
  // null and the size is 0.
  if (len >= sizevalue) return lrxres_report_wrn_name_max_len(__FILE__, __LINE__, task, len, (int64_t)sizevalue);
  return 0;
}

}  // extern "C"
