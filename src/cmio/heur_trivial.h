// The trivial heuristics: a complete point rounded, repaired by moves to
// bounds, improved by the local search and offered; the fixed start
// patterns, and the registry's callbacks on the relaxation values.
#pragma once
#include <cstdint>

#include "cmio/buffer.h"
#include "cmio/sol.h"

struct node;
struct solpool;

struct timer_deadline;

// Past the deadline (null: none) the run skips the steps still to come and
// offers what it holds when that is feasible; MIO_STATUS_MAX_TIME then.
int32_t heur_trivial_run(mem *m, buffer *b, const set *s, prob *p, solpool *pool, sol *cand, const char *name,
                         int64_t *seed, uint64_t *work, timer_deadline *deadline = nullptr);
// Row activities by row position; the rows' entry counts are added to the work.
void heur_trivial_activities(const prob *p, double *act, const sol *cand, uint64_t *work);
// Up to six passes moving each variable to the bound that lowers the total
// row violation by more than the bound tolerance; the work is set to its count.
void heur_trivial_repair(const prob *p, const set *s, mem *m, sol *cand, double *act, uint64_t *work);
// The four fixed patterns: zero (or the lower bound), lower, upper and the
// bound with fewer locks. Past the deadline (null: none) no further pattern
// runs and MIO_STATUS_MAX_TIME is returned.
int32_t sol_trivialsetto(mem *m, buffer *b, const set *s, prob *p, solpool *pool, timer_deadline *deadline = nullptr);
// The registry's callbacks on the problem's relaxation values.
int32_t sol_heurtrivial(void *data, mem *m, buffer *b, const set *s, prob *p, node *n, solpool *pool, uint64_t *work);
int32_t sol_heurlocalimprove(void *data, mem *m, buffer *b, const set *s, prob *p, node *n, solpool *pool,
                             uint64_t *work);
int32_t sol_heurtestrelax(void *data, mem *m, buffer *b, const set *s, prob *p, node *n, solpool *pool,
                          uint64_t *work);
// The local search: single moves to a bound that lower the objective and do
// not raise the total row violation by more than the reduced-cost
// tolerance, most improving first, at most six passes. 1 when scratch fails.
int32_t heur_feasls_improve(const prob *p, const set *s, buffer *b, sol *cand, double *act, const void *unused,
                            uint64_t *work);
