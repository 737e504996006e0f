// The solution pools of the mixed-integer search: a chain from each job's
// local pool to the global one, keeping only strictly improving solutions,
// and the incumbent-derived cutoff.
#pragma once
#include "cmio/sol.h"

struct solpool {
  solpool *parent;
  sol **slots;
  int32_t capacity;
  int32_t count;
};

int32_t solpool_create(mem *m, solpool **out, int32_t capacity, solpool *parent);
void solpool_free(mem *m, solpool **pp);
// 0 when no pool of the chain holds a solution; else the holder's count plus
// its parent's, with the incumbent's objective in *obj.
int32_t solpool_getbest(const solpool *pool, double *obj);
int32_t solpool_getbestsol(const solpool *pool, const sol **out);
int32_t solpool_isimproving(const solpool *pool, double value);
int32_t solpool_add(mem *m, solpool *pool, const prob *p, const sol *s);
// Accepts a strictly improving candidate that passes the feasibility test at
// the problem's settings (others are refused) and, when feasible, its copy with
// integer values rounded where that lowers the cost. 0 or 1 (out of memory).
int32_t solpool_offer(solpool *pool, mem *m, const prob *p, const sol *cand);
int32_t solpool_flush(solpool *local, mem *m, const prob *p, solpool *target);
// After the problem gained variables: every record of the chain covers the
// problem's variable ids, and each pool's newest solution takes the new active
// variables' best known values (presolve derives them from that solution).
// 0 or 1 (out of memory).
int32_t solpool_fitproblem(solpool *pool, mem *m, const prob *p);

// The objective row's granularity: 0 when an entry is not integer, -1 when
// there is none.
double lrxicon_objgranularity(lrxicon *r);
int32_t prob_refreshobjrow(mem *m, prob *p);
int32_t prob_getobjrow(prob *p, mem *m, lrxicon **out);
// The pruning cutoff for an incumbent objective z.
int32_t sol_cutoff(mem *m, const set *st, prob *p, double *cutoff, double z);
// 1 when the chain from a job's local pool holds an incumbent.
int32_t solpool_hasbest(const solpool *local, double *obj);
// The incumbent's values become the active variables' best known values.
void solpool_storeincumbent(prob *p, const solpool *pool);
// Rounds every fractional integer value in the direction without locks; 0
// when a variable has locks both ways (the values rounded so far stay).
int32_t sol_roundintbylocks(sol *s, const set *st, const prob *p);
// The rounding trial: rounded by locks, strictly improving and feasible, the
// point is offered. 0 or 1 (out of memory); *accepted tells whether it went in.
int32_t sol_roundbylocks(sol *s, mem *m, const set *st, solpool *pool, const prob *p, int32_t *accepted);
// The trial on dense values in active-variable order, the rounded values written back.
int32_t sol_tryrounded(mem *m, const set *st, solpool *pool, const prob *p, double *values, int32_t *accepted);
// Offers dense values in active-variable order unchanged.
int32_t sol_offervalues(mem *m, solpool *pool, const double *values, const prob *p);
// Debugging check of the incumbent: 0 without one, 1 when feasible, else its
// largest violations are printed and 0 returned.
int32_t lrxi_checkincumbent(const solpool *pool, const prob *p);
// Makes the objective row when the objective is not marked changed.
int32_t prob_ensureobjrow(mem *m, prob *p);
