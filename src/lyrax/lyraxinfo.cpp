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
  if ((uint32_t)item < (uint32_t)count) return true;
  lyraxsys_assert(task, __FILE__, line, 0);
  return false;
}

}  // namespace

double lyraxinfo_getdinf(lyraxtask *task, int32_t item) {
  return valid(task, item, LYRAXINFO_NUMDINF, __LINE__) ? task->info.dinf[item] : 0.0;
}
void lyraxinfo_putdinf(lyraxtask *task, int32_t item, double value) {
  if (valid(task, item, LYRAXINFO_NUMDINF, __LINE__)) task->info.dinf[item] = value;
}
void lyraxinfo_adddinf(lyraxtask *task, int32_t item, double increment) {
  if (valid(task, item, LYRAXINFO_NUMDINF, __LINE__)) task->info.dinf[item] += increment;
}
int32_t lyraxinfo_getiinf(lyraxtask *task, int32_t item) {
  return valid(task, item, LYRAXINFO_NUMIINF, __LINE__) ? task->info.iinf[item] : 0;
}
void lyraxinfo_putiinf(lyraxtask *task, int32_t item, int32_t value) {
  if (valid(task, item, LYRAXINFO_NUMIINF, __LINE__)) task->info.iinf[item] = value;
}
void lyraxinfo_addiinf(lyraxtask *task, int32_t item, int32_t increment) {
  if (valid(task, item, LYRAXINFO_NUMIINF, __LINE__))
    task->info.iinf[item] = (int32_t)((uint32_t)task->info.iinf[item] + (uint32_t)increment);
}
int64_t lyraxinfo_getliinf(lyraxtask *task, int32_t item) {
  return valid(task, item, LYRAXINFO_NUMLIINF, __LINE__) ? task->info.liinf[item] : 0;
}
void lyraxinfo_putliinf(lyraxtask *task, int32_t item, int64_t value) {
  if (valid(task, item, LYRAXINFO_NUMLIINF, __LINE__)) task->info.liinf[item] = value;
}
double lyraxinfo_getdinfprivate(lyraxtask *task, int32_t item) {
  return valid(task, item, LYRAXINFO_NUMDINFPRIVATE, __LINE__) ? task->info.dinfprivate[item] : 0.0;
}
void lyraxinfo_putdinfprivate(lyraxtask *task, int32_t item, double value) {
  if (valid(task, item, LYRAXINFO_NUMDINFPRIVATE, __LINE__)) task->info.dinfprivate[item] = value;
}
int32_t lyraxinfo_getiinfprivate(lyraxtask *task, int32_t item) {
  return valid(task, item, LYRAXINFO_NUMIINFPRIVATE, __LINE__) ? task->info.iinfprivate[item] : 0;
}
void lyraxinfo_putiinfprivate(lyraxtask *task, int32_t item, int32_t value) {
  if (valid(task, item, LYRAXINFO_NUMIINFPRIVATE, __LINE__)) task->info.iinfprivate[item] = value;
}
int64_t lyraxinfo_getliinfprivate(lyraxtask *task, int32_t item) {
  return valid(task, item, LYRAXINFO_NUMLIINFPRIVATE, __LINE__) ? task->info.liinfprivate[item] : 0;
}
void lyraxinfo_putliinfprivate(lyraxtask *task, int32_t item, int64_t value) {
  if (valid(task, item, LYRAXINFO_NUMLIINFPRIVATE, __LINE__)) task->info.liinfprivate[item] = value;
}

