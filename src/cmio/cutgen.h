// The root cut loop: rounds of solving the root relaxation, separating at
// its point with the object's separators and adding the selected cuts to
// the root node, until the bound stalls or the rounds are used up.
#pragma once
#include <cstdint>

struct lrxi;
struct babjob;
struct node;

// Registers the root separators and runs the rounds on the job's relaxation
// of node n, at most `maxrounds` separation rounds and maxrounds + 1 solves.
// *cutoff is 1 when a separator of the last round proved the node
// infeasible. Callback codes 7 (start), 8 (after each round), 10 (end).
int32_t cutgen_run(babjob *job, node *n, int32_t maxrounds, int32_t *cutoff);
// The stall test of two optimal rounds' bounds: the relative improvement
// (after - before) / max(1, |before|, |after|) is at most the tolerance.
bool cutgen_stalls(double before, double after, double tol);
// Whether a round that the stall test ends still pays: its gain after -
// before is at least half of the first round's gain and at least 1 % of the
// gap from before to the incumbent's objective (above after).
bool cutgen_keepsgaining(double firstgain, double before, double after, double incumbent);
// cutgen_run as the rounds of the root cut step; arg points to the cutoff flag.
int32_t cutgen_rounds(babjob *job, node *n, int32_t maxrounds, void *arg);
// The root cut step after the first root evaluation in job 0: the rounds
// when the settings ask for them and the root is still open, then the root
// evaluated again; *status is the root's node status after it.
int32_t lrxi_rootcutstep(lrxi *o, node *root, int32_t usecutoff, int32_t *status);
