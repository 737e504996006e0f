// The feasibility pump: a first-solution heuristic of the root that
// alternates between a rounded point and the relaxation point closest to it,
// with the rounding's domain propagation; and the helpers of that rounding
// that the node propagation and the local search share.
#pragma once
#include "cmio/prob.h"

struct lrxi;
struct opti_relaxenv;
struct opti_relax;
struct buffer;
struct node;
struct solpool;

// One per MIO object: the relaxation environment and the root relaxation are
// set before the root heuristics run; runs counts the pump runs started.
struct heur_feaspump_state {
  lrxi *owner;
  opti_relaxenv *relaxenv;
  opti_relax *root;
  int32_t runs;
};

int32_t heur_feaspump_create(mem *m, lrxi *owner, heur_feaspump_state **out);
void heur_feaspump_free(mem *m, heur_feaspump_state **ps);
// The heuristic callback "heur_feaspump" of the root list.
int32_t heur_feaspump_exec(void *state, mem *m, buffer *b, const set *s, prob *p, node *n, solpool *pool,
                           uint64_t *work);
// Whether the point (by position) keeps the bounds, rows and cones of p
// within tol; status 10 for a cone of unknown kind.
int32_t heur_feaspump_isfeasible(mem *m, lrxi *owner, const prob *p, const double *v, int32_t *feasible, double tol);

// The working data of one run.
struct heur_feaspump_run {
  mem *m;
  const set *s;
  prob *p;      // the problem handed to the callback
  prob *P;      // the copy written into R; extended in stage 2
  prob *Q;      // the copy propagated while rounding
  opti_relax *R;
  lrxi *owner;
  int32_t n, m0;           // variables, and rows of P before stage 2
  int32_t whichsol;        // LRX_SOL_BAS (simplex variant) or LRX_SOL_ITR
  int32_t conic;
  double *lb, *ub, *c, *x, *xt, *xprev, *xbest;
  int32_t *B, *G;
  int32_t nB, nG;
  double norm, alpha;
  int32_t K, iter, simplexits, ipmits, useprop;
  double work;
  uint32_t rng;
  int32_t status;  // outcome of the last stage: 1 unusable .. 6 feasible
};

// The objective weight and the cycle start: alpha 0 and K 0 for a norm below
// 0.01, else alpha0 clamped to [0, 1] and K from its decay.
void heur_feaspump_weight(double norm, double alpha0, double *alpha, int32_t *K);
// Randomized rounding of v: one draw from the run's generator.
double heur_feaspump_randround(double v, uint32_t *rng);
// The stall measure of the best distances so far: (h - best) / h with h the
// value ten appends before the last, 0.7 (no stall) while fewer than 11.
double heur_feaspump_stallratio(const double *hist, int32_t nhist);
// Whether a stored point (x~ then its alpha) repeats x~ at about this alpha.
int32_t heur_feaspump_matches(const double *stored, const double *xt, int32_t n, double alpha);
// The short-cycle perturbation: flips up to 10..29 candidates by descending
// distance, down to 0.02 (or tolint when none is above it); returns the flips.
int32_t heur_feaspump_perturb(heur_feaspump_run *r, const double *cand, const int32_t *candvar, int32_t e,
                              int32_t *idx);
// One stage (1 binaries, 2 binaries and general integers) of pump iterations.
int32_t heur_feaspump_stage(heur_feaspump_run *r, int32_t stage);
// The distance relaxation with the current weight: writes x and the flag.
int32_t heur_feaspump_solvedist(heur_feaspump_run *r, int32_t naux, int32_t *unusable);
// The restart perturbation of x~ over the candidates (stage 1) or T
// shuffled general integers (stage 2).
int32_t heur_feaspump_restart(heur_feaspump_run *r, const double *cand, const int32_t *candvar, int32_t e,
                              int32_t stage, int32_t T);
// Rounding from x into x~ of B and the first nG of G, with propagation in Q.
int32_t heur_feaspump_propround(heur_feaspump_run *r, int32_t nG);
// Gives every variable of target the bounds of the same variable (by id) of source.
int32_t heur_feaspump_restorebounds(const prob *source, prob *target);
// Descending index sort by key; 2 is added to *work per exchange and child comparison.
void heur_feaspump_sortdesc(const double *k, int32_t *idx, int32_t len, uint64_t *work);
void heur_feaspump_swapindex(int32_t *idx, int32_t i, int32_t j);

// Pushes the event's row onto the queue (a ptrqueue) unless it is queued; 1
// when the queue cannot grow.
int32_t heur_feaspump_onconchange(const event *ev, void *queue);
// Recomputes every row's activities from its variables' bounds and notifies
// it; the first handler failure is returned.
int32_t heur_feaspump_initactivities(prob *p);
// Sorts idx[0..len) by ascending key k[idx[.]] with the search's heap sort;
// 2 is added to *work for every exchange and every comparison of two children.
void heur_feaspump_sortasc(const double *k, int32_t *idx, int32_t len, uint64_t *work);
