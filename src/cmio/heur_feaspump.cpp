#include "cmio/heur_feaspump.h"

#include <utility>

#include "cmio/lrxicon.h"
#include "cmio/mioutil.h"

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

void heur_feaspump_sortasc(const double *k, int32_t *idx, int32_t len, uint64_t *work) {
  mioutil_heapsort(
      len,
      [&](int32_t a, int32_t b) {
        const double d = k[idx[b]] - k[idx[a]];
        return (d > 0) - (d < 0);
      },
      [&](int32_t a, int32_t b) { std::swap(idx[a], idx[b]); }, work);
}
