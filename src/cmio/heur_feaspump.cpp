#include "cmio/heur_feaspump.h"

#include "cmio/lrxicon.h"

int32_t heur_feaspump_onconchange(const event *ev, void *queue) {
  auto *r = static_cast<lrxicon *>(ev->object);
  if (r->queued) return 0;
  return ptrqueue_push(static_cast<ptrqueue *>(queue), r) ? 1 : 0;
}

int32_t heur_feaspump_initactivities(prob *p) {
  for (int32_t i = 0; i < p->numcon; i++) {
    lrxicon *r = p->cons[i];
    r->queued = 0;
    lrxicon_computeminact(r);
    lrxicon_computemaxact(r);
    const int32_t st = lrxicon_notify(r);
    if (st) return st;
  }
  return 0;
}
