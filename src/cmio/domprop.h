// Domain propagation over the linear rows of the mixed-integer problem model.
// Two engines share one set of rules: the problem-record engine moves the
// bounds held in the variable records (through var_setlb / var_setub, which
// keep every row's activities), the array engine (the domprop object) works
// on two bound arrays by variable id with its own per-row activities, a row
// queue and a work counter, and reports each bound it writes to a hook.
#pragma once
#include <cstdint>

#include "cmio/prob.h"

// Kind of a bound change given to the hook.
enum : int32_t { DOMPROP_UPPER = 0, DOMPROP_LOWER = 1 };

typedef void (*domprop_hook)(void *data, int32_t kind, const var *v, double value);

struct domprop {
  mem *m;            // owner of every array
  double cutoff;      // written by its users; propagation does not read it
  lrxicon **queue;    // ring of cap slots, used modulo the problem's row count
  int32_t count;      // rows queued
  int32_t *idle;      // per row id: 1 not queued, 0 queued
  int32_t *mininf;    // per row id
  int32_t *maxinf;
  double *minact;     // per row id: finite parts
  double *maxact;
  double *width;      // per row id: the row's largest finite domain width
  domprop_hook hook;  // called before every bound write; may be null
  void *hookdata;
  int32_t head, tail;
  struct prob *prob;
  struct set *set;
  int32_t enqueue;    // 1: bound-change updates queue the column's rows
  uint64_t *work;     // owned by the user
  int32_t cap;        // per-row entries allocated
};

// Residual activities of a row without one variable's term, from the row's
// own activities and the variable's own bounds.
double lrxicon_minresidual(const lrxicon *r, const set *s, const var *v, double a);
double lrxicon_maxresidual(const lrxicon *r, const set *s, const var *v, double a);

// The problem-record engine. Bounds implied for the variable of one entry;
// the number of leading entries that can still be tightened; whether an entry
// is idle; and the propagation of one row (stop: return at the first
// infeasibility; changes may be null).
void domprop_probrowbounds(const set *s, lrxicon *r, int32_t entry, double *lo, double *hi, uint64_t *work);
int32_t domprop_probrowprefix(const lrxicon *r);
int32_t domprop_probentryidle(const lrxicon *r, int32_t entry);
int32_t domprop_propagateprobrow(lrxicon *r, const set *s, int32_t *infeasible, int32_t *changes, int32_t stop,
                                 uint64_t *work);

// Node propagation on the records: rows from the queue (which the caller's
// handler on the problem's dispatcher fills as rows change), then the cones,
// until nothing is queued or the problem is infeasible. 1 when the queue
// cannot grow, or the first handler failure.
int32_t domprop_propagateprob(const set *s, prob *p, ptrqueue *q, int32_t *infeasible);

// The array engine.
int32_t domprop_create(mem *m, domprop **out);
void domprop_free(mem *m, domprop **pd);
int32_t domprop_resize(domprop *d, prob *p, set *s, mem *m, int32_t from, int32_t n);
int32_t domprop_init(domprop *d, prob *p, mem *m, set *s, const double *lbs, const double *ubs, int32_t enqueueall);
// Appends an idle row to the queue (2 units); a queued row stays where it is.
void domprop_queuerow(domprop *d, lrxicon *r);
void domprop_setqueueing(domprop *d, int32_t value);
void domprop_queuecolumn(domprop *d, const var *v);
// Activity update of the rows of a variable's column for a change of one of
// its working bounds from o to n; the bound itself is not written.
void domprop_lowerchanged(domprop *d, const set *s, const var *v, double o, double n);
void domprop_upperchanged(domprop *d, const set *s, const var *v, double o, double n);
void domprop_computeactivity(domprop *d, const lrxicon *r, const double *lbs, const double *ubs);
void domprop_addterm(domprop *d, const lrxicon *r, const var *v, double a);
void domprop_removeterm(domprop *d, const lrxicon *r, const var *v, double a);
void domprop_changecoef(domprop *d, const lrxicon *r, const var *v, double olda, double newa);
double domprop_maxresidual(domprop *d, const lrxicon *r, int32_t j);
double domprop_minresidual(domprop *d, const lrxicon *r, int32_t j);
double domprop_maxactivity(const double *inf, const domprop *d, const lrxicon *r);
double domprop_minactivity(const double *inf, const domprop *d, const lrxicon *r);
void domprop_getactivity(domprop *d, int32_t id, double *minact, double *maxact, int32_t *mininf, int32_t *maxinf);
void domprop_setactivities(domprop *d, const int32_t *mininf, const int32_t *maxinf, const double *minact,
                           const double *maxact, const int32_t *ids, int32_t n);