void lyraxinfo_copyall(lyraxtask *dst, lyraxtask *src) {
  for (int32_t i = 0; i < LYRAXINFO_NUMIINF; ++i) lyraxinfo_putiinf(dst, i, lyraxinfo_getiinf(src, i));
  for (int32_t i = 0; i < LYRAXINFO_NUMLIINF; ++i) lyraxinfo_putliinf(dst, i, lyraxinfo_getliinf(src, i));
  for (int32_t i = 0; i < LYRAXINFO_NUMDINF; ++i) lyraxinfo_putdinf(dst, i, lyraxinfo_getdinf(src, i));
  for (int32_t i = 0; i < LYRAXINFO_NUMIINFPRIVATE; ++i)
    lyraxinfo_putiinfprivate(dst, i, lyraxinfo_getiinfprivate(src, i));
  for (int32_t i = 0; i < LYRAXINFO_NUMLIINFPRIVATE; ++i)
    lyraxinfo_putliinfprivate(dst, i, lyraxinfo_getliinfprivate(src, i));
  for (int32_t i = 0; i < LYRAXINFO_NUMDINFPRIVATE; ++i)
    lyraxinfo_putdinfprivate(dst, i, lyraxinfo_getdinfprivate(src, i));
}

extern "C" {

// The getters by index check the task handle and their output pointer before they report, since a
// report needs a valid task and the value needs somewhere to go.
LRXrescodee LRX_getdouinf(LRXtask_t task, LRXint32t whichdinf, LRXrealt *dvalue) {
  LRXrescodee r = lyraxdef_checktask(task);
  if (r) return r;
  if ((uint32_t)whichdinf >= (uint32_t)LYRAXINFO_NUMDINF)
    return lrxres_report_err_inf_dou_index(__FILE__, __LINE__, task, whichdinf);
  if (!dvalue) return lrxres_report_err_null_pointer(__FILE__, __LINE__, task, "dvalue");
  *dvalue = lyraxinfo_getdinf(task, whichdinf);
  return LRX_RES_OK;
}

LRXrescodee LRX_getintinf(LRXtask_t task, LRXint32t whichiinf, LRXint32t *ivalue) {
  LRXrescodee r = lyraxdef_checktask(task);
  if (r) return r;
  if ((uint32_t)whichiinf >= (uint32_t)LYRAXINFO_NUMIINF)
    return lrxres_report_err_inf_int_index(__FILE__, __LINE__, task, whichiinf);
  if (!ivalue) return lrxres_report_err_null_pointer(__FILE__, __LINE__, task, "ivalue");
  *ivalue = lyraxinfo_getiinf(task, whichiinf);
  return LRX_RES_OK;
}

LRXrescodee LRX_getlintinf(LRXtask_t task, LRXint32t whichliinf, LRXint64t *ivalue) {
  LRXrescodee r = lyraxdef_checktask(task);
  if (r) return r;
  if ((uint32_t)whichliinf >= (uint32_t)LYRAXINFO_NUMLIINF)
    return lrxres_report_err_inf_lint_index(__FILE__, __LINE__, task, whichliinf);
  if (!ivalue) return lrxres_report_err_null_pointer(__FILE__, __LINE__, task, "ivalue");
  *ivalue = lyraxinfo_getliinf(task, whichliinf);
  return LRX_RES_OK;
}

LRXrescodee LRX_getinfindex(LRXtask_t task, LRXint32t inftype, const char *infname, LRXint32t *infindex) {
  LRXrescodee r = lyraxdef_checktask(task);
  if (r) return r;
  if (inftype < LRX_INF_DOU_TYPE || inftype > LRX_INF_LINT_TYPE)
    return lrxres_report_err_inf_type(__FILE__, __LINE__, task, inftype);
  if (!infname) return lrxres_report_err_null_pointer(__FILE__, __LINE__, task, "infname");
  int32_t index = 0, found = 0;
  switch (inftype) {
    case LRX_INF_DOU_TYPE:
      found = constnames_symnamtodinf(infname, &index);
      if (!found) return lrxres_report_err_inf_dou_name(__FILE__, __LINE__, task, infname);
      break;
    case LRX_INF_INT_TYPE:
      found = constnames_symnamtoiinf(infname, &index);
      if (!found) return lrxres_report_err_inf_int_name(__FILE__, __LINE__, task, infname);
      break;
    default:
      found = constnames_symnamtoliinf(infname, &index);
      if (!found) return lrxres_report_err_inf_lint_name(__FILE__, __LINE__, task, infname);
      break;
  }
  if (infindex) *infindex = index;
  return LRX_RES_OK;
}

LRXrescodee LRX_getnadouinf(LRXtask_t task, const char *infitemname, LRXrealt *dvalue) {
  LRXrescodee r = lyraxdef_checktask(task);
  if (r) return r;
  int32_t index = 0;
  if (LRX_getinfindex(task, LRX_INF_DOU_TYPE, infitemname, &index) != LRX_RES_OK)
    return lrxres_report_err_inf_dou_name(__FILE__, __LINE__, task, infitemname);
  if (!dvalue) return lrxres_report_err_null_pointer(__FILE__, __LINE__, task, "dvalue");
  *dvalue = lyraxinfo_getdinf(task, index);
  return LRX_RES_OK;
}

LRXrescodee LRX_getnaintinf(LRXtask_t task, const char *infitemname, LRXint32t *ivalue) {
  LRXrescodee r = lyraxdef_checktask(task);
  if (r) return r;
  int32_t index = 0;
  if (LRX_getinfindex(task, LRX_INF_INT_TYPE, infitemname, &index) != LRX_RES_OK)
    return lrxres_report_err_inf_int_name(__FILE__, __LINE__, task, infitemname);
  if (!ivalue) return lrxres_report_err_null_pointer(__FILE__, __LINE__, task, "ivalue");
  *ivalue = lyraxinfo_getiinf(task, index);
  return LRX_RES_OK;
}

LRXrescodee LRX_getinfname(LRXtask_t task, LRXint32t inftype, LRXint32t whichinf, char *infname) {
  LRXrescodee r = lyraxdef_checktask(task);
  if (r) return r;
  const constnamestable *t = nullptr;
  switch (inftype) {
    case LRX_INF_DOU_TYPE:
      if ((uint32_t)whichinf >= (uint32_t)LYRAXINFO_NUMDINF)
        return lrxres_report_err_inf_dou_index(__FILE__, __LINE__, task, whichinf);
      t = &constnames_dinf;
      break;
    case LRX_INF_INT_TYPE:
      if ((uint32_t)whichinf >= (uint32_t)LYRAXINFO_NUMIINF)
        return lrxres_report_err_inf_int_index(__FILE__, __LINE__, task, whichinf);
      t = &constnames_iinf;
      break;
    case LRX_INF_LINT_TYPE:
      if ((uint32_t)whichinf >= (uint32_t)LYRAXINFO_NUMLIINF)
        return lrxres_report_err_inf_lint_index(__FILE__, __LINE__, task, whichinf);
      t = &constnames_liinf;
      break;
    default:
      return lrxres_report_err_inf_type(__FILE__, __LINE__, task, inftype);
  }
  if (!infname) return lrxres_report_err_null_pointer(__FILE__, __LINE__, task, "infname");
  // The items are numbered along their name table, so the index is the name's position.
  strenv_strlcpy(LRX_MAX_STR_LEN, infname, "LRX_");
  strenv_catiffits(LRX_MAX_STR_LEN, infname, t->prefix);
  strenv_catiffits(LRX_MAX_STR_LEN, infname, t->names[t->position[whichinf]]);
  return LRX_RES_OK;
}

LRXrescodee LRX_getinfmax(LRXtask_t task, LRXint32t inftype, LRXint32t *infmax) {
  LRXrescodee r = lyraxdef_checktask(task);
  if (r) return r;
  int32_t n = 0;
  switch (inftype) {
    case LRX_INF_DOU_TYPE: n = LYRAXINFO_NUMDINF; break;
    case LRX_INF_INT_TYPE: n = LYRAXINFO_NUMIINF; break;
    case LRX_INF_LINT_TYPE: n = LYRAXINFO_NUMLIINF; break;
    default: break;
  }
  if (infmax) *infmax = n;
  if (n == 0) return lrxres_report_err_inf_type(__FILE__, __LINE__, task, inftype);
  return LRX_RES_OK;
}

}  // extern "C"
