// Information items: internal accessors and the exported getters by index and by name.
#include "lyrax/lyraxinfo.h"

#include "cpub/strenv.h"
#include "lyrax/constnames.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsys.h"

namespace {

// True when the item lies in [0, count); otherwise the task's assertion fails.
bool valid(lyraxtask *task, int32_t item, int32_t count, int32_t line) {
  // The unsigned cast folds both bounds into one comparison: item -1 becomes 4294967295 and fails
  // just as an item equal to count does.
  if ((uint32_t)item < (uint32_t)count) return true;
  // The line comes from the accessor through the callers' __LINE__, so the assertion names the
  // accessor that got the bad item and not this helper.
  lyraxsys_assert(task, __FILE__, line, 0);
  return false;
}

// The accessors of every kind of item share one checked read and one
// checked write; the kind's array gives the count.
template <typename T, size_t N>
T get(lyraxtask *task, const T (&values)[N], int32_t item, int32_t line) {
  // The array element is touched only after the check. Should the assertion return, the caller
  // gets T(), which is zero for the number types used here.
  return valid(task, item, (int32_t)N, line) ? values[item] : T();
}
// Taking the array by reference lets N be deduced from its declaration, so an array and its bound
// cannot drift apart. A plain pointer would not compile here.
template <typename T, size_t N>
void put(lyraxtask *task, T (&values)[N], int32_t item, T value, int32_t line) {
  if (valid(task, item, (int32_t)N, line)) values[item] = value;
}

}  // namespace

double lyraxinfo_getdinf(lyraxtask *task, int32_t item) { return get(task, task->info.dinf, item, __LINE__); }
void lyraxinfo_putdinf(lyraxtask *task, int32_t item, double value) { put(task, task->info.dinf, item, value, __LINE__); }
// An addition needs the old value as well as the new, so it checks the item itself instead of
// going through put. The constant is the one that sizes dinf in lyraxinfoitems.
void lyraxinfo_adddinf(lyraxtask *task, int32_t item, double increment) {
  if (valid(task, item, LYRAXINFO_NUMDINF, __LINE__)) task->info.dinf[item] += increment;
}
int32_t lyraxinfo_getiinf(lyraxtask *task, int32_t item) { return get(task, task->info.iinf, item, __LINE__); }
void lyraxinfo_putiinf(lyraxtask *task, int32_t item, int32_t value) { put(task, task->info.iinf, item, value, __LINE__); }
void lyraxinfo_addiinf(lyraxtask *task, int32_t item, int32_t increment) {
  // The sum is formed in unsigned arithmetic because signed overflow is undefined: 2147483647 plus
  // 1 gives -2147483648 here instead of undefined behaviour.
  if (valid(task, item, LYRAXINFO_NUMIINF, __LINE__))
    task->info.iinf[item] = (int32_t)((uint32_t)task->info.iinf[item] + (uint32_t)increment);
}
int64_t lyraxinfo_getliinf(lyraxtask *task, int32_t item) { return get(task, task->info.liinf, item, __LINE__); }
void lyraxinfo_putliinf(lyraxtask *task, int32_t item, int64_t value) {
  put(task, task->info.liinf, item, value, __LINE__);
}
// The private items have arrays and bounds of their own, so an index of one kind means nothing in
// another: 85 is in range for dinf, which has 90 entries, but fails here, where there are 83.
double lyraxinfo_getdinfprivate(lyraxtask *task, int32_t item) {
  return get(task, task->info.dinfprivate, item, __LINE__);
}
void lyraxinfo_putdinfprivate(lyraxtask *task, int32_t item, double value) {
  put(task, task->info.dinfprivate, item, value, __LINE__);
}
int32_t lyraxinfo_getiinfprivate(lyraxtask *task, int32_t item) {
  return get(task, task->info.iinfprivate, item, __LINE__);
}
void lyraxinfo_putiinfprivate(lyraxtask *task, int32_t item, int32_t value) {
  put(task, task->info.iinfprivate, item, value, __LINE__);
}
int64_t lyraxinfo_getliinfprivate(lyraxtask *task, int32_t item) {
  return get(task, task->info.liinfprivate, item, __LINE__);
}
void lyraxinfo_putliinfprivate(lyraxtask *task, int32_t item, int64_t value) {
  put(task, task->info.liinfprivate, item, value, __LINE__);
}

