// Evaluating a node's relaxation in its job: the solve with its retry
// ladder, the cut loops that strengthen it, the node status that decides
// branching or pruning, and the bookkeeping the search relies on (bounds,
// estimates, warm-start bases, pseudocosts, integral solutions).
#pragma once
#include <cstdint>

#include "cmio/babjob.h"
#include "cmio/cut.h"
#include "cmio/noderec.h"
#include "cmio/sol.h"

struct lrxi;

int32_t opti_solvenode(node *n, babjob *job, int32_t loadbasis, int32_t heuristics, int32_t usecutoff,
                       int32_t *status);
// The node status from the relaxation's outcome (step after the solve and
// the cut loops), with the bound, estimate, basis and pseudocost updates.
int32_t opti_decidenode(node *n, babjob *job, int32_t heuristics, int32_t *status);
// The same for a node solved once more after its bounds moved (strong
// branching at the root): no heuristics, and its pseudocost observation stays
// the one of its first solve. *status starts as NODE_STATUS_UNKNOWN.
int32_t opti_redecidenode(node *n, babjob *job, int32_t *status);
// The status of a relaxation outcome alone: solution and problem status,
// whether the certificate check accepts a primal infeasibility certificate,
// whether the node is cut off and whether the objective range stopped the
// solve. -1 for an optimal relaxation (decided by its solution), else the
// node status, with `preset` where no decision is made.
int32_t opti_nodestatus(int32_t solsta, int32_t prosta, int32_t certok, int32_t cutoff, int32_t objrange,
                        int32_t preset);
int32_t opti_solvenoderelax(node *n, babjob *job, int32_t usecutoff, int32_t oaoff);
int32_t opti_solverelax(babjob *job, int32_t limit, int32_t secondchance, int32_t usecutoff);
// The decisions of the retry ladder: whether the outcome (stored solution
// status, last response) asks for another solve.
int32_t opti_needsretry(int32_t solsta, int32_t response);
int32_t opti_restorebasis(babjob *job, node *n);
int32_t opti_savenodebasis(mem *m, node *n, opti_relax *r);
int32_t opti_loadcuts(node *n, babjob *job);
int32_t node_iscutoff(const node *n, babjob *job);

int32_t sol_checkintegral(babjob *job, int32_t *found);
// The relaxation point rounded by the locks goes to the pool when it is
// feasible and better than the incumbent; *found (may be null) tells
// whether the rounded point was feasible and, when better, taken.
int32_t sol_roundrelax(node *n, babjob *job, int32_t *found);

// Cut loops on a solved node.
int32_t sol_separatepool(node *n, babjob *job);
int32_t node_addviolatedcuts(node *n, babjob *job, const sol *x, const cutpool *pool, double tol, double threshold);
int32_t node_separate(node *n, babjob *job);
int32_t babjob_separate(babjob *job, int32_t maxcuts, ptrarray *out);
// Every separator of the object selects (at most 1000 cuts each) at the
// point; the chosen cuts join the node, and their rows join p when given.
int32_t lrxi_runseparators(lrxi *o, node *n, const double *x, prob *p);
// The root cut rounds on the job's relaxation; `rounds` (may be null) runs
// the cut generation rounds with `arg`.
typedef int32_t (*opti_cutroundsfn)(babjob *job, node *n, int32_t maxrounds, void *arg);
int32_t opti_rootcuts(babjob *job, node *n, int32_t *newcuts, opti_cutroundsfn rounds, void *arg);
// Releases the cuts with a basic slack, removing their rows from the problem when it holds them.
int32_t node_purgecuts(node *n, mem *m, prob *p);

// Takes the job's rows of the node's cuts out of its working problem (the
// node keeps its cuts); the first failing status.
int32_t babjob_dropcutrows(babjob *job, node *n);
// Cut rows of a problem.
int32_t prob_addcutrow(prob *p, lrxicon *row);
int32_t node_cutstoprob(node *n, prob *p);
int32_t node_removecutrows(node *n, prob *p);

// The job's working problem's row of a cut, null when it holds none.
lrxicon *babjob_heldrow(const babjob *job, const cut *c);
// Makes the working problem hold a copy of the cut's row; *added tells whether it was new.
int32_t babjob_holdcut(babjob *job, cut *c, int32_t *added);
// Releases the map's cut references (the rows go with the working problem).
void babjob_freecutrows(babjob *job);
