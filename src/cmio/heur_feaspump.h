// The feasibility pump's helpers that the node propagation shares: the
// handler that collects changed rows into a queue, and the activity reset
// that notifies every row once.
#pragma once
#include "cmio/prob.h"

// Pushes the event's row onto the queue (a ptrqueue) unless it is queued; 1
// when the queue cannot grow.
int32_t heur_feaspump_onconchange(const event *ev, void *queue);
// Recomputes every row's activities from its variables' bounds and notifies
// it; the first handler failure is returned.
int32_t heur_feaspump_initactivities(prob *p);
// Sorts idx[0..len) by ascending key k[idx[.]] with the search's heap sort;
// 2 is added to *work for every exchange and every comparison of two children.
void heur_feaspump_sortasc(const double *k, int32_t *idx, int32_t len, uint64_t *work);