// The record holds plain arrays, so this one assignment copies every value and the two tasks share
// nothing afterwards. All old items of dst are lost.
void lyraxinfo_copyall(lyraxtask *dst, lyraxtask *src) { dst->info = src->info; }

namespace {

// The three public kinds of items, indexed by LRX_INF_DOU_TYPE, _INT_TYPE and
// _LINT_TYPE: count, name table, name lookup and the reports of a bad index
// or name.
struct infokind {
  // Valid indices run from 0 to count - 1.
  int32_t count;
  const constnamestable *names;
  // Returns nonzero when the name is found, the reverse of the result codes, where zero is
  // success.
  int32_t (*symnamto)(const char *text, int32_t *value);
  // The type is taken from the reporter for doubles. The integer reporters must have the same
  // signature, or the table below does not compile.
  decltype(&lrxres_report_err_inf_dou_index) badindex;
  decltype(&lrxres_report_err_inf_dou_name) badname;
};
// kKinds is indexed directly by these codes, so a renumbering must stop the build instead of
// pairing a kind with another kind's count and names.
static_assert(LRX_INF_DOU_TYPE == 0 && LRX_INF_INT_TYPE == 1 && LRX_INF_LINT_TYPE == 2);
const infokind kKinds[] = {
    {LYRAXINFO_NUMDINF, &constnames_dinf, constnames_symnamtodinf, lrxres_report_err_inf_dou_index,
     lrxres_report_err_inf_dou_name},
    {LYRAXINFO_NUMIINF, &constnames_iinf, constnames_symnamtoiinf, lrxres_report_err_inf_int_index,
     lrxres_report_err_inf_int_name},
    {LYRAXINFO_NUMLIINF, &constnames_liinf, constnames_symnamtoliinf, lrxres_report_err_inf_lint_index,
     lrxres_report_err_inf_lint_name},
};
// Callers may pass any number as the type, so it is checked before it indexes the table. A null
// result means an unknown kind, which each caller turns into its own error.
const infokind *kindof(int32_t inftype) {
  return inftype >= LRX_INF_DOU_TYPE && inftype <= LRX_INF_LINT_TYPE ? &kKinds[inftype] : nullptr;
}

// A getter by index: the task handle, the index (the kind's report), then
// the output pointer, since a report needs a valid task and the value needs
// somewhere to go.
template <typename T>
LRXrescodee getbyindex(LRXtask_t task, int32_t inftype, int32_t which, T *out, const char *outname,
                       T (*value)(lyraxtask *, int32_t)) {
  LRXrescodee r = lyraxdef_checktask(task);
  if (r) return r;
  // No range check is needed on inftype: the exported getters below pass one of the three
  // constants.
  const infokind &k = kKinds[inftype];
  // A negative index turns into a large unsigned number and is refused here too, so the accessor's
  // assertion is not reached from an exported getter.
  if ((uint32_t)which >= (uint32_t)k.count) return k.badindex(__FILE__, __LINE__, task, which);
  if (!out) return lrxres_report_err_null_pointer(__FILE__, __LINE__, task, outname);
  *out = value(task, which);
  return LRX_RES_OK;
}

// A getter by name: the name's index (any failure is the kind's bad-name
// report), then the output pointer.
template <typename T>
LRXrescodee getbyname(LRXtask_t task, int32_t inftype, const char *name, T *out, const char *outname,
                      T (*value)(lyraxtask *, int32_t)) {
  LRXrescodee r = lyraxdef_checktask(task);
  if (r) return r;
  // The lookup is the exported function itself, so names are matched in the same way whether the
  // caller wants the index or the value.
  int32_t index = 0;
  if (LRX_getinfindex(task, inftype, name, &index) != LRX_RES_OK)
    return kKinds[inftype].badname(__FILE__, __LINE__, task, name);
  // The name is tested before the pointer, so a call with both wrong gets the bad-name code.
  if (!out) return lrxres_report_err_null_pointer(__FILE__, __LINE__, task, outname);
  *out = value(task, index);
  return LRX_RES_OK;
}

}  // namespace

