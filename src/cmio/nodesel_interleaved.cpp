/*
 * Alternates between picks from the queue and dives into children. While divemode is set, a fresh
 * child or else a kept node is taken; when neither is left, a queue node is returned and the
 * countdown to the next dive is set anew. Both modes work on the counters in the selector's data,
 * so a pick depends on the calls before it.
 */
#include "cmio/babjob.h"
#include "cmio/noderec.h"
#include "cmio/nodesel.h"

int32_t nodesel_interleaved_init(nodesel *sel, mem *m) {
  nodesel_interleaveddata *d = nullptr;
  if (MEM_ALLOCARRAY(m, d, 1)) return 1;
  d->countdown = 10;
  d->boundperiod = 10;
  d->queueboundperiod = 5;
  sel->data = d;
  return 0;
}

void nodesel_interleaved_free(mem *m, nodesel *sel) {
  auto *d = static_cast<nodesel_interleaveddata *>(sel->data);
  MEM_FREE(m, d);
  sel->data = nullptr;
}

int32_t nodesel_interleaved_create(mem *m, int32_t countdown, int32_t boundperiod, int32_t queueboundperiod,
                                   nodesel **out) {
  if (nodesel_create(m, "NODESEL_INTERLEAVED", nodesel_interleaved_init, nodesel_interleaved_free,
                     nodesel_interleaved_select, out))
    return 1;
  auto *d = static_cast<nodesel_interleaveddata *>((*out)->data);
  d->countdown = countdown;
  d->boundperiod = boundperiod;
  d->queueboundperiod = queueboundperiod;
  return 0;
}

// The entry with the largest preferred-child flag, the first on ties.
static node *mostpreferred(const ptrarray *a) {
  node *best = nullptr;
  for (int32_t i = 0; i < a->count; i++) {
    node *x = static_cast<node *>(a->entries[i]);
    if (!best || x->preferred > best->preferred) best = x;
  }
  return best;
}

int32_t nodesel_interleaved_select(nodesel *sel, mem *, babjob *job, node **out) {
  auto *d = static_cast<nodesel_interleaveddata *>(sel->data);
  tree *t = job->tree;
  if (d->divemode) {
    node *n = mostpreferred(t->children);
    if (!n) n = mostpreferred(t->kept);
    if (n) {
      d->childpicks++;
      *out = n;
      return 0;
    }
    // With 25 child picks and diveends at 5 the integer quotient is 5; a divefactor of 2 makes
    // count 10, which is this queue pick plus a countdown of 9. With count 1 divemode stays set,
    // so the next call tries to dive again.
    const int64_t k = d->diveends;
    const double length = (double)(d->childpicks / (k > 1 ? k : 1)) * t->settings->divefactor;
    const int32_t count = (int32_t)(length > 1.0 ? length : 1.0);
    if (count > 1) d->divemode = 0;
    d->diveends = k + 1;
    d->countdown = count - 1;
    const int32_t bybound = d->boundperiod != 0 && (k + 1) % d->boundperiod == 0;
    *out = tree_best(t, bybound ? 0 : 1);
    return 0;
  }
  // A negative countdown is left alone, so no dive ever starts from it.
  if (d->countdown >= 0) {
    d->countdown--;
    if (d->countdown == 0) d->divemode = 1;
  }
  int32_t order = 1;
  if (d->queueboundperiod != 0) {
    const int64_t c = d->queuepicks++;
    if (c % d->queueboundperiod == 0) order = 0;
  }
  *out = tree_best(t, order);
  return 0;
}
