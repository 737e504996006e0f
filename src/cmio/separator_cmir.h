// Mixed-integer rounding: the working row over the variables and the row
// activities of a problem, the choice of a bound per column, aggregation of
// rows with multipliers, complementation and scaling, the rounding formula
// with the substitution of row activities, and the hand-over of a finished
// cut. The complemented MIR separator ("CMIR") aggregates rows along paths of
// continuous variables; the Gomory separator ("GMI") rounds tableau rows.
#pragma once
#include <cstdint>

#include "cmio/prob.h"

struct lrxi;
struct babjob;
struct separator;
struct vb;

// The bound a column is measured from: direction 1 lower, -1 upper, 0 none;
// kind 0 variable bound (x >= or <= coef * x(var) + value), 1 simple bound
// (value), 2 none usable.
struct cmirbound {
  int32_t direction;
  int32_t kind;
  double coef;
  double value;
  int32_t var;  // position of the variable-bound variable, -1 when none
};
void cmirbound_init(cmirbound *b);

// A sparse row over n + m columns read as sum value(j) column(j) <= rhs:
// column j < n is variable j, column n + i the activity of row i.
struct cmirrow {
  double *values;  // dense, zero outside the listed columns
  int32_t *cols;
  int32_t count;
  int32_t *marks;  // dense, 1 for a listed column
  double rhs;
};

// The data one exec call works on: the problem whose rows are aggregated
// (the relaxation task holds exactly its rows), the problem new cut rows are
// made on (same variable positions), the point and the bounds of every
// column, the chosen bounds, and the work counter.
struct cmirdata {
  lrxi *o;
  mem *m;
  const set *s;
  prob *p;
  prob *cutprob;
  int32_t n, mrows;
  double *x;   // n + m
  double *lb;  // n + m
  double *ub;  // n + m
  cmirbound *bounds;
  int32_t *rowintegral;  // per row: integer variables with integral coefficients only
  uint64_t work;
  cmirrow *spare[8];  // released rows kept for reuse
  int32_t numspare;
};

// The work units: 1 per coefficient or column visited in aggregation,
// complementation, rounding, substitution and efficacy; 4 per variable-bound
// entry examined; 1 per comparison in the sorts; 2 per row in the scores
// and exclusions. The CMIR exec stops taking start rows at its limit.
enum : int64_t { SEPCMIR_DEFAULT_WORKLIMIT = 50000000000LL };

// Sets up the data over the problem (arrays allocated, bounds of every
// column filled, bounds records initial); 1 when out of memory.
int32_t cmirdata_create(lrxi *o, prob *p, prob *cutprob, cmirdata *d);
void cmirdata_free(cmirdata *d);
// Column j is of integer type: an integer variable, or the activity of an
// integral row whose chosen bound value is integral.
int32_t cmirdata_isintcol(const cmirdata *d, int32_t j);

int32_t sepcmir_rowget(cmirdata *d, cmirrow **out);
void sepcmir_rowrelease(cmirdata *d, cmirrow **pr);
void sepcmir_rowclear(cmirrow *r);
// Lists column j (at the end, or in decreasing order when `ordered`).
void sepcmir_rowlist(cmirrow *r, int32_t j, int32_t ordered);

// The best lower (upper) bound of column j with simple bound `simple`: kind
// and value at the point, and the variable bound when one is used.
void sepcmir_bestlowerbound(cmirdata *d, int32_t usevb, int32_t j, double simple, int32_t *kind, double *value,
                            vb **e);
void sepcmir_bestupperbound(cmirdata *d, int32_t usevb, int32_t j, double simple, int32_t *kind, double *value,
                            vb **e);
// The bound records of every column.
void sepcmir_choosebounds(cmirdata *d, int32_t usevb);
// sum mult(i) (row i - activity i) over the listed rows; rhs infinite when no
// usable row results.
int32_t sepcmir_aggregate(cmirdata *d, const double *mult, const int32_t *rows, int32_t nrows, cmirrow **out,
                          int32_t sort);
void sepcmir_sortindices(int32_t *cols, int32_t count, uint64_t *work);
// One MIR attempt with factor delta (Algorithms of the core); *out the
// rounded row when one results (the caller releases it).
int32_t sepcmir_tryscale(cmirdata *d, const cmirrow *a, double delta, double fmin, double fmax, double *bestdelta,
                         double *tried, int32_t *numtried, cmirrow **out, double *besteff, int32_t *found);
// The rounding formula on a complemented, scaled row; *success 0 when the
// fractional part is outside (fmin, fmax) or a needed bound is infinite.
void sepcmir_round(cmirdata *d, cmirrow *r, double fmin, double fmax, int32_t *success);
double sepcmir_rowefficacy(cmirdata *d, const cmirrow *r);
int32_t sepcmir_makerow(cmirdata *d, const cmirrow *r, lrxicon **out);
int32_t sepcmir_addcut(cmirdata *d, separator *sep, const cmirrow *r);

struct sepcmir_private {
  double fmin;
  double fmax;
  int32_t numrows;  // rows of the problem at registration
  int64_t worklimit;
};
struct sepgmi_private {
  double fmin;
  double fmax;
};

int32_t sepcmir_init(separator *sep, mem *m);
void sepcmir_free(separator *sep, mem *m);
int32_t sepcmir_exec(separator *sep, babjob *job, int32_t *result);
int32_t sepgmi_init(separator *sep, mem *m);
void sepgmi_free(separator *sep, mem *m);
int32_t sepgmi_exec(separator *sep, babjob *job, int32_t *result);

// The other separators of the root cut loop.
int32_t sepclique_init(separator *sep, mem *m);
void sepclique_free(separator *sep, mem *m);
int32_t sepclique_exec(separator *sep, babjob *job, int32_t *result);
int32_t sepimpliedbound_init(separator *sep, mem *m);
void sepimpliedbound_free(separator *sep, mem *m);
int32_t sepimpliedbound_exec(separator *sep, babjob *job, int32_t *result);
int32_t sepimpliedbound_select(separator *sep, mem *m, const set *s, int32_t maxcuts, const double *x, ptrarray *out);
int32_t sepredcost_init(separator *sep, mem *m);
void sepredcost_free(separator *sep, mem *m);
int32_t sepredcost_exec(separator *sep, babjob *job, int32_t *result);

// Tests of one clique's and one binary's implications against a point by
// variable id (clique) or the variables' relaxation values (implied bound).
struct clique;
int32_t sepclique_separate(separator *sep, mem *m, prob *cutprob, const prob *p, const clique *c,
                           const double *byid, double tol);
int32_t sepimpliedbound_separatevar(separator *sep, mem *m, prob *cutprob, const prob *p, const var *z,
                                    double tol);