extern "C" {

// T is deduced from the output pointer and from the accessor, so LRXrealt must be the very type
// the accessor returns. The same holds for the integer types in the getters below.
LRXrescodee LRX_getdouinf(LRXtask_t task, LRXint32t whichdinf, LRXrealt *dvalue) {
  return getbyindex(task, LRX_INF_DOU_TYPE, whichdinf, dvalue, "dvalue", lyraxinfo_getdinf);
}

LRXrescodee LRX_getintinf(LRXtask_t task, LRXint32t whichiinf, LRXint32t *ivalue) {
  return getbyindex(task, LRX_INF_INT_TYPE, whichiinf, ivalue, "ivalue", lyraxinfo_getiinf);
}

LRXrescodee LRX_getlintinf(LRXtask_t task, LRXint32t whichliinf, LRXint64t *ivalue) {
  return getbyindex(task, LRX_INF_LINT_TYPE, whichliinf, ivalue, "ivalue", lyraxinfo_getliinf);
}

// The order of the checks decides which error a call with several faults gets: task, type, null
// name, then unknown name.
LRXrescodee LRX_getinfindex(LRXtask_t task, LRXint32t inftype, const char *infname, LRXint32t *infindex) {
  LRXrescodee r = lyraxdef_checktask(task);
  if (r) return r;
  const infokind *k = kindof(inftype);
  if (!k) return lrxres_report_err_inf_type(__FILE__, __LINE__, task, inftype);
  if (!infname) return lrxres_report_err_null_pointer(__FILE__, __LINE__, task, "infname");
  int32_t index = 0;
  if (!k->symnamto(infname, &index)) return k->badname(__FILE__, __LINE__, task, infname);
  // The index is handed over only after the lookup succeeded, so a failed call leaves the caller's
  // variable alone. A null infindex is allowed and turns the call into a test of the name.
  if (infindex) *infindex = index;
  return LRX_RES_OK;
}

LRXrescodee LRX_getnadouinf(LRXtask_t task, const char *infitemname, LRXrealt *dvalue) {
  return getbyname(task, LRX_INF_DOU_TYPE, infitemname, dvalue, "dvalue", lyraxinfo_getdinf);
}

LRXrescodee LRX_getnaintinf(LRXtask_t task, const char *infitemname, LRXint32t *ivalue) {
  return getbyname(task, LRX_INF_INT_TYPE, infitemname, ivalue, "ivalue", lyraxinfo_getiinf);
}

// The inverse of LRX_getinfindex. The caller's buffer must have room for LRX_MAX_STR_LEN
// characters, since no size is passed in.
LRXrescodee LRX_getinfname(LRXtask_t task, LRXint32t inftype, LRXint32t whichinf, char *infname) {
  LRXrescodee r = lyraxdef_checktask(task);
  if (r) return r;
  const infokind *k = kindof(inftype);
  if (!k) return lrxres_report_err_inf_type(__FILE__, __LINE__, task, inftype);
  if ((uint32_t)whichinf >= (uint32_t)k->count) return k->badindex(__FILE__, __LINE__, task, whichinf);
  if (!infname) return lrxres_report_err_null_pointer(__FILE__, __LINE__, task, "infname");
  // The items are numbered along their name table, so the index is the name's position.
  const constnamestable *t = k->names;
  // The full name is put together from three parts: the fixed start, the prefix of the kind, and
  // the item's own name. The first call must be the copy, as it replaces what the buffer held
  // before the others append.
  strenv_strlcpy(LRX_MAX_STR_LEN, infname, "LRX_");
  strenv_catiffits(LRX_MAX_STR_LEN, infname, t->prefix);
  // Two lookups are needed: position turns the item number into a slot, and names holds the text
  // of that slot.
  strenv_catiffits(LRX_MAX_STR_LEN, infname, t->names[t->position[whichinf]]);
  return LRX_RES_OK;
}

LRXrescodee LRX_getinfmax(LRXtask_t task, LRXint32t inftype, LRXint32t *infmax) {
  LRXrescodee r = lyraxdef_checktask(task);
  if (r) return r;
  const infokind *k = kindof(inftype);
  // The output is set before the type is refused, so a caller that ignores the error sees 0 items.
  // The value is a count and not the highest index: 90 for doubles, whose last index is 89.
  if (infmax) *infmax = k ? k->count : 0;
  if (!k) return lrxres_report_err_inf_type(__FILE__, __LINE__, task, inftype);
  return LRX_RES_OK;
}

}  // extern "C"
