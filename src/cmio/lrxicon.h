// Linear constraint rows of the mixed-integer problem model.
#pragma once
#include "cmio/prob.h"

int32_t lrxicon_create(mem *m, lrxicon **out, prob *p);
void lrxicon_free(mem *m, lrxicon **pr);
void lrxicon_release(mem *m, lrxicon **pr);
int32_t lrxicon_copy(const lrxicon *src, mem *m, prob *p, lrxicon **out, int32_t copyentries);
int32_t lrxicon_setname(lrxicon *r, mem *m, const char *text);
void lrxicon_defaultname(const lrxicon *r, const char *prefix, char *buffer);
int32_t lrxicon_reserve(lrxicon *r, mem *m, int32_t n);
int32_t lrxicon_addentry(mem *m, lrxicon *r, var *v);
int32_t lrxicon_linkentry(mem *m, lrxicon *r, int32_t slot);
int32_t lrxicon_activate(lrxicon *r, mem *m);
void lrxicon_checkintegral(lrxicon *r);
int32_t lrxicon_setcoef(lrxicon *r, int32_t slot, double a);
int32_t lrxicon_changecoef(lrxicon *r, int32_t slot, double a);
int32_t lrxicon_addcoef(lrxicon *r, mem *m, var *v, double a);
int32_t lrxicon_addentries(lrxicon *r, mem *m, const double *dense, const int32_t *positions, int32_t count);
int32_t lrxicon_fromarrays(mem *m, prob *p, const double *values, const int32_t *positions, int32_t count,
                           lrxicon **out, double lb, double ub);
void lrxicon_updaterange(const var *v, lrxicon *r);
void lrxicon_computerange(lrxicon *r, double infinity);
// A side counts as absent for the knapsack relaxation once lb is at or below minus infinity or ub
// at or above infinity. A row with both sides finite can serve as two less-or-equal rows: its
// terms against ub, or its negated terms against -lb.
int32_t lrxicon_setlb(lrxicon *r, double x);
int32_t lrxicon_setub(lrxicon *r, double x);
int32_t lrxicon_shiftlb(lrxicon *r, double d);
int32_t lrxicon_shiftub(lrxicon *r, double d);
void lrxicon_addterm(lrxicon *r, const var *v, double a);
void lrxicon_removeterm(lrxicon *r, const var *v, double a);
void lrxicon_computeminact(lrxicon *r);
void lrxicon_computemaxact(lrxicon *r);
// Both activity bounds of the row from scratch, in one pass.
void lrxicon_computeactivities(lrxicon *r);
void lrxicon_addminact(lrxicon *r, int32_t dinf, double d);
void lrxicon_addmaxact(lrxicon *r, int32_t dinf, double d);
double lrxicon_minact(const lrxicon *r, double infinity);
double lrxicon_maxact(const lrxicon *r, double infinity);
int32_t lrxicon_vartypechanged(lrxicon *r, const var *v, int32_t t);
int32_t lrxicon_setqueued(lrxicon *r, int32_t v);
// Marks the row changed and queued for propagation, and tells the handlers.
// Inline: every bound change of a column calls it once per row of the column.
inline int32_t lrxicon_notify(lrxicon *r) {
  // Set before the event goes out, so it stays set even when the event call fails. The flag sits
  // in the problem, so one changed row marks the whole model.
  r->prob->conschanged = 1;
  // The row reaches the events through its problem without a null test, so it must be attached to
  // a problem first.
  int32_t st = eventdispatcher_notifychanged(r->prob->events, r);
  // A nonzero status leaves queued at its former value and goes back to the caller. A row that is
  // already queued still raises the event again, because queued is not tested beforehand.
  if (st == 0) r->queued = 1;
  return st;
}
int32_t lrxicon_isequality(const lrxicon *r);
const int32_t *lrxicon_getentries(const lrxicon *r, const double **coefs);
int32_t lrxicon_isnonincreasing(const lrxicon *r);
void lrxicon_addref(lrxicon *r);
// Inside the row a column is held as a position in prob->vars, not as a pointer: term e is val[e]
// times the variable prob->vars[var[e]].
var *lrxicon_getvar(const lrxicon *r, int32_t slot);
void lrxicon_scatter(const lrxicon *r, double *dense);

// Term order.
void lrxicon_swapterms(lrxicon *r, int32_t i, int32_t j);
int32_t lrxicon_compareabscoef(const lrxicon *r, int32_t i, int32_t j);
int32_t lrxicon_comparecoef(const lrxicon *r, int32_t i, int32_t j);
int32_t lrxicon_comparevarindex(const lrxicon *r, int32_t i, int32_t j);
void lrxicon_sortterms(lrxicon *r);
void lrxicon_sorttermsbycoef(lrxicon *r);
void lrxicon_sorttermsbyvar(lrxicon *r, uint64_t *work);

void lrxicon_print(const lrxicon *r);
void lrxicon_printvars(const lrxicon *r, const double *values);
