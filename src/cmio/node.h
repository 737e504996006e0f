// Work on the problem of a search node.
#pragma once
#include "cmio/prob.h"

// Domain propagation of the node's problem: every row queued once through a
// "Presolve event handler" on the problem's dispatcher, propagated with its
// cones until nothing changes; the handler is off the dispatcher afterwards on
// every path. The queue and the handler are the problem's, kept between calls.
int32_t node_propagate(const set *s, prob *p, int32_t *infeasible);
