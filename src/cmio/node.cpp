#include "cmio/node.h"

#include "cmio/domprop.h"
#include "cmio/heur_feaspump.h"

int32_t node_propagate(const set *s, prob *p, int32_t *infeasible) {
  *infeasible = 0;
  mem *m = p->mem;
  ptrqueue *q = nullptr;
  eventhandler *h = nullptr;
  int32_t st = ptrqueue_create(m, &q);
  if (!st) st = eventhandler_create(m, heur_feaspump_onconchange, q, "Presolve event handler", &h);
  if (!st) st = eventdispatcher_addhandler(p->events, h, EVENT_KIND_CONCHANGED);
  if (!st) {
    st = heur_feaspump_initactivities(p);
    if (!st) st = domprop_propagateprob(s, p, q, infeasible);
    eventdispatcher_removehandler(p->events, h, EVENT_KIND_CONCHANGED);
  }
  eventhandler_free(m, &h);
  ptrqueue_free(m, &q);
  return st;
}
