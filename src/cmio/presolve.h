// Entry-level maintenance of the problem model shared with the presolve:
// lock changes when row sides turn finite or infinite, coefficient changes,
// and removal of entries and of whole rows from the columns.
#pragma once
#include "cmio/prob.h"

int32_t presolve_lhslocks(lrxicon *r, double newlb);
int32_t presolve_rhslocks(lrxicon *r, double newub);
int32_t presolve_detachcon(lrxicon *r);
int32_t presolve_changecoef(lrxicon *r, var *v, double a, double b);
int32_t presolve_updatelocks(lrxicon *r, var *v, double b, double a);
void presolve_dropcolentry(lrxicon *r, int32_t k);
void presolve_droprowentry(lrxicon *r, int32_t k);
// The locks one entry of coefficient a gives with the row's current sides.
void presolve_entrylocks(const lrxicon *r, double a, int32_t *up, int32_t *down);

struct presolve;
struct lrxi;
struct buffer;

// The reduction kinds, numbered from 1 in the order of their names.
enum : int32_t {
  REDUCTION_CONE_REDUNDANT = 1,
  REDUCTION_CON_AGGREGATION = 2,
  REDUCTION_CON_COEF_STRENGTHENING = 3,
  REDUCTION_CON_DIOPHANTINE_REDUCTION = 4,
  REDUCTION_CON_DUAL_AGGREGATION = 5,
  REDUCTION_CON_DUAL_FIXING = 6,
  REDUCTION_CON_DUAL_IMPLIED_INTEGER = 7,
  REDUCTION_CON_EXPLICIT_SLACK = 8,
  REDUCTION_CON_GCD_STRENGTHEN_BOUNDS = 9,
  REDUCTION_CON_IMPLIED_INTEGER = 10,
  REDUCTION_CON_PRIMAL_DOMAIN_PROPAGATION = 11,
  REDUCTION_CON_REDUNDANT = 12,
  REDUCTION_CON_REDUNDANT_BOUNDS = 13,
  REDUCTION_CON_REMOVE_FIXED = 14,
  REDUCTION_CON_ROUND_BOUNDS = 15,
  REDUCTION_CON_SCALE = 16,
  REDUCTION_CON_SINGLETON = 17,
  REDUCTION_PAIRS = 18,
  REDUCTION_PROBING = 19,
  REDUCTION_VAR_DUAL_FIXING = 20,
  REDUCTION_VAR_DUAL_REDUNDANCY_BOUND = 21,
  REDUCTION_VAR_FIX_NEAR_IDENTICAL = 22,
  REDUCTION_VAR_REMOVE_FIXED = 23,
  REDUCTION_VAR_REMOVE_FIXED_CONE_VARS = 24,
  REDUCTION_VAR_REMOVE_UNUSED = 25,
  REDUCTION_VAR_ROUNDING = 26,
};
// Names by kind; entry 0 is empty.
extern const char *const presolve_kindnames[27];

// The driver: outer rounds of row and variable passes, parallel rows,
// variable bounds, cliques and probing, then the final preparation. 0, 1,
// 17 (infeasible), 18 (infeasible or unbounded) or a handler's status.
int32_t presolve_run(presolve *pr, lrxi *o, prob *p);
int32_t presolve_rounds(lrxi *o, presolve *pr);
int32_t presolve_init(presolve *pr, prob *p, set *s, buffer *b);
int32_t presolve_isenabled(const presolve *pr, int32_t kind);
void presolve_count(presolve *pr, int32_t kind, int64_t n);
void presolve_removedcounts(const presolve *pr, int32_t *vars, int32_t *cons, int64_t *nz);
// Drops the implication entries whose variable was removed.
void presolve_purgeimplications(prob *p);
// The statistics lines of the total counters, one per kind.
int32_t presolve_writestats(const presolve *pr, set *s);

// Row reductions.
int32_t presolve_reducecon(presolve *pr, lrxicon *r, int32_t *remove);
int32_t presolve_removefixedentries(presolve *pr, lrxicon *r);
int32_t presolve_scalecon(presolve *pr, lrxicon *r);
int32_t presolve_gcdbounds(presolve *pr, lrxicon *r);
int32_t presolve_strengthencoefs(presolve *pr, lrxicon *r);
int32_t presolve_candualfix(const presolve *pr, lrxicon *r, int32_t entry, int32_t upper, double b);
double presolve_infsum(const set *s, double a, double b);

// Substitutions: x = constant (+ coefficient y) everywhere, x removed.
int32_t presolve_removevar(presolve *pr, var *x, double *coefs, var **vars, int32_t count, double constant);
int32_t presolve_substitutevar(presolve *pr, var *x, const double *coefs, var *const *vars, int32_t count,
                               double constant);
int32_t presolve_moveobjective(prob *p, var *x, const double *coefs, var *const *vars, int32_t count,
                               double constant);
// Takes the arrays over; 1 when the record cannot be made (the arrays then stay the caller's).
int32_t var_setpostsolve(var *x, mem *m, double *coefs, var **vars, int32_t count, double constant);
int32_t presolve_removefixedconevar(presolve *pr, var *x, double value);
int32_t presolve_transferbounds(presolve *pr, var *x, var *y, double a, double b);
// s a + t b = c for coprime a and b.
void presolve_extgcd(int64_t a, int64_t b, int64_t c, int64_t *s, int64_t *t);
int32_t presolve_aggregate(presolve *pr, var *x, var *y, int32_t *done, double a, double b, double r);
int32_t presolve_diophantine(presolve *pr, var *B, var *A, int32_t *done, double b, double a, double r);
int32_t presolve_dualaggregate(presolve *pr, lrxicon *r, int32_t ix, int32_t iy, int32_t *done);
int32_t presolve_dualaggregatelhs(presolve *pr, lrxicon *r, int32_t ix, int32_t iy, int32_t *done);
int32_t presolve_explicitslack(presolve *pr, lrxicon *r);

// Implied integers.
int32_t presolve_impliedint(presolve *pr, lrxicon *r);
int32_t presolve_dualimpliedint(presolve *pr, lrxicon *r);
int32_t presolve_roundintbounds(presolve *pr, var *v);

// The variable pass.
int32_t presolve_reducevars(presolve *pr);
int32_t presolve_dualboundreduce(presolve *pr, var *x);
void presolve_impliedbounds(const presolve *pr, const var *x, double *low, double *high);

// Cones and the objective cutoff.
int32_t presolve_cones(const set *s, presolve *pr);
void presolve_redundantcones(presolve *pr);
int32_t presolve_propagatecutoff(mem *m, const set *s, prob *p, int32_t *infeasible, int32_t *changes, double z);

// Parallel rows, merged on the first call per record.
int32_t presolve_parallelrows(presolve *pr);
