// Variable bounds: x <= c y + d (the variable's vbub list) and x >= c y + d
// (vblb), with y another variable of the problem.
#pragma once
#include "cmio/prob.h"

struct vb {
  double c;
  var *y;
  double d;
};

int32_t vb_listcreate(mem *m, mioentrylist **out);
int32_t vb_create(mem *m, vb **out);
int32_t vb_append(mem *m, mioentrylist *l, vb *e);
int32_t vb_add(mioentrylist *l, mem *m, var *y, double c, double d);
int32_t vb_addub(var *x, mem *m, var *y, double c, double d);
int32_t vb_addlb(var *x, mem *m, var *y, double c, double d);
void vb_clear(mioentrylist *l, mem *m);
void vb_freelist(mem *m, mioentrylist **pl);
int32_t vb_countub(const var *x);
int32_t vb_countlb(const var *x);
int32_t vb_totalub(const prob *p);
int32_t vb_totallb(const prob *p);
vb *vb_getub(const var *x, int32_t i);
vb *vb_getlb(const var *x, int32_t i);
vb *vb_listget(const mioentrylist *l, int32_t i);
int32_t vb_listcount(const mioentrylist *l);
void vb_removeub(var *x, int32_t i);
void vb_removelb(var *x, int32_t i);
void vb_listremove(mioentrylist *l, int32_t i);
// c y + d at a point by position; the variable y in *y.
double vb_value(const vb *e, const double *bypos, var **y);
// The first entry (with a binary y when asked); null when none.
vb *vb_firstub(const var *x, int32_t binaryonly);
vb *vb_firstlb(const var *x, int32_t binaryonly);
// The entry with the smallest (largest for vblb) value at the point among
// those with |c|, |d| <= limit (and a binary y when asked); the first of
// equal values wins. Null, with +-infinity, when none.
vb *vb_tightestub(const var *x, const double *bypos, double *value, int32_t binaryonly, double limit);
vb *vb_tightestlb(const var *x, const double *bypos, double *value, int32_t binaryonly, double limit);
// The entry of the chosen list (lower: vblb) with the least slack at the
// point among those whose y comes before x (integral c and d when both are
// integer); *slack 1e300 and null when none. 4 units per entry.
vb *vb_best(const var *x, const set *s, const double *bypos, int32_t lower, double *slack, uint64_t *work);
// The variable bounds of x from the two-entry rows of its column whose other variable is integer.
int32_t vb_fromrows(var *x, mem *m);
void vb_print(const vb *e, int32_t direction);
void vb_printvar(const var *x, const double *bypos);
// The variable bounds of every active variable from the two-entry rows of the
// presolved problem, by the settings' detection level.
struct presolve;
int32_t vb_detect(presolve *pr);
// Drops the entries whose other variable has been removed by presolve.
void vb_purgeremoved(prob *p, mem *m);
