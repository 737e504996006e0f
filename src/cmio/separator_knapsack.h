// The knapsack cover separator: candidate knapsacks from single rows, from
// aggregations of a few rows and from the objective bounded by the
// relaxation's dual bound; minimal covers of the relaxation point and their
// sequential exact lifting up and down.
#pragma once
#include <cstdint>

#include "cmio/prob.h"

struct separator;
struct babjob;

// Everything one exec call works with: the point, the scores of variables
// and row sides, the aggregated row with its marks, and the knapsack built
// from a row. Arrays of 2m entries hold the upper side of row i at i and its
// lower side at m + i; arrays of 3n entries hold a current segment [0, n), a
// lower segment [n, 2n) and an upper segment [2n, 3n). Every array is a
// scratch block of the memory context's buffer stack.
struct sepknapsack_work {
  const set *s;
  mem *m;
  prob *p;
  // The problem the cut rows are made on: the MIO problem, whose variables sit
  // where the working problem's do; the working problem itself by default.
  prob *cutprob;
  int32_t n, rows;
  double tol, eps, inf;
  double *x, *y;
  int32_t *binary;
  double *bounddist, *pointdist;
  double *randkey;
  int32_t *elimcount;
  double *dualscore, *slackscore;
  double *fracshare, *rowlen, *open;
  int32_t *usage, *success, *nonbin, *order;
  // The aggregated row: dense coefficients by variable position, its list and
  // membership marks; it reads coefficients times x at most rhs.
  double *aggr;
  int32_t *aggrlist, *aggrmark;
  int32_t aggrlen;
  double aggrrhs;
  int32_t ordered;  // the list has non-binary variables first
  int32_t *usedmark, *usedlist, numused;
  int32_t *elimmark, *elimlist, numelim;
  int32_t *triedmark, *triedlist, numtried;
  double multmin, multmax;
  // Round settings of the aggregation.
  int32_t addtight, nonbinonly, usagetie;
  // The knapsack: coefficients by variable position during the relaxation,
  // then integer weights, complemented flags, point values in knapsack
  // orientation, the item list and the capacity.
  double *kcoef;
  int32_t *kmark, *kcomp, *klist;
  int32_t klen;
  int32_t kordered;  // the item list has non-binary variables first
  double krhs;
  int64_t *weight;
  double *point;
  int64_t capacity;
  double *scratch;  // n values for the integral scaling and the cut
  int32_t *cutpos;
  // The cover's item sets and the lifted inequality.
  int32_t *setk, *setr, *setu1, *setu0, *sets, *setd, *liftorder, *down;
  int64_t *liftcoef;
  int32_t cuts;  // cuts handed over in this call
  separator *sep;
};

int32_t sepknapsack_init(separator *sep, mem *m);
void sepknapsack_free(separator *sep, mem *m);
int32_t sepknapsack_exec(separator *sep, babjob *job, int32_t *result);
// The random state of a separator made by registration.
void sepknapsack_setseed(separator *sep, uint32_t seed);

// Takes the work arrays for a problem from the buffer stack (x with at least
// nx entries, y with ny); on failure everything taken is returned.
// sepknapsack_workfree returns every block.
int32_t sepknapsack_workinit(sepknapsack_work *w, const set *s, mem *m, prob *p, int32_t nx, int32_t ny);
void sepknapsack_workfree(sepknapsack_work *w);
// The variable and row scores from the point x and the duals y; the random
// keys are drawn from the state.
void sepknapsack_workscores(sepknapsack_work *w, uint32_t *state);
// The rounds of one call over the scored work record; cuts go to the
// separator's list.
int32_t sepknapsack_run(sepknapsack_work *w, separator *sep, double dualobj, int32_t *result);

// The row order: a heap sort on the comparison, most preferred first.
int32_t sepknapsack_comparerows(const sepknapsack_work *w, int32_t r, int32_t s);
void sepknapsack_sortrows(sepknapsack_work *w, int32_t *rows, int32_t count);

// One aggregation step: with a start row (side 0 upper, 1 lower) the row is
// loaded first; then at most one row side is added. *added is 1 when one was.
int32_t lrxicon_aggregatestep(sepknapsack_work *w, int32_t startrow, int32_t startside, int32_t *added);
// The variable to eliminate next, or -1.
int32_t lrxicon_pickaggrvar(sepknapsack_work *w);
// Heap sort of a list of variable positions: non-binary ones first.
void lrxicon_sortbinarieslast(const sepknapsack_work *w, int32_t *list, int32_t len);

// The knapsack of a row side (row >= 0) or of the aggregated row (row -1):
// *found is 1 when it admits a cover, *cutoff 1 when it proves the problem
// infeasible. Non-zero only for a failed change notification.
int32_t sepknapsack_findknapsack(sepknapsack_work *w, int32_t row, int32_t side, int32_t *cutoff, int32_t *found);
// The relaxation steps into kcoef, kcomp, klist and krhs; *success 0 when a
// non-binary entry cannot be bounded.
int32_t lrxicon_toknapsack(sepknapsack_work *w, int32_t row, int32_t side, int32_t *success);
int32_t lrxicon_substitutebounds(sepknapsack_work *w);
void lrxicon_scaleintegral(sepknapsack_work *w);
int32_t lrxicon_fixoversized(sepknapsack_work *w);
// Clears the knapsack's dense arrays through its list.
void sepknapsack_clearknapsack(sepknapsack_work *w);

// Cover, lifting and hand-over of the knapsack in w (weight, point, klist,
// klen, capacity, kcomp).
int32_t sepknapsack_separatecover(sepknapsack_work *w);
// The candidates K (ordered), the removed items R, U1 with its weight and
// U0; *found 0 when no cover exists.
void sepknapsack_findcover(sepknapsack_work *w, int32_t *nk, int32_t *nr, int32_t *nu1, int64_t *w1, int32_t *nu0,
                           int32_t *found);
// Sequential lifting of sum over S of x <= |S| - 1 in the given order (down
// flags 1 for items lifted down, wd their total weight): coefficients by
// item index, the table size and the right-hand side. 1 out of memory, 10
// when the table's block is not found on the stack.
int32_t sepknapsack_lift(mem *m, const int64_t *weights, int64_t capacity, const int32_t *cover, int32_t ncover,
                         const int32_t *order, int32_t norder, const int32_t *down, int64_t wd, int64_t *coefs,
                         int64_t *tablesize, int64_t *rhs);
int32_t sepknapsack_addcut(sepknapsack_work *w, const int64_t *coefs, int64_t rhs);
void sepknapsack_sortdesc(const int64_t *weights, int32_t *list, int32_t len);
void sepknapsack_sortasc(const int64_t *weights, int32_t *list, int32_t len);
