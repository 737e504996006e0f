// Variables of the mixed-integer problem model.
#pragma once
#include "cmio/prob.h"

int32_t var_create(mem *m, var **out, prob *p);
void var_free(mem *m, var **pv);
// The flags differ in sense: copycolumn set duplicates the column and clear shares it, while the
// other three share their group when set and start it empty when clear.
int32_t var_copy(const var *src, mem *m, prob *p, var **out, int32_t copycolumn, int32_t sharecliques,
                 int32_t shareimpl, int32_t sharevb);
int32_t var_setname(var *v, mem *m, const char *text);
void var_defaultname(const var *v, const char *prefix, char *buffer);
int32_t var_setcost(var *v, double c);
int32_t var_settype(var *v, int32_t t);
// A nonzero result comes from a row's notice and means that the bound and the activities are
// unchanged.
int32_t var_setlb(var *v, double x);
int32_t var_setub(var *v, double x);
int32_t var_updatelocks(var *v, int32_t dup, int32_t ddown);
// Only makes room for n entries; the column's length stays.
int32_t var_reservecol(var *v, mem *m, int32_t n);
void var_deactivate(var *v);
int32_t var_notifyrows(var *v);

int32_t var_isintegral(const var *v);
int32_t var_isbinary(const var *v);
int32_t var_isfixed(const var *v);
int32_t var_haslb(const var *v);
int32_t var_hasub(const var *v);
int32_t var_incone(const var *v);
int32_t var_isaggregated(const var *v);
lrxicon *var_getcolrow(const var *v, int32_t p);

const char *var_suffix(const var *v);  // "integer" for integer types, else ""
void var_printline(const var *v, const char *suffix);
void var_printone(const var *v);
void var_printcolumn(const var *v);
void var_printrows(const var *v);