void domprop_rowbounds(domprop *d, const set *s, const lrxicon *r, int32_t entry, const double *lbs,
                       const double *ubs, double *lo, double *hi);
int32_t domprop_rowprefix(const domprop *d, const lrxicon *r);
int32_t domprop_entryidle(const domprop *d, const lrxicon *r, int32_t entry);
int32_t domprop_propagaterow(domprop *d, const set *s, lrxicon *r, double *lbs, double *ubs, double *minact,
                             int32_t *mininf, double *maxact, int32_t *maxinf, int32_t *infeasible, int32_t *changes);
// The same step under the name the search's kernels call it by.
int32_t domprop_tightenrow(domprop *d, const set *s, lrxicon *r, double *lbs, double *ubs, double *minact,
                           int32_t *mininf, double *maxact, int32_t *maxinf, int32_t *infeasible, int32_t *changes);
int32_t domprop_propagatestaterow(domprop *d, const set *s, double *lbs, double *ubs, lrxicon *r, int32_t *infeasible,
                                  int32_t *changes);
// Cone propagation: the bound moves rounded outward to the 1e-5 grid (to an
// integer for integer members), taken when they improve by more than the
// feasibility tolerance; the record routines for quadratic, rotated and
// primal power cones, and the array routines for the two quadratic kinds.
int32_t domprop_raisevarlb(const set *s, var *v, int32_t *infeasible, double c);
int32_t domprop_lowervarub(const set *s, var *v, int32_t *infeasible, double c);
int32_t domprop_propagateprobquad(const set *s, const cone *c, int32_t *infeasible);
int32_t domprop_propagateprobrquad(const set *s, const cone *c, int32_t *infeasible);
int32_t domprop_propagateprobpow(const set *s, const cone *c, int32_t *infeasible);
int32_t domprop_propagateprobexp(const set *s, const cone *c, int32_t *infeasible);
// The two real branches of the Lambert W function (w e^w = g) the exponential
// cone uses: the principal one and the one with w <= -1.
double domprop_lambertw0(double g);
double domprop_lambertwm(double g);
// By the cone's type; the dual cones change nothing.
int32_t domprop_propagatecone(const cone *c, const set *s, int32_t *infeasible);
int32_t domprop_raiselb(const set *s, domprop *d, double *lbs, double *ubs, var *v, double c);
int32_t domprop_propagatequad(domprop *d, const set *s, double *lbs, double *ubs, const cone *c, int32_t *infeasible);
int32_t domprop_propagaterquad(domprop *d, const set *s, double *lbs, double *ubs, const cone *c,
                               int32_t *infeasible);
// The pass over the problem's quadratic cones on the arrays, ending at the first infeasible one.
int32_t domprop_propagatecones(domprop *d, const set *s, prob *p, double *lbs, double *ubs, int32_t *infeasible);
// The cone pass and the row queue, then the cones again, until no row is
// queued or a row or cone is infeasible.
int32_t domprop_propagate(domprop *d, const set *s, prob *p, double *lbs, double *ubs, int32_t *infeasible,
                          int32_t *changes);
