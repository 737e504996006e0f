/*
 * Runs one propagation over a problem, using a queue and an event handler that are created on the
 * first call and then stored in the problem. The handler is created with the queue as its data and
 * is attached before the activities are initialized. Infeasibility is reported through the out
 * parameter, separately from the error status.
 */
#include "cmio/node.h"

#include "cmio/domprop.h"
#include "cmio/heur_feaspump.h"

int32_t node_propagate(const set *s, prob *p, int32_t *infeasible) {
  *infeasible = 0;
  mem *m = p->mem;
  if (!p->propqueue) {
    ptrqueue *q = nullptr;
    eventhandler *h = nullptr;
    int32_t st = ptrqueue_create(m, &q);
    if (!st) st = eventhandler_create(m, heur_feaspump_onconchange, q, "Presolve event handler", &h);
    if (st) {
      ptrqueue_free(m, &q);
      return st;
    }
    p->propqueue = q;
    p->prophandler = h;
  }
  // A propagation that stopped early may have left rows queued; every row is
  // queued afresh below.
  ptrqueue *q = p->propqueue;
  ptrqueue_clear(q);
  int32_t st = eventdispatcher_addhandler(p->events, p->prophandler, EVENT_KIND_CONCHANGED);
  if (!st) {
    st = heur_feaspump_initactivities(p);
    if (!st) st = domprop_propagateprob(s, p, q, infeasible);
    eventdispatcher_removehandler(p->events, p->prophandler, EVENT_KIND_CONCHANGED);
  }
  return st;
}
