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
// Accepts a strictly improving candidate and, when feasible, its copy with
// integer values rounded where that lowers the cost. 0 or 1 (out of memory).
int32_t solpool_offer(solpool *pool, mem *m, const prob *p, const sol *cand);
int32_t solpool_flush(solpool *local, mem *m, const prob *p, solpool *target);

// The objective row's granularity: 0 when an entry is not integer, -1 when
// there is none.
double lrxicon_objgranularity(lrxicon *r);
int32_t prob_refreshobjrow(mem *m, prob *p);
int32_t prob_getobjrow(prob *p, mem *m, lrxicon **out);
// The pruning cutoff for an incumbent objective z.
int32_t sol_cutoff(mem *m, const set *st, prob *p, double *cutoff, double z);
